// fault_support.h: what the fault and bad-input tests add to the shared test support: the Kurvana
// host of the test process with a periodic or externally triggered context, children with their
// output in files, an X server of the test's own (Xvfb), and load-test durations.
#pragma once

#include <kurvana/noncopyable.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <kurvana/fd.h>
#include <kurvana/test/child.h>
#include <kurvana/test/env.h>
#include <kurvana/test/feeder.h>
#include <kurvana/test/files.h>
#include <kurvana/test/kurvana_host.h>
#include <kurvana/test/processes.h>
#include <kurvana/test/stand_in.h>
#include <kurvana/test/stderr_capture.h>
#include <kurvana/test/wait.h>

namespace fault {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

using kurvana::test::Child;
using kurvana::test::childrenNamed;
using kurvana::test::childrenOf;
using kurvana::test::countOf;
using kurvana::test::doubles;
using kurvana::test::exists;
using kurvana::test::Feeder;
using kurvana::test::longs;
using kurvana::test::processGone;
using kurvana::test::readFile;
using kurvana::test::ScopedEnv;
using kurvana::test::splitLines;
using kurvana::test::StandInRun;
using kurvana::test::StderrCapture;
using kurvana::test::text;
using kurvana::test::waitUntil;
using kurvana::test::writeFile;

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

/// How to start `args` with its standard output and error in the files `out` and `err` (empty:
/// inherited) and standard input from /dev/null; `env` as Spawn::env; `cwd` empty: ours.
inline kurvana::test::Spawn withFiles(std::vector<std::string> args, const std::string& out,
                                      const std::string& err, std::vector<std::string> env = {},
                                      std::string cwd = std::string()) {
  using kurvana::test::Stream;
  kurvana::test::Spawn spawn;
  spawn.argv = std::move(args);
  spawn.env = std::move(env);
  spawn.cwd = std::move(cwd);
  spawn.out = out.empty() ? Stream::inherit() : Stream::file(out);
  spawn.err = err.empty() ? Stream::inherit() : Stream::file(err);
  return spawn;
}

/// An X server of its own (Xvfb) on a display number it picks itself (-displayfd); stop() and
/// start() again keep the number.
class Xvfb : private kurvana::NonCopyable {
 public:
  Xvfb() { start(); }
  ~Xvfb() { stop(); }

  static bool available() { return ::access("/usr/bin/Xvfb", X_OK) == 0; }

  /// Starts the server (on the same display as before, if it ran before); true once it takes
  /// connections.
  bool start() {
    if (m_child) return true;
    // The server writes its display number into the write end, which it must inherit: no
    // close-on-exec here, and the pipe is closed again right after the start.
    kurvana::Pipe numberPipe;
    if (kurvana::makePipe(numberPipe, 0) != 0) return false;
    std::vector<std::string> args = {"/usr/bin/Xvfb"};
    if (!m_display.empty()) args.push_back(m_display);
    for (const char* a : {"-screen", "0", "800x600x24", "-nolisten", "tcp", "-noreset"})
      args.push_back(a);
    if (m_display.empty()) {
      args.push_back("-displayfd");
      args.push_back(std::to_string(numberPipe.write.get()));
    }
    m_child.reset(new Child(withFiles(args, "/dev/null", "/dev/null")));
    numberPipe.write.reset();
    if (m_display.empty()) {
      std::string number;
      char c;
      const auto deadline = Clock::now() + milliseconds(20000);
      while (Clock::now() < deadline && ::read(numberPipe.read.get(), &c, 1) == 1 && c != '\n')
        number += c;
      if (!number.empty()) m_display = ":" + number;
    }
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

/// The Kurvana host of the fault tests (KurvanaHost): by default with the recording stand-in
/// first on PATH and externally triggered contexts, in a fresh working folder.
class Host : public kurvana::test::KurvanaHost {
 public:
  struct Options {
    bool standIn = true;
    double periodicRate = 0;  // 0: externally triggered contexts
    std::string workDir;      // empty: a fresh temporary folder
  };

  Host() : Host(Options()) {}
  explicit Host(const Options& options) : KurvanaHost(hostOptions(options)) {}

  /// A new instance with these configuration values (applied before its next callback).
  /// Throws std::runtime_error when the manager refuses it.
  RTC::RTObject_impl& create(const std::map<std::string, std::string>& conf = {}) {
    RTC::RTObject_impl* comp = KurvanaHost::create(conf);
    if (comp == nullptr) throw std::runtime_error("createComponent failed");
    return *comp;
  }
  std::string recordDir() const { return record().dir; }

 private:
  static KurvanaHost::Options hostOptions(const Options& options) {
    KurvanaHost::Options o;
    o.module = KURVANA_MODULE_PATH;
    if (options.standIn) o.standIn = KURVANA_FAKE_GNUPLOT_DIR;
    o.periodicRate = options.periodicRate;
    o.workDir = options.workDir;
    o.tag = "kurvana-fault-host";
    return o;
  }
};

/// The paths that `aliases` stand for in `comp` (KurvanaHost::resolve).
inline std::vector<std::string> resolve(Host& host, RTC::RTObject_impl& comp,
                                        Feeder<RTC::TimedString>& command, int run,
                                        const std::string& aliases, bool tick = true) {
  return host.resolve(comp, command, run, aliases, tick);
}

/// Activates `comp` and expects the attempt to fail with `message` once on stderr and abort
/// cleanly: the error state, only "Command" left, no data file.
inline void expectFailedActivation(Host& host, RTC::RTObject_impl& comp,
                                   const std::string& message) {
  host.err->take();
  EXPECT_NE(host.activate(comp), RTC::RTC_OK);
  const std::vector<std::string> lines = host.err->take();
  EXPECT_EQ(countOf(lines, message), 1u) << ::testing::PrintToString(lines);
  EXPECT_EQ(host.state(comp), RTC::ERROR_STATE);
  EXPECT_EQ(comp.getPortNames(), (std::vector<std::string>{"Command"}));
  EXPECT_TRUE(host.dataFiles().empty());
}

}  // namespace fault
