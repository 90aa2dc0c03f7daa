// The manager object of a master host: modules, factories and components for tools that
// create and delete components remotely.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>

#include <kurvana/ascii.h>
#include <kurvana/message.h>

#include "BridgeInternal.h"

namespace RTC {
namespace corba {
namespace {

// Files named NAME.so in the directories of a load path (comma-separated; "." when empty),
// each directory's sorted by name, the first of two with one path kept.
std::vector<std::string> moduleFilesIn(const std::string& load_path) {
  std::vector<std::string> dirs = splitList(load_path);
  if (dirs.empty()) dirs.push_back(".");
  std::vector<std::string> files;
  for (const std::string& dir : dirs) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) continue;  // a directory that is not there holds no module
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() <= 3 || name.compare(name.size() - 3, 3, ".so") != 0) continue;
      names.push_back(name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      const std::string path = dir + "/" + name;
      struct stat st;
      if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      if (std::find(files.begin(), files.end(), path) == files.end()) files.push_back(path);
    }
  }
  return files;
}

std::string baseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

Wire::RTM::ModuleProfile* moduleProfile(Wire::RTM::ModuleProfileList& list) {
  const CORBA::ULong n = list.length();
  list.length(n + 1);
  return &list[n];
}

/// Appends a module profile of `properties`, in their order, to `list`.
void addModule(Wire::RTM::ModuleProfileList& list,
               std::initializer_list<std::pair<const char*, std::string>> properties) {
  Wire::RTM::ModuleProfile* m = moduleProfile(list);
  for (const auto& [name, value] : properties) appendString(m->properties, name, value);
}

class ManagerServant : public POA_Wire::RTM::Manager {
 public:
  ManagerServant(Core& core, RTC::Manager& manager, const Properties& config, Liveness& life)
      : m_core(core), m_manager(manager), m_config(config), m_life(life) {}

  // ---- modules ---------------------------------------------------------------------------

  Wire::RTC::ReturnCode_t load_module(const char* pathname, const char* initfunc) override {
    Liveness::Use use(m_life);
    if (!use) return Wire::RTC::PRECONDITION_NOT_MET;
    const std::string path = pathname != nullptr ? pathname : "";
    if (trim(path).empty()) return Wire::RTC::BAD_PARAMETER;
    if (path.find('/') != std::string::npos &&
        kurvana::equalsIgnoreCase(m_config.getProperty("manager.modules.abs_path_allowed"), "no")) {
      kurvana::Line() << "Network bridge: not loading " << path
                      << " for a peer: manager.modules.abs_path_allowed is NO";
      return Wire::RTC::BAD_PARAMETER;
    }
    return m_manager.load(path, initfunc != nullptr ? initfunc : "") ? Wire::RTC::RTC_OK
                                                                     : Wire::RTC::RTC_ERROR;
  }
  // Modules are closed only when the host ends, after every instance of theirs is gone.
  Wire::RTC::ReturnCode_t unload_module(const char*) override { return Wire::RTC::UNSUPPORTED; }

  Wire::RTM::ModuleProfileList* get_loadable_modules() override {
    auto* list = new Wire::RTM::ModuleProfileList;
    for (const std::string& path : moduleFilesIn(loadPath()))
      addModule(
          *list,
          {{"module_file_name", baseName(path)}, {"module_file_path", path}, {"language", "C++"}});
    return list;
  }
  Wire::RTM::ModuleProfileList* get_loaded_modules() override {
    auto* list = new Wire::RTM::ModuleProfileList;
    Liveness::Use use(m_life);
    if (!use) return list;
    for (const std::string& path : m_manager.getLoadedModules())
      addModule(*list,
                {{"file_path", path}, {"module_file_name", baseName(path)}, {"language", "C++"}});
    return list;
  }
  Wire::RTM::ModuleProfileList* get_factory_profiles() override {
    auto* list = new Wire::RTM::ModuleProfileList;
    Liveness::Use use(m_life);
    if (!use) return list;
    for (const Properties& profile : m_manager.getFactoryProfiles())
      moduleProfile(*list)->properties = toNVList(profile);
    return list;
  }

  // ---- components ------------------------------------------------------------------------

  // "Type" or "Type?instance_name=Name&key=value...". A type no module has registered yet is
  // looked for as Type.so in the load path (unless manager.modules.search_auto is NO).
  Wire::RTC::RTObject_ptr create_component(const char* module_name) override {
    Liveness::Use use(m_life);
    if (!use || module_name == nullptr) return Wire::RTC::RTObject::_nil();
    const std::string spec = module_name;
    const std::string type = trim(spec.substr(0, spec.find('?')));
    if (type.empty()) return Wire::RTC::RTObject::_nil();
    if (!haveFactory(type) && searchAuto()) {
      for (const std::string& path : moduleFilesIn(loadPath())) {
        if (baseName(path) == type + ".so") {
          m_manager.load(path);
          break;
        }
      }
    }
    // Served (and named) by the bridge before createComponent() returns.
    RTObject_impl* comp = m_manager.createComponent(spec);
    if (comp == nullptr) return Wire::RTC::RTObject::_nil();
    auto entry = m_core.findComponent(comp);
    if (!entry) return Wire::RTC::RTObject::_nil();
    return Wire::RTC::RTObject::_duplicate(entry->ref.in());
  }
  Wire::RTC::ReturnCode_t delete_component(const char* instance_name) override {
    Liveness::Use use(m_life);
    if (!use) return Wire::RTC::PRECONDITION_NOT_MET;
    const std::string name = instance_name != nullptr ? instance_name : "";
    if (m_manager.getComponent(name) == nullptr) return Wire::RTC::BAD_PARAMETER;
    // The bridge withdraws it (waiting for the requests on it) before it goes.
    return m_manager.deleteComponent(name) ? Wire::RTC::RTC_OK : Wire::RTC::RTC_ERROR;
  }
  Wire::RTC::RTCList* get_components() override { return components(nullptr); }
  Wire::RTC::RTCList* get_components_by_name(const char* name) override {
    const std::string wanted = name != nullptr ? name : "";
    return components(&wanted);
  }
  Wire::RTC::ComponentProfileList* get_component_profiles() override {
    auto* list = new Wire::RTC::ComponentProfileList;
    const auto all = served();
    list->length(static_cast<CORBA::ULong>(all.size()));
    for (std::size_t i = 0; i < all.size(); ++i)
      fillComponentProfile(*all[i], (*list)[static_cast<CORBA::ULong>(i)]);
    return list;
  }

  // ---- the manager itself ----------------------------------------------------------------

  // The manager.* keys of the configuration, without their prefix, with the defaults of the
  // names that tools show.
  Wire::RTM::ManagerProfile* get_profile() override {
    Properties profile;
    profile.setProperty("name", "manager");
    profile.setProperty("instance_name", "manager");
    profile.setProperty("naming_formats", "%h.host_cxt/%n.mgr");
    // What tools expect every manager to tell about its modules, as this host does it.
    static const char* const kModuleFacts[][2] = {
        {"language", "C++"},
        {"modules.config_path", ""},
        {"modules.init_func_prefix", ""},
        {"modules.init_func_suffix", "Init"},
        {"modules.download_allowed", "NO"},
        {"modules.abs_path_allowed", "YES"},
    };
    for (const auto& fact : kModuleFacts) profile.setProperty(fact[0], fact[1]);
    if (const Properties* node = m_config.findNode("manager")) profile << *node;
    // Facts of this process and machine, whatever the configuration says.
    profile.setProperty("pid", std::to_string(::getpid()));
    struct utsname os;
    if (::uname(&os) == 0) {
      profile.setProperty("os.name", os.sysname);
      profile.setProperty("os.release", os.release);
      profile.setProperty("os.version", os.version);
      profile.setProperty("os.arch", os.machine);
      profile.setProperty("os.hostname", os.nodename);
    }
    auto* p = new Wire::RTM::ManagerProfile;
    p->properties = toNVList(profile);
    return p;
  }
  Wire::SDOPackage::NVList* get_configuration() override {
    return new Wire::SDOPackage::NVList(toNVList(m_config));
  }
  // The configuration was read when the host started; changing it now would change nothing.
  Wire::RTC::ReturnCode_t set_configuration(const char*, const char*) override {
    return Wire::RTC::UNSUPPORTED;
  }
  CORBA::Boolean is_master() override { return true; }
  // A master of its own, with no others and no slaves.
  Wire::RTM::ManagerList* get_master_managers() override { return new Wire::RTM::ManagerList; }
  Wire::RTM::ManagerList* get_slave_managers() override { return new Wire::RTM::ManagerList; }
  Wire::RTC::ReturnCode_t add_master_manager(Wire::RTM::Manager_ptr) override {
    return Wire::RTC::UNSUPPORTED;
  }
  Wire::RTC::ReturnCode_t remove_master_manager(Wire::RTM::Manager_ptr) override {
    return Wire::RTC::UNSUPPORTED;
  }
  Wire::RTC::ReturnCode_t add_slave_manager(Wire::RTM::Manager_ptr) override {
    return Wire::RTC::UNSUPPORTED;
  }
  Wire::RTC::ReturnCode_t remove_slave_manager(Wire::RTM::Manager_ptr) override {
    return Wire::RTC::UNSUPPORTED;
  }
  Wire::RTC::ReturnCode_t fork() override { return Wire::RTC::UNSUPPORTED; }
  Wire::RTC::ReturnCode_t restart() override { return Wire::RTC::UNSUPPORTED; }
  // Ends the host as a signal does: the components are let go and shut down in order.
  Wire::RTC::ReturnCode_t shutdown() override {
    Liveness::Use use(m_life);
    if (!use) return Wire::RTC::PRECONDITION_NOT_MET;
    m_manager.terminate();
    return Wire::RTC::RTC_OK;
  }
  CORBA::Object_ptr get_service(const char*) override { return CORBA::Object::_nil(); }

 private:
  std::string loadPath() const { return m_config.getProperty("manager.modules.load_path"); }
  bool searchAuto() const {
    return !kurvana::equalsIgnoreCase(trim(m_config.getProperty("manager.modules.search_auto")),
                                      "no");
  }
  bool haveFactory(const std::string& type) const {
    for (const Properties& profile : m_manager.getFactoryProfiles())
      if (profile.getProperty("type_name") == type) return true;
    return false;
  }
  std::vector<std::shared_ptr<ComponentEntry>> served() const {
    std::lock_guard<std::mutex> lock(m_core.registryMutex);
    return m_core.components;
  }
  // The served components, or those named `name`.
  Wire::RTC::RTCList* components(const std::string* name) const {
    auto* list = new Wire::RTC::RTCList;
    for (const auto& entry : served()) {
      if (name != nullptr && entry->name != *name) continue;
      const CORBA::ULong n = list->length();
      list->length(n + 1);
      (*list)[n] = Wire::RTC::RTObject::_duplicate(entry->ref.in());
    }
    return list;
  }

  Core& m_core;
  RTC::Manager& m_manager;
  const Properties& m_config;
  Liveness& m_life;
};

}  // namespace

PortableServer::Servant makeManagerServant(Core& core, Manager& manager, const Properties& config,
                                           Liveness& life) {
  return new ManagerServant(core, manager, config, life);
}

}  // namespace corba
}  // namespace RTC
