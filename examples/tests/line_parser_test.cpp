// line_parser_test.cpp: one line of text as one sample: separators, skipped lines, and the
// reasons a line is refused, per family.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "line_parser.h"

using line_source::Family;
using line_source::LineKind;
using line_source::parseLine;

namespace {

// Hands single lines of text to the parser and checks which of three outcomes comes back: a sample
// with its numbers, a line to skip, or a refusal with its exact reason. A table drives the main
// test, where each row pairs a text with the family whose range and whole-number checks apply.
// Separate tests cover the shortening of long fields in messages, bytes that are not plain text,
// and the lookup of families by name. No state is shared between the tests: each passes in its own
// output variables.
struct Case {
  const char* line;
  Family family;
  LineKind kind;
  std::vector<double> values;  // for Sample
  const char* error;           // for Malformed
};

TEST(LineParserTest, SeparatorsSkippedLinesAndRefusals) {
  // The same text may stand under two families on purpose: 1e39 fits a double but exceeds the
  // largest float, about 3.4e38. 1e999 is too large even for a double, so its message names no
  // sequence type. Whole numbers are judged by value, not spelling: "2.0 1e3" passes as Long,
  // while "0.5" does not.
  const std::vector<Case> cases = {
      {"1 2 3", Family::Double, LineKind::Sample, {1, 2, 3}, ""},
      {"1,2,3", Family::Double, LineKind::Sample, {1, 2, 3}, ""},
      {"  1 ,2 ,\t3  ", Family::Double, LineKind::Sample, {1, 2, 3}, ""},
      {"-1.5e3\r", Family::Double, LineKind::Sample, {-1500}, ""},
      {"+0.25 .5 7.", Family::Double, LineKind::Sample, {0.25, 0.5, 7}, ""},
      {"1e39", Family::Double, LineKind::Sample, {1e39}, ""},
      {"", Family::Double, LineKind::Skip, {}, ""},
      {" \t \r", Family::Double, LineKind::Skip, {}, ""},
      {"# x y", Family::Double, LineKind::Skip, {}, ""},
      {"  #1 2", Family::Double, LineKind::Skip, {}, ""},
      {"1,,2", Family::Double, LineKind::Malformed, {}, "empty field between two commas"},
      {"1, ,2", Family::Double, LineKind::Malformed, {}, "empty field between two commas"},
      {",1", Family::Double, LineKind::Malformed, {}, "empty field before the first comma"},
      {"1,2,", Family::Double, LineKind::Malformed, {}, "empty field after the last comma"},
      {"abc", Family::Double, LineKind::Malformed, {}, "'abc' is not a number"},
      {"1 2x 3", Family::Double, LineKind::Malformed, {}, "'2x' is not a number"},
      {"1;2", Family::Double, LineKind::Malformed, {}, "'1;2' is not a number"},
      {"1 # trailing", Family::Double, LineKind::Malformed, {}, "'#' is not a number"},
      {"nan", Family::Double, LineKind::Malformed, {}, "'nan' is not a finite number"},
      {"-inf", Family::Double, LineKind::Malformed, {}, "'-inf' is not a finite number"},
      {"1e999", Family::Double, LineKind::Malformed, {}, "'1e999' is out of range"},
      {"32767 -32768 0", Family::Short, LineKind::Sample, {32767, -32768, 0}, ""},
      {"32768",
       Family::Short,
       LineKind::Malformed,
       {},
       "'32768' is out of range for TimedShortSeq"},
      {"-32769",
       Family::Short,
       LineKind::Malformed,
       {},
       "'-32769' is out of range for TimedShortSeq"},
      {"1.5",
       Family::Short,
       LineKind::Malformed,
       {},
       "'1.5' is not a whole number, as TimedShortSeq needs"},
      {"2.0 1e3", Family::Long, LineKind::Sample, {2, 1000}, ""},
      {"2147483647 -2147483648", Family::Long, LineKind::Sample, {2147483647.0, -2147483648.0}, ""},
      {"2147483648",
       Family::Long,
       LineKind::Malformed,
       {},
       "'2147483648' is out of range for TimedLongSeq"},
      {"0.5",
       Family::Long,
       LineKind::Malformed,
       {},
       "'0.5' is not a whole number, as TimedLongSeq needs"},
      {"3.25 -1e38", Family::Float, LineKind::Sample, {3.25, -1e38}, ""},
      {"1e39", Family::Float, LineKind::Malformed, {}, "'1e39' is out of range for TimedFloatSeq"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::string("line \"") + tc.line + "\" as " +
                 line_source::familyTypeName(tc.family));
    std::vector<double> values = {99};  // replaced, never appended to
    std::string error;
    EXPECT_EQ(parseLine(tc.line, tc.family, values, error), tc.kind);
    if (tc.kind == LineKind::Sample) {
      // Compared exactly, as doubles. For the Float row this means -1e38 comes back without being
      // rounded to float precision, since the nearest float differs from it.
      EXPECT_EQ(values, tc.values);
    } else if (tc.kind == LineKind::Skip) {
      // The 99 put in beforehand has to be gone: a skipped line clears the vector as well.
      EXPECT_TRUE(values.empty());
    } else {
      // Only the message is compared here; what a refused line leaves in values is not pinned
      // down.
      EXPECT_EQ(error, tc.error);
    }
  }
}

TEST(LineParserTest, LongFieldsAreCutShortInTheMessage) {
  std::vector<double> values;
  std::string error;
  const std::string field(100, 'x');
  ASSERT_EQ(parseLine(field, Family::Double, values, error), LineKind::Malformed);
  // Of the 100 characters the message keeps the first 40, then three dots inside the closing
  // quote.
  EXPECT_EQ(error, "'" + std::string(40, 'x') + "...' is not a number");
}

TEST(LineParserTest, BytesThatAreNoTextDoNotUpsetTheParser) {
  std::vector<double> values;
  std::string error;
  // The length is given because construction from a plain C string would stop at the zero byte and
  // leave "1 ", which is a valid sample.
  const std::string line("1 \0 2", 5);
  EXPECT_EQ(parseLine(line, Family::Double, values, error), LineKind::Malformed);
  EXPECT_EQ(parseLine("\xff\xfe", Family::Double, values, error), LineKind::Malformed);
}

TEST(LineParserTest, FamilyNames) {
  // Every name in the list yields a family other than the one f holds just before, starting from
  // Double, so a lookup that returned true without writing f would be noticed.
  Family f = Family::Double;
  const std::vector<std::pair<std::string, Family>> good = {{"short", Family::Short},
                                                            {"long", Family::Long},
                                                            {"float", Family::Float},
                                                            {"double", Family::Double}};
  for (const auto& g : good) {
    ASSERT_TRUE(line_source::familyFromName(g.first, f)) << g.first;
    EXPECT_EQ(f, g.second);
  }
  // Names match exactly: an empty name, a capital letter or a trailing blank is enough for a
  // refusal.
  for (const char* bad : {"", "Double", "int", "double "})
    EXPECT_FALSE(line_source::familyFromName(bad, f)) << bad;
  EXPECT_STREQ(line_source::familyTypeName(Family::Short), "TimedShortSeq");
  EXPECT_STREQ(line_source::familyTypeName(Family::Double), "TimedDoubleSeq");
}

}  // namespace
