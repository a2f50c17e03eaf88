// Colour reduction, frames made from bitmaps and masks, rendering and masked drawing.
#include <gtest/gtest.h>

#include <array>

#include <cstring>
#include <set>

#include "gif_test_util.h"
#include "platform/graphics/graphics_canvas.h"
#include "platform/graphics/graphics_metafile.h"
#include "test_support.h"
#include "tool_missing.h"

using namespace giftest;

namespace {

// A pf24bit bitmap from rows of 0x00BBGGRR colours.
void Fill24(TBitmap& b, int w, int h, const std::function<uint32_t(int, int)>& colour) {
  b.SetPixelFormat(pf24bit);
  b.SetSize(w, h);
  for (int y = 0; y < h; ++y) {
    auto* row = static_cast<uint8_t*>(b.ScanLine(y));
    for (int x = 0; x < w; ++x) {
      const uint32_t c = colour(x, y);
      // Stores the high byte first, so 0x0000F0 becomes the bytes 0x00, 0x00, 0xF0, and the low
      // byte lands last in each three-byte pixel.
      row[x * 3] = (c >> 16) & 0xFF;
      row[x * 3 + 1] = (c >> 8) & 0xFF;
      row[x * 3 + 2] = c & 0xFF;
    }
  }
}

std::vector<PALETTEENTRY> PaletteOf(TBitmap& b) {
  std::vector<PALETTEENTRY> e(256);
  // GetPaletteEntries returns how many entries it copied, so the vector shrinks to the bitmap's
  // palette size, or to nothing if the call fails.
  e.resize(GetPaletteEntries(b.GetPalette(), 0, 256, e.data()));
  return e;
}

TEST(GifReduction, LookupsMapAsTheirRulesSay) {
  TMonochromeLookup mono;
  int r = 128, g = 128, b = 128;
  // FindIndex takes the channels by reference and rewrites them to the chosen entry's colour: a
  // grey of 128 gives index 1 with red turned to 255, while 127 gives index 0.
  EXPECT_EQ(mono.FindIndex(r, g, b), 1);
  EXPECT_EQ(r, 255);
  r = g = b = 127;
  EXPECT_EQ(mono.FindIndex(r, g, b), 0);
  TNetscapeColorLookup cube;
  r = 47, g = 48, b = 255;
  // Blue 255 is level 5 at weight 1 and green 48 is level 1 at weight 6; red 47 falls to level 0
  // although 51 is nearer, so the cut between the first two levels lies between 47 and 48.
  EXPECT_EQ(cube.FindIndex(r, g, b), 5 + 6 * 1 + 0);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(g, 51);
  TGrayScaleLookup grey;
  r = 255, g = 0, b = 0;
  // Pure red gives 76, which fits a weight of about 0.3 for red: 255 × 0.299 ≈ 76.
  EXPECT_EQ(grey.FindIndex(r, g, b), 76);
}

TEST(GifReduction, MethodsGiveTheirPalettesAndLeaveTheSourceAlone) {
  // A grey ramp through the four system greys, nearest colour only.
  TBitmap ramp;
  // Greys run from 0 to 255 along x, so nearest matching should reach every one of the four grey
  // entries, indices 0 to 3.
  Fill24(ramp, 256, 2, [](int x, int) { return static_cast<uint32_t>(x * 0x010101); });
  std::unique_ptr<TBitmap> four = ReduceBitmapColors(&ramp, rdSystemGray4, dkNearest, nullptr, 8);
  ASSERT_EQ(four->PixelFormat(), pf8bit);
  std::set<int> used;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 256; ++x) used.insert(static_cast<uint8_t*>(four->ScanLine(y))[x]);
  EXPECT_EQ(used, (std::set<int>{0, 1, 2, 3}));

  // Octree of a picture of three colours: exactly those first, black after.
  TBitmap three;
  Fill24(three, 9, 3, [](int x, int) { return x < 3 ? 0x0000F0u : x < 6 ? 0x00F000u : 0x102030u; });
  std::unique_ptr<TBitmap> oct = ReduceBitmapColors(&three, rdOctree, dkNearest, nullptr, 8);
  std::vector<PALETTEENTRY> p = PaletteOf(*oct);
  ASSERT_GE(p.size(), 3u);
  std::set<uint32_t> firstThree;
  // Compared as a set, so the octree may order the three colours any way; packing red | green << 8
  // | blue << 16 matches the 0x00BBGGRR values given to Fill24.
  for (int i = 0; i < 3; ++i) firstThree.insert(p[i].peRed | (p[i].peGreen << 8) | (p[i].peBlue << 16));
  EXPECT_EQ(firstThree, (std::set<uint32_t>{0x0000F0, 0x00F000, 0x102030}));
  for (size_t i = 3; i < p.size(); ++i) EXPECT_EQ(p[i].peRed | p[i].peGreen | p[i].peBlue, 0);

  // A 32-bit source with alpha is read through a copy: it keeps its format and alpha.
  TBitmap alpha;
  alpha.SetPixelFormat(pf32bit);
  alpha.SetSize(4, 4);
  // Every byte of each 16-byte row is 0x80, the alpha byte included.
  for (int y = 0; y < 4; ++y) std::memset(alpha.ScanLine(y), 0x80, 16);
  std::unique_ptr<TBitmap> cube = ReduceBitmapColors(&alpha, rdCube216, dkFloydSteinberg, nullptr, 8);
  EXPECT_EQ(alpha.PixelFormat(), pf32bit);
  // Byte 3 of a row is the first pixel's fourth byte, so this checks that the source was not
  // converted in place.
  EXPECT_EQ(static_cast<uint8_t*>(alpha.ScanLine(2))[3], 0x80);
  EXPECT_EQ(cube->PixelFormat(), pf8bit);
  // A method value outside the named ones gives back a bitmap that is empty, not a null pointer or
  // an error.
  EXPECT_EQ(ReduceBitmapColors(&alpha, static_cast<TGIFReductionMethod>(12), dkNearest, nullptr, 8)->Empty(), true);
}

TEST(GifReduction, EveryDithererKeepsTheAverageGrey) {
  TBitmap gradient;
  // Greys from 96 to 103 cycle with x + y; each row of 64 holds eight full cycles, so want comes
  // to exactly 99.5.
  Fill24(gradient, 64, 16, [](int x, int y) { return static_cast<uint32_t>(96 + (x + y) % 8) * 0x010101; });
  double want = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 64; ++x) want += 96 + (x + y) % 8;
  want /= 64 * 16;
  // Walks each dither kind by its enum value, from dkNearest through dkBurkes.
  for (int kind = dkNearest; kind <= dkBurkes; ++kind) {
    std::unique_ptr<TBitmap> out = ReduceBitmapColors(&gradient, rdMonochrome, static_cast<TGIFDitherKind>(kind), nullptr, 8);
    double got = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 64; ++x) got += static_cast<uint8_t*>(out->ScanLine(y))[x] * 255;
    got /= 64 * 16;
    // Every input is under 128, so without diffusion every pixel turns black; a diffuser must make
    // about 99.5 / 255 of the pixels white, some 39 percent.
    if (kind == dkNearest) EXPECT_EQ(got, 0) << "no diffusion: every grey is nearer black";
    else EXPECT_NEAR(got, want, 6) << "ditherer " << kind;
  }
}

// Each kernel pinned on an 8 x 4 colour ramp through the 216-colour cube: the
// indices were worked from the kernels' tables (weights, divisors, rows in
// alternating directions, v = input + (E + d div 2) div d truncated, each
// channel apart); 46 of the 69 swaps of two unequal weights within a kernel row
// change some pixel here (the others only move error past the picture's edge).
TEST(GifReduction, EveryDithererGivesItsKernelsIndicesOnARamp) {
  TBitmap ramp;
  // Red, green and blue each change with a different slope in x and y and stay inside 0 to 255: at
  // (7, 3) they are 232, 68 and 230.
  Fill24(ramp, 8, 4, [](int x, int y) {
    return static_cast<uint32_t>(30 + 25 * x + 9 * y) | static_cast<uint32_t>(200 - 23 * y - 9 * x) << 8 |
           static_cast<uint32_t>(17 * (x + y) + 60) << 16;
  });
  using TRows = std::array<std::array<int, 8>, 4>;
  const std::pair<TGIFDitherKind, TRows> cases[] = {
      {dkFloydSteinberg, {{{19, 61, 56, 92, 92, 129, 129, 159}, {61, 56, 92, 92, 129, 129, 159, 160},
                          {56, 56, 93, 123, 123, 124, 160, 160}, {56, 86, 87, 87, 123, 160, 154, 154}}}},
      {dkStucki, {{{19, 55, 56, 92, 92, 129, 129, 159}, {61, 56, 92, 92, 129, 123, 159, 160},
                  {56, 56, 92, 87, 123, 123, 160, 160}, {50, 50, 87, 123, 124, 160, 160, 154}}}},
      {dkSierra, {{{19, 55, 56, 92, 92, 129, 123, 159}, {61, 56, 92, 92, 129, 129, 123, 160},
                  {56, 56, 92, 87, 123, 123, 160, 160}, {50, 50, 87, 123, 124, 160, 154, 154}}}},
      {dkJarvisJudiceNinke, {{{19, 55, 56, 92, 92, 129, 123, 159}, {55, 56, 92, 92, 129, 129, 123, 160},
                             {56, 56, 92, 87, 123, 123, 160, 160}, {56, 50, 87, 123, 124, 160, 154, 154}}}},
      {dkStevensonArce, {{{19, 55, 55, 92, 92, 128, 123, 159}, {19, 56, 56, 92, 93, 123, 123, 160},
                         {56, 56, 92, 87, 123, 123, 160, 160}, {50, 50, 87, 123, 124, 160, 154, 154}}}},
      {dkBurkes, {{{19, 61, 56, 92, 92, 129, 129, 159}, {61, 56, 92, 92, 129, 129, 159, 160},
                  {56, 56, 93, 87, 123, 124, 160, 160}, {50, 86, 87, 123, 123, 160, 154, 154}}}},
  };
  for (const auto& [kind, expected] : cases) {
    SCOPED_TRACE(int(kind));
    std::unique_ptr<TBitmap> out = ReduceBitmapColors(&ramp, rdCube216, kind, nullptr, 8);
    ASSERT_EQ(out->PixelFormat(), pf8bit);
    // The table is zeroed and compared whole, so a failure prints the full table beside the
    // expected one.
    TRows got{};
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 8; ++x) got[y][x] = static_cast<uint8_t*>(out->ScanLine(y))[x];
    EXPECT_EQ(got, expected);
  }
}

TEST(GifConvert, FramesFromBitmapsTakeTheirColoursAndMasks) {
  TGIFImage image;
  // With rdNone the three bitmap colours come through as three table entries.
  image.SetReductionMethod(rdNone);
  TBitmap three;
  Fill24(three, 3, 2, [](int x, int y) { return (x + y) % 3 == 0 ? 0x0000FFu : (x + y) % 3 == 1 ? 0x00FF00u : 0xFF0000u; });
  auto frame = std::make_unique<TGIFSubImage>(&image);
  frame->Assign(&three);
  EXPECT_EQ(frame->LocalMap().EntryCount(), 3);
  EXPECT_EQ(frame->LocalMap().RawColor(0), 0x0000FFu) << "colours in the order they first appear";
  EXPECT_EQ(frame->LocalMap().RawColor(1), 0x00FF00u);

  TBitmap emptyMask;
  emptyMask.SetPixelFormat(pf1bit);
  emptyMask.SetSize(3, 2);
  emptyMask.Canvas()->Brush()->SetColor(clBlack);
  emptyMask.Canvas()->FillRect(TRect{0, 0, 3, 2});
  // An all-black mask leaves the table at three entries, and with -1 or 5 as the last argument
  // alike it makes no control extension.
  frame->SetFromBitmap(&three, &emptyMask, -1);
  EXPECT_EQ(frame->LocalMap().EntryCount(), 3);
  EXPECT_EQ(frame->ControlExtension(), nullptr);
  frame->SetFromBitmap(&three, &emptyMask, 5);
  EXPECT_EQ(frame->ControlExtension(), nullptr);

  TBitmap mask;
  mask.Assign(&emptyMask);
  // One white mask pixel at (1, 0) makes that pixel transparent, and the table grows by one entry
  // to hold the transparent index.
  mask.Canvas()->SetPixels(1, 0, clWhite);
  frame->SetFromBitmap(&three, &mask, -1);
  ASSERT_TRUE(frame->IsTransparent());
  EXPECT_EQ(frame->PixelAt(1, 0), frame->TransparentIndex());
  EXPECT_EQ(frame->LocalMap().EntryCount(), 4);

  // A full table cannot take a transparent colour: the mask is ignored.
  TBitmap many;
  // x runs from 0 to 255, giving 256 distinct colours that fill the table.
  Fill24(many, 256, 1, [](int x, int) { return static_cast<uint32_t>(x); });
  TBitmap wide;
  wide.SetPixelFormat(pf1bit);
  wide.SetSize(256, 1);
  wide.Canvas()->Brush()->SetColor(clWhite);
  wide.Canvas()->FillRect(TRect{0, 0, 256, 1});
  frame->SetFromBitmap(&many, &wide, -1);
  EXPECT_FALSE(frame->IsTransparent());
  EXPECT_EQ(frame->LocalMap().EntryCount(), 256);
}

TEST(GifConvert, IconMakerSaveShowsTheMaskTransparent) {
  // The test is skipped rather than failed where Python's Pillow cannot be run.
  if (!HavePillow()) GTEST_SKIP() << qvtest::kToolMissing << "Pillow";
  TBitmap picture;
  Fill24(picture, 16, 16, [](int x, int y) { return static_cast<uint32_t>(x * 16) | (static_cast<uint32_t>(y * 16) << 8); });
  TBitmap mask;
  mask.SetPixelFormat(pf1bit);
  mask.SetSize(16, 16);
  mask.Canvas()->Brush()->SetColor(clBlack);
  mask.Canvas()->FillRect(TRect{0, 0, 16, 16});
  mask.Canvas()->Brush()->SetColor(clWhite);
  // White covers the top four rows; these should read back transparent.
  mask.Canvas()->FillRect(TRect{0, 0, 16, 4});
  TGIFImage image;
  image.SetFromBitmapAndMask(&picture, &mask, -1);
  image.OptimizeFrames(ofMerge | ofCleanup | ofColorTables, rdNone, dkNearest, 8);
  qvtest::TempDir dir;
  const std::string file = dir.File("icon.gif");
  qvtest::WriteFileBytes(file, SaveToBytes(image));
  std::string out;
  // Pillow reads the saved file back as RGBA; (3, 2) lies in the white band and must have alpha 0,
  // while (3, 9) below it must have alpha 255.
  ASSERT_EQ(RunPython("from PIL import Image\nim = Image.open('" + file +
                          "').convert('RGBA')\nprint(im.getpixel((3, 2))[3], im.getpixel((3, 9))[3], im.size)\n",
                      &out),
            0);
  EXPECT_EQ(out, "0 255 (16, 16)\n");
}

TEST(GifRender, DitheredAndPlainRenderingsAndMaskedDrawingAtAnySize) {
  TGIFImage image;
  // Index 0 sits in the four corners, index 2 in the middle four and index 1 elsewhere; index 0 is
  // made transparent below.
  TGIFSubImage* f = AddIndexedFrame(image, 0, 0, 4, 4, {0, 1, 1, 0, 1, 2, 2, 1, 1, 2, 2, 1, 0, 1, 1, 0},
                                    {0xFFFFFF, 0x0000FF, 0x336699});
  auto g = std::make_unique<TGIFGraphicControlExtension>(f);
  g->SetTransparentEntry(0);
  g->SetTransparencyFlag(true);
  f->ExtensionBlocks().AppendItem(std::move(g));

  // The sizes draw at the same scale, at double scale and at one and a half times.
  for (int size : {4, 8, 6}) {
    TBitmap target;
    target.SetPixelFormat(pf32bit);
    target.SetSize(size, size);
    target.Canvas()->Brush()->SetColor(TColor(0x00FF00));
    target.Canvas()->FillRect(TRect{0, 0, size, size});
    image.Draw(target.Canvas(), TRect{0, 0, size, size});
    const int k = (size + 3) / 4;  // the first column that shows source column 1
    EXPECT_EQ(target.Canvas()->Pixels(0, 0), TColor(0x00FF00)) << "destination kept where transparent, size " << size;
    EXPECT_EQ(target.Canvas()->Pixels(size - 1, size - 1), TColor(0x00FF00));
    // The test expects destination column x to show source column x * 4 / size rounded down: at
    // size 6, column 2 is the first to show source column 1, matching k = (6 + 3) / 4 = 2.
    EXPECT_EQ(target.Canvas()->Pixels(k, 0), TColor(0x0000FF)) << "source where opaque, size " << size;
    // The centre maps to source (2, 2) at every size, which is index 2.
    EXPECT_EQ(target.Canvas()->Pixels(size / 2, size / 2), TColor(0x336699));
  }

  // The dithered rendering is over the cube: its palette is the cube's, every
  // opaque pixel a cube colour, and transparent bytes a valid cube index.
  TGIFImage::SetPaletteScreen(true);
  image.SetDrawFlags(kGIFDefaultDrawFlags);
  ASSERT_TRUE(image.GetDitherActive());
  // Dropping the cached rendering and mask makes GetRendering build them again under the dither
  // flags just set.
  f->DropRendering();
  f->DropMask();
  TBitmap* r = f->GetRendering();
  // The palette-screen setting is set through the class rather than this image, so it is switched
  // back at once, before any assertion can stop the test.
  TGIFImage::SetPaletteScreen(false);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(PaletteOf(*r).size(), 256u);
  const std::vector<PALETTEENTRY> cube = PaletteOf(*r);
  // Entry 215 is the last cube colour, with every level at 5; entry 43 is 36 + 6 + 1, so its green
  // level is 1, or 51.
  EXPECT_EQ(cube[215].peRed, 255);
  EXPECT_EQ(cube[43].peGreen, 51);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_LE(static_cast<uint8_t*>(r->ScanLine(y))[x], 215);
  // Source pixel (0, 1) is index 1, 0x0000FF, which must map to red level 5 at weight 36 with
  // green and blue at 0.
  EXPECT_EQ(static_cast<uint8_t*>(r->ScanLine(1))[0], 36 * 5) << "pure red stays red";
  EXPECT_NE(f->TransparencyMask(), nullptr);
}

}  // namespace

namespace {

TEST(GifConvert, MetafileFrameIsTransparentWhereNothingWasPainted) {
  TMetafile mf;
  mf.SetWidth(20);
  mf.SetHeight(10);
  {
    // The canvas lives only in this scope, so it is gone before Assign reads mf.
    TMetafileCanvas canvas(&mf, nullptr);
    canvas.Brush()->SetColor(TColor(0x0000FF));
    canvas.FillRect(TRect{5, 2, 15, 8});
  }
  TGIFImage image;
  image.SetReductionMethod(rdNone);
  image.Assign(&mf);
  ASSERT_EQ(image.Frames().Count(), 1);
  TGIFSubImage* f = image.Frames()[0];
  ASSERT_TRUE(f->IsTransparent());
  // (1, 1) lies outside the painted rectangle, x 5 to 15 by y 2 to 8, and (10, 5) lies inside it.
  EXPECT_EQ(f->PixelAt(1, 1), f->TransparentIndex());
  EXPECT_NE(f->PixelAt(10, 5), f->TransparentIndex());
  EXPECT_EQ(f->LocalMap().RawColor(f->PixelAt(10, 5)), 0x0000FFu);
}

}  // namespace
