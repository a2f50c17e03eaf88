// What widening a long path costs, counted in the allocations its region
// work makes on this thread (the tests' own operator new, allocation_count.h),
// not timed. The sanitizers bring operator new of their own: nothing is counted
// under them and the test is skipped there.
#include <gtest/gtest.h>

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

}  // namespace
