// ModulePath.h: where rtcd looks for modules when its configuration names no folders, so
// that a build tree, an installed tree and an unpacked package each find their own.
#pragma once

#include <string>

namespace rtcd {

/// The module folders of a build and of an installation, as the build configured them.
struct ModuleFolders {
  std::string installedFromProgram;  ///< the installed module folder, from the program's
                                     ///< folder (for instance "../lib/kurvana/modules")
  std::string buildFromProgram;      ///< the build tree's module folder, from the program's
                                     ///< folder ("../lib")
  std::string buildRootFromProgram;  ///< the build tree's top folder, which holds
                                     ///< CMakeCache.txt, from the program's folder ("..")
  std::string installed;             ///< the installed module folder, absolute
};

/// The folders this rtcd was built with.
ModuleFolders builtInModuleFolders();

/// The default of manager.modules.load_path for an rtcd whose program is in `programFolder`:
/// "." first, as without a default; then, when `programFolder` is in a build tree (its
/// buildRootFromProgram holds CMakeCache.txt), that tree's module folder alone, so that a
/// build never loads installed modules; otherwise the module folder next to the program
/// (an installed tree, wherever it was unpacked), then the absolute installed one. Only
/// folders that exist are listed, each once, with symbolic links resolved; a comma-separated
/// list. `programFolder` may be empty (unknown).
std::string defaultLoadPath(const std::string& programFolder, const ModuleFolders& folders);

/// The folder of the running program, symbolic links resolved; empty when it cannot be told.
std::string programFolder();

}  // namespace rtcd
