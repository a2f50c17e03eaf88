// What widening a long path costs, counted in the allocations its region
// work makes on this thread (the tests' own operator new, allocation_count.h),
// not timed. The sanitizers bring operator new of their own: nothing is counted
// under them and the test is skipped there.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "address_space.h"
#include "allocation_count.h"
#include "gdi_test_helpers.h"

namespace {

using gditest::Dib;

// A path of one-pixel steps running four times across a 256 x 256 picture,
// level or along its diagonal, widened by a solid pen 4 pixels wide: the
// allocations the widening makes, and whether the band was filled where it
// runs and left the picture white elsewhere.
struct Widened {
  TAllocationCount allocations;
  bool onTheWay = false, elsewhereWhite = false;
};

Widened WidenAcross(bool diagonal) {
  Dib d(256, 256, 24);
  HDC dc = d.dc();
  PatBlt(dc, 0, 0, 256, 256, WHITENESS);
  LOGBRUSH lb{BS_SOLID, RGB(0, 0, 0), 0};
  HPEN pen = ExtCreatePen(PS_GEOMETRIC | PS_SOLID, 4, &lb, 0, nullptr);
  SelectObject(dc, pen);
  std::vector<POINT> steps;
  for (int pass = 0; pass < 4; ++pass)
    for (int i = 0; i < 256; ++i) {
      const int t = pass % 2 ? 255 - i : i;
      steps.push_back(diagonal ? POINT{t, t} : POINT{t, 128});
    }
  BeginPath(dc);
  Polyline(dc, steps.data(), static_cast<int>(steps.size()));
  EndPath(dc);
  Widened w;
  BOOL widened = FALSE;
  {
    const TCountAllocations counting(w.allocations);
    widened = WidenPath(dc);
  }
  EXPECT_TRUE(widened);
  SelectObject(dc, GetStockObject(NULL_PEN));
  SelectObject(dc, GetStockObject(BLACK_BRUSH));
  EXPECT_TRUE(FillPath(dc));
  w.onTheWay = GetPixel(dc, 100, diagonal ? 100 : 128) == RGB(0, 0, 0);
  w.elsewhereWhite = GetPixel(dc, 100, diagonal ? 140 : 160) == RGB(255, 255, 255);
  SelectObject(dc, GetStockObject(BLACK_PEN));
  DeleteObject(pen);
  return w;
}

// The band along the diagonal has other spans on every row, the level one the
// same on all of its few rows; their pieces (a quarter and a disc at each of
// the thousand steps) are alike. Merging each piece into the area widened so
// far walked every row of that area again: the diagonal took 25 times what its
// level twin took. Merged a batch at a time, it takes what its pieces take.
TEST(GdiStrokeCost, WideningALongPathCostsByItsPiecesNotTheRowsItCovers) {
  if (QV_TEST_ADDRESS_SANITIZED) GTEST_SKIP() << "the sanitizer's operator new is not counted";
  const Widened level = WidenAcross(false), diagonal = WidenAcross(true);
  for (const Widened* w : {&level, &diagonal}) {
    EXPECT_TRUE(w->onTheWay);
    EXPECT_TRUE(w->elsewhereWhite);
  }
  EXPECT_GT(level.allocations.count, 0);
  EXPECT_LE(diagonal.allocations.count, 3 * level.allocations.count) << level.allocations.count;
}

// The allocations of widening a path of figures (each a polyline) on a square
// picture under a geometric pen with the given ends and joins.
int64_t WideningAllocations(int side, int width, DWORD style, const std::vector<std::vector<POINT>>& figures) {
  Dib d(side, side, 24);
  HDC dc = d.dc();
  LOGBRUSH lb{BS_SOLID, RGB(0, 0, 0), 0};
  HPEN pen = ExtCreatePen(PS_GEOMETRIC | PS_SOLID | style, static_cast<DWORD>(width), &lb, 0, nullptr);
  SelectObject(dc, pen);
  BeginPath(dc);
  for (const auto& f : figures) Polyline(dc, f.data(), static_cast<int>(f.size()));
  EndPath(dc);
  TAllocationCount count;
  BOOL widened = FALSE;
  {
    const TCountAllocations counting(count);
    widened = WidenPath(dc);
  }
  EXPECT_TRUE(widened);
  SelectObject(dc, GetStockObject(BLACK_PEN));
  DeleteObject(pen);
  return count.count;
}

// Lines between points scattered over a picture of 256 x 256, each its own
// figure or all of them one polyline, widened by a pen 8 pixels wide. Each
// figure's area was merged into the area of the figures before it, walking all
// of that area's rows again: 400 figures took six times the allocations of the
// polyline of the same lines.
TEST(GdiStrokeCost, WideningManyFiguresCostsWhatOneFigureOfTheSameLinesCosts) {
  if (QV_TEST_ADDRESS_SANITIZED) GTEST_SKIP() << "the sanitizer's operator new is not counted";
  std::vector<POINT> points;
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<LONG>((seed >> 8) % 256u);
  };
  for (int i = 0; i <= 400; ++i) points.push_back(POINT{next(), next()});
  std::vector<std::vector<POINT>> lines;
  for (size_t i = 0; i + 1 < points.size(); ++i) lines.push_back({points[i], points[i + 1]});
  for (DWORD style : {DWORD{PS_ENDCAP_FLAT | PS_JOIN_BEVEL}, DWORD{PS_ENDCAP_ROUND | PS_JOIN_ROUND}}) {
    const int64_t apart = WideningAllocations(256, 8, style, lines), together = WideningAllocations(256, 8, style, {points});
    EXPECT_GT(together, 0);
    EXPECT_LE(apart, 2 * together) << style << ": " << apart << " against " << together;
  }
}

// A spiral of 2,000 points close together widened by a pen 1,000 pixels wide
// beside the same spiral widened by a pen one pixel wide: every piece of the
// wide pen covers every row of the picture, and each was merged into the area
// so far as it came, which walked all those rows again: 65 times the
// allocations of the thin one.
TEST(GdiStrokeCost, WideningUnderAHugePenCostsASmallMultipleOfTheThinOutline) {
  if (QV_TEST_ADDRESS_SANITIZED) GTEST_SKIP() << "the sanitizer's operator new is not counted";
  constexpr int kSide = 512;
  std::vector<POINT> spiral;
  for (int i = 0; i < 2000; ++i) {
    const double t = i * 0.02, r = kSide * (0.1 + 0.35 * i / 2000);
    spiral.push_back(POINT{static_cast<LONG>(kSide / 2 + r * std::cos(t)), static_cast<LONG>(kSide / 2 + r * std::sin(t))});
  }
  const DWORD round = PS_ENDCAP_ROUND | PS_JOIN_ROUND;
  const int64_t wide = WideningAllocations(kSide, 1000, round, {spiral}), thin = WideningAllocations(kSide, 1, round, {spiral});
  EXPECT_GT(thin, 0);
  EXPECT_LE(wide, 4 * thin) << wide << " against " << thin;
}

// Short lines spaced along a row far to the right of a picture of 64 x 64,
// each its own figure, widened by a pen 40 pixels wide, beside the same lines
// all on one spot of the picture. Only the rows were cut to the picture's
// reach: the discs beside it were kept span by span and then outlined one by
// one, 4.4 times the allocations of their twins on the picture, to be never
// painted.
TEST(GdiStrokeCost, WideningLinesBesideThePictureCostsWhatTheSameLinesOnItCost) {
  if (QV_TEST_ADDRESS_SANITIZED) GTEST_SKIP() << "the sanitizer's operator new is not counted";
  std::vector<std::vector<POINT>> beside, piled;
  for (LONG i = 0; i < 2000; ++i) {
    beside.push_back({POINT{1000 + 80 * i, 32}, POINT{1001 + 80 * i, 32}});
    piled.push_back({POINT{30, 32}, POINT{31, 32}});
  }
  const DWORD round = PS_ENDCAP_ROUND | PS_JOIN_ROUND;
  const int64_t far = WideningAllocations(64, 40, round, beside), near = WideningAllocations(64, 40, round, piled);
  EXPECT_GT(near, 0);
  EXPECT_LE(far, 2 * near) << far << " against " << near;
}

}  // namespace
