// input_feed_test.cpp: the head of an input (names and columns) and the hand-over of every
// line to LineSource's pipe: inputs that end are files; those that go on are a pipe of the
// test, as `some_program |` is.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <kurvana/fd.h>

#include <kurvana/test/files.h>
#include <kurvana/test/stderr_capture.h>
#include <kurvana/test/wait.h>

#include "InputFeed.h"
#include "NoiseFilter.h"

using kurvana::cli::InputFeed;
using kurvana::test::StderrCapture;

namespace {

// A pipe the test writes into, and the path the feed opens it by: an input that goes on.
struct Source {
  kurvana::Pipe pipe;
  Source() { EXPECT_EQ(kurvana::makePipe(pipe, O_CLOEXEC), 0); }
  std::string path() const { return "/dev/fd/" + std::to_string(pipe.read.get()); }
  void write(const std::string& text) {
    ASSERT_EQ(kurvana::writeAll(pipe.write.get(), text.data(), text.size()), 0);
  }
};

// A file: an input that ends.
struct FileSource {
  kurvana::test::TempDir dir{"kurvana-feed"};
  std::string path = dir.file("input");
  explicit FileSource(const std::string& content) { kurvana::test::writeFile(path, content); }
};

// What the feed handed on, read from its outlet until `size` bytes came (the outlet never
// ends while the feed lives) or nothing more comes for a while.
std::string handedOn(const InputFeed& feed, std::size_t size) {
  kurvana::UniqueFd outlet(::open(feed.outlet().c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_TRUE(outlet.valid());
  std::string text;
  char buffer[65536];
  while (text.size() < size) {
    pollfd p{outlet.get(), POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) break;
    const ssize_t n = ::read(outlet.get(), buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// A feed of `source` that has read `head` and hands on what follows.
std::unique_ptr<InputFeed> startedFeed(Source& source, const std::string& head) {
  std::string error;
  std::unique_ptr<InputFeed> feed = InputFeed::open(source.path(), error);
  source.write(head);
  std::vector<std::string> names;
  if (!feed || !feed->readHead(names, error) || !feed->start(error)) {
    ADD_FAILURE() << error;
    return nullptr;
  }
  return feed;
}

struct HeadCase {
  const char* what;
  std::string input;
  std::vector<std::string> names;
  std::string handed;  // what LineSource reads
};

TEST(InputFeed, TheFirstLineGivesColumnsOrNamesAndEveryLineIsHandedOn) {
  const std::vector<HeadCase> cases = {
      {"numbers: one curve per column", "1 2 3\n4,5,6\n", {"1", "2", "3"}, "1 2 3\n4,5,6\n"},
      {"a header after comments and blank lines, as a comment so that lines keep their numbers",
       "# made by hand\n\n time, temp ,\"hum\"\n1,2,3\n",
       {"time", "temp", "hum"},
       "# made by hand\n\n# time, temp ,\"hum\"\n1,2,3\n"},
      {"separators alone name nothing: the next line is the header",
       ",,\nx y\n1 2\n",
       {"x", "y"},
       "#,,\n#x y\n1 2\n"},
      {"with commas, commas alone part the names: blanks inside a name stay",
       "time,outside temp, \"rain fall\" \n1,2,3\n",
       {"time", "outside temp", "rain fall"},
       "#time,outside temp, \"rain fall\" \n1,2,3\n"},
      {"without commas, blanks part the names",
       "time\toutside temp\n1 2 3\n",
       {"time", "outside", "temp"},
       "#time\toutside temp\n1 2 3\n"},
      {"a last line without its line end", "7\n8", {"1"}, "7\n8\n"},
  };
  for (const HeadCase& c : cases) {
    SCOPED_TRACE(c.what);
    FileSource source(c.input);
    std::string error;
    std::unique_ptr<InputFeed> feed = InputFeed::open(source.path, error);
    ASSERT_TRUE(feed) << error;
    std::vector<std::string> names;
    ASSERT_TRUE(feed->readHead(names, error)) << error;
    EXPECT_EQ(names, c.names);
    StderrCapture capture;
    ASSERT_TRUE(feed->start(error)) << error;
    EXPECT_EQ(handedOn(*feed, c.handed.size()), c.handed);
    EXPECT_TRUE(kurvana::test::waitUntil([&] { return !capture.lines().empty(); },
                                         std::chrono::seconds(20)));
    feed->stop();
    capture.restore();
    const std::size_t lines = std::count(c.handed.begin(), c.handed.end(), '\n');
    EXPECT_EQ(capture.lines(),
              std::vector<std::string>{"kurvana: end of input after " + std::to_string(lines) +
                                       " lines of '" + source.path + "'"});
  }
}

// Everything a feed of the file `input` says on stderr until its end, `setUp` called between
// readHead() and start(); `handed` is what LineSource would read (the header as a comment).
std::vector<std::string> feedLines(const std::string& input, const std::string& handed,
                                   const std::function<void(InputFeed&, std::size_t)>& setUp,
                                   std::string& path) {
  FileSource source(input);
  path = source.path;
  std::string error;
  std::unique_ptr<InputFeed> feed = InputFeed::open(source.path, error);
  EXPECT_TRUE(feed) << error;
  if (!feed) return {};
  std::vector<std::string> names;
  EXPECT_TRUE(feed->readHead(names, error)) << error;
  setUp(*feed, names.size());
  StderrCapture capture;
  EXPECT_TRUE(feed->start(error)) << error;
  EXPECT_TRUE(handedOn(*feed, handed.size()) == handed);
  const std::string end = "kurvana: end of input after";
  EXPECT_TRUE(kurvana::test::waitUntil(
      [&] {
        const std::vector<std::string> lines = capture.lines();
        return !lines.empty() && lines.back().compare(0, end.size(), end) == 0;
      },
      std::chrono::seconds(60)));
  feed->stop();
  capture.restore();
  return capture.lines();
}

// A line wider than the curves of the plot, and more samples within a time window than a
// history keeps: each said once, with the line's own number; every line still goes on whole.
TEST(InputFeed, AWiderLineAndAWindowCutByTheCapAreSaidOnce) {
  std::string path;
  const std::string wider = "a,b\n1 2\n1 2 3\n4 5 6 7\nnan 1\n";
  std::vector<std::string> said = feedLines(
      wider, "#" + wider, [](InputFeed& f, std::size_t columns) { f.reportColumnsBeyond(columns); },
      path);
  EXPECT_EQ(said, (std::vector<std::string>{
                      "kurvana: line 3 has 3 numbers, more than the 2 of the first line; only the "
                      "first 2 are plotted",
                      "kurvana: end of input after 5 lines of '" + path + "'"}));

  std::string many;
  for (int k = 0; k < 1000100; ++k) many += "1\n";
  said = feedLines(
      many, many, [](InputFeed& f, std::size_t) { f.reportWindowCap(std::chrono::seconds(3600)); },
      path);
  EXPECT_EQ(said,
            (std::vector<std::string>{
                "kurvana: more than 1000000 samples (or 256 MiB of text) within the time window: "
                "the plot shows the newest of them, less than the whole window",
                "kurvana: end of input after 1000100 lines of '" + path + "'"}));
}

TEST(InputFeed, AnInputWithoutDataIsAnErrorAndAMissingFileToo) {
  for (const std::string input : {"", "# only a comment\n\n"}) {
    FileSource source(input);
    std::string error;
    std::unique_ptr<InputFeed> feed = InputFeed::open(source.path, error);
    ASSERT_TRUE(feed) << error;
    std::vector<std::string> names;
    EXPECT_FALSE(feed->readHead(names, error));
    EXPECT_EQ(error, "'" + source.path + "' ended before its first line of numbers");
  }
  std::string error;
  EXPECT_FALSE(InputFeed::open("/nonexistent/kurvana-input", error));
  EXPECT_EQ(error, "cannot open '/nonexistent/kurvana-input': No such file or directory");
  // A closed standard input (`kurvana plot - <&-`).
  kurvana::UniqueFd saved(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3));
  ASSERT_TRUE(saved.valid());
  ::close(STDIN_FILENO);
  std::unique_ptr<InputFeed> feed = InputFeed::open("-", error);
  ::dup2(saved.get(), STDIN_FILENO);
  EXPECT_FALSE(feed);
  EXPECT_EQ(error, "cannot read the standard input: Bad file descriptor");
}

TEST(InputFeed, AnOverLongLineIsToldAndHandedOnEmpty) {
  FileSource source("1\n" + std::string(kurvana::lines::LineInput::kMaxLine + 1, '5') + "\n2\n");
  std::string error;
  std::unique_ptr<InputFeed> feed = InputFeed::open(source.path, error);
  ASSERT_TRUE(feed) << error;
  std::vector<std::string> names;
  ASSERT_TRUE(feed->readHead(names, error)) << error;
  StderrCapture capture;
  ASSERT_TRUE(feed->start(error)) << error;
  EXPECT_EQ(handedOn(*feed, 5), "1\n\n2\n");
  EXPECT_TRUE(kurvana::test::waitUntil([&] { return capture.lines().size() == 2; },
                                       std::chrono::seconds(20)));
  feed->stop();
  capture.restore();
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                 "kurvana: line 2: longer than " +
                                     std::to_string(kurvana::lines::LineInput::kMaxLine) +
                                     " characters, line skipped",
                                 "kurvana: end of input after 3 lines of '" + source.path + "'"}));
}

// stop() ends the hand-over while it waits for input that does not come, and while it waits
// for room in a pipe that nobody reads.
TEST(InputFeed, StopEndsTheHandOverWhereverItWaits) {
  {
    Source silent;
    std::unique_ptr<InputFeed> feed = startedFeed(silent, "1 2\n");
    ASSERT_TRUE(feed);
    EXPECT_EQ(handedOn(*feed, 4), "1 2\n");
    feed->stop();
    feed->stop();  // idempotent
  }
  {
    Source flood;
    std::unique_ptr<InputFeed> feed = startedFeed(flood, "0\n");
    ASSERT_TRUE(feed);
    // A little more than the feed's pipe holds, with nobody reading it: the feed fills it (to
    // within the page it cannot start: Linux does not split small writes) and waits for room.
    kurvana::UniqueFd outlet(::open(feed->outlet().c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(outlet.valid());
    const int capacity = ::fcntl(outlet.get(), F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    std::string lines;
    while (lines.size() < static_cast<std::size_t>(capacity) + 100) lines += "123456789\n";
    flood.write(lines);
    EXPECT_TRUE(kurvana::test::waitUntil(
        [&] {
          int queued = 0;
          return ::ioctl(outlet.get(), FIONREAD, &queued) == 0 && queued > capacity - 2 * 4096;
        },
        std::chrono::seconds(20)));
    feed->stop();
  }
}

// gnuplot's range warning comes in two writes; a line of another writer between them is kept,
// and the warning's parts are dropped as the whole warning is.
TEST(NoiseFilter, ARangeWarningSplitByAnotherWritersLineKeepsThatLine) {
  const std::string warning = "Warning: empty y range [5:5], ";
  const struct {
    std::string line;
    std::size_t tail;  // where the kept line starts; the line's length: nothing kept
  } cases[] = {
      {warning + "adjusting to [4.95:5.05]", std::string::npos},
      {warning + "kurvana: end of input after 10 lines", warning.size()},
      {"Warning: empty x range [1:1], kurvana: x", 30},
      {"kurvana: line 3: too wide", std::string::npos},
      {"Warning: empty y range [5:5]", std::string::npos},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::size_t expected = c.tail == std::string::npos ? c.line.size() : c.tail;
    EXPECT_EQ(kurvana::cli::foreignTail(c.line.data(), c.line.size()), expected);
  }
  kurvana::cli::NoiseRules rules;
  bool afterList = false;
  const std::string second = "adjusting to [4.95:5.05]";
  EXPECT_TRUE(kurvana::cli::isNoise(second.data(), second.size(), rules, afterList));
}

}  // namespace
