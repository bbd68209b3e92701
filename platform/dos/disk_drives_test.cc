// Drive letters over the machine's disks, through the program's DOS calls.
#include "platform/dos/disk_drives.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/api/dos.h"
#include "platform/api/memory.h"
#include "platform/api/registers.h"
#include "platform/disks/memory_disk.h"
#include "platform/disks/stacked_disk.h"
#include "platform/machine/machine.h"
#include "tests/fat_fixtures.h"
#include "tests/test_machine.h"

namespace {

constexpr pc::Geometry kGeometry{100, 16, 63};
constexpr uint32_t kStart = 63;
const testing_pc::FatShape kVolume{20000, 4, 512, 20};  // FAT16
constexpr uint32_t kRoot = kStart + 1 + 2 * 20;          // its root directory

// A disk whose entry 1 (of `type`) holds a fresh FAT16 volume at sector 63.
testing_pc::TestDisk* AddFatDisk(uint8_t type = 0x06) {
  std::vector<uint8_t> bytes(static_cast<size_t>(kGeometry.cylinders) * 16 * 63 * 512);
  PartitionRecord rec = testing_pc::SignedRecord();
  testing_pc::SetEntry(rec, 1, {0x80, 1, 0, 1, type, 15, 99, 63, kStart, 20000});
  std::memcpy(bytes.data(), rec.data(), 512);
  std::vector<uint8_t> volume = testing_pc::FormatFat(kVolume);
  std::memcpy(bytes.data() + kStart * 512, volume.data(), volume.size());
  return testing_pc::AddDiskBytes(kGeometry, std::move(bytes));
}

uint16_t WriteText(const std::string& name, const std::string& text) {
  uint16_t h = 0, done = 0;
  if (uint16_t e = pc::DosCreate(name, 0, h)) return e;
  if (uint16_t e = pc::DosWrite(h, text.data(), static_cast<uint16_t>(text.size()), done)) return e;
  return pc::DosClose(h);
}

TEST(DiskDrives, LettersAreEntryOneOfEachDisk) {
  testing_pc::NewMachine();
  testing_pc::TestDisk* c = AddFatDisk();
  testing_pc::TestDisk* d = AddFatDisk(0x05);  // an extended partition has no letter
  uint8_t attr = 0;
  ASSERT_EQ(WriteText("C:\\HELLO.TXT", "hello"), 0);
  EXPECT_EQ(std::memcmp(&c->bytes()[kRoot * 512], "HELLO   TXT", 11), 0);
  EXPECT_EQ(pc::DosGetAttributes("C:\\HELLO.TXT", attr), 0);
  EXPECT_EQ(pc::DosGetAttributes("c:hello.txt", attr), 0);
  EXPECT_EQ(pc::DosGetAttributes("D:\\HELLO.TXT", attr), pc::kDosPathNotFound);
  EXPECT_EQ(pc::DosGetAttributes("E:\\HELLO.TXT", attr), pc::kDosPathNotFound);  // no third disk
  EXPECT_TRUE(d->writes.empty());
  // A name without a letter stays in the host directory.
  EXPECT_EQ(pc::DosGetAttributes("HELLO.TXT", attr), pc::kDosFileNotFound);

  // Entry 1 of FAT type over something that is no FAT volume: no letter either.
  c->bytes()[kStart * 512 + 12] = 0;  // 0 bytes per sector
  EXPECT_EQ(pc::DosGetAttributes("C:\\HELLO.TXT", attr), pc::kDosPathNotFound);
}

TEST(DiskDrives, WhatTheBiosWritesIsWhatDosSeesNext) {
  testing_pc::NewMachine();
  testing_pc::TestDisk* c = AddFatDisk();
  ASSERT_EQ(WriteText("C:\\ONE.TXT", "1"), 0);
  uint8_t attr = 0;
  std::memcpy(&c->bytes()[kRoot * 512], "TWO     TXT", 11);
  EXPECT_EQ(pc::DosGetAttributes("C:\\ONE.TXT", attr), pc::kDosFileNotFound);
  EXPECT_EQ(pc::DosGetAttributes("C:\\TWO.TXT", attr), 0);
  // The letter follows entry 1 when the partition table changes.
  std::vector<uint8_t> moved(c->bytes().begin() + kStart * 512, c->bytes().begin() + (kStart + 20000) * 512);
  std::memcpy(&c->bytes()[2000 * 512], moved.data(), moved.size());
  std::memset(&c->bytes()[kStart * 512], 0, 512);
  c->bytes()[446 + 8] = 2000 & 0xFF;
  c->bytes()[446 + 9] = 2000 >> 8;
  c->reads.clear();
  EXPECT_EQ(pc::DosGetAttributes("C:\\TWO.TXT", attr), 0);
  EXPECT_EQ(c->reads, (std::vector<uint64_t>{0, 2000, 2000 + 41}));  // sector 1, boot record, root
}

TEST(DiskDrives, FloppyDriveEmptyFullAndReadOnly) {
  testing_pc::NewMachine();
  uint8_t attr = 0;
  pc::DosFound found;
  EXPECT_EQ(pc::DosGetAttributes("A:\\COMMAND.COM", attr), pc::kDosNotReady);
  EXPECT_EQ(pc::DosFindFirst("A:\\*.*", 0x3F, found), pc::kDosNotReady);
  uint16_t h = 0;
  EXPECT_EQ(pc::DosCreate("A:\\NEW.TXT", 0, h), pc::kDosNotReady);

  auto floppy = std::make_unique<pc::MemoryDisk>(testing_pc::FormatFat({2880, 1, 224, 9}));
  pc::MemoryDisk* image = floppy.get();
  pc::InsertFloppy(std::move(floppy));
  ASSERT_EQ(WriteText("A:\\NEW.TXT", "floppy"), 0);
  ASSERT_EQ(pc::DosFindFirst("A:\\*.*", 0x3F, found), 0);
  EXPECT_EQ(found.name, "NEW.TXT");
  EXPECT_EQ(found.size, 6u);

  const std::vector<uint8_t> before = image->bytes();
  pc::SetReadOnly(true);
  EXPECT_EQ(pc::DosSetAttributes("A:\\NEW.TXT", 0), pc::kDosWriteProtect);
  EXPECT_EQ(pc::DosDelete("A:\\NEW.TXT"), pc::kDosWriteProtect);
  EXPECT_EQ(pc::DosCreate("A:\\NEWER.TXT", 0, h), pc::kDosWriteProtect);
  pc::SetReadOnly(false);
  EXPECT_TRUE(image->bytes() == before);
}

// The volume's sectors go to the disk unflushed and each DOS request that
// wrote ends with one flush after its last sector; a BIOS write flushes its
// sector as it goes. A flush that fails is the request's write fault.
TEST(DiskDrives, OneFlushPerDosRequestThatWrites) {
  testing_pc::NewMachine();
  testing_pc::TestDisk* c = AddFatDisk();
  pc::RecordingDisk* log = c->log;
  auto request_flushes_once = [&](const char* what, auto request) {
    SCOPED_TRACE(what);
    c->writes.clear();
    log->unflushed.clear();
    log->flushes.clear();
    EXPECT_EQ(request(), 0);
    EXPECT_FALSE(c->writes.empty());
    EXPECT_EQ(log->unflushed, c->writes);
    EXPECT_EQ(log->flushes, std::vector<size_t>{c->writes.size()});
  };
  uint16_t h = 0, done = 0;
  const std::string text(5000, 'x');  // several clusters
  request_flushes_once("create", [&] { return pc::DosCreate("C:\\A.TXT", 0, h); });
  request_flushes_once("write", [&] { return pc::DosWrite(h, text.data(), 5000, done); });
  EXPECT_EQ(done, 5000);
  request_flushes_once("close", [&] { return pc::DosClose(h); });
  request_flushes_once("delete", [&] { return pc::DosDelete("C:\\A.TXT"); });

  log->flushes.clear();
  uint8_t attr = 0;
  EXPECT_EQ(pc::DosGetAttributes("C:\\A.TXT", attr), pc::kDosFileNotFound);
  EXPECT_TRUE(log->flushes.empty());

  // Through int 13h: one sector written with its flush, nothing left unflushed.
  log->unflushed.clear();
  c->writes.clear();
  uint8_t* area = pc::Linear(pc::kTransferArea, 512);
  std::memset(area, 0x5A, 512);
  pc::Registers r;
  r.ax = pc::MakeWord(0x03, 1);
  r.cx = 0x0005;  // cylinder 0, sector 5
  r.dx = 0x0080;
  r.es = pc::SegmentOf(pc::kTransferArea);
  r.bx = pc::OffsetOf(pc::kTransferArea);
  pc::Interrupt(0x13, r);
  EXPECT_FALSE(pc::CarrySet(r));
  EXPECT_EQ(c->writes, std::vector<uint64_t>{4});
  EXPECT_TRUE(log->unflushed.empty());

  // The flush after the sectors of a write fails: the write answers the
  // write fault, and the next request is served again.
  ASSERT_EQ(pc::DosCreate("C:\\B.TXT", 0, h), 0);
  c->faults->flushes_before_failure = 0;
  EXPECT_EQ(pc::DosWrite(h, text.data(), 5000, done), pc::kDosWriteFault);
  c->faults->flushes_before_failure = -1;
  EXPECT_EQ(pc::DosClose(h), 0);
}

}  // namespace
