// The bytes the LZW writer produces are pinned: files written before and
// after a change to the coder or the predictor pass must be the same bytes.
// Each case is hashed (FNV-1a, 64 bits) and also decoded back, so a changed
// hash with a good round trip says the coding changed, not that it broke.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_mask.h"
#include "imaging/formats/tiff/tiff_lzw.h"
#include "imaging/formats/tiff/tiff_reader.h"
#include "imaging/formats/tiff/tiff_writer.h"
#include "imaging/io/io_params.h"
#include "platform/rtl/streams.h"
#include "tests/imaging/formats/format_test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint64_t Fnv(const Bytes& b) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t c : b) h = (h ^ c) * 1099511628211ull;
  return h;
}

uint32_t Next(uint32_t& r) { return r = r * 1664525u + 1013904223u; }

// Rows of a smooth picture with noise in the low bits, as photographs are.
Bytes Photo(int w, int h, uint32_t seed) {
  Bytes out(size_t(w) * size_t(h) * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        const double v = 128 + 90 * std::sin(x * 0.013 * (c + 1) + y * 0.021) + (Next(seed) >> 29);
        out[(size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(c)] = uint8_t(std::clamp(v, 0.0, 255.0));
      }
  return out;
}

Bytes Encode(const Bytes& data, const std::vector<size_t>& cuts) {
  TMemoryStream s;
  void* state = nullptr;
  size_t at = 0;
  for (size_t cut : cuts) {
    TIFFLZWCompress(data.data() + at, int64_t(cut - at), &s, state);
    at = cut;
  }
  TIFFLZWCompress(data.data() + at, int64_t(data.size() - at), &s, state);
  TIFFLZWCompress(nullptr, 0, &s, state);
  return qvtest::StreamBytes(s);
}

Bytes Decode(const Bytes& code, size_t size) {
  void* state = nullptr;
  const uint8_t* p = TIFFLZWDecompress(code.data(), int64_t(code.size()), int(size), state, 1);
  Bytes out = p ? Bytes(p, p + size) : Bytes();
  TIFFLZWDecompress(nullptr, 0, 0, state, 1);
  return out;
}

}  // namespace

TEST(TiffLzwBytes, TheCoderWritesTheBytesItAlwaysWrote) {
  uint32_t r = 99;
  Bytes noise(200000), runs(150000), pattern(90000);
  for (uint8_t& b : noise) b = uint8_t(Next(r) >> 24);
  for (size_t i = 0; i < runs.size(); ++i) runs[i] = uint8_t((i / 301) * 37 + (Next(r) >> 31));
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = uint8_t((i * i) % 13);
  const Bytes photo = Photo(1999, 61, 5), one = {7};
  struct Case {
    const char* name;
    const Bytes* data;
    std::vector<size_t> cuts;  // where the calls split the data
    uint64_t hash;
  };
  const Case cases[] = {
      {"noise: the table fills and clears many times", &noise, {1, 2, 4093, 70000}, 9880474073078478528u},
      {"runs", &runs, {}, 1650873848558512053u},
      {"a short pattern: long strings", &pattern, {45000}, 18146193097980549353u},
      {"photo rows", &photo, {5997, 11994, 100000}, 4851890506586479944u},
      {"one byte", &one, {}, 2969252545736587784u},
  };
  for (const Case& c : cases) {
    const Bytes& data = *c.data;
    const Bytes code = Encode(data, c.cuts);
    EXPECT_EQ(Decode(code, data.size()), data) << c.name;
    EXPECT_EQ(Fnv(code), c.hash) << c.name << " " << code.size();
  }
}

TEST(TiffLzwBytes, ThePredictedPhotoFileIsTheFileItAlwaysWas) {
  // Odd sizes and several strips: the predictor's first pixel, the strip ends.
  const int w = 1001, h = 67;
  const Bytes rgb = Photo(w, h, 11);
  TIEBitmap b(w, h, ie24RGB);
  for (int y = 0; y < h; ++y) {
    uint8_t* line = b.ScanLine(y);
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) line[3 * x + c] = rgb[(size_t(y) * w + size_t(x)) * 3 + size_t(2 - c)];
  }
  for (int strips : {1, 5}) {
    TIOParamsVals params(nullptr);
    params.TiffCompression = 5;
    params.TiffLZWEncoder = TIFFLZWCompress;
    params.TiffStripCount = strips;
    TMemoryStream s;
    qvtest::Progress pr;
    ASSERT_EQ(WriteTIFFStream(s, false, &b, pr.rec, params), 1);
    ASSERT_FALSE(pr.Aborted());
    const Bytes file = qvtest::StreamBytes(s);
    EXPECT_EQ(Fnv(file), strips == 1 ? 14788000902110096444u : 1418787182552573612u) << strips << " " << file.size();
    // And it reads back as the picture.
    TCustomMemoryStream in(file.data(), int64_t(file.size()));
    TIOParamsVals rp(nullptr);
    rp.TiffLZWDecoder = TIFFLZWDecompress;
    TIEBitmap back;
    TIEMaskOut mask;
    qvtest::Progress rpr;
    int pages = 0;
    ReadTIFFStream(&back, in, pages, rp, rpr.rec, false, mask, false, false, false, false, nullptr);
    ASSERT_EQ(back.Width(), w);
    for (int y = 0; y < h; ++y) EXPECT_EQ(std::memcmp(back.ScanLine(y), b.ScanLine(y), size_t(w) * 3), 0) << y;
  }
}
