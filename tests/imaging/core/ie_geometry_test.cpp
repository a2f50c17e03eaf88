#include "imaging/core/ie_geometry.h"

#include <gtest/gtest.h>

namespace {

// Each pixel of an ie8g picture holds its column + 10 x its row.
void Number(TIEBitmap& b) {
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) b.SetPixel8(x, y, uint8_t(x + 10 * y));
}

TEST(Geometry, ResizeGrowsCentredAndShrinksToTheBottomRight) {
  TIEBitmap b(4, 4, ie8g);
  Number(b);
  b.Resize(8, 4, 200, 255, 1, 0);
  ASSERT_EQ(b.Width(), 8);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(b.GetPixel8(x, y), x >= 2 && x <= 5 ? x - 2 + 10 * y : 200) << x << "," << y;
  TIEBitmap c(8, 8, ie8g);
  Number(c);
  c.Resize(4, 4, 0, 255, 2, 2);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(c.GetPixel8(x, y), x + 4 + 10 * (y + 4));
}

TEST(Geometry, SetHeightChangesTheAlphaChannelToo) {
  TIEBitmap b(3, 3, ie24RGB);
  b.AlphaChannel()->SetPixel8(1, 1, 9);
  b.SetHeight(5);
  EXPECT_EQ(b.Height(), 5);
  EXPECT_EQ(b.AlphaChannel()->Height(), 5);
  EXPECT_EQ(b.AlphaChannel()->GetPixel8(1, 1), 9);
}

TEST(Geometry, CopyRectClipsANegativeDestination) {
  TIEBitmap s(6, 1, ie8g), d(6, 1, ie8g);
  Number(s);
  d.Fill(99);
  s.CopyRectTo(d, 1, 0, 4, 1, -2, 0);
  EXPECT_EQ(d.GetPixel8(0, 0), 3);
  EXPECT_EQ(d.GetPixel8(1, 0), 4);
  EXPECT_EQ(d.GetPixel8(2, 0), 99);
}

// A 4 x 3 picture placed at (dx, dy) on a 6 x 5 one, whole (the rectangle the
// size of the source): each destination pixel that the placed picture covers
// takes its source pixel, every other keeps its value; a placement wholly off
// any edge changes nothing. The alpha merge places the same way (a layer laid
// wholly off the canvas leaves none of its alpha there).
TEST(Geometry, RectanglesPlacedInsidePartlyOffAndWhollyOffEachEdge) {
  struct Place {
    const char* name;
    int dx, dy;
  };
  const Place places[] = {
      {"inside", 1, 1},           {"partly off left", -2, 1},  {"partly off top", 1, -2},
      {"partly off right", 4, 1}, {"partly off bottom", 1, 3}, {"wholly off left", -4, 1},
      {"wholly off top", 1, -3},  {"wholly off right", 6, 1},  {"wholly off bottom", 1, 5},
      {"far off right", 40, 2},   {"far off bottom", 2, 40},   {"far off both", 9, 9},
      {"far off left and top", -40, -40},
  };
  for (const Place& p : places) {
    SCOPED_TRACE(p.name);
    TIEBitmap s(4, 3, ie8g), d(6, 5, ie8g);
    Number(s);
    d.Fill(99);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) s.AlphaChannel()->SetPixel8(x, y, uint8_t(1 + x + 10 * y));
    d.AlphaChannel()->Fill(0);
    s.CopyRectTo(d, 0, 0, 4, 3, p.dx, p.dy);
    s.MaxAlphaRectTo(d, 0, 0, 4, 3, p.dx, p.dy);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 6; ++x) {
        const int sx = x - p.dx, sy = y - p.dy;
        const bool covered = sx >= 0 && sx < 4 && sy >= 0 && sy < 3;
        EXPECT_EQ(d.GetPixel8(x, y), covered ? sx + 10 * sy : 99) << x << "," << y;
        EXPECT_EQ(d.GetAlpha(x, y), covered ? 1 + sx + 10 * sy : 0) << "alpha " << x << "," << y;
      }
  }
}

// A rectangle whose source start lies past the source's edge (a long
// rectangle moved left by more than the source is wide, or started past it)
// copies nothing either.
TEST(Geometry, ARectangleStartingPastTheSourceCopiesNothing) {
  TIEBitmap s(4, 3, ie8g), d(6, 5, ie8g);
  Number(s);
  d.Fill(99);
  s.CopyRectTo(d, 0, 0, 100, 100, -5, 0);
  s.CopyRectTo(d, 0, 0, 100, 100, 0, -3);
  s.CopyRectTo(d, 4, 0, 2, 2, 0, 0);
  s.CopyRectTo(d, 0, 3, 2, 2, 0, 0);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(d.GetPixel8(x, y), 99) << x << "," << y;
}

TEST(Geometry, CopyRectConvertsPairsWithoutARule) {
  TIEBitmap s(2, 1, ie8g), d(2, 1, ie24RGB);
  s.SetPixel8(0, 0, 10);
  s.SetPixel8(1, 0, 250);
  d.Fill(0);
  s.CopyRectTo(d, 0, 0, 2, 1, 0, 0);
  EXPECT_EQ(d.GetPixelRGB(0, 0), MakeRGB(10, 10, 10));
  EXPECT_EQ(d.GetPixelRGB(1, 0), MakeRGB(250, 250, 250));
}

TEST(Geometry, RightAnglesAreExactForEveryFormatIncludingOneBit) {
  for (TIEBitmapFormat f : {ie1g, ie8g, ie24RGB, ieRGB48}) {
    TIEBitmap b(3, 2, f);
    b.Fill(0);
    b.FillRect(2, 0, 2, 0, f == ie8g ? 255 : 0xFFFFFF);  // top-right pixel white
    b.Rotate(true, 0, nullptr, nullptr, 0, 90);
    ASSERT_EQ(b.Width(), 2);
    ASSERT_EQ(b.Height(), 3);
    // Counter-clockwise: the top-right corner goes to the top-left.
    EXPECT_EQ(b.GetPixelAsRGB(0, 0).g, 255) << int(f);
    EXPECT_EQ(b.GetPixelAsRGB(1, 2).g, 0) << int(f);
  }
}

TEST(Geometry, OtherAnglesLeaveTransparentCorners) {
  TIEBitmap b(10, 10, ie24RGB);
  b.Fill(0xFFFFFF);
  b.AlphaChannel();
  b.Rotate(true, 1, nullptr, nullptr, 0x0000FF, 45);
  EXPECT_EQ(b.Width(), 15);
  EXPECT_EQ(b.AlphaChannel()->GetPixel8(0, 0), 0);
  EXPECT_EQ(b.GetPixelRGB(0, 0), MakeRGB(255, 0, 0));
  EXPECT_EQ(b.AlphaChannel()->GetPixel8(7, 7), 255);
  EXPECT_EQ(b.GetPixelRGB(7, 7), MakeRGB(255, 255, 255));
}

}  // namespace
