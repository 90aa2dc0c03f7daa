// fd.h: move-only owners of file descriptors and pipes, and EINTR-safe system call wrappers.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>

namespace kurvana {

/// Calls `call` again while it fails with EINTR; returns its last result. Never use it for
/// close(): on Linux the descriptor is gone after an interrupted close.
template <class Call>
auto retryOnEintr(Call call) -> decltype(call()) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

/// Owns one descriptor and closes it when destroyed. Copy is deleted; a move leaves the
/// source empty (-1). Closing never retries and never throws.
class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  /// Takes ownership of `fd` (-1: none).
  explicit UniqueFd(int fd) noexcept : m_fd(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  /// The descriptor, -1 when empty.
  int get() const noexcept { return m_fd; }
  /// True when a descriptor is held.
  bool valid() const noexcept { return m_fd >= 0; }
  /// Gives the descriptor up without closing it; the owner is empty afterwards.
  int release() noexcept {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
  }
  /// Closes the held descriptor (if any) and takes `fd` instead.
  void reset(int fd = -1) noexcept;
  /// Closes now and reports the result: 0, or the errno of close().
  int close() noexcept;

 private:
  int m_fd = -1;
};

/// The two ends of one pipe.
struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

/// Creates a pipe with `flags` (O_CLOEXEC, O_NONBLOCK) on both ends. Returns 0, or the errno
/// of pipe2() with `out` left empty.
int makePipe(Pipe& out, int flags) noexcept;

/// Moves `fd` above the standard descriptors (keeping close-on-exec), so that dup2() onto 0, 1
/// or 2 in a child never meets the same number. Returns 0 or an errno; `fd` is unchanged then.
int liftAboveStdio(UniqueFd& fd) noexcept;

/// Writes all `size` bytes to a blocking descriptor, retrying on EINTR and short writes.
/// Returns 0, or the errno of the write that failed (EPIPE for a reader that went away).
int writeAll(int fd, const void* data, std::size_t size) noexcept;

}  // namespace kurvana
