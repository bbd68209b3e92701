// Drive letters over the floppy and the fixed disks.
#include "platform/dos/disk_drives.h"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "layout/mbr.h"
#include "platform/dos/dos.h"
#include "platform/machine/machine.h"

namespace pc {

DiskStatus DiskWindow::Read(uint32_t sector, uint8_t* out) {
  if (!disk_) return DiskStatus::kNotReady;
  if (sector >= count_) return DiskStatus::kBeyondEnd;
  return disk_->Read(first_ + sector, out);
}

DiskStatus DiskWindow::Write(uint32_t sector, const uint8_t* in) {
  if (!disk_) return DiskStatus::kNotReady;
  if (sector >= count_) return DiskStatus::kBeyondEnd;
  if (ReadOnly()) return DiskStatus::kWriteProtected;
  return disk_->WriteNoFlush(first_ + sector, in);
}

DiskStatus DiskWindow::Flush() { return disk_ ? disk_->Flush() : DiskStatus::kNotReady; }

bool DiskWindow::WriteProtected() const { return ReadOnly(); }

bool IsFatPartitionType(uint8_t type) { return type == 0x01 || type == 0x04 || type == 0x06 || type == 0x0E; }

namespace {

// A drive letter: finds its volume at each request and hands the request on.
// The volumes found stay alive while DOS runs, for the files open on them.
class DiskDrive : public Volume {
 public:
  explicit DiskDrive(int fixed_disk) : fixed_disk_(fixed_disk) {}

  uint16_t FindFirst(std::string_view dir_and_pattern, uint8_t attr_mask, SearchState& state,
                     DosFound& found) override {
    FatVolume* v = nullptr;
    if (uint16_t e = Locate(v)) return e;
    return Answer(v->FindFirst(dir_and_pattern, attr_mask, state, found));
  }
  uint16_t FindNext(SearchState& state, DosFound& found) override {
    FatVolume* v = nullptr;
    if (uint16_t e = Locate(v)) return e;
    return Answer(v->FindNext(state, found));
  }
  uint16_t GetAttributes(std::string_view path, uint8_t& attr) override {
    FatVolume* v = nullptr;
    if (uint16_t e = Locate(v)) return e;
    return Answer(v->GetAttributes(path, attr));
  }
  uint16_t SetAttributes(std::string_view path, uint8_t attr) override {
    FatVolume* v = nullptr;
    if (uint16_t e = Locate(v)) return e;
    return Answer(v->SetAttributes(path, attr));
  }
  uint16_t Create(std::string_view path, uint8_t attr, std::unique_ptr<VolumeFile>& file) override {
    FatVolume* v = nullptr;
    if (uint16_t e = Locate(v)) return e;
    return Answer(v->Create(path, attr, file));
  }
  uint16_t Open(std::string_view path, uint8_t mode, std::unique_ptr<VolumeFile>& file) override {
    FatVolume* v = nullptr;
    if (uint16_t e = Locate(v)) return e;
    return Answer(v->Open(path, mode, file));
  }
  uint16_t Delete(std::string_view path) override {
    FatVolume* v = nullptr;
    if (uint16_t e = Locate(v)) return e;
    return Answer(v->Delete(path));
  }
  uint16_t Rename(std::string_view from, std::string_view to) override {
    FatVolume* v = nullptr;
    if (uint16_t e = Locate(v)) return e;
    return Answer(v->Rename(from, to));
  }

 private:
  struct Mounted {
    Mounted(DiskBackend* disk, uint64_t first, uint32_t count) : window(disk, first, count), volume(window) {}
    DiskWindow window;
    FatVolume volume;
  };

  // A fixed disk's letter whose entry 1 holds no FAT volume does not exist,
  // as DOS gives no letter to it.
  uint16_t Answer(uint16_t e) const { return fixed_disk_ >= 0 && e == kDosUnknownMedia ? kDosPathNotFound : e; }

  uint16_t Locate(FatVolume*& v) {
    DiskBackend* disk = nullptr;
    uint64_t first = 0, count = 0;
    if (fixed_disk_ < 0) {
      disk = FloppyDisk();
      count = disk ? disk->SectorCount() : 0;
    } else {
      FixedDisk* fixed = FixedDiskAt(fixed_disk_);
      if (!fixed || !fixed->backend) return kDosPathNotFound;
      disk = fixed->backend.get();
      uint8_t record[kRecordSize];
      // A record that cannot be read is the drive's read fault, not a drive
      // without a volume: the caller must know that a read failed.
      if (DiskStatus s = disk->Read(0, record); s != DiskStatus::kOk) return DosErrorOfDisk(s);
      if (SignatureWord(record) != kRecordSignature) return kDosPathNotFound;
      const uint8_t* e = EntryAt(record, 1);
      first = Get32(e + kEntryRelativeStart);
      count = Get32(e + kEntrySectorCount);
      uint64_t size = disk->SectorCount();
      if (!IsFatPartitionType(PartitionType(e)) || first == 0 || count == 0 || first >= size)
        return kDosPathNotFound;
      count = std::min(count, size - first);
    }
    auto count32 = static_cast<uint32_t>(std::min<uint64_t>(count, 0xFFFFFFFF));
    for (const auto& m : mounted_)
      if (m->window.disk() == disk && m->window.first() == first && m->window.SectorCount() == count32) {
        v = &m->volume;
        return 0;
      }
    mounted_.push_back(std::make_unique<Mounted>(disk, first, count32));
    v = &mounted_.back()->volume;
    return 0;
  }

  int fixed_disk_;  // -1: the floppy drive
  std::vector<std::unique_ptr<Mounted>> mounted_;
};

// Never destroyed: files still open at the end of the process close
// through them, whatever the order of static destruction.
std::array<std::unique_ptr<DiskDrive>, 5>& Drives() {
  static auto* drives = new std::array<std::unique_ptr<DiskDrive>, 5>();
  return *drives;
}

}  // namespace

void MapDiskDrives() {
  auto& drives = Drives();
  drives[0] = std::make_unique<DiskDrive>(-1);
  MapDrive('A', drives[0].get());
  for (int i = 0; i < kMaxFixedDisks; ++i) {
    drives[static_cast<size_t>(i + 1)] = std::make_unique<DiskDrive>(i);
    MapDrive(static_cast<char>('C' + i), drives[static_cast<size_t>(i + 1)].get());
  }
}

}  // namespace pc
