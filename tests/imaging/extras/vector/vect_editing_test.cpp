// The vector view as an editor on a headless form: objects made, picked,
// selected, moved and resized with scripted mouse and keys; texts and memos
// edited in place; the measure hint; undo steps of gestures.
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/ie_proc.h"
#include "imaging/extras/textedit/ie_edit.h"
#include "imaging/extras/textedit/text_control.h"
#include "imaging/io/image_lib_io.h"
#include "platform/rtl/streams.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/headless/headless_backend.h"
#include "platform/ui/picture_file.h"
#include "support/test_support.h"
#include "vect_edit_support.h"

std::string VectTestOutput(const std::string& name);

namespace {

TEST_F(VectEditTest, EveryKindIsMadeByDraggingInItsMode) {
  struct Case {
    TIEMouseInteractVtItems mode;
    TIEVKind kind;
    std::vector<int> box;  // as stored: line-like kinds keep their order
  };
  const Case cases[] = {
      {miPutLine, ievkLine, {120, 90, 30, 20}},      {miPutBox, ievkBox, {30, 20, 120, 90}},
      {miPutEllipse, ievkEllipse, {30, 20, 120, 90}}, {miPutRuler, ievkRuler, {120, 90, 30, 20}},
      {miPutLineLabel, ievkLineLabel, {120, 90, 30, 20}}, {miPutText, ievkText, {30, 20, 120, 90}},
      {miPutMemo, ievkMemo, {30, 20, 120, 90}},      {miPutBitmap, ievkBitmap, {30, 20, 120, 90}},
  };
  view->EditNewText = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.mode));
    view->RemoveAllObjects();
    Mode(c.mode);
    int news = 0;
    view->OnNewObject = [&](TObject*, int) { ++news; };
    Drag(120, 90, 30, 20);
    ASSERT_EQ(view->ObjectsCount(), 1);
    EXPECT_EQ(news, 1);
    auto back = Reloaded();
    TIEVObject* r = back->GetObjectRec(back->GetObjFromIndex(0));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Kind, c.kind);
    EXPECT_EQ((std::vector<int>{r->X1, r->Y1, r->X2, r->Y2}), c.box);
    EXPECT_TRUE(view->IsSelObject(view->GetObjFromIndex(0)));
    EXPECT_EQ(view->CreationState(), 0);
  }
}

TEST_F(VectEditTest, ClicksAndCtrlPlaceBoxesAsTheDefaultRecordSays) {
  Mode(miPutBox);
  Click(50, 60);  // no drag: the default size (63 x 63) at the click
  EXPECT_EQ(Box(IEV_PREVIOUS_INSERTED_OBJECT), (std::vector<int>{50, 60, 113, 123}));
  Drag(10, 10, 40, 20, TShiftState{ssCtrl});  // Ctrl makes a square
  EXPECT_EQ(Box(IEV_PREVIOUS_INSERTED_OBJECT), (std::vector<int>{10, 10, 40, 40}));
  // The default record keeps the last box made (30 x 30 now); centred on a click.
  view->CenterNewObjects = true;
  Click(200, 200);
  EXPECT_EQ(Box(IEV_PREVIOUS_INSERTED_OBJECT), (std::vector<int>{185, 185, 215, 215}));
  // A default that is not sizeable is placed where the button is released.
  view->CenterNewObjects = false;
  view->GetObjectRec(IEV_DEFAULT_OBJECT)->Flags &= static_cast<uint8_t>(~ievfSizeable);
  Drag(10, 10, 150, 100);
  EXPECT_EQ(Box(IEV_PREVIOUS_INSERTED_OBJECT), (std::vector<int>{150, 100, 180, 130}));
  EXPECT_EQ(view->ObjectsCount(), 4);
}

TEST_F(VectEditTest, AnglesTakeThreeClicksAndPolylinesEndByEscOrDoubleClick) {
  Mode(miPutAngle);
  Click(100, 100);
  Move(150, 100);
  Click(150, 100);
  EXPECT_EQ(view->CreationState(), ievkAngle);
  Click(150, 40);
  ASSERT_EQ(view->ObjectsCount(), 1);
  TIEVObject& a = Last();
  EXPECT_EQ(a.Kind, ievkAngle);
  EXPECT_EQ((std::vector<int>{a.AnglePoints[0].x, a.AnglePoints[0].y}), (std::vector<int>{100, 100}));
  EXPECT_EQ((std::vector<int>{a.AnglePoints[1].x, a.AnglePoints[1].y}), (std::vector<int>{150, 100}));
  EXPECT_EQ((std::vector<int>{a.AnglePoints[2].x, a.AnglePoints[2].y}), (std::vector<int>{150, 40}));
  EXPECT_EQ(view->CreationState(), 0);

  Mode(miPutPolyLine);
  Click(10, 10);
  Move(60, 10);
  Click(60, 10);
  Move(60, 70);
  Press(VK_ESCAPE);
  ASSERT_EQ(view->ObjectsCount(), 2);
  EXPECT_EQ(Last().Kind, ievkPolyline);
  EXPECT_EQ(Last().PointCount(), 2);
  EXPECT_EQ(view->CreationState(), 0);

  view->PolylineCloseMode = 2;
  Click(200, 200);
  Click(260, 200);
  DoubleClick(260, 250);
  ASSERT_EQ(view->ObjectsCount(), 3);
  EXPECT_GE(Last().PointCount(), 3);
  EXPECT_TRUE(Last().Closed);
  EXPECT_EQ(view->CreationState(), 0);
  auto back = Reloaded();
  EXPECT_EQ(back->ObjectsCount(), 3);
}

// However a polyline ends (Esc, a double click, or the release in end mode
// 2), the default record takes its whole box, so the next object placed by a
// click has that size.
TEST_F(VectEditTest, AFinishedPolylineGivesTheDefaultRecordItsBox) {
  for (int ending = 0; ending < 3; ++ending) {
    SCOPED_TRACE(ending);
    view->RemoveAllObjects();
    view->PolylineEndMode = 0;
    Mode(miPutPolyLine);
    Click(10, 10);
    Click(60, 10);
    if (ending == 0) {
      Click(90, 70);
      Press(VK_ESCAPE);
    } else if (ending == 1) {
      DoubleClick(90, 70);
    } else {
      // The release ends it: the last segment's drag is no box of the polyline's.
      view->PolylineEndMode = 2;
      Drag(90, 70, 94, 74);
    }
    ASSERT_EQ(view->CreationState(), 0);
    const TIEVObject& p = Last();
    ASSERT_EQ(p.Kind, ievkPolyline);
    const std::vector<int> box = {p.X1, p.Y1, p.X2, p.Y2};
    const TIEVObject* d = view->GetObjectRec(IEV_DEFAULT_OBJECT);
    EXPECT_EQ((std::vector<int>{d->X1, d->Y1, d->X2, d->Y2}), box);
    Mode(miPutBox);
    Click(300, 200);
    EXPECT_EQ(Last().X2 - Last().X1, box[2] - box[0]);
    EXPECT_EQ(Last().Y2 - Last().Y1, box[3] - box[1]);
  }
}

TEST_F(VectEditTest, PickingPrefersTheTopmostAndHonoursTheLargestDistance) {
  const int under = AddBox(50, 50, 150, 150);
  const int over = AddBox(50, 50, 150, 150);
  double d = -1;
  EXPECT_EQ(view->FindObjectAt(100, 100, true, d), over);
  EXPECT_EQ(d, 0);
  view->GetObjectRec(over)->Flags &= static_cast<uint8_t>(~ievfSelectable);
  EXPECT_EQ(view->FindObjectAt(100, 100, true, d), under);
  view->MaxPickDistance = 10;
  EXPECT_EQ(view->FindObjectAt(161, 100, false, d), IEV_ALL_OBJECTS);  // 11 pixels away
  EXPECT_NE(view->FindObjectAt(160, 100, false, d), IEV_ALL_OBJECTS);
  // A bitmap transparent under the point is 1000 away there.
  auto pic = std::make_unique<TIEBitmap>(10, 10, ie24RGB);
  pic->Fill(0);
  pic->AlphaChannel()->Fill(0);
  auto o = Obj(ievkBitmap, 300, 50, 300, 80);  // no width: maps with factor 1
  const int bmp = view->AddObjectRec(*o);
  view->SetObjBitmap(bmp, pic.get());
  EXPECT_EQ(view->HitDistance(*view->GetObjectRec(bmp), 300, 60), 1000);
}

TEST_F(VectEditTest, GripsShowTheirCursorsAndResizeKeepingAspect) {
  const int line = AddBox(20, 20, 100, 60, ievkLine);
  const int box = AddBox(200, 100, 300, 150);
  Mode(miObjectSelect);
  Click(250, 125);
  ASSERT_TRUE(view->IsSelObject(box));
  struct GripCase {
    int x, y, grip;
    TCursor cursor;
  };
  const GripCase grips[] = {{200, 100, 1, 1786}, {300, 150, 2, 1786}, {300, 100, 4, 1788}, {200, 150, 5, 1788},
                            {200, 125, 6, 1789}, {300, 125, 7, 1789}, {250, 100, 8, 1787}, {250, 150, 9, 1787},
                            {250, 125, 3, 1790}};
  for (const GripCase& g : grips) {
    TIEVGrip grip = ievgNone;
    EXPECT_EQ(view->HitGrip(g.x, g.y, grip), 0);
    EXPECT_EQ(grip, g.grip) << g.x << "," << g.y;
    Move(g.x, g.y);
    EXPECT_EQ(view->ShownCursor(), g.cursor) << g.grip;
  }
  // A selected line has grips 1 and 2 only.
  Click(60, 40);
  ASSERT_TRUE(view->IsSelObject(line));
  TIEVGrip grip = ievgNone;
  view->HitGrip(100, 40, grip);
  EXPECT_NE(grip, 7);
  view->HitGrip(100, 60, grip);
  EXPECT_EQ(grip, 2);
  // Keep-aspect by the right grip.
  TIEVObject* r = view->GetObjectRec(box);
  r->X1 = 0;
  r->Y1 = 0;
  r->X2 = 100;
  r->Y2 = 50;
  r->DownRect = TRect{0, 0, 100, 50};
  view->ResizeObjectByGrip(box, 7, true, 0, 0, 100, 0);
  EXPECT_EQ(Box(box), (std::vector<int>{0, 0, 200, 100}));
}

// An angle's points are grips with or without the centre grip; an angle that
// cannot be sized answers the body (a move) there instead.
TEST_F(VectEditTest, AnAnglesPointsAreGripsAndMoveAnAngleThatCannotBeSized) {
  auto o = Obj(ievkAngle, 150, 100, 150, 100);
  o->AnglePoints[0] = TPoint{100, 100};
  o->AnglePoints[1] = TPoint{150, 100};
  o->AnglePoints[2] = TPoint{150, 40};
  const int angle = view->AddObjectRec(*o);
  view->AddSelObject(angle);
  Mode(miObjectSelect);
  struct Case {
    bool sizeable, centerGrip;
    int x, y, grip;
  } cases[] = {
      {true, false, 100, 100, 10},  {true, true, 100, 100, 10},  {true, true, 150, 40, 12},
      {false, false, 100, 100, 3},  {false, true, 100, 100, 3},  {false, true, 150, 40, 3},
      {false, true, 125, 100, 0},   // on the line but off the points and the centre
      {true, false, 125, 100, 3},
  };
  TIEVObject* r = view->GetObjectRec(angle);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + (c.sizeable ? " sizeable" : " fixed size") +
                 (c.centerGrip ? ", centre grip" : ""));
    r->Flags = c.sizeable ? r->Flags | ievfSizeable : r->Flags & static_cast<uint8_t>(~ievfSizeable);
    view->CenterGrip = c.centerGrip;
    TIEVGrip grip = ievgNone;
    EXPECT_EQ(view->HitGrip(c.x, c.y, grip), c.grip == 0 ? IEV_NO_OBJECT : 0);
    EXPECT_EQ(int(grip), c.grip);
  }
  // Pressed on its first point with the centre grip on, it moves whole.
  r->Flags &= static_cast<uint8_t>(~ievfSizeable);
  view->CenterGrip = true;
  Drag(100, 100, 110, 120);
  EXPECT_EQ((std::vector<int>{r->AnglePoints[0].x, r->AnglePoints[0].y, r->AnglePoints[2].x, r->AnglePoints[2].y}),
            (std::vector<int>{110, 120, 160, 60}));
}

TEST_F(VectEditTest, DraggingMovesAndResizesAndTheBandSelects) {
  const int a = AddBox(100, 100, 160, 140);
  const int b = AddBox(300, 50, 340, 90);
  view->MaxPickDistance = 10;
  Mode(miObjectSelect);
  Drag(130, 120, 150, 150);  // the body: a move
  EXPECT_EQ(Box(a), (std::vector<int>{120, 130, 180, 170}));
  Drag(180, 170, 200, 180);  // the bottom-right grip
  EXPECT_EQ(Box(a), (std::vector<int>{120, 130, 200, 180}));
  Drag(200, 180, 100, 120);  // past the other corner: ordered again at the end
  EXPECT_EQ(Box(a), (std::vector<int>{100, 120, 120, 130}));
  // The band takes what lies wholly inside it.
  Click(390, 290);
  EXPECT_EQ(view->SelObjectCount(), 0);
  Drag(290, 40, 399, 100);
  EXPECT_EQ(view->SelObjectCount(), 1);
  EXPECT_TRUE(view->IsSelObject(b));
  view->SelectInRect(IEV_ALL_OBJECTS, 0, 0, 399, 299);
  EXPECT_EQ(view->SelObjectCount(), 2);
  auto back = Reloaded();
  EXPECT_EQ(std::vector<int>({back->GetObjectRec(back->GetObjFromIndex(0))->X1}), std::vector<int>({100}));
}

// A report's box comes in the middle of a drag (a refusal seconds after F1),
// the button is let go over the box, and the pointer then passes over the
// view with no button down: what the drag did since the press is undone (an
// object moved, sized or bent, the band's selection), a box being drawn is
// not made, the plain moves change nothing, and no undo step is left for it.
TEST_F(VectEditTest, ABoxMidDragUndoesTheDragAndPlainMovesChangeNothing) {
  view->SetObjAutoUndo(true);
  view->SetObjUndoLimit(5);
  const int a = AddBox(100, 100, 160, 140);
  const int b = AddBox(300, 50, 340, 90);
  auto o = Obj(ievkPolyline, 0, 0, 0, 0);
  const int line = view->AddObjectRec(*o);
  view->AddPolylinePoint(line, 50, 200);
  view->AddPolylinePoint(line, 150, 200);
  view->MaxPickDistance = 10;
  struct Case {
    const char* name;
    TIEMouseInteractVtItems mode;
    int select;  // the object selected before the press, or -1
    int x1, y1, x2, y2;
  };
  const Case cases[] = {
      {"a move", miObjectSelect, -1, 130, 120, 180, 170},
      {"a grip", miObjectSelect, a, 160, 140, 220, 200},
      {"the band", miObjectSelect, a, 290, 40, 399, 100},
      {"a vertex", miEditPolyline, line, 150, 200, 150, 260},
      {"a new box", miPutBox, -1, 10, 10, 60, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    view->UnSelAllObjects();
    if (c.select >= 0) view->AddSelObject(c.select);
    Mode(c.mode);
    view->Update();
    headless::ProcessMessages();
    const std::vector<int> boxA = Box(a), boxB = Box(b), boxLine = Box(line);
    const int objects = view->ObjectsCount(), undo = view->ObjUndoCount();
    Down(c.x1, c.y1);
    // What the press itself selected stays.
    const bool selA = view->IsSelObject(a), selB = view->IsSelObject(b);
    for (int i = 1; i <= 3; ++i) Move(c.x1 + (c.x2 - c.x1) * i / 3, c.y1 + (c.y2 - c.y1) * i / 3, TShiftState{ssLeft});
    Headless().Then([&] {
      headless::MouseUp(Screen->ActiveForm(), 10, 10);
      headless::PressKey(VK_RETURN);
    });
    MessageBox(form->Handle(), "The help could not be opened.", "Quorvane", MB_OK | MB_ICONERROR);
    for (const TPoint p : {TPoint{c.x2 + 30, c.y2 + 10}, TPoint{c.x1, c.y1}, TPoint{380, 280}}) Move(p.x, p.y);
    EXPECT_EQ(Box(a), boxA);
    EXPECT_EQ(Box(b), boxB);
    EXPECT_EQ(Box(line), boxLine);
    EXPECT_EQ(view->GetObjPolylinePoint(line, 1).y, 200);
    EXPECT_EQ(view->ObjectsCount(), objects);
    EXPECT_EQ(view->IsSelObject(a), selA);
    EXPECT_EQ(view->IsSelObject(b), selB);
    EXPECT_EQ(view->RubberShape(), ievrNone);
    EXPECT_EQ(view->ObjUndoCount(), undo);
  }
}

// While an object is dragged, every object is removed and others are made
// (objects loaded anew, say by an undo key), and then the mouse is taken
// away. The new objects reuse the ids of the old ones: they keep their own
// kind, place and selection, and the step the removal saved stays undoable.
TEST_F(VectEditTest, ObjectsMadeAnewWhileTheButtonWasHeldKeepTheirOwnShapeWhenTheMouseIsTaken) {
  view->SetObjAutoUndo(true);
  view->SetObjUndoLimit(5);
  const int a = AddBox(100, 100, 160, 140);
  view->MaxPickDistance = 10;
  Mode(miObjectSelect);
  view->Update();
  headless::ProcessMessages();
  Down(130, 120);
  Move(150, 130, TShiftState{ssLeft});
  Move(170, 150, TShiftState{ssLeft});
  ASSERT_TRUE(view->IsSelObject(a));
  ASSERT_NE(Box(a), (std::vector<int>({100, 100, 160, 140}))) << "the drag moved the box";
  const int undo = view->ObjUndoCount();
  view->RemoveAllObjects();
  const int e = AddBox(10, 10, 30, 30, ievkEllipse);
  ASSERT_EQ(e, a) << "the new object takes the old one's id";
  CancelCaptureMode();
  headless::ProcessMessages();
  EXPECT_EQ(view->GetObjectRec(e)->Kind, ievkEllipse);
  EXPECT_EQ(Box(e), (std::vector<int>({10, 10, 30, 30})));
  EXPECT_EQ(view->SelObjectCount(), 0);
  EXPECT_EQ(view->ObjUndoCount(), undo + 1);
  Move(60, 60);
  EXPECT_EQ(Box(e), (std::vector<int>({10, 10, 30, 30})));
}

TEST_F(VectEditTest, PolylineVerticesAreInsertedAndRemoved) {
  auto o = Obj(ievkPolyline, 0, 0, 0, 0);
  const int id = view->AddObjectRec(*o);
  view->AddPolylinePoint(id, 50, 50);
  view->AddPolylinePoint(id, 150, 50);
  view->AddSelObject(id);
  Mode(miEditPolyline);
  view->Update();
  headless::ProcessMessages();
  // Ctrl on a vertex of a two-point polyline removes nothing.
  Click(50, 50, TShiftState{ssCtrl});
  EXPECT_EQ(view->GetObjPolylinePointCount(id), 2);
  Move(100, 50);
  EXPECT_EQ(view->ShownCursor(), 1791);
  Click(100, 50);  // on the segment: a vertex there
  ASSERT_EQ(view->GetObjPolylinePointCount(id), 3);
  EXPECT_EQ(view->GetObjPolylinePoint(id, 1).x, 100);
  EXPECT_EQ(view->GetObjPolylinePoint(id, 1).y, 50);
  view->Update();
  headless::ProcessMessages();
  Drag(100, 50, 100, 90);  // the new vertex dragged down
  EXPECT_EQ(view->GetObjPolylinePoint(id, 1).x, 100);
  EXPECT_EQ(view->GetObjPolylinePoint(id, 1).y, 90);
  EXPECT_EQ(Box(id), (std::vector<int>{50, 50, 150, 90}));
  view->Update();
  headless::ProcessMessages();
  Move(100, 90, TShiftState{ssCtrl});
  EXPECT_EQ(view->ShownCursor(), 1792);
  Click(100, 90, TShiftState{ssCtrl});
  EXPECT_EQ(view->GetObjPolylinePointCount(id), 2);
}

TEST_F(VectEditTest, AClickThatChangesNothingLeavesNoUndoStep) {
  view->SetObjAutoUndo(true);
  view->SetObjUndoLimit(5);
  AddBox(100, 100, 160, 140);
  Mode(miObjectSelect);
  Click(380, 280);
  EXPECT_EQ(view->ObjUndoCount(), 0);
  Drag(130, 120, 140, 130);
  EXPECT_EQ(view->ObjUndoCount(), 1);
  Mode(miPutBox);
  Drag(10, 10, 40, 40);
  EXPECT_EQ(view->ObjUndoCount(), 2);
  // The limits: 0 keeps nothing and says nothing; 2 keeps the last two.
  for (int limit : {0, 1, 2}) {
    SCOPED_TRACE(limit);
    view->ObjClearUndo();
    view->SetObjUndoLimit(limit);
    int said = 0;
    view->SetOnSaveUndo([&](TObject*, int kind) {
      EXPECT_EQ(kind, 3);
      ++said;
    });
    for (int i = 0; i < 3; ++i) view->ObjSaveUndo();
    EXPECT_EQ(view->ObjUndoCount(), limit);
    EXPECT_EQ(said, limit == 0 ? 0 : 3);
  }
}

TEST_F(VectEditTest, SharedUndoPutsObjectStepsOnTheViewsStack) {
  view->SetObjAutoUndo(true);
  view->SetObjUndoMode(ieumShared);
  TImageLibProc* proc = view->GetProc();
  proc->SetUndoLimit(5);
  AddBox(100, 100, 160, 140);
  proc->SaveUndo(ieuImage);  // a step of the picture, older than any gesture
  auto first = [&] { return Box(view->GetObjFromIndex(0)); };
  Mode(miObjectSelect);
  Click(380, 280);  // on nothing: the step saved at the press goes again, the picture's stays
  ASSERT_EQ(proc->UndoCount(), 1);
  EXPECT_EQ(proc->GetUndoKind(0), ieuImage);
  EXPECT_EQ(view->ObjUndoCount(), 0);
  Drag(130, 120, 150, 130);  // a move of the box
  ASSERT_EQ(proc->UndoCount(), 2);
  EXPECT_EQ(proc->GetUndoKind(1), ieuObject);
  EXPECT_EQ(view->ObjUndoCount(), 0);
  EXPECT_EQ(first(), (std::vector<int>{120, 110, 180, 150}));
  Click(150, 130);  // a click on the box that moves nothing
  EXPECT_EQ(proc->UndoCount(), 2);
  proc->Undo();  // the objects as they were before the move
  ASSERT_EQ(view->ObjectsCount(), 1);
  EXPECT_EQ(first(), (std::vector<int>{100, 100, 160, 140}));
  EXPECT_EQ(proc->GetUndoKind(0), ieuImage);
}

TEST_F(VectEditTest, TheMeasureHintMeasuresDragsAndStaysInside) {
  Mode(miDragLen);
  EXPECT_EQ(view->ObjectsCount(), 0);
  double ended = 0;
  view->OnDragLenEnd = [&](TObject*, double v) { ended = v; };
  Down(100, 100);
  Move(103, 100);
  EXPECT_NEAR(view->LastMeasure(), std::sqrt(17.0), 1e-9);
  Up(103, 100);
  EXPECT_NEAR(ended, std::sqrt(17.0), 1e-9);
  Down(100, 100);
  Move(97, 100);  // the same length to the left
  EXPECT_NEAR(view->LastMeasure(), std::sqrt(17.0), 1e-9);
  Move(100, 100);  // a click's length: one pixel each way
  Move(199, 199);
  EXPECT_NEAR(view->LastMeasure(), std::sqrt(2.0) * 100, 1e-9);
  Move(636, 200);
  const TRect r = view->MeasureHintRect();
  EXPECT_LE(r.right, view->ClientWidth());
  EXPECT_GT(r.right - r.left, 20);
  SavePicturePng(form->Backing(), VectTestOutput("vector_edit_measure_hint.png"));
  Up(636, 200);
  EXPECT_EQ(view->ObjectsCount(), 0);
  // Centimetres at 254 dpi: one pixel is 0.01 cm.
  view->SetDpiX(254);
  view->SetDpiY(254);
  view->SetMUnit(ieuCENTIMETERS);
  EXPECT_NEAR(view->UnitFactorX(), 0.01, 1e-12);
}

// An auto-sized text widens its box as it is typed, and the view handing
// on the focus while a text is edited gives it back to the edit.
TEST_F(VectEditTest, AnAutoSizedTextWidensAndKeepsTheFocusWhileEdited) {
  auto o = Obj(ievkText, 50, 50, 60, 80);
  o->Text = "a";
  o->TextAutoSize = true;
  o->Font = std::make_unique<LOGFONTA>(Font("Liberation Sans", -20));
  const int id = view->AddObjectRec(*o);
  view->EditText(id);
  ASSERT_EQ(view->TextEditId(), id);
  headless::PressKey(VK_END);
  headless::TypeText(" much longer line of text");
  headless::ProcessMessages();
  const TIEVObject& r = *view->GetObjectRec(id);
  EXPECT_GT(r.X2 - r.X1, 150) << "the box spans the text, from 10 pixels";
  EXPECT_GE(view->TextEditor()->Width(), r.X2 - r.X1 - 1);
  auto* other = new TButton(form);
  other->SetParent(form);
  other->SetBounds(0, 0, 5, 5);
  other->SetFocus();
  headless::ProcessMessages();
  EXPECT_FALSE(view->TextEditor()->Focused());
  view->SetFocus();
  headless::ProcessMessages();
  EXPECT_TRUE(view->TextEditor()->Focused());
  Press(VK_RETURN);
  EXPECT_FALSE(view->IsTextEditing());
}

TEST_F(VectEditTest, TextsAreEditedInPlaceAndEnterOrEscEnds) {
  auto o = Obj(ievkText, 50, 50, 250, 80);
  o->Text = "old";
  LOGFONTA lf = Font("Liberation Sans", -20);
  o->Font = std::make_unique<LOGFONTA>(lf);
  const int id = view->AddObjectRec(*o);
  Mode(miObjectSelect);
  Click(100, 60);
  ASSERT_TRUE(view->IsSelObject(id));
  int changes = 0;
  view->OnVectorialChanged = [&](TObject*) { ++changes; };
  Press(VK_F2);
  ASSERT_EQ(view->TextEditId(), id);
  EXPECT_TRUE(view->TextEditor()->Visible());
  EXPECT_EQ(view->TextEditor()->Left(), 50);
  headless::PressKey(VK_END);
  headless::TypeText(" text");
  headless::ProcessMessages();
  Press(VK_RETURN);
  EXPECT_FALSE(view->IsTextEditing());
  EXPECT_EQ(view->GetObjectRec(id)->Text, "old text");
  EXPECT_GT(changes, 0);
  // Esc takes back the last change.
  view->EditText(id);
  headless::PressKey(VK_END);
  headless::TypeText("!");
  headless::ProcessMessages();
  Press(VK_ESCAPE);
  EXPECT_FALSE(view->IsTextEditing());
  EXPECT_EQ(view->GetObjectRec(id)->Text, "old text");
  // Not editable: never edited.
  view->GetObjectRec(id)->TextEditable = false;
  view->EditText(id);
  EXPECT_FALSE(view->IsTextEditing());
}

TEST_F(VectEditTest, ADoubleClickOpensAMemoAndTheControlEditsIt) {
  const int other = AddBox(300, 200, 350, 250);
  auto o = Obj(ievkMemo, 40, 40, 280, 200);
  o->Text = "A memo with a justified paragraph that wraps over several lines of the box.\nSecond";
  LOGFONTA lf = Font("Liberation Sans", -16);
  o->Font = std::make_unique<LOGFONTA>(lf);
  o->BrushStyle = bsSolid;
  o->BrushColor = 0xE0FFFF;
  o->MemoBorderColor = 0x808080;
  o->TextAlign = 3;
  o->MemoFixedFont = false;  // each character in its own format
  const int id = view->AddObjectRec(*o);
  view->AddSelObject(other);
  // The view's cursor event is the memo editor's own.
  int cursorMoves = 0;
  view->SetOnTextEditCursorMoved([&](TObject* sender) { cursorMoves += sender == view->MemoEditor(); });
  EXPECT_TRUE(bool(view->OnTextEditCursorMoved()));
  Mode(miObjectSelect);
  DoubleClick(100, 100);
  ASSERT_EQ(view->TextEditId(), id);
  EXPECT_EQ(view->SelObjectCount(), 1);
  EXPECT_TRUE(view->IsSelObject(id));
  TIETextControl* memo = view->MemoEditor();
  ASSERT_TRUE(memo->Visible());
  EXPECT_EQ(memo->Left(), 40);
  EXPECT_EQ(memo->Width(), 241);
  const int movesBefore = cursorMoves;
  headless::Click(memo, 5, 5);
  headless::ProcessMessages();
  EXPECT_GT(cursorMoves, movesBefore);
  // Mixed formats: bold red typed at the start, a selection left showing.
  memo->SetCaret(0);
  TIETextFormat f = memo->CurrentFormat();
  f.FontStyle = 1;
  f.FontColor = 0x0000C0;
  f.FontHeight = -22;
  memo->SetCurrentFormat(f);
  headless::TypeText("Bold ");
  headless::ProcessMessages();
  memo->SetSelection(12, 20);
  memo->Update();
  headless::ProcessMessages();
  SavePicturePng(form->Backing(), VectTestOutput("vector_edit_memo.png"));
  Press(VK_ESCAPE);
  EXPECT_FALSE(view->IsTextEditing());
  TIEVObject* r = view->GetObjectRec(id);
  EXPECT_EQ(r->Text.substr(0, 7), "Bold A ");
  // The formats come back packed, one record for each format used.
  EXPECT_EQ(r->CharFormats.size(), 2u);
  auto back = Reloaded();
  TIEVObject* b = back->GetObjectRec(back->GetObjFromIndex(1));
  EXPECT_EQ(b->Text, r->Text);
  EXPECT_EQ(b->CharFormats.size(), 2u);
}

TEST_F(VectEditTest, ASelectedBoxShowsItsGrips) {
  const int id = AddBox(120, 80, 260, 180);
  auto line = Obj(ievkLine, 40, 220, 200, 260);
  line->PenWidth = 3;
  view->AddObjectRec(*line);
  Mode(miObjectSelect);
  Click(190, 130);
  ASSERT_TRUE(view->IsSelObject(id));
  Click(120, 240, TShiftState{ssShift});
  EXPECT_EQ(view->SelObjectCount(), 2);
  SavePicturePng(form->Backing(), VectTestOutput("vector_edit_grips.png"));
  // A grip is drawn at each of the box's eight places, its fill laid over the
  // picture at alpha 180: next to a grip's centre the colour is
  // (fill x 180 + under x 75) / 255 of what lies there unselected.
  const std::vector<TPoint> inside = {{119, 79}, {259, 179}, {189, 79}, {259, 129}, {119, 129}, {39, 219}};
  std::vector<TColor> selected;
  for (TPoint p : inside) selected.push_back(form->Backing()->Canvas()->Pixels(p.x, p.y));
  view->UnSelAllObjectsAndUpdate();
  headless::ProcessMessages();
  const TColor fill = view->GripBrush;
  for (size_t i = 0; i < inside.size(); ++i) {
    const TColor under = form->Backing()->Canvas()->Pixels(inside[i].x, inside[i].y);
    ASSERT_NE(under, selected[i]) << i;
    for (int shift : {0, 8, 16}) {
      const int f = int(fill >> shift) & 255, u = int(under >> shift) & 255;
      const int got = int(selected[i] >> shift) & 255;
      EXPECT_NEAR(got, (f * 180 + u * 75) / 255, 2) << i << " channel " << shift / 8;
    }
  }
}

class Counter : public TIEVCustomObject {
public:
  std::unique_ptr<TIEVCustomObject> Clone() override { return std::make_unique<Counter>(*this); }
  void MouseDown(int, uint16_t, int, int) override { ++log()[0]; }
  void MouseUp(int, uint16_t, int, int) override { ++log()[1]; }
  void MouseMove(uint16_t, int, int) override { ++log()[2]; }
  void MouseEnter() override { ++log()[3]; }
  void MouseLeave() override { ++log()[4]; }
  void KeyDown(uint16_t, uint16_t) override { ++log()[5]; }
  static std::vector<int>& log() {
    static std::vector<int> l(6, 0);
    return l;
  }
};

TEST_F(VectEditTest, AnExtendedObjectGetsItsMouseAndKeyCalls) {
  RegisterExtendedObjectClass<Counter>("Counter");
  Counter::log().assign(6, 0);
  auto o = Obj(ievkExtended, 100, 100, 200, 200);
  o->Extended = CreateExtendedObject("Counter");
  const int id = view->AddObjectRec(*o);
  Mode(miObjectSelect);
  Move(300, 250);
  Move(150, 150);
  Move(160, 150);
  Click(150, 150);
  ASSERT_TRUE(view->IsSelObject(id));
  Press('A');
  Move(300, 250);
  const std::vector<int>& l = Counter::log();
  EXPECT_EQ(l[0], 1);
  EXPECT_EQ(l[1], 1);
  EXPECT_GE(l[2], 2);
  EXPECT_EQ(l[3], 1);
  EXPECT_EQ(l[4], 1);
  EXPECT_GE(l[5], 1);
}

TEST_F(VectEditTest, AssignGivesEveryBitmapObjectItsOwnSlot) {
  auto pic = Picture(8, 8, 1);
  for (int i = 0; i < 2; ++i) {
    auto o = Obj(ievkBitmap, 10 + 40 * i, 10, 40 + 40 * i, 40);
    const int id = view->AddObjectRec(*o);
    view->SetObjBitmap(id, pic.get());
  }
  view->SetMeasureScale(2.5);
  EXPECT_EQ(view->BitmapRefCount(view->GetObjectRec(view->GetObjFromIndex(0))->BitmapIndex), 2);
  TImageLibVect copy(nullptr);
  copy.Assign(view);
  ASSERT_EQ(copy.ObjectsCount(), 2);
  const int s0 = copy.GetObjectRec(copy.GetObjFromIndex(0))->BitmapIndex;
  const int s1 = copy.GetObjectRec(copy.GetObjFromIndex(1))->BitmapIndex;
  EXPECT_NE(s0, s1);
  EXPECT_EQ(copy.BitmapRefCount(s0), 1);
  EXPECT_EQ(copy.BitmapRefCount(s1), 1);
  EXPECT_TRUE(SameBitmaps(*copy.GetBitmapAt(s0), *pic));
  EXPECT_DOUBLE_EQ(copy.MeasureScale(), 2.5);
}

TEST_F(VectEditTest, AnAllFileShowsItsLayersWithTheObjectsOnThem) {
  TIEBitmap* b = view->GetIEBitmap();
  b->Fill(0x00C000);  // green under the objects
  auto o = Obj(ievkBox, 20, 20, 60, 60);
  o->BrushStyle = bsSolid;
  o->BrushColor = 0x0000FF;  // red
  o->PenColor = 0x0000FF;
  view->AddObjectRec(*o);
  qvtest::TempDir dir;
  ASSERT_TRUE(view->SaveAllToFileChecked(dir.File("layers.all")));
  TIEBitmap picture;
  auto io = TImageLibIO::CreateForBitmap(&picture);
  io->LoadFile(dir.File("layers.all"));
  ASSERT_FALSE(io->Aborting());
  ASSERT_EQ(picture.Width(), 400);
  ASSERT_EQ(picture.Height(), 300);
  EXPECT_EQ(picture.GetPixelAsRGB(40, 40), (TRGB{0, 0, 255}));
  EXPECT_EQ(picture.GetPixelAsRGB(200, 200), (TRGB{0, 192, 0}));
  // A damaged layers part refuses the file and changes nothing.
  std::vector<uint8_t> bytes = qvtest::ReadFileBytes(dir.File("layers.all"));
  bytes[4 + 13] = 0;  // the layers version
  bytes[4 + 14] = 0;
  bytes[4 + 15] = 0;
  bytes[4 + 16] = 0;
  qvtest::WriteFileBytes(dir.File("bad.all"), bytes);
  TImageLibVect other(nullptr);
  EXPECT_FALSE(other.LoadAllFromFile(dir.File("bad.all")));
  EXPECT_FALSE(other.LastLoadError().empty());
}

TEST_F(VectEditTest, ALineLabelIsPickedByItsBoxAtEveryZoomAndScroll) {
  auto o = Obj(ievkLineLabel, 60, 60, 100, 80);
  o->Text = "Label";
  o->Font = std::make_unique<LOGFONTA>(Font("Liberation Sans", -14));
  o->LabelPosition = 1;  // the box hangs beyond (100, 80)
  const int id = view->AddObjectRec(*o);
  struct Case {
    double zoom;
    bool centre;
    int viewX, viewY;
  } cases[] = {{100, true, 0, 0}, {250, false, 120, 90}, {250, true, 0, 0}, {175, false, 33, 17}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.zoom) + (c.centre ? " centred" : " scrolled"));
    view->SetCenter(c.centre);
    view->SetZoom(c.zoom);
    view->SetViewXY(c.viewX, c.viewY);
    view->Update();
    headless::ProcessMessages();
    const TRect l = view->GetObjectRec(id)->LabelRect;  // image coordinates
    EXPECT_EQ(l.left, 100);
    EXPECT_EQ(l.top, 80);
    ASSERT_GT(l.right, l.left + 10);
    ASSERT_GT(l.bottom, l.top + 5);
    // Inside the box, well away from the line, the label is on the object.
    const int vx = int(view->ObjToViewX((l.left + 2 * l.right) / 3, 0));
    const int vy = int(view->ObjToViewY((l.top + 2 * l.bottom) / 3, 0));
    double d = -1;
    EXPECT_EQ(view->FindObjectAt(vx, vy, false, d), id);
    EXPECT_EQ(d, 0);
    // Beyond the box's far corner it is not.
    view->FindObjectAt(int(view->ObjToViewX(l.right + 8, 0)), int(view->ObjToViewY(l.bottom + 8, 0)), false, d);
    EXPECT_GT(d, 5);
  }
}

// The rubber pen inverts: drawing the band once more takes it away, twice
// leaves the screen as it was.
TEST_F(VectEditTest, ARubberBandDrawnTwiceLeavesTheScreen) {
  Mode(miPutLine);
  Down(40, 40);
  Move(120, 90);
  auto shot = [&] {
    std::vector<TColor> px;
    TCanvas* c = form->Backing()->Canvas();
    for (int y = 30; y < 100; ++y)
      for (int x = 30; x < 130; ++x) px.push_back(c->Pixels(view->Left() + x, view->Top() + y));
    return px;
  };
  const std::vector<TColor> before = shot();
  view->DrawRubberLine(false);
  EXPECT_NE(shot(), before) << "the band is drawn";
  view->DrawRubberLine(false);
  EXPECT_EQ(shot(), before);
  Up(120, 90);
}

TEST_F(VectEditTest, ARubberRulerInAFreshViewTicksToItsEnd) {
  // No object was ever drawn in this view: the ruler is bounded by the control only.
  view->GetObjectRec(IEV_DEFAULT_OBJECT)->RulerType = 0;
  view->GetObjectRec(IEV_DEFAULT_OBJECT)->PenColor = clBlack;
  Mode(miPutRuler);
  Down(40, 150);
  Move(200, 150);
  Move(360, 150);
  // Long ticks every 10 pixels reach 12 pixels above the line, all along it.
  const TRect farEnd = DarkInk(*form->Backing(), TRect{300, 140, 361, 143});
  EXPECT_LE(farEnd.left, 310);
  EXPECT_GE(farEnd.right, 350);
  SavePicturePng(form->Backing(), VectTestOutput("vector_edit_rubber_ruler.png"));
  Up(360, 150);
  ASSERT_EQ(view->ObjectsCount(), 1);
  EXPECT_EQ(Last().Kind, ievkRuler);
}

TEST_F(VectEditTest, HeightZeroIsTheDefaultHeightBeforeTheZoomDrawnAndEdited) {
  TIETextFormat f;
  f.SetName("Liberation Sans");
  f.FontHeight = 0;  // as files may hold it
  f.FontColor = clBlack;
  f.BackColor = clWhite;
  f.BackStyle = bsClear;
  TIECharFormatBytes record{};
  TextFormatToBytes(f, record.data());
  auto memo = Obj(ievkMemo, 20, 20, 180, 80);
  memo->Text = "Tgy Tgy";
  memo->Font = std::make_unique<LOGFONTA>(Font("Liberation Sans", 0));
  memo->BrushStyle = bsSolid;
  memo->BrushColor = 0xE0F0FF;
  memo->MemoBorderStyle = psClear;
  const int fixed = view->AddObjectRec(*memo);  // every character in the object font
  memo->Y1 = 90;
  memo->Y2 = 150;
  memo->MemoFixedFont = false;
  memo->CharFormatIndex.assign(memo->Text.size() + 1, 0);
  memo->CharFormats = {record};
  const int stored = view->AddObjectRec(*memo);  // every character in its record
  auto label = Obj(ievkLineLabel, 20, 170, 60, 170);
  label->Text = "Tgy";
  label->Font = std::make_unique<LOGFONTA>(Font("Liberation Sans", 0));
  const int lab = view->AddObjectRec(*label);
  std::map<double, std::map<int, int>> inkHeight;
  std::map<double, TRect> labelBox;
  for (double zoom : {100.0, 200.0}) {
    view->SetZoom(zoom);
    view->SetViewXY(0, 0);
    view->Update();
    headless::ProcessMessages();
    labelBox[zoom] = view->GetObjectRec(lab)->LabelRect;
    for (int id : {fixed, stored}) {
      SCOPED_TRACE(std::to_string(zoom) + (id == fixed ? " object font" : " stored record"));
      TIEVObject* r = view->GetObjectRec(id);
      const TRect box{int(view->ObjToViewX(r->X1, 0)) + 3, int(view->ObjToViewY(r->Y1, 0)) + 3,
                      int(view->ObjToViewX(r->X2, 0)) - 3, int(view->ObjToViewY(r->Y2, 0)) - 3};
      const TRect drawn = DarkInk(*form->Backing(), box);
      ASSERT_GT(drawn.right, drawn.left);
      inkHeight[zoom][id] = drawn.bottom - drawn.top + 1;
      view->EditText(id);
      ASSERT_EQ(view->TextEditId(), id);
      headless::ProcessMessages();
      const TRect edited = DarkInk(*form->Backing(), box);
      EXPECT_EQ(R4(edited), R4(drawn));
      SavePicturePng(form->Backing(),
                     VectTestOutput("vector_edit_height0_" + std::to_string(int(zoom)) + "_" + std::to_string(id) + ".png"));
      view->ResetEditing();
      headless::ProcessMessages();
    }
  }
  for (int id : {fixed, stored}) {
    SCOPED_TRACE(id);
    EXPECT_NEAR(inkHeight[200][id], 2 * inkHeight[100][id], 3);
  }
  // A label's box keeps its size in the picture's pixels: its text grows with the zoom.
  EXPECT_NEAR(labelBox[200].right - labelBox[200].left, labelBox[100].right - labelBox[100].left, 2);
  EXPECT_NEAR(labelBox[200].bottom - labelBox[200].top, labelBox[100].bottom - labelBox[100].top, 2);
}

}  // namespace
