// fault_support.h: what the fault and bad-input tests share: a Kurvana host in this process (a
// manager with the built Kurvana.so, in a private working folder that is the component's data
// directory), the recording gnuplot stand-in, stderr capture, feeders for the component's ports,
// child processes (rtcd, Xvfb) and a look at the process table.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <kurvana_test_support.h>

#include <rtm/DataOutPort.h>
#include <rtm/ExecutionContext.h>
#include <rtm/Manager.h>
#include <rtm/OutPort.h>
#include <rtm/PortBase.h>

extern char** environ;

namespace fault {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

using kurvana::test::exists;
using kurvana::test::readFile;
using kurvana::test::splitLines;
using kurvana::test::writeFile;

inline std::size_t count(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

/// Polls `condition` every `poll` until it holds or `limit` has passed; its last answer.
inline bool waitUntil(const std::function<bool()>& condition,
                      milliseconds limit = milliseconds(20000),
                      milliseconds poll = milliseconds(2)) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    if (Clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(poll);
  }
}

inline double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

/// Seconds to run a load test: `fallback`, or the value of the environment variable `name`.
inline double seconds(const char* name, double fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  const double s = std::atof(v);
  return s > 0 ? s : fallback;
}

/// A fresh folder under the temporary folder, removed with its content at the end.
class TempDir : public kurvana::test::TempDir {
 public:
  explicit TempDir(const char* tag = "kurvana-fault") : kurvana::test::TempDir(tag) {}
};

/// Sends descriptor 2 into a temporary file while it lives (lines of every thread and of the
/// loaded modules are caught). take() gives the lines written since the last take(). What a
/// failing test captured is echoed to the real stderr at the end, cut to its last 200 lines.
class StderrCapture : public kurvana::test::StderrCapture {
 public:
  StderrCapture() = default;
  ~StderrCapture() {
    std::cerr.flush();
    const std::string all = textFrom(0);
    restore();
    if (::testing::Test::HasFailure() && !all.empty()) {
      std::vector<std::string> lines = splitLines(all);
      const std::size_t from = lines.size() > 200 ? lines.size() - 200 : 0;
      std::fprintf(stderr, "---- captured stderr (%zu lines, last ones) ----\n", lines.size());
      for (std::size_t i = from; i < lines.size(); ++i) {
        std::fprintf(stderr, "%s\n", lines[i].substr(0, 300).c_str());
      }
      std::fprintf(stderr, "---- end ----\n");
    }
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  std::vector<std::string> take() {
    const std::string text = takeText();
    return splitLines(text);
  }
  std::string takeText() {
    std::cerr.flush();
    std::string text = textFrom(m_taken);
    m_taken += static_cast<long>(text.size());
    return text;
  }

 private:
  long m_taken = 0;
};

/// Sets an environment variable for its lifetime (null: unsets it) and restores it after.
using kurvana::test::ScopedEnv;

// ---- the process table ----

using kurvana::test::childrenOf;

/// The command name of `pid` ("" when it is gone).
inline std::string commandName(pid_t pid) {
  std::string comm = readFile("/proc/" + std::to_string(pid) + "/comm");
  if (!comm.empty() && comm.back() == '\n') comm.pop_back();
  return comm;
}

/// Children of `parent` whose command name is `name`.
inline std::vector<pid_t> childrenNamed(pid_t parent, const std::string& name) {
  std::vector<pid_t> out;
  for (pid_t pid : childrenOf(parent)) {
    if (commandName(pid) == name) out.push_back(pid);
  }
  return out;
}

/// True when `pid` does not exist at all any more (ended and reaped: no zombie).
inline bool processGone(pid_t pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// ---- child processes ----

/// One child process with its standard output and error in files (or inherited); killed and
/// reaped if it still runs when the object goes.
class Child {
 public:
  /// `env` entries (NAME=VALUE) replace those of this process; `cwd` empty: this one's.
  Child(const std::vector<std::string>& args, const std::string& out, const std::string& err,
        const std::vector<std::string>& env = {}, const std::string& cwd = std::string()) {
    std::vector<std::string> argv = args;
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(&a[0]);
    cargv.push_back(nullptr);
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      const bool replaced = std::any_of(env.begin(), env.end(), [&](const std::string& n) {
        return n.compare(0, name.size() + 1, name + "=") == 0;
      });
      if (!replaced) environment.push_back(entry);
    }
    environment.insert(environment.end(), env.begin(), env.end());
    std::vector<char*> cenv;
    for (std::string& e : environment) cenv.push_back(&e[0]);
    cenv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (!out.empty())
      posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, out.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!err.empty())
      posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, err.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // posix_spawn has no chdir action in this glibc's portable interface: go through a tiny
    // shell-free trampoline, /usr/bin/env -C DIR.
    std::vector<std::string> withCwd;
    std::vector<char*> cwdArgv;
    if (!cwd.empty()) {
      withCwd = {"/usr/bin/env", "-C", cwd};
      withCwd.insert(withCwd.end(), argv.begin(), argv.end());
      for (std::string& a : withCwd) cwdArgv.push_back(&a[0]);
      cwdArgv.push_back(nullptr);
    }
    char* const* run = cwd.empty() ? cargv.data() : cwdArgv.data();
    if (::posix_spawn(&m_pid, run[0], &fa, nullptr, run, cenv.data()) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Child() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      int status = 0;
      ::waitpid(m_pid, &status, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return m_pid; }
  bool started() const { return m_pid > 0; }
  void signal(int sig) const {
    if (m_pid > 0) ::kill(m_pid, sig);
  }
  /// True while it runs; reaps it once it has ended.
  bool running() {
    if (m_pid <= 0) return false;
    int status = 0;
    const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) {
      m_pid = -1;
      m_status = status;
      m_ended = true;
      return false;
    }
    return true;
  }
  /// Waits for its end up to `limit`; true once it has ended (status() then tells how).
  bool waitEnd(milliseconds limit) {
    return waitUntil([&] { return !running(); }, limit);
  }
  /// The exit code, or -1 for a death by signal or a child that has not ended.
  int exitCode() const { return m_ended && WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1; }
  /// The signal that ended it, or 0.
  int termSignal() const { return m_ended && WIFSIGNALED(m_status) ? WTERMSIG(m_status) : 0; }

 private:
  pid_t m_pid = -1;
  int m_status = 0;
  bool m_ended = false;
};

/// An X server of its own (Xvfb) on a display number it picks itself (-displayfd); stop() and
/// start() again keep the number.
class Xvfb {
 public:
  Xvfb() { start(); }
  ~Xvfb() { stop(); }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  static bool available() { return ::access("/usr/bin/Xvfb", X_OK) == 0; }

  /// Starts the server (on the same display as before, if it ran before); true once it takes
  /// connections.
  bool start() {
    if (m_child) return true;
    int fds[2];
    if (::pipe(fds) != 0) return false;
    std::vector<std::string> args = {"/usr/bin/Xvfb"};
    if (!m_display.empty()) args.push_back(m_display);
    for (const char* a : {"-screen", "0", "800x600x24", "-nolisten", "tcp", "-noreset"})
      args.push_back(a);
    if (m_display.empty()) {
      args.push_back("-displayfd");
      args.push_back(std::to_string(fds[1]));
    }
    m_child.reset(new Child(args, "/dev/null", "/dev/null"));
    ::close(fds[1]);
    if (m_display.empty()) {
      std::string number;
      char c;
      const auto deadline = Clock::now() + milliseconds(20000);
      while (Clock::now() < deadline && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
      if (!number.empty()) m_display = ":" + number;
    }
    ::close(fds[0]);
    if (m_display.empty()) return false;
    const std::string socket = "/tmp/.X11-unix/X" + m_display.substr(1);
    return waitUntil([&] { return exists(socket) || !m_child->running(); }, milliseconds(20000)) &&
           m_child->running();
  }
  /// Ends the server and waits until it is gone.
  void stop() {
    if (!m_child) return;
    m_child->signal(SIGTERM);
    if (!m_child->waitEnd(milliseconds(10000))) m_child->signal(SIGKILL);
    m_child->waitEnd(milliseconds(10000));
    m_child.reset();
  }
  const std::string& display() const { return m_display; }

 private:
  std::unique_ptr<Child> m_child;
  std::string m_display;
};

// ---- the component in this process ----

/// An out port of the test, connected to one in port of a component.
template <class T>
class Feeder {
 public:
  Feeder() : m_out("feeder", m_value), m_port(new RTC::DataOutPort("feeder", m_out, m_props)) {}
  ~Feeder() { m_port.reset(); }
  Feeder(const Feeder&) = delete;
  Feeder& operator=(const Feeder&) = delete;

  /// @return true when the component has the port and the connection was made
  bool connect(RTC::RTObject_impl& comp, const std::string& port_name) {
    RTC::PortBase* in = comp.getPort(port_name);
    if (in == nullptr) return false;
    RTC::ConnectorProfile profile;
    profile.name = "feeder_" + port_name;
    return RTC::connectPorts(*m_port, *in, profile) == RTC::RTC_OK;
  }
  bool write(const T& value) { return m_out.write(value); }

 private:
  T m_value;
  RTC::OutPort<T> m_out;
  RTC::Properties m_props;
  std::unique_ptr<RTC::DataOutPort> m_port;
};

inline RTC::TimedString text(const std::string& t) {
  RTC::TimedString s;
  s.data = t;
  return s;
}

template <class T, class E>
T sample(const std::vector<E>& values) {
  T s;
  s.data.length(static_cast<CORBA::ULong>(values.size()));
  for (std::size_t i = 0; i < values.size(); ++i) s.data[static_cast<CORBA::ULong>(i)] = values[i];
  return s;
}

inline RTC::TimedDoubleSeq doubles(const std::vector<double>& v) {
  return sample<RTC::TimedDoubleSeq>(v);
}
inline RTC::TimedLongSeq longs(const std::vector<CORBA::Long>& v) {
  return sample<RTC::TimedLongSeq>(v);
}

/// One run of the recording stand-in (the n-th gnuplot started by the host).
struct StandInRun {
  std::string dir;
  bool started() const { return exists(dir + "/stdin"); }
  pid_t pid() const { return static_cast<pid_t>(std::atol(readFile(dir + "/pid").c_str())); }
  std::vector<std::string> argv() const { return splitLines(readFile(dir + "/argv")); }
  std::string input() const { return readFile(dir + "/stdin"); }
  std::vector<std::string> events() const { return splitLines(readFile(dir + "/events")); }
  bool saw(const std::string& event) const { return count(events(), event) > 0; }
  /// Waits until its input holds `needle`.
  bool waitInput(const std::string& needle, milliseconds limit = milliseconds(20000)) const {
    return waitUntil([&] { return input().find(needle) != std::string::npos; }, limit);
  }
};

/// A manager in this process with Kurvana.so loaded, working in a private folder (the
/// component's data directory "./"), stderr captured, and (unless told otherwise) the
/// recording stand-in first on PATH. Components get externally triggered contexts unless a
/// periodic rate is given.
class Host {
 public:
  struct Options {
    bool standIn = true;
    double periodicRate = 0;  // 0: externally triggered contexts
    std::string workDir;      // empty: a fresh temporary folder
  };

  Host() : Host(Options()) {}
  explicit Host(const Options& options) {
    if (options.workDir.empty()) {
      m_ownDir.reset(new TempDir("kurvana-fault-host"));
      m_dir = m_ownDir->path();
    } else {
      m_dir = options.workDir;
    }
    m_oldCwd = std::filesystem::current_path().string();
    if (::chdir(m_dir.c_str()) != 0) throw std::runtime_error("chdir failed");
    m_record.reset(new TempDir("kurvana-fault-record"));
    const char* path = std::getenv("PATH");
    m_oldPath = path != nullptr ? path : "";
    if (options.standIn)
      ::setenv("PATH", (std::string(KURVANA_FAKE_GNUPLOT_DIR) + ":" + m_oldPath).c_str(), 1);
    ::setenv("KURVANA_FAKE_GNUPLOT_RECORD", m_record->path().c_str(), 1);
    ::unsetenv("KURVANA_FAKE_GNUPLOT_MODE");

    err.reset(new StderrCapture);
    mgr.reset(new RTC::Manager);
    if (options.periodicRate > 0) {
      mgr->getConfig().setProperty("exec_cx.periodic.type", "PeriodicExecutionContext");
      mgr->getConfig().setProperty("exec_cx.periodic.rate", std::to_string(options.periodicRate));
    } else {
      mgr->getConfig().setProperty("exec_cx.periodic.type", "ExtTrigExecutionContext");
    }
    if (!mgr->load(KURVANA_MODULE_PATH)) throw std::runtime_error("Kurvana.so did not load");
  }
  ~Host() {
    mgr.reset();
    err.reset();
    ::setenv("PATH", m_oldPath.c_str(), 1);
    ::unsetenv("KURVANA_FAKE_GNUPLOT_RECORD");
    ::unsetenv("KURVANA_FAKE_GNUPLOT_MODE");
    if (::chdir(m_oldCwd.c_str()) != 0) std::perror("chdir back");
  }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  /// A new instance with these configuration values (applied before its next callback).
  RTC::RTObject_impl& create(const std::map<std::string, std::string>& conf = {}) {
    RTC::RTObject_impl* comp = mgr->createComponent("Kurvana");
    if (comp == nullptr) throw std::runtime_error("createComponent failed");
    for (const auto& kv : conf) set(*comp, kv.first, kv.second);
    return *comp;
  }
  static void set(RTC::RTObject_impl& comp, const std::string& name, const std::string& value) {
    EXPECT_TRUE(comp.getConfigAdmin().setParameter(name, value)) << name;
  }
  RTC::ReturnCode_t activate(RTC::RTObject_impl& comp) {
    return mgr->activateComponent(comp.getInstanceName());
  }
  RTC::ReturnCode_t deactivate(RTC::RTObject_impl& comp) {
    return mgr->deactivateComponent(comp.getInstanceName());
  }
  RTC::LifeCycleState state(RTC::RTObject_impl& comp) {
    return mgr->getComponentState(comp.getInstanceName());
  }
  static void tick(RTC::RTObject_impl& comp, int cycles = 1) {
    auto* ec = dynamic_cast<RTC::ExtTrigExecutionContext*>(comp.getExecutionContext(0));
    if (ec == nullptr) throw std::runtime_error("no externally triggered context");
    for (int i = 0; i < cycles; ++i) ec->tick();
  }

  /// The n-th gnuplot the host started (1, 2, ...).
  StandInRun run(int n) const { return StandInRun{m_record->path() + "/" + std::to_string(n)}; }
  int runs() const {
    int n = 0;
    while (exists(m_record->path() + "/" + std::to_string(n + 1))) ++n;
    return n;
  }
  const std::string& dir() const { return m_dir; }
  std::string recordDir() const { return m_record->path(); }

  /// Entries of the working folder whose names start with "data", sorted ("./data...").
  std::vector<std::string> dataFiles() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(m_dir, ec)) {
      const std::string name = e.path().filename().string();
      if (name.rfind("data", 0) == 0) names.push_back("./" + name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::unique_ptr<StderrCapture> err;
  std::unique_ptr<RTC::Manager> mgr;

 private:
  std::unique_ptr<TempDir> m_ownDir;
  std::unique_ptr<TempDir> m_record;
  std::string m_dir;
  std::string m_oldCwd;
  std::string m_oldPath;
};

/// The paths that `aliases` (words separated by blanks) stand for in `comp`: sent through a
/// connected command feeder, read back from the last line of the stand-in run that holds as
/// many paths.
inline std::vector<std::string> resolve(Host& host, RTC::RTObject_impl& comp,
                                        Feeder<RTC::TimedString>& command, int run,
                                        const std::string& aliases, bool tick = true) {
  std::size_t words = 0;
  {
    std::istringstream in(aliases);
    for (std::string w; in >> w;) ++words;
  }
  command.write(text(aliases));
  if (tick) Host::tick(comp);
  std::vector<std::string> found;
  waitUntil([&] {
    for (const std::string& line : splitLines(host.run(run).input())) {
      std::vector<std::string> paths;
      std::istringstream in(line);
      for (std::string w; in >> w;) paths.push_back(w);
      if (paths.size() == words &&
          std::all_of(paths.begin(), paths.end(),
                      [](const std::string& p) { return p.rfind("./data", 0) == 0; })) {
        found = paths;
      }
    }
    return !found.empty();
  });
  return found;
}

}  // namespace fault
