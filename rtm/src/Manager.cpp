// The manager: configuration, factories, component listeners, the configured start-up and
// the orderly shutdown. Modules are found and opened by ModuleLoader, the configured
// connections kept by Preconnect; the instances are ManagerComponents.cpp's.
#include <rtm/Manager.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>

#include <kurvana/message.h>

#include <rtm/StringUtil.h>

#include "ConfigFile.h"
#include "ConfigKeys.h"
#include "ManagerDetail.h"
#include "ManagerRecords.h"
#include "ModuleLoader.h"
#include "Preconnect.h"

namespace RTC {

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
  if (detail::refusesForeignRuntime(path)) return false;  // before dlopen() runs any of its code
  std::unique_ptr<detail::Module> module = detail::openModule(path);
  if (!module) return false;
  // Initialised already: `module` drops the extra reference dlopen() gave.
  if (isLoaded(*module)) return true;
  std::string init = trim(initfunc);
  if (init.empty()) init = detail::defaultInitName(path);
  const detail::ModuleInitFunc fn = module->initFunction(init);
  if (fn == nullptr) return false;
  // Kept from here on, also if the init function fails: factories it registered point into it.
  keepModule(std::move(module));
  std::size_t factoriesBefore;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    factoriesBefore = m_factories.size();
  }
  if (detail::runModuleInit(fn, *this, init, path)) return true;
  // A half-run init leaves no factory behind: nothing may be created from a module in that state.
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_factories.size() > factoriesBefore) {
    kurvana::Line() << "Manager: dropped the " << m_factories.size() - factoriesBefore
                    << " factories that " << init << " registered before it failed";
    m_factories.resize(factoriesBefore);
  }
  return false;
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
