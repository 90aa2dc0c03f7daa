// Bare CDR encoding of the port data types, as peers put it into an InPortCdr::put call:
// no byte-order octet, no length prefix, alignment counted from the first byte. Which byte
// order applies is agreed in the connector profile, not written in the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <rtm/BasicDataType.h>

namespace RTC {
namespace corba {

enum class ByteOrder { Little, Big };

/// The byte order of this machine.
ByteOrder nativeByteOrder();

/// Encode `value` into `out` (replacing its contents; its capacity is reused).
void cdrEncode(const TimedString& value, ByteOrder order, std::vector<std::uint8_t>& out);
void cdrEncode(const TimedShortSeq& value, ByteOrder order, std::vector<std::uint8_t>& out);
void cdrEncode(const TimedLongSeq& value, ByteOrder order, std::vector<std::uint8_t>& out);
void cdrEncode(const TimedFloatSeq& value, ByteOrder order, std::vector<std::uint8_t>& out);
void cdrEncode(const TimedDoubleSeq& value, ByteOrder order, std::vector<std::uint8_t>& out);

/// Decode exactly `size` bytes into `out`. A payload that is truncated, declares more
/// elements than it carries, has bytes left over, or holds a string without its final NUL
/// (or with one inside) is refused: false, `why` says what was wrong, and `out` may hold
/// a partly decoded value that the caller must not pass on.
bool cdrDecode(const std::uint8_t* data, std::size_t size, ByteOrder order, TimedString& out,
               std::string& why);
bool cdrDecode(const std::uint8_t* data, std::size_t size, ByteOrder order, TimedShortSeq& out,
               std::string& why);
bool cdrDecode(const std::uint8_t* data, std::size_t size, ByteOrder order, TimedLongSeq& out,
               std::string& why);
bool cdrDecode(const std::uint8_t* data, std::size_t size, ByteOrder order, TimedFloatSeq& out,
               std::string& why);
bool cdrDecode(const std::uint8_t* data, std::size_t size, ByteOrder order, TimedDoubleSeq& out,
               std::string& why);

/// The byte order a connector profile asks for: the first comma-separated token of
/// dataport.serializer.cdr.endian ("little" or "big", case and blanks ignored); little when
/// no dataport.serializer key exists at all. False for any other token.
bool byteOrderFromProperty(bool have_serializer_key, const std::string& endian_value,
                           ByteOrder& order);

}  // namespace corba
}  // namespace RTC
