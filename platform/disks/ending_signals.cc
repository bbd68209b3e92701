// The ending signals taken and passed on.
#include "platform/disks/ending_signals.h"

#include <cerrno>

namespace pc {

// Lets a handler run before a signal ends the process, then hands the signal to whatever was set
// before. TakeEndingSignals fills `previous`, indexed by signal number, and the same array must
// reach PassSignalOn and GiveBackEndingSignals.
std::vector<int> EndingSignals() {
  std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP,   SIGABRT, SIGBUS,    SIGFPE,
                              SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM,   SIGTERM, SIGSTKFLT, SIGXCPU,
                              SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSYS};
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) signals.push_back(sig);
  return signals;
}

namespace {

// sa_handler and sa_sigaction may share storage, so SA_SIGINFO tells which of them is valid.
bool Ignored(const struct sigaction& a) { return !(a.sa_flags & SA_SIGINFO) && a.sa_handler == SIG_IGN; }

bool Holds(const struct sigaction& a, EndingHandler handler) {
  return (a.sa_flags & SA_SIGINFO) && a.sa_sigaction == handler;
}

}  // namespace

void TakeEndingSignals(EndingHandler handler, struct sigaction* previous) {
  struct sigaction act {};
  act.sa_sigaction = handler;
  act.sa_flags = SA_SIGINFO;
  sigemptyset(&act.sa_mask);
  for (int sig : EndingSignals()) {
    if (::sigaction(sig, nullptr, &previous[sig]) != 0 || Ignored(previous[sig])) continue;
    ::sigaction(sig, &act, nullptr);
  }
}

void GiveBackEndingSignals(EndingHandler handler, const struct sigaction* previous) {
  for (int sig : EndingSignals()) {
    struct sigaction now {};
    // A signal that was never taken, or whose handler has been replaced since, is left alone.
    if (::sigaction(sig, nullptr, &now) == 0 && Holds(now, handler)) ::sigaction(sig, &previous[sig], nullptr);
  }
}

// The signal is blocked while its handler runs, so the raise stays pending until that returns.
void PassSignalOn(int sig, const struct sigaction* previous) {
  int saved = errno;
  ::sigaction(sig, &previous[sig], nullptr);
  ::raise(sig);
  errno = saved;
}

}  // namespace pc
