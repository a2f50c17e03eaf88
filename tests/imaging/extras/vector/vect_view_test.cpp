// The vector view as its own window sees it: the in-place editor following
// zoom and scroll, drags that scroll the view past its edge, the cheap drawing
// while a button is held (bitmaps unfiltered while dragged), the measure hint
// following its settings, the rules of grips (a label's box, the pen's outer
// edge, the visible area), and the repaint when the focus leaves.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "imaging/extras/textedit/ie_edit.h"
#include "platform/ui/picture_file.h"
#include "platform/win/system_info.h"
#include "support/test_support.h"
#include "vect_edit_support.h"

namespace {

class VectViewTest : public VectEditTest {
protected:
  void TearDown() override {
    ResetSystemMetrics();
    VectEditTest::TearDown();
  }
  int View(int imageX) { return int(view->ObjToViewX(imageX, 0)); }
  int ViewY(int imageY) { return int(view->ObjToViewY(imageY, 0)); }
  // Grey levels strictly between black and white in the area: anti-aliased edges.
  int Smoothed(const TRect& area) {
    int n = 0;
    for (int y = area.top; y < area.bottom; ++y)
      for (int x = area.left; x < area.right; ++x) {
        const int g = int(form->Backing()->Canvas()->Pixels(x, y) & 255);
        n += g > 20 && g < 235;
      }
    return n;
  }
  void Wait(int ms) {
    Headless().AdvanceClock(uint64_t(ms));
    headless::ProcessMessages();
  }
};

TEST_F(VectViewTest, TheEditorFollowsZoomAndScroll) {
  auto memo = Obj(ievkMemo, 50, 40, 150, 100);
  memo->Text = "memo";
  memo->Font = std::make_unique<LOGFONTA>(Font("Liberation Sans", -12));
  const int m = view->AddObjectRec(*memo);
  auto text = Obj(ievkText, 60, 150, 200, 170);
  text->Text = "text";
  text->Font = std::make_unique<LOGFONTA>(Font("Liberation Sans", -12));
  const int t = view->AddObjectRec(*text);
  struct Case {
    double zoom;
    int viewX, viewY;
  } cases[] = {{100, 0, 0}, {250, 0, 0}, {250, 90, 40}, {175, 30, 200}, {100, 0, 0}};
  for (int id : {m, t}) {
    view->EditText(id);
    ASSERT_EQ(view->TextEditId(), id);
    TWinControl* editor = id == m ? static_cast<TWinControl*>(view->MemoEditor()) : view->TextEditor();
    const int extra = id == m ? 1 : 0;  // the memo's box takes its last pixel in
    TIEVObject* r = view->GetObjectRec(id);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(id) + " at " + std::to_string(c.zoom) + ", " + std::to_string(c.viewX));
      view->SetZoom(c.zoom);
      view->SetViewXY(c.viewX, c.viewY);
      headless::ProcessMessages();
      EXPECT_EQ(editor->Left(), View(r->X1));
      EXPECT_EQ(editor->Top(), ViewY(r->Y1));
      EXPECT_EQ(editor->Width(), View(r->X2) - View(r->X1) + extra);
      if (id == m) {
        EXPECT_DOUBLE_EQ(view->MemoEditor()->Zoom(), c.zoom / 100);
      }
    }
    view->ResetEditing();
  }
}

TEST_F(VectViewTest, DragsPastTheEdgeScrollTheView) {
  view->SetZoom(250);  // 1000 x 750 pixels of picture in a 640 x 480 view
  view->SetViewXY(0, 0);
  headless::ProcessMessages();
  Mode(miPutBox);
  const int pressedX = view->ViewToObjX(500, 0), pressedY = view->ViewToObjY(300, 0);
  Down(500, 300);
  Move(600, 350);
  Move(700, 400);  // beyond the right edge
  EXPECT_GT(view->ViewX(), 0);
  Up(700, 400);
  ASSERT_EQ(view->ObjectsCount(), 1);
  // The press stays on its picture pixel (within the pixel a scroll of 61
  // screen pixels, 24.4 picture pixels, can move it); the end is the last
  // pixel shown now.
  EXPECT_NEAR(Last().X1, pressedX, 1);
  EXPECT_EQ(Last().Y1, pressedY);
  EXPECT_EQ(Last().X2, view->ViewToObjX(639, 0));
  EXPECT_GT(Last().X2, 256);
  EXPECT_EQ(Last().Y2, view->ViewToObjY(400, 0));

  // A grip dragged past the bottom edge scrolls too, and the corner follows.
  view->SetViewXY(200, 0);
  Mode(miObjectSelect);
  view->AddSelObject(view->GetObjFromIndex(0));
  view->Update();
  headless::ProcessMessages();
  TIEVObject& box = Last();
  const int gx = View(box.X2), gy = ViewY(box.Y2);
  Down(gx, gy);
  EXPECT_EQ(int(view->DraggedGrip()), int(ievgCorner2));
  Move(gx, gy + 60);
  Move(gx, 520);
  EXPECT_GT(view->ObjectDragging() ? 1 : 0, 0);
  Up(gx, 520);
  EXPECT_FALSE(view->ObjectDragging());
  EXPECT_GT(view->ViewY(), 0);
  EXPECT_GT(box.Y2, view->ViewToObjY(479, 0) - 10);
}

TEST_F(VectViewTest, ObjectsAreDrawnPlainlyWhileTheButtonIsHeld) {
  auto line = Obj(ievkLine, 20, 20, 300, 130);
  line->PenWidth = 3;
  line->PenColor = clBlack;
  view->AddObjectRec(*line);
  view->Update();
  headless::ProcessMessages();
  // Along the line, away from the grips at its ends (they are always smoothed).
  const TRect area{40, 20, 280, 130};
  ASSERT_GT(Smoothed(area), 50) << "the line is smoothed at rest";
  for (bool swapped : {false, true}) {
    SCOPED_TRACE(swapped ? "swapped buttons" : "left button");
    SetSystemMetric(SM_SWAPBUTTON, swapped ? 1 : 0);
    const TMouseButton primary = swapped ? mbRight : mbLeft;
    Mode(miObjectSelect);
    headless::MouseDown(view, 380, 280, primary);
    view->Update();
    headless::ProcessMessages();
    EXPECT_TRUE(view->MouseDrawing());
    EXPECT_TRUE(view->MouseDrawTimer()->Enabled());
    EXPECT_EQ(Smoothed(area), 0);
    SavePicturePng(form->Backing(), VectTestOutput("vector_view_held.png"));
    Wait(60);  // still held: nothing changes
    EXPECT_TRUE(view->MouseDrawing());
    headless::MouseUp(view, 380, 280, primary);
    headless::ProcessMessages();
    Wait(60);
    EXPECT_FALSE(view->MouseDrawing());
    EXPECT_FALSE(view->MouseDrawTimer()->Enabled());
    EXPECT_GT(Smoothed(area), 50) << "a full redraw after the release";
    SavePicturePng(form->Backing(), VectTestOutput("vector_view_released.png"));
  }
}

TEST_F(VectViewTest, TheHintFollowsItsSettings) {
  Mode(miDragLen);
  Down(100, 100);
  Move(103, 100);
  // A drag of 3 pixels spans 4 pixels across and 1 down.
  EXPECT_EQ(view->LastMeasureText(), "4.12 pixels");
  view->SetFloatPrecision(2);
  EXPECT_EQ(view->LastMeasureText(), "4.10 pixels");
  view->SetFloatPrecision(15);
  view->SetFloatDigits(3);
  EXPECT_EQ(view->LastMeasureText(), "4.123 pixels");
  view->SetDpiX(100);
  view->SetDpiY(100);
  view->SetMUnit(ieuINCHES);
  EXPECT_EQ(view->LastMeasureText(), "0.041 inches");
  view->SetDpiX(50);
  view->SetDpiY(50);
  EXPECT_EQ(view->LastMeasureText(), "0.082 inches");
  SavePicturePng(form->Backing(), VectTestOutput("vector_view_hint.png"));
  Up(103, 100);
}

TEST_F(VectViewTest, ALabelsBoxIsItsSecondGrip) {
  auto o = Obj(ievkLineLabel, 60, 60, 120, 90);
  o->Text = "Label box";
  o->Font = std::make_unique<LOGFONTA>(Font("Liberation Sans", -16));
  const int id = view->AddObjectRec(*o);
  view->AddSelObject(id);
  view->Update();
  headless::ProcessMessages();
  const TRect l = view->GetObjectRec(id)->LabelRect;
  ASSERT_GT(l.right - l.left, 30);
  // Inside the box, away from the line's end: grip 2, as its cursor says.
  const int px = (l.left + 2 * l.right) / 3, py = (l.top + l.bottom) / 2;
  TIEVGrip grip = ievgNone;
  EXPECT_EQ(view->HitGrip(px, py, grip), 0);
  EXPECT_EQ(int(grip), int(ievgCorner2));
  Mode(miObjectSelect);
  Move(px, py);
  EXPECT_EQ(view->ShownCursor(), 1786);
  // Dragging the box moves the line's second point.
  Drag(px, py, px + 30, py + 20);
  EXPECT_EQ(Box(id), (std::vector<int>{60, 60, 150, 110}));
  SavePicturePng(form->Backing(), VectTestOutput("vector_view_label_grip.png"));
}

TEST_F(VectViewTest, GripsSitOnThePensOuterEdgeOfVisibleObjectsOnly) {
  auto wide = Obj(ievkBox, 100, 100, 200, 160);
  wide->PenWidth = 9;
  const int box = view->AddObjectRec(*wide);
  view->AddSelObject(box);
  TIEVGrip grip = ievgNone;
  // Half the 9-pixel pen beyond the corner (100, 100): the grip is at (96, 96).
  EXPECT_EQ(view->HitGrip(92, 92, grip), 0);
  EXPECT_EQ(int(grip), int(ievgCorner1));
  view->HitGrip(204, 164, grip);
  EXPECT_EQ(int(grip), int(ievgCorner2));
  view->HitGrip(150, 96, grip);
  EXPECT_EQ(int(grip), int(ievgTop));
  // Scrolled out of sight, the object offers no grip where its corner would be.
  view->SetZoom(400);
  view->SetViewXY(900, 700);
  headless::ProcessMessages();
  const int cx = View(100) - 4, cy = ViewY(100) - 4;
  ASSERT_LT(View(200), 0);
  EXPECT_EQ(view->HitGrip(cx, cy, grip), IEV_NO_OBJECT);
  EXPECT_EQ(int(grip), int(ievgNone));
}

TEST_F(VectViewTest, AnAnglesBoxGripsMoveItWhole) {
  Mode(miPutAngle);
  Click(100, 100);
  Click(160, 60);
  Click(220, 100);
  ASSERT_EQ(view->ObjectsCount(), 1);
  TIEVObject& a = Last();
  // The finished angle's box goes to the default record: a click makes that size.
  TIEVObject* d = view->GetObjectRec(IEV_DEFAULT_OBJECT);
  EXPECT_EQ((std::vector<int>{d->X1, d->Y1, d->X2, d->Y2}), (std::vector<int>{a.X1, a.Y1, a.X2, a.Y2}));
  Mode(miPutBox);
  Click(300, 200);
  EXPECT_EQ(Last().X2 - Last().X1, a.X2 - a.X1);
  EXPECT_EQ(Last().Y2 - Last().Y1, a.Y2 - a.Y1);
  // The angle's box corner is no point of it: pressing there moves the angle.
  const int angle = view->GetObjFromIndex(0);
  view->UnSelAllObjects();
  view->AddSelObject(angle);
  TIEVGrip grip = ievgNone;
  const TIEVObject& A = *view->GetObjectRec(angle);
  ASSERT_EQ((std::vector<int>{A.X1, A.Y1, A.X2, A.Y2}), (std::vector<int>{100, 20, 220, 100}));
  EXPECT_EQ(view->HitGrip(View(A.X1), ViewY(A.Y1), grip), 0);
  EXPECT_EQ(int(grip), int(ievgBody));
  view->HitGrip(View(A.AnglePoints[2].x), ViewY(A.AnglePoints[2].y), grip);
  EXPECT_EQ(int(grip), int(ievgAnglePoint3));
  // One that cannot be sized moves from its points as from anywhere else.
  view->GetObjectRec(angle)->Flags &= ~ievfSizeable;
  const TPoint p2 = A.AnglePoints[2], p0 = A.AnglePoints[0];
  view->HitGrip(View(p2.x), ViewY(p2.y), grip);
  EXPECT_EQ(int(grip), int(ievgBody));
  Mode(miObjectSelect);
  Drag(View(p2.x), ViewY(p2.y), View(p2.x) + 20, ViewY(p2.y) + 10);
  const TIEVObject& moved = *view->GetObjectRec(angle);
  EXPECT_EQ(moved.AnglePoints[2].x - p2.x, moved.AnglePoints[0].x - p0.x);
  EXPECT_GT(moved.AnglePoints[0].x, p0.x);
}

TEST_F(VectViewTest, ABandSelectionIsAChangeThatStays) {
  AddBox(100, 100, 140, 140);
  AddBox(200, 100, 240, 140);
  Mode(miObjectSelect);
  for (bool onDown : {true, false}) {
    SCOPED_TRACE(onDown ? "selecting on press" : "selecting on release");
    view->SetSelectOnMouseDown(onDown);
    view->UnSelAllObjectsAndUpdate();
    int changes = 0;
    view->OnVectorialChanged = [&](TObject*) { ++changes; };
    Drag(90, 90, 250, 150);
    EXPECT_EQ(view->SelObjectCount(), 2);
    EXPECT_GT(changes, 0);
    view->OnVectorialChanged = nullptr;
  }
}

TEST_F(VectViewTest, ANewObjectMakesTheViewShowSomething) {
  TImageLibVect fresh(nullptr);
  fresh.GetIEBitmap()->Allocate(50, 50, ie24RGB);
  EXPECT_TRUE(fresh.IsEmpty());
  const int id = fresh.AddObjectRec(*Obj(ievkBox, 1, 1, 9, 9));
  fresh.DoNewObject(id);
  EXPECT_FALSE(fresh.IsEmpty());
  fresh.Blank();
  EXPECT_TRUE(fresh.IsEmpty());
}

TEST_F(VectViewTest, MeasureOracleAreaAndLengthOfSeparatedPolygonsAsShapelyGivesThem) {
  if (!qvtest::HavePython("shapely"))
    GTEST_SKIP() << "python3-shapely is not installed";
  const std::vector<std::vector<TPoint>> parts = {{{10, 10}, {120, 30}, {60, 140}},
                                                   {{200, 50}, {330, 60}, {310, 200}, {190, 170}},
                                                   {{20, 200}, {90, 190}, {70, 260}}};
  // Centimetres at 100 dpi across and 50 down.
  const double fx = 2.54 / 100, fy = 2.54 / 50;
  std::ostringstream input;
  input.precision(17);
  input << fx << ' ' << fy << '\n';
  std::vector<POINT> points;
  for (const auto& part : parts) {
    if (!points.empty()) points.push_back(POINT{kIEPolygonSeparator, 0});
    for (const TPoint& p : part) {
      points.push_back(POINT{p.x, p.y});
      input << p.x << ' ' << p.y << ' ';
    }
    input << '\n';
  }
  qvtest::TempDir dir;
  std::ofstream(dir.File("parts.txt")) << input.str();
  std::string answer;
  ASSERT_EQ(qvtest::RunCommand(std::string("/usr/bin/python3 ") + QV_SOURCE_DIR + "/tests/imaging/extras/vector/measure_oracle.py < " +
                                   dir.File("parts.txt"),
                               &answer),
            0);
  double area = 0, length = 0;
  std::istringstream(answer) >> area >> length;
  ASSERT_GT(area, 0);
  view->SetDpiX(100);
  view->SetDpiY(50);
  view->SetMUnit(ieuCENTIMETERS);
  view->Polygon().Points = points;
  Mode(miArea);
  EXPECT_NEAR(view->LastMeasure(), area, area * 1e-9);
  char text[64];
  std::snprintf(text, sizeof text, "%.2f cm\xB2", area);
  EXPECT_EQ(view->LastMeasureText(), text);
  Mode(miLineLen);
  EXPECT_NEAR(view->LastMeasure(), length, length * 1e-9);
  std::snprintf(text, sizeof text, "%.2f cm", length);
  EXPECT_EQ(view->LastMeasureText(), text);
  SavePicturePng(form->Backing(), VectTestOutput("vector_view_length_hint.png"));
}

// A measure of nothing (a selection of no length or area) shows the last
// measure, and the hint's handlers are told that value too.
TEST_F(VectViewTest, AMeasureOfNothingShowsTheLastMeasure) {
  view->Polygon().Points = {POINT{10, 10}, POINT{40, 10}, POINT{40, 50}};
  Mode(miLineLen);
  const double length = 30 + 40 + 50;
  ASSERT_NEAR(view->LastMeasure(), length, 1e-9);
  double told = 0;
  view->OnMeasureHint = [&](TObject*, std::string&, double value) { told = value; };
  for (const std::vector<POINT>& nothing : {std::vector<POINT>{}, std::vector<POINT>{POINT{70, 80}}}) {
    SCOPED_TRACE(nothing.size());
    view->Polygon().Points = nothing;
    EXPECT_EQ(view->SelectionLength(), 0);
    told = 0;
    Move(200, 150);
    EXPECT_NEAR(view->LastMeasure(), length, 1e-9);
    EXPECT_NEAR(told, length, 1e-9);
    EXPECT_EQ(view->LastMeasureText(), "120.00 pixels");
  }
  // The same in area mode: a line of two points has no area.
  view->Polygon().Points = {POINT{0, 0}, POINT{20, 0}, POINT{20, 10}, POINT{0, 10}};
  Mode(miArea);
  ASSERT_NEAR(view->LastMeasure(), 200, 1e-9);
  view->Polygon().Points = {POINT{0, 0}, POINT{20, 0}};
  Move(210, 150);
  EXPECT_NEAR(view->LastMeasure(), 200, 1e-9);
  EXPECT_EQ(view->LastMeasureText(), "200.00 pixels\xB2");
}

// While the mouse moves or resizes objects their bitmaps stretch without the
// resampling filter (cheap on every move); the release draws them filtered.
TEST_F(VectViewTest, ABitmapStretchesUnfilteredWhileObjectsAreDragged) {
  // Black and white stripes one pixel wide, stretched eight times: filtered,
  // their edges turn grey.
  auto stripes = std::make_unique<TIEBitmap>(8, 8, ie24RGB);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) std::memset(stripes->ScanLine(y) + 3 * x, x % 2 ? 255 : 0, 3);
  const int id = view->AddObjectRec(*Obj(ievkBitmap, 100, 100, 163, 163));
  view->SetObjBitmap(id, stripes.get());
  view->SetBitmapResampleFilter(rfTriangle);
  view->GetObjectRec(id)->PenStyle = psClear;
  auto greys = [&](int x0, int y0) {
    int n = 0;
    for (int y = y0 + 8; y < y0 + 56; ++y)
      for (int x = x0 + 8; x < x0 + 56; ++x) {
        const int g = int(form->Backing()->Canvas()->Pixels(x, y) & 255);
        n += g > 30 && g < 225;
      }
    return n;
  };
  view->Update();
  headless::ProcessMessages();
  ASSERT_GT(greys(100, 100), 100) << "filtered at rest";
  Mode(miObjectSelect);
  view->AddSelObject(id);
  Down(130, 130);
  ASSERT_EQ(int(view->DraggedGrip()), int(ievgBody));
  Move(140, 135);
  Move(150, 140);
  ASSERT_TRUE(view->ObjectDragging());
  EXPECT_EQ(greys(120, 110), 0) << "unfiltered while dragged";
  SavePicturePng(form->Backing(), VectTestOutput("vector_view_bitmap_dragged.png"));
  Up(150, 140);
  Wait(60);
  view->Update();
  headless::ProcessMessages();
  EXPECT_GT(greys(120, 110), 100) << "filtered again after the drag";
}

// The view draws itself again when it loses the keyboard focus.
TEST_F(VectViewTest, LosingTheFocusRepaintsTheView) {
  AddBox(50, 50, 150, 120);
  auto* other = new TButton(form);
  other->SetParent(form);
  other->SetBounds(645, 0, 10, 10);
  view->SetFocus();
  view->Update();
  headless::ProcessMessages();
  ASSERT_TRUE(view->Focused());
  const TColor drawn = form->Backing()->Canvas()->Pixels(100, 80);
  // A mark over the view's pixels on the window's backing: only a repaint of
  // the view takes it away.
  form->Backing()->Canvas()->SetPixels(100, 80, 0x123456);
  headless::ProcessMessages();
  ASSERT_EQ(form->Backing()->Canvas()->Pixels(100, 80), TColor(0x123456));
  other->SetFocus();
  headless::ProcessMessages();
  EXPECT_FALSE(view->Focused());
  EXPECT_EQ(form->Backing()->Canvas()->Pixels(100, 80), drawn);
}

TEST_F(VectViewTest, TheEditedPolylineShowsItsVerticesAsRedDots) {
  auto o = Obj(ievkPolyline, 0, 0, 0, 0);
  const int id = view->AddObjectRec(*o);
  const std::vector<TPoint> vertices = {{40, 40}, {160, 60}, {100, 150}};
  for (const TPoint& p : vertices) view->AddPolylinePoint(id, p.x, p.y);
  const int other = AddBox(250, 50, 300, 100);
  view->AddSelObject(id);
  Mode(miEditPolyline);
  for (double zoom : {100.0, 200.0}) {
    SCOPED_TRACE(zoom);
    view->SetZoom(zoom);
    view->SetViewXY(0, 0);
    view->Update();
    headless::ProcessMessages();
    for (const TPoint& p : vertices) {
      const int x = View(p.x), y = ViewY(p.y);
      EXPECT_EQ(form->Backing()->Canvas()->Pixels(x, y), TColor(0x0000FF)) << p.x << "," << p.y;
      EXPECT_NE(form->Backing()->Canvas()->Pixels(x, y - 5), TColor(0x0000FF));
    }
    SavePicturePng(form->Backing(), VectTestOutput("vector_view_vertices_" + std::to_string(int(zoom)) + ".png"));
  }
  // With two objects selected there is no one polyline to edit: no dots.
  view->AddSelObject(other);
  view->Update();
  headless::ProcessMessages();
  EXPECT_NE(form->Backing()->Canvas()->Pixels(View(40), ViewY(40)), TColor(0x0000FF));
}

}  // namespace
