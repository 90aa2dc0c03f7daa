// wake_pipe.cpp: the wake-up pipe.
#include <kurvana/wake_pipe.h>

#include <fcntl.h>
#include <unistd.h>

namespace kurvana {

WakePipe::WakePipe() noexcept {
  makePipe(m_pipe, O_CLOEXEC | O_NONBLOCK);
}

void WakePipe::signal() const noexcept {
  if (!m_pipe.write.valid()) return;
  const char byte = 1;
  // EAGAIN: the pipe is full, hence readable already.
  const ssize_t n = retryOnEintr([&] { return ::write(m_pipe.write.get(), &byte, 1); });
  (void)n;
}

void WakePipe::clear() const noexcept {
  if (!m_pipe.read.valid()) return;
  char buf[64];
  while (retryOnEintr([&] { return ::read(m_pipe.read.get(), buf, sizeof buf); }) > 0) {
  }
}

}  // namespace kurvana
