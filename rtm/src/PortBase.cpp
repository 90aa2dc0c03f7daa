// Ports, connectors and in-process connections.
#include <rtm/PortBase.h>

#include <atomic>
#include <cstdio>
#include <random>

#include <kurvana/message.h>

#include <rtm/DataInPort.h>
#include <rtm/DataOutPort.h>
#include <rtm/RTObject.h>

namespace RTC {

// Joins an out port to an in port within one process and takes such connections apart.
// connectPorts() checks the pair, completes the profile, gives the out port a consumer and lists
// one shared LocalConnector in both ports. Whichever side ends it, Connector::disconnect() removes
// the consumer and then calls detachConnector() on both ports. The connector's mutex is held while
// the ports' are taken, so a port must not hold its own while disconnecting.
void Connector::disconnect() {
  // Holding the lock through the teardown makes a concurrent second caller wait until no
  // sample can be in flight any more, so it may free the ports right after.
  std::lock_guard<std::mutex> lock(m_mutex);
  // A caller that waited on the lock finds the flag false and leaves, so a completed teardown is
  // not repeated.
  if (!m_connected) return;
  doDisconnect();
  m_connected = false;
}

// Blocks while a teardown runs, and must not be called from doDisconnect(): the mutex is not
// recursive.
bool Connector::isConnected() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_connected;
}

PortBase::PortBase(const char* name, const char* port_type)
    : m_name(name ? name : ""), m_portType(port_type) {}

PortBase::~PortBase() {
  disconnect_all();
}

DataPortBase::DataPortBase(const char* name, const char* port_type, const char* type_name,
                           const char* type_id, const Properties& prop,
                           const char* subscription_types)
    : PortBase(name, port_type), m_typeName(type_name) {
  // Merged first so that the keys set below win: a `prop` with dataport.dataflow_type=pull still
  // ends up with push.
  m_properties << prop;
  m_properties.setProperty("port.port_type", port_type);
  m_properties.setProperty("dataport.data_type", type_id);
  m_properties.setProperty("dataport.dataflow_type", "push");
  m_properties.setProperty("dataport.interface_type", "corba_cdr");
  m_properties.setProperty("dataport.subscription_type", subscription_types);
}

std::string PortBase::getFullName() const {
  if (m_owner == nullptr || m_owner->getInstanceName().empty()) return m_name;
  return m_owner->getInstanceName() + "." + m_name;
}

std::vector<ConnectorProfile> PortBase::getConnectorProfiles() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<ConnectorProfile> out;
  out.reserve(m_connectors.size());
  for (const auto& c : m_connectors) out.push_back(c->profile());
  return out;
}

// The shared pointer keeps the connector alive for the caller even if another thread detaches it
// meanwhile.
std::shared_ptr<Connector> PortBase::findConnector(const std::string& connector_id) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const auto& c : m_connectors) {
    if (c->id() == connector_id) return c;
  }
  return nullptr;
}

std::size_t PortBase::connectionCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_connectors.size();
}

ReturnCode_t PortBase::disconnect(const std::string& connector_id) {
  std::shared_ptr<Connector> c = findConnector(connector_id);
  if (!c) return BAD_PARAMETER;
  c->disconnect();  // outside our lock: it calls back into detachConnector()
  return RTC_OK;
}

ReturnCode_t PortBase::disconnect_all() {
  std::vector<std::shared_ptr<Connector>> all;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Copied because each disconnect() comes back to erase from m_connectors under this same
    // mutex.
    all = m_connectors;
  }
  for (auto& c : all) c->disconnect();
  return RTC_OK;
}

void PortBase::attachConnector(std::shared_ptr<Connector> connector) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_connectors.push_back(std::move(connector));
}

// An unknown id is ignored; a disconnect that comes before both ports list the connector relies on
// that.
void PortBase::detachConnector(const std::string& connector_id) {
  std::shared_ptr<Connector> dropped;  // released after the lock
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto it = m_connectors.begin(); it != m_connectors.end(); ++it) {
    if ((*it)->id() == connector_id) {
      dropped = std::move(*it);
      m_connectors.erase(it);
      return;
    }
  }
}

namespace {

// Joins an out port and an in port of this process: the out port's consumer writes
// straight into the in port's buffer.
class LocalConnector final : public Connector {
 public:
  LocalConnector(ConnectorProfile profile, DataOutPort& out, DataInPort& in)
      : Connector(std::move(profile)), m_out(out), m_in(in) {}

 protected:
  void doDisconnect() override {
    // Consumer first: once removeConsumer() returns, no write reaches the in port.
    m_out.outport().removeConsumer(id());
    m_out.detachConnector(id());
    m_in.detachConnector(id());
  }

 private:
  DataOutPort& m_out;
  DataInPort& m_in;
};

void report(bool quiet, const std::string& line) {
  if (quiet) return;
  kurvana::writeLine(line);
}

}  // namespace

std::string makeUuid() {
  static std::atomic<unsigned long long> counter{0};
  // Seeded once per thread, so drawing needs no lock; the counter gives threads different seeds
  // even if random_device repeats a value.
  thread_local std::mt19937_64 rng(std::random_device{}() ^
                                   (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull));
  unsigned long long a = rng(), b = rng();
  char buf[40];
  // A version 4 UUID: the third group starts with 4, and 0x8000 plus 14 random bits makes the
  // fourth start with 8, 9, a or b. Its 36 characters and the NUL fit in buf.
  std::snprintf(buf, sizeof buf, "%08llx-%04llx-%04llx-%04llx-%012llx", a >> 32, (a >> 16) & 0xffff,
                0x4000 | (a & 0x0fff), 0x8000 | ((b >> 48) & 0x3fff), b & 0xffffffffffffull);
  return buf;
}

ReturnCode_t connectPorts(PortBase& a, PortBase& b, ConnectorProfile& profile, bool quiet) {
  DataOutPort* out = dynamic_cast<DataOutPort*>(&a);
  DataInPort* in = dynamic_cast<DataInPort*>(&b);
  if (!out || !in) {
    // Both pointers are set anew, so half a match does not survive: with two out ports `in` is
    // null in either order and the pair is refused.
    out = dynamic_cast<DataOutPort*>(&b);
    in = dynamic_cast<DataInPort*>(&a);
  }
  const std::string names = a.getFullName() + " and " + b.getFullName();
  if (!out || !in) {
    report(quiet, "Cannot connect " + names + ": an out port must be joined to an in port");
    return BAD_PARAMETER;
  }
  if (std::string(out->getDataTypeName()) != in->getDataTypeName()) {
    report(quiet, "Cannot connect " + names + ": data types differ (" + out->getDataTypeName() +
                      " and " + in->getDataTypeName() + ")");
    return BAD_PARAMETER;
  }
  // Ports find and drop connectors by id alone, so a caller's own id must be unused in both.
  if (profile.connector_id.empty()) {
    profile.connector_id = makeUuid();
  } else if (out->findConnector(profile.connector_id) || in->findConnector(profile.connector_id)) {
    report(quiet,
           "Cannot connect " + names + ": connector id " + profile.connector_id + " is in use");
    return PRECONDITION_NOT_MET;
  }
  // Equal type names are not enough: the out port must also accept this receiver. Nothing is
  // attached yet, so a refusal leaves both ports unchanged.
  std::shared_ptr<DataConsumerBase> consumer = out->outport().makeLocalConsumer(in->receiver());
  if (!consumer) {
    report(quiet, "Cannot connect " + names + ": data types differ");
    return BAD_PARAMETER;
  }
  profile.ports = {out->getFullName(), in->getFullName()};
  if (profile.name.empty()) profile.name = out->getName() + "_" + in->getName();
  if (profile.properties.getProperty("dataport.dataflow_type").empty())
    profile.properties.setProperty("dataport.dataflow_type", "push");
  if (profile.properties.getProperty("dataport.interface_type").empty())
    profile.properties.setProperty("dataport.interface_type", "corba_cdr");
  if (profile.properties.getProperty("dataport.subscription_type").empty())
    profile.properties.setProperty("dataport.subscription_type", "flush");
  // Unlike the defaults above, this replaces whatever the caller put there.
  profile.properties.setProperty("dataport.data_type",
                                 out->getProperties().getProperty("dataport.data_type"));

  // The connector keeps its own copy of the profile, which must therefore be complete by now.
  auto connector = std::make_shared<LocalConnector>(profile, *out, *in);
  // The consumer goes in before either port lists the connection: a disconnect running
  // meanwhile can only find the connector once its consumer exists, so it always removes it.
  out->outport().addConsumer(profile.connector_id, std::move(consumer));
  out->attachConnector(connector);
  // From here a new disconnect finds both entries. One already running holds the connector's lock,
  // so isConnected() below waits for it and sees its outcome.
  in->attachConnector(connector);
  // A disconnect between the two attachments missed the in port: drop what it left there.
  if (!connector->isConnected()) {
    out->detachConnector(profile.connector_id);
    in->detachConnector(profile.connector_id);
  }
  return RTC_OK;
}

}  // namespace RTC
