// Wire.h: helpers over our IDL that the network bridge and its users (rtlink, kurvana)
// share (library kurvana_corba_common): name/value lists, naming-service names, object
// identity, the port chain of a connector profile, the wire structs of the sample types and
// the ORB's time-outs. Needs omniORB and the generated stubs only, not the component
// runtime. Not installed.
#pragma once

#include <string>
#include <vector>

#include <BasicDataType.hh>
#include <RTC.hh>
#include <SDOPackage.hh>

#include <rtm/SampleTypes.h>

namespace RTC {
namespace corba {

// ---- name/value lists --------------------------------------------------------------------

/// Appends a string entry `name` = `value` (an entry of that name already there stays).
void appendString(Wire::SDOPackage::NVList& nv, const std::string& name, const std::string& value);
/// Sets the first entry named `name` to the string `value`, or appends one when none exists.
void setString(Wire::SDOPackage::NVList& nv, const std::string& name, const std::string& value);
/// The string value of `name` in `nv` (the first entry of that name that holds a string);
/// false when missing or not a string.
bool findString(const Wire::SDOPackage::NVList& nv, const std::string& name, std::string& value);
/// The string value of `name` in `nv`, "" when missing or not a string.
std::string stringValue(const Wire::SDOPackage::NVList& nv, const std::string& name);
/// True when some entry is named `name`, whatever its value.
bool hasKey(const Wire::SDOPackage::NVList& nv, const std::string& name);
/// True when some entry's name starts with `prefix`.
bool hasKeyPrefix(const Wire::SDOPackage::NVList& nv, const std::string& prefix);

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
CORBA::ULong positionIn(const Wire::RTC::PortServiceList& ports, CORBA::Object_ptr self);
/// The name of a return code, as messages give it ("PRECONDITION_NOT_MET"; "?" for a code
/// the IDL does not have).
const char* codeName(Wire::RTC::ReturnCode_t rc);

// ---- sample types ------------------------------------------------------------------------

/// The generated wire struct of each sample type, named as the kinds are: the `Types` of
/// RTC::forSampleType() for code that handles the wire's own values.
struct WireSampleTypes {
#define KURVANA_WIRE_SAMPLE_ALIAS(kind, type, element, family) using kind = ::Wire::RTC::type;
  KURVANA_SAMPLE_TYPES(KURVANA_WIRE_SAMPLE_ALIAS)
#undef KURVANA_WIRE_SAMPLE_ALIAS
};

// ---- the ORB -----------------------------------------------------------------------------

/// How long a call to a peer may take, and connecting to one (ms).
constexpr unsigned kCallTimeoutMs = 10000;
constexpr unsigned kConnectTimeoutMs = 3000;
/// The ORB options that bound every outgoing call and connection by the times above.
std::vector<std::string> orbTimeoutOptions();

}  // namespace corba
}  // namespace RTC
