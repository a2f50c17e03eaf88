// Scripted mouse and keyboard input on a view: selecting, grips, moving,
// scrolling while dragging, zoom clicks and the interaction set.
#include <algorithm>
#include <functional>
#include <vector>

#include "platform/rtl/rounding.h"
#include "platform/rtl/streams.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/headless/headless_backend.h"
#include "view_test_support.h"

namespace {

class MouseTest : public ViewTest {
protected:
  void SetUp() override {
    ViewTest::SetUp();
    MakeView(200, 150);
    view->SetCenter(false);
    view->SetMouseInteract(TIEMouseInteract{miSelect});
    ShowPattern(120, 90);
    view->OnSelectionChange = [this](TObject*) { ++changes; };
  }
  void Drag(int x1, int y1, int x2, int y2, TShiftState shift = {}, int steps = 4) {
    headless::MouseDown(view, x1, y1, mbLeft, shift);
    headless::ProcessMessages();
    for (int i = 1; i <= steps; ++i) {
      headless::MouseMove(view, x1 + (x2 - x1) * i / steps, y1 + (y2 - y1) * i / steps, shift);
      headless::ProcessMessages();
    }
    headless::MouseUp(view, x2, y2, mbLeft, shift);
    headless::ProcessMessages();
  }
  void Box(int& l, int& t, int& r, int& b) { view->SelectedRect(l, t, r, b); }
  int changes = 0;
};

struct DragCase {
  double zoom;
  int x1, y1, x2, y2;
};

TEST_F(MouseTest, DraggedRectangleMatchesTheDragAtEachZoom) {
  const DragCase cases[] = {{50, 10, 8, 40, 30}, {100, 10, 8, 70, 50}, {300, 12, 9, 90, 60}};
  for (const DragCase& c : cases) {
    view->SetZoom(c.zoom);
    view->SetViewXY(0, 0);
    Drag(c.x1, c.y1, c.x2, c.y2);
    SCOPED_TRACE(c.zoom);
    ASSERT_TRUE(view->Selected());
    int l, t, r, b;
    Box(l, t, r, b);
    EXPECT_EQ(l, view->ScreenToBitmapX(c.x1));
    EXPECT_EQ(t, view->ScreenToBitmapY(c.y1));
    EXPECT_EQ(r, view->ScreenToBitmapX(c.x2) - 1);
    EXPECT_EQ(b, view->ScreenToBitmapY(c.y2) - 1);
    // The mask holds exactly the box.
    TIEMask* m = view->SelectionMask();
    EXPECT_EQ(m->X1(), l);
    EXPECT_EQ(m->Y2(), b);
    EXPECT_TRUE(m->IsPointSelected(r, b));
    EXPECT_FALSE(m->IsPointSelected(r + 1, b));
  }
  EXPECT_EQ(changes, 3);
}

TEST_F(MouseTest, ShiftAddsAndAClickDeselects) {
  Drag(10, 10, 30, 30);
  Drag(60, 40, 80, 60, TShiftState{ssShift});
  TIEMask* m = view->SelectionMask();
  EXPECT_TRUE(m->IsPointSelected(15, 15));
  EXPECT_TRUE(m->IsPointSelected(70, 50));
  EXPECT_FALSE(m->IsPointSelected(45, 35));
  headless::Click(view, 100, 70);
  headless::ProcessMessages();
  EXPECT_FALSE(view->Selected());
  // Unless one-click deselection is off.
  Drag(10, 10, 30, 30);
  TIESelectionOptionsSet o = view->SelectionOptions();
  o.Include(iesoDisableOneClickDeselect);
  view->SetSelectionOptions(o);
  headless::Click(view, 100, 70);
  headless::ProcessMessages();
  EXPECT_TRUE(view->Selected());
}

TEST_F(MouseTest, GripsResizeAndShowTheirCursors) {
  Drag(20, 20, 60, 50);
  headless::MouseMove(view, 60, 50);  // bottom-right corner
  headless::ProcessMessages();
  EXPECT_EQ(view->ShownCursor(), 1786);
  headless::MouseMove(view, 60, 35);  // right edge
  headless::ProcessMessages();
  EXPECT_EQ(view->ShownCursor(), 1789);
  headless::MouseMove(view, 40, 20);  // top edge
  headless::ProcessMessages();
  EXPECT_EQ(view->ShownCursor(), 1787);
  headless::MouseMove(view, 60, 20);  // top-right corner
  headless::ProcessMessages();
  EXPECT_EQ(view->ShownCursor(), 1788);
  headless::MouseMove(view, 40, 35);  // inside: movable
  headless::ProcessMessages();
  EXPECT_EQ(view->ShownCursor(), 1790);
  headless::MouseMove(view, 100, 80, TShiftState{ssShift});  // outside with Shift
  headless::ProcessMessages();
  EXPECT_EQ(view->ShownCursor(), 1791);
  Drag(60, 50, 80, 70);  // the bottom-right grip
  int l, t, r, b;
  Box(l, t, r, b);
  EXPECT_EQ(l, 20);
  EXPECT_EQ(t, 20);
  EXPECT_EQ(r, 80);
  EXPECT_EQ(b, 70);
  Drag(40, 40, 50, 45);  // inside: the selection moves
  Box(l, t, r, b);
  EXPECT_EQ(l, 30);
  EXPECT_EQ(t, 25);
}

// A corner grip dragged past the picture with a fixed ratio: the corner that
// stays stays, and the box fits the picture on the ratio instead of being cut.
TEST_F(MouseTest, AGripDraggedPastTheEdgeKeepsTheRatio) {
  Drag(20, 20, 60, 50);  // 40 x 30
  view->SetSelectionAspectRatio(0.75);
  Drag(60, 50, 190, 60);  // the bottom-right grip, far past the right edge
  int l, t, r, b;
  Box(l, t, r, b);
  EXPECT_EQ(l, 20);
  EXPECT_EQ(t, 20);
  EXPECT_EQ(b, 89);  // down to the picture's last row
  EXPECT_EQ(r - l + 1, 93);  // 70 rows at 0.75
  // The top-left grip dragged past the top-left corner, likewise.
  Drag(20, 20, -40, -10);
  Box(l, t, r, b);
  EXPECT_EQ(r, 112);
  EXPECT_EQ(b, 89);
  EXPECT_EQ(l, 0);
  EXPECT_EQ(b - t + 1, int(Round(113 * 0.75)));
}

// Polygon points from the mouse are added through the view's own routine; an
// override of AddSelectionPoint hears only what a caller adds.
TEST_F(MouseTest, PolygonClicksAddTheirPointsWithoutTheOverride) {
  class TCountingView : public TImageLibView {
  public:
    using TImageLibView::TImageLibView;
    void AddSelectionPoint(int x, int y) override {
      ++calls;
      TImageLibView::AddSelectionPoint(x, y);
    }
    int calls = 0;
  };
  auto* counting = new TCountingView(form);
  counting->SetParent(form);
  counting->SetBounds(0, 0, 200, 150);
  counting->SetCenter(false);
  Pattern(*counting->GetIEBitmap(), 120, 90);
  counting->Update();
  counting->SetMouseInteract(TIEMouseInteract{miSelectPolygon});
  for (const TPoint p : {TPoint{10, 10}, TPoint{60, 12}, TPoint{40, 50}}) {
    headless::Click(counting, p.x, p.y);
    headless::ProcessMessages();
  }
  EXPECT_EQ(counting->Polygon().Count(), 3);
  EXPECT_EQ(counting->calls, 0);
  counting->AddSelectionPoint(70, 60);
  EXPECT_EQ(counting->calls, 1);
  EXPECT_EQ(counting->Polygon().Count(), 4);
}

// A selection left from a larger picture: its grips are drawn inside the new,
// smaller picture and outside it alike.
TEST_F(MouseTest, GripsOutsideThePictureDrawToo) {
  Drag(20, 20, 100, 80);
  ASSERT_TRUE(view->Selected());
  const TColor grip = 0xBAFFFF;  // the grips' brush
  // Points two pixels in from each grip's centre, off the selection's outline.
  Paint();
  EXPECT_EQ(Shown(22, 22), grip);   // top-left corner
  EXPECT_EQ(Shown(102, 82), grip);  // bottom-right corner
  ShowPattern(60, 45);
  Paint();
  form->SaveToPng(ViewTestOutput("grips_outside_picture.png"));
  EXPECT_EQ(Shown(22, 22), grip);   // top-left corner, inside
  EXPECT_EQ(Shown(102, 82), grip);  // bottom-right, outside
  EXPECT_EQ(Shown(102, 22), grip);  // top-right, outside
  EXPECT_EQ(Shown(22, 82), grip);   // bottom-left, outside
  EXPECT_EQ(Shown(22, 52), grip);   // left middle, below the picture
}

// The special-key query hands on the key it asks about; key messages hand on
// their key data, system keys too.
TEST_F(MouseTest, KeyHandlersHearTheKeyAndItsData) {
  view->SetFocus();
  headless::ProcessMessages();
  std::vector<WORD> special;
  struct Heard {
    WORD key;
    uint32_t data;
    bool down;
    bool operator==(const Heard&) const = default;
  };
  std::vector<Heard> heard;
  view->OnSpecialKey = [&](TObject*, WORD charCode, TShiftState, bool& handled) {
    special.push_back(charCode);
    handled = true;
  };
  view->OnVirtualKey = [&](TObject*, WORD key, uint32_t data, bool down) { heard.push_back({key, data, down}); };
  headless::PressKey(VK_LEFT);
  headless::ProcessMessages();
  EXPECT_EQ(special, std::vector<WORD>{VK_LEFT});
  EXPECT_EQ(heard, (std::vector<Heard>{{VK_LEFT, 1, true}, {VK_LEFT, 1, false}}));
  heard.clear();
  view->Perform(WM_SYSKEYDOWN, 'X', 0x20380001);
  view->Perform(WM_SYSKEYUP, 'X', 0xE0380001);
  EXPECT_EQ(heard, (std::vector<Heard>{{'X', 0x20380001, true}, {'X', 0xE0380001, false}}));
}

TEST_F(MouseTest, DragPastTheEdgeScrollsAndTheSelectionFollows) {
  view->SetZoom(300);
  view->SetViewXY(0, 0);
  headless::MouseDown(view, 20, 20);
  headless::ProcessMessages();
  headless::MouseMove(view, 100, 60);
  headless::ProcessMessages();
  const int right = view->OffsetX() + view->DrawWidth() - 1;
  headless::MouseMove(view, right + 30, 60);  // 30 pixels past the right edge
  headless::ProcessMessages();
  EXPECT_GT(view->ViewX(), 0);
  const int scrolled = view->ViewX();
  headless::MouseUp(view, right + 30, 60);
  headless::ProcessMessages();
  int l, t, r, b;
  Box(l, t, r, b);
  EXPECT_EQ(l, (20) / 3);  // the start stays on its bitmap pixel
  EXPECT_GE(r, (scrolled + right) / 3 - 1);
}

TEST_F(MouseTest, EllipsePolygonAndLassoBuildMasks) {
  view->SetMouseInteract(TIEMouseInteract{miSelectCircle});
  Drag(50, 40, 70, 55);
  ASSERT_TRUE(view->Selected());
  TIEMask* m = view->SelectionMask();
  EXPECT_TRUE(m->IsPointSelected(50, 40));
  EXPECT_TRUE(m->IsPointSelected(50, 28));
  EXPECT_FALSE(m->IsPointSelected(66, 56));
  view->Deselect();
  view->SetMouseInteract(TIEMouseInteract{miSelectLasso});
  headless::MouseDown(view, 10, 10);
  headless::ProcessMessages();
  for (auto p : {std::pair{60, 10}, std::pair{60, 60}, std::pair{10, 60}}) {
    headless::MouseMove(view, p.first, p.second);
    headless::ProcessMessages();
  }
  headless::MouseUp(view, 10, 60);
  headless::ProcessMessages();
  ASSERT_TRUE(view->Selected());
  EXPECT_TRUE(view->SelectionMask()->IsPointSelected(30, 30));
  EXPECT_FALSE(view->SelectionMask()->IsPointSelected(70, 30));
  view->Deselect();
  view->SetMouseInteract(TIEMouseInteract{miSelectPolygon});
  for (auto p : {std::pair{10, 10}, std::pair{50, 10}}) {
    headless::Click(view, p.first, p.second);
    headless::ProcessMessages();
  }
  headless::DoubleClick(view, 50, 50);
  headless::ProcessMessages();
  ASSERT_TRUE(view->Selected());
  EXPECT_EQ(view->Polygon().Count(), 3);
  EXPECT_TRUE(view->SelectionMask()->IsPointSelected(45, 15));
  EXPECT_FALSE(view->SelectionMask()->IsPointSelected(15, 45));  // below the diagonal
}

TEST_F(MouseTest, MagicWandClickSelectsTheRegion) {
  TIEBitmap& bm = *view->GetIEBitmap();
  bm.Fill(0xFFFFFF);
  bm.FillRect(20, 10, 39, 29, 0x00FF00);
  view->Update();
  view->SetMouseInteract(TIEMouseInteract{miSelectMagicWand});
  view->SetMagicWandMode(1);
  headless::Click(view, 25, 15);
  headless::ProcessMessages();
  ASSERT_TRUE(view->Selected());
  int l, t, r, b;
  Box(l, t, r, b);
  EXPECT_EQ(l, 20);
  EXPECT_EQ(r, 39);
  EXPECT_EQ(changes, 1);
}

struct LayerClampCase {
  TPoint click;
  TPoint point;  // the polygon point it gives, in layer-0 pixels
};

// The press is held to the current layer's rectangle at the zoom and scroll of
// the moment, even when no paint has placed the layer there yet: a 30 x 20
// layer at (20, 10), zoom 200, covers screen (40, 20)-(100, 60).
TEST_F(MouseTest, APressIsHeldToTheCurrentLayerBeforeAnyPaint) {
  const LayerClampCase cases[] = {
      {{5, 5}, {20, 10}}, {{190, 140}, {50, 30}}, {{70, 3}, {35, 10}}, {{2, 45}, {20, 22}}, {{61, 41}, {30, 20}}};
  const int i = view->AddLayer();
  view->GetIEBitmap()->Allocate(30, 20, ie24RGB);
  view->SetMouseInteract(TIEMouseInteract{miSelectPolygon});
  for (const LayerClampCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.click.x << "," << c.click.y);
    // Painted elsewhere first, so the last paint's rectangle is the wrong one.
    view->Deselect();
    view->GetLayer(i)->PosX = view->GetLayer(i)->PosY = 0;
    view->SetZoom(100);
    view->Update();
    headless::ProcessMessages();
    view->GetLayer(i)->PosX = 20;
    view->GetLayer(i)->PosY = 10;
    view->SetZoom(200);
    view->SetViewXY(0, 0);
    const RECT r = view->LayerScreenRect(i);
    EXPECT_EQ((std::vector<int>{int(r.left), int(r.top), int(r.right), int(r.bottom)}),
              (std::vector<int>{40, 20, 100, 60}));
    headless::MouseDown(view, c.click.x, c.click.y);
    headless::ProcessMessages();
    ASSERT_GE(view->Polygon().Count(), 1);
    EXPECT_EQ(view->Polygon().Points.back().x, c.point.x);
    EXPECT_EQ(view->Polygon().Points.back().y, c.point.y);
    headless::MouseUp(view, c.click.x, c.click.y);
    headless::ProcessMessages();
  }
}

TEST_F(MouseTest, ZoomClicksStepThroughTheTable) {
  view->SetMouseInteract(TIEMouseInteract{miZoom});
  std::vector<double> ins, outs;
  for (int i = 0; i < 3; ++i) {
    headless::Click(view, 10, 10);
    headless::ProcessMessages();
    ins.push_back(view->Zoom());
  }
  EXPECT_EQ(ins, (std::vector<double>{200, 300, 400}));
  view->SetZoom(100);
  for (int i = 0; i < 8; ++i) {
    headless::Click(view, 10, 10, mbRight);
    headless::ProcessMessages();
    outs.push_back(view->Zoom());
  }
  EXPECT_EQ(outs, (std::vector<double>{75, 50, 33, 25, 10, 5, 2, 2}));
}

// A box dragged with miSelectZoom zooms to show it whole, centred, tells
// OnZoomIn the zoom, and leaves the selection as it was before the drag.
TEST_F(MouseTest, AZoomBoxZoomsToTheBoxAndKeepsTheSelection) {
  Drag(5, 5, 15, 15);
  ASSERT_TRUE(view->Selected());
  view->SetMouseInteract(TIEMouseInteract{miSelectZoom});
  std::vector<double> announced;
  view->OnZoomIn = [&](TObject*, double& zoom) { announced.push_back(zoom); };
  const int before = changes;
  Drag(20, 10, 60, 50);
  // 40 x 40 pixels in a 200 x 150 view: the height decides, 150 / 0.4.
  EXPECT_EQ(announced, (std::vector<double>{375}));
  EXPECT_DOUBLE_EQ(view->Zoom(), 375);
  // The box (columns 20 to 59, rows 10 to 49) at 375 % is 150 x 150, its
  // corner at (75, 38), centred in what the scroll bars leave of the view.
  EXPECT_EQ(view->ViewX(), 75 - (view->GetViewWidth() - 150) / 2);
  EXPECT_EQ(view->ViewY(), 38 - (view->GetViewHeight() - 150) / 2);
  ASSERT_TRUE(view->Selected());
  int l, t, r, b;
  Box(l, t, r, b);
  EXPECT_EQ((std::vector<int>{l, t, r, b}), (std::vector<int>{5, 5, 14, 14}));
  EXPECT_EQ(changes, before);
}

// A polygon being built ends at a double click or, with
// iesoRightButtonTerminatePolySelect, at a right-button release; Shift adds it
// to the selection there was.
TEST_F(MouseTest, APolygonEndsAtADoubleClickOrARightRelease) {
  struct Case {
    const char* name;
    bool right;
    bool add;
  } cases[] = {{"double click", false, false},
               {"right release", true, false},
               {"right release with shift", true, true},
               {"double click with shift", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    view->SetMouseInteract(TIEMouseInteract{miSelect});
    view->Deselect();
    Drag(80, 60, 100, 80);  // a selection the shifted cases add to
    view->SetMouseInteract(TIEMouseInteract{miSelectPolygon});
    view->SetSelectionOptions(view->SelectionOptions() + iesoRightButtonTerminatePolySelect);
    const int before = changes;
    const int pointsBefore = view->Polygon().Count();
    // Shift held from the first click keeps what was selected.
    const TShiftState shift = c.add ? TShiftState{ssShift} : TShiftState{};
    for (auto p : {std::pair{10, 10}, std::pair{50, 10}, std::pair{50, 50}}) {
      headless::Click(view, p.first, p.second, mbLeft, shift);
      headless::ProcessMessages();
    }
    // a break and three points after the kept ones, or three alone
    ASSERT_EQ(view->Polygon().Count(), c.add ? pointsBefore + 4 : 3);
    if (c.right) {
      headless::Click(view, 30, 70, mbRight, shift);
    } else {
      if (c.add) headless::KeyDown(VK_SHIFT, shift);
      headless::DoubleClick(view, 50, 50);
      if (c.add) headless::KeyUp(VK_SHIFT, shift);
    }
    headless::ProcessMessages();
    EXPECT_EQ(changes, before + 1);
    TIEMask* m = view->SelectionMask();
    EXPECT_TRUE(m->IsPointSelected(45, 15));
    EXPECT_FALSE(m->IsPointSelected(15, 45));
    EXPECT_EQ(m->IsPointSelected(90, 70), c.add);
    // The next click starts a new polygon.
    headless::Click(view, 5, 80);
    headless::ProcessMessages();
    EXPECT_EQ(view->Polygon().Count(), 1);
  }
}

TEST_F(MouseTest, InteractionSetKeepsWhatTheNewItemAllows) {
  view->SetMouseInteract(TIEMouseInteract{});
  view->SetMouseInteract(TIEMouseInteract{miSelect, miScroll});
  EXPECT_EQ(view->MouseInteract(), TIEMouseInteract{miScroll});
  view->SetMouseInteract(TIEMouseInteract{});
  view->SetMouseInteract(TIEMouseInteract{miScroll});
  view->SetMouseInteract(TIEMouseInteract{miScroll, miSelect});
  EXPECT_EQ(view->MouseInteract(), TIEMouseInteract{miSelect});
  view->SetMouseInteract(TIEMouseInteract{miSelect, miZoom, miMovingScroll});
  EXPECT_EQ(view->MouseInteract(), (TIEMouseInteract{miSelect, miZoom, miMovingScroll}));
  view->SetMouseInteract(TIEMouseInteract{miSelectMagicWand, miZoom});
  EXPECT_EQ(view->MouseInteract(), TIEMouseInteract{miSelectMagicWand});
  view->SetMouseInteract(TIEMouseInteract{miSelect});
  view->SetMouseInteract(TIEMouseInteract{miResizeLayers, miSelect});
  EXPECT_EQ(view->MouseInteract(), TIEMouseInteract{miResizeLayers});
}

TEST_F(MouseTest, ScrollingByDragMovesTheView) {
  view->SetZoom(400);
  view->SetViewXY(100, 100);
  view->SetMouseInteract(TIEMouseInteract{miScroll});
  headless::MouseDown(view, 100, 80);
  headless::ProcessMessages();
  EXPECT_EQ(view->ShownCursor(), 1782);
  headless::MouseMove(view, 70, 60);
  headless::ProcessMessages();
  EXPECT_EQ(view->ViewX(), 130);
  EXPECT_EQ(view->ViewY(), 120);
  headless::MouseUp(view, 70, 60);
  headless::ProcessMessages();
  EXPECT_EQ(view->ShownCursor(), 1785);
}

// A report's box comes in the middle of a drag on the view (a refusal seconds
// after F1), the button is let go over the box, and the pointer then passes
// over the view with no button down. The drag ended when the box came: the
// selection (or the layer) is the one before the press, the plain moves
// change nothing, and the next drag makes its own rectangle, no more.
struct MidDrag {
  const char* name;
  TIEMouseInteract mode;
  int x1, y1, x2, y2;  // the press and where the drag has got to
};

TEST_F(MouseTest, ABoxMidDragPutsTheSelectionAndTheLayerBackAndPlainMovesChangeNothing) {
  const auto outlineNow = [&] {
    std::vector<std::pair<LONG, LONG>> points;
    for (const POINT& p : view->Polygon().Points) points.emplace_back(p.x, p.y);
    return points;
  };
  const auto boxMidDrag = [&](const MidDrag& c) {
    view->SetMouseInteract(c.mode);
    headless::MouseDown(view, c.x1, c.y1);
    for (int i = 1; i <= 3; ++i)
      headless::MouseMove(view, c.x1 + (c.x2 - c.x1) * i / 3, c.y1 + (c.y2 - c.y1) * i / 3, {ssLeft});
    headless::ProcessMessages();
    bool boxCame = false;
    Headless().Then([&] {
      TCustomForm* box = Screen->ActiveForm();
      boxCame = box && box != form;
      if (boxCame) headless::MouseUp(box, 10, 10);
      headless::PressKey(VK_RETURN);
    });
    MessageBox(form->Handle(), "The help could not be opened.", "Quorvane", MB_OK | MB_ICONERROR);
    EXPECT_TRUE(boxCame);
    for (const TPoint p : {TPoint{150, 120}, TPoint{c.x1, c.y1}, TPoint{c.x2 + 20, c.y2 + 5}}) {
      headless::MouseMove(view, p.x, p.y);
      headless::ProcessMessages();
    }
  };
  const MidDrag cases[] = {
      {"a new rectangle", TIEMouseInteract{miSelect}, 60, 40, 100, 80},
      {"the selection moved", TIEMouseInteract{miSelect}, 25, 20, 70, 60},
      {"a corner grip", TIEMouseInteract{miSelect}, 40, 30, 90, 70},
      {"a lasso", TIEMouseInteract{miSelectLasso}, 60, 40, 100, 80},
      {"a zoom box", TIEMouseInteract{miSelectZoom}, 60, 40, 100, 80},
  };
  Drag(10, 10, 40, 30);
  for (const MidDrag& c : cases) {
    SCOPED_TRACE(c.name);
    int l, t, r, b;
    Box(l, t, r, b);
    const auto outline = outlineNow();
    const int before = changes;
    const double zoom = view->Zoom();
    boxMidDrag(c);
    int l2, t2, r2, b2;
    Box(l2, t2, r2, b2);
    EXPECT_EQ((std::vector<int>{l2, t2, r2, b2}), (std::vector<int>{l, t, r, b}));
    EXPECT_EQ(outlineNow(), outline);
    EXPECT_TRUE(view->Selected());
    EXPECT_TRUE(view->SelectionMask()->IsPointSelected(l, t));
    EXPECT_TRUE(view->SelectionMask()->IsPointSelected(r, b));
    EXPECT_FALSE(view->SelectionMask()->IsPointSelected(r + 1, b));
    EXPECT_DOUBLE_EQ(view->Zoom(), zoom);
    EXPECT_EQ(changes, before);
  }
  // A drag after it makes just its own rectangle.
  view->SetMouseInteract(TIEMouseInteract{miSelect});
  Drag(70, 20, 110, 60);
  int l, t, r, b;
  Box(l, t, r, b);
  EXPECT_EQ((std::vector<int>{l, t, r, b}), (std::vector<int>{70, 20, 109, 59}));
  // A layer being moved goes back to where it was.
  const int layer = view->AddLayer();
  TIELayer* moved = view->GetLayer(layer);
  moved->PosX = 60;
  moved->PosY = 40;
  moved->Width = moved->Height = 20;
  view->Update();
  Paint();  // the layer's place on the screen
  std::vector<int> notes;
  view->OnLayerNotify = [&](TObject*, int, int event) { notes.push_back(event); };
  boxMidDrag({"a layer moved", TIEMouseInteract{miMoveLayers}, 65, 45, 100, 80});
  EXPECT_EQ(std::count(notes.begin(), notes.end(), 3), 3) << "the drag moved the layer";
  EXPECT_EQ(moved->PosX, 60);
  EXPECT_EQ(moved->PosY, 40);
}

// While the button is held, something else changes the view (a picture of
// another size pasted by a key, a layer below the moved one removed and
// another added), and then the mouse is taken away (the window loses the
// focus). What the press kept belongs to what was there before: a selection
// of the other picture does not come back, and the layer that takes the
// moved one's place keeps its own.
TEST_F(MouseTest, WhatChangedWhileTheButtonWasHeldIsNotPutBackWhenTheMouseIsTaken) {
  struct Case {
    const char* name;
    TIEMouseInteract mode;
  };
  const Case cases[] = {{"a rectangle", TIEMouseInteract{miSelect}}, {"a zoom box", TIEMouseInteract{miSelectZoom}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShowPattern(120, 90);
    view->SetMouseInteract(TIEMouseInteract{miSelect});
    Drag(10, 10, 40, 30);
    ASSERT_TRUE(view->Selected());
    const int stack = view->SelectionStackCount();
    view->SetMouseInteract(c.mode);
    headless::MouseDown(view, 60, 40);
    headless::MouseMove(view, 80, 60, {ssLeft});
    headless::ProcessMessages();
    ShowPattern(50, 30);  // as a paste does, which drops a selection of another size
    view->Deselect();
    CancelCaptureMode();
    headless::ProcessMessages();
    EXPECT_FALSE(view->Selected());
    EXPECT_TRUE(view->Polygon().Points.empty());
    EXPECT_FALSE(view->SelectionMask()->IsPointSelected(20, 20));
    EXPECT_EQ(view->SelectionStackCount(), stack);
    headless::MouseMove(view, 30, 20);
    headless::ProcessMessages();
    EXPECT_FALSE(view->Selected());
  }

  // Layers: the moved one goes back to its press's place wherever it now is.
  ShowPattern(120, 90);
  view->Deselect();
  const auto place = [&](int index, int x, int y, int size) {
    TIELayer* l = view->GetLayer(index);
    l->PosX = x;
    l->PosY = y;
    l->Width = l->Height = size;
  };
  const int below = view->AddLayer();
  place(below, 10, 10, 20);
  const int movedIndex = view->AddLayer();
  place(movedIndex, 60, 40, 20);
  TIELayer* moved = view->GetLayer(movedIndex);
  view->Update();
  Paint();
  view->SetMouseInteract(TIEMouseInteract{miMoveLayers});
  headless::MouseDown(view, 65, 45);
  headless::MouseMove(view, 90, 70, {ssLeft});
  headless::ProcessMessages();
  ASSERT_NE(moved->PosX, 60) << "the drag moved the layer";
  view->RemoveLayer(below);
  const int added = view->AddLayer();
  place(added, 100, 5, 7);
  TIELayer* other = view->GetLayer(added);
  CancelCaptureMode();
  headless::ProcessMessages();
  EXPECT_EQ((std::vector<int>{other->PosX, other->PosY, other->Width, other->Height}),
            (std::vector<int>{100, 5, 7, 7}));
  EXPECT_EQ((std::vector<int>{moved->PosX, moved->PosY, moved->Width, moved->Height}),
            (std::vector<int>{60, 40, 20, 20}));
}

// The layer being moved is itself freed while the button is held (removed, or
// every layer cleared as a new picture does), and a layer added then is made
// where the freed one lay in memory. The press's place and size were the freed
// layer's: when the mouse is taken, the new layer keeps its own.
TEST_F(MouseTest, ALayerMadeWhereTheMovedOneWasFreedKeepsItsPlaceWhenTheMouseIsTaken) {
  struct Case {
    const char* name;
    std::function<void(int moved)> free;
  };
  const Case cases[] = {
      {"the moved layer removed", [&](int moved) { view->RemoveLayer(moved); }},
      {"every layer cleared", [&](int) { view->ClearLayers(); }},
  };
  const auto place = [&](int index, int x, int y, int size) {
    TIELayer* l = view->GetLayer(index);
    l->PosX = x;
    l->PosY = y;
    l->Width = l->Height = size;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    view->ClearLayers();
    const int below = view->AddLayer();
    place(below, 10, 10, 20);
    const int movedIndex = view->AddLayer();
    place(movedIndex, 60, 40, 20);
    view->Update();
    Paint();
    view->SetMouseInteract(TIEMouseInteract{miMoveLayers});
    headless::MouseDown(view, 65, 45);
    headless::MouseMove(view, 90, 70, {ssLeft});
    headless::ProcessMessages();
    ASSERT_NE(view->GetLayer(movedIndex)->PosX, 60) << "the drag moved the layer";
    c.free(movedIndex);
    const int added = view->AddLayer();
    place(added, 100, 5, 7);
    // (The allocator hands the freed layer's memory to the next layer made.)
    TIELayer* other = view->GetLayer(added);
    CancelCaptureMode();
    headless::ProcessMessages();
    EXPECT_EQ((std::vector<int>{other->PosX, other->PosY, other->Width, other->Height}),
              (std::vector<int>{100, 5, 7, 7}));
    view->SetMouseInteract(TIEMouseInteract{miSelect});
  }
}

// The layer being moved is freed while the button is held, or made anew (the
// picture's layer, reset when every layer is cleared, or given a read layer):
// the rest of the drag moves no other layer (the one current now was not
// pressed on), its release tells of no move, and taking the mouse puts
// nothing back.
TEST_F(MouseTest, ADragWhoseLayerIsFreedMovesNoOtherLayer) {
  // Layers as a file holds them: the picture's at the corner, movable.
  view->GetLayer(0)->Locked = false;
  TMemoryStream read;
  view->SaveLayersToStream(read, -2);
  struct Case {
    const char* name;
    TPoint press;                // the second layer above the picture, else the picture's layer
    std::function<void()> free;  // while the pressed layer is dragged
    bool cancel;                 // the drag ends by taking the mouse, else by the release
  };
  const Case cases[] = {
      {"removed, then released", Point(65, 45), [&] { view->RemoveLayer(2); }, false},
      {"removed, then the mouse taken", Point(65, 45), [&] { view->RemoveLayer(2); }, true},
      {"removed and another added, then released", Point(65, 45),
       [&] {
         view->RemoveLayer(2);
         TIELayer* added = view->GetLayer(view->AddLayer());
         added->PosX = 100;
         added->PosY = 5;
         added->Width = added->Height = 7;
       },
       false},
      {"the picture's layer cleared, then the mouse taken", Point(40, 70), [&] { view->ClearLayers(); }, true},
      {"the picture's layer read, then the mouse taken", Point(40, 70),
       [&] {
         read.SetPosition(0);
         ASSERT_TRUE(view->LoadLayersFromStream(read));
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    view->ClearLayers();
    for (const TPoint at : {Point(10, 10), Point(60, 40)}) {
      TIELayer* l = view->GetLayer(view->AddLayer());
      l->PosX = at.x;
      l->PosY = at.y;
      l->Width = l->Height = 20;
    }
    view->GetLayer(0)->Locked = false;
    view->GetLayer(0)->PosX = 30;
    view->Update();
    Paint();
    std::vector<int> notes;
    view->OnLayerNotify = [&](TObject*, int, int event) { notes.push_back(event); };
    view->SetMouseInteract(TIEMouseInteract{miMoveLayers});
    headless::MouseDown(view, c.press.x, c.press.y);
    headless::ProcessMessages();
    const int pressed = view->CurrentLayer(), pressedX = view->GetLayer(pressed)->PosX;
    headless::MouseMove(view, c.press.x + 10, c.press.y + 5, {ssLeft});
    headless::ProcessMessages();
    ASSERT_EQ(view->GetLayer(pressed)->PosX, pressedX + 10) << "the drag moved the layer";
    c.free();
    const auto places = [&] {
      std::vector<int> all;
      for (int i = 0; i < view->GetLayersCount(); ++i)
        for (int v : {view->GetLayer(i)->PosX, view->GetLayer(i)->PosY}) all.push_back(v);
      return all;
    };
    const std::vector<int> left = places();
    notes.clear();
    headless::MouseMove(view, c.press.x + 30, c.press.y + 15, {ssLeft});
    headless::ProcessMessages();
    if (c.cancel) CancelCaptureMode();
    else headless::MouseUp(view, c.press.x + 30, c.press.y + 15);
    headless::ProcessMessages();
    EXPECT_EQ(places(), left);
    EXPECT_EQ(std::count(notes.begin(), notes.end(), 1), 0) << "no move told";
    view->OnLayerNotify = nullptr;
    view->SetMouseInteract(TIEMouseInteract{miSelect});
  }
}

TEST_F(MouseTest, RotationSnapOfZeroMeansNoSnapping) {
  view->SetRotationSnap(45);
  EXPECT_DOUBLE_EQ(view->SnapRotation(50), 45);
  EXPECT_DOUBLE_EQ(view->SnapRotation(70), 90);
  view->SetRotationSnap(0);
  EXPECT_DOUBLE_EQ(view->SnapRotation(50.5), 50.5);
}

// A selection dragged to a new place shows its outline there while the button
// is held, a rectangle as much as any other shape, and none where it was.
TEST_F(MouseTest, ASelectionBeingMovedShowsItsOutlineAtEachStep) {
  struct Case {
    const char* name;
    TIEMouseInteract mode;
    int x1, y1;  // the drag that makes it, to (61, 51); an ellipse's centre is where it starts
  };
  const Case cases[] = {{"rect", TIEMouseInteract{miSelect}, 20, 20},
                        {"ellipse", TIEMouseInteract{miSelectCircle}, 40, 35}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    view->SetMouseInteract(c.mode);
    Drag(c.x1, c.y1, 61, 51);
    ASSERT_TRUE(view->Selected());
    int l, t, r, b;
    Box(l, t, r, b);
    headless::MouseDown(view, 40, 35);
    std::vector<int> outlined;  // outline pixels on the moved box's rows, each step
    for (int step = 1; step <= 2; ++step) {
      headless::MouseMove(view, 40 + 15 * step, 35 + 10 * step, {ssLeft});
      headless::ProcessMessages();
      int count = 0;
      for (int y : {t + 10 * step, b + 10 * step})
        for (int x = l + 15 * step; x <= r + 15 * step; ++x) count += Shown(x, y) == clBlack || Shown(x, y) == clWhite;
      outlined.push_back(count);
    }
    form->SaveToPng(ViewTestOutput(std::string("selection_moving_") + c.name + ".png"));
    // Where the box was and is no more: the picture.
    int left = 0;
    for (int y = t + 2; y < t + 18; ++y) left += Shown(l, y) == clBlack || Shown(l, y) == clWhite;
    headless::MouseUp(view, 70, 55);
    headless::ProcessMessages();
    for (int count : outlined) EXPECT_GT(count, 4) << "the outline shows at the moved place";
    EXPECT_EQ(left, 0) << "no outline left where the selection was";
    view->Deselect();
  }
}

TEST_F(MouseTest, OutlineDashesMoveWithEachTick) {
  // While the rectangle is dragged its sides are dashes of four and four.
  headless::MouseDown(view, 20, 20);
  headless::ProcessMessages();
  headless::MouseMove(view, 60, 50);
  headless::ProcessMessages();
  EXPECT_EQ(Shown(20, 20), clBlack);
  EXPECT_EQ(Shown(23, 20), clBlack);
  EXPECT_EQ(Shown(24, 20), clWhite);
  EXPECT_EQ(Shown(27, 20), clWhite);
  EXPECT_EQ(Shown(28, 20), clBlack);
  headless::MouseUp(view, 60, 50);
  headless::ProcessMessages();
  // Done, the mask's outline is shown, and each 210 ms tick moves it on.
  EXPECT_TRUE(view->OutlineTimerEnabled());
  auto edge = [&] {
    std::vector<TColor> row;
    for (int x = 22; x < 50; ++x) row.push_back(Shown(x, 20));
    return row;
  };
  const std::vector<TColor> before = edge();
  EXPECT_EQ(std::count(before.begin(), before.begin() + 8, clBlack), 4);
  Headless().Then([] {});
  Headless().AdvanceClock(210);
  headless::ProcessMessages();
  EXPECT_NE(edge(), before);
}

}  // namespace
