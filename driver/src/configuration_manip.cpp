// configuration_manip.cpp: resolution of backslash escapes in configured texts.
#include <kurvana/driver/configuration_manip.h>

#include <cstddef>

namespace {

// Parallel tables: the character after a backslash, and what the pair becomes. First match wins.
const char after_esc[] = {'\\', '_'};
const char convert[] = {'\\', ' '};
constexpr std::size_t kEscapes = sizeof after_esc;
static_assert(sizeof convert == kEscapes, "the escape tables go in pairs");

}  // namespace

int convert_escape_seq(std::string& text) {
  if (text.empty()) return 0;
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      result += text[i];
      continue;
    }
    if (i + 1 == text.size()) return 1;
    const char next = text[++i];
    std::size_t k = 0;
    while (k < kEscapes && after_esc[k] != next) ++k;
    if (k == kEscapes) return 1;
    result += convert[k];
  }
  text.swap(result);
  return 0;
}
