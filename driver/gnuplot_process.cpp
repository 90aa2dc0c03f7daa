// gnuplot_process.cpp: gnuplot started without a shell, fed through a non-blocking pipe with
// bounded waits, and stopped within a bound.
#include "gnuplot_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <vector>

#include <kurvana/clock.h>
#include <kurvana/fd.h>
#include <kurvana/message.h>
#include <kurvana/sigpipe.h>

namespace kurvana::driver::detail {
namespace {

using std::chrono::milliseconds;

// A wait that ends only with the child.
constexpr milliseconds kUntilReaped = milliseconds::max();

// One step of stopping a gnuplot that outlived its input: send `signal`, then wait up to `wait`
// for it to end.
struct StopAction {
  int signal;
  milliseconds wait;
};

// After the exit wait: SIGTERM, then SIGKILL, which cannot be caught, so its wait needs no bound.
constexpr StopAction kStopActions[] = {{SIGTERM, milliseconds{1000}}, {SIGKILL, kUntilReaped}};

bool cannot_open() {
  writeLine("Error in Gnuplot::initialize(): Cannot open gnuplot");
  return false;
}

// Waits up to `wait` for `pid` to end and reaps it. True once it is reaped (or was reaped by
// someone else: ECHILD), false if it still runs.
bool reap_within(pid_t pid, milliseconds wait) {
  int status = 0;
  if (wait == kUntilReaped) {
    retryOnEintr([&] { return ::waitpid(pid, &status, 0); });
    return true;
  }
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + wait;
  milliseconds step{1};
  for (;;) {
    const pid_t r = retryOnEintr([&] { return ::waitpid(pid, &status, WNOHANG); });
    if (r == pid || r < 0) return true;  // ECHILD: nothing of ours to wait for or to signal
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return false;
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - now);
    sleepFor(std::min(step, left + milliseconds{1}));
    step = std::min(step * 2, milliseconds{20});
  }
}

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// The words of gnuplot's option text, each one argument: no shell, no quoting.
std::vector<std::string> split_words(const std::string& option) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < option.size()) {
    while (i < option.size() && (is_blank(option[i]) || option[i] == '\n')) ++i;
    const std::size_t begin = i;
    while (i < option.size() && !is_blank(option[i]) && option[i] != '\n') ++i;
    if (i > begin) words.emplace_back(option, begin, i - begin);
  }
  return words;
}

// The word after `<<` when `line` opens a datablock (`$name << WORD`), or empty.
std::string datablock_end(const char* line, std::size_t length) {
  std::size_t i = 0;
  while (i < length && is_blank(line[i])) ++i;
  if (i == length || line[i] != '$') return {};
  const std::size_t nameStart = ++i;
  while (i < length && (std::isalnum(static_cast<unsigned char>(line[i])) || line[i] == '_')) ++i;
  if (i == nameStart) return {};
  while (i < length && is_blank(line[i])) ++i;
  if (length - i < 2 || line[i] != '<' || line[i + 1] != '<') return {};
  i += 2;
  while (i < length && is_blank(line[i])) ++i;
  const std::size_t wordStart = i;
  while (i < length && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
  return std::string(line + wordStart, i - wordStart);
}

}  // namespace

bool GnuplotProcess::start(const std::string& option, const std::string& firstLine) {
  std::vector<std::string> words;
  std::vector<char*> argv;
  try {
    words = split_words(option);
    argv.reserve(words.size() + 2);
  } catch (const std::bad_alloc&) {
    return cannot_open();
  }
  argv.push_back(const_cast<char*>("gnuplot"));
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);

  Pipe pipe;
  if (makePipe(pipe, O_CLOEXEC) != 0 || liftAboveStdio(pipe.read) != 0 ||
      liftAboveStdio(pipe.write) != 0) {
    return cannot_open();
  }

  // The child gets the read end as its standard input (dup2 clears close-on-exec there); every
  // other descriptor of ours is close-on-exec. It starts with no signal blocked and with the
  // default SIGPIPE/SIGTERM actions, whatever the host thread had, so that it can be stopped.
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_adddup2(&actions, pipe.read.get(), STDIN_FILENO);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // A process group of its own: Ctrl-C at the host's terminal goes to the host, whose
  // shutdown then ends gnuplot in order, instead of interrupting gnuplot mid-frame.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  pid_t pid = -1;
  // posix_spawnp reports a failed exec (no gnuplot on the search path) as its own result.
  const int rc = ::posix_spawnp(&pid, "gnuplot", &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return cannot_open();
  m_child = pid;
  pipe.read.reset();

  std::FILE* stream = ::fdopen(pipe.write.get(), "w");
  if (stream == nullptr) {
    pipe.write.reset();  // end of input for the child
    reapChild();
    return cannot_open();
  }
  pipe.write.release();
  // Writes never wait on a full pipe without bound (see send()).
  ::fcntl(::fileno(stream), F_SETFL, ::fcntl(::fileno(stream), F_GETFL) | O_NONBLOCK);
  m_pipe = stream;
  m_datablockEnd.clear();
  m_pending.clear();
  m_stalled = false;

  SigpipeGuard guard;
  try {
    appendLine(m_pending, firstLine.data(), firstLine.size());
  } catch (const std::bad_alloc&) {
    m_pending.clear();
  }
  drain(m_sendWait);
  return true;
}

void GnuplotProcess::appendLine(std::string& out, const char* line, std::size_t length) {
  if (m_datablockEnd.empty()) {
    out += ' ';
    out.append(line, length);
    out += '\n';
    m_datablockEnd = datablock_end(line, length);
    return;
  }
  out.append(line, length);
  out += '\n';
  if (length >= m_datablockEnd.size() &&
      std::memcmp(line, m_datablockEnd.data(), m_datablockEnd.size()) == 0) {
    m_datablockEnd.clear();
  }
}

bool GnuplotProcess::drain(milliseconds wait) {
  using Clock = std::chrono::steady_clock;
  const int fd = ::fileno(m_pipe);
  // The wait counts from the last progress: a gnuplot that reads, however slowly, is never
  // cut off; only one that read nothing for a whole wait is.
  Clock::time_point deadline = Clock::now() + wait;
  std::size_t done = 0;
  bool drained = true;
  while (done < m_pending.size()) {
    const ssize_t n =
        retryOnEintr([&] { return ::write(fd, m_pending.data() + done, m_pending.size() - done); });
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      deadline = Clock::now() + wait;
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      done = m_pending.size();  // a gnuplot that has ended: nothing will ever read it
      break;
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      drained = false;
      break;
    }
    pollfd room{fd, POLLOUT, 0};
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - now).count() + 1;
    ::poll(&room, 1, static_cast<int>(left));
  }
  m_pending.erase(0, done);
  if (drained) m_stalled = false;
  return drained;
}

milliseconds GnuplotProcess::currentWait() const noexcept {
  return m_stalled ? milliseconds(0) : m_sendWait;
}

void GnuplotProcess::send(const std::string& text) {
  SigpipeGuard guard;
  const milliseconds wait = currentWait();
  // What an earlier command left half sent goes first, so that no line is ever torn.
  bool drained = m_pending.empty() || drain(wait);
  if (drained) {
    const std::string datablockBefore = m_datablockEnd;
    try {
      const char* p = text.data();
      const char* const end = p + text.size();
      for (;;) {
        const char* nl =
            static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        const char* lineEnd = nl != nullptr ? nl : end;
        appendLine(m_pending, p, static_cast<std::size_t>(lineEnd - p));
        if (nl == nullptr) break;
        p = nl + 1;
      }
    } catch (const std::bad_alloc&) {
      m_pending.clear();
      m_datablockEnd = datablockBefore;
      writeLine("Error in Gnuplot::sendCommand(): BAD ALLOC Exception");
      return;
    }
    const std::size_t size = m_pending.size();
    drained = drain(wait);
    if (!drained && m_pending.size() == size) {
      m_pending.clear();  // nothing of it went out: dropped whole
      m_datablockEnd = datablockBefore;
    }
  }
  if (!drained && !m_stalled) {
    m_stalled = true;
    writeLine("Error in Gnuplot::sendCommand(): gnuplot does not read its input, commands dropped");
  }
}

void GnuplotProcess::stop() noexcept {
  if (m_pipe != nullptr) {
    {
      SigpipeGuard guard;  // what is still pending gets one more bounded wait
      if (!m_pending.empty()) drain(currentWait());
      std::fclose(m_pipe);
    }
    m_pipe = nullptr;
    m_pending.clear();
    m_stalled = false;
    reapChild();
  }
  m_datablockEnd.clear();
}

void GnuplotProcess::reapChild() noexcept {
  if (m_child < 0) return;
  const pid_t pid = m_child;
  m_child = -1;
  if (reap_within(pid, m_exitWait)) return;
  writeLine("Error in Gnuplot::finalize(): gnuplot did not exit at end of input, stopping it");
  for (const StopAction& action : kStopActions) {
    ::kill(pid, action.signal);
    if (reap_within(pid, action.wait)) return;
  }
}

}  // namespace kurvana::driver::detail
