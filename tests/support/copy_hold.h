#pragma once
// Holds the copies to the clipboard made on other threads (a Ctrl+C's
// pixels) where they start to read the picture, until the test lets them go,
// to see what the window does meanwhile; counts those made on the thread that
// set the hold, which nothing holds.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "imaging/core/ie_clipboard_copy.h"

namespace qvtest {

class TCopyHold {
public:
  TCopyHold() : FCaller(std::this_thread::get_id()) {
    IEClipboardCopyHook = [this] {
      std::unique_lock<std::mutex> lock(FLock);
      if (std::this_thread::get_id() == FCaller) {
        ++FOnCaller;
        return;
      }
      ++FInside;
      ++FHeld;
      FChanged.notify_all();
      // Let go after a minute at most: a window that waits for the copy itself
      // (the fault the hold is there to show) is not held for ever.
      FChanged.wait_for(lock, std::chrono::seconds(60), [&] { return FLet; });
      --FInside;
      FChanged.notify_all();
    };
  }
  // Lets every copy go, and waits for them to leave the hold before it goes.
  ~TCopyHold() {
    LetGo();
    std::unique_lock<std::mutex> lock(FLock);
    FChanged.wait(lock, [&] { return FInside == 0; });
    IEClipboardCopyHook = nullptr;
  }
  TCopyHold(const TCopyHold&) = delete;
  TCopyHold& operator=(const TCopyHold&) = delete;

  void LetGo() {
    std::lock_guard<std::mutex> lock(FLock);
    FLet = true;
    FChanged.notify_all();
  }
  // Waits (a minute at most) until a copy is held; false when none came.
  bool Holding() {
    std::unique_lock<std::mutex> lock(FLock);
    return FChanged.wait_for(lock, std::chrono::seconds(60), [&] { return FInside > 0; });
  }
  // Copies held so far, and copies made on the thread that set the hold.
  int Held() {
    std::lock_guard<std::mutex> lock(FLock);
    return FHeld;
  }
  int OnCaller() {
    std::lock_guard<std::mutex> lock(FLock);
    return FOnCaller;
  }

private:
  const std::thread::id FCaller;
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FLet = false;
  int FInside = 0, FHeld = 0, FOnCaller = 0;
};

}  // namespace qvtest
