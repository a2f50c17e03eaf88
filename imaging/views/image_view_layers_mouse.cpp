// Moving, resizing and rotating layers with the mouse: picking on press,
// dragging with hints and layer events, and the cursors shown on hover.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "imaging/core/ie_proc.h"
#include "imaging/views/image_view.h"
#include "platform/rtl/rounding.h"

namespace {

// Rounds with the platform's Round and narrows to int, for pixel values computed from ratios and
// scale factors.
int R(double v) { return static_cast<int>(Round(v)); }

// Cursors for the four quadrants around the current layer's pivot. UpdateLayerHoverCursor picks
// one by whether the pointer is left or right of the pivot, and above or below it.
constexpr TCursor kRotateLeftAbove = 1814;
constexpr TCursor kRotateLeftBelow = 1811;
constexpr TCursor kRotateRightAbove = 1812;
constexpr TCursor kRotateRightBelow = 1813;

// Integer midpoint that truncates, so left 10 and right 15 give 12.
TPoint CentreOf(const TRect& r) { return TPoint{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

}  // namespace

// Works out which layer gesture a press starts, in this order: a resize grip, then the rotation
// centre or a press outside the layer in rotate mode, then picking the layer under the pointer.
// The flags are cleared first so that nothing from the last press leaks into LayerMouseMove.
// Returns false only when there is no current layer or nothing was picked.
bool TImageLibView::LayerMouseDown(int x, int y, TShiftState shift) {
  FMovingLayer = FRotatingLayer = FMovingCentre = FLayerMoved = false;
  FLayerGrip = iegNone;
  FLayerUndoSaved = false;
  TIELayer* current = CurrentLayerRecord();
  if (!current) return false;
  if (FMouseInteract.Contains(miResizeLayers)) {
    const TIEGrip grip = LayerGripHit(x, y);
    if (grip != iegNone && grip != iegCentre) {
      // Pending rotations are baked in first so that the grip rectangle read from ScreenRect is
      // the layer's upright box. The current record is then fetched again rather than reusing the
      // earlier pointer.
      ApplyLayerRotations(FCurrentLayer);
      current = CurrentLayerRecord();
      FLayerGrip = grip;
      FLayerGripRect = Rect(current->ScreenRect[0], current->ScreenRect[1], current->ScreenRect[2],
                            current->ScreenRect[3]);
      // Height over width, kept for ratio-preserving resizes. For example, 200 by 100 gives 0.5,
      // and a zero width falls back to 1.0 instead of dividing by zero.
      FLayerRatio = current->GetDisplayWidth() > 0
                        ? double(current->GetDisplayHeight()) / current->GetDisplayWidth()
                        : 1.0;
      DoLayerNotify(FCurrentLayer, 7);
      return true;
    }
  }
  if (FMouseInteract.Contains(miRotateLayers)) {
    if (LayerGripHit(x, y) == iegCentre) {
      FMovingCentre = true;
      return true;
    }
    // In rotate mode a press off the layer turns it. The accumulator starts from the present angle
    // so that drags add to it.
    if (!IsPointOnLayer(x, y, FCurrentLayer)) {
      FRotatingLayer = true;
      FRotateAccum = current->Rotate();
      return true;
    }
  }
  const int picked = LayerAt(x, y);
  if (picked < 0) return false;
  if (picked != FCurrentLayer) SetCurrentLayer(picked);
  DoLayerNotify(FCurrentLayer, 0);
  DoLayerNotify(FCurrentLayer, 8);
  // A locked layer can still be picked and notified about, but it is never set moving.
  if (!CurrentLayerRecord()->Locked && FMouseInteract.Contains(miMoveLayers)) {
    FMovingLayer = true;
    SetTempCursor(kIECursorMove);
  }
  return true;
}

// Sets the layer's size and position from the pointer and the grip rectangle captured at the
// press. The corner test relies on the four corner grips lying between iegTopLeft and
// iegBottomLeft in the enum. The ratio is kept in mode 2 always, in mode 1 only when constrained,
// and in mode 3 only for corners.
void TImageLibView::ResizeLayer(int x, int y, bool constrain) {
  TIELayer* l = CurrentLayerRecord();
  const TIEGrip grip = FLayerGrip;
  const bool corner = grip >= iegTopLeft && grip <= iegBottomLeft;
  const bool keep = (FLayerAspectMode == 1 && constrain) || FLayerAspectMode == 2 || (FLayerAspectMode == 3 && corner);
  const double r = FLayerRatio > 0 ? FLayerRatio : 1.0;
  const int x1 = FLayerGripRect.left, y1 = FLayerGripRect.top, x2 = FLayerGripRect.right, y2 = FLayerGripRect.bottom;
  TIEGrip g = grip;
  if (keep) {
    switch (grip) {
      case iegTopLeft:
      case iegBottomRight:
      // When the ratio is kept, y is recomputed from x. With r 0.5, x1 100 and the pointer at x
      // 300, y becomes 100 + 100 = 200.
      case iegRight: y = y1 + R((x - x1) * r); break;
      case iegTopRight: y = y1 + R(r * (x2 - x)); break;
      case iegBottomLeft:
      case iegLeft: y = y2 + R(r * (x1 - x)); break;
      case iegTop:
      case iegBottom: x = x1 + R((y - y1) / r); break;
      default: break;
    }
    // A side held with the ratio kept drags a corner.
    if (grip == iegLeft) g = iegBottomLeft;
    else if (grip == iegRight) g = iegBottomRight;
    else if (grip == iegTop) g = iegTopLeft;
    else if (grip == iegBottom) g = iegBottomRight;
  }
  // Screen points go to bitmap units. The previous pointer serves the side grips, which resize by
  // the step since the last move.
  const int fx = ScreenToBitmapX(x), fy = ScreenToBitmapY(y);
  const int lastFx = ScreenToBitmapX(FLastRaw.x), lastFy = ScreenToBitmapY(FLastRaw.y);
  int w = l->GetDisplayWidth(), h = l->GetDisplayHeight(), px = l->PosX, py = l->PosY;
  // The right edge stays fixed and the width never drops below 1. The left edge follows the
  // pointer only while the width is above 1, so it cannot pass the right edge. For example, px 50,
  // w 100 and fx 120 give w 30 and px 120.
  const auto fromLeft = [&] {
    w = std::max(1, px + w - fx);
    if (w > 1) px = fx;
  };
  const auto fromTop = [&] {
    h = std::max(1, py + h - fy);
    if (h > 1) py = fy;
  };
  switch (g) {
    case iegTopLeft: fromLeft(); fromTop(); break;
    case iegTopRight: w = std::max(1, fx - px); fromTop(); break;
    case iegBottomRight:
      // Measured from the press rectangle's top-left corner, not from the layer's current
      // position.
      w = std::max(1, fx - ScreenToBitmapX(x1));
      h = std::max(1, fy - ScreenToBitmapY(y1));
      break;
    case iegBottomLeft: fromLeft(); h = std::max(1, fy - ScreenToBitmapY(y1)); break;
    case iegLeft:
      w = std::max(1, w + lastFx - fx);
      px += fx - lastFx;
      break;
    case iegRight: w = std::max(1, fx - ScreenToBitmapX(x1)); break;
    case iegTop: fromTop(); break;
    case iegBottom: h = std::max(1, h + fy - lastFy); break;
    default: return;
  }
  // A free resize updates the remembered ratio, so a later constrained drag keeps the new shape.
  if (!keep) FLayerRatio = double(h) / w;
  l->Width = w;
  l->Height = h;
  l->PosX = px;
  l->PosY = py;
  l->DropCache();
}

// Runs whichever gesture LayerMouseDown started. Moving is checked before resizing, the rotation
// centre and rotating. Returns false when no layer gesture is active.
bool TImageLibView::LayerMouseMove(int x, int y, TShiftState shift) {
  TIELayer* l = CurrentLayerRecord();
  if (!l) return false;
  // At most one undo entry per drag, taken at the first real change. The flag is reset in
  // LayerMouseDown.
  const auto saveUndoOnce = [&](TIEUndoSource kind) {
    if (FLayerUndoSaved) return;
    FLayerUndoSaved = true;
    // The view's own switch decides, not the processing component's automatic
    // undo: a layer dragged in a view that keeps no undo leaves none.
    if (FSaveUndoOnLayerChanges) GetProc()->SaveUndo(kind);
  };
  char hint[64];
  if (FMovingLayer) {
    if (l->Locked) return true;
    // The step in bitmap units since the last pointer position. MouseMove stores the new position
    // only after this call.
    const int dx = ScreenToBitmapX(x) - ScreenToBitmapX(FLastRaw.x);
    const int dy = ScreenToBitmapY(y) - ScreenToBitmapY(FLastRaw.y);
    // When zoomed out, small moves round to no change. Returning early here takes no undo entry
    // and sends no event.
    if (dx == 0 && dy == 0) return true;
    saveUndoOnce(ieuLayer);
    AutoScrollWhileDragging();
    l->PosX += dx;
    l->PosY += dy;
    FLayerMoved = true;
    std::snprintf(hint, sizeof hint, "X=%d Y=%d", l->PosX, l->PosY);
    // The template text fixes the hint's width so that it does not jitter as the digits change.
    SetInteractionHint(hint, x, y, "X=000 Y=000");
    FChangedLayer = FCurrentLayer;
    Update();
    DoLayerNotify(FCurrentLayer, 3);
    return true;
  }
  if (FLayerGrip != iegNone) {
    if (l->Locked) return true;
    saveUndoOnce(ieuLayer);
    AutoScrollWhileDragging();
    ResizeLayer(x, y, shift.Contains(ssAlt) || FKeepSelectionSquare);
    std::snprintf(hint, sizeof hint, "%d x %d", l->GetDisplayWidth(), l->GetDisplayHeight());
    SetInteractionHint(hint, x, y, "0000 x 0000");
    FChangedLayer = FCurrentLayer;
    Update();
    DoLayerNotify(FCurrentLayer, 4);
    return true;
  }
  // The rotation centre is stored as a fraction of the bitmap size. On a 400-wide bitmap, a
  // pointer at layer x 100 gives 0.25. An empty bitmap leaves the centre unchanged.
  if (FMovingCentre) {
    TIEBitmap* b = l->Bitmap();
    if (b->Width() > 0 && b->Height() > 0) {
      l->RotationCentreX = double(l->ScreenToLayerX(x)) / b->Width();
      l->RotationCentreY = double(l->ScreenToLayerY(y)) / b->Height();
    }
    std::snprintf(hint, sizeof hint, "X=%d Y=%d", R(b->Width() * l->RotationCentreX),
                  R(b->Height() * l->RotationCentreY));
    SetInteractionHint(hint, x, y, "X=000 Y=000");
    Update();
    return true;
  }
  if (FRotatingLayer) {
    if (l->Locked) return true;
    saveUndoOnce(ieuLayerAndBitmap);
    const TPoint centre = CentreOf(LayerGripRects(FCurrentLayer)[8]);
    // A quarter degree per bitmap pixel. The signs flip by quadrant so that circling the pivot in
    // one direction always adds in the same sense. For example, moving 8 px right while above the
    // pivot gives h = -2.
    double h = (ScreenToBitmapX(x) - ScreenToBitmapX(FLastRaw.x)) / 4.0;
    double v = (ScreenToBitmapY(y) - ScreenToBitmapY(FLastRaw.y)) / 4.0;
    if (y < centre.y) h = -h;
    if (x > centre.x) v = -v;
    FRotateAccum += h + v;
    // Shift snaps only the shown angle. The accumulator keeps the raw sum so that snapping does
    // not swallow small moves.
    l->SetRotate(shift.Contains(ssShift) ? SnapRotation(FRotateAccum) : FRotateAccum);
    std::snprintf(hint, sizeof hint, "%g\xC2\xB0", l->Rotate());
    SetInteractionHint(hint, x, y, "0000\xC2\xB0");
    FChangedLayer = FCurrentLayer;
    Update();
    DoLayerNotify(FCurrentLayer, 5);
    return true;
  }
  return false;
}

// Sends the closing events for the gesture that ends, then clears every layer gesture flag. A
// movement is judged against the press position.
void TImageLibView::LayerMouseUp(int x, int y) {
  const bool moved = x != FDownRaw.x || y != FDownRaw.y;
  if (FMovingLayer && FLayerMoved) DoLayerNotify(FCurrentLayer, 1);
  if (FRotatingLayer && moved) DoLayerNotify(FCurrentLayer, 6);
  // A press off the layer in rotate mode starts a rotation, so picking another layer there happens
  // at a motionless release instead.
  if (FMouseInteract.Contains(miRotateLayers) && !moved) {
    const int picked = LayerAt(x, y);
    if (picked >= 0 && picked != FCurrentLayer) {
      SetCurrentLayer(picked);
      DoLayerNotify(FCurrentLayer, 0);
    }
  }
  if (FLayerGrip != iegNone && moved) {
    DoLayerNotify(FCurrentLayer, 2);
    Update();
  }
  // Only a move set a cursor at the press, so only a move restores it.
  if (FMovingLayer) RestoreCursor();
  FMovingLayer = FRotatingLayer = FMovingCentre = FLayerMoved = false;
  FLayerGrip = iegNone;
}

// Rotate mode takes priority, then the resize grips of an unlocked layer, then the move cursor
// over an unlocked layer under the pointer. Anything else restores the cursor.
void TImageLibView::UpdateLayerHoverCursor(int x, int y) {
  TIELayer* current = CurrentLayerRecord();
  if (!current) return;
  if (FMouseInteract.Contains(miRotateLayers)) {
    if (IsPointOnLayer(x, y, FCurrentLayer)) {
      RestoreCursor();
      return;
    }
    const TPoint c = CentreOf(LayerGripRects(FCurrentLayer)[8]);
    const bool left = x < c.x, above = y < c.y;
    SetTempCursor(left ? (above ? kRotateLeftAbove : kRotateLeftBelow)
                       : (above ? kRotateRightAbove : kRotateRightBelow));
    return;
  }
  if (FMouseInteract.Contains(miResizeLayers)) {
    const TIEGrip grip = LayerGripHit(x, y);
    if (grip != iegNone && grip != iegCentre && !current->Locked) {
      SetTempCursor(GripCursor(grip));
      return;
    }
  }
  const int under = LayerAt(x, y);
  if (under >= 0 && FMouseInteract.Contains(miMoveLayers) && !FLayers[size_t(under)]->Locked)
    SetTempCursor(kIECursorMove);
  else
    RestoreCursor();
}
