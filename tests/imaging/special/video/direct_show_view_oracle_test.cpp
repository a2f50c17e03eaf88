// A view showing a running video graph: the view's input/output component
// hands out the graph bound to the view's window, the view handles every new
// frame and the completion, and painting draws the current frame over the
// layer's place. The clip is ffmpeg's; the frame drawn is compared with
// ffmpeg's own decode of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "imaging/formats/png_filter.h"
#include "imaging/io/ie_video_graph.h"
#include "imaging/io/image_lib_io.h"
#include "imaging/io/io_params.h"
#include "imaging/special/video/direct_show.h"
#include "imaging/special/video/video_frames.h"
#include "platform/rtl/streams.h"
#include "tests/imaging/views/view_test_support.h"
#include "hang_limit.h"
#include "test_support.h"

namespace {

constexpr int kW = 64, kH = 48, kFrames = 24;

// Time that moves only when the graph waits on it.
class StepClock : public TIEGraphClock {
public:
  uint32_t Now() override { return FNow.load(); }
  void Wait(std::condition_variable& wake, std::unique_lock<std::mutex>& lock, uint32_t ms) override {
    FNow += ms;
    wake.wait_for(lock, std::chrono::milliseconds(std::min<uint32_t>(ms, 10)));
  }
  std::atomic<uint32_t> FNow{5000};
};

class DirectShowViewOracle : public ViewTest {
protected:
  void SetUp() override {
    ViewTest::SetUp();
    if (!qvtest::HaveProgram("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
    RegisterVideoFrameReader();
    clip = dir.File("clip.avi");
    ASSERT_EQ(qvtest::RunCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=" + std::to_string(kW) + "x" +
                                 std::to_string(kH) + ":rate=25 -frames:v " + std::to_string(kFrames) +
                                 " -c:v ffv1 -pix_fmt bgr0 -g 8 '" + clip + "' 2>&1"),
              0);
    SetIEGraphClock(&clock);
  }
  void TearDown() override {
    SetIEGraphClock(nullptr);
    ViewTest::TearDown();
  }
  std::vector<uint8_t> FfmpegFrame(int n) {
    std::string out;
    qvtest::RunCommand("ffmpeg -v error -threads 1 -i '" + clip + "' -vf 'select=eq(n\\," + std::to_string(n) +
                           ")' -frames:v 1 -f rawvideo -pix_fmt bgr24 - 2>/dev/null",
                       &out);
    return std::vector<uint8_t>(out.begin(), out.end());
  }
  qvtest::TempDir dir;
  std::string clip;
  StepClock clock;
};

TEST_F(DirectShowViewOracle, AViewShowsARunningGraph) {
  MakeView(256, 256);
  TImageLibIO* io = view->GetIO();
  TIEVideoGraph* graph = io->GetDirectShow();
  ASSERT_NE(graph, nullptr);
  EXPECT_EQ(io->GetDirectShow(), graph);  // made once
  EXPECT_EQ(graph->NotifyWindow(), view->Handle());
  auto* ds = dynamic_cast<TIEDirectShow*>(graph);
  ASSERT_NE(ds, nullptr);
  EXPECT_EQ(ds->FrameMessage(), 0x0400u + 7001);
  EXPECT_EQ(ds->EventMessage(), 0x0400u + 7002);

  // The picture in the view is the video's size, so the layer's place is the
  // picture's: zoomed to fit the 256-pixel view, centred, bands above and below.
  TIEBitmap* picture = view->GetIEBitmap();
  picture->Allocate(kW, kH, ie24RGB);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) picture->SetPixelRGB(x, y, MakeRGB(0, 255, 0));
  view->Update();
  view->Fit();
  ds->SourceFile = clip;
  ds->SampleGrabber = true;
  ds->UseVideoRenderer = true;
  ds->BuildGraph();
  ASSERT_TRUE(ds->IsGraphBuilt()) << ds->LastRefusal();

  int frames = 0;
  bool postingWhileHandled = true;
  view->OnDShowNewFrame = [&](TObject* sender) {
    EXPECT_EQ(sender, view);
    ++frames;
    postingWhileHandled = postingWhileHandled && ds->GrabberPosting.load();
  };
  ds->RunGraph();
  qvtest::WaitUntil([&] { return ds->EndOfStream.load() && frames == kFrames; }, [] {
    headless::ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  headless::ProcessMessages();
  EXPECT_EQ(frames, kFrames);
  EXPECT_FALSE(postingWhileHandled);  // cleared while the handler ran
  EXPECT_TRUE(ds->GrabberPosting.load());
  // Without an event handler the view took the completion itself.
  int code = 0;
  EXPECT_FALSE(ds->GetGraphEvent(code));
  EXPECT_TRUE(ds->EndOfStream.load());

  // The graph stays running on its last frame; then seeks to frame 17 and
  // the view's paint draws it.
  ds->SetTimeFormat(1);
  ds->SeekTo(17);
  ASSERT_NE(ds->GetGraphState(), 0);
  Paint();
  TIEBitmap shot(256, 256, ie24RGB);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      const TColor c = Shown(x, y);
      shot.SetPixelRGB(x, y, MakeRGB(uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)));
    }
  {
    TFileStream out(ViewTestOutput("video_view_frame17.png"), fmCreate);
    TIOParamsVals params(nullptr);
    TProgressRecord progress;
    WritePNGStream(out, shot, params, nullptr, progress);
  }
  const int h = 256 * kH / kW, top = (256 - h) / 2;
  EXPECT_EQ(Shown(100, 5), TColor(0));            // black band above
  EXPECT_EQ(Shown(100, 256 - 5), TColor(0));      // and below
  const std::vector<uint8_t> want = FfmpegFrame(17);
  ASSERT_EQ(want.size(), size_t(kW) * kH * 3);
  int wrong = 0;
  // Away from the edges of the scaled source pixels.
  for (int y = 2; y < h; y += 4)
    for (int x = 2; x < 256; x += 4) {
      const uint8_t* p = &want[(size_t(y * kH / h) * kW + size_t(x * kW / 256)) * 3];
      wrong += Shown(x, top + y) != TColor(p[2] | p[1] << 8 | p[0] << 16);
    }
  EXPECT_EQ(wrong, 0);

  // A stopped graph leaves the view its own picture.
  ds->StopGraph();
  Paint();
  EXPECT_EQ(Shown(128, 128), TColor(0x00FF00));
}

// Messages of a graph the component no longer holds are not followed.
TEST_F(DirectShowViewOracle, AMessageOfAnotherGraphIsIgnored) {
  MakeView(64, 64);
  int frames = 0;
  view->OnDShowNewFrame = [&](TObject*) { ++frames; };
  TIEDirectShow stranger;
  stranger.SourceFile = clip;
  stranger.SampleGrabber = true;
  stranger.BuildGraph();
  ASSERT_TRUE(stranger.IsGraphBuilt());
  PostMessage(view->Handle(), kIEViewMsgVideoFrame, 0, reinterpret_cast<LPARAM>(static_cast<TIEVideoGraph*>(&stranger)));
  headless::ProcessMessages();
  EXPECT_EQ(frames, 0);
  // The component's own graph is followed.
  TIEVideoGraph* graph = view->GetIO()->GetDirectShow();
  ASSERT_NE(graph, nullptr);
  static_cast<TIEDirectShow*>(graph)->SourceFile = clip;
  static_cast<TIEDirectShow*>(graph)->BuildGraph();
  PostMessage(view->Handle(), kIEViewMsgVideoFrame, 0, reinterpret_cast<LPARAM>(graph));
  headless::ProcessMessages();
  EXPECT_EQ(frames, 1);
}

}  // namespace
