// number_format.h: the text of numbers in data files.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kurvana::driver::detail {

/// Room that format_value() and format_seconds() need at `first`. A value's text is at most 24
/// characters ("-2.2250738585072014e-308", "-0.00012345678901234567", "-2147483648"), and one
/// blank and one line feed after it fit as well; the formatter stores whole blocks of 20 bytes
/// and needs the rest.
constexpr std::size_t kMaxFormattedValue = 48;

/// Writes `value` as the shortest digits that read back as the same double (of those, the nearest
/// to it), a full stop whatever the locale, to `first`, which has room for kMaxFormattedValue
/// bytes before `last`.
/// Fixed notation for zero and for magnitudes from 1e-4 up to below 1e17 ("1700000000", "0.1",
/// "0.0001"), scientific otherwise ("1e-05", "1e+17", at least two exponent digits); "inf",
/// "-inf", "nan", "-nan" and "-0" as a default-state std::ostream writes them.
/// @return the end of what was written.
char* format_value(char* first, char* last, double value);
/// As above with the shortest digits that read back as the same float.
char* format_value(char* first, char* last, float value);
/// As above for an integer: plain decimal.
char* format_value(char* first, char* last, std::int32_t value);

/// Writes `ns` nanoseconds as seconds with six decimals, rounded to the microsecond (half away
/// from zero): "0.000000", "12.250000", "-0.500000". Needs kMaxFormattedValue bytes of room.
/// @return the end of what was written.
char* format_seconds(char* first, std::int64_t ns);

/// The plain layout of a sample's values: each value followed by a blank, a line feed after
/// every `columns`-th value (below 1 counts as 1).
class ValueLayout {
 public:
  explicit ValueLayout(std::int32_t columns) : m_columns(columns < 1 ? 1 : columns) {}

  /// Writes one value and what follows it; `out` has room for kMaxFormattedValue bytes.
  template <typename T>
  char* put(char* out, T value) {
    out = format_value(out, out + kMaxFormattedValue, value);
    *out++ = ' ';
    if (++m_column == m_columns) {
      *out++ = '\n';
      m_column = 0;
    }
    return out;
  }

  /// True when the last value written ended its line (or nothing was written).
  bool atLineStart() const { return m_column == 0; }

 private:
  std::int32_t m_columns;
  std::int32_t m_column = 0;
};

}  // namespace kurvana::driver::detail
