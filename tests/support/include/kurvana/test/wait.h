// wait.h: the one bounded wait of the tests: poll a condition until it holds or time runs out.
#pragma once

#include <chrono>
#include <functional>

namespace kurvana {
namespace test {

/// The bound for things that should happen promptly; only a failing test waits this long.
constexpr std::chrono::milliseconds kDefaultWait{30000};

/// Asks `predicate` every `poll` until it holds or `timeout` has passed (and once more then);
/// true if it held. Never a measurement: a passing test only waits as long as it must.
bool waitUntil(const std::function<bool()>& predicate,
               std::chrono::milliseconds timeout = kDefaultWait,
               std::chrono::milliseconds poll = std::chrono::milliseconds(2));

}  // namespace test
}  // namespace kurvana
