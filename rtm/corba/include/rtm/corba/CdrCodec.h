// Bare CDR encoding of the port data types, as peers put it into an InPortCdr::put call:
// no byte-order octet, no length prefix, alignment counted from the first byte. Which byte
// order applies is agreed in the connector profile, not written in the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <rtm/BasicDataType.h>
#include <rtm/SampleTypes.h>
#include <rtm/corba/ByteOrder.h>

namespace RTC {
namespace corba {

/// For each sample type T of the list:
///
/// `void cdrEncode(const T& value, ByteOrder order, std::vector<std::uint8_t>& out)` encodes
/// `value` into `out` (replacing its contents; its capacity is reused).
///
/// `bool cdrDecode(const std::uint8_t* data, std::size_t size, ByteOrder order, T& out,
/// std::string& why)` decodes exactly `size` bytes into `out`. A payload that is truncated,
/// declares more elements than it carries, has bytes left over, or holds a string without its
/// final NUL (or with one inside) is refused: false, `why` says what was wrong, and `out` may
/// hold a partly decoded value that the caller must not pass on.
#define KURVANA_CDR_DECLARE(kind, type, element, family)                                 \
  void cdrEncode(const type& value, ByteOrder order, std::vector<std::uint8_t>& out);    \
  bool cdrDecode(const std::uint8_t* data, std::size_t size, ByteOrder order, type& out, \
                 std::string& why);
KURVANA_SAMPLE_TYPES(KURVANA_CDR_DECLARE)
#undef KURVANA_CDR_DECLARE

}  // namespace corba
}  // namespace RTC
