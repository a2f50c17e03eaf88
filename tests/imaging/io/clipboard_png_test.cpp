// The PNG other programs paste after the program's Copy, read back by libpng:
// every pixel as copied, the alpha kept where the picture has any, and
// nothing made from a block the raw reader refuses.
#include <gtest/gtest.h>

#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_raw_stream.h"
#include "imaging/core/ie_thread_pool.h"
#include "imaging/io/clipboard_png.h"

namespace {

struct TDecoded {
  bool ok = false;
  bool alpha = false;
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
  uint32_t At(int x, int y) const {  // 0xAARRGGBB
    const uint8_t* p = &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
    return uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  }
};

TDecoded Decode(const std::vector<uint8_t>& png) {
  TDecoded d;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png.empty() || !png_image_begin_read_from_memory(&image, png.data(), png.size())) return d;
  d.alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  image.format = PNG_FORMAT_RGBA;
  d.width = int(image.width);
  d.height = int(image.height);
  d.rgba.resize(PNG_IMAGE_SIZE(image));
  d.ok = png_image_finish_read(&image, nullptr, d.rgba.data(), 0, nullptr) != 0;
  return d;
}

// A picture of the size whose pixel (x, y) is colour(x, y) (0xAARRGGBB); with
// alpha, the alpha channel takes the top byte.
std::unique_ptr<TIEBitmap> Picture(int w, int h, bool alpha, const std::function<uint32_t(int, int)>& colour) {
  auto b = std::make_unique<TIEBitmap>(w, h, ie24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t c = colour(x, y);
      b->SetPixelRGB(x, y, TRGB{uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)});
      if (alpha) b->AlphaChannel()->ScanLine(y)[x] = uint8_t(c >> 24);
    }
  if (alpha) b->SetFull(false);
  return b;
}

uint32_t Noise(int x, int y) {
  uint32_t v = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u;
  v ^= v >> 13;
  return v * 0x9E3779B1u;
}

struct TCase {
  const char* name;
  int width, height;
  bool alpha;
  std::function<uint32_t(int, int)> colour;
};

// Half-transparent red, clear and opaque pixels side by side; an opaque photo
// large enough that the deflate stream spans several IDAT chunks.
const TCase kCases[] = {
    {"alpha_steps", 5, 3, true, [](int x, int y) { return uint32_t(x * 60) << 24 | 0xFF0000u >> (8 * y); }},
    {"opaque", 4, 2, false, [](int x, int y) { return 0xFF000000u | uint32_t(x * 50) << 8 | uint32_t(y * 90); }},
    {"noise_many_chunks", 700, 600, false, [](int x, int y) { return 0xFF000000u | (Noise(x, y) & 0xFFFFFF); }},
    {"noise_alpha", 300, 200, true, Noise},
};

void ExpectSame(const TCase& c, const TDecoded& d) {
  ASSERT_TRUE(d.ok) << c.name;
  EXPECT_EQ(d.alpha, c.alpha) << c.name;
  ASSERT_EQ(d.width, c.width);
  ASSERT_EQ(d.height, c.height);
  int wrong = 0;
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x) {
      const uint32_t want = c.alpha ? c.colour(x, y) : (c.colour(x, y) | 0xFF000000u);
      if (d.At(x, y) != want && ++wrong <= 3) ADD_FAILURE() << c.name << " at " << x << "," << y << std::hex << ": " << d.At(x, y) << " not " << want;
    }
}

TEST(ClipboardPng, EveryPixelAndItsAlphaAsCopied) {
  for (const TCase& c : kCases) {
    auto b = Picture(c.width, c.height, c.alpha, c.colour);
    ExpectSame(c, Decode(QuickPng(*b)));
    // The way the clipboard gives it: the raw block the program's Copy puts.
    std::vector<uint8_t> raw(size_t(RawSize(*b)));
    SaveRawToStream(*b, raw.data(), nullptr);
    ExpectSame(c, Decode(RawPictureAsPng(raw.data(), raw.size())));
  }
}

// The image data of a PNG inflated by zlib, which checks the stream's own
// sum (a decoder stops once it has the rows); empty when zlib refuses it.
std::vector<uint8_t> InflatedRows(const std::vector<uint8_t>& png) {
  std::vector<uint8_t> stream;
  for (size_t at = 8; at + 12 <= png.size();) {
    const size_t length = size_t(png[at]) << 24 | size_t(png[at + 1]) << 16 | size_t(png[at + 2]) << 8 | png[at + 3];
    if (at + 12 + length > png.size()) return {};
    if (std::memcmp(&png[at + 4], "IDAT", 4) == 0)
      stream.insert(stream.end(), png.begin() + long(at + 8), png.begin() + long(at + 8 + length));
    at += 12 + length;
  }
  std::vector<uint8_t> rows(stream.size() * 4 + 1024);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return {};
  z.next_in = stream.data();
  z.avail_in = uInt(stream.size());
  int result = Z_OK;
  while (result == Z_OK) {
    if (z.total_out == rows.size()) rows.resize(rows.size() * 2);
    z.next_out = rows.data() + z.total_out;
    z.avail_out = uInt(rows.size() - z.total_out);
    result = inflate(&z, Z_FINISH);
    if (result == Z_BUF_ERROR && z.avail_out == 0) result = Z_OK;
  }
  rows.resize(z.total_out);
  inflateEnd(&z);
  return result == Z_STREAM_END ? rows : std::vector<uint8_t>();
}

// The rows are deflated in segments side by side on the worker threads: a
// picture of many segments (also one of a row each, its rows wider than a
// segment) reads back to every pixel, and its PNG is the same bytes whatever
// the number of workers, so every machine writes the same.
TEST(ClipboardPng, APictureOfManySegmentsIsTheSameBytesOnAnyNumberOfWorkers) {
  const TCase cases[] = {
      {"segments", 1000, 1100, false, [](int x, int y) { return 0xFF000000u | (Noise(x, y) & 0xFFFFFF); }},
      {"a_row_each", 350000, 3, true, Noise},
  };
  for (const TCase& c : cases) {
    auto b = Picture(c.width, c.height, c.alpha, c.colour);
    IEWorkerCountOverride = 1;
    const std::vector<uint8_t> one = QuickPng(*b);
    ExpectSame(c, Decode(one));
    EXPECT_EQ(InflatedRows(one).size(), size_t(c.height) * (1 + size_t(c.width) * (c.alpha ? 4 : 3))) << c.name;
    for (int workers : {2, 3, 8}) {
      IEWorkerCountOverride = workers;
      EXPECT_TRUE(QuickPng(*b) == one) << c.name << " on " << workers << " workers";
    }
    if (!c.alpha) {
      // Rows kept in a file, each valid only until the next is asked for.
      TIEBitmap inFile;
      inFile.SetMemoryLimit(0);
      inFile.SetLocation(ieFile);
      ASSERT_TRUE(inFile.Allocate(c.width, c.height, ie24RGB));
      for (int y = 0; y < c.height; ++y) std::memcpy(inFile.ScanLine(y), b->ScanLine(y), size_t(c.width) * 3);
      EXPECT_TRUE(QuickPng(inFile) == one) << c.name << " from a file";
    }
    IEWorkerCountOverride = 0;
  }
}

// The raw block's PNG is made from the block's rows where they lie: the same
// bytes as from the picture the block loads into, for each way its alpha can
// stand (none; not opaque; opaque and said so; opaque but not said so; said
// so wrongly), for rows of another alignment, for a picture of another
// format, and at every length the block can be cut to (nothing then, as the
// reader refuses it).
TEST(ClipboardPng, ARawBlockGivesThePngOfThePictureItLoadsInto) {
  struct TRawCase {
    const char* name;
    TIEBitmapFormat format;
    int alignment;
    int alpha;  // 0 none, 1 not opaque, 2 opaque, 3 opaque said not, 4 not opaque said opaque
  } cases[] = {{"no_alpha", ie24RGB, 32, 0},   {"alpha", ie24RGB, 32, 1},      {"opaque_alpha", ie24RGB, 32, 2},
               {"opaque_unsaid", ie24RGB, 32, 3}, {"wrong_claim", ie24RGB, 32, 4}, {"byte_rows", ie24RGB, 8, 1},
               {"palette", ie8p, 32, 1}};
  for (const TRawCase& c : cases) {
    TIEBitmap b;
    if (c.alignment != 32) {
      b.SetLocation(ieMemory);
      b.SetRowAlignment(c.alignment);
    }
    ASSERT_TRUE(b.Allocate(7, 5, c.format));
    for (int y = 0; y < 5; ++y)
      for (int64_t i = 0; i < b.RowLen(); ++i) b.ScanLine(y)[i] = uint8_t(Noise(int(i), y));
    if (c.alpha) {
      TIEBitmap& a = *b.AlphaChannel();
      for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) a.ScanLine(y)[x] = c.alpha == 1 || (c.alpha == 4 && x == 3) ? uint8_t(x * 30) : 255;
      a.SetFull(c.alpha == 2 || c.alpha == 4);
    }
    std::vector<uint8_t> raw(size_t(RawSize(b)));
    SaveRawToStream(b, raw.data(), nullptr);
    if (c.alpha == 4) raw.back() = 1;  // the writer's claim, whatever the rows say
    for (size_t cut = 0; cut <= raw.size(); ++cut) {
      TIEBitmap loaded;
      std::vector<uint8_t> want;
      if (LoadRawFromStream(loaded, raw.data(), cut, nullptr)) want = QuickPng(loaded);
      EXPECT_EQ(RawPictureAsPng(raw.data(), cut), want) << c.name << " cut at " << cut;
    }
    EXPECT_EQ(Decode(RawPictureAsPng(raw.data(), raw.size())).alpha, c.alpha == 1 || c.alpha == 3 || c.alpha == 4)
        << c.name;
  }
}

TEST(ClipboardPng, AGreyPictureComesOutInItsGreys) {
  TIEBitmap grey(3, 1, ie8g);
  for (int x = 0; x < 3; ++x) grey.ScanLine(0)[x] = uint8_t(x * 100);
  const TDecoded d = Decode(QuickPng(grey));
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.At(0, 0), 0xFF000000u);
  EXPECT_EQ(d.At(2, 0), 0xFFC8C8C8u);
}

TEST(ClipboardPng, NothingFromABlockTheRawReaderRefuses) {
  auto b = Picture(4, 4, true, Noise);
  std::vector<uint8_t> raw(size_t(RawSize(*b)));
  SaveRawToStream(*b, raw.data(), nullptr);
  EXPECT_TRUE(RawPictureAsPng(raw.data(), raw.size() / 2).empty());  // cut short
  raw[0] ^= 0xFF;
  EXPECT_TRUE(RawPictureAsPng(raw.data(), raw.size()).empty());  // not the raw format
  TIEBitmap empty;
  EXPECT_TRUE(QuickPng(empty).empty());
}

}  // namespace
