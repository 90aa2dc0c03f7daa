// number_format.cpp: numbers in data files, as the shortest text that reads back as the same value.
#include "number_format.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

// The digits are the fewest that read back as the same float or double, and of those the
// nearest to it: what std::to_chars without a precision gives. std::to_chars is the reference
// here, but it took twice as long as the six-digit formatter this one replaced, so the digits
// are found by a shorter road (below) that hands every case it cannot settle for certain to
// std::to_chars. The notation is ours, as %g chooses it at the precision a double needs (17):
// fixed for decimal exponents -4 to 16, scientific beyond. std::to_chars left to itself picks the
// shorter notation, which spells 100000 as "1e+05" and an epoch second 1700000000 as "1.7e+09".
//
// The road: a finite v > 0 is c * 2^q (c an integer). Every real number in the interval
// [(c - 1/2) * 2^q, (c + 1/2) * 2^q] reads back as v (the lower half-gap is 2^(q-2) when c is the
// smallest significand of its binade). Scaled by 10^-k, chosen so that the interval is 7.5 to 100
// units wide, its end points and v are computed as 64.64 fixed-point numbers from a 128-bit
// approximation of 10^-k, off by less than 2 units of the fraction. The integers between the end
// points are the candidates; while the interval holds a multiple of ten, one digit fewer will do
// (k + 1). The shortest candidates left, the one nearest to v wins. Whenever an end point or a
// tie lies too close to an integer or a half for the error to be ruled out, std::to_chars
// decides instead.

namespace kurvana::driver::detail {
namespace {

// GCC and Clang have it on 64-bit targets; __extension__ keeps -Wpedantic quiet.
__extension__ typedef unsigned __int128 u128;

const char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

constexpr std::uint64_t kPow10[] = {1ull,
                                    10ull,
                                    100ull,
                                    1000ull,
                                    10000ull,
                                    100000ull,
                                    1000000ull,
                                    10000000ull,
                                    100000000ull,
                                    1000000000ull,
                                    10000000000ull,
                                    100000000000ull,
                                    1000000000000ull,
                                    10000000000000ull,
                                    100000000000000ull,
                                    1000000000000000ull,
                                    10000000000000000ull,
                                    100000000000000000ull,
                                    1000000000000000000ull,
                                    10000000000000000000ull};

// 10^e for e in [kMinE, kMaxE] as g * 2^b: g a 128-bit integer in [2^127, 2^128], at most one
// above the exact 10^e * 2^-b. Made once, exactly, with a little big-number arithmetic.
constexpr int kMinE = -300;
constexpr int kMaxE = 330;

struct Power {
  u128 g;
  int b;
};

// An unsigned big number in 32-bit limbs, least significant first.
class Big {
 public:
  explicit Big(std::size_t limbs) : m_limbs(limbs, 0) {}
  void setBit(std::size_t bit) { m_limbs[bit / 32] |= 1u << (bit % 32); }
  void multiplyBy10() {
    std::uint64_t carry = 0;
    for (std::uint32_t& limb : m_limbs) {
      const std::uint64_t x = std::uint64_t{limb} * 10 + carry;
      limb = static_cast<std::uint32_t>(x);
      carry = x >> 32;
    }
  }
  void divideBy10() {
    std::uint64_t rest = 0;
    for (std::size_t i = m_limbs.size(); i-- > 0;) {
      const std::uint64_t x = (rest << 32) | m_limbs[i];
      m_limbs[i] = static_cast<std::uint32_t>(x / 10);
      rest = x % 10;
    }
  }
  int bitLength() const {
    for (std::size_t i = m_limbs.size(); i-- > 0;) {
      if (m_limbs[i] != 0) return static_cast<int>(i * 32) + 32 - __builtin_clz(m_limbs[i]);
    }
    return 0;
  }
  // floor(this / 2^shift) when shift >= 0, this * 2^-shift otherwise; 128 bits must hold it.
  u128 shifted(int shift) const {
    u128 out = 0;
    for (int bit = 127; bit >= 0; --bit) {
      const int from = bit + shift;
      if (from >= 0 && from < static_cast<int>(m_limbs.size() * 32) &&
          ((m_limbs[static_cast<std::size_t>(from / 32)] >> (from % 32)) & 1u) != 0)
        out |= u128{1} << bit;
    }
    return out;
  }

 private:
  std::vector<std::uint32_t> m_limbs;
};

const Power* powers() {
  static const std::array<Power, kMaxE - kMinE + 1> table = [] {
    std::array<Power, kMaxE - kMinE + 1> t{};
    constexpr int kBits = 1280;   // 2^1280 / 10^300 still has more than 128 bits
    Big ten(kBits / 32 + 4);      // 10^n
    Big inverse(kBits / 32 + 1);  // floor(2^kBits / 10^n)
    ten.setBit(0);
    inverse.setBit(kBits);
    for (int n = 0; n <= kMaxE || n <= -kMinE; ++n) {
      const int length = ten.bitLength();
      if (n <= kMaxE) {  // 10^n ~ g * 2^(length - 128)
        t[static_cast<std::size_t>(n - kMinE)] = Power{ten.shifted(length - 128) + 1, length - 128};
      }
      if (n >= 1 && -n >= kMinE) {  // 10^-n ~ g * 2^-(127 + length)
        const int a = 127 + length;
        t[static_cast<std::size_t>(-n - kMinE)] = Power{inverse.shifted(kBits - a) + 1, -a};
      }
      ten.multiplyBy10();
      inverse.divideBy10();
    }
    return t;
  }();
  return table.data() - kMinE;
}

// A 192-bit unsigned number, least significant word first.
struct Wide {
  std::uint64_t w0, w1, w2;
};

Wide multiply(u128 g, std::uint64_t n) {
  const u128 low = u128{n} * static_cast<std::uint64_t>(g);
  const u128 high = u128{n} * static_cast<std::uint64_t>(g >> 64);
  const u128 middle = (low >> 64) + static_cast<std::uint64_t>(high);
  return Wide{static_cast<std::uint64_t>(low), static_cast<std::uint64_t>(middle),
              static_cast<std::uint64_t>(high >> 64) + static_cast<std::uint64_t>(middle >> 64)};
}

// x + y; cannot overflow the 192 bits in use.
Wide add(const Wide& x, u128 y) {
  const u128 low = (u128{x.w1} << 64 | x.w0) + y;
  return Wide{static_cast<std::uint64_t>(low), static_cast<std::uint64_t>(low >> 64),
              x.w2 + (low < y ? 1u : 0u)};
}

// x - y, x >= y.
Wide subtract(const Wide& x, u128 y) {
  const u128 low = u128{x.w1} << 64 | x.w0;
  const u128 difference = low - y;
  return Wide{static_cast<std::uint64_t>(difference), static_cast<std::uint64_t>(difference >> 64),
              x.w2 - (low < y ? 1u : 0u)};
}

// A 64.64 fixed-point number.
struct Fixed {
  std::uint64_t whole;
  std::uint64_t fraction;
};

// x / 2^shift as fixed point, 0 < shift < 64; false when the whole part does not fit.
bool toFixed(const Wide& x, int shift, Fixed& out) {
  if ((x.w2 >> shift) != 0) return false;
  out.fraction = (x.w1 << (64 - shift)) | (x.w0 >> shift);
  out.whole = (x.w2 << (64 - shift)) | (x.w1 >> shift);
  return true;
}

// The fraction lies so near an integer that the error could put it on either side.
bool nearInteger(const Fixed& x) {
  constexpr std::uint64_t kMargin = 8;
  return x.fraction < kMargin || x.fraction > ~std::uint64_t{0} - kMargin;
}

// Drops the last `Digits` digits from [lo, hi] when a multiple of 10^Digits lies in it.
template <int Digits>
bool dropDigits(std::uint64_t& lo, std::uint64_t& hi, int& removed) {
  constexpr std::uint64_t kUnit = kPow10[Digits];
  const std::uint64_t nlo = (lo + (kUnit - 1)) / kUnit;  // lo is below 2^62: no overflow
  const std::uint64_t nhi = hi / kUnit;
  if (nlo > nhi) return false;
  lo = nlo;
  hi = nhi;
  removed += Digits;
  return true;
}

// The shortest digits of c * 2^q (c > 0) that read back as the same value, and the nearest of
// them: value = digits * 10^exponent. False when this road cannot be sure.
bool shortestDigits(std::uint64_t c, int q, bool irregular, std::uint64_t& digits, int& exponent) {
  const int k = ((q * 78913) >> 18) - 1;  // floor(q * log10(2)) - 1: 7.5 to 100 units wide
  if (-k < kMinE || -k > kMaxE) return false;
  const Power& p = powers()[-k];
  // n * g * 2^(q - 2 + b) is n * 2^(q-2) * 10^-k; with 64 bits of fraction, a shift right by:
  const int shift = -62 - q - p.b;
  if (shift < 1 || shift > 63) return false;
  // v is 4c units of 2^(q-2); the end points lie 2 above and 2 (1 when irregular) below it.
  // (g may need all 128 bits, so 2g is added as g twice.)
  const Wide center = multiply(p.g, 4 * c);
  const Wide below = subtract(center, p.g);
  Fixed lower, upper;
  if (!toFixed(irregular ? below : subtract(below, p.g), shift, lower) ||
      !toFixed(add(add(center, p.g), p.g), shift, upper))
    return false;
  // Away from integers, an end point is never a candidate itself, included or not.
  if (nearInteger(lower) || nearInteger(upper)) return false;
  std::uint64_t lo = lower.whole + 1;
  std::uint64_t hi = upper.whole;
  if (lo > hi) return false;
  // The most digits that can go: a value of 17 digits loses at most one of the 18 here; the
  // others lose up to 31 more, found by halves.
  int removed = 0;
  if (dropDigits<1>(lo, hi, removed) && dropDigits<1>(lo, hi, removed)) {
    dropDigits<16>(lo, hi, removed);
    dropDigits<8>(lo, hi, removed);
    dropDigits<4>(lo, hi, removed);
    dropDigits<2>(lo, hi, removed);
    dropDigits<1>(lo, hi, removed);
  }
  std::uint64_t d = lo;
  if (lo != hi) {  // the candidate nearest to v: value / 10^removed, rounded
    Fixed value{};
    if (!toFixed(center, shift, value)) return false;  // below the upper end: cannot fail
    std::uint64_t quotient, rest, unit;
    if (removed == 0) {
      quotient = value.whole, rest = 0, unit = 1;
    } else if (removed == 1) {
      quotient = value.whole / 10, rest = value.whole % 10, unit = 10;
    } else if (removed < 20) {
      unit = kPow10[removed];
      quotient = value.whole / unit, rest = value.whole % unit;
    } else {
      return false;
    }
    const u128 twice = (u128{rest} << 65) + (u128{value.fraction} << 1);
    const u128 half = u128{unit} << 64;
    const u128 distance = twice > half ? twice - half : half - twice;
    if (distance < 32) return false;  // a tie, or too near one to tell
    d = quotient + (twice > half ? 1 : 0);
    if (d < lo) d = lo;
    if (d > hi) d = hi;
  }
  digits = d;
  exponent = k + removed;
  return true;
}

void put4(char* out, std::uint32_t x) {
  std::memcpy(out, kDigitPairs + (x / 100) * 2, 2);
  std::memcpy(out + 2, kDigitPairs + (x % 100) * 2, 2);
}

void put8(char* out, std::uint32_t x) {
  put4(out, x / 10000);
  put4(out + 4, x % 10000);
}

// The digits of `d` (above 0): `count` of them, ending at text + 20; text has 40 bytes, so
// that 20 bytes can be copied from any digit on.
int renderDigits(char* text, std::uint64_t d) {
  const std::uint64_t rest = d % 10000000000000000ull;
  if (d >= 10000000000000000ull) put4(text, static_cast<std::uint32_t>(d / 10000000000000000ull));
  put8(text + 4, static_cast<std::uint32_t>(rest / 100000000));
  put8(text + 12, static_cast<std::uint32_t>(rest % 100000000));
  const int bits = 64 - __builtin_clzll(d);
  const int guess = (bits * 1233) >> 12;  // floor(bits * log10(2))
  return guess - (d < kPow10[guess] ? 1 : 0) + 1;
}

// Writes `digits` (more than 0) * 10^exponent in the notation chosen above. Whole blocks of 20
// bytes are copied, so `out` needs kMaxFormattedValue bytes of room.
char* layOut(char* out, std::uint64_t digits, int exponent) {
  char text[40] = {};
  const int count = renderDigits(text, digits);
  const char* const first = text + 20 - count;
  const int decimal = count - 1 + exponent;  // the exponent of the leading digit
  if (decimal >= -4 && decimal < 17) {
    if (exponent >= 0) {  // a whole number: its digits, then zeros
      std::memcpy(out, first, 20);
      if (exponent > 0) std::memset(out + count, '0', static_cast<std::size_t>(exponent));
      return out + count + exponent;
    }
    if (decimal >= 0) {  // digits, a full stop, more digits
      const int whole = decimal + 1;
      std::memcpy(out, first, 20);
      out[whole] = '.';
      std::memcpy(out + whole + 1, first + whole, 20);
      return out + count + 1;
    }
    std::memcpy(out, "0.0000", 6);  // below one: "0.", zeros, the digits
    out += 1 - decimal;
    std::memcpy(out, first, 20);
    return out + count;
  }
  out[0] = first[0];  // d.ddd, then at least two exponent digits
  if (count > 1) {
    out[1] = '.';
    std::memcpy(out + 2, first + 1, 20);
    out += count + 1;
  } else {
    out += 1;
  }
  *out++ = 'e';
  *out++ = decimal < 0 ? '-' : '+';
  const int magnitude = decimal < 0 ? -decimal : decimal;
  if (magnitude >= 100) *out++ = static_cast<char>('0' + magnitude / 100);
  std::memcpy(out, kDigitPairs + (magnitude % 100) * 2, 2);
  return out + 2;
}

// The reference, for what the road above leaves: its shortest digits (the scientific notation of
// std::to_chars gives them; its fixed one writes a whole number with all its exact digits), laid
// out as the rest.
template <typename T>
char* formatExactly(char* first, char* last, T value) {
  if (value == 0 || !std::isfinite(value)) return std::to_chars(first, last, value).ptr;
  char text[40];
  const std::to_chars_result r =
      std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
  const char* const e = static_cast<const char*>(std::memchr(text, 'e', sizeof text));
  std::uint64_t digits = 0;
  int count = 0;
  for (const char* p = text; p != e; ++p) {
    if (*p >= '0' && *p <= '9') {
      digits = digits * 10 + static_cast<std::uint64_t>(*p - '0');
      ++count;
    }
  }
  int decimal = 0;
  std::from_chars(e + (e[1] == '+' ? 2 : 1), r.ptr, decimal);
  if (value < 0) *first++ = '-';
  return layOut(first, digits, decimal - count + 1);
}

template <typename T, typename Bits, int kMantissaBits, int kExponentBias>
char* formatShortest(char* first, char* last, T value) {
  constexpr int kExponentBits = static_cast<int>(sizeof(Bits) * 8) - 1 - kMantissaBits;
  constexpr int kMaxBiased = (1 << kExponentBits) - 1;
  Bits bits;
  std::memcpy(&bits, &value, sizeof bits);
  const int biased = static_cast<int>((bits >> kMantissaBits) & Bits{kMaxBiased});
  const Bits fraction = bits & ((Bits{1} << kMantissaBits) - 1);
  if (biased != 0 && biased != kMaxBiased) {
    const std::uint64_t c = static_cast<std::uint64_t>(fraction | (Bits{1} << kMantissaBits));
    const int q = biased - kExponentBias - kMantissaBits;
    char* out = first;
    if ((bits >> (sizeof(Bits) * 8 - 1)) != 0) *out++ = '-';
    // A whole number below 2^(kMantissaBits + 1): its own digits, no fewer of them read back.
    if (q <= 0 && q > -64 && (c & ((std::uint64_t{1} << -q) - 1)) == 0)
      return layOut(out, c >> -q, 0);
    std::uint64_t digits;
    int exponent;
    if (shortestDigits(c, q, fraction == 0 && biased > 1, digits, exponent))
      return layOut(out, digits, exponent);
  }
  // Zeros, denormals, infinities, NaNs, and whatever the road left.
  return formatExactly(first, last, value);
}

}  // namespace

char* format_value(char* first, char* last, double value) {
  return formatShortest<double, std::uint64_t, 52, 1023>(first, last, value);
}

char* format_value(char* first, char* last, float value) {
  return formatShortest<float, std::uint32_t, 23, 127>(first, last, value);
}

char* format_value(char* first, char* last, std::int32_t value) {
  return std::to_chars(first, last, value).ptr;
}

char* format_seconds(char* first, std::int64_t ns) {
  // In unsigned arithmetic, where the magnitude of INT64_MIN still fits.
  const std::uint64_t magnitude =
      ns < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(ns) : static_cast<std::uint64_t>(ns);
  const std::uint64_t micros = magnitude / 1000 + (magnitude % 1000 >= 500 ? 1 : 0);
  char* out = first;
  if (ns < 0 && micros != 0) *out++ = '-';
  out = std::to_chars(out, out + 20, micros / 1000000).ptr;
  *out++ = '.';
  std::uint32_t fraction = static_cast<std::uint32_t>(micros % 1000000);
  for (int i = 5; i >= 0; --i) {
    out[i] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  return out + 6;
}

}  // namespace kurvana::driver::detail
