/*
 * Checks the XPM and XBM readers and writers against outside tools: netpbm's xpmtoppm, ppmtoxpm
 * and xbmtopbm, ImageMagick's convert, cxpm and Pillow, along with the X11 rgb.txt table and
 * ImageMagick's colour list. Each test makes or finds files in a temporary directory or a system
 * folder. It loads them through the picture registry or the image classes directly, and compares
 * the result as RGBA pixels with what the tool decodes. Files written here are handed back to the
 * tools, which must accept and decode them alike. A test skips rather than fails when its tool or
 * data is not installed.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "pictures/common/picture_pixels.h"
#include "pictures/xpm/xpm_image.h"
#include "platform/graphics/graphics_picture.h"
#include "test_support.h"
#include "pictures/picture_classes.h"

using pictest::Bytes;
using pictest::TRgba;

namespace {

// Needs convert as well as the two netpbm programs, so every test calling this skips when any one
// of the three is absent.
bool HaveNetpbm() { return qvtest::HaveProgram("xpmtoppm") && qvtest::HaveProgram("ppmtoxpm") && qvtest::HaveProgram("convert"); }

// xpmtoppm's pixels with the alpha of its mask (black there is transparent).
TRgba XpmToPpm(const qvtest::TempDir& dir, const std::string& path) {
  // The mask goes to a fixed name in the temporary directory, shared by every call that uses this
  // directory.
  const std::string alpha = dir.File("alpha.pbm");
  // Removed first so that a mask left by an earlier call is not applied to this file; the exists
  // check below then tells whether this run wrote one.
  std::filesystem::remove(alpha);
  TRgba p = pictest::ReadPnm(pictest::CommandBytes("xpmtoppm --alphaout=" + alpha + " " + path + " 2>/dev/null"));
  if (std::filesystem::exists(alpha)) {
    const TRgba a = pictest::ReadPnm(qvtest::ReadFileBytes(alpha));
    // A mask of other dimensions is ignored. The loop copies each mask pixel's red byte into the
    // picture pixel's alpha byte, so black gives alpha 0 and white gives 255.
    if (a.rgba.size() == p.rgba.size())
      for (size_t i = 3; i < p.rgba.size(); i += 4) p.rgba[i] = a.rgba[i - 3];
  }
  // When xpmtoppm fails, the result has width 0, which callers can test for.
  return p;
}

// Loads by file through the generic picture, so the registered classes, not the test, choose the
// reader.
TRgba LoadThroughRegistry(const std::string& path) {
  // Registration must come before LoadFromFile, or no class is known for the file.
  RegisterPictureClasses();
  TPicture picture;
  picture.LoadFromFile(path);
  auto* bitmap = dynamic_cast<TBitmap*>(picture.Graphic());
  EXPECT_NE(bitmap, nullptr);
  // A missing bitmap has already failed the EXPECT above; the empty RGBA returned then also fails
  // the comparison instead of dereferencing null.
  return bitmap ? pictest::RgbaOf(*bitmap) : TRgba{};
}

// Transparent pixels are black in both; only their alpha matters.
void ExpectSameXpmPixels(const TRgba& ours, const TRgba& theirs, int tolerance = 0) {
  // The tolerance is the largest channel difference allowed, 0 unless a case asks for more.
  pictest::ExpectSameRgba(ours, theirs, tolerance);
}

}  // namespace

TEST(XPMOracle, ReadsWhatPpmtoxpmAndImageMagickWrite) {
  if (!HaveNetpbm()) GTEST_SKIP() << "netpbm or ImageMagick missing";
  qvtest::TempDir dir;
  // The fixed seed makes the plasma identical each run, so every file below starts from the same
  // 23 x 11 picture.
  const std::string make = "convert -seed 5 -size 23x11 plasma: ";
  ASSERT_EQ(qvtest::RunCommand(make + "-depth 8 " + dir.File("p.ppm")), 0);
  ASSERT_EQ(qvtest::RunCommand(make + "-depth 16 " + dir.File("p16.ppm")), 0);
  // Reducing to 60 colours lets ppmtoxpm use one character a pixel, as the case names below
  // expect.
  ASSERT_EQ(qvtest::RunCommand(make + "-colors 60 -depth 8 " + dir.File("few.ppm")), 0);
  ASSERT_EQ(qvtest::RunCommand("convert -size 23x11 gradient: -threshold 50% " + dir.File("mask.pbm")), 0);
  // The stack of three 11-row images is 33 rows high; the crop keeps rows 7 to 17, which are four
  // rows of red and seven of black.
  ASSERT_EQ(qvtest::RunCommand("convert -size 23x11 xc:red xc:black xc:white -append -crop 23x11+0+7 +repage -depth 8 " + dir.File("named.ppm")), 0);
  // Tolerance 1 lets the sixteen-bit case differ by one step in a channel, where each reader
  // rounds 16-bit values to 8 bits.
  const struct TCase {
    const char* name;
    std::string command;
    int tolerance;
  } cases[] = {
      {"names", "ppmtoxpm " + dir.File("named.ppm"), 0},
      {"two characters a pixel", "ppmtoxpm " + dir.File("p.ppm"), 0},
      {"one character a pixel", "ppmtoxpm " + dir.File("few.ppm"), 0},
      {"hex only", "ppmtoxpm -hexonly " + dir.File("few.ppm"), 0},
      {"sixteen-bit colours", "ppmtoxpm " + dir.File("p16.ppm"), 1},
      {"alpha mask", "ppmtoxpm -alphamask=" + dir.File("mask.pbm") + " " + dir.File("p.ppm"), 0},
      // netpbm's reader wants "static char": ImageMagick's "static const char" is made so for it.
      {"imagemagick", "convert " + dir.File("few.ppm") + " xpm:- | sed 's/static const char/static char/'", 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("t.xpm");
    // Every case overwrites the same t.xpm; the tool's stderr is discarded, and only its exit
    // status counts.
    ASSERT_EQ(qvtest::RunCommand(c.command + " > " + path + " 2>/dev/null"), 0);
    // Ours comes from the registry and theirs from xpmtoppm plus its alpha mask, both reading the
    // same file.
    ExpectSameXpmPixels(LoadThroughRegistry(path), XpmToPpm(dir, path), c.tolerance);
  }
}

TEST(XPMOracle, ReadsTheXpmsDebianShips) {
  if (!HaveNetpbm()) GTEST_SKIP() << "netpbm missing";
  qvtest::TempDir dir;
  int compared = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/share/pixmaps")) {
    // Continues rather than breaks, so the loop keeps walking the directory but compares at most
    // six files; which six depends on the directory's order.
    if (entry.path().extension() != ".xpm" || compared >= 6) continue;
    SCOPED_TRACE(entry.path().string());
    const TRgba theirs = XpmToPpm(dir, entry.path().string());
    // A file xpmtoppm cannot decode is passed over, not counted as a failure.
    if (theirs.width == 0) continue;
    ExpectSameXpmPixels(LoadThroughRegistry(entry.path().string()), theirs);
    ++compared;
  }
  // The skip comes after the loop, so any comparisons already made still report.
  if (compared == 0) GTEST_SKIP() << "no XPM files in /usr/share/pixmaps";
}

TEST(XPMOracle, WhatWeWritePassesCxpmAndXpmtoppm) {
  if (!HaveNetpbm() || !qvtest::HaveProgram("cxpm")) GTEST_SKIP() << "xpmutils or netpbm missing";
  qvtest::TempDir dir;
  // Every pixel's colour index k stays below colours.
  for (int colours : {40, 200}) {  // one and two characters a pixel
    SCOPED_TRACE(colours);
    TXPMImage picture;
    picture.SetSize(23, 11);
    for (int y = 0; y < 11; ++y)
      for (int x = 0; x < 23; ++x) {
        // Blue equals k, so for k below 256 each index gets its own colour. For k 3 the pixel is
        // 0xFF235D03: red 3 * 97 % 256 = 35, green 93, blue 3. Pixels where (x + y) % 7 is 0 are
        // fully transparent black.
        const int k = (x + y * 23) % colours;
        static_cast<uint32_t*>(picture.ScanLine(y))[x] = (x + y) % 7 == 0 ? 0 : 0xFF000000u | (k * 97 % 256) << 16 | (k * 31 % 256) << 8 | k;
      }
    const std::string path = dir.File("ours.xpm");
    qvtest::WriteFileBytes(path, pictest::SaveBytes(picture));
    std::string out;
    // cxpm's combined output is printed if it rejects the file.
    EXPECT_EQ(qvtest::RunCommand("cxpm " + path + " 2>&1", &out), 0) << out;
    // netpbm's reader wants "static char" where we write "static const unsigned char".
    const std::string plain = dir.File("plain.xpm");
    ASSERT_EQ(qvtest::RunCommand("sed 's/static const unsigned char/static char/' " + path + " > " + plain), 0);
    // The comparison uses the pixels held in memory, not a reload of our file.
    pictest::ExpectSameRgba(pictest::RgbaOf(picture), XpmToPpm(dir, plain));
  }
}

TEST(XPMOracle, X11TableAgreesWithRgbTxt) {
  // The file is checked against the x11-common package, whose absence skips the test.
  if (!qvtest::HaveInstalled("/usr/share/X11/rgb.txt", "x11-common"))
    GTEST_SKIP() << qvtest::kFileMissing << "/usr/share/X11/rgb.txt";
  std::ifstream in("/usr/share/X11/rgb.txt");
  // Brown is the darkest X11 brown here, and these carry the web's values.
  const std::string kOwn[] = {"brown", "fuchsia", "indigo", "lime", "olive", "silver", "teal", "mediumaquamarine",
                              "mediumslateblue", "mediumspringgreen", "mediumvioletred", "lightgoldenrodyellow",
                              "palegreen", "gray", "grey", "green", "maroon", "purple"};
  std::string line;
  int checked = 0;
  while (std::getline(in, line)) {
    // Blank lines and lines starting with '!' carry no colour.
    if (line.empty() || line[0] == '!') continue;
    std::istringstream fields(line);
    int r, g, b;
    std::string word, name;
    fields >> r >> g >> b;
    while (fields >> word) name += word;
    for (char& ch : name) ch = static_cast<char>(std::tolower(ch));
    uint32_t ours = 0;
    // Names missing from our table are skipped, not failed.
    if (!FindX11Color(name, ours)) continue;
    const bool own = std::find(std::begin(kOwn), std::end(kOwn), name) != std::end(kOwn);
    // Names in kOwn are skipped, except gray, grey, green, maroon and purple, which are still
    // compared with rgb.txt.
    if (own && name != "gray" && name != "grey" && name != "green" && name != "maroon" && name != "purple") continue;
    // Our table is expected to hold red in the high byte and blue in the low byte.
    EXPECT_EQ(ours, static_cast<uint32_t>(r << 16 | g << 8 | b)) << name;
    ++checked;
  }
  // More than 120 names must have been compared, so a mostly empty match cannot pass.
  EXPECT_GT(checked, 120);
}

// ---- XBM ----

namespace {
// Pillow takes a set bit for white, X11 and netpbm for black.
TRgba PillowXbm(const std::string& path) {
  // Inverts the three colour bytes of every pixel and leaves each alpha byte, turning Pillow's
  // white-for-set into black-for-set.
  TRgba p = pictest::PillowRgba(path);
  for (size_t i = 0; i < p.rgba.size(); ++i)
    if (i % 4 != 3) p.rgba[i] = static_cast<uint8_t>(255 - p.rgba[i]);
  return p;
}
}  // namespace

TEST(XBMOracle, ReadsXbitmapsWithTheirHotspots) {
  if (!qvtest::HaveProgram("xbmtopbm")) GTEST_SKIP() << "netpbm missing";
  int compared = 0;
  for (const char* name : {"left_ptr", "cntr_ptr", "opendot", "star", "xlogo32", "escherknot", "dot", "boxes"}) {
    const std::string path = std::string("/usr/include/X11/bitmaps/") + name;
    // A bitmap the xbitmaps package does not provide is skipped.
    if (!qvtest::HaveInstalled(path, "xbitmaps")) continue;
    SCOPED_TRACE(name);
    qvtest::TempDir dir;
    const std::string copy = dir.File(std::string(name) + ".xbm");
    // Our reader loads a copy carrying an .xbm extension; xbmtopbm reads the installed file
    // itself.
    std::filesystem::copy_file(path, copy);
    TXBMImage picture;
    picture.LoadFromFile(copy);
    pictest::ExpectSameRgba(pictest::RgbaOf(picture), pictest::ReadPnm(pictest::CommandBytes("xbmtopbm " + path)));
    const Bytes text = qvtest::ReadFileBytes(path);
    const std::string s(text.begin(), text.end());
    // Finds the x hotspot define and parses the number after its name; files without one check
    // only pixels, and the y hotspot is not checked here.
    const size_t hot = s.find("_x_hot ");
    if (hot != std::string::npos) { EXPECT_EQ(picture.HotSpotX, std::stoi(s.substr(hot + 7))); }
    ++compared;
  }
  // The skip fires only when none of the listed bitmaps were installed.
  if (compared == 0) GTEST_SKIP() << "xbitmaps missing";
}

TEST(XBMOracle, PillowAndNetpbmReadOursAndWeReadPillows) {
  if (!qvtest::HaveProgram("xbmtopbm") || !qvtest::HavePython("PIL"))
    GTEST_SKIP() << "netpbm or Pillow missing";
  qvtest::TempDir dir;
  // Pillow writes one with a hotspot.
  const std::string pillow = dir.File("pillow.xbm");
  // Makes a 21 x 13 radial gradient, thresholded at 100 into a 1-bit disc, and saves it as XBM
  // with hotspot (5, 7).
  ASSERT_EQ(qvtest::RunCommand("/usr/bin/python3 -c \"from PIL import Image; im = Image.radial_gradient('L').resize((21, 13))"
                               ".point(lambda v: 255 if v > 100 else 0).convert('1'); im.save('" + pillow +
                               "', hotspot=(5, 7))\""),
            0);
  TXBMImage picture;
  picture.LoadFromFile(pillow);
  // The XBM is read back unchanged and must keep Pillow's hotspot.
  pictest::ExpectSameRgba(pictest::RgbaOf(picture), PillowXbm(pillow));
  EXPECT_EQ(picture.HotSpotX, 5);
  EXPECT_EQ(picture.HotSpotY, 7);

  const std::string ours = dir.File("ours.xbm");
  // The same picture is written back out, and Pillow and xbmtopbm must both decode it to our
  // pixels.
  picture.SaveToFile(ours);
  pictest::ExpectSameRgba(pictest::RgbaOf(picture), PillowXbm(ours));
  pictest::ExpectSameRgba(pictest::RgbaOf(picture), pictest::ReadPnm(pictest::CommandBytes("xbmtopbm " + ours)));
  std::string hotspot;
  // Python prints the hotspot tuple, and the captured output keeps its newline, hence the expected
  // "(5, 7)\n".
  qvtest::RunCommand("/usr/bin/python3 -c \"from PIL import Image; print(Image.open('" + ours + "').info.get('hotspot'))\"",
                     &hotspot);
  EXPECT_EQ(hotspot, "(5, 7)\n");
}

// ImageMagick marks the colour names that SVG defines; its values are the
// standard's, except gray and grey, which it keeps from its own tables ("none"
// is not a colour there).
TEST(XPMOracle, SvgColorKeywordsAgreeWithImageMagick) {
  std::string listing;
  // A failed or empty listing means convert is not usable.
  if (qvtest::RunCommand("convert -list color 2>/dev/null", &listing) != 0 || listing.empty())
    GTEST_SKIP() << "ImageMagick's convert missing";
  std::map<std::string, int32_t> magick;
  std::istringstream lines(listing);
  std::string line;
  while (std::getline(lines, line)) {
    // Only lines marked SVG are kept.
    if (line.find("SVG") == std::string::npos) continue;
    std::istringstream fields(line);
    std::string name, value;
    fields >> name >> value;
    int r, g, b;
    // Values that are not in srgb(r,g,b) form, such as ones with alpha or percentages, are
    // skipped.
    if (std::sscanf(value.c_str(), "srgb(%d,%d,%d)", &r, &g, &b) != 3) continue;
    for (char& ch : name) ch = static_cast<char>(std::tolower(ch));
    // Packed with blue in the high byte and red in the low one, the order in which the test
    // expects each keyword's Color.
    magick[name] = int32_t(b << 16 | g << 8 | r);
  }
  int checked = 0;
  for (const auto& k : SvgColorKeywords()) {
    const std::string name(k.Name.begin(), k.Name.end());
    if (name == "none" || name == "gray" || name == "grey") continue;
    const auto it = magick.find(name);
    // Our keywords missing from ImageMagick's SVG list are skipped.
    if (it == magick.end()) continue;
    EXPECT_EQ(k.Color, it->second) << name;
    ++checked;
  }
  // More than 130 keywords must agree, so the test cannot pass on a handful.
  EXPECT_GT(checked, 130);
}
