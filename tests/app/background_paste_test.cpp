// A paste whose picture another program holds, read on a thread of its own,
// when the program ends through exit() with the paste under way.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "app/background_paste.h"
#include "app/program_start.h"
#include "given_up_wait.h"
#include "hang_limit.h"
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

// Another program promises a picture and sends none; its fetch, deaf to any
// stop (as a reader in a long step that does not look at it), runs until let
// go and then fails, or ends the process with status 3 after a while (a
// caller that waited for it that long).
std::unique_ptr<TIEClipboardPicture> PictureWhoseFetchIsDeaf(std::shared_ptr<std::atomic<int>> state) {
  if (!PromiseClipboardContents({{CF_DIB, [state](const TClipboardFetchRequest&) -> HANDLE {
                                    *state = 1;
                                    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                                    while (*state != 2)
                                      if (std::chrono::steady_clock::now() < until)
                                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                      else
                                        _exit(3);
                                    *state = 3;
                                    return nullptr;
                                  }}}))
    return nullptr;
  auto picture = std::make_unique<TIEClipboardPicture>();
  if (!picture->Choose() || !picture->Pending()) return nullptr;
  return picture;
}

bool Fetching(const std::atomic<int>& state) {
  return qvtest::WaitUntil([&] { return state != 0; }, [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
}

// A paste given up (Escape, another picture, a newer copy, the window's
// close) returns at once, its thread still busy; the thread ends on its own
// once its read comes back, keeping the picture alive meanwhile, and done
// never runs for it.
TEST(BackgroundPaste, AGivenUpPasteIsNotWaitedForAndTellsNothing) {
  const auto state = std::make_shared<std::atomic<int>>(0);
  auto picture = PictureWhoseFetchIsDeaf(state);
  ASSERT_TRUE(picture);
  std::atomic<int> told{0};
  const int before = TBackgroundPaste::Threads();
  auto paste = std::make_unique<TBackgroundPaste>(std::move(picture), [&](bool) { ++told; });
  ASSERT_TRUE(Fetching(*state));
  EXPECT_EQ(TBackgroundPaste::Threads(), before + 1);
  paste.reset();
  EXPECT_EQ(*state, 1) << "giving the paste up waited for its read";
  EXPECT_EQ(TBackgroundPaste::Threads(), before + 1);
  *state = 2;
  EXPECT_TRUE(qvtest::WaitUntil([&] { return TBackgroundPaste::Threads() == before; }, [] { CheckSynchronize(1); }));
  for (int k = 0; k < 5; ++k) CheckSynchronize(1);
  EXPECT_EQ(*state, 3);
  EXPECT_EQ(told, 0);
}

// A paste's thread counts as ended only once it is gone, its thread-local
// state destroyed too (a reader's codec states, freed as the thread goes):
// the program's end, which takes down what those may use, does not go on
// while that is still being done.
TEST(BackgroundPaste, APasteCountsAsEndedOnlyOnceItsThreadIsGone) {
  static std::atomic<bool> fetched{false}, gone{false};
  struct TThreadState {
    ~TThreadState() {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      gone = true;
    }
  };
  ASSERT_TRUE(PromiseClipboardContents({{CF_DIB, [](const TClipboardFetchRequest&) -> HANDLE {
                                           thread_local TThreadState state;
                                           (void)state;
                                           fetched = true;
                                           return nullptr;
                                         }}}));
  auto picture = std::make_unique<TIEClipboardPicture>();
  ASSERT_TRUE(picture->Choose());
  ASSERT_TRUE(picture->Pending());
  TBackgroundPaste paste(std::move(picture), [](bool) {});
  ASSERT_TRUE(qvtest::WaitUntil([] { return bool(fetched); },
                                [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }));
  EXPECT_TRUE(TBackgroundPaste::EndAll(qvtest::kHangLimit));
  EXPECT_TRUE(gone) << "counted as ended before its thread was gone";
  for (int k = 0; k < 5; ++k) CheckSynchronize(1);
}

// The program's end after its window closed with a paste under way: a paste
// whose reader hears the stop has ended before the libraries and the back end
// are taken down; one whose reader does not hear it (here, ever) is not
// waited for: the process ends with the program's status, at once.
TEST(BackgroundPaste, TheProgramsEndDoesNotWaitForAReaderThatDoesNotHearTheStop) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static std::atomic<int> fetch{0};
        if (!PromiseClipboardContents({{CF_DIB, [](const TClipboardFetchRequest& request) -> HANDLE {
                                          fetch = 1;
                                          while (!*request.Stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                          fetch = 2;
                                          return nullptr;
                                        }}}))
          _exit(2);
        auto picture = std::make_unique<TIEClipboardPicture>();
        if (!picture->Choose() || !picture->Pending()) _exit(2);
        new TBackgroundPaste(std::move(picture), [](bool) { _exit(4); });  // under way at the end
        while (fetch == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        StopProgram(5);
        _exit(fetch == 2 && TBackgroundPaste::Threads() == 0 ? 0 : 6);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        const auto state = std::make_shared<std::atomic<int>>(0);
        auto picture = PictureWhoseFetchIsDeaf(state);
        if (!picture) _exit(2);
        {
          TBackgroundPaste paste(std::move(picture), [](bool) { _exit(4); });
          if (!Fetching(*state)) _exit(5);
        }  // given up as the window closed
        StopProgram(7);
        _exit(6);
      },
      ::testing::ExitedWithCode(7), "");
  GTEST_FLAG_SET(death_test_style, style);
}

// Starting a paste (the window's thread does, on Ctrl+V) does not wait for
// the end of a paste given up before it, however long its thread takes to go
// (its thread-local state freed, on a busy machine): the new paste's own
// thread waits for it, before it reads.
TEST(BackgroundPaste, StartingAPasteDoesNotWaitForTheEndOfOneGivenUp) {
  // 1: the first paste's thread is ending, 2: it may end, 3: it ended on its
  // own after a while, not let go.
  static std::atomic<int> phase{0};
  static std::atomic<bool> secondFetched{false};
  struct TSlowEnd {
    ~TSlowEnd() {
      phase = 1;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (phase == 1)
        if (std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        else phase = 3;
    }
  };
  phase = 0;
  secondFetched = false;
  const TScopedGivenUpWait wait(qvtest::kHangLimit);
  const int before = TBackgroundPaste::Threads();
  ASSERT_TRUE(PromiseClipboardContents({{CF_DIB, [](const TClipboardFetchRequest&) -> HANDLE {
                                           thread_local TSlowEnd end;
                                           (void)end;
                                           return nullptr;
                                         }}}));
  auto first = std::make_unique<TIEClipboardPicture>();
  ASSERT_TRUE(first->Choose());
  auto given = std::make_unique<TBackgroundPaste>(std::move(first), [](bool) {});
  ASSERT_TRUE(qvtest::WaitUntil([] { return phase != 0; }, [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }));
  given.reset();
  ASSERT_TRUE(PromiseClipboardContents({{CF_DIB, [](const TClipboardFetchRequest&) -> HANDLE {
                                           secondFetched = true;
                                           return nullptr;
                                         }}}));
  auto second = std::make_unique<TIEClipboardPicture>();
  ASSERT_TRUE(second->Choose());
  auto paste = std::make_unique<TBackgroundPaste>(std::move(second), [](bool) {});
  EXPECT_EQ(phase, 1) << "starting the paste waited for the end of the one given up";
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(secondFetched) << "read beside the paste given up";
  phase = 2;
  EXPECT_TRUE(qvtest::WaitUntil([] { return bool(secondFetched); }, [] { CheckSynchronize(1); }));
  EXPECT_TRUE(qvtest::WaitUntil([&] { return TBackgroundPaste::Threads() == before; }, [] { CheckSynchronize(1); }));
  for (int k = 0; k < 5; ++k) CheckSynchronize(1);
}

// Pastes given up in a row, each reader slow to hear the stop (a decoder
// between two looks at it): each paste reads only once the one before has
// ended, saying meanwhile that it waits, so that never more than one read
// holds its picture at a time; one given up while it waits reads nothing.
TEST(BackgroundPaste, PastesGivenUpInARowReadOneAtATime) {
  struct TReads {
    std::atomic<int> Alive{0}, Most{0};
    std::atomic<bool> Started[4] = {}, LetGo[4] = {};
  };
  const auto reads = std::make_shared<TReads>();
  const auto offer = [&](int k) {
    return PromiseClipboardContents({{CF_DIB, [reads, k](const TClipboardFetchRequest& request) -> HANDLE {
                                        const int alive = ++reads->Alive;
                                        reads->Most = std::max(reads->Most.load(), alive);
                                        reads->Started[k] = true;
                                        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                                        while ((!*request.Stop || !reads->LetGo[k]) && std::chrono::steady_clock::now() < until)
                                          std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                        --reads->Alive;
                                        return nullptr;
                                      }}});
  };
  const auto sleep = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
  const TScopedGivenUpWait wait(qvtest::kHangLimit);
  const int before = TBackgroundPaste::Threads();
  std::unique_ptr<TBackgroundPaste> pastes[4];
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    ASSERT_TRUE(offer(k));
    auto picture = std::make_unique<TIEClipboardPicture>();
    ASSERT_TRUE(picture->Choose());
    if (k > 0) pastes[k - 1].reset();  // given up for the newer copy
    pastes[k] = std::make_unique<TBackgroundPaste>(std::move(picture), [](bool) {});
    if (k == 0) {
      ASSERT_TRUE(qvtest::WaitUntil([&] { return bool(reads->Started[0]); }, sleep));
      continue;
    }
    EXPECT_TRUE(qvtest::WaitUntil([&] { return pastes[k]->WaitsForGivenUp(); }, sleep));
  }
  // Paste 0 still stopping: paste 3 waits for it; 1 and 2, given up while
  // they waited, ended without reading.
  EXPECT_TRUE(qvtest::WaitUntil([&] { return TBackgroundPaste::Threads() == before + 2; }, sleep));
  EXPECT_TRUE(pastes[3]->WaitsForGivenUp());
  reads->LetGo[0] = true;
  EXPECT_TRUE(qvtest::WaitUntil([&] { return bool(reads->Started[3]); }, sleep));
  EXPECT_FALSE(pastes[3]->WaitsForGivenUp());
  EXPECT_FALSE(reads->Started[1]);
  EXPECT_FALSE(reads->Started[2]);
  EXPECT_EQ(reads->Most, 1) << "reads of pastes given up ran side by side";
  reads->LetGo[3] = true;
  pastes[3].reset();
  EXPECT_TRUE(qvtest::WaitUntil([&] { return TBackgroundPaste::Threads() == before; }, [] { CheckSynchronize(1); }));
  for (int k = 0; k < 5; ++k) CheckSynchronize(1);
}

// A paste given up whose read does not come back (a sender's library stuck in
// a call, a step that looks at no stop): the paste after it waits for it a
// while, and then reads beside it rather than for ever, saying so; the one
// given up ends on its own once its read comes back, and tells nothing.
TEST(BackgroundPaste, APasteDoesNotWaitForEverForOneGivenUpThatDoesNotStop) {
  struct TReads {
    std::atomic<bool> FirstStarted{false}, LetGo{false}, SecondStarted{false};
  };
  const auto reads = std::make_shared<TReads>();
  const auto sleep = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
  ASSERT_TRUE(PromiseClipboardContents({{CF_DIB, [reads](const TClipboardFetchRequest&) -> HANDLE {
                                           reads->FirstStarted = true;
                                           const auto until = std::chrono::steady_clock::now() + qvtest::kHangLimit;
                                           while (!reads->LetGo && std::chrono::steady_clock::now() < until)
                                             std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                           return nullptr;
                                         }}}));
  auto first = std::make_unique<TIEClipboardPicture>();
  ASSERT_TRUE(first->Choose());
  const int before = TBackgroundPaste::Threads();
  std::atomic<int> firstTold{0}, secondTold{0};
  auto given = std::make_unique<TBackgroundPaste>(std::move(first), [&](bool) { ++firstTold; });
  ASSERT_TRUE(qvtest::WaitUntil([&] { return bool(reads->FirstStarted); }, sleep));
  given.reset();
  ASSERT_TRUE(PromiseClipboardContents({{CF_DIB, [reads](const TClipboardFetchRequest&) -> HANDLE {
                                           reads->SecondStarted = true;
                                           return nullptr;
                                         }}}));
  auto second = std::make_unique<TIEClipboardPicture>();
  ASSERT_TRUE(second->Choose());
  TBackgroundPaste paste(std::move(second), [&](bool) { ++secondTold; });
  EXPECT_TRUE(qvtest::WaitUntil([&] { return bool(reads->SecondStarted); }, sleep))
      << "the paste waited for ever for the one given up";
  EXPECT_TRUE(paste.ReadsBesideGivenUp());
  EXPECT_FALSE(paste.WaitsForGivenUp());
  // The second ends, told; the first is still reading.
  EXPECT_TRUE(qvtest::WaitUntil([&] { return secondTold == 1; }, [] { CheckSynchronize(1); }));
  EXPECT_TRUE(qvtest::WaitUntil([&] { return TBackgroundPaste::Threads() == before + 1; }, sleep));
  reads->LetGo = true;
  EXPECT_TRUE(qvtest::WaitUntil([&] { return TBackgroundPaste::Threads() == before; }, [] { CheckSynchronize(1); }));
  EXPECT_FALSE(paste.ReadsBesideGivenUp()) << "the paste given up ended";
  for (int k = 0; k < 5; ++k) CheckSynchronize(1);
  EXPECT_EQ(firstTold, 0);
}

}  // namespace
