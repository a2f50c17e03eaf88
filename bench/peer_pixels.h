#pragma once
// A peer's decoded picture is a new picture: its pixels are allocated per
// decode, as ours are, from the same system allocator our large pixel blocks
// come from (fresh pages, huge-page aligned and advised from 8 MB), so that a
// ratio measures the decoding and not page faults. A heap block handed back
// warm on every iteration would time something no single load sees.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/win/kernel_files.h"

class TPeerPixels {
public:
  explicit TPeerPixels(size_t size)
      : FData(static_cast<uint8_t*>(VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE))) {
    if (!FData) std::abort();
  }
  ~TPeerPixels() { VirtualFree(FData, 0, MEM_RELEASE); }
  TPeerPixels(const TPeerPixels&) = delete;
  TPeerPixels& operator=(const TPeerPixels&) = delete;
  uint8_t* get() const { return FData; }

private:
  uint8_t* FData;
};
