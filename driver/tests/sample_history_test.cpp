// sample_history_test.cpp: a port's recent samples as the text of its data file: the two layouts,
// what a count and a time window keep, the time origin, and the ring of text under churn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include <kurvana/driver/gnuplot_driver.h>

#include <kurvana/test/files.h>
#include <kurvana/test/stderr_capture.h>

#include "test_support.h"

using namespace kurvana::test;
using driver_test::DataDir;

namespace {

constexpr std::int64_t kMs = 1000000;  // nanoseconds
constexpr std::int64_t kSecond = 1000 * kMs;

std::string textOf(const SampleHistory& history) {
  const SampleHistory::Text t = history.text();
  return std::string(t.first, t.firstSize) + std::string(t.second, t.secondSize);
}

HistoryRule series(std::size_t maxSamples, std::int64_t windowNs = -1) {
  return HistoryRule{HistoryLayout::Series, maxSamples, windowNs};
}

HistoryRule snapshots(std::size_t maxSamples) {
  return HistoryRule{HistoryLayout::Snapshots, maxSamples, -1};
}

void appendDoubles(SampleHistory& h, std::int64_t timeNs, std::vector<double> values,
                   std::int32_t columns = 1) {
  ASSERT_EQ(h.append(timeNs, values.data(), values.size(), columns), 0);
}

// Times are relative to the first sample, in seconds with six decimals, rounded to the
// microsecond; each of the three value types is written as the plain data files write it.
TEST(SampleHistory, SeriesLinesCarryTheTimeSinceTheFirstSampleThenTheValues) {
  SampleHistory h;
  h.setRule(series(10));
  const std::int64_t epoch = 1700000000 * kSecond;  // an absolute origin, as time stamps have
  appendDoubles(h, epoch, {1.5, -2});
  appendDoubles(h, epoch + 500 * kMs, {0.1});
  const std::int32_t ints[] = {-7, 32767};
  ASSERT_EQ(h.append(epoch + 12250 * kMs, ints, 2, 1), 0);
  const float floats[] = {0.1f};
  ASSERT_EQ(h.append(epoch + 12250 * kMs + 1499, floats, 1, 1), 0);  // 1.499 us: rounds down
  ASSERT_EQ(h.append(epoch + 12250 * kMs + 1500, floats, 1, 1), 0);  // 1.5 us: rounds up
  ASSERT_EQ(h.append(epoch - 500 * kMs, floats, 0, 1), 0);           // before the first one
  ASSERT_EQ(h.append(epoch - 400, floats, 1, 1), 0);                 // rounds to zero: no sign
  EXPECT_EQ(textOf(h),
            "0.000000 1.5 -2 \n"
            "0.500000 0.1 \n"
            "12.250000 -7 32767 \n"
            "12.250001 0.1 \n"
            "12.250002 0.1 \n"
            "-0.500000 \n"
            "0.000000 0.1 \n");
}

// The cases below append one-value samples (the value is the sample's number) at the given times
// and compare the kept text.
struct KeepCase {
  const char* what;
  HistoryRule rule;
  std::vector<std::int64_t> times;  // in milliseconds
  std::string text;
};

TEST(SampleHistory, ACountOrATimeWindowKeepsTheNewestSamples) {
  const std::vector<KeepCase> cases = {
      {"count 3 of 5", series(3), {0, 10, 20, 30, 40}, "0.020000 2 \n0.030000 3 \n0.040000 4 \n"},
      {"count 1", series(1), {0, 10, 20}, "0.020000 2 \n"},
      {"count above the samples", series(9), {0, 10}, "0.000000 0 \n0.010000 1 \n"},
      // Within 250 ms of the newest (at 1000 ms): 750 ms lies just on the edge and stays.
      {"window 250ms",
       series(1000, 250 * kMs),
       {0, 500, 749, 750, 900, 1000},
       "0.750000 3 \n0.900000 4 \n1.000000 5 \n"},
      {"window 0s keeps the samples of the newest time",
       series(1000, 0),
       {0, 10, 10},
       "0.010000 1 \n0.010000 2 \n"},
      {"window and count", series(2, 10 * kSecond), {0, 10, 20}, "0.010000 1 \n0.020000 2 \n"},
      // A time stamp that jumps far ahead leaves the older samples outside the window.
      {"window after a jump", series(1000, kSecond), {0, 100, 60000}, "60.000000 2 \n"},
  };
  for (const KeepCase& c : cases) {
    SCOPED_TRACE(c.what);
    SampleHistory h;
    h.setRule(c.rule);
    for (std::size_t i = 0; i < c.times.size(); ++i)
      appendDoubles(h, c.times[i] * kMs, {static_cast<double>(i)});
    EXPECT_EQ(textOf(h), c.text);
    EXPECT_EQ(h.size(), static_cast<std::size_t>(std::count(c.text.begin(), c.text.end(), '\n')));
  }
}

// Whatever the rule, no more text than the byte bound: the oldest samples go, the newest stays
// even when it alone is larger.
TEST(SampleHistory, ABoundOnTheTextDropsTheOldestSamples) {
  SampleHistory h;
  h.setRule(series(1000));
  for (int i = 0; i < 5; ++i) appendDoubles(h, i * kSecond, {static_cast<double>(i)});
  h.setMaxBytes(30);  // two lines of 12 bytes fit, three do not
  EXPECT_EQ(textOf(h), "3.000000 3 \n4.000000 4 \n");
  appendDoubles(h, 5 * kSecond, {5});
  EXPECT_EQ(textOf(h), "4.000000 4 \n5.000000 5 \n");
  appendDoubles(h, 6 * kSecond, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
  EXPECT_EQ(textOf(h), "6.000000 1 2 3 4 5 6 7 8 9 10 11 \n");
}

// Snapshots are samples in the plain layout, their last line ended, two blank lines between two:
// what gnuplot's `index` counts.
TEST(SampleHistory, SnapshotsAreDataSetsInThePlainLayout) {
  SampleHistory h;
  h.setRule(snapshots(2));
  appendDoubles(h, 0, {1, 2, 3, 4}, 2);
  EXPECT_EQ(textOf(h), "1 2 \n3 4 \n");
  appendDoubles(h, 10, {5, 6, 7}, 2);  // the last line is ended
  EXPECT_EQ(textOf(h), "1 2 \n3 4 \n\n\n5 6 \n7 \n");
  appendDoubles(h, 20, {8}, 0);  // the oldest goes; columns below 1 count as 1
  EXPECT_EQ(textOf(h), "5 6 \n7 \n\n\n8 \n");
}

TEST(SampleHistory, ANewRuleTrimsAtOnceAndANewLayoutStartsOverFromTheSameOrigin) {
  SampleHistory h;
  h.setRule(series(5));
  for (int i = 0; i < 5; ++i) appendDoubles(h, i * kSecond, {static_cast<double>(i)});
  h.setRule(series(2));
  EXPECT_EQ(textOf(h), "3.000000 3 \n4.000000 4 \n");
  h.setRule(series(5, 500 * kMs));
  EXPECT_EQ(textOf(h), "4.000000 4 \n");

  h.setRule(snapshots(5));
  EXPECT_EQ(h.size(), 0u);
  EXPECT_EQ(textOf(h), "");
  appendDoubles(h, 9 * kSecond, {9});
  h.setRule(series(5));
  appendDoubles(h, 9 * kSecond, {9});
  EXPECT_EQ(textOf(h), "9.000000 9 \n") << "the origin stays that of the first sample";

  h.restart();
  EXPECT_EQ(h.size(), 0u);
  EXPECT_FALSE(h.hasOrigin());
  appendDoubles(h, 20 * kSecond, {1});
  appendDoubles(h, 21 * kSecond, {2});
  EXPECT_EQ(textOf(h), "0.000000 1 \n1.000000 2 \n") << "a restart takes a new origin";

  // An origin given before the first sample (one that was dropped on the way) counts; one given
  // later does not.
  h.restart();
  h.setOrigin(5 * kSecond);
  appendDoubles(h, 7 * kSecond, {1});
  h.setOrigin(7 * kSecond);
  appendDoubles(h, 8 * kSecond, {2});
  EXPECT_EQ(textOf(h), "2.000000 1 \n3.000000 2 \n");
  h.clear();
  appendDoubles(h, 9 * kSecond, {3});
  EXPECT_EQ(textOf(h), "4.000000 3 \n") << "clear() keeps the origin";
}

// The text lives in a ring that wraps and grows: under random sample sizes, counts and rule
// changes it always equals the plain concatenation of the kept samples' text.
TEST(SampleHistory, TheRingOfTextAlwaysHoldsExactlyTheKeptSamples) {
  std::mt19937 random(7);
  SampleHistory h;
  std::deque<std::string> model;
  std::size_t keep = 40;
  h.setRule(series(keep));
  std::int64_t time = 0;
  for (int i = 0; i < 20000; ++i) {
    if (i % 1000 == 999) {  // now and then a new count, smaller or larger
      keep = 1 + random() % 200;
      h.setRule(series(keep));
      while (model.size() > keep) model.pop_front();
    }
    const std::size_t n = random() % 4 == 0 ? random() % 300 : random() % 4;
    std::vector<std::int32_t> values(n);
    std::string line = std::to_string(time / 1000000) + "." + "000000" + " ";
    for (std::size_t k = 0; k < n; ++k) {
      values[k] = static_cast<std::int32_t>(random() % 20001) - 10000;
      line += std::to_string(values[k]) + " ";
    }
    ASSERT_EQ(h.append(time * 1000, values.data(), n, 1), 0);
    model.push_back(line + "\n");
    if (model.size() > keep) model.pop_front();
    time += 1000000;  // one second, in microseconds
    if (i % 97 == 0) {
      std::string expected;
      for (const std::string& s : model) expected += s;
      ASSERT_EQ(textOf(h), expected) << "after sample " << i;
      ASSERT_EQ(h.size(), model.size());
    }
  }
}

// What a bounded history holds stops growing once it is full: a million samples through a
// 1000-sample history hold what the first few thousand did.
TEST(SampleHistory, MemoryStaysFlatOnceTheHistoryIsFull) {
  SampleHistory h;
  h.setRule(series(1000));
  std::size_t warm = 0;
  for (std::int64_t i = 0; i < 1000000; ++i) {
    const double value = static_cast<double>(i % 1000) * 0.001;
    ASSERT_EQ(h.append(i * kMs, &value, 1, 1), 0);
    if (i == 5000) warm = h.memoryBytes();
  }
  EXPECT_EQ(h.size(), 1000u);
  EXPECT_LE(h.memoryBytes(), warm + warm / 20);
  h.restart();
  EXPECT_LT(h.memoryBytes(), 64u) << "a restart releases the memory";
}

TEST(SampleHistory, TheDriverWritesTheTextAsTheDataFile) {
  DataDir dir;
  Gnuplot gnuplot(dir.prefix());
  ASSERT_EQ(gnuplot.addData("data"), 0);
  SampleHistory h;
  h.setRule(snapshots(3));
  EXPECT_EQ(gnuplot.setData(0, h), 0);
  EXPECT_EQ(readFile(gnuplot.getDataFilename(0)), "") << "an empty history: an empty file";
  // Enough text to wrap the ring: the file still reads from the oldest kept sample on.
  for (int i = 0; i < 50; ++i) {
    std::vector<double> values(100, i);
    ASSERT_EQ(h.append(i, values.data(), values.size(), 50), 0);
  }
  std::string expected;
  for (int i = 47; i < 50; ++i) {
    if (i > 47) expected += "\n\n";
    for (int line = 0; line < 2; ++line) {
      for (int k = 0; k < 50; ++k) expected += std::to_string(i) + " ";
      expected += "\n";
    }
  }
  EXPECT_EQ(gnuplot.setData(0, h), 0);
  EXPECT_EQ(readFile(gnuplot.getDataFilename(0)), expected);
  EXPECT_EQ(listDir(dir.path()).size(), 1u);

  StderrCapture err;
  EXPECT_EQ(gnuplot.setData(1, h), 1);
  EXPECT_EQ(err.lines(), std::vector<std::string>{"Error in Gnuplot::getData(): Invaled argument"});
}

}  // namespace
