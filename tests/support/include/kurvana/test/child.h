// child.h: one child process of a test: started from an argv without a shell, its standard
// streams wired to files or pipes, its output captured, its end awaited with a bound, and killed
// and reaped if it still runs when the owner goes.
#pragma once

#include <kurvana/noncopyable.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <kurvana/fd.h>
#include <kurvana/test/wait.h>

namespace kurvana {
namespace test {

/// Where one standard stream of a child goes.
struct Stream {
  enum class Kind {
    Inherit,  ///< this process's own
    Null,     ///< /dev/null
    File,     ///< `path`: read for standard input; created or truncated for output
    Pipe,     ///< a pipe to this process: send() to standard input, captured output
  };
  Kind kind = Kind::Null;
  std::string path;

  static Stream inherit() { return {Kind::Inherit, {}}; }
  static Stream null() { return {Kind::Null, {}}; }
  static Stream file(std::string path) { return {Kind::File, std::move(path)}; }
  static Stream pipe() { return {Kind::Pipe, {}}; }
};

/// How to start a child.
struct Spawn {
  /// argv[0] is the program's path; no search along PATH.
  std::vector<std::string> argv;
  /// "NAME=VALUE" replaces or adds that variable to this process's environment; a bare "NAME"
  /// removes it.
  std::vector<std::string> env;
  /// Its working directory; empty: this process's.
  std::string cwd;
  Stream in = Stream::null();
  Stream out = Stream::pipe();
  Stream err = Stream::pipe();
  /// Leads a process group of its own (signalGroup() then reaches what it starts, as a
  /// terminal's Ctrl-C does).
  bool ownGroup = false;
};

/// One child process. It starts with an empty signal mask and SIGPIPE at its default action.
/// Not copyable; the destructor kills (SIGKILL, to its group when it leads one) and reaps a child
/// that still runs.
class Child : private kurvana::NonCopyable {
 public:
  /// Starts `spawn`. Never throws for a child that cannot start: started() is false then and
  /// startError() says why.
  explicit Child(const Spawn& spawn);
  /// Starts `argv` with standard input from /dev/null and both outputs captured.
  explicit Child(std::vector<std::string> argv);
  ~Child();

  bool started() const { return m_started; }
  /// One line saying why it did not start ("" when it did).
  const std::string& startError() const { return m_startError; }
  /// Its process id (-1 when it did not start).
  pid_t pid() const { return m_pid; }

  /// Sends `sig` to it, while it runs.
  void signal(int sig) const;
  /// Sends `sig` to its process group (Spawn::ownGroup), while it runs.
  void signalGroup(int sig) const;
  /// True while it runs; reaps it once it has ended.
  bool running();
  /// Waits up to `timeout` for its end, reading none of its output; true once it has ended.
  bool waitEnd(std::chrono::milliseconds timeout = kDefaultWait);
  /// Its exit code once it ended by exit(); -1 for a death by a signal or while it runs.
  int exitCode() const;
  /// The signal that ended it; 0 when none did (or while it runs).
  int termSignal() const;
  /// waitEnd(timeout), then exitCode().
  int waitExit(std::chrono::milliseconds timeout = kDefaultWait);
  /// Reads its captured output to the end while waiting for its exit; returns its exit code,
  /// 128 + the signal that ended it, or -1 when it did not end within `timeout` (it is killed
  /// then).
  int finish(std::chrono::milliseconds timeout = kDefaultWait);

  /// Writes `text` to its standard input (Stream::Pipe); false when that failed, for instance
  /// because it closed its input (SIGPIPE is held off for the write).
  bool send(const std::string& text);
  /// Closes its standard input pipe: it reads end of input next.
  void closeInput();
  /// Closes the reading end of its standard output pipe: its next write there fails.
  void closeOutput();

  /// Reads what its captured outputs hold, waiting up to `timeout` for the first bytes.
  void pump(std::chrono::milliseconds timeout);
  /// Its standard output read so far.
  const std::string& out() const { return m_out.text; }
  /// Its standard error read so far.
  const std::string& err() const { return m_err.text; }
  /// Reads until its standard output holds `needle`; false when it ended or `timeout` passed.
  bool waitForOutput(const std::string& needle, std::chrono::milliseconds timeout = kDefaultWait);
  /// Reads until its standard output holds `count` whole lines, it ends or `timeout` passes;
  /// every whole line so far, without line ends.
  std::vector<std::string> outLines(std::size_t count,
                                    std::chrono::milliseconds timeout = kDefaultWait);
  /// Bytes in its standard output pipe that nobody has read yet.
  std::size_t unreadOutput() const;
  /// Bytes sent to its standard input that it has not read yet (0 without an input pipe).
  std::size_t unsentInput() const;

 private:
  struct Capture {
    UniqueFd fd;
    std::string text;
  };

  void start(const Spawn& spawn);
  bool outputOpen() const { return m_out.fd.valid() || m_err.fd.valid(); }

  pid_t m_pid = -1;
  bool m_started = false;
  bool m_group = false;
  bool m_ended = false;
  int m_status = 0;
  std::string m_startError;
  UniqueFd m_in;
  Capture m_out;
  Capture m_err;
};

}  // namespace test
}  // namespace kurvana
