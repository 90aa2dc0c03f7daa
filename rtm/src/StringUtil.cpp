// Converters from configuration texts that need more than stream extraction.
#include <rtm/StringUtil.h>

#include <cctype>

namespace RTC {

template <>
bool stringTo<bool>(bool& val, const char* str) {
  if (str == nullptr) return false;
  std::string word;
  if (!stringTo<std::string>(word, str)) return false;
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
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
