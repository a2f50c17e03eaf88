// Drawn objects held to outside tools: the anti-aliased figures to what
// ImageMagick's "convert -draw" draws for the same geometry, and the painters
// of texts, line labels and rulers to where the glyph sizes Pillow's ImageFont
// gives (FreeType, the same font file) put their text.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "platform/graphics/graphics_bitmap.h"
#include "support/test_support.h"
#include "vect_test_support.h"

namespace {

// ---- figures against ImageMagick ----

// The green level of every pixel of the object drawn white on black.
std::vector<uint8_t> OurFigure(TImageLibVect& v, int id, int size) {
  TBitmap b;
  b.SetPixelFormat(pf24bit);
  b.SetSize(size, size);
  b.Canvas()->Brush()->SetColor(clBlack);
  b.Canvas()->FillRect(TRect{0, 0, size, size});
  v.DrawObjectsToBitmap(true, b, nullptr, -1, id, true);
  std::vector<uint8_t> grey(size_t(size) * size);
  for (int y = 0; y < size; ++y) {
    const auto* row = static_cast<const uint8_t*>(b.ScanLine(y));
    for (int x = 0; x < size; ++x) grey[size_t(y) * size + x] = row[3 * x + 1];
  }
  return grey;
}

// ImageMagick's drawing of the primitive, white on black, as grey levels.
std::vector<uint8_t> MagickFigure(const std::string& draw, int size) {
  std::string out;
  const std::string dim = std::to_string(size) + "x" + std::to_string(size);
  EXPECT_EQ(qvtest::RunCommand("convert -size " + dim + " xc:black " + draw + " -depth 8 gray:-", &out), 0) << draw;
  return std::vector<uint8_t>(out.begin(), out.end());
}

std::string Num(double v) {
  char s[32];
  std::snprintf(s, sizeof s, "%.2f", v);
  return s;
}

struct TFigureCase {
  std::string name;
  std::unique_ptr<TIEVObject> object;
  std::string draw;  // convert's options drawing the same
};

// The figures at a zoom: coordinates and pen widths multiplied. ImageMagick's
// coordinates name pixel centres, as an object's corners do: a box's pen is
// centred on its corner pixels, an ellipse runs through the middle of its box's
// edge pixels, lines and polylines join the centres of their points' pixels.
std::vector<TFigureCase> Figures(double zoom) {
  auto z = [&](double c) { return int(std::lround(c * zoom)); };
  auto w = [&](int c) { return int(c * zoom + 0.5); };
  auto stroke = [&](int width, bool fill) {
    return std::string(" -stroke white -strokewidth ") + std::to_string(width) + (fill ? " -fill white" : " -fill none");
  };
  std::vector<TFigureCase> figs;
  for (int pen : {1, 3, 8}) {
    auto line = VectObject(ievkLine, z(10), z(60), z(90), z(15));
    line->PenWidth = w(pen);
    const std::string draw = stroke(w(pen), false) + " -draw 'line " + std::to_string(z(10)) + "," +
                             std::to_string(z(60)) + " " + std::to_string(z(90)) + "," + std::to_string(z(15)) + "'";
    figs.push_back({"line" + std::to_string(pen), std::move(line), draw});
  }
  {
    const int x1 = z(10), y1 = z(10), x2 = z(90) - 1, y2 = z(70) - 1;
    auto box = VectObject(ievkBox, x1, y1, x2, y2);
    box->PenWidth = w(3);
    box->BrushStyle = bsSolid;
    figs.push_back({"box", std::move(box),
                    stroke(w(3), true) + " -draw 'rectangle " + std::to_string(x1) + "," + std::to_string(y1) + " " +
                        std::to_string(x2) + "," + std::to_string(y2) + "'"});
  }
  {
    const int x1 = z(10), y1 = z(10), x2 = z(90) - 1, y2 = z(70) - 1;
    auto ellipse = VectObject(ievkEllipse, x1, y1, x2, y2);
    ellipse->PenWidth = w(2);
    figs.push_back({"ellipse", std::move(ellipse),
                    stroke(w(2), false) + " -draw 'ellipse " + Num((x1 + x2) / 2.0) + "," + Num((y1 + y2) / 2.0) + " " +
                        Num((x2 - x1) / 2.0) + "," + Num((y2 - y1) / 2.0) + " 0,360'"});
  }
  for (bool closed : {false, true}) {
    const std::vector<TPoint> pts = closed ? std::vector<TPoint>{{z(50), z(8)}, {z(92), z(90)}, {z(8), z(90)}}
                                           : std::vector<TPoint>{{z(8), z(20)}, {z(40), z(85)}, {z(60), z(30)}, {z(92), z(70)}};
    auto poly = VectObject(ievkPolyline, 0, 0, 0, 0);
    poly->PenWidth = w(2);
    poly->Closed = closed;
    poly->BrushStyle = closed ? bsSolid : bsClear;
    poly->Points = pts;
    TRect box{pts[0].x, pts[0].y, pts[0].x, pts[0].y};
    std::string coords;
    for (const TPoint& p : pts) {
      box = TRect{std::min(box.left, p.x), std::min(box.top, p.y), std::max(box.right, p.x), std::max(box.bottom, p.y)};
      coords += std::string(coords.empty() || closed ? " " : " L ") + std::to_string(p.x) + "," + std::to_string(p.y);
    }
    poly->X1 = box.left;
    poly->Y1 = box.top;
    poly->X2 = box.right;
    poly->Y2 = box.bottom;
    poly->PointsBase = box;
    // A path, not ImageMagick's polyline, which draws a closing stroke of its own.
    figs.push_back({closed ? "polygon" : "polyline", std::move(poly),
                    stroke(w(2), closed) + " -draw \"stroke-linejoin round " +
                        (closed ? "polygon" + coords : "path 'M" + coords + "'") + "\""});
  }
  return figs;
}

// Anti-aliased edges differ in their levels, not in where they lie.
// ImageMagick's strokes come out up to half a pixel wider on each side (its
// coverage of an edge pixel is rounded up), so the covered areas agree within
// 0.6 of a pixel per edge pixel; and hardly a pixel (one in a hundred edge
// pixels) is three-quarters covered in one picture and under a quarter in the
// other, which a figure half a pixel off would give along a whole side.
void CompareWithMagick(TImageLibVect& v, double zoom) {
  const int size = int(100 * zoom);
  for (TFigureCase& f : Figures(zoom)) {
    SCOPED_TRACE(f.name + " at " + std::to_string(int(zoom * 100)) + " %");
    f.object->PenColor = clWhite;
    f.object->BrushColor = clWhite;
    const int id = v.AddObjectRec(*f.object);
    const std::vector<uint8_t> ours = OurFigure(v, id, size), theirs = MagickFigure(f.draw, size);
    ASSERT_EQ(theirs.size(), ours.size());
    double areaOurs = 0, areaTheirs = 0;
    int edge = 0, apart = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
      edge += (ours[i] > 5 && ours[i] < 250) || (theirs[i] > 5 && theirs[i] < 250);
      areaOurs += ours[i] / 255.0;
      areaTheirs += theirs[i] / 255.0;
      apart += (ours[i] >= 192 && theirs[i] < 64) || (theirs[i] >= 192 && ours[i] < 64);
    }
    ASSERT_GT(areaTheirs, 50) << f.draw;
    EXPECT_NEAR(areaOurs, areaTheirs, 0.6 * edge) << f.draw;
    EXPECT_LE(apart, edge / 100) << f.draw;
  }
}

TEST_F(VectTest, DrawOracleAntialiasedFiguresLieWhereImageMagickDrawsThem) {
  if (!qvtest::HaveProgram("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  StartGdiPlus();
  ASSERT_TRUE(GdiPlusAvailable());
  for (double zoom : {1.0, 2.5}) CompareWithMagick(*vect, zoom);
  StopGdiPlus();
}

// ---- texts against Pillow's glyph sizes ----

struct TPillowText {
  double advance = 0;
  int ascent = 0, descent = 0;
  TRect ink{};  // inclusive, from the top-left of the text's cell
  int Width() const { return int(advance); }
  int Height() const { return ascent + descent; }
};

std::vector<TPillowText> PillowTexts(int pixels, const std::vector<std::string>& texts) {
  std::string command = std::string("/usr/bin/python3 ") + QV_SOURCE_DIR + "/tests/imaging/extras/vector/text_oracle.py 'Liberation Sans' " +
                        std::to_string(pixels);
  for (const std::string& t : texts) command += " '" + t + "'";
  std::string out;
  EXPECT_EQ(qvtest::RunCommand(command, &out), 0) << out;
  std::istringstream lines(out);
  std::vector<TPillowText> result;
  TPillowText t;
  while (lines >> t.advance >> t.ascent >> t.descent >> t.ink.left >> t.ink.top >> t.ink.right >> t.ink.bottom)
    result.push_back(t);
  EXPECT_EQ(result.size(), texts.size());
  return result;
}

bool HavePillow() { return qvtest::HavePython("PIL.ImageFont"); }

// Left, top, right, bottom (inclusive) of the pixels in the area that are not white.
TRect Ink(TBitmap& b, TRect area = TRect{0, 0, 1 << 20, 1 << 20}) {
  TRect r{1 << 20, 1 << 20, -1, -1};
  for (int y = std::max(0, int(area.top)); y < std::min(b.GetHeight(), int(area.bottom)); ++y) {
    const auto* row = static_cast<const uint8_t*>(b.ScanLine(y));
    for (int x = std::max(0, int(area.left)); x < std::min(b.GetWidth(), int(area.right)); ++x)
      if (row[3 * x] < 200 || row[3 * x + 1] < 200 || row[3 * x + 2] < 200) {
        r.left = std::min(r.left, x);
        r.top = std::min(r.top, y);
        r.right = std::max(r.right, x);
        r.bottom = std::max(r.bottom, y);
      }
  }
  return r;
}

// The ink of a text whose cell starts at (x, y), as Pillow draws it.
TRect InkAt(const TPillowText& t, int x, int y) {
  return TRect{x + t.ink.left, y + t.ink.top, x + t.ink.right, y + t.ink.bottom};
}

// Hinting rounds each glyph's advance: across, positions agree within two
// pixels; down, where both round the same cell, within one.
void ExpectInkNear(const TRect& ours, const TRect& expected) {
  EXPECT_NEAR(ours.left, expected.left, 2);
  EXPECT_NEAR(ours.top, expected.top, 1);
  EXPECT_NEAR(ours.right, expected.right, 2);
  EXPECT_NEAR(ours.bottom, expected.bottom, 1);
}

// A straight text's cell sits in its box by the text's own width and height:
// left, right or centred across, centred down.
TEST_F(VectTest, TextOracleDrawTextObjectPlacesTheTextByItsGlyphSizes) {
  if (!HavePillow()) GTEST_SKIP() << "python3-pil is not installed";
  const TPillowText t = PillowTexts(30, {"Quorvane"})[0];
  const int x1 = 20, y1 = 10, x2 = 319, y2 = 79;
  for (int align : {0, 1, 2}) {
    SCOPED_TRACE(align);
    auto text = Obj(ievkText, x1, y1, x2, y2);
    text->Text = "Quorvane";
    text->Font = std::make_unique<LOGFONTA>(Font("Liberation Sans", -30));
    text->TextAlign = uint8_t(align);
    text->PenStyle = psClear;
    const int id = Add(*text);
    auto b = WhiteDib(340, 100);
    vect->DrawObjectsToBitmap(true, *b, nullptr, -1, id, false);
    const int h = align == 0 ? 0 : align == 1 ? (x2 - x1) - t.Width() : ((x2 - x1) - t.Width()) / 2;
    const int v = ((y2 - y1) - t.Height()) / 2;
    ExpectInkNear(Ink(*b), InkAt(t, x1 + h, y1 + v));
    vect->RemoveAllObjects();
  }
  // Auto-sized and turned a quarter: a box as wide as the text is high and
  // as high as it is long.
  auto turned = Obj(ievkText, 10, 10, 12, 12);
  turned->Text = "Quorvane";
  turned->Font = std::make_unique<LOGFONTA>(Font("Liberation Sans", -30, 900));
  turned->TextAutoSize = true;
  turned->PenStyle = psClear;
  const int id = Add(*turned);
  auto b = WhiteDib(100, 200);
  vect->DrawObjectsToBitmap(true, *b, nullptr, -1, id, false);
  const TRect& d = vect->GetObjectRec(id)->DrawnRect;
  EXPECT_EQ(d.right - 10, t.Height());
  EXPECT_NEAR(d.bottom - 10, t.Width(), 2);
}

// A label's box is its text's cell, hung beyond the end it labels, away from
// the line; the text fills it.
TEST_F(VectTest, TextOracleDrawLineLabelHangsATextSizedBoxBeyondItsEnd) {
  if (!HavePillow()) GTEST_SKIP() << "python3-pil is not installed";
  const TPillowText t = PillowTexts(20, {"Label"})[0];
  struct Case {
    int position;
    TPoint corner;  // where the box's corner nearest the line lies
    bool beforeX, beforeY;
  } cases[] = {{1, {160, 100}, false, false}, {0, {60, 40}, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    auto label = Obj(ievkLineLabel, 60, 40, 160, 100);
    label->Text = "Label";
    label->Font = std::make_unique<LOGFONTA>(Font("Liberation Sans", -20));
    label->LabelPosition = uint8_t(c.position);
    label->LabelBorder = 0;
    label->LabelBrushStyle = bsClear;
    label->PenColor = 0x800000;
    const int id = Add(*label);
    auto b = WhiteDib(240, 160);
    vect->DrawObjectsToBitmap(true, *b, nullptr, -1, id, false);
    const TRect& r = vect->GetObjectRec(id)->LabelRect;
    const int left = c.beforeX ? c.corner.x - t.Width() : c.corner.x;
    const int top = c.beforeY ? c.corner.y - t.Height() : c.corner.y;
    EXPECT_NEAR(r.left, left, 2);
    EXPECT_EQ(r.top, top);
    EXPECT_NEAR(r.right - r.left, t.Width(), 2);
    EXPECT_EQ(r.bottom - r.top, t.Height());
    // The text's ink inside the box, away from the line.
    const TRect area = c.beforeX ? TRect{0, 0, 59, 39} : TRect{161, 101, 240, 160};
    ExpectInkNear(Ink(*b, area), InkAt(t, r.left, r.top));
    vect->RemoveAllObjects();
  }
}

// A measured ruler centres its length text over the line; a graduated one
// writes each number centred over its long tick, above the line.
TEST_F(VectTest, TextOracleDrawRulerPlacesItsMeasureAndNumbersByTheirGlyphSizes) {
  if (!HavePillow()) GTEST_SKIP() << "python3-pil is not installed";
  // 10 points at 96 dpi: 13 pixels.
  const std::vector<TPillowText> t = PillowTexts(13, {"180.00 pixels", "1", "2"});
  auto ruler = Obj(ievkRuler, 10, 60, 190, 60);
  ruler->RulerType = 2;
  ruler->Font = std::make_unique<LOGFONTA>(Font("Liberation Sans", 10));
  const int id = Add(*ruler);
  auto b = WhiteDib(200, 100);
  vect->DrawObjectsToBitmap(true, *b, nullptr, -1, id, false);
  // The text's cell hangs from the line, (B - tw) / 2 along it from its first
  // point; its ink is looked for under the line, between the end bars.
  const int x = 10 + (180 - t[0].Width()) / 2;
  ExpectInkNear(Ink(*b, TRect{14, 61, 186, 100}), InkAt(t[0], x, 60));
  vect->RemoveAllObjects();

  vect->SetDpiX(254);
  vect->SetDpiY(254);
  auto graduated = Obj(ievkRuler, 10, 100, 310, 100);
  graduated->RulerType = 0;
  graduated->RulerUnit = ieuCENTIMETERS;  // a tenth of a centimetre spans 10 pixels
  graduated->Font = std::make_unique<LOGFONTA>(Font("Liberation Sans", 10));
  const int g = Add(*graduated);
  auto c = WhiteDib(340, 140);
  vect->DrawObjectsToBitmap(true, *c, nullptr, -1, g, false);
  // Number n of the long tick at x: its cell from (x - tw div 2, y1 - 12 - (2 th + 1) + 20).
  for (int n : {1, 2}) {
    SCOPED_TRACE(n);
    const TPillowText& d = t[size_t(n)];
    const int tick = 10 + 100 * n;
    const TRect expected = InkAt(d, tick - d.Width() / 2, 100 - 12 - (2 * d.Height() + 1) + 20);
    TRect ink = Ink(*c, TRect{tick - 30, 60, tick + 30, 88});  // above the long tick's top
    // The tick runs through the number's column; only the glyph's sides and top are compared.
    EXPECT_NEAR(ink.left, expected.left, 2);
    EXPECT_NEAR(ink.right, expected.right, 2);
    EXPECT_NEAR(ink.top, expected.top, 1);
  }
}

}  // namespace
