// DOS names in their directory form: "NAME    EXT", upper case, blank-padded.
#pragma once
#include <string>
#include <string_view>

namespace pc {

bool SameIgnoringCase(std::string_view a, std::string_view b);
bool HasWildcard(std::string_view s);
// The 11-character directory form of a name; false when the name has no 8.3
// form. A pattern may hold '?' and '*' (which fills its part with '?') and is
// cut to fit.
bool DirectoryForm(std::string_view name, char out[11], bool pattern);
// True when the directory-form `name` matches the directory-form `pattern`.
bool Matches(const char pattern[11], const char name[11]);

}  // namespace pc
