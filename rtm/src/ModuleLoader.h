// ModuleLoader.h: finding, opening and initialising module files (not installed).
//
// Every failure is one stderr line that begins "Manager: " and names the module.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace RTC {

class Manager;

namespace detail {

/// The entry function of a module: registers its factories with the manager.
using ModuleInitFunc = void (*)(Manager*);

/// One shared library opened with dlopen(), closed again when destroyed. Each open takes a
/// reference of its own, so a second Module of the same library closes only its own.
class Module {
 public:
  Module(std::string path, void* handle) noexcept : m_path(std::move(path)), m_handle(handle) {}
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  /// The path it was opened by.
  const std::string& path() const noexcept { return m_path; }
  /// True when `other` is the same library (dlopen() gives one handle per library).
  bool sameLibrary(const Module& other) const noexcept { return m_handle == other.m_handle; }
  /// The entry function `name`; null, after one line with the loader's text, when the module
  /// has none.
  ModuleInitFunc initFunction(const std::string& name) const;

 private:
  std::string m_path;
  void* m_handle;
};

/// The file name of module `name` (trimmed, not empty): ".so" added when its base name has
/// no extension, so "Kurvana" gives "Kurvana.so".
std::string moduleFileName(const std::string& name);

/// Where module file `file` is: `file` itself when it has a '/', else the first directory of
/// `load_path` (a comma-separated list; "." when empty) that holds it. Empty, after one line
/// naming the directories, when none does.
std::string findModule(const std::string& file, const std::string& load_path);

/// The libraries the ELF file at `path` names as needed (DT_NEEDED), read without loading it;
/// empty when it is not an ELF image of this machine.
std::vector<std::string> neededLibraries(const std::string& path);

/// True, after one line naming the library, when the module at `path` needs a library named
/// like another framework's C++ runtime (libRTC*): such a module must not be opened at all.
bool refusesForeignRuntime(const std::string& path);

/// dlopen()s `path` with its symbols bound now and kept local. Null, after one line with the
/// loader's text, when that fails.
std::unique_ptr<Module> openModule(const std::string& path);

/// The entry function a module has unless told otherwise: its file's base name up to the
/// first '.', then "Init" (Kurvana.so: KurvanaInit).
std::string defaultInitName(const std::string& path);

/// Calls the entry function `init` (named `init_name`) of the module at `path` with
/// `manager`. False, after one line, when it throws.
bool runModuleInit(ModuleInitFunc init, Manager& manager, const std::string& init_name,
                   const std::string& path);

}  // namespace detail
}  // namespace RTC
