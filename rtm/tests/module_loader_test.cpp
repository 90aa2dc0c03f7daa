// The module reader: the libraries a module needs, read from the file without opening it.
#include "ModuleLoader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <kurvana/test/files.h>
#include <kurvana/test/stderr_capture.h>

namespace {

std::vector<char> bytesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const std::vector<char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool has(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

TEST(ModuleReader, NamesTheLibrariesAModuleNeedsAndRefusesOnlyTheForeignRuntime) {
  const std::vector<std::string> plain = RTC::detail::neededLibraries(PLAIN_MODULE);
  EXPECT_TRUE(has(plain, "libc.so.6")) << ::testing::PrintToString(plain);
  const std::vector<std::string> foreign = RTC::detail::neededLibraries(FOREIGN_MODULE);
  EXPECT_TRUE(has(foreign, "libRTC.so.2")) << ::testing::PrintToString(foreign);
  EXPECT_FALSE(has(plain, "libRTC.so.2"));

  kurvana::test::StderrCapture capture;
  EXPECT_FALSE(RTC::detail::refusesForeignRuntime(PLAIN_MODULE));
  EXPECT_TRUE(RTC::detail::refusesForeignRuntime(FOREIGN_MODULE));
  capture.restore();
  const std::vector<std::string> lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u) << capture.text();
  EXPECT_NE(lines[0].find(std::string("not loading module ") + FOREIGN_MODULE +
                          ": it needs "
                          "libRTC.so.2"),
            std::string::npos)
      << lines[0];
}

// Files that are not whole modules name nothing and are not refused here (opening them then
// says why); none may make the reader read past what it holds.
TEST(ModuleReader, FilesThatAreNotWholeModulesNameNothing) {
  kurvana::test::TempDir dir("kurvana-elf");
  const std::vector<char> whole = bytesOf(FOREIGN_MODULE);
  ASSERT_GT(whole.size(), 64u);
  struct Case {
    const char* what;
    std::vector<char> bytes;
  };
  std::vector<Case> cases = {
      {"empty", {}},
      {"text", {'h', 'e', 'l', 'l', 'o', '\n'}},
      {"the magic only", {0x7f, 'E', 'L', 'F'}},
      {"the first 64 bytes", std::vector<char>(whole.begin(), whole.begin() + 64)},
      {"half", std::vector<char>(whole.begin(), whole.begin() + whole.size() / 2)},
      {"all but the last byte", std::vector<char>(whole.begin(), whole.end() - 1)},
  };
  // Section headers said to lie far past the end, and a section count far beyond the file.
  Case farOff{"section headers past the end", whole};
  const std::uint64_t huge = 0x7fffffffffffff00ull;
  std::memcpy(farOff.bytes.data() + 0x28, &huge, sizeof huge);  // e_shoff of a 64-bit image
  cases.push_back(farOff);
  Case many{"too many sections", whole};
  const std::uint16_t count = 0xffff;
  std::memcpy(many.bytes.data() + 0x3c, &count, sizeof count);  // e_shnum
  cases.push_back(many);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file("module.so");
    writeBytes(path, c.bytes);
    EXPECT_FALSE(has(RTC::detail::neededLibraries(path), "libRTC.so.2"));
    EXPECT_FALSE(RTC::detail::refusesForeignRuntime(path));
  }
  EXPECT_TRUE(RTC::detail::neededLibraries(dir.file("missing.so")).empty());
}

}  // namespace
