// wake_pipe.h: a pipe that one thread makes readable to wake another out of poll().
#pragma once

#include <kurvana/noncopyable.h>
#include <kurvana/fd.h>

namespace kurvana {

/// A non-blocking, close-on-exec pipe used as a wake-up signal. signal() may be called from
/// any thread and from a signal handler (it only calls write()).
class WakePipe : private NonCopyable {
 public:
  /// Creates the pipe; valid() tells whether that worked.
  WakePipe() noexcept;

  /// True when the pipe was created.
  bool valid() const noexcept { return m_pipe.read.valid(); }
  /// The descriptor to poll for reading (-1 when not valid).
  int fd() const noexcept { return m_pipe.read.get(); }
  /// Makes fd() readable. Async-signal-safe; a full pipe is already readable.
  void signal() const noexcept;
  /// Drains the pipe, so that fd() is no longer readable.
  void clear() const noexcept;

 private:
  Pipe m_pipe;
};

}  // namespace kurvana
