// LibRaw's tools as the oracle: raw-identify names the camera and sizes of
// the synthetic files, unprocessed_raw gives the stored samples, which must
// equal what the loaders store once their scaling shift is taken off.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <sstream>

#include "tests/imaging/special/raw/raw_fixtures.h"
#include "tests/imaging/special/raw/raw_test_util.h"
#include "tests/support/test_support.h"

using namespace rawtest;

namespace {

struct TOracleCase {
  const char* Name;
  int64_t Size;
  const char* LibRawCamera;  // "make model" as raw-identify prints it
  int LibRawWidth, LibRawHeight;
  int Shift;                 // the loader's scaling of the stored samples
  // Where LibRaw differs from the camera table, a word on why, and the
  // difference itself: LibRaw's rows lie RowShift further down, its samples
  // are the stored ones shifted right by LibRawDrop.
  const char* Difference;
  int RowShift, LibRawDrop;
};

const TOracleCase kCases[] = {
    {"QV2000UX", 1976352, "Casio QV-2000UX", 1632, 1208, 6, nullptr, 0, 0},
    {"OptioS", 4841984, "Pentax Optio S", 2068, 1544, 2, nullptr, 0, 0},
    // The table's data offset is 1024 and its height 768; LibRaw starts its
    // picture a row lower (offset 2048) and shows 767 rows.
    {"PCCAM600", 787456, "Creative PC-CAM 600", 1024, 767, 6, "picture a row lower", -1, 0},
    {"QV5700", 6218368, "Casio QV-5700", 2576, 1924, 4, nullptr, 0, 0},
    // The table shifts the big-endian words right by 2; LibRaw keeps their top
    // ten bits.
    {"QV4000", 7684000, "Casio QV-4000", 2260, 1700, -2, "top ten bits of each word", 0, 6},
    {"EXP600", 9313536, "Casio EX-P600", 2844, 2142, 2, nullptr, 0, 0},
};

void PrintTo(const TOracleCase& c, std::ostream* os) { *os << c.LibRawCamera << ", " << c.Size << " bytes"; }

class RawLibRawOracle : public ::testing::TestWithParam<TOracleCase> {};

TEST_P(RawLibRawOracle, AgreesOnCameraSizeAndSamples) {
  if (!qvtest::HaveProgram("raw-identify") || !qvtest::HaveProgram("unprocessed_raw"))
    GTEST_SKIP() << "libraw-bin is not installed";
  const TOracleCase& c = GetParam();
  std::vector<uint8_t> bytes = RandomBytes(size_t(c.Size), uint64_t(c.Size));
  bytes[0] = bytes[1] = 0x11;
  qvtest::TempDir dir;
  const std::string file = dir.File("camera.raw");
  qvtest::WriteFileBytes(file, bytes);

  std::string info;
  ASSERT_EQ(qvtest::RunCommand("raw-identify -v '" + file + "'", &info), 0);
  EXPECT_EQ(Field(info, "Camera: (.*) ID:"), c.LibRawCamera);
  EXPECT_EQ(Field(info, "Image size: +([0-9]+) x"), std::to_string(c.LibRawWidth));
  EXPECT_EQ(Field(info, "Image size: +[0-9]+ x ([0-9]+)"), std::to_string(c.LibRawHeight));
  EXPECT_EQ(Field(info, "Filter pattern: ([A-Z]+)"), "RGGBRGGBRGGBRGGB");

  TCustomMemoryStream s(bytes.data(), int64_t(bytes.size()));
  const char* reason = nullptr;
  auto st = Load(s, &reason);
  ASSERT_NE(st, nullptr) << reason;
  EXPECT_EQ(std::string(st->Make) + " " + st->Model, c.LibRawCamera);
  if (c.Difference == nullptr || c.RowShift == 0) {
    EXPECT_EQ(st->Width, c.LibRawWidth);
    EXPECT_EQ(st->Height, c.LibRawHeight);
  }

  std::string log;
  ASSERT_EQ(qvtest::RunCommand("cd '" + dir.Path().string() + "' && unprocessed_raw camera.raw", &log), 0);
  const int top = std::stoi(Field(log, "top=([0-9]+)"));
  const int left = std::stoi(Field(log, "left=([0-9]+)"));
  const TPgm pgm = ReadPgm(file + ".pgm");
  ASSERT_GT(pgm.Width, 0);
  int compared = 0, wrong = 0;
  const int firstRow = std::max(0, -(top + c.RowShift));
  for (int64_t r = firstRow; r < std::min<int64_t>(st->Height, pgm.Height - top - c.RowShift); r += 7) {
    for (int64_t col = 0; col < std::min<int64_t>(st->Width, pgm.Width - left); col += 5) {
      const int ours = st->Cell(r, col)[st->FC(r, col)];
      const int stored = c.Shift >= 0 ? ours >> c.Shift : ours << -c.Shift;
      const int theirs = pgm.At(int(r + top + c.RowShift), int(col + left));
      ++compared;
      if ((stored >> c.LibRawDrop) != theirs && wrong++ < 5)
        ADD_FAILURE() << "at " << r << "," << col << ": ours " << stored << ", LibRaw " << theirs;
    }
  }
  EXPECT_GT(compared, 1000);
  EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Headerless, RawLibRawOracle, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.Name); });


// A 16-bit PPM as dcraw_emu -4 writes it.
struct TPpm16 {
  int Width = 0, Height = 0;
  std::vector<uint8_t> Data;
  size_t Start = 0;
  int At(int x, int y, int k) const {
    const size_t i = Start + ((size_t(y) * size_t(Width) + size_t(x)) * 3 + size_t(k)) * 2;
    return Data[i] << 8 | Data[i + 1];
  }
};

TPpm16 ReadPpm16(const std::string& path) {
  TPpm16 p;
  p.Data = qvtest::ReadFileBytes(path);
  std::istringstream in(std::string(p.Data.begin(), p.Data.begin() + std::min<size_t>(p.Data.size(), 64)));
  std::string magic;
  int maxval = 0;
  in >> magic >> p.Width >> p.Height >> maxval;
  p.Start = size_t(in.tellg()) + 1;
  // A short or foreign file gives no picture rather than reads past its bytes.
  if (magic != "P6" || maxval != 65535 || p.Width <= 0 || p.Height <= 0 ||
      p.Data.size() < p.Start + size_t(p.Width) * size_t(p.Height) * 6)
    p.Width = p.Height = 0;
  return p;
}

// The whole road of a wide picture: the loader, white balance, interpolation,
// the tone curve and the 16-bit rows, against dcraw_emu on the same file with
// the same choices (no colour matrix, linear interpolation, a pure 0.6 power
// curve, no automatic brightness). The two set their brightness and the
// channels' balance each its own way, so each channel of ours is compared
// after one gain taken from the middle of the picture; on a smooth ramp with
// a bright square, the linear values must then agree. Every location a
// bitmap can have gets the same picture: 16 bits per channel where it can
// hold them, the same picture in 24 bits in a framework bitmap.
TEST(RawDcrawEmuOracle, AWidePictureFollowsLibRawsRenderingInEveryLocation) {
  if (!qvtest::HaveProgram("dcraw_emu")) GTEST_SKIP() << "libraw-bin is not installed";
  const int w = 64, h = 48;
  const std::vector<uint8_t> file = MrwFile(w, h, [](int r, int c) {
    if (r > 16 && r < 28 && c > 20 && c < 40) return 1300;
    return 240 + 14 * r + 9 * c;
  });
  qvtest::TempDir dir;
  const std::string path = dir.File("ramp.mrw");
  qvtest::WriteFileBytes(path, file);
  ASSERT_EQ(qvtest::RunCommand("cd '" + dir.Path().string() + "' && dcraw_emu -4 -o 0 -q 0 -W -g 1.6667 0 ramp.mrw"), 0);
  const TPpm16 theirs = ReadPpm16(path + ".ppm");
  ASSERT_EQ(theirs.Width, w);
  ASSERT_EQ(theirs.Height, h);

  TDecoded wide;
  wide.Params.NativePixelFormat = true;
  Decode(file, wide);
  ASSERT_EQ(wide.Refusal(), nullptr);
  ASSERT_EQ(wide.Bitmap.PixelFormat(), ieRGB48);
  ASSERT_EQ(wide.Bitmap.Width(), w - 2);  // the interpolation's border trimmed
  ASSERT_EQ(wide.Bitmap.Height(), h - 2);
  auto ours = [&](int x, int y, int k) { return int(reinterpret_cast<const uint16_t*>(wide.Bitmap.ScanLine(y))[x * 3 + k]); };
  auto linear = [](int v) { return std::pow(v / 65535.0, 1 / 0.6); };

  // One gain per channel, from the middle of the ramp left of the square.
  double gain[3];
  for (int k = 0; k < 3; ++k) gain[k] = linear(ours(10, 10, k)) / linear(theirs.At(11, 11, k));
  int compared = 0, apart = 0;
  double worst = 0;
  for (int y = 2; y < h - 4; ++y)
    for (int x = 2; x < w - 4; ++x)
      for (int k = 0; k < 3; ++k) {
        const int o = ours(x, y, k), t = theirs.At(x + 1, y + 1, k);
        if (o >= 65535 || t >= 65535) continue;  // clipped by either
        // The two interpolations part at the square's sharp edges.
        if (y + 1 >= 15 && y + 1 <= 29 && x + 1 >= 19 && x + 1 <= 41 && !(y + 1 >= 19 && y + 1 <= 25 && x + 1 >= 23 && x + 1 <= 37))
          continue;
        const double d = std::abs(linear(o) - gain[k] * linear(t)) / (gain[k] * linear(t));
        worst = std::max(worst, d);
        ++compared;
        if (d > 0.02) ++apart;
      }
  EXPECT_GT(compared, 5000);
  EXPECT_EQ(apart, 0) << "worst " << worst;

  for (TIEStorageLocation location : {ieMemory, ieFile, ieTBitmap}) {
    TDecoded d;
    d.Params.NativePixelFormat = true;
    ASSERT_TRUE(d.Bitmap.SetLocation(location));
    // Pictures above the memory limit go to a file: none keeps this one in memory.
    if (location == ieFile) d.Bitmap.SetMemoryLimit(0);
    d.Bitmap.Allocate(3, 3, ie24RGB);  // an older picture, replaced whole
    Decode(file, d);
    ASSERT_EQ(d.Refusal(), nullptr) << int(location);
    EXPECT_EQ(d.Bitmap.Location(), location);
    ASSERT_EQ(d.Bitmap.Width(), w - 2);
    ASSERT_EQ(d.Bitmap.Height(), h - 2);
    // A framework bitmap holds no 16-bit channels: the same picture in 24 bits.
    ASSERT_EQ(d.Bitmap.PixelFormat(), location == ieTBitmap ? ie24RGB : ieRGB48) << int(location);
    for (int y = 0; y < h - 2; ++y)
      for (int x = 0; x < w - 2; ++x) {
        if (location == ieTBitmap)
          ASSERT_EQ(d.Bitmap.GetPixelRGB(x, y), wide.Bitmap.GetPixelAsRGB(x, y)) << x << "," << y;
        else
          for (int k = 0; k < 3; ++k)
            ASSERT_EQ(reinterpret_cast<const uint16_t*>(d.Bitmap.ScanLine(y))[x * 3 + k], ours(x, y, k))
                << int(location) << " " << x << "," << y;
      }
  }
}

}  // namespace
