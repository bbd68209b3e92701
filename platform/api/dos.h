// The program's calls into DOS (int 21h) and the multiplex interrupt (int 2Fh),
// marshalled through the register block as a DOS runtime library does.
// Every call returns the DOS error code: 0 on success.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

// DOS error codes used by the program.
constexpr uint16_t kDosInvalidFunction = 1;
constexpr uint16_t kDosFileNotFound = 2;
constexpr uint16_t kDosPathNotFound = 3;
constexpr uint16_t kDosTooManyFiles = 4;
constexpr uint16_t kDosAccessDenied = 5;
constexpr uint16_t kDosInvalidHandle = 6;
constexpr uint16_t kDosBadFormat = 11;
constexpr uint16_t kDosInvalidAccess = 12;
constexpr uint16_t kDosNotSameDevice = 17;
constexpr uint16_t kDosNoMoreFiles = 18;
constexpr uint16_t kDosWriteProtect = 19;
constexpr uint16_t kDosNotReady = 21;
constexpr uint16_t kDosUnknownMedia = 26;
constexpr uint16_t kDosSectorNotFound = 27;
constexpr uint16_t kDosSeekError = 25;
constexpr uint16_t kDosWriteFault = 29;
constexpr uint16_t kDosReadFault = 30;
constexpr uint16_t kDosGeneralFailure = 31;

// File attribute bits.
constexpr uint8_t kAttrReadOnly = 0x01;
constexpr uint8_t kAttrHidden = 0x02;
constexpr uint8_t kAttrSystem = 0x04;
constexpr uint8_t kAttrVolume = 0x08;
constexpr uint8_t kAttrDirectory = 0x10;
constexpr uint8_t kAttrArchive = 0x20;

// Open modes (access in the low bits).
constexpr uint8_t kOpenRead = 0;
constexpr uint8_t kOpenWrite = 1;
constexpr uint8_t kOpenReadWrite = 2;

// 21/30: AL major, AH minor.
void DosVersion(uint8_t& major, uint8_t& minor);
// 21/0C with AL 02h: flush the standard input buffer.
void DosFlushInput();
// 21/43 with AL 00h / 01h.
uint16_t DosGetAttributes(std::string_view name, uint8_t& attr);
uint16_t DosSetAttributes(std::string_view name, uint8_t attr);
// 21/3C, 21/3D, 21/3E, 21/3F, 21/40, 21/41, 21/56.
uint16_t DosCreate(std::string_view name, uint8_t attr, uint16_t& handle);
uint16_t DosOpen(std::string_view name, uint8_t mode, uint16_t& handle);
uint16_t DosClose(uint16_t handle);
uint16_t DosRead(uint16_t handle, void* buffer, uint16_t count, uint16_t& done);
uint16_t DosWrite(uint16_t handle, const void* buffer, uint16_t count, uint16_t& done);
// 21/42: AL origin 0 start, 1 current, 2 end; `position` is the new position.
uint16_t DosSeek(uint16_t handle, uint8_t origin, int32_t offset, uint32_t& position);
uint16_t DosDelete(std::string_view name);
uint16_t DosRename(std::string_view from, std::string_view to);
// 21/56 with AL = 01h, an extension of this DOS: the rename replaces a file
// already under `to` in one step (not a directory or a read-only file).
uint16_t DosReplace(std::string_view from, std::string_view to);
// 21/5A: creates a new file of a name DOS makes up in directory `dir` (empty
// for the current one, otherwise ending in "\"); `name` gets dir + that name.
uint16_t DosCreateTemp(std::string_view dir, uint8_t attr, uint16_t& handle, std::string& name);
// 21/57 with AL 00h / 01h.
uint16_t DosGetFileTime(uint16_t handle, uint16_t& time, uint16_t& date);
uint16_t DosSetFileTime(uint16_t handle, uint16_t time, uint16_t date);

// 21/4B with AL 00h: load and execute `program` with the command tail `tail`
// (its leading blank included); the child's own exit code is not returned.
uint16_t DosExec(std::string_view program, std::string_view tail);

// What a directory search found (from the disk transfer area).
struct DosFound {
  uint8_t attr = 0;
  uint16_t time = 0, date = 0;
  uint32_t size = 0;
  std::string name;  // 8.3 form, as DOS reports it
};
// 21/4E and 21/4F, through the disk transfer area.
uint16_t DosFindFirst(std::string_view pattern, uint8_t attr_mask, DosFound& found);
uint16_t DosFindNext(DosFound& found);

}  // namespace pc
