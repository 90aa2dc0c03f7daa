// Spelling.cpp: edit distance and the nearest candidate.
#include "Spelling.h"

#include <algorithm>

namespace RTC {
namespace detail {

// After round i, cell j holds the edits that turn the first i characters of `a` into the first j
// of `b`.
std::size_t editDistance(std::string_view a, std::string_view b) {
  // Three rows of the optimal-string-alignment table: the one before last for the swaps.
  std::vector<std::size_t> before(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) last[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + cost});
      // A swap of neighbours costs one edit on top of the cell two rows up and two columns back:
      // "ab" to "ba" gives 1, not 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        row[j] = std::min(row[j], before[j - 2] + 1);
    }
    // Rotates the rows without copying, so the finished one is in `last`, also for the return.
    before.swap(last);
    last.swap(row);
  }
  return last[b.size()];
}

std::string likelyMeant(std::string_view word, const std::vector<std::string>& candidates) {
  const std::size_t allowed = word.size() >= 8 ? 2 : word.size() >= 4 ? 1 : 0;
  if (allowed == 0) return std::string();
  std::string best;
  // Starting one above the limit makes the strict comparison reject candidates too far away.
  std::size_t bestDistance = allowed + 1;
  for (const std::string& c : candidates) {
    const std::size_t d = editDistance(word, c);
    if (d == 0) return std::string();
    if (d < bestDistance) {
      bestDistance = d;
      best = c;
    }
  }
  return best;
}

}  // namespace detail
}  // namespace RTC
