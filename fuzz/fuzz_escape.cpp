// fuzz_escape.cpp: convert_escape_seq against a model built on runs of backslashes.
//
// Input: the text. Model: in each run of k backslashes the first k - k % 2 become k / 2
// backslashes; an odd run escapes the character after it, which must be an underscore (a blank);
// an odd run at the end, or before any other character, is a bad escape. Checked: result 0
// exactly when the model finds no bad escape, the text then equal to the model's; result 1
// leaves the text unchanged; nothing is ever written to stderr.
#include <cstddef>
#include <cstdint>
#include <string>

#include <kurvana/driver/configuration_manip.h>
#include "fuzz_support.h"

namespace {

using fuzz_support::fail;

// The resolved text, or false for a bad escape.
bool model(const std::string& text, std::string& out) {
  out.clear();
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '\\') {
      out += text[i++];
      continue;
    }
    std::size_t run = 0;
    while (i + run < text.size() && text[i + run] == '\\') ++run;
    out.append(run / 2, '\\');
    i += run;
    if (run % 2 == 1) {
      if (i == text.size() || text[i] != '_') return false;
      out += ' ';
      ++i;
    }
  }
  return true;
}

fuzz_support::StderrCapture& capture() {
  static fuzz_support::StderrCapture c;
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = (fuzz_support::keepReportsVisible(), true);
  (void)ready;
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::string expected;
  const bool good = model(input, expected);

  std::string text = input;
  capture().begin();
  const int result = convert_escape_seq(text);
  const std::string messages = capture().end();

  if (!messages.empty()) fail("convert_escape_seq wrote to stderr", messages);
  if (good) {
    if (result != 0) fail("a text without bad escape was refused");
    if (text != expected) fail("resolved text differs from the model");
    if (text.size() > input.size()) fail("resolving made the text longer");
  } else {
    if (result != 1) fail("a bad escape was accepted");
    if (text != input) fail("a refused text was changed");
  }
  return 0;
}
