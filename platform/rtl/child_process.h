#pragma once
// Work run in a child process of its own, so that a library fault there (a
// wild read in a decoder) ends the child, not the program. The child writes
// its result into memory shared with the caller.
#include <cstddef>
#include <cstdint>
#include <functional>

// Anonymous memory shared with children made after it; Data is nil when none
// could be had.
class TSharedMemoryBlock {
public:
  explicit TSharedMemoryBlock(size_t bytes);
  ~TSharedMemoryBlock();
  TSharedMemoryBlock(const TSharedMemoryBlock&) = delete;
  TSharedMemoryBlock& operator=(const TSharedMemoryBlock&) = delete;
  uint8_t* Data = nullptr;
  size_t Size;
};

enum TChildResult { crDone, crFailed, crCrashed, crNoProcess };

// Runs work in a child process and waits for it: crDone when it returned true,
// crFailed when false or when it raised, crCrashed when the child died of a
// signal (or a sanitizer ended it), crNoProcess when no child could be made.
// The child leaves with _exit, so no handler or destructor of the caller runs
// twice, and no exception of the work reaches the caller's code in the child;
// work should only call code that allocates with malloc (safe after fork).
TChildResult RunInChildProcess(const std::function<bool()>& work);
