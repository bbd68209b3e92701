// The host's terminal behind the emulated PC's console: the screen sent as
// text or ANSI sequences (one write per screen), keys read from a terminal in
// raw mode or from a stream, and the terminal restored however the run ends.
#pragma once
#include "platform/bios/console.h"

namespace pc {

enum class ScreenHost { kRecordOnly, kPlain, kAnsi };
// Resets the console (attribute 7, empty transcripts, no keys) and sends its
// output to `out_fd`: nowhere (kRecordOnly), as plain lines, or to an ANSI terminal.
void ResetConsole(ScreenHost host, int out_fd);
// Whether an ANSI terminal is sent colour attributes (on after ResetConsole);
// off, the layout, cursor moves, pauses and prompts stay the same.
void SetColourOutput(bool on);
// Keys from the terminal on `fd` in raw mode (its cursor and function keys
// become PC keys), or from a stream of bytes as a key script has them.
void UseTerminalKeyboard(int fd);
void UseStreamKeyboard(int fd);

}  // namespace pc
