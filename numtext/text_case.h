// Upper case as DOS has it: the ASCII letters a-z only; every other byte stays.
#pragma once
#include <string>
#include <string_view>

char UpperChar(char c);
std::string UpperCaseText(std::string_view text);
