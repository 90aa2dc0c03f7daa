// alias_literal.h: the alias conversion exactly as its rules read, one step after the other,
// restarting the search from the start of the text after every replacement. The reference that
// the fuzzer and the tests hold convert_alias_to_filename against; quadratic, so for short texts.
// Header-only, over the driver's header: a program that includes it links kurvana_driver.
#pragma once

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include <kurvana/driver/gnuplot_driver.h>

namespace kurvana {
namespace test {
namespace alias_literal {

/// What the step-by-step conversion ended with.
enum class End { Done, MissingFile, Diverged };

/// Converts `text` in place; messages go to stderr as the driver writes them. Gives up
/// (Diverged) after `budget` replacements, or once the text is longer than `sizeLimit`: only
/// inserted paths that keep forming new aliases need that many, and then the rules never end.
inline End convert(Gnuplot& gnuplot, std::string& text, const std::string& name,
                   const std::string& open, const std::string& close, std::uint32_t offset,
                   std::uint32_t count, std::size_t budget,
                   std::size_t sizeLimit = std::string::npos) {
  std::size_t replacements = 0;
  // Step 1.
  const std::string key = name + open;
  std::size_t start = 0;
  // The first closing mark at or after the last place looked from, while the text is unchanged:
  // still the first one from any later place before it (so a search costs the text once).
  std::size_t nextClose = std::string::npos;
  bool nextCloseKnown = false;
  for (;;) {
    // Step 2.
    const std::size_t at = text.find(key, start);
    if (at == std::string::npos) return End::Done;
    // Step 3.
    if (!nextCloseKnown || nextClose < at + key.size()) {
      nextClose = text.find(close, at + key.size());
      nextCloseKnown = true;
    }
    const std::size_t closeAt = nextClose;
    if (closeAt == std::string::npos) return End::Done;
    // Step 4, looked at in place: a copy of a long field for every key before it made a text that
    // keeps growing (a path that forms new aliases) take minutes.
    const std::size_t fieldAt = at + key.size();
    bool digitsOnly = closeAt > fieldAt;
    for (std::size_t i = fieldAt; digitsOnly && i < closeAt; ++i)
      digitsOnly = text[i] >= '0' && text[i] <= '9';
    if (!digitsOnly) {
      start = at + 1;
      continue;
    }
    const std::string field = text.substr(fieldAt, closeAt - fieldAt);
    // Step 5: a number too large to represent counts as not below any count.
    const std::size_t significant = field.find_first_not_of('0');
    const std::string digits =
        significant == std::string::npos ? std::string() : field.substr(significant);
    const bool tooLarge = digits.size() > 19;
    const std::uint64_t n = tooLarge || digits.empty() ? 0 : std::stoull(digits);
    if (tooLarge || n >= count) {
      start = at + 1;
      continue;
    }
    // Step 6.
    const std::uint64_t index = std::uint64_t{offset} + n;
    const char* path = gnuplot.getDataFilename(index > std::numeric_limits<std::uint32_t>::max()
                                                   ? std::numeric_limits<std::uint32_t>::max()
                                                   : static_cast<std::uint32_t>(index));
    if (path == nullptr) {
      std::fprintf(stderr, "Error in convert_alias_to_filename(): Invaled index\n");
      std::fflush(stderr);
      return End::MissingFile;
    }
    // Steps 7 and 8.
    text.replace(at, closeAt + 1 - at, path);
    start = 0;
    nextCloseKnown = false;
    if (++replacements > budget || text.size() > sizeLimit) return End::Diverged;
  }
}

}  // namespace alias_literal
}  // namespace test
}  // namespace kurvana
