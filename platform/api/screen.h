// The program's text screen: an 80-column screen written with text attributes
// (bytes are code page 437 characters), and the speaker.
#pragma once
#include <cstdint>
#include <string_view>

namespace pc {

void Write(std::string_view text);
void WriteLn(std::string_view text = {});
// Writes bytes that come from a disk, a file or the command line: every byte
// shows as its glyph, control codes included, so none of them moves the cursor.
void WriteGlyphs(std::string_view bytes);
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
// Text goes to the host in whole lines and screens, when the program waits
// for a key and at the end of the run. This sends what is pending now, for
// a message about to go elsewhere (standard error).
void FlushScreen();

void Sound(uint16_t hertz);
void NoSound();

}  // namespace pc
