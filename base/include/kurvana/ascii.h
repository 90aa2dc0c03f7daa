// ascii.h: locale-independent ASCII helpers for configuration words and protocol tokens.
#pragma once

#include <string>
#include <string_view>

namespace kurvana {

// Named character sets, for find_first_of and the tests below. Each set keeps its meaning where
// it is used: a blank separates words on one line; white space also ends lines.
/// Blanks between the words of one line of a script or a directive: space and tab.
inline constexpr char kAsciiBlanks[] = " \t";
/// Blanks between the numbers of a data line: also a carriage return of a CRLF line end and
/// the two rare vertical blanks.
inline constexpr char kAsciiLineBlanks[] = " \t\r\v\f";
/// All ASCII white space: the line blanks and the line feed.
inline constexpr char kAsciiWhitespace[] = " \t\r\n\f\v";

/// True when `c` is one of the characters of `set` (a NUL-terminated character set above).
constexpr bool inAsciiSet(char c, const char* set) noexcept {
  for (; *set != '\0'; ++set)
    if (*set == c) return true;
  return false;
}
/// True for a space or a tab.
constexpr bool isAsciiBlank(char c) noexcept {
  return inAsciiSet(c, kAsciiBlanks);
}
/// True for one of kAsciiLineBlanks, without a walk over the set: the parsers of data lines ask
/// it of every character.
constexpr bool isAsciiLineBlank(char c) noexcept {
  return c == ' ' || (c >= '\t' && c <= '\r' && c != '\n');
}
/// True for an ASCII decimal digit.
constexpr bool isAsciiDigit(char c) noexcept {
  return c >= '0' && c <= '9';
}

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

/// `text` without the leading and trailing characters of `set` (one of the sets above).
std::string_view trimAscii(std::string_view text, const char* set) noexcept;
/// `text` without the leading characters of `set`.
std::string_view trimAsciiLeft(std::string_view text, const char* set) noexcept;
/// `text` without the trailing characters of `set`.
std::string_view trimAsciiRight(std::string_view text, const char* set) noexcept;

}  // namespace kurvana
