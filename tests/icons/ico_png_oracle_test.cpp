// PNG-compressed ICO entries checked against icotool (icoutils) and Pillow:
// 256-pixel PNG entries that another program wrote survive our reading and
// writing, and the images we compress are read by both as we hold them.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "icon_png_util.h"
#include "icons/advanced_icon.h"
#include "icons/sub_icon_render.h"
#include "platform/graphics/graphics_bitmap.h"
#include "test_support.h"

using namespace icontest;

namespace {

bool HavePillow() { return qvtest::HavePython("PIL"); }

// The image of that size in an ICO file as Pillow decodes it.
Rgba PillowImage(const qvtest::TempDir& dir, const std::string& ico, int w, int h) {
  // The named image is written to raw as RGBA bytes, so a w by h image should come to w * h * 4
  // bytes.
  const std::string raw = dir.File("pillow.rgba");
  // Python opens the ICO with Pillow, takes the entry of size (w, h) through im.ico.getimage,
  // converts it to RGBA and writes the bytes to raw. The paths are spliced into single-quoted
  // Python strings.
  const std::string cmd = "/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" + ico +
                          "'); open('" + raw + "', 'wb').write(im.ico.getimage((" + std::to_string(w) + ", " +
                          std::to_string(h) + ")).convert('RGBA').tobytes())\"";
  Rgba img;
  // If Python fails, the image is returned without its size set, so a comparison against it
  // reports a difference.
  if (qvtest::RunCommand(cmd) != 0) return img;
  img.px = qvtest::ReadFileBytes(raw);
  // The size is set only when the byte count matches, for example 256 * 256 * 4 = 262,144. Short
  // or extra output leaves the size unset.
  if (img.px.size() == size_t(w) * size_t(h) * 4) {
    img.w = w;
    img.h = h;
  }
  return img;
}

// The lines of "icotool -l" that describe images.
std::vector<std::string> IcotoolListing(const std::string& ico) {
  std::string out;
  // The exit status is ignored and stderr is merged in. A failed run yields no "--icon" lines, so
  // the listing is empty.
  qvtest::RunCommand("icotool -l " + ico + " 2>&1", &out);
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("--icon", 0) == 0) lines.push_back(line);
  return lines;
}

TEST(IcoPngOracle, AnIcotoolPngEntryOf256PixelsRoundTrips) {
  if (!qvtest::HaveProgram("icotool")) GTEST_SKIP() << "icotool is not installed";
  qvtest::TempDir dir;
  IconFixture big{"big", 256, 256, 32, {0x000000, 0x3366CC, 0xF0E0D0, 0x10A040, 0xFFFFFF}, true, true};
  IconFixture small{"small", 48, 48, 32, {0x000000, 0x808080, 0xC02020}, true, false};
  const Rgba bigPixels = big.Pixels(), smallPixels = small.Pixels();
  const auto bigPng = EncodeRgbaPng(bigPixels);
  qvtest::WriteFileBytes(dir.File("big.png"), bigPng);
  qvtest::WriteFileBytes(dir.File("small.png"), EncodeRgbaPng(smallPixels));
  // -r stores big.png as a raw PNG entry; -b 32 makes small.png a 32-bit DIB entry.
  const std::string made = "icotool -c -o " + dir.File("t.ico") + " -r " + dir.File("big.png") + " -b 32 " +
                           dir.File("small.png") + " 2>&1";
  ASSERT_EQ(qvtest::RunCommand(made), 0) << made;

  TAdvancedIcon icon;
  ASSERT_TRUE(icon.LoadFromFile(dir.File("t.ico")));
  ASSERT_EQ(icon.Count(), 2);
  TSubIcon* png = icon.Images()[0];
  // The first image must keep its PNG form after loading, not be turned into a DIB.
  ASSERT_TRUE(png->HasPNGBits());
  EXPECT_EQ(png->GetWidth(), 256);
  // FirstDifference returns "" when the images match; true asks for the alpha to match exactly.
  EXPECT_EQ(FirstDifference(bigPixels, PixelsOf(*png), true), "");
  EXPECT_EQ(FirstDifference(smallPixels, PixelsOf(*icon.Images()[1]), true), "");

  // Saving the loaded icon is what icotool and Pillow read back below.
  icon.SaveToFile(dir.File("ours.ico"));
  const auto listing = IcotoolListing(dir.File("ours.ico"));
  ASSERT_EQ(listing.size(), 2u);
  EXPECT_NE(listing[0].find("--width=256 --height=256 --bit-depth=32"), std::string::npos) << listing[0];
  EXPECT_NE(listing[1].find("--width=48 --height=48 --bit-depth=32"), std::string::npos) << listing[1];
  const std::string extract = "mkdir " + dir.File("x") + " && icotool -x -i 1 -o " + dir.File("x") + " " +
                              dir.File("ours.ico") + " 2>&1";
  ASSERT_EQ(qvtest::RunCommand(extract), 0) << extract;
  // -i 1 extracts only the first entry, under icotool's name of index, width, height and depth.
  // Equal bytes show that the PNG stream was written back unchanged.
  EXPECT_EQ(qvtest::ReadFileBytes(dir.File("x/ours_1_256x256x32.png")), bigPng);

  // The icotool checks above have already run, so this skip only drops the Pillow half.
  if (!HavePillow()) GTEST_SKIP() << "Pillow is not installed";
  EXPECT_EQ(FirstDifference(bigPixels, PillowImage(dir, dir.File("ours.ico"), 256, 256), true), "");
  EXPECT_EQ(FirstDifference(smallPixels, PillowImage(dir, dir.File("ours.ico"), 48, 48), true), "");
}

TEST(IcoPngOracle, ImagesWeCompressAreReadAsWeHoldThem) {
  if (!qvtest::HaveProgram("icotool")) GTEST_SKIP() << "icotool is not installed";
  qvtest::TempDir dir;
  const IconFixture fixtures[] = {
      {"alpha_256", 256, 256, 32, {0x000000, 0x3366CC, 0xF0E0D0, 0x10A040}, true, true},
      {"eight", 32, 32, 8, {0x000000, 0x3366CC, 0xF0E0D0, 0x10A040, 0xFF8000}, true, false},
      {"four", 16, 16, 4, {0x000000, 0x800000, 0x008000, 0xFFFFFF}, true, false},
      {"true", 24, 24, 24, {0x000000, 0x123456, 0xABCDEF}, true, false},
  };
  // icotool names a PNG entry by the depth of the PNG: masked palette images
  // become 8-bit palette PNGs, masked true-colour images RGBA.
  const int pngDepths[] = {32, 8, 8, 32};
  TAdvancedIcon icon;
  for (const auto& f : fixtures) {
    // Each fixture is read from its DIB bytes, and SetStoreAsPNG on the image just added makes
    // SaveToFile compress it.
    const auto dib = f.Dib();
    TCustomMemoryStream s(dib.data(), int64_t(dib.size()));
    icon.Images().Add(TSubIcon::CreateFromBitsStream<TFileIconImage>(s));
    icon.Images()[icon.Count() - 1]->SetStoreAsPNG(true);
  }
  icon.SaveToFile(dir.File("ours.ico"));
  const auto file = qvtest::ReadFileBytes(dir.File("ours.ico"));
  const auto listing = IcotoolListing(dir.File("ours.ico"));
  ASSERT_EQ(listing.size(), std::size(fixtures));
  ASSERT_EQ(qvtest::RunCommand("mkdir " + dir.File("x") + " && icotool -x -o " + dir.File("x") + " " +
                               dir.File("ours.ico") + " 2>&1"),
            0);
  for (size_t i = 0; i < std::size(fixtures); ++i) {
    const IconFixture& f = fixtures[i];
    // The ICO header is 6 bytes and each directory entry 16. An entry's byte size is at +8 and its
    // data offset at +12, so for i = 1 they are at 30 and 34.
    const uint32_t at = Get32(file, 6 + 16 * i + 12), size = Get32(file, 6 + 16 * i + 8);
    // This shows the saved entry really holds a PNG stream and not a DIB.
    EXPECT_TRUE(HasPngSignature(file.data() + at, size)) << f.name;
    const std::string depth = std::to_string(pngDepths[i]);
    const std::string geometry =
        "--width=" + std::to_string(f.w) + " --height=" + std::to_string(f.h) + " --bit-depth=" + depth;
    EXPECT_NE(listing[i].find(geometry), std::string::npos) << listing[i];
    const Rgba ours = PixelsOf(*icon.Images()[int(i)]);
    // Alpha is compared exactly only for 32-bit fixtures; the masked 4-, 8- and 24-bit ones are
    // compared without exact alpha.
    const bool exactAlpha = f.bpp == 32;
    EXPECT_EQ(FirstDifference(f.Pixels(), ours, exactAlpha), "") << f.name << " in memory";
    // The index is 1-based and the depth is taken from pngDepths, as in icotool's extracted names,
    // for example ours_2_32x32x8.png.
    const std::string name = dir.File("x/ours_" + std::to_string(i + 1) + "_" + std::to_string(f.w) + "x" +
                                      std::to_string(f.h) + "x" + depth + ".png");
    // icotool's extraction, decoded by libpng, must match our in-memory pixels and not just the
    // fixture.
    EXPECT_EQ(FirstDifference(ours, DecodePngWithLibpng(qvtest::ReadFileBytes(name)), exactAlpha), "")
        << f.name << " as icotool extracts it";
  }
  if (!HavePillow()) GTEST_SKIP() << "Pillow is not installed";
  for (size_t i = 0; i < std::size(fixtures); ++i) {
    const IconFixture& f = fixtures[i];
    const Rgba pillow = PillowImage(dir, dir.File("ours.ico"), f.w, f.h);
    EXPECT_EQ(FirstDifference(PixelsOf(*icon.Images()[int(i)]), pillow, f.bpp == 32), "")
        << f.name << " as Pillow reads it";
  }
}

}  // namespace

namespace {

// A cursor that icotool wrote with a PNG image and hotspot (5, 7), opened the
// way the open dialog opens it (as an icon): saved as an icon, its entry says
// planes 1 and 32 bits, not the hotspot, and the PNG comes out unchanged.
TEST(IcoPngOracle, AnIcotoolCursorOpenedAsAnIconKeepsItsPngDepth) {
  if (!qvtest::HaveProgram("icotool")) GTEST_SKIP() << "icotool is not installed";
  qvtest::TempDir dir;
  const auto png = WholePng(32, 32);
  qvtest::WriteFileBytes(dir.File("c.png"), png);
  // -X and -Y give the cursor its hotspot, which a cursor entry keeps where an icon entry keeps
  // planes and depth.
  const std::string made = "icotool -c --cursor -X 5 -Y 7 -o " + dir.File("c.cur") + " -r " + dir.File("c.png") + " 2>&1";
  ASSERT_EQ(qvtest::RunCommand(made), 0) << made;
  // The same checks run for both ways of loading, from the file and from a stream over its bytes.
  for (const bool viaStream : {false, true}) {
    TAdvancedIcon icon;
    if (viaStream) {
      const auto bytes = qvtest::ReadFileBytes(dir.File("c.cur"));
      TCustomMemoryStream s(bytes.data(), int64_t(bytes.size()));
      ASSERT_TRUE(icon.LoadFromStream(s));
    } else {
      ASSERT_TRUE(icon.LoadFromFile(dir.File("c.cur")));
    }
    ASSERT_EQ(icon.Count(), 1);
    icon.SaveToFile(dir.File("ours.ico"));
    const auto listing = IcotoolListing(dir.File("ours.ico"));
    ASSERT_EQ(listing.size(), 1u);
    EXPECT_NE(listing[0].find("--width=32 --height=32 --bit-depth=32"), std::string::npos) << listing[0];
    const auto f = qvtest::ReadFileBytes(dir.File("ours.ico"));
    // In the first directory entry, offset 4 is planes and offset 6 is bit count. A cursor entry
    // would hold the hotspot (5, 7) there instead.
    EXPECT_EQ(Get16(f, 6 + 4), 1);
    EXPECT_EQ(Get16(f, 6 + 6), 32);
    // Each pass extracts into a directory of its own, so the second pass cannot read the first
    // pass's file.
    const std::string x = dir.File(viaStream ? "s" : "f");
    ASSERT_EQ(qvtest::RunCommand("mkdir -p " + x + " && icotool -x -o " + x + " " + dir.File("ours.ico") + " 2>&1"), 0);
    EXPECT_EQ(qvtest::ReadFileBytes(x + "/ours_1_32x32x32.png"), png);
  }
}

}  // namespace

namespace {

// PNG images that do not decode: Pillow refuses each stream, and an ICO entry
// holding one is refused when the file is read, with the reason, while the
// sound image beside it is kept.
TEST(IcoPngOracle, PngEntriesPillowCannotDecodeAreRefusedAtLoad) {
  if (!HavePillow()) GTEST_SKIP() << "Pillow is not installed";
  qvtest::TempDir dir;
  // The result is the index just past the first "IDAT" tag, where that chunk's data begins. With
  // no tag, it would be size + 4.
  const auto idatAt = [](const std::vector<uint8_t>& p) {
    const char tag[] = "IDAT";
    return size_t(std::search(p.begin(), p.end(), tag, tag + 4) - p.begin()) + 4;
  };
  auto garbage = WholePng(16, 16);
  // This overwrites the image data with a pattern that changes with position, leaving the last 16
  // bytes as they were.
  for (size_t i = idatAt(garbage); i < garbage.size() - 16; ++i) garbage[i] = uint8_t(0x5A ^ i);
  auto cut = WholePng(32, 32);
  // This keeps the first 20 bytes of image data and the last 12 bytes, and drops everything
  // between them.
  cut.erase(cut.begin() + ptrdiff_t(idatAt(cut) + 20), cut.end() - 12);
  auto noData = PngHeaderOnly(16, 16);
  const struct {
    const char* what;
    std::vector<uint8_t> png;
  } cases[] = {{"garbage image data", garbage}, {"image data cut short", cut}, {"no image data", noData}};
  for (const auto& c : cases) {
    qvtest::WriteFileBytes(dir.File("bad.png"), c.png);
    // The test needs Pillow's load() to fail, a nonzero exit, for each stream; its error output is
    // discarded.
    EXPECT_NE(qvtest::RunCommand("/usr/bin/python3 -c \"from PIL import Image; Image.open('" + dir.File("bad.png") +
                                 "').load()\" 2>/dev/null"),
              0)
        << c.what;
    // The bad PNG comes first and a sound 16x16 4-bit DIB second.
    const auto file = IcoFile({Entry{c.png}, Entry{DibImage(16, 16, 4)}});
    TAdvancedIcon icon;
    TCustomMemoryStream s(file.data(), int64_t(file.size()));
    // The load succeeds despite the refusal; only the bad entry is dropped.
    EXPECT_TRUE(icon.LoadFromStream(s)) << c.what;
    ASSERT_EQ(icon.Count(), 1) << c.what;
    // The remaining image, now at index 0, is the DIB, so it has no PNG bits.
    EXPECT_FALSE(icon.Images()[0]->HasPNGBits()) << c.what;
    EXPECT_EQ(icon.LastRefusal(), "PNG image data does not decode") << c.what;
  }
}

}  // namespace
