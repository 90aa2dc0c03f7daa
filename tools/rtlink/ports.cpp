// Connections between ports: connect and disconnect.
#include <iostream>

#include <rtm/corba/Wire.h>

#include "rtlink.h"

namespace rtlink {

using RTC::corba::codeName;
using RTC::corba::hasKey;
using RTC::corba::setString;
using RTC::corba::stringValue;

namespace {

// What a connect command line asks for.
struct ConnectRequest {
  std::vector<std::string> paths;
  std::string id, name;
  Wire::SDOPackage::NVList props;
};

Status parseConnect(const Args& args, ConnectRequest& r) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if ((args[i] == "-p" || args[i] == "-i" || args[i] == "-n") && i + 1 < args.size()) {
      const std::string& v = args[++i];
      if (args[i - 1] == "-i") {
        r.id = v;
      } else if (args[i - 1] == "-n") {
        r.name = v;
      } else {
        std::size_t eq = v.find('=');
        if (eq == std::string::npos) return fail("-p takes key=value");
        setString(r.props, v.substr(0, eq), v.substr(eq + 1));
      }
    } else {
      r.paths.push_back(args[i]);
    }
  }
  if (r.paths.size() != 2) return fail("connect needs two PATH:port");
  return Status();
}

// The dataflow a connection gets unless the request names it: pushed CDR of the first
// port's type.
void defaultProperties(Wire::SDOPackage::NVList& props, const Wire::RTC::PortProfile& first) {
  if (!hasKey(props, "dataport.dataflow_type")) setString(props, "dataport.dataflow_type", "push");
  if (!hasKey(props, "dataport.interface_type"))
    setString(props, "dataport.interface_type", "corba_cdr");
  if (!hasKey(props, "dataport.subscription_type"))
    setString(props, "dataport.subscription_type", "flush");
  if (!hasKey(props, "dataport.data_type"))
    setString(props, "dataport.data_type", stringValue(first.properties, "dataport.data_type"));
}

// The connector ids of `pa` that `pb` takes part in (all of them when `pb` is nil).
std::vector<std::string> connectionsWith(Wire::RTC::PortService_ptr pa,
                                         Wire::RTC::PortService_ptr pb) {
  std::vector<std::string> ids;
  Wire::RTC::ConnectorProfileList_var cps = pa->get_connector_profiles();
  for (CORBA::ULong i = 0; i < cps->length(); ++i) {
    bool match = CORBA::is_nil(pb);
    for (CORBA::ULong j = 0; j < cps[i].ports.length() && !match; ++j)
      match = cps[i].ports[j]->_is_equivalent(pb);
    if (match) ids.push_back(static_cast<const char*>(cps[i].connector_id));
  }
  return ids;
}

}  // namespace

Status alreadyConnected(Orb& orb, const Args& args, bool& connected) {
  connected = false;
  ConnectRequest r;
  RTLINK_TRY(parseConnect(args, r));
  if (r.id.empty()) return Status();
  Path a;
  Wire::RTC::PortService_var pa;
  RTLINK_TRY(resolvePort(orb, r.paths[0], a, pa));
  Wire::RTC::ConnectorProfileList_var cps = pa->get_connector_profiles();
  for (CORBA::ULong i = 0; i < cps->length(); ++i)
    if (r.id == static_cast<const char*>(cps[i].connector_id)) connected = true;
  return Status();
}

Status cmdConnect(Orb& orb, const Args& args) {
  ConnectRequest r;
  RTLINK_TRY(parseConnect(args, r));
  Path a, b;
  RTLINK_TRY(parsePath(r.paths[0], true, a));
  RTLINK_TRY(parsePath(r.paths[1], true, b));
  Wire::RTC::RTObject_var ra, rb;
  RTLINK_TRY(resolveComponent(orb, a, ra));
  RTLINK_TRY(resolveComponent(orb, b, rb));
  Wire::RTC::PortService_var pa, pb;
  RTLINK_TRY(findPort(ra, a.port, pa));
  RTLINK_TRY(findPort(rb, b.port, pb));
  Wire::RTC::PortProfile_var ppa = pa->get_port_profile();
  defaultProperties(r.props, ppa.in());
  Wire::RTC::ConnectorProfile cp;
  cp.name = CORBA::string_dup(r.name.empty() ? (a.port + "_" + b.port).c_str() : r.name.c_str());
  cp.connector_id = CORBA::string_dup(r.id.c_str());
  cp.ports.length(2);
  cp.ports[0] = Wire::RTC::PortService::_duplicate(pa);
  cp.ports[1] = Wire::RTC::PortService::_duplicate(pb);
  cp.properties = r.props;
  Wire::RTC::ReturnCode_t rc = pa->connect(cp);
  if (rc != Wire::RTC::RTC_OK) return fail(std::string("connect failed: ") + codeName(rc));
  std::cout << static_cast<const char*>(cp.connector_id) << std::endl;
  return Status();
}

Status cmdDisconnect(Orb& orb, const Args& args) {
  std::vector<std::string> paths;
  std::string id;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-i" && i + 1 < args.size())
      id = args[++i];
    else
      paths.push_back(args[i]);
  }
  if (paths.empty() || paths.size() > 2)
    return fail("disconnect needs PATH:port [PATH:port | -i ID]");
  Path a;
  Wire::RTC::PortService_var pa;
  RTLINK_TRY(resolvePort(orb, paths[0], a, pa));
  std::vector<std::string> ids;
  if (!id.empty()) {
    ids.push_back(id);
  } else {
    Wire::RTC::PortService_var pb;
    Path b;
    if (paths.size() == 2) RTLINK_TRY(resolvePort(orb, paths[1], b, pb));
    ids = connectionsWith(pa, pb);
  }
  if (ids.empty()) return fail("no such connection");
  for (const auto& i : ids) {
    Wire::RTC::ReturnCode_t rc = pa->disconnect(i.c_str());
    if (rc != Wire::RTC::RTC_OK) return fail(std::string("disconnect failed: ") + codeName(rc));
  }
  return Status();
}

}  // namespace rtlink
