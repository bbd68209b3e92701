// Host options that shape what the program runs under: --dos, --windows and
// --resident, applied to the machine's environment.
#include "platform/host/host_env.h"

#include <cstdint>
#include <string>

#include "platform/machine/machine.h"

namespace pc {

namespace {

// Parses the options that describe the DOS, Windows and overlay surroundings and writes them
// straight into the machine's one shared environment. HostMain asks IsEnvironmentOption first and
// then passes name and value to ParseEnvironmentOption, so a new option must be added to both.
// DescribeEnvironment later reads the same state back as text for --machine.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool Digits(const std::string& s) {
  // Refuses an empty part, as in "6." or ".22", so that std::stoi always gets at least one digit.
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// "X.Y" as a version is read: the part after the dot is hundredths, so 6.22
// gives 6 and 22, 5.0 gives 5 and 0, 3.1 gives 3 and 10.
bool ParseVersion(const std::string& text, uint8_t& major, uint8_t& minor) {
  size_t dot = text.find('.');
  if (dot == std::string::npos) return false;
  std::string a = text.substr(0, dot), b = text.substr(dot + 1);
  // The length limits keep std::stoi from overflowing and the minor part at 99 or less, so just
  // the major part needs a range check below.
  if (!Digits(a) || !Digits(b) || a.size() > 3 || b.size() > 2) return false;
  // A single digit counts as tenths: "3.5" gives 50, while "3.05" gives 5.
  int ma = std::stoi(a), mi = std::stoi(b) * (b.size() == 1 ? 10 : 1);
  if (ma > 255) return false;
  major = static_cast<uint8_t>(ma);
  minor = static_cast<uint8_t>(mi);
  return true;
}

// Pads the minor part to two digits, so 3 and 10 print as "3.10", 5 and 0 as "5.00". Without the
// zero, 3 and 5 would print as "3.5", which ParseVersion reads as 50.
std::string VersionText(uint8_t major, uint8_t minor) {
  std::string m = std::to_string(minor);
  return std::to_string(major) + "." + (minor < 10 ? "0" + m : m);
}

}  // namespace

bool IsEnvironmentOption(const std::string& name) {
  return name == "--dos" || name == "--windows" || name == "--resident";
}

bool ParseEnvironmentOption(const std::string& name, const std::string& value, std::string& error) {
  Environment& env = MachineEnvironment();
  if (name == "--dos") {
    if (!ParseVersion(value, env.dos_major, env.dos_minor)) {
      error = "bad DOS version '" + value + "': give X.Y, for example 6.22";
      return false;
    }
    return true;
  }
  if (name == "--windows") {
    size_t slash = value.find('/');
    // Without a slash the position is npos and substr takes the whole value, leaving the mode at
    // 3, enhanced.
    std::string version = value.substr(0, slash);
    int mode = 3;
    if (slash != std::string::npos) {
      std::string m = Lower(value.substr(slash + 1));
      if (m == "standard")
        mode = 2;
      else if (m == "enhanced")
        mode = 3;
      else {
        error = "bad Windows mode '" + value.substr(slash + 1) + "': standard or enhanced";
        return false;
      }
    }
    if (!ParseVersion(version, env.windows_major, env.windows_minor)) {
      error = "bad Windows version '" + version + "': give X.Y[/MODE], for example 3.10/enhanced";
      return false;
    }
    // Set after both mode and version were accepted, so a refused value does not switch Windows
    // on.
    env.windows = true;
    env.windows_mode = mode;
    return true;
  }
  if (name == "--resident") {
    size_t eq = value.find('=');
    std::string which = Lower(value.substr(0, eq));
    // "diskmanager" takes no text, so with an equals sign it falls through to the error below.
    if (which == "diskmanager" && eq == std::string::npos) {
      env.resident = Resident::kDiskManager;
      return true;
    }
    if (which == "ezdrive") {
      if (eq != std::string::npos) {
        std::string text = value.substr(eq + 1);
        if (text.size() > 10) {
          error = "the EZ-Drive version text has at most 10 characters: '" + text + "'";
          return false;
        }
        // Pads with blanks to exactly ten characters: "9.03" gets six. Plain "ezdrive" leaves the
        // text already in the environment.
        env.ezdrive_text = text + std::string(10 - text.size(), ' ');
      }
      env.resident = Resident::kEzDrive;
      return true;
    }
    error = "bad resident overlay '" + value + "': ezdrive[=TEXT] or diskmanager";
    return false;
  }
  error = "unknown option '" + name + "'";
  return false;
}

std::string DescribeEnvironment() {
  const Environment& env = MachineEnvironment();
  // Each line must end with a newline, because PrintMachine splits on it.
  std::string s = "  DOS " + VersionText(env.dos_major, env.dos_minor) + "\n";
  if (env.windows) {
    const char* mode = env.windows_mode == 2 ? "standard" : env.windows_mode == 3 ? "enhanced" : "unknown";
    s += "  Windows " + VersionText(env.windows_major, env.windows_minor) + " in " + mode + " mode (a DOS box)\n";
  } else {
    s += "  no Windows\n";
  }
  switch (env.resident) {
    case Resident::kNone: s += "  no resident disk overlay\n"; break;
    case Resident::kDiskManager: s += "  resident: Disk Manager XBIOS (answers 13/F900h)\n"; break;
    case Resident::kEzDrive: s += "  resident: EZ-Drive (answers 13/FF00h), version text '" + env.ezdrive_text + "'\n"; break;
  }
  return s;
}

// PrintHelp prints this as an argument and not as a format. The last line needs its newline
// because more help text follows directly.
const char* EnvironmentOptionsHelp() {
  return "  --dos X.Y            DOS version the program sees (default 6.22)\n"
         "  --windows X.Y[/MODE] run in a Windows DOS box; MODE standard or enhanced (default)\n"
         "  --resident OVERLAY   a resident disk overlay: ezdrive[=TEXT] (TEXT the 10-character\n"
         "                       version text) or diskmanager\n";
}

}  // namespace pc
