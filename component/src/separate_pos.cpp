// separate_pos.cpp: parsing of the gpSeparatePos setting.
#include <kurvana/component/separate_pos.h>

#include <climits>

namespace {

// Decimal value of a run of digits; values beyond the int32 range saturate.
std::int32_t fieldValue(const std::string& text, std::size_t begin, std::size_t end) {
  std::int64_t v = 0;
  for (std::size_t i = begin; i < end; ++i) {
    v = v * 10 + (text[i] - '0');
    if (v > INT32_MAX) return INT32_MAX;
  }
  return static_cast<std::int32_t>(v);
}

}  // namespace

std::vector<std::int32_t> derive_separate_pos(const std::string& text, std::size_t ports,
                                              bool* valid) {
  std::vector<std::int32_t> list;
  const bool ok = text.find_first_not_of("1234567890:") == std::string::npos;
  if (valid) *valid = ok;
  if (ok) {
    // Split at colons; no field is read beyond the last port, so a huge text costs
    // no more than its length.
    std::size_t pos = 0;
    while (pos < text.size() && list.size() < ports) {
      const std::size_t colon = text.find(':', pos);
      if (colon == std::string::npos) {
        list.push_back(fieldValue(text, pos, text.size()));
        break;
      }
      list.push_back(colon == pos ? 1 : fieldValue(text, pos, colon));
      pos = colon + 1;
    }
  }
  list.resize(ports, 1);
  return list;
}
