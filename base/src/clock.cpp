// clock.cpp: wall-clock time and sleeps.
#include <kurvana/clock.h>

#include <cerrno>
#include <ctime>

namespace kurvana {

// Reads the wall clock and sleeps through direct POSIX calls.
WallTime wallClockNow() noexcept {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  WallTime t;
  t.sec = static_cast<std::uint32_t>(ts.tv_sec);
  t.nsec = static_cast<std::uint32_t>(ts.tv_nsec);
  return t;
}

void sleepFor(std::chrono::nanoseconds duration) noexcept {
  if (duration.count() <= 0) return;
  timespec ts{static_cast<time_t>(duration.count() / 1000000000),
              static_cast<long>(duration.count() % 1000000000)};
  // nanosleep() writes the unslept time back into ts, so after a signal the next call waits only
  // for the rest.
  while (::nanosleep(&ts, &ts) == -1 && errno == EINTR) {
  }
}

}  // namespace kurvana
