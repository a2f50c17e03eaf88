#pragma once
// The system calls a step makes on the calling thread, as the system sees
// them: reads as the kernel counts them for the thread (/proc/thread-self/io),
// seeks as this program's lseek counts them (system_call_count.cpp, linked
// into a program that counts, stands in for the C library's and makes the
// same call). What a reader costs in calls shows without a clock.
#include <cstdint>

struct TSystemCalls {
  int64_t reads = 0;
  int64_t seeks = 0;
};

// Counts the calling thread's reads and seeks from its making on.
class TCountSystemCalls {
public:
  TCountSystemCalls();
  ~TCountSystemCalls();
  TCountSystemCalls(const TCountSystemCalls&) = delete;
  TCountSystemCalls& operator=(const TCountSystemCalls&) = delete;
  // The calls made so far; reads are -1 where the kernel does not count them.
  TSystemCalls Made() const;

private:
  int64_t FReadsBefore;
  int64_t* FOuterSeeks;
  int64_t FSeeks = 0;
};
