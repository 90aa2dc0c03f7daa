// PeerPorts.cpp: the ports of a running system: looked up in its naming service before the
// plot is configured, and connected with Kurvana's ports over the network bridge while it
// runs, as `rtlink connect` connects two ports.
#include "PlotChannels.h"

#include "PortRecorder.h"

#include <iterator>

#include <kurvana/message.h>
#include <rtm/Manager.h>
#include <rtm/SampleTypes.h>

#ifdef KURVANA_HAVE_CORBA
#include <rtm/corba/Bridge.h>
#include <rtm/corba/Wire.h>
#endif

namespace kurvana {
namespace cli {

#ifdef KURVANA_HAVE_CORBA

namespace {

namespace W = ::Wire;
using RTC::corba::codeName;

// A port path taken apart: /localhost/h.host_cxt/Sine0.rtc:out.
struct PortPath {
  std::string server;              // host:port of the naming service
  std::vector<std::string> parts;  // the component's name below the root context
  std::string port;                // the port's name within the component
};

bool parsePortPath(const std::string& text, PortPath& out, std::string& error) {
  std::vector<std::string> parts = RTC::corba::splitPath(text);
  const std::string& last = parts.empty() ? text : parts.back();
  // The last colon divides component and port, so an earlier one stays part of the component's
  // name.
  const std::size_t colon = last.rfind(':');
  // A server and at least one name below it are needed, and the port must not be empty:
  // "/localhost/Sine0.rtc:" is refused.
  if (parts.size() < 2 || colon == std::string::npos || colon + 1 == last.size()) {
    error = "not a port path (/host[:port]/context.host_cxt/Name.rtc:port)";
    return false;
  }
  // Copied out first, because last refers to the element that the next line overwrites. For
  // /localhost/h.host_cxt/Sine0.rtc:out the port is "out", the server becomes "localhost:2809",
  // and h.host_cxt and Sine0.rtc remain as parts.
  out.port = last.substr(colon + 1);
  parts.back() = last.substr(0, colon);
  out.server = parts.front();
  // 2809 is the standard port of a CORBA naming service, filled in when the path gives none.
  if (out.server.find(':') == std::string::npos) out.server += ":2809";
  parts.erase(parts.begin());
  out.parts = std::move(parts);
  return true;
}

// Puts the separator between the parts but not before the first: h.host_cxt and Sine0.rtc with "/"
// give "h.host_cxt/Sine0.rtc".
std::string joined(const std::vector<std::string>& parts, const char* separator) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : separator) + p;
  return out;
}

// The port of `rtc` named `name` (its own name, or "Instance.name"); nil when none. `names`
// gets the short names of all its ports.
W::RTC::PortService_ptr portNamed(W::RTC::RTObject_ptr rtc, const std::string& name,
                                  std::vector<std::string>& names) {
  W::RTC::PortServiceList_var ports = rtc->get_ports();
  for (CORBA::ULong i = 0; i < ports->length(); ++i) {
    // A remote call for each port looked at. Its CORBA exceptions are left to the caller.
    W::RTC::PortProfile_var pp = ports[i]->get_port_profile();
    const std::string full = static_cast<const char*>(pp->name);
    const std::size_t dot = full.find('.');
    const std::string shortName = dot == std::string::npos ? full : full.substr(dot + 1);
    // The list releases its references when it goes, so the caller gets one of its own and must
    // release it, as a _var does. On a match names holds just the ports before it; it is complete
    // when nil is returned.
    if (shortName == name || full == name) return W::RTC::PortService::_duplicate(ports[i].in());
    names.push_back(shortName);
  }
  return W::RTC::PortService::_nil();
}

// What a look-up finds of a peer's out port.
struct FoundPort {
  W::RTC::PortService_var port;
  std::string dataType;  // as its profile says, for the connector
  const viewer::Family* family = nullptr;
};

// The out port `path` names, found through its naming service with `orb`. `error` says why
// not (without the path).
bool findPeerPort(CORBA::ORB_ptr orb, const std::string& path, FoundPort& found,
                  std::string& error) {
  PortPath p;
  if (!parsePortPath(path, p, error)) return false;
  CosNaming::NamingContext_var root;
  try {
    // For the server localhost:2809 this is "corbaloc:iiop:localhost:2809/NameService".
    const std::string url = "corbaloc:iiop:" + p.server + "/NameService";
    CORBA::Object_var obj = orb->string_to_object(url.c_str());
    // _narrow() may have to ask the server for the object's type, so it belongs inside the try as
    // much as the line before.
    root = CosNaming::NamingContext::_narrow(obj);
  } catch (const CORBA::Exception& e) {
    error = "no naming service answers at " + p.server + " (" + e._name() + ")";
    return false;
  }
  // Something answered at that address, but it is not a naming context. A server that does not
  // answer ends in the catch above.
  if (CORBA::is_nil(root)) {
    error = "no naming service at " + p.server;
    return false;
  }
  const std::string component = joined(p.parts, "/");
  W::RTC::RTObject_var rtc;
  try {
    CORBA::Object_var obj = root->resolve(RTC::corba::toName(p.parts));
    // Resolving asks the naming service, narrowing may ask the component itself. A dead component
    // whose name is still registered can therefore fail here too, which is why the second message
    // names both.
    rtc = W::RTC::RTObject::_narrow(obj);
  } catch (const CosNaming::NamingContext::NotFound&) {
    error = "no component " + component + " in the naming service at " + p.server;
    return false;
  } catch (const CORBA::Exception& e) {
    error = "the naming service at " + p.server + " or the component does not answer (" +
            e._name() + ")";
    return false;
  }
  if (CORBA::is_nil(rtc)) {
    error = component + " is not an RT-component";
    return false;
  }
  W::RTC::PortProfile_var profile;
  try {
    std::vector<std::string> names;
    // The _var takes over the reference portNamed() made. The names collected on the way are used
    // just for the message when there is no such port.
    found.port = portNamed(rtc, p.port, names);
    if (CORBA::is_nil(found.port)) {
      error = component + " has no port '" + p.port +
              "' (its ports: " + (names.empty() ? std::string("none") : joined(names, ", ")) + ")";
      return false;
    }
    profile = found.port->get_port_profile();
  } catch (const CORBA::Exception& e) {
    error = std::string("the component does not answer (") + e._name() + ")";
    return false;
  }
  std::string portType;
  // A port whose profile does not state a type is let through; it is refused only when it says it
  // is something other than an out port.
  if (RTC::corba::findString(profile->properties, "port.port_type", portType) &&
      portType != "DataOutPort") {
    error = "'" + p.port + "' is not an out port (" + portType + "); kurvana plots out ports";
    return false;
  }
  // Kept as the peer writes it, because the connector profile later repeats it word for word.
  found.dataType = RTC::corba::stringValue(profile->properties, "dataport.data_type");
  return plottableType(found.dataType, found.family, error);
}

}  // namespace

namespace {

// The sample types Kurvana has ports for, as a message lists them ("A, B or C"), in the
// component's family order.
std::string plottableTypeNames() {
  std::string out;
  const std::size_t n = std::size(viewer::kFamilies);
  for (std::size_t i = 0; i < n; ++i)
    out += std::string(i == 0       ? ""
                       : i + 1 == n ? " or "
                                    : ", ") +
           RTC::sampleType(viewer::kFamilies[i].kind).name;
  return out;
}

// A data type as messages name it: a repository id by its type's own name, as a known type is
// named ("IDL:RTC/TimedOctetSeq:1.0" -> "TimedOctetSeq"); any other text as given.
std::string shownTypeName(const std::string& data_type) {
  if (data_type.compare(0, 4, "IDL:") != 0) return data_type;
  const std::size_t end = data_type.rfind(':');
  if (end <= 4) return data_type;
  const std::size_t slash = data_type.rfind('/', end);
  const std::size_t begin = slash == std::string::npos || slash < 4 ? 4 : slash + 1;
  return end > begin ? data_type.substr(begin, end - begin) : data_type;
}

}  // namespace

bool plottableType(const std::string& data_type, const viewer::Family*& family,
                   std::string& error) {
  const RTC::SampleType* type = RTC::sampleTypeWithId(data_type);
  if (type == nullptr) type = RTC::sampleTypeNamed(data_type);
  const viewer::Family* found = type != nullptr ? viewer::familyOf(type->kind) : nullptr;
  if (found != nullptr) {
    family = found;
    return true;
  }
  const std::string shown = type != nullptr     ? type->name
                            : data_type.empty() ? "(none given)"
                                                : shownTypeName(data_type);
  error = "its data type " + shown + " cannot be plotted (" + plottableTypeNames() + ")";
  return false;
}

namespace {

// An ORB of our own for the look-ups before the host starts; destroyed with this object, so
// that the network bridge can start its own later.
class ClientOrb {
 public:
  ClientOrb() {
    std::vector<std::string> args = {"kurvana"};
    for (std::string& option : RTC::corba::orbTimeoutOptions()) args.push_back(std::move(option));
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    int argc = static_cast<int>(args.size());
    try {
      m_orb = CORBA::ORB_init(argc, argv.data(), "omniORB4");
    } catch (const CORBA::Exception& e) {
      m_error = std::string("cannot start the ORB (") + e._name() + ")";
    }
  }
  ~ClientOrb() {
    if (CORBA::is_nil(m_orb)) return;
    try {
      m_orb->destroy();
    } catch (const CORBA::Exception&) {
      // Nothing of ours is left in it.
    }
  }
  ClientOrb(const ClientOrb&) = delete;
  ClientOrb& operator=(const ClientOrb&) = delete;

  // Borrowed: the caller must not release it nor use it after this object is gone.
  CORBA::ORB_ptr get() const { return m_orb.in(); }
  const std::string& error() const { return m_error; }

 private:
  CORBA::ORB_var m_orb;
  std::string m_error;
};

// Runs the bridge and holds the connections with the peers while the host runs.
class PeerChannel : public rtcd::Channel {
 public:
  PeerChannel(std::vector<PeerLink> links, PortRecorder* recorder)
      : m_links(std::move(links)), m_recorder(recorder) {}

  bool start(RTC::Manager& manager) override {
    if (!requireActive(manager, kPlotterInstance)) return false;
    m_manager = &manager;
    if (m_recorder != nullptr) {
      std::vector<std::string> ports;
      for (const PeerLink& link : m_links) ports.push_back(link.port);
      m_tap = createRecorderComponent(manager, *m_recorder, ports);
      if (m_tap.empty()) return false;
    }
    m_bridge = RTC::corba::Bridge::start(manager);
    if (!m_bridge) return false;  // it said why
    try {
      // The bridge's ORB: ORB_init hands out the one that runs.
      std::string name = "kurvana";
      char* argv[] = {&name[0], nullptr};
      int argc = 1;
      CORBA::ORB_var orb = CORBA::ORB_init(argc, argv, "omniORB4");
      CORBA::Object_var obj =
          orb->string_to_object(m_bridge->componentReference(kPlotterInstance).c_str());
      W::RTC::RTObject_var self = W::RTC::RTObject::_narrow(obj);
      for (const PeerLink& link : m_links)
        if (!connect(orb, self, kPlotterInstance, link.path, link.port)) return false;
      if (!m_tap.empty()) {
        obj = orb->string_to_object(m_bridge->componentReference(m_tap).c_str());
        W::RTC::RTObject_var tap = W::RTC::RTObject::_narrow(obj);
        for (std::size_t i = 0; i < m_links.size(); ++i)
          if (!connect(orb, tap, m_tap, m_links[i].path, recorderPortName(i))) return false;
      }
    } catch (const CORBA::Exception& e) {
      Line() << "kurvana: cannot reach " << kPlotterInstance << " through the network bridge ("
             << e._name() << ")";
      return false;
    }
    return true;
  }

  void stop() override {
    for (auto it = m_made.rbegin(); it != m_made.rend(); ++it) {
      try {
        const W::RTC::ReturnCode_t rc = it->peer->disconnect(it->id.c_str());
        if (rc == W::RTC::RTC_OK) {
          Line() << "kurvana: disconnected " << it->path;
        } else {
          Line() << "kurvana: " << it->path << ": disconnecting was refused (" << codeName(rc)
                 << ")";
        }
      } catch (const CORBA::Exception& e) {
        Line() << "kurvana: " << it->path << ": cannot disconnect, the peer does not answer ("
               << e._name() << ")";
      }
    }
    m_made.clear();
    m_bridge.reset();
    if (m_recorder != nullptr) {
      if (!m_tap.empty()) detachRecorderComponent(*m_manager, m_tap);
      m_recorder->finish();
    }
  }

 private:
  // One connection made: the peer's port and the connector's id.
  struct Made {
    std::string path;
    W::RTC::PortService_var peer;
    std::string id;
  };

  // Connects the peer's port `path` with our component `self`'s in port `port`.
  bool connect(CORBA::ORB_ptr orb, W::RTC::RTObject_ptr self, const std::string& instance,
               const std::string& path, const std::string& port) {
    FoundPort peer;
    std::string error;
    if (!findPeerPort(orb, path, peer, error)) {
      Line() << "kurvana: " << path << ": " << error;
      return false;
    }
    std::vector<std::string> names;
    W::RTC::PortService_var mine = portNamed(self, port, names);
    if (CORBA::is_nil(mine)) {
      Line() << "kurvana: " << instance << " has no port " << port;
      return false;
    }
    W::RTC::ConnectorProfile cp;
    cp.name = CORBA::string_dup(("kurvana." + port).c_str());
    cp.connector_id = CORBA::string_dup("");
    cp.ports.length(2);
    cp.ports[0] = W::RTC::PortService::_duplicate(peer.port.in());
    cp.ports[1] = W::RTC::PortService::_duplicate(mine.in());
    RTC::corba::setString(cp.properties, "dataport.dataflow_type", "push");
    RTC::corba::setString(cp.properties, "dataport.interface_type", "corba_cdr");
    RTC::corba::setString(cp.properties, "dataport.subscription_type", "flush");
    RTC::corba::setString(cp.properties, "dataport.data_type", peer.dataType);
    const W::RTC::ReturnCode_t rc = peer.port->connect(cp);
    if (rc != W::RTC::RTC_OK) {
      Line() << "kurvana: " << path << ": the connection was refused (" << codeName(rc) << ")";
      return false;
    }
    m_made.push_back(Made{path, peer.port, static_cast<const char*>(cp.connector_id)});
    Line() << "kurvana: connected " << path << " to " << instance << "." << port;
    return true;
  }

  std::vector<PeerLink> m_links;
  PortRecorder* m_recorder;
  RTC::Manager* m_manager = nullptr;
  std::string m_tap;  // the recorder component's instance, when recording
  std::unique_ptr<RTC::corba::Bridge> m_bridge;
  // Declared after m_bridge and so destroyed before it, which releases the peer references first
  // also when stop() was not called.
  std::vector<Made> m_made;
};

}  // namespace

bool haveNetwork() {
  return true;
}

bool lookUpPorts(const std::vector<std::string>& paths, std::vector<PeerPort>& out,
                 std::string& error) {
  // Lives for the whole look-up and is destroyed on every way out, before the host starts.
  ClientOrb orb;
  if (!orb.error().empty()) {
    error = orb.error();
    return false;
  }
  out.clear();
  for (const std::string& path : paths) {
    // New in each round, so its port reference is released before the ORB goes; just the path and
    // the family are kept.
    FoundPort found;
    if (!findPeerPort(orb.get(), path, found, error)) {
      error = path + ": " + error;
      return false;
    }
    // The entries follow the order of paths, and a path given twice gets two entries.
    out.push_back(PeerPort{path, found.family});
  }
  return true;
}

std::unique_ptr<rtcd::Channel> makePeerChannel(std::vector<PeerLink> links,
                                               PortRecorder* recorder) {
  return std::make_unique<PeerChannel>(std::move(links), recorder);
}

#else  // built without omniORB: inputs only

bool haveNetwork() {
  return false;
}

// Fails for any list of paths, so plotPorts() stops with this message before it asks for a
// channel.
bool lookUpPorts(const std::vector<std::string>&, std::vector<PeerPort>&, std::string& error) {
  error = "this kurvana was built without the network bridge (omniORB), so it cannot plot ports";
  return false;
}

std::unique_ptr<rtcd::Channel> makePeerChannel(std::vector<PeerLink>, PortRecorder*) {
  return nullptr;
}

#endif

}  // namespace cli
}  // namespace kurvana
