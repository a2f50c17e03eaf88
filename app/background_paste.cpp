#include "app/background_paste.h"

#include <utility>

#include "platform/rtl/threads.h"

TBackgroundPaste::TBackgroundPaste(std::unique_ptr<TIEClipboardPicture> picture, std::function<void(bool)> done)
    : FPicture(std::move(picture)), FNews(std::make_shared<TNews>()) {
  FNews->Done = std::move(done);
  FThread = std::thread([this, news = FNews] {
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
  });
}

TBackgroundPaste::~TBackgroundPaste() {
  FNews->Done = nullptr;
  FStop = true;
  if (FThread.joinable()) FThread.join();
}
