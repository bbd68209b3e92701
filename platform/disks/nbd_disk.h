// Disks reached over NBD through libnbd: a server named by an NBD URI, or a
// qemu-nbd this process starts for a container image (qcow2, VHD, VHDX,
// VMDK, VDI, ...) on a private socket by socket activation.
//
// A served image is exported read-only until the first write; that write
// ends the read-only server and starts a writable one, so a display run
// never has the image open for writing. Every server this process started
// is ended with the run, on a signal as well.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/disks/disk_backend.h"
#include "platform/disks/nbd_support.h"

struct nbd_handle;

namespace pc {

// True when this program is linked with libnbd. The static program is not
// (libnbd has no static form); it hands a run that needs NBD to pirkel-nbd.
bool NbdLinked();

// An image file to be served by qemu-nbd.
struct ServedImage {
  std::string path;            // the image file
  std::string driver;          // qemu's name of its format: "qcow2", "vpc", ...
  bool allow_backing = false;  // let qemu open the backing or data files the image names
};

class NbdDisk : public DiskBackend {
 public:
  // Connects to the server of `uri`; nullptr with `error` on failure.
  static std::unique_ptr<NbdDisk> Connect(const std::string& uri, std::string& error);
  // Starts a read-only qemu-nbd for the image and connects to it.
  static std::unique_ptr<NbdDisk> Serve(const ServedImage& image, std::string& error);
  ~NbdDisk() override;

  DiskStatus Read(uint64_t lba, uint8_t* out) override;
  DiskStatus Write(uint64_t lba, const uint8_t* in) override;
  DiskStatus WriteNoFlush(uint64_t lba, const uint8_t* in) override;
  uint64_t SectorCount() const override { return sectors_; }
  std::string Describe() const override { return name_; }
  DiskStatus Flush() override;
  void Close() override;

  // The process id of the qemu-nbd serving the image now, 0 if none.
  pid_t ServerPid() const { return server_pid_; }
  bool Writable() const { return writable_; }

 private:
  NbdDisk() = default;
  bool StartServer(bool writable, std::string& error);
  void EndConnection();
  DiskStatus ReopenForWriting();

  nbd_handle* handle_ = nullptr;
  std::string name_;
  ServedImage image_;
  bool served_ = false;
  bool writable_ = false;
  pid_t server_pid_ = 0;
  uint64_t sectors_ = 0;
};

// Ends every qemu-nbd still running for this process, waiting for each to
// finish and removing its socket; safe to call from a signal handler.
void EndDiskServersNow();

}  // namespace pc
