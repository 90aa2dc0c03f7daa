// Helpers for the runtime's tests: capture of the standard error stream at the descriptor
// level (so lines from any thread and from loaded modules are caught), bounded waits, files.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace rtm_test {

/// While alive, whatever is written to file descriptor 2 goes into a temporary file.
class StderrCapture {
 public:
  StderrCapture() {
    char name[] = "/tmp/rtm_stderr_XXXXXX";
    m_fd = ::mkstemp(name);
    ::unlink(name);
    std::cerr.flush();
    m_saved = ::dup(2);
    ::dup2(m_fd, 2);
  }
  ~StderrCapture() {
    restore();
    ::close(m_fd);
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  /// Everything written so far.
  std::string text() const {
    std::cerr.flush();
    std::string out;
    char buf[4096];
    off_t off = 0;
    for (;;) {
      const ssize_t n = ::pread(m_fd, buf, sizeof buf, off);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
      off += n;
    }
    return out;
  }
  /// The lines written so far, without line ends.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(text());
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  /// Stop capturing (the destructor does it too).
  void restore() {
    if (m_saved < 0) return;
    std::cerr.flush();
    ::dup2(m_saved, 2);
    ::close(m_saved);
    m_saved = -1;
  }

 private:
  int m_fd = -1;
  int m_saved = -1;
};

/// Poll `done` every few milliseconds until it holds or `seconds` pass; its last answer.
inline bool waitFor(const std::function<bool()>& done, double seconds = 10.0) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

/// The lines of a file (none when it does not exist).
inline std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

inline void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
}

/// A fresh directory under /tmp, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/rtm_test_XXXXXX";
    const char* p = ::mkdtemp(name);
    m_path = p != nullptr ? p : "/tmp";
  }
  ~TempDir() {
    std::error_code ec;
    if (m_path != "/tmp") std::filesystem::remove_all(m_path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return m_path; }
  std::string file(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

/// Index of the first line equal to `line` at or after `from`; -1 when none.
inline int indexOf(const std::vector<std::string>& lines, const std::string& line, int from = 0) {
  for (std::size_t i = static_cast<std::size_t>(from); i < lines.size(); ++i) {
    if (lines[i] == line) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace rtm_test
