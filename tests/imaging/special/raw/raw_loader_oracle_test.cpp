// Every loader against LibRaw on the same bytes: a test-side encoder writes a
// small file of the camera family, raw-identify names the camera and sizes,
// and a small program over LibRaw (libraw_probe) gives the unpacked samples,
// the white sample and the curve. Ours, with the loader's scaling taken off,
// must equal LibRaw's at every compared photosite.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "tests/imaging/special/raw/raw_encoders.h"
#include "tests/imaging/special/raw/raw_test_util.h"
#include "tests/support/test_support.h"

using namespace rawtest;

namespace {

// What libraw_probe says about a file.
struct TProbe {
  bool Ok = false;
  std::string Camera;
  int RawWidth = 0, RawHeight = 0, Width = 0, Height = 0, Top = 0, Left = 0;
  uint32_t Filters = 0;
  int Colors = 0;
  std::vector<int> White, Curve;
  std::vector<uint16_t> Samples;  // per photosite, or four per cell without a pattern
  int At(int r, int c) const { return Samples[size_t(r) * size_t(Width) + size_t(c)]; }
};

TProbe RunProbe(const qvtest::TempDir& dir, const std::string& file, bool curve = false) {
  TProbe p;
#ifdef QV_LIBRAW_PROBE
  std::string out;
  const std::string samples = dir.File("samples.bin");
  if (qvtest::RunCommand(std::string("'") + QV_LIBRAW_PROBE + "' '" + file + "' '" + samples + "'" +
                             (curve ? " -curve" : ""),
                         &out) != 0) {
    ADD_FAILURE() << "LibRaw refused the file: " << out;
    return p;
  }
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    std::string key;
    l >> key;
    if (key == "camera") {
      std::getline(l >> std::ws, p.Camera);
    } else if (key == "sizes") {
      l >> p.RawWidth >> p.RawHeight >> p.Width >> p.Height >> p.Top >> p.Left;
    } else if (key == "filters") {
      l >> std::hex >> p.Filters;
    } else if (key == "colors") {
      l >> p.Colors;
    } else if (key == "white" || key == "curve") {
      std::vector<int>& v = key == "white" ? p.White : p.Curve;
      for (int x; l >> x;) v.push_back(x);
    }
  }
  const auto bytes = qvtest::ReadFileBytes(samples);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) p.Samples.push_back(uint16_t(bytes[i] | bytes[i + 1] << 8));
  p.Ok = true;
#else
  (void)dir, (void)file, (void)curve;
#endif
  return p;
}

bool HaveProbe() {
#ifdef QV_LIBRAW_PROBE
  return qvtest::HaveProgram("raw-identify");
#else
  return false;
#endif
}

struct TLoaderCase {
  const char* Name;
  const char* Loader;  // RawLoaderName of the loader that must run
  std::function<std::vector<uint8_t>()> Build;
  const char* Camera;  // as raw-identify names it
  int Shift;           // ours = LibRaw's << Shift
  // Columns at the picture's left and right edge that LibRaw fills another way
  // (said in the case's comment); they are left out of the comparison.
  int EdgeColumns = 0;
};

void PrintTo(const TLoaderCase& c, std::ostream* os) { *os << c.Name << " (" << c.Loader << ")"; }

// Random samples after a head: any bytes are samples to these loaders.
std::vector<uint8_t> Headed(std::vector<uint8_t> head, size_t size, uint64_t seed) {
  std::vector<uint8_t> b = RandomBytes(size, seed);
  std::copy(head.begin(), head.end(), b.begin());
  return b;
}

std::vector<uint8_t> TiffCamera(const char* make, const char* model, size_t size, uint64_t seed) {
  TBytes f;
  PutTiffHeader(f, 0, 8);
  PutDirectory(f, 0, 8, {Ascii(271, make), Ascii(272, model)}, 0, 200);
  f.Fit(512);
  return Headed(f.B, size, seed);
}

// Random bytes that pass the E2100's test of its first 1024 groups of 12.
std::vector<uint8_t> E2100() {
  std::vector<uint8_t> b = Headed({0x11, 0x11}, 2940928, 35);
  for (size_t g = 0; g < 1024 * 12; g += 12) {
    for (size_t k : {2, 4, 7, 9}) b[g + k] |= 0x30;
    for (size_t k : {1, 6, 8, 11}) b[g + k] |= 0x03;
  }
  return b;
}

// A Minolta MRW file: the PRD block with the sensor size, the TIFF block
// with make and model, then 12-bit samples in big-endian words.
std::vector<uint8_t> Mrw() {
  const int w = 640, h = 480;
  TBytes f;
  f.Big = true;
  f.PutText(0, std::string("\0MRM", 4), false);
  f.PutText(8, std::string("\0PRD", 4), false);
  f.Put32(12, 24);
  f.PutText(16, "21810002", false);
  f.Put16(24, h), f.Put16(26, w), f.Put16(28, h), f.Put16(30, w);
  f.Put8(32, 12), f.Put8(33, 16), f.Put8(34, 0x52);
  f.PutText(40, std::string("\0TTW", 4), false);
  const size_t tiffLength = 200;
  f.Put32(44, uint32_t(tiffLength));
  PutTiffHeader(f, 48, 8);
  PutDirectory(f, 48, 8, {Ascii(271, "MINOLTA"), Ascii(272, "DiMAGE 7")}, 0, 100);
  const size_t data = 48 + tiffLength;
  f.Put32(4, uint32_t(data - 8));
  TRandom r(36);
  for (size_t i = 0; i < size_t(w) * h; ++i) f.Put16(data + 2 * i, r.Next() & 0xFFF);
  return f.B;
}

const TLoaderCase kCases[] = {
    {"CoolpixE2100", "coolpix_e2100_load_raw", E2100, "Nikon E2100", 2},
    {"MinoltaMrw", "unpacked_be_shl2_load_raw", Mrw, "Minolta DiMAGE 7", 2},

    {"CoolpixE950", "coolpix_e950_load_raw", [] { return Headed({0x11, 0x11}, 2465792, 31); }, "Nikon E950", 4},
    {"KodakDC120", "dc120_load_raw", [] { return TiffCamera("Kodak", "DC120", 1024 + 976 * 848, 33); },
     "Kodak DC120", 6},

    {"CrwTable0WithoutLowBits", "canon_compressed_load_raw", [] { return CrwFile({0, false, 0, 11}); },
     "Canon PowerShot S30", 4},
    {"CrwTable1WithLowBits", "canon_compressed_load_raw", [] { return CrwFile({1, true, 0, 12}); },
     "Canon PowerShot S30", 2},
    {"CrwTable2WithWhiteSample", "canon_compressed_load_raw", [] { return CrwFile({2, false, 10, 13}); },
     "Canon PowerShot S30", 4},
    // LibRaw takes the two neighbours of a chroma cell on the picture's edge
    // from the same row; ours takes them in storage order, across the rows.
    {"Dc40", "dc40_dc50_load_raw", [] { return Dc40File(21); }, "Kodak DC40", 0, 1},
};

class RawLoaderOracle : public ::testing::TestWithParam<TLoaderCase> {};

TEST_P(RawLoaderOracle, SamplesEqualLibRaws) {
  if (!HaveProbe()) GTEST_SKIP() << "LibRaw (libraw-bin, libraw-dev) is not installed";
  const TLoaderCase& c = GetParam();
  const std::vector<uint8_t> bytes = c.Build();
  qvtest::TempDir dir;
  const std::string file = dir.File("camera.raw");
  qvtest::WriteFileBytes(file, bytes);

  TCustomMemoryStream s(bytes.data(), int64_t(bytes.size()));
  const char* reason = nullptr;
  auto st = Load(s, &reason);
  ASSERT_NE(st, nullptr) << reason;
  EXPECT_STREQ(RawLoaderName(st->Loader), c.Loader);

  std::string info;
  ASSERT_EQ(qvtest::RunCommand("raw-identify -v '" + file + "'", &info), 0);
  EXPECT_EQ(Field(info, "Camera: (.*) ID:"), c.Camera);
  // The make's case is the table's ("NIKON"), LibRaw writes its own ("Nikon").
  EXPECT_TRUE(RawSameNoCase((std::string(st->Make) + " " + st->Model).c_str(), c.Camera)) << st->Make << " " << st->Model;
  const TProbe p = RunProbe(dir, file);
  ASSERT_TRUE(p.Ok);
  EXPECT_EQ(p.Width, st->Width);
  EXPECT_EQ(p.Height, st->Height);
  // LibRaw marks a three-colour pattern's second green as colour 3.
  uint32_t filters = p.Filters;
  if (p.Colors == 3)
    for (int k = 0; k < 32; k += 2)
      if ((filters >> k & 3) == 3) filters ^= 2u << k;
  EXPECT_EQ(filters, st->Filters);
  ASSERT_EQ(p.Samples.size(), size_t(p.Width) * size_t(p.Height));

  // Compared where the sensor position is the same for both: LibRaw's
  // margins may differ from the camera table's.
  int64_t compared = 0, wrong = 0;
  for (int64_t r = 0; r < st->Height; ++r) {
    const int64_t pr = r + st->TopMargin - p.Top;
    if (pr < 0 || pr >= p.Height) continue;
    for (int64_t col = c.EdgeColumns; col < st->Width - c.EdgeColumns; ++col) {
      const int64_t pc = col + st->LeftMargin - p.Left;
      if (pc < 0 || pc >= p.Width) continue;
      const int ours = st->Cell(r, col)[st->FC(r, col)];
      const int theirs = p.At(int(pr), int(pc)) << c.Shift;
      ++compared;
      if (ours != theirs && wrong++ < 5)
        ADD_FAILURE() << "at " << r << "," << col << ": ours " << ours << ", LibRaw's " << theirs;
    }
  }
  EXPECT_GT(compared, int64_t(st->Width) * st->Height / 2);
  EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Families, RawLoaderOracle, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.Name); });

// The CRW's white sample is LibRaw's, placed at the top of 14 bits.
TEST(RawLoaderOracleExtra, CrwWhiteSampleIsLibRaws) {
  if (!HaveProbe()) GTEST_SKIP() << "LibRaw is not installed";
  for (int bits : {10, 12}) {
    SCOPED_TRACE(bits);
    const auto bytes = CrwFile({0, false, bits, 5});
    qvtest::TempDir dir;
    const std::string file = dir.File("white.crw");
    qvtest::WriteFileBytes(file, bytes);
    const TProbe p = RunProbe(dir, file);
    ASSERT_EQ(p.White.size(), 64u);
    TIdentified id(bytes);
    ASSERT_EQ(id.Result, 0);
    int nonzero = 0;
    for (int r = 0; r < 8; ++r)
      for (int col = 0; col < 8; ++col) {
        EXPECT_EQ(id.S->WhiteSample[r][col], p.White[size_t(r * 8 + col)] << (14 - bits)) << r << "," << col;
        nonzero += id.S->WhiteSample[r][col] != 0;
      }
    EXPECT_GT(nonzero, 32);
  }
}

// The RADC tone curve is LibRaw's over the range the coding gives.
TEST(RawLoaderOracleExtra, RadcCurveIsLibRaws) {
  if (!HaveProbe()) GTEST_SKIP() << "LibRaw is not installed";
  const auto bytes = Dc40File(3);
  qvtest::TempDir dir;
  const std::string file = dir.File("dc40.raw");
  qvtest::WriteFileBytes(file, bytes);
  const TProbe p = RunProbe(dir, file, true);
  ASSERT_EQ(p.Curve.size(), 65536u);
  const uint16_t* ours = RadcToneCurve();
  int wrong = 0;
  for (int v = 0; v <= 4095; ++v)
    if (ours[v] != p.Curve[size_t(v)] && wrong++ < 5) ADD_FAILURE() << v << ": " << ours[v] << " " << p.Curve[size_t(v)];
  EXPECT_EQ(wrong, 0);
}

}  // namespace
