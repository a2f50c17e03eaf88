// Draws the program's small pictures and writes them: the toolbar strip of
// 16 x 16 glyphs as a PNG with alpha (buttons.png) and as a 24-bit bitmap on
// the mask colour 0xFF00FF (ILMAIN), the 16-colour preview glyph, the
// colour-pick cursor, the drawing-tool cursors and the application icon, each resource in the layout the
// program's resource section holds.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "drawkit.h"

using namespace drawkit;

namespace {

// The mask colour the 24-bit strip and the 16-colour preview are written on, given with kFace to
// both bitmap writers.
constexpr uint32_t kKey = 0xFF00FF;
constexpr uint32_t kFace = 0xF0F0F0;

const Rgba kInk = Hex(0x3A4048);
const Rgba kBlue = Hex(0x2F6FD0);
const Rgba kLightBlue = Hex(0x9CC4F0);
const Rgba kYellow = Hex(0xF2C14E);
const Rgba kDarkYellow = Hex(0xC8922A);
const Rgba kWhite = Hex(0xFFFFFF);
const Rgba kGreen = Hex(0x3C9A3C);
const Rgba kRed = Hex(0xD03A30);

// A shape filled and given a thin dark outline.
void Outlined(Image& img, const Sdf& shape, const Paint& paint, Rgba outline = kInk, double width = 1) {
  // The rim is filled after the body so the fill never covers the outline.
  img.Fill(shape, paint);
  img.Fill(Rim(shape, width), outline);
}
void Outlined(Image& img, const Sdf& shape, Rgba fill) { Outlined(img, shape, Solid(fill)); }

void SmallStar(Image& img) {
  // Centred near (12, 12) in the 16-unit box, so it sits over the lower right of the folder, page
  // or window that the Customize glyphs draw first.
  Outlined(img, Polygon(StarPoints(12, 12.2, 5, 4.2, 1.9, 0)), Solid(Hex(0xF5B700)), Hex(0x8A5A00), 0.8);
}

void Folder(Image& img, bool open) {
  // Tab first, then the back, then the front over both; open, the front is a slanted sheet from x
  // 3.5 at its top to 1 at its bottom, closed, a rectangle from y 6, both shading from pale yellow
  // to kYellow downwards.
  Outlined(img, RoundRect(1, 2.5, 7.5, 6, 1), kDarkYellow);
  Outlined(img, RoundRect(1, 4, 15, 14, 1), kDarkYellow);
  if (open)
    Outlined(img, Polygon({{3.5, 7}, {15.5, 7}, {13.5, 14}, {1, 14}}), Linear({0, 7}, Hex(0xFFE08A), {0, 14}, kYellow));
  else
    Outlined(img, RoundRect(1, 6, 15, 14, 1), Linear({0, 6}, Hex(0xFFE08A), {0, 14}, kYellow));
}

void Page(Image& img, double x0, double y0, double x1, double y1) {
  // A sheet with its top right corner cut 3 units in, then a grey triangle filling the cut as the
  // folded corner.
  Outlined(img, Polygon({{x0, y0}, {x1 - 3, y0}, {x1, y0 + 3}, {x1, y1}, {x0, y1}}), kWhite);
  img.Fill(Polygon({{x1 - 3, y0}, {x1 - 3, y0 + 3}, {x1, y0 + 3}}), Hex(0xB0B8C0));
}

void Magnifier(Image& img) {
  // The handle goes first so the lens, drawn over it, hides its inner end; the 0.9 alpha lets a
  // little of the background through the glass.
  img.Fill(Segment({10.5, 10.5}, {14.2, 14.2}, 2.8), kInk);
  img.Fill(Circle(6.5, 6.5, 5), Hex(0xDCEBFA, 0.9));
  img.Fill(Rim(Circle(6.5, 6.5, 5), 1.5), kInk);
}

void TurnArrow(Image& img, bool left) {
  // An arc most of the way round with a head at its end.
  const double cx = 8, cy = 8.5, r = 5;
  // Left and right use different arc ranges and put the head on opposite sides, at x 0.5 to 6.2 or
  // 9.8 to 15.5, both between y 6.5 and 11.
  if (left) {
    img.Fill(Arc(cx, cy, r, 2, -60, 170), kBlue);
    img.Fill(Polygon({{0.5, 6.5}, {6.2, 6.5}, {3.2, 11}}), kBlue);
  } else {
    img.Fill(Arc(cx, cy, r, 2, 10, 240), kBlue);
    img.Fill(Polygon({{9.8, 6.5}, {15.5, 6.5}, {12.8, 11}}), kBlue);
  }
}

void Dropper(Image& img, double s, bool halo) {
  // Drawn in a 16-unit box scaled by s; the tip is at the bottom left.
  auto P = [s](double x, double y) { return Point{x * s, y * s}; };
  // With s 1 the dropper fills a 16-pixel glyph, with s 2 the 32-pixel cursor; the tip's end at
  // (1.3, 14.7) then lands at (2.6, 29.4), beside the hot spot (1, 30) that main gives it.
  const Sdf body = Segment(P(4.5, 11.5), P(10.5, 5.5), 3.2 * s);
  const Sdf bulb = Circle(12.2 * s, 3.8 * s, 2.8 * s);
  const Sdf tip = Segment(P(1.3, 14.7), P(5, 11), 1.4 * s);
  const Sdf whole = Union(Union(body, bulb), tip);
  // The halo grows the whole outline by 0.6 s and is drawn first in white, so the dark dropper
  // shows on a dark picture.
  if (halo) img.Fill(Offset(whole, 1.2 * s / 2), kWhite);
  img.Fill(tip, Hex(0x707880));
  img.Fill(body, Linear(P(4, 8), Hex(0xD8E2EA), P(9, 12), Hex(0x8A98A6)));
  img.Fill(Rim(body, 0.8 * s), kInk);
  img.Fill(bulb, Hex(0x30343A));
  // Drawn last, the dark band crosses where the body meets the bulb.
  img.Fill(Segment(P(9, 4), P(13, 8), 1.6 * s), Hex(0x30343A));
}

// The drawing-tool cursors: a cross whose centre is the hot spot, at the top
// left, and the tool's picture beside it at the bottom right, drawn in a
// 16-unit box placed at (14, 14) and scaled by 1.1.
struct ToolBox {
  // Maps the 16-unit box to cursor pixels: b(1, 1) is (15.1, 15.1), b(15, 15) is (30.5, 30.5), and
  // 16 reaches 31.6, still inside the 32-pixel cursor; L scales a length the same way.
  double ox = 14, oy = 14, s = 1.1;
  Point operator()(double x, double y) const { return {ox + x * s, oy + y * s}; }
  double L(double v) const { return v * s; }
};

// Pixel 7 in both directions; the cross is centred on that pixel's middle, 7.5.
constexpr int kToolHotSpot = 7;

void ToolCross(Image& img) {
  const double c = kToolHotSpot + 0.5;
  // Each arm runs from 1.5 to 6.5 units off the centre, so the hot spot stays clear and the cross
  // spans 1 to 14, up to where the tool picture's box starts.
  const Sdf cross = Union(Union(Segment({c - 6.5, c}, {c - 1.5, c}, 1), Segment({c + 1.5, c}, {c + 6.5, c}, 1)),
                          Union(Segment({c, c - 6.5}, {c, c - 1.5}, 1), Segment({c, c + 1.5}, {c, c + 6.5}, 1)));
  // White grown by 0.9 first, then black on top, so the cross shows on light and dark alike.
  img.Fill(Offset(cross, 0.9), kWhite);
  img.Fill(cross, Hex(0x000000));
}

// A tool picture with a white halo so that it shows on any background.
void HaloFill(Image& img, const Sdf& shape, const Paint& paint) {
  // The halo is the shape grown by 1 unit and must go first, or it would cover the shape.
  img.Fill(Offset(shape, 1), kWhite);
  img.Fill(shape, paint);
}

using ToolGlyph = std::function<void(Image&, const ToolBox&)>;

// The tool cursors in the order of their numbers, from -30 down to -44.
std::vector<std::pair<const char*, ToolGlyph>> ToolCursors() {
  const Rgba ink = Hex(0x000000);
  // outlineShape draws only a ring, haloed on both sides, for the hollow tools; filledShape draws
  // a blue body with a black rim for the filled ones.
  auto outlineShape = [ink](Image& g, const Sdf& shape) {
    g.Fill(Offset(Rim(shape, 1.1), 0.9), kWhite);
    g.Fill(Rim(shape, 1.1), ink);
  };
  auto filledShape = [](Image& g, const Sdf& shape) {
    g.Fill(Offset(shape, 1), kWhite);
    g.Fill(shape, kBlue);
    g.Fill(Rim(shape, 0.8), Hex(0x000000));
  };
  // Fifteen entries; main numbers their images 202 to 216 in this order and names their files from
  // the lowered name, as pen_1.bin and pen_group.bin, so an entry added in the middle renumbers
  // every one after it.
  return {
      {"PEN",
       [](Image& g, const ToolBox& b) {
         HaloFill(g, Segment(b(3, 13), b(13, 3), b.L(3.2)), Solid(kYellow));
         // The pencil's outline over its yellow body, then its point at the bottom left.
         g.Fill(Rim(Segment(b(3, 13), b(13, 3), b.L(3.2)), 0.8), kInk);
         g.Fill(Segment(b(1.5, 14.5), b(3.5, 12.5), b.L(1.4)), kInk);
       }},
      {"BRUSH",
       [](Image& g, const ToolBox& b) {
         HaloFill(g, Segment(b(7, 9), b(14, 2), b.L(2)), Solid(Hex(0xB07A3A)));
         // The red head is drawn after the handle, so it covers the handle's lower end.
         HaloFill(g, Polygon({b(1, 15), b(3, 9.5), b(6.5, 8), b(8, 9.5), b(6.5, 13)}), Solid(kRed));
         g.Fill(Rim(Polygon({b(1, 15), b(3, 9.5), b(6.5, 8), b(8, 9.5), b(6.5, 13)}), 0.7), kInk);
       }},
      {"FLOOD",
       [](Image& g, const ToolBox& b) {
         const Sdf pail = Polygon({b(2, 7), b(8, 1), b(14, 7), b(8, 13)});
         HaloFill(g, pail, Solid(Hex(0xDCE2E8)));
         g.Fill(Rim(pail, 0.8), kInk);
         // A drop beside the pail: a circle with a short segment above it.
         g.Fill(Union(Circle(b(13.5, 10).x, b(13.5, 10).y, b.L(1.8)), Segment(b(13.5, 8), b(13.5, 10), b.L(2))),
                kBlue);
       }},
      {"COLORREPLACE",
       [](Image& g, const ToolBox& b) {
         HaloFill(g, RoundRect(b(1, 1).x, b(1, 1).y, b(9, 9).x, b(9, 9).y, 1), Solid(kRed));
         // The green square, drawn second, overlaps the red one's lower right corner, and only it
         // gets an outline.
         HaloFill(g, RoundRect(b(7, 7).x, b(7, 7).y, b(15, 15).x, b(15, 15).y, 1), Solid(kGreen));
         g.Fill(Rim(RoundRect(b(7, 7).x, b(7, 7).y, b(15, 15).x, b(15, 15).y, 1), 0.8), kInk);
       }},
      {"RECT", [=](Image& g, const ToolBox& b) { outlineShape(g, RoundRect(b(1, 3).x, b(1, 3).y, b(15, 13).x, b(15, 13).y, 0)); }},
      {"RECTF", [=](Image& g, const ToolBox& b) { filledShape(g, RoundRect(b(1, 3).x, b(1, 3).y, b(15, 13).x, b(15, 13).y, 0)); }},
      {"ELLIPSE", [=](Image& g, const ToolBox& b) { outlineShape(g, Ellipse(b(8, 8).x, b(8, 8).y, b.L(7), b.L(5))); }},
      {"ELLIPSEF", [=](Image& g, const ToolBox& b) { filledShape(g, Ellipse(b(8, 8).x, b(8, 8).y, b.L(7), b.L(5))); }},
      {"LINE",
       [](Image& g, const ToolBox& b) {
         HaloFill(g, Segment(b(1.5, 14.5), b(14.5, 1.5), 1.3), Solid(Hex(0x000000)));
       }},
      {"CURVE",
       [](Image& g, const ToolBox& b) {
         const Sdf curve = Arc(b(8, 14).x, b(8, 14).y, b.L(7), 1.3, 20, 160);
         HaloFill(g, curve, Solid(Hex(0x000000)));
       }},
      {"CROSSCHESS",
       [](Image& g, const ToolBox& b) {
         // The white halo goes behind the whole board, grown by 1 from its bounds.
         g.Fill(Offset(RoundRect(b(1, 1).x, b(1, 1).y, b(15, 15).x, b(15, 15).y, 0), 1), kWhite);
         // Four by four cells of 3.5 units from 1 to 15; a cell whose column plus row is odd is
         // grey, so cell (1, 0) is grey and (0, 0) white.
         for (int y = 0; y < 4; ++y)
           for (int x = 0; x < 4; ++x) {
             const Sdf cell = RoundRect(b(1 + 3.5 * x, 1 + 3.5 * y).x, b(1 + 3.5 * x, 1 + 3.5 * y).y,
                                        b(4.5 + 3.5 * x, 4.5 + 3.5 * y).x, b(4.5 + 3.5 * x, 4.5 + 3.5 * y).y, 0);
             g.Fill(cell, (x + y) % 2 ? Hex(0xC0C0C0) : kWhite);
           }
         // The outline goes over the cells' outer edges last.
         g.Fill(Rim(RoundRect(b(1, 1).x, b(1, 1).y, b(15, 15).x, b(15, 15).y, 0), 0.8), Hex(0x000000));
       }},
      {"BUTTON",
       [](Image& g, const ToolBox& b) {
         const Sdf face = RoundRect(b(1, 4).x, b(1, 4).y, b(15, 12).x, b(15, 12).y, b.L(2));
         HaloFill(g, face, Linear(b(0, 4), Hex(0xF4F6F8), b(0, 12), Hex(0xC4CCD4)));
         g.Fill(Rim(face, 0.8), kInk);
       }},
      {"SPRAY",
       [](Image& g, const ToolBox& b) {
         HaloFill(g, RoundRect(b(8, 5).x, b(8, 5).y, b(14, 15).x, b(14, 15).y, 1), Solid(Hex(0x8A98A6)));
         g.Fill(RoundRect(b(10, 2).x, b(10, 2).y, b(12, 5).x, b(12, 5).y, 0), kInk);
         // Six red dots above and to the left of the can, as the spray.
         for (auto [x, y] : std::vector<std::pair<double, double>>{{2, 2}, {5, 1}, {3, 5}, {6, 4}, {1, 8}, {5, 7}})
           g.Fill(Circle(b(x, y).x, b(x, y).y, b.L(0.8)), kRed);
       }},
      {"ROUNDRECT",
       [=](Image& g, const ToolBox& b) { outlineShape(g, RoundRect(b(1, 3).x, b(1, 3).y, b(15, 13).x, b(15, 13).y, b.L(4))); }},
      {"ROUNDRECTF",
       [=](Image& g, const ToolBox& b) { filledShape(g, RoundRect(b(1, 3).x, b(1, 3).y, b(15, 13).x, b(15, 13).y, b.L(4))); }},
  };
}

// One cursor resource: the hot spot's two words, then the 32-bit picture.
std::vector<uint8_t> CursorResource(const Image& picture, int hotX, int hotY) {
  // Four bytes for the hot spot, x at offset 0 and y at offset 2, with the picture's bytes
  // appended after them.
  std::vector<uint8_t> image(4, 0);
  Put16(image, 0, static_cast<uint32_t>(hotX));
  Put16(image, 2, static_cast<uint32_t>(hotY));
  const std::vector<uint8_t> dib = IconDib32(picture);
  image.insert(image.end(), dib.begin(), dib.end());
  return image;
}

std::string Lower(std::string text) {
  // Only ASCII capitals change; the names passed here are all ASCII.
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

using Glyph = std::function<void(Image&)>;

// The toolbar pictures in the order the image list holds them.
std::vector<std::pair<const char*, Glyph>> Glyphs() {
  // Glyph i fills x 16 i to 16 i + 15 of the strip, so reordering them moves the pictures in the
  // image list.
  return {
      {"Save",
       [](Image& g) {
         Outlined(g, RoundRect(1.5, 1.5, 14.5, 14.5, 1.5), kBlue);
         g.Fill(RoundRect(4.5, 1.5, 11.5, 6, 0.5), Hex(0xD8DEE6));
         g.Fill(RoundRect(8.5, 2.5, 10, 5, 0.3), kInk);
         g.Fill(RoundRect(3.5, 8.5, 12.5, 14.5, 0.6), kWhite);
       }},
      {"Copy",
       [](Image& g) {
         Page(g, 1.5, 1.5, 10.5, 11.5);
         Page(g, 5.5, 4.5, 14.5, 14.5);
       }},
      {"Paste",
       [](Image& g) {
         Outlined(g, RoundRect(1.5, 2.5, 12.5, 15, 1.5), Hex(0xB07A3A));
         Outlined(g, RoundRect(4.5, 1, 9.5, 4.5, 1), Hex(0xC8CED6));
         Page(g, 7, 6.5, 15, 15);
       }},
      {"Selection",
       [](Image& g) {
         for (int i = 0; i < 4; ++i) {
           // a runs 2.5, 5.5, 8.5 and 11.5, giving four dashes of 1.6 units along each side at 2.5
           // and 13.5, a dashed selection frame.
           const double a = 2.5 + i * 3;
           for (auto [p, q] : std::vector<std::pair<Point, Point>>{{{a, 2.5}, {a + 1.6, 2.5}},
                                                                   {{a, 13.5}, {a + 1.6, 13.5}},
                                                                   {{2.5, a}, {2.5, a + 1.6}},
                                                                   {{13.5, a}, {13.5, a + 1.6}}})
             g.Fill(Segment(p, q, 1.2), kInk);
         }
       }},
      {"PickColor", [](Image& g) { Dropper(g, 1, false); }},
      {"RotateLeft", [](Image& g) { TurnArrow(g, true); }},
      {"RotateRight", [](Image& g) { TurnArrow(g, false); }},
      // Eighth: the folder dialogs' browse buttons take picture 7 of the list.
      {"Open", [](Image& g) { Folder(g, true); }},
      {"FlipHorizontal",
       [](Image& g) {
         // The left half solid, the right a pale outlined copy, mirrored over a grey line at x 8.
         g.Fill(Polygon({{7, 2.5}, {7, 13.5}, {1, 13.5}}), kBlue);
         Outlined(g, Polygon({{9, 2.5}, {9, 13.5}, {15, 13.5}}), kLightBlue);
         g.Fill(Segment({8, 0.5}, {8, 15.5}, 0.8), Hex(0x808890));
       }},
      {"FlipVertical",
       [](Image& g) {
         // The same two halves as FlipHorizontal, stacked above and below a grey line at y 8.
         g.Fill(Polygon({{2.5, 7}, {13.5, 7}, {13.5, 1}}), kBlue);
         Outlined(g, Polygon({{2.5, 9}, {13.5, 9}, {13.5, 15}}), kLightBlue);
         g.Fill(Segment({0.5, 8}, {15.5, 8}, 0.8), Hex(0x808890));
       }},
      {"ZoomIn",
       [](Image& g) {
         Magnifier(g);
         // ZoomIn puts a plus in the lens, ZoomOut only its bar and AutoZoom a square outline.
         g.Fill(Segment({4.2, 6.5}, {8.8, 6.5}, 1.5), kBlue);
         g.Fill(Segment({6.5, 4.2}, {6.5, 8.8}, 1.5), kBlue);
       }},
      {"ZoomOut",
       [](Image& g) {
         Magnifier(g);
         g.Fill(Segment({4.2, 6.5}, {8.8, 6.5}, 1.5), kBlue);
       }},
      {"AutoZoom",
       [](Image& g) {
         Magnifier(g);
         g.Fill(Rim(RoundRect(4, 4, 9, 9, 0.5), 1.1), kBlue);
       }},
      {"Test",
       [](Image& g) {
         const Rgba quarters[4] = {kWhite, Hex(0x000000), Hex(0x3A6EA5), Hex(0x808080)};
         // i % 2 picks the column and i / 2 the row, so i 3, grey, fills 8 to 15 both ways.
         for (int i = 0; i < 4; ++i)
           g.Fill(RoundRect(1 + 7 * (i % 2), 1 + 7 * (i / 2), 8 + 7 * (i % 2), 8 + 7 * (i / 2), 0), quarters[i]);
         g.Fill(Rim(RoundRect(1, 1, 15, 15, 0), 1), kInk);
         // A ball over the quarters' meeting point, shaded from its top left.
         Outlined(g, Circle(8, 8, 3.6), Radial({7, 7}, 4, Hex(0xFFD84A), Hex(0xE07B12)));
       }},
      {"CustomizeFolders",
       [](Image& g) {
         Folder(g, false);
         SmallStar(g);
       }},
      {"CustomizeFileTypes",
       [](Image& g) {
         Page(g, 2.5, 1, 12.5, 15);
         g.Fill(Segment({4.5, 6}, {9.5, 6}, 1), Hex(0x9AA4AE));
         g.Fill(Segment({4.5, 8.5}, {8, 8.5}, 1), Hex(0x9AA4AE));
         SmallStar(g);
       }},
      {"CustomizeWindows",
       [](Image& g) {
         Outlined(g, RoundRect(0.5, 1.5, 15.5, 13.5, 1), kWhite);
         g.Fill(RoundRect(1, 2, 15, 5, 0.5), kBlue);
         SmallStar(g);
       }},
      {"ReadyIcons",
       [](Image& g) {
         const Rgba c[4] = {kRed, kGreen, kBlue, kYellow};
         for (int i = 0; i < 4; ++i) {
           // The same two by two layout as Test, with tiles of 6 units starting at 1.5 and 8.5.
           const double x = 1.5 + 7 * (i % 2), y = 1.5 + 7 * (i / 2);
           Outlined(g, RoundRect(x, y, x + 6, y + 6, 1.5), c[i]);
         }
       }},
      {"Contents",
       [](Image& g) {
         g.Fill(Circle(8, 8, 7.2), Radial({6, 5}, 9, Hex(0x6FA8F0), kBlue));
         g.Fill(Arc(8, 6, 2.6, 1.9, -60, 180), kWhite);
         g.Fill(Segment({9.3, 8.3}, {8, 9.8}, 1.9), kWhite);
         g.Fill(Circle(8, 12.3, 1.2), kWhite);
       }},
      {"Exit",
       [](Image& g) {
         Outlined(g, RoundRect(2, 1, 10, 15, 0.5), Hex(0xB07A3A));
         g.Fill(Circle(8, 8.5, 0.9), kYellow);
         g.Fill(Segment({8.5, 8}, {13.5, 8}, 1.8), kGreen);
         g.Fill(Polygon({{12, 4.8}, {15.8, 8}, {12, 11.2}}), kGreen);
       }},
      {"About",
       [](Image& g) {
         g.Fill(Circle(8, 8, 7.2), Radial({6, 5}, 9, Hex(0x6FA8F0), kBlue));
         g.Fill(Circle(8, 4.6, 1.3), kWhite);
         g.Fill(Segment({8, 7.3}, {8, 12.2}, 2.1), kWhite);
       }},
      // The source buttons beside the view: the kinds of file the one Open
      // dialog reads, each with its own picture.
      {"OpenPicture",
       [](Image& g) {
         const Sdf frame = RoundRect(1, 2.5, 15, 13.5, 0.8);
         g.Fill(frame, Linear({0, 2.5}, Hex(0x9CC8F4), {0, 13.5}, Hex(0xE4F0FC)));
         // Intersect keeps the hills inside the frame: circles centred below it show only their
         // tops.
         g.Fill(Intersect(frame, Circle(5, 17, 7)), Hex(0x4DB84A));
         g.Fill(Intersect(frame, Circle(13, 18, 7)), Hex(0x2E8B36));
         g.Fill(Circle(11, 6, 1.8), Hex(0xFFD84A));
         // The frame's outline goes last, over the hills' edges.
         g.Fill(Rim(frame, 1), kInk);
       }},
      {"OpenIcon",
       [](Image& g) {
         const Sdf tile = RoundRect(1.5, 1.5, 14.5, 14.5, 3);
         g.Fill(tile, Linear({0, 1.5}, Hex(0x5AA0F0), {0, 14.5}, Hex(0x1F4FA8)));
         g.Fill(Rim(tile, 1), Hex(0x102850));
         g.Fill(Polygon(StarPoints(8, 8, 5, 5, 2.2, 0)), Hex(0xFFF2A0));
       }},
      {"OpenModule",
       [](Image& g) {
         Outlined(g, RoundRect(0.5, 1.5, 15.5, 14.5, 1), kWhite);
         g.Fill(RoundRect(1, 2, 15, 5, 0.5), kBlue);
         const Rgba c[4] = {kRed, kGreen, kYellow, kLightBlue};
         for (int i = 0; i < 4; ++i) {
           // Two by two tiles of 4 by 3 units below the blue title band.
           const double x = 3 + 5.5 * (i % 2), y = 6.5 + 4 * (i / 2);
           g.Fill(RoundRect(x, y, x + 4, y + 3, 0.6), c[i]);
         }
       }},
      {"OpenProject",
       [](Image& g) {
         Page(g, 1.5, 1, 12.5, 15);
         Outlined(g, RoundRect(4, 4, 10, 10, 1.2), kBlue);
         Outlined(g, RoundRect(8.5, 8.5, 13, 13, 1), kRed);
         Outlined(g, RoundRect(11.5, 11.5, 15, 15, 0.8), kGreen);
       }},
  };
}

// The program's icon: a picture tile turned into an icon, with a small spark.
Image AppIcon(int s) {
  Image img(s, s);
  // Laid out on a 48-unit grid scaled by k: at 16 pixels k is 1/3 and the tile runs from 1 to
  // about 13.7 across.
  const double k = s / 48.0;
  const Sdf tile = RoundRect(3 * k, 5 * k, 41 * k, 43 * k, 8 * k);
  // A faint shadow under the tile, grown by half a pixel at every size.
  img.Fill(Offset(tile, 0.5), Hex(0x000000, 0.25));
  img.Fill(tile, Linear({0, 5 * k}, Hex(0x5AA0F0), {0, 43 * k}, Hex(0x1F4FA8)));
  img.Fill(Intersect(tile, Circle(16 * k, 46 * k, 20 * k)), Hex(0x4DB84A));
  img.Fill(Intersect(tile, Circle(36 * k, 50 * k, 18 * k)), Hex(0x2E8B36));
  img.Fill(Circle(30 * k, 17 * k, 6 * k), Hex(0xFFD84A));
  // A white gloss: the tile shrunk by 2 k and cut to an ellipse near its top.
  img.Fill(Intersect(Offset(tile, -2 * k), Ellipse(22 * k, 8 * k, 24 * k, 12 * k)), Hex(0xFFFFFF, 0.3));
  // Outline widths have floors so the small sizes keep a visible line: at 16 pixels 1.5 k is 0.5
  // and the rim is 1 pixel wide.
  img.Fill(Rim(tile, std::max(1.0, 1.5 * k)), Hex(0x102850, 0.8));
  img.Fill(Polygon(StarPoints(38 * k, 38 * k, 4, 10 * k, 3 * k, 0)), Hex(0xFFF2A0));
  img.Fill(Rim(Polygon(StarPoints(38 * k, 38 * k, 4, 10 * k, 3 * k, 0)), std::max(0.8, k)), Hex(0x8A5A00));
  return img;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: uigen BUTTONS.png RESOURCE-FOLDER\n");
    return 2;
  }
  const std::string res = argv[2];
  const auto glyphs = Glyphs();
  // One row of 16-pixel cells; the 25 glyphs give a strip of 400 by 16.
  Image strip(16 * int(glyphs.size()), 16);
  for (size_t i = 0; i < glyphs.size(); ++i) {
    // Each glyph is drawn in its own 16 by 16 image in its own coordinates, then copied to x 16 i;
    // Open, the eighth, lands at 112.
    Image g(16, 16);
    glyphs[i].second(g);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) strip.At(int(i) * 16 + x, y) = g.At(x, y);
  }
  // ok chains with &&, so after the first failed write the rest are skipped and the exit code is
  // 1.
  bool ok = WritePng(argv[1], strip);
  ok = ok && WriteFile(res + "/ilmain.dib", Dib24(strip, kKey, kFace));

  // The preview glyph is the magnifier with a blue dot in its lens, written in 16 colours.
  Image preview(16, 16);
  Magnifier(preview);
  preview.Fill(Circle(6.5, 6.5, 2.2), Hex(0x2F6FD0));
  ok = ok && WriteFile(res + "/previewglyph.dib", Dib4(preview, kKey, kFace));

  Image cursor(32, 32);
  Dropper(cursor, 2, true);
  const std::vector<uint8_t> cursorImage = CursorResource(cursor, 1, 30);  // hot spot at the tip
  ok = ok && WriteFile(res + "/colorpick_1.bin", cursorImage);
  // The cursor group refers to its one image by number 201, from which the tool cursors count on.
  ok = ok && WriteFile(res + "/colorpick_group.bin", GroupDirectory(2, {cursorImage}, {201}));

  // The tool cursors' images are numbered on from the colour pick's, 202 up.
  uint16_t id = 202;
  for (const auto& [name, glyph] : ToolCursors()) {
    Image picture(32, 32);
    ToolCross(picture);
    // The cross first, then the tool's picture at (14, 14) over its corner, each with its own
    // halo.
    glyph(picture, ToolBox{});
    const std::vector<uint8_t> image = CursorResource(picture, kToolHotSpot, kToolHotSpot);
    const std::string base = res + "/" + Lower(name);
    ok = ok && WriteFile(base + "_1.bin", image);
    // id++ gives PEN 202 and ROUNDRECTF 216.
    ok = ok && WriteFile(base + "_group.bin", GroupDirectory(2, {image}, {id++}));
  }

  std::vector<std::vector<uint8_t>> icons;
  // Largest first: mainicon_1 holds 48 pixels, _2 holds 32 and _3 holds 16, numbered 1 to 3 in the
  // group.
  for (int s : {48, 32, 16}) icons.push_back(IconDib32(AppIcon(s)));
  for (size_t i = 0; i < icons.size(); ++i)
    ok = ok && WriteFile(res + "/mainicon_" + std::to_string(i + 1) + ".bin", icons[i]);
  ok = ok && WriteFile(res + "/mainicon_group.bin", GroupDirectory(1, icons, {1, 2, 3}));
  return ok ? 0 : 1;
}
