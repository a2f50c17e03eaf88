// A view's component loading in the background: the worker posts refresh,
// progress and finish to the view's window, and the view hands them to its
// handlers on the user-interface thread; the form is saved for a person to look at.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "imaging/formats/format_filters.h"
#include "imaging/special/special_formats.h"
#include "imaging/io/image_lib_io.h"
#include "platform/rtl/streams.h"
#include "platform/ui/forms.h"
#include "platform/ui/picture_file.h"
#include "tests/imaging/io/io_test_support.h"
#include "hang_limit.h"
#include "view_test_support.h"

namespace {

TEST_F(ViewTest, BackgroundLoadNotifiesTheViewOnTheUserInterfaceThread) {
  qvtest::EnsureImageIO();
  qvtest::FilterSlotsScope slots;
  RegisterFormatFilters();
  RegisterSpecialFormats();
  MakeView(120, 90);
  // The picture to load, as BMP bytes made in the foreground.
  TIEBitmap picture;
  Pattern(picture, 100, 70);
  auto writer = TImageLibIO::CreateForBitmap(&picture);
  TMemoryStream bmp;
  writer->SaveBMPStream(bmp);
  bmp.SetPosition(0);

  const std::thread::id ui = std::this_thread::get_id();
  std::vector<std::thread::id> progressOn, finishOn;
  int changes = 0;
  view->SetOnProgress([&](TObject*, int) { progressOn.push_back(std::this_thread::get_id()); });
  view->SetOnFinishWork([&](TObject*) { finishOn.push_back(std::this_thread::get_id()); });
  view->OnImageChange = [&](TObject*) { ++changes; };
  TImageLibIO* io = view->GetIO();
  ASSERT_FALSE(io->OwnsBitmap());
  io->Asynchronous = true;
  io->LoadBMPStream(bmp);
  io->WaitThreads(false);
  // Nothing reached the handlers yet: the notifications wait in the queue.
  EXPECT_TRUE(finishOn.empty());
  qvtest::WaitUntil([&] { return !finishOn.empty(); }, [] {
    headless::ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  ASSERT_EQ(finishOn.size(), 1u);
  EXPECT_EQ(finishOn[0], ui);
  ASSERT_FALSE(progressOn.empty());
  for (const auto& id : progressOn) EXPECT_EQ(id, ui);
  EXPECT_GE(changes, 1);
  EXPECT_EQ(view->GetIEBitmap()->Width(), 100);
  Paint();
  // The picture is centred in the larger view.
  EXPECT_EQ(Shown(view->OffsetX() + 10, view->OffsetY() + 10), ColorOf(PatternPixel(10, 10)));
  SavePicturePng(form->Backing(), ViewTestOutput("view_background_load.png"));
}

// The view's own component, or one the caller makes (kept in `attached`) and
// attaches to the view.
TImageLibIO* ComponentOfView(TImageLibView* view, bool callersOwn, std::unique_ptr<TImageLibIO>& attached) {
  if (!callersOwn) return view->GetIO();
  attached = std::make_unique<TImageLibIO>(nullptr);
  attached->SetAttachedImageLib(view);
  return attached.get();
}

// The view goes away while a component attached to it loads in the
// background from a slow source: its own component, or one the caller made
// and attached. The load is asked to stop, not read to its end: the source
// hands out nothing more until it sees the component aborting (or, were the
// load never asked, until the hang limit, which fails the test). The worker
// is still done before the layers and their bitmaps are freed (ASan sees a
// write into a freed bitmap otherwise), and the caller's component lives on.
TEST_F(ViewTest, ViewDeletedDuringABackgroundLoadStopsItsWorker) {
  qvtest::EnsureImageIO();
  for (bool callersOwn : {false, true}) {
    SCOPED_TRACE(callersOwn ? "a component the caller attached" : "the view's own component");
    MakeView(120, 90);
    TIEBitmap picture;
    Pattern(picture, 64, 100);
    auto writer = TImageLibIO::CreateForBitmap(&picture);
    qvtest::GateStream bmp;
    writer->SaveBMPStream(bmp);
    bmp.SetPosition(0);
    std::unique_ptr<TImageLibIO> attached;
    TImageLibIO* io = ComponentOfView(view, callersOwn, attached);
    const auto bound = std::chrono::steady_clock::now() + qvtest::kHangLimit;
    std::atomic<bool> abortSeen{false};
    bmp.open = [&] {
      if (io->Aborting()) abortSeen = true;
      return abortSeen || std::chrono::steady_clock::now() > bound;
    };
    io->Asynchronous = true;
    io->LoadBMPStream(bmp);
    while (!bmp.waited) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    delete view;
    view = nullptr;
    EXPECT_TRUE(abortSeen) << "the load was read to its end, not asked to stop";
    if (attached) {
      EXPECT_FALSE(attached->IOThreadsRunning());
      EXPECT_TRUE(attached->Aborting());
      attached.reset();
    }
    // What the worker posted to the view's window finds no window.
    headless::ProcessMessages();
    delete form;
    form = nullptr;
  }
}

// A stream whose writes past its first 256 bytes wait until `open` says so.
class GateWriteStream : public TMemoryStream {
public:
  std::function<bool()> open;
  std::atomic<bool> waited{false};
  int64_t Write(const void* buffer, int64_t count) override {
    if (Position() > 256) {
      waited = true;
      while (!open()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return TMemoryStream::Write(buffer, count);
  }
};

// The view goes away while a component attached to it saves its picture in
// the background to a slow target: a save is the caller's data on its way
// out, so it is finished, not stopped, and the target holds the whole file.
TEST_F(ViewTest, ViewDeletedDuringABackgroundSaveLetsItFinish) {
  qvtest::EnsureImageIO();
  for (bool callersOwn : {false, true}) {
    SCOPED_TRACE(callersOwn ? "a component the caller attached" : "the view's own component");
    MakeView(120, 90);
    Pattern(*view->GetIEBitmap(), 64, 100);
    TMemoryStream whole;
    TImageLibIO::CreateForBitmap(view->GetIEBitmap())->SaveBMPStream(whole);
    ASSERT_GT(whole.Size(), 1000);
    std::unique_ptr<TImageLibIO> attached;
    TImageLibIO* io = ComponentOfView(view, callersOwn, attached);
    GateWriteStream out;
    std::atomic<bool> release{false};
    out.open = [&] { return release.load(); };
    io->Asynchronous = true;
    io->SaveBMPStream(out);
    while (!out.waited) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The target takes more only once the view is well on its way out.
    std::thread opener([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      release = true;
    });
    delete view;
    view = nullptr;
    opener.join();
    if (attached) {
      attached->WaitThreads(false);
      EXPECT_FALSE(attached->Aborting());
      attached.reset();
    }
    EXPECT_EQ(out.Size(), whole.Size());
    headless::ProcessMessages();
    delete form;
    form = nullptr;
  }
}

}  // namespace
