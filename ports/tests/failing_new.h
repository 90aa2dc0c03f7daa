// failing_new.h: makes the global operator new/new[] throw std::bad_alloc on demand, for tests.
//
// Linking failing_new.cpp into a test executable replaces the global allocation functions of the
// whole process (the runtime's and the standard library's allocations included). Unarmed, they
// behave like the ordinary ones. Memory comes from malloc, so the sanitizers still see every block.
#pragma once

namespace kurvana_test {

/// Let the next `n` allocations succeed and make the one after them throw std::bad_alloc. The
/// failure happens once; later allocations succeed again.
void failAllocationAfter(long n);
/// Cancel a failure that has not happened yet.
void disarmAllocationFailure();
/// True if the failure armed last has happened.
bool allocationFailed();

}  // namespace kurvana_test
