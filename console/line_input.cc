// Name and number entry with their own echo.
#include "console/line_input.h"

#include <string_view>

#include "numtext/text_case.h"
#include "platform/api/dos.h"
#include "platform/api/keyboard.h"
#include "platform/api/memory.h"
#include "platform/api/program.h"
#include "platform/api/screen.h"

namespace {

bool AllowedNameChar(char c) {
  return c == '-' || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Steps back, blanks the character, then steps back again, as a backspace alone only moves the
// cursor.
void EraseLast() { pc::Write("\b \b"); }

}  // namespace

void FlushKeyboard() {
  pc::DosFlushInput();
  // Equal head and tail pointers mean an empty BIOS keyboard buffer.
  pc::SetBdaWord(pc::kBdaKbdTail, pc::BdaWord(pc::kBdaKbdHead));
}

// Blocks for the whole duration, since the tone is stopped only after the delay.
void Beep(uint16_t frequency, uint16_t duration) {
  pc::Sound(frequency);
  pc::Delay(duration);
  pc::NoSound();
}

// Any previous text is discarded. Enter is the only way out, and it may leave the text empty.
void LineInput(int16_t maxLen, std::string& text) {
  text.clear();
  char c;
  do {
    pc::SetTextAttr(7);
    FlushKeyboard();
    c = pc::ReadKey();
    if (c == '\b') {
      if (!text.empty()) {
        text.pop_back();
        EraseLast();
      }
    } else if (c != '\r' && AllowedNameChar(c)) {
      text += c;
      pc::Write(std::string_view(&c, 1));
    }
    // The character over the limit has already been echoed, so it is removed from both text and
    // screen: with a limit of 8, a ninth letter appears and vanishes.
    if (static_cast<int>(text.size()) == maxLen + 1) {
      text.pop_back();
      EraseLast();
    }
  } while (c != '\r');
  pc::SetTextAttr(7);
}

int32_t ReadNumber() {
  std::string digits;
  char c;
  do {
    do {
      c = UpperChar(pc::ReadKey());
      if (c == '\r' || (c >= '0' && c <= '9')) {
        pc::Write(std::string_view(&c, 1));
      } else if (c == 0) {
        c = UpperChar(pc::ReadKey());
      } else if (c != '\b') {
        Beep(880, 20);
      }
    } while (c != '\b' && c != '\r' && !(c >= '0' && c <= '9'));
    if (c == '\b') {
      if (!digits.empty()) {
        digits.pop_back();
        EraseLast();
      }
    } else if (c != '\r' && digits.size() < 13) {
      // Leading zeros take up some of the 13 places too.
      digits += c;
    }
  } while (c != '\r');
  // An empty entry, or one beyond 2147483647, gives 0.
  int64_t value = 0;
  if (digits.empty()) return 0;
  for (char d : digits) {
    value = value * 10 + (d - '0');
    // Checked after each digit, so the 64-bit value cannot overflow: 2147483648 is rejected at its
    // last digit.
    if (value > 2147483647) return 0;
  }
  return static_cast<int32_t>(value);
}
