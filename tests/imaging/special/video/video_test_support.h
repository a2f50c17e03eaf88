// Shared by the video graph tests: a clock the tests drive, the largest
// byte difference between a grabbed frame and a reference decode, ffmpeg's
// decode of one frame, and a watch on a DVD's sector reads.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "imaging/core/ie_bitmap.h"
#include "imaging/special/video/direct_show.h"
#include "imaging/special/video/dvd_navigator.h"
#include "hang_limit.h"
#include "test_support.h"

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

inline std::string Quote(const std::string& s) { return "'" + s + "'"; }

// The state the graph settles in: each question waits only a short time on the
// graph's clock, and a busy machine can take longer to decode the first frame,
// so it is asked again until the state is reached (or the hang limit passed).
inline int SettledGraphState(TIEDirectShow& ds, int want) {
  int state = ds.GetGraphState();
  qvtest::WaitUntil([&] { return state == want; }, [&] { state = ds.GetGraphState(); });
  return state;
}

// Waits until the running graph reaches the end of its stream; false when the
// hang limit passed first.
inline bool WaitForEndOfStream(TIEDirectShow& ds) {
  return qvtest::WaitUntil([&] { return ds.EndOfStreamReached(); },
                           [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); });
}

// Frame n (in the order ffmpeg's decoder gives them) of the video file's
// first video stream, as 24-bit BGR rows; empty when there is none.
inline std::vector<uint8_t> FfmpegFrame(const std::string& file, int n) {
  std::string out;
  qvtest::RunCommand("ffmpeg -v error -threads 1 -i " + Quote(file) + " -map 0:v:0 -vf 'select=eq(n\\," +
                         std::to_string(n) + ")' -frames:v 1 -f rawvideo -pix_fmt bgr24 - 2>/dev/null",
                     &out);
  return std::vector<uint8_t>(out.begin(), out.end());
}

// The disc's reads as a watch sees them: sectors read, reads under way at
// once and whether two ever were; each read can be made to last longer.
struct DiscReads {
  static inline std::atomic<int64_t> sectors{0};
  static inline std::atomic<int> reading{0};
  static inline std::atomic<bool> overlapped{false};
  static inline std::atomic<int> lastMs{0};
  static void Watch(uint32_t count, bool done) {
    if (done) {
      sectors += count;
      --reading;
      return;
    }
    if (++reading > 1) overlapped = true;
    if (const int ms = lastMs.load()) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
};
// Watches the disc's reads while it lives.
class ReadWatchScope {
public:
  explicit ReadWatchScope(int lastMs = 0) {
    DiscReads::lastMs = lastMs;
    DiscReads::overlapped = false;
    SetIEDVDReadWatch(&DiscReads::Watch);
  }
  ~ReadWatchScope() {
    SetIEDVDReadWatch(nullptr);
    DiscReads::lastMs = 0;
  }
  ReadWatchScope(const ReadWatchScope&) = delete;
  ReadWatchScope& operator=(const ReadWatchScope&) = delete;
};

}  // namespace videotest
