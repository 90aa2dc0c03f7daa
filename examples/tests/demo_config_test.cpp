// demo_config_test.cpp: the ready configurations run by rtcd as a user runs them, from a
// folder laid out like the repository root (examples/, build/) and from an empty one: the
// live demo headless with the recording gnuplot stand-in and with the real gnuplot (PNG
// frames), the standard-input and file examples, and Ctrl-C / SIGTERM leaving nothing behind.
// rtcd finds the modules in its own build tree.
#include <kurvana/noncopyable.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <kurvana/test/child.h>
#include <kurvana/test/files.h>
#include <kurvana/test/stand_in.h>
#include <kurvana/test/wait.h>

using kurvana::test::readFile;
using kurvana::test::splitLines;
using kurvana::test::TempDir;
using kurvana::test::waitUntil;

namespace {

namespace fs = std::filesystem;

/// The command lines gnuplot received, without the blank the driver puts before each.
std::vector<std::string> commandLines(const std::string& received) {
  std::vector<std::string> out;
  for (auto line : splitLines(received)) {
    if (!line.empty() && line[0] == ' ') line.erase(0, 1);
    out.push_back(line);
  }
  return out;
}

/// True for a Kurvana data file name: "data" and six letters or digits.
bool isDataFileName(const std::string& name) {
  if (name.size() != 10 || name.compare(0, 4, "data") != 0) return false;
  for (std::size_t i = 4; i < 10; ++i) {
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

/// Names of the Kurvana data files in `dir`.
std::vector<std::string> dataFiles(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (isDataFileName(n)) out.push_back(n);
  }
  return out;
}

/// The data file names a command names as './dataXXXXXX', in order.
std::vector<std::string> namedDataFiles(const std::string& command) {
  std::vector<std::string> out;
  for (std::size_t at = command.find("'./"); at != std::string::npos;
       at = command.find("'./", at + 1)) {
    const std::string name = command.substr(at + 3, 10);
    if (isDataFileName(name) && command.compare(at + 13, 1, "'") == 0) out.push_back(name);
  }
  return out;
}

/// Process ids whose working directory is `dir` (gnuplot runs in rtcd's).
std::vector<pid_t> processesIn(const std::string& dir) {
  std::vector<pid_t> out;
  std::error_code ec;
  const fs::path want = fs::canonical(dir, ec);
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string n = e.path().filename().string();
    if (n.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec2;
    const fs::path cwd = fs::read_symlink(e.path() / "cwd", ec2);
    if (!ec2 && cwd == want && std::atoi(n.c_str()) != ::getpid())
      out.push_back(std::atoi(n.c_str()));
  }
  return out;
}

/// The values of a data file with one value per line ("v \n").
std::vector<double> columnValues(const std::string& text) {
  std::vector<double> out;
  for (const auto& line : splitLines(text)) {
    std::istringstream in(line);
    double v;
    while (in >> v) out.push_back(v);
  }
  return out;
}

/// The scripts a command loads ("load 'PATH'"), in order.
std::vector<std::string> loadedScripts(const std::string& command) {
  std::vector<std::string> out;
  const std::string mark = "load '";
  for (std::size_t at = command.find(mark); at != std::string::npos;
       at = command.find(mark, at + 1)) {
    const std::size_t end = command.find('\'', at + mark.size());
    if (end == std::string::npos) break;
    out.push_back(command.substr(at + mark.size(), end - at - mark.size()));
  }
  return out;
}

/// One rtcd process started from a folder laid out like the repository root (examples/,
/// build/), or from an empty folder. Owns the process: the destructor kills whatever is
/// still running and reaps it.
class RtcdRun : private kurvana::NonCopyable {
 public:
  explicit RtcdRun(bool like_repository = true) {
    if (like_repository) {
      fs::create_symlink(KURVANA_SOURCE_DIR "/examples", m_root.path() + "/examples");
      fs::create_directories(m_root.path() + "/build/normal");
    }
    fs::create_directories(m_side.path() + "/record");
  }

  /// Start `rtcd -f CONFIG` with DISPLAY unset; `fake` puts the recording stand-in first
  /// on PATH; `pipe_stdin` gives rtcd a pipe as its standard input (writeStdin()). rtcd leads
  /// a process group of its own, so that a Ctrl-C can be sent to rtcd and gnuplot together.
  void start(const std::string& config, bool fake, bool pipe_stdin = false) {
    kurvana::test::Spawn spawn;
    spawn.argv = {KURVANA_RTCD, "-f", config};
    spawn.cwd = m_root.path();
    spawn.env = {"DISPLAY", "KURVANA_FAKE_GNUPLOT_RECORD=" + m_side.path() + "/record"};
    if (fake) spawn.env.push_back("PATH=" + kurvana::test::pathWith(KURVANA_FAKE_GNUPLOT_DIR));
    spawn.in = pipe_stdin ? kurvana::test::Stream::pipe() : kurvana::test::Stream::null();
    spawn.out = kurvana::test::Stream::file(m_side.path() + "/rtcd.out");
    spawn.err = kurvana::test::Stream::file(m_side.path() + "/rtcd.err");
    spawn.ownGroup = true;
    m_rtcd = std::make_unique<kurvana::test::Child>(spawn);
    ASSERT_TRUE(m_rtcd->started()) << m_rtcd->startError();
  }

  void writeStdin(const std::string& text) { ASSERT_TRUE(m_rtcd->send(text)); }
  void closeStdin() { m_rtcd->closeInput(); }

  /// Send `sig` (to the whole process group when `group`, as a terminal's Ctrl-C does)
  /// and wait for rtcd to end. Its exit code; -1 for a death by a signal or on time-out.
  int stop(int sig, bool group) {
    if (group) {
      m_rtcd->signalGroup(sig);
    } else {
      m_rtcd->signal(sig);
    }
    return m_rtcd->waitExit(std::chrono::seconds(30));
  }
  bool running() { return m_rtcd->running(); }

  const std::string& root() const { return m_root.path(); }
  std::string record(const std::string& file, int run = 1) const {
    return readFile(m_side.path() + "/record/" + std::to_string(run) + "/" + file);
  }
  std::string errText() const { return readFile(m_side.path() + "/rtcd.err"); }
  std::string logs() const {
    return "rtcd stderr:\n" + errText() + "rtcd stdout:\n" + readFile(m_side.path() + "/rtcd.out");
  }

 private:
  TempDir m_root;  // the working directory, laid out like the repository root
  TempDir m_side;  // recordings and logs, outside the working directory
  std::unique_ptr<kurvana::test::Child> m_rtcd;
};

/// The commands the stand-in received that plot the data files.
std::vector<std::string> plotCommands(const std::string& received) {
  std::vector<std::string> out;
  for (const auto& line : commandLines(received)) {
    if (line.find("plot '") != std::string::npos) out.push_back(line);
  }
  return out;
}

bool endsCleanly(RtcdRun& run, int sig, bool group, const std::string& gnuplot_pid_text) {
  const int code = run.stop(sig, group);
  EXPECT_GE(code, 0) << "rtcd did not end by itself after signal " << sig << "\n" << run.logs();
  if (code >= 0) {
    EXPECT_EQ(code, 0) << run.logs();
  }
  EXPECT_TRUE(dataFiles(run.root()).empty()) << "data files left behind";
  if (!gnuplot_pid_text.empty()) {
    const pid_t pid = std::atoi(gnuplot_pid_text.c_str());
    EXPECT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH) << "gnuplot " << pid << " still there";
  }
  EXPECT_TRUE(processesIn(run.root()).empty()) << "a process still runs in rtcd's folder";
  return !::testing::Test::HasFailure();
}

class DemoConfigTest : public ::testing::TestWithParam<int> {};

TEST_P(DemoConfigTest, LiveDemoPlotsBothSourcesAndEndsCleanlyOnTheSignal) {
  const int sig = GetParam();
  RtcdRun run;
  ASSERT_NO_FATAL_FAILURE(run.start("examples/demo/rtc.conf", true));

  // Several frames: each names both data files, sine first.
  auto frame = [](const std::string& sine, const std::string& ramp) {
    return "load 'examples/demo/../gnuplot/frame_begin.gp';plot './" + sine +
           "' with lines linewidth 2 title 'sine', './" + ramp +
           "' with lines title 'noisy ramp';load 'examples/demo/../gnuplot/frame_end.gp'";
  };
  ASSERT_TRUE(waitUntil([&] { return plotCommands(run.record("stdin")).size() >= 5; }))
      << "received:\n"
      << run.record("stdin") << run.logs();
  const auto received = commandLines(run.record("stdin"));
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received[0], "set terminal x11");
  EXPECT_EQ(run.record("argv"), "examples/demo/setup.gp\n-\n")
      << "gnuplot runs the demo's setup first";
  EXPECT_TRUE(fs::is_regular_file(run.root() + "/examples/demo/setup.gp"));
  const auto plots = plotCommands(run.record("stdin"));
  const auto named = namedDataFiles(plots.front());
  ASSERT_EQ(named.size(), 2u) << plots.front();
  const std::string sineFile = named[0], rampFile = named[1];
  EXPECT_NE(sineFile, rampFile);
  for (const auto& p : plots) EXPECT_EQ(p, frame(sineFile, rampFile));
  for (const auto& script : loadedScripts(plots.front()))
    EXPECT_TRUE(fs::is_regular_file(run.root() + "/" + script)) << script;

  // Both data files hold a window of 160 values of their signal, and it moves.
  const std::string sinePath = run.root() + "/" + sineFile, rampPath = run.root() + "/" + rampFile;
  ASSERT_TRUE(waitUntil([&] {
    return columnValues(readFile(sinePath)).size() == 160 &&
           columnValues(readFile(rampPath)).size() == 160;
  }));
  const auto sine = columnValues(readFile(sinePath));
  for (double v : sine) EXPECT_LE(std::abs(v), 1.0);
  for (double v : columnValues(readFile(rampPath))) EXPECT_LE(std::abs(v), 1.0);
  EXPECT_TRUE(waitUntil([&] {
    const auto now = columnValues(readFile(sinePath));
    return now.size() == 160 && now != sine;
  })) << "the sine moves";
  EXPECT_EQ(dataFiles(run.root()).size(), 2u);

  EXPECT_TRUE(endsCleanly(run, sig, sig == SIGINT, run.record("pid")));
  // A terminal's Ctrl-C reaches the stand-in too, which ends at once; SIGTERM reaches rtcd
  // alone, which closes gnuplot's input.
  if (sig == SIGTERM) {
    EXPECT_NE(run.record("events").find("eof"), std::string::npos)
        << "gnuplot saw the end of its input";
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, DemoConfigTest, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGINT ? "CtrlC" : "Sigterm");
                         });

// As an installed demo is run: named by its full path from an empty working directory. The
// files it names are found next to the configuration files, the data files are made in the
// working directory, and nothing is left there.
TEST(DemoConfigElsewhereTest, TheDemoRunsFromAnyWorkingDirectory) {
  RtcdRun run(false);
  const std::string demo = KURVANA_SOURCE_DIR "/examples/demo";
  ASSERT_NO_FATAL_FAILURE(run.start(demo + "/rtc.conf", true));
  ASSERT_TRUE(waitUntil([&] { return plotCommands(run.record("stdin")).size() >= 2; }))
      << "received:\n"
      << run.record("stdin") << run.logs();
  EXPECT_EQ(run.record("argv"), demo + "/setup.gp\n-\n");
  const std::string plot = plotCommands(run.record("stdin")).front();
  const auto named = namedDataFiles(plot);
  ASSERT_EQ(named.size(), 2u) << plot;
  EXPECT_EQ(plot, "load '" + demo + "/../gnuplot/frame_begin.gp';plot './" + named[0] +
                      "' with lines linewidth 2 title 'sine', './" + named[1] +
                      "' with lines title 'noisy ramp';load '" + demo +
                      "/../gnuplot/frame_end.gp'");
  for (const auto& script : loadedScripts(plot)) EXPECT_TRUE(fs::is_regular_file(script)) << script;
  EXPECT_EQ(dataFiles(run.root()).size(), 2u);
  EXPECT_EQ(run.errText().find("Manager: "), std::string::npos) << run.logs();
  EXPECT_TRUE(endsCleanly(run, SIGTERM, false, run.record("pid")));
}

bool gnuplotInstalled() {
  return std::system("command -v gnuplot >/dev/null 2>&1") == 0;
}

bool isPng(const std::string& data) {
  return data.size() > 8 && data.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0;
}

TEST(DemoRealGnuplotTest, WithoutADisplayTheLivePlotIsRewrittenIntoAPng) {
  if (!gnuplotInstalled()) GTEST_SKIP() << "gnuplot is not installed";
  RtcdRun run;
  ASSERT_NO_FATAL_FAILURE(run.start("examples/demo/rtc.conf", false));
  const std::string png = run.root() + "/build/kurvana-plot.png";
  ASSERT_TRUE(waitUntil([&] { return isPng(readFile(png)); })) << run.logs();
  const std::string first = readFile(png);
  EXPECT_TRUE(waitUntil([&] {
    const std::string now = readFile(png);
    return isPng(now) && now != first;
  })) << "the picture is rewritten as the data changes";
  EXPECT_NE(run.errText().find("the live plot is rewritten into " +
                               fs::canonical(run.root()).string() + "/build/kurvana-plot.png"),
            std::string::npos)
      << run.logs();
  EXPECT_TRUE(endsCleanly(run, SIGINT, true, ""));
}

TEST(StdinConfigTest, LinesOfTheStandardInputArePlottedUntilItEnds) {
  RtcdRun run;
  ASSERT_NO_FATAL_FAILURE(run.start("examples/stdin/rtc.conf", true, true));
  ASSERT_TRUE(waitUntil([&] { return !run.record("stdin").empty(); })) << run.logs();
  run.writeStdin("1 2 3\n");
  ASSERT_TRUE(waitUntil([&] { return !plotCommands(run.record("stdin")).empty(); })) << run.logs();
  const std::string firstPlot = plotCommands(run.record("stdin")).front();
  const auto named = namedDataFiles(firstPlot);
  ASSERT_EQ(named.size(), 1u) << firstPlot;
  EXPECT_EQ(firstPlot, "load 'examples/stdin/../gnuplot/frame_begin.gp';plot './" + named[0] +
                           "' with linespoints title 'standard input';load "
                           "'examples/stdin/../gnuplot/frame_end.gp'");
  const std::string data = run.root() + "/" + named[0];
  EXPECT_EQ(readFile(data), "1 \n2 \n3 \n");

  run.writeStdin("x\n4,5\n");
  EXPECT_TRUE(waitUntil([&] { return readFile(data) == "4 \n5 \n"; })) << readFile(data);
  run.closeStdin();
  EXPECT_TRUE(waitUntil([&] {
    return run.errText().find("LineSource0: end of input after 3 lines of standard input") !=
           std::string::npos;
  })) << run.logs();
  EXPECT_NE(run.errText().find("LineSource0: line 2: 'x' is not a number, line skipped"),
            std::string::npos);
  EXPECT_TRUE(run.running()) << "the host stays up with the last plot after the input ended";
  EXPECT_TRUE(endsCleanly(run, SIGTERM, false, run.record("pid")));
}

// From the repository root, and named by its full path from an empty folder (the file it
// plays is named relative to its configuration file).
class FileConfigTest : public ::testing::TestWithParam<bool> {};

TEST_P(FileConfigTest, FileIsPlayedAsPairsOfValues) {
  const bool fromRepositoryRoot = GetParam();
  RtcdRun run(fromRepositoryRoot);
  ASSERT_NO_FATAL_FAILURE(run.start(
      fromRepositoryRoot ? "examples/file/rtc.conf" : KURVANA_SOURCE_DIR "/examples/file/rtc.conf",
      true));
  ASSERT_TRUE(waitUntil([&] { return plotCommands(run.record("stdin")).size() >= 3; }))
      << run.logs();
  const std::string firstPlot = plotCommands(run.record("stdin")).front();
  const auto named = namedDataFiles(firstPlot);
  ASSERT_EQ(named.size(), 1u) << firstPlot;
  EXPECT_NE(firstPlot.find("plot './" + named[0] + "' using 1:2 with lines"), std::string::npos)
      << firstPlot;
  const auto lines = splitLines(readFile(run.root() + "/" + named[0]));
  ASSERT_EQ(lines.size(), 41u);
  EXPECT_EQ(lines.front().substr(0, 2), "0 ");
  EXPECT_EQ(lines.back().substr(0, 3), "10 ");
  EXPECT_TRUE(endsCleanly(run, SIGINT, true, run.record("pid")));
}

INSTANTIATE_TEST_SUITE_P(WorkingDirectories, FileConfigTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "RepositoryRoot" : "EmptyFolder");
                         });

// The history example (pHistory 10s:8x:100): a time series of a scalar sine over 10 s, 8
// snapshots of the demo's sine and a waterfall of its last 100 samples, each from the samples
// Kurvana kept.
TEST(HistoryConfigTest, DataFilesHoldTheKeptSamplesOfEachHistory) {
  RtcdRun run;
  ASSERT_NO_FATAL_FAILURE(run.start("examples/history/rtc.conf", true));
  ASSERT_TRUE(waitUntil([&] { return !namedDataFiles(run.record("stdin")).empty(); }))
      << run.logs();
  const std::string received = run.record("stdin");
  const auto named = namedDataFiles(received.substr(received.find("f0='./")));
  ASSERT_EQ(named.size(), 3u) << received;
  const auto lines = [&](std::size_t i) {
    return splitLines(readFile(run.root() + "/" + named[i]));
  };
  // Enough samples for every snapshot (20 a second); the two sources run on their own, so each
  // file is waited for.
  ASSERT_TRUE(waitUntil([&] {
    const auto snapshots = lines(1);
    return lines(0).size() >= 12 && lines(2).size() >= 12 &&
           std::count(snapshots.begin(), snapshots.end(), "") == 14;
  })) << run.logs();

  // A time series: "TIME VALUE ", times from 0 on, rising, the value a sine.
  const auto series = lines(0);
  double previous = -1;
  for (const std::string& line : series) {
    const auto values = columnValues(line);
    ASSERT_EQ(values.size(), 2u) << line;
    EXPECT_GT(values[0], previous) << line;
    EXPECT_LE(values[0], 10.0 + series.size()) << line;
    EXPECT_LE(std::abs(values[1]), 1.0) << line;
    previous = values[0];
  }
  EXPECT_EQ(series.front().substr(0, 9), "0.000000 ") << "time counts from the first sample";

  // Snapshots: 8 windows of 160 values, one a line, two blank lines between two.
  const auto snapshots = lines(1);
  EXPECT_EQ(snapshots.size(), 8u * 160 + 7 * 2);
  EXPECT_EQ(std::count(snapshots.begin(), snapshots.end(), ""), 14);
  // The waterfall: one line a sample, its time and then its 160 values.
  const auto waterfall = lines(2);
  EXPECT_GE(waterfall.size(), 12u);
  EXPECT_LE(waterfall.size(), 100u);
  for (const std::string& line : waterfall) EXPECT_EQ(columnValues(line).size(), 161u);
  EXPECT_TRUE(endsCleanly(run, SIGTERM, false, run.record("pid")));
}

// The real gnuplot draws all three from Kurvana's files: a PNG, and no error from gnuplot (only
// warnings, while the first frames have fewer samples than the plots show), and no warning of
// a snapshot that is not there yet.
TEST(HistoryRealGnuplotTest, GnuplotDrawsTheSeriesTheSnapshotsAndTheWaterfall) {
  if (!gnuplotInstalled()) GTEST_SKIP() << "gnuplot is not installed";
  RtcdRun run;
  ASSERT_NO_FATAL_FAILURE(run.start("examples/history/rtc.conf", false));
  const std::string png = run.root() + "/build/kurvana-plot.png";
  // Every snapshot there (the file with 14 blank lines), then one more frame drawn.
  ASSERT_TRUE(waitUntil([&] {
    for (const std::string& name : dataFiles(run.root())) {
      const auto lines = splitLines(readFile(run.root() + "/" + name));
      if (std::count(lines.begin(), lines.end(), "") == 14) return true;
    }
    return false;
  })) << run.logs();
  const std::string before = readFile(png);
  ASSERT_TRUE(waitUntil([&] {
    const std::string now = readFile(png);
    return isPng(now) && now != before;
  })) << run.logs();
  for (const std::string& line : splitLines(run.errText())) {
    if (line.find("\"examples/history/frame.gp\" line") != std::string::npos) {
      EXPECT_NE(line.find("warning:"), std::string::npos) << line;
    }
    // The snapshots that are not there yet are not plotted.
    EXPECT_EQ(line.find("Skipping data file with no valid points"), std::string::npos) << line;
  }
  EXPECT_TRUE(endsCleanly(run, SIGINT, true, ""));
}

}  // namespace
