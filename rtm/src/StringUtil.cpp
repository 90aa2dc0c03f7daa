// Converters from configuration texts that need more than stream extraction.
#include <rtm/StringUtil.h>

#include <kurvana/ascii.h>

namespace RTC {

template <>
bool stringTo<bool>(bool& val, const char* str) {
  if (str == nullptr) return false;
  std::string text;
  if (!stringTo<std::string>(text, str)) return false;
  const std::string word = kurvana::asciiLower(text);
  if (word == "true" || word == "yes" || word == "1") {
    val = true;
    return true;
  }
  if (word == "false" || word == "no" || word == "0") {
    val = false;
    return true;
  }
  return false;
}

}  // namespace RTC
