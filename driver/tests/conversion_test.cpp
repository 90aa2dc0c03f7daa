// conversion_test.cpp: alias replacement and escape resolution in command texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <kurvana/driver/configuration_manip.h>
#include <kurvana/driver/gnuplot_driver.h>

#include <kurvana/test/stderr_capture.h>

#include "test_support.h"

using namespace kurvana::test;
using driver_test::DataDir;

namespace {

// Two short ports, one long, no float, one double: data files 0 to 3 by global port index.
class AliasConversion : public ::testing::Test {
 protected:
  // Collects the paths in index order, so that m_paths[i] is data file i and the mark {i} in an
  // expected text stands for it.
  void SetUp() override {
    for (int i = 0; i < 4; ++i) ASSERT_EQ(m_gnuplot.addData("data"), 0);
    for (std::uint32_t i = 0; i < 4; ++i) m_paths.push_back(m_gnuplot.getDataFilename(i));
  }
  /// `pattern` with {0} .. {3} replaced by the data file paths.
  std::string expand(std::string pattern) const {
    // Every occurrence of a mark is replaced, since the inner loop searches again from the start
    // until none is left. It ends only because a path does not contain its own mark.
    for (std::size_t i = 0; i < m_paths.size(); ++i) {
      const std::string mark = "{" + std::to_string(i) + "}";
      for (std::size_t at; (at = pattern.find(mark)) != std::string::npos;)
        pattern.replace(at, mark.size(), m_paths[i]);
    }
    return pattern;
  }
  /// The component's four calls; the results in family order.
  std::vector<int> convert(std::string& text) {
    // A braced list is evaluated left to right, so the four calls work on the same text one after
    // the other. The last two arguments are the family's first global index and its number of
    // ports: "double[0]" becomes file 3 + 0, and the float family with its count of 0 matches
    // nothing.
    return {convert_alias_to_filename(m_gnuplot, text, "short", "[", "]", 0, 2),
            convert_alias_to_filename(m_gnuplot, text, "long", "[", "]", 2, 1),
            convert_alias_to_filename(m_gnuplot, text, "float", "[", "]", 3, 0),
            convert_alias_to_filename(m_gnuplot, text, "double", "[", "]", 3, 1)};
  }

  DataDir m_dir;
  Gnuplot m_gnuplot{m_dir.prefix()};
  std::vector<std::string> m_paths;
};

TEST_F(AliasConversion, Examples) {
  // An index counts by its value, so "01" is port 1, and it must lie below the family's count:
  // "short[2]" stays as it is. 4294967296 is 2^32, which cut to 32 bits would be 0 and name a port
  // that exists.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plot 'short[1]' using 1:2, 'double[0]' with lines",
       "plot '{1}' using 1:2, '{3}' with lines"},
      {"plot 'long[0]', 'short[0]'", "plot '{2}', '{0}'"},
      {"plot 'short[2]'", "plot 'short[2]'"},
      {"plot 'float[0]'", "plot 'float[0]'"},
      {"plot 'short[x]', 'short[01]'", "plot 'short[x]', '{1}'"},
      {"plot 'short[]', 'short[ 1]', 'Short[0]'", "plot 'short[]', 'short[ 1]', 'Short[0]'"},
      {"plot 'myshort[0]'", "plot 'my{0}'"},
      {"plot 'short[0'", "plot 'short[0'"},
      {"plot 'short[0]]'", "plot '{0}]'"},
      {"plot sin(x) with lines", "plot sin(x) with lines"},
      {"", ""},
      {"short[0]short[1]long[0]double[0]", "{0}{1}{2}{3}"},
      {"plot 'short[00000000000000000000001]'", "plot '{1}'"},
      {"plot 'short[99999999999999999999999]', 'short[4294967296]'",
       "plot 'short[99999999999999999999999]', 'short[4294967296]'"},
      {"plot 'short[0' , 'short[1]'", "plot 'short[0' , '{1}'"},
      {"short[short[0]]", "short[{0}]"},
  };
  StderrCapture err;
  for (const auto& c : cases) {
    std::string text = c.first;
    // An alias that is left alone is no error: each call returns 0 whether or not it replaced
    // something.
    EXPECT_EQ(convert(text), (std::vector<int>{0, 0, 0, 0})) << c.first;
    EXPECT_EQ(text, expand(c.second)) << c.first;
  }
  EXPECT_TRUE(err.lines().empty());
}

TEST_F(AliasConversion, AnAliasPastTheDataFilesIsReportedAndEarlierReplacementsStay) {
  // The short family claims five ports, but only four data files exist.
  std::string text = "plot 'short[0]', 'short[4]', 'short[1]'";
  StderrCapture err;
  // Index 4 passes the family's count of 5 but not the list of four files. The call stops there,
  // so 'short[1]' behind it stays although its file exists.
  EXPECT_EQ(convert_alias_to_filename(m_gnuplot, text, "short", "[", "]", 0, 5), 1);
  EXPECT_EQ(text, expand("plot '{0}', 'short[4]', 'short[1]'"));
  EXPECT_EQ(err.lines(),
            (std::vector<std::string>{"Error in Gnuplot::getDataFilename(): Invaled argument",
                                      "Error in convert_alias_to_filename(): Invaled index"}));
}

TEST_F(AliasConversion, AnOffsetPastThe32BitRangeNamesNoDataFile) {
  std::string text = "x[1]";
  StderrCapture err;
  // The offset 4294967295 plus 1 is 2^32, which in 32 bits would wrap to 0 and silently insert the
  // path of file 0.
  EXPECT_EQ(convert_alias_to_filename(m_gnuplot, text, "x", "[", "]",
                                      std::numeric_limits<std::uint32_t>::max(), 5),
            1);
  EXPECT_EQ(text, "x[1]");
  EXPECT_EQ(err.lines().size(), 2u);
}

TEST_F(AliasConversion, OtherKeywordsAndMarks) {
  std::string text = "plot <port(1)>, port(0), port(1)";
  // With the offset 1, port(0) is file 1 and port(1) is file 2. The marks are plain text here, so
  // the parentheses need no escaping.
  EXPECT_EQ(convert_alias_to_filename(m_gnuplot, text, "port", "(", ")", 1, 2), 0);
  EXPECT_EQ(text, expand("plot <{2}>, {1}, {2}"));
  std::string empty = "a[1] b";
  EXPECT_EQ(convert_alias_to_filename(m_gnuplot, empty, "a", "[", "", 0, 4),
            0);  // an empty closing mark leaves every digit field empty
  EXPECT_EQ(empty, "a[1] b");
}

TEST(EscapeConversion, Examples) {
  struct Case {
    std::string input;
    int result;
    std::string after;
  };
  // Pairs are consumed from the left: two backslashes and an underscore give a backslash and an
  // underscore, not a backslash and a blank. One bad escape leaves the whole text as it was, even
  // the valid escapes before it. The string with a NUL is built with its length, as it would
  // otherwise end at the NUL.
  const std::vector<Case> cases = {
      {"plot\\_'short[0]'", 0, "plot 'short[0]'"},
      {"a\\\\b", 0, "a\\b"},
      {"\\\\\\\\", 0, "\\\\"},
      {"\\_\\_", 0, "  "},
      {"abc\\", 1, "abc\\"},
      {"a\\nb", 1, "a\\nb"},
      {"", 0, ""},
      {"\\\\_", 0, "\\_"},
      {"-persist\\_-geometry\\_640x480", 0, "-persist -geometry 640x480"},
      {"ok\\_then\\x", 1, "ok\\_then\\x"},
      {"no escapes at all", 0, "no escapes at all"},
      {std::string("nul\0\\_", 6), 0, std::string("nul\0 ", 5)},
  };
  for (const Case& c : cases) {
    std::string text = c.input;
    EXPECT_EQ(convert_escape_seq(text), c.result) << c.input;
    EXPECT_EQ(text, c.after) << c.input;
  }
}

}  // namespace
