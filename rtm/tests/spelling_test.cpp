// Tests of the typo finder behind the "did you mean" lines.
#include "Spelling.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using RTC::detail::editDistance;
using RTC::detail::likelyMeant;

TEST(Spelling, EditDistanceCountsInsertionsDeletionsReplacementsAndSwaps) {
  struct Case {
    const char* a;
    const char* b;
    std::size_t distance;
  };
  const Case cases[] = {
      {"", "", 0},
      {"", "abc", 3},
      {"abc", "", 3},
      {"config_file", "config_file", 0},
      {"config_flie", "config_file", 1},  // two neighbours swapped
      {"config_fil", "config_file", 1},
      {"configg_file", "config_file", 1},
      {"konfig_file", "config_file", 1},
      {"kitten", "sitting", 3},
      {"ca", "abc", 3},  // no edit of a swapped pair again
  };
  for (const Case& c : cases) {
    EXPECT_EQ(editDistance(c.a, c.b), c.distance) << c.a << " / " << c.b;
    EXPECT_EQ(editDistance(c.b, c.a), c.distance) << c.b << " / " << c.a;
  }
}

TEST(Spelling, LikelyMeantAllowsMoreEditsForLongerWords) {
  const std::vector<std::string> known = {"rate", "type", "config_file", "config_files"};
  struct Case {
    const char* word;
    const char* meant;
  };
  const Case cases[] = {
      {"rat", ""},                     // too short to tell
      {"rates", "rate"},               // one edit at 5 characters
      {"typ", ""},                     // short
      {"tipe", "type"},                // one edit at 4
      {"tpye", "type"},                // a swap
      {"tyep", "type"},                // a swap
      {"tiep", ""},                    // two edits at 4: too many
      {"config_flie", "config_file"},  // the nearer of two
      {"konfig_fiel", "config_file"},  // two edits at 11
      {"konfik_fiel", ""},             // three
      {"config_file", ""},             // known: nothing to say
  };
  for (const Case& c : cases) EXPECT_EQ(likelyMeant(c.word, known), c.meant) << c.word;
}

}  // namespace
