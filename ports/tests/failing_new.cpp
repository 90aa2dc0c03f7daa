// failing_new.cpp: replacement global allocation functions that can be told to fail.
#include "failing_new.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Allocations left before the failure; negative when not armed.
std::atomic<long> g_remaining{-1};
std::atomic<bool> g_failed{false};

void* allocate(std::size_t size) {
  // With n = 2, two calls take the counter from 2 to 0 and the third takes it to -1 and throws; -1
  // means unarmed. A failed exchange reloads `left`, so concurrent threads cannot both claim the
  // failure.
  long left = g_remaining.load();
  while (left >= 0) {
    if (g_remaining.compare_exchange_weak(left, left - 1)) {
      if (left == 0) {
        g_failed.store(true);
        throw std::bad_alloc();
      }
      break;
    }
  }
  // malloc(0) may return null, which would look like exhaustion, so at least one byte is
  // requested.
  if (void* p = std::malloc(size != 0 ? size : 1)) {
    return p;
  }
  throw std::bad_alloc();
}

}  // namespace

namespace kurvana_test {

void failAllocationAfter(long n) {
  // Cleared before arming, so that a failure hit at once by another thread is not erased.
  g_failed.store(false);
  g_remaining.store(n < 0 ? 0 : n);
}

void disarmAllocationFailure() {
  g_remaining.store(-1);
}

bool allocationFailed() {
  return g_failed.load();
}

}  // namespace kurvana_test

void* operator new(std::size_t size) {
  return allocate(size);
}
void* operator new[](std::size_t size) {
  return allocate(size);
}

// An armed failure counts here too, but arrives as a null pointer.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Must stay paired with the malloc in allocate().
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
