// Helpers for tests of the writing operations on the emulated PC: drives
// holding a sample record, and what the operations print.
#pragma once
#include <cstdint>
#include <vector>

#include "layout/mbr.h"
#include "platform/machine/machine.h"
#include "tests/test_machine.h"

namespace testing_pc {

constexpr pc::Geometry kGeometry{4, 16, 63};
constexpr uint64_t kDiskSectors = 4 * 16 * 63;

inline constexpr char kNothingDone[] = "Nothing done....";
inline constexpr char kDiskManagerLine[] = "using Ontrack Disk Manager.  If you continue, the Disk Manager";
inline constexpr char kEzDriveLine[] = "using Micro House EZ-Drive.  If you continue, the EZ-Drive";
inline constexpr char kWriteProblem[] =
    "Problem writing Partition Table to hard drive!\n"
    "Check advanced CMOS setup options to see if Boot Track\n"
    "or Anti-Virus protection needs to temporarily disabled\n"
    "during this procedure.\n";

// A record as a drive might hold it: old boot code, two entries, signature.
PartitionRecord SampleRecord();
// A machine with `count` disks; each sector 1 holds `rec`.
std::vector<TestDisk*> Machine(int count, const PartitionRecord& rec = SampleRecord(), pc::Geometry g = kGeometry);
PartitionRecord Sector1(const TestDisk* disk);
bool NothingWritten(const std::vector<TestDisk*>& disks);
void PutText(PartitionRecord& rec, int offset, const char* text);

}  // namespace testing_pc
