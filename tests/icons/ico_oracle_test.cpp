// ICO and CUR files checked against icotool (icoutils) and Pillow.
#include <png.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "icon_test_util.h"
#include "icons/advanced_icon.h"
#include "icons/sub_icon_render.h"
#include "platform/graphics/graphics_bitmap.h"
#include "test_support.h"

using namespace icontest;

namespace {

// Holds a picture as 8-bit RGBA, four bytes per pixel, with row y starting at y * w * 4. at()
// returns the pixel's first byte and does not check bounds, so callers must keep x below w and y
// below h.
struct Rgba {
  int w = 0, h = 0;
  std::vector<uint8_t> px;  // r, g, b, a; rows top-down
  uint8_t* at(int x, int y) { return px.data() + (size_t(y) * size_t(w) + size_t(x)) * 4; }
};

// Uses libpng's simplified API. A row stride of 0 lets libpng derive the stride from the width and
// PNG_FORMAT_RGBA, so px must hold exactly w * h * 4 bytes. The ASSERT returns only from this
// helper, and the calling test carries on.
void WritePng(const std::string& path, const Rgba& img) {
  png_image p{};
  p.version = PNG_IMAGE_VERSION;
  p.width = uint32_t(img.w);
  p.height = uint32_t(img.h);
  p.format = PNG_FORMAT_RGBA;
  ASSERT_TRUE(png_image_write_to_file(&p, path.c_str(), 0, img.px.data(), 0, nullptr)) << path;
}

// Gives an image with w and h of 0 when the file cannot be opened or decoded. A mismatch there
// then shows up as a size failure in ExpectSamePixels rather than a crash.
Rgba ReadPng(const std::string& path) {
  png_image p{};
  p.version = PNG_IMAGE_VERSION;
  Rgba img;
  if (!png_image_begin_read_from_file(&p, path.c_str())) return img;
  // The format is set after the header is read, so libpng converts any stored colour type or depth
  // to 8-bit RGBA. PNG_IMAGE_SIZE then sizes the buffer for that format.
  p.format = PNG_FORMAT_RGBA;
  img.w = int(p.width);
  img.h = int(p.height);
  img.px.resize(PNG_IMAGE_SIZE(p));
  if (!png_image_finish_read(&p, nullptr, img.px.data(), 0, nullptr)) img.w = img.h = 0;
  return img;
}

// Pictures with few colours where the depth asks for it, and alpha that is
// either 0 or 255 except in the 32-bit ones.
Rgba Picture(int size, int colours, bool softAlpha) {
  Rgba img;
  img.w = img.h = size;
  img.px.resize(size_t(size) * size_t(size) * 4);
  // k = (x / 2 + y) % colours draws diagonal stripes two pixels wide. Red spreads k evenly over 0
  // to 255. For example, with 15 colours, k = 14 gives red 255, green 14 * 37 & 0xFF = 6 and blue
  // 0.
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      uint8_t* p = img.at(x, y);
      const int k = (x / 2 + y) % colours;
      // The divisor falls back to 1 when there is a single colour, which avoids a division by
      // zero.
      p[0] = uint8_t(k * 255 / (colours > 1 ? colours - 1 : 1));
      // With two colours all three channels are equal, giving black and white grey that a 1-bit
      // image can hold.
      p[1] = uint8_t(colours == 2 ? p[0] : (k * 37) & 0xFF);
      p[2] = uint8_t(colours == 2 ? p[0] : 255 - p[0]);
      // Soft alpha ramps from 0 at the left column to 255 at the right. Hard alpha leaves the
      // first quarter of the columns transparent, so columns 0 to 3 at size 16.
      p[3] = softAlpha ? uint8_t((x * 255) / (size - 1)) : (x < size / 4 ? 0 : 255);
    }
  return img;
}

// The pixels of a DIB image as we hold them: colour rows and alpha (from the
// alpha byte of 32-bit images, else from the AND mask).
Rgba PixelsWeHold(TSubIcon& im) {
  TBitmap raw, mask;
  ExtractBitmaps(im, nullptr, &raw, kNoBackground, &mask);
  // 32-bit images stay 32-bit and every other format becomes 24-bit. The loop below therefore only
  // has to step 3 or 4 bytes per pixel.
  raw.SetPixelFormat(pf32bit == raw.PixelFormat() ? pf32bit : pf24bit);
  Rgba out;
  out.w = raw.GetWidth();
  out.h = raw.GetHeight();
  out.px.resize(size_t(out.w) * size_t(out.h) * 4);
  const bool alpha = raw.PixelFormat() == pf32bit;
  for (int y = 0; y < out.h; ++y) {
    const auto* row = static_cast<const uint8_t*>(raw.ScanLine(y));
    for (int x = 0; x < out.w; ++x) {
      uint8_t* p = out.at(x, y);
      const uint8_t* s = row + x * (alpha ? 4 : 3);
      // The scan line's bytes are reversed into red, green, blue order.
      p[0] = s[2];
      p[1] = s[1];
      p[2] = s[0];
      // Without an alpha byte, a white mask pixel counts as transparent (0) and any other as
      // opaque (255).
      p[3] = alpha ? s[3] : (mask.Canvas()->Pixels(x, y) == clWhite ? 0 : 255);
    }
  }
  return out;
}

// Compares colour where both are visible and visibility everywhere.
void ExpectSamePixels(Rgba& want, Rgba& got, bool exactAlpha, const std::string& what) {
  ASSERT_EQ(got.w, want.w) << what;
  ASSERT_EQ(got.h, want.h) << what;
  int bad = 0;
  for (int y = 0; y < want.h && bad < 5; ++y)
    for (int x = 0; x < want.w && bad < 5; ++x) {
      const uint8_t* a = want.at(x, y);
      const uint8_t* b = got.at(x, y);
      const bool visibleA = a[3] != 0, visibleB = b[3] != 0;
      bool same = exactAlpha ? a[3] == b[3] : visibleA == visibleB;
      if (visibleA && visibleB) same = same && a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
      if (!same) {
        ++bad;
        ADD_FAILURE() << what << " pixel " << x << "," << y << " want " << int(a[0]) << "," << int(a[1]) << ","
                      << int(a[2]) << "," << int(a[3]) << " got " << int(b[0]) << "," << int(b[1]) << ","
                      << int(b[2]) << "," << int(b[3]);
      }
    }
}

// One picture given to icotool: its PNG name, side, the depth passed with -b, the colour count for
// Picture, and whether its alpha is soft.
struct Made {
  std::string file;
  int size, depth;
  int colours;
  bool softAlpha;
};

TEST(IcoOracle, FilesWrittenByIcotoolReadIntoTheirImages) {
  if (!qvtest::HaveProgram("icotool")) GTEST_SKIP() << "icotool is not installed";
  qvtest::TempDir dir;
  // Each colour count fits its depth: 2 greys for 1 bit, 15 for a 4-bit palette of 16, and 200 for
  // 8 bits. Only the 32-bit picture gets soft alpha.
  const Made made[] = {{"p1.png", 16, 1, 2, false},   {"p4.png", 16, 4, 15, false}, {"p8.png", 32, 8, 200, false},
                       {"p24.png", 32, 24, 250, false}, {"p32.png", 48, 32, 250, true}};
  std::map<std::string, Rgba> pictures;
  std::string cmd = "icotool -c -o " + dir.File("t.ico");
  for (const auto& m : made) {
    pictures[m.file] = Picture(m.size, m.colours, m.softAlpha);
    WritePng(dir.File(m.file), pictures[m.file]);
    cmd += " -b " + std::to_string(m.depth) + " " + dir.File(m.file);
  }
  Rgba big = Picture(256, 250, true);
  WritePng(dir.File("p256.png"), big);
  // -r stores the 256-pixel picture as a raw PNG entry, which is why its bytes are later expected
  // to match the file's.
  cmd += " -r " + dir.File("p256.png");
  // The cursor is made from the 48-pixel picture with hotspot 5, 7, which is what the checks at
  // the end expect.
  cmd += " && icotool -c --cursor -X 5 -Y 7 -o " + dir.File("t.cur") + " " + dir.File("p32.png");
  ASSERT_EQ(qvtest::RunCommand(cmd + " 2>&1"), 0) << cmd;

  TAdvancedIcon icon;
  ASSERT_TRUE(icon.LoadFromFile(dir.File("t.ico")));
  ASSERT_EQ(icon.Count(), 6);
  // The images are expected in command-line order, so made[i] describes Images()[i]. Alpha is
  // compared exactly only at depth 32, since the other depths carry a 1-bit mask.
  for (int i = 0; i < 5; ++i) {
    TSubIcon* im = icon.Images()[i];
    const Made& m = made[i];
    EXPECT_EQ(im->GetWidth(), m.size) << m.file;
    EXPECT_EQ(im->GetHeight(), m.size) << m.file;
    EXPECT_EQ(im->GetBitsPerPixel(), m.depth) << m.file;
    Rgba got = PixelsWeHold(*im);
    ExpectSamePixels(pictures[m.file], got, m.depth == 32, m.file);
  }
  TSubIcon* png = icon.Images()[5];
  EXPECT_TRUE(png->HasPNGBits());
  EXPECT_EQ(png->GetWidth(), 256);
  EXPECT_EQ(png->Bits(), qvtest::ReadFileBytes(dir.File("p256.png")));

  TAdvancedCursor cursor;
  const auto cur = qvtest::ReadFileBytes(dir.File("t.cur"));
  TCustomMemoryStream s(cur.data(), int64_t(cur.size()));
  ASSERT_TRUE(cursor.LoadCursorFromStream(s));
  ASSERT_EQ(cursor.Count(), 1);
  EXPECT_EQ(cursor.Images()[0]->HotspotX(), 5);
  EXPECT_EQ(cursor.Images()[0]->HotspotY(), 7);
  EXPECT_EQ(cursor.Images()[0]->GetWidth(), 48);
}

// An icon as the icon maker saves it, plus a 256-pixel PNG entry, listed and
// extracted by icotool and opened by Pillow.
TEST(IcoOracle, WhatWeWriteListsAndExtractsToOurPixels) {
  if (!qvtest::HaveProgram("icotool")) GTEST_SKIP() << "icotool is not installed";
  qvtest::TempDir dir;
  TAdvancedIcon icon;
  for (int bpp : {8, 32})
    for (int size : {48, 32, 16}) {
      // The 8-bit pictures get hard alpha, so their mask loses nothing. The 32-bit ones get a
      // ramp.
      Rgba pic = Picture(size, bpp == 8 ? 200 : 250, bpp == 32);
      TBitmap b;
      b.SetPixelFormat(pf32bit);
      b.SetSize(size, size);
      for (int y = 0; y < size; ++y) {
        auto* row = static_cast<uint8_t*>(b.ScanLine(y));
        for (int x = 0; x < size; ++x) {
          const uint8_t* p = pic.at(x, y);
          // Pixels go into the 32-bit bitmap in reverse colour order, the same order PixelsWeHold
          // reads back.
          row[x * 4] = p[2];
          row[x * 4 + 1] = p[1];
          row[x * 4 + 2] = p[0];
          row[x * 4 + 3] = p[3];
        }
      }
      // The 8-bit image gets a hand-made mask: black everywhere, white where alpha is below 80,
      // the same threshold the 32-bit images pass to AddBitmap. The depth is dropped to 8 bits
      // only after the pixels are written.
      if (bpp == 8) {
        TBitmap mask;
        mask.SetPixelFormat(pf1bit);
        mask.SetSize(size, size);
        mask.Canvas()->Brush()->SetColor(clBlack);
        mask.Canvas()->FillRect(Rect(0, 0, size, size));
        for (int y = 0; y < size; ++y)
          for (int x = 0; x < size; ++x)
            if (pic.at(x, y)[3] < 80) mask.Canvas()->SetPixels(x, y, clWhite);
        b.SetPixelFormat(pf8bit);
        icon.Images().AddBitmap(&b, &mask, 0);
      } else {
        icon.Images().AddBitmap(&b, nullptr, 80);
      }
    }
  WritePng(dir.File("big.png"), Picture(256, 250, true));
  const auto pngBytes = qvtest::ReadFileBytes(dir.File("big.png"));
  TCustomMemoryStream ps(pngBytes.data(), int64_t(pngBytes.size()));
  // The 256-pixel PNG is added as its own bytes and becomes the seventh entry.
  icon.Images().Add(TSubIcon::CreateFromBitsStream<TFileIconImage>(ps));
  icon.SaveToFile(dir.File("ours.ico"));

  std::string listing;
  ASSERT_EQ(qvtest::RunCommand("icotool -l " + dir.File("ours.ico") + " && mkdir " + dir.File("x") +
                                   " && icotool -x -o " + dir.File("x") + " " + dir.File("ours.ico") + " 2>&1",
                               &listing),
            0)
      << listing;
  // icotool -l prints one "--icon" line per image with 1-based --index, --width, --height and
  // --bit-depth, each followed by a space. That is why index is incremented before its check and
  // each value is searched with a trailing space.
  std::istringstream lines(listing);
  std::string line;
  int index = 0;
  while (std::getline(lines, line)) {
    if (line.rfind("--icon", 0) != 0) continue;
    ASSERT_LT(index, icon.Count());
    TSubIcon* im = icon.Images()[index];
    ++index;
    EXPECT_NE(line.find("--index=" + std::to_string(index) + " "), std::string::npos) << line;
    EXPECT_NE(line.find("--width=" + std::to_string(im->GetWidth()) + " "), std::string::npos) << line;
    EXPECT_NE(line.find("--height=" + std::to_string(im->GetHeight()) + " "), std::string::npos) << line;
    EXPECT_NE(line.find("--bit-depth=" + std::to_string(im->GetBitsPerPixel()) + " "), std::string::npos)
        << line;
  }
  EXPECT_EQ(index, 7);
  for (int i = 0; i < 6; ++i) {
    TSubIcon* im = icon.Images()[i];
    // Builds the name icotool -x is expected to give each extracted image:
    // ours_<index>_<width>x<height>x<depth>.png, with the index 1-based.
    const std::string name = dir.File("x/ours_" + std::to_string(i + 1) + "_" + std::to_string(im->GetWidth()) +
                                      "x" + std::to_string(im->GetHeight()) + "x" +
                                      std::to_string(im->GetBitsPerPixel()) + ".png");
    Rgba extracted = ReadPng(name);
    Rgba ours = PixelsWeHold(*im);
    // Alpha is compared exactly because the extracted PNG must carry the alpha or mask we hold.
    ExpectSamePixels(ours, extracted, true, name);
  }
  EXPECT_EQ(qvtest::ReadFileBytes(dir.File("x/ours_7_256x256x32.png")), pngBytes);

  if (!qvtest::HavePython("PIL")) {
    GTEST_SKIP() << "Pillow is not installed";
  }
  std::string sizes;
  ASSERT_EQ(qvtest::RunCommand("/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" +
                                   dir.File("ours.ico") + "'); print(sorted(im.info['sizes']))\"",
                               &sizes),
            0);
  // Pillow lists each size once, so the six DIB images at three sizes and the PNG give four sizes.
  EXPECT_EQ(sizes, "[(16, 16), (32, 32), (48, 48), (256, 256)]\n");
}

// A first entry whose size runs on over the second image: Pillow reads both
// entries, and we read both with the same pixels.
TEST(IcoOracle, AnEntryRunningOverTheNextImageReadsAsPillowReadsIt) {
  if (!qvtest::HavePython("PIL")) {
    GTEST_SKIP() << "Pillow is not installed";
  }
  qvtest::TempDir dir;
  const auto file = OverstatedEntryIco();
  qvtest::WriteFileBytes(dir.File("over.ico"), file);
  std::string count;
  // The script saves each of Pillow's frames as RGBA to <i>.png in the temporary directory and
  // prints the frame count.
  ASSERT_EQ(qvtest::RunCommand("/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" + dir.File("over.ico") +
                                   "'); n = len(im.ico.entry); [im.ico.frame(i).convert('RGBA').save('" +
                                   dir.File("") + "%d.png' % i) for i in range(n)]; print(n)\"",
                               &count),
            0);
  ASSERT_EQ(count, "2\n");
  TAdvancedIcon icon;
  TCustomMemoryStream s(file.data(), int64_t(file.size()));
  ASSERT_TRUE(icon.LoadFromStream(s));
  ASSERT_EQ(icon.Count(), 2);
  // Pillow orders the entries its own way: each of ours is one of its frames.
  std::vector<Rgba> theirs = {ReadPng(dir.File("0.png")), ReadPng(dir.File("1.png"))};
  // Frames are matched in any order and on whole pixel buffers, colour under transparent pixels
  // included.
  for (int i = 0; i < 2; ++i) {
    const Rgba ours = PixelsWeHold(*icon.Images()[i]);
    const bool found = std::any_of(theirs.begin(), theirs.end(), [&](const Rgba& t) {
      return t.w == ours.w && t.h == ours.h && t.px == ours.px;
    });
    EXPECT_TRUE(found) << "image " << i;
  }
}

// Forty entries over one 32 x 32 image, each stating a size of its own
// (4,264 to 4,303 bytes): Pillow reads forty frames, and so do we, each with
// Pillow's pixels.
TEST(IcoOracle, OneImageUnderFortySizesReadsAsPillowReadsIt) {
  if (!qvtest::HavePython("PIL")) {
    GTEST_SKIP() << "Pillow is not installed";
  }
  auto image = DibImage(32, 32, 32);
  // Pixel data starts after the 40-byte header. Each pixel gets bytes taken from its offset and
  // alpha 0xFF, so the image is fully opaque and varied. The loop stops before the mask.
  for (size_t i = 40; i + 4 <= 40 + 32 * 32 * 4; i += 4) {
    image[i] = uint8_t(i), image[i + 1] = uint8_t(i >> 4), image[i + 2] = uint8_t(i >> 8), image[i + 3] = 0xFF;
  }
  // The smallest stated size, 4,264, is 40 header bytes + 32 * 32 * 4 colour bytes + 32 mask rows
  // of 4 bytes each.
  const auto file = OneImageManySizesIco(image, 32, 40);
  qvtest::TempDir dir;
  qvtest::WriteFileBytes(dir.File("forty.ico"), file);
  std::string count;
  ASSERT_EQ(qvtest::RunCommand("/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" + dir.File("forty.ico") +
                                   "'); n = len(im.ico.entry); [im.ico.frame(i).convert('RGBA').save('" +
                                   dir.File("") + "%d.png' % i) for i in range(n)]; print(n)\"",
                               &count),
            0);
  ASSERT_EQ(count, "40\n");
  TAdvancedIcon icon;
  TCustomMemoryStream s(file.data(), int64_t(file.size()));
  ASSERT_TRUE(icon.LoadFromStream(s));
  ASSERT_EQ(icon.Count(), 40);
  // Pillow keeps this file's entry order, so frame i is compared with our image i.
  for (int i = 0; i < 40; ++i) {
    const Rgba ours = PixelsWeHold(*icon.Images()[i]);
    const Rgba theirs = ReadPng(dir.File(std::to_string(i) + ".png"));
    EXPECT_EQ(theirs.w, ours.w) << i;
    EXPECT_TRUE(theirs.px == ours.px) << i;
  }
}

}  // namespace
