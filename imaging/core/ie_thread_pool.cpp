/*
 * Runs a pass over a bitmap's rows split into consecutive bands, one band per worker.
 * TIEThreadPool owns threads that start when added and are joined by WaitAll, which rethrows the
 * first worker's exception. IERunRowBands runs a single band inline, uses the parked crew when
 * RunRowBandsOnCrew accepts the run, and otherwise falls back to a pool of its own.
 * IERunRowBandsFromCaller starts plain std::threads for bands 1 and up and runs band 0 itself.
 */
#include "imaging/core/ie_thread_pool.h"

#include <algorithm>
#include <exception>
#include <thread>

#include "imaging/core/ie_startup.h"
#include "platform/rtl/row_bands.h"

TIEThreadPool::~TIEThreadPool() {
  try {
    WaitAll();
  } catch (...) {
    // Already joined; nobody is left to tell.
  }
}

void TIEThreadPool::Add(std::unique_ptr<TThread> thread) {
  if (!thread) return;
  TThread* t = thread.get();
  FThreads.push_back(std::move(thread));
  // Started only after the vector owns it: if push_back throws, the thread is freed before it ever
  // runs, so nothing is left running unjoined.
  t->Resume();
}

void TIEThreadPool::WaitAll() {
  std::exception_ptr first;
  // Moved out first, so the pool is empty even when the rethrow below leaves early; a thread still
  // suspended was never started and is not waited for.
  std::vector<std::unique_ptr<TThread>> threads = std::move(FThreads);
  FThreads.clear();
  for (auto& t : threads) {
    if (!t->Suspended()) t->WaitFor();
    if (!first && t->FatalExceptionPtr()) first = t->FatalExceptionPtr();
    t.reset();
  }
  if (first) std::rethrow_exception(first);
}

int IEWorkerCountOverride = 0;

namespace {

class TIERowBandThread : public TThread {
public:
  using Work = std::function<void(int, int, int)>;
  TIERowBandThread(const Work& work, int first, int last, int worker)
      : TThread(true), FWork(work), FFirst(first), FLast(last), FWorker(worker) {}

protected:
  void Execute() override { FWork(FFirst, FLast, FWorker); }

private:
  // A reference to the caller's function, which stays alive because IERunRowBands joins every
  // thread in pool.WaitAll before it returns.
  const Work& FWork;
  int FFirst;
  int FLast;
  int FWorker;
};

}  // namespace

int IERowBandWorkers(int rowCount, bool fileBacked) {
  if (rowCount <= 1 || fileBacked) return 1;
  const int wanted = IEWorkerCountOverride > 0 ? IEWorkerCountOverride : GetProcessorCoreCount();
  // Example: 3 rows on 8 cores give 3 workers with one row each.
  return std::clamp(wanted, 1, rowCount);
}

void IERunRowBands(int rowCount, bool fileBacked, const std::function<void(int, int, int)>& work) {
  if (rowCount <= 0) return;
  const int workers = IERowBandWorkers(rowCount, fileBacked);
  if (workers == 1) {
    work(0, rowCount - 1, 0);
    return;
  }
  if (RunRowBandsOnCrew(workers, rowCount, work)) return;
  // The parked threads are busy (a band that starts bands of its own, or
  // another thread's run): this run gets threads of its own.
  TIEThreadPool pool;
  for (int i = 0; i < workers; ++i) {
    int first = 0, last = 0;
    RowBand(rowCount, workers, i, first, last);
    pool.Add(std::make_unique<TIERowBandThread>(work, first, last, i));
  }
  pool.WaitAll();
}

void IERunRowBands(int rowCount, bool fileBacked, const std::function<void(int firstRow, int lastRow)>& work) {
  IERunRowBands(rowCount, fileBacked, [&work](int first, int last, int) { work(first, last); });
}

void IERunRowBandsFromCaller(int rowCount, bool fileBacked, const std::function<void(int, int, int)>& work) {
  if (rowCount <= 0) return;
  const int workers = IERowBandWorkers(rowCount, fileBacked);
  std::vector<std::exception_ptr> failures(static_cast<size_t>(workers));
  // Each band writes only its own slot of failures, so the threads share no written state.
  const auto runBand = [&](int index) {
    int first = 0, last = 0;
    RowBand(rowCount, workers, index, first, last);
    try {
      work(first, last, index);
    } catch (...) {
      failures[size_t(index)] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  std::vector<int> here{0};
  threads.reserve(static_cast<size_t>(workers));
  // Reserved so that the push_back inside the catch below needs no allocation.
  here.reserve(static_cast<size_t>(workers));
  for (int i = 1; i < workers; ++i) {
    try {
      threads.emplace_back(runBand, i);
    } catch (...) {
      // No thread to be had (system_error) or no memory for one (bad_alloc).
      here.push_back(i);
    }
  }
  for (int i : here) runBand(i);
  for (std::thread& t : threads) t.join();
  // Rethrown only after every thread is joined; the failing band with the lowest index wins.
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
}
