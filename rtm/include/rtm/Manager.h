// The manager: loads modules, registers factories, creates, connects, runs and destroys
// components; the host program is a thin shell around it.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <rtm/ExecutionContext.h>
#include <rtm/Factory.h>
#include <rtm/PortBase.h>
#include <rtm/Properties.h>
#include <rtm/RTObject.h>

namespace RTC {

/// Hosts components. Several managers may exist in one process (tests do that); init() and
/// instance() give the process-wide one that host programs use.
///
/// Errors are one stderr line each, naming the file, line, module, type, instance or port.
class Manager {
 public:
  Manager();
  /// shutdown().
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  /// The process-wide manager, configured from the command line (-f FILE, -o key:value,
  /// several -o allowed). Null (with a message) when the command line is bad.
  static Manager* init(int argc, char** argv);
  /// The process-wide manager (created unconfigured on first use).
  static Manager& instance();

  /// Parse -f FILE / -o key:value into the configuration. False with one stderr line for
  /// an unknown option or a missing argument; a file that cannot be read is an error too.
  bool configure(int argc, char** argv);
  /// The manager's configuration (rtc.conf keys).
  Properties& getConfig() { return m_config; }

  /// Carry out the configuration: manager.modules.preload, manager.components.precreate,
  /// manager.components.preconnect (also for ports that appear later),
  /// manager.components.preactivation. False when any step failed (each failure has
  /// been reported); the steps that could be done are done.
  bool activateManager();

  /// Factories.
  /// Copy the profile and remember the two functions under the profile's type_name.
  /// A second factory for the same type name is refused with a message.
  bool registerFactory(Properties& profile, RtcNewFunc new_func, RtcDeleteFunc delete_func);
  /// Profiles of the registered factories.
  std::vector<Properties> getFactoryProfiles() const;

  /// Modules.
  /// dlopen `fname` (searched in manager.modules.load_path when it has no '/') and call
  /// `initfunc` (default: the file's base name without extension + "Init", so Kurvana.so
  /// gives KurvanaInit) with this manager. A missing file or symbol: one line, false.
  bool load(const std::string& fname, const std::string& initfunc = "");
  std::vector<std::string> getLoadedModules() const;

  /// Components.
  /// Create an instance of a registered type: name = type name + lowest unused number,
  /// properties = profile + category.type.config_file + category.instance.config_file
  /// (+ inline category.type./category.instance. keys of the configuration), an owned
  /// execution context of exec_cx.periodic.type at exec_cx.periodic.rate, initialize().
  /// Null with one line for an unknown type, past max_instance, or a failing constructor.
  RTObject_impl* createComponent(const std::string& type_name);
  /// Deactivate (if active), stop its context, finalize (ports removed), destroy.
  bool deleteComponent(const std::string& instance_name);
  RTObject_impl* getComponent(const std::string& instance_name) const;
  std::vector<RTObject_impl*> getComponents() const;

  /// Connect "Inst.port" to "Inst.port" (either may be the out port). One line on failure.
  ReturnCode_t connect(const std::string& port_a, const std::string& port_b,
                       const std::string& connector_name = "");
  /// Find a port by "Inst.port"; null when unknown.
  PortBase* findPort(const std::string& full_name) const;
  /// Activate / deactivate / reset a component in its own execution context.
  ReturnCode_t activateComponent(const std::string& instance_name);
  ReturnCode_t deactivateComponent(const std::string& instance_name);
  ReturnCode_t resetComponent(const std::string& instance_name);
  /// State in its own execution context; CREATED_STATE when unknown.
  LifeCycleState getComponentState(const std::string& instance_name) const;

  /// Block until terminate() or shutdown() (the host's main loop).
  void runManager();
  /// Ask runManager() to return; async-signal-safe.
  void terminate();
  /// Every component leaves the active state (its deactivation runs), is finalized and
  /// destroyed; execution contexts stop; modules are unloaded. Idempotent.
  void shutdown();

 private:
  struct Factory;
  struct Module;
  struct Instance;
  class Preconnector;

  /// A copy of the factory of `type_name` (false when none).
  bool findFactory(const std::string& type_name, Factory& out) const;
  /// Merge the properties rtc.conf gives for `key` (category.type or category.instance):
  /// its config_file, then its inline keys.
  void mergeComponentConfig(Properties& into, const std::string& key, const std::string& who) const;
  /// The execution context a new component gets, from its properties.
  std::unique_ptr<ExecutionContextBase> makeContext(const Properties& props, const std::string& who) const;
  /// Configuration file path: as given, or next to the last -f file when only that exists.
  std::string resolveConfigPath(const std::string& path) const;

  // Locks, outermost first. m_opsMutex serialises what changes components (load, create,
  // delete, activate, connect, shutdown) and is held while waiting on contexts; it is
  // never taken on a context's thread. m_mutex guards the containers for short look-ups
  // and is never held while calling into a component or a context.
  std::recursive_mutex m_opsMutex;
  mutable std::recursive_mutex m_mutex;
  Properties m_config;
  std::string m_configDir;
  // Declaration order matters: modules first, so instances (whose code lives in the
  // modules) are destroyed before any module is closed; the preconnector, which listens
  // to the instances, outlives them.
  std::vector<std::unique_ptr<Module>> m_modules;
  std::vector<std::unique_ptr<Factory>> m_factories;
  std::unique_ptr<Preconnector> m_preconnector;
  std::vector<std::unique_ptr<Instance>> m_instances;
  std::atomic<bool> m_terminate{false};
  bool m_shutdown = false;
  // Self-pipe: terminate() writes a byte (async-signal-safe), runManager() polls it.
  int m_wakeRead = -1;
  int m_wakeWrite = -1;
};

}  // namespace RTC
