// Texts of the runtime's codes and states, for messages.
#include <rtm/RTC.h>

#include <cstddef>

#include <kurvana/clock.h>

#include <rtm/BasicDataType.h>

namespace RTC {

namespace {

// The codes and states are numbered from 0 without gaps, as on the wire, so their texts are
// tables indexed by value; a value past the end (a peer's newer code) gets `unknown`.
template <std::size_t N>
const char* nameOf(long value, const char* const (&names)[N], const char* unknown) {
  return value >= 0 && static_cast<std::size_t>(value) < N ? names[value] : unknown;
}

}  // namespace

const char* toString(ReturnCode_t code) {
  static const char* const kNames[] = {"RTC_OK",      "RTC_ERROR",        "BAD_PARAMETER",
                                       "UNSUPPORTED", "OUT_OF_RESOURCES", "PRECONDITION_NOT_MET"};
  return nameOf(code, kNames, "UNKNOWN_RETURN_CODE");
}

const char* toString(LifeCycleState state) {
  static const char* const kNames[] = {"CREATED", "INACTIVE", "ACTIVE", "ERROR"};
  return nameOf(state, kNames, "UNKNOWN_STATE");
}

}  // namespace RTC

namespace RTC {

Time currentTime() {
  // A single reading fills both fields; separate ones could straddle a second and pair mismatched
  // sec and nsec.
  const kurvana::WallTime now = kurvana::wallClockNow();
  Time tm;
  tm.sec = now.sec;
  tm.nsec = now.nsec;
  return tm;
}

}  // namespace RTC
