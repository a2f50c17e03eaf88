/*
 * Draws figures on a framework canvas either through GDI+ or through the canvas's own GDI calls,
 * and binds the GDI+ library at run time instead of linking it. The library state lives in one
 * global record: StartGdiPlus and StopGdiPlus reference-count it, load the module on the first
 * start, and unload it on the last stop. TIEPen and TIEBrush copy their framework pen's or brush's
 * settings into GDI+ objects whenever GDI+ is available. TIECanvas builds a GDI+ graphics object
 * on the canvas's device context and sends each figure either to that object, using those pens and
 * brushes, or to the TCanvas. Pens, brushes and canvases should be made after StartGdiPlus,
 * because whether they use GDI+ is fixed when they are built.
 */
#include "imaging/core/ie_canvas.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "imaging/core/ie_helpers.h"
#include "imaging/core/ie_utils.h"
#include "platform/graphics/gdi_plus.h"
#include "platform/rtl/exceptions.h"
#include "platform/win/resources.h"

using namespace Gdiplus;

bool IEGdiPlusEnabled = true;

namespace {

// Looked up in this order; a missing one stays null without failing the rest.
const char* const kEntryNames[] = {
    "GdiplusStartup", "GdiplusShutdown", "GdipCreateFromHDC", "GdipDeleteGraphics", "GdipCreatePen1",
    "GdipDeletePen", "GdipDrawLine", "GdipSetSmoothingMode", "GdipSetPenWidth", "GdipSetPenColor",
    "GdipSetPenDashStyle", "GdipSetPenDashArray", "GdipDeleteBrush", "GdipCreateSolidFill", "GdipFillRectangle",
    "GdipDrawRectangle", "GdipCreateHatchBrush", "GdipDrawEllipse", "GdipFillEllipse", "GdipDrawPolygonI",
    "GdipFillPolygonI", "GdipDrawPie", "GdipFillPie", "GdipDrawLinesI", "GdipDrawArc",
    "GdipCreatePath", "GdipAddPathArc", "GdipDrawPath", "GdipFillPath", "GdipDeletePath",
    "GdipAddPathLine", "GdipSetPenLineJoin", "GdipSetWorldTransform", "GdipGetWorldTransform",
    "GdipResetWorldTransform", "GdipCreateMatrix", "GdipCreateMatrix2", "GdipDeleteMatrix", "GdipGetDC",
    "GdipReleaseDC", "GdipFlush", "GdipRotateWorldTransform", "GdipTranslateWorldTransform",
    "GdipScaleWorldTransform", "GdipStartPathFigure", "GdipClosePathFigure", "GdipResetPath",
    // This platform's own: figures held on one surface for a run.
    "QvGdipSetHoldFigures"};
// The count comes from the name table itself; the assert pins it at 48 so that adding or removing
// a name breaks the build instead of shifting every enum index below.
constexpr int kEntryCount = sizeof(kEntryNames) / sizeof(kEntryNames[0]);
static_assert(kEntryCount == 48);

// Indexes into kEntryNames of the calls this unit makes.
enum TGdipEntry : uint8_t {
  // Each value is the position of its name in kEntryNames, so epSetHoldFigures = 47 is the last
  // name. The gaps are for names that are bound but not called here.
  epStartup = 0, epShutdown = 1, epCreateFromHDC = 2, epDeleteGraphics = 3, epCreatePen1 = 4, epDeletePen = 5,
  epDrawLine = 6, epSetSmoothingMode = 7, epSetPenWidth = 8, epSetPenColor = 9, epSetPenDashStyle = 10,
  epDeleteBrush = 12, epCreateSolidFill = 13, epFillRectangle = 14, epDrawRectangle = 15, epCreateHatchBrush = 16,
  epDrawEllipse = 17, epFillEllipse = 18, epDrawPolygonI = 19, epFillPolygonI = 20, epDrawLinesI = 23,
  epDrawArc = 24, epCreatePath = 25, epAddPathArc = 26, epDrawPath = 27, epFillPath = 28, epDeletePath = 29,
  epSetPenLineJoin = 31, epClosePathFigure = 45, epSetHoldFigures = 47
};

// Module is non-null only while the library is loaded and started, and Token is what
// GdiplusStartup returned and what GdiplusShutdown needs. An Entries slot is null where the export
// was not found or nothing is loaded.
struct TGdiPlusState {
  HMODULE Module = nullptr;
  int32_t StartCount = 0;
  ULONG_PTR Token = 0;
  FARPROC Entries[kEntryCount] = {};
};

// Plain globals: the canvas runs on the user-interface thread only.
TGdiPlusState gGdiPlus;

template <class F>
F Entry(TGdipEntry e) {
  // Returns null when the entry is missing or the library is unloaded, which is why every caller
  // tests the pointer before calling it. F must match the export's real signature.
  return reinterpret_cast<F>(gGdiPlus.Entries[e]);
}

void UnloadGdiPlus() {
  FreeLibrary(gGdiPlus.Module);
  gGdiPlus.Module = nullptr;
  gGdiPlus.Token = 0;
  // The bound addresses are cleared so that no later Entry call hands out a pointer into the freed
  // module. StartCount is left to the callers.
  std::fill(std::begin(gGdiPlus.Entries), std::end(gGdiPlus.Entries), nullptr);
}

uint32_t ARGBOf(TColor color, int32_t transparency) {
  // The clamp comes before narrowing to a byte: 300 becomes 255 and -5 becomes 0, where a bare
  // cast would turn 300 into 44.
  return ColorToARGB(static_cast<uint32_t>(color), static_cast<uint8_t>(std::clamp(transparency, 0, 255)));
}

GpGraphics* Graphics(void* g) { return static_cast<GpGraphics*>(g); }
GpPen* PenOf(const TIEPen* pen) { return static_cast<GpPen*>(pen->GdiPlusHandle()); }
GpBrush* BrushOf(const TIEBrush* brush) { return static_cast<GpBrush*>(brush->GdiPlusHandle()); }

// Swaps in place so that left <= right and top <= bottom; for example {10,5,2,1} becomes
// {2,1,10,5}.
void OrderCorners(TRect& r) {
  if (r.left > r.right) std::swap(r.left, r.right);
  if (r.top > r.bottom) std::swap(r.top, r.bottom);
}

// Copies points[0..lastIndex], so a lastIndex of 2 gives three points; a null array or a negative
// index gives an empty vector.
std::vector<GpPoint> GdiPlusPoints(const TPoint* points, int lastIndex) {
  std::vector<GpPoint> out;
  if (!points || lastIndex < 0) return out;
  out.reserve(size_t(lastIndex) + 1);
  for (int i = 0; i <= lastIndex; ++i) out.push_back(GpPoint{points[i].x, points[i].y});
  return out;
}

// 180 / pi, used to turn radians into the degrees GDI+ takes.
constexpr double kDegreesPerRadian = 57.295779513082320877;

}  // namespace

bool GdiPlusLoaded() { return gGdiPlus.Module != nullptr; }

bool GdiPlusAvailable() { return IEGdiPlusEnabled && GdiPlusLoaded(); }

int32_t GdiPlusStartCount() { return gGdiPlus.StartCount; }

void ResetGdiPlusState() {
  // A library still loaded (a second start-up in one process) is shut down
  // properly rather than forgotten with its session open.
  if (gGdiPlus.Module) {
    if (auto shutdown = Entry<TGdiplusShutdown>(epShutdown)) shutdown(gGdiPlus.Token);
    UnloadGdiPlus();
  }
  IEGdiPlusEnabled = true;
  // The count is reset only after any open session is shut down, so StopGdiPlus cannot later find
  // a count tied to an earlier start-up.
  gGdiPlus.StartCount = 0;
}

void StartGdiPlus() {
  // The count goes up even when GDI+ is off or fails to load, so each start still needs its own
  // stop. A start while the module is already loaded only raises the count.
  ++gGdiPlus.StartCount;
  if (!IEGdiPlusEnabled || gGdiPlus.Module) return;
  // The platform's drawing layer offers GDI+ as a system library once asked to.
  RegisterGdiPlusLibrary();
  HMODULE module = LoadLibraryA("gdiplus.dll");
  if (!module) return;
  gGdiPlus.Module = module;
  // Each name is looked up independently; a missing export leaves its slot null, and every call
  // site skips it.
  for (int i = 0; i < kEntryCount; ++i) gGdiPlus.Entries[i] = GetProcAddress(module, kEntryNames[i]);
  GdiplusStartupInput input;  // version 1, no debug callback, our own thread, codecs allowed
  ULONG_PTR token = 0;
  auto startup = Entry<TGdiplusStartup>(epStartup);
  if (!startup || startup(&token, &input, nullptr) != Ok) {
    // Unloaded here without touching the count: the caller's StopGdiPlus still
    // pairs with this start.
    UnloadGdiPlus();
    return;
  }
  gGdiPlus.Token = token;
}

void StopGdiPlus() {
  // The count never drops below zero. With two starts, the first stop leaves 1 and returns; the
  // second reaches 0, shuts the session down and unloads the module.
  if (gGdiPlus.StartCount > 0) --gGdiPlus.StartCount;
  if (!gGdiPlus.Module || gGdiPlus.StartCount > 0) return;
  if (auto shutdown = Entry<TGdiplusShutdown>(epShutdown)) shutdown(gGdiPlus.Token);
  UnloadGdiPlus();
}

// ---------------------------------------------------------------------------
// TIEPen
// ---------------------------------------------------------------------------
TIEPen::TIEPen(TPen* pen)
    : FPen(pen), FColor(pen->Color()), FWidth(float(pen->Width())), FStyle(pen->Style()), FMode(pen->Mode()) {
  // Without GDI+ the handle stays null, and the setters below then pass their values to the
  // framework pen only.
  if (GdiPlusAvailable()) RecreateHandle();
}

TIEPen::~TIEPen() {
  // Once the library has been unloaded, the handle is no longer passed to it.
  if (FHandle && GdiPlusAvailable())
    if (auto del = Entry<TGdipDeletePen>(epDeletePen)) del(PenOf(this));
}

// A clear pen keeps its colour but gets alpha 0, so GDI+ lines drawn with it leave no mark.
uint32_t TIEPen::GetARGB() const { return ARGBOf(FColor, FStyle == psClear ? 0 : FTransparency); }

void TIEPen::RecreateHandle() {
  if (FHandle)
    if (auto del = Entry<TGdipDeletePen>(epDeletePen)) del(PenOf(this));
  // The handle is cleared before creating the new pen, so a throw below leaves no stale handle
  // behind.
  FHandle = nullptr;
  GpPen* pen = nullptr;
  if (auto create = Entry<TGdipCreatePen1>(epCreatePen1)) create(GetARGB(), FWidth, UnitPixel, &pen);
  // A null pen means either that the create entry is missing or that GDI+ refused to make the pen.
  if (!pen) throw Exception("Cannot create TIEPen. GdipCreatePen1 failed.");
  FHandle = pen;
  // GdipCreatePen1 takes only the colour and width, so the dash style and line join are set again
  // on each new pen.
  ApplyStyle();
  if (auto join = Entry<TGdipSetPenLineJoin>(epSetPenLineJoin)) join(pen, static_cast<Gdiplus::LineJoin>(FLineJoin));
}

void TIEPen::ApplyStyle() {
  if (auto color = Entry<TGdipSetPenColor>(epSetPenColor)) color(PenOf(this), GetARGB());
  // psClear and psInsideFrame draw solid (a clear pen by its alpha of 0).
  const DashStyle dash = FStyle <= psDashDotDot ? static_cast<DashStyle>(FStyle) : DashStyleSolid;
  if (auto style = Entry<TGdipSetPenDashStyle>(epSetPenDashStyle)) style(PenOf(this), dash);
}

void TIEPen::SetColor(TColor value) {
  FColor = value;
  if (GdiPlusAvailable() && FHandle)
    if (auto color = Entry<TGdipSetPenColor>(epSetPenColor)) color(PenOf(this), GetARGB());
  // The framework pen is updated whether or not a GDI+ pen exists.
  FPen->SetColor(value);
}

void TIEPen::SetTransparency(int32_t value) {
  // Transparency has no framework counterpart, so only the GDI+ pen sees it; GDI drawing ignores
  // it.
  FTransparency = value;
  if (GdiPlusAvailable() && FHandle)
    if (auto color = Entry<TGdipSetPenColor>(epSetPenColor)) color(PenOf(this), GetARGB());
}

void TIEPen::SetWidth(float value) {
  FWidth = value;
  if (GdiPlusAvailable() && FHandle)
    if (auto width = Entry<TGdipSetPenWidth>(epSetPenWidth)) width(PenOf(this), value);
  // A width read from a file may lie past the int's range (a float of 2^31 - 1
  // is 2^31): it stops at its end.
  FPen->SetWidth(static_cast<int>(std::clamp<double>(std::trunc(value), INT32_MIN, INT32_MAX)));
}

void TIEPen::SetStyle(TPenStyle value) {
  FStyle = value;
  if (GdiPlusAvailable() && FHandle) ApplyStyle();
  FPen->SetStyle(value);
}

void TIEPen::SetMode(TPenMode value) {
  FMode = value;
  // A GDI+ pen has no mix mode, so the mode affects only GDI drawing.
  FPen->SetMode(value);
}

void TIEPen::SetLineJoin(uint8_t value) {
  // The value is stored so that RecreateHandle applies it again to the next GDI+ pen.
  FLineJoin = value;
  if (GdiPlusAvailable() && FHandle)
    if (auto join = Entry<TGdipSetPenLineJoin>(epSetPenLineJoin))
      join(PenOf(this), static_cast<Gdiplus::LineJoin>(value));
}

// Only the framework pen changes; the GDI+ pen and the values cached here stay as they were.
void TIEPen::SetHandle(HPEN value) { FPen->SetHandle(value); }

// ---------------------------------------------------------------------------
// TIEBrush
// ---------------------------------------------------------------------------
TIEBrush::TIEBrush(TBrush* brush) : FBrush(brush), FColor(brush->Color()), FStyle(brush->Style()) {
  if (GdiPlusAvailable()) RecreateHandle();
}

TIEBrush::~TIEBrush() {
  if (FHandle && GdiPlusAvailable())
    if (auto del = Entry<TGdipDeleteBrush>(epDeleteBrush)) del(BrushOf(this));
}

uint32_t TIEBrush::GetARGB() const { return ARGBOf(FColor, FStyle == bsClear ? 0 : FTransparency); }

void TIEBrush::RecreateHandle() {
  if (FHandle)
    if (auto del = Entry<TGdipDeleteBrush>(epDeleteBrush)) del(BrushOf(this));
  FHandle = nullptr;
  // Clear brushes are solid fills with alpha 0, so a clear fill leaves the pixels unchanged.
  if (FStyle == bsSolid || FStyle == bsClear) {
    GpSolidFill* brush = nullptr;
    if (auto create = Entry<TGdipCreateSolidFill>(epCreateSolidFill)) create(GetARGB(), &brush);
    if (!brush) throw Exception("Cannot create TIEBrush. GdipCreateSolidFill failed.");
    FHandle = brush;
  } else if (FStyle >= bsHorizontal && FStyle <= bsDiagCross) {
    GpHatch* brush = nullptr;
    if (auto create = Entry<TGdipCreateHatchBrush>(epCreateHatchBrush))
      create(static_cast<HatchStyle>(FStyle - 2), GetARGB(), ARGBOf(FBackColor, FBackTransparency), &brush);
    if (!brush) throw Exception("Cannot create TIEBrush. GdipCreateHatchBrush failed.");
    FHandle = brush;
  }
}

// A brush made for the same colour, opacity and style would be the one there
// is: drawing many objects sets them again for each.
void TIEBrush::SetColor(TColor value) {
  // A null handle counts as different, so the first call always builds a brush. Setting clRed
  // twice skips the rebuild on the second call.
  const bool same = value == FColor && FHandle;
  FColor = value;
  if (GdiPlusAvailable() && !same) RecreateHandle();
  FBrush->SetColor(value);
}

void TIEBrush::SetTransparency(int32_t value) {
  // Like a pen's, a brush's transparency reaches only GDI+.
  const bool same = value == FTransparency && FHandle;
  FTransparency = value;
  if (GdiPlusAvailable() && !same) RecreateHandle();
}

void TIEBrush::SetStyle(TBrushStyle value) {
  const bool same = value == FStyle && FHandle;
  FStyle = value;
  if (GdiPlusAvailable() && !same) RecreateHandle();
  FBrush->SetStyle(value);
}

// ---------------------------------------------------------------------------
// TIECanvas
// ---------------------------------------------------------------------------
TIECanvas::TIECanvas(TCanvas* canvas, bool useGdiPlus, bool antialias)
    : FCanvas(canvas),
      FPen(std::make_unique<TIEPen>(canvas->Pen())),
      FBrush(std::make_unique<TIEBrush>(canvas->Brush())),
      FUseGdiPlus(useGdiPlus && GdiPlusAvailable()) {
  if (FUseGdiPlus) {
    GpGraphics* graphics = nullptr;
    if (auto create = Entry<TGdipCreateFromHDC>(epCreateFromHDC)) create(canvas->Handle(), &graphics);
    if (!graphics) throw Exception("Cannot create TIECanvas. GdipCreateFromHDC failed.");
    FGraphics = graphics;
  }
  // Passed through SetSmoothingMode, which subtracts one, so 5 becomes GDI+'s AntiAlias and 2
  // becomes HighSpeed.
  SetSmoothingMode(antialias ? 5 : 2);
}

TIECanvas::~TIECanvas() {
  // The pen and brush are released before the graphics object they draw on.
  FBrush.reset();
  FPen.reset();
  if (FUseGdiPlus && FGraphics)
    if (auto del = Entry<TGdipDeleteGraphics>(epDeleteGraphics)) del(Graphics(FGraphics));
}

HDC TIECanvas::GetHandle() { return FCanvas->Handle(); }

void TIECanvas::HoldFigures(bool hold) {
  // Nothing happens when GDI+ is not used or when the hold is already in the requested state.
  if (!FUseGdiPlus || hold == FHolding) return;
  // The flag is true only when a request to hold succeeded; a release ends the hold even if the
  // call fails. When the entry is missing, the flag stays as it was.
  if (auto set = Entry<TQvGdipSetHoldFigures>(epSetHoldFigures)) FHolding = set(Graphics(FGraphics), hold) == Ok && hold;
}

void TIECanvas::SetSmoothingMode(int mode) {
  if (!FUseGdiPlus) return;
  if (auto set = Entry<TGdipSetSmoothingMode>(epSetSmoothingMode))
    set(Graphics(FGraphics), static_cast<SmoothingMode>(mode - 1));
}

void TIECanvas::SetPenPos(TPoint point) { MoveTo(point.x, point.y); }

void TIECanvas::MoveTo(int x, int y) {
  FPenPosX = x;
  FPenPosY = y;
  // The position is also kept here because GDI+ has no current point. The framework canvas is
  // moved only on the GDI path, so its own pen position does not follow GDI+ drawing.
  if (!FUseGdiPlus) FCanvas->MoveTo(x, y);
}

void TIECanvas::LineTo(int x, int y) {
  if (FUseGdiPlus) {
    if (auto draw = Entry<TGdipDrawLine>(epDrawLine))
      draw(Graphics(FGraphics), PenOf(FPen.get()), REAL(FPenPosX), REAL(FPenPosY), REAL(x), REAL(y));
  } else {
    FCanvas->LineTo(x, y);
  }
  // The position moves to the end point even when the draw entry is missing.
  FPenPosX = x;
  FPenPosY = y;
}

void TIECanvas::DrawLine(int x1, int y1, int x2, int y2) {
  if (FUseGdiPlus) {
    if (auto draw = Entry<TGdipDrawLine>(epDrawLine))
      draw(Graphics(FGraphics), PenOf(FPen.get()), REAL(x1), REAL(y1), REAL(x2), REAL(y2));
  } else {
    // Draws a two-point polygon instead of a line, so neither the canvas's pen position nor the
    // position kept here changes.
    FCanvas->Polygon({TPoint{x1, y1}, TPoint{x2, y2}});
  }
}

void TIECanvas::FillRect(const TRect& rect) {
  if (!FUseGdiPlus) {
    FCanvas->FillRect(rect);
    return;
  }
  TRect r = rect;
  OrderCorners(r);
  // GDI fills left..right-1: the rectangle's edges go on the pixel borders, half
  // a pixel before the centres GDI+ counts from, so both paths fill the same pixels.
  if (auto fill = Entry<TGdipFillRectangle>(epFillRectangle))
    fill(Graphics(FGraphics), BrushOf(FBrush.get()), REAL(r.left - 0.5), REAL(r.top - 0.5), REAL(r.right - r.left),
         REAL(r.bottom - r.top));
}

void TIECanvas::Rectangle(int x1, int y1, int x2, int y2) { RectangleRect(TRect{x1, y1, x2, y2}); }

void TIECanvas::RectangleRect(const TRect& rect) {
  if (!FUseGdiPlus) {
    FCanvas->Rectangle(rect);
    return;
  }
  TRect r = rect;
  OrderCorners(r);
  // The right and bottom edges are pulled in by one: {0,0,10,10} gives a 9 by 9 box whose outline
  // runs along pixels 0 and 9, where GDI puts it. The outline is drawn after the fill so it lies
  // on top.
  const REAL x = REAL(r.left), y = REAL(r.top), w = REAL(r.right - r.left - 1), h = REAL(r.bottom - r.top - 1);
  if (auto fill = Entry<TGdipFillRectangle>(epFillRectangle)) fill(Graphics(FGraphics), BrushOf(FBrush.get()), x, y, w, h);
  if (auto draw = Entry<TGdipDrawRectangle>(epDrawRectangle)) draw(Graphics(FGraphics), PenOf(FPen.get()), x, y, w, h);
}

void TIECanvas::Ellipse(int x1, int y1, int x2, int y2) { EllipseRect(TRect{x1, y1, x2, y2}); }

void TIECanvas::EllipseRect(const TRect& rect) {
  if (!FUseGdiPlus) {
    FCanvas->Ellipse(rect);
    return;
  }
  // An inverted box is drawn as its ordered one, and a box of one pixel or none
  // as a line or a dot: no negative size reaches GDI+.
  TRect r = rect;
  OrderCorners(r);
  const REAL x = REAL(r.left), y = REAL(r.top);
  // For {5,5,5,8} the width clamps to 0 and the height becomes 2, giving a vertical line.
  const REAL w = REAL(std::max(r.right - r.left - 1, 0)), h = REAL(std::max(r.bottom - r.top - 1, 0));
  if (auto fill = Entry<TGdipFillEllipse>(epFillEllipse)) fill(Graphics(FGraphics), BrushOf(FBrush.get()), x, y, w, h);
  if (auto draw = Entry<TGdipDrawEllipse>(epDrawEllipse)) draw(Graphics(FGraphics), PenOf(FPen.get()), x, y, w, h);
}

void TIECanvas::Polygon(const TPoint* points, int lastIndex) {
  if (!points || lastIndex < 0) return;
  if (!FUseGdiPlus) {
    FCanvas->Polygon(std::vector<TPoint>(points, points + lastIndex + 1));
    return;
  }
  const std::vector<GpPoint> pts = GdiPlusPoints(points, lastIndex);
  const INT count = static_cast<INT>(pts.size());
  // The outline is drawn first and the fill second, using the alternate rule, so the centre of a
  // self-crossing star stays unfilled.
  if (auto draw = Entry<TGdipDrawPolygonI>(epDrawPolygonI)) draw(Graphics(FGraphics), PenOf(FPen.get()), pts.data(), count);
  if (auto fill = Entry<TGdipFillPolygonI>(epFillPolygonI))
    fill(Graphics(FGraphics), BrushOf(FBrush.get()), pts.data(), count, FillModeAlternate);
}

void TIECanvas::Polygon(const std::vector<TPoint>& points) {
  // An empty vector gives -1 as lastIndex, which the pointer overload returns on.
  Polygon(points.data(), static_cast<int>(points.size()) - 1);
}

void TIECanvas::Polyline(const TPoint* points, int lastIndex) {
  if (!points || lastIndex < 0) return;
  if (!FUseGdiPlus) {
    FCanvas->Polyline(std::vector<TPoint>(points, points + lastIndex + 1));
    return;
  }
  const std::vector<GpPoint> pts = GdiPlusPoints(points, lastIndex);
  if (auto draw = Entry<TGdipDrawLinesI>(epDrawLinesI))
    draw(Graphics(FGraphics), PenOf(FPen.get()), pts.data(), static_cast<INT>(pts.size()));
}

void TIECanvas::Polyline(const std::vector<TPoint>& points) {
  Polyline(points.data(), static_cast<int>(points.size()) - 1);
}

void TIECanvas::Arc(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4) {
  if (!FUseGdiPlus) {
    FCanvas->Arc(x1, y1, x2, y2, x3, y3, x4, y4);
    return;
  }
  // GDI+ draws clockwise, so the arc runs from the end point back to the start.
  // The box is taken as the ellipse's: one pixel in from the right and bottom
  // edges, so that an arc lies on the outline Ellipse draws in the same box, and
  // where GDI puts it.
  const int cx = (x1 + x2) / 2, cy = (y1 + y2) / 2;
  // The start is LineAngle from the centre to the end point, converted to degrees and negated,
  // because GDI+ angles grow clockwise.
  const double start = -LineAngle(cx, cy, x4, y4) * kDegreesPerRadian;
  // The sweep is the angle at the centre between the start and end points, converted to degrees.
  const double sweep = AngleAtVertex(x3, y3, cx, cy, x4, y4) * kDegreesPerRadian;
  if (auto draw = Entry<TGdipDrawArc>(epDrawArc))
    draw(Graphics(FGraphics), PenOf(FPen.get()), REAL(x1), REAL(y1), REAL(x2 - x1 - 1), REAL(y2 - y1 - 1), REAL(start),
         REAL(sweep));
}

void TIECanvas::RoundRect(int x1, int y1, int x2, int y2, int cornerWidth, int cornerHeight) {
  if (!FUseGdiPlus) {
    FCanvas->RoundRect(x1, y1, x2, y2, cornerWidth, cornerHeight);
    return;
  }
  TRect r{x1, y1, x2, y2};
  OrderCorners(r);
  const int w = r.right - r.left, h = r.bottom - r.top;
  // The corners are capped at the box size: a 20 by 10 box with 30 by 30 corners uses 20 by 10.
  const int cw = std::min(cornerWidth, w), ch = std::min(cornerHeight, h);
  auto create = Entry<TGdipCreatePath>(epCreatePath);
  auto addArc = Entry<TGdipAddPathArc>(epAddPathArc);
  GpPath* path = nullptr;
  // If the path cannot be made, nothing is drawn and no error is raised.
  if (!create || !addArc || create(FillModeAlternate, &path) != Ok || !path) return;
  // Every corner is the same cw x ch ellipse quarter, the right and bottom ones
  // ending on the last pixel inside the box, as GDI's RoundRect draws it.
  const REAL left = REAL(r.left), top = REAL(r.top);
  // With a box from 0 to 20 and cw 6, the right corners' box starts at 13 and ends at 19, the last
  // pixel inside.
  const REAL right = REAL(r.left + w - cw - 1), bottom = REAL(r.top + h - ch - 1);
  // The four quarters, from 180, 270, 0 and 90 degrees, run clockwise from the top-left corner.
  // The path joins each arc to the next with a straight edge, and closing the figure adds the left
  // edge.
  addArc(path, left, top, REAL(cw), REAL(ch), 180, 90);
  addArc(path, right, top, REAL(cw), REAL(ch), 270, 90);
  addArc(path, right, bottom, REAL(cw), REAL(ch), 0, 90);
  addArc(path, left, bottom, REAL(cw), REAL(ch), 90, 90);
  if (auto close = Entry<TGdipClosePathFigure>(epClosePathFigure)) close(path);
  if (auto fill = Entry<TGdipFillPath>(epFillPath)) fill(Graphics(FGraphics), BrushOf(FBrush.get()), path);
  if (auto draw = Entry<TGdipDrawPath>(epDrawPath)) draw(Graphics(FGraphics), PenOf(FPen.get()), path);
  // The path exists only for this figure and is deleted after the fill and the outline.
  if (auto del = Entry<TGdipDeletePath>(epDeletePath)) del(path);
}

// Text always goes through the framework canvas, so it uses GDI even when figures use GDI+.
int TIECanvas::TextWidth(const std::string& text) { return FCanvas->TextWidth(text); }

int TIECanvas::TextHeight(const std::string& text) { return FCanvas->TextHeight(text); }

void TIECanvas::TextOut(int x, int y, const std::string& text) { FCanvas->TextOut(x, y, text); }

TFont* TIECanvas::GetFont() { return FCanvas->Font(); }

void TIECanvas::TextRect(const TRect& rect, int x, int y, const std::string& text) {
  FCanvas->TextRect(rect, x, y, text);
}

void TIECanvas::TextRectEx(const TRect& rect, int x, int y, const std::string& text) {
  // Right-to-left reading would move x past the text when the canvas runs right
  // to left; the framework canvas here always runs left to right.
  const UINT flags = static_cast<UINT>(FCanvas->TextFlags()) | ETO_CLIPPED;
  // The text's byte length is passed to the ANSI call, and ETO_CLIPPED keeps the glyphs inside the
  // rectangle.
  ExtTextOutA(GetHandle(), x, y, flags, &rect, text.data(), static_cast<UINT>(text.size()), nullptr);
}
