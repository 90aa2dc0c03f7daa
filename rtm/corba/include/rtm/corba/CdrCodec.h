// Bare CDR encoding of the port data types, as peers put it into an InPortCdr::put call:
// no byte-order octet, no length prefix, alignment counted from the first byte. Which byte
// order applies is agreed in the connector profile, not written in the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <rtm/BasicDataType.h>
#include <rtm/corba/ByteOrder.h>

namespace RTC {
namespace corba {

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

}  // namespace corba
}  // namespace RTC
