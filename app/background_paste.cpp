#include "app/background_paste.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/rtl/fork_count.h"
#include "platform/rtl/threads.h"

struct TBackgroundPaste::TShared {
  std::unique_ptr<TIEClipboardPicture> Picture;
  std::shared_ptr<std::atomic<bool>> Stop = std::make_shared<std::atomic<bool>>(false);
  // The thread waits for the pastes given up before it to end (see
  // WaitsForGivenUp), or went on without them (see ReadsBesideGivenUp).
  std::atomic<bool> Waiting{false}, Beside{false};
  uint64_t Id = 0;  // in the list of threads (TRunning)
};

struct TBackgroundPaste::TNews {
  std::function<void(bool)> Done;
};

namespace {

// The paste threads that have not ended, given up or not: the end of the
// program tells them to stop and waits for them (see EndAll), and a paste
// waits for those given up before it. Two locks: Lock keeps the list, held
// for moments only, so that the window's thread, which starts a paste, never
// waits there; EndLock is held by a thread that ends until it is gone (see
// EndsWithThisThread), and taken (first) by whoever waits for threads to end.
struct TRunning {
  struct TThreadEntry {
    uint64_t Id;
    // The count of forks of the process that started the thread (see
    // platform/rtl/fork_count.h): a copy of the process made by fork has none
    // of the threads it took over.
    unsigned Forks;
    std::shared_ptr<std::atomic<bool>> Stop;
  };
  std::mutex EndLock, Lock;
  std::condition_variable Ended;  // with EndLock
  std::vector<TThreadEntry> Threads;
  uint64_t Next = 0;

  int Count(unsigned forks) const {
    return int(std::count_if(Threads.begin(), Threads.end(), [&](const TThreadEntry& e) { return e.Forks == forks; }));
  }
  // Whether a paste started before the one of that id is still running.
  bool Before(uint64_t id, unsigned forks) const {
    return std::any_of(Threads.begin(), Threads.end(), [&](const TThreadEntry& e) { return e.Forks == forks && e.Id < id; });
  }
};

// When the X server goes away, Qt ends the program through exit() from inside
// its loop: the main window, and so its paste, is never destroyed, and a paste
// thread left running would go on writing into the clipboard's store, the
// picture formats' list and the main thread's queue while exit() destroys
// them (a double free, a heap left corrupt). The exit handler, registered with
// the first paste, after those were made, stops the pastes under way or given
// up and waits for them before they go; one that still runs after a while
// (a reader in a step that does not look at the stop) ends the process there,
// without those destructors. A fork taken while a thread holds a lock would
// leave it held in the copy for good: the fork takes them first. Never freed:
// the handler reads it at the end.
TRunning& Running() {
  static auto* const running = [] {
    auto* r = new TRunning;
    const auto unlock = [] {
      Running().Lock.unlock();
      Running().EndLock.unlock();
    };
    AtEachFork(
        [] {
          Running().EndLock.lock();
          Running().Lock.lock();
        },
        unlock, unlock);
    std::atexit([] {
      if (TBackgroundPaste::EndAll(TBackgroundPaste::kEndWait)) return;
      std::fflush(nullptr);
      std::_Exit(EXIT_FAILURE);
    });
    return r;
  }();
  return *running;
}

// How long a paste waits for those given up before it (see GivenUpWait).
std::atomic<std::chrono::milliseconds::rep> givenUpWait{2000};

// A paste starts reading once the pastes given up before it have ended
// (there is one paste under way at a time: every one before it was given
// up). Each holds what its reader decodes, up to a picture's coefficients or
// pixels, gigabytes of a big one; pastes given up in a row would otherwise
// hold them side by side. A reader hears a stop within moments, so the wait
// is short; it is the paste's thread's, never the window's, and a stop (the
// new paste given up too) ends it at once. One that does not hear it (a step
// that looks at no stop, a sender's library stuck in a call) is not waited
// for past GivenUpWait, nor is a thread whose end does not come (it holds
// EndLock until it is gone): the new paste then reads beside it, and it ends
// on its own when it can. Whether the paste went on so.
bool WaitForThoseGivenUp(uint64_t id, const std::atomic<bool>& stop, std::atomic<bool>& waiting) {
  TRunning& r = Running();
  const unsigned forks = ForksSinceStart();
  const auto before = [&] {
    std::lock_guard<std::mutex> list(r.Lock);
    return r.Before(id, forks);
  };
  // The stop is set without a lock (the window's thread takes none to give a
  // paste up): it is looked at now and then, not waited for.
  const auto until = std::chrono::steady_clock::now() + TBackgroundPaste::GivenUpWait();
  const auto waited = [&] { return stop || std::chrono::steady_clock::now() >= until; };
  struct TWaiting {
    std::atomic<bool>& waiting;
    ~TWaiting() { waiting = false; }
  } told{waiting};
  std::unique_lock<std::mutex> end(r.EndLock, std::defer_lock);
  while (!end.try_lock()) {
    if (waited()) return !stop;
    waiting = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  while (before()) {
    if (waited()) return !stop;
    waiting = true;
    r.Ended.wait_for(end, std::chrono::milliseconds(20));
  }
  return false;
}

void Forget(TRunning& r, uint64_t id) {
  std::erase_if(r.Threads, [&](const TRunning::TThreadEntry& e) { return e.Id == id; });
}

// No thread could be had for the paste: nothing under way.
void NeverStarted(uint64_t id) {
  TRunning& r = Running();
  std::lock_guard<std::mutex> end(r.EndLock);
  {
    std::lock_guard<std::mutex> list(r.Lock);
    Forget(r, id);
  }
  r.Ended.notify_all();
}

// The last the paste's thread does. It counts as ended only once it is gone,
// its thread-local state (a reader's buffers and codec states) destroyed too:
// EndLock is held until then, so that the end of the program, which takes
// down whatever those may use, cannot see it ended sooner. That may take a
// while on a busy machine; only those who wait for threads to end take that
// lock, never the window's thread starting a paste.
void EndsWithThisThread(uint64_t id) {
  TRunning& r = Running();
  std::unique_lock<std::mutex> end(r.EndLock);
  {
    std::lock_guard<std::mutex> list(r.Lock);
    Forget(r, id);
  }
  try {
    std::notify_all_at_thread_exit(r.Ended, std::move(end));
  } catch (...) {
    r.Ended.notify_all();  // no memory to wait for the thread's end: told now
  }
}

}  // namespace

TBackgroundPaste::TBackgroundPaste(std::unique_ptr<TIEClipboardPicture> picture, std::function<void(bool)> done)
    : FShared(std::make_shared<TShared>()), FNews(std::make_shared<TNews>()) {
  FShared->Picture = std::move(picture);
  FNews->Done = std::move(done);
  TRunning& running = Running();
  uint64_t id = 0;
  {
    std::lock_guard<std::mutex> lock(running.Lock);
    id = FShared->Id = running.Next++;
    running.Threads.push_back({id, ForksSinceStart(), FShared->Stop});
  }
  // Everything the thread uses is its own to keep: a paste given up goes on
  // to its next look at the stop without the window, which has let go of it.
  auto work = [shared = FShared, news = FNews, id]() mutable {
    TThread::NameThreadForDebugging(kPasteThreadName);
    bool read = false;
    try {
      shared->Beside = WaitForThoseGivenUp(id, *shared->Stop, shared->Waiting);
      // Given up while it waited: nothing of it is fetched or decoded.
      if (!*shared->Stop) read = shared->Picture->Read(shared->Stop.get());
    } catch (...) {
      read = false;  // memory running out for the picture among it
    }
    try {
      TThread::Queue(nullptr, [news, read] {
        // Taken out first: done may give the paste up, and this with it.
        const std::function<void(bool)> tell = std::exchange(news->Done, nullptr);
        if (tell) tell(read);
      });
    } catch (...) {
      // No memory to tell it: the window hears of no picture, as of none read.
    }
    // A paste given up lets go of its picture here, and only then counts as
    // ended: nothing of it is left for the end of the program to take down.
    news.reset();
    shared.reset();
    EndsWithThisThread(id);
  };
  try {
    std::thread(std::move(work)).detach();
  } catch (...) {
    NeverStarted(id);
    throw;
  }
}

TBackgroundPaste::~TBackgroundPaste() {
  FNews->Done = nullptr;
  *FShared->Stop = true;
}

bool TBackgroundPaste::WaitsForGivenUp() const { return FShared->Waiting; }

bool TBackgroundPaste::ReadsBesideGivenUp() const {
  if (!FShared->Beside) return false;
  TRunning& r = Running();
  std::lock_guard<std::mutex> list(r.Lock);
  return r.Before(FShared->Id, ForksSinceStart());
}

std::chrono::milliseconds TBackgroundPaste::GivenUpWait() { return std::chrono::milliseconds(givenUpWait.load()); }

void TBackgroundPaste::SetGivenUpWait(std::chrono::milliseconds wait) { givenUpWait = wait.count(); }

DWORD TBackgroundPaste::Sequence() const { return FShared->Picture->Sequence(); }

TIEBitmap& TBackgroundPaste::Picture() { return FShared->Picture->Picture(); }

const TIEClipboardPicture& TBackgroundPaste::Clipboard() const { return *FShared->Picture; }

int TBackgroundPaste::Threads() {
  TRunning& r = Running();
  // A thread whose end is under way still counts.
  std::lock_guard<std::mutex> end(r.EndLock);
  std::lock_guard<std::mutex> list(r.Lock);
  return r.Count(ForksSinceStart());
}

bool TBackgroundPaste::EndAll(std::chrono::milliseconds within) {
  TRunning& r = Running();
  const unsigned forks = ForksSinceStart();
  std::unique_lock<std::mutex> end(r.EndLock);
  const auto count = [&] {
    std::lock_guard<std::mutex> list(r.Lock);
    for (const TRunning::TThreadEntry& e : r.Threads)
      if (e.Forks == forks) *e.Stop = true;
    return r.Count(forks);
  };
  return r.Ended.wait_for(end, within, [&] { return count() == 0; });
}
