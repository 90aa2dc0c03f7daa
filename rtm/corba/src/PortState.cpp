// PortService: profiles and the connect / notify_connect / disconnect chains with peers, in
// whichever order a tool names the ports.
#include "BridgeInternal.h"

#include <algorithm>

#include <kurvana/ascii.h>
#include <kurvana/message.h>

namespace RTC {
namespace corba {
namespace {

// Compared with the size of m_links, which also holds links whose chain is still running, so with
// 100 of them stored a further connection is refused.
constexpr std::size_t kMaxConnections = 100;

class PortServiceServant : public POA_Wire::RTC::PortService {
 public:
  explicit PortServiceServant(std::shared_ptr<PortState> state) : m_state(std::move(state)) {}
  Wire::RTC::PortProfile* get_port_profile() override { return m_state->getPortProfile(); }
  Wire::RTC::ConnectorProfileList* get_connector_profiles() override {
    return m_state->getConnectorProfiles();
  }
  Wire::RTC::ConnectorProfile* get_connector_profile(const char* id) override {
    return m_state->getConnectorProfile(id);
  }
  Wire::RTC::ReturnCode_t connect(Wire::RTC::ConnectorProfile& cp) override {
    return m_state->connect(cp);
  }
  Wire::RTC::ReturnCode_t disconnect(const char* id) override { return m_state->disconnect(id); }
  Wire::RTC::ReturnCode_t disconnect_all() override { return m_state->disconnectAll(); }
  Wire::RTC::ReturnCode_t notify_connect(Wire::RTC::ConnectorProfile& cp) override {
    return m_state->notifyConnect(cp);
  }
  Wire::RTC::ReturnCode_t notify_disconnect(const char* id) override {
    return m_state->notifyDisconnect(id);
  }

 private:
  // Shared ownership, so the PortState outlives a request that is still running in this servant.
  std::shared_ptr<PortState> m_state;
};

// The runtime's view of a connection with a peer: the port lists it, and disconnecting it
// (from the runtime, e.g. when the port is removed) tears the bridge's part down and tells
// the peers.
class CorbaConnector final : public Connector {
 public:
  CorbaConnector(ConnectorProfile profile, std::weak_ptr<PortState> state,
                 std::shared_ptr<Link> link)
      : Connector(std::move(profile)), m_state(std::move(state)), m_link(std::move(link)) {}

 protected:
  // The exchange decides whether peers are told, not whether the link is closed. A link still Live
  // moves to Notify and its peers get a notify_disconnect; one that a peer's request or a lost
  // connection has claimed before is closed silently. If the PortState is gone there is nothing
  // left to close.
  void doDisconnect() override {
    int expected = Link::Live;
    bool notify = m_link->state.compare_exchange_strong(expected, Link::Notify);
    if (auto state = m_state.lock()) state->closeLink(m_link, notify);
  }

 private:
  // Weak, so that a connector held by the runtime does not keep the PortState alive.
  std::weak_ptr<PortState> m_state;
  // Strong here, while Link refers back to its connector weakly; two strong pointers would form a
  // cycle that is never freed.
  std::shared_ptr<Link> m_link;
};

// A data type as a bare name: peers of 1.1 and older write "TimedLong" where later ones write
// "IDL:RTC/TimedLong:1.0".
std::string bareTypeName(std::string type) {
  type = trim(type);
  if (type.compare(0, 4, "IDL:") == 0) type.erase(0, 4);
  const std::size_t slash = type.rfind('/');
  if (slash != std::string::npos) type.erase(0, slash + 1);
  const std::size_t colon = type.find(':');
  if (colon != std::string::npos) type.erase(colon);
  return type;
}

// One end of a connection as a refusal names it: "Name (in port, Type)".
std::string endText(const std::string& name, bool is_in, const std::string& type) {
  return name + " (" + (is_in ? "in port, " : "out port, ") +
         (type.empty() ? "no data type" : type) + ")";
}

}  // namespace

// Hands back the raw property text in endian even when it returns false, because the callers quote
// it in their refusal messages. Whether a dataport.serializer node exists at all is passed on
// separately from the text, so a missing setting can be told from an empty one.
bool connectorByteOrder(const Properties& props, ByteOrder& order, std::string& endian) {
  endian = props.getProperty("dataport.serializer.cdr.endian");
  return byteOrderFromProperty(props.findNode("dataport.serializer") != nullptr, endian, order);
}

ConnectorRequest readConnectorRequest(const Properties& props) {
  ConnectorRequest r;
  auto refuse = [&r](Wire::RTC::ReturnCode_t rc, std::string why) {
    r.refusal = rc;
    r.why = std::move(why);
    return r;
  };
  // Only push over corba_cdr with CDR marshaling is carried.
  const std::string flow =
      kurvana::asciiLower(trim(props.getProperty("dataport.dataflow_type", "push")));
  if (flow != "push")
    return refuse(Wire::RTC::BAD_PARAMETER, "dataflow type '" + flow + "' (push only)");
  const std::string iface = trim(props.getProperty("dataport.interface_type", "corba_cdr"));
  if (iface != "corba_cdr")
    return refuse(Wire::RTC::BAD_PARAMETER, "interface type '" + iface + "' (corba_cdr only)");
  const std::string marshal = trim(props.getProperty("dataport.marshaling_type", "cdr"));
  if (marshal != "cdr")
    return refuse(Wire::RTC::BAD_PARAMETER, "marshaling type '" + marshal + "'");
  std::string endian;
  if (!connectorByteOrder(props, r.order, endian))
    return refuse(Wire::RTC::UNSUPPORTED, "byte order '" + endian + "'");
  r.dataType = trim(props.getProperty("dataport.data_type"));
  r.allowDuplicates =
      kurvana::equalsIgnoreCase(props.getProperty("dataport.allow_dup_connection"), "yes");
  return r;
}

PortState::PortState(Core& core, PortBase& port, Wire::RTC::RTObject_ptr owner)
    : m_core(core),
      m_port(&port),
      m_isIn(std::string(port.getPortType()) == "DataInPort"),
      m_typeName(port.getDataTypeName()),
      m_fullName(port.getFullName()),
      m_owner(Wire::RTC::RTObject::_duplicate(owner)) {}

PortState::~PortState() = default;

void PortState::activate() {
  m_oid = m_core.activate(new PortServiceServant(shared_from_this()));
  CORBA::Object_var obj = m_core.poa->id_to_reference(m_oid.in());
  m_ref = Wire::RTC::PortService::_narrow(obj);
}

// Holds m_shutdownMutex to the end, so a second caller waits until the first has finished and then
// returns at m_down. The order matters: no new requests first, then the running ones drained, then
// the links closed.
void PortState::shutdown() {
  std::lock_guard<std::mutex> once(m_shutdownMutex);
  if (m_down) return;
  m_core.deactivate(m_oid);  // peers get OBJECT_NOT_EXIST from here on
  m_life.close();            // requests and tasks touching the port finish; later ones refrain
  // The only user left: the port still exists until this returns.
  std::vector<std::shared_ptr<Link>> links;
  {
    // Copied because closeLink() locks m_linksMutex itself and erases from m_links; looping over
    // the map directly would deadlock or invalidate the iterator.
    std::lock_guard<std::mutex> lock(m_linksMutex);
    for (auto& kv : m_links) links.push_back(kv.second);
  }
  for (auto& link : links) {
    // A link has a connector once subscribe() has finished. It is then closed through the runtime,
    // which also lets peers be told; a link whose chain never completed has no connector and is
    // closed directly.
    if (auto c = link->connector.lock()) {
      c->disconnect();
    } else {
      closeLink(link, false);
    }
  }
  m_down = true;
}

// Closes a link through its connector if it has one, directly if not. Both callers claim the link
// first, so doDisconnect() finds it no longer Live and sends peers no second notice.
void PortState::dropLink(const std::shared_ptr<Link>& link) {
  Liveness::Use use(m_life);
  if (!use) return;  // shutdown() tears it down
  if (auto c = link->connector.lock()) {
    c->disconnect();
  } else {
    closeLink(link, false);
  }
}

std::shared_ptr<Link> PortState::findLink(const std::string& id) {
  std::lock_guard<std::mutex> lock(m_linksMutex);
  auto it = m_links.find(id);
  return it == m_links.end() ? nullptr : it->second;
}

// Takes no lock itself: the caller must hold m_linksMutex. Links whose connect chain is still
// under way are left out, so profiles never show a half-made connection.
std::vector<std::shared_ptr<Link>> PortState::listedLinks() const {
  std::vector<std::shared_ptr<Link>> out;
  for (const auto& kv : m_links)
    if (kv.second->listed) out.push_back(kv.second);
  return out;
}

bool PortState::isSelf(CORBA::Object_ptr obj) const {
  return sameObject(m_ref.in(), obj);
}

void PortState::fillProfile(Wire::RTC::PortProfile& pp) {
  pp.name = CORBA::string_dup(m_fullName.c_str());
  pp.interfaces.length(0);
  pp.port_ref = Wire::RTC::PortService::_duplicate(m_ref.in());
  pp.owner = Wire::RTC::RTObject::_duplicate(m_owner.in());
  {
    Liveness::Use use(m_life);
    if (use) {
      Properties props = m_port->getProperties();
      props.setProperty("dataport.marshaling_types", "cdr");
      props.setProperty("data_type", props.getProperty("dataport.data_type"));
      pp.properties = toNVList(props);
    }
  }
  std::lock_guard<std::mutex> lock(m_linksMutex);
  const auto listed = listedLinks();
  pp.connector_profiles.length(static_cast<CORBA::ULong>(listed.size()));
  CORBA::ULong i = 0;
  for (auto& link : listed) pp.connector_profiles[i++] = link->profile;
}

void PortState::dropDeadPeers() {
  std::vector<std::pair<std::shared_ptr<Link>, Wire::RTC::PortServiceList>> links;
  {
    std::lock_guard<std::mutex> lock(m_linksMutex);
    for (auto& link : listedLinks()) links.emplace_back(link, link->profile.ports);
  }
  for (auto& entry : links) {
    bool dead = false;
    for (CORBA::ULong i = 0; i < entry.second.length() && !dead; ++i) {
      CORBA::Object_ptr p = entry.second[i].in();
      if (isSelf(p)) continue;
      dead = !peerAlive(p);
    }
    if (!dead) continue;
    Liveness::Use use(m_life);
    if (!use) return;  // the port is being shut down, connections and all
    // One line per connection dropped: another path (a failed push) may have claimed it.
    if (!entry.first->claimQuiet()) continue;
    kurvana::Line() << "Network bridge: a peer of " << m_fullName << " is gone; dropping connector "
                    << entry.first->id;
    if (auto c = entry.first->connector.lock()) c->disconnect();
  }
}

Wire::RTC::PortProfile* PortState::getPortProfile() {
  dropDeadPeers();
  auto* pp = new Wire::RTC::PortProfile;
  fillProfile(*pp);
  return pp;
}

Wire::RTC::ConnectorProfileList* PortState::getConnectorProfiles() {
  dropDeadPeers();
  auto* list = new Wire::RTC::ConnectorProfileList;
  std::lock_guard<std::mutex> lock(m_linksMutex);
  const auto listed = listedLinks();
  list->length(static_cast<CORBA::ULong>(listed.size()));
  CORBA::ULong i = 0;
  for (auto& link : listed) (*list)[i++] = link->profile;
  return list;
}

Wire::RTC::ConnectorProfile* PortState::getConnectorProfile(const char* id) {
  auto* cp = new Wire::RTC::ConnectorProfile;
  std::lock_guard<std::mutex> lock(m_linksMutex);
  auto it = m_links.find(id ? id : "");
  if (it != m_links.end() && it->second->listed) *cp = it->second->profile;
  return cp;  // an unknown id gives an empty profile, not an exception
}

Wire::RTC::ReturnCode_t PortState::connect(Wire::RTC::ConnectorProfile& cp) {
  if (!m_life.alive()) return Wire::RTC::RTC_ERROR;
  std::string id = static_cast<const char*>(cp.connector_id);
  if (id.empty()) {
    id = makeUuid();
    cp.connector_id = CORBA::string_dup(id.c_str());
  } else if (findLink(id)) {
    return Wire::RTC::PRECONDITION_NOT_MET;
  }
  std::string endian;
  if (!findString(cp.properties, "dataport.serializer.cdr.endian", endian))
    appendString(cp.properties, "dataport.serializer.cdr.endian", "little,big");
  if (cp.ports.length() == 0) return Wire::RTC::BAD_PARAMETER;

  Wire::RTC::ReturnCode_t rc;
  CORBA::Object_ptr first = cp.ports[0].in();
  if (isSelf(first)) {
    rc = notifyConnect(cp);
  } else {
    try {
      rc = cp.ports[0]->notify_connect(cp);
    } catch (const CORBA::Exception& e) {
      kurvana::Line() << "Cannot connect " << m_fullName << ": the first port does not answer ("
                      << e._name() << ")";
      rc = Wire::RTC::RTC_ERROR;
    }
  }
  if (rc != Wire::RTC::RTC_OK && findLink(id)) disconnect(id.c_str());
  return rc;
}

// True when a connection already listed here joins this port with another port of `ports`;
// m_linksMutex held.
bool PortState::listsAPortOf(const Wire::RTC::PortServiceList& ports) const {
  for (CORBA::ULong i = 0; i < ports.length(); ++i) {
    if (isSelf(ports[i].in())) continue;
    for (auto& listed : listedLinks()) {
      const auto& other = listed->profile.ports;
      for (CORBA::ULong j = 0; j < other.length(); ++j)
        if (sameObject(other[j].in(), ports[i].in())) return true;
    }
  }
  return false;
}

// A peer that dropped its half of a connection while the network was cut could not tell us,
// and its port still answers our liveness checks; so before a new connection with it is
// refused as a duplicate, the peer is asked whether it still holds the old one.
void PortState::dropLinksThePeerLeft(const Wire::RTC::PortServiceList& ports) {
  std::vector<std::pair<std::shared_ptr<Link>, Wire::RTC::PortService_var>> shared;
  {
    std::lock_guard<std::mutex> lock(m_linksMutex);
    for (auto& listed : listedLinks()) {
      const auto& other = listed->profile.ports;
      for (CORBA::ULong i = 0; i < ports.length(); ++i) {
        if (isSelf(ports[i].in())) continue;
        if (positionIn(other, ports[i].in()) == other.length()) continue;
        shared.emplace_back(listed, Wire::RTC::PortService::_duplicate(ports[i].in()));
        break;
      }
    }
  }
  for (auto& entry : shared) {
    const std::shared_ptr<Link>& link = entry.first;
    try {
      Wire::RTC::ConnectorProfile_var held = entry.second->get_connector_profile(link->id.c_str());
      if (link->id == static_cast<const char*>(held->connector_id)) continue;
    } catch (const CORBA::Exception&) {
      continue;  // no answer proves nothing: the duplicate check refuses as before
    }
    Liveness::Use use(m_life);
    if (!use) return;                   // the port is being shut down, connections and all
    if (!link->claimQuiet()) continue;  // being torn down already
    kurvana::Line() << "Network bridge: the peer of " << m_fullName << " no longer holds connector "
                    << link->id << "; dropping it";
    if (auto c = link->connector.lock()) {
      c->disconnect();
    } else {
      closeLink(link, false);
    }
  }
}

// Serves the link's InPortCdr object and writes its reference into the profile.
void PortState::publishInlet(Link& link, Wire::RTC::ConnectorProfile& cp) {
  link.inletOid = m_core.activate(new InPortCdrServant(link.inlet));
  CORBA::Object_var obj = m_core.poa->id_to_reference(link.inletOid.in());
  Wire::OpenRTM::InPortCdr_var inport = Wire::OpenRTM::InPortCdr::_narrow(obj);
  CORBA::String_var ior = m_core.orb->object_to_string(obj);
  appendString(cp.properties, "dataport.corba_cdr.inport_ior", ior.in());
  CORBA::ULong n = cp.properties.length();
  cp.properties.length(n + 1);
  cp.properties[n].name = CORBA::string_dup("dataport.corba_cdr.inport_ref");
  cp.properties[n].value <<= inport.in();
}

// Hands the profile on to the next port of the list; what it adds comes back in cp.
Wire::RTC::ReturnCode_t PortState::notifyNext(Wire::RTC::ConnectorProfile& cp) {
  const CORBA::ULong self = positionIn(cp.ports, m_ref.in());
  if (self + 1 >= cp.ports.length()) return Wire::RTC::RTC_OK;
  try {
    return cp.ports[self + 1]->notify_connect(cp);
  } catch (const CORBA::Exception& e) {
    kurvana::Line() << "Cannot connect " << m_fullName << ": the next port does not answer ("
                    << e._name() << ")";
    return Wire::RTC::RTC_ERROR;
  }
}

bool PortState::askPeerEnds(const Wire::RTC::PortServiceList& ports, std::vector<PeerEnd>& ends) {
  for (CORBA::ULong i = 0; i < ports.length(); ++i) {
    if (isSelf(ports[i].in())) continue;
    PeerEnd end;
    try {
      // The ORB's own call time-out applies, as to the notify chain: a time-out set on this
      // reference would stay with the copy the connection keeps and slow its liveness checks.
      Wire::RTC::PortProfile_var pp = ports[i]->get_port_profile();
      end.name = static_cast<const char*>(pp->name);
      end.type = trim(stringValue(pp->properties, "dataport.data_type"));
      end.portType = trim(stringValue(pp->properties, "port.port_type"));
    } catch (const CORBA::Exception& e) {
      kurvana::Line() << "Refused a connection of " << m_fullName << ": port " << i + 1
                      << " of the connector does not answer (" << e._name() << ")";
      return false;
    }
    ends.push_back(std::move(end));
  }
  return true;
}

bool PortState::endsMatch(const std::vector<PeerEnd>& ends, const std::string& own_type) const {
  if (ends.empty()) return true;  // a profile naming only us: the chain has no other end
  unsigned outs = m_isIn ? 0 : 1;
  for (const PeerEnd& end : ends) {
    const bool in = end.portType == "DataInPort";
    const bool out = end.portType == "DataOutPort";
    outs += out ? 1 : 0;
    std::string why;
    if (!in && !out)
      why = "the other end is not a data port (" +
            (end.portType.empty() ? std::string("no port.port_type") : end.portType) + ")";
    else if (bareTypeName(end.type) != bareTypeName(own_type))
      why = "the data types differ";
    else if (in == m_isIn || outs > 1)
      why = m_isIn && in ? "two in ports (one out port and one in port are needed)"
                         : "two out ports (one out port and one in port are needed)";
    if (why.empty()) continue;
    kurvana::Line() << "Refused a connection of " << endText(m_fullName, m_isIn, own_type)
                    << " with " << endText(end.name, in, end.type) << ": " << why;
    return false;
  }
  return true;
}

Wire::RTC::ReturnCode_t PortState::notifyConnect(Wire::RTC::ConnectorProfile& cp) {
  const std::string id = static_cast<const char*>(cp.connector_id);
  if (id.empty()) return Wire::RTC::BAD_PARAMETER;
  Properties props = toProperties(cp.properties);
  auto refuse = [&](Wire::RTC::ReturnCode_t rc, const std::string& why) {
    kurvana::Line() << "Refused a connection of " << m_fullName << ": " << why;
    return rc;
  };

  const ConnectorRequest request = readConnectorRequest(props);
  if (request.refusal != Wire::RTC::RTC_OK) return refuse(request.refusal, request.why);
  const std::string& wantType = request.dataType;
  const ByteOrder order = request.order;
  // Asked before anything is made: a peer's port may not check us, and the profile's data type
  // is only what the tool copied from the first port.
  std::vector<PeerEnd> ends;
  if (!askPeerEnds(cp.ports, ends)) return Wire::RTC::BAD_PARAMETER;
  if (!request.allowDuplicates) dropLinksThePeerLeft(cp.ports);

  auto link = std::make_shared<Link>();
  link->id = id;
  {
    Liveness::Use use(m_life);
    if (!use) return Wire::RTC::RTC_ERROR;
    const std::string portType = m_port->getProperties().getProperty("dataport.data_type");
    if (!endsMatch(ends, portType)) return Wire::RTC::BAD_PARAMETER;
    if (!wantType.empty() && wantType != portType)
      return refuse(Wire::RTC::BAD_PARAMETER,
                    "data type " + wantType + " (the port carries " + portType + ")");
    std::lock_guard<std::mutex> lock(m_linksMutex);
    if (m_links.count(id)) return Wire::RTC::PRECONDITION_NOT_MET;
    if (m_links.size() >= kMaxConnections)
      return refuse(Wire::RTC::PRECONDITION_NOT_MET, "too many connections");
    if (!request.allowDuplicates && listsAPortOf(cp.ports))
      return refuse(Wire::RTC::PRECONDITION_NOT_MET, "already connected with that port");
    // Publish: our in port offers an InPortCdr object to the peer's out port.
    if (m_isIn) {
      auto* in = dynamic_cast<DataInPort*>(m_port);
      if (in == nullptr) return Wire::RTC::RTC_ERROR;
      link->inlet = makeInlet(m_typeName, in->receiver(), order, m_fullName + " (" + id + ")");
      if (!link->inlet)
        return refuse(Wire::RTC::BAD_PARAMETER, "data type " + m_typeName + " is not carried");
      publishInlet(*link, cp);
    }
    link->profile = cp;
    m_links[id] = link;
  }

  Wire::RTC::ReturnCode_t rc = notifyNext(cp);
  if (rc == Wire::RTC::RTC_OK) rc = subscribe(link, cp);
  if (rc != Wire::RTC::RTC_OK) {
    Liveness::Use use(m_life);
    if (use && link->connector.expired()) closeLink(link, false);
    return rc;
  }
  return Wire::RTC::RTC_OK;
}

Wire::RTC::ReturnCode_t PortState::subscribe(const std::shared_ptr<Link>& link,
                                             Wire::RTC::ConnectorProfile& cp) {
  // Taken again from what the chain brought back: a later port may have set it.
  ByteOrder order;
  std::string endian;
  if (!connectorByteOrder(toProperties(cp.properties), order, endian)) {
    kurvana::Line() << "Refused a connection of " << m_fullName << ": byte order '" << endian
                    << "'";
    return Wire::RTC::UNSUPPORTED;
  }
  Liveness::Use use(m_life);
  if (!use) return Wire::RTC::RTC_ERROR;
  if (link->state.load() != Link::Live) return Wire::RTC::RTC_ERROR;  // torn down meanwhile
  const std::string id = link->id;
  if (m_isIn) {
    link->inlet->setByteOrder(order);
  } else {
    // Subscribe: push into the InPortCdr object the peer's in port published.
    CORBA::Object_var obj;
    std::string ior;
    if (findString(cp.properties, "dataport.corba_cdr.inport_ior", ior)) {
      try {
        obj = m_core.orb->string_to_object(ior.c_str());
      } catch (const CORBA::Exception&) {
        obj = CORBA::Object::_nil();
      }
    }
    if (CORBA::is_nil(obj)) {
      for (CORBA::ULong i = 0; i < cp.properties.length(); ++i) {
        if (std::string("dataport.corba_cdr.inport_ref") !=
            static_cast<const char*>(cp.properties[i].name))
          continue;
        CORBA::Object_ptr ref = CORBA::Object::_nil();
        if (cp.properties[i].value >>= CORBA::Any::to_object(ref)) obj = ref;
      }
    }
    Wire::OpenRTM::InPortCdr_var peer = Wire::OpenRTM::InPortCdr::_unchecked_narrow(obj);
    if (CORBA::is_nil(peer)) {
      kurvana::Line() << "Refused a connection of " << m_fullName
                      << ": the peer in port published no dataport.corba_cdr.inport_ior";
      return Wire::RTC::BAD_PARAMETER;
    }
    omniORB::setClientCallTimeout(peer.in(), m_core.callTimeoutMs.load());
    auto* out = dynamic_cast<DataOutPort*>(m_port);
    if (out == nullptr) return Wire::RTC::RTC_ERROR;
    std::weak_ptr<Link> weakLink = link;
    std::weak_ptr<PortState> weakSelf = shared_from_this();
    // Runs on the worker: it may find the port being shut down, or gone.
    auto lost = [weakLink, weakSelf](const std::string& why) {
      auto l = weakLink.lock();
      auto self = weakSelf.lock();
      if (!l || !self) return;
      Liveness::Use use(self->m_life);
      if (!use) return;
      // The peer cannot be told any more; said once, unless its drop is under way already.
      if (!l->claimQuiet()) return;
      kurvana::Line() << "Network bridge: a peer in port stopped answering (" << why
                      << "); dropping its connection";
      if (auto c = l->connector.lock()) c->disconnect();
    };
    auto consumer = makeRemoteConsumer(m_typeName, peer.in(), order, m_core, lost);
    if (!consumer || !out->outport().addConsumer(id, consumer)) {
      kurvana::Line() << "Refused a connection of " << m_fullName << ": data type " << m_typeName
                      << " is not carried";
      return Wire::RTC::BAD_PARAMETER;
    }
    link->consumerAdded = true;
  }

  ConnectorProfile rp;
  rp.name = static_cast<const char*>(cp.name);
  rp.connector_id = id;
  for (CORBA::ULong i = 0; i < cp.ports.length(); ++i)
    rp.ports.push_back(isSelf(cp.ports[i].in()) ? m_fullName : std::string("(peer port)"));
  rp.properties = toProperties(cp.properties);
  auto connector = std::make_shared<CorbaConnector>(rp, shared_from_this(), link);
  link->connector = connector;
  {
    std::lock_guard<std::mutex> lock(m_linksMutex);
    link->profile = cp;
    link->listed = true;  // the chain has succeeded: stored last, as peers do
  }
  m_port->attachConnector(connector);
  return Wire::RTC::RTC_OK;
}

void PortState::closeLink(const std::shared_ptr<Link>& link, bool notify_peers) {
  Wire::RTC::ConnectorProfile cp;
  {
    std::lock_guard<std::mutex> lock(m_linksMutex);
    cp = link->profile;
    auto it = m_links.find(link->id);
    if (it != m_links.end() && it->second == link) m_links.erase(it);
  }
  if (link->inlet) {
    m_core.deactivate(link->inletOid);  // the peer's next put gets OBJECT_NOT_EXIST
    link->inlet->close();               // waits for a put in progress
  }
  if (link->consumerAdded) {
    // The runtime port still exists here: the connector is disconnected before a port goes.
    if (auto* out = dynamic_cast<DataOutPort*>(m_port)) out->outport().removeConsumer(link->id);
    link->consumerAdded = false;
  }
  if (!link->connector.expired()) m_port->detachConnector(link->id);
  if (notify_peers) notifyPeersAsync(cp);
}

void PortState::notifyPeersAsync(const Wire::RTC::ConnectorProfile& cp) {
  // Told from the worker: the runtime may hold its own locks while it disconnects, and a
  // dead peer must not hold anyone up for a call time-out.
  std::string id = static_cast<const char*>(cp.connector_id);
  Wire::RTC::PortServiceList peers;
  for (CORBA::ULong i = 0; i < cp.ports.length(); ++i) {
    if (isSelf(cp.ports[i].in())) continue;
    CORBA::ULong n = peers.length();
    peers.length(n + 1);
    peers[n] = Wire::RTC::PortService::_duplicate(cp.ports[i].in());
  }
  if (peers.length() == 0) return;
  const unsigned timeout = m_core.callTimeoutMs.load();
  m_core.worker.post([peers, id, timeout]() mutable {
    for (CORBA::ULong i = 0; i < peers.length(); ++i) {
      try {
        omniORB::setClientCallTimeout(peers[i].in(), timeout);
        peers[i]->notify_disconnect(id.c_str());
      } catch (const CORBA::Exception&) {
        // The peer is gone already: nothing left to tell.
      }
    }
  });
}

Wire::RTC::ReturnCode_t PortState::disconnect(const char* id_text) {
  std::string id = id_text ? id_text : "";
  auto link = findLink(id);
  if (!link) return Wire::RTC::BAD_PARAMETER;
  Wire::RTC::PortServiceList ports;
  {
    std::lock_guard<std::mutex> lock(m_linksMutex);
    ports = link->profile.ports;
  }
  Wire::RTC::ReturnCode_t rc = Wire::RTC::RTC_OK;
  for (CORBA::ULong i = 0; i < ports.length(); ++i) {
    if (isSelf(ports[i].in())) {
      rc = notifyDisconnect(id.c_str());
      break;
    }
    try {
      rc = ports[i]->notify_disconnect(id.c_str());
      break;
    } catch (const CORBA::Exception&) {
      // That port is gone: the chain goes on from the next one.
    }
  }
  // When the chain did not come back to us (a peer that does not forward), drop our part.
  if (findLink(id) && link->claimQuiet()) dropLink(link);
  return rc;
}

Wire::RTC::ReturnCode_t PortState::disconnectAll() {
  std::vector<std::string> ids;
  {
    std::lock_guard<std::mutex> lock(m_linksMutex);
    for (auto& link : listedLinks()) ids.push_back(link->id);
  }
  Wire::RTC::ReturnCode_t rc = Wire::RTC::RTC_OK;
  for (const auto& id : ids) {
    Wire::RTC::ReturnCode_t r = disconnect(id.c_str());
    if (r != Wire::RTC::RTC_OK) rc = r;
  }
  return rc;
}

Wire::RTC::ReturnCode_t PortState::notifyDisconnect(const char* id_text) {
  std::string id = id_text ? id_text : "";
  auto link = findLink(id);
  if (!link) return Wire::RTC::BAD_PARAMETER;
  if (!link->claimQuiet()) return Wire::RTC::RTC_OK;  // being torn down already
  Wire::RTC::PortServiceList ports;
  {
    std::lock_guard<std::mutex> lock(m_linksMutex);
    ports = link->profile.ports;
  }
  Wire::RTC::ReturnCode_t rc = Wire::RTC::RTC_OK;
  const CORBA::ULong self = positionIn(ports, m_ref.in());
  for (CORBA::ULong j = self + 1; j < ports.length(); ++j) {
    try {
      rc = ports[j]->notify_disconnect(id.c_str());
      break;
    } catch (const CORBA::Exception&) {
      // Try the one after it.
    }
  }
  dropLink(link);
  return rc;
}

}  // namespace corba
}  // namespace RTC
