// What widening a long path costs, counted in the allocations its region
// work makes on this thread (this program's own operator new, below), not
// timed. The sanitizers bring operator new of their own: nothing is counted
// under them and the test is skipped there.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "address_space.h"
#include "gdi_test_helpers.h"

namespace {
thread_local int64_t* tAllocations = nullptr;
}  // namespace

#if !QV_TEST_ADDRESS_SANITIZED
void* operator new(std::size_t size) {
  if (tAllocations) ++*tAllocations;
  if (void* memory = std::malloc(size ? size : 1)) return memory;
  throw std::bad_alloc();
}
// GCC takes the free of memory from new for a mismatch where it inlines these.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

namespace {

using gditest::Dib;

// A path of one-pixel steps running four times across a 256 x 256 picture,
// level or along its diagonal, widened by a solid pen 4 pixels wide: the
// allocations the widening makes, and whether the band was filled where it
// runs and left the picture white elsewhere.
struct Widened {
  int64_t allocations = 0;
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
  tAllocations = &w.allocations;
  const BOOL widened = WidenPath(dc);
  tAllocations = nullptr;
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
  EXPECT_GT(level.allocations, 0);
  EXPECT_LE(diagonal.allocations, 3 * level.allocations) << level.allocations;
}

}  // namespace
