// gnuplot_process_test.cpp: the gnuplot child process, seen through the recording stand-in.
#include <kurvana/driver/gnuplot_driver.h>

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <kurvana/clock.h>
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

// The stand-in in mode slow, each plot line taking `delayMs` milliseconds, while it lives.
struct SlowStandIn {
  explicit SlowStandIn(const char* delayMs) : delay("KURVANA_FAKE_GNUPLOT_DELAY_MS", delayMs) {}
  ScopedEnv mode{"KURVANA_FAKE_GNUPLOT_MODE", "slow"};
  ScopedEnv delay;
};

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

// gnuplot gets the allocator tunables only when asked, and never in place of the user's own.
TEST_F(GnuplotProcess, AllocatorTunablesReachGnuplotOnlyWhenAskedAndNeverOverTheUsers) {
  const std::string ours = Gnuplot::kAllocatorTunables;
  const struct {
    bool tuned;
    const char* users;
    std::string expected;  // GLIBC_TUNABLES=... in gnuplot's environment, or empty for none
  } cases[] = {
      {false, nullptr, ""},
      {true, nullptr, ours},
      {true, "glibc.malloc.arena_max=1", "GLIBC_TUNABLES=glibc.malloc.arena_max=1"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    ++n;
    ScopedEnv users("GLIBC_TUNABLES", c.users);
    Gnuplot gnuplot(m_data.prefix());
    gnuplot.setAllocatorTuned(c.tuned);
    ASSERT_EQ(gnuplot.initialize(), 0);
    const std::string environ = readFile("/proc/" + std::to_string(started(n)) + "/environ");
    gnuplot.finalize();
    std::string found;
    for (std::size_t at = 0; at < environ.size();) {
      const std::size_t end = std::min(environ.find('\0', at), environ.size());
      const std::string entry = environ.substr(at, end - at);
      if (entry.rfind("GLIBC_TUNABLES=", 0) == 0) found = entry;
      at = end + 1;
    }
    // glibc edits the variable in place as it reads it at the child's start, leaving the first
    // tunable of a list in view.
    EXPECT_EQ(found, c.expected.substr(0, c.expected.find(':')));
    EXPECT_NE(environ.find("KURVANA_FAKE_GNUPLOT_MODE=record"), std::string::npos)
        << "the rest of the environment is lost";
  }
}

// Each line gets a leading blank, except the lines of a datablock. The last line of a text never
// ends in a backslash: gnuplot would join it with the next command. Every other byte goes out as
// given.
TEST_F(GnuplotProcess, LeadingBlankOnEveryLineAndNoBackslashAtTheEndOfAText) {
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
      {{"plot x \\", "replot"}, " plot x \\ \n replot\n"},
      {{"\\"}, " \\ \n"},
      {{"a \\\\"}, " a \\\\ \n"},
      {{"replot\\\r"}, " replot\\\r \n"},         // gnuplot drops the carriage return, then joins
      {{"a\\\r\r"}, " a\\\r\r\n"},                // only one carriage return is dropped
      {{"a\\ "}, " a\\ \n"},                      // already ends in a blank
      {{"a\\\nb"}, " a\\\n b\n"},                 // inside one text: joined as the user wrote it
      {{"a\\\n"}, " a\\\n \n"},                   // the empty last line ends the join
      {{"$d << E\n1 2\\"}, " $d << E\n1 2\\\n"},  // datablock lines are never joined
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

  // The periodic command is a text like any other, then the acknowledgement line.
  ASSERT_EQ(gnuplot.initialize(), 0);
  started(++n);
  EXPECT_EQ(gnuplot.sendPeriodicCommand("replot \\"), 0);
  gnuplot.finalize();
  EXPECT_EQ(input(n), " set terminal x11\n replot \\ \n \n");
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

// The input pipe broken while gnuplot still runs: every write fails with EPIPE.
TEST_F(GnuplotProcess, WritesToABrokenPipeReturnNormally) {
  SignalState restore;
  ::signal(SIGPIPE, SIG_DFL);  // an unabsorbed broken pipe would end this test process
  ScopedEnv mode("KURVANA_FAKE_GNUPLOT_MODE", "deaf");
  Gnuplot gnuplot(m_data.prefix());
  gnuplot.setExitWait(std::chrono::milliseconds(50));
  ASSERT_EQ(gnuplot.initialize(), 0);
  const pid_t pid = started(1);
  ASSERT_TRUE(waitUntil([&] {
    const std::string link = "/proc/" + std::to_string(pid) + "/fd/0";
    char target[64];
    return ::readlink(link.c_str(), target, sizeof target) < 0;
  })) << "the stand-in kept its input";

  StderrCapture err;
  for (int i = 0; i < 5; ++i) gnuplot.sendCommand("plot sin(x)");
  gnuplot.sendCommand(std::string(300000, 'x'));  // larger than any pipe buffer
  EXPECT_EQ(gnuplot.sendPeriodicCommand("replot"), 0);
  gnuplot.poll();
  EXPECT_FALSE(sigpipe_pending());
  EXPECT_FALSE(sigpipe_blocked());
  EXPECT_EQ(gnuplot.finalize(), 0);
  EXPECT_TRUE(processGone(pid));
  EXPECT_FALSE(sigpipe_pending());
  EXPECT_EQ(err.lines(),
            std::vector<std::string>{
                "Error in Gnuplot::finalize(): gnuplot did not exit at end of input, stopping it"});
}

// A gnuplot that ended by itself is noticed at the next send or poll, without waiting: one line
// with its exit status or signal, the child reaped at once (no <defunct> until finalize), and
// nothing sent to it any more.
TEST_F(GnuplotProcess, AGnuplotThatEndedIsReportedOnceAndReaped) {
  struct Case {
    const char* mode;
    const char* command;  // sent to make it end; null: killed with SIGKILL
    std::function<void(Gnuplot&)> notice;
    std::string line;
  };
  const auto poll = [](Gnuplot& g) { g.poll(); };
  const auto send = [](Gnuplot& g) { g.sendCommand("plot 1"); };
  const auto frame = [](Gnuplot& g) { EXPECT_EQ(g.sendPeriodicCommand("plot 1"), 2); };
  const std::vector<Case> cases = {
      {"exit", nullptr, poll, "Error in Gnuplot::poll(): gnuplot ended (exit status 1)"},
      {"exit", nullptr, send, "Error in Gnuplot::sendCommand(): gnuplot ended (exit status 1)"},
      {"exit", nullptr, frame,
       "Error in Gnuplot::sendPeriodicCommand(): gnuplot ended (exit status 1)"},
      {"record", "quit", poll, "gnuplot ended as asked (quit)"},
      {"record", "exit", poll, "gnuplot ended as asked (exit)"},
      {"hang", nullptr, poll, "Error in Gnuplot::poll(): gnuplot ended (killed by signal 9)"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ++n;
    ScopedEnv mode("KURVANA_FAKE_GNUPLOT_MODE", c.mode);
    Gnuplot gnuplot(m_data.prefix());
    ASSERT_EQ(gnuplot.initialize(), 0);
    const pid_t pid = started(n);
    if (c.command != nullptr) gnuplot.sendCommand(c.command);
    if (c.command == nullptr && std::string(c.mode) != "exit") ::kill(pid, SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return processZombie(pid); }));

    StderrCapture err;
    c.notice(gnuplot);
    EXPECT_TRUE(processGone(pid)) << "not reaped when noticed";
    gnuplot.poll();
    gnuplot.sendCommand("plot 2");
    EXPECT_EQ(gnuplot.sendPeriodicCommand("plot 3"), 2);
    EXPECT_EQ(err.lines(), std::vector<std::string>{c.line});
    EXPECT_EQ(gnuplot.finalize(), 0);
    EXPECT_EQ(input(n).find("plot 2"), std::string::npos);
  }
}

TEST_F(GnuplotProcess, ASigpipeThatWasPendingBeforeStaysPending) {
  SignalState restore;
  sigset_t pipeSet;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipeSet, nullptr);
  ::raise(SIGPIPE);
  ASSERT_TRUE(sigpipe_pending());

  ScopedEnv mode("KURVANA_FAKE_GNUPLOT_MODE", "deaf");
  Gnuplot gnuplot(m_data.prefix());
  gnuplot.setExitWait(std::chrono::milliseconds(50));
  ASSERT_EQ(gnuplot.initialize(), 0);
  started(1);
  StderrCapture quiet;
  gnuplot.sendCommand(std::string(300000, 'x'));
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
  EXPECT_EQ(err.lines(), std::vector<std::string>{"gnuplot ended as asked (quit)"});
  EXPECT_TRUE(processGone(pid));
  EXPECT_EQ(input(1), " set terminal x11\n quit\n");
  EXPECT_EQ(events(1), "quit\n");
}

// restart(): after an exit or quit command was sent, only on request; after any other end once
// the spacing has passed since the last start; with the option and first line of initialize(),
// the data files untouched. (The stand-in is killed after the text in every case, so that only
// the text tells the cases apart.)
TEST_F(GnuplotProcess, RestartFollowsTheCauseOfTheEndAndKeepsOptionAndDataFiles) {
  struct Case {
    std::string text;    // sent before the end; empty: none
    long spacingMs;      // the policy's spacing
    int withoutRequest;  // restart(false)
    int onRequest;       // then restart(true), unless the first restarted
  };
  const std::vector<Case> cases = {
      {"quit", 0, Gnuplot::kNotNow, Gnuplot::kRestarted},
      {"print 1; q", 0, Gnuplot::kNotNow, Gnuplot::kRestarted},
      {"set title 'x;'; exit status 3", 0, Gnuplot::kNotNow, Gnuplot::kRestarted},
      {"plot 1\n  ex", 0, Gnuplot::kNotNow, Gnuplot::kRestarted},
      {"print 'quit'; exitt; qx # ; quit", 0, Gnuplot::kRestarted, 0},
      {"$d << E\nquit\nE", 0, Gnuplot::kRestarted, 0},  // a datablock line
      {"", 3600000, Gnuplot::kNotNow, Gnuplot::kNotNow},
      {"", 0, Gnuplot::kRestarted, 0},
  };
  ScopedEnv mode("KURVANA_FAKE_GNUPLOT_MODE", "hang");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("text '" + c.text + "', spacing " + std::to_string(c.spacingMs) + " ms");
    Gnuplot gnuplot(m_data.prefix());
    Gnuplot::RestartPolicy policy;
    policy.spacing = std::chrono::milliseconds(c.spacingMs);
    gnuplot.setRestartPolicy(policy);
    ASSERT_EQ(gnuplot.initialize("-p  two"), 0);
    ASSERT_EQ(gnuplot.addData("data"), 0);
    ASSERT_EQ(gnuplot.setData(0, std::vector<double>{1.5}, 1), 0);
    const std::string file = gnuplot.getDataFilename(0);
    const pid_t pid = started(++n);
    EXPECT_EQ(gnuplot.restart(true), Gnuplot::kNotEnded) << "restarted a running gnuplot";
    if (!c.text.empty()) gnuplot.sendCommand(c.text);
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return processZombie(pid); }));
    {
      StderrCapture quiet;
      gnuplot.poll();
    }
    const int first = gnuplot.restart(false);
    EXPECT_EQ(first, c.withoutRequest);
    if (first != Gnuplot::kRestarted) {
      EXPECT_EQ(gnuplot.restart(true), c.onRequest);
    }
    const bool again = first == Gnuplot::kRestarted || c.onRequest == Gnuplot::kRestarted;
    if (again) {
      started(++n);
      gnuplot.sendCommand("plot 2");
      EXPECT_TRUE(waitUntil([&] { return input(n) == " set terminal x11\n plot 2\n"; }))
          << input(n);
      EXPECT_EQ(args(n), (std::vector<std::string>{"-p", "two"}));
    }
    EXPECT_EQ(readFile(file), "1.5 \n");
    EXPECT_EQ(gnuplot.getDataFilename(0), file);
    gnuplot.setExitWait(std::chrono::milliseconds(0));  // the hanging stand-in gets SIGTERM
    {
      StderrCapture quiet;
      gnuplot.finalize();
    }
  }
}

// A gnuplot that ends right after every start (a missing script in its options) is started again
// only maxQuickRestarts times in a row; then restart() gives up once, and waits for initialize().
TEST_F(GnuplotProcess, RestartGivesUpOnAGnuplotThatEndsAtEveryStart) {
  ScopedEnv mode("KURVANA_FAKE_GNUPLOT_MODE", "exit");
  Gnuplot gnuplot(m_data.prefix());
  Gnuplot::RestartPolicy policy;
  policy.spacing = std::chrono::milliseconds(0);
  policy.quickEnd = std::chrono::hours(1);  // every end counts as one at start
  policy.maxQuickRestarts = 2;
  gnuplot.setRestartPolicy(policy);
  StderrCapture err;
  ASSERT_EQ(gnuplot.initialize(), 0);
  std::vector<int> results;
  for (int run = 1; run <= 3; ++run) {
    const pid_t pid = started(run);
    ASSERT_TRUE(waitUntil([&] { return processZombie(pid); }));
    gnuplot.poll();
    results.push_back(gnuplot.restart(false));
  }
  results.push_back(gnuplot.restart(true));
  EXPECT_EQ(results, (std::vector<int>{Gnuplot::kRestarted, Gnuplot::kRestarted, Gnuplot::kGivenUp,
                                       Gnuplot::kNotNow}));
  EXPECT_EQ(listDir(m_record.path()).size(), 3u);
  const std::string ended = "Error in Gnuplot::poll(): gnuplot ended (exit status 1)";
  EXPECT_EQ(err.lines(), (std::vector<std::string>{ended, ended, ended}));

  // A new initialize() starts counting afresh.
  ASSERT_EQ(gnuplot.initialize(), 0);
  const pid_t pid = started(4);
  ASSERT_TRUE(waitUntil([&] { return processZombie(pid); }));
  StderrCapture quiet;
  gnuplot.poll();
  EXPECT_EQ(gnuplot.restart(false), Gnuplot::kRestarted);
  started(5);
}

TEST_F(GnuplotProcess, ARestartThatCannotStartGnuplotSaysSoAndCountsAsAnEndAtStart) {
  Gnuplot gnuplot(m_data.prefix());
  Gnuplot::RestartPolicy policy;
  policy.spacing = std::chrono::milliseconds(0);
  policy.quickEnd = std::chrono::hours(1);
  policy.maxQuickRestarts = 1;
  gnuplot.setRestartPolicy(policy);
  ASSERT_EQ(gnuplot.initialize(), 0);
  const pid_t pid = started(1);
  ::kill(pid, SIGKILL);
  ASSERT_TRUE(waitUntil([&] { return processZombie(pid); }));
  TempDir empty;
  ScopedEnv path("PATH", empty.path().c_str());
  StderrCapture err;
  gnuplot.poll();
  EXPECT_EQ(gnuplot.restart(false), Gnuplot::kCannotRestart);
  EXPECT_EQ(gnuplot.restart(false), Gnuplot::kGivenUp);
  EXPECT_EQ(err.lines(), (std::vector<std::string>{
                             "Error in Gnuplot::poll(): gnuplot ended (killed by signal 9)",
                             "Error in Gnuplot::restart(): Cannot open gnuplot"}));
}

// A gnuplot that draws slowly (the stand-in waits after each plot line, reading one byte at a time
// as gnuplot does): periodic commands are skipped until the previous one is done, so gnuplot never
// holds more than one; commands sent with sendCommand() all arrive, in order; the stop is prompt.
TEST_F(GnuplotProcess, PeriodicCommandsArePacedToASlowGnuplotAndCommandsNeverSkipped) {
  const SlowStandIn slow("15");
  StderrCapture err;
  Gnuplot gnuplot(m_data.prefix());
  ASSERT_EQ(gnuplot.initialize(), 0);
  const pid_t pid = started(1);
  const auto plotsRead = [&] {
    std::size_t count = 0;
    for (const std::string& line : splitLines(input(1))) count += line == " plot 'f'" ? 1 : 0;
    return count;
  };
  std::size_t sent = 0, skipped = 0, mostWaiting = 0;
  std::string expectedCommands;
  for (int cycle = 1; cycle <= 300; ++cycle) {
    gnuplot.poll();
    if (cycle % 10 == 0) {
      const std::string text = "print " + std::to_string(cycle);
      gnuplot.sendCommand(text);
      expectedCommands += " " + text + "\n";
    }
    const int result = gnuplot.sendPeriodicCommand("plot 'f'");
    ASSERT_NE(result, 2);
    (result == 0 ? sent : skipped) += 1;
    // A frame goes out only once the stand-in read past the previous one, so only the last one
    // sent can be missing from its record.
    mostWaiting = std::max(mostWaiting, sent - std::min(sent, plotsRead()));
    // Just sent, the frame takes the stand-in 15 ms: the next one is not wanted yet.
    if (result == 0) {
      EXPECT_FALSE(gnuplot.frameWanted());
    }
    kurvana::sleepFor(std::chrono::milliseconds(1));
  }
  EXPECT_LE(mostWaiting, 1u);
  EXPECT_GT(skipped, 0u) << "the stand-in kept up: the test shows nothing";

  EXPECT_EQ(gnuplot.finalize(), 0);
  EXPECT_TRUE(processGone(pid));
  EXPECT_EQ(events(1), "eof\n") << "stopped with a signal instead of at end of input";
  EXPECT_TRUE(err.lines().empty());
  EXPECT_EQ(plotsRead(), sent) << "a periodic command that was sent got lost";
  std::string commands;
  for (const std::string& line : splitLines(input(1))) {
    if (line.rfind(" print ", 0) == 0) commands += line + "\n";
  }
  EXPECT_EQ(commands, expectedCommands);
}

// A gnuplot that reads at once takes each periodic command before the next one: nothing is
// skipped, and it receives exactly the bytes of unpaced sends and one acknowledgement line after
// each periodic command.
TEST_F(GnuplotProcess, AGnuplotThatReadsAtOnceGetsEveryPeriodicCommand) {
  Gnuplot gnuplot(m_data.prefix());
  ASSERT_EQ(gnuplot.initialize(), 0);
  started(1);
  std::string expected = " set terminal x11\n";
  std::vector<int> results;
  for (int i = 0; i < 20; ++i) {
    if (i % 3 == 0) {
      gnuplot.sendCommand("set title '" + std::to_string(i) + "'");
      expected += " set title '" + std::to_string(i) + "'\n";
    }
    results.push_back(gnuplot.sendPeriodicCommand("plot 'f' with lines"));
    expected += " plot 'f' with lines\n \n";
    // What the stand-in recorded, it has read off the pipe.
    ASSERT_TRUE(waitUntil([&] { return input(1) == expected; })) << input(1);
  }
  gnuplot.finalize();
  EXPECT_EQ(results, std::vector<int>(20, 0));
  EXPECT_EQ(input(1), expected);
}

// A gnuplot that stops reading for good (`pause mouse`): sends never wait; periodic commands are
// skipped, never queued; commands queue up to the limit and are dropped beyond it, with one line
// when that starts and, at the end, one line that says how many never reached gnuplot.
TEST_F(GnuplotProcess, AGnuplotThatStopsReadingMakesCommandsDropAndCountsThem) {
  ScopedEnv mode("KURVANA_FAKE_GNUPLOT_MODE", "stall");
  Gnuplot gnuplot(m_data.prefix());
  gnuplot.setExitWait(std::chrono::milliseconds(50));
  gnuplot.setSendWait(std::chrono::milliseconds(50));
  ASSERT_EQ(gnuplot.initialize(), 0);
  const pid_t pid = started(1);
  gnuplot.sendCommand("pause mouse");
  ASSERT_TRUE(waitUntil([&] { return events(1) == "pause\n"; }));

  StderrCapture err;
  const std::size_t textBytes = 16 * 1024;
  const std::size_t texts = 2 * Gnuplot::kQueueLimit / textBytes;
  std::vector<int> frames;
  for (std::size_t i = 0; i < texts; ++i) {
    gnuplot.sendCommand("print '" + std::string(textBytes - 10, 'a' + i % 26) + "'");
    frames.push_back(gnuplot.sendPeriodicCommand("replot"));
    gnuplot.poll();
  }
  EXPECT_EQ(frames.front(), 0);
  EXPECT_EQ(std::count(frames.begin(), frames.end(), 1), static_cast<long>(texts - 1));
  EXPECT_EQ(err.lines(), std::vector<std::string>{"Error in Gnuplot::sendCommand(): gnuplot does "
                                                  "not read its input, commands dropped"});
  StderrCapture stopErr;
  EXPECT_EQ(gnuplot.finalize(), 0);
  EXPECT_TRUE(processGone(pid));
  const std::vector<std::string> lines = stopErr.lines();
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  // Only what the pipe itself held (one page: one text at most) may have escaped the count.
  std::size_t dropped = 0;
  ASSERT_EQ(std::sscanf(lines[0].c_str(),
                        "Error in Gnuplot::sendCommand(): gnuplot did not read its input, %zu "
                        "commands dropped",
                        &dropped),
            1)
      << lines[0];
  EXPECT_GE(dropped, texts - 3);
  EXPECT_LE(dropped, texts);
  EXPECT_EQ(lines[1],
            "Error in Gnuplot::finalize(): gnuplot did not exit at end of input, stopping it");
}
}  // namespace

namespace {

// A frame queued while gnuplot draws goes out the moment gnuplot has read the acknowledgement of
// the one before, with no further call of the caller's: the driver's own thread sends it. A Command
// text sent meanwhile stays ahead of it, and a newer queued frame takes the older one's place.
TEST_F(GnuplotProcess, AQueuedFrameGoesOutWhenThePreviousOneIsDoneWithoutTheCaller) {
  const SlowStandIn slow("150");
  StderrCapture err;
  Gnuplot gnuplot(m_data.prefix());
  ASSERT_EQ(gnuplot.initialize(), 0);
  started(1);
  ASSERT_TRUE(waitUntil([&] { return gnuplot.frameWanted(); }));
  ASSERT_EQ(gnuplot.sendPeriodicCommand("plot 'f'"), 0);
  ASSERT_TRUE(waitUntil([&] { return input(1).find(" plot 'f'\n") != std::string::npos; }));
  EXPECT_TRUE(gnuplot.drawing());
  EXPECT_EQ(gnuplot.queueFrame("plot 'g'"), 1);
  gnuplot.sendCommand("print 1");
  EXPECT_EQ(gnuplot.queueFrame("plot 'h'"), 1);
  EXPECT_TRUE(gnuplot.frameQueued());
  const std::string sent = " set terminal x11\n plot 'f'\n \n print 1\n plot 'h'\n";
  ASSERT_TRUE(waitUntil([&] { return input(1) == sent; })) << input(1);
  EXPECT_FALSE(gnuplot.frameQueued());
  // It is in gnuplot's hands now: the stand-in draws it for 150 ms before it reads on.
  EXPECT_TRUE(gnuplot.drawing());
  gnuplot.finalize();
  EXPECT_EQ(input(1), sent + " \n");
  EXPECT_TRUE(err.lines().empty());
}

// A gnuplot killed while a frame waits for it is noticed by the driver's thread at once (a pipe
// without a reader), not at the caller's next call, and the queued frame is dropped.
TEST_F(GnuplotProcess, AGnuplotThatDiesWhileAFrameIsQueuedIsNoticedAtOnce) {
  const SlowStandIn slow("5000");
  StderrCapture err;
  Gnuplot gnuplot(m_data.prefix());
  ASSERT_EQ(gnuplot.initialize(), 0);
  const pid_t pid = started(1);
  ASSERT_TRUE(waitUntil([&] { return gnuplot.frameWanted(); }));
  ASSERT_EQ(gnuplot.sendPeriodicCommand("plot 'f'"), 0);
  ASSERT_TRUE(waitUntil([&] { return input(1).find(" plot 'f'\n") != std::string::npos; }));
  EXPECT_EQ(gnuplot.queueFrame("plot 'g'"), 1);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  const std::string ended = "Error in Gnuplot::poll(): gnuplot ended (killed by signal 9)";
  EXPECT_TRUE(waitUntil([&] { return err.lines() == std::vector<std::string>{ended}; }))
      << ::testing::PrintToString(err.lines());
  EXPECT_FALSE(gnuplot.frameQueued());
  EXPECT_EQ(gnuplot.sendPeriodicCommand("plot 'h'"), 2);
  gnuplot.finalize();
  EXPECT_EQ(input(1).find("plot 'g'"), std::string::npos);
}

// The pipe holds one page: a text far longer goes out in pieces, each as soon as gnuplot has read
// the one before, also when the caller never calls again.
TEST_F(GnuplotProcess, ALongTextReachesGnuplotWholeWithoutFurtherCalls) {
  Gnuplot gnuplot(m_data.prefix());
  ASSERT_EQ(gnuplot.initialize(), 0);
  started(1);
  std::string text = "$data << EOD\n";
  for (int i = 0; i < 30000; ++i) text += std::to_string(i) + " " + std::to_string(2 * i) + "\n";
  text += "EOD";
  gnuplot.sendCommand(text);
  const std::string expected = " set terminal x11\n " + text + "\n";
  ASSERT_TRUE(waitUntil([&] { return input(1).size() >= expected.size(); }))
      << input(1).size() << " of " << expected.size() << " bytes";
  gnuplot.finalize();
  EXPECT_EQ(input(1), expected);
}

}  // namespace
