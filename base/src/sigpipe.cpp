// sigpipe.cpp: SIGPIPE blocked and consumed around writes.
#include <kurvana/sigpipe.h>

#include <pthread.h>

#include <cerrno>
#include <ctime>

namespace kurvana {
namespace {

// Blocks SIGPIPE for a scope and removes one raised inside it, told apart by comparing the pending
// state at entry and exit.
bool sigpipePending() noexcept {
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  return sigismember(&pending, SIGPIPE) == 1;
}

}  // namespace

SigpipeGuard::SigpipeGuard() noexcept {
  sigemptyset(&m_pipeSet);
  sigaddset(&m_pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &m_pipeSet, &m_oldMask);
  m_wasPending = sigpipePending();
}

SigpipeGuard::~SigpipeGuard() {
  if (!m_wasPending && sigpipePending()) {
    const timespec zero{0, 0};
    // The signal must be taken while still blocked, before the old mask could deliver it; the zero
    // timeout prevents waiting.
    while (sigtimedwait(&m_pipeSet, nullptr, &zero) == -1 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &m_oldMask, nullptr);
}

}  // namespace kurvana
