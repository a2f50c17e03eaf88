// What the view paints: the chessboard behind transparent pixels, composing
// only when needed, hint boxes, the attached components, cursors, and two
// screenshots for a person to look at.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/core/ie_mask.h"
#include "imaging/core/ie_startup.h"
#include "imaging/core/ie_thread_pool.h"
#include "imaging/formats/format_filters.h"
#include "imaging/special/special_formats.h"
#include "imaging/io/image_lib_io.h"
#include "platform/graphics/gdi.h"
#include "platform/rtl/row_bands.h"
#include "platform/ui/cursors.h"
#include "platform/ui/forms.h"
#include "platform/ui/ext_ctrls.h"
#include "platform/ui/picture_file.h"
#include "platform/ui/std_ctrls.h"
#include "view_test_support.h"

namespace {

constexpr TColor kScrollBarGrey = 212 | (208 << 8) | (200 << 16);

// A 16 x 16 icon: an opaque red disc on a transparent ground, half-transparent rim.
void MakeIcon(TIEBitmap& b) {
  b.Allocate(16, 16, ie24RGB);
  b.Fill(0x0000FF);
  TIEBitmap* a = b.AlphaChannel();
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const int d2 = (x - 8) * (x - 8) + (y - 8) * (y - 8);
      a->SetPixel8(x, y, d2 < 25 ? 255 : d2 < 36 ? 128 : 0);
    }
  a->SetFull(false);
}

TEST_F(ViewTest, IconWithAlphaAtEightHundredPercentShowsTheChessboard) {
  MakeView(128, 128);
  view->SetBackground(clWhite);
  view->SetBackgroundStyle(iebsChessboard);
  MakeIcon(*view->GetIEBitmap());
  view->Update();
  view->SetZoom(800);
  Paint();
  ASSERT_EQ(view->OffsetX(), 0);
  // Transparent corner pixels show squares of 16 alternating white and the scroll-bar grey.
  EXPECT_EQ(Shown(2, 2), clWhite);
  EXPECT_EQ(Shown(17, 2), kScrollBarGrey);
  EXPECT_EQ(Shown(17, 17), clWhite);
  EXPECT_EQ(Shown(2, 17), kScrollBarGrey);
  EXPECT_EQ(Shown(127, 127), clWhite);
  EXPECT_EQ(Shown(64, 64), clRed);  // the opaque middle
  const TColor rim = Shown(8 * 8 + 2, 8 * 3 + 2);  // pixel (8, 3): half transparent over its square
  EXPECT_NE(rim, clRed);
  EXPECT_NE(rim, clWhite);
}

TEST_F(ViewTest, OpaqueCoverSkipsTheBackgroundAndExposureDoesNotRecompose) {
  MakeView(100, 80);
  int backgrounds = 0;
  view->OnDrawBackground = [&](TObject*, TCanvas*, const TRect&, bool&) { ++backgrounds; };
  ShowPattern(300, 300);
  view->SetScrollBars(ssNone);
  Paint();
  EXPECT_EQ(backgrounds, 0);
  const int composed = view->Compositions();
  view->Invalidate();  // an exposure: the buffer is copied again, not composed
  headless::ProcessMessages();
  EXPECT_EQ(view->Compositions(), composed);
  view->SetViewX(10);
  headless::ProcessMessages();
  EXPECT_EQ(view->Compositions(), composed + 1);
  ShowPattern(20, 20);  // now the background shows around the picture
  Paint();
  EXPECT_GT(backgrounds, 0);
}

TEST_F(ViewTest, OpaquePictureSmallerThanTheViewLeavesNoStalePixels) {
  // The background fills only the margins around an opaque picture; the
  // picture must then paint every pixel of its rectangle, at any zoom, filter,
  // scroll position and background style. A fuchsia frame first: any pixel
  // painted by neither shows it.
  struct Case {
    TIEBackgroundStyle style;
    double zoom;
    TResampleFilter filter;
    int viewX, viewY;
  } cases[] = {
      {iebsSolid, 33, rfNone, 0, 0},         {iebsSolid, 57, rfTriangle, 0, 0},
      {iebsChessboard, 100, rfNone, 0, 0},   {iebsChessboard, 73, rfTriangle, 0, 0},
      {iebsChessboard, 250, rfNone, 40, 0},  {iebsSolid, 180, rfTriangle, 0, 35},
      {iebsSolid, 100, rfNone, 0, 0},
  };
  MakeView(200, 150);
  view->SetScrollBars(ssNone);
  view->SetBackground(clWhite);
  for (const Case& c : cases) {
    TIEBitmap& b = *view->GetIEBitmap();
    b.Allocate(300, 300, ie24RGB);
    b.Fill(0xFF00FF);
    view->SetZoomFilter(rfNone);
    view->Update();
    view->SetZoom(100);
    Paint();
    ASSERT_EQ(Shown(100, 75), clFuchsia);
    Pattern(b, 120, 70);
    view->SetBackgroundStyle(c.style);
    view->SetZoomFilter(c.filter);
    view->Update();
    view->SetZoom(c.zoom);
    view->SetViewXY(c.viewX, c.viewY);
    Paint();
    int stale = 0, margin = 0;
    for (int y = 0; y < 150; ++y)
      for (int x = 0; x < 200; ++x) {
        const TColor shown = Shown(x, y);
        stale += shown == clFuchsia;
        const bool inside = x >= view->OffsetX() && y >= view->OffsetY() && x < 200 - view->OffsetX() &&
                            y < 150 - view->OffsetY();
        margin += !inside && shown != clWhite && shown != kScrollBarGrey;
      }
    EXPECT_EQ(stale, 0) << "zoom " << c.zoom << " filter " << int(c.filter) << " style " << int(c.style);
    EXPECT_EQ(margin, 0) << "zoom " << c.zoom << " filter " << int(c.filter) << " style " << int(c.style);
  }
}

TEST_F(ViewTest, HintBoxAtANegativePlaceIsDrawnAtZero) {
  MakeView(200, 100);
  view->SetBackground(clWhite);
  ShowPattern(1, 1);
  view->SetInteractionHint("X=1 Y=2", -30, -40, "X=000 Y=000");
  Paint();
  // The box's fill starts 6 pixels in: white weighed with the hint's yellow.
  const TColor inside = Shown(10, 10);
  EXPECT_EQ(GetRValue(COLORREF(inside)), 255);
  EXPECT_LT(GetBValue(COLORREF(inside)), 200);
  EXPECT_EQ(Shown(3, 3), clWhite);
  view->SetEnableInteractionHints(false);
  Paint();
  EXPECT_EQ(Shown(10, 10), clWhite);
}

// The info box: text size + 12 each way, kept one pixel inside the limits,
// filled and framed from 6 pixels in, and the covered pixels saved first.
TEST(InfoBox, SizePlaceFrameAndSavedPixels) {
  TBitmap canvasBitmap;
  canvasBitmap.SetPixelFormat(pf24bit);
  canvasBitmap.SetSize(200, 100);
  TCanvas* canvas = canvasBitmap.Canvas();
  canvas->Brush()->SetColor(clBlack);
  canvas->FillRect(Rect(0, 0, 200, 100));
  TBrush brush;
  brush.SetColor(clYellow);
  TFont font;
  canvas->Font()->Assign(&font);
  const TSize ext = canvas->TextExtent("long");
  const int w = ext.cx + 12, h = ext.cy + 12;
  struct Case {
    int x, y;     // asked
    int ex, ey;   // where it goes
  };
  for (const Case& c : {Case{20, 10, 20, 10}, Case{500, 500, 200 - w - 1, 100 - h - 1}, Case{-5, -9, 0, 0}}) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    canvas->Brush()->SetColor(clBlack);
    canvas->FillRect(Rect(0, 0, 200, 100));
    canvas->SetPixels(c.ex + 1, c.ey + 1, clRed);  // a pixel the box covers, but does not paint
    TBitmap saved;
    const TRect box = DrawInfoBox(canvas, c.x, c.y, clGray, clWhite, 200, 100, &saved, &brush, &font, "long");
    EXPECT_EQ((std::vector<LONG>{box.left, box.top, box.right, box.bottom}),
              (std::vector<LONG>{c.ex, c.ey, c.ex + w, c.ey + h}));
    EXPECT_EQ(saved.Width(), w);
    EXPECT_EQ(saved.Height(), h);
    EXPECT_EQ(saved.Canvas()->Pixels(1, 1), clRed);
    EXPECT_EQ(canvas->Pixels(c.ex + 1, c.ey + 1), clRed);       // left as it was
    EXPECT_EQ(canvas->Pixels(c.ex + 5, c.ey + 5), clBlack);     // outside the box
    EXPECT_EQ(canvas->Pixels(c.ex + 6, c.ey + 9), clWhite);     // left edge
    EXPECT_EQ(canvas->Pixels(c.ex + 9, c.ey + 6), clWhite);     // top edge
    EXPECT_EQ(canvas->Pixels(c.ex + w - 1, c.ey + 9), clGray);  // right edge
    EXPECT_EQ(canvas->Pixels(c.ex + 9, c.ey + h - 1), clGray);  // bottom edge
    EXPECT_EQ(canvas->Pixels(c.ex + 7, c.ey + 7), clYellow);    // the fill, before the text at +9
    EXPECT_EQ(canvas->Pixels(c.ex + w, c.ey + 9), clBlack);     // nothing right of the frame
  }
}

// The chessboard's brush: solid squares are one colour; a hatch brush draws
// its lines in the square's colour and leaves the rest of the square to show.
// A marked region left alone: each step of its outline is drawn where the
// outline lies and only there is shown, on the window's thread. The view is
// not painted again for it (which composed and copied the whole picture on
// every worker, five times a second), no band of work goes to the workers,
// and the window shows what a whole paint would.
TEST_F(ViewTest, AnOutlineStepDrawsOnlyTheOutlineOnTheWindowsThread) {
  struct TWorkers {
    TWorkers() { RowBandProcessorOverride = IEWorkerCountOverride = 4; }
    ~TWorkers() { RowBandProcessorOverride = IEWorkerCountOverride = 0; }
  } workers;
  MakeView(800, 600);
  view->SetCenter(false);
  ShowPattern(800, 600);
  const int left = view->Left(), top = view->Top() + form->ClientTop();
  auto pixels = [&] {
    std::vector<uint32_t> all;
    for (int y = 0; y < 600; ++y) {
      const auto* row = static_cast<const uint32_t*>(form->Backing()->ScanLine(top + y)) + left;
      all.insert(all.end(), row, row + 800);
    }
    return all;
  };
  auto tick = [&] {
    Headless().Then([] {});
    Headless().AdvanceClock(uint64_t(view->OutlineTimerInterval()));
    headless::ProcessMessages();
  };
  struct Case {
    const char* name;
    std::vector<TRect> marked;  // the second one adds to the first
  };
  const Case cases[] = {
      {"the example's square", {{330, 230, 470, 370}}},
      {"the whole view", {{0, 0, 800, 600}}},
      {"two rectangles", {{50, 50, 400, 300}, {300, 200, 700, 500}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    view->Deselect();
    for (size_t i = 0; i < c.marked.size(); ++i)
      view->Select(c.marked[i].left, c.marked[i].top, c.marked[i].right, c.marked[i].bottom, i == 0 ? 0 : 1);
    headless::ProcessMessages();
    ASSERT_TRUE(view->OutlineTimerEnabled());
    tick();
    const std::vector<uint32_t> before = pixels();
    const TRowBandCrewCounts work = RowBandCrewCounts();
    const int presents = Headless().FindWindow(form->Handle())->presents;
    tick();
    const std::vector<uint32_t> stepped = pixels();
    EXPECT_EQ(RowBandCrewCounts().dispatches, work.dispatches);
    EXPECT_GT(Headless().FindWindow(form->Handle())->presents, presents);
    // Shown a strip of the outline at a time, never the box whole.
    const TRect last = Headless().FindWindow(form->Handle())->lastPresent;
    EXPECT_LE(std::min(last.right - last.left, last.bottom - last.top), TIEMask::kOutlineTile);
    EXPECT_NE(stepped, before);
    size_t changed = 0;
    for (size_t i = 0; i < before.size(); ++i) changed += stepped[i] != before[i];
    EXPECT_LT(changed, size_t(4 * (800 + 600))) << "only the outline's dots change colour";
    view->Invalidate();
    headless::ProcessMessages();
    EXPECT_EQ(pixels(), stepped) << "a whole paint shows the same step";
  }
  form->SaveToPng(ViewTestOutput("outline_step_two_rectangles.png"));
}

// A new selection first shows the polygon's dashes and then, once its outline
// has waited, the mask's marching outline. Zoomed, the two lie on different
// pixels: the steps drawn in place must not leave the dashes standing beside
// the outline. After every step the window shows what a whole paint would, and
// the steps after the first outline go on being drawn in place.
TEST_F(ViewTest, OutlineStepsAfterTheDashesShowWhatAWholePaintWould) {
  struct Case {
    const char* name;
    int zoom, viewX, viewY, pictureW, pictureH;
    TRect marked;
  };
  const Case cases[] = {
      {"250 %, scrolled", 250, 37, 23, 300, 200, {20, 20, 150, 120}},
      {"33 %", 33, 0, 0, 900, 700, {20, 20, 700, 500}},
      {"175 %, the whole picture", 175, 11, 13, 200, 150, {0, 0, 200, 150}},
      {"800 %, odd offsets", 800, 101, 57, 60, 45, {3, 2, 40, 30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeView(240, 180, 260, 200);
    view->SetCenter(false);
    view->SetScrollBars(ssBoth);
    ShowPattern(c.pictureW, c.pictureH);
    view->SetZoom(c.zoom);
    view->SetViewX(c.viewX);
    view->SetViewY(c.viewY);
    headless::ProcessMessages();
    view->Select(c.marked.left, c.marked.top, c.marked.right, c.marked.bottom, 0);
    headless::ProcessMessages();
    ASSERT_TRUE(view->OutlineTimerEnabled());
    auto pixels = [&] {
      std::vector<uint32_t> all;
      for (int y = 0; y < form->Backing()->Height(); ++y) {
        const auto* row = static_cast<const uint32_t*>(form->Backing()->ScanLine(y));
        all.insert(all.end(), row, row + form->Backing()->Width());
      }
      return all;
    };
    auto tick = [&] {
      Headless().Then([] {});
      Headless().AdvanceClock(uint64_t(view->OutlineTimerInterval()));
      headless::ProcessMessages();
    };
    for (int step = 1; step <= 4; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      tick();
      const std::vector<uint32_t> stepped = pixels();
      const int presents = Headless().FindWindow(form->Handle())->presents;
      view->Invalidate();
      headless::ProcessMessages();
      ASSERT_GT(Headless().FindWindow(form->Handle())->presents, presents);
      const std::vector<uint32_t> painted = pixels();
      size_t differ = 0;
      for (size_t i = 0; i < painted.size(); ++i) differ += stepped[i] != painted[i];
      EXPECT_EQ(differ, 0u) << "pixels a whole paint shows otherwise";
    }
    // Still drawn in place: shown a strip of the outline at a time.
    tick();
    const TRect last = Headless().FindWindow(form->Handle())->lastPresent;
    EXPECT_LE(std::min(last.right - last.left, last.bottom - last.top), TIEMask::kOutlineTile);
    delete form;
    form = nullptr;
    view = nullptr;
  }
}

TEST_F(ViewTest, TheChessboardTakesItsBrushStyle) {
  MakeView(64, 64);
  view->SetBackground(clWhite);
  view->SetBackgroundStyle(iebsChessboard);
  ShowPattern(1, 1);
  // Squares of 8: square (6, 5) has the second colour (the complement of white,
  // read as a system colour), as the solid board shows it.
  view->SetChessboardStyle(8, bsSolid);
  Paint();
  const TColor second = Shown(48, 40);
  EXPECT_NE(second, clWhite);
  const auto secondIn = [&] {
    int n = 0;
    for (int y = 40; y < 48; ++y)
      for (int x = 48; x < 56; ++x) n += Shown(x, y) == second;
    return n;
  };
  EXPECT_EQ(secondIn(), 64);
  for (TBrushStyle brush : {bsCross, bsDiagCross}) {
    SCOPED_TRACE(int(brush));
    view->SetChessboardStyle(8, brush);
    Paint();
    EXPECT_GT(secondIn(), 0);
    EXPECT_LT(secondIn(), 64);
  }
}

TEST_F(ViewTest, ComponentsAreMadeOnceAndTakeTheHandlers) {
  MakeView();
  int progress = 0;
  view->SetOnProgress([&](TObject*, int) { ++progress; });
  TImageLibIO* io = view->GetIO();
  EXPECT_EQ(view->GetIO(), io);
  EXPECT_EQ(io->AttachedImageLib(), view);
  ASSERT_TRUE(io->OnProgress);
  io->OnProgress(io, 50);
  view->SetOnFinishWork([&](TObject*) { progress += 10; });
  ASSERT_TRUE(io->OnFinishWork);
  io->OnFinishWork(io);
  EXPECT_EQ(progress, 11);
  TImageLibProc* proc = view->GetProc();
  EXPECT_EQ(view->GetProc(), proc);
  EXPECT_EQ(proc->AttachedImageLib(), view);
  EXPECT_TRUE(proc->OnProgress);
  // The private messages of background work reach the stored handlers.
  view->Perform(WM_USER + 7003, 40, 0);
  view->Perform(WM_USER + 7004, 0, 0);
  EXPECT_EQ(progress, 22);
}

TEST_F(ViewTest, LegacyBitmapOffAndOnKeepsThePixels) {
  MakeView();
  ShowPattern(30, 20);
  view->SetLegacyBitmap(false);
  EXPECT_EQ(view->GetBitmap(), nullptr);
  EXPECT_EQ(ColorOf(view->GetIEBitmap()->GetPixelRGB(29, 19)), ColorOf(PatternPixel(29, 19)));
  view->SetLegacyBitmap(true);
  TBitmap* b = view->GetBitmap();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->Canvas()->Pixels(29, 19), ColorOf(PatternPixel(29, 19)));
  // Drawing on the framework bitmap is what the view shows.
  b->SetSize(40, 20);
  view->Update();
  EXPECT_EQ(view->IEBitmapWidth(), 40);
}

TEST_F(ViewTest, BlankEmptiesAndAnImageChangeFillsAgain) {
  MakeView();
  ShowPattern(30, 20);
  EXPECT_FALSE(view->IsEmpty());
  view->Blank();
  EXPECT_TRUE(view->IsEmpty());
  EXPECT_EQ(view->GetIEBitmap()->Width(), 1);
  view->SetBackground(clGreen);  // a new background is no picture
  EXPECT_TRUE(view->IsEmpty());
  ShowPattern(30, 20);
  EXPECT_FALSE(view->IsEmpty());
}

TEST_F(ViewTest, LoadedBmpIsShownFitted) {
  MakeView(200, 150);
  view->SetAutoFit(true);
  TBitmap bmp;
  bmp.SetPixelFormat(pf24bit);
  bmp.SetSize(400, 100);
  bmp.Canvas()->Brush()->SetColor(clBlue);
  bmp.Canvas()->FillRect(Rect(0, 0, 400, 100));
  const std::string file = ViewTestOutput("view_loaded.bmp");
  bmp.SaveToFile(file);
  RegisterFormatFilters();
  RegisterSpecialFormats();
  LibraryStaticInit();
  view->GetIO()->LoadFile(file);
  EXPECT_FALSE(view->GetIO()->Aborting());
  EXPECT_DOUBLE_EQ(view->Zoom(), 50);
  EXPECT_FALSE(view->IsEmpty());
  Paint();
  EXPECT_EQ(Shown(100, 75), clBlue);
}

TEST_F(ViewTest, ViewCursorsAreRegistered) {
  MakeView();
  for (int id = 1778; id <= 1814; ++id) {
    HCURSOR c = Screen->Cursors(id);
    ASSERT_NE(c, nullptr) << id;
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(c, &info)) << id;
    EXPECT_FALSE(info.fIcon);
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
  }
  EXPECT_EQ(ViewCursorResourceName(1806), "1803");
  EXPECT_EQ(ViewCursorResourceName(1796), "CROCE2-");
  // A sheet of them to look at.
  TBitmap sheet;
  sheet.SetPixelFormat(pf24bit);
  sheet.SetSize(37 * 36, 40);
  sheet.Canvas()->Brush()->SetColor(0xC0C0C0);
  sheet.Canvas()->FillRect(Rect(0, 0, 37 * 36, 40));
  for (int id = 1778; id <= 1814; ++id)
    DrawIconEx(sheet.Canvas()->Handle(), (id - 1778) * 36 + 2, 4, Screen->Cursors(id), 32, 32, 0, nullptr, DI_NORMAL);
  SavePicturePng(&sheet, ViewTestOutput("view_cursors.png"));
}

TEST_F(ViewTest, SoftShadowDarkensTheRimOutsideThePicture) {
  MakeView(120, 100);
  view->SetBackground(clWhite);
  view->SetBackgroundStyle(iebsSoftShadow);
  ShowPattern(60, 40);
  Paint();
  const int right = view->OffsetX() + 60, bottom = view->OffsetY() + 40;
  EXPECT_LT(GetRValue(COLORREF(Shown(right + 1, bottom + 1))), 200);  // in the shadow
  EXPECT_EQ(Shown(right + 8, bottom + 8), clWhite);                  // beyond it
  EXPECT_EQ(Shown(view->OffsetX(), view->OffsetY()), ColorOf(PatternPixel(0, 0)));
  SavePicturePng(form->Backing(), ViewTestOutput("view_soft_shadow.png"));
}

struct EdgeShadowCase {
  TIEShadowStyle style;
  int x, y;
  TRGB expected;
};

// A picture at (10, 10)-(50, 40) on a (200, 100, 50) ground: the right strip is
// columns 50-55, rows 16-42 (27 long), the bottom one rows 40-45, columns 16-54
// (39 long). Greys by the formula max(255 e^(k/6 - 1), 255 e^(-3i/length)), the
// exponential factors exp(-0.1 - ((6 - k)/2)^2 / 6), worked out by hand.
TEST(EdgeShadow, EachStyleFillsItsStripAndLeavesTheRest) {
  const TRGB ground = MakeRGB(200, 100, 50), red = MakeRGB(255, 0, 0);
  const auto grey = [](uint8_t v) { return MakeRGB(v, v, v); };
  const EdgeShadowCase cases[] = {
      {TIEShadowStyle::Gradient, 50, 16, grey(255)},   {TIEShadowStyle::Gradient, 55, 42, grey(216)},
      {TIEShadowStyle::Gradient, 50, 39, grey(94)},     {TIEShadowStyle::Gradient, 52, 25, grey(131)},
      {TIEShadowStyle::Gradient, 53, 18, grey(204)},   {TIEShadowStyle::Gradient, 16, 40, grey(255)},
      {TIEShadowStyle::Gradient, 54, 45, grey(216)},   {TIEShadowStyle::Gradient, 30, 42, grey(131)},
      {TIEShadowStyle::Gradient, 56, 30, ground},      {TIEShadowStyle::Gradient, 50, 15, ground},
      {TIEShadowStyle::Gradient, 15, 44, ground},      {TIEShadowStyle::Gradient, 30, 46, ground},
      {TIEShadowStyle::Solid, 50, 16, red},            {TIEShadowStyle::Solid, 55, 42, red},
      {TIEShadowStyle::Solid, 16, 45, red},            {TIEShadowStyle::Solid, 54, 40, red},
      {TIEShadowStyle::Solid, 56, 42, ground},         {TIEShadowStyle::Solid, 50, 15, ground}, 
      {TIEShadowStyle::Solid, 15, 40, ground},         {TIEShadowStyle::Solid, 49, 39, ground},
      {TIEShadowStyle::Exponential, 50, 16, MakeRGB(40, 20, 10)},
      {TIEShadowStyle::Exponential, 55, 42, MakeRGB(174, 87, 43)},
      {TIEShadowStyle::Exponential, 54, 45, MakeRGB(174, 87, 43)},
      {TIEShadowStyle::Exponential, 50, 38, ground},  // past the strip's narrowing end
      {TIEShadowStyle::Exponential, 50, 40, ground},
  };
  for (const EdgeShadowCase& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.style) << " at " << c.x << "," << c.y);
    TIEBitmap b(80, 70, ie24RGB);
    for (int y = 0; y < 70; ++y)
      for (int x = 0; x < 80; ++x) b.SetPixelRGB(x, y, ground);
    const TRect picture = Rect(10, 10, 50, 40);
    DrawRightEdgeShadow(b, picture, c.style, clRed);
    DrawBottomEdgeShadow(b, picture, c.style, clRed);
    const TRGB got = b.GetPixelRGB(c.x, c.y);
    EXPECT_EQ((std::vector<int>{got.r, got.g, got.b}), (std::vector<int>{c.expected.r, c.expected.g, c.expected.b}));
  }
}

// A control of the form's, with its caption and place on its parent.
template <class T>
T* Place(TWinControl* parent, const std::string& caption, const TRect& bounds) {
  auto* control = new T(GetParentForm(parent));
  control->SetParent(parent);
  control->SetCaption(caption);
  control->SetBoundsRect(bounds);
  return control;
}

TEST_F(ViewTest, ViewAmongOtherControlsOnAFormRepaintsEveryPixel) {
  // A tool bar above, a status line below, a label on the form under the view's
  // corner: the view paints its own rectangle, the form and the others the rest.
  form = MakeForm(420, 300);
  int formPaints = 0;
  form->OnPaint = [&](TObject*) {
    ++formPaints;
    form->Canvas()->Brush()->SetColor(clRed);  // would show through anything not painted over
    form->Canvas()->FillRect(Rect(0, 0, 420, 300));
  };
  auto* tools = Place<TPanel>(form, "", Rect(0, 0, 420, 34));
  Place<TButton>(tools, "Open...", Rect(6, 5, 86, 29));
  Place<TCheckBox>(tools, "Fit", Rect(96, 8, 156, 26));
  Place<TLabel>(form, "under the view", Rect(2, 258, 122, 274));
  Place<TPanel>(form, "900 x 600, 24 bits", Rect(0, 276, 420, 300));
  view = new TImageLibView(form);
  view->SetParent(form);
  view->SetBorderStyle(bsNone);
  view->SetBounds(40, 40, 340, 230);
  form->Show();
  headless::ProcessMessages();
  view->SetBackgroundStyle(iebsChessboard);
  view->SetZoomFilter(rfTriangle);
  TIEBitmap& photo = *view->GetIEBitmap();
  photo.Allocate(900, 600, ie24RGB);
  for (int y = 0; y < 600; ++y)
    for (int x = 0; x < 900; ++x)
      photo.SetPixelRGB(x, y, MakeRGB(uint8_t(60 + x / 5), uint8_t(90 + y / 4), uint8_t(200 - (x + y) / 10)));
  view->Update();
  view->Fit();
  headless::ProcessMessages();
  // Scribbled over, then repainted whole: every pixel is someone's again.
  TCanvas* shown = form->Backing()->Canvas();
  shown->Brush()->SetColor(clFuchsia);
  shown->FillRect(Rect(0, 0, 420, 300));
  form->Invalidate();
  const int before = formPaints;
  headless::ProcessMessages();
  EXPECT_EQ(formPaints, before + 1);
  const std::string file = ViewTestOutput("view_among_controls_marked.png");
  SavePicturePng(form->Backing(), file);
  int scribbled = 0;
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 420; ++x) scribbled += shown->Pixels(x, y) == clFuchsia;
  EXPECT_EQ(scribbled, 0) << "see " << file;
  // The picture fills the view's middle; the form's own red shows only outside it.
  const TPoint mid = Point(40 + 170, 40 + 115);
  EXPECT_NE(shown->Pixels(mid.x, mid.y), clRed);
  EXPECT_EQ(shown->Pixels(20, 150), clRed);
  EXPECT_EQ(shown->Pixels(300, 10), ColorToRGB(clBtnFace)) << "the tool bar";
  // The corner label's part outside the view is drawn; inside, the view wins.
  int labelInk = 0;
  for (int y = 258; y < 274; ++y)
    for (int x = 2; x < 40; ++x) labelInk += shown->Pixels(x, y) != clRed && shown->Pixels(x, y) != clFuchsia;
  EXPECT_GT(labelInk, 0);
  // The same form as a person sees it, without the red marking.
  form->OnPaint = nullptr;
  form->SaveToPng(ViewTestOutput("view_among_controls.png"));
}

}  // namespace
