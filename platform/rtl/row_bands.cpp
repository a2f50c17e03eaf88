#include "platform/rtl/row_bands.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

int RowBandProcessorOverride = 0;

int UsableProcessorCount() {
  static const int count = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  }();
  return count;
}

int RowBandProcessors() {
  if (RowBandProcessorOverride > 0) return RowBandProcessorOverride;
  return UsableProcessorCount();
}

void RowBand(int rowCount, int workers, int index, int& firstRow, int& lastRow) {
  const int band = rowCount / workers;
  firstRow = index * band;
  lastRow = index == workers - 1 ? rowCount - 1 : firstRow + band - 1;
}

namespace {

// After a run a worker keeps looking for the next one this long before it
// sleeps: a view draws a frame in a few runs a fraction of a millisecond
// apart, and waking a sleeping thread costs tens of microseconds on a
// virtual machine, a run of eight several times that.
constexpr auto kSpinTime = std::chrono::microseconds(500);

// Gives the processor to any other thread that wants it: the thread that
// started the run goes on with its own work when the run ends, and must not
// wait behind the crew's looking.
inline void CpuRelax() { std::this_thread::yield(); }

// One run at a time uses the crew; a run that finds it busy is told so.
// A run is announced by one word, its number and its worker count together,
// so a thread that is not in a run never reads the run's other fields: those
// are rewritten only when every thread in the last run has finished.
class TRowBandCrew {
public:
  static TRowBandCrew& Get() {
    static TRowBandCrew crew;
    return crew;
  }

  ~TRowBandCrew() {
    FStop.store(true);
    {
      std::lock_guard<std::mutex> guard(FLock);
      FWake.notify_all();
    }
    for (std::thread& t : FThreads) t.join();
  }

  bool TryRun(int workers, int rowCount, const TRowBandWork& work) {
    std::unique_lock<std::mutex> run(FRunLock, std::try_to_lock);
    if (!run.owns_lock()) return false;
    try {
      while (int(FThreads.size()) < workers) {
        const int index = int(FThreads.size());
        FThreads.emplace_back([this, index] { Serve(index); });
      }
    } catch (...) {
      // A thread that cannot start (system_error) or a list that cannot grow
      // (bad_alloc) leaves the bands to the caller, which runs them itself.
      return false;
    }
    std::vector<std::exception_ptr> failures(static_cast<size_t>(workers));
    FWork = &work;
    FRowCount = rowCount;
    FFailures = &failures;
    FPending.store(workers);
    const uint64_t announced = FAnnounced.load(std::memory_order_relaxed);
    FAnnounced.store(((announced >> 16) + 1) << 16 | uint64_t(workers));
    if (FSleepers.load() > 0) {
      std::lock_guard<std::mutex> guard(FLock);
      FWake.notify_all();
    }
    {
      std::unique_lock<std::mutex> guard(FLock);
      FDone.wait(guard, [this] { return FPending.load() == 0; });
    }
    FWork = nullptr;
    FFailures = nullptr;
    for (const std::exception_ptr& failure : failures)
      if (failure) std::rethrow_exception(failure);
    return true;
  }

private:
  // The next announcement after `seen`: looked for a while, then slept on.
  uint64_t NextRun(uint64_t seen) {
    const auto since = std::chrono::steady_clock::now();
    for (int spin = 1;; ++spin) {
      const uint64_t now = FAnnounced.load(std::memory_order_acquire);
      if (now != seen || FStop.load(std::memory_order_relaxed)) return now;
      if (spin % 8 == 0 && std::chrono::steady_clock::now() - since > kSpinTime) break;
      CpuRelax();
    }
    std::unique_lock<std::mutex> guard(FLock);
    FSleepers.fetch_add(1);
    FWake.wait(guard, [&] { return FAnnounced.load() != seen || FStop.load(); });
    FSleepers.fetch_sub(1);
    return FAnnounced.load(std::memory_order_acquire);
  }

  void Serve(int index) {
    uint64_t seen = 0;
    for (;;) {
      seen = NextRun(seen);
      if (FStop.load()) return;
      const int workers = int(seen & 0xFFFF);
      if (index >= workers) continue;
      const TRowBandWork& work = *FWork;
      int first = 0, last = 0;
      RowBand(FRowCount, workers, index, first, last);
      try {
        work(first, last, index);
      } catch (...) {
        (*FFailures)[size_t(index)] = std::current_exception();
      }
      if (FPending.fetch_sub(1) == 1) {
        std::lock_guard<std::mutex> guard(FLock);
        FDone.notify_all();
      }
    }
  }

  std::mutex FRunLock;
  std::mutex FLock;  // sleeping and waking
  std::condition_variable FWake, FDone;
  std::vector<std::thread> FThreads;
  // Run number << 16 | worker count.
  std::atomic<uint64_t> FAnnounced{0};
  std::atomic<bool> FStop{false};
  std::atomic<int> FPending{0};
  std::atomic<int> FSleepers{0};
  // Fields of the announced run, read by its workers only.
  const TRowBandWork* FWork = nullptr;
  int FRowCount = 0;
  std::vector<std::exception_ptr>* FFailures = nullptr;
};

}  // namespace

bool RunRowBandsOnCrew(int workers, int rowCount, const TRowBandWork& work) {
  if (workers < 1 || workers > 0xFFFF || rowCount < workers) return false;
  return TRowBandCrew::Get().TryRun(workers, rowCount, work);
}

void RunCopyBands(size_t bytes, int rowCount, const std::function<void(int, int)>& work) {
  if (rowCount <= 0) return;
  // Below about a quarter of a megabyte a worker, waking the threads costs
  // more than it saves.
  constexpr size_t kBytesPerWorker = size_t(256) << 10;
  const size_t worth = bytes / kBytesPerWorker;
  const int workers = static_cast<int>(
      std::min<size_t>({worth, static_cast<size_t>(RowBandProcessors()), static_cast<size_t>(rowCount)}));
  if (workers > 1 && RunRowBandsOnCrew(workers, rowCount, [&work](int first, int last, int) { work(first, last); }))
    return;
  work(0, rowCount - 1);
}
