// rtcd_fault_test.cpp: the host program rtcd with Kurvana and signal sources, ended by SIGTERM,
// SIGINT or SIGHUP while busy: it must exit cleanly and leave no data file, no temporary file
// and no child behind; also with a `pause mouse` pending in the real gnuplot, within the
// driver's bounded wait.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "fault_support.h"

namespace {

using fault::milliseconds;

// A host configuration: Kurvana0 with three data ports fed by signal sources at `rate` Hz.
std::string hostConfig(const std::string& dir, int rate, int samples) {
  fault::writeFile(dir + "/kurvana.conf",
                   "conf.default.pDoubleInPortNum: 2\n"
                   "conf.default.pLongInPortNum: 1\n"
                   "conf.default.gpSeparatePos: 10:10:10\n"
                   "conf.default.gpPeriodicExecCommand: " +
                       std::string(rate > 100 ? "plot\\_'double[0]',\\_'double[1]',\\_'long[0]'"
                                              : "plot\\_'double[0]';\\_pause\\_mouse") +
                       "\n");
  fault::writeFile(dir + "/source.conf",
                   "conf.default.waveform: sine\nconf.default.length: " + std::to_string(samples) +
                       "\nconf.default.amplitude: 1000\n");
  fault::writeFile(
      dir + "/rtc.conf",
      "manager.modules.load_path: " KURVANA_MODULE_DIR
      "\n"
      "manager.modules.preload: Kurvana.so, SignalSource.so\n"
      "manager.components.precreate: Kurvana, SignalSource, SignalSource\n"
      "manager.components.preconnect: SignalSource0.DoubleOut:Kurvana0.DoubleSeqData0, "
      "SignalSource1.DoubleOut:Kurvana0.DoubleSeqData1, "
      "SignalSource0.LongOut:Kurvana0.LongSeqData0\n"
      "manager.components.preactivation: Kurvana0, SignalSource0, SignalSource1\n"
      "exec_cx.periodic.type: PeriodicExecutionContext\n"
      "exec_cx.periodic.rate: " +
          std::to_string(rate) +
          "\n"
          "generic.Kurvana.config_file: " +
          dir + "/kurvana.conf\n" + "example.SignalSource.config_file: " + dir + "/source.conf\n");
  return dir + "/rtc.conf";
}

// Names in `dir` that a data file or its temporary file would have.
std::vector<std::string> dataNames(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("data", 0) == 0) out.push_back(name);
  }
  return out;
}

std::size_t lineCount(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    ++n;
  return n;
}

class RtcdSignal : public ::testing::TestWithParam<int> {};

// SIGTERM, SIGINT or SIGHUP while three ports take 20,000-value samples at 1 kHz and every cycle
// plots: exit code 0, all data files removed, gnuplot and every other child of rtcd gone.
TEST_P(RtcdSignal, DuringHeavyLoadLeavesNoDataFileAndNoChild) {
  fault::TempDir work("kurvana-fault-rtcd");
  fault::TempDir record("kurvana-fault-rtcd-record");
  const std::string conf = hostConfig(work.path(), 1000, 20000);
  fault::Child rtcd(
      fault::withFiles({RTCD_PATH, "-f", conf}, work.file("stdout"), work.file("stderr"),
                       {"PATH=" + std::string(KURVANA_FAKE_GNUPLOT_DIR) + ":" + std::getenv("PATH"),
                        "KURVANA_FAKE_GNUPLOT_RECORD=" + record.path()},
                       work.path()));
  ASSERT_TRUE(rtcd.started());
  const std::string input = record.path() + "/1/stdin";
  // Running and plotting: a few hundred plot commands have reached gnuplot; then a while
  // longer under that load.
  ASSERT_TRUE(fault::waitUntil([&] { return lineCount(fault::readFile(input), " plot '") >= 200; },
                               milliseconds(60000), milliseconds(50)))
      << fault::readFile(work.file("stderr"));
  std::this_thread::sleep_for(milliseconds(1500));
  const std::vector<std::string> names =
      dataNames(work.path());  // a rewrite's temporary file may be there too
  EXPECT_EQ(std::count_if(names.begin(), names.end(),
                          [](const std::string& n) { return n.find('.') == std::string::npos; }),
            3);
  const std::vector<pid_t> children = fault::childrenOf(rtcd.pid());
  const pid_t gnuplot =
      static_cast<pid_t>(std::atol(fault::readFile(record.path() + "/1/pid").c_str()));
  ASSERT_GT(gnuplot, 0);
  EXPECT_NE(std::find(children.begin(), children.end(), gnuplot), children.end());

  const auto begin = fault::Clock::now();
  rtcd.signal(GetParam());
  ASSERT_TRUE(rtcd.waitEnd(milliseconds(30000))) << "rtcd did not end";
  EXPECT_LT(fault::secondsSince(begin), 15.0);
  EXPECT_EQ(rtcd.exitCode(), 0) << "signal " << rtcd.termSignal() << "\n"
                                << fault::readFile(work.file("stderr"));
  EXPECT_EQ(dataNames(work.path()), std::vector<std::string>{});
  for (pid_t child : children) EXPECT_TRUE(fault::processGone(child)) << child;
  EXPECT_TRUE(fault::processGone(gnuplot));
  const std::vector<std::string> events =
      fault::splitLines(fault::readFile(record.path() + "/1/events"));
  EXPECT_EQ(events, std::vector<std::string>{"eof"})
      << "gnuplot sees the end of its input and nothing else";
  EXPECT_EQ(fault::readFile(work.file("stdout")), "");
}

// SIGHUP: the terminal was closed or the ssh session dropped.
INSTANTIATE_TEST_SUITE_P(Signals, RtcdSignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGTERM  ? "SIGTERM"
                                              : info.param == SIGINT ? "SIGINT"
                                                                     : "SIGHUP");
                         });

// How a stop reaches rtcd: one signal sent twice within a millisecond, or to rtcd and then to
// its process group (as GNU timeout does), is one stop: a clean shutdown, exit code 0. A second
// signal later cuts the waiting short: exit code 130, and still no data file and no gnuplot
// left. gnuplot is the stand-in that keeps running at the end of its input until SIGTERM, so
// that the shutdown has a wait (3 s) to cut; each case runs a few times, the first two being
// about timing.
TEST(RtcdStops, OneStopSentTwiceIsCleanAndASecondSignalLeavesNothingEither) {
  struct Case {
    const char* name;
    int delayMs;  // between the two signals
    bool group;   // the second goes to the process group
    int exitCode;
  };
  const Case cases[] = {
      {"twice at once", 0, false, 0},
      {"to rtcd and its group", 0, true, 0},
      {"a second signal later", 400, false, 130},
  };
  for (const Case& c : cases) {
    for (int run = 0; run < 3; ++run) {
      SCOPED_TRACE(std::string(c.name) + ", run " + std::to_string(run));
      fault::TempDir work("kurvana-fault-stops");
      fault::TempDir record("kurvana-fault-stops-record");
      const std::string conf = hostConfig(work.path(), 200, 100);
      kurvana::test::Spawn spawn = fault::withFiles(
          {RTCD_PATH, "-f", conf}, work.file("stdout"), work.file("stderr"),
          {"PATH=" + std::string(KURVANA_FAKE_GNUPLOT_DIR) + ":" + std::getenv("PATH"),
           "KURVANA_FAKE_GNUPLOT_RECORD=" + record.path(), "KURVANA_FAKE_GNUPLOT_MODE=hang"},
          work.path());
      spawn.ownGroup = true;
      fault::Child rtcd(spawn);
      ASSERT_TRUE(rtcd.started());
      ASSERT_TRUE(fault::waitUntil(
          [&] { return lineCount(fault::readFile(record.path() + "/1/stdin"), " plot '") >= 5; },
          milliseconds(30000), milliseconds(20)))
          << fault::readFile(work.file("stderr"));
      const pid_t gnuplot =
          static_cast<pid_t>(std::atol(fault::readFile(record.path() + "/1/pid").c_str()));
      ASSERT_GT(gnuplot, 0);

      const auto begin = fault::Clock::now();
      rtcd.signal(SIGINT);
      if (c.delayMs > 0) std::this_thread::sleep_for(milliseconds(c.delayMs));
      if (c.group) {
        rtcd.signalGroup(SIGINT);
      } else {
        rtcd.signal(SIGINT);
      }
      ASSERT_TRUE(rtcd.waitEnd(milliseconds(30000))) << "rtcd did not end";
      const double took = fault::secondsSince(begin);
      const std::string err = fault::readFile(work.file("stderr"));
      EXPECT_EQ(rtcd.exitCode(), c.exitCode) << err;
      EXPECT_EQ(dataNames(work.path()), std::vector<std::string>{}) << err;
      EXPECT_TRUE(fault::processGone(gnuplot));
      const bool forced =
          err.find("rtcd: second signal during shutdown; stopping gnuplot at once") !=
          std::string::npos;
      EXPECT_EQ(forced, c.exitCode == 130) << err;
      // The stand-in outlives the end of its input: only the forced stop ends it before the
      // driver's 3 s wait does.
      if (c.exitCode == 130) {
        EXPECT_LT(took, 2.5) << err;
      } else {
        EXPECT_GT(took, 2.5) << err;
      }
    }
  }
}

// The real gnuplot in `pause mouse` (its periodic command pauses after each plot): SIGTERM ends
// rtcd within the driver's bound (3 s, then gnuplot is stopped), cleanly, with nothing left; a
// second SIGTERM half a second later ends it at once, gnuplot and its window process with it,
// and still with nothing left.
class RtcdPauseMouse : public ::testing::TestWithParam<bool> {};

TEST_P(RtcdPauseMouse, SigtermCompletesWithinTheBoundedWait) {
  const bool second = GetParam();
  if (!fault::Xvfb::available() || ::access("/usr/bin/gnuplot", X_OK) != 0)
    GTEST_SKIP() << "needs Xvfb and gnuplot";
  fault::Xvfb x;
  ASSERT_FALSE(x.display().empty());
  fault::TempDir work("kurvana-fault-rtcd-pause");
  const std::string conf = hostConfig(work.path(), 20, 100);
  fault::Child rtcd(fault::withFiles({RTCD_PATH, "-f", conf}, work.file("stdout"),
                                     work.file("stderr"), {"DISPLAY=" + x.display()}, work.path()));
  ASSERT_TRUE(rtcd.started());
  pid_t gnuplot = -1;
  pid_t window = -1;
  ASSERT_TRUE(fault::waitUntil(
      [&] {
        const std::vector<pid_t> g = fault::childrenNamed(rtcd.pid(), "gnuplot");
        if (g.size() == 1) gnuplot = g[0];
        const std::vector<pid_t> w =
            gnuplot > 0 ? fault::childrenNamed(gnuplot, "gnuplot_x11") : std::vector<pid_t>{};
        if (w.size() == 1) window = w[0];
        return window > 0;
      },
      milliseconds(30000), milliseconds(20)))
      << fault::readFile(work.file("stderr"));
  std::this_thread::sleep_for(milliseconds(500));  // the pause is pending, more commands queue up

  const auto begin = fault::Clock::now();
  rtcd.signal(SIGTERM);
  if (second) {
    std::this_thread::sleep_for(milliseconds(500));
    rtcd.signal(SIGTERM);
  }
  ASSERT_TRUE(rtcd.waitEnd(milliseconds(30000))) << "rtcd did not end";
  const double took = fault::secondsSince(begin);
  EXPECT_LT(took, second ? 2.5 : 10.0);
  EXPECT_EQ(rtcd.exitCode(), second ? 130 : 0) << fault::readFile(work.file("stderr"));
  EXPECT_TRUE(fault::processGone(gnuplot));
  EXPECT_TRUE(fault::waitUntil([&] { return fault::processGone(window); }, milliseconds(2000)));
  EXPECT_EQ(dataNames(work.path()), std::vector<std::string>{});
  const std::vector<std::string> err = fault::splitLines(fault::readFile(work.file("stderr")));
  EXPECT_EQ(
      fault::countOf(
          err, "Error in Gnuplot::finalize(): gnuplot did not exit at end of input, stopping it"),
      second ? 0u : 1u)
      << fault::readFile(work.file("stderr"));
  EXPECT_EQ(fault::countOf(err, "rtcd: second signal during shutdown; stopping gnuplot at once"),
            second ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Signals, RtcdPauseMouse, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "TwoSignals" : "OneSignal");
                         });

}  // namespace
