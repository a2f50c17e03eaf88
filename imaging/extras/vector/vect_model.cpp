// The stores of the vector view: records, drawing list, selection and the
// table of shared bitmaps, with the small operations that act on them.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_bitmap_compare.h"
#include "imaging/core/ie_canvas.h"
#include "imaging/extras/vector/image_lib_vect.h"
#include "platform/graphics/gdi.h"
#include "platform/graphics/graphics_bitmap.h"
#include "platform/rtl/sysutils.h"

namespace {

// The record array and the drawing list grow in steps of 522 slots whenever
// their count reaches a multiple of 512.
template <class V>
void GrowLikeTheList(V& v) {
  // Size 0 reserves 522 slots and size 512 reserves room for 1034; any other size leaves the
  // capacity as it is.
  if (v.size() % 512 == 0) v.reserve(v.size() + 522);
}

// The error picture of the default record: a red disc with a white cross on
// white, drawn here so that no system icon is needed.
std::unique_ptr<TIEBitmap> MakeErrorPicture() {
  auto bitmap = std::make_unique<TIEBitmap>(64, 64, ie24RGB);
  bitmap->Fill(0xFFFFFF);
  // 31.5 lies between the two middle pixels of the 64-pixel side, and the disc has a radius of 30.
  const double c = 31.5, r = 30.0;
  for (int y = 0; y < 64; ++y) {
    uint8_t* row = bitmap->ScanLine(y);
    for (int x = 0; x < 64; ++x) {
      const double dx = x - c, dy = y - c;
      const double d = std::sqrt(dx * dx + dy * dy);
      // coverage of the disc's edge over one pixel
      const double disc = std::clamp(r + 0.5 - d, 0.0, 1.0);
      // the cross: two bars 8 pixels wide along the diagonals, inside 15 pixels of the centre
      const double along = std::max(std::abs(dx), std::abs(dy));
      const double bar = std::min(std::abs(dx - dy), std::abs(dx + dy)) / std::sqrt(2.0);
      // The cross is full within 3.5 of a diagonal and fades to nothing at 4.5.
      const double cross = along <= 15 ? std::clamp(4.5 - bar, 0.0, 1.0) : 0.0;
      const double red[3] = {0x20, 0x20, 0xD0};  // blue, green, red
      for (int k = 0; k < 3; ++k) {
        const double inside = red[k] * (1 - cross) + 255 * cross;
        // Each channel blends the white background with the disc's colour by the disc's coverage;
        // where the cross is full, the disc shows white.
        row[3 * x + k] = static_cast<uint8_t>(std::lround(255 * (1 - disc) + inside * disc));
      }
    }
  }
  return bitmap;
}

}  // namespace

TImageLibVect::TImageLibVect(TComponent* owner) : TImageLibView(owner) {
  StartTextEditors();
  StartGdiPlus();
  CreateDefaultRecord();
  RecomputeUnitFactors();
  // The draw timer starts disabled and, once enabled, calls MouseDrawTick every 50 milliseconds.
  FMouseDrawTimer = new TTimer(this);
  FMouseDrawTimer->SetEnabled(false);
  FMouseDrawTimer->SetInterval(50);
  FMouseDrawTimer->OnTimer = [this](TObject*) { MouseDrawTick(); };
}

TImageLibVect::~TImageLibVect() {
  // FDestroying is set before anything is torn down, and editing is reset before the objects are
  // freed.
  FDestroying = true;
  ResetEditing();
  FreeAllObjects();
  // The default record is not in the drawing list, so it is freed on its own.
  FreeObjectRec(FDefault);
  FSelectedIds.clear();
  FRecords.clear();
  FBitmaps.clear();
  FWorkBitmap.reset();
  ObjClearUndo();
  StopGdiPlus();
}

void TImageLibVect::CreateDefaultRecord() {
  FDefault.X1 = 0;
  FDefault.Y1 = 0;
  // The default box spans 64 units each way, the size of the error picture.
  FDefault.X2 = 63;
  FDefault.Y2 = 63;
  FDefault.ShapeWidth = 10;
  FDefault.ShapeHeight = 20;
  FDefault.AnglePoints[0] = TPoint{0, 0};
  FDefault.AnglePoints[1] = TPoint{50, 0};
  FDefault.AnglePoints[2] = TPoint{50, 50};
  FDefault.RulerUnit = FMUnit;
  TFont* font = GetCanvas()->Font();
  font->SetName("Arial");
  // SetObjFont copies the font's description and also sets the record's pen colour from the font
  // colour.
  SetObjFont(IEV_DEFAULT_OBJECT, font);
  std::unique_ptr<TIEBitmap> error = MakeErrorPicture();
  FBitmaps.clear();
  // The bitmap table starts over with the error picture in slot 0, referenced once, by the default
  // record.
  FBitmaps.push_back(TBitmapSlot{std::move(error), 1});
  FDefault.BitmapIndex = 0;
}

// ---- records ----

TIEVObject* TImageLibVect::GetObjectRec(int id) {
  // Ids are slots in FRecords. A freed record keeps its slot, marked not Live, and reads as
  // nullptr, so later ids never shift. IEV_PREVIOUS_INSERTED_OBJECT names the last slot.
  if (id == IEV_DEFAULT_OBJECT) return &FDefault;
  if (id == IEV_PREVIOUS_INSERTED_OBJECT) id = static_cast<int>(FRecords.size()) - 1;
  if (id < 0 || id >= static_cast<int>(FRecords.size())) return nullptr;
  TIEVObject* r = FRecords[static_cast<size_t>(id)].get();
  return r->Live ? r : nullptr;
}

int TImageLibVect::GetObjFromIndex(int index) const {
  // The drawing list maps a drawing position to an id; an index out of range gives IEV_NO_OBJECT.
  return index >= 0 && index < ObjectsCount() ? FObjectIds[static_cast<size_t>(index)] : IEV_NO_OBJECT;
}

namespace {

// The owned parts a kind draws and stores: text for the text kinds, a font for
// those and the measures, curve points for texts along a curve, character
// formats for memos, points for polylines, its own data for an extended object.
bool KeepsText(TIEVKind k) { return k == ievkText || k == ievkLineLabel || k == ievkExtended || k == ievkMemo; }
bool KeepsFont(TIEVKind k) { return KeepsText(k) || k == ievkRuler || k == ievkAngle; }
bool KeepsCurve(TIEVKind k) { return k == ievkText || k == ievkLineLabel || k == ievkExtended; }

}  // namespace

int TImageLibVect::AddObjectRec(const TIEVObject& source) {
  auto owned = std::make_unique<TIEVObject>();
  TIEVObject& r = *owned;
  // The plain fields are copied through the base part. Owned parts follow only for kinds that use
  // them, each as a copy of its own, and an extended object is cloned.
  static_cast<TIEVObjectFields&>(r) = source;
  const TIEVKind kind = source.Kind;
  if (kind == ievkExtended && source.Extended) r.Extended = source.Extended->Clone();
  if (KeepsText(kind)) r.Text = source.Text;
  if (KeepsFont(kind) && source.Font) r.Font = std::make_unique<LOGFONTA>(*source.Font);
  if (KeepsCurve(kind)) r.CurvePoints = source.CurvePoints;
  if (kind == ievkMemo) {
    r.CharFormatIndex = source.CharFormatIndex;
    r.CharFormats = source.CharFormats;
  }
  // AuxText is copied for every kind.
  r.AuxText = source.AuxText;
  if (kind == ievkPolyline) r.Points = source.Points;
  return InsertObjectRec(std::move(owned));
}

int TImageLibVect::AdoptObjectRec(std::unique_ptr<TIEVObject> record) {
  TIEVObject& r = *record;
  const TIEVKind kind = r.Kind;
  // An adopted record loses the parts its kind does not use, and its view points are cleared.
  if (kind != ievkExtended) r.Extended.reset();
  if (!KeepsText(kind)) r.Text.clear();
  if (!KeepsFont(kind)) r.Font.reset();
  if (!KeepsCurve(kind)) r.CurvePoints.clear();
  if (kind != ievkMemo) {
    r.CharFormatIndex.clear();
    r.CharFormats.clear();
  }
  r.ViewPoints.clear();
  return InsertObjectRec(std::move(record));
}

int TImageLibVect::InsertObjectRec(std::unique_ptr<TIEVObject> record) {
  GrowLikeTheList(FObjectIds);
  GrowLikeTheList(FRecords);
  // The new id is the next slot, and the object goes to the end of the drawing list, so it is
  // drawn last.
  const int id = static_cast<int>(FRecords.size());
  TIEVObject& r = *record;
  FRecords.push_back(std::move(record));
  FObjectIds.push_back(id);
  // The slot's reference is taken anew for this record.
  const int32_t bitmapIndex = r.BitmapIndex;
  r.BitmapIndex = -1;
  // Only a buffer of the record's own is kept; a caller's is not shared.
  r.UserData = r.UserDataStore.empty() ? nullptr : r.UserDataStore.data();
  r.UserDataLen = static_cast<int32_t>(r.UserDataStore.size());
  // An extended object is given its owner, its record and its id.
  if (r.Kind == ievkExtended && r.Extended) {
    r.Extended->Owner = this;
    r.Extended->Record = &r;
    r.Extended->SetId(id);
  }
  if (r.Kind == ievkBitmap || (r.Kind == ievkMemo && r.MemoHasBitmap)) SetObjBitmapIndex(id, bitmapIndex);
  if (r.Kind == ievkMemo && r.HasCharFormatIndex()) {
    // One entry per character, and one spare. Formats without an index (a
    // stream may store them so) are kept too: every character then uses the first.
    r.CharFormatIndex.resize(r.Text.size() + 1, 0);
  }
  // Boxes are put in order for every kind except those that keep their direction: lines, rulers,
  // line labels and polylines.
  if (r.Kind != ievkLine && r.Kind != ievkRuler && r.Kind != ievkPolyline && r.Kind != ievkLineLabel) {
    if (r.X1 > r.X2) std::swap(r.X1, r.X2);
    if (r.Y1 > r.Y2) std::swap(r.Y1, r.Y2);
  }
  if (r.Kind == ievkPolyline) {
    // A polyline's capacity starts at its point count; every other kind drops its points and
    // polygon state.
    r.PointCapacity = r.PointCount();
  } else {
    r.Points.clear();
    r.PointCapacity = 0;
    r.PointsBase = TRect{};
    r.Closed = false;
  }
  return id;
}

void TImageLibVect::FreeObjectTexts(TIEVObject& record) {
  record.Text.clear();
  record.CharFormatIndex.clear();
  record.CharFormats.clear();
}

void TImageLibVect::FreeObjectRec(TIEVObject& record) {
  // The record's bitmap reference is given back first, so a shared bitmap is freed along with its
  // last user.
  if (record.BitmapIndex >= 0) {
    ReleaseBitmapRef(record.BitmapIndex);
    record.BitmapIndex = -1;
  }
  record.AuxText.clear();
  record.Font.reset();
  FreeObjectTexts(record);
  record.CurvePoints.clear();
  record.Points.clear();
  record.PointCapacity = 0;
  record.PointsBase = TRect{};
  record.Closed = false;
  record.ViewPoints.clear();
  record.Extended.reset();
  record.UserDataStore.clear();
  record.UserData = nullptr;
  record.UserDataLen = 0;
  // The record stays in FRecords, only marked dead, so its id is not reused; the default record
  // stays Live.
  if (&record != &FDefault) record.Live = false;
}

void TImageLibVect::FreeAllObjects() {
  // Each live record in the drawing list is freed and the list is emptied; FRecords keeps the dead
  // records.
  for (int32_t id : FObjectIds)
    if (TIEVObject* r = GetObjectRec(id)) FreeObjectRec(*r);
  FObjectIds.clear();
}

void TImageLibVect::RemoveAllObjects() {
  ResetEditing();
  // With auto-undo on, the objects are saved before they are removed.
  if (FObjAutoUndo) ObjSaveUndoAuto();
  FreeAllObjects();
  // Clearing FRecords lets ids start again from 0.
  FRecords.clear();
  FSelectedIds.clear();
  // Ids start again from 0: what a press kept of its objects names others now.
  FAtPress.Kept = false;
  FAtPress.Shapes.clear();
  // The default record's bitmap is the one slot of a fresh table.
  std::unique_ptr<TIEBitmap> kept;
  // Only the default record's bitmap is kept; every other slot is dropped, whatever its count.
  if (FDefault.BitmapIndex >= 0 && FDefault.BitmapIndex < BitmapSlotCount())
    kept = std::move(FBitmaps[static_cast<size_t>(FDefault.BitmapIndex)].Bitmap);
  FBitmaps.clear();
  if (kept) {
    FBitmaps.push_back(TBitmapSlot{std::move(kept), 1});
    FDefault.BitmapIndex = 0;
  } else {
    FDefault.BitmapIndex = -1;
  }
  DoVectorialChanged();
  Update();
}

// ---- selection ----

void TImageLibVect::AddSelObjectSilent(int id) {
  // Only a live, selectable record is added, and an id already in the list is appended again.
  if (id == IEV_PREVIOUS_INSERTED_OBJECT) id = SlotCount() - 1;
  TIEVObject* r = id >= 0 ? GetObjectRec(id) : nullptr;
  if (r != nullptr && (r->Flags & ievfSelectable) != 0) FSelectedIds.push_back(id);
}

void TImageLibVect::AddSelObject(int id) {
  AddSelObjectSilent(id);
  // The event fires even when nothing was added.
  if (OnSelectObject) OnSelectObject(this);
}

bool TImageLibVect::IsSelObject(int id) const {
  if (id == IEV_PREVIOUS_INSERTED_OBJECT) id = static_cast<int>(FRecords.size()) - 1;
  return std::find(FSelectedIds.begin(), FSelectedIds.end(), id) != FSelectedIds.end();
}

void TImageLibVect::UnSelObject(int id) {
  if (id == IEV_PREVIOUS_INSERTED_OBJECT) id = SlotCount() - 1;
  auto it = std::find(FSelectedIds.begin(), FSelectedIds.end(), id);
  // The event fires only when the id was found and removed.
  if (it == FSelectedIds.end()) return;
  FSelectedIds.erase(it);
  if (OnSelectObject) OnSelectObject(this);
}

void TImageLibVect::UnSelAllObjects() {
  FSelectedIds.clear();
  // The event fires even when nothing was selected.
  if (OnSelectObject) OnSelectObject(this);
}

void TImageLibVect::UnSelAllObjectsAndUpdate() {
  UnSelAllObjects();
  Update();
}

int TImageLibVect::GetSelObject(int index) const {
  // An index out of range gives 0.
  return index >= 0 && index < SelObjectCount() ? FSelectedIds[static_cast<size_t>(index)] : 0;
}

// ---- bitmaps ----

TIEBitmap* TImageLibVect::GetBitmapAt(int index) {
  return index >= 0 && index < BitmapSlotCount() ? FBitmaps[static_cast<size_t>(index)].Bitmap.get() : nullptr;
}

int TImageLibVect::BitmapRefCount(int index) const {
  return index >= 0 && index < BitmapSlotCount() ? FBitmaps[static_cast<size_t>(index)].Count : 0;
}

int TImageLibVect::FindBitmap(TIEBitmap& bitmap) {
  // Slots are searched from the last one backward, comparing contents with SameBitmaps, so the
  // highest matching slot wins; -1 means no match.
  for (int i = BitmapSlotCount() - 1; i >= 0; --i) {
    TIEBitmap* b = FBitmaps[static_cast<size_t>(i)].Bitmap.get();
    if (b != nullptr && SameBitmaps(*b, bitmap)) return i;
  }
  return -1;
}

int TImageLibVect::NewBitmapSlot() {
  // The first slot whose bitmap was freed is reused; the table grows only when no slot is free.
  for (int i = 0; i < BitmapSlotCount(); ++i)
    if (!FBitmaps[static_cast<size_t>(i)].Bitmap) return i;
  FBitmaps.emplace_back();
  return BitmapSlotCount() - 1;
}

void TImageLibVect::ReleaseBitmapRef(int index) {
  if (index < 0 || index >= BitmapSlotCount()) return;
  TBitmapSlot& slot = FBitmaps[static_cast<size_t>(index)];
  // The last reference frees the bitmap and leaves the slot empty for NewBitmapSlot; the indexes
  // of other slots never move.
  if (slot.Count <= 1) {
    slot.Bitmap.reset();
    slot.Count = 0;
  } else {
    --slot.Count;
  }
}

void TImageLibVect::SetObjBitmapIndex(int id, int index) {
  TIEVObject* r = GetObjectRec(id);
  if (r == nullptr) return;
  // The old reference is released before the new one is taken.
  if (r->BitmapIndex >= 0) ReleaseBitmapRef(r->BitmapIndex);
  // A slot that holds no bitmap cannot be referred to: the object shows the placeholder.
  if (index < 0 || GetBitmapAt(index) == nullptr) {
    r->BitmapIndex = -1;
    return;
  }
  // With sharing on, the record adds a reference to the same slot; otherwise it gets its own copy
  // in a new slot, counted once.
  if (FShareBitmaps) {
    r->BitmapIndex = index;
    ++FBitmaps[static_cast<size_t>(index)].Count;
    return;
  }
  auto copy = TIEBitmap::CreateCopy(*GetBitmapAt(index));
  const int slot = NewBitmapSlot();
  FBitmaps[static_cast<size_t>(slot)] = TBitmapSlot{std::move(copy), 1};
  r->BitmapIndex = slot;
}

void TImageLibVect::SetObjBitmap(int id, TIEBitmap* bitmap) {
  TIEVObject* r = GetObjectRec(id);
  if (r == nullptr) return;
  if (r->BitmapIndex >= 0) ReleaseBitmapRef(r->BitmapIndex);
  r->BitmapIndex = -1;
  if (bitmap == nullptr) return;
  // With sharing on, a slot whose bitmap has the same content is reused. Otherwise, or when
  // nothing matches, a copy goes into a new slot. The bitmap passed in is never stored itself.
  if (FShareBitmaps) {
    const int found = FindBitmap(*bitmap);
    if (found >= 0) {
      r->BitmapIndex = found;
      ++FBitmaps[static_cast<size_t>(found)].Count;
      return;
    }
  }
  auto copy = TIEBitmap::CreateCopy(*bitmap);
  const int slot = NewBitmapSlot();
  FBitmaps[static_cast<size_t>(slot)] = TBitmapSlot{std::move(copy), 1};
  r->BitmapIndex = slot;
}

void TImageLibVect::SetObjBitmapICO(int id, int iconResource, int width, int height) {
  if (width <= 0 || height <= 0) return;
  // No system icon set exists here; the object gets our error picture at the size asked.
  std::unique_ptr<TIEBitmap> picture = MakeErrorPicture();
  (void)iconResource;
  TIEBitmap sized(width, height, ie24RGB);
  // The whole 64 by 64 picture is scaled onto the size asked for with triangle filtering.
  picture->RenderToTIEBitmap(sized, 0, 0, width, height, 0, 0, 64, 64, rfTriangle);
  SetObjBitmap(id, &sized);
}

void TImageLibVect::PackBitmaps() {
  // Empty slots are dropped, and map gives each old index its new one, or -1 for a dropped slot:
  // slots A, empty, B become A, B, so index 2 becomes 1.
  std::vector<int> map(FBitmaps.size(), -1);
  std::vector<TBitmapSlot> packed;
  for (size_t i = 0; i < FBitmaps.size(); ++i) {
    if (!FBitmaps[i].Bitmap) continue;
    map[i] = static_cast<int>(packed.size());
    packed.push_back(std::move(FBitmaps[i]));
  }
  FBitmaps = std::move(packed);
  auto remap = [&](TIEVObject& r) {
    // An index beyond the old table becomes -1.
    if (r.BitmapIndex >= 0) r.BitmapIndex = r.BitmapIndex < static_cast<int>(map.size()) ? map[r.BitmapIndex] : -1;
  };
  remap(FDefault);
  // Every record: one outside the drawing list keeps no stale index either.
  for (auto& r : FRecords)
    if (r->Live) remap(*r);
}

// ---- other properties ----

void TImageLibVect::SetObjUserData(int id, void* data) {
  if (TIEVObject* r = GetObjectRec(id)) {
    // The record's own buffer is dropped and the caller's pointer is used instead; UserDataLen is
    // left as it was, to be set with SetObjUserDataLen.
    r->UserDataStore.clear();
    r->UserData = data;
  }
}

void TImageLibVect::SetObjUserDataLen(int id, int32_t length) {
  if (TIEVObject* r = GetObjectRec(id)) r->UserDataLen = length;
}

void TImageLibVect::SetObjText(int id, const std::string& text) {
  TIEVObject* r = GetObjectRec(id);
  if (r == nullptr) return;
  r->Text = text;
  // A memo's format index follows the text length plus one, with new entries set to 0.
  if (r->Kind == ievkMemo && r->HasCharFormatIndex()) r->CharFormatIndex.resize(text.size() + 1, 0);
  // Changing the default record causes no repaint.
  if (id != IEV_DEFAULT_OBJECT) Update();
}

void TImageLibVect::SetObjPolylineClosed(int id, bool closed) {
  if (TIEVObject* r = GetObjectRec(id)) {
    r->Closed = closed;
    if (id != IEV_DEFAULT_OBJECT) Update();
  }
}

int TImageLibVect::GetObjPolylinePointCount(int id) {
  TIEVObject* r = GetObjectRec(id);
  return r ? r->PointCount() : 0;
}

namespace {

double PolylineFactor(int32_t boxA, int32_t boxB, int32_t baseA, int32_t baseB) {
  const int64_t base = int64_t(baseB) - baseA;
  // A box of 100..120 over a base of 0..10 gives 2; a base with no extent gives 1.
  return base == 0 ? 1.0 : double(int64_t(boxB) - boxA) / double(base);
}

}  // namespace

TPoint TImageLibVect::GetObjPolylinePoint(int id, int index) {
  TIEVObject* r = GetObjectRec(id);
  // A bad id or index gives (-1, -1).
  if (r == nullptr || index < 0 || index >= r->PointCount()) return TPoint{-1, -1};
  const double sx = PolylineFactor(r->X1, r->X2, r->PointsBase.left, r->PointsBase.right);
  const double sy = PolylineFactor(r->Y1, r->Y2, r->PointsBase.top, r->PointsBase.bottom);
  const TPoint p = r->Points[static_cast<size_t>(index)];
  // Stored points are mapped from PointsBase onto the box, as in HitDistance and FitPolylineBox.
  return TPoint{r->X1 + static_cast<int>(std::lround((double(p.x) - r->PointsBase.left) * sx)),
                r->Y1 + static_cast<int>(std::lround((double(p.y) - r->PointsBase.top) * sy))};
}

void TImageLibVect::ClearPolylinePoints(TIEVObject& record) {
  record.Points.clear();
  // shrink_to_fit releases the memory along with the points.
  record.Points.shrink_to_fit();
  record.PointCapacity = 0;
  record.PointsBase = TRect{};
  record.Closed = false;
}

void TImageLibVect::AddPolylinePoint(int id, int x, int y) {
  TIEVObject* r = GetObjectRec(id);
  if (r == nullptr) return;
  // A point equal to the last one is ignored.
  if (!r->Points.empty() && r->Points.back().x == x && r->Points.back().y == y) return;
  const int count = r->PointCount() + 1;
  if (count > r->PointCapacity) {
    // Capacity is set to twice the needed count: a 5th point with capacity 4 sets it to 10.
    r->PointCapacity = 2 * count;
    r->Points.reserve(static_cast<size_t>(r->PointCapacity));
  }
  r->Points.push_back(TPoint{x, y});
  // The box grows to take the point in, the first one too: a polyline begun
  // by the mouse starts from an inverted box, one made in code from its own.
  r->X1 = std::min(r->X1, x);
  r->X2 = std::max(r->X2, x);
  r->Y1 = std::min(r->Y1, y);
  r->Y2 = std::max(r->Y2, y);
  // PointsBase is set equal to the box, which makes the factor from stored to drawn points 1 on
  // both axes.
  r->PointsBase = TRect{r->X1, r->Y1, r->X2, r->Y2};
}

void TImageLibVect::SetObjFont(int id, TFont* font) {
  TIEVObject* r = GetObjectRec(id);
  if (r == nullptr || font == nullptr) return;
  if (!r->Font) r->Font = std::make_unique<LOGFONTA>();
  LOGFONTA lf{};
  // The font's logical description is read from its handle; the colour goes to PenColor, because
  // LOGFONTA holds no colour.
  GetObject(font->Handle(), sizeof(LOGFONTA), &lf);
  *r->Font = lf;
  r->PenColor = ColorToRGB(font->Color());
  if (id != IEV_DEFAULT_OBJECT) Update();
}

TFontStyles TImageLibVect::GetObjFontStyles(int id) {
  TFontStyles styles;
  TIEVObject* r = GetObjectRec(id);
  if (r == nullptr || !r->Font) return styles;
  // A weight of 700 or more counts as bold.
  if (r->Font->lfWeight >= 700) styles.Include(fsBold);
  if (r->Font->lfItalic) styles.Include(fsItalic);
  if (r->Font->lfUnderline) styles.Include(fsUnderline);
  if (r->Font->lfStrikeOut) styles.Include(fsStrikeOut);
  return styles;
}

int TImageLibVect::GetAnglePointCount(const TPoint* points) {
  int n = 0;
  while (n < 3 && points[n].x != UnsetPoint) ++n;
  return n;
}
