// Shared by the video graph tests: a clock the tests drive, and the largest
// byte difference between a grabbed frame and a reference decode.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "imaging/core/ie_bitmap.h"
#include "imaging/special/video/direct_show.h"

namespace videotest {

// Time that moves only when someone waits on it.
class VirtualClock : public TIEGraphClock {
public:
  uint32_t Now() override { return FNow.load(); }
  void Wait(std::condition_variable& wake, std::unique_lock<std::mutex>& lock, uint32_t ms) override {
    FNow += ms;
    wake.wait_for(lock, std::chrono::milliseconds(std::min<uint32_t>(ms, 20)));
  }
  std::atomic<uint32_t> FNow{100000};
};

// Largest difference of any byte of a 24-bit frame and BGR rows; -1 when the
// sizes or the format differ.
inline int MaxDifference(TIEBitmap& b, const std::vector<uint8_t>& want) {
  if (int64_t(want.size()) != int64_t(b.Width()) * b.Height() * 3 || b.PixelFormat() != ie24RGB) return -1;
  int worst = 0;
  for (int y = 0; y < b.Height(); ++y) {
    const uint8_t* row = b.ScanLine(y);
    for (int x = 0; x < b.Width() * 3; ++x)
      worst = std::max(worst, std::abs(int(row[x]) - int(want[size_t(y) * b.Width() * 3 + x])));
  }
  return worst;
}

}  // namespace videotest
