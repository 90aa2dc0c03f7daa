// rtcd --script: every directive and its errors, answered line by line on stdout, with the
// test modules and Kurvana (the recording gnuplot stand-in on PATH) on externally triggered
// contexts; how a script ends (quit, end of input, a signal during a sleep or a read); the
// command line; input that is too long or cannot be answered.
#include <gtest/gtest.h>

#include <kurvana/clock.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "script_test_support.h"

namespace {

using script_test::Launch;
using script_test::Rtcd;
using script_test::splitLines;
using script_test::TempDir;
using script_test::waitUntil;

const char kModules[] = "manager.modules.load_path: " KURVANA_LIB_DIR ", " TEST_MODULE_DIR
                        "\n"
                        "manager.modules.preload: Kurvana.so, TestProbe.so, TestFlow.so\n"
                        "manager.components.precreate: Kurvana, Probe, FlowSource, FlowSink\n";
const char kExtTrig[] = "exec_cx.periodic.type: ExtTrigExecutionContext\n";

class ScriptTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::mkdir(side.file("record").c_str(), 0755), 0); }

  /// rtcd -f CONF --script SCRIPT, in `work`, with the stand-in and the test log.
  Launch launch(const std::string& conf, const std::string& script = "-") {
    const std::string path = side.file("rtc.conf");
    script_test::writeFile(path, conf);
    Launch l;
    l.args = {"-f", path, "--script", script};
    l.cwd = work.path();
    l.env = {"PATH=" KURVANA_FAKE_GNUPLOT_DIR ":" + std::string(std::getenv("PATH")),
             "KURVANA_FAKE_GNUPLOT_RECORD=" + side.file("record"),
             "KURVANA_TEST_LOG=" + side.file("events.log")};
    l.stderrFile = side.file("stderr");
    return l;
  }
  std::vector<std::string> log() const {
    return splitLines(script_test::readFile(side.file("events.log")));
  }
  long logCount(const std::string& line) const {
    const auto l = log();
    return static_cast<long>(std::count(l.begin(), l.end(), line));
  }
  bool logHas(const std::string& line) const { return logCount(line) > 0; }

  TempDir work;  // rtcd's working directory (Kurvana's data files)
  TempDir side;  // configuration, logs, recordings
};

std::string notA(const std::string& token, const char* rule) {
  return "error: '" + token + "' is " + rule + "; nothing written";
}
const char kShort[] = "not a short (a whole number from -32768 to 32767)";
const char kLong[] = "not a long (a whole number from -2147483648 to 2147483647)";
const char kFloat[] = "not a float (a finite decimal number within +-3.4e38)";
const char kDouble[] = "not a double (a finite decimal number within +-1.8e308)";
std::string tickCount(const std::string& token) {
  return "error: tick count '" + token + "' is not a whole number of at least 1";
}

struct Row {
  std::string line;
  std::string answer;  // empty: no answer expected
};

TEST_F(ScriptTest, EveryDirectiveAndItsErrorsAreAnsweredInOrder) {
  const std::string noInstance = "error: no instance 'Nobody0'";
  const std::vector<Row> rows = {
      {"# comments and blank lines get no answer", ""},
      {"", ""},
      {" \t ", ""},
      {"   # an indented comment", ""},
      // state, and what any directive does with a wrong instance or word count
      {"state Probe0", "ok INACTIVE"},
      {"state Nobody0", noInstance},
      {"state", "error: usage: state INSTANCE"},
      {"state Probe0 extra", "error: usage: state INSTANCE"},
      {"frobnicate Probe0", "error: unknown directive 'frobnicate'"},
      {"State Probe0", "error: unknown directive 'State'"},
      // set: only bound parameters; the value (blanks around it trimmed) is applied before
      // the next callback, here onActivated
      {"set Probe0 value 42", "ok"},
      {"set Probe0 label \t seven  ", "ok"},
      // a value the parameter's converter does not take whole changes nothing
      {"set Probe0 value many",
       "error: Probe0 value: 'many' does not convert (its default '0' would be used); nothing set"},
      {"set Probe0 value 2.5",
       "error: Probe0 value: '2.5' would be taken only in part (as '2'); nothing set"},
      {"set Probe0 label two words",
       "error: Probe0 label: 'two words' would be taken only in part (as 'two'); nothing set"},
      {"set Probe0 nosuch 1", "error: Probe0 has no parameter 'nosuch'"},
      {"set Probe0 valeu 1", "error: Probe0 has no parameter 'valeu'; did you mean 'value'?"},
      {"set Probe0 value", "error: usage: set INSTANCE PARAM VALUE"},
      {"set Probe0", "error: usage: set INSTANCE PARAM VALUE"},
      {"set Nobody0 value 1", noInstance},
      // activate, deactivate
      {"activate Probe0", "ok ACTIVE"},
      {"activate Probe0", "error: cannot activate Probe0 (PRECONDITION_NOT_MET); it is ACTIVE"},
      {"activate Nobody0", noInstance},
      {"activate", "error: usage: activate INSTANCE"},
      {"state Probe0", "ok ACTIVE"},
      {"tick", "ok"},
      {"deactivate Probe0", "ok INACTIVE"},
      {"deactivate Probe0",
       "error: cannot deactivate Probe0 (PRECONDITION_NOT_MET); it is INACTIVE"},
      {"deactivate Probe0 Probe0", "error: usage: deactivate INSTANCE"},
      {"set Probe0 fail_activate 1", "ok"},
      {"activate Probe0", "error: cannot activate Probe0 (PRECONDITION_NOT_MET); it is ERROR"},
      {"state Probe0", "ok ERROR"},
      // ports: name, direction, type, in registration order
      {"ports FlowSource0", "ok out:out:TimedLongSeq"},
      {"ports FlowSink0", "ok"},
      {"activate FlowSink0", "ok ACTIVE"},
      {"ports FlowSink0", "ok in:in:TimedLongSeq"},
      {"ports Nobody0", noInstance},
      {"ports", "error: usage: ports INSTANCE"},
      // write: a refused sample leaves the port as it was
      {"write FlowSink0.in 7", "ok"},
      {"tick 1 FlowSink0", "ok"},
      {"write FlowSink0.in 2147483648", notA("2147483648", kLong)},
      {"write FlowSink0.in 5 x", notA("x", kLong)},
      {"tick 1 FlowSink0", "ok"},
      {"write FlowSource0.out 1",
       "error: FlowSource0.out is an out port; only in ports are written"},
      {"write FlowSink0.nosuch 1", "error: no port 'FlowSink0.nosuch'"},
      {"write Nobody0.in 1", noInstance},
      {"write FlowSink0 1", "error: 'FlowSink0' is not INSTANCE.PORT"},
      {"write .in 1", "error: '.in' is not INSTANCE.PORT"},
      {"write FlowSink0. 1", "error: 'FlowSink0.' is not INSTANCE.PORT"},
      {"write", "error: usage: write INSTANCE.PORT VALUES..."},
      // every family, strictly per its range
      {"set Kurvana0 pShortInPortNum 1", "ok"},
      {"set Kurvana0 pLongInPortNum 1", "ok"},
      {"set Kurvana0 pFloatInPortNum 1", "ok"},
      {"set Kurvana0 pDoubleInPortNum 1", "ok"},
      {"activate Kurvana0", "ok ACTIVE"},
      {"ports Kurvana0",
       "ok Command:in:TimedString ShortSeqData0:in:TimedShortSeq LongSeqData0:in:TimedLongSeq "
       "FloatSeqData0:in:TimedFloatSeq DoubleSeqData0:in:TimedDoubleSeq"},
      {"write Kurvana0.ShortSeqData0 32767 -32768 +5 0", "ok"},
      {"write Kurvana0.ShortSeqData0 1 32768", notA("32768", kShort)},
      {"write Kurvana0.ShortSeqData0 -32769", notA("-32769", kShort)},
      {"write Kurvana0.ShortSeqData0 1.5", notA("1.5", kShort)},
      {"write Kurvana0.ShortSeqData0 0x10", notA("0x10", kShort)},
      {"write Kurvana0.ShortSeqData0 1,2", notA("1,2", kShort)},
      {"write Kurvana0.ShortSeqData0 +-1", notA("+-1", kShort)},
      {"write Kurvana0.LongSeqData0 2147483647\t-2147483648", "ok"},
      {"write Kurvana0.LongSeqData0 -2147483649", notA("-2147483649", kLong)},
      {"write Kurvana0.LongSeqData0 1e3", notA("1e3", kLong)},
      {"write Kurvana0.FloatSeqData0 3.4e38 -0.25 1", "ok"},
      {"write Kurvana0.FloatSeqData0 3.5e38", notA("3.5e38", kFloat)},
      {"write Kurvana0.FloatSeqData0 nan", notA("nan", kFloat)},
      {"write Kurvana0.DoubleSeqData0 1e308 .5 -3.", "ok"},
      {"write Kurvana0.DoubleSeqData0 1e309", notA("1e309", kDouble)},
      {"write Kurvana0.DoubleSeqData0 inf", notA("inf", kDouble)},
      {"write Kurvana0.DoubleSeqData0 -infinity", notA("-infinity", kDouble)},
      {"write Kurvana0.DoubleSeqData0 1e", notA("1e", kDouble)},
      {"write Kurvana0.DoubleSeqData0 two", notA("two", kDouble)},
      {"write Kurvana0.DoubleSeqData0", "ok"},  // an empty sample
      // a string port takes the rest of the line, '#' included
      {"write Kurvana0.Command set title 'a # b'", "ok"},
      {"tick 1 Kurvana0", "ok"},
      {"write Kurvana0.Command", "ok"},  // an empty text
      // tick: N cycles of every externally triggered context, or of one instance's
      {"tick 3", "ok"},
      {"tick 2 Kurvana0", "ok"},
      {"tick +2 Probe0", "ok"},
      {"tick 0", tickCount("0")},
      {"tick -1", tickCount("-1")},
      {"tick 1x", tickCount("1x")},
      {"tick Nobody0", noInstance},
      {"tick 1 Nobody0", noInstance},
      {"tick 1 Probe0 extra", "error: usage: tick [N] [INSTANCE]"},
      // sleep
      {"sleep 0", "ok"},
      {"sleep 20", "ok"},
      {"sleep -1", "error: '-1' is not a number of milliseconds (0 to 2147483647)"},
      {"sleep soon", "error: 'soon' is not a number of milliseconds (0 to 2147483647)"},
      {"sleep 9223372036854775807",
       "error: '9223372036854775807' is not a number of milliseconds (0 to 2147483647)"},
      {"sleep", "error: usage: sleep MS"},
      {"sleep 1 2", "error: usage: sleep MS"},
      // a CR before the line feed is not part of the line
      {"state Probe0\r", "ok ERROR"},
      // reset: out of the error state, where onReset allows it
      {"reset", "error: usage: reset INSTANCE"},
      {"reset Nobody0", noInstance},
      {"set Probe0 fail_reset 1", "ok"},
      {"reset Probe0", "error: cannot reset Probe0 (RTC_ERROR); it is ERROR"},
      {"set Probe0 fail_reset 0", "ok"},
      {"reset Probe0", "ok INACTIVE"},
      {"reset Probe0", "error: cannot reset Probe0 (PRECONDITION_NOT_MET); it is INACTIVE"},
      {"set Probe0 fail_activate 0", "ok"},
      {"activate Probe0", "ok ACTIVE"},
      {"quit now", "error: usage: quit"},
      {"quit", "ok"},
      {"state Probe0", ""},  // nothing after quit is read
  };
  std::string script;
  std::vector<std::string> expected;
  for (const Row& r : rows) {
    script += r.line + "\n";
    if (!r.answer.empty()) expected.push_back(r.answer);
  }
  Rtcd rtcd(launch(std::string(kModules) + kExtTrig));
  ASSERT_TRUE(rtcd.send(script));
  const std::vector<std::string> got = rtcd.allAnswers();
  EXPECT_EQ(rtcd.exitCode(), 0) << rtcd.errText();
  for (std::size_t i = 0, a = 0; i < rows.size(); ++i) {
    if (rows[i].answer.empty()) continue;
    ASSERT_LT(a, got.size()) << "no answer from \"" << rows[i].line << "\" on; stderr:\n"
                             << rtcd.errText();
    EXPECT_EQ(got[a], rows[i].answer) << "for \"" << rows[i].line << "\"";
    ++a;
  }
  EXPECT_EQ(got.size(), expected.size()) << ::testing::PrintToString(got);

  // What the directives did: the values set reached onActivated, the ticks ran cycles, the
  // refused samples never arrived, the text went to gnuplot verbatim.
  EXPECT_TRUE(logHas("Probe0 onActivated value=42 label=seven")) << ::testing::PrintToString(log());
  EXPECT_TRUE(logHas("Probe0 onExecute"));
  std::vector<std::string> got7;
  for (const auto& l : log()) {
    if (l.compare(0, 14, "FlowSink0 got ") == 0) got7.push_back(l);
  }
  EXPECT_EQ(got7, std::vector<std::string>{"FlowSink0 got 7"});
  EXPECT_NE(script_test::readFile(side.file("record/1/stdin")).find("\n set title 'a # b'\n"),
            std::string::npos)
      << script_test::readFile(side.file("record/1/stdin"));
  // quit ended the host as SIGTERM does: everything finalized and destroyed.
  EXPECT_TRUE(logHas("destroy Probe0"));
  EXPECT_TRUE(logHas("destroy FlowSink0"));
}

// Periodic contexts run the components on threads of their own while the script writes to
// their ports and activates and deactivates them (the sink's port goes at deactivation).
TEST_F(ScriptTest, WithPeriodicContextsTickIsAnErrorAndTheRestWorks) {
  Rtcd rtcd(launch(std::string(kModules) + "exec_cx.periodic.type: PeriodicExecutionContext\n"
                                           "exec_cx.periodic.rate: 200\n"));
  EXPECT_EQ(rtcd.ask("tick"), "error: no externally triggered execution context");
  EXPECT_EQ(rtcd.ask("tick 2 Probe0"),
            "error: Probe0 has no externally triggered execution context");
  EXPECT_EQ(rtcd.ask("activate FlowSink0"), "ok ACTIVE");
  EXPECT_EQ(rtcd.ask("write FlowSink0.in 7"), "ok");
  EXPECT_TRUE(waitUntil([&] { return logHas("FlowSink0 got 7"); })) << rtcd.errText();
  EXPECT_EQ(rtcd.ask("ports FlowSink0"), "ok in:in:TimedLongSeq");
  EXPECT_EQ(rtcd.ask("deactivate FlowSink0"), "ok INACTIVE");
  EXPECT_EQ(rtcd.ask("write FlowSink0.in 8"), "error: no port 'FlowSink0.in'");
  EXPECT_EQ(rtcd.ask("activate FlowSink0"), "ok ACTIVE");
  // A burst of samples while the sink's own thread reads them.
  std::string burst;
  for (int i = 0; i < 200; ++i) burst += "write FlowSink0.in " + std::to_string(i) + "\n";
  ASSERT_TRUE(rtcd.send(burst + "quit\n"));
  const auto got = rtcd.allAnswers();
  ASSERT_EQ(got.size(), 8u + 201u);
  EXPECT_EQ(got.back(), "ok");
  EXPECT_EQ(rtcd.exitCode(), 0) << rtcd.errText();
}

// Without quit the host outlives its script, whether the input ended or is still open, and a
// signal ends it cleanly while the reader waits for input.
class ScriptEndTest : public ScriptTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ScriptEndTest, TheHostKeepsRunningAfterTheScriptUntilASignal) {
  const bool closeInput = GetParam();
  Rtcd rtcd(launch(std::string(kModules) + kExtTrig));
  ASSERT_TRUE(rtcd.send("activate Probe0\nstate Probe0"));  // the last line has no line end
  if (closeInput) {
    rtcd.closeInput();
  } else {
    ASSERT_TRUE(rtcd.send("\n"));
  }
  EXPECT_EQ(rtcd.answers(2), (std::vector<std::string>{"ok ACTIVE", "ok ACTIVE"}))
      << rtcd.errText();
  // Still up well after the last answer.
  EXPECT_FALSE(waitUntil([&] { return !rtcd.running(); }, std::chrono::milliseconds(500)))
      << rtcd.errText();
  rtcd.signal(SIGTERM);
  EXPECT_EQ(rtcd.exitCode(), 0) << rtcd.errText();
  EXPECT_TRUE(logHas("Probe0 onDeactivated"));
  EXPECT_TRUE(logHas("destroy Probe0"));
  EXPECT_EQ(rtcd.allAnswers().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Input, ScriptEndTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Ended" : "StillOpen");
                         });

TEST_F(ScriptTest, ASignalCutsALongSleepShort) {
  Rtcd rtcd(launch(std::string(kModules) + kExtTrig));
  ASSERT_EQ(rtcd.ask("state Probe0"), "ok INACTIVE");
  ASSERT_TRUE(rtcd.send("sleep 600000\n"));
  // The sleep has been read; it begins a few instructions later, long before this wait ends.
  ASSERT_TRUE(waitUntil([&] { return rtcd.inputDrained(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(rtcd.send("state Probe0\n"));
  rtcd.signal(SIGINT);
  // Within the test's bounded wait, far less than the ten minutes asked for.
  EXPECT_EQ(rtcd.exitCode(), 0) << rtcd.errText();
  EXPECT_EQ(
      rtcd.allAnswers(),
      (std::vector<std::string>{"ok INACTIVE", "error: sleep cut short by the host's shutdown"}));
  EXPECT_TRUE(logHas("destroy Probe0"));
}

TEST_F(ScriptTest, ASignalStopsALongTick) {
  Rtcd rtcd(launch(std::string(kModules) + kExtTrig));
  ASSERT_TRUE(rtcd.send("activate Probe0\ntick 1000000000\n"));
  ASSERT_EQ(rtcd.answers(1), std::vector<std::string>{"ok ACTIVE"});
  ASSERT_TRUE(waitUntil([&] { return logHas("Probe0 onExecute"); }));
  rtcd.signal(SIGTERM);
  EXPECT_EQ(rtcd.exitCode(), 0) << rtcd.errText();
  const auto got = rtcd.allAnswers();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].find("error: tick stopped by the host's shutdown after "), 0u) << got[1];
  EXPECT_TRUE(logHas("Probe0 onDeactivated"));
}

TEST_F(ScriptTest, AScriptFileIsReadToItsEndAndANamedPipeWriterAfterWriter) {
  script_test::writeFile(side.file("job.txt"),
                         "# a batch job\nset Probe0 value 5\nactivate Probe0\nquit\n");
  {
    Launch l = launch(std::string(kModules) + kExtTrig, side.file("job.txt"));
    l.pipeStdin = false;
    Rtcd rtcd(l);
    EXPECT_EQ(rtcd.allAnswers(), (std::vector<std::string>{"ok", "ok ACTIVE", "ok"}));
    EXPECT_EQ(rtcd.exitCode(), 0) << rtcd.errText();
    EXPECT_TRUE(logHas("Probe0 onActivated value=5 label=none"));
  }
  // A named pipe nobody has opened for writing yet: the host runs meanwhile and still ends
  // on a signal.
  const std::string fifo = side.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  {
    Launch l = launch(std::string(kModules) + kExtTrig, fifo);
    l.pipeStdin = false;
    Rtcd rtcd(l);
    ASSERT_TRUE(waitUntil([&] { return logCount("Probe0 onStartup") == 2; }));
    rtcd.signal(SIGTERM);
    EXPECT_EQ(rtcd.exitCode(), 0) << rtcd.errText();
  }
  // Writer after writer, as `tail -F` reads: the end of one is not the end of the script.
  Launch l = launch(std::string(kModules) + kExtTrig, fifo);
  l.pipeStdin = false;
  Rtcd rtcd(l);
  const auto writeOnce = [&](const std::string& text) {
    int w = -1;  // a reader is there at once, and again between two writers
    if (!waitUntil([&] { return (w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }))
      return false;
    const bool written = ::write(w, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(w);
    return written;
  };
  ASSERT_TRUE(writeOnce("state Probe0\nactivate"));  // its last line ends with it
  ASSERT_EQ(rtcd.answers(2),
            (std::vector<std::string>{"ok INACTIVE", "error: usage: activate INSTANCE"}))
      << rtcd.errText();
  ASSERT_TRUE(writeOnce("activate Probe0\n"));
  ASSERT_TRUE(writeOnce("state Probe0\nquit\n"));
  EXPECT_EQ(rtcd.allAnswers(),
            (std::vector<std::string>{"ok INACTIVE", "error: usage: activate INSTANCE", "ok ACTIVE",
                                      "ok ACTIVE", "ok"}));
  EXPECT_EQ(rtcd.exitCode(), 0) << rtcd.errText();
}

TEST_F(ScriptTest, CommandLineAndUnreadableScripts) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;  // the one stderr line
  };
  const std::string conf = side.file("rtc.conf");
  script_test::writeFile(conf, std::string(kModules) + kExtTrig);
  const std::string usage = "usage: rtcd [-f rtc.conf] [-o key:value ...] [--script FILE]";
  const std::vector<Case> cases = {
      {{"-f", conf, "--script"},
       2,
       "rtcd: option --script needs a file name (\"-\" for the standard input) (" + usage + ")"},
      {{"-f", conf, "--script="},
       2,
       "rtcd: option --script needs a file name (\"-\" for the standard input) (" + usage + ")"},
      {{"--script", "a", "--script=b"}, 2, "rtcd: option --script given twice (" + usage + ")"},
      {{"-f", conf, "--script", side.file("missing.txt")},
       1,
       "rtcd: cannot open script '" + side.file("missing.txt") + "': No such file or directory"},
      {{"-f", conf, "--script", side.path()},
       1,
       "rtcd: cannot read script '" + side.path() + "': it is a directory"},
  };
  for (const Case& c : cases) {
    Launch l;
    l.args = c.args;
    l.stderrFile = side.file("stderr");
    l.pipeStdin = false;
    l.env = {"KURVANA_TEST_LOG=" + side.file("events.log")};
    Rtcd rtcd(l);
    EXPECT_EQ(rtcd.exitCode(), c.code) << c.args.back();
    EXPECT_EQ(splitLines(rtcd.errText()), std::vector<std::string>{c.err});
    EXPECT_TRUE(rtcd.allAnswers().empty());
  }
  Launch l;
  l.args = {"--help"};
  l.stderrFile = side.file("stderr");
  l.pipeStdin = false;
  Rtcd help(l);
  const auto out = help.allAnswers();
  EXPECT_EQ(help.exitCode(), 0);
  ASSERT_GE(out.size(), 4u);
  EXPECT_EQ(out[0], usage);
  EXPECT_EQ(out[1].find("  --script FILE"), 0u) << out[1];
}

TEST_F(ScriptTest, AnOverlongLineIsRefusedAndTheScriptGoesOn) {
  Rtcd rtcd(launch(std::string(kModules) + kExtTrig));
  // Sent in pieces, as a pipe delivers it.
  const std::string piece(64 * 1024, '1');
  ASSERT_TRUE(rtcd.send("write FlowSink0.in "));
  for (int i = 0; i < 17; ++i) ASSERT_TRUE(rtcd.send(piece));
  ASSERT_TRUE(rtcd.send(" 2\nstate Probe0\nquit\n"));
  EXPECT_EQ(rtcd.allAnswers(),
            (std::vector<std::string>{"error: line longer than 1048576 bytes; skipped",
                                      "ok INACTIVE", "ok"}));
  EXPECT_EQ(rtcd.exitCode(), 0) << rtcd.errText();
}

// The standard output's reader went away (`rtcd ... | head -1`), and SIGPIPE has its default
// action, as from a shell: neither the answers nor a component's own output end the host.
TEST_F(ScriptTest, AReaderThatWentAwayEndsNeitherTheAnswersNorTheHost) {
  Launch l = launch(std::string(kModules) + kExtTrig);
  l.closeStdoutReader = true;
  Rtcd rtcd(l);
  ASSERT_TRUE(rtcd.send("state Probe0\nset Probe0 print 1\nactivate Probe0\ntick 3\n"));
  ASSERT_TRUE(waitUntil([&] { return logCount("Probe0 stdout: write failed") == 3; }))
      << rtcd.errText();
  EXPECT_TRUE(logHas("Probe0 onActivated value=0 label=none"));
  ASSERT_TRUE(rtcd.send("quit\n"));
  EXPECT_EQ(rtcd.exitCode(), 0) << rtcd.errText();
  EXPECT_EQ(splitLines(rtcd.errText()),
            std::vector<std::string>{"rtcd: script answers cannot be written: Broken pipe"});
}

TEST_F(ScriptTest, AReaderThatStopsReadingAnswersDoesNotHoldUpTheShutdown) {
  Rtcd rtcd(launch(std::string(kModules) + kExtTrig));
  // Far more answers than the pipe holds, and nobody reads them.
  std::string script;
  for (int i = 0; i < 5000; ++i) script += "state Nobody0\n";
  ASSERT_TRUE(rtcd.send(script));
  ASSERT_TRUE(waitUntil([&] { return rtcd.unreadOutput() >= 60000; })) << rtcd.unreadOutput();
  rtcd.signal(SIGTERM);
  EXPECT_EQ(rtcd.exitCode(), 0) << rtcd.errText();
  EXPECT_TRUE(logHas("destroy Probe0"));
}

}  // namespace
