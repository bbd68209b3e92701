// pirkel --undo DIR: the journal read back, checked against the disks, shown,
// confirmed and put back newest first.
#include "platform/host/undo.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "platform/disks/backup_disk.h"
#include "platform/host/host_disks.h"
#include "platform/host/host_streams.h"

namespace pc {

namespace {

// Replays a backup journal backwards to return disks to their earlier contents. The journal is
// locked and read whole, its disks are opened, and the replay runs first in memory, which checks
// each saved sector against the disk and works out the net change. Only after a typed YES does the
// same backward walk write to the disks. The directory and journal descriptors stay open from
// start to end, because the lock lives on one and the final rename goes through the other.
int Refuse(const std::string& text) {
  HostMessage(text + "; nothing restored");
  return 2;
}

// "0-61, 100, 200-201"
std::string Ranges(const std::set<uint64_t>& lbas) {
  std::string s;
  // The set is sorted, so a range grows while the next value is exactly one more. {0, 1, 2, 5}
  // gives "0-2, 5"; an empty set gives an empty string.
  for (auto it = lbas.begin(); it != lbas.end();) {
    uint64_t first = *it, last = first;
    for (++it; it != lbas.end() && *it == last + 1; ++it) last = *it;
    if (!s.empty()) s += ", ";
    s += std::to_string(first);
    if (last != first) s += "-" + std::to_string(last);
  }
  return s;
}

// One entry per identity. Journal entries naming the same disk share its backend, so their sectors
// are checked as one history.
struct OpenDisk {
  std::string identity;
  std::unique_ptr<DiskBackend> backend;
};

}  // namespace

int UndoFromJournal(const std::string& dir, std::FILE* answers, char** argv) {
  const std::string name = dir + "/" + kJournalName;
  int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return Refuse(dir + ": " + std::strerror(errno));
  // O_NOFOLLOW rejects a symbolic link under the journal's name, and O_NONBLOCK keeps the open
  // from hanging if the name is a FIFO.
  int fd = ::openat(dir_fd, kJournalName, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    // Saved first, because close may overwrite errno.
    int err = errno;
    ::close(dir_fd);
    return Refuse(err == ENOENT ? dir + ": no journal of a run with --backup here" : name + ": " + std::strerror(err));
  }
  // Closing `fd` also releases the lock, so this runs only on the way out; every return below is
  // preceded by it.
  auto close_both = [&] {
    ::close(fd);
    ::close(dir_fd);
  };
  // A run still writing to the journal holds its lock.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close_both();
    return Refuse(name + ": in use by a running pirkel");
  }
  std::vector<uint8_t> bytes;
  for (;;) {
    uint8_t buf[65536];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      close_both();
      return Refuse(name + ": " + std::strerror(err));
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buf, buf + n);
  }
  JournalContents journal;
  std::string error;
  if (!ParseJournal(bytes, journal, error)) {
    close_both();
    return Refuse(name + ": " + error);
  }
  // An empty journal is a success, not a refusal, and no disk is opened for it.
  if (journal.sectors.empty()) {
    close_both();
    std::printf("The journal in %s holds no saved sectors: nothing to put back.\n", Printable(dir).c_str());
    return FinishHostOutput();
  }

  // Each disk opened once, whatever number of runs saved sectors of it.
  std::vector<OpenDisk> disks;
  // Maps a journal disk number to its place in `disks`: entries A, B, A give disks {A, B} and
  // disk_of {0, 1, 0}.
  std::vector<size_t> disk_of(journal.disks.size());
  for (size_t i = 0; i < journal.disks.size(); ++i) {
    const JournalDisk& jd = journal.disks[i];
    size_t k = 0;
    while (k < disks.size() && disks[k].identity != jd.identity) ++k;
    if (k == disks.size()) {
      HostDisk opened;
      if (!OpenHostDisk(DiskSource{jd.identity, jd.format, jd.allow_backing}, opened, error)) {
        for (OpenDisk& d : disks) d.backend->Close();
        close_both();
        // Only pirkel-nbd opens it: the undo starts again there.
        if (opened.needs_nbd_program) HandOverToNbdProgram(argv, error);
        return Refuse("the disk cannot be opened: " + error);
      }
      disks.push_back(OpenDisk{jd.identity, std::move(opened.backend)});
    }
    // Checked for every journal entry, even when the disk was already open, since each entry
    // carries its own sector count.
    if (disks[k].backend->SectorCount() != jd.sectors) {
      close_both();
      return Refuse(jd.identity + ": has " + std::to_string(disks[k].backend->SectorCount()) +
                    " sectors, the journal saved it with " + std::to_string(jd.sectors));
    }
    disk_of[i] = k;
  }

  // Newest first, each sector must hold what that write put there, or what it
  // found (a write that failed or never happened); then it holds the old bytes.
  // A sector an outside program was writing when the run ended, before what
  // it left there could be saved, may hold anything.
  std::map<std::pair<size_t, uint64_t>, std::vector<uint8_t>> now, at_start;
  size_t unknown = 0;
  // `now` follows what a sector would hold at this point of the undo; `at_start` keeps what the
  // disk holds. If one write changed a sector from A to B and a later one from B to C, the disk
  // holds C: the later entry matches and sets B, then the earlier one matches B and sets A.
  for (auto it = journal.sectors.rbegin(); it != journal.sectors.rend(); ++it) {
    size_t k = disk_of[it->disk];
    auto key = std::make_pair(k, it->lba);
    // Each sector is read from the disk once. Older entries for it must be compared with the
    // simulated bytes, because nothing has been written yet.
    if (!now.count(key)) {
      std::vector<uint8_t> sector(kSectorSize);
      if (disks[k].backend->Read(it->lba, sector.data()) != DiskStatus::kOk) {
        close_both();
        return Refuse(disks[k].identity + ": sector " + std::to_string(it->lba) + " cannot be read");
      }
      at_start[key] = sector;
      now[key] = sector;
    }
    bool left_unknown = it->outside && it->new_bytes.empty();
    unknown += left_unknown;
    if (!left_unknown && now[key] != it->new_bytes && now[key] != it->old_bytes) {
      close_both();
      return Refuse(disks[k].identity + ": sector " + std::to_string(it->lba) +
                    " holds neither what the run wrote there nor what it found: the disk has changed since");
    }
    now[key] = it->old_bytes;
  }

  // Counts journal entries, so a sector saved twice counts twice here; the lines per disk count
  // distinct sectors.
  std::printf("The journal in %s saved %zu sector%s; putting them back restores:\n", Printable(dir).c_str(),
              journal.sectors.size(), journal.sectors.size() == 1 ? "" : "s");
  size_t changing = 0;
  for (size_t k = 0; k < disks.size(); ++k) {
    std::set<uint64_t> all, differ;
    // Compares the two ends of the replay: a sector that finishes with the bytes it holds already
    // is not counted as changing.
    for (const auto& [key, bytes_now] : now)
      if (key.first == k) {
        all.insert(key.second);
        if (bytes_now != at_start[key]) differ.insert(key.second);
      }
    changing += differ.size();
    std::printf("  %s: sector%s %s (%zu to put back, %zu already as they were)\n", Printable(disks[k].identity).c_str(),
                all.size() == 1 ? "" : "s", Ranges(all).c_str(), differ.size(), all.size() - differ.size());
  }
  if (journal.torn_tail) std::printf("The last entry is incomplete: the run ended before its write, which never went ahead.\n");
  if (unknown > 0)
    std::printf("The run ended while a program outside it was writing: %zu sector%s saved before it started %s put "
                "back whatever %s now.\n",
                unknown, unknown == 1 ? "" : "s", unknown == 1 ? "is" : "are", unknown == 1 ? "it holds" : "they hold");
  std::printf("Type YES to put them back: ");
  // The summary and prompt must be out before the answer is read. If that output fails, the undo
  // stops with no sector written.
  if (int code = FinishHostOutput(); code != 0) {
    close_both();
    return code;
  }
  char line[64] = {0};
  bool got = std::fgets(line, sizeof line, answers) != nullptr;
  // End of input becomes an empty answer, which declines.
  std::string answer = got ? line : "";
  while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
  // Input from a file or pipe is not echoed by a terminal, so the answer is printed to complete
  // the prompt line.
  if (!::isatty(::fileno(answers))) std::printf("%s\n", Printable(answer).c_str());
  if (answer != "YES") {
    std::printf("Nothing restored.\n");
    close_both();
    return FinishHostOutput();
  }

  // Every entry is written, including those that change nothing. `put` grows only after a
  // successful write, so a failure on the third entry reports 2.
  size_t put = 0;
  for (auto it = journal.sectors.rbegin(); it != journal.sectors.rend(); ++it, ++put) {
    OpenDisk& d = disks[disk_of[it->disk]];
    if (d.backend->Write(it->lba, it->old_bytes.data()) != DiskStatus::kOk) {
      close_both();
      HostMessage(d.identity + ": sector " + std::to_string(it->lba) + " could not be put back; " +
                  std::to_string(put) + " of " + std::to_string(journal.sectors.size()) +
                  " sectors restored, the journal is kept");
      return 1;
    }
  }
  // The disks are closed before the journal is renamed, so an undo cut short before this point
  // still leaves the journal under its own name.
  for (OpenDisk& d : disks) d.backend->Close();
  // Done: the journal steps aside, so that a second undo finds nothing to do.
  if (::renameat(dir_fd, kJournalName, dir_fd, kUndoneJournalName) != 0 || ::fsync(dir_fd) != 0)
    HostMessage(name + ": restored, but the journal could not be set aside: " + std::strerror(errno));
  close_both();
  // Entries against distinct sectors: one sector saved twice and changed gives "Put back 2 sectors
  // (1 changed)."
  std::printf("Put back %zu sector%s (%zu changed).\n", put, put == 1 ? "" : "s", changing);
  return FinishHostOutput();
}

}  // namespace pc
