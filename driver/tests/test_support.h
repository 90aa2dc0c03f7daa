// test_support.h: small helpers of the driver tests: stderr capture, temporary folders, files,
// waits.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <kurvana_test_support.h>

namespace test_support {

/// Redirects file descriptor 2 into a temporary file for its lifetime; lines() gives what was
/// written.
class StderrCapture : public kurvana::test::StderrCapture {
 public:
  /// Stops the capture (if still on) and returns every line written, without line ends.
  std::vector<std::string> lines() {
    restore();
    return kurvana::test::StderrCapture::lines();
  }
};

/// A fresh directory under the system's temporary folder, removed with all its content at the end.
class TempDir : public kurvana::test::TempDir {
 public:
  TempDir() : kurvana::test::TempDir("kurvana-driver") {}
  /// The path with a trailing separator, as the driver takes its data directory.
  std::string prefix() const { return path() + "/"; }
};

using kurvana::test::exists;

inline std::string read_file(const std::string& path) {
  return kurvana::test::readFile(path);
}

inline void write_file(const std::string& path, const std::string& content) {
  kurvana::test::writeFile(path, content);
}

inline std::vector<std::string> split_lines(const std::string& text) {
  return kurvana::test::splitLines(text);
}

/// Names in `dir`, sorted.
inline std::vector<std::string> list_dir(const std::string& dir) {
  return kurvana::test::listDir(dir);
}

/// Polls `condition` until it holds or `limit` has passed; true if it held.
inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
  return kurvana::test::waitUntil(condition, limit);
}

/// True when `pid` no longer exists at all (ended and reaped: no zombie).
inline bool process_gone(pid_t pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

/// True when `pid` has ended but is not reaped yet.
inline bool process_zombie(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
}

/// Sets an environment variable for its lifetime and restores the old value afterwards.
using kurvana::test::ScopedEnv;

}  // namespace test_support
