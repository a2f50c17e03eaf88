#include "app/background_copy.h"

#include <cstdlib>
#include <utility>

#include "platform/rtl/fork_count.h"
#include "platform/rtl/threads.h"

TBackgroundCopy::TBackgroundCopy(std::unique_ptr<TIEClipboardCopy> copy)
    : FCopy(std::move(copy)), FForks(ForksSinceStart()) {
  if (FCopy->Made()) return;
  Running().push_back(this);
  try {
    FThread = std::thread([copy = FCopy.get()] {
      TThread::NameThreadForDebugging(kCopyThreadName);
      copy->Make();
    });
  } catch (...) {
    // No thread to be had: the window makes it, as it did before.
    std::erase(Running(), this);
    FCopy->Make();
  }
}

TBackgroundCopy::~TBackgroundCopy() {
  std::erase(Running(), this);
  Finish();
}

void TBackgroundCopy::Finish() {
  if (FThread.joinable()) FThread.join();
}

// When the X server goes away, Qt ends the program through exit() from inside
// its loop: the main window is never destroyed, and a copy's thread left
// running would go on writing into the clipboard's blocks and its store while
// exit() destroys what they stand on. The exit handler, registered with the
// first copy, after those were made, waits for the copies under way (one
// copy of the pixels at most) before they go. A copy of the process made by
// fork has none of the threads of the copies it took over.
std::vector<TBackgroundCopy*>& TBackgroundCopy::Running() {
  static auto* const running = [] {
    std::atexit([] {
      for (TBackgroundCopy* copy : Running())
        if (copy->FForks == ForksSinceStart()) copy->Finish();
    });
    return new std::vector<TBackgroundCopy*>;
  }();
  return *running;
}
