// The pause line and the single-key and typed confirmations.
#pragma once
#include <string>

constexpr char kEsc = 0x1B;

void PressAnyKey();
// "Y", "N" or Esc, upper case.
char AskYesNo();
// "YES" or "N".
std::string AskYesTyped();
void HideCursor();
void ShowCursor();
