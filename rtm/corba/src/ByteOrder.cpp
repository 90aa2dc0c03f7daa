// The byte order of this machine and of a connector profile.
#include <rtm/corba/ByteOrder.h>

#include <cctype>
#include <cstdint>
#include <cstring>

#include <kurvana/ascii.h>

namespace RTC {
namespace corba {

ByteOrder nativeByteOrder() {
  const std::uint16_t probe = 1;
  unsigned char first;
  std::memcpy(&first, &probe, 1);
  return first == 1 ? ByteOrder::Little : ByteOrder::Big;
}

bool byteOrderFromProperty(bool have_serializer_key, const std::string& endian_value,
                           ByteOrder& order) {
  if (!have_serializer_key) {
    order = ByteOrder::Little;
    return true;
  }
  const std::string first = endian_value.substr(0, endian_value.find(','));
  // Blanks anywhere in the token are ignored, as peers write " Big " or "big ".
  std::string token;
  for (char c : first) {
    if (!std::isspace(static_cast<unsigned char>(c))) token += c;
  }
  if (kurvana::equalsIgnoreCase(token, "little")) {
    order = ByteOrder::Little;
    return true;
  }
  if (kurvana::equalsIgnoreCase(token, "big")) {
    order = ByteOrder::Big;
    return true;
  }
  return false;
}

}  // namespace corba
}  // namespace RTC
