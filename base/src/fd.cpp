// fd.cpp: descriptor owners and EINTR-safe writes.
#include <kurvana/fd.h>

#include <fcntl.h>
#include <unistd.h>

namespace kurvana {

// Implements descriptor ownership on raw POSIX calls: the helpers hand new descriptors to their
// owners through reset() and return failures as errno values.
void UniqueFd::reset(int fd) noexcept {
  if (m_fd >= 0 && m_fd != fd) ::close(m_fd);  // no retry on EINTR: the descriptor is gone
  m_fd = fd;
}

int UniqueFd::close() noexcept {
  if (m_fd < 0) return 0;
  // The owner is emptied before the system call, so the destructor cannot close the same number
  // again even when close() fails.
  const int fd = release();
  return ::close(fd) == 0 ? 0 : errno;
}

int makePipe(Pipe& out, int flags) noexcept {
  int fds[2];
  if (::pipe2(fds, flags) != 0) return errno;
  out.read.reset(fds[0]);
  out.write.reset(fds[1]);
  return 0;
}

int liftAboveStdio(UniqueFd& fd) noexcept {
  if (fd.get() > STDERR_FILENO) return 0;
  // Takes the lowest free number from 3 up; an empty owner fails here with EBADF.
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return errno;
  fd.reset(moved);
  return 0;
}

int writeAll(int fd, const void* data, std::size_t size) noexcept {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = retryOnEintr([&] { return ::write(fd, p, size); });
    if (n < 0) return errno;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace kurvana
