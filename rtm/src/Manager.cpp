// The manager: configuration, modules, factories, instances, connections named in the
// configuration, and the orderly shutdown.
#include <rtm/Manager.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <iostream>

#include <rtm/StringUtil.h>

namespace RTC {

namespace {

const char kExecTypeKey[] = "exec_cx.periodic.type";
const char kExecRateKey[] = "exec_cx.periodic.rate";
// The spelling today's configuration files use; the one above takes precedence.
const char kExecTypeKeyAlt[] = "exec_cxt.periodic.type";
const char kExecRateKeyAlt[] = "exec_cxt.periodic.rate";

bool fileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::string dirName(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string baseName(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "Kurvana0.Command" -> ("Kurvana0", "Command"); false without a non-empty part on each side.
bool splitPortName(const std::string& full, std::string& instance, std::string& port) {
  const std::string::size_type dot = full.find('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 >= full.size()) return false;
  instance = full.substr(0, dot);
  port = full.substr(dot + 1);
  return true;
}

std::string joinList(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : ",") + i;
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Records

struct Manager::Module {
  std::string path;
  void* handle = nullptr;
  Module(std::string p, void* h) : path(std::move(p)), handle(h) {}
  ~Module() {
    if (handle != nullptr) ::dlclose(handle);
  }
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
};

struct Manager::Factory {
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
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;
  ~Instance() { destroyNow(); }

  void destroyNow() noexcept {
    RTObject_impl* c = comp;
    comp = nullptr;
    if (c == nullptr) return;
    try {
      destroy(c);
    } catch (const std::exception& e) {
      std::cerr << "Manager: destroying " << name << " threw an exception (" << e.what() << ")"
                << std::endl;
    } catch (...) {
      std::cerr << "Manager: destroying " << name << " threw an exception" << std::endl;
    }
  }
};

// ---------------------------------------------------------------------------------------
// Preconnector: keeps the connections named in manager.components.preconnect standing. A
// named port that does not exist yet is connected as soon as it is registered, and again
// whenever it is registered anew (components that register ports at activation).
//
// Its lock also guards port look-ups by name: whoever holds it may use the ports it found,
// because removing a port first notifies portRemoving(), which waits for the lock.

class Manager::Preconnector final : public PortListener {
 public:
  struct Rule {
    std::string text;  // the entry as written, also the connection's name
    std::string portA;
    std::string portB;
    Properties props;  // dataport.* keys of the entry
  };

  explicit Preconnector(Manager& manager) : m_manager(manager) {}

  std::recursive_mutex& lookupMutex() { return m_mutex; }

  void addRule(Rule rule) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_rules.push_back(std::move(rule));
  }

  std::vector<Rule> rules() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_rules;
  }

  /// Listen to `comp` and connect its ports that rules name already.
  void attach(RTObject_impl& comp) {
    comp.addPortListener(this);
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (const std::string& name : comp.getPortNames()) {
      PortBase* port = comp.getPort(name);
      if (port != nullptr) connectFor(comp, *port);
    }
  }

  /// Stop listening to `comp`; when this returns nobody uses a port of it found through us.
  void detach(RTObject_impl& comp) {
    comp.removePortListener(this);
    std::lock_guard<std::recursive_mutex> barrier(m_mutex);
  }

  /// Make every connection the rules allow now.
  void connectAll() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (const Rule& rule : m_rules) {
      PortBase* a = m_manager.findPort(rule.portA);
      PortBase* b = m_manager.findPort(rule.portB);
      if (a != nullptr && b != nullptr) connectRule(rule, *a, *b);
    }
  }

  void portRegistered(RTObject_impl& owner, PortBase& port) override {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    connectFor(owner, port);
  }

  void portRemoving(RTObject_impl&, PortBase&) override {
    // Only wait until no connection is being made with the port; the port disconnects
    // itself, and the rules stay for the next time it is registered.
    std::lock_guard<std::recursive_mutex> barrier(m_mutex);
  }

 private:
  // Lock held.
  void connectFor(RTObject_impl& owner, PortBase& port) {
    const std::string full = owner.getInstanceName() + "." + port.getName();
    for (const Rule& rule : m_rules) {
      const std::string* other = nullptr;
      if (rule.portA == full)
        other = &rule.portB;
      else if (rule.portB == full)
        other = &rule.portA;
      if (other == nullptr) continue;
      std::string inst, name;
      if (!splitPortName(*other, inst, name)) continue;
      // The owner may not be listed yet while it is being created.
      PortBase* peer =
          inst == owner.getInstanceName() ? owner.getPort(name) : m_manager.findPort(*other);
      if (peer == nullptr) continue;
      if (rule.portA == full)
        connectRule(rule, port, *peer);
      else
        connectRule(rule, *peer, port);
    }
  }

  static bool joined(const PortBase& a, const PortBase& b) {
    const std::string nameB = b.getFullName();
    for (const ConnectorProfile& cp : a.getConnectorProfiles()) {
      if (std::find(cp.ports.begin(), cp.ports.end(), nameB) != cp.ports.end()) return true;
    }
    return false;
  }

  void connectRule(const Rule& rule, PortBase& a, PortBase& b) {
    if (&a == &b || joined(a, b)) return;
    ConnectorProfile profile;
    profile.name = rule.text;
    profile.properties = rule.props;
    connectPorts(a, b, profile);  // a refusal is reported there, naming both ports
  }

  Manager& m_manager;
  mutable std::recursive_mutex m_mutex;
  std::vector<Rule> m_rules;
};

namespace {

// One preconnect entry: "A.out:B.in", "A.out?port=B.in[&port=C.in][&key=value...]" or a mix
// ("A.out:B.in?dataflow_type=push"). The first port is joined to each of the others.
bool parsePreconnect(const std::string& entry, std::vector<std::string>& ports, Properties& props) {
  const std::string::size_type q = entry.find('?');
  const std::string head = trim(entry.substr(0, q));
  const std::string::size_type colon = head.find(':');
  if (colon == std::string::npos) {
    ports.push_back(head);
  } else {
    ports.push_back(trim(head.substr(0, colon)));
    ports.push_back(trim(head.substr(colon + 1)));
  }
  if (q != std::string::npos) {
    for (const std::string& param : splitList(entry.substr(q + 1), '&')) {
      const std::string::size_type eq = param.find('=');
      const std::string key = trim(param.substr(0, eq));
      const std::string value =
          eq == std::string::npos ? std::string() : trim(param.substr(eq + 1));
      if (key.empty()) return false;
      if (key.compare(0, 4, "port") == 0) {
        ports.push_back(value);
      } else {
        props.setProperty("dataport." + key, value);
      }
    }
  }
  if (ports.size() < 2) return false;
  std::string inst, port;
  for (const std::string& p : ports) {
    if (!splitPortName(p, inst, port)) return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Construction and configuration

Manager::Manager() : m_preconnector(new Preconnector(*this)) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    m_wakeRead = fds[0];
    m_wakeWrite = fds[1];
  } else {
    std::cerr << "Manager: cannot create the wake-up pipe: " << std::strerror(errno)
              << "; runManager() polls instead" << std::endl;
  }
}

Manager::~Manager() {
  shutdown();
  if (m_wakeRead >= 0) ::close(m_wakeRead);
  if (m_wakeWrite >= 0) ::close(m_wakeWrite);
}

Manager& Manager::instance() {
  static Manager manager;
  return manager;
}

Manager* Manager::init(int argc, char** argv) {
  Manager& manager = instance();
  if (!manager.configure(argc, argv)) return nullptr;
  return &manager;
}

bool Manager::configure(int argc, char** argv) {
  std::lock_guard<std::recursive_mutex> ops(m_opsMutex);
  std::vector<std::string> files;
  std::vector<std::string> overrides;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i] != nullptr ? argv[i] : "";
    if (arg.size() >= 2 && arg[0] == '-' && (arg[1] == 'f' || arg[1] == 'o')) {
      std::string value;
      if (arg.size() > 2) {
        value = arg.substr(2);
      } else if (i + 1 < argc && argv[i + 1] != nullptr) {
        value = argv[++i];
      } else {
        std::cerr << "Manager: option " << arg << " needs an argument ("
                  << (arg[1] == 'f' ? "-f FILE" : "-o key:value") << ")" << std::endl;
        return false;
      }
      (arg[1] == 'f' ? files : overrides).push_back(value);
    } else {
      std::cerr << "Manager: unknown command-line argument '" << arg
                << "' (expected -f FILE or -o key:value)" << std::endl;
      return false;
    }
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const std::string& o : overrides) {
    const std::string::size_type sep = o.find_first_of(":=");
    const std::string key = sep == std::string::npos ? std::string() : trim(o.substr(0, sep));
    if (key.empty()) {
      std::cerr << "Manager: option -o '" << o << "' is not of the form key:value" << std::endl;
      return false;
    }
    pairs.emplace_back(key, trim(o.substr(sep + 1)));
  }
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  for (const std::string& f : files) {
    if (!m_config.loadFile(f)) return false;  // loadFile said why, naming the file
    m_configDir = dirName(f);
  }
  for (const auto& kv : pairs) m_config.setProperty(kv.first, kv.second);
  return true;
}

std::string Manager::resolveConfigPath(const std::string& path) const {
  if (path.empty() || path[0] == '/' || fileExists(path) || m_configDir.empty()) return path;
  const std::string beside = m_configDir + "/" + path;
  return fileExists(beside) ? beside : path;
}

// ---------------------------------------------------------------------------------------
// Factories and modules

bool Manager::registerFactory(Properties& profile, RtcNewFunc new_func, RtcDeleteFunc delete_func) {
  const std::string type = profile.getProperty("type_name");
  if (type.empty()) {
    std::cerr << "Manager: cannot register a factory: its profile has no type_name" << std::endl;
    return false;
  }
  if (new_func == nullptr || delete_func == nullptr) {
    std::cerr << "Manager: cannot register the factory of " << type
              << ": a creation or destruction function is missing" << std::endl;
    return false;
  }
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  for (const auto& f : m_factories) {
    if (f->typeName == type) {
      std::cerr << "Manager: a factory for component type " << type
                << " is registered already; the new one is refused" << std::endl;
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
      out.profile = f->profile;
      out.typeName = f->typeName;
      out.create = f->create;
      out.destroy = f->destroy;
      return true;
    }
  }
  return false;
}

bool Manager::load(const std::string& fname, const std::string& initfunc) {
  std::lock_guard<std::recursive_mutex> ops(m_opsMutex);
  if (m_shutdown) {
    std::cerr << "Manager: cannot load module " << fname << ": the manager is shut down"
              << std::endl;
    return false;
  }
  std::string name = trim(fname);
  if (name.empty()) {
    std::cerr << "Manager: cannot load a module without a file name" << std::endl;
    return false;
  }
  if (baseName(name).find('.') == std::string::npos) name += ".so";

  std::string path;
  if (name.find('/') != std::string::npos) {
    path = name;
  } else {
    std::string dirs;
    {
      std::lock_guard<std::recursive_mutex> lock(m_mutex);
      dirs = m_config.getProperty("manager.modules.load_path");
    }
    std::vector<std::string> list = splitList(dirs);
    if (list.empty()) list.push_back(".");
    for (const std::string& dir : list) {
      const std::string candidate = (dir.back() == '/' ? dir : dir + "/") + name;
      if (fileExists(candidate)) {
        path = candidate;
        break;
      }
    }
    if (path.empty()) {
      std::cerr << "Manager: cannot load module " << name
                << ": not found in manager.modules.load_path (" << joinList(list) << ")"
                << std::endl;
      return false;
    }
  }

  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* err = ::dlerror();
    std::cerr << "Manager: cannot load module " << path << ": " << (err ? err : "dlopen failed")
              << std::endl;
    return false;
  }
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (const auto& m : m_modules) {
      if (m->handle == handle) {
        ::dlclose(handle);  // loaded and initialised already: drop the extra reference
        return true;
      }
    }
  }
  std::string init = trim(initfunc);
  if (init.empty()) {
    const std::string base = baseName(path);
    init = base.substr(0, base.find('.')) + "Init";
  }
  ::dlerror();
  void* sym = ::dlsym(handle, init.c_str());
  if (sym == nullptr) {
    const char* err = ::dlerror();
    std::cerr << "Manager: cannot load module " << path << ": no function " << init << " ("
              << (err ? err : "null symbol") << ")" << std::endl;
    ::dlclose(handle);
    return false;
  }
  {
    // Kept from here on, also if the init function fails: factories it registered point
    // into it.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_modules.push_back(std::unique_ptr<Module>(new Module(path, handle)));
  }
  typedef void (*InitFunc)(Manager*);
  InitFunc fn;
  static_assert(sizeof fn == sizeof sym, "function and object pointers differ in size");
  std::memcpy(&fn, &sym, sizeof fn);
  try {
    fn(this);
  } catch (const std::exception& e) {
    std::cerr << "Manager: " << init << " of module " << path << " threw an exception (" << e.what()
              << ")" << std::endl;
    return false;
  } catch (...) {
    std::cerr << "Manager: " << init << " of module " << path << " threw an exception" << std::endl;
    return false;
  }
  return true;
}

std::vector<std::string> Manager::getLoadedModules() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  std::vector<std::string> out;
  for (const auto& m : m_modules) out.push_back(m->path);
  return out;
}

// ---------------------------------------------------------------------------------------
// Components

void Manager::mergeComponentConfig(Properties& into, const std::string& key,
                                   const std::string& who) const {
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
    struct stat st;
    int err = 0;
    if (::stat(path.c_str(), &st) != 0)
      err = errno;
    else if (S_ISDIR(st.st_mode))
      err = EISDIR;
    if (err != 0) {
      std::cerr << "Manager: " << who << ": cannot open configuration file " << path << " (" << key
                << ".config_file): " << std::strerror(err) << std::endl;
    } else {
      Properties fromFile;
      if (fromFile.loadFile(path)) into << fromFile;
    }
  }
  level.removeNode("config_file");
  into << level;
}

std::unique_ptr<ExecutionContextBase> Manager::makeContext(const Properties& props,
                                                           const std::string& who) const {
  std::string type = props.getProperty(kExecTypeKey);
  const char* typeKey = kExecTypeKey;
  if (type.empty()) {
    type = props.getProperty(kExecTypeKeyAlt);
    typeKey = kExecTypeKeyAlt;
  }
  if (type.empty()) type = "PeriodicExecutionContext";
  if (type != "PeriodicExecutionContext" && type != "ExtTrigExecutionContext") {
    std::cerr << "Manager: " << who << ": unknown execution context type '" << type << "' ("
              << typeKey << "); using PeriodicExecutionContext" << std::endl;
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
    if (stringTo(r, rateText.c_str()) && r > 0.0 && std::isfinite(r)) {
      rate = r;
    } else {
      std::cerr << "Manager: " << who << ": " << rateKey << " '" << rateText
                << "' is not a positive number; using 1000" << std::endl;
    }
  }
  return createExecutionContext(type, rate);
}

RTObject_impl* Manager::createComponent(const std::string& type_spec) {
  std::lock_guard<std::recursive_mutex> life(m_lifecycleMutex);
  std::unique_lock<std::recursive_mutex> ops(m_opsMutex);
  // "Type" or "Type?instance_name=Name&key=value": the extra keys become properties.
  const std::string::size_type q = type_spec.find('?');
  const std::string type = trim(type_spec.substr(0, q));
  Properties extra;
  if (q != std::string::npos) {
    for (const std::string& param : splitList(type_spec.substr(q + 1), '&')) {
      const std::string::size_type eq = param.find('=');
      const std::string key = trim(param.substr(0, eq));
      if (key.empty() || eq == std::string::npos) {
        std::cerr << "Manager: cannot create '" << type_spec << "': '" << param
                  << "' is not of the form key=value" << std::endl;
        return nullptr;
      }
      extra.setProperty(key, trim(param.substr(eq + 1)));
    }
  }
  if (m_shutdown) {
    std::cerr << "Manager: cannot create a component of type " << type
              << ": the manager is shut down" << std::endl;
    return nullptr;
  }
  Factory factory;
  if (!findFactory(type, factory)) {
    std::cerr << "Manager: cannot create a component of type " << type
              << ": no factory of that type (is its module loaded?)" << std::endl;
    return nullptr;
  }

  std::string name = extra.getProperty("instance_name");
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    long limit = 0;
    const std::string maxText = factory.profile.getProperty("max_instance");
    if (!maxText.empty() && stringTo(limit, maxText.c_str()) && limit > 0) {
      const long count = std::count_if(
          m_instances.begin(), m_instances.end(),
          [&type](const std::unique_ptr<Instance>& i) { return i->typeName == type; });
      if (count >= limit) {
        std::cerr << "Manager: cannot create another component of type " << type
                  << ": max_instance " << limit << " reached" << std::endl;
        return nullptr;
      }
    }
    auto used = [this](const std::string& n) {
      return std::any_of(m_instances.begin(), m_instances.end(),
                         [&n](const std::unique_ptr<Instance>& i) { return i->name == n; });
    };
    if (!name.empty()) {
      if (used(name)) {
        std::cerr << "Manager: cannot create " << name << ": an instance of that name exists"
                  << std::endl;
        return nullptr;
      }
    } else {
      for (unsigned long n = 0;; ++n) {
        name = type + std::to_string(n);
        if (!used(name)) break;
      }
    }
  }

  std::unique_ptr<Instance> inst(new Instance);
  inst->name = name;
  inst->typeName = type;
  inst->destroy = factory.destroy;
  try {
    inst->comp = factory.create(this);
  } catch (const std::exception& e) {
    std::cerr << "Manager: cannot create " << name << ": its constructor threw an exception ("
              << e.what() << ")" << std::endl;
    return nullptr;
  } catch (...) {
    std::cerr << "Manager: cannot create " << name << ": its constructor threw an exception"
              << std::endl;
    return nullptr;
  }
  if (inst->comp == nullptr) {
    std::cerr << "Manager: cannot create " << name << ": the factory returned no object"
              << std::endl;
    return nullptr;
  }
  RTObject_impl* comp = inst->comp;

  // Properties, the later overriding the earlier: the profile, the execution context keys
  // of rtc.conf, the type's configuration, the instance's configuration.
  Properties& props = comp->getProperties();
  props << factory.profile;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (const char* key : {"exec_cx", "exec_cxt"}) {
      const Properties* node = m_config.findNode(key);
      if (node != nullptr) props.getNode(key) << *node;
    }
  }
  const std::string category = factory.profile.getProperty("category");
  if (!category.empty()) {
    mergeComponentConfig(props, category + "." + type, name);
    mergeComponentConfig(props, category + "." + name, name);
  }
  extra.removeNode("instance_name");
  props << extra;
  comp->setInstanceName(name);

  m_preconnector->attach(*comp);
  const ReturnCode_t rc = comp->initialize();
  if (rc != RTC_OK) {
    std::cerr << "Manager: cannot create " << name << ": onInitialize returned " << toString(rc)
              << std::endl;
    m_preconnector->detach(*comp);
    return nullptr;  // `inst` destroys it
  }
  std::unique_ptr<ExecutionContextBase> ec = makeContext(props, name);
  ExecutionContextBase* ecRaw = ec.get();
  comp->attachOwnedContext(std::move(ec));
  ecRaw->start();
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_instances.push_back(std::move(inst));
  }
  // Ports of components created before this one may be waiting for it.
  m_preconnector->connectAll();
  // Listeners may wait for threads that change component states: not under m_opsMutex.
  ops.unlock();
  notifyCreated(*comp);
  return comp;
}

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
      inst = std::move(*it);
      m_instances.erase(it);
    }
  }
  if (!inst) {
    std::cerr << "Manager: cannot delete " << instance_name
              << ": no component instance of that name" << std::endl;
    return false;
  }
  RTObject_impl* comp = inst->comp;
  // Unlisted but untouched: listeners withdraw what refers to it, and may wait for its
  // users, which may still change its state.
  notifyDeleting(*comp);
  std::lock_guard<std::recursive_mutex> ops(m_opsMutex);
  comp->releaseContexts();  // deactivates it first when active, then stops the context
  comp->finalize();
  m_preconnector->detach(*comp);
  inst->destroyNow();
  return true;
}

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
  if (!splitPortName(full_name, inst, port)) return nullptr;
  RTObject_impl* comp = getComponent(inst);
  return comp == nullptr ? nullptr : comp->getPort(port);
}

ReturnCode_t Manager::connect(const std::string& port_a, const std::string& port_b,
                              const std::string& connector_name) {
  std::lock_guard<std::recursive_mutex> lookup(m_preconnector->lookupMutex());
  PortBase* a = findPort(port_a);
  PortBase* b = findPort(port_b);
  if (a == nullptr || b == nullptr) {
    std::cerr << "Manager: cannot connect " << port_a << " and " << port_b << ": no port "
              << (a == nullptr ? port_a : port_b) << std::endl;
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

ReturnCode_t changeState(Manager& m, const std::string& name, Transition t) {
  RTObject_impl* comp = m.getComponent(name);
  if (comp == nullptr) {
    std::cerr << "Manager: cannot " << transitionVerb(t) << " " << name
              << ": no component instance of that name" << std::endl;
    return BAD_PARAMETER;
  }
  ExecutionContextBase* ec = comp->getExecutionContext(0);
  if (ec == nullptr) {
    std::cerr << "Manager: cannot " << transitionVerb(t) << " " << name
              << ": it has no execution context" << std::endl;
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
  if (t == Transition::Activate && before == INACTIVE_STATE && after == ERROR_STATE) {
    std::cerr << "Manager: activation of " << name
              << " failed: onActivated returned an error; the component is in the error state"
              << std::endl;
  } else if (t == Transition::Reset && after == ERROR_STATE && rc == RTC_ERROR) {
    std::cerr << "Manager: reset of " << name
              << " failed: onReset returned an error; the component stays in the error state"
              << std::endl;
  } else {
    const char* needed = t == Transition::Activate     ? "INACTIVE"
                         : t == Transition::Deactivate ? "ACTIVE"
                                                       : "ERROR";
    std::cerr << "Manager: cannot " << transitionVerb(t) << " " << name << ": it is "
              << toString(after) << ", not " << needed << std::endl;
  }
  return rc;
}

}  // namespace

ReturnCode_t Manager::activateComponent(const std::string& instance_name) {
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
  try {
    f();
  } catch (const std::exception& e) {
    std::cerr << "Manager: a component listener threw an exception on the " << what << " of " << who
              << " (" << e.what() << ")" << std::endl;
  } catch (...) {
    std::cerr << "Manager: a component listener threw an exception on the " << what << " of " << who
              << std::endl;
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
  m_componentListeners.erase(
      std::remove(m_componentListeners.begin(), m_componentListeners.end(), listener),
      m_componentListeners.end());
}

void Manager::notifyCreated(RTObject_impl& comp) {
  // A listener may remove itself or another one meanwhile: each is asked whether still there.
  const std::vector<ComponentListener*> snapshot = m_componentListeners;
  for (ComponentListener* l : snapshot) {
    if (listed(m_componentListeners, l))
      callListener("creation", comp.getInstanceName(), [&] { l->componentCreated(comp); });
  }
}

void Manager::notifyDeleting(RTObject_impl& comp) {
  const std::vector<ComponentListener*> snapshot = m_componentListeners;
  for (ComponentListener* l : snapshot) {
    if (listed(m_componentListeners, l))
      callListener("deletion", comp.getInstanceName(), [&] { l->componentDeleting(comp); });
  }
}

// ---------------------------------------------------------------------------------------
// The configured start-up

bool Manager::activateManager() {
  // Not m_opsMutex: the components it creates are announced to listeners without it.
  std::lock_guard<std::recursive_mutex> life(m_lifecycleMutex);
  bool ok = true;
  auto config = [this](const char* key) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_config.getProperty(key);
  };

  // "File.so" or "File.so(InitFunction)".
  for (const std::string& item : splitList(config("manager.modules.preload"))) {
    if (m_terminate) return ok;
    std::string file = item, init;
    const std::string::size_type open = item.find('(');
    if (open != std::string::npos) {
      const std::string::size_type close = item.find(')', open);
      file = trim(item.substr(0, open));
      init = trim(
          item.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1));
    }
    if (!load(file, init)) ok = false;
  }
  for (const std::string& type : splitList(config("manager.components.precreate"))) {
    if (m_terminate) return ok;
    if (createComponent(type) == nullptr) ok = false;
  }
  for (const std::string& entry : splitList(config("manager.components.preconnect"))) {
    std::vector<std::string> ports;
    Properties props;
    if (!parsePreconnect(entry, ports, props)) {
      std::cerr << "Manager: manager.components.preconnect: cannot read '" << entry
                << "' (expected Inst.port:Inst.port or Inst.port?port=Inst.port)" << std::endl;
      ok = false;
      continue;
    }
    for (std::size_t i = 1; i < ports.size(); ++i) {
      Preconnector::Rule rule;
      rule.text = entry;
      rule.portA = ports[0];
      rule.portB = ports[i];
      rule.props = props;
      m_preconnector->addRule(std::move(rule));
    }
  }
  m_preconnector->connectAll();
  for (const std::string& name : splitList(config("manager.components.preactivation"))) {
    if (m_terminate) return ok;
    if (activateComponent(name) != RTC_OK) ok = false;
  }
  // Name what the connections of the configuration wait for in vain, as far as one can
  // tell: a missing instance, or a port missing from an active instance (ports appear by
  // activation at the latest). A port of an inactive instance may still come.
  for (const Preconnector::Rule& rule : m_preconnector->rules()) {
    for (const std::string* p : {&rule.portA, &rule.portB}) {
      std::string inst, port;
      splitPortName(*p, inst, port);
      RTObject_impl* comp = getComponent(inst);
      if (comp == nullptr) {
        std::cerr << "Manager: manager.components.preconnect '" << rule.text
                  << "': no component instance named " << inst << std::endl;
        ok = false;
        break;
      }
      if (comp->getPort(port) == nullptr && getComponentState(inst) == ACTIVE_STATE) {
        std::cerr << "Manager: manager.components.preconnect '" << rule.text << "': no port " << *p
                  << " although " << inst
                  << " is active; it is connected if that port is registered" << std::endl;
        break;
      }
    }
  }
  return ok;
}

// ---------------------------------------------------------------------------------------
// Running and stopping

void Manager::runManager() {
  while (!m_terminate) {
    if (m_wakeRead < 0) {
      ::poll(nullptr, 0, 100);
      continue;
    }
    struct pollfd pfd;
    pfd.fd = m_wakeRead;
    pfd.events = POLLIN;
    pfd.revents = 0;
    const int n = ::poll(&pfd, 1, -1);
    if (n < 0 && errno != EINTR) ::poll(nullptr, 0, 100);  // keep going, without spinning
    if (n > 0) {
      char buf[64];
      while (::read(m_wakeRead, buf, sizeof buf) > 0) {
      }
    }
  }
}

void Manager::terminate() {
  // Only a lock-free store and write(2): safe in a signal handler.
  m_terminate.store(true);
  if (m_wakeWrite >= 0) {
    const char byte = 1;
    const ssize_t n = ::write(m_wakeWrite, &byte, 1);
    (void)n;  // a full pipe already wakes the reader
  }
}

void Manager::shutdown() {
  std::lock_guard<std::recursive_mutex> life(m_lifecycleMutex);
  std::vector<std::unique_ptr<Instance>> all;
  {
    std::lock_guard<std::recursive_mutex> ops(m_opsMutex);
    if (m_shutdown) return;
    m_shutdown = true;
    terminate();
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    all.swap(m_instances);
  }
  std::reverse(all.begin(), all.end());  // the last created goes first
  // Listeners hear of every deletion before anything of it happens.
  for (auto& i : all) notifyDeleting(*i->comp);
  std::lock_guard<std::recursive_mutex> ops(m_opsMutex);
  // Everyone leaves the active state before anyone is finalized, so no component writes
  // to a port that is going away.
  for (auto& i : all) {
    ExecutionContextBase* ec = i->comp->getExecutionContext(0);
    if (ec != nullptr && ec->get_component_state(i->comp) == ACTIVE_STATE)
      ec->deactivate_component(i->comp);
  }
  for (auto& i : all) i->comp->releaseContexts();
  for (auto& i : all) i->comp->finalize();
  for (auto& i : all) {
    m_preconnector->detach(*i->comp);
    i->destroyNow();
  }
  all.clear();
  std::vector<std::unique_ptr<Module>> modules;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_factories.clear();
    modules.swap(m_modules);
  }
  // Only now that no instance is left: the last loaded is closed first.
  while (!modules.empty()) modules.pop_back();
}

}  // namespace RTC
