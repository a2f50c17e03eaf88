#include "platform/rtl/row_bands.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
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

// The parked threads. Each has a slot of its own, and a run wakes exactly the
// workers it needs; a worker that has finished its band goes straight back to
// sleep on its slot. Threads between runs so take no processor time and make
// no system calls: looking for the next run a while after each one (yielding
// the processor meanwhile) kept eight threads busy for every step of a view's
// outline animation, a good share of a core while the program did nothing.
// One run at a time uses the crew; a run that finds it busy is told so.
class TRowBandCrew {
public:
  static TRowBandCrew& Get() {
    static TRowBandCrew crew;
    return crew;
  }

  ~TRowBandCrew() {
    {
      std::lock_guard<std::mutex> guard(FLock);
      FStop = true;
    }
    for (auto& slot : FSlots) slot->wake.notify_one();
    for (std::thread& t : FThreads) t.join();
  }

  bool TryRun(int workers, int rowCount, const TRowBandWork& work) {
    std::unique_lock<std::mutex> run(FRunLock, std::try_to_lock);
    if (!run.owns_lock()) return false;
    try {
      while (int(FThreads.size()) < workers) {
        if (FSlots.size() == FThreads.size()) FSlots.push_back(std::make_unique<TSlot>());
        TSlot* slot = FSlots.back().get();
        const int index = int(FThreads.size());
        FThreads.emplace_back([this, index, slot] { Serve(index, *slot); });
        FThreadCount.store(int(FThreads.size()));
      }
    } catch (...) {
      // A thread that cannot start (system_error) or a list that cannot grow
      // (bad_alloc) leaves the bands to the caller, which runs them itself.
      return false;
    }
    std::vector<std::exception_ptr> failures(static_cast<size_t>(workers));
    {
      std::lock_guard<std::mutex> guard(FLock);
      FWork = &work;
      FRowCount = rowCount;
      FWorkers = workers;
      FFailures = &failures;
      FPending = workers;
      ++FRun;
      for (int i = 0; i < workers; ++i) FSlots[size_t(i)]->run = FRun;
    }
    for (int i = 0; i < workers; ++i) FSlots[size_t(i)]->wake.notify_one();
    {
      std::unique_lock<std::mutex> guard(FLock);
      FDone.wait(guard, [this] { return FPending == 0; });
      FWork = nullptr;
      FFailures = nullptr;
    }
    for (const std::exception_ptr& failure : failures)
      if (failure) std::rethrow_exception(failure);
    return true;
  }

  int ThreadCount() const { return FThreadCount.load(); }
  uint64_t Wakeups() const { return FWakeups.load(); }

private:
  struct TSlot {
    std::condition_variable wake;
    uint64_t run = 0;  // the last run this worker was given (under FLock)
  };

  void Serve(int index, TSlot& slot) {
    uint64_t seen = 0;
    for (;;) {
      const TRowBandWork* work = nullptr;
      int rowCount = 0, workers = 0;
      std::vector<std::exception_ptr>* failures = nullptr;
      {
        std::unique_lock<std::mutex> guard(FLock);
        slot.wake.wait(guard, [&] { return FStop || slot.run != seen; });
        if (FStop) return;
        seen = slot.run;
        work = FWork;
        rowCount = FRowCount;
        workers = FWorkers;
        failures = FFailures;
      }
      FWakeups.fetch_add(1);
      int first = 0, last = 0;
      RowBand(rowCount, workers, index, first, last);
      try {
        (*work)(first, last, index);
      } catch (...) {
        (*failures)[size_t(index)] = std::current_exception();
      }
      std::lock_guard<std::mutex> guard(FLock);
      if (--FPending == 0) FDone.notify_one();
    }
  }

  std::mutex FRunLock;
  // Guards the slots' runs, the run's fields and the count of bands pending.
  std::mutex FLock;
  std::condition_variable FDone;
  std::vector<std::unique_ptr<TSlot>> FSlots;
  std::vector<std::thread> FThreads;
  bool FStop = false;
  uint64_t FRun = 0;
  int FPending = 0;
  const TRowBandWork* FWork = nullptr;
  int FRowCount = 0;
  int FWorkers = 0;
  std::vector<std::exception_ptr>* FFailures = nullptr;
  std::atomic<int> FThreadCount{0};
  std::atomic<uint64_t> FWakeups{0};
};

std::atomic<uint64_t> gDispatches{0};

}  // namespace

bool RunRowBandsOnCrew(int workers, int rowCount, const TRowBandWork& work) {
  if (workers < 1 || rowCount < workers) return false;
  gDispatches.fetch_add(1);
  return TRowBandCrew::Get().TryRun(workers, rowCount, work);
}

TRowBandCrewCounts RowBandCrewCounts() {
  TRowBandCrew& crew = TRowBandCrew::Get();
  return TRowBandCrewCounts{gDispatches.load(), crew.Wakeups(), crew.ThreadCount()};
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
