#pragma once
// The allocations of the thread that counts them, while it does, made through
// the tests' own operator new (allocation_count.cpp, linked into a program
// that counts): how much a step allocates, and how often, shows without a
// clock. The sanitizers bring
// operator new of their own; nothing is counted under them
// (QV_TEST_ADDRESS_SANITIZED), and a test that counts is skipped there.
#include <cstddef>
#include <cstdint>

#include "address_space.h"

struct TAllocationCount {
  int64_t count = 0;
  int64_t bytes = 0;
  int64_t largest = 0;  // the largest one allocation
};

// Where the calling thread's allocations are counted; nullptr: nowhere.
extern thread_local TAllocationCount* tAllocationCount;

// Counts the calling thread's allocations into count for its lifetime.
class TCountAllocations {
public:
  explicit TCountAllocations(TAllocationCount& count) : FOuter(tAllocationCount) { tAllocationCount = &count; }
  ~TCountAllocations() { tAllocationCount = FOuter; }
  TCountAllocations(const TCountAllocations&) = delete;
  TCountAllocations& operator=(const TCountAllocations&) = delete;

private:
  TAllocationCount* FOuter;
};
