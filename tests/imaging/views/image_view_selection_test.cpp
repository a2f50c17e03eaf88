// The view's selection: rectangles and their edge cases, the mask behind them,
// moving, the selection stream and stack, and copying the selected area.
#include <cstring>
#include <functional>
#include <vector>

#include "imaging/core/ie_mask.h"
#include "platform/rtl/rounding.h"
#include "platform/rtl/streams.h"
#include "view_test_support.h"

namespace {

// Fixture whose 100 x 80 pattern picture is shown in a 200 x 150 view; with the bitmap as
// selection base, every coordinate passed to Select is a picture pixel, which is why clamped boxes
// end at 99,79.
class SelectionTest : public ViewTest {
protected:
  void SetUp() override {
    ViewTest::SetUp();
    MakeView(200, 150);
    view->SetCenter(false);
    ShowPattern(100, 80);
    view->SetSelectionBase(iesbBitmap);
  }
  // SelectedRect reports right and bottom inclusive, so Select(10,10,50,40) is expected back as
  // 10,10,49,39.
  void ExpectBox(int l, int t, int r, int b) {
    int left = 0, top = 0, right = 0, bottom = 0;
    view->SelectedRect(left, top, right, bottom);
    EXPECT_EQ(left, l);
    EXPECT_EQ(top, t);
    EXPECT_EQ(right, r);
    EXPECT_EQ(bottom, b);
  }
  // Copies out the bytes SaveSelectionToStream writes, so a selection can be compared byte for
  // byte before and after an operation.
  std::vector<uint8_t> Saved() {
    TMemoryStream s;
    view->SaveSelectionToStream(s);
    std::vector<uint8_t> bytes(size_t(s.Size()));
    std::memcpy(bytes.data(), s.Memory(), bytes.size());
    return bytes;
  }
};

TEST_F(SelectionTest, RectanglesAreOrderedClampedAndRightBottomExclusive) {
  view->Select(10, 10, 10, 50);  // no width: nothing
  EXPECT_FALSE(view->Selected());
  // Corners given in reverse are sorted: (50,40)-(10,10) gives left 10, top 10, and the exclusive
  // 50,40 become the inclusive 49,39.
  view->Select(50, 40, 10, 10);
  EXPECT_TRUE(view->Selected());
  ExpectBox(10, 10, 49, 39);
  EXPECT_TRUE(view->SelectionMask()->IsPointSelected(49, 39));
  EXPECT_FALSE(view->SelectionMask()->IsPointSelected(50, 39));
  // Both corners lie outside the picture; -20..500 and -5..500 clamp to 0..99 and 0..79.
  view->Select(-20, -5, 500, 500);  // past the picture: clamped to it
  ExpectBox(0, 0, 99, 79);
  view->Deselect();
  EXPECT_FALSE(view->Selected());
  EXPECT_TRUE(view->SelectionMask()->IsEmpty());
}

TEST_F(SelectionTest, ARatioGivesTheHeightEvenFromAFlatDrag) {
  view->SetSelectionAspectRatio(0.5);
  // The drag from (0,0) to (100,0) has no height, yet the ratio 0.5 makes it 50 rows tall: 0..49.
  ASSERT_TRUE(view->SelectRect(0, 0, 100, 0, 0, false, false));
  view->EndSelect();
  ExpectBox(0, 0, 99, 49);
  // Constrained without a ratio: a square.
  view->SetSelectionAspectRatio(-1);
  // A 30-pixel drag from x 5 to 35, constrained without a ratio, becomes 30 tall as well: 5..34
  // both ways.
  ASSERT_TRUE(view->SelectRect(5, 5, 35, 5, 0, true, false));
  view->EndSelect();
  ExpectBox(5, 5, 34, 34);
  // A ratio that runs past the bottom shortens the width to match.
  view->SetSelectionAspectRatio(2);
  // With ratio 2 the height wins: the bottom clamps to 79, and the expected width is the rounded
  // half of 59, checked as r + 1.
  ASSERT_TRUE(view->SelectRect(0, 20, 50, 21, 0, false, false));
  view->EndSelect();
  int l, t, r, b;
  view->SelectedRect(l, t, r, b);
  EXPECT_EQ(b, 79);
  EXPECT_EQ(r + 1, int(Round((80 - 20 - 1 + 0 * 2) / 2.0)));
}

// A corner pulled past the picture's edge, the other corner anchored: the
// rectangle shrinks about the anchor, on its ratio, until it fits 100 x 80.
TEST(ClipAspectRect, PullsTheMovingCornerInOnTheRatio) {
  // Each case holds the anchor, the moving corner, the ratio, and where that corner must end up.
  const struct {
    int ax, ay, x, y;
    double q;
    int wantX, wantY;
  } cases[] = {
      {10, 10, 150, 30, 2, 100, 55},    // past the right edge
      {50, 40, -30, 0, 2, 0, 15},       // past the left edge, going up
      {10, 10, 60, 200, 0.5, 45, 80},   // past the bottom
      {90, 70, -50, -100, 1, 20, 0},    // past two edges: the nearer one decides
      {20, 20, 40, 30, 2, 40, 30},      // inside: left alone
      {0, 0, 120, 100, 0, 120, 100},    // no ratio: left to the clamping
  };
  // Corners are copied because ClipAspectRect moves them in place; in the first case x is pulled
  // from 150 to 100, a width of 90 from the anchor at 10, so on ratio 2 the height is 45 and y
  // becomes 10 + 45 = 55.
  for (const auto& c : cases) {
    int x = c.x, y = c.y;
    // 100 and 80 are the bounds the corner must fit within.
    ClipAspectRect(c.ax, c.ay, x, y, c.q, 100, 80);
    EXPECT_EQ(x, c.wantX) << c.ax << "," << c.ay << " " << c.x << "," << c.y;
    EXPECT_EQ(y, c.wantY) << c.ax << "," << c.ay << " " << c.x << "," << c.y;
  }
}

// A second Select whose last argument is 1 keeps the first rectangle, and the point (30,30)
// between the two stays unselected.
TEST_F(SelectionTest, SecondRectangleIsAddedAsASubPolygon) {
  view->Select(0, 0, 10, 10, 0);
  view->Select(50, 50, 60, 60, 1);
  EXPECT_EQ(view->Polygon().Count(), 9);  // two rectangles and the break between them
  EXPECT_TRUE(view->SelectionMask()->IsPointSelected(5, 5));
  EXPECT_TRUE(view->SelectionMask()->IsPointSelected(55, 55));
  EXPECT_FALSE(view->SelectionMask()->IsPointSelected(30, 30));
}

// At zoom 200 with no scroll offset, client coordinates halve: 20..60 and 20..40 become picture
// 10..30 and 10..20, reported inclusive as 29 and 19.
TEST_F(SelectionTest, ClientAreaCoordinatesGoThroughTheZoom) {
  view->SetSelectionBase(iesbClientArea);
  view->SetZoom(200);
  view->SetViewXY(0, 0);
  view->Select(20, 20, 60, 40);
  ExpectBox(10, 10, 29, 19);
}

// SaveSelection pushes onto the stack and RestoreSelection pops it, so the count falls back to 0
// and a second restore finds nothing.
TEST_F(SelectionTest, SaveDeselectRestoreGivesTheSelectionBack) {
  view->Select(10, 20, 40, 60);
  const std::vector<uint8_t> before = Saved();
  view->SaveSelection();
  view->Deselect();
  EXPECT_TRUE(view->RestoreSelection(true, 1));
  EXPECT_EQ(view->SelectionStackCount(), 0);
  EXPECT_TRUE(view->Selected());
  ExpectBox(10, 20, 39, 59);
  EXPECT_EQ(Saved(), before);
  EXPECT_FALSE(view->RestoreSelection(true, 1));  // an empty stack: nothing
}

// The 30 x 30 box at 70..99, 50..79 no longer fits the 80 x 70 picture; it is shifted 20 left and
// 10 up, and the mask takes the new width.
TEST_F(SelectionTest, RestoringIntoAShrunkPictureMovesTheSelectionInside) {
  view->Select(70, 50, 100, 80);  // touches the right and bottom edges
  view->SaveSelection();
  view->GetIEBitmap()->Allocate(80, 70, ie24RGB);
  view->Update();
  EXPECT_TRUE(view->RestoreSelection(true, 1));
  EXPECT_TRUE(view->Selected());
  EXPECT_EQ(view->SelectionMask()->Width(), 80);
  ExpectBox(50, 40, 79, 69);  // the same 30 x 30 area, moved left and up
}

TEST_F(SelectionTest, StreamOfAMaskOfDepthEightRoundTrips) {
  view->Select(3, 4, 20, 30);
  TMemoryStream s;
  view->SaveSelectionToStream(s);
  view->Deselect();
  // Rewound so the load reads from the first byte; afterwards Position equal to Size shows it
  // consumed exactly what was written.
  s.SetPosition(0);
  EXPECT_TRUE(view->LoadSelectionFromStream(s, 1));
  EXPECT_EQ(s.Position(), s.Size());
  ExpectBox(3, 4, 19, 29);
}

// Each case spoils a good stream; none may change the selection or read beyond it.
struct HostileCase {
  // Names the case in failure messages; spoil edits a copy of the good bytes.
  const char* what;
  std::function<void(std::vector<uint8_t>&)> spoil;
};

// Writes the four bytes of v in host order at offset at; the vector must already hold at + 4
// bytes.
void Put32(std::vector<uint8_t>& b, size_t at, int32_t v) { std::memcpy(b.data() + at, &v, 4); }

TEST_F(SelectionTest, HostileStreamsChangeNothing) {
  view->Select(10, 10, 30, 30);
  TMemoryStream good;
  view->SaveSelectionToStream(good);
  std::vector<uint8_t> base(size_t(good.Size()));
  std::memcpy(base.data(), good.Memory(), base.size());
  // Width sits at 0, height at 4 and the point count at 8; the rectangle's 4 points of 8 bytes
  // follow from 12, and depthAt is the field the cases treat as the mask depth.
  const size_t afterPoints = 12 + 4 * 8;
  const size_t depthAt = afterPoints + 16 + 1 + 8;
  const HostileCase cases[] = {
      {"empty", [](std::vector<uint8_t>& b) { b.clear(); }},
      {"cut in the header", [](std::vector<uint8_t>& b) { b.resize(7); }},
      {"negative width", [](std::vector<uint8_t>& b) { Put32(b, 0, -1); }},
      {"huge height", [](std::vector<uint8_t>& b) { Put32(b, 4, 0x7FFFFFFF); }},
      {"huge width", [](std::vector<uint8_t>& b) { Put32(b, 0, 0x7FFFFFF0); }},
      {"negative point count", [](std::vector<uint8_t>& b) { Put32(b, 8, -4); }},
      {"point count past the end", [](std::vector<uint8_t>& b) { Put32(b, 8, 0x10000000); }},
      {"depth 4", [&](std::vector<uint8_t>& b) { Put32(b, depthAt, 4); }},
      {"depth 32", [&](std::vector<uint8_t>& b) { Put32(b, depthAt, 32); }},
      {"mask bits cut short", [](std::vector<uint8_t>& b) { b.resize(b.size() - 3); }},
      {"cut before the flags", [&](std::vector<uint8_t>& b) { b.resize(afterPoints + 5); }},
  };
  // Every case must leave these bytes, the stream position 0 and the selection itself as they
  // were.
  const std::vector<uint8_t> before = Saved();
  for (const HostileCase& c : cases) {
    std::vector<uint8_t> bytes = base;
    c.spoil(bytes);
    TMemoryStream s;
    // Nothing is written for the empty case, leaving a stream of length zero.
    if (!bytes.empty()) s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    s.SetPosition(0);
    EXPECT_FALSE(view->LoadSelectionFromStream(s, 1)) << c.what;
    EXPECT_EQ(s.Position(), 0) << c.what;
    EXPECT_EQ(Saved(), before) << c.what;
    EXPECT_TRUE(view->Selected()) << c.what;
  }
}

TEST_F(SelectionTest, PointsBeyondTheStoredPlaneAreClamped) {
  view->Select(10, 10, 30, 30);
  std::vector<uint8_t> bytes = Saved();
  // An x far past the picture, at offset 12, must be clamped on load.
  Put32(bytes, 12, 2000000000);  // x of the first point
  TMemoryStream s;
  s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  s.SetPosition(0);
  ASSERT_TRUE(view->LoadSelectionFromStream(s, 1));
  // 100 is allowed because right edges are exclusive.
  for (const POINT& p : view->Polygon().Points) EXPECT_LE(p.x, 100);
  Paint();  // and drawing its outline takes no time
}

TEST_F(SelectionTest, CopyWithFillTakesTheBoxOnBackground) {
  view->SetBackground(0x0000FF);
  view->SetSelectionBase(iesbBitmap);
  view->Select(5, 6, 15, 12);
  TIEBitmap out;
  // The copy is 10 x 6, and its pixel (0,0) comes from picture pixel (5,6), its (9,5) from
  // (14,11).
  view->CopySelectionToIEBitmap(out, true);
  ASSERT_EQ(out.Width(), 10);
  ASSERT_EQ(out.Height(), 6);
  EXPECT_EQ(ColorOf(out.GetPixelRGB(0, 0)), ColorOf(PatternPixel(5, 6)));
  EXPECT_EQ(ColorOf(out.GetPixelRGB(9, 5)), ColorOf(PatternPixel(14, 11)));
  TBitmap framework;
  view->CopySelectionToBitmap(framework);
  EXPECT_EQ(framework.GetWidth(), 10);
  EXPECT_EQ(framework.Canvas()->Pixels(9, 5), ColorOf(PatternPixel(14, 11)));
}

TEST_F(SelectionTest, MovingARectangleKeepsItInsideThePicture) {
  view->Select(10, 10, 30, 20);
  // A move of 500 stops at the edge: the 20-wide box ends at 99, so its left is 80; the next move
  // of -5,-3 gives 75,7 to 94,16.
  view->MoveSelectionAndEnd(500, 0);
  ExpectBox(80, 10, 99, 19);
  view->MoveSelectionAndEnd(-5, -3);
  ExpectBox(75, 7, 94, 16);
}

TEST_F(SelectionTest, MagicWandOutsideThePictureChangesNothing) {
  view->Select(10, 10, 30, 20);
  const std::vector<uint8_t> before = Saved();
  // x -1 and 100 both lie outside 0..99.
  view->MagicWand(-1, 5, false);
  view->MagicWand(100, 5, false);
  EXPECT_EQ(Saved(), before);
}

TEST_F(SelectionTest, MagicWandSelectsTheRegionOfTheSeed) {
  TIEBitmap& b = *view->GetIEBitmap();
  b.Fill(0xFFFFFF);
  b.FillRect(20, 10, 39, 29, 0x0000FF);  // a red square 20 x 20
  view->Update();
  // Every mode must select exactly the red square around the seed (25,15).
  for (int mode : {0, 1, 2}) {
    view->SetMagicWandMode(mode);
    view->MagicWand(25, 15, false);
    EXPECT_TRUE(view->Selected()) << mode;
    ExpectBox(20, 10, 39, 29);
  }
}

TEST_F(SelectionTest, OutlineTimerIntervalFollowsSlowDrawing) {
  EXPECT_EQ(view->OutlineTimerInterval(), 210);
  // A short draw time leaves the interval at 210; a draw time of 100 raises it to 500.
  view->NoteOutlineDrawTime(10);
  EXPECT_EQ(view->OutlineTimerInterval(), 210);
  view->NoteOutlineDrawTime(100);
  EXPECT_EQ(view->OutlineTimerInterval(), 500);
}

}  // namespace
