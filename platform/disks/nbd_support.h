// What reaching a disk over NBD needs to know before libnbd is involved:
// which texts are NBD URIs, and whether qemu-nbd is installed.
#pragma once
#include <string>

namespace pc {

// True for the URIs handed to libnbd (nbd:, nbds:, nbd+unix:, nbds+unix:, nbd+vsock:, ...).
bool IsNbdUri(const std::string& text);

// The package that provides qemu-nbd, for messages.
constexpr const char* kQemuNbdPackage = "qemu-utils";
// True when qemu-nbd is an executable on the PATH.
bool QemuNbdInstalled();

}  // namespace pc
