// The object model of the vector view: records, ids, selection, shared bitmaps,
// polylines, and the settings that measure.
#include <cmath>
#include <memory>

#include "vect_test_support.h"

namespace {

// The default record's box runs from 0 to 63, so X2 of 63 identifies it.
// IEV_PREVIOUS_INSERTED_OBJECT resolves to b, the object added last. The ids in the loop, both the
// collective ones and numbers that were never handed out, must all give nullptr rather than a
// record.
TEST_F(VectTest, SpecialIdsNameTheDefaultTheLastSlotOrNothing) {
  const int a = Add(*Obj(ievkBox, 0, 0, 5, 5));
  const int b = Add(*Obj(ievkLine, 0, 0, 5, 5));
  EXPECT_EQ(vect->GetObjectRec(IEV_DEFAULT_OBJECT)->X2, 63);
  EXPECT_EQ(vect->GetObjectRec(IEV_PREVIOUS_INSERTED_OBJECT), vect->GetObjectRec(b));
  EXPECT_NE(vect->GetObjectRec(a), nullptr);
  for (int id : {IEV_ALL_OBJECTS, IEV_NO_OBJECT, 2, 5000, -77}) EXPECT_EQ(vect->GetObjectRec(id), nullptr) << id;
}

TEST_F(VectTest, UnknownAndFreedIdsGiveNoRecordAndChangeNothing) {
  const int a = Add(*Obj(ievkText, 0, 0, 5, 5));
  // Once RemoveAllObjects has run, a's id no longer resolves, so below it stands for a freed id
  // next to an id never issued and a negative one.
  vect->RemoveAllObjects();
  EXPECT_EQ(vect->GetObjectRec(a), nullptr);
  // None of these may touch memory that is not there.
  for (int id : {a, 12345, -5}) {
    vect->SetObjText(id, "x");
    vect->SetObjBitmapIndex(id, 0);
    vect->AddPolylinePoint(id, 1, 1);
    vect->SetObjPolylineClosed(id, true);
    vect->SetObjUserDataLen(id, 9);
    // A missing object or point is reported through an x of -1, not by raising.
    EXPECT_EQ(vect->GetObjPolylinePoint(id, 0).x, -1);
  }
  EXPECT_EQ(vect->ObjectsCount(), 0);
  // Slot 0 holds the default record's error sign. One slot with a count of 1 means
  // SetObjBitmapIndex(id, 0) on a missing id took no reference.
  EXPECT_EQ(vect->BitmapSlotCount(), 1);  // the default record's bitmap only
  EXPECT_EQ(vect->BitmapRefCount(0), 1);
}

TEST_F(VectTest, AddingCopiesOwnedPartsOrdersBoxesAndDropsUserData) {
  // The box is given with its corners reversed (50,40 to 10,20). The record stores them ordered as
  // 10,20,50,40, while the line added below keeps its points as given, because their order is its
  // direction. UserData points at the caller's array, yet the stored record has none.
  auto box = Obj(ievkBox, 50, 40, 10, 20);
  uint8_t data[4] = {1, 2, 3, 4};
  box->UserData = data;
  box->UserDataLen = 4;
  box->AuxText = "aux";
  const int id = Add(*box);
  const TIEVObject* r = vect->GetObjectRec(id);
  EXPECT_EQ((std::vector<int>{r->X1, r->Y1, r->X2, r->Y2}), (std::vector<int>{10, 20, 50, 40}));
  EXPECT_EQ(r->UserData, nullptr);
  EXPECT_EQ(r->UserDataLen, 0);
  EXPECT_EQ(r->AuxText, "aux");
  const int line = Add(*Obj(ievkLine, 50, 40, 10, 20));
  r = vect->GetObjectRec(line);
  EXPECT_EQ((std::vector<int>{r->X1, r->Y1, r->X2, r->Y2}), (std::vector<int>{50, 40, 10, 20}));
  // A text's font is the copy's own.
  auto text = Obj(ievkText, 0, 0, 9, 9);
  text->Font = std::make_unique<LOGFONTA>(Font("Arial", 12));
  text->Text = "t";
  const int t = Add(*text);
  // The caller's font is changed after Add, and the stored height stays 12. This shows the record
  // holds a font of its own.
  text->Font->lfHeight = 99;
  EXPECT_EQ(vect->GetObjectRec(t)->Font->lfHeight, 12);
  EXPECT_EQ(vect->GetObjectRec(t)->Text, "t");
}

TEST_F(VectTest, SharedBitmapsCountTheirObjectsAndFreeWithTheLast) {
  auto pic = Picture(4, 4, 0);
  // CreateCopy gives a distinct bitmap with the same pixels. Sharing matches on content, so a and
  // b land in one slot with a count of 2.
  auto same = TIEBitmap::CreateCopy(*pic);
  const int a = Add(*Obj(ievkBitmap, 0, 0, 9, 9));
  const int b = Add(*Obj(ievkBitmap, 0, 0, 9, 9));
  vect->SetObjBitmap(a, pic.get());
  vect->SetObjBitmap(b, same.get());
  const int slot = vect->GetObjectRec(a)->BitmapIndex;
  EXPECT_EQ(vect->GetObjectRec(b)->BitmapIndex, slot);
  EXPECT_EQ(vect->BitmapRefCount(slot), 2);
  // Detaching a sets its index to -1. The slot survives while b still holds it; once b lets go,
  // the slot is empty and NewBitmapSlot hands that same index out again.
  vect->SetObjBitmap(a, nullptr);
  EXPECT_EQ(vect->GetObjectRec(a)->BitmapIndex, -1);
  EXPECT_NE(vect->GetBitmapAt(slot), nullptr);
  vect->SetObjBitmap(b, nullptr);
  EXPECT_EQ(vect->GetBitmapAt(slot), nullptr);
  EXPECT_EQ(vect->NewBitmapSlot(), slot);
  // A different picture takes a slot of its own.
  auto other = Picture(4, 4, 9);
  vect->SetObjBitmap(a, pic.get());
  vect->SetObjBitmap(b, other.get());
  EXPECT_NE(vect->GetObjectRec(a)->BitmapIndex, vect->GetObjectRec(b)->BitmapIndex);
}

TEST_F(VectTest, UnsharedIndexOnAFreeSlotStoresNoBitmap) {
  // With sharing off, pointing an object at a slot that holds no bitmap leaves the object with
  // index -1, not with an empty slot.
  vect->SetShareBitmaps(false);
  const int a = Add(*Obj(ievkBitmap, 0, 0, 9, 9));
  const int free = vect->NewBitmapSlot();
  vect->SetObjBitmapIndex(a, free);
  EXPECT_EQ(vect->GetObjectRec(a)->BitmapIndex, -1);
  // A slot that holds a bitmap is copied into a slot of the object's own.
  vect->SetObjBitmapIndex(a, 0);
  const int own = vect->GetObjectRec(a)->BitmapIndex;
  EXPECT_NE(own, 0);
  EXPECT_EQ(vect->BitmapRefCount(own), 1);
  EXPECT_TRUE(SameBitmaps(*vect->GetBitmapAt(own), *vect->GetBitmapAt(0)));
}

TEST_F(VectTest, PackingRewritesEveryLiveRecord) {
  auto p1 = Picture(4, 4, 1), p2 = Picture(4, 4, 2), p3 = Picture(4, 4, 3);
  const int a = Add(*Obj(ievkBitmap, 0, 0, 9, 9));
  const int b = Add(*Obj(ievkBitmap, 0, 0, 9, 9));
  const int c = Add(*Obj(ievkBitmap, 0, 0, 9, 9));
  vect->SetObjBitmap(a, p1.get());
  vect->SetObjBitmap(b, p2.get());
  vect->SetObjBitmap(c, p3.get());
  // Slot 0 belongs to the default record, so p1, p2 and p3 fill slots 1 to 3, four slots in all.
  // Packing closes the hole and leaves 3 slots; b's and c's indices must be rewritten to still
  // reach p2 and p3.
  vect->SetObjBitmap(a, nullptr);  // leaves a hole at slot 1
  vect->PackBitmaps();
  EXPECT_EQ(vect->BitmapSlotCount(), 3);
  EXPECT_EQ(vect->GetObjectRec(IEV_DEFAULT_OBJECT)->BitmapIndex, 0);
  EXPECT_TRUE(SameBitmaps(*vect->GetBitmapAt(vect->GetObjectRec(b)->BitmapIndex), *p2));
  EXPECT_TRUE(SameBitmaps(*vect->GetBitmapAt(vect->GetObjectRec(c)->BitmapIndex), *p3));
}

TEST_F(VectTest, PolylinePointsGrowTheBoxAndMapThroughTheirBase) {
  const int p = Add(*Obj(ievkPolyline, 8, 12, 8, 12));
  // The same point added twice counts once.
  vect->AddPolylinePoint(p, 10, 10);
  vect->AddPolylinePoint(p, 10, 10);
  EXPECT_EQ(vect->GetObjPolylinePointCount(p), 1);
  TIEVObject* r = vect->GetObjectRec(p);
  // The first point grows the box it was made with too.
  EXPECT_EQ((std::vector<int>{r->X1, r->Y1, r->X2, r->Y2}), (std::vector<int>{8, 10, 10, 12}));
  // The points (30,50) and (5,20) widen the box to x 5..30 and y 10..50. PointsBase records that
  // box, so its left is 5.
  vect->AddPolylinePoint(p, 30, 50);
  vect->AddPolylinePoint(p, 5, 20);
  EXPECT_EQ((std::vector<int>{r->X1, r->Y1, r->X2, r->Y2}), (std::vector<int>{5, 10, 30, 50}));
  EXPECT_EQ(r->PointsBase.left, 5);
  // Doubling the box doubles the distances from its corner.
  r->X2 = 55;
  r->Y2 = 90;
  EXPECT_EQ(vect->GetObjPolylinePoint(p, 1).x, 55);
  EXPECT_EQ(vect->GetObjPolylinePoint(p, 1).y, 90);
  EXPECT_EQ(vect->GetObjPolylinePoint(p, 3).x, -1);
  // A base of zero width maps x with a factor of one.
  r->PointsBase.right = r->PointsBase.left;
  // With the base's width zero, x becomes X1 + (30 - 5) = 30.
  EXPECT_EQ(vect->GetObjPolylinePoint(p, 1).x, 5 + 25);
}

TEST_F(VectTest, SelectionKeepsSelectableObjectsInOrder) {
  const int a = Add(*Obj(ievkBox, 0, 0, 5, 5));
  auto fixed = Obj(ievkBox, 0, 0, 5, 5);
  // Flags of ievfVisible alone, against the default record's 15, make b unselectable.
  // AddSelObject(b) therefore adds nothing, and the count stays 2 with c first.
  fixed->Flags = ievfVisible;
  const int b = Add(*fixed);
  const int c = Add(*Obj(ievkBox, 0, 0, 5, 5));
  int notices = 0;
  vect->OnSelectObject = [&](TObject*) { ++notices; };
  vect->AddSelObject(c);
  vect->AddSelObject(b);
  vect->AddSelObject(a);
  EXPECT_EQ(vect->SelObjectCount(), 2);
  EXPECT_EQ(vect->GetSelObject(0), c);
  // An index past the selection gives 0.
  EXPECT_EQ(vect->GetSelObject(7), 0);
  // All three AddSelObject calls fired the handler, b's refused one included. UnSelObject(b)
  // below, for an object not selected, fires none.
  EXPECT_EQ(notices, 3);
  vect->UnSelObject(b);
  EXPECT_EQ(notices, 3);
  // IEV_PREVIOUS_INSERTED_OBJECT resolves to c, the last added. Unselecting it is a real change,
  // and the handler fires once more.
  vect->UnSelObject(IEV_PREVIOUS_INSERTED_OBJECT);
  EXPECT_FALSE(vect->IsSelObject(c));
  EXPECT_EQ(notices, 4);
}

TEST_F(VectTest, AnglePointsCountUpToTheFirstUnset) {
  // Counting stops at the first x equal to UnsetPoint, so the set third point is not counted while
  // the second is unset.
  TPoint pts[3] = {{1, 1}, {UnsetPoint, 0}, {3, 3}};
  EXPECT_EQ(TImageLibVect::GetAnglePointCount(pts), 1);
  pts[1].x = 2;
  EXPECT_EQ(TImageLibVect::GetAnglePointCount(pts), 3);
  pts[0].x = UnsetPoint;
  EXPECT_EQ(TImageLibVect::GetAnglePointCount(pts), 0);
}

TEST_F(VectTest, MouseModesKeepOneNewItemAndTheStampFlag) {
  vect->SetMouseInteract(TIEMouseInteract{miZoom});
  // Of miPutBox and miPutLine only the later, miPutLine, survives, and setting a placing mode
  // clears the plain miZoom. miArea with miUnStampMode keeps both, and miZoom stays.
  vect->SetMouseInteractVt(TIEMouseInteractVt{miPutBox, miPutLine});
  EXPECT_TRUE(vect->MouseInteractVt() == TIEMouseInteractVt{miPutLine});
  EXPECT_TRUE(vect->MouseInteract() == TIEMouseInteract{});
  vect->SetMouseInteract(TIEMouseInteract{miZoom});
  vect->SetMouseInteractVt(TIEMouseInteractVt{miArea, miUnStampMode});
  EXPECT_TRUE((vect->MouseInteractVt() == TIEMouseInteractVt{miArea, miUnStampMode}));
  EXPECT_TRUE(vect->MouseInteract() == TIEMouseInteract{miZoom});
}

TEST_F(VectTest, UnitsMeasureThroughTheResolutionAndTheScale) {
  // At 254 dots per inch a centimetre spans 100 pixels, so one pixel measures 0.01 cm. Setting the
  // unit also writes RulerUnit into the default record.
  vect->SetDpiX(254);
  vect->SetDpiY(254);
  vect->SetMUnit(ieuCENTIMETERS);
  EXPECT_NEAR(vect->UnitFactorX(), 0.01, 1e-12);
  EXPECT_EQ(vect->GetObjectRec(IEV_DEFAULT_OBJECT)->RulerUnit, ieuCENTIMETERS);
  // A measure scale of 2 doubles the factor to 0.02.
  vect->SetMeasureScale(2);
  EXPECT_NEAR(vect->UnitFactorY(), 0.02, 1e-12);
  EXPECT_STREQ(IEUnitName(ieuMETERS), "mt");
}

TEST_F(VectTest, ExtentIsOnePastTheLargestCorner) {
  EXPECT_EQ(R4(vect->GetObjectsExtent()), R4(TRect{0, 0, 0, 0}));
  // The largest corner is (10,40), so the extent's right and bottom are 11 and 41. An empty list
  // gives an all-zero rect.
  Add(*Obj(ievkLine, 10, 20, 5, 40));
  EXPECT_EQ(R4(vect->GetObjectsExtent()), R4(TRect{0, 0, 11, 41}));
}

TEST_F(VectTest, UndoKeepsTheNewestStepsUpToItsLimit) {
  int saves = 0;
  vect->SetOnSaveUndo([&](TObject*, TIEUndoSource s) {
    EXPECT_EQ(s, ieuObject);
    ++saves;
  });
  // With a limit of 2, three saves call the handler three times, but only the newest two steps are
  // kept. Step 0 was taken after the second box.
  vect->SetObjUndoLimit(2);
  for (int i = 0; i < 3; ++i) {
    Add(*Obj(ievkBox, 0, 0, i, i));
    vect->ObjSaveUndo();
  }
  EXPECT_EQ(vect->ObjUndoCount(), 2);
  EXPECT_EQ(saves, 3);
  // The oldest kept step holds two objects.
  TImageLibVect other(nullptr);
  // Each step is a stream, and it must be rewound to 0 before LoadObjectsFromStream reads it.
  vect->ObjUndoAt(0)->SetPosition(0);
  ASSERT_TRUE(other.LoadObjectsFromStream(*vect->ObjUndoAt(0), false));
  EXPECT_EQ(other.ObjectsCount(), 2);
  // With the limit at 0, ObjSaveUndo keeps nothing and the handler is not called.
  vect->SetObjUndoLimit(0);
  vect->ObjSaveUndo();
  EXPECT_EQ(saves, 3);
}

TEST_F(VectTest, CopyingObjectsOntoTheirOwnViewCopiesEachOnce) {
  auto pic = Picture(6, 4, 3);
  const int box = Add(*Obj(ievkBox, 1, 2, 30, 40));
  const int bmp = Add(*Obj(ievkBitmap, 5, 5, 25, 25));
  vect->SetObjBitmap(bmp, pic.get());
  const int slot = vect->GetObjectRec(bmp)->BitmapIndex;
  // Only the two objects present before the call are copied: the count ends at 4, not growing as
  // copies join the list.
  vect->CopyObjectsTo(*vect);
  ASSERT_EQ(vect->ObjectsCount(), 4);
  // The copies follow in the order of the list as it was.
  EXPECT_EQ(vect->GetObjectRec(vect->GetObjFromIndex(2))->Kind, ievkBox);
  EXPECT_EQ(vect->GetObjectRec(vect->GetObjFromIndex(2))->Y2, vect->GetObjectRec(box)->Y2);
  const TIEVObject* copy = vect->GetObjectRec(vect->GetObjFromIndex(3));
  ASSERT_EQ(copy->Kind, ievkBitmap);
  // The copied bitmap has a slot of its own; the original's count is unchanged.
  EXPECT_NE(copy->BitmapIndex, slot);
  EXPECT_EQ(vect->BitmapRefCount(copy->BitmapIndex), 1);
  EXPECT_EQ(vect->BitmapRefCount(slot), 1);
  EXPECT_TRUE(SameBitmaps(*vect->GetBitmapAt(copy->BitmapIndex), *pic));
}

TEST_F(VectTest, TheVectorUnitRegistersItsFormatShortcutsAndEmptyRegistry) {
  // Initialisation registers a clipboard format and fills the shortcut table, whose entries 0 and
  // 11 must hold the given values. A class name that was never registered yields nullptr, and
  // DoneVectUnit pairs with the InitVectUnit call.
  InitVectUnit();
  EXPECT_NE(VectClipboardFormat(), 0u);
  EXPECT_EQ(VectEditorShortcuts()[0], 0x404C);
  EXPECT_EQ(VectEditorShortcuts()[11], 0x4047);
  EXPECT_EQ(CreateExtendedObject("TSomething"), nullptr);
  DoneVectUnit();
}

}  // namespace

// What a new view's default record holds, field by field: new objects take it.
TEST_F(VectTest, TheDefaultRecordStartsWithItsDefaults) {
  // Each field is cast to double, so one EXPECT_DOUBLE_EQ loop checks ints, enums and angles alike
  // and names the field that fails. EndAngle of 2π is a full turn.
  const TIEVObject& d = *vect->GetObjectRec(IEV_DEFAULT_OBJECT);
  const struct {
    const char* name;
    double value, expected;
  } fields[] = {
      {"X1", double(d.X1), 0}, {"Y1", double(d.Y1), 0}, {"X2", double(d.X2), 63}, {"Y2", double(d.Y2), 63},
      {"Kind", double(d.Kind), 0}, {"Transparency", double(d.Transparency), 255},
      {"UserDataLen", double(d.UserDataLen), 0}, {"KeepAspectRatio", double(d.KeepAspectRatio), 0},
      {"BlendMode", double(d.BlendMode), 0}, {"Layer", double(d.Layer), 0},
      {"BeginShape", double(d.BeginShape), 0}, {"EndShape", double(d.EndShape), 0},
      {"ShapeWidth", double(d.ShapeWidth), 10}, {"ShapeHeight", double(d.ShapeHeight), 20},
      {"LabelBrushColor", double(d.LabelBrushColor), 0xFFFFFF}, {"LabelBrushStyle", double(d.LabelBrushStyle), bsSolid},
      {"LabelPosition", double(d.LabelPosition), 1}, {"LabelBorder", double(d.LabelBorder), 1},
      {"PenStyle", double(d.PenStyle), psSolid}, {"PenWidth", double(d.PenWidth), 1},
      {"BrushColor", double(d.BrushColor), 0xFFFFFF}, {"BrushStyle", double(d.BrushStyle), bsClear},
      {"AndFill", double(d.AndFill), 0}, {"StartAngle", d.StartAngle, 0}, {"EndAngle", d.EndAngle, 2 * M_PI},
      {"BitmapOption", double(d.BitmapOption), 0}, {"FontQuality", double(d.FontQuality), 0},
      {"TextAlign", double(d.TextAlign), 0}, {"TextAutoSize", double(d.TextAutoSize), 0},
      {"MemoFixedFont", double(d.MemoFixedFont), 1}, {"CurveCharAngle", double(d.CurveCharAngle), -10},
      {"TextEditable", double(d.TextEditable), 1}, {"MemoLineSpacing", double(d.MemoLineSpacing), 0},
      {"MemoBorderColor", double(d.MemoBorderColor), 0xFFFFFF}, {"MemoBorderStyle", double(d.MemoBorderStyle), psSolid},
      {"MemoDefaultLineHeight", double(d.MemoDefaultLineHeight), 0}, {"MemoHasBitmap", double(d.MemoHasBitmap), 0},
      {"MemoFrame[0]", d.MemoFrame[0], 0}, {"MemoFrame[1]", d.MemoFrame[1], 0}, {"MemoFrame[2]", d.MemoFrame[2], 0},
      {"MemoFrame[3]", d.MemoFrame[3], 0}, {"MemoBackBrushStyle", double(d.MemoBackBrushStyle), bsSolid},
      {"UserValue", double(d.UserValue), 0}, {"Flags", double(d.Flags), 15}, {"RulerUnit", double(d.RulerUnit), ieuPIXELS},
      {"RulerType", double(d.RulerType), 2}, {"Closed", double(d.Closed), 0},
      {"AnglePoints[0].x", double(d.AnglePoints[0].x), 0}, {"AnglePoints[0].y", double(d.AnglePoints[0].y), 0},
      {"AnglePoints[1].x", double(d.AnglePoints[1].x), 50}, {"AnglePoints[1].y", double(d.AnglePoints[1].y), 0},
      {"AnglePoints[2].x", double(d.AnglePoints[2].x), 50}, {"AnglePoints[2].y", double(d.AnglePoints[2].y), 50},
      {"shadow enabled", double(d.SoftShadow.Enabled), 0}, {"shadow radius", d.SoftShadow.Radius, 3.0},
      {"shadow offset x", double(d.SoftShadow.OffsetX), 0}, {"shadow offset y", double(d.SoftShadow.OffsetY), 0},
      {"shadow intensity", double(d.SoftShadow.Intensity), 100},
      {"shadow colour", double(d.SoftShadow.ShadowB | d.SoftShadow.ShadowG | d.SoftShadow.ShadowR), 0},
  };
  // The shadow's colour row ORs the three channels, which is zero only when each channel is zero.
  for (const auto& f : fields) EXPECT_DOUBLE_EQ(f.value, f.expected) << f.name;
  EXPECT_EQ(d.UserData, nullptr);
  EXPECT_TRUE(d.Text.empty() && d.AuxText.empty() && d.CurvePoints.empty() && d.CharFormats.empty() &&
              d.CharFormatIndex.empty() && d.Points.empty() && d.Extended == nullptr);
  EXPECT_EQ(R4(d.LabelRect), R4(TRect{}));
  EXPECT_EQ(R4(d.PointsBase), R4(TRect{}));
  // The font and colour of the view's canvas, under the name Arial.
  ASSERT_NE(d.Font, nullptr);
  EXPECT_STREQ(d.Font->lfFaceName, "Arial");
  // PenColor is compared through ColorToRGB, because the canvas font's colour may be a system
  // colour value rather than RGB.
  EXPECT_EQ(d.PenColor, ColorToRGB(vect->GetCanvas()->Font()->Color()));
  // A 64 x 64 24-bit error sign: a red disc on white, held once by the default record.
  ASSERT_EQ(d.BitmapIndex, 0);
  EXPECT_EQ(vect->BitmapRefCount(0), 1);
  TIEBitmap* sign = vect->GetBitmapAt(0);
  ASSERT_NE(sign, nullptr);
  EXPECT_EQ((std::vector<int>{sign->Width(), sign->Height()}), (std::vector<int>{64, 64}));
  EXPECT_EQ(sign->PixelFormat(), ie24RGB);
  const uint8_t* corner = sign->ScanLine(0);
  // In the top-left corner, outside the disc, all three bytes are 255.
  EXPECT_EQ((std::vector<int>{corner[0], corner[1], corner[2]}), (std::vector<int>{255, 255, 255}));
  // The disc is red, and inside[2] reads high while inside[0] reads low. The checks therefore take
  // each pixel's bytes in blue, green, red order.
  const uint8_t* inside = sign->ScanLine(32) + 3 * 10;  // left of the cross, inside the disc
  EXPECT_GT(inside[2], 150);
  EXPECT_LT(inside[0], 100);
}
