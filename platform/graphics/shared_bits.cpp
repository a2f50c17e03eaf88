#include "platform/graphics/shared_bits.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/win/kernel_files.h"

namespace {

// Blocks from this size up come from the allocator of the library's large
// pixel blocks (whole pages, zeroed, huge pages for the largest): a picture of
// tens of megabytes in 4 KB heap pages costs a page fault every 4 KB on its
// first write, more than the decoder's work on those pixels.
constexpr size_t kLargeBlock = size_t(1) << 20;

TSharedBits Adopt(void* block, bool large) {
  if (!block) return nullptr;
  try {
    if (large) return TSharedBits(static_cast<uint8_t*>(block), [](uint8_t* p) { VirtualFree(p, 0, MEM_RELEASE); });
    return TSharedBits(static_cast<uint8_t*>(block), [](uint8_t* p) { std::free(p); });
  } catch (const std::bad_alloc&) {
    // The pointer's constructor has already freed the block.
    return nullptr;
  }
}

// A block of size bytes, zeroed unless the caller writes it whole (zeroed
// always from the system).
TSharedBits NewBlock(size_t size, bool zeroed) {
  if (size >= kLargeBlock) return Adopt(VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE), true);
  const size_t n = size == 0 ? 1 : size;
  return Adopt(zeroed ? std::calloc(n, 1) : std::malloc(n), false);
}

}  // namespace

TSharedBits NewSharedBits(size_t size) { return NewBlock(size, true); }

TSharedBits CopySharedBits(const TSharedBits& bits, size_t size) {
  // Every byte is written next, so the copy needs no zeroing.
  TSharedBits copy = NewBlock(size, false);
  if (copy && bits && size) std::memcpy(copy.get(), bits.get(), size);
  return copy;
}
