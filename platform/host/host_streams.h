// The host process's standard streams and the text of its own messages.
#pragma once
#include <string>
#include <string_view>

namespace pc {

// Opens each of descriptors 0, 1 and 2 that is closed on /dev/null, so that
// no image or file opened later takes its place. Called before anything else.
void SecureStandardStreams();
// True when descriptor 1 was closed at start: writing to it is then an error.
bool StandardOutputWasClosed();

// `text` safe for a terminal: control bytes, C1 controls and bytes that are
// not UTF-8 are shown as a backslash and three octal digits (ESC as \033).
std::string Printable(std::string_view text);
// "pirkel: TEXT" and a line break on standard error, TEXT made printable.
void HostMessage(std::string_view text);
// Reports a failed write to standard output (quietly for a closed pipe) and
// returns the exit code the run ends with.
int OutputError(int err);
// Flushes what the host printed on standard output: 0, or OutputError's code.
int FinishHostOutput();

}  // namespace pc
