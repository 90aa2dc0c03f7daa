// Spelling.h: what a misspelt name most likely meant, for "did you mean" lines (not installed).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace RTC {
namespace detail {

/// The number of one-character edits (insert, delete, replace, swap two neighbours) that turn
/// `a` into `b`.
std::size_t editDistance(std::string_view a, std::string_view b);

/// The candidate that `word` is most likely a typo of: the nearest one within one edit for a
/// word of 4 to 7 characters, two edits from 8 on (shorter words are too easily another
/// word); the first of equally near ones; "" when there is none or `word` is a candidate.
std::string likelyMeant(std::string_view word, const std::vector<std::string>& candidates);

}  // namespace detail
}  // namespace RTC
