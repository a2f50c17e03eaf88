// Work that another thread queues for the main thread (a stop signal's
// forwarder, an opener's watcher, a worker) wakes the loop of the back end in
// use. Such a wake comes at any moment: also while the main thread replaces
// the back end, or after the program's end has removed it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/rtl/threads.h"
#include "ui_test_support.h"

// The test's back ends keep their memory after their end (see below), which
// GCC takes for a delete that does not match its new.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

std::atomic<int> gWakesInDestroyedBackEnds{0};

// A back end that counts its wakes and notes one that is still running when
// it is destroyed. Its memory is kept until the test ends, so that a wake
// reaching it after its end is counted instead of touching freed memory.
class TCountingBackend : public THeadlessBackend {
public:
  ~TCountingBackend() override {
    FGone = true;
    // A wake in progress now runs on a back end that is going.
    if (FInWake.load() > 0) ++gWakesInDestroyedBackEnds;
  }
  void Wake() override {
    ++FInWake;
    if (FGone) ++gWakesInDestroyedBackEnds;
    THeadlessBackend::Wake();
    // A wake takes a moment (Qt's writes to its event descriptor).
    for (int i = 0; i < 20; ++i) std::this_thread::yield();
    ++FWoken;
    --FInWake;
  }
  int Woken() const { return FWoken.load(); }

  static void* operator new(size_t size) {
    void* memory = std::malloc(size);
    if (!memory) throw std::bad_alloc();
    return memory;
  }
  static void operator delete(void* memory) {
    std::lock_guard<std::mutex> lock(KeptLock());
    Kept().push_back(memory);
  }
  static void FreeKept() {
    std::lock_guard<std::mutex> lock(KeptLock());
    for (void* memory : Kept()) std::free(memory);
    Kept().clear();
  }

private:
  static std::vector<void*>& Kept() {
    static std::vector<void*> kept;
    return kept;
  }
  static std::mutex& KeptLock() {
    static std::mutex lock;
    return lock;
  }
  std::atomic<int> FInWake{0}, FWoken{0};
  std::atomic<bool> FGone{false};
};

class UiBackendWake : public UiTest {};

TEST_F(UiBackendWake, AWakeFromAnotherThreadNeverReachesABackEndThatIsGoing) {
  gWakesInDestroyedBackEnds = 0;
  std::atomic<bool> stop{false};
  // Queues work as the forwarder and the watchers do; each queuing wakes the
  // loop through the wake the user interface installed.
  std::thread waker([&] {
    while (!stop.load()) TThread::Queue(nullptr, [] {});
  });
  bool everyBackEndWoken = true;
  for (int round = 0; round < 400 && everyBackEndWoken; ++round) {
    auto made = std::make_unique<TCountingBackend>();
    TCountingBackend* backend = made.get();
    SetUIBackend(std::move(made));
    // Replaced (or removed, as the program's end does) while it is being woken.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (backend->Woken() == 0 && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
    everyBackEndWoken = backend->Woken() > 0;
    CheckSynchronize();
    if (round % 2) SetUIBackend(nullptr);
  }
  stop = true;
  waker.join();
  CheckSynchronize();
  SetUIBackend(nullptr);
  TCountingBackend::FreeKept();
  EXPECT_TRUE(everyBackEndWoken);
  EXPECT_EQ(gWakesInDestroyedBackEnds.load(), 0);
}

}  // namespace
