#include "app/background_paste.h"

#include <cstdlib>
#include <utility>

#include "platform/rtl/fork_count.h"
#include "platform/rtl/threads.h"

TBackgroundPaste::TBackgroundPaste(std::unique_ptr<TIEClipboardPicture> picture, std::function<void(bool)> done)
    : FPicture(std::move(picture)), FNews(std::make_shared<TNews>()), FForks(ForksSinceStart()) {
  FNews->Done = std::move(done);
  auto work = [this, news = FNews] {
    TThread::NameThreadForDebugging(kPasteThreadName);
    bool read = false;
    try {
      read = FPicture->Read(&FStop);
    } catch (...) {
      read = false;  // memory running out for the picture among it
    }
    TThread::Queue(nullptr, [news, read] {
      // Taken out first: done may give the paste up, and this with it.
      const std::function<void(bool)> tell = std::exchange(news->Done, nullptr);
      if (tell) tell(read);
    });
  };
  Running().push_back(this);
  try {
    FThread = std::thread(std::move(work));
  } catch (...) {
    std::erase(Running(), this);  // no thread to be had: nothing under way
    throw;
  }
}

TBackgroundPaste::~TBackgroundPaste() {
  FNews->Done = nullptr;
  std::erase(Running(), this);
  Stop();
}

void TBackgroundPaste::Stop() {
  FStop = true;
  if (FThread.joinable()) FThread.join();
}

// When the X server goes away, Qt ends the program through exit() from inside
// its loop: the main window, and so its paste, is never destroyed, and a paste
// thread left running would go on writing into the clipboard's store, the
// picture formats' list and the main thread's queue while exit() destroys
// them (a double free, a heap left corrupt). The exit handler, registered with
// the first paste, after those were made, stops and waits for the pastes
// under way before they go. A copy of the process made by fork has none of
// the threads of the pastes it took over, but those it started itself are
// its own to wait for. Never freed: the handler reads it at the end.
std::vector<TBackgroundPaste*>& TBackgroundPaste::Running() {
  static auto* const running = [] {
    std::atexit([] {
      for (TBackgroundPaste* paste : Running())
        if (paste->FForks == ForksSinceStart()) paste->Stop();
    });
    return new std::vector<TBackgroundPaste*>;
  }();
  return *running;
}
