// plot_input_test.cpp: `kurvana plot -` end to end, with the recording stand-in for gnuplot:
// what gnuplot is told, what the data file holds, and how a run ends.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <kurvana/test/files.h>
#include <kurvana/test/wait.h>

#include "plot_run.h"

using kurvana::test::readFile;
using kurvana::test::readLines;
using kurvana::test::waitUntil;
using plot_test::PlotRun;

namespace {

const char kSetup[] =
    "if(!exists('kurvana_setup')){kurvana_setup=1;set terminal x11 noraise;set grid;"
    "set key noenhanced;set style data lines";

// The plot command gnuplot received first, with the data file's name put back as its alias
// and without the blank that the driver puts before every command.
std::string firstPlot(const PlotRun& run) {
  const std::vector<std::string> lines = run.gnuplotLines();
  if (lines.size() < 2) return "(none)";
  if (lines[1].empty() || lines[1][0] != ' ') return "(no blank first) " + lines[1];
  std::string line = lines[1].substr(1);
  const std::string name = "./" + run.dataFile().substr(run.dir().size() + 1);
  for (std::size_t at; (at = line.find(name)) != std::string::npos;)
    line.replace(at, name.size(), "double[0]");
  return line;
}

// A snapshot: the newest line, one value per line of the data file, replaced whole; the end
// of the input is told; Ctrl-C ends gnuplot and removes the data file.
TEST(PlotInput, ASnapshotShowsTheNewestLineUntilCtrlC) {
  PlotRun run({"plot", "-", "--snapshot", "--rate", "50"});
  ASSERT_TRUE(run.child().send("1 2 3\n"));
  ASSERT_TRUE(run.gnuplot().waitInput("plot '")) << run.child().err();
  EXPECT_EQ(run.gnuplotLines()[0], " set terminal x11");
  EXPECT_EQ(firstPlot(run), std::string(kSetup) + "};plot 'double[0]' title 'standard input'");
  const std::string data = run.dataFile();
  EXPECT_TRUE(waitUntil([&] { return readFile(data) == "1 \n2 \n3 \n"; })) << readFile(data);

  ASSERT_TRUE(run.child().send("4,-5.5,0.25,8\n"));
  EXPECT_TRUE(waitUntil([&] { return readFile(data) == "4 \n-5.5 \n0.25 \n8 \n"; }))
      << readFile(data);
  run.child().closeInput();
  EXPECT_TRUE(waitUntil([&] {
    run.child().pump(std::chrono::milliseconds(10));
    return run.child().err().find("kurvana: end of input after 2 lines of standard input\n") !=
           std::string::npos;
  })) << run.child().err();

  run.child().signal(SIGINT);
  EXPECT_EQ(run.child().finish(), 0) << run.child().err();
  EXPECT_TRUE(run.gnuplot().ended());
  EXPECT_TRUE(run.dataFilesLeft().empty());
}

// The default is a time window of every sample, the columns titled by a header line: each
// line one sample, none lost when many come at once, the oldest dropped past the window.
TEST(PlotInput, AHistoryKeepsEverySampleOfItsWindowTitledByTheHeader) {
  PlotRun run({"plot", "-", "--history", "100"});
  std::string lines = "# made by the test\nn,twice\n";
  for (int k = 1; k <= 150; ++k) lines += std::to_string(k) + " " + std::to_string(2 * k) + "\n";
  ASSERT_TRUE(run.child().send(lines));
  ASSERT_TRUE(run.gnuplot().waitInput("plot '")) << run.child().err();
  EXPECT_EQ(firstPlot(run), std::string(kSetup) +
                                ";set xlabel 'time [s]' noenhanced};"
                                "plot 'double[0]' using 1:2 title 'n', '' using 1:3 title 'twice'");
  const std::string data = run.dataFile();
  std::vector<std::string> held;
  ASSERT_TRUE(waitUntil([&] {
    held = readLines(data);
    return !held.empty() && held.back().find(" 150 300 ") != std::string::npos;
  })) << readFile(data);
  ASSERT_EQ(held.size(), 100u) << readFile(data);
  double last = 0.0;
  for (std::size_t i = 0; i < held.size(); ++i) {
    const int k = static_cast<int>(i) + 51;
    const std::size_t blank = held[i].find(' ');
    ASSERT_NE(blank, std::string::npos) << held[i];
    EXPECT_EQ(held[i].substr(blank), " " + std::to_string(k) + " " + std::to_string(2 * k) + " ");
    const std::string time = held[i].substr(0, blank);
    EXPECT_EQ(time.size() - time.find('.'), 7u) << "six decimals: " << held[i];
    const double t = std::stod(time);
    EXPECT_GE(t, last) << held[i];
    last = t;
  }
  EXPECT_TRUE(run.child().err().find("line skipped") == std::string::npos) << run.child().err();
  run.child().signal(SIGTERM);
  EXPECT_EQ(run.child().finish(), 0) << run.child().err();
}

// The first frame comes as soon as there is data, however low the rate; the rate caps the
// frames after it (at 0.001 a second, none in the seconds the test waits).
TEST(PlotInput, TheFirstFrameComesAtOnceAndTheRateCapsTheRest) {
  PlotRun run({"plot", "-", "--rate", "0.001"});
  ASSERT_TRUE(run.child().send("1\n"));
  ASSERT_TRUE(run.gnuplot().waitInput("plot '")) << run.child().err();
  const auto frames = [&] {
    std::size_t n = 0;
    for (const std::string& line : run.gnuplotLines())
      n += line.find("plot '") != std::string::npos;
    return n;
  };
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // past the first frame's pace
  const std::size_t drawn = frames();
  ASSERT_TRUE(run.child().send("2\n3\n"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(frames(), drawn) << run.child().err();
  run.child().signal(SIGTERM);
  EXPECT_EQ(run.child().finish(), 0) << run.child().err();
}

// "nan" is a missing value: it reaches the data file where it stands, and gnuplot leaves a gap
// there; the line is not refused.
TEST(PlotInput, NanReachesGnuplotAsAGap) {
  PlotRun run({"plot", "-", "--history", "10"});
  ASSERT_TRUE(run.child().send("1 10\nnan 20\n3 NaN\n"));
  ASSERT_TRUE(run.gnuplot().waitInput("plot '")) << run.child().err();
  const std::string data = run.dataFile();
  std::vector<std::string> held;
  ASSERT_TRUE(waitUntil([&] {
    held = readLines(data);
    return held.size() == 3;
  })) << readFile(data);
  const std::vector<std::string> values = {" 1 10 ", " nan 20 ", " 3 nan "};
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ(held[i].substr(held[i].find(' ')), values[i]) << held[i];
  EXPECT_EQ(run.child().err().find("line skipped"), std::string::npos) << run.child().err();
  run.child().signal(SIGTERM);
  EXPECT_EQ(run.child().finish(), 0) << run.child().err();
}

struct FailureCase {
  const char* what;
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::string input;  // sent, then the input is closed
  int status;
  std::vector<std::string> lines;  // the whole standard error
};

TEST(PlotInput, UserErrorsEndTheRunWithOneClearLine) {
  const std::vector<FailureCase> cases = {
      {"no display and no --png",
       {"plot", "-"},
       {"DISPLAY"},
       "1\n",
       2,
       {"kurvana: no display (DISPLAY is not set): give --png FILE to plot into a file, or --web "
        "ADDRESS to see the plot in a browser"}},
      {"a bad option",
       {"plot", "-", "--bogus"},
       {},
       "",
       2,
       {"kurvana: unknown option '--bogus' (usage: kurvana plot [options] - | FILE | "
        "/host/context/Name.rtc:port...; kurvana --help tells more)"}},
      {"a file that is not there",
       {"plot", "/nonexistent/input.txt"},
       {},
       "",
       1,
       {"kurvana: cannot open '/nonexistent/input.txt': No such file or directory"}},
      {"an input without numbers",
       {"plot", "-"},
       {},
       "# nothing\n\n",
       1,
       {"kurvana: standard input ended before its first line of numbers"}},
      {"--x first with one column",
       {"plot", "-", "--x", "first"},
       {},
       "1\n",
       2,
       {"kurvana: --x first needs two columns or more, and the first line of standard input "
        "has one"}},
      {"--png into a folder that is not there",
       {"plot", "-", "--png", "nowhere/out.png"},
       {"DISPLAY"},
       "1\n",
       1,
       {"kurvana: cannot plot into 'nowhere/out.png': cannot create 'nowhere/out.png.part': No "
        "such file or directory"}},
      {"--png onto a folder",
       {"plot", "-", "--png", "."},
       {"DISPLAY"},
       "1\n",
       1,
       {"kurvana: cannot plot into '.': it is a folder"}},
      {"--png below a file",
       {"plot", "-", "--png", "/dev/null/x.png"},
       {"DISPLAY"},
       "1\n",
       1,
       {"kurvana: cannot plot into '/dev/null/x.png': cannot create '/dev/null/x.png.part': Not "
        "a directory"}},
      {"--png where nothing may be written",
       {"plot", "-", "--png", "/proc/kurvana.png"},
       {"DISPLAY"},
       "1\n",
       1,
       {"kurvana: cannot plot into '/proc/kurvana.png': cannot create '/proc/kurvana.png.part': "
        "No such file or directory"}},
      {"no gnuplot to run",
       {"plot", "-"},
       {"PATH=/nonexistent"},
       "1 2\n",
       1,
       {"Error in Gnuplot::initialize(): Cannot open gnuplot",
        "Manager: activation of Kurvana0 failed: onActivated returned an error; the component is "
        "in the error state",
        "kurvana: the plot could not start: Kurvana0 is not active (the lines above say why)"}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    PlotRun run(c.args, c.env);
    if (!c.input.empty()) run.child().send(c.input);
    run.child().closeInput();
    EXPECT_EQ(run.child().finish(), c.status);
    EXPECT_EQ(kurvana::test::splitLines(run.child().err()), c.lines);
    EXPECT_TRUE(run.dataFilesLeft().empty());
  }
}

// A closed standard input: the libraries make descriptors before main, and one of them would
// take number 0 and be waited on for ever.
TEST(PlotInput, AClosedStandardInputIsSaidAtOnce) {
  kurvana::test::Spawn spawn;
  spawn.argv = {"/bin/sh", "-c", "exec \"$0\" plot - <&-", KURVANA_PATH};
  spawn.env = {"DISPLAY=:kurvana-test",
               "PATH=" + kurvana::test::pathWith(KURVANA_FAKE_GNUPLOT_DIR)};
  kurvana::test::Child child(spawn);
  EXPECT_EQ(child.finish(), 1);
  EXPECT_EQ(child.err(), "kurvana: cannot read the standard input: it is closed\n");
}

}  // namespace
