/*
 * Tests TColorManager, which converts pixel rows between colour schemes, sample depths and sample
 * counts, and also builds gamma tables, palettes and pixel formats. The setters check their values
 * as they are called. A missing conversion only raises at ConvertRow, once both schemes are set.
 * Most tests are tables of small byte rows with their exact expected output. The gamma table
 * depends on the source and target bits in force when SetGammaValues runs. The last test compares
 * YCbCr rows with Pillow's conversion and is skipped when Pillow is not installed.
 */
#include <gtest/gtest.h>

#include "exception_text.h"
#include "pictures/common/picture_pixels.h"
#include "pictures/pcx/color_manager.h"
#include "test_support.h"

using Bytes = std::vector<uint8_t>;

namespace {

// GetPaletteEntries may return fewer than 256 entries, so the vector is cut to the count it
// returns. The palette handle is deleted here, so callers hand it over and must not use it
// afterwards.
std::vector<PALETTEENTRY> Entries(HPALETTE palette) {
  std::vector<PALETTEENTRY> e(256);
  const UINT n = GetPaletteEntries(palette, 0, 256, e.data());
  e.resize(n);
  DeleteObject(palette);
  return e;
}

// Sets the scheme, sample bits and sample count for both sides in one call. Each setter can raise
// on an out-of-range value, as the next test shows.
void Configure(TColorManager& cm, TRowColorScheme s, TRowColorScheme t, int sBits, int tBits, int sCount, int tCount) {
  cm.SetSourceScheme(s);
  cm.SetTargetScheme(t);
  cm.SetSourceSampleBits(sBits);
  cm.SetTargetSampleBits(tBits);
  cm.SetSourceSampleCount(sCount);
  cm.SetTargetSampleCount(tCount);
}

}  // namespace

// The accepted ranges, traced: 3 source bits pass, while 17 and 0 bits are refused. A source count
// of 5 and a target count of 0 are refused with their own messages. All of these raise as
// EColorConversionError.
TEST(ColorManager, SettersCheckTheirValues) {
  TColorManager cm;
  EXPECT_EQ(MessageOf([&] { cm.SetSourceSampleBits(3); }), kNothingRaised);
  EXPECT_EQ(MessageOf([&] { cm.SetSourceSampleBits(17); }), kColorDepthInvalid);
  EXPECT_EQ(MessageOf([&] { cm.SetTargetSampleBits(0); }), kColorDepthInvalid);
  EXPECT_EQ(MessageOf([&] { cm.SetSourceSampleCount(5); }), kSourceSampleCountInvalid);
  EXPECT_EQ(MessageOf([&] { cm.SetTargetSampleCount(0); }), kTargetSampleCountInvalid);
  EXPECT_THROW(cm.SetSourceSampleCount(0), EColorConversionError);
}

// Pairing indexed with a non-indexed scheme, or grey with grey-alpha, gives kIndexedMismatch.
// Other unsupported pairs, CMYK to CMYK among them, give kNoConverter.
TEST(ColorManager, SchemesWithoutAConversionRaise) {
  struct TCase {
    TRowColorScheme source, target;
    const char* message;
  } cases[] = {
      {rcsIndexed, rcsRGB, kIndexedMismatch},   {rcsRGB, rcsIndexed, kIndexedMismatch},
      {rcsGray, rcsGrayAlpha, kIndexedMismatch}, {rcsIndexed, rcsGrayAlpha, kIndexedMismatch},
      {rcsRGB, rcsGrayAlpha, kNoConverter},     {rcsOther, rcsBGR, kNoConverter},
      {rcsUnknown, rcsBGR, kNoConverter},       {rcsCMYK, rcsCMYK, kNoConverter},
  };
  for (const TCase& c : cases) {
    TColorManager cm;
    cm.SetSourceScheme(c.source);
    cm.SetTargetScheme(c.target);
    // Eight zeroed bytes on each side hold one pixel of any scheme in the table.
    uint8_t in[8] = {}, out[8] = {};
    EXPECT_EQ(MessageOf([&] { cm.ConvertRow({in}, out, 1, 0xFF); }), c.message) << int(c.source) << "->" << int(c.target);
    // A failed choice stays failed until the configuration changes.
    EXPECT_NE(MessageOf([&] { cm.ConvertRow({in}, out, 1, 0xFF); }), kNothingRaised);
  }
}

// The target is pre-filled with a marker so that bytes the converter leaves alone show through.
// For example, BGR into BGRA keeps the 9 in the alpha slot. Planar and interleaved RGB both give
// 5,3,1 for the first BGR pixel. Sixteen-bit samples 0xFF,0xFF give 255, and 0x00,0x80 give 127.
TEST(ColorManager, RowsConvertUnderTheirMask) {
  struct TCase {
    const char* name;
    TRowColorScheme s, t;
    int sBits, tBits, sCount, tCount;
    // This holds one buffer per plane, or a single buffer when the samples are interleaved.
    std::vector<Bytes> source;
    int count;
    // Bits are read from the high end: 0xAA selects pixels 0, 2, 4 and 6. Only selected pixels
    // take the next source value, so 10 to 13 land in alternate slots and 99 stays between them.
    uint8_t mask;
    // Packed cases: 0x1B holds 0,1,2,3, which scale by 5 into nibbles 0x05 0xAF. 0xA0 holds
    // 1,0,1,0, which become 3-bit 7,0,7,0, packed as 0xE3 0x80. 0xF1 holds 15 and 1, which scale
    // by 17 to 255 and 17.
    Bytes target, expected;  // target holds what is there before
  } cases[] = {
      {"rgb planes into bgr", rcsRGB, rcsBGR, 8, 8, 3, 3, {{1, 2}, {3, 4}, {5, 6}}, 2, 0xFF, Bytes(6, 0),
       {5, 3, 1, 6, 4, 2}},
      {"interleaved rgb into bgr", rcsRGB, rcsBGR, 8, 8, 3, 3, {{1, 3, 5, 2, 4, 6}}, 2, 0xFF, Bytes(6, 0),
       {5, 3, 1, 6, 4, 2}},
      {"bgr into bgr with alpha slot left", rcsBGR, rcsBGRA, 8, 8, 3, 4, {{1, 2, 3}}, 1, 0xFF, Bytes(4, 9),
       {1, 2, 3, 9}},
      {"rgba planes into bgra", rcsRGBA, rcsBGRA, 8, 8, 4, 4, {{1}, {2}, {3}, {4}}, 1, 0xFF, Bytes(4, 0), {3, 2, 1, 4}},
      {"16-bit rgb to 8-bit bgr", rcsRGB, rcsBGR, 16, 8, 3, 3, {{0xFF, 0xFF, 0, 0x80, 0, 0}}, 1, 0xFF, Bytes(3, 0),
       {0, 127, 255}},
      {"mask 0xAA", rcsIndexed, rcsIndexed, 8, 8, 1, 1, {{10, 11, 12, 13}}, 8, 0xAA, Bytes(8, 99),
       {10, 99, 11, 99, 12, 99, 13, 99}},
      {"2-bit to 4-bit", rcsIndexed, rcsIndexed, 2, 4, 1, 1, {{0x1B}}, 4, 0xFF, Bytes(2, 0), {0x05, 0xAF}},
      {"1-bit to 3-bit by bit position", rcsIndexed, rcsIndexed, 1, 3, 1, 1, {{0xA0}}, 4, 0xFF, Bytes(2, 0),
       {0xE3, 0x80}},
      {"4-bit to 8-bit", rcsGray, rcsGray, 4, 8, 1, 1, {{0xF1}}, 2, 0xFF, Bytes(2, 0), {255, 17}},
      {"16-bit grey to 8", rcsGray, rcsGray, 16, 8, 1, 1, {{0x00, 0x80, 0xFF, 0xFF}}, 2, 0xFF, Bytes(2, 0),
       {127, 255}},
      {"grey with alpha skips alpha", rcsGrayAlpha, rcsGray, 8, 8, 2, 1, {{40, 1, 50, 2}}, 2, 0xFF, Bytes(2, 0),
       {40, 50}},
      {"cmyk no ink and black", rcsCMYK, rcsBGR, 8, 8, 4, 3, {{0, 0, 0, 0, 0, 0, 0, 255}}, 2, 0xFF, Bytes(6, 7),
       {255, 255, 255, 0, 0, 0}},
      {"cmyk cyan into rgb", rcsCMYK, rcsRGB, 8, 8, 4, 3, {{255, 0, 0, 0}}, 1, 0xFF, Bytes(3, 7), {0, 255, 255}},
      {"16-bit cmyk", rcsCMYK, rcsBGR, 16, 8, 4, 3, {{0, 0, 0, 0, 0, 0, 0xFF, 0xFF}}, 1, 0xFF, Bytes(3, 7), {0, 0, 0}},
      {"lab white", rcsCIELab, rcsBGR, 8, 8, 3, 3, {{100, 0, 0}}, 1, 0xFF, Bytes(3, 0), {255, 255, 255}},
      {"ycbcr grey", rcsYCbCr, rcsBGR, 8, 8, 3, 3, {{77, 128, 128}}, 1, 0xFF, Bytes(3, 0), {77, 77, 77}},
  };
  for (TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TColorManager cm;
    Configure(cm, c.s, c.t, c.sBits, c.tBits, c.sCount, c.tCount);
    std::vector<const void*> source;
    for (const Bytes& b : c.source) source.push_back(b.data());
    cm.ConvertRow(source, c.target.data(), c.count, c.mask);
    EXPECT_EQ(c.target, c.expected);
  }
}

// With 4 source bits the table still spans the 8-bit target range, so entries up to 255 exist.
TEST(ColorManager, GammaTableBelowEightSourceBitsIsSizedByTheTarget) {
  TColorManager cm;
  cm.SetSourceSampleBits(4);
  cm.SetTargetSampleBits(8);
  cm.SetGammaValues(1.0f, 1.0f);
  // m = 2^8 - 1 entries over the target's range: a straight line at gamma 1.
  EXPECT_EQ(cm.GammaTable()[15], 15);
  EXPECT_EQ(cm.GammaTable()[5], 5);
  EXPECT_EQ(cm.GammaTable()[255], 255);
  // Target 2 bits: 4 entries (0..3) of 0..3, nothing past them.
  cm.SetTargetSampleBits(2);
  cm.SetGammaValues(1.0f, 2.0f);
  EXPECT_EQ(cm.GammaTable()[1], 2);  // round((1 / 3)^(1 / 2) x 3) = round(1.73)
  EXPECT_EQ(cm.GammaTable()[3], 3);
  // A 2-bit target has only entries 0 to 3, and the entry after them reads 0.
  EXPECT_EQ(cm.GammaTable()[4], 0);
  cm.SetTargetSampleBits(8);
  cm.SetSourceSampleBits(8);
  cm.SetGammaValues(-1, 0);  // the defaults 1.0 and 2.2
  EXPECT_EQ(cm.GammaTable()[255], 255);
  EXPECT_EQ(cm.GammaTable()[64], 136);  // 255 x (64 / 255)^(1 / 2.2)

  // Once rcoApplyGamma is set, each sample passes through the 2.2 table: 64 becomes 136, while 0
  // and 255 stay. RGB to BGR then reverses the order to 255, 0, 136.
  Configure(cm, rcsRGB, rcsBGR, 8, 8, 3, 3);
  cm.SetTargetOptions({rcoApplyGamma});
  const Bytes in = {64, 0, 255};
  Bytes out(3);
  cm.ConvertRow({in.data()}, out.data(), 1, 0xFF);
  EXPECT_EQ(out, (Bytes{255, 0, 136}));
}

TEST(ColorManager, PalettesOfGreysAndColours) {
  TColorManager cm;
  // A 4-bit target grey palette has 16 entries in steps of 17. Passing true reverses it, so entry
  // 0 is white. One bit gives just black and white.
  cm.SetTargetSampleBits(4);
  cm.SetTargetSampleCount(1);
  std::vector<PALETTEENTRY> grey = Entries(cm.MakeGrayPalette(false));
  ASSERT_EQ(grey.size(), 16u);
  EXPECT_EQ(grey[1].peRed, 17);
  EXPECT_EQ(grey[15].peBlue, 255);
  grey = Entries(cm.MakeGrayPalette(true));
  EXPECT_EQ(grey[0].peGreen, 255);
  EXPECT_EQ(grey[15].peGreen, 0);
  cm.SetTargetSampleBits(1);
  grey = Entries(cm.MakeGrayPalette(false));
  ASSERT_EQ(grey.size(), 2u);
  EXPECT_EQ(grey[1].peRed, 255);

  // A 2-bit picture shown as 4 bits finds its colours at 0, 5, 10 and 15.
  cm.SetSourceSampleBits(2);
  cm.SetTargetSampleBits(4);
  Bytes triples(48);
  // The triples are RGB colours whose bytes are i*5, giving 16 colours.
  for (int i = 0; i < 48; ++i) triples[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 5);
  const std::vector<PALETTEENTRY> spread = Entries(cm.MakeColorPalette({triples.data()}, 0, false, 16));
  ASSERT_EQ(spread.size(), 16u);
  // Entry j comes from triple j/5. For example, entry 5 takes its red from triples[3].
  for (int j : {0, 5, 10, 15}) EXPECT_EQ(spread[static_cast<size_t>(j)].peRed, triples[static_cast<size_t>(j / 5 * 3)]) << j;
  cm.SetSourceSampleBits(8);
  cm.SetTargetSampleBits(8);
  // With the flag set the triples are read as BGR: entry 1 takes its red from triples[5] and its
  // blue from triples[3].
  const std::vector<PALETTEENTRY> bgr = Entries(cm.MakeColorPalette({triples.data()}, 0, true, 2));
  EXPECT_EQ(bgr[1].peRed, triples[5]);
  EXPECT_EQ(bgr[1].peBlue, triples[3]);
}

// The format follows the target sample count and bits set here. Two bits widen to pf4bit and 16
// bits narrow to pf8bit. Shapes with no matching format, such as 1 sample of 5 bits or 4 samples
// of 1 bit, give pfCustom.
TEST(ColorManager, PixelFormatOfEachSide) {
  struct TCase {
    int samples, bits;
    TPixelFormat format;
  } cases[] = {{1, 1, pf1bit},  {1, 2, pf4bit},  {1, 4, pf4bit},    {1, 8, pf8bit},   {1, 16, pf8bit},
               {1, 5, pfCustom}, {3, 5, pf15bit}, {3, 8, pf24bit},  {4, 8, pf32bit}, {4, 1, pfCustom},
               {2, 8, pfCustom}};
  for (const TCase& c : cases) {
    TColorManager cm;
    cm.SetTargetSampleCount(c.samples);
    cm.SetTargetSampleBits(c.bits);
    EXPECT_EQ(cm.PixelFormatForSide(1), c.format) << c.samples << " x " << c.bits;
  }
}

TEST(ColorManagerOracle, YCbCrRowsAreWithinOneOfPillows) {
  if (!qvtest::HavePython("PIL")) GTEST_SKIP() << "Pillow missing";
  Bytes ycc;
  // Builds 64 pixels of mixed YCbCr bytes, so the comparison covers many chroma values.
  for (int i = 0; i < 64 * 3; ++i) ycc.push_back(static_cast<uint8_t>((i * 67 + i / 3 * 13) % 256));
  qvtest::TempDir dir;
  qvtest::WriteFileBytes(dir.File("ycc.raw"), ycc);
  // Python reads the raw file, decodes it as a 64 by 1 YCbCr image, and writes the RGB bytes to
  // stdout for CommandBytes to collect.
  const Bytes rgb = pictest::CommandBytes(
      "/usr/bin/python3 -c \"import sys; from PIL import Image; sys.stdout.buffer.write(Image.frombytes('YCbCr', (64, 1), "
      "open('" + dir.File("ycc.raw") + "', 'rb').read()).convert('RGB').tobytes())\"");
  // Both sides use 3 bytes per pixel, so equal sizes show that Pillow returned every pixel.
  ASSERT_EQ(rgb.size(), ycc.size());
  TColorManager cm;
  Configure(cm, rcsYCbCr, rcsRGB, 8, 8, 3, 3);
  Bytes out(ycc.size());
  cm.ConvertRow({ycc.data()}, out.data(), 64, 0xFF);
  for (size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], rgb[i], 1) << "sample " << i;
}
