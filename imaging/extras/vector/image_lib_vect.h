#pragma once
// TImageLibVect: the image view with vector objects over its picture. It keeps
// the objects (records, drawing order, selection, shared bitmaps), saves and
// loads them as IEV streams (and with the layers as ALL streams), draws them
// over the view or into a bitmap, and paints their texts and measures.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/ie_proc.h"
#include "imaging/core/ie_resample.h"
#include "imaging/extras/vector/vect_object.h"
#include "imaging/views/image_view.h"
#include "platform/graphics/graphics_picture.h"
#include "platform/ui/ext_ctrls.h"
#include "platform/rtl/tset.h"

class TIECanvas;
class TStream;
class TIEBitmap;
class TIEEdit;
class TIETextControl;
struct TIEMemoText;

enum TIEMouseInteractVtItems : uint8_t {
  miPutLine, miPutBox, miPutEllipse, miPutBitmap, miPutText, miArea, miLineLen, miPutRuler, miPutPolyLine,
  miPutAngle, miPutMemo, miPutLineLabel, miObjectSelect, miDragLen, miEditPolyline, miUnStampMode,
  miPutExtendedObject
};
using TIEMouseInteractVt = TSet<TIEMouseInteractVtItems>;

enum TIEVUndoMode : uint8_t { ieumSeparated, ieumShared };

// The grips of a selected object, as hit tests answer them: its two corners,
// the body (a move), the other corners and the sides of its box, and the three
// points of an angle.
enum TIEVGrip : uint8_t {
  ievgNone = 0, ievgCorner1 = 1, ievgCorner2 = 2, ievgBody = 3, ievgTopRight = 4, ievgBottomLeft = 5,
  ievgLeft = 6, ievgRight = 7, ievgTop = 8, ievgBottom = 9, ievgAnglePoint1 = 10, ievgAnglePoint2 = 11,
  ievgAnglePoint3 = 12
};

// What a rubber band shows while the mouse makes an object.
enum TIEVRubberShape : uint8_t { ievrNone, ievrLine, ievrBox, ievrEllipse, ievrRuler, ievrAngle };

using TIEDrawObjectEvent = std::function<void(TObject* sender, int hobj, TBitmap* destination, const TRect& destRect,
                                              bool drawingAlpha, bool& handled)>;
using TIEOnPresentMeasure = std::function<void(TObject* sender, std::string& text, double value, int valType)>;
using TIEVObjectEvent = std::function<void(TObject* sender, int hobj)>;
// The events of one object, under the names their handlers are declared with.
using TIEUserSelectObject = TIEVObjectEvent;
using TIEVNewObject = TIEVObjectEvent;
using TIEVObjectClickEvent = TIEVObjectEvent;
using TIEVObjectMoveResizeEvent =
    std::function<void(TObject* sender, int hobj, int grip, int& offsetX, int& offsetY)>;
using TIEVMeasureHintEvent = std::function<void(TObject* sender, std::string& text, double value)>;
using TIEVDragLenEndEvent = std::function<void(TObject* sender, double value)>;
using TIEVTextEditEvent = std::function<void(TObject* sender, int hobj, TWinControl* editor)>;

// The vector view's cursors beside the image view's (registered with them).
constexpr TCursor kIECursorCrossRemove = 1792;

// The version character every IEV stream is written with, and the oldest read.
constexpr char kIEVVersion = 'S';
constexpr char kIEVOldestVersion = '1';

class TImageLibVect : public TImageLibView, public TIEVectViewLink {
public:
  explicit TImageLibVect(TComponent* owner);
  ~TImageLibVect() override;

  TIEViewKind ViewKind() const override { return ievkVectView; }
  // The view's refresh and view changes keep the in-place editor over its object.
  void Update() override;
  void DoViewChange(TIEViewChange change) override;
  // Auto-scrolling moves the view's press points; the rubber band's end moves with them.
  void ShiftMousePoints(int dx, int dy) override;

  // ---- objects ----
  // The record of an id: -1 the default record, -2 the last slot; none for -3,
  // -4, ids outside the record array and freed records.
  TIEVObject* GetObjectRec(int id);
  int AddObjectRec(const TIEVObject& source);
  void FreeObjectRec(TIEVObject& record);
  void FreeObjectTexts(TIEVObject& record);
  void FreeAllObjects();
  void RemoveAllObjects();
  int ObjectsCount() const { return static_cast<int>(FObjectIds.size()); }
  // The id at a place of the drawing list; -4 outside it.
  int GetObjFromIndex(int index) const;
  int SlotCount() const { return static_cast<int>(FRecords.size()); }

  // ---- selection ----
  void AddSelObject(int id);
  void AddSelObjectSilent(int id);
  bool IsSelObject(int id) const;
  void UnSelObject(int id);
  void UnSelAllObjects();
  void UnSelAllObjectsAndUpdate();
  int GetSelObject(int index) const;
  int SelObjectCount() const { return static_cast<int>(FSelectedIds.size()); }

  // ---- bitmaps ----
  TIEBitmap* GetBitmapAt(int index);
  int BitmapRefCount(int index) const;
  int BitmapSlotCount() const { return static_cast<int>(FBitmaps.size()); }
  int FindBitmap(TIEBitmap& bitmap);
  int NewBitmapSlot();
  void ReleaseBitmapRef(int index);
  void SetObjBitmapIndex(int id, int index);
  void SetObjBitmap(int id, TIEBitmap* bitmap);
  void SetObjBitmapICO(int id, int iconResource, int width, int height);
  void PackBitmaps();

  // ---- other object properties ----
  void SetObjUserData(int id, void* data);
  void SetObjUserDataLen(int id, int32_t length);
  void SetObjText(int id, const std::string& text);
  void SetObjPolylineClosed(int id, bool closed);
  int GetObjPolylinePointCount(int id);
  TPoint GetObjPolylinePoint(int id, int index);
  void ClearPolylinePoints(TIEVObject& record);
  void AddPolylinePoint(int id, int x, int y);
  void SetObjFont(int id, TFont* font);
  TFontStyles GetObjFontStyles(int id);
  static int GetAnglePointCount(const TPoint* points);

  // ---- streams ----
  // Writes an IEV stream of all objects (ids -3). Other ids are refused: the
  // count written would not match the records.
  bool SaveObjectsToStream(TStream& stream, int ids) override;
  // All or nothing: a stream that does not read whole leaves objects, slots,
  // scale and default bitmap as they were; LastLoadError says why.
  bool LoadObjectsFromStream(TStream& stream, bool append) override;
  bool LoadObjectsFromFile(const std::string& fileName, bool append);
  bool SaveObjectsToFile(const std::string& fileName);
  bool SaveAllToStream(TStream& stream, int layerSelector) override;
  bool LoadAllFromStream(TStream& stream) override;
  // Raises EFCreateError (its text LastSaveError) where the file is not
  // written; SaveAllToFileChecked gives false instead.
  void SaveAllToFile(const std::string& fileName) override;
  bool SaveAllToFileChecked(const std::string& fileName);
  bool LoadAllFromFile(const std::string& fileName);
  static bool IsIEVStream(TStream& stream);
  static bool IsALLStream(TStream& stream);
  const std::string& LastLoadError() const { return FLastLoadError; }
  // Why the last SaveObjectsToFile or SaveAllToFile that failed to write its
  // file did: the file and the reason, and where the file could only be
  // written over in part, the name of the whole new file kept beside it.
  const std::string& LastSaveError() const { return FLastSaveError; }
  // How deep groups may nest in a stream.
  static constexpr int kMaxGroupDepth = 32;

  // ---- settings ----
  TIEUnits MUnit() const { return FMUnit; }
  void SetMUnit(TIEUnits unit);
  int FloatDigits() const { return FFloatDigits; }
  void SetFloatDigits(int value);
  int FloatPrecision() const { return FFloatPrecision; }
  void SetFloatPrecision(int value);
  bool ShareBitmaps() const { return FShareBitmaps; }
  void SetShareBitmaps(bool value) { FShareBitmaps = value; }
  bool ZoomObjectsWidth() const { return FZoomObjectsWidth; }
  void SetZoomObjectsWidth(bool value);
  TResampleFilter BitmapResampleFilter() const { return FBitmapResampleFilter; }
  void SetBitmapResampleFilter(TResampleFilter filter);
  bool ObjAntialias() const { return FObjAntialias; }
  void SetObjAntialias(bool value);
  bool SupersampledDrawing() const { return FSupersampledDrawing; }
  void SetSupersampledDrawing(bool value);
  bool SelectOnMouseDown() const { return FSelectOnMouseDown; }
  void SetSelectOnMouseDown(bool value) { FSelectOnMouseDown = value; }
  bool ObjectsOnLayers() const { return FObjectsOnLayers; }
  void SetObjectsOnLayers(bool value) { FObjectsOnLayers = value; }
  double MeasureScale() const { return FMeasureScale; }
  void SetMeasureScale(double value);
  double UnitFactorX() const { return FUnitFactorX; }
  double UnitFactorY() const { return FUnitFactorY; }
  // The factors of any unit at the view's resolution, the measure scale included.
  double UnitFactorXOf(int unit) const;
  double UnitFactorYOf(int unit) const;
  void SetDpiX(int32_t value) override;
  void SetDpiY(int32_t value) override;
  TIEMouseInteractVt MouseInteractVt() const { return FMouseInteractVt; }
  TIEMouseInteractVt GetMouseInteractVt() const { return FMouseInteractVt; }
  void SetMouseInteractVt(TIEMouseInteractVt value);
  void SetMouseInteract(TIEMouseInteract value) override;
  void ResetEditing();
  int TextEditId() const { return FTextEditId; }
  bool IsTextEditing() const { return FTextEditId >= 0; }

  // ---- undo ----
  int ObjUndoLimit() const { return FObjUndoLimit; }
  void SetObjUndoLimit(int value) { FObjUndoLimit = value; }
  bool ObjAutoUndo() const { return FObjAutoUndo; }
  void SetObjAutoUndo(bool value) { FObjAutoUndo = value; }
  TIEVUndoMode ObjUndoMode() const { return FObjUndoMode; }
  void SetObjUndoMode(TIEVUndoMode value) { FObjUndoMode = value; }
  void ObjSaveUndoAuto();
  void ObjSaveUndo();
  void ObjDiscardLastUndo();
  void ObjClearUndo();
  int ObjUndoCount() const { return static_cast<int>(FObjUndoList.size()); }
  TStream* ObjUndoAt(int index);

  // ---- painting into the image ----
  void CopyObjectsToBack(int hobj, bool supersample, bool withAlpha, bool force24);
  void CopyAllObjectsToBack(bool supersample, bool withAlpha, bool force24) {
    CopyObjectsToBack(IEV_ALL_OBJECTS, supersample, withAlpha, force24);
  }
  void CopyObjectsToBitmap(TIEBitmap& bitmap, bool supersample, bool force24, bool withAlpha, int layer, int hobj);
  TRect GetObjectsExtent();
  // The union of the DrawnRects of the last drawing, in its coordinates;
  // empty (right <= left) when nothing was drawn.
  TRect GetDrawnExtent();

  // ---- drawing ----
  void DrawObjectsToBitmap(bool imageCoords, TBitmap& destination, TIEBitmap* alphaTarget, int layer, int id,
                           bool antialias);
  // A caller drawing many objects on one bitmap passes a holder: the canvas
  // made for the first serves the rest.
  bool DrawObject(TIEVObject& record, int id, int layer, bool drawingAlpha, int f, TIEBitmap* workTarget, bool zoomed,
                  bool clipToView, TBitmap& destination, std::unique_ptr<TIECanvas>* canvasHolder = nullptr);
  void DrawAllObjects(TBitmap& destination);
  void DrawPolylineVertexMarks(TCanvas& canvas);
  void DrawLayers(TIEBitmap* dest, TIEBitmap* destAlpha, bool drawBoxes, bool drawBackground,
                  const TRect* clip) override;
  void DrawLayerOverlay(int index, TIEBitmap* dest, const TRect* clip) override;
  int DrawnObjectCount() const { return FDrawnObjectCount; }
  // On from a paint while the primary button is held until the timer sees it
  // released: objects are drawn cheaply meanwhile.
  bool MouseDrawing() const { return FMouseDrawing; }
  TTimer* MouseDrawTimer() { return FMouseDrawTimer; }
  bool ObjectDragging() const { return FObjectDragging; }
  int64_t ObjToViewX(int64_t x, int layer);
  int64_t ObjToViewY(int64_t y, int layer);
  int ViewToObjX(int x, int layer);
  int ViewToObjY(int y, int layer);
  int ObjToDrawX(int64_t x, bool zoomed, int layer, int f);
  int ObjToDrawY(int64_t y, bool zoomed, int layer, int f);
  TRect GetLayerViewRect(int layer);
  TIEBitmap* ObjWorkBitmap() { return FWorkBitmap.get(); }

  // ---- painters ----
  void DrawTextObject(TIECanvas& canvas, TIEVObject& record, int id, int x1, int y1, int x2, int y2, double zx,
                      double zy, bool drawingAlpha);
  void DrawLineLabel(TIECanvas& canvas, TIEVObject& record, int x1, int y1, int x2, int y2, double zx, double zy);
  void DrawRuler(TIECanvas& canvas, TIEVObject* record, int x1, int y1, int x2, int y2, const LOGFONTA* font,
                 double iy, double ix, int rulerType, int penWidth, TColor color, int unit, double length);
  void DrawAngle(TIECanvas& canvas, TIEVObject* record, const TPoint* points, int layer, const LOGFONTA* font,
                 double iy, double ix, int f, bool zoomed, int penWidth, TColor color);
  void DrawMemoObject(TIECanvas& canvas, TIEVObject& record, int id, int x1, int y1, int x2, int y2, double zy,
                      bool drawingAlpha);
  void DrawCurveText(HDC dc, TIEVObject& record, LOGFONTA lf, int x1, int y1, int x2, int y2);
  void DrawRulerTicks(TIECanvas& canvas, TIEVObject* record, int x1, int y1, int x2, int y2, double iy, double ix,
                      double ux, double uy, double cq, double sq);
  void DrawRulerMeasure(TIECanvas& canvas, const LOGFONTA& lf, TIEVObject* record, int x1, int y1, int x2, int y2,
                        double iy, double ix, int rulerType, int unit, double length, double cq, double sq);

  // ---- event dispatchers ----
  void DoVectorialChanged();
  void DoVectorialChangedOnce();
  void DoNewObject(int hobj);
  void DoObjectClick(int hobj);
  void DoObjectDblClick(int hobj);
  void DoObjectOver(int hobj);
  void DoUserSelectObject(int hobj);
  void DoUserDeselectObject(int hobj);
  void DoObjectMoveResize(int hobj, int grip, int& offsetX, int& offsetY);

  // ---- picking, grips and selection ----
  // The topmost object nearest to the view point (x, y); -3 when none (or
  // none within MaxPickDistance). distance is in image pixels.
  int FindObjectAt(int x, int y, bool selectableOnly, double& distance);
  int FindAnyObjectAt(int x, int y, double& distance) { return FindObjectAt(x, y, false, distance); }
  int FindObjectAtPoint(int x, int y, double& distance) { return FindObjectAt(x, y, false, distance); }
  // Distance of the view point (x, y) from the object, in image pixels; 0 on or inside it.
  double HitDistance(TIEVObject& record, int x, int y);
  // Place in the selection of the first selected object with a grip under the
  // view point, or -4; grip is its code (0 none).
  int HitGrip(int x, int y, TIEVGrip& grip);
  void DrawGrip(TCanvas& canvas, int type, int x, int y);
  void DrawObjectGrips(TCanvas& canvas, TIEVObject& record);
  void DrawSelectionGrips(TCanvas& canvas);
  void SelectAtPoint(TShiftState shift, int x, int y, bool defer);
  void SelectInRect(int hobj, int left, int top, int right, int bottom);
  void MoveObject(int hobj, int dx, int dy);
  void ResizeObjectByGrip(int hobj, int grip, bool keepAspect, int dx1, int dy1, int dx2, int dy2);
  void FinishPolyline(int hobj);
  // The box of a polyline from its vertices, and PointsBase from the raw ones.
  void FitPolylineBox(TIEVObject& record);
  // The vertex or segment of the one selected polyline under the view point; -1 none.
  int HitPolylineVertex(int x, int y);
  int HitPolylineSegment(int x, int y);
  int GetLayerAt(int x, int y);
  // The view's cursor for a grip code in select mode.
  static TCursor GripCursor(TIEVGrip grip);

  // ---- rubber bands and the measure hint ----
  virtual void DrawRubberLine(bool erase);
  virtual void DrawRubberBox(bool erase);
  virtual void DrawRubberEllipse(bool erase);
  virtual void DrawRubberRuler();
  virtual void DrawRubberAngle();
  void EraseMeasureHint();
  void DrawMeasureHint(int x, int y);
  void RedrawMeasureHint(int x, int y) {
    EraseMeasureHint();
    DrawMeasureHint(x, y);
  }
  double SelectionLength();
  double GetSelectionArea();
  bool MeasureHintEnabled() const { return FMeasureHintEnabled; }
  double LastMeasure() const { return FLastMeasure; }
  // Where the hint box was last drawn (kept inside the control).
  TRect MeasureHintRect() const { return FHintRect; }
  std::string LastMeasureText() const { return FHintText; }
  TPen* RubberPen() { return &FRubberPen; }

  // ---- in-place text editing ----
  void ActivateTextEdit();
  virtual void PlaceTextEditor();
  void ApplyTextEdit();
  // The two editors laid over text and memo objects (owned by the view).
  TIEEdit* TextEditor() { return FTextEditor; }
  TIETextControl* MemoEditor() { return FMemoEditor; }
  // Starts editing an object (a text or memo) as F2 or a double click does.
  void EditText(int hobj);

  // ---- copying ----
  void Assign(TObject* source);
  void Assign(TPersistent* source) override { Assign(static_cast<TObject*>(source)); }
  void CopyObjectsTo(TImageLibVect& destination);
  int CopyObjectTo(int id, TImageLibVect& destination);
  void SetObjGripImage(TPicture* picture);
  TPicture* ObjGripImage() { return FGripImage.get(); }

  // ---- settings of the mouse editing ----
  int GripSize = 5;
  int GripShape = 1;
  TColor GripPen = clBlack;
  TColor GripBrush = 0xBAFFFF;
  int MaxPickDistance = -1;
  int GripBodyDistance = 1;
  bool CenterGrip = false;
  bool HitInsideUnfilled = false;
  bool BitmapAlphaHitTest = true;
  bool AllowMoveOutside = true;
  bool RubberBandSelect = true;
  bool EditNewText = true;
  bool CenterNewObjects = false;
  int PolylineEndMode = 0;
  int PolylineCloseMode = 0;
  bool PolylineFreePoints = false;
  bool MeasureToMouse = true;
  // The view-wide keep-aspect setting of mouse resizing.
  bool KeepAspectRatio = false;
  TIEVKind CreationState() const { return FCreationState; }
  TIEVGrip DraggedGrip() const { return FDraggedGrip; }
  TIEVRubberShape RubberShape() const { return FRubberShape; }

  // ---- events ----
  TNotifyEvent OnSelectObject;
  TIEUserSelectObject OnUserSelectObject;
  TIEUserSelectObject OnUserDeselectObject;
  TIEOnPresentMeasure OnPresentMeasure;
  TIEVNewObject OnNewObject;
  TIEVObjectMoveResizeEvent OnObjectMoveResize;
  TIEVObjectClickEvent OnObjectClick;
  TIEVObjectClickEvent OnObjectDblClick;
  TIEVObjectClickEvent OnObjectOver;
  // The memo editor's own cursor event, read and set through the view.
  TNotifyEvent OnTextEditCursorMoved() const;
  void SetOnTextEditCursorMoved(TNotifyEvent handler);
  TNotifyEvent OnVectorialChanged;
  TNotifyEvent OnBeforeVectorialChanged;
  TIEDrawObjectEvent OnBeforeDrawObject;
  TIEDrawObjectEvent OnAfterDrawObject;
  TNotifyEvent OnActivateTextEdit;
  TNotifyEvent OnDeactivateTextEdit;
  TIEVTextEditEvent OnTextEdit;
  TKeyEvent OnTextKeyDown;
  TIEVMeasureHintEvent OnMeasureHint;
  TIEVDragLenEndEvent OnDragLenEnd;

protected:
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void MouseMove(TShiftState shift, int x, int y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;
  // A press taken away (a box came): what the drag did since the press is
  // undone (objects moved, sized or bent go back, the band's selection too),
  // an object being drawn is not made, and nothing follows the pointer.
  void CancelMode() override;
  void KeyDown(WORD& key, TShiftState shift) override;
  UINT DialogCode() override { return 129; }
  void Resize() override;
  void DoEnter() override;
  void DoExit() override;
  // The view's picture, then what the mouse is drawing over it (the rubber
  // band and the measure hint), so that a repaint does not lose them.
  void Paint() override;

private:
  struct TBitmapSlot {
    std::unique_ptr<TIEBitmap> Bitmap;
    int32_t Count = 0;
  };
  struct LoadState;
  // An objects stream read aside, taken over only when all of a load has read.
  struct TParsedObjects;
  bool ReadObjectsAside(TStream& stream, TParsedObjects& parsed);
  void TakeOverObjects(TParsedObjects& parsed, bool append);
  friend struct TIEVStreamReader;
  friend struct TIEVStreamWriter;

  void CreateDefaultRecord();
  // Takes a record made elsewhere (a loaded one) into the list without copying
  // it, keeping what AddObjectRec would keep of a record of its kind.
  int AdoptObjectRec(std::unique_ptr<TIEVObject> record);
  // Gives the record an id and its list place, its bitmap reference and the
  // normal form every added record has.
  int InsertObjectRec(std::unique_ptr<TIEVObject> record);
  // mouse editing helpers
  TPoint ClampToLayer(int x, int y, int layer);
  // The control's canvas while it sits on a form; none otherwise.
  TCanvas* ShownCanvas();
  TPoint SnapFrom(TPoint from, TPoint to) const;
  TRect ScreenBox(TIEVObject& record);
  bool TestGrips(TIEVObject& record, int x, int y, TIEVGrip& grip);
  TIEVGrip BoxGrip(const TRect& screen, int x, int y, bool sides) const;
  // The screen corners the grips of an object sit on (the box grown by half
  // its pen, as drawn); false when the object lies outside the visible area.
  bool GripBox(TIEVObject& record, TRect& box);
  bool InsideLabel(TIEVObject& record, int x, int y);
  void DeselectAllByUser(int except);
  void StartTextEditors();
  void TextEditChange(TObject* sender);
  void TextEditKeyDown(TObject* sender, WORD& key, TShiftState shift);
  void MemoEditKeyDown(TObject* sender, WORD& key, TShiftState shift);
  // ---- mouse gestures ----
  // What each kind does under the mouse while it is made: the press that
  // starts it, the moves while the button is held, the release that adds it,
  // and the rubber band it shows.
  struct TGesture {
    void (TImageLibVect::*Begin)(TIEVKind kind, TShiftState shift, int x, int y, TPoint clamped);
    void (TImageLibVect::*Drag)(TShiftState shift, int x, int y);
    int (TImageLibVect::*End)();
    TIEVRubberShape Rubber;
  };
  static const TGesture& Gesture(TIEVKind kind);
  static TIEVKind CreatedKind(const TIEMouseInteractVt& mode);
  void BeginDragged(TIEVKind kind, TShiftState shift, int x, int y, TPoint clamped);
  void BeginAngle(TIEVKind kind, TShiftState shift, int x, int y, TPoint clamped);
  void StartAngle(TPoint imagePoint);
  void PlaceAnglePoint(TIEVObject& angle, TShiftState shift, TPoint clamped);
  void BeginPolyline(TIEVKind kind, TShiftState shift, int x, int y, TPoint clamped);
  void StartPolyline(TPoint point);
  void DragLine(TShiftState shift, int x, int y);
  void DragBox(TShiftState shift, int x, int y);
  void DragBitmap(TShiftState shift, int x, int y);
  void DragRuler(TShiftState shift, int x, int y);
  void DragPolyline(TShiftState shift, int x, int y);
  void DragAngle(TShiftState shift, int x, int y);
  int EndDragged();
  int EndPolyline();
  int EndNothing() { return IEV_NO_OBJECT; }
  void EndCreate();
  void PlaceDefaultBox();
  // The next object placed by a click takes R's size.
  void DefaultTakesBoxOf(const TIEVObject& R);
  void AnnounceNewObject(int id);
  void DragMove(TShiftState shift, int x, int y);
  void DragCreating(TShiftState shift, int x, int y);
  void DragGrip(TShiftState shift, int x, int y);
  TPoint GripStep(TShiftState shift, int x, int y);
  bool MoveAllowed(int stepX, int stepY);
  void ApplyGripStep(int id, TShiftState shift, int stepX, int stepY, bool allowMove);
  void DragVertex(int x, int y);
  void DragBand(TShiftState shift, int x, int y);
  void HoverMove(TShiftState shift, int x, int y);
  void HoverPolyline(TShiftState shift, int x, int y);
  void HoverAngle(TShiftState shift, int x, int y);
  void ShowEditCursor(TShiftState shift, int x, int y);
  void SelectDown(TMouseButton button, TShiftState shift, int x, int y);
  void EditPolylineDown(int x, int y, TPoint clamped);
  bool GestureEnds(TMouseButton button, bool wasDown, int x, int y);
  void FinishGesture(TShiftState shift, int x, int y);
  void OrderDraggedBoxes();
  void EditPolylineUp(TShiftState shift, int x, int y);
  void DiscardUnchangedUndo();
  // The selection and the shapes a drag can change, as the press left them.
  void KeepAtPress();
  void FinishPolylineInProgress();
  void NotifyExtended(int x, int y, TShiftState shift);
  void DrawRubber(TIEVRubberShape shape, bool erase);
  void RepaintMeasureHint();
  void RecomputeUnitFactors();
  void MouseDrawTick();
  static bool PrimaryButtonDown();
  void ExtendDrawn(TIEVObject& record, int x, int y);
  void DrawKind(TIECanvas& canvas, TIEVObject& record, int id, int layer, bool drawingAlpha, int f,
                TIEBitmap* workTarget, bool zoomed, TBitmap& destination, int x1, int y1, int x2, int y2, double zx,
                double zy, int pw);
  void DrawLineShape(TIECanvas& canvas, TIEVObject& record, int shape, TPoint tip, TPoint other, int sw, int sl);
  void DrawLineKind(TIECanvas& canvas, TIEVObject& record, int x1, int y1, int x2, int y2, double zx, double zy, int pw);
  void DrawPolylineKind(TIECanvas& canvas, TIEVObject& record, int x1, int y1, int x2, int y2, int f, bool zoomed);
  void DrawObjectBitmap(TBitmap& destination, TIEVObject& record, int pw, TIEBitmap* workTarget, int x1, int y1,
                        int x2, int y2);
  void DrawThroughWork(TIEVObject& record, int id, int layer, int f, bool antialias, bool zoomed, TBitmap& destination,
                       TIEBitmap* alphaTarget, bool supersampled);
  void EnsureWorkBitmap(int width, int height);
  void CopyUnderAndFill(TIEVObject& record, bool zoomed, int f, TBitmap& destination, TIEBitmap& work);
  void DrawAlphaPass(TIEVObject& record, int id, int layer, int f, bool zoomed, bool clip, TIEBitmap& work);
  std::vector<int> IdsToDraw(int id) const;
  void WriteObject(TStream& stream, int id);

  // stores
  std::vector<std::unique_ptr<TIEVObject>> FRecords;
  std::vector<int32_t> FObjectIds;
  std::vector<int32_t> FSelectedIds;
  std::vector<TBitmapSlot> FBitmaps;
  TIEVObject FDefault;
  // settings
  TIEUnits FMUnit = ieuPIXELS;
  int FFloatDigits = 2;
  int FFloatPrecision = 15;
  bool FShareBitmaps = true;
  bool FZoomObjectsWidth = true;
  TResampleFilter FBitmapResampleFilter = rfNone;
  int FObjUndoLimit = 1;
  bool FObjAutoUndo = false;
  TIEVUndoMode FObjUndoMode = ieumSeparated;
  bool FObjAntialias = true;
  bool FSelectOnMouseDown = true;
  bool FSupersampledDrawing = false;
  bool FObjectsOnLayers = true;
  double FMeasureScale = 1.0;
  double FUnitFactorX = 1.0, FUnitFactorY = 1.0;
  TIEMouseInteractVt FMouseInteractVt;
  int FTextEditId = -1;
  // drawing
  std::unique_ptr<TIEBitmap> FWorkBitmap;
  bool FMouseDrawing = false;
  TTimer* FMouseDrawTimer = nullptr;
  bool FObjectDragging = false;
  int FDrawnObjectCount = 0;
  // The mapping of the drawing under way: view or image coordinates, times a factor.
  bool FDrawZoomed = true;
  int FDrawFactor = 1;
  // undo and notices
  std::vector<std::unique_ptr<TStream>> FObjUndoList;
  bool FUndoSavedAtDown = false;
  bool FChangedInGesture = false;
  bool FChangedOnceArmed = true;
  std::string FLastLoadError;
  std::string FLastSaveError;
  bool FDestroying = false;
  // mouse editing state
  TIEVKind FCreationState = ievkNone;
  int FPolylineInProgress = -1;
  TPoint FLastPolyPoint{};
  int FAngleInProgress = -1;
  TIEVGrip FDraggedGrip = ievgNone;
  int FHitVertex = -1, FHitSegment = -1;
  TPoint FDownPoint{}, FDownRawPoint{}, FRubberEnd{}, FLastMousePoint{};
  TPoint FMoveTotal{};
  int FMouseLayer = 0;
  bool FDeferredSelect = false;
  bool FSkipNextMove = false;
  bool FMovedDuringGesture = false;
  bool FButtonDown = false;
  struct TKeptShape {
    int Id = -1;
    TIEVObjectFields Fields;
    std::vector<TPoint> Points;
  };
  struct {
    // False once the objects the copies name are gone (all removed, or
    // loaded anew): their ids then name other objects.
    bool Kept = false;
    std::vector<int32_t> Selected;
    std::vector<TKeptShape> Shapes;
    bool ChangedInGesture = false;
  } FAtPress;
  int FHoveredExtended = -1;
  TPen FRubberPen;
  // What the rubber band shows now, drawn again over every paint.
  TIEVRubberShape FRubberShape = ievrNone;
  bool FPaintingOverlay = false;
  bool FHintShown = false;
  std::unique_ptr<TPicture> FGripImage;
  // measure hint
  bool FMeasureHintEnabled = false;
  TPoint FHintPos{};
  TRect FHintRect{};
  double FLastMeasure = 0;
  std::string FHintText;
  std::unique_ptr<TBitmap> FHintSaved;
  // in-place editors
  TIEEdit* FTextEditor = nullptr;
  TIETextControl* FMemoEditor = nullptr;
};

// A memo's text and formats moved out of its record into the rich text
// control's form, and back.
TIEMemoText TakeMemoOfRecord(TIEVObject& record);
void GiveMemoToRecord(TIEVObject& record, TIEMemoText&& memo);

// Registers the vector view with the input/output layer: the IEV and ALL
// probes and the temporary view that renders files of types 25 and 27.
void RegisterVectorObjectFormats();
