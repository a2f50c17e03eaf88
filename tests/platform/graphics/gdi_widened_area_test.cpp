// The area a widened path covers, pinned: a table of paths (open and closed
// figures, every end and join, pens of one, two, odd, even and huge widths,
// segments of no length, points far off the picture, many figures over one
// another) widened on a 64 x 48 picture and then filled, outlined by a thin pen
// and stroked by a wide one, so that the cut edges beyond the picture's rows
// show too. The digests of those pictures were taken from the widening as it
// stood when it merged each figure's area into the area of the figures before
// it; widening all figures at once must paint the same pixels.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "gdi_test_helpers.h"

namespace {

using gditest::Dib;

constexpr int kW = 64, kH = 48;

struct Figure {
  std::vector<POINT> points;
  bool closed = false;
};

struct WidenCase {
  const char* name;
  bool cosmetic;  // CreatePen's pen (round ends and joins) instead of a geometric one
  DWORD style;    // ends and joins of the geometric pen
  int width;
  std::vector<Figure> figures;
  uint64_t digest;
};

constexpr DWORD kRound = PS_ENDCAP_ROUND | PS_JOIN_ROUND, kFlat = PS_ENDCAP_FLAT | PS_JOIN_BEVEL,
                kSquare = PS_ENDCAP_SQUARE | PS_JOIN_MITER;

const std::vector<POINT> kZigzag = {{4, 40}, {20, 6}, {30, 30}, {44, 8}, {60, 42}};
const std::vector<POINT> kRing = {{10, 10}, {54, 12}, {50, 40}, {14, 36}};
// Repeated points, a figure of one point and one of a point twice.
const std::vector<Figure> kStutter = {{{{10, 10}, {10, 10}, {30, 20}, {30, 20}, {30, 20}, {50, 10}}},
                                      {{{40, 40}}},
                                      {{{20, 36}, {20, 36}}},
                                      {{{6, 30}, {6, 30}}, true}};
// Lines from far off the picture across it, and one far away altogether.
const std::vector<Figure> kFar = {{{{-2000000000, 24}, {2000000000, 30}}},
                                  {{{32, -2000000000}, {33, 2000000000}}},
                                  {{{1000000000, 1000000000}, {1000000005, 1000000000}}}};
// Lines just above and below the picture's rows.
const std::vector<Figure> kEdges = {{{{-20, -3}, {80, -3}}}, {{{-20, 50}, {30, 51}, {80, 50}}}};

// Segments of one-pixel steps and longer, each its own figure, over one another,
// with closed triangles among them.
std::vector<Figure> Crowd() {
  std::vector<Figure> out;
  uint32_t seed = 7;
  auto next = [&](int range) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 8) % static_cast<uint32_t>(range)) - 10;
  };
  for (int i = 0; i < 40; ++i) {
    POINT a{next(kW + 20), next(kH + 20)};
    POINT b = i % 4 ? POINT{next(kW + 20), next(kH + 20)} : POINT{a.x + 1, a.y + 1};
    out.push_back(Figure{{a, b}, false});
    if (i % 10 == 0) out.push_back(Figure{{a, b, POINT{next(kW + 20), next(kH + 20)}}, true});
  }
  return out;
}

// A triangle traced 300 times, rising a pixel every 33 rounds: its pieces cover
// many more rows than one batch holds, and its lowest rows only the first
// rounds cover.
std::vector<POINT> Retraced() {
  std::vector<POINT> out;
  for (int i = 0; i < 900; ++i) {
    const POINT corners[3] = {{6, 4}, {58, 24}, {10, 44}};
    out.push_back(POINT{corners[i % 3].x + i % 2, corners[i % 3].y - i / 100});
  }
  return out;
}

const std::vector<WidenCase>& Cases() {
  static const std::vector<WidenCase> cases = {
      {"zigzag, round", false, kRound, 7, {{kZigzag}}, 0xeff177c5722e47bf},
      {"zigzag, flat and bevelled", false, kFlat, 6, {{kZigzag}}, 0x140adcecee51f801},
      {"zigzag, square and mitred", false, kSquare, 5, {{kZigzag}}, 0xf4c7135c791c06a3},
      {"zigzag, one pixel", false, kRound, 1, {{kZigzag}}, 0xec2816bd994bf983},
      {"zigzag, two pixels", false, kRound, 2, {{kZigzag}, {kRing, true}}, 0xf19d63329b03157c},
      {"zigzag, cosmetic pen of 3", true, 0, 3, {{kZigzag}}, 0x99d00e1a268fab2c},
      {"ring, round", false, kRound, 8, {{kRing, true}}, 0x15048344940488e9},
      {"ring, flat and bevelled", false, kFlat, 9, {{kRing, true}}, 0x155ce85915091629},
      {"ring, square and mitred", false, kSquare, 4, {{kRing, true}, {kZigzag}}, 0xfe1ac1105c834ad6},
      {"a pen of 1000", false, kRound, 1000, {{{{10, 10}, {50, 30}}}}, 0x80b0d02716151b25},
      {"a pen of 65536, flat", false, kFlat, 65536, {{{{30, 20}, {34, 28}}}}, 0x5f6b1fae521d6c},
      {"points repeated, round", false, kRound, 6, kStutter, 0x98ff374408899911},
      {"points repeated, square", false, kSquare, 5, kStutter, 0x5bfab12eeafc6a51},
      {"far off the picture, round", false, kRound, 7, kFar, 0x236345c2279c5a82},
      {"far off the picture, square", false, kSquare, 6, kFar, 0x568c9e620e777ef9},
      {"just beyond the rows", false, kRound, 9, kEdges, 0x43fd6e2e2e989652},
      {"side by side, touching", false, kFlat, 6, {{{{20, 4}, {20, 44}}}, {{{26, 44}, {26, 4}}}}, 0x59ee4ec8f64dd45d},
      {"straight on, flat", false, kFlat, 7, {{{{4, 10}, {30, 20}, {56, 30}}}}, 0x2bd9199f73e4e982},
      {"two dots far apart", false, kRound, 2, {{{{3, -4}, {5, -4}}}, {{{60, 52}, {58, 52}}}}, 0xc7159a244b22c988},
      {"a triangle traced 300 times, round", false, kRound, 9, {{Retraced()}}, 0xccb2449c5af3e56f},
      {"a triangle traced 300 times, square", false, kSquare, 4, {{Retraced()}}, 0x22a3727fa4f1d900},
      {"many figures, round", false, kRound, 5, Crowd(), 0xa2482ed07d085c3a},
      {"many figures, flat", false, kFlat, 4, Crowd(), 0x788a32b44566e86a},
  };
  return cases;
}

uint64_t Fnv(uint64_t h, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
  return h;
}

// Widens the case's path on a white picture and paints it one of three ways:
// filled, its outline drawn by a one-pixel pen, or stroked by a round pen 61
// pixels wide. False when the widening failed.
bool Paint(const WidenCase& c, const Dib& d, int how) {
  HDC dc = d.dc();
  PatBlt(dc, 0, 0, kW, kH, WHITENESS);
  LOGBRUSH lb{BS_SOLID, RGB(0, 0, 0), 0};
  HPEN pen = c.cosmetic ? CreatePen(PS_SOLID, c.width, RGB(0, 0, 0))
                        : ExtCreatePen(PS_GEOMETRIC | PS_SOLID | c.style, static_cast<DWORD>(c.width), &lb, 0, nullptr);
  HPEN thick = ExtCreatePen(PS_GEOMETRIC | PS_SOLID | kRound, 61, &lb, 0, nullptr);
  SelectObject(dc, pen);
  BeginPath(dc);
  for (const Figure& f : c.figures) {
    if (f.points.size() == 1) MoveToEx(dc, f.points[0].x, f.points[0].y, nullptr);
    else if (f.closed) Polygon(dc, f.points.data(), static_cast<int>(f.points.size()));
    else Polyline(dc, f.points.data(), static_cast<int>(f.points.size()));
  }
  EndPath(dc);
  const bool widened = WidenPath(dc) != FALSE;
  SelectObject(dc, GetStockObject(BLACK_BRUSH));
  if (how == 0) {
    SelectObject(dc, GetStockObject(NULL_PEN));
    FillPath(dc);
  } else {
    SelectObject(dc, how == 1 ? GetStockObject(BLACK_PEN) : thick);
    StrokePath(dc);
  }
  SelectObject(dc, GetStockObject(BLACK_PEN));
  SelectObject(dc, GetStockObject(WHITE_BRUSH));
  DeleteObject(pen);
  DeleteObject(thick);
  return widened;
}

TEST(GdiWidenedArea, PaintsWhatItPaintedFigureByFigure) {
  for (const WidenCase& c : Cases()) {
    Dib d(kW, kH, 24);
    uint64_t digest = 0xCBF29CE484222325ull;
    for (int how = 0; how < 3; ++how) {
      EXPECT_TRUE(Paint(c, d, how)) << c.name;
      for (int y = 0; y < kH; ++y) digest = Fnv(digest, d.Row(y), 3 * kW);
    }
    EXPECT_EQ(digest, c.digest) << c.name << ": 0x" << std::hex << digest;
  }
}

// A pen's width in the device's units reaches to the top of the int range on a
// device whose units are the logical ones. The margin of rows kept beyond the
// picture was twice the width and more, which overflowed: a pen of 2^30 widened
// a line into nothing, one of 2^31 - 1 cut the area at the picture's own top
// and bottom rows, where a wide pen stroking its outline then painted.
TEST(GdiWidenedArea, APenAtTheTopOfTheIntRangeCoversThePictureAndCutsItsAreaOutOfReach) {
  for (int width : {1 << 30, 0x7FFFFFFF}) {
    Dib d(kW, kH, 24);
    HDC dc = d.dc();
    HPEN pen = CreatePen(PS_SOLID, width, RGB(0, 0, 0));
    HPEN thick = CreatePen(PS_SOLID, 61, RGB(0, 0, 0));
    for (bool fill : {true, false}) {
      PatBlt(dc, 0, 0, kW, kH, WHITENESS);
      SelectObject(dc, pen);
      BeginPath(dc);
      MoveToEx(dc, 30, 20, nullptr);
      LineTo(dc, 34, 28);
      EndPath(dc);
      ASSERT_TRUE(WidenPath(dc)) << width;
      SelectObject(dc, fill ? GetStockObject(NULL_PEN) : thick);
      SelectObject(dc, fill ? GetStockObject(BLACK_BRUSH) : GetStockObject(NULL_BRUSH));
      if (fill) EXPECT_TRUE(FillPath(dc));
      else EXPECT_TRUE(StrokePath(dc));
      int painted = 0;
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) painted += GetPixel(dc, x, y) == RGB(0, 0, 0) ? 1 : 0;
      EXPECT_EQ(painted, fill ? kW * kH : 0) << width << (fill ? ": filled" : ": outline stroked");
    }
    SelectObject(dc, GetStockObject(BLACK_PEN));
    SelectObject(dc, GetStockObject(WHITE_BRUSH));
    DeleteObject(pen);
    DeleteObject(thick);
  }
}

}  // namespace
