// kurvana_test_support.h: the small helpers every test tree shares: whole-file reads and writes,
// line splitting, directory listings, bounded waits, a temporary folder, environment overrides,
// capture of descriptor 2 (so lines of every thread and of loaded modules are caught) and a look
// at what a child has not yet read of its input.
#pragma once

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kurvana {
namespace test {

/// The whole content of `path` ("" when it cannot be read).
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

/// True when anything (a dangling link too) is at `path`.
inline bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

/// The lines of `text`, without line ends; a last line without one counts too.
inline std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

/// Names in `dir`, sorted.
inline std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

/// Polls `condition` every 2 ms until it holds or `limit` has passed; true if it held.
template <class Rep, class Period>
bool waitUntil(const std::function<bool()>& condition, std::chrono::duration<Rep, Period> limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

/// Bytes written into the pipe on the standard input of process `pid` that it has not read yet:
/// FIONREAD on the pipe, opened anew through /proc/PID/fd/0. 0 when that is no pipe or the
/// process is gone.
inline int unreadInput(pid_t pid) {
  const std::string link = "/proc/" + std::to_string(pid) + "/fd/0";
  // Non-blocking: opening a pipe for reading would otherwise wait for a writer.
  const int fd = ::open(link.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  int unread = 0;
  if (::ioctl(fd, FIONREAD, &unread) != 0) unread = 0;
  ::close(fd);
  return unread;
}

/// Process ids whose parent is `parent`.
inline std::vector<pid_t> childrenOf(pid_t parent) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    const pid_t pid = static_cast<pid_t>(std::atol(name.c_str()));
    if (pid <= 0) continue;
    const std::string stat = readFile("/proc/" + name + "/stat");
    const std::size_t paren = stat.rfind(')');
    if (paren == std::string::npos) continue;
    std::istringstream in(stat.substr(paren + 2));
    char state = 0;
    long ppid = 0;
    in >> state >> ppid;
    if (ppid == parent) out.push_back(pid);
  }
  return out;
}

/// Waits up to `limit` until no child of this process has unread bytes in the pipe on its
/// standard input; true then. A child that reads at once has by then read all it was sent.
template <class Rep, class Period>
bool waitChildrenReadInput(std::chrono::duration<Rep, Period> limit) {
  return waitUntil(
      [] {
        for (pid_t child : childrenOf(::getpid())) {
          if (unreadInput(child) != 0) return false;
        }
        return true;
      },
      limit);
}

/// A fresh directory "<tag>-XXXXXX" under the system's temporary folder, removed with all its
/// content at the end.
class TempDir {
 public:
  explicit TempDir(const char* tag = "kurvana-test") {
    std::string templ =
        (std::filesystem::temp_directory_path() / (std::string(tag) + "-XXXXXX")).string();
    if (::mkdtemp(&templ[0]) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_path = templ;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return m_path; }
  std::string file(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

/// Sets an environment variable for its lifetime (null: unsets it) and restores it after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : m_name(name) {
    const char* old = std::getenv(name);
    m_had = old != nullptr;
    if (m_had) m_old = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (m_had) {
      ::setenv(m_name.c_str(), m_old.c_str(), 1);
    } else {
      ::unsetenv(m_name.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string m_name;
  std::string m_old;
  bool m_had = false;
};

/// Redirects file descriptor 2 into a temporary file for its lifetime. The file shares its
/// offset with descriptor 2, so reads go by position (pread) and never disturb the writers.
class StderrCapture {
 public:
  StderrCapture() {
    std::fflush(stderr);
    std::cerr.flush();
    m_file = std::tmpfile();
    if (m_file == nullptr) throw std::runtime_error("tmpfile failed");
    m_saved = ::dup(STDERR_FILENO);
    ::dup2(::fileno(m_file), STDERR_FILENO);
  }
  ~StderrCapture() {
    restore();
    std::fclose(m_file);
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  /// Everything written from byte `offset` on; the capture goes on.
  std::string textFrom(long offset) const {
    std::fflush(stderr);
    std::string text;
    char buffer[65536];
    for (;;) {
      const ssize_t n =
          ::pread(::fileno(m_file), buffer, sizeof buffer, offset + static_cast<long>(text.size()));
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }
  /// Every line written so far, without line ends; the capture goes on.
  std::vector<std::string> lines() const { return splitLines(textFrom(0)); }

  /// Sends descriptor 2 back where it went before (once; the destructor does it too).
  void restore() {
    if (m_saved < 0) return;
    std::fflush(stderr);
    ::dup2(m_saved, STDERR_FILENO);
    ::close(m_saved);
    m_saved = -1;
  }

 private:
  std::FILE* m_file = nullptr;
  int m_saved = -1;
};

}  // namespace test
}  // namespace kurvana
