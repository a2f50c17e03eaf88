// Mouse editing of the vector view: picking objects, their grips, the
// selection, moving and resizing, rubber bands while objects are drawn, the
// measure hint, and the creation of new objects by the mouse.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_canvas.h"
#include "imaging/extras/textedit/ie_edit.h"
#include "imaging/extras/textedit/text_control.h"
#include "imaging/extras/vector/image_lib_vect.h"
#include "imaging/views/image_view_layer.h"
#include "platform/graphics/graphics_bitmap.h"
#include "platform/graphics/graphics_picture.h"

namespace {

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
    return std::min(std::min(px - l, r - px), std::min(py - t, b - py));
  }
  const double dx = std::max({l - px, 0.0, px - r}), dy = std::max({t - py, 0.0, py - b});
  return std::hypot(dx, dy);
}

// Distance to the outline of the ellipse inscribed in the box, measured along
// the ray from its centre; 0 inside when filled.
double EllipseDistance(double px, double py, double l, double t, double r, double b, bool filled) {
  const double cx = (l + r) / 2, cy = (t + b) / 2, a = std::max((r - l) / 2, 0.5), c = std::max((b - t) / 2, 0.5);
  const double dx = px - cx, dy = py - cy;
  const double k = std::sqrt((dx / a) * (dx / a) + (dy / c) * (dy / c));
  if (k <= 1 && filled) return 0;
  const double d = std::hypot(dx, dy);
  if (k == 0) return std::min(a, c);
  return std::abs(d - d / k);
}

bool InsidePolygon(const std::vector<TPoint>& pts, double x, double y) {
  bool in = false;
  for (size_t i = 0, j = pts.size() - 1; i < pts.size(); j = i++) {
    const double xi = pts[i].x, yi = pts[i].y, xj = pts[j].x, yj = pts[j].y;
    if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
  }
  return in;
}

uint16_t ShiftBits(TShiftState shift) {
  uint16_t bits = 0;
  for (TShiftStateItem item : {ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble})
    if (shift.Contains(item)) bits = static_cast<uint16_t>(bits | (1u << item));
  return bits;
}

bool IsLineLike(TIEVKind k) { return k == ievkLine || k == ievkRuler || k == ievkLineLabel; }

TRect Ordered(const TRect& r) {
  return TRect{std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
               std::max(r.top, r.bottom)};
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

// The object a press starts in a mouse mode that puts one with a drag, the
// first listed mode winning; 0 for modes that put points (angles, polylines)
// or none.
int DraggedObjectKind(const TIEMouseInteractVt& m) {
  static constexpr struct {
    TIEMouseInteractVtItems Mode;
    TIEVKind Kind;
  } kDragged[] = {
      {miPutLine, ievkLine},     {miDragLen, ievkLine},     {miPutLineLabel, ievkLineLabel},
      {miPutRuler, ievkRuler},   {miPutBox, ievkBox},       {miPutEllipse, ievkEllipse},
      {miPutBitmap, ievkBitmap}, {miPutText, ievkText},     {miPutMemo, ievkMemo},
      {miPutExtendedObject, ievkExtended},
  };
  for (const auto& d : kDragged)
    if (m.Contains(d.Mode)) return d.Kind;
  return 0;
}

}  // namespace


// ---- coordinates ----

TCanvas* TImageLibVect::ShownCanvas() { return Parent() != nullptr ? Canvas() : nullptr; }

int TImageLibVect::GetLayerAt(int x, int y) {
  if (!ObjectsOnLayers()) return 0;
  return std::max(0, LayerAt(x, y, false));
}

TPoint TImageLibVect::ClampToLayer(int x, int y, int layer) {
  const TRect r = GetLayerViewRect(layer);
  if (r.right <= r.left || r.bottom <= r.top) return TPoint{x, y};
  return TPoint{std::clamp(x, r.left, r.right - 1), std::clamp(y, r.top, r.bottom - 1)};
}

// The point "to" moved onto the nearest horizontal, vertical or diagonal
// direction from "from".
TPoint TImageLibVect::SnapFrom(TPoint from, TPoint to) const {
  const int dx = to.x - from.x, dy = to.y - from.y;
  const double a = std::atan2(double(dy), double(dx));
  const double step = M_PI / 4;
  const double s = std::round(a / step) * step;
  const double len = std::hypot(double(dx), double(dy));
  if (std::abs(std::cos(s)) < 1e-9) return TPoint{from.x, to.y};
  if (std::abs(std::sin(s)) < 1e-9) return TPoint{to.x, from.y};
  const int d = static_cast<int>(std::lround(len / std::sqrt(2.0)));
  return TPoint{from.x + (dx < 0 ? -d : d), from.y + (dy < 0 ? -d : d)};
}

TRect TImageLibVect::ScreenBox(TIEVObject& r) {
  const int layer = r.Layer;
  return TRect{static_cast<int>(std::clamp<int64_t>(ObjToViewX(r.X1, layer), -(1 << 30), 1 << 30)),
               static_cast<int>(std::clamp<int64_t>(ObjToViewY(r.Y1, layer), -(1 << 30), 1 << 30)),
               static_cast<int>(std::clamp<int64_t>(ObjToViewX(r.X2, layer), -(1 << 30), 1 << 30)),
               static_cast<int>(std::clamp<int64_t>(ObjToViewY(r.Y2, layer), -(1 << 30), 1 << 30))};
}

// ---- picking ----

double TImageLibVect::HitDistance(TIEVObject& R, int x, int y) {
  const double px = ViewToObjX(x, R.Layer), py = ViewToObjY(y, R.Layer);
  const double w = R.PenWidth;
  const bool filled = R.BrushStyle != bsClear || HitInsideUnfilled;
  const TRect b = Ordered(TRect{R.X1, R.Y1, R.X2, R.Y2});
  auto outline = [&](double d) { return std::max(0.0, d - (w > 1 ? w / 2 : 0)); };
  switch (R.Kind) {
    case ievkLine:
    case ievkRuler: return outline(SegmentDistance(px, py, R.X1, R.Y1, R.X2, R.Y2));
    case ievkLineLabel: {
      const double d = outline(SegmentDistance(px, py, R.X1, R.Y1, R.X2, R.Y2));
      const TRect l = R.LabelRect;
      if (l.right > l.left) {
        // The painter keeps the label box in image coordinates, like the point here.
        const double ld = BoxDistance(px, py, l.left, l.top, l.right, l.bottom, true);
        return std::min(d, ld);
      }
      return d;
    }
    case ievkBox: return outline(BoxDistance(px, py, b.left, b.top, b.right, b.bottom, filled));
    case ievkEllipse: return outline(EllipseDistance(px, py, b.left, b.top, b.right, b.bottom, filled));
    case ievkArc: return outline(EllipseDistance(px, py, b.left, b.top, b.right, b.bottom, false));
    case ievkBitmap: {
      const double d = BoxDistance(px, py, b.left, b.top, b.right, b.bottom, true);
      if (d != 0 || !BitmapAlphaHitTest) return d;
      TIEBitmap* bmp = GetBitmapAt(R.BitmapIndex);
      if (bmp == nullptr || !bmp->HasAlphaChannel() || bmp->Width() <= 0 || bmp->Height() <= 0) return d;
      // A box of no width or height maps with factor 1, as the drawing does.
      const double fx = b.right > b.left ? double(b.right - b.left) / bmp->Width() : 1.0;
      const double fy = b.bottom > b.top ? double(b.bottom - b.top) / bmp->Height() : 1.0;
      const int bx = std::clamp(static_cast<int>(std::lround((px - b.left) / fx)), 0, bmp->Width() - 1);
      const int by = std::clamp(static_cast<int>(std::lround((py - b.top) / fy)), 0, bmp->Height() - 1);
      return bmp->AlphaChannel()->GetPixel8(bx, by) != 0 ? 0 : 1000;
    }
    case ievkText:
    case ievkMemo:
    case ievkExtended: return BoxDistance(px, py, b.left, b.top, b.right, b.bottom, true);
    case ievkPolyline: {
      const int n = R.PointCount();
      if (n == 0) return 2147483647.0;
      std::vector<TPoint> pts(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) {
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
      if (R.Closed && filled && n > 2 && InsidePolygon(pts, px, py)) return 0;
      double best = n == 1 ? std::hypot(px - pts[0].x, py - pts[0].y) : 1e300;
      for (int i = 0; i + 1 < n; ++i)
        best = std::min(best, SegmentDistance(px, py, pts[size_t(i)].x, pts[size_t(i)].y, pts[size_t(i + 1)].x,
                                              pts[size_t(i + 1)].y));
      if (R.Closed && n > 2)
        best = std::min(best, SegmentDistance(px, py, pts.back().x, pts.back().y, pts[0].x, pts[0].y));
      return std::max(0.0, best - w);
    }
    case ievkAngle: {
      const int n = GetAnglePointCount(R.AnglePoints);
      if (n == 0) return 2147483647.0;
      double best = std::hypot(px - R.AnglePoints[0].x, py - R.AnglePoints[0].y);
      for (int i = 0; i + 1 < n; ++i)
        best = std::min(best, SegmentDistance(px, py, R.AnglePoints[i].x, R.AnglePoints[i].y, R.AnglePoints[i + 1].x,
                                              R.AnglePoints[i + 1].y));
      return best;
    }
    default: return 2147483647.0;
  }
}

int TImageLibVect::FindObjectAt(int x, int y, bool selectableOnly, double& distance) {
  const int layer = GetLayerAt(x, y);
  double best = 2147483647.0;
  int found = IEV_ALL_OBJECTS;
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
    if (R->Kind != ievkAngle && visible.right > visible.left &&
        (b.right < visible.left || b.left > visible.right || b.bottom < visible.top || b.top > visible.bottom))
      continue;
    const double d = HitDistance(*R, x, y);
    if (d < best) {
      best = d;
      found = id;
    }
  }
  distance = best;
  if (found != IEV_ALL_OBJECTS && MaxPickDistance >= 0 && best > MaxPickDistance * 100.0 / std::max(Zoom(), 1e-9))
    return IEV_ALL_OBJECTS;
  return found;
}

// ---- grips ----

bool TImageLibVect::TestGrips(TIEVObject& R, int x, int y, int& grip) {
  const TRect s = ScreenBox(R);
  const int g = GripSize;
  auto on = [&](int gx, int gy) { return x >= gx - g && x < gx + g && y >= gy - g && y < gy + g; };
  grip = 0;
  if (R.Kind == ievkAngle) {
    for (int i = 0; i < 3; ++i) {
      if (R.AnglePoints[i].x == kIEVUnsetPoint) continue;
      const int vx = static_cast<int>(ObjToViewX(R.AnglePoints[i].x, R.Layer));
      const int vy = static_cast<int>(ObjToViewY(R.AnglePoints[i].y, R.Layer));
      if (on(vx, vy)) {
        grip = 10 + i;
        return true;
      }
    }
    if (HitDistance(R, x, y) <= GripBodyDistance) grip = 3;
    return grip != 0;
  }
  const int mx = (s.left + s.right) / 2, my = (s.top + s.bottom) / 2;
  if (on(s.left, s.top)) grip = 1;
  if (on(s.right, s.bottom)) grip = 2;
  if (!IsLineLike(R.Kind)) {
    if (on(s.right, s.top)) grip = 4;
    if (on(s.left, s.bottom)) grip = 5;
    if (on(s.left, my)) grip = 6;
    if (on(s.right, my)) grip = 7;
    if (on(mx, s.top)) grip = 8;
    if (on(mx, s.bottom)) grip = 9;
  }
  // The body counts only where no size grip is: the corners lie on the
  // outline too, and would otherwise never resize.
  if (grip == 0) {
    if (CenterGrip) {
      if (on(mx, my)) grip = 3;
    } else if (HitDistance(R, x, y) <= GripBodyDistance) {
      grip = 3;
    }
  }
  if (grip != 0 && !(R.Flags & ievfSizeable)) grip = 3;
  return grip != 0;
}

int TImageLibVect::HitGrip(int x, int y, int& grip) {
  grip = 0;
  const int layer = GetLayerAt(x, y);
  for (int i = 0; i < SelObjectCount(); ++i) {
    TIEVObject* R = GetObjectRec(GetSelObject(i));
    if (R == nullptr || (ObjectsOnLayers() && R->Layer != layer)) continue;
    if (TestGrips(*R, x, y, grip)) return i;
  }
  grip = 0;
  return IEV_NO_OBJECT;
}

TCursor TImageLibVect::GripCursor(int grip) {
  switch (grip) {
    case 1:
    case 2: return kIECursorMoveNWSE;
    case 3: return kIECursorMove;
    case 6:
    case 7: return kIECursorMoveWE;
    case 8:
    case 9: return kIECursorMoveNS;
    case 4:
    case 5:
    case 10:
    case 11:
    case 12: return kIECursorMoveNESW;
    default: return 0;
  }
}

void TImageLibVect::DrawGrip(TCanvas& canvas, int type, int x, int y) {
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
  if (type == 1) {
    ie.Polygon(std::vector<TPoint>{{x, y - s}, {x + s, y}, {x, y + s}, {x - s, y}});
  } else if (GripShape == 0) {
    ie.Rectangle(x - s, y - s, x + s, y + s);
  } else {
    ie.Ellipse(x - s, y - s, x + s, y + s);
  }
}

void TImageLibVect::DrawObjectGrips(TCanvas& canvas, TIEVObject& R) {
  if (R.Flags & ievfHideGrips) return;
  if (!(R.Flags & ievfSelectable)) return;
  const TRect s = ScreenBox(R);
  if (R.Kind == ievkAngle) {
    for (const TPoint& p : R.AnglePoints)
      if (p.x != kIEVUnsetPoint)
        DrawGrip(canvas, 0, static_cast<int>(ObjToViewX(p.x, R.Layer)), static_cast<int>(ObjToViewY(p.y, R.Layer)));
    return;
  }
  const int mx = (s.left + s.right) / 2, my = (s.top + s.bottom) / 2;
  DrawGrip(canvas, 0, s.left, s.top);
  DrawGrip(canvas, 0, s.right, s.bottom);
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
  for (int i = 0; i < SelObjectCount(); ++i)
    if (TIEVObject* R = GetObjectRec(GetSelObject(i))) DrawObjectGrips(canvas, *R);
}

// ---- selection ----

void TImageLibVect::DeselectAllByUser(int except) {
  const std::vector<int32_t> was = FSelectedIds;
  for (int id : was)
    if (id != except) DoUserDeselectObject(id);
  FSelectedIds.clear();
}

void TImageLibVect::SelectAtPoint(TShiftState shift, int x, int y, bool defer) {
  double d = 0;
  const int id = FindObjectAt(x, y, true, d);
  const bool withShift = shift.Contains(ssShift);
  if (id == IEV_ALL_OBJECTS) {
    if (!withShift) {
      DeselectAllByUser(IEV_NO_OBJECT);
      Update();
    }
    return;
  }
  const bool selected = IsSelObject(id);
  if (selected && SelectOnMouseDown() && defer) {
    FDeferredSelect = true;
    return;
  }
  if (!selected) {
    if (!withShift) DeselectAllByUser(IEV_NO_OBJECT);
    AddSelObject(id);
    DoUserSelectObject(id);
  } else if (withShift) {
    DoUserDeselectObject(id);
    UnSelObject(id);
  } else {
    DeselectAllByUser(id);
    AddSelObject(id);
  }
  Update();
}

void TImageLibVect::SelectInRect(int hobj, int left, int top, int right, int bottom) {
  std::vector<int> ids;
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
  R->X1 += dx;
  R->X2 += dx;
  R->Y1 += dy;
  R->Y2 += dy;
  if (R->Kind == ievkAngle)
    for (TPoint& p : R->AnglePoints)
      if (p.x != kIEVUnsetPoint) {
        p.x += dx;
        p.y += dy;
      }
}

void TImageLibVect::ResizeObjectByGrip(int hobj, int grip, bool keepAspect, int dx1, int dy1, int dx2, int dy2) {
  TIEVObject* R = GetObjectRec(hobj);
  if (R == nullptr) return;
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
  const int64_t w0 = int64_t(R->DownRect.right) - R->DownRect.left, h0 = int64_t(R->DownRect.bottom) - R->DownRect.top;
  if (grip == 8 || grip == 9) {
    const int64_t prod = (int64_t(R->Y2) - R->Y1) * w0;
    if (prod == 0 || h0 == 0) return;
    const int width = static_cast<int>(std::lround(double(prod) / double(h0)));
    if (grip == 8)
      R->X1 = R->X2 - width;
    else
      R->X2 = R->X1 + width;
  } else {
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
  if (PolylineCloseMode == 2) {
    R->Closed = true;
  } else if (PolylineCloseMode == 1 && R->PointCount() > 1) {
    const TPoint a = GetObjPolylinePoint(hobj, 0), b = GetObjPolylinePoint(hobj, R->PointCount() - 1);
    if (std::abs(a.x - b.x) <= 4 && std::abs(a.y - b.y) < 5) R->Closed = true;
  }
}

void TImageLibVect::FitPolylineBox(TIEVObject& R) {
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
    const int j = i + 1 < n ? i + 1 : (R->Closed && n > 2 ? 0 : -1);
    if (j < 0) break;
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
  canvas.Brush()->SetStyle(bsClear);
}

}  // namespace

void TImageLibVect::DrawRubberLine(bool erase) {
  TCanvas* c = ShownCanvas();
  if (c == nullptr) return;
  if (FRubberPen.Mode() != pmNot && erase) {
    const TRect r = Ordered(TRect{FDownPoint.x, FDownPoint.y, FRubberEnd.x, FRubberEnd.y});
    InvalidateRectDirty(TRect{r.left - 1, r.top - 1, r.right + 2, r.bottom + 2});
    return;
  }
  UseRubberPen(*c, FRubberPen);
  c->MoveTo(FDownPoint.x, FDownPoint.y);
  c->LineTo(FRubberEnd.x, FRubberEnd.y);
  if (!FPaintingOverlay) FRubberShape = erase ? 0 : 1;
}

void TImageLibVect::DrawRubberBox(bool erase) {
  TCanvas* c = ShownCanvas();
  if (c == nullptr) return;
  if (FRubberPen.Mode() != pmNot && erase) {
    DrawRubberLine(true);
    return;
  }
  UseRubberPen(*c, FRubberPen);
  c->Polyline(std::vector<TPoint>{{FDownPoint.x, FDownPoint.y},
                                  {FRubberEnd.x, FDownPoint.y},
                                  {FRubberEnd.x, FRubberEnd.y},
                                  {FDownPoint.x, FRubberEnd.y},
                                  {FDownPoint.x, FDownPoint.y}});
  if (!FPaintingOverlay) FRubberShape = erase ? 0 : 2;
}

void TImageLibVect::DrawRubberEllipse(bool erase) {
  TCanvas* c = ShownCanvas();
  if (c == nullptr) return;
  if (FRubberPen.Mode() != pmNot && erase) {
    DrawRubberLine(true);
    return;
  }
  UseRubberPen(*c, FRubberPen);
  const TRect r = Ordered(TRect{FDownPoint.x, FDownPoint.y, FRubberEnd.x, FRubberEnd.y});
  c->Ellipse(r.left, r.top, r.right + 1, r.bottom + 1);
  if (!FPaintingOverlay) FRubberShape = erase ? 0 : 3;
}

void TImageLibVect::DrawRubberRuler() {
  TCanvas* c = ShownCanvas();
  if (c == nullptr) return;
  TIECanvas ie(c, false, false);
  TIEVObject* d = GetObjectRec(IEV_DEFAULT_OBJECT);
  DrawRuler(ie, d, FDownPoint.x, FDownPoint.y, FRubberEnd.x, FRubberEnd.y, d->Font.get(), Zoom() / 100.0,
            Zoom() / 100.0, d->RulerType, d->PenWidth, d->PenColor, d->RulerUnit, -1);
  FRubberShape = 4;
}

void TImageLibVect::DrawRubberAngle() {
  TCanvas* c = ShownCanvas();
  TIEVObject* R = GetObjectRec(FAngleInProgress);
  if (c == nullptr || R == nullptr) return;
  TPoint pts[3] = {R->AnglePoints[0], R->AnglePoints[1], R->AnglePoints[2]};
  for (TPoint& p : pts)
    if (p.x == kIEVUnsetPoint) {
      p = TPoint{ViewToObjX(FRubberEnd.x, R->Layer), ViewToObjY(FRubberEnd.y, R->Layer)};
      break;
    }
  TIECanvas ie(c, false, false);
  DrawAngle(ie, R, pts, R->Layer, R->Font.get(), 100.0 / std::max(Zoom(), 1e-9), 100.0 / std::max(Zoom(), 1e-9), 1,
            true, R->PenWidth, R->PenColor);
  FRubberShape = 5;
}

// ---- the measure hint ----

void TImageLibVect::EraseMeasureHint() {
  if (!FMeasureHintEnabled || !FHintSaved || FHintSaved->Width() < 2) return;
  if (TCanvas* c = ShownCanvas()) c->Draw(FHintRect.left, FHintRect.top, FHintSaved.get());
  FHintSaved->SetSize(1, 1);
  FHintShown = false;
}

void TImageLibVect::DrawMeasureHint(int x, int y) {
  if (!FMeasureHintEnabled) return;
  if (x == kIEVUnsetPoint) x = FHintPos.x;
  if (y == kIEVUnsetPoint) y = FHintPos.y;
  x = std::max(x, 0);
  y = std::max(y, 0);
  double value = 0;
  const TIEMouseInteractVt mode = MouseInteractVt();
  const double perPixel = 100.0 / std::max(Zoom(), 1e-9);
  if (mode.Contains(miArea)) {
    value = GetSelectionArea();
  } else if (mode.Contains(miLineLen)) {
    value = SelectionLength();
  } else {
    // Both offsets count the pixels they span, so a click measures one pixel
    // each way and a drag measures the same length in either direction.
    const double fx = UnitFactorX() * perPixel, fy = UnitFactorY() * perPixel;
    const double dx = (std::abs(x - FDownPoint.x) + 1) * fx, dy = (std::abs(y - FDownPoint.y) + 1) * fy;
    value = std::sqrt(dx * dx + dy * dy);
  }
  if (value == 0) value = FLastMeasure;
  FLastMeasure = value;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", std::clamp(FloatDigits(), 0, 18), value);
  std::string text = std::string(buffer) + " " + IEUnitName(MUnit());
  if (mode.Contains(miArea)) text += "\xB2";
  if (OnMeasureHint) OnMeasureHint(this, text, value);
  if (OnPresentMeasure) OnPresentMeasure(this, text, value, mode.Contains(miArea) ? 0 : 1);
  FHintText = text;
  if (!FHintSaved) FHintSaved = std::make_unique<TBitmap>();
  FHintRect = HintBox(ShownCanvas(), x, y, ClientWidth(), ClientHeight(), FHintSaved.get(), text);
  FHintPos = TPoint{x, y};
  FHintShown = ShownCanvas() != nullptr;
}

double TImageLibVect::SelectionLength() {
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
      if (pts[i + 1].x == kIEPolygonSeparator) {
        seg(pts[i], pts[first]);
        first = i + 2;
        continue;
      }
      seg(pts[i], pts[i + 1]);
    }
    if (!SelectionBuilding() && pts.size() > 2 && first < pts.size() && pts.back().x != kIEPolygonSeparator)
      seg(pts.back(), pts[first]);
  }
  if (SelectionBuilding() && MeasureToMouse && !pts.empty() && pts.back().x != kIEPolygonSeparator) {
    const int layer = GetLayerAt(FLastMousePoint.x, FLastMousePoint.y);
    seg(pts.back(), TPoint{ViewToObjX(FLastMousePoint.x, layer), ViewToObjY(FLastMousePoint.y, layer)});
  }
  return len;
}

double TImageLibVect::GetSelectionArea() {
  const double c = UnitFactorX() * UnitFactorY();
  const auto& pts = Polygon().Points;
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
      s += c * (double(pts[i].x) - n.x) * (double(n.y) + pts[i].y);
    }
    return std::abs(s / 2);
  }
  TIEMask* mask = SelectionMask();
  if (mask == nullptr || mask->IsEmpty() || mask->BitsPerPixel() != 1) return 0;
  int64_t set = 0;
  for (int y = mask->Y1(); y <= mask->Y2(); ++y)
    for (int x = mask->X1(); x <= mask->X2(); ++x)
      if (mask->IsPointSelected(x, y)) ++set;
  return c * double(set);
}

// ---- mouse ----

void TImageLibVect::NotifyExtended(int x, int y, TShiftState shift) {
  double d = 0;
  const int id = FindObjectAt(x, y, false, d);
  const int now = id != IEV_ALL_OBJECTS && d == 0 ? id : -1;
  if (now != FHoveredExtended) {
    TIEVObject* was = GetObjectRec(FHoveredExtended);
    if (FHoveredExtended >= 0 && was != nullptr && was->Kind == ievkExtended && was->Extended)
      was->Extended->MouseLeave();
    TIEVObject* r = GetObjectRec(now);
    if (now >= 0 && r != nullptr && r->Kind == ievkExtended && r->Extended) r->Extended->MouseEnter();
    FHoveredExtended = now;
  }
  TIEVObject* r = GetObjectRec(now);
  if (now >= 0 && r != nullptr && r->Kind == ievkExtended && r->Extended) r->Extended->MouseMove(ShiftBits(shift), x, y);
}

void TImageLibVect::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  TImageLibView::MouseDown(button, shift, x, y);
  const bool dbl = shift.Contains(ssDouble);
  FSkipNextMove = dbl;
  FMouseLayer = GetLayerAt(x, y);
  TPoint clamped = ClampToLayer(x, y, FMouseLayer);
  FUndoSavedAtDown = false;
  FDownRawPoint = TPoint{x, y};
  if (button != mbLeft || IsEmptyBitmap()) return;
  FButtonDown = true;
  if (IsTextEditing()) ResetEditing();
  FHitSegment = -1;
  FHitVertex = -1;
  if (FCreationState == 0) {
    FChangedInGesture = false;
    FChangedOnceArmed = true;
    ObjSaveUndoAuto();
  }
  FDownPoint = clamped;
  const TIEMouseInteractVt m = MouseInteractVt();
  TIEVObject& D = FDefault;
  if (const int dragged = DraggedObjectKind(m); dragged != 0) {
    FCreationState = dragged;
  } else if (m.Contains(miPutAngle)) {
    if (!dbl) {
      const int layer = D.Layer;
      const TPoint ip{ViewToObjX(clamped.x, layer), ViewToObjY(clamped.y, layer)};
      TIEVObject* A = GetObjectRec(FAngleInProgress);
      if (FAngleInProgress < 0 || A == nullptr) {
        FChangedInGesture = true;
        FCreationState = ievkAngle;
        const TIEVKind kind = D.Kind;
        const TRect box{D.X1, D.Y1, D.X2, D.Y2};
        TPoint saved[3] = {D.AnglePoints[0], D.AnglePoints[1], D.AnglePoints[2]};
        D.Kind = ievkAngle;
        D.AnglePoints[0] = ip;
        D.AnglePoints[1] = D.AnglePoints[2] = TPoint{kIEVUnsetPoint, kIEVUnsetPoint};
        D.X1 = D.Y1 = 1000000;
        D.X2 = D.Y2 = -1000000;
        FAngleInProgress = AddObjectRec(D);
        // The default record keeps its own shape for the next objects.
        D.Kind = kind;
        D.X1 = box.left;
        D.Y1 = box.top;
        D.X2 = box.right;
        D.Y2 = box.bottom;
        for (int i = 0; i < 3; ++i) D.AnglePoints[i] = saved[i];
        FSelectedIds.clear();
      } else {
        const int n = GetAnglePointCount(A->AnglePoints);
        TPoint p = ip;
        if (shift.Contains(ssCtrl) && n > 0) {
          const TPoint from{static_cast<int>(ObjToViewX(A->AnglePoints[n - 1].x, A->Layer)),
                            static_cast<int>(ObjToViewY(A->AnglePoints[n - 1].y, A->Layer))};
          const TPoint s = SnapFrom(from, clamped);
          FDownPoint = s;
          p = TPoint{ViewToObjX(s.x, A->Layer), ViewToObjY(s.y, A->Layer)};
        }
        if (n == 1) {
          A->AnglePoints[1] = p;
        } else if (n == 2) {
          A->AnglePoints[2] = p;
          const TPoint v = A->AnglePoints[1];
          const int hw = std::abs(v.x - std::max(A->AnglePoints[0].x, A->AnglePoints[2].x));
          const int hh = std::abs(v.y - std::max(A->AnglePoints[0].y, A->AnglePoints[2].y));
          A->X1 = v.x - hw;
          A->Y1 = v.y - hh;
          A->X2 = v.x + hw;
          A->Y2 = v.y + hh;
          // The next object made by a click takes the finished angle's size.
          D.X1 = A->X1;
          D.Y1 = A->Y1;
          D.X2 = A->X2;
          D.Y2 = A->Y2;
          AddSelObject(FAngleInProgress);
          const int done = FAngleInProgress;
          FAngleInProgress = -1;
          FCreationState = 0;
          DoVectorialChanged();
          DoNewObject(done);
        }
      }
      Update();
    }
  } else if (m.Contains(miPutPolyLine)) {
    const TPoint p0 = PolylineFreePoints ? TPoint{x, y} : clamped;
    TIEVObject* P = GetObjectRec(FPolylineInProgress);
    if (FPolylineInProgress >= 0 && P != nullptr) {
      TPoint p = p0;
      if (shift.Contains(ssCtrl)) {
        p = SnapFrom(FLastPolyPoint, p0);
        FDownPoint = p;
      }
      FLastPolyPoint = p;
      AddPolylinePoint(FPolylineInProgress, ViewToObjX(p.x, P->Layer), ViewToObjY(p.y, P->Layer));
      if (dbl && PolylineEndMode == 0) {
        const int done = FPolylineInProgress;
        FinishPolyline(done);
        AddSelObject(done);
        DoVectorialChanged();
        FChangedInGesture = false;
        FPolylineInProgress = -1;
        FCreationState = 0;
        DoNewObject(done);
      }
      Update();
    } else {
      FCreationState = ievkPolyline;
      const TIEVKind kind = D.Kind;
      D.Kind = ievkPolyline;
      ClearPolylinePoints(D);
      const TRect box{D.X1, D.Y1, D.X2, D.Y2};
      D.X1 = D.Y1 = 1000000;
      D.X2 = D.Y2 = -1000000;
      FChangedInGesture = true;
      FPolylineInProgress = AddObjectRec(D);
      D.Kind = kind;
      D.X1 = box.left;
      D.Y1 = box.top;
      D.X2 = box.right;
      D.Y2 = box.bottom;
      FLastPolyPoint = p0;
      TIEVObject* N = GetObjectRec(FPolylineInProgress);
      AddPolylinePoint(FPolylineInProgress, ViewToObjX(p0.x, N->Layer), ViewToObjY(p0.y, N->Layer));
      FSelectedIds.clear();
      Update();
    }
  } else if (m.Contains(miEditPolyline)) {
    const TPoint p = PolylineFreePoints ? TPoint{x, y} : clamped;
    FHitVertex = HitPolylineVertex(p.x, p.y);
    if (FHitVertex < 0) FHitSegment = HitPolylineSegment(p.x, p.y);
  } else if (m.Contains(miObjectSelect)) {
    if (!dbl) {
      FDeferredSelect = false;
      HitGrip(x, y, FDraggedGrip);
      if ((FDraggedGrip == 0 || (FDraggedGrip == 3 && !CenterGrip)) && SelectOnMouseDown()) {
        SelectAtPoint(shift, x, y, true);
        HitGrip(x, y, FDraggedGrip);
      }
      if (FDraggedGrip != 0)
        for (int i = 0; i < SelObjectCount(); ++i)
          if (TIEVObject* R = GetObjectRec(GetSelObject(i))) R->DownRect = TRect{R->X1, R->Y1, R->X2, R->Y2};
    } else {
      double d = 0;
      const int id = FindObjectAt(x, y, true, d);
      if (id != IEV_ALL_OBJECTS) {
        DoObjectDblClick(id);
        TIEVObject* R = GetObjectRec(id);
        if (R != nullptr && (R->Kind == ievkText || R->Kind == ievkMemo) && d == 0) {
          const bool was = IsSelObject(id);
          DeselectAllByUser(id);
          AddSelObject(id);
          if (!was) DoUserSelectObject(id);
          EditText(id);
        }
      }
      Update();
    }
    double d = 0;
    const int any = FindObjectAt(x, y, false, d);
    TIEVObject* R = GetObjectRec(any);
    if (any != IEV_ALL_OBJECTS && R != nullptr && d == 0 && R->Kind == ievkExtended && R->Extended)
      R->Extended->MouseDown(button, ShiftBits(shift), x, y);
  }
  FRubberEnd = m.Contains(miPutPolyLine) && !PolylineFreePoints ? clamped : FDownPoint;
  FMoveTotal = TPoint{0, 0};
  if (FCreationState == ievkLine && m.Contains(miDragLen)) {
    FMeasureHintEnabled = true;
    if (!FHintSaved) FHintSaved = std::make_unique<TBitmap>();
  }
}

void TImageLibVect::MouseMove(TShiftState shift, int x, int y) {
  if (FSkipNextMove) {
    FSkipNextMove = false;
    return;
  }
  EraseMeasureHint();
  TImageLibView::MouseMove(shift, x, y);
  const TIEMouseInteractVt m = MouseInteractVt();
  FLastMousePoint = TPoint{x, y};
  const TPoint p = ClampToLayer(x, y, FMouseLayer);
  if (FButtonDown) {
    if (x == FDownRawPoint.x && y == FDownRawPoint.y) return;
    if (FCreationState != 0) {
      FMovedDuringGesture = true;
      const bool sizeable = (FDefault.Flags & ievfSizeable) != 0;
      if (!sizeable && FCreationState != ievkPolyline && FCreationState != ievkAngle) {
        FDownPoint = FRubberEnd = p;
      } else {
        switch (FCreationState) {
          case ievkLine:
          case ievkLineLabel:
            DrawRubberLine(true);
            FRubberEnd = m.Contains(miDragLen) ? TPoint{x, y} : p;
            if (shift.Contains(ssCtrl)) FRubberEnd = SnapFrom(FDownPoint, FRubberEnd);
            DrawRubberLine(false);
            break;
          case ievkBox:
          case ievkEllipse:
          case ievkText:
          case ievkMemo:
          case ievkExtended: {
            const bool ellipse = FCreationState == ievkEllipse;
            if (ellipse)
              DrawRubberEllipse(true);
            else
              DrawRubberBox(true);
            FRubberEnd = p;
            if (shift.Contains(ssCtrl) &&
                (FCreationState == ievkBox || ellipse || FCreationState == ievkExtended)) {
              const int dx = p.x - FDownPoint.x, dy = p.y - FDownPoint.y;
              const int s = std::abs(dy) < std::abs(dx) ? dx : dy;
              FRubberEnd = TPoint{FDownPoint.x + s, FDownPoint.y + s};
            }
            if (ellipse)
              DrawRubberEllipse(false);
            else
              DrawRubberBox(false);
            break;
          }
          case ievkBitmap: {
            DrawRubberBox(true);
            FRubberEnd = p;
            TIEBitmap* b = GetBitmapAt(FDefault.BitmapIndex);
            if ((shift.Contains(ssAlt) || KeepAspectRatio || FDefault.KeepAspectRatio) && b != nullptr &&
                b->Width() > 0)
              FRubberEnd.y = static_cast<int>(
                  std::lround(double(b->Height()) / b->Width() * (FRubberEnd.x - FDownPoint.x) + FDownPoint.y));
            DrawRubberBox(false);
            break;
          }
          case ievkRuler:
            FRubberEnd = shift.Contains(ssCtrl) ? SnapFrom(FDownPoint, p) : p;
            Update();
            DrawRubberRuler();
            break;
          case ievkPolyline: {
            const TPoint q = PolylineFreePoints ? TPoint{x, y} : p;
            if (TIEVObject* P = GetObjectRec(FPolylineInProgress)) {
              AddPolylinePoint(FPolylineInProgress, ViewToObjX(q.x, P->Layer), ViewToObjY(q.y, P->Layer));
              FLastPolyPoint = q;
              Update();
            }
            break;
          }
          case ievkAngle:
            FRubberEnd = p;
            Update();
            DrawRubberAngle();
            break;
          default: break;
        }
      }
    } else if (FDraggedGrip != 0) {
      DoVectorialChangedOnce();
      FMovedDuringGesture = true;
      int rx = x, ry = y;
      TIEVObject* first = GetObjectRec(GetSelObject(0));
      if (shift.Contains(ssCtrl) && first != nullptr && IsLineLike(first->Kind) &&
          (FDraggedGrip == 1 || FDraggedGrip == 2)) {
        const TRect s = ScreenBox(*first);
        const TPoint other = FDraggedGrip == 1 ? TPoint{s.right, s.bottom} : TPoint{s.left, s.top};
        const TPoint snapped = SnapFrom(other, TPoint{x, y});
        rx = snapped.x;
        ry = snapped.y;
      }
      const double perPixel = 100.0 / std::max(Zoom(), 1e-9);
      const TPoint offset{static_cast<int>(std::lround((rx - FDownRawPoint.x) * perPixel)),
                          static_cast<int>(std::lround((ry - FDownRawPoint.y) * perPixel))};
      int stepX = offset.x - FMoveTotal.x, stepY = offset.y - FMoveTotal.y;
      FMoveTotal = offset;
      bool allowMove = true;
      if (FDraggedGrip == 3 && !AllowMoveOutside) {
        for (int i = 0; i < SelObjectCount(); ++i)
          if (TIEVObject* R = GetObjectRec(GetSelObject(i))) {
            const TRect b = Ordered(TRect{R->X1 + stepX, R->Y1 + stepY, R->X2 + stepX, R->Y2 + stepY});
            if (b.left < 0 || b.top < 0 || b.right >= IEBitmapWidth() || b.bottom >= IEBitmapHeight())
              allowMove = false;
          }
      }
      for (int i = 0; i < SelObjectCount(); ++i) {
        const int id = GetSelObject(i);
        TIEVObject* R = GetObjectRec(id);
        if (R == nullptr) continue;
        const bool keepAspect = shift.Contains(ssAlt) || KeepAspectRatio || R->KeepAspectRatio;
        int ox = stepX, oy = stepY;
        DoObjectMoveResize(id, FDraggedGrip, ox, oy);
        if (R->Flags & ievfSizeable) {
          if (FDraggedGrip == 1 || FDraggedGrip == 2 || (FDraggedGrip >= 4 && FDraggedGrip <= 9))
            ResizeObjectByGrip(id, FDraggedGrip, keepAspect, ox, oy, ox, oy);
          else if (FDraggedGrip >= 10 && FDraggedGrip <= 12 && R->Kind == ievkAngle) {
            TPoint& ap = R->AnglePoints[FDraggedGrip - 10];
            if (ap.x != kIEVUnsetPoint) {
              ap.x += ox;
              ap.y += oy;
            }
          }
        }
        if ((R->Flags & ievfMoveable) && FDraggedGrip == 3 && allowMove) MoveObject(id, ox, oy);
      }
      Update();
    } else if (m.Contains(miEditPolyline) && FHitVertex >= 0) {
      TIEVObject* R = GetObjectRec(GetSelObject(0));
      if (R != nullptr && R->Kind == ievkPolyline && FHitVertex < R->PointCount()) {
        const double perPixel = 100.0 / std::max(Zoom(), 1e-9);
        const TPoint offset{static_cast<int>(std::lround((p.x - FDownPoint.x) * perPixel)),
                            static_cast<int>(std::lround((p.y - FDownPoint.y) * perPixel))};
        const int stepX = offset.x - FMoveTotal.x, stepY = offset.y - FMoveTotal.y;
        FMoveTotal = offset;
        const TRect base = R->PointsBase;
        const double sx =
            base.right == base.left ? 1.0 : double(int64_t(R->X2) - R->X1) / (int64_t(base.right) - base.left);
        const double sy =
            base.bottom == base.top ? 1.0 : double(int64_t(R->Y2) - R->Y1) / (int64_t(base.bottom) - base.top);
        TPoint& v = R->Points[static_cast<size_t>(FHitVertex)];
        v.x += static_cast<int>(std::lround(stepX / (sx == 0 ? 1.0 : sx)));
        v.y += static_cast<int>(std::lround(stepY / (sy == 0 ? 1.0 : sy)));
        FitPolylineBox(*R);
        FChangedInGesture = true;
        Update();
      }
    } else if (m.Contains(miObjectSelect) && RubberBandSelect) {
      DrawRubberBox(true);
      FRubberEnd = p;
      if (!shift.Contains(ssShift)) FSelectedIds.clear();
      const int layer = FMouseLayer;
      const TRect band = Ordered(TRect{ViewToObjX(FDownPoint.x, layer), ViewToObjY(FDownPoint.y, layer),
                                       ViewToObjX(FRubberEnd.x, layer), ViewToObjY(FRubberEnd.y, layer)});
      SelectInRect(IEV_ALL_OBJECTS, band.left, band.top, band.right, band.bottom);
      if (OnSelectObject) OnSelectObject(this);
      Update();
      DrawRubberBox(false);
    }
  } else {
    if (FPolylineInProgress >= 0 && GetObjectRec(FPolylineInProgress) != nullptr) {
      DrawRubberLine(true);
      TPoint q{x, y};
      if (shift.Contains(ssCtrl)) q = SnapFrom(FLastPolyPoint, q);
      FDownPoint = FLastPolyPoint;
      FRubberEnd = q;
      DrawRubberLine(false);
      if (m.Contains(miDragLen)) FMeasureHintEnabled = true;
    } else if (FAngleInProgress >= 0 && GetObjectRec(FAngleInProgress) != nullptr) {
      FRubberEnd = shift.Contains(ssCtrl) ? SnapFrom(FDownPoint, p) : p;
      Update();
      DrawRubberAngle();
    } else if (OnObjectOver) {
      double d = 0;
      const int id = FindObjectAt(x, y, false, d);
      if (id != IEV_ALL_OBJECTS) DoObjectOver(id);
    }
    if (m.Contains(miEditPolyline)) {
      if (HitPolylineVertex(x, y) >= 0)
        SetTempCursor(shift.Contains(ssCtrl) ? kIECursorCrossRemove : kIECursorMove);
      else if (HitPolylineSegment(x, y) >= 0)
        SetTempCursor(kIECursorCrossAdd);
      else
        RestoreCursor();
    } else if (m.Contains(miObjectSelect)) {
      int grip = 0;
      HitGrip(x, y, grip);
      if (grip != 0)
        SetTempCursor(GripCursor(grip));
      else
        RestoreCursor();
    }
  }
  DrawMeasureHint(x, y);
  if (FCreationState == 0) NotifyExtended(x, y, shift);
}

void TImageLibVect::MouseUpCreate(TShiftState shift) {
  (void)shift;
  TIEVObject& D = FDefault;
  const int layer = D.Layer;
  const TIEMouseInteractVt m = MouseInteractVt();
  if (FDownPoint.x == FRubberEnd.x && FDownPoint.y == FRubberEnd.y) {
    const int w = D.X2 - D.X1, h = D.Y2 - D.Y1;
    int x1 = ViewToObjX(FDownPoint.x, layer), y1 = ViewToObjY(FDownPoint.y, layer);
    if (CenterNewObjects) {
      x1 -= w / 2;
      y1 -= h / 2;
    }
    D.X1 = x1;
    D.Y1 = y1;
    D.X2 = x1 + w;
    D.Y2 = y1 + h;
  } else {
    D.X1 = ViewToObjX(FDownPoint.x, layer);
    D.Y1 = ViewToObjY(FDownPoint.y, layer);
    D.X2 = ViewToObjX(FRubberEnd.x, layer);
    D.Y2 = ViewToObjY(FRubberEnd.y, layer);
  }
  const TIEVKind kind = D.Kind;
  D.Kind = static_cast<TIEVKind>(FCreationState);
  if (m.Contains(miDragLen)) {
    D.Kind = kind;
    EraseMeasureHint();
    FMeasureHintEnabled = false;
    if (OnDragLenEnd) OnDragLenEnd(this, FLastMeasure);
    return;
  }
  DoVectorialChangedOnce();
  int id = IEV_NO_OBJECT;
  if (FCreationState == ievkPolyline) {
    id = FPolylineInProgress;
    FinishPolyline(id);
    FPolylineInProgress = -1;
  } else {
    if (FCreationState == ievkExtended && !D.Extended) {
      D.Kind = kind;
      return;
    }
    id = AddObjectRec(D);
  }
  D.Kind = kind;
  UnSelAllObjectsAndUpdate();
  DoNewObject(id);
  AddSelObject(id);
  FChangedInGesture = true;
  TIEVObject* R = GetObjectRec(id);
  if (EditNewText && R != nullptr && (R->Kind == ievkText || R->Kind == ievkMemo))
    EditText(id);
  else
    DoVectorialChanged();
}

void TImageLibVect::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  TImageLibView::MouseUp(button, shift, x, y);
  // A rubber band lasts while its button is held (or a polyline or angle is placed).
  if (FPolylineInProgress < 0 && FAngleInProgress < 0) FRubberShape = 0;
  FSkipNextMove = shift.Contains(ssDouble);
  const bool wasDown = FButtonDown;
  FButtonDown = false;
  const TIEMouseInteractVt m = MouseInteractVt();
  // The release point against the press point (both moved with any scrolling).
  const bool moved = x != FDownPoint.x || y != FDownPoint.y;
  const bool polylineOpen = FPolylineInProgress >= 0 && GetObjectRec(FPolylineInProgress) != nullptr;
  if (button == mbLeft && wasDown && FAngleInProgress < 0 && (!polylineOpen || PolylineEndMode == 2) &&
      (moved || !m.Contains(miUnStampMode) || m.Contains(miObjectSelect) || m.Contains(miLineLen) ||
       m.Contains(miArea)) &&
      !IsTextEditing()) {
    if (FCreationState != 0) {
      MouseUpCreate(shift);
    } else if ((FDraggedGrip != 0 && !(FDraggedGrip == 3 && !moved)) ||
               (!m.Contains(miObjectSelect) && !m.Contains(miEditPolyline)) || moved) {
      if (FDraggedGrip != 0)
        for (int i = 0; i < SelObjectCount(); ++i)
          if (TIEVObject* R = GetObjectRec(GetSelObject(i)))
            if (!IsLineLike(R->Kind) && R->Kind != ievkPolyline) {
              if (R->X1 > R->X2) std::swap(R->X1, R->X2);
              if (R->Y1 > R->Y2) std::swap(R->Y1, R->Y2);
            }
      DoVectorialChanged();
    } else if (!SelectOnMouseDown() || FDeferredSelect) {
      SelectAtPoint(shift, x, y, false);
    }
    FDeferredSelect = false;
    if (m.Contains(miEditPolyline) && SelObjectCount() == 1) {
      const int id = GetSelObject(0);
      TIEVObject* R = GetObjectRec(id);
      if (R != nullptr && R->Kind == ievkPolyline) {
        if (FHitVertex >= 0 && shift.Contains(ssCtrl) && R->PointCount() > 2 && FHitVertex < R->PointCount()) {
          R->Points.erase(R->Points.begin() + FHitVertex);
          R->ViewPoints.clear();
          FitPolylineBox(*R);
          DoVectorialChanged();
        } else if (FHitSegment >= 0 && FHitSegment < R->PointCount()) {
          const TRect base = R->PointsBase;
          const double sx =
              base.right == base.left ? 1.0 : double(int64_t(R->X2) - R->X1) / (int64_t(base.right) - base.left);
          const double sy =
              base.bottom == base.top ? 1.0 : double(int64_t(R->Y2) - R->Y1) / (int64_t(base.bottom) - base.top);
          // A polyline with no extent maps with factor 1, as the drawing does.
          const double fx = sx == 0 ? 1.0 : sx, fy = sy == 0 ? 1.0 : sy;
          const int ix = ViewToObjX(x, R->Layer), iy = ViewToObjY(y, R->Layer);
          const TPoint np{static_cast<int>(std::lround((ix + base.left * fx - R->X1) / fx)),
                          static_cast<int>(std::lround((iy + base.top * fy - R->Y1) / fy))};
          R->Points.insert(R->Points.begin() + FHitSegment + 1, np);
          R->ViewPoints.clear();
          FitPolylineBox(*R);
          DoVectorialChanged();
        }
        FHitSegment = -1;
      }
    }
    Update();
    FCreationState = FPolylineInProgress >= 0 ? static_cast<int>(ievkPolyline) : 0;
    if (FPolylineInProgress < 0 && FAngleInProgress < 0) FCreationState = 0;
    FDraggedGrip = 0;
    if (FMovedDuringGesture) {
      FMovedDuringGesture = false;
      Invalidate();
    }
    if (m.Contains(miObjectSelect)) {
      double d = 0;
      const int id = FindObjectAt(x, y, false, d);
      if (id != IEV_ALL_OBJECTS) DoObjectClick(id);
    }
  }
  if (!FChangedInGesture && FUndoSavedAtDown && FCreationState == 0) {
    if (ObjUndoMode() == ieumSeparated) {
      ObjDiscardLastUndo();
    } else if (TImageLibProc* proc = GetProc()) {
      // The step saved at mouse-down is the newest of the shared stack (kinds
      // are counted from the oldest entry); older steps, of the picture or of
      // earlier gestures, stay.
      if (proc->GetUndoKind(proc->UndoCount() - 1) == ieuObject) proc->DiscardLastUndo();
    }
    FUndoSavedAtDown = false;
  }
  double d = 0;
  const int id = FindObjectAt(x, y, false, d);
  TIEVObject* R = GetObjectRec(id);
  if (id != IEV_ALL_OBJECTS && R != nullptr && d == 0 && R->Kind == ievkExtended && R->Extended)
    R->Extended->MouseUp(button, ShiftBits(shift), x, y);
  DrawMeasureHint(x, y);
}

void TImageLibVect::KeyDown(WORD& key, TShiftState shift) {
  if (key == VK_ESCAPE) {
    TIEVObject* P = GetObjectRec(FPolylineInProgress);
    if (FPolylineInProgress >= 0 && P != nullptr && PolylineEndMode != 1) {
      const int done = FPolylineInProgress;
      FinishPolyline(done);
      AddSelObject(done);
      DoVectorialChanged();
      FPolylineInProgress = -1;
      FCreationState = 0;
      DoNewObject(done);
      Update();
    } else {
      ResetEditing();
    }
  } else if (key == VK_F2 && SelObjectCount() > 0) {
    TIEVObject* R = GetObjectRec(GetSelObject(0));
    if (R != nullptr && (R->Kind == ievkText || R->Kind == ievkMemo)) EditText(GetSelObject(0));
  }
  TImageLibView::KeyDown(key, shift);
  if (SelObjectCount() == 1) {
    TIEVObject* R = GetObjectRec(GetSelObject(0));
    if (R != nullptr && R->Kind == ievkExtended && R->Extended) R->Extended->KeyDown(key, ShiftBits(shift));
  }
}

void TImageLibVect::Paint() {
  TImageLibView::Paint();
  if (FRubberShape == 0 && !FHintShown) return;
  FPaintingOverlay = true;
  switch (FRubberShape) {
    case 1: DrawRubberLine(false); break;
    case 2: DrawRubberBox(false); break;
    case 3: DrawRubberEllipse(false); break;
    case 4: DrawRubberRuler(); break;
    case 5: DrawRubberAngle(); break;
    default: break;
  }
  FPaintingOverlay = false;
  if (FHintShown && FHintSaved) {
    FHintRect = HintBox(Canvas(), FHintPos.x, FHintPos.y, ClientWidth(), ClientHeight(), FHintSaved.get(), FHintText);
  }
}

void TImageLibVect::Resize() {
  TImageLibView::Resize();
  ResetEditing();
  Update();
}
