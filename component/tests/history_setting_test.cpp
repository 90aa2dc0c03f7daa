// history_setting_test.cpp: the pHistory texts that parse_history takes, and those it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <kurvana/component/history_setting.h>

namespace {

// A field as text, to compare whole lists at a glance: "-" none, "N" a count, "Nx" snapshots,
// "Wns" a window in nanoseconds (with the count it keeps at most).
std::string describe(const HistoryField& field) {
  // Only a field that is set may be read through the arrow, so the unset one has to leave first.
  if (!field) return "-";
  if (field->layout == HistoryLayout::Snapshots) return std::to_string(field->maxSamples) + "x";
  // A count carries a negative windowNs, which is how "5" and a window are told apart here.
  if (field->windowNs >= 0) {
    // Checked inside the helper so that the window cases also prove the sample cap, which their
    // expected text does not show.
    EXPECT_EQ(field->maxSamples, kMaxHistorySamples);
    return std::to_string(field->windowNs) + "ns";
  }
  return std::to_string(field->maxSamples);
}

// The texts are split at colons: an empty part in front or in the middle gives an unset field,
// while a trailing colon adds none. So "3:" gives one field, "::" two and "" no field at all,
// which is still a valid list.
TEST(HistorySetting, ValidTextsGiveOneFieldPerColonSeparatedPart) {
  struct Case {
    std::string text;
    std::vector<std::string> fields;
  };
  // Digits past the ninth decimal are cut, not rounded: 1.0000000019s gives 1000000001 ns, where
  // rounding would give 1000000002. 1000000 samples and 1000000s are the largest values taken;
  // both limits are inclusive.
  const std::vector<Case> cases = {
      {"0", {"-"}},
      {"", {}},
      {"00", {"-"}},
      {"5", {"5"}},
      {"007", {"7"}},
      {"1000000", {"1000000"}},
      {"10s", {"10000000000ns"}},
      {"1.5s", {"1500000000ns"}},
      {"250ms", {"250000000ns"}},
      {"0.5ms", {"500000ns"}},
      {"1.0000000019s", {"1000000001ns"}},  // below a nanosecond: dropped
      {"1000000s", {"1000000000000000ns"}},
      {"5x", {"5x"}},
      {"1x", {"1x"}},
      // mixed fields; empty ones and a trailing colon
      {"100:0::10s:5x", {"100", "-", "-", "10000000000ns", "5x"}},
      {":3", {"-", "3"}},
      {"3:", {"3"}},
      {"::", {"-", "-"}},
  };
  for (const Case& c : cases) {
    const auto fields = parse_history(c.text);
    // Has to stop the test here, as the loop below dereferences the result.
    ASSERT_TRUE(fields.has_value()) << "'" << c.text << "'";
    std::vector<std::string> described;
    for (const HistoryField& f : *fields) described.push_back(describe(f));
    EXPECT_EQ(described, c.fields) << "'" << c.text << "'";
  }
}

TEST(HistorySetting, AnyOtherTextIsRefusedWhole) {
  // One bad field refuses the list, even behind a good one as in "3:abc". 0.0000000001s is a tenth
  // of a nanosecond, so it is no time above zero, and 1000000001ms is one millisecond over the
  // limit.
  for (const char* text : {"abc",
                           "3:abc",
                           "5:x",
                           "x",
                           "-1",
                           "+5",
                           "1e3",
                           "5X",
                           "5 ",
                           " 5",
                           "5s ",
                           "1000001",
                           "99999999999999999999",
                           "0x",
                           "1000001x",
                           "0s",
                           "0.0000000001s",
                           "0ms",
                           "1000000.5s",
                           "1000000001ms",
                           "1.5",
                           "1.s",
                           ".5s",
                           "1..5s",
                           "10S",
                           "10sec",
                           "10min",
                           "1,5s",
                           "2:3;4"}) {
    EXPECT_FALSE(parse_history(text).has_value()) << "'" << text << "'";
  }
}

// The reason names the first field refused, its place and the limit it passes.
TEST(HistorySetting, ARefusalSaysWhichFieldAndWhy) {
  // Fields are counted from 1. The twenty-digit number does not fit 64 bits and is still reported
  // as over the limit, not as malformed.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2000000", "field 1 '2000000' is more than 1000000 samples"},
      {"99999999999999999999", "field 1 '99999999999999999999' is more than 1000000 samples"},
      {"5:1000001x", "field 2 '1000001x' is more than 1000000 samples"},
      {"1000001s", "field 1 '1000001s' is longer than 1000000 s"},
      {"1:2:1000000001ms", "field 3 '1000000001ms' is longer than 1000000 s"},
      {"0s", "field 1 '0s' is no time above 0"},
      {"0x", "field 1 '0x' asks for no snapshot"},
      {"3:abc:1x", "field 2 'abc' is none of N, Nx, Ts or Tms"},
      {"10min", "field 1 '10min' is none of N, Nx, Ts or Tms"},
  };
  for (const auto& [text, reason] : cases) {
    // Fresh for each case, so that a reason left by the case before cannot match.
    std::string why;
    EXPECT_FALSE(parse_history(text, &why).has_value()) << text;
    EXPECT_EQ(why, reason) << text;
  }
}

}  // namespace
