// The text console of the emulated PC, host side: the screen model behind
// the program's screen calls, where its keys come from, and the transcripts
// tests read.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/api/keyboard.h"
#include "platform/api/screen.h"

namespace pc {

// ---- Host side: where the screen and keys come from ----
struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 7;
};
using Line = std::vector<Cell>;

enum class ScreenHost { kRecordOnly, kPlain, kAnsi };
// Resets the console: attribute 7, empty transcripts, no keys.
void ResetConsole(ScreenHost host, int out_fd);
// Whether an ANSI terminal is sent colour attributes (on after ResetConsole);
// off, the layout, cursor moves, pauses and prompts stay the same.
void SetColourOutput(bool on);
// Writes out what is still pending (the last line) and resets the terminal.
void FinishConsole();
// The exit code a failed write to the host's output asks for; 0 while none failed.
int OutputFailureCode();
// Hands the terminal back (cooked mode, default colours) while a child
// program runs, and takes it again afterwards.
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

// Keys: a script of bytes (0 then a scan code for an extended key; a line
// feed is Enter), or the host terminal in raw mode. When the source runs dry
// the keyboard answers Esc and Enter alternately.
void ScriptKeys(std::string_view bytes);
void UseTerminalKeyboard(int fd);
void UseStreamKeyboard(int fd);
// Puts a key into the BIOS buffer now, as if typed ahead (tests).
void TypeAhead(uint16_t key_word);
bool KeysExhausted();
// Discards type-ahead: the BIOS keyboard buffer and whatever a live terminal
// has already sent. A key script is not type-ahead; its keys stay.
void DiscardTypeAhead();

// Called by the video BIOS when the cursor shape changes.
void NoteCursorShape(uint16_t cx);

}  // namespace pc
