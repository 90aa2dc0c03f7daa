// Converters from configuration texts to typed variables.
#pragma once

#include <sstream>
#include <string>
#include <type_traits>

namespace RTC {

/// Convert `str` into `val` by formatted stream extraction: leading white space is skipped
/// and one value is taken; what follows it is ignored. False (val unchanged) when no value
/// can be extracted: an empty or non-numeric text, or a number out of the type's range.
/// For std::string the value is one word: the first run of non-white-space characters.
template <typename T>
bool stringTo(T& val, const char* str) {
  if (str == nullptr) return false;
  std::istringstream s(str);
  if constexpr (std::is_integral<T>::value && std::is_unsigned<T>::value &&
                !std::is_same<T, char>::value && !std::is_same<T, unsigned char>::value) {
    // Extraction would wrap "-1" round to the largest value: a sign makes no unsigned number.
    s >> std::ws;
    if (s.peek() == '-') return false;
  }
  T v{};
  if (!(s >> v)) return false;
  val = v;
  return true;
}

/// bool accepts true/false, yes/no, 1/0 (case-insensitive), as configuration users write them.
template <>
bool stringTo<bool>(bool& val, const char* str);

/// True when stringTo<T> takes all of `str`: it converts, and nothing but white space follows
/// the value it extracts ("2.5", "3 4" and "0x2" give an int, but not all of them).
template <typename T>
bool stringToTakesAll(const char* str) {
  T v{};
  if (!stringTo(v, str)) return false;
  std::istringstream s(str);
  if constexpr (std::is_same<T, bool>::value) {
    std::string word;  // stringTo<bool> reads one word
    s >> word;
  } else {
    s >> v;
  }
  s >> std::ws;
  return s.eof();
}

}  // namespace RTC
