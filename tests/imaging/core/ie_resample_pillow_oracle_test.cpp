// ResampleIEBitmap against Pillow (and ImageMagick for the one-pixel source)
// where the two follow the same rules; the table gives each case's tolerance
// and why it is not 0. resample_oracle.py holds the code to its own rules byte
// for byte; this holds those rules to outside resamplers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/core/ie_resample.h"
#include "tests/support/test_support.h"

namespace {

enum TPillow : uint8_t { pReduce, pBox, pBilinear, pBicubic, pLanczos, pNearest, pHamming };

struct TCase {
  const char* what;
  int sw, sh, dw, dh;
  TResampleFilter ours;
  TPillow theirs;
  bool edges;     // hard black and white blocks (overshoot shows) or a smooth busy picture
  int tolerance;  // bytes ours may lie from Pillow's; -1: the two kernels differ, only the range is compared
};

// Whole-factor reductions are box means in both: ours floors, Pillow rounds in
// fixed point, 1 apart either way. Over hard edges both clip the overshoot at 0
// and 255 (neither wraps); their bicubic and Lanczos bytes differ (the fixtures
// README says by how much and why), so there only the clipped range is compared.
const TCase kCases[] = {
    {"area cover reducing by 4 x 3", 40, 30, 10, 10, rfBilinear, pReduce, false, 1},
    {"area cover reducing by 3 over edges", 36, 36, 12, 12, rfBilinear, pReduce, true, 1},
    {"area cover bicubic reducing by 2", 30, 20, 15, 10, rfBicubic, pReduce, false, 1},
    {"fast linear reducing by 2", 30, 20, 15, 10, rfFastLinear, pReduce, false, 1},
    {"bicubic enlarging over hard edges", 9, 7, 31, 23, rfBicubic, pBicubic, true, -1},
    {"lanczos 3 enlarging over hard edges", 9, 7, 31, 23, rfLanczos3, pLanczos, true, -1},
};

uint8_t Smooth(int x, int y, int c) { return uint8_t(30 + 5 * x + 3 * y + 40 * c + ((x * 7 + y * 13 + c) % 9)); }
uint8_t Edge(int x, int y, int c) { return ((x / 2 + y / 2 + (c == 1)) & 1) ? 255 : 0; }

void Fill(const TCase& c, TIEBitmap& b) {
  b.Allocate(c.sw, c.sh, ie24RGB);
  for (int y = 0; y < c.sh; ++y)
    for (int x = 0; x < c.sw; ++x) {
      uint8_t* p = b.ScanLine(y) + 3 * x;
      for (int k = 0; k < 3; ++k) p[2 - k] = c.edges ? Edge(x, y, k) : Smooth(x, y, k);
    }
}

void Put16(std::vector<uint8_t>& v, int x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}

bool HavePillow() { return qvtest::HavePython("PIL"); }

}  // namespace

TEST(ResamplePillowOracle, ResamplingAgreesWithPillowWithinEachCasesTolerance) {
  if (!HavePillow()) GTEST_SKIP() << "Pillow is not installed";
  std::vector<uint8_t> input;
  for (int i = 0; i < 4; ++i) input.push_back(uint8_t(std::size(kCases) >> (8 * i)));
  for (const TCase& c : kCases) {
    for (int v : {c.sw, c.sh, c.dw, c.dh}) Put16(input, v);
    input.push_back(uint8_t(c.theirs));
    TIEBitmap s;
    Fill(c, s);
    for (int y = 0; y < c.sh; ++y)
      for (int x = 0; x < c.sw; ++x)
        for (int k = 0; k < 3; ++k) input.push_back(s.ScanLine(y)[3 * x + 2 - k]);
  }
  std::vector<uint8_t> want;
  std::string log;
  ASSERT_EQ(qvtest::RunOracleScript(std::string(QV_SOURCE_DIR) + "/tests/imaging/core/pillow_resize.py", input, want,
                                    &log),
            0)
      << log;
  size_t at = 0;
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.what);
    TIEBitmap s, d(c.dw, c.dh, ie24RGB);
    Fill(c, s);
    ResampleIEBitmap(&s, &d, c.ours);
    ASSERT_LE(at + size_t(c.dw) * c.dh * 3, want.size());
    int off = 0, lo = 255, hi = 0, theirLo = 255, theirHi = 0;
    for (int y = 0; y < c.dh; ++y)
      for (int x = 0; x < c.dw; ++x)
        for (int k = 0; k < 3; ++k, ++at) {
          const int ours = d.ScanLine(y)[3 * x + 2 - k], theirs = want[at];
          off = std::max(off, std::abs(ours - theirs));
          lo = std::min(lo, ours), hi = std::max(hi, ours);
          theirLo = std::min(theirLo, theirs), theirHi = std::max(theirHi, theirs);
        }
    if (c.tolerance >= 0) {
      EXPECT_LE(off, c.tolerance);
    }
    if (c.edges && c.tolerance < 0) {
      // The overshoot clipped, as Pillow clips it: the extremes are 0 and 255, never wrapped.
      EXPECT_EQ(lo, 0);
      EXPECT_EQ(hi, 255);
      EXPECT_EQ(theirLo, 0);
      EXPECT_EQ(theirHi, 255);
    }
  }
}

// A one-pixel source fills the destination with its colour through every
// filter, as Pillow and ImageMagick fill it.
TEST(ResamplePillowOracle, OnePixelSourceFillsAsPillowAndImageMagickDo) {
  if (!HavePillow() || !qvtest::HaveProgram("convert")) GTEST_SKIP() << "Pillow or ImageMagick is not installed";
  const uint8_t r = 201, g = 37, b = 118;
  std::vector<uint8_t> input = {1, 0, 0, 0};
  for (int v : {1, 1, 7, 5}) Put16(input, v);
  input.push_back(pBicubic);
  input.insert(input.end(), {r, g, b});
  std::vector<uint8_t> want;
  std::string log;
  ASSERT_EQ(qvtest::RunOracleScript(std::string(QV_SOURCE_DIR) + "/tests/imaging/core/pillow_resize.py", input, want,
                                    &log),
            0)
      << log;
  ASSERT_EQ(want.size(), 7u * 5 * 3);
  qvtest::TempDir dir;
  const std::string out = dir.File("m.rgb");
  ASSERT_EQ(qvtest::RunCommand("convert -size 1x1 'xc:rgb(201,37,118)' -filter Lanczos -resize '7x5!' -depth 8 'rgb:" +
                               out + "' >/dev/null 2>&1"),
            0);
  EXPECT_EQ(qvtest::ReadFileBytes(out), want) << "Pillow and ImageMagick agree";
  for (int f = rfNone; f < kResampleFilterCount; ++f) {
    if (f == rfProjectBW || f == rfProjectWB) continue;  // those make 1-bit pictures
    SCOPED_TRACE(f);
    TIEBitmap s(1, 1, ie24RGB), d(7, 5, ie24RGB);
    s.SetPixelRGB(0, 0, MakeRGB(r, g, b));
    ResampleIEBitmap(&s, &d, TResampleFilter(f));
    std::vector<uint8_t> ours;
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) {
        const TRGB p = d.GetPixelRGB(x, y);
        ours.insert(ours.end(), {p.r, p.g, p.b});
      }
    EXPECT_EQ(ours, want);
  }
}
