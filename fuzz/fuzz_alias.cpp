// fuzz_alias.cpp: convert_alias_to_filename against the conversion done step by step, restarting
// the search after every replacement, on a driver with five data files.
//
// Input: an optional first line "NAME|OPEN|CLOSE|OFFSET|COUNT" (missing fields: short, [, ], 0, 2;
// OFFSET and COUNT decimal, saturating), then the command text. A first line "*" runs the
// component's four calls (short 0/2, long 2/1, float 3/0, double 3/1) in turn instead. Without a
// line feed the whole input is the text. In the fields and the text, "@K" (K a digit 0 to 4)
// stands for the last three characters of data file K's path and "#K" for the whole path, so
// that keys and texts can hold pieces of the paths, whose names are chosen at run time.
//
// Checked for every call: the same text, result and stderr bytes as the restarting conversion;
// result 0 with no message, result 1 with exactly the two messages; after result 0 no alias
// within the count is left (independent scan) and a second conversion changes nothing.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <kurvana/test/alias_literal.h>

#include "fuzz_support.h"
#include <kurvana/driver/gnuplot_driver.h>

namespace alias_literal = kurvana::test::alias_literal;

namespace {

using fuzz_support::fail;

constexpr std::uint32_t kFiles = 5;

struct Fixture {
  Fixture() {
    fuzz_support::keepReportsVisible();
    dir = fuzz_support::scratchFolder("kurvana-fuzz-alias");
    gnuplot.reset(new Gnuplot(dir + "/"));
    // Prefixes with marks and digits in them, so that paths can hold parts of keys.
    const char* const prefixes[kFiles] = {"data", "data", "9", "[x]", "short"};
    for (const char* prefix : prefixes) {
      if (gnuplot->addData(prefix) != 0) fail("addData", prefix);
    }
  }
  ~Fixture() {
    gnuplot.reset();
    ::rmdir(dir.c_str());
  }
  std::string dir;
  std::unique_ptr<Gnuplot> gnuplot;
  fuzz_support::StderrCapture capture;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

struct Outcome {
  std::string text;
  int result = 0;
  std::string messages;
  bool diverged = false;
};

// The step-by-step conversion, with a budget of more replacements than the text can hold aliases,
// and of more text than a path of 80 characters for every two characters of it would make.
Outcome literal(Gnuplot& gnuplot, std::string text, const std::string& name,
                const std::string& open, const std::string& close, std::uint32_t offset,
                std::uint32_t count) {
  Outcome o;
  fixture().capture.begin();
  const alias_literal::End end =
      alias_literal::convert(gnuplot, text, name, open, close, offset, count, 4 * text.size() + 64,
                             40 * text.size() + 4096);
  o.messages = fixture().capture.end();
  o.result = end == alias_literal::End::MissingFile ? 1 : 0;
  o.diverged = end == alias_literal::End::Diverged;
  o.text = std::move(text);
  return o;
}

Outcome converted(Gnuplot& gnuplot, std::string text, const std::string& name,
                  const std::string& open, const std::string& close, std::uint32_t offset,
                  std::uint32_t count) {
  Outcome o;
  fixture().capture.begin();
  o.result = convert_alias_to_filename(gnuplot, text, name, open, close, offset, count);
  o.messages = fixture().capture.end();
  o.text = std::move(text);
  return o;
}

// An alias left in `text` that a conversion with result 0 should have replaced: a key, the first
// closing mark after it, digits between them and a number below `count`.
bool aliasLeft(const std::string& text, const std::string& key, const std::string& close,
               std::uint32_t count) {
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    const std::size_t begin = at + key.size();
    const std::size_t end = text.find(close, begin);
    if (end == std::string::npos) return false;
    if (end == begin) continue;
    std::uint64_t n = 0;
    bool digits = true;
    for (std::size_t i = begin; i < end && digits; ++i) {
      if (text[i] < '0' || text[i] > '9')
        digits = false;
      else if (n < count)
        n = n * 10 + static_cast<std::uint64_t>(text[i] - '0');
    }
    if (digits && n < count) return true;
  }
  return false;
}

void checkOne(std::string& text, const std::string& name, const std::string& open,
              const std::string& close, std::uint32_t offset, std::uint32_t count) {
  Gnuplot& gnuplot = *fixture().gnuplot;
  const Outcome expected = literal(gnuplot, text, name, open, close, offset, count);
  if (expected.diverged) return;  // both would run on for ever; nothing to compare
  const Outcome got = converted(gnuplot, text, name, open, close, offset, count);
  if (got.text != expected.text) fail("text differs from the step-by-step conversion");
  if (got.result != expected.result) fail("result differs from the step-by-step conversion");
  if (got.messages != expected.messages)
    fail("messages differ from the step-by-step conversion", got.messages);

  const std::string twoLines =
      "Error in Gnuplot::getDataFilename(): Invaled argument\n"
      "Error in convert_alias_to_filename(): Invaled index\n";
  if (got.result == 0) {
    if (!got.messages.empty()) fail("message with result 0", got.messages);
    if (aliasLeft(got.text, name + open, close, count)) fail("an alias was left with result 0");
    const Outcome again = converted(gnuplot, got.text, name, open, close, offset, count);
    if (again.text != got.text || again.result != 0 || !again.messages.empty())
      fail("second conversion changed the text");
  } else if (got.result == 1) {
    if (got.messages != twoLines) fail("result 1 without the two messages", got.messages);
  } else {
    fail("result neither 0 nor 1");
  }
  text = got.text;
}

// "@K" and "#K" replaced by pieces of the data file paths (see the top).
std::string expand(const std::string& in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if ((c == '@' || c == '#') && i + 1 < in.size() && in[i + 1] >= '0' &&
        in[i + 1] < char('0' + kFiles)) {
      const std::string path =
          fixture().gnuplot->getDataFilename(static_cast<std::uint32_t>(in[i + 1] - '0'));
      out += c == '#' ? path : path.substr(path.size() - 3);
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

std::vector<std::string> splitFields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t bar = line.find('|', start);
    fields.push_back(
        expand(line.substr(start, bar == std::string::npos ? std::string::npos : bar - start)));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return fields;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  std::string header;
  std::string text = expand(input);
  if (newline != std::string::npos) {
    header = input.substr(0, newline);
    text = expand(input.substr(newline + 1));
  }
  if (header == "*") {
    checkOne(text, "short", "[", "]", 0, 2);
    checkOne(text, "long", "[", "]", 2, 1);
    checkOne(text, "float", "[", "]", 3, 0);
    checkOne(text, "double", "[", "]", 3, 1);
    return 0;
  }
  const std::vector<std::string> f =
      newline == std::string::npos ? std::vector<std::string>{} : splitFields(header);
  const std::string name = f.size() > 0 ? f[0] : "short";
  const std::string open = f.size() > 1 ? f[1] : "[";
  const std::string close = f.size() > 2 ? f[2] : "]";
  const std::uint32_t offset = f.size() > 3 ? fuzz_support::parseCount(f[3], 0) : 0;
  const std::uint32_t count = f.size() > 4 ? fuzz_support::parseCount(f[4], 2) : 2;
  checkOne(text, name, open, close, offset, count);
  return 0;
}
