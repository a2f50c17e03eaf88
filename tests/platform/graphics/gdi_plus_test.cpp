// The built-in "gdiplus.dll": found through LoadLibrary, its flat calls through
// GetProcAddress, figures laid over DCs of every depth through origin and clip.
#include "platform/graphics/gdi_plus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "gdi_test_helpers.h"
#include "platform/win/resources.h"

namespace {

using namespace Gdiplus;
using gditest::Dib;

// The library loaded and started, its calls bound by name as callers bind them.
struct Session {
  Session() {
    RegisterGdiPlusLibrary();
    module = LoadLibraryA("gdiplus.dll");
    EXPECT_NE(module, nullptr);
    Bind(startup, "GdiplusStartup");
    Bind(shutdown, "GdiplusShutdown");
    Bind(createFromHDC, "GdipCreateFromHDC");
    Bind(deleteGraphics, "GdipDeleteGraphics");
    Bind(setSmoothing, "GdipSetSmoothingMode");
    Bind(createPen, "GdipCreatePen1");
    Bind(deletePen, "GdipDeletePen");
    Bind(createSolidFill, "GdipCreateSolidFill");
    Bind(deleteBrush, "GdipDeleteBrush");
    Bind(fillRectangle, "GdipFillRectangle");
    Bind(drawLine, "GdipDrawLine");
    Bind(fillPolygon, "GdipFillPolygonI");
    Bind(createPath, "GdipCreatePath");
    Bind(flush, "GdipFlush");
    Bind(holdFigures, "QvGdipSetHoldFigures");
    GdiplusStartupInput input;
    EXPECT_EQ(startup(&token, &input, nullptr), Ok);
  }
  ~Session() {
    shutdown(token);
    FreeLibrary(module);
  }
  template <class F>
  void Bind(F& f, const char* name) {
    f = reinterpret_cast<F>(GetProcAddress(module, name));
    EXPECT_NE(f, nullptr) << name;
  }
  // A graphics object on a DC with the given smoothing mode.
  GpGraphics* Graphics(HDC dc, SmoothingMode mode) {
    GpGraphics* g = nullptr;
    EXPECT_EQ(createFromHDC(dc, &g), Ok);
    EXPECT_EQ(setSmoothing(g, mode), Ok);
    return g;
  }
  GpBrush* Solid(ARGB color) {
    GpSolidFill* b = nullptr;
    EXPECT_EQ(createSolidFill(color, &b), Ok);
    return b;
  }

  HMODULE module = nullptr;
  ULONG_PTR token = 0;
  TGdiplusStartup startup = nullptr;
  TGdiplusShutdown shutdown = nullptr;
  TGdipCreateFromHDC createFromHDC = nullptr;
  TGdipDeleteGraphics deleteGraphics = nullptr;
  TGdipSetSmoothingMode setSmoothing = nullptr;
  TGdipCreatePen1 createPen = nullptr;
  TGdipDeletePen deletePen = nullptr;
  TGdipCreateSolidFill createSolidFill = nullptr;
  TGdipDeleteBrush deleteBrush = nullptr;
  TGdipFillRectangle fillRectangle = nullptr;
  TGdipDrawLine drawLine = nullptr;
  TGdipFillPolygonI fillPolygon = nullptr;
  TGdipCreatePath createPath = nullptr;
  TGdipFlush flush = nullptr;
  TQvGdipSetHoldFigures holdFigures = nullptr;
};

TEST(GdiPlusLibrary, IsABuiltInLibraryWithReferencesAndAModelSwitch) {
  RegisterGdiPlusLibrary();
  HMODULE a = LoadLibraryA("GdiPlus.dll");
  HMODULE b = LoadLibraryA("C:\\Windows\\System32\\gdiplus.dll");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(GetModuleHandle("gdiplus"), a);
  EXPECT_NE(GetProcAddress(a, "GdipDrawArc"), nullptr);
  // Calls nobody here makes are not offered.
  EXPECT_EQ(GetProcAddress(a, "GdipDrawPie"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_TRUE(FreeLibrary(a));
  EXPECT_NE(GetModuleHandle("gdiplus.dll"), nullptr);
  EXPECT_TRUE(FreeLibrary(b));
  EXPECT_EQ(GetModuleHandle("gdiplus.dll"), nullptr);
  EXPECT_FALSE(FreeLibrary(a));
  EXPECT_EQ(GetProcAddress(a, "GdipDrawArc"), nullptr);

  SetBuiltinLibraryMissing("gdiplus.dll", true);
  EXPECT_EQ(LoadLibraryA("gdiplus.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  SetBuiltinLibraryMissing("gdiplus.dll", false);
  HMODULE c = LoadLibraryA("gdiplus.dll");
  EXPECT_EQ(c, a);
  FreeLibrary(c);
}

TEST(GdiPlusLibrary, CallsCheckTheSessionAndEveryObjectTheyAreGiven) {
  RegisterGdiPlusLibrary();
  HMODULE module = LoadLibraryA("gdiplus.dll");
  auto startup = reinterpret_cast<TGdiplusStartup>(GetProcAddress(module, "GdiplusStartup"));
  auto createPen = reinterpret_cast<TGdipCreatePen1>(GetProcAddress(module, "GdipCreatePen1"));
  GpPen* pen = nullptr;
  EXPECT_EQ(createPen(0xFF000000, 1, UnitPixel, &pen), GdiplusNotInitialized);
  ULONG_PTR token = 0;
  GdiplusStartupInput input;
  input.GdiplusVersion = 2;
  EXPECT_EQ(startup(&token, &input, nullptr), UnsupportedGdiplusVersion);
  input.GdiplusVersion = 1;
  input.SuppressBackgroundThread = TRUE;
  EXPECT_EQ(startup(&token, &input, nullptr), InvalidParameter);  // the hooks need somewhere to go
  FreeLibrary(module);

  Session s;
  Dib dib(8, 8, 24);
  GpGraphics* g = s.Graphics(dib.dc(), SmoothingModeAntiAlias);
  EXPECT_EQ(s.setSmoothing(g, SmoothingMode(9)), InvalidParameter);
  GpBrush* brush = s.Solid(0xFF000000);
  GpPoint two[2] = {{0, 0}, {4, 4}};
  EXPECT_EQ(s.fillPolygon(g, brush, two, 2, FillModeAlternate), InvalidParameter);
  EXPECT_EQ(s.fillPolygon(g, brush, nullptr, 3, FillModeAlternate), InvalidParameter);
  EXPECT_EQ(s.deleteBrush(brush), Ok);
  EXPECT_EQ(s.deleteBrush(brush), InvalidParameter);  // stale: refused, not freed twice
  EXPECT_EQ(s.fillRectangle(g, brush, 0, 0, 4, 4), InvalidParameter);
  EXPECT_EQ(s.createPen(0xFF000000, -1, UnitPixel, &pen), InvalidParameter);
  GpGraphics* none = nullptr;
  EXPECT_NE(s.createFromHDC(reinterpret_cast<HDC>(uintptr_t{0x1234}), &none), Ok);
  EXPECT_EQ(none, nullptr);
  // What callers leave behind goes with the last shutdown.
  EXPECT_EQ(s.createPen(0xFF000000, 2, UnitPixel, &pen), Ok);
  EXPECT_EQ(GdiPlusObjectCount(), 2);
  s.shutdown(s.token);
  EXPECT_EQ(GdiPlusObjectCount(), 0);
  EXPECT_EQ(s.startup(&s.token, &input, nullptr), InvalidParameter);
  input.SuppressBackgroundThread = FALSE;
  EXPECT_EQ(s.startup(&s.token, &input, nullptr), Ok);
}

TEST(GdiPlusDrawing, PixelCentresSitOnWholeNumbers) {
  Session s;
  Dib dib(32, 32, 32);
  dib.Fill32(0x00FFFFFF);
  GpGraphics* g = s.Graphics(dib.dc(), SmoothingModeHighSpeed);
  GpBrush* black = s.Solid(0xFF000000);
  // Aliased, a rectangle covers the pixels whose centres lie inside it.
  EXPECT_EQ(s.fillRectangle(g, black, 10, 10, 9, 9), Ok);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      const bool inside = x >= 10 && x < 19 && y >= 10 && y < 19;
      ASSERT_EQ(dib.Pixel32(x, y), inside ? 0u : 0x00FFFFFFu) << x << "," << y;
    }
  // A one-pixel line along y = 25 fills row 25 exactly, anti-aliased or not.
  GpPen* pen = nullptr;
  ASSERT_EQ(s.createPen(0xFF000000, 1, UnitPixel, &pen), Ok);
  ASSERT_EQ(s.setSmoothing(g, SmoothingModeAntiAlias), Ok);
  EXPECT_EQ(s.drawLine(g, pen, 2, 25, 28, 25), Ok);
  for (int x = 3; x < 28; ++x) {
    EXPECT_EQ(dib.Pixel32(x, 24), 0x00FFFFFFu);
    EXPECT_EQ(dib.Pixel32(x, 25), 0u);
    EXPECT_EQ(dib.Pixel32(x, 26), 0x00FFFFFFu);
  }
  s.deleteGraphics(g);
}

// Every depth, through the DC's viewport origin and clip region: black only inside the clip.
TEST(GdiPlusDrawing, FiguresLandThroughOriginAndClipAtEveryDepth) {
  Session s;
  for (int bits : {1, 4, 8, 16, 24, 32}) {
    SCOPED_TRACE(bits);
    Dib dib(24, 24, bits);
    PatBlt(dib.dc(), 0, 0, 24, 24, WHITENESS);
    HRGN clip = CreateRectRgn(6, 4, 18, 16);
    SelectClipRgn(dib.dc(), clip);
    DeleteObject(clip);
    SetViewportOrgEx(dib.dc(), 5, 3, nullptr);
    GpGraphics* g = s.Graphics(dib.dc(), SmoothingModeAntiAlias);
    GpBrush* black = s.Solid(0xFF000000);
    // Logical (0, 0)-(8, 8) lands on device (5, 3)-(13, 11) after the pixel-centre half.
    EXPECT_EQ(s.fillRectangle(g, black, -0.5f, -0.5f, 8, 8), Ok);
    s.deleteBrush(black);
    s.deleteGraphics(g);
    SetViewportOrgEx(dib.dc(), 0, 0, nullptr);
    SelectClipRgn(dib.dc(), nullptr);
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 24; ++x) {
        const bool painted = x >= 6 && x < 13 && y >= 4 && y < 11;
        ASSERT_EQ(GetPixel(dib.dc(), x, y), painted ? RGB(0, 0, 0) : RGB(255, 255, 255)) << x << "," << y;
      }
    if (bits == 32) { EXPECT_EQ(dib.Pixel32(8, 8) >> 24, 0u); }  // as every GDI drawing, alpha stays 0
  }
}

TEST(GdiPlusDrawing, TranslucentPaintBlendsToTheNearestColourOfTheTarget) {
  Session s;
  Dib grey(4, 4, 8);  // a 256-level grey table
  PatBlt(grey.dc(), 0, 0, 4, 4, WHITENESS);
  GpGraphics* g = s.Graphics(grey.dc(), SmoothingModeHighSpeed);
  GpBrush* half = s.Solid(0x80000000);
  EXPECT_EQ(s.fillRectangle(g, half, -0.5f, -0.5f, 4, 4), Ok);
  EXPECT_NEAR(grey.Index(1, 1), 127, 1);
  // A recording DC is not drawn through here.
  HDC recording = CreateEnhMetaFile(nullptr, nullptr, nullptr, nullptr);
  GpGraphics* none = nullptr;
  EXPECT_EQ(s.createFromHDC(recording, &none), NotImplemented);
  DeleteEnhMetaFile(CloseEnhMetaFile(recording));
}

// The largest difference of a channel between two 24-bit pictures' rows.
int MaxChannelDifference(const Dib& a, const Dib& b, int width, int height) {
  int most = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < 3 * width; ++x) most = std::max(most, std::abs(int(a.Row(y)[x]) - int(b.Row(y)[x])));
  return most;
}

int MaxChannelDifference(COLORREF a, COLORREF b) {
  return std::max({std::abs(int(GetRValue(a)) - int(GetRValue(b))), std::abs(int(GetGValue(a)) - int(GetGValue(b))),
                   std::abs(int(GetBValue(a)) - int(GetBValue(b)))});
}

// Figures held in a run go onto one surface and reach the bitmap before
// anything else reads or writes it (a GDI call, GdiFlush before its rows are
// read, GdipFlush, the hold's end, the graphics' deletion), in the order they
// were drawn: the pixels of figure-by-figure drawing, within a level.
TEST(GdiPlusDrawing, HeldFiguresReachTheBitmapBeforeAnythingElseTouchesIt) {
  Session s;
  constexpr int kW = 80, kH = 60;
  Dib held(kW, kH, 24, {}, false), single(kW, kH, 24, {}, false);
  GpGraphics* graphics[2] = {s.Graphics(held.dc(), SmoothingModeAntiAlias),
                             s.Graphics(single.dc(), SmoothingModeAntiAlias)};
  EXPECT_EQ(s.holdFigures(graphics[0], TRUE), Ok);
  GpBrush* red = s.Solid(0x80FF2000);
  GpPen* pen = nullptr;
  ASSERT_EQ(s.createPen(0xC00040FF, 3, UnitPixel, &pen), Ok);
  const GpPoint triangle[] = {{60, 5}, {78, 50}, {45, 40}};
  COLORREF seen[2] = {};
  for (int i = 0; i < 2; ++i) {
    Dib& dib = i == 0 ? held : single;
    GpGraphics* g = graphics[i];
    PatBlt(dib.dc(), 0, 0, kW, kH, WHITENESS);
    EXPECT_EQ(s.fillRectangle(g, red, 3.3f, 4.6f, 40, 30), Ok);
    EXPECT_EQ(s.drawLine(g, pen, 0, 59, 79, 2), Ok);
    // GDI reads what was drawn so far, and its own drawing lies under the next figures.
    seen[i] = GetPixel(dib.dc(), 20, 20);
    PatBlt(dib.dc(), 30, 20, 20, 20, BLACKNESS);
    EXPECT_EQ(s.fillRectangle(g, red, 25.5f, 15.5f, 30, 30), Ok);
    EXPECT_EQ(s.fillPolygon(g, red, triangle, 3, FillModeAlternate), Ok);
  }
  EXPECT_LE(MaxChannelDifference(seen[0], seen[1]), 1);
  EXPECT_NE(seen[0], RGB(255, 255, 255));
  // The rows read straight after GdiFlush, as a framework bitmap reads them.
  GdiFlush();
  EXPECT_LE(MaxChannelDifference(held, single, kW, kH), 1);
  EXPECT_NE(held.Row(30)[3 * 40 + 2], 0);  // the translucent red square over the black one
  // GdipFlush and the graphics' deletion write out what is held.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(s.drawLine(graphics[i], pen, 5, 5, 70, 55), Ok);
  EXPECT_EQ(s.flush(graphics[0], FlushIntentionFlush), Ok);
  EXPECT_LE(MaxChannelDifference(held, single, kW, kH), 1);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(s.fillPolygon(graphics[i], red, triangle, 3, FillModeWinding), Ok);
  for (GpGraphics* g : graphics) EXPECT_EQ(s.deleteGraphics(g), Ok);
  // The translucent triangle lies twice over its own edge pixels: a level each.
  EXPECT_LE(MaxChannelDifference(held, single, kW, kH), 2);

  // A clip of two rectangles is drawn figure by figure: the very same pixels.
  for (Dib* dib : {&held, &single}) {
    PatBlt(dib->dc(), 0, 0, kW, kH, WHITENESS);
    HRGN a = CreateRectRgn(0, 0, 30, 30), b = CreateRectRgn(40, 20, 80, 60);
    CombineRgn(a, a, b, RGN_OR);
    SelectClipRgn(dib->dc(), a);
    DeleteObject(a);
    DeleteObject(b);
    GpGraphics* g = s.Graphics(dib->dc(), SmoothingModeAntiAlias);
    if (dib == &held) {
      EXPECT_EQ(s.holdFigures(g, TRUE), Ok);
    }
    EXPECT_EQ(s.drawLine(g, pen, 0, 0, 79, 59), Ok);
    EXPECT_EQ(s.fillRectangle(g, red, 10.5f, 10.5f, 50, 40), Ok);
    EXPECT_EQ(s.deleteGraphics(g), Ok);
    SelectClipRgn(dib->dc(), nullptr);
  }
  EXPECT_EQ(MaxChannelDifference(held, single, kW, kH), 0);

  // A bitmap deleted while figures on it are held: they go out first, and the
  // graphics' deletion later touches nothing freed.
  GpGraphics* orphan = nullptr;
  {
    Dib gone(kW, kH, 24);
    orphan = s.Graphics(gone.dc(), SmoothingModeAntiAlias);
    EXPECT_EQ(s.holdFigures(orphan, TRUE), Ok);
    EXPECT_EQ(s.fillRectangle(orphan, red, 1, 1, 70, 50), Ok);
  }
  EXPECT_EQ(s.deleteGraphics(orphan), Ok);
  EXPECT_EQ(s.deletePen(pen), Ok);
  EXPECT_EQ(s.deleteBrush(red), Ok);
}

// Held tiles are read from the 24-bit rows and written back whole: bytes the
// figure does not reach come back as they were, at widths that end inside a
// block of sixteen pixels, of four and of one.
TEST(GdiPlusDrawing, HeldTilesGiveBackTheRowsTheyDidNotDrawOn) {
  Session s;
  GpPen* pen = nullptr;
  ASSERT_EQ(s.createPen(0xFF102030, 1, UnitPixel, &pen), Ok);
  for (int w : {1, 2, 3, 5, 15, 16, 17, 33, 67, 130}) {
    SCOPED_TRACE(w);
    constexpr int kH = 40;
    Dib dib(w, kH, 24);
    auto pattern = [](int x, int y) { return uint8_t(x * 7 + y * 13 + 5); };
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < 3 * w; ++x) dib.Row(y)[x] = pattern(x, y);
    GpGraphics* g = s.Graphics(dib.dc(), SmoothingModeAntiAlias);
    EXPECT_EQ(s.holdFigures(g, TRUE), Ok);
    EXPECT_EQ(s.drawLine(g, pen, -1, 1, REAL(w), 1), Ok);
    EXPECT_EQ(s.deleteGraphics(g), Ok);
    GdiFlush();
    EXPECT_EQ(dib.Row(1)[3 * w - 3], 0x30);  // the line is there
    int changed = 0;
    for (int y = 3; y < kH; ++y)
      for (int x = 0; x < 3 * w; ++x) changed += dib.Row(y)[x] != pattern(x, y) ? 1 : 0;
    EXPECT_EQ(changed, 0);
  }
  EXPECT_EQ(s.deletePen(pen), Ok);
}

}  // namespace
