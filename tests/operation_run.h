// Helpers for tests of the writing operations: one operation run as the main
// program calls it, and the screen read back as an 80-column display shows it.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testing_pc {

struct OpResult {
  int exit_code = 0;
  std::string screen;
};

// Calls `operation` for `drive` with the drive table built, the sector buffer
// allocated and `keys` typed; `prepare` runs just before (run options set).
OpResult RunOperation(void (*operation)(uint8_t), uint8_t drive, const std::string& keys,
                      const std::function<void()>& prepare = {});

// The screen from the first line that starts with `anchor`, without the
// empty lines at the end (or a note saying the anchor is missing).
std::string From(const std::string& screen, const std::string& anchor);
// Text as the 80-column screen shows it: long lines run on to the next.
std::string Screen(const std::string& text);
bool EndsWith(const std::string& text, const std::string& end);
bool Contains(const std::string& text, const std::string& part);
// Attributes of the " STOP! " labels on the screen, in order.
std::vector<uint8_t> StopAttributes();
// The attribute of the first character of the first screen text `text`, or -1.
int AttributeOf(const std::string& text);

}  // namespace testing_pc
