// Drawing of vector objects: the frame, line ends, the AND fill, the work
// bitmap, bitmaps with borders, painting into bitmaps of every format, and a
// gallery of every kind for a person to look at.
#include <png.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "imaging/io/image_lib_io.h"
#include "platform/graphics/graphics_bitmap.h"
#include "platform/ui/picture_file.h"
#include "vect_test_support.h"
#include "tests/imaging/cmyk_formulas.h"

std::string VectTestOutput(const std::string& name) {
  std::filesystem::path dir = std::filesystem::path(QV_BINARY_DIR) / "test-output";
  std::filesystem::create_directories(dir);
  return (dir / name).string();
}

namespace {


TRGB At(TBitmap& b, int x, int y) {
  const auto* p = static_cast<const uint8_t*>(b.ScanLine(y)) + 3 * x;
  return TRGB{p[0], p[1], p[2]};
}

TEST_F(VectTest, ALineEndArrowIsTheTriangleOfItsSizes) {
  auto line = Obj(ievkLine, 0, 0, 100, 0);
  line->BeginShape = 2;
  line->ShapeWidth = 10;
  line->ShapeHeight = 20;
  const int id = Add(*line);
  auto b = WhiteDib(120, 40);
  vect->DrawObjectsToBitmap(true, *b, nullptr, -1, id, true);
  const TRect& d = vect->GetObjectRec(id)->DrawnRect;
  EXPECT_EQ(R4(d), R4(TRect{0, -5, 100, 5}));
  // The inverted form puts the base at the end point.
  vect->GetObjectRec(id)->BeginShape = 1;
  vect->DrawObjectsToBitmap(true, *b, nullptr, -1, id, true);
  EXPECT_EQ(R4(vect->GetObjectRec(id)->DrawnRect), R4(TRect{0, -5, 100, 5}));
}

TEST_F(VectTest, AnArrowsBaseCornersAreTruncatedFromItsBasePoint) {
  // From (0, 0) to (10, 30): u = (0.316, 0.949), n = (-0.949, 0.316); with a
  // length of 20 the base point B is (Trunc 6.32, Trunc 18.97) = (6, 18), and
  // a half width of 15 puts the corners at B +- (Trunc 14.23, Trunc 4.74):
  // (-8, 22) and (20, 14). Offsets taken from the tip would give (-7, 23).
  auto line = Obj(ievkLine, 0, 0, 10, 30);
  line->BeginShape = 2;
  line->ShapeWidth = 30;
  line->ShapeHeight = 20;
  const int id = Add(*line);
  auto b = WhiteDib(40, 40);
  vect->DrawObjectsToBitmap(true, *b, nullptr, -1, id, true);
  EXPECT_EQ(R4(vect->GetObjectRec(id)->DrawnRect), R4(TRect{-8, 0, 20, 30}));
}

TEST_F(VectTest, AnAndFilledBoxKeepsOnlyTheBrushChannelsAndAThinPen) {
  auto box = Obj(ievkBox, 10, 10, 29, 29);
  box->AndFill = true;
  box->PenWidth = 7;
  box->BrushColor = 0x0000FF;  // red
  const int id = Add(*box);
  auto b = WhiteDib(40, 40);
  vect->DrawObjectsToBitmap(true, *b, nullptr, -1, id, true);
  EXPECT_EQ(vect->GetObjectRec(id)->PenWidth, 1);
  EXPECT_EQ(At(*b, 20, 20), (TRGB{0, 0, 255}));
  EXPECT_EQ(At(*b, 10, 10), (TRGB{0, 0, 255}));
  EXPECT_EQ(At(*b, 5, 5), (TRGB{255, 255, 255}));
  EXPECT_EQ(At(*b, 35, 20), (TRGB{255, 255, 255}));
}

TEST_F(VectTest, AnAndFillFarOutsideTheBitmapEnds) {
  auto box = Obj(ievkBox, -2147483000, -2147483000, 2147483000, 2147483000);
  box->AndFill = true;
  box->BrushColor = 0x00FF00;
  const int id = Add(*box);
  auto b = WhiteDib(16, 16);
  vect->DrawObjectsToBitmap(true, *b, nullptr, -1, id, true);
  EXPECT_EQ(At(*b, 8, 8), (TRGB{0, 255, 0}));
}

// Objects whose corners lie at the ends of the int range (a crafted object
// file): every kind is drawn clipped to the picture, none works out a width or
// height past the int (the sanitizer build stops on one).
TEST_F(VectTest, ObjectsFromOneEndOfTheIntRangeToTheOtherDrawClipped) {
  for (TIEVKind kind : {ievkLine, ievkBox, ievkEllipse, ievkArc, ievkText, ievkRuler, ievkMemo, ievkLineLabel, ievkBitmap, ievkPolyline, ievkAngle}) {
    vect->RemoveAllObjects();
    auto o = Obj(kind, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX);
    o->Points = {TPoint{INT32_MIN, INT32_MIN}, TPoint{INT32_MAX, INT32_MIN}, TPoint{INT32_MAX, INT32_MAX}};
    o->PointsBase = TRect{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
    o->AnglePoints[0] = TPoint{INT32_MIN, INT32_MAX};
    o->AnglePoints[1] = TPoint{INT32_MAX, INT32_MIN};
    o->AnglePoints[2] = TPoint{INT32_MAX, INT32_MAX};
    o->BrushStyle = bsSolid;
    o->BrushColor = 0x00FF00;
    o->PenWidth = 3;
    o->Text = "W";
    const int id = Add(*o);
    if (kind == ievkBitmap) {
      auto pic = Picture(8, 6, 1);
      vect->SetObjBitmap(id, pic.get());
    }
    auto b = WhiteDib(16, 16);
    vect->DrawObjectsToBitmap(true, *b, nullptr, -1, id, true);
    if (kind == ievkBox) {
      EXPECT_EQ(At(*b, 8, 8), (TRGB{0, 255, 0}));
    }
  }
}

// A soft shadow whose offsets or radius (from a crafted file) pass the int
// once worked into its margin: it draws as the shadow moved past the picture
// or blurred as wide as the kernel reaches (the sanitizer build stops on the
// old sum).
TEST_F(VectTest, ShadowOffsetsAndRadiusAtTheIntEndsDrawAsTheFarthestShadow) {
  struct Case {
    int dx, dy;
    double radius;
    int refDx, refDy;
    double refRadius;
  };
  const Case cases[] = {{INT32_MAX, 3, 2, 64, 3, 2},
                        {INT32_MIN, INT32_MIN, 2, -64, -64, 2},
                        {2, 2, 1e12, 2, 2, 5e5},
                        {INT32_MAX, INT32_MIN, -1e300, 64, -64, -1e6}};
  auto draw = [&](int dx, int dy, double radius) {
    vect->RemoveAllObjects();
    auto box = Obj(ievkBox, 4, 4, 11, 11);
    box->BrushStyle = bsSolid;
    box->BrushColor = 0x0000FF;
    box->SoftShadow.Enabled = true;
    box->SoftShadow.OffsetX = dx;
    box->SoftShadow.OffsetY = dy;
    box->SoftShadow.Radius = radius;
    const int id = Add(*box);
    auto b = WhiteDib(16, 16);
    vect->DrawObjectsToBitmap(true, *b, nullptr, -1, id, true);
    std::vector<TRGB> pixels;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) pixels.push_back(At(*b, x, y));
    return pixels;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dx << ", " << c.dy << ", " << c.radius);
    const std::vector<TRGB> got = draw(c.dx, c.dy, c.radius);
    EXPECT_EQ(got, draw(c.refDx, c.refDy, c.refRadius));
    EXPECT_EQ(got[8 * 16 + 8], (TRGB{0, 0, 255}));
  }
}

TEST_F(VectTest, TranslucentTextGoesThroughTheWorkBitmapAndABoxDoesNot) {
  auto box = Obj(ievkBox, 2, 2, 20, 20);
  box->Transparency = 128;
  box->BrushStyle = bsSolid;
  box->BrushColor = 0;
  const int b1 = Add(*box);
  auto b = WhiteDib(40, 40);
  vect->DrawObjectsToBitmap(true, *b, nullptr, -1, b1, true);
  EXPECT_EQ(vect->ObjWorkBitmap(), nullptr);
  const TRGB half = At(*b, 10, 10);
  EXPECT_NEAR(half.r, 127, 2);
  auto text = Obj(ievkText, 0, 0, 39, 20);
  text->Text = "W";
  text->Transparency = 128;
  const int t = Add(*text);
  vect->DrawObjectsToBitmap(true, *b, nullptr, -1, t, true);
  ASSERT_NE(vect->ObjWorkBitmap(), nullptr);
  EXPECT_EQ(vect->ObjWorkBitmap()->Width(), 40);
}

TEST_F(VectTest, AnInvisibleObjectFiresNoEventAndIsNotDrawn) {
  auto box = Obj(ievkBox, 0, 0, 10, 10);
  box->Flags = ievfSelectable;
  box->BrushStyle = bsSolid;
  box->BrushColor = 0;
  const int id = Add(*box);
  int events = 0;
  vect->OnBeforeDrawObject = [&](TObject*, int, TBitmap*, const TRect&, bool, bool&) { ++events; };
  vect->OnAfterDrawObject = [&](TObject*, int, TBitmap*, const TRect&, bool, bool&) { ++events; };
  auto b = WhiteDib(20, 20);
  EXPECT_FALSE(vect->DrawObject(*vect->GetObjectRec(id), id, -1, false, 1, nullptr, false, false, *b));
  EXPECT_EQ(events, 0);
  EXPECT_EQ(At(*b, 5, 5), (TRGB{255, 255, 255}));
  vect->GetObjectRec(id)->Flags |= ievfVisible;
  EXPECT_TRUE(vect->DrawObject(*vect->GetObjectRec(id), id, -1, false, 1, nullptr, false, false, *b));
  EXPECT_EQ(events, 2);
}

TEST_F(VectTest, ObjectsOfOtherLayersAreLeftForTheirLayer) {
  auto box = Obj(ievkBox, 0, 0, 10, 10);
  box->Layer = 2;
  box->BrushStyle = bsSolid;
  box->BrushColor = 0;
  const int id = Add(*box);
  auto b = WhiteDib(20, 20);
  EXPECT_FALSE(vect->DrawObject(*vect->GetObjectRec(id), id, 0, false, 1, nullptr, false, false, *b));
  EXPECT_TRUE(vect->DrawObject(*vect->GetObjectRec(id), id, 2, false, 1, nullptr, false, false, *b));
}

TEST_F(VectTest, ABitmapWithABorderShowsThePenAroundIt) {
  auto pic = std::make_unique<TIEBitmap>(10, 10, ie24RGB);
  pic->Fill(0x00FF00);
  auto obj = Obj(ievkBitmap, 5, 5, 24, 24);
  obj->BitmapOption = true;
  obj->PenWidth = 3;
  obj->PenColor = 0xFF0000;  // blue
  const int id = Add(*obj);
  vect->SetObjBitmap(id, pic.get());
  auto b = WhiteDib(30, 30);
  vect->DrawObjectsToBitmap(true, *b, nullptr, -1, id, true);
  for (int x : {5, 6, 7}) EXPECT_EQ(At(*b, x, 15), (TRGB{255, 0, 0})) << x;
  EXPECT_EQ(At(*b, 8, 15), (TRGB{0, 255, 0}));
  EXPECT_EQ(At(*b, 4, 15), (TRGB{255, 255, 255}));
}

TEST_F(VectTest, PaintingIntoOtherFormatsKeepsUntouchedPixelsAndTheFormat) {
  const qvtest::CMYKFormulaScope formulas;  // untouched CMYK pixels read back by the formula
  auto box = Obj(ievkBox, 2, 2, 5, 5);
  box->BrushStyle = bsSolid;
  box->BrushColor = 0;
  box->PenColor = 0;
  Add(*box);
  struct Case {
    TIEBitmapFormat format;
  } cases[] = {{ie16g}, {ieRGB48}, {ieCMYK}, {ie8g}, {ie24RGB}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.format));
    TIEBitmap b(10, 10, c.format);
    // values a 24-bit round trip would not keep
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 10; ++x) {
        if (c.format == ie16g) b.SetPixel16(x, y, 1001);
        if (c.format == ieRGB48) b.SetPixelRGB48(x, y, TRGB48{1001, 2002, 3003});
        if (c.format == ieCMYK) b.SetPixelCMYK(x, y, TCMYK{10, 20, 30, 40});
        if (c.format == ie8g) b.SetPixel8(x, y, 77);
        if (c.format == ie24RGB) b.SetPixelRGB(x, y, TRGB{1, 2, 3});
      }
    vect->CopyObjectsToBitmap(b, true, true, false, -1, IEV_ALL_OBJECTS);
    EXPECT_EQ(b.PixelFormat(), c.format);
    EXPECT_EQ(b.GetPixelAsRGB(3, 3), (TRGB{0, 0, 0}));
    switch (c.format) {
      case ie16g: EXPECT_EQ(b.GetPixel16(8, 8), 1001); break;
      case ieRGB48: EXPECT_EQ(b.GetPixelRGB48(8, 8).b, 3003); break;
      case ieCMYK: EXPECT_EQ(b.GetPixelCMYK(8, 8).k, 40); break;
      case ie8g: EXPECT_EQ(b.GetPixel8(8, 8), 77); break;
      default: EXPECT_EQ(b.GetPixelRGB(8, 8), (TRGB{1, 2, 3})); break;
    }
  }
}

TEST_F(VectTest, PaintingWithAlphaGivesTheObjectsTheirOpacity) {
  auto box = Obj(ievkBox, 2, 2, 5, 5);
  box->BrushStyle = bsSolid;
  box->BrushColor = 0;
  box->Transparency = 200;
  Add(*box);
  TIEBitmap b(10, 10, ie16g);
  b.Fill(0);
  b.AlphaChannel()->Fill(0);
  vect->CopyObjectsToBitmap(b, true, true, true, -1, IEV_ALL_OBJECTS);
  EXPECT_NEAR(b.AlphaChannel()->GetPixel8(3, 3), 200, 1);
  EXPECT_EQ(b.AlphaChannel()->GetPixel8(8, 8), 0);
}

TEST_F(VectTest, AMemosBitmapLiesUnderItsTextAndOutOfItsAlpha) {
  auto pic = std::make_unique<TIEBitmap>(20, 10, ie24RGB);
  pic->Fill(0x00C000);  // green
  auto memo = Obj(ievkMemo, 10, 10, 109, 49);
  memo->Text = "MMMM";
  memo->Font = std::make_unique<LOGFONTA>(Font("Liberation Sans", -20));
  memo->PenColor = clBlack;
  memo->MemoHasBitmap = true;
  memo->MemoBorderStyle = psClear;
  const int id = Add(*memo);
  vect->SetObjBitmap(id, pic.get());
  ASSERT_GE(vect->GetObjectRec(id)->BitmapIndex, 0);
  // Drawn straight: the bitmap fills the box and the text lies on it.
  auto b = WhiteDib(120, 60);
  vect->DrawObjectsToBitmap(true, *b, nullptr, -1, id, true);
  EXPECT_EQ(At(*b, 100, 45), (TRGB{0, 0xC0, 0}));
  int dark = 0;
  for (int y = 11; y < 40; ++y)
    for (int x = 11; x < 90; ++x) dark += At(*b, x, y).g < 60;
  EXPECT_GT(dark, 40);
  // Into a picture with alpha: the shape's alpha is the text's; the bitmap
  // is no part of the alpha pass.
  TIEBitmap t(120, 60, ie24RGB);
  t.Fill(0xFFFFFF);
  t.AlphaChannel()->Fill(0);
  vect->CopyObjectsToBitmap(t, false, false, true, -1, id);
  EXPECT_EQ(t.AlphaChannel()->GetPixel8(100, 45), 0);
  int opaque = 0;
  for (int y = 11; y < 40; ++y)
    for (int x = 11; x < 90; ++x) opaque += t.AlphaChannel()->GetPixel8(x, y) > 128;
  EXPECT_GT(opaque, 40);
}

// Left, top, right, bottom (inclusive) of the pixels that are not white;
// right < left when none.
TRect InkOf(TBitmap& b) {
  TRect r{b.GetWidth(), b.GetHeight(), -1, -1};
  for (int y = 0; y < b.GetHeight(); ++y)
    for (int x = 0; x < b.GetWidth(); ++x) {
      const TRGB p = At(b, x, y);
      if (p.r < 245 || p.g < 245 || p.b < 245) {
        r.left = std::min(r.left, x);
        r.top = std::min(r.top, y);
        r.right = std::max(r.right, x);
        r.bottom = std::max(r.bottom, y);
      }
    }
  return r;
}

// Many anti-aliased figures of the kinds that go straight to the canvas, with
// every pen style, hatched and solid brushes, opacities and wide pens, some
// reaching past the picture's edges, drawn in one call.
void AddManyFigures(TImageLibVect& v, int count, int w, int h) {
  uint32_t s = 2024;
  auto next = [&](int n) {
    s = s * 1103515245u + 12345u;
    return int((s >> 8) % uint32_t(n));
  };
  const TIEVKind kinds[] = {ievkLine, ievkBox, ievkEllipse, ievkArc, ievkPolyline};
  for (int i = 0; i < count; ++i) {
    // One draw per statement: the order in which a call's arguments or an
    // operator's operands are evaluated differs between compilers.
    const int x = next(w + 40) - 20, y = next(h + 40) - 20;
    const int tall = next(70);
    const int wide = next(90);
    auto o = VectObject(kinds[i % 5], x, y, x + 3 + wide, y + 3 + tall);
    const int widthSteps = next(3);
    o->PenWidth = 1 + widthSteps * next(5);
    o->PenStyle = uint8_t(next(4) == 0 ? next(5) : psSolid);
    o->PenColor = TColor(next(0x1000000));
    o->BrushColor = TColor(next(0x1000000));
    o->BrushStyle = uint8_t(next(3) == 0 ? bsClear : next(2) == 0 ? bsSolid : bsHorizontal + next(6));
    o->Transparency = next(3) == 0 ? 40 + next(216) : 255;
    o->StartAngle = next(628) / 100.0;
    o->EndAngle = next(628) / 100.0;
    if (o->Kind == ievkPolyline) {
      o->Closed = next(2) == 0;
      o->Points = {TPoint{x, y}, TPoint{x + next(80), y + next(20)}, TPoint{x + next(40), y + next(60)},
                   TPoint{x - next(30), y + next(50)}};
      o->PointsBase = TRect{x - 30, y, x + 80, y + 60};
      o->X1 = x - 30;
      o->X2 = x + 80;
      o->Y2 = y + 60;
    }
    v.AddObjectRec(*o);
  }
}

// A PNG's pixels as blue-green-red rows; empty when it cannot be read or its
// size is not the bitmap's.
std::vector<uint8_t> PngPixelsLike(TBitmap& b, const std::string& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, png.c_str())) return {};
  image.format = PNG_FORMAT_BGR;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  if (int(image.width) != b.GetWidth() || int(image.height) != b.GetHeight()) return {};
  return pixels;
}

// The largest difference of a byte between a 24-bit bitmap and a PNG of its
// size (-1 when the PNG cannot be read or its size differs).
int MaxLevelDifference(TBitmap& b, const std::string& png) {
  const std::vector<uint8_t> pixels = PngPixelsLike(b, png);
  if (pixels.empty()) return -1;
  int most = 0;
  for (int y = 0; y < b.GetHeight(); ++y) {
    const auto* row = static_cast<const uint8_t*>(b.ScanLine(y));
    for (int x = 0; x < 3 * b.GetWidth(); ++x)
      most = std::max(most, std::abs(int(row[x]) - int(pixels[size_t(y) * 3 * b.GetWidth() + size_t(x)])));
  }
  return most;
}

// The pixels of a 24-bit bitmap that differ from a PNG of its size by more
// than `levels` where the PNG's pixel and its eight neighbours are all one
// colour: changes away from every edge (-1 when the PNG cannot be read).
int ChangesOffEdges(TBitmap& b, const std::string& png, int levels) {
  const std::vector<uint8_t> pixels = PngPixelsLike(b, png);
  if (pixels.empty()) return -1;
  const int w = b.GetWidth(), h = b.GetHeight();
  auto at = [&](int x, int y) { return pixels.data() + 3 * (size_t(y) * size_t(w) + size_t(x)); };
  int count = 0;
  for (int y = 0; y < h; ++y) {
    const auto* row = static_cast<const uint8_t*>(b.ScanLine(y));
    for (int x = 0; x < w; ++x) {
      int most = 0;
      for (int c = 0; c < 3; ++c) most = std::max(most, std::abs(int(row[3 * x + c]) - int(at(x, y)[c])));
      if (most <= levels) continue;
      bool flat = true;
      for (int dy = -1; dy <= 1 && flat; ++dy)
        for (int dx = -1; dx <= 1 && flat; ++dx) {
          const int nx = std::clamp(x + dx, 0, w - 1), ny = std::clamp(y + dy, 0, h - 1);
          flat = std::memcmp(at(nx, ny), at(x, y), 3) == 0;
        }
      count += flat ? 1 : 0;
    }
  }
  return count;
}

uint64_t PixelHash(TBitmap& b) {
  const int rowBytes = b.GetWidth() * (b.PixelFormat() == pf32bit ? 4 : 3);
  uint64_t hash = 14695981039346656037ull;
  for (int y = 0; y < b.GetHeight(); ++y) {
    const auto* row = static_cast<const uint8_t*>(b.ScanLine(y));
    for (int x = 0; x < rowBytes; ++x) hash = (hash ^ row[x]) * 1099511628211ull;
  }
  return hash;
}

// Drawn together, the figures give the pixels each gives drawn in a call of its
// own, and those the drawing gave before it was made faster: the 32-bit hash
// pins them, any change to how a figure is rasterised shows there. On 24 bits
// the figures are held on one surface per call, whose edge pixels may differ
// by a level from those of the figure-by-figure drawing, kept as a picture
// (tests/fixtures/vector/many_figures_24_curves.png). Ellipses and arcs were
// once drawn as polygons (many_figures_24.png): going to curves moved their
// anti-aliased edges and nothing else.
TEST_F(VectTest, ManyFiguresDrawTheSamePixelsTogetherAndOneByOne) {
  const int w = 360, h = 240;
  AddManyFigures(*vect, 400, w, h);
  struct Case {
    TPixelFormat format;
    uint64_t pinned;  // 0: compared with the picture
  };
  for (const Case& c : {Case{pf24bit, 0}, Case{pf32bit, 0x8fd12bd00ed938bdull}}) {
    SCOPED_TRACE(int(c.format));
    auto together = WhiteDib(w, h);
    together->SetPixelFormat(c.format);
    auto single = WhiteDib(w, h);
    single->SetPixelFormat(c.format);
    vect->DrawObjectsToBitmap(true, *together, nullptr, -1, IEV_ALL_OBJECTS, true);
    for (int i = 0; i < vect->ObjectsCount(); ++i)
      vect->DrawObjectsToBitmap(true, *single, nullptr, -1, vect->GetObjFromIndex(i), true);
    EXPECT_EQ(PixelHash(*together), PixelHash(*single));
    if (c.pinned != 0)
      EXPECT_EQ(PixelHash(*together), c.pinned) << std::hex << PixelHash(*together);
    else {
      const std::string dir = std::string(QV_FIXTURES_DIR) + "/vector/";
      EXPECT_LE(MaxLevelDifference(*together, dir + "many_figures_24_curves.png"), 1);
      EXPECT_EQ(ChangesOffEdges(*together, dir + "many_figures_24.png", 2), 0);
    }
  }
}

// Text between figures is drawn by GDI while the figures before it are held
// on a surface of their own: they reach the bitmap first, and the figures after
// the text lie over it, as when each object is drawn in a call of its own.
TEST_F(VectTest, FiguresHeldAroundTextKeepTheirOrder) {
  const int w = 120, h = 60;
  auto under = Obj(ievkBox, 5, 5, 100, 50);
  under->BrushStyle = bsSolid;
  under->BrushColor = TColor(0xC08040);
  Add(*under);
  auto text = Obj(ievkText, 10, 10, 110, 50);
  text->Text = "Wm";
  text->BrushStyle = bsClear;
  Add(*text);
  auto over = Obj(ievkEllipse, 20, 15, 90, 55);
  over->BrushStyle = bsSolid;
  over->BrushColor = TColor(0x2060E0);
  over->Transparency = 128;
  Add(*over);
  auto together = WhiteDib(w, h), single = WhiteDib(w, h);
  vect->DrawObjectsToBitmap(true, *together, nullptr, -1, IEV_ALL_OBJECTS, true);
  for (int i = 0; i < vect->ObjectsCount(); ++i)
    vect->DrawObjectsToBitmap(true, *single, nullptr, -1, vect->GetObjFromIndex(i), true);
  EXPECT_EQ(PixelHash(*together), PixelHash(*single));
  // The black text lies over the box: the held box went out before it.
  int darkest = 255;
  for (int y = 10; y < 35; ++y)
    for (int x = 10; x < 60; ++x) darkest = std::min(darkest, int(At(*together, x, y).g));
  EXPECT_LT(darkest, int(At(*together, 8, 8).g) - 60);
}

TEST_F(VectTest, GalleryOfEveryKindAtTwoZooms) {
  AddEveryKind();
  for (int zoom : {100, 250}) {
    SCOPED_TRACE(zoom);
    const double z = zoom / 100.0;
    const int w = int(300 * z), h = int(210 * z);
    // The objects at the zoom: a copy whose coordinates, pens and fonts are scaled.
    TImageLibVect zoomed(nullptr);
    TMemoryStream s;
    vect->SaveObjectsToStream(s, IEV_ALL_OBJECTS);
    s.SetPosition(0);
    ASSERT_TRUE(zoomed.LoadObjectsFromStream(s, false));
    ASSERT_EQ(zoomed.ObjectsCount(), 11);
    for (int i = 0; i < zoomed.ObjectsCount(); ++i) {
      TIEVObject* r = zoomed.GetObjectRec(zoomed.GetObjFromIndex(i));
      r->X1 = int(r->X1 * z);
      r->Y1 = int(r->Y1 * z);
      r->X2 = int(r->X2 * z);
      r->Y2 = int(r->Y2 * z);
      r->PenWidth = int(r->PenWidth * z + 0.5);
      if (r->Font) r->Font->lfHeight = int(r->Font->lfHeight * z);
      for (TPoint& p : r->AnglePoints) p = TPoint{int(p.x * z), int(p.y * z)};
    }
    // Each kind alone: it leaves ink, and only inside what it says it drew
    // (widened by its pen, whose mitred joins at an arrow's tip reach about
    // twice its width beyond the point, and for the shadowed box by the
    // shadow's reach).
    std::set<int> kinds;
    for (int i = 0; i < zoomed.ObjectsCount(); ++i) {
      const int id = zoomed.GetObjFromIndex(i);
      TIEVObject* r = zoomed.GetObjectRec(id);
      SCOPED_TRACE(int(r->Kind));
      auto alone = WhiteDib(w, h);
      zoomed.DrawObjectsToBitmap(true, *alone, nullptr, -1, id, true);
      const TRect ink = InkOf(*alone);
      ASSERT_GT(ink.right, ink.left);
      const int reach = 3 * r->DrawnPenWidth + 1 + (r->SoftShadow.Enabled ? int(5 * r->SoftShadow.Radius) + 2 : 0);
      const TRect d = r->DrawnRect;
      EXPECT_GE(ink.left, d.left - reach);
      EXPECT_GE(ink.top, d.top - reach);
      EXPECT_LE(ink.right, d.right + reach);
      EXPECT_LE(ink.bottom, d.bottom + reach);
      // What was drawn covers a good part of the box the kind fills.
      if (r->Kind == ievkBox || r->Kind == ievkBitmap) {
        EXPECT_GE((ink.right - ink.left + 1) * 10, (std::abs(r->X2 - r->X1) + 1) * 9);
      }
      kinds.insert(r->Kind);
    }
    EXPECT_EQ(kinds.size(), 11u);
    TIEBitmap b(w, h, ie24RGB);
    b.Fill(0xFFFFFF);
    zoomed.CopyObjectsToBitmap(b, true, false, false, -1, IEV_ALL_OBJECTS);
    TBitmap out;
    b.CopyToTBitmap(out);
    SavePicturePng(&out, VectTestOutput("vector_gallery_" + std::to_string(zoom) + ".png"));
  }
}

}  // namespace
