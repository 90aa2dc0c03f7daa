// ModulePath.cpp: the default module folders of rtcd, from its own place and its build.
#include "ModulePath.h"

#include <filesystem>
#include <system_error>
#include <vector>

#if !defined(KURVANA_MODULE_DIR_FROM_BIN) || !defined(KURVANA_BUILD_MODULE_DIR_FROM_BIN) || \
    !defined(KURVANA_BUILD_ROOT_FROM_BIN) || !defined(KURVANA_INSTALLED_MODULE_DIR)
#error "the build must define the module folders (see tools/rtcd/CMakeLists.txt)"
#endif

namespace rtcd {

namespace fs = std::filesystem;

namespace {

/// `path` with its links resolved when it is a folder; empty otherwise.
std::string existingFolder(const fs::path& path) {
  std::error_code ec;
  // The error_code overloads turn a missing or unreadable path into an empty result instead of an
  // exception.
  if (path.empty() || !fs::is_directory(path, ec)) return std::string();
  const fs::path canonical = fs::canonical(path, ec);
  return ec ? std::string() : canonical.string();
}

}  // namespace

ModuleFolders builtInModuleFolders() {
  // Positional: the values must stay in the field order of ModuleFolders, as four strings in
  // another order would still compile.
  return ModuleFolders{KURVANA_MODULE_DIR_FROM_BIN, KURVANA_BUILD_MODULE_DIR_FROM_BIN,
                       KURVANA_BUILD_ROOT_FROM_BIN, KURVANA_INSTALLED_MODULE_DIR};
}

std::string defaultLoadPath(const std::string& programFolder, const ModuleFolders& folders) {
  std::vector<fs::path> candidates;
  const fs::path program(programFolder);
  std::error_code ec;
  // An empty programFolder is ruled out first, since the relative path would otherwise be tried
  // from the current directory.
  const bool inBuildTree =
      !programFolder.empty() &&
      fs::is_regular_file(program / folders.buildRootFromProgram / "CMakeCache.txt", ec);
  if (inBuildTree) {
    // No fallback: if this folder does not exist, the result is just ".".
    candidates.push_back(program / folders.buildFromProgram);
  } else {
    if (!programFolder.empty()) candidates.push_back(program / folders.installedFromProgram);
    candidates.push_back(folders.installed);
  }
  std::vector<std::string> found;
  std::string path = ".";
  for (const fs::path& c : candidates) {
    const std::string folder = existingFolder(c);
    if (folder.empty()) continue;
    bool seen = false;
    // Comparing text is enough because existingFolder() resolved both. With the program in
    // /usr/bin, "../lib/kurvana/modules" and an installed "/usr/lib/kurvana/modules" become the
    // same string, and the second is dropped.
    for (const std::string& f : found) seen = seen || f == folder;
    if (seen) continue;
    found.push_back(folder);
    path += "," + folder;
  }
  return path;
}

std::string programFolder() {
  std::error_code ec;
  // The kernel's link names the executable itself, so a start through a symbolic link or PATH
  // still gives its real folder.
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.parent_path().string();
}

}  // namespace rtcd
