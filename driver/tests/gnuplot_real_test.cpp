// gnuplot_real_test.cpp: the driver against the real gnuplot: it reads the data files and plots
// them. Needs no display: the plots go to files (dumb and png terminals), and the x11 terminal is
// only selected, as the driver always does, or made to fail on purpose.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#ifdef KURVANA_HAVE_LIBPNG
#include <png.h>
#endif

#include <kurvana/driver/gnuplot_driver.h>

#include <kurvana/test/env.h>
#include <kurvana/test/files.h>
#include <kurvana/test/stderr_capture.h>
#include <kurvana/test/wait.h>

#include "test_support.h"

using namespace kurvana::test;
using driver_test::DataDir;

namespace {

bool gnuplot_on_path() {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "";
  std::size_t begin = 0;
  while (begin <= dirs.size()) {
    std::size_t end = dirs.find(':', begin);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = dirs.substr(begin, end - begin);
    if (::access(((dir.empty() ? "." : dir) + "/gnuplot").c_str(), X_OK) == 0) return true;
    begin = end + 1;
  }
  return false;
}

std::size_t count_of(const std::string& text, char c) {
  std::size_t n = 0;
  for (char x : text) n += x == c ? 1 : 0;
  return n;
}

class RealGnuplot : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gnuplot_on_path())
      GTEST_SKIP() << "gnuplot is not on the search path (Debian package gnuplot-x11)";
  }
  /// A path in the test folder, for a file that gnuplot writes.
  std::string out(const std::string& name) const { return m_dir.prefix() + name; }

  DataDir m_dir;
  Gnuplot m_gnuplot{m_dir.prefix()};
};

TEST_F(RealGnuplot, PlotsADataFileTheDriverWrote) {
  ASSERT_EQ(m_gnuplot.addData("data"), 0);
  ASSERT_EQ(m_gnuplot.addData("data"), 0);
  // Three points well inside the frame of a 60x20 character plot, as "x y" rows.
  ASSERT_EQ(m_gnuplot.setData(1, std::vector<double>{1, 2, 2, 5, 3, 8}, 2), 0);
  ASSERT_EQ(m_gnuplot.initialize(), 0);
  std::string plot = "plot 'double[0]' using 1:2 with points pt '*' notitle";
  ASSERT_EQ(convert_alias_to_filename(m_gnuplot, plot, "double", "[", "]", 1, 1), 0);
  m_gnuplot.sendCommand("set terminal dumb size 60,20");
  m_gnuplot.sendCommand("set output '" + out("plot.txt") + "'");
  m_gnuplot.sendCommand("set xrange [0:4]\nset yrange [0:10]");
  m_gnuplot.sendCommand(plot);
  m_gnuplot.sendCommand("unset output");
  m_gnuplot.finalize();  // gnuplot has run every command once it has exited

  const std::string text = readFile(out("plot.txt"));
  ASSERT_FALSE(text.empty()) << "gnuplot wrote no plot";
  EXPECT_EQ(count_of(text, '*'), 3u) << text;
  EXPECT_NE(text.find('+'), std::string::npos) << "no frame: " << text;
}

TEST_F(RealGnuplot, DrawsAPngFromADataFile) {
  ASSERT_EQ(m_gnuplot.addData("data"), 0);
  std::vector<std::int32_t> values;
  for (int i = 0; i < 200; ++i) values.push_back((i * 37) % 101 - 50);
  ASSERT_EQ(m_gnuplot.setData(0, values, 1), 0);
  ASSERT_EQ(m_gnuplot.initialize(), 0);
  m_gnuplot.sendCommand("set terminal png size 320,240");
  m_gnuplot.sendCommand("set output '" + out("plot.png") + "'");
  m_gnuplot.sendCommand(std::string("plot '") + m_gnuplot.getDataFilename(0) +
                        "' with lines lw 2 lc rgb 'red'");
  m_gnuplot.sendCommand("unset output");
  m_gnuplot.finalize();

  const std::string png = readFile(out("plot.png"));
  ASSERT_GT(png.size(), 33u) << "no image";
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t(std::uint8_t(png[at])) << 24) |
           (std::uint32_t(std::uint8_t(png[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(png[at + 2])) << 8) |
           std::uint32_t(std::uint8_t(png[at + 3]));
  };
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(be32(16), 320u);
  EXPECT_EQ(be32(20), 240u);
#ifdef KURVANA_HAVE_LIBPNG
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_NE(png_image_begin_read_from_memory(&image, png.data(), png.size()), 0);
  image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
  ASSERT_NE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr), 0);
  std::size_t red = 0;
  std::set<std::uint32_t> colours;
  for (std::size_t i = 0; i + 2 < pixels.size(); i += 3) {
    colours.insert((std::uint32_t(pixels[i]) << 16) | (std::uint32_t(pixels[i + 1]) << 8) |
                   pixels[i + 2]);
    if (pixels[i] > 200 && pixels[i + 1] < 80 && pixels[i + 2] < 80) ++red;
  }
  EXPECT_GE(colours.size(), 3u) << "a uniform image";
  EXPECT_GT(red, 300u) << "the red data line is missing";
#endif
}

// gnuplot 5.4's x11 terminal, once a plot could not open the display, drops the first byte of every
// other command line it reads. The driver's leading blank absorbs it; datablocks and inline data
// must still work.
TEST_F(RealGnuplot, CommandsSurviveAFailedX11Plot) {
  ScopedEnv noDisplay("DISPLAY", nullptr);
  ASSERT_EQ(m_gnuplot.initialize(), 0);
  m_gnuplot.sendCommand("plot sin(x)");  // the x11 terminal fails here: no display
  m_gnuplot.sendCommand("set print '" + out("print.txt") + "'");
  for (int i = 1; i <= 6; ++i) m_gnuplot.sendCommand("print \"line" + std::to_string(i) + "\"");
  m_gnuplot.sendCommand("$d << EOD\n1 2\n3 4\nEOD");
  m_gnuplot.sendCommand("$e << END");
  m_gnuplot.sendCommand("5 6");
  m_gnuplot.sendCommand("END");
  m_gnuplot.sendCommand("print $d\nprint $e");
  m_gnuplot.sendCommand("set table '" + out("table.txt") + "'");
  m_gnuplot.sendCommand("plot '-' using 1:2 with lines\n7 8\n9 10\ne");
  m_gnuplot.sendCommand("unset table");
  m_gnuplot.sendCommand("print \"done\"");
  m_gnuplot.sendCommand("unset print");
  m_gnuplot.finalize();

  std::vector<std::string> printed;
  for (const std::string& line : splitLines(readFile(out("print.txt")))) {
    if (!line.empty()) printed.push_back(line);
  }
  EXPECT_EQ(printed, (std::vector<std::string>{"line1", "line2", "line3", "line4", "line5", "line6",
                                               "1 2", "3 4", "5 6", "done"}));
  // The table holds the inline points as rows "x y type", after comment lines.
  std::vector<std::string> rows;
  for (const std::string& line : splitLines(readFile(out("table.txt")))) {
    std::istringstream words(line);
    std::string word, row;
    while (words >> word) row += (row.empty() ? "" : " ") + word;
    if (!row.empty() && row[0] != '#') rows.push_back(row);
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"7 8 i", "9 10 i"}));
}

// A command text that ends in a backslash (with or without a carriage return) must not join the
// next command: gnuplot reports the stray backslash, and the next command runs. A backslash inside
// a text still joins its lines, and datablock lines keep theirs.
TEST_F(RealGnuplot, ATextEndingInABackslashDoesNotSwallowTheNextCommand) {
  StderrCapture err;  // gnuplot's own, which it inherits
  ASSERT_EQ(m_gnuplot.initialize(), 0);
  m_gnuplot.sendCommand("set print '" + out("print.txt") + "'");
  m_gnuplot.sendCommand("print 'one' \\");
  m_gnuplot.sendCommand("print 'two'");
  m_gnuplot.sendCommand("print 'three'\\\r");
  m_gnuplot.sendCommand("print 'four'");
  m_gnuplot.sendCommand("print 'fi' \\\n. 've'");
  m_gnuplot.sendCommand("$d << EOD\n1 2\\");
  m_gnuplot.sendCommand("EOD");
  m_gnuplot.sendCommand("print $d\nprint |$d|");
  m_gnuplot.sendCommand("unset print");
  m_gnuplot.finalize();
  EXPECT_EQ(readFile(out("print.txt")), "two\nfour\nfive\n1 2\\\n\n1\n");
  std::size_t stray = 0;
  for (const std::string& line : err.lines()) {
    stray += line.find("invalid character \\") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(stray, 2u) << "gnuplot did not report each stray backslash on its own line";
}

// The frames a viewer gets: one whole frame of the frame terminal (a function, its braces
// balanced, ended) for each acknowledged periodic command, each from the data of its own time.
void expect_whole_frames(const std::vector<std::string>& frames) {
  for (const std::string& frame : frames) {
    ASSERT_EQ(frame.rfind("function kurvana_frame() {\n", 0), 0u) << frame.substr(0, 80);
    EXPECT_EQ(count_of(frame, '{'), count_of(frame, '}')) << "a half-written frame";
    ASSERT_GE(frame.size(), 2u);
    EXPECT_EQ(frame.substr(frame.size() - 2), "}\n") << "a half-written frame";
  }
}

/// Sends `frames` periodic commands plotting data file 0, rewritten before each with a line of
/// `points` values at a height of its own (1, 2, ...), as a cycle would, polling in between.
void run_frames(Gnuplot& gnuplot, int frames, int points) {
  int sent = 0;
  for (int cycle = 0; sent < frames && cycle < 20000; ++cycle) {
    gnuplot.poll();
    if (gnuplot.frameWanted()) {
      ASSERT_EQ(
          gnuplot.setData(0, std::vector<double>(static_cast<std::size_t>(points), sent + 1), 1),
          0);
      ASSERT_EQ(gnuplot.sendPeriodicCommand(std::string("plot '") + gnuplot.getDataFilename(0) +
                                            "' with lines title 'h'"),
                0);
      ++sent;
    } else {
      usleep(500);
    }
  }
  ASSERT_EQ(sent, frames) << "gnuplot stopped acknowledging frames";
  for (int i = 0; i < 20000 && !gnuplot.frameWanted(); ++i) usleep(500);
  gnuplot.poll();  // hands over the last frame
}

// With no display: the frame terminal is gnuplot's only one, and no line about a display appears.
TEST_F(RealGnuplot, FramesForAViewerWithoutADisplayAreWholeAndOnePerFrame) {
  ScopedEnv noDisplay("DISPLAY", nullptr);
  StderrCapture err;  // gnuplot's own, which it inherits
  std::vector<std::string> frames;
  m_gnuplot.setFrameSink([&](std::string&& frame) { frames.push_back(std::move(frame)); }, true);
  ASSERT_EQ(m_gnuplot.addData("data"), 0);
  ASSERT_EQ(m_gnuplot.initialize(), 0);
  m_gnuplot.sendCommand("set yrange [0:40]");
  run_frames(m_gnuplot, 30, 20000);
  m_gnuplot.finalize();
  ASSERT_EQ(frames.size(), 30u);
  expect_whole_frames(frames);
  // Each frame drew the data of its own cycle: the line of frame n is at height n, so no two of
  // them are alike.
  EXPECT_EQ(std::set<std::string>(frames.begin(), frames.end()).size(), frames.size());
  EXPECT_TRUE(err.lines().empty()) << err.lines().front();
}

// With a display: the user's terminal, output and print stay as they were. A terminal that draws
// into an output file of the user's gets no second drawing (taking its output away would truncate
// the file); one that draws on the screen (here `unknown`, which draws nowhere) does, each frame.
TEST_F(RealGnuplot, FramesForAViewerLeaveTheUsersTerminalOutputAndPrintAsTheyWere) {
  std::vector<std::string> frames;
  m_gnuplot.setFrameSink([&](std::string&& frame) { frames.push_back(std::move(frame)); }, false);
  ASSERT_EQ(m_gnuplot.addData("data"), 0);
  ASSERT_EQ(m_gnuplot.initialize(), 0);
  m_gnuplot.sendCommand("set terminal dumb size 40,12\nset output '" + out("plot.txt") + "'");
  m_gnuplot.sendCommand("set print '" + out("print.txt") + "'\nprint 'before'");
  run_frames(m_gnuplot, 5, 1000);
  EXPECT_TRUE(frames.empty());
  m_gnuplot.sendCommand("set output\nset terminal unknown");
  run_frames(m_gnuplot, 5, 1000);
  m_gnuplot.sendCommand("print 'after '.GPVAL_TERM\nunset print");
  m_gnuplot.finalize();
  EXPECT_EQ(frames.size(), 5u);
  expect_whole_frames(frames);
  EXPECT_EQ(readFile(out("print.txt")), "before\nafter unknown\n");
  // The dumb terminal draws each plot's key once: five frames, five plots in the user's file.
  std::size_t plots = 0;
  for (const std::string& line : splitLines(readFile(out("plot.txt")))) {
    plots += line.find("h *") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(plots, 5u) << readFile(out("plot.txt"));
}

// With no display a frame is two short lines that run the user's text: written into the lines
// themselves when it is one plain line (quotes included), run from a script otherwise (several
// lines, a macro of the user's). Each text reaches gnuplot as typed, and each frame is whole.
TEST_F(RealGnuplot, FramesForAViewerRunEveryKindOfPeriodicText) {
  ScopedEnv noDisplay("DISPLAY", nullptr);
  StderrCapture err;
  std::vector<std::string> frames;
  m_gnuplot.setFrameSink([&](std::string&& frame) { frames.push_back(std::move(frame)); }, true);
  ASSERT_EQ(m_gnuplot.initialize(), 0);
  const struct {
    std::string text, title;
  } cases[] = {
      {"set title \"it's one line\"; plot x", "it's one line"},
      {"set title 'it''s quoted'; plot x**2", "it's quoted"},
      {"set title \"two\"\nplot x with lines", "two"},
      {"@user_title; plot x", "a macro"},
  };
  m_gnuplot.sendCommand("user_title = \"set title 'a macro'\"");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    frames.clear();
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(waitUntil([&] { return m_gnuplot.frameWanted(); }));
      ASSERT_EQ(m_gnuplot.sendPeriodicCommand(c.text), 0);
    }
    ASSERT_TRUE(waitUntil([&] {
      m_gnuplot.poll();
      return frames.size() == 3;
    }));
    expect_whole_frames(frames);
    for (const std::string& frame : frames)
      EXPECT_NE(frame.find("\"" + c.title + "\""), std::string::npos) << frame.substr(0, 400);
  }
  // A gnuplot started again gets the frame's lines anew.
  m_gnuplot.sendCommand("quit");
  ASSERT_TRUE(waitUntil([&] { return m_gnuplot.sendPeriodicCommand("plot x") == 2; }));
  ASSERT_EQ(m_gnuplot.restart(true), Gnuplot::kRestarted);
  frames.clear();
  ASSERT_TRUE(waitUntil([&] { return m_gnuplot.frameWanted(); }));
  ASSERT_EQ(m_gnuplot.sendPeriodicCommand(cases[0].text), 0);
  ASSERT_TRUE(waitUntil([&] {
    m_gnuplot.poll();
    return frames.size() == 1;
  }));
  EXPECT_NE(frames[0].find("\"" + cases[0].title + "\""), std::string::npos);
  m_gnuplot.finalize();
  const std::vector<std::string> lines = err.lines();
  EXPECT_EQ(lines, std::vector<std::string>{"gnuplot ended as asked (quit)"});
}

}  // namespace

namespace {

// With a display and nobody watching the viewer, each frame is drawn once, for the window alone;
// the viewer's copy comes back with the first frame after someone looks, from that frame's data.
TEST_F(RealGnuplot, FramesForAViewerAreDrawnOnlyWhileWatched) {
  std::vector<std::string> frames;
  bool watched = false;
  m_gnuplot.setFrameSink([&](std::string&& frame) { frames.push_back(std::move(frame)); }, false,
                         [&] { return watched; });
  ASSERT_EQ(m_gnuplot.addData("data"), 0);
  ASSERT_EQ(m_gnuplot.initialize(), 0);
  m_gnuplot.sendCommand("set terminal unknown\nset yrange [0:40]");
  run_frames(m_gnuplot, 4, 100);
  EXPECT_TRUE(frames.empty()) << "a copy drawn for nobody";
  watched = true;
  run_frames(m_gnuplot, 3, 100);
  watched = false;
  run_frames(m_gnuplot, 4, 100);
  m_gnuplot.finalize();
  ASSERT_EQ(frames.size(), 3u);
  expect_whole_frames(frames);
  EXPECT_EQ(std::set<std::string>(frames.begin(), frames.end()).size(), 3u);
}

// The frame folder lives in memory when it can: the runtime folder first, then /dev/shm; a
// runtime folder that is missing, or that gnuplot could not be given inside quotes, is passed
// over. Frames come out of it all the same, and finalize() leaves nothing behind.
TEST_F(RealGnuplot, FramesForAViewerAreDrawnInTheFirstFolderThatTakesThem) {
  if (::access("/dev/shm", W_OK) != 0) GTEST_SKIP() << "no /dev/shm here";
  ScopedEnv noDisplay("DISPLAY", nullptr);
  TempDir runtime("kurvana-runtime");
  TempDir quoted("kurvana-it's");
  const struct {
    std::string runtimeDir, expectedBase;
  } cases[] = {
      {runtime.path(), runtime.path()},
      {runtime.file("missing"), "/dev/shm"},
      {quoted.path(), "/dev/shm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.runtimeDir);
    ScopedEnv xdg("XDG_RUNTIME_DIR", c.runtimeDir.c_str());
    std::vector<std::string> frames;
    Gnuplot gnuplot(m_dir.prefix());
    gnuplot.setFrameSink([&](std::string&& frame) { frames.push_back(std::move(frame)); }, true);
    ASSERT_EQ(gnuplot.addData("data"), 0);
    ASSERT_EQ(gnuplot.initialize(), 0);
    gnuplot.sendCommand("set yrange [0:10]");
    const std::string folder = gnuplot.frameFolder();
    EXPECT_EQ(folder.rfind(c.expectedBase + "/kurvana-frames-", 0), 0u) << folder;
    run_frames(gnuplot, 2, 100);
    gnuplot.finalize();
    EXPECT_EQ(frames.size(), 2u);
    expect_whole_frames(frames);
    EXPECT_NE(::access(folder.c_str(), F_OK), 0) << folder << " left behind";
  }
}

}  // namespace

namespace {

// Without a display, with a frame ahead, a data file of enough points for frames of tens of
// milliseconds, and a sink that keeps the frames (handed over on the driver's own thread).
class RealGnuplotAhead : public RealGnuplot {
 protected:
  void SetUp() override {
    RealGnuplot::SetUp();
    if (IsSkipped()) return;
    m_gnuplot.setFramesAhead(2);
    m_gnuplot.setFrameSink(
        [this](std::string&& frame) {
          std::lock_guard<std::mutex> lock(m_mutex);
          m_frames.push_back(std::move(frame));
        },
        true);
    ASSERT_EQ(m_gnuplot.addData("data"), 0);
    std::vector<double> values(200000);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>(i % 100);
    ASSERT_EQ(m_gnuplot.setData(0, values, 1), 0);
    ASSERT_EQ(m_gnuplot.initialize(), 0);
    m_plot = std::string("plot '") + m_gnuplot.getDataFilename(0) + "' with lines";
  }
  // The driver's thread hands frames to m_frames: it ends before they go.
  void TearDown() override { m_gnuplot.finalize(); }
  /// True once the sink has `n` frames, within 20 s.
  bool framesReach(std::size_t n) {
    return waitUntil(
        [&] {
          std::lock_guard<std::mutex> lock(m_mutex);
          return m_frames.size() == n;
        },
        std::chrono::seconds(20));
  }

  ScopedEnv m_noDisplay{"DISPLAY", nullptr};
  StderrCapture m_err;
  std::mutex m_mutex;
  std::vector<std::string> m_frames;
  std::string m_plot;
};

// With a frame ahead, gnuplot gets the next frame while it draws one: two frames are in its
// hands at once, no more. Each is handed to the sink when it ends, by the driver itself (no
// poll()), whole and with its own text: one that changes meanwhile (of one line or several)
// does not change the frame already waiting.
TEST_F(RealGnuplotAhead, GnuplotHasTheNextFrameWhileItDrawsOne) {
  const std::string texts[] = {"set title 'one'; " + m_plot, "set title 'two'\n" + m_plot,
                               "set title 'three'\n" + m_plot, "set title 'four'; " + m_plot};
  for (int pair = 0; pair < 2; ++pair) {
    ASSERT_TRUE(waitUntil([&] { return m_gnuplot.frameWanted() && !m_gnuplot.drawing(); }));
    ASSERT_EQ(m_gnuplot.sendPeriodicCommand(texts[2 * pair]), 0);
    EXPECT_TRUE(m_gnuplot.drawing());
    EXPECT_TRUE(m_gnuplot.frameWanted()) << "no room for a frame ahead";
    ASSERT_EQ(m_gnuplot.sendPeriodicCommand(texts[2 * pair + 1]), 0);
    EXPECT_FALSE(m_gnuplot.frameWanted());
    EXPECT_EQ(m_gnuplot.sendPeriodicCommand(texts[0]), 1) << "a third frame in gnuplot's hands";
    ASSERT_TRUE(framesReach(2 * static_cast<std::size_t>(pair + 1)));
  }
  m_gnuplot.finalize();
  expect_whole_frames(m_frames);
  const char* titles[] = {"one", "two", "three", "four"};
  for (std::size_t i = 0; i < m_frames.size(); ++i) {
    EXPECT_NE(m_frames[i].find(std::string("\"") + titles[i] + "\""), std::string::npos)
        << "frame " << i << ": " << m_frames[i].substr(0, 400);
  }
  EXPECT_TRUE(m_err.lines().empty()) << m_err.lines().front();
}

// A Command text sent while a frame waits ahead of it waits only for the frame being drawn: the
// frame ahead gives way (it draws nothing) and goes out again after the text, by itself.
TEST_F(RealGnuplotAhead, AFrameAheadGivesWayToACommandText) {
  ASSERT_TRUE(waitUntil([&] { return m_gnuplot.frameWanted() && !m_gnuplot.drawing(); }));
  ASSERT_EQ(m_gnuplot.sendPeriodicCommand(m_plot), 0);
  ASSERT_EQ(m_gnuplot.sendPeriodicCommand(m_plot), 0);
  ASSERT_FALSE(m_gnuplot.frameWanted()) << "the second frame is not ahead";
  m_gnuplot.sendCommand("set title 'after the command'");
  ASSERT_TRUE(framesReach(2));
  ASSERT_TRUE(waitUntil([&] { return !m_gnuplot.drawing(); }));
  m_gnuplot.finalize();
  ASSERT_EQ(m_frames.size(), 2u);
  expect_whole_frames(m_frames);
  EXPECT_EQ(m_frames[0].find("after the command"), std::string::npos);
  EXPECT_NE(m_frames[1].find("after the command"), std::string::npos)
      << "the frame ahead ran before the Command text";
  EXPECT_TRUE(m_err.lines().empty()) << m_err.lines().front();
}

}  // namespace
