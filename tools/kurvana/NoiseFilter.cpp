// NoiseFilter.cpp: the filter process between kurvana's writers and its standard error.
#include "NoiseFilter.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <kurvana/ascii.h>
#include <kurvana/fd.h>

namespace kurvana {
namespace cli {
namespace {

bool startsWith(const char* line, std::size_t length, const char* prefix) {
  const std::size_t n = std::strlen(prefix);
  return length >= n && std::memcmp(line, prefix, n) == 0;
}

// The filter's loop: lines from standard input to standard error, the noise left out. Runs in a
// forked child of a program that may have threads: only system calls and the stack.
[[noreturn]] void filterLoop(const NoiseRules& rules) {
  static char buffer[1 << 16];
  std::size_t held = 0;
  bool afterList = false;
  bool passing = true;
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer + held, sizeof buffer - held);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    held += static_cast<std::size_t>(n);
    std::size_t start = 0;
    for (std::size_t i = start; i < held; ++i) {
      if (buffer[i] != '\n') continue;
      const std::size_t tail = foreignTail(buffer + start, i - start);
      if (tail < i - start) {
        // The warning's first part, then another writer's line: that line goes on.
        if (passing)
          passing =
              kurvana::writeAll(STDERR_FILENO, buffer + start + tail, i + 1 - start - tail) == 0;
      } else if (passing && !isNoise(buffer + start, i - start, rules, afterList)) {
        passing = kurvana::writeAll(STDERR_FILENO, buffer + start, i + 1 - start) == 0;
      }
      start = i + 1;
    }
    if (start == 0 && held == sizeof buffer) {
      // A line longer than the buffer is nobody's log line: on as it is.
      if (passing) passing = kurvana::writeAll(STDERR_FILENO, buffer, held) == 0;
      held = 0;
      continue;
    }
    std::memmove(buffer, buffer + start, held - start);
    held -= start;
  }
  if (held > 0 && passing) kurvana::writeAll(STDERR_FILENO, buffer, held);
  ::_exit(0);
}

}  // namespace

bool isNoise(const char* line, std::size_t length, const NoiseRules& rules,
             bool& afterSeparateList) {
  if (afterSeparateList) {
    afterSeparateList = false;
    // The counts: digits, each followed by a blank.
    bool counts = length > 0;
    for (std::size_t i = 0; i < length && counts; ++i)
      counts = isAsciiDigit(line[i]) || line[i] == ' ';
    if (counts) return true;
  }
  if (startsWith(line, length, "Set separate position list.")) {
    afterSeparateList = true;
    return true;
  }
  if (startsWith(line, length, "Set command: ")) return true;
  // gnuplot adjusts a flat range itself, and says so at every redraw.
  if (startsWith(line, length, "Warning: empty y range") ||
      startsWith(line, length, "Warning: empty x range"))
    return true;
  // Its second part, when another writer's line came between the two (foreignTail()).
  if (startsWith(line, length, "adjusting to [")) return true;
  if (!rules.pngMode) return false;
  // Its X11 terminal is tried first, before the picture's is set; the empty line is its own.
  return length == 0 || startsWith(line, length, "gnuplot: unable to open display") ||
         startsWith(line, length, "gnuplot: X11 aborted.");
}

std::size_t foreignTail(const char* line, std::size_t length) {
  if (!startsWith(line, length, "Warning: empty ")) return length;
  const char* const end = line + length;
  const char* close = static_cast<const char*>(std::memchr(line, ']', length));
  if (close == nullptr || end - close < 3 || close[1] != ',' || close[2] != ' ') return length;
  const char* const rest = close + 3;
  if (startsWith(rest, static_cast<std::size_t>(end - rest), "adjusting to [")) return length;
  return static_cast<std::size_t>(rest - line);
}

bool startNoiseFilter(const NoiseRules& rules, std::string& error) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    error = std::string("cannot create the pipe of the standard error: ") + std::strerror(errno);
    return false;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    error = std::string("cannot start the filter of the standard error: ") + std::strerror(errno);
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }
  if (pid == 0) {
    // A grandchild, no child of ours: the host kills every child of its at a second signal,
    // and the filter must outlive that to pass on the last lines.
    const pid_t filter = ::fork();
    if (filter != 0) ::_exit(filter < 0 ? 1 : 0);
    // Ends with the last writer, not with a signal meant for the plot: the lines of the
    // shutdown still come through.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) ::signal(sig, SIG_IGN);
    ::setpgid(0, 0);
    if (::dup2(fds[0], STDIN_FILENO) < 0) ::_exit(1);
    ::close(STDOUT_FILENO);  // a reader of the plot's output is not kept waiting
    // No other descriptor of the program: a pipe's write end held here would never end.
    for (int fd = STDERR_FILENO + 1; fd < 1024; ++fd) ::close(fd);
    filterLoop(rules);
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    error = "cannot start the filter of the standard error";
    ::close(fds[1]);
    return false;
  }
  if (::dup2(fds[1], STDERR_FILENO) < 0) {
    error = std::string("cannot redirect the standard error: ") + std::strerror(errno);
    ::close(fds[1]);
    return false;
  }
  ::close(fds[1]);
  return true;
}

}  // namespace cli
}  // namespace kurvana
