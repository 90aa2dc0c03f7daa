// clock.h: wall-clock time stamps and interruption-safe sleeps.
#pragma once

#include <chrono>
#include <cstdint>

namespace kurvana {

/// A wall-clock instant as seconds and nanoseconds since the epoch.
struct WallTime {
  std::uint32_t sec = 0;
  std::uint32_t nsec = 0;
};

/// The current wall-clock time (CLOCK_REALTIME).
WallTime wallClockNow() noexcept;

/// Sleeps for `duration`, resuming after signals until the whole time has passed.
void sleepFor(std::chrono::nanoseconds duration) noexcept;

}  // namespace kurvana
