// The selection of the image view: the polygon the user sees and edits, the
// mask it is filled into, moving and resizing, the selection stream and stack,
// copying the selected area, and the outline with its animation.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "imaging/core/ie_helpers.h"
#include "imaging/core/ie_magic_wand.h"
#include "imaging/views/image_view.h"
#include "platform/graphics/gdi.h"
#include "platform/graphics/graphics_bitmap.h"
#include "platform/rtl/rounding.h"
#include "platform/rtl/streams.h"

namespace {

// Rounds a double with the platform's Round and narrows it to int; used wherever a ratio or
// fraction turns into pixels.
int R(double v) { return static_cast<int>(Round(v)); }

// Identifier of the window timer behind the outline animation; StartOutlineTimer and
// UpdateOutlineTimer both use it, so calling SetTimer again on the same window replaces the
// interval of the one timer rather than adding another.
constexpr UINT_PTR kOutlineTimerId = 2;

}  // namespace

// ---- coordinates ----

void TImageLibView::ToBitmapCoordinates(int& x, int& y) {
  // Only a client-area selection base takes screen coordinates; for any other base the values are
  // already bitmap coordinates and pass through unchanged.
  if (FSelectionBase != iesbClientArea) return;
  x = ScreenToBitmapX(x);
  y = ScreenToBitmapY(y);
}

// Clamps to 0..FBmpW and 0..FBmpH inclusive, one past the last pixel, because polygon points lie
// on pixel edges; e.g. with FBmpW = 100, x = 130 gives 100 and x = -5 gives 0. The max with 0
// keeps the clamp's upper bound from falling below its lower one.
POINT TImageLibView::ClampToBitmap(int x, int y) {
  POINT p;
  p.x = std::clamp(x, 0, std::max(FBmpW, 0));
  p.y = std::clamp(y, 0, std::max(FBmpH, 0));
  return p;
}

// ---- building ----

void TImageLibView::Select(int x1, int y1, int x2, int y2, int op) {
  // In navigator mode painting is locked while the rectangle is built and filled;
  // UnlockPaintNoRefresh ends the lock without a refresh of its own, leaving the single Invalidate
  // below.
  if (FIsNavigator) LockPaint();
  // Neither constrained nor shifted inside; op 0 replaces the selection, and op 1 adds the
  // rectangle after a break in the existing polygon.
  SelectRect(x1, y1, x2, y2, op, false, false);
  if (op == 0) FMask->Clear();
  EndSelect();
  if (FIsNavigator) UnlockPaintNoRefresh();
  else FDirty = true;
  Invalidate();
}

bool TImageLibView::SelectRect(int x1, int y1, int x2, int y2, int op, bool constrain, bool shiftInside) {
  // A zero width is never rescued, since any derived height comes from the width.
  if (x1 == x2) return false;
  const double ratio = FSelectionAspectRatio;
  // derivesY is set by a positive ratio, or by -1 with constrain (a square); either computes y2
  // from the width below.
  const bool derivesY = ratio > 0 || (constrain && ratio == -1);
  // A height that the ratio gives is worked out before giving up on y1 = y2.
  if (y1 == y2 && !derivesY) return false;
  if (FSelectionBase == iesbClientArea) {
    x1 = ScreenToBitmapX(x1);
    y1 = ScreenToBitmapY(y1);
    x2 = ScreenToBitmapX(x2);
    y2 = ScreenToBitmapY(y2);
  }
  const int w = FBmpW, h = FBmpH;
  // Square: the height equals the signed width, e.g. x1 = 10, x2 = 40, y1 = 5 gives y2 = 35.
  if (constrain && ratio == -1) y2 = y1 + (x2 - x1);
  if (ratio > 0) {
    // Height from the width, e.g. ratio 0.5, x1 = 0, x2 = 100, y1 = 10 gives y2 = 60. If that
    // passes the bottom (h = 50), x2 becomes x1 + (h - 1 - y1) / ratio = 78; y2 itself is then cut
    // by the clamp below. A negative y2 likewise narrows x2 to the width at which y2 reaches 0.
    y2 = R((x2 - x1) * ratio) + y1;
    if (y2 >= h) x2 = R((h - y1 - 1 + x1 * ratio) / ratio);
    if (y2 < 0) x2 = R((x1 * ratio - y1) / ratio);
  }
  // shiftInside moves an overhanging rectangle back by its overhang and keeps its size instead of
  // cutting it, e.g. w = 100, x1 = 80, x2 = 120 gives x1 = 59, x2 = 99.
  if (shiftInside) {
    if (x1 < 0) {
      x2 -= x1;
      x1 = 0;
    }
    if (x2 >= w) {
      x1 += w - x2 - 1;
      x2 = w - 1;
    }
    if (y1 < 0) {
      y2 -= y1;
      y1 = 0;
    }
    if (y2 >= h) {
      y1 += h - y2 - 1;
      y2 = h - 1;
    }
  }
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  // Starts clamp to the last pixel and ends to one past it, so a start at the far edge still
  // leaves a one-pixel width.
  x1 = std::clamp(x1, 0, std::max(w - 1, 0));
  y1 = std::clamp(y1, 0, std::max(h - 1, 0));
  x2 = std::clamp(x2, 0, std::max(w, 0));
  y2 = std::clamp(y2, 0, std::max(h, 0));
  // A rectangle wholly off the picture collapses here, e.g. both x values negative clamp to x1 =
  // x2 = 0.
  if (x1 == x2 || y1 == y2) return false;
  FSelected = true;
  // Only op 1 with existing points keeps the old polygon and appends after a break. Only op 0
  // clears the mask, so for other ops EndSelect fills the new rectangle over the bits already
  // there.
  if (op == 1 && FPolygon.Count() > 0) FPolygon.AddBreak();
  else FPolygon.Clear();
  if (op == 0) FMask->Clear();
  // Corners go clockwise from the top-left; SelectionGripAt, ResizeSelectionBy and
  // DrawPolygonDashes rely on points 0 and 2 being opposite corners.
  FPolygon.Add(x1, y1);
  FPolygon.Add(x2, y1);
  FPolygon.Add(x2, y2);
  FPolygon.Add(x1, y2);
  FPolygon.UpdateBox();
  FPolygon.Visible = true;
  Invalidate();
  return true;
}

void TImageLibView::AddSelectionPoint(int x, int y) { AddSelectionPointRaw(x, y); }

// The point joins the current run of the polygon; the mask is not touched until EndSelect.
// Invalidation waits while painting is locked.
void TImageLibView::AddSelectionPointRaw(int x, int y) {
  ToBitmapCoordinates(x, y);
  const POINT p = ClampToBitmap(x, y);
  FPolygon.Add(p.x, p.y);
  FPolygon.UpdateBox();
  FPolygon.Visible = true;
  FDirty = true;
  if (FPaintLock == 0) Invalidate();
}

void TImageLibView::EndSelect() {
  // The mask is reallocated whenever its size differs from the bitmap, so the fill always works on
  // a mask the size of the picture.
  if (FMask->Width() != FBmpW || FMask->Height() != FBmpH) FMask->Allocate(FBmpW, FBmpH, FMaskDepth);
  if (FPolygon.Count() > 0) FMask->FillPolygons(FMaskFill, FPolygon.Points.data(), FPolygon.Count());
  // If nothing ends up selected, the polygon is dropped as well, so a degenerate outline leaves no
  // selection.
  if (FMask->IsEmpty()) {
    FSelected = false;
    FPolygon.Clear();
    FPolygon.Visible = false;
  } else {
    FSelected = true;
  }
}

// Polygon, mask and every interaction state (gesture, grip, moved point, moved rectangle) are
// reset even when nothing was selected, which also ends a half-built selection; only a shown
// selection causes an Invalidate.
void TImageLibView::Deselect() {
  if (FSelected) {
    FSelected = false;
    FPolygon.Visible = false;
    Invalidate();
  }
  FPolygon.Clear();
  FMask->Clear();
  FGesture.Shape = sgNone;
  FGrip = iegNone;
  FMoveIndex = -1;
  FRectMoved = false;
  RestoreCursor();
  FUpdateReason = urSelection;
  Update();
}

void TImageLibView::MagicWand(int x, int y, bool add) {
  ToBitmapCoordinates(x, y);
  // A point outside the bitmap changes nothing.
  if (x < 0 || y < 0 || x >= FBmpW || y >= FBmpH) return;
  // Modes 1 and 2 write straight into the mask, flooding from the point or taking every pixel of a
  // similar colour; the polygon is only cleared, unless adding. Other modes trace a contour into
  // the polygon and fill it through EndSelect.
  if (FWandMode == 1 || FWandMode == 2) {
    if (!add) {
      FPolygon.Clear();
      FMask->Clear();
    }
    if (FMask->Width() != FBmpW || FMask->Height() != FBmpH) FMask->Allocate(FBmpW, FBmpH, FMaskDepth);
    if (FWandMode == 1) FloodFillToMask(*FIEBitmap, x, y, FMaskFill, *FMask, FWandTolerance, FWandOption);
    else SelectColorToMask(*FIEBitmap, x, y, FMaskFill, *FMask, FWandTolerance);
    // The bounding box is refreshed before the emptiness test decides FSelected.
    FMask->UpdateBoundingBox();
    FSelected = !FMask->IsEmpty();
    FPolygon.Visible = FSelected;
  } else {
    int count = 0;
    std::unique_ptr<POINT[]> contour = TraceMagicWandContour(*FIEBitmap, x, y, count, FWandTolerance, FWandOption);
    // A failed trace leaves the selection as it was, though the view is still marked dirty and
    // invalidated.
    if (contour && count > 0) {
      FSelected = true;
      if (add && FPolygon.Count() > 0) FPolygon.AddBreak();
      else {
        FPolygon.Clear();
        FMask->Clear();
      }
      for (int i = 0; i < count; ++i) {
        // Contour points are clamped to the bitmap's edges like hand-added points.
        const POINT p = ClampToBitmap(contour[size_t(i)].x, contour[size_t(i)].y);
        FPolygon.Add(p.x, p.y);
      }
      FPolygon.UpdateBox();
      if (!add) FMask->Clear();
      EndSelect();
      FPolygon.Visible = FSelected;
    }
  }
  FDirty = true;
  Invalidate();
}

// ---- moving and resizing ----

void TImageLibView::MovePolygon(int dx, int dy, bool cutBorders) {
  // The box is refreshed first because the clamp limits come from it.
  FPolygon.UpdateBox();
  const int w = FBmpW, h = FBmpH;
  if (!cutBorders) {
    // Without cutting, the box must stay wholly inside, e.g. a box from 10 to 60 in w = 100 allows
    // dx from -10 to 40; when the box is wider than the picture, the max pins dx at -X1.
    dx = std::clamp(dx, -FPolygon.X1, std::max(w - FPolygon.X2, -FPolygon.X1));
    dy = std::clamp(dy, -FPolygon.Y1, std::max(h - FPolygon.Y2, -FPolygon.Y1));
  } else {
    // Only kept from leaving the picture entirely.
    dx = std::clamp(dx, -FPolygon.X2 + 1, std::max(w - FPolygon.X1 - 1, -FPolygon.X2 + 1));
    // With cutting, a box from 10 to 60 in w = 100 allows dx from -59 to 89, keeping at least one
    // pixel inside.
    dy = std::clamp(dy, -FPolygon.Y2 + 1, std::max(h - FPolygon.Y1 - 1, -FPolygon.Y2 + 1));
  }
  // Separator points are skipped so the breaks between runs survive; every other vertex is clamped
  // after the shift, so with cutting the vertices past an edge flatten onto it.
  for (POINT& p : FPolygon.Points) {
    if (p.x == kIEPolygonSeparator) continue;
    p = ClampToBitmap(p.x + dx, p.y + dy);
  }
  FPolygon.UpdateBox();
  Invalidate();
}

void TImageLibView::MoveSelection(int dx, int dy, bool cutBorders) {
  // A zero move returns early and leaves FRectMoved as it was.
  if (dx == 0 && dy == 0) return;
  // While FRectMoved is set, drawing, copying and SelectedRect go by the polygon until EndSelect
  // rebuilds the mask.
  if (FPolygon.IsRectanglePolygon()) {
    // The mask is made again from the moved rectangle when the drag ends.
    MovePolygon(dx, dy, cutBorders);
    FMask->Clear();
    FRectMoved = true;
    return;
  }
  // Other shapes shift the mask bits by the same rule, so the mask keeps its filled shape and need
  // not be rebuilt.
  FMask->MoveBy(dx, dy, cutBorders);
  MovePolygon(dx, dy, cutBorders);
}

void TImageLibView::MoveSelectionAndEnd(int dx, int dy) {
  MoveSelection(dx, dy, FSelectionOptions.Contains(iesoCutBorders));
  // With a moved rectangle, EndSelect then fills a clear mask from the moved rectangle alone.
  if (FRectMoved) FMask->Clear();
  EndSelect();
  FRectMoved = false;
}

TIEGrip TImageLibView::SelectionGripAt(int x, int y, TShiftState shift) {
  // Grips exist only on a visible, sizeable rectangle that is not being drawn.
  if (!FPolygon.Visible || !FPolygon.Sizeable || !FPolygon.IsRectanglePolygon() || FGesture.Shape == sgRect)
    return iegNone;
  if (shift.Contains(ssShift)) return iegNone;
  // The rectangle's points run clockwise from its top-left corner.
  static constexpr TIEGrip kCorners[4] = {iegTopLeft, iegTopRight, iegBottomRight, iegBottomLeft};
  // Corners are compared in screen coordinates, so the grip size stays the same at any zoom.
  int sx[4], sy[4];
  for (int i = 0; i < 4; ++i) {
    sx[i] = BitmapToScreenX(FPolygon.Points[size_t(i)].x);
    sy[i] = BitmapToScreenY(FPolygon.Points[size_t(i)].y);
  }
  // Corners are tested first, within FGripSize in each axis, so near a corner the corner wins over
  // its two sides.
  for (int i = 0; i < 4; ++i)
    if (std::abs(x - sx[i]) <= FGripSize && std::abs(y - sy[i]) <= FGripSize) return kCorners[i];
  const int left = std::min(sx[0], sx[2]), right = std::max(sx[0], sx[2]);
  const int top = std::min(sy[0], sy[2]), bottom = std::max(sy[0], sy[2]);
  // Sides are hit within less than 3 screen pixels of the edge segment.
  if (DistanceToSegment(x, y, left, top, left, bottom) < 3) return iegLeft;
  if (DistanceToSegment(x, y, right, top, right, bottom) < 3) return iegRight;
  if (DistanceToSegment(x, y, left, top, right, top) < 3) return iegTop;
  if (DistanceToSegment(x, y, left, bottom, right, bottom) < 3) return iegBottom;
  return iegNone;
}

TCursor TImageLibView::GripCursor(TIEGrip grip) {
  // Opposite corners share a diagonal cursor, and opposite sides share a straight one; iegNone and
  // any other value give 0.
  switch (grip) {
    case iegTopLeft:
    case iegBottomRight: return kIECursorMoveNWSE;
    case iegTopRight:
    case iegBottomLeft: return kIECursorMoveNESW;
    case iegLeft:
    case iegRight: return kIECursorMoveWE;
    case iegTop:
    case iegBottom: return kIECursorMoveNS;
    default: return 0;
  }
}

void ClipAspectRect(int anchorX, int anchorY, int& x, int& y, double q, int width, int height) {
  // Pulls a dragged corner back within 0..width and 0..height, keeping w / h = q about the fixed
  // anchor; nothing happens for q <= 0 or a corner already inside. E.g. anchor (20, 20), corner
  // (120, 70), width = height = 100, q = 2: w = 100 exceeds room 80, so w = 80, h = 40, giving
  // (100, 60).
  if (q <= 0 || (x >= 0 && x <= width && y >= 0 && y <= height)) return;
  const bool right = x >= anchorX, down = y >= anchorY;
  // Room is the distance from the anchor to the picture's edge in the direction of the drag.
  const int roomX = std::max(right ? width - anchorX : anchorX, 0);
  const int roomY = std::max(down ? height - anchorY : anchorY, 0);
  int w = std::abs(x - anchorX), h = std::abs(y - anchorY);
  if (w > roomX) {
    w = roomX;
    h = R(w / q);
  }
  if (h > roomY) {
    h = roomY;
    // When the height is cut, the width follows from it but never exceeds its own room.
    w = std::min(R(h * q), roomX);
  }
  x = right ? anchorX + w : anchorX - w;
  y = down ? anchorY + h : anchorY - h;
}

// With the ratio kept (q = width / height), the pointer's other coordinate
// follows from the grip's corner opposite; a side turns into a corner, and a
// corner past the picture's edge walks back along the ratio.
TIEGrip TImageLibView::ConstrainGripPoint(TIEGrip grip, int& bx, int& n, double q) {
  // FGripBox is the box when the drag began. Corner and left or right grips derive n (the
  // pointer's y) from bx, while top and bottom grips derive bx from n; each loop steps the free
  // coordinate one pixel toward the fixed corner until the derived one lies inside, at most 100000
  // times.
  const RECT g = FGripBox;
  const int w = FBmpW, h = FBmpH;
  int guard = 0;
  switch (grip) {
    case iegTopLeft:
    case iegLeft:
      // E.g. g from (10, 10) to (49, 29), q = 2, bx = 0: n = R(30 + (0 - 50) / 2) = 5, giving a 50
      // x 25 box.
      do n = R(g.bottom + 1 + (bx - g.right - 1) / q);
      while (n < 0 && ++bx && ++guard < 100000);
      grip = iegTopLeft;
      break;
    case iegTopRight:
      do n = R(g.bottom + (g.left - bx - 1) / q);
      while (n < 0 && bx-- && ++guard < 100000);
      break;
    case iegBottomRight:
    case iegRight:
      // Bottom-right has no loop; ClipAspectRect in ResizeSelectionBy cuts it back to the picture.
      n = R(g.top + (bx - g.left + 1) / q - 1);
      grip = iegBottomRight;
      break;
    case iegBottomLeft:
      do n = R(g.top + 1 + (g.right - bx + 1) / q);
      while (n > h && ++bx && ++guard < 100000);
      break;
    case iegTop:
      do bx = R(g.right + 1 - q * (g.bottom - n + 1));
      while (bx < 0 && ++n && ++guard < 100000);
      grip = iegTopLeft;
      break;
    case iegBottom:
      do bx = R(g.left - 1 + q * (n - g.top + 1));
      while (bx > w && n-- && ++guard < 100000);
      grip = iegBottomRight;
      break;
    default: break;
  }
  return grip;
}

TIEGrip TImageLibView::ResizeSelectionBy(TIEGrip grip, int x, int y, bool constrain) {
  // Only rectangles resize. The returned grip is the one that applies after the drag; it changes
  // when the pointer crosses the opposite edge, so the caller keeps dragging the right side.
  if (!FPolygon.IsRectanglePolygon()) return grip;
  int bx = ScreenToBitmapX(x), n = ScreenToBitmapY(y);
  const RECT g = FGripBox;  // x1, y1 inclusive; x2, y2 inclusive (the box less one at the far edges)
  const int w = FBmpW, h = FBmpH;
  double q = 0;
  if (constrain) {
    // A fixed ratio is height over width, so its inverse is q = width / height; without one, the
    // starting box's ratio is kept, e.g. a 60 x 30 box gives q = 2.
    if (FSelectionAspectRatio > 0) q = 1.0 / FSelectionAspectRatio;
    else if (g.bottom - g.top + 1 != 0) q = double(g.right - g.left + 1) / double(g.bottom - g.top + 1);
    if (q != 0) grip = ConstrainGripPoint(grip, bx, n, q);
  }
  // Which edges the grip moves.
  const bool movesLeft = grip == iegTopLeft || grip == iegBottomLeft || grip == iegLeft;
  const bool movesRight = grip == iegTopRight || grip == iegBottomRight || grip == iegRight;
  const bool movesTop = grip == iegTopLeft || grip == iegTopRight || grip == iegTop;
  const bool movesBottom = grip == iegBottomRight || grip == iegBottomLeft || grip == iegBottom;
  // The pointer's pixel belongs to the box, so a moving right or bottom edge lies one past it.
  if (movesRight) ++bx;
  if (movesBottom) ++n;
  FPolygon.UpdateBox();
  int x1 = FPolygon.X1, y1 = FPolygon.Y1, x2 = FPolygon.X2, y2 = FPolygon.Y2;
  // An edge that reaches the opposite one stops one pixel short of it, so the rectangle keeps its
  // width and height.
  if (movesRight) x2 = bx == x1 ? x1 + 1 : bx;
  if (movesLeft) x1 = bx == x2 ? x2 - 1 : bx;
  if (movesTop) y1 = n == y2 ? y2 - 1 : n;
  if (movesBottom) y2 = n == y1 ? y1 + 1 : n;
  if (q != 0) {
    // A corner dragged past the picture's edge: clamping it alone would break
    // the ratio, so the rectangle shrinks about the corner that stays.
    const bool leftMoves = grip == iegTopLeft || grip == iegBottomLeft;
    const bool topMoves = grip == iegTopLeft || grip == iegTopRight;
    int& mx = leftMoves ? x1 : x2;
    int& my = topMoves ? y1 : y2;
    ClipAspectRect(leftMoves ? x2 : x1, topMoves ? y2 : y1, mx, my, q, w, h);
  }
  // Both tables are indexed by the grip's value: flipX swaps left with right and flipY swaps top
  // with bottom, relying on TIEGrip's value order.
  if (x2 < x1) {
    static constexpr TIEGrip flipX[9] = {iegNone,       iegTopRight, iegTopLeft, iegBottomLeft, iegBottomRight,
                                         iegRight,      iegLeft,     iegTop,     iegBottom};
    grip = flipX[grip];
  }
  if (y2 < y1) {
    static constexpr TIEGrip flipY[9] = {iegNone,    iegBottomLeft, iegBottomRight, iegTopRight, iegTopLeft,
                                         iegLeft,    iegRight,      iegBottom,      iegTop};
    grip = flipY[grip];
  }
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  // Corners are clamped to the edges and rebuilt clockwise from the top-left, the order the other
  // methods expect.
  const POINT a = ClampToBitmap(x1, y1), b = ClampToBitmap(x2, y2);
  FPolygon.Clear();
  FPolygon.Add(a.x, a.y);
  FPolygon.Add(b.x, a.y);
  FPolygon.Add(b.x, b.y);
  FPolygon.Add(a.x, b.y);
  FPolygon.UpdateBox();
  Invalidate();
  return grip;
}

void TImageLibView::SelectedRect(int& left, int& top, int& right, int& bottom) {
  // While a selection is drawn, moved or resized, or the mask is empty, the mask does not hold the
  // shown shape, so the polygon's box is used, one less at the far edges to make right and bottom
  // inclusive.
  if (FGesture.Building() || FRectMoved || FGrip != iegNone || FMask->IsEmpty()) {
    FPolygon.UpdateBox();
    left = FPolygon.X1;
    top = FPolygon.Y1;
    right = FPolygon.X2 - 1;
    bottom = FPolygon.Y2 - 1;
    return;
  }
  left = FMask->X1();
  top = FMask->Y1();
  right = FMask->X2();
  bottom = FMask->Y2();
}

void TImageLibView::SetSelectionOptions(TIESelectionOptionsSet value) {
  FSelectionOptions = value;
  // The options also set the polygon's animated and sizeable flags; the update with reason
  // urSelection then redraws.
  FPolygon.Animated = value.Contains(iesoAnimated);
  FPolygon.Sizeable = value.Contains(iesoSizeable);
  FUpdateReason = urSelection;
  Update();
}

void TImageLibView::SetSelectionAspectRatio(double ratio) {
  if (ratio == FSelectionAspectRatio) return;
  FSelectionAspectRatio = ratio;
  // Any nonzero ratio, including -1, turns resizing on and zero turns it off, overriding
  // iesoSizeable; unlike SetSelectionOptions, nothing is redrawn here.
  if (ratio != 0) FSelectionOptions.Include(iesoSizeable);
  else FSelectionOptions.Exclude(iesoSizeable);
  FPolygon.Sizeable = FSelectionOptions.Contains(iesoSizeable);
}

// ---- copying ----

void TImageLibView::CopySelectionToIEBitmap(TIEBitmap& dest, bool fill) {
  // A selection mid-drag or a moved rectangle is first filled into a fresh mask, so the copy
  // matches what the view shows.
  if (FGrip != iegNone || FMoveIndex >= 0 || FGesture.Shape == sgRect || FRectMoved) {
    FMask->Clear();
    EndSelect();
  }
  if (fill) CopyMaskedArea(*FIEBitmap, dest, *FMask, ColorToRGB(FBackground));
  else FIEBitmap->CopySelection(dest, *FMask);
}

void TImageLibView::CopySelectionToBitmap(TBitmap& dest) {
  TIEBitmap copy;
  CopySelectionToIEBitmap(copy, true);
  // An empty copy leaves dest untouched.
  if (copy.IsEmpty()) return;
  // Formats other than 1-bit and 24-bit RGB become 24-bit RGB before going into the TBitmap.
  if (copy.PixelFormat() != ie1g && copy.PixelFormat() != ie24RGB) copy.ConvertToPixelFormat(ie24RGB);
  copy.CopyToTBitmap(dest);
}

// ---- the selection stream ----

void TImageLibView::SaveSelectionToStream(TStream& stream) {
  // Layout: mask width and height, point count, each point's x and y with separators included,
  // polygon box, a selected byte, the current layer's position (0, 0 without a layer), mask depth,
  // mask box, a full byte, then RowLen × Height bytes of mask bits. All values are int32 except
  // the two bytes; ReadStoredSelection reads them in the same order.
  stream.WriteValue<int32_t>(FMask->Width());
  stream.WriteValue<int32_t>(FMask->Height());
  stream.WriteValue<int32_t>(FPolygon.Count());
  for (const POINT& p : FPolygon.Points) {
    stream.WriteValue<int32_t>(p.x);
    stream.WriteValue<int32_t>(p.y);
  }
  stream.WriteValue<int32_t>(FPolygon.X1);
  stream.WriteValue<int32_t>(FPolygon.Y1);
  stream.WriteValue<int32_t>(FPolygon.X2);
  stream.WriteValue<int32_t>(FPolygon.Y2);
  stream.WriteValue<uint8_t>(FSelected ? 1 : 0);
  TIELayer* layer = CurrentLayerRecord();
  stream.WriteValue<int32_t>(layer ? layer->PosX : 0);
  stream.WriteValue<int32_t>(layer ? layer->PosY : 0);
  // Any depth other than 8 is written as 1.
  stream.WriteValue<int32_t>(FMask->BitsPerPixel() == 8 ? 8 : 1);
  stream.WriteValue<int32_t>(FMask->X1());
  stream.WriteValue<int32_t>(FMask->Y1());
  stream.WriteValue<int32_t>(FMask->X2());
  stream.WriteValue<int32_t>(FMask->Y2());
  stream.WriteValue<uint8_t>(FMask->Full() ? 1 : 0);
  const int64_t bytes = FMask->RowLen() * FMask->Height();
  if (bytes > 0) stream.WriteBuffer(FMask->Bits(), bytes);
}

namespace {

// Reads a little-endian value when that many bytes are left.
template <class T> bool Take(TStream& s, T& v) {
  // Checking what remains first makes a short stream fail instead of reading past its end; v keeps
  // its value on failure.
  if (s.Remaining() < int64_t(sizeof(T))) return false;
  s.ReadBuffer(&v, sizeof(T));
  return true;
}

// A selection as a stream holds it, read and checked whole.
struct TStoredSelection {
  // Plane size, the layer position at save time and the mask depth; the stream's polygon box,
  // selected flag, mask box and full flag are read but not kept, since they are recomputed.
  int32_t maskW = 0, maskH = 0, layerX = 0, layerY = 0, depth = 0;
  std::vector<POINT> points;
  // Owns the read mask until LoadSelectionFromStream moves it into the view.
  std::unique_ptr<TIEMask> mask;
};

bool ReadStoredSelection(TStream& stream, TStoredSelection& out) {
  int32_t maskW = 0, maskH = 0, count = 0;
  // The count is checked against the remaining bytes, two int32 per point, before the vector is
  // sized, so a huge count fails instead of allocating.
  if (!Take(stream, maskW) || !Take(stream, maskH) || !Take(stream, count) || maskW < 0 || maskH < 0 || count < 0 ||
      int64_t(count) * 8 > stream.Remaining())
    return false;
  std::vector<POINT> points(static_cast<size_t>(count));
  for (POINT& p : points) {
    int32_t x = 0, y = 0;
    // These reads need no check, since the byte test above covered every point.
    Take(stream, x);
    Take(stream, y);
    p.x = x;
    p.y = y;
  }
  int32_t box[4] = {}, layerX = 0, layerY = 0, depth = 0, maskBox[4] = {};
  uint8_t present = 0, full = 0;
  bool ok = Take(stream, box[0]) && Take(stream, box[1]) && Take(stream, box[2]) && Take(stream, box[3]) &&
            Take(stream, present) && Take(stream, layerX) && Take(stream, layerY) && Take(stream, depth) &&
            Take(stream, maskBox[0]) && Take(stream, maskBox[1]) && Take(stream, maskBox[2]) &&
            Take(stream, maskBox[3]) && Take(stream, full);
  if (!ok || (depth != 1 && depth != 8)) return false;
  auto mask = std::make_unique<TIEMask>();
  // The mask is allocated before its byte count is known, since RowLen depends on width and depth.
  mask->Allocate(maskW, maskH, depth);
  const int64_t bytes = mask->RowLen() * int64_t(maskH);
  // A stream too short for the bits fails here, before the view has changed.
  if (bytes < 0 || bytes > stream.Remaining()) return false;
  if (bytes > 0) {
    mask->EnsureBits();
    stream.ReadBuffer(mask->Bits(), bytes);
  }
  // The box and full flag come from the bits themselves.
  mask->UpdateBoundingBox();
  mask->CheckFull();
  // Points beyond the stored plane cannot be part of the selection.
  for (POINT& p : points)
    if (p.x != kIEPolygonSeparator) {
      // Points are clamped to the stored plane, not to the current picture.
      p.x = std::clamp<LONG>(p.x, 0, maskW);
      p.y = std::clamp<LONG>(p.y, 0, maskH);
    }
  out.maskW = maskW;
  out.maskH = maskH;
  out.layerX = layerX;
  out.layerY = layerY;
  out.depth = depth;
  out.points = std::move(points);
  out.mask = std::move(mask);
  return true;
}

}  // namespace

bool TImageLibView::LoadSelectionFromStream(TStream& stream, int mode) {
  // Everything is read and checked before anything of the view changes.
  const int64_t start = stream.Position();
  TStoredSelection stored;
  // On failure the stream goes back to where reading began.
  if (!ReadStoredSelection(stream, stored)) {
    stream.SetPosition(start);
    return false;
  }
  LockUpdate();
  FPolygon.Points = std::move(stored.points);
  FPolygon.UpdateBox();
  FMask = std::move(stored.mask);
  // The working size comes from layer 0's bitmap, before any fitting below.
  FBmpW = Layer0()->Bitmap()->Width();
  FBmpH = Layer0()->Bitmap()->Height();
  // Mode 2 follows the layer; other modes refit only a plane whose size differs from the picture.
  if (mode == 2) FollowStoredLayer(stored.layerX, stored.layerY, stored.maskW, stored.maskH);
  else if (FIEBitmap->Width() != stored.maskW || FIEBitmap->Height() != stored.maskH)
    FitStoredSelection(mode, stored.maskW, stored.maskH, stored.depth);
  // An empty result goes through Deselect, which also clears the polygon and every interaction
  // state.
  if (FMask->IsEmpty()) {
    Deselect();
  } else {
    FSelected = true;
    FPolygon.Visible = true;
  }
  UnlockUpdate();
  return true;
}

// Mode 2: the mask moves by the distance between the layer it was stored with
// and the current one, on the current layer's plane.
void TImageLibView::FollowStoredLayer(int32_t layerX, int32_t layerY, int maskW, int maskH) {
  const int w = FIEBitmap->Width(), h = FIEBitmap->Height();
  TIELayer* layer = CurrentLayerRecord();
  // The move is the stored position less the current one, e.g. stored at x 30 and current at 10
  // shifts the mask 20 right on the current layer.
  const int64_t moveX = int64_t(layerX) - (layer ? layer->PosX : 0);
  const int64_t moveY = int64_t(layerY) - (layer ? layer->PosY : 0);
  // The polygon is dropped; the mask alone carries the selection from here.
  FPolygon.Clear();
  // A layer moved past both planes leaves nothing; otherwise the work plane
  // stays within twice their size.
  const int64_t spanW = int64_t(std::max(w, maskW)), spanH = int64_t(std::max(h, maskH));
  if (std::abs(moveX) >= spanW || std::abs(moveY) >= spanH) {
    FMask->Clear();
  } else if (!FMask->IsEmpty()) {
    int dx = int(moveX), dy = int(moveY);
    // The mask is enlarged by the move before MoveBy with cutting, then cut back to the picture's
    // size below.
    FMask->Resize(int(spanW) + std::abs(dx), int(spanH) + std::abs(dy));
    FMask->UpdateBoundingBox();
    FMask->MoveBy(dx, dy, true);
  }
  // Every path ends with the mask at the picture's size and its box and full flag recomputed.
  FMask->Resize(w, h);
  FMask->UpdateBoundingBox();
  FMask->CheckFull();
}

// A selection stored on a plane of another size takes the picture's.
void TImageLibView::FitStoredSelection(int mode, int maskW, int maskH, int depth) {
  const int w = FIEBitmap->Width(), h = FIEBitmap->Height();
  // An empty mask is just reallocated at the picture's size and depth.
  if (FMask->IsEmpty()) {
    FMask->Allocate(w, h, depth);
    return;
  }
  // A picture that shrank: the selection moves back inside it first.
  if (mode == 1) {
    // The shift brings the mask box's far edge onto the last pixel, e.g. w = 100, X2 = 129 gives
    // dx = -30, putting X2 at 99.
    const int dx = w <= FMask->X2() ? w - FMask->X2() - 1 : 0;
    const int dy = h <= FMask->Y2() ? h - FMask->Y2() - 1 : 0;
    if (dx != 0 || dy != 0) {
      // The stored plane is set for the duration so the clamps in MoveSelectionAndEnd and the mask
      // size in EndSelect use it; the picture's size is put back afterwards.
      const int keepW = FBmpW, keepH = FBmpH;
      FBmpW = maskW;  // moves happen in the stored plane
      FBmpH = maskH;
      MoveSelectionAndEnd(dx, dy);
      FBmpW = keepW;
      FBmpH = keepH;
    }
  }
  // In every mode the mask is then cut to the picture and the polygon clamped to it.
  FMask->Resize(w, h);
  FMask->UpdateBoundingBox();
  FMask->CheckFull();
  for (POINT& p : FPolygon.Points)
    if (p.x != kIEPolygonSeparator) p = ClampToBitmap(p.x, p.y);
  FPolygon.UpdateBox();
}

void TImageLibView::SaveSelection() {
  auto stream = std::make_unique<TMemoryStream>();
  SaveSelectionToStream(*stream);
  // Each call pushes a full snapshot in the stream format; RestoreSelection reads the newest.
  FSelectionStack.push_back(std::move(stream));
}

bool TImageLibView::RestoreSelection(bool pop, int mode) {
  // False is returned only for an empty stack; a snapshot that fails to load still gives true.
  if (FSelectionStack.empty()) return false;
  TMemoryStream* top = FSelectionStack.back().get();
  // Rewinding lets a snapshot kept on the stack be read again later.
  top->SetPosition(0);
  LoadSelectionFromStream(*top, mode);
  if (pop) FSelectionStack.pop_back();
  return true;
}

// ---- outline ----

void TImageLibView::NoteOutlineDrawTime(int ms) {
  // Five times the last draw, at least 210 ms, e.g. a 60 ms draw gives 300 ms, so drawing takes
  // about a fifth of the time.
  if (FOutlineAutoInterval) FOutlineInterval = std::max(210, 5 * ms);
}

void TImageLibView::StartOutlineTimer() {
  if (!HandleAllocated()) return;
  // The timer is needed while delayed filter frames or an outline pause count down, or while an
  // animated selection is shown.
  const bool wanted = FDelayedFilterFrames > 0 || FOutlinePause > 0 ||
                      (FPolygon.Visible && FPolygon.Animated && FSelected);
  // It starts when wanted and not running, and is killed when no longer wanted.
  if (wanted && (!FOutlineTimerOn || FOutlineTimer == 0)) {
    FOutlineTimer = SetTimer(Handle(), kOutlineTimerId, UINT(FOutlineInterval), nullptr);
    FOutlineTimerOn = true;
  } else if (!wanted && FOutlineTimerOn) {
    KillTimer(Handle(), kOutlineTimerId);
    FOutlineTimerOn = false;
  }
}

void TImageLibView::UpdateOutlineTimer() {
  if (!HandleAllocated()) return;
  // Re-arming a running timer under the same id applies a changed interval.
  if (FOutlineTimerOn) SetTimer(Handle(), kOutlineTimerId, UINT(FOutlineInterval), nullptr);
  StartOutlineTimer();
}

void TImageLibView::OutlineTick() {
  const bool interacting = FGesture.Building() || FGrip != iegNone || FMoveIndex >= 0;
  // Phase cycles 0..9 and the dash counter advances only while the outline animates and nothing is
  // being dragged.
  if (FPolygon.Visible && FPolygon.Animated && !interacting) {
    FPolygon.Phase = FPolygon.Phase >= 9 ? 0 : FPolygon.Phase + 1;
    ++FDashCounter;
  }
  if (FOutlinePause > 0) --FOutlinePause;
  // The last delayed filter frame triggers an Update.
  if (FDelayedFilterFrames > 0 && --FDelayedFilterFrames == 0) Update();
  // When the step cannot be drawn in place, a normal paint draws it.
  if (FPolygon.Visible && !DrawOutlineStepInPlace()) Invalidate();
  // Each tick ends by re-evaluating whether the timer is still wanted.
  UpdateOutlineTimer();
}

bool TImageLibView::DrawOutlineStepInPlace() {
  // Every dot of a resting outline is drawn again at each step, in its new
  // colour, so the step is drawn over the last one where it lies: painting
  // the view for it composed and copied the whole picture (on every worker
  // thread) some five times a second while nothing else happened.
  const bool interacting = FGesture.Building() || FGrip != iegNone || FMoveIndex >= 0 || FRectMoved;
  // Anything that would change what a paint draws, or a paint already pending, sends the step to a
  // normal paint.
  if (interacting || FMask->IsEmpty() || FOutlinePause > 0 || FPaintLock > 0 || FAutoScrolling) return false;
  if (!HasParentWindow() || FDirty || FWholeDirty || !FMaskOutlineShown) return false;
  // What a paint draws over the outline is left to a paint.
  if (FDrawVersion || (!FHintText.empty() && FEnableHints)) return false;
  // The areas DrawMaskOutline reports are passed back to DrawInPlace, whose result tells
  // OutlineTick whether to invalidate.
  return DrawInPlace([this](TCanvas* canvas) {
    std::vector<TRect> areas;
    DrawMaskOutline(canvas, &areas);
    return areas;
  });
}

void TImageLibView::PlotDash(TCanvas* canvas, int x, int y, int& counter) {
  // Pixels outside the view are skipped but still advance the counter, so the pattern stays
  // continuous.
  if (x >= 0 && y >= 0 && x < GetViewWidth() && y < GetViewHeight())
    SetPixelV(canvas->Handle(), x, y, COLORREF(ColorToRGB(counter < 4 ? FPolygon.Color1 : FPolygon.Color2)));
  // Counter values 0..3 take Color1 and 4..7 take Color2, giving dashes four pixels long.
  if (++counter > 7) counter = 0;
}

namespace {

// The pixels of a line from (x0, y0) to (x1, y1), the end included, cut to the
// box so a far-off point costs no time.
template <class F> void WalkLine(int x0, int y0, int x1, int y1, int limitW, int limitH, F plot) {
  // 64-bit arithmetic keeps differences between far-off coordinates from overflowing.
  const int64_t dx = std::abs(int64_t(x1) - x0), dy = -std::abs(int64_t(y1) - y0);
  const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  // A line longer than four times the view's width plus height, plus 64, is skipped whole; e.g. in
  // an 800 x 600 view, anything over 5664 steps.
  if (std::max(dx, -dy) > 4 * int64_t(limitW + limitH) + 64) return;  // nothing sensible to walk
  int64_t err = dx + dy;
  int64_t x = x0, y = y0;
  for (;;) {
    plot(int(x), int(y));
    if (x == x1 && y == y1) break;
    const int64_t e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
}

}  // namespace

void TImageLibView::DrawPolygonDashes(TCanvas* canvas) {
  const int vw = GetViewWidth(), vh = GetViewHeight();
  // Starting at the phase shifts the dashes one pixel along at each tick.
  int counter = FPolygon.Phase;
  auto plot = [&](int x, int y) { PlotDash(canvas, x, y, counter); };
  if (FPolygon.IsRectanglePolygon()) {
    const int x1 = BitmapToScreenX(FPolygon.Points[0].x), y1 = BitmapToScreenY(FPolygon.Points[0].y);
    // The far corner is drawn one pixel short, since the rectangle's far edges lie one past its
    // last pixel.
    const int x2 = BitmapToScreenX(FPolygon.Points[2].x) - 1, y2 = BitmapToScreenY(FPolygon.Points[2].y) - 1;
    const int l = std::min(x1, x2), r = std::max(x1, x2), t = std::min(y1, y2), b = std::max(y1, y2);
    // The sides are walked clockwise, each followed by OnDrawPolygon with the side's index and
    // start; the shared counter carries the dashes round the corners.
    WalkLine(l, t, r, t, vw, vh, plot);
    if (OnDrawPolygon) OnDrawPolygon(this, 0, 0, canvas, l, t);
    WalkLine(r, t, r, b, vw, vh, plot);
    if (OnDrawPolygon) OnDrawPolygon(this, 0, 1, canvas, r, t);
    WalkLine(r, b, l, b, vw, vh, plot);
    if (OnDrawPolygon) OnDrawPolygon(this, 0, 2, canvas, r, b);
    WalkLine(l, b, l, t, vw, vh, plot);
    if (OnDrawPolygon) OnDrawPolygon(this, 0, 3, canvas, l, b);
    FOutlineRect = Rect(l, t, r, b);
    // The grid shows here only while a rectangle is drawn or after it was moved.
    if (FGesture.Shape == sgRect || FRectMoved) DrawSelectionGrid(canvas, l, t, r, b);
    return;
  }
  const auto& pts = FPolygon.Points;
  size_t first = 0;
  for (size_t i = 0; i < pts.size(); ++i) {
    if (pts[i].x == kIEPolygonSeparator) {
      // A run is closed at its separator when it has at least two points.
      if (i > first + 1)
        WalkLine(BitmapToScreenX(pts[i - 1].x), BitmapToScreenY(pts[i - 1].y), BitmapToScreenX(pts[first].x),
                 BitmapToScreenY(pts[first].y), vw, vh, plot);
      first = i + 1;
      continue;
    }
    // Consecutive points of a run are joined, and OnDrawPolygon gets each segment's start.
    if (i + 1 < pts.size() && pts[i + 1].x != kIEPolygonSeparator) {
      const int x0 = BitmapToScreenX(pts[i].x), y0 = BitmapToScreenY(pts[i].y);
      WalkLine(x0, y0, BitmapToScreenX(pts[i + 1].x), BitmapToScreenY(pts[i + 1].y), vw, vh, plot);
      if (OnDrawPolygon) OnDrawPolygon(this, 0, int(i), canvas, x0, y0);
    }
  }
  // The last run is closed unless a polygon gesture is in progress, leaving a polygon still being
  // drawn open.
  if (!FGesture.Polygon() && pts.size() > first + 1)
    WalkLine(BitmapToScreenX(pts.back().x), BitmapToScreenY(pts.back().y), BitmapToScreenX(pts[first].x),
             BitmapToScreenY(pts[first].y), vw, vh, plot);
}

void TImageLibView::DrawGrips(TCanvas* canvas) {
  // Grips are hidden while a rectangle is drawn or a point is moved.
  if (!FPolygon.Sizeable || !FPolygon.IsRectanglePolygon() || FGesture.Shape == sgRect || FMoveIndex >= 0) return;
  const int x1 = BitmapToScreenX(FPolygon.X1), y1 = BitmapToScreenY(FPolygon.Y1);
  const int x2 = BitmapToScreenX(FPolygon.X2), y2 = BitmapToScreenY(FPolygon.Y2);
  std::vector<TPoint> points = {Point(x1, y1), Point(x2, y1), Point(x2, y2), Point(x1, y2)};
  // Edge grips add the four side midpoints.
  if (FEdgeGrips) {
    points.push_back(Point(x1, (y1 + y2) / 2));
    points.push_back(Point(x2, (y1 + y2) / 2));
    points.push_back(Point((x1 + x2) / 2, y1));
    points.push_back(Point((x1 + x2) / 2, y2));
  }
  SelectGripTools(canvas);
  // Every grip is drawn, also one whose point lies outside the picture (a
  // selection left from a larger one): it can still be taken and dragged.
  for (const TPoint& p : points) {
    // FGripShape 1 gives circles and anything else squares, each 2 × FGripSize across.
    if (FGripShape == 1) canvas->Ellipse(p.x - FGripSize, p.y - FGripSize, p.x + FGripSize, p.y + FGripSize);
    else canvas->Rectangle(p.x - FGripSize, p.y - FGripSize, p.x + FGripSize, p.y + FGripSize);
  }
  DrawSelectionGrid(canvas, x1, y1, x2, y2);
}

void TImageLibView::DrawSelectionGrid(TCanvas* canvas, int x1, int y1, int x2, int y2) {
  // Nothing is drawn unless there is more than one row or column.
  if (FGridColumns <= 1 && FGridRows <= 1) return;
  canvas->Pen()->SetStyle(psSolid);
  canvas->Pen()->SetMode(pmCopy);
  canvas->Pen()->SetWidth(1);
  canvas->Pen()->SetColor(0xA0A0A0);
  for (int i = 1; i < FGridRows; ++i) {
    // Lines fall at even fractions, e.g. 3 rows from y 0 to 90 give lines at 30 and 60.
    const int y = y1 + R(double(y2 - y1) * i / FGridRows);
    canvas->MoveTo(x1, y);
    canvas->LineTo(x2, y);
  }
  for (int i = 1; i < FGridColumns; ++i) {
    const int x = x1 + R(double(x2 - x1) * i / FGridColumns);
    canvas->MoveTo(x, y1);
    canvas->LineTo(x, y2);
  }
}

bool TImageLibView::DrawSelectionOutline(TCanvas* canvas) {
  if (!HasParentWindow() || !canvas) return false;
  if (!FPolygon.Visible || FPaintLock > 0 || FAutoScrolling) return false;
  // Grips are drawn whenever the polygon is visible, before either kind of outline.
  DrawGrips(canvas);
  const bool interacting = FGesture.Building() || FGrip != iegNone || FMoveIndex >= 0 ||
                           FRectMoved;
  // The result is true only when the mask outline was drawn; during interaction, with an empty
  // mask or while paused, the polygon's dashes are drawn instead.
  if (!interacting && !FMask->IsEmpty() && FOutlinePause <= 0) {
    DrawMaskOutline(canvas, nullptr);
    return true;
  }
  DrawPolygonDashes(canvas);
  return false;
}

void TImageLibView::DrawMaskOutline(TCanvas* canvas, std::vector<TRect>* areas) {
  // The draw is timed so NoteOutlineDrawTime can set the animation interval; areas collects the
  // drawn areas only when a caller passes a list.
  const auto t0 = std::chrono::steady_clock::now();
  RECT drawn{};
  FMask->DrawOutline(canvas, FOffsetX, FOffsetY, std::min(FScrW, FDrawW), std::min(FScrH, FDrawH), FSrcX, FSrcY,
                     FSrcW, FSrcH, FDashCounter, FPolygon.Color1, FPolygon.Color2, &drawn, areas);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  NoteOutlineDrawTime(int(ms));
}

void TImageLibView::DrawSelectionFill(TIEBitmap* dest) {
  if (!FPolygon.Visible || FMask->IsEmpty()) return;
  // iesoFilled inverts the selected area through the canvas, and iesoMarkOuter shades the
  // unselected part on the VCL bitmap; each is skipped when dest lacks that surface.
  if (FSelectionOptions.Contains(iesoFilled))
    if (TCanvas* c = dest->Canvas())
      FMask->DrawInverted(c, FOffsetX, FOffsetY, std::min(FScrW, FDrawW), std::min(FScrH, FDrawH), FSrcX, FSrcY,
                          FSrcW, FSrcH);
  if (FSelectionOptions.Contains(iesoMarkOuter))
    if (TBitmap* b = dest->VclBitmap())
      FMask->ShadeUnselected(b, FOffsetX, FOffsetY, std::min(FScrW, FDrawW), std::min(FScrH, FDrawH), FSrcX, FSrcY,
                             FSrcW, FSrcH, -1, clWhite);
}
