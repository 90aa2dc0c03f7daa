// The byte order of samples on a connection: agreed in the connector profile, not written
// in the bytes.
#pragma once

#include <string>

namespace RTC {
namespace corba {

enum class ByteOrder { Little, Big };

/// The byte order of this machine.
ByteOrder nativeByteOrder();

/// The byte order a connector profile asks for: the first comma-separated token of
/// dataport.serializer.cdr.endian ("little" or "big", case and blanks ignored); little when
/// no dataport.serializer key exists at all. False for any other token.
bool byteOrderFromProperty(bool have_serializer_key, const std::string& endian_value,
                           ByteOrder& order);

}  // namespace corba
}  // namespace RTC
