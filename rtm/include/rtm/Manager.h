// The manager: loads modules, registers factories, creates, connects, runs and destroys
// components; the host program is a thin shell around it.
#pragma once

#include <kurvana/noncopyable.h>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <kurvana/wake_pipe.h>

#include <rtm/ExecutionContext.h>
#include <rtm/Factory.h>
#include <rtm/FrameSink.h>
#include <rtm/ManagerOptions.h>
#include <rtm/PortBase.h>
#include <rtm/Properties.h>
#include <rtm/RTObject.h>

namespace RTC {

namespace detail {
class Module;
class Preconnector;
}  // namespace detail

/// Someone who wants to know when components come and go (a network bridge, to serve them
/// while they exist and withdraw them before they go).
///
/// Threads: notifications come on the thread that creates or deletes the component (the
/// caller of createComponent(), activateManager(), deleteComponent(), shutdown() or
/// addComponentListener()), one at a time: they are serialised with each other and with
/// the creation and deletion of components, so the componentCreated of a component has
/// returned before its componentDeleting begins, and nothing else is created or deleted
/// meanwhile. No lock that look-ups and state changes take is held: a listener, and any
/// thread it waits for (a server's requests in progress, say), may look components up,
/// connect ports, activate, deactivate or reset components through the manager or their
/// contexts, and call into components. It must not wait for another thread that creates or
/// deletes components, adds or removes a component listener, or runs activateManager() or
/// shutdown(): those wait for the notification to end. On the listener's own thread they
/// are allowed. An exception out of a listener is reported in one line and otherwise
/// ignored.
class ComponentListener {
 public:
  virtual ~ComponentListener() = default;
  /// After `comp` was created and initialized, its execution context started and it is
  /// listed (getComponent() finds it).
  virtual void componentCreated(RTObject_impl& comp) = 0;
  /// Before `comp` goes, on deleteComponent() or shutdown(): it is no longer listed, but
  /// nothing of the deletion has happened yet (not deactivated, its context running, its
  /// ports registered and connected). It is destroyed once every listener has returned, so
  /// by then each must have withdrawn whatever refers to it and waited for its users.
  virtual void componentDeleting(RTObject_impl& comp) = 0;
};

/// Hosts components. Several managers may exist in one process (tests do that); init() and
/// instance() give the process-wide one that host programs use.
///
/// Errors are one stderr line each, naming the file, line, module, type, instance or port.
///
/// Threads: every member may be called from any thread. The operations that change
/// components (load, createComponent, deleteComponent, activate/deactivate/resetComponent,
/// activateManager, shutdown) are serialised and wait for execution contexts; call them from
/// host threads (main, control channels, a network bridge), not from a component's actions,
/// where they would wait for the context's own thread until its transition time-out.
/// Pointers to components and ports stay valid until the component is deleted or the port
/// removed; a thread that keeps such pointers learns of the deletion in time through a
/// ComponentListener.
class Manager : private kurvana::NonCopyable {
 public:
  Manager();
  /// shutdown().
  ~Manager();

  /// The process-wide manager, configured from the command line (-f FILE, -o key:value,
  /// several -o allowed). Null (with a message) when the command line is bad.
  static Manager* init(int argc, char** argv);
  /// The process-wide manager (created unconfigured on first use).
  static Manager& instance();

  /// Parse -f FILE / -o key:value (also -fFILE, -okey:value) with parseManagerArg() and
  /// configure() with them. False with one stderr line for an unknown option, a stray
  /// argument or a missing argument, or when configure() fails.
  bool configure(int argc, char** argv);
  /// Read the configuration files, in order, then set the overrides (the first ':' or '='
  /// separates key and value), which win. False with one stderr line for an override that is
  /// not key:value (checked before any file is read) or a file that cannot be read.
  /// In a file (here and in the component configuration files it names), "${config_dir}"
  /// in a value stands for the folder of that file, and a relative config_file is taken
  /// from that folder when it is there, so that a configuration works from any working
  /// directory.
  bool configure(const ManagerOptions& options);
  /// The manager's configuration (rtc.conf keys).
  Properties& getConfig() { return m_config; }

  /// Carry out the configuration: manager.modules.preload ("File.so" or
  /// "File.so(InitFunction)"), manager.components.precreate, manager.components.preconnect
  /// ("A.out:B.in" or "A.out?port=B.in[&key=value...]", other keys becoming dataport.KEY
  /// connector properties; a port that does not exist yet is connected when it is
  /// registered, and again whenever it is registered anew; a port named by an alias, such as
  /// "Kurvana0.double[0]", is whichever port the alias names when ports appear), then
  /// manager.components.preactivation. A connection that names an unknown instance, or a
  /// port an active instance lacks, is reported in one line, and so is a configuration key
  /// that nothing reads but is a typo away from one that something does ("did you mean").
  /// False when any step failed (each failure has been reported); the steps that could be
  /// done are done. Stops early once terminate() was called.
  bool activateManager();

  /// Factories.
  /// Copy the profile and remember the two functions under the profile's type_name.
  /// A second factory for the same type name is refused with a message.
  bool registerFactory(Properties& profile, RtcNewFunc new_func, RtcDeleteFunc delete_func);
  /// Profiles of the registered factories.
  std::vector<Properties> getFactoryProfiles() const;

  /// Modules.
  /// dlopen `fname` (searched in manager.modules.load_path, default ".", when it has no
  /// '/'; ".so" is added when it has no extension) and call `initfunc` (default: the file's
  /// base name without extension + "Init", so Kurvana.so gives KurvanaInit) with this
  /// manager. A missing file or symbol: one line (with the loader's text), false. A module
  /// loaded already is not loaded or initialised again (true). Modules are closed by
  /// shutdown() only, after every instance is gone.
  bool load(const std::string& fname, const std::string& initfunc = "");
  std::vector<std::string> getLoadedModules() const;

  /// Components.
  /// Create an instance of a registered type: name = type name + lowest unused number,
  /// properties = profile + category.type.config_file + category.instance.config_file
  /// (+ inline category.type./category.instance. keys of the configuration), an owned
  /// execution context of exec_cx.periodic.type at exec_cx.periodic.rate, initialize().
  /// Null with one line for an unknown type, past max_instance, or a failing constructor.
  /// Also: the exec_cx / exec_cxt keys of the configuration are copied into the properties
  /// first, so a configuration file may choose the instance's context (exec_cx wins over
  /// the exec_cxt spelling); a relative config_file is looked for next to the file that
  /// names it (see configure()), then from the working directory, then next to the last -f
  /// file; an unreadable one is reported and the instance created without it.
  /// "Type?instance_name=Name&key=value" chooses the name and adds properties. A failing
  /// onInitialize is reported and the instance destroyed (null).
  RTObject_impl* createComponent(const std::string& type_name);
  /// Unlist it and tell the component listeners (componentDeleting), then deactivate (if
  /// active), stop its context, finalize (ports removed), destroy through its factory.
  /// False with one line for an unknown name.
  bool deleteComponent(const std::string& instance_name);
  RTObject_impl* getComponent(const std::string& instance_name) const;
  std::vector<RTObject_impl*> getComponents() const;

  /// Connect "Inst.port" to "Inst.port" (either may be the out port). One line on failure.
  ReturnCode_t connect(const std::string& port_a, const std::string& port_b,
                       const std::string& connector_name = "");
  /// Find a port by "Inst.port", the port given by its name or by an alias the component
  /// set (RTObject_impl::setPortAlias(), "Kurvana0.double[0]"); null when unknown.
  PortBase* findPort(const std::string& full_name) const;
  /// Activate / deactivate / reset a component in its own execution context; the
  /// context's code, with one line when it is not RTC_OK (see ExecutionContextBase).
  ReturnCode_t activateComponent(const std::string& instance_name);
  ReturnCode_t deactivateComponent(const std::string& instance_name);
  ReturnCode_t resetComponent(const std::string& instance_name);
  /// State in its own execution context; CREATED_STATE when unknown.
  LifeCycleState getComponentState(const std::string& instance_name) const;

  /// Component listeners (see ComponentListener for the threads they are called on).
  /// Listen to components coming and going: `listener` first hears componentCreated for
  /// each component that exists already (in creation order, on the calling thread, before
  /// this returns), then of each one created later, so that it misses none and hears of
  /// none twice. A listener is added once; null is ignored.
  void addComponentListener(ComponentListener* listener);
  /// Stop listening. Waits for a notification in progress on another thread, so the
  /// listener may go away when this returns (do not call it from a thread that such a
  /// notification waits for). It hears nothing of the components still there.
  void removeComponentListener(ComponentListener* listener);

  /// The host's live view, or null when it has none (the default). Components take a
  /// shared reference when they activate, so the sink outlives their last frame.
  void setFrameSink(std::shared_ptr<FrameSink> sink);
  std::shared_ptr<FrameSink> frameSink() const;

  /// Block until terminate() or shutdown() (the host's main loop); returns at once when
  /// terminate() was called before.
  void runManager();
  /// Ask runManager() to return; async-signal-safe (a flag and a byte into a pipe).
  void terminate();
  /// The component listeners hear componentDeleting of every component (the last created
  /// first), then every component leaves the active state (its deactivation runs; the last
  /// created first), then the execution contexts stop, then every component is finalized, then
  /// destroyed; then factories are dropped and modules closed, the last loaded first.
  /// Idempotent; afterwards nothing can be loaded or created.
  void shutdown();

 private:
  struct Factory;
  struct Instance;

  /// The configuration's value of `key`, read under the lock.
  std::string configValue(const std::string& key) const;

  // Steps of load(), once the file is found and opened.
  /// True when `module` is a library loaded already.
  bool isLoaded(const detail::Module& module) const;
  /// Keep `module` open until shutdown().
  void keepModule(std::unique_ptr<detail::Module> module);

  /// A copy of the factory of `type_name` (false when none).
  bool findFactory(const std::string& type_name, Factory& out) const;
  // Steps of createComponent(), in order; each reports its failure in one line.
  /// The name of the new instance of `factory`: `wanted` when free, else the type name and
  /// the lowest unused number. Empty past max_instance or when `wanted` is taken.
  std::string chooseInstanceName(const Factory& factory, const std::string& wanted) const;
  /// The instance object built by the factory; null when its constructor threw or gave none.
  std::unique_ptr<Instance> constructInstance(const Factory& factory, const std::string& name);
  /// The properties of the new component `comp`, the later overriding the earlier.
  void composeProperties(RTObject_impl& comp, const Factory& factory, const std::string& name,
                         Properties extra) const;
  /// initialize() it and start its own execution context; false when onInitialize failed.
  bool startComponent(RTObject_impl& comp, const std::string& name);
  /// Merge the properties rtc.conf gives for `key` (category.type or category.instance):
  /// its config_file, then its inline keys.
  void mergeComponentConfig(Properties& into, const std::string& key, const std::string& who) const;
  /// The execution context a new component gets, from its properties.
  std::unique_ptr<ExecutionContextBase> makeContext(const Properties& props,
                                                    const std::string& who) const;
  /// Configuration file path: as given, or next to the last -f file when only that exists
  /// (for config_file keys of -o overrides; those of files are resolved when read).
  std::string resolveConfigPath(const std::string& path) const;
  /// Tell the listeners (`event` names it in messages); m_lifecycleMutex held, m_opsMutex not.
  void notifyListeners(RTObject_impl& comp, void (ComponentListener::*call)(RTObject_impl&),
                       const char* event);

  // Steps of activateManager(), in order. Each clears `ok` when something of it failed
  // (reported, one line each) and returns false when terminate() cut it short.
  bool preloadModules(bool& ok);
  /// One line for each configuration key that looks like a misspelt known one.
  void checkConfigKeys() const;
  bool precreateComponents(bool& ok);
  void addPreconnections(bool& ok);
  bool preactivateComponents(bool& ok);

  // Locks, outermost first. m_lifecycleMutex serialises what creates or destroys
  // components (create, delete, activateManager, shutdown) with the listeners'
  // notifications, which are made holding it (and nothing else), and guards
  // m_componentListeners. m_opsMutex serialises what changes components (load, create,
  // delete, activate, shutdown) and is held while waiting on contexts, but not while a
  // listener runs; it is never taken on a context's thread. The preconnector's lock guards
  // port look-ups by name while a connection is made (connect(), preconnect). m_mutex
  // guards the containers for short look-ups and is never held while calling into a
  // component or a context.
  std::recursive_mutex m_lifecycleMutex;
  std::recursive_mutex m_opsMutex;
  mutable std::recursive_mutex m_mutex;
  std::vector<ComponentListener*> m_componentListeners;
  std::shared_ptr<FrameSink> m_frameSink;  // guarded by m_mutex
  Properties m_config;
  std::string m_configDir;
  // Declaration order matters: modules first, so instances (whose code lives in the
  // modules) are destroyed before any module is closed; the preconnector, which listens
  // to the instances, outlives them.
  std::vector<std::unique_ptr<detail::Module>> m_modules;
  std::vector<std::unique_ptr<Factory>> m_factories;
  std::unique_ptr<detail::Preconnector> m_preconnector;
  std::vector<std::unique_ptr<Instance>> m_instances;
  std::atomic<bool> m_terminate{false};
  bool m_shutdown = false;
  // terminate() signals it (async-signal-safe), runManager() polls it. Last, so that nothing
  // runs between its creation and the constructor's check of errno.
  kurvana::WakePipe m_wake;
};

}  // namespace RTC
