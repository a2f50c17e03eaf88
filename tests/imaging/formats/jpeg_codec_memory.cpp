#include "tests/imaging/formats/jpeg_codec_memory.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <utility>

// libjpeg's memory manager takes its blocks through these four routines of
// its system-dependent part (jmemsys.h, not installed): on Linux malloc and
// free, as here.
struct jpeg_common_struct;

namespace {

thread_local int gLive = 0;
thread_local int gFailAt = 0;  // allocations to go until memory runs out; 0: never
thread_local bool gFailed = false;
thread_local int64_t gTaken = 0;  // bytes handed out, ever
thread_local std::function<void(size_t)> gOnTake;

void* Take(size_t bytes) {
  // Out of memory stays out: libjpeg asks again for less before it gives up.
  if (gFailed || (gFailAt > 0 && --gFailAt == 0)) {
    gFailed = true;
    return nullptr;
  }
  void* p = std::malloc(bytes);
  if (p != nullptr) ++gLive, gTaken += int64_t(bytes);
  if (p != nullptr && gOnTake) gOnTake(bytes);
  return p;
}

void Give(void* p) {
  if (p == nullptr) return;
  --gLive;
  std::free(p);
}

}  // namespace

extern "C" {
void* jpeg_get_small(jpeg_common_struct*, size_t bytes) { return Take(bytes); }
void jpeg_free_small(jpeg_common_struct*, void* object, size_t) { Give(object); }
void* jpeg_get_large(jpeg_common_struct*, size_t bytes) { return Take(bytes); }
void jpeg_free_large(jpeg_common_struct*, void* object, size_t) { Give(object); }
}

namespace qvtest {

int LiveJpegCodecBlocks() { return gLive; }

int64_t JpegCodecBytesTaken() { return gTaken; }

void FailJpegCodecAllocation(int n) {
  gFailAt = n > 0 ? n : 0;
  gFailed = false;
}

bool JpegCodecAllocationFailed() { return gFailed; }

void OnJpegCodecAllocation(std::function<void(size_t bytes)> hook) { gOnTake = std::move(hook); }

}  // namespace qvtest
