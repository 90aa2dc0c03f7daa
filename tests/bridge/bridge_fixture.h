// Test fixture of the bridge tests: a private omniNames on a free loopback port, child
// processes with captured output, bounded polling and a folder for hosts that plot.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kurvana_test_support.h"

extern char** environ;

namespace bridge_test {

/// This machine's name, as the bridge puts it into naming-service paths (%h).
inline std::string hostName() {
  char buf[256] = {0};
  gethostname(buf, sizeof buf - 1);
  return buf;
}

/// Poll `cond` until it holds or `seconds` pass.
inline bool waitUntil(const std::function<bool()>& cond, double seconds = 20.0) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return cond();
}

inline int freeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (fd >= 0) close(fd);
    throw std::runtime_error("no free loopback port");
  }
  int port = ntohs(a.sin_port);
  close(fd);
  return port;
}

inline bool portAnswers(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (fd >= 0) close(fd);
  return ok;
}

/// A child process with its standard output and error collected into strings. Move-only;
/// the destructor kills and reaps a child that is still running.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (pipe2(err, O_CLOEXEC) != 0) {
      close(out[0]);
      close(out[1]);
      throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int rc = posix_spawn(&m_pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    close(err[1]);
    m_out = out[0];
    m_err = err[0];
    if (rc != 0) {
      closeFds();
      throw std::runtime_error("cannot start " + argv[0]);
    }
  }
  Child(Child&& o) noexcept
      : stdoutText(std::move(o.stdoutText)),
        stderrText(std::move(o.stderrText)),
        m_pid(o.m_pid),
        m_out(o.m_out),
        m_err(o.m_err),
        m_status(o.m_status) {
    o.m_pid = -1;
    o.m_out = o.m_err = -1;
  }
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;
  ~Child() {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    closeFds();
  }

  /// Read what is available for up to `ms` milliseconds.
  void pump(int ms) {
    pollfd fds[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
    if (poll(fds, 2, ms) <= 0) return;
    char buf[4096];
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) (i == 0 ? stdoutText : stderrText).append(buf, static_cast<std::size_t>(n));
      if (n == 0) {
        close(fds[i].fd);
        (i == 0 ? m_out : m_err) = -1;
      }
    }
  }
  /// Wait for the exit (reading its output meanwhile); -1 when it did not end in time
  /// (it is then killed).
  int wait(double seconds = 60.0) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (m_out >= 0 || m_err >= 0) {
      if (std::chrono::steady_clock::now() > end) break;
      pump(50);
    }
    if (m_pid > 0) {
      int st = 0;
      while (std::chrono::steady_clock::now() < end && waitpid(m_pid, &st, WNOHANG) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (waitpid(m_pid, &st, WNOHANG) == 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &st, 0);
        m_pid = -1;
        return -1;
      }
      m_pid = -1;
      m_status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    return m_status;
  }
  void signal(int sig) {
    if (m_pid > 0) kill(m_pid, sig);
  }
  /// Pump output until `text` appears in standard output.
  bool waitForOutput(const std::string& text, double seconds = 20.0) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (stdoutText.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end || (m_out < 0 && m_err < 0)) return false;
      pump(50);
    }
    return true;
  }

  std::string stdoutText;
  std::string stderrText;

 private:
  void closeFds() {
    if (m_out >= 0) close(m_out);
    if (m_err >= 0) close(m_err);
    m_out = m_err = -1;
  }
  pid_t m_pid = -1;
  int m_out = -1;
  int m_err = -1;
  int m_status = -1;
};

#ifdef OMNINAMES_PATH
/// omniNames on a free loopback port (or the one given) with its data in a private
/// temporary directory.
class NameServer {
 public:
  explicit NameServer(int port = 0) {
    char tmpl[] = "/tmp/kurvana-names-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_dir = tmpl;
    for (int attempt = 0; attempt < (port == 0 ? 5 : 1) && !m_child; ++attempt) {
      m_port = port == 0 ? freeLoopbackPort() : port;
      std::string ep = "giop:tcp:127.0.0.1:" + std::to_string(m_port);
      auto child = std::make_unique<Child>(std::vector<std::string>{
          OMNINAMES_PATH, "-start", std::to_string(m_port), "-always", "-datadir", m_dir, "-errlog",
          m_dir + "/errlog", "-ORBendPoint", ep});
      if (waitUntil([&] { return portAnswers(m_port); }, 10.0)) m_child = std::move(child);
    }
    if (!m_child) {
      removeDir();
      throw std::runtime_error("omniNames did not start");
    }
  }
  ~NameServer() {
    m_child.reset();  // killed and reaped
    removeDir();
  }
  int port() const { return m_port; }
  std::string address() const { return "127.0.0.1:" + std::to_string(m_port); }

 private:
  void removeDir() {
    std::string cmd = "rm -rf '" + m_dir + "'";
    if (std::system(cmd.c_str()) != 0) {
      // Leftover temporary files only.
    }
  }

  std::string m_dir;
  int m_port = 0;
  std::unique_ptr<Child> m_child;
};
#endif

#ifdef KURVANA_FAKE_GNUPLOT_DIR
/// A scratch folder for hosts that run Kurvana against the recording stand-in for gnuplot:
/// `kurvana.conf` holds the given configuration lines, `record/` what each gnuplot run got.
/// The stand-in comes first on PATH of the children started while it exists. Removed at the
/// end.
class ViewerFolder {
 public:
  explicit ViewerFolder(const std::string& config_lines)
      : m_path("PATH", (std::string(KURVANA_FAKE_GNUPLOT_DIR) + ":" +
                        (std::getenv("PATH") ? std::getenv("PATH") : ""))
                           .c_str()),
        m_record("KURVANA_FAKE_GNUPLOT_RECORD", m_dir.file("record").c_str()) {
    if (::mkdir(m_dir.file("record").c_str(), 0755) != 0)
      throw std::runtime_error("cannot make the record folder");
    kurvana::test::writeFile(config(), config_lines);
  }
  /// The component configuration file (generic.Kurvana.config_file).
  std::string config() const { return m_dir.file("kurvana.conf"); }
  /// A file of gnuplot run `run` (1, 2, ...): "stdin", "events", ...
  std::string recorded(int run, const char* what) const {
    return kurvana::test::readFile(m_dir.file("record/" + std::to_string(run) + "/" + what));
  }
  /// The data file named by the first plot command gnuplot run `run` received; "" until one
  /// came.
  std::string plottedFile(int run) const {
    const std::string input = recorded(run, "stdin");
    const std::size_t at = input.find("plot '");
    if (at == std::string::npos) return "";
    const std::size_t end = input.find('\'', at + 6);
    return end == std::string::npos ? "" : input.substr(at + 6, end - at - 6);
  }

 private:
  kurvana::test::TempDir m_dir{"kurvana-viewer"};
  kurvana::test::ScopedEnv m_path;
  kurvana::test::ScopedEnv m_record;
};
#endif

/// Run a program to its end; returns the finished child (exit status in .wait()).
struct Result {
  int status;
  std::string out;
  std::string err;
};
inline Result run(const std::vector<std::string>& argv, double seconds = 60.0) {
  Child c(argv);
  int st = c.wait(seconds);
  return Result{st, c.stdoutText, c.stderrText};
}

}  // namespace bridge_test
