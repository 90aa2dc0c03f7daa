// rtlink's own data ports: inject sends samples into a port, print shows those a port sends.
// Those ports refuse a connection, as older peers do, when another port of the profile
// already lists a connector with them.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>
#include <type_traits>

#include <DataPort.hh>
#include <omniORB4/cdrStream.h>

#include <kurvana/ascii.h>
#include <kurvana/message.h>

#include <rtm/corba/ByteOrder.h>
#include <rtm/corba/Wire.h>

#include "rtlink.h"

namespace rtlink {

namespace {

using RTC::forSampleType;
using RTC::sampleTypeWithId;
using RTC::corba::ByteOrder;
using RTC::corba::codeName;
using RTC::corba::hasKey;
using RTC::corba::positionIn;
using RTC::corba::sameObject;
using RTC::corba::setString;
using RTC::corba::stringValue;
using RTC::corba::WireSampleTypes;

// What follows "NAME sec.nsec:" on a printed line: each number after a blank, or the text.
template <class Wt>
void printData(std::ostream& out, const Wt& v) {
  for (CORBA::ULong i = 0; i < v.data.length(); ++i) out << " " << v.data[i];
}

void printData(std::ostream& out, const Wire::RTC::TimedString& v) {
  out << " " << static_cast<const char*>(v.data);
}

// A data port of this tool: serves PortService for the handshake, and as an in port an
// InPortCdr that prints what arrives.
class ToolPort : public POA_Wire::RTC::PortService {
 public:
  ToolPort(CORBA::ORB_ptr orb, bool is_in, std::string data_type)
      : m_orb(CORBA::ORB::_duplicate(orb)), m_in(is_in), m_type(std::move(data_type)) {}

  void setSelf(Wire::RTC::PortService_ptr self) {
    m_self = Wire::RTC::PortService::_duplicate(self);
  }
  void setInlet(Wire::OpenRTM::InPortCdr_ptr inlet) {
    m_inlet = Wire::OpenRTM::InPortCdr::_duplicate(inlet);
  }

  Wire::RTC::PortProfile* get_port_profile() override {
    auto* pp = new Wire::RTC::PortProfile;
    pp->name = CORBA::string_dup(m_in ? "rtlink.in" : "rtlink.out");
    pp->port_ref = Wire::RTC::PortService::_duplicate(m_self);
    setString(pp->properties, "port.port_type", m_in ? "DataInPort" : "DataOutPort");
    setString(pp->properties, "dataport.data_type", m_type);
    setString(pp->properties, "dataport.dataflow_type", "push");
    setString(pp->properties, "dataport.interface_type", "corba_cdr");
    setString(pp->properties, "dataport.subscription_type", m_in ? "Any" : "flush");
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_connected) {
      pp->connector_profiles.length(1);
      pp->connector_profiles[0] = m_cp;
    }
    return pp;
  }
  Wire::RTC::ConnectorProfileList* get_connector_profiles() override {
    auto* l = new Wire::RTC::ConnectorProfileList;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_connected) {
      l->length(1);
      (*l)[0] = m_cp;
    }
    return l;
  }
  Wire::RTC::ConnectorProfile* get_connector_profile(const char*) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    return new Wire::RTC::ConnectorProfile(m_cp);
  }
  Wire::RTC::ReturnCode_t connect(Wire::RTC::ConnectorProfile& cp) override {
    if (std::strlen(cp.connector_id) == 0) cp.connector_id = CORBA::string_dup("rtlink-connection");
    if (!hasKey(cp.properties, "dataport.serializer.cdr.endian"))
      setString(cp.properties, "dataport.serializer.cdr.endian", "little,big");
    return cp.ports[0]->notify_connect(cp);
  }
  Wire::RTC::ReturnCode_t disconnect(const char* id) override {
    Wire::RTC::PortServiceList ports;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (!m_connected || std::strcmp(id, m_cp.connector_id) != 0) return Wire::RTC::BAD_PARAMETER;
      ports = m_cp.ports;
    }
    Wire::RTC::ReturnCode_t rc = Wire::RTC::RTC_OK;
    try {
      rc = ports[0]->notify_disconnect(id);
    } catch (const CORBA::Exception&) {
      rc = Wire::RTC::RTC_ERROR;
    }
    drop();
    return rc;
  }
  Wire::RTC::ReturnCode_t disconnect_all() override {
    std::string id;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (!m_connected) return Wire::RTC::RTC_OK;
      id = static_cast<const char*>(m_cp.connector_id);
    }
    return disconnect(id.c_str());
  }
  Wire::RTC::ReturnCode_t notify_connect(Wire::RTC::ConnectorProfile& cp) override {
    if (!kurvana::equalsIgnoreCase(stringValue(cp.properties, "dataport.allow_dup_connection"),
                                   "yes") &&
        listedByAnotherPort(cp.ports))
      return Wire::RTC::PRECONDITION_NOT_MET;
    if (m_in) {
      CORBA::String_var ior = m_orb->object_to_string(m_inlet);
      setString(cp.properties, "dataport.corba_cdr.inport_ior", ior.in());
    }
    const CORBA::ULong next = nextInChain(cp.ports);
    Wire::RTC::ReturnCode_t rc = Wire::RTC::RTC_OK;
    if (next < cp.ports.length()) rc = cp.ports[next]->notify_connect(cp);
    if (rc != Wire::RTC::RTC_OK) return rc;
    // Big endian only when asked for: any other answer, or none, is taken as little.
    ByteOrder order = ByteOrder::Little;
    const bool known = RTC::corba::byteOrderFromProperty(
        true, stringValue(cp.properties, "dataport.serializer.cdr.endian"), order);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_little = !(known && order == ByteOrder::Big);
    if (!m_in) {
      std::string ior = stringValue(cp.properties, "dataport.corba_cdr.inport_ior");
      if (ior.empty()) return Wire::RTC::BAD_PARAMETER;
      CORBA::Object_var obj = m_orb->string_to_object(ior.c_str());
      m_peer = Wire::OpenRTM::InPortCdr::_narrow(obj);
      if (CORBA::is_nil(m_peer)) return Wire::RTC::BAD_PARAMETER;
    }
    m_cp = cp;
    m_connected = true;
    return Wire::RTC::RTC_OK;
  }
  Wire::RTC::ReturnCode_t notify_disconnect(const char* id) override {
    Wire::RTC::PortServiceList ports;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (!m_connected || std::strcmp(id, m_cp.connector_id) != 0) return Wire::RTC::BAD_PARAMETER;
      ports = m_cp.ports;
    }
    const CORBA::ULong next = nextInChain(ports);
    Wire::RTC::ReturnCode_t rc = Wire::RTC::RTC_OK;
    if (next < ports.length()) {
      try {
        rc = ports[next]->notify_disconnect(id);
      } catch (const CORBA::Exception&) {
        rc = Wire::RTC::RTC_ERROR;
      }
    }
    drop();
    return rc;
  }

  void drop() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connected = false;
    m_peer = Wire::OpenRTM::InPortCdr::_nil();
  }
  bool connected() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connected;
  }
  bool little() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_little;
  }
  std::string connectorId() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<const char*>(m_cp.connector_id);
  }
  Wire::OpenRTM::InPortCdr_ptr peer() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return Wire::OpenRTM::InPortCdr::_duplicate(m_peer);
  }

 private:
  // The port after ours in a profile's chain (none: `ports.length()`). Entries of our own
  // right after it are passed over, so that a list naming us twice never makes us call
  // ourselves.
  CORBA::ULong nextInChain(const Wire::RTC::PortServiceList& ports) const {
    CORBA::ULong next = positionIn(ports, m_self.in());
    if (next < ports.length()) ++next;
    while (next < ports.length() && sameObject(m_self.in(), ports[next].in())) ++next;
    return next;
  }

  // The duplicate check of older peers: another port of the profile already lists a
  // connector naming this port. A port that lists a connector while its chain is still
  // running (before it knows whether the connection is made) is refused here.
  bool listedByAnotherPort(const Wire::RTC::PortServiceList& ports) const {
    for (CORBA::ULong i = 0; i < ports.length(); ++i) {
      if (sameObject(m_self.in(), ports[i].in())) continue;
      Wire::RTC::ConnectorProfileList_var listed = ports[i]->get_connector_profiles();
      for (CORBA::ULong j = 0; j < listed->length(); ++j) {
        if (positionIn(listed[j].ports, m_self.in()) < listed[j].ports.length()) {
          kurvana::Line() << "rtlink: refused the connection: a port already lists connector "
                          << static_cast<const char*>(listed[j].connector_id) << " with this port";
          return true;
        }
      }
    }
    return false;
  }

  CORBA::ORB_var m_orb;
  bool m_in;
  std::string m_type;
  Wire::RTC::PortService_var m_self;
  Wire::OpenRTM::InPortCdr_var m_inlet;
  std::mutex m_mutex;
  bool m_connected = false;
  bool m_little = true;
  Wire::RTC::ConnectorProfile m_cp;
  Wire::OpenRTM::InPortCdr_var m_peer;
};

// Prints each arriving sample as one line; decoded with omniORB's own streams.
class PrintInlet : public POA_Wire::OpenRTM::InPortCdr {
 public:
  PrintInlet(std::string type, ToolPort& port) : m_type(std::move(type)), m_port(port) {}

  Wire::OpenRTM::PortStatus put(const Wire::OpenRTM::CdrData& data) override {
    cdrMemoryStream s(const_cast<CORBA::Octet*>(data.get_buffer()), data.length());
    s.setByteSwapFlag(m_port.little());
    std::ostringstream line;
    try {
      if (!print(s, line)) return Wire::OpenRTM::UNKNOWN_ERROR;
    } catch (const CORBA::Exception&) {
      std::lock_guard<std::mutex> lock(m_mutex);
      std::cout << "malformed sample" << std::endl;
      return Wire::OpenRTM::PORT_ERROR;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    std::cout << line.str() << std::endl;
    ++m_count;
    m_cv.notify_all();
    return Wire::OpenRTM::PORT_OK;
  }

  bool waitFor(unsigned long count, double timeout_s) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::duration<double>(timeout_s),
                         [&] { return m_count >= count; });
  }

 private:
  bool print(cdrStream& s, std::ostream& out) {
    return forSampleType<WireSampleTypes>(sampleTypeWithId(m_type), [&](auto sample) {
      typename decltype(sample)::type v;
      v <<= s;
      out << sample.info.name << " " << v.tm.sec << "." << v.tm.nsec << ":";
      printData(out, v);
    });
  }

  std::string m_type;
  ToolPort& m_port;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  unsigned long m_count = 0;
};

// Sample number k of a sequence type: the values shifted by k, so that samples differ.
template <class Wt>
void fillData(Wt& v, const std::vector<std::string>& values, unsigned long k) {
  using E = std::remove_reference_t<decltype(v.data[0])>;
  v.data.length(static_cast<CORBA::ULong>(values.size()));
  for (std::size_t i = 0; i < values.size(); ++i)
    v.data[static_cast<CORBA::ULong>(i)] =
        static_cast<E>(std::stod(values[i]) + static_cast<double>(k));
}

// A text sample: the values joined with blanks, the same every time.
void fillData(Wire::RTC::TimedString& v, const std::vector<std::string>& values, unsigned long) {
  std::string text;
  for (const auto& w : values) text += (text.empty() ? "" : " ") + w;
  v.data = CORBA::string_dup(text.c_str());
}

Status fromHex(const std::string& text, std::vector<CORBA::Octet>& out) {
  std::string digits;
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) digits += c;
  if (digits.size() % 2) return fail("--raw needs an even number of hex digits");
  out.clear();
  for (std::size_t i = 0; i < digits.size(); i += 2)
    out.push_back(static_cast<CORBA::Octet>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return Status();
}

// The bytes of sample number k (values shifted by k, so that samples differ).
Status encodeSample(const std::string& type, const std::vector<std::string>& values,
                    unsigned long k, bool little, std::vector<CORBA::Octet>& out) {
  cdrMemoryStream s;
  s.setByteSwapFlag(little);
  auto now = std::chrono::system_clock::now().time_since_epoch();
  Wire::RTC::Time tm;
  tm.sec = static_cast<CORBA::ULong>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
  tm.nsec = static_cast<CORBA::ULong>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() % 1000000000);
  const bool known = forSampleType<WireSampleTypes>(sampleTypeWithId(type), [&](auto sample) {
    typename decltype(sample)::type v;
    v.tm = tm;
    fillData(v, values, k);
    v >>= s;
  });
  if (!known) return fail("cannot encode data type " + type);
  const auto* p = static_cast<const CORBA::Octet*>(s.bufPtr());
  out.assign(p, p + s.bufSize());
  return Status();
}

struct DataOptions {
  std::string path;
  std::string type;
  std::string profileType;  // the connector's data type, when not the port's own
  std::vector<std::string> values;
  unsigned long count = 1;
  unsigned interval_ms = 0;
  std::string endian;  // requested in the connector profile
  bool targetFirst = false;
  std::string raw;
  bool hold = false;
  double timeout = 10.0;
};

// Sets the option `flag` that takes a value from `value`; false for a flag that takes none.
bool setValued(DataOptions& o, const std::string& flag, const std::string& value) {
  if (flag == "-t")
    o.type = value;
  else if (flag == "-n")
    o.count = std::stoul(value);
  else if (flag == "--interval")
    o.interval_ms = static_cast<unsigned>(std::stoul(value));
  else if (flag == "-e")
    o.endian = value;
  else if (flag == "--raw")
    o.raw = value;
  else if (flag == "--profile-type")
    o.profileType = value;
  else if (flag == "--timeout")
    o.timeout = std::stod(value);
  else
    return false;
  return true;
}

bool takesValue(const std::string& flag) {
  return flag == "-t" || flag == "-n" || flag == "--interval" || flag == "-e" || flag == "--raw" ||
         flag == "--timeout" || flag == "--profile-type";
}

Status parseDataOptions(const Args& args, DataOptions& o) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (takesValue(a)) {
      if (i + 1 >= args.size()) return fail(a + " needs a value");
      setValued(o, a, args[++i]);
    } else if (a == "--target-first") {
      o.targetFirst = true;
    } else if (a == "--hold") {
      o.hold = true;
    } else if (o.path.empty()) {
      o.path = a;
    } else {
      o.values.push_back(a);
    }
  }
  if (o.path.empty()) return fail("a PATH:port is needed");
  for (std::string* t : {&o.type, &o.profileType})
    if (!t->empty() && t->compare(0, 4, "IDL:") != 0) *t = "IDL:RTC/" + *t + ":1.0";
  return Status();
}

// Connect one of our ports with the target port.
Status attach(ToolPort& mine, Wire::RTC::PortService_ptr self, const DataOptions& o,
              const std::string& type, Wire::RTC::PortService_ptr target) {
  Wire::RTC::ConnectorProfile cp;
  cp.name = CORBA::string_dup("rtlink");
  cp.connector_id = CORBA::string_dup("");
  cp.ports.length(2);
  cp.ports[0] = Wire::RTC::PortService::_duplicate(o.targetFirst ? target : self);
  cp.ports[1] = Wire::RTC::PortService::_duplicate(o.targetFirst ? self : target);
  setString(cp.properties, "dataport.dataflow_type", "push");
  setString(cp.properties, "dataport.interface_type", "corba_cdr");
  setString(cp.properties, "dataport.subscription_type", "flush");
  setString(cp.properties, "dataport.data_type", o.profileType.empty() ? type : o.profileType);
  if (!o.endian.empty()) setString(cp.properties, "dataport.serializer.cdr.endian", o.endian);
  Wire::RTC::ReturnCode_t rc = o.targetFirst ? target->connect(cp) : mine.connect(cp);
  if (rc != Wire::RTC::RTC_OK) return fail(std::string("connect failed: ") + codeName(rc));
  if (!mine.connected()) return fail("connected, but our port was not told");
  return Status();
}

// The target port of the options and the data type to use with it (the port's own unless -t
// names one).
Status resolveTarget(Orb& orb, const DataOptions& o, Wire::RTC::PortService_var& target,
                     std::string& type) {
  Path p;
  RTLINK_TRY(resolvePort(orb, o.path, p, target));
  Wire::RTC::PortProfile_var tp = target->get_port_profile();
  type = o.type.empty() ? stringValue(tp->properties, "dataport.data_type") : o.type;
  return Status();
}

// A servant activated in the root POA, which holds it until the ORB goes; its reference.
CORBA::Object_ptr serve(Orb& orb, PortableServer::ServantBase* servant) {
  PortableServer::ObjectId_var oid = orb.poa()->activate_object(servant);
  servant->_remove_ref();
  return orb.poa()->id_to_reference(oid);
}

// A port of ours, served, that knows its own reference.
ToolPort* servePort(Orb& orb, bool is_in, const std::string& type,
                    Wire::RTC::PortService_var& self) {
  auto* port = new ToolPort(orb.orb(), is_in, type);
  CORBA::Object_var obj = serve(orb, port);
  self = Wire::RTC::PortService::_narrow(obj);
  port->setSelf(self);
  return port;
}

// Sends the samples the options ask for; the number of puts that failed in `failures`.
Status sendSamples(ToolPort& port, const DataOptions& o, const std::string& type, int& failures) {
  for (unsigned long k = 0; k < o.count; ++k) {
    std::vector<CORBA::Octet> bytes;
    if (o.raw.empty())
      RTLINK_TRY(encodeSample(type, o.values, k, port.little(), bytes));
    else
      RTLINK_TRY(fromHex(o.raw, bytes));
    Wire::OpenRTM::CdrData data(static_cast<CORBA::ULong>(bytes.size()),
                                static_cast<CORBA::ULong>(bytes.size()), bytes.data(), false);
    Wire::OpenRTM::InPortCdr_var peer = port.peer();
    if (CORBA::is_nil(peer)) return fail("the connection was dropped");
    Wire::OpenRTM::PortStatus st = peer->put(data);
    if (st != Wire::OpenRTM::PORT_OK) {
      std::cout << "put returned " << static_cast<int>(st) << std::endl;
      ++failures;
    }
    if (o.interval_ms) std::this_thread::sleep_for(std::chrono::milliseconds(o.interval_ms));
  }
  return Status();
}

}  // namespace

Status cmdInject(Orb& orb, const Args& args) {
  DataOptions o;
  RTLINK_TRY(parseDataOptions(args, o));
  Wire::RTC::PortService_var target;
  std::string type;
  RTLINK_TRY(resolveTarget(orb, o, target, type));
  Wire::RTC::PortService_var self;
  ToolPort* port = servePort(orb, false, type, self);
  RTLINK_TRY(attach(*port, self, o, type, target));
  std::cout << "connected " << port->connectorId() << std::endl;
  int failures = 0;
  RTLINK_TRY(sendSamples(*port, o, type, failures));
  std::cout << "sent " << o.count << std::endl;
  if (o.hold) {
    // Stay connected until killed (a peer that vanishes mid-stream, for tests).
    for (;;) pause();
  }
  port->disconnect_all();
  return Status::exitCode(failures ? 1 : 0);
}

Status cmdPrint(Orb& orb, const Args& args) {
  DataOptions o;
  RTLINK_TRY(parseDataOptions(args, o));
  Wire::RTC::PortService_var target;
  std::string type;
  RTLINK_TRY(resolveTarget(orb, o, target, type));
  // The inlet is served first: the port hands its reference to the peer when connected.
  auto* port = new ToolPort(orb.orb(), true, type);
  auto* inlet = new PrintInlet(type, *port);
  CORBA::Object_var iobj = serve(orb, inlet);
  Wire::OpenRTM::InPortCdr_var iref = Wire::OpenRTM::InPortCdr::_narrow(iobj);
  port->setInlet(iref);
  CORBA::Object_var obj = serve(orb, port);
  Wire::RTC::PortService_var self = Wire::RTC::PortService::_narrow(obj);
  port->setSelf(self);
  RTLINK_TRY(attach(*port, self, o, type, target));
  std::cout << "connected " << port->connectorId() << std::endl;
  bool got = inlet->waitFor(o.count, o.timeout);
  if (o.hold) {
    for (;;) pause();
  }
  port->disconnect_all();
  if (!got) return fail("fewer samples than asked for arrived in time");
  return Status();
}

}  // namespace rtlink
