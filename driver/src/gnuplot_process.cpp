// gnuplot_process.cpp: gnuplot started without a shell, fed through a non-blocking pipe and a
// queue that never makes the caller wait, paced to the frames gnuplot draws, restarted when it
// ended by itself, and stopped within a bound.
#include <kurvana/driver/gnuplot_process.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include <kurvana/clock.h>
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

// True when `word` is one of gnuplot's spellings of exit or quit ("ex" to "exit", "q" to "quit").
bool exit_word(std::string_view word) {
  const auto abbreviates = [&](std::string_view full, std::size_t least) {
    return word.size() >= least && word.size() <= full.size() &&
           full.substr(0, word.size()) == word;
  };
  return abbreviates("exit", 2) || abbreviates("quit", 1);
}

// "exit" or "quit" when one of the commands of `line` (separated by `;` outside quotes, up to a
// comment) makes gnuplot exit, else null. Commands inside braces or loaded files are not looked
// into.
const char* ends_gnuplot(const char* line, std::size_t length) {
  std::size_t i = 0;
  for (;;) {
    while (i < length && is_blank(line[i])) ++i;
    const std::size_t wordStart = i;
    while (i < length && std::isalpha(static_cast<unsigned char>(line[i]))) ++i;
    const std::string_view word(line + wordStart, i - wordStart);
    if (exit_word(word) && (i == length || is_blank(line[i]) || line[i] == ';'))
      return word[0] == 'e' ? "exit" : "quit";
    char quote = 0;
    for (; i < length; ++i) {
      const char c = line[i];
      if (quote != 0) {
        if (c == '\\' && quote == '"') {
          ++i;
        } else if (c == quote) {
          quote = 0;
        }
      } else if (c == '\'' || c == '"') {
        quote = c;
      } else if (c == '#') {
        return nullptr;
      } else if (c == ';') {
        break;
      }
    }
    if (i >= length) return nullptr;
    ++i;  // past the ';'
  }
}

// gnuplot joins a command line that ends in a backslash (after a carriage return is dropped)
// with the next line it reads.
bool continues(const char* line, std::size_t length) {
  if (length > 0 && line[length - 1] == '\r') --length;
  return length > 0 && line[length - 1] == '\\';
}

}  // namespace

bool GnuplotProcess::start(const std::string& option, const std::string& firstLine) {
  try {
    m_words = split_words(option);
    m_firstLine = firstLine;
  } catch (const std::bad_alloc&) {
    writeLine("Error in Gnuplot::initialize(): Cannot open gnuplot");
    return false;
  }
  m_quickEnds = 0;
  m_gaveUp = false;
  return spawn("initialize");
}

bool GnuplotProcess::spawn(const char* operation) {
  const auto cannotOpen = [operation] {
    Line() << "Error in Gnuplot::" << operation << "(): Cannot open gnuplot";
    return false;
  };
  std::vector<char*> argv;
  try {
    argv.reserve(m_words.size() + 2);
  } catch (const std::bad_alloc&) {
    return cannotOpen();
  }
  argv.push_back(const_cast<char*>("gnuplot"));
  for (const std::string& word : m_words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);

  Pipe pipe;
  // The write end is non-blocking: no write ever waits for gnuplot (see send()).
  if (makePipe(pipe, O_CLOEXEC) != 0 || liftAboveStdio(pipe.read) != 0 ||
      liftAboveStdio(pipe.write) != 0 ||
      ::fcntl(pipe.write.get(), F_SETFL, ::fcntl(pipe.write.get(), F_GETFL) | O_NONBLOCK) != 0) {
    return cannotOpen();
  }
  // One buffer of one page: the pipe then counts as full while any byte is unread, so a wait for
  // room ends exactly when gnuplot has read all it was sent, which is how the driver hears of a
  // finished frame without asking again and again. Texts longer than the page wait in the queue,
  // which the driver's frame thread writes on as soon as gnuplot has read the page.
  const long page = ::sysconf(_SC_PAGESIZE);
  const int size = page > 0 ? ::fcntl(pipe.write.get(), F_SETPIPE_SZ, static_cast<int>(page)) : -1;
  const bool oneBuffer = size > 0 && size == page;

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

  // The environment, with the extra entry when its name is not set already.
  std::vector<char*> env;
  const std::size_t nameEnd = m_extraEnvironment.find('=');
  if (nameEnd != std::string::npos &&
      ::getenv(m_extraEnvironment.substr(0, nameEnd).c_str()) == nullptr) {
    try {
      for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
      env.push_back(const_cast<char*>(m_extraEnvironment.c_str()));
      env.push_back(nullptr);
    } catch (const std::bad_alloc&) {
      env.clear();  // gnuplot starts with the environment as it is
    }
  }

  pid_t pid = -1;
  // posix_spawnp reports a failed exec (no gnuplot on the search path) as its own result.
  const int rc = ::posix_spawnp(&pid, "gnuplot", &actions, &attr, argv.data(),
                                env.empty() ? environ : env.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return cannotOpen();

  m_child = pid;
  m_pipe = std::move(pipe.write);
  m_oneBuffer = oneBuffer;
  ++m_starts;
  m_state = State::running;
  m_startTime = Clock::now();
  m_datablockEnd.clear();
  clearQueue();
  m_written = 0;
  m_ackAt = 0;
  m_prevAckAt = 0;
  m_framesSent = 0;
  m_quitSent = nullptr;
  m_endedOnPurpose = false;
  if (queue(m_firstLine)) flush();
  return true;
}

bool GnuplotProcess::queue(const std::string& text) {
  const std::size_t before = m_pending.size();
  const std::string datablockBefore = m_datablockEnd;
  const char* const quitBefore = m_quitSent;
  try {
    const char* p = text.data();
    const char* const end = p + text.size();
    for (;;) {
      const char* nl =
          static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      const char* lineEnd = nl != nullptr ? nl : end;
      appendLine(p, static_cast<std::size_t>(lineEnd - p), nl == nullptr);
      if (nl == nullptr) break;
      p = nl + 1;
    }
  } catch (const std::bad_alloc&) {
    m_pending.resize(before);  // shrinking never allocates
    m_datablockEnd = datablockBefore;
    m_quitSent = quitBefore;
    return false;
  }
  return true;
}

void GnuplotProcess::appendLine(const char* line, std::size_t length, bool last) {
  if (m_datablockEnd.empty()) {
    m_pending += ' ';
    m_pending.append(line, length);
    // The last line of a text must not pull the next text into it: with a blank after it,
    // gnuplot reports the stray backslash and reads the next line on its own.
    if (last && continues(line, length)) m_pending += ' ';
    m_pending += '\n';
    m_datablockEnd = datablock_end(line, length);
    if (const char* word = ends_gnuplot(line, length)) m_quitSent = word;
    return;
  }
  // gnuplot reads datablock lines raw, without joining them at a backslash.
  m_pending.append(line, length);
  m_pending += '\n';
  if (length >= m_datablockEnd.size() &&
      std::memcmp(line, m_datablockEnd.data(), m_datablockEnd.size()) == 0) {
    m_datablockEnd.clear();
  }
}

void GnuplotProcess::clearQueue() noexcept {
  // The room a big text took is given back; the usual few lines keep theirs.
  if (m_pending.capacity() > kQueueLimit) {
    std::string().swap(m_pending);
  } else {
    m_pending.clear();
  }
  m_pendingHead = 0;
  m_commandEnds.clear();
}

void GnuplotProcess::flush() {
  if (queued() == 0) return;
  SigpipeGuard guard;
  bool broken = false;
  while (m_pendingHead < m_pending.size()) {
    const ssize_t n = retryOnEintr([&] {
      return ::write(m_pipe.get(), m_pending.data() + m_pendingHead,
                     m_pending.size() - m_pendingHead);
    });
    if (n > 0) {
      m_pendingHead += static_cast<std::size_t>(n);
      m_written += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) broken = true;
    break;
  }
  while (!m_commandEnds.empty() && m_commandEnds.front() <= m_written) m_commandEnds.pop_front();
  if (broken || m_pendingHead == m_pending.size()) {
    // Broken: a gnuplot that has ended (EPIPE), nothing will ever read the rest; reapIfEnded()
    // reports the end itself.
    clearQueue();
  } else if (m_pendingHead >= 65536 && 2 * m_pendingHead >= m_pending.size()) {
    // Moving the rest to the front only once half of it went out keeps a big text from being
    // moved again at every write.
    m_pending.erase(0, m_pendingHead);
    m_pendingHead = 0;
  }
  if (queued() == 0 && m_dropped > 0) reportDropped();
}

bool GnuplotProcess::drain(milliseconds wait) {
  // The wait counts from the last progress: a gnuplot that reads, however slowly, is never
  // cut off; only one that read nothing for a whole wait is.
  Clock::time_point deadline = Clock::now() + wait;
  for (;;) {
    const std::size_t before = queued();
    flush();
    if (queued() == 0) return true;
    const Clock::time_point now = Clock::now();
    if (queued() < before) {
      deadline = now + wait;
    } else if (now >= deadline) {
      return false;
    }
    pollfd room{m_pipe.get(), POLLOUT, 0};
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - now).count() + 1;
    retryOnEintr([&] { return ::poll(&room, 1, static_cast<int>(left)); });
  }
}

std::uint64_t GnuplotProcess::taken() const noexcept {
  // FIONREAD on a pipe counts the bytes still unread, from either end (Linux pipe_ioctl).
  // Where it fails, only the bytes the pipe took count, and pacing rests on the queue alone.
  int unread = 0;
  if (::ioctl(m_pipe.get(), FIONREAD, &unread) != 0 || unread < 0) unread = 0;
  return m_written - std::min<std::uint64_t>(static_cast<std::uint64_t>(unread), m_written);
}

bool GnuplotProcess::reapIfEnded(const char* operation) {
  if (m_state != State::running) return m_state == State::ended;
  int status = 0;
  const pid_t r = retryOnEintr([&] { return ::waitpid(m_child, &status, WNOHANG); });
  if (r == 0) return false;
  // ECHILD: a host that ignores SIGCHLD had it reaped by the kernel; its status is lost.
  const bool known = r == m_child;
  if (!known && errno != ECHILD) return false;

  const Clock::duration lifetime = Clock::now() - m_startTime;
  m_child = -1;
  m_pipe.reset();
  m_state = State::ended;
  clearQueue();
  m_datablockEnd.clear();
  m_endedOnPurpose = m_quitSent != nullptr;
  if (m_endedOnPurpose || lifetime >= m_policy.quickEnd) {
    m_quickEnds = 0;
  } else {
    ++m_quickEnds;
  }
  if (!known) {
    Line() << "Error in Gnuplot::" << operation << "(): gnuplot ended";
  } else if (m_endedOnPurpose && WIFEXITED(status)) {
    // Not an error: the user's own exit or quit.
    if (WEXITSTATUS(status) == 0) {
      Line() << "gnuplot ended as asked (" << m_quitSent << ")";
    } else {
      Line() << "gnuplot ended as asked (exit status " << WEXITSTATUS(status) << ")";
    }
  } else if (WIFSIGNALED(status)) {
    Line() << "Error in Gnuplot::" << operation << "(): gnuplot ended (killed by signal "
           << WTERMSIG(status) << ")";
  } else {
    Line() << "Error in Gnuplot::" << operation << "(): gnuplot ended (exit status "
           << WEXITSTATUS(status) << ")";
  }
  if (m_dropped > 0) reportDropped();
  return true;
}

void GnuplotProcess::reportDropped() noexcept {
  const std::size_t n = m_dropped;
  m_dropped = 0;
  // Built without allocating: stop() reports through here.
  char line[128];
  std::snprintf(line, sizeof line,
                "Error in Gnuplot::sendCommand(): gnuplot did not read its input, %zu command%s "
                "dropped",
                n, n == 1 ? "" : "s");
  writeLine(line);
}

void GnuplotProcess::poll(const char* operation) {
  if (reapIfEnded(operation) || m_state != State::running) return;
  flush();
}

void GnuplotProcess::send(const std::string& text) {
  if (reapIfEnded("sendCommand") || m_state != State::running) return;
  flush();
  if (queued() >= kQueueLimit) {
    if (m_dropped++ == 0) {
      writeLine(
          "Error in Gnuplot::sendCommand(): gnuplot does not read its input, commands dropped");
    }
    return;
  }
  if (!queue(text)) {
    writeLine("Error in Gnuplot::sendCommand(): BAD ALLOC Exception");
    return;
  }
  try {
    m_commandEnds.push_back(m_written + queued());
  } catch (const std::bad_alloc&) {
    // Only the count of dropped texts at the end would miss this one.
  }
  flush();
}

int GnuplotProcess::sendFrame(std::initializer_list<const std::string*> parts,
                              const std::string* ackLine) {
  if (reapIfEnded("sendPeriodicCommand") || m_state != State::running) return 2;
  flush();
  // gnuplot reads its input one byte at a time, and the next line only once it has run the line
  // before: the first byte of the acknowledgement line taken off the pipe means the frame is done.
  // A frame sent earlier would wait in the pipe, and so would every Command text behind it; only
  // a caller that asked for a frame ahead has one wait there.
  if (!frameRoom()) return 1;
  const std::size_t before = m_pending.size();
  const std::string datablockBefore = m_datablockEnd;
  const char* const quitBefore = m_quitSent;
  bool queued = true;
  for (const std::string* part : parts) queued = queued && queue(*part);
  std::size_t ackAt = 0;
  if (queued) {
    ackAt = m_pending.size();
    queued = queue(ackLine != nullptr ? *ackLine : std::string());
  }
  if (!queued) {
    m_pending.resize(before);
    m_datablockEnd = datablockBefore;
    m_quitSent = quitBefore;
    writeLine("Error in Gnuplot::sendCommand(): BAD ALLOC Exception");
    return 2;
  }
  m_prevAckAt = m_ackAt;
  m_ackAt = m_written + (ackAt - m_pendingHead);
  ++m_framesSent;
  flush();
  return 0;
}

bool GnuplotProcess::frameDone() const noexcept {
  return m_state == State::running && (m_ackAt == 0 || taken() > m_ackAt);
}

bool GnuplotProcess::frameInFlight() const noexcept {
  return m_state == State::running && m_ackAt != 0 && taken() <= m_ackAt;
}

int GnuplotProcess::inFlight(std::uint64_t taken) const noexcept {
  return (m_ackAt != 0 && taken <= m_ackAt ? 1 : 0) +
         (m_prevAckAt != 0 && taken <= m_prevAckAt ? 1 : 0);
}

bool GnuplotProcess::frameRoom() const noexcept {
  return m_state == State::running && inFlight(taken()) < m_framesAhead;
}

std::uint64_t GnuplotProcess::framesDone() const noexcept {
  if (m_state != State::running) return m_framesSent;
  return m_framesSent - static_cast<std::uint64_t>(inFlight(taken()));
}

int GnuplotProcess::restart(bool onRequest) {
  if (m_state != State::ended) return 1;
  if (m_gaveUp) return 2;
  if (m_endedOnPurpose) {
    if (!onRequest) return 2;
  } else {
    if (m_quickEnds > m_policy.maxQuickRestarts) {
      m_gaveUp = true;
      return 3;
    }
    if (Clock::now() - m_startTime < m_policy.spacing) return 2;
  }
  if (spawn("restart")) return 0;
  m_startTime = Clock::now();
  m_endedOnPurpose = false;  // a start that failed waits its spacing like any other end
  ++m_quickEnds;
  return 4;
}

void GnuplotProcess::stop() noexcept {
  if (m_state == State::running) {
    {
      SigpipeGuard guard;
      if (queued() != 0) drain(m_sendWait);
    }
    // Texts that are not wholly in the pipe now never reach gnuplot.
    m_dropped += m_commandEnds.size();
    if (m_dropped > 0) reportDropped();
    m_pipe.reset();  // end of input for gnuplot
    reapChild();
  }
  m_state = State::closed;
  clearQueue();
  m_datablockEnd.clear();
  m_quickEnds = 0;
  m_gaveUp = false;
}

void GnuplotProcess::reapChild() noexcept {
  if (m_child < 0) return;
  const pid_t pid = m_child;
  m_child = -1;
  if (reap_within(pid, m_exitWait)) return;
  writeLine("Error in Gnuplot::finalize(): gnuplot did not exit at end of input, stopping it");
  for (const StopAction& action : kStopActions) {
    // Its whole group (it leads one): what its `system` runs would outlive it otherwise.
    ::kill(-pid, action.signal);
    ::kill(pid, action.signal);
    if (reap_within(pid, action.wait)) return;
  }
}

}  // namespace kurvana::driver::detail
