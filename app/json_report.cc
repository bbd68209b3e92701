// The --json report: the findings of the display run as one document.
#include "app/json_report.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "platform/bios/cp437.h"
#include "platform/machine/machine.h"
#include "report/findings.h"
#include "run/run_state.h"

namespace {

using json = nlohmann::ordered_json;

// Bytes from a disk or a file, as the screen shows them (code page 437).
std::string Text(const std::string& bytes) { return pc::Cp437ToUtf8(bytes); }

json Chs(const ChsFinding& c) { return {{"cylinder", c.cylinder}, {"head", c.head}, {"sector", c.sector}}; }

// Every entry carries the same keys, in the order written here because the object type is ordered.
// Sizes are widened to 64 bits before the multiplication: 8388608 sectors make 4294967296 bytes,
// one more than 32 bits hold.
json Entry(const EntryFinding& e) {
  json j = {
      {"index", e.index},
      {"boot_indicator", e.bootIndicator},
      {"bootable", e.bootIndicator == 0x80},
      {"type", e.type},
      {"type_name", e.typeName},
      {"start_chs", Chs(e.start)},
      {"end_chs", Chs(e.end)},
      {"relative_sectors", e.relativeStart},
      {"sectors", e.sectorCount},
      {"bytes", uint64_t{e.sectorCount} * 512},
      {"bios_share_percent", nullptr},
  };
  // Without a computed share the null set above stays, so a reader can tell "unknown" from 0
  // percent.
  if (e.hasShare) j["bios_share_percent"] = e.sharePercent;
  return j;
}

// The lines of a problem become one string with line breaks between them and none at the end: "a"
// and "b" give "a\nb", and no lines give an empty string.
json Problem(const ProblemFinding& p) {
  std::string text;
  for (size_t i = 0; i < p.lines.size(); ++i) text += (i ? "\n" : "") + Text(p.lines[i]);
  json j = {{"id", p.id}, {"rule", p.rule}, {"entry", nullptr}, {"text", text}};
  // Entry 0 means the problem names no table entry, which the document shows as null.
  if (p.entry != 0) j["entry"] = p.entry;
  return j;
}

// Exactly one of "sector" and "file" is filled: sector number 0 marks a record that came from a
// file.
json Record(const RecordFinding& r, const std::string& fileName) {
  json j = {{"sector", nullptr}, {"file", nullptr}, {"read", r.read}, {"error", nullptr}};
  if (r.sectorNumber != 0)
    j["sector"] = r.sectorNumber;
  else
    j["file"] = Text(fileName);
  // A failed read ends the object here, so the keys from "signature" on are absent, not null.
  // Consumers must check "read" first.
  if (!r.read) {
    j["error"] = r.error;
    return j;
  }
  j["signature"] = r.signature;
  // The signature is the bytes 55 AA on disk, read as a little-endian word.
  j["signature_valid"] = r.signature == 0xAA55;
  j["table_clear"] = r.tableClear;
  j["ez_drive_boot_code"] = r.ezDriveBootCode;
  // Creating the array first makes an empty list print as [] and not as null.
  j["entries"] = json::array();
  for (const EntryFinding& e : r.entries) j["entries"].push_back(Entry(e));
  j["problems"] = json::array();
  for (const ProblemFinding& p : r.problems) j["problems"].push_back(Problem(p));
  return j;
}

// The result grows with what was found: null if nothing was checked, only the error if the read
// failed, the verdict without a block if none was listed, and otherwise the full parameter block.
json BootRecord(const BootRecordFinding& b) {
  if (!b.checked) return nullptr;
  json j = {{"sector", b.sector}, {"read", b.read}, {"error", nullptr}};
  if (!b.read) {
    j["error"] = b.error;
    return j;
  }
  // Both branches are wrapped in json because the conditional needs one common type; null means no
  // verdict was reached, which differs from false.
  j["valid"] = b.judged ? json(b.valid) : json(nullptr);
  j["parameter_block"] = nullptr;
  if (!b.listed) return j;
  const ParameterBlockFinding& p = b.block;
  char serial[10];
  // Serial 0x1A2B3C4D becomes "1A2B-3C4D": nine characters and the terminator, which exactly fill
  // the buffer.
  std::snprintf(serial, sizeof serial, "%04X-%04X", p.volumeSerial >> 16, p.volumeSerial & 0xFFFF);
  // The hidden sector count is joined from two words, so high 1 and low 63 give 65599. Text fields
  // go through Text because they are raw disk bytes.
  j["parameter_block"] = {
      {"oem_name", Text(p.oemName)},
      {"bytes_per_sector", p.bytesPerSector},
      {"sectors_per_cluster", p.sectorsPerCluster},
      {"reserved_sectors", p.reservedSectors},
      {"fat_copies", p.fatCopies},
      {"root_entries", p.rootEntries},
      {"total_sectors_small", p.totalSectorsSmall},
      {"media", p.media},
      {"sectors_per_fat", p.sectorsPerFat},
      {"sectors_per_track", p.sectorsPerTrack},
      {"heads", p.heads},
      {"hidden_sectors", (uint32_t{p.hiddenSectorsHigh} << 16) | p.hiddenSectorsLow},
      {"total_sectors_large", p.totalSectorsLarge},
      {"physical_drive", p.physicalDrive},
      {"extended_signature", p.extendedSignature},
      {"volume_serial", serial},
      {"volume_label", Text(p.volumeLabel)},
      {"root_volume_label", Text(p.rootVolumeLabel)},
      {"file_system_id", Text(p.fileSystemId)},
      {"system_files", json::array({Text(p.systemFiles[0]), Text(p.systemFiles[1])})},
      {"signature", p.signature},
  };
  return j;
}

// Where the host took a disk's geometry from, by its stable name.
std::string GeometrySourceName(const std::string& source) {
  // These output names are part of the report format, so rewording a source string on the machine
  // side needs a matching change here. An unlisted source passes through unchanged.
  if (source == "--chs") return "chs-option";
  if (source == "partition table") return "partition-table";
  if (source == "size") return "image-size";
  return source;
}

json Drive(const GeometryFinding& g) {
  if (!g.shown) return nullptr;
  // BIOS numbers fixed disks from 0x80, so drive 0x81 is reported as number 1.
  json j = {
      {"number", g.biosDrive - 0x80},
      {"bios_drive", g.biosDrive},
      {"image", nullptr},
      {"image_sectors", nullptr},
      {"bios_geometry", {{"cylinders", g.cylinders}, {"heads", g.heads}, {"sectors_per_track", g.sectors}}},
      {"geometry_source", nullptr},
      {"capacity_sectors", g.capacity},
      {"capacity_bytes", uint64_t{g.capacity} * 512},
  };
  // Image details come from the machine and not from the findings; they stay null when no disk is
  // attached at that index.
  if (const pc::FixedDisk* disk = pc::FixedDiskAt(g.biosDrive - 0x80)) {
    // Not passed through Text: this describes the host side and is not code page 437 data.
    j["image"] = disk->backend->Describe();
    j["image_sectors"] = disk->backend->SectorCount();
    j["geometry_source"] = GeometrySourceName(disk->geometry_source);
  }
  return j;
}

}  // namespace

// Reads the global findings and run options, so it must be called after the display run has filled
// them.
std::string JsonReport(const std::string& version) {
  const FindingsRecord& f = Findings();
  const RunOptionsRecord& o = RunOptions;
  json doc = {
      {"format", "pirkel-report"},
      {"format_version", 1},
      {"program", version},
      {"drive", Drive(f.geometry)},
      {"file", nullptr},
      {"overlay", nullptr},
      {"resident", {{"ez_drive", o.EzDriveInMemory}, {"disk_manager", o.DiskManagerInMemory}}},
  };
  if (o.FileMode) doc["file"] = Text(o.RecordFileName);
  // If both partition kinds were seen, EZ-Drive wins.
  if (o.EzDrivePartitionSeen)
    doc["overlay"] = "ez-drive";
  else if (o.DiskManagerPartitionSeen)
    doc["overlay"] = "disk-manager";
  doc["records"] = json::array();
  for (const RecordFinding& r : f.records) doc["records"].push_back(Record(r, o.RecordFileName));
  doc["boot_record"] = BootRecord(f.bootRecord);
  doc["messages"] = json::array();
  for (const std::string& m : f.messages) doc["messages"].push_back(Text(m));
  // Host paths need not be UTF-8: anything invalid is replaced, never thrown.
  return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}
