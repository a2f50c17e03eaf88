// HD Photo through the imaging-component stand-in: files that libjxr's own
// tools write (JxrEncApp) read to their sources' pixels, what we write decodes
// in JxrDecApp to our pixels, and damaged files are refused before the codec
// sees them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_pixel_convert.h"
#include "imaging/io/format_detect.h"
#include "imaging/io/io_params.h"
#include "imaging/special/wic/wic_codec.h"
#include "platform/rtl/streams.h"
#include "platform/win/ole.h"
#include "tests/imaging/io/io_test_support.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int kW = 37, kH = 21;  // odd sizes: partial macroblocks both ways

uint32_t Mix(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  return x ^ (x >> 16);
}

// Smooth colour with a little texture, the kind of picture a lossy coder
// keeps well.
uint8_t Smooth(int x, int y, int c) {
  return uint8_t(40 + 3 * x + 5 * y + 30 * c + int(Mix(uint32_t(x * 131 + y * 7 + c)) % 5));
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

void Put16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}

Bytes Pnm(int type, int maxval, const Bytes& samples) {
  const std::string h = "P" + std::to_string(type) + "\n" + std::to_string(kW) + " " + std::to_string(kH) + "\n" +
                        std::to_string(maxval) + "\n";
  Bytes b(h.begin(), h.end());
  b.insert(b.end(), samples.begin(), samples.end());
  return b;
}

// A 24-bit BMP of rows given top first (the file stores them bottom up).
Bytes Bmp24(const Bytes& bgrTopDown) {
  const int row = (kW * 3 + 3) & ~3;
  Bytes b(54 + size_t(row) * kH, 0);
  auto put32 = [&b](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
  };
  b[0] = 'B', b[1] = 'M';
  put32(2, uint32_t(b.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, kW);
  put32(22, kH);
  b[26] = 1, b[28] = 24;
  for (int y = 0; y < kH; ++y)
    std::memcpy(&b[54 + size_t(kH - 1 - y) * row], &bgrTopDown[size_t(y) * kW * 3], size_t(kW) * 3);
  return b;
}

// An uncompressed 1-bit TIFF, 0 = black, rows top first.
Bytes Tiff1(const Bytes& packed) {
  struct E {
    uint16_t tag, type;
    uint32_t count, value;
  };
  const int rowBytes = (kW + 7) / 8;
  const E entries[] = {{256, 3, 1, kW}, {257, 3, 1, kH}, {258, 3, 1, 1}, {259, 3, 1, 1}, {262, 3, 1, 1},
                       {273, 4, 1, 0},  {277, 3, 1, 1},  {278, 3, 1, kH}, {279, 4, 1, uint32_t(rowBytes * kH)}};
  const uint32_t n = std::size(entries), dataAt = 8 + 2 + 12 * n + 4;
  Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0, uint8_t(n), 0};
  for (E e : entries) {
    if (e.tag == 273) e.value = dataAt;
    const uint8_t raw[12] = {uint8_t(e.tag), uint8_t(e.tag >> 8), uint8_t(e.type), 0, uint8_t(e.count), 0, 0, 0,
                             uint8_t(e.value), uint8_t(e.value >> 8), uint8_t(e.value >> 16), uint8_t(e.value >> 24)};
    b.insert(b.end(), raw, raw + 12);
  }
  b.insert(b.end(), 4, 0);
  b.insert(b.end(), packed.begin(), packed.end());
  return b;
}

// libjxr's tools read and write the samples of 16-bit PNM files low byte
// first (the format says high byte first); the oracle's files are taken as
// the tools take them.
uint16_t Sample16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// The samples of a PNM that JxrDecApp wrote.
Bytes PnmSamples(const Bytes& file, int& maxval) {
  size_t at = 2;
  int fields[3] = {};
  for (int& f : fields) {
    while (at < file.size() && std::isspace(file[at])) ++at;
    while (at < file.size() && std::isdigit(file[at])) f = f * 10 + (file[at++] - '0');
  }
  maxval = fields[2];
  return Bytes(file.begin() + std::ptrdiff_t(at + 1), file.end());
}

// A progress record with an abort flag of its own.
struct Progress {
  Progress() { rec.AbortFlag = &flag; }
  std::atomic<bool> flag{false};
  TProgressRecord rec;
};

struct Loaded {
  TIEBitmap bitmap;
  Progress p;
  TProgressRecord& progress = p.rec;
  TIOParamsVals params{nullptr};
};

void Load(const Bytes& file, Loaded& l, bool native, bool paramsOnly = false) {
  TMemoryStream s;
  s.WriteBuffer(file.data(), int64_t(file.size()));
  s.SetPosition(0);
  l.params.NativePixelFormat = native;
  ReadHDPhotoStream(s, paramsOnly ? nullptr : &l.bitmap, l.params, paramsOnly, l.progress);
}

// A native read into a framework-located bitmap (a view's default) that held
// an older picture, which must not stay.
void LoadIntoFrameworkBitmap(const Bytes& file, Loaded& l) {
  ASSERT_TRUE(l.bitmap.SetLocation(ieTBitmap));
  l.bitmap.Allocate(3, 3, ie24RGB);
  Load(file, l, true);
  ASSERT_FALSE(l.progress.Aborted()) << l.progress.Refusal;
  EXPECT_EQ(l.bitmap.Location(), ieTBitmap);
}

Bytes Save(TIEBitmap& bitmap, TIOParamsVals& params, TProgressRecord& progress) {
  TMemoryStream s;
  WriteHDPhotoStream(s, bitmap, params, progress);
  Bytes b(size_t(s.Size()));
  s.SetPosition(0);
  if (!b.empty()) s.ReadBuffer(b.data(), int64_t(b.size()));
  return b;
}

Bytes Row(TIEBitmap& b, int y, size_t bytes) { return Bytes(b.ScanLine(y), b.ScanLine(y) + bytes); }

class HDPhotoOracle : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    if (!qvtest::HaveProgram("JxrEncApp") || !qvtest::HaveProgram("JxrDecApp")) return;
    folder = new qvtest::TempDir();
  }
  static void TearDownTestSuite() {
    delete folder;
    folder = nullptr;
  }
  void SetUp() override {
    if (folder == nullptr) GTEST_SKIP() << "JxrEncApp and JxrDecApp are needed";
  }
  // JxrEncApp -q 1 (lossless) of a source file in the given layout.
  static Bytes Encode(const std::string& name, const Bytes& source, int format) {
    const std::string in = folder->File(name), out = folder->File(name + ".jxr");
    qvtest::WriteFileBytes(in, source);
    const std::string cmd = "JxrEncApp -i " + Quote(in) + " -o " + Quote(out) + " -q 1 -c " +
                            std::to_string(format) + " >/dev/null 2>&1";
    EXPECT_EQ(qvtest::RunCommand(cmd), 0) << cmd;
    return qvtest::ReadFileBytes(out);
  }
  // JxrDecApp's decode of our file as a PNM of the given layout.
  static Bytes Decode(const Bytes& file, int format, int& maxval) {
    const std::string in = folder->File("ours.jxr"), out = folder->File("ours.pnm");
    qvtest::WriteFileBytes(in, file);
    std::remove(out.c_str());
    const std::string cmd = "JxrDecApp -i " + Quote(in) + " -o " + Quote(out) + " -c " + std::to_string(format) +
                            " >/dev/null 2>&1";
    EXPECT_EQ(qvtest::RunCommand(cmd), 0) << cmd;
    return PnmSamples(qvtest::ReadFileBytes(out), maxval);
  }
  static qvtest::TempDir* folder;
};
qvtest::TempDir* HDPhotoOracle::folder = nullptr;

TEST_F(HDPhotoOracle, GreyFilesReadToTheirSources) {
  Bytes g8, g16;
  for (int i = 0; i < kW * kH; ++i) {
    g8.push_back(uint8_t(Mix(uint32_t(i))));
    Put16(g16, uint16_t(Mix(uint32_t(i) + 999)));
  }
  const Bytes f8 = Encode("g8.pnm", Pnm(5, 255, g8), 2), f16 = Encode("g16.pnm", Pnm(5, 65535, g16), 3);
  for (bool native : {true, false}) {
    SCOPED_TRACE(native);
    Loaded a, b;
    Load(f8, a, native);
    Load(f16, b, native);
    ASSERT_FALSE(a.progress.Aborted()) << a.progress.Refusal;
    ASSERT_FALSE(b.progress.Aborted()) << b.progress.Refusal;
    EXPECT_EQ(a.bitmap.PixelFormat(), native ? ie8g : ie24RGB);
    EXPECT_EQ(b.bitmap.PixelFormat(), native ? ie16g : ie24RGB);
    EXPECT_EQ(b.params.BitsPerSample, native ? 16 : 8);
    EXPECT_EQ(b.params.SamplesPerPixel, native ? 1 : 3);
    ASSERT_EQ(a.bitmap.Width(), kW);
    ASSERT_EQ(a.bitmap.Height(), kH);
    int wrong = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const size_t i = size_t(y) * kW + x;
        const uint16_t v16 = Sample16(&g16[2 * i]);
        if (native) {
          wrong += a.bitmap.GetPixel8(x, y) != g8[i];
          wrong += b.bitmap.GetPixel16(x, y) != v16;
        } else {
          const uint8_t* p = a.bitmap.ScanLine(y) + 3 * x;
          const uint8_t* q = b.bitmap.ScanLine(y) + 3 * x;
          wrong += p[0] != g8[i] || p[1] != g8[i] || p[2] != g8[i];
          wrong += q[0] != (v16 >> 8) || q[2] != (v16 >> 8);
        }
      }
    EXPECT_EQ(wrong, 0);
  }
  // A framework-located bitmap (a view's default) holds no 16-bit grey: the
  // native read comes in as 8-bit grey, the high bytes of the source's words.
  Loaded f;
  LoadIntoFrameworkBitmap(f16, f);
  if (HasFatalFailure()) return;
  ASSERT_EQ(f.bitmap.PixelFormat(), ie8g);
  ASSERT_EQ(f.bitmap.Width(), kW);
  int wrong = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      wrong += f.bitmap.GetPixel8(x, y) != (Sample16(&g16[2 * (size_t(y) * kW + x)]) >> 8);
  EXPECT_EQ(wrong, 0);
}

TEST_F(HDPhotoOracle, ColourFilesReadToTheirSources) {
  Bytes bgr, rgb48;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      for (int c = 0; c < 3; ++c) {
        bgr.push_back(uint8_t(Mix(uint32_t(y * 1000 + x * 3 + c))));
        Put16(rgb48, uint16_t(Mix(uint32_t(y * 1000 + x * 3 + c + 77))));
      }
  const Bytes f24 = Encode("c24.bmp", Bmp24(bgr), 0), f48 = Encode("c48.pnm", Pnm(6, 65535, rgb48), 10);
  for (bool native : {true, false}) {
    SCOPED_TRACE(native);
    Loaded a, b;
    Load(f24, a, native);
    Load(f48, b, native);
    ASSERT_FALSE(a.progress.Aborted()) << a.progress.Refusal;
    ASSERT_FALSE(b.progress.Aborted()) << b.progress.Refusal;
    EXPECT_EQ(a.bitmap.PixelFormat(), ie24RGB);
    EXPECT_EQ(b.bitmap.PixelFormat(), native ? ieRGB48 : ie24RGB);
    int wrong = 0;
    for (int y = 0; y < kH; ++y) {
      wrong += Row(a.bitmap, y, kW * 3) != Bytes(bgr.begin() + y * kW * 3, bgr.begin() + (y + 1) * kW * 3);
      for (int x = 0; x < kW; ++x) {
        const size_t i = (size_t(y) * kW + x) * 6;
        const uint16_t r = Sample16(&rgb48[i]), b16 = Sample16(&rgb48[i + 4]);
        if (native) {
          const TRGB48 p = b.bitmap.GetPixelRGB48(x, y);
          wrong += p.r != r || p.b != b16;
        } else {
          const uint8_t* p = b.bitmap.ScanLine(y) + 3 * x;
          wrong += p[2] != (r >> 8) || p[0] != (b16 >> 8);
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(HDPhotoOracle, BlackAndWhiteReadsAsOneBit) {
  const int rowBytes = (kW + 7) / 8;
  Bytes packed;
  for (int i = 0; i < rowBytes * kH; ++i) packed.push_back(uint8_t(Mix(uint32_t(i) * 3)));
  for (int y = 0; y < kH; ++y) packed[size_t(y) * rowBytes + rowBytes - 1] &= uint8_t(0xFF << (rowBytes * 8 - kW));
  const Bytes f = Encode("bw.tif", Tiff1(packed), 1);
  for (bool native : {true, false}) {
    Loaded l;
    Load(f, l, native);
    ASSERT_FALSE(l.progress.Aborted()) << l.progress.Refusal;
    ASSERT_EQ(l.bitmap.PixelFormat(), ie1g);
    int wrong = 0;
    for (int y = 0; y < kH; ++y) wrong += Row(l.bitmap, y, rowBytes) != Bytes(&packed[size_t(y) * rowBytes], &packed[size_t(y + 1) * rowBytes]);
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(HDPhotoOracle, WhatWeWriteDecodesInTheirDecoder) {
  struct Case {
    TIEBitmapFormat format;
    int decodeAs;  // JxrDecApp layout
    int channels;
  };
  for (const Case c : {Case{ie24RGB, 9, 3}, Case{ie8g, 2, 1}, Case{ieRGB48, 10, 3}}) {
    SCOPED_TRACE(int(c.format));
    TIEBitmap b(kW, kH, c.format);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        if (c.format == ie8g) b.SetPixel8(x, y, Smooth(x, y, 0));
        if (c.format == ie24RGB) b.SetPixelRGB(x, y, TRGB{Smooth(x, y, 0), Smooth(x, y, 1), Smooth(x, y, 2)});
        if (c.format == ieRGB48)
          b.SetPixelRGB48(x, y, TRGB48{uint16_t(Smooth(x, y, 2) * 257 + x), uint16_t(Smooth(x, y, 1) * 251),
                                       uint16_t(Smooth(x, y, 0) * 256 + y)});
      }
    TIOParamsVals params(nullptr);
    params.HdpLossless = true;
    Progress p;
    TProgressRecord& progress = p.rec;
    const Bytes file = Save(b, params, progress);
    ASSERT_FALSE(progress.Aborted()) << progress.Refusal;
    int maxval = 0;
    const Bytes theirs = Decode(file, c.decodeAs, maxval);
    ASSERT_EQ(theirs.size(), size_t(kW) * kH * c.channels * (maxval > 255 ? 2 : 1));
    int wrong = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const size_t i = (size_t(y) * kW + x) * c.channels;
        if (c.format == ie8g) wrong += theirs[i] != b.GetPixel8(x, y);
        if (c.format == ie24RGB) {
          const TRGB px = b.GetPixelRGB(x, y);
          wrong += theirs[i] != px.r || theirs[i + 1] != px.g || theirs[i + 2] != px.b;
        }
        if (c.format == ieRGB48) {
          const TRGB48 px = b.GetPixelRGB48(x, y);
          wrong += Sample16(&theirs[2 * i]) != px.r || Sample16(&theirs[2 * i + 4]) != px.b;
        }
      }
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(HDPhotoOracle, QualityNineTenthsKeepsFortyDecibels) {
  constexpr int w = 160, h = 120;
  TIEBitmap b(w, h, ie24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.SetPixelRGB(x, y, TRGB{Smooth(x / 2, y / 2, 0), Smooth(x / 2, y / 2, 1), Smooth(x, y, 2)});
  TIOParamsVals params(nullptr);
  params.HdpQuality = 0.9;
  Progress p;
  TProgressRecord& progress = p.rec;
  const Bytes file = Save(b, params, progress);
  ASSERT_FALSE(progress.Aborted()) << progress.Refusal;
  int maxval = 0;
  const Bytes theirs = Decode(file, 9, maxval);
  ASSERT_EQ(theirs.size(), size_t(w) * h * 3);
  double se = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const TRGB px = b.GetPixelRGB(x, y);
      const uint8_t* q = &theirs[(size_t(y) * w + x) * 3];
      se += std::pow(q[0] - px.r, 2) + std::pow(q[1] - px.g, 2) + std::pow(q[2] - px.b, 2);
    }
  const double mse = se / (double(w) * h * 3);
  const double psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
  EXPECT_GE(psnr, 40.0);
  EXPECT_LT(psnr, 99.0);  // lossy, not lossless
}

// An uncompressed RGBA TIFF (unassociated alpha) of rows given top first.
Bytes TiffRgba(int w, int h, const Bytes& rgba) {
  Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0};
  struct TEntry {
    uint16_t tag, type;
    uint32_t count, value;
  };
  const uint32_t entries = 11, bitsAt = 8 + 2 + 12 * entries + 4, dataAt = bitsAt + 8;
  const TEntry e[entries] = {{256, 4, 1, uint32_t(w)},       {257, 4, 1, uint32_t(h)}, {258, 3, 4, bitsAt},
                             {259, 3, 1, 1},                  {262, 3, 1, 2},           {273, 4, 1, dataAt},
                             {277, 3, 1, 4},                  {278, 4, 1, uint32_t(h)}, {279, 4, 1, uint32_t(rgba.size())},
                             {284, 3, 1, 1},                  {338, 3, 1, 2}};
  auto le = [&b](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
  };
  le(entries, 2);
  for (const TEntry& x : e) {
    le(x.tag, 2);
    le(x.type, 2);
    le(x.count, 4);
    le(x.value, x.type == 3 && x.count == 1 ? 2 : 4);
    if (x.type == 3 && x.count == 1) le(0, 2);
  }
  le(0, 4);
  for (int i = 0; i < 4; ++i) le(8, 2);
  b.insert(b.end(), rgba.begin(), rgba.end());
  return b;
}

// The one strip of an uncompressed TIFF that JxrDecApp wrote.
Bytes TiffStrip(const Bytes& f) {
  if (f.size() < 8) return {};
  auto get = [&f](size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | (at + size_t(i) < f.size() ? f[at + size_t(i)] : 0);
    return v;
  };
  const size_t dir = get(4, 4);
  uint32_t offset = 0, count = 0;
  for (uint32_t i = 0, n = get(dir, 2); i < n; ++i) {
    const size_t e = dir + 2 + 12 * size_t(i);
    const uint32_t tag = get(e, 2), value = get(e + 2, 2) == 3 ? get(e + 8, 2) : get(e + 8, 4);
    if (tag == 273) offset = value;
    if (tag == 279) count = value;
  }
  if (size_t(offset) + count > f.size()) return {};
  return Bytes(f.begin() + offset, f.begin() + offset + count);
}

// Colour and alpha as JxrEncApp codes them with alpha in a plane of its own
// (-a 2; the alpha byte count it writes is the file's size) or interleaved
// (-a 3), lossless and lossy: the colour reads as JxrDecApp decodes it, the
// alpha into the picture's alpha channel, native layout or not.
TEST_F(HDPhotoOracle, AlphaPlanarAndInterleavedReadAsJxrDecAppDecodes) {
  Bytes rgba;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      for (int c = 0; c < 3; ++c) rgba.push_back(Smooth(x, y, c));
      rgba.push_back(uint8_t(x * 7 + y * 3));
    }
  const std::string source = folder->File("alpha.tif");
  qvtest::WriteFileBytes(source, TiffRgba(kW, kH, rgba));
  struct Case {
    const char* name;
    int alphaMode;
    const char* quality;
  } cases[] = {{"planar lossless", 2, "1"}, {"interleaved lossless", 3, "1"},
               {"planar lossy", 2, "0.8"},  {"interleaved lossy", 3, "0.8"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string coded = folder->File(std::string("alpha") + std::to_string(c.alphaMode) + c.quality + ".wdp");
    const std::string decoded = coded + ".tif";
    ASSERT_EQ(qvtest::RunCommand("JxrEncApp -i " + Quote(source) + " -o " + Quote(coded) + " -c 22 -q " + c.quality +
                                 " -a " + std::to_string(c.alphaMode) + " >/dev/null 2>&1"),
              0);
    ASSERT_EQ(qvtest::RunCommand("JxrDecApp -i " + Quote(coded) + " -o " + Quote(decoded) + " -c 22 >/dev/null 2>&1"), 0);
    const Bytes want = TiffStrip(qvtest::ReadFileBytes(decoded));
    ASSERT_EQ(want.size(), rgba.size());
    if (std::string(c.quality) == "1") {
      EXPECT_TRUE(want == rgba) << "JxrDecApp: lossless is exact";
    }
    for (bool native : {true, false}) {
      SCOPED_TRACE(native);
      Loaded l;
      Load(qvtest::ReadFileBytes(coded), l, native);
      ASSERT_FALSE(l.progress.Aborted()) << l.progress.Refusal;
      ASSERT_EQ(l.bitmap.PixelFormat(), ie24RGB);
      ASSERT_EQ(l.bitmap.Width(), kW);
      ASSERT_EQ(l.bitmap.Height(), kH);
      ASSERT_TRUE(l.bitmap.HasAlphaChannel());
      EXPECT_EQ(l.params.SamplesPerPixel, 3);
      int wrong = 0;
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          const uint8_t* w = &want[(size_t(y) * kW + x) * 4];
          const uint8_t* p = l.bitmap.ScanLine(y) + 3 * x;
          const uint8_t a = l.bitmap.GetAlpha(x, y);
          if ((p[2] != w[0] || p[1] != w[1] || p[0] != w[2] || a != w[3]) && wrong++ == 0)
            ADD_FAILURE() << x << "," << y << ": ours " << int(p[2]) << " " << int(p[1]) << " " << int(p[0]) << " "
                          << int(a) << ", JxrDecApp " << int(w[0]) << " " << int(w[1]) << " " << int(w[2]) << " "
                          << int(w[3]);
        }
      EXPECT_EQ(wrong, 0);
    }
  }
}

// ---- our own round trips and the faults mended ----

Bytes SaveOf(TIEBitmap& b, bool lossless = true) {
  TIOParamsVals params(nullptr);
  params.HdpLossless = lossless;
  Progress p;
  TProgressRecord& progress = p.rec;
  Bytes f = Save(b, params, progress);
  EXPECT_FALSE(progress.Aborted()) << progress.Refusal;
  return f;
}

TEST(HDPhoto, CMYKKeepsItsBytesThroughLoadAndSave) {
  TIEBitmap b(kW, kH, ieCMYK);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) b.SetPixelCMYK(x, y, TCMYK{uint8_t(x * 6), uint8_t(y * 11), uint8_t(x + y), uint8_t(200 - x)});
  const Bytes once = SaveOf(b);
  Loaded l;
  Load(once, l, true);
  ASSERT_FALSE(l.progress.Aborted()) << l.progress.Refusal;
  ASSERT_EQ(l.bitmap.PixelFormat(), ieCMYK);
  int wrong = 0;
  for (int y = 0; y < kH; ++y) wrong += Row(l.bitmap, y, kW * 4) != Row(b, y, kW * 4);
  EXPECT_EQ(wrong, 0);
  // Saved again, the file is the same: no inversion creeps in.
  EXPECT_EQ(SaveOf(l.bitmap), once);
  // Into a framework-located bitmap (a view's default) the picture comes as
  // 24-bit colour, the colours the CMYK read converts to.
  Loaded f;
  LoadIntoFrameworkBitmap(once, f);
  if (HasFatalFailure()) return;
  ASSERT_EQ(f.bitmap.PixelFormat(), ie24RGB);
  ASSERT_EQ(f.bitmap.Width(), kW);
  TIEBitmap converted;
  converted.Assign(&l.bitmap);
  ASSERT_TRUE(converted.ConvertToPixelFormat(ie24RGB));
  wrong = 0;
  for (int y = 0; y < kH; ++y) wrong += Row(f.bitmap, y, kW * 3) != Row(converted, y, kW * 3);
  EXPECT_EQ(wrong, 0);
}

TEST(HDPhoto, FormatsWithoutALayoutGoAsColour) {
  TIEBitmap p(kW, kH, ie8p);
  for (int i = 0; i < 4; ++i) p.SetPaletteColor(i, TRGB{uint8_t(60 * i), uint8_t(255 - 60 * i), 7});
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) p.SetPixel8(x, y, uint8_t((x + y) % 4));
  Loaded l;
  Load(SaveOf(p), l, true);
  ASSERT_FALSE(l.progress.Aborted()) << l.progress.Refusal;
  ASSERT_EQ(l.bitmap.PixelFormat(), ie24RGB);
  const TRGB c = l.bitmap.GetPixelRGB(5, 3);
  EXPECT_EQ(c.b, 60 * ((5 + 3) % 4));
  EXPECT_EQ(c.g, 255 - 60 * ((5 + 3) % 4));
}

TEST(HDPhoto, AnIndexedSourceKeepsItsPalette) {
  TIEWICBitmapSource s;
  s.PixelFormat = iewpf1bppIndexed;
  s.Width = 10, s.Height = 2, s.Stride = 2;
  s.Pixels = {0xA0, 0x40, 0xFF, 0xC0};
  s.Palette = {TRGB{1, 2, 3}, TRGB{200, 100, 50}};
  TIEBitmap b;
  ASSERT_TRUE(TIEWICReader::CopyFrame(s, b, true));
  ASSERT_EQ(b.PixelFormat(), ie8p);
  EXPECT_EQ(b.GetPixel8(0, 0), 1);
  EXPECT_EQ(b.GetPixel8(1, 0), 0);
  TRGB c;
  b.GetPaletteColor(1, c);
  EXPECT_EQ(c.r, 50);
  EXPECT_EQ(c.b, 200);
  ASSERT_TRUE(TIEWICReader::CopyFrame(s, b, false));
  ASSERT_EQ(b.PixelFormat(), ie24RGB);
  EXPECT_EQ(b.GetPixelRGB(0, 1).g, 100);
}

TEST(HDPhoto, AFailedWriteLeavesTheStreamAlone) {
  TIEBitmap empty;
  TIOParamsVals params(nullptr);
  Progress p;
  TProgressRecord& progress = p.rec;
  int tagWrites = 0;
  const auto installed = HDPhotoTagHooks().WriteTags;
  HDPhotoTagHooks().WriteTags = [&tagWrites](TStream&, TIOParamsVals&) { ++tagWrites; };
  TMemoryStream s;
  s.WriteBuffer("keep", 4);
  WriteHDPhotoStream(s, empty, params, progress);
  EXPECT_TRUE(progress.Aborted());
  EXPECT_EQ(s.Size(), 4);
  EXPECT_EQ(tagWrites, 0);
  // A written file gets its tags.
  TIEBitmap b(8, 8, ie8g);
  Progress okp;
  TProgressRecord& ok = okp.rec;
  WriteHDPhotoStream(s, b, params, ok);
  EXPECT_FALSE(ok.Aborted());
  EXPECT_EQ(tagWrites, 1);
  HDPhotoTagHooks().WriteTags = installed;
}

// The written file carries the parameters' tags where exiftool finds them,
// still decodes in JxrDecApp to our pixels, and reads back into the fields;
// a file without tags reads none.
TEST_F(HDPhotoOracle, TagsReadInExiftoolAndComeBack) {
  if (!qvtest::HaveProgram("exiftool")) GTEST_SKIP() << "exiftool missing";
  TIEBitmap b(kW, kH, ie8g);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) b.ScanLine(y)[x] = Smooth(x, y, 0);
  TIOParamsVals params(nullptr);
  params.HdpLossless = true;
  params.HasExifData = true;
  params.ExifMake = "Quorvane";
  params.ExifModel = "Model 4";
  params.ExifArtist = "Someone";
  params.SetEXIFFNumber(2.8);
  params.SetEXIFExposureTime(0.125);
  Progress p;
  const Bytes file = Save(b, params, p.rec);
  ASSERT_FALSE(p.rec.Aborted());
  const std::string name = folder->File("tagged.wdp");
  qvtest::WriteFileBytes(name, file);
  std::string out;
  ASSERT_EQ(qvtest::RunCommand("exiftool -s -s -s -n -Make -Model -Artist -FNumber -ExposureTime -ImageWidth " +
                                   Quote(name),
                               &out),
            0);
  EXPECT_EQ(out, "Quorvane\nModel 4\nSomeone\n2.8\n0.125\n" + std::to_string(kW) + "\n");
  // exiftool's checks know IFD0 of a TIFF: they list the format's own tags
  // (0xbc..) as foreign, and nothing else.
  std::string warn;
  qvtest::RunCommand("exiftool -validate -warning -a -s " + Quote(name) +
                         " | grep -v -e Validate -e 'Missing required' -e 'Non-standard IFD0 tag 0xbc'",
                     &warn);
  EXPECT_EQ(warn, "");

  int maxval = 0;
  const Bytes decoded = Decode(file, 2, maxval);
  ASSERT_EQ(decoded.size(), size_t(kW) * kH);
  for (int y = 0; y < kH; ++y) ASSERT_EQ(Bytes(decoded.begin() + y * kW, decoded.begin() + (y + 1) * kW), Row(b, y, kW)) << y;

  Loaded l;
  Load(file, l, true);
  ASSERT_FALSE(l.progress.Aborted());
  EXPECT_EQ(l.params.ExifMake, "Quorvane");
  EXPECT_EQ(l.params.ExifModel, "Model 4");
  EXPECT_EQ(l.params.ExifArtist, "Someone");
  EXPECT_DOUBLE_EQ(l.params.ExifExposureTime, 0.125);
  EXPECT_EQ(l.params.Width, kW);
  for (int y = 0; y < kH; ++y) ASSERT_EQ(Row(l.bitmap, y, kW), Row(b, y, kW)) << y;

  Loaded bare;
  Load(Encode("bare.pnm", Pnm(5, 255, Bytes(size_t(kW) * kH, 7)), 2), bare, true);
  ASSERT_FALSE(bare.progress.Aborted());
  EXPECT_EQ(bare.params.ExifMake, "");
}

TEST(HDPhoto, ParametersOnlyReadsTheHeaders) {
  TIEBitmap b(kW, kH, ie16g);
  TIOParamsVals params(nullptr);
  params.HdpLossless = true;
  params.SetDpiX(150);
  params.SetDpiY(75);
  Progress p;
  TProgressRecord& progress = p.rec;
  const Bytes f = Save(b, params, progress);
  Loaded l;
  Load(f, l, true, true);
  ASSERT_FALSE(l.progress.Aborted()) << l.progress.Refusal;
  EXPECT_EQ(l.params.Width, kW);
  EXPECT_EQ(l.params.Height, kH);
  EXPECT_EQ(l.params.BitsPerSample, 16);
  EXPECT_EQ(l.params.SamplesPerPixel, 1);
  EXPECT_EQ(l.params.DpiX, 150);
  EXPECT_EQ(l.params.DpiY, 75);
  EXPECT_TRUE(l.bitmap.IsEmpty());
}

TEST(HDPhoto, AFrameIndexPastTheLastAborts) {
  TIEBitmap b(9, 9, ie8g);
  const Bytes f = SaveOf(b);
  Loaded l;
  l.bitmap.Allocate(3, 3, ie24RGB);
  l.params.ImageIndex = 1;
  Load(f, l, true);
  EXPECT_TRUE(l.progress.Aborted());
  EXPECT_EQ(l.bitmap.Width(), 3);
}

TEST(HDPhoto, AvailabilityIsAskedOnceAndOLEStaysBalanced) {
  const int ole = OleInitCount();
  EXPECT_TRUE(IsWICAvailable());
  const int probes = WICAvailabilityProbes();
  EXPECT_TRUE(IsWICAvailable());
  EXPECT_EQ(WICAvailabilityProbes(), probes);
  {
    TIEWICReader r;
    TIEWICWriter w;
    EXPECT_EQ(OleInitCount(), ole + 2);
  }
  EXPECT_EQ(OleInitCount(), ole);
  TMemoryStream s;
  TIEWICReader r;
  EXPECT_FALSE(r.Open(s, 4));  // PCX: no decoder here
  EXPECT_FALSE(r.Open(s, 8));  // PNG: an empty stream is refused
}

TEST(HDPhoto, DetectionFindsWhatWeWrite) {
  qvtest::EnsureImageIO();
  TIEBitmap b(9, 9, ie24RGB);
  const Bytes f = SaveOf(b);
  TMemoryStream s;
  s.WriteBuffer(f.data(), int64_t(f.size()));
  s.SetPosition(0);
  EXPECT_EQ(DetectStreamFileType(s), ioHDP);
  EXPECT_EQ(s.Position(), 0);
}

// ---- hostile files ----

uint32_t Get32(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24; }
void Set32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
// The value field of the directory entry with the tag.
size_t EntryValue(const Bytes& b, uint16_t tag) {
  const size_t dir = Get32(b, 4);
  const int n = b[dir] | b[dir + 1] << 8;
  for (int i = 0; i < n; ++i) {
    const size_t e = dir + 2 + 12 * size_t(i);
    if ((b[e] | b[e + 1] << 8) == tag) return e + 8;
  }
  ADD_FAILURE() << "no tag " << tag;
  return 0;
}

void ExpectRefused(const Bytes& f, const char* reason) {
  Loaded l;
  l.bitmap.Allocate(2, 3, ie8g);
  Load(f, l, true);
  EXPECT_TRUE(l.progress.Aborted());
  if (reason) {
    ASSERT_NE(l.progress.Refusal, nullptr);
    EXPECT_STREQ(l.progress.Refusal, reason);
  }
  EXPECT_EQ(l.bitmap.Width(), 2);
  EXPECT_EQ(l.bitmap.Height(), 3);
}

TEST(HDPhoto, HostileContainersAreRefusedBeforeTheCodec) {
  TIEBitmap b(40, 40, ie24RGB);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) b.SetPixelRGB(x, y, TRGB{uint8_t(x * 5), uint8_t(y * 3), uint8_t(x ^ y)});
  const Bytes good = SaveOf(b);
  {
    Bytes f = good;
    Set32(f, 4, uint32_t(f.size() + 100));
    ExpectRefused(f, "the directory lies past the end");
  }
  {
    Bytes f = good;
    Set32(f, EntryValue(f, 0xBC80), 65535);
    Set32(f, EntryValue(f, 0xBC81), 65535);
    ExpectRefused(f, "a picture too large to decode");
  }
  {
    Bytes f = good;
    Set32(f, EntryValue(f, 0xBC80), 41);
    ExpectRefused(f, "the image header and the directory give different sizes");
  }
  {
    Bytes f = good;
    Set32(f, EntryValue(f, 0xBCC0), uint32_t(f.size() + 8));
    ExpectRefused(f, "the image data lies past the end");
  }
  {
    Bytes f = good;
    Set32(f, EntryValue(f, 0xBCC1), Get32(f, EntryValue(f, 0xBCC1)) + 1);
    ExpectRefused(f, "the image data lies past the end");
  }
  ExpectRefused({}, nullptr);
  ExpectRefused(Bytes(good.begin(), good.begin() + 4), nullptr);
  // Cut at each tenth: refused, never a crash.
  for (int k = 1; k < 10; ++k) ExpectRefused(Bytes(good.begin(), good.begin() + std::ptrdiff_t(good.size() * k / 10)), nullptr);
  // Flipped bytes in the container and the image header, which are checked
  // before the codec runs, and then anywhere in the coded data, which only
  // the codec (in its own process) meets: a picture or a refusal, never a
  // crash.
  const uint32_t headerEnd = Get32(good, EntryValue(good, 0xBCC0)) + 16;
  for (uint32_t k = 0; k < 600; ++k) {
    Bytes f = good;
    const size_t span = k < 400 ? headerEnd : f.size();
    for (uint32_t j = 0; j < 1 + k % 3; ++j) f[Mix(k * 7 + j) % span] ^= uint8_t(1 + Mix(k + 99 * j) % 255);
    Loaded l;
    l.bitmap.Allocate(2, 3, ie8g);
    Load(f, l, k % 2 == 0);
    if (l.progress.Aborted()) {
      EXPECT_EQ(l.bitmap.Width(), 2) << k;
    }
  }
  // Cut tiles: the image data ends early but the directory says so. The codec
  // reads what is there (zeros beyond): a whole picture or a refusal, never a
  // crash or a half-changed bitmap.
  for (int k = 2; k < 10; k += 3) {
    Bytes f(good.begin(), good.begin() + std::ptrdiff_t(good.size() * k / 10));
    const uint32_t offset = Get32(f, EntryValue(f, 0xBCC0));
    if (f.size() <= offset + 16) continue;
    Set32(f, EntryValue(f, 0xBCC1), uint32_t(f.size() - offset));
    Loaded l;
    l.bitmap.Allocate(2, 3, ie8g);
    Load(f, l, true);
    if (l.progress.Aborted())
      EXPECT_EQ(l.bitmap.Width(), 2) << k;
    else
      EXPECT_EQ(l.bitmap.Width(), 40) << k;
  }
}

// Coded data whose damage only libjxr's entropy decoder meets (it reads its
// tables at a run length taken from the data; two such files,
// tests/fixtures/README.md): the decode is refused and the
// bitmap kept; the program goes on and reads a sound file afterwards.
TEST(HDPhoto, CodedDataThatBreaksTheCodecIsRefused) {
  for (const char* name : {"libjxr_entropy_crash.wdp", "libjxr_run_crash.wdp"}) {
    const Bytes damaged = qvtest::ReadFileBytes(std::string(QV_FIXTURES_DIR) + "/hdphoto/" + name);
    ASSERT_GT(damaged.size(), 100u) << name;
    for (bool native : {true, false}) {
      SCOPED_TRACE(std::string(name) + (native ? " native" : " 24-bit"));
      Loaded l;
      l.bitmap.Allocate(2, 3, ie8g);
      Load(damaged, l, native);
      EXPECT_TRUE(l.progress.Aborted());
      ASSERT_NE(l.progress.Refusal, nullptr);
      // A child that a sanitizer ends after its report has crashed as surely
      // as one a signal ends.
      EXPECT_STREQ(l.progress.Refusal, "the codec broke down in the image data");
      EXPECT_EQ(l.bitmap.Width(), 2);
      EXPECT_EQ(l.bitmap.Height(), 3);
    }
  }
  TIEBitmap b(40, 40, ie24RGB);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) b.SetPixelRGB(x, y, TRGB{uint8_t(x * 5), uint8_t(y * 3), uint8_t(x ^ y)});
  Loaded l;
  Load(SaveOf(b), l, true);
  ASSERT_FALSE(l.progress.Aborted());
  EXPECT_EQ(l.bitmap.Width(), 40);
}

// A file of JxrEncApp's with its alpha in a plane (16 x 16, lossless;
// tests/fixtures/README.md): the plane's byte count is the file's size, which
// reaches past the end. The file bounds the plane; an offset past the end is
// still refused.
TEST(HDPhoto, AnAlphaPlaneCountedToTheFileSizeReads) {
  const Bytes file = qvtest::ReadFileBytes(std::string(QV_FIXTURES_DIR) + "/hdphoto/libjxr_planar_alpha.wdp");
  ASSERT_GT(file.size(), 100u);
  ASSERT_EQ(Get32(file, EntryValue(file, 0xBCC3)), file.size());
  Loaded l;
  Load(file, l, true);
  ASSERT_FALSE(l.progress.Aborted()) << l.progress.Refusal;
  ASSERT_EQ(l.bitmap.Width(), 16);
  ASSERT_TRUE(l.bitmap.HasAlphaChannel());
  int wrong = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const TRGB want = MakeRGB(uint8_t(((x ^ y) * 16) & 255), uint8_t(y * 16), uint8_t(x * 16));
      wrong += l.bitmap.GetPixelAsRGB(x, y) != want || l.bitmap.GetAlpha(x, y) != uint8_t((x + y) * 8 + 7);
    }
  EXPECT_EQ(wrong, 0);

  Bytes past = file;
  Set32(past, EntryValue(past, 0xBCC2), uint32_t(past.size() + 4));
  ExpectRefused(past, "the alpha data lies past the end");
  Bytes broken = file;
  broken[Get32(broken, EntryValue(broken, 0xBCC2))] ^= 0xFF;
  ExpectRefused(broken, "no HD Photo image header");
}

// ---- loads into every storage location, judged by libjxr's own decoder ----

// A native read into a bitmap kept where the given location keeps it; the
// framework location (a view's default) holds an older picture, which must
// not stay.
void LoadInto(TIEStorageLocation where, const Bytes& file, Loaded& l) {
  // A memory limit of 0 sends even this small picture to the temporary file.
  if (where == ieFile) l.bitmap.SetMemoryLimit(0);
  ASSERT_TRUE(l.bitmap.SetLocation(where));
  if (where == ieTBitmap) l.bitmap.Allocate(3, 3, ie24RGB);
  Load(file, l, true);
  ASSERT_FALSE(l.progress.Aborted()) << l.progress.Refusal;
  EXPECT_EQ(l.bitmap.Location(), where);
  ASSERT_EQ(l.bitmap.Width(), kW);
  ASSERT_EQ(l.bitmap.Height(), kH);
}

constexpr TIEStorageLocation kLocations[] = {ieMemory, ieFile, ieTBitmap};

// Lossy 16-bit grey (JxrEncApp -q 0.9, so the decode is not the source):
// memory and the temporary file hold JxrDecApp's words exactly; the framework
// bitmap holds no 16-bit grey and narrows each word to its high byte, which is
// within 1 of the word scaled to 8 bits (v / 257 rounded) and never above it
// by more than that; here it must be the high byte itself.
TEST_F(HDPhotoOracle, SixteenBitGreyLoadsEverywhereAsJxrDecAppDecodes) {
  Bytes g16;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const uint16_t v = uint16_t(900 * x + 1500 * y + 37 * int(Mix(uint32_t(x * 31 + y)) % 200));
      g16.push_back(uint8_t(v)), g16.push_back(uint8_t(v >> 8));  // the tools' byte order
    }
  const std::string source = folder->File("g16lossy.pnm"), coded = folder->File("g16lossy.jxr");
  qvtest::WriteFileBytes(source, Pnm(5, 65535, g16));
  ASSERT_EQ(qvtest::RunCommand("JxrEncApp -i " + Quote(source) + " -o " + Quote(coded) +
                               " -q 0.9 -c 3 >/dev/null 2>&1"),
            0);
  const Bytes file = qvtest::ReadFileBytes(coded);
  int maxval = 0;
  const Bytes want = Decode(file, 3, maxval);
  ASSERT_EQ(maxval, 65535);
  ASSERT_EQ(want.size(), size_t(kW) * kH * 2);
  ASSERT_NE(want, g16) << "lossy: the decoder, not the source, is the oracle";
  for (TIEStorageLocation where : kLocations) {
    SCOPED_TRACE(int(where));
    Loaded l;
    LoadInto(where, file, l);
    if (HasFatalFailure()) return;
    ASSERT_EQ(l.bitmap.PixelFormat(), where == ieTBitmap ? ie8g : ie16g);
    int wrong = 0, worst = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const uint16_t v = Sample16(&want[2 * (size_t(y) * kW + x)]);
        if (where == ieTBitmap) {
          const int ours = l.bitmap.GetPixel8(x, y);
          wrong += ours != (v >> 8);
          worst = std::max(worst, std::abs(ours - int(std::lround(v / 257.0))));
        } else {
          wrong += l.bitmap.GetPixel16(x, y) != v;
        }
      }
    EXPECT_EQ(wrong, 0);
    EXPECT_LE(worst, 1) << "narrowing to 8 bits moves a sample by at most 1 from v / 257";
  }
}

// Lossy CMYK of our writer, decoded by JxrDecApp as 32bppCMYK (ink counts):
// memory and the temporary file hold its inks exactly, stored inverted as the
// library's CMYK bitmaps store them; the framework bitmap holds 24-bit colour,
// those inverted inks through the library's CMYK conversion (that conversion is
// judged against ImageCms elsewhere), exactly.
TEST_F(HDPhotoOracle, CMYKLoadsEverywhereAsJxrDecAppDecodes) {
  TIEBitmap b(kW, kH, ieCMYK);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) b.SetPixelCMYK(x, y, TCMYK{Smooth(x, y, 0), Smooth(x, y, 1), Smooth(x, y, 2), uint8_t(4 * x + y)});
  TIOParamsVals params(nullptr);
  params.HdpLossless = false;
  Progress p;
  const Bytes file = Save(b, params, p.rec);
  ASSERT_FALSE(p.rec.Aborted()) << p.rec.Refusal;
  const std::string coded = folder->File("cmyk.jxr"), decoded = folder->File("cmyk.tif");
  qvtest::WriteFileBytes(coded, file);
  ASSERT_EQ(qvtest::RunCommand("JxrDecApp -i " + Quote(coded) + " -o " + Quote(decoded) + " -c 17 >/dev/null 2>&1"), 0);
  const Bytes want = TiffStrip(qvtest::ReadFileBytes(decoded));
  ASSERT_EQ(want.size(), size_t(kW) * kH * 4);
  Bytes stored(want.size());
  for (size_t i = 0; i < want.size(); ++i) stored[i] = uint8_t(255 - want[i]);
  std::vector<TRGB> wantRGB(size_t(kW) * kH);
  IECMYKToRGBRow(reinterpret_cast<const TCMYK*>(stored.data()), wantRGB.data(), kW * kH);
  for (TIEStorageLocation where : kLocations) {
    SCOPED_TRACE(int(where));
    Loaded l;
    LoadInto(where, file, l);
    if (HasFatalFailure()) return;
    ASSERT_EQ(l.bitmap.PixelFormat(), where == ieTBitmap ? ie24RGB : ieCMYK);
    int wrong = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const size_t i = size_t(y) * kW + x;
        if (where == ieTBitmap) {
          wrong += l.bitmap.GetPixelRGB(x, y) != wantRGB[i];
        } else {
          const TCMYK c = l.bitmap.GetPixelCMYK(x, y);
          const TCMYK w{stored[4 * i], stored[4 * i + 1], stored[4 * i + 2], stored[4 * i + 3]};
          if (c != w && wrong++ == 0)
            ADD_FAILURE() << x << "," << y << ": ours " << int(c.c) << " " << int(c.m) << " " << int(c.y) << " "
                          << int(c.k) << ", JxrDecApp's inverted " << int(w.c) << " " << int(w.m) << " " << int(w.y)
                          << " " << int(w.k);
        }
      }
    EXPECT_EQ(wrong, 0);
  }
}

}  // namespace
