// TIFF files written by libtiff's tiffcp, Pillow and ImageMagick in every
// compression, bit order, layout and depth they offer, read to the raster
// libtiff's tiff2rgba decodes from each (exact when lossless, within a stated
// tolerance for JPEG, CIE L*a*b* and CMYK, whose colour formulas differ).
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/core/ie_mask.h"
#include "imaging/formats/tiff/tiff_lzw.h"
#include "imaging/formats/tiff/tiff_reader.h"
#include "tests/imaging/formats/format_test_util.h"
#include "tests/imaging/formats/tiff/tiff_test_files.h"
#include "tests/support/test_support.h"
#include "tests/imaging/cmyk_formulas.h"

namespace {

const char* kPython = "/usr/bin/python3";

std::string Script() { return std::string(QV_SOURCE_DIR) + "/tests/imaging/formats/tiff/tiff_oracle.py"; }

bool HaveTools() {
  return qvtest::HavePython("PIL") &&
         qvtest::HaveProgram("tiffcp") && qvtest::HaveProgram("tiff2rgba") && qvtest::HaveProgram("convert");
}

struct TDecoded {
  TIEBitmap bitmap;
  TIOParamsVals params{nullptr};
  TIEMaskOut mask;
  qvtest::Progress progress;
  int pages = 0;
};

std::unique_ptr<TDecoded> Read(const std::vector<uint8_t>& bytes) {
  auto d = std::make_unique<TDecoded>();
  TCustomMemoryStream s(bytes.data(), int64_t(bytes.size()));
  d->params.TiffLZWDecoder = TIFFLZWDecompress;
  ReadTIFFStream(&d->bitmap, s, d->pages, d->params, d->progress.rec, false, d->mask, false, false, false, false,
                 nullptr);
  return d;
}

// Largest difference between our pixels, premultiplied by our alpha as the
// raster is, and the raster's.
int Difference(TDecoded& d, const std::vector<uint8_t>& raster, int w, int h, bool premultiplied,
               std::string& where) {
  TIEBitmap c;
  c.Assign(&d.bitmap);
  if (c.PixelFormat() != ie24RGB) c.SetPixelFormat(ie24RGB);
  int worst = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const TRGB p = c.GetPixelRGB(x, y);
      const int a = d.mask ? d.mask->GetPixel(x, y) : 255;
      const int m = premultiplied ? a : 255;
      const uint8_t* r = raster.data() + 4 * (size_t(y) * size_t(w) + size_t(x));
      const int ours[4] = {(p.r * m + 127) / 255, (p.g * m + 127) / 255, (p.b * m + 127) / 255, a};
      for (int k = 0; k < 4; ++k) {
        const int diff = std::abs(ours[k] - r[k]);
        if (diff > worst) {
          worst = diff;
          where = "pixel " + std::to_string(x) + "," + std::to_string(y) + " channel " + std::to_string(k) +
                  " ours " + std::to_string(ours[k]) + " libtiff " + std::to_string(r[k]);
        }
      }
    }
  return worst;
}

}  // namespace

TEST(TiffReaderOracle, EveryToolFileEqualsLibtiffRaster) {
  const qvtest::CMYKFormulaScope formulas;  // libtiff's raster converts CMYK by the formula
  if (!HaveTools()) GTEST_SKIP() << "libtiff tools, Pillow or ImageMagick missing";
  qvtest::TempDir dir;
  ASSERT_EQ(qvtest::RunCommand(std::string(kPython) + " " + Script() + " make " + dir.File("") + " 2>&1"), 0);
  std::ifstream manifest(dir.File("manifest"));
  std::string line;
  int files = 0;
  while (std::getline(manifest, line)) {
    std::istringstream in(line);
    std::string name;
    int w = 0, h = 0, tolerance = 0, premultiplied = 1;
    in >> name >> w >> h >> tolerance >> premultiplied;
    SCOPED_TRACE(name);
    ++files;
    auto d = Read(qvtest::ReadFileBytes(dir.File(name + ".tif")));
    EXPECT_FALSE(d->progress.Aborted()) << (d->progress.rec.Refusal ? d->progress.rec.Refusal : "");
    if (d->progress.Aborted()) continue;
    ASSERT_EQ(d->bitmap.Width(), w);
    ASSERT_EQ(d->bitmap.Height(), h);
    std::string where;
    const int worst = Difference(*d, qvtest::ReadFileBytes(dir.File(name + ".rgba")), w, h, premultiplied != 0, where);
    EXPECT_LE(worst, tolerance) << where;
  }
  EXPECT_GT(files, 40);
}

namespace {

// The segments of a JPEG file up to its scan, and the scan to the end.
struct TJpegParts {
  std::vector<uint8_t> tables, frame, scan;  // DQT and DHT segments; SOF0; SOS to EOI
};

TJpegParts SplitJpeg(const std::vector<uint8_t>& f) {
  TJpegParts parts;
  size_t at = 2;
  while (at + 4 <= f.size() && f[at] == 0xFF && f[at + 1] != 0xDA) {
    const size_t end = at + 2 + (size_t(f[at + 2]) << 8 | f[at + 3]);
    if (f[at + 1] == 0xDB || f[at + 1] == 0xC4)
      parts.tables.insert(parts.tables.end(), f.begin() + long(at), f.begin() + long(end));
    if (f[at + 1] == 0xC0) parts.frame.assign(f.begin() + long(at), f.begin() + long(end));
    at = end;
  }
  parts.scan.assign(f.begin() + long(at), f.end());
  return parts;
}

// The 8-bit RGB of a binary PPM.
std::vector<uint8_t> PpmPixels(const std::vector<uint8_t>& f) {
  size_t at = 0;
  for (int fields = 0; fields < 4; ++fields) {
    while (at < f.size() && std::isspace(f[at])) ++at;
    while (at < f.size() && !std::isspace(f[at])) ++at;
  }
  return std::vector<uint8_t>(f.begin() + long(at + 1), f.end());
}

}  // namespace

// Old-style JPEG in four strips, made from four bands cjpeg coded alike: the
// interchange data holds the shared tables, strip 0 its frame header and scan,
// later strips their scans alone. Each band reads as djpeg decodes it.
TEST(TiffReaderOracle, OldStyleJpegStripsEqualTheBandsDjpegDecodes) {
  if (!qvtest::HaveProgram("cjpeg") || !qvtest::HaveProgram("djpeg")) GTEST_SKIP() << "libjpeg-turbo tools missing";
  constexpr int kW = 40, kBand = 16, kBands = 4;
  qvtest::TempDir dir;
  std::vector<TJpegParts> bands;
  std::vector<std::vector<uint8_t>> want;
  for (int b = 0; b < kBands; ++b) {
    const std::string head = "P6\n" + std::to_string(kW) + " " + std::to_string(kBand) + "\n255\n";
    std::vector<uint8_t> ppm(head.begin(), head.end());
    for (int y = 0; y < kBand; ++y)
      for (int x = 0; x < kW; ++x) {
        ppm.push_back(uint8_t(x * 6 + b * 40));
        ppm.push_back(uint8_t((y + b * kBand) * 4));
        ppm.push_back(uint8_t((x ^ y) * 9 + b * 17));
      }
    const std::string name = dir.File("band" + std::to_string(b));
    qvtest::WriteFileBytes(name + ".ppm", ppm);
    ASSERT_EQ(qvtest::RunCommand("cjpeg -quality 85 '" + name + ".ppm' > '" + name + ".jpg' && djpeg -dct int '" +
                                 name + ".jpg' > '" + name + ".out.ppm'"),
              0);
    bands.push_back(SplitJpeg(qvtest::ReadFileBytes(name + ".jpg")));
    want.push_back(PpmPixels(qvtest::ReadFileBytes(name + ".out.ppm")));
    ASSERT_EQ(want.back().size(), size_t(kW * kBand * 3));
    ASSERT_EQ(bands.back().tables, bands[0].tables);
  }
  // Header, the interchange data and the strips, then the directory.
  std::vector<uint8_t> f = {'I', 'I', 42, 0, 0, 0, 0, 0};
  const auto put = [&f](const std::vector<uint8_t>& data) {
    const uint32_t at = uint32_t(f.size());
    f.insert(f.end(), data.begin(), data.end());
    if (f.size() & 1) f.push_back(0);
    return at;
  };
  std::vector<uint8_t> tables = {0xFF, 0xD8};
  tables.insert(tables.end(), bands[0].tables.begin(), bands[0].tables.end());
  const uint32_t tablesAt = put(tables);
  std::vector<uint32_t> offsets, counts;
  for (int b = 0; b < kBands; ++b) {
    std::vector<uint8_t> strip = b == 0 ? bands[0].frame : std::vector<uint8_t>();
    strip.insert(strip.end(), bands[size_t(b)].scan.begin(), bands[size_t(b)].scan.end());
    offsets.push_back(put(strip));
    counts.push_back(uint32_t(strip.size()));
  }
  const auto words = [&](const std::vector<uint32_t>& v) {
    std::vector<uint8_t> out;
    for (uint32_t x : v) qvtest::Le32(out, x);
    return put(out);
  };
  const uint32_t offsetsAt = words(offsets), countsAt = words(counts);
  const uint32_t bitsAt = put({8, 0, 8, 0, 8, 0});
  const std::vector<std::array<uint32_t, 4>> entries = {
      {256, 3, 1, kW},        {257, 3, 1, kBand * kBands}, {258, 3, 3, bitsAt},        {259, 3, 1, 6},
      {262, 3, 1, 6},         {273, 4, kBands, offsetsAt}, {277, 3, 1, 3},             {278, 3, 1, kBand},
      {279, 4, kBands, countsAt}, {512, 3, 1, 1},           {513, 4, 1, tablesAt},
      {514, 4, 1, uint32_t(tables.size())}};
  qvtest::PutLE(f, 4, uint32_t(f.size()), 4);
  qvtest::Le16(f, uint32_t(entries.size()));
  for (const auto& e : entries) {
    qvtest::Le16(f, e[0]);
    qvtest::Le16(f, e[1]);
    qvtest::Le32(f, e[2]);
    qvtest::Le32(f, e[3]);
  }
  qvtest::Le32(f, 0);
  auto d = Read(f);
  ASSERT_FALSE(d->progress.Aborted()) << (d->progress.rec.Refusal ? d->progress.rec.Refusal : "");
  ASSERT_EQ(d->bitmap.Width(), kW);
  ASSERT_EQ(d->bitmap.Height(), kBand * kBands);
  for (int b = 0; b < kBands; ++b) {
    SCOPED_TRACE(b);
    int wrong = 0;
    for (int y = 0; y < kBand; ++y)
      for (int x = 0; x < kW; ++x) {
        const uint8_t* q = &want[size_t(b)][3 * (size_t(y) * kW + size_t(x))];
        wrong += d->bitmap.GetPixelAsRGB(x, b * kBand + y) != MakeRGB(q[0], q[1], q[2]);
      }
    EXPECT_EQ(wrong, 0);
  }
}

// One old-style JPEG strip whose data ends early inside the file (its byte
// count says what is there): like a cut JPEG file it gives every row the
// codec makes after the end, and the read does not fail, however early the cut.
TEST(TiffReaderOracle, OldStyleJpegStripCutShortGivesItsRows) {
  if (!qvtest::HaveProgram("cjpeg")) GTEST_SKIP() << "libjpeg-turbo tools missing";
  constexpr int kW = 32, kH = 64;
  qvtest::TempDir dir;
  const std::string head = "P6\n" + std::to_string(kW) + " " + std::to_string(kH) + "\n255\n";
  std::vector<uint8_t> ppm(head.begin(), head.end());
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) ppm.insert(ppm.end(), {uint8_t(x * 8), uint8_t(y * 4), uint8_t((x ^ y) * 7)});
  qvtest::WriteFileBytes(dir.File("strip.ppm"), ppm);
  ASSERT_EQ(qvtest::RunCommand("cjpeg -quality 90 '" + dir.File("strip.ppm") + "' > '" + dir.File("strip.jpg") + "'"),
            0);
  const TJpegParts parts = SplitJpeg(qvtest::ReadFileBytes(dir.File("strip.jpg")));
  struct Case {
    double kept;  // of the scan's bytes
    bool fails;
  } cases[] = {{0.9, false}, {0.15, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.kept);
    std::vector<uint8_t> tables = {0xFF, 0xD8};
    tables.insert(tables.end(), parts.tables.begin(), parts.tables.end());
    std::vector<uint8_t> strip = parts.frame;
    strip.insert(strip.end(), parts.scan.begin(), parts.scan.begin() + long(double(parts.scan.size()) * k.kept));
    std::vector<uint8_t> f = {'I', 'I', 42, 0, 0, 0, 0, 0};
    const uint32_t tablesAt = uint32_t(f.size());
    f.insert(f.end(), tables.begin(), tables.end());
    if (f.size() & 1) f.push_back(0);
    const uint32_t stripAt = uint32_t(f.size());
    f.insert(f.end(), strip.begin(), strip.end());
    if (f.size() & 1) f.push_back(0);
    const std::vector<std::array<uint32_t, 4>> entries = {
        {256, 3, 1, kW}, {257, 3, 1, kH}, {259, 3, 1, 6}, {262, 3, 1, 6}, {273, 4, 1, stripAt}, {277, 3, 1, 3},
        {278, 3, 1, kH}, {279, 4, 1, uint32_t(strip.size())}, {512, 3, 1, 1}, {513, 4, 1, tablesAt},
        {514, 4, 1, uint32_t(tables.size())}};
    qvtest::PutLE(f, 4, uint32_t(f.size()), 4);
    qvtest::Le16(f, uint32_t(entries.size()));
    for (const auto& e : entries) {
      qvtest::Le16(f, e[0]);
      qvtest::Le16(f, e[1]);
      qvtest::Le32(f, e[2]);
      qvtest::Le32(f, e[3]);
    }
    qvtest::Le32(f, 0);
    auto d = Read(f);
    EXPECT_EQ(d->progress.Aborted(), k.fails) << (d->progress.rec.Refusal ? d->progress.rec.Refusal : "");
    ASSERT_EQ(d->bitmap.Height(), kH);
    if (k.fails) continue;
    // The rows decoded are the picture's.
    const TRGB top = d->bitmap.GetPixelAsRGB(4, 1);
    EXPECT_NEAR(top.r, 32, 12);
  }
}

namespace {

// Bilevel pictures for the fax codings, true for black: runs longer than the
// longest make-up code, one-pixel runs, edges that move by less and by more
// than the vertical codes reach, and widths of whole bytes, of neither bytes
// nor words, and of one pixel.
struct TFaxPicture {
  const char* name;
  int width, height;
  bool (*black)(int x, int y);
};

const TFaxPicture kFaxPictures[] = {
    {"long runs", 5200, 6, [](int x, int y) { return (x + 700 * y) % 5200 < 2600 + 40 * y; }},
    {"short runs", 61, 45, [](int x, int y) { return (x * y + x / 3) % (y % 7 + 2) == 0 || (y > 30 && x > 10 && x < 50); }},
    {"all white", 77, 9, [](int, int) { return false; }},
    {"all black", 77, 9, [](int, int) { return true; }},
    {"alternating pixels", 45, 12, [](int x, int y) { return (x + y) % 2 == 0; }},
    {"drifting edges", 1003, 40, [](int x, int y) { return (x + (y * y * 7) % 11 * (y % 3)) / 13 % 2 == 1; }},
    {"ragged text", 1733, 30,
     [](int x, int y) {
       const uint32_t h = uint32_t(x / (1 + (y * 7 + x / 50) % 23)) * 2654435761u + uint32_t(y) * 97u;
       return (h >> 13) % 3 == 0;
     }},
    {"one column", 1, 17, [](int, int y) { return y % 3 == 0; }},
};

// The pixel x of an ie1g row: true for white.
bool WhiteAt(TIEBitmap& b, int x, int y) { return (b.ScanLine(y)[x >> 3] >> (7 - (x & 7))) & 1; }

}  // namespace

// Each picture as libtiff's tiffcp codes it in Group 3 one- and two-dimensional
// (with and without byte-aligned EOLs) and Group 4, in both bit orders, in one
// strip and in strips of five rows: we read every row as libtiff decodes it
// (its own copy without compression), and that is the picture.
TEST(TiffReaderOracle, FaxStripsOfLibtiffReadAsLibtiffDecodesThem) {
  if (!qvtest::HaveProgram("tiffcp")) GTEST_SKIP() << "libtiff tools missing";
  qvtest::TempDir dir;
  const char* codings[] = {"g3:1d", "g3:1d:fill", "g3:2d", "g3:2d:fill", "g4"};
  for (const TFaxPicture& p : kFaxPictures) {
    const size_t rowBytes = size_t(p.width + 7) / 8;
    std::vector<uint8_t> bits(rowBytes * size_t(p.height), 0);
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x)
        if (p.black(x, y)) bits[size_t(y) * rowBytes + size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
    const uint32_t w = uint32_t(p.width), h = uint32_t(p.height);
    qvtest::WriteFileBytes(dir.File("source.tif"),
                           qvtest::BuildTiff({qvtest::SimplePage(w, h, 1, 1, 0, 1, bits, {{278, 4, {h}, {}}})}));
    for (const char* coding : codings)
      for (const char* options : {"", " -f lsb2msb -r 5"}) {
        SCOPED_TRACE(std::string(p.name) + ", " + coding + options);
        ASSERT_EQ(qvtest::RunCommand("tiffcp -c " + std::string(coding) + options + " " + dir.File("source.tif") + " " +
                                     dir.File("fax.tif") + " && tiffcp -c none " + dir.File("fax.tif") + " " +
                                     dir.File("plain.tif")),
                  0);
        auto ours = Read(qvtest::ReadFileBytes(dir.File("fax.tif")));
        auto libtiff = Read(qvtest::ReadFileBytes(dir.File("plain.tif")));
        ASSERT_FALSE(ours->progress.Aborted()) << (ours->progress.rec.Refusal ? ours->progress.rec.Refusal : "");
        ASSERT_FALSE(libtiff->progress.Aborted());
        ASSERT_EQ(ours->bitmap.PixelFormat(), ie1g);
        ASSERT_EQ(libtiff->bitmap.PixelFormat(), ie1g);
        ASSERT_EQ(ours->bitmap.Width(), p.width);
        ASSERT_EQ(ours->bitmap.Height(), p.height);
        int wrong = 0, notThePicture = 0;
        std::string first;
        for (int y = 0; y < p.height; ++y)
          for (int x = 0; x < p.width; ++x) {
            const bool want = WhiteAt(libtiff->bitmap, x, y);
            notThePicture += want == p.black(x, y);
            if (WhiteAt(ours->bitmap, x, y) != want && wrong++ == 0)
              first = "pixel " + std::to_string(x) + "," + std::to_string(y);
          }
        EXPECT_EQ(wrong, 0) << "first at " << first;
        EXPECT_EQ(notThePicture, 0);
      }
  }
}
