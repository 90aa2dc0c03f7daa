// x11_fault_test.cpp: the real gnuplot on an X server of the test's own (Xvfb) while its viewer
// goes away: gnuplot_x11 killed, or the X server stopped and started again. Plotting must resume
// once a display is there again, and every command line must still reach gnuplot whole: after
// such a loss gnuplot 5.4 drops the first byte of every other line it reads, which the driver's
// leading blank on each line mends. Also: a `pause mouse` that never returns, then deactivation.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "fault_support.h"

namespace {

using fault::Feeder;
using fault::Host;
using fault::milliseconds;

class X11Fault : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fault::Xvfb::available() || ::access("/usr/bin/gnuplot", X_OK) != 0) {
      GTEST_SKIP() << "needs Xvfb and gnuplot";
    }
    m_x.reset(new fault::Xvfb);
    ASSERT_FALSE(m_x->display().empty()) << "Xvfb did not start";
    m_env.reset(new fault::ScopedEnv("DISPLAY", m_x->display().c_str()));
    Host::Options options;
    options.standIn = false;
    m_host.reset(new Host(options));
    m_comp = &m_host->create({{"pDoubleInPortNum", "1"},
                              {"gpPeriodicExecCommand", "plot\\_'double[0]'\\_with\\_lines"}});
    ASSERT_TRUE(m_command.connect(*m_comp, "Command"));
    ASSERT_EQ(m_host->activate(*m_comp), RTC::RTC_OK);
    ASSERT_TRUE(m_data.connect(*m_comp, "DoubleSeqData0"));
  }
  void TearDown() override {
    m_host.reset();
    m_env.reset();
    m_x.reset();
  }

  pid_t gnuplot() const {
    const std::vector<pid_t> g = fault::childrenNamed(::getpid(), "gnuplot");
    return g.size() == 1 ? g[0] : -1;
  }
  /// The viewer processes of gnuplot that still run (not zombies).
  std::vector<pid_t> viewers() const {
    std::vector<pid_t> out;
    for (pid_t pid : fault::childrenNamed(gnuplot(), "gnuplot_x11")) {
      if (fault::readFile("/proc/" + std::to_string(pid) + "/stat").find(") Z") ==
          std::string::npos)
        out.push_back(pid);
    }
    return out;
  }
  /// True once a gnuplot window is mapped on the display.
  bool windowShown() const {
    const std::string out = m_host->dir() + "/.xwininfo";
    fault::Child info(fault::withFiles(
        {"/usr/bin/xwininfo", "-root", "-tree", "-display", m_x->display()}, out, "/dev/null"));
    info.waitEnd(milliseconds(10000));
    return fault::readFile(out).find("Gnuplot") != std::string::npos;
  }
  void plotSample(int k) {
    std::vector<double> v;
    for (int i = 0; i < 50; ++i) v.push_back((i * k) % 17);
    m_data.write(fault::doubles(v));
    Host::tick(*m_comp);
  }
  /// Sends `lines` as one command text (lines separated by line feeds) and one cycle.
  void command(const std::string& lines) {
    m_command.write(fault::text(lines));
    Host::tick(*m_comp);
  }
  /// Has gnuplot print `n` numbered lines into a file, one command line each, and returns what
  /// the file holds once the last line arrived (or after the wait).
  std::string printLines(const std::string& tag, int n) {
    const std::string file = m_host->dir() + "/print-" + tag;
    std::string lines = "set print '" + file + "'";
    std::string want;
    for (int i = 1; i <= n; ++i) {
      lines += "\nprint '" + tag + "-" + std::to_string(i) + "'";
      want += tag + "-" + std::to_string(i) + "\n";
    }
    lines += "\nset print";
    command(lines);
    fault::waitUntil([&] { return fault::readFile(file) == want; }, milliseconds(15000));
    return fault::readFile(file);
  }
  static std::string numbered(const std::string& tag, int n) {
    std::string want;
    for (int i = 1; i <= n; ++i) want += tag + "-" + std::to_string(i) + "\n";
    return want;
  }
  /// Inline data (plot '-' ... e, also for stats) and a datablock, counted and summed by gnuplot.
  std::string inlineAndDatablock(const std::string& tag) {
    const std::string file = m_host->dir() + "/data-check-" + tag;
    command(
        "plot '-' using 1:2 with lines\n1 1\n2 4\n3 9\ne\n"
        "stats '-' using 1 nooutput\n1\n2\n3\ne\n"
        "$block << EOD\n5 6\n7 8\nEOD\n"
        "set print '" +
        file +
        "'\nprint STATS_records, STATS_sum\n"
        "stats $block using 1:2 nooutput\nprint STATS_records, STATS_sum_x, STATS_sum_y\nset "
        "print");
    const std::string want = "3 6.0\n2 12.0 14.0\n";
    fault::waitUntil([&] { return fault::readFile(file) == want; }, milliseconds(15000));
    return fault::readFile(file);
  }

  std::unique_ptr<fault::Xvfb> m_x;
  std::unique_ptr<fault::ScopedEnv> m_env;
  std::unique_ptr<Host> m_host;
  RTC::RTObject_impl* m_comp = nullptr;
  Feeder<RTC::TimedString> m_command;
  Feeder<RTC::TimedDoubleSeq> m_data;
};

// gnuplot_x11 killed: the next plot starts a new viewer with a window, and command lines,
// inline data and datablocks all arrive whole.
TEST_F(X11Fault, ViewerKilledThenPlottingResumes) {
  plotSample(1);
  ASSERT_TRUE(fault::waitUntil([&] { return viewers().size() == 1; }, milliseconds(20000),
                               milliseconds(20)))
      << "no gnuplot_x11";
  ASSERT_TRUE(
      fault::waitUntil([&] { return windowShown(); }, milliseconds(20000), milliseconds(100)));
  const pid_t first = viewers()[0];
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  ASSERT_TRUE(
      fault::waitUntil([&] { return viewers().empty(); }, milliseconds(20000), milliseconds(20)));

  for (int k = 2; k < 5; ++k) plotSample(k);
  ASSERT_TRUE(fault::waitUntil([&] { return viewers().size() == 1; }, milliseconds(20000),
                               milliseconds(20)))
      << "plotting did not resume";
  EXPECT_NE(viewers()[0], first);
  EXPECT_TRUE(
      fault::waitUntil([&] { return windowShown(); }, milliseconds(20000), milliseconds(100)));
  EXPECT_EQ(printLines("killed", 6), numbered("killed", 6));
  EXPECT_EQ(inlineAndDatablock("killed"), "3 6.0\n2 12.0 14.0\n");
  plotSample(9);
  EXPECT_EQ(printLines("again", 5), numbered("again", 5));
  EXPECT_EQ(m_host->state(*m_comp), RTC::ACTIVE_STATE);
}

// The X server stopped: plots fail ("unable to open display") and the viewer is gone; with the
// server back on the same display, plotting resumes and no command line loses a byte.
TEST_F(X11Fault, DisplayGoneAndBackThenPlottingResumes) {
  plotSample(1);
  ASSERT_TRUE(fault::waitUntil([&] { return viewers().size() == 1; }, milliseconds(20000),
                               milliseconds(20)));
  m_x->stop();
  ASSERT_TRUE(
      fault::waitUntil([&] { return viewers().empty(); }, milliseconds(20000), milliseconds(20)));
  for (int k = 2; k < 5; ++k) plotSample(k);  // gnuplot cannot open the display now
  EXPECT_EQ(printLines("gone", 4), numbered("gone", 4));

  ASSERT_TRUE(m_x->start());
  for (int k = 5; k < 8; ++k) plotSample(k);
  ASSERT_TRUE(fault::waitUntil([&] { return viewers().size() == 1; }, milliseconds(20000),
                               milliseconds(20)))
      << "plotting did not resume";
  EXPECT_TRUE(
      fault::waitUntil([&] { return windowShown(); }, milliseconds(20000), milliseconds(100)));
  EXPECT_EQ(printLines("back", 6), numbered("back", 6));
  EXPECT_EQ(inlineAndDatablock("back"), "3 6.0\n2 12.0 14.0\n");
  EXPECT_GT(gnuplot(), 0) << "gnuplot itself must still run";
}

// `pause mouse` never returns (gnuplot even ignores the end of its input meanwhile):
// deactivation closes the pipe, waits the driver's bound, stops gnuplot and its viewer.
TEST_F(X11Fault, PauseMouseThenDeactivationWithinTheBoundedWait) {
  plotSample(1);
  ASSERT_TRUE(fault::waitUntil([&] { return viewers().size() == 1; }, milliseconds(20000),
                               milliseconds(20)));
  EXPECT_EQ(printLines("before", 2), numbered("before", 2));
  const pid_t plot = gnuplot();
  command("pause mouse");
  plotSample(2);
  const auto begin = fault::Clock::now();
  EXPECT_EQ(m_host->deactivate(*m_comp), RTC::RTC_OK);
  EXPECT_LT(fault::secondsSince(begin), 8.0);
  EXPECT_TRUE(fault::processGone(plot));
  EXPECT_TRUE(fault::childrenNamed(::getpid(), "gnuplot").empty());
  EXPECT_TRUE(m_host->dataFiles().empty());
}

}  // namespace
