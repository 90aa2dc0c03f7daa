// The manager: configuration, factories, instances, component listeners, the configured
// start-up and the orderly shutdown. Modules are found and opened by ModuleLoader, the
// configured connections kept by Preconnect.
#include <rtm/Manager.h>

#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <utility>

#include <kurvana/message.h>

#include <rtm/StringUtil.h>

#include "ConfigFile.h"
#include "ConfigKeys.h"
#include "ManagerDetail.h"
#include "ModuleLoader.h"
#include "Preconnect.h"

namespace RTC {

namespace {

// Runs the component host: it merges configuration files and overrides, loads modules that
// register factories, builds component instances from those factories, and takes everything down
// again. activateManager() goes through the configured start-up, runManager() then blocks until
// terminate(), and shutdown() reverses the work. A component is created by naming, constructing,
// configuring and starting it before it is listed and announced. Three recursive locks are taken
// in the order m_lifecycleMutex (creation, deletion, listeners), m_opsMutex (one operation at a
// time), m_mutex (the configuration and the lists of factories, modules and instances).
const char kExecTypeKey[] = "exec_cx.periodic.type";
const char kExecRateKey[] = "exec_cx.periodic.rate";
// The spelling today's configuration files use; the one above takes precedence.
const char kExecTypeKeyAlt[] = "exec_cxt.periodic.type";
const char kExecRateKeyAlt[] = "exec_cxt.periodic.rate";
// Above this a periodic context mostly spins: the cycles of a component that does any work
// take longer than the period, and the context's thread keeps a processor busy.
constexpr double kMaxSaneRate = 10000.0;

}  // namespace

// ---------------------------------------------------------------------------------------
// Records

struct Manager::Factory {
  // The whole record is copied out by findFactory(), so creation can use it without holding
  // m_mutex.
  Properties profile;
  std::string typeName;
  RtcNewFunc create = nullptr;
  RtcDeleteFunc destroy = nullptr;
};

// One component instance. Owns the object through the destroy function of its factory.
struct Manager::Instance {
  std::string name;
  std::string typeName;
  RTObject_impl* comp = nullptr;
  RtcDeleteFunc destroy = nullptr;

  Instance() = default;
  // Not copyable: two copies would each destroy the same component.
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;
  ~Instance() { destroyNow(); }

  // `comp` is cleared before the call, so the destructor running after an explicit destroyNow()
  // finds nothing left to do. Exceptions are caught because one leaving this noexcept function
  // would end the program.
  void destroyNow() noexcept {
    RTObject_impl* c = comp;
    comp = nullptr;
    if (c == nullptr) return;
    try {
      destroy(c);
    } catch (const std::exception& e) {
      kurvana::Line() << "Manager: destroying " << name << " threw an exception (" << e.what()
                      << ")";
    } catch (...) {
      kurvana::Line() << "Manager: destroying " << name << " threw an exception";
    }
  }
};

// ---------------------------------------------------------------------------------------
// Construction and configuration

Manager::Manager() : m_preconnector(new detail::Preconnector(*this)) {
  // m_wake is the last member: errno is still that of its pipe2().
  if (!m_wake.valid()) {
    kurvana::Line() << "Manager: cannot create the wake-up pipe: " << std::strerror(errno)
                    << "; runManager() polls instead";
  }
}

Manager::~Manager() {
  shutdown();
}

// Built on the first call and destroyed at program exit, which shuts down whatever is still
// running then.
Manager& Manager::instance() {
  static Manager manager;
  return manager;
}

Manager* Manager::init(int argc, char** argv) {
  Manager& manager = instance();
  // Every call works on the one manager, so a repeated init() adds to the configuration already
  // there.
  if (!manager.configure(argc, argv)) return nullptr;
  return &manager;
}

bool Manager::configure(int argc, char** argv) {
  // Only collected here and applied once the whole command line is understood, so a wrong argument
  // leaves the configuration as it was.
  ManagerOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i] != nullptr ? argv[i] : "";
    switch (parseManagerArg(argc, argv, i, options)) {
      case ManagerArg::Taken:
        break;
      case ManagerArg::MissingValue:
        kurvana::Line() << "Manager: option " << arg << " needs an argument ("
                        << (arg[1] == 'f' ? "-f FILE" : "-o key:value") << ")";
        return false;
      case ManagerArg::NotOurs:
        kurvana::Line() << "Manager: unknown command-line argument '" << arg
                        << "' (expected -f FILE or -o key:value)";
        return false;
    }
  }
  return configure(options);
}

bool Manager::configure(const ManagerOptions& options) {
  std::lock_guard<std::recursive_mutex> ops(m_opsMutex);
  // All checked before any file is read: a bad override changes nothing.
  std::vector<std::pair<std::string, std::string>> overrides;
  for (const std::string& o : options.overrides) {
    // The first of the two separators splits: "a.b=c:d" gives key "a.b" and value "c:d". A value
    // may be empty, a key may not.
    const std::string::size_type sep = o.find_first_of(":=");
    const std::string key = sep == std::string::npos ? std::string() : trim(o.substr(0, sep));
    if (key.empty()) {
      kurvana::Line() << "Manager: option -o '" << o << "' is not of the form key:value";
      return false;
    }
    overrides.emplace_back(key, trim(o.substr(sep + 1)));
  }
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  for (const std::string& f : options.configFiles) {
    // Each file on its own first, so that its relative paths are taken from its own folder.
    Properties fromFile;
    // A file that fails ends the call, with the files before it already merged and the overrides
    // not applied.
    if (!detail::loadConfigFile(f, fromFile)) return false;  // it said why, naming the file
    m_config << fromFile;
    // With several files the folder of the last one stands.
    m_configDir = detail::folderOf(f);
  }
  // After all files, so an override wins over a file wherever it stood on the command line.
  for (const auto& kv : overrides) m_config.setProperty(kv.first, kv.second);
  return true;
}

std::string Manager::configValue(const std::string& key) const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_config.getProperty(key);
}

// The working directory comes first, then the folder of the last configuration file: with
// m_configDir "/etc/demo", "arm.conf" becomes "/etc/demo/arm.conf" if only that exists. A path
// found in neither place comes back as written.
std::string Manager::resolveConfigPath(const std::string& path) const {
  if (path.empty() || path[0] == '/' || detail::fileExists(path) || m_configDir.empty())
    return path;
  const std::string beside = m_configDir + "/" + path;
  return detail::fileExists(beside) ? beside : path;
}

// ---------------------------------------------------------------------------------------
// Factories and modules

bool Manager::registerFactory(Properties& profile, RtcNewFunc new_func, RtcDeleteFunc delete_func) {
  const std::string type = profile.getProperty("type_name");
  if (type.empty()) {
    kurvana::writeLine("Manager: cannot register a factory: its profile has no type_name");
    return false;
  }
  if (new_func == nullptr || delete_func == nullptr) {
    kurvana::Line() << "Manager: cannot register the factory of " << type
                    << ": a creation or destruction function is missing";
    return false;
  }
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // One type name has one factory, and the first registered stays, as lookups go by the type name
  // alone.
  for (const auto& f : m_factories) {
    if (f->typeName == type) {
      kurvana::Line() << "Manager: a factory for component type " << type
                      << " is registered already; the new one is refused";
      return false;
    }
  }
  std::unique_ptr<Factory> f(new Factory);
  f->profile = profile;
  f->typeName = type;
  f->create = new_func;
  f->destroy = delete_func;
  m_factories.push_back(std::move(f));
  return true;
}

std::vector<Properties> Manager::getFactoryProfiles() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  std::vector<Properties> out;
  for (const auto& f : m_factories) out.push_back(f->profile);
  return out;
}

bool Manager::findFactory(const std::string& type_name, Factory& out) const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  for (const auto& f : m_factories) {
    if (f->typeName == type_name) {
      out = *f;
      return true;
    }
  }
  return false;
}

// Loading a module twice is a success without a second run of its init function. A failure at any
// step before keepModule() lets `module` go out of scope, and the manager keeps no record of it.
bool Manager::load(const std::string& fname, const std::string& initfunc) {
  std::lock_guard<std::recursive_mutex> ops(m_opsMutex);
  if (m_shutdown) {
    kurvana::Line() << "Manager: cannot load module " << fname << ": the manager is shut down";
    return false;
  }
  const std::string name = trim(fname);
  if (name.empty()) {
    kurvana::writeLine("Manager: cannot load a module without a file name");
    return false;
  }
  const std::string path =
      detail::findModule(detail::moduleFileName(name), configValue("manager.modules.load_path"));
  if (path.empty()) return false;
  std::unique_ptr<detail::Module> module = detail::openModule(path);
  if (!module) return false;
  // Initialised already: `module` drops the extra reference dlopen() gave.
  if (isLoaded(*module)) return true;
  // An init function named in the call comes first; without one the name is derived from the path.
  std::string init = trim(initfunc);
  if (init.empty()) init = detail::defaultInitName(path);
  const detail::ModuleInitFunc fn = module->initFunction(init);
  if (fn == nullptr) return false;
  // Kept from here on, also if the init function fails: factories it registered point into it.
  keepModule(std::move(module));
  return detail::runModuleInit(fn, *this, init, path);
}

bool Manager::isLoaded(const detail::Module& module) const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return std::any_of(
      m_modules.begin(), m_modules.end(),
      [&](const std::unique_ptr<detail::Module>& m) { return m->sameLibrary(module); });
}

void Manager::keepModule(std::unique_ptr<detail::Module> module) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_modules.push_back(std::move(module));
}

std::vector<std::string> Manager::getLoadedModules() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  std::vector<std::string> out;
  for (const auto& m : m_modules) out.push_back(m->path());
  return out;
}

// ---------------------------------------------------------------------------------------
// Components

void Manager::mergeComponentConfig(Properties& into, const std::string& key,
                                   const std::string& who) const {
  // Copied so that m_mutex is not held while files are read.
  Properties level;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const Properties* node = m_config.findNode(key);
    if (node == nullptr) return;
    level = *node;
  }
  const std::string file = level.getProperty("config_file");
  if (!file.empty()) {
    const std::string path = resolveConfigPath(file);
    // Looked at before loading so that the message can name the key that asked for the file; a
    // directory is refused too, although it exists.
    struct stat st;
    int err = 0;
    if (::stat(path.c_str(), &st) != 0)
      err = errno;
    else if (S_ISDIR(st.st_mode))
      err = EISDIR;
    // A file that cannot be opened does not end the creation: the keys written directly in this
    // level are still merged below.
    if (err != 0) {
      kurvana::Line() << "Manager: " << who << ": cannot open configuration file " << path << " ("
                      << key << ".config_file): " << std::strerror(err);
    } else {
      Properties fromFile;
      if (detail::loadConfigFile(path, fromFile)) into << fromFile;
    }
  }
  // Left out so that the component does not get the path as a property of its own.
  level.removeNode("config_file");
  // Merged after the file, so a key written beside config_file wins over the same key in it.
  into << level;
}

std::unique_ptr<ExecutionContextBase> Manager::makeContext(const Properties& props,
                                                           const std::string& who) const {
  // Bad settings are reported and replaced, so a context is still made: with no usable type a
  // periodic one, with no usable rate 1000 cycles a second. typeKey and rateKey remember which
  // spelling was read, for the messages.
  std::string type = props.getProperty(kExecTypeKey);
  const char* typeKey = kExecTypeKey;
  if (type.empty()) {
    type = props.getProperty(kExecTypeKeyAlt);
    typeKey = kExecTypeKeyAlt;
  }
  if (type.empty()) type = "PeriodicExecutionContext";
  if (type != "PeriodicExecutionContext" && type != "ExtTrigExecutionContext") {
    kurvana::Line() << "Manager: " << who << ": unknown execution context type '" << type << "' ("
                    << typeKey << "); using PeriodicExecutionContext";
    type = "PeriodicExecutionContext";
  }
  std::string rateText = props.getProperty(kExecRateKey);
  const char* rateKey = kExecRateKey;
  if (rateText.empty()) {
    rateText = props.getProperty(kExecRateKeyAlt);
    rateKey = kExecRateKeyAlt;
  }
  double rate = 1000.0;
  if (!rateText.empty()) {
    double r = 0.0;
    // "50" is taken; "abc", "0", "-5", "nan" and "inf" all fall to the message and 1000.
    if (stringTo(r, rateText.c_str()) && r > 0.0 && std::isfinite(r)) {
      rate = r;
      // Only a warning: the rate is used as given. A context driven by tick() has no thread to
      // keep busy.
      if (rate > kMaxSaneRate && type == "PeriodicExecutionContext") {
        kurvana::Line() << "Manager: " << who << ": " << rateKey << " '" << rateText
                        << "' is more than " << kMaxSaneRate
                        << " cycles a second; its context will keep a processor busy";
      }
    } else {
      kurvana::Line() << "Manager: " << who << ": " << rateKey << " '" << rateText
                      << "' is not a positive number; using 1000";
    }
  }
  return createExecutionContext(type, rate);
}

// Each step that fails returns nullptr, and the unique_ptr then destroys a component already
// built. m_lifecycleMutex is held to the end, so creations, deletions and announcements on
// different threads cannot overlap.
RTObject_impl* Manager::createComponent(const std::string& type_spec) {
  std::lock_guard<std::recursive_mutex> life(m_lifecycleMutex);
  std::unique_lock<std::recursive_mutex> ops(m_opsMutex);
  // "Type" or "Type?instance_name=Name&key=value": the extra keys become properties.
  const detail::Query query = detail::parseQuery(type_spec);
  const std::string& type = query.head;
  Properties extra;
  for (const detail::QueryParam& param : query.params) {
    if (param.key.empty() || !param.hasValue) {
      kurvana::Line() << "Manager: cannot create '" << type_spec << "': '" << param.text
                      << "' is not of the form key=value";
      return nullptr;
    }
    extra.setProperty(param.key, param.value);
  }
  if (m_shutdown) {
    kurvana::Line() << "Manager: cannot create a component of type " << type
                    << ": the manager is shut down";
    return nullptr;
  }
  Factory factory;
  if (!findFactory(type, factory)) {
    kurvana::Line() << "Manager: cannot create a component of type " << type
                    << ": no factory of that type (is its module loaded?)";
    return nullptr;
  }
  const std::string name = chooseInstanceName(factory, extra.getProperty("instance_name"));
  if (name.empty()) return nullptr;
  std::unique_ptr<Instance> inst = constructInstance(factory, name);
  if (!inst) return nullptr;
  RTObject_impl* comp = inst->comp;
  // Already used for the name above; the rest of the query goes into the properties.
  extra.removeNode("instance_name");
  composeProperties(*comp, factory, name, std::move(extra));
  if (!startComponent(*comp, name)) return nullptr;  // `inst` destroys it
  {
    // Listed only once it has started, so lookups by name do not find a component that is half set
    // up.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_instances.push_back(std::move(inst));
  }
  // Ports of components created before this one may be waiting for it.
  m_preconnector->connectAll();
  // Listeners may wait for threads that change component states: not under m_opsMutex.
  ops.unlock();
  // The component stays alive without m_opsMutex because other threads need m_lifecycleMutex,
  // still held here, to delete it.
  notifyListeners(*comp, &ComponentListener::componentCreated, "creation");
  return comp;
}

std::string Manager::chooseInstanceName(const Factory& factory, const std::string& wanted) const {
  const std::string& type = factory.typeName;
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  long limit = 0;
  const std::string maxText = factory.profile.getProperty("max_instance");
  // A max_instance that is missing, not a number or not positive means no limit. With 2, the third
  // creation is refused; instances of other types do not count.
  if (!maxText.empty() && stringTo(limit, maxText.c_str()) && limit > 0) {
    const long count =
        std::count_if(m_instances.begin(), m_instances.end(),
                      [&type](const std::unique_ptr<Instance>& i) { return i->typeName == type; });
    if (count >= limit) {
      kurvana::Line() << "Manager: cannot create another component of type " << type
                      << ": max_instance " << limit << " reached";
      return std::string();
    }
  }
  auto used = [this](const std::string& n) {
    return std::any_of(m_instances.begin(), m_instances.end(),
                       [&n](const std::unique_ptr<Instance>& i) { return i->name == n; });
  };
  if (!wanted.empty()) {
    if (used(wanted)) {
      kurvana::Line() << "Manager: cannot create " << wanted << ": an instance of that name exists";
      return std::string();
    }
    return wanted;
  }
  // Takes the lowest free number: with Arm0 and Arm2 present the next Arm is Arm1. Names freed by
  // deletion are used again.
  for (unsigned long n = 0;; ++n) {
    std::string name = type + std::to_string(n);
    if (!used(name)) return name;
  }
}

std::unique_ptr<Manager::Instance> Manager::constructInstance(const Factory& factory,
                                                              const std::string& name) {
  std::unique_ptr<Instance> inst(new Instance);
  inst->name = name;
  inst->typeName = factory.typeName;
  inst->destroy = factory.destroy;
  try {
    // If this throws, `comp` is still null and the record's destructor destroys nothing.
    inst->comp = factory.create(this);
  } catch (const std::exception& e) {
    kurvana::Line() << "Manager: cannot create " << name << ": its constructor threw an exception ("
                    << e.what() << ")";
    return nullptr;
  } catch (...) {
    kurvana::Line() << "Manager: cannot create " << name << ": its constructor threw an exception";
    return nullptr;
  }
  if (inst->comp == nullptr) {
    kurvana::Line() << "Manager: cannot create " << name << ": the factory returned no object";
    return nullptr;
  }
  return inst;
}

void Manager::composeProperties(RTObject_impl& comp, const Factory& factory,
                                const std::string& name, Properties extra) const {
  // The profile, the execution context keys of rtc.conf, the type's configuration, the
  // instance's configuration, the keys of the type name's query.
  Properties& props = comp.getProperties();
  // Later merges win over earlier ones, so the order of the steps below is the order of
  // precedence, lowest first.
  props << factory.profile;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Both spellings are copied under their own names; makeContext() settles which one counts.
    for (const char* key : {"exec_cx", "exec_cxt"}) {
      const Properties* node = m_config.findNode(key);
      if (node != nullptr) props.getNode(key) << *node;
    }
  }
  const std::string category = factory.profile.getProperty("category");
  // Without a category there is no place to look: a type Arm of category demo with instance Arm0
  // reads "demo.Arm", then "demo.Arm0".
  if (!category.empty()) {
    mergeComponentConfig(props, category + "." + factory.typeName, name);
    mergeComponentConfig(props, category + "." + name, name);
  }
  props << extra;
  comp.setInstanceName(name);
}

bool Manager::startComponent(RTObject_impl& comp, const std::string& name) {
  // Attached before initialize(), so the failure path below has to detach it again.
  m_preconnector->attach(comp);
  const ReturnCode_t rc = comp.initialize();
  if (rc != RTC_OK) {
    kurvana::Line() << "Manager: cannot create " << name << ": onInitialize returned "
                    << toString(rc);
    m_preconnector->detach(comp);
    return false;
  }
  // Made after initialize(), so execution context keys that onInitialize changes in the properties
  // still count.
  std::unique_ptr<ExecutionContextBase> ec = makeContext(comp.getProperties(), name);
  ExecutionContextBase* ecRaw = ec.get();
  comp.attachOwnedContext(std::move(ec));
  ecRaw->start();
  return true;
}

// Runs in two stages: the instance is unlisted under the locks, listeners are told without
// m_opsMutex, and then the component is taken down with m_opsMutex held again. m_lifecycleMutex
// spans both, so no creation on another thread gets in between.
bool Manager::deleteComponent(const std::string& instance_name) {
  std::lock_guard<std::recursive_mutex> life(m_lifecycleMutex);
  std::unique_ptr<Instance> inst;
  {
    std::lock_guard<std::recursive_mutex> ops(m_opsMutex);
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto it =
        std::find_if(m_instances.begin(), m_instances.end(),
                     [&](const std::unique_ptr<Instance>& i) { return i->name == instance_name; });
    if (it != m_instances.end()) {
      // From here on lookups by name miss it, and the local unique_ptr owns it.
      inst = std::move(*it);
      m_instances.erase(it);
    }
  }
  if (!inst) {
    kurvana::Line() << "Manager: cannot delete " << instance_name
                    << ": no component instance of that name";
    return false;
  }
  RTObject_impl* comp = inst->comp;
  // Unlisted but untouched: listeners withdraw what refers to it, and may wait for its
  // users, which may still change its state.
  notifyListeners(*comp, &ComponentListener::componentDeleting, "deletion");
  std::lock_guard<std::recursive_mutex> ops(m_opsMutex);
  comp->releaseContexts();  // deactivates it first when active, then stops the context
  // Comes after the component's own context is stopped, so none of its cycles runs meanwhile.
  comp->finalize();
  m_preconnector->detach(*comp);
  // Called explicitly so that destruction happens under m_opsMutex; `inst` was declared before
  // that lock and would go only after its release.
  inst->destroyNow();
  return true;
}

// The pointer is not protected once this returns: it holds until the component is deleted or the
// manager shut down.
RTObject_impl* Manager::getComponent(const std::string& instance_name) const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  for (const auto& i : m_instances) {
    if (i->name == instance_name) return i->comp;
  }
  return nullptr;
}

std::vector<RTObject_impl*> Manager::getComponents() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  std::vector<RTObject_impl*> out;
  for (const auto& i : m_instances) out.push_back(i->comp);
  return out;
}

PortBase* Manager::findPort(const std::string& full_name) const {
  std::string inst, port;
  if (!detail::splitPortName(full_name, inst, port)) return nullptr;
  RTObject_impl* comp = getComponent(inst);
  return comp == nullptr ? nullptr : comp->getPort(comp->resolvePortName(port));
}

ReturnCode_t Manager::connect(const std::string& port_a, const std::string& port_b,
                              const std::string& connector_name) {
  // Held from the lookups to the end of connectPorts(), as long as the bare port pointers are in
  // use.
  std::lock_guard<std::recursive_mutex> lookup(m_preconnector->lookupMutex());
  PortBase* a = findPort(port_a);
  PortBase* b = findPort(port_b);
  if (a == nullptr || b == nullptr) {
    kurvana::Line() << "Manager: cannot connect " << port_a << " and " << port_b << ": no port "
                    << (a == nullptr ? port_a : port_b);
    return BAD_PARAMETER;
  }
  ConnectorProfile profile;
  profile.name = connector_name;
  return connectPorts(*a, *b, profile);
}

namespace {

enum class Transition { Activate, Deactivate, Reset };

const char* transitionVerb(Transition t) {
  return t == Transition::Activate     ? "activate"
         : t == Transition::Deactivate ? "deactivate"
                                       : "reset";
}

// Acts on the component's context 0. The state is read before and after the call, because the
// return code alone does not say why a transition failed.
ReturnCode_t changeState(Manager& m, const std::string& name, Transition t) {
  RTObject_impl* comp = m.getComponent(name);
  if (comp == nullptr) {
    kurvana::Line() << "Manager: cannot " << transitionVerb(t) << " " << name
                    << ": no component instance of that name";
    return BAD_PARAMETER;
  }
  ExecutionContextBase* ec = comp->getExecutionContext(0);
  if (ec == nullptr) {
    kurvana::Line() << "Manager: cannot " << transitionVerb(t) << " " << name
                    << ": it has no execution context";
    return PRECONDITION_NOT_MET;
  }
  const LifeCycleState before = ec->get_component_state(comp);
  const ReturnCode_t rc = t == Transition::Activate     ? ec->activate_component(comp)
                          : t == Transition::Deactivate ? ec->deactivate_component(comp)
                                                        : ec->reset_component(comp);
  if (rc == RTC_OK) return rc;
  const LifeCycleState after = ec->get_component_state(comp);
  if (rc == RTC_ERROR && before == after) {
    return rc;  // the context reported the time-out
  }
  // carryOut() answers PRECONDITION_NOT_MET both for a wrong starting state and for an activation
  // that failed; inactive before and error after tells that it was the action.
  if (t == Transition::Activate && before == INACTIVE_STATE && after == ERROR_STATE) {
    kurvana::Line() << "Manager: activation of " << name
                    << " failed: onActivated returned an error; the component is in the error "
                       "state";
  } else if (t == Transition::Reset && after == ERROR_STATE && rc == RTC_ERROR) {
    kurvana::Line() << "Manager: reset of " << name
                    << " failed: onReset returned an error; the component stays in the error "
                       "state";
  } else {
    const char* needed = t == Transition::Activate     ? "INACTIVE"
                         : t == Transition::Deactivate ? "ACTIVE"
                                                       : "ERROR";
    // For example, activating a component that is active already reports that state and that
    // INACTIVE was needed.
    kurvana::Line() << "Manager: cannot " << transitionVerb(t) << " " << name << ": it is "
                    << toString(after) << ", not " << needed;
  }
  return rc;
}

}  // namespace

ReturnCode_t Manager::activateComponent(const std::string& instance_name) {
  // Held for the whole transition, so it cannot overlap with loading, or with another transition
  // asked through the manager.
  std::lock_guard<std::recursive_mutex> ops(m_opsMutex);
  return changeState(*this, instance_name, Transition::Activate);
}

ReturnCode_t Manager::deactivateComponent(const std::string& instance_name) {
  std::lock_guard<std::recursive_mutex> ops(m_opsMutex);
  return changeState(*this, instance_name, Transition::Deactivate);
}

ReturnCode_t Manager::resetComponent(const std::string& instance_name) {
  std::lock_guard<std::recursive_mutex> ops(m_opsMutex);
  return changeState(*this, instance_name, Transition::Reset);
}

// Takes no m_opsMutex, so it answers while a transition is under way. CREATED_STATE stands for an
// unknown name and for a component without a context.
LifeCycleState Manager::getComponentState(const std::string& instance_name) const {
  RTObject_impl* comp = getComponent(instance_name);
  if (comp == nullptr) return CREATED_STATE;
  ExecutionContextBase* ec = comp->getExecutionContext(0);
  return ec == nullptr ? CREATED_STATE : ec->get_component_state(comp);
}

// ---------------------------------------------------------------------------------------
// Component listeners

namespace {

// Run one listener call; what it throws is reported in one line and goes no further.
template <class F>
void callListener(const char* what, const std::string& who, F f) {
  // A listener that throws must not stop the creation or deletion in progress, nor keep the other
  // listeners from hearing of it.
  try {
    f();
  } catch (const std::exception& e) {
    kurvana::Line() << "Manager: a component listener threw an exception on the " << what << " of "
                    << who << " (" << e.what() << ")";
  } catch (...) {
    kurvana::Line() << "Manager: a component listener threw an exception on the " << what << " of "
                    << who;
  }
}

bool listed(const std::vector<ComponentListener*>& listeners, ComponentListener* l) {
  return std::find(listeners.begin(), listeners.end(), l) != listeners.end();
}

}  // namespace

void Manager::addComponentListener(ComponentListener* listener) {
  if (listener == nullptr) return;
  // Holding m_lifecycleMutex, nothing is created or deleted until the existing components
  // have been announced: the listener misses none and hears of none twice.
  std::lock_guard<std::recursive_mutex> life(m_lifecycleMutex);
  // A second registration of the same listener is ignored, so it does not get the existing
  // components again.
  if (listed(m_componentListeners, listener)) return;
  m_componentListeners.push_back(listener);
  for (RTObject_impl* comp : getComponents()) {
    if (!listed(m_componentListeners, listener)) return;  // it removed itself meanwhile
    callListener("creation", comp->getInstanceName(), [&] { listener->componentCreated(*comp); });
  }
}

void Manager::removeComponentListener(ComponentListener* listener) {
  // Notifications are made holding m_lifecycleMutex: taking it waits for one in progress.
  std::lock_guard<std::recursive_mutex> life(m_lifecycleMutex);
  // After this no call to the listener is running on another thread, and none is made until it is
  // added again. From inside a notification the recursive lock lets the same thread through.
  m_componentListeners.erase(
      std::remove(m_componentListeners.begin(), m_componentListeners.end(), listener),
      m_componentListeners.end());
}

void Manager::notifyListeners(RTObject_impl& comp, void (ComponentListener::*call)(RTObject_impl&),
                              const char* event) {
  // A listener may remove itself or another one meanwhile: each is asked whether still there.
  const std::vector<ComponentListener*> snapshot = m_componentListeners;
  // The copy lets a listener change the list during the loop. One added meanwhile is not called
  // here: during a creation addComponentListener() has already announced the component to it.
  for (ComponentListener* l : snapshot) {
    if (listed(m_componentListeners, l))
      callListener(event, comp.getInstanceName(), [&] { (l->*call)(comp); });
  }
}

// ---------------------------------------------------------------------------------------
// The configured start-up

bool Manager::activateManager() {
  // Not m_opsMutex: the components it creates are announced to listeners without it.
  std::lock_guard<std::recursive_mutex> life(m_lifecycleMutex);
  // `ok` gathers failures while the start-up goes on; a step returns false only when terminate()
  // was called, and then the rest is skipped without counting as a failure.
  bool ok = true;
  if (!preloadModules(ok)) return ok;
  // Once the modules are in, their categories are known: generic.Kurvana.config_file.
  checkConfigKeys();
  // The order matters: types come from the modules, ports from the components, and connections are
  // tried before anything is activated.
  if (!precreateComponents(ok)) return ok;
  addPreconnections(ok);
  if (!preactivateComponents(ok)) return ok;
  if (!m_preconnector->reportUnmet()) ok = false;
  return ok;
}

void Manager::checkConfigKeys() const {
  std::vector<std::string> categories;
  Properties config;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (const auto& f : m_factories) {
      const std::string category = f->profile.getProperty("category");
      if (!category.empty() &&
          std::find(categories.begin(), categories.end(), category) == categories.end())
        categories.push_back(category);
    }
    // A copy, so the check and its messages run without m_mutex.
    config = m_config;
  }
  detail::reportMisspeltKeys(config, categories);
}

bool Manager::preloadModules(bool& ok) {
  // "File.so" or "File.so(InitFunction)".
  for (const std::string& item : splitList(configValue("manager.modules.preload"))) {
    // Asked before each item, so a signal during start-up takes effect after the module being
    // loaded.
    if (m_terminate) return false;
    std::string file = item, init;
    const std::string::size_type open = item.find('(');
    // "Arm.so(ArmInit)" gives file "Arm.so" and init "ArmInit"; without the closing bracket the
    // rest of the item is the name, and without brackets `init` stays empty and load() picks the
    // default.
    if (open != std::string::npos) {
      const std::string::size_type close = item.find(')', open);
      file = trim(item.substr(0, open));
      init = trim(
          item.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1));
    }
    if (!load(file, init)) ok = false;
  }
  return true;
}

bool Manager::precreateComponents(bool& ok) {
  for (const std::string& type : splitList(configValue("manager.components.precreate"))) {
    if (m_terminate) return false;
    if (createComponent(type) == nullptr) ok = false;
  }
  return true;
}

void Manager::addPreconnections(bool& ok) {
  for (const std::string& entry : splitList(configValue("manager.components.preconnect"))) {
    if (!m_preconnector->addEntry(entry)) ok = false;
  }
  // Once, after all entries are in; createComponent() makes another try for each component that
  // comes later.
  m_preconnector->connectAll();
}

bool Manager::preactivateComponents(bool& ok) {
  for (const std::string& name : splitList(configValue("manager.components.preactivation"))) {
    if (m_terminate) return false;
    if (activateComponent(name) != RTC_OK) ok = false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Running and stopping

void Manager::runManager() {
  // A terminate() made before this call is not lost: the flag is set already and the loop is not
  // entered.
  while (!m_terminate) {
    if (!m_wake.valid()) {
      ::poll(nullptr, 0, 100);
      continue;
    }
    struct pollfd pfd;
    pfd.fd = m_wake.fd();
    pfd.events = POLLIN;
    pfd.revents = 0;
    // Sleeps without a time limit; the pipe becomes readable when terminate() signals it.
    const int n = ::poll(&pfd, 1, -1);
    if (n < 0 && errno != EINTR) ::poll(nullptr, 0, 100);  // keep going, without spinning
    if (n > 0) m_wake.clear();
  }
}

void Manager::terminate() {
  // Only a lock-free store and write(2): safe in a signal handler.
  m_terminate.store(true);
  // After the store, so the loop it wakes finds the flag set.
  m_wake.signal();
}

// Takes all components down together, step by step, where deleteComponent() does them one at a
// time. A second call returns at once, so both the program and the destructor may call it.
void Manager::shutdown() {
  std::lock_guard<std::recursive_mutex> life(m_lifecycleMutex);
  std::vector<std::unique_ptr<Instance>> all;
  {
    std::lock_guard<std::recursive_mutex> ops(m_opsMutex);
    if (m_shutdown) return;
    m_shutdown = true;
    terminate();
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Empties the list in one step: lookups find no component any more, and `all` owns them until
    // the end.
    all.swap(m_instances);
  }
  std::reverse(all.begin(), all.end());  // the last created goes first
  // Listeners hear of every deletion before anything of it happens.
  for (auto& i : all) notifyListeners(*i->comp, &ComponentListener::componentDeleting, "deletion");
  std::lock_guard<std::recursive_mutex> ops(m_opsMutex);
  // Everyone leaves the active state before anyone is finalized, so no component writes
  // to a port that is going away.
  for (auto& i : all) {
    ExecutionContextBase* ec = i->comp->getExecutionContext(0);
    if (ec != nullptr && ec->get_component_state(i->comp) == ACTIVE_STATE)
      ec->deactivate_component(i->comp);
  }
  // Each of these loops finishes for all components before the next starts, so the components' own
  // contexts have been released when the first finalize() is called.
  for (auto& i : all) i->comp->releaseContexts();
  for (auto& i : all) i->comp->finalize();
  for (auto& i : all) {
    m_preconnector->detach(*i->comp);
    i->destroyNow();
  }
  all.clear();
  std::vector<std::unique_ptr<detail::Module>> modules;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Dropped before the modules close, since their function pointers lead into the modules.
    m_factories.clear();
    modules.swap(m_modules);
  }
  // Only now that no instance is left: the last loaded is closed first.
  while (!modules.empty()) modules.pop_back();
}

}  // namespace RTC
