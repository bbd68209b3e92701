// Host options that shape what the program runs under (DOS version, Windows,
// resident overlays).
#pragma once
#include <string>

namespace pc {

bool IsEnvironmentOption(const std::string& name);
// Applies `--name value` to the machine's environment; false with `error` set.
bool ParseEnvironmentOption(const std::string& name, const std::string& value, std::string& error);
// Lines for --machine.
std::string DescribeEnvironment();
const char* EnvironmentOptionsHelp();

}  // namespace pc
