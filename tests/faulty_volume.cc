// The DOS volume that fails a chosen request.
#include "tests/faulty_volume.h"

namespace testing_pc {

namespace {

// Puts a logging and fault-injecting layer over a DOS volume and the files it opens. Each request
// first goes through Fails, which logs it and decides whether it is the one to fail. A chosen
// request is answered with Error() without reaching the inner volume, except Close, which is still
// carried out. Other requests are forwarded while a Serving object publishes their number. Opened
// files come back wrapped, so their requests join the same log and count.
class FaultyFile : public pc::VolumeFile {
 public:
  FaultyFile(std::unique_ptr<pc::VolumeFile> inner, FaultyVolume* volume) : inner_(std::move(inner)), volume_(volume) {}
  uint16_t Read(void* buffer, uint16_t count, uint16_t& done) override {
    // The comma expression clears the byte count and then returns the error, so a failed read
    // reports nothing transferred.
    if (volume_->Fails("Read")) return done = 0, volume_->Error();
    FaultyVolume::Serving busy(volume_);
    return inner_->Read(buffer, count, done);
  }
  uint16_t Write(const void* buffer, uint16_t count, uint16_t& done) override {
    if (volume_->Fails("Write")) return done = 0, volume_->Error();
    FaultyVolume::Serving busy(volume_);
    return inner_->Write(buffer, count, done);
  }
  uint16_t Seek(uint8_t origin, int32_t offset, uint32_t& position) override {
    if (volume_->Fails("Seek")) return volume_->Error();
    FaultyVolume::Serving busy(volume_);
    return inner_->Seek(origin, offset, position);
  }
  uint16_t GetTime(uint16_t& time, uint16_t& date) override {
    if (volume_->Fails("GetTime")) return volume_->Error();
    FaultyVolume::Serving busy(volume_);
    return inner_->GetTime(time, date);
  }
  uint16_t SetTime(uint16_t time, uint16_t date) override {
    if (volume_->Fails("SetTime")) return volume_->Error();
    FaultyVolume::Serving busy(volume_);
    return inner_->SetTime(time, date);
  }
  uint16_t Close() override {
    // A failed close still gives the file up, as DOS does.
    bool fails = volume_->Fails("Close");
    // Needed for a failing close too, since the inner file is closed either way and may cause disk
    // requests.
    FaultyVolume::Serving busy(volume_);
    uint16_t result = inner_->Close();
    return fails ? volume_->Error() : result;
  }

 private:
  std::unique_ptr<pc::VolumeFile> inner_;
  // Not owned: the volume must outlive every file it wrapped.
  FaultyVolume* volume_;
};

std::string S(std::string_view v) { return std::string(v); }

}  // namespace

// Must be constructed after Fails has logged the request, because the log's size then is that
// request's number: with two earlier requests, the third is served as 3.
FaultyVolume::Serving::Serving(FaultyVolume* volume) : counter(volume->counter_ ? volume->counter_ : volume) {
  counter->serving = counter->requests.size();
}
FaultyVolume::Serving::~Serving() { counter->serving = 0; }

bool FaultyVolume::Fails(const std::string& request) {
  // The counter logs the prefixed text, so this volume's own list stays empty and the numbering
  // runs across all volumes sharing the counter.
  if (counter_) return counter_->Fails(prefix_ + request);
  requests.push_back(request);
  // The size is taken after the push, so it is at least 1 and a fail_number of 0 never matches.
  // Later requests succeed again, as the match is exact.
  return requests.size() == fail_number;
}

std::unique_ptr<pc::VolumeFile> FaultyVolume::Wrap(std::unique_ptr<pc::VolumeFile> file) {
  // A null file stays null, so callers can still test the pointer after an open that gave none.
  if (!file) return file;
  return std::make_unique<FaultyFile>(std::move(file), this);
}

uint16_t FaultyVolume::FindFirst(std::string_view p, uint8_t mask, pc::SearchState& state, pc::DosFound& found) {
  if (Fails("FindFirst " + S(p))) return Error();
  Serving busy(this);
  return inner_->FindFirst(p, mask, state, found);
}
uint16_t FaultyVolume::FindNext(pc::SearchState& state, pc::DosFound& found) {
  if (Fails("FindNext")) return Error();
  Serving busy(this);
  return inner_->FindNext(state, found);
}
uint16_t FaultyVolume::GetAttributes(std::string_view path, uint8_t& attr) {
  if (Fails("GetAttributes " + S(path))) return Error();
  Serving busy(this);
  return inner_->GetAttributes(path, attr);
}
uint16_t FaultyVolume::SetAttributes(std::string_view path, uint8_t attr) {
  if (Fails("SetAttributes " + S(path))) return Error();
  Serving busy(this);
  return inner_->SetAttributes(path, attr);
}
uint16_t FaultyVolume::Create(std::string_view path, uint8_t attr, std::unique_ptr<pc::VolumeFile>& file) {
  if (Fails("Create " + S(path))) return Error();
  Serving busy(this);
  uint16_t r = inner_->Create(path, attr, file);
  // Done whatever the result, which is why the result is kept in r first.
  file = Wrap(std::move(file));
  return r;
}
uint16_t FaultyVolume::Open(std::string_view path, uint8_t mode, std::unique_ptr<pc::VolumeFile>& file) {
  if (Fails("Open " + S(path))) return Error();
  Serving busy(this);
  uint16_t r = inner_->Open(path, mode, file);
  file = Wrap(std::move(file));
  return r;
}
uint16_t FaultyVolume::Delete(std::string_view path) {
  if (Fails("Delete " + S(path))) return Error();
  Serving busy(this);
  return inner_->Delete(path);
}
uint16_t FaultyVolume::Rename(std::string_view from, std::string_view to) {
  if (Fails("Rename " + S(from) + " " + S(to))) return Error();
  Serving busy(this);
  return inner_->Rename(from, to);
}
uint16_t FaultyVolume::Replace(std::string_view from, std::string_view to) {
  if (Fails("Replace " + S(from) + " " + S(to))) return Error();
  Serving busy(this);
  return inner_->Replace(from, to);
}
uint16_t FaultyVolume::CreateUnique(std::string_view dir, uint8_t attr, std::string& name,
                                    std::unique_ptr<pc::VolumeFile>& file) {
  if (Fails("CreateUnique " + S(dir))) return Error();
  Serving busy(this);
  uint16_t r = inner_->CreateUnique(dir, attr, name, file);
  file = Wrap(std::move(file));
  return r;
}

uint16_t FaultyVolume::Exec(std::string_view path, std::string_view tail) {
  // Path and tail are joined without a separator: "X.COM" and " /A" are logged as "Exec X.COM /A".
  if (Fails("Exec " + S(path) + S(tail))) return Error();
  Serving busy(this);
  return inner_->Exec(path, tail);
}

}  // namespace testing_pc
