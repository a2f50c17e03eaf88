// Playback of a multi-frame file: an AVI that ffmpeg makes and a GIF that
// Pillow makes play at their frame delay by stepping pages, loop, and stop on
// the first frame without looping.
#include <string>

#include "imaging/formats/format_filters.h"
#include "imaging/io/image_lib_io.h"
#include "imaging/io/io_params.h"
#include "imaging/special/video/video_frames.h"
#include "tests/support/test_support.h"
#include "tests/imaging/io/io_test_support.h"
#include "view_test_support.h"

namespace {

class PlaybackOracle : public ViewTest {
protected:
  void SetUp() override {
    ViewTest::SetUp();
    RegisterFormatFilters();
    qvtest::EnsureImageIO();
    RegisterVideoFrameReader();
  }
  // Moves the scripted clock by ms and lets the due timers run.
  void Wait(uint64_t ms) {
    Headless().AdvanceClock(ms);
    headless::ProcessMessages();
  }
  void PlaysAndStops(const std::string& file, int frames, int delay);
};

// Plays a file of the given frames and delay: each frame shows for the delay,
// the last goes on to the first while looping, and without looping playing
// stops on the first frame.
void PlaybackOracle::PlaysAndStops(const std::string& file, int frames, int delay) {
  MakeView(64, 48);
  TImageLibIO* io = view->GetIO();
  io->LoadFile(file);
  ASSERT_FALSE(io->Aborting());
  ASSERT_EQ(io->Params().ImageCount, frames);
  view->SetPlaying(true);
  EXPECT_EQ(view->PlayTimerDelay(), delay);
  EXPECT_EQ(io->Params().ImageIndex, 0);
  Wait(uint64_t(delay - 1));
  EXPECT_EQ(io->Params().ImageIndex, 0);
  Wait(1);
  EXPECT_EQ(io->Params().ImageIndex, 1);
  for (int k = 2; k < frames; ++k) {
    Wait(uint64_t(delay));
    EXPECT_EQ(io->Params().ImageIndex, k);
  }
  Wait(uint64_t(delay));  // looping: back to the first frame, still playing
  EXPECT_EQ(io->Params().ImageIndex, 0);
  EXPECT_TRUE(view->Playing());
  view->SetPlayLoop(false);
  for (int k = 0; k < frames; ++k) Wait(uint64_t(delay));
  EXPECT_EQ(io->Params().ImageIndex, 0);
  EXPECT_FALSE(view->Playing());
  Wait(200);
  EXPECT_EQ(io->Params().ImageIndex, 0);
}

TEST_F(PlaybackOracle, AviPlaysAtItsFrameDelayAndStopsWithoutLooping) {
  if (!qvtest::HaveProgram("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
  qvtest::TempDir dir;
  const std::string clip = dir.File("clip.avi");
  ASSERT_EQ(qvtest::RunCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=32x24:rate=20 -frames:v 3 "
                               "-c:v rawvideo -pix_fmt bgr24 " + clip + " 2>&1"),
            0);
  PlaysAndStops(clip, 3, 50);
}

// A GIF of two frames that Pillow writes with a delay of 10 hundredths.
TEST_F(PlaybackOracle, GifPlaysAtItsFrameDelayAndStopsWithoutLooping) {
  if (!qvtest::HavePython("PIL")) GTEST_SKIP() << "no Pillow";
  qvtest::TempDir dir;
  const std::string gif = dir.File("two.gif");
  ASSERT_EQ(qvtest::RunCommand("/usr/bin/python3 -c \"from PIL import Image; "
                               "a = Image.new('RGB', (16, 12), (255, 0, 0)); b = Image.new('RGB', (16, 12), (0, 0, 255)); "
                               "a.save('" + gif + "', save_all=True, append_images=[b], duration=100, loop=0)\" 2>&1"),
            0);
  PlaysAndStops(gif, 2, 100);
}

}  // namespace
