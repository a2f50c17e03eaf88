// Our encoders against giflib's decoder, and our decoder against giflib's encoder.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <tuple>

#include "gif_test_util.h"

using namespace giftest;

namespace {

struct Shape {
  int width, height;
};

std::vector<uint8_t> Pixels(int colors, Shape s, bool random) {
  std::vector<uint8_t> p(static_cast<size_t>(s.width) * s.height);
  std::mt19937 rng(colors * 7919 + s.width);
  for (size_t i = 0; i < p.size(); ++i) {
    if (random) {
      p[i] = static_cast<uint8_t>(rng() % colors);
    } else {
      // Runs of varying length, so both encoders meet long and short runs.
      const size_t x = i % s.width, y = i / s.width;
      p[i] = static_cast<uint8_t>(((x / (1 + y % 7)) + y / 3) % colors);
    }
  }
  return p;
}

std::vector<uint32_t> Palette(int colors) {
  std::vector<uint32_t> c;
  for (int i = 0; i < colors; ++i) c.push_back(static_cast<uint32_t>(i * 0x010203 + (i << 16)) & 0xFFFFFF);
  return c;
}

class GifEncoderMatrix : public ::testing::TestWithParam<std::tuple<TGIFCompressionKind, bool, int, int>> {};

TEST_P(GifEncoderMatrix, GiflibDecodesOurPixelsExactlyAndSoDoWe) {
  const auto [kind, interlaced, colors, shapeIndex] = GetParam();
  static const Shape shapes[] = {{1, 1}, {3, 3}, {300, 200}, {512, 512}};
  const Shape s = shapes[shapeIndex];
  const std::vector<uint8_t> pixels = Pixels(colors, s, shapeIndex == 3);
  TGIFImage image;
  image.SetCompressionKind(kind);
  TGIFSubImage* frame = AddIndexedFrame(image, 0, 0, s.width, s.height, pixels, Palette(colors));
  frame->SetInterlaced(interlaced);
  const std::vector<uint8_t> bytes = SaveToBytes(image);

  const LibFile lib = SlurpWithGiflib(bytes);
  ASSERT_TRUE(lib.ok) << "giflib error " << lib.error;
  ASSERT_EQ(lib.frames.size(), 1u);
  EXPECT_EQ(lib.frames[0].interlace, interlaced);
  EXPECT_EQ(lib.frames[0].pixels, pixels);
  // A table is written with a power-of-two count of at least two entries.
  const size_t written = std::max<size_t>(2, size_t{1} << BitsForColors(colors));
  EXPECT_EQ(lib.frames[0].colors.size(), written * 3);

  TGIFImage back;
  LoadFromBytes(back, bytes);
  ASSERT_EQ(back.Frames().Count(), 1);
  EXPECT_EQ(std::vector<uint8_t>(back.Frames()[0]->Pixels(), back.Frames()[0]->Pixels() + pixels.size()), pixels);
}

INSTANTIATE_TEST_SUITE_P(All, GifEncoderMatrix,
                         ::testing::Combine(::testing::Values(ckLZW, ckRunLength), ::testing::Bool(),
                                            ::testing::Values(1, 2, 3, 16, 256), ::testing::Values(0, 1, 2, 3)));

TEST(GifDecoder, ReadsWhatGiflibWritesForEveryDepth) {
  for (int bits : {1, 2, 4, 8}) {
    std::vector<SpewFrame> frames;
    for (int k = 0; k < 3; ++k) {
      SpewFrame f;
      f.width = 97 + k;
      f.height = 61;
      f.pixels = Pixels(1 << bits, Shape{f.width, f.height}, k == 1);
      f.delay = 5 * k;
      frames.push_back(f);
    }
    const std::vector<uint8_t> bytes = SpewWithGiflib(100, 61, bits, frames);
    TGIFImage image;
    LoadFromBytes(image, bytes);
    ASSERT_EQ(image.Frames().Count(), 3) << bits;
    for (int k = 0; k < 3; ++k) {
      TGIFSubImage* f = image.Frames()[k];
      EXPECT_EQ(std::vector<uint8_t>(f->Pixels(), f->Pixels() + f->PixelBytes()), frames[k].pixels) << bits << " " << k;
    }
    EXPECT_EQ(image.GlobalColorMap().EntryCount(), 1 << bits);
  }
}

TEST(GifEncoder, OneColourFrameUsesTwoBitCodesAndATableOfTwo) {
  TGIFImage image;
  AddIndexedFrame(image, 0, 0, 2, 2, {0, 0, 0, 0}, {0x123456});
  const std::vector<uint8_t> bytes = SaveToBytes(image);
  // Header 13, local table flag with size 0 (two entries), then the code size byte.
  ASSERT_GT(bytes.size(), 13u + 10 + 6 + 1);
  EXPECT_EQ(bytes[13 + 9] & 0x87, 0x80);
  EXPECT_EQ(bytes[13 + 10 + 6], 2) << "at least two bits per code";
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 23, bytes.begin() + 29), (std::vector<uint8_t>{0x56, 0x34, 0x12, 0, 0, 0}));
}

TEST(GifEncoder, RunLengthOfTenAfterAClearSendsPixelThenRunsOfTwoThreeFour) {
  TGIFImage image;
  image.SetCompressionKind(ckRunLength);
  AddIndexedFrame(image, 0, 0, 10, 1, std::vector<uint8_t>(10, 1), {0, 0xFFFFFF, 0xFF, 0xFF00});
  const std::vector<uint8_t> bytes = SaveToBytes(image);
  // Code size 2: clear 4, end 5, base 6; codes are 3 bits: clear, 1, 6, 7, then
  // width 4 after three codes: 8, end.
  const size_t data = 13 + 10 + 12;
  ASSERT_EQ(bytes[data], 2);
  const uint32_t v = bytes[data + 2] | (bytes[data + 3] << 8) | (bytes[data + 4] << 16);
  EXPECT_EQ(v & 7, 4u);
  EXPECT_EQ((v >> 3) & 7, 1u);
  EXPECT_EQ((v >> 6) & 7, 6u);
  EXPECT_EQ((v >> 9) & 7, 7u);
  EXPECT_EQ((v >> 12) & 15, 8u);
  EXPECT_EQ((v >> 16) & 15, 5u);
  const LibFile lib = SlurpWithGiflib(bytes);
  ASSERT_TRUE(lib.ok);
  EXPECT_EQ(lib.frames[0].pixels, std::vector<uint8_t>(10, 1));
}

TEST(GifEncoder, SubBlocksHoldAtMost255Bytes) {
  // Random pixels of 256 colours cost about 9 bits each: a frame of 226 pixels
  // (1 + 226 + 1 codes at 9 bits) fills 255 bytes and one more.
  for (int n : {220, 227, 1000}) {
    TGIFImage image;
    std::vector<uint8_t> p(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>((i * 97) % 256);
    AddIndexedFrame(image, 0, 0, n, 1, p, Palette(256));
    const std::vector<uint8_t> bytes = SaveToBytes(image);
    size_t at = 13 + 10 + 768 + 1;
    int total = 0;
    while (bytes.at(at) != 0) {
      EXPECT_GE(bytes[at], 1);
      total += bytes[at];
      if (bytes[at + bytes[at] + 1] != 0) { EXPECT_EQ(bytes[at], 255) << "only the last block is short"; }
      at += bytes[at] + 1;
    }
    EXPECT_EQ(bytes.at(at + 1), 0x3B);
    EXPECT_GT(total, 0);
    EXPECT_EQ(SlurpWithGiflib(bytes).frames.at(0).pixels, p);
  }
}

TEST(GifEncoder, NeverAssignsCode4095) {
  // Long random data runs the table full many times; giflib refuses a 4096th code.
  std::vector<uint8_t> p(200000);
  std::mt19937 rng(5);
  for (auto& v : p) v = static_cast<uint8_t>(rng() % 4);
  TGIFImage image;
  AddIndexedFrame(image, 0, 0, 1000, 200, p, Palette(4));
  const LibFile lib = SlurpWithGiflib(SaveToBytes(image));
  ASSERT_TRUE(lib.ok);
  EXPECT_EQ(lib.frames[0].pixels, p);
}

TEST(GifEncoder, PixelOutsideTheTableAndEmptyImageRaise) {
  TGIFImage empty;
  TMemoryStream s;
  EXPECT_THROW(
      {
        try {
          empty.SaveToStream(s);
        } catch (const GIFException& e) {
          EXPECT_EQ(e.Message(), "Unsupported GIF version");
          throw;
        }
      },
      GIFException);
  TGIFImage image;
  AddIndexedFrame(image, 0, 0, 2, 1, {0, 2}, {0, 0xFFFFFF});
  try {
    SaveToBytes(image);
    FAIL() << "no error";
  } catch (const GIFException& e) {
    EXPECT_EQ(e.Message(), "Color not in color table");
  }
}

TEST(GifEncoder, FrameWithoutAnyTableTakesItsBitsFromThePixels) {
  TGIFImage image;
  auto frame = std::make_unique<TGIFSubImage>(&image);
  frame->PlaceFrame(0, 0, 4, 1);
  const uint8_t p[4] = {0, 5, 9, 2};
  std::memcpy(frame->Pixels(), p, 4);
  image.AddFrame(std::move(frame));
  const LibFile lib = SlurpWithGiflib(SaveToBytes(image));
  ASSERT_TRUE(lib.ok);
  EXPECT_EQ(lib.frames[0].pixels, std::vector<uint8_t>(p, p + 4));
}

}  // namespace

namespace {

uint64_t Digest(const uint8_t* p, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// Smooth shading with noise: long strings, several table resets at 256 colours.
std::vector<uint8_t> Shaded(int w, int h, int colors, uint32_t seed) {
  std::vector<uint8_t> p(static_cast<size_t>(w) * h);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      p[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(((x * 3 + y * 2) / 5 + rng() % 4) % colors);
  return p;
}

struct TWrittenCase {
  const char* name;
  int width, height, colors;
  bool interlaced, random;
  size_t size;
  uint64_t digest;
};

}  // namespace

// The LZW codes depend only on the strings in the table, never on how the
// table is searched: these digests were taken from the encoder as it was
// before its table changed, and the files must stay byte for byte the same.
TEST(GifEncoder, WritesTheSameBytesAsBefore) {
  const TWrittenCase cases[] = {
      {"shaded 256 colours", 320, 240, 256, false, false, 61637, 0x02a887c244c7f280ull},
      {"noise 256 colours, resets", 300, 200, 256, false, true, 83101, 0xa63cd0f4b2181913ull},
      {"16-colour icon", 64, 64, 16, false, false, 2044, 0x16beb98493277f58ull},
      {"noise 16 colours, interlaced", 199, 101, 16, true, true, 12391, 0xe661165d7f4bdf56ull},
      {"two colours", 97, 33, 2, false, true, 548, 0x6213bd25919bc6afull},
  };
  for (const TWrittenCase& c : cases) {
    const std::vector<uint8_t> pixels =
        c.random ? Pixels(c.colors, Shape{c.width, c.height}, true) : Shaded(c.width, c.height, c.colors, 7);
    TGIFImage image;
    TGIFSubImage* frame = AddIndexedFrame(image, 0, 0, c.width, c.height, pixels, Palette(c.colors));
    frame->SetInterlaced(c.interlaced);
    const std::vector<uint8_t> bytes = SaveToBytes(image);
    EXPECT_EQ(bytes.size(), c.size) << c.name;
    EXPECT_EQ(Digest(bytes.data(), bytes.size()), c.digest) << c.name;
  }
}

// Files whose frames read whole write the bytes they wrote before frames
// held in part were written as they were read: a giflib animation, and frames
// whose codes stop at half their size or past it, which are laid out whole
// with the fill (plain and interlaced, opaque and transparent). The digests
// were taken from the writer before that change.
TEST(GifEncoder, FramesReadWholeWriteTheSameBytesAsBefore) {
  // Literal 9-bit codes at code size 8, a clear code every 200, then an end code.
  auto literals = [](size_t n) {
    std::vector<std::pair<int, int>> codes;
    for (size_t i = 0; i < n; ++i) {
      if (i % 200 == 0) codes.push_back({256, 9});
      codes.push_back({int(1 + (i * 7) % 250), 9});
    }
    codes.push_back({257, 9});
    return codes;
  };
  auto cut = [&](int w, int h, size_t coded, bool interlaced, bool transparent) {
    GifBytes g;
    g.Header(w, h, 8);
    if (transparent) g.Raw({0x21, 0xF9, 4, 1, 0, 0, 9, 0});
    g.Image(0, 0, w, h, interlaced ? 0x40 : 0).Codes(8, literals(coded));
    return g.Trailer().b;
  };
  std::vector<SpewFrame> frames;
  for (int k = 0; k < 3; ++k) {
    SpewFrame f{30, 20, std::vector<uint8_t>(600), 5 * (k + 1)};
    for (size_t i = 0; i < f.pixels.size(); ++i) f.pixels[i] = uint8_t((i / 3 + i % 30 + size_t(k) * 5) % 16);
    frames.push_back(f);
  }
  const struct {
    const char* name;
    std::vector<uint8_t> file;
    uint64_t digest;
  } cases[] = {{"giflib animation", SpewWithGiflib(30, 20, 4, frames), 0x82e0ab0bdcb128ecull},
               {"half, plain", cut(40, 30, 600, false, false), 0x761d25f89b5a9050ull},
               {"half, interlaced, transparent", cut(40, 30, 600, true, true), 0xbf099c6ac6886076ull},
               {"past half, interlaced", cut(40, 30, 1001, true, false), 0x19a50c87cc42f61dull},
               {"whole, interlaced, transparent", cut(40, 30, 1200, true, true), 0x39fd6aefa91c39e1ull}};
  for (const auto& c : cases) {
    TGIFImage image;
    LoadFromBytes(image, c.file);
    for (int i = 0; i < image.Frames().Count(); ++i)
      ASSERT_EQ(image.Frames()[i]->HeldPixelBytes(), image.Frames()[i]->PixelBytes()) << c.name;
    const std::vector<uint8_t> bytes = SaveToBytes(image);
    EXPECT_EQ(Digest(bytes.data(), bytes.size()), c.digest) << c.name;
  }
}

// Damaged code streams: once a code points past the table, the decoder walks
// the table as it stands. The digests of the frames were taken from the
// decoder before strings were written straight to the pixels.
TEST(GifDecoder, DamagedCodesDecodeAsBefore) {
  struct TCase {
    int seed;
    uint64_t digest;
  };
  const TCase cases[] = {{1, 0x9535a9e118119da4ull}, {2, 0xc7706c097c8fdb06ull}, {3, 0xf7614ef8f07837b8ull},
                          {4, 0x189edeb9bc2a0b33ull}, {5, 0xe4e204f524bb6adeull}, {6, 0xa4cb1ee2ddd37bb9ull}};
  const std::vector<uint8_t> pixels = Shaded(160, 120, 256, 3);
  TGIFImage image;
  AddIndexedFrame(image, 0, 0, 160, 120, pixels, Palette(256));
  const std::vector<uint8_t> good = SaveToBytes(image);
  for (const TCase& c : cases) {
    std::vector<uint8_t> bytes = good;
    std::mt19937 rng(static_cast<uint32_t>(c.seed));
    // Flip bytes in the code stream, well past the headers and the colour table.
    const size_t from = 1861;
    for (int k = 0; k < 3; ++k) bytes[from + rng() % (bytes.size() - from - 400)] ^= static_cast<uint8_t>(1 + rng() % 255);
    TGIFImage back;
    try {
      LoadFromBytes(back, bytes);
    } catch (...) {
    }
    uint64_t d = 0;
    if (back.Frames().Count() > 0) d = Digest(back.Frames()[0]->Pixels(), back.Frames()[0]->PixelBytes());
    EXPECT_EQ(d, c.digest) << c.seed;
  }
}
