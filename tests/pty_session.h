// A pseudo-terminal for end-to-end runs: the child gets the slave as its
// terminal, the test reads and types on the master.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace testing_pc {

struct Pty {
  int master = -1, slave = -1;
  Pty();
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  // True when the terminal is back in canonical mode with echo.
  bool Cooked() const;
  // Reads what arrives until `text` shows up (at most 10 s).
  bool ReadUntil(std::string& seen, const std::string& text) const;
  // Reads what is still on its way, until the terminal is quiet for 100 ms.
  void Drain(std::string& seen) const;
  // Starts `argv` (argv[0] the program) in `cwd` as a session leader with
  // this terminal as its controlling terminal, standard input and output;
  // standard error goes to /dev/null. Returns its pid.
  pid_t Spawn(const std::vector<std::string>& argv, const std::string& cwd) const;
  // Types `keys` on the terminal.
  void Type(const std::string& keys) const;
  // Drains the terminal, pressing Enter now and then, until the child ends;
  // returns its exit code (128 + signal), or -1 after killing it at 20 s.
  int PressEnterUntilEnd(pid_t pid, std::string& seen, int* signal_out = nullptr) const;
};

}  // namespace testing_pc
