// The mouse on the vector view: objects made by pressing, dragging and
// releasing (each kind through its own gesture), selected objects moved and
// resized by their grips, polyline vertices edited, the selection band, and
// the calls that extended objects receive.
#include <algorithm>
#include <cmath>

#include "imaging/core/ie_bitmap.h"
#include "imaging/extras/vector/image_lib_vect.h"
#include "imaging/extras/vector/vect_editing_support.h"
#include "platform/graphics/graphics_bitmap.h"

using vectedit::IsLineLike;
using vectedit::Ordered;
using vectedit::ShiftBits;

// ---- the gestures of the kinds ----

const TImageLibVect::TGesture& TImageLibVect::Gesture(TIEVKind kind) {
  using V = TImageLibVect;
  // Kinds the mouse does not make (ievkNone and ievkArc) still begin like a dragged object, so
  // FCreationState takes the kind, but they have no drag step, end with EndNothing and draw no
  // band.
  static const TGesture kNone{&V::BeginDragged, nullptr, &V::EndNothing, ievrNone};
  // Indexed directly by TIEVKind, so the rows must stay in the enum's order from ievkNone to
  // ievkExtended. Each row holds the press, drag and release handlers and the band shape that
  // DragBox and Paint draw for the kind.
  static const TGesture kGestures[] = {
      kNone,                                                              // ievkNone
      {&V::BeginDragged, &V::DragLine, &V::EndDragged, ievrLine},         // ievkLine
      {&V::BeginDragged, &V::DragBox, &V::EndDragged, ievrBox},           // ievkBox
      {&V::BeginDragged, &V::DragBox, &V::EndDragged, ievrEllipse},       // ievkEllipse
      kNone,                                                              // ievkArc: not made by the mouse
      {&V::BeginDragged, &V::DragBitmap, &V::EndDragged, ievrBox},        // ievkBitmap
      {&V::BeginDragged, &V::DragBox, &V::EndDragged, ievrBox},           // ievkText
      {&V::BeginDragged, &V::DragRuler, &V::EndDragged, ievrRuler},       // ievkRuler
      {&V::BeginPolyline, &V::DragPolyline, &V::EndPolyline, ievrLine},   // ievkPolyline
      {&V::BeginAngle, &V::DragAngle, &V::EndNothing, ievrAngle},         // ievkAngle
      {&V::BeginDragged, &V::DragBox, &V::EndDragged, ievrBox},           // ievkMemo
      {&V::BeginDragged, &V::DragLine, &V::EndDragged, ievrLine},         // ievkLineLabel
      {&V::BeginDragged, &V::DragBox, &V::EndDragged, ievrBox},           // ievkExtended
  };
  // Any kind past ievkExtended falls back to kNone rather than reading beyond the table.
  return kind <= ievkExtended ? kGestures[kind] : kNone;
}

// The kind a press starts in a mouse mode, the first listed mode winning; none
// for the modes that make nothing.
TIEVKind TImageLibVect::CreatedKind(const TIEMouseInteractVt& m) {
  // Order matters: the loop returns the first listed mode the set contains. A set holding both
  // miPutLine and miPutBox makes a line, and miDragLen also starts a line, which EndCreate turns
  // into a measure instead of an object.
  static constexpr struct {
    TIEMouseInteractVtItems Mode;
    TIEVKind Kind;
  } kMade[] = {
      {miPutLine, ievkLine},     {miDragLen, ievkLine},     {miPutLineLabel, ievkLineLabel},
      {miPutRuler, ievkRuler},   {miPutBox, ievkBox},       {miPutEllipse, ievkEllipse},
      {miPutBitmap, ievkBitmap}, {miPutText, ievkText},     {miPutMemo, ievkMemo},
      {miPutExtendedObject, ievkExtended}, {miPutAngle, ievkAngle}, {miPutPolyLine, ievkPolyline},
  };
  for (const auto& d : kMade)
    if (m.Contains(d.Mode)) return d.Kind;
  return ievkNone;
}

// ---- pressing ----

void TImageLibVect::BeginDragged(TIEVKind kind, TShiftState, int, int, TPoint) { FCreationState = kind; }

// ip is already in image coordinates of the default layer. Adds an angle record built from the
// default record with only its first point placed, then puts the default's kind, box and angle
// points back. Ends with an empty selection.
void TImageLibVect::StartAngle(TPoint ip) {
  TIEVObject& D = FDefault;
  // Marks the gesture as changing the document, so DiscardUnchangedUndo keeps the undo step saved
  // at this press.
  FChangedInGesture = true;
  FCreationState = ievkAngle;
  const TIEVKind kind = D.Kind;
  const TRect box{D.X1, D.Y1, D.X2, D.Y2};
  const TPoint saved[3] = {D.AnglePoints[0], D.AnglePoints[1], D.AnglePoints[2]};
  D.Kind = ievkAngle;
  D.AnglePoints[0] = ip;
  // Points 1 and 2 are left at UnsetPoint. PlaceAnglePoint fills them on the next presses, and
  // ApplyGripStep skips unset points.
  D.AnglePoints[1] = D.AnglePoints[2] = TPoint{UnsetPoint, UnsetPoint};
  // An inverted box stands until PlaceAnglePoint sets the real one after the third point.
  D.X1 = D.Y1 = 1000000;
  D.X2 = D.Y2 = -1000000;
  // The id is what BeginAngle, HoverAngle, KeepAtPress and GestureEnds test to know an angle is
  // being placed.
  FAngleInProgress = AddObjectRec(D);
  // The default record keeps its own shape for the next objects.
  D.Kind = kind;
  D.X1 = box.left;
  D.Y1 = box.top;
  D.X2 = box.right;
  D.Y2 = box.bottom;
  for (int i = 0; i < 3; ++i) D.AnglePoints[i] = saved[i];
  FSelectedIds.clear();
}

// clamped is a view point. It is converted with the default's layer, but the Ctrl snap works from
// the previous point shown in view coordinates of the angle's own layer.
void TImageLibVect::PlaceAnglePoint(TIEVObject& A, TShiftState shift, TPoint clamped) {
  const int n = GetAnglePointCount(A.AnglePoints);
  TPoint p{ViewToObjX(clamped.x, FDefault.Layer), ViewToObjY(clamped.y, FDefault.Layer)};
  // Ctrl snaps the new point from the last placed one. FDownPoint takes the snapped point so the
  // hover band and its own Ctrl snap start from there.
  if (shift.Contains(ssCtrl) && n > 0) {
    const TPoint from{static_cast<int>(ObjToViewX(A.AnglePoints[n - 1].x, A.Layer)),
                      static_cast<int>(ObjToViewY(A.AnglePoints[n - 1].y, A.Layer))};
    const TPoint s = SnapFrom(from, clamped);
    FDownPoint = s;
    p = TPoint{ViewToObjX(s.x, A.Layer), ViewToObjY(s.y, A.Layer)};
  }
  // The second press places the vertex, point 1, and the angle stays in progress.
  if (n == 1) {
    A.AnglePoints[1] = p;
    return;
  }
  // Only a count of one or two places a point. Any other count leaves the angle unchanged.
  if (n != 2) return;
  A.AnglePoints[2] = p;
  const TPoint v = A.AnglePoints[1];
  // The box is centred on the vertex v, with half sizes measured to the larger x and y of the two
  // arm ends. For v=(50,50), p0=(80,40) and p2=(60,90), hw=|50-80|=30 and hh=|50-90|=40, so the
  // box is (20,10)-(80,90).
  const int hw = std::abs(v.x - std::max(A.AnglePoints[0].x, A.AnglePoints[2].x));
  const int hh = std::abs(v.y - std::max(A.AnglePoints[0].y, A.AnglePoints[2].y));
  A.X1 = v.x - hw;
  A.Y1 = v.y - hh;
  A.X2 = v.x + hw;
  A.Y2 = v.y + hh;
  // The next object made by a click takes the finished angle's size.
  DefaultTakesBoxOf(A);
  // The angle is finished here, on the third press: it is selected, the in-progress id and
  // creation state are cleared, and only then are the change and the new object announced.
  const int done = FAngleInProgress;
  AddSelObject(done);
  FAngleInProgress = -1;
  FCreationState = ievkNone;
  DoVectorialChanged();
  DoNewObject(done);
}

// The second press of a double-click carries ssDouble and is ignored, so a double-click does not
// place two points.
void TImageLibVect::BeginAngle(TIEVKind, TShiftState shift, int, int, TPoint clamped) {
  if (shift.Contains(ssDouble)) return;
  TIEVObject* A = GetObjectRec(FAngleInProgress);
  // A new angle starts when none is in progress or its record can no longer be found.
  if (FAngleInProgress < 0 || A == nullptr)
    StartAngle(TPoint{ViewToObjX(clamped.x, FDefault.Layer), ViewToObjY(clamped.y, FDefault.Layer)});
  else
    PlaceAnglePoint(*A, shift, clamped);
  Update();
}

// p0 is a view point. Creates an empty polyline record from the default, adds p0 as its first
// vertex, and leaves the default's kind and box as they were.
void TImageLibVect::StartPolyline(TPoint p0) {
  TIEVObject& D = FDefault;
  FCreationState = ievkPolyline;
  const TIEVKind kind = D.Kind;
  D.Kind = ievkPolyline;
  // The default's points are cleared before the copy, so a new polyline never inherits vertices.
  ClearPolylinePoints(D);
  const TRect box{D.X1, D.Y1, D.X2, D.Y2};
  // An inverted box: the first point becomes it.
  D.X1 = D.Y1 = 1000000;
  D.X2 = D.Y2 = -1000000;
  FChangedInGesture = true;
  // FPolylineInProgress marks the open polyline. Later presses add vertices to it, and hovering
  // draws the band from its last vertex.
  FPolylineInProgress = AddObjectRec(D);
  D.Kind = kind;
  D.X1 = box.left;
  D.Y1 = box.top;
  D.X2 = box.right;
  D.Y2 = box.bottom;
  // FLastPolyPoint stays in view coordinates. It is the origin of Ctrl snapping and of the hover
  // band.
  FLastPolyPoint = p0;
  TIEVObject* N = GetObjectRec(FPolylineInProgress);
  // The vertex is converted with the new record's layer, not the default's.
  AddPolylinePoint(FPolylineInProgress, ViewToObjX(p0.x, N->Layer), ViewToObjY(p0.y, N->Layer));
  FSelectedIds.clear();
}

// Only the four box coordinates are copied. PlaceDefaultBox later uses their width and height as
// the size of an object made by a plain click.
void TImageLibVect::DefaultTakesBoxOf(const TIEVObject& R) {
  FDefault.X1 = R.X1;
  FDefault.Y1 = R.Y1;
  FDefault.X2 = R.X2;
  FDefault.Y2 = R.Y2;
}

// The box is copied to the default before FinishPolyline runs. The finished polyline is then
// selected and announced, and the in-progress state is cleared.
void TImageLibVect::FinishPolylineInProgress() {
  const int done = FPolylineInProgress;
  // As a finished angle, the polyline gives the next clicked object its size.
  if (const TIEVObject* P = GetObjectRec(done)) DefaultTakesBoxOf(*P);
  FinishPolyline(done);
  AddSelObject(done);
  DoVectorialChanged();
  FPolylineInProgress = -1;
  FCreationState = ievkNone;
  DoNewObject(done);
}

// With PolylineFreePoints the raw mouse point is used; otherwise the point is clamped to the press
// layer.
void TImageLibVect::BeginPolyline(TIEVKind, TShiftState shift, int x, int y, TPoint clamped) {
  const TPoint p0 = PolylineFreePoints ? TPoint{x, y} : clamped;
  TIEVObject* P = GetObjectRec(FPolylineInProgress);
  // The first press only starts the polyline. Each later press appends one vertex.
  if (FPolylineInProgress < 0 || P == nullptr) {
    StartPolyline(p0);
    Update();
    return;
  }
  TPoint p = p0;
  // Ctrl snaps the vertex from the previous one, and FDownPoint follows so MouseDown's band end
  // matches.
  if (shift.Contains(ssCtrl)) {
    p = SnapFrom(FLastPolyPoint, p0);
    FDownPoint = p;
  }
  FLastPolyPoint = p;
  AddPolylinePoint(FPolylineInProgress, ViewToObjX(p.x, P->Layer), ViewToObjY(p.y, P->Layer));
  // In end mode 0 a double-click ends the polyline. The double-click's press has already appended
  // its vertex before the polyline is finished.
  if (shift.Contains(ssDouble) && PolylineEndMode == 0) {
    FinishPolylineInProgress();
    FChangedInGesture = false;
  }
  Update();
}

// Records what the press hit for DragVertex and EditPolylineUp. A vertex takes precedence, and a
// segment is looked for only when no vertex is hit.
void TImageLibVect::EditPolylineDown(int x, int y, TPoint clamped) {
  const TPoint p = PolylineFreePoints ? TPoint{x, y} : clamped;
  FHitVertex = HitPolylineVertex(p.x, p.y);
  if (FHitVertex < 0) FHitSegment = HitPolylineSegment(p.x, p.y);
}

// Works only on presses whose mode selects objects.
void TImageLibVect::SelectDown(TMouseButton button, TShiftState shift, int x, int y) {
  if (!shift.Contains(ssDouble)) {
    FDeferredSelect = false;
    HitGrip(x, y, FDraggedGrip);
    // With no grip hit, or a body hit while CenterGrip is off, the press may select at the point.
    // The grip is then tested again, because the new selection has its own grips.
    if ((FDraggedGrip == ievgNone || (FDraggedGrip == ievgBody && !CenterGrip)) && SelectOnMouseDown()) {
      SelectAtPoint(shift, x, y, true);
      HitGrip(x, y, FDraggedGrip);
    }
    // When a grip is held, each selected object keeps its box at the press in DownRect.
    if (FDraggedGrip != ievgNone)
      for (int i = 0; i < SelObjectCount(); ++i)
        if (TIEVObject* R = GetObjectRec(GetSelObject(i))) R->DownRect = TRect{R->X1, R->Y1, R->X2, R->Y2};
  } else {
    // Double-click branch. It fires DoObjectDblClick for the object hit. A text or memo hit
    // directly (distance 0) becomes the only selection and opens for editing.
    double d = 0;
    const int id = FindObjectAt(x, y, true, d);
    if (id != IEV_ALL_OBJECTS) {
      DoObjectDblClick(id);
      TIEVObject* R = GetObjectRec(id);
      if (R != nullptr && (R->Kind == ievkText || R->Kind == ievkMemo) && d == 0) {
        // DoUserSelectObject fires only when the object was not already selected.
        const bool was = IsSelObject(id);
        DeselectAllByUser(id);
        AddSelObject(id);
        if (!was) DoUserSelectObject(id);
        EditText(id);
      }
    }
    Update();
  }
  // Whatever the branch, an extended object directly under the press receives the press with its
  // shift bits translated.
  double d = 0;
  const int any = FindObjectAt(x, y, false, d);
  TIEVObject* R = GetObjectRec(any);
  if (any != IEV_ALL_OBJECTS && R != nullptr && d == 0 && R->Kind == ievkExtended && R->Extended)
    R->Extended->MouseDown(button, ShiftBits(shift), x, y);
}

void TImageLibVect::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  TImageLibView::MouseDown(button, shift, x, y);
  // The move that follows a double-click press is skipped by MouseMove.
  FSkipNextMove = shift.Contains(ssDouble);
  // Every point of the gesture is clamped to the layer under the press, not the layer under the
  // mouse later.
  FMouseLayer = GetLayerAt(x, y);
  const TPoint clamped = ClampToLayer(x, y, FMouseLayer);
  // Reset at each press. DiscardUnchangedUndo acts only when it is set.
  FUndoSavedAtDown = false;
  // The unclamped press point serves as GripStep's origin and as MouseMove's test for a move that
  // has not left the press point.
  FDownRawPoint = TPoint{x, y};
  // Other buttons, or an empty picture, record the points and stop. FButtonDown stays false, so
  // later moves are treated as hovering.
  if (button != mbLeft || IsEmptyBitmap()) return;
  FButtonDown = true;
  if (IsTextEditing()) ResetEditing();
  FHitSegment = -1;
  FHitVertex = -1;
  // Only a press outside an open polyline or angle starts a new gesture with its own undo step.
  // Continuing presses share the first one's step.
  if (FCreationState == ievkNone) {
    FChangedInGesture = false;
    FChangedOnceArmed = true;
    ObjSaveUndoAuto();
  }
  FDownPoint = clamped;
  const TIEMouseInteractVt m = MouseInteractVt();
  // Dispatch order: making an object first, then polyline editing, then selecting.
  if (const TIEVKind kind = CreatedKind(m); kind != ievkNone)
    (this->*Gesture(kind).Begin)(kind, shift, x, y, clamped);
  else if (m.Contains(miEditPolyline))
    EditPolylineDown(x, y, clamped);
  else if (m.Contains(miObjectSelect))
    SelectDown(button, shift, x, y);
  // The band starts with zero length at the press. FDownPoint is used outside polyline mode, or
  // with free points, because a Begin handler may have snapped it.
  FRubberEnd = m.Contains(miPutPolyLine) && !PolylineFreePoints ? clamped : FDownPoint;
  // Starts the running total that GripStep and DragVertex subtract to get per-move steps.
  FMoveTotal = TPoint{0, 0};
  // Measuring with miDragLen turns on the length hint, and its bitmap is created only the first
  // time.
  if (FCreationState == ievkLine && m.Contains(miDragLen)) {
    FMeasureHintEnabled = true;
    if (!FHintSaved) FHintSaved = std::make_unique<TBitmap>();
  }
  KeepAtPress();
}

// Snapshots the selection, the change flag, and the fields and points of each selected object and
// of an open polyline or angle. CancelMode uses this to undo a gesture cut short.
void TImageLibVect::KeepAtPress() {
  FAtPress.Kept = true;
  FAtPress.Selected = FSelectedIds;
  FAtPress.ChangedInGesture = FChangedInGesture;
  FAtPress.Shapes.clear();
  std::vector<int> ids(FSelectedIds.begin(), FSelectedIds.end());
  // In-progress objects are added only if not already selected, so each id is kept once.
  for (const int id : {FPolylineInProgress, FAngleInProgress})
    if (id >= 0 && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  for (const int id : ids)
    if (const TIEVObject* R = GetObjectRec(id)) FAtPress.Shapes.push_back({id, *R, R->Points});
}

// Does its own work only while the button is held; the base class is always called.
void TImageLibVect::CancelMode() {
  if (FButtonDown) {
    FButtonDown = false;
    const bool kept = FAtPress.Kept;
    FAtPress.Kept = false;
    if (kept) {
      for (const TKeptShape& shape : FAtPress.Shapes)
        if (TIEVObject* R = GetObjectRec(shape.Id)) {
          // Restores the fields through the TIEVObjectFields base part, then the points.
          // ViewPoints is cleared alongside the restore.
          static_cast<TIEVObjectFields&>(*R) = shape.Fields;
          R->Points = shape.Points;
          R->ViewPoints.clear();
        }
      FSelectedIds = FAtPress.Selected;
    }
    FAtPress.Shapes.clear();
    if (FMeasureHintEnabled) {
      EraseMeasureHint();
      FMeasureHintEnabled = false;
    }
    // A shape being drawn is not made; a polyline or an angle placed point by
    // point goes on from the points it had.
    FCreationState = FPolylineInProgress >= 0 ? ievkPolyline : FAngleInProgress >= 0 ? ievkAngle : ievkNone;
    // The band is kept while a polyline or angle is still open, since it follows the mouse between
    // presses.
    if (FPolylineInProgress < 0 && FAngleInProgress < 0) FRubberShape = ievrNone;
    FDraggedGrip = ievgNone;
    FHitVertex = FHitSegment = -1;
    FObjectDragging = false;
    FMovedDuringGesture = false;
    FDeferredSelect = false;
    // The change flag goes back to its value at the press before DiscardUnchangedUndo decides
    // whether the undo step stays.
    if (kept) FChangedInGesture = FAtPress.ChangedInGesture;
    DiscardUnchangedUndo();
    Update();
  }
  TImageLibView::CancelMode();
}

// ---- moving with the button held: making an object ----

// Each drag takes its band away, lets the view scroll when the mouse is past
// its edge (the press point and the band's end move with the picture), then
// draws the band to where the mouse is now.

void TImageLibVect::DragLine(TShiftState shift, int x, int y) {
  DrawRubberLine(true);
  AutoScrollWhileDragging();
  // A measure follows the raw mouse point, so it can reach past the layer. Any other line is
  // clamped.
  const bool measuring = MouseInteractVt().Contains(miDragLen);
  FRubberEnd = measuring ? TPoint{x, y} : ClampToLayer(x, y, FMouseLayer);
  // Ctrl snaps the end from the press point.
  if (shift.Contains(ssCtrl)) FRubberEnd = SnapFrom(FDownPoint, FRubberEnd);
  if (measuring) FMeasureHintEnabled = true;
  DrawRubberLine(false);
}

// The band shape comes from the gesture table: an ellipse for ellipses, a box for the rest.
void TImageLibVect::DragBox(TShiftState shift, int x, int y) {
  const TIEVRubberShape shape = Gesture(FCreationState).Rubber;
  DrawRubber(shape, true);
  AutoScrollWhileDragging();
  const TPoint p = ClampToLayer(x, y, FMouseLayer);
  FRubberEnd = p;
  // Ctrl squares only boxes, ellipses and extended objects, not text or memos.
  const bool square = FCreationState == ievkBox || FCreationState == ievkEllipse || FCreationState == ievkExtended;
  if (shift.Contains(ssCtrl) && square) {
    const int dx = p.x - FDownPoint.x, dy = p.y - FDownPoint.y;
    // The larger component, with its sign, is used for both axes. With dx=30 and dy=-10, s=30 and
    // the end is the press plus (30,30): the square goes down even though the mouse went up.
    const int s = std::abs(dy) < std::abs(dx) ? dx : dy;
    FRubberEnd = TPoint{FDownPoint.x + s, FDownPoint.y + s};
  }
  DrawRubber(shape, false);
}

// The aspect comes from the bitmap at the default's BitmapIndex, and the height follows the
// dragged width.
void TImageLibVect::DragBitmap(TShiftState shift, int x, int y) {
  DrawRubberBox(true);
  AutoScrollWhileDragging();
  FRubberEnd = ClampToLayer(x, y, FMouseLayer);
  TIEBitmap* b = GetBitmapAt(FDefault.BitmapIndex);
  // A zero width skips the ratio and avoids dividing by zero. For a 200x100 bitmap dragged 80
  // pixels right, the end y is the press y plus 40.
  if ((shift.Contains(ssAlt) || KeepAspectRatio || FDefault.KeepAspectRatio) && b != nullptr && b->Width() > 0)
    FRubberEnd.y = static_cast<int>(
        std::lround(double(b->Height()) / b->Width() * (FRubberEnd.x - FDownPoint.x) + FDownPoint.y));
  DrawRubberBox(false);
}

// The ruler is not erased. Update repaints, and the ruler is drawn on top afterwards.
void TImageLibVect::DragRuler(TShiftState shift, int x, int y) {
  AutoScrollWhileDragging();
  const TPoint p = ClampToLayer(x, y, FMouseLayer);
  FRubberEnd = shift.Contains(ssCtrl) ? SnapFrom(FDownPoint, p) : p;
  Update();
  DrawRubberRuler();
}

// Points are clamped unless PolylineFreePoints is set. A missing record makes the move do nothing.
void TImageLibVect::DragPolyline(TShiftState, int x, int y) {
  AutoScrollWhileDragging();
  const TPoint q = PolylineFreePoints ? TPoint{x, y} : ClampToLayer(x, y, FMouseLayer);
  if (TIEVObject* P = GetObjectRec(FPolylineInProgress)) {
    // Freehand: every move while the button is held is a vertex.
    AddPolylinePoint(FPolylineInProgress, ViewToObjX(q.x, P->Layer), ViewToObjY(q.y, P->Layer));
    FLastPolyPoint = q;
    Update();
  }
}

// Like the ruler, the angle band is repainted rather than erased.
void TImageLibVect::DragAngle(TShiftState, int x, int y) {
  AutoScrollWhileDragging();
  FRubberEnd = ClampToLayer(x, y, FMouseLayer);
  Update();
  DrawRubberAngle();
}

// FMovedDuringGesture makes FinishGesture invalidate the whole view at the release.
void TImageLibVect::DragCreating(TShiftState shift, int x, int y) {
  FMovedDuringGesture = true;
  const bool sizeable = (FDefault.Flags & ievfSizeable) != 0;
  // The sizeable flag of the default decides. Polylines and angles always run their drag handler,
  // whatever the flag.
  if (!sizeable && FCreationState != ievkPolyline && FCreationState != ievkAngle) {
    // Placed, not drawn: the object goes where the button is released.
    FDownPoint = FRubberEnd = ClampToLayer(x, y, FMouseLayer);
    return;
  }
  // Kinds with no drag handler (kNone rows) do nothing here.
  if (const auto drag = Gesture(FCreationState).Drag) (this->*drag)(shift, x, y);
}

// ---- moving with the button held: grips, vertices, the band ----

// The offset of the mouse from the press, in image pixels (Ctrl snaps a line's
// end from its other end), less what earlier moves applied.
TPoint TImageLibVect::GripStep(TShiftState shift, int x, int y) {
  // Starts from the raw mouse point, which may be replaced by a snapped one.
  int rx = x, ry = y;
  TIEVObject* first = GetObjectRec(GetSelObject(0));
  // Applies only to a line-like first selected object dragged by a corner. The moving end snaps
  // from the opposite end's screen position.
  if (shift.Contains(ssCtrl) && first != nullptr && IsLineLike(first->Kind) &&
      (FDraggedGrip == ievgCorner1 || FDraggedGrip == ievgCorner2)) {
    const TRect s = ScreenBox(*first);
    const TPoint other = FDraggedGrip == ievgCorner1 ? TPoint{s.right, s.bottom} : TPoint{s.left, s.top};
    const TPoint snapped = SnapFrom(other, TPoint{x, y});
    rx = snapped.x;
    ry = snapped.y;
  }
  // Zoom is in percent; the max() guards a zero zoom. At 200%, a 30-pixel move gives an offset of
  // 15 image pixels.
  const double perPixel = 100.0 / std::max(Zoom(), 1e-9);
  const TPoint offset{static_cast<int>(std::lround((rx - FDownRawPoint.x) * perPixel)),
                      static_cast<int>(std::lround((ry - FDownRawPoint.y) * perPixel))};
  // The total is rounded and the previous total subtracted, so rounding does not build up. Offsets
  // of 15 and then 22 give steps of 15 and then 7.
  const TPoint step{offset.x - FMoveTotal.x, offset.y - FMoveTotal.y};
  FMoveTotal = offset;
  return step;
}

// Whether the selection may move by the step: anywhere, or only inside the picture.
bool TImageLibVect::MoveAllowed(int stepX, int stepY) {
  // Only a body drag checks the bounds, and only when AllowMoveOutside is off. Resizing is never
  // limited here.
  if (FDraggedGrip != ievgBody || AllowMoveOutside) return true;
  for (int i = 0; i < SelObjectCount(); ++i)
    if (TIEVObject* R = GetObjectRec(GetSelObject(i))) {
      // If any selected object's moved box would leave the picture, with right and bottom required
      // below the width and height, the whole selection is refused the move.
      const TRect b = Ordered(TRect{R->X1 + stepX, R->Y1 + stepY, R->X2 + stepX, R->Y2 + stepY});
      if (b.left < 0 || b.top < 0 || b.right >= IEBitmapWidth() || b.bottom >= IEBitmapHeight()) return false;
    }
  return true;
}

// Applies one step to one selected object. Missing records are skipped.
void TImageLibVect::ApplyGripStep(int id, TShiftState shift, int stepX, int stepY, bool allowMove) {
  TIEVObject* R = GetObjectRec(id);
  if (R == nullptr) return;
  const bool keepAspect = shift.Contains(ssAlt) || KeepAspectRatio || R->KeepAspectRatio;
  int ox = stepX, oy = stepY;
  // The step is handed to DoObjectMoveResize with the grip before it is applied.
  DoObjectMoveResize(id, FDraggedGrip, ox, oy);
  const TIEVGrip g = FDraggedGrip;
  // Resizing and moving angle points need the sizeable flag.
  if (R->Flags & ievfSizeable) {
    // The range test relies on the grips from ievgTopRight to ievgBottom being consecutive in the
    // enum.
    if (g == ievgCorner1 || g == ievgCorner2 || (g >= ievgTopRight && g <= ievgBottom)) {
      ResizeObjectByGrip(id, g, keepAspect, ox, oy, ox, oy);
    } else if (g >= ievgAnglePoint1 && g <= ievgAnglePoint3 && R->Kind == ievkAngle) {
      // The grip maps to its point by its offset from ievgAnglePoint1. A point still at UnsetPoint
      // is not moved.
      TPoint& ap = R->AnglePoints[g - ievgAnglePoint1];
      if (ap.x != UnsetPoint) {
        ap.x += ox;
        ap.y += oy;
      }
    }
  }
  // A body drag moves the object only when it is moveable and MoveAllowed passed.
  if ((R->Flags & ievfMoveable) && g == ievgBody && allowMove) MoveObject(id, ox, oy);
}

void TImageLibVect::DragGrip(TShiftState shift, int x, int y) {
  DoVectorialChangedOnce();
  FMovedDuringGesture = true;
  // Bitmaps stretch without a filter until the drag ends.
  FObjectDragging = true;
  AutoScrollWhileDragging();
  // The step is computed once per move and applied to every selected object alike.
  const TPoint step = GripStep(shift, x, y);
  const bool allowMove = MoveAllowed(step.x, step.y);
  for (int i = 0; i < SelObjectCount(); ++i) ApplyGripStep(GetSelObject(i), shift, step.x, step.y, allowMove);
  Update();
}

// Drags the hit vertex of the first selected object. This runs only when it is a polyline and the
// index is still in range.
void TImageLibVect::DragVertex(int x, int y) {
  TIEVObject* R = GetObjectRec(GetSelObject(0));
  if (R == nullptr || R->Kind != ievkPolyline || FHitVertex >= R->PointCount()) return;
  AutoScrollWhileDragging();
  const TPoint p = ClampToLayer(x, y, FMouseLayer);
  // The offset is measured from the clamped press point, with the same zoom scaling and running
  // total as GripStep.
  const double perPixel = 100.0 / std::max(Zoom(), 1e-9);
  const TPoint offset{static_cast<int>(std::lround((p.x - FDownPoint.x) * perPixel)),
                      static_cast<int>(std::lround((p.y - FDownPoint.y) * perPixel))};
  const int stepX = offset.x - FMoveTotal.x, stepY = offset.y - FMoveTotal.y;
  FMoveTotal = offset;
  const TRect base = R->PointsBase;
  // sx is the ratio of the object's box width to its PointsBase width, computed in 64 bits so the
  // differences cannot overflow. With a base width of 100 and a box width of 200, sx=2, so a
  // 10-pixel step moves the vertex 5 point units.
  const double sx = base.right == base.left ? 1.0 : double(int64_t(R->X2) - R->X1) / (int64_t(base.right) - base.left);
  const double sy = base.bottom == base.top ? 1.0 : double(int64_t(R->Y2) - R->Y1) / (int64_t(base.bottom) - base.top);
  TPoint& v = R->Points[static_cast<size_t>(FHitVertex)];
  // A zero scale divides by 1, as does an empty base.
  v.x += static_cast<int>(std::lround(stepX / (sx == 0 ? 1.0 : sx)));
  v.y += static_cast<int>(std::lround(stepY / (sy == 0 ? 1.0 : sy)));
  // The box is refitted after each vertex move.
  FitPolylineBox(*R);
  FChangedInGesture = true;
  Update();
}

void TImageLibVect::DragBand(TShiftState shift, int x, int y) {
  DrawRubberBox(true);
  AutoScrollWhileDragging();
  FRubberEnd = ClampToLayer(x, y, FMouseLayer);
  // Without Shift the selection is rebuilt on every move; with Shift the band adds to it.
  if (!shift.Contains(ssShift)) FSelectedIds.clear();
  const int layer = FMouseLayer;
  // Both corners are converted with the press layer and ordered, so dragging in any direction
  // gives a valid rectangle.
  const TRect band = Ordered(TRect{ViewToObjX(FDownPoint.x, layer), ViewToObjY(FDownPoint.y, layer),
                                   ViewToObjX(FRubberEnd.x, layer), ViewToObjY(FRubberEnd.y, layer)});
  SelectInRect(IEV_ALL_OBJECTS, band.left, band.top, band.right, band.bottom);
  // OnSelectObject fires on every move of the band, not only at its end.
  if (OnSelectObject) OnSelectObject(this);
  Update();
  DrawRubberBox(false);
}

// Order: making an object, then a held grip, then a hit polyline vertex, then the selection band
// when RubberBandSelect is on.
void TImageLibVect::DragMove(TShiftState shift, int x, int y) {
  const TIEMouseInteractVt m = MouseInteractVt();
  if (FCreationState != ievkNone)
    DragCreating(shift, x, y);
  else if (FDraggedGrip != ievgNone)
    DragGrip(shift, x, y);
  else if (m.Contains(miEditPolyline) && FHitVertex >= 0)
    DragVertex(x, y);
  else if (m.Contains(miObjectSelect) && RubberBandSelect)
    DragBand(shift, x, y);
}

// ---- moving with no button ----

void TImageLibVect::HoverPolyline(TShiftState shift, int x, int y) {
  // With the button up, the band runs from the last vertex to the raw mouse point. Ctrl snaps it
  // from that vertex.
  DrawRubberLine(true);
  AutoScrollWhileDragging();
  TPoint q{x, y};
  if (shift.Contains(ssCtrl)) q = SnapFrom(FLastPolyPoint, q);
  FDownPoint = FLastPolyPoint;
  FRubberEnd = q;
  DrawRubberLine(false);
  if (MouseInteractVt().Contains(miDragLen)) FMeasureHintEnabled = true;
}

// The band ends at the clamped mouse point. Ctrl snaps it from FDownPoint, the last placed point.
void TImageLibVect::HoverAngle(TShiftState shift, int x, int y) {
  AutoScrollWhileDragging();
  const TPoint p = ClampToLayer(x, y, FMouseLayer);
  FRubberEnd = shift.Contains(ssCtrl) ? SnapFrom(FDownPoint, p) : p;
  Update();
  DrawRubberAngle();
}

// Shows the cursor that the next press would act with. Ctrl over a vertex shows removal, matching
// the Ctrl-release delete in EditPolylineUp, and a segment shows insertion.
void TImageLibVect::ShowEditCursor(TShiftState shift, int x, int y) {
  const TIEMouseInteractVt m = MouseInteractVt();
  if (m.Contains(miEditPolyline)) {
    if (HitPolylineVertex(x, y) >= 0)
      SetTempCursor(shift.Contains(ssCtrl) ? kIECursorCrossRemove : kIECursorMove);
    else if (HitPolylineSegment(x, y) >= 0)
      SetTempCursor(kIECursorCrossAdd);
    else
      RestoreCursor();
  } else if (m.Contains(miObjectSelect)) {
    TIEVGrip grip = ievgNone;
    HitGrip(x, y, grip);
    if (grip != ievgNone)
      SetTempCursor(GripCursor(grip));
    else
      RestoreCursor();
  }
}

// An open polyline comes before an open angle. Otherwise, and only when OnObjectOver is assigned,
// the object under the mouse is reported.
void TImageLibVect::HoverMove(TShiftState shift, int x, int y) {
  if (FPolylineInProgress >= 0 && GetObjectRec(FPolylineInProgress) != nullptr) {
    HoverPolyline(shift, x, y);
  } else if (FAngleInProgress >= 0 && GetObjectRec(FAngleInProgress) != nullptr) {
    HoverAngle(shift, x, y);
  } else if (OnObjectOver) {
    double d = 0;
    const int id = FindObjectAt(x, y, false, d);
    if (id != IEV_ALL_OBJECTS) DoObjectOver(id);
  }
  ShowEditCursor(shift, x, y);
}

// Tracks the object directly under the mouse (distance 0). When it changes, the previous one gets
// MouseLeave and the new one MouseEnter. Each call then sends MouseMove. All three calls go only
// to extended objects that have an instance.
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

void TImageLibVect::MouseMove(TShiftState shift, int x, int y) {
  // Skips exactly one move after a double-click press or release.
  if (FSkipNextMove) {
    FSkipNextMove = false;
    return;
  }
  // The hint is erased before any drawing and drawn again at the end, so it appears once.
  EraseMeasureHint();
  TImageLibView::MouseMove(shift, x, y);
  FLastMousePoint = TPoint{x, y};
  if (FButtonDown) {
    // While held, a move that lands back on the raw press point does nothing.
    if (x == FDownRawPoint.x && y == FDownRawPoint.y) return;
    DragMove(shift, x, y);
  } else {
    HoverMove(shift, x, y);
  }
  DrawMeasureHint(x, y);
  // Extended objects receive hover calls only when nothing is being made.
  if (FCreationState == ievkNone) NotifyExtended(x, y, shift);
}

// ---- releasing ----

// The default record takes the new object's box, in image coordinates of its layer.
void TImageLibVect::PlaceDefaultBox() {
  // A click uses the default's size at the press point. A drag uses the press and band end, which
  // may give an inverted box.
  TIEVObject& D = FDefault;
  const int layer = D.Layer;
  // A polyline ended by the release gives its whole box, not its last segment's.
  if (FCreationState == ievkPolyline)
    if (const TIEVObject* P = GetObjectRec(FPolylineInProgress)) return DefaultTakesBoxOf(*P);
  // Press and end are equal on a click. With a 40x20 default and centring, a click at image
  // (100,100) gives (80,90)-(120,110).
  if (FDownPoint.x == FRubberEnd.x && FDownPoint.y == FRubberEnd.y) {
    // A click: the default size at the press point (centred there if asked).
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
    return;
  }
  D.X1 = ViewToObjX(FDownPoint.x, layer);
  D.Y1 = ViewToObjY(FDownPoint.y, layer);
  D.X2 = ViewToObjX(FRubberEnd.x, layer);
  D.Y2 = ViewToObjY(FRubberEnd.y, layer);
}

// The default record is added with the created kind. The default keeps its own kind afterwards.
int TImageLibVect::EndDragged() {
  TIEVObject& D = FDefault;
  // An extended object needs an instance to clone.
  if (FCreationState == ievkExtended && !D.Extended) return IEV_NO_OBJECT;
  const TIEVKind kind = D.Kind;
  D.Kind = FCreationState;
  const int id = AddObjectRec(D);
  D.Kind = kind;
  return id;
}

// Used when a release ends an open polyline, which GestureEnds allows in end mode 2.
int TImageLibVect::EndPolyline() {
  const int id = FPolylineInProgress;
  FinishPolyline(id);
  FPolylineInProgress = -1;
  return id;
}

// Order: clear the selection, announce the object, then select it. A new text or memo opens for
// editing when EditNewText is set; otherwise the change is announced.
void TImageLibVect::AnnounceNewObject(int id) {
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

// The default box is placed first, even for a measure.
void TImageLibVect::EndCreate() {
  PlaceDefaultBox();
  // miDragLen gestures stop here, so they never add an object.
  if (MouseInteractVt().Contains(miDragLen)) {
    // A measure, not an object: the hint goes and the length is told.
    EraseMeasureHint();
    FMeasureHintEnabled = false;
    if (OnDragLenEnd) OnDragLenEnd(this, FLastMeasure);
    return;
  }
  DoVectorialChangedOnce();
  // The End handler comes from the gesture table. An IEV_NO_OBJECT result announces nothing.
  const int id = (this->*Gesture(FCreationState).End)();
  if (id != IEV_NO_OBJECT) AnnounceNewObject(id);
}

// A gesture ends at the left button's release, unless an angle or (outside
// mode 2) a polyline is still being placed; in unstamp mode only a moved mouse
// or the select and measure modes end one; never while a text is edited.
bool TImageLibVect::GestureEnds(TMouseButton button, bool wasDown, int x, int y) {
  const TIEMouseInteractVt m = MouseInteractVt();
  // Compares the release with FDownPoint, the clamped or snapped press point, not the raw one.
  const bool moved = x != FDownPoint.x || y != FDownPoint.y;
  const bool polylineOpen = FPolylineInProgress >= 0 && GetObjectRec(FPolylineInProgress) != nullptr;
  return button == mbLeft && wasDown && FAngleInProgress < 0 && (!polylineOpen || PolylineEndMode == 2) &&
         (moved || !m.Contains(miUnStampMode) || m.Contains(miObjectSelect) || m.Contains(miLineLen) ||
          m.Contains(miArea)) &&
         !IsTextEditing();
}

// After a grip drag, boxes are put in left-top to right-bottom order. Lines and polylines keep
// their corners, since their order gives direction.
void TImageLibVect::OrderDraggedBoxes() {
  for (int i = 0; i < SelObjectCount(); ++i)
    if (TIEVObject* R = GetObjectRec(GetSelObject(i)))
      if (!IsLineLike(R->Kind) && R->Kind != ievkPolyline) {
        if (R->X1 > R->X2) std::swap(R->X1, R->X2);
        if (R->Y1 > R->Y2) std::swap(R->Y1, R->Y2);
      }
}

// Acts only in polyline editing with exactly one selected polyline.
void TImageLibVect::EditPolylineUp(TShiftState shift, int x, int y) {
  if (!MouseInteractVt().Contains(miEditPolyline) || SelObjectCount() != 1) return;
  TIEVObject* R = GetObjectRec(GetSelObject(0));
  if (R == nullptr || R->Kind != ievkPolyline) return;
  // Ctrl on a hit vertex deletes it, but never below two points.
  if (FHitVertex >= 0 && shift.Contains(ssCtrl) && R->PointCount() > 2 && FHitVertex < R->PointCount()) {
    R->Points.erase(R->Points.begin() + FHitVertex);
    R->ViewPoints.clear();
    FitPolylineBox(*R);
    DoVectorialChanged();
  } else if (FHitSegment >= 0 && FHitSegment < R->PointCount()) {
    const TRect base = R->PointsBase;
    const double sx = base.right == base.left ? 1.0 : double(int64_t(R->X2) - R->X1) / (int64_t(base.right) - base.left);
    const double sy = base.bottom == base.top ? 1.0 : double(int64_t(R->Y2) - R->Y1) / (int64_t(base.bottom) - base.top);
    // A polyline with no extent maps with factor 1, as the drawing does.
    const double fx = sx == 0 ? 1.0 : sx, fy = sy == 0 ? 1.0 : sy;
    const int ix = ViewToObjX(x, R->Layer), iy = ViewToObjY(y, R->Layer);
    // Inverts the drawing map x = X1 + (p - base.left)*fx. With base.left=0, X1=100, fx=2 and a
    // release at image x 150, the new point is 25. It is inserted after the segment's first
    // vertex.
    const TPoint np{static_cast<int>(std::lround((ix + base.left * fx - R->X1) / fx)),
                    static_cast<int>(std::lround((iy + base.top * fy - R->Y1) / fy))};
    R->Points.insert(R->Points.begin() + FHitSegment + 1, np);
    R->ViewPoints.clear();
    FitPolylineBox(*R);
    DoVectorialChanged();
  }
  // Only the segment is reset here; MouseDown resets the vertex at the next press.
  FHitSegment = -1;
}

void TImageLibVect::FinishGesture(TShiftState shift, int x, int y) {
  const TIEMouseInteractVt m = MouseInteractVt();
  const bool moved = x != FDownPoint.x || y != FDownPoint.y;
  // Making an object ends in EndCreate.
  if (FCreationState != ievkNone) {
    EndCreate();
  } else if ((FDraggedGrip != ievgNone && !(FDraggedGrip == ievgBody && !moved)) ||
             (!m.Contains(miObjectSelect) && !m.Contains(miEditPolyline)) || moved) {
    if (FDraggedGrip != ievgNone) OrderDraggedBoxes();
    DoVectorialChanged();
  } else if (!SelectOnMouseDown() || FDeferredSelect) {
    SelectAtPoint(shift, x, y, false);
  }
  FDeferredSelect = false;
  EditPolylineUp(shift, x, y);
  Update();
  // An open polyline keeps the creation state, so later presses keep adding vertices.
  FCreationState = FPolylineInProgress >= 0 ? ievkPolyline : ievkNone;
  FDraggedGrip = ievgNone;
  if (FMovedDuringGesture) {
    FMovedDuringGesture = false;
    Invalidate();
  }
  // In select mode, a click event fires for the object under the release after everything else.
  if (m.Contains(miObjectSelect)) {
    double d = 0;
    const int id = FindObjectAt(x, y, false, d);
    if (id != IEV_ALL_OBJECTS) DoObjectClick(id);
  }
}

// A gesture that changed nothing leaves no undo step behind.
void TImageLibVect::DiscardUnchangedUndo() {
  // Discards only when nothing changed, a step was saved at the press, and no object is still
  // being made.
  if (FChangedInGesture || !FUndoSavedAtDown || FCreationState != ievkNone) return;
  // With separated undo the object stack has its own last step to drop.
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

void TImageLibVect::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  TImageLibView::MouseUp(button, shift, x, y);
  // A rubber band lasts while its button is held (or a polyline or angle is placed).
  if (FPolylineInProgress < 0 && FAngleInProgress < 0) FRubberShape = ievrNone;
  FSkipNextMove = shift.Contains(ssDouble);
  const bool wasDown = FButtonDown;
  FButtonDown = false;
  FObjectDragging = false;
  // FButtonDown is cleared before the test, and its earlier value is passed in.
  if (GestureEnds(button, wasDown, x, y)) FinishGesture(shift, x, y);
  // Runs after FinishGesture, so a gesture that set FChangedInGesture keeps its undo step.
  DiscardUnchangedUndo();
  double d = 0;
  const int id = FindObjectAt(x, y, false, d);
  TIEVObject* R = GetObjectRec(id);
  // Only an extended object directly under the release, with an instance, receives MouseUp.
  if (id != IEV_ALL_OBJECTS && R != nullptr && d == 0 && R->Kind == ievkExtended && R->Extended)
    R->Extended->MouseUp(button, ShiftBits(shift), x, y);
  DrawMeasureHint(x, y);
}

// ---- keys, paint, size ----

void TImageLibVect::KeyDown(WORD& key, TShiftState shift) {
  if (key == VK_ESCAPE) {
    TIEVObject* P = GetObjectRec(FPolylineInProgress);
    // Escape finishes an open polyline unless the end mode is 1; otherwise it resets editing.
    if (FPolylineInProgress >= 0 && P != nullptr && PolylineEndMode != 1) {
      FinishPolylineInProgress();
      Update();
    } else {
      ResetEditing();
    }
  } else if (key == VK_F2 && SelObjectCount() > 0) {
    TIEVObject* R = GetObjectRec(GetSelObject(0));
    if (R != nullptr && (R->Kind == ievkText || R->Kind == ievkMemo)) EditText(GetSelObject(0));
  }
  TImageLibView::KeyDown(key, shift);
  // Keys reach an extended object only when it is the sole selection.
  if (SelObjectCount() == 1) {
    TIEVObject* R = GetObjectRec(GetSelObject(0));
    if (R != nullptr && R->Kind == ievkExtended && R->Extended) R->Extended->KeyDown(key, ShiftBits(shift));
  }
}

void TImageLibVect::Paint() {
  // A paint with the button held starts the cheap drawing; the timer ends it.
  if (!FMouseDrawTimer->Enabled() && !FMouseDrawing && PrimaryButtonDown()) {
    FMouseDrawing = true;
    FMouseDrawTimer->SetEnabled(true);
  }
  TImageLibView::Paint();
  // What the mouse draws over the picture goes on again.
  FPaintingOverlay = true;
  DrawRubber(FRubberShape, false);
  FPaintingOverlay = false;
  RepaintMeasureHint();
}

void TImageLibVect::Resize() {
  TImageLibView::Resize();
  // Editing is reset on each resize before the view updates.
  ResetEditing();
  Update();
}
