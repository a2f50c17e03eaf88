#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "hang_limit.h"
#include "platform/rtl/row_bands.h"
#include "platform/rtl/threads.h"

namespace {

// A thread whose body is a lambda, so each test states what it does.
class TLambdaThread : public TThread {
public:
  TLambdaThread(bool suspended, std::function<void(TLambdaThread*)> body)
      : TThread(suspended), FBody(std::move(body)) {}
  ~TLambdaThread() override {
    TThread::Terminate();
    if (FGone) FGone->SetEvent();
  }
  using TThread::Queue;
  using TThread::SetReturnValue;
  using TThread::Synchronize;
  TEvent* FGone = nullptr;

protected:
  void Execute() override { FBody(this); }

private:
  std::function<void(TLambdaThread*)> FBody;
};

constexpr uint32_t kLongEnough = 20000;  // a bound against hanging, never expected to pass

}  // namespace

TEST(Thread, RunsTerminatesAndReturnsItsValue) {
  TSimpleEvent running;
  auto* t = TThread::New<TLambdaThread>(false, [&](TLambdaThread* self) {
    running.SetEvent();
    while (!self->Terminated()) std::this_thread::yield();
    self->SetReturnValue(42);
  });
  EXPECT_FALSE(t->Suspended());
  ASSERT_EQ(running.WaitFor(kLongEnough), wrSignaled);
  t->Terminate();
  EXPECT_EQ(t->WaitFor(), 42);
  EXPECT_TRUE(t->Finished());
  EXPECT_EQ(t->FatalException(), nullptr);
  EXPECT_THROW(t->Start(), EThread);
  delete t;
}

TEST(Thread, SuspendedThreadRunsOnlyWhenStarted) {
  std::atomic<int> runs{0};
  // Terminated before it ran: Execute is skipped altogether.
  TLambdaThread early(true, [&](TLambdaThread*) { ++runs; });
  early.Terminate();
  early.Start();
  early.WaitFor();
  {
    TLambdaThread never(true, [&](TLambdaThread*) { ++runs; });
    EXPECT_TRUE(never.Suspended());
    EXPECT_THROW(never.WaitFor(), EThread);
  }
  EXPECT_EQ(runs, 0);
  TLambdaThread t(true, [&](TLambdaThread*) { ++runs; });
  t.Start();
  t.WaitFor();
  EXPECT_EQ(runs, 1);
}

TEST(Thread, ExceptionInExecuteIsKept) {
  TLambdaThread t(true, [](TLambdaThread*) { throw EInvalidGraphic("bad picture"); });
  t.Start();
  t.WaitFor();
  ASSERT_NE(t.FatalException(), nullptr);
  EXPECT_EQ(t.FatalException()->Message(), "bad picture");
  EXPECT_THROW(std::rethrow_exception(t.FatalExceptionPtr()), EInvalidGraphic);
}

TEST(Thread, SynchronizeRunsOnTheMainThreadWhileItWaits) {
  std::vector<std::thread::id> where;
  std::vector<std::string> order;
  TLambdaThread t(true, [&](TLambdaThread* self) {
    self->Synchronize([&] {
      where.push_back(std::this_thread::get_id());
      order.push_back("sync");
    });
    try {
      self->Synchronize([] { throw EConvertError("from main"); });
    } catch (const EConvertError& e) {
      order.push_back(std::string("caught ") + e.Message());
    }
  });
  t.OnTerminate = [&](TObject* sender) {
    EXPECT_EQ(sender, &t);
    where.push_back(std::this_thread::get_id());
    order.push_back("terminate");
  };
  t.Start();
  t.WaitFor();  // the main thread drains the queue meanwhile
  EXPECT_EQ(order, (std::vector<std::string>{"sync", "caught from main", "terminate"}));
  ASSERT_EQ(where.size(), 2u);
  EXPECT_EQ(where[0], MainThreadID());
  EXPECT_EQ(where[1], MainThreadID());
}

TEST(Thread, QueuedWorkWaitsForCheckSynchronize) {
  std::vector<int> got;
  TSimpleEvent queued;
  int wakes = 0;
  std::atomic<int> wakesSeen{0};
  SetWakeMainThread([&] { ++wakesSeen; });
  TLambdaThread t(true, [&](TLambdaThread* self) {
    for (int i = 1; i <= 3; ++i) self->Queue([&got, i] { got.push_back(i); });
    queued.SetEvent();
  });
  t.Start();
  ASSERT_EQ(queued.WaitFor(kLongEnough), wrSignaled);
  EXPECT_TRUE(got.empty());
  EXPECT_TRUE(CheckSynchronize());
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
  t.WaitFor();
  EXPECT_FALSE(CheckSynchronize());
  SetWakeMainThread(nullptr);
  wakes = wakesSeen;
  EXPECT_GE(wakes, 3);

  // Off the main thread CheckSynchronize refuses.
  TLambdaThread other(true, [](TLambdaThread*) { EXPECT_THROW(CheckSynchronize(), EThread); });
  other.Start();
  other.WaitFor();
}

TEST(Thread, QueuedWorkOfAFreedThreadIsDropped) {
  bool ran = false;
  TSimpleEvent queued;
  {
    auto t = std::make_unique<TLambdaThread>(true, [&](TLambdaThread* self) {
      self->Queue([&] { ran = true; });
      queued.SetEvent();
    });
    t->Start();
    ASSERT_EQ(queued.WaitFor(kLongEnough), wrSignaled);
    while (!t->Finished()) std::this_thread::yield();
  }
  // Its work must not run once the thread object is gone.
  CheckSynchronize();
  EXPECT_FALSE(ran);
}

TEST(Thread, DeletingARunningThreadStopsItFirst) {
  // The body uses its object until told to stop; deleting must wait for that.
  TSimpleEvent running;
  auto* t = new TLambdaThread(true, [&](TLambdaThread* self) {
    running.SetEvent();
    while (!self->Terminated()) std::this_thread::yield();
    self->SetReturnValue(1);
  });
  t->Start();
  ASSERT_EQ(running.WaitFor(kLongEnough), wrSignaled);
  delete t;
  // Deleted before it ever got going: nothing is left running either.
  std::unique_ptr<TLambdaThread> quick(TThread::New<TLambdaThread>(false, [](TLambdaThread* self) {
    while (!self->Terminated()) std::this_thread::yield();
  }));
}

TEST(Thread, FreeOnTerminateDeletesItself) {
  TSimpleEvent gone;
  auto* t = new TLambdaThread(true, [](TLambdaThread*) {});
  t->FGone = &gone;
  t->SetFreeOnTerminate(true);
  EXPECT_THROW(t->WaitFor(), EThread);  // not started yet, and it would free itself
  t->Start();
  EXPECT_EQ(gone.WaitFor(kLongEnough), wrSignaled);
}

// The name a thread gives itself is what the process lists show of it: the
// system holds 15 characters, and a longer name shows as its first 15 rather
// than leaving the thread with the program's name.
TEST(Thread, NamesItselfForDebugging) {
  const struct {
    const char* name;
    const char* shown;
  } cases[] = {
      {"opener watch", "opener watch"},
      {"fifteen-chars-x", "fifteen-chars-x"},
      {"a name longer than fifteen", "a name longer t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string shown;
    std::thread([&] {
      TThread::NameThreadForDebugging(c.name);
      std::ifstream comm("/proc/thread-self/comm");
      std::getline(comm, shown);
    }).join();
    EXPECT_EQ(shown, c.shown);
  }
}

TEST(Event, ManualAndAutoReset) {
  TEvent manual(true, false);
  EXPECT_EQ(manual.WaitFor(0), wrTimeout);
  manual.SetEvent();
  EXPECT_EQ(manual.WaitFor(0), wrSignaled);
  EXPECT_EQ(manual.WaitFor(0), wrSignaled);  // stays signalled
  manual.ResetEvent();
  EXPECT_EQ(manual.WaitFor(1), wrTimeout);

  TEvent autoReset(false, true);
  EXPECT_EQ(autoReset.WaitFor(0), wrSignaled);
  EXPECT_EQ(autoReset.WaitFor(0), wrTimeout);  // let one waiter through

  // Wakes a waiter on another thread.
  TEvent go(false, false);
  std::atomic<bool> woke{false};
  TLambdaThread t(true, [&](TLambdaThread*) { woke = go.WaitFor(kLongEnough) == wrSignaled; });
  t.Start();
  go.SetEvent();
  t.WaitFor();
  EXPECT_TRUE(woke);
}

TEST(CriticalSection, ReentersAndExcludesOthers) {
  TCriticalSection cs;
  cs.Enter();
  EXPECT_TRUE(cs.TryEnter());  // the same thread may take it again
  std::atomic<int> otherGot{-1};
  TLambdaThread t(true, [&](TLambdaThread*) {
    otherGot = cs.TryEnter() ? 1 : 0;
    if (otherGot == 1) cs.Leave();
  });
  t.Start();
  t.WaitFor();
  EXPECT_EQ(otherGot, 0);
  cs.Leave();
  cs.Leave();

  int counter = 0;
  std::vector<std::unique_ptr<TLambdaThread>> workers;
  for (int i = 0; i < 4; ++i) {
    workers.push_back(std::make_unique<TLambdaThread>(true, [&](TLambdaThread*) {
      for (int k = 0; k < 10000; ++k) {
        cs.Acquire();
        ++counter;
        cs.Release();
      }
    }));
    workers.back()->Start();
  }
  for (auto& w : workers) w->WaitFor();
  EXPECT_EQ(counter, 40000);
}

// A copy is shared among threads only when it is big enough to be worth them;
// either way every row is done exactly once, small copies on the caller's thread.
TEST(RowBands, CopyBandsCoverEveryRowOnceAndSmallCopiesStayOnTheCaller) {
  struct Case {
    size_t bytes;
    int rows, processors;
    bool threaded;
  } cases[] = {
      {size_t(100) << 10, 500, 8, false},  // under a quarter megabyte a worker
      {size_t(8) << 20, 1, 8, false},      // one row cannot be split
      {size_t(8) << 20, 1080, 1, false},   // one processor
      {size_t(8) << 20, 1080, 3, true},    {size_t(8) << 20, 7, 8, true},
      {size_t(600) << 10, 1000, 8, true},  // worth two workers
  };
  for (const Case& c : cases) {
    RowBandProcessorOverride = c.processors;
    std::vector<std::atomic<int>> done(static_cast<size_t>(c.rows));
    std::atomic<int> calls{0}, elsewhere{0};
    const auto caller = std::this_thread::get_id();
    RunCopyBands(c.bytes, c.rows, [&](int first, int last) {
      ++calls;
      if (std::this_thread::get_id() != caller) ++elsewhere;
      for (int y = first; y <= last; ++y) ++done[size_t(y)];
    });
    RowBandProcessorOverride = 0;
    for (int y = 0; y < c.rows; ++y) EXPECT_EQ(done[size_t(y)].load(), 1) << c.rows << " rows, row " << y;
    EXPECT_EQ(elsewhere > 0, c.threaded) << c.bytes << " bytes over " << c.rows << " rows";
    if (!c.threaded) {
      EXPECT_EQ(calls.load(), 1);
    }
  }
}

// The parked threads sleep between runs: a run stirs exactly the workers it
// needs, once each (every parked thread looked for every run before, eight
// threads spinning on sched_yield at each step of a view's outline), and once
// the runs stop every thread goes to sleep and stays asleep while nothing is
// asked of it.
TEST(RowBands, ParkedThreadsWakeOnlyForTheBandsTheyAreGivenAndThenSleep) {
  for (int workers : {3, 8, 2, 8, 5, 1}) {
    const TRowBandCrewCounts before = RowBandCrewCounts();
    std::vector<std::atomic<int>> done(100);
    ASSERT_TRUE(RunRowBandsOnCrew(workers, 100, [&](int first, int last, int) {
      for (int y = first; y <= last; ++y) ++done[size_t(y)];
    }));
    const TRowBandCrewCounts after = RowBandCrewCounts();
    for (int y = 0; y < 100; ++y) EXPECT_EQ(done[size_t(y)].load(), 1) << workers << " workers, row " << y;
    EXPECT_EQ(after.dispatches - before.dispatches, 1u);
    EXPECT_EQ(after.wakeups - before.wakeups, uint64_t(workers)) << workers << " workers";
    EXPECT_GE(after.threads, workers);
  }
  // Asleep soon after the last run (the bound only keeps a fault from hanging).
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (RowBandCrewCounts().asleep < RowBandCrewCounts().threads && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const TRowBandCrewCounts rested = RowBandCrewCounts();
  EXPECT_EQ(rested.asleep, rested.threads);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const TRowBandCrewCounts later = RowBandCrewCounts();
  EXPECT_EQ(later.wakeups, rested.wakeups);
  EXPECT_EQ(later.asleep, later.threads);
}

// Many runs from several threads at once, each given at a moment the parked
// threads are busy, watching or falling asleep (pauses around their watch
// time): every run that is taken does each row once and none is lost (a
// missed wake-up leaves a caller waiting for ever), a band that fails hands
// its exception to its caller and the crew goes on, and a band that asks for
// bands of its own is told the crew is busy.
TEST(RowBands, ManyRunsFromSeveralThreadsDoEveryRowOnce) {
  constexpr int kCallers = 3, kRuns = 400;
  std::atomic<int> taken{0}, mismatched{0}, nestedTaken{0}, wrongFailures{0};
  auto caller = [&](int seed) {
    uint32_t state = uint32_t(seed) * 2654435761u + 1;
    auto next = [&state] {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      return state;
    };
    for (int run = 0; run < kRuns; ++run) {
      const int workers = 1 + int(next() % 10);
      const int rows = workers + int(next() % 150);
      const int kind = int(next() % 6);  // 0: a band fails; 1: a band asks for bands
      const int failing = int(next() % uint32_t(workers));
      std::vector<std::atomic<int>> done(static_cast<size_t>(rows));
      bool ran = false, failed = false;
      try {
        ran = RunRowBandsOnCrew(workers, rows, [&](int first, int last, int worker) {
          if (kind == 1 && RunRowBandsOnCrew(1, 4, [](int, int, int) {})) ++nestedTaken;
          for (int y = first; y <= last; ++y) ++done[size_t(y)];
          if (kind == 0 && worker == failing) throw std::runtime_error("band");
        });
      } catch (const std::runtime_error&) {
        ran = failed = true;
      }
      if (ran) {
        ++taken;
        if (failed != (kind == 0)) ++wrongFailures;
        for (int y = 0; y < rows; ++y) mismatched += done[size_t(y)].load() != 1;
      }
      switch (next() % 5) {
        case 0: break;
        case 1: std::this_thread::sleep_for(std::chrono::microseconds(150)); break;
        case 2: std::this_thread::sleep_for(std::chrono::microseconds(250)); break;
        case 3: std::this_thread::sleep_for(std::chrono::milliseconds(1)); break;
        default: std::this_thread::yield();
      }
    }
  };
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c) callers.emplace_back(caller, c + 1);
  for (std::thread& t : callers) t.join();
  EXPECT_GT(taken.load(), 0);
  EXPECT_EQ(mismatched.load(), 0);
  EXPECT_EQ(wrongFailures.load(), 0);
  EXPECT_EQ(nestedTaken.load(), 0);
  // Alone, every run is taken.
  for (int workers = 1; workers <= 9; ++workers) EXPECT_TRUE(RunRowBandsOnCrew(workers, 20, [](int, int, int) {}));
}

namespace {

std::atomic<int> gRunsBeforeExit{0};

// Runs one test of this program alone in a fresh process (a forked copy of
// this one would hold parked threads that are not there) with the variable
// given set: its exit status, 128 + the signal that ended it, or -1 when it
// was still running at the hang limit (it is killed then).
int RunAloneWithinHangLimit(const std::string& test, const char* variable) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string filter = "--gtest_filter=" + test;
  const pid_t child = ::fork();
  if (child == 0) {
    const int quiet = ::open("/dev/null", O_WRONLY);
    if (quiet >= 0) {
      ::dup2(quiet, STDOUT_FILENO);
      ::dup2(quiet, STDERR_FILENO);
    }
    ::setenv(variable, "1", 1);
    ::execl(self.c_str(), self.c_str(), filter.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return child < 0 ? -2 : qvtest::WaitChildWithinHangLimit(child);
}

}  // namespace

// Run alone by the test below: a second thread gives the parked threads one
// run after another while the main thread ends the program through exit().
TEST(RowBandsAtExit, EndingWhileAnotherThreadGivesRuns) {
  if (!std::getenv("QV_ROW_BANDS_AT_EXIT")) GTEST_SKIP() << "runs only as the child of TheProgramEndsWhileAnotherThreadGivesRuns";
  std::thread([] {
    for (;;) {
      RunRowBandsOnCrew(8, 64, [](int, int, int) {});
      gRunsBeforeExit.fetch_add(1);
    }
  }).detach();
  while (gRunsBeforeExit.load() < 20) std::this_thread::yield();
  std::exit(0);
}

// The program ends while another thread (a load's, a thumbnail's) is giving
// the parked threads runs: it ends, with the status it gave, however the runs
// and the end meet. (The crew was taken apart at exit: a run given then
// waited for good for workers that had left, and the ending thread for it.)
// A few times, as the moment the end comes differs from one to the next.
TEST(RowBands, TheProgramEndsWhileAnotherThreadGivesRuns) {
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(RunAloneWithinHangLimit("RowBandsAtExit.EndingWhileAnotherThreadGivesRuns", "QV_ROW_BANDS_AT_EXIT"), 0)
        << "-1: still running at the hang limit";
    if (HasFailure()) break;
  }
}

// A process forked after the parked threads were made has none of them (fork
// copies the calling thread alone): it is told its runs are not taken, and a
// copy in bands is done on its own thread, every row once. (Its runs waited
// for good for threads that were not there.)
TEST(RowBands, AProcessForkedAfterTheThreadsWereMadeDoesItsRowsItself) {
  ASSERT_TRUE(RunRowBandsOnCrew(4, 40, [](int, int, int) {}));
  const pid_t child = ::fork();
  if (child == 0) {
    const bool refused = !RunRowBandsOnCrew(4, 40, [](int, int, int) {});
    RowBandProcessorOverride = 4;
    std::vector<int> done(1000, 0);
    RunCopyBands(size_t(64) << 20, int(done.size()), [&](int first, int last) {
      for (int row = first; row <= last; ++row) ++done[size_t(row)];
    });
    const bool once = std::all_of(done.begin(), done.end(), [](int n) { return n == 1; });
    ::_exit(refused && once ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  EXPECT_EQ(qvtest::WaitChildWithinHangLimit(child), 0) << "-1: still running at the hang limit";
  // The process that made them still has them.
  EXPECT_TRUE(RunRowBandsOnCrew(4, 40, [](int, int, int) {}));
}
