// fuzz_support.h: what the fuzz targets share: a failed invariant, stderr capture, a scratch
// folder.
#pragma once

#include <kurvana/noncopyable.h>
#include <sanitizer/common_interface_defs.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz_support {

/// A broken invariant: one line naming it, then abort(), which libFuzzer records as a crash
/// together with the input.
[[noreturn]] inline void fail(const char* what, const std::string& detail = std::string()) {
  std::fprintf(stderr, "invariant broken: %s%s%s\n", what, detail.empty() ? "" : ": ",
               detail.c_str());
  std::fflush(stderr);
  std::abort();
}

#define FUZZ_CHECK(condition, ...)                                     \
  do {                                                                 \
    if (!(condition)) ::fuzz_support::fail(#condition, ##__VA_ARGS__); \
  } while (0)

/// Gathers what is written to descriptor 2 between begin() and end(). The sanitizers keep
/// reporting to the real stderr meanwhile (see keepReportsVisible()).
class StderrCapture : private kurvana::NonCopyable {
 public:
  StderrCapture() {
    m_fd = ::memfd_create("kurvana-fuzz-stderr", MFD_CLOEXEC);
    if (m_fd < 0) fail("memfd_create");
  }
  ~StderrCapture() { ::close(m_fd); }

  void begin() {
    std::fflush(stderr);
    if (::ftruncate(m_fd, 0) != 0 || ::lseek(m_fd, 0, SEEK_SET) != 0) fail("reset capture");
    m_saved = ::dup(STDERR_FILENO);
    ::dup2(m_fd, STDERR_FILENO);
  }
  std::string end() {
    std::fflush(stderr);
    ::dup2(m_saved, STDERR_FILENO);
    ::close(m_saved);
    std::string text;
    char buffer[4096];
    off_t at = 0;
    for (;;) {
      const ssize_t n = ::pread(m_fd, buffer, sizeof buffer, at);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
      at += n;
    }
    return text;
  }

 private:
  int m_fd = -1;
  int m_saved = -1;
};

/// Sanitizer reports go to a copy of the original stderr, so that a crash inside a captured
/// section is still shown.
inline void keepReportsVisible() {
  static int fd = ::dup(STDERR_FILENO);
  __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<long>(fd)));
}

/// A fresh folder under $TMPDIR (or /tmp); the fuzz script points TMPDIR at its scratch folder
/// and removes it afterwards.
inline std::string scratchFolder(const char* name) {
  const char* tmp = std::getenv("TMPDIR");
  std::string templ =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + name + "-XXXXXX";
  if (::mkdtemp(&templ[0]) == nullptr) fail("mkdtemp", templ);
  return templ;
}

/// Decimal digits of `text` as an unsigned 32-bit number, saturating; no digits give `fallback`.
inline std::uint32_t parseCount(const std::string& text, std::uint32_t fallback) {
  if (text.empty()) return fallback;
  std::uint64_t v = 0;
  bool any = false;
  for (char c : text) {
    if (c < '0' || c > '9') continue;
    any = true;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > 0xffffffffu) v = 0xffffffffu;
  }
  return any ? static_cast<std::uint32_t>(v) : fallback;
}

}  // namespace fuzz_support
