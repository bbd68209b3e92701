// The host process's standard streams and the text of its own messages.
#include "platform/host/host_streams.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/api/program.h"

namespace pc {

namespace {
// Keeps descriptors 0 to 2 occupied, makes outside text printable for messages and turns failed
// output into an exit code. SecureStandardStreams has to run before other files are opened. It
// notes a closed standard output in this flag because writes to the /dev/null put in its place
// succeed, so FinishHostOutput could not notice the loss by flushing.
bool g_stdout_closed = false;

// Length of the UTF-8 sequence at `s` of a character from U+00A0 up, or 0.
size_t PrintableUtf8(std::string_view s) {
  auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  uint8_t lead = b(0);
  // Continuation bytes, C0, C1 and F5 up cannot lead a sequence and give 0.
  size_t len = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
  if (len == 0 || s.size() < len) return 0;
  for (size_t i = 1; i < len; ++i)
    if ((b(i) & 0xC0) != 0x80) return 0;
  if (lead == 0xC2 && b(1) < 0xA0) return 0;  // C1 controls
  if (lead == 0xE0 && b(1) < 0xA0) return 0;  // overlong
  if (lead == 0xED && b(1) > 0x9F) return 0;  // surrogates
  if (lead == 0xF0 && b(1) < 0x90) return 0;  // overlong
  if (lead == 0xF4 && b(1) > 0x8F) return 0;  // beyond U+10FFFF
  return len;
}
}  // namespace

void SecureStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == 1) g_stdout_closed = true;
    int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null < 0) _exit(2);  // no safe descriptor can be had
    // open() takes the lowest free number, normally `fd` itself, as the loop has already filled
    // the lower ones.
    if (null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}

bool StandardOutputWasClosed() { return g_stdout_closed; }

std::string Printable(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    auto c = static_cast<uint8_t>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // A refused byte is escaped alone and the scan resumes at the next one, so a cut E2 82 becomes
    // \342\202.
    size_t len = c >= 0x80 ? PrintableUtf8(text.substr(i)) : 0;
    if (len > 0) {
      out.append(text.substr(i, len));
      i += len;
      continue;
    }
    // Backslash, three digits and the closing NUL.
    char esc[5];
    std::snprintf(esc, sizeof esc, "\\%03o", c);
    out += esc;
    ++i;
  }
  return out;
}

void HostMessage(std::string_view text) {
  std::string line = "pirkel: " + Printable(text) + "\n";
  std::fputs(line.c_str(), stderr);
}

int OutputError(int err) {
  if (err == EPIPE) return 128 + SIGPIPE;
  HostMessage(std::string("standard output: ") + std::strerror(err));
  return kOutputErrorExitCode;
}

int FinishHostOutput() {
  if (g_stdout_closed) return OutputError(EBADF);
  // Cleared so that an old stream error found by ferror is reported as EIO, not as some unrelated
  // errno.
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) return OutputError(errno ? errno : EIO);
  return 0;
}

}  // namespace pc
