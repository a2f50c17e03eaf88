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
  // LibRaw's filter pattern where it is not the camera table's (which holds).
  uint32_t LibRawFilters = 0;
  // Columns at the picture's left and right edge that LibRaw fills another way
  // (said in the case's comment); they are left out of the comparison.
  int EdgeColumns = 0;
};

void PrintTo(const TLoaderCase& c, std::ostream* os) { *os << c.Name << " (" << c.Loader << ")"; }

// LibRaw gives the PowerShot S30 a four-colour pattern (0xb4b4b4b4), the
// table three colours (0x94949494); the samples are the same.
constexpr uint32_t kLibRawS30 = 0xb4b4b4b4;

const TLoaderCase kCases[] = {
    {"CrwTable0WithoutLowBits", "canon_compressed_load_raw", [] { return CrwFile({0, false, 0, 11}); },
     "Canon PowerShot S30", 4, kLibRawS30},
    {"CrwTable1WithLowBits", "canon_compressed_load_raw", [] { return CrwFile({1, true, 0, 12}); },
     "Canon PowerShot S30", 2, kLibRawS30},
    {"CrwTable2WithWhiteSample", "canon_compressed_load_raw", [] { return CrwFile({2, false, 10, 13}); },
     "Canon PowerShot S30", 4, kLibRawS30},
    // LibRaw takes the two neighbours of a chroma cell on the picture's edge
    // from the same row; ours takes them in storage order, across the rows.
    // Its pattern for the DC40 is 0xe1e1e1e1, the table's Kodak 0x61616161.
    {"Dc40", "dc40_dc50_load_raw", [] { return Dc40File(21); }, "Kodak DC40", 0, 0xe1e1e1e1, 1},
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
  EXPECT_EQ(std::string(st->Make) + " " + st->Model, c.Camera);
  const TProbe p = RunProbe(dir, file);
  ASSERT_TRUE(p.Ok);
  EXPECT_EQ(p.Width, st->Width);
  EXPECT_EQ(p.Height, st->Height);
  EXPECT_EQ(p.Filters, c.LibRawFilters != 0 ? c.LibRawFilters : st->Filters);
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
