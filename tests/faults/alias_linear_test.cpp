// alias_linear_test.cpp: the alias conversion on long texts (linear time) and on the texts where
// going on after a replacement could differ from searching again from the start, each held
// against the step-by-step conversion (alias_literal.h, the fuzzer's reference).
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <kurvana/test/alias_literal.h>

#include "fault_support.h"
#include <kurvana/driver/gnuplot_driver.h>

namespace alias_literal = kurvana::test::alias_literal;

namespace {

using fault::StderrCapture;
using fault::TempDir;

struct Outcome {
  std::string text;
  int result = 0;
  std::string messages;
};

// A driver with data files whose names the test knows only at run time; `dir` is its data
// directory ("./" in the working folder, as in the component, or an absolute folder).
class AliasConversion : public ::testing::Test {
 protected:
  void SetUp() override {
    m_oldCwd = std::filesystem::current_path().string();
    ASSERT_EQ(::chdir(m_dir.path().c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(::chdir(m_oldCwd.c_str()), 0); }

  static std::vector<std::string> addFiles(Gnuplot& gnuplot,
                                           const std::vector<std::string>& prefixes) {
    std::vector<std::string> paths;
    for (const std::string& p : prefixes) {
      EXPECT_EQ(gnuplot.addData(p), 0);
      paths.push_back(gnuplot.getDataFilename(static_cast<std::uint32_t>(paths.size())));
    }
    return paths;
  }

  static Outcome viaDriver(Gnuplot& g, std::string text, const std::string& name,
                           const std::string& open, const std::string& close, std::uint32_t offset,
                           std::uint32_t count) {
    Outcome o;
    StderrCapture err;
    o.result = convert_alias_to_filename(g, text, name, open, close, offset, count);
    o.messages = err.takeText();
    o.text = std::move(text);
    return o;
  }
  static Outcome stepByStep(Gnuplot& g, std::string text, const std::string& name,
                            const std::string& open, const std::string& close, std::uint32_t offset,
                            std::uint32_t count) {
    Outcome o;
    StderrCapture err;
    const alias_literal::End end =
        alias_literal::convert(g, text, name, open, close, offset, count, 100000);
    EXPECT_NE(end, alias_literal::End::Diverged) << text;
    o.result = end == alias_literal::End::MissingFile ? 1 : 0;
    o.messages = err.takeText();
    o.text = std::move(text);
    return o;
  }
  static void expectSame(Gnuplot& g, const std::string& text, const std::string& name,
                         const std::string& open, const std::string& close, std::uint32_t offset,
                         std::uint32_t count) {
    const Outcome want = stepByStep(g, text, name, open, close, offset, count);
    const Outcome got = viaDriver(g, text, name, open, close, offset, count);
    EXPECT_EQ(got.text, want.text)
        << "text: " << text << " key: " << name << open << " close: " << close;
    EXPECT_EQ(got.result, want.result) << text;
    EXPECT_EQ(got.messages, want.messages) << text;
  }

  TempDir m_dir{"kurvana-fault-alias"};
  std::string m_oldCwd;
};

// About ten megabytes of plot commands made of aliases, as the component sends them: converted
// in one pass (the restarting search would take hours), and every alias replaced.
TEST_F(AliasConversion, TenMegabytesOfAliasesConvertInOnePass) {
  Gnuplot g("./");
  const std::vector<std::string> paths = addFiles(g, {"data", "data", "data", "data"});
  const std::string piece =
      "'short[0]' u 1:2, 'short[1]' w l, 'short[2]', 'short[x]', 'myshort[3]' ";
  const std::string want = "'" + paths[0] + "' u 1:2, '" + paths[1] + "' w l, '" + paths[2] +
                           "', 'short[x]', 'my" + paths[3] + "' ";
  std::string text;
  std::string expected;
  while (text.size() < 10u * 1000 * 1000) {
    text += piece;
    expected += want;
  }
  const auto start = fault::Clock::now();
  const int result = convert_alias_to_filename(g, text, "short", "[", "]", 0, 4);
  const double seconds = fault::secondsSince(start);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(text == expected) << "converted text differs";
  // A generous bound for a loaded machine; the figure itself goes to the test's XML output.
  EXPECT_LT(seconds, 20.0);
  RecordProperty("convert_10MB_seconds", std::to_string(seconds));
  std::printf("converted %zu bytes of aliases in %.3f s\n", expected.size(), seconds);
}

// The same text shape, small enough for the step-by-step conversion to be compared with.
TEST_F(AliasConversion, ManyAliasesAsStepByStep) {
  Gnuplot g("./");
  addFiles(g, {"data", "data", "data"});
  std::string text;
  for (int i = 0; i < 300; ++i)
    text += "plot 'long[" + std::to_string(i % 4) + "]', long[0]]long[01][long[2]";
  expectSame(g, text, "long", "[", "]", 0, 3);
  expectSame(g, text, "long", "[", "]", 1, 3);  // long[2] names a missing file: a partial result
}

// An alias past the data files after a long run of good ones: both messages, result 1, the
// earlier ones replaced and the rest as it was.
TEST_F(AliasConversion, MissingFileAfterALongRunKeepsTheEarlierReplacements) {
  Gnuplot g("./");
  const std::vector<std::string> paths = addFiles(g, {"data"});
  std::string head;
  std::string headWant;
  while (head.size() < 1000 * 1000) {
    head += "double[0] ";
    headWant += paths[0] + " ";
  }
  const std::string tail = "double[1] double[0] double[x]";
  std::string text = head + tail;
  StderrCapture err;
  EXPECT_EQ(convert_alias_to_filename(g, text, "double", "[", "]", 0, 5), 1);
  EXPECT_EQ(err.take(),
            (std::vector<std::string>{"Error in Gnuplot::getDataFilename(): Invaled argument",
                                      "Error in convert_alias_to_filename(): Invaled index"}));
  EXPECT_TRUE(text == headWant + tail);
}

// Keys, marks and data directories for which going on right after a replacement and searching
// again from the start could part ways: a key that starts inside the inserted path, a path that
// begins with a closing mark or a character of the key, a key inside a path, empty keys and
// marks, numbers out of range. Each case against the step-by-step conversion.
TEST_F(AliasConversion, UnusualKeysMarksAndPathsAsStepByStep) {
  TempDir abs("kurvana-fault-alias-abs");
  Gnuplot g(abs.path() + "/");
  const std::vector<std::string> p = addFiles(g, {"data", "data", "9", "[x]", "short"});
  const std::string tail0 = p[0].substr(p[0].size() - 2);  // the last two characters of path 0
  const std::string tail4 = p[4].substr(p[4].size() - 3);

  struct Case {
    std::string text, name, open, close;
    std::uint32_t offset, count;
  };
  const std::vector<Case> cases = {
      // A key that begins with the end of the path just inserted.
      {tail0 + "[0][1]", tail0, "[", "]", 0, 5},
      {tail0 + "[0][0][1]", tail0, "[", "]", 0, 5},
      {tail0 + "[0][x][1] " + tail0 + "[2]", tail0, "[", "]", 0, 5},
      {tail4 + "[4][7]", tail4, "[", "]", 0, 9},
      {tail0.substr(1) + "(0)(1)", tail0.substr(1), "(", ")", 0, 5},
      // Paths start with '/': a closing mark or key holding it changes earlier verdicts.
      {"k5k0/ k1/ /k2/", "k", "", "/", 0, 9},
      {"k1k0/", "k", "", "/", 0, 9},
      {"/[0] /[1]", "/", "[", "]", 0, 5},
      {"x/1]x/0]", "x/", "", "]", 0, 5},
      // Path 3 holds "[x]", path 4 holds "short": keys that occur inside paths.
      {"[3] [0]", "", "[", "]", 0, 5},
      {"short[4] short[0]", "short", "[", "]", 0, 5},
      {"x]4] x]1]", "x", "]", "]", 0, 5},
      // Empty key, empty or long closing marks, numbers at and past the limits.
      {"0]1]2]", "", "", "]", 0, 5},
      {"a[1] b", "a", "[", "", 0, 4},
      {"a[1]]] a[2]]", "a", "[", "]]", 0, 4},
      {"n[00000000000000000000000001] n[99999999999999999999] n[4294967295] n[1]", "n", "[", "]", 0,
       4294967295u},
      {"n[1] n[0]", "n", "[", "]", 4294967295u, 5},
      {"short[short[0]]", "short", "[", "]", 0, 2},
      {"short[0]]short[1", "short", "[", "]", 0, 2},
      {std::string("nul\0short[1]\0", 13), "short", "[", "]", 0, 2},
  };
  for (const Case& c : cases) expectSame(g, c.text, c.name, c.open, c.close, c.offset, c.count);
}

}  // namespace
