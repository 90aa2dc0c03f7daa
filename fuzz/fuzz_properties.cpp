// fuzz_properties.cpp: RTC::Properties::load on arbitrary bytes, against a model of the
// configuration-file format.
//
// Model: lines end at line feeds (one carriage return before it is dropped); a line whose first
// non-blank character is '#', or a blank line, is skipped unless it continues a previous line; a
// line that ends (trailing blanks aside) in an odd number of backslashes continues on the next
// one, with that backslash and the next line's leading blanks dropped; the first ':' or '='
// separates key and value, both trimmed; a key is its non-empty dot-separated parts. A later
// line of the same key wins. Lines without separator or with an empty key are malformed.
//
// Checked: the number of malformed lines, one stderr line "fuzz:N: line skipped: ..." for each;
// every key taken is found with its last value; every key the tree lists is one that was
// taken; the tree stored and loaded again gives the same keys and values (for what the
// format can express, see below).
#include <kurvana/noncopyable.h>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <kurvana/ascii.h>

#include <rtm/Properties.h>

#include "fuzz_support.h"

namespace {

using fuzz_support::fail;

using kurvana::kAsciiWhitespace;

std::string trimmed(const std::string& s) {
  return std::string(kurvana::trimAscii(s, kAsciiWhitespace));
}

// "a..b." -> "a.b"; empty when no part is left.
std::string normalKey(const std::string& key) {
  std::string out;
  std::size_t start = 0;
  while (start <= key.size()) {
    std::size_t dot = key.find('.', start);
    if (dot == std::string::npos) dot = key.size();
    if (dot > start) {
      if (!out.empty()) out += '.';
      out.append(key, start, dot - start);
    }
    start = dot + 1;
  }
  return out;
}

struct Model {
  std::map<std::string, std::string> values;  // normalised key -> last value
  std::vector<long> malformedLines;           // first physical line of each malformed entry
};

Model model(const std::string& input) {
  Model m;
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < input.size()) {
    std::size_t nl = input.find('\n', start);
    if (nl == std::string::npos) nl = input.size();
    lines.push_back(input.substr(start, nl - start));
    start = nl + 1;
  }
  const auto take = [&](const std::string& entry, long line) {
    const std::size_t sep = entry.find_first_of(":=");
    const std::string key =
        sep == std::string::npos ? std::string() : normalKey(trimmed(entry.substr(0, sep)));
    if (key.empty()) {
      m.malformedLines.push_back(line);
      return;
    }
    m.values[key] = trimmed(entry.substr(sep + 1));
  };
  std::string entry;
  bool open = false;
  long first = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string line = lines[i];
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!open) {
      const std::string t = trimmed(line);
      if (t.empty() || t[0] == '#') continue;
      first = static_cast<long>(i) + 1;
    } else {
      line = std::string(kurvana::trimAsciiLeft(line, kAsciiWhitespace));
    }
    const std::string body(kurvana::trimAsciiRight(line, kAsciiWhitespace));
    std::size_t backslashes = 0;
    while (backslashes < body.size() && body[body.size() - 1 - backslashes] == '\\') ++backslashes;
    if (backslashes % 2 == 1) {
      entry += body.substr(0, body.size() - 1);
      open = true;
      continue;
    }
    entry += line;
    open = false;
    take(entry, first);
    entry.clear();
  }
  if (open && !trimmed(entry).empty()) take(entry, first);
  return m;
}

// The tree's own view: key -> value of every key it lists.
std::map<std::string, std::string> listed(const RTC::Properties& p) {
  std::map<std::string, std::string> out;
  for (const std::string& name : p.propertyNames()) out[name] = p.getProperty(name);
  return out;
}

// Captures descriptor 2, where load() reports malformed lines (one whole line each).
class CerrCapture : private kurvana::NonCopyable {
 public:
  CerrCapture() { capture().begin(); }
  ~CerrCapture() {
    if (!m_ended) capture().end();
  }
  std::string text() {
    if (!m_ended) {
      m_text = capture().end();
      m_ended = true;
    }
    return m_text;
  }

 private:
  static fuzz_support::StderrCapture& capture() {
    static fuzz_support::StderrCapture& instance = []() -> fuzz_support::StderrCapture& {
      fuzz_support::keepReportsVisible();
      static fuzz_support::StderrCapture one;  // one memfd for the whole run
      return one;
    }();
    return instance;
  }
  std::string m_text;
  bool m_ended = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const Model expected = model(input);

  RTC::Properties props;
  int malformed = 0;
  std::string messages;
  {
    CerrCapture capture;
    std::istringstream in(input);
    malformed = props.load(in, "fuzz");
    messages = capture.text();
  }
  if (malformed != static_cast<int>(expected.malformedLines.size())) {
    fail("malformed count",
         std::to_string(malformed) + " against " + std::to_string(expected.malformedLines.size()));
  }
  std::vector<std::string> lines;
  {
    std::size_t start = 0;
    while (start < messages.size()) {
      const std::size_t nl = messages.find('\n', start);
      if (nl == std::string::npos) fail("message without line end", messages.substr(start));
      lines.push_back(messages.substr(start, nl - start));
      start = nl + 1;
    }
  }
  if (lines.size() != expected.malformedLines.size())
    fail("not one message line per malformed line", messages);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string head =
        "fuzz:" + std::to_string(expected.malformedLines[i]) + ": line skipped: ";
    if (lines[i].compare(0, head.size(), head) != 0) fail("message", lines[i]);
  }

  for (const auto& kv : expected.values) {
    if (!props.hasKey(kv.first)) fail("key taken but not found", kv.first);
    if (props.getProperty(kv.first) != kv.second) fail("key taken with another value", kv.first);
  }
  const std::map<std::string, std::string> tree = listed(props);
  for (const auto& kv : tree) {
    if (expected.values.count(kv.first) == 0) fail("key listed that no line set", kv.first);
  }

  // The format cannot say everything a tree can hold: a key part may keep blanks ("a. b") or
  // start with '#' ("a..#b" is "a.#b"), and a value may end in a backslash ("k: \\ \\" gives
  // one). store() writes such keys and values as they are, and reading them back trims them,
  // takes the line for a comment or joins the next line; the round trip is checked without them.
  for (const auto& kv : tree) {
    if (trimmed(kv.first) != kv.first || kv.first[0] == '#') return 0;
    if (!kv.second.empty() && kv.second.back() == '\\') return 0;
  }
  std::ostringstream stored;
  props.store(stored);
  RTC::Properties again;
  {
    CerrCapture capture;
    std::istringstream in(stored.str());
    if (again.load(in, "stored") != 0) fail("stored tree does not load cleanly", capture.text());
  }
  if (listed(again) != tree) fail("store and load changed the tree");
  return 0;
}
