// gnuplot_driver.cpp: the gnuplot child process, the data files and the alias conversion.
#include "gnuplot_driver.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "number_format.h"

using kurvana::driver::detail::format_value;
using kurvana::driver::detail::kMaxFormattedValue;

namespace {

// Largest piece of a data file formatted in memory before it is written out. A million doubles
// take about a dozen writes; the memory stays bounded however big a sample is.
constexpr std::size_t kDataChunk = std::size_t{1} << 20;

const std::chrono::milliseconds kTermGrace{1000};

void report(const char* line) {
  std::fprintf(stderr, "%s\n", line);
  std::fflush(stderr);
}

// Blocks SIGPIPE on this thread for its lifetime; a SIGPIPE raised meanwhile by a write to a pipe
// without reader is consumed before the old mask comes back, so the process never sees it. One that
// was pending already is left alone: it is not ours.
class SigpipeGuard {
 public:
  SigpipeGuard() noexcept {
    sigemptyset(&m_pipeSet);
    sigaddset(&m_pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &m_pipeSet, &m_oldMask);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    m_wasPending = sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeGuard() {
    if (!m_wasPending) {
      sigset_t pending;
      sigemptyset(&pending);
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        const timespec zero{0, 0};
        while (sigtimedwait(&m_pipeSet, nullptr, &zero) == -1 && errno == EINTR) {
        }
      }
    }
    pthread_sigmask(SIG_SETMASK, &m_oldMask, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t m_pipeSet;
  sigset_t m_oldMask;
  bool m_wasPending = false;
};

// Owns one descriptor; closes it unless released.
class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  explicit UniqueFd(int fd) noexcept : m_fd(fd) {}
  ~UniqueFd() {
    if (m_fd >= 0) ::close(m_fd);  // no retry on EINTR: the descriptor is gone either way
  }
  UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      UniqueFd old(m_fd);
      m_fd = other.release();
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const noexcept { return m_fd; }
  int release() noexcept {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
  }

 private:
  int m_fd = -1;
};

// Moves a close-on-exec descriptor above the standard ones, so that dup2 onto 0 in the child never
// meets the same number (dup2(fd, fd) would keep FD_CLOEXEC and gnuplot would start without input).
bool lift_above_stdio(UniqueFd& fd) {
  if (fd.get() > STDERR_FILENO) return true;
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return false;
  fd = UniqueFd(moved);
  return true;
}

void sleep_for(std::chrono::milliseconds ms) {
  timespec ts{static_cast<time_t>(ms.count() / 1000),
              static_cast<long>(ms.count() % 1000) * 1000000L};
  while (::nanosleep(&ts, &ts) == -1 && errno == EINTR) {
  }
}

// Waits up to `wait` for `pid` to end and reaps it. True once it is reaped (or was reaped by
// someone else: ECHILD), false if it still runs.
bool reap_within(pid_t pid, std::chrono::milliseconds wait) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + wait;
  std::chrono::milliseconds step{1};
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return true;
    if (r < 0) {
      if (errno == EINTR) continue;
      return true;  // ECHILD: nothing of ours to wait for or to signal
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    sleep_for(std::min(step, left + std::chrono::milliseconds{1}));
    step = std::min(step * 2, std::chrono::milliseconds{20});
  }
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t';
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

Gnuplot::Gnuplot(const std::string& dir) : m_dataDirectory(dir) {}

// The data-file member's own destructor calls removeAll() again later, which then finds its lists
// already empty.
Gnuplot::~Gnuplot() {
  finalize();
}

int Gnuplot::initialize() {
  return start({});
}

int Gnuplot::initialize(const std::string& option) {
  std::vector<std::string> words;
  try {
    std::size_t i = 0;
    while (i < option.size()) {
      while (i < option.size() && (is_blank(option[i]) || option[i] == '\n')) ++i;
      const std::size_t begin = i;
      while (i < option.size() && !is_blank(option[i]) && option[i] != '\n') ++i;
      if (i > begin) words.emplace_back(option, begin, i - begin);
    }
  } catch (const std::bad_alloc&) {
    if (m_pipe != nullptr) {
      report("Gnuplot already opened. Finalize and initialize again");
      finalize();
    }
    report("Error in Gnuplot::initialize(): Cannot open gnuplot");
    return 1;
  }
  return start(words);
}

int Gnuplot::start(const std::vector<std::string>& args) {
  if (m_pipe != nullptr) {
    report("Gnuplot already opened. Finalize and initialize again");
    finalize();
  }

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    report("Error in Gnuplot::initialize(): Cannot open gnuplot");
    return 1;
  }
  UniqueFd readEnd(fds[0]);
  UniqueFd writeEnd(fds[1]);
  if (!lift_above_stdio(readEnd) || !lift_above_stdio(writeEnd)) {
    report("Error in Gnuplot::initialize(): Cannot open gnuplot");
    return 1;
  }

  std::vector<char*> argv;
  try {
    argv.reserve(args.size() + 2);
  } catch (const std::bad_alloc&) {
    report("Error in Gnuplot::initialize(): Cannot open gnuplot");
    return 1;
  }
  argv.push_back(const_cast<char*>("gnuplot"));
  for (const std::string& word : args) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);

  // The child gets the read end as its standard input (dup2 clears close-on-exec there); every
  // other descriptor of ours is close-on-exec. It starts with no signal blocked and with the
  // default SIGPIPE/SIGTERM actions, whatever the host thread had, so that it can be stopped.
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_adddup2(&actions, readEnd.get(), STDIN_FILENO);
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
  if (rc != 0) {
    report("Error in Gnuplot::initialize(): Cannot open gnuplot");
    return 1;
  }
  m_child = pid;
  readEnd = UniqueFd();

  std::FILE* stream = ::fdopen(writeEnd.get(), "w");
  if (stream == nullptr) {
    writeEnd = UniqueFd();  // end of input for the child
    stopChild();
    report("Error in Gnuplot::initialize(): Cannot open gnuplot");
    return 1;
  }
  writeEnd.release();
  // Writes never wait on a full pipe without bound (see sendCommand()).
  ::fcntl(::fileno(stream), F_SETFL, ::fcntl(::fileno(stream), F_GETFL) | O_NONBLOCK);
  m_pipe = stream;
  m_datablockEnd.clear();
  m_pending.clear();
  m_stalled = false;

  static const char kTerminal[] = "set terminal x11";
  SigpipeGuard guard;
  try {
    appendLine(m_pending, kTerminal, sizeof kTerminal - 1);
  } catch (const std::bad_alloc&) {
    m_pending.clear();
  }
  drain(m_sendWait);
  return 0;
}

void Gnuplot::appendLine(std::string& out, const char* line, std::size_t length) {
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

bool Gnuplot::drain(std::chrono::milliseconds wait) {
  using Clock = std::chrono::steady_clock;
  const int fd = ::fileno(m_pipe);
  // The wait counts from the last progress: a gnuplot that reads, however slowly, is never
  // cut off; only one that read nothing for a whole wait is.
  Clock::time_point deadline = Clock::now() + wait;
  std::size_t done = 0;
  bool drained = true;
  while (done < m_pending.size()) {
    const ssize_t n = ::write(fd, m_pending.data() + done, m_pending.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      deadline = Clock::now() + wait;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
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
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    ::poll(&room, 1, static_cast<int>(left));
  }
  m_pending.erase(0, done);
  if (drained) m_stalled = false;
  return drained;
}

void Gnuplot::sendCommand(const std::string& text) {
  if (m_pipe == nullptr) {
    report("Error in Gnuplot::sendCommand(): Gnuplot not opened");
    return;
  }
  SigpipeGuard guard;
  // A gnuplot that already ignored its input for a whole wait gets no second one.
  const std::chrono::milliseconds wait = m_stalled ? std::chrono::milliseconds(0) : m_sendWait;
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
      report("Error in Gnuplot::sendCommand(): BAD ALLOC Exception");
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
    report("Error in Gnuplot::sendCommand(): gnuplot does not read its input, commands dropped");
  }
}

int Gnuplot::finalize() {
  if (m_pipe != nullptr) {
    {
      SigpipeGuard guard;  // what is still pending gets one more bounded wait
      if (!m_pending.empty()) drain(m_stalled ? std::chrono::milliseconds(0) : m_sendWait);
      std::fclose(m_pipe);
    }
    m_pipe = nullptr;
    m_pending.clear();
    m_stalled = false;
    stopChild();
  }
  m_datablockEnd.clear();
  while (!m_dataFilenames.empty()) {
    deleteData(static_cast<std::uint32_t>(m_dataFilenames.size() - 1));
  }
  return 0;
}

void Gnuplot::stopChild() noexcept {
  if (m_child < 0) return;
  const pid_t pid = m_child;
  m_child = -1;
  if (reap_within(pid, m_exitWait)) return;
  report("Error in Gnuplot::finalize(): gnuplot did not exit at end of input, stopping it");
  ::kill(pid, SIGTERM);
  if (reap_within(pid, kTermGrace)) return;
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

int Gnuplot::addData(const std::string& prefix) {
  std::string path;
  try {
    path = m_dataDirectory + prefix + "XXXXXX";
    m_dataFilenames.reserve(m_dataFilenames.size() + 1);  // so that the append cannot fail
  } catch (const std::bad_alloc&) {
    report("Error in Gnuplot::addData(): BAD ALLOC Exception");
    return 1;
  }
  const int fd = ::mkostemp(&path[0], O_CLOEXEC);
  if (fd < 0) {
    report("Error in Gnuplot::addData(): Cannot open file");
    return 2;
  }
  if (::close(fd) != 0) {
    ::unlink(path.c_str());
    report("Error in Gnuplot::addData(): Close failed");
    return 3;
  }
  m_dataFilenames.push_back(std::move(path));
  return 0;
}

int Gnuplot::deleteData(std::uint32_t index) {
  if (index >= m_dataFilenames.size()) {
    report("Error in Gnuplot::deleteData(): Invaled argument");
    return 1;
  }
  if (std::remove(m_dataFilenames[index].c_str()) != 0) std::perror("cannot delete data");
  m_dataFilenames.erase(m_dataFilenames.begin() + static_cast<std::ptrdiff_t>(index));
  return 0;
}

int Gnuplot::deleteData(const std::string& name) {
  for (std::size_t i = 0; i < m_dataFilenames.size(); ++i) {
    if (m_dataFilenames[i] == name) {
      deleteData(static_cast<std::uint32_t>(i));
      return 0;
    }
  }
  report("Error in Gnuplot::deleteData(): Invaled argument");
  return 1;
}

int Gnuplot::setData(std::uint32_t index, const std::vector<std::int32_t>& values,
                     std::int32_t columns) {
  return writeDataFile(index, values, columns);
}

int Gnuplot::setData(std::uint32_t index, const std::vector<double>& values, std::int32_t columns) {
  return writeDataFile(index, values, columns);
}

namespace {

// Put the finished file `temp` in place of `path`, atomically for readers. Swapping the two
// names (renameat2 RENAME_EXCHANGE) and then removing the old content is as atomic as a
// rename over the old file, but ext4 forces the new data to disk on a rename over (or a
// truncation of) an existing file, which made every rewrite about eight times slower here.
// Where the swap is not available, or the old file is gone, a plain rename does it.
bool publish_file(const std::string& temp, const std::string& path) {
#ifdef RENAME_EXCHANGE
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
    // `temp` now names the old content; a reader that has it open keeps it.
    if (::unlink(temp.c_str()) == 0 || errno == ENOENT) return true;
    // What was swapped out is no plain file (say, a directory put in its place): swap
    // back and fail, as a rename over it would.
    ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE);
    return false;
  }
#endif
  return ::rename(temp.c_str(), path.c_str()) == 0;
}

}  // namespace

template <typename T>
int Gnuplot::writeDataFile(std::uint32_t index, const std::vector<T>& values,
                           std::int32_t columns) {
  if (columns < 1) columns = 1;
  if (index >= m_dataFilenames.size()) {
    report("Error in Gnuplot::getData(): Invaled argument");
    return 1;
  }
  const std::string& path = m_dataFilenames[index];
  std::string temp;
  try {
    if (!m_dataBuffer) m_dataBuffer.reset(new char[kDataChunk]);
    temp = path + ".XXXXXX";
  } catch (const std::bad_alloc&) {
    report("Error in Gnuplot::getData(): BAD ALLOC Exception");
    return 2;
  }

  // A new file renamed over the old path: gnuplot may be reading the old one right now.
  UniqueFd fd(::mkostemp(&temp[0], O_CLOEXEC));
  if (fd.get() < 0) {
    report("Error in Gnuplot::getData(): Cannot open file");
    return 2;
  }
  char* const buffer = m_dataBuffer.get();
  char* const limit = buffer + kDataChunk;
  char* out = buffer;
  bool ok = true;
  std::int32_t column = 0;
  for (const T value : values) {
    if (static_cast<std::size_t>(limit - out) < kMaxFormattedValue) {
      ok = write_all(fd.get(), buffer, static_cast<std::size_t>(out - buffer));
      if (!ok) break;
      out = buffer;
    }
    out = format_value(out, limit, value);
    *out++ = ' ';
    if (++column == columns) {
      *out++ = '\n';
      column = 0;
    }
  }
  if (ok) ok = write_all(fd.get(), buffer, static_cast<std::size_t>(out - buffer));
  if (::close(fd.release()) != 0) ok = false;
  if (ok) ok = publish_file(temp, path);
  if (!ok) {
    ::unlink(temp.c_str());
    report("Error in Gnuplot::getData(): Cannot open file");
    return 2;
  }
  return 0;
}

const char* Gnuplot::getDataFilename(std::uint32_t index) const {
  if (index >= m_dataFilenames.size()) {
    report("Error in Gnuplot::getDataFilename(): Invaled argument");
    return nullptr;
  }
  return m_dataFilenames[index].c_str();
}
