/*
 * Tests the in-place flips, cyclic shifts, grey-range mapping and channel inversion across pixel
 * formats. Noise builds the pictures these tests work on. Rgb reads any bitmap back as red, green,
 * blue bytes, the layout Pillow's frombytes('RGB') expects. That lets results be compared byte for
 * byte with Python scripts, which run only when python3 with the needed modules is present. The
 * 4-bit tests also check that packed indices move and invert nibble by nibble.
 */
#include "base/toolbox/geometry_effects.h"

#include <gtest/gtest.h>

#include "base/toolbox/bitmap_utils.h"
#include "base/toolbox/palettes.h"
#include "python_oracle.h"

namespace {

// Fills the pixels with a linear congruential sequence with alpha forced to 255, then converts to
// the asked format, so the same seed gives the same picture.
std::unique_ptr<TBitmap> Noise(TPixelFormat format, int w, int h, uint32_t seed) {
  auto b = NewBitmap32(w, h);
  uint32_t* p = Block32(b.get());
  for (int i = 0; i < w * h; ++i) p[i] = (seed = seed * 1664525 + 1013904223) | 0xFF000000u;
  if (format != pf32bit) b->SetPixelFormat(format);
  return b;
}

// Writes the third stored byte of each pixel first, then the second and the first.
std::vector<uint8_t> Rgb(TBitmap* b) {
  std::vector<uint8_t> out;
  TRows24 rows(b);
  for (int y = 0; y < b->Height(); ++y)
    for (int x = 0; x < b->Width(); ++x) {
      const uint8_t* p = rows.Rows().Row(y) + x * 3;
      out.insert(out.end(), {p[2], p[1], p[0]});
    }
  return out;
}

// Widths 10 and 16 give packed rows that end inside a byte and rows that end on a byte boundary.
TEST(Geometry, RoundTripsInEveryFormat) {
  for (auto pf : {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit})
    for (int w : {10, 16}) {
      auto b = Noise(pf, w, 7, 3);
      auto copy = CloneBitmap(b.get());
      FlipVertical(b.get());
      FlipVertical(b.get());
      FlipHorizontal(b.get());
      FlipHorizontal(b.get());
      ShiftHorizontal(b.get(), 3);
      ShiftHorizontal(b.get(), -3);
      // 21 is three times the height of 7, so this shift cycles back to the start.
      ShiftVertical(b.get(), 7 * 3);
      EXPECT_TRUE(BitmapsEqual(b.get(), copy.get())) << "format " << int(pf) << " width " << w;
    }
}

// An odd shift of 3 moves 4-bit pixels across nibble boundaries, yet it must equal the same shift
// on a 24-bit copy.
TEST(Geometry, FourBitOddShiftMatchesTwentyFourBit) {
  auto b4 = Noise(pf4bit, 10, 3, 9);
  auto b24 = CopyTo24Bit(b4.get());
  ShiftHorizontal(b4.get(), 3);
  ShiftHorizontal(b24.get(), 3);
  EXPECT_TRUE(BitmapsEqual(b4.get(), b24.get()));
}

TEST(Geometry, FlipsAndShiftsMatchPillowOracle) {
  if (!qvtest::HavePython("PIL,numpy")) GTEST_SKIP() << "python3 with Pillow and numpy is not available";
  const int w = 9, h = 5;
  auto b = Noise(pf24bit, w, h, 5);
  // Width and height go as the first two bytes, which the script reads as d[0] and d[1].
  std::vector<uint8_t> in = {w, h};
  const auto rgb = Rgb(b.get());
  in.insert(in.end(), rgb.begin(), rgb.end());
  // Returns four results in a row: a left-right flip, a top-bottom flip, a roll of 3 along x and a
  // roll of -2 along y.
  const auto want = qvtest::RunPython(
      "import sys, numpy as np\nfrom PIL import Image\n"
      "d=open(sys.argv[1],'rb').read(); w,h=d[0],d[1]\n"
      "im=Image.frombytes('RGB',(w,h),d[2:])\n"
      "a=im.transpose(Image.FLIP_LEFT_RIGHT).tobytes()\n"
      "b=im.transpose(Image.FLIP_TOP_BOTTOM).tobytes()\n"
      "arr=np.asarray(im)\n"
      "c=np.roll(arr,3,axis=1).tobytes(); e=np.roll(arr,-2,axis=0).tobytes()\n"
      "open(sys.argv[2],'wb').write(a+b+c+e)\n",
      in);
  const size_t n = static_cast<size_t>(w * h * 3);
  ASSERT_EQ(want.size(), 4 * n);
  auto f = CloneBitmap(b.get());
  FlipHorizontal(f.get());
  EXPECT_EQ(Rgb(f.get()), std::vector<uint8_t>(want.begin(), want.begin() + n));
  auto v = CloneBitmap(b.get());
  FlipVertical(v.get());
  EXPECT_EQ(Rgb(v.get()), std::vector<uint8_t>(want.begin() + n, want.begin() + 2 * n));
  auto s = CloneBitmap(b.get());
  // A positive shift moves pixel x to x + 3, wrapping at the right edge.
  ShiftHorizontal(s.get(), 3);
  EXPECT_EQ(Rgb(s.get()), std::vector<uint8_t>(want.begin() + 2 * n, want.begin() + 3 * n));
  auto t = CloneBitmap(b.get());
  // -2 moves rows up by two, and the top rows wrap to the bottom.
  ShiftVertical(t.get(), -2);
  EXPECT_EQ(Rgb(t.get()), std::vector<uint8_t>(want.begin() + 3 * n, want.end()));
}

TEST(GrayscaleRange, BlackWhiteKeyAndWideRanges) {
  auto b = NewBitmap(pf24bit, 3, 1, clBlack);
  b->Canvas()->SetPixels(1, 0, clWhite);
  b->Canvas()->SetPixels(2, 0, 0x0000FF);
  // Pixel 2 has the key colour 0x0000FF and must come out unchanged.
  GrayscaleRangeBitmap(b.get(), 0x0000FF);
  EXPECT_EQ(b->Canvas()->Pixels(0, 0), 0x808080);
  EXPECT_EQ(b->Canvas()->Pixels(1, 0), 191 * 0x010101);
  EXPECT_EQ(b->Canvas()->Pixels(2, 0), 0x0000FF);
  // 0..1000: the divisor 768 div 1000 would be 0; white must not wrap to a dark grey.
  auto wide = NewBitmap(pf24bit, 1, 1, clWhite);
  GrayscaleRangeRect(wide.get(), TRect{0, 0, 0, 0}, 200, 1000, clNone);
  EXPECT_EQ(wide->Canvas()->Pixels(0, 0), clWhite);
  auto g = NewBitmap(pf24bit, 2, 1, 0x3060C0);
  GrayscaleRect(g.get(), TRect{0, 0, 0, 0});
  // 0x30, 0x60 and 0xC0 are 48, 96 and 192, whose mean is 112 = 0x70.
  EXPECT_EQ(g->Canvas()->Pixels(1, 0), 0x707070);
}

TEST(InvertColorChannels, TransparentPixelsStay) {
  auto b = NewBitmap32(2, 1);
  Block32(b.get())[0] = 0x00123456;
  Block32(b.get())[1] = 0xFF123456;
  // Red and blue are inverted and green is kept: 0x12 becomes 0xED, 0x56 becomes 0xA9, 0x34 stays.
  // The alpha 0 pixel stays as it is.
  InvertColorChannels(b.get(), nullptr, true, false, true);
  EXPECT_EQ(Block32(b.get())[0], 0x00123456u);
  EXPECT_EQ(Block32(b.get())[1], 0xFFED34A9u);
}

// Inverting chosen channels against Pillow's ImageOps.invert of those
// channels: 24 bits with a mask (masked pixels stay), and an 8-bit picture
// through its palette (every channel).
TEST(InvertColorChannels, MatchesPillowInvertOracle) {
  if (!qvtest::HavePython("PIL")) GTEST_SKIP() << "python3 with Pillow is not available";
  const int w = 7, h = 4;
  const struct {
    bool r, g, b;
  } choices[] = {{true, true, true}, {true, false, true}, {false, true, false}, {false, false, true}};
  for (const auto& c : choices) {
    SCOPED_TRACE(testing::Message() << c.r << c.g << c.b);
    auto b = Noise(pf24bit, w, h, 17);
    auto mask = NewBitmap(pf1bit, w, h, clBlack);
    // White mask pixels at (0,0), (3,3) and (6,2), since x % 4 gives the row.
    for (int x = 0; x < w; x += 3) mask->Canvas()->SetPixels(x, x % h, clWhite);
    // The header holds width, height and the three channel flags, in the order the script slices
    // them.
    std::vector<uint8_t> in = {uint8_t(w), uint8_t(h), uint8_t(c.r), uint8_t(c.g), uint8_t(c.b)};
    const auto rgb = Rgb(b.get());
    in.insert(in.end(), rgb.begin(), rgb.end());
    TMaskPixels m(mask.get());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) in.push_back(m.IsWhite(x, y) ? 255 : 0);
    // composite keeps the original where the mask is 255; full inverts every channel, for the
    // 8-bit check.
    const auto want = qvtest::RunPython(
        "import sys\nfrom PIL import Image, ImageOps\n"
        "d=open(sys.argv[1],'rb').read(); w,h=d[0],d[1]; pick=d[2:5]; n=w*h\n"
        "im=Image.frombytes('RGB',(w,h),d[5:5+3*n]); mask=Image.frombytes('L',(w,h),d[5+3*n:])\n"
        "ch=list(im.split())\n"
        "ch=[ImageOps.invert(ch[k]) if pick[k] else ch[k] for k in range(3)]\n"
        "out=Image.composite(im, Image.merge('RGB',ch), mask)\n"
        "full=ImageOps.invert(im)\n"
        "open(sys.argv[2],'wb').write(out.tobytes()+full.tobytes())\n",
        in);
    const size_t n = static_cast<size_t>(w * h * 3);
    ASSERT_EQ(want.size(), 2 * n);
    auto masked = CloneBitmap(b.get());
    InvertColorChannels(masked.get(), mask.get(), c.r, c.g, c.b);
    EXPECT_EQ(Rgb(masked.get()), std::vector<uint8_t>(want.begin(), want.begin() + n));
    if (c.r && c.g && c.b) {
      // An 8-bit picture of the same colours: its palette is inverted.
      auto eight = NewBitmap(pf8bit, w, h, clBlack);
      int32_t colours[256] = {};
      // Palette entry i holds pixel i's colour as 0x00BBGGRR; 28 of the 256 entries are used.
      for (int i = 0; i < w * h; ++i) colours[i] = rgb[3 * i] | rgb[3 * i + 1] << 8 | rgb[3 * i + 2] << 16;
      SetPaletteEntriesOf(eight.get(), colours, 256);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) static_cast<uint8_t*>(eight->ScanLine(y))[x] = static_cast<uint8_t>(y * w + x);
      // The palette round trip must give back the same picture before the inversion means
      // anything.
      ASSERT_EQ(Rgb(eight.get()), rgb);
      InvertColorChannels(eight.get(), nullptr, true, true, true);
      EXPECT_EQ(Rgb(eight.get()), std::vector<uint8_t>(want.begin() + n, want.end()));
    }
  }
}

// A 16-colour picture inverts its indices (entry i becomes 15 - i), masked
// pixels keeping theirs.
TEST(InvertColorChannels, FourBitIndicesTurnAroundOutsideTheMask) {
  auto b = NewBitmap(pf4bit, 5, 2, clBlack);
  Set16ColorPalette(b.get());
  uint8_t* rows[2] = {static_cast<uint8_t*>(b->ScanLine(0)), static_cast<uint8_t*>(b->ScanLine(1))};
  const uint8_t indices[2][5] = {{0, 1, 7, 8, 15}, {3, 12, 5, 9, 2}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 5; ++x) SetNibble(rows[y], x, indices[y][x]);
  auto mask = NewBitmap(pf1bit, 5, 2, clBlack);
  mask->Canvas()->SetPixels(2, 0, clWhite);
  mask->Canvas()->SetPixels(4, 1, clWhite);
  InvertColorChannels(b.get(), mask.get(), true, true, true);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 5; ++x) {
      const bool masked = (x == 2 && y == 0) || (x == 4 && y == 1);
      const uint8_t* row = static_cast<uint8_t*>(b->ScanLine(y));
      // Even x sits in the high nibble and odd x in the low one: x = 4 is the high nibble of byte
      // 2.
      const int got = (row[x / 2] >> (x % 2 ? 0 : 4)) & 0x0F;
      EXPECT_EQ(got, masked ? indices[y][x] : 15 - indices[y][x]) << x << "," << y;
    }
}

}  // namespace
