// rtcd end to end: a configuration file that preloads the test modules, precreates,
// preconnects (with a port that appears only at activation) and preactivates; a signal ends
// it cleanly with every component finalized and destroyed before its module is closed.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <kurvana/test/child.h>
#include <kurvana/test/files.h>
#include <kurvana/test/wait.h>

namespace {

using kurvana::test::indexOf;
using kurvana::test::readLines;
using kurvana::test::TempDir;
using kurvana::test::waitUntil;
using std::chrono::seconds;

// One rtcd process with its standard output and error in files; killed if still running
// when the object goes.
class Rtcd {
 public:
  // Spawning happens in the initializer list: the two output paths are set first, then spawn()
  // reads them to build the child. A failed start leaves an object whose started() is false, so
  // tests assert that before relying on the process.
  Rtcd(const std::vector<std::string>& args, const TempDir& dir, const std::string& log)
      : m_out(dir.file("stdout")), m_err(dir.file("stderr")), m_child(spawn(args, log)) {}

  bool started() const { return m_child.started(); }
  void signal(int sig) { m_child.signal(sig); }
  bool running() { return m_child.running(); }
  /// Waits for the exit; its code, or -1 for a death by signal or no exit within `timeout`.
  int exitCode(std::chrono::milliseconds timeout = seconds(60)) {
    return m_child.waitExit(timeout);
  }
  std::vector<std::string> out() const { return readLines(m_out); }
  std::vector<std::string> err() const { return readLines(m_err); }

 private:
  // Runs while m_child is still being constructed, so it may use only m_out, m_err and its
  // arguments.
  kurvana::test::Spawn spawn(const std::vector<std::string>& args, const std::string& log) const {
    kurvana::test::Spawn s;
    // By convention argv[0] is the program itself; the test's own arguments follow it.
    s.argv = {RTCD_PATH};
    s.argv.insert(s.argv.end(), args.begin(), args.end());
    // The child gets the same log path that the fixture reads back through log(), which is how a
    // test sees events inside the process.
    s.env = {"KURVANA_TEST_LOG=" + log};
    s.out = kurvana::test::Stream::file(m_out);
    s.err = kurvana::test::Stream::file(m_err);
    return s;
  }

  // Must stay declared before m_child: members are initialized in declaration order, and spawn()
  // reads both paths while m_child is being made.
  std::string m_out, m_err;
  kurvana::test::Child m_child;
};

// Fixture shared by all the tests here. Each test gets its own temporary directory holding
// rtc.conf, probe.conf, the event log and the child's captured output.
class RtcdTest : public ::testing::Test {
 protected:
  std::vector<std::string> log() const { return readLines(m_log); }
  // Reads the log file afresh on every call, so a polling loop sees lines added since the last
  // look. Each comparison adds 0 or 1 to the count.
  int countPrefix(const std::string& prefix) const {
    int n = 0;
    for (const auto& l : log()) n += l.compare(0, prefix.size(), prefix) == 0;
    return n;
  }
  bool logHas(const std::string& line) const { return indexOf(log(), line) >= 0; }
  std::string writeConf(const std::string& text) {
    const std::string path = dir.file("rtc.conf");
    kurvana::test::writeFile(path, text);
    return path;
  }

  // Declared before m_log, whose initializer calls dir.file().
  TempDir dir;
  std::string m_log = dir.file("events.log");
};

// The missing first folder in the load path shows that the search goes on to the next one.
// Instances are named by type plus a number, so Probe becomes Probe0. The unknown last key must
// pass without a message, since the test using this text expects an empty standard error.
const char kFullConf[] =
    "# everything a host does at start-up\n"
    "manager.modules.load_path: /nonexistent, " TEST_MODULE_DIR
    "\n"
    "manager.modules.preload: TestProbe.so, TestFlow.so\n"
    "manager.components.precreate: Probe, FlowSource, FlowSink\n"
    "# the sink's in port exists only once it is active\n"
    "manager.components.preconnect: FlowSource0.out:FlowSink0.in\n"
    "manager.components.preactivation: Probe0, FlowSink0, FlowSource0\n"
    "exec_cxt.periodic.type: PeriodicExecutionContext\n"
    "exec_cxt.periodic.rate: 200\n"
    "test.Probe.config_file: probe.conf\n"
    "some.unknown.key: is ignored\n";

class RtcdSignalTest : public RtcdTest, public ::testing::WithParamInterface<int> {};

TEST_P(RtcdSignalTest, RunsTheConfigurationAndShutsDownCleanly) {
  // The value 11 exists only in this file, so seeing it in the activation line proves that the
  // file was found and applied; the label is left unset and shows as none.
  kurvana::test::writeFile(dir.file("probe.conf"), "conf.default.value: 11\n");
  Rtcd rtcd({"-f", writeConf(kFullConf)}, dir, m_log);
  ASSERT_TRUE(rtcd.started());
  // Samples flow from the source through the connection made when the sink's port appeared.
  ASSERT_TRUE(waitUntil([&] { return countPrefix("FlowSink0 got ") >= 2; }, seconds(30)))
      << "stderr: " << ::testing::PrintToString(rtcd.err());
  // Polling for the first execution lets the activation line be checked once, without waiting: a
  // component is activated before it executes.
  ASSERT_TRUE(waitUntil([&] { return logHas("Probe0 onExecute"); }, seconds(30)));
  EXPECT_TRUE(logHas("Probe0 onActivated value=11 label=none"));  // file next to rtc.conf
  EXPECT_TRUE(rtcd.running());

  rtcd.signal(GetParam());
  // A process killed by the signal would give -1 here, so 0 shows that the host handled the signal
  // and returned by itself.
  EXPECT_EQ(rtcd.exitCode(), 0);
  EXPECT_TRUE(rtcd.out().empty()) << ::testing::PrintToString(rtcd.out());
  EXPECT_TRUE(rtcd.err().empty()) << ::testing::PrintToString(rtcd.err());

  // Read once, after the exit: all positions compared below then index the same finished list.
  const auto l = log();
  const kurvana::test::EndOrder end =
      kurvana::test::endOrder(l, {"Probe0", "FlowSource0", "FlowSink0"});
  EXPECT_EQ(end.fault, "");
  // A missing unload line gives a negative index and fails this comparison too.
  EXPECT_GT(indexOf(l, "unload TestProbe"), end.lastDestroy);
  EXPECT_GT(indexOf(l, "unload TestFlow"), end.lastDestroy);
}

// SIGHUP: the terminal was closed or the ssh session dropped.
INSTANTIATE_TEST_SUITE_P(TermIntAndHup, RtcdSignalTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP));

// Usage errors and unreadable files share exit code 2 and a single line on standard error, with
// nothing on standard output; --help is the opposite, with code 0 and its text on standard output.
TEST_F(RtcdTest, BadCommandLineOrUnreadableFileExitsWithOneLine) {
  const std::vector<std::vector<std::string>> cases = {
      {"-x"},
      {"-f"},
      {"stray"},
      {"-f", dir.file("missing.conf")},
      {"-o", "nokeyvalue"},
      {"-f", "/dev/zero"}};  // without line ends: read up to a limit, not into all memory
  for (const auto& args : cases) {
    Rtcd rtcd(args, dir, m_log);
    ASSERT_TRUE(rtcd.started());
    // Waiting for the exit comes before reading the output files, which are complete only then.
    EXPECT_EQ(rtcd.exitCode(), 2) << args[0];
    EXPECT_EQ(rtcd.err().size(), 1u) << ::testing::PrintToString(rtcd.err());
    EXPECT_TRUE(rtcd.out().empty());
  }
  Rtcd help({"--help"}, dir, m_log);
  EXPECT_EQ(help.exitCode(), 0);
  // An assertion, not an expectation, because the next line indexes the first element.
  ASSERT_FALSE(help.out().empty());
  EXPECT_EQ(help.out()[0], "usage: rtcd [-f rtc.conf] [-o key:value ...] [--script FILE]");
}

TEST_F(RtcdTest, FailedStepsAreReportedAndTheHostKeepsRunning) {
  // Values the converters take only in part, or not at all, are used as they say, and said.
  kurvana::test::writeFile(dir.file("probe.conf"),
                           "conf.default.value: 2.5\nconf.default.label: two words\n"
                           "conf.default.fail_activate: no\n");
  // The line without a separator is the fourth: load_path, preload and precreate come before it.
  // That is the number expected after the file's path in the first message.
  const std::string conf = writeConf("manager.modules.load_path: " TEST_MODULE_DIR
                                     "\n"
                                     "manager.modules.preload: TestProbe.so, Missing.so\n"
                                     "manager.components.precreate: Probe, NoSuchType\n"
                                     "this line has no separator\n"
                                     "test.Probe.config_file: probe.conf\n"
                                     "test.Probe.config_flie: probe.conf\n");
  // -o adds what the file lacks.
  Rtcd rtcd({"-f", conf, "-o", "manager.components.preactivation:Probe0"}, dir, m_log);
  // Once Probe0 executes, the start-up steps that produce the messages below are over, so standard
  // error can be read once.
  ASSERT_TRUE(waitUntil([&] { return logHas("Probe0 onExecute"); }, seconds(30)))
      << ::testing::PrintToString(rtcd.err());
  EXPECT_TRUE(logHas("Probe0 onActivated value=2 label=two"));
  const auto err = rtcd.err();
  // Seven messages: one malformed line, one missing module, one unknown key, three conversions and
  // one unknown type. It has to stop the test on a mismatch, as fixed positions up to 6 are used
  // below.
  ASSERT_EQ(err.size(), 7u) << ::testing::PrintToString(err);
  EXPECT_NE(err[0].find(conf + ":4"), std::string::npos) << err[0];
  EXPECT_NE(err[1].find("Missing.so"), std::string::npos) << err[1];
  EXPECT_EQ(err[2],
            "Manager: unknown configuration key 'test.Probe.config_flie' (ignored); did you mean "
            "'test.Probe.config_file'?");
  // Takes elements 3, 4 and 5; the end position 6 is excluded.
  const std::vector<std::string> conversions(err.begin() + 3, err.begin() + 6);
  EXPECT_EQ(conversions,
            (std::vector<std::string>{
                "Probe0: configuration parameter value: '2.5' is taken only in part; using '2'",
                "Probe0: configuration parameter label: 'two words' is taken only in part; using "
                "'two'",
                "Probe0: configuration parameter fail_activate: 'no' does not convert; using its "
                "default '0'"}));
  // Comes last because precreate lists Probe first, and the conversion messages belong to creating
  // Probe0.
  EXPECT_NE(err[6].find("NoSuchType"), std::string::npos) << err[6];
  EXPECT_TRUE(rtcd.running());
  rtcd.signal(SIGTERM);
  EXPECT_EQ(rtcd.exitCode(), 0);
  EXPECT_TRUE(logHas("destroy Probe0"));
}

TEST_F(RtcdTest, SecondSignalEndsAHangingShutdownAtOnce) {
  // A deactivation of 20 s outlasts the 15 s allowed below, so the test cannot pass by the
  // shutdown simply finishing.
  kurvana::test::writeFile(dir.file("probe.conf"), "conf.default.deactivate_ms: 20000\n");
  const std::string conf = writeConf("manager.modules.load_path: " TEST_MODULE_DIR
                                     "\n"
                                     "manager.modules.preload: TestProbe.so\n"
                                     "manager.components.precreate: Probe\n"
                                     "manager.components.preactivation: Probe0\n"
                                     "test.Probe.config_file: probe.conf\n");
  Rtcd rtcd({"-f", conf}, dir, m_log);
  ASSERT_TRUE(waitUntil([&] { return logHas("Probe0 onExecute"); }, seconds(30)));
  rtcd.signal(SIGTERM);
  // This line shows that the shutdown has reached the slow deactivation, so the next signal is
  // certain to arrive during it.
  ASSERT_TRUE(waitUntil([&] { return logHas("Probe0 onDeactivated"); }, seconds(30)));
  // Later than the same stop sent twice would come.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto t0 = std::chrono::steady_clock::now();
  rtcd.signal(SIGTERM);
  // Code 130 tells the forced exit from a clean one, which gives 0. The limit leaves room for the
  // 5 s grace period named in the second message.
  EXPECT_EQ(rtcd.exitCode(seconds(15)), 130);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(15));
  EXPECT_EQ(
      rtcd.err(),
      (std::vector<std::string>{
          "rtcd: second signal during shutdown; stopping gnuplot at once",
          "rtcd: the shutdown did not end within 5 s of the second signal; exiting at once"}));
}

}  // namespace
