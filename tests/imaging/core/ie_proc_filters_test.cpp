// The area sharpener against a numpy account of its rule, its edge cases, and
// the 3x3 grey kernel filter with its presets.
#include "imaging/core/ie_proc_filters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/rtl/filer.h"
#include "platform/rtl/streams.h"
#include "tests/support/test_support.h"

namespace {

// Fills a w x h bitmap from a linear congruential sequence, one step per byte, so the same seed
// rebuilds the same picture; the oracle test relies on that to build its input and its subject
// separately. Only ie24RGB counts as three bytes a pixel; any other format is filled one byte a
// pixel.
std::unique_ptr<TIEBitmap> Noise(int w, int h, uint32_t seed, TIEBitmapFormat f = ie24RGB) {
  auto b = std::make_unique<TIEBitmap>(w, h, f);
  const int bytes = f == ie24RGB ? 3 : 1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w * bytes; ++x) {
      // About one byte in four (top four bits below 4) takes bits 20..27 of the state as hard
      // noise. The rest follow the ramp x*9+y*5 cut to a byte. Because x counts bytes, the three
      // channels of a pixel differ.
      seed = seed * 1664525u + 1013904223u;
      // Smooth ramps with some hard noise, so means and clamping both matter.
      b->ScanLine(y)[x] = uint8_t((seed >> 28) < 4 ? (seed >> 20) : (x * 9 + y * 5));
    }
  return b;
}

// Row bytes up to the last pixel, row after row, so row padding never enters a comparison.
std::vector<uint8_t> Pixels(TIEBitmap& b) {
  std::vector<uint8_t> out;
  const int n = b.Width() * (b.PixelFormat() == ie24RGB ? 3 : 1);
  for (int y = 0; y < b.Height(); ++y) out.insert(out.end(), b.ScanLine(y), b.ScanLine(y) + n);
  return out;
}

// Appends x as four little-endian bytes, two's complement for negatives: -8 goes out as F8 FF FF
// FF.
void Put32(std::vector<uint8_t>& v, int32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(uint32_t(x) >> (8 * i)));
}

TEST(SharpenAreaOracle, MatchesNumpyOnIconSizesAndPartialRectangles) {
  if (!qvtest::HavePython("numpy"))
    GTEST_SKIP() << "numpy is not available";
  struct Case {
    int w, h, size, amount, x1, y1, x2, y2;
  };
  // Each case is width, height, box size, amount, then the rectangle. {20, 6, ..., 99, 99} reaches
  // past the image, {12, 10, 5, -8, ...} has a negative amount and a partial rectangle, and the
  // 1-wide, 1-tall and 2 x 2 cases cover thin pictures.
  const Case cases[] = {
      {48, 48, 4, 12, 0, 0, 48, 48}, {32, 32, 4, 30, 0, 0, 32, 32}, {16, 16, 4, 48, 0, 0, 16, 16},
      {16, 16, 4, 10, 0, 0, 16, 16}, {9, 7, 3, 25, 0, 0, 9, 7},     {12, 10, 5, -8, 2, 3, 9, 8},
      {20, 6, 4, 20, 0, 0, 99, 99},  {1, 9, 4, 20, 0, 0, 1, 9},     {9, 1, 4, 20, 0, 0, 9, 1},
      {2, 2, 4, 40, 0, 0, 2, 2},
  };
  // The script's input is the case count, then per case its eight int32 fields followed by the
  // picture's row bytes.
  std::vector<uint8_t> input;
  Put32(input, int32_t(std::size(cases)));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    for (int v : {c.w, c.h, c.size, c.amount, c.x1, c.y1, c.x2, c.y2}) Put32(input, v);
    auto b = Noise(c.w, c.h, uint32_t(i + 1));
    const auto px = Pixels(*b);
    input.insert(input.end(), px.begin(), px.end());
  }
  std::vector<uint8_t> want;
  std::string log;
  // The script must exit 0. Its output is the expected pixels of all cases back to back, and its
  // log is shown on failure.
  ASSERT_EQ(qvtest::RunOracleScript(std::string(QV_SOURCE_DIR) + "/tests/imaging/core/sharpen_oracle.py", input, want, &log), 0) << log;
  size_t pos = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    auto b = Noise(c.w, c.h, uint32_t(i + 1));
    // The rectangle goes in as x1, y1 and, after the two null callbacks, size and amount, with y2
    // before x2.
    SharpenArea(*b, c.x1, c.y1, nullptr, nullptr, c.size, c.amount, c.y2, c.x2);
    const auto got = Pixels(*b);
    // Guards the slice below against an output shorter than the cases need.
    ASSERT_LE(pos + got.size(), want.size());
    EXPECT_EQ(got, std::vector<uint8_t>(want.begin() + int64_t(pos), want.begin() + int64_t(pos + got.size())))
        << "case " << i;
    pos += got.size();
  }
}

TEST(SharpenArea, AmountZeroThinImagesAndOtherFormatsStayUnchanged) {
  struct Case {
    int w, h, amount;
    TIEBitmapFormat format;
  } cases[] = {{8, 8, 0, ie24RGB}, {7, 1, 40, ie24RGB}, {1, 7, 40, ie24RGB}, {8, 8, 40, ie8g}};
  for (const Case& c : cases) {
    auto b = Noise(c.w, c.h, 7, c.format);
    const auto before = Pixels(*b);
    // Whole-image rectangle, again with height before width.
    SharpenArea(*b, 0, 0, nullptr, nullptr, 4, c.amount, c.h, c.w);
    EXPECT_EQ(Pixels(*b), before) << c.w << "x" << c.h << " amount " << c.amount;
  }
}

TEST(SharpenArea, AmountTenGivesTwicePMinusMeanAndProgressStaysBelowHundred) {
  // A dark dot in a flat field: the dot's box is all 100, so 2*20 - 100 < 0.
  TIEBitmap b(5, 5, ie24RGB);
  // 0x64 is 100 in each channel.
  b.Fill(0x646464);
  b.SetPixelRGB(2, 2, MakeRGB(20, 20, 20));
  std::vector<int> percents;
  // Box size 4, amount 10; every percent the progress callback reports is kept.
  SharpenArea(b, 0, 0, nullptr, [&](TObject*, int p) { percents.push_back(p); }, 4, 10, 5, 5);
  EXPECT_EQ(b.GetPixelRGB(2, 2), MakeRGB(0, 0, 0));
  // (2,0): columns 0..3 of rows 1 and 2 hold the dot: mean (7*100+20)/8 = 90.
  EXPECT_EQ(b.GetPixelRGB(2, 0).r, 2 * 100 - 90);
  // Five reports for this five-row picture, the last one still below 100.
  ASSERT_EQ(percents.size(), 5u);
  EXPECT_EQ(percents.back(), 90);  // trunc(5 * 100 / 5.5)
}

TEST(Kernel3x3Gray, PresetsEdgesOnFlatGreyAndArgumentOrder) {
  // Presets must be set up before their count, names or kernels are read.
  InitFilterPresets();
  // Nine presets, indices 0 to 8; index 9 is past the end and names nothing.
  ASSERT_EQ(FilterPresetCount(), 9);
  EXPECT_EQ(GetFilterPresetName(2), "Edges");
  EXPECT_EQ(GetFilterPresetName(8), "Low Pass 2");
  EXPECT_EQ(GetFilterPresetName(9), "");

  TIEBitmap flat(6, 5, ie8g);
  flat.Fill(120);
  // Rectangle (x1, y2, x2, y1) = (0, 5, 6, 0) covers the whole 6 x 5 picture, and every pixel of
  // the flat grey comes out 0.
  ApplyKernel3x3Gray(flat, GetFilterPreset(2), 0, 5, 6, 0);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) ASSERT_EQ(flat.GetPixel8(x, y), 0);

  auto noise = Noise(6, 5, 3, ie8g);
  const auto before = Pixels(*noise);
  // Preset 0 on the whole picture leaves the noise byte for byte as it was.
  ApplyKernel3x3Gray(*noise, GetFilterPreset(0), 0, 5, 6, 0);
  EXPECT_EQ(Pixels(*noise), before);

  // (x1, y2, x2, y1) = (1, 3, 4, 2): only row 2, columns 1..3 change.
  TIEBitmap step(6, 5, ie8g);
  step.Fill(10);
  ApplyKernel3x3Gray(step, GetFilterPreset(2), 1, 3, 4, 2);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x)
      ASSERT_EQ(step.GetPixel8(x, y), (y == 2 && x >= 1 && x <= 3) ? 0 : 10) << x << "," << y;

  // Emboss on a falling step sums to -3 * 200: taken absolute, then capped.
  TIEBitmap edge(3, 1, ie8g);
  edge.SetPixel8(0, 0, 200);
  edge.SetPixel8(1, 0, 0);
  edge.SetPixel8(2, 0, 0);
  // (1, 1, 2, 0) takes the middle pixel only, whose neighbours on the row are 200 and 0.
  ApplyKernel3x3Gray(edge, GetFilterPreset(3), 1, 1, 2, 0);
  EXPECT_EQ(edge.GetPixel8(1, 0), 255);  // |-600| capped
}

TEST(IPDialogParams, DefaultsAndAnFFTAreaChangeEmptiesTheCache) {
  TIPDialogParams p;
  EXPECT_EQ(p.FFTLeft(), -1);
  EXPECT_EQ(p.FFTBottom(), -1);
  EXPECT_EQ(p.UserFilterValues[1][1], 1);
  EXPECT_EQ(p.UserFilterValues[0][0], 0);
  EXPECT_EQ(p.EqualizationEqUp, (TRGB{255, 255, 255}));
  EXPECT_EQ(p.EqualizationEqDown, (TRGB{0, 0, 0}));
  EXPECT_EQ(p.BumpmapWidth, 150);
  EXPECT_DOUBLE_EQ(p.LensRef, 1.7);
  EXPECT_DOUBLE_EQ(p.GammaCorrectionValue, 1.0);
  EXPECT_EQ(p.SharpenSize, 4);
  EXPECT_TRUE(p.FFTGrayscale);
  EXPECT_EQ(p.Cache.Size(), 0);

  const uint8_t rendered[4] = {1, 2, 3, 4};
  using TSetter = void (TIPDialogParams::*)(int32_t);
  for (TSetter set : {&TIPDialogParams::SetFFTLeft, &TIPDialogParams::SetFFTTop, &TIPDialogParams::SetFFTRight,
                      &TIPDialogParams::SetFFTBottom}) {
    // The cache is refilled before each setter, so each setter on its own must empty it.
    p.Cache.WriteBuffer(rendered, 4);
    (p.*set)(7);
    EXPECT_EQ(p.Cache.Size(), 0);
  }
  EXPECT_EQ(p.FFTLeft(), 7);
  EXPECT_EQ(p.FFTTop(), 7);
  EXPECT_EQ(p.FFTRight(), 7);
  EXPECT_EQ(p.FFTBottom(), 7);

  p.SharpenSize = 9;
  p.Cache.WriteBuffer(rendered, 4);
  // Reset brings back SharpenSize 4 and the -1 FFT area, and also empties the cache.
  p.Reset();
  EXPECT_EQ(p.SharpenSize, 4);
  EXPECT_EQ(p.FFTRight(), -1);
  EXPECT_EQ(p.Cache.Size(), 0);
}

// The dialog's 54 keys, as the dialog names them, in its order.
const std::vector<std::string> kDialogKeys = {
    "CONTRAST_CONTRAST", "CONTRAST_BRIGHTNESS", "HSV_H", "HSV_S", "HSV_V", "HSL_H", "HSL_S", "HSL_L", "RGB_R",
    "RGB_G", "RGB_B", "USERFILTER_VALUES00", "USERFILTER_VALUES01", "USERFILTER_VALUES02", "USERFILTER_VALUES10",
    "USERFILTER_VALUES11", "USERFILTER_VALUES12", "USERFILTER_VALUES20", "USERFILTER_VALUES21",
    "USERFILTER_VALUES22", "USERFILTER_DIVISOR", "EQUALIZATION_THRESHOLDDOWN", "EQUALIZATION_THRESHOLDUP",
    "EQUALIZATION_EQDOWN", "EQUALIZATION_EQUP", "EQUALIZATION_EQUALIZEBUTTON", "BUMPMAP_LEFT", "BUMPMAP_TOP",
    "BUMPMAP_WIDTH", "BUMPMAP_HEIGHT", "BUMPMAP_COL", "BUMPMAP_SRC", "BUMPMAP_AUTO", "LENS_LEFT", "LENS_TOP",
    "LENS_WIDTH", "LENS_HEIGHT", "LENS_REF", "LENS_AUTO", "WAVE_AMPLITUDE", "WAVE_WAVELENGTH", "WAVE_PHASE",
    "WAVE_REFLECT", "MORPH_FILTER", "MORPH_WINSIZE", "ROTATE_ANGLE", "GAMMACORRECTION_VALUE", "SHARPEN_SHARPEN",
    "SHARPEN_SIZE", "FFT_LEFT", "FFT_TOP", "FFT_RIGHT", "FFT_BOTTOM", "FFT_GRAYSCALE"};

// Every value set away from its default, each to a value of its own.
void SetEveryValue(TIPDialogParams& p) {
  // Every int32 field gets its own value counting up from 100; the filter matrix then continues
  // the count as negatives.
  int32_t n = 100;
  for (int32_t* v : {&p.ContrastContrast, &p.ContrastBrightness, &p.HsvH, &p.HsvS, &p.HsvV, &p.HslH, &p.HslS,
                     &p.HslL, &p.RgbR, &p.RgbG, &p.RgbB, &p.UserFilterDivisor, &p.BumpmapLeft, &p.BumpmapTop,
                     &p.BumpmapWidth, &p.BumpmapHeight, &p.BumpmapSrc, &p.LensLeft, &p.LensTop, &p.LensWidth,
                     &p.LensHeight, &p.WaveAmplitude, &p.WaveWavelength, &p.WavePhase, &p.MorphFilter,
                     &p.MorphWinsize, &p.SharpenSharpen, &p.SharpenSize})
    *v = n++;
  p.ContrastBrightness = -70000;  // past 16 bits, negative
  for (auto& row : p.UserFilterValues)
    for (int32_t& v : row) v = -(n++);
  p.EqualizationThresholdDown = TRGB{1, 2, 3};
  p.EqualizationThresholdUp = TRGB{4, 5, 6};
  p.EqualizationEqDown = TRGB{7, 8, 9};
  p.EqualizationEqUp = TRGB{10, 11, 12};
  p.BumpmapCol = TRGB{13, 14, 255};
  p.EqualizationEqualizeButton = true;
  p.BumpmapAuto = false;
  p.LensAuto = false;
  p.WaveReflect = true;
  p.FFTGrayscale = false;
  p.LensRef = 2.25;
  p.RotateAngle = -33.3;
  p.GammaCorrectionValue = 0.1;
  // The FFT area is set through its setters; 70000 and -8 test values past 16 bits and below zero.
  p.SetFFTLeft(5);
  p.SetFFTTop(6);
  p.SetFFTRight(70000);
  p.SetFFTBottom(-8);
}

TEST(IPDialogParams, EveryKeyIsWrittenAndReadBackInTheDialogsOrder) {
  // Keys() must match the dialog's 54 names in the same order.
  EXPECT_EQ(TIPDialogParams::Keys(), kDialogKeys);
  ASSERT_EQ(kDialogKeys.size(), 54u);
  TIPDialogParams p;
  SetEveryValue(p);
  TMemoryStream s;
  TWriter(&s).WriteProperties(&p);
  // The stream names each key once, in order.
  s.SetPosition(0);
  {
    // Walks the stream as name then value, skipping each value, until the end-of-list marker.
    TReader r(&s);
    std::vector<std::string> names;
    while (!r.EndOfList()) {
      names.push_back(r.ReadStr());
      r.SkipValue();
    }
    EXPECT_EQ(names, kDialogKeys);
  }
  TIPDialogParams back;
  const uint8_t rendered[4] = {1, 2, 3, 4};
  // The cache holds bytes before the read, so finding it empty afterwards shows that reading set
  // the FFT area.
  back.Cache.WriteBuffer(rendered, 4);
  s.SetPosition(0);
  TReader(&s).ReadProperties(&back);
  EXPECT_EQ(back.Cache.Size(), 0);  // a new FFT area: the old rendering is gone
  // Writing the read-back object again must give the same bytes, so every value, doubles included,
  // survives the round trip exactly.
  TMemoryStream again;
  TWriter(&again).WriteProperties(&back);
  ASSERT_EQ(again.Size(), s.Size());
  EXPECT_EQ(std::memcmp(again.Memory(), s.Memory(), size_t(s.Size())), 0);
  EXPECT_EQ(back.ContrastBrightness, -70000);
  EXPECT_EQ(back.UserFilterValues[2][1], p.UserFilterValues[2][1]);
  EXPECT_EQ(back.BumpmapCol, (TRGB{13, 14, 255}));
  EXPECT_EQ(back.EqualizationThresholdUp, (TRGB{4, 5, 6}));
  EXPECT_TRUE(back.WaveReflect);
  EXPECT_FALSE(back.FFTGrayscale);
  EXPECT_EQ(back.RotateAngle, -33.3);
  EXPECT_EQ(back.GammaCorrectionValue, 0.1);
  EXPECT_EQ(back.FFTRight(), 70000);
  EXPECT_EQ(back.FFTBottom(), -8);
  // Defaults written and read back stay the defaults.
  TIPDialogParams fresh, freshBack;
  // freshBack starts with every value changed, so reading a stream of defaults must set each
  // default back over it.
  SetEveryValue(freshBack);
  TMemoryStream d;
  TWriter(&d).WriteProperties(&fresh);
  d.SetPosition(0);
  TReader(&d).ReadProperties(&freshBack);
  EXPECT_EQ(freshBack.LensRef, 1.7);
  EXPECT_EQ(freshBack.FFTLeft(), -1);
  EXPECT_EQ(freshBack.UserFilterValues[1][1], 1);
  EXPECT_EQ(freshBack.BumpmapCol, (TRGB{255, 255, 255}));
  EXPECT_TRUE(freshBack.BumpmapAuto);
}

}  // namespace
