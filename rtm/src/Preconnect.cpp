// Preconnect.cpp: preconnect entries read into rules, and the rules' connections made as
// ports appear.
#include "Preconnect.h"

#include <algorithm>

#include <kurvana/message.h>

#include <rtm/Manager.h>

#include "ManagerDetail.h"

namespace RTC {
namespace detail {
namespace {

// Turns preconnect entries into two-port rules and applies them whenever a port could complete
// one. addEntry() parses an entry and stores its rules; attach() and portRegistered() try the
// rules naming one port through connectFor(), while connectAll() walks the whole list. Both ways
// end in connectRule(), which skips pairs already joined, so overlapping calls are harmless. Rules
// stay in m_rules after use, and the recursive mutex guards them as well as the ports being
// connected.
bool parseEntry(const std::string& entry, std::vector<std::string>& ports, Properties& props) {
  const Query query = parseQuery(entry);
  const std::string::size_type colon = query.head.find(':');
  if (colon == std::string::npos) {
    ports.push_back(query.head);
  } else {
    ports.push_back(trim(query.head.substr(0, colon)));
    ports.push_back(trim(query.head.substr(colon + 1)));
  }
  for (const QueryParam& param : query.params) {
    if (param.key.empty()) return false;
    if (param.key.compare(0, 4, "port") == 0) {
      ports.push_back(param.value);
    } else {
      props.setProperty("dataport." + param.key, param.value);
    }
  }
  if (ports.size() < 2) return false;
  std::string inst, port;
  for (const std::string& p : ports) {
    if (!splitPortName(p, inst, port)) return false;
  }
  return true;
}

bool joined(const PortBase& a, const PortBase& b) {
  const std::string nameB = b.getFullName();
  for (const ConnectorProfile& cp : a.getConnectorProfiles()) {
    if (std::find(cp.ports.begin(), cp.ports.end(), nameB) != cp.ports.end()) return true;
  }
  return false;
}

}  // namespace

bool Preconnector::addEntry(const std::string& entry) {
  std::vector<std::string> ports;
  Properties props;
  // Ports and properties are gathered in locals first, so a rejected entry leaves no partial rule
  // behind.
  if (!parseEntry(entry, ports, props)) {
    kurvana::Line() << "Manager: manager.components.preconnect: cannot read '" << entry
                    << "' (expected Inst.port:Inst.port or Inst.port?port=Inst.port)";
    return false;
  }
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // "A.out:B.in?port=C.in" gives the ports A.out, B.in, C.in and so two rules, A.out with B.in and
  // A.out with C.in; B.in and C.in are not paired. Storing a rule connects nothing by itself.
  for (std::size_t i = 1; i < ports.size(); ++i) {
    Rule rule;
    rule.text = entry;
    rule.portA = ports[0];
    rule.portB = ports[i];
    rule.props = props;
    m_rules.push_back(std::move(rule));
  }
  return true;
}

void Preconnector::attach(RTObject_impl& comp) {
  // Listening starts before the scan so that a port registered meanwhile is not missed; one met
  // both ways is joined once.
  comp.addPortListener(this);
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  for (const std::string& name : comp.getPortNames()) {
    PortBase* port = comp.getPort(name);
    if (port != nullptr) connectFor(comp, *port);
  }
}

void Preconnector::detach(RTObject_impl& comp) {
  // Unsubscribe before waiting: in the reverse order a notification could still begin after the
  // wait had ended.
  comp.removePortListener(this);
  std::lock_guard<std::recursive_mutex> barrier(m_mutex);
}

void Preconnector::connectAll() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  for (const Rule& rule : m_rules) {
    PortBase* a = m_manager.findPort(rule.portA);
    PortBase* b = m_manager.findPort(rule.portB);
    if (a != nullptr && b != nullptr) connectRule(rule, *a, *b);
  }
}

bool Preconnector::reportUnmet() const {
  std::vector<Rule> rules;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Work on a copy, so the lock is not held during the manager queries and message output below.
    rules = m_rules;
  }
  bool ok = true;
  for (const Rule& rule : rules) {
    for (const std::string* p : {&rule.portA, &rule.portB}) {
      std::string inst, port;
      // The result can be ignored: parseEntry() refuses entries with an endpoint that does not
      // split.
      splitPortName(*p, inst, port);
      RTObject_impl* comp = m_manager.getComponent(inst);
      if (comp == nullptr) {
        kurvana::Line() << "Manager: manager.components.preconnect '" << rule.text
                        << "': no component instance named " << inst;
        ok = false;
        // Leaving the inner loop keeps it to one line per rule; if portA's instance is missing,
        // portB is not examined.
        break;
      }
      if (comp->getPort(comp->resolvePortName(port)) == nullptr &&
          m_manager.getComponentState(inst) == ACTIVE_STATE) {
        kurvana::Line() << "Manager: manager.components.preconnect '" << rule.text << "': no port "
                        << *p << " although " << inst
                        << " is active; it is connected if that port is registered";
        break;
      }
    }
  }
  return ok;
}

void Preconnector::portRegistered(RTObject_impl& owner, PortBase& port) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  connectFor(owner, port);
}

void Preconnector::portRemoving(RTObject_impl&, PortBase&) {
  // Only wait until no connection is being made with the port; the port disconnects
  // itself, and the rules stay for the next time it is registered.
  std::lock_guard<std::recursive_mutex> barrier(m_mutex);
}

namespace {

// True when `endpoint` ("Inst.port", the port by its name or an alias) is `port` of `owner`.
bool names(const std::string& endpoint, RTObject_impl& owner, const PortBase& port) {
  std::string inst, name;
  return splitPortName(endpoint, inst, name) && inst == owner.getInstanceName() &&
         owner.resolvePortName(name) == port.getName();
}

}  // namespace

void Preconnector::connectFor(RTObject_impl& owner, PortBase& port) {
  for (const Rule& rule : m_rules) {
    const bool isA = names(rule.portA, owner, port);
    // When both ends name this port, portA wins and the peer becomes the port itself, which
    // connectRule() then ignores.
    const std::string* other = isA                              ? &rule.portB
                               : names(rule.portB, owner, port) ? &rule.portA
                                                                : nullptr;
    if (other == nullptr) continue;
    std::string inst, name;
    if (!splitPortName(*other, inst, name)) continue;
    // The owner may not be listed yet while it is being created.
    PortBase* peer = inst == owner.getInstanceName() ? owner.getPort(owner.resolvePortName(name))
                                                     : m_manager.findPort(*other);
    if (peer == nullptr) continue;
    // Keep the rule's order, portA first, whichever end has just appeared.
    if (isA)
      connectRule(rule, port, *peer);
    else
      connectRule(rule, *peer, port);
  }
}

void Preconnector::connectRule(const Rule& rule, PortBase& a, PortBase& b) {
  // Two different spellings, a name and an alias, can lead to the same port, hence the address
  // comparison.
  if (&a == &b || joined(a, b)) return;
  // The connector id stays empty, so connectPorts() makes a fresh one for each connection.
  ConnectorProfile profile;
  profile.name = rule.text;
  profile.properties = rule.props;
  connectPorts(a, b, profile);  // a refusal is reported there, naming both ports
}

}  // namespace detail
}  // namespace RTC
