// The text and measure painters: positions from their formulas, ruler ticks
// thinned where they would crowd, curve texts that cannot divide by zero.
#include <cmath>

#include "platform/graphics/gdi.h"
#include "platform/graphics/graphics_bitmap.h"
#include "vect_test_support.h"

namespace {


// Left, top, right, bottom (inclusive) of the pixels that are not white; right < left when none.
TRect Ink(TBitmap& b) {
  TRect r{b.GetWidth(), b.GetHeight(), -1, -1};
  for (int y = 0; y < b.GetHeight(); ++y) {
    const auto* row = static_cast<const uint8_t*>(b.ScanLine(y));
    for (int x = 0; x < b.GetWidth(); ++x)
      if (row[3 * x] < 200 || row[3 * x + 1] < 200 || row[3 * x + 2] < 200) {
        r.left = std::min(r.left, x);
        r.top = std::min(r.top, y);
        r.right = std::max(r.right, x);
        r.bottom = std::max(r.bottom, y);
      }
  }
  return r;
}

int DarkPixels(TBitmap& b, TRect area = TRect{0, 0, 1 << 30, 1 << 30}) {
  int n = 0;
  for (int y = std::max(0, int(area.top)); y < std::min(b.GetHeight(), int(area.bottom)); ++y) {
    const auto* row = static_cast<const uint8_t*>(b.ScanLine(y));
    for (int x = std::max(0, int(area.left)); x < std::min(b.GetWidth(), int(area.right)); ++x) n += row[3 * x + 1] < 128;
  }
  return n;
}

TEST_F(VectTest, ACentredTextSitsInTheMiddleOfItsBox) {
  auto text = Obj(ievkText, 20, 10, 219, 69);
  text->Text = "Middle";
  text->Font = std::make_unique<LOGFONTA>(Font("Liberation Sans", -30));
  text->TextAlign = 2;
  text->PenStyle = psClear;
  const int id = Add(*text);
  auto b = WhiteDib(240, 80);
  vect->DrawObjectsToBitmap(true, *b, nullptr, -1, id, false);
  const TRect ink = Ink(*b);
  ASSERT_GT(ink.right, ink.left);
  // Horizontally the ink is centred on the box within the glyphs' side bearings.
  EXPECT_NEAR((ink.left + ink.right) / 2.0, (20 + 219) / 2.0, 3);
  EXPECT_GT(ink.top, 10);
  EXPECT_LT(ink.bottom, 69);
}

TEST_F(VectTest, AnAutoSizedTurnedTextTakesTheTurnedExtent) {
  auto text = Obj(ievkText, 10, 10, 12, 12);
  text->Text = "Turned";
  text->Font = std::make_unique<LOGFONTA>(Font("Liberation Sans", -20, 900));
  text->TextAutoSize = true;
  text->PenStyle = psClear;
  const int id = Add(*text);
  auto b = WhiteDib(100, 150);
  vect->DrawObjectsToBitmap(true, *b, nullptr, -1, id, false);
  const TRect& d = vect->GetObjectRec(id)->DrawnRect;
  // th wide and tw high
  EXPECT_LT(d.right - d.left, 30);
  EXPECT_GT(d.bottom - d.top, 50);
}

TEST_F(VectTest, RulerTicksThinWhereTheyWouldCrowd) {
  // A pixel ruler ticks every tenth of a pixel: thinned, it does not become a band.
  auto ruler = Obj(ievkRuler, 10, 40, 190, 40);
  ruler->RulerType = 0;
  ruler->RulerUnit = ieuPIXELS;
  ruler->Font = std::make_unique<LOGFONTA>(Font("Liberation Sans", 8));
  const int id = Add(*ruler);
  auto b = WhiteDib(200, 80);
  vect->DrawObjectsToBitmap(true, *b, nullptr, -1, id, false);
  int ticksOnRow = 0;
  const auto* row = static_cast<const uint8_t*>(b->ScanLine(40 - 5));
  for (int x = 0; x < 200; ++x) ticksOnRow += row[3 * x + 1] < 128;
  EXPECT_GT(ticksOnRow, 5);
  EXPECT_LT(ticksOnRow, 60);
  // Nanometres at 300 dpi would be 10^9 ticks: the drawing ends, with some ticks.
  vect->GetObjectRec(id)->RulerUnit = ieuNANOMETERS;
  auto c = WhiteDib(200, 80);
  vect->DrawObjectsToBitmap(true, *c, nullptr, -1, id, false);
  EXPECT_GT(DarkPixels(*c), 180);
}

TEST_F(VectTest, ARulerShowsItsMeasureAndTheHandlerMayChangeIt) {
  auto ruler = Obj(ievkRuler, 10, 40, 190, 40);
  ruler->RulerType = 2;
  ruler->Font = std::make_unique<LOGFONTA>(Font("Liberation Sans", 10));
  const int id = Add(*ruler);
  std::string shown;
  double value = 0;
  vect->OnPresentMeasure = [&](TObject*, std::string& text, double v, int type) {
    EXPECT_EQ(type, 1);
    shown = text;
    value = v;
    text.clear();
  };
  auto b = WhiteDib(200, 80);
  vect->DrawObjectsToBitmap(true, *b, nullptr, -1, id, false);
  EXPECT_EQ(shown, "180.00 pixels");
  EXPECT_DOUBLE_EQ(value, 180);
  // No text: only the line and its end bars.
  const TRect ink = Ink(*b);
  EXPECT_LE(ink.bottom, 40 + 9);
}

TEST_F(VectTest, ACurveTextShorterThanItsCharactersStillDraws) {
  auto text = Obj(ievkText, 10, 10, 11, 11);
  text->Text = "a long text on a tiny curve";
  text->Font = std::make_unique<LOGFONTA>(Font("Liberation Sans", -12));
  text->CurvePoints = {{0, 0}, {0, 0}, {1, 1}, {1, 1}};
  text->PenStyle = psClear;
  const int id = Add(*text);
  auto b = WhiteDib(60, 60);
  vect->DrawObjectsToBitmap(true, *b, nullptr, -1, id, false);
  // The curve is about 1.4 pixels long: its first character fits, at its
  // start (10, 10), and what shows lies inside what the drawing claims.
  const TRect ink = Ink(*b);
  ASSERT_GT(ink.right, ink.left);
  const TRect& drawn = vect->GetObjectRec(id)->DrawnRect;
  EXPECT_GE(ink.left, drawn.left);
  EXPECT_GE(ink.top, drawn.top);
  EXPECT_LE(ink.right, drawn.right);
  EXPECT_LE(ink.bottom, drawn.bottom);
  EXPECT_LE(ink.right - ink.left, 12);  // one glyph of a 12-pixel font, not the text
  EXPECT_LE(ink.top, 10);
  EXPECT_GE(ink.right, 10);
  // A curve along a line lays the characters out along it.
  vect->GetObjectRec(id)->X2 = 50;
  vect->GetObjectRec(id)->Y2 = 10;
  vect->GetObjectRec(id)->Text = "abc";
  vect->GetObjectRec(id)->CurvePoints = {{0, 0.5}, {1, 0.5}};
  auto c = WhiteDib(60, 60);
  vect->DrawObjectsToBitmap(true, *c, nullptr, -1, id, false);
  EXPECT_GT(Ink(*c).right - Ink(*c).left, 15);
}

TEST_F(VectTest, ALabelAtTheSecondPointHangsBeyondIt) {
  auto label = Obj(ievkLineLabel, 10, 10, 60, 40);
  label->Text = "L";
  label->Font = std::make_unique<LOGFONTA>(Font("Liberation Sans", -14));
  label->LabelPosition = 1;
  const int id = Add(*label);
  auto b = WhiteDib(120, 80);
  vect->DrawObjectsToBitmap(true, *b, nullptr, -1, id, false);
  const TRect& r = vect->GetObjectRec(id)->LabelRect;
  EXPECT_EQ(r.left, 60);
  EXPECT_EQ(r.top, 40);
  vect->GetObjectRec(id)->LabelPosition = 0;
  vect->DrawObjectsToBitmap(true, *b, nullptr, -1, id, false);
  const TRect& s = vect->GetObjectRec(id)->LabelRect;
  EXPECT_EQ(s.right, 10);
  EXPECT_EQ(s.bottom, 10);
}

TEST_F(VectTest, AnAngleWithTwoPointsDrawsOneLine) {
  auto angle = Obj(ievkAngle, 0, 0, 0, 0);
  angle->AnglePoints[0] = TPoint{10, 50};
  angle->AnglePoints[1] = TPoint{50, 10};
  angle->AnglePoints[2] = TPoint{UnsetPoint, 0};
  const int id = Add(*angle);
  auto b = WhiteDib(80, 80);
  vect->DrawObjectsToBitmap(true, *b, nullptr, -1, id, false);
  const TRect ink = Ink(*b);
  EXPECT_GE(ink.left, 9);
  EXPECT_LE(ink.right, 51);
  EXPECT_LE(ink.bottom, 51);
}

// A measured ruler writes its text from its first point (type 1) or so that
// it ends at its second (type 3).
TEST_F(VectTest, RulerTypesOneAndThreePlaceTheirTextAtEitherEnd) {
  for (int type : {1, 3}) {
    SCOPED_TRACE(type);
    auto ruler = Obj(ievkRuler, 10, 40, 190, 40);
    ruler->RulerType = type;
    ruler->Font = std::make_unique<LOGFONTA>(Font("Liberation Sans", 10));
    const int id = Add(*ruler);
    auto b = WhiteDib(200, 80);
    vect->DrawObjectsToBitmap(true, *b, nullptr, -1, id, false);
    const int nearFirst = DarkPixels(*b, TRect{14, 42, 80, 70}), nearSecond = DarkPixels(*b, TRect{120, 42, 186, 70});
    EXPECT_GT(type == 1 ? nearFirst : nearSecond, 20);
    EXPECT_EQ(type == 1 ? nearSecond : nearFirst, 0);
    vect->RemoveAllObjects();
  }
}

// A graduated ruler whose tenth of a unit spans 10 pixels numbers every
// hundredth pixel above its long ticks, and nothing between.
TEST_F(VectTest, AGraduatedRulerNumbersItsLongTicks) {
  vect->SetDpiX(254);
  vect->SetDpiY(254);
  auto ruler = Obj(ievkRuler, 10, 100, 310, 100);
  ruler->RulerType = 0;
  ruler->RulerUnit = ieuCENTIMETERS;  // at 254 dpi a pixel is 0.01 cm
  ruler->Font = std::make_unique<LOGFONTA>(Font("Liberation Sans", 10));
  const int id = Add(*ruler);
  auto b = WhiteDib(340, 140);
  vect->DrawObjectsToBitmap(true, *b, nullptr, -1, id, false);
  for (int at : {110, 210}) EXPECT_GT(DarkPixels(*b, TRect{at - 10, 70, at + 10, 87}), 5) << at;
  for (int at : {60, 160, 260}) EXPECT_EQ(DarkPixels(*b, TRect{at - 10, 70, at + 10, 87}), 0) << at;
}

// A graduated ruler ticks every tenth of its unit across the line: long ticks
// of 12 pixels each way at whole units, 8 at halves, 6 between; nothing
// between two ticks but the line.
TEST_F(VectTest, DrawRulerTicksEveryTenthOfTheUnitLongAtUnitsMediumAtHalves) {
  vect->SetDpiX(254);
  vect->SetDpiY(254);
  auto ruler = Obj(ievkRuler, 10, 100, 310, 100);
  ruler->RulerType = 0;
  ruler->RulerUnit = ieuCENTIMETERS;  // at 254 dpi a tenth of a centimetre spans 10 pixels
  ruler->Font = std::make_unique<LOGFONTA>(Font("Liberation Sans", 10));
  const int id = Add(*ruler);
  auto b = WhiteDib(340, 140);
  vect->DrawObjectsToBitmap(true, *b, nullptr, -1, id, false);
  // The first and last dark row of a column within rows from..to-1; -1 none.
  auto dark = [&](int x, int from, int to, bool last) {
    int found = -1;
    for (int y = from; y < to; ++y)
      if ((static_cast<const uint8_t*>(b->ScanLine(y))[3 * x + 1] < 128) && (found < 0 || last)) found = y;
    return found;
  };
  for (int i = 0; i <= 30; ++i) {
    SCOPED_TRACE(i);
    const int x = 10 + 10 * i, k = i % 10 == 0 ? 12 : i % 5 == 0 ? 8 : 6;
    // The tick runs from 100 - k to 100 + k, both ends drawn; numbers
    // stand over the long ticks, so only their lower half is looked at.
    EXPECT_EQ(dark(x, 101, 140, true), 100 + k);
    if (k != 12) {
      EXPECT_EQ(dark(x, 60, 100, false), 100 - k);
    }
    if (i < 30) {
      EXPECT_EQ(dark(x + 5, 101, 140, true), -1);
    }
  }
  EXPECT_EQ(dark(320, 0, 140, false), -1) << "nothing past the ruler's end";
}

// A whole angle: its degrees written from the vertex down and to the right,
// an arc of a quarter of the shorter arm around the vertex, counter-clockwise
// from the first arm to the second (here the quarter between them).
TEST_F(VectTest, AnAngleWritesItsDegreesAndDrawsItsArc) {
  auto angle = Obj(ievkAngle, 0, 0, 0, 0);
  angle->AnglePoints[0] = TPoint{100, 20};
  angle->AnglePoints[1] = TPoint{100, 100};
  angle->AnglePoints[2] = TPoint{20, 100};
  angle->Font = std::make_unique<LOGFONTA>(Font("Liberation Sans", 10));
  const int id = Add(*angle);
  auto b = WhiteDib(180, 140);
  vect->DrawObjectsToBitmap(true, *b, nullptr, -1, id, false);
  EXPECT_GT(DarkPixels(*b, TRect{102, 102, 180, 130}), 20) << "the text";
  // The arc, radius 20, in the quarter between the arms: near (86, 86), not
  // farther out nor on the far side of the vertex.
  EXPECT_GT(DarkPixels(*b, TRect{80, 80, 96, 96}), 3) << "the arc";
  EXPECT_EQ(DarkPixels(*b, TRect{40, 40, 76, 76}), 0);
  EXPECT_EQ(DarkPixels(*b, TRect{104, 60, 180, 96}), 0);
}

}  // namespace
