// files.h: whole-file reads and writes, lines, directory listings and a temporary folder for tests.
#pragma once

#include <kurvana/noncopyable.h>
#include <cstddef>
#include <string>
#include <vector>

namespace kurvana {
namespace test {

/// The whole content of `path` ("" when it cannot be read).
std::string readFile(const std::string& path);

/// Replaces the content of `path` with `content`, creating the file if needed.
void writeFile(const std::string& path, const std::string& content);

/// True when anything (a dangling link too) is at `path`.
bool exists(const std::string& path);

/// The lines of `text`, without line ends; a last line without one counts too.
std::vector<std::string> splitLines(const std::string& text);

/// The lines of the file at `path` (none when it cannot be read).
std::vector<std::string> readLines(const std::string& path);

/// Index of the first of `lines` equal to `line` at or after `from`; -1 when there is none.
int indexOf(const std::vector<std::string>& lines, const std::string& line, int from = 0);

/// How the components named in a test module's log ended. In order each must log
/// "NAME onDeactivated", then "NAME onFinalize", then "destroy NAME".
struct EndOrder {
  std::string fault;  ///< the first component out of that order and why; empty when none
  int lastDeactivation = -1;
  int firstFinalize = -1;  ///< -1 when no component is named
  int lastDestroy = -1;
};
EndOrder endOrder(const std::vector<std::string>& log, const std::vector<std::string>& names);

/// How many of `lines` are equal to `line`.
std::size_t countOf(const std::vector<std::string>& lines, const std::string& line);

/// How many of `lines` start with `prefix`.
std::size_t countStartingWith(const std::vector<std::string>& lines, const std::string& prefix);

/// Names in `dir`, sorted. Throws std::filesystem::filesystem_error when it cannot be read.
std::vector<std::string> listDir(const std::string& dir);

/// A fresh directory "<tag>-XXXXXX" under the system's temporary folder, removed with all its
/// content at the end. Throws std::runtime_error when it cannot be made.
class TempDir : private kurvana::NonCopyable {
 public:
  explicit TempDir(const char* tag = "kurvana-test");
  ~TempDir();

  const std::string& path() const { return m_path; }
  /// The path of `name` inside it.
  std::string file(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

}  // namespace test
}  // namespace kurvana
