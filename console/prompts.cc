// The pause line and the confirmations.
#include "console/prompts.h"

#include "numtext/text_case.h"
#include "platform/api/keyboard.h"
#include "platform/api/registers.h"
#include "platform/api/screen.h"
#include "run/run_state.h"

namespace {


// Shows a key under the cursor, so the next echo overwrites it.
void EchoAndBackUp(char c) {
  // There is no terminator, so the write below passes the length explicitly.
  char text[2] = {c, '\b'};
  pc::Write(std::string_view(text, 2));
}

// BIOS video service 1 takes the cursor's start line in CH and its end line in CL.
void SetCursorShape(uint16_t cx) {
  pc::Registers r;
  r.ax = 0x0100;
  r.cx = cx;
  pc::Interrupt(0x10, r);
}

}  // namespace

// Bit 5 of the start byte (0x26) turns the cursor off.
void HideCursor() { SetCursorShape(0x2607); }
void ShowCursor() { SetCursorShape(0x0506); }

void PressAnyKey() {
  if (pc::OutputRedirected()) return;
  uint8_t saved = pc::TextAttr();
  HideCursor();
  pc::Write(std::string(43, ' '));
  pc::SetTextAttr(8);
  pc::Write(" .... press Enter\x11\xC4\xD9 to continue ");
  while (!pc::KeyPressed()) {
  }
  pc::ReadKey();
  // Restored before the line is cleared, so that the caller's colours apply to whatever follows
  // the pause.
  pc::SetTextAttr(saved);
  ShowCursor();
  pc::GotoXY(1, pc::WhereY());
  pc::ClrEol();
  pc::WriteLn();
}

char AskYesNo() {
  for (;;) {
    char c = UpperChar(pc::ReadKey());
    // The unsigned cast keeps characters above 0x7F printable where char is signed.
    if (static_cast<uint8_t>(c) >= 32)
      EchoAndBackUp(c);
    else if (c == kEsc)
      pc::WriteLn("User abort!");
    if (c == 'Y' || c == 'N' || c == kEsc) return c;
  }
}

std::string AskYesTyped() {
  std::string answer;
  // Each letter is awaited in turn; a wrong key repeats the wait, while N or Esc ends the
  // question.
  for (char expected : {'Y', 'E', 'S'}) {
    char c;
    do {
      c = UpperChar(pc::ReadKey());
      if (c != expected && static_cast<uint8_t>(c) >= 32)
        EchoAndBackUp(c);
      else if (c == kEsc)
        pc::WriteLn("User abort!");
      if (c == expected) pc::Write(std::string_view(&c, 1));
    } while (c != expected && c != 'N' && c != kEsc);
    if (c != expected) return "N";
    answer += c;
  }
  return answer;
}
