// line_parser.cpp: splitting and checking one line of numbers.
#include <kurvana/lines/line_parser.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <kurvana/ascii.h>

namespace kurvana {
namespace lines {
namespace {

bool isBlank(char c) {
  return isAsciiLineBlank(c);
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

// What an element type takes, from its numeric limits.
struct ElementRange {
  bool whole = false;  // integers only
  double lowest = 0.0;
  double highest = 0.0;
};

ElementRange rangeOf(RTC::SampleKind kind) {
  ElementRange range;
  RTC::forSampleType<RTC::RuntimeSampleTypes>(&RTC::sampleType(kind), [&](auto sample) {
    using Element = typename RTC::SampleTraits<typename decltype(sample)::type>::element;
    range.whole = std::numeric_limits<Element>::is_integer;
    range.lowest = static_cast<double>(std::numeric_limits<Element>::lowest());
    range.highest = static_cast<double>(std::numeric_limits<Element>::max());
  });
  return range;
}

// The text as a finite double; false with `error` set when it is none.
bool readFinite(std::string_view token, double& value, std::string& error) {
  const std::string text(token);  // strtod needs the terminating NUL
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || end == text.c_str()) {
    error = quoted(token) + " is not a number";
    return false;
  }
  // "nan" is a missing value: it goes on as one, and a plot shows a gap there.
  if (std::isnan(v)) {
    value = v;
    return true;
  }
  if (!std::isfinite(v) && errno != ERANGE) {
    error = quoted(token) + " is not a finite number";
    return false;
  }
  if (errno == ERANGE && std::fabs(v) == HUGE_VAL) {
    error = quoted(token) + " is out of range";
    return false;
  }
  value = v;
  return true;
}

// One number; false with `error` set when it is no number or does not fit `kind`.
bool parseNumber(std::string_view token, RTC::SampleKind kind, double& value, std::string& error) {
  double v = 0.0;
  if (!readFinite(token, v, error)) return false;
  const ElementRange range = rangeOf(kind);
  const char* typeName = RTC::sampleType(kind).name;
  if (range.whole && (std::isnan(v) || v != std::floor(v))) {
    error = quoted(token) + " is not a whole number, as " + typeName + " needs";
    return false;
  }
  if (v < range.lowest || v > range.highest) {
    error = quoted(token) + " is out of range for " + typeName;
    return false;
  }
  value = v;
  return true;
}

}  // namespace

std::size_t countFields(std::string_view line) {
  std::size_t fields = 0;
  bool inField = false;
  for (const char c : line) {
    const bool separator = isBlank(c) || c == ',';
    if (!separator && !inField) ++fields;
    inField = !separator;
  }
  return fields;
}

LineKind parseLine(std::string_view line, RTC::SampleKind kind, std::vector<double>& values,
                   std::string& error) {
  values.clear();
  std::size_t pos = 0;
  const std::size_t n = line.size();
  while (pos < n && isBlank(line[pos])) ++pos;
  if (pos == n || line[pos] == '#') return LineKind::Skip;

  bool needValue = true;  // at the start and after a comma
  bool afterComma = false;
  while (pos < n) {
    const char c = line[pos];
    if (isBlank(c)) {
      ++pos;
      continue;
    }
    if (c == ',') {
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
    const std::size_t begin = pos;
    while (pos < n && !isBlank(line[pos]) && line[pos] != ',') ++pos;
    double v = 0.0;
    if (!parseNumber(line.substr(begin, pos - begin), kind, v, error)) return LineKind::Malformed;
    values.push_back(v);
    needValue = false;
    afterComma = false;
  }
  if (afterComma) {
    error = "empty field after the last comma";
    return LineKind::Malformed;
  }
  return LineKind::Sample;
}

}  // namespace lines
}  // namespace kurvana
