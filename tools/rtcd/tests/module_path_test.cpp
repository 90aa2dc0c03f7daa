// module_path_test.cpp: rtcd's default module folders in trees laid out like a build tree, an
// installed tree and an unpacked package.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <kurvana/test/files.h>

#include "ModulePath.h"

namespace {

namespace fs = std::filesystem;

/// A fresh tree with `entries` below it: folders, and "CMakeCache.txt" as a file.
class Tree {
 public:
  explicit Tree(const std::vector<std::string>& entries) {
    for (const std::string& e : entries) {
      if (e == "CMakeCache.txt") {
        kurvana::test::writeFile(root() + "/" + e, "");
      } else {
        fs::create_directories(root() + "/" + e);
      }
    }
  }
  std::string root() const { return fs::canonical(m_dir.path()).string(); }

 private:
  kurvana::test::TempDir m_dir{"kurvana-module-tree"};
};

rtcd::ModuleFolders folders(const std::string& installed) {
  return rtcd::ModuleFolders{"../lib/kurvana/modules", "../lib", "..", installed};
}

TEST(ModulePathTest, EachTreeFindsItsOwnModulesAfterTheWorkingDirectory) {
  struct Case {
    const char* name;
    std::vector<std::string> layout;
    bool installedElsewhere;            // the installation the build was configured for exists
    std::vector<std::string> expected;  // after ".": folders below the tree, or "@installed"
  } cases[] = {
      {"build tree", {"bin", "lib", "CMakeCache.txt"}, false, {"lib"}},
      // A build never picks up an installation, not even the one it was configured for.
      {"build tree, installed too", {"bin", "lib", "CMakeCache.txt"}, true, {"lib"}},
      {"build tree without modules", {"bin", "CMakeCache.txt"}, true, {}},
      // An installed tree's lib/ holds other libraries: it is no module folder.
      {"installed tree", {"bin", "lib/kurvana/modules"}, false, {"lib/kurvana/modules"}},
      {"unpacked package, installed too",
       {"bin", "lib/kurvana/modules"},
       true,
       {"lib/kurvana/modules", "@installed"}},
      {"installed tree without modules", {"bin", "lib"}, false, {}},
      {"program alone, installed elsewhere", {"bin"}, true, {"@installed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Tree tree(c.layout);
    const Tree other({});
    const std::string installed = other.root() + "/lib/kurvana/modules";
    if (c.installedElsewhere) fs::create_directories(installed);
    std::string expected = ".";
    for (const std::string& e : c.expected)
      expected += "," + (e == "@installed" ? installed : tree.root() + "/" + e);
    EXPECT_EQ(rtcd::defaultLoadPath(tree.root() + "/bin", folders(installed)), expected);
  }
}

TEST(ModulePathTest, TheInstalledFolderIsListedOnceAndWithoutAKnownProgramFolder) {
  const Tree tree({"bin", "lib/kurvana/modules"});
  const std::string modules = tree.root() + "/lib/kurvana/modules";
  // Named through a link: the same folder as the one next to the program.
  fs::create_symlink(modules, tree.root() + "/modules-link");
  const rtcd::ModuleFolders f = folders(tree.root() + "/modules-link");
  EXPECT_EQ(rtcd::defaultLoadPath(tree.root() + "/bin", f), ".," + modules);
  EXPECT_EQ(rtcd::defaultLoadPath("", f), ".," + modules);
}

TEST(ModulePathTest, ProgramFolderIsTheFolderOfThisTestProgram) {
  const std::string folder = rtcd::programFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(fs::is_regular_file(folder + "/rtcd_module_path_test")) << folder;
}

}  // namespace
