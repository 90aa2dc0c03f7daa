// ascii.h: locale-independent ASCII helpers for configuration words and protocol tokens.
#pragma once

#include <string>
#include <string_view>

namespace kurvana {

/// `c` in lower case when it is an ASCII capital letter, else `c` unchanged.
constexpr char asciiToLower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

/// `text` with every ASCII capital letter in lower case.
std::string asciiLower(std::string_view text);

/// True when `a` and `b` are equal ignoring ASCII case.
bool equalsIgnoreCase(std::string_view a, std::string_view b) noexcept;

/// `text` without leading and trailing blanks, tabs, carriage returns and line feeds.
std::string_view trimAscii(std::string_view text) noexcept;

}  // namespace kurvana
