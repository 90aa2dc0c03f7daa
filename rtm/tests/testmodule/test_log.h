// Where the test modules say what happened to them: one line per event, appended to the file
// named by KURVANA_TEST_LOG (standard error when unset), so tests can check order and values.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace kurvana_testmodule {

/// Append `line` and a line end with one write(2): lines of concurrent writers never mix.
inline void testLog(const std::string& line) {
  const std::string text = line + "\n";
  const char* path = std::getenv("KURVANA_TEST_LOG");
  int fd = 2;
  if (path != nullptr && path[0] != '\0') {
    fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
  }
  ssize_t n = ::write(fd, text.data(), text.size());
  (void)n;
  if (fd != 2) ::close(fd);
}

}  // namespace kurvana_testmodule

#define KURVANA_TESTMODULE_EXPORT extern "C" __attribute__((visibility("default")))
