// Environment host options (placeholder: none yet).
#include "platform/host_env.h"

namespace pc {

// Accepts no environment options: every name parsed is reported as unknown, the help text is empty
// and the description is one fixed line.
bool IsEnvironmentOption(const std::string&) { return false; }
bool ParseEnvironmentOption(const std::string& name, const std::string&, std::string& error) {
  error = "unknown option '" + name + "'";
  return false;
}
std::string DescribeEnvironment() { return "  DOS 6.22, no Windows, no resident overlay\n"; }
const char* EnvironmentOptionsHelp() { return ""; }

}  // namespace pc
