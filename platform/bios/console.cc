// The text console: the screen model and the keyboard buffer.
#include "platform/bios/console.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/api/memory.h"
#include "platform/api/program.h"
#include "platform/api/registers.h"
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
  ConsoleHost* host = nullptr;
  uint8_t attr = 7;
  int row = 0;  // 0-based screen row of the cursor
  bool redirected = false;
  LineModel screen;
  LineModel redirect{{}, {}, 0, false, {}, {}, {}, {}};
  std::vector<uint16_t> cursor_shapes;
  std::vector<std::string> speaker;
};

ConsoleState g_con;

// A key script: its bytes, and how far the keyboard has read them.
class ScriptSource : public ByteKeys {
 public:
  void Set(std::string_view bytes) {
    script_ = std::string(bytes);
    pos_ = 0;
  }
  bool Dry() const override { return pos_ >= script_.size(); }

 protected:
  int NextByte(int) override {
    if (pos_ >= script_.size()) return -1;
    return static_cast<uint8_t>(script_[pos_++]);
  }
  void SkipIf(uint8_t b) override {
    if (pos_ < script_.size() && static_cast<uint8_t>(script_[pos_]) == b) ++pos_;
  }

 private:
  std::string script_;
  size_t pos_ = 0;
};

struct KeyboardState {
  KeySource* source = nullptr;
  bool exhausted = false;
  unsigned exhausted_keys = 0;
  int pending_scan = -1;  // second half of an extended key
  // Where in the BIOS buffer a key taken from a script, a stream or dry
  // input waits (-1: none); such a key is not type-ahead.
  int source_key_at = -1;
  uint16_t source_key = 0;
};
KeyboardState g_kbd;
ScriptSource g_script;

// Output for the host while the screen is shown (not redirected).
ConsoleHost* ScreenHost() { return g_con.redirected ? nullptr : g_con.host; }

// Ends the current line and hands it to the host.
void Commit(LineModel& m) {
  m.done_chars.append(m.chars);
  m.done_attrs.append(m.attrs);
  m.done_ends.push_back(m.done_chars.size());
  if (g_con.host) g_con.host->LineDone(m.chars.data(), m.chars.size(), &m == &g_con.redirect);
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
  Commit(g_con.screen);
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
  ConsoleHost* host = ScreenHost();
  switch (c) {
    case '\r':
      m.col = 0;
      if (host) host->ScreenControl('\r');
      return;
    case '\n':
      ScreenNewline();
      if (host) host->ScreenNewline();
      return;
    case '\b':
      if (m.col > 0) {
        --m.col;
        if (host) host->ScreenControl('\b');
      }
      return;
    default:  // '\a'
      if (host) host->ScreenControl('\a');
      return;
  }
}

// Ordinary characters on the screen, wrapping at the last column.
void WriteScreenRun(const char* p, size_t n) {
  LineModel& m = g_con.screen;
  ConsoleHost* host = ScreenHost();
  while (n > 0) {
    size_t room = static_cast<size_t>(kColumns - m.col);
    size_t k = n < room ? n : room;
    Put(m, p, k, g_con.attr);
    if (host) host->ScreenText(p, k, g_con.attr);
    p += k;
    n -= k;
    if (m.col >= kColumns) {
      ScreenNewline();
      if (host) host->ScreenNewline();
    }
  }
}

void WriteRedirectedControl(uint8_t c) {
  LineModel& m = g_con.redirect;
  switch (c) {
    case '\r': m.col = 0; return;
    case '\n': Commit(m); return;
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

// Makes one key arrive in the BIOS buffer when it is empty.
void Feed(bool block) {
  FlushScreen();  // everything written so far is on the host before a key is taken
  if (!BufferEmpty()) return;
  for (;;) {
    KeySource* source = g_kbd.source;
    if (!g_kbd.exhausted) {
      int w = source ? source->NextKeyWord(block) : -1;
      if (w == kNoPcKey) continue;
      if (w >= 0) {
        if (!source->Live()) {
          g_kbd.source_key_at = BdaWord(kBdaKbdTail);
          g_kbd.source_key = static_cast<uint16_t>(w);
        }
        BufferPush(static_cast<uint16_t>(w));
        return;
      }
      if (source && !source->Dry()) return;  // nothing yet from a live terminal
      g_kbd.exhausted = true;
    }
    // Dry input: Esc, Enter, Esc, ... so that every prompt ends.
    if (++g_kbd.exhausted_keys > 100000) {
      FlushScreen();
      std::fputs("pirkel: keyboard input exhausted\n", stderr);
      Terminate(2);
    }
    g_kbd.source_key_at = BdaWord(kBdaKbdTail);
    g_kbd.source_key = g_kbd.exhausted_keys % 2 ? 0x011B : 0x1C0D;
    BufferPush(g_kbd.source_key);
    return;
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
  if (!m.chars.empty()) Commit(m);
  m.col = 0;
  g_con.row = 0;
  if (g_con.host) g_con.host->ClearScreen(g_con.attr);
}

void ClrEol() {
  if (g_con.redirected) return;
  LineModel& m = g_con.screen;
  if (static_cast<int>(m.chars.size()) > m.col) {
    m.chars.resize(static_cast<size_t>(m.col));
    m.attrs.resize(static_cast<size_t>(m.col));
  }
  if (g_con.host) g_con.host->ClearToEndOfLine(g_con.attr);
}

int WhereX() { return (g_con.redirected ? g_con.redirect.col : g_con.screen.col) + 1; }
int WhereY() { return g_con.row + 1; }

void GotoXY(int x, int y) {
  if (g_con.redirected || x < 1 || x > kColumns || y < 1 || y > kRows) return;
  int from = g_con.row;
  while (g_con.row + 1 < y) ScreenNewline();
  // Lines above were already written out; only the terminal cursor moves up.
  if (g_con.row + 1 > y) g_con.row = y - 1;
  g_con.screen.col = x - 1;
  if (g_con.host) g_con.host->MoveCursor(g_con.row - from, x);
}

void Window(int, int, int, int) {}  // the whole screen is the only window used

void RedirectOutput() { g_con.redirected = true; }
void FlushScreen() {
  if (g_con.host) g_con.host->Flush();
}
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
  if (ConsoleHost* host = ScreenHost()) host->ScreenControl('\a');
}

void NoSound() { g_con.speaker.push_back("off at " + std::to_string(ClockMicros() / 1000)); }

// ---- Keys from a byte stream ----

uint16_t KeyWordFor(uint8_t ascii) {
  switch (ascii) {
    case 0x1B: return 0x011B;
    case 0x0D: return 0x1C0D;
    case 0x08: return 0x0E08;
    default: return ascii;
  }
}

int ByteKeys::NextKeyWord(bool block) {
  int timeout = block ? -1 : 0;
  int b = NextByte(timeout);
  if (b < 0) return -1;
  if (b == 0) {
    int scan = NextByte(timeout);
    return scan < 0 ? 0 : scan << 8;
  }
  if (b == '\n') return 0x1C0D;
  if (b == '\r') {
    SkipIf('\n');
    return 0x1C0D;
  }
  return KeyWordFor(static_cast<uint8_t>(b));
}

// ---- Set-up, transcripts and the ending ----

void ResetBiosConsole() {
  g_con = ConsoleState{};
  g_con.screen.chars.reserve(kColumns);
  g_con.screen.attrs.reserve(kColumns);
  g_con.redirect.chars.reserve(2 * kColumns);
  g_con.redirect.attrs.reserve(2 * kColumns);
  for (LineModel* m : {&g_con.screen, &g_con.redirect}) {
    m->done_chars.reserve(16 * 1024);
    m->done_attrs.reserve(16 * 1024);
  }
  SetBeforeRealWait(FlushScreen);
  g_kbd = KeyboardState{};
}

void AttachConsoleHost(ConsoleHost* host) { g_con.host = host; }

int OutputFailureCode() { return g_con.host ? g_con.host->FailureCode() : 0; }

void FinishConsole() {
  if (g_con.host) g_con.host->BeginFinish();
  if (!g_con.redirect.chars.empty()) Commit(g_con.redirect);
  if (!g_con.screen.chars.empty()) {
    int col = g_con.screen.col;
    Commit(g_con.screen);
    g_con.screen.col = col;  // the terminal's cursor stays where it was
  }
  if (g_con.host) g_con.host->EndFinish(g_con.screen.col > 0);
}

void SuspendConsole() {
  if (g_con.host) g_con.host->Suspend();
}

void ResumeConsole() {
  if (g_con.host) g_con.host->Resume();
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
  if (ConsoleHost* host = ScreenHost()) host->ShowCursor(!(cx & 0x2000));
}

void ScriptKeys(std::string_view bytes) {
  g_script.Set(bytes);
  g_kbd.source = &g_script;
  g_kbd.exhausted = false;
}

void UseKeySource(KeySource* source) { g_kbd.source = source; }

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
  if (g_kbd.source && g_kbd.source->Live()) g_kbd.source->DiscardSent();
}
bool KeysExhausted() { return g_kbd.exhausted; }

}  // namespace pc
