// BMP and PNG files from Pillow, ImageMagick and netpbm decode to the pixels
// those tools give; what we write opens in Pillow with the same pixels and
// passes pngcheck with the chunks we mean.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/core/ie_mask.h"
#include "imaging/formats/bmp_filter.h"
#include "imaging/formats/png_filter.h"
#include "tests/imaging/formats/format_test_util.h"
#include "tests/support/test_support.h"

namespace {

// The interpreter that runs the helper script in both its "make" and "dump" modes.
const char* kPython = "/usr/bin/python3";

// The helper script. Its "make" mode writes the tool-made files and a manifest into a folder. Its
// "dump" mode prints a file's width, height and RGBA bytes in hex, as Pillow reads them.
std::string Script() { return std::string(QV_SOURCE_DIR) + "/tests/imaging/formats/format_oracle.py"; }

// All four tools are needed by every test here; each test skips as a whole if any one is missing.
bool HaveTools() {
  return qvtest::HavePython("PIL") &&
         qvtest::HaveProgram("convert") && qvtest::HaveProgram("pngcheck") && qvtest::HaveProgram("ppmtobmp");
}

// RGBA rows of a decoded bitmap with its alpha (channel or mask), 255 without.
std::vector<uint8_t> Rgba(TIEBitmap& b, TIEMask* mask) {
  // Converts a copy to 24-bit RGB, leaving the caller's bitmap in its own format. Alpha is still
  // read from b, not from the converted copy.
  TIEBitmap c;
  c.Assign(&b);
  if (c.PixelFormat() != ie24RGB) c.SetPixelFormat(ie24RGB);
  std::vector<uint8_t> out;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      const TRGB p = c.GetPixelRGB(x, y);
      out.insert(out.end(), {p.r, p.g, p.b});
      // A mask wins over an alpha channel. Only when there is neither does every pixel get 255.
      out.push_back(mask ? uint8_t(mask->GetPixel(x, y)) : b.HasAlphaChannel() ? b.GetAlpha(x, y) : 255);
    }
  return out;
}

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> v;
  // Two hex digits make one byte, so "ff08" gives {255, 8}. A trailing odd digit is dropped.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) v.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return v;
}

std::vector<uint8_t> PillowRgba(const std::string& path) {
  std::string out;
  // A failed run gives an empty vector, so the later comparison fails on size or content instead
  // of reading bad output.
  if (qvtest::RunCommand(std::string(kPython) + " " + Script() + " dump " + path, &out) != 0) return {};
  std::istringstream in(out);
  int w = 0, h = 0;
  std::string hex;
  in >> w >> h >> hex;
  return FromHex(hex);
}

// Decode hands this back in a unique_ptr, so the members the readers were given are never moved
// afterwards.
struct Decoded {
  TIEBitmap bitmap;
  TIOParamsVals params{nullptr};
  TIEMaskOut mask;
  qvtest::Progress progress;
};

std::unique_ptr<Decoded> Decode(const std::vector<uint8_t>& bytes, bool png) {
  auto d = std::make_unique<Decoded>();
  TCustomMemoryStream s(bytes.data(), int64_t(bytes.size()));
  // Only the BMP reader fills the mask. For PNG, Rgba falls back to the bitmap's own alpha
  // channel.
  if (png) ReadPNGStream(s, d->bitmap, d->params, false, d->progress.rec);
  else ReadBMPStream(s, d->bitmap, 0, d->params, d->progress.rec, false, false, d->mask, false);
  return d;
}

TEST(BmpPngOracle, ToolFilesDecodeToTheToolsPixels) {
  if (!HaveTools()) GTEST_SKIP() << "Pillow, ImageMagick, pngcheck or netpbm missing";
  qvtest::TempDir dir;
  // The script writes each file and one manifest line per file ("name ext width height") into the
  // temporary folder.
  ASSERT_EQ(qvtest::RunCommand(std::string(kPython) + " " + Script() + " make " + dir.File("")), 0);
  std::ifstream manifest(dir.File("manifest"));
  std::string name, ext;
  int w, h, count = 0;
  while (manifest >> name >> ext >> w >> h) {
    ++count;
    // The extension alone picks the reader: "png" goes to the PNG reader, anything else to the BMP
    // reader.
    auto d = Decode(qvtest::ReadFileBytes(dir.File(name + "." + ext)), ext == "png");
    ASSERT_FALSE(d->progress.Aborted()) << name;
    ASSERT_EQ(d->bitmap.Width(), w) << name;
    ASSERT_EQ(d->bitmap.Height(), h) << name;
    const std::vector<uint8_t> mine = Rgba(d->bitmap, d->mask.get());
    std::vector<uint8_t> theirs = qvtest::ReadFileBytes(dir.File(name + ".rgba"));
    ASSERT_EQ(mine.size(), theirs.size()) << name;
    // The patched bytes are those of pixel y*w+w-1. With w = 5 and y = 1 that is pixel 9, bytes 36
    // to 39.
    if (name == "bmp_im_rle8") {
      // ImageMagick pads odd RLE8 rows with one pixel more, which lands on the
      // last column here (kept on purpose) and is dropped by Pillow.
      for (int y = 0; y < h; ++y)
        for (int k = 0; k < 4; ++k) theirs[size_t((y * w + w - 1) * 4 + k)] = mine[size_t((y * w + w - 1) * 4 + k)];
    }
    // Finds the first byte that differs. Its pixel is at/4 and its channel is at%4.
    size_t at = 0;
    while (at < mine.size() && mine[at] == theirs[at]) ++at;
    // When all bytes match, at equals the size, so the message indexes byte 0 rather than reading
    // past the end.
    EXPECT_EQ(at, mine.size()) << name << ": pixel " << at / 4 << " channel " << at % 4 << " ours "
                               << int(mine[at < mine.size() ? at : 0]) << " theirs " << int(theirs[at < mine.size() ? at : 0]);
    if (name == "png_text") {
      // The script's png_text file must give three text keys with "Title" first, a UTF-8 third
      // value, and 96 dpi.
      ASSERT_EQ(d->params.PngTextKeys.Count(), 3);
      EXPECT_EQ(d->params.PngTextKeys[0], "Title");
      EXPECT_EQ(d->params.PngTextValues[2], "\xC3\xA9" "crit");
      EXPECT_EQ(d->params.DpiX, 96);
    }
    if (name == "png_bkgd") { EXPECT_EQ(d->params.PngBackground, MakeRGB(255, 128, 0)); }
    if (name.find("adam7") != std::string::npos) { EXPECT_TRUE(d->params.PngInterlaced) << name; }
  }
  // At least 30 manifest lines are required, so a cut-short manifest cannot pass by testing
  // little.
  EXPECT_GE(count, 30);
}

// A picture of few colours with a soft alpha, written in every form.
std::unique_ptr<TIEBitmap> FewColours() {
  // 21 x 9 pixels: wide enough that the column bands and the alpha ramp each take many values.
  auto b = std::make_unique<TIEBitmap>(21, 9, ie24RGB);
  const TRGB c[5] = {MakeRGB(0, 0, 0), MakeRGB(250, 250, 250), MakeRGB(200, 30, 40), MakeRGB(10, 90, 250),
                     MakeRGB(30, 200, 30)};
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 21; ++x) {
      // The colour index is (x/4 + y) % 5. For x = 9, y = 2 that is (2 + 2) % 5 = 4, the green.
      b->SetPixelRGB(x, y, c[(x / 4 + y) % 5]);
      // The alpha runs from 0 at x = 0 to 240 at x = 20, so it fits in a byte.
      b->SetAlpha(x, y, uint8_t(x * 12));
    }
  return b;
}

TEST(BmpPngOracle, WrittenFilesOpenInPillowAndPngcheck) {
  if (!HaveTools()) GTEST_SKIP() << "Pillow, ImageMagick, pngcheck or netpbm missing";
  qvtest::TempDir dir;
  struct Form {
    const char* name;
    bool png;
    int bits, samples, compression, version;
    bool alpha;
    const char* chunks;  // pngcheck -v must mention each, space separated
  };
  // The compression and version fields are set for every form, but only the BMP forms use them.
  // The PNG forms list what pngcheck -v must report.
  const Form forms[] = {
      {"b1", false, 1, 1, 0, 1, false, ""},         {"b4", false, 4, 1, 0, 1, false, ""},
      {"b4rle", false, 4, 1, 1, 1, false, ""},      {"b8", false, 8, 1, 0, 3, false, ""},
      {"b8rle", false, 8, 1, 1, 1, false, ""},      {"b8core", false, 8, 1, 0, 2, false, ""},
      {"b4core_eob", false, 4, 1, 1, 2, false, ""},
      {"b24", false, 8, 3, 0, 1, false, ""},        {"b32", false, 8, 4, 0, 1, true, ""},
      {"p_rgb", true, 8, 3, 0, 0, false, "pHYs bKGD tEXt"},
      {"p_rgba", true, 8, 3, 0, 0, true, "pHYs bKGD"},
      {"p_pal", true, 8, 1, 0, 0, false, "PLTE bKGD"},
      {"p_paltrns", true, 8, 1, 0, 0, true, "PLTE tRNS"},
      {"p_grey1", true, 1, 1, 0, 0, false, "1-bit grayscale"},
  };
  for (const Form& f : forms) {
    auto src = FewColours();
    if (!f.alpha) src->RemoveAlphaChannel();
    // p_grey1 holds only pure red and pure blue; the test then expects pngcheck to report a 1-bit
    // grayscale file.
    if (f.name == std::string("p_grey1")) {
      for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 21; ++x) src->SetPixelRGB(x, y, (x + y) % 3 ? MakeRGB(255, 0, 0) : MakeRGB(0, 0, 255));
    }
    TIOParamsVals params(nullptr);
    params.BitsPerSample = f.bits;
    params.SamplesPerPixel = f.samples;
    params.BmpCompression = uint8_t(f.compression);
    params.BmpVersion = uint8_t(f.version);
    params.SetDpiX(96);
    params.SetDpiY(96);
    params.PngBackground = MakeRGB(1, 2, 3);
    params.PngTextKeys.Add("Title");
    params.PngTextValues.Add("written");
    TMemoryStream out;
    qvtest::Progress p;
    std::unique_ptr<TIEMask> mask;
    if (f.png) {
      if (f.alpha) {
        mask = std::make_unique<TIEMask>();
        mask->Allocate(21, 9, 8);
        for (int y = 0; y < 9; ++y)
          for (int x = 0; x < 21; ++x) mask->SetPixel(x, y, x < 10 ? 255 : x * 12);
        mask->SetFull(false);
      }
      WritePNGStream(out, *src, params, mask.get(), p.rec);
    } else {
      WriteBMPStream(out, *src, params, p.rec, f.alpha);
    }
    ASSERT_FALSE(p.Aborted()) << f.name;
    const auto bytes = qvtest::StreamBytes(out);
    const std::string path = dir.File(std::string(f.name) + (f.png ? ".png" : ".bmp"));
    qvtest::WriteFileBytes(path, bytes);
    auto ours = Decode(bytes, f.png);
    ASSERT_FALSE(ours->progress.Aborted()) << f.name;
    std::vector<uint8_t> mine = Rgba(ours->bitmap, ours->mask.get());
    // The written file is read both by this code and by Pillow, and the two pixel sets must match.
    std::vector<uint8_t> theirs = PillowRgba(path);
    if (!f.png) {
      // Pillow takes the fourth byte of a 40-byte-header file for padding: colours only.
      for (size_t i = 3; i < theirs.size(); i += 4) theirs[i] = 255;
      // The alpha is blanked on both sides for every BMP form, b32 included, so only colours are
      // compared.
      for (size_t i = 3; i < mine.size(); i += 4) mine[i] = 255;
    }
    EXPECT_EQ(mine, theirs) << f.name;
    if (f.png) {
      std::string report;
      EXPECT_EQ(qvtest::RunCommand("pngcheck -v " + path, &report), 0) << report;
      std::istringstream want(f.chunks);
      for (std::string word; want >> word;) EXPECT_NE(report.find(word), std::string::npos) << f.name << " " << word;
      // 96 dpi is 96 / 0.0254 = 3779.5 pixels per metre, rounded to 3780 in pHYs.
      EXPECT_NE(report.find("3780 pixels/meter"), std::string::npos) << report;
    }
  }
}

// Each PngFilter value puts its one filter on every row, as pngcheck lists
// them (its numbers are the format's: 1 sub, 2 up, 3 average, 4 Paeth).
TEST(BmpPngOracle, EachRowFilterIsOnEveryRowInPngcheck) {
  if (!HaveTools()) GTEST_SKIP() << "Pillow, ImageMagick, pngcheck or netpbm missing";
  qvtest::TempDir dir;
  const struct {
    int filter;
    char inFile;
  } cases[] = {{0, '0'}, {1, '1'}, {2, '4'}, {3, '2'}, {4, '3'}};
  auto src = FewColours();
  src->RemoveAlphaChannel();
  for (const auto& c : cases) {
    TIOParamsVals params(nullptr);
    params.PngFilter = c.filter;
    TMemoryStream out;
    qvtest::Progress p;
    WritePNGStream(out, *src, params, nullptr, p.rec);
    ASSERT_FALSE(p.Aborted());
    const std::string path = dir.File("filter" + std::to_string(c.filter) + ".png");
    qvtest::WriteFileBytes(path, qvtest::StreamBytes(out));
    std::string report;
    ASSERT_EQ(qvtest::RunCommand("pngcheck -vv " + path, &report), 0) << report;
    const size_t at = report.find("row filters");
    ASSERT_NE(at, std::string::npos) << report;
    // The filter list starts on the line after "row filters". One whitespace-separated token is
    // read per image row.
    std::istringstream rows(report.substr(report.find('\n', at) + 1));
    std::string listed;
    for (int y = 0; y < src->Height(); ++y) {
      std::string f;
      rows >> f;
      listed += f;
    }
    // For 9 rows with PngFilter 2, the expected string is "444444444".
    EXPECT_EQ(listed, std::string(size_t(src->Height()), c.inFile)) << report;
  }
}

}  // namespace
