// The text console of the emulated PC: the screen model behind the program's
// screen calls, the keyboard buffer and where its keys come from, and the
// transcripts tests read. What reaches the host's terminal goes through a
// ConsoleHost that the host layer attaches; without one nothing leaves.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/api/keyboard.h"
#include "platform/api/screen.h"

namespace pc {

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 7;
};
using Line = std::vector<Cell>;

// Where the console's output goes. The console reports what happens on the
// screen (never while output is redirected) and every line it finishes; the
// host decides what of it to send and how.
class ConsoleHost {
 public:
  virtual ~ConsoleHost() = default;
  // `n` cells written at the cursor in attribute `attr`.
  virtual void ScreenText(const char* cells, size_t n, uint8_t attr) = 0;
  // '\r', '\b' (the cursor moved back one) or '\a' (also the speaker).
  virtual void ScreenControl(char c) = 0;
  // The cursor went to the start of the next line ('\n' or a wrap).
  virtual void ScreenNewline() = 0;
  virtual void ClearScreen(uint8_t attr) = 0;
  virtual void ClearToEndOfLine(uint8_t attr) = 0;
  // The cursor moved `rows` lines down (up when negative) to 1-based column `x`.
  virtual void MoveCursor(int rows, int x) = 0;
  virtual void ShowCursor(bool shown) = 0;
  // A line of the screen or of redirected output is finished: its cells as written.
  virtual void LineDone(const char* cells, size_t n, bool redirected) = 0;
  // Sends what is pending.
  virtual void Flush() = 0;
  // The ending: from BeginFinish a failed write is only noted; EndFinish
  // sends the rest and hands the terminal back (`mid_line`: the cursor is
  // not at the start of a line).
  virtual void BeginFinish() = 0;
  virtual void EndFinish(bool mid_line) = 0;
  // The terminal handed to a child program and taken back.
  virtual void Suspend() = 0;
  virtual void Resume() = 0;
  // The exit code a failed write asks for; 0 while none failed.
  virtual int FailureCode() const = 0;
};

// Where keys come from besides a script (the host's input).
class KeySource {
 public:
  virtual ~KeySource() = default;
  // The next BIOS key word: waiting for it when `block`, else -1 if none has
  // come; kNoPcKey for input that is no PC key.
  virtual int NextKeyWord(bool block) = 0;
  // Nothing more will come.
  virtual bool Dry() const = 0;
  // A live source (a person at a terminal): what it already sent is type-ahead.
  virtual bool Live() const = 0;
  // Drops what a live source has sent but the keyboard not yet taken.
  virtual void DiscardSent() = 0;
};
constexpr int kNoPcKey = -2;

// Reads a byte stream of keys: a byte is its key; 0 then a scan code is an
// extended key; a line feed, a carriage return, or both together, is Enter.
class ByteKeys : public KeySource {
 public:
  int NextKeyWord(bool block) override;
  bool Live() const override { return false; }
  void DiscardSent() override {}

 protected:
  // The next byte, waiting up to `timeout_ms` (-1: as long as it takes); -1 if none.
  virtual int NextByte(int timeout_ms) = 0;
  // Takes the next byte if it is `b` and has already come.
  virtual void SkipIf(uint8_t b) = 0;
};

// The BIOS key word for a typed ASCII byte.
uint16_t KeyWordFor(uint8_t ascii);

// Resets the console: attribute 7, empty transcripts, no keys, no host.
void ResetBiosConsole();
// Sends the console's output to `host` (nullptr: nowhere).
void AttachConsoleHost(ConsoleHost* host);
// Writes out what is still pending (the last line) and hands the terminal back.
void FinishConsole();
// The exit code a failed write to the host's output asks for; 0 while none failed.
int OutputFailureCode();
// Hands the terminal back while a child program runs, and takes it again afterwards.
void SuspendConsole();
void ResumeConsole();

// Lines as they finally stood: on the screen, and on redirected standard output.
const std::vector<Line>& ScreenTranscript();
const std::vector<Line>& RedirectedTranscript();
std::string LineText(const Line& line);  // trailing blanks dropped, cp437 bytes
std::string TranscriptText(const std::vector<Line>& lines);  // joined with '\n'
// The cursor shapes set through the video BIOS, in order.
const std::vector<uint16_t>& CursorShapes();
// Speaker events as "on HZ" / "off", with the clock, for tests.
const std::vector<std::string>& SpeakerLog();

// Keys: a script of bytes (as ByteKeys reads them), or a host source. When
// the source runs dry the keyboard answers Esc and Enter alternately.
void ScriptKeys(std::string_view bytes);
void UseKeySource(KeySource* source);
// Puts a key into the BIOS buffer now, as if typed ahead (tests).
void TypeAhead(uint16_t key_word);
bool KeysExhausted();
// Discards type-ahead: the BIOS keyboard buffer and whatever a live source
// has already sent. A key script is not type-ahead; its keys stay.
void DiscardTypeAhead();

// Called by the video BIOS when the cursor shape changes.
void NoteCursorShape(uint16_t cx);

}  // namespace pc
