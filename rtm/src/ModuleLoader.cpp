// ModuleLoader.cpp: module files found on the load path, opened, and their entry functions run.
#include "ModuleLoader.h"

#include <dlfcn.h>

#include <cstring>
#include <exception>
#include <vector>

#include <kurvana/message.h>

#include <rtm/Properties.h>

#include "ManagerDetail.h"

namespace RTC {
namespace detail {
namespace {

std::string baseName(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string joinList(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : ",") + i;
  return out;
}

}  // namespace

Module::~Module() {
  // Function pointers from initFunction() must not be called once the library's last reference is
  // gone, so the Module has to outlive their use.
  if (m_handle != nullptr) ::dlclose(m_handle);
}

ModuleInitFunc Module::initFunction(const std::string& name) const {
  ::dlerror();  // so that the text below is this look-up's
  void* sym = ::dlsym(m_handle, name.c_str());
  if (sym == nullptr) {
    // A symbol may exist with a null address; dlerror() then has no text, hence the fallback in
    // the message.
    const char* err = ::dlerror();
    kurvana::Line() << "Manager: cannot load module " << m_path << ": no function " << name << " ("
                    << (err ? err : "null symbol") << ")";
    return nullptr;
  }
  // dlsym() gives an object pointer; POSIX guarantees that it holds a function's address.
  ModuleInitFunc fn;
  static_assert(sizeof fn == sizeof sym, "function and object pointers differ in size");
  std::memcpy(&fn, &sym, sizeof fn);
  return fn;
}

std::string moduleFileName(const std::string& name) {
  // Only the base name is tested, so a dot in a directory does not count: "./mods/Kurvana" still
  // becomes "./mods/Kurvana.so".
  return baseName(name).find('.') == std::string::npos ? name + ".so" : name;
}

std::string findModule(const std::string& file, const std::string& load_path) {
  // A path with a '/' is returned without an existence test; if the file is missing, openModule()
  // reports it.
  if (file.find('/') != std::string::npos) return file;
  std::vector<std::string> dirs = splitList(load_path);
  if (dirs.empty()) dirs.push_back(".");
  for (const std::string& dir : dirs) {
    // back() needs a non-empty `dir`. The candidate always contains a '/', as in "./Kurvana.so",
    // which keeps dlopen() from searching the system library directories instead.
    const std::string candidate = (dir.back() == '/' ? dir : dir + "/") + file;
    if (fileExists(candidate)) return candidate;
  }
  kurvana::Line() << "Manager: cannot load module " << file
                  << ": not found in manager.modules.load_path (" << joinList(dirs) << ")";
  return std::string();
}

std::unique_ptr<Module> openModule(const std::string& path) {
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* err = ::dlerror();
    kurvana::Line() << "Manager: cannot load module " << path << ": "
                    << (err ? err : "dlopen failed");
    return nullptr;
  }
  // Until the Module is constructed nothing owns `handle`, so an exception here, such as a failed
  // allocation, must close it before passing on.
  try {
    return std::make_unique<Module>(path, handle);
  } catch (...) {
    ::dlclose(handle);
    throw;
  }
}

std::string defaultInitName(const std::string& path) {
  const std::string base = baseName(path);
  // "mods/Kurvana.1.so" gives "KurvanaInit". Without a '.', find() returns npos and the whole base
  // name is kept.
  return base.substr(0, base.find('.')) + "Init";
}

bool runModuleInit(ModuleInitFunc init, Manager& manager, const std::string& init_name,
                   const std::string& path) {
  // Exceptions from the module's code end here and become a false result, so the caller needs no
  // handler for them.
  try {
    init(&manager);
  } catch (const std::exception& e) {
    kurvana::Line() << "Manager: " << init_name << " of module " << path << " threw an exception ("
                    << e.what() << ")";
    return false;
  } catch (...) {
    kurvana::Line() << "Manager: " << init_name << " of module " << path << " threw an exception";
    return false;
  }
  return true;
}

}  // namespace detail
}  // namespace RTC
