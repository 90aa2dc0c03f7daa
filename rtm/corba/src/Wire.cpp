// Helpers over our IDL shared by the network bridge and rtlink.
#include <rtm/corba/Wire.h>

#include <sstream>

namespace RTC {
namespace corba {

// Adds at the end without looking for the name, so a name can occur twice; setString() looks
// first. The old length is also the new entry's index: a list of 3 grows to 4 and nv[3] is filled.
void appendString(Wire::SDOPackage::NVList& nv, const std::string& name, const std::string& value) {
  CORBA::ULong n = nv.length();
  nv.length(n + 1);
  // The name member takes over the copy and frees it, while the Any below makes its own copy of
  // the text.
  nv[n].name = CORBA::string_dup(name.c_str());
  nv[n].value <<= value.c_str();
}

// Only the first entry of that name is overwritten, whatever type it held; later duplicates keep
// their values.
void setString(Wire::SDOPackage::NVList& nv, const std::string& name, const std::string& value) {
  for (CORBA::ULong i = 0; i < nv.length(); ++i) {
    if (name == static_cast<const char*>(nv[i].name)) {
      nv[i].value <<= value.c_str();
      return;
    }
  }
  appendString(nv, name, value);
}

// An entry of the right name that holds no text does not end the search. The first text found
// wins, and value stays untouched when the result is false.
bool findString(const Wire::SDOPackage::NVList& nv, const std::string& name, std::string& value) {
  for (CORBA::ULong i = 0; i < nv.length(); ++i) {
    if (name != static_cast<const char*>(nv[i].name)) continue;
    // The extracted text still belongs to the Any, hence the copy into value.
    const char* s = nullptr;
    if (nv[i].value >>= s) {
      value = s ? s : "";
      return true;
    }
  }
  return false;
}

// A missing name and an empty text both give "" here; hasKey() tells them apart.
std::string stringValue(const Wire::SDOPackage::NVList& nv, const std::string& name) {
  std::string value;
  findString(nv, name, value);
  return value;
}

bool hasKey(const Wire::SDOPackage::NVList& nv, const std::string& name) {
  for (CORBA::ULong i = 0; i < nv.length(); ++i)
    if (name == static_cast<const char*>(nv[i].name)) return true;
  return false;
}

bool hasKeyPrefix(const Wire::SDOPackage::NVList& nv, const std::string& prefix) {
  for (CORBA::ULong i = 0; i < nv.length(); ++i) {
    // compare() stops at the end of a shorter name, so "data" simply fails to match the prefix
    // "dataport.".
    if (std::string(static_cast<const char*>(nv[i].name)).compare(0, prefix.size(), prefix) == 0)
      return true;
  }
  return false;
}

std::vector<std::string> splitPath(const std::string& path) {
  std::vector<std::string> parts;
  std::stringstream in(path);
  std::string part;
  // Empty parts are dropped: "/a//b/" gives a and b.
  while (std::getline(in, part, '/'))
    if (!part.empty()) parts.push_back(part);
  return parts;
}

CosNaming::Name toName(const std::vector<std::string>& parts) {
  CosNaming::Name name;
  name.length(static_cast<CORBA::ULong>(parts.size()));
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    // The last dot separates id from kind: "a.b.rtc" becomes id "a.b" and kind "rtc".
    const std::size_t dot = part.rfind('.');
    const CORBA::ULong k = static_cast<CORBA::ULong>(i);
    if (dot == std::string::npos) {
      name[k].id = CORBA::string_dup(part.c_str());
      name[k].kind = CORBA::string_dup("");
    } else {
      name[k].id = CORBA::string_dup(part.substr(0, dot).c_str());
      name[k].kind = CORBA::string_dup(part.substr(dot + 1).c_str());
    }
  }
  return name;
}

// False also covers nil references and failed comparisons, so it does not prove that the objects
// differ.
bool sameObject(CORBA::Object_ptr a, CORBA::Object_ptr b) {
  if (CORBA::is_nil(a) || CORBA::is_nil(b)) return false;
  try {
    return a->_is_equivalent(b);
  } catch (const CORBA::Exception&) {
    return false;
  }
}

// This asks the peer itself, so it can block; a CORBA exception counts as not alive.
bool peerAlive(CORBA::Object_ptr obj) {
  if (CORBA::is_nil(obj)) return false;
  try {
    return !obj->_non_existent();
  } catch (const CORBA::Exception&) {
    return false;
  }
}

// The list's length means not found, so compare before indexing.
CORBA::ULong positionIn(const Wire::RTC::PortServiceList& ports, CORBA::Object_ptr self) {
  for (CORBA::ULong i = 0; i < ports.length(); ++i)
    if (sameObject(self, ports[i].in())) return i;
  return ports.length();
}

const char* codeName(Wire::RTC::ReturnCode_t rc) {
  switch (rc) {
    case Wire::RTC::RTC_OK:
      return "RTC_OK";
    case Wire::RTC::RTC_ERROR:
      return "RTC_ERROR";
    case Wire::RTC::BAD_PARAMETER:
      return "BAD_PARAMETER";
    case Wire::RTC::UNSUPPORTED:
      return "UNSUPPORTED";
    case Wire::RTC::OUT_OF_RESOURCES:
      return "OUT_OF_RESOURCES";
    case Wire::RTC::PRECONDITION_NOT_MET:
      return "PRECONDITION_NOT_MET";
    default:
      return "?";
  }
}

std::vector<std::string> orbTimeoutOptions() {
  return {"-ORBclientCallTimeOutPeriod", std::to_string(kCallTimeoutMs),
          "-ORBclientConnectTimeOutPeriod", std::to_string(kConnectTimeoutMs)};
}

}  // namespace corba
}  // namespace RTC
