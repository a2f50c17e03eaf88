// The GIF filter on hand-made streams: pixel formats by palette, the frame
// index and count, transparency masks, what undecoded pixels and indices past
// the table become, the writer's palettes and sources, and hostile streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "imaging/core/ie_mask.h"
#include "imaging/formats/gif_filter.h"
#include "imaging/io/io_params.h"
#include "pictures/gif/gif_blocks.h"
#include "tests/imaging/formats/format_test_util.h"
#include "tests/imaging/formats/gif_bytes.h"
#include "fuzz_seeds.h"

namespace {

using Bytes = std::vector<uint8_t>;
using giftest::Control;
using giftest::GifBytes;
using giftest::HeaderWith;
using giftest::Pixels;
using qvtest::Progress;

// Holds everything one ReadGIFStream call fills. ReadBytes returns it behind a unique_ptr so that
// its address stays fixed: the progress callback keeps a reference to its reports member.
struct Read {
  TIEBitmap bitmap;
  TIOParamsVals params{nullptr};
  Progress progress;
  TIEMaskOut mask;
  // Starts at -1, so a read that never sets the count cannot pass as a count of zero frames.
  int frames = -1;
  // Every percentage handed to the progress event, in the order it came.
  std::vector<int> reports;
};

// Sets both LZW hooks of the params to the library's coder. Each read and write in this file calls
// it before calling the filter.
void UseLibraryCodec(TIOParamsVals& p) {
  p.GifLZWDecoder = GIFLZWDecompress;
  p.GifLZWEncoder = GIFLZWCompress;
}

// Sets the frame index and the native-format flag, records progress percentages, and runs
// ReadGIFStream once over the bytes through a memory stream. With paramsOnly set, the frame index
// need not exist: the read of index 7 below still succeeds.
std::unique_ptr<Read> ReadBytes(const Bytes& bytes, int index = 0, bool nativeFormat = false, bool paramsOnly = false) {
  auto r = std::make_unique<Read>();
  UseLibraryCodec(r->params);
  r->params.GifImageIndex = index;
  r->params.NativePixelFormat = nativeFormat;
  // Captures a reference to r->reports. This only works because the Read stays at the same heap
  // address after it is returned.
  r->progress.rec.ProgressEvent = [&reports = r->reports](TObject*, int per) { reports.push_back(per); };
  // The stream wraps the caller's bytes, and the read ends before this function returns, so the
  // bytes outlive it.
  TCustomMemoryStream s(bytes.data(), int64_t(bytes.size()));
  ReadGIFStream(s, r->bitmap, r->frames, false, r->mask, paramsOnly, r->progress.rec, r->params);
  return r;
}

// Palette index at (x, y). An ie1g row packs eight pixels per byte, most significant bit first: x
// = 10 reads byte 1, shifted right by 7 - 2 = 5. Other formats here hold one byte per pixel.
int Index(TIEBitmap& b, int x, int y) {
  if (b.PixelFormat() == ie1g) return (b.ScanLine(y)[x >> 3] >> (7 - (x & 7))) & 1;
  return b.ScanLine(y)[x];
}

// The same nine indices are decoded through four tables. Black then white gives ie1g, the same two
// colours swapped give ie24RGB, the native flag keeps ie8p, and four colours give ie24RGB.
TEST(GifFilter, PixelFormatFollowsThePalette) {
  // Nine pixels make the 1-bit row span two bytes, so Index is tested past the first byte.
  const Bytes nine = {0, 1, 1, 0, 1, 0, 0, 0, 1};
  struct Case {
    const char* name;
    Bytes table;
    bool native;
    TIEBitmapFormat want;
  } cases[] = {
      {"black, white is 1-bit", {0, 0, 0, 255, 255, 255}, false, ie1g},
      {"white, black is colour", {255, 255, 255, 0, 0, 0}, false, ie24RGB},
      {"two colours natively", {10, 20, 30, 40, 50, 60}, true, ie8p},
      {"four colours", {0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 255, 0}, false, ie24RGB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GifBytes g = HeaderWith(9, 1, c.table);
    g.Image(0, 0, 9, 1);
    Pixels(g, 1, nine, 9, 1).Trailer();
    auto r = ReadBytes(g.b, 0, c.native);
    ASSERT_FALSE(r->progress.Aborted()) << r->progress.rec.Refusal;
    ASSERT_EQ(r->bitmap.PixelFormat(), c.want);
    for (int x = 0; x < 9; ++x) {
      // The expected colour is the triple at 3 * index. In the "white, black" table, pixel 1 has
      // index 1, which reads bytes 3 to 5: 0, 0, 0.
      const TRGB want = MakeRGB(c.table[3 * nine[x]], c.table[3 * nine[x] + 1], c.table[3 * nine[x] + 2]);
      EXPECT_EQ(r->bitmap.GetPixelAsRGB(x, 0), want) << "pixel " << x;
      // Only the 1-bit and palette formats keep indices; a 24-bit result holds colours only.
      if (c.want != ie24RGB) {
        EXPECT_EQ(Index(r->bitmap, x, 0), nine[x]);
      }
    }
  }
}

// Three 2 x 2 frames sit at x = f, y = 1, each filled with index f + 1 and with its own delay and
// disposal. One comment follows the last frame. Each frame index reads its own values but the same
// count, comment and progress reports.
TEST(GifFilter, ReadsTheFrameOfTheIndexAndCountsEveryFrame) {
  GifBytes g = HeaderWith(4, 4, {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255});
  for (int f = 0; f < 3; ++f) {
    Control(g, f, 10 * (f + 1), -1);
    g.Image(f, 1, 2, 2);
    Pixels(g, 2, Bytes(4, uint8_t(f + 1)), 2, 2);
  }
  // A comment extension after the last frame. It is still reported when frame 0 is read, so the
  // reader looks past the chosen frame.
  g.Raw({0x21, 0xFE, 5, 'h', 'e', 'l', 'l', 'o', 0}).Trailer();
  for (int f = 0; f < 3; ++f) {
    auto r = ReadBytes(g.b, f);
    ASSERT_FALSE(r->progress.Aborted()) << r->progress.rec.Refusal;
    EXPECT_EQ(r->frames, 3);
    EXPECT_EQ(r->params.GifImageCount, 3);
    EXPECT_EQ(r->params.GifXPos, f);
    EXPECT_EQ(r->params.GifYPos, 1);
    EXPECT_EQ(r->params.GifDelay, 10 * (f + 1));
    EXPECT_EQ(r->params.GifDisposal, f);
    EXPECT_EQ(r->params.GifWinWidth, 4);
    EXPECT_EQ(r->params.BitsPerSample, 2);
    EXPECT_EQ(r->params.PaletteCount, 4);
    ASSERT_EQ(r->params.GifComments.Count(), 1);
    EXPECT_EQ(r->params.GifComments[0], "hello");
    // In the returned bitmap, pixel (1, 1) holds index f + 1, giving red, green and blue for
    // frames 0, 1 and 2.
    EXPECT_EQ(r->bitmap.GetPixelAsRGB(1, 1), MakeRGB(f == 0 ? 255 : 0, f == 1 ? 255 : 0, f == 2 ? 255 : 0));
    EXPECT_EQ(r->reports, (std::vector<int>{0, 30, 70, 100}));
  }
  // Index 3 is one past the last frame: the read aborts, yet the three frames are still counted.
  auto beyond = ReadBytes(g.b, 3);
  EXPECT_TRUE(beyond->progress.Aborted());
  EXPECT_EQ(beyond->frames, 3);
  // A params-only read ignores an index well past the end and still counts the frames.
  auto params = ReadBytes(g.b, 7, false, true);
  EXPECT_FALSE(params->progress.Aborted());
  EXPECT_EQ(params->frames, 3);
}

// Pixels 0, 1, 2, 2 with transparent index 2 give an opaque top row (255) and a transparent bottom
// row (0). Index 3 is used by no pixel, so it yields no mask, although the transparency flag and
// colour are still reported.
TEST(GifFilter, MaskHoldsTheTransparentPixelsOnly) {
  const Bytes table = {0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 255, 0};
  for (int transparent : {2, 3}) {
    SCOPED_TRACE(transparent);
    GifBytes g = HeaderWith(2, 2, table);
    Control(g, 0, 0, transparent).Image(0, 0, 2, 2);
    Pixels(g, 2, {0, 1, 2, 2}, 2, 2).Trailer();
    auto r = ReadBytes(g.b);
    ASSERT_FALSE(r->progress.Aborted());
    EXPECT_TRUE(r->params.GifTransparent);
    // The transparent colour is the table triple of the index: index 3 gives 0, 255, 0.
    EXPECT_EQ(r->params.GifTransparentColor, MakeRGB(table[3 * transparent], table[3 * transparent + 1], table[3 * transparent + 2]));
    if (transparent == 3) {
      EXPECT_EQ(r->mask, nullptr) << "no pixel uses the index";
    } else {
      ASSERT_NE(r->mask, nullptr);
      EXPECT_EQ(r->mask->GetPixel(0, 0), 255);
      EXPECT_EQ(r->mask->GetPixel(1, 0), 255);
      EXPECT_EQ(r->mask->GetPixel(0, 1), 0);
      EXPECT_EQ(r->mask->GetPixel(1, 1), 0);
    }
  }
}

// Case one, traced: clear 4, then 3, 1, 0 at three bits. Entries 6 and 7 are made, next reaches 8,
// and the width becomes four. Code 3 and end 5 follow, so the pixels are 3, 1, 0, 3, and index 3
// comes out black. In cases two and three, end follows two pixels.
TEST(GifFilter, UndecodedPixelsAndIndicesPastTheTableHaveDefinedColours) {
  // A table of two entries coded at 2 bits: index 3 is past it, and the codes
  // stop after two pixels of a 2 x 2 frame.
  const Bytes table = {10, 20, 30, 200, 210, 220};
  struct Case {
    const char* name;
    int transparent;
    std::vector<std::pair<int, int>> codes;
    std::vector<TRGB> want;
    std::vector<int> alpha;  // -1: no mask
  } cases[] = {
      {"index past the table is black", -1, {{4, 3}, {3, 3}, {1, 3}, {0, 3}, {3, 4}, {5, 4}},
       {MakeRGB(0, 0, 0), MakeRGB(200, 210, 220), MakeRGB(10, 20, 30), MakeRGB(0, 0, 0)}, {}},
      {"unreached pixels take index 0", -1, {{4, 3}, {1, 3}, {1, 3}, {5, 3}},
       {MakeRGB(200, 210, 220), MakeRGB(200, 210, 220), MakeRGB(10, 20, 30), MakeRGB(10, 20, 30)}, {}},
      {"unreached pixels take the transparent index", 1, {{4, 3}, {0, 3}, {0, 3}, {5, 3}},
       {MakeRGB(10, 20, 30), MakeRGB(10, 20, 30), MakeRGB(200, 210, 220), MakeRGB(200, 210, 220)},
       {255, 255, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GifBytes g = HeaderWith(2, 2, table);
    // Only the transparent case gets a control block, naming index 1.
    if (c.transparent >= 0) Control(g, 0, 0, c.transparent);
    g.Image(0, 0, 2, 2).Codes(2, c.codes).Trailer();
    auto r = ReadBytes(g.b);
    ASSERT_FALSE(r->progress.Aborted()) << r->progress.rec.Refusal;
    // i % 2 and i / 2 walk the 2 x 2 frame in row order.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r->bitmap.GetPixelAsRGB(i % 2, i / 2), c.want[size_t(i)]) << i;
    if (c.alpha.empty()) continue;
    ASSERT_NE(r->mask, nullptr);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r->mask->GetPixel(i % 2, i / 2), c.alpha[size_t(i)]) << i;
  }
}

// With no global or local table, an index becomes the grey of the same value: 77 gives 77, 77, 77.
TEST(GifFilter, WithoutAnyTableIndicesAreGrey) {
  GifBytes g;
  g.Header(3, 1, 0).Image(0, 0, 3, 1);
  Pixels(g, 8, {0, 77, 255}, 3, 1).Trailer();
  auto r = ReadBytes(g.b);
  ASSERT_FALSE(r->progress.Aborted()) << r->progress.rec.Refusal;
  EXPECT_EQ(r->bitmap.GetPixelAsRGB(1, 0), MakeRGB(77, 77, 77));
  EXPECT_EQ(r->bitmap.GetPixelAsRGB(2, 0), MakeRGB(255, 255, 255));
}

// A case whose name contains "still reads" must load. Every other case must abort with a reason,
// leave no mask, and leave a bitmap under 2^20 pixels.
TEST(GifFilter, HostileStreamsAreRefusedWithAReason) {
  // A 2 x 2 frame at code size 1 with no trailer, which the terminator case cuts further.
  auto valid = [] {
    GifBytes g;
    g.Header(2, 2, 1).Image(0, 0, 2, 2);
    return Pixels(g, 1, {0, 1, 1, 0}, 2, 2);
  };
  struct Case {
    const char* name;
    Bytes bytes;
  };
  std::vector<Case> cases;
  // The signature's third byte is 'X'.
  cases.push_back({"not a GIF", {'G', 'I', 'X', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0}});
  cases.push_back({"ends after the header", GifBytes().Header(2, 2, 1).b});
  {
    GifBytes g;
    // The image separator 0x2C is followed by only three of the descriptor's bytes.
    g.Header(2, 2, 1).Raw({0x2C, 0, 0, 0});
    cases.push_back({"descriptor cut short", g.b});
  }
  {
    GifBytes g;
    // A minimum code size byte of 12, then one sub-block of two bytes and a zero terminator.
    g.Header(2, 2, 1).Image(0, 0, 2, 2).Raw({12, 2, 0xFF, 0xFF, 0}).Trailer();
    cases.push_back({"code size 12", g.b});
  }
  // Minimum code sizes the filter takes are 2 to 11, what the table holds:
  // readers disagree on 1.
  {
    GifBytes g;
    // At code size 1, clear is 2 and end is 3, and codes start two bits wide.
    g.Header(2, 2, 1).Image(0, 0, 2, 2).Codes(1, {{2, 2}, {0, 2}, {1, 3}, {1, 3}, {0, 3}, {3, 3}}).Trailer();
    cases.push_back({"code size 1", g.b});
  }
  {
    GifBytes g;
    // At size 10, clear is 1024 and end is 1025, and codes start eleven bits wide.
    g.Header(2, 2, 1).Image(0, 0, 2, 2).Codes(10, {{1024, 11}, {0, 11}, {1, 11}, {1, 11}, {0, 11}, {1025, 11}}).Trailer();
    cases.push_back({"code size 10 still reads", g.b});
  }
  {
    GifBytes g;
    // End (5) comes straight after the clear while further codes remain.
    g.Header(2, 2, 1).Image(0, 0, 2, 2).Codes(2, {{4, 3}, {5, 3}, {0, 3}, {1, 3}, {1, 3}, {0, 4}, {5, 4}}).Trailer();
    cases.push_back({"an end right after a clear with codes left", g.b});
  }
  {
    GifBytes g;
    // After a clear only roots 0 to 3 and codes 4 and 5 exist, so 7 has nothing to refer to.
    g.Header(2, 2, 1).Image(0, 0, 2, 2).Codes(2, {{4, 3}, {7, 3}, {0, 3}, {1, 3}, {1, 3}, {0, 4}, {5, 4}}).Trailer();
    cases.push_back({"a first code after a clear above the end code", g.b});
  }
  {
    GifBytes g;
    // Two pixels, then a clear and an end that close the data: this reads.
    g.Header(2, 2, 1).Image(0, 0, 2, 2).Codes(2, {{4, 3}, {0, 3}, {1, 3}, {4, 3}, {5, 3}}).Trailer();
    cases.push_back({"a clear and an end at the data's end still reads", g.b});
  }
  {
    GifBytes g;
    g.Header(2, 2, 1).Image(0, 0, 2, 2).Codes(9, {{512, 10}, {0, 10}, {1, 10}, {1, 10}, {0, 10}, {513, 10}}).Trailer();
    cases.push_back({"code size 9 still reads", g.b});
  }
  {
    GifBytes g;
    // Both dimensions are 65535 but there are only three codes. Unlike the 2 x 2 frames above
    // whose codes stop early, this one must be refused, and the bitmap bound below must hold.
    g.Header(65535, 65535, 1).Image(0, 0, 65535, 65535).Codes(2, {{4, 3}, {0, 3}, {5, 3}}).Trailer();
    cases.push_back({"a huge frame of three codes", g.b});
  }
  {
    GifBytes g;
    g.Header(4000, 4000, 1).Image(0, 0, 4000, 4000).Codes(2, {{4, 3}, {0, 3}, {5, 3}}).Trailer();
    cases.push_back({"a frame its data cannot fill", g.b});
  }
  {
    GifBytes g;
    // Packed byte 0x87 sets the local table flag with size bits 7, so 2^8 = 256 entries (768
    // bytes) are due, but only three bytes follow.
    g.Header(2, 2, 1).Image(0, 0, 2, 2, 0x87).Raw({1, 2, 3});
    cases.push_back({"local table cut short", g.b});
  }
  {
    GifBytes g = valid();
    // Dropping the last three bytes leaves the frame's data without its terminator; the read must
    // still succeed.
    g.b.resize(g.b.size() - 3);
    cases.push_back({"data without its terminator still reads", g.b});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ReadBytes(c.bytes);
    // The case name alone picks which outcome is expected.
    if (std::string(c.name).find("still reads") != std::string::npos) {
      EXPECT_FALSE(r->progress.Aborted()) << r->progress.rec.Refusal;
      continue;
    }
    EXPECT_TRUE(r->progress.Aborted());
    EXPECT_NE(r->progress.rec.Refusal, nullptr);
    EXPECT_EQ(r->mask, nullptr);
    // The product is taken in 64 bits because 65535 * 65535 is about 4.29e9, more than an int
    // holds.
    EXPECT_LT(int64_t(r->bitmap.Width()) * r->bitmap.Height(), 1 << 20);
  }
}

// The codes of indices at minimum code size m as a plain LZW encoder makes
// them (code, width): a clear first and whenever the table is full, each
// code as wide as the reader's table then stands.
std::vector<std::pair<int, int>> LzwCodes(int m, const Bytes& indices) {
  // With m = 8, clear is 256 and end is 257.
  const int clear = 1 << m, end = clear + 1;
  std::map<std::pair<int, int>, int> table;
  std::vector<std::pair<int, int>> codes;
  // next is the encoder's next free entry. readerNext is the decoder's, which lags by one after
  // each clear because the first code adds nothing. The width grows when readerNext reaches 1 <<
  // width, up to 12. With m = 2, codes stay three bits wide until the reader's next entry is 8.
  int next = clear + 2, width = m + 1, readerNext = next;
  bool first = true;
  const auto put = [&](int code) {
    codes.push_back({code, width});
    if (code == clear) {
      table.clear();
      next = readerNext = clear + 2;
      width = m + 1;
      first = true;
    } else if (first) {
      first = false;  // the reader adds no entry for the first code after a clear
    } else if (readerNext < 4096 && ++readerNext == 1 << width && width < 12) {
      ++width;
    }
  };
  put(clear);
  // Reads indices[0], so the indices must not be empty.
  int prefix = indices[0];
  for (size_t i = 1; i < indices.size(); ++i) {
    // The prefix grows while the pair (prefix code, next index) is already a table string.
    const auto found = table.find({prefix, indices[i]});
    if (found != table.end()) {
      prefix = found->second;
      continue;
    }
    // Emits the code of the longest known string before starting a new one.
    put(prefix);
    // Once the encoder's table holds 4096 entries, a clear is sent instead of a new entry. put
    // then resets both tables and the width, and the string restarts at indices[i].
    if (next < 4096)
      table[{prefix, indices[i]}] = next++;
    else
      put(clear);
    prefix = indices[i];
  }
  // The last pending string, then the end code.
  put(prefix);
  put(end);
  return codes;
}

// Minimum code sizes 10 and 11 leave the 4,096-entry table room for 1,022
// and 2,046 strings; the GIF picture, Pillow and gdk-pixbuf read them (its
// max-codes.gif is coded at 11), and the filter refused them. A 100 x 100
// frame of 256 colours, its table filled and cleared again, reads whole at
// each size.
TEST(GifFilter, MinimumCodeSizesUpTo11Read) {
  // 256 grey entries, each (i, i, i), filling 768 bytes.
  Bytes table(768), indices(100 * 100);
  for (int i = 0; i < 256; ++i) table[size_t(3 * i)] = table[size_t(3 * i + 1)] = table[size_t(3 * i + 2)] = uint8_t(i);
  uint32_t seed = 7;
  // A fixed-seed linear congruential step. The first 30 indices of each row repeat the row number;
  // the rest take the state's top byte.
  for (size_t i = 0; i < indices.size(); ++i) {
    seed = seed * 1103515245u + 12345u;
    // Runs and repeats, so that strings longer than one index are coded too.
    indices[i] = i % 100 < 30 ? uint8_t(i / 100) : uint8_t(seed >> 24);
  }
  for (int m : {8, 10, 11}) {
    SCOPED_TRACE("minimum code size " + std::to_string(m));
    const auto codes = LzwCodes(m, indices);
    int clears = 0;
    // Counts the codes equal to 1 << m, the clear code at that size.
    for (const auto& c : codes) clears += c.first == 1 << m;
    EXPECT_GE(clears, 2) << "the table fills up and is cleared";
    GifBytes g = HeaderWith(100, 100, table);
    g.Image(0, 0, 100, 100).Codes(m, codes).Trailer();
    // The native format keeps ie8p, so every decoded index can be compared through Index.
    auto r = ReadBytes(g.b, 0, true);
    ASSERT_FALSE(r->progress.Aborted()) << r->progress.rec.Refusal;
    ASSERT_EQ(r->bitmap.Width(), 100);
    ASSERT_EQ(r->bitmap.Height(), 100);
    int wrong = 0;
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 100; ++x) wrong += Index(r->bitmap, x, y) != indices[size_t(y * 100 + x)];
    EXPECT_EQ(wrong, 0);
  }
}

TEST(GifFilter, ATableThatFillsUpKeepsDecodingWithoutAClear) {
  // After the table is full (4096 codes) a writer may go on without a clear
  // code; the codes then decode with the table as it stands.
  std::vector<std::pair<int, int>> codes = {{4, 3}};
  // Mirrors the decoder. After the clear, the first code 1 adds nothing. Each later code adds one
  // entry, widening at each power of two until 12 bits, so the loop stops when the table reaches
  // 4096.
  int next = 6, width = 3;
  codes.push_back({1, 3});
  while (next < 4096) {
    codes.push_back({1, width});
    ++next;
    if (next == (1 << width) && width < 12) ++width;
  }
  // These codes come after the table is full and get no new entries. Indices 1 and 2 are the last
  // two pixels.
  codes.push_back({1, 12});
  codes.push_back({2, 12});
  codes.push_back({5, 12});
  // Every data code is a single root and yields one pixel, so the pixel count is all the codes
  // minus the first clear and the end.
  const int pixels = int(codes.size()) - 2;
  GifBytes g = HeaderWith(pixels, 1, {0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 255});
  g.Image(0, 0, pixels, 1).Codes(2, codes).Trailer();
  auto r = ReadBytes(g.b);
  ASSERT_FALSE(r->progress.Aborted()) << r->progress.rec.Refusal;
  // Index 1 is white and index 2 is red in this table.
  EXPECT_EQ(r->bitmap.GetPixelAsRGB(pixels - 2, 0), MakeRGB(255, 255, 255));
  EXPECT_EQ(r->bitmap.GetPixelAsRGB(pixels - 1, 0), MakeRGB(255, 0, 0));
  // Writes or checks this stream as a seed for both the gif_stream and gif_reader targets.
  qvtest::WriteOrCheckFuzzSeeds({{"gif_stream", "deferred_clear.gif", g.b}, {"gif_reader", "deferred_clear.gif", g.b}});
}

// A code past the table's next free entry is damage: the filter keeps the
// rows decoded before it and fails the read, as Pillow and gifsicle refuse
// such a frame; the GIF picture keeps showing it through the table as it stands.
TEST(GifFilter, ACodePastTheTableFailsTheReadAndKeepsTheRowsBefore) {
  const Bytes table = {10, 20, 30, 200, 210, 220};
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> codes;
  } cases[] = {
      // Row 0 is 1, 0, 1, 0 (entries 6 to 8 made), then code 15 while 9 is next.
      {"past the table", {{4, 3}, {1, 3}, {0, 3}, {1, 3}, {0, 4}, {15, 4}, {5, 4}}},
      // Right after a clear only the roots stand.
      {"past the roots after a clear", {{4, 3}, {1, 3}, {0, 3}, {1, 3}, {0, 4}, {4, 4}, {7, 3}, {5, 3}}},
  };
  std::vector<qvtest::TFuzzSeed> seeds;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Case one, traced: clear, then 1, 0, 1 make entries 6 and 7. Next reaches 8 and the width
    // becomes four. Code 0 makes entry 8, completing row 0 as 1, 0, 1, 0. Code 15 then comes while
    // 9 is next.
    GifBytes g = HeaderWith(4, 2, table);
    g.Image(0, 0, 4, 2).Codes(2, c.codes).Trailer();
    // Spaces become underscores, so a name reads like "code_past_the_table.gif".
    std::string name = std::string("code_") + c.name + ".gif";
    std::replace(name.begin(), name.end(), ' ', '_');
    seeds.push_back({"gif_stream", name, g.b});
    seeds.push_back({"gif_reader", name, g.b});
    auto r = ReadBytes(g.b);
    EXPECT_TRUE(r->progress.Aborted());
    // The bitmap keeps the frame's width after the failure, and its first row holds the decoded
    // indices.
    ASSERT_EQ(r->bitmap.Width(), 4);
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(r->bitmap.GetPixelAsRGB(x, 0), x % 2 == 0 ? MakeRGB(200, 210, 220) : MakeRGB(10, 20, 30)) << x;
    // The same bytes load into a TGIFImage without throwing, and its one frame shows row 0 as
    // indices 1, 0, 1, 0.
    TGIFImage picture;
    EXPECT_NO_THROW(giftest::LoadFromBytes(picture, g.b));
    ASSERT_EQ(picture.Frames().Count(), 1);
    const uint8_t* shown = picture.Frames()[0]->Pixels();
    ASSERT_NE(shown, nullptr);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(shown[x], x % 2 == 0 ? 1 : 0) << x;
  }
  qvtest::WriteOrCheckFuzzSeeds(seeds);
}

// A comment cut short by the end of the stream after the frame only ends
// the read: the whole comments before it are reported, whatever stands
// between them and it (a run of comments, or comments between skipped
// extensions, read as one item, lost them all), and the frame is read.
TEST(GifFilter, CommentsBeforeACommentCutShortAreReported) {
  struct Case {
    const char* name;
    Bytes between;
  } cases[] = {
      {"nothing", {}},
      {"an unknown extension", {0x21, 0x77, 1, 'u', 0}},
      {"two unknown extensions", {0x21, 0x77, 0, 0x21, 0x78, 0}},
      {"a comment of no text", {0x21, 0xFE, 0}},
      {"a control block", {0x21, 0xF9, 4, 0, 10, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A 2 x 1 frame, then a whole comment "first", then the case's bytes, then a comment whose
    // sub-block declares 50 bytes but has only three.
    GifBytes g = HeaderWith(2, 1, {0, 0, 0, 255, 255, 255});
    g.Image(0, 0, 2, 1);
    Pixels(g, 1, {1, 0}, 2, 1).Raw({0x21, 0xFE, 5, 'f', 'i', 'r', 's', 't', 0});
    // The bytes between the two comments are appended one at a time.
    for (uint8_t b : c.between) g.Raw({b});
    g.Raw({0x21, 0xFE, 50, 'c', 'u', 't'});
    auto r = ReadBytes(g.b);
    EXPECT_FALSE(r->progress.Aborted()) << r->progress.rec.Refusal;
    EXPECT_EQ(r->bitmap.GetPixelAsRGB(0, 0), MakeRGB(255, 255, 255));
    std::vector<std::string> comments;
    for (int k = 0; k < r->params.GifComments.Count(); ++k) comments.push_back(r->params.GifComments[k]);
    // Only "first" is reported: the cut comment adds nothing, and neither does an empty one.
    EXPECT_EQ(comments, std::vector<std::string>{"first"});
  }
}

// Holds the written bytes and progress reports of one WriteGIFStream call, kept on the heap for
// the same reason as Read.
struct Written {
  Bytes bytes;
  Progress progress;
  std::vector<int> reports;
};

// set runs after BitsPerSample is assigned, so a test can override that or any other field.
std::unique_ptr<Written> WriteBitmap(TIEBitmap& b, int bits, const std::function<void(TIOParamsVals&)>& set = {}) {
  auto w = std::make_unique<Written>();
  TIOParamsVals p(nullptr);
  UseLibraryCodec(p);
  p.BitsPerSample = bits;
  if (set) set(p);
  w->progress.rec.ProgressEvent = [&reports = w->reports](TObject*, int per) { reports.push_back(per); };
  TMemoryStream s;
  WriteGIFStream(s, b, p, w->progress.rec);
  w->bytes = qvtest::StreamBytes(s);
  return w;
}

// For a colour picture the background index is the quantiser's index of the
// background colour: the global table holds that colour there.
TEST(GifFilter, WriterFindsTheBackgroundOfAColourPicture) {
  // A 6 x 2 picture whose three colours each fill two columns.
  TIEBitmap b(6, 2, ie24RGB);
  const TRGB colours[3] = {TRGB{0, 0, 255}, TRGB{0, 255, 0}, TRGB{255, 0, 0}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 6; ++x) b.SetPixelRGB(x, y, colours[x / 2]);
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    auto w = WriteBitmap(b, 2, [&](TIOParamsVals& p) { p.GifBackground = colours[k]; });
    ASSERT_FALSE(w->progress.Aborted());
    const Bytes& f = w->bytes;
    // Byte 11 of a GIF is the background index, and the global table starts at byte 13, so the
    // background entry lies at 13 + 3 * index.
    const size_t at = 13 + 3 * size_t(f[11]);
    // At two bits the table holds at most four entries.
    ASSERT_LT(f[11], 4);
    EXPECT_EQ((std::vector<int>{f[at], f[at + 1], f[at + 2]}),
              (std::vector<int>{colours[k].r, colours[k].g, colours[k].b}));
  }
}

TEST(GifFilter, WriterGivesAlphaTheLastEntry) {
  auto b = qvtest::Gradient(16, 16);
  TIEBitmap* a = b->AlphaChannel();
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) a->SetPixel8(x, y, x < 4 ? uint8_t(254) : uint8_t(255));
  auto w = WriteBitmap(*b, 8, [](TIOParamsVals& p) { p.GifTransparentColor = MakeRGB(1, 2, 3); });
  ASSERT_FALSE(w->progress.Aborted());
  EXPECT_EQ(w->reports, (std::vector<int>{0, 30, 70, 100}));
  const Bytes& f = w->bytes;
  ASSERT_GT(f.size(), 13u + 768 + 8);
  // 0xF7 sets the global table flag and size bits 7, giving 2^8 entries.
  EXPECT_EQ(f[10], 0xF7) << "a global table of 256 entries";
  // Entry 255 holds GifTransparentColor: its red and blue bytes are checked.
  EXPECT_EQ(f[13 + 3 * 255], 1);
  EXPECT_EQ(f[13 + 3 * 255 + 2], 3);
  // The control extension comes right after the 768-byte table. Offset 3 is its packed byte with
  // the transparency flag in bit 0, and offset 6 is the transparent index.
  const size_t gce = 13 + 768;
  EXPECT_EQ(f[gce], 0x21);
  EXPECT_EQ(f[gce + 1], 0xF9);
  EXPECT_EQ(f[gce + 3] & 1, 1);
  EXPECT_EQ(f[gce + 6], 255);
  auto r = ReadBytes(f, 0, true);
  ASSERT_FALSE(r->progress.Aborted());
  ASSERT_NE(r->mask, nullptr);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) EXPECT_EQ(r->mask->GetPixel(x, y), x < 4 ? 0 : 255) << x << "," << y;
}

TEST(GifFilter, WriterConvertsEverySourceFormat) {
  struct Case {
    const char* name;
    TIEBitmapFormat format;
    int bits;
    bool alpha;
    int wantBits;
  } cases[] = {
      {"grey", ie8g, 8, false, 8},
      {"16-bit grey", ie16g, 8, false, 8},
      {"32-bit colour", ie32RGB, 8, false, 8},
      {"1-bit", ie1g, 1, false, 1},
      {"1-bit with alpha", ie1g, 1, true, 2},
      {"palette", ie8p, 4, false, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIEBitmap b(8, 4, c.format);
    // g holds the expected colours. For every format but the palette, b is converted from it.
    auto g = qvtest::Gradient(8, 4);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 8; ++x) {
        // v = (x * 4 + y) * 8 gives 32 distinct greys: x = 7, y = 3 gives 248.
        const uint8_t v = uint8_t((x * 4 + y) * 8);
        // 1-bit sources alternate black and white columns.
        g->SetPixelRGB(x, y, c.format == ie1g ? (x & 1 ? MakeRGB(255, 255, 255) : TRGB{}) : MakeRGB(v, v, v));
      }
    if (c.format == ie8p) {
      // Sixteen greys i * 16, with index (x + y) & 15, and the reference set to the same grey.
      for (int i = 0; i < 16; ++i) b.SetPaletteColor(i, MakeRGB(uint8_t(i * 16), uint8_t(i * 16), uint8_t(i * 16)));
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
          b.ScanLine(y)[x] = uint8_t((x + y) & 15);
          g->SetPixelRGB(x, y, MakeRGB(uint8_t(((x + y) & 15) * 16), uint8_t(((x + y) & 15) * 16), uint8_t(((x + y) & 15) * 16)));
        }
    } else {
      b.ConvertFrom(*g);
    }
    // One transparent pixel at (0, 0). The 1-bit case then needs a second bit, and the colour
    // checks skip column 0.
    if (c.alpha) b.AlphaChannel()->SetPixel8(0, 0, 0);
    auto w = WriteBitmap(b, c.bits);
    ASSERT_FALSE(w->progress.Aborted()) << w->progress.rec.Refusal;
    // The low three bits of byte 10, plus one, are the bits of the global table: 0xF7 gives 8.
    EXPECT_EQ((w->bytes[10] & 7) + 1, c.wantBits);
    auto r = ReadBytes(w->bytes);
    ASSERT_FALSE(r->progress.Aborted());
    for (int y = 0; y < 4; ++y)
      for (int x = c.alpha ? 1 : 0; x < 8; ++x) {
        const TRGB want = g->GetPixelRGB(x, y);
        const TRGB got = r->bitmap.GetPixelAsRGB(x, y);
        // A difference of up to 1 passes, and only red and green are compared.
        EXPECT_NEAR(got.r, want.r, 1) << x << "," << y;
        EXPECT_NEAR(got.g, want.g, 1) << x << "," << y;
      }
    if (c.alpha) {
      ASSERT_NE(r->mask, nullptr);
      EXPECT_EQ(r->mask->GetPixel(0, 0), 0);
      EXPECT_EQ(r->mask->GetPixel(1, 0), 255);
    }
  }
}

TEST(GifFilter, TwoColourPictureAtOneBitKeepsItsColours) {
  // A 5 x 2 checkerboard of two colours, neither black nor white, that must come back exactly at
  // one bit.
  TIEBitmap b(5, 2, ie24RGB);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 5; ++x) b.SetPixelRGB(x, y, (x + y) & 1 ? MakeRGB(200, 0, 0) : MakeRGB(0, 0, 90));
  auto w = WriteBitmap(b, 1);
  auto r = ReadBytes(w->bytes);
  ASSERT_FALSE(r->progress.Aborted());
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(r->bitmap.GetPixelAsRGB(x, y), b.GetPixelRGB(x, y));
}

// A 24-bit picture of at most 256 colours is written with exactly its colours,
// in order of first appearance; one colour more goes to the quantiser.
TEST(GifFilter, WriterKeepsAFewColourPictureExact) {
  for (const int colours : {256, 257}) {
    SCOPED_TRACE(colours);
    TIEBitmap b(41, 29, ie24RGB);
    std::vector<TRGB> firstSeen;
    for (int y = 0; y < 29; ++y)
      for (int x = 0; x < 41; ++x) {
        // Runs of two equal pixels, colours revisited out of order.
        const uint32_t i = (uint32_t(y * 41 + x) / 2 * 37) % uint32_t(colours);
        // Colours 0 and 256 differ in blue (0 and 1). The assert below checks that every colour is
        // distinct.
        const TRGB c = MakeRGB(uint8_t(i), uint8_t(i * 7), uint8_t(i >> 8 | (i & 1) << 7));
        b.SetPixelRGB(x, y, c);
        if (std::find(firstSeen.begin(), firstSeen.end(), c) == firstSeen.end()) firstSeen.push_back(c);
      }
    ASSERT_EQ(int(firstSeen.size()), colours);
    auto w = WriteBitmap(b, 8);
    ASSERT_FALSE(w->progress.Aborted()) << w->progress.rec.Refusal;
    auto r = ReadBytes(w->bytes);
    ASSERT_FALSE(r->progress.Aborted());
    if (colours == 256) {
      // The global table starts at byte 13 and must list the colours in order of first appearance.
      for (int i = 0; i < 256; ++i)
        EXPECT_EQ(MakeRGB(w->bytes[13 + 3 * i], w->bytes[14 + 3 * i], w->bytes[15 + 3 * i]), firstSeen[size_t(i)])
            << i;
      for (int y = 0; y < 29; ++y)
        for (int x = 0; x < 41; ++x) ASSERT_EQ(r->bitmap.GetPixelAsRGB(x, y), b.GetPixelRGB(x, y)) << x << "," << y;
    } else {
      int exact = 0;
      for (int y = 0; y < 29; ++y)
        for (int x = 0; x < 41; ++x) exact += r->bitmap.GetPixelAsRGB(x, y) == b.GetPixelRGB(x, y);
      // With 257 colours at least one pixel comes back changed, so the exact palette was not used.
      EXPECT_LT(exact, 41 * 29);
    }
  }
}

// A photo's pixels: smooth waves with noise, from a table of `colours`
// random colours (0: each channel its own wave, thousands of colours).
std::unique_ptr<TIEBitmap> WavyPhoto(int w, int h, int colours) {
  auto b = std::make_unique<TIEBitmap>(w, h, ie24RGB);
  // A fixed seed makes every call build the same picture, which the pinned byte test relies on.
  uint32_t r = 12345;
  auto next = [&r] { return r = r * 1664525u + 1013904223u; };
  // At least one entry, so the table is never empty; with colours 0 it goes unused.
  std::vector<TRGB> table(size_t(std::max(colours, 1)));
  for (TRGB& c : table) {
    const uint32_t v = next();
    c = MakeRGB(uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24));
  }
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<TRGB*>(b->ScanLine(y));
    for (int x = 0; x < w; ++x) {
      // A base of 128, plus waves of up to ±80 and ±40, plus noise from 0 to 7 taken from the
      // state's top three bits. The result is clamped to 0 to 255.
      const double v = 128 + 80 * std::sin(x * 0.05 + y * 0.03) + 40 * std::cos((x - y) * 0.07) + (next() >> 29);
      const int k = std::clamp(int(v), 0, 255);
      if (colours > 0) {
        row[x] = table[size_t(k % colours)];
      } else {
        // With no table, each channel is derived from k, and blue also from x.
        row[x] = MakeRGB(uint8_t(k), uint8_t(255 - k / 2), uint8_t((k * 3 + x) & 255));
      }
    }
  }
  return b;
}

uint64_t Fnv1a(const Bytes& bytes) {
  uint64_t h = 14695981039346656037ull;
  // Each byte is xor-ed into the hash before the multiply.
  for (uint8_t v : bytes) h = (h ^ v) * 1099511628211ull;
  return h;
}

// The bytes of photos as the writer has always made them, pinned: speeding up
// its indexing or its LZW coding must not change one. Few colours take the
// exact palette, many the quantiser; four bits the children table of the LZW
// coder, eight its hash; interlaced rows go out in passes.
TEST(GifFilter, WriterBytesOfPhotosStayTheSame) {
  struct Case {
    const char* name;
    int colours, bits;
    bool interlaced;
    size_t size;
    uint64_t hash;
  } cases[] = {
      {"256 colours", 256, 8, false, 20974, 0x8034f589f8ca79eaull},
      {"200 colours interlaced", 200, 8, true, 20402, 0xfcd736cbb8ea5099ull},
      {"thousands of colours", 0, 8, false, 15184, 0x9f2fd17fa428ff80ull},
      {"16 colours at 4 bits", 16, 4, false, 11728, 0x2dfa3734fa21e8cdull},
      {"thousands at 4 bits", 0, 4, false, 4257, 0x94f7addfdf10e170ull},
  };
  // Each case writes a fixed 160 x 120 photo, and its size and hash must equal the pinned values.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = WavyPhoto(160, 120, c.colours);
    // Interlacing is the only field the cases change beyond the bit count.
    auto w = WriteBitmap(*b, c.bits, [&](TIOParamsVals& p) { p.GifInterlaced = c.interlaced; });
    ASSERT_FALSE(w->progress.Aborted()) << w->progress.rec.Refusal;
    EXPECT_EQ(w->bytes.size(), c.size);
    EXPECT_EQ(Fnv1a(w->bytes), c.hash);
  }
}

TEST(GifFilter, InterlacedRoundTripAndLongComments) {
  TIEBitmap b(7, 11, ie8p);
  // Sixteen palette entries, each a different colour.
  for (int i = 0; i < 16; ++i) b.SetPaletteColor(i, MakeRGB(uint8_t(i * 16), uint8_t(255 - i * 16), uint8_t(i)));
  for (int y = 0; y < 11; ++y)
    for (int x = 0; x < 7; ++x) b.ScanLine(y)[x] = uint8_t((x * 3 + y * 5) & 15);
  // A 300-byte comment, too long for one 255-byte sub-block.
  const std::string longText(300, 'c');
  auto w = WriteBitmap(b, 4, [&](TIOParamsVals& p) {
    p.GifInterlaced = true;
    p.GifComments.Add(longText);
    p.GifComments.Add("short");
  });
  ASSERT_FALSE(w->progress.Aborted());
  auto r = ReadBytes(w->bytes);
  ASSERT_FALSE(r->progress.Aborted());
  // The interlace flag is read back from the stream.
  EXPECT_TRUE(r->params.GifInterlaced);
  for (int y = 0; y < 11; ++y)
    for (int x = 0; x < 7; ++x) {
      TRGB want;
      b.GetPaletteColor(b.ScanLine(y)[x], want);
      EXPECT_EQ(r->bitmap.GetPixelAsRGB(x, y), want);
    }
  // Sub-blocks of at most 255 bytes: the long comment comes back in two parts.
  ASSERT_EQ(r->params.GifComments.Count(), 3);
  // The two parts, 255 and 45 bytes, join to the original text.
  EXPECT_EQ(r->params.GifComments[0] + r->params.GifComments[1], longText);
  EXPECT_EQ(r->params.GifComments[2], "short");
}

}  // namespace
