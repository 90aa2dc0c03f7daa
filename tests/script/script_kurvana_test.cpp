// rtcd --script end to end: a script configures and activates Kurvana, writes samples of
// every family and a command, ticks, and the data files and the lines the recording gnuplot
// stand-in received show each step; a FlowSource connected to Kurvana shows that tick N runs
// exactly N cycles.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include <kurvana/test/processes.h>

#include "script_test_support.h"

namespace {

using script_test::Launch;
using script_test::readFile;
using script_test::Rtcd;
using script_test::TempDir;
using script_test::waitUntil;

// A data file waits while gnuplot draws a frame: a cycle that finds it drawing leaves the file
// to a later one. On an externally triggered context only ticks run cycles, so the wait ticks
// Kurvana0 (cycles without new samples change no file) until `path` holds `want`.
void expectData(Rtcd& rtcd, const std::string& path, const std::string& want) {
  waitUntil([&] {
    if (readFile(path) == want) return true;
    rtcd.ask("tick 1 Kurvana0");
    return readFile(path) == want;
  });
  EXPECT_EQ(readFile(path), want) << path;
}

const char kConf[] =
    "manager.modules.load_path: " KURVANA_LIB_DIR ", " TEST_MODULE_DIR
    "\n"
    "manager.modules.preload: Kurvana.so, TestFlow.so\n"
    "manager.components.precreate: Kurvana, FlowSource\n"
    "# Kurvana's data ports appear at its activation; the connection is made then\n"
    "manager.components.preconnect: FlowSource0.out:Kurvana0.LongSeqData0\n"
    "exec_cx.periodic.type: ExtTrigExecutionContext\n";

/// The data file names a line names as './dataXXXXXX', in order.
std::vector<std::string> namedDataFiles(const std::string& line) {
  std::vector<std::string> out;
  for (std::size_t at = line.find("'./data"); at != std::string::npos;
       at = line.find("'./data", at + 1)) {
    const std::string name = line.substr(at + 3, 10);
    if (name.size() == 10 && line.compare(at + 13, 1, "'") == 0) out.push_back(name);
  }
  return out;
}

/// Kurvana data files ("data" and six letters or digits) in `dir`.
std::vector<std::string> dataFilesIn(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n.size() == 10 && n.compare(0, 4, "data") == 0 &&
        std::all_of(n.begin() + 4, n.end(),
                    [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }))
      out.push_back(n);
  }
  return out;
}

/// Asks every directive in turn; each must be answered "ok".
void askAll(Rtcd& rtcd, std::initializer_list<const char*> directives) {
  for (const char* d : directives) EXPECT_EQ(rtcd.ask(d), "ok") << d << "\n" << rtcd.errText();
}

class ScriptKurvanaTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::mkdir(side.file("record").c_str(), 0755), 0); }

  /// rtcd -f CONF --script -, in `work`, with `path` as PATH (the recording stand-in first on
  /// ours by default).
  Launch launch(const std::string& conf,
                const std::string& path = KURVANA_FAKE_GNUPLOT_DIR ":" +
                                          std::string(std::getenv("PATH"))) {
    script_test::writeFile(side.file("rtc.conf"), conf);
    Launch l;
    l.args = {"-f", side.file("rtc.conf"), "--script", "-"};
    l.cwd = work.path();
    l.env = {"PATH=" + path, "KURVANA_FAKE_GNUPLOT_RECORD=" + side.file("record"),
             "KURVANA_TEST_LOG=" + side.file("events.log")};
    l.stderrFile = side.file("stderr");
    return l;
  }

  TempDir work;  // rtcd's working directory (Kurvana's data files)
  TempDir side;  // configuration, logs, recordings
};

TEST_F(ScriptKurvanaTest, ScriptDrivesKurvanaFromActivationToShutdown) {
  Rtcd rtcd(launch(kConf));
  const auto received = [&] { return readFile(side.file("record/1/stdin")); };
  const auto receivedIs = [&](const std::string& text) {
    return waitUntil([&] { return received() == text; });
  };

  // Configured before the activation, which applies it: one port of each family and a plot
  // of all four (blanks as \_, as a configured text needs them).
  for (const char* family : {"Short", "Long", "Float", "Double"})
    ASSERT_EQ(rtcd.ask(std::string("set Kurvana0 p") + family + "InPortNum 1"), "ok")
        << rtcd.errText();
  ASSERT_EQ(rtcd.ask("set Kurvana0 gpPeriodicExecCommand "
                     "plot\\_'short[0]',\\_'long[0]',\\_'float[0]',\\_'double[0]'"),
            "ok");
  ASSERT_EQ(rtcd.ask("activate Kurvana0"), "ok ACTIVE") << rtcd.errText();
  ASSERT_TRUE(receivedIs(" set terminal x11\n")) << received() << rtcd.errText();
  EXPECT_EQ(rtcd.ask("state Kurvana0"), "ok ACTIVE");

  // One sample per family and a command; one cycle writes the four files and plots them.
  EXPECT_EQ(rtcd.ask("write Kurvana0.ShortSeqData0 32767 -32768 +5 0"), "ok");
  EXPECT_EQ(rtcd.ask("write Kurvana0.LongSeqData0 2147483647 -2147483648"), "ok");
  EXPECT_EQ(rtcd.ask("write Kurvana0.FloatSeqData0 3.4e38 -0.25"), "ok");
  EXPECT_EQ(rtcd.ask("write Kurvana0.DoubleSeqData0 1e308 .5 -3."), "ok");
  EXPECT_EQ(rtcd.ask("write Kurvana0.Command set title 'two  blanks'"), "ok");
  EXPECT_EQ(rtcd.ask("tick 1 Kurvana0"), "ok");
  ASSERT_TRUE(waitUntil([&] { return received().find(" plot ") != std::string::npos; }))
      << received();
  std::string sofar = received();
  const std::string plotLine = sofar.substr(sofar.find(" plot "));
  const auto files = namedDataFiles(plotLine);
  ASSERT_EQ(files.size(), 4u) << plotLine;
  EXPECT_EQ(sofar, " set terminal x11\n set title 'two  blanks'\n plot './" + files[0] + "', './" +
                       files[1] + "', './" + files[2] + "', './" + files[3] + "'\n \n");
  const auto data = [&](std::size_t i) { return readFile(work.file(files[i])); };
  EXPECT_EQ(data(0), "32767 \n-32768 \n5 \n0 \n");
  EXPECT_EQ(data(1), "2147483647 \n-2147483648 \n");
  EXPECT_EQ(data(2), "3.4e+38 \n-0.25 \n");
  EXPECT_EQ(data(3), "1e+308 \n0.5 \n-3 \n");
  EXPECT_NE(rtcd.errText().find("set title 'two  blanks'\n"), std::string::npos)
      << "Kurvana echoes the command";

  // A refused sample changes nothing: the next cycle writes no file and plots nothing. The
  // text after the port's one separating blank is taken as it is, a leading blank included.
  EXPECT_EQ(
      rtcd.ask("write Kurvana0.DoubleSeqData0 9 x"),
      "error: 'x' is not a double (a finite decimal number within +-1.8e308); nothing written");
  EXPECT_EQ(rtcd.ask("tick 1 Kurvana0"), "ok");
  EXPECT_EQ(rtcd.ask("write Kurvana0.Command  show version"), "ok");
  EXPECT_EQ(rtcd.ask("tick 1 Kurvana0"), "ok");
  EXPECT_TRUE(receivedIs(sofar + "  show version\n")) << received();
  EXPECT_EQ(data(3), "1e+308 \n0.5 \n-3 \n");

  // tick N is N cycles: FlowSource sends 1, 2, 3, ... one a cycle; Kurvana keeps the newest.
  EXPECT_EQ(rtcd.ask("activate FlowSource0"), "ok ACTIVE");
  EXPECT_EQ(rtcd.ask("tick 4 FlowSource0"), "ok");
  EXPECT_EQ(rtcd.ask("tick 1 Kurvana0"), "ok");
  expectData(rtcd, work.file(files[1]), "4 \n");
  EXPECT_EQ(rtcd.ask("tick 3"), "ok");  // both components
  EXPECT_EQ(rtcd.ask("tick 1 Kurvana0"), "ok");
  expectData(rtcd, work.file(files[1]), "7 \n");
  EXPECT_EQ(rtcd.ask("deactivate FlowSource0"), "ok INACTIVE");

  // A setting changed while active takes effect at the next cycle (once gnuplot has read the
  // last plot: a periodic command goes only to a gnuplot that has).
  const pid_t gnuplot = static_cast<pid_t>(std::atol(readFile(side.file("record/1/pid")).c_str()));
  ASSERT_TRUE(waitUntil([&] { return kurvana::test::unreadInput(gnuplot) == 0; }));
  sofar = received();
  EXPECT_EQ(rtcd.ask("set Kurvana0 gpPeriodicExecCommand replot"), "ok");
  EXPECT_EQ(rtcd.ask("write Kurvana0.DoubleSeqData0 1"), "ok");
  EXPECT_EQ(rtcd.ask("tick 1 Kurvana0"), "ok");
  EXPECT_TRUE(waitUntil([&] {
    const std::string now = received();
    return now.size() > sofar.size() && now.compare(now.size() - 10, 10, " replot\n \n") == 0;
  })) << received();
  expectData(rtcd, work.file(files[3]), "1 \n");

  // Deactivation ends gnuplot and removes the data files and ports.
  EXPECT_EQ(rtcd.ask("deactivate Kurvana0"), "ok INACTIVE");
  EXPECT_TRUE(waitUntil(
      [&] { return readFile(side.file("record/1/events")).find("eof") != std::string::npos; }));
  EXPECT_TRUE(dataFilesIn(work.path()).empty());
  EXPECT_EQ(rtcd.ask("ports Kurvana0"), "ok Command:in:TimedString");
  EXPECT_EQ(rtcd.ask("quit"), "ok");
  EXPECT_EQ(rtcd.exitCode(), 0) << rtcd.errText();
}

// A connection and a script naming the port by its alias, long[0], reach whichever port is the
// first long port now: also after a re-activation, which names it LongSeqData1.
TEST_F(ScriptKurvanaTest, APortNamedByItsAliasIsFoundAgainAfterReactivation) {
  std::string conf = kConf;
  const std::string plain = "FlowSource0.out:Kurvana0.LongSeqData0";
  conf.replace(conf.find(plain), plain.size(), "FlowSource0.out:Kurvana0.long[0]");
  Rtcd rtcd(launch(conf));
  // The newest sample of the one data file, once a cycle has written it.
  const auto dataIs = [&](const std::string& text) {
    return waitUntil([&] {
      const auto files = dataFilesIn(work.path());
      return files.size() == 1 && readFile(work.file(files[0])) == text;
    });
  };
  ASSERT_EQ(rtcd.ask("set Kurvana0 pLongInPortNum 1"), "ok");
  ASSERT_EQ(rtcd.ask("activate FlowSource0"), "ok ACTIVE");
  for (const char* port : {"LongSeqData0", "LongSeqData1"}) {
    SCOPED_TRACE(port);
    ASSERT_EQ(rtcd.ask("activate Kurvana0"), "ok ACTIVE") << rtcd.errText();
    EXPECT_EQ(rtcd.ask("ports Kurvana0"),
              std::string("ok Command:in:TimedString ") + port + ":in:TimedLongSeq");
    EXPECT_EQ(rtcd.ask("tick 1 FlowSource0"), "ok");  // FlowSource sends 1, 2, ...
    EXPECT_EQ(rtcd.ask("tick 1 Kurvana0"), "ok");
    EXPECT_TRUE(dataIs(port == std::string("LongSeqData0") ? "1 \n" : "2 \n"))
        << "connected through the alias";
    EXPECT_EQ(rtcd.ask("write Kurvana0.long[0] 40 2"), "ok");
    EXPECT_EQ(rtcd.ask("tick 1 Kurvana0"), "ok");
    EXPECT_TRUE(dataIs("40 \n2 \n"));
    EXPECT_EQ(rtcd.ask("deactivate Kurvana0"), "ok INACTIVE");
  }
  EXPECT_EQ(rtcd.ask("write Kurvana0.long[0] 1"), "error: no port 'Kurvana0.long[0]'")
      << "no long port while inactive";
  EXPECT_EQ(rtcd.ask("quit"), "ok");
  EXPECT_EQ(rtcd.exitCode(), 0) << rtcd.errText();
}

// pHistory: three double ports keep their last 3 samples, the samples of the last 250 ms, and
// their last 2 samples as snapshots (2 values a line). Several samples arrive between two
// cycles, each with its @SECONDS time stamp; every one of them counts.
TEST_F(ScriptKurvanaTest, HistoriesKeepEverySampleAsATimeSeriesOrAsSnapshots) {
  Rtcd rtcd(launch(kConf));
  const auto received = [&] { return readFile(side.file("record/1/stdin")); };
  for (const char* directive :
       {"set Kurvana0 pDoubleInPortNum 3", "set Kurvana0 pHistory 3:250ms:2x",
        "set Kurvana0 gpSeparatePos 1:1:2",
        "set Kurvana0 gpPeriodicExecCommand "
        "plot\\_'double[0]',\\_'double[1]',\\_'double[2]'",
        "activate Kurvana0"})
    ASSERT_NE(rtcd.ask(directive).substr(0, 2), "er") << directive << rtcd.errText();

  // Written before the first cycle: kept all the same.
  askAll(rtcd,
         {"write Kurvana0.DoubleSeqData0 @100 1", "write Kurvana0.DoubleSeqData0 @100.5 2",
          "write Kurvana0.DoubleSeqData1 @10 1 -1", "write Kurvana0.DoubleSeqData1 @10.1 2 -2",
          "write Kurvana0.DoubleSeqData1 @10.2 3 -3", "write Kurvana0.DoubleSeqData2 @1 1 2 3"});
  ASSERT_EQ(rtcd.ask("tick 1 Kurvana0"), "ok");
  ASSERT_TRUE(waitUntil([&] { return received().find(" plot ") != std::string::npos; }));
  const auto files = namedDataFiles(received().substr(received().find(" plot ")));
  ASSERT_EQ(files.size(), 3u) << received();
  expectData(rtcd, work.file(files[0]), "0.000000 1 \n0.500000 2 \n");
  expectData(rtcd, work.file(files[1]), "0.000000 1 -1 \n0.100000 2 -2 \n0.200000 3 -3 \n");
  expectData(rtcd, work.file(files[2]), "1 2 \n3 \n");

  // Three samples on one port, two on another between two cycles; the third port gets none.
  askAll(rtcd, {"write Kurvana0.DoubleSeqData0 @101 3", "write Kurvana0.DoubleSeqData0 @101.25 4",
                "write Kurvana0.DoubleSeqData0 @102 5", "write Kurvana0.DoubleSeqData2 @2 4 5",
                "write Kurvana0.DoubleSeqData2 @3 6 7 8 9"});
  ASSERT_EQ(rtcd.ask("tick 1 Kurvana0"), "ok");
  expectData(rtcd, work.file(files[0]), "1.000000 3 \n1.250000 4 \n2.000000 5 \n");
  expectData(rtcd, work.file(files[1]), "0.000000 1 -1 \n0.100000 2 -2 \n0.200000 3 -3 \n");
  expectData(rtcd, work.file(files[2]), "4 5 \n\n\n6 7 \n8 9 \n");
  // 250 ms back from the newest: the sample at 10.2 lies on the edge and stays.
  askAll(rtcd, {"write Kurvana0.DoubleSeqData1 @10.45 4 -4", "tick 1 Kurvana0"});
  expectData(rtcd, work.file(files[1]), "0.200000 3 -3 \n0.450000 4 -4 \n");

  // An invalid text is reported once; the list before it stays in force.
  askAll(rtcd, {"set Kurvana0 pHistory 3:1..5s", "write Kurvana0.DoubleSeqData0 @103 6",
                "tick 2 Kurvana0"});
  expectData(rtcd, work.file(files[0]), "1.250000 4 \n2.000000 5 \n3.000000 6 \n");
  const std::string err = rtcd.errText();
  const std::string refused =
      "Invalid command: pHistory '3:1..5s': field 2 '1..5s' is none of N, Nx, Ts or Tms; the "
      "last valid one stays\n";
  ASSERT_NE(err.find(refused), std::string::npos) << err;
  EXPECT_EQ(err.find("Invalid command: pHistory"), err.rfind("Invalid command: pHistory"));

  // Back to no history: the newest sample is the file, as without pHistory.
  askAll(rtcd, {"set Kurvana0 pHistory 0", "write Kurvana0.DoubleSeqData0 @104 7",
                "write Kurvana0.DoubleSeqData0 @105 8", "tick 1 Kurvana0"});
  expectData(rtcd, work.file(files[0]), "8 \n");

  // A history again: what arrived between the change and the cycle that takes it is its start
  // (times still count from the activation's first sample).
  askAll(rtcd, {"set Kurvana0 pHistory 5", "write Kurvana0.DoubleSeqData0 @106 1",
                "write Kurvana0.DoubleSeqData0 @107 2", "write Kurvana0.DoubleSeqData0 @108 3",
                "tick 1 Kurvana0"});
  expectData(rtcd, work.file(files[0]), "6.000000 1 \n7.000000 2 \n8.000000 3 \n");

  // A new activation starts with empty histories: times count from its first sample.
  ASSERT_EQ(rtcd.ask("set Kurvana0 pHistory 2"), "ok");
  ASSERT_EQ(rtcd.ask("deactivate Kurvana0"), "ok INACTIVE");
  ASSERT_EQ(rtcd.ask("activate Kurvana0"), "ok ACTIVE");
  askAll(rtcd, {"write Kurvana0.DoubleSeqData3 @500 9", "tick 1 Kurvana0"});
  ASSERT_TRUE(waitUntil(
      [&] { return readFile(side.file("record/2/stdin")).find(" plot ") != std::string::npos; }));
  const std::string second = readFile(side.file("record/2/stdin"));
  const auto again = namedDataFiles(second.substr(second.find(" plot ")));
  ASSERT_EQ(again.size(), 3u) << second;
  EXPECT_EQ(readFile(work.file(again[0])), "0.000000 9 \n");

  EXPECT_EQ(rtcd.ask("quit"), "ok");
  EXPECT_EQ(rtcd.exitCode(), 0) << rtcd.errText();
}

// gnuplot missing: the activation fails and Kurvana0 is in the error state; once gnuplot is
// there, reset and activate bring it back without restarting the host.
TEST_F(ScriptKurvanaTest, ResetBringsKurvanaBackOnceGnuplotIsInstalled) {
  ASSERT_EQ(::mkdir(side.file("bin").c_str(), 0755), 0);
  Rtcd rtcd(launch(kConf, side.file("bin")));
  ASSERT_EQ(rtcd.ask("set Kurvana0 pDoubleInPortNum 1"), "ok");
  EXPECT_EQ(rtcd.ask("activate Kurvana0"),
            "error: cannot activate Kurvana0 (PRECONDITION_NOT_MET); it is ERROR")
      << rtcd.errText();
  EXPECT_EQ(rtcd.ask("activate Kurvana0"),
            "error: cannot activate Kurvana0 (PRECONDITION_NOT_MET); it is ERROR");
  EXPECT_TRUE(dataFilesIn(work.path()).empty()) << "the abort removed what was made";

  ASSERT_EQ(::symlink(KURVANA_FAKE_GNUPLOT_DIR "/gnuplot", side.file("bin/gnuplot").c_str()), 0);
  EXPECT_EQ(rtcd.ask("reset Kurvana0"), "ok INACTIVE");
  EXPECT_EQ(rtcd.ask("activate Kurvana0"), "ok ACTIVE") << rtcd.errText();
  EXPECT_TRUE(waitUntil([&] {
    return readFile(side.file("record/1/stdin")) == " set terminal x11\n";
  })) << readFile(side.file("record/1/stdin"));
  EXPECT_EQ(dataFilesIn(work.path()).size(), 1u);
  EXPECT_EQ(rtcd.ask("quit"), "ok");
  EXPECT_EQ(rtcd.exitCode(), 0) << rtcd.errText();
  EXPECT_TRUE(dataFilesIn(work.path()).empty());
}

}  // namespace
