#include "imaging/core/ie_memory.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/win/kernel_files.h"
#include "platform/win/system_info.h"

std::function<bool(int64_t size)> IEAllocationFaultHook;

bool IEAllocationRefused(int64_t size) { return IEAllocationFaultHook && IEAllocationFaultHook(size); }

namespace {

// Pictures between 128 KB and 1 MB (a photo read at 1/8 scale, a 256 x 256
// icon) are had from the system too. From the heap, each freed one left a
// hole that the small blocks made beside it (thumbnails kept for good) cut
// down below the next picture's size: a thumbnail grid of a thousand photos
// grew by 200 MB of such holes where it holds 10 MB. The heap's own limit for
// mapping blocks rises past them after the first is freed, so it does not
// keep them apart either.
constexpr int64_t kLargeThreshold = kIESystemBlockBytes;
// Room for the block's length and its tag in front of the aligned address.
constexpr int64_t kHeader = kIEBlockAlignment;
// No single block may exceed what a 64-bit address space can map sensibly.
constexpr int64_t kMaxBlock = int64_t(1) << 46;

struct BlockHeader {
  int64_t mappedLength;  // the whole mapping for system blocks, 0 for heap blocks
};

// One freed system block below the huge-page size is kept for the next block
// of about its size: a picture loaded again and again at a reduced scale (a
// thumbnail, a 1/8 JPEG) then reuses its pages instead of taking a fresh
// mapping and a page fault every 4 KB each time. Reused blocks are zeroed
// again, as the system hands them out.
constexpr int64_t kKeptBelow = int64_t(8) << 20;
std::mutex gKeptLock;
uint8_t* gKept = nullptr;  // under gKeptLock
int64_t gKeptLength = 0;

// A kept block of at least length bytes (its whole length in mapped), or nil.
uint8_t* TakeKept(int64_t length, int64_t& mapped) {
  if (length >= kKeptBelow) return nullptr;
  uint8_t* raw = nullptr;
  {
    std::lock_guard<std::mutex> lock(gKeptLock);
    if (!gKept || gKeptLength < length || gKeptLength > 2 * length) return nullptr;
    raw = gKept;
    mapped = gKeptLength;
    gKept = nullptr;
  }
  std::memset(raw, 0, static_cast<size_t>(length));
  return raw;
}

// True when the block is kept instead of being handed back.
bool Keep(uint8_t* raw, int64_t length) {
  if (length >= kKeptBelow) return false;
  uint8_t* old = nullptr;
  {
    std::lock_guard<std::mutex> lock(gKeptLock);
    old = gKept;
    gKept = raw;
    gKeptLength = length;
  }
  if (old) VirtualFree(old, 0, MEM_RELEASE);
  return true;
}

}  // namespace

void* AllocLargeBlock(int64_t size) {
  if (size < 0 || size > kMaxBlock || IEAllocationRefused(size)) return nullptr;
  uint8_t* raw = nullptr;
  uint8_t tag = 0;
  if (size < kLargeThreshold) {
    raw = static_cast<uint8_t*>(std::aligned_alloc(kIEBlockAlignment, static_cast<size_t>(kHeader + size + kIEBlockAlignment - 1) / kIEBlockAlignment * kIEBlockAlignment));
    if (raw) reinterpret_cast<BlockHeader*>(raw)->mappedLength = 0;
  }
  if (!raw) {
    // Large blocks come straight from the system: zeroed, page aligned, and
    // handed back whole when freed.
    const int64_t length = kHeader + size;
    int64_t mapped = length;
    raw = TakeKept(length, mapped);
    if (!raw) {
      void* p = VirtualAlloc(nullptr, static_cast<SIZE_T>(length), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
      if (!p) return nullptr;
      raw = static_cast<uint8_t*>(p);
    }
    reinterpret_cast<BlockHeader*>(raw)->mappedLength = mapped;
    tag = 1;
  }
  raw[kHeader - 1] = tag;
  return raw + kHeader;
}

void FreeLargeBlock(void*& address) {
  if (!address) return;
  uint8_t* raw = static_cast<uint8_t*>(address) - kHeader;
  if (raw[kHeader - 1] == 0)
    std::free(raw);
  else if (!Keep(raw, reinterpret_cast<BlockHeader*>(raw)->mappedLength))
    VirtualFree(raw, 0, MEM_RELEASE);
  address = nullptr;
}

void* GlobalAllocZeroed(int64_t size) {
  if (size < 0 || size > kMaxBlock || IEAllocationRefused(size)) return nullptr;
  return std::calloc(1, static_cast<size_t>(size > 0 ? size : 1));
}

void GlobalFreeAndNil(void*& block) {
  std::free(block);
  block = nullptr;
}

namespace {

int64_t ReadPhysicalMemory(bool available) {
  MEMORYSTATUSEX ex{};
  ex.dwLength = sizeof ex;
  if (GlobalMemoryStatusEx(&ex)) return static_cast<int64_t>(available ? ex.ullAvailPhys : ex.ullTotalPhys);
  MEMORYSTATUS st{};
  st.dwLength = sizeof st;
  GlobalMemoryStatus(&st);
  return available ? st.dwAvailPhys : st.dwTotalPhys;
}

}  // namespace

int64_t GetPhysicalMemory(bool available) {
  // Every new bitmap asks for the total (its default memory limit), and
  // reading the system's memory figures parses a text file: the total does not
  // change while the program runs, so it is read once. What is available
  // changes, and is read each time.
  if (available) return ReadPhysicalMemory(true);
  static const int64_t total = ReadPhysicalMemory(false);
  return total;
}
