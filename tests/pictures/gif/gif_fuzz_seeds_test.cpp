// Writes the seeds of the GIF picture's fuzz target: run with
// QV_WRITE_FUZZ_SEEDS set to fuzz/corpus; otherwise checks that they are
// committed as made here and read as giflib reads them. Our own writer makes a
// plain and an interlaced picture, giflib an animation of several frames.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "gif_test_util.h"
#include "tests/support/test_support.h"

using namespace giftest;

namespace {

struct TSeed {
  const char* name;
  std::vector<uint8_t> bytes;
  bool giflibReads = true;  // DGifSlurp takes no frame of no size (giftext lists it)
};

std::vector<uint8_t> Ours(bool interlaced) {
  TGIFImage image;
  std::vector<uint8_t> pixels(12 * 9);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t((i * 5 + i / 12) % 4);
  TGIFSubImage* frame = AddIndexedFrame(image, 0, 0, 12, 9, pixels, {0x000000, 0xFF0000, 0x00FF00, 0x0000FF});
  frame->SetInterlaced(interlaced);
  return SaveToBytes(image);
}

std::vector<TSeed> Seeds() {
  std::vector<SpewFrame> frames;
  for (int k = 0; k < 3; ++k) {
    SpewFrame f{10, 7, std::vector<uint8_t>(70), 5 * (k + 1)};
    for (size_t i = 0; i < f.pixels.size(); ++i) f.pixels[i] = uint8_t((i + size_t(k) * 3) % 16);
    frames.push_back(f);
  }
  // A frame of no size on a screen of no size, its data blocks before the next frame.
  GifBytes empty;
  empty.Header(0, 0, 2).Image(0, 0, 0, 0).Codes(2, {{4, 3}, {1, 3}, {5, 3}});
  empty.Image(0, 0, 4, 1).Codes(2, {{4, 3}, {1, 3}, {2, 3}, {3, 3}, {0, 4}, {5, 4}}).Trailer();
  // Two frames that claim 2048 x 2048 pixels and give none (a clear code and
  // an end code each), and an interlaced transparent frame whose codes stop
  // in its third row: frames held in part.
  GifBytes claimed;
  claimed.Header(2048, 2048, 1);
  for (int k = 0; k < 2; ++k) claimed.Raw({0x21, 0xF9, 4, 0, 10, 0, 0, 0}).Image(0, 0, 2048, 2048).Codes(2, {{4, 3}, {5, 3}});
  claimed.Trailer();
  std::vector<std::pair<int, int>> codes = {{4, 3}};
  for (int i = 0; i < 9; ++i) codes.push_back({i % 3, i < 3 ? 3 : 4});
  GifBytes cut;
  cut.Header(4, 64, 2).Raw({0x21, 0xF9, 4, 1, 0, 0, 3, 0}).Image(0, 0, 4, 64, 0x40).Codes(2, codes).Trailer();
  return {{"ours.gif", Ours(false)},
          {"ours_interlaced.gif", Ours(true)},
          {"giflib_animation.gif", SpewWithGiflib(10, 7, 4, frames)},
          {"empty_first_frame.gif", empty.b, false},
          {"claimed_frames.gif", claimed.b, false},
          {"cut_short_interlaced.gif", cut.b, false}};
}

TEST(FuzzSeeds, GifReaderSeedsWrittenWhenAskedAndPresent) {
  const char* out = std::getenv("QV_WRITE_FUZZ_SEEDS");
  for (const TSeed& s : Seeds()) {
    ASSERT_GT(s.bytes.size(), 13u) << s.name;
    if (out && *out) {
      const std::filesystem::path dir = std::filesystem::path(out) / "gif_reader";
      std::filesystem::create_directories(dir);
      qvtest::WriteFileBytes((dir / s.name).string(), s.bytes);
      continue;
    }
    const std::filesystem::path file = std::filesystem::path(QV_SOURCE_DIR) / "fuzz" / "corpus" / "gif_reader" / s.name;
    ASSERT_TRUE(std::filesystem::exists(file)) << file << " is missing: write the seeds again";
    // The committed seed is the one made here, and it is a GIF giflib reads as we do.
    const std::vector<uint8_t> committed = qvtest::ReadFileBytes(file.string());
    EXPECT_EQ(committed, s.bytes) << file << " is stale: write the seeds again";
    TGIFImage image;
    LoadFromBytes(image, committed);
    if (!s.giflibReads) continue;
    const LibFile lib = SlurpWithGiflib(committed);
    ASSERT_TRUE(lib.ok) << s.name;
    EXPECT_EQ(image.Frames().Count(), static_cast<int>(lib.frames.size())) << s.name;
  }
}

}  // namespace
