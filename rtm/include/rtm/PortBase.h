// Ports as the runtime registers them, and the connections between them.
#pragma once

#include <kurvana/noncopyable.h>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <rtm/Properties.h>
#include <rtm/RTC.h>

namespace RTC {

class RTObject_impl;
class PortBase;

/// What a connection is: its name and id, the ports it joins (full names "Inst.port") and
/// the properties both sides agreed on.
struct ConnectorProfile {
  std::string name;
  std::string connector_id;
  std::vector<std::string> ports;
  Properties properties;
};

/// One connection between an out port and an in port. Both ports hold it; disconnect()
/// detaches it from both. The in-process kind joins two ports of this process; a network
/// transport supplies its own kind for a port whose peer lives elsewhere.
class Connector : private kurvana::NonCopyable {
 public:
  explicit Connector(ConnectorProfile profile) : m_profile(std::move(profile)) {}
  virtual ~Connector() = default;

  const ConnectorProfile& profile() const { return m_profile; }
  const std::string& id() const { return m_profile.connector_id; }

  /// Tear the connection down on both sides. Idempotent and safe from any thread; when it
  /// returns (also in a second, concurrent caller), no sample is in flight through it.
  /// Call it through a shared_ptr of your own (as findConnector() gives): the ports drop
  /// theirs while it runs.
  void disconnect();
  bool isConnected() const;

 protected:
  /// Detach from the transport and both ports; called once, under the connector's lock.
  virtual void doDisconnect() = 0;

 private:
  ConnectorProfile m_profile;
  mutable std::mutex m_mutex;
  bool m_connected = true;
};

/// A port registered with a component. Derived classes tell direction and data type.
class PortBase : private kurvana::NonCopyable {
 public:
  /// @param port_type "DataInPort" or "DataOutPort" (peers read it as port.port_type)
  PortBase(const char* name, const char* port_type);
  /// Derived classes call disconnect_all() in their own destructor, while they still exist.
  virtual ~PortBase();

  /// Name the port was registered with ("Command", "DoubleSeqData0").
  const std::string& getName() const { return m_name; }
  /// Owner's instance name, a full stop and the port name; the bare name without an owner.
  std::string getFullName() const;
  const char* getPortType() const { return m_portType; }
  /// Short data type name ("TimedDoubleSeq").
  virtual const char* getDataTypeName() const = 0;

  /// The port's own properties: port.port_type, dataport.data_type (repository id),
  /// dataport.dataflow_type, dataport.interface_type, dataport.subscription_type.
  const Properties& getProperties() const { return m_properties; }

  RTObject_impl* getOwner() const { return m_owner; }
  void setOwner(RTObject_impl* owner) { m_owner = owner; }

  /// Profiles of the current connections.
  std::vector<ConnectorProfile> getConnectorProfiles() const;
  /// The connection with that id, or null.
  std::shared_ptr<Connector> findConnector(const std::string& connector_id) const;
  std::size_t connectionCount() const;
  /// Remove one connection. BAD_PARAMETER when the id is unknown.
  ReturnCode_t disconnect(const std::string& connector_id);
  /// Remove every connection.
  ReturnCode_t disconnect_all();

  /// Used by connectors: keep / forget a connection of this port.
  void attachConnector(std::shared_ptr<Connector> connector);
  void detachConnector(const std::string& connector_id);

 protected:
  Properties m_properties;

 private:
  std::string m_name;
  const char* m_portType;
  RTObject_impl* m_owner = nullptr;
  mutable std::mutex m_mutex;
  std::vector<std::shared_ptr<Connector>> m_connectors;
};

/// What the data in and out ports share: the data type and the dataport.* properties that
/// peers read.
class DataPortBase : public PortBase {
 public:
  const char* getDataTypeName() const override { return m_typeName; }

 protected:
  /// @param port_type          "DataInPort" or "DataOutPort"
  /// @param type_name, type_id the data type's DataTypeName<T>::name() and ::id()
  /// @param prop               the port's node in the component properties
  ///                           (port.dataport.NAME...); its keys are copied first
  /// @param subscription_types dataport.subscription_type ("Any", "flush,new,periodic")
  DataPortBase(const char* name, const char* port_type, const char* type_name, const char* type_id,
               const Properties& prop, const char* subscription_types);

 private:
  const char* m_typeName;
};

/// Connect two ports of this process: an out port to an in port of the same data type,
/// in either argument order. `profile` gives the name and properties; an empty
/// connector_id gets a fresh unique one, and the ports are filled in.
/// @return RTC_OK; BAD_PARAMETER when the directions or types do not fit (with one stderr
///         line saying why, unless `quiet`); PRECONDITION_NOT_MET when the id is in use.
ReturnCode_t connectPorts(PortBase& a, PortBase& b, ConnectorProfile& profile, bool quiet = false);

/// A fresh connector id in the familiar 8-4-4-4-12 hexadecimal form.
std::string makeUuid();

}  // namespace RTC
