// The stand-in for NBD disks in the statically linked program, which cannot
// hold libnbd: nothing is ever served or connected here; the host hands a
// run that needs NBD on to pirkel-nbd before it gets this far.
#include "platform/disks/nbd_disk.h"

namespace pc {

bool NbdLinked() { return false; }

std::unique_ptr<NbdDisk> NbdDisk::Connect(const std::string& uri, std::string& error) {
  error = uri + ": this program is built without libnbd";
  return nullptr;
}

std::unique_ptr<NbdDisk> NbdDisk::Serve(const ServedImage& image, std::string& error) {
  error = image.path + ": this program is built without libnbd";
  return nullptr;
}

NbdDisk::~NbdDisk() = default;
DiskStatus NbdDisk::Read(uint64_t, uint8_t*) { return DiskStatus::kNotReady; }
DiskStatus NbdDisk::Write(uint64_t, const uint8_t*) { return DiskStatus::kNotReady; }
DiskStatus NbdDisk::WriteNoFlush(uint64_t, const uint8_t*) { return DiskStatus::kNotReady; }
DiskStatus NbdDisk::Flush() { return DiskStatus::kNotReady; }
void NbdDisk::Close() {}

void EndDiskServersNow() {}

}  // namespace pc
