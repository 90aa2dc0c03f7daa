// number_format.h: the text of one number in a data file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kurvana::driver::detail {

/// Room that one formatted value always fits in, with a blank and a line feed after it
/// ("-2.22507e-308", "-2147483648").
constexpr std::size_t kMaxFormattedValue = 32;

/// Writes `value` as a default-state std::ostream writes it (%g at precision 6, a full stop
/// whatever the locale) to `first`, which has room for kMaxFormattedValue bytes before `last`.
/// @return the end of what was written.
char* format_value(char* first, char* last, double value);
/// As above for an integer: plain decimal.
char* format_value(char* first, char* last, std::int32_t value);

}  // namespace kurvana::driver::detail
