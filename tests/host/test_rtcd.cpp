// rtcd end to end: a configuration file that preloads the test modules, precreates,
// preconnects (with a port that appears only at activation) and preactivates; a signal ends
// it cleanly with every component finalized and destroyed before its module is closed.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "runtime_test_support.h"

// POSIX leaves it to the program to declare this variable; the constructor below copies the
// environment from it.
extern char** environ;

namespace {

using rtm_test::indexOf;

// One rtcd process with its standard output and error in files; killed if still running
// when the object goes.
class Rtcd {
 public:
  // Builds the argument and environment arrays, sends the child's output to files and starts it.
  // Nothing is thrown on failure: m_pid becomes -1 and started() reports it.
  Rtcd(const std::vector<std::string>& args, const rtm_test::TempDir& dir, const std::string& log)
      : m_out(dir.file("stdout")), m_err(dir.file("stderr")) {
    std::vector<std::string> argv{RTCD_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    // posix_spawn wants an array of char pointers ended by a null. The pointers refer into argv's
    // strings, so they are taken only after the last insertion; a later one could move the strings
    // and leave the pointers dangling.
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(&a[0]);
    cargv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      // 17 is the length of the prefix including the equals sign. An inherited entry is dropped so
      // that the child finds just the one added below.
      if (std::string(*e).compare(0, 17, "KURVANA_TEST_LOG=") != 0) env.push_back(*e);
    }
    env.push_back("KURVANA_TEST_LOG=" + log);
    std::vector<char*> cenv;
    // As with the arguments, pointers are taken only once env is complete.
    for (std::string& e : env) cenv.push_back(&e[0]);
    cenv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Descriptors 1 and 2 are standard output and error. O_TRUNC empties what an earlier run in
    // the same directory wrote, which the loop over bad command lines needs to count one line per
    // run.
    posix_spawn_file_actions_addopen(&fa, 1, m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // posix_spawn returns an error number, with 0 for success, and does not search PATH: the first
    // argument must be a usable path.
    if (posix_spawn(&m_pid, cargv[0], &fa, nullptr, cargv.data(), cenv.data()) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  // Kills and reaps a child that is still owned, so a failed assertion leaves neither a stray
  // process nor a zombie. After running() has reaped the child, m_pid is -1 and nothing is sent to
  // a number the system may have reused.
  ~Rtcd() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      int status;
      ::waitpid(m_pid, &status, 0);
    }
  }
  // Not copyable, since two objects would both kill and wait for the same process.
  Rtcd(const Rtcd&) = delete;
  Rtcd& operator=(const Rtcd&) = delete;

  bool started() const { return m_pid > 0; }
  void signal(int sig) { ::kill(m_pid, sig); }
  // Besides answering, this collects the exit: the first call after the child ends reaps it,
  // stores its status and clears m_pid. Later calls return false without asking the system again.
  bool running() {
    if (m_pid <= 0) return false;
    int status;
    // With WNOHANG the call returns at once, giving 0 while the child still runs and its pid once
    // it has ended.
    const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) {
      m_pid = -1;
      // Must be kept now: the system hands out an exit status only once.
      m_status = status;
      return false;
    }
    return true;
  }
  /// Wait for the exit; its code, or -1 for a death by signal or no exit within `seconds`.
  int exitCode(double seconds = 60.0) {
    // Polls running(), which also stores the status decoded below.
    rtm_test::waitFor([&] { return !running(); }, seconds);
    // The pid is still set only when the wait ran out of time; the child is left running, for the
    // destructor to end.
    if (m_pid > 0) return -1;
    return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
  }
  std::vector<std::string> out() const { return rtm_test::readLines(m_out); }
  std::vector<std::string> err() const { return rtm_test::readLines(m_err); }

 private:
  std::string m_out, m_err;
  // Positive while there is a child not yet reaped, -1 otherwise.
  pid_t m_pid = -1;
  // The raw status from waitpid, to be read through the W macros; exitCode() decodes it.
  int m_status = 0;
};

class RtcdTest : public ::testing::Test {
 protected:
  std::vector<std::string> log() const { return rtm_test::readLines(m_log); }
  // Counts the lines that start with the prefix, from a fresh read of the log each time, so it
  // suits polling.
  int countPrefix(const std::string& prefix) const {
    int n = 0;
    for (const auto& l : log()) n += l.compare(0, prefix.size(), prefix) == 0;
    return n;
  }
  bool logHas(const std::string& line) const { return indexOf(log(), line) >= 0; }
  std::string writeConf(const std::string& text) {
    const std::string path = dir.file("rtc.conf");
    rtm_test::writeFile(path, text);
    return path;
  }

  // Has to precede m_log, which is initialized from it.
  rtm_test::TempDir dir;
  std::string m_log = dir.file("events.log");
};

// FlowSink0 is listed for activation before FlowSource0, while the connection names a port that
// does not exist when the components are created, so the host has to make the connection later.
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

// Adds the signal number as a parameter, so every signal runs as its own test with a fresh
// directory and process.
class RtcdSignalTest : public RtcdTest, public ::testing::WithParamInterface<int> {};

TEST_P(RtcdSignalTest, RunsTheConfigurationAndShutsDownCleanly) {
  rtm_test::writeFile(dir.file("probe.conf"), "conf.default.value: 11\n");
  Rtcd rtcd({"-f", writeConf(kFullConf)}, dir, m_log);
  // Stops here if the process did not start, rather than waiting 30 s for samples that cannot
  // come.
  ASSERT_TRUE(rtcd.started());
  // Samples flow from the source through the connection made when the sink's port appeared.
  ASSERT_TRUE(rtm_test::waitFor([&] { return countPrefix("FlowSink0 got ") >= 2; }, 30.0))
      << "stderr: " << ::testing::PrintToString(rtcd.err());
  ASSERT_TRUE(rtm_test::waitFor([&] { return logHas("Probe0 onExecute"); }, 30.0));
  EXPECT_TRUE(logHas("Probe0 onActivated value=11 label=none"));  // file next to rtc.conf
  // Confirms that the host stays up by itself, so the exit below is due to the signal.
  EXPECT_TRUE(rtcd.running());

  rtcd.signal(GetParam());
  EXPECT_EQ(rtcd.exitCode(), 0);
  EXPECT_TRUE(rtcd.out().empty()) << ::testing::PrintToString(rtcd.out());
  EXPECT_TRUE(rtcd.err().empty()) << ::testing::PrintToString(rtcd.err());

  const auto l = log();
  // Ends up as the position of the last destroy line of the three components. Starting at -1 keeps
  // the unload checks failing when no line is found at all.
  int lastDestroy = -1;
  for (const char* name : {"Probe0", "FlowSource0", "FlowSink0"}) {
    const std::string n = name;
    const int deact = indexOf(l, n + " onDeactivated");
    const int fin = indexOf(l, n + " onFinalize");
    // Each position must be greater than the one before: with deactivation at 10, finalizing at 12
    // and destruction at 15 all three checks pass. A missing line has a negative position and
    // breaks the chain.
    const int destroy = indexOf(l, "destroy " + n);
    EXPECT_GE(deact, 0) << n;
    EXPECT_GT(fin, deact) << n;
    EXPECT_GT(destroy, fin) << n;
    lastDestroy = std::max(lastDestroy, destroy);
  }
  // Both modules are held to the last destruction of any component, not just of their own.
  EXPECT_GT(indexOf(l, "unload TestProbe"), lastDestroy);
  EXPECT_GT(indexOf(l, "unload TestFlow"), lastDestroy);
}

// SIGHUP: the terminal was closed or the ssh session dropped.
INSTANTIATE_TEST_SUITE_P(TermIntAndHup, RtcdSignalTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP));

// Covers an unknown option, an option without its argument, a stray word, a missing file, a
// setting without a separator and an endless file.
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
    // The argument printed on failure tells which case broke.
    EXPECT_EQ(rtcd.exitCode(), 2) << args[0];
    EXPECT_EQ(rtcd.err().size(), 1u) << ::testing::PrintToString(rtcd.err());
    EXPECT_TRUE(rtcd.out().empty());
  }
  Rtcd help({"--help"}, dir, m_log);
  EXPECT_EQ(help.exitCode(), 0);
  ASSERT_FALSE(help.out().empty());
  EXPECT_EQ(help.out()[0], "usage: rtcd [-f rtc.conf] [-o key:value ...] [--script FILE]");
}

TEST_F(RtcdTest, FailedStepsAreReportedAndTheHostKeepsRunning) {
  // Values the converters take only in part, or not at all, are used as they say, and said.
  rtm_test::writeFile(dir.file("probe.conf"),
                      "conf.default.value: 2.5\nconf.default.label: two words\n"
                      "conf.default.fail_activate: no\n");
  // Mixes good and bad entries in the same lists: TestProbe.so and Probe must still be loaded and
  // created although their neighbours fail.
  const std::string conf = writeConf("manager.modules.load_path: " TEST_MODULE_DIR
                                     "\n"
                                     "manager.modules.preload: TestProbe.so, Missing.so\n"
                                     "manager.components.precreate: Probe, NoSuchType\n"
                                     "this line has no separator\n"
                                     "test.Probe.config_file: probe.conf\n"
                                     "test.Probe.config_flie: probe.conf\n");
  // -o adds what the file lacks.
  Rtcd rtcd({"-f", conf, "-o", "manager.components.preactivation:Probe0"}, dir, m_log);
  ASSERT_TRUE(rtm_test::waitFor([&] { return logHas("Probe0 onExecute"); }, 30.0))
      << ::testing::PrintToString(rtcd.err());
  // 2.5 is cut to 2 and the label to its first word. The unusable fail_activate falls back to 0,
  // and activation goes ahead.
  EXPECT_TRUE(logHas("Probe0 onActivated value=2 label=two"));
  const auto err = rtcd.err();
  // Checked before the fixed positions below are used, as a shorter list would be read past its
  // end.
  ASSERT_EQ(err.size(), 7u) << ::testing::PrintToString(err);
  EXPECT_NE(err[0].find(conf + ":4"), std::string::npos) << err[0];
  EXPECT_NE(err[1].find("Missing.so"), std::string::npos) << err[1];
  EXPECT_EQ(err[2],
            "Manager: unknown configuration key 'test.Probe.config_flie' (ignored); did you mean "
            "'test.Probe.config_file'?");
  const std::vector<std::string> conversions(err.begin() + 3, err.begin() + 6);
  EXPECT_EQ(conversions,
            (std::vector<std::string>{
                "Probe0: configuration parameter value: '2.5' is taken only in part; using '2'",
                "Probe0: configuration parameter label: 'two words' is taken only in part; using "
                "'two'",
                "Probe0: configuration parameter fail_activate: 'no' does not convert; using its "
                "default '0'"}));
  EXPECT_NE(err[6].find("NoSuchType"), std::string::npos) << err[6];
  // None of the seven reported failures may end the host; it still has to stop cleanly on the
  // signal.
  EXPECT_TRUE(rtcd.running());
  rtcd.signal(SIGTERM);
  EXPECT_EQ(rtcd.exitCode(), 0);
  EXPECT_TRUE(logHas("destroy Probe0"));
}

// The slow deactivation, 20 s from probe.conf, keeps the first shutdown busy while the second
// signal arrives.
TEST_F(RtcdTest, SecondSignalEndsAHangingShutdownAtOnce) {
  rtm_test::writeFile(dir.file("probe.conf"), "conf.default.deactivate_ms: 20000\n");
  const std::string conf = writeConf("manager.modules.load_path: " TEST_MODULE_DIR
                                     "\n"
                                     "manager.modules.preload: TestProbe.so\n"
                                     "manager.components.precreate: Probe\n"
                                     "manager.components.preactivation: Probe0\n"
                                     "test.Probe.config_file: probe.conf\n");
  Rtcd rtcd({"-f", conf}, dir, m_log);
  ASSERT_TRUE(rtm_test::waitFor([&] { return logHas("Probe0 onExecute"); }, 30.0));
  rtcd.signal(SIGTERM);
  ASSERT_TRUE(rtm_test::waitFor([&] { return logHas("Probe0 onDeactivated"); }, 30.0));
  // Taken just before the second signal, so only the time from that signal to the exit is
  // measured.
  const auto t0 = std::chrono::steady_clock::now();
  rtcd.signal(SIGTERM);
  // The wait of 15 s is shorter than the deactivation, so only a forced exit can meet it; 130
  // marks that exit, where a clean one gives 0.
  EXPECT_EQ(rtcd.exitCode(15.0), 130);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(15));
  EXPECT_EQ(rtcd.err(),
            std::vector<std::string>{"rtcd: second signal during shutdown; exiting at once"});
}

}  // namespace
