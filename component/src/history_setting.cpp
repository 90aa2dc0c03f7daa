// history_setting.cpp: parsing of the pHistory setting.
#include <kurvana/component/history_setting.h>

namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// A run of digits from `pos` as a number (once above `cap`, no longer exact, but above it);
// `pos` moves past the run. False when there is no digit.
bool readWhole(const std::string& field, std::size_t& pos, std::int64_t cap, std::int64_t& out) {
  const std::size_t begin = pos;
  out = 0;
  for (; pos < field.size() && isDigit(field[pos]); ++pos) {
    if (out <= cap) out = out * 10 + (field[pos] - '0');
  }
  return pos > begin;
}

// Why a field is refused; each names the field.
std::string notAField(const std::string& field) {
  return "'" + field + "' is none of N, Nx, Ts or Tms";
}
std::string tooMany(const std::string& field) {
  return "'" + field + "' is more than " + std::to_string(kMaxHistorySamples) + " samples";
}
std::string tooLong(const std::string& field) {
  return "'" + field + "' is longer than " + std::to_string(kMaxHistorySeconds) + " s";
}

// T and its unit: whole units plus up to 9 decimals, in nanoseconds; none, with `why` set, when
// it is not one.
std::optional<std::int64_t> readWindow(const std::string& field, std::size_t pos,
                                       std::int64_t whole, std::string& why) {
  std::int64_t fraction = 0;
  int decimals = 0;
  why = notAField(field);
  if (pos < field.size() && field[pos] == '.') {
    const std::size_t begin = ++pos;
    for (; pos < field.size() && isDigit(field[pos]); ++pos) {
      if (decimals < 9) {
        fraction = fraction * 10 + (field[pos] - '0');
        ++decimals;
      }
    }
    if (pos == begin) return std::nullopt;
  }
  const std::string unit = field.substr(pos);
  std::int64_t unitNs;
  if (unit == "s") {
    unitNs = 1000000000;
  } else if (unit == "ms") {
    unitNs = 1000000;
  } else {
    return std::nullopt;
  }
  why = tooLong(field);
  if (whole > kMaxHistorySeconds * (1000000000 / unitNs)) return std::nullopt;
  // The decimals as a part of the unit; what lies below a nanosecond drops.
  std::int64_t fractionNs = fraction * unitNs;
  for (int i = 0; i < decimals; ++i) fractionNs /= 10;
  const std::int64_t windowNs = whole * unitNs + fractionNs;
  if (windowNs > kMaxHistorySeconds * 1000000000) return std::nullopt;
  if (windowNs <= 0) {
    why = "'" + field + "' is no time above 0";
    return std::nullopt;
  }
  return windowNs;
}

std::optional<HistoryField> parseField(const std::string& field, std::string& why) {
  if (field.empty()) return HistoryField{};
  std::size_t pos = 0;
  std::int64_t whole = 0;
  if (!readWhole(field, pos, kMaxHistorySeconds * 1000, whole)) {
    why = notAField(field);
    return std::nullopt;
  }
  const std::int64_t maxCount = static_cast<std::int64_t>(kMaxHistorySamples);
  if (pos == field.size()) {
    if (whole == 0) return HistoryField{};
    if (whole > maxCount) {
      why = tooMany(field);
      return std::nullopt;
    }
    return HistoryField{HistoryRule{HistoryLayout::Series, static_cast<std::size_t>(whole), -1}};
  }
  if (field.compare(pos, std::string::npos, "x") == 0) {
    if (whole < 1 || whole > maxCount) {
      why = whole < 1 ? "'" + field + "' asks for no snapshot" : tooMany(field);
      return std::nullopt;
    }
    return HistoryField{HistoryRule{HistoryLayout::Snapshots, static_cast<std::size_t>(whole), -1}};
  }
  const std::optional<std::int64_t> windowNs = readWindow(field, pos, whole, why);
  if (!windowNs) return std::nullopt;
  return HistoryField{HistoryRule{HistoryLayout::Series, kMaxHistorySamples, *windowNs}};
}

}  // namespace

std::optional<std::vector<HistoryField>> parse_history(const std::string& text, std::string* why) {
  std::vector<HistoryField> fields;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t colon = text.find(':', pos);
    if (colon == std::string::npos) colon = text.size();
    std::string reason;
    const std::optional<HistoryField> field = parseField(text.substr(pos, colon - pos), reason);
    if (!field) {
      if (why != nullptr) *why = "field " + std::to_string(fields.size() + 1) + " " + reason;
      return std::nullopt;
    }
    fields.push_back(*field);
    pos = colon + 1;
  }
  return fields;
}
