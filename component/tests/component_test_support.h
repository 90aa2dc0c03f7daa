// component_test_support.h: the component tests' fixture: per test, Kurvana.so hosted in the test
// process (the shared KurvanaHost) with the recording gnuplot stand-in first on PATH, and a check
// that nothing of the component outlives the manager.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <kurvana/test/env.h>
#include <kurvana/test/feeder.h>
#include <kurvana/test/files.h>
#include <kurvana/test/kurvana_host.h>
#include <kurvana/test/processes.h>
#include <kurvana/test/stand_in.h>
#include <kurvana/test/stderr_capture.h>
#include <kurvana/test/wait.h>

namespace kurvana_test {

using kurvana::test::doubles;
using kurvana::test::exists;
using kurvana::test::Feeder;
using kurvana::test::floats;
using kurvana::test::KurvanaHost;
using kurvana::test::longs;
using kurvana::test::readFile;
using kurvana::test::ScopedEnv;
using kurvana::test::shorts;
using kurvana::test::splitLines;
using kurvana::test::StandInRun;
using kurvana::test::StderrCapture;
using kurvana::test::TempDir;
using kurvana::test::text;
using kurvana::test::waitUntil;

/// What the driver sends for these command lines: each line starts with one blank (a
/// guard against gnuplot's x11 terminal eating first bytes) and ends with a line feed.
inline std::string sent(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += " " + l + "\n";
  return out;
}

/// Per test: a fresh working folder (the component's data directory "./"), the stand-in on PATH,
/// a manager with Kurvana.so loaded and components on externally triggered contexts.
class ComponentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KurvanaHost::Options options;
    options.module = KURVANA_MODULE_PATH;
    if (m_standIn) options.standIn = KURVANA_FAKE_GNUPLOT_DIR;
    options.tag = "kurvana-comp";
    m_host.reset(new KurvanaHost(options));
    mgr = m_host->mgr.get();
    err = m_host->err.get();
  }

  void TearDown() override {
    if (!m_host) return;
    m_host->mgr.reset();  // shuts down: instances deactivated and destroyed, module unloaded
    mgr = nullptr;
    // Nothing of the component may outlive it: no data file, no gnuplot still reading.
    EXPECT_EQ(dataFiles(), std::vector<std::string>{});
    for (int n = 1; n <= m_host->runs(); ++n) {
      EXPECT_TRUE(run(n).ended()) << "gnuplot run " << n << " never saw the end of its input";
    }
    err = nullptr;
    m_host.reset();
  }

  /// A new instance with these configuration values (applied before its next callback).
  RTC::RTObject_impl* create(const std::map<std::string, std::string>& conf = {}) {
    return m_host->create(conf);
  }
  static void set(RTC::RTObject_impl& comp, const std::string& name, const std::string& value) {
    KurvanaHost::set(comp, name, value);
  }
  RTC::ReturnCode_t activate(RTC::RTObject_impl& comp) { return m_host->activate(comp); }
  RTC::ReturnCode_t deactivate(RTC::RTObject_impl& comp) { return m_host->deactivate(comp); }
  /// Two active instances of `ports` double ports each that announce different settings: `a`
  /// a separate position 2 and "replot", `b` 3 and "clear" (wrap in ASSERT_NO_FATAL_FAILURE).
  void activateTwoAnnouncing(const std::string& ports, RTC::RTObject_impl*& a,
                             RTC::RTObject_impl*& b) {
    a = create(
        {{"pDoubleInPortNum", ports}, {"gpSeparatePos", "2"}, {"gpPeriodicExecCommand", "replot"}});
    b = create(
        {{"pDoubleInPortNum", ports}, {"gpSeparatePos", "3"}, {"gpPeriodicExecCommand", "clear"}});
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(activate(*a), RTC::RTC_OK);
    ASSERT_EQ(activate(*b), RTC::RTC_OK);
  }
  /// Runs `cycles` cycles with a stand-in that keeps up (KurvanaHost::tickKeptUp).
  static void tick(RTC::RTObject_impl& comp, int cycles = 1) {
    KurvanaHost::tickKeptUp(comp, cycles);
  }
  static std::vector<std::string> ports(const RTC::RTObject_impl& comp) {
    return KurvanaHost::ports(comp);
  }
  StandInRun run(int n) const { return m_host->run(n); }
  /// Data files in the working folder, sorted.
  std::vector<std::string> dataFiles() const { return m_host->dataFiles(); }
  /// The paths the aliases stand for, through "Command" in one cycle (KurvanaHost::resolve).
  std::vector<std::string> resolve(RTC::RTObject_impl& comp, Feeder<RTC::TimedString>& command,
                                   int n, const std::string& aliases) {
    return m_host->resolve(comp, command, n, aliases);
  }

  /// False for tests of the real gnuplot: PATH is left as it is.
  bool m_standIn = true;
  std::unique_ptr<KurvanaHost> m_host;
  RTC::Manager* mgr = nullptr;
  StderrCapture* err = nullptr;
};

}  // namespace kurvana_test
