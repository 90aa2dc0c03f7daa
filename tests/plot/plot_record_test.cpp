// plot_record_test.cpp: time stamps on x and a recording played back, drawn by the real
// gnuplot without a display; and the keys of a running plot, typed into a pseudo-terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <kurvana/test/files.h>
#include <kurvana/test/wait.h>

#include "live_picture.h"
#include "plot_run.h"

using namespace plot_test;
using kurvana::test::readFile;
using kurvana::test::waitUntil;

namespace {

// Three curves of different scales, each line led by `x(k)`.
template <class X>
std::string waves(const char* header, X x) {
  std::string lines = std::string(header) + "\n";
  for (int k = 0; k < 200; ++k) {
    lines += x(k) + " " + std::to_string(std::sin(k / 20.0)) + " " +
             std::to_string(10 * std::cos(k / 20.0)) + " " + std::to_string(k / 200.0) + "\n";
  }
  return lines;
}

TEST(PlotRecord, TimeStampsOnXAreDrawnAsTimes) {
  if (!gnuplotInstalled()) GTEST_SKIP() << "gnuplot is not on the search path (gnuplot-x11)";
  PlotRun run({"plot", "-", "--x", "time", "--history", "1000", "--png", "out.png"}, realGnuplot());
  expectAllCurvesDrawn(run, waves("when,sine,cosine,ramp", [](int k) {
                         char stamp[40];
                         std::snprintf(stamp, sizeof stamp, "2026-12-21T10:%02d:%02d.5", k / 60,
                                       k % 60);
                         return std::string(stamp);
                       }));
}

TEST(PlotRecord, ARecordingHoldsWhatWasPlottedAndPlaysBack) {
  if (!gnuplotInstalled()) GTEST_SKIP() << "gnuplot is not on the search path (gnuplot-x11)";
  kurvana::test::TempDir keep;
  const std::string recording = keep.file("rec.csv");
  {
    PlotRun run({"plot", "-", "--x", "first", "--history", "1000", "--record", recording, "--png",
                 "out.png"},
                realGnuplot());
    ASSERT_TRUE(run.child().send(
        waves("k,sine,cosine,ramp", [](int k) { return std::to_string(k); }) + "1 oops\n"));
    run.child().closeInput();
    ASSERT_TRUE(waitUntil(
        [&] {
          run.child().pump(std::chrono::milliseconds(100));
          return run.child().err().find("end of input") != std::string::npos;
        },
        std::chrono::seconds(60)))
        << run.child().err();
    run.child().signal(SIGINT);
    EXPECT_EQ(run.child().finish(), 0) << run.child().err();
  }
  std::istringstream in(readFile(recording));
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "time,k,sine,cosine,ramp");
  int rows = 0;
  double last = 0;
  while (std::getline(in, line)) {
    const double t = std::strtod(line.c_str(), nullptr);
    EXPECT_GE(t, last) << line;
    EXPECT_GT(t, 1.7e9) << line;  // seconds since the epoch
    last = t;
    EXPECT_EQ(line.substr(line.find(',') + 1, std::to_string(rows).size() + 1),
              std::to_string(rows) + ",")
        << line;
    ++rows;
  }
  EXPECT_EQ(rows, 200);  // the malformed line was never plotted, nor recorded

  PlotRun replay(
      {"plot", recording, "--replay", "4", "--x", "first", "--history", "1000", "--png", "out.png"},
      realGnuplot());
  expectAllCurvesDrawn(replay, "");
  EXPECT_NE(replay.child().err().find("end of input after 201 lines"), std::string::npos)
      << replay.child().err();
}

// Output of the pseudo-terminal's program until `text` appears (or 30 s pass).
bool readUntil(int master, std::string& seen, const std::string& text) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (seen.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{master, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    const ssize_t n = ::read(master, chunk, sizeof chunk);
    if (n <= 0) return seen.find(text) != std::string::npos;
    seen.append(chunk, static_cast<std::size_t>(n));
  }
  return true;
}

// How often gnuplot was told to plot so far.
std::size_t plotsSent(const kurvana::test::StandInRun& gnuplot) {
  const std::string input = gnuplot.input();
  std::size_t n = 0;
  for (std::size_t at = input.find("plot '"); at != std::string::npos;
       at = input.find("plot '", at + 1))
    ++n;
  return n;
}

// The plot reads a pipe (not its terminal) that the test writes a line to every 10 ms.
TEST(PlotRecord, KeysPauseResetAndQuitAndTheTerminalIsRestored) {
  kurvana::test::TempDir dir;
  const std::string fifo = dir.file("data.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // Read and write: the open does not wait for the reader, nor a write fail before it came.
  const int feed = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(feed, 0);
  const std::string path = "PATH=" + kurvana::test::pathWith(KURVANA_FAKE_GNUPLOT_DIR);
  const std::string record = "KURVANA_FAKE_GNUPLOT_RECORD=" + dir.file("record");
  ::mkdir(dir.file("record").c_str(), 0755);
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
    ::putenv(const_cast<char*>(path.c_str()));
    ::putenv(const_cast<char*>(record.c_str()));
    ::putenv(const_cast<char*>("DISPLAY=:kurvana-test"));
    ::execl(KURVANA_PATH, KURVANA_PATH, "plot", "data.fifo", "--history", "1000", "--record",
            "rec.csv", nullptr);
    ::_exit(127);
  }
  int k = 0;
  const auto send = [&](std::chrono::milliseconds how_long) {
    const auto end = std::chrono::steady_clock::now() + how_long;
    while (std::chrono::steady_clock::now() < end) {
      const std::string line = std::to_string(k) + " " + std::to_string(k % 7) + "\n";
      ++k;
      if (::write(feed, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return;
      ::usleep(10 * 1000);
    }
  };
  const kurvana::test::StandInRun gnuplot = kurvana::test::StandInRecord{dir.file("record")}.run(1);
  const auto recorded = [&] { return kurvana::test::readLines(dir.file("rec.csv")).size(); };
  std::string seen;
  send(std::chrono::milliseconds(100));  // its first line is read before the plot starts
  EXPECT_TRUE(readUntil(master, seen,
                        "keys: space pauses and resumes the plot, r resets its "
                        "history, q quits"))
      << seen;
  send(std::chrono::milliseconds(1000));
  ASSERT_TRUE(gnuplot.waitInput("plot '")) << seen;

  // Paused: no more frames, though the samples are still taken and recorded.
  ASSERT_EQ(::write(master, " ", 1), 1);
  EXPECT_TRUE(readUntil(master, seen, "kurvana: paused")) << seen;
  send(std::chrono::milliseconds(300));  // a frame under way when the key came
  const std::size_t plotsPaused = plotsSent(gnuplot), recordedPaused = recorded();
  send(std::chrono::milliseconds(1500));
  EXPECT_EQ(plotsSent(gnuplot), plotsPaused);
  EXPECT_TRUE(waitUntil([&] { return recorded() > recordedPaused + 50; }))
      << recordedPaused << " " << recorded();

  ASSERT_EQ(::write(master, " ", 1), 1);
  EXPECT_TRUE(readUntil(master, seen, "kurvana: resumed")) << seen;
  send(std::chrono::milliseconds(500));
  EXPECT_TRUE(waitUntil([&] { return plotsSent(gnuplot) > plotsPaused; }));

  // Reset: the history starts again with the samples after it.
  std::string data = gnuplot.input();
  data = dir.path() + "/" + data.substr(data.find("'./data") + 3);
  data = data.substr(0, data.find('\''));
  const std::size_t before = kurvana::test::readLines(data).size();
  EXPECT_GT(before, 100u);
  ASSERT_EQ(::write(master, "r", 1), 1);
  EXPECT_TRUE(readUntil(master, seen, "kurvana: history reset")) << seen;
  const std::string marker = std::to_string(k) + " ";
  send(std::chrono::milliseconds(100));
  EXPECT_TRUE(waitUntil([&] {
    const std::vector<std::string> lines = kurvana::test::readLines(data);
    return !lines.empty() && lines.size() < 30 && readFile(data).find(marker) != std::string::npos;
  })) << readFile(data);

  ASSERT_EQ(::write(master, "q", 1), 1);
  EXPECT_TRUE(readUntil(master, seen, "kurvana: quit")) << seen;
  readUntil(master, seen, "\x04never");  // the rest of the output, to the end
  ::close(feed);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << seen;
  // The keys were not echoed while the plot ran: the terminal was out of line mode.
  EXPECT_EQ(seen.find("rq"), std::string::npos);
  termios mode{};
  ASSERT_EQ(::tcgetattr(master, &mode), 0);
  EXPECT_TRUE((mode.c_lflag & ICANON) != 0 && (mode.c_lflag & ECHO) != 0) << "not restored";
  ::close(master);
}

}  // namespace
