// The text console: screen model, host output and the keyboard.
#include "platform/bios/console.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/api/memory.h"
#include "platform/api/program.h"
#include "platform/api/registers.h"
#include "platform/bios/cp437.h"
#include "platform/machine/machine.h"

namespace pc {

namespace {

constexpr int kColumns = 80;
constexpr int kRows = 25;

// One line being written (chars and attributes of its cells, reused from
// line to line), and the lines written before it, kept compactly: all their
// cells in two strings and where each line ends.
struct LineModel {
  std::string chars;
  std::string attrs;
  int col = 0;
  bool wrap = true;
  std::string done_chars;
  std::string done_attrs;
  std::vector<size_t> done_ends;
  std::vector<Line> transcript;  // built from the above when asked for
};

struct ConsoleState {
  ScreenHost host = ScreenHost::kRecordOnly;
  int out_fd = 1;
  uint8_t attr = 7;
  int row = 0;  // 0-based screen row of the cursor
  bool redirected = false;
  bool colour = true;  // colour attributes sent to an ANSI terminal
  LineModel screen;
  LineModel redirect{{}, {}, 0, false, {}, {}, {}, {}};
  // What the terminal was last told, to send attribute changes only.
  int ansi_attr = -1;
  std::vector<uint16_t> cursor_shapes;
  std::vector<std::string> speaker;
  bool finishing = false;  // the ending writes: a failure is only noted
  int output_failure = 0;  // exit code asked for by a failed host write
};

ConsoleState g_con;
// ---- Keyboard source ----
enum class KeySource { kNone, kScript, kStream, kTerminal };
struct KeyboardState {
  KeySource source = KeySource::kNone;
  std::string script;
  size_t pos = 0;
  int fd = -1;
  std::string pending_bytes;  // read from a stream but not yet taken
  bool stream_eof = false;
  bool exhausted = false;
  unsigned exhausted_keys = 0;
  int pending_scan = -1;  // second half of an extended key
  // Where in the BIOS buffer a key taken from a script, a stream or dry
  // input waits (-1: none); such a key is not type-ahead.
  int source_key_at = -1;
  uint16_t source_key = 0;
};
KeyboardState g_kbd;

termios g_saved_termios;
termios g_raw_termios;
bool g_termios_saved = false;
int g_terminal_fd = -1;

// Text for the host waits here and goes out in one write when the program is
// about to wait for a key, when the buffer fills, and at the end of a run.
constexpr size_t kOutSize = 65536;  // a screen with a colour change at every cell
char g_out[kOutSize];
size_t g_out_len = 0;

void RestoreTerminal();

// The host's output failed: the terminal is restored and the run ends, with
// one line on standard error unless the reader has gone away (a closed pipe).
void OutputFailed(int err) {
  g_con.output_failure = err == EPIPE ? 128 + SIGPIPE : kOutputErrorExitCode;
  RestoreTerminal();
  if (err != EPIPE) std::fprintf(stderr, "pirkel: standard output: %s\n", std::strerror(err));
  if (!g_con.finishing) Terminate(g_con.output_failure);
}

void WriteOut(const char* p, size_t n) {
  while (n > 0 && !g_con.output_failure) {
    ssize_t w = ::write(g_con.out_fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno == EAGAIN) {
      pollfd wait{g_con.out_fd, POLLOUT, 0};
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
  if (g_con.host == ScreenHost::kRecordOnly || g_con.output_failure) return;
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
  if (g_con.host == ScreenHost::kRecordOnly || g_con.output_failure) return;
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

bool Ansi() { return g_con.host == ScreenHost::kAnsi && !g_con.redirected; }

// ANSI colour numbers for the eight CGA colours.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void AnsiSetAttr() {
  if (!g_con.colour || g_con.ansi_attr == g_con.attr) return;
  uint8_t a = g_con.attr;
  int fg = a & 0x0F, bg = (a >> 4) & 0x07;
  char seq[24];
  int n = std::snprintf(seq, sizeof seq, "\x1b[0;%d;%d%sm", fg >= 8 ? 90 + kAnsiColour[fg - 8] : 30 + kAnsiColour[fg],
                        40 + kAnsiColour[bg], (a & 0x80) ? ";5" : "");
  HostWrite(std::string_view(seq, static_cast<size_t>(n)));
  g_con.ansi_attr = a;
}

// A line break with the colours reset, so a background never bleeds into the next line.
void AnsiNewline() {
  HostWrite(g_con.colour ? "\x1b[0m\r\n" : "\r\n");
  g_con.ansi_attr = -1;
}

// Ends the current line. A screen line goes to a plain host as a person
// would have seen it, without trailing blanks; a redirected line keeps every
// character written.
void Commit(LineModel& m, bool to_host, bool trim) {
  size_t len = m.chars.size();
  m.done_chars.append(m.chars);
  m.done_attrs.append(m.attrs);
  m.done_ends.push_back(m.done_chars.size());
  if (to_host) {
    if (trim)
      while (len > 0 && m.chars[len - 1] == ' ') --len;
    HostGlyphs(m.chars.data(), len);
    HostWrite("\n");
  }
  m.chars.clear();
  m.attrs.clear();
  m.col = 0;
}

// Puts `n` cells at the cursor in attribute `attr`.
void Put(LineModel& m, const char* text, size_t n, uint8_t attr) {
  size_t col = static_cast<size_t>(m.col);
  if (m.chars.size() < col + n) {
    m.chars.resize(col + n, ' ');
    m.attrs.resize(col + n, 7);
  }
  std::memcpy(m.chars.data() + col, text, n);
  std::memset(m.attrs.data() + col, attr, n);
  m.col += static_cast<int>(n);
}

void ScreenNewline() {
  Commit(g_con.screen, g_con.host == ScreenHost::kPlain, true);
  if (g_con.row < kRows - 1) ++g_con.row;
}

bool IsControl(uint8_t c) { return c == '\r' || c == '\n' || c == '\b' || c == '\a'; }

// Length of the run of ordinary characters at the start of `text`.
size_t PlainRun(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && !IsControl(static_cast<uint8_t>(text[n]))) ++n;
  return n;
}

void WriteScreenControl(uint8_t c) {
  LineModel& m = g_con.screen;
  switch (c) {
    case '\r':
      m.col = 0;
      if (Ansi()) HostWrite("\r");
      return;
    case '\n':
      ScreenNewline();
      if (Ansi()) AnsiNewline();
      return;
    case '\b':
      if (m.col > 0) {
        --m.col;
        if (Ansi()) HostWrite("\b");
      }
      return;
    default:  // '\a'
      if (Ansi()) HostWrite("\a");
      return;
  }
}

// Ordinary characters on the screen, wrapping at the last column.
void WriteScreenRun(const char* p, size_t n) {
  LineModel& m = g_con.screen;
  while (n > 0) {
    size_t room = static_cast<size_t>(kColumns - m.col);
    size_t k = n < room ? n : room;
    Put(m, p, k, g_con.attr);
    if (Ansi()) {
      AnsiSetAttr();
      HostGlyphs(p, k);
    }
    p += k;
    n -= k;
    if (m.col >= kColumns) {
      ScreenNewline();
      if (Ansi()) AnsiNewline();
    }
  }
}

void WriteRedirectedControl(uint8_t c) {
  LineModel& m = g_con.redirect;
  switch (c) {
    case '\r': m.col = 0; return;
    case '\n': Commit(m, g_con.host != ScreenHost::kRecordOnly, false); return;
    case '\b': if (m.col > 0) --m.col; return;
    default: return;  // '\a'
  }
}

// The committed lines of `m` as cells, brought up to date.
const std::vector<Line>& TranscriptOf(LineModel& m) {
  while (m.transcript.size() < m.done_ends.size()) {
    size_t i = m.transcript.size();
    size_t begin = i == 0 ? 0 : m.done_ends[i - 1];
    Line line;
    for (size_t k = begin; k < m.done_ends[i]; ++k)
      line.push_back(Cell{static_cast<uint8_t>(m.done_chars[k]), static_cast<uint8_t>(m.done_attrs[k])});
    m.transcript.push_back(std::move(line));
  }
  return m.transcript;
}

// ---- Keyboard internals ----

uint16_t KeyWordFor(uint8_t ascii) {
  switch (ascii) {
    case 0x1B: return 0x011B;
    case 0x0D: return 0x1C0D;
    case 0x08: return 0x0E08;
    default: return ascii;
  }
}

bool BufferEmpty() { return BdaWord(kBdaKbdHead) == BdaWord(kBdaKbdTail); }

void BufferPush(uint16_t word) {
  uint16_t tail = BdaWord(kBdaKbdTail);
  uint16_t next = static_cast<uint16_t>(tail + 2);
  if (next >= kBdaKbdBufferEnd) next = kBdaKbdBuffer;
  if (next == BdaWord(kBdaKbdHead)) return;  // buffer full: the key is lost, as on a PC
  SetBdaWord(tail, word);
  SetBdaWord(kBdaKbdTail, next);
}

uint16_t BufferPop() {
  uint16_t head = BdaWord(kBdaKbdHead);
  if (head == g_kbd.source_key_at) g_kbd.source_key_at = -1;
  uint16_t word = BdaWord(head);
  uint16_t next = static_cast<uint16_t>(head + 2);
  if (next >= kBdaKbdBufferEnd) next = kBdaKbdBuffer;
  SetBdaWord(kBdaKbdHead, next);
  return word;
}

// Reads more bytes from the stream or terminal; false at end of input.
bool FillBytes(int timeout_ms) {
  if (g_kbd.stream_eof || g_kbd.fd < 0) return false;
  pollfd p{g_kbd.fd, POLLIN, 0};
  int r = ::poll(&p, 1, timeout_ms);
  if (r <= 0) return r == 0 ? false : (g_kbd.stream_eof = true, false);
  char buf[256];
  ssize_t n = ::read(g_kbd.fd, buf, sizeof buf);
  if (n <= 0) {
    g_kbd.stream_eof = true;
    return false;
  }
  g_kbd.pending_bytes.append(buf, static_cast<size_t>(n));
  return true;
}

// Takes the next byte of the script or stream; -1 when there is none now.
int NextByte(int timeout_ms) {
  if (g_kbd.source == KeySource::kScript) {
    if (g_kbd.pos >= g_kbd.script.size()) return -1;
    return static_cast<uint8_t>(g_kbd.script[g_kbd.pos++]);
  }
  if (g_kbd.pending_bytes.empty() && !FillBytes(timeout_ms)) return -1;
  int b = static_cast<uint8_t>(g_kbd.pending_bytes[0]);
  g_kbd.pending_bytes.erase(0, 1);
  return b;
}

bool SourceDry() {
  if (g_kbd.source == KeySource::kNone) return true;
  if (g_kbd.source == KeySource::kScript) return g_kbd.pos >= g_kbd.script.size();
  return g_kbd.pending_bytes.empty() && g_kbd.stream_eof;
}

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

// Turns the next bytes of the source into one BIOS key word; -1 if none yet.
int NextKeyWord(int timeout_ms) {
  int b = NextByte(timeout_ms);
  if (b < 0) return -1;
  if (g_kbd.source == KeySource::kTerminal) {
    if (b == 0x7F || b == 0x08) return 0x0E08;
    if (b == 0x0D || b == 0x0A) return 0x1C0D;
    if (b == 0x1B) {
      int c = NextByte(30);
      if (c < 0) return 0x011B;
      if (c != '[' && c != 'O') return 0x011B;  // Alt+key: taken as Esc
      std::string seq(1, static_cast<char>(c));
      for (int i = 0; i < 8; ++i) {
        int d = NextByte(30);
        if (d < 0) break;
        seq += static_cast<char>(d);
        if ((d >= 'A' && d <= 'Z') || d == '~') break;
      }
      int scan = ScanForSequence(seq);
      return scan < 0 ? -2 : scan << 8;
    }
    if (b >= 0x80) return -2;  // multi-byte input has no PC key
    return KeyWordFor(static_cast<uint8_t>(b));
  }
  // Script or stream: 0 and a scan code make an extended key.
  if (b == 0) {
    int scan = NextByte(timeout_ms);
    return scan < 0 ? 0 : scan << 8;
  }
  if (b == '\n') return 0x1C0D;
  if (b == '\r') {
    if (g_kbd.source == KeySource::kScript) {
      if (g_kbd.pos < g_kbd.script.size() && g_kbd.script[g_kbd.pos] == '\n') ++g_kbd.pos;
    } else if ((!g_kbd.pending_bytes.empty() || FillBytes(0)) && g_kbd.pending_bytes[0] == '\n') {
      g_kbd.pending_bytes.erase(0, 1);
    }
    return 0x1C0D;
  }
  return KeyWordFor(static_cast<uint8_t>(b));
}

// Makes one key arrive in the BIOS buffer when it is empty.
void Feed(bool block) {
  FlushOut();  // everything written so far is on the host before a key is taken
  if (!BufferEmpty()) return;
  for (;;) {
    if (!g_kbd.exhausted) {
      int timeout = (g_kbd.source == KeySource::kTerminal) ? (block ? -1 : 10) : (block ? -1 : 0);
      int w = NextKeyWord(timeout);
      if (w == -2) continue;  // a sequence with no PC key
      if (w >= 0) {
        if (g_kbd.source != KeySource::kTerminal) {
          g_kbd.source_key_at = BdaWord(kBdaKbdTail);
          g_kbd.source_key = static_cast<uint16_t>(w);
        }
        BufferPush(static_cast<uint16_t>(w));
        return;
      }
      if (!SourceDry()) return;  // nothing yet from a live terminal
      g_kbd.exhausted = true;
    }
    // Dry input: Esc, Enter, Esc, ... so that every prompt ends.
    if (++g_kbd.exhausted_keys > 100000) {
      FlushOut();
      std::fputs("pirkel: keyboard input exhausted\n", stderr);
      Terminate(2);
    }
    g_kbd.source_key_at = BdaWord(kBdaKbdTail);
    g_kbd.source_key = g_kbd.exhausted_keys % 2 ? 0x011B : 0x1C0D;
    BufferPush(g_kbd.source_key);
    return;
  }
}

void RestoreTerminal() {
  if (g_termios_saved) {
    ::tcsetattr(g_terminal_fd, TCSAFLUSH, &g_saved_termios);
    g_termios_saved = false;
  }
}

// What each signal did before the console took it, handed back on the way out.
struct sigaction g_previous[NSIG];

// A signal that ends the process: colours and cursor reset, the terminal
// restored, then the signal goes on to what it did before (the default end,
// or a sanitizer's crash report).
void OnSignal(int sig) {
  if (g_con.host != ScreenHost::kRecordOnly && g_out_len > 0) {
    ssize_t ignored = ::write(g_con.out_fd, g_out, g_out_len);
    (void)ignored;
  }
  if (g_con.host == ScreenHost::kAnsi) {
    const char* reset = g_con.colour ? "\x1b[0m\x1b[?25h\r\n" : "\x1b[?25h\r\n";
    ssize_t ignored = ::write(g_con.out_fd, reset, std::strlen(reset));
    (void)ignored;
  }
  RestoreTerminal();
  ::sigaction(sig, &g_previous[sig], nullptr);
  ::raise(sig);
}

// Takes every signal whose default action ends the process, except those the
// parent set to be ignored (a closed pipe then shows as a write error).
void CatchEndingSignals() {
  static bool done = false;
  if (done) return;
  done = true;
  std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE,
                              SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE,   SIGALRM, SIGTERM,   SIGSTKFLT, SIGXCPU,
                              SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSYS};
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) signals.push_back(sig);
  struct sigaction act {};
  act.sa_handler = OnSignal;
  sigemptyset(&act.sa_mask);
  for (int sig : signals) {
    if (::sigaction(sig, nullptr, &g_previous[sig]) != 0) continue;
    if (!(g_previous[sig].sa_flags & SA_SIGINFO) && g_previous[sig].sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &act, nullptr);
  }
}

}  // namespace

// ---- Screen output ----

void Write(std::string_view text) {
  while (!text.empty()) {
    size_t n = PlainRun(text);
    if (n > 0) {
      if (g_con.redirected)
        Put(g_con.redirect, text.data(), n, 7);
      else
        WriteScreenRun(text.data(), n);
      text.remove_prefix(n);
      continue;
    }
    uint8_t c = static_cast<uint8_t>(text[0]);
    if (g_con.redirected)
      WriteRedirectedControl(c);
    else
      WriteScreenControl(c);
    text.remove_prefix(1);
  }
}

void WriteLn(std::string_view text) {
  Write(text);
  Write("\n");
}

void WriteGlyphs(std::string_view bytes) {
  if (g_con.redirected)
    Put(g_con.redirect, bytes.data(), bytes.size(), 7);
  else
    WriteScreenRun(bytes.data(), bytes.size());
}

uint8_t TextAttr() { return g_con.attr; }
void SetTextAttr(uint8_t attr) { g_con.attr = attr; }

void ClrScr() {
  if (g_con.redirected) return;
  LineModel& m = g_con.screen;
  if (!m.chars.empty()) Commit(m, g_con.host == ScreenHost::kPlain, true);
  m.col = 0;
  g_con.row = 0;
  if (Ansi()) {
    AnsiSetAttr();
    HostWrite("\x1b[2J\x1b[H");
  }
}

void ClrEol() {
  if (g_con.redirected) return;
  LineModel& m = g_con.screen;
  if (static_cast<int>(m.chars.size()) > m.col) {
    m.chars.resize(static_cast<size_t>(m.col));
    m.attrs.resize(static_cast<size_t>(m.col));
  }
  if (Ansi()) {
    AnsiSetAttr();
    HostWrite("\x1b[K");
  }
}

int WhereX() { return (g_con.redirected ? g_con.redirect.col : g_con.screen.col) + 1; }
int WhereY() { return g_con.row + 1; }

void GotoXY(int x, int y) {
  if (g_con.redirected || x < 1 || x > kColumns || y < 1 || y > kRows) return;
  LineModel& m = g_con.screen;
  while (g_con.row + 1 < y) {
    ScreenNewline();
    if (Ansi()) HostWrite("\r\n");
  }
  if (g_con.row + 1 > y) {
    // Lines above were already written out; only the terminal cursor moves.
    if (Ansi()) HostWrite("\x1b[" + std::to_string(g_con.row + 1 - y) + "A");
    g_con.row = y - 1;
  }
  m.col = x - 1;
  if (Ansi()) {
    HostWrite("\r");
    if (x > 1) HostWrite("\x1b[" + std::to_string(x - 1) + "C");
  }
}

void Window(int, int, int, int) {}  // the whole screen is the only window used

void RedirectOutput() { g_con.redirected = true; }
void FlushScreen() { FlushOut(); }
void SetColourOutput(bool on) { g_con.colour = on; }
bool OutputRedirected() { return g_con.redirected; }

// ---- Keyboard ----

bool KeyPressed() {
  if (g_kbd.pending_scan >= 0) return true;
  Feed(false);
  return !BufferEmpty();
}

char ReadKey() {
  if (g_kbd.pending_scan >= 0) {
    char c = static_cast<char>(g_kbd.pending_scan);
    g_kbd.pending_scan = -1;
    return c;
  }
  while (BufferEmpty()) Feed(true);
  uint16_t word = BufferPop();
  if (Lo(word) == 0) {
    g_kbd.pending_scan = Hi(word);
    return 0;
  }
  return static_cast<char>(Lo(word));
}

void ReadLn() {
  int count = 0;
  for (;;) {
    char c = ReadKey();
    if (c == 0) {
      ReadKey();
      continue;
    }
    if (c == '\r') {
      WriteLn();
      return;
    }
    if (c == '\b') {
      if (count > 0) {
        Write("\b \b");
        --count;
      }
      continue;
    }
    if (static_cast<uint8_t>(c) >= 32) {
      Write(std::string_view(&c, 1));
      ++count;
    }
  }
}

void Sound(uint16_t hertz) {
  g_con.speaker.push_back("on " + std::to_string(hertz) + " at " + std::to_string(ClockMicros() / 1000));
  if (Ansi()) HostWrite("\a");
}

void NoSound() { g_con.speaker.push_back("off at " + std::to_string(ClockMicros() / 1000)); }

// ---- Host side ----

void ResetConsole(ScreenHost host, int out_fd) {
  g_out_len = 0;  // output of an earlier console that was never finished
  g_con = ConsoleState{};
  g_con.screen.chars.reserve(kColumns);
  g_con.screen.attrs.reserve(kColumns);
  g_con.redirect.chars.reserve(2 * kColumns);
  g_con.redirect.attrs.reserve(2 * kColumns);
  for (LineModel* m : {&g_con.screen, &g_con.redirect}) {
    m->done_chars.reserve(16 * 1024);
    m->done_attrs.reserve(16 * 1024);
  }
  g_con.host = host;
  g_con.out_fd = out_fd;
  SetBeforeRealWait(FlushOut);
  g_kbd = KeyboardState{};
  if (host == ScreenHost::kAnsi) CatchEndingSignals();
}

int OutputFailureCode() { return g_con.output_failure; }

void FinishConsole() {
  g_con.finishing = true;
  bool to_host = g_con.host != ScreenHost::kRecordOnly;
  if (!g_con.redirect.chars.empty()) Commit(g_con.redirect, to_host, false);
  if (!g_con.screen.chars.empty()) {
    int col = g_con.screen.col;
    Commit(g_con.screen, g_con.host == ScreenHost::kPlain, true);
    g_con.screen.col = col;  // the terminal's cursor stays where it was
  }
  if (g_con.host == ScreenHost::kAnsi) {
    HostWrite(g_con.colour ? "\x1b[0m\x1b[?25h" : "\x1b[?25h");
    if (g_con.screen.col > 0) HostWrite("\r\n");
    g_con.ansi_attr = -1;
  }
  FlushOut();
  RestoreTerminal();
  g_con.finishing = false;
}

void SuspendConsole() {
  if (g_con.host == ScreenHost::kAnsi) {
    HostWrite("\x1b[0m\x1b[?25h");
    g_con.ansi_attr = -1;
  }
  if (g_termios_saved) ::tcsetattr(g_terminal_fd, TCSAFLUSH, &g_saved_termios);
}

void ResumeConsole() {
  if (g_termios_saved) ::tcsetattr(g_terminal_fd, TCSAFLUSH, &g_raw_termios);
}

const std::vector<Line>& ScreenTranscript() { return TranscriptOf(g_con.screen); }
const std::vector<Line>& RedirectedTranscript() { return TranscriptOf(g_con.redirect); }

std::string LineText(const Line& line) {
  std::string s;
  for (const Cell& c : line) s += static_cast<char>(c.ch);
  size_t end = s.find_last_not_of(' ');
  s.erase(end == std::string::npos ? 0 : end + 1);
  return s;
}

std::string TranscriptText(const std::vector<Line>& lines) {
  std::string s;
  for (const Line& l : lines) {
    s += LineText(l);
    s += '\n';
  }
  return s;
}

const std::vector<uint16_t>& CursorShapes() { return g_con.cursor_shapes; }
const std::vector<std::string>& SpeakerLog() { return g_con.speaker; }

void NoteCursorShape(uint16_t cx) {
  g_con.cursor_shapes.push_back(cx);
  if (Ansi()) HostWrite((cx & 0x2000) ? "\x1b[?25l" : "\x1b[?25h");
}

void ScriptKeys(std::string_view bytes) {
  g_kbd.source = KeySource::kScript;
  g_kbd.script = std::string(bytes);
  g_kbd.pos = 0;
  g_kbd.exhausted = false;
}

void UseStreamKeyboard(int fd) {
  g_kbd.source = KeySource::kStream;
  g_kbd.fd = fd;
}

void UseTerminalKeyboard(int fd) {
  g_kbd.source = KeySource::kTerminal;
  g_kbd.fd = fd;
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

void TypeAhead(uint16_t key_word) { BufferPush(key_word); }

void DiscardTypeAhead() {
  uint16_t head = BdaWord(kBdaKbdHead);
  uint16_t kept = BdaWord(head);
  bool keep = !BufferEmpty() && head == g_kbd.source_key_at && kept == g_kbd.source_key;
  SetBdaWord(kBdaKbdHead, kBdaKbdBuffer);
  SetBdaWord(kBdaKbdTail, kBdaKbdBuffer);
  g_kbd.source_key_at = -1;
  if (keep) {
    g_kbd.source_key_at = kBdaKbdBuffer;
    BufferPush(kept);
  }
  if (g_kbd.source == KeySource::kTerminal) {
    // Bytes the terminal already sent, read or not yet read, were typed ahead.
    g_kbd.pending_bytes.clear();
    ::tcflush(g_kbd.fd, TCIFLUSH);
    while (FillBytes(0)) g_kbd.pending_bytes.clear();
  }
}
bool KeysExhausted() { return g_kbd.exhausted; }

}  // namespace pc
