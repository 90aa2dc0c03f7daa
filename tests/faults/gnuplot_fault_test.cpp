// gnuplot_fault_test.cpp: a Kurvana instance in this process while its gnuplot misbehaves: killed,
// quit by a command, missing from the search path, not ending at the end of its input, or no
// longer reading it. The host must keep running its cycles, keep writing the data files, stop
// within the driver's bounded wait, and plot again after a new activation.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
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
    Host::tickKeptUp(comp);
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

// gnuplot killed with SIGKILL while active: the next cycle reaps it and says so in one line; the
// cycles go on writing the data file; once two seconds have passed since its start, the next cycle
// with a plot to send starts a new gnuplot, as at activation, and plots into it; deactivation
// leaves no process behind, and a new activation starts afresh.
TEST_F(GnuplotFault, KilledWhileActiveIsReportedAndRestarted) {
  Host host;
  RTC::RTObject_impl& comp = start(host);
  EXPECT_EQ(cycle(host, comp, 1), content(1));
  const fault::StandInRun first = host.run(1);
  ASSERT_TRUE(first.waitInput(" plot '"));
  const pid_t pid = first.pid();
  ASSERT_GT(pid, 0);
  host.err->take();
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(fault::waitUntil([&] {
    return fault::readFile("/proc/" + std::to_string(pid) + "/stat").find(") Z") !=
           std::string::npos;
  }));

  EXPECT_EQ(cycle(host, comp, 2), content(2));
  EXPECT_TRUE(fault::processGone(pid)) << "the killed gnuplot stays a zombie";
  EXPECT_EQ(
      host.err->take(),
      (std::vector<std::string>{"Error in Gnuplot::poll(): gnuplot ended (killed by signal 9)"}));
  int k = 2;
  ASSERT_TRUE(fault::waitUntil(
      [&] {
        ++k;
        EXPECT_EQ(cycle(host, comp, k), content(k)) << k;
        return host.runs() == 2;
      },
      milliseconds(20000), milliseconds(10)))
      << "no new gnuplot";
  EXPECT_EQ(host.err->take(), std::vector<std::string>{"Restart gnuplot"});
  EXPECT_EQ(host.state(comp), RTC::ACTIVE_STATE);
  const std::vector<std::string> files = host.dataFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(host.run(2).waitInput(" set terminal x11\n plot '" + files[0] + "' with lines\n"));
  EXPECT_EQ(host.run(2).input().find(" set terminal x11\n plot '"), 0u);
  m_command.write(fault::text("set title 'restarted'"));
  ++k;
  EXPECT_EQ(cycle(host, comp, k), content(k));
  EXPECT_TRUE(host.run(2).waitInput(" set title 'restarted'\n"));
  const pid_t second = host.run(2).pid();

  EXPECT_EQ(host.deactivate(comp), RTC::RTC_OK);
  EXPECT_TRUE(fault::processGone(second));
  EXPECT_TRUE(host.dataFiles().empty());
  ASSERT_EQ(host.activate(comp), RTC::RTC_OK);
  ASSERT_TRUE(m_data.connect(comp, "DoubleSeqData1"));
  EXPECT_EQ(cycle(host, comp, 100), content(100));
  const std::vector<std::string> again = host.dataFiles();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_TRUE(host.run(3).waitInput(" set terminal x11\n plot '" + again[0] + "' with lines\n"));
}

// "quit" through Command ends gnuplot on purpose: the next cycle says so, periodic plots do not
// bring it back (however long they go on), the next Command text does, at once, and reaches the
// new gnuplot first; later texts follow it in order.
TEST_F(GnuplotFault, QuitThroughCommandRestartsAtTheNextCommand) {
  Host host;
  RTC::RTObject_impl& comp = start(host);
  EXPECT_EQ(cycle(host, comp, 1), content(1));
  host.err->take();
  m_command.write(fault::text("quit"));
  EXPECT_EQ(cycle(host, comp, 2), content(2));
  const fault::StandInRun first = host.run(1);
  ASSERT_TRUE(fault::waitUntil([&] { return first.saw("quit"); }));
  const pid_t pid = first.pid();
  // It ends once it has read "quit": a zombie until a cycle reaps it, or reaped already when
  // it ended before the cycle that sent the text was over.
  ASSERT_TRUE(fault::waitUntil([&] {
    const std::string stat = fault::readFile("/proc/" + std::to_string(pid) + "/stat");
    return stat.empty() || stat.find(") Z") != std::string::npos;
  }));
  std::vector<std::string> said = host.err->take();
  for (int k = 3; k < 30; ++k) EXPECT_EQ(cycle(host, comp, k), content(k));
  for (std::string& line : host.err->take()) said.push_back(std::move(line));
  EXPECT_EQ(said, (std::vector<std::string>{"quit", "gnuplot ended as asked (quit)"}));
  EXPECT_TRUE(fault::processGone(pid));
  EXPECT_EQ(host.runs(), 1);

  std::string titles;
  std::vector<std::string> echoes;
  for (int k = 30; k < 40; ++k) {
    const std::string title = "set title 'after quit " + std::to_string(k) + "'";
    m_command.write(fault::text(title));
    EXPECT_EQ(cycle(host, comp, k), content(k));
    titles += " " + title + "\n";
    echoes.push_back(title);
    if (k == 30) echoes.push_back("Restart gnuplot");
  }
  EXPECT_EQ(host.err->take(), echoes);
  EXPECT_TRUE(fault::waitUntil([&] { return host.runs() == 2 && host.run(2).started(); }));
  EXPECT_TRUE(host.run(2).waitInput(" set title 'after quit 39'\n"));
  std::string received;
  for (const std::string& line : fault::splitLines(host.run(2).input())) {
    if (line.rfind(" set title", 0) == 0) received += line + "\n";
  }
  EXPECT_EQ(received, titles);
  EXPECT_EQ(host.run(2).input().find(" set terminal x11\n set title 'after quit 30'\n"), 0u);

  EXPECT_EQ(host.deactivate(comp), RTC::RTC_OK);
  ASSERT_EQ(host.activate(comp), RTC::RTC_OK);
  ASSERT_TRUE(m_data.connect(comp, "DoubleSeqData1"));
  m_command.write(fault::text("set title 'again'"));
  EXPECT_EQ(cycle(host, comp, 50), content(50));
  EXPECT_TRUE(host.run(3).waitInput(" set title 'again'\n plot '"));
}

// A gnuplot that ends right after every start (as with a gpOpenOption naming a missing script):
// each end is reported, it is started again at most every two seconds, three times; after its
// fourth end one line says it is left alone, no more starts follow, the data file goes on being
// written; a new activation tries again.
TEST_F(GnuplotFault, EndingAtEveryStartIsRestartedThreeTimesThenLeftUntilReactivation) {
  Host host;
  fault::ScopedEnv m("KURVANA_FAKE_GNUPLOT_MODE", "exit");
  RTC::RTObject_impl& comp = start(host);
  host.err->take();
  const std::string givenUp =
      "Error in Kurvana::onExecute(): gnuplot ended within 1000 ms of each of its last 4 "
      "starts; not restarted until the instance is activated again";
  std::vector<std::string> lines;
  const std::vector<std::string> settings = {"Set separate position list.", "1 ",
                                             "Set command: plot 'double[0]' with lines"};
  const auto collect = [&] {
    for (std::string line : host.err->take()) {
      if (std::find(settings.begin(), settings.end(), line) != settings.end()) continue;
      // Which step of the cycle noticed the end depends on when the stand-in exited.
      const std::string ended = "(): gnuplot ended (exit status 1)";
      if (line.rfind("Error in Gnuplot::", 0) == 0 && line.size() > ended.size() &&
          line.compare(line.size() - ended.size(), ended.size(), ended) == 0) {
        line = "ended";
      }
      lines.push_back(line);
    }
  };
  int k = 0;
  ASSERT_TRUE(fault::waitUntil(
      [&] {
        ++k;
        EXPECT_EQ(cycle(host, comp, k), content(k)) << k;
        collect();
        return fault::countOf(lines, givenUp) > 0;
      },
      milliseconds(40000), milliseconds(20)))
      << ::testing::PrintToString(lines);
  // More than the spacing again: nothing starts any more.
  const auto until = fault::Clock::now() + milliseconds(2500);
  while (fault::Clock::now() < until) {
    ++k;
    EXPECT_EQ(cycle(host, comp, k), content(k)) << k;
    std::this_thread::sleep_for(milliseconds(20));
  }
  collect();
  EXPECT_EQ(lines, (std::vector<std::string>{"ended", "Restart gnuplot", "ended", "Restart gnuplot",
                                             "ended", "Restart gnuplot", "ended", givenUp}));
  EXPECT_EQ(host.runs(), 4);
  EXPECT_EQ(host.state(comp), RTC::ACTIVE_STATE);

  EXPECT_EQ(host.deactivate(comp), RTC::RTC_OK);
  ASSERT_EQ(host.activate(comp), RTC::RTC_OK);
  EXPECT_TRUE(fault::waitUntil([&] { return host.runs() == 5; }));
}

// No gnuplot on the search path: activation fails with the driver's message, the framework's
// abort has removed the ports again, the host goes on; with gnuplot back, activation works.
TEST_F(GnuplotFault, MissingFromTheSearchPath) {
  Host host;
  fault::TempDir empty("kurvana-fault-nobin");
  RTC::RTObject_impl& comp = host.create({{"pDoubleInPortNum", "2"}, {"pLongInPortNum", "1"}});
  {
    fault::ScopedEnv path("PATH", empty.path().c_str());
    fault::expectFailedActivation(host, comp,
                                  "Error in Gnuplot::initialize(): Cannot open gnuplot");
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
  // gnuplot never finishes its frame, so the newest sample waits, but no longer than 50 ms: a
  // cycle that comes later has it written (by the driver's writer, so it is waited for).
  const std::string file = host.dir() + "/" + host.dataFiles().at(0).substr(2);
  EXPECT_TRUE(fault::waitUntil(
      [&] {
        std::this_thread::sleep_for(milliseconds(60));
        Host::tick(comp);
        return fault::waitUntil([&] { return fault::readFile(file) == content(2001); },
                                milliseconds(200));
      },
      milliseconds(3000)));
  EXPECT_EQ(fault::readFile(file), content(2001));

  const auto begin = fault::Clock::now();
  EXPECT_EQ(host.deactivate(comp), RTC::RTC_OK);
  EXPECT_LT(fault::secondsSince(begin), 8.0);
  EXPECT_TRUE(fault::processGone(pid));
}

// A gnuplot that draws slowly (the stand-in waits after each plot, reading a byte at a time as
// gnuplot does) under a source that sends a sample every cycle: a periodic command goes out only
// once gnuplot has read the one before, so no more than one ever waits in the pipe; every Command
// text arrives, in order; deactivation ends gnuplot at the end of its input, without a signal.
TEST_F(GnuplotFault, SlowGnuplotGetsPacedPlotsAndEveryCommandInOrder) {
  Host host;
  fault::ScopedEnv m("KURVANA_FAKE_GNUPLOT_MODE", "slow");
  fault::ScopedEnv delay("KURVANA_FAKE_GNUPLOT_DELAY_MS", "20");
  RTC::RTObject_impl& comp = start(host);
  EXPECT_EQ(cycle(host, comp, 1), content(1));
  ASSERT_TRUE(fault::waitUntil([&] { return host.run(1).started(); }));
  const pid_t pid = host.run(1).pid();
  const std::size_t plotLine = (" plot '" + host.dataFiles().at(0) + "' with lines\n").size();
  const std::size_t commandLine = std::string(" print 1000\n").size();
  std::string expected;
  int mostUnread = 0;
  for (int k = 2; k <= 400; ++k) {
    if (k % 20 == 0) {
      m_command.write(fault::text("print " + std::to_string(k)));
      expected += " print " + std::to_string(k) + "\n";
    }
    // While gnuplot draws, the file waits for its next frame, or at most about 50 cycles.
    m_data.write(fault::doubles({double(k), k + 0.5}));
    Host::tick(comp);
    const int held =
        std::atoi(fault::readFile(host.dir() + "/" + host.dataFiles().at(0).substr(2)).c_str());
    EXPECT_LE(held, k);
    EXPECT_GE(held, k - 51) << "cycle " << k;
    mostUnread = std::max(mostUnread, kurvana::test::unreadInput(pid));
    std::this_thread::sleep_for(milliseconds(1));
  }
  // One waiting plot, the rest of the one being read, and commands sent since.
  EXPECT_LE(static_cast<std::size_t>(mostUnread), 2 * plotLine + 2 * commandLine);
  EXPECT_GT(mostUnread, 0) << "the stand-in kept up: the test shows nothing";

  EXPECT_EQ(host.deactivate(comp), RTC::RTC_OK);
  EXPECT_TRUE(fault::processGone(pid));
  EXPECT_EQ(host.run(1).events(), std::vector<std::string>{"eof"});
  std::string received;
  std::size_t plots = 0;
  for (const std::string& line : fault::splitLines(host.run(1).input())) {
    if (line.rfind(" print ", 0) == 0) received += line + "\n";
    plots += line.rfind(" plot '", 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(received, expected);
  EXPECT_LT(plots, 399u) << "every cycle's plot was sent";
  for (const std::string& line : host.err->take()) {
    EXPECT_EQ(line.find("Error in Gnuplot::"), std::string::npos) << line;
  }
}

}  // namespace
