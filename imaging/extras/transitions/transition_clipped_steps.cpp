// The step procedures that reveal the end picture through a clip region:
// curved wipes, bars and crisscrosses, shredded and speckled wipes, polygon
// wipes, zigzags, sweeps, grids of growing or random shapes, blinds, shape
// wipes and turning shapes.
#include <algorithm>
#include <cmath>
#include <vector>

#include "imaging/extras/transitions/transition_regions.h"
#include "imaging/extras/transitions/transition_steps.h"
#include "platform/graphics/gdi.h"
#include "platform/graphics/graphics_bitmap.h"
#include "platform/rtl/random.h"
#include "platform/rtl/rounding.h"
#include "platform/win/system_info.h"

namespace {

struct TClipFrame {
  HDC dc;
  TBitmap* start;
  TBitmap* end;
  int W, H, wp, hp, cx, cy, percent, step;
};

// Selects the region as the clip, copies the whole picture through it and
// deletes it; nothing for no region.
void ClipCopy(const TClipFrame& f, HRGN region, TBitmap* picture) {
  if (!region) return;
  SelectClipRgn(f.dc, region);
  BitBlt(f.dc, 0, 0, f.W, f.H, picture->Canvas()->Handle(), 0, 0, SRCCOPY);
  SelectClipRgn(f.dc, nullptr);
  DeleteObject(region);
}

// Returns the whole frame with each non-null shape XORed out, and deletes every shape it uses.
// Where two shapes overlap, the overlap is XORed back in and shows the end picture again.
HRGN CutOut(const TClipFrame& f, const std::vector<HRGN>& shapes) {
  HRGN region = CreateRectRgn(0, 0, f.W, f.H);
  for (HRGN s : shapes) {
    if (!s) continue;
    CombineRgn(region, region, s, RGN_XOR);
    DeleteObject(s);
  }
  return region;
}

// Reads the values six at a time as the three corners of one triangle and unions the triangles. A
// trailing group of fewer than six values is ignored, so a list shorter than six returns nullptr
// and ClipCopy draws nothing.
HRGN Triangles(const std::vector<int>& c) {
  HRGN region = nullptr;
  for (size_t i = 0; i + 5 < c.size(); i += 6)
    region = UnionRegion(region, TriangleRegion(c[i], c[i + 1], c[i + 2], c[i + 3], c[i + 4], c[i + 5]));
  return region;
}

// ---- curved, bars, shredded, speckled ----

HRGN CurvedRegion(int type, const TClipFrame& f) {
  // Each case is a round rectangle whose corner ellipse is 2W or 2H across, so the edge that
  // follows wp or hp is curved. The other edges lie far outside the frame. For example, 77 with W
  // 100 and wp 30 spans x -200..60, revealing up to about x 60. Every type other than 77..83 takes
  // the last case.
  const int W = f.W, H = f.H, wp = f.wp, hp = f.hp;
  switch (type) {
    case 77: return CreateRoundRectRgn(-2 * W, 0, 2 * wp, H + 1, 2 * W, 2 * W);
    case 78: return CreateRoundRectRgn(W - 2 * wp, 0, 3 * W, H + 1, 2 * W, 2 * W);
    case 79: return CreateRoundRectRgn(0, -2 * H, W + 1, 2 * hp, 2 * H, 2 * H);
    case 80: return CreateRoundRectRgn(0, H - 2 * hp, W + 1, 3 * H, 2 * H, 2 * H);
    case 81: return CreateRoundRectRgn(-W, -H, 3 * wp / 2, 3 * hp / 2, 2 * W, 2 * H);
    case 82: return CreateRoundRectRgn(W - 3 * wp / 2, -H, 2 * W, 3 * hp / 2, 2 * W, 2 * H);
    case 83: return CreateRoundRectRgn(-W, H - 3 * hp / 2, 3 * wp / 2, 2 * H, 2 * W, 2 * H);
    default: return CreateRoundRectRgn(W - 3 * wp / 2, H - 3 * hp / 2, 2 * W, 2 * H, 2 * W, 2 * H);
  }
}

// Looks the type up in kBars. x and y scale wp and hp into the extents passed to BuildBarsRegion,
// and hm and vm are passed through unchanged. Type 132 is built apart from the table, and a type
// found nowhere gives nullptr.
HRGN BarsRegion(int type, const TClipFrame& f) {
  const int wp = f.wp, hp = f.hp;
  struct TBars { int type, x, y, hm, vm; };
  // Reach factors: 2 for the one-sided patterns, 1 for the two-sided ones.
  static constexpr TBars kBars[] = {
      {85, 2, 0, 2, 0}, {86, 2, 0, 1, 0}, {87, 0, 2, 0, 2}, {88, 0, 2, 0, 1}, {89, 2, 0, 4, 0},
      {90, 2, 0, 5, 0}, {91, 0, 2, 0, 4}, {92, 0, 2, 0, 5}, {93, 1, 0, 3, 0}, {94, 0, 1, 0, 3},
      {119, 2, 2, 2, 2}, {120, 2, 2, 1, 2}, {121, 2, 2, 2, 1}, {122, 2, 2, 1, 1}, {123, 2, 2, 4, 4},
      {124, 2, 2, 5, 4}, {125, 2, 2, 4, 5}, {126, 2, 2, 5, 5}, {127, 1, 1, 3, 2}, {128, 1, 1, 3, 1},
      {129, 1, 1, 2, 3}, {130, 1, 1, 3, 3}, {131, 1, 1, 1, 3}};
  if (type == 132) {
    HRGN a = BuildBarsRegion(2 * wp, 2 * hp, f.W, f.H, 1, 1);
    HRGN b = BuildBarsRegion(2 * wp, 2 * hp, f.W, f.H, 2, 2);
    // If either pattern failed, the other is freed and no region is returned, so this frame draws
    // nothing.
    if (!a || !b) {
      if (a) DeleteObject(a);
      if (b) DeleteObject(b);
      return nullptr;
    }
    // RGN_AND keeps only the cells both patterns cover; the result lives in a, so b is freed.
    CombineRgn(a, a, b, RGN_AND);
    DeleteObject(b);
    return a;
  }
  for (const TBars& b : kBars)
    if (b.type == type) return BuildBarsRegion(b.x * wp, b.y * hp, f.W, f.H, b.hm, b.vm);
  return nullptr;
}

// Uses the same lookup as BarsRegion, but x and y are at most 1, so the extents are wp and hp
// themselves or 0. An unlisted type gives nullptr.
HRGN ShreddedRegion(int type, const TClipFrame& f) {
  struct TShred { int type, x, y, hm, vm; };
  static constexpr TShred kShreds[] = {
      {95, 1, 0, 2, 0},  {96, 1, 0, 1, 0},  {97, 0, 1, 0, 2},  {98, 0, 1, 0, 1},  {99, 1, 1, 2, 2},
      {100, 1, 1, 1, 2}, {101, 1, 1, 2, 1}, {102, 1, 1, 1, 1}, {103, 1, 1, 2, 3}, {104, 1, 1, 1, 3},
      {105, 1, 1, 3, 2}, {106, 1, 1, 3, 1}, {107, 1, 1, 3, 3}, {108, 1, 1, 4, 4}, {109, 0, 1, 0, 4},
      {110, 1, 0, 4, 0}, {111, 0, 1, 0, 3}, {112, 1, 0, 3, 0}};
  for (const TShred& s : kShreds)
    if (s.type == type) return BuildShreddedRegion(s.x * f.wp, s.y * f.hp, f.W, f.H, s.hm, s.vm);
  return nullptr;
}

HRGN SpeckledRegion(int type, const TClipFrame& f) {
  // Only 147, 148 and 149 have cases; 150, and any other type, gets the arguments (0, 1).
  switch (type) {
    case 147: return BuildSpeckledRegion(f.wp, f.hp, f.W, f.H, 2, 0);
    case 148: return BuildSpeckledRegion(f.wp, f.hp, f.W, f.H, 1, 0);
    case 149: return BuildSpeckledRegion(f.wp, f.hp, f.W, f.H, 0, 2);
    default: return BuildSpeckledRegion(f.wp, f.hp, f.W, f.H, 0, 1);
  }
}

// ---- polygons ----

HRGN PolygonWipeRegion(int type, const TClipFrame& f) {
  // Each case lists the corners of triangles for Triangles or of one polygon. For example, 133 is
  // a triangle at the top-left corner with legs 2*wp and 2*hp, so it widens from that corner.
  // Types without a case return nullptr.
  const int W = f.W, H = f.H, wp = f.wp, hp = f.hp, cx = f.cx, cy = f.cy;
  switch (type) {
    case 133: return Triangles({0, 0, 2 * wp, 0, 0, 2 * hp});
    case 134: return Triangles({W, 0, W - 2 * wp, 0, W, 2 * hp});
    case 135: return Triangles({0, H, 2 * wp, H, 0, H - 2 * hp});
    case 136: return Triangles({W, H, W - 2 * wp, H, W, H - 2 * hp});
    case 137: return Triangles({W, 0, 0, 0, W, hp, W, H, 0, H, 0, H - hp});
    case 138: return Triangles({0, H, 0, 0, wp, H, W, H, W, 0, W - wp, 0});
    case 141:
      return Triangles({cx, cy, 0, 0, wp, 0, cx, cy, 0, H, 0, H - hp, cx, cy, W, H, W - wp, H, cx, cy, W, 0, W, hp});
    case 142:
      return Triangles({cx, cy, 0, 0, 0, hp, cx, cy, 0, H, wp, H, cx, cy, W, H, W, H - hp, cx, cy, W, 0, W - wp, 0});
    case 171: return Triangles({0, cy - hp, 2 * wp, cy, 0, cy + hp});
    case 172: return Triangles({W, cy - hp, W - 2 * wp, cy, W, cy + hp});
    case 173: return Triangles({cx - wp, 0, cx, 2 * hp, cx + wp, 0});
    case 174: return Triangles({cx - wp, H, cx, H - 2 * hp, cx + wp, H});
    case 175: return Triangles({0, cy - hp, wp, cy, 0, cy + hp, W, cy - hp, W - wp, cy, W, cy + hp});
    case 176: return Triangles({cx - wp, 0, cx, 2 * hp, cx + wp, 0, cx - wp, H, cx, H - 2 * hp, cx + wp, H});
    case 177: case 178: {
      // Type 178 uses half widths wp/2 and hp/2 for four triangles pointing in from the edge
      // midpoints. Type 177 uses (W - wp)/2 and (H - hp)/2, which shrink as wp and hp grow: W 200
      // with wp 50 gives 75, and wp 200 gives 0.
      const int a = type == 178 ? wp / 2 : (W - wp) / 2, b = type == 178 ? hp / 2 : (H - hp) / 2;
      const std::vector<int> t = {0,  cy - b, a,      cy, 0,      cy + b, W,      cy - b, W - a,  cy, W,      cy + b,
                                  cx - a, 0,  cx,     b,  cx + a, 0,      cx - a, H,      cx,     H - b, cx + a, H};
      if (type == 178) return Triangles(t);
      // Type 177 cuts the shrinking triangles out of the frame, so the end picture shows wherever
      // they no longer reach.
      std::vector<HRGN> shapes;
      for (size_t i = 0; i < t.size(); i += 6)
        shapes.push_back(TriangleRegion(t[i], t[i + 1], t[i + 2], t[i + 3], t[i + 4], t[i + 5]));
      return CutOut(f, shapes);
    }
    case 181: return PolygonRegionFromInts({cx - wp, cy, cx, cy - hp, cx + wp, cy, cx, cy + hp});
    case 182:
      // The diamond's side corners sit at wp - cx and 3*cx - wp. With cx 100 they are -100 and 300
      // at wp 0, and 0 and 200 at wp 100, so the diamond closes inward. Cutting it out reveals the
      // area outside it.
      return CutOut(f, {PolygonRegionFromInts({wp - cx, cy, cx, hp - cy, 3 * cx - wp, cy, cx, 3 * cy - hp})});
  }
  return nullptr;
}

// A band between two zigzag lines of twelve points; along the rows for the
// horizon members, along the columns for the vertical-centre ones.
HRGN ZigzagRegion(bool columns, const TClipFrame& f, int percent, int wp, int hp) {
  // s is the spacing between the twelve points and n the height of the zigzag, both a tenth of the
  // frame. b is the band's half width, growing with percent from half of wp or hp.
  const int s = columns ? f.H / 10 : f.W / 10;
  const int n = columns ? f.W / 10 : f.H / 10;
  const int c = columns ? f.cx : f.cy;
  const int b = MulDiv(n, percent, 100) + (columns ? wp : hp) / 2;
  // Worked example for rows, with H 200, cy 100, percent 50 and hp 40: n 20, b 30. The upper line
  // alternates between 90 and 50, the lower between 150 and 110.
  const int y0 = c + n - b, y1 = c - n - b, y2 = c + n + b, y3 = c + b - n;
  std::vector<POINT> points(24);
  for (int k = 0; k < 12; ++k) {
    // The upper line is written forwards from the start and the lower one backwards from the end,
    // so the 24 points run round the band as one closed outline.
    points[size_t(k)] = POINT{k * s, k % 2 == 0 ? y0 : y1};
    points[size_t(23 - k)] = POINT{k * s, k % 2 == 0 ? y2 : y3};
  }
  // Swapping x and y turns a band along the rows into one along the columns. This is why s and n
  // were taken from the other dimension.
  if (columns)
    for (POINT& p : points) std::swap(p.x, p.y);
  return CreatePolygonRgn(points.data(), 24, WINDING);
}

// ---- grids ----

// Centres at odd multiples of the cell, column by column.
template <class F>
void ForGrid(int cellX, int cellY, int W, int H, F&& visit, int extraRows = 0) {
  // A cell of zero or less would never advance the loops, so nothing is visited.
  if (cellX <= 0 || cellY <= 0) return;
  // The loops stop once a cell's left or top edge reaches W, or H plus extraRows, so a partly
  // covered last cell still gets a centre. Cell 11 with W 100 gives centres 11, 33, 55, 77 and 99.
  for (int x = cellX; x - cellX < W; x += 2 * cellX)
    for (int y = cellY; y - cellY < H + extraRows; y += 2 * cellY) visit(x, y);
}

HRGN ShapeInBox(int code, int left, int top, int right, int bottom) {
  // Code 255 is an ellipse in the box. Every other code goes to BuildShapeRegion with the box's
  // origin, width and height.
  if (code == 255) return CreateEllipticRgn(left, top, right, bottom);
  return BuildShapeRegion(code, left, top, right - left, bottom - top);
}

// A shape of code at every cell of a grid about a tenth of the frame, growing
// with the percent to factor times the cell.
HRGN ExpandingShapes(float factor, int code, const TClipFrame& f) {
  const int W = f.W, H = f.H, p = f.percent;
  // Adding 1 keeps the cell at least 1 for frames under ten pixels.
  const int c = std::min(W, H) / 10 + 1;
  HRGN region = nullptr;
  // r is the half size, c*factor*p/200. With factor 3, c 11 and p 40 that is 33*40/200 = 6.6, so r
  // is 7 and each shape is 14 wide, with centres 22 apart.
  const int r = MulDiv(static_cast<int>(Round(c * static_cast<double>(factor))), p, 200);
  ForGrid(c, c, W, H,
          [&](int x, int y) { region = UnionRegion(region, ShapeInBox(code, x - r, y - r, x + r, y + r)); });
  return region;
}

HRGN GridRegion(int type, const TClipFrame& f) {
  const int W = f.W, H = f.H, p = f.percent;
  const int c = std::min(W, H) / 10 + 1;
  HRGN region = nullptr;
  switch (type) {
    case 113: {
      TComplexRegion rects;
      // Squares of half size c*p/100 around centres 2c apart just meet at 100 percent.
      // TComplexRegion collects them as rectangles instead of unioning regions one by one.
      const int a = MulDiv(c, p, 100);
      ForGrid(c, c, W, H, [&](int x, int y) { rects.AddRect(x - a, y - a, x + a, y + a); });
      return rects.CreateRegion();
    }
    case 116: {
      // The diamonds' half diagonal is 2c*p/100, so by 100 percent they overlap their neighbours.
      const int a = MulDiv(c, p, 50);
      ForGrid(c, c, W, H, [&](int x, int y) {
        region = UnionRegion(region, PolygonRegionFromInts({x - a, y, x, y - a, x + a, y, x, y + a}));
      });
      return region;
    }
    case 114: {
      // Triangles take separate column and row cells, a tenth of W and of H.
      const int cw = W / 10 + 1, ch = H / 10 + 1;
      const int a = MulDiv(cw, p, 50), b = MulDiv(ch, p, 50);
      ForGrid(
          cw, ch, W, H,
          [&](int x, int y) { region = UnionRegion(region, TriangleRegion(x - a, y - b, x, y + b, x + a, y - b)); },
          ch);
      return region;
    }
    case 115: return ExpandingShapes(3, 255, f);
    case 196: return ExpandingShapes(3, 15, f);
    case 197: return ExpandingShapes(4, 0, f);
    case 198: return ExpandingShapes(4, 1, f);
    case 199: return ExpandingShapes(4, 8, f);
    // Type 200, and any other type sent here, takes this default.
    default: return ExpandingShapes(6, 6, f);
  }
}

// ---- blinds ----

HRGN BlindsRegion(int type, const TClipFrame& f) {
  const int W = f.W, H = f.H, p = f.percent;
  TComplexRegion rects;
  switch (type) {
    case 159: {
      // Stripes are centred every 2s rows, with s about a fortieth of H, and grow to half height
      // s*p/100. They meet at 100 percent. With H 400 and p 40: s 11, a 4, centres 11, 33 and so
      // on.
      const int s = H / 40 + 1, a = MulDiv(s, p, 100);
      for (int y = s; y - s < H; y += 2 * s) rects.AddRect(0, y - a, W, y + a);
      break;
    }
    case 160: {
      const int s = W / 40 + 1, a = MulDiv(s, p, 100);
      for (int x = s; x - s < W; x += 2 * s) rects.AddRect(x - a, 0, x + a, H);
      break;
    }
    case 161: case 162: case 163: case 164: {
      // 161 and 162 cut columns, 163 and 164 rows. Each strip fills n*p/100 of its step of n: from
      // the step's left or top for 161 and 163, and from its right or bottom for 162 and 164.
      const bool columns = type <= 162;
      const int n = columns ? f.wp : f.hp;
      // A step of zero or less would never end the loops, so no strips are added.
      if (n <= 0) break;
      const int a = MulDiv(n, p, 100);
      const int size = columns ? W : H;
      if (type == 161 || type == 163) {
        for (int v = 0; v < size; v += n)
          columns ? rects.AddRect(v, 0, v + a, H) : rects.AddRect(0, v, W, v + a);
      } else {
        for (int v = size; v > 0; v -= n)
          columns ? rects.AddRect(v - a, 0, v, H) : rects.AddRect(0, v - a, W, v);
      }
      break;
    }
    default: {  // 165..168: bands across, then uneven blinds
      // For 165 and 166, bands of half height m*p/100 run across, starting at -m and spaced 3m
      // apart, with the columns of 161 or 162 laid over them. 167 and 168 swap rows for columns. m
      // is zero below 20 pixels, and then nothing is added.
      const bool fromSide = type <= 166;
      const int n = fromSide ? f.wp : f.hp;
      const int m = fromSide ? H / 20 : W / 20;
      if (n <= 0 || m <= 0) break;
      const int a = MulDiv(m, p, 100);
      for (int v = -m; v < (fromSide ? H : W); v += 3 * m)
        fromSide ? rects.AddRect(0, v - a, W, v + a) : rects.AddRect(v - a, 0, v + a, H);
      const int b = MulDiv(n, p, 100);
      const int size = fromSide ? W : H;
      if (type == 165 || type == 167) {
        for (int v = 0; v < size; v += n) fromSide ? rects.AddRect(v, 0, v + b, H) : rects.AddRect(0, v, W, v + b);
      } else {
        for (int v = size; v > 0; v -= n) fromSide ? rects.AddRect(v - b, 0, v, H) : rects.AddRect(0, v - b, W, v);
      }
    }
  }
  return rects.CreateRegion();
}

// ---- random patterns ----

// Every frame of one transition draws the same sequence: the seed is the end
// picture's handle, and the caller's seed comes back afterwards.
class TSeedScope {
public:
  explicit TSeedScope(TBitmap* end) : FSaved(RandSeed) {
    RandSeed = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(end->Handle()));
  }
  // Restoring in the destructor brings the caller's seed back on every return from RandomRegion.
  ~TSeedScope() { RandSeed = FSaved; }

private:
  uint32_t FSaved;
};

// Shapes of code at cells about the frame's q-th part, factor apart, each
// present with the percent as its chance.
HRGN RandomShapes(float factor, int q, int code, const TClipFrame& f) {
  const int W = f.W, H = f.H, p = f.percent;
  // r is the shape's half size and d the cell passed to ForGrid, so centres sit 2d apart. With a
  // 300 by 300 frame, q 12 and factor 0.6: r 26, d 15, centres 30 apart, shapes 52 across, so
  // neighbours overlap.
  const int r = std::min(W, H) / q + 1;
  const int d = static_cast<int>(Trunc(r * static_cast<double>(factor)));
  HRGN region = nullptr;
  ForGrid(d, d, W, H, [&](int x, int y) {
    // Random(100) is drawn for every cell, whether it is chosen or not. So with the same seed and
    // frame each cell gets the same number in every frame, and a cell shown at a lower percent
    // stays shown at a higher one.
    if (Random(100) < p) region = UnionRegion(region, BuildShapeRegion(code, x - r, y - r, 2 * r, 2 * r));
  });
  return region;
}

HRGN RandomRegion(int type, const TClipFrame& f) {
  const int W = f.W, H = f.H, p = f.percent;
  TSeedScope seed(f.end);
  if (type == 185) {
    const int c = std::min(W, H) / 20 + 1;
    TComplexRegion rects;
    ForGrid(c, c, W, H, [&](int x, int y) {
      // The squares are 2c across and their centres 2c apart, so chosen cells tile without gaps.
      if (Random(100) < p) rects.AddRect(x - c, y - c, x + c, y + c);
    });
    return rects.CreateRegion();
  }
  switch (type) {
    case 192: return RandomShapes(0.6f, 12, 15, f);
    case 193: return RandomShapes(0.4f, 14, 0, f);
    case 194: return RandomShapes(0.4f, 14, 1, f);
    // p % 2 switches the code between 9 and 8 as the percent alternates between odd and even.
    default: return RandomShapes(0.5f, 18, p % 2 ? 9 : 8, f);
  }
}

// ---- shape wipes ----

HRGN ShapeWipe(float factor, bool inward, int code, const TClipFrame& f) {
  const int W = f.W, H = f.H, wp = f.wp, hp = f.hp, cx = f.cx, cy = f.cy;
  const double fd = factor;
  // Outward: a shape centred on cx, cy with half sizes wp and hp, scaled by factor when factor is
  // not 1. Code 255 at factor 1 uses a round rectangle whose corners are 9/5 of wp and hp, instead
  // of ShapeInBox's ellipse.
  if (!inward) {
    if (factor == 1.0f) {
      if (code == 255) return CreateRoundRectRgn(cx - wp, cy - hp, cx + wp, cy + hp, wp * 9 / 5, hp * 9 / 5);
      return ShapeInBox(code, cx - wp, cy - hp, cx + wp, cy + hp);
    }
    const int u = static_cast<int>(Round(fd * wp)), v = static_cast<int>(Round(fd * hp));
    return ShapeInBox(code, cx - u, cy - v, cx + u, cy + v);
  }
  const int g = factor == 1.0f ? 0 : static_cast<int>(Round(fd * (W - wp))) / 2;
  const int l = factor == 1.0f ? 0 : static_cast<int>(Round(fd * (H - hp))) / 2;
  // Inward: the box's edges start beyond the frame and close on the centre. For example, W 200, cx
  // 100 and wp 50 at factor 1 give left -50 and right 250, and wp 200 gives 100 on both sides. For
  // other factors, g and l widen the box: factor 1.3 with wp 50 gives g 97.
  const int left = wp - cx - g, top = hp - cy - l, right = 3 * cx + g - wp, bottom = 3 * cy + l - hp;
  HRGN shape = code == 255 && factor == 1.0f
                   ? CreateRoundRectRgn(left, top, right, bottom, (W - wp) * 9 / 5, (H - hp) * 9 / 5)
                   : ShapeInBox(code, left, top, right, bottom);
  // The shape is cut out of the frame, so the end picture shows outside it as it shrinks.
  return CutOut(f, {shape});
}

HRGN ShapeWipeInAndOut(float factor, int code, const TClipFrame& f) {
  // G and K are the width and height rounded down to even. The outer and inner shapes share the
  // centre, and the XOR leaves the ring between them.
  const int a = f.wp / 2, b = f.hp / 2, G = 2 * f.cx, K = 2 * f.cy, cx = f.cx, cy = f.cy;
  HRGN outer, inner;
  // For 255 both shapes are diamonds through the edge midpoints, not ellipses.
  if (code == 255) {
    outer = PolygonRegionFromInts({-a, cy, cx, -b, a + G, cy, cx, K + b});
    inner = PolygonRegionFromInts({a, cy, cx, b, G - a, cy, cx, K - b});
  } else {
    const int u = static_cast<int>(Round(static_cast<double>(factor) * a));
    const int v = static_cast<int>(Round(static_cast<double>(factor) * b));
    outer = ShapeInBox(code, -u, -v, u + G, v + K);
    inner = ShapeInBox(code, a, b, G - a, K - b);
  }
  // If the inner shape failed, the whole outer shape is returned. If the outer shape failed, the
  // inner one is freed and nullptr draws nothing.
  if (!outer || !inner) {
    if (inner) DeleteObject(inner);
    return outer;
  }
  CombineRgn(outer, outer, inner, RGN_XOR);
  DeleteObject(inner);
  return outer;
}

// ---- turning shapes ----

HRGN TurningRegion(int type, const TClipFrame& f) {
  const int wp = f.wp, hp = f.hp, cx = f.cx, cy = f.cy, a = wp / 2, b = hp / 2;
  // The angle grows by 2π for each 100 percent, one full turn at the end. Types 144, 146 and 170
  // turn the other way.
  double angle = f.percent * M_PI / 50;
  if (type == 144 || type == 146 || type == 170) angle = -angle;
  std::vector<POINT> points;
  int px = cx, py = cy;
  // 145 and 146 are an eight-point star with long arms 2*wp and 2*hp and inner corners a and b.
  // The others are a wp by hp rectangle on the centre, turned about the centre, or about (wp, hp)
  // for 169 and 170.
  if (type == 145 || type == 146) {
    points = {{cx - 2 * wp, cy}, {cx - a, cy - b}, {cx, cy - 2 * hp}, {cx + a, cy - b},
              {cx + 2 * wp, cy}, {cx + a, cy + b}, {cx, cy + 2 * hp}, {cx - a, cy + b}};
  } else {
    points = {{cx - a, cy - b}, {cx + a, cy - b}, {cx + a, cy + b}, {cx - a, cy + b}};
    if (type == 169 || type == 170) px = wp, py = hp;
  }
  RotatePoints(points.data(), static_cast<int>(points.size()) - 1, px, py, angle);
  return CreatePolygonRgn(points.data(), static_cast<int>(points.size()), WINDING);
}

// Triangles on an 11 x 11 grid of cells about a tenth of the frame, their
// half legs growing with the percent: none at 0, the whole frame at 100.
HRGN TriangularRegion(const TClipFrame& f) {
  const int cw = f.W / 10 + 1, ch = f.H / 10 + 1;
  // Each triangle has its right angle at (x - a, y - b) and legs 2a and 2b. Centres run from 0 to
  // 10 cells, past W and H. With W 100 and percent 40: cell 11, a 4.
  const int a = MulDiv(cw, f.percent, 100), b = MulDiv(ch, f.percent, 100);
  // A small percent rounds a or b to 0, and nothing is drawn.
  if (a <= 0 || b <= 0) return nullptr;
  HRGN region = nullptr;
  for (int i = 10; i >= 0; --i)
    for (int j = 10; j >= 0; --j) {
      const int x = j * cw, y = i * ch;
      region = UnionRegion(region, TriangleRegion(x - a, y - b, x + a, y - b, x - a, y + b));
    }
  return region;
}

}  // namespace

// Builds the clip region for type from one frame's values and copies the end picture through it
// onto canvas. Types 190 and 191 draw on their own. Code-10 wipes draw the start picture first.
// Otherwise, outside the region, or for an unknown type or a null region, the canvas keeps what it
// held.
void ClippedStep(int type, TCanvas* canvas, TBitmap* start, TBitmap* end, const TRect& rect, int step,
                 int percent) {
  if (!canvas || !start || !end) return;
  TClipFrame f{canvas->Handle(), start, end, 0, 0, 0, 0, 0, 0, std::clamp(percent, 0, 100), std::clamp(step, 0, 1024)};
  // ScaleProgress fills W, H, wp and hp from rect and the clamped percent. A frame with no area
  // returns before anything is drawn.
  ScaleProgress(rect, f.percent, f.W, f.H, f.wp, f.hp);
  if (f.W <= 0 || f.H <= 0) return;
  // The centre is set only once W and H are known, and every builder that reads cx or cy relies on
  // it.
  f.cx = f.W / 2, f.cy = f.H / 2;
  HRGN region = nullptr;
  if (type >= 77 && type <= 84) region = CurvedRegion(type, f);
  else if ((type >= 85 && type <= 94) || (type >= 119 && type <= 132)) region = BarsRegion(type, f);
  else if (type >= 95 && type <= 112) region = ShreddedRegion(type, f);
  else if (type >= 147 && type <= 150) region = SpeckledRegion(type, f);
  else if ((type >= 133 && type <= 138) || type == 141 || type == 142 || (type >= 171 && type <= 178) ||
           type == 181 || type == 182)
    region = PolygonWipeRegion(type, f);
  else if (type == 179 || type == 180) region = ZigzagRegion(type == 180, f, f.percent, f.wp, f.hp);
  else if (type == 190 || type == 191) {
    // The band closes: the end picture first, the start picture through the band.
    TClipFrame g = f;
    // g runs the other way: as f.percent rises, g.percent falls and the band of start picture
    // narrows.
    g.percent = 100 - f.percent;
    ScaleProgress(rect, g.percent, g.W, g.H, g.wp, g.hp);
    BitBlt(f.dc, 0, 0, f.W, f.H, end->Canvas()->Handle(), 0, 0, SRCCOPY);
    ClipCopy(f, ZigzagRegion(type == 191, g, g.percent, g.wp, g.hp), start);
    return;
  } else if (type == 139 || type == 140) {
    // The end angle moves 2π for each 100 percent from -π/2, one way for 139 and the other for
    // 140.
    const double endAngle = (type == 139 ? 1 : -1) * f.percent * M_PI / 50 - M_PI / 2;
    // The radius is half the frame's diagonal rounded up, so the pie reaches all four corners.
    region = BuildPieRegion(f.cx, f.cy, static_cast<int>(std::ceil(std::hypot(f.cy, f.cx))), f.percent, endAngle,
                            -M_PI / 2);
  } else if ((type >= 113 && type <= 116) || (type >= 196 && type <= 200)) region = GridRegion(type, f);
  else if (type >= 159 && type <= 168) region = BlindsRegion(type, f);
  else if (type == 185 || (type >= 192 && type <= 195)) region = RandomRegion(type, f);
  else if (type == 117 || type == 118 || (type >= 201 && type <= 210)) {
    struct TWipe { int type; float factor; bool inward; int code; };
    static constexpr TWipe kWipes[] = {{117, 1, false, 255},   {118, 1, true, 255},    {201, 1.3f, false, 15},
                                       {202, 1.3f, true, 15},  {203, 1.6f, false, 0},  {204, 1.6f, true, 0},
                                       {205, 1.3f, false, 1},  {206, 1.3f, true, 1},   {207, 1, false, 8},
                                       {208, 1, true, 8},      {209, 3.6f, false, 10}, {210, 3.5f, true, 10}};
    for (const TWipe& w : kWipes)
      if (w.type == type) {
        // Code-10 wipes first lay the whole start picture, so only the region shows the end
        // picture.
        if (w.code == 10) BitBlt(f.dc, 0, 0, f.W, f.H, start->Canvas()->Handle(), 0, 0, SRCCOPY);
        region = ShapeWipe(w.factor, w.inward, w.code, f);
      }
  } else if (type == 183 || (type >= 211 && type <= 214)) {
    switch (type) {
      case 183: region = ShapeWipeInAndOut(1, 255, f); break;
      case 211: region = ShapeWipeInAndOut(1.6f, 15, f); break;
      case 212: region = ShapeWipeInAndOut(2.4f, 0, f); break;
      case 213: region = ShapeWipeInAndOut(1.6f, 1, f); break;
      default: region = ShapeWipeInAndOut(1.1f, 8, f); break;
    }
  } else if ((type >= 143 && type <= 146) || type == 169 || type == 170) region = TurningRegion(type, f);
  else if (type == 184) region = TriangularRegion(f);
  ClipCopy(f, region, end);
}
