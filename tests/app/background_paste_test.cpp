// A paste whose picture another program holds, read on a thread of its own,
// when the program ends through exit() with the paste under way.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "app/background_paste.h"
#include "platform/rtl/threads.h"
#include "platform/win/clipboard.h"

namespace {

// Another program promises a picture and sends none: its fetch runs until
// the paste gives it up, and then ends the process with status 0, the sign
// that the paste was stopped.
std::unique_ptr<TIEClipboardPicture> PictureThatEndsTheProcessWhenGivenUp(std::atomic<bool>& fetching) {
  if (!PromiseClipboardContents({{CF_DIB, [&fetching](const TClipboardFetchRequest& request) -> HANDLE {
                                    fetching = true;
                                    while (!request.Stop || !*request.Stop)
                                      std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                    _exit(0);
                                  }}}))
    return nullptr;
  auto picture = std::make_unique<TIEClipboardPicture>();
  if (!picture->Choose() || !picture->Pending()) return nullptr;
  return picture;
}

// The program ends through exit() (as Qt ends it when its X server goes away)
// with a paste under way, the paste never destroyed: the exit handler stops
// it. So it does in a copy of the process made by fork after the program's
// first paste, for the copy's own paste (a death test of the "fast" style is
// such a copy).
TEST(BackgroundPaste, EndedThroughExitMidPasteStopsThePaste) {
  // A paste once, given up at once: the exit handler comes with it.
  {
    TBackgroundPaste once(std::make_unique<TIEClipboardPicture>(), [](bool) {});
  }
  for (int k = 0; k < 5; ++k) CheckSynchronize(1);
  const std::string style = GTEST_FLAG_GET(death_test_style);
  for (const char* made : {"threadsafe", "fast"}) {
    SCOPED_TRACE(made);
    GTEST_FLAG_SET(death_test_style, made);
    EXPECT_EXIT(
        {
          std::atomic<bool> fetching{false};
          auto picture = PictureThatEndsTheProcessWhenGivenUp(fetching);
          if (!picture) _exit(2);
          new TBackgroundPaste(std::move(picture), [](bool) {});  // under way at the end, never freed
          while (!fetching) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          std::exit(1);
        },
        ::testing::ExitedWithCode(0), "");
  }
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
