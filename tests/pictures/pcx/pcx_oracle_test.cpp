/*
 * Checks the PCX reader against outside readers. Files are written by netpbm's ppmtopcx, built by
 * hand with the pcxtest helpers, or made by ImageMagick. Their decoded RGBA is compared with what
 * pcxtoppm, Pillow or ImageMagick produce. Each test first checks for the tools and skips when one
 * is missing. Where it matters, a file is read twice: once straight into a TPCXImage to check the
 * pixel format, and once through the picture registry to check that the extension reaches the PCX
 * class.
 */
#include <gtest/gtest.h>

#include "pictures/common/picture_pixels.h"
#include "pictures/pcx/pcx_image.h"
#include "pictures/pcx/pcx_test_util.h"
#include "platform/graphics/graphics_picture.h"
#include "test_support.h"
#include "pictures/picture_classes.h"

using pictest::TRgba;

namespace {

// Every test here needs all four tools, even a test that compares with only one of them.
bool HaveTools() {
  return qvtest::HaveProgram("ppmtopcx") && qvtest::HaveProgram("pcxtoppm") && qvtest::HaveProgram("convert") &&
         qvtest::HavePython("PIL");
}

// RegisterPictureClasses runs first because the registry holds the picture classes only after that
// call. If the registry does not hand the file to TPCXImage, a failure is recorded and an empty
// TRgba comes back.
TRgba LoadThroughRegistry(const std::string& path) {
  RegisterPictureClasses();
  TPicture picture;
  picture.LoadFromFile(path);
  auto* pcx = dynamic_cast<TPCXImage*>(picture.Graphic());
  EXPECT_NE(pcx, nullptr);
  return pcx ? pictest::RgbaOf(*pcx) : TRgba{};
}

// Standard error of pcxtoppm is dropped; its PPM output is parsed into the same TRgba form as
// ours.
TRgba PcxToPpm(const std::string& path) { return pictest::ReadPnm(pictest::CommandBytes("pcxtoppm " + path + " 2>/dev/null")); }

// A picture of the 16 EGA colours, which ppmtopcx's standard palette holds.
void WriteEgaPpm(const std::string& path) {
  // Pixel (x, y) takes colour (x*3 + y*5) % 16, so x = 2, y = 1 gives 11, which is {85, 255, 255}.
  // Because 3 and 16 share no factor, each 21-pixel row holds all 16 colours.
  static const uint8_t kEga[16][3] = {{0, 0, 0},     {0, 0, 170},    {0, 170, 0},    {0, 170, 170},
                                      {170, 0, 0},   {170, 0, 170},  {170, 170, 0},  {170, 170, 170},
                                      {85, 85, 85},  {85, 85, 255},  {85, 255, 85},  {85, 255, 255},
                                      {255, 85, 85}, {255, 85, 255}, {255, 255, 85}, {255, 255, 255}};
  // A binary PPM header for 21 x 9 pixels at 8 bits a sample, followed by 3 bytes per pixel, row
  // by row.
  const std::string head = "P6\n21 9\n255\n";
  pictest::Bytes b(head.begin(), head.end());
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 21; ++x) b.insert(b.end(), kEga[(x * 3 + y * 5) % 16], kEga[(x * 3 + y * 5) % 16] + 3);
  qvtest::WriteFileBytes(path, b);
}

}  // namespace

TEST(PCXOracle, ReadsWhatPpmtoppcxWritesAsPcxtoppmAndPillowDo) {
  if (!HaveTools()) GTEST_SKIP() << "netpbm, ImageMagick or Pillow missing";
  qvtest::TempDir dir;
  // The fixed seed keeps the plasma the same on every run. The loop writes c2, c4, c16 and c200,
  // copies reduced to that many colours, which are the inputs the cases name.
  ASSERT_EQ(qvtest::RunCommand("cd " + dir.Path().string() +
                               " && convert -seed 5 -size 21x9 plasma: -depth 8 full.ppm && for n in 2 4 16 200; do "
                               "convert full.ppm -colors $n c$n.ppm; done"),
            0);
  WriteEgaPpm(dir.File("ega.ppm"));
  // Pillow reads no packed 2- or 4-bit files; a single bit plane is black and
  // white to Pillow and to us, while pcxtoppm paints it with header colours.
  const struct TCase {
    const char* name;
    std::string arguments;
    // The format TPCXImage must report for the file ppmtopcx writes from these arguments.
    TPixelFormat format;
    // Which outside readers the decoded pixels are compared with for this case.
    bool netpbm, pillow;
  } cases[] = {
      {"two planes by default", "c4.ppm", pf4bit, true, true},
      {"packed two bits", "-packed c4.ppm", pf4bit, true, false},
      {"one plane", "-planes 1 c2.ppm", pf1bit, false, true},
      {"two planes", "-planes 2 c4.ppm", pf4bit, true, true},
      {"four planes", "-planes 4 c16.ppm", pf4bit, true, true},
      {"packed four bits", "-packed c16.ppm", pf4bit, true, false},
      {"eight bits", "-8bit c16.ppm", pf8bit, true, true},
      {"eight bits of many colours", "c200.ppm", pf8bit, true, true},
      {"24 bits", "-24bit c16.ppm", pf24bit, true, true},
      {"true colour", "-24bit full.ppm", pf24bit, true, true},
      {"standard palette", "-stdpalette ega.ppm", pf4bit, true, true},
  };
  // Every case writes the same t.pcx, overwriting the one before.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("t.pcx");
    // ppmtopcx runs inside the temporary directory so that the bare input names in the arguments
    // resolve there.
    ASSERT_EQ(qvtest::RunCommand("cd " + dir.Path().string() + " && ppmtopcx " + c.arguments + " > " + path + " 2>/dev/null"), 0);
    TPCXImage picture;
    // A direct load, apart from the registry, to read the pixel format the header gives.
    pictest::LoadBytes(picture, qvtest::ReadFileBytes(path));
    EXPECT_EQ(picture.PixelFormat(), c.format);
    const TRgba ours = LoadThroughRegistry(path);
    if (c.netpbm) pictest::ExpectSameRgba(ours, PcxToPpm(path));
    if (c.pillow) pictest::ExpectSameRgba(ours, pictest::PillowRgba(path));
  }
}

TEST(PCXOracle, HandMadeFilesReadAsPcxtoppmAndPillowDo) {
  if (!HaveTools()) GTEST_SKIP() << "netpbm or Pillow missing";
  using namespace pcxtest;
  TPcxSpec version3;  // version 3 with the system colours in its header, as such files carry them
  // Four one-bit planes of 16 pixels make each plane row two bytes and give pixel indices 0 to 15.
  version3.version = 3, version3.planes = 4, version3.width = 16;
  for (int y = 0; y < 3; ++y) {
    Bytes row;
    for (int plane = 0; plane < 4; ++plane) {
      // Pixel x has index (x + y) % 16.
      uint8_t hi = 0, lo = 0;
      for (int x = 0; x < 16; ++x) {
        // Bit number `plane` of the pixel's index; for y = 1, x = 2 the index is 3, so planes 0
        // and 1 set their bit and planes 2 and 3 do not.
        const int bit = ((x + y) % 16 >> plane) & 1;
        // The leftmost pixel goes in the high bit: pixels 0 to 7 fill the first byte, 8 to 15 the
        // second.
        if (x < 8) hi = static_cast<uint8_t>(hi | bit << (7 - x));
        else lo = static_cast<uint8_t>(lo | bit << (15 - x));
      }
      row.push_back(hi);
      row.push_back(lo);
    }
    version3.rows.push_back(row);
  }
  Bytes v3 = MakePcx(version3);
  // The 16 header colours start at byte 16 of the file, three bytes each, so the loop overwrites
  // bytes 16 to 63 with the system colours.
  const std::vector<RGBQUAD> system = DefaultColorTable(4);
  for (int i = 0; i < 16; ++i) {
    v3[static_cast<size_t>(16 + i * 3)] = system[static_cast<size_t>(i)].rgbRed;
    v3[static_cast<size_t>(17 + i * 3)] = system[static_cast<size_t>(i)].rgbGreen;
    v3[static_cast<size_t>(18 + i * 3)] = system[static_cast<size_t>(i)].rgbBlue;
  }
  // 8 bits, palette information 2 and no trailer: grey levels. Long enough
  // for Pillow's look for a trailer, and never the trailer's mark 12.
  TPcxSpec grey;
  grey.bits = 8, grey.width = 40, grey.paletteInfo = 2;
  for (int y = 0; y < 20; ++y) {
    Bytes row;
    for (int x = 0; x < 40; ++x) {
      // Values wrap modulo 256, so x = 1, y = 0 gives 13; any 12 is turned into 13 as the comment
      // above requires.
      const auto v = static_cast<uint8_t>(x * 13 + y * 29);
      row.push_back(v == 12 ? 13 : v);
    }
    grey.rows.push_back(row);
  }
  TPcxSpec stored = grey;  // the same, stored without encoding, with a trailer
  // Encoding 0 writes the rows as they are, and the trailer follows them.
  stored.encoding = 0, stored.trailer = true, stored.paletteInfo = 1;
  // pcxtoppm wants the trailer of every 8-bit file and refuses stored data;
  // Pillow decodes every file as run-length encoded; ImageMagick reads stored data.
  const struct TCase {
    const char* name;
    Bytes file;
    bool netpbm, pillow, magick;
  } cases[] = {{"version 3", v3, true, true, false},
               {"grey information", MakePcx(grey), false, true, false},
               {"stored", MakePcx(stored), false, false, true}};
  qvtest::TempDir dir;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("t.pcx");
    // Every case writes the same file name, overwriting the one before.
    qvtest::WriteFileBytes(path, c.file);
    const TRgba ours = LoadThroughRegistry(path);
    if (c.netpbm) pictest::ExpectSameRgba(ours, PcxToPpm(path));
    if (c.pillow) pictest::ExpectSameRgba(ours, pictest::PillowRgba(path));
    if (c.magick) pictest::ExpectSameRgba(ours, pictest::MagickRgba(path));
  }
}

TEST(PCXOracle, FourPlanesOfEightBitsReadAsImageMagickDoes) {
  // HaveTools checks all four tools, not only ImageMagick.
  if (!HaveTools()) GTEST_SKIP() << "ImageMagick missing";
  qvtest::TempDir dir;
  const std::string path = dir.File("alpha.pcx");
  // The gradient becomes the plasma's alpha channel, so ImageMagick writes a PCX with four planes
  // of 8 bits.
  ASSERT_EQ(qvtest::RunCommand("convert -seed 5 -size 21x9 plasma: \\( -size 21x9 gradient: \\) -alpha off "
                               "-compose CopyOpacity -composite -depth 8 " + path),
            0);
  TPCXImage picture;
  pictest::LoadBytes(picture, qvtest::ReadFileBytes(path));
  // A fourth plane of 8 bits must be read as a 32-bit picture that keeps the alpha.
  EXPECT_EQ(picture.PixelFormat(), pf32bit);
  pictest::ExpectSameRgba(pictest::RgbaOf(picture), pictest::MagickRgba(path));
}
