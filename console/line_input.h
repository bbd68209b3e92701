// Keyboard entry of a short name and of a decimal number.
#pragma once
#include <cstdint>
#include <string>

void LineInput(int16_t maxLen, std::string& text);
int32_t ReadNumber();
void FlushKeyboard();
void Beep(uint16_t frequency, uint16_t duration);
