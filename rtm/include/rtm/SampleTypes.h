// SampleTypes.h: the one list of the sample types that data ports carry.
//
// Everything that must know every sample type (the wire codec and data path, the script
// channel, rtlink, kurvana's configuration and peer lookup, the source components) iterates
// over this list rather than naming the types itself. A new type is one row in
// KURVANA_SAMPLE_TYPES (and its struct in BasicDataType.h); a new plotted family is that row
// plus the component's own row in <kurvana/component/names.h>.
#pragma once

#include <cstddef>
#include <string_view>

#include <rtm/BasicDataType.h>

namespace RTC {

// One row per sample type: kind, struct, element type, family keyword ("" when the type is
// not a sequence of numbers). The repository id and the short name follow from the struct.
#define KURVANA_SAMPLE_TYPES(X)                     \
  X(String, TimedString, char, "")                  \
  X(ShortSeq, TimedShortSeq, CORBA::Short, "short") \
  X(LongSeq, TimedLongSeq, CORBA::Long, "long")     \
  X(FloatSeq, TimedFloatSeq, CORBA::Float, "float") \
  X(DoubleSeq, TimedDoubleSeq, CORBA::Double, "double")

/// The sample types, in the list's order.
enum class SampleKind {
#define KURVANA_SAMPLE_KIND(kind, type, element, family) kind,
  KURVANA_SAMPLE_TYPES(KURVANA_SAMPLE_KIND)
#undef KURVANA_SAMPLE_KIND
};

/// One sample type and its names.
struct SampleType {
  SampleKind kind;
  const char* name;    ///< short name, as in messages and port profiles: "TimedDoubleSeq"
  const char* id;      ///< repository id that peers compare: "IDL:RTC/TimedDoubleSeq:1.0"
  const char* family;  ///< family keyword of a number sequence ("double"); "" for a text
};

/// Every sample type, in the list's order.
inline constexpr SampleType kSampleTypes[] = {
#define KURVANA_SAMPLE_ROW(kind, type, element, family) \
  {SampleKind::kind, #type, "IDL:RTC/" #type ":1.0", family},
    KURVANA_SAMPLE_TYPES(KURVANA_SAMPLE_ROW)
#undef KURVANA_SAMPLE_ROW
};

/// The row of `kind`.
constexpr const SampleType& sampleType(SampleKind kind) {
  return kSampleTypes[static_cast<std::size_t>(kind)];
}

/// The type whose short name is exactly `name`; null for any other text.
inline const SampleType* sampleTypeNamed(std::string_view name) {
  for (const SampleType& t : kSampleTypes)
    if (name == t.name) return &t;
  return nullptr;
}
/// The type whose repository id is exactly `id`; null for any other text.
inline const SampleType* sampleTypeWithId(std::string_view id) {
  for (const SampleType& t : kSampleTypes)
    if (id == t.id) return &t;
  return nullptr;
}
/// The number sequence whose family keyword is `family` ("double"); null for any other text.
inline const SampleType* sampleTypeOfFamily(std::string_view family) {
  if (family.empty()) return nullptr;
  for (const SampleType& t : kSampleTypes)
    if (family == t.family) return &t;
  return nullptr;
}

/// Compile-time facts of one sample struct: `kind`, `element` (the element type; char for a
/// text) and `info()`, its row.
template <class T>
struct SampleTraits;

#define KURVANA_SAMPLE_TRAITS(k, type, elem, family)                       \
  template <>                                                              \
  struct SampleTraits<type> {                                              \
    static constexpr SampleKind kind = SampleKind::k;                      \
    using element = elem;                                                  \
    static constexpr const SampleType& info() { return sampleType(kind); } \
  };
KURVANA_SAMPLE_TYPES(KURVANA_SAMPLE_TRAITS)
#undef KURVANA_SAMPLE_TRAITS

/// What the visitors below hand to their function: the C++ type in `type`, the row in `info`.
template <class T>
struct Sample {
  using type = T;
  const SampleType& info;
};

/// The framework's own sample structs by kind: the `Types` of forSampleType() for code that
/// works on the runtime's samples. Code over other structs (generated wire types, say) gives
/// a `Types` of its own with one member type per kind, named as the kinds are.
struct RuntimeSampleTypes {
#define KURVANA_SAMPLE_ALIAS(kind, type, element, family) using kind = ::RTC::type;
  KURVANA_SAMPLE_TYPES(KURVANA_SAMPLE_ALIAS)
#undef KURVANA_SAMPLE_ALIAS
};

/// Calls `f(Sample<T>{*type})` once, with T the member type of `Types` for `type`'s kind.
/// False (f not called) when `type` is null.
template <class Types, class F>
bool forSampleType(const SampleType* type, F&& f) {
  if (type == nullptr) return false;
  switch (type->kind) {
#define KURVANA_SAMPLE_CASE(kind, t, element, family) \
  case SampleKind::kind:                              \
    f(Sample<typename Types::kind>{*type});           \
    return true;
    KURVANA_SAMPLE_TYPES(KURVANA_SAMPLE_CASE)
#undef KURVANA_SAMPLE_CASE
  }
  return false;
}

/// Calls `f(Sample<T>{row})` for every sample type, in the list's order.
template <class Types = RuntimeSampleTypes, class F>
void forEachSampleType(F&& f) {
  for (const SampleType& t : kSampleTypes) forSampleType<Types>(&t, f);
}

}  // namespace RTC
