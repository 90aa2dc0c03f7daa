// number_format.cpp: numbers in data files, byte for byte as a default-state std::ostream writes
// them.
#include "number_format.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Numbers are written with the bytes of a default-state std::ostream: %g at precision 6 for doubles
// ("-nan", "-0" and "inf" included), plain decimal for integers; always a full stop, whatever the
// locale. std::to_chars (general, 6) gives exactly that; the fast path here gives the same bytes
// about three times faster for the common doubles and leaves every doubtful case to it.

namespace kurvana::driver::detail {
namespace {

const char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// 10^i for i in [-300, 300], each correctly rounded (strtod), indexed from the middle.
const double* powers_of_ten() {
  static const std::array<double, 601> table = [] {
    std::array<double, 601> t{};
    char text[8];
    for (int i = -300; i <= 300; ++i) {
      std::snprintf(text, sizeof text, "1e%d", i);
      t[static_cast<std::size_t>(i + 300)] = std::strtod(text, nullptr);
    }
    return t;
  }();
  return table.data() + 300;
}

char* format_exactly(char* first, char* last, double value) {
  return std::to_chars(first, last, value, std::chars_format::general, 6).ptr;
}

}  // namespace

// Six significant digits d and the decimal exponent k of |value| come from one multiplication by
// 10^(5-k): m = |value| * 10^(5-k) lies in [1e5, 1e6) and is off the exact product by less than
// 1e-9 (two roundings of relative size 2^-53). Rounding m to an integer then gives the exact
// result unless m is near a half: those values, and zeros, denormals, values beyond 1e+-289,
// infinities and NaNs, go to std::to_chars.
char* format_value(char* first, char* last, double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const int biased = static_cast<int>((bits >> 52) & 0x7ff);
  if (biased < 64 || biased > 1986) return format_exactly(first, last, value);
  const double magnitude = std::fabs(value);
  int k = ((biased - 1023) * 78913) >> 18;  // floor(e2 * log10(2)): the exponent or one below
  const double* const tens = powers_of_ten();
  double m = magnitude * tens[5 - k];
  if (m >= 1e6) {
    ++k;
    m = magnitude * tens[5 - k];
  }
  if (m < 1e5 || m >= 1e6) return format_exactly(first, last, value);
  const double whole = std::floor(m);
  const double fraction = m - whole;
  if (std::fabs(fraction - 0.5) < 1e-6) return format_exactly(first, last, value);
  std::uint32_t d = static_cast<std::uint32_t>(whole) + (fraction > 0.5 ? 1u : 0u);
  if (d == 1000000) {
    d = 100000;
    ++k;
  }
  char digits[6];
  std::memcpy(digits + 4, kDigitPairs + (d % 100) * 2, 2);
  d /= 100;
  std::memcpy(digits + 2, kDigitPairs + (d % 100) * 2, 2);
  d /= 100;
  std::memcpy(digits, kDigitPairs + d * 2, 2);
  int significant = 6;
  while (significant > 1 && digits[significant - 1] == '0') --significant;

  char* out = first;
  if ((bits >> 63) != 0) *out++ = '-';
  if (k >= -4 && k < 6) {  // fixed notation, trailing zeros of the fraction dropped
    if (k >= 0) {
      const int integral = k + 1;
      std::memcpy(out, digits, static_cast<std::size_t>(integral));
      out += integral;
      if (significant > integral) {
        *out++ = '.';
        std::memcpy(out, digits + integral, static_cast<std::size_t>(significant - integral));
        out += significant - integral;
      }
    } else {
      *out++ = '0';
      *out++ = '.';
      for (int i = -1; i > k; --i) *out++ = '0';
      std::memcpy(out, digits, static_cast<std::size_t>(significant));
      out += significant;
    }
    return out;
  }
  *out++ = digits[0];  // scientific notation, at least two exponent digits
  if (significant > 1) {
    *out++ = '.';
    std::memcpy(out, digits + 1, static_cast<std::size_t>(significant - 1));
    out += significant - 1;
  }
  *out++ = 'e';
  *out++ = k < 0 ? '-' : '+';
  const int exponent = k < 0 ? -k : k;
  if (exponent >= 100) *out++ = static_cast<char>('0' + exponent / 100);
  std::memcpy(out, kDigitPairs + (exponent % 100) * 2, 2);
  return out + 2;
}

char* format_value(char* first, char* last, std::int32_t value) {
  return std::to_chars(first, last, value).ptr;
}

}  // namespace kurvana::driver::detail
