// Two-colour pictures to 1 bit, histogram matching and channel reordering,
// each on its own (they are otherwise reached only through writers and the
// camera reader).
#include <gtest/gtest.h>

#include <vector>

#include "imaging/core/ie_bilevel.h"
#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_histogram_match.h"
#include "imaging/core/ie_proc_filters.h"

namespace {

bool Bit(TIEBitmap& b, int x, int y) { return (b.ScanLine(y)[x >> 3] & (0x80 >> (x & 7))) != 0; }

}  // namespace

TEST(TwoColorTo1Bit, DarkerColourIsBitZeroAndOtherCountsGiveNil) {
  // 9 pixels a row: the row crosses a byte, and the first colour met is the
  // lighter one in one case and the darker in the other.
  const TRGB dark = MakeRGB(10, 20, 30), light = MakeRGB(200, 190, 180);
  for (bool lightFirst : {true, false}) {
    SCOPED_TRACE(lightFirst ? "light first" : "dark first");
    TIEBitmap b(9, 2, ie24RGB);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 9; ++x) b.SetPixelRGB(x, y, ((x + y) % 3 == 0) == lightFirst ? light : dark);
    TRGB c1{}, c2{};
    auto bits = ConvertTwoColorTo1Bit(b, c1, c2);
    ASSERT_NE(bits, nullptr);
    EXPECT_EQ(c1, dark);
    EXPECT_EQ(c2, light);
    ASSERT_EQ(bits->PixelFormat(), ie1g);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 9; ++x) EXPECT_EQ(Bit(*bits, x, y), b.GetPixelRGB(x, y) == light) << x << "," << y;
  }
  TIEBitmap one(3, 3, ie24RGB);
  one.Fill(0x102030);
  TRGB c1{}, c2{};
  EXPECT_EQ(ConvertTwoColorTo1Bit(one, c1, c2), nullptr);
  one.SetPixelRGB(1, 1, MakeRGB(1, 1, 1));
  one.SetPixelRGB(2, 2, MakeRGB(2, 2, 2));
  EXPECT_EQ(ConvertTwoColorTo1Bit(one, c1, c2), nullptr);
}

TEST(MatchHistogram, LevelsFollowTheReferencesDistribution) {
  // Worked example: the reference is half black, half white in every channel;
  // a picture half at 10 and half at 20 equalises to 127 and 255, which the
  // reference's cumulative levels (127.5 up to 254, then 255) take to 0 and 255.
  TIEBitmap reference(4, 1, ie24RGB);
  for (int x = 0; x < 4; ++x) reference.SetPixelRGB(x, 0, x < 2 ? MakeRGB(0, 0, 0) : MakeRGB(255, 255, 255));
  TIEBitmap picture(2, 2, ie24RGB);
  for (int i = 0; i < 4; ++i) picture.SetPixelRGB(i % 2, i / 2, i % 2 ? MakeRGB(20, 20, 20) : MakeRGB(10, 10, 10));
  MatchHistogram(reference, picture);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(picture.GetPixelRGB(i % 2, i / 2), i % 2 ? MakeRGB(255, 255, 255) : MakeRGB(0, 0, 0)) << i;
  // ieRGB48 is matched by its high bytes and written back as whole words.
  TIEBitmap wide(2, 1, ieRGB48);
  wide.SetPixelRGB48(0, 0, TRGB48{10 * 257, 10 * 257, 10 * 257});
  wide.SetPixelRGB48(1, 0, TRGB48{20 * 257, 20 * 257, 20 * 257});
  MatchHistogram(reference, wide);
  EXPECT_EQ(wide.GetPixelRGB48(0, 0).r, 0);
  EXPECT_EQ(wide.GetPixelRGB48(1, 0).g, 65535);
  // A reference of another format changes nothing.
  TIEBitmap grey(4, 1, ie8g);
  grey.Fill(0);
  MatchHistogram(grey, picture);
  EXPECT_EQ(picture.GetPixelRGB(1, 0), MakeRGB(255, 255, 255));
}

TEST(ReorderChannels, LettersNameWhereEachSampleComesFrom) {
  struct Case {
    const char* letters;
    bool done;
    TRGB result;  // of the pixel red 1, green 2, blue 3
  };
  const Case cases[] = {
      {"BGR", true, MakeRGB(1, 2, 3)}, {"RGB", true, MakeRGB(3, 2, 1)}, {"rgb", true, MakeRGB(3, 2, 1)},
      {"B0R", true, MakeRGB(1, 0, 3)}, {"GGG", true, MakeRGB(2, 2, 2)}, {"BG", false, MakeRGB(1, 2, 3)},
      {"BGX", false, MakeRGB(1, 2, 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.letters);
    TIEBitmap b(2, 1, ie24RGB);
    b.Fill(0x030201);  // 0x00BBGGRR: red 1, green 2, blue 3
    EXPECT_EQ(ReorderChannels(b, c.letters, nullptr, nullptr), c.done);
    EXPECT_EQ(b.GetPixelRGB(1, 0), c.result);
    TIEBitmap w(1, 1, ieRGB48);
    w.SetPixelRGB48(0, 0, TRGB48{257, 514, 771});
    EXPECT_EQ(ReorderChannels(w, c.letters, nullptr, nullptr), c.done);
    const TRGB48 p = w.GetPixelRGB48(0, 0);
    EXPECT_EQ(p.r, c.result.r * 257);
    EXPECT_EQ(p.g, c.result.g * 257);
    EXPECT_EQ(p.b, c.result.b * 257);
  }
  TIEBitmap g(1, 1, ie8g);
  EXPECT_FALSE(ReorderChannels(g, "RGB", nullptr, nullptr));
}
