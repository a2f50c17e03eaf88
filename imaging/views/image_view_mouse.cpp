// Mouse and keyboard interaction of the image view: the interaction set and
// the rules that keep it consistent, the button and move dispatch for zooming,
// scrolling and selecting, edge and smooth scrolling, cursors and hints.
#include <algorithm>
#include <array>
#include <cmath>

#include "imaging/core/ie_helpers.h"
#include "imaging/views/image_view.h"
#include "platform/rtl/rounding.h"
#include "platform/ui/forms.h"

namespace {

// Rounds with the platform's Round and narrows to int, for pixel values computed from zoom factors
// and divisors.
int R(double v) { return static_cast<int>(Round(v)); }

// Timer ids that HandleTimer tells apart through the message's WParam.
constexpr UINT_PTR kSmoothTimerId = 3;
constexpr UINT_PTR kEdgeTimerId = 4;
constexpr UINT_PTR kPlayTimerId = 1;
constexpr UINT_PTR kOutlineTimerId = 2;

// Returns the listed items that the set holds, plus any of ordinals 11 to 15 that it holds. Every
// other item is dropped.
TIEMouseInteract Keep(TIEMouseInteract set, std::initializer_list<TIEMouseInteractItems> items) {
  TIEMouseInteract out;
  for (TIEMouseInteractItems i : items)
    if (set.Contains(i)) out.Include(i);
  for (int i = 11; i < 16; ++i)
    if (set.Contains(TIEMouseInteractItems(i))) out.Include(TIEMouseInteractItems(i));
  return out;
}

}  // namespace

// ---- the interaction set ----

void TImageLibView::SetMouseInteract(TIEMouseInteract value) {
  // Makes a new interaction set consistent. A newly added selection, scroll or zoom mode drops the
  // modes it cannot share. Otherwise the layer modes drop the items of ordinals 0 to 7.
  if (value == FMouseInteract) return;
  const TIEMouseInteract old = FMouseInteract;
  // A polygon still being built when the polygon mode is left is finished off. Its last point is
  // dropped, the mask is cleared and the selection is ended.
  if (FGesture.Polygon() && old.Contains(miSelectPolygon)) {
    if (!FPolygon.Points.empty()) FPolygon.Points.pop_back();
    FMask->Clear();
    EndSelect();
    FGesture.End({sgPolygon, sgLasso});
    Invalidate();
  }
  auto added = [&](TIEMouseInteractItems i) { return value.Contains(i) && !old.Contains(i); };
  TIEMouseInteract result = value;
  // The first newly added item in this order wins. For example, going from {miSelect} to
  // {miSelect, miScroll} adds miScroll and leaves {miScroll} plus the pass-through items.
  if (added(miScroll)) result = Keep(value, {miZoom, miScroll});
  else if (added(miSelect)) result = Keep(value, {miZoom, miSelect});
  else if (added(miSelectPolygon)) result = Keep(value, {miSelectPolygon});
  else if (added(miSelectCircle)) result = Keep(value, {miZoom, miSelectCircle});
  else if (added(miSelectLasso)) result = Keep(value, {miZoom, miSelectLasso});
  else if (added(miSelectZoom)) result = Keep(value, {miZoom, miSelectZoom});
  else if (added(miZoom))
    result = Keep(value, {miZoom, miScroll, miSelect, miSelectCircle, miSelectZoom, miSelectLasso});
  else if (added(miSelectMagicWand)) result = Keep(value, {miSelectMagicWand});
  else if (value.Contains(miRotateLayers)) result = Keep(value, {miMoveLayers, miRotateLayers});
  else if (value.Contains(miResizeLayers)) {
    for (int i = 0; i <= 7; ++i) result.Exclude(TIEMouseInteractItems(i));
    result.Exclude(miRotateLayers);
  } else if (value.Contains(miMoveLayers)) {
    for (int i = 0; i <= 7; ++i) result.Exclude(TIEMouseInteractItems(i));
  }
  // Leaving the rotate mode bakes pending rotations; entering it may crop
  // the layers to what they show.
  if (!result.Contains(miRotateLayers)) {
    // The new set is stored before ApplyLayerRotations and CropLayersTransparentBorder run, so
    // that they see the mode being entered.
    bool pending = false;
    for (auto& l : FLayers) pending = pending || l->Rotate() != 0;
    FMouseInteract = result;
    if (pending) ApplyLayerRotations(-1);
  } else if (FCropOnRotate) {
    FMouseInteract = result;
    CropLayersTransparentBorder(-1);
  }
  FMouseInteract = result;
  Update();
}

// ---- cursors and hints ----

void TImageLibView::SetViewCursor(TCursor cursor) {
  // Also becomes the default cursor that the view goes back to. SetTempCursor does not change that
  // default.
  if (OnSetCursor) OnSetCursor(this, cursor);
  FDefaultCursor = cursor;
  FShownCursor = cursor;
  TControl::SetCursor(cursor);
}

void TImageLibView::SetTempCursor(TCursor cursor) {
  if (OnSetCursor) OnSetCursor(this, cursor);
  // The event fires in every case, but the cursor is shown only when the view was created with an
  // owner.
  if (!FCreatedWithOwner) return;
  FShownCursor = cursor;
  TControl::SetCursor(cursor);
}

void TImageLibView::SetInteractionHint(const std::string& text, int x, int y, const std::string& widthTemplate) {
  FHintText = text;
  FHintX = x;
  FHintY = y;
  FHintTemplate = widthTemplate;
  Invalidate();
}

// Rounds to the nearest multiple of the snap. With a snap of 15, an angle of 37 gives 37 / 15 =
// 2.47, which rounds to 2, so 30.
double TImageLibView::SnapRotation(double angle) const {
  if (FRotationSnap <= 0) return angle;  // no snapping rather than a division by zero
  return double(Round(angle / FRotationSnap)) * FRotationSnap;
}

// Keeps the remembered pointer points over the same place in the picture after the view scrolls by
// (dx, dy).
void TImageLibView::ShiftMousePoints(int dx, int dy) {
  FRubber.x -= dx;
  FRubber.y -= dy;
  FLastClamped.x -= dx;
  FLastClamped.y -= dy;
  FLastRaw.x -= dx;
  FLastRaw.y -= dy;
}

// ---- scrolling while dragging ----

bool TImageLibView::ScrollableImage() {
  int maxX = 0, maxY = 0;
  GetMaxViewXY(maxX, maxY);
  return maxX > 0 || maxY > 0;
}

// Scrolls by how far the pointer is past the edge of the drawn image. With FOffsetX 10 and the
// pointer at x 4, dx is -6. Returns false when the pointer is inside, or when the view is already
// at its limit.
bool TImageLibView::AutoScrollWhileDragging() {
  POINT screen{};
  GetCursorPos(&screen);
  const TPoint p = ScreenToClient(screen);
  int dx = 0, dy = 0;
  if (p.x < FOffsetX) dx = p.x - FOffsetX;
  else if (p.x > FOffsetX + FDrawW - 1) dx = p.x - (FOffsetX + FDrawW - 1);
  if (p.y < FOffsetY) dy = p.y - FOffsetY;
  else if (p.y > FOffsetY + FDrawH - 1) dy = p.y - (FOffsetY + FDrawH - 1);
  if (dx == 0 && dy == 0) return false;
  const int oldX = FViewX, oldY = FViewY;
  FAutoScrolling = true;
  SetViewXY(FViewX + dx, FViewY + dy);
  FAutoScrolling = false;
  // The actual scroll, which clamping in SetViewXY may make smaller than the one asked for.
  const int sx = FViewX - oldX, sy = FViewY - oldY;
  if (sx == 0 && sy == 0) return false;
  // The points taken at the press move with the picture.
  FDownRaw.x -= sx;
  FDownRaw.y -= sy;
  FDownClamped.x -= sx;
  FDownClamped.y -= sy;
  FDownImage.x -= sx;
  FDownImage.y -= sy;
  ShiftMousePoints(sx, sy);
  // While the button stays down outside, the picture keeps scrolling.
  if (HandleAllocated()) SetTimer(Handle(), kEdgeTimerId, 30, nullptr);
  return true;
}

// A divisor of 0 jumps straight to the target. Otherwise only the first call starts the timer, and
// later calls just move the target.
void TImageLibView::SmoothScrollTo(int x, int y) {
  if (FSmoothDivisor == 0) {
    SetViewXY(x, y);
    return;
  }
  FSmoothTargetX = x;
  FSmoothTargetY = y;
  if (FSmoothTimer == 0 && HandleAllocated()) {
    FSmoothTimer = SetTimer(Handle(), kSmoothTimerId, 30, nullptr);
    SmoothScrollStep();
  }
}

void TImageLibView::SmoothScrollStep() {
  const int oldX = FViewX, oldY = FViewY;
  // Each step covers 1/divisor of the remaining distance. From 0 to 100 with a divisor of 4, the
  // view goes to 25, then 44, and so on.
  SetViewXY(R(FViewX - (FViewX - FSmoothTargetX) / double(FSmoothDivisor)),
            R(FViewY - (FViewY - FSmoothTargetY) / double(FSmoothDivisor)));
  // Stops when rounding leaves no progress, or when a left press takes over.
  if ((FViewX == oldX && FViewY == oldY) || (GetKeyState(VK_LBUTTON) & 0x8000)) StopSmoothScroll();
}

void TImageLibView::StopSmoothScroll() {
  if (FSmoothTimer == 0) return;
  if (HandleAllocated()) KillTimer(Handle(), kSmoothTimerId);
  FSmoothTimer = 0;
  if (OnFinishSmoothTask) OnFinishSmoothTask(this, 0);
}

void TImageLibView::HandleTimer(TMessage& message) {
  switch (message.WParam) {
    case kOutlineTimerId: OutlineTick(); break;
    case kSmoothTimerId: SmoothScrollStep(); break;
    case kPlayTimerId: PlayTimerFired(); break;
    case kEdgeTimerId:
      KillTimer(Handle(), kEdgeTimerId);
      // The edge timer fires once, and the repeated move arms it again only while the pointer is
      // still outside.
      if (FMouseDown && MouseCapture()) MouseMove(KeyboardShiftState(), FLastRaw.x, FLastRaw.y);
      break;
    default: break;
  }
}

// ---- selections made by the mouse ----

void TImageLibView::FireSelectionChanging() {
  // Handlers see the selection base that was in force before the press. RecordPress forces the
  // client area for the drag, and that base is put back afterwards.
  const TIESelectionBase base = FSelectionBase;
  FSelectionBase = FSavedSelectionBase;
  if (OnSelectionChanging) OnSelectionChanging(this);
  FSelectionBase = base;
}

void TImageLibView::FireSelectionChange() {
  const TIESelectionBase base = FSelectionBase;
  FSelectionBase = FSavedSelectionBase;
  if (OnSelectionChange) OnSelectionChange(this);
  FSelectionBase = base;
}

// Removes the sub-polygon added since the press by walking back to the last separator and removing
// the separator too. For example, A, B, sep, C, D becomes A, B. Nothing is removed when no point
// was added.
void TImageLibView::RemoveLastSubPolygon(int countAtDown) {
  if (FPolygon.Count() == countAtDown) return;
  auto& pts = FPolygon.Points;
  while (!pts.empty() && pts.back().x != kIEPolygonSeparator) pts.pop_back();
  if (!pts.empty()) pts.pop_back();  // the break before it
}

// An aspect ratio of 0 means a fixed box centred on the pointer, with its size in bitmap pixels
// scaled by zoom. A width of 100 at 200% zoom gives a half-width of 100, so the box runs from
// x-100 to x+99.
void TImageLibView::SelectRectFromMouse(int x, int y, TShiftState shift) {
  if (FSelectionOptions.Contains(iesoCanScroll)) AutoScrollWhileDragging();
  int x1 = FDownClamped.x, y1 = FDownClamped.y, x2 = x, y2 = y;
  if (FSelectionAspectRatio == 0) {
    const int hw = R(FFixedWidth * FZoomX / 100.0) / 2, hh = R(FFixedHeight * FZoomY / 100.0) / 2;
    x1 = x - hw;
    y1 = y - hh;
    x2 = x + hw - 1;
    y2 = y + hh - 1;
  }
  const bool constrain = shift.Contains(ssAlt) || FKeepSelectionSquare;
  const bool shiftInside = !FSelectionOptions.Contains(iesoSizeable);
  // Add mode replaces only the part this drag added, so the earlier selections stay.
  if (shift.Contains(ssShift) && FShiftAddsSelection) {
    RemoveLastSubPolygon(FDownPointCount);
    SelectRect(x1, y1, x2, y2, 1, constrain, shiftInside);
  } else {
    SelectRect(x1, y1, x2, y2, 0, constrain, shiftInside);
  }
  FireSelectionChanging();
}

// Radii are measured in screen pixels from the press point. A ratio of -1 with constrain gives a
// circle, and a positive ratio gives ry = rx * ratio.
void TImageLibView::SelectEllipseFromMouse(int x, int y, TShiftState shift) {
  int cx = FDownClamped.x, cy = FDownClamped.y;
  int rx = 0, ry = 0;
  if (FSelectionAspectRatio == 0) {
    cx = x;
    cy = y;
    rx = R(FFixedWidth * FZoomX / 100.0) / 2;
    ry = R(FFixedHeight * FZoomY / 100.0) / 2;
  } else {
    const int dx = std::abs(x - cx), dy = std::abs(y - cy);
    const bool constrain = shift.Contains(ssAlt) || FKeepSelectionSquare;
    if (constrain && FSelectionAspectRatio == -1) rx = ry = std::max(dx, dy);
    else if (FSelectionAspectRatio > 0) {
      rx = std::max(dx, dy);
      ry = R(rx * FSelectionAspectRatio);
    } else {
      rx = dx;
      ry = dy;
    }
  }
  if (shift.Contains(ssShift) && FShiftAddsSelection) {
    RemoveLastSubPolygon(FDownPointCount);
    if (FPolygon.Count() > 0) FPolygon.AddBreak();
  } else {
    FPolygon.Clear();
  }
  // Radii are converted to bitmap units. The point count is about the circumference of the smaller
  // radius, with at least 50 points. Radii of 20 give 126 points, each clamped into the bitmap.
  const int ex = R(rx * 100.0 / FZoomX), ey = R(ry * 100.0 / FZoomY);
  const double bcx = ScreenToBitmapX(cx), bcy = ScreenToBitmapY(cy);
  const int n = std::max(R(std::min(ex, ey) * 2 * M_PI), 50);
  for (int k = 0; k < n; ++k) {
    const double a = 2 * M_PI * k / n;
    const POINT p = ClampToBitmap(R(bcx + std::cos(a) * ex), R(bcy + std::sin(a) * ey));
    FPolygon.Add(p.x, p.y);
  }
  FPolygon.UpdateBox();
  FPolygon.Visible = true;
  FSelected = true;
  Invalidate();
  FireSelectionChanging();
}

// Returns 0 when a movable, visible selection lies under the pointer, and -1 otherwise. Rectangles
// test their half-open box; other shapes test the mask.
int TImageLibView::SelectionMoveHit(int x, int y) {
  if (!FSelected || !FSelectionOptions.Contains(iesoMoveable) || !FPolygon.Visible) return -1;
  const int bx = ScreenToBitmapX(x), by = ScreenToBitmapY(y);
  if (FPolygon.IsRectanglePolygon()) {
    FPolygon.UpdateBox();
    return bx >= FPolygon.X1 && bx < FPolygon.X2 && by >= FPolygon.Y1 && by < FPolygon.Y2 ? 0 : -1;
  }
  return FMask->IsPointSelected(bx, by) ? 0 : -1;
}

// Ends a polygon or lasso. Unless adding, the old mask is cleared before EndSelect builds the new
// one.
void TImageLibView::FinishPolygonSelection(bool add, bool dropLast) {
  if (dropLast && !FPolygon.Points.empty()) FPolygon.Points.pop_back();
  if (!add) FMask->Clear();
  EndSelect();
  FGesture.End({sgPolygon, sgLasso});
  FUpdateReason = urSelection;
  Update();
  FireSelectionChange();
}

// ---- the mouse ----

// The selection modes, in the order a press looks for them (the interaction
// set holds at most one of them): what a left press starts, what a drag with
// the button held does, what the release makes of it, and the shape built.
const std::array<TImageLibView::TMouseModeRow, 6>& TImageLibView::MouseModeRows() {
  using V = TImageLibView;
  // Built once on first use. Mode is tested by LeftButtonMode, Begin runs at the press, Drag and
  // Rubber are used by ShapeDrag, and End runs at the release.
  static const std::array<TMouseModeRow, 6> kRows = {{
      {miSelectPolygon, &V::BeginPolygon, &V::DragPolygon, &V::EndPolygonMove, sgPolygon},
      {miSelectLasso, &V::BeginPolygon, &V::DragPolygon, &V::EndDraggedSelection, sgLasso},
      {miSelect, &V::BeginRectangle, &V::DragRectangle, &V::EndDraggedSelection, sgRect},
      {miSelectZoom, &V::BeginZoomBox, &V::DragRectangle, &V::EndZoomBox, sgRect},
      {miSelectCircle, &V::BeginEllipse, &V::DragEllipse, &V::EndDraggedSelection, sgEllipse},
      {miSelectMagicWand, &V::BeginMagicWand, nullptr, &V::EndMagicWand, sgNone},
  }};
  return kRows;
}

// The first row whose mode the set holds, or null when none does.
const TImageLibView::TMouseModeRow* TImageLibView::LeftButtonMode(const TIEMouseInteract& m) {
  for (const TMouseModeRow& row : MouseModeRows())
    if (m.Contains(row.Mode)) return &row;
  return nullptr;
}

// A drag goes by the shape being built, whatever the set says meanwhile.
TImageLibView::TGestureStep TImageLibView::ShapeDrag(TSelectionShape shape) {
  // sgNone matches no row, so the magic wand, which has no drag step, is never dragged.
  for (const TMouseModeRow& row : MouseModeRows())
    if (shape != sgNone && row.Rubber == shape) return row.Drag;
  return nullptr;
}

// A right press during a left drag is ignored. Otherwise a left press is always taken, a press
// with any button is taken in zoom mode, and a right press is taken when it selects layers.
bool TImageLibView::PressIsTaken(TMouseButton button, TShiftState shift) {
  if (button == mbRight && FMouseDown && FDownButton == mbLeft) return false;
  // The second press of a double click ends a polygon (DblClick); it adds no point.
  if (shift.Contains(ssDouble) && FMouseInteract.Contains(miSelectPolygon)) return false;
  return button == mbLeft || FMouseInteract.Contains(miZoom) ||
         (button == mbRight && FSelectionOptions.Contains(iesoRightButtonSelectLayers));
}

// Resets the per-press state and stores the press point three ways. FDownRaw is the raw point.
// FDownClamped is held inside the current layer's screen rectangle, with its upper bound at least
// one past an empty rectangle's edge. FDownImage is held inside the drawn image.
void TImageLibView::RecordPress(TMouseButton button, int x, int y) {
  if (!FMouseInteract.Contains(miScroll) && FDelayZoomFilter) FZoomFilter = rfNone;
  FSavedSelectionBase = FSelectionBase;
  FSelectionBase = iesbClientArea;
  FMouseDown = true;
  FDownButton = button;
  FMoved = false;
  FChanged = false;
  FDownRaw = Point(x, y);
  const RECT layerRect = LayerScreenRect(FCurrentLayer);
  FDownClamped = Point(std::clamp(x, int(layerRect.left), int(std::max(layerRect.right, layerRect.left + 1))),
                       std::clamp(y, int(layerRect.top), int(std::max(layerRect.bottom, layerRect.top + 1))));
  FDownImage = Point(std::clamp(x, FOffsetX, FOffsetX + std::max(FDrawW - 1, 0)),
                     std::clamp(y, FOffsetY, FOffsetY + std::max(FDrawH - 1, 0)));
  FLastRaw = FDownRaw;
  FLastClamped = FDownClamped;
  FRubber = FDownRaw;
  FDownViewX = FViewX;
  FDownViewY = FViewY;
  FDownPointCount = FPolygon.Count();
  FAtPress.HasSelection = false;
  FAtPress.Layer = -1;
  FAtPress.LayerRecord = nullptr;
}

// Keeps the selection as it was at the press so that CancelMode can put it back. The mask copy is
// made here and freed at MouseUp.
void TImageLibView::KeepSelectionAtPress() {
  FAtPress.HasSelection = true;
  TIEBitmap* picture = Layer0()->Bitmap();
  FAtPress.PictureW = picture->Width();
  FAtPress.PictureH = picture->Height();
  FAtPress.Polygon = FPolygon;
  if (!FAtPress.Mask) FAtPress.Mask = std::make_unique<TIEMask>();
  FAtPress.Mask->CopyFrom(*FMask);
  FAtPress.Selected = FSelected;
  FAtPress.Shape = FGesture.Shape;
  FAtPress.StackDepth = FSelectionStack.size();
}

void TImageLibView::KeepLayerAtPress() {
  const TIELayer* l = CurrentLayerRecord();
  if (!l) return;
  FAtPress.Layer = FCurrentLayer;
  FAtPress.LayerRecord = l;
  FAtPress.PosX = l->PosX;
  FAtPress.PosY = l->PosY;
  FAtPress.Width = l->Width;
  FAtPress.Height = l->Height;
  FAtPress.Rotate = l->Rotate();
  FAtPress.CentreX = l->RotationCentreX;
  FAtPress.CentreY = l->RotationCentreY;
}

// Undoes a cancelled drag. The selection at the press is brought back only when the picture is
// still the same size; otherwise both the old and the half-made selection are dropped.
void TImageLibView::RestoreAtPress() {
  TIEBitmap* picture = Layer0()->Bitmap();
  if (FAtPress.HasSelection && (picture->Width() != FAtPress.PictureW || picture->Height() != FAtPress.PictureH)) {
    // Another picture came while the button was held: neither the press's
    // selection nor the half-made one belongs to it.
    FAtPress.HasSelection = false;
    if (FSelectionStack.size() > FAtPress.StackDepth) FSelectionStack.resize(FAtPress.StackDepth);
    Deselect();
  }
  if (FAtPress.HasSelection) {
    FAtPress.HasSelection = false;
    FPolygon.Points = FAtPress.Polygon.Points;
    FPolygon.X1 = FAtPress.Polygon.X1;
    FPolygon.Y1 = FAtPress.Polygon.Y1;
    FPolygon.X2 = FAtPress.Polygon.X2;
    FPolygon.Y2 = FAtPress.Polygon.Y2;
    FPolygon.Visible = FAtPress.Polygon.Visible;
    FMask->CopyFrom(*FAtPress.Mask);
    FSelected = FAtPress.Selected;
    FGesture.Shape = FAtPress.Shape;
    // A zoom box's pushed selection goes with it.
    if (FSelectionStack.size() > FAtPress.StackDepth) FSelectionStack.resize(FAtPress.StackDepth);
    FireSelectionChanging();
  }
  // The layer found where it is now (one below it removed moves it down);
  // one that is gone (freed, so forgotten) leaves nothing to put back.
  const auto moved = std::find_if(FLayers.begin(), FLayers.end(),
                                  [&](const std::unique_ptr<TIELayer>& l) { return l.get() == FAtPress.LayerRecord; });
  if (FAtPress.Layer >= 0 && moved != FLayers.end()) {
    TIELayer* l = moved->get();
    l->PosX = FAtPress.PosX;
    l->PosY = FAtPress.PosY;
    l->Width = FAtPress.Width;
    l->Height = FAtPress.Height;
    l->SetRotate(FAtPress.Rotate);
    l->RotationCentreX = FAtPress.CentreX;
    l->RotationCentreY = FAtPress.CentreY;
    // Records the index where the layer is now found, which may differ from the one recorded at
    // the press.
    FChangedLayer = int32_t(moved - FLayers.begin());
  }
  FAtPress.Layer = -1;
  FAtPress.LayerRecord = nullptr;
}

void TImageLibView::LayerFreed(const TIELayer* layer) {
  if (FAtPress.LayerRecord != layer) return;
  FAtPress.LayerRecord = nullptr;
  // The drag was of this layer: the rest of it moves, sizes and turns no
  // other (the current one now is not the one pressed on), and its release
  // tells of no change. The cursor is left to the next move: this may run
  // while the view itself is being destroyed.
  FMovingLayer = FRotatingLayer = FMovingCentre = FLayerMoved = false;
  FLayerGrip = iegNone;
}

// Aborts a press in progress, rolling back its selection and layer changes and restoring the
// cursor, zoom filter and selection base, then passes the call on.
void TImageLibView::CancelMode() {
  if (FMouseDown) {
    FMouseDown = false;
    if (HandleAllocated()) KillTimer(Handle(), kEdgeTimerId);
    RestoreAtPress();
    FGrip = iegNone;
    FMoveIndex = -1;
    FRectMoved = false;
    FGesture.DragScrolling = false;
    FMovingLayer = FRotatingLayer = FMovingCentre = FLayerMoved = false;
    FLayerGrip = iegNone;
    FHintText.clear();
    RestoreCursor();
    FZoomFilter = FSavedZoomFilter;
    FSelectionBase = FSavedSelectionBase;
    if (FIsNavigator) {
      Invalidate();
    } else {
      FUpdateReason = urSelection;
      Update();
    }
  }
  TIEView::CancelMode();
}

// Layers get a press only in a layer mode, from a button that may select layers, and when no
// selection mode lies in the ordinal range miSelect to miSelectLasso.
bool TImageLibView::PressReachesLayers(TMouseButton button) {
  const bool layerButton =
      button == mbLeft || (button == mbRight && FSelectionOptions.Contains(iesoRightButtonSelectLayers));
  const bool layerMode = FMouseInteract.Contains(miMoveLayers) || FMouseInteract.Contains(miResizeLayers) ||
                         FMouseInteract.Contains(miRotateLayers);
  bool selecting = false;
  for (int i = miSelect; i <= miSelectLasso; ++i) selecting = selecting || FMouseInteract.Contains(TIEMouseInteractItems(i));
  return layerButton && layerMode && !selecting;
}

// ---- the presses of the selection modes ----

void TImageLibView::BeginPolygon(TShiftState shift, int x, int y) {
  if (OnBeforeSelectionChange) OnBeforeSelectionChange(this);
  // A press on the selection moves it, but only when no polygon is being built.
  FMoveIndex = FGesture.Polygon() ? -1 : SelectionMoveHit(x, y);
  if (FMoveIndex != -1) return;
  int px = FDownClamped.x, py = FDownClamped.y;
  // With Alt held or squares kept, the new vertex is snapped to an angle from the previous one,
  // measured in screen pixels. A separator means there is no previous vertex.
  if ((shift.Contains(ssAlt) || FKeepSelectionSquare) && FGesture.Polygon() && !FPolygon.Points.empty() &&
      FPolygon.Points.back().x != kIEPolygonSeparator) {
    int ax = BitmapToScreenX(FPolygon.Points.back().x), ay = BitmapToScreenY(FPolygon.Points.back().y);
    SnapLineAngle(ax, ay, px, py);
  }
  // Starting a new polygon clears the old selection, unless Shift adds a separate part or
  // one-click deselect is disabled.
  if (!FGesture.Polygon()) {
    if (shift.Contains(ssShift) && FShiftAddsSelection && FPolygon.Count() > 0) FPolygon.AddBreak();
    else if (!FSelectionOptions.Contains(iesoDisableOneClickDeselect)) {
      FPolygon.Clear();
      FMask->Clear();
      FSelected = false;
    }
  }
  AddSelectionPointRaw(px, py);
  FGesture.Shape = FMouseInteract.Contains(miSelectLasso) ? sgLasso : sgPolygon;
  FSelected = true;
  FireSelectionChanging();
}

void TImageLibView::BeginRectangle(TShiftState shift, int x, int y) {
  if (OnBeforeSelectionChange) OnBeforeSelectionChange(this);
  // A grip is checked before a move. FGripBox stores the inclusive box, which is why one is taken
  // off X2 and Y2.
  FGrip = SelectionGripAt(x, y, shift);
  FMoveIndex = FGrip == iegNone ? SelectionMoveHit(x, y) : -1;
  if (FGrip == iegNone && FMoveIndex == -1) {
    FGesture.Shape = sgRect;
    // A fixed-size box (aspect 0) appears at the press itself, without waiting for a drag.
    if (FSelectionAspectRatio == 0) SelectRectFromMouse(x, y, shift);
    FireSelectionChanging();
  } else if (FGrip != iegNone) {
    FPolygon.UpdateBox();
    FGripBox = Rect(FPolygon.X1, FPolygon.Y1, FPolygon.X2 - 1, FPolygon.Y2 - 1);
  }
}

void TImageLibView::BeginZoomBox(TShiftState, int, int) {
  FGesture.Shape = sgRect;
  FireSelectionChanging();
  // The current selection is saved so that EndZoomBox can restore it after zooming to the box.
  SaveSelection();
}

void TImageLibView::BeginEllipse(TShiftState shift, int x, int y) {
  if (OnBeforeSelectionChange) OnBeforeSelectionChange(this);
  FMoveIndex = SelectionMoveHit(x, y);
  if (FMoveIndex == -1) {
    FGesture.Shape = sgEllipse;
    FPolygon.Visible = true;
    if (FSelectionAspectRatio == 0) SelectEllipseFromMouse(x, y, shift);
  }
  FireSelectionChanging();
}

void TImageLibView::BeginMagicWand(TShiftState, int x, int y) {
  if (OnBeforeSelectionChange) OnBeforeSelectionChange(this);
  FMoveIndex = SelectionMoveHit(x, y);
}

// The zoom filter is saved before deciding whether the press is taken, so that MouseUp and
// CancelMode can always restore it.
void TImageLibView::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  TIEView::MouseDown(button, shift, x, y);
  if (CanFocus()) SetFocus();
  FSavedZoomFilter = FZoomFilter;
  if (!PressIsTaken(button, shift)) return;
  RecordPress(button, x, y);
  if (button == mbLeft)
    if (const TMouseModeRow* row = LeftButtonMode(FMouseInteract)) {
      KeepSelectionAtPress();
      (this->*row->Begin)(shift, x, y);
      // A handler of the press's events showed a box: the press is over.
      if (!FMouseDown) return;
    }
  if (PressReachesLayers(button)) {
    LayerMouseDown(x, y, shift);
    // The layer is snapshotted only when a layer gesture actually started.
    if (FMovingLayer || FLayerGrip != iegNone || FMovingCentre || FRotatingLayer) KeepLayerAtPress();
  }
  if (!FMouseDown) return;
  // Drag scrolling starts only when the image is larger than the view.
  if (FMouseInteract.Contains(miScroll) && ScrollableImage()) {
    FGesture.DragScrolling = true;
    SetTempCursor(kIECursorHand);
  }
}

// ---- moves with the button held ----

void TImageLibView::DragRectangle(TShiftState shift, int x, int y) { SelectRectFromMouse(x, y, shift); }
void TImageLibView::DragEllipse(TShiftState shift, int x, int y) { SelectEllipseFromMouse(x, y, shift); }

void TImageLibView::DragPolygon(TShiftState, int x, int y) {
  AutoScrollWhileDragging();
  AddSelectionPointRaw(x, y);
  FireSelectionChanging();
}

void TImageLibView::DragScroll(int x, int y) {
  // Measured from the press position, not step by step, so rounding does not drift. With a factor
  // of 2, a 10 px move right puts the view 20 px left of where it was at the press.
  SetViewXY(FDownViewX - R((x - FDownRaw.x) * FScrollDragFactor), FDownViewY - R((y - FDownRaw.y) * FScrollDragFactor));
}

// (cx, cy): the pointer held to the current layer's rectangle plus one.
void TImageLibView::DragGesture(TShiftState shift, int x, int y, int cx, int cy) {
  // Priority order: drag scroll, selection grip, selection move, shape drag, then layers. The
  // selection base is forced to the client area during the drag and restored at the end.
  if (x != FDownRaw.x || y != FDownRaw.y) FMoved = true;
  const TIESelectionBase base = FSelectionBase;
  FSelectionBase = iesbClientArea;
  if (FMouseInteract.Contains(miScroll) && FGesture.DragScrolling) {
    DragScroll(x, y);
  } else if (FGrip != iegNone) {
    AutoScrollWhileDragging();
    FGrip = ResizeSelectionBy(FGrip, x, y, shift.Contains(ssAlt) || FKeepSelectionSquare || FSelectionAspectRatio > 0);
    FireSelectionChanging();
  } else if (FMoveIndex >= 0) {
    if (FSelectionOptions.Contains(iesoCanScroll)) AutoScrollWhileDragging();
    // Uses the clamped points, so the selection stops once the pointer is more than one pixel past
    // the layer.
    const int dx = ScreenToBitmapX(cx) - ScreenToBitmapX(FLastClamped.x);
    const int dy = ScreenToBitmapY(cy) - ScreenToBitmapY(FLastClamped.y);
    MoveSelection(dx, dy, FSelectionOptions.Contains(iesoCutBorders));
    FireSelectionChanging();
  } else if (const TGestureStep drag = ShapeDrag(FGesture.Shape)) {
    (this->*drag)(shift, x, y);
  } else {
    LayerMouseMove(x, y, shift);
  }
  FSelectionBase = base;
}

void TImageLibView::FollowWithMovingScroll(int x, int y) {
  // Only without a capture and only when the pointer has really moved.
  if (!FMouseInteract.Contains(miMovingScroll) || MouseCapture() || (x == FLastRaw.x && y == FLastRaw.y)) return;
  int maxX = 0, maxY = 0;
  GetMaxViewXY(maxX, maxY);
  const double px = std::clamp(x, 0, std::max(GetViewWidth() - 1, 0));
  const double py = std::clamp(y, 0, std::max(GetViewHeight() - 1, 0));
  // Maps the pointer's fraction of the view onto the scroll range, shifted by 0.02 and stretched
  // by 1.05 so the ends are reachable. At x 250 of 500 with maxX 1000, the target is (0.5 - 0.02)
  // * 1.05 * 1000 = 504.
  SmoothScrollTo(R((px / GetViewWidth() - 0.02) * 1.05 * maxX), R((py / GetViewHeight() - 0.02) * 1.05 * maxY));
}

void TImageLibView::MouseMove(TShiftState shift, int x, int y) {
  TIEView::MouseMove(shift, x, y);
  const RECT layerRect = LayerScreenRect(FCurrentLayer);
  // The pointer is held to one pixel past the current layer's rectangle.
  const int cx = std::clamp(x, int(layerRect.left) - 1, int(std::max(layerRect.right, layerRect.left)) + 1);
  const int cy = std::clamp(y, int(layerRect.top) - 1, int(std::max(layerRect.bottom, layerRect.top)) + 1);
  if (FMouseDown && MouseCapture()) {
    DragGesture(shift, x, y, cx, cy);
  } else {
    UpdateHoverCursor(shift, x, y);
    if (FGesture.ClickedPolygon()) {
      FRubber = Point(x, y);
      FireSelectionChanging();
    }
  }
  FollowWithMovingScroll(x, y);
  if (OnMouseInSel && FSelected && FMask->IsPointSelected(ScreenToBitmapX(x), ScreenToBitmapY(y)))
    OnMouseInSel(this);
  // Stored last, so every handler above still sees the previous point.
  FLastRaw = Point(x, y);
  FLastClamped = Point(cx, cy);
}

// Layer modes hand over to the layer cursors. Selection modes show a grip cursor, then the move
// cursor, then the Shift add cursor, and otherwise restore the default. An open polygon's rubber
// line keeps its cursor.
void TImageLibView::UpdateHoverCursor(TShiftState shift, int x, int y) {
  if (FMouseInteract.Contains(miMoveLayers) || FMouseInteract.Contains(miResizeLayers) ||
      FMouseInteract.Contains(miRotateLayers)) {
    UpdateLayerHoverCursor(x, y);
    return;
  }
  const bool selecting = FMouseInteract.Contains(miSelect) || FMouseInteract.Contains(miSelectPolygon) ||
                         FMouseInteract.Contains(miSelectCircle) || FMouseInteract.Contains(miSelectMagicWand) ||
                         FMouseInteract.Contains(miSelectLasso);
  if (!selecting || FGesture.ClickedPolygon()) return;
  const TIEGrip grip = SelectionGripAt(x, y, shift);
  if (OnMouseInResizingGrip) OnMouseInResizingGrip(this, grip);
  // GripCursor returns 0 when no grip is under the pointer.
  if (const TCursor cursor = GripCursor(grip); cursor != 0) {
    SetTempCursor(cursor);
    return;
  }
  if (SelectionMoveHit(x, y) == 0) SetTempCursor(kIECursorMove);
  else if (shift.Contains(ssShift) && FShiftAddsSelection) {
    if (FDefaultCursor == kIECursorCross) SetTempCursor(kIECursorCrossAdd);
    else if (FDefaultCursor == kIECursorCross2) SetTempCursor(kIECursorCross2Add);
    else RestoreCursor();
  } else {
    RestoreCursor();
  }
}

void TImageLibView::ApplyZoomClick(TMouseButton button, int x, int y) {
  // Below 100, a left click steps up to the next table value and a right click steps down to the
  // next lower one, never below 2. At 100 and above, left adds 100. At 200 and above, right takes
  // off 100. For example, 150 goes to 250 with left and to 100 with right.
  static const double up[] = {2, 5, 10, 25, 33, 50, 75, 100};
  static const double down[] = {100, 75, 50, 33, 25, 10, 5, 2};
  double z = FZoomX;
  if (button == mbLeft) {
    if (z >= 100) z += 100;
    else
      for (double v : up)
        if (v > z) {
          z = v;
          break;
        }
    if (OnZoomIn) OnZoomIn(this, z);
  } else if (button == mbRight) {
    if (z >= 200) z -= 100;
    else {
      double next = 2;
      for (double v : down)
        if (v < z) {
          next = v;
          break;
        }
      z = next;
    }
    if (OnZoomOut) OnZoomOut(this, z);
  }
  // ZoomAt runs only when the level changed, so a right click at 2 does nothing.
  if (z != FZoomX) ZoomAt(x, y, z, false);
}

// ---- releases ----

void TImageLibView::EndZoomBox(TShiftState, int, int, bool) {
  // Zooms to the box, then restores the selection that BeginZoomBox saved.
  FGesture.End({sgRect});
  ZoomSelection(true, true);
  RestoreSelection(true, 1);
}

// The rectangle, ellipse and lasso: a drag (or a grip or move) makes the
// selection, a click removes the one there was.
void TImageLibView::EndDraggedSelection(TShiftState shift, int, int, bool moved) {
  // A drag, grip or move commits the selection, and the old mask is kept only when Shift adds
  // without a grip or rectangle move. A plain click deselects. A click that built nothing clears
  // the unfinished shape.
  const bool addMode = shift.Contains(ssShift) && FShiftAddsSelection;
  const bool building = FGesture.Building();
  if (moved || FGrip != iegNone || FMoveIndex >= 0) {
    if (building || FGrip != iegNone || FRectMoved) {
      if (!addMode || FGrip != iegNone || FRectMoved) FMask->Clear();
      EndSelect();
    }
    FGesture.Shape = sgNone;
    FChanged = true;
    if (FIsNavigator) Invalidate();
    else {
      FUpdateReason = urSelection;
      Update();
    }
  } else if (FSelected && !FSelectionOptions.Contains(iesoDisableOneClickDeselect)) {
    Deselect();
    FChanged = true;
  } else if (building) {
    FGesture.Shape = sgNone;
    FPolygon.Clear();
    FPolygon.Visible = false;
  }
}

// A polygon stays open at a release; only a move of the selection ends here.
void TImageLibView::EndPolygonMove(TShiftState, int, int, bool) {
  if (FMoveIndex < 0) return;
  FChanged = true;
  FUpdateReason = urSelection;
  Update();
}

void TImageLibView::EndMagicWand(TShiftState shift, int x, int y, bool) {
  // A press that moved the selection does not run the wand. The hourglass covers the fill, and the
  // previous cursor comes back afterwards.
  if (FMoveIndex >= 0) return;
  const TCursor keep = FShownCursor;
  SetTempCursor(crHourGlass);
  MagicWand(x, y, shift.Contains(ssShift) && FShiftAddsSelection);
  SetTempCursor(keep);
  FChanged = true;
  FUpdateReason = urSelection;
  Update();
}

void TImageLibView::EndLeftButtonGesture(TShiftState shift, int x, int y, bool moved) {
  // The mode's release runs first, then the layer release, then the shared reset. FChanged, set by
  // the release handlers, decides whether the change event fires.
  if (const TMouseModeRow* row = LeftButtonMode(FMouseInteract)) (this->*row->End)(shift, x, y, moved);
  LayerMouseUp(x, y);
  if (FRectMoved) {
    FMask->Clear();
    EndSelect();
    FRectMoved = false;
  }
  FGrip = iegNone;
  FMoveIndex = -1;
  FGesture.End({sgRect, sgEllipse});
  if (FChanged) FireSelectionChange();
}

void TImageLibView::EndPolygonAtRightRelease(TShiftState shift) {
  // Only when the option asks for it and a polygon is open. The points already placed are kept,
  // because dropLast is false.
  if (FSelectionOptions.Contains(iesoRightButtonTerminatePolySelect) && FGesture.Polygon())
    FinishPolygonSelection(shift.Contains(ssShift) && FShiftAddsSelection, false);
}

void TImageLibView::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  TIEView::MouseUp(button, shift, x, y);
  FHintText.clear();
  if (!FMouseDown) {
    // A right press is not taken in the selection modes, yet its release
    // ends the polygon being built.
    if (button == mbRight) EndPolygonAtRightRelease(shift);
    return;
  }
  // FMoved counts a drag that came back to its start as a move too.
  const bool moved = FMoved || x != FDownRaw.x || y != FDownRaw.y;
  // A zoom click zooms at the press point and closes any open polygon or lasso.
  if (FMouseInteract.Contains(miZoom) && !moved && !IsEmptyBitmap()) {
    ApplyZoomClick(button, FDownClamped.x, FDownClamped.y);
    FGesture.End({sgPolygon, sgLasso});
  }
  if (FMouseInteract.Contains(miScroll) && button == mbLeft && FGesture.DragScrolling) {
    DragScroll(x, y);
    FGesture.DragScrolling = false;
    RestoreCursor();
  }
  if (button == mbLeft) EndLeftButtonGesture(shift, x, y, moved);
  else if (button == mbRight) EndPolygonAtRightRelease(shift);
  // The press ends here, before the press snapshot is discarded.
  FMouseDown = false;
  // The press's copy of the selection is needed no more (a mask as large as the picture).
  FAtPress.HasSelection = false;
  FAtPress.Layer = -1;
  FAtPress.LayerRecord = nullptr;
  FAtPress.Mask.reset();
  if (HandleAllocated()) KillTimer(Handle(), kEdgeTimerId);
  FZoomFilter = FSavedZoomFilter;
  FSelectionBase = FSavedSelectionBase;
  Invalidate();
}

void TImageLibView::DblClick() {
  TIEView::DblClick();
  // Finishes an open polygon, using the live Shift state to decide whether to add.
  if (FGesture.ClickedPolygon())
    FinishPolygonSelection(KeyboardShiftState().Contains(ssShift) && FShiftAddsSelection, false);
}

// ---- keys ----

void TImageLibView::KeyDown(WORD& key, TShiftState shift) {
  TIEView::KeyDown(key, shift);
  // Switches to the add variant of the cross cursor while Shift adds to the selection.
  if (shift.Contains(ssShift) && FShiftAddsSelection) {
    if (FShownCursor == kIECursorCross) SetTempCursor(kIECursorCrossAdd);
    else if (FShownCursor == kIECursorCross2) SetTempCursor(kIECursorCross2Add);
  }
}

void TImageLibView::KeyUp(WORD& key, TShiftState shift) {
  TIEView::KeyUp(key, shift);
  // Any key released without Shift goes back to the default cursor.
  if (!shift.Contains(ssShift)) RestoreCursor();
}

void TImageLibView::HandleKeyMessage(TMessage& message, bool keyDown) {
  // The handler hears the key as the message brought it, with its key data
  // (repeat count, scan code, Alt), also for the system keys.
  const WORD key = static_cast<WORD>(message.WParam);
  const auto data = static_cast<uint32_t>(message.LParam);
  DefaultHandler(message);
  // DefaultHandler runs first, so the handler hears the key after the default processing.
  if (OnVirtualKey) OnVirtualKey(this, key, data, keyDown);
}

void TImageLibView::HandleWantSpecialKey(TMessage& message) {
  DefaultHandler(message);
  if (!OnSpecialKey) return;
  bool handled = false;
  OnSpecialKey(this, static_cast<WORD>(message.WParam), KeyboardShiftState(), handled);
  // A non-zero result tells the message's sender that the view wants the key.
  if (handled) message.Result = 1;
}
