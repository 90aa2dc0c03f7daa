// line_source_test.cpp: the line source module, loaded and stepped through a manager:
// samples from a file, a named pipe and the standard input, malformed lines, the end of the
// input, pacing, the families, and stopping a reader that waits on a silent pipe.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <kurvana/fd.h>

#include <rtm/BasicDataType.h>
#include <rtm/Manager.h>

#include <kurvana/test/files.h>
#include <kurvana/test/stderr_capture.h>
#include <kurvana/test/wait.h>

#include "example_test_support.h"

using example_tests::Probe;
using kurvana::test::countOf;
using kurvana::test::countStartingWith;
using kurvana::test::StderrCapture;
using kurvana::test::TempDir;
using kurvana::test::waitUntil;
using kurvana::test::writeFile;
using Values = std::vector<std::vector<double>>;

namespace {

class LineSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    example_tests::configureSteppedManager(manager, KURVANA_EXAMPLES_LIB_DIR, 100.0);
    ASSERT_TRUE(manager.load("LineSource.so"));
  }

  RTC::RTObject_impl* create(const std::string& file, const std::string& family = "double",
                             const std::string& per_cycle = "1") {
    RTC::RTObject_impl* c = manager.createComponent("LineSource");
    if (c == nullptr) return nullptr;
    c->getConfigAdmin().setParameter("file", file);
    c->getConfigAdmin().setParameter("family", family);
    c->getConfigAdmin().setParameter("lines_per_cycle", per_cycle);
    if (!doubleIn.connectTo(c->getPort("DoubleOut"))) return nullptr;
    return c;
  }

  /// Ticks until `done` holds (bounded); false on time-out.
  bool tickUntil(RTC::RTObject_impl* c, const std::function<bool()>& done) {
    return waitUntil([&] {
      example_tests::tick(c);
      return done();
    });
  }

  TempDir dir;
  RTC::Manager manager;
  Probe<RTC::TimedDoubleSeq> doubleIn{"DoubleIn"};
};

TEST_F(LineSourceTest, FileLinesBecomeSamplesMalformedOnesAreReportedAndSkipped) {
  const std::string path = dir.file("data.txt");
  writeFile(path,
            "1 2 3\n"
            "4,5,6\n"
            "abc\n"
            "\n"
            "# comment\n"
            "7, 8\n"
            "9 1e999\n"
            "10\r\n"
            "-1.5 2.5");  // the last line has no line end
  RTC::RTObject_impl* c = create(path);
  ASSERT_NE(c, nullptr);
  StderrCapture err;
  ASSERT_EQ(manager.activateComponent("LineSource0"), RTC::RTC_OK);
  const std::string endLine = "LineSource0: end of input after 9 lines of '" + path + "'";
  ASSERT_TRUE(tickUntil(c, [&] { return countOf(err.lines(), endLine) > 0; }));
  for (int i = 0; i < 5; ++i) example_tests::tick(c);

  EXPECT_EQ(doubleIn.values(), (Values{{1, 2, 3}, {4, 5, 6}, {7, 8}, {10}, {-1.5, 2.5}}));
  const std::vector<std::string> expected = {
      "LineSource0: line 3: 'abc' is not a number, line skipped",
      "LineSource0: line 7: '1e999' is out of range, line skipped",
      endLine,
  };
  EXPECT_EQ(err.lines(), expected) << "each once, in input order, the end after the last sample";
}

TEST_F(LineSourceTest, OneSamplePerCycleUnlessToldOtherwise) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += std::to_string(i) + "\n";
  writeFile(dir.file("a.txt"), text);
  writeFile(dir.file("b.txt"), text);
  Values expected;
  for (int i = 0; i < 40; ++i) expected.push_back({static_cast<double>(i)});

  RTC::RTObject_impl* c = create(dir.file("a.txt"));
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(manager.activateComponent("LineSource0"), RTC::RTC_OK);
  std::size_t ticks = 0;
  ASSERT_TRUE(tickUntil(c, [&] {
    ++ticks;
    return doubleIn.port.count() >= 40 || doubleIn.port.count() > ticks;
  }));
  EXPECT_EQ(doubleIn.port.count(), 40u);
  EXPECT_GE(ticks, 40u) << "never more than one sample per cycle";
  EXPECT_EQ(doubleIn.values(), expected);

  // lines_per_cycle 0: whatever is waiting goes out in one cycle, still in order.
  StderrCapture quiet;
  Probe<RTC::TimedDoubleSeq> all("All");
  RTC::RTObject_impl* d = manager.createComponent("LineSource");
  ASSERT_NE(d, nullptr);
  d->getConfigAdmin().setParameter("file", dir.file("b.txt"));
  d->getConfigAdmin().setParameter("lines_per_cycle", "0");
  ASSERT_TRUE(all.connectTo(d->getPort("DoubleOut")));
  ASSERT_EQ(manager.activateComponent("LineSource1"), RTC::RTC_OK);
  ASSERT_TRUE(tickUntil(d, [&] { return all.port.count() >= 40; }));
  EXPECT_EQ(all.values(), expected);
}

TEST_F(LineSourceTest, EachFamilyGoesToItsOwnPortWithItsOwnChecks) {
  writeFile(dir.file("in.txt"), "1 -2\n1.5\n40000\n3e9\n7\n");
  struct FamilyCase {
    const char* family;
    const char* port;
    Values samples;
    std::vector<std::string> errors;
  };
  const std::vector<FamilyCase> cases = {
      {"short",
       "ShortOut",
       {{1, -2}, {7}},
       {": line 2: '1.5' is not a whole number, as TimedShortSeq needs, line skipped",
        ": line 3: '40000' is out of range for TimedShortSeq, line skipped",
        ": line 4: '3e9' is out of range for TimedShortSeq, line skipped"}},
      {"long",
       "LongOut",
       {{1, -2}, {40000}, {7}},
       {": line 2: '1.5' is not a whole number, as TimedLongSeq needs, line skipped",
        ": line 4: '3e9' is out of range for TimedLongSeq, line skipped"}},
      {"float", "FloatOut", {{1, -2}, {1.5}, {40000}, {3e9}, {7}}, {}},
      {"double", "DoubleOut", {{1, -2}, {1.5}, {40000}, {3e9}, {7}}, {}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.family);
    RTC::RTObject_impl* c = manager.createComponent("LineSource");
    ASSERT_NE(c, nullptr);
    const std::string name = c->getInstanceName();
    c->getConfigAdmin().setParameter("file", dir.file("in.txt"));
    c->getConfigAdmin().setParameter("family", tc.family);
    example_tests::FamilyProbes p;
    ASSERT_TRUE(p.connectTo(*c));
    StderrCapture err;
    ASSERT_EQ(manager.activateComponent(name), RTC::RTC_OK);
    ASSERT_TRUE(
        tickUntil(c, [&] { return countStartingWith(err.lines(), name + ": end of input") == 1; }));
    const std::string port = tc.port;
    EXPECT_EQ(p.s.values(), port == "ShortOut" ? tc.samples : Values{});
    EXPECT_EQ(p.l.values(), port == "LongOut" ? tc.samples : Values{});
    EXPECT_EQ(p.f.values(), port == "FloatOut" ? tc.samples : Values{});
    EXPECT_EQ(p.d.values(), port == "DoubleOut" ? tc.samples : Values{});
    auto lines = err.lines();
    lines.pop_back();  // the end of input
    std::vector<std::string> expected;
    for (const auto& e : tc.errors) expected.push_back(name + e);
    EXPECT_EQ(lines, expected);
    ASSERT_TRUE(manager.deleteComponent(name));
  }
}

// A named pipe is read as lines arrive, writer after writer, as `tail -F` follows a file: a
// writer that closes it ends its own last line, not the input, and the next one is read on.
TEST_F(LineSourceTest, NamedPipeIsReadAsLinesArriveWriterAfterWriter) {
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  RTC::RTObject_impl* c = create(fifo, "double", "0");
  ASSERT_NE(c, nullptr);
  StderrCapture err;
  // No writer yet: activation does not wait for one, and nothing comes.
  ASSERT_EQ(manager.activateComponent("LineSource0"), RTC::RTC_OK);
  for (int i = 0; i < 20; ++i) example_tests::tick(c);
  EXPECT_EQ(doubleIn.port.count(), 0u);
  EXPECT_TRUE(err.lines().empty()) << "no writer yet is no end of input";

  // A writer opens without waiting: a reader is there, also between two writers.
  const auto openWriter = [&] {
    int w = -1;
    waitUntil([&] { return (w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; });
    return w;
  };
  int w = openWriter();
  ASSERT_GE(w, 0);
  ASSERT_EQ(::write(w, "1 2\n3", 5), 5);
  ASSERT_TRUE(tickUntil(c, [&] { return doubleIn.port.count() == 1; }));
  ASSERT_EQ(::write(w, " 4\nx\n5", 6), 6);  // completes "3 4"; "5" is left open
  ASSERT_TRUE(tickUntil(c, [&] { return doubleIn.port.count() == 2; }));
  ::close(w);
  ASSERT_TRUE(tickUntil(c, [&] { return doubleIn.port.count() == 3; }))
      << "the last line ends with its writer";

  // The next writer, as `seq 1 5000 > FIFO` would be: far more than the pipe holds.
  w = openWriter();
  ASSERT_GE(w, 0);
  ASSERT_EQ(::fcntl(w, F_SETFL, 0), 0);  // blocking writes, as a shell's
  std::string many;
  for (int i = 1; i <= 5000; ++i) many += std::to_string(i) + "\n";
  ASSERT_EQ(kurvana::writeAll(w, many.data(), many.size()), 0);
  ::close(w);
  ASSERT_TRUE(tickUntil(c, [&] { return doubleIn.port.count() == 5003; })) << doubleIn.port.count();
  Values expected = {{1, 2}, {3, 4}, {5}};
  for (int i = 1; i <= 5000; ++i) expected.push_back({static_cast<double>(i)});
  EXPECT_EQ(doubleIn.values(), expected);
  // Line numbers go on across writers; no end of input is ever told.
  w = openWriter();
  ASSERT_GE(w, 0);
  ASSERT_EQ(::write(w, "y\n", 2), 2);
  ::close(w);
  ASSERT_TRUE(tickUntil(c, [&] { return err.lines().size() == 2; }));
  EXPECT_EQ(err.lines(), (std::vector<std::string>{
                             "LineSource0: line 3: 'x' is not a number, line skipped",
                             "LineSource0: line 5005: 'y' is not a number, line skipped"}));
  EXPECT_EQ(manager.deactivateComponent("LineSource0"), RTC::RTC_OK);
  EXPECT_EQ(err.lines().size(), 2u);
}

// lines_per_cycle 0: every line that has arrived goes out in the cycle that finds it, each a
// sample of its own and in order, however many a fast producer wrote since the last cycle.
TEST_F(LineSourceTest, EveryLineThatArrivedGoesOutInTheNextCycle) {
  constexpr int kLines = 100000;
  std::string text;
  for (int i = 1; i <= kLines; ++i) text += std::to_string(i) + "\n";
  writeFile(dir.file("fast.txt"), text);
  RTC::RTObject_impl* c = create(dir.file("fast.txt"), "double", "0");
  ASSERT_NE(c, nullptr);
  StderrCapture err;
  ASSERT_EQ(manager.activateComponent("LineSource0"), RTC::RTC_OK);
  // Cycles 50 ms apart, as at 20 Hz: the reader has long read the file by the first few.
  int cycles = 0;
  while (err.lines().empty() && cycles < 400) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    example_tests::tick(c);
    ++cycles;
  }
  EXPECT_LT(cycles, 100) << "a cycle took only part of what had arrived";
  EXPECT_EQ(err.lines(),
            std::vector<std::string>{"LineSource0: end of input after 100000 lines of '" +
                                     dir.file("fast.txt") + "'"});
  const Values got = doubleIn.values();
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kLines));
  for (int i = 0; i < kLines; ++i) ASSERT_EQ(got[i], std::vector<double>{i + 1.0}) << i;
}

TEST_F(LineSourceTest, DeactivationStopsAReaderThatWaitsOnASilentPipeOrAFullQueue) {
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string many;
  for (int i = 0; i < 100000; ++i) many += "1 2 3\n";  // more lines than the queue holds
  writeFile(dir.file("many.txt"), many);

  RTC::RTObject_impl* c = create(fifo);
  ASSERT_NE(c, nullptr);
  // A pipe without a writer; then with a writer that stays silent.
  ASSERT_EQ(manager.activateComponent("LineSource0"), RTC::RTC_OK);
  EXPECT_EQ(manager.deactivateComponent("LineSource0"), RTC::RTC_OK);
  ASSERT_EQ(manager.activateComponent("LineSource0"), RTC::RTC_OK);
  const int w = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(w, 0);
  example_tests::tick(c);
  EXPECT_EQ(manager.deactivateComponent("LineSource0"), RTC::RTC_OK);
  ::close(w);

  // A file far longer than the queue, with no cycle taking lines: the reader waits for room.
  c->getConfigAdmin().setParameter("file", dir.file("many.txt"));
  ASSERT_EQ(manager.activateComponent("LineSource0"), RTC::RTC_OK);
  ASSERT_TRUE(tickUntil(c, [&] { return doubleIn.port.count() >= 1; }));
  EXPECT_EQ(manager.deactivateComponent("LineSource0"), RTC::RTC_OK);
  // The next activation reads the file from its start again.
  const std::size_t before = doubleIn.port.count();
  ASSERT_EQ(manager.activateComponent("LineSource0"), RTC::RTC_OK);
  ASSERT_TRUE(tickUntil(c, [&] { return doubleIn.port.count() >= before + 3; }));
  EXPECT_EQ(doubleIn.values().back(), (std::vector<double>{1, 2, 3}));
  // And the component goes while its reader still waits for room.
  EXPECT_TRUE(manager.deleteComponent("LineSource0"));
}

TEST_F(LineSourceTest, StandardInputGoesOnAcrossActivationsUntilItEnds) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const int savedStdin = ::dup(STDIN_FILENO);
  ASSERT_GE(savedStdin, 0);
  ASSERT_EQ(::dup2(fds[0], STDIN_FILENO), STDIN_FILENO);
  ::close(fds[0]);
  {
    RTC::RTObject_impl* c = create("-");
    ASSERT_NE(c, nullptr);
    StderrCapture err;
    ASSERT_EQ(manager.activateComponent("LineSource0"), RTC::RTC_OK);
    ASSERT_EQ(::write(fds[1], "1\n2\n", 4), 4);
    ASSERT_TRUE(tickUntil(c, [&] { return doubleIn.port.count() == 2; }));
    ASSERT_EQ(manager.deactivateComponent("LineSource0"), RTC::RTC_OK);

    // Lines written while inactive wait in the pipe; numbering goes on.
    ASSERT_EQ(::write(fds[1], "3\nbad\n4\n", 8), 8);
    ASSERT_EQ(manager.activateComponent("LineSource0"), RTC::RTC_OK);
    ASSERT_TRUE(tickUntil(c, [&] { return doubleIn.port.count() == 4; }));
    ::close(fds[1]);
    const std::string endLine = "LineSource0: end of input after 5 lines of standard input";
    ASSERT_TRUE(tickUntil(c, [&] { return countOf(err.lines(), endLine) > 0; }));
    EXPECT_EQ(doubleIn.values(), (Values{{1}, {2}, {3}, {4}}));
    EXPECT_EQ(err.lines(),
              (std::vector<std::string>{"LineSource0: line 4: 'bad' is not a number, line skipped",
                                        endLine}));

    // After the end, another activation finds nothing more and says nothing more.
    ASSERT_EQ(manager.deactivateComponent("LineSource0"), RTC::RTC_OK);
    ASSERT_EQ(manager.activateComponent("LineSource0"), RTC::RTC_OK);
    for (int i = 0; i < 10; ++i) example_tests::tick(c);
    EXPECT_EQ(err.lines().size(), 2u);
    manager.shutdown();
  }
  ::dup2(savedStdin, STDIN_FILENO);
  ::close(savedStdin);
}

TEST_F(LineSourceTest, OverlongLineIsSkippedAndTheStreamGoesOn) {
  const std::string path = dir.file("long.txt");
  writeFile(path,
            "1\n" + std::string((1 << 20) + 10, '7') + "\n2\n" + std::string((1 << 20) + 1, '8'));
  RTC::RTObject_impl* c = create(path);
  ASSERT_NE(c, nullptr);
  StderrCapture err;
  ASSERT_EQ(manager.activateComponent("LineSource0"), RTC::RTC_OK);
  ASSERT_TRUE(tickUntil(
      c, [&] { return countStartingWith(err.lines(), "LineSource0: end of input") == 1; }));
  EXPECT_EQ(doubleIn.values(), (Values{{1}, {2}}));
  EXPECT_EQ(err.lines(), (std::vector<std::string>{
                             "LineSource0: line 2: longer than 1048576 characters, line skipped",
                             "LineSource0: line 4: longer than 1048576 characters, line skipped",
                             "LineSource0: end of input after 4 lines of '" + path + "'"}));
}

TEST_F(LineSourceTest, ActivationFailsClearlyForAMissingFileOrAnUnknownFamily) {
  struct FailCase {
    std::string file;
    std::string family;
    std::string message;
  };
  const std::vector<FailCase> cases = {
      {dir.file("missing.txt"), "double",
       ": cannot open '" + dir.file("missing.txt") + "': No such file or directory"},
      {dir.path(), "double", ": cannot read '" + dir.path() + "': Is a directory"},
      {"-", "int", ": unknown family 'int' (short, long, float or double)"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.message);
    RTC::RTObject_impl* c = manager.createComponent("LineSource");
    ASSERT_NE(c, nullptr);
    const std::string name = c->getInstanceName();
    c->getConfigAdmin().setParameter("file", tc.file);
    c->getConfigAdmin().setParameter("family", tc.family);
    StderrCapture err;
    manager.activateComponent(name);
    EXPECT_EQ(manager.getComponentState(name), RTC::ERROR_STATE);
    EXPECT_TRUE(countOf(err.lines(), name + tc.message) > 0);
    example_tests::tick(c);
    EXPECT_TRUE(manager.deleteComponent(name));
  }
}

TEST_F(LineSourceTest, FileNameMayHoldBlanks) {
  const std::string path = dir.file("my data.txt");
  writeFile(path, "5 6\n");
  RTC::RTObject_impl* c = create(path);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(manager.activateComponent("LineSource0"), RTC::RTC_OK);
  ASSERT_TRUE(tickUntil(c, [&] { return doubleIn.port.count() == 1; }));
  EXPECT_EQ(doubleIn.values(), (Values{{5, 6}}));
}

}  // namespace
