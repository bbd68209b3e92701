// The EZ-Drive configuration record and the clean-up of the first disk.
#include "ezdrive/ez_config.h"

#include <cstring>

#include "disk/bios_disk.h"
#include "layout/little_endian.h"
#include "layout/mbr.h"
#include "maint/write_safeguards.h"
#include "platform/api/screen.h"
#include "run/run_reports.h"
#include "run/run_state.h"

namespace {

// The sector where the build and update clear the old driver, always 4.
constexpr uint8_t kEzBootCodeSector = 4;

// A record with zero default cylinders counts as no drive: it gets no parameter table and is left
// out of the drive count.
bool Present(const DriveRecord& d) { return d.DefaultCylinders > 0; }

// The 16-byte translated parameter table of drive `d`, the checksum last.
void FillParameterTable(uint8_t* t, const DriveRecord& d) {
  // The last cylinder is zero-based, so the count is one more: 527 gives 528, stored as 10 02.
  // With 0 or 1 the word keeps the record's old bytes, and the checksum covers those.
  if (d.TranslatedLastCylinder > 1) Put16(t + 0, static_cast<uint16_t>(d.TranslatedLastCylinder + 1));
  t[2] = d.TranslatedHeads;
  t[3] = kEzTranslatedMark;
  t[4] = d.DefaultSectors;
  Put16(t + 5, 0);
  t[7] = 0;
  t[8] = 0x08;  // control byte: more than eight heads
  Put16(t + 9, d.DefaultCylinders);
  t[11] = d.DefaultHeads;
  Put16(t + 12, 0);
  t[14] = d.TranslatedSectors;
  t[15] = ByteSum(t, 15);
}

}  // namespace

uint8_t ByteSum(const uint8_t* bytes, int count) {
  uint8_t sum = 0;
  for (int i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  return sum;
}

void FillEzConfigRecord(uint8_t* record) {
  // The copy starts from the old record, so bytes that are not assigned below go back unchanged.
  uint8_t work[kRecordSize];
  std::memcpy(work, record, kRecordSize);
  for (int k = 0; k < 2; ++k)
    if (Present(DriveTable[k])) FillParameterTable(work + kEzParameterTable + kEzParameterTableSize * k, DriveTable[k]);
  // The old count must be zeroed before the loop adds one for each present drive.
  work[77] = 0;
  for (int k = 0; k < 2; ++k) {
    const DriveRecord& d = DriveTable[k];
    uint8_t bit = static_cast<uint8_t>(1u << k);
    if (Present(d)) {
      ++work[77];
      work[89 + k] = 1;
    }
    // The drive's bit is OR-ed in, so bits already set survive. Heads are stored in units of 32:
    // 128 gives 4.
    if (d.TranslatedHeads > 16) {
      work[78] |= bit;
      work[79] |= bit;
      work[84 + k] = static_cast<uint8_t>(d.TranslatedHeads / 32);
      work[96 + k] = 1;
    }
    if (d.MultipleSectorWord != 0) work[80 + k] = 0x10;
  }
  work[88] = 0;
  // Repeats the finished count, so it has to follow the loop.
  work[93] = work[77];
  work[94] = 0;
  work[95] = 0;
  std::memcpy(record, work, kRecordSize);
  if (SectorBuffer) std::memcpy(SectorBuffer, work, kRecordSize);
}

bool ClearEzBootFlag() {
  uint8_t sector[kRecordSize];
  if (!ReadSector(0x80, 0, 1, sector)) {
    ReportSector1ReadError(0);
    return false;
  }
  // A flag other than 01h counts as success, with no write and no change of text colour.
  if (sector[kEzBootFlagOffset] != 0x01) return true;
  sector[kEzBootFlagOffset] = 0x00;
  if (!WriteSector(0x80, 0, 1, sector)) {
    ReportWriteProblem();
    return false;
  }
  pc::SetTextAttr(0x0F);
  return true;
}

bool ClearEzBootCode() {
  uint8_t zeros[kRecordSize] = {};
  // Without a shared buffer the local zeros are written instead.
  uint8_t* sector = SectorBuffer ? SectorBuffer : zeros;
  std::memset(sector, 0, kRecordSize);
  if (WriteSector(0x80, 0, kEzBootCodeSector, sector)) return true;
  pc::WriteLn("Error clearing boot code.");
  pc::WriteLn();
  ReportNothingDone();
  return false;
}
