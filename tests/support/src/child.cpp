// child.cpp: child processes of the tests through posix_spawn, so that nothing but exec runs in
// a child of a process with threads.
#include <kurvana/noncopyable.h>
#include <kurvana/test/child.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>

#include <kurvana/sigpipe.h>

// Starts a child program with its standard streams wired as asked, passes text to it, collects
// what it prints and reaps it. start() does the set-up for both constructors and on failure leaves
// a message in m_startError instead of throwing. From then on output moves only in pump(), which
// finish(), waitForOutput() and outLines() call in loops against a single deadline. running()
// polls for the end and records the status in m_ended and m_status, so exitCode() and termSignal()
// tell nothing until it, or a wait built on it, has seen the child end.
extern char** environ;

namespace kurvana {
namespace test {

namespace {

using Clock = std::chrono::steady_clock;

std::string nameOf(const std::string& entry) {
  return entry.substr(0, entry.find('='));
}

// This process's environment with `changes` applied (see Spawn::env).
std::vector<std::string> environmentWith(const std::vector<std::string>& changes) {
  // An entry with '=' replaces or adds a variable, one without only removes it. With HOME=/h and
  // TERM=x inherited, the changes "TERM=dumb" and "HOME" leave just TERM=dumb.
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string name = nameOf(*e);
    const bool changed = std::any_of(changes.begin(), changes.end(),
                                     [&](const std::string& c) { return nameOf(c) == name; });
    if (!changed) out.push_back(*e);
  }
  for (const std::string& c : changes) {
    if (c.find('=') != std::string::npos) out.push_back(c);
  }
  return out;
}

// The pointers lead into `strings`, which must stay alive and unchanged while they are used. The
// null at the end is the terminator that exec expects.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(&s[0]);
  out.push_back(nullptr);
  return out;
}

// The spawn's file actions and attributes, released however start() leaves.
struct SpawnSetup : private kurvana::NonCopyable {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
  }
};

// Never negative, since poll() takes a negative timeout as no limit. Part milliseconds are cut
// off: 1.7 ms left gives 1, a deadline already past gives 0.
std::chrono::milliseconds left(Clock::time_point deadline) {
  const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return std::max(rest, std::chrono::milliseconds(0));
}

}  // namespace

Child::Child(const Spawn& spawn) {
  start(spawn);
}

Child::Child(std::vector<std::string> argv) {
  Spawn spawn;
  spawn.argv = std::move(argv);
  start(spawn);
}

Child::~Child() {
  // After the end has been recorded the pid may belong to another process, so it must not be
  // signalled or waited for again.
  if (!m_started || m_ended) return;
  ::kill(m_group ? -m_pid : m_pid, SIGKILL);
  retryOnEintr([&] { return ::waitpid(m_pid, nullptr, 0); });
}

void Child::start(const Spawn& spawn) {
  if (spawn.argv.empty()) {
    m_startError = "no program to start";
    return;
  }
  std::vector<std::string> argv = spawn.argv;
  std::vector<std::string> env = environmentWith(spawn.env);
  std::vector<char*> argp = pointersTo(argv);
  std::vector<char*> envp = pointersTo(env);

  SpawnSetup setup;
  // The child's ends of its pipes; they close here once the child has its copies.
  std::vector<UniqueFd> childEnds;
  // Each returns 0 or the error number of the step that failed.
  const auto wire = [&](const Stream& stream, int target, UniqueFd* ours) -> int {
    const bool input = target == STDIN_FILENO;
    switch (stream.kind) {
      case Stream::Kind::Inherit:
        return 0;
      case Stream::Kind::Null:
        return posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null",
                                                input ? O_RDONLY : O_WRONLY, 0);
      case Stream::Kind::File:
        return posix_spawn_file_actions_addopen(&setup.actions, target, stream.path.c_str(),
                                                input ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC,
                                                0644);
      case Stream::Kind::Pipe: {
        Pipe pipe;
        if (const int error = makePipe(pipe, O_CLOEXEC); error != 0) return error;
        UniqueFd& theirs = input ? pipe.read : pipe.write;
        // The dup2 actions run in order in the child, so a pipe end numbered 0 to 2 could be
        // overwritten by an earlier stream's action before its own turn.
        if (const int error = liftAboveStdio(theirs); error != 0) return error;
        if (const int error =
                posix_spawn_file_actions_adddup2(&setup.actions, theirs.get(), target);
            error != 0)
          return error;
        *ours = std::move(input ? pipe.write : pipe.read);
        // Must stay open until posix_spawn has run, and must close here afterwards: while this
        // process holds a write end, reading the child's output would never reach its end.
        childEnds.push_back(std::move(theirs));
        return 0;
      }
    }
    return EINVAL;
  };
  int error = wire(spawn.in, STDIN_FILENO, &m_in);
  if (error == 0) error = wire(spawn.out, STDOUT_FILENO, &m_out.fd);
  if (error == 0) error = wire(spawn.err, STDERR_FILENO, &m_err.fd);
  // Last, so that relative file names above mean what they mean to the test.
  if (error == 0 && !spawn.cwd.empty())
    error = posix_spawn_file_actions_addchdir_np(&setup.actions, spawn.cwd.c_str());
  if (error != 0) {
    m_in.reset();
    m_out.fd.reset();
    m_err.fd.reset();
    m_startError = "cannot set up the start of " + argv[0] + ": " + std::strerror(error);
    return;
  }
  // Signal masks and ignored signals survive exec. The child gets an empty mask and the default
  // SIGPIPE, whatever the calling thread has set.
  sigset_t none;
  sigemptyset(&none);
  sigset_t pipeOnly;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (spawn.ownGroup) flags |= POSIX_SPAWN_SETPGROUP;
  posix_spawnattr_setflags(&setup.attr, flags);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setsigdefault(&setup.attr, &pipeOnly);
  // Group 0 means a new group whose id is the child's pid, which is why -m_pid addresses it later.
  // It takes effect only with POSIX_SPAWN_SETPGROUP.
  posix_spawnattr_setpgroup(&setup.attr, 0);

  // argv[0] is used as a path, without a search through PATH. The error comes back as the result,
  // not in errno.
  error = ::posix_spawn(&m_pid, argp[0], &setup.actions, &setup.attr, argp.data(), envp.data());
  if (error != 0) {
    m_pid = -1;
    m_in.reset();
    m_out.fd.reset();
    m_err.fd.reset();
    m_startError = "cannot start " + argv[0] + ": " + std::strerror(error);
    return;
  }
  m_started = true;
  m_group = spawn.ownGroup;
}

void Child::signal(int sig) const {
  if (m_started && !m_ended) ::kill(m_pid, sig);
}

// Does nothing without a group of its own, as -m_pid would then not name the child's group.
void Child::signalGroup(int sig) const {
  if (m_started && !m_ended && m_group) ::kill(-m_pid, sig);
}

// Not a mere query: the call that finds the child ended also reaps it, and later calls answer from
// m_ended.
bool Child::running() {
  if (!m_started || m_ended) return false;
  int status = 0;
  const pid_t r = retryOnEintr([&] { return ::waitpid(m_pid, &status, WNOHANG); });
  if (r == 0) return true;
  m_ended = true;
  // r == -1 (ECHILD): someone else reaped it, and how it ended is unknown.
  m_status = r == m_pid ? status : -1;
  return false;
}

bool Child::waitEnd(std::chrono::milliseconds timeout) {
  return waitUntil([&] { return !running(); }, timeout);
}

int Child::exitCode() const {
  return m_ended && m_status != -1 && WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
}

int Child::termSignal() const {
  return m_ended && m_status != -1 && WIFSIGNALED(m_status) ? WTERMSIG(m_status) : 0;
}

// Reads no output and kills nothing. A child blocked on a full output pipe runs into the timeout
// and gives -1; finish() reads while it waits.
int Child::waitExit(std::chrono::milliseconds timeout) {
  waitEnd(timeout);
  return exitCode();
}

// Reads until both outputs close, then waits for the end in the time that remains. Input stays
// open, so a child that reads to its end needs closeInput() first.
int Child::finish(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (outputOpen() && Clock::now() < deadline) pump(left(deadline));
  if (!waitEnd(left(deadline))) {
    ::kill(m_group ? -m_pid : m_pid, SIGKILL);
    waitEnd(kDefaultWait);
    return -1;
  }
  if (exitCode() >= 0) return exitCode();
  // As a shell reports it: a child ended by SIGKILL (9) gives 137.
  return termSignal() != 0 ? 128 + termSignal() : -1;
}

bool Child::send(const std::string& text) {
  if (!m_in.valid()) return false;
  // Writing to a pipe whose reader is gone raises SIGPIPE, which by default would end the test
  // process.
  SigpipeGuard quiet;
  return writeAll(m_in.get(), text.data(), text.size()) == 0;
}

void Child::closeInput() {
  m_in.reset();
}

void Child::closeOutput() {
  m_out.fd.reset();
}

// Makes one read at most per stream, so callers loop. Both streams are served even when only
// stdout is of interest, or a child filling its stderr pipe would block.
void Child::pump(std::chrono::milliseconds timeout) {
  Capture* captures[2] = {&m_out, &m_err};
  pollfd fds[2];
  for (int i = 0; i < 2; ++i) fds[i] = {captures[i]->fd.get(), POLLIN, 0};
  if (!outputOpen()) return;
  const auto ms = std::min<std::chrono::milliseconds::rep>(timeout.count(), INT_MAX);
  if (::poll(fds, 2, static_cast<int>(ms)) <= 0) return;
  char buffer[65536];
  for (int i = 0; i < 2; ++i) {
    // An empty pipe whose writers have gone reports POLLHUP without POLLIN. It has to be read as
    // well, or the stream would stay open and poll() return at once each time.
    if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    const ssize_t n = retryOnEintr([&] { return ::read(fds[i].fd, buffer, sizeof buffer); });
    if (n > 0) {
      captures[i]->text.append(buffer, static_cast<std::size_t>(n));
    } else {
      captures[i]->fd.reset();  // end of output (or an error that ends it all the same)
    }
  }
}

bool Child::waitForOutput(const std::string& needle, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // Searches everything caught since the start, so text that came before the call counts too.
  while (m_out.text.find(needle) == std::string::npos) {
    if (!m_out.fd.valid() || Clock::now() >= deadline) return false;
    pump(left(deadline));
  }
  return true;
}

std::vector<std::string> Child::outLines(std::size_t count, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  const auto wholeLines = [&] {
    return static_cast<std::size_t>(std::count(m_out.text.begin(), m_out.text.end(), '\n'));
  };
  while (wholeLines() < count && m_out.fd.valid() && Clock::now() < deadline) pump(left(deadline));
  // Returns every whole line so far, which may be more or fewer than `count`, and leaves out an
  // unfinished last one: "a\nb\nc" gives "a" and "b".
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t nl; (nl = m_out.text.find('\n', from)) != std::string::npos; from = nl + 1)
    lines.push_back(m_out.text.substr(from, nl - from));
  return lines;
}

// Counts only what is still in the pipe, not what pump() has already moved into m_out.text.
std::size_t Child::unreadOutput() const {
  int n = 0;
  return m_out.fd.valid() && ::ioctl(m_out.fd.get(), FIONREAD, &n) == 0
             ? static_cast<std::size_t>(n)
             : 0;
}

std::size_t Child::unsentInput() const {
  int n = 0;  // a pipe's write end tells what its read end still holds
  return m_in.valid() && ::ioctl(m_in.get(), FIONREAD, &n) == 0 ? static_cast<std::size_t>(n) : 0;
}

}  // namespace test
}  // namespace kurvana
