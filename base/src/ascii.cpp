// ascii.cpp: ASCII helpers.
#include <kurvana/ascii.h>

namespace kurvana {

// Lower-casing fills a copy, comparison folds both sides one character at a time without
// allocating, and trimming only narrows a view. Trimmed results therefore point into the caller's
// characters, which must outlive them.
std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = asciiToLower(c);
  return out;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiToLower(a[i]) != asciiToLower(b[i])) return false;
  }
  return true;
}

std::string_view trimAscii(std::string_view text) noexcept {
  // This set lacks the vertical tab and form feed of kAsciiWhitespace: "\fx " becomes "\fx".
  return trimAscii(text, " \t\r\n");
}

std::string_view trimAscii(std::string_view text, const char* set) noexcept {
  return trimAsciiRight(trimAsciiLeft(text, set), set);
}

std::string_view trimAsciiLeft(std::string_view text, const char* set) noexcept {
  while (!text.empty() && inAsciiSet(text.front(), set)) text.remove_prefix(1);
  return text;
}

std::string_view trimAsciiRight(std::string_view text, const char* set) noexcept {
  while (!text.empty() && inAsciiSet(text.back(), set)) text.remove_suffix(1);
  return text;
}

}  // namespace kurvana
