// The host's terminal: screen output, key input, raw mode and the signals
// that restore the terminal.
#include "platform/host/terminal.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/api/program.h"
#include "platform/bios/cp437.h"
#include "platform/disks/ending_signals.h"

namespace pc {

namespace {

struct OutputState {
  ScreenHost host = ScreenHost::kRecordOnly;
  int out_fd = 1;
  bool colour = true;  // colour attributes sent to an ANSI terminal
  // What the terminal was last told, to send attribute changes only.
  int ansi_attr = -1;
  bool finishing = false;  // the ending writes: a failure is only noted
  int output_failure = 0;  // exit code asked for by a failed host write
};
OutputState g_term;

termios g_saved_termios;
termios g_raw_termios;
bool g_termios_saved = false;
int g_terminal_fd = -1;

// Text for the host waits here and goes out in one write when the program is
// about to wait for a key, when the buffer fills, and at the end of a run.
constexpr size_t kOutSize = 65536;  // a screen with a colour change at every cell
char g_out[kOutSize];
size_t g_out_len = 0;

void RestoreTerminal() {
  if (g_termios_saved) {
    ::tcsetattr(g_terminal_fd, TCSAFLUSH, &g_saved_termios);
    g_termios_saved = false;
  }
}

// The host's output failed: the terminal is restored and the run ends, with
// one line on standard error unless the reader has gone away (a closed pipe).
void OutputFailed(int err) {
  g_term.output_failure = err == EPIPE ? 128 + SIGPIPE : kOutputErrorExitCode;
  RestoreTerminal();
  if (err != EPIPE) std::fprintf(stderr, "pirkel: standard output: %s\n", std::strerror(err));
  if (!g_term.finishing) Terminate(g_term.output_failure);
}

void WriteOut(const char* p, size_t n) {
  while (n > 0 && !g_term.output_failure) {
    ssize_t w = ::write(g_term.out_fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno == EAGAIN) {
      pollfd wait{g_term.out_fd, POLLOUT, 0};
      ::poll(&wait, 1, -1);
      continue;
    }
    if (w <= 0) return OutputFailed(w < 0 ? errno : EIO);
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void FlushOut() {
  if (g_out_len == 0) return;
  size_t n = g_out_len;
  g_out_len = 0;
  WriteOut(g_out, n);
}

// Room for `n` more bytes in the buffer.
void Reserve(size_t n) {
  if (g_out_len + n > kOutSize) FlushOut();
}

void HostWrite(std::string_view s) {
  if (g_term.host == ScreenHost::kRecordOnly || g_term.output_failure) return;
  if (s.size() > kOutSize) {
    FlushOut();
    WriteOut(s.data(), s.size());
    return;
  }
  Reserve(s.size());
  std::memcpy(g_out + g_out_len, s.data(), s.size());
  g_out_len += s.size();
}

// Cells as UTF-8 glyphs into the host buffer.
void HostGlyphs(const char* cells, size_t n) {
  if (g_term.host == ScreenHost::kRecordOnly || g_term.output_failure) return;
  while (n > 0) {
    size_t chunk = n < 1024 ? n : 1024;
    Reserve(chunk * kMaxGlyphBytes);
    char* out = g_out + g_out_len;
    for (size_t i = 0; i < chunk; ++i) {
      uint8_t c = static_cast<uint8_t>(cells[i]);
      if (c >= 0x20 && c < 0x7F)
        *out++ = static_cast<char>(c);  // printable ASCII is its own glyph
      else
        out = AppendGlyph(out, c);
    }
    g_out_len = static_cast<size_t>(out - g_out);
    cells += chunk;
    n -= chunk;
  }
}

bool Ansi() { return g_term.host == ScreenHost::kAnsi; }

// ANSI colour numbers for the eight CGA colours.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void AnsiSetAttr(uint8_t a) {
  if (!g_term.colour || g_term.ansi_attr == a) return;
  int fg = a & 0x0F, bg = (a >> 4) & 0x07;
  char seq[24];
  int n = std::snprintf(seq, sizeof seq, "\x1b[0;%d;%d%sm", fg >= 8 ? 90 + kAnsiColour[fg - 8] : 30 + kAnsiColour[fg],
                        40 + kAnsiColour[bg], (a & 0x80) ? ";5" : "");
  HostWrite(std::string_view(seq, static_cast<size_t>(n)));
  g_term.ansi_attr = a;
}

// The console's output on the host. A plain host gets the screen's lines as
// a person would have seen them, without trailing blanks; an ANSI terminal
// gets every change as it happens; redirected lines keep every character.
class Terminal : public ConsoleHost {
 public:
  void ScreenText(const char* cells, size_t n, uint8_t attr) override {
    if (!Ansi()) return;
    AnsiSetAttr(attr);
    HostGlyphs(cells, n);
  }
  void ScreenControl(char c) override {
    if (Ansi()) HostWrite(std::string_view(&c, 1));
  }
  // A line break with the colours reset, so a background never bleeds into the next line.
  void ScreenNewline() override {
    if (!Ansi()) return;
    HostWrite(g_term.colour ? "\x1b[0m\r\n" : "\r\n");
    g_term.ansi_attr = -1;
  }
  void ClearScreen(uint8_t attr) override {
    if (!Ansi()) return;
    AnsiSetAttr(attr);
    HostWrite("\x1b[2J\x1b[H");
  }
  void ClearToEndOfLine(uint8_t attr) override {
    if (!Ansi()) return;
    AnsiSetAttr(attr);
    HostWrite("\x1b[K");
  }
  void MoveCursor(int rows, int x) override {
    if (!Ansi()) return;
    for (int i = 0; i < rows; ++i) HostWrite("\r\n");
    if (rows < 0) HostWrite("\x1b[" + std::to_string(-rows) + "A");
    HostWrite("\r");
    if (x > 1) HostWrite("\x1b[" + std::to_string(x - 1) + "C");
  }
  void ShowCursor(bool shown) override {
    if (Ansi()) HostWrite(shown ? "\x1b[?25h" : "\x1b[?25l");
  }
  void LineDone(const char* cells, size_t n, bool redirected) override {
    if (!redirected) {
      if (g_term.host != ScreenHost::kPlain) return;
      while (n > 0 && cells[n - 1] == ' ') --n;
    }
    HostGlyphs(cells, n);
    HostWrite("\n");
  }
  void Flush() override { FlushOut(); }
  void BeginFinish() override { g_term.finishing = true; }
  void EndFinish(bool mid_line) override {
    if (Ansi()) {
      HostWrite(g_term.colour ? "\x1b[0m\x1b[?25h" : "\x1b[?25h");
      if (mid_line) HostWrite("\r\n");
      g_term.ansi_attr = -1;
    }
    FlushOut();
    RestoreTerminal();
    g_term.finishing = false;
  }
  // The screen so far is shown before the terminal is handed over.
  void Suspend() override {
    if (Ansi()) {
      HostWrite("\x1b[0m\x1b[?25h");
      g_term.ansi_attr = -1;
    }
    FlushOut();
    if (g_termios_saved) ::tcsetattr(g_terminal_fd, TCSAFLUSH, &g_saved_termios);
  }
  void Resume() override {
    if (g_termios_saved) ::tcsetattr(g_terminal_fd, TCSAFLUSH, &g_raw_termios);
  }
  int FailureCode() const override { return g_term.output_failure; }
};
Terminal g_terminal;

// Bytes read from a file descriptor and not yet taken.
struct FdBytes {
  int fd = -1;
  std::string pending;
  bool eof = false;

  void Start(int from) {
    fd = from;
    pending.clear();
    eof = false;
  }
  // Reads more bytes; false at end of input or when none came in time.
  bool Fill(int timeout_ms) {
    if (eof || fd < 0) return false;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, timeout_ms);
    if (r <= 0) return r == 0 ? false : (eof = true, false);
    char buf[256];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) {
      eof = true;
      return false;
    }
    pending.append(buf, static_cast<size_t>(n));
    return true;
  }
  // The next byte; -1 when there is none now.
  int Next(int timeout_ms) {
    if (pending.empty() && !Fill(timeout_ms)) return -1;
    int b = static_cast<uint8_t>(pending[0]);
    pending.erase(0, 1);
    return b;
  }
  bool Dry() const { return pending.empty() && eof; }
};

// Keys from a pipe or file, read as a key script.
class StreamKeys : public ByteKeys {
 public:
  void Start(int fd) { bytes_.Start(fd); }
  bool Dry() const override { return bytes_.Dry(); }

 protected:
  int NextByte(int timeout_ms) override { return bytes_.Next(timeout_ms); }
  void SkipIf(uint8_t b) override {
    if ((!bytes_.pending.empty() || bytes_.Fill(0)) && static_cast<uint8_t>(bytes_.pending[0]) == b)
      bytes_.pending.erase(0, 1);
  }

 private:
  FdBytes bytes_;
};
StreamKeys g_stream_keys;

// Scan codes for the terminal's cursor and function key sequences.
int ScanForSequence(const std::string& seq) {
  struct Map { const char* seq; int scan; };
  static const Map kMap[] = {
      {"[A", 0x48}, {"[B", 0x50}, {"[C", 0x4D}, {"[D", 0x4B}, {"[H", 0x47}, {"[F", 0x4F},
      {"OA", 0x48}, {"OB", 0x50}, {"OC", 0x4D}, {"OD", 0x4B}, {"OH", 0x47}, {"OF", 0x4F},
      {"[1~", 0x47}, {"[4~", 0x4F}, {"[2~", 0x52}, {"[3~", 0x53}, {"[5~", 0x49}, {"[6~", 0x51},
      {"OP", 0x3B}, {"OQ", 0x3C}, {"OR", 0x3D}, {"OS", 0x3E}, {"[11~", 0x3B}, {"[12~", 0x3C},
      {"[13~", 0x3D}, {"[14~", 0x3E}, {"[15~", 0x3F}, {"[17~", 0x40}, {"[18~", 0x41},
      {"[19~", 0x42}, {"[20~", 0x43}, {"[21~", 0x44},
  };
  for (const Map& m : kMap)
    if (seq == m.seq) return m.scan;
  return -1;
}

// Keys typed at a terminal in raw mode: Backspace and Delete, CR and LF, and
// the cursor and function key sequences become PC keys.
class TerminalKeys : public KeySource {
 public:
  void Start(int fd) { bytes_.Start(fd); }
  int NextKeyWord(bool block) override {
    int b = bytes_.Next(block ? -1 : 10);
    if (b < 0) return -1;
    if (b == 0x7F || b == 0x08) return 0x0E08;
    if (b == 0x0D || b == 0x0A) return 0x1C0D;
    if (b == 0x1B) {
      int c = bytes_.Next(30);
      if (c < 0) return 0x011B;
      if (c != '[' && c != 'O') return 0x011B;  // Alt+key: taken as Esc
      std::string seq(1, static_cast<char>(c));
      for (int i = 0; i < 8; ++i) {
        int d = bytes_.Next(30);
        if (d < 0) break;
        seq += static_cast<char>(d);
        if ((d >= 'A' && d <= 'Z') || d == '~') break;
      }
      int scan = ScanForSequence(seq);
      return scan < 0 ? kNoPcKey : scan << 8;
    }
    if (b >= 0x80) return kNoPcKey;  // multi-byte input has no PC key
    return KeyWordFor(static_cast<uint8_t>(b));
  }
  bool Dry() const override { return bytes_.Dry(); }
  bool Live() const override { return true; }
  // Bytes the terminal already sent, read or not yet read, were typed ahead.
  void DiscardSent() override {
    bytes_.pending.clear();
    ::tcflush(bytes_.fd, TCIFLUSH);
    while (bytes_.Fill(0)) bytes_.pending.clear();
  }

 private:
  FdBytes bytes_;
};
TerminalKeys g_terminal_keys;

// What each signal did before the console took it, handed back on the way out.
struct sigaction g_previous[NSIG];

// A signal that ends the process: colours and cursor reset, the terminal
// restored, then the signal goes on to what it did before (the disk servers'
// end, the default end, or a sanitizer's crash report).
void OnSignal(int sig, siginfo_t*, void*) {
  if (g_term.host != ScreenHost::kRecordOnly && g_out_len > 0) {
    ssize_t ignored = ::write(g_term.out_fd, g_out, g_out_len);
    (void)ignored;
  }
  if (g_term.host == ScreenHost::kAnsi) {
    const char* reset = g_term.colour ? "\x1b[0m\x1b[?25h\r\n" : "\x1b[?25h\r\n";
    ssize_t ignored = ::write(g_term.out_fd, reset, std::strlen(reset));
    (void)ignored;
  }
  RestoreTerminal();
  PassSignalOn(sig, g_previous);
}

void CatchEndingSignals() {
  static bool done = false;
  if (done) return;
  done = true;
  TakeEndingSignals(OnSignal, g_previous);
}

}  // namespace

void ResetConsole(ScreenHost host, int out_fd) {
  g_out_len = 0;  // output of an earlier console that was never finished
  g_term = OutputState{};
  g_term.host = host;
  g_term.out_fd = out_fd;
  ResetBiosConsole();
  AttachConsoleHost(&g_terminal);
  if (host == ScreenHost::kAnsi) CatchEndingSignals();
}

void SetColourOutput(bool on) { g_term.colour = on; }

void UseStreamKeyboard(int fd) {
  g_stream_keys.Start(fd);
  UseKeySource(&g_stream_keys);
}

void UseTerminalKeyboard(int fd) {
  g_terminal_keys.Start(fd);
  UseKeySource(&g_terminal_keys);
  if (::tcgetattr(fd, &g_saved_termios) == 0) {
    g_termios_saved = true;
    g_terminal_fd = fd;
    termios raw = g_saved_termios;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_iflag &= static_cast<tcflag_t>(~(ICRNL | IXON));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    g_raw_termios = raw;
    ::tcsetattr(fd, TCSAFLUSH, &raw);
    std::atexit(RestoreTerminal);
    CatchEndingSignals();
  }
}

}  // namespace pc
