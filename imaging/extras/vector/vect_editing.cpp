// Mouse editing of the vector view: picking objects, their grips, the
// selection, moving and resizing, rubber bands while objects are drawn, the
// measure hint, and the creation of new objects by the mouse.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_canvas.h"
#include "imaging/core/ie_helpers.h"
#include "imaging/extras/textedit/ie_edit.h"
#include "imaging/extras/textedit/text_control.h"
#include "imaging/extras/vector/image_lib_vect.h"
#include "imaging/extras/vector/vect_editing_support.h"
#include "imaging/views/image_view_layer.h"
#include "platform/graphics/graphics_bitmap.h"
#include "platform/graphics/graphics_picture.h"
#include "platform/rtl/sysutils.h"

namespace {

// Projects the point onto the segment and clamps the projection to its ends, so past an end the
// distance is to that end. A segment of zero length gives t = 0, which is the distance to A. For A
// (0,0) and B (10,0), P (5,5) gives t 0.5 and distance 5, and P (15,0) gives t 1.5, clamped to 1,
// and distance 5.
double SegmentDistance(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  const double len2 = dx * dx + dy * dy;
  double t = len2 == 0 ? 0 : ((px - ax) * dx + (py - ay) * dy) / len2;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

// Distance to the outline of the rectangle; 0 inside when filled.
double BoxDistance(double px, double py, double l, double t, double r, double b, bool filled) {
  const bool inside = px >= l && px <= r && py >= t && py <= b;
  if (inside) {
    if (filled) return 0;
    // Inside an unfilled box the nearest edge counts: for the box 0..10 both ways, (3,5) is 3 from
    // the left edge.
    return std::min(std::min(px - l, r - px), std::min(py - t, b - py));
  }
  // Outside, each axis adds only how far the point lies beyond the box, or 0 when it is within
  // that span: (13,14) against 0..10 gives 3 and 4, so 5.
  const double dx = std::max({l - px, 0.0, px - r}), dy = std::max({t - py, 0.0, py - b});
  return std::hypot(dx, dy);
}

// Distance to the outline of the ellipse inscribed in the box, measured along
// the ray from its centre; 0 inside when filled.
double EllipseDistance(double px, double py, double l, double t, double r, double b, bool filled) {
  // Half-axes of at least 0.5 keep the divisions below finite when the box has no width or height.
  const double cx = (l + r) / 2, cy = (t + b) / 2, a = std::max((r - l) / 2, 0.5), c = std::max((b - t) / 2, 0.5);
  const double dx = px - cx, dy = py - cy;
  // k is the point's radius scaled to the ellipse: 1 on the outline and below 1 inside.
  const double k = std::sqrt((dx / a) * (dx / a) + (dy / c) * (dy / c));
  if (k <= 1 && filled) return 0;
  const double d = std::hypot(dx, dy);
  // At the centre the ray has no direction, so the nearer half-axis is used; a filled ellipse has
  // already returned 0 there.
  if (k == 0) return std::min(a, c);
  // The outline crosses the ray at d / k from the centre: for a circle of radius 10, a point 20
  // away gives k 2 and distance 20 - 10 = 10.
  return std::abs(d - d / k);
}

bool InsidePolygon(const std::vector<TPoint>& pts, double x, double y) {
  bool in = false;
  // Even-odd test: j trails i by one and starts at the last point, so each edge, the closing one
  // included, is checked once; the caller passes at least three points.
  for (size_t i = 0, j = pts.size() - 1; i < pts.size(); j = i++) {
    const double xi = pts[i].x, yi = pts[i].y, xj = pts[j].x, yj = pts[j].y;
    // Only edges that straddle the horizontal through y count, which also keeps yj - yi from being
    // zero; the flag flips when the crossing lies to the right of x.
    if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
  }
  return in;
}

// The measure hint's box: bold black text on light yellow in a grey and white frame.
TRect HintBox(TCanvas* canvas, int x, int y, int width, int height, TBitmap* saved, const std::string& text) {
  TBrush brush;
  brush.SetColor(0x60FFFF);
  brush.SetStyle(bsSolid);
  TFont font;
  font.SetColor(clBlack);
  font.SetStyle(TFontStyles{fsBold});
  return DrawInfoBox(canvas, x, y, 0x808080, clWhite, width, height, saved, &brush, &font, text);
}

}  // namespace

using vectedit::IsLineLike;
using vectedit::Ordered;

// ---- coordinates ----

TCanvas* TImageLibVect::ShownCanvas() { return Parent() != nullptr ? Canvas() : nullptr; }

// Without layers every object is on layer 0; a negative result from FindLayerAt is taken as layer
// 0 too.
int TImageLibVect::GetLayerAt(int x, int y) {
  if (!ObjectsOnLayers()) return 0;
  return std::max(0, FindLayerAt(x, y, false));
}

TPoint TImageLibVect::ClampToLayer(int x, int y, int layer) {
  const TRect r = GetLayerViewRect(layer);
  // An empty view rectangle for the layer leaves the point unchanged; otherwise the point is held
  // within the last pixel inside, right - 1 and bottom - 1.
  if (r.right <= r.left || r.bottom <= r.top) return TPoint{x, y};
  return TPoint{std::clamp(x, r.left, r.right - 1), std::clamp(y, r.top, r.bottom - 1)};
}

// The point "to" moved onto the nearest horizontal, vertical or diagonal
// direction from "from".
TPoint TImageLibVect::SnapFrom(TPoint from, TPoint to) const {
  const int dx = to.x - from.x, dy = to.y - from.y;
  // The angle is rounded to a multiple of 45 degrees. From (0,0) to (10,3) the angle is about 17
  // degrees and snaps to 0, giving (10,0); to (10,8) it is about 39 degrees and snaps to 45.
  const double a = std::atan2(double(dy), double(dx));
  const double step = M_PI / 4;
  const double s = std::round(a / step) * step;
  const double len = std::hypot(double(dx), double(dy));
  // The cos and sin of the rounded angle come out near zero but not exactly zero, so a small
  // tolerance picks the vertical case, which keeps from.x, and the horizontal case, which keeps
  // from.y.
  if (std::abs(std::cos(s)) < 1e-9) return TPoint{from.x, to.y};
  if (std::abs(std::sin(s)) < 1e-9) return TPoint{to.x, from.y};
  // On a diagonal both offsets are the drag length over the square root of 2, with the drag's
  // signs: (10,8) has length 12.81, so d = 9 and the result is (9,9).
  const int d = static_cast<int>(std::lround(len / std::sqrt(2.0)));
  return TPoint{from.x + (dx < 0 ? -d : d), from.y + (dy < 0 ? -d : d)};
}

TRect TImageLibVect::ScreenBox(TIEVObject& r) {
  const int layer = r.Layer;
  // The four view coordinates are clamped to plus or minus 2^30 before narrowing to int, so an
  // object far out at high zoom cannot overflow; the corners keep their stored order and are not
  // sorted.
  return TRect{static_cast<int>(std::clamp<int64_t>(ObjToViewX(r.X1, layer), -(1 << 30), 1 << 30)),
               static_cast<int>(std::clamp<int64_t>(ObjToViewY(r.Y1, layer), -(1 << 30), 1 << 30)),
               static_cast<int>(std::clamp<int64_t>(ObjToViewX(r.X2, layer), -(1 << 30), 1 << 30)),
               static_cast<int>(std::clamp<int64_t>(ObjToViewY(r.Y2, layer), -(1 << 30), 1 << 30))};
}

// ---- picking ----

double TImageLibVect::HitDistance(TIEVObject& R, int x, int y) {
  // Distances are in object units because the view point is first turned into the object's layer
  // coordinates. Kinds with nothing to hit return 2147483647.0.
  const double px = ViewToObjX(x, R.Layer), py = ViewToObjY(y, R.Layer);
  const double w = R.PenWidth;
  // HitInsideUnfilled makes the inside of an unfilled shape count as solid.
  const bool filled = R.BrushStyle != bsClear || HitInsideUnfilled;
  const TRect b = Ordered(TRect{R.X1, R.Y1, R.X2, R.Y2});
  // Pens wider than 1 take half their width off the distance, so the whole stroke is a hit: a pen
  // of 6 and a point 5 units from the centre line give 2. The result never goes below 0.
  auto outline = [&](double d) { return std::max(0.0, d - (w > 1 ? w / 2 : 0)); };
  switch (R.Kind) {
    case ievkLine:
    // Lines use their end points as stored, not the ordered box, so the segment keeps its
    // direction.
    case ievkRuler: return outline(SegmentDistance(px, py, R.X1, R.Y1, R.X2, R.Y2));
    case ievkLineLabel: {
      const double d = outline(SegmentDistance(px, py, R.X1, R.Y1, R.X2, R.Y2));
      const TRect l = R.LabelRect;
      // A label box with no width is ignored, and only the line counts.
      if (l.right > l.left) {
        // The painter keeps the label box in image coordinates, like the point here.
        const double ld = BoxDistance(px, py, l.left, l.top, l.right, l.bottom, true);
        return std::min(d, ld);
      }
      return d;
    }
    case ievkBox: return outline(BoxDistance(px, py, b.left, b.top, b.right, b.bottom, filled));
    case ievkEllipse: return outline(EllipseDistance(px, py, b.left, b.top, b.right, b.bottom, filled));
    // An arc is tested against the outline of its whole ellipse and is never treated as filled.
    case ievkArc: return outline(EllipseDistance(px, py, b.left, b.top, b.right, b.bottom, false));
    case ievkBitmap: {
      const double d = BoxDistance(px, py, b.left, b.top, b.right, b.bottom, true);
      // Outside the box the box distance is returned. Inside, and only when BitmapAlphaHitTest is
      // set, the alpha of the pixel under the point decides.
      if (d != 0 || !BitmapAlphaHitTest) return d;
      TIEBitmap* bmp = GetBitmapAt(R.BitmapIndex);
      if (bmp == nullptr || !bmp->HasAlphaChannel() || bmp->Width() <= 0 || bmp->Height() <= 0) return d;
      // A box of no width or height maps with factor 1, as the drawing does.
      const double fx = b.right > b.left ? double(b.right - b.left) / bmp->Width() : 1.0;
      const double fy = b.bottom > b.top ? double(b.bottom - b.top) / bmp->Height() : 1.0;
      // The point is scaled into bitmap pixels and clamped to the bitmap: a box 100 wide over a
      // bitmap 50 wide gives fx 2, so 31 units from the left maps to pixel 16 (15.5 rounded).
      const int bx = std::clamp(static_cast<int>(std::lround((px - b.left) / fx)), 0, bmp->Width() - 1);
      const int by = std::clamp(static_cast<int>(std::lround((py - b.top) / fy)), 0, bmp->Height() - 1);
      // A transparent pixel returns 1000, so the bitmap loses to any nearer object.
      return bmp->AlphaChannel()->GetPixel8(bx, by) != 0 ? 0 : 1000;
    }
    case ievkText:
    case ievkMemo:
    // Text, memo and extended objects are hit anywhere in their box, and their pen width is not
    // used.
    case ievkExtended: return BoxDistance(px, py, b.left, b.top, b.right, b.bottom, true);
    case ievkPolyline: {
      const int n = R.PointCount();
      if (n == 0) return 2147483647.0;
      std::vector<TPoint> pts(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) {
        // Points are stored in PointsBase coordinates and stretched onto the current box X1..X2,
        // Y1..Y2; a base with no width or height uses factor 1. A base of 0..10 over a box of
        // 100..120 gives sx 2, so a point at x 5 lands at 110.
        const double sx = R.PointsBase.right == R.PointsBase.left
                              ? 1.0
                              : double(int64_t(R.X2) - R.X1) / (int64_t(R.PointsBase.right) - R.PointsBase.left);
        const double sy = R.PointsBase.bottom == R.PointsBase.top
                              ? 1.0
                              : double(int64_t(R.Y2) - R.Y1) / (int64_t(R.PointsBase.bottom) - R.PointsBase.top);
        const TPoint p = R.Points[static_cast<size_t>(i)];
        pts[static_cast<size_t>(i)] = TPoint{R.X1 + static_cast<int>(std::lround((p.x - R.PointsBase.left) * sx)),
                                             R.Y1 + static_cast<int>(std::lround((p.y - R.PointsBase.top) * sy))};
      }
      // A closed, filled polygon of three or more points is hit anywhere inside it.
      if (R.Closed && filled && n > 2 && InsidePolygon(pts, px, py)) return 0;
      // A single point is measured directly; otherwise the nearest segment wins.
      double best = n == 1 ? std::hypot(px - pts[0].x, py - pts[0].y) : 1e300;
      for (int i = 0; i + 1 < n; ++i)
        best = std::min(best, SegmentDistance(px, py, pts[size_t(i)].x, pts[size_t(i)].y, pts[size_t(i + 1)].x,
                                              pts[size_t(i + 1)].y));
      // A closed polygon also has the edge from its last point back to the first.
      if (R.Closed && n > 2)
        best = std::min(best, SegmentDistance(px, py, pts.back().x, pts.back().y, pts[0].x, pts[0].y));
      // Here the whole pen width, not half of it, is taken off.
      return std::max(0.0, best - w);
    }
    case ievkAngle: {
      // Angle points are already in object coordinates, and the count stops at the first unset
      // point.
      const int n = GetAnglePointCount(R.AnglePoints);
      if (n == 0) return 2147483647.0;
      // Starting from the first point covers an angle with only one point, which has no segment.
      double best = std::hypot(px - R.AnglePoints[0].x, py - R.AnglePoints[0].y);
      for (int i = 0; i + 1 < n; ++i)
        best = std::min(best, SegmentDistance(px, py, R.AnglePoints[i].x, R.AnglePoints[i].y, R.AnglePoints[i + 1].x,
                                              R.AnglePoints[i + 1].y));
      return best;
    }
    default: return 2147483647.0;
  }
}

// Objects are scanned from the end of the drawing list, so the one drawn last comes first. A later
// candidate replaces the best only when it is strictly nearer, so on a tie the object on top wins.
// With no candidate the result is IEV_ALL_OBJECTS.
int TImageLibVect::FindObjectAt(int x, int y, bool selectableOnly, double& distance) {
  const int layer = GetLayerAt(x, y);
  double best = 2147483647.0;
  int found = IEV_ALL_OBJECTS;
  // Objects whose box lies wholly outside this rectangle are skipped. With layers it is the whole
  // layer in layer coordinates; without them it is VisibleSource. An empty rectangle turns the
  // test off.
  const TRect visible = ObjectsOnLayers() && layer < GetLayersCount() && GetLayer(layer) != nullptr
                            ? TRect{0, 0, GetLayer(layer)->Width, GetLayer(layer)->Height}
                            : VisibleSource();
  for (int i = ObjectsCount() - 1; i >= 0; --i) {
    const int id = GetObjFromIndex(i);
    TIEVObject* R = GetObjectRec(id);
    if (R == nullptr || !(R->Flags & ievfVisible)) continue;
    if (ObjectsOnLayers() && R->Layer != layer) continue;
    if (selectableOnly && !(R->Flags & ievfSelectable)) continue;
    const TRect b = Ordered(TRect{R->X1, R->Y1, R->X2, R->Y2});
    // Angles are never skipped here, since their hit test uses their points, not X1..Y2.
    if (R->Kind != ievkAngle && visible.right > visible.left &&
        (b.right < visible.left || b.left > visible.right || b.bottom < visible.top || b.top > visible.bottom))
      continue;
    const double d = HitDistance(*R, x, y);
    if (d < best) {
      best = d;
      found = id;
    }
  }
  // distance receives the best distance even when the pick is then rejected.
  distance = best;
  // MaxPickDistance is in screen pixels and is turned into object units through the zoom: 5 pixels
  // at zoom 200 allow 2.5 units. A negative value sets no limit.
  if (found != IEV_ALL_OBJECTS && MaxPickDistance >= 0 && best > MaxPickDistance * 100.0 / std::max(Zoom(), 1e-9))
    return IEV_ALL_OBJECTS;
  return found;
}

// ---- grips ----

bool TImageLibVect::GripBox(TIEVObject& R, TRect& box) {
  // The view box keeps the object's corner order, so s.left can be greater than s.right.
  const TRect s = ScreenBox(R);
  const TRect visible = GetLayerViewRect(R.Layer);
  const TRect o = Ordered(s);
  // An object wholly outside its layer's view rectangle gets no grips; angles are exempt, as in
  // FindObjectAt.
  if (R.Kind != ievkAngle &&
      (o.right < visible.left || o.left >= visible.right || o.bottom < visible.top || o.top >= visible.bottom))
    return false;
  box = s;
  // An outline drawn centred on the box reaches half its pen beyond it; the
  // grips sit on its outer edge, as the object shows.
  const bool outlined = !IsLineLike(R.Kind) && R.Kind != ievkAngle && R.Kind != ievkPolyline && R.Kind != ievkBitmap;
  if (outlined && R.PenStyle != psClear) {
    const double z = std::min(ZoomX(), ZoomY()) / 100.0;
    // The pen width in screen pixels: when widths follow the zoom it is zoomed, kept at least 1
    // and rounded up. Zoom 150 and pen 3 give 5, so the box grows by 2.
    const int pw = FZoomObjectsWidth ? IECeil(std::max(z * R.PenWidth, 1.0)) : R.PenWidth;
    const int h = std::clamp(pw, 0, 1 << 20) / 2;
    // The growth takes the sign of each corner order, so the box widens outward even when X1 > X2:
    // left 50, right 10 and h 2 become 52 and 8.
    const int dx = s.left <= s.right ? h : -h, dy = s.top <= s.bottom ? h : -h;
    box = TRect{s.left - dx, s.top - dy, s.right + dx, s.bottom + dy};
  }
  return true;
}

bool TImageLibVect::InsideLabel(TIEVObject& R, int x, int y) {
  if (R.Kind != ievkLineLabel || R.LabelRect.right <= R.LabelRect.left) return false;
  // The label rectangle is kept in object coordinates, so the view point is converted before the
  // test; an empty label is never hit.
  const int px = ViewToObjX(x, R.Layer), py = ViewToObjY(y, R.Layer);
  const TRect& l = R.LabelRect;
  return px >= l.left && px <= l.right && py >= l.top && py <= l.bottom;
}

// The grip of a box under (x, y), tested in the order 1, 2, 4 .. 9 with a
// later hit winning; the sides and other corners only when asked.
TIEVGrip TImageLibVect::BoxGrip(const TRect& s, int x, int y, bool sides) const {
  const int g = GripSize;
  // Each grip is a square 2 * GripSize wide, centred on its point, with its right and bottom edges
  // excluded.
  auto on = [&](int gx, int gy) { return x >= gx - g && x < gx + g && y >= gy - g && y < gy + g; };
  const int mx = (s.left + s.right) / 2, my = (s.top + s.bottom) / 2;
  TIEVGrip grip = ievgNone;
  if (on(s.left, s.top)) grip = ievgCorner1;
  if (on(s.right, s.bottom)) grip = ievgCorner2;
  // Line-like objects stop here, so only their two ends are grips.
  if (!sides) return grip;
  if (on(s.right, s.top)) grip = ievgTopRight;
  if (on(s.left, s.bottom)) grip = ievgBottomLeft;
  // On a box too small for its grips to stay apart, the later tests win, so a side grip takes a
  // point over a corner.
  if (on(s.left, my)) grip = ievgLeft;
  if (on(s.right, my)) grip = ievgRight;
  if (on(mx, s.top)) grip = ievgTop;
  if (on(mx, s.bottom)) grip = ievgBottom;
  return grip;
}

bool TImageLibVect::TestGrips(TIEVObject& R, int x, int y, TIEVGrip& grip) {
  grip = ievgNone;
  TRect s;
  if (!GripBox(R, s)) return false;
  const int g = GripSize;
  // An object that cannot be sized is moved from any of its grips, an
  // angle's points too: they are grips wherever the centre grip is the only
  // other one.
  if (R.Kind == ievkAngle) {
    for (int i = 0; i < 3; ++i) {
      if (R.AnglePoints[i].x == UnsetPoint) continue;
      // Each set point is converted to view coordinates and tested with the same square as
      // BoxGrip; the first point under the mouse wins.
      const int vx = static_cast<int>(ObjToViewX(R.AnglePoints[i].x, R.Layer));
      const int vy = static_cast<int>(ObjToViewY(R.AnglePoints[i].y, R.Layer));
      if (x >= vx - g && x < vx + g && y >= vy - g && y < vy + g) {
        // A sizeable angle reports the point's own grip, ievgAnglePoint1 plus its index.
        grip = (R.Flags & ievfSizeable) ? static_cast<TIEVGrip>(ievgAnglePoint1 + i) : ievgBody;
        return true;
      }
    }
  }
  // Side grips are offered only to objects that are not line-like.
  grip = BoxGrip(s, x, y, !IsLineLike(R.Kind));
  // A point inside a line label's text box reports ievgCorner2, whatever box grip was found.
  if (InsideLabel(R, x, y)) grip = ievgCorner2;
  // The body counts only where no size grip is: the corners lie on the
  // outline too, and would otherwise never resize.
  if (grip == ievgNone) {
    const int mx = (s.left + s.right) / 2, my = (s.top + s.bottom) / 2;
    // With CenterGrip only the centre square moves the object; otherwise any point within
    // GripBodyDistance of the shape, as HitDistance measures it, does.
    if (CenterGrip ? (x >= mx - g && x < mx + g && y >= my - g && y < my + g)
                   : HitDistance(R, x, y) <= GripBodyDistance)
      grip = ievgBody;
  }
  // An angle moves as a whole from anywhere but its points.
  if (grip != ievgNone && (R.Kind == ievkAngle || !(R.Flags & ievfSizeable))) grip = ievgBody;
  return grip != ievgNone;
}

int TImageLibVect::HitGrip(int x, int y, TIEVGrip& grip) {
  // Selected objects are tried in selection order, and the first with a grip under the point wins.
  // The result is that object's index in the selection, not its id, or IEV_NO_OBJECT when none is
  // hit. With layers, only objects on the layer under the point are tried.
  grip = ievgNone;
  const int layer = GetLayerAt(x, y);
  for (int i = 0; i < SelObjectCount(); ++i) {
    TIEVObject* R = GetObjectRec(GetSelObject(i));
    if (R == nullptr || (ObjectsOnLayers() && R->Layer != layer)) continue;
    if (TestGrips(*R, x, y, grip)) return i;
  }
  // On a miss, grip is left at ievgNone for the caller.
  grip = ievgNone;
  return IEV_NO_OBJECT;
}

TCursor TImageLibVect::GripCursor(TIEVGrip grip) {
  switch (grip) {
    case ievgCorner1:
    case ievgCorner2: return kIECursorMoveNWSE;
    case ievgBody: return kIECursorMove;
    case ievgLeft:
    case ievgRight: return kIECursorMoveWE;
    case ievgTop:
    case ievgBottom: return kIECursorMoveNS;
    case ievgTopRight:
    case ievgBottomLeft:
    case ievgAnglePoint1:
    case ievgAnglePoint2:
    case ievgAnglePoint3: return kIECursorMoveNESW;
    // No grip gives cursor 0.
    default: return 0;
  }
}

void TImageLibVect::DrawGrip(TCanvas& canvas, int type, int x, int y) {
  // A grip image, when set, replaces the drawn grip. It also sets GripSize to half its larger
  // side, so hit testing follows the image's size from then on.
  if (FGripImage && FGripImage->Graphic() != nullptr && !FGripImage->Graphic()->Empty()) {
    TGraphic* g = FGripImage->Graphic();
    GripSize = std::max(g->Width(), g->Height()) / 2;
    canvas.Draw(x - g->Width() / 2, y - g->Height() / 2, g);
    return;
  }
  const int s = GripSize;
  canvas.Pen()->SetMode(pmCopy);
  // Grips are see-through (alpha 180) and smoothed, so the object under them
  // stays readable; without GDI+ the canvas draws them opaque.
  TIECanvas ie(&canvas, true, true);
  ie.Pen()->SetMode(pmCopy);
  ie.Pen()->SetStyle(psSolid);
  ie.Pen()->SetWidth(1);
  ie.Pen()->SetColor(GripPen);
  ie.Pen()->SetTransparency(180);
  ie.Brush()->SetStyle(bsSolid);
  ie.Brush()->SetColor(GripBrush);
  ie.Brush()->SetTransparency(180);
  // Type 1 is the centre grip, drawn as a diamond; other grips are squares when GripShape is 0 and
  // circles otherwise.
  if (type == 1) {
    ie.Polygon(std::vector<TPoint>{{x, y - s}, {x + s, y}, {x, y + s}, {x - s, y}});
  } else if (GripShape == 0) {
    ie.Rectangle(x - s, y - s, x + s, y + s);
  } else {
    ie.Ellipse(x - s, y - s, x + s, y + s);
  }
}

void TImageLibVect::DrawObjectGrips(TCanvas& canvas, TIEVObject& R) {
  // Objects with hidden grips, unselectable objects and those GripBox rejects as off view get no
  // grips.
  if (R.Flags & ievfHideGrips) return;
  if (!(R.Flags & ievfSelectable)) return;
  TRect s;
  if (!GripBox(R, s)) return;
  // An angle shows a grip on each set point and none on its box.
  if (R.Kind == ievkAngle) {
    for (const TPoint& p : R.AnglePoints)
      if (p.x != UnsetPoint)
        DrawGrip(canvas, 0, static_cast<int>(ObjToViewX(p.x, R.Layer)), static_cast<int>(ObjToViewY(p.y, R.Layer)));
    return;
  }
  const int mx = (s.left + s.right) / 2, my = (s.top + s.bottom) / 2;
  DrawGrip(canvas, 0, s.left, s.top);
  DrawGrip(canvas, 0, s.right, s.bottom);
  // Line-like objects get their two ends only, matching BoxGrip's sides flag.
  if (!IsLineLike(R.Kind)) {
    DrawGrip(canvas, 0, s.right, s.top);
    DrawGrip(canvas, 0, s.left, s.bottom);
    DrawGrip(canvas, 0, s.left, my);
    DrawGrip(canvas, 0, s.right, my);
    DrawGrip(canvas, 0, mx, s.top);
    DrawGrip(canvas, 0, mx, s.bottom);
  }
  if (CenterGrip) DrawGrip(canvas, 1, mx, my);
}

void TImageLibVect::DrawSelectionGrips(TCanvas& canvas) {
  // Selected ids that no longer resolve to a record are skipped.
  for (int i = 0; i < SelObjectCount(); ++i)
    if (TIEVObject* R = GetObjectRec(GetSelObject(i))) DrawObjectGrips(canvas, *R);
}

// ---- selection ----

void TImageLibVect::DeselectAllByUser(int except) {
  // The handlers run over a copy, so changes they make to FSelectedIds cannot disturb the loop.
  // The list is then emptied, the excepted id included, and callers add that id back.
  const std::vector<int32_t> was = FSelectedIds;
  for (int id : was)
    if (id != except) DoUserDeselectObject(id);
  FSelectedIds.clear();
}

void TImageLibVect::SelectAtPoint(TShiftState shift, int x, int y, bool defer) {
  double d = 0;
  // Only selectable objects are candidates.
  const int id = FindObjectAt(x, y, true, d);
  const bool withShift = shift.Contains(ssShift);
  // A click on empty space clears the selection unless Shift is held.
  if (id == IEV_ALL_OBJECTS) {
    if (!withShift) {
      DeselectAllByUser(IEV_NO_OBJECT);
      Update();
    }
    return;
  }
  const bool selected = IsSelObject(id);
  // With select-on-mouse-down, a press on an object that is already selected decides nothing yet;
  // FDeferredSelect records the pending choice.
  if (selected && SelectOnMouseDown() && defer) {
    FDeferredSelect = true;
    return;
  }
  // An unselected object replaces the selection, or joins it when Shift is held.
  if (!selected) {
    if (!withShift) DeselectAllByUser(IEV_NO_OBJECT);
    AddSelObject(id);
    DoUserSelectObject(id);
  } else if (withShift) {
    // A selected object clicked with Shift leaves the selection.
    DoUserDeselectObject(id);
    UnSelObject(id);
  } else {
    // A selected object clicked without Shift becomes the only selected one, and no select event
    // is raised for it again.
    DeselectAllByUser(id);
    AddSelObject(id);
  }
  Update();
}

void TImageLibVect::SelectInRect(int hobj, int left, int top, int right, int bottom) {
  std::vector<int> ids;
  // When hobj is IEV_ALL_OBJECTS every object in the drawing list is a candidate. Only objects
  // whose ordered box lies wholly inside left..right, top..bottom, in the same coordinates as
  // X1..Y2, are added. Unselectable and already selected ones are skipped, and no select event is
  // raised.
  if (hobj == IEV_ALL_OBJECTS)
    for (int i = 0; i < ObjectsCount(); ++i) ids.push_back(GetObjFromIndex(i));
  else
    ids.push_back(hobj);
  for (int id : ids) {
    TIEVObject* R = GetObjectRec(id);
    if (R == nullptr || !(R->Flags & ievfSelectable) || IsSelObject(id)) continue;
    const TRect b = Ordered(TRect{R->X1, R->Y1, R->X2, R->Y2});
    if (b.left >= left && b.right <= right && b.top >= top && b.bottom <= bottom) AddSelObjectSilent(id);
  }
}

void TImageLibVect::MoveObject(int hobj, int dx, int dy) {
  TIEVObject* R = GetObjectRec(hobj);
  if (R == nullptr) return;
  // A polyline follows its box without further work, since its points are mapped from PointsBase
  // onto the box.
  R->X1 += dx;
  R->X2 += dx;
  R->Y1 += dy;
  R->Y2 += dy;
  // Angle points are stored apart from the box, so each set point moves too; unset points stay
  // unset.
  if (R->Kind == ievkAngle)
    for (TPoint& p : R->AnglePoints)
      if (p.x != UnsetPoint) {
        p.x += dx;
        p.y += dy;
      }
}

void TImageLibVect::ResizeObjectByGrip(int hobj, int grip, bool keepAspect, int dx1, int dy1, int dx2, int dy2) {
  TIEVObject* R = GetObjectRec(hobj);
  if (R == nullptr) return;
  // Grip 1 moves X1 and Y1, grip 2 moves X2 and Y2, grips 4 and 5 the mixed corners, and grips 6
  // to 9 a single edge. dx1 and dy1 apply to the X1 and Y1 edges, dx2 and dy2 to the X2 and Y2
  // edges. Any other grip changes nothing.
  switch (grip) {
    case 1: R->X1 += dx1; R->Y1 += dy1; break;
    case 2: R->X2 += dx2; R->Y2 += dy2; break;
    case 4: R->X2 += dx2; R->Y1 += dy1; break;
    case 5: R->X1 += dx1; R->Y2 += dy2; break;
    case 6: R->X1 += dx1; break;
    case 7: R->X2 += dx2; break;
    case 8: R->Y1 += dy1; break;
    case 9: R->Y2 += dy2; break;
    default: return;
  }
  if (!keepAspect) return;
  // The aspect is that of DownRect, the box when the drag began, not that of the box just changed.
  const int64_t w0 = int64_t(R->DownRect.right) - R->DownRect.left, h0 = int64_t(R->DownRect.bottom) - R->DownRect.top;
  // Top and bottom grips derive the width from the new height, keeping X2 fixed for grip 8 and X1
  // for grip 9.
  if (grip == 8 || grip == 9) {
    const int64_t prod = (int64_t(R->Y2) - R->Y1) * w0;
    if (prod == 0 || h0 == 0) return;
    const int width = static_cast<int>(std::lround(double(prod) / double(h0)));
    if (grip == 8)
      R->X1 = R->X2 - width;
    else
      R->X2 = R->X1 + width;
  } else {
    // Every other grip derives the height from the new width. A DownRect 200 by 100 dragged to
    // width 300 gives height 150, set from Y2 upward for grips 1 and 4 and from Y1 downward
    // otherwise. A zero size in either box leaves the plain change.
    const int64_t prod = (int64_t(R->X2) - R->X1) * h0;
    if (prod == 0 || w0 == 0) return;
    const int height = static_cast<int>(std::lround(double(prod) / double(w0)));
    if (grip == 1 || grip == 4)
      R->Y1 = R->Y2 - height;
    else
      R->Y2 = R->Y1 + height;
  }
}

void TImageLibVect::FinishPolyline(int hobj) {
  TIEVObject* R = GetObjectRec(hobj);
  if (R == nullptr) return;
  // Mode 2 always closes the polyline. Mode 1 closes it only when the first and last points lie
  // within 4 units of each other on both axes. Other modes leave Closed as it is.
  if (PolylineCloseMode == 2) {
    R->Closed = true;
  } else if (PolylineCloseMode == 1 && R->PointCount() > 1) {
    const TPoint a = GetObjPolylinePoint(hobj, 0), b = GetObjPolylinePoint(hobj, R->PointCount() - 1);
    if (std::abs(a.x - b.x) <= 4 && std::abs(a.y - b.y) < 5) R->Closed = true;
  }
}

void TImageLibVect::FitPolylineBox(TIEVObject& R) {
  // The box shrinks to the points as drawn, and PointsBase to the same points as stored, so the
  // drawing stays in place and the factor between them is kept. With base 0..10 over box 0..20 and
  // points at x 2 and 8, the box becomes 4..16 and the base 2..8, still factor 2.
  const TRect base = R.PointsBase;
  const double sx = base.right == base.left ? 1.0 : double(int64_t(R.X2) - R.X1) / (int64_t(base.right) - base.left);
  const double sy = base.bottom == base.top ? 1.0 : double(int64_t(R.Y2) - R.Y1) / (int64_t(base.bottom) - base.top);
  TRect box{1000000, 1000000, -1000000, -1000000}, raw{1000000, 1000000, -1000000, -1000000};
  for (const TPoint& p : R.Points) {
    const int mx = R.X1 + static_cast<int>(std::lround((p.x - base.left) * sx));
    const int my = R.Y1 + static_cast<int>(std::lround((p.y - base.top) * sy));
    box = TRect{std::min(box.left, mx), std::min(box.top, my), std::max(box.right, mx), std::max(box.bottom, my)};
    raw = TRect{std::min(raw.left, p.x), std::min(raw.top, p.y), std::max(raw.right, p.x), std::max(raw.bottom, p.y)};
  }
  R.X1 = box.left;
  R.Y1 = box.top;
  R.X2 = box.right;
  R.Y2 = box.bottom;
  R.PointsBase = raw;
}

int TImageLibVect::HitPolylineVertex(int x, int y) {
  // Only a single selected polyline has vertices to pick. The first of its view points within 3
  // pixels on both axes wins, and -1 means none.
  if (SelObjectCount() != 1) return -1;
  TIEVObject* R = GetObjectRec(GetSelObject(0));
  if (R == nullptr || R->Kind != ievkPolyline) return -1;
  for (size_t i = 0; i < R->ViewPoints.size(); ++i)
    if (std::abs(R->ViewPoints[i].x - x) <= 3 && std::abs(R->ViewPoints[i].y - y) <= 3) return static_cast<int>(i);
  return -1;
}

int TImageLibVect::HitPolylineSegment(int x, int y) {
  if (SelObjectCount() != 1) return -1;
  TIEVObject* R = GetObjectRec(GetSelObject(0));
  if (R == nullptr || R->Kind != ievkPolyline) return -1;
  const auto& v = R->ViewPoints;
  const int n = static_cast<int>(v.size());
  for (int i = 0; i < n; ++i) {
    // The segment after the last point wraps to the first only for a closed polyline of three or
    // more points; the result is the index of the segment's first point.
    const int j = i + 1 < n ? i + 1 : (R->Closed && n > 2 ? 0 : -1);
    if (j < 0) break;
    // A segment counts when the point is within 1.5 pixels of it.
    if (SegmentDistance(x, y, v[size_t(i)].x, v[size_t(i)].y, v[size_t(j)].x, v[size_t(j)].y) < 1.5) return i;
  }
  return -1;
}

// ---- rubber bands ----

namespace {

void UseRubberPen(TCanvas& canvas, TPen& pen) {
  canvas.Pen()->SetColor(pen.Color());
  canvas.Pen()->SetWidth(pen.Width());
  canvas.Pen()->SetStyle(pen.Style());
  canvas.Pen()->SetMode(pen.Mode());
  // A clear brush keeps the box and ellipse bands as outlines.
  canvas.Brush()->SetStyle(bsClear);
}

}  // namespace

void TImageLibVect::DrawRubberLine(bool erase) {
  TCanvas* c = ShownCanvas();
  if (c == nullptr) return;
  // With a pen mode other than pmNot, a band is erased by invalidating its rectangle so the view
  // repaints under it. The rectangle is widened by 1 pixel on the left and top and by 2 on the
  // right and bottom, whose edges are exclusive. With pmNot, drawing the band again inverts it
  // away.
  if (FRubberPen.Mode() != pmNot && erase) {
    const TRect r = Ordered(TRect{FDownPoint.x, FDownPoint.y, FRubberEnd.x, FRubberEnd.y});
    InvalidateRectDirty(TRect{r.left - 1, r.top - 1, r.right + 2, r.bottom + 2});
    return;
  }
  UseRubberPen(*c, FRubberPen);
  c->MoveTo(FDownPoint.x, FDownPoint.y);
  c->LineTo(FRubberEnd.x, FRubberEnd.y);
  // FRubberShape records which band is on screen; a draw made while the overlay is being painted
  // leaves it alone.
  if (!FPaintingOverlay) FRubberShape = erase ? ievrNone : ievrLine;
}

void TImageLibVect::DrawRubberBox(bool erase) {
  TCanvas* c = ShownCanvas();
  if (c == nullptr) return;
  if (FRubberPen.Mode() != pmNot && erase) {
    // The line's rectangle from FDownPoint to FRubberEnd covers the box as well.
    DrawRubberLine(true);
    return;
  }
  UseRubberPen(*c, FRubberPen);
  c->Polyline(std::vector<TPoint>{{FDownPoint.x, FDownPoint.y},
                                  {FRubberEnd.x, FDownPoint.y},
                                  {FRubberEnd.x, FRubberEnd.y},
                                  {FDownPoint.x, FRubberEnd.y},
                                  {FDownPoint.x, FDownPoint.y}});
  if (!FPaintingOverlay) FRubberShape = erase ? ievrNone : ievrBox;
}

void TImageLibVect::DrawRubberEllipse(bool erase) {
  TCanvas* c = ShownCanvas();
  if (c == nullptr) return;
  if (FRubberPen.Mode() != pmNot && erase) {
    // The line's rectangle also covers the ellipse inscribed in it.
    DrawRubberLine(true);
    return;
  }
  UseRubberPen(*c, FRubberPen);
  const TRect r = Ordered(TRect{FDownPoint.x, FDownPoint.y, FRubberEnd.x, FRubberEnd.y});
  // Ellipse leaves out the right and bottom edges, so 1 is added to reach FRubberEnd.
  c->Ellipse(r.left, r.top, r.right + 1, r.bottom + 1);
  if (!FPaintingOverlay) FRubberShape = erase ? ievrNone : ievrEllipse;
}

void TImageLibVect::DrawRubberRuler() {
  TCanvas* c = ShownCanvas();
  if (c == nullptr) return;
  TIECanvas ie(c, false, false);
  TIEVObject* d = GetObjectRec(IEV_DEFAULT_OBJECT);
  // The ruler band uses the default object's font, type, pen and unit, drawn in view coordinates
  // scaled by the zoom.
  DrawRuler(ie, d, FDownPoint.x, FDownPoint.y, FRubberEnd.x, FRubberEnd.y, d->Font.get(), Zoom() / 100.0,
            Zoom() / 100.0, d->RulerType, d->PenWidth, d->PenColor, d->RulerUnit, -1);
  FRubberShape = ievrRuler;
}

void TImageLibVect::DrawRubberAngle() {
  TCanvas* c = ShownCanvas();
  TIEVObject* R = GetObjectRec(FAngleInProgress);
  if (c == nullptr || R == nullptr) return;
  TPoint pts[3] = {R->AnglePoints[0], R->AnglePoints[1], R->AnglePoints[2]};
  // Only the first unset point is replaced, by the mouse position in object coordinates, so the
  // band shows the angle's next point following the mouse.
  for (TPoint& p : pts)
    if (p.x == UnsetPoint) {
      p = TPoint{ViewToObjX(FRubberEnd.x, R->Layer), ViewToObjY(FRubberEnd.y, R->Layer)};
      break;
    }
  TIECanvas ie(c, false, false);
  // The factors here are 100 / zoom, the inverse of the ruler's zoom / 100.
  DrawAngle(ie, R, pts, R->Layer, R->Font.get(), 100.0 / std::max(Zoom(), 1e-9), 100.0 / std::max(Zoom(), 1e-9), 1,
            true, R->PenWidth, R->PenColor);
  FRubberShape = ievrAngle;
}

// The band of a shape drawn or (pmNot drawn again) taken away; rulers and
// angles are drawn over a fresh paint and need no erasing.
void TImageLibVect::DrawRubber(TIEVRubberShape shape, bool erase) {
  switch (shape) {
    case ievrLine: DrawRubberLine(erase); break;
    case ievrBox: DrawRubberBox(erase); break;
    case ievrEllipse: DrawRubberEllipse(erase); break;
    case ievrRuler:
      if (!erase) DrawRubberRuler();
      break;
    case ievrAngle:
      if (!erase) DrawRubberAngle();
      break;
    default: break;
  }
}

// ---- the measure hint ----

// After the view painted: the hint again where it was, over fresh pixels.
void TImageLibVect::RepaintMeasureHint() {
  // Nothing is redrawn when no hint is shown or painting is locked. Otherwise the saved bitmap is
  // shrunk to 1 by 1, which marks it empty, and HintBox draws the hint again at its last place
  // with its last text.
  if (!FHintShown || !FHintSaved || PaintLockCount() != 0) return;
  FHintSaved->SetSize(1, 1);
  FHintRect = HintBox(Canvas(), FHintPos.x, FHintPos.y, ClientWidth(), ClientHeight(), FHintSaved.get(), FHintText);
}

void TImageLibVect::EraseMeasureHint() {
  // A saved bitmap under 2 pixels wide holds nothing to restore; otherwise it is drawn back at
  // FHintRect and then marked empty.
  if (!FMeasureHintEnabled || !FHintSaved || FHintSaved->Width() < 2) return;
  if (TCanvas* c = ShownCanvas()) c->Draw(FHintRect.left, FHintRect.top, FHintSaved.get());
  FHintSaved->SetSize(1, 1);
  FHintShown = false;
}

void TImageLibVect::DrawMeasureHint(int x, int y) {
  if (!FMeasureHintEnabled) return;
  // UnsetPoint keeps the hint's last position on that axis; negative positions are held at 0.
  if (x == UnsetPoint) x = FHintPos.x;
  if (y == UnsetPoint) y = FHintPos.y;
  x = std::max(x, 0);
  y = std::max(y, 0);
  double value = 0;
  const TIEMouseInteractVt mode = MouseInteractVt();
  const double perPixel = 100.0 / std::max(Zoom(), 1e-9);
  // Depending on the interaction mode, the value is the selection's area, its length, or the
  // distance from the press point.
  if (mode.Contains(miArea)) {
    value = GetSelectionArea();
  } else if (mode.Contains(miLineLen)) {
    value = SelectionLength();
  } else {
    // Both offsets count the pixels they span, so a click measures one pixel
    // each way and a drag measures the same length in either direction.
    const double fx = UnitFactorX() * perPixel, fy = UnitFactorY() * perPixel;
    const double dx = (std::abs(x - FDownPoint.x) + 1) * fx, dy = (std::abs(y - FDownPoint.y) + 1) * fy;
    // At zoom 200 and unit factor 1, a drag of 9 pixels to the right gives dx = 10 * 0.5 = 5 and
    // dy = 0.5, so about 5.02.
    value = std::sqrt(dx * dx + dy * dy);
  }
  // A zero result shows the last measure again instead.
  if (value == 0) value = FLastMeasure;
  FLastMeasure = value;
  std::string text = FloatToStrF(value, ffFixed, FloatPrecision(), FloatDigits()) + " " + IEUnitName(MUnit());
  if (mode.Contains(miArea)) text += "\xB2";
  if (OnMeasureHint) OnMeasureHint(this, text, value);
  // OnPresentMeasure receives 0 for an area and 1 for any other measure.
  if (OnPresentMeasure) OnPresentMeasure(this, text, value, mode.Contains(miArea) ? 0 : 1);
  FHintText = text;
  if (!FHintSaved) FHintSaved = std::make_unique<TBitmap>();
  FHintRect = HintBox(ShownCanvas(), x, y, ClientWidth(), ClientHeight(), FHintSaved.get(), text);
  FHintPos = TPoint{x, y};
  // The hint counts as shown only when a canvas was there to draw it.
  FHintShown = ShownCanvas() != nullptr;
}

double TImageLibVect::SelectionLength() {
  // Points whose x is kIEPolygonSeparator split the polygon into parts. Each part's length runs
  // through its points, with both axes scaled by the unit factors.
  const auto& pts = Polygon().Points;
  double len = 0;
  size_t first = 0;
  auto seg = [&](const TPoint& a, const TPoint& b) {
    len += std::sqrt(std::pow(std::abs(double(b.x) - a.x) * UnitFactorX(), 2) +
                     std::pow((double(b.y) - a.y) * UnitFactorY(), 2));
  };
  if (pts.size() >= 2) {
    for (size_t i = 0; i + 1 < pts.size(); ++i) {
      if (pts[i].x == kIEPolygonSeparator) continue;
      // At the end of a part, the edge back to its first point closes it, and the next part starts
      // after the separator.
      if (pts[i + 1].x == kIEPolygonSeparator) {
        seg(pts[i], pts[first]);
        first = i + 2;
        continue;
      }
      seg(pts[i], pts[i + 1]);
    }
    // The last part is closed only once the selection is finished and has more than two points.
    if (!SelectionBuilding() && pts.size() > 2 && first < pts.size() && pts.back().x != kIEPolygonSeparator)
      seg(pts.back(), pts[first]);
  }
  // While the selection is being built and MeasureToMouse is set, the edge from the last point to
  // the mouse counts too. A finished triangle (0,0), (3,0), (3,4) at unit factor 1 measures 3 + 4
  // + 5 = 12.
  if (SelectionBuilding() && MeasureToMouse && !pts.empty() && pts.back().x != kIEPolygonSeparator) {
    const int layer = GetLayerAt(FLastMousePoint.x, FLastMousePoint.y);
    seg(pts.back(), TPoint{ViewToObjX(FLastMousePoint.x, layer), ViewToObjY(FLastMousePoint.y, layer)});
  }
  return len;
}

double TImageLibVect::GetSelectionArea() {
  const double c = UnitFactorX() * UnitFactorY();
  const auto& pts = Polygon().Points;
  // With more than two points, the area is the shoelace sum over each part, with each part closed
  // back to its first point. The parts are added with their signs before the absolute value is
  // taken.
  if (pts.size() > 2) {
    double s = 0;
    size_t first = 0;
    for (size_t i = 0; i < pts.size(); ++i) {
      if (pts[i].x == kIEPolygonSeparator) {
        first = i + 1;
        continue;
      }
      const bool last = i + 1 == pts.size() || pts[i + 1].x == kIEPolygonSeparator;
      const TPoint& n = last ? pts[first] : pts[i + 1];
      // Each edge adds (xi - xn) * (yn + yi). For the square (0,0), (2,0), (2,2), (0,2), only the
      // edge from (2,2) to (0,2) adds anything, 8, so the area is 8 / 2 = 4.
      s += c * (double(pts[i].x) - n.x) * (double(n.y) + pts[i].y);
    }
    return std::abs(s / 2);
  }
  // Otherwise a 1-bit selection mask is counted pixel by pixel within its bounds, each pixel worth
  // the product of the unit factors. No mask, an empty one or another depth gives 0.
  TIEMask* mask = SelectionMask();
  if (mask == nullptr || mask->IsEmpty() || mask->BitsPerPixel() != 1) return 0;
  int64_t set = 0;
  for (int y = mask->Y1(); y <= mask->Y2(); ++y)
    for (int x = mask->X1(); x <= mask->X2(); ++x)
      if (mask->IsPointSelected(x, y)) ++set;
  return c * double(set);
}

