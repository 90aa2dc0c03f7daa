// sigpipe.h: the one place that keeps SIGPIPE from killing the process on a write.
#pragma once

#include <kurvana/noncopyable.h>
#include <signal.h>

namespace kurvana {

/// Blocks SIGPIPE on the calling thread for its lifetime. A SIGPIPE raised meanwhile by a
/// write to a pipe without a reader is consumed before the old mask comes back, so the write
/// just fails with EPIPE; one that was already pending is left alone (it is not ours). No
/// process-wide SIG_IGN is needed, so hosts and other libraries keep their own disposition.
class SigpipeGuard : private NonCopyable {
 public:
  SigpipeGuard() noexcept;
  ~SigpipeGuard();

 private:
  sigset_t m_pipeSet;
  sigset_t m_oldMask;
  bool m_wasPending = false;
};

}  // namespace kurvana
