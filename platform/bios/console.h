// The text console of the emulated PC: an 80-column screen written with text
// attributes, and a keyboard read through the BIOS keyboard buffer.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pc {

// ---- Screen output (bytes are code page 437 characters) ----
void Write(std::string_view text);
void WriteLn(std::string_view text = {});
uint8_t TextAttr();
void SetTextAttr(uint8_t attr);
void ClrScr();
void ClrEol();
int WhereX();  // 1-based column
int WhereY();  // 1-based row
void GotoXY(int x, int y);
void Window(int x1, int y1, int x2, int y2);
// From now on all text goes to standard output as plain text (the R switch).
void RedirectOutput();
bool OutputRedirected();

// ---- Keyboard ----
bool KeyPressed();
char ReadKey();    // an extended key gives 0, then its scan code on the next call
void ReadLn();     // reads and echoes a line ended by Enter; the text is discarded

// ---- Speaker and delay ----
void Sound(uint16_t hertz);
void NoSound();
void Delay(uint16_t ms);

// ---- Host side: where the screen and keys come from ----
struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 7;
};
using Line = std::vector<Cell>;

enum class ScreenHost { kRecordOnly, kPlain, kAnsi };
// Resets the console: attribute 7, empty transcripts, no keys.
void ResetConsole(ScreenHost host, int out_fd);
// Writes out what is still pending (the last line) and resets the terminal.
void FinishConsole();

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

// Code page 437 glyph of a byte, as UTF-8.
std::string_view Cp437Glyph(uint8_t ch);
// A cp437 text as UTF-8, with every control shown as its glyph.
std::string Cp437ToUtf8(std::string_view text);

}  // namespace pc
