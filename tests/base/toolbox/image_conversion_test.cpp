#include "base/toolbox/image_conversion.h"

#include <gtest/gtest.h>

#include <set>

#include "base/toolbox/bitmap_utils.h"
#include "base/toolbox/palettes.h"
#include "base/toolbox/fast_dib.h"
#include "base/toolbox/resampler.h"
#include "platform/rtl/streams.h"
#include "python_oracle.h"

namespace {

// A picture with a gradient and a few flat areas, in any format.
std::unique_ptr<TBitmap> Source(TPixelFormat format, int w, int h, bool transparentCorner = false) {
  auto b = NewBitmap32(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t v = 0xFF000000u | ((x * 255 / std::max(w - 1, 1)) << 16) | ((y * 255 / std::max(h - 1, 1)) << 8) | 0x40;
      if (transparentCorner && x < w / 4 && y < h / 4) v = 0x10000000u;
      reinterpret_cast<uint32_t*>(BitmapRows(b.get()).Row(y))[x] = v;
    }
  if (format != pf32bit) b->SetPixelFormat(format);
  return b;
}

int WhiteCount(TBitmap* mask) {
  TMaskPixels m(mask);
  int n = 0;
  for (int y = 0; y < mask->Height(); ++y)
    for (int x = 0; x < mask->Width(); ++x) n += m.IsWhite(x, y);
  return n;
}

struct Case {
  TPixelFormat from, to;
  int method;
  TIconResampleFilter filter;
  int w, h;
};

TEST(ConvertImage, EveryFormatMethodAndSize) {
  const TPixelFormat formats[] = {pf1bit, pf4bit, pf8bit, pf24bit, pf32bit};
  const int methods[] = {0, 1, 2, 3};
  const TIconResampleFilter filters[] = {irfNone, irfLanczos3, irfTriangle};
  const int sizes[][2] = {{12, 10}, {6, 5}, {20, 9}};
  for (auto from : formats)
    for (auto to : formats)
      for (int method : methods)
        for (auto filter : filters)
          for (const auto& size : sizes)
            for (bool keep : {false, true}) {
              auto src = Source(from, 12, 10);
              TBitmap target;
              auto mask = std::make_unique<TBitmap>();
              ConvertImage(src.get(), nullptr, &target, mask.get(), to, size[0], size[1], method, 80, keep, filter,
                           nullptr, false);
              SCOPED_TRACE(testing::Message() << "from " << int(from) << " to " << int(to) << " method " << method
                                              << " filter " << int(filter) << " size " << size[0] << "x"
                                              << size[1] << " keep " << keep);
              ASSERT_EQ(target.PixelFormat(), to);
              ASSERT_EQ(target.Width(), size[0]);
              ASSERT_EQ(target.Height(), size[1]);
              ASSERT_EQ(mask->PixelFormat(), pf1bit);
              ASSERT_EQ(mask->Width(), size[0]);
              ASSERT_EQ(mask->Height(), size[1]);
              // An opaque source leaves only the bands outside its proportions transparent.
              if (!keep) {
                EXPECT_EQ(WhiteCount(mask.get()), 0);
              }
            }
}

// Cells of the conversion table checked pixel by pixel against the rules of
// each road: eight standard colours, two of them transparent (by the mask, or
// by alpha 0 for a 32-bit source), at the same size and enlarged twice without
// a filter.
TEST(ConvertImage, CellsGiveThePixelsTheirRoadsSay) {
  const TColor colours[8] = {clBlack, clWhite, clRed, clLime, clBlue, clYellow, clFuchsia, clAqua};
  const bool clear[8] = {false, false, true, false, false, false, true, false};
  auto sourceOf = [&](TPixelFormat f) {
    auto b = NewBitmap32(4, 2);
    for (int i = 0; i < 8; ++i)
      reinterpret_cast<uint32_t*>(BitmapRows(b.get()).Row(i / 4))[i % 4] =
          ColourToPixel(uint32_t(colours[i])) | (clear[i] ? 0u : 0xFF000000u);
    if (f != pf32bit) b->SetPixelFormat(f);
    return b;
  };
  auto mask = NewBitmap(pf1bit, 4, 2, clBlack);
  {
    TMaskPixels m(mask.get());
    for (int i = 0; i < 8; ++i) m.Set(i % 4, i / 4, clear[i]);
  }
  auto grey = [](TColor c) {
    const int v = ((c & 0xFF) + ((c >> 8) & 0xFF) + ((c >> 16) & 0xFF)) / 3;
    return TColor(v * 0x010101);
  };
  enum TWant { wExact, wExactClearBlack, wGrey, wGreyClearBlack };
  const struct {
    TPixelFormat from, to;
    int method, scale;
    TWant want;
  } cases[] = {
      {pf24bit, pf24bit, 1, 1, wExact},            // same size and format: T assigned S, TM assigned M
      {pf32bit, pf24bit, 1, 1, wExactClearBlack},  // split: transparent pixels black
      {pf24bit, pf8bit, 1, 1, wExact},             // ReduceToPalette: eight colours fit exactly
      {pf32bit, pf8bit, 1, 1, wExactClearBlack},   // then ApplyAlphaThreshold paints them
      {pf24bit, pf8bit, 0, 1, wGrey},              // ConvertToGrayscale8
      {pf32bit, pf8bit, 0, 1, wGreyClearBlack},    // index 0 below the threshold
      {pf24bit, pf4bit, 1, 1, wExact},             // drawn: standard colours match exactly
      {pf24bit, pf24bit, 1, 2, wExactClearBlack},  // stretched through 32 bits, then split
      {pf32bit, pf32bit, 1, 2, wExact},            // stretch-drawn as they are, mask from alpha
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "from " << int(c.from) << " to " << int(c.to) << " method " << c.method
                                    << " scale " << c.scale);
    auto src = sourceOf(c.from);
    TBitmap target, targetMask;
    ConvertImage(src.get(), c.from == pf32bit ? nullptr : mask.get(), &target, &targetMask, c.to, 4 * c.scale,
                 2 * c.scale, c.method, 80, false, irfNone, nullptr, false);
    ASSERT_EQ(target.PixelFormat(), c.to);
    ASSERT_EQ(target.Width(), 4 * c.scale);
    TMaskPixels tm(&targetMask);
    for (int y = 0; y < 2 * c.scale; ++y)
      for (int x = 0; x < 4 * c.scale; ++x) {
        const int i = (y / c.scale) * 4 + x / c.scale;
        TColor want = colours[i];
        if (c.want == wGrey || c.want == wGreyClearBlack) want = grey(want);
        if (clear[i] && (c.want == wExactClearBlack || c.want == wGreyClearBlack)) want = clBlack;
        TColor got = target.Canvas()->Pixels(x, y);
        if (c.to == pf32bit) {
          const uint32_t p = GetPixel32(&target, x, y);
          got = TColor(PixelToColour(p));
          EXPECT_EQ(p >> 24, clear[i] ? 0u : 255u) << x << "," << y;
        }
        EXPECT_EQ(got, want) << x << "," << y;
        EXPECT_EQ(tm.IsWhite(x, y), clear[i]) << "mask " << x << "," << y;
      }
  }
}

TEST(ConvertImage, IconMakerSizesKeepProportions) {
  auto src = Source(pf32bit, 100, 60);
  struct Want {
    int size, top, bottom;
  } wants[] = {{48, 10, 37}, {32, 6, 25}, {16, 3, 12}};
  for (const auto& w : wants) {
    TBitmap target;
    auto mask = std::make_unique<TBitmap>();
    ConvertImage(src.get(), nullptr, &target, mask.get(), pf32bit, w.size, w.size, 1, 80, true, irfLanczos3, nullptr,
                 false);
    TMaskPixels m(mask.get());
    for (int y = 0; y < w.size; ++y) {
      const bool inside = y >= w.top && y <= w.bottom;
      EXPECT_EQ(m.IsWhite(w.size / 2, y), !inside) << w.size << " row " << y;
      EXPECT_EQ(GetPixel32(&target, w.size / 2, y) >> 24 != 0, inside) << w.size << " row " << y;
    }
  }
}

TEST(ConvertImage, LargeSourceReducedOnce) {
  auto src = Source(pf32bit, 1000, 500);
  TBitmap target;
  auto mask = std::make_unique<TBitmap>();
  ConvertImage(src.get(), nullptr, &target, mask.get(), pf32bit, 192, 96, 1, 80, true, irfLanczos3, nullptr, false);
  ASSERT_EQ(target.Width(), 192);
  EXPECT_EQ(WhiteCount(mask.get()), 0);
  // The gradient survives: red grows to the right, green downward.
  EXPECT_LT((GetPixel32(&target, 10, 48) >> 16) & 0xFF, (GetPixel32(&target, 180, 48) >> 16) & 0xFF);
  EXPECT_LT((GetPixel32(&target, 96, 5) >> 8) & 0xFF, (GetPixel32(&target, 96, 90) >> 8) & 0xFF);
}

// An opaque 24-bit picture resampled to 24 bits takes no 32-bit detour, and
// gives what the 32-bit road gives for the same opaque picture.
TEST(ConvertImage, Opaque24BitResampleMatchesThe32BitRoad) {
  for (bool proportions : {false, true})
    for (TIconResampleFilter f : {irfTriangle, irfLanczos3, irfMitchell}) {
      auto s24 = Source(pf24bit, 301, 117);
      auto s32 = Source(pf32bit, 301, 117);
      TBitmap t24, m24, t32, m32;
      ConvertImage(s24.get(), nullptr, &t24, &m24, pf24bit, 48, 40, 1, 80, proportions, f, nullptr, false);
      ConvertImage(s32.get(), nullptr, &t32, &m32, pf32bit, 48, 40, 1, 80, proportions, f, nullptr, false);
      ASSERT_EQ(t24.PixelFormat(), pf24bit);
      TMaskPixels a(&m24), b(&m32);
      for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 48; ++x) {
          const uint32_t v = reinterpret_cast<uint32_t*>(BitmapRows(&t32).Row(y))[x];
          const uint8_t* p = BitmapRows(&t24).Row(y) + x * 3;
          ASSERT_EQ(a.IsWhite(x, y), b.IsWhite(x, y)) << x << "," << y;
          if (!a.IsWhite(x, y)) {
            ASSERT_EQ(p[0] | p[1] << 8 | p[2] << 16, int(v & 0xFFFFFF)) << x << "," << y << " filter " << int(f);
          }
        }
    }
}

// The opaque 24-bit short cut and the road through a 32-bit picture (taken
// here by giving an all-black mask) give the same colour and mask over every
// size, also an empty source and targets one pixel wide or high.
TEST(ConvertImage, Opaque24BitShortCutEqualsTheMaskedRoad) {
  const int sides[] = {0, 1, 2, 3, 16};
  for (int sw : sides)
    for (int sh : sides)
      for (int w : sides)
        for (int h : sides) {
          if (sw == w && sh == h) continue;  // same size: no resampling either way
          SCOPED_TRACE(testing::Message() << sw << "x" << sh << " to " << w << "x" << h);
          auto src = Source(pf24bit, sw, sh);
          auto black = NewBitmap(pf1bit, sw, sh, clBlack);
          TBitmap plain, plainMask, road, roadMask;
          ConvertImage(src.get(), nullptr, &plain, &plainMask, pf24bit, w, h, 1, 80, false, irfTriangle, nullptr,
                       false);
          ConvertImage(src.get(), black.get(), &road, &roadMask, pf24bit, w, h, 1, 80, false, irfTriangle, nullptr,
                       false);
          ASSERT_EQ(plain.Width(), w);
          ASSERT_EQ(plain.Height(), h);
          ASSERT_TRUE(BitmapsEqual(&plainMask, &roadMask));
          ASSERT_TRUE(BitmapsEqual(&plain, &road));
          // Nothing to show: every pixel transparent.
          if (sw == 0 || sh == 0) {
            EXPECT_EQ(WhiteCount(&plainMask), w * h);
          }
        }
}

TEST(ConvertImage, SameSize32BitMaskComesFromAlpha) {
  auto src = Source(pf32bit, 8, 8, true);
  TBitmap target;
  auto mask = std::make_unique<TBitmap>();
  ConvertImage(src.get(), nullptr, &target, mask.get(), pf32bit, 8, 8, 1, 80, false, irfLanczos3, nullptr, false);
  EXPECT_TRUE(BitmapsEqual(src.get(), &target));
  EXPECT_EQ(WhiteCount(mask.get()), 4);  // the 2 x 2 corner of alpha 16
}

TEST(ConvertImage, SameSizeTo24BitBlackensTransparentAndKeepsWhite) {
  auto src = Source(pf32bit, 8, 8, true);
  reinterpret_cast<uint32_t*>(BitmapRows(src.get()).Row(0))[0] = 0x00FFFFFF;
  for (bool keepWhite : {false, true}) {
    TBitmap target;
    auto mask = std::make_unique<TBitmap>();
    ConvertImage(src.get(), nullptr, &target, mask.get(), pf24bit, 8, 8, 1, 80, false, irfLanczos3, nullptr,
                 keepWhite);
    EXPECT_EQ(target.Canvas()->Pixels(0, 0), keepWhite ? clWhite : clBlack);
    EXPECT_EQ(target.Canvas()->Pixels(1, 1), clBlack);
    EXPECT_EQ(WhiteCount(mask.get()), 4);
    EXPECT_TRUE(TMaskPixels(mask.get()).IsWhite(0, 0));
  }
}

TEST(ConvertImage, IconImage8BitBlackFirstWhiteSecond) {
  auto src = Source(pf32bit, 48, 48, true);
  TBitmap target;
  auto mask = std::make_unique<TBitmap>();
  ConvertImage(src.get(), nullptr, &target, mask.get(), pf8bit, 16, 16, 1, 80, false, irfLanczos3, nullptr, false);
  ASSERT_EQ(target.PixelFormat(), pf8bit);
  int32_t colours[256];
  ReadPaletteColours(&target, colours, 256);
  EXPECT_EQ(colours[0], 0);
  EXPECT_EQ(colours[1], 0xFFFFFF);
  // Resampled to 16 x 16 in 32 bits first: the transparent corner is where alpha fell below 80.
  TBitmap small;
  small.SetPixelFormat(pf32bit);
  small.SetSize(16, 16);
  ResampleBitmap(src.get(), &small, irfLanczos3);
  TMaskPixels m(mask.get());
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const bool transparent = (GetPixel32(&small, x, y) >> 24) < 80;
      EXPECT_EQ(m.IsWhite(x, y), transparent);
      if (transparent) {
        EXPECT_EQ(BitmapRows(&target).Row(y)[x], 0);
      }
    }
}

TEST(ConvertImage, GreyFromSixteenBitSource) {
  auto src = Source(pf24bit, 6, 6);
  src->SetPixelFormat(pf16bit);
  TBitmap target;
  ConvertImage(src.get(), nullptr, &target, nullptr, pf8bit, 6, 6, 0, 80, false, irfLanczos3, nullptr, false);
  int32_t colours[256];
  ReadPaletteColours(&target, colours, 256);
  EXPECT_EQ(colours[77], 0x4D4D4D);
  std::set<int> levels;
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) levels.insert(BitmapRows(&target).Row(y)[x]);
  EXPECT_GT(levels.size(), 3u);  // the picture shows, not a blank
}

TEST(ConvertImage, PaletteListWithHalftone) {
  // Method 2 with a list: the list is the palette and each flat colour lands on its entry.
  TListLongint list;
  for (int32_t c : {0x000000, 0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF}) list.Add(c);
  auto src = NewBitmap(pf24bit, 8, 4, clWhite);
  src->Canvas()->Brush()->SetColor(0x0000FF);
  src->Canvas()->FillRect(TRect{0, 0, 4, 4});
  TBitmap target;
  auto mask = std::make_unique<TBitmap>();
  ConvertImage(src.get(), nullptr, &target, mask.get(), pf8bit, 8, 4, 2, 80, false, irfLanczos3, &list, false);
  int32_t colours[256];
  const int n = ReadPaletteColours(&target, colours, 256);
  ASSERT_GE(n, 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(colours[i], list[i]);
  EXPECT_EQ(BitmapRows(&target).Row(1)[1], 1);
  EXPECT_EQ(BitmapRows(&target).Row(1)[6], 4);
}

TEST(ReduceToPalette, ZeroWidthAndExactColours) {
  TBitmap empty, target;
  ReduceToPalette(&empty, &target, true, false, nullptr, 256, 80);
  EXPECT_EQ(target.PixelFormat(), pf8bit);
  EXPECT_EQ(target.Width(), 0);
  auto src = Source(pf24bit, 10, 10);
  ReduceToPalette(src.get(), &target, true, false, nullptr, 256, 80);
  int32_t colours[256];
  ReadPaletteColours(&target, colours, 256);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) {
      const int32_t want = src->Canvas()->Pixels(x, y);
      EXPECT_EQ(colours[BitmapRows(&target).Row(y)[x]], want);
    }
}

TEST(ForceBlackWhiteEntries, DarkestByLightnessNotByRedAndBlue) {
  auto b = std::make_unique<TBitmap>();
  b->SetPixelFormat(pf8bit);
  b->SetSize(2, 2);
  int32_t colours[4] = {0x00FF00, 0x202020, 0x0000C0, 0xE0E0E0};  // pure green first
  WritePaletteColours(b.get(), colours, 4);
  ForceBlackWhiteEntries(b.get(), nullptr);
  int32_t after[256];
  ReadPaletteColours(b.get(), after, 256);
  EXPECT_EQ(after[0], 0x00FF00);
  EXPECT_EQ(after[1], 0);
  EXPECT_EQ(after[3], 0xFFFFFF);
  // A palette with both already is left alone.
  ForceBlackWhiteEntries(b.get(), nullptr);
  int32_t again[256];
  ReadPaletteColours(b.get(), again, 256);
  EXPECT_EQ(std::vector<int32_t>(after, after + 4), std::vector<int32_t>(again, again + 4));
}

TEST(ConvertExactTo8Bit, TwoHundredFiftySixFitsOneMoreFails) {
  for (int count : {256, 257}) {
    TBitmap src;
    src.SetPixelFormat(pf24bit);
    src.SetSize(count, 1);
    uint8_t* row = static_cast<uint8_t*>(src.ScanLine(0));
    for (int i = 0; i < count; ++i) {
      row[i * 3] = static_cast<uint8_t>(i);
      row[i * 3 + 1] = static_cast<uint8_t>(i >> 8);
    }
    TBitmap target;
    EXPECT_EQ(ConvertExactTo8Bit(&src, &target, false, false), count == 256);
  }
}

TEST(CompletePalette, FourBitFromTwoEntries) {
  TBitmap b;
  b.SetPixelFormat(pf4bit);
  b.SetSize(2, 2);
  int32_t two[2] = {0x123456, 0xFFFFFF};
  TBitmap holder;
  holder.SetPixelFormat(pf8bit);
  holder.SetSize(1, 1);
  WritePaletteColours(&holder, two, 2);
  CompletePalette(&b, holder.GetPalette(), false);
  int32_t colours[256];
  ASSERT_EQ(ReadPaletteColours(&b, colours, 256), 16);
  EXPECT_EQ(colours[0], 0x123456);
  EXPECT_EQ(colours[2], 0x000080);  // black counts as present in the unfilled slots
}

// Pillow reads the 8-bit BMPs that TFast256 writes and that a
// ReduceTo256Colors result saves to the same palette and indices; with black
// and white kept, 254 colours come from the picture and entries 254 and 255
// are black and white.
TEST(ReduceTo256Colors, BmpsMatchPillowOracle) {
  if (!qvtest::HavePython("PIL")) GTEST_SKIP() << "python3 with Pillow is not available";
  // 600 colours, so the quantiser (not the exact palette) decides.
  auto src = NewBitmap32(30, 20);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x)
      reinterpret_cast<uint32_t*>(BitmapRows(src.get()).Row(y))[x] =
          0xFF000000u | uint32_t(x * 8) << 16 | uint32_t(y * 12) << 8 | uint32_t((x * y) & 0xFF);
  src->SetPixelFormat(pf24bit);
  TBitmap reduced;
  ReduceTo256Colors(src.get(), &reduced, true, false, 1);
  ASSERT_EQ(reduced.PixelFormat(), pf8bit);
  int32_t palette[256] = {};
  ASSERT_EQ(ReadPaletteColours(&reduced, palette, 256), 256);
  EXPECT_EQ(palette[254], 0x000000);
  EXPECT_EQ(palette[255], 0xFFFFFF);
  TMemoryStream reducedBmp;
  reduced.SaveToStream(reducedBmp);

  TMemoryStream deep;
  src->SaveToStream(deep);
  deep.SetPosition(0);
  TFast256 fast;
  ASSERT_TRUE(fast.LoadFromBmpStream(deep, 1, 254));
  TMemoryStream fastBmp;
  fast.SaveToBmpStream(fastBmp);

  for (TMemoryStream* bmp : {&reducedBmp, &fastBmp}) {
    SCOPED_TRACE(bmp == &fastBmp ? "TFast256" : "ReduceTo256Colors");
    const std::vector<uint8_t> bytes(bmp->Memory(), bmp->Memory() + bmp->Size());
    const auto out = qvtest::RunPython(
        "import sys, io\nfrom PIL import Image\n"
        "im=Image.open(io.BytesIO(open(sys.argv[1],'rb').read()))\n"
        "assert im.mode=='P', im.mode\n"
        "pal=bytes(im.getpalette()[:768]).ljust(768,b'\\0')\n"
        "open(sys.argv[2],'wb').write(bytes([im.width,im.height])+pal+im.tobytes())\n",
        bytes);
    ASSERT_EQ(out.size(), 2u + 768 + 600);
    EXPECT_EQ(out[0], 30);
    EXPECT_EQ(out[1], 20);
    // Ours, read back through the framework: palette entries and the index rows.
    TBitmap back;
    bmp->SetPosition(0);
    back.LoadFromStream(*bmp);
    int32_t ours[256] = {};
    ASSERT_EQ(ReadPaletteColours(&back, ours, 256), 256);
    for (int k = 0; k < 256; ++k)
      ASSERT_EQ(out[2 + 3 * k] | out[3 + 3 * k] << 8 | out[4 + 3 * k] << 16, ours[k]) << "entry " << k;
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 30; ++x)
        ASSERT_EQ(out[2 + 768 + y * 30 + x], static_cast<uint8_t*>(back.ScanLine(y))[x]) << x << "," << y;
  }
}

TEST(ConvertToGrayscale8, MeanOfTheChannelsAndTransparentZero) {
  auto src = NewBitmap32(3, 1);
  uint32_t* p = reinterpret_cast<uint32_t*>(BitmapRows(src.get()).Row(0));
  p[0] = 0xFF0A141E;  // (30 + 20 + 10) div 3 = 20
  p[1] = 0x50FFFFFF;  // alpha 80: counts
  p[2] = 0x4FFFFFFF;  // alpha 79: index 0
  TBitmap grey;
  ConvertToGrayscale8(src.get(), &grey, 80);
  ASSERT_EQ(grey.PixelFormat(), pf8bit);
  const uint8_t* row = static_cast<uint8_t*>(grey.ScanLine(0));
  EXPECT_EQ(row[0], 20);
  EXPECT_EQ(row[1], 255);
  EXPECT_EQ(row[2], 0);
  int32_t palette[256] = {};
  ASSERT_EQ(ReadPaletteColours(&grey, palette, 256), 256);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(palette[i], i * 0x010101) << i;
  // 24 bits: every pixel counts; (1 + 2 + 2) div 3 = 1.
  auto s24 = NewBitmap(pf24bit, 2, 1, 0x020201);
  ConvertToGrayscale8(s24.get(), &grey, 80);
  EXPECT_EQ(static_cast<uint8_t*>(grey.ScanLine(0))[1], 1);
}

// A 4 x 4 picture worked by hand: a standard colour stays, a colour whose two
// low bits cleared give 252 becomes 255 (yellow), and dark red (124, 0, 0)
// lies nearest the mix of black and red, drawn as red where x + y is even and
// black where it is odd.
TEST(DitherTo16Colors, FourByFourByHand) {
  auto src = NewBitmap(pf24bit, 4, 4, 0x00007C);
  src->Canvas()->SetPixels(0, 0, clYellow);
  src->Canvas()->SetPixels(3, 0, 0x01FDFD);
  TBitmap target;
  DitherTo16Colors(src.get(), &target);
  ASSERT_EQ(target.PixelFormat(), pf4bit);
  ASSERT_EQ(target.Width(), 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      TColor want = (x + y) % 2 == 0 ? clRed : clBlack;
      if (y == 0 && (x == 0 || x == 3)) want = clYellow;
      EXPECT_EQ(target.Canvas()->Pixels(x, y), want) << x << "," << y;
    }
}

// ReduceTo255Colors leaves entry 255 unused: a picture of 300 colours maps
// into entries 0..254 with colours near its own.
TEST(ReduceTo255Colors, TwoHundredFiftyFiveEntriesAtMost) {
  auto src = NewBitmap32(20, 15);
  for (int y = 0; y < 15; ++y)
    for (int x = 0; x < 20; ++x)
      reinterpret_cast<uint32_t*>(BitmapRows(src.get()).Row(y))[x] = 0xFF000000u | uint32_t(x * 12) << 16 | uint32_t(y * 17) << 8 | 0x40;
  src->SetPixelFormat(pf24bit);
  TBitmap target;
  ReduceTo255Colors(src.get(), &target, 1);
  ASSERT_EQ(target.PixelFormat(), pf8bit);
  ASSERT_EQ(target.Width(), 20);
  for (int y = 0; y < 15; ++y)
    for (int x = 0; x < 20; ++x) {
      ASSERT_LT(static_cast<uint8_t*>(target.ScanLine(y))[x], 255) << x << "," << y;
      const TColor got = target.Canvas()->Pixels(x, y), want = src->Canvas()->Pixels(x, y);
      for (int shift : {0, 8, 16})
        EXPECT_NEAR((got >> shift) & 0xFF, (want >> shift) & 0xFF, 24) << x << "," << y;
    }
}

}  // namespace
