// gnuplot_fault_test.cpp: a Kurvana instance in this process while its gnuplot misbehaves: killed,
// quit by a command, missing from the search path, not ending at the end of its input, or no
// longer reading it. The host must keep running its cycles, keep writing the data files, stop
// within the driver's bounded wait, and plot again after a new activation.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "fault_support.h"

namespace {

using fault::Feeder;
using fault::Host;
using fault::milliseconds;

// One double port, a periodic plot of it, and feeders for the port and for "Command".
class GnuplotFault : public ::testing::Test {
 protected:
  RTC::RTObject_impl& start(Host& host,
                            const std::string& periodic = "plot\\_'double[0]'\\_with\\_lines") {
    RTC::RTObject_impl& comp =
        host.create({{"pDoubleInPortNum", "1"}, {"gpPeriodicExecCommand", periodic}});
    EXPECT_EQ(comp.getConfigAdmin().getParameter("pDoubleInPortNum"), "1");
    EXPECT_TRUE(m_command.connect(comp, "Command"));
    EXPECT_EQ(host.activate(comp), RTC::RTC_OK);
    EXPECT_TRUE(m_data.connect(comp, "DoubleSeqData0"));
    return comp;
  }
  /// Writes sample {k, k + 0.5}, runs one cycle and returns the data file's content.
  std::string cycle(Host& host, RTC::RTObject_impl& comp, int k) {
    m_data.write(fault::doubles({double(k), k + 0.5}));
    Host::tick(comp);
    const std::vector<std::string> files = host.dataFiles();
    return files.size() == 1 ? fault::readFile(host.dir() + "/" + files[0].substr(2))
                             : "(files: " + std::to_string(files.size()) + ")";
  }
  static std::string content(int k) {
    return std::to_string(k) + " \n" + std::to_string(k) + ".5 \n";
  }

  Feeder<RTC::TimedString> m_command;
  Feeder<RTC::TimedDoubleSeq> m_data;
};

// gnuplot killed with SIGKILL while active: cycles go on and keep writing the data file, writes
// to the broken pipe neither end the host nor are reported; deactivation reaps the dead child;
// the next activation starts a new gnuplot that gets the plots again.
TEST_F(GnuplotFault, KilledWhileActive) {
  Host host;
  RTC::RTObject_impl& comp = start(host);
  EXPECT_EQ(cycle(host, comp, 1), content(1));
  const fault::StandInRun first = host.run(1);
  ASSERT_TRUE(first.waitInput(" plot '"));
  const pid_t pid = first.pid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(fault::waitUntil([&] {
    return fault::readFile("/proc/" + std::to_string(pid) + "/stat").find(") Z") !=
           std::string::npos;
  }));
  host.err->take();

  for (int k = 2; k < 40; ++k) {
    if (k % 5 == 0) m_command.write(fault::text("replot"));
    EXPECT_EQ(cycle(host, comp, k), content(k)) << k;
  }
  for (const std::string& line : host.err->take()) {
    EXPECT_EQ(line, "replot") << "only the echoes of the commands";
  }
  EXPECT_EQ(host.state(comp), RTC::ACTIVE_STATE);

  EXPECT_EQ(host.deactivate(comp), RTC::RTC_OK);
  EXPECT_TRUE(fault::processGone(pid)) << "the killed gnuplot was not reaped";
  EXPECT_TRUE(host.dataFiles().empty());

  ASSERT_EQ(host.activate(comp), RTC::RTC_OK);
  ASSERT_TRUE(m_data.connect(comp, "DoubleSeqData1"));
  EXPECT_EQ(cycle(host, comp, 100), content(100));
  const std::vector<std::string> files = host.dataFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(host.run(2).waitInput(" set terminal x11\n plot '" + files[0] + "' with lines\n"));
}

// "quit" through Command ends gnuplot by itself; later commands and samples are taken without a
// crash or a report of the broken pipe, and a new activation plots again.
TEST_F(GnuplotFault, QuitThroughCommandThenMoreCommandsAndSamples) {
  Host host;
  RTC::RTObject_impl& comp = start(host);
  EXPECT_EQ(cycle(host, comp, 1), content(1));
  host.err->take();
  m_command.write(fault::text("quit"));
  EXPECT_EQ(cycle(host, comp, 2), content(2));
  const fault::StandInRun first = host.run(1);
  ASSERT_TRUE(fault::waitUntil([&] { return first.saw("quit"); }));
  const pid_t pid = first.pid();
  ASSERT_TRUE(fault::waitUntil([&] {
    return fault::readFile("/proc/" + std::to_string(pid) + "/stat").find(") Z") !=
           std::string::npos;
  }));
  EXPECT_EQ(host.err->take(), (std::vector<std::string>{"quit"}));

  for (int k = 3; k < 30; ++k) {
    m_command.write(fault::text("set title 'after quit " + std::to_string(k) + "'"));
    EXPECT_EQ(cycle(host, comp, k), content(k));
  }
  EXPECT_EQ(host.err->take().size(), 27u) << "one echo per command, nothing else";

  EXPECT_EQ(host.deactivate(comp), RTC::RTC_OK);
  EXPECT_TRUE(fault::processGone(pid));
  ASSERT_EQ(host.activate(comp), RTC::RTC_OK);
  ASSERT_TRUE(m_data.connect(comp, "DoubleSeqData1"));
  m_command.write(fault::text("set title 'again'"));
  EXPECT_EQ(cycle(host, comp, 50), content(50));
  EXPECT_TRUE(host.run(2).waitInput(" set title 'again'\n plot '"));
}

// No gnuplot on the search path: activation fails with the driver's message, the framework's
// abort has removed the ports again, the host goes on; with gnuplot back, activation works.
TEST_F(GnuplotFault, MissingFromTheSearchPath) {
  Host host;
  fault::TempDir empty("kurvana-fault-nobin");
  RTC::RTObject_impl& comp = host.create({{"pDoubleInPortNum", "2"}, {"pLongInPortNum", "1"}});
  {
    fault::ScopedEnv path("PATH", empty.path().c_str());
    host.err->take();
    EXPECT_NE(host.activate(comp), RTC::RTC_OK);
    const std::vector<std::string> lines = host.err->take();
    EXPECT_EQ(fault::countOf(lines, "Error in Gnuplot::initialize(): Cannot open gnuplot"), 1u)
        << ::testing::PrintToString(lines);
    EXPECT_EQ(host.state(comp), RTC::ERROR_STATE);
    EXPECT_EQ(comp.getPortNames(), (std::vector<std::string>{"Command"}));
    EXPECT_TRUE(host.dataFiles().empty());
    Host::tick(comp, 3);  // cycles of the error state do nothing harmful
    EXPECT_EQ(host.mgr->resetComponent(comp.getInstanceName()), RTC::RTC_OK);
    EXPECT_EQ(host.state(comp), RTC::INACTIVE_STATE);
    EXPECT_EQ(host.deactivate(comp), RTC::PRECONDITION_NOT_MET);
  }
  EXPECT_EQ(host.activate(comp), RTC::RTC_OK);
  EXPECT_EQ(host.dataFiles().size(), 3u);
  EXPECT_TRUE(host.run(1).waitInput(" set terminal x11\n"));
  EXPECT_EQ(host.deactivate(comp), RTC::RTC_OK);
  EXPECT_TRUE(host.dataFiles().empty());
}

// A gnuplot that does not end at the end of its input (a pending `pause mouse`), or that even
// ignores SIGTERM: deactivation still completes within the driver's bounded wait (3 s, then
// SIGTERM, then SIGKILL after 1 s) and leaves no process behind.
TEST_F(GnuplotFault, GnuplotThatDoesNotEndIsStoppedWithinTheBoundedWait) {
  for (const char* mode : {"hang", "stubborn"}) {
    SCOPED_TRACE(mode);
    Host host;
    fault::ScopedEnv m("KURVANA_FAKE_GNUPLOT_MODE", mode);
    RTC::RTObject_impl& comp = start(host);
    EXPECT_EQ(cycle(host, comp, 1), content(1));
    m_command.write(fault::text("pause mouse"));
    Host::tick(comp);
    ASSERT_TRUE(host.run(1).waitInput(" pause mouse\n"));
    const pid_t pid = host.run(1).pid();
    const auto begin = fault::Clock::now();
    EXPECT_EQ(host.deactivate(comp), RTC::RTC_OK);
    const double took = fault::secondsSince(begin);
    EXPECT_LT(took, 8.0);
    EXPECT_GT(took, 2.5) << "the driver waits its bound before it stops gnuplot";
    EXPECT_TRUE(fault::processGone(pid));
    EXPECT_TRUE(host.run(1).saw("term"));
    EXPECT_EQ(
        fault::countOf(
            host.err->take(),
            "Error in Gnuplot::finalize(): gnuplot did not exit at end of input, stopping it"),
        1u);
  }
}

// A gnuplot that stops reading its input (as gnuplot does in `pause mouse`) while a periodic
// command goes on being sent: once the pipe is full, the cycle must not wait for gnuplot without
// bound, or the execution context, its deactivation and the host's shutdown all hang.
TEST_F(GnuplotFault, GnuplotThatStopsReadingDoesNotHoldTheCycle) {
  Host host;
  fault::ScopedEnv m("KURVANA_FAKE_GNUPLOT_MODE", "stall");
  RTC::RTObject_impl& comp =
      start(host, "plot\\_'double[0]'\\_with\\_lines\\_title\\_'" + std::string(160, 'x') + "'");
  EXPECT_EQ(cycle(host, comp, 1), content(1));
  m_command.write(fault::text("pause mouse"));
  Host::tick(comp);
  ASSERT_TRUE(fault::waitUntil([&] { return host.run(1).saw("pause"); }));
  const pid_t pid = host.run(1).pid();

  // About 200 bytes per periodic command: 2000 cycles are six times what a pipe holds.
  std::atomic<int> done{0};
  std::thread cycles([&] {
    for (int k = 2; k < 2002; ++k) {
      m_data.write(fault::doubles({double(k), k + 0.5}));
      Host::tick(comp);
      done = k;
    }
  });
  const bool finished = fault::waitUntil([&] { return done == 2001; }, milliseconds(20000));
  EXPECT_TRUE(finished) << "the cycle is held by the full pipe after " << done << " cycles";
  if (!finished) ::kill(pid, SIGKILL);  // frees the held write, so that the test can end
  cycles.join();
  EXPECT_EQ(fault::readFile(host.dir() + "/" + host.dataFiles().at(0).substr(2)), content(2001));

  const auto begin = fault::Clock::now();
  EXPECT_EQ(host.deactivate(comp), RTC::RTC_OK);
  EXPECT_LT(fault::secondsSince(begin), 8.0);
  EXPECT_TRUE(fault::processGone(pid));
}

}  // namespace
