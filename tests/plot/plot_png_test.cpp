// plot_png_test.cpp: `kurvana plot - --png FILE` without a display, with the real gnuplot: the
// file is a picture of the curves, replaced whole at every redraw.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <kurvana/test/files.h>
#include <kurvana/test/processes.h>
#include <kurvana/test/wait.h>

#include "picture.h"
#include "plot_run.h"

using kurvana::test::exists;
using kurvana::test::readFile;
using kurvana::test::waitUntil;
using plot_test::Curves;
using plot_test::curvesIn;
using plot_test::gnuplotInstalled;
using plot_test::PlotRun;

namespace {

TEST(PlotPng, WithoutADisplayThePlotIsRewrittenIntoTheFile) {
  if (!gnuplotInstalled()) GTEST_SKIP() << "gnuplot is not on the search path (gnuplot-x11)";
  // The real gnuplot on PATH, no display.
  const char* path = std::getenv("PATH");
  PlotRun run({"plot", "-", "--x", "first", "--history", "1000", "--png", "out.png", "--title",
               "kurvana_png_test"},
              {std::string("PATH=") + (path != nullptr ? path : ""), "DISPLAY"});
  std::string lines = "k,sine,cosine,ramp\n";
  for (int k = 0; k < 200; ++k) {
    lines += std::to_string(k) + " " + std::to_string(std::sin(k / 20.0)) + " " +
             std::to_string(std::cos(k / 20.0)) + " " + std::to_string(k / 200.0) + "\n";
  }
  ASSERT_TRUE(run.child().send(lines));
  const std::string file = run.dir() + "/out.png";
  // A frame with the whole of each curve: far more pixels than its sample in the legend.
  std::string png;
  Curves curves;
  const bool drawn = waitUntil(
      [&] {
        png = readFile(file);
        curves = curvesIn(png);
        return png.size() > 33 &&
               (!curves.decoded ||
                (curves.count[0] > 600 && curves.count[1] > 600 && curves.count[2] > 400));
      },
      std::chrono::seconds(60));
  run.child().pump(std::chrono::milliseconds(10));
  ASSERT_TRUE(drawn) << "pixels " << curves.count[0] << " " << curves.count[1] << " "
                     << curves.count[2] << "\n"
                     << run.child().err();
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND") << "a picture cut short";

  run.child().signal(SIGINT);
  EXPECT_EQ(run.child().finish(), 0) << run.child().err();
  EXPECT_TRUE(exists(file));
  EXPECT_FALSE(exists(file + ".part"));
  EXPECT_TRUE(run.dataFilesLeft().empty());
}

// What kurvana writes for the user reaches gnuplot as typed: an alias in the title or in a
// header's name stays text, and a picture path with quotes, a backslash and brackets is where
// the frames go.
TEST(PlotPng, TitlesNamesAndPathsAreTakenAsTyped) {
  if (!gnuplotInstalled()) GTEST_SKIP() << "gnuplot is not on the search path (gnuplot-x11)";
  const char* path = std::getenv("PATH");
  const std::string picture = "it's \\'[0].png";
  PlotRun run({"plot", "-", "--x", "first", "--png", picture, "--title", "double[0] \\", "--set",
               "show title", "--set", "show xlabel"},
              {std::string("PATH=") + (path != nullptr ? path : ""), "DISPLAY"});
  ASSERT_TRUE(run.child().send("double[0],it's\n1 2\n2 3\n"));
  const std::string file = run.dir() + "/" + picture;
  ASSERT_TRUE(waitUntil([&] { return readFile(file).size() > 33; }, std::chrono::seconds(60)))
      << run.child().err();
  run.child().signal(SIGINT);
  EXPECT_EQ(run.child().finish(), 0) << run.child().err();
  const std::string err = run.child().err();
  EXPECT_NE(err.find("title is \"double[0] \\\\\""), std::string::npos) << err;
  EXPECT_NE(err.find("xlabel is \"double[0]\""), std::string::npos) << err;
  EXPECT_EQ(err.find("./data"), std::string::npos) << err;
  EXPECT_FALSE(exists(file + ".part"));
}

// A plain run says only what the user must know: not the component's log of its settings, not
// gnuplot's note of the display it does not need, not its warning about a flat curve at every
// redraw. --verbose shows them.
TEST(PlotPng, APlainRunIsQuietAndVerboseShowsTheLogs) {
  if (!gnuplotInstalled()) GTEST_SKIP() << "gnuplot is not on the search path (gnuplot-x11)";
  const char* path = std::getenv("PATH");
  for (const bool verbose : {false, true}) {
    SCOPED_TRACE(verbose ? "--verbose" : "plain");
    std::vector<std::string> args = {"plot", "-", "--png", "out.png", "--rate", "50"};
    if (verbose) args.push_back("--verbose");
    PlotRun run(args, {std::string("PATH=") + (path != nullptr ? path : ""), "DISPLAY"});
    const std::string file = run.dir() + "/out.png";
    for (int k = 0; k < 5; ++k) {
      ASSERT_TRUE(run.child().send("5\n5\n"));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    run.child().closeInput();
    ASSERT_TRUE(waitUntil([&] { return readFile(file).size() > 33; }, std::chrono::seconds(60)))
        << run.child().err();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    run.child().signal(SIGINT);
    EXPECT_EQ(run.child().finish(), 0) << run.child().err();
    const std::vector<std::string> lines = kurvana::test::splitLines(run.child().err());
    if (!verbose) {
      EXPECT_EQ(lines,
                std::vector<std::string>{"kurvana: end of input after 10 lines of standard input"});
      continue;
    }
    const std::string err = run.child().err();
    for (const char* shown : {"Set separate position list.\n1 \n", "\nSet command: ",
                              "gnuplot: unable to open display", "Warning: empty y range"})
      EXPECT_NE(err.find(shown), std::string::npos) << shown << " in\n" << err;
  }
}

// A stop while a frame is not yet in place (its rename, a stand-in `mv` first on PATH, takes
// 30 s): one SIGTERM waits for gnuplot within the driver's bound, a second signal cuts that
// short; either way the side file is gone, and so are the data files, gnuplot and what its
// `system` ran. The second signal's line names the program that got it.
TEST(PlotPng, AStopDuringASlowFrameLeavesNoSideFile) {
  if (!gnuplotInstalled()) GTEST_SKIP() << "gnuplot is not on the search path (gnuplot-x11)";
  struct Case {
    const char* name;
    bool second;
    int exitCode;
  };
  for (const Case& c : {Case{"one SIGTERM", false, 0}, Case{"a second signal", true, 130}}) {
    SCOPED_TRACE(c.name);
    kurvana::test::TempDir bin("kurvana-slow-mv");
    const std::string marker = bin.file("mv.pid");
    kurvana::test::writeFile(
        bin.file("mv"), "#!/bin/sh\necho $$ > '" + marker + "'\nsleep 30\nexec /bin/mv \"$@\"\n");
    ASSERT_EQ(::chmod(bin.file("mv").c_str(), 0755), 0);
    const char* path = std::getenv("PATH");
    PlotRun run({"plot", "-", "--png", "out.png"},
                {"PATH=" + bin.path() + ":" + (path != nullptr ? path : ""), "DISPLAY"});
    ASSERT_TRUE(run.child().send("1\n2\n3\n"));
    const std::string file = run.dir() + "/out.png";
    ASSERT_TRUE(waitUntil([&] { return exists(file + ".part") && !readFile(marker).empty(); },
                          std::chrono::seconds(60)))
        << run.child().err();
    const pid_t mv = static_cast<pid_t>(std::atol(readFile(marker).c_str()));
    ASSERT_GT(mv, 0);

    run.child().signal(SIGTERM);
    if (c.second) {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      run.child().signal(SIGTERM);
    }
    EXPECT_EQ(run.child().finish(), c.exitCode) << run.child().err();
    EXPECT_FALSE(exists(file + ".part")) << run.child().err();
    EXPECT_TRUE(run.dataFilesLeft().empty());
    EXPECT_TRUE(
        waitUntil([&] { return kurvana::test::processGone(mv); }, std::chrono::milliseconds(2000)));
    EXPECT_EQ(run.child().err().find("kurvana: second signal during shutdown") != std::string::npos,
              c.second)
        << run.child().err();
    EXPECT_EQ(run.child().err().find("rtcd:"), std::string::npos) << run.child().err();
  }
}

}  // namespace
