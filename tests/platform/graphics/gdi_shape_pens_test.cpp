// Closed shapes, arcs and the round-rectangle region under pens of every width
// up to the top of the int range, which a device whose units are the logical
// ones leaves as they were made. The pictures of pens from 1 to 65536 (every
// shape, pen kind, box and map of the table) are pinned by digests taken before
// the widest pens were handled apart; pens wider than the int range's half
// paint as a pen wider than the picture does.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "gdi_test_helpers.h"

namespace {

using gditest::Dib;

constexpr int kW = 40, kH = 32;
constexpr int kIntMin = std::numeric_limits<int>::min(), kIntMax = std::numeric_limits<int>::max();
constexpr COLORREF kPenColor = RGB(200, 30, 60), kBrushColor = RGB(20, 120, 220);

using ShapeFn = std::function<void(HDC, const RECT&)>;

struct ShapeCase {
  const char* name;
  ShapeFn draw;
  bool closed;  // a pen runs round the whole box
  // One digest per pen kind, in the order of PenKinds().
  std::vector<uint64_t> digests;
};

struct PenKind {
  const char* name;
  std::function<HPEN(int width)> make;
};

const std::vector<PenKind>& PenKinds() {
  static const std::vector<PenKind> kinds = {
      {"solid", [](int w) { return CreatePen(PS_SOLID, w, kPenColor); }},
      {"inside frame", [](int w) { return CreatePen(PS_INSIDEFRAME, w, kPenColor); }},
      {"geometric, flat ends", [](int w) {
         LOGBRUSH lb{BS_SOLID, kPenColor, 0};
         return ExtCreatePen(PS_GEOMETRIC | PS_SOLID | PS_ENDCAP_FLAT | PS_JOIN_MITER, static_cast<DWORD>(w), &lb, 0,
                             nullptr);
       }},
      {"dashed", [](int w) { return CreatePen(PS_DASH, w, kPenColor); }},
      {"null", [](int w) { return CreatePen(PS_NULL, w, kPenColor); }},
  };
  return kinds;
}

// Arcs, pies and chords start right of the box's centre and end below it on
// the left.
ShapeFn Radial(BOOL (*draw)(HDC, int, int, int, int, int, int, int, int)) {
  return [draw](HDC dc, const RECT& b) {
    draw(dc, b.left, b.top, b.right, b.bottom, b.right + 5, (b.top + b.bottom) / 2 - 3, b.left - 2, b.bottom + 4);
  };
}

const std::vector<ShapeCase>& Shapes() {
  static const std::vector<ShapeCase> shapes = {
      {"rectangle", [](HDC dc, const RECT& b) { Rectangle(dc, b.left, b.top, b.right, b.bottom); },
       true, {0xb724660001e39f1full, 0x3d32572658f5e8b5ull, 0xb724660001e39f1full, 0xe1a1bc1417c047cull, 0xa0e477a08ea03525ull}},
      {"ellipse", [](HDC dc, const RECT& b) { Ellipse(dc, b.left, b.top, b.right, b.bottom); },
       true, {0xb94147f042a34ecfull, 0xd777ece65d681f05ull, 0xb94147f042a34ecfull, 0xb94147f042a34ecfull, 0x74414acb0afb8e25ull}},
      {"round rectangle", [](HDC dc, const RECT& b) { RoundRect(dc, b.left, b.top, b.right, b.bottom, 12, 7); },
       true, {0xc6b8702423b8ccd5ull, 0xd054de536c846015ull, 0xc6b8702423b8ccd5ull, 0xc6b8702423b8ccd5ull, 0x1754aa41caee7d25ull}},
      {"round rectangle, corners past the box",
       [](HDC dc, const RECT& b) { RoundRect(dc, b.left, b.top, b.right, b.bottom, 300, 200); }, true, {0x287f03fde452960full, 0xd777ece65d681f05ull, 0x287f03fde452960full, 0x287f03fde452960full, 0x74414acb0afb8e25ull}},
      {"round rectangle, corners given negative",
       [](HDC dc, const RECT& b) { RoundRect(dc, b.left, b.top, b.right, b.bottom, -12, -7); }, true, {0x9dcc52c3e011f0cfull, 0x44f63e063c2379cfull, 0x9dcc52c3e011f0cfull, 0x9dcc52c3e011f0cfull, 0x796665da48ceeca5ull}},
      {"arc", Radial(Arc), false, {0x40efd3959ba47ffull, 0x40efd3959ba47ffull, 0x40efd3959ba47ffull, 0x40efd3959ba47ffull, 0x6c108b2932b92325ull}},
      {"pie", Radial(Pie), false, {0xa97b858f9b8f3645ull, 0xa97b858f9b8f3645ull, 0x256c4191f2a0b57full, 0x10c2fd7306aa4c55ull, 0x858b328bf0881425ull}},
      {"chord", Radial(Chord), false, {0x5dc15f01820d8abfull, 0x5dc15f01820d8abfull, 0x3d84e7453306084full, 0x11d1ff993b3951ecull, 0xae50e25f6c7321a5ull}},
      {"round rectangle region",
       [](HDC dc, const RECT& b) {
         HRGN r = CreateRoundRectRgn(b.left, b.top, b.right, b.bottom, 12, 7);
         HBRUSH brush = CreateSolidBrush(kPenColor);
         FillRgn(dc, r, brush);
         DeleteObject(brush);
         DeleteObject(r);
       },
       false, {0x24d6dfbedc3d1525ull, 0x24d6dfbedc3d1525ull, 0x24d6dfbedc3d1525ull, 0x24d6dfbedc3d1525ull, 0x24d6dfbedc3d1525ull}},
  };
  return shapes;
}

// Boxes on the picture, given backwards, flat, a point, a pixel, running off
// it, beside it, above it and spanning most of the integers.
const RECT kBoxes[] = {{6, 5, 30, 25},     {30, 25, 6, 5},       {10, 5, 10, 25},
                       {6, 12, 30, 12},    {15, 15, 15, 15},     {15, 15, 16, 16},
                       {-20, -10, 25, 20}, {100, 100, 140, 130}, {5, -50, 30, -10},
                       {-2000000000, -2000000000, 2000000000, 2000000000}};

const int kWidths[] = {1, 2, 3, 4, 5, 8, 17, 64, 255, 1000, 65535, 65536};

uint64_t Fnv(uint64_t h, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
  return h;
}

// Draws one shape with one pen on a grey picture, as the DC's units are the
// device's or scaled by 3/2 on x and 5/4 on y.
void Draw(const Dib& d, const ShapeFn& draw, HPEN pen, const RECT& box, bool scaled) {
  HDC dc = d.dc();
  d.Fill32(0x00808080);
  if (scaled) {
    SetMapMode(dc, MM_ANISOTROPIC);
    SetWindowExtEx(dc, 4, 4, nullptr);
    SetViewportExtEx(dc, 6, 5, nullptr);
  }
  HBRUSH brush = CreateSolidBrush(kBrushColor);
  HGDIOBJ oldPen = SelectObject(dc, pen);
  HGDIOBJ oldBrush = SelectObject(dc, brush);
  draw(dc, box);
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBrush);
  DeleteObject(brush);
  SetMapMode(dc, MM_TEXT);
}

TEST(GdiShapePens, PicturesOfPensUpTo65536StayAsTheyWere) {
  for (const ShapeCase& s : Shapes()) {
    for (size_t k = 0; k < PenKinds().size(); ++k) {
      const PenKind& kind = PenKinds()[k];
      Dib d(kW, kH, 32);
      uint64_t digest = 0xCBF29CE484222325ull;
      for (int width : kWidths) {
        HPEN pen = kind.make(width);
        ASSERT_NE(pen, nullptr) << kind.name << ", " << width;
        for (bool scaled : {false, true})
          for (const RECT& box : kBoxes) {
            Draw(d, s.draw, pen, box, scaled);
            for (int y = 0; y < kH; ++y) digest = Fnv(digest, d.Row(y), 4 * kW);
          }
        DeleteObject(pen);
      }
      EXPECT_EQ(digest, s.digests[k]) << s.name << ", " << kind.name << ": 0x" << std::hex << digest;
    }
  }
}

// A pixel of a 32-bit picture as GetPixel gives it.
COLORREF At(const Dib& d, int x, int y) {
  const uint32_t p = d.Pixel32(x, y);
  return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
}

// Pens of 2^30 and more, up to 2^31 - 1, on a 16 x 16 picture: every shape
// paints what a pen of 64 paints there, as both reach past the picture. A
// solid pen centred on a closed outline covers the picture, an inside-frame
// pen fills its shape, and an outline about 2^29 pixels from the picture still
// reaches over it. (The boxes inside such pens and the corners of a round
// rectangle's inner outline were worked out past the ends of the int.)
TEST(GdiShapePens, PensAtTheTopOfTheIntRangePaintAsAPenWiderThanThePicture) {
  constexpr int kSide = 16;
  const RECT onIt{3, 3, 13, 13}, offIt{-5, 4, 30, 12}, huge{-2000000000, -2000000000, 2000000000, 2000000000};
  for (const ShapeCase& s : Shapes()) {
    for (size_t k = 0; k < 2; ++k) {  // CreatePen's solid and inside-frame pens
      const PenKind& kind = PenKinds()[k];
      Dib twin(kSide, kSide, 32), d(kSide, kSide, 32);
      for (int width : {(1 << 30) - 2, 1 << 30, kIntMax - 1, kIntMax}) {
        SCOPED_TRACE(std::string(s.name) + ", " + kind.name + ", " + std::to_string(width));
        HPEN wide = kind.make(width), ref = kind.make(64);
        for (const RECT& box : {onIt, offIt}) {
          Draw(twin, s.draw, ref, box, false);
          Draw(d, s.draw, wide, box, false);
          for (int y = 0; y < kSide; ++y)
            ASSERT_EQ(0, std::memcmp(d.Row(y), twin.Row(y), 4 * kSide)) << "box at " << box.left << ", row " << y;
        }
        if (s.closed) {
          for (const RECT& box : {onIt, huge}) {
            Draw(d, s.draw, wide, box, false);
            const bool everywhere = k == 0 || box.left == huge.left;
            for (int y = 0; y < kSide; ++y)
              for (int x = 0; x < kSide; ++x) {
                const bool inBox = x >= box.left && x < box.right && y >= box.top && y < box.bottom;
                if (everywhere || (x == 8 && y == 8)) {
                  ASSERT_EQ(At(d, x, y), kPenColor) << x << ", " << y;
                } else if (!inBox) {
                  ASSERT_EQ(d.Pixel32(x, y), 0x00808080u) << x << ", " << y;
                }
              }
          }
        }
        DeleteObject(wide);
        DeleteObject(ref);
      }
    }
  }
}

// A round rectangle's corner given as -2^31 on a DC whose units are the
// device's draws as a negative corner does, the inner outline of a pen as the
// outer one; the corner less twice the pen's width wrapped round to the top of
// the int and rounded the inner corners alone, leaving pen-coloured wedges
// inside the box.
TEST(GdiShapePens, ARoundRectangleCornerAtTheBottomOfTheIntRangeDrawsAsANegativeOne) {
  constexpr int kSide = 16;
  const ShapeFn lowest = [](HDC dc, const RECT& b) {
    RoundRect(dc, b.left, b.top, b.right, b.bottom, kIntMin, kIntMin + 1);
  };
  const ShapeFn negative = [](HDC dc, const RECT& b) { RoundRect(dc, b.left, b.top, b.right, b.bottom, -12, -7); };
  for (int width : {1, 3, 4}) {
    Dib d(kSide, kSide, 32), twin(kSide, kSide, 32);
    HPEN pen = CreatePen(PS_SOLID, width, kPenColor);
    Draw(d, lowest, pen, RECT{2, 2, 14, 13}, false);
    Draw(twin, negative, pen, RECT{2, 2, 14, 13}, false);
    for (int y = 0; y < kSide; ++y)
      EXPECT_EQ(0, std::memcmp(d.Row(y), twin.Row(y), 4 * kSide)) << width << ", row " << y;
    DeleteObject(pen);
  }
}

// Round rectangle regions whose boxes span the integers take their widths in
// full: their corners are those of the same corners on a box near the origin,
// moved there, and a corner of -2^31 is a quarter ellipse 2^30 pixels wide.
// (The width wrapped round to -1, and the corners were cut square.)
TEST(GdiShapePens, RoundRectangleRegionsAcrossTheIntegersKeepTheirCorners) {
  HRGN huge = CreateRoundRectRgn(kIntMin, -10, kIntMax, 10, 100, 10);
  HRGN small = CreateRoundRectRgn(0, -10, 1000, 10, 100, 10);
  ASSERT_TRUE(huge && small);
  RECT box{};
  EXPECT_EQ(GetRgnBox(huge, &box), COMPLEXREGION);
  EXPECT_EQ(box.left, kIntMin);
  EXPECT_EQ(box.right, kIntMax);
  int cornerPixels = 0;
  for (int y = -10; y < 10; ++y)
    for (int x = 0; x < 60; ++x) {
      const bool in = PtInRegion(small, x, y) != FALSE;
      cornerPixels += in ? 0 : 1;
      ASSERT_EQ(PtInRegion(huge, kIntMin + x, y) != FALSE, in) << "left, " << x << ", " << y;
      ASSERT_EQ(PtInRegion(huge, kIntMax - 1 - x, y) != FALSE, PtInRegion(small, 999 - x, y) != FALSE)
          << "right, " << x << ", " << y;
    }
  EXPECT_GT(cornerPixels, 4 * 20);
  DeleteObject(huge);
  DeleteObject(small);

  HRGN lowest = CreateRoundRectRgn(kIntMin, -10, kIntMax, 10, kIntMin, 10);
  ASSERT_NE(lowest, nullptr);
  EXPECT_TRUE(PtInRegion(lowest, kIntMin, 0));
  EXPECT_TRUE(PtInRegion(lowest, 0, -10));
  // Its top row starts where an ellipse 2^31 wide and 10 high meets the
  // centres of that row: 2^30 (1 - sqrt(1 - 0.9^2)) = 0.564 * 2^30 in.
  EXPECT_FALSE(PtInRegion(lowest, kIntMin + 560000000, -10));
  EXPECT_TRUE(PtInRegion(lowest, kIntMin + 650000000, -10));
  DeleteObject(lowest);
}

}  // namespace
