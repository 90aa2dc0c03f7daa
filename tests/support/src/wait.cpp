// wait.cpp: the one bounded wait of the tests.
#include <kurvana/test/wait.h>

#include <thread>

namespace kurvana {
namespace test {

bool waitUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout,
               std::chrono::milliseconds poll) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (predicate()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return predicate();
    std::this_thread::sleep_for(poll);
  }
}

}  // namespace test
}  // namespace kurvana
