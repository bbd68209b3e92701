// What stands behind a fixed disk of the emulated PC: sectors counted from 0,
// read and written one at a time, each request answered with a status.
#pragma once
#include <cstdint>
#include <string>

namespace pc {

constexpr int kSectorSize = 512;

// Why a disk request did not complete; the BIOS turns it into its own status
// in one place (int 13h).
enum class DiskStatus : uint8_t {
  kOk = 0,
  kBeyondEnd,       // sector past the end of the disk
  kWriteProtected,  // --read-only, or the host refuses writing
  kReadError,       // host read failed
  kWriteError,      // host write or flush failed
  kNotReady,        // closed / no medium
};

class DiskBackend {
 public:
  virtual ~DiskBackend() = default;
  // One 512-byte sector.
  virtual DiskStatus Read(uint64_t lba, uint8_t* out) = 0;
  // One sector, flushed to the host before it returns.
  virtual DiskStatus Write(uint64_t lba, const uint8_t* in) = 0;
  // One sector handed to the host without a flush; it is lost on a host
  // crash until Flush() answers kOk. A backend with nothing to flush writes
  // it as Write does.
  virtual DiskStatus WriteNoFlush(uint64_t lba, const uint8_t* in) { return Write(lba, in); }
  virtual uint64_t SectorCount() const = 0;
  // Path or URI, for messages.
  virtual std::string Describe() const = 0;
  // The host file or device that holds this disk's sectors from its first
  // byte on, as a program outside the machine would write it; empty when
  // there is none (a disk in memory, one served over NBD from a container,
  // a window behind an image header).
  virtual std::string HostFile() const { return {}; }
  // Makes every write so far durable on the host; kWriteError when the host
  // could not.
  virtual DiskStatus Flush() { return DiskStatus::kOk; }
  // Flushes and releases host resources; later requests answer kNotReady.
  virtual void Close() {}
  // A program outside the machine is about to write sectors first to
  // first + count - 1 of this disk's host file directly, and has ended. A
  // disk that keeps an undo journal saves them before (kOk: the program may
  // start) and records what they became after; others have nothing to do.
  virtual DiskStatus BeforeOutsideWrites(uint64_t /*first*/, uint64_t /*count*/) { return DiskStatus::kOk; }
  virtual void AfterOutsideWrites(uint64_t /*first*/, uint64_t /*count*/) {}
};

}  // namespace pc
