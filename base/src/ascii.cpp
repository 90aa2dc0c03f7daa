// ascii.cpp: ASCII helpers.
#include <kurvana/ascii.h>

namespace kurvana {

// Folds case and trims by fixed ASCII comparisons, so bytes outside ASCII pass through unchanged
// whatever the locale.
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
  // The view only shrinks over the caller's characters, so the result lives no longer than they
  // do; all-blank text ends empty.
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace kurvana
