#include "allocation_count.h"

#include <algorithm>
#include <cstdlib>
#include <new>

// The allocations of the thread that counts them, while it does (see
// allocation_count.h): how an array grows shows in them without a clock. The
// sanitizers bring operator new of their own, and the tests that count are
// skipped under them.
thread_local TAllocationCount* tAllocationCount = nullptr;
#if !QV_TEST_ADDRESS_SANITIZED
void* operator new(std::size_t size) {
  if (tAllocationCount) {
    ++tAllocationCount->count;
    tAllocationCount->bytes += int64_t(size);
    tAllocationCount->largest = std::max(tAllocationCount->largest, int64_t(size));
  }
  if (void* memory = std::malloc(size ? size : 1)) return memory;
  throw std::bad_alloc();
}
// GCC takes the free of memory from new for a mismatch where it inlines these.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif
