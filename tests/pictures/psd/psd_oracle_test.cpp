/*
 * Checks the PSD reader and writer against outside programs: ImageMagick's convert and identify,
 * Pillow, numpy and psd-tools, all run through the shell. Documents come from convert or are built
 * in memory by psdtest::MakePsd, then load into TPSDImage through LoadFile or pictest::LoadBytes.
 * Pixels go to RGBA through RgbaOf and are compared with what the outside reader prints. The save
 * tests write with pictest::SaveBytes into a TempDir and hand that file back to the outside
 * readers. Every test skips itself when the tools it calls are absent.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "pictures/common/picture_pixels.h"
#include "pictures/psd/psd_image.h"
#include "pictures/psd/psd_test_util.h"
#include "platform/graphics/graphics_picture.h"
#include "test_support.h"
#include "pictures/picture_classes.h"

using pictest::RgbaOf;

namespace {

// Probes for convert and for a Python with PIL.Image and numpy once per process, keeping the
// answer in a function-local static so later tests reuse it.
bool HaveTools() {
  static const bool have = qvtest::HaveProgram("convert") &&
                           qvtest::HavePython("PIL.Image, numpy");
  return have;
}

// A picture of many colours (and, with alpha, a gradient of opacity) that
// ImageMagick writes with the given options.
std::string WriteWithMagick(const qvtest::TempDir& dir, const std::string& options, bool alpha = false) {
  const std::string path = dir.File("in.psd");
  // A fixed seed makes plasma give the same colours on every run, so expectations stay stable.
  std::string source = "-seed 5 -size 37x19 plasma:";
  // The gradient's grey becomes the plasma's opacity through CopyOpacity; the parentheses are
  // backslashed so the shell passes them to convert.
  if (alpha) source = "\\( " + source + " \\) \\( -size 37x19 gradient: \\) -alpha off -compose CopyOpacity -composite";
  // The path is single-quoted for the shell and stderr is dropped; a failed run only records a
  // failure, and the path is still returned.
  EXPECT_EQ(qvtest::RunCommand("convert " + source + " " + options + " '" + path + "' 2>/dev/null"), 0);
  return path;
}

// Loads through TPicture first so that format detection must choose TPSDImage, then reads the same
// bytes into a fresh TPSDImage the caller owns, since the TPicture dies on return. If detection
// fails, an empty TPSDImage comes back after a failed expectation.
std::unique_ptr<TPSDImage> LoadFile(const std::string& path) {
  // Registration comes before LoadFromFile so the lookup can find the PSD class.
  RegisterPictureClasses();
  TPicture picture;
  picture.LoadFromFile(path);
  // Null when the picture chose some other graphic class for the file.
  auto* psd = dynamic_cast<TPSDImage*>(picture.Graphic());
  EXPECT_NE(psd, nullptr);
  auto copy = std::make_unique<TPSDImage>();
  if (psd) {
    pictest::LoadBytes(*copy, qvtest::ReadFileBytes(path));
  }
  return copy;
}

// ImageMagick takes the white matte that a merged image with transparency is
// stored over off its colours; put back on white, they are the stored ones.
// A stored colour darker than the matte allows is clipped there, so such
// pixels are compared by their alpha alone.
void ExpectSameAsMagickWithAlpha(const pictest::TRgba& ours, const std::string& path, int tolerance) {
  // plain supplies ImageMagick's alpha; onWhite is the same image flattened over white, which
  // gives back the stored colours.
  const pictest::TRgba plain = pictest::MagickRgba(path);
  pictest::TRgba onWhite = pictest::MagickRgba(path, 0, "-background white -alpha remove");
  ASSERT_EQ(plain.rgba.size(), onWhite.rgba.size());
  ASSERT_EQ(ours.rgba.size(), onWhite.rgba.size());
  int compared = 0;
  for (size_t i = 0; i < onWhite.rgba.size(); i += 4) {
    // Flattening makes every pixel opaque, so the alpha is put back from the plain reading.
    onWhite.rgba[i + 3] = plain.rgba[i + 3];
    // A stored colour cannot be darker than 255 minus alpha; for example alpha 200 gives floor 57,
    // so a pixel whose red is 40 cannot be matched by its colour.
    const int floor = 255 - ours.rgba[i + 3] + 2;  // 16-bit samples lose a little below a byte
    if (ours.rgba[i] < floor || ours.rgba[i + 1] < floor || ours.rgba[i + 2] < floor)
      std::copy_n(&ours.rgba[i], 3, &onWhite.rgba[i]);
    else
      ++compared;
  }
  // Pixels are a quarter of the byte count over 4, so more than a quarter of all pixels must be
  // compared by colour; otherwise the test could pass while comparing almost nothing.
  EXPECT_GT(compared, static_cast<int>(ours.rgba.size() / 16));
  // One more step of tolerance covers the rounding in the trip through the white matte.
  pictest::ExpectSameRgba(ours, onWhite, tolerance + 1);
}

// One convert run: options go on convert's command line, format is the PixelFormat the reader must
// choose, and tolerance is the allowed difference per channel.
struct TMagickCase {
  const char* name;
  const char* options;
  bool alpha;
  TPixelFormat format;
  int tolerance;
  bool againstMagick;  // Pillow reads no 16-bit documents
};
// How the case reads in the test list and in a failure.
void PrintTo(const TMagickCase& c, std::ostream* os) { *os << c.name; }

// Empty fixture; each case arrives through GetParam.
class PSDFromMagickOracle : public testing::TestWithParam<TMagickCase> {};

}  // namespace

// Writes the case with convert, loads it, checks the chosen pixel format, then compares with
// ImageMagick or Pillow as the case says.
TEST_P(PSDFromMagickOracle, ReadsThePixelsOfAnOutsideDecoder) {
  if (!HaveTools()) GTEST_SKIP() << "ImageMagick or Pillow missing";
  const TMagickCase c = GetParam();
  qvtest::TempDir dir;
  const std::string path = WriteWithMagick(dir, c.options, c.alpha);
  auto picture = LoadFile(path);
  EXPECT_EQ(picture->PixelFormat(), c.format);
  // ImageMagick's reading of a document with transparency needs the white-matte comparison.
  if (c.againstMagick && c.alpha) {
    ExpectSameAsMagickWithAlpha(RgbaOf(*picture), path, c.tolerance);
    return;
  }
  const pictest::TRgba theirs = c.againstMagick ? pictest::MagickRgba(path) : pictest::PillowRgba(path);
  pictest::ExpectSameRgba(RgbaOf(*picture), theirs, c.tolerance);
}

// Eight-bit cases are checked against Pillow, exactly except CMYK at 1; 16-bit cases against
// ImageMagick, with a tolerance up to 2 for CMYK. The lambda names each test after its case.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PSDFromMagickOracle,
    testing::Values(TMagickCase{"srgb_rle", "-depth 8 -compress RLE", false, pf24bit, 0, false},
                    TMagickCase{"srgb_raw", "-depth 8 -compress None", false, pf24bit, 0, false},
                    TMagickCase{"linear_rgb", "-colorspace RGB -depth 8 -compress RLE", false, pf24bit, 0, false},
                    TMagickCase{"cmyk_rle", "-colorspace CMYK -depth 8 -compress RLE", false, pf24bit, 1, false},
                    TMagickCase{"cmyk_raw", "-colorspace CMYK -depth 8 -compress None", false, pf24bit, 1, false},
                    TMagickCase{"gray_rle", "-colorspace Gray -depth 8 -compress RLE", false, pf8bit, 0, false},
                    TMagickCase{"gray_raw", "-colorspace Gray -depth 8 -compress None", false, pf8bit, 0, false},
                    TMagickCase{"indexed", "-colors 50 -type Palette -depth 8", false, pf8bit, 0, false},
                    TMagickCase{"alpha_rle", "-depth 8 -compress RLE", true, pf32bit, 0, false},
                    TMagickCase{"alpha_raw", "-depth 8 -compress None", true, pf32bit, 0, false},
                    TMagickCase{"rgb16_rle", "-depth 16 -compress RLE", false, pf24bit, 1, true},
                    TMagickCase{"rgb16_raw", "-depth 16 -compress None", false, pf24bit, 1, true},
                    TMagickCase{"gray16", "-colorspace Gray -depth 16", false, pf8bit, 1, true},
                    TMagickCase{"cmyk16", "-colorspace CMYK -depth 16", false, pf24bit, 2, true},
                    TMagickCase{"alpha16", "-depth 16", true, pf32bit, 1, true}),
    [](const testing::TestParamInfo<TMagickCase>& p) { return std::string(p.param.name); });

// Builds a one-row Lab document, gives the same raw samples to a numpy script holding the
// conversion formula, and requires every byte to match exactly.
TEST(PSDLabOracle, LabSamplesFollowTheFormulaAsNumpyComputesIt) {
  if (!HaveTools()) GTEST_SKIP() << "Pillow or numpy missing";
  // Every 7th L with a spread of a and b, including the linear part below L 8.
  psdtest::Bytes l, a, b;
  // Step 3 gives 86 samples from 0 to 255; i = 3 gives a = 111 and b = 67 (323 mod 256).
  for (int i = 0; i < 256; i += 3) {
    l.push_back(static_cast<uint8_t>(i));
    a.push_back(static_cast<uint8_t>((i * 37) % 256));
    b.push_back(static_cast<uint8_t>((i * 91 + 50) % 256));
  }
  psdtest::TPsdSpec s;
  s.mode = psdLab;
  // One pixel per sample in a single row.
  s.width = static_cast<uint32_t>(l.size());
  s.height = 1;
  // Planes are stored one after another, all L, then all a, then all b, which is the layout the
  // script's reshape(3, -1) reads.
  for (const auto* p : {&l, &a, &b}) s.image.insert(s.image.end(), p->begin(), p->end());
  TPSDImage picture;
  pictest::LoadBytes(picture, psdtest::MakePsd(s));

  qvtest::TempDir dir;
  qvtest::WriteFileBytes(dir.File("lab.raw"), s.image);
  // L is scaled from 0..255 to 0..100 and a, b are centred on 128; below L 7.9996 the linear
  // branch applies; XYZ goes to RGB by a fixed matrix, then is rounded and clipped to a byte, one
  // interleaved RGB triple per pixel.
  const std::string script = R"(
import sys, numpy as np
raw = np.fromfile(sys.argv[1], dtype=np.uint8).reshape(3, -1).astype(np.float64)
L = raw[0] / 2.55; a = raw[1] - 128; b = raw[2] - 128
fy = (L + 16) / 116
Y = np.where(L < 7.9996, L / 903.3, fy ** 3)
X = np.where(L < 7.9996, Y + a / 3893.5, (fy + a / 500) ** 3)
Z = np.where(L < 7.9996, Y - b / 1557.4, (fy - b / 200) ** 3)
rgb = [2.998 * X - 1.458 * Y - 0.541 * Z, -0.952 * X + 1.893 * Y + 0.059 * Z, 0.099 * X - 0.198 * Y + 1.099 * Z]
out = np.stack([np.clip(np.rint(c * 255), 0, 255) for c in rgb], axis=1).astype(np.uint8)
sys.stdout.buffer.write(out.tobytes())
)";
  qvtest::WriteFileBytes(dir.File("lab.py"), psdtest::Bytes(script.begin(), script.end()));
  // The script prints raw bytes, three per pixel, so their count is checked before indexing.
  const pictest::Bytes expected = pictest::CommandBytes("/usr/bin/python3 " + dir.File("lab.py") + " " + dir.File("lab.raw"));
  ASSERT_EQ(expected.size(), l.size() * 3);
  const pictest::TRgba ours = RgbaOf(picture);
  for (size_t x = 0; x < l.size(); ++x)
    for (int c = 0; c < 3; ++c)
      EXPECT_EQ(ours.At(static_cast<int>(x), 0)[c], expected[x * 3 + c]) << "pixel " << x << " channel " << c;
}

// A 9 x 5 green canvas with a 4 x 3 plasma layer at 60 percent opacity placed at (2, 1) and a 3 x
// 2 blue layer at (5, 3). Pillow gives each layer's box; the reader must put its layers there,
// with ImageMagick's pixels inside.
TEST(PSDLayersOracle, LayersLieWherePillowPlacesThemWithImageMagicksPixels) {
  if (!HaveTools()) GTEST_SKIP() << "ImageMagick or Pillow missing";
  qvtest::TempDir dir;
  const std::string path = dir.File("layers.psd");
  ASSERT_EQ(qvtest::RunCommand("convert -size 9x5 xc:green -alpha set "
                               "\\( -seed 3 -size 4x3 plasma: -alpha set -channel A -evaluate set 60% +channel "
                               "-repage +2+1 \\) \\( -size 3x2 xc:blue -alpha set -repage +5+3 \\) -depth 8 '" +
                               path + "' 2>/dev/null"),
            0);
  std::string boxes;
  // Each layer entry's third item is printed as four numbers, read back in order as left, top,
  // right and bottom.
  ASSERT_EQ(qvtest::RunCommand("/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" + path +
                                   "'); print(' '.join('%d %d %d %d' % l[2] for l in im.layers))\"",
                               &boxes),
            0);
  std::istringstream in(boxes);
  auto picture = LoadFile(path);
  // Frame 0 of ImageMagick's reading is the merged image, so layer i is frame i + 1 further down.
  ASSERT_EQ(picture->Layers.size(), 2u);
  for (size_t i = 0; i < picture->Layers.size(); ++i) {
    SCOPED_TRACE(i);
    const TPSDLayer& layer = *picture->Layers[i];
    int left, top, right, bottom;
    in >> left >> top >> right >> bottom;
    EXPECT_EQ(layer.Left, left);
    EXPECT_EQ(layer.Top, top);
    EXPECT_EQ(layer.Right, right);
    EXPECT_EQ(layer.Bottom, bottom);
    TBitmap bitmap;
    // The bitmap covers the whole document, so the layer's pixels are read at an offset of left
    // and top.
    picture->GetLayerBitmap(static_cast<int>(i), &bitmap);
    const pictest::TRgba whole = RgbaOf(bitmap);
    const pictest::TRgba theirs = pictest::MagickRgba(path, static_cast<int>(i) + 1);
    ASSERT_EQ(theirs.width, right - left);
    for (int y = 0; y < theirs.height; ++y)
      for (int x = 0; x < theirs.width; ++x)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(whole.At(left + x, top + y)[c], theirs.At(x, y)[c]);
    // Neither layer covers (0, 0), so the bitmap must be transparent there.
    EXPECT_EQ(whole.At(0, 0)[3], 0);  // outside the layer
  }
}

// Each document from convert is loaded, saved by us, and must read back with the same pixels in
// Pillow and, where it can, in ImageMagick.
TEST(PSDSaveOracle, WhatWeWriteReadsTheSameInPillowAndImageMagick) {
  if (!HaveTools()) GTEST_SKIP() << "ImageMagick or Pillow missing";
  struct TCase {
    const char* options;
    bool alpha;
  } cases[] = {{"-depth 8", false}, {"-depth 8", true}, {"-colors 40 -type Palette -depth 8", false}};
  // ImageMagick 6 takes indexed documents only in the shape it writes itself,
  // so those are checked with Pillow alone.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.options);
    qvtest::TempDir dir;
    auto picture = LoadFile(WriteWithMagick(dir, c.options, c.alpha));
    const std::string ours = dir.File("ours.psd");
    qvtest::WriteFileBytes(ours, pictest::SaveBytes(*picture));
    const pictest::TRgba expected = RgbaOf(*picture);
    pictest::ExpectSameRgba(expected, pictest::PillowRgba(ours));
    if (c.alpha)
      ExpectSameAsMagickWithAlpha(expected, ours, 0);
    else if (picture->PixelFormat() != pf8bit)
      pictest::ExpectSameRgba(expected, pictest::MagickRgba(ours));
  }
}

namespace {

// A document of 4 x 3 in the mode, its merged image flat, with a layer of 2 x 1
// at (1, 1) in the mode's channels and a layer whose channels are ZIP.
psdtest::Bytes DocumentWithLayers(uint16_t mode, std::vector<int16_t> ids, std::vector<psdtest::Bytes> channels) {
  using namespace psdtest;
  // One ZIP channel, shared by all three channels of the first layer, gives a layer that is read
  // but not decoded in full.
  const Bytes zip = {0, 2, 0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01};
  TLayerSpec zipped;
  zipped.bottom = 2, zipped.right = 2;
  zipped.ids = {0, 1, 2};
  zipped.channels = {zip, zip, zip};
  TLayerSpec l;
  // Rows 1 to 2 and columns 1 to 3 make a 2 x 1 layer at (1, 1).
  l.top = 1, l.left = 1, l.bottom = 2, l.right = 3;
  l.ids = std::move(ids);
  l.channels = std::move(channels);
  // No mask, no blending ranges, an empty name padded to 4 bytes: what readers expect.
  l.extra = Bytes(12, 0);
  zipped.extra = l.extra;
  TPsdSpec s;
  s.width = 4, s.height = 3, s.mode = mode;
  s.channels = mode == psdCMYK ? 4 : 3;
  // The merged image is flat: each sample of the 4 x 3 pixels in every channel is 0x55.
  s.image.assign(size_t(4) * 3 * s.channels, 0x55);
  // The ZIP layer comes first, so the layer drawn from the given channels is index 1.
  s.layers = {zipped, l};
  return MakePsd(s);
}

}  // namespace

// Saved documents carry the layers that were read in full, as RGB: Pillow finds
// them where we put them with the colours we drew, ImageMagick counts them.
TEST(PSDSaveOracle, SavedLayersOfCmykAndLabDocumentsReadInPillowAndImageMagick) {
  if (!HaveTools()) GTEST_SKIP() << "ImageMagick or Pillow missing";
  using psdtest::Bytes;
  struct TCase {
    const char* name;
    Bytes file;
  } cases[] = {
      {"cmyk", DocumentWithLayers(psdCMYK, {0, 1, 2, 3, -1}, {Bytes{0, 0, 255, 200}, Bytes{0, 0, 255, 150},
                                                               Bytes{0, 0, 255, 100}, Bytes{0, 0, 255, 230},
                                                               Bytes{0, 0, 255, 64}})},
      {"lab", DocumentWithLayers(psdLab, {0, 1, 2, -1}, {Bytes{0, 0, 255, 140}, Bytes{0, 0, 128, 170},
                                                          Bytes{0, 0, 128, 90}, Bytes{0, 0, 255, 255}})},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TPSDImage picture;
    pictest::LoadBytes(picture, c.file);
    ASSERT_EQ(picture.Layers.size(), 2u);
    TBitmap layer;
    // Index 1 is the 2 x 1 layer that was read in full.
    picture.GetLayerBitmap(1, &layer);
    const pictest::TRgba drawn = RgbaOf(layer);
    qvtest::TempDir dir;
    const std::string ours = dir.File("ours.psd");
    qvtest::WriteFileBytes(ours, pictest::SaveBytes(picture));
    std::string out;
    ASSERT_EQ(qvtest::RunCommand("/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" + ours +
                                     "'); print(len(im.layers), im.layers[0][1], *im.layers[0][2])\"",
                                 &out),
              0);
    // Only the layer read in full survives the save: one RGBA layer with box 1 1 3 2.
    EXPECT_EQ(out, "1 RGBA 1 1 3 2\n");
    // The layer's pixels as ImageMagick reads them (Pillow opens on the merged image).
    const pictest::TRgba theirs = pictest::MagickRgba(ours, 1);
    ASSERT_EQ(theirs.width, 2);
    for (int x = 0; x < 2; ++x)
      for (int k = 0; k < 4; ++k) EXPECT_EQ(theirs.At(x, 0)[k], drawn.At(1 + x, 1)[k]) << "pixel " << x << " channel " << k;
    std::string frames;
    ASSERT_EQ(qvtest::RunCommand("identify -format '%w %h %X %Y\\n' '" + ours + "'", &frames), 0);
    // identify lists the 4 x 3 merged image at the origin and then the 2 x 1 layer at +1+1.
    EXPECT_EQ(frames, "4 3 +0 +0\n2 1 +1 +1\n");
  }
}

namespace {

// Takes every fourth byte starting at index 3, the alpha of each RGBA pixel.
std::vector<uint8_t> AlphaOf(const pictest::TRgba& p) {
  std::vector<uint8_t> a;
  for (size_t i = 3; i < p.rgba.size(); i += 4) a.push_back(p.rgba[i]);
  return a;
}

// psd-tools' merged image of the document as RGBA; width 0 when it fails.
pictest::TRgba PsdToolsRgba(const std::string& path) {
  const pictest::Bytes out = pictest::CommandBytes(
      "/usr/bin/python3 -c \"import sys; from psd_tools import PSDImage; im = PSDImage.open(sys.argv[1]).topil()"
      ".convert('RGBA'); sys.stdout.write('%d %d\\n' % im.size); sys.stdout.flush(); "
      "sys.stdout.buffer.write(im.tobytes())\" '" + path + "' 2>/dev/null");
  pictest::TRgba p;
  const auto eol = std::find(out.begin(), out.end(), '\n');
  if (eol == out.end()) return p;
  std::istringstream size(std::string(out.begin(), eol));
  size >> p.width >> p.height;
  p.rgba.assign(eol + 1, out.end());
  if (p.rgba.size() != static_cast<size_t>(p.width) * p.height * 4) p = {};
  return p;
}

}  // namespace

// ImageMagick's document of a transparent disc (its one layer is ZIP, which is
// not kept) saved again: the merged image keeps the disc's transparency where
// ImageMagick, Pillow and psd-tools read it, and so do opaque pixels their colour.
TEST(PSDSaveOracle, ATransparentPictureKeepsItsAlphaInImageMagickPillowAndPsdTools) {
  if (!HaveTools()) GTEST_SKIP() << "ImageMagick or Pillow missing";
  if (!qvtest::HavePython("psd_tools"))
    GTEST_SKIP() << "psd-tools missing";
  qvtest::TempDir dir;
  const std::string png = dir.File("disc.png"), psd = dir.File("disc.psd"), ours = dir.File("ours.psd");
  // A red disc of radius 8 centred at (12, 10) on a transparent canvas, written to PNG and then
  // converted to PSD.
  ASSERT_EQ(qvtest::RunCommand("convert -size 24x20 xc:none -fill red -draw 'circle 12,10 12,2' '" + png +
                               "' && convert '" + png + "' '" + psd + "' 2>/dev/null"),
            0);
  const pictest::TRgba disc = pictest::MagickRgba(png);
  const std::vector<uint8_t> want = AlphaOf(disc);
  // At least one pixel must be fully transparent, or the alpha comparison would prove nothing.
  ASSERT_NE(std::count(want.begin(), want.end(), 0), 0);
  auto picture = LoadFile(psd);
  ASSERT_EQ(picture->PixelFormat(), pf32bit);
  qvtest::WriteFileBytes(ours, pictest::SaveBytes(*picture));
  struct TReader {
    const char* name;
    pictest::TRgba read;
  } readers[] = {{"ImageMagick", pictest::MagickRgba(ours)},
                 {"Pillow", pictest::PillowRgba(ours)},
                 {"psd-tools", PsdToolsRgba(ours)}};
  for (const TReader& r : readers) {
    SCOPED_TRACE(r.name);
    ASSERT_EQ(r.read.width, 24);
    EXPECT_EQ(AlphaOf(r.read), want);
    // Colour is checked only where the disc is fully opaque; byte 4 * i is that pixel's red.
    for (size_t i = 0; i < want.size(); ++i)
      if (want[i] == 255) {
        ASSERT_EQ(r.read.rgba[4 * i], 255) << "pixel " << i;  // red
      }
  }
  // Read back by us, the picture and its one layer.
  TPSDImage back;
  pictest::LoadBytes(back, qvtest::ReadFileBytes(ours));
  // Our own reader must also get the disc's alpha and a single layer that matches the merged
  // picture.
  EXPECT_EQ(AlphaOf(RgbaOf(back)), want);
  ASSERT_EQ(back.Layers.size(), 1u);
  TBitmap layer;
  back.GetLayerBitmap(0, &layer);
  pictest::ExpectSameRgba(RgbaOf(layer), RgbaOf(*picture));
}

// A 32-bit picture saved, read back, painted over in place and saved again:
// psd-tools, which reads the layers, finds the new pixels in the one layer.
TEST(PSDSaveOracle, APicturePaintedOverAfterAReloadShowsInPsdToolsLayer) {
  // Only psd-tools is needed; the document is made in memory.
  if (!qvtest::HavePython("psd_tools"))
    GTEST_SKIP() << "psd-tools missing";
  TPSDImage first;
  first.SetPixelFormat(pf32bit);
  first.SetSize(6, 4);
  first.Canvas()->Brush()->SetColor(clRed);
  first.Canvas()->FillRect(TRect{0, 0, 6, 4});
  TPSDImage picture;
  // Reloading the saved picture gives it a layer read from the file, which the painting below must
  // then update.
  pictest::LoadBytes(picture, pictest::SaveBytes(first));
  for (int y = 0; y < 4; ++y) {
    auto* row = static_cast<uint8_t*>(picture.ScanLine(y));
    for (int x = 0; x < 6; ++x) {
      uint8_t* p = row + 4 * x;
      // For example x = 2, y = 3 gives blue 80, green 180 and red 7.
      p[0] = uint8_t(40 * x), p[1] = uint8_t(60 * y), p[2] = 7, p[3] = 255;  // blue, green, red, alpha
    }
  }
  qvtest::TempDir dir;
  const std::string ours = dir.File("ours.psd");
  qvtest::WriteFileBytes(ours, pictest::SaveBytes(picture));
  const pictest::Bytes out = pictest::CommandBytes(
      "/usr/bin/python3 -c \"import sys; from psd_tools import PSDImage; psd = PSDImage.open(sys.argv[1]); "
      "sys.stdout.write('%d\\n' % len(psd)); sys.stdout.flush(); "
      "sys.stdout.buffer.write(psd[0].topil().convert('RGBA').tobytes())\" '" + ours + "' 2>/dev/null");
  const auto eol = std::find(out.begin(), out.end(), '\n');
  ASSERT_NE(eol, out.end());
  EXPECT_EQ(std::string(out.begin(), eol), "1");
  pictest::TRgba theirs;
  theirs.width = 6, theirs.height = 4;
  theirs.rgba.assign(eol + 1, out.end());
  ASSERT_EQ(theirs.rgba.size(), size_t(6 * 4 * 4));
  // The layer psd-tools reads must hold the painted pixels, not the red of the first save.
  pictest::ExpectSameRgba(RgbaOf(picture), theirs);
}

// The writer's layer edited after a reload (its opacity and one sample), or
// replaced by a 4 x 4 layer: psd-tools finds the edit in what we saved.
TEST(PSDSaveOracle, AnEditedOrReplacedLayerShowsInPsdTools) {
  if (!qvtest::HavePython("psd_tools"))
    GTEST_SKIP() << "psd-tools missing";
  struct TCase {
    const char* what;
    bool replace;
  } cases[] = {{"opacity and a sample edited", false}, {"replaced by a 4 x 4 layer", true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TPSDImage first;
    first.SetPixelFormat(pf32bit);
    first.SetSize(6, 4);
    first.Canvas()->Brush()->SetColor(clRed);
    first.Canvas()->FillRect(TRect{0, 0, 6, 4});
    TPSDImage picture;
    pictest::LoadBytes(picture, pictest::SaveBytes(first));
    ASSERT_EQ(picture.Layers.size(), 1u);
    // The new layer covers columns 2 to 6 and rows 0 to 4, so 16 samples per channel; each length
    // is 2 bytes plus those 16.
    if (c.replace) {
      // The old layer goes first: the new one may take its place in memory.
      picture.Layers.clear();
      auto layer = std::make_unique<TPSDLayer>();
      layer->Top = 0, layer->Left = 2, layer->Bottom = 4, layer->Right = 6;
      layer->ChannelCount = 4;
      for (int id : {-1, 0, 1, 2}) {
        layer->ChannelIDs.Add(id);
        layer->ChannelLengths.Add(2 + 16);
      }
      // Alpha 255 in channel -1, then 11, 22 and 33 in channels 0, 1 and 2.
      for (uint8_t value : {255, 11, 22, 33}) layer->ChannelImages.emplace_back(16, value);
      layer->ExtraData.assign(12, 0);
      picture.Layers.push_back(std::move(layer));
    } else {
      // Opacity 100 of 255 must show in psd-tools' opacity.
      picture.Layers[0]->Opacity = 100;
      picture.Layers[0]->ChannelImages[3][7] = 99;  // blue of pixel (1, 1)
    }
    const TPSDLayer& edited = *picture.Layers[0];
    std::ostringstream want;
    // Expected header: one layer, its opacity, then left, top, right and bottom in psd-tools' bbox
    // order.
    want << "1 " << int(edited.Opacity) << ' ' << edited.Left << ' ' << edited.Top << ' ' << edited.Right << ' '
         << edited.Bottom;
    pictest::TRgba wantPixels;
    wantPixels.width = edited.Width(), wantPixels.height = edited.Height();
    for (int i = 0; i < edited.Width() * edited.Height(); ++i)
      for (int channel : {1, 2, 3, 0}) wantPixels.rgba.push_back(edited.ChannelImages[size_t(channel)][size_t(i)]);
    qvtest::TempDir dir;
    const std::string ours = dir.File("ours.psd");
    qvtest::WriteFileBytes(ours, pictest::SaveBytes(picture));
    const pictest::Bytes out = pictest::CommandBytes(
        "/usr/bin/python3 -c \"import sys; from psd_tools import PSDImage; psd = PSDImage.open(sys.argv[1]); "
        "sys.stdout.write('%d %d %d %d %d %d\\n' % ((len(psd), psd[0].opacity) + tuple(psd[0].bbox))); "
        "sys.stdout.flush(); sys.stdout.buffer.write(psd[0].topil().convert('RGBA').tobytes())\" '" + ours +
        "' 2>/dev/null");
    const auto eol = std::find(out.begin(), out.end(), '\n');
    ASSERT_NE(eol, out.end());
    // Layer count, opacity and box must all come back as edited.
    EXPECT_EQ(std::string(out.begin(), eol), want.str());
    pictest::TRgba theirs;
    theirs.width = wantPixels.width, theirs.height = wantPixels.height;
    theirs.rgba.assign(eol + 1, out.end());
    pictest::ExpectSameRgba(theirs, wantPixels);
  }
}
