// Rotation and the quantiser's nearest-entry answers against Pillow:
// rotate_oracle.py and
// quantizer_oracle.py hold the code to its own rules byte for byte; this holds
// those rules to outside programs. The table gives each case's tolerance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/core/ie_proc_rotate.h"
#include "imaging/core/ie_quantizer.h"
#include "platform/rtl/rounding.h"
#include "tests/support/test_support.h"

namespace {

std::string Script() { return std::string(QV_SOURCE_DIR) + "/tests/imaging/core/pillow_rotate_quantize.py"; }

bool HavePillow() { return qvtest::HavePython("PIL"); }

void Put16(std::vector<uint8_t>& v, int x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
void Put32(std::vector<uint8_t>& v, int32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(uint32_t(x) >> (8 * i)));
}
int Get16(const std::vector<uint8_t>& v, size_t at) { return v[at] | v[at + 1] << 8; }

enum TPicture : uint8_t { pFlat, pEdges, pSmooth };

struct TRotateCase {
  const char* what;
  int w, h;
  double angle;
  int quality;  // 1 bilinear, 2 bicubic (Pillow's BILINEAR and BICUBIC)
  TPicture picture;
  int tolerance;  // largest difference inside, three pixels clear of the source's borders
};

// Both rotate about the centre, sample at pixel centres and clip the bicubic
// overshoot, so inside they meet within 1: ours floors the bilinear sum where
// Pillow rounds, and truncates the bicubic sum, whose weights come to a hair
// under 1 (a flat 37 gives 36 at some pixels). The sizes are ones where both
// frames share the centre (ours often one pixel wider or taller, a half-pixel
// shift that no byte comparison can bridge). Over hard edges the extremes are
// 0 and 255 in both: clamped, nothing wrapped.
const TRotateCase kRotate[] = {
    {"flat bilinear 30", 17, 11, 30, 1, pFlat, 0},        {"flat bicubic -17", 14, 14, -17, 2, pFlat, 1},
    {"smooth bilinear 30", 15, 15, 30, 1, pSmooth, 1},    {"smooth bicubic 63", 15, 15, 63, 2, pSmooth, 1},
    {"smooth bicubic -25", 16, 16, -25, 2, pSmooth, 1},   {"edges bicubic 30", 14, 14, 30, 2, pEdges, 1},
    {"edges bicubic -41", 18, 18, -41, 2, pEdges, 1},     {"edges bilinear 22.5", 24, 18, 22.5, 1, pEdges, 1},
};

uint8_t Pixel(TPicture p, int x, int y, int c) {
  switch (p) {
    case pFlat: return uint8_t(c == 0 ? 201 : c == 1 ? 37 : 118);
    case pEdges: return ((x / 3 + y / 3 + (c == 1)) & 1) ? 255 : 0;
    case pSmooth: return uint8_t(40 + 6 * x + 4 * y + 30 * c);
  }
  return 0;
}

std::unique_ptr<TIEBitmap> Picture(const TRotateCase& c) {
  auto b = std::make_unique<TIEBitmap>(c.w, c.h, ie24RGB);
  for (int y = 0; y < c.h; ++y)
    for (int x = 0; x < c.w; ++x)
      b->SetPixelRGB(x, y, MakeRGB(Pixel(c.picture, x, y, 0), Pixel(c.picture, x, y, 1), Pixel(c.picture, x, y, 2)));
  return b;
}

// The background a middle grey: the clamped extremes then come from the
// picture, never from the fill.
constexpr uint8_t kBack = 128;

}  // namespace

TEST(RotatePillowOracle, RotationAgreesWithPillowInsideAndStaysInRange) {
  if (!HavePillow()) GTEST_SKIP() << "Pillow is not installed";
  std::vector<uint8_t> input;
  Put32(input, int32_t(std::size(kRotate)));
  for (const TRotateCase& c : kRotate) {
    input.push_back(0);
    Put16(input, c.w);
    Put16(input, c.h);
    Put32(input, int32_t(Round(c.angle * 1000)));
    input.insert(input.end(), {uint8_t(c.quality + 1), kBack, kBack, kBack});
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x)
        for (int k = 0; k < 3; ++k) input.push_back(Pixel(c.picture, x, y, k));
  }
  std::vector<uint8_t> want;
  std::string log;
  ASSERT_EQ(qvtest::RunOracleScript(Script(), input, want, &log), 0) << log;
  size_t at = 0;
  for (const TRotateCase& c : kRotate) {
    SCOPED_TRACE(c.what);
    auto b = Picture(c);
    RotateRGBAntialiased(*b, uint32_t(kBack) * 0x010101u, c.quality, nullptr, nullptr, c.angle);
    ASSERT_LE(at + 4, want.size());
    const int tw = Get16(want, at), th = Get16(want, at + 2);
    at += 4;
    ASSERT_LE(at + size_t(tw) * th * 3, want.size());
    const size_t theirs = at;
    at += size_t(tw) * th * 3;
    // Ours keeps a frame of background around the turned box, so the two are
    // matched about their centres; only pixels whose whole neighbourhood lies
    // inside the source in both are compared.
    const int dx = b->Width() - tw, dy = b->Height() - th;
    ASSERT_EQ(dx % 2, 0) << b->Width() << " vs " << tw;
    ASSERT_EQ(dy % 2, 0) << b->Height() << " vs " << th;
    const double rad = c.angle * 3.14159265358979323846 / 180;
    const double cs = std::cos(rad), sn = std::sin(rad);
    int off = 0, lo = 255, hi = 0, theirLo = 255, theirHi = 0, compared = 0;
    for (int y = 0; y < th; ++y)
      for (int x = 0; x < tw; ++x) {
        // Where the pixel centre comes from in the source, as Pillow maps it.
        const double u = x + 0.5 - tw / 2.0, v = y + 0.5 - th / 2.0;
        const double sx = cs * u - sn * v + c.w / 2.0, sy = sn * u + cs * v + c.h / 2.0;
        const bool inside = sx >= 3 && sy >= 3 && sx <= c.w - 3 && sy <= c.h - 3;
        const TRGB o = b->GetPixelRGB(x + dx / 2, y + dy / 2);
        for (int k = 0; k < 3; ++k) {
          const int ours = k == 0 ? o.r : k == 1 ? o.g : o.b, them = want[theirs + (size_t(y) * tw + x) * 3 + k];
          if (!inside) continue;
          ++compared;
          off = std::max(off, std::abs(ours - them));
          lo = std::min(lo, ours), hi = std::max(hi, ours);
          theirLo = std::min(theirLo, them), theirHi = std::max(theirHi, them);
        }
      }
    ASSERT_GT(compared, 30);
    EXPECT_LE(off, c.tolerance);
    if (c.picture == pEdges) {
      // The overshoot clipped, as Pillow clips it: the extremes are 0 and 255, never wrapped.
      EXPECT_EQ(lo, 0);
      EXPECT_EQ(hi, 255);
      EXPECT_EQ(theirLo, 0);
      EXPECT_EQ(theirHi, 255);
    }
  }
}

namespace {

// Ten colours far apart: the picture holds them all, so the quantiser hands
// them out as its palette and answers other colours by the nearest entry.
const TRGB kEntries[] = {MakeRGB(0, 0, 0),     MakeRGB(255, 255, 255), MakeRGB(230, 20, 30),  MakeRGB(20, 200, 40),
                         MakeRGB(30, 40, 220), MakeRGB(240, 220, 30),  MakeRGB(200, 40, 210), MakeRGB(30, 210, 220),
                         MakeRGB(128, 128, 128), MakeRGB(120, 60, 10)};

int L1(TRGB a, TRGB b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b); }

}  // namespace

// Colours absent from the palette: near an entry (within 24 a channel) ours and
// Pillow's quantize(palette=..., dither off) pick the same entry. Anywhere in the
// cube ours measures by the sum of channel distances and Pillow by the squared
// distance through its colour cache, so there about one in ten picks differ
// (357 of 400 agree); ours is never the farther by the sum.
TEST(QuantizerPillowOracle, AbsentColoursTakeTheNearestEntryAsPillowMapsThem) {
  if (!HavePillow()) GTEST_SKIP() << "Pillow is not installed";
  const int n = int(std::size(kEntries));
  TIEBitmap pic(n * 3, 4, ie24RGB);
  for (int y = 0; y < pic.Height(); ++y)
    for (int x = 0; x < pic.Width(); ++x) pic.SetPixelRGB(x, y, kEntries[(x + y) % n]);
  std::vector<TRGB> palette(16, MakeRGB(1, 2, 3));
  TIEQuantizer q(pic, 16, palette.data());
  std::vector<TRGB> near, anywhere;
  uint32_t seed = 77;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u, int(seed >> 24); };
  for (const TRGB& e : kEntries)
    for (int i = 0; i < 12; ++i) {
      const auto shift = [&](uint8_t v) { return uint8_t(std::clamp(v + next() % 49 - 24, 0, 255)); };
      near.push_back(MakeRGB(shift(e.r), shift(e.g), shift(e.b)));
    }
  for (int i = 0; i < 400; ++i) anywhere.push_back(MakeRGB(uint8_t(next()), uint8_t(next()), uint8_t(next())));
  std::vector<uint8_t> input;
  Put32(input, 2);
  for (const auto* probes : {&near, &anywhere}) {
    input.push_back(1);
    Put16(input, n);
    for (int i = 0; i < n; ++i) input.insert(input.end(), {palette[i].r, palette[i].g, palette[i].b});
    Put16(input, int(probes->size()));
    for (const TRGB& p : *probes) input.insert(input.end(), {p.r, p.g, p.b});
  }
  std::vector<uint8_t> want;
  std::string log;
  ASSERT_EQ(qvtest::RunOracleScript(Script(), input, want, &log), 0) << log;
  ASSERT_EQ(want.size(), near.size() + anywhere.size());
  // The palette is the picture's colours, each once.
  for (const TRGB& e : kEntries) EXPECT_NE(std::find(palette.begin(), palette.begin() + n, e), palette.begin() + n);
  size_t at = 0;
  for (const auto* probes : {&near, &anywhere})
    for (const TRGB& p : *probes) {
      const int ours = q.GetIndex(p);
      ASSERT_GE(ours, 0);
      ASSERT_LT(ours, n);
      const int theirs = want[at++] < n ? want[at - 1] : 0;  // Pillow's padding repeats entry 0
      if (probes == &near) {
        EXPECT_EQ(ours, theirs) << int(p.r) << "," << int(p.g) << "," << int(p.b);
      } else {
        EXPECT_LE(L1(p, palette[ours]), L1(p, palette[theirs]));
      }
    }
}
