// The host options that set what the program runs under.
#include <gtest/gtest.h>

#include "platform/host/host_env.h"
#include "platform/machine/machine.h"
#include "tests/test_machine.h"

namespace {

// Puts the environment options through the parser directly and, in the last test, through the
// command line of the built program. The options write into state shared through
// pc::MachineEnvironment(), so the direct tests switch to a new machine for each table row, which
// keeps one row's settings out of the next. A rejected value has to give an error text and leave
// the settings these tests look at as a new machine has them.
TEST(HostEnvironment, OptionsSetTheMachineEnvironment) {
  struct Case {
    const char* name;
    const char* value;
    bool ok;
    // A single minor digit counts as tenths: "6.2" is expected as 6 and 20, "3.1" as 3 and 10.
    int major, minor;  // DOS or Windows version after the option
    // 2 is standard mode and 3 enhanced; "3.11" names no mode and is expected to give 3.
    int mode;
  } cases[] = {
      {"--dos", "6.22", true, 6, 22, 0},     {"--dos", "5.0", true, 5, 0, 0},
      {"--dos", "6.2", true, 6, 20, 0},      {"--dos", "6", false, 0, 0, 0},
      {"--dos", "6.222", false, 0, 0, 0},    {"--dos", "x.1", false, 0, 0, 0},
      {"--windows", "3.10/enhanced", true, 3, 10, 3}, {"--windows", "3.1/Standard", true, 3, 10, 2},
      {"--windows", "3.11", true, 3, 11, 3}, {"--windows", "4.00/enhanced", true, 4, 0, 3},
      {"--windows", "3.10/turbo", false, 0, 0, 0}, {"--windows", "/standard", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.value);
    testing_pc::NewMachine();
    EXPECT_TRUE(pc::IsEnvironmentOption(c.name));
    std::string error;
    EXPECT_EQ(pc::ParseEnvironmentOption(c.name, c.value, error), c.ok);
    EXPECT_EQ(error.empty(), c.ok) << error;
    const pc::Environment& env = pc::MachineEnvironment();
    // The zeros in a failing row are not compared. "3.10/turbo" has a good version but must still
    // leave Windows off.
    if (!c.ok) {
      EXPECT_FALSE(env.windows);
      continue;
    }
    if (std::string(c.name) == "--dos") {
      EXPECT_EQ(env.dos_major, c.major);
      EXPECT_EQ(env.dos_minor, c.minor);
      EXPECT_FALSE(env.windows);
    } else {
      EXPECT_TRUE(env.windows);
      EXPECT_EQ(env.windows_major, c.major);
      EXPECT_EQ(env.windows_minor, c.minor);
      EXPECT_EQ(env.windows_mode, c.mode);
    }
  }
  EXPECT_FALSE(pc::IsEnvironmentOption("--disk"));
}

TEST(HostEnvironment, ResidentOverlays) {
  struct Case {
    const char* value;
    bool ok;
    pc::Resident resident;
    // The text is ten characters wide: "9.03" is filled up with six blanks, ten digits just fit,
    // and eleven are refused.
    std::string text;
  } cases[] = {
      {"diskmanager", true, pc::Resident::kDiskManager, "AERMH13V3 "},
      {"ezdrive", true, pc::Resident::kEzDrive, "AERMH13V3 "},
      {"EZDrive=9.03", true, pc::Resident::kEzDrive, "9.03      "},
      {"ezdrive=0123456789", true, pc::Resident::kEzDrive, "0123456789"},
      {"ezdrive=0123456789A", false, pc::Resident::kNone, "AERMH13V3 "},
      {"diskmanager=x", false, pc::Resident::kNone, "AERMH13V3 "},
      {"stacker", false, pc::Resident::kNone, "AERMH13V3 "},
  };
  for (const Case& c : cases) {
    testing_pc::NewMachine();
    std::string error;
    EXPECT_EQ(pc::ParseEnvironmentOption("--resident", c.value, error), c.ok) << c.value;
    // Compared for failing rows too, so a refused value must leave no resident and the default
    // text.
    EXPECT_EQ(pc::MachineEnvironment().resident, c.resident) << c.value;
    EXPECT_EQ(pc::MachineEnvironment().ezdrive_text, c.text) << c.value;
  }
}

TEST(HostEnvironment, MachineListingShowsTheEnvironment) {
  testing_pc::BinaryResult r = testing_pc::RunBinary({"--machine"});
  EXPECT_NE(r.out.find("  DOS 6.22\n  no Windows\n  no resident disk overlay\n"), std::string::npos) << r.out;
  r = testing_pc::RunBinary(
      {"--dos", "5.0", "--windows", "3.10/standard", "--resident=ezdrive=EZ 9.1", "--machine"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("  DOS 5.00\n  Windows 3.10 in standard mode (a DOS box)\n"
                       "  resident: EZ-Drive (answers 13/FF00h), version text 'EZ 9.1    '\n"),
            std::string::npos)
      << r.out;
  // A bad mode ends the run with code 2 before any listing is asked for.
  r = testing_pc::RunBinary({"--windows", "3.10/turbo"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("bad Windows mode 'turbo'"), std::string::npos) << r.err;
  // In a Windows DOS box the program says so and a ZAP only displays.
  r = testing_pc::RunBinary({"--windows", "3.10/enhanced", "0", "ZAP"}, "YES\r");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("Run under Windows version 3.10 in Enhanced mode. This forces\n"
                       "Pirkel to operate in Read Only mode.\n"),
            std::string::npos)
      << r.out;
}

}  // namespace
