// script_test_support.h: rtcd run as a child with a script on its standard input (a pipe the
// test writes), its answers read line by line from a pipe, its stderr in a file; temporary
// folders, files and bounded waits.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <kurvana_test_support.h>

extern char** environ;

namespace script_test {

/// Polls `condition` until it holds or `seconds` have passed; true if it held.
inline bool waitUntil(const std::function<bool()>& condition, double seconds = 30.0) {
  return kurvana::test::waitUntil(condition, std::chrono::duration<double>(seconds));
}

using kurvana::test::readFile;
using kurvana::test::splitLines;
using kurvana::test::writeFile;

/// A fresh directory, removed with everything in it at the end.
class TempDir : public kurvana::test::TempDir {
 public:
  TempDir() : kurvana::test::TempDir("kurvana-script") {}
};

/// How to start rtcd.
struct Launch {
  std::vector<std::string> args;   ///< after argv[0]
  std::string cwd;                 ///< its working directory
  std::vector<std::string> env;    ///< KEY=VALUE added to (or replacing in) ours
  std::string stderrFile;          ///< where its stderr goes
  bool pipeStdin = true;           ///< else /dev/null
  bool closeStdoutReader = false;  ///< answers go to a pipe nobody reads
};

/// One rtcd process. Owns the process and both pipe ends: the destructor kills what still
/// runs and reaps it.
class Rtcd {
 public:
  explicit Rtcd(const Launch& launch) : m_stderrFile(launch.stderrFile) {
    ::signal(SIGPIPE, SIG_IGN);  // writing to a host that ended must fail, not kill the test
    std::vector<std::string> argv{RTCD_PATH};
    argv.insert(argv.end(), launch.args.begin(), launch.args.end());
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string kv = *e;
      bool replaced = false;
      for (const std::string& add : launch.env) {
        const std::string key = add.substr(0, add.find('=') + 1);
        if (kv.compare(0, key.size(), key) == 0) replaced = true;
      }
      if (!replaced) env.push_back(kv);
    }
    env.insert(env.end(), launch.env.begin(), launch.env.end());
    std::vector<char*> cargv, cenv;
    for (std::string& a : argv) cargv.push_back(&a[0]);
    cargv.push_back(nullptr);
    for (std::string& e : env) cenv.push_back(&e[0]);
    cenv.push_back(nullptr);

    int in[2] = {-1, -1}, out[2] = {-1, -1};
    const bool piped =
        (!launch.pipeStdin || ::pipe2(in, O_CLOEXEC) == 0) && ::pipe2(out, O_CLOEXEC) == 0;
    const int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int err =
        ::open(launch.stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // Everything is prepared: the child only changes folder, moves descriptors and execs.
    m_pid = piped && devnull >= 0 && err >= 0 ? ::fork() : -1;
    if (m_pid == 0) {
      // As from a shell: the default SIGPIPE action, not the one this test process set.
      ::signal(SIGPIPE, SIG_DFL);
      if (!launch.cwd.empty() && ::chdir(launch.cwd.c_str()) != 0) ::_exit(126);
      ::dup2(launch.pipeStdin ? in[0] : devnull, 0);
      ::dup2(out[1], 1);
      ::dup2(err, 2);
      ::execve(cargv[0], cargv.data(), cenv.data());
      ::_exit(127);
    }
    for (int fd : {devnull, err, in[0], out[1]}) {
      if (fd >= 0) ::close(fd);
    }
    m_stdin = in[1];
    m_stdout = out[0];
    if (m_pid < 0) {
      for (int fd : {m_stdin, m_stdout}) {
        if (fd >= 0) ::close(fd);
      }
      throw std::runtime_error("cannot start rtcd");
    }
    if (launch.closeStdoutReader) {
      ::close(m_stdout);
      m_stdout = -1;
    }
  }
  ~Rtcd() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      int status;
      ::waitpid(m_pid, &status, 0);
    }
    if (m_stdin >= 0) ::close(m_stdin);
    if (m_stdout >= 0) ::close(m_stdout);
  }
  Rtcd(const Rtcd&) = delete;
  Rtcd& operator=(const Rtcd&) = delete;

  /// Write text to its standard input; false when that failed (the host has gone).
  bool send(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(m_stdin, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  void closeInput() {
    if (m_stdin >= 0) ::close(m_stdin);
    m_stdin = -1;
  }

  /// Waits until `count` answer lines have come in all (or `seconds` pass, or the output
  /// ends); every line so far.
  std::vector<std::string> answers(std::size_t count, double seconds = 30.0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (m_stdout >= 0 && m_lines.size() < count && !m_eof) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{m_stdout, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(m_stdout, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        m_eof = true;
        break;
      }
      m_partial.append(buffer, static_cast<std::size_t>(n));
      for (std::size_t nl; (nl = m_partial.find('\n')) != std::string::npos;) {
        m_lines.push_back(m_partial.substr(0, nl));
        m_partial.erase(0, nl + 1);
      }
    }
    return m_lines;
  }
  /// Sends one directive and returns its answer ("" when none came).
  std::string ask(const std::string& directive) {
    const std::size_t before = answers(0).size();
    if (!send(directive + "\n")) return "";
    const auto lines = answers(before + 1);
    return lines.size() > before ? lines[before] : "";
  }
  /// Everything it wrote on stdout until it closed it (the end of the process).
  std::vector<std::string> allAnswers(double seconds = 30.0) {
    answers(static_cast<std::size_t>(-1), seconds);
    return m_lines;
  }

  /// True once rtcd has read everything sent to its standard input.
  bool inputDrained() const {
    int n = 0;  // a pipe's write end tells what its read end still holds
    return m_stdin >= 0 && ::ioctl(m_stdin, FIONREAD, &n) == 0 && n == 0;
  }

  /// Bytes of answers written but not read yet.
  std::size_t unreadOutput() const {
    int n = 0;
    return m_stdout >= 0 && ::ioctl(m_stdout, FIONREAD, &n) == 0 ? static_cast<std::size_t>(n) : 0;
  }

  void signal(int sig) { ::kill(m_pid, sig); }
  bool running() {
    if (m_pid <= 0) return false;
    int status;
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_pid = -1;
      m_status = status;
      return false;
    }
    return true;
  }
  /// Its exit code once it ended; -1 for a death by signal or no end within `seconds`.
  int exitCode(double seconds = 30.0) {
    waitUntil([&] { return !running(); }, seconds);
    if (m_pid > 0) return -1;
    return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
  }
  std::string errText() const { return readFile(m_stderrFile); }

 private:
  std::string m_stderrFile;
  pid_t m_pid = -1;
  int m_status = 0;
  int m_stdin = -1;
  int m_stdout = -1;
  std::string m_partial;
  std::vector<std::string> m_lines;
  bool m_eof = false;
};

}  // namespace script_test
