// The picture class: building PNGs from bitmaps, turning them into bitmaps and
// icon masks, drawing, and the clipboard.
#include <gtest/gtest.h>

#include <cstring>

#include "base/rus_clipboard.h"
#include "exception_text.h"
#include "png_test_util.h"
#include "platform/win/clipboard.h"
#include "platform/win/global_memory.h"

using namespace pngtest;

namespace {

// Gives the start of pixel x in row y, for a bitmap of `bytes` bytes per pixel; for example x = 3
// at 4 bytes is byte 12 of the row that ScanLine returns.
uint8_t* Px(TBitmap& b, int x, int y, int bytes) { return static_cast<uint8_t*>(b.ScanLine(y)) + x * bytes; }

// A pf32bit bitmap whose pixel (x, y) is blue x*20, green y*30, red 200 and the given alpha.
void Make32(TBitmap& b, int w, int h, std::function<uint8_t(int, int)> alpha) {
  b.SetPixelFormat(pf32bit);
  b.SetSize(w, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      uint8_t* p = Px(b, x, y, 4);
      // Blue and green wrap as uint8_t, so x = 13 would give 260 - 256 = 4. The tests keep x and y
      // small, so pixel (3, 2) is blue 60, green 60 and red 200.
      p[0] = uint8_t(x * 20);
      p[1] = uint8_t(y * 30);
      p[2] = 200;
      p[3] = alpha(x, y);
    }
}

// A mask pixel counts as white when the colour-table entry it names has red 255, not when its bit
// is 1. Bits are read high bit first: x = 10 is byte 1, shifted right by 7 - 2 = 5.
bool MaskWhite(TBitmap& mask, int x, int y) {
  EXPECT_EQ(mask.PixelFormat(), pf1bit);
  RGBQUAD table[2];
  GetDIBColorTable(mask.Canvas()->Handle(), 0, 2, table);
  const int index = (static_cast<uint8_t*>(mask.ScanLine(y))[x / 8] >> (7 - x % 8)) & 1;
  return table[index].rgbRed == 255;
}

// Reads a single entry of the bitmap's DIB colour table through its canvas handle. The value
// starts zeroed.
RGBQUAD TableEntry(TBitmap& b, int index) {
  RGBQUAD c{};
  GetDIBColorTable(b.Canvas()->Handle(), UINT(index), 1, &c);
  return c;
}

// The red, green and blue a bitmap shows at a pixel, through its colour table when it has one.
std::array<int, 3> Rgb(TBitmap& b, int x, int y) {
  const auto* row = static_cast<const uint8_t*>(b.ScanLine(y));
  switch (b.PixelFormat()) {
    // 24- and 32-bit rows store blue, green, red, so the bytes are reversed to return red first.
    case pf24bit: return {row[x * 3 + 2], row[x * 3 + 1], row[x * 3]};
    case pf32bit: return {row[x * 4 + 2], row[x * 4 + 1], row[x * 4]};
    default: break;
  }
  const int bits = b.PixelFormat() == pf1bit ? 1 : b.PixelFormat() == pf4bit ? 4 : 8;
  // Gets the palette index from the packed row. At 4 bits the high nibble is the left pixel, so x
  // = 3 is the low nibble of row[1]. At 1 bit, x = 10 is bit 5 of row[1]. Every format other than
  // 1 and 4 bits is read as one byte per pixel.
  const int i = bits == 8 ? row[x] : bits == 4 ? (row[x / 2] >> ((x & 1) ? 0 : 4)) & 15 : (row[x / 8] >> (7 - x % 8)) & 1;
  const RGBQUAD c = TableEntry(b, i);
  return {c.rgbRed, c.rgbGreen, c.rgbBlue};
}

// Each row of the image data starts with filter byte 0, then indices 0, 1, 2, 3. Entry i of the
// tRNS chunk gives the alpha of palette entry i, and entries past its end are opaque.
Bytes PaletteFile(const Bytes& trns) {
  // 4 x 1 palette image at 8 bits: indices 0, 1, 2, 3; entry 3 is black.
  Bytes plte = {10, 20, 30, 40, 50, 60, 70, 80, 90, 0, 0, 0};
  // Holds only the PLTE chunk, for the case without tRNS.
  std::initializer_list<Bytes> none = {Chunk("PLTE", plte)};
  if (trns.empty()) return SimplePng(4, 1, 8, 3, {0, 0, 1, 2, 3}, none);
  return SimplePng(4, 1, 8, 3, {0, 0, 1, 2, 3}, {Chunk("PLTE", plte), Chunk("tRNS", trns)});
}

// ------------------------------------------------------------ from bitmaps

TEST(PngPicture, TransparentBitmapBecomesSubFilteredRgba) {
  TBitmap bitmap;
  Make32(bitmap, 5, 3, [](int, int) { return uint8_t(0); });
  TPNGImage png;
  png.Assign(&bitmap);
  const Bytes file = SaveBytes(png);
  // Byte 9 of the IHDR data is the colour type, and 6 means RGBA.
  EXPECT_EQ(ListChunks(file)[0].data[9], 6);
  const Bytes data = Inflate(IdatData(file));
  // Each row is 1 filter byte plus 5 pixels of 4 bytes, which is 21 bytes, so 3 rows give 63.
  ASSERT_EQ(data.size(), 3u * (1 + 5 * 4));
  for (int y = 0; y < 3; y++) {
    // Every row starts with filter type 1 (Sub) at offset y * 21.
    EXPECT_EQ(data[y * 21], 1);
    for (int x = 0; x < 5; x++) EXPECT_EQ(ReadWithLibpng(file).data[(y * 5 + x) * 4 + 3], 0);
  }
}

TEST(PngPicture, IconImageWithAlphaRoundTripsThroughAFile) {
  TBitmap bitmap;
  // The alpha varies and wraps, for example (6, 5) gives 275 % 256 = 19. This checks that the
  // colour bytes under low alpha survive the save and the load unchanged.
  Make32(bitmap, 7, 6, [](int x, int y) { return uint8_t((x * 40 + y * 7) % 256); });
  TPNGImage png;
  png.Assign(&bitmap);
  TPNGImage loaded;
  LoadBytes(loaded, SaveBytes(png));
  TBitmap back;
  back.Assign(&loaded);
  ASSERT_EQ(back.PixelFormat(), pf32bit);
  for (int y = 0; y < 6; y++) EXPECT_EQ(std::memcmp(back.ScanLine(y), bitmap.ScanLine(y), 7 * 4), 0) << y;
  // The samples libpng reads are the bitmap's, red first.
  const TSamples s = ReadWithLibpng(SaveBytes(loaded));
  // Pixel (3, 2) is at (2 * 7 + 3) * 4 = 68 and is in RGBA order, so red is 200 and blue is 3 * 20
  // = 60.
  EXPECT_EQ(s.data[(2 * 7 + 3) * 4 + 0], 200);
  EXPECT_EQ(s.data[(2 * 7 + 3) * 4 + 2], 60);
}

TEST(PngPicture, PaletteBitmapWithTransparentIndex) {
  // With t = 255 the tRNS chunk reaches its full 256 entries; with t = 0 it has one.
  for (int t : {0, 255}) {
    TBitmap bitmap;
    bitmap.SetPixelFormat(pf8bit);
    bitmap.SetSize(3, 2);
    TPNGImage png;
    png.SetFromPaletteBitmap(&bitmap, t);
    const auto chunks = ListChunks(SaveBytes(png));
    std::vector<std::string> names;
    for (const auto& c : chunks) names.push_back(c.name);
    EXPECT_EQ(names, (std::vector<std::string>{"IHDR", "PLTE", "tRNS", "IDAT", "IEND"}));
    EXPECT_EQ(chunks[0].data[8], 8);
    EXPECT_EQ(chunks[0].data[9], 3);
    // The PLTE chunk holds 256 entries of 3 bytes, even for a 3 x 2 bitmap.
    EXPECT_EQ(chunks[1].data.size(), 768u);
    ASSERT_EQ(chunks[2].data.size(), size_t(t + 1));
    // The last tRNS entry, the one for index t, is the transparent one.
    EXPECT_EQ(chunks[2].data.back(), 0);
    EXPECT_TRUE(ReadWithLibpng(SaveBytes(png)).ok);
  }
}

// Deeper bitmaps have no palette for the index to name: refused, and the picture
// keeps what it held.
TEST(PngPicture, PaletteBitmapOfSixteenBitsOrMoreIsRefused) {
  // The picture first takes a valid 8-bit bitmap, so the refusal is checked against content the
  // picture already holds.
  TBitmap eight;
  eight.SetPixelFormat(pf8bit);
  eight.SetSize(3, 2);
  for (TPixelFormat format : {pf15bit, pf16bit, pf24bit, pf32bit}) {
    SCOPED_TRACE(int(format));
    TPNGImage png;
    png.SetFromPaletteBitmap(&eight, 4);
    const Bytes before = SaveBytes(png);
    TBitmap deep;
    deep.SetPixelFormat(format);
    deep.SetSize(5, 5);
    EXPECT_EQ(MessageOf([&] { png.SetFromPaletteBitmap(&deep, 4); }), kPngNotPaletteBitmapText);
    // The saved bytes must stay the same, so a refused bitmap leaves no partial change.
    EXPECT_EQ(SaveBytes(png), before);
  }
}

TEST(PngPicture, BitmapFormatsBecomeTheirPngKinds) {
  struct TCase {
    TPixelFormat format;
    int depth, colorType;
  } cases[] = {{pf1bit, 1, 3}, {pf4bit, 4, 3}, {pf8bit, 8, 3}, {pf16bit, 8, 2}, {pf24bit, 8, 2}, {pf32bit, 8, 6}};
  for (const TCase& c : cases) {
    TBitmap bitmap;
    bitmap.SetPixelFormat(c.format);
    bitmap.SetSize(9, 4);
    bitmap.Canvas()->Brush()->SetColor(RGB(255, 255, 255));
    // Only columns 0 to 3 are filled white. Columns 0 and 3 lie inside the filled area and 4 and 8
    // outside, so both sides of the edge are compared.
    bitmap.Canvas()->FillRect(Rect(0, 0, 4, 4));
    TPNGImage png;
    png.Assign(&bitmap);
    const Bytes file = SaveBytes(png);
    SCOPED_TRACE(int(c.format));
    EXPECT_EQ(ListChunks(file)[0].data[8], c.depth);
    EXPECT_EQ(ListChunks(file)[0].data[9], c.colorType);
    TBitmap back, original;
    back.Assign(&png);
    original.Assign(&bitmap);
    // Rgb would read a 16-bit row as 8-bit palette indices, so the copy of the original is turned
    // into 24 bits before it is compared.
    if (c.format == pf16bit) original.SetPixelFormat(pf24bit);
    for (int x : {0, 3, 4, 8}) EXPECT_EQ(Rgb(back, x, 2), Rgb(original, x, 2)) << x;
  }
}

// ------------------------------------------------------------ to bitmaps

TEST(PngPicture, EveryKindBecomesABitmapWithLibpngsColours) {
  struct TCase {
    int colorType, depth;
    TPixelFormat format;
  } cases[] = {{0, 1, pf1bit}, {0, 2, pf4bit}, {0, 4, pf4bit}, {0, 8, pf8bit}, {0, 16, pf8bit}, {2, 8, pf24bit},
               {2, 16, pf24bit}, {3, 1, pf1bit}, {3, 2, pf4bit}, {3, 4, pf4bit}, {3, 8, pf8bit}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.colorType) + "/" + std::to_string(c.depth));
    TLibpngImage img;
    img.width = 11;
    img.height = 5;
    img.colorType = c.colorType;
    img.bitDepth = c.depth;
    FillRandomRows(img, 17);
    const Bytes file = WriteWithLibpng(img);
    TPNGImage png;
    LoadBytes(png, file);
    TBitmap bitmap;
    bitmap.Assign(&png);
    EXPECT_EQ(bitmap.PixelFormat(), c.format);
    // libpng's colours: palette entries, or greys scaled to 8 bits.
    const TSamples s = ReadWithLibpng(file);
    for (int y = 0; y < 5; y++)
      for (int x = 0; x < 11; x++) {
        std::array<int, 3> want;
        if (c.colorType == 2) {
          want = {s.data[(y * 11 + x) * 3], s.data[(y * 11 + x) * 3 + 1], s.data[(y * 11 + x) * 3 + 2]};
        } else if (c.colorType == 3) {
          const int i = s.data[y * 11 + x];
          // The test expects palette entry i to be (i * 37 % 256, 255 - i, i * 91 % 256), and Rgb
          // reads that back through the bitmap's colour table.
          want = {i * 37 % 256, 255 - i, i * 91 % 256};
        } else {
          const int levels = (1 << std::min(c.depth, 8)) - 1;
          // A grey level is scaled to 0..255. At 4 bits the levels are 15, so sample 9 gives 9 *
          // 255 / 15 = 153. At 2 bits sample 2 gives 170.
          const int g = s.data[y * 11 + x] * 255 / levels;
          want = {g, g, g};
        }
        EXPECT_EQ(Rgb(bitmap, x, y), want) << x << "," << y;
      }
  }
}

// A bitmap assigned from a picture without alpha holds the picture's rows
// rather than a copy; whichever side changes them then has its own, and the
// bitmap outlives the picture.
TEST(PngPicture, AssignedBitmapAndPictureChangeOnlyTheirOwnPixels) {
  // None of these colour types has alpha, so each case takes the path where the bitmap shares the
  // picture's rows.
  for (const int colorType : {2, 3, 0}) {
    SCOPED_TRACE(colorType);
    TLibpngImage img;
    img.width = 9;
    img.height = 4;
    img.colorType = colorType;
    // Grey is 4-bit, so the expected grey below is v * 17, which is v * 255 / 15.
    img.bitDepth = colorType == 0 ? 4 : 8;
    FillRandomRows(img, 5);
    const Bytes file = WriteWithLibpng(img);
    const TSamples want = ReadWithLibpng(file);
    TBitmap kept, changed;
    {
      // The picture lives only inside this block. The checks after it read `kept` once the picture
      // has been destroyed.
      TPNGImage png;
      LoadBytes(png, file);
      changed.Assign(&png);
      kept.Assign(&png);
      // The bitmap's change stays in the bitmap...
      std::memset(changed.ScanLine(0), 0xFF, 3);
      EXPECT_EQ(ReadWithLibpng(SaveBytes(png)).data, want.data);
      // ...and the picture's in the picture (read through the view, which
      // leaves the rows shared).
      const uint8_t* top = kept.View().Row(0);
      const Bytes keptTop(top, top + kept.View().RowBytes());
      // Flips bits in the picture's own first DIB byte. The snapshot of kept's top row must stay
      // as it was.
      png.Header()->DibRow(0)[0] ^= 0x11;
      EXPECT_EQ(Bytes(kept.View().Row(0), kept.View().Row(0) + keptTop.size()), keptTop);
    }
    for (int y = 0; y < img.height; y++)
      for (int x = 0; x < img.width; x++) {
        std::array<int, 3> wantRgb;
        // The first sample of the pixel. For palette and grey pictures it is the only sample.
        const uint8_t v = want.data[size_t(y * img.width + x) * size_t(want.channels)];
        if (colorType == 2) {
          const uint8_t* p = &want.data[size_t(y * img.width + x) * 3];
          wantRgb = {p[0], p[1], p[2]};
        } else if (colorType == 3) {
          wantRgb = {v * 37 % 256, 255 - v, v * 91 % 256};
        } else {
          wantRgb = {v * 17, v * 17, v * 17};
        }
        // `kept` is compared rather than `changed`, whose top row now holds 0xFF bytes.
        EXPECT_EQ(Rgb(kept, x, y), wantRgb) << x << "," << y;
      }
  }
}

// The colour table a palette picture gives its bitmap is the bitmap's own as
// well as its section's, so a BMP file written from the bitmap has the PNG's
// colours rather than the default table.
TEST(PngPicture, PaletteBitmapWritesThePicturesColoursToBmp) {
  TLibpngImage img;
  img.width = 4;
  img.height = 2;
  img.colorType = 3;
  FillRandomRows(img, 3);
  TPNGImage png;
  LoadBytes(png, WriteWithLibpng(img));
  TBitmap bitmap;
  bitmap.Assign(&png);
  TMemoryStream bmp;
  bitmap.SaveToStream(bmp);
  // A BMP has a 14-byte file header and a 40-byte info header, then 256 colour entries of 4 bytes
  // each in blue, green, red, reserved order.
  ASSERT_GT(bmp.Size(), 14 + 40 + 256 * 4);
  for (int i = 0; i < 256; i++) {
    const uint8_t* q = bmp.Memory() + 14 + 40 + i * 4;
    EXPECT_EQ((std::array<int, 3>{q[2], q[1], q[0]}), (std::array<int, 3>{i * 37 % 256, 255 - i, i * 91 % 256}))
        << i;
  }
}

TEST(PngPicture, GreyAlphaMaskUsesTheThreshold) {
  TPNGImage png;
  // 3 x 1 grey with alpha: (100, 79), (150, 80), (200, 255).
  LoadBytes(png, SimplePng(3, 1, 8, 4, {0, 100, 79, 150, 80, 200, 255}));
  TBitmap picture, mask;
  png.ExtractBitmapAndMask(&picture, &mask, 80);
  ASSERT_EQ(picture.PixelFormat(), pf8bit);
  // The masked pixel is set to 0 in the picture, and the kept pixel holds its grey 150.
  EXPECT_EQ(Px(picture, 0, 0, 1)[0], 0);
  EXPECT_EQ(Px(picture, 1, 0, 1)[0], 150);
  // Entry 150 of the grey picture's table shows grey 150.
  EXPECT_EQ(TableEntry(picture, 150).rgbGreen, 150);
  EXPECT_TRUE(MaskWhite(mask, 0, 0));
  EXPECT_FALSE(MaskWhite(mask, 1, 0));
  EXPECT_FALSE(MaskWhite(mask, 2, 0));
}

TEST(PngPicture, PaletteTransparencyPicksTheBitmapKind) {
  TBitmap picture, mask;
  TPNGImage onOff;
  // Every alpha here is 0 or 255, so an 8-bit picture with a mask is enough. Pixel 1 has index 1,
  // whose alpha is 0.
  LoadBytes(onOff, PaletteFile({255, 0, 255, 255}));
  onOff.ExtractBitmapAndMask(&picture, &mask, 80);
  ASSERT_EQ(picture.PixelFormat(), pf8bit);
  // Index 2 is pixel 2's own index, and it is left alone.
  EXPECT_EQ(Px(picture, 1, 0, 1)[0], 3);  // the transparent pixel shows the black entry
  EXPECT_EQ(Px(picture, 2, 0, 1)[0], 2);
  EXPECT_TRUE(MaskWhite(mask, 1, 0));
  EXPECT_FALSE(MaskWhite(mask, 0, 0));

  TPNGImage partial;
  // Index 2 has alpha 128, which is neither 0 nor 255, so the picture moves to 32 bits. Index 3
  // has no tRNS entry, so it is opaque.
  LoadBytes(partial, PaletteFile({255, 0, 128}));
  partial.ExtractBitmapAndMask(&picture, &mask, 80);
  ASSERT_EQ(picture.PixelFormat(), pf32bit);
  const uint8_t* p = Px(picture, 2, 0, 4);
  // Entry 2 of the palette is red 70, green 80, blue 90. The 32-bit row stores it as blue 90,
  // green 80, red 70, and the alpha is 128.
  EXPECT_EQ(p[0], 90);  // blue of entry 2
  EXPECT_EQ(p[2], 70);  // red
  EXPECT_EQ(p[3], 128);
  // Alpha 128 is at least 80, so pixel 2 is not masked; pixel 1 has alpha 0 and is masked.
  EXPECT_FALSE(MaskWhite(mask, 2, 0));
  EXPECT_TRUE(MaskWhite(mask, 1, 0));
}

// A full table of 256 colours without black: the masked pixels must still come
// out black (an icon's XOR part), so the colours are reduced to make room.
TEST(PngPicture, FullPaletteWithoutBlackGivesBlackUnderTheMask) {
  Bytes plte, trns(256, 255);
  // Entry i is (i, 255 - i / 2, 128). Green never falls below 128, so no entry is black.
  for (int i = 0; i < 256; i++) plte.insert(plte.end(), {uint8_t(i), uint8_t(255 - i / 2), 128});
  trns[5] = 0;
  TPNGImage png;
  // The indices are 5, 10, 20, 5, and index 5 is the transparent one.
  LoadBytes(png, SimplePng(4, 1, 8, 3, {0, 5, 10, 20, 5}, {Chunk("PLTE", plte), Chunk("tRNS", trns)}));
  TBitmap picture, mask;
  png.ExtractBitmapAndMask(&picture, &mask, 80);
  ASSERT_EQ(picture.PixelFormat(), pf8bit);
  for (int x : {0, 3}) {
    EXPECT_TRUE(MaskWhite(mask, x, 0));
    EXPECT_EQ(Rgb(picture, x, 0), (std::array<int, 3>{0, 0, 0})) << x;
  }
  EXPECT_FALSE(MaskWhite(mask, 1, 0));
  // Index 10 gives green 255 - 5 = 250, and index 20 gives 255 - 10 = 245.
  EXPECT_EQ(Rgb(picture, 1, 0), (std::array<int, 3>{10, 250, 128}));
  EXPECT_EQ(Rgb(picture, 2, 0), (std::array<int, 3>{20, 245, 128}));
}

TEST(PngPicture, RgbaMaskIsWhereAlphaIsZero) {
  TBitmap bitmap;
  // Threshold 200 does not apply to RGBA: alpha 1 is not masked, and only alpha 0 is.
  Make32(bitmap, 3, 1, [](int x, int) { return uint8_t(x); });  // alpha 0, 1, 2
  TPNGImage png;
  png.Assign(&bitmap);
  TBitmap picture, mask;
  png.ExtractBitmapAndMask(&picture, &mask, 200);
  ASSERT_EQ(picture.PixelFormat(), pf32bit);
  // The masked pixel becomes all zero, alpha included, while pixel 1 keeps red 200.
  EXPECT_EQ(std::memcmp(Px(picture, 0, 0, 4), "\0\0\0\0", 4), 0);
  EXPECT_EQ(Px(picture, 1, 0, 4)[2], 200);
  EXPECT_TRUE(MaskWhite(mask, 0, 0));
  EXPECT_FALSE(MaskWhite(mask, 1, 0));
}

TEST(PngPicture, OpaqueImagesGiveAnAllBlackMask) {
  TPNGImage png;
  // Each row is filter byte 0 followed by two grey samples of 255, so every pixel is opaque.
  LoadBytes(png, SimplePng(2, 2, 8, 0, {0, 255, 255, 0, 255, 255}));
  TBitmap picture, mask;
  png.ExtractBitmapAndMask(&picture, &mask, 80);
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 2; x++) EXPECT_FALSE(MaskWhite(mask, x, y));
  // A null mask pointer is allowed, and the picture is still produced.
  png.ExtractBitmapAndMask(&picture, nullptr, 80);  // no mask asked for
  EXPECT_EQ(picture.Width(), 2);
}

// ------------------------------------------------------------ drawing

TEST(PngPicture, DrawingWithAlphaBlendsAtOwnSizeWithoutStretching) {
  TBitmap rgba;
  Make32(rgba, 2, 2, [](int, int) { return uint8_t(255); });
  TPNGImage png;
  png.Assign(&rgba);
  TBitmap target;
  target.SetPixelFormat(pf24bit);
  target.SetSize(6, 6);
  target.Canvas()->Brush()->SetColor(RGB(0, 0, 255));
  target.Canvas()->FillRect(Rect(0, 0, 6, 6));
  // An RGBA picture is drawn at its own 2 x 2 size from (1, 1) and is not stretched over the 4 x 4
  // rectangle.
  target.Canvas()->StretchDraw(Rect(1, 1, 5, 5), &png);
  EXPECT_EQ(Rgb(target, 1, 1), (std::array<int, 3>{200, 0, 0}));
  // Target (2, 2) is picture pixel (1, 1): green 30, blue 20.
  EXPECT_EQ(Rgb(target, 2, 2), (std::array<int, 3>{200, 30, 20}));
  EXPECT_EQ(Rgb(target, 3, 3), (std::array<int, 3>{0, 0, 255}));  // outside the image's own size

  // Half transparent: (s * a + (255 - a) * d + 255) div 256 per channel.
  TBitmap half;
  Make32(half, 1, 1, [](int, int) { return uint8_t(128); });
  TPNGImage halfPng;
  halfPng.Assign(&half);
  target.Canvas()->Draw(0, 0, &halfPng);
  // Red is (200 * 128 + 255) / 256 = 100, and blue is (127 * 255 + 255) / 256 = 127.
  EXPECT_EQ(Rgb(target, 0, 0), (std::array<int, 3>{(200 * 128 + 255) / 256, 0, (127 * 255 + 255) / 256}));

  // Without alpha the picture is stretched over the rectangle.
  TPNGImage opaque;
  LoadBytes(opaque, SimplePng(1, 1, 8, 2, {0, 9, 8, 7}));
  target.Canvas()->StretchDraw(Rect(0, 0, 6, 6), &opaque);
  // The single opaque pixel is stretched over the whole 6 x 6 rectangle, so even its far corner
  // shows (9, 8, 7).
  EXPECT_EQ(Rgb(target, 5, 5), (std::array<int, 3>{9, 8, 7}));
}

// ------------------------------------------------------------ clipboard

class PngClipboard : public testing::Test {
protected:
  // The clipboard is cleared before and after each test, so no format is left over from another
  // test.
  void SetUp() override { SharedClipboard().Clear(); }
  void TearDown() override { SharedClipboard().Clear(); }
};

TEST_F(PngClipboard, PictureGoesOutAsPngDataAndADib) {
  TBitmap bitmap;
  Make32(bitmap, 4, 3, [](int x, int) { return uint8_t(x * 80); });
  TPNGImage png;
  png.Assign(&bitmap);
  SharedClipboard().Assign(&png);
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_DIB));
  const UINT format = FindClipboardPNGFormat();
  ASSERT_NE(format, 0u);
  // The PNG data goes out under the registered format name "PNG".
  EXPECT_EQ(format, RegisterClipboardFormat("PNG"));
  TPNGImage back;
  ASSERT_TRUE(LoadPNGFromClipboard(back));
  // The data read back from the clipboard must save to the same bytes as the picture that went
  // out.
  EXPECT_EQ(SaveBytes(back), SaveBytes(png));

  // The DIB is 32 bits with the alpha in the fourth byte, bottom row first.
  SharedClipboard().OpenWithRetries(5);
  HANDLE dib = GetClipboardData(CF_DIB);
  ASSERT_NE(dib, nullptr);
  const auto* p = static_cast<const uint8_t*>(GlobalLock(dib));
  BITMAPINFOHEADER h;
  std::memcpy(&h, p, sizeof(h));
  EXPECT_EQ(h.biBitCount, 32);
  EXPECT_EQ(h.biWidth, 4);
  // Offset 40 skips the header. The rows are bottom-up with 16 bytes each, so the top row is row
  // 2. Pixel 3 is 12 bytes into that row, and its byte 3 is the alpha 3 * 80 = 240.
  EXPECT_EQ(p[40 + 2 * 16 + 4 * 3 + 3], 240);  // top row, last pixel
  GlobalUnlock(dib);
  // The block is unlocked and the clipboard closed, so TearDown can clear it.
  SharedClipboard().Close();
}

TEST_F(PngClipboard, SixteenBytesOfSignatureAreNotTaken) {
  Bytes data = Signature();
  // The 8-byte PNG signature is padded with zeros to 16 bytes, so it is not a whole file.
  data.resize(16, 0);
  const UINT format = RegisterClipboardFormat("Short PNG test data");
  SharedClipboard().OpenWithRetries(5);
  EmptyClipboard();
  // SetClipboardData needs movable global memory, and after the call the clipboard owns the block.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, data.size());
  std::memcpy(GlobalLock(block), data.data(), data.size());
  GlobalUnlock(block);
  SetClipboardData(format, block);
  SharedClipboard().Close();
  // A block of a bare signature must not be offered as PNG data, and loading must return false.
  EXPECT_EQ(FindClipboardPNGFormat(), 0u);
  TPNGImage png;
  EXPECT_FALSE(LoadPNGFromClipboard(png));
}

}  // namespace
