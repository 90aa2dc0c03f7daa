// files.cpp: whole-file reads and writes, lines, directory listings and a temporary folder.
#include <kurvana/test/files.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kurvana {
namespace test {

// A file that is missing or cannot be opened reads as "" and nothing is thrown, so a caller cannot
// tell it from an empty one.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// lstat looks at the entry itself, so a symbolic link counts as existing even when its target is
// gone.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // A last line without '\n' is kept, while a closing '\n' adds no empty line: "a\n\nb" gives "a",
  // "", "b" and "a\n" gives just "a".
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::vector<std::string> readLines(const std::string& path) {
  return splitLines(readFile(path));
}

int indexOf(const std::vector<std::string>& lines, const std::string& line, int from) {
  // A negative start counts as 0; a start past the end finds nothing.
  for (std::size_t i = static_cast<std::size_t>(std::max(from, 0)); i < lines.size(); ++i) {
    if (lines[i] == line) return static_cast<int>(i);
  }
  return -1;
}

EndOrder endOrder(const std::vector<std::string>& log, const std::vector<std::string>& names) {
  EndOrder end;
  for (const std::string& name : names) {
    const int deact = indexOf(log, name + " onDeactivated");
    const int fin = indexOf(log, name + " onFinalize");
    const int destroy = indexOf(log, "destroy " + name);
    // The first fault found stays, in the order of names. A missing entry has index -1, below
    // every real one, so "fin <= deact" catches both a finalization that is absent and one that
    // came too early.
    if (end.fault.empty()) {
      if (deact < 0)
        end.fault = name + ": never deactivated";
      else if (fin <= deact)
        end.fault = name + ": not finalized after its deactivation";
      else if (destroy <= fin)
        end.fault = name + ": not destroyed after its finalization";
    }
    end.lastDeactivation = std::max(end.lastDeactivation, deact);
    // A negative value means none recorded yet, so it is replaced instead of winning the minimum:
    // finalizations at 2 and then 4 leave 2.
    end.firstFinalize = end.firstFinalize < 0 ? fin : std::min(end.firstFinalize, fin);
    end.lastDestroy = std::max(end.lastDestroy, destroy);
  }
  return end;
}

std::size_t countOf(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

std::size_t countStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
  return static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(),
      [&](const std::string& l) { return l.compare(0, prefix.size(), prefix) == 0; }));
}

std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  // directory_iterator promises no order; sorting lets tests compare with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

TempDir::TempDir(const char* tag) {
  // mkdtemp writes the chosen name over the X's, hence a string of our own to change.
  std::string templ =
      (std::filesystem::temp_directory_path() / (std::string(tag) + "-XXXXXX")).string();
  if (::mkdtemp(&templ[0]) == nullptr)
    throw std::runtime_error("cannot make a temporary folder " + templ + ": " +
                             std::strerror(errno));
  m_path = templ;
}

TempDir::~TempDir() {
  // The error_code overload reports a failed removal without throwing, which a destructor must not
  // do.
  std::error_code ec;
  std::filesystem::remove_all(m_path, ec);
}

}  // namespace test
}  // namespace kurvana
