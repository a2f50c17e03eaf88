// Objects composed through the work bitmap against compose_oracle.py, which
// applies the blend modes' formulas and the soft shadow's rules with numpy:
// every blend mode of an opaque box over a gradient, and shadows with their
// offsets, margins and intensities, within one level.
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "imaging/core/ie_startup.h"
#include "support/test_support.h"
#include "platform/ui/picture_file.h"
#include "vect_test_support.h"

std::string VectTestOutput(const std::string& name);

namespace {

// Bitmap rows hold blue, green, red, so each pixel's bytes are reversed into the RGB order of a
// binary P6 file, three bytes per pixel.
void WritePpm(TBitmap& b, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << b.GetWidth() << ' ' << b.GetHeight() << "\n255\n";
  for (int y = 0; y < b.GetHeight(); ++y) {
    const auto* row = static_cast<const uint8_t*>(b.ScanLine(y));
    for (int x = 0; x < b.GetWidth(); ++x) out.put(char(row[3 * x + 2])).put(char(row[3 * x + 1])).put(char(row[3 * x]));
  }
}

// Each output line is a file name and its largest difference; a failed run fails the expectation
// but still parses what came out, and a short map then fails the size checks in the tests.
std::map<std::string, int> RunOracle(const std::string& folder) {
  std::string out;
  EXPECT_EQ(qvtest::RunCommand(std::string("/usr/bin/python3 ") + QV_SOURCE_DIR + "/tests/imaging/extras/vector/compose_oracle.py " +
                                   folder,
                               &out),
            0)
      << out;
  std::map<std::string, int> answer;
  std::istringstream lines(out);
  std::string name;
  int diff;
  while (lines >> name >> diff) answer[name] = diff;
  return answer;
}

std::unique_ptr<TBitmap> Gradient(int w, int h) {
  auto b = WhiteDib(w, h);
  for (int y = 0; y < h; ++y) {
    auto* row = static_cast<uint8_t*>(b->ScanLine(y));
    for (int x = 0; x < w; ++x) {
      // Values wrap in the byte: byte 2 at x = 8 is 7 * 8 + 200 = 256, stored as 0.
      row[3 * x] = uint8_t((x + y) * 5);
      row[3 * x + 1] = uint8_t(y * 13 + 7);
      row[3 * x + 2] = uint8_t(x * 7 + 200);
    }
  }
  return b;
}

TEST_F(VectTest, ComposeOracleEveryBlendModeMixesAsItsFormula) {
  if (!qvtest::HavePython("numpy"))
    GTEST_SKIP() << "python3-numpy is not installed";
  // The interpolation mode's table as the library's start-up fills it
  // (round(64 - 64 cos(i pi / 255))), given back as it was afterwards.
  uint8_t kept[256];
  std::memcpy(kept, InterpolationTable, sizeof kept);
  // The end points of the table: i = 0 gives 0, i = 128 gives 64, and i = 255 gives 128.
  for (int i = 0; i < 256; ++i) InterpolationTable[i] = uint8_t(std::lround(64 - 64 * std::cos(i * M_PI / 255)));
  // The destructor puts the saved table back even when an assertion leaves the test early, so
  // later tests see the table unchanged.
  struct Restore {
    uint8_t* saved;
    ~Restore() { std::memcpy(InterpolationTable, saved, 256); }
  } restore{kept};
  qvtest::TempDir dir;
  const int w = 64, h = 48;
  auto dest = Gradient(w, h);
  WritePpm(*dest, dir.File("dest.ppm"));
  auto box = Obj(ievkBox, 8, 6, 55, 41);
  box->BrushStyle = bsSolid;
  box->BrushColor = 0x1E5AC8;  // red 200, green 90, blue 30
  box->PenStyle = psClear;
  const int id = Add(*box);
  for (int mode = 0; mode < 44; ++mode) {
    vect->GetObjectRec(id)->BlendMode = uint8_t(mode);
    // Each mode draws on a fresh gradient, so no mode is mixed over another's result.
    auto b = Gradient(w, h);
    vect->DrawObjectsToBitmap(true, *b, nullptr, -1, id, true);
    WritePpm(*b, dir.File("blend_" + std::to_string(mode) + ".ppm"));
  }
  // The oracle rebuilds the box from these corners and the colour red 200, green 90, blue 30.
  std::ofstream(dir.File("params.txt")) << "blend 8 6 55 41 200 90 30\n";
  const std::map<std::string, int> answer = RunOracle(dir.Path().string());
  // One answer per mode shows the script read every blend file.
  ASSERT_EQ(answer.size(), 44u);
  for (int mode = 0; mode < 44; ++mode) EXPECT_LE(answer.at("blend_" + std::to_string(mode)), 1) << "mode " << mode;
}

TEST_F(VectTest, ComposeOracleSoftShadowsFollowTheirOffsetsAndMargins) {
  if (!qvtest::HavePython("numpy"))
    GTEST_SKIP() << "python3-numpy is not installed";
  // Unsmoothed, the box's alpha is 255 on every pixel of it and 0 around.
  vect->SetObjAntialias(false);
  qvtest::TempDir dir;
  struct Case {
    std::string name;
    int dx, dy;
    double radius;
    int intensity;
    uint8_t r, g, b;
  } cases[] = {{"red", 4, 3, 2.0, 100, 255, 0, 0}, {"blue", -3, 5, 1.5, 50, 0, 0, 255}, {"wide", 0, -6, 4.0, 80, 90, 60, 30}};
  std::ostringstream params;
  for (const Case& c : cases) {
    vect->RemoveAllObjects();
    auto box = Obj(ievkBox, 20, 18, 39, 33);
    box->BrushStyle = bsSolid;
    box->BrushColor = 0x008000;
    box->PenColor = 0x008000;  // a one-pixel outline of the fill's colour: every pixel of the box
    box->SoftShadow.Enabled = true;
    box->SoftShadow.OffsetX = c.dx;
    box->SoftShadow.OffsetY = c.dy;
    box->SoftShadow.Radius = c.radius;
    box->SoftShadow.Intensity = c.intensity;
    box->SoftShadow.ShadowR = c.r;
    box->SoftShadow.ShadowG = c.g;
    box->SoftShadow.ShadowB = c.b;
    const int id = Add(*box);
    auto b = WhiteDib(72, 64);
    vect->DrawObjectsToBitmap(true, *b, nullptr, -1, id, true);
    WritePpm(*b, dir.File("shadow_" + c.name + ".ppm"));
    // Also kept as a picture for a person to look at.
    SavePicturePng(b.get(), VectTestOutput("vector_shadow_" + c.name + ".png"));
    // Fields in order: canvas 72 x 64, box corners, offset, radius, intensity, box colour 0 128 0
    // for 0x008000, then the shadow colour, with the uint8_t channels widened so they print as
    // numbers.
    params << "shadow " << c.name << " 72 64 20 18 39 33 " << c.dx << ' ' << c.dy << ' ' << c.radius << ' '
           << c.intensity << " 0 128 0 " << int(c.r) << ' ' << int(c.g) << ' ' << int(c.b) << '\n';
  }
  std::ofstream(dir.File("params.txt")) << params.str();
  const std::map<std::string, int> answer = RunOracle(dir.Path().string());
  ASSERT_EQ(answer.size(), std::size(cases));
  for (const Case& c : cases) EXPECT_LE(answer.at("shadow_" + c.name), 1) << c.name;
}

}  // namespace
