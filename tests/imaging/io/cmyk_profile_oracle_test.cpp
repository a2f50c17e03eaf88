// A CMYK JPEG made by Pillow reads as Pillow's ImageCms shows it through the
// program's built-in CMYK profile (inflated here by zlib itself) towards sRGB.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_icc.h"
#include "imaging/io/image_lib_io.h"
#include "io_test_support.h"
#include "test_support.h"
#include "tests/imaging/cmyk_formulas.h"

namespace {

TEST(CMYKProfileOracle, APillowCMYKJpegReadsAsImageCmsShowsIt) {
  if (qvtest::RunCommand("/usr/bin/python3 -c 'from PIL import ImageCms' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "Pillow with ImageCms is not available";
  qvtest::EnsureImageIO();
  qvtest::FilterSlotsScope slots;
  RegisterFormatFilters();
  RegisterSpecialFormats();
  qvtest::TempDir dir;
  const std::vector<uint8_t> profile = qvtest::BuiltinCMYKProfile();
  ASSERT_FALSE(profile.empty());
  qvtest::WriteFileBytes(dir.File("builtin.icc"), profile);
  // Inks in steps over the four channels, saved at the best quality so that
  // the codec changes them little; Pillow then reads them back and converts.
  const std::string script = R"(
import sys
from PIL import Image, ImageCms
w, h = 24, 16
img = Image.new("CMYK", (w, h))
img.putdata([((x * 11) % 256, (y * 17) % 256, ((x + y) * 7) % 256, ((x * y) * 3) % 200) for y in range(h) for x in range(w)])
img.save(sys.argv[1] + "/inks.jpg", quality=100, subsampling=0)
back = Image.open(sys.argv[1] + "/inks.jpg")
rgb = ImageCms.profileToProfile(back, sys.argv[1] + "/builtin.icc", ImageCms.createProfile("sRGB"), outputMode="RGB")
open(sys.argv[1] + "/want.rgb", "wb").write(rgb.tobytes())
)";
  qvtest::WriteFileBytes(dir.File("make.py"), std::vector<uint8_t>(script.begin(), script.end()));
  std::string log;
  ASSERT_EQ(qvtest::RunCommand("/usr/bin/python3 " + dir.File("make.py") + " " + dir.Path().string() + " 2>&1", &log), 0)
      << log;
  const std::vector<uint8_t> want = qvtest::ReadFileBytes(dir.File("want.rgb"));
  ASSERT_EQ(want.size(), size_t(24 * 16 * 3));
  TIEBitmap bitmap;
  auto io = TImageLibIO::CreateForBitmap(&bitmap);
  io->LoadFile(dir.File("inks.jpg"));
  ASSERT_FALSE(io->Aborting());
  ASSERT_EQ(bitmap.Width(), 24);
  // ImageCms converts 8-bit samples through the engine's precalculated
  // tables, we convert 16-bit records: where red falls steeply (strong cyan)
  // a few pixels land some levels apart. On average they agree within half a
  // level; the floating-point oracle (transicc) holds every ink within 1.
  int worst = 0, off = 0;
  double total = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 24; ++x) {
      const TRGB p = bitmap.GetPixelAsRGB(x, y);
      const uint8_t* q = &want[(size_t(y) * 24 + size_t(x)) * 3];
      const int d = std::max({std::abs(p.r - q[0]), std::abs(p.g - q[1]), std::abs(p.b - q[2])});
      total += std::abs(p.r - q[0]) + std::abs(p.g - q[1]) + std::abs(p.b - q[2]);
      worst = std::max(worst, d);
      off += d > 2;
    }
  EXPECT_LE(worst, 16);
  EXPECT_LE(off, 24 * 16 / 20);
  EXPECT_LT(total / (24 * 16 * 3), 0.5);
}

}  // namespace
