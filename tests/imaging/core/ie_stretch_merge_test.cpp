// The stretched copy with alpha and the alpha merge: the worked cases, the
// mended faults (wide targets, grey sources, a caller's source left without a
// new alpha channel) and Pillow's compositing and nearest scaling as oracle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/core/ie_stretch_merge.h"
#include "imaging/core/ie_resample.h"
#include "tests/support/test_support.h"

namespace {

// Next advances a 32-bit linear congruential state, which wraps modulo 2^32, and returns its top 8
// bits. The seed is shared by every test in this file, so the pixels a Noise call makes depend on
// how many values earlier calls took.
uint32_t gSeed = 12345;
uint8_t Next() { return uint8_t((gSeed = gSeed * 1664525u + 1013904223u) >> 24); }

// Fills a 24-bit picture with generator bytes. With alpha, each pixel where (x + y) % 5 == 0 gets
// 0, other pixels in columns where x % 7 == 0 get 255, and the rest get random values. For example
// (0,0) is 0, (7,1) is 255 and (1,0) is random. Each picture therefore holds transparent, opaque
// and partial alpha together.
std::unique_ptr<TIEBitmap> Noise(int w, int h, bool alpha) {
  auto b = std::make_unique<TIEBitmap>(w, h, ie24RGB);
  for (int y = 0; y < h; ++y) {
    uint8_t* p = b->ScanLine(y);
    // Each row gets exactly 3 * w bytes, one per channel of each pixel, so no row padding is
    // written.
    for (int i = 0; i < 3 * w; ++i) p[i] = Next();
  }
  if (alpha) {
    TIEBitmap* a = b->AlphaChannel();
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) a->SetPixel8(x, y, (x + y) % 5 == 0 ? 0 : (x % 7 == 0 ? 255 : Next()));
    // SetFull(false) is called because the values just written are not all 255.
    a->SetFull(false);
  }
  return b;
}

// Serialises a picture for the oracle script. Width and height go first as 16-bit little-endian
// values, so 37 becomes the bytes 37 and 0. Then come 4 bytes per pixel, in row order. A picture
// without an alpha channel is written with alpha 255.
void PutRGBA(std::vector<uint8_t>& out, TIEBitmap& b) {
  out.push_back(uint8_t(b.Width()));
  out.push_back(uint8_t(b.Width() >> 8));
  out.push_back(uint8_t(b.Height()));
  out.push_back(uint8_t(b.Height() >> 8));
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      const TRGB p = b.GetPixelRGB(x, y);
      out.insert(out.end(), {p.r, p.g, p.b, b.HasAlphaChannel() ? b.GetAlpha(x, y) : uint8_t(255)});
    }
}

// The destination rectangle is 8 x 8 at (2,2), so columns and rows 2 to 9 receive the source.
// Columns and rows 0 and 1 keep alpha 255. Destination (9,9) is 7 columns into the rectangle; with
// step 4/8 x 16384 = 8192, (7 x 8192) shr 14 = 3, so it reads source (3,3).
TEST(StretchRectTo, WithoutSourceAlphaFillsTheAlphaValue) {
  auto src = Noise(4, 4, false);
  TIEBitmap dest(10, 10, ie24RGB);
  dest.Fill(0);
  StretchRectTo(*src, dest, 2, 2, 8, 8, 0, 0, 4, 4, rfNone, 200);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) EXPECT_EQ(dest.GetAlpha(x, y), (x >= 2 && y >= 2) ? 200 : 255) << x << "," << y;
  EXPECT_EQ(dest.GetPixelRGB(9, 9).r, src->GetPixelRGB(3, 3).r);
}

// The expected alpha is the smaller of the source's alpha and 150: 0 stays 0, 100 stays 100, and
// 255 becomes 150.
TEST(StretchRectTo, GreySourceWritesItsColourThroughA24BitCopy) {
  // The grey pixels reach the destination as grey (the old copy wrote alpha
  // only), and the source's alpha is capped by the value given.
  TIEBitmap src(3, 1, ie8g);
  src.SetPixel8(0, 0, 10);
  src.SetPixel8(1, 0, 128);
  src.SetPixel8(2, 0, 250);
  TIEBitmap* a = src.AlphaChannel();
  a->SetPixel8(0, 0, 0);
  a->SetPixel8(1, 0, 100);
  a->SetPixel8(2, 0, 255);
  a->SetFull(false);
  TIEBitmap dest(3, 1, ie24RGB);
  dest.Fill(0);
  StretchRectTo(src, dest, 0, 0, 3, 1, 0, 0, 3, 1, rfNone, 150);
  const int grey[] = {10, 128, 250}, alpha[] = {0, 100, 150};
  for (int x = 0; x < 3; ++x) {
    const TRGB p = dest.GetPixelRGB(x, 0);
    EXPECT_EQ(p.r, grey[x]);
    EXPECT_EQ(p.g, grey[x]);
    EXPECT_EQ(p.b, grey[x]);
    EXPECT_EQ(dest.GetAlpha(x, 0), alpha[x]);
  }
  // The grey source keeps its own format, so the 24-bit conversion happens on a copy and not on
  // the caller's picture.
  EXPECT_EQ(src.PixelFormat(), ie8g);
}

// A 1-bit row packs pixels from the most significant bit down, so 0xA0 = 10100000 sets columns 0
// and 2. A set bit becomes 255 in every channel and a clear bit becomes 0. Only source columns 0
// to 3 are read.
TEST(StretchRectTo, OneBitSourceWritesBlackAndWhite) {
  TIEBitmap src(8, 1, ie1g);
  src.ScanLine(0)[0] = 0xA0;  // columns 0 and 2 white
  TIEBitmap dest(4, 1, ie24RGB);
  StretchRectTo(src, dest, 0, 0, 4, 1, 0, 0, 4, 1, rfNone, 255);
  EXPECT_EQ(dest.GetPixelRGB(0, 0).g, 255);
  EXPECT_EQ(dest.GetPixelRGB(1, 0).g, 0);
  EXPECT_EQ(dest.GetPixelRGB(2, 0).g, 255);
}

// Channel 0 holds x / 8, channel 1 holds x / 2048 and channel 2 holds x % 8. Target column x must
// read source column 8x exactly: d[2] == 0 rules out a neighbouring column, and d[1] catches a
// column read thousands of pixels away.
TEST(StretchRectTo, WideTargetOfAnEightTimesWiderSource) {
  // 30,000 target columns read every eighth source column: a 32-bit column
  // map overflows past 16,384 columns.
  const int tw = 30000, sw = tw * 8;
  TIEBitmap src(sw, 1, ie24RGB);
  uint8_t* s = src.ScanLine(0);
  for (int x = 0; x < sw; ++x) {
    s[3 * x] = uint8_t(x / 8);
    s[3 * x + 1] = uint8_t(x / 2048);
    s[3 * x + 2] = uint8_t(x % 8);
  }
  TIEBitmap dest(tw, 1, ie24RGB);
  StretchRectTo(src, dest, 0, 0, tw, 1, 0, 0, sw, 1, rfNone, 255);
  for (int x = 0; x < tw; ++x) {
    const uint8_t* d = dest.ScanLine(0) + 3 * x;
    ASSERT_EQ(d[0], uint8_t(x)) << x;
    ASSERT_EQ(d[1], uint8_t(x * 8 / 2048)) << x;
    ASSERT_EQ(d[2], 0) << x;
  }
}

// The step is trunc(source / target x 16384): at three times it is 5461, so
// target column 3 reads (3 x 5461) shr 14 = 0 and column 4 reads 1, and row 6
// of a 2-row source enlarged to 9 reads (6 x 3640) shr 14 = 1.
TEST(StretchRectTo, EnlargingReadsByTheFourteenBitStep) {
  // Red holds 10 x column and green holds 100 x row. Two more worked columns: 7 x 5461 = 38227,
  // shr 14 gives 2; 10 x 5461 = 54610, shr 14 gives 3. For rows the step is 3640, so row 4 reads
  // (4 x 3640) shr 14 = 0 and row 5 reads 18200 shr 14 = 1.
  TIEBitmap src(4, 2, ie24RGB);
  for (int x = 0; x < 4; ++x)
    for (int y = 0; y < 2; ++y) src.SetPixelRGB(x, y, MakeRGB(uint8_t(10 * x), uint8_t(100 * y), 0));
  TIEBitmap dest(12, 9, ie24RGB);
  StretchRectTo(src, dest, 0, 0, 12, 9, 0, 0, 4, 2, rfNone, 255);
  const int column[12] = {0, 0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3};
  for (int x = 0; x < 12; ++x) EXPECT_EQ(dest.GetPixelRGB(x, 0).r, 10 * column[x]) << x;
  const int row[9] = {0, 0, 0, 0, 0, 1, 1, 1, 1};
  for (int y = 0; y < 9; ++y) EXPECT_EQ(dest.GetPixelRGB(0, y).g, 100 * row[y]) << y;
}

// A filtered stretch of the whole 20 x 20 picture to 10 x 10 must equal the resampler's own
// result, both in colour and in alpha, pixel for pixel.
TEST(StretchRectTo, FilteredScalingCarriesAlpha) {
  auto src = Noise(20, 20, true);
  TIEBitmap dest(10, 10, ie24RGB);
  dest.Fill(0);
  StretchRectTo(*src, dest, 0, 0, 10, 10, 0, 0, 20, 20, rfTriangle, 255);
  TIEBitmap direct(10, 10, ie24RGB);
  ResampleIEBitmap(src.get(), &direct, rfTriangle);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) {
      ASSERT_EQ(dest.GetPixelRGB(x, y).g, direct.GetPixelRGB(x, y).g);
      ASSERT_EQ(dest.GetAlpha(x, y), direct.GetAlpha(x, y));
    }
}

TEST(MergeWithAlpha, WorkedCases) {
  TIEBitmap dest(4, 1, ie24RGB);
  for (int x = 0; x < 4; ++x) dest.SetPixelRGB(x, 0, MakeRGB(10, 20, 30));
  TIEBitmap* da = dest.AlphaChannel();
  da->SetPixel8(0, 0, 200);
  da->SetPixel8(1, 0, 0);
  da->SetPixel8(2, 0, 90);
  da->SetPixel8(3, 0, 255);
  TIEBitmap src(4, 1, ie24RGB);
  for (int x = 0; x < 4; ++x) src.SetPixelRGB(x, 0, MakeRGB(200, 100, 50));
  TIEBitmap* sa = src.AlphaChannel();
  sa->SetPixel8(0, 0, 0);    // transparent: destination unchanged
  sa->SetPixel8(1, 0, 0);    // ... over a transparent one: the blended pixel, alpha 0
  sa->SetPixel8(2, 0, 255);  // opaque: replaces, alpha 255
  sa->SetPixel8(3, 0, 128);
  sa->SetFull(false);
  MergeWithAlpha(dest, src, 0, 0);
  // Pixel 0 has source alpha 0, so both the colour and the destination's alpha 200 stay.
  EXPECT_EQ(dest.GetPixelRGB(0, 0).r, 10);
  EXPECT_EQ(dest.GetAlpha(0, 0), 200);
  EXPECT_EQ(dest.GetPixelRGB(1, 0).r, 200);
  EXPECT_EQ(dest.GetAlpha(1, 0), 0);
  EXPECT_EQ(dest.GetPixelRGB(2, 0).r, 200);
  EXPECT_EQ(dest.GetAlpha(2, 0), 255);
  // c = 128/255: 200c + 10(1 - c) = 105.4
  EXPECT_EQ(dest.GetPixelRGB(3, 0).r, 105);
  EXPECT_EQ(dest.GetAlpha(3, 0), 255);
}

// At x = -3, destination column 0 reads source column 3 (red 30), and column 2 reads source column
// 5 (red 50). Column 3 would need source column 6, which lies past the 6-pixel width, so it keeps
// its 0.
TEST(MergeWithAlpha, NegativePositionTakesColumnsFromTheSource) {
  TIEBitmap dest(4, 2, ie24RGB);
  dest.Fill(0);
  TIEBitmap src(6, 2, ie24RGB);
  for (int x = 0; x < 6; ++x)
    for (int y = 0; y < 2; ++y) src.SetPixelRGB(x, y, MakeRGB(uint8_t(x * 10), 0, 0));
  MergeWithAlpha(dest, src, -3, 0);
  EXPECT_EQ(dest.GetPixelRGB(0, 0).r, 30);
  EXPECT_EQ(dest.GetPixelRGB(2, 1).r, 50);
  EXPECT_EQ(dest.GetPixelRGB(3, 0).r, 0);  // past the source's end
  // The caller's source takes part with an opaque alpha channel of its own.
  ASSERT_TRUE(src.HasAlphaChannel());
  EXPECT_EQ(src.GetAlpha(5, 1), 255);
}

// A grey destination is neither blended nor given an alpha channel.
TEST(MergeWithAlpha, NonRGBDestinationIsLeftAlone) {
  TIEBitmap dest(3, 3, ie8g);
  dest.Fill(7);
  TIEBitmap src(3, 3, ie24RGB);
  src.Fill(200);
  MergeWithAlpha(dest, src, 0, 0);
  EXPECT_EQ(dest.GetPixel8(1, 1), 7);
  EXPECT_FALSE(dest.HasAlphaChannel());
}

// With resize on, the 2 x 2 white source fills the 4 x 4 area at the origin. Pixel (3,3) turns
// white, while (4,4), just outside, stays black.
TEST(MergeWithAlpha, ResizeScalesTheSourceFirst) {
  TIEBitmap dest(8, 8, ie24RGB);
  dest.Fill(0);
  TIEBitmap src(2, 2, ie24RGB);
  src.Fill(255);
  MergeWithAlpha(dest, src, 0, 0, 4, 4, 0, 0, true, rfNone);
  EXPECT_EQ(dest.GetPixelRGB(3, 3).r, 255);
  EXPECT_EQ(dest.GetPixelRGB(4, 4).r, 0);
}

// The oracle input starts with the case count as a 32-bit little-endian value. Each case then
// starts with a tag: 0 is a composite of base and layer, and 1 is a nearest scaling followed by
// the target width and height. Cases k = 0, 1 and 2 test both pictures with alpha, a base without
// alpha, and a layer without alpha.
TEST(StretchMergeOracle, MergeEqualsPillowAlphaCompositeAndStretchItsNearest) {
  if (!qvtest::HavePython("PIL")) GTEST_SKIP() << "no Pillow";
  std::vector<uint8_t> in;
  const int cases = 5;
  in.insert(in.end(), {uint8_t(cases), 0, 0, 0});
  // Alpha composite: two pictures of 37 x 23, with and without alpha.
  std::vector<std::unique_ptr<TIEBitmap>> bases, layers;
  for (int k = 0; k < 3; ++k) {
    bases.push_back(Noise(37, 23, k != 1));
    layers.push_back(Noise(37, 23, k != 2));
    in.push_back(0);
    PutRGBA(in, *bases.back());
    PutRGBA(in, *layers.back());
  }
  // Nearest at 2 and 4 times, where the 14-bit step is exact.
  auto small = Noise(13, 7, false);
  for (int f : {2, 4}) {
    in.push_back(1);
    PutRGBA(in, *small);
    // The target size goes as 16-bit little-endian values; for f = 2 these are the bytes 26, 0,
    // 14, 0.
    in.insert(in.end(), {uint8_t(13 * f), 0, uint8_t(7 * f), 0});
  }
  std::vector<uint8_t> out;
  std::string log;
  ASSERT_EQ(qvtest::RunOracleScript(std::string(QV_SOURCE_DIR) + "/tests/imaging/core/stretch_merge_oracle.py", in,
                                    out, &log),
            0)
      << log;
  size_t pos = 0;
  // Reads one picture from the oracle output, which uses the same layout as PutRGBA. pos is shared
  // across calls, so the checks must run in the order the cases were written: three merges, then
  // two stretches. Merges allow 1 level of rounding difference; the nearest stretch must match
  // exactly.
  auto check = [&](TIEBitmap& got, int tolerance, const char* what) {
    const int w = out[pos] | out[pos + 1] << 8, h = out[pos + 2] | out[pos + 3] << 8;
    pos += 4;
    ASSERT_EQ(w, got.Width());
    ASSERT_EQ(h, got.Height());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x, pos += 4) {
        const TRGB p = got.GetPixelRGB(x, y);
        const uint8_t a = got.HasAlphaChannel() ? got.GetAlpha(x, y) : 255;
        ASSERT_LE(std::abs(int(a) - out[pos + 3]), tolerance) << what << " alpha " << x << "," << y;
        if (out[pos + 3] == 0) continue;  // Pillow leaves colour undefined under alpha 0
        ASSERT_LE(std::abs(int(p.r) - out[pos]), tolerance) << what << " " << x << "," << y;
        ASSERT_LE(std::abs(int(p.g) - out[pos + 1]), tolerance) << what << " " << x << "," << y;
        ASSERT_LE(std::abs(int(p.b) - out[pos + 2]), tolerance) << what << " " << x << "," << y;
      }
  };
  for (int k = 0; k < 3; ++k) {
    // The merge writes into the base in place, and the same base object then goes to check.
    MergeWithAlpha(*bases[size_t(k)], *layers[size_t(k)], 0, 0);
    check(*bases[size_t(k)], 1, "merge");
  }
  for (int f : {2, 4}) {
    TIEBitmap dest(13 * f, 7 * f, ie24RGB);
    StretchRectTo(*small, dest, 0, 0, 13 * f, 7 * f, 0, 0, 13, 7, rfNone, 255);
    check(dest, 0, "stretch");
  }
}

}  // namespace

namespace {

// Blend modes with a varying source alpha over an opaque destination: the
// merge equals ImageMagick's -compose of the same RGBA pictures within the
// levels its blend formulas differ by.
TEST(StretchMergeOracle, BlendModesWithSourceAlphaMatchImageMagickCompose) {
  // The base is written fully opaque and the layer with Noise's varying alpha, both as raw 8-bit
  // RGBA files of the same size. Each mode is composed by ImageMagick and compared with
  // MergeWithAlpha using the same mode.
  if (!qvtest::HaveProgram("convert")) GTEST_SKIP() << "ImageMagick is not available";
  qvtest::TempDir dir;
  const int w = 41, h = 29;
  auto base = Noise(w, h, false);
  auto layer = Noise(w, h, true);
  std::vector<uint8_t> d, s;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const TRGB p = base->GetPixelRGB(x, y), q = layer->GetPixelRGB(x, y);
      d.insert(d.end(), {p.r, p.g, p.b, 255});
      s.insert(s.end(), {q.r, q.g, q.b, layer->GetAlpha(x, y)});
    }
  qvtest::WriteFileBytes(dir.File("d.rgba"), d);
  qvtest::WriteFileBytes(dir.File("s.rgba"), s);
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  struct Case {
    TIEBlendMode mode;
    const char* magick;
    int tolerance;
  } cases[] = {{iebmMultiply, "Multiply", 3}, {iebmScreen, "Screen", 2},   {iebmDifference, "Difference", 2},
               {iebmLighten, "Lighten", 2},   {iebmDarken, "Darken", 2},   {iebmOverlay, "Overlay", 4}};
  for (const Case& c : cases) {
    const std::string out = dir.File(std::string(c.magick) + ".rgba");
    // The first image read is the destination and the second is the source that -composite lays
    // over it.
    ASSERT_EQ(qvtest::RunCommand("/usr/bin/convert -size " + size + " -depth 8 rgba:" + dir.File("d.rgba") +
                                 " -size " + size + " -depth 8 rgba:" + dir.File("s.rgba") + " -compose " + c.magick +
                                 " -composite -depth 8 rgba:" + out + " 2>/dev/null"),
              0)
        << c.magick;
    const std::vector<uint8_t> theirs = qvtest::ReadFileBytes(out);
    ASSERT_EQ(theirs.size(), d.size()) << c.magick;
    // Assign makes fresh copies for each mode, so base and layer stay unchanged for the next case.
    TIEBitmap merged;
    merged.Assign(base.get());
    TIEBitmap source;
    source.Assign(layer.get());
    MergeWithAlpha(merged, source, 0, 0, -1, -1, 0, 0, false, rfNone, c.mode, 255);
    int worst = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t* t = &theirs[size_t(y * w + x) * 4];
        const TRGB p = merged.GetPixelRGB(x, y);
        // The base is opaque, so every merged pixel must stay at alpha 255 whatever the mode.
        EXPECT_EQ(merged.HasAlphaChannel() ? merged.GetAlpha(x, y) : 255, 255) << c.magick;
        // worst keeps the largest channel difference over the whole picture, and it is compared
        // with the mode's tolerance once.
        worst = std::max({worst, std::abs(p.r - t[0]), std::abs(p.g - t[1]), std::abs(p.b - t[2])});
      }
    EXPECT_LE(worst, c.tolerance) << c.magick;
  }
}

}  // namespace
