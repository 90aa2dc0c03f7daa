// The component base: callbacks with their defaults, the port registry, properties and
// configuration of one RT-component instance.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <rtm/ConfigAdmin.h>
#include <rtm/PortBase.h>
#include <rtm/Properties.h>
#include <rtm/RTC.h>

namespace RTC {

class Manager;
class ExecutionContextBase;

/// Someone who wants to know when ports of a component come and go (the manager, for
/// connections named in its configuration; a network bridge, to serve them).
class PortListener {
 public:
  virtual ~PortListener() = default;
  /// After `port` was registered with `owner`.
  virtual void portRegistered(RTObject_impl& owner, PortBase& port) = 0;
  /// Before `port` is removed from `owner` (it still exists and is still connected).
  virtual void portRemoving(RTObject_impl& owner, PortBase& port) = 0;
};

/// Base of every RT-component. Components override the on...() actions; the runtime
/// (manager and execution contexts) calls them one at a time, never concurrently.
///
/// Life cycle, per execution context: created; inactive after initialize(); active after a
/// successful onActivated; error when onActivated or onExecute returns RTC_ERROR (onAborting
/// runs, then onError each cycle); back to inactive through reset (onReset); onDeactivated
/// on leaving active; onFinalize before destruction.
class RTObject_impl {
 public:
  explicit RTObject_impl(Manager* manager);
  /// Frees every port still registered (disconnecting it first).
  virtual ~RTObject_impl();
  RTObject_impl(const RTObject_impl&) = delete;
  RTObject_impl& operator=(const RTObject_impl&) = delete;

  // Component actions. The defaults do nothing and return RTC_OK.
  virtual ReturnCode_t onInitialize();
  virtual ReturnCode_t onFinalize();
  virtual ReturnCode_t onStartup(UniqueId ec_id);
  virtual ReturnCode_t onShutdown(UniqueId ec_id);
  virtual ReturnCode_t onActivated(UniqueId ec_id);
  virtual ReturnCode_t onDeactivated(UniqueId ec_id);
  virtual ReturnCode_t onAborting(UniqueId ec_id);
  virtual ReturnCode_t onError(UniqueId ec_id);
  virtual ReturnCode_t onReset(UniqueId ec_id);
  virtual ReturnCode_t onExecute(UniqueId ec_id);
  virtual ReturnCode_t onStateUpdate(UniqueId ec_id);
  virtual ReturnCode_t onRateChanged(UniqueId ec_id);

  // Driven by the runtime.
  /// Apply pending configuration, run onInitialize, become inactive. Once only;
  /// PRECONDITION_NOT_MET when called again.
  ReturnCode_t initialize();
  /// Run onFinalize and remove every port (disconnecting it). Once only.
  ReturnCode_t finalize();
  /// True after initialize() and before finalize().
  bool isInitialized() const;

  /// Run one action with exception protection: whatever it throws becomes RTC_ERROR and
  /// one stderr line naming the instance and the action. Pending configuration is
  /// applied first (on the calling thread, which is the execution context's).
  enum class Action { Startup, Shutdown, Activated, Deactivated, Aborting, Error, Reset, Execute, StateUpdate, RateChanged };
  ReturnCode_t invoke(Action action, UniqueId ec_id);
  static const char* actionName(Action action);

  // Ports.
  /// Register a port. The runtime takes ownership: the port is freed when it is removed
  /// or when the component is destroyed; callers hand over a heap object and never free it.
  /// A second port of the same name is refused with one stderr line (and freed).
  bool registerPort(PortBase& port);
  /// Unregister and free the port of that name, disconnecting it first. Unknown name:
  /// one stderr line, nothing changes. @return true when a port was removed
  bool deletePortByName(const char* port_name);
  /// Same for a port given by reference.
  bool deletePort(PortBase& port);
  /// Names of the registered ports, in registration order.
  std::vector<std::string> getPortNames() const;
  /// The registered port of that name, or null.
  PortBase* getPort(const std::string& port_name) const;
  void addPortListener(PortListener* listener);
  void removePortListener(PortListener* listener);

  // Properties and configuration.
  /// The component properties: profile, configuration file entries, port nodes.
  Properties& getProperties() { return m_properties; }
  const Properties& getProperties() const { return m_properties; }
  const std::string& getInstanceName() const { return m_instanceName; }
  void setInstanceName(const std::string& name);
  std::string getTypeName() const { return m_properties.getProperty("type_name"); }
  std::string getCategory() const { return m_properties.getProperty("category"); }
  ConfigAdmin& getConfigAdmin() { return m_configsets; }

  /// Bind a configuration parameter to a variable (see ConfigAdmin::bindParameter).
  template <typename VarType>
  bool bindParameter(const char* param_name, VarType& var, const char* def_val,
                     bool (*trans)(VarType&, const char*) = stringTo<VarType>) {
    return m_configsets.bindParameter(param_name, var, def_val, trans);
  }

  // Execution contexts.
  /// Handle 0 is the component's own context; null for an unknown handle.
  ExecutionContextBase* getExecutionContext(UniqueId ec_id) const;
  std::vector<ExecutionContextBase*> getOwnedContexts() const;
  /// Adopt a context as owned (the runtime creates one per component). @return its handle
  UniqueId attachOwnedContext(std::unique_ptr<ExecutionContextBase> ec);
  /// Stop and drop every owned context (done by the runtime before finalize()).
  void releaseContexts();

  Manager* getManager() const { return m_pManager; }

 protected:
  Manager* m_pManager;
  Properties m_properties;
  ConfigAdmin m_configsets;

 private:
  /// The instance name for messages ("(unnamed component)" before one is given).
  std::string who() const;
  /// Unregister, disconnect and free one registered port; m_portChangeMutex held.
  void removePort(PortBase* port);
  ReturnCode_t invokeProtected(const char* what, const std::function<ReturnCode_t()>& action);

  std::string m_instanceName;
  std::atomic<bool> m_initialized{false};
  std::atomic<bool> m_finalized{false};
  // Set by the destructor: the derived part and its bound variables are gone, so a context
  // still running must not reach them through an action or a configuration update.
  std::atomic<bool> m_destroying{false};
  // Callbacks of one instance run one at a time, whichever thread calls them.
  std::recursive_mutex m_actionMutex;
  // Serialises changes of the registry (register, delete, listeners) including their
  // listener notifications, which run outside m_portMutex so that listeners may look at
  // this and other components.
  mutable std::recursive_mutex m_portChangeMutex;
  // Guards the lists below for short look-ups; never held while calling out.
  mutable std::recursive_mutex m_portMutex;
  std::vector<std::unique_ptr<PortBase>> m_ports;
  std::vector<PortListener*> m_portListeners;
  mutable std::mutex m_ecMutex;
  std::vector<std::unique_ptr<ExecutionContextBase>> m_ownedContexts;
};

}  // namespace RTC
