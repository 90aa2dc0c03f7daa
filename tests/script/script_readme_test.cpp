// The README's script example, run as the README gives it: its rtc.conf and my-kurvana.conf
// and its printf | rtcd line are taken from README.md itself, so that the example stays true
// as the README changes. Only the module folder is pointed at this build (an -o, which wins
// over the file) and the recording gnuplot stand-in put first on PATH.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "script_test_support.h"

namespace {

using script_test::Launch;
using script_test::readFile;
using script_test::Rtcd;
using script_test::splitLines;
using script_test::TempDir;
using script_test::waitUntil;

/// The README's indented code blocks, each as its lines without the four blanks.
std::vector<std::vector<std::string>> codeBlocks(const std::string& markdown) {
  std::vector<std::vector<std::string>> blocks;
  bool inBlock = false;
  for (const std::string& line : splitLines(markdown)) {
    if (line.compare(0, 4, "    ") == 0) {
      if (!inBlock) blocks.emplace_back();
      blocks.back().push_back(line.substr(4));
      inBlock = true;
    } else {
      inBlock = false;
    }
  }
  return blocks;
}

/// The first block, from `from` on, that has a line starting with `start`; empty when none.
std::vector<std::string> blockWith(const std::vector<std::vector<std::string>>& blocks,
                                   const std::string& start, std::size_t from = 0) {
  for (std::size_t i = from; i < blocks.size(); ++i) {
    const auto& b = blocks[i];
    if (std::any_of(b.begin(), b.end(),
                    [&](const std::string& l) { return l.compare(0, start.size(), start) == 0; }))
      return b;
  }
  return {};
}

/// The index of the first block that names `line` exactly; blocks.size() when none.
std::size_t blockIndexWith(const std::vector<std::vector<std::string>>& blocks,
                           const std::string& line) {
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (std::find(blocks[i].begin(), blocks[i].end(), line) != blocks[i].end()) return i;
  }
  return blocks.size();
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

/// The directives of "printf '...'": the quoted text with \n as line ends.
std::string printfText(const std::string& command) {
  const std::size_t open = command.find('\'');
  const std::size_t close = command.find('\'', open + 1);
  if (open == std::string::npos || close == std::string::npos) return "";
  std::string text = command.substr(open + 1, close - open - 1);
  for (std::size_t at; (at = text.find("\\n")) != std::string::npos;) text.replace(at, 2, "\n");
  return text;
}

/// The words after ".../rtcd" in `command`.
std::vector<std::string> rtcdArgs(const std::string& command) {
  std::istringstream in(command.substr(command.find("bin/rtcd ") + 9));
  std::vector<std::string> args;
  for (std::string w; in >> w;) args.push_back(w);
  return args;
}

TEST(ScriptReadmeTest, TheScriptExampleAnswersOkToEveryDirectiveAndPlotsTheSample) {
  const auto blocks = codeBlocks(readFile(KURVANA_SOURCE_DIR "/README.md"));
  // The rtc.conf that names my-kurvana.conf, and the my-kurvana.conf that follows it.
  const std::size_t confAt = blockIndexWith(blocks, "generic.Kurvana.config_file: my-kurvana.conf");
  ASSERT_LT(confAt, blocks.size());
  const std::vector<std::string> conf = blocks[confAt];
  const std::vector<std::string> kurvanaConf =
      blockWith(blocks, "conf.default.pDoubleInPortNum:", confAt + 1);
  std::vector<std::string> example = blockWith(blocks, "printf '");
  ASSERT_FALSE(conf.empty());
  ASSERT_FALSE(kurvanaConf.empty());
  ASSERT_EQ(example.size(), 2u) << "a printf line continued by the rtcd line";
  const std::string command = example[0] + example[1];
  const std::string script = printfText(command);
  const std::size_t directives = splitLines(script).size();
  ASSERT_GE(directives, 3u) << command;

  TempDir work, side;
  ASSERT_EQ(::mkdir(side.file("record").c_str(), 0755), 0);
  script_test::writeFile(work.file("rtc.conf"), joined(conf));
  script_test::writeFile(work.file("my-kurvana.conf"), joined(kurvanaConf));
  Launch l;
  l.args = rtcdArgs(command);
  l.args.insert(l.args.begin(), {"-o", "manager.modules.load_path:" KURVANA_LIB_DIR});
  l.cwd = work.path();
  l.env = {"PATH=" KURVANA_FAKE_GNUPLOT_DIR ":" + std::string(std::getenv("PATH")),
           "KURVANA_FAKE_GNUPLOT_RECORD=" + side.file("record")};
  l.stderrFile = side.file("stderr");
  Rtcd rtcd(l);
  const auto received = [&] { return readFile(side.file("record/1/stdin")); };
  std::string written;  // the values of the write directive, as a data file holds them
  for (const std::string& directive : splitLines(script)) {
    std::istringstream words(directive);
    std::string word;
    words >> word;
    if (word == "write") {
      words >> word;  // the port
      while (words >> word) written += word + " \n";
    }
    if (directive == "quit") {
      // Before the host ends and takes its data files along: the sample reached gnuplot.
      ASSERT_TRUE(waitUntil([&] { return received().find(" plot './data") != std::string::npos; }))
          << received() << rtcd.errText();
      const std::string plot = received().substr(received().find(" plot './data"));
      EXPECT_EQ(readFile(work.file(plot.substr(9, 10))), written) << plot;
    }
    const std::string answer = rtcd.ask(directive);
    EXPECT_EQ(answer.compare(0, 2, "ok"), 0)
        << "\"" << directive << "\" answered \"" << answer << "\"\n"
        << rtcd.errText();
  }
  EXPECT_EQ(rtcd.exitCode(), 0) << rtcd.errText();
  EXPECT_EQ(rtcd.allAnswers().size(), directives);
}

}  // namespace
