// 16-bit grey PNG and PGM files read natively into every storage of the
// library bitmap: in memory and in a temporary file they keep their words
// (Pillow's values), in a framework bitmap they come in as 8-bit grey, the
// PNG by the words' high bytes (Pillow's values shifted) and the PGM scaled
// as netpbm's pamdepth scales it to 255 (within the one step pamdepth's
// rounding adds to our truncation).
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/formats/png_filter.h"
#include "imaging/formats/pnm_filter.h"
#include "tests/imaging/formats/format_test_util.h"
#include "test_support.h"

namespace {

constexpr int kW = 300, kH = 3;

uint16_t Word(int x, int y) { return uint16_t((x * 219 + y * 4099 + x * x * 3) & 0xFFFF); }

// Pillow's sample values of a one-channel file, rows from the top.
std::vector<int> PillowValues(const std::string& path) {
  std::string out;
  const std::string script =
      "import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
      "sys.stdout.write(' '.join(str(v) for v in im.getdata()))";
  if (qvtest::RunCommand("/usr/bin/python3 -c \"" + script + "\" '" + path + "'", &out) != 0) return {};
  std::istringstream in(out);
  std::vector<int> v;
  for (int n; in >> n;) v.push_back(n);
  return v;
}

// The samples of an 8-bit binary PGM.
std::vector<int> PgmSamples(const std::vector<uint8_t>& file) {
  size_t at = 2;
  int fields[3] = {};
  for (int& f : fields) {
    while (at < file.size() && std::isspace(file[at])) ++at;
    while (at < file.size() && std::isdigit(file[at])) f = f * 10 + (file[at++] - '0');
  }
  return std::vector<int>(file.begin() + std::ptrdiff_t(at + 1), file.end());
}

struct Read {
  TIEBitmap bitmap;
  TIOParamsVals params{nullptr};
  qvtest::Progress progress;
};

// A native read into a bitmap kept in memory, in a temporary file or in a
// framework bitmap.
std::unique_ptr<Read> ReadInto(TIEStorageLocation where, const std::vector<uint8_t>& file, bool png) {
  auto r = std::make_unique<Read>();
  r->params.NativePixelFormat = true;
  r->bitmap.SetMemoryLimit(where == ieFile ? 0 : INT64_MAX / 2);
  r->bitmap.SetLocation(where);
  TCustomMemoryStream s(file.data(), int64_t(file.size()));
  if (png) ReadPNGStream(s, r->bitmap, r->params, false, r->progress.rec);
  else ReadPXMStream(s, r->bitmap, r->params, r->progress.rec, false);
  return r;
}

}  // namespace

TEST(SixteenBitOracle, GreyWordsInEveryStorageAsPillowAndPamdepthRead) {
  if (!qvtest::HaveProgram("pamdepth") || !qvtest::HavePython("PIL"))
    GTEST_SKIP() << "pamdepth and Pillow are needed";
  qvtest::TempDir dir;
  // The PGM (big-endian words) and the PNG (our writer) of the same words.
  std::string header = "P5\n" + std::to_string(kW) + " " + std::to_string(kH) + "\n65535\n";
  std::vector<uint8_t> pgm(header.begin(), header.end());
  TIEBitmap words(kW, kH, ie16g);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      pgm.insert(pgm.end(), {uint8_t(Word(x, y) >> 8), uint8_t(Word(x, y))});
      words.SetPixel16(x, y, Word(x, y));
    }
  TIOParamsVals params(nullptr);
  params.SamplesPerPixel = 1;
  params.BitsPerSample = 16;
  TMemoryStream out;
  qvtest::Progress written;
  WritePNGStream(out, words, params, nullptr, written.rec);
  const std::vector<uint8_t> png = qvtest::StreamBytes(out);
  qvtest::WriteFileBytes(dir.File("g.png"), png);
  qvtest::WriteFileBytes(dir.File("g.pgm"), pgm);
  const std::vector<int> pillowPng = PillowValues(dir.File("g.png"));
  const std::vector<int> pillowPgm = PillowValues(dir.File("g.pgm"));
  ASSERT_EQ(qvtest::RunCommand("pamdepth -quiet 255 '" + dir.File("g.pgm") + "' > '" + dir.File("d.pgm") + "'"), 0);
  const std::vector<int> depth = PgmSamples(qvtest::ReadFileBytes(dir.File("d.pgm")));
  ASSERT_EQ(pillowPng.size(), size_t(kW * kH));
  ASSERT_EQ(pillowPgm.size(), size_t(kW * kH));
  ASSERT_EQ(depth.size(), size_t(kW * kH));
  for (bool isPng : {true, false})
    for (TIEStorageLocation where : {ieMemory, ieFile, ieTBitmap}) {
      SCOPED_TRACE(std::string(isPng ? "PNG" : "PGM") + " in location " + std::to_string(int(where)));
      auto r = ReadInto(where, isPng ? png : pgm, isPng);
      ASSERT_FALSE(r->progress.Aborted());
      ASSERT_EQ(r->bitmap.Width(), kW);
      ASSERT_EQ(r->bitmap.PixelFormat(), where == ieTBitmap ? ie8g : ie16g);
      int wrong = 0;
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          const size_t i = size_t(y) * kW + x;
          const int pillow = isPng ? pillowPng[i] : pillowPgm[i];
          if (where != ieTBitmap) wrong += r->bitmap.GetPixel16(x, y) != pillow;
          else if (isPng) wrong += r->bitmap.GetPixel8(x, y) != pillow >> 8;
          else wrong += std::abs(r->bitmap.GetPixel8(x, y) - depth[i]) > 1;
        }
      EXPECT_EQ(wrong, 0);
    }
}
