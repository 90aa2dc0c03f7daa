// gnuplot_process_test.cpp: the gnuplot child process, seen through the recording stand-in.
#include "gnuplot_driver.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <optional>
#include <string>
#include <vector>

#include <kurvana/test/env.h>
#include <kurvana/test/files.h>
#include <kurvana/test/processes.h>
#include <kurvana/test/stand_in.h>
#include <kurvana/test/stderr_capture.h>
#include <kurvana/test/wait.h>

#include "test_support.h"

using namespace kurvana::test;
using driver_test::DataDir;

namespace {

class GnuplotProcess : public ::testing::Test {
 protected:
  TempDir m_record;
  DataDir m_data;
  ScopedEnv m_path{"PATH", pathWith(KURVANA_FAKE_GNUPLOT_DIR).c_str()};
  ScopedEnv m_recordEnv{"KURVANA_FAKE_GNUPLOT_RECORD", m_record.path().c_str()};
  ScopedEnv m_mode{"KURVANA_FAKE_GNUPLOT_MODE", "record"};

  StandInRun run(int n) const { return StandInRecord{m_record.path()}.run(n); }
  /// Waits until run `n` of the stand-in has recorded its start, and gives its pid.
  pid_t started(int n) const {
    EXPECT_TRUE(waitUntil([&] { return run(n).started(); }))
        << "stand-in run " << n << " never started";
    return run(n).pid();
  }
  std::string input(int n) const { return run(n).input(); }
  std::string events(int n) const { return readFile(run(n).dir + "/events"); }
  std::vector<std::string> args(int n) const { return run(n).argv(); }
};

TEST_F(GnuplotProcess, SendsSetTerminalFirstThenOneLinePerCommandAndStopsAtEndOfInput) {
  StderrCapture err;
  Gnuplot gnuplot(m_data.prefix());
  ASSERT_EQ(gnuplot.initialize(), 0);
  const pid_t pid = started(1);
  gnuplot.sendCommand("plot sin(x)");
  gnuplot.sendCommand("set xrange [0:1]\nreplot");
  gnuplot.sendCommand("  keep 'my' \"quotes\"  ");
  EXPECT_EQ(gnuplot.finalize(), 0);

  EXPECT_EQ(
      input(1),
      " set terminal x11\n plot sin(x)\n set xrange [0:1]\n replot\n   keep 'my' \"quotes\"  \n");
  EXPECT_EQ(events(1), "eof\n");
  EXPECT_TRUE(processGone(pid)) << "the child was not reaped";
  EXPECT_TRUE(err.lines().empty());
}

TEST_F(GnuplotProcess, OptionWordsReachGnuplotAsSeparateArgumentsWithoutAShell) {
  struct Case {
    std::optional<std::string> option;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, {}},
      {std::string(), {}},
      {std::string(" \t\n  "), {}},
      {std::string("-persist"), {"-persist"}},
      {std::string("  -geometry  640x480\t-e\n\n'set grid' "),
       {"-geometry", "640x480", "-e", "'set", "grid'"}},
      {std::string("a;b $HOME `id` \"q\" | > < * \\x"),
       {"a;b", "$HOME", "`id`", "\"q\"", "|", ">", "<", "*", "\\x"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    ++n;
    Gnuplot gnuplot(m_data.prefix());
    ASSERT_EQ(c.option ? gnuplot.initialize(*c.option) : gnuplot.initialize(), 0);
    started(n);
    gnuplot.finalize();
    EXPECT_EQ(args(n), c.expected) << "option: " << c.option.value_or("(none)");
  }
}

TEST_F(GnuplotProcess, LeadingBlankOnEveryLineButTheLinesOfADatablock) {
  struct Case {
    std::vector<std::string> commands;
    std::string sent;  // after " set terminal x11\n"
  };
  const std::vector<Case> cases = {
      {{"plot '-' with lines\n1 2\n3 4\ne"}, " plot '-' with lines\n 1 2\n 3 4\n e\n"},
      {{""}, " \n"},
      {{"replot\n"}, " replot\n \n"},
      {{"$d << EOD\n1 2\n EOD\nEOD\nplot $d"}, " $d << EOD\n1 2\n EOD\nEOD\n plot $d\n"},
      {{"\t $data<<END", "1 2", "ENDX", "plot $data"}, " \t $data<<END\n1 2\nENDX\n plot $data\n"},
      {{"print \"$d << EOD\"", "x"}, " print \"$d << EOD\"\n x\n"},
      {{"$ << EOD", "y"}, " $ << EOD\n y\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    ++n;
    Gnuplot gnuplot(m_data.prefix());
    ASSERT_EQ(gnuplot.initialize(), 0);
    started(n);
    for (const std::string& command : c.commands) gnuplot.sendCommand(command);
    gnuplot.finalize();
    EXPECT_EQ(input(n), " set terminal x11\n" + c.sent) << "first command: " << c.commands.front();
  }

  // A datablock left open belongs to the old gnuplot only.
  Gnuplot gnuplot(m_data.prefix());
  ASSERT_EQ(gnuplot.initialize(), 0);
  started(++n);
  gnuplot.sendCommand("$d << EOD");
  ASSERT_EQ(gnuplot.initialize(), 0);  // warns, restarts
  started(++n);
  gnuplot.sendCommand("plot 1");
  gnuplot.finalize();
  EXPECT_EQ(input(n), " set terminal x11\n plot 1\n");
}

TEST_F(GnuplotProcess, InitializeTwiceWarnsStopsTheFirstChildAndRemovesTheDataFiles) {
  Gnuplot gnuplot(m_data.prefix());
  ASSERT_EQ(gnuplot.initialize("-first"), 0);
  const pid_t first = started(1);
  ASSERT_EQ(gnuplot.addData("data"), 0);
  ASSERT_EQ(gnuplot.addData("data"), 0);
  ASSERT_EQ(listDir(m_data.path()).size(), 2u);

  StderrCapture err;
  ASSERT_EQ(gnuplot.initialize("-second"), 0);
  started(2);
  EXPECT_EQ(err.lines(),
            std::vector<std::string>{"Gnuplot already opened. Finalize and initialize again"});
  EXPECT_TRUE(processGone(first));
  EXPECT_EQ(events(1), "eof\n");
  EXPECT_TRUE(listDir(m_data.path()).empty());
  {
    StderrCapture quiet;
    EXPECT_EQ(gnuplot.getDataFilename(0), nullptr);
  }
  EXPECT_EQ(args(2), std::vector<std::string>{"-second"});
  gnuplot.sendCommand("plot 2");
  gnuplot.finalize();
  EXPECT_EQ(input(2), " set terminal x11\n plot 2\n");
}

TEST_F(GnuplotProcess, FinalizeIsHarmlessWhenClosedAndWhenRepeated) {
  StderrCapture err;
  Gnuplot gnuplot(m_data.prefix());
  EXPECT_EQ(gnuplot.finalize(), 0);
  ASSERT_EQ(gnuplot.initialize(), 0);
  const pid_t pid = started(1);
  EXPECT_EQ(gnuplot.finalize(), 0);
  EXPECT_EQ(gnuplot.finalize(), 0);
  EXPECT_TRUE(processGone(pid));
  EXPECT_TRUE(err.lines().empty());
}

TEST_F(GnuplotProcess, SendCommandWhileClosedReportsAndSendsNothing) {
  Gnuplot gnuplot(m_data.prefix());
  {
    StderrCapture err;
    gnuplot.sendCommand("plot 1");
    EXPECT_EQ(err.lines(),
              std::vector<std::string>{"Error in Gnuplot::sendCommand(): Gnuplot not opened"});
  }
  ASSERT_EQ(gnuplot.initialize(), 0);
  started(1);
  gnuplot.finalize();
  StderrCapture err;
  gnuplot.sendCommand("plot 2");
  EXPECT_EQ(err.lines(),
            std::vector<std::string>{"Error in Gnuplot::sendCommand(): Gnuplot not opened"});
  EXPECT_EQ(input(1), " set terminal x11\n");
}

TEST_F(GnuplotProcess, DestructionStopsTheChildAndRemovesTheDataFiles) {
  pid_t pid = -1;
  {
    Gnuplot gnuplot(m_data.prefix());
    ASSERT_EQ(gnuplot.initialize(), 0);
    pid = started(1);
    ASSERT_EQ(gnuplot.addData("data"), 0);
    ASSERT_EQ(gnuplot.addData("data"), 0);
    ASSERT_EQ(gnuplot.setData(1, std::vector<double>{1.5, 2.5}, 2), 0);
    ASSERT_EQ(listDir(m_data.path()).size(), 2u);
  }
  EXPECT_TRUE(processGone(pid));
  EXPECT_EQ(events(1), "eof\n");
  EXPECT_TRUE(listDir(m_data.path()).empty());
}

TEST_F(GnuplotProcess, MissingGnuplotMakesInitializeFail) {
  TempDir empty;
  ScopedEnv path("PATH", empty.path().c_str());
  Gnuplot gnuplot(m_data.prefix());
  StderrCapture err;
  EXPECT_EQ(gnuplot.initialize(), 1);
  EXPECT_EQ(gnuplot.initialize("-persist"), 1);
  gnuplot.sendCommand("plot 1");
  EXPECT_EQ(gnuplot.finalize(), 0);
  EXPECT_EQ(err.lines(),
            (std::vector<std::string>{"Error in Gnuplot::initialize(): Cannot open gnuplot",
                                      "Error in Gnuplot::initialize(): Cannot open gnuplot",
                                      "Error in Gnuplot::sendCommand(): Gnuplot not opened"}));
  EXPECT_TRUE(listDir(m_record.path()).empty());
}

// Restores the SIGPIPE action and this thread's signal mask after a test that changes them.
class SignalState {
 public:
  SignalState() {
    ::sigaction(SIGPIPE, nullptr, &m_action);
    ::pthread_sigmask(SIG_SETMASK, nullptr, &m_mask);
  }
  ~SignalState() {
    ::sigaction(SIGPIPE, &m_action, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &m_mask, nullptr);
  }

 private:
  struct sigaction m_action;
  sigset_t m_mask;
};

bool sigpipe_pending() {
  sigset_t pending;
  sigemptyset(&pending);
  ::sigpending(&pending);
  return sigismember(&pending, SIGPIPE) == 1;
}

bool sigpipe_blocked() {
  sigset_t mask;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  return sigismember(&mask, SIGPIPE) == 1;
}

TEST_F(GnuplotProcess, WritesToAGnuplotThatHasEndedReturnNormally) {
  SignalState restore;
  ::signal(SIGPIPE, SIG_DFL);  // an unabsorbed broken pipe would end this test process
  ScopedEnv mode("KURVANA_FAKE_GNUPLOT_MODE", "exit");
  StderrCapture err;
  Gnuplot gnuplot(m_data.prefix());
  ASSERT_EQ(gnuplot.initialize(), 0);
  const pid_t pid = started(1);
  ASSERT_TRUE(waitUntil([&] { return processZombie(pid); }));

  for (int i = 0; i < 5; ++i) gnuplot.sendCommand("plot sin(x)");
  gnuplot.sendCommand(std::string(300000, 'x'));  // larger than any pipe buffer
  EXPECT_FALSE(sigpipe_pending());
  EXPECT_FALSE(sigpipe_blocked());
  EXPECT_EQ(gnuplot.finalize(), 0);
  EXPECT_TRUE(processGone(pid));
  EXPECT_FALSE(sigpipe_pending());
  EXPECT_TRUE(err.lines().empty());
  EXPECT_EQ(events(1), "exit\n");
}

TEST_F(GnuplotProcess, ASigpipeThatWasPendingBeforeStaysPending) {
  SignalState restore;
  sigset_t pipeSet;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipeSet, nullptr);
  ::raise(SIGPIPE);
  ASSERT_TRUE(sigpipe_pending());

  ScopedEnv mode("KURVANA_FAKE_GNUPLOT_MODE", "exit");
  Gnuplot gnuplot(m_data.prefix());
  ASSERT_EQ(gnuplot.initialize(), 0);
  const pid_t pid = started(1);
  ASSERT_TRUE(waitUntil([&] { return processZombie(pid); }));
  gnuplot.sendCommand("plot 1");
  gnuplot.finalize();

  EXPECT_TRUE(sigpipe_pending()) << "the host's own SIGPIPE was swallowed";
  EXPECT_TRUE(sigpipe_blocked());
  const timespec zero{0, 0};
  EXPECT_EQ(::sigtimedwait(&pipeSet, nullptr, &zero), SIGPIPE);
}

TEST_F(GnuplotProcess, FinalizeStopsAGnuplotThatDoesNotEndAtEndOfInput) {
  for (const char* behaviour : {"hang", "stubborn"}) {
    SCOPED_TRACE(behaviour);
    TempDir record;
    ScopedEnv recordEnv("KURVANA_FAKE_GNUPLOT_RECORD", record.path().c_str());
    ScopedEnv mode("KURVANA_FAKE_GNUPLOT_MODE", behaviour);
    const std::string runDir = record.path() + "/1";
    Gnuplot gnuplot(m_data.prefix());
    gnuplot.setExitWait(std::chrono::milliseconds(100));
    ASSERT_EQ(gnuplot.initialize(), 0);
    ASSERT_TRUE(waitUntil([&] { return exists(runDir + "/stdin"); }));
    const pid_t pid = static_cast<pid_t>(std::atoi(readFile(runDir + "/pid").c_str()));
    gnuplot.sendCommand("pause mouse");

    StderrCapture err;
    EXPECT_EQ(gnuplot.finalize(), 0);
    EXPECT_TRUE(processGone(pid)) << "the child is still there or a zombie";
    EXPECT_EQ(
        err.lines(),
        std::vector<std::string>{
            "Error in Gnuplot::finalize(): gnuplot did not exit at end of input, stopping it"});
    EXPECT_NE(readFile(runDir + "/events").find("term\n"), std::string::npos)
        << "SIGTERM was not tried first";
  }
}

TEST_F(GnuplotProcess, ASecondGnuplotDoesNotInheritTheFirstOnesPipe) {
  Gnuplot first(m_data.prefix());
  Gnuplot second(m_data.prefix());
  ASSERT_EQ(first.initialize(), 0);
  const pid_t firstPid = started(1);
  ASSERT_EQ(second.initialize(), 0);
  started(2);

  char target[256] = {};
  const std::string link = "/proc/" + std::to_string(firstPid) + "/fd/0";
  ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
  const std::string firstPipe = target;
  ASSERT_EQ(firstPipe.rfind("pipe:", 0), 0u) << firstPipe;
  const std::string secondFds = readFile(run(2).dir + "/fds");
  EXPECT_EQ(secondFds.find(firstPipe), std::string::npos) << secondFds;

  // With the pipe shared, the first child would never see end of input and would be stopped.
  StderrCapture err;
  first.finalize();
  EXPECT_EQ(events(1), "eof\n");
  EXPECT_TRUE(err.lines().empty());
  EXPECT_EQ(events(2), "");
  second.finalize();
  EXPECT_EQ(events(2), "eof\n");
}

TEST_F(GnuplotProcess, AGnuplotThatQuitDoesNotDisturbLaterCommands) {
  Gnuplot gnuplot(m_data.prefix());
  ASSERT_EQ(gnuplot.initialize(), 0);
  const pid_t pid = started(1);
  gnuplot.sendCommand("quit");
  ASSERT_TRUE(waitUntil([&] { return processZombie(pid); }));
  StderrCapture err;
  gnuplot.sendCommand("plot 1");
  EXPECT_EQ(gnuplot.finalize(), 0);
  EXPECT_TRUE(err.lines().empty());
  EXPECT_TRUE(processGone(pid));
  EXPECT_EQ(input(1), " set terminal x11\n quit\n");
  EXPECT_EQ(events(1), "quit\n");
}

}  // namespace
