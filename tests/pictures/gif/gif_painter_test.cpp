// The animation painter on a virtual clock: its timing, looping, stopping, the
// thread its drawing runs on, failures, and the pictures it composes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "gif_test_util.h"
#include "pictures/gif/gif_painter.h"
#include "platform/graphics/graphics_canvas.h"
#include "platform/rtl/threads.h"
#include "hang_limit.h"
#include "test_support.h"

using namespace giftest;

namespace {

// Time passes only when the painter waits or sleeps; waits without end really block.
class VirtualClock : public TGIFClock {
public:
  uint32_t Now() override { return FNow.load(); }
  TWaitResult WaitFor(TEvent& event, uint32_t ms) override {
    if (ms == kInfiniteWait) {
      Record(ms);
      return event.WaitFor(kInfiniteWait);
    }
    if (event.WaitFor(0) == wrSignaled) return wrSignaled;
    Record(ms);
    FNow += ms;
    return wrTimeout;
  }
  void Sleep(uint32_t ms) override { FNow += ms; }
  void Yield() override { std::this_thread::yield(); }
  std::vector<uint32_t> Waits() {
    std::lock_guard<std::mutex> lock(FLock);
    return FWaits;
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(FLock);
    FWaits.clear();
  }

private:
  void Record(uint32_t ms) {
    std::lock_guard<std::mutex> lock(FLock);
    FWaits.push_back(ms);
  }
  std::atomic<uint32_t> FNow{1000};
  std::mutex FLock;
  std::vector<uint32_t> FWaits;
};

class GifPainter : public ::testing::Test {
protected:
  void SetUp() override { SetGIFClock(&clock); }
  void TearDown() override { SetGIFClock(nullptr); }

  // Frames of 4x4 in one colour each, with these delays (-1: no control extension).
  void Build(TGIFImage& image, const std::vector<int>& delays, int loop = -1) {
    for (size_t i = 0; i < delays.size(); ++i) {
      TGIFSubImage* f = AddIndexedFrame(image, 0, 0, 4, 4, std::vector<uint8_t>(16, static_cast<uint8_t>(i % 2)),
                                        {0x0000FF, 0x00FF00});
      if (delays[i] >= 0) {
        auto g = std::make_unique<TGIFGraphicControlExtension>(f);
        g->SetFrameDelay(delays[i]);
        f->ExtensionBlocks().AppendItem(std::move(g));
      }
    }
    if (loop >= 0) {
      auto l = std::make_unique<TGIFAppExtNSLoop>(image.Frames()[0]);
      l->LoopCount = static_cast<uint16_t>(loop);
      image.Frames()[0]->ExtensionBlocks().InsertItem(0, std::move(l));
    }
  }

  // Pumps the main thread's queue until the condition holds (false at the hang limit).
  template <class F> bool PumpUntil(F&& done) {
    return qvtest::WaitUntil(done, [] { CheckSynchronize(5); });
  }

  VirtualClock clock;
  TBitmap target;
};

TEST_F(GifPainter, ThreadedTimingFollowsDelaysAndSpeed) {
  struct Case {
    std::vector<int> delays;
    int speed;
    std::vector<uint32_t> waits;
  };
  const Case cases[] = {
      {{10, 10, 10}, 100, {120, 120}},  // 12 ms per unit
      {{10, 10, 10}, 200, {60, 60}},
      {{10, 1, 0}, 100, {120, 36}},     // at least 3 units; 0 means 10
      {{-1, 2, 5}, 100, {120, 36}},     // no control extension: 10 units
  };
  for (const Case& c : cases) {
    TGIFImage image;
    Build(image, c.delays);
    image.SetSpeedPercent(c.speed);
    image.SetDrawFlags(dfThreaded | dfAnimated | dfPaintInPlace);
    std::atomic<int> ended{0};
    image.OnPaintEnd = [&](TObject*) { ++ended; };
    target.SetSize(8, 8);
    image.Draw(target.Canvas(), TRect{0, 0, 8, 8});
    ASSERT_TRUE(PumpUntil([&] { return ended.load() == 1; }));
    ASSERT_TRUE(PumpUntil([&] { return image.ActivePainter() == nullptr; }));
    EXPECT_EQ(clock.Waits(), c.waits) << c.speed;
    clock.Reset();
  }
}

TEST_F(GifPainter, LoopsCountPassesAndRunOnlyOnTheMainThread) {
  struct Case {
    int loop;
    TGIFDrawFlags flags;
    int frames;  // drawn before the painter ends by itself; 0: until stopped
  };
  const Case cases[] = {
      {2, dfThreaded | dfAnimated | dfRepeat | dfPaintInPlace, 6},
      {-1, dfThreaded | dfAnimated | dfRepeat | dfPaintInPlace, 3},
      {0, dfThreaded | dfAnimated | dfRepeat | dfPaintInPlace, 0},
      {0, dfAnimated | dfRepeat | dfPaintInPlace, 3},  // not threaded: loop 0 plays once
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loop);
    TGIFImage image;
    Build(image, {10, 10, 10}, c.loop);
    image.SetDrawFlags(c.flags);
    std::atomic<int> drawn{0};
    std::atomic<bool> offThread{false};
    auto onMain = [&](TObject*) {
      if (std::this_thread::get_id() != MainThreadID()) offThread = true;
    };
    image.OnAfterFrame = [&](TObject* s) {
      onMain(s);
      ++drawn;
    };
    image.OnBeforeFrame = onMain;
    image.OnPaintStart = onMain;
    image.OnPaintEnd = onMain;
    target.SetSize(8, 8);
    target.Canvas()->OnChange = [&](TObject* s) { onMain(s); };
    image.Draw(target.Canvas(), TRect{0, 0, 8, 8});
    if (c.frames > 0) {
      ASSERT_TRUE(PumpUntil([&] { return image.ActivePainter() == nullptr; }));
      EXPECT_EQ(drawn.load(), c.frames);
    } else {
      ASSERT_TRUE(PumpUntil([&] { return drawn.load() >= 10; }));
      image.StopActivePainter();
      EXPECT_EQ(image.ActivePainter(), nullptr);
    }
    EXPECT_FALSE(offThread.load());
    target.Canvas()->OnChange = nullptr;
  }
}

TEST_F(GifPainter, SpeedZeroHoldsTheFirstFrameUntilStopped) {
  for (int speed : {0, -5}) {
    TGIFImage image;
    Build(image, {10, 10});
    image.SetSpeedPercent(speed);
    image.SetDrawFlags(dfThreaded | dfAnimated | dfPaintInPlace);
    std::atomic<int> drawn{0};
    image.OnAfterFrame = [&](TObject*) { ++drawn; };
    target.SetSize(8, 8);
    image.Draw(target.Canvas(), TRect{0, 0, 8, 8});
    ASSERT_TRUE(PumpUntil([&] { return drawn.load() == 1; }));
    for (int i = 0; i < 20; ++i) CheckSynchronize(2);
    EXPECT_EQ(drawn.load(), 1);
    image.StopActivePainter();
    EXPECT_EQ(image.ActivePainter(), nullptr);
    EXPECT_EQ(clock.Waits(), (std::vector<uint32_t>{kInfiniteWait}));
    clock.Reset();
  }
}

TEST_F(GifPainter, DrawOfOneFrameStartsNoPainterAndDrawWaitsForTheFirstFrame) {
  TGIFImage one;
  Build(one, {10});
  target.SetSize(8, 8);
  one.Draw(target.Canvas(), TRect{0, 0, 8, 8});
  EXPECT_EQ(one.ActivePainter(), nullptr);
  EXPECT_EQ(target.Canvas()->Pixels(1, 1), TColor(0x0000FF));

  TGIFImage two;
  Build(two, {10, 10});
  two.SetDrawFlags(dfThreaded | dfAnimated | dfRepeat | dfRepeatForever);
  std::atomic<int> changes{0};
  two.OnChange = [&](TObject*) { ++changes; };
  two.Draw(target.Canvas(), TRect{0, 0, 8, 8});
  // Draw came back with the first frame in the image's bitmap, shown on the canvas.
  EXPECT_NE(two.ActivePainter(), nullptr);
  EXPECT_EQ(target.Canvas()->Pixels(1, 1), TColor(0x0000FF));
  ASSERT_TRUE(PumpUntil([&] { return changes.load() >= 3; }));
  two.StopActivePainter();
}

TEST_F(GifPainter, FailuresReachTheMainThreadAndFreeingTheImageStopsItsPainters) {
  // Not threaded: the failure leaves Draw.
  {
    TGIFImage image;
    Build(image, {10, 10});
    image.SetDrawFlags(dfAnimated | dfPaintInPlace);
    image.OnAfterFrame = [](TObject*) { throw EInvalidOperation("frame handler failed"); };
    target.SetSize(8, 8);
    EXPECT_THROW(image.Draw(target.Canvas(), TRect{0, 0, 8, 8}), EInvalidOperation);
    EXPECT_EQ(image.ActivePainter(), nullptr);
  }
  // Threaded: it comes out of CheckSynchronize, on the main thread.
  {
    TGIFImage image;
    Build(image, {10, 10});
    image.SetDrawFlags(dfThreaded | dfAnimated | dfPaintInPlace);
    image.OnAfterFrame = [](TObject*) { throw EInvalidOperation("frame handler failed"); };
    image.Draw(target.Canvas(), TRect{0, 0, 8, 8});
    bool caught = false;
    qvtest::WaitUntil([&] { return caught; }, [&] {
      try {
        CheckSynchronize(5);
      } catch (const EInvalidOperation& e) {
        caught = true;
        EXPECT_EQ(e.Message(), "frame handler failed");
      }
    });
    EXPECT_TRUE(caught);
    ASSERT_TRUE(PumpUntil([&] { return image.ActivePainter() == nullptr; }));
  }
  // An image freed while its painter runs, and one painting forever.
  for (int i = 0; i < 3; ++i) {
    auto image = std::make_unique<TGIFImage>();
    Build(*image, {10, 10});
    image->SetDrawFlags(dfThreaded | dfAnimated | dfRepeat | dfRepeatForever | dfPaintInPlace);
    image->Draw(target.Canvas(), TRect{0, 0, 8, 8});
    for (int k = 0; k < i; ++k) CheckSynchronize(2);
    image.reset();
  }
  for (int k = 0; k < 20; ++k) CheckSynchronize(2);
}

// An animation is painted at the picture's own size and then shown in the
// rectangle, unless that size is more than twice both what its frames hold and
// what the rectangle shows: a logical screen of 2000 x 2000 around two frames of
// 500 x 500 in its lower right corner, drawn into 16 x 16, was painted at four
// million pixels (a file of a few dozen bytes can name a screen of a hundred
// million) and is painted at 16 x 16, its frame where it lies and the canvas
// kept around it. A picture whose frames fill its screen is painted at its own
// size as before; after either, the picture at its own size is still to be had.
TEST_F(GifPainter, AnAnimationIsPaintedNoLargerThanItsFramesOrTheRectangleNeed) {
  const struct {
    const char* name;
    int screen, frameAt, frameSide;
    int64_t painted;  // pixels of the bitmap the animation is painted on
  } cases[] = {{"a large screen around small frames", 2000, 1500, 500, 16 * 16},
               {"frames that fill the screen", 64, 0, 64, 64 * 64}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TGIFImage image;
    const size_t pixels = size_t(c.frameSide) * size_t(c.frameSide);
    for (uint8_t index : {0, 1})
      AddIndexedFrame(image, c.frameAt, c.frameAt, c.frameSide, c.frameSide, std::vector<uint8_t>(pixels, index),
                      {0x0000FF, 0xFF0000});
    image.Header().ScreenBlock.LogicalWidth = uint16_t(c.screen);
    image.Header().ScreenBlock.LogicalHeight = uint16_t(c.screen);
    image.SetDrawFlags(dfAnimated);
    int64_t painted = 0;
    image.OnPaintStart = [&](TObject* sender) {
      const TRect& r = static_cast<TGIFPainter*>(sender)->TargetRect();
      painted = int64_t{r.right - r.left} * (r.bottom - r.top);
    };
    target.SetPixelFormat(pf24bit);
    target.SetSize(16, 16);
    target.Canvas()->Brush()->SetColor(TColor(0x00FF00));
    target.Canvas()->FillRect(TRect{0, 0, 16, 16});
    image.Draw(target.Canvas(), TRect{0, 0, 16, 16});
    EXPECT_EQ(painted, c.painted);
    EXPECT_EQ(target.Canvas()->Pixels(15, 15), TColor(0xFF0000)) << "the last frame";
    if (c.frameAt) {
      EXPECT_EQ(target.Canvas()->Pixels(4, 4), TColor(0x00FF00)) << "the canvas around the frames";
    }
    TBitmap own;
    own.Assign(&image);
    EXPECT_EQ(own.Width(), c.screen);
    EXPECT_EQ(own.Height(), c.screen);
  }
}

// A logical screen of 2000 x 2000 around two frames of 500 x 500 in its
// lower right corner, the first blue, the second red, repeating for good on a
// thread of its own: drawn into a small rectangle it is painted at that
// rectangle's size.
void FramesInALargeScreen(TGIFImage& image) {
  for (uint8_t index : {0, 1})
    AddIndexedFrame(image, 1500, 1500, 500, 500, std::vector<uint8_t>(500 * 500, index), {0x0000FF, 0xFF0000});
  image.Header().ScreenBlock.LogicalWidth = 2000;
  image.Header().ScreenBlock.LogicalHeight = 2000;
  image.SetDrawFlags(dfThreaded | dfAnimated | dfRepeat | dfRepeatForever);
}

// Such an animation drawn at two sizes in turn, as one picture shown in two
// places: it is painted once at the larger size, which serves both, and goes
// on. Started again at each draw, it never passed its first frame.
TEST_F(GifPainter, AnAnimationDrawnAtTwoSizesInTurnGoesOn) {
  TGIFImage image;
  FramesInALargeScreen(image);
  std::atomic<int> starts{0}, frames{0};
  image.OnPaintStart = [&](TObject*) { ++starts; };
  image.OnAfterFrame = [&](TObject*) { ++frames; };
  target.SetPixelFormat(pf24bit);
  target.SetSize(48, 48);
  for (int i = 0; i < 10; ++i) {
    image.Draw(target.Canvas(), TRect{0, 0, 16, 16});
    image.Draw(target.Canvas(), TRect{16, 16, 48, 48});
    CheckSynchronize(2);
  }
  EXPECT_EQ(starts.load(), 2) << "at 16 x 16 first, then at 32 x 32 for both";
  const int drawn = frames.load();
  ASSERT_TRUE(PumpUntil([&] { return frames.load() >= drawn + 4; }));
  image.Draw(target.Canvas(), TRect{0, 0, 16, 16});
  const TColor corner = target.Canvas()->Pixels(15, 15);
  EXPECT_TRUE(corner == TColor(0x0000FF) || corner == TColor(0xFF0000)) << std::hex << corner;
  EXPECT_EQ(starts.load(), 2);
  image.StopActivePainter();
}

// Such an animation copied at its own size from its own frame event (each
// frame taken as it is shown): the copy is the picture at its own size, its
// first frame in the corner, and the painter is stopped without being waited
// for, which it could not end while its event runs: the main thread's queue
// is not passed through meanwhile.
TEST_F(GifPainter, ThePictureCopiedFromAFrameEventWaitsForNoPainter) {
  TGIFImage image;
  FramesInALargeScreen(image);
  int passes = 0;  // of the main thread's queue while the copy was made
  bool copying = false;
  const std::function<void()> pending = ProcessPendingMessages;
  ProcessPendingMessages = [&] {
    if (copying) ++passes;
    if (pending) pending();
  };
  TBitmap copy;
  std::atomic<int> frames{0};
  image.OnAfterFrame = [&](TObject*) {
    if (++frames != 2) return;
    copying = true;
    copy.Assign(&image);
    copying = false;
  };
  target.SetPixelFormat(pf24bit);
  target.SetSize(16, 16);
  image.Draw(target.Canvas(), TRect{0, 0, 16, 16});
  const auto ended = [&] {
    image.PainterLock().Enter();
    const bool none = image.PainterList().empty();
    image.PainterLock().Leave();
    return none;
  };
  const bool painterEnded = PumpUntil([&] { return frames.load() >= 2 && ended(); });
  ProcessPendingMessages = pending;
  ASSERT_TRUE(painterEnded);
  EXPECT_EQ(passes, 0);
  EXPECT_EQ(image.ActivePainter(), nullptr);
  ASSERT_EQ(copy.Width(), 2000);
  ASSERT_EQ(copy.Height(), 2000);
  EXPECT_EQ(copy.Canvas()->Pixels(1999, 1999), TColor(0x0000FF)) << "the first frame";
  // A painter that was let go of ends here, not in the exit handlers.
  for (int k = 0; k < 20; ++k) CheckSynchronize(2);
}

// Such an animation, each frame restoring the background after it, asked
// from inside one of its painter's calls on the main thread for the picture
// at its own size (a copy) while a frame is drawn (its rendering, dropped
// before each frame as a palette change drops it, tells its end), or to be
// drawn at another size (a thumbnail) then or at a frame's event. The painter
// could not end meanwhile, so it is not waited for; the frame it is drawing
// still has the bitmap it draws into, and ends without the image; and the
// thumbnail goes on.
TEST_F(GifPainter, AskedFromInsideItsPainterTheAnimationWaitsForNoPainter) {
  struct TCase {
    const char* name;
    bool whileAFrameIsDrawn;  // else at a frame's event
    bool copy;                // else drawn at 32 x 32
  } cases[] = {
      {"copied while a frame is drawn", true, true},
      {"drawn at another size at a frame's event", false, false},
      {"drawn at another size while a frame is drawn", true, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TGIFImage image;
    FramesInALargeScreen(image);
    for (int i = 0; i < 2; ++i) {
      auto g = std::make_unique<TGIFGraphicControlExtension>(image.Frames()[i]);
      g->SetDisposalMethod(2);
      image.Frames()[i]->ExtensionBlocks().AppendItem(std::move(g));
    }
    TBitmap copy, thumbnail;
    thumbnail.SetPixelFormat(pf24bit);
    thumbnail.SetSize(32, 32);
    std::atomic<int> frames{0};
    bool asked = false;
    // Work another thread keeps queuing for the main thread runs during the
    // ask only where the ask waits, pumping the queue, for the painter it
    // stopped: counted while that painter is still the image's.
    struct TWatch {
      bool inAsk = false;
      const TGIFImage* image = nullptr;
      const TGIFPainter* stopped = nullptr;
      int ranWhileWaited = 0;
    };
    const auto watch = std::make_shared<TWatch>();
    watch->image = &image;
    std::atomic<bool> queuing{true};
    std::thread queuer([&queuing, watch] {
      while (queuing) {
        TThread::Queue(nullptr, [watch] {
          if (watch->inAsk && watch->image->ActivePainter() == watch->stopped) ++watch->ranWhileWaited;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    const auto ask = [&] {
      asked = true;
      watch->stopped = image.ActivePainter();
      watch->inAsk = true;
      if (c.copy) copy.Assign(&image);
      else image.Draw(thumbnail.Canvas(), TRect{0, 0, 32, 32});
      watch->inAsk = false;
    };
    // Past the first frame, which the first draw waits for.
    const auto due = [&] { return frames.load() >= 2 && !asked; };
    image.OnAfterFrame = [&](TObject*) {
      ++frames;
      if (!c.whileAFrameIsDrawn && due()) ask();
    };
    image.OnBeforeFrame = [&](TObject*) {
      if (c.whileAFrameIsDrawn && due())
        for (int i = 0; i < 2; ++i) image.Frames()[i]->DropRendering();
    };
    image.OnProgress = [&](TObject* sender, TProgressStage stage, uint8_t, bool, const TRect&, const std::string&) {
      if (c.whileAFrameIsDrawn && stage == psEnding && sender != &image && due()) ask();
    };
    target.SetPixelFormat(pf24bit);
    target.SetSize(16, 16);
    image.Draw(target.Canvas(), TRect{0, 0, 16, 16});
    const bool wasAsked = PumpUntil([&] { return asked; });
    queuing = false;
    queuer.join();
    ASSERT_TRUE(wasAsked);
    EXPECT_EQ(watch->ranWhileWaited, 0) << "the stopped painter, which cannot end meanwhile, was waited for";
    const int shown = frames.load();
    if (c.copy) {
      ASSERT_EQ(copy.Width(), 2000);
      EXPECT_EQ(copy.Canvas()->Pixels(1999, 1999), TColor(0x0000FF)) << "the first frame";
    } else {
      ASSERT_TRUE(PumpUntil([&] { return frames.load() >= shown + 4; })) << "the animation goes on";
      const TColor corner = thumbnail.Canvas()->Pixels(31, 31);
      EXPECT_TRUE(corner == TColor(0x0000FF) || corner == TColor(0xFF0000)) << std::hex << corner;
    }
    image.StopAllPainters();
    // A painter that was let go of ends here, not in the exit handlers.
    for (int k = 0; k < 20; ++k) CheckSynchronize(2);
  }
}

// Such an animation, each frame restoring the background after it, whose
// picture is dropped (as a palette change drops it) from inside a frame's
// drawing, told by the frame's rendering: the frame still draws to its end,
// into the bitmap the painter paints on, which it took along, whether it
// plays on a thread of its own or inside the draw (the sanitizers see a frame
// drawn into a bitmap already freed).
TEST_F(GifPainter, APictureDroppedWhileAFrameIsDrawnLeavesThePainterItsBitmap) {
  for (const bool threaded : {true, false}) {
    SCOPED_TRACE(threaded ? "threaded" : "inside the draw");
    TGIFImage image;
    FramesInALargeScreen(image);
    if (!threaded) image.SetDrawFlags(dfAnimated);
    for (int i = 0; i < 2; ++i) {
      auto g = std::make_unique<TGIFGraphicControlExtension>(image.Frames()[i]);
      g->SetDisposalMethod(2);
      image.Frames()[i]->ExtensionBlocks().AppendItem(std::move(g));
    }
    // The renderings go before the first frame, which is then rendered
    // again as it is drawn.
    bool armed = false, dropped = false;
    image.OnBeforeFrame = [&](TObject*) {
      if (armed) return;
      armed = true;
      for (int i = 0; i < 2; ++i) image.Frames()[i]->DropRendering();
    };
    image.OnProgress = [&](TObject* sender, TProgressStage stage, uint8_t, bool, const TRect&, const std::string&) {
      if (stage != psEnding || sender == &image || !armed || dropped) return;
      dropped = true;
      image.DropCachedBitmap();
    };
    target.SetPixelFormat(pf24bit);
    target.SetSize(16, 16);
    image.Draw(target.Canvas(), TRect{0, 0, 16, 16});
    ASSERT_TRUE(PumpUntil([&] { return dropped; }));
    EXPECT_EQ(image.ActivePainter(), nullptr);
    image.StopAllPainters();
    for (int k = 0; k < 20; ++k) CheckSynchronize(2);
  }
}

// Such an animation stopped from another thread while the main thread is
// busy for longer than the stop waits: the painter, whose call waits for the
// main thread, is let go of and takes its bitmap along, and ends once the
// main thread runs its calls again, which find it let go of (the thread
// sanitizer sees them read what the stopping thread wrote, unordered).
TEST_F(GifPainter, StoppedFromAnotherThreadAPainterThatCannotEndInTimeIsLetGoOf) {
  TGIFImage image;
  FramesInALargeScreen(image);
  target.SetPixelFormat(pf24bit);
  target.SetSize(16, 16);
  image.Draw(target.Canvas(), TRect{0, 0, 16, 16});
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    image.StopActivePainter();
    stopped = true;
  });
  // Past the five seconds the stop waits; the painter's call waiting then
  // runs before the main thread hears of the stopper again.
  std::this_thread::sleep_for(std::chrono::milliseconds(5200));
  do CheckSynchronize(1);
  while (!stopped);
  stopper.join();
  EXPECT_EQ(image.ActivePainter(), nullptr);
  ASSERT_TRUE(PumpUntil([&] {
    image.PainterLock().Enter();
    const bool none = image.PainterList().empty();
    image.PainterLock().Leave();
    return none;
  }));
  // The painter that was let go of ends here, not in the exit handlers.
  for (int k = 0; k < 20; ++k) CheckSynchronize(2);
}

// A threaded painter is handed back suspended; stopped before it was started, it
// still runs its end and frees itself (LeakSanitizer sees the rest).
TEST_F(GifPainter, PainterStoppedBeforeItStartedEndsAndFreesItself) {
  TGIFImage image;
  Build(image, {10, 10});
  target.SetSize(8, 8);
  TGIFPainter* slot = nullptr;
  TGIFPainter* painter = image.StartPainter(&slot, target.Canvas(), dfThreaded | dfAnimated, TRect{0, 0, 8, 8});
  ASSERT_NE(painter, nullptr);
  EXPECT_TRUE(painter->Suspended());
  image.StopAllPainters();
  // Its end ran: it let go of the image and cleared the caller's slot.
  EXPECT_EQ(slot, nullptr);
  EXPECT_TRUE(image.PainterList().empty());
}

// A copy carries its original's rendering with the mask still to build; building
// it renders afresh, and a frame whose transparent index no pixel uses has no mask,
// so the copy is drawn unmasked from that new rendering (never the one it replaced).
TEST_F(GifPainter, CopyNamingAnUnusedTransparentIndexDrawsMaskedAsItsOriginal) {
  TGIFImage source;
  const std::vector<uint32_t> colours = {0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF};
  for (int k = 0; k < 2; ++k) {
    std::vector<uint8_t> p(16);
    for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>((i + k) % 3);
    TGIFSubImage* f = AddIndexedFrame(source, 0, 0, 4, 4, p, colours);
    auto g = std::make_unique<TGIFGraphicControlExtension>(f);
    g->SetTransparentEntry(3);
    g->SetTransparencyFlag(true);
    g->SetFrameDelay(5);
    f->ExtensionBlocks().AppendItem(std::move(g));
  }
  auto pixels = [&] {
    std::vector<TColor> v;
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) v.push_back(target.Canvas()->Pixels(x, y));
    return v;
  };
  auto clear = [&] {
    target.Canvas()->Brush()->SetColor(TColor(0x808080));
    target.Canvas()->FillRect(TRect{0, 0, 4, 4});
  };
  target.SetPixelFormat(pf32bit);
  target.SetSize(4, 4);
  // Drawn straight, frame by frame.
  std::vector<std::vector<TColor>> original;
  for (int k = 0; k < 2; ++k) {
    clear();
    source.Frames()[k]->DrawFrame(target.Canvas(), TRect{0, 0, 4, 4}, false, true);
    original.push_back(pixels());
  }
  ASSERT_EQ(original[0][0], TColor(0x0000FF));
  TGIFImage copy;
  copy.Assign(&source);
  for (int k = 0; k < 2; ++k) {
    clear();
    copy.Frames()[k]->DrawFrame(target.Canvas(), TRect{0, 0, 4, 4}, false, true);
    EXPECT_EQ(pixels(), original[k]) << "frame " << k;
  }
  // Through the painter, which draws each frame of a fresh copy masked.
  auto painted = [&](TGIFImage& image) {
    std::vector<std::vector<TColor>> frames;
    image.SetDrawFlags(dfAnimated | dfMasked | dfPaintInPlace);
    image.OnAfterFrame = [&](TObject*) { frames.push_back(pixels()); };
    clear();
    image.Draw(target.Canvas(), TRect{0, 0, 4, 4});
    return frames;
  };
  TGIFImage second;
  second.Assign(&source);
  const auto expected = painted(source);
  ASSERT_EQ(expected.size(), 2u);
  EXPECT_EQ(expected[1], original[1]);
  EXPECT_EQ(painted(second), expected);
}

// Frames over a full first frame, with transparency, composed as the painter
// draws them, against Pillow's composition of the same file.
TEST_F(GifPainter, OracleComposesDisposalLikePillow) {
  if (!HavePillow()) GTEST_SKIP() << "Pillow is not installed";
  for (int disposal : {0, 1, 3}) {
    SCOPED_TRACE(disposal);
    TGIFImage image;
    const std::vector<uint32_t> colours = {0x000000, 0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF};
    std::vector<uint8_t> base(12 * 10);
    for (size_t i = 0; i < base.size(); ++i) base[i] = static_cast<uint8_t>(1 + i % 3);
    AddIndexedFrame(image, 0, 0, 12, 10, base, colours);
    for (int k = 1; k <= 3; ++k) {
      std::vector<uint8_t> p(5 * 4);
      for (size_t i = 0; i < p.size(); ++i) p[i] = (i + k) % 3 == 0 ? 0 : static_cast<uint8_t>(k + 1);
      TGIFSubImage* f = AddIndexedFrame(image, 2 * k, k, 5, 4, p, colours);
      auto g = std::make_unique<TGIFGraphicControlExtension>(f);
      g->SetTransparentEntry(0);
      g->SetTransparencyFlag(true);
      g->SetDisposalMethod(k == 2 ? disposal : 1);
      g->SetFrameDelay(5);
      f->ExtensionBlocks().AppendItem(std::move(g));
    }
    qvtest::TempDir dir;
    const std::string file = dir.File("d.gif");
    qvtest::WriteFileBytes(file, SaveToBytes(image));
    std::string expected;
    ASSERT_EQ(RunPython(R"(
from PIL import Image
im = Image.open(')" + file + R"(')
for i in range(im.n_frames):
    im.seek(i)
    rgb = im.convert('RGB')
    print(' '.join('%02x%02x%02x' % rgb.getpixel((x, y)) for y in range(10) for x in range(12)))
)",
                        &expected),
              0);
    target.SetPixelFormat(pf32bit);
    target.SetSize(12, 10);
    std::string ours;
    image.SetDrawFlags(dfAnimated | dfMasked | dfPaintInPlace);
    image.OnAfterFrame = [&](TObject*) {
      std::string line;
      for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x) {
          const TColor c = target.Canvas()->Pixels(x, y);
          char buf[8];
          std::snprintf(buf, sizeof buf, "%02x%02x%02x", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
          line += (line.empty() ? "" : " ") + std::string(buf);
        }
      ours += line + "\n";
    };
    image.Draw(target.Canvas(), TRect{0, 0, 12, 10});
    EXPECT_EQ(ours, expected);
  }
}

}  // namespace
