// data_files_test.cpp: creation, format, atomic rewrite and removal of the driver's data files.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <cfloat>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <kurvana/driver/gnuplot_driver.h>

#include <kurvana/test/files.h>
#include <kurvana/test/stderr_capture.h>
#include <kurvana/test/wait.h>

#include "test_support.h"

using namespace kurvana::test;
using driver_test::DataDir;

namespace {

class DataFiles : public ::testing::Test {
 protected:
  // Declared before m_gnuplot, which takes its prefix from it. Members are destroyed in reverse
  // order, so the driver goes first, while its directory still exists.
  DataDir m_dir;
  Gnuplot m_gnuplot{m_dir.prefix()};

  std::string path(std::uint32_t index) {
    const char* p = m_gnuplot.getDataFilename(index);
    // A std::string must not be built from a null pointer, so an index that is not listed gives an
    // empty path.
    return p != nullptr ? p : "";
  }
  // The path is looked up anew at each call, so after a deletion the same index can read another
  // file.
  std::string content(std::uint32_t index) { return readFile(path(index)); }
};

TEST_F(DataFiles, FileFormatExamples) {
  ASSERT_EQ(m_gnuplot.addData("data"), 0);
  struct IntCase {
    std::vector<std::int32_t> values;
    std::int32_t columns;
    std::string file;
  };
  // A line feed follows only a full row: five values in two columns end with "5 " and no line
  // feed. Column counts of 0 and -5 work as 1, and an empty vector gives an empty file.
  const std::vector<IntCase> ints = {
      {{1, 2, 3, 4, 5, 6}, 3, "1 2 3 \n4 5 6 \n"},
      {{1, 2, 3, 4, 5}, 2, "1 2 \n3 4 \n5 "},
      {{-7, 0, 42}, 0, "-7 \n0 \n42 \n"},
      {{-7, 0, 42}, -5, "-7 \n0 \n42 \n"},
      {{}, 3, ""},
  };
  for (const IntCase& c : ints) {
    EXPECT_EQ(m_gnuplot.setData(0, c.values, c.columns), 0);
    EXPECT_EQ(content(0), c.file) << "columns " << c.columns;
  }
  struct DoubleCase {
    std::vector<double> values;
    std::int32_t columns;
    std::string file;
  };
  // 0.00001 lies below 1e-4 and so turns scientific, while 0.0001 is just inside the fixed range.
  // Three values in four columns leave the row open, without a line feed.
  const std::vector<DoubleCase> doubles = {
      {{0.1, 2.5, 1234567, 0.00001}, 2, "0.1 2.5 \n1234567 1e-05 \n"},
      {{100000, 0.0001, 3.14159265}, 4, "100000 0.0001 3.14159265 "},
      {{1700000000, 1, 1700000001, 2}, 2, "1700000000 1 \n1700000001 2 \n"},
      {{}, 1, ""},
  };
  for (const DoubleCase& c : doubles) {
    EXPECT_EQ(m_gnuplot.setData(0, c.values, c.columns), 0);
    EXPECT_EQ(content(0), c.file) << "columns " << c.columns;
  }
  // A float is written as the float it is, not as the double it widens to (0.100000001490116).
  EXPECT_EQ(m_gnuplot.setData(0, std::vector<float>{0.1f, -2.5f, 1797815702.1f}, 3), 0);
  // Floats of this size lie 128 apart, so the last value is stored as 1797815680. The digits
  // 17978157 already identify it, and the two zeros after them only pad the fixed notation.
  EXPECT_EQ(content(0), "0.1 -2.5 1797815700 \n");
}

// The spelling of single values: the shortest digits that read back, fixed notation from 1e-4 up
// to below 1e17, scientific beyond; the stream's spellings of zeros, infinities and NaNs.
TEST_F(DataFiles, NumberSpellings) {
  ASSERT_EQ(m_gnuplot.addData("data"), 0);
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Some literals are rounded before they reach the driver: 9007199254740993 is 2^53 + 1 and
  // becomes the even neighbour ending in 992. Doubles just below 1e17 lie 16 apart, so the one
  // before it is 99999999999999984; 16 digits identify it and a zero fills the last place.
  const std::vector<std::pair<double, std::string>> doubles = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1700000000, "1700000000"},
      {1797815702.1, "1797815702.1"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1234567, "1234567"},
      {1e-05, "1e-05"},
      {100000, "100000"},
      {1e6, "1000000"},
      {0.0001, "0.0001"},
      {std::nextafter(0.0001, 0.0), "9.999999999999999e-05"},
      {1e16, "10000000000000000"},
      {std::nextafter(1e17, 0.0), "99999999999999980"},
      {1e17, "1e+17"},
      {-1.5e300, "-1.5e+300"},
      {DBL_MAX, "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {static_cast<double>(INT32_MIN), "-2147483648"},
      {9007199254740993.0, "9007199254740992"},
      {inf, "inf"},
      {-inf, "-inf"},
      {nan, "nan"},
      {-nan, "-nan"},
  };
  for (const auto& [value, text] : doubles) {
    ASSERT_EQ(m_gnuplot.setData(0, std::vector<double>{value}, 1), 0);
    EXPECT_EQ(content(0), text + " \n") << "double " << text;
  }
  // 16777217 is 2^24 + 1, which a float cannot hold, so it becomes 16777216. 123456789 is stored
  // as 123456792, for which the eight digits 12345679 are enough.
  const std::vector<std::pair<float, std::string>> floats = {
      {0.1f, "0.1"},
      {0.3f, "0.3"},
      {-0.0f, "-0"},
      {1700000000.0f, "1700000000"},
      {16777217.0f, "16777216"},
      {123456789.0f, "123456790"},
      {1e-4f, "0.0001"},
      {1e-5f, "1e-05"},
      {3.4e38f, "3.4e+38"},
      {FLT_MIN, "1.1754944e-38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {std::numeric_limits<float>::infinity(), "inf"},
      {-std::numeric_limits<float>::quiet_NaN(), "-nan"},
  };
  for (const auto& [value, text] : floats) {
    ASSERT_EQ(m_gnuplot.setData(0, std::vector<float>{value}, 1), 0);
    EXPECT_EQ(content(0), text + " \n") << "float " << text;
  }
}

// Significant digits of a number's text: the fixed notation's trailing zeros before the point
// are padding, not digits.
std::size_t significant_digits(const std::string& text) {
  // Without an 'e', find() returns npos and substr() takes the whole text.
  std::string mantissa = text.substr(0, text.find('e'));
  const bool fraction = mantissa.find('.') != std::string::npos;
  std::string digits;
  for (char c : mantissa)
    if (c >= '0' && c <= '9') digits += c;
  // Leading zeros only place the point: "0.0001" gives the digits 00001 and then 1. If there are
  // only zeros, or no digits as in "inf", min() turns npos into the full size and the result is
  // empty.
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
  // In "1700000000" the eight zeros are dropped and 2 digits count. With a point in the text the
  // last digits were written on purpose and stay.
  if (!fraction) {
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
  }
  return digits.size();
}

// Every float and double reads back as the same value (NaNs as a NaN of the same sign), and no
// text with one significant digit fewer would. Checked against the C library's strtod/strtof and
// its correctly rounded printf, over decade edges and random bit patterns.
TEST_F(DataFiles, NumbersReadBackAsTheSameValueWithNoDigitToSpare) {
  ASSERT_EQ(m_gnuplot.addData("data"), 0);
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> doubles = {0.1,
                                 1.0 / 3,
                                 2.0 / 3,
                                 DBL_MAX,
                                 DBL_MIN,
                                 DBL_EPSILON,
                                 std::numeric_limits<double>::denorm_min()};
  // The range starts below DBL_MIN, so denormal values are covered too. At e = 308 the products
  // with 5.5 and -9.999995 overflow to infinities, which have to read back as well.
  for (int e = -310; e <= 308; ++e) {
    const double ten = std::pow(10.0, e);
    doubles.insert(doubles.end(), {ten, std::nextafter(ten, 0.0), std::nextafter(ten, inf),
                                   5.5 * ten, -9.999995 * ten});
  }
  // The fixed seed gives the same values on each run, so an index in a failure message can be
  // looked up again.
  std::mt19937_64 random(12345);
  std::vector<float> floats = {0.1f, 1.0f / 3, FLT_MAX, FLT_MIN, FLT_EPSILON};
  for (int i = 0; i < 100000; ++i) {
    const std::uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);  // every bit pattern: huge, tiny, denormal, NaN
    doubles.push_back(value);
    // Random bit patterns are mostly of extreme magnitude. This adds ordinary ones: a whole number
    // from -1000000 to 1000000 times a power of two from 2^-40 to 2^19.
    doubles.push_back(std::ldexp(static_cast<double>(random() % 2000001) - 1000000.0,
                                 static_cast<int>(random() % 60) - 40));
    const std::uint32_t fbits = static_cast<std::uint32_t>(bits >> 32);
    float f;
    std::memcpy(&f, &fbits, sizeof f);
    floats.push_back(f);
  }

  // Reads `text` back and tells whether a text with one significant digit fewer would read back
  // as well (which it must not).
  const auto check = [](auto value, const std::string& text, auto parse, std::size_t index) {
    using T = decltype(value);
    // T is float or double as the caller's value is, so the text is judged at the precision it was
    // written for.
    const T back = parse(text.c_str());
    // A NaN's text carries its sign but not its payload, so the bits cannot be compared. Only the
    // sign is checked.
    if (std::isnan(value)) {
      ASSERT_TRUE(std::isnan(back)) << "#" << index << " " << text;
      ASSERT_EQ(std::signbit(back), std::signbit(value)) << "#" << index << " " << text;
      return;
    }
    // Compares bits rather than values, because == would take -0 for 0.
    ASSERT_EQ(std::memcmp(&back, &value, sizeof value), 0) << "#" << index << " " << text;
    const std::size_t digits = significant_digits(text);
    // A single digit cannot be shortened, and an infinity has none.
    if (digits < 2 || !std::isfinite(value)) return;
    char shorter[64];
    // "%.*e" prints one digit before the point, so a precision of digits - 2 gives digits - 1
    // significant ones. For "2.5" that is precision 0 and the text "2e+00", which reads back as 2
    // and not as 2.5.
    std::snprintf(shorter, sizeof shorter, "%.*e", static_cast<int>(digits) - 2,
                  static_cast<double>(value));
    const T shorterBack = parse(shorter);
    ASSERT_NE(std::memcmp(&shorterBack, &value, sizeof value), 0)
        << "#" << index << " " << text << " could be " << shorter;
  };

  // All values go into one file with one column, so line i holds value i. That is far cheaper than
  // a file for each value.
  ASSERT_EQ(m_gnuplot.setData(0, doubles, 1), 0);
  std::vector<std::string> lines = splitLines(content(0));
  // The loop indexes both vectors with the same i, so the sizes must agree before it starts.
  ASSERT_EQ(lines.size(), doubles.size());
  for (std::size_t i = 0; i < doubles.size(); ++i) {
    // Each value is followed by a blank, which is cut off before the text is parsed.
    ASSERT_EQ(lines[i].back(), ' ');
    check(
        doubles[i], lines[i].substr(0, lines[i].size() - 1),
        [](const char* t) { return std::strtod(t, nullptr); }, i);
  }
  ASSERT_EQ(m_gnuplot.setData(0, floats, 1), 0);
  lines = splitLines(content(0));
  ASSERT_EQ(lines.size(), floats.size());
  for (std::size_t i = 0; i < floats.size(); ++i) {
    // strtof() rounds the decimal text straight to a float. Going through strtod() would round
    // twice and could end on a neighbour.
    check(
        floats[i], lines[i].substr(0, lines[i].size() - 1),
        [](const char* t) { return std::strtof(t, nullptr); }, i);
  }

  // Integers are plain decimal, as a stream writes them.
  std::vector<std::int32_t> ints = {
      0, 1, -1, 42, -7, 1000000, INT32_MAX, INT32_MIN, INT32_MIN + 1, INT32_MAX - 1};
  // The cast keeps the low 32 bits of the draw, so both signs and all magnitudes occur.
  for (int i = 0; i < 1000; ++i) ints.push_back(static_cast<std::int32_t>(random()));
  ASSERT_EQ(m_gnuplot.setData(0, ints, 1), 0);
  lines = splitLines(content(0));
  ASSERT_EQ(lines.size(), ints.size());
  for (std::size_t i = 0; i < ints.size(); ++i) {
    std::ostringstream os;
    os << ints[i];
    ASSERT_EQ(lines[i], os.str() + " ") << "value #" << i;
  }
}

TEST_F(DataFiles, AddDataCreatesDistinctEmptyPrivateFiles) {
  ASSERT_EQ(m_gnuplot.addData("data"), 0);
  ASSERT_EQ(m_gnuplot.addData("data"), 0);
  const std::string first = path(0);
  const std::string second = path(1);
  const std::string stem = m_dir.prefix() + "data";
  // A file name is the prefix, the name given to addData() and six more characters, which make it
  // unique.
  ASSERT_EQ(first.size(), stem.size() + 6);
  ASSERT_EQ(second.size(), stem.size() + 6);
  EXPECT_EQ(first.compare(0, stem.size(), stem), 0);
  EXPECT_EQ(second.compare(0, stem.size(), stem), 0);
  EXPECT_NE(first, second);
  for (const std::string& p : {first, second}) {
    struct stat st;
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    // The mask leaves out the file type bits. 0600 lets only the owner read and write.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  // Rewritten files keep the mode.
  ASSERT_EQ(m_gnuplot.setData(0, std::vector<std::int32_t>{1}, 1), 0);
  // A rewrite puts another file under the same name, so the mode has to be right on the new file
  // too. stat() by name looks at that one.
  struct stat st;
  ASSERT_EQ(::stat(first.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DataFiles, ADataDirectoryThatDoesNotExistFailsAddData) {
  Gnuplot gnuplot(m_dir.prefix() + "missing/");
  StderrCapture err;
  // The result 2 stands for a file that could not be opened, as opposed to 1 for a bad argument.
  EXPECT_EQ(gnuplot.addData("data"), 2);
  driver_test::expectFirstAddDataLeftNothing(gnuplot, err, "Cannot open file", m_dir.path());
}

TEST_F(DataFiles, IndexesOutOfRangeAreReportedAndTouchNothing) {
  ASSERT_EQ(m_gnuplot.addData("data"), 0);
  ASSERT_EQ(m_gnuplot.setData(0, std::vector<double>{1}, 1), 0);
  StderrCapture err;
  // Index 1 is the first one past the list of one file. Both setData() calls report under the name
  // getData(), and the expected lines follow the order of the calls.
  EXPECT_EQ(m_gnuplot.setData(1, std::vector<double>{2}, 1), 1);
  EXPECT_EQ(m_gnuplot.setData(1, std::vector<std::int32_t>{2}, 1), 1);
  EXPECT_EQ(m_gnuplot.deleteData(1u), 1);
  EXPECT_EQ(m_gnuplot.deleteData(m_dir.prefix() + "dataXXXXXX"), 1);
  EXPECT_EQ(m_gnuplot.getDataFilename(1), nullptr);
  EXPECT_EQ(err.lines(),
            (std::vector<std::string>{"Error in Gnuplot::getData(): Invaled argument",
                                      "Error in Gnuplot::getData(): Invaled argument",
                                      "Error in Gnuplot::deleteData(): Invaled argument",
                                      "Error in Gnuplot::deleteData(): Invaled argument",
                                      "Error in Gnuplot::getDataFilename(): Invaled argument"}));
  EXPECT_EQ(content(0), "1 \n");
  EXPECT_EQ(listDir(m_dir.path()).size(), 1u);
}

TEST_F(DataFiles, DeleteDataRemovesTheFileAndMovesLaterEntriesDown) {
  for (int i = 0; i < 3; ++i) ASSERT_EQ(m_gnuplot.addData("data"), 0);
  // The paths are saved first, because each deletion shifts the indexes that path() looks up.
  const std::string p0 = path(0), p1 = path(1), p2 = path(2);
  EXPECT_EQ(m_gnuplot.deleteData(0u), 0);
  EXPECT_FALSE(exists(p0));
  EXPECT_EQ(path(0), p1);
  EXPECT_EQ(path(1), p2);
  // Deletion by path finds the entry wherever it is now: the file that began at index 2 is at
  // index 1 here.
  EXPECT_EQ(m_gnuplot.deleteData(p2), 0);
  EXPECT_FALSE(exists(p2));
  EXPECT_EQ(path(0), p1);
  StderrCapture err;
  EXPECT_EQ(m_gnuplot.getDataFilename(1), nullptr);
  EXPECT_EQ(err.lines().size(), 1u);
}

TEST_F(DataFiles, AFileAlreadyGoneAtDeleteDataIsReportedAndTheEntryStillRemoved) {
  ASSERT_EQ(m_gnuplot.addData("data"), 0);
  ASSERT_EQ(m_gnuplot.addData("data"), 0);
  const std::string second = path(1);
  ASSERT_EQ(::unlink(path(0).c_str()), 0);
  StderrCapture err;
  // The result is still 0, since the missing file counts only as a message. The entry must go all
  // the same, or later indexes would not move down.
  EXPECT_EQ(m_gnuplot.deleteData(0u), 0);
  EXPECT_EQ(path(0), second);
  EXPECT_EQ(err.lines(), std::vector<std::string>{"cannot delete data: No such file or directory"});
}

TEST_F(DataFiles, AFileDeletedBehindTheDriversBackIsCreatedAgain) {
  ASSERT_EQ(m_gnuplot.addData("data"), 0);
  ASSERT_EQ(::unlink(path(0).c_str()), 0);
  StderrCapture err;
  // The content is written to a new file that is then renamed to the listed path, so nothing has
  // to exist there beforehand.
  EXPECT_EQ(m_gnuplot.setData(0, std::vector<std::int32_t>{5, 6}, 2), 0);
  EXPECT_EQ(content(0), "5 6 \n");
  EXPECT_TRUE(err.lines().empty());
}

TEST_F(DataFiles, RewritesLeaveNoTemporaryFileBehind) {
  ASSERT_EQ(m_gnuplot.addData("data"), 0);
  ASSERT_EQ(m_gnuplot.addData("data"), 0);
  for (int i = 0; i < 50; ++i) {
    // The sizes run from 0 to 4900 values in turn over both files, so empty and long contents
    // replace each other.
    ASSERT_EQ(m_gnuplot.setData(static_cast<std::uint32_t>(i % 2),
                                std::vector<double>(static_cast<std::size_t>(i) * 100, 0.5), 3),
              0);
  }
  // listDir() gives names without the directory, so the prefix is cut off. The names are sorted
  // below because their last characters do not follow the order of creation.
  const std::string name0 = path(0).substr(m_dir.prefix().size());
  const std::string name1 = path(1).substr(m_dir.prefix().size());
  std::vector<std::string> expected = {name0, name1};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listDir(m_dir.path()), expected);
  // finalize() removes the data files themselves, so the directory ends up empty.
  m_gnuplot.finalize();
  EXPECT_TRUE(listDir(m_dir.path()).empty());
}

// The new content goes to another file that replaces the old one whole; a reader never sees a torn
// file.
TEST_F(DataFiles, AConcurrentReaderSeesTheOldOrTheNewContentWhole) {
  ASSERT_EQ(m_gnuplot.addData("data"), 0);
  // Both texts are 60000 bytes long: 20000 times the 3 bytes of "1 \n" and 15000 times the 4 bytes
  // of "22 \n". A mixed read can therefore not be told by its size, and the reader compares the
  // whole text.
  const std::vector<double> a(20000, 1.0);
  const std::vector<double> b(15000, 22.0);
  std::string aText, bText;
  for (std::size_t i = 0; i < a.size(); ++i) aText += "1 \n";
  for (std::size_t i = 0; i < b.size(); ++i) bText += "22 \n";
  ASSERT_EQ(m_gnuplot.setData(0, a, 1), 0);
  // Fetched before the thread starts, so that the reader works on a plain path and does not call
  // the driver. The path stays the same over all rewrites.
  const std::string file = path(0);

  std::atomic<bool> stop{false};
  std::atomic<int> reads{0}, torn{0};
  std::thread reader([&] {
    while (!stop.load()) {
      const std::string seen = readFile(file);
      if (seen != aText && seen != bText) ++torn;
      ++reads;
    }
  });
  // Starts with b because a is already in the file, so each of the 200 writes changes the content.
  for (int i = 0; i < 200; ++i) ASSERT_EQ(m_gnuplot.setData(0, i % 2 == 0 ? b : a, 1), 0);
  // The writes may be over before the reader has done much. Waiting for 20 reads keeps the check
  // from passing on next to nothing.
  ASSERT_TRUE(waitUntil([&] { return reads.load() >= 20; }));
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " reads";
}

TEST_F(DataFiles, ARenameThatFailsKeepsNothingAndReportsCannotOpen) {
  ASSERT_EQ(m_gnuplot.addData("data"), 0);
  const std::string file = path(0);
  ASSERT_EQ(::unlink(file.c_str()), 0);
  ASSERT_EQ(::mkdir(file.c_str(), 0700), 0);  // a directory in its place: rename() fails
  writeFile(file + "/keep", "x");
  {
    StderrCapture err;
    // Writing the new content succeeds here and only the last step, the rename, fails. The caller
    // gets the same result and message as for a file that cannot be opened.
    EXPECT_EQ(m_gnuplot.setData(0, std::vector<double>{1, 2}, 1), 2);
    EXPECT_EQ(err.lines(),
              std::vector<std::string>{"Error in Gnuplot::getData(): Cannot open file"});
  }
  // The directory made above is all that is left, so the temporary file was removed after the
  // failure.
  EXPECT_EQ(listDir(m_dir.path()), std::vector<std::string>{file.substr(m_dir.prefix().size())});
  std::filesystem::remove_all(file);
  // The failure did not harm the entry: once the path is free, the same index can be written
  // again.
  EXPECT_EQ(m_gnuplot.setData(0, std::vector<double>{1, 2}, 1), 0);
  EXPECT_EQ(content(0), "1 \n2 \n");
}

TEST_F(DataFiles, AWriteThatFailsKeepsTheOldContent) {
  ASSERT_EQ(m_gnuplot.addData("data"), 0);
  ASSERT_EQ(m_gnuplot.setData(0, std::vector<std::int32_t>{7, 8, 9}, 3), 0);

  struct rlimit old;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // The default action of SIGXFSZ ends the process. With the signal ignored, write() returns an
  // error that the driver can handle.
  void (*oldHandler)(int) = ::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
  // again without privileges.
  struct rlimit small = old;
  small.rlim_cur = 4096;  // a file that must not grow past 4 KiB: write() fails with EFBIG
  int result = -1;
  std::vector<std::string> lines;
  {
    StderrCapture err;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // 100000 values of 5 bytes with 50000 line feeds make 550000 bytes, far past the limit. The
    // result is kept and checked only after the limit is restored, so that the test's own output
    // does not fall under it.
    result = m_gnuplot.setData(0, std::vector<double>(100000, 0.25), 2);
    ::setrlimit(RLIMIT_FSIZE, &old);
    lines = err.lines();
  }
  ::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(result, 2);
  EXPECT_EQ(lines, std::vector<std::string>{"Error in Gnuplot::getData(): Cannot open file"});
  // The write failed before the rename, so the listed path still holds the earlier file.
  EXPECT_EQ(content(0), "7 8 9 \n");
  EXPECT_EQ(listDir(m_dir.path()).size(), 1u) << "a temporary file was left behind";
}

TEST_F(DataFiles, ADataDirectoryRemovedWhileInUseFailsUntilItIsBack) {
  // A directory of its own, so that it can be removed while m_dir stays in place.
  const std::string dir = m_dir.prefix() + "sub";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  Gnuplot gnuplot(dir + "/");
  ASSERT_EQ(gnuplot.addData("data"), 0);
  std::filesystem::remove_all(dir);
  {
    StderrCapture err;
    EXPECT_EQ(gnuplot.setData(0, std::vector<double>{1}, 1), 2);
    EXPECT_EQ(err.lines(),
              std::vector<std::string>{"Error in Gnuplot::getData(): Cannot open file"});
  }
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  // The driver keeps the path and not an open file, so it works again as soon as the directory is
  // back.
  EXPECT_EQ(gnuplot.setData(0, std::vector<double>{1}, 1), 0);
  EXPECT_EQ(readFile(gnuplot.getDataFilename(0)), "1 \n");
}

}  // namespace

// Contents handed to the writer thread end up exactly as setData() writes them, for every kind,
// and in the order they were staged: a later batch is never overtaken by an earlier one.
TEST_F(DataFiles, StagedContentsAreWrittenAsSetDataWritesThemInOrder) {
  for (int k = 0; k < 5; ++k) ASSERT_EQ(m_gnuplot.addData("data"), 0);
  SampleHistory history;
  HistoryRule rule;
  rule.maxSamples = 2;
  history.setRule(rule);
  const double h[] = {1.5, 2};
  // Three samples one second apart under a rule of at most two, so the oldest has been dropped and
  // the ring does not simply hold everything appended.
  for (int t = 0; t < 3; ++t) ASSERT_EQ(history.append(t * 1000000000LL, h, 2, 2), 0);

  const std::vector<std::int32_t> ints{1, -2, 3};
  const std::vector<float> floats{0.1f, 2.5f};
  std::vector<std::string> expected;
  // The second round shows that a batch which was written and taken leaves nothing behind that
  // disturbs the next one.
  for (int round = 0; round < 2; ++round) {
    // Through setData() first, for the bytes to expect.
    const std::vector<double> doubles(200 + round, 0.25 * (round + 1));
    ASSERT_EQ(m_gnuplot.setData(0, ints, 2), 0);
    ASSERT_EQ(m_gnuplot.setData(1, floats, 1), 0);
    ASSERT_EQ(m_gnuplot.setData(2, doubles, 3), 0);
    ASSERT_EQ(m_gnuplot.setData(3, history), 0);
    expected.clear();
    for (std::uint32_t k = 0; k < 4; ++k) expected.push_back(content(k));
    // Empties all the files, so that whatever is found later must come from the staged contents
    // and not from the setData() calls above.
    ASSERT_EQ(m_gnuplot.setData(4, std::vector<double>{}, 1), 0);
    for (std::uint32_t k = 0; k < 4; ++k)
      ASSERT_EQ(m_gnuplot.setData(k, std::vector<double>{}, 1), 0);

    ASSERT_EQ(m_gnuplot.stageData(0, ints, 2), 0);
    ASSERT_EQ(m_gnuplot.stageData(1, floats, 1), 0);
    ASSERT_EQ(m_gnuplot.stageData(2, doubles, 3), 0);
    ASSERT_EQ(m_gnuplot.stageData(3, history), 0);
    ASSERT_EQ(m_gnuplot.stageData(4, std::vector<double>{1}, 1), 0);
    EXPECT_EQ(content(0), "") << "staging writes nothing";
    // Nothing is being written yet, so the batch is accepted at once. While it is in flight a
    // further call returns false, and the loop below repeats until the writer is free.
    ASSERT_TRUE(m_gnuplot.writeStaged());
    // A second batch for file 4 waits for the first one.
    ASSERT_EQ(m_gnuplot.stageData(4, std::vector<double>{2}, 1), 0);
    while (!m_gnuplot.writeStaged()) std::this_thread::yield();
    // Blocks until the writer has finished, which makes the files fit to read.
    m_gnuplot.settleData();
    EXPECT_FALSE(m_gnuplot.writingStaged());
    for (std::uint32_t k = 0; k < 4; ++k) EXPECT_EQ(content(k), expected[k]) << "file " << k;
    EXPECT_EQ(content(4), "2 \n");
    // Asking takes the result away: the first call returns true and the next one false.
    EXPECT_TRUE(m_gnuplot.stagedWritten());
    EXPECT_FALSE(m_gnuplot.stagedWritten()) << "each batch is told once";
  }
  EXPECT_EQ(listDir(m_dir.path()).size(), 5u) << "a temporary file was left behind";
}

TEST_F(DataFiles, StagingAFileThatIsNotListedOrOneRemovedMeanwhile) {
  ASSERT_EQ(m_gnuplot.addData("data"), 0);
  ASSERT_EQ(m_gnuplot.addData("data"), 0);
  {
    StderrCapture err;
    EXPECT_EQ(m_gnuplot.stageData(2, std::vector<double>{1}, 1), 1);
    EXPECT_EQ(err.lines(),
              std::vector<std::string>{"Error in Gnuplot::getData(): Invaled argument"});
  }
  // A removal waits for the batch in flight, which would otherwise create the file again.
  const std::string removed = path(1);
  // About 500000 bytes, so that the writer is likely still at work when deleteData() is called.
  ASSERT_EQ(m_gnuplot.stageData(1, std::vector<double>(100000, 0.5), 1), 0);
  ASSERT_TRUE(m_gnuplot.writeStaged());
  ASSERT_EQ(m_gnuplot.deleteData(1), 0);
  EXPECT_FALSE(std::filesystem::exists(removed));
  // A batch that cannot be written is reported when it is taken, and the old content stays.
  ASSERT_EQ(m_gnuplot.setData(0, std::vector<double>{7}, 1), 0);
  const std::string file = path(0);
  ASSERT_EQ(::unlink(file.c_str()), 0);
  ASSERT_EQ(::mkdir(file.c_str(), 0700), 0);  // a directory in its place: the swap fails
  writeFile(file + "/keep", "x");
  ASSERT_EQ(m_gnuplot.stageData(0, std::vector<double>{8}, 1), 0);
  ASSERT_TRUE(m_gnuplot.writeStaged());
  m_gnuplot.settleData();
  {
    StderrCapture err;
    // True means that a batch was finished and taken, not that it succeeded; the failure shows
    // only in the message. The capture starts after settleData(), so it proves that the report
    // comes from this call.
    EXPECT_TRUE(m_gnuplot.stagedWritten());
    EXPECT_EQ(err.lines(),
              std::vector<std::string>{"Error in Gnuplot::getData(): Cannot open file"});
  }
  EXPECT_EQ(listDir(m_dir.path()), std::vector<std::string>{file.substr(m_dir.prefix().size())});
  std::filesystem::remove_all(file);
}

namespace {

// Open descriptors of this process on swapped-out contents in `dir` (unlinked files).
std::size_t heldOldContents(const std::string& dir) {
  std::size_t held = 0;
  // On Linux each entry here is a link to the open file, and the target of an unlinked one ends in
  // " (deleted)".
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    // The writer may close a descriptor between the listing and read_symlink(). With the error
    // code such an entry is skipped instead of throwing.
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
    // rfind() with position 0 can match only at the start, so it tests for the prefix.
    if (!error && target.rfind(dir, 0) == 0 && target.find(" (deleted)") != std::string::npos)
      ++held;
  }
  return held;
}

// The writer thread holds the old contents it swapped out open for a moment (so that a gnuplot
// still reading one does not free it on its close), never more than a bounded number, and lets
// go of them by itself, without a further batch, and at the end.
TEST_F(DataFiles, OldContentsTheWriterSwappedOutAreLetGoOfSoonAndBounded) {
  // Each batch swaps out 100 old contents, well above the 16 that may stay open, so holding all of
  // them would fail the check.
  const std::size_t files = 100;
  for (std::size_t k = 0; k < files; ++k) ASSERT_EQ(m_gnuplot.addData("data"), 0);
  for (int round = 0; round < 3; ++round) {
    for (std::uint32_t k = 0; k < files; ++k)
      ASSERT_EQ(m_gnuplot.stageData(k, std::vector<double>(1000, round), 1), 0);
    ASSERT_TRUE(m_gnuplot.writeStaged());
    m_gnuplot.settleData();
    EXPECT_LE(heldOldContents(m_dir.path()), 16u);
  }
  // No batch is staged while this waits, so the writer has to close the rest on its own.
  EXPECT_TRUE(waitUntil([&] { return heldOldContents(m_dir.path()) == 0; }))
      << heldOldContents(m_dir.path()) << " old contents still held";
  std::string last;
  for (int i = 0; i < 1000; ++i) last += "2 \n";
  EXPECT_EQ(content(files - 1), last);
  ASSERT_EQ(m_gnuplot.stageData(0, std::vector<double>(1000, 9), 1), 0);
  ASSERT_TRUE(m_gnuplot.writeStaged());
  // Called without settleData(), with the batch possibly still in flight. Afterwards no descriptor
  // may be left, and there is no waiting this time.
  m_gnuplot.finalize();
  EXPECT_EQ(heldOldContents(m_dir.path()), 0u);
}

}  // namespace
