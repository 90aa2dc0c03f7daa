// plot_picture_test.cpp: the look options drawn by the real gnuplot, without a display: a
// second y axis and panes in the live plot (through Kurvana's alias conversion), and one-shot
// PDF and SVG files turned into PNG to see their curves.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <kurvana/test/files.h>
#include <kurvana/test/wait.h>

#include "live_picture.h"
#include "picture.h"
#include "plot_run.h"

using kurvana::test::Child;
using kurvana::test::exists;
using kurvana::test::readFile;
using kurvana::test::waitUntil;
using plot_test::allCurvesDrawn;
using plot_test::counts;
using plot_test::Curves;
using plot_test::curvesIn;
using plot_test::gnuplotInstalled;
using plot_test::onPath;
using plot_test::PlotRun;
using plot_test::realGnuplot;

namespace {

// Three curves of different scales against k: a sine, a cosine ten times larger, a ramp.
std::string waves() {
  std::string lines = "k,sine,cosine,ramp\n";
  for (int k = 0; k < 200; ++k) {
    lines += std::to_string(k) + " " + std::to_string(std::sin(k / 20.0)) + " " +
             std::to_string(10 * std::cos(k / 20.0)) + " " + std::to_string(k / 200.0) + "\n";
  }
  return lines;
}

TEST(PlotPicture, LiveSecondAxisAndPanesDrawEveryCurve) {
  if (!gnuplotInstalled()) GTEST_SKIP() << "gnuplot is not on the search path (gnuplot-x11)";
  const std::vector<std::vector<std::string>> cases = {
      // Aliases in user texts must reach gnuplot as typed, not as data file paths.
      {"--y2", "cosine", "--y2label", "cosine [x10]", "--legend", "ramp", "double[0] ramp"},
      {"--pane", "sine", "--pane", "cosine,ramp", "--title", "panes"},
  };
  for (const std::vector<std::string>& options : cases) {
    SCOPED_TRACE(options[0]);
    std::vector<std::string> args = {"plot",      "-",    "--x",   "first",
                                     "--history", "1000", "--png", "out.png"};
    args.insert(args.end(), options.begin(), options.end());
    PlotRun run(args, realGnuplot());
    plot_test::expectAllCurvesDrawn(run, waves());
  }
}

struct OneShotCase {
  const char* file;
  const char* magic;               // how the file starts
  std::vector<std::string> toPng;  // the converter; FILE and PNG are appended
};

TEST(PlotPicture, OneShotOutputIsAPictureOfTheWholeInput) {
  if (!gnuplotInstalled()) GTEST_SKIP() << "gnuplot is not on the search path (gnuplot-x11)";
  const std::vector<OneShotCase> cases = {
      {"plot.pdf", "%PDF", {"pdftoppm", "-png", "-r", "192", "-singlefile"}},
      {"plot.svg", "<?xml", {"rsvg-convert", "-b", "white", "-o"}},
      {"plot.png", "\x89PNG", {}},
  };
  for (const OneShotCase& c : cases) {
    SCOPED_TRACE(c.file);
    if (!c.toPng.empty() && onPath(c.toPng[0]).empty()) {
      ADD_FAILURE() << c.toPng[0] << " is not installed (scripts/install-deps.sh)";
      continue;
    }
    PlotRun run(
        {"plot", "-", "--x", "first", "--history", "1000", "--pane", "sine", "--output", c.file},
        realGnuplot());
    ASSERT_TRUE(run.child().send(waves()));
    run.child().closeInput();
    ASSERT_EQ(run.child().finish(std::chrono::seconds(60)), 0) << run.child().err();
    const std::string file = run.dir() + "/" + c.file;
    EXPECT_EQ(readFile(file).substr(0, std::string(c.magic).size()), c.magic);
    EXPECT_FALSE(exists(file + ".part"));
    EXPECT_NE(run.child().err().find("drew 200 samples into " + std::string(c.file)),
              std::string::npos)
        << run.child().err();

    std::string png = file;
    if (!c.toPng.empty()) {
      png = run.dir() + "/seen";
      std::vector<std::string> argv = c.toPng;
      argv[0] = onPath(argv[0]);
      if (c.toPng[0] == "pdftoppm") {
        argv.insert(argv.end(), {file, png});
      } else {
        argv.insert(argv.end(), {png + ".png", file});
      }
      png += ".png";
      Child convert(argv);
      ASSERT_EQ(convert.finish(std::chrono::seconds(60)), 0) << convert.err();
    }
    const Curves curves = curvesIn(readFile(png));
    EXPECT_TRUE(allCurvesDrawn(curves)) << "pixels " << counts(curves);
  }
}

// The input shapes drawn live: three curves each, from the columns the shape reads.
TEST(PlotPicture, InputShapesAreDrawn) {
  if (!gnuplotInstalled()) GTEST_SKIP() << "gnuplot is not on the search path (gnuplot-x11)";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string (*line)(int k);
  };
  const std::vector<Case> cases = {
      {"--errorbars: each value and its error",
       {"--x", "first", "--errorbars"},
       [](int k) {
         return std::to_string(k) + " " + std::to_string(std::sin(k / 20.0)) + " 0.1 " +
                std::to_string(10 * std::cos(k / 20.0)) + " 1 " + std::to_string(k / 200.0) +
                " 0.05";
       }},
      {"--3d: x, y and three z",
       {"--3d"},
       [](int k) {
         return std::to_string(std::cos(k / 20.0)) + " " + std::to_string(std::sin(k / 20.0)) +
                " " + std::to_string(k / 40.0) + " " + std::to_string(k / 80.0 + 3) + " " +
                std::to_string(k / 120.0 + 6);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"plot", "-", "--history", "1000", "--png", "out.png"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    PlotRun run(args, realGnuplot());
    std::string input;
    for (int k = 0; k < 200; ++k) input += c.line(k) + "\n";
    plot_test::expectAllCurvesDrawn(run, input);
  }
}

// --monotonic: x jumping back starts the plot anew, so that the history holds the second
// pass only, drawn whole.
TEST(PlotPicture, AJumpBackInXStartsThePlotAnew) {
  if (!gnuplotInstalled()) GTEST_SKIP() << "gnuplot is not on the search path (gnuplot-x11)";
  PlotRun run({"plot", "-", "--x", "first", "--monotonic", "--history", "1000", "--png", "out.png"},
              realGnuplot());
  // The real gnuplot records nothing: the data file is the one in the working folder.
  const auto dataLines = [&] {
    const std::vector<std::string> files = run.dataFilesLeft();
    return files.size() == 1 ? kurvana::test::readLines(run.dir() + "/" + files[0]).size() : 0;
  };
  std::string first = waves();
  ASSERT_TRUE(run.child().send(first));
  for (int k = 200; k < 300; ++k) ASSERT_TRUE(run.child().send(std::to_string(k) + " 0 0 0\n"));
  ASSERT_TRUE(waitUntil([&] { return dataLines() >= 300; })) << run.child().err();
  const std::string again = first.substr(first.find('\n') + 1);  // without the header
  ASSERT_TRUE(run.child().send(again));
  std::size_t lines = 0;
  Curves curves;
  EXPECT_TRUE(waitUntil(
      [&] {
        lines = dataLines();
        curves = curvesIn(readFile(run.dir() + "/out.png"));
        return lines >= 200 && lines <= 201 && allCurvesDrawn(curves);
      },
      std::chrono::seconds(60)))
      << lines << " lines, pixels " << counts(curves) << "\n"
      << run.child().err();
  run.child().signal(SIGINT);
  EXPECT_EQ(run.child().finish(), 0) << run.child().err();
  EXPECT_EQ(run.child().err().find("line 0:"), std::string::npos) << run.child().err();
}

// A one-shot run of an input that never ends would wait for ever: a named pipe is refused.
TEST(PlotPicture, OneShotRefusesANamedPipe) {
  kurvana::test::TempDir dir;
  const std::string fifo = dir.file("feed");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const char* oneShot : {"--output=p.svg", "--dump"}) {
    PlotRun run({"plot", fifo, oneShot}, realGnuplot());
    EXPECT_EQ(run.child().finish(), 2) << oneShot;
    EXPECT_NE(run.child().err().find(fifo + " is a named pipe, which never ends"),
              std::string::npos)
        << run.child().err();
  }
}

}  // namespace
