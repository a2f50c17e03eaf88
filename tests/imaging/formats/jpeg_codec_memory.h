#pragma once
// The blocks libjpeg takes for its codecs, counted and, when a test asks,
// refused: this program defines libjpeg's own allocation routines
// (jpeg_get_small, jpeg_get_large and their frees), which the shared library
// calls through its symbol table, so every codec of the process allocates
// here. Counts and the refusal are per thread.
#include <cstddef>
#include <cstdint>
#include <functional>

namespace qvtest {

// Blocks the codecs of this thread hold now.
int LiveJpegCodecBlocks();

// Bytes the codecs of this thread have taken so far, freed or not: what a
// step costs them is the difference.
int64_t JpegCodecBytesTaken();

// From the n-th codec allocation of this thread on (1 the next), each fails as
// memory that has run out does; 0 lets every one through again.
void FailJpegCodecAllocation(int n);

// Whether an allocation failed since FailJpegCodecAllocation asked for it.
bool JpegCodecAllocationFailed();

// Called with the size of each block the codecs of this thread take from now
// on (a progressive picture's coefficient buffer is taken as the codec
// starts, before its scans are read); empty: none.
void OnJpegCodecAllocation(std::function<void(size_t bytes)> hook);

}  // namespace qvtest
