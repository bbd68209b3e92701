// DOS names in their directory form.
#include "platform/dos/dos_names.h"

#include <cstdint>
#include <cstring>

#include "numtext/text_case.h"

namespace pc {

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpperChar(a[i]) != UpperChar(b[i])) return false;
  return true;
}

bool HasWildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

bool DirectoryForm(std::string_view name, char out[11], bool pattern) {
  std::memset(out, ' ', 11);
  size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
  // A second dot has no place in the 8.3 form, so "A.B.C" is refused, as are "." and ".." as
  // names.
  if (ext.find('.') != std::string_view::npos) return false;
  if (base.empty() && !pattern) return false;
  auto fill = [&](std::string_view part, char* field, size_t width) {
    size_t i = 0;
    for (char c : part) {
      if (i >= width) return pattern;  // a pattern is cut; a name does not fit
      if (pattern && c == '*') {
        for (; i < width; ++i) field[i] = '?';
        return true;
      }
      // The cast keeps characters from 80h up out of the control range, so they are accepted.
      if (!pattern && (static_cast<uint8_t>(c) < 0x21 || std::strchr("\"*+,/:;<=>?[\\]|", c))) return false;
      field[i++] = UpperChar(c);
    }
    return true;
  };
  // When this is false, out may be partly filled.
  return fill(base, out, 8) && fill(ext, out + 8, 3);
}

bool Matches(const char pattern[11], const char name[11]) {
  // A '?' also matches a padding blank, so "*.*" finds names without an extension.
  for (int i = 0; i < 11; ++i)
    if (pattern[i] != '?' && pattern[i] != name[i]) return false;
  return true;
}

}  // namespace pc
