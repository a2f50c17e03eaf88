// The vector view's settings, measure units, undo list and notices, and the
// painting of its objects into the image.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_colorspace.h"
#include "imaging/extras/vector/image_lib_vect.h"
#include "platform/rtl/streams.h"
#include "platform/ui/windows.h"
#include "platform/win/system_info.h"

// ---- settings ----

void TImageLibVect::RecomputeUnitFactors() {
  // The factors depend on the unit, each axis's dpi and FMeasureScale, so every setter that
  // changes one of these calls this again before anything is measured or drawn.
  FUnitFactorX = UnitFactorXOf(FMUnit);
  FUnitFactorY = UnitFactorYOf(FMUnit);
}

// The library's factor for the unit at the horizontal dpi, scaled by FMeasureScale; the X and Y
// factors differ only when the two dpi values differ.
double TImageLibVect::UnitFactorXOf(int unit) const { return IEUnitFactor(unit, DpiX()) * FMeasureScale; }

double TImageLibVect::UnitFactorYOf(int unit) const { return IEUnitFactor(unit, DpiY()) * FMeasureScale; }

// The settings a measure is shown with redraw the hint where it was.
void TImageLibVect::SetMUnit(TIEUnits unit) {
  FMUnit = unit;
  // The unit also becomes the default ruler unit in FDefault, so both settings change together.
  FDefault.RulerUnit = unit;
  RecomputeUnitFactors();
  RedrawMeasureHint(UnsetPoint, UnsetPoint);
}

void TImageLibVect::SetFloatDigits(int value) {
  FFloatDigits = value;
  RedrawMeasureHint(UnsetPoint, UnsetPoint);
}

void TImageLibVect::SetFloatPrecision(int value) {
  FFloatPrecision = value;
  RedrawMeasureHint(UnsetPoint, UnsetPoint);
}

void TImageLibVect::SetMeasureScale(double value) {
  FMeasureScale = value;
  RecomputeUnitFactors();
  Update();
}

void TImageLibVect::SetDpiX(int32_t value) {
  // The base setter runs first so DpiX() already returns the new value when the factors are
  // recomputed.
  TImageLibView::SetDpiX(value);
  RecomputeUnitFactors();
  RedrawMeasureHint(UnsetPoint, UnsetPoint);
  Update();
}

void TImageLibVect::SetDpiY(int32_t value) {
  TImageLibView::SetDpiY(value);
  RecomputeUnitFactors();
  RedrawMeasureHint(UnsetPoint, UnsetPoint);
  Update();
}

// ---- the view's hooks ----

void TImageLibVect::Update() {
  TImageLibView::Update();
  // After every full repaint the text editor is placed again so it stays over the object being
  // edited.
  PlaceTextEditor();
}

void TImageLibVect::DoViewChange(TIEViewChange change) {
  TImageLibView::DoViewChange(change);
  // On a view change the editor is placed only while a text edit is open.
  if (IsTextEditing()) PlaceTextEditor();
}

void TImageLibVect::ShiftMousePoints(int dx, int dy) {
  TImageLibView::ShiftMousePoints(dx, dy);
  // Our copies of the press points and the band's end are screen points of
  // the picture, which has moved under them.
  FRubberEnd = TPoint{FRubberEnd.x - dx, FRubberEnd.y - dy};
  FDownPoint = TPoint{FDownPoint.x - dx, FDownPoint.y - dy};
  FDownRawPoint = TPoint{FDownRawPoint.x - dx, FDownRawPoint.y - dy};
  FLastPolyPoint = TPoint{FLastPolyPoint.x - dx, FLastPolyPoint.y - dy};
}

void TImageLibVect::DoExit() {
  TImageLibView::DoExit();
  Invalidate();
}

bool TImageLibVect::PrimaryButtonDown() {
  // When the buttons are swapped, the primary button is the physical right one; GetAsyncKeyState
  // returns a negative value while that key is held.
  const int button = GetSystemMetrics(SM_SWAPBUTTON) != 0 ? VK_RBUTTON : VK_LBUTTON;
  return GetAsyncKeyState(button) < 0;
}

void TImageLibVect::MouseDrawTick() {
  // While the button is held, the timer keeps running and drawing stays in the quick mouse mode.
  if (PrimaryButtonDown()) return;
  FMouseDrawTimer->SetEnabled(false);
  FMouseDrawing = false;
  // Everything again, now smoothed, shadowed and blended.
  Update();
}

void TImageLibVect::SetZoomObjectsWidth(bool value) {
  FZoomObjectsWidth = value;
  Update();
}

void TImageLibVect::SetBitmapResampleFilter(TResampleFilter filter) {
  FBitmapResampleFilter = filter;
  Update();
}

void TImageLibVect::SetObjAntialias(bool value) {
  // Nothing is repainted when the value is unchanged.
  if (value == FObjAntialias) return;
  FObjAntialias = value;
  Update();
}

void TImageLibVect::SetSupersampledDrawing(bool value) {
  FSupersampledDrawing = value;
  Update();
}

void TImageLibVect::SetMouseInteractVt(TIEMouseInteractVt value) {
  // Editing is reset even when the value is unchanged, so calling this always ends an open
  // creation, drag or text edit.
  ResetEditing();
  if (value == FMouseInteractVt) return;
  const TIEMouseInteractVt old = FMouseInteractVt;
  // When the new set adds several modes, the first newly added one in this order wins, so only one
  // mode stays on. Example: old {miPutBox}, new {miPutBox, miPutText, miPutLine} gives
  // {miPutLine}.
  static const TIEMouseInteractVtItems kOrder[] = {
      miArea,         miLineLen, miPutLine,  miPutLineLabel, miPutBox,      miPutEllipse, miPutBitmap,
      miPutText,      miPutMemo, miObjectSelect, miDragLen,  miPutRuler,    miPutPolyLine, miPutAngle,
      miPutExtendedObject};
  TIEMouseInteractVt chosen;
  bool found = false;
  for (TIEMouseInteractVtItems item : kOrder)
    if (value.Contains(item) && !old.Contains(item)) {
      chosen = TIEMouseInteractVt{item};
      found = true;
      // Every mode except area and length measuring clears the base view's mouse interaction, so
      // the two do not run together.
      if (item != miArea && item != miLineLen) SetMouseInteract(TIEMouseInteract{});
      break;
    }
  // If no listed mode was added, polyline editing is checked next; otherwise, for example when
  // modes are only removed, the given set is kept as it is.
  if (!found) {
    if (value.Contains(miEditPolyline) && !old.Contains(miEditPolyline)) {
      chosen = TIEMouseInteractVt{miEditPolyline};
      SetMouseInteract(TIEMouseInteract{});
    } else {
      chosen = value;
    }
  }
  // Unstamp mode is a modifier and is carried into the chosen set whichever mode was picked.
  if (value.Contains(miUnStampMode)) chosen.Include(miUnStampMode);
  FMouseInteractVt = chosen;
  FLastMeasure = 0;
  // The measure hint is turned on and first drawn at the client centre only for the measuring
  // modes; every other mode erases it and turns it off.
  if (chosen.Contains(miArea) || chosen.Contains(miLineLen)) {
    EraseMeasureHint();
    FMeasureHintEnabled = true;
    DrawMeasureHint(ClientWidth() / 2, ClientHeight() / 2);
  } else {
    EraseMeasureHint();
    FMeasureHintEnabled = false;
  }
  // A full repaint happens only when polyline editing starts or ends.
  if (old.Contains(miEditPolyline) || chosen.Contains(miEditPolyline)) Update();
}

void TImageLibVect::SetMouseInteract(TIEMouseInteract value) {
  TImageLibView::SetMouseInteract(value);
  // A non-empty base interaction keeps only the measuring modes and the unstamp flag. An empty one
  // leaves the vector modes alone, which is what SetMouseInteractVt relies on when it clears the
  // base interaction.
  if (!(value == TIEMouseInteract{})) {
    TIEMouseInteractVt kept;
    for (TIEMouseInteractVtItems item : {miArea, miLineLen, miUnStampMode})
      if (FMouseInteractVt.Contains(item)) kept.Include(item);
    FMouseInteractVt = kept;
  }
  ResetEditing();
}

void TImageLibVect::ResetEditing() {
  // All gesture state goes back to its idle value.
  FHoveredExtended = -1;
  FCreationState = ievkNone;
  FPolylineInProgress = -1;
  FAngleInProgress = -1;
  FDraggedGrip = ievgNone;
  FRubberShape = ievrNone;
  FObjectDragging = false;
  // Whether a text edit was open is read first, and ApplyTextEdit runs while FTextEditId still
  // names the edited object; only then is the id cleared.
  const bool wasEditing = FTextEditId >= 0;
  ApplyTextEdit();
  FTextEditId = -1;
  // The repaint is skipped while the control is being destroyed.
  if (wasEditing && !FDestroying) Update();
}

// ---- undo ----

void TImageLibVect::ObjSaveUndoAuto() {
  // The flag records whether this press took an undo step. In separated mode the step goes to the
  // object list here; otherwise it goes to the processor's shared undo as an object step.
  FUndoSavedAtDown = FObjAutoUndo;
  if (!FObjAutoUndo) return;
  if (FObjUndoMode == ieumSeparated)
    ObjSaveUndo();
  else
    GetProc()->SaveUndo(ieuObject);
}

void TImageLibVect::ObjSaveUndo() {
  // A limit of zero or below turns object undo off entirely, and no handler is called.
  if (FObjUndoLimit <= 0) return;
  auto stream = std::make_unique<TMemoryStream>();
  SaveObjectsToStream(*stream, IEV_ALL_OBJECTS);
  while (static_cast<int>(FObjUndoList.size()) >= FObjUndoLimit) FObjUndoList.erase(FObjUndoList.begin());
  FObjUndoList.push_back(std::move(stream));
  if (GetOnSaveUndo()) GetOnSaveUndo()(this, ieuObject);
}

void TImageLibVect::ObjDiscardLastUndo() {
  if (!FObjUndoList.empty()) FObjUndoList.pop_back();
}

void TImageLibVect::ObjClearUndo() { FObjUndoList.clear(); }

TStream* TImageLibVect::ObjUndoAt(int index) {
  // An index out of range gives nullptr. The list keeps ownership, so the stream lives only until
  // its entry is dropped or the list is cleared.
  return index >= 0 && index < ObjUndoCount() ? FObjUndoList[static_cast<size_t>(index)].get() : nullptr;
}

// ---- notices ----

void TImageLibVect::DoVectorialChanged() {
  // Every change notifies at once and also arms the once-only notice. DoVectorialChangedOnce then
  // fires at most once until the next change arms it again.
  FChangedInGesture = true;
  FChangedOnceArmed = true;
  if (OnVectorialChanged) OnVectorialChanged(this);
}

void TImageLibVect::DoVectorialChangedOnce() {
  if (!FChangedOnceArmed) return;
  if (OnVectorialChanged) OnVectorialChanged(this);
  FChangedOnceArmed = false;
}

void TImageLibVect::DoNewObject(int hobj) {
  if (OnNewObject) OnNewObject(this, hobj);
  // The object is reported first; the view is marked not empty afterwards.
  MarkNotEmpty();
}
void TImageLibVect::DoObjectClick(int hobj) {
  if (OnObjectClick) OnObjectClick(this, hobj);
}
void TImageLibVect::DoObjectDblClick(int hobj) {
  if (OnObjectDblClick) OnObjectDblClick(this, hobj);
}
void TImageLibVect::DoObjectOver(int hobj) {
  if (OnObjectOver) OnObjectOver(this, hobj);
}
void TImageLibVect::DoUserSelectObject(int hobj) {
  if (OnUserSelectObject) OnUserSelectObject(this, hobj);
}
void TImageLibVect::DoUserDeselectObject(int hobj) {
  if (OnUserDeselectObject) OnUserDeselectObject(this, hobj);
}
void TImageLibVect::DoObjectMoveResize(int hobj, int grip, int& offsetX, int& offsetY) {
  // Only the low 7 bits of the grip reach the handler: a grip of 0x83 is passed as 3.
  if (OnObjectMoveResize) OnObjectMoveResize(this, hobj, grip & 0x7F, offsetX, offsetY);
}

// ---- extents ----

TRect TImageLibVect::GetObjectsExtent() {
  // The extent always starts at the origin and is exclusive on the right and bottom: objects
  // reaching x = 99 give right = 100. The sum is done in 64 bits and clamped so the +1 cannot
  // overflow.
  if (FObjectIds.empty()) return TRect{0, 0, 0, 0};
  int64_t right = INT32_MIN, bottom = INT32_MIN;
  for (int32_t id : FObjectIds) {
    const TIEVObject* r = GetObjectRec(id);
    if (r == nullptr) continue;
    right = std::max<int64_t>(right, std::max(r->X1, r->X2));
    bottom = std::max<int64_t>(bottom, std::max(r->Y1, r->Y2));
  }
  auto clamp = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v + 1, INT32_MIN, INT32_MAX)); };
  return TRect{0, 0, clamp(right), clamp(bottom)};
}

TRect TImageLibVect::GetDrawnExtent() {
  // The rectangle starts inverted, so the first drawn object sets it. Objects whose drawn rect has
  // right < left are skipped as not drawn.
  TRect u{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  for (int32_t id : FObjectIds) {
    const TIEVObject* r = GetObjectRec(id);
    if (r == nullptr || r->DrawnRect.right < r->DrawnRect.left) continue;
    const int w = r->DrawnPenWidth;
    u.left = std::min(u.left, r->DrawnRect.left - w);
    u.top = std::min(u.top, r->DrawnRect.top - w);
    // Each side grows by the pen width, plus 1 on the exclusive edges: rect (10,10,20,30) with pen
    // 2 gives (8,8,23,33).
    u.right = std::max(u.right, r->DrawnRect.right + w + 1);
    u.bottom = std::max(u.bottom, r->DrawnRect.bottom + w + 1);
  }
  // If no object was drawn, the rect is still inverted and an empty rect is returned instead.
  if (u.right < u.left) return TRect{0, 0, 0, 0};
  return u;
}

// ---- painting into the image ----

void TImageLibVect::CopyObjectsToBack(int hobj, bool supersample, bool withAlpha, bool force24) {
  std::vector<int> ids;
  // IEV_ALL_SELECTED_OBJECTS becomes a copy of the selected ids; any other handle is passed on
  // unchanged.
  if (hobj == IEV_ALL_SELECTED_OBJECTS)
    ids = FSelectedIds;
  else
    ids.push_back(hobj);
  for (int id : ids) {
    // With objects on layers, each object is drawn into every layer's bitmap with that layer's
    // index; otherwise it goes into the main bitmap with layer -1.
    if (FObjectsOnLayers) {
      for (int i = 0; i < GetLayersCount(); ++i)
        if (TIEBitmap* b = LayerBitmap(i)) CopyObjectsToBitmap(*b, supersample, force24, withAlpha, i, id);
    } else if (TIEBitmap* b = GetIEBitmap()) {
      CopyObjectsToBitmap(*b, supersample, force24, withAlpha, -1, id);
    }
  }
  Update();
  ImageChange();
}

namespace {

// Writes one colour into a pixel of any format; the pixels that drawing did
// not touch are never passed here, so they keep their exact values.
void PutPixel(TIEBitmap& b, int x, int y, TRGB c) {
  // Luma with weights in thousandths, rounded by +500: white gives 255, pure red gives (76245 +
  // 500) / 1000 = 76.
  const int grey = (c.r * 299 + c.g * 587 + c.b * 114 + 500) / 1000;
  switch (b.PixelFormat()) {
    case ie1g: {
      uint8_t* p = b.ScanLine(y) + x / 8;
      // Bits are packed most significant first: x = 10 is byte 1, mask 0x20. A grey of 128 or more
      // sets the bit.
      const uint8_t bit = static_cast<uint8_t>(0x80 >> (x % 8));
      *p = grey >= 128 ? (*p | bit) : (*p & ~bit);
      break;
    }
    case ie8p: {
      // The nearest palette entry is chosen by squared RGB distance; on a tie the lower index is
      // kept, and an empty palette writes index 0.
      int best = 0;
      int64_t bestD = INT64_MAX;
      for (int i = 0; i < b.PaletteLength(); ++i) {
        TRGB e;
        b.GetPaletteColor(i, e);
        const int64_t d = int64_t(e.r - c.r) * (e.r - c.r) + int64_t(e.g - c.g) * (e.g - c.g) +
                          int64_t(e.b - c.b) * (e.b - c.b);
        if (d < bestD) {
          bestD = d;
          best = i;
        }
      }
      b.SetPixel8(x, y, static_cast<uint8_t>(best));
      break;
    }
    case ie8g: b.SetPixel8(x, y, static_cast<uint8_t>(grey)); break;
    // Multiplying by 257 stretches 0..255 to 0..65535, so 255 becomes 65535.
    case ie16g: b.SetPixel16(x, y, static_cast<uint16_t>(grey * 257)); break;
    case ie32f: b.SetPixelFloat(x, y, float(grey / 255.0)); break;
    case ieCMYK: b.SetPixelCMYK(x, y, RGBToCMYKPlain(c)); break;
    case ieRGB48:
      b.SetPixelRGB48(x, y, TRGB48{static_cast<uint16_t>(c.r * 257), static_cast<uint16_t>(c.g * 257),
                                   static_cast<uint16_t>(c.b * 257)});
      break;
    case ieCIELab: {
      const TCIELab lab = CIELabOf(c);
      std::memcpy(b.PixelAddress(y, x), &lab, sizeof(lab));
      break;
    }
    case ie24RGB:
    case ie32RGB: {
      uint8_t* p = b.PixelAddress(y, x);
      // Bytes are stored in B, G, R order; in 32-bit pixels the fourth byte is left as it was.
      p[0] = c.b;
      p[1] = c.g;
      p[2] = c.r;
      break;
    }
    default: break;
  }
}

}  // namespace

void TImageLibVect::CopyObjectsToBitmap(TIEBitmap& bitmap, bool supersample, bool force24, bool withAlpha, int layer,
                                        int hobj) {
  // An empty bitmap is left untouched, and the flags are not changed.
  if (bitmap.Width() <= 0 || bitmap.Height() <= 0) return;
  // Both flags are restored at the end. Mouse drawing is forced off so the copy is drawn at full
  // quality.
  const bool savedSuper = FSupersampledDrawing;
  const bool savedMouse = FMouseDrawing;
  if (supersample) FSupersampledDrawing = true;
  FMouseDrawing = false;
  // Drawing goes straight into the bitmap only when it lives as ieTBitmap in 24- or 32-bit RGB,
  // and force24 does not rule out a 32-bit one.
  if (bitmap.Location() == ieTBitmap && !(force24 && bitmap.PixelFormat() != ie24RGB) &&
      (bitmap.PixelFormat() == ie24RGB || bitmap.PixelFormat() == ie32RGB)) {
    DrawObjectsToBitmap(true, *bitmap.VclBitmap(), withAlpha ? &bitmap : nullptr, layer, hobj, FObjAntialias);
  } else {
    // A 24-bit copy is drawn on; only the pixels the drawing changed go back,
    // each in the bitmap's own format, so the rest keep their exact values.
    TIEBitmap work(bitmap.Width(), bitmap.Height(), ie24RGB);
    // Every pixel, whatever its format, is read as RGB into the B, G, R rows of the work copy.
    for (int y = 0; y < bitmap.Height(); ++y) {
      uint8_t* row = work.ScanLine(y);
      for (int x = 0; x < bitmap.Width(); ++x) {
        const TRGB c = bitmap.GetPixelAsRGB(x, y);
        row[3 * x] = c.b;
        row[3 * x + 1] = c.g;
        row[3 * x + 2] = c.r;
      }
    }
    const bool alpha = withAlpha;
    if (alpha) {
      TIEBitmap* wa = work.AlphaChannel();
      // The bitmap's own alpha is copied into the work copy, so the drawing blends against it.
      if (bitmap.HasAlphaChannel()) {
        TIEBitmap* ba = bitmap.AlphaChannel();
        for (int y = 0; y < bitmap.Height(); ++y)
          std::memcpy(wa->ScanLine(y), ba->ScanLine(y), static_cast<size_t>(bitmap.Width()));
        wa->SetFull(false);
      }
    }
    // The snapshot taken before drawing is what changed pixels are compared with.
    std::unique_ptr<TIEBitmap> before = TIEBitmap::CreateCopy(work);
    // Drawing goes through the work copy's bitmap form; it is moved back to memory before its rows
    // are read.
    work.SetLocation(ieTBitmap);
    DrawObjectsToBitmap(true, *work.VclBitmap(), alpha ? &work : nullptr, layer, hobj, FObjAntialias);
    work.SetLocation(ieMemory);
    for (int y = 0; y < bitmap.Height(); ++y) {
      const uint8_t* now = work.ScanLine(y);
      const uint8_t* was = before->ScanLine(y);
      for (int x = 0; x < bitmap.Width(); ++x)
        if (std::memcmp(now + 3 * x, was + 3 * x, 3) != 0)
          PutPixel(bitmap, x, y, TRGB{now[3 * x], now[3 * x + 1], now[3 * x + 2]});
    }
    if (alpha && work.HasAlphaChannel()) {
      TIEBitmap* wa = work.AlphaChannel();
      TIEBitmap* wb = before->HasAlphaChannel() ? before->AlphaChannel() : nullptr;
      bool changed = false;
      // Work alpha is compared with the snapshot's alpha, or with 255 where the snapshot has none.
      // The first difference ends the scan, and then the whole alpha plane is copied.
      for (int y = 0; y < bitmap.Height() && !changed; ++y)
        for (int x = 0; x < bitmap.Width() && !changed; ++x)
          changed = wa->GetPixel8(x, y) != (wb ? wb->GetPixel8(x, y) : 255);
      if (changed) {
        TIEBitmap* ba = bitmap.AlphaChannel();
        for (int y = 0; y < bitmap.Height(); ++y)
          std::memcpy(ba->ScanLine(y), wa->ScanLine(y), static_cast<size_t>(bitmap.Width()));
        ba->SetFull(false);
      }
    }
  }
  FSupersampledDrawing = savedSuper;
  FMouseDrawing = savedMouse;
}
