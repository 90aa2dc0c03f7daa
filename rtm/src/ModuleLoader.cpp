// ModuleLoader.cpp: module files found on the load path, opened, and their entry functions run.
#include "ModuleLoader.h"

#include <dlfcn.h>
#include <elf.h>

#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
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

// Libraries a module may not need: the C++ runtime of the framework whose components this host
// stands in for. Its static constructors alone (they run at dlopen, before any entry function)
// register classes under the same CORBA repository ids as the bridge's and take over the
// references the bridge reads afterwards, which breaks the components already there.
const char* const kForeignRuntimes[] = {"libRTC"};

bool isForeignRuntime(const std::string& soname) {
  for (const char* prefix : kForeignRuntimes) {
    const std::size_t n = std::strlen(prefix);
    if (soname.compare(0, n, prefix) != 0 || soname.size() == n) continue;
    const char next = soname[n];
    if (next == '.' || next == '-' || (next >= '0' && next <= '9')) return true;
  }
  return false;
}

// The DT_NEEDED names of an ELF image of this machine's class and byte order, read from its
// section headers; false when the bytes are not such an image (dlopen() then says why).
template <class Ehdr, class Shdr, class Dyn>
bool readNeeded(const std::vector<char>& file, std::vector<std::string>& out) {
  if (file.size() < sizeof(Ehdr)) return false;
  Ehdr eh;
  std::memcpy(&eh, file.data(), sizeof eh);
  const auto fits = [&file](std::uint64_t off, std::uint64_t len) {
    return off <= file.size() && len <= file.size() - off;
  };
  if (eh.e_shentsize != sizeof(Shdr) || !fits(eh.e_shoff, std::uint64_t(eh.e_shnum) * sizeof(Shdr)))
    return false;
  auto section = [&](std::size_t i) {
    Shdr sh;
    std::memcpy(&sh, file.data() + eh.e_shoff + i * sizeof(Shdr), sizeof sh);
    return sh;
  };
  for (std::size_t i = 0; i < eh.e_shnum; ++i) {
    const Shdr dyn = section(i);
    if (dyn.sh_type != SHT_DYNAMIC || dyn.sh_link >= eh.e_shnum ||
        !fits(dyn.sh_offset, dyn.sh_size))
      continue;
    const Shdr str = section(dyn.sh_link);
    if (!fits(str.sh_offset, str.sh_size)) continue;
    for (std::uint64_t at = 0; at + sizeof(Dyn) <= dyn.sh_size; at += sizeof(Dyn)) {
      Dyn d;
      std::memcpy(&d, file.data() + dyn.sh_offset + at, sizeof d);
      if (d.d_tag == DT_NULL) break;
      if (d.d_tag != DT_NEEDED || d.d_un.d_val >= str.sh_size) continue;
      const char* name = file.data() + str.sh_offset + d.d_un.d_val;
      out.emplace_back(name, strnlen(name, str.sh_size - d.d_un.d_val));
    }
  }
  return true;
}

}  // namespace

std::vector<std::string> neededLibraries(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> file((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
  if (file.size() < EI_NIDENT || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0) return out;
  const unsigned char cls = static_cast<unsigned char>(file[EI_CLASS]);
  const unsigned char data = static_cast<unsigned char>(file[EI_DATA]);
  const bool little = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
  if (data != (little ? ELFDATA2LSB : ELFDATA2MSB)) return out;
  if (cls == ELFCLASS64)
    readNeeded<Elf64_Ehdr, Elf64_Shdr, Elf64_Dyn>(file, out);
  else if (cls == ELFCLASS32)
    readNeeded<Elf32_Ehdr, Elf32_Shdr, Elf32_Dyn>(file, out);
  return out;
}

bool refusesForeignRuntime(const std::string& path) {
  for (const std::string& lib : neededLibraries(path)) {
    if (!isForeignRuntime(lib)) continue;
    kurvana::Line() << "Manager: not loading module " << path << ": it needs " << lib
                    << ", a framework runtime this host does not provide (build the module "
                       "against this host's framework)";
    return true;
  }
  return false;
}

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
