#include "platform/rtl/row_bands.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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

// A worker that has done its band watches its slot this long for the next
// run before it sleeps: a frame of a view is drawn in a few runs up to a
// couple of hundred microseconds apart, and waking sleeping threads costs
// more than such a run (on an eight-core virtual machine a run of eight given
// right after the last took about 20 us with watching workers and 90 with
// sleeping ones; a view scrolled at 100 % drew its frames in twice the time
// when the workers watched for 50 us only).
constexpr auto kWatchTime = std::chrono::microseconds(200);

// While watching, the processor goes to any other thread that wants it: the
// thread that gave the run goes on with its own work when the run ends, and
// must not wait behind the crew's watching (spinning on the processor
// instead made every run several times slower on a loaded machine).
inline void CpuRelax() { std::this_thread::yield(); }

// Set in a process forked from one that made the crew below: it has the
// crew's memory but none of its threads (fork copies the calling thread
// alone), so a run given there would wait for good for bands nobody takes.
// Its runs are refused, and the callers do their rows themselves.
std::atomic<bool> gCrewLeftBehind{false};

// The parked threads. Each has a slot of its own, and a run wakes exactly the
// workers it needs. A worker that has finished its band watches its slot a
// moment and then sleeps on it until a run is given to it, so threads between
// runs take no processor time and make no system calls. (Every parked thread
// used to watch for half a millisecond after every run, its own or not,
// which with a view's outline animation handing out runs five times a second
// kept eight threads yielding the processor while the program did nothing.)
// One run at a time uses the crew; a run that finds it busy is told so.
// The crew outlives every caller: it is made on first use and never
// destroyed, its threads ending with the process. The loading and thumbnail
// threads resample too, and one of them may give a run while the program
// ends; a crew that exit took apart left such a run waiting for good (its
// workers gone without their bands), the ending thread waiting on it, and a
// run given after that writing into freed slots.
class TRowBandCrew {
public:
  static TRowBandCrew& Get() {
    static TRowBandCrew* const crew = [] {
      ::pthread_atfork(nullptr, nullptr, [] { gCrewLeftBehind.store(true, std::memory_order_relaxed); });
      return new TRowBandCrew;
    }();
    return *crew;
  }

  ~TRowBandCrew() = delete;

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
    // The run's fields are written before its number is given to the slots,
    // which publishes them to the workers.
    FWork = &work;
    FRowCount = rowCount;
    FWorkers = workers;
    FFailures = &failures;
    FPending.store(workers);
    ++FRun;
    for (int i = 0; i < workers; ++i) FSlots[size_t(i)]->run.store(FRun, std::memory_order_release);
    {
      // A worker decides to sleep under the lock after looking at its slot,
      // so one that is asleep (or about to be) is seen here and woken.
      std::lock_guard<std::mutex> guard(FLock);
      for (int i = 0; i < workers; ++i)
        if (FSlots[size_t(i)]->sleeping) FSlots[size_t(i)]->wake.notify_one();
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

  int ThreadCount() const { return FThreadCount.load(); }
  uint64_t Wakeups() const { return FWakeups.load(); }
  int Asleep() const { return FAsleep.load(); }

private:
  struct TSlot {
    std::atomic<uint64_t> run{0};  // the last run given to this worker
    bool sleeping = false;         // under FLock
    std::condition_variable wake;
  };

  // The next run given to the slot after `seen`.
  uint64_t NextRun(TSlot& slot, uint64_t seen) {
    const auto since = std::chrono::steady_clock::now();
    for (int look = 1;; ++look) {
      const uint64_t now = slot.run.load(std::memory_order_acquire);
      if (now != seen) return now;
      if (look % 8 == 0 && std::chrono::steady_clock::now() - since > kWatchTime) break;
      CpuRelax();
    }
    std::unique_lock<std::mutex> guard(FLock);
    if (slot.run.load(std::memory_order_acquire) == seen) {
      slot.sleeping = true;
      FAsleep.fetch_add(1);
      slot.wake.wait(guard, [&] { return slot.run.load(std::memory_order_acquire) != seen; });
      FAsleep.fetch_sub(1);
      slot.sleeping = false;
    }
    return slot.run.load(std::memory_order_acquire);
  }

  void Serve(int index, TSlot& slot) {
    uint64_t seen = 0;
    for (;;) {
      seen = NextRun(slot, seen);
      FWakeups.fetch_add(1);
      int first = 0, last = 0;
      RowBand(FRowCount, FWorkers, index, first, last);
      try {
        (*FWork)(first, last, index);
      } catch (...) {
        (*FFailures)[size_t(index)] = std::current_exception();
      }
      if (FPending.fetch_sub(1) == 1) {
        std::lock_guard<std::mutex> guard(FLock);
        FDone.notify_one();
      }
    }
  }

  std::mutex FRunLock;
  // Sleeping and waking: the slots' sleeping flags and the caller's wait.
  std::mutex FLock;
  std::condition_variable FDone;
  std::vector<std::unique_ptr<TSlot>> FSlots;
  std::vector<std::thread> FThreads;
  uint64_t FRun = 0;
  std::atomic<int> FPending{0};
  // Fields of the run given out, read by its workers only.
  const TRowBandWork* FWork = nullptr;
  int FRowCount = 0;
  int FWorkers = 0;
  std::vector<std::exception_ptr>* FFailures = nullptr;
  std::atomic<int> FThreadCount{0};
  std::atomic<uint64_t> FWakeups{0};
  std::atomic<int> FAsleep{0};
};

std::atomic<uint64_t> gDispatches{0};

}  // namespace

bool RunRowBandsOnCrew(int workers, int rowCount, const TRowBandWork& work) {
  if (workers < 1 || rowCount < workers) return false;
  gDispatches.fetch_add(1);
  TRowBandCrew& crew = TRowBandCrew::Get();
  return !gCrewLeftBehind.load(std::memory_order_relaxed) && crew.TryRun(workers, rowCount, work);
}

TRowBandCrewCounts RowBandCrewCounts() {
  TRowBandCrew& crew = TRowBandCrew::Get();
  return TRowBandCrewCounts{gDispatches.load(), crew.Wakeups(), crew.ThreadCount(), crew.Asleep()};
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
