// TIFF pages whose JPEG strips or tiles claim more than the place they stand
// for: refused from the frame header, before the claimed pixels or the
// codec's buffers for them are had, when the file is opened and when it is
// pasted; and the shapes writers do make (a short last strip, a last strip
// coded at the full rows per strip, tiles coded whole at the page's edge,
// subsampled colour, frames padded to whole MCUs) read as libjpeg decodes
// their strips and as libtiff reads the page.
#include <gtest/gtest.h>

#include <cstdio>

#include <jpeglib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_mask.h"
#include "imaging/core/ie_memory.h"
#include "imaging/core/ie_proc.h"
#include "imaging/formats/format_filters.h"
#include "imaging/formats/jpeg_filter.h"
#include "imaging/formats/tiff/exif_io.h"
#include "imaging/formats/tiff/tiff_lzw.h"
#include "imaging/formats/tiff/tiff_reader.h"
#include "imaging/io/file_formats.h"
#include "imaging/io/image_lib_io.h"
#include "imaging/io/io_params.h"
#include "imaging/special/special_formats.h"
#include "platform/rtl/streams.h"
#include "platform/win/clipboard.h"
#include "platform/win/global_memory.h"
#include "tests/imaging/formats/format_test_util.h"
#include "tests/imaging/formats/jpeg_codec_memory.h"
#include "tests/imaging/formats/tiff/tiff_test_files.h"
#include "tests/imaging/io/io_test_support.h"
#include "tests/support/test_support.h"
#include "fuzz_seeds.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A sample of the smooth content of a test JPEG: each seed its own.
uint8_t Sample(int x, int y, int c, int seed) { return uint8_t(40 + (x * 3 + y * 2 + seed * 50 + c * 60) % 170); }

// A JPEG of w x h pixels made by libjpeg: grey, or colour coded as YCbCr
// with its luma sampled hs x vs (its chroma 1 x 1).
Bytes MakeJpeg(int w, int h, int components, int hs, int vs, int seed, bool progressive = false) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = JDIMENSION(w);
  c.image_height = JDIMENSION(h);
  c.input_components = components;
  c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  c.comp_info[0].h_samp_factor = hs;
  c.comp_info[0].v_samp_factor = vs;
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(size_t(w) * size_t(components));
  while (int(c.next_scanline) < h) {
    const int y = int(c.next_scanline);
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < components; ++k) row[size_t(x * components + k)] = Sample(x, y, k, seed);
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&c, &p, 1);
  }
  jpeg_finish_compress(&c);
  Bytes bytes(out, out + size);
  jpeg_destroy_compress(&c);
  std::free(out);
  return bytes;
}

// The JPEG as libjpeg decodes it, as red, green, blue (grey spread).
struct TRaster {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  const uint8_t* At(int x, int y) const { return rgb.data() + 3 * (size_t(y) * size_t(w) + size_t(x)); }
};

TRaster DecodeWithLibjpeg(const Bytes& jpeg) {
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d);
  TRaster r;
  r.w = int(d.output_width), r.h = int(d.output_height);
  r.rgb.resize(size_t(r.w) * size_t(r.h) * 3);
  while (d.output_scanline < d.output_height) {
    JSAMPROW p = r.rgb.data() + size_t(d.output_scanline) * size_t(r.w) * 3;
    jpeg_read_scanlines(&d, &p, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return r;
}

// One page whose strips or tiles (its chunks) are the JPEGs given.
struct TJpegPage {
  uint32_t width = 0, height = 0;
  int photometric = 1;          // 1 grey, 6 YCbCr
  int compression = 7;          // 7, or 6 (old-style)
  uint32_t rowsPerStrip = 0;    // 0: no tag (one strip)
  uint32_t tileWidth = 0, tileLength = 0;  // 0: strips
  bool interchange = false;     // old-style: the first chunk is the interchange format's whole stream too
  std::vector<Bytes> chunks;
  int Samples() const { return photometric == 6 ? 3 : 1; }
};

// The little-endian file of the page: the chunks first, then the directory
// and the values that do not fit its entries.
Bytes BuildJpegTiff(const TJpegPage& p) {
  Bytes f = {'I', 'I', 42, 0, 0, 0, 0, 0};
  std::vector<uint32_t> offsets, counts;
  for (const Bytes& c : p.chunks) {
    offsets.push_back(uint32_t(f.size()));
    counts.push_back(uint32_t(c.size()));
    f.insert(f.end(), c.begin(), c.end());
    if (f.size() & 1) f.push_back(0);
  }
  struct TEntry {
    uint16_t tag, type;  // 3 SHORT, 4 LONG
    std::vector<uint32_t> values;
  };
  const bool tiled = p.tileWidth > 0;
  std::vector<TEntry> e = {{256, 4, {p.width}},
                           {257, 4, {p.height}},
                           {258, 3, std::vector<uint32_t>(size_t(p.Samples()), 8)},
                           {259, 3, {uint32_t(p.compression)}},
                           {262, 3, {uint32_t(p.photometric)}},
                           {277, 3, {uint32_t(p.Samples())}}};
  e.push_back({uint16_t(tiled ? 324 : 273), 4, offsets});
  e.push_back({uint16_t(tiled ? 325 : 279), 4, counts});
  if (tiled) e.push_back({322, 4, {p.tileWidth}}), e.push_back({323, 4, {p.tileLength}});
  if (!tiled && p.rowsPerStrip > 0) e.push_back({278, 4, {p.rowsPerStrip}});
  if (p.interchange) e.push_back({513, 4, {offsets[0]}}), e.push_back({514, 4, {counts[0]}});
  if (p.photometric == 6) {
    // The luma's sampling of the first chunk, which libtiff holds every chunk to.
    int hs = 1, vs = 1;
    const Bytes& j = p.chunks[0];
    for (size_t at = 2; at + 4 < j.size() && j[at] == 0xFF;) {
      const size_t length = size_t(j[at + 2]) << 8 | j[at + 3];
      if (j[at + 1] == 0xC0 || j[at + 1] == 0xC2) {
        hs = j[at + 11] >> 4, vs = j[at + 11] & 15;
        break;
      }
      at += 2 + length;
    }
    e.push_back({530, 3, {uint32_t(hs), uint32_t(vs)}});
  }
  std::sort(e.begin(), e.end(), [](const TEntry& a, const TEntry& b) { return a.tag < b.tag; });
  const uint32_t ifd = uint32_t(f.size());
  qvtest::PutLE(f, 4, ifd, 4);
  f.resize(f.size() + 2 + 12 * e.size() + 4, 0);
  qvtest::PutLE(f, ifd, uint32_t(e.size()), 2);
  for (size_t i = 0; i < e.size(); ++i) {
    const size_t at = ifd + 2 + 12 * i, size = e[i].type == 3 ? 2 : 4;
    qvtest::PutLE(f, at, e[i].tag, 2);
    qvtest::PutLE(f, at + 2, e[i].type, 2);
    qvtest::PutLE(f, at + 4, uint32_t(e[i].values.size()), 4);
    size_t to = at + 8;
    if (e[i].values.size() * size > 4) {
      qvtest::PutLE(f, at + 8, uint32_t(f.size()), 4);
      to = f.size();
      f.resize(f.size() + e[i].values.size() * size, 0);
    }
    for (size_t k = 0; k < e[i].values.size(); ++k) qvtest::PutLE(f, to + k * size, e[i].values[k], int(size));
  }
  return f;
}

struct TRead {
  TIEBitmap bitmap;
  TIOParamsVals params{nullptr};
  TIEMaskOut mask;
  qvtest::Progress progress;
  int pages = 0;
  std::string Why() const { return progress.rec.Refusal ? progress.rec.Refusal : ""; }
};

std::unique_ptr<TRead> Read(const Bytes& file) {
  auto r = std::make_unique<TRead>();
  r->params.TiffLZWDecoder = TIFFLZWDecompress;
  TCustomMemoryStream s(file.data(), int64_t(file.size()));
  ReadTIFFStream(&r->bitmap, s, r->pages, r->params, r->progress.rec, false, r->mask, false, false, false, false,
                 nullptr);
  return r;
}

// The largest pixel block the library asks for while it lives; one past
// 64 MB is refused, so that a reader gone wrong costs no more than that.
class TLargestPixelBlock {
public:
  TLargestPixelBlock() : FSaved(IEAllocationFaultHook) {
    IEAllocationFaultHook = [this](int64_t size) {
      int64_t seen = FLargest.load();
      while (size > seen && !FLargest.compare_exchange_weak(seen, size)) {
      }
      return size > (int64_t(64) << 20);
    };
  }
  ~TLargestPixelBlock() { IEAllocationFaultHook = FSaved; }
  TLargestPixelBlock(const TLargestPixelBlock&) = delete;
  TLargestPixelBlock& operator=(const TLargestPixelBlock&) = delete;
  int64_t Largest() const { return FLargest.load(); }

private:
  std::function<bool(int64_t)> FSaved;
  std::atomic<int64_t> FLargest{0};
};

constexpr const char* kStripReason = "a JPEG frame larger than its strip or tile";
constexpr const char* kPageReason = "a JPEG frame larger than the page";
// The claim of the hostile frames: progressive, so that the codec would hold
// all of its coefficients (2 bytes a sample) before a row came out.
constexpr int kClaim = 2048;

const Bytes& HugeFrame() {
  static const Bytes jpeg = MakeJpeg(kClaim, kClaim, 1, 1, 1, 3, true);
  return jpeg;
}

// A 1 x 1 page whose one strip is the hostile frame.
Bytes OnePixelPage() {
  TJpegPage p;
  p.width = p.height = 1;
  p.chunks = {HugeFrame()};
  return BuildJpegTiff(p);
}

struct TCase {
  const char* name;
  TJpegPage page;
  const char* reason;  // null: read
  bool libtiffReads;
  int64_t claim = 0;   // the pixels of the frame refused
};

// A grey page of strips of rowsPerStrip rows; each strip's frame is
// frameWidth wide and as high as its rows, or frameRows when given.
TJpegPage GreyStrips(uint32_t w, uint32_t h, uint32_t rowsPerStrip, int frameWidth = 0, int frameRows = 0) {
  TJpegPage p;
  p.width = w, p.height = h, p.rowsPerStrip = rowsPerStrip;
  for (uint32_t y = 0, i = 0; y < h; y += rowsPerStrip, ++i)
    p.chunks.push_back(MakeJpeg(frameWidth > 0 ? frameWidth : int(w),
                                frameRows > 0 ? frameRows : int(std::min(rowsPerStrip, h - y)), 1, 1, 1, int(i)));
  return p;
}

// A YCbCr page, luma sampled 2 x 2, in strips or in tiles, each frame as the
// strip's own rows or the whole tile; frameSide pads every frame to that
// side instead.
TJpegPage ColourPage(uint32_t w, uint32_t h, uint32_t rowsPerStrip, uint32_t tile, int frameSide = 0) {
  TJpegPage p;
  p.width = w, p.height = h, p.photometric = 6, p.rowsPerStrip = rowsPerStrip;
  p.tileWidth = p.tileLength = tile;
  const uint32_t across = tile > 0 ? (w + tile - 1) / tile : 1, down = tile > 0 ? (h + tile - 1) / tile : 0;
  if (tile > 0) {
    for (uint32_t i = 0; i < across * down; ++i) p.chunks.push_back(MakeJpeg(int(tile), int(tile), 3, 2, 2, int(i)));
    return p;
  }
  for (uint32_t y = 0, i = 0; y < h; y += rowsPerStrip, ++i) {
    const int rows = int(std::min(rowsPerStrip, h - y));
    p.chunks.push_back(MakeJpeg(frameSide > 0 ? frameSide : int(w), frameSide > 0 ? frameSide : rows, 3, 2, 2, int(i)));
  }
  return p;
}

std::vector<TCase> Cases() {
  std::vector<TCase> cases;
  const int64_t huge = int64_t(kClaim) * kClaim;
  TJpegPage one;
  one.width = one.height = 1;
  one.chunks = {HugeFrame()};
  cases.push_back({"the one strip of a 1 x 1 page", one, kStripReason, false, huge});
  TJpegPage middle = GreyStrips(40, 40, 16);
  middle.chunks[1] = HugeFrame();
  cases.push_back({"the middle one of three strips", middle, kStripReason, false, huge});
  // libtiff takes any height of a last strip as wide as the page; the rows
  // per strip bound it here, or a page of one row could hold the claim.
  TJpegPage tall = GreyStrips(64, 20, 16);
  tall.chunks[1] = MakeJpeg(64, 2 * kClaim, 1, 1, 1, 5, true);
  cases.push_back({"a last strip taller than the rows per strip", tall, kStripReason, true, 64 * 2 * kClaim});
  // A page shorter than its rows per strip: its one strip may be coded at
  // them while such a strip stays small, never at a claim of a page of them.
  TJpegPage row = GreyStrips(kClaim, 1, 65535);
  row.chunks[0] = MakeJpeg(kClaim, kClaim, 1, 1, 1, 5, true);
  cases.push_back({"a one-row page's strip coded at its many rows per strip", row, kStripReason, true, huge});
  TJpegPage wide = GreyStrips(40, 64, 64);
  wide.chunks[0] = MakeJpeg(kClaim, 64, 1, 1, 1, 5, true);
  cases.push_back({"a strip wider than the page", wide, kStripReason, false, kClaim * 64});
  TJpegPage tiles = ColourPage(32, 32, 0, 16);
  tiles.chunks[2] = MakeJpeg(kClaim, kClaim, 3, 2, 2, 4, true);
  cases.push_back({"a tile", tiles, kStripReason, false, huge});
  TJpegPage oldStrip = one;
  oldStrip.compression = 6;
  cases.push_back({"an old-style strip", oldStrip, kPageReason, false, huge});
  TJpegPage oldWhole = oldStrip;
  oldWhole.interchange = true;
  cases.push_back({"an old-style page's interchange stream", oldWhole, kPageReason, false, huge});
  // Each strip of a page read for its own rows: a progressive frame of the
  // page in every one would have the whole page decoded once a strip.
  TJpegPage oldStrips;
  oldStrips.width = oldStrips.height = 256, oldStrips.compression = 6, oldStrips.rowsPerStrip = 16;
  for (int i = 0; i < 16; ++i) oldStrips.chunks.push_back(MakeJpeg(256, 256, 1, 1, 1, i, true));
  cases.push_back({"old-style strips, each a progressive frame of the page", oldStrips,
                   "a progressive JPEG frame taller than the rows read of it", false, 16 * 256 * 256});

  cases.push_back({"strips of subsampled colour, the last short", ColourPage(37, 45, 16, 0), nullptr, true});
  cases.push_back({"a last strip coded at the full rows per strip", GreyStrips(37, 40, 16, 0, 16), nullptr, true});
  cases.push_back({"a page shorter than its rows per strip, its strip coded at them", GreyStrips(37, 10, 64, 0, 64),
                   nullptr, true});
  cases.push_back({"tiles coded whole at the page's edge", ColourPage(20, 20, 0, 16), nullptr, true});
  // libtiff refuses these; a frame within the MCUs of its place costs no more.
  cases.push_back({"strips padded to whole MCUs", ColourPage(13, 20, 8, 0, 16), nullptr, false});
  TJpegPage oldPage;
  oldPage.width = 37, oldPage.height = 23, oldPage.compression = 6;
  oldPage.chunks = {MakeJpeg(37, 23, 1, 1, 1, 2)};
  cases.push_back({"an old-style strip holding the page", oldPage, nullptr, true});
  return cases;
}

// The page as its strips or tiles decode alone, each at its place, cut to
// the page.
TRaster Expected(const TJpegPage& p) {
  TRaster page;
  page.w = int(p.width), page.h = int(p.height);
  page.rgb.assign(size_t(page.w) * size_t(page.h) * 3, 0);
  const int across = p.tileWidth > 0 ? int((p.width + p.tileWidth - 1) / p.tileWidth) : 1;
  for (size_t i = 0; i < p.chunks.size(); ++i) {
    const TRaster c = DecodeWithLibjpeg(p.chunks[i]);
    const int x0 = p.tileWidth > 0 ? int(i % size_t(across)) * int(p.tileWidth) : 0;
    const int rows = p.tileWidth > 0 ? int(p.tileLength) : p.rowsPerStrip > 0 ? int(p.rowsPerStrip) : page.h;
    const int y0 = p.tileWidth > 0 ? int(i / size_t(across)) * rows : int(i) * rows;
    for (int y = 0; y < std::min(c.h, rows) && y0 + y < page.h; ++y)
      for (int x = 0; x < c.w && x0 + x < page.w; ++x)
        std::memcpy(page.rgb.data() + 3 * (size_t(y0 + y) * size_t(page.w) + size_t(x0 + x)), c.At(x, y), 3);
  }
  return page;
}

// The largest difference of a channel between the bitmap and the raster.
int Worst(TIEBitmap& b, const TRaster& r, std::string& where) {
  int worst = 0;
  for (int y = 0; y < r.h; ++y)
    for (int x = 0; x < r.w; ++x) {
      const TRGB p = b.GetPixelAsRGB(x, y);
      const int ours[3] = {p.r, p.g, p.b};
      for (int k = 0; k < 3; ++k)
        if (std::abs(ours[k] - r.At(x, y)[k]) > worst) {
          worst = std::abs(ours[k] - r.At(x, y)[k]);
          where = "pixel " + std::to_string(x) + "," + std::to_string(y);
        }
    }
  return worst;
}

}  // namespace

// A strip, tile or old-style stream whose frame claims more than the place it
// stands for is refused with the reason, neither the claimed bitmap nor the
// codec's coefficients for it had (a progressive frame of 2048 x 2048 would
// take 8 MB of them, and 12 MB of pixels); the shapes writers make read, each
// strip or tile as libjpeg decodes it alone, cut to its place.
TEST(TiffJpegFrames, AFrameLargerThanItsPlaceIsRefusedBeforeItIsHadAndTheShapesWritersMakeRead) {
  ASSERT_GE(int64_t(HugeFrame().size()) * 512, int64_t(kClaim) * kClaim) << "the data could not fill the claim";
  for (const TCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    const Bytes file = BuildJpegTiff(c.page);
    const TLargestPixelBlock blocks;
    const int64_t codecBefore = qvtest::JpegCodecBytesTaken();
    auto r = Read(file);
    const int64_t codec = qvtest::JpegCodecBytesTaken() - codecBefore;
    if (c.reason != nullptr) {
      EXPECT_TRUE(r->progress.Aborted());
      EXPECT_EQ(r->Why(), c.reason);
      // A bitmap of the claim takes 3 bytes a pixel, its coefficients 2.
      EXPECT_LT(blocks.Largest(), c.claim) << "a bitmap of the claim";
      EXPECT_LT(codec, c.claim) << "the codec's buffers for the claim";
      continue;
    }
    ASSERT_FALSE(r->progress.Aborted()) << r->Why();
    ASSERT_EQ(r->bitmap.Width(), int(c.page.width));
    ASSERT_EQ(r->bitmap.Height(), int(c.page.height));
    std::string where;
    EXPECT_LE(Worst(r->bitmap, Expected(c.page), where), 1) << where;
  }
  // Small twins of the refused pages seed the reader's fuzz target.
  TJpegPage strip;
  strip.width = strip.height = 1;
  strip.chunks = {MakeJpeg(64, 64, 1, 1, 1, 1)};
  TJpegPage old = strip;
  old.compression = 6;
  TJpegPage tile = ColourPage(16, 16, 0, 16);
  tile.chunks[0] = MakeJpeg(64, 64, 3, 2, 2, 1);
  for (const TJpegPage& p : {strip, old, tile}) EXPECT_TRUE(Read(BuildJpegTiff(p))->progress.Aborted());
  qvtest::WriteOrCheckFuzzSeeds({{"tiff_reader", "hostile_JPEG_strip_larger_than_its_page.tif", BuildJpegTiff(strip)},
                                 {"tiff_reader", "hostile_old-style_JPEG_larger_than_its_page.tif", BuildJpegTiff(old)},
                                 {"tiff_reader", "hostile_JPEG_tile_larger_than_its_place.tif", BuildJpegTiff(tile)}});
}

// The same files as libtiff reads them: where both read, the pixels of
// libtiff's raster (tiff2rgba); libtiff refuses what is refused here but a
// last strip taller than its rows (it decodes only the rows it needs), and
// refuses frames padded to whole MCUs, which are read here.
TEST(TiffJpegFramesOracle, ThePagesReadAsLibtiffReadsThemSaveWhereSaid) {
  if (!qvtest::HaveProgram("tiff2rgba")) GTEST_SKIP() << "libtiff tools missing";
  if (qvtest::RunCommand("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") != 0) GTEST_SKIP() << "Pillow missing";
  qvtest::TempDir dir;
  for (const TCase& c : Cases()) {
    if (c.page.compression != 7) continue;  // libtiff's old-style reading is its own
    SCOPED_TRACE(c.name);
    const std::string in = dir.File("page.tif"), out = dir.File("raster.tif"), rgb = dir.File("raster.rgb");
    qvtest::WriteFileBytes(in, BuildJpegTiff(c.page));
    std::remove(out.c_str());
    // tiff2rgba goes on past a strip libtiff refused, and says so: an error
    // is a message of libtiff's ("module: text") that is not a warning.
    std::string said;
    const bool ended = qvtest::RunCommand("tiff2rgba -c none '" + in + "' '" + out + "' 2>&1", &said) == 0;
    bool erred = false;
    for (size_t at = 0; at < said.size();) {
      const size_t end = std::min(said.find('\n', at), said.size());
      const std::string line = said.substr(at, end - at);
      const size_t colon = line.find(": ");
      erred |= colon != std::string::npos && line.compare(colon + 2, 7, "Warning") != 0;
      at = end + 1;
    }
    const bool libtiffRead = ended && !erred;
    EXPECT_EQ(libtiffRead, c.libtiffReads);
    auto r = Read(qvtest::ReadFileBytes(in));
    EXPECT_EQ(!r->progress.Aborted(), c.reason == nullptr) << r->Why();
    if (!libtiffRead || r->progress.Aborted()) continue;
    ASSERT_EQ(qvtest::RunCommand("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                                 "open(sys.argv[2], 'wb').write(Image.open(sys.argv[1]).convert('RGB').tobytes())\" '" +
                                 out + "' '" + rgb + "'"),
              0);
    TRaster raster;
    raster.w = int(c.page.width), raster.h = int(c.page.height);
    raster.rgb = qvtest::ReadFileBytes(rgb);
    ASSERT_EQ(raster.rgb.size(), size_t(raster.w) * size_t(raster.h) * 3);
    std::string where;
    EXPECT_LE(Worst(r->bitmap, raster, where), 1) << where;
  }
}

namespace {

class TiffJpegFramesOpened : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterFormatFilters();
    RegisterSpecialFormats();
    qvtest::EnsureImageIO();
    InitImageIO();
  }
  void TearDown() override {
    if (OpenClipboard(nullptr)) {
      EmptyClipboard();
      CloseClipboard();
    }
  }
  qvtest::FilterSlotsScope FSlots;
};

// The bytes offered in the format: held on the clipboard whole, or promised
// and sent in pieces of 4 KB (the bytes must outlive the promise).
bool Offer(UINT format, const Bytes& bytes, bool held) {
  const auto block = [&bytes] {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    std::memcpy(GlobalLock(h), bytes.data(), bytes.size());
    GlobalUnlock(h);
    return h;
  };
  if (!held)
    return PromiseClipboardContents({{format, [&bytes, block](const TClipboardFetchRequest& request) -> HANDLE {
                                        for (size_t at = 0; at < bytes.size() && request.Piece; at += 4096)
                                          request.Piece(&bytes[at], std::min<size_t>(4096, bytes.size() - at));
                                        return block();
                                      }}});
  if (!OpenClipboard(nullptr)) return false;
  EmptyClipboard();
  SetClipboardData(format, block());
  CloseClipboard();
  return true;
}

}  // namespace

// Opened by name, the 1 x 1 page whose strip claims 2048 x 2048 leaves the
// reason as the component's last refusal (the open message shows it);
// offered alone as image/tiff, held or sent in pieces, it is refused with the
// same reason, the claim's pixels never had.
TEST_F(TiffJpegFramesOpened, AOnePixelPageOfAHugeStripIsRefusedWithItsReasonOpenedOrPasted) {
  qvtest::TempDir dir;
  const std::string name = dir.File("one.tif");
  qvtest::WriteFileBytes(name, OnePixelPage());
  {
    const TLargestPixelBlock blocks;
    TIEBitmap bitmap;
    auto io = TImageLibIO::CreateForBitmap(&bitmap);
    io->LoadFile(name);
    EXPECT_TRUE(io->Aborting());
    EXPECT_STREQ(io->LastRefusal().Reason, kStripReason);
    EXPECT_LT(blocks.Largest(), int64_t(kClaim) * kClaim);
  }
  const Bytes page = OnePixelPage();
  for (const bool held : {true, false}) {
    SCOPED_TRACE(held ? "held" : "sent in pieces");
    ASSERT_TRUE(Offer(RegisterClipboardFormat("image/tiff"), page, held));
    const TLargestPixelBlock blocks;
    TIEClipboardPicture picture;
    picture.SetFits([](int64_t w, int64_t h) { return w * h <= 1000 * 1000; });
    EXPECT_FALSE(picture.Choose() && picture.Read());
    EXPECT_STREQ(picture.Refusal(), kStripReason);
    int64_t w = 0, h = 0;
    EXPECT_FALSE(picture.TooLarge(w, h));
    EXPECT_LT(blocks.Largest(), int64_t(kClaim) * kClaim);
  }
}

// A frame smaller than the place it stands for fills what it holds; the rest
// of the place reads as zeros, not as what the bitmap held before (one of the
// page's size and format is taken over as it is): a strip, a tile and an
// old-style page.
TEST(TiffJpegFrames, WhatASmallerFrameLeavesOfItsPlaceIsCleared) {
  TJpegPage strips = ColourPage(64, 40, 16, 0);
  strips.chunks[1] = MakeJpeg(24, 8, 3, 2, 2, 7);
  TJpegPage tiles = ColourPage(32, 32, 0, 16);
  tiles.chunks[1] = MakeJpeg(8, 8, 3, 2, 2, 4);
  TJpegPage old;
  old.width = 37, old.height = 23, old.compression = 6;
  old.chunks = {MakeJpeg(16, 23, 1, 1, 1, 2)};
  const struct {
    const char* name;
    TJpegPage page;
  } cases[] = {{"a strip", strips}, {"a tile", tiles}, {"an old-style page", old}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = BuildJpegTiff(c.page);
    const TIEBitmapFormat format = Read(file)->bitmap.PixelFormat();
    TRead r;
    r.params.TiffLZWDecoder = TIFFLZWDecompress;
    ASSERT_TRUE(r.bitmap.Allocate(int(c.page.width), int(c.page.height), format));
    r.bitmap.Fill(0xFFFFFF);
    TCustomMemoryStream s(file.data(), int64_t(file.size()));
    ReadTIFFStream(&r.bitmap, s, r.pages, r.params, r.progress.rec, false, r.mask, false, false, false, false,
                   nullptr);
    ASSERT_FALSE(r.progress.Aborted()) << r.Why();
    std::string where;
    EXPECT_LE(Worst(r.bitmap, Expected(c.page), where), 1) << where;
  }
}

namespace {

// An EXIF block whose second directory says its JPEG thumbnail is w x h.
Bytes ExifWithThumbnail(uint32_t w, uint32_t h, const Bytes& jpeg) {
  Bytes f = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0};
  const auto entries = [&f](const std::vector<std::array<uint32_t, 3>>& e, uint32_t next) {
    const size_t at = f.size();
    f.resize(at + 2 + 12 * e.size() + 4, 0);
    qvtest::PutLE(f, at, uint32_t(e.size()), 2);
    for (size_t i = 0; i < e.size(); ++i) {
      qvtest::PutLE(f, at + 2 + 12 * i, e[i][0], 2);
      qvtest::PutLE(f, at + 4 + 12 * i, e[i][1], 2);
      qvtest::PutLE(f, at + 6 + 12 * i, 1, 4);
      qvtest::PutLE(f, at + 10 + 12 * i, e[i][2], e[i][1] == 3 ? 2 : 4);
    }
    qvtest::PutLE(f, at + 2 + 12 * e.size(), next, 4);
  };
  // Offsets count from the TIFF header, 6 bytes in.
  entries({{274, 3, 1}}, 26);
  const uint32_t thumbnail = 26 + 2 + 12 * 5 + 4;
  entries({{256, 4, w}, {257, 4, h}, {259, 3, 6}, {513, 4, thumbnail}, {514, 4, uint32_t(jpeg.size())}}, 0);
  f.insert(f.end(), jpeg.begin(), jpeg.end());
  return f;
}

}  // namespace

// An EXIF thumbnail whose directory gives it a size other than its JPEG's (its
// sides turned, say) reads as it did, the JPEG's top left in a picture of the
// size said; the thumbnail's own bound, not the size said, holds the frame,
// and one claiming more is refused before it is had.
TEST(TiffJpegFrames, AnExifThumbnailIsHeldToTheThumbnailsBoundNotToTheSizeItsDirectorySays) {
  TIEBitmap quadrants(160, 120, ie24RGB);
  const TRGB colours[4] = {{200, 40, 40}, {40, 200, 40}, {40, 40, 200}, {200, 200, 40}};
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 160; ++x) quadrants.SetPixelRGB(x, y, colours[(y >= 60) * 2 + (x >= 80)]);
  TMemoryStream coded;
  TIOParamsVals written(nullptr);
  qvtest::Progress wrote;
  WriteJpegStream(coded, quadrants, written, wrote.rec);
  ASSERT_FALSE(wrote.Aborted());
  const Bytes turned = ExifWithThumbnail(120, 160, qvtest::StreamBytes(coded));
  TIOParamsVals p(nullptr);
  ASSERT_TRUE(ParseEXIFMarker(turned.data(), int64_t(turned.size()), p));
  ASSERT_TRUE(p.ExifThumbnail && !p.ExifThumbnail->IsEmpty());
  EXPECT_EQ(p.ExifThumbnail->Width(), 120);
  EXPECT_EQ(p.ExifThumbnail->Height(), 160);
  for (const auto& [x, y, k] : {std::array{20, 20, 0}, {100, 20, 1}, {20, 100, 2}, {100, 100, 3}}) {
    const TRGB got = p.ExifThumbnail->GetPixelRGB(x, y);
    EXPECT_LE(std::abs(got.r - colours[k].r) + std::abs(got.g - colours[k].g) + std::abs(got.b - colours[k].b), 12)
        << x << "," << y;
  }
  // Made before the count starts: coding the frame takes codec memory too.
  const Bytes huge = ExifWithThumbnail(120, 160, HugeFrame());
  const TLargestPixelBlock blocks;
  const int64_t codecBefore = qvtest::JpegCodecBytesTaken();
  TIOParamsVals q(nullptr);
  ParseEXIFMarker(huge.data(), int64_t(huge.size()), q);
  EXPECT_TRUE(!q.ExifThumbnail || q.ExifThumbnail->IsEmpty());
  EXPECT_LT(blocks.Largest(), int64_t(kClaim) * kClaim);
  EXPECT_LT(qvtest::JpegCodecBytesTaken() - codecBefore, int64_t(kClaim) * kClaim);
}
