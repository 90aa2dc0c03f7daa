// The component base: callbacks with their defaults, the port registry, properties and
// configuration of one RT-component instance.
#pragma once

#include <kurvana/noncopyable.h>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <rtm/ConfigAdmin.h>
#include <rtm/DataInPort.h>
#include <rtm/DataOutPort.h>
#include <rtm/PortBase.h>
#include <rtm/Properties.h>
#include <rtm/RTC.h>

namespace RTC {

class Manager;
class ExecutionContextBase;

/// Someone who wants to know when ports of a component come and go (the manager, for
/// connections named in its configuration; a network bridge, to serve them).
///
/// Notifications come on the thread that registers or removes the port (often a context's
/// thread, in onActivated/onDeactivated), outside the registry's lock: a listener may look
/// at this and other components, and connect ports. They are serialised per component.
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
class RTObject_impl : private kurvana::NonCopyable {
 public:
  explicit RTObject_impl(Manager* manager);
  /// Stops owned contexts still running (without running actions: the derived part is gone
  /// already) and frees every port still registered (disconnecting it first). The runtime
  /// finalizes components before destroying them, so that this has nothing left to do.
  virtual ~RTObject_impl();

  // Component actions. The defaults do nothing and return RTC_OK.
  virtual ReturnCode_t onInitialize() { return RTC_OK; }
  virtual ReturnCode_t onFinalize() { return RTC_OK; }
  virtual ReturnCode_t onStartup(UniqueId) { return RTC_OK; }
  virtual ReturnCode_t onShutdown(UniqueId) { return RTC_OK; }
  virtual ReturnCode_t onActivated(UniqueId) { return RTC_OK; }
  virtual ReturnCode_t onDeactivated(UniqueId) { return RTC_OK; }
  virtual ReturnCode_t onAborting(UniqueId) { return RTC_OK; }
  virtual ReturnCode_t onError(UniqueId) { return RTC_OK; }
  virtual ReturnCode_t onReset(UniqueId) { return RTC_OK; }
  virtual ReturnCode_t onExecute(UniqueId) { return RTC_OK; }
  virtual ReturnCode_t onStateUpdate(UniqueId) { return RTC_OK; }
  virtual ReturnCode_t onRateChanged(UniqueId) { return RTC_OK; }

  // Driven by the runtime.
  /// Activate the set named by the property configuration.active_config if it exists
  /// (otherwise one stderr line, and "default" stays active), apply pending configuration,
  /// run onInitialize, then apply the active set to the variables it bound, and become
  /// inactive. Once only; PRECONDITION_NOT_MET when called again or after finalize(). When
  /// onInitialize fails its code is returned and the component is not initialized.
  ReturnCode_t initialize();
  /// Release the owned contexts (see releaseContexts()), run onFinalize and remove every
  /// port (disconnecting it), last first. Once only, after a successful initialize();
  /// PRECONDITION_NOT_MET otherwise.
  ReturnCode_t finalize();
  /// True after initialize() and before finalize().
  bool isInitialized() const;

  /// Run one action with exception protection: whatever it throws becomes RTC_ERROR and
  /// one stderr line naming the instance and the action. Pending configuration is
  /// applied first (on the calling thread, which is the execution context's).
  enum class Action {
    Startup,
    Shutdown,
    Activated,
    Deactivated,
    Aborting,
    Error,
    Reset,
    Execute,
    StateUpdate,
    RateChanged
  };
  ReturnCode_t invoke(Action action, UniqueId ec_id);
  static const char* actionName(Action action);

  // Ports.
  /// Register a port. The runtime takes ownership: the port is freed when it is removed
  /// or when the component is destroyed; callers hand over a heap object and never free it.
  /// A second port of the same name is refused with one stderr line (and freed); the very
  /// object registered again is refused without being freed. Sets the port's owner, then
  /// tells the listeners.
  bool registerPort(std::unique_ptr<PortBase> port);
  /// Same, for a heap object handed over by reference (the runtime frees it).
  bool registerPort(PortBase& port);
  /// Register `inport` as the data in port `name`, its properties taken from the component
  /// properties' node port.dataport.NAME (port.dataport.NAME.SUBNODE when `subnode` is not
  /// empty), created when missing. @return as registerPort()
  template <class DataType, template <class> class Buffer>
  bool addInPort(const std::string& name, InPort<DataType, Buffer>& inport,
                 const std::string& subnode = std::string()) {
    return registerPort(
        std::make_unique<DataInPort>(name.c_str(), inport, dataPortNode(name, subnode)));
  }
  /// Same for an out port.
  template <class DataType, template <class> class Buffer>
  bool addOutPort(const std::string& name, OutPort<DataType, Buffer>& outport,
                  const std::string& subnode = std::string()) {
    return registerPort(
        std::make_unique<DataOutPort>(name.c_str(), outport, dataPortNode(name, subnode)));
  }
  /// Unregister and free the port of that name, disconnecting it first (listeners hear of
  /// it before, while it is still connected). Unknown name: one stderr line, nothing
  /// changes. @return true when a port was removed
  bool deletePortByName(const char* port_name);
  /// Same for a port given by reference.
  bool deletePort(PortBase& port);
  /// Names of the registered ports, in registration order.
  std::vector<std::string> getPortNames() const;
  /// The registered port of that name, or null. Valid while the port stays registered: a
  /// thread other than the component's own must know it does (a PortListener's
  /// portRemoving() can hold its removal back).
  PortBase* getPort(const std::string& port_name) const;
  /// Let `alias` also name the port `port_name`, for whoever finds ports by name: the
  /// manager's preconnect and findPort(), a host's scripts. A component whose port names
  /// change from one activation to the next gives them stable aliases this way ("double[0]"
  /// for its first double port of the current activation). Set it before registering the
  /// port, so that listeners told of the port find it by its alias too. It goes when that
  /// port is removed; setting an alias again replaces it. A port named `alias` itself wins.
  void setPortAlias(const std::string& alias, const std::string& port_name);
  /// The name of the port that `name` stands for: `name` itself when a port has that name or
  /// no alias does; otherwise the port name of the alias.
  std::string resolvePortName(const std::string& name) const;
  /// Listen to port registrations and removals (a listener is added once).
  void addPortListener(PortListener* listener);
  /// Stop listening; waits for a notification in progress, so the listener may go away
  /// when this returns. A listener must be removed before it goes, or outlive the component.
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
  /// Adopt a context as owned (the runtime creates one per component): it becomes the
  /// context's owner and an (inactive) participant of it. @return its handle (-1 for null)
  UniqueId attachOwnedContext(std::unique_ptr<ExecutionContextBase> ec);
  /// Drop every owned context: where the component is active it is deactivated first (its
  /// onDeactivated runs), then the context is stopped (onShutdown) and destroyed. Done by
  /// the runtime before finalize(); idempotent.
  void releaseContexts();

  Manager* getManager() const { return m_pManager; }

 protected:
  Manager* m_pManager;
  Properties m_properties;
  ConfigAdmin m_configsets;

 private:
  /// The component properties' node of the data port `name` (see addInPort), created.
  Properties& dataPortNode(const std::string& name, const std::string& subnode);
  /// The instance name for messages ("(unnamed component)" before one is given).
  std::string who() const;
  /// Unregister, disconnect and free one registered port; m_portChangeMutex held.
  void removePort(PortBase* port);
  /// Unregister, disconnect and free every port, the last registered first.
  void removeAllPorts();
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
  std::vector<std::pair<std::string, std::string>> m_portAliases;  // alias, port name
  std::vector<PortListener*> m_portListeners;
  mutable std::mutex m_ecMutex;
  std::vector<std::unique_ptr<ExecutionContextBase>> m_ownedContexts;
};

}  // namespace RTC
