// line_parser.cpp: splitting and checking one line of numbers.
#include "line_parser.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>

namespace line_source {
namespace {

bool isBlank(char c) {
  // '\r' is included, so the line ends of CRLF files do not stick to the last number.
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// A field as it appears in a message, cut short when long.
std::string quoted(std::string_view token) {
  constexpr std::size_t kShown = 40;
  std::string out = "'";
  if (token.size() > kShown) {
    out.append(token.substr(0, kShown));
    out += "...";
  } else {
    out.append(token);
  }
  out += "'";
  return out;
}

// One number; false with `error` set when it is no number or does not fit the family.
bool parseNumber(std::string_view token, Family family, double& value, std::string& error) {
  const std::string text(token);  // strtod needs the terminating NUL
  char* end = nullptr;
  // strtod sets errno on a range error but does not reset it on success, so an old ERANGE would be
  // mistaken for one of this number.
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  // The whole token must be used up: "12abc" stops after "12" and is refused.
  if (end != text.c_str() + text.size() || end == text.c_str()) {
    error = quoted(token) + " is not a number";
    return false;
  }
  // Catches "inf" and "nan" written out. An overflow such as "1e999" also gives infinity, but with
  // ERANGE, and gets the message below.
  if (!std::isfinite(v) && errno != ERANGE) {
    error = quoted(token) + " is not a finite number";
    return false;
  }
  // ERANGE alone is not enough, since underflow may set it too: "1e-400" is accepted as zero or a
  // value next to it.
  if (errno == ERANGE && std::fabs(v) == HUGE_VAL) {
    error = quoted(token) + " is out of range";
    return false;
  }
  switch (family) {
    case Family::Short:
    case Family::Long: {
      // The value counts, not the spelling: "3.0" and "1e3" pass, "1.5" does not.
      if (v != std::floor(v)) {
        error = quoted(token) + " is not a whole number, as " + familyTypeName(family) + " needs";
        return false;
      }
      // A double holds these bounds exactly, so the comparison is exact: 32767 fits Short, 32768
      // does not.
      const double lo = family == Family::Short ? -32768.0 : -2147483648.0;
      const double hi = family == Family::Short ? 32767.0 : 2147483647.0;
      if (v < lo || v > hi) {
        error = quoted(token) + " is out of range for " + familyTypeName(family);
        return false;
      }
      break;
    }
    case Family::Float:
      // Only the range is checked, not precision: "0.1" passes, "1e39" fails.
      if (std::fabs(v) > static_cast<double>(FLT_MAX)) {
        error = quoted(token) + " is out of range for " + familyTypeName(family);
        return false;
      }
      break;
    case Family::Double:
      break;
  }
  value = v;
  return true;
}

}  // namespace

// The match is exact and case-sensitive; `family` keeps its value when the name is unknown.
bool familyFromName(const std::string& name, Family& family) {
  if (name == "short") {
    family = Family::Short;
  } else if (name == "long") {
    family = Family::Long;
  } else if (name == "float") {
    family = Family::Float;
  } else if (name == "double") {
    family = Family::Double;
  } else {
    return false;
  }
  return true;
}

const char* familyTypeName(Family family) {
  switch (family) {
    case Family::Short:
      return "TimedShortSeq";
    case Family::Long:
      return "TimedLongSeq";
    case Family::Float:
      return "TimedFloatSeq";
    case Family::Double:
      return "TimedDoubleSeq";
  }
  return "";
}

LineKind parseLine(std::string_view line, Family family, std::vector<double>& values,
                   std::string& error) {
  // A malformed line leaves the numbers before the error in `values`, so they are a sample only
  // when Sample is returned.
  values.clear();
  std::size_t pos = 0;
  const std::size_t n = line.size();
  while (pos < n && isBlank(line[pos])) ++pos;
  // '#' starts a comment only as the first non-blank character; in "1 # x" it is a field and fails
  // as a number.
  if (pos == n || line[pos] == '#') return LineKind::Skip;

  bool needValue = true;  // at the start and after a comma
  bool afterComma = false;
  while (pos < n) {
    const char c = line[pos];
    // Blanks leave both flags alone, so "1 , 2" reads like "1,2".
    if (isBlank(c)) {
      ++pos;
      continue;
    }
    if (c == ',') {
      // In "1,,2" the first comma sets needValue and the second finds it still set. In ",1" it is
      // set from the start.
      if (needValue) {
        error = values.empty() && !afterComma ? "empty field before the first comma"
                                              : "empty field between two commas";
        return LineKind::Malformed;
      }
      needValue = true;
      afterComma = true;
      ++pos;
      continue;
    }
    // The current character is neither blank nor comma, so the token has at least one character
    // and the loop advances.
    const std::size_t begin = pos;
    while (pos < n && !isBlank(line[pos]) && line[pos] != ',') ++pos;
    double v = 0.0;
    if (!parseNumber(line.substr(begin, pos - begin), family, v, error)) return LineKind::Malformed;
    values.push_back(v);
    needValue = false;
    afterComma = false;
  }
  // Tests afterComma, which blanks do not reset, so "1, " is refused just like "1,".
  if (afterComma) {
    error = "empty field after the last comma";
    return LineKind::Malformed;
  }
  return LineKind::Sample;
}

}  // namespace line_source
