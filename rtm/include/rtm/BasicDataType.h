// Data types carried by data ports: time stamps, texts and sequences of numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace CORBA {

typedef std::int16_t Short;
typedef std::int32_t Long;
typedef std::uint16_t UShort;
typedef std::uint32_t ULong;
typedef float Float;
typedef double Double;
typedef bool Boolean;
typedef unsigned char Octet;

/// Unbounded sequence with the interface components use: length(), length(n), operator[].
/// Copying copies the elements; assigning into a sequence that already has the capacity
/// reuses its storage, which keeps port buffers free of allocations in steady state.
template <class T>
class Sequence {
 public:
  Sequence() = default;
  explicit Sequence(ULong n) : m_data(n) {}
  Sequence(std::initializer_list<T> init) : m_data(init) {}

  /// Number of elements.
  ULong length() const { return static_cast<ULong>(m_data.size()); }
  /// Resize to n elements; new elements are value-initialised, extra ones dropped.
  void length(ULong n) { m_data.resize(n); }

  T& operator[](ULong i) { return m_data[i]; }
  const T& operator[](ULong i) const { return m_data[i]; }

  /// Contiguous storage of length() elements (may be null when empty).
  T* get_buffer() { return m_data.data(); }
  const T* get_buffer() const { return m_data.data(); }

  /// Replace the contents with n elements copied from p.
  void assign(const T* p, std::size_t n) { m_data.assign(p, p + n); }

  /// Bytes held by the storage, for memory accounting.
  std::size_t capacityBytes() const { return m_data.capacity() * sizeof(T); }

  friend bool operator==(const Sequence& a, const Sequence& b) { return a.m_data == b.m_data; }
  friend bool operator!=(const Sequence& a, const Sequence& b) { return !(a == b); }

 private:
  std::vector<T> m_data;
};

}  // namespace CORBA

namespace RTC {

/// Time stamp of a sample.
struct Time {
  CORBA::ULong sec = 0;
  CORBA::ULong nsec = 0;
};

/// The current wall-clock time as a sample time stamp.
Time currentTime();

inline bool operator==(const Time& a, const Time& b) {
  return a.sec == b.sec && a.nsec == b.nsec;
}

struct TimedString {
  Time tm;
  std::string data;
};

struct TimedShortSeq {
  Time tm;
  CORBA::Sequence<CORBA::Short> data;
};

struct TimedLongSeq {
  Time tm;
  CORBA::Sequence<CORBA::Long> data;
};

struct TimedFloatSeq {
  Time tm;
  CORBA::Sequence<CORBA::Float> data;
};

struct TimedDoubleSeq {
  Time tm;
  CORBA::Sequence<CORBA::Double> data;
};

// The one list of the sample types above, in the order every listing of them keeps: kind,
// struct, element type, family keyword ("" when the type is not a sequence of numbers).
// <rtm/SampleTypes.h> turns it into the table that code iterates over; a new type is one row
// here and its struct above.
#define KURVANA_SAMPLE_TYPES(X)                     \
  X(String, TimedString, char, "")                  \
  X(ShortSeq, TimedShortSeq, CORBA::Short, "short") \
  X(LongSeq, TimedLongSeq, CORBA::Long, "long")     \
  X(FloatSeq, TimedFloatSeq, CORBA::Float, "float") \
  X(DoubleSeq, TimedDoubleSeq, CORBA::Double, "double")

/// Names of a data type: `name` is the short form used in messages ("TimedDoubleSeq"),
/// `id` the repository id that peers compare ("IDL:RTC/TimedDoubleSeq:1.0").
template <class T>
struct DataTypeName;

#define KURVANA_RTC_DATA_TYPE_NAME(kind, T, element, family) \
  template <>                                                \
  struct DataTypeName<T> {                                   \
    static const char* name() { return #T; }                 \
    static const char* id() { return "IDL:RTC/" #T ":1.0"; } \
  };
KURVANA_SAMPLE_TYPES(KURVANA_RTC_DATA_TYPE_NAME)
#undef KURVANA_RTC_DATA_TYPE_NAME

}  // namespace RTC
