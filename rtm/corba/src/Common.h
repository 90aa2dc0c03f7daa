// Common.h: helpers over our IDL that the network bridge and rtlink share (library
// kurvana_corba_common): name/value lists, naming-service names, object identity, the port
// chain of a connector profile and the sample types carried. Needs omniORB and the
// generated stubs only, not the component runtime. Not installed.
#pragma once

#include <string>
#include <vector>

#include <RTC.hh>
#include <SDOPackage.hh>

namespace RTC {
namespace corba {

namespace W = ::Wire;

// ---- name/value lists --------------------------------------------------------------------

/// Appends a string entry `name` = `value` (an entry of that name already there stays).
void appendString(W::SDOPackage::NVList& nv, const std::string& name, const std::string& value);
/// Sets the first entry named `name` to the string `value`, or appends one when none exists.
void setString(W::SDOPackage::NVList& nv, const std::string& name, const std::string& value);
/// The string value of `name` in `nv` (the first entry of that name that holds a string);
/// false when missing or not a string.
bool findString(const W::SDOPackage::NVList& nv, const std::string& name, std::string& value);
/// The string value of `name` in `nv`, "" when missing or not a string.
std::string stringValue(const W::SDOPackage::NVList& nv, const std::string& name);
/// True when some entry is named `name`, whatever its value.
bool hasKey(const W::SDOPackage::NVList& nv, const std::string& name);
/// True when some entry's name starts with `prefix`.
bool hasKeyPrefix(const W::SDOPackage::NVList& nv, const std::string& prefix);

// ---- naming-service names ----------------------------------------------------------------

/// The non-empty parts of `path` between slashes: "/a.host_cxt//b.rtc" gives a.host_cxt, b.rtc.
std::vector<std::string> splitPath(const std::string& path);
/// One name component per part; a part's last dot separates id from kind ("b.rtc": id b,
/// kind rtc; no dot: empty kind).
CosNaming::Name toName(const std::vector<std::string>& parts);

// ---- objects -----------------------------------------------------------------------------

/// True when `a` and `b` denote the same object; false for nil or on any error.
bool sameObject(CORBA::Object_ptr a, CORBA::Object_ptr b);
/// True when a peer object answers (a failing or negative _non_existent counts as gone).
bool peerAlive(CORBA::Object_ptr obj);
/// Where `self` first stands in the port list of a connector profile (`ports.length()` when
/// it is not there): the chain of notify calls goes on with the port after it.
CORBA::ULong positionIn(const W::RTC::PortServiceList& ports, CORBA::Object_ptr self);
/// The name of a return code, as messages give it ("PRECONDITION_NOT_MET"; "?" for a code
/// the IDL does not have).
const char* codeName(W::RTC::ReturnCode_t rc);

// ---- sample types ------------------------------------------------------------------------

/// The five sample types that travel over the bridge.
enum class SampleKind { String, ShortSeq, LongSeq, FloatSeq, DoubleSeq };

/// One carried sample type with its two names.
struct SampleType {
  SampleKind kind;
  const char* name;  ///< short name, as in messages and the runtime's ports: "TimedDoubleSeq"
  const char* id;    ///< repository id, as in port profiles: "IDL:RTC/TimedDoubleSeq:1.0"
};

/// The carried type whose short name is exactly `name`; null for any other text.
const SampleType* sampleTypeNamed(const std::string& name);
/// The carried type whose repository id is exactly `id`; null for any other text.
const SampleType* sampleTypeWithId(const std::string& id);

/// What forSampleType() hands to its function: the C++ type in `type`, the entry in `info`.
template <class T>
struct Sample {
  using type = T;
  const SampleType& info;
};

/// Calls `f(Sample<T>{*type})` once, with T the C++ type that `Types` gives for the kind of
/// `type`. `Types` names one type per kind as String, ShortSeq, LongSeq, FloatSeq and
/// DoubleSeq: the runtime's types in the bridge, the generated wire types in rtlink.
/// False (f not called) when `type` is null.
template <class Types, class F>
bool forSampleType(const SampleType* type, F&& f) {
  if (type == nullptr) return false;
  switch (type->kind) {
    case SampleKind::String:
      f(Sample<typename Types::String>{*type});
      return true;
    case SampleKind::ShortSeq:
      f(Sample<typename Types::ShortSeq>{*type});
      return true;
    case SampleKind::LongSeq:
      f(Sample<typename Types::LongSeq>{*type});
      return true;
    case SampleKind::FloatSeq:
      f(Sample<typename Types::FloatSeq>{*type});
      return true;
    case SampleKind::DoubleSeq:
      f(Sample<typename Types::DoubleSeq>{*type});
      return true;
  }
  return false;
}

}  // namespace corba
}  // namespace RTC
