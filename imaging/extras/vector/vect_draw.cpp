// Drawing of vector objects: the frame common to every object (coordinates,
// pen, brush, visibility, events), the shapes, bitmaps and polylines, and the
// composition through a work bitmap for shadows, blending and alpha targets.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_blend.h"
#include "imaging/core/ie_canvas.h"
#include "imaging/core/ie_helpers.h"
#include "imaging/core/ie_proc_blur.h"
#include "imaging/extras/vector/image_lib_vect.h"
#include "platform/graphics/gdi.h"
#include "platform/graphics/graphics_bitmap.h"

namespace {

// Drawing coordinates stay well inside what the drawing layer can take: at
// 2^29 an object's width or height, and that plus its pen, still fit an int.
constexpr int64_t kCoordLimit = int64_t(1) << 29;

// Values are clamped to plus or minus 2^29 (536870912), so 3000000000 becomes 536870912 and the
// result always fits an int.
int ClampCoord(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, -kCoordLimit, kCoordLimit)); }
int ClampCoord(double v) {
  // NaN is the only value for which v == v is false, and it maps to 0 because converting NaN to
  // int is undefined in C++; infinities fall into the clamp and come out at the limits.
  if (!(v == v)) return 0;
  return static_cast<int>(std::clamp<double>(v, -double(kCoordLimit), double(kCoordLimit)));
}

// A mapping x -> a + b x taken from two points of an integer mapping, used for
// values too large to pass through it.
template <class F>
int64_t MapLinear(int64_t x, F map) {
  // Values within plus or minus 2^20 go straight through the integer mapping. Larger ones use the
  // line through map(0) and map(65536): for map(v) = 2v + 10, a = 10 and b = 2, so x = 2^30 gives
  // 10 + 2^31. The clamp to plus or minus 4e18 keeps the cast inside int64.
  if (x > -(int64_t(1) << 20) && x < (int64_t(1) << 20)) return map(static_cast<int>(x));
  const double a = map(0);
  const double b = (map(1 << 16) - a) / 65536.0;
  return static_cast<int64_t>(std::clamp(a + b * double(x), -4e18, 4e18));
}

// Truncates toward zero before clamping, so -2.7 gives -2 and 2.7 gives 2.
int TruncD(double v) { return ClampCoord(std::trunc(v)); }

// The grey palette DIB the alpha pass draws on.
void MakeGreyDib(TBitmap& b, int w, int h) {
  // The pixel format and grey colour table are set before the size, so the bitmap is allocated as
  // 8-bit with that palette.
  b.SetPixelFormat(pf8bit);
  SetGrayColorTable(b);
  b.SetSize(w, h);
}

}  // namespace

// ---- coordinates ----

int64_t TImageLibVect::ObjToViewX(int64_t x, int layer) {
  // A layer's own mapping is used only in layered mode with a valid index; any other layer value,
  // including -1, falls back to the bitmap-to-screen mapping.
  if (FObjectsOnLayers && layer >= 0 && layer < GetLayersCount())
    return MapLinear(x, [&](int v) { return GetLayer(layer)->LayerToScreenX(v); });
  return MapLinear(x, [&](int v) { return BitmapToScreenX(v); });
}

int64_t TImageLibVect::ObjToViewY(int64_t y, int layer) {
  if (FObjectsOnLayers && layer >= 0 && layer < GetLayersCount())
    return MapLinear(y, [&](int v) { return GetLayer(layer)->LayerToScreenY(v); });
  return MapLinear(y, [&](int v) { return BitmapToScreenY(v); });
}

// This is the inverse direction, from view to object. Its input is already an int, so it calls the
// layer or bitmap mapping directly without the linear extension.
int TImageLibVect::ViewToObjX(int x, int layer) {
  if (FObjectsOnLayers && layer >= 0 && layer < GetLayersCount()) return GetLayer(layer)->ScreenToLayerX(x);
  return ScreenToBitmapX(x);
}

int TImageLibVect::ViewToObjY(int y, int layer) {
  if (FObjectsOnLayers && layer >= 0 && layer < GetLayersCount()) return GetLayer(layer)->ScreenToLayerY(y);
  return ScreenToBitmapY(y);
}

// The factor f multiplies after the view mapping: object x 100 mapped to view 250 with f = 2 gives
// 500. Without zoom the object value itself is scaled, and the product is clamped.
int TImageLibVect::ObjToDrawX(int64_t x, bool zoomed, int layer, int f) {
  return ClampCoord(int64_t(f) * (zoomed ? ObjToViewX(x, layer) : x));
}

int TImageLibVect::ObjToDrawY(int64_t y, bool zoomed, int layer, int f) {
  return ClampCoord(int64_t(f) * (zoomed ? ObjToViewY(y, layer) : y));
}

// In layered mode this is the layer's ScreenRect taken as left, top, right, bottom; otherwise it
// is the source's on-screen area starting at the view offsets.
TRect TImageLibVect::GetLayerViewRect(int layer) {
  if (FObjectsOnLayers && layer >= 0 && layer < GetLayersCount()) {
    TIELayer* l = GetLayer(layer);
    return TRect{l->ScreenRect[0], l->ScreenRect[1], l->ScreenRect[2], l->ScreenRect[3]};
  }
  return TRect{OffsetX(), OffsetY(), OffsetX() + ScreenWidthOfSource(), OffsetY() + ScreenHeightOfSource()};
}

// DrawnRect grows to include the point. Because DrawObject first sets it to an inverted rectangle,
// the first call makes it exactly that point.
void TImageLibVect::ExtendDrawn(TIEVObject& r, int x, int y) {
  r.DrawnRect.left = std::min(r.DrawnRect.left, x);
  r.DrawnRect.top = std::min(r.DrawnRect.top, y);
  r.DrawnRect.right = std::max(r.DrawnRect.right, x);
  r.DrawnRect.bottom = std::max(r.DrawnRect.bottom, y);
}

// IEV_ALL_OBJECTS yields a copy of every id in FObjectIds order; any other id is returned alone
// even if no such object exists, and callers skip ids whose record is null.
std::vector<int> TImageLibVect::IdsToDraw(int id) const {
  if (id == IEV_ALL_OBJECTS) return std::vector<int>(FObjectIds.begin(), FObjectIds.end());
  return std::vector<int>{id};
}

// ---- one object ----

bool TImageLibVect::DrawObject(TIEVObject& R, int id, int layer, bool drawingAlpha, int f, TIEBitmap* workTarget,
                               bool zoomed, bool clipToView, TBitmap& destination,
                               std::unique_ptr<TIECanvas>* canvasHolder) {
  // In layered mode a layer of -1 means the object's own layer, and objects on other layers return
  // false untouched; outside layered mode the layer argument is not checked here.
  if (FObjectsOnLayers) {
    if (layer == -1) layer = R.Layer;
    if (R.Layer != layer) return false;
  }
  // Zoom is a percentage, so ZoomX 200 gives 2.0, and with f = 2 that becomes 4.0. This zoom
  // factor scales pen width and shape sizes.
  double zx = zoomed ? ZoomX() / 100.0 : 1.0;
  double zy = zoomed ? ZoomY() / 100.0 : 1.0;
  if (f > 1) {
    zx *= f;
    zy *= f;
  }
  // The corners are mapped through the object's own layer, not the layer argument.
  int x1 = ObjToDrawX(R.X1, zoomed, R.Layer, f);
  int y1 = ObjToDrawY(R.Y1, zoomed, R.Layer, f);
  int x2 = ObjToDrawX(R.X2, zoomed, R.Layer, f);
  int y2 = ObjToDrawY(R.Y2, zoomed, R.Layer, f);
  // These are the draw positions of the pixel just past X2 and Y2. For bitmaps with zoomed widths,
  // the far edge becomes that position minus one: at 400% X2 = 9 maps to 36 and X2 + 1 to 40, so
  // x2 = 39 and the last image pixel is fully covered.
  const int x2p = ObjToDrawX(int64_t(R.X2) + 1, zoomed, R.Layer, f);
  const int y2p = ObjToDrawY(int64_t(R.Y2) + 1, zoomed, R.Layer, f);
  // This changes the record itself, so an AND-filled box keeps a pen width of 1 after it is drawn.
  if (R.AndFill) R.PenWidth = 1;
  // A pen no wider than the picture's diagonal: wider ones only cost time.
  const double diagonal = std::max(1.0, std::hypot(double(destination.GetWidth()), double(destination.GetHeight())));
  const double penWidth = std::min<double>(R.PenWidth, diagonal);
  int pw;
  if (FZoomObjectsWidth) {
    // The pen is scaled by the smaller zoom and rounded up, never below 1: pen 3 with zx 1.5 and
    // zy 2 gives 4.5, which becomes 5.
    pw = IECeil(std::max(std::min(zx, zy) * penWidth, 1.0));
    if (R.Kind == ievkBitmap) {
      if (zy != 1) y2 = y2p - 1;
      if (zx != 1) x2 = x2p - 1;
    }
  } else {
    // Without zoomed widths the pen is truncated, so a width under 1 gives 0.
    pw = static_cast<int>(penWidth);
  }
  FDrawZoomed = zoomed;
  FDrawFactor = f;
  std::unique_ptr<TIECanvas> own;
  // A caller-supplied holder lets consecutive objects share one canvas; otherwise a local canvas
  // is made and released when this call returns. Antialiasing is off while the mouse is drawing.
  std::unique_ptr<TIECanvas>& held = canvasHolder ? *canvasHolder : own;
  if (!held) held = std::make_unique<TIECanvas>(destination.Canvas(), true, FObjAntialias && !FMouseDrawing);
  TIECanvas& canvas = *held;
  // A canvas kept from the object before starts with the mitred joins of a new one.
  canvas.Pen()->SetLineJoin(0);
  canvas.Pen()->SetStyle(static_cast<TPenStyle>(R.PenStyle));
  canvas.Pen()->SetWidth(float(pw));
  canvas.Pen()->SetMode(pmCopy);
  canvas.Pen()->SetColor(R.PenColor);
  // The alpha pass draws the shape opaque in the grey of its transparency.
  const int32_t opacity = drawingAlpha ? 255 : R.Transparency;
  canvas.Pen()->SetTransparency(opacity);
  canvas.Brush()->SetTransparency(opacity);
  // The inverted rectangle lets the first ExtendDrawn set DrawnRect exactly. This reset and
  // DrawnPenWidth happen before the visibility and clip checks, so a false return still leaves
  // them reset.
  R.DrawnRect = TRect{2000000000, 2000000000, -2000000000, -2000000000};
  R.DrawnPenWidth = pw;
  if ((R.Flags & ievfVisible) == 0) return false;
  // The view rectangle is scaled by f and tested against the corner box only, with no pen margin;
  // left and top are inclusive and right and bottom exclusive.
  if (clipToView) {
    TRect v = GetLayerViewRect(R.Layer);
    v = TRect{v.left * f, v.top * f, v.right * f, v.bottom * f};
    const int lx = std::min(x1, x2), hx = std::max(x1, x2), ly = std::min(y1, y2), hy = std::max(y1, y2);
    if (hx < v.left || lx >= v.right || hy < v.top || ly >= v.bottom) return false;
  }
  const TRect destRect{x1, y1, x2, y2};
  bool handled = false;
  // The before handler can set handled to suppress the built-in drawing. The after handler still
  // runs and the corners still extend DrawnRect.
  if (OnBeforeDrawObject) OnBeforeDrawObject(this, id, &destination, destRect, drawingAlpha, handled);
  ExtendDrawn(R, x1, y1);
  ExtendDrawn(R, x2, y2);
  // Kinds outside ievkLine to ievkExtended are never drawn, and FDrawnObjectCount counts only
  // objects drawn by DrawKind.
  if (!handled && R.Kind >= ievkLine && R.Kind <= ievkExtended) {
    DrawKind(canvas, R, id, layer, drawingAlpha, f, workTarget, zoomed, destination, x1, y1, x2, y2, zx, zy, pw);
    ++FDrawnObjectCount;
  }
  bool afterHandled = false;
  // The after handler's handled flag is not read afterwards.
  if (OnAfterDrawObject) OnAfterDrawObject(this, id, &destination, destRect, drawingAlpha, afterHandled);
  ExtendDrawn(R, x1, y1);
  ExtendDrawn(R, x2, y2);
  // True means the object was visible and not clipped, even when a handler did the drawing.
  return true;
}

namespace {

void SetBrush(TIECanvas& c, const TIEVObject& R) {
  c.Brush()->SetColor(R.BrushColor);
  c.Brush()->SetStyle(static_cast<TBrushStyle>(R.BrushStyle));
}

// Each pixel of the rectangle AND-ed with the colour (24-bit), or set to its
// red byte (8-bit: the alpha pass gives the transparency there).
void AndFill(TBitmap& b, int x1, int y1, int x2, int y2, TColor color) {
  // The corners are clamped into the bitmap and then ordered, so a box hanging over an edge fills
  // only the part inside.
  const int w = b.GetWidth(), h = b.GetHeight();
  if (w <= 0 || h <= 0) return;
  x1 = std::clamp(x1, 0, w - 1);
  x2 = std::clamp(x2, 0, w - 1);
  y1 = std::clamp(y1, 0, h - 1);
  y2 = std::clamp(y2, 0, h - 1);
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  const TColor c = ColorToRGB(color);
  const uint8_t r = GetRValue(c), g = GetGValue(c), bl = GetBValue(c);
  const TPixelFormat pf = b.PixelFormat();
  for (int y = y1; y <= y2; ++y) {
    auto* row = static_cast<uint8_t*>(b.ScanLine(y));
    // 24-bit rows store blue, green, red in that order, so each byte is ANDed with the matching
    // colour channel.
    if (pf == pf24bit) {
      for (int x = x1; x <= x2; ++x) {
        row[3 * x] &= bl;
        row[3 * x + 1] &= g;
        row[3 * x + 2] &= r;
      }
    } else if (pf == pf8bit) {
      std::memset(row + x1, r, static_cast<size_t>(x2 - x1 + 1));
    } else {
      return;
    }
  }
}

}  // namespace

void TImageLibVect::DrawLineShape(TIECanvas& canvas, TIEVObject& R, int shape, TPoint tip, TPoint other, int sw,
                                  int sl) {
  // Only shapes 1 and 2 are drawn. The unit vector points from the tip toward the other end; a
  // zero-length line points up, (0, -1).
  if (shape != 1 && shape != 2) return;
  double ux, uy;
  const double dx = double(other.x) - tip.x, dy = double(other.y) - tip.y;
  if (dx == 0 && dy == 0) {
    ux = 0;
    uy = -1;
  } else if (dx == 0) {
    ux = 0;
    uy = dy > 0 ? 1 : -1;
  } else {
    const double len = std::hypot(dx, dy);
    ux = dx / len;
    uy = dy / len;
  }
  // (nx, ny) is the direction vector turned a quarter turn. With tip (0,0), other (10,0), sw 6 and
  // sl 8, u = (1,0), n = (0,1) and B = (8,0).
  const double nx = -uy, ny = ux;
  const double half = sw / 2.0;
  const TPoint B{tip.x + TruncD(sl * ux), tip.y + TruncD(sl * uy)};
  TPoint pts[3];
  // Shape 1 puts the base across the tip with its apex at B. In the example its points are (0,3),
  // (0,-3) and (8,0).
  if (shape == 1) {
    pts[0] = TPoint{tip.x + TruncD(half * nx), tip.y + TruncD(half * ny)};
    pts[1] = TPoint{tip.x + TruncD(-half * nx), tip.y + TruncD(-half * ny)};
    pts[2] = B;
  } else {
    // The base corners are offsets from B, each truncated on its own.
    pts[0] = TPoint{B.x + TruncD(half * nx), B.y + TruncD(half * ny)};
    // For shape 2 the example gives (8,3), (8,-3) and the tip (0,0).
    pts[1] = TPoint{B.x + TruncD(-half * nx), B.y + TruncD(-half * ny)};
    pts[2] = tip;
  }
  // The count argument is one less than the points given, the same convention as the n - 1 passed
  // for polylines.
  canvas.Polygon(pts, 2);
  // The shape's corners extend DrawnRect, because the shape can reach beyond the line's endpoints.
  for (const TPoint& p : pts) ExtendDrawn(R, p.x, p.y);
}

// A line with its end shapes (and a line label's label): wide pens of plain
// GDI become geometric pens with round ends and joins.
void TImageLibVect::DrawLineKind(TIECanvas& canvas, TIEVObject& R, int x1, int y1, int x2, int y2, double zx, double zy,
                                 int pw) {
  HPEN geometric = nullptr;
  // Only for wide pens on a canvas not using GDI+, a geometric pen with round ends and joins
  // replaces the canvas pen. It is always solid, whatever PenStyle says; if ExtCreatePen returns
  // null, the configured pen stays.
  if (pw > 1 && !canvas.UsesGdiPlus()) {
    LOGBRUSH lb{BS_SOLID, static_cast<COLORREF>(ColorToRGB(R.PenColor)), 0};
    geometric = ExtCreatePen(PS_GEOMETRIC | PS_SOLID | PS_ENDCAP_ROUND | PS_JOIN_ROUND, DWORD(pw), &lb, 0, nullptr);
    if (geometric) canvas.Pen()->SetHandle(geometric);
  }
  canvas.DrawLine(x1, y1, x2, y2);
  ExtendDrawn(R, x1, y1);
  ExtendDrawn(R, x2, y2);
  // The brush is set after the line, so it fills only the end shapes.
  SetBrush(canvas, R);
  // Shape width scales with the horizontal zoom and length with the vertical: ShapeWidth 10 at zx
  // 2 gives 20.
  const int sw = TruncD(R.ShapeWidth * zx), sl = TruncD(R.ShapeHeight * zy);
  // The begin shape has its tip at (x1, y1) and faces the other end; the end shape is mirrored.
  DrawLineShape(canvas, R, R.BeginShape, TPoint{x1, y1}, TPoint{x2, y2}, sw, sl);
  DrawLineShape(canvas, R, R.EndShape, TPoint{x2, y2}, TPoint{x1, y1}, sw, sl);
  if (R.Kind == ievkLineLabel) DrawLineLabel(canvas, R, x1, y1, x2, y2, zx, zy);
}

// A polyline or polygon through its vertices mapped from their point space
// into the box; the view points are kept for vertex hits.
void TImageLibVect::DrawPolylineKind(TIECanvas& canvas, TIEVObject& R, int x1, int y1, int x2, int y2, int f,
                                     bool zoomed) {
  SetBrush(canvas, R);
  // The join is changed from the mitred 0 that DrawObject sets, and only for polylines.
  canvas.Pen()->SetLineJoin(2);
  const TRect& base = R.PointsBase;
  // Vertices are drawn only when PointsBase has width or height and points exist; otherwise just
  // the box corners reach DrawnRect.
  if ((base.left != base.right || base.top != base.bottom) && R.PointCount() > 0) {
    const int n = R.PointCount();
    // ViewPoints is resized only when the count changes, with room for twice as many, so small
    // changes in point count avoid reallocating.
    if (static_cast<int>(R.ViewPoints.size()) != n) {
      if (static_cast<int>(R.ViewPoints.capacity()) < n) R.ViewPoints.reserve(static_cast<size_t>(2 * n));
      R.ViewPoints.resize(static_cast<size_t>(n));
    }
    // Point space is scaled onto the box: with base 0..100 and X1 = 50, X2 = 250, sx = 2, so point
    // x 30 becomes 60 + 50 = 110. An empty base axis scales by 1, and the 64-bit differences avoid
    // int overflow.
    const double sx = base.right == base.left ? 1.0 : double(int64_t(R.X2) - R.X1) / (int64_t(base.right) - base.left);
    const double sy = base.bottom == base.top ? 1.0 : double(int64_t(R.Y2) - R.Y1) / (int64_t(base.bottom) - base.top);
    for (int i = 0; i < n; ++i) {
      const TPoint p = R.Points[static_cast<size_t>(i)];
      const int64_t ox = std::llround((double(p.x) - base.left) * sx) + R.X1;
      const int64_t oy = std::llround((double(p.y) - base.top) * sy) + R.Y1;
      R.ViewPoints[static_cast<size_t>(i)] =
          TPoint{ObjToDrawX(ox, zoomed, R.Layer, f), ObjToDrawY(oy, zoomed, R.Layer, f)};
    }
    if (R.Closed)
      canvas.Polygon(R.ViewPoints.data(), n - 1);
    else
      canvas.Polyline(R.ViewPoints.data(), n - 1);
    // The stored view points are divided back by f using integer division, so vertex marks and
    // hits use single-scale view coordinates.
    if (f != 1)
      for (TPoint& p : R.ViewPoints) p = TPoint{p.x / f, p.y / f};
  }
  // DrawnRect gets the box corners only, not vertices outside it.
  ExtendDrawn(R, x1, y1);
  ExtendDrawn(R, x2, y2);
}

void TImageLibVect::DrawKind(TIECanvas& canvas, TIEVObject& R, int id, int layer, bool drawingAlpha, int f,
                             TIEBitmap* workTarget, bool zoomed, TBitmap& destination, int x1, int y1, int x2, int y2,
                             double zx, double zy, int pw) {
  switch (R.Kind) {
    case ievkLine:
    case ievkLineLabel:
      DrawLineKind(canvas, R, x1, y1, x2, y2, zx, zy, pw);
      break;
    // Corners are inclusive, so the far edges passed to Rectangle, Ellipse and Arc are one beyond
    // x2 and y2.
    case ievkBox:
      SetBrush(canvas, R);
      canvas.Pen()->SetLineJoin(0);
      ExtendDrawn(R, x1, y1);
      ExtendDrawn(R, x2, y2);
      // The AND fill writes pixels directly and bypasses the canvas, so no outline is drawn.
      if (R.AndFill)
        AndFill(destination, x1, y1, x2, y2, R.BrushColor);
      else
        canvas.Rectangle(x1, y1, x2 + 1, y2 + 1);
      break;
    case ievkEllipse:
      SetBrush(canvas, R);
      ExtendDrawn(R, x1, y1);
      ExtendDrawn(R, x2, y2);
      canvas.Ellipse(x1, y1, x2 + 1, y2 + 1);
      break;
    case ievkArc: {
      SetBrush(canvas, R);
      // The start and end points lie on the ellipse at the angles, in radians: for a box 0..100,
      // StartAngle 0 gives (0 + 100, 0 + 50) = (100, 50).
      const double hw = (x2 - x1) / 2.0, hh = (y2 - y1) / 2.0;
      const int sx = x1 + TruncD(hw + std::cos(R.StartAngle) * hw), sy = y1 + TruncD(hh + std::sin(R.StartAngle) * hh);
      const int ex = x1 + TruncD(hw + std::cos(R.EndAngle) * hw), ey = y1 + TruncD(hh + std::sin(R.EndAngle) * hh);
      canvas.Arc(x1, y1, x2 + 1, y2 + 1, sx, sy, ex, ey);
      ExtendDrawn(R, x1, y1);
      ExtendDrawn(R, x2, y2);
      break;
    }
    case ievkBitmap:
      SetBrush(canvas, R);
      ExtendDrawn(R, x1, y1);
      ExtendDrawn(R, x2, y2);
      DrawObjectBitmap(destination, R, pw, workTarget, x1, y1, x2, y2);
      break;
    case ievkText:
    case ievkMemo:
      canvas.Pen()->SetLineJoin(0);
      SetBrush(canvas, R);
      ExtendDrawn(R, x1, y1);
      ExtendDrawn(R, x2, y2);
      // A memo's bitmap is drawn beneath its text, and only in the colour pass.
      if (R.Kind == ievkMemo && R.MemoHasBitmap && !drawingAlpha)
        DrawObjectBitmap(destination, R, pw, workTarget, x1, y1, x2, y2);
      DrawTextObject(canvas, R, id, x1, y1, x2, y2, zx, zy, drawingAlpha);
      break;
    case ievkRuler: {
      canvas.Pen()->SetLineJoin(0);
      SetBrush(canvas, R);
      // Length is measured in object units scaled per axis: deltas 30 and 40 with factors of 1
      // give 50. The reciprocals of the zooms are passed on to DrawRuler.
      const double ux = UnitFactorXOf(R.RulerUnit), uy = UnitFactorYOf(R.RulerUnit);
      const double length =
          std::sqrt(std::pow(std::abs(double(R.X2) - R.X1) * ux, 2) + std::pow(std::abs(double(R.Y2) - R.Y1) * uy, 2));
      DrawRuler(canvas, &R, x1, y1, x2, y2, R.Font.get(), 1 / zy, 1 / zx, R.RulerType, R.PenWidth, R.PenColor,
                R.RulerUnit, length);
      break;
    }
    case ievkPolyline:
      DrawPolylineKind(canvas, R, x1, y1, x2, y2, f, zoomed);
      break;
    case ievkAngle:
      canvas.Pen()->SetLineJoin(0);
      SetBrush(canvas, R);
      // The angle is drawn from its own AnglePoints; this branch does not extend DrawnRect from
      // the box corners.
      DrawAngle(canvas, &R, R.AnglePoints, R.Layer, R.Font.get(), 1 / zy, 1 / zx, f, zoomed, R.PenWidth, R.PenColor);
      break;
    case ievkExtended:
      SetBrush(canvas, R);
      ExtendDrawn(R, x1, y1);
      ExtendDrawn(R, x2, y2);
      // An extended object draws only when it has an implementation attached.
      if (R.Extended) R.Extended->Draw(&destination, x1, y1, x2, y2, drawingAlpha, zx, zy);
      break;
    default: break;
  }
  (void)layer;
}

// ---- bitmap objects ----

namespace {

// The source stretched into (x1, y1)-(x2, y2) of the work target (both
// inclusive), its alpha capped at the transparency.
void StretchIntoWork(TIEBitmap& source, TIEBitmap& target, int x1, int y1, int x2, int y2, int transparency,
                     TResampleFilter filter) {
  // Both corners are inclusive, so x1 = 10 and x2 = 19 give w = 10. Rows and columns falling
  // outside the target are skipped by starting at -x1 and -y1 and stopping at the target's edge.
  const int w = x2 - x1 + 1, h = y2 - y1 + 1;
  if (w <= 0 || h <= 0 || source.Width() <= 0 || source.Height() <= 0) return;
  const int tw = target.Width(), th = target.Height();
  TIEBitmap scaled(w, h, ie24RGB);
  // Colour is resampled with the filter into a 24-bit image of exactly the destination size, then
  // copied in row by row.
  source.RenderToTIEBitmapEx(scaled, nullptr, nullptr, nullptr, nullptr, 0, 0, w, h, 0, 0, source.Width(),
                             source.Height(), false, false, 255, filter, true, iebmNormal);
  TIEBitmap* ta = target.AlphaChannel();
  TIEBitmap* sa = source.HasAlphaChannel() ? source.AlphaChannel() : nullptr;
  const uint8_t cap = static_cast<uint8_t>(std::clamp(transparency, 0, 255));
  for (int y = std::max(0, -y1); y < h && y1 + y < th; ++y) {
    const uint8_t* s = scaled.ScanLine(y);
    uint8_t* d = target.ScanLine(y1 + y);
    // Alpha is sampled by nearest source pixel: w = 200 from a source width of 100 maps x = 150 to
    // 75.
    const int sy = static_cast<int>(int64_t(y) * source.Height() / h);
    for (int x = std::max(0, -x1); x < w && x1 + x < tw; ++x) {
      std::memcpy(d + 3 * (x1 + x), s + 3 * x, 3);
      // Without a source alpha channel, each pixel is 255 capped to the transparency, so the whole
      // image takes the object's opacity.
      const uint8_t a = sa ? sa->GetPixel8(static_cast<int>(int64_t(x) * source.Width() / w), sy) : 255;
      ta->SetPixel8(x1 + x, y1 + y, std::min(a, cap));
    }
  }
  // The alpha channel no longer reads as opaque everywhere.
  ta->SetFull(false);
}

}  // namespace

void TImageLibVect::DrawObjectBitmap(TBitmap& destination, TIEVObject& R, int pw, TIEBitmap* workTarget, int x1,
                                     int y1, int x2, int y2) {
  // A missing bitmap is drawn as a cross inside a hollow frame, using the destination canvas's
  // current pen.
  TIEBitmap* bitmap = GetBitmapAt(R.BitmapIndex);
  if (bitmap == nullptr) {
    TCanvas* c = destination.Canvas();
    c->MoveTo(x1, y1);
    c->LineTo(x2, y2);
    c->MoveTo(x2, y1);
    c->LineTo(x1, y2);
    c->Brush()->SetStyle(bsClear);
    c->Rectangle(x1, y1, x2 + 1, y2 + 1);
    return;
  }
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  // BitmapOption draws a frame pw pixels wide in the pen colour straight into the pixels,
  // shrinking the box by one each ring and marking the work alpha opaque there. For a box 0..9
  // with pw 3, rings 0 to 2 are drawn and the image fills 3..6.
  if (R.BitmapOption) {
    const int w = destination.GetWidth(), h = destination.GetHeight();
    const TColor c = ColorToRGB(R.PenColor);
    TIEBitmap* alpha = workTarget != nullptr ? workTarget->AlphaChannel() : nullptr;
    auto plot = [&](int x, int y) {
      if (x < 0 || y < 0 || x >= w || y >= h) return;
      auto* row = static_cast<uint8_t*>(destination.ScanLine(y));
      if (destination.PixelFormat() == pf24bit) {
        row[3 * x] = GetBValue(c);
        row[3 * x + 1] = GetGValue(c);
        row[3 * x + 2] = GetRValue(c);
      } else if (destination.PixelFormat() == pf8bit) {
        row[x] = GetRValue(c);
      }
      if (alpha) alpha->SetPixel8(x, y, 255);
    };
    for (int k = 0; k < pw && x1 <= x2 && y1 <= y2; ++k) {
      // The loops run one pixel past each edge, and plot discards anything outside the bitmap.
      for (int x = std::max(x1, -1); x <= std::min(x2, w); ++x) {
        plot(x, y1);
        plot(x, y2);
      }
      for (int y = std::max(y1, -1); y <= std::min(y2, h); ++y) {
        plot(x1, y);
        plot(x2, y);
      }
      ++x1;
      ++y1;
      --x2;
      --y2;
    }
    // If the frame used up the whole box, no image is drawn.
    if (x1 > x2 || y1 > y2) return;
  }
  // No resampling filter is used while an object is being dragged.
  const TResampleFilter filter = FObjectDragging ? rfNone : FBitmapResampleFilter;
  // With a work target, pixels and capped alpha go into it for later composition; otherwise the
  // bitmap is rendered onto the destination with the transparency as its opacity.
  if (workTarget != nullptr) {
    StretchIntoWork(*bitmap, *workTarget, x1, y1, x2, y2, R.Transparency, filter);
  } else {
    bitmap->RenderToTBitmapEx(destination, nullptr, nullptr, nullptr, nullptr, x1, y1, x2 - x1 + 1, y2 - y1 + 1, 0, 0,
                              bitmap->Width(), bitmap->Height(), true, false,
                              static_cast<uint8_t>(std::clamp(R.Transparency, 0, 255)), filter, true, iebmNormal);
  }
}

// ---- composition ----

void TImageLibVect::EnsureWorkBitmap(int width, int height) {
  // The work bitmap is reused at the same size and otherwise replaced, so its contents are not
  // carried over.
  if (FWorkBitmap && FWorkBitmap->Width() == width && FWorkBitmap->Height() == height) return;
  FWorkBitmap = std::make_unique<TIEBitmap>();
  FWorkBitmap->SetLocation(ieTBitmap);
  FWorkBitmap->Allocate(width, height, ie24RGB);
  // The call is made for its effect of creating the alpha channel now, so later passes find one.
  FWorkBitmap->AlphaChannel();
}

namespace {

// The region of the work bitmap merged into a target with alpha: colours
// composed by their alpha (the blend mode applied to what lies under), the
// alphas joined.
void MergeRegion(TIEBitmap& work, TIEBitmap& target, int x1, int y1, int w, int h, TIEBlendMode mode) {
  // Composition is the standard over: outA = a + da(255 - a)/255. With a 128 and da 255, outA =
  // 255; source 200 over 100 gives (200·128 + 100·127)/255 = 150.
  TIEBitmap* wa = work.AlphaChannel();
  TIEBitmap* ta = target.AlphaChannel();
  for (int y = y1; y < y1 + h && y < target.Height(); ++y) {
    const uint8_t* s = work.ScanLine(y);
    uint8_t* d = target.ScanLine(y);
    // The target may be 32-bit, stepping 4 bytes per pixel, while the work bitmap is always read 3
    // bytes per pixel.
    const int bpp = target.PixelFormat() == ie32RGB ? 4 : 3;
    for (int x = x1; x < x1 + w && x < target.Width(); ++x) {
      const int a = wa->GetPixel8(x, y);
      // Pixels with no work alpha leave the target untouched.
      if (a == 0) continue;
      const int da = ta->GetPixel8(x, y);
      TRGB src{s[3 * x], s[3 * x + 1], s[3 * x + 2]};
      TRGB under{d[bpp * x], d[bpp * x + 1], d[bpp * x + 2]};
      // A non-normal mode mixes the source onto what lies under it, and that mixed colour is then
      // composed by alpha.
      if (mode != iebmNormal) {
        TRGB mixed = under;
        BlendPixelByMode(src, mixed, mode, y);
        src = mixed;
      }
      const int outA = a + da * (255 - a) / 255;
      auto mix = [&](int sc, int dc) {
        return static_cast<uint8_t>(outA == 0 ? 0 : (sc * a * 255 + dc * da * (255 - a)) / (outA * 255));
      };
      d[bpp * x] = mix(src.b, under.b);
      d[bpp * x + 1] = mix(src.g, under.g);
      d[bpp * x + 2] = mix(src.r, under.r);
      ta->SetPixel8(x, y, static_cast<uint8_t>(outA));
    }
  }
  ta->SetFull(false);
}

}  // namespace

// An AND-filled box works on what lies under it: that part of the destination
// is copied into the work bitmap first, its corners brought inside the destination.
void TImageLibVect::CopyUnderAndFill(TIEVObject& R, bool zoomed, int f, TBitmap& destination, TIEBitmap& work) {
  // The far corners are taken one past X2 and Y2, so the whole last image pixel is included.
  const int dw = destination.GetWidth(), dh = destination.GetHeight();
  // Bring the corners inside the destination, one image pixel at a time,
  // in a single clamp of 64-bit values.
  int64_t lx1 = R.X1, ly1 = R.Y1, lx2 = int64_t(R.X2) + 1, ly2 = int64_t(R.Y2) + 1;
  auto map = [&](int64_t& a, int64_t& b, int64_t& c, int64_t& d, int& px1, int& py1, int& px2, int& py2) {
    px1 = ObjToDrawX(a, zoomed, R.Layer, 1);
    py1 = ObjToDrawY(b, zoomed, R.Layer, 1);
    px2 = ObjToDrawX(c, zoomed, R.Layer, 1);
    py2 = ObjToDrawY(d, zoomed, R.Layer, 1);
  };
  int px1, py1, px2, py2;
  map(lx1, ly1, lx2, ly2, px1, py1, px2, py2);
  // Without zoom, mapping with f = 1 is the identity, so clamping object coordinates once is
  // enough.
  if (!zoomed) {
    lx1 = std::max<int64_t>(lx1, 0);
    ly1 = std::max<int64_t>(ly1, 0);
    lx2 = std::min<int64_t>(lx2, dw - 1);
    ly2 = std::min<int64_t>(ly2, dh - 1);
    map(lx1, ly1, lx2, ly2, px1, py1, px2, py2);
  } else {
    // zoomed: the view mapping is monotonic, so walk by halving steps
    for (int guard = 0; guard < 256 && (px1 < 0 || py1 < 0 || px2 >= dw || py2 >= dh); ++guard) {
      if (px1 < 0) lx1 += std::max<int64_t>(1, (lx2 - lx1) / 2);
      else if (py1 < 0) ly1 += std::max<int64_t>(1, (ly2 - ly1) / 2);
      else if (px2 >= dw) lx2 -= std::max<int64_t>(1, (lx2 - lx1) / 2);
      else ly2 -= std::max<int64_t>(1, (ly2 - ly1) / 2);
      map(lx1, ly1, lx2, ly2, px1, py1, px2, py2);
    }
  }
  // Final ordering and clamping in pixel coordinates cover any corner the walk did not bring
  // inside.
  if (px1 > px2) std::swap(px1, px2);
  if (py1 > py2) std::swap(py1, py2);
  px1 = std::max(px1, 0);
  py1 = std::max(py1, 0);
  px2 = std::min(px2, dw - 1);
  py2 = std::min(py2, dh - 1);
  if (px1 <= px2 && py1 <= py2) {
    // The destination region is copied at 1× into the work bitmap at f× position and size, giving
    // the AND fill the pixels lying under it.
    TIEBitmap wrapped;
    wrapped.EncapsulateTBitmap(&destination, false);
    wrapped.RenderToTIEBitmapEx(work, nullptr, nullptr, nullptr, nullptr, px1 * f, py1 * f, (px2 - px1 + 1) * f,
                                (py2 - py1 + 1) * f, px1, py1, px2 - px1 + 1, py2 - py1 + 1, false, false, 255, rfNone,
                                true, iebmNormal);
  }
}

// The alpha pass: the shape again, in the grey of its transparency, into the
// work bitmap's alpha channel (its DrawnRect the union of both passes).
void TImageLibVect::DrawAlphaPass(TIEVObject& R, int id, int layer, int f, bool zoomed, bool clip, TIEBitmap& work) {
  const int ww = work.Width(), wh = work.Height();
  TIEBitmap* alpha = work.AlphaChannel();
  // The alpha pass: the shape again, in the grey of its transparency.
  TBitmap grey;
  // The grey DIB starts all zero, which becomes fully transparent in the alpha channel.
  MakeGreyDib(grey, ww, wh);
  for (int y = 0; y < wh; ++y) std::memset(grey.ScanLine(y), 0, static_cast<size_t>(ww));
  const TColor saved[4] = {R.PenColor, R.BrushColor, R.LabelBrushColor, R.MemoBorderColor};
  // Each channel of the grey equals the clamped transparency, so 128 draws grey 128 and becomes
  // alpha 128.
  const TColor g = static_cast<TColor>(0x02000000u + uint32_t(std::clamp(R.Transparency, 0, 255)) * 0x010101u);
  R.PenColor = R.BrushColor = R.LabelBrushColor = R.MemoBorderColor = g;
  const TRect keepRect = R.DrawnRect;
  const int keepPen = R.DrawnPenWidth;
  // DrawObject resets DrawnRect, so the colour pass's rectangle and pen width are saved and merged
  // back afterwards.
  DrawObject(R, id, layer, true, f, nullptr, zoomed, clip, grey);
  R.DrawnRect.left = std::min(R.DrawnRect.left, keepRect.left);
  R.DrawnRect.top = std::min(R.DrawnRect.top, keepRect.top);
  R.DrawnRect.right = std::max(R.DrawnRect.right, keepRect.right);
  R.DrawnRect.bottom = std::max(R.DrawnRect.bottom, keepRect.bottom);
  R.DrawnPenWidth = std::max(keepPen, R.DrawnPenWidth);
  R.PenColor = saved[0];
  R.BrushColor = saved[1];
  R.LabelBrushColor = saved[2];
  R.MemoBorderColor = saved[3];
  // Each grey row is copied byte for byte into the alpha channel row of the same width.
  for (int y = 0; y < wh; ++y) std::memcpy(alpha->ScanLine(y), grey.ScanLine(y), static_cast<size_t>(ww));
}

void TImageLibVect::DrawThroughWork(TIEVObject& R, int id, int layer, int f, bool antialias, bool zoomed,
                                    TBitmap& destination, TIEBitmap* alphaTarget, bool supersampled) {
  const int dw = destination.GetWidth(), dh = destination.GetHeight();
  // The work bitmap is f times the destination, 2 when supersampling with antialias.
  const int ww = dw * f, wh = dh * f;
  if (ww <= 0 || wh <= 0) return;
  EnsureWorkBitmap(ww, wh);
  TIEBitmap& work = *FWorkBitmap;
  // The colour plane starts as the pen colour; only the alpha plane decides which pixels show.
  if (!supersampled || antialias) work.Fill(double(ColorToRGB(R.PenColor) & 0xFFFFFF));
  if (R.AndFill) CopyUnderAndFill(R, zoomed, f, destination, work);
  TBitmap* colour = work.VclBitmap();
  // If the object is not drawn (invisible, another layer or clipped), nothing is merged. Clipping
  // applies only to unsupersampled zoomed drawing.
  if (!DrawObject(R, id, layer, false, f, &work, zoomed, !supersampled && zoomed, *colour)) return;
  TIEBitmap* alpha = work.AlphaChannel();
  // Clearing alpha after the colour pass also wipes what a bitmap wrote there, so bitmap objects
  // are drawn a second time to write their alpha again.
  alpha->Fill(0);
  if (!(R.Kind == ievkBitmap && R.BitmapIndex >= 0)) {
    DrawAlphaPass(R, id, layer, f, zoomed, !supersampled && zoomed, work);
  } else {
    DrawObject(R, id, layer, false, f, &work, zoomed, !supersampled && zoomed, *colour);
  }
  // The region the object touched, widened by its pen.
  int x1 = R.DrawnRect.left - R.DrawnPenWidth, y1 = R.DrawnRect.top - R.DrawnPenWidth;
  int x2 = R.DrawnRect.right + R.DrawnPenWidth, y2 = R.DrawnRect.bottom + R.DrawnPenWidth;
  x1 = std::clamp(x1, 0, ww - 1);
  x2 = std::clamp(x2, 0, ww - 1);
  y1 = std::clamp(y1, 0, wh - 1);
  y2 = std::clamp(y2, 0, wh - 1);
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  int w = std::min(x2 - x1 + 1, ww), h = std::min(y2 - y1 + 1, wh);
  // Supersampled drawing trims 2 pixels from each side: 10..109 becomes x1 = 12, w = 96.
  if (supersampled && f > 1) {
    x1 = std::min(x1 + 2, ww - 1);
    y1 = std::min(y1 + 2, wh - 1);
    w = std::max(w - 4, 1);
    h = std::max(h - 4, 1);
  }
  if (R.SoftShadow.Enabled) {
    const RECT obj{x1, y1, x1 + w, y1 + h};
    const uint32_t shadowColour = RGB(R.SoftShadow.ShadowR, R.SoftShadow.ShadowG, R.SoftShadow.ShadowB);
    // The offsets and radius come from the file. A shadow moved past the work
    // bitmap shows as one moved by its size, and the blur's weights stop
    // changing long before 2^20: held there, its margin stays inside an int.
    const int64_t reach = int64_t(ww) + wh;
    const int sx = static_cast<int>(std::clamp<int64_t>(int64_t(R.SoftShadow.OffsetX) * f, -reach, reach));
    const int sy = static_cast<int>(std::clamp<int64_t>(int64_t(R.SoftShadow.OffsetY) * f, -reach, reach));
    const double radius = R.SoftShadow.Radius * f;
    const double r = radius == radius ? std::clamp(radius, -1048576.0, 1048576.0) : 0.0;
    // The shadow returns a margin m, which widens the region by m on each side, clamped to the
    // work bitmap.
    const int m = AddObjectSoftShadow(work, sx, sy, obj, shadowColour, R.SoftShadow.Intensity, r);
    w = std::min(w + 2 * m, ww);
    h = std::min(h + 2 * m, wh);
    x1 = std::max(x1 - m, 0);
    y1 = std::max(y1 - m, 0);
  }
  // Not opaque all over: the flag the rendering reads sits on the picture, and a
  // fresh work bitmap starts with it set (its channel began as all 255).
  alpha->SetFull(false);
  work.SetFull(false);
  const TIEBlendMode mode = static_cast<TIEBlendMode>(R.BlendMode);
  // There are three routes. Merging into an alpha target with alpha when not supersampling;
  // one-to-one rendering at f = 1; otherwise a downscale by f with a triangle filter, where f = 2,
  // x1 = 40, w = 100 reach destination 20 with width 50.
  if (!supersampled && alphaTarget != nullptr && alphaTarget->HasAlphaChannel()) {
    MergeRegion(work, *alphaTarget, x1, y1, w, h, mode);
  } else if (f == 1) {
    work.RenderToTBitmapEx(destination, nullptr, nullptr, nullptr, nullptr, x1, y1, w, h, x1, y1, w, h, true, false, 255,
                           rfNone, true, mode);
  } else {
    work.RenderToTBitmapEx(destination, nullptr, nullptr, nullptr, nullptr, x1 / f, y1 / f, w / f, h / f, x1, y1, w, h,
                           true, false, 255, rfTriangle, true, mode);
  }
}

void TImageLibVect::DrawObjectsToBitmap(bool imageCoords, TBitmap& destination, TIEBitmap* alphaTarget, int layer,
                                        int id, bool antialias) {
  // Image coordinates mean no view zoom.
  const bool zoomed = !imageCoords;
  // When not direct, every object goes through the work bitmap, at twice the size with antialias.
  const bool direct = !FSupersampledDrawing || FObjectIds.empty() || GdiPlusAvailable();
  // The objects drawn straight onto the destination share one canvas. Runs of
  // figures drawn by the canvas alone (no text, bitmap or handler of the
  // caller's that works on the pixels) are held on one surface over the
  // visible rectangle, which reaches the destination once, not figure by figure.
  std::unique_ptr<TIECanvas> canvas;
  const bool handlers = OnBeforeDrawObject || OnAfterDrawObject;
  for (int oid : IdsToDraw(id)) {
    TIEVObject* R = GetObjectRec(oid);
    if (R == nullptr) continue;
    if (direct) {
      // While the mouse is drawing, nothing goes through the work bitmap.
      const bool throughWork =
          !FMouseDrawing && (R->SoftShadow.Enabled || R->AndFill ||
                             (R->Transparency < 255 && (R->Kind == ievkText || R->Kind == ievkMemo)) ||
                             R->BlendMode != 0 || (alphaTarget != nullptr && alphaTarget->HasAlphaChannel()));
      const bool canvasOnly = !throughWork && !handlers && !R->AndFill &&
                              (R->Kind == ievkLine || R->Kind == ievkBox || R->Kind == ievkEllipse ||
                               R->Kind == ievkArc || R->Kind == ievkPolyline);
      // The shared canvas is created at the first canvas-only figure and then passed to every
      // later direct object.
      if (canvasOnly && !canvas)
        canvas = std::make_unique<TIECanvas>(destination.Canvas(), true, FObjAntialias && !FMouseDrawing);
      // Holding is switched per object, so it spans only consecutive canvas-only figures.
      if (canvas) canvas->HoldFigures(canvasOnly);
      if (!throughWork)
        DrawObject(*R, oid, layer, false, 1, nullptr, zoomed, zoomed, destination, &canvas);
      else
        DrawThroughWork(*R, oid, layer, 1, antialias, zoomed, destination, alphaTarget, false);
    } else {
      DrawThroughWork(*R, oid, layer, antialias ? 2 : 1, antialias, zoomed, destination, alphaTarget, true);
    }
  }
  // Holding ends after the last object, so held figures reach the destination before returning.
  if (canvas) canvas->HoldFigures(false);
}

// ---- the view ----

void TImageLibVect::DrawAllObjects(TBitmap& destination) {
  // Objects are drawn here only outside layered mode; grips, and vertex marks while polyline
  // editing is active, go on top.
  FDrawnObjectCount = 0;
  if (!FObjectsOnLayers) DrawObjectsToBitmap(false, destination, nullptr, -1, IEV_ALL_OBJECTS, FObjAntialias);
  DrawSelectionGrips(*destination.Canvas());
  if (FMouseInteractVt.Contains(miEditPolyline)) DrawPolylineVertexMarks(*destination.Canvas());
}

void TImageLibVect::DrawPolylineVertexMarks(TCanvas& canvas) {
  // Marks appear only for a single selected polyline, as 6-pixel circles at the ViewPoints kept
  // from its last draw.
  if (SelObjectCount() != 1) return;
  TIEVObject* r = GetObjectRec(GetSelObject(0));
  if (r == nullptr || r->Kind != ievkPolyline) return;
  canvas.Brush()->SetColor(0x0000FF);
  canvas.Brush()->SetStyle(bsSolid);
  canvas.Pen()->SetColor(clBlack);
  canvas.Pen()->SetStyle(psSolid);
  canvas.Pen()->SetWidth(1);
  canvas.Pen()->SetMode(pmCopy);
  for (const TPoint& p : r->ViewPoints) canvas.Ellipse(p.x - 3, p.y - 3, p.x + 3, p.y + 3);
}

namespace {

// Runs draw on a framework bitmap over the TIEBitmap's pixels.
template <class F>
void WithFramework(TIEBitmap& b, F draw) {
  // Storage is switched to a framework bitmap and restored afterwards; if no framework bitmap
  // results, nothing is drawn but the location is still restored.
  const TIEStorageLocation was = b.Location();
  if (was != ieTBitmap) b.SetLocation(ieTBitmap);
  if (TBitmap* vcl = b.VclBitmap()) draw(*vcl);
  if (was != ieTBitmap) b.SetLocation(was);
}

}  // namespace

void TImageLibVect::DrawLayers(TIEBitmap* dest, TIEBitmap* destAlpha, bool drawBoxes, bool drawBackground,
                               const TRect* clip) {
  // Layers are drawn first and objects go on top, and only when objects exist or boxes or a
  // background were requested.
  TImageLibView::DrawLayers(dest, destAlpha, drawBoxes, drawBackground, clip);
  if (dest != nullptr && (!FObjectIds.empty() || drawBoxes || drawBackground))
    WithFramework(*dest, [&](TBitmap& b) { DrawAllObjects(b); });
}

void TImageLibVect::DrawLayerOverlay(int index, TIEBitmap* dest, const TRect* clip) {
  // Only in layered mode: DrawObject's layer check keeps just the objects on this layer.
  if (!FObjectsOnLayers || dest == nullptr || FObjectIds.empty()) return;
  WithFramework(*dest,
                [&](TBitmap& b) { DrawObjectsToBitmap(false, b, nullptr, index, IEV_ALL_OBJECTS, FObjAntialias); });
}
