// NBD URIs and the qemu-nbd on the PATH.
#include "platform/disks/nbd_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace pc {

// Matches a text against a fixed list of URI prefixes, case included, and searches PATH entry by
// entry for an executable regular file named qemu-nbd.
bool IsNbdUri(const std::string& text) {
  for (const char* scheme : {"nbd://", "nbds://", "nbd+unix://", "nbds+unix://", "nbd+vsock://", "nbds+vsock://"})
    if (text.rfind(scheme, 0) == 0) return true;
  return false;
}

bool QemuNbdInstalled() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t pos = 0;
  // The <= admits an empty last entry: "/usr/bin:" has 9 characters, and position 9 still gives
  // "", taken as the current directory.
  while (pos <= dirs.size()) {
    size_t colon = dirs.find(':', pos);
    if (colon == std::string::npos) colon = dirs.size();
    std::string dir = dirs.substr(pos, colon - pos);
    if (dir.empty()) dir = ".";
    std::string file = dir + "/qemu-nbd";
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0) return true;
    pos = colon + 1;
  }
  return false;
}

}  // namespace pc
