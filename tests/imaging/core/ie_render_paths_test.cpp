// The other roads of the zoomed drawing: resampling first with a filter,
// virtual pixel sources, drawing onto canvases in strips with gamma, and the
// packed-DIB helpers; and the default resolution of the library's start-up.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/ie_dib_exchange.h"
#include "imaging/core/ie_helpers.h"
#include "imaging/core/ie_io_log.h"
#include "imaging/core/ie_render.h"
#include "imaging/core/ie_startup.h"
#include "imaging/core/ie_view_link.h"
#include "platform/graphics/graphics_bitmap.h"
#include "platform/graphics/graphics_canvas.h"
#include "platform/win/global_memory.h"
#include "test_support.h"

namespace {

// Builds a 24-bit w by h bitmap and writes the fill into every pixel; the default is black. Tests
// compare untouched areas against this fill to prove nothing was drawn there.
std::unique_ptr<TIEBitmap> Target(int w, int h, TRGB fill = TRGB{0, 0, 0}) {
  auto t = std::make_unique<TIEBitmap>(w, h, ie24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) t->SetPixelRGB(x, y, fill);
  return t;
}

// Red grows by 9 per column, green by 13 per row and blue is the low byte of x*y, all wrapping as
// bytes; pixel (3,2), for example, is {27,26,6}. Neighbouring pixels differ, so a wrong source
// pixel shows up.
std::unique_ptr<TIEBitmap> Pattern(int w, int h) {
  auto s = std::make_unique<TIEBitmap>(w, h, ie24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) s->SetPixelRGB(x, y, TRGB{uint8_t(x * 9), uint8_t(y * 13), uint8_t((x * y) & 0xFF)});
  return s;
}

// Compares the w by h block of a starting at (ax,ay) with b from (0,0) and stops at the first
// mismatch; both blocks must lie inside their bitmaps.
bool SameRows(TIEBitmap& a, int ax, int ay, TIEBitmap& b, int w, int h) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (!(a.GetPixelRGB(ax + x, ay + y) == b.GetPixelRGB(x, y))) return false;
  return true;
}

// Drawing source rectangle (5,4) 20x12 into the 9x5 area at (2,1) with a filter must give exactly
// what cutting that rectangle out and resampling it with ResampleEx gives.
TEST(RenderFiltered, ResamplesTheRectangleThenDrawsItOneToOne) {
  auto src = Pattern(30, 20);
  // The reference: the rectangle cut out, resampled by the library to the target size.
  TIEBitmap part(20, 12, ie24RGB), want(9, 5, ie24RGB);
  src->CopyRectTo(part, 5, 4, 20, 12, 0, 0);
  ResampleEx(&part, &want, nullptr, nullptr, nullptr, rfTriangle);
  auto dst = Target(12, 8, TRGB{1, 2, 3});
  // The arguments run: target, three map outputs, clip, destination x y w h, source x y w h, alpha
  // enabled, row reuse, opacity, filter, free maps, blend mode.
  src->RenderToTIEBitmapEx(*dst, nullptr, nullptr, nullptr, nullptr, 2, 1, 9, 5, 5, 4, 20, 12, true, false, 255,
                           rfTriangle, true, iebmNormal);
  EXPECT_TRUE(SameRows(*dst, 2, 1, want, 9, 5));
  // (0,0) and (11,7) lie outside columns 2..10 and rows 1..5, so they keep the fill.
  EXPECT_EQ(dst->GetPixelRGB(0, 0), (TRGB{1, 2, 3}));
  EXPECT_EQ(dst->GetPixelRGB(11, 7), (TRGB{1, 2, 3}));
  // The whole picture takes the same road without a copy.
  TIEBitmap whole(10, 7, ie24RGB);
  ResampleEx(src.get(), &whole, nullptr, nullptr, nullptr, rfLanczos3);
  auto all = Target(10, 7);
  src->RenderToTIEBitmapEx(*all, nullptr, nullptr, nullptr, nullptr, 0, 0, 10, 7, 0, 0, 30, 20, true, false, 255,
                           rfLanczos3, true, iebmNormal);
  EXPECT_TRUE(SameRows(*all, 0, 0, whole, 10, 7));
}

TEST(RenderFiltered, AlphaOpacityAndClipDrawWhatTheResampledRectangleDraws) {
  // Noise colour and alpha, a rectangle of it shrunk (and one enlarged) into a
  // clipped area over a chequered destination at opacity 200: the same pixels
  // as resampling the rectangle by the library and drawing that one to one.
  auto src = std::make_unique<TIEBitmap>(41, 33, ie24RGB);
  uint32_t seed = 7;
  for (int y = 0; y < 33; ++y) {
    for (int x = 0; x < 41; ++x) {
      // A linear congruential step wrapping in 32 bits; the colour takes bytes from bits 24, 16
      // and 8, and the alpha takes the byte starting at bit 13.
      seed = seed * 1103515245u + 12345u;
      src->SetPixelRGB(x, y, TRGB{uint8_t(seed >> 24), uint8_t(seed >> 16), uint8_t(seed >> 8)});
      src->SetAlpha(x, y, uint8_t(seed >> 13));
    }
  }
  src->SetFull(false);
  struct Case {
    int sx, sy, sw, sh, dx, dy, dw, dh;
    TResampleFilter filter;
  };
  // The first case shrinks 35x29 into 17x12 with Triangle, the second enlarges 9x7 into 25x19 with
  // Lanczos3; both areas overlap the clip.
  for (const Case& c : {Case{3, 2, 35, 29, 4, 5, 17, 12, rfTriangle}, Case{5, 4, 9, 7, 1, 2, 25, 19, rfLanczos3}}) {
    TIEBitmap part(c.sw, c.sh, ie24RGB), scaled(c.dw, c.dh, ie24RGB);
    src->CopyRectTo(part, c.sx, c.sy, c.sw, c.sh, 0, 0);
    // The reference part needs the same alpha rectangle, and its channel marked not full, so that
    // its drawing weighs alpha like the source's.
    src->AlphaChannel()->CopyRectTo(*part.AlphaChannel(), c.sx, c.sy, c.sw, c.sh, 0, 0);
    part.AlphaChannel()->SetFull(false);
    ResampleIEBitmap(&part, &scaled, c.filter);
    auto got = Target(30, 24), want = Target(30, 24);
    // Both targets get the same chequer of 4x4 cells, so blending at opacity 200 is checked over
    // two different backgrounds.
    for (TIEBitmap* t : {got.get(), want.get()})
      for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 30; ++x) t->SetPixelRGB(x, y, ((x / 4 + y / 4) & 1) ? TRGB{200, 208, 212} : TRGB{255, 255, 255});
    const RECT clip{6, 3, 19, 15};
    src->RenderToTIEBitmapEx(*got, nullptr, nullptr, nullptr, &clip, c.dx, c.dy, c.dw, c.dh, c.sx, c.sy, c.sw, c.sh,
                             true, false, 200, c.filter, true, iebmNormal);
    // The reference draws the already resampled copy one to one with rfNone, into the same area
    // and clip, so any difference comes from the filtered road.
    scaled.RenderToTIEBitmapEx(*want, nullptr, nullptr, nullptr, &clip, c.dx, c.dy, c.dw, c.dh, 0, 0, c.dw, c.dh, true,
                               false, 200, rfNone, true, iebmNormal);
    EXPECT_TRUE(SameRows(*got, 0, 0, *want, 30, 24)) << c.filter;
    // (10,8) lies inside the clip and both areas, and its chequer cell is white, so a non-white
    // pixel proves something was drawn there.
    EXPECT_NE(got->GetPixelRGB(10, 8), (TRGB{255, 255, 255}));
  }
}

TEST(RenderFiltered, AlphaIsResampledAlongside) {
  auto src = Pattern(8, 8);
  // A white picture whose left half has alpha 0 and right half 255, shrunk from 8 to 4 over black.
  // The leftmost column stays black, the rightmost turns white, and column 2, at the boundary,
  // gets a blend.
  src->Fill(0xFFFFFF);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) src->SetAlpha(x, y, x < 4 ? 0 : 255);
  auto dst = Target(4, 4);
  src->RenderToTIEBitmapEx(*dst, nullptr, nullptr, nullptr, nullptr, 0, 0, 4, 4, 0, 0, 8, 8, true, false, 255,
                           rfTriangle, true, iebmNormal);
  EXPECT_EQ(dst->GetPixelRGB(0, 0), (TRGB{0, 0, 0}));
  EXPECT_EQ(dst->GetPixelRGB(3, 3), (TRGB{255, 255, 255}));
  EXPECT_GT(dst->GetPixelRGB(2, 0).r, 0);  // the edge is softened
  EXPECT_LT(dst->GetPixelRGB(2, 0).r, 255);
}

TEST(RenderFiltered, OneBitShrinkIsAreaAveraged) {
  TIEBitmap src(8, 8, ie1g);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) SetRowBit(src.ScanLine(y), x, (x + y) % 2 == 0);
  auto dst = Target(4, 4);
  src.RenderToTIEBitmapEx(*dst, nullptr, nullptr, nullptr, nullptr, 0, 0, 4, 4, 0, 0, 8, 8, true, false, 255,
                          rfTriangle, true, iebmNormal);
  TIEBitmap want(4, 4, ie24RGB);
  Stretch1BitToGray(src, 0, 0, 7, 7, want);
  EXPECT_TRUE(SameRows(*dst, 0, 0, want, 4, 4));
}

TEST(RenderFiltered, SameSizeDrawsWithoutResampling) {
  auto src = Pattern(6, 6);
  auto dst = Target(6, 6);
  src->RenderToTIEBitmapEx(*dst, nullptr, nullptr, nullptr, nullptr, 0, 0, 6, 6, 0, 0, 6, 6, true, false, 255,
                           rfLanczos3, true, iebmNormal);
  // Equal sizes: the filter is named but the result is a plain copy.
  EXPECT_TRUE(SameRows(*dst, 0, 0, *src, 6, 6));
}

// A virtual source paints through its row callback, and its renderer is
// called once with the drawn area.
class TRecordingRenderer : public TIEVirtualBitmapRenderer {
public:
  uint8_t* GetPixels(TIEBitmap*, int, int, int) override { return nullptr; }
  // Records the first entry of the row map and the column-map entry at lastColumn - firstColumn.
  // The maps are indexed from the first drawn row and column, so these are the source row of the
  // first drawn row and the source column of the last drawn column.
  void DrawRows(TIEBitmap*, uint8_t* const*, TIEBlendMode mode, uint8_t opacity, const int32_t* rowMap,
                const int32_t* columnMap, int lastRow, int lastColumn, int firstRow, int firstColumn) override {
    calls.push_back({mode, opacity, rowMap[0], columnMap[lastColumn - firstColumn], lastRow, lastColumn, firstRow,
                     firstColumn});
  }
  struct Call {
    int mode, opacity, firstSourceRow, lastSourceColumn, lastRow, lastColumn, firstRow, firstColumn;
  };
  std::vector<Call> calls;
};

TEST(RenderVirtual, RowCallbackAndRendererSlot) {
  TIEBitmap src;
  // The callback writes x into red, y into green and 100 into blue for the source pixel asked for.
  src.SetRowCallback([](TIEBitmap*, int x, TRGB* p, int y) { *p = TRGB{uint8_t(x), uint8_t(y), 100}; });
  src.Allocate(10, 10, ie24RGB);
  ASSERT_TRUE(src.IsVirtual());
  auto dst = Target(20, 20);
  // The right and bottom edges are exclusive: columns 2..11 and rows 4..19 are drawn.
  RECT clip{2, 4, 12, 20};
  src.RenderToTIEBitmapEx(*dst, nullptr, nullptr, nullptr, &clip, 0, 0, 20, 20, 0, 0, 10, 10, true, false, 255, rfNone,
                          true, iebmNormal);
  // At 2x, target (11,19) shows source (5,9), and (2,4) shows (1,2); column 1 is left of the clip
  // and stays black.
  EXPECT_EQ(dst->GetPixelRGB(11, 19), (TRGB{5, 9, 100}));
  EXPECT_EQ(dst->GetPixelRGB(2, 4), (TRGB{1, 2, 100}));
  EXPECT_EQ(dst->GetPixelRGB(1, 4), (TRGB{0, 0, 0}));
  // Adjusted: the callback fills a pixel of its own, then contrast applies.
  src.SetContrast(-100);
  src.RenderToTIEBitmapEx(*dst, nullptr, nullptr, nullptr, nullptr, 0, 0, 20, 20, 0, 0, 10, 10, true, false, 255,
                          rfNone, true, iebmNormal);
  EXPECT_EQ(dst->GetPixelRGB(7, 7), (TRGB{128, 128, 128}));
  src.SetContrast(0);
  // At half opacity the callback's colour is weighed in.
  auto half = Target(10, 10, TRGB{0, 0, 200});
  src.RenderToTIEBitmapEx(*half, nullptr, nullptr, nullptr, nullptr, 0, 0, 10, 10, 0, 0, 10, 10, true, false, 128,
                          rfNone, true, iebmNormal);
  // The callback gives {8,6,100} at source (8,6). At weight 128 over {0,0,200}:
  // 0+floor(8*128/256)=4, 0+floor(6*128/256)=3, 200+floor(-100*128/256)=150.
  EXPECT_EQ(half->GetPixelRGB(8, 6), (TRGB{4, 3, 150}));

  TIEBitmap virt;
  auto renderer = std::make_unique<TRecordingRenderer>();
  TRecordingRenderer* r = renderer.get();
  virt.SetRenderer(std::move(renderer));
  virt.Allocate(10, 10, ie24RGB);
  // A renderer and no row callback: the whole clipped area goes to DrawRows in a single call, with
  // the mode and opacity passed through unchanged.
  virt.RenderToTIEBitmapEx(*dst, nullptr, nullptr, nullptr, &clip, 0, 0, 20, 20, 0, 0, 10, 10, true, false, 90,
                           rfNone, true, iebmScreen);
  ASSERT_EQ(r->calls.size(), 1u);
  const auto& c = r->calls[0];
  EXPECT_EQ(c.mode, iebmScreen);
  EXPECT_EQ(c.opacity, 90);
  EXPECT_EQ(c.firstRow, 4);
  EXPECT_EQ(c.lastRow, 19);
  EXPECT_EQ(c.firstColumn, 2);
  EXPECT_EQ(c.lastColumn, 11);
  EXPECT_EQ(c.firstSourceRow, 2);
  EXPECT_EQ(c.lastSourceColumn, 5);
}

// ---- canvases ----

struct TCanvasTarget {
  TBitmap bitmap;
  // A 24-bit TBitmap filled with 0x010203 through a TIEBitmap; At reads it back, and that fill
  // reads as {1,2,3}. At copies the whole bitmap on every call.
  TCanvasTarget(int w, int h) {
    bitmap.SetPixelFormat(pf24bit);
    bitmap.SetSize(w, h);
    TIEBitmap fill(w, h, ie24RGB);
    fill.Fill(0x010203);
    fill.CopyToTBitmap(bitmap);
  }
  TRGB At(int x, int y) {
    TIEBitmap back;
    back.CopyFromTBitmap(bitmap);
    return back.GetPixelRGB(x, y);
  }
};

TEST(RenderToCanvas, WithoutFilterStretchesByNearestPixel) {
  auto src = Pattern(4, 3);
  TCanvasTarget t(20, 20);
  // 4x3 into 8x6 at (2,3): each source pixel covers 2x2 target pixels, so (4,5) shows source
  // (1,1). Column 10 lies past columns 2..9.
  src->RenderToCanvas(*t.bitmap.Canvas(), 2, 3, 8, 6, rfNone, 1);
  EXPECT_EQ(t.At(2, 3), src->GetPixelRGB(0, 0));
  EXPECT_EQ(t.At(9, 8), src->GetPixelRGB(3, 2));
  EXPECT_EQ(t.At(4, 5), src->GetPixelRGB(1, 1));
  EXPECT_EQ(t.At(10, 3), (TRGB{1, 2, 3}));
}

TEST(RenderToCanvas, GammaOnlyAboveZero) {
  TIEBitmap src(2, 2, ie24RGB);
  src.Fill(0x404040);  // 64
  for (TResampleFilter filter : {rfNone, rfTriangle}) {
    for (double gamma : {-2.0, 0.0, 1.0, 2.0}) {
      TCanvasTarget t(4, 4);
      src.RenderToCanvas(*t.bitmap.Canvas(), 0, 0, filter == rfNone ? 2 : 4, filter == rfNone ? 2 : 4, filter, gamma);
      // (64 / 255) ^ (1 / 2) x 255 = 127.75
      EXPECT_EQ(t.At(1, 1).g, gamma == 2.0 ? 128 : 64) << int(filter) << " " << gamma;
    }
  }
}

TEST(RenderToCanvas, FilteredDrawingGoesInStripsAndLogs) {
  auto src = Pattern(10, 10);
  qvtest::TempDir dir;
  // The log records the strips; the name is reset to empty after drawing so that later tests write
  // no log.
  SetIOLogFileName(dir.File("io.log"));
  // A quarter of the memory limit holds three target rows.
  src->SetMemoryLimit(4 * 3 * AlignedRowLength(20, 24, 32));
  TCanvasTarget t(20, 20);
  src->RenderToCanvas(*t.bitmap.Canvas(), 0, 0, 20, 10, rfTriangle, 1);
  SetIOLogFileName("");
  // Each line is "date time : message".
  std::vector<std::string> log;
  {
    std::ifstream in(dir.File("io.log"));
    for (std::string line; std::getline(in, line);) {
      const size_t at = line.find(" : ");
      ASSERT_NE(at, std::string::npos) << line;
      log.push_back(line.substr(at + 3));
    }
  }
  std::vector<std::string> strips;
  for (const std::string& m : log)
    if (m.rfind("TIEBitmap.RenderToCanvas: PrintPict y=", 0) == 0) strips.push_back(m.substr(38));
  EXPECT_EQ(strips, (std::vector<std::string>{"0", "3", "6", "9"}));
  EXPECT_EQ(log.front(), "TIEBitmap.RenderToCanvas: begin");
  EXPECT_EQ(log.back(), "TIEBitmap.RenderToCanvas: end");
  TIEBitmap want(20, 10, ie24RGB);
  ResampleEx(src.get(), &want, nullptr, nullptr, nullptr, rfTriangle);
  TIEBitmap back;
  back.CopyFromTBitmap(t.bitmap);
  EXPECT_TRUE(SameRows(back, 0, 0, want, 20, 10));
  // Row 15 lies below the 10 drawn rows and keeps the fill.
  EXPECT_EQ(t.At(5, 15), (TRGB{1, 2, 3}));
}

TEST(RenderToCanvas, GreyPicturesScaleByNearestPixelWhateverTheFilter) {
  TIEBitmap grey(3, 1, ie8g);
  grey.SetPixel8(0, 0, 10);
  grey.SetPixel8(1, 0, 100);
  grey.SetPixel8(2, 0, 250);
  TCanvasTarget t(9, 1);
  // An 8-bit grey picture enlarged 3x with Lanczos3 still repeats each grey value three times,
  // with no blend between them.
  grey.RenderToCanvas(*t.bitmap.Canvas(), 0, 0, 9, 1, rfLanczos3, 1);
  for (int x = 0; x < 9; ++x) EXPECT_EQ(t.At(x, 0).g, grey.GetPixel8(x / 3, 0)) << x;
}

TEST(DIBDrawTo, DrawsPackedDIBsAndRefusesShortBlocks) {
  auto src = Pattern(5, 4);
  HGLOBAL dib = CopyBitmaptoDIBEx(*src, 0, 0, 0, 0, 200, 200);
  ASSERT_NE(dib, nullptr);
  TCanvasTarget t(10, 8);
  // The packed 5x4 DIB is stretched into 10x8, so the target corners show the source corners.
  DIBDrawTo(*t.bitmap.Canvas(), dib, 0, 0, 10, 8, 0, 0, 5, 4);
  EXPECT_EQ(t.At(9, 7), src->GetPixelRGB(4, 3));
  EXPECT_EQ(t.At(0, 0), src->GetPixelRGB(0, 0));
  // The same header over a block cut in the middle of the rows draws nothing.
  const size_t size = GlobalSize(dib);
  // The copy lacks the last 8 bytes but keeps the header, which still describes all the rows.
  HGLOBAL shorter = GlobalAlloc(GMEM_MOVEABLE, size - 8);
  std::memcpy(GlobalLock(shorter), GlobalLock(dib), size - 8);
  GlobalUnlock(shorter);
  GlobalUnlock(dib);
  TCanvasTarget u(10, 8);
  DIBDrawTo(*u.bitmap.Canvas(), shorter, 0, 0, 10, 8, 0, 0, 5, 4);
  EXPECT_EQ(u.At(9, 7), (TRGB{1, 2, 3}));
  GlobalFree(shorter);
  GlobalFree(dib);
}

TEST(PrintPict, DrawsOneStripOneToOne) {
  auto src = Pattern(6, 6);
  TCanvasTarget t(10, 10);
  // Target (4,5) shows source (1,2) one to one; three columns by two rows are drawn, and (7,5) and
  // (4,7) keep the fill.
  PrintPict(*t.bitmap.Canvas(), 4, 5, 2, 3, 2, 1, *src);
  EXPECT_EQ(t.At(4, 5), src->GetPixelRGB(1, 2));
  EXPECT_EQ(t.At(6, 6), src->GetPixelRGB(3, 3));
  EXPECT_EQ(t.At(7, 5), (TRGB{1, 2, 3}));
  EXPECT_EQ(t.At(4, 7), (TRGB{1, 2, 3}));
}

TEST(LibraryStartup, DefaultResolutionIs300) {
  // The test is skipped once the library is running. LibraryStaticInit must replace the preset 72
  // and 96 with 300 in both directions, and LibraryStaticDone balances the start.
  if (LibraryStartupCount() != 0) GTEST_SKIP() << "the library is already started";
  gDefaultDPIX = 72;
  gDefaultDPIY = 96;
  LibraryStaticInit();
  EXPECT_EQ(gDefaultDPIX, 300);
  EXPECT_EQ(gDefaultDPIY, 300);
  LibraryStaticDone();
}

}  // namespace
