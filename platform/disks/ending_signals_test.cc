// The ending signals taken, passed on and given back, each case in a child
// process that the signal may end.
#include "platform/disks/ending_signals.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace pc {
namespace {

int g_report = -1;  // pipe to the test: one letter per handler that ran
struct sigaction g_before[NSIG];

void Note(char c) {
  ssize_t n = ::write(g_report, &c, 1);
  (void)n;
}
void Taken(int sig, siginfo_t*, void*) {
  Note('T');
  PassSignalOn(sig, g_before);
}
void EarlierHandler(int) { Note('E'); }

struct Outcome {
  std::string notes;  // the handlers that ran, in order
  int signal = 0;     // the signal that ended the child, 0 when it exited
};

// Runs `body` in a child process and tells what became of it.
template <typename Body>
Outcome InChild(Body body) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    g_report = fds[1];
    body();
    _exit(0);
  }
  ::close(fds[1]);
  Outcome o;
  char buf[16];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) o.notes.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  o.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return o;
}

TEST(EndingSignals, TakenPassedOnAndGivenBack) {
  struct Case {
    const char* name;
    void (*body)();
    Outcome want;
  } cases[] = {
      {"taken, then the default end",
       [] {
         TakeEndingSignals(Taken, g_before);
         ::raise(SIGTERM);
       },
       {"T", SIGTERM}},
      {"taken, then the handler that was there",
       [] {
         ::signal(SIGUSR1, EarlierHandler);
         TakeEndingSignals(Taken, g_before);
         ::raise(SIGUSR1);
       },
       {"TE", 0}},
      {"ignored before: stays ignored",
       [] {
         ::signal(SIGPIPE, SIG_IGN);
         TakeEndingSignals(Taken, g_before);
         ::raise(SIGPIPE);
       },
       {"", 0}},
      {"given back: the default end alone",
       [] {
         TakeEndingSignals(Taken, g_before);
         GiveBackEndingSignals(Taken, g_before);
         ::raise(SIGHUP);
       },
       {"", SIGHUP}},
      {"a real-time signal",
       [] {
         TakeEndingSignals(Taken, g_before);
         ::raise(SIGRTMIN + 1);
       },
       {"T", SIGRTMIN + 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = InChild(c.body);
    EXPECT_EQ(o.notes, c.want.notes);
    EXPECT_EQ(o.signal, c.want.signal);
  }
}

}  // namespace
}  // namespace pc
