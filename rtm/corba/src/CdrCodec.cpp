// Bare CDR of the port data types. Hand-written rather than left to the ORB's streams so
// that every length is checked against the bytes actually present before anything is
// allocated, and so that a matching byte order is one memcpy per sequence.
#include <rtm/corba/CdrCodec.h>

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace RTC {
namespace corba {
namespace {

// Turns a timed sample into CDR bytes and back. Encoding goes from cdrEncode() through
// encodeValue() to a Writer, which appends time stamp, length and data to the caller's vector.
// Decoding goes from cdrDecode() through decodeValue() to a Reader, which moves one position over
// the bytes and stops at the first misfit with the reason in `why`. Both sides align a number to
// its own size, counted from the start of the buffer, and reverse its bytes only when the
// requested order differs from the machine's, so Writer and Reader must change together.
template <class T>
T byteSwap(T v) {
  static_assert(std::is_trivially_copyable<T>::value, "scalar only");
  unsigned char b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  // Reversing the bytes turns 0x00000102 into 0x02010000; a second call gives the value back.
  std::reverse(b, b + sizeof(T));
  std::memcpy(&v, b, sizeof(T));
  return v;
}

class Writer {
 public:
  // Starts from an empty vector because align() takes the vector's size as the CDR offset; bytes
  // already in it would shift the padding.
  Writer(std::vector<std::uint8_t>& out, ByteOrder order)
      : m_out(out), m_swap(order != nativeByteOrder()) {
    m_out.clear();
  }

  void align(std::size_t n) {
    // At offset 12 a value of size 8 needs (8 - 4) % 8 = 4 bytes; at offset 16 the outer modulo
    // turns 8 into 0.
    std::size_t pad = (n - m_out.size() % n) % n;
    m_out.insert(m_out.end(), pad, 0);
  }

  template <class T>
  void put(T v) {
    align(sizeof(T));
    if (m_swap) v = byteSwap(v);
    const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
    m_out.insert(m_out.end(), p, p + sizeof(T));
  }

  template <class T>
  void putArray(const T* v, std::size_t n) {
    if (n == 0) return;  // an empty sequence carries no padding
    align(sizeof(T));
    std::size_t at = m_out.size();
    m_out.resize(at + n * sizeof(T));
    std::uint8_t* dst = m_out.data() + at;
    if (!m_swap) {
      std::memcpy(dst, v, n * sizeof(T));
      return;
    }
    for (std::size_t i = 0; i < n; ++i) {
      T s = byteSwap(v[i]);
      std::memcpy(dst + i * sizeof(T), &s, sizeof(T));
    }
  }

  void putBytes(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    m_out.insert(m_out.end(), b, b + n);
  }

 private:
  std::vector<std::uint8_t>& m_out;
  bool m_swap;
};

// Keeps m_pos at or below m_size, so that m_size - m_pos cannot wrap; a need is compared with that
// difference before m_pos moves. The input and the reason text are not copied, so both must
// outlive the Reader.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size, ByteOrder order, std::string& why)
      : m_data(data), m_size(size), m_swap(order != nativeByteOrder()), m_why(why) {}

  bool align(std::size_t n, const char* what) {
    std::size_t pad = (n - m_pos % n) % n;
    if (pad > m_size - m_pos) return fail(what);
    m_pos += pad;
    return true;
  }

  template <class T>
  bool get(T& v, const char* what) {
    if (!align(sizeof(T), what)) return false;
    if (sizeof(T) > m_size - m_pos) return fail(what);
    std::memcpy(&v, m_data + m_pos, sizeof(T));
    if (m_swap) v = byteSwap(v);
    m_pos += sizeof(T);
    return true;
  }

  // A sequence of n elements; the count is checked against the remaining bytes first, so a
  // bogus length never turns into a huge allocation.
  template <class T>
  bool getSequence(CORBA::Sequence<T>& seq) {
    CORBA::ULong n = 0;
    if (!get(n, "sequence length")) return false;
    // Matches putArray(): an empty double sequence ends at offset 12, and aligning to 8 here would
    // ask for 4 bytes that were not written.
    if (n == 0) {
      seq.length(0);
      return true;
    }
    if (!align(sizeof(T), "sequence elements")) return false;
    std::size_t left = m_size - m_pos;
    // Dividing avoids an overflow of n * sizeof(T). With 20 bytes left and 8-byte elements, 20 / 8
    // = 2, so a count of 3 is refused.
    if (n > left / sizeof(T)) {
      m_why = "sequence of " + std::to_string(n) + " elements in " + std::to_string(left) +
              " remaining bytes";
      return false;
    }
    seq.length(n);
    T* dst = seq.get_buffer();
    std::memcpy(dst, m_data + m_pos, std::size_t(n) * sizeof(T));
    if (m_swap) {
      for (CORBA::ULong i = 0; i < n; ++i) dst[i] = byteSwap(dst[i]);
    }
    m_pos += std::size_t(n) * sizeof(T);
    return true;
  }

  bool getString(std::string& s) {
    CORBA::ULong n = 0;
    if (!get(n, "string length")) return false;
    if (n == 0) {
      m_why = "string length 0 (a CDR string has at least its NUL)";
      return false;
    }
    if (n > m_size - m_pos) {
      m_why = "string of " + std::to_string(n) + " bytes in " + std::to_string(m_size - m_pos) +
              " remaining bytes";
      return false;
    }
    const char* p = reinterpret_cast<const char*>(m_data + m_pos);
    if (p[n - 1] != '\0') {
      m_why = "string without its final NUL";
      return false;
    }
    if (std::memchr(p, '\0', n - 1) != nullptr) {
      m_why = "string with a NUL inside";
      return false;
    }
    s.assign(p, n - 1);
    m_pos += n;
    return true;
  }

  bool end() {
    if (m_pos == m_size) return true;
    m_why = std::to_string(m_size - m_pos) + " bytes left over after the value";
    return false;
  }

 private:
  bool fail(const char* what) {
    m_why = std::string("truncated at ") + what + " (offset " + std::to_string(m_pos) + " of " +
            std::to_string(m_size) + ")";
    return false;
  }

  const std::uint8_t* m_data;
  std::size_t m_size;
  std::size_t m_pos = 0;
  bool m_swap;
  std::string& m_why;
};

void putTime(Writer& w, const Time& tm) {
  w.put<CORBA::ULong>(tm.sec);
  w.put<CORBA::ULong>(tm.nsec);
}

bool getTime(Reader& r, Time& tm) {
  return r.get(tm.sec, "time stamp") && r.get(tm.nsec, "time stamp");
}

template <class Timed>
void encodeValue(const Timed& value, ByteOrder order, std::vector<std::uint8_t>& out) {
  Writer w(out, order);
  putTime(w, value.tm);
  w.put<CORBA::ULong>(value.data.length());
  w.putArray(value.data.get_buffer(), value.data.length());
}

// The length counts the NUL: "abc" gives 8 bytes of time stamp, the length 4 and then 4 bytes, 16
// in all.
void encodeValue(const TimedString& value, ByteOrder order, std::vector<std::uint8_t>& out) {
  Writer w(out, order);
  putTime(w, value.tm);
  // A CDR string ends at its first NUL; what follows one inside the text cannot travel.
  std::size_t n = std::strlen(value.data.c_str());
  w.put<CORBA::ULong>(static_cast<CORBA::ULong>(n + 1));
  w.putBytes(value.data.c_str(), n + 1);
}

// Stops at the first failing step, so `why` tells of that one. When the result is false, `out` may
// already hold the new time stamp or data.
template <class Timed>
bool decodeValue(const std::uint8_t* data, std::size_t size, ByteOrder order, Timed& out,
                 std::string& why) {
  Reader r(data, size, order, why);
  return getTime(r, out.tm) && r.getSequence(out.data) && r.end();
}

bool decodeValue(const std::uint8_t* data, std::size_t size, ByteOrder order, TimedString& out,
                 std::string& why) {
  Reader r(data, size, order, why);
  return getTime(r, out.tm) && r.getString(out.data) && r.end();
}

}  // namespace

// Only the `type` parameter is used. For TimedString, overload resolution prefers the plain
// functions above to the templates, which would treat its text as a sequence.
#define KURVANA_CDR_DEFINE(kind, type, element, family)                                  \
  void cdrEncode(const type& value, ByteOrder order, std::vector<std::uint8_t>& out) {   \
    encodeValue(value, order, out);                                                      \
  }                                                                                      \
  bool cdrDecode(const std::uint8_t* data, std::size_t size, ByteOrder order, type& out, \
                 std::string& why) {                                                     \
    return decodeValue(data, size, order, out, why);                                     \
  }
KURVANA_SAMPLE_TYPES(KURVANA_CDR_DEFINE)
#undef KURVANA_CDR_DEFINE

}  // namespace corba
}  // namespace RTC
