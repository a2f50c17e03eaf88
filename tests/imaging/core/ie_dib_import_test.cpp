// Packed DIBs and video frames into library bitmaps: Pillow's DIB reader at
// every depth and header version, ffmpeg for the YUV layouts, the import
// rules, gamma, and a table of hostile blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_dib_exchange.h"
#include "imaging/core/ie_raw_stream.h"
#include "imaging/core/ie_yuv.h"
#include "test_support.h"

namespace {

// The raw stream of a bitmap as bytes.
std::vector<uint8_t> RawBytes(TIEBitmap& b) {
  // RawSize gives the stream's length in advance, so the vector is sized first and SaveRawToStream
  // writes straight into its storage.
  std::vector<uint8_t> bytes(size_t(RawSize(b)));
  SaveRawToStream(b, bytes.data(), nullptr);
  return bytes;
}

using Bytes = std::vector<uint8_t>;

// Writes little-endian, low byte first; Put32 writes its low half and then its high half, so
// Put32(0x12345678) gives 78 56 34 12, the order every DIB field below needs.
void Put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// A linear congruential generator, so each seed gives the same bytes on every run and the oracle
// sees exactly what the library sees. Each byte is bits 16 and up of the state, reduced by modulo,
// so modulo 5 gives only 0 to 4.
Bytes Noise(size_t n, uint32_t seed, int modulo = 256) {
  Bytes b(n);
  for (auto& v : b) {
    seed = seed * 1664525u + 1013904223u;
    v = uint8_t((seed >> 16) % uint32_t(modulo));
  }
  return b;
}

// Stored DIB rows are padded to a multiple of four bytes. Width 13 at 1 bit needs 13 bits, so (13
// + 31) / 32 = 1 word, or 4 bytes; width 5 at 24 bits needs 15 bytes and gets 16.
int RowBytes(int width, int bits) { return ((width * bits + 31) / 32) * 4; }

// One packed DIB: header (12, 40 or a version with the masks inside), masks
// after a 40-byte header, the colour table (0x00RRGGBB each) and the pixels
// as stored.
struct TDibSpec {
  // A negative height marks a top-down picture. Compression 1 and 2 are the run-length codings and
  // 3 the bit fields; any other value is written as it stands, and the video frames below put
  // their FOURCC there. masks holds red, green, blue and alpha in that order.
  int headerSize = 40;
  int32_t width = 0, height = 0;
  int bits = 24;
  uint32_t compression = 0;
  std::array<uint32_t, 4> masks{};
  std::vector<uint32_t> colors;
  // Goes into the colour-count field as given, whatever the size of colors, so a case can declare
  // a shorter table than the depth allows.
  uint32_t clrUsed = 0;
  Bytes pixels;
};

// Bundles its arguments into a TDibSpec in the same order, so each case fits on one line.
TDibSpec Spec(int headerSize, int32_t width, int32_t height, int bits, uint32_t compression = 0,
              std::array<uint32_t, 4> masks = {}, std::vector<uint32_t> colors = {}, uint32_t clrUsed = 0,
              Bytes pixels = {}) {
  TDibSpec s;
  s.headerSize = headerSize;
  s.width = width;
  s.height = height;
  s.bits = bits;
  s.compression = compression;
  s.masks = masks;
  s.colors = std::move(colors);
  s.clrUsed = clrUsed;
  s.pixels = std::move(pixels);
  return s;
}

// Lays the block out as a file would after its file header: the header, any masks, the table, then
// the pixels, all little-endian. Nothing is padded or checked here, so a spec with too few pixel
// bytes builds a short block.
Bytes BuildDib(const TDibSpec& s) {
  Bytes b;
  // The 12-byte core header has 16-bit width and height and no compression or count fields, and
  // its table entries take three bytes each.
  if (s.headerSize == 12) {
    Put32(b, 12);
    Put16(b, uint32_t(s.width));
    Put16(b, uint32_t(s.height));
    Put16(b, 1);
    Put16(b, uint32_t(s.bits));
    // Each 0x00RRGGBB entry is written low byte first, so blue, green, red.
    for (uint32_t c : s.colors) b.insert(b.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)});
    b.insert(b.end(), s.pixels.begin(), s.pixels.end());
    return b;
  }
  Put32(b, uint32_t(s.headerSize));
  Put32(b, uint32_t(s.width));
  Put32(b, uint32_t(s.height));
  Put16(b, 1);
  Put16(b, uint32_t(s.bits));
  Put32(b, s.compression);
  // The image size field is filled only for the run-length codings, whose length cannot be worked
  // out from the width; plain and field layouts leave it 0.
  Put32(b, s.compression == 1 || s.compression == 2 ? uint32_t(s.pixels.size()) : 0);
  // Both resolution fields get a fixed value that no case varies.
  Put32(b, 2835);
  Put32(b, 2835);
  Put32(b, s.clrUsed);
  Put32(b, 0);
  // Headers larger than 40 bytes carry all four masks inside, and the rest up to headerSize is
  // zero-filled, so a 108-byte header is 40 bytes of fields, 16 bytes of masks and 52 zeros.
  if (s.headerSize > 40) {
    for (uint32_t m : s.masks) Put32(b, m);
    b.resize(size_t(s.headerSize), 0);
  } else if (s.compression == 3) {
    for (int i = 0; i < 3; ++i) Put32(b, s.masks[size_t(i)]);
  }
  // Table entries after a 40-byte or larger header take four bytes: blue, green, red and a zero.
  for (uint32_t c : s.colors) Put32(b, c);
  b.insert(b.end(), s.pixels.begin(), s.pixels.end());
  return b;
}

// Draws 3n noise bytes and packs each triple as 0x00RRGGBB, the first byte of the triple being
// red.
std::vector<uint32_t> Palette(int n, uint32_t seed) {
  std::vector<uint32_t> p;
  const Bytes bytes = Noise(size_t(n) * 3, seed);
  for (int i = 0; i < n; ++i)
    p.push_back(uint32_t(bytes[size_t(3 * i)]) << 16 | uint32_t(bytes[size_t(3 * i + 1)]) << 8 | bytes[size_t(3 * i + 2)]);
  return p;
}

// A weighted brightness whose weights sum to 100, with green counting most; it only decides which
// of the two 1-bit table colours is lighter. 0xF0F0F0 gives 240 and 0x200000 gives 21 * 32 / 100 =
// 6, so in that case the first entry is the lighter.
int Gray(uint32_t c) { return (21 * int(c >> 16 & 255) + 71 * int(c >> 8 & 255) + 8 * int(c & 255)) / 100; }

// How a case is compared with Pillow's pixels: exactly, by the top bits of
// 5-5-5 or 5-6-5 fields (Pillow widens them), or as a 1-bit picture whose
// set bits stand for the lighter table colour.
enum TCompare { kExact, kTop555, kTop565, kOneBit };

// One oracle case: the name printed on failure, the block to build, and how its pixels are
// compared.
struct TPillowCase {
  std::string name;
  TDibSpec spec;
  TCompare compare;
};

// Pillow must accept every case here. The list is also reused for the fuzz seeds, so its order
// fixes the seed file names.
std::vector<TPillowCase> PillowCases() {
  std::vector<TPillowCase> cases;
  auto add = [&](std::string name, TDibSpec s, TCompare c, uint32_t seed, int modulo = 256) {
    // Cases given without pixels get noise covering every padded row; std::abs lets top-down
    // heights count their rows too.
    if (s.pixels.empty()) s.pixels = Noise(size_t(RowBytes(s.width, s.bits)) * size_t(std::abs(s.height)), seed, modulo);
    cases.push_back({std::move(name), std::move(s), c});
  };
  // The three 1-bit cases cover black then white, a lighter first entry, and two dark colours
  // where only the Gray comparison decides which is white.
  add("1 bit", Spec(40, 13, 5, 1, 0, {}, {0x000000, 0xFFFFFF}), kOneBit, 1);
  add("1 bit, lighter colour first", Spec(40, 13, 5, 1, 0, {}, {0xF0F0F0, 0x200000}), kOneBit, 2);
  add("1 bit, two dark colours", Spec(40, 9, 3, 1, 0, {}, {0x402000, 0x000010}), kOneBit, 3);
  // Width 3 at 4 bits fills one and a half bytes, so each 4-byte row ends in one unused nibble and
  // two bytes of padding.
  add("4 bits, odd width", Spec(40, 3, 4, 4, 0, {}, Palette(16, 4)), kExact, 4);
  {
    // Five table entries: every nibble names one of them.
    TDibSpec s = Spec(40, 7, 3, 4, 0, {}, Palette(5, 5), 5);
    // Each row is built by hand so that every nibble stays below the five entries: four noise
    // values from 0 to 4 for pixels 0 to 3, then 0x21 for pixels 4 and 5, then a zero byte holding
    // pixel 6 as index 0 plus padding.
    for (int y = 0; y < 3; ++y) {
      const Bytes row = Noise(4, uint32_t(50 + y), 5);
      s.pixels.insert(s.pixels.end(), {uint8_t(row[0] << 4 | row[1]), uint8_t(row[2] << 4 | row[3]), 0x21, 0});
    }
    // The seed is unused because the pixels are already set.
    add("4 bits, short table", s, kExact, 0);
  }
  add("8 bits", Spec(40, 9, 4, 8, 0, {}, Palette(256, 6)), kExact, 6);
  add("8 bits, top-down", Spec(40, 9, -4, 8, 0, {}, Palette(256, 7)), kExact, 7);
  add("8 bits, core header", Spec(12, 6, 3, 8, 0, {}, Palette(256, 8)), kExact, 8);
  // Compression 0 at 16 bits, with no masks, means the 5-5-5 layout.
  add("16 bits, 5-5-5", Spec(40, 5, 3, 16), kTop555, 9);
  add("16 bits, 5-6-5 fields", Spec(40, 5, 3, 16, 3, {0xF800, 0x7E0, 0x1F}), kTop565, 10);
  // The 108-byte header holds the masks itself, so BuildDib writes no separate masks after it.
  add("16 bits, V4 header with the fields inside", Spec(108, 6, 2, 16, 3, {0xF800, 0x7E0, 0x1F, 0}), kTop565, 11);
  add("16 bits, top-down", Spec(40, 4, -3, 16), kTop555, 12);
  add("24 bits", Spec(40, 5, 3, 24), kExact, 13);
  add("24 bits, top-down", Spec(40, 5, -3, 24), kExact, 14);
  add("32 bits", Spec(40, 4, 3, 32), kExact, 15);
  add("32 bits, fields", Spec(40, 4, 3, 32, 3, {0xFF0000, 0xFF00, 0xFF}), kExact, 16);
  // The fourth mask adds an alpha field, but only the RGB values are compared.
  add("32 bits, V5 header with alpha", Spec(124, 4, 3, 32, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}), kExact, 17);
  // Runs, absolute runs (one padded), ends of line and of the picture.
  // (Deltas and odd absolute runs of nibbles are checked by hand below: the
  // Pillow at hand misreads both.)
  add("RLE8",
      Spec(40, 6, 4, 8, 1, {}, Palette(256, 18), 0,
           Bytes{3, 1, 0, 3, 5, 6, 7, 0, 0, 0, 6, 2, 0, 0, 0, 4, 9, 8, 7, 6, 2, 3, 0, 0, 1, 4, 5, 5, 0, 1}),
      kExact, 0);
  // RLE4 on width 7 over 3 lines: a run of 7 alternating nibbles 1,2,1,2,1,2,1 and an end of line;
  // an absolute run of 4 nibbles 3,4,5,6 from two bytes, then a run of 3 giving A,B,A and an end
  // of line; a run of 7 ones and the end of the picture. The RLE8 case above fills width 6 with
  // lines of 3 + 3 pixels (its absolute run padded by one zero), 6, 4 + 2 and 1 + 5.
  add("RLE4",
      Spec(40, 7, 3, 4, 2, {}, Palette(16, 19), 0,
           Bytes{7, 0x12, 0, 0, 0, 4, 0x34, 0x56, 3, 0xAB, 0, 0, 7, 0x11, 0, 1}),
      kExact, 0);
  return cases;
}

// All cases go to one Python script run and its pixels come back as one stream, so the script
// starts only once however many cases there are.
TEST(DIBImportOracle, EqualsPillowsDibReaderAtEveryDepthAndHeader) {
  if (!qvtest::HavePython("PIL.BmpImagePlugin"))
    GTEST_SKIP() << "Pillow is not available";
  const auto cases = PillowCases();
  Bytes input;
  // The input is the case count, then each block preceded by its length, all 32-bit little-endian.
  Put32(input, uint32_t(cases.size()));
  for (const auto& c : cases) {
    const Bytes dib = BuildDib(c.spec);
    Put32(input, uint32_t(dib.size()));
    input.insert(input.end(), dib.begin(), dib.end());
  }
  std::vector<uint8_t> want;
  std::string log;
  ASSERT_EQ(qvtest::RunOracleScript(std::string(QV_SOURCE_DIR) + "/tests/imaging/core/dib_oracle.py", input, want, &log), 0) << log;
  size_t pos = 0;
  for (const auto& c : cases) {
    ASSERT_LE(pos + 8, want.size());
    // For each case the script returns 8 bytes of size, of which only the low two bytes of width
    // and height are read, followed by width x height RGB triples, top row first.
    const int w = int(want[pos] | want[pos + 1] << 8), h = int(want[pos + 4] | want[pos + 5] << 8);
    pos += 8;
    // A width of 0 is how the script reports a block Pillow would not read.
    ASSERT_GT(w, 0) << c.name << ": Pillow refused it";
    const Bytes dib = BuildDib(c.spec);
    TIEBitmap b;
    // On success the import returns the bit count from the header.
    ASSERT_EQ(DIBToIEBitmap(dib.data(), dib.size(), b), c.spec.bits) << c.name;
    ASSERT_EQ(b.Width(), w) << c.name;
    ASSERT_EQ(b.Height(), h) << c.name;
    // Only 1-bit pictures keep one bit per pixel; every other depth, paletted or not, becomes
    // 24-bit RGB.
    EXPECT_EQ(b.PixelFormat(), c.spec.bits == 1 ? ie1g : ie24RGB) << c.name;
    int wrong = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x, pos += 3) {
        const TRGB got = b.GetPixelAsRGB(x, y);
        TRGB expect = MakeRGB(want[pos], want[pos + 1], want[pos + 2]);
        // The library keeps each 5- or 6-bit field in the top bits of its byte with the low bits
        // zero, so Pillow's value is masked down to the same bits before comparing.
        if (c.compare == kTop555 || c.compare == kTop565) {
          expect.r &= 0xF8;
          expect.g &= c.compare == kTop565 ? 0xFC : 0xF8;
          expect.b &= 0xF8;
        } else if (c.compare == kOneBit) {
          const auto& t = c.spec.colors;
          const uint32_t lighter = Gray(t[0]) > Gray(t[1]) ? t[0] : t[1];
          const bool white = expect == MakeRGB(uint8_t(lighter >> 16), uint8_t(lighter >> 8), uint8_t(lighter));
          expect = white ? MakeRGB(255, 255, 255) : MakeRGB(0, 0, 0);
        }
        // Only the first three mismatches of a case are printed while wrong keeps counting, so a
        // wholly wrong case does not flood the log.
        if (!(got == expect) && ++wrong <= 3)
          ADD_FAILURE() << c.name << " at " << x << "," << y << ": " << int(got.r) << "," << int(got.g) << ","
                        << int(got.b) << " against " << int(expect.r) << "," << int(expect.g) << "," << int(expect.b);
      }
  }
}

TEST(DIBImport, RulesOfTheDepths) {
  // 16 bits keep each field in the top bits of their byte.
  TDibSpec s = Spec(40, 2, 1, 16, 0, {}, {}, 0, {0xFF, 0x7F, 0x1F, 0x00});
  TIEBitmap b;
  Bytes dib = BuildDib(s);
  ASSERT_EQ(DIBToIEBitmap(dib.data(), dib.size(), b), 16);
  // The bytes 0xFF, 0x7F make the word 0x7FFF, which sets all three 5-bit fields to 31, each
  // stored as 31 << 3 = 248; the second word, 0x001F, sets only blue.
  EXPECT_EQ(b.GetPixelRGB(0, 0), MakeRGB(248, 248, 248));
  EXPECT_EQ(b.GetPixelRGB(1, 0), MakeRGB(0, 0, 248));
  s.compression = 3;
  s.masks = {0xF800, 0x7E0, 0x1F};
  s.pixels = {0xFF, 0xFF, 0x20, 0x00};
  dib = BuildDib(s);
  ASSERT_EQ(DIBToIEBitmap(dib.data(), dib.size(), b), 16);
  // With 5-6-5 masks the word 0xFFFF gives green 63 << 2 = 252, and 0x0020 is green 1, stored as
  // 4.
  EXPECT_EQ(b.GetPixelRGB(0, 0), MakeRGB(248, 252, 248));
  EXPECT_EQ(b.GetPixelRGB(1, 0), MakeRGB(0, 4, 0));

  // Three 4-bit pixels: both nibbles of the first byte, the high one of the second.
  s = Spec(40, 3, 1, 4, 0, {}, Palette(16, 1), 0, {0x1A, 0x5F, 0, 0});
  dib = BuildDib(s);
  ASSERT_EQ(DIBToIEBitmap(dib.data(), dib.size(), b), 4);
  // 0x1A gives index 1 for pixel 0 and index 10 for pixel 1; the high nibble of 0x5F is pixel 2,
  // and its low nibble lies past the width.
  for (auto [x, index] : {std::pair{0, 1}, {1, 10}, {2, 5}})
    EXPECT_EQ(b.GetPixelRGB(x, 0),
              MakeRGB(uint8_t(s.colors[size_t(index)] >> 16), uint8_t(s.colors[size_t(index)] >> 8),
                      uint8_t(s.colors[size_t(index)])));

  // A 1-bit picture whose table has white first is turned over, so white
  // pixels stay white; with black first its bits are taken as they are.
  s = Spec(40, 8, 1, 1, 0, {}, {0xFFFFFF, 0x000000}, 0, {0x0F, 0, 0, 0});
  dib = BuildDib(s);
  ASSERT_EQ(DIBToIEBitmap(dib.data(), dib.size(), b), 1);
  EXPECT_EQ(b.ScanLine(0)[0], 0xF0);
  s.colors = {0x000000, 0xFFFFFF};
  dib = BuildDib(s);
  ASSERT_EQ(DIBToIEBitmap(dib.data(), dib.size(), b), 1);
  EXPECT_EQ(b.ScanLine(0)[0], 0x0F);

  // A delta skips pixels (they stay index 0) and moves up the rows; an odd
  // absolute run of nibbles uses the high nibble of its last byte.
  std::vector<uint32_t> grey(256);
  // Entry i is grey level i, so the red value read back is the index itself.
  for (uint32_t i = 0; i < 256; ++i) grey[i] = i * 0x010101;
  s = Spec(40, 4, 3, 8, 1, {}, grey, 0, {2, 7, 0, 2, 1, 1, 1, 8, 0, 1});
  dib = BuildDib(s);
  ASSERT_EQ(DIBToIEBitmap(dib.data(), dib.size(), b), 8);
  // Bottom-up on 4 x 3: a run of two 7s on the bottom line, then a delta of 1 right and 1 up from
  // x = 2 to x = 3 on the middle line, a single 8 there, and the end of the picture. Every other
  // pixel keeps index 0, and the grid lists rows top first.
  const int rle8[3][4] = {{0, 0, 0, 0}, {0, 0, 0, 8}, {7, 7, 0, 0}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(b.GetPixelRGB(x, y).r, rle8[y][x]) << x << "," << y;
  s = Spec(40, 5, 1, 4, 2, {}, std::vector<uint32_t>(grey.begin(), grey.begin() + 16), 0, {0, 5, 0x12, 0x34, 0x50, 0, 0, 1});
  dib = BuildDib(s);
  ASSERT_EQ(DIBToIEBitmap(dib.data(), dib.size(), b), 4);
  // The absolute run of 5 nibbles takes 0x12, 0x34 and the high nibble of 0x50, giving 1 to 5; a
  // zero byte pads the run to an even length before the end-of-picture code.
  for (int x = 0; x < 5; ++x) EXPECT_EQ(b.GetPixelRGB(x, 0).r, x + 1);

  // Pixels in a block of their own: the header block holds no rows.
  s = Spec(40, 2, 2, 24);
  // With no pixels in the spec the block is only the 40-byte header, and the rows come from the
  // second buffer.
  const Bytes header = BuildDib(s);
  // Each row holds two 3-byte pixels and two padding bytes. The picture is bottom-up, so the first
  // row is y = 1, and its bytes 1, 2, 3 (blue, green, red) read as RGB(3, 2, 1).
  const Bytes bits = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
  ASSERT_EQ(DIBToIEBitmap(header.data(), header.size(), b, bits.data(), bits.size()), 24);
  EXPECT_EQ(b.GetPixelRGB(0, 1), MakeRGB(3, 2, 1));
  EXPECT_EQ(b.GetPixelRGB(1, 0), MakeRGB(12, 11, 10));
  TIEBitmap kept(1, 1, ie8g);
  // With one byte too few for the rows, the import returns 0 and the bitmap keeps its 1 x 1 size.
  EXPECT_EQ(DIBToIEBitmap(header.data(), header.size(), kept, bits.data(), bits.size() - 1), 0);
  EXPECT_EQ(kept.Width(), 1);
}

// ---- video frames ----

Bytes Frame(const char* fourcc, int w, int h, const Bytes& frame, int bits = 16) {
  // The FOURCC goes into the compression field and bits into the bit count, and the frame bytes
  // follow the 40-byte header.
  TDibSpec s = Spec(40, w, h, bits, MakeFourCC(fourcc[0], fourcc[1], fourcc[2], fourcc[3]));
  s.pixels = frame;
  return BuildDib(s);
}

TEST(YUVImport, SampleFormulaLineOrderAndPartialGroups) {
  // Luma 16 to 235 with neutral chroma spans black to white.
  EXPECT_EQ(YUVToRGB(16, 128, 128), MakeRGB(0, 0, 0));
  EXPECT_EQ(YUVToRGB(235, 128, 128), MakeRGB(255, 255, 255));
  EXPECT_EQ(YUVToRGB(81, 90, 240), MakeRGB(254, 0, 0));

  // A 4 x 2 YUY2 frame with a positive height fills row 0 from its first line.
  const Bytes yuy2 = {235, 128, 235, 128, 16, 128, 16, 128, 16, 128, 16, 128, 235, 128, 235, 128};
  TIEBitmap b;
  // The first frame line has luma 235, 235, 16, 16 and the second the reverse. Here a positive
  // height puts the first line in row 0, unlike the bottom-up RGB DIBs.
  Bytes dib = Frame("YUY2", 4, 2, yuy2);
  ASSERT_EQ(DIBToIEBitmap(dib.data(), dib.size(), b), 16);
  EXPECT_EQ(b.GetPixelRGB(0, 0), MakeRGB(255, 255, 255));
  EXPECT_EQ(b.GetPixelRGB(3, 0), MakeRGB(0, 0, 0));
  EXPECT_EQ(b.GetPixelRGB(3, 1), MakeRGB(255, 255, 255));
  // A negative height puts it in the last row; Y41P and cyuv read the other way.
  dib = Frame("YUY2", 4, -2, yuy2);
  ASSERT_EQ(DIBToIEBitmap(dib.data(), dib.size(), b), 16);
  EXPECT_EQ(b.GetPixelRGB(0, 1), MakeRGB(255, 255, 255));
  // The same samples with each chroma byte ahead of its luma; here a positive height puts the
  // first line at the bottom, in row 1.
  dib = Frame("cyuv", 4, 2, {128, 235, 128, 235, 128, 16, 128, 16, 128, 16, 128, 16, 128, 235, 128, 235});
  ASSERT_EQ(DIBToIEBitmap(dib.data(), dib.size(), b), 16);
  EXPECT_EQ(b.GetPixelRGB(0, 1), MakeRGB(255, 255, 255));

  // A 10-pixel Y41P line holds one group of 8: the last two pixels stay black.
  Bytes y41p(12, 235);
  // Bytes 0, 2, 4 and 6 get neutral chroma and the other eight get full luma, so the 8 pixels of
  // the one group come out white.
  y41p[0] = y41p[2] = y41p[4] = y41p[6] = 128;
  dib = Frame("Y41P", 10, 1, y41p, 12);
  ASSERT_EQ(DIBToIEBitmap(dib.data(), dib.size(), b), 12);
  EXPECT_EQ(b.GetPixelRGB(7, 0), MakeRGB(255, 255, 255));
  EXPECT_EQ(b.GetPixelRGB(9, 0), MakeRGB(0, 0, 0));

  // A planar frame of odd size: the last column and line share the chroma before them.
  Bytes i420(5 * 3 + 2 * 2, 128);
  // The 5 x 3 frame holds 15 luma bytes and four chroma bytes, a 2 x 1 plane each for U and V.
  // Pixel (4, 2) lies past both chroma dimensions and takes the second U sample, still 128, while
  // (1, 1) lies in the first block and gets U 240.
  std::fill(i420.begin(), i420.begin() + 15, 235);
  i420[15] = 240;  // U of the first chroma block
  dib = Frame("I420", 5, 3, i420, 12);
  ASSERT_EQ(DIBToIEBitmap(dib.data(), dib.size(), b), 12);
  EXPECT_EQ(b.GetPixelRGB(4, 2), YUVToRGB(235, 128, 128));
  EXPECT_EQ(b.GetPixelRGB(1, 1), YUVToRGB(235, 240, 128));
  // The frame in a block of its own.
  const Bytes header = Frame("YUY2", 4, 2, {});
  // The header is built from an empty frame, and the frame is passed as a separate block.
  ASSERT_EQ(DIBToIEBitmap(header.data(), header.size(), b, yuy2.data(), yuy2.size()), 16);
  EXPECT_EQ(b.GetPixelRGB(3, 1), MakeRGB(255, 255, 255));
}

// An 8-bit sample grid of w x h, in the video range.
Bytes Samples(int w, int h, uint32_t seed, int lo, int hi) {
  // Reducing by hi - lo + 1 and then adding lo keeps values in lo..hi inclusive, so 16..235 uses
  // modulo 220.
  Bytes b = Noise(size_t(w) * size_t(h), seed, hi - lo + 1);
  for (auto& v : b) v = uint8_t(v + lo);
  return b;
}

// The first video chunk of an AVI file.
Bytes AviFrame(const Bytes& avi) {
  // Searches the file as text for the first "00dc" or "00db" chunk id after "movi", then reads its
  // 32-bit little-endian size and the data after the 8-byte chunk header. A missing id, or a size
  // running past the end, gives an empty result.
  const std::string data(avi.begin(), avi.end());
  const size_t movi = data.find("movi");
  if (movi == std::string::npos) return {};
  // std::min works because npos is the largest size_t, so an id that was found always wins over
  // one that was not.
  size_t at = std::min(data.find("00dc", movi), data.find("00db", movi));
  if (at == std::string::npos || at + 8 > avi.size()) return {};
  const size_t n = avi[at + 4] | avi[at + 5] << 8 | avi[at + 6] << 16 | size_t(avi[at + 7]) << 24;
  if (at + 8 + n > avi.size()) return {};
  return Bytes(avi.begin() + long(at + 8), avi.begin() + long(at + 8 + n));
}

TEST(YUVImportOracle, EveryLayoutEqualsFfmpegWithinTwo) {
  if (!qvtest::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not available";
  // 16 x 8 divides by 4 both ways, so every subsampled layout below has whole groups and whole
  // planes.
  const int w = 16, h = 8;
  // All cases share one luma plane; only the chroma and its layout change.
  const Bytes Y = Samples(w, h, 1, 16, 235);
  qvtest::TempDir dir;
  // ffmpeg's reading of raw planes or packed samples of pixFmt, as 8-bit RGB.
  auto ffmpegRGB = [&](const std::string& input, const Bytes& bytes, const std::string& pixFmt) {
    // With an empty input path the bytes are read as raw video of pixFmt at w x h; otherwise
    // ffmpeg opens the given file and the bytes are not used.
    qvtest::WriteFileBytes(dir.File("in.raw"), bytes);
    const std::string source = input.empty() ? "-f rawvideo -pix_fmt " + pixFmt + " -s " + std::to_string(w) + "x" +
                                                   std::to_string(h) + " -i " + dir.File("in.raw")
                                             : "-i " + input;
    std::string log;
    // Nearest-neighbour scaling and bit-exact rounding keep ffmpeg from interpolating chroma. Any
    // failure returns an empty result, which then fails the size check below.
    if (qvtest::RunCommand("ffmpeg -v error -y " + source +
                               " -sws_flags neighbor+accurate_rnd+bitexact -f rawvideo -pix_fmt rgb48le " +
                               dir.File("out.raw") + " 2>&1",
                           &log) != 0)
      return Bytes{};
    const Bytes wide = qvtest::ReadFileBytes(dir.File("out.raw"));
    Bytes rgb;
    // Scales the 16-bit samples back to 8 bits with rounding: 65535 gives 255 and 32896 gives 128.
    for (size_t i = 0; i + 1 < wide.size(); i += 2) rgb.push_back(uint8_t(((wide[i] | wide[i + 1] << 8) + 128) / 257));
    return rgb;
  };
  // Joins the planes in the order given, so YV12 and YVU9 can put V before U.
  auto planes = [](std::initializer_list<const Bytes*> list) {
    Bytes out;
    for (const Bytes* p : list) out.insert(out.end(), p->begin(), p->end());
    return out;
  };
  struct Case {
    const char* fourcc;
    Bytes frame;
    Bytes rgb;  // ffmpeg's
  };
  std::vector<Case> cases;
  {
    // 4:2:0 chroma has half the width and half the height. YV12 holds the same samples with V
    // first, so it reuses the I420 reference.
    const Bytes U = Samples(w / 2, h / 2, 2, 16, 240), V = Samples(w / 2, h / 2, 3, 16, 240);
    const Bytes i420 = planes({&Y, &U, &V});
    cases.push_back({"I420", i420, ffmpegRGB("", i420, "yuv420p")});
    cases.push_back({"YV12", planes({&Y, &V, &U}), cases.back().rgb});
  }
  {
    // The chroma has a quarter of the width and height; the frame stores V first, while yuv410p
    // wants U first.
    const Bytes U = Samples(w / 4, h / 4, 4, 16, 240), V = Samples(w / 4, h / 4, 5, 16, 240);
    cases.push_back({"YVU9", planes({&Y, &V, &U}), ffmpegRGB("", planes({&Y, &U, &V}), "yuv410p")});
  }
  {
    // 4:2:2 packed: ffmpeg reads the same bytes.
    const Bytes U = Samples(w / 2, h, 6, 16, 240), V = Samples(w / 2, h, 7, 16, 240);
    const struct {
      const char* fourcc;
      const char* pixFmt;
      int order[4];  // where Y0, U, Y1, V go in a group
    } packed[] = {{"YUY2", "yuyv422", {0, 1, 2, 3}}, {"UYVY", "uyvy422", {1, 0, 3, 2}}, {"YVYU", "yvyu422", {0, 3, 2, 1}}};
    // Each 4-byte group holds two pixels, so a row is w * 2 bytes; order says where Y0, U, Y1 and
    // V go within the group.
    for (const auto& p : packed) {
      Bytes frame(size_t(w) * size_t(h) * 2);
      for (int y = 0; y < h; ++y)
        for (int g = 0; g < w / 2; ++g) {
          uint8_t* d = &frame[size_t(y * w * 2 + g * 4)];
          d[p.order[0]] = Y[size_t(y * w + 2 * g)];
          d[p.order[1]] = U[size_t(y * w / 2 + g)];
          d[p.order[2]] = Y[size_t(y * w + 2 * g + 1)];
          d[p.order[3]] = V[size_t(y * w / 2 + g)];
        }
      cases.push_back({p.fourcc, frame, ffmpegRGB("", frame, p.pixFmt)});
    }
    // YUNV reuses the YUY2 frame and its reference: three entries back is YUY2, the first of the
    // three pushed.
    cases.push_back({"YUNV", cases[cases.size() - 3].frame, cases[cases.size() - 3].rgb});
  }
  {
    // Full-size chroma: IYU2 stores U, Y, V for each pixel and is checked against the planar 4:4:4
    // frame.
    const Bytes U = Samples(w, h, 8, 16, 240), V = Samples(w, h, 9, 16, 240);
    Bytes iyu2;
    for (size_t i = 0; i < Y.size(); ++i) iyu2.insert(iyu2.end(), {U[i], Y[i], V[i]});
    cases.push_back({"IYU2", iyu2, ffmpegRGB("", planes({&Y, &U, &V}), "yuv444p")});
  }
  {
    // 4:1:1: IYU1 and Y211 against planar frames, Y41P and CLJR through
    // ffmpeg's own coders of those layouts.
    const Bytes U = Samples(w / 4, h, 10, 16, 240), V = Samples(w / 4, h, 11, 16, 240);
    // 4:1:1 chroma has a quarter of the width and the full height. IYU1 groups are U Y0 Y1 V Y2
    // Y3, while Y211 keeps only Y0 and Y2, so yShared repeats those into Y1 and Y3 to build its
    // reference.
    Bytes iyu1, y211, yShared = Y;
    for (int y = 0; y < h; ++y)
      for (int g = 0; g < w / 4; ++g) {
        const uint8_t* l = &Y[size_t(y * w + 4 * g)];
        const uint8_t u = U[size_t(y * w / 4 + g)], v = V[size_t(y * w / 4 + g)];
        iyu1.insert(iyu1.end(), {u, l[0], l[1], v, l[2], l[3]});
        y211.insert(y211.end(), {l[0], u, l[2], v});
        uint8_t* s = &yShared[size_t(y * w + 4 * g)];
        s[1] = s[0];
        s[3] = s[2];
      }
    const Bytes yuv411 = planes({&Y, &U, &V});
    cases.push_back({"IYU1", iyu1, ffmpegRGB("", yuv411, "yuv411p")});
    cases.push_back({"Y211", y211, ffmpegRGB("", planes({&yShared, &U, &V}), "yuv411p")});
    qvtest::WriteFileBytes(dir.File("411.raw"), yuv411);
    // For these two layouts ffmpeg encodes the same planes into an AVI, and the reference is
    // ffmpeg's own decoding of that AVI, so whatever the coder changes shows on both sides.
    for (const char* coder : {"y41p", "cljr"}) {
      const std::string avi = dir.File(std::string(coder) + ".avi");
      std::string log;
      ASSERT_EQ(qvtest::RunCommand("ffmpeg -v error -y -f rawvideo -pix_fmt yuv411p -s " + std::to_string(w) + "x" +
                                       std::to_string(h) + " -i " + dir.File("411.raw") + " -c:v " + coder +
                                       " -f avi " + avi + " 2>&1",
                                   &log),
                0)
          << log;
      const Bytes frame = AviFrame(qvtest::ReadFileBytes(avi));
      ASSERT_FALSE(frame.empty()) << coder;
      cases.push_back({coder[0] == 'y' ? "Y41P" : "CLJR", frame, ffmpegRGB(avi, {}, "")});
    }
  }
  for (const Case& c : cases) {
    // Every reference must be a full w x h RGB picture; an empty one means ffmpeg failed.
    ASSERT_EQ(c.rgb.size(), size_t(w * h * 3)) << c.fourcc;
    const Bytes dib = Frame(c.fourcc, w, h, c.frame);
    TIEBitmap b;
    // Every frame here gets a 16-bit header, and the import reports that count.
    ASSERT_EQ(DIBToIEBitmap(dib.data(), dib.size(), b), 16) << c.fourcc;
    ASSERT_EQ(b.Width(), w);
    int worst = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const TRGB p = b.GetPixelRGB(x, y);
        const uint8_t* q = &c.rgb[size_t((y * w + x) * 3)];
        worst = std::max({worst, std::abs(p.r - q[0]), std::abs(p.g - q[1]), std::abs(p.b - q[2])});
      }
    // The largest channel difference anywhere in the frame may be at most 2.
    EXPECT_LE(worst, 2) << c.fourcc;
  }
}

// ---- gamma and hostile blocks ----

TEST(DIBImport, GammaCorrectsOnlyUncompressed24BitRows) {
  // Two 24-bit rows of 8 bytes, each holding 6 pixel bytes and 2 padding bytes. The expected first
  // row matches 255 x (v / 255)^(1/2) rounded: 64 gives 127.7, so 128; 128 gives 181; 1 gives 16;
  // 2 gives 23; 0 and 255 stay as they are.
  TDibSpec s = Spec(40, 2, 2, 24, 0, {}, {}, 0, {0, 64, 255, 128, 1, 2, 0, 0, 64, 64, 64, 64, 64, 64, 0, 0});
  Bytes dib = BuildDib(s);
  GammaCorrectDIB(dib.data(), dib.size(), 2.0);
  // Bytes 40 to 47 are the first stored row, right after the 40-byte header.
  EXPECT_EQ(Bytes(dib.begin() + 40, dib.begin() + 48), (Bytes{0, 128, 255, 181, 16, 23, 0, 0}));
  // A block holding only part of the rows changes only those.
  Bytes cut = BuildDib(s);
  // Keeps the header, the first row and 5 bytes of the second. The whole first row is corrected,
  // while the partial second row keeps its 64 at byte 48.
  cut.resize(40 + 8 + 5);
  GammaCorrectDIB(cut.data(), cut.size(), 2.0);
  EXPECT_EQ(cut[48], 64);
  EXPECT_EQ(cut[41], 128);
  // Switching the same block to 32 bits must leave every byte as it was.
  s.bits = 32;
  s.width = 1;
  Bytes other = BuildDib(s);
  const Bytes before = other;
  GammaCorrectDIB(other.data(), other.size(), 2.0);
  EXPECT_EQ(other, before);
}

TEST(DIBImport, HostileBlocksReturnZeroAndLeaveTheBitmap) {
  // An 8-bit 4 x 3 picture with a full table; its rows are 4 bytes, so the 12 noise bytes are
  // exactly the pixels.
  const Bytes good = BuildDib(Spec(40, 4, 3, 8, 0, {}, Palette(256, 1), 0, Noise(12, 1)));
  const Bytes yuy2 = Frame("YUY2", 4, 2, Bytes(16, 128));
  // Overwrites a 32-bit little-endian field. Offset 0 is the header size, 4 the width, 8 the
  // height, 14 the bit count (taking the low half of compression with it, which is 0 anyway) and
  // 32 the colour count.
  auto with = [](Bytes b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
    return b;
  };
  auto cut = [](Bytes b, size_t n) {
    b.resize(n);
    return b;
  };
  const struct {
    const char* name;
    Bytes block;
  } cases[] = {
      {"shorter than any header", cut(good, 11)},
      {"header size past the block", with(good, 0, 5000)},
      {"header cut", cut(good, 30)},
      {"colour table cut", cut(good, 40 + 500)},
      {"rows one byte short", cut(good, good.size() - 1)},
      {"colour count past 256", with(good, 32, 1000000)},
      {"zero width", with(good, 4, 0)},
      {"negative width", with(good, 4, uint32_t(-4))},
      {"zero height", with(good, 8, 0)},
      {"most negative height", with(good, 8, 0x80000000u)},
      {"width no rows can hold", with(good, 4, 0x7FFFFFFF)},
      {"depth 7", with(good, 14, 7)},
      {"fields without their masks", cut(BuildDib(Spec(40, 2, 2, 16, 3, {0xF800, 0x7E0, 0x1F})), 40)},
      {"overlapping masks", BuildDib(Spec(40, 2, 2, 16, 3, {0xF800, 0xFFE0, 0x1F}, {}, 0, Bytes(8)))},
      {"run past the picture", BuildDib(Spec(40, 2, 2, 8, 1, {}, Palette(256, 2), 0, Bytes{0, 2, 0, 9, 0, 1}))},
      {"run-length top-down", BuildDib(Spec(40, 2, -2, 8, 1, {}, Palette(256, 2), 0, Bytes{2, 1, 0, 1}))},
      {"frame one byte short", cut(yuy2, yuy2.size() - 1)},
      {"frame of no whole group", Frame("Y41P", 6, 2, Bytes(100))},
      {"unknown FOURCC", Frame("ABCD", 4, 2, Bytes(100))},
      {"frame of negative width", Frame("YUY2", -4, 2, Bytes(100))},
      {"frame of most negative height", with(yuy2, 8, 0x80000000u)},
  };
  // Each block goes into a fresh 1 x 1 grey bitmap holding 42; a rejected block must return 0 and
  // leave the size, the format and that pixel untouched.
  for (const auto& c : cases) {
    TIEBitmap target(1, 1, ie8g);
    target.SetPixel8(0, 0, 42);
    EXPECT_EQ(DIBToIEBitmap(c.block.data(), c.block.size(), target), 0) << c.name;
    EXPECT_EQ(target.Width(), 1) << c.name;
    EXPECT_EQ(target.PixelFormat(), ie8g) << c.name;
    EXPECT_EQ(target.GetPixel8(0, 0), 42) << c.name;
  }
}

// Seeds of the fuzz targets over DIB import and the raw bitmap stream: run with
// QV_WRITE_FUZZ_SEEDS set to fuzz/corpus to write them; otherwise checks that
// they are committed. A DIB seed's first byte steers the target (below 0x80:
// one block; else the header block and the pixels apart).
TEST(FuzzSeeds, DibImportAndRawStreamSeedsWrittenWhenAskedAndPresent) {
  // The DIB seeds are the Pillow cases, each with a leading 0 so the target reads them as one
  // block.
  std::vector<std::pair<std::string, Bytes>> seeds;
  int n = 0;
  for (const auto& c : PillowCases()) {
    Bytes seed = {0};
    const Bytes dib = BuildDib(c.spec);
    seed.insert(seed.end(), dib.begin(), dib.end());
    seeds.push_back({"dib_import/case" + std::to_string(n++), seed});
  }
  for (const char* fourcc : {"YUY2", "I420", "Y41P", "CLJR", "YVU9", "IYU1"}) {
    // A leading 0x80 makes the target take the frame's header block and its pixels separately.
    Bytes seed = {0x80};
    // Every layout gets the same 96 noise bytes under an 8 x 4 header.
    const Bytes dib = Frame(fourcc, 8, 4, Noise(8 * 4 * 3, 7));
    seed.insert(seed.end(), dib.begin(), dib.end());
    seeds.push_back({std::string("dib_import/") + fourcc, seed});
  }
  // One raw-stream seed per format, named by the format's number.
  for (TIEBitmapFormat f : {ie1g, ie8p, ie24RGB, ieRGB48}) {
    TIEBitmap b(5, 3, f);
    b.Fill(0);
    // Only the 24-bit seed gets its alpha channel filled with 7.
    if (f == ie24RGB) b.AlphaChannel()->Fill(7);
    seeds.push_back({"raw_stream/format" + std::to_string(int(f)), RawBytes(b)});
  }
  // An empty value counts as unset, so the test then checks the committed corpus instead.
  const char* out = std::getenv("QV_WRITE_FUZZ_SEEDS");
  for (const auto& [name, bytes] : seeds) {
    if (out && *out) {
      const std::filesystem::path file = std::filesystem::path(out) / name;
      std::filesystem::create_directories(file.parent_path());
      qvtest::WriteFileBytes(file.string(), bytes);
      continue;
    }
    const std::filesystem::path file = std::filesystem::path(QV_SOURCE_DIR) / "fuzz" / "corpus" / name;
    EXPECT_TRUE(std::filesystem::exists(file)) << file << " is missing: write the seeds again";
  }
}

}  // namespace
