// The loaders LibRaw does not take a test-made file of (its Debian build
// has no Sony F828, Rollei, Nucore, Imacon, Olympus C-series or old Kodak
// DCR support, or wants the whole sensor): each runs on a small state over
// bytes that a test-side writer laid out, and every sample must be the one
// the writer put there. tests/fixtures/README.md lists them.
#include <gtest/gtest.h>

#include <functional>

#include "tests/imaging/special/raw/raw_encoders.h"
#include "tests/imaging/special/raw/raw_test_util.h"

using namespace rawtest;

namespace {

// The value the writer stores at (r, c), inside `bits` bits.
uint32_t Value(int64_t r, int64_t c, int bits) { return uint32_t((r * 131 + c * 29 + 7 + (r * c) % 13) & ((1u << bits) - 1)); }

struct TLoaded {
  std::vector<uint8_t> Bytes;
  TCustomMemoryStream Stream;
  TRawDecoderState S;
  TLoaded(std::vector<uint8_t> bytes, int64_t w, int64_t h, int64_t rawWidth, int64_t rawHeight, int64_t dataOffset,
          const char* model = "")
      : Bytes(std::move(bytes)), Stream(Bytes.data(), int64_t(Bytes.size())), S(Stream) {
    S.Width = S.IWidth = w, S.Height = S.IHeight = h;
    S.RawWidth = rawWidth, S.RawHeight = rawHeight;
    S.DataOffset = dataOffset;
    S.Filters = 0x94949494, S.Colors = 3;
    std::strcpy(S.Model, model);
    S.Image.assign(size_t(w * h * 4), 0);
    S.In.Seek(dataOffset);
  }
  uint16_t At(int64_t r, int64_t c) { return S.Cell(r, c)[S.FC(r, c)]; }
};

struct TConstructed {
  const char* Loader;
  std::function<std::unique_ptr<TLoaded>()> Build;
  TRawLoader Run;
  std::function<uint32_t(int64_t, int64_t)> Want;  // at picture (r, c)
};

// ---- writers ----

std::unique_ptr<TLoaded> UnpackedBe(int bits) {
  const int w = 10, h = 6;
  TBytes f;
  f.Big = true;
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) f.Put16(64 + 2 * size_t(r * w + c), r == 0 && c == 0 ? (1u << bits) - 1 : Value(r, c, bits));
  return std::make_unique<TLoaded>(f.B, w, h, w, h, 64);
}

std::unique_ptr<TLoaded> NucoreFile() {
  const int w = 12, h = 5;
  TBytes f;
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) f.Put16(32 + 2 * size_t(r * w + c), Value(r, c, 12));
  return std::make_unique<TLoaded>(f.B, w, h, w, h, 32, "RAW");
}

std::unique_ptr<TLoaded> IxpressFile() {
  const int w = 9, h = 4;
  TBytes f;
  // Rows bottom-up from 49384, 8180 bytes each; picture column c is word w - 1 - c.
  for (int k = 0; k < h; ++k)
    for (int c = 0; c < w; ++c) f.Put16(49384 + size_t(k) * 8180 + 2 * size_t(w - 1 - c), Value(h - 1 - k, c, 16));
  f.Fit(49384 + size_t(h) * 8180);
  return std::make_unique<TLoaded>(f.B, w, h, w, h, 0);
}

std::unique_ptr<TLoaded> RolleiFile() {
  // Groups of 10 bytes: five 10-bit values in the low bits of five
  // big-endian words, three more in the words' 6-bit tops, placed from
  // index raw width x raw height x 5 / 8.
  const int rw = 16, rh = 8, total = rw * rh;
  const int second = total * 5 / 8, groups = second / 5;
  auto value = [&](int index) { return Value(index / rw, index % rw, 10); };
  TBytes f;
  f.Big = true;
  for (int g = 0; g < groups; ++g) {
    const uint32_t acc = value(second + 3 * g) << 20 | value(second + 3 * g + 1) << 10 | value(second + 3 * g + 2);
    for (int k = 0; k < 5; ++k) f.Put16(100 + size_t(10 * g + 2 * k), ((acc >> (24 - 6 * k)) & 63) << 10 | value(5 * g + k));
  }
  return std::make_unique<TLoaded>(f.B, rw, rh, rw, rh, 100);
}

std::unique_ptr<TLoaded> OlympusCFile() {
  // Two fields of 12-bit values, rows 0, 2, ... then 1, 3, ...; the second
  // field starts 3 x W x H / 4 bytes in, rounded up to 2048.
  const int w = 8, h = 6;
  TBytes f;
  for (int field = 0; field < 2; ++field) {
    TBitWriter b;
    for (int r = field; r < h; r += 2)
      for (int c = 0; c < w; ++c) b.Put(Value(r, c, 12), 12);
    b.Flush();
    f.PutBytes(256 + size_t(field) * 2048, b.Out);
  }
  return std::make_unique<TLoaded>(f.B, w, h, w, h, 256);
}

// The DCR blocks of samples Value(r, c, 12).
std::vector<uint8_t> DcrBlocks(int w, int h, int& padding) {
  return rawtest::DcrBlocks(w, h, [](int r, int c) { return int(Value(r, c, 12)); }, padding);
}

std::unique_ptr<TLoaded> DcrFile(int w, bool flush) {
  const int h = 3;
  int padding = 0;
  std::vector<uint8_t> data = DcrBlocks(w, h, padding);
  // Flush: the file ends inside the last group of four bytes, where the
  // coded data ends.
  if (flush) {
    if (padding == 0) ADD_FAILURE() << "the last group has no padding bytes to cut";
    data.resize(data.size() - size_t(padding));
  }
  std::vector<uint8_t> bytes(64, 0);
  bytes.insert(bytes.end(), data.begin(), data.end());
  return std::make_unique<TLoaded>(bytes, w, h, w, h, 64);
}

// A Sony F828: the key's place at 200896, the scrambled head at 164600 that
// holds the rows' key, and rows of big-endian words from 862144, scrambled
// by one pad from row 0 on.
std::unique_ptr<TLoaded> F828File() {
  const int rw = 3360, w = 3288, h = 3;
  std::vector<uint8_t> f(862144 + size_t(rw) * 2 * h, 0);
  f[200896] = 3;
  const uint32_t headKey = 0x0BADF00D, rowKey = 0x12345678;
  for (int k = 0; k < 4; ++k) f[200896 + 4 * 3 - 1 + size_t(k)] = uint8_t(headKey >> (24 - 8 * k));
  uint8_t* head = &f[164600];
  for (int k = 0; k < 40; ++k) head[k] = uint8_t(k * 7);
  for (int k = 0; k < 4; ++k) head[22 + k] = uint8_t(rowKey >> (8 * k));
  TF828Pad(headKey).Scramble(head, 10);
  TF828Pad rows(rowKey);
  for (int r = 0; r < h; ++r) {
    uint8_t* row = &f[862144 + size_t(r) * rw * 2];
    for (int c = 0; c < rw; ++c) row[2 * c] = uint8_t(Value(r, c, 16) >> 8), row[2 * c + 1] = uint8_t(Value(r, c, 16));
    rows.Scramble(row, rw / 2);
  }
  auto l = std::make_unique<TLoaded>(f, w, h, rw, h, 862144);
  l->S.LeftMargin = 5;
  return l;
}

const TConstructed kCases[] = {
    {"sony_f828_load_raw", F828File, sony_f828_load_raw, [](int64_t r, int64_t c) { return Value(r, c + 5, 16); }},
    {"unpacked_be_shl4_load_raw (4095 gives 65520)", [] { return UnpackedBe(12); }, unpacked_be_shl4_load_raw,
     [](int64_t r, int64_t c) { return (r == 0 && c == 0 ? 4095u : Value(r, c, 12)) << 4; }},
    {"unpacked_be_load_raw", [] { return UnpackedBe(16); }, unpacked_be_load_raw,
     [](int64_t r, int64_t c) { return r == 0 && c == 0 ? 65535u : Value(r, c, 16); }},
    {"nucore_load_raw", NucoreFile, nucore_load_raw, [](int64_t r, int64_t c) { return Value(r, c, 12) << 2; }},
    {"ixpress_load_raw", IxpressFile, ixpress_load_raw, [](int64_t r, int64_t c) { return Value(r, c, 16); }},
    {"rollei_d530_load_raw", RolleiFile, rollei_d530_load_raw, [](int64_t r, int64_t c) { return Value(r, c, 10) << 4; }},
    {"olympus_c_series_load_raw", OlympusCFile, olympus_c_series_load_raw,
     [](int64_t r, int64_t c) { return Value(r, c, 12) << 2; }},
    {"kodak_dcr_compressed_load_raw (odd width)", [] { return DcrFile(301, false); }, kodak_dcr_compressed_load_raw,
     [](int64_t r, int64_t c) { return Value(r, c, 12) << 2; }},
    {"kodak_dcr_compressed_load_raw (a 16-bit start, flush end)", [] { return DcrFile(300, true); },
     kodak_dcr_compressed_load_raw, [](int64_t r, int64_t c) { return Value(r, c, 12) << 2; }},
};

TEST(RawLoaderByConstruction, EverySampleIsTheWritersOne) {
  for (const TConstructed& c : kCases) {
    SCOPED_TRACE(c.Loader);
    auto l = c.Build();
    c.Run(l->S);
    int wrong = 0;
    for (int64_t r = 0; r < l->S.Height; ++r)
      for (int64_t col = 0; col < l->S.Width; ++col)
        if (l->At(r, col) != c.Want(r, col) && wrong++ < 4)
          ADD_FAILURE() << r << "," << col << ": " << l->At(r, col) << ", written " << c.Want(r, col);
    EXPECT_EQ(wrong, 0);
  }
}

// Bytes past the end read as 0: a DCR cut after its first row decodes its
// other rows from code lengths of 0, black. (Read as 0xFF, the lengths would
// be 15 and the blocks taken as stored raw, from bytes that are not there.)
TEST(RawLoaderByConstruction, MissingBytesReadAsZeros) {
  int padding = 0;
  const size_t firstRow = DcrBlocks(301, 1, padding).size();
  auto l = DcrFile(301, false);
  l->Bytes.resize(64 + firstRow);
  TCustomMemoryStream cut(l->Bytes.data(), int64_t(l->Bytes.size()));
  TLoaded m(l->Bytes, 301, 3, 301, 3, 64);
  kodak_dcr_compressed_load_raw(m.S);
  for (int64_t c = 0; c < 301; ++c) {
    ASSERT_EQ(m.At(0, c), Value(0, c, 12) << 2) << c;
    ASSERT_EQ(m.At(1, c), 0) << c;
    ASSERT_EQ(m.At(2, c), 0) << c;
  }
  TRawInput in(cut);
  in.Seek(int64_t(l->Bytes.size()) - 1);
  in.Get();
  EXPECT_EQ(in.Get(), 0);
  uint8_t b[3] = {1, 2, 3};
  EXPECT_EQ(in.Read(b, 3), 0);
  EXPECT_EQ(b[0] | b[1] | b[2], 0);
}

}  // namespace
