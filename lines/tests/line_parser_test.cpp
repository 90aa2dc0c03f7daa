// line_parser_test.cpp: one line of text as one sample: separators, skipped lines, and the
// reasons a line is refused, per sample type.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <kurvana/lines/line_parser.h>

using kurvana::lines::countFields;
using kurvana::lines::LineKind;
using kurvana::lines::parseLine;
using Family = RTC::SampleKind;

namespace {

// Runs parseLine on literal lines, mostly from a table of cases, and compares the returned kind,
// the numbers and the exact message, so a reworded message in the parser fails here too. Each Case
// fills only what its kind needs: numbers for Sample, a message for Malformed. Separate tests take
// the inputs that a plain table row does not suit: a very long field, raw bytes and NaN. Another
// one checks the family keywords and the type names that the messages quote.
struct Case {
  const char* line;
  Family family;
  LineKind kind;
  std::vector<double> values;  // for Sample
  const char* error;           // for Malformed
};

TEST(LineParserTest, SeparatorsSkippedLinesAndRefusals) {
  // Several rows work as pairs around a limit: 32767 fits ShortSeq and 32768 does not, and 1e39
  // fits DoubleSeq but not FloatSeq. "-inf" and "1e999" both give an infinity but different
  // messages, because strtod sets ERANGE only for the overflow. A '#' starts a comment only as the
  // first non-blank character, so in "1 # trailing" it is read as a field.
  const std::vector<Case> cases = {
      {"1 2 3", Family::DoubleSeq, LineKind::Sample, {1, 2, 3}, ""},
      {"1,2,3", Family::DoubleSeq, LineKind::Sample, {1, 2, 3}, ""},
      {"  1 ,2 ,\t3  ", Family::DoubleSeq, LineKind::Sample, {1, 2, 3}, ""},
      {"-1.5e3\r", Family::DoubleSeq, LineKind::Sample, {-1500}, ""},
      {"+0.25 .5 7.", Family::DoubleSeq, LineKind::Sample, {0.25, 0.5, 7}, ""},
      {"1e39", Family::DoubleSeq, LineKind::Sample, {1e39}, ""},
      {"", Family::DoubleSeq, LineKind::Skip, {}, ""},
      {" \t \r", Family::DoubleSeq, LineKind::Skip, {}, ""},
      {"# x y", Family::DoubleSeq, LineKind::Skip, {}, ""},
      {"  #1 2", Family::DoubleSeq, LineKind::Skip, {}, ""},
      {"1,,2", Family::DoubleSeq, LineKind::Malformed, {}, "empty field between two commas"},
      {"1, ,2", Family::DoubleSeq, LineKind::Malformed, {}, "empty field between two commas"},
      {",1", Family::DoubleSeq, LineKind::Malformed, {}, "empty field before the first comma"},
      {"1,2,", Family::DoubleSeq, LineKind::Malformed, {}, "empty field after the last comma"},
      {"abc", Family::DoubleSeq, LineKind::Malformed, {}, "'abc' is not a number"},
      {"1 2x 3", Family::DoubleSeq, LineKind::Malformed, {}, "'2x' is not a number"},
      {"1;2", Family::DoubleSeq, LineKind::Malformed, {}, "'1;2' is not a number"},
      {"1 # trailing", Family::DoubleSeq, LineKind::Malformed, {}, "'#' is not a number"},
      {"nan",
       Family::ShortSeq,
       LineKind::Malformed,
       {},
       "'nan' is not a whole number, as TimedShortSeq needs"},
      {"-inf", Family::DoubleSeq, LineKind::Malformed, {}, "'-inf' is not a finite number"},
      {"1e999", Family::DoubleSeq, LineKind::Malformed, {}, "'1e999' is out of range"},
      {"32767 -32768 0", Family::ShortSeq, LineKind::Sample, {32767, -32768, 0}, ""},
      {"32768",
       Family::ShortSeq,
       LineKind::Malformed,
       {},
       "'32768' is out of range for TimedShortSeq"},
      {"-32769",
       Family::ShortSeq,
       LineKind::Malformed,
       {},
       "'-32769' is out of range for TimedShortSeq"},
      {"1.5",
       Family::ShortSeq,
       LineKind::Malformed,
       {},
       "'1.5' is not a whole number, as TimedShortSeq needs"},
      {"2.0 1e3", Family::LongSeq, LineKind::Sample, {2, 1000}, ""},
      {"2147483647 -2147483648",
       Family::LongSeq,
       LineKind::Sample,
       {2147483647.0, -2147483648.0},
       ""},
      {"2147483648",
       Family::LongSeq,
       LineKind::Malformed,
       {},
       "'2147483648' is out of range for TimedLongSeq"},
      {"0.5",
       Family::LongSeq,
       LineKind::Malformed,
       {},
       "'0.5' is not a whole number, as TimedLongSeq needs"},
      {"3.25 -1e38", Family::FloatSeq, LineKind::Sample, {3.25, -1e38}, ""},
      {"1e39",
       Family::FloatSeq,
       LineKind::Malformed,
       {},
       "'1e39' is out of range for TimedFloatSeq"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::string("line \"") + tc.line + "\" as " + RTC::sampleType(tc.family).name);
    std::vector<double> values = {99};  // replaced, never appended to
    std::string error;
    EXPECT_EQ(parseLine(tc.line, tc.family, values, error), tc.kind);
    if (tc.kind == LineKind::Sample) {
      // Exact comparison holds for -1e38 as FloatSeq too: the parser checks the float range but
      // hands on the double unrounded.
      EXPECT_EQ(values, tc.values);
      // countFields only looks at separators, so the two agree just for well-formed lines: "1,,2"
      // counts as 2 fields and "# x y" as 3.
      EXPECT_EQ(countFields(tc.line), tc.values.size());
    } else if (tc.kind == LineKind::Skip) {
      // The 99 must be gone here as well, which holds because parseLine clears the vector before
      // it looks for a blank or comment line.
      EXPECT_TRUE(values.empty());
    } else {
      // The values are left unchecked: numbers read before the bad field stay in the vector, so "1
      // 2x 3" returns with 1 in it.
      EXPECT_EQ(error, tc.error);
    }
  }
}

TEST(LineParserTest, LongFieldsAreCutShortInTheMessage) {
  std::vector<double> values;
  std::string error;
  const std::string field(100, 'x');
  ASSERT_EQ(parseLine(field, Family::DoubleSeq, values, error), LineKind::Malformed);
  // The cut applies above 40 characters, and the dots stand inside the closing quote.
  EXPECT_EQ(error, "'" + std::string(40, 'x') + "...' is not a number");
}

TEST(LineParserTest, BytesThatAreNoTextDoNotUpsetTheParser) {
  std::vector<double> values;
  std::string error;
  // The explicit length keeps the bytes after the NUL; without it the string would end at "1 " and
  // parse as a sample.
  const std::string line("1 \0 2", 5);
  EXPECT_EQ(parseLine(line, Family::DoubleSeq, values, error), LineKind::Malformed);
  EXPECT_EQ(parseLine("\xff\xfe", Family::DoubleSeq, values, error), LineKind::Malformed);
}

// LineSource's family parameter takes the keywords of the shared list, exactly.
TEST(LineParserTest, FamilyNames) {
  const std::vector<std::pair<std::string, Family>> good = {{"short", Family::ShortSeq},
                                                            {"long", Family::LongSeq},
                                                            {"float", Family::FloatSeq},
                                                            {"double", Family::DoubleSeq}};
  for (const auto& g : good) {
    const RTC::SampleType* type = RTC::sampleTypeOfFamily(g.first);
    // Stops the test on null, since the next line dereferences the pointer.
    ASSERT_NE(type, nullptr) << g.first;
    EXPECT_EQ(type->kind, g.second);
  }
  // These cover an empty keyword, wrong case, an unlisted type and a trailing blank, which is not
  // trimmed.
  for (const char* bad : {"", "Double", "int", "double "})
    EXPECT_EQ(RTC::sampleTypeOfFamily(bad), nullptr) << bad;
  EXPECT_STREQ(RTC::sampleType(Family::ShortSeq).name, "TimedShortSeq");
  EXPECT_STREQ(RTC::sampleType(Family::DoubleSeq).name, "TimedDoubleSeq");
}

// A missing value goes on as NaN, in a floating-point sample, where its place is.
TEST(LineParserTest, NanIsAMissingValue) {
  // NaN passes the range check because both of its comparisons are false; only the whole-number
  // check of the integer types refuses it.
  for (const Family family : {Family::DoubleSeq, Family::FloatSeq}) {
    std::vector<double> values;
    std::string error;
    ASSERT_EQ(parseLine("1 nan,NaN 4", family, values, error), LineKind::Sample) << error;
    ASSERT_EQ(values.size(), 4u);
    EXPECT_EQ(values[0], 1);
    // NaN is unequal even to itself, so the vector cannot be compared as a whole.
    EXPECT_TRUE(std::isnan(values[1]) && std::isnan(values[2]));
    EXPECT_EQ(values[3], 4);
  }
}

}  // namespace
