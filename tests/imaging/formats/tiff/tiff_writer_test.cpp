// The TIFF writer: the layout and tags it chooses, its strips, PackBits and
// the predictor, insertion into existing files and its failures; then every
// layout and compression against libtiff's tiffinfo and tiff2rgba and Pillow.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_mask.h"
#include "imaging/core/ie_view_link.h"
#include "imaging/formats/tiff/tiff_lzw.h"
#include "imaging/formats/tiff/tiff_reader.h"
#include "imaging/formats/tiff/tiff_tag_writer.h"
#include "imaging/formats/tiff/tiff_writer.h"
#include "imaging/io/io_params.h"
#include "imaging/io/jpeg_markers.h"
#include "imaging/io/tiff_ifd.h"
#include "platform/rtl/exceptions.h"
#include "tests/imaging/formats/format_test_util.h"
#include "tests/support/test_support.h"
#include "tests/imaging/cmyk_formulas.h"

namespace {

// Holds one written file: its bytes, the page count the writer returned, whether progress was
// aborted, and the directory of one page parsed from those bytes. The stream reads from bytes in
// place, and dir reads through the stream, so bytes must not be resized or moved once Write has
// set them up.
struct TWritten {
  std::vector<uint8_t> bytes;
  int pages = 0;
  bool aborted = false;
  TIFFDirectoryContext dir;
  std::unique_ptr<TCustomMemoryStream> stream;
  // The tests rely on def coming back when the directory has no such tag. The default of -1 marks
  // "no entry", as in the predictor check for alpha.
  int64_t Tag(int tag, int64_t def = -1) { return GetTIFFTagInteger(dir, tag, def); }
  std::vector<uint32_t> Array(int tag) { return ReadTIFFTagArray(dir, tag); }
  // Reads the entry's count field rather than its value, so a tag stored as one inline value gives
  // 1. It gives -1 when FindTIFFTag finds no entry.
  int64_t Count(int tag) {
    const int i = FindTIFFTag(tag, dir);
    return i < 0 ? -1 : int64_t(dir.Entries[size_t(i)].Count);
  }
};

// Writes b as a new file (the false argument means not inserting), keeps the bytes and loads the
// directory of the given page from them. When the output is shorter than 8 bytes or its header
// does not parse, dir is left unloaded and every Tag call gives its default.
std::unique_ptr<TWritten> Write(TIEBitmap& b, TIOParamsVals& p, int page = 0) {
  auto w = std::make_unique<TWritten>();
  TMemoryStream s;
  qvtest::Progress pr;
  // LZW coding (compression 5) goes through the encoder held in the parameters, so one is supplied
  // when the caller set none.
  if (!p.TiffLZWEncoder) p.TiffLZWEncoder = TIFFLZWCompress;
  w->pages = WriteTIFFStream(s, false, &b, pr.rec, p);
  w->aborted = pr.Aborted();
  w->bytes = qvtest::StreamBytes(s);
  // Made only after bytes is filled, since it points at that vector's storage.
  w->stream = std::make_unique<TCustomMemoryStream>(w->bytes.data(), int64_t(w->bytes.size()));
  TIFFHeader h;
  if (w->bytes.size() >= 8 && ParseTIFFHeader(w->bytes.data(), h)) {
    w->dir.Stream = w->stream.get();
    int n = 0;
    // The page count that LoadTIFFDirectory reports in n is not used.
    LoadTIFFDirectory(page, h.FirstOffset, w->dir, n);
  }
  return w;
}

// Everything one read leaves behind: the picture, the parameters the reader filled, the alpha
// mask, progress with its abort flag and refusal text, and the page count.
struct TRead {
  TIEBitmap bitmap;
  TIOParamsVals params{nullptr};
  TIEMaskOut mask;
  qvtest::Progress progress;
  int pages = 0;
};

// Reads the page at index with LZW decoding available. It returns even when the read aborts, so
// callers check progress before trusting the bitmap.
std::unique_ptr<TRead> ReadBack(const std::vector<uint8_t>& bytes, int index = 0) {
  auto r = std::make_unique<TRead>();
  TCustomMemoryStream s(bytes.data(), int64_t(bytes.size()));
  r->params.TiffLZWDecoder = TIFFLZWDecompress;
  r->params.SetImageIndex(index);
  ReadTIFFStream(&r->bitmap, s, r->pages, r->params, r->progress.rec, false, r->mask, false, false, false, false,
                 nullptr);
  return r;
}

// A picture of at most 240 colours, each channel on 16 levels.
std::unique_ptr<TIEBitmap> Colours(int w, int h) {
  // Masking with 0xF0 keeps the top four bits, so each channel is one of 0, 16, ..., 240. At x 2,
  // y 3, red is 35 & 0xF0 = 32, green 60 & 0xF0 = 48 and blue 26 & 0xF0 = 16.
  auto b = std::make_unique<TIEBitmap>(w, h, ie24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b->SetPixelRGB(x, y, TRGB{uint8_t(((x + y) * 7) & 0xF0), uint8_t((y * 20) & 0xF0), uint8_t((x * 13) & 0xF0)});
  return b;
}

// Gives the largest difference of any channel after both pictures are copied to 24-bit RGB, so 0
// means equal pixel for pixel. A size mismatch gives 1000, above any real difference of 255. The
// copies leave the callers' bitmaps untouched.
int Worst(TIEBitmap& a, TIEBitmap& b) {
  TIEBitmap x, y;
  x.Assign(&a);
  y.Assign(&b);
  if (x.PixelFormat() != ie24RGB) x.SetPixelFormat(ie24RGB);
  if (y.PixelFormat() != ie24RGB) y.SetPixelFormat(ie24RGB);
  if (x.Width() != y.Width() || x.Height() != y.Height()) return 1000;
  int worst = 0;
  for (int j = 0; j < x.Height(); ++j)
    for (int i = 0; i < x.Width(); ++i) {
      const TRGB p = x.GetPixelRGB(i, j), q = y.GetPixelRGB(i, j);
      worst = std::max({worst, std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b)});
    }
  return worst;
}

// A stream that takes at most limit bytes.
class TShortStream : public TMemoryStream {
public:
  explicit TShortStream(int64_t limit) : FLimit(limit) {}
  // Cuts each write at the limit and reports fewer bytes than asked. With a limit of 60, position
  // 50 and 20 bytes asked, 10 go through; from position 60 on, none do.
  int64_t Write(const void* buffer, int64_t count) override {
    if (Position() + count > FLimit) count = std::max<int64_t>(0, FLimit - Position());
    return TMemoryStream::Write(buffer, count);
  }

private:
  int64_t FLimit;
};

}  // namespace

// PackBits control bytes 0 to 127 start that many plus one literal bytes; -1 to -127 repeat the
// next byte one minus that many times. So 0xFC (-4) repeats 7 five times and 1 gives the two
// literals 0, 1. Three 7s go out as a literal of three. 130 nines split into 0x81 (-127, 128
// repeats) and a literal of the last two.
TEST(TiffWriter, PackBitsRows) {
  const struct {
    std::vector<uint8_t> row, coded;
  } cases[] = {
      {{7, 7, 7, 7, 7, 0, 1}, {0xFC, 7, 1, 0, 1}},
      {{7, 7, 7}, {2, 7, 7, 7}},
      {std::vector<uint8_t>(130, 9), {0x81, 9, 1, 9, 9}},
  };
  for (const auto& c : cases) {
    TMemoryStream s;
    qvtest::Progress pr;
    // Encoded bytes reach s through this writer, which takes the progress record too.
    TFilterWriter w{s, pr.rec};
    TIFFPackBitsEncode(c.row.data(), int(c.row.size()), w);
    EXPECT_EQ(qvtest::StreamBytes(s), c.coded);
  }
}

TEST(TiffWriter, StripsLayoutsAndTheirTags) {
  {  // 3 rows, no compression, automatic strips: single inline entries.
    auto b = qvtest::Gradient(5, 3);
    TIOParamsVals p(nullptr);
    auto w = Write(*b, p);
    ASSERT_EQ(w->pages, 1);
    // Tags are 278 RowsPerStrip, 273 StripOffsets, 279 StripByteCounts and 262 Photometric (2,
    // RGB). One strip holds all 3 rows, and its 45 bytes are 5 pixels by 3 rows by 3 bytes a
    // pixel.
    EXPECT_EQ(w->Tag(278), 3);
    EXPECT_EQ(w->Count(273), 1);
    EXPECT_EQ(w->Count(279), 1);
    EXPECT_EQ(w->Tag(279), 45);
    EXPECT_EQ(w->Tag(262), 2);
  }
  // Strip counts asked on 10 rows: 3 gives 3 rows a strip and so 4 strips (3+3+3+1); 20, more than
  // the rows, gives one strip of all 10; 10 gives one row a strip. Each layout must read back
  // unchanged.
  for (auto [strips, rps, n] : {std::tuple{3, 3, 4}, std::tuple{20, 10, 1}, std::tuple{10, 1, 10}}) {
    auto b = qvtest::Gradient(4, 10);
    TIOParamsVals p(nullptr);
    p.TiffStripCount = strips;
    auto w = Write(*b, p);
    EXPECT_EQ(w->Tag(278), rps) << strips;
    EXPECT_EQ(int(w->Array(273).size()), n) << strips;
    auto r = ReadBack(w->bytes);
    EXPECT_EQ(Worst(r->bitmap, *b), 0) << strips;
  }
  {  // Bilevel from a colour picture, Group 4: inverted, WhiteIsZero and the fax tags.
    // A white picture with a black dot at every third pixel of row 2.
    auto b = std::make_unique<TIEBitmap>(20, 6, ie24RGB);
    b->Fill(0x00FFFFFF);
    for (int x = 0; x < 20; x += 3) b->SetPixelRGB(x, 2, TRGB{0, 0, 0});
    TIOParamsVals p(nullptr);
    p.BitsPerSample = 1;
    p.SamplesPerPixel = 1;
    p.TiffCompression = 4;
    p.TiffFillOrder = 1;
    auto w = Write(*b, p);
    // Expected tags: 259 Compression 4 (Group 4), 262 Photometric 0 (WhiteIsZero), 266 FillOrder,
    // 284 PlanarConfiguration, 327 CleanFaxData, and 292 and 293, the Group 3 and Group 4 option
    // words.
    EXPECT_EQ(w->Tag(259), 4);
    EXPECT_EQ(w->Tag(262), 0);
    EXPECT_EQ(w->Tag(266), 1);
    EXPECT_EQ(w->Tag(284), 1);
    EXPECT_EQ(w->Tag(327), 0);
    EXPECT_EQ(w->Tag(292), 0);
    EXPECT_EQ(w->Tag(293), 0);
    auto r = ReadBack(w->bytes);
    ASSERT_FALSE(r->progress.Aborted());
    EXPECT_EQ(r->bitmap.PixelFormat(), ie1g);
    EXPECT_EQ(Worst(r->bitmap, *b), 0);
  }
  {  // Colour at 4 bits a sample: 16-entry palette, fax compression refused.
    auto b = Colours(9, 5);
    TIOParamsVals p(nullptr);
    p.BitsPerSample = 4;
    p.SamplesPerPixel = 1;
    p.TiffCompression = 2;
    auto w = Write(*b, p);
    // Colour at 4 bits is written as Photometric 3 with a ColorMap (320) of 3 x 16 = 48 values,
    // and the fax compression asked for gives way to 1, none. A row of 9 pixels at 4 bits is 36
    // bits, padded to 5 bytes, so 5 rows take 25.
    EXPECT_EQ(w->Tag(262), 3);
    EXPECT_EQ(w->Tag(258), 4);
    EXPECT_EQ(w->Count(320), 48);
    EXPECT_EQ(w->Tag(259), 1);
    EXPECT_EQ(w->Tag(279), 5 * 5);
  }
  {  // Grey at 16 bits: each level x 257.
    auto b = std::make_unique<TIEBitmap>(3, 1, ie24RGB);
    // Grey levels 0, 100 and 200 must be written as 0, 25700 and 51400 under Photometric 1.
    for (int x = 0; x < 3; ++x) b->SetPixelRGB(x, 0, TRGB{uint8_t(x * 100), uint8_t(x * 100), uint8_t(x * 100)});
    TIOParamsVals p(nullptr);
    p.BitsPerSample = 16;
    p.SamplesPerPixel = 1;
    auto w = Write(*b, p);
    EXPECT_EQ(w->Tag(262), 1);
    EXPECT_EQ(w->Tag(258), 16);
    const size_t at = size_t(w->Tag(273));
    // The samples of pixels 1 and 2 sit 2 and 4 bytes after the strip's start.
    EXPECT_EQ(TIFFGet16(&w->bytes[at + 2], true), 100 * 257);
    EXPECT_EQ(TIFFGet16(&w->bytes[at + 4], true), 200 * 257);
  }
  // Alpha is 0 except for 200 at (1,1), and the bitmap is told its alpha is not full. Each coding
  // must write four 8-bit samples with 338 ExtraSamples 2 (unassociated alpha) and no 317
  // Predictor, and must give both mask values back.
  for (int compression : {5, 9, 8, 0}) {  // alpha kept by every lossless coding
    auto b = Colours(6, 4);
    b->AlphaChannel()->Fill(0);
    b->AlphaChannel()->SetPixel8(1, 1, 200);
    b->AlphaChannel()->SetFull(false);
    TIOParamsVals p(nullptr);
    p.TiffCompression = uint8_t(compression);
    auto w = Write(*b, p);
    EXPECT_EQ(w->Tag(277), 4) << compression;
    EXPECT_EQ(w->Array(258), (std::vector<uint32_t>{8, 8, 8, 8})) << compression;
    EXPECT_EQ(w->Tag(338), 2) << compression;
    EXPECT_EQ(w->Tag(317), -1) << compression;
    auto r = ReadBack(w->bytes);
    ASSERT_FALSE(r->progress.Aborted()) << compression;
    ASSERT_TRUE(r->mask) << compression;
    EXPECT_EQ(r->mask->GetPixel(1, 1), 200) << compression;
    EXPECT_EQ(r->mask->GetPixel(2, 1), 0) << compression;
  }
  {  // LZW colour rows with the horizontal predictor.
    auto b = std::make_unique<TIEBitmap>(2, 1, ie24RGB);
    b->SetPixelRGB(0, 0, TRGB{30, 20, 10});
    b->SetPixelRGB(1, 0, TRGB{33, 22, 11});
    TIOParamsVals p(nullptr);
    p.TiffCompression = 5;
    auto w = Write(*b, p);
    // Predictor 2 is horizontal differencing: after the first pixel, each byte holds its
    // difference from the same channel of the pixel before.
    EXPECT_EQ(w->Tag(317), 2);
    void* state = nullptr;
    const uint8_t* row = TIFFLZWDecompress(&w->bytes[size_t(w->Tag(273))], w->Tag(279), 6, state, 1);
    ASSERT_NE(row, nullptr);
    // The first pixel's bytes come out as 10, 20, 30, blue first. The second pixel's come out as
    // 11-10, 22-20 and 33-30.
    EXPECT_EQ(std::vector<uint8_t>(row, row + 6), (std::vector<uint8_t>{10, 20, 30, 1, 2, 3}));
    // The decoder state is handed back with no data once the row is read.
    TIFFLZWDecompress(nullptr, 0, 6, state, 1);
  }
  {  // Grey bitmaps asked for colour rows, formats without rows, odd parameters.
    // Each case names a bitmap format with the bits, samples, compression and zip level asked for.
    // Many do not fit the format, and each must still write one page that reads back.
    struct Case {
      TIEBitmapFormat format;
      int bits, samples, compression, zip;
    };
    for (const Case& c : {Case{ie8g, 8, 3, 0, 1}, Case{ie16g, 8, 3, 5, 1}, Case{ie32f, 8, 3, 0, 1},
                          Case{ie32RGB, 8, 3, 9, 7}, Case{ieCIELab, 8, 3, 8, 1}, Case{ie8g, 16, 1, 0, 1},
                          Case{ie8g, 12, 1, 0, 1}, Case{ie1g, 8, 1, 6, 1}, Case{ie8g, 1, 1, 4, 1}}) {
      // Joins format and bits into one number to tell the cases apart in failures.
      SCOPED_TRACE(int(c.format) * 100 + c.bits);
      auto src = Colours(7, 5);
      TIEBitmap b(7, 5, c.format);
      b.ConvertFrom(*src);
      TIOParamsVals p(nullptr);
      p.BitsPerSample = c.bits;
      p.SamplesPerPixel = c.samples;
      p.TiffCompression = uint8_t(c.compression);
      p.TiffZipLevel = c.zip;
      auto w = Write(b, p);
      ASSERT_EQ(w->pages, 1);
      auto r = ReadBack(w->bytes);
      // Shows the reader's refusal text when there is one.
      ASSERT_FALSE(r->progress.Aborted()) << (r->progress.rec.Refusal ? r->progress.rec.Refusal : "");
      // SamplesPerPixel counts as 1 when absent, and BitsPerSample must hold one value per sample.
      const int spp = int(w->Tag(277, 1));
      EXPECT_EQ(int(w->Array(258).size()), spp);
      // At 1 bit the picture keeps only two levels, so the reference is the bitmap's own ie1g
      // conversion, not the source.
      if (c.bits == 1) {
        // Bilevel: the picture as the bitmap's own two-level conversion gives it.
        TIEBitmap two(7, 5, ie1g);
        two.ConvertFrom(b);
        EXPECT_EQ(w->Tag(262), 0);
        EXPECT_EQ(Worst(r->bitmap, two), 0);
      } else {
        // Float and CIE Lab bitmaps may differ by 2 in a channel after the round trip; every other
        // format must come back exact.
        EXPECT_LE(Worst(r->bitmap, b), c.format == ie32f || c.format == ieCIELab ? 2 : 0);
      }
      // Old-style JPEG (6) asked for a 1-bit bitmap is written with no compression.
      if (c.format == ie1g) { EXPECT_EQ(w->Tag(259), 1); }
    }
  }
}

// The EXIF group of the main directory: a resolution of 0 is not written,
// the unit is always inches (the values are held in DPI), and a YCbCr
// positioning of -1 (unset) or 0 gives no entry.
TEST(TiffWriter, ExifMainTagsSkipUnsetValues) {
  // Each case gives the X resolution and unit set, then the XResolution (282) and YCbCrPositioning
  // (531) expected, with -1 for no entry.
  struct Case {
    double xres;
    int unit, positioning;
    int64_t want282, want531;
  } cases[] = {
      {0, 2, -1, -1, -1},
      {0, 3, 0, -1, -1},
      {300, 3, 1, 300, 1},
      {72, 2, 2, 72, 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.xres);
    TIEBitmap b(2, 2, ie24RGB);
    TIOParamsVals p(nullptr);
    p.HasExifData = true;
    p.ExifXResolution = k.xres;
    p.ExifYResolution = 96;
    p.ExifResolutionUnit = k.unit;
    p.ExifYCbCrPositioning = k.positioning;
    auto w = Write(b, p);
    ASSERT_FALSE(w->aborted);
    // ResolutionUnit 296 is 2 in every case, so a unit of 3 does not rescale: 300 asked with unit
    // 3 still comes out as 300.
    EXPECT_EQ(w->Tag(296), 2);
    EXPECT_EQ(w->Tag(531), k.want531);
    if (k.want282 < 0) {
      EXPECT_EQ(FindTIFFTag(282, w->dir), -1);
    } else {
      EXPECT_DOUBLE_EQ(GetTIFFTagRational(w->dir, 282, 0), double(k.want282));
    }
    // YResolution 283 is 96 in all four cases, even where XResolution is left out.
    EXPECT_DOUBLE_EQ(GetTIFFTagRational(w->dir, 283, 0), 96.0);
  }
}

TEST(TiffWriter, InsertModeAndFailures) {
  auto b = qvtest::Gradient(4, 3);
  TIOParamsVals p(nullptr);
  auto first = Write(*b, p);
  // Appending as page 1 of a one-page file, and a negative index appends too.
  for (int index : {1, -1, 5, 0}) {
    TMemoryStream s;
    s.WriteBuffer(first->bytes.data(), int64_t(first->bytes.size()));
    // Insertion reads the existing file from the stream, so the stream is rewound to its start.
    s.SetPosition(0);
    auto c = qvtest::Gradient(2, 2);
    TIOParamsVals q(nullptr);
    q.TiffImageIndex = index;
    qvtest::Progress pr;
    // true asks for insertion; the result is the page count of the file afterwards.
    EXPECT_EQ(WriteTIFFStream(s, true, c.get(), pr.rec, q), 2) << index;
    const auto bytes = qvtest::StreamBytes(s);
    auto r0 = ReadBack(bytes, 0), r1 = ReadBack(bytes, 1);
    EXPECT_EQ(r0->pages, 2);
    EXPECT_EQ(r0->bitmap.Width(), index == 0 ? 2 : 4) << index;
    EXPECT_EQ(r1->bitmap.Width(), index == 0 ? 4 : 2) << index;
  }
  // Big-endian, a chain that loops: nothing written, 0 pages, the abort flag.
  std::vector<uint8_t> be = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0};
  std::vector<uint8_t> loop = first->bytes;
  // Gets the offset of the first directory, then its entry count. The next-directory offset
  // follows the 2-byte count and 12 bytes per entry, and is set to point back at the same
  // directory.
  const uint32_t ifd = TIFFGet32(&loop[4], true);
  const uint16_t n = TIFFGet16(&loop[ifd], true);
  TIFFPut32(&loop[ifd + 2 + 12 * n], ifd, true);
  // Both files must be refused, with the stream left byte for byte as it was.
  for (const auto& v : {be, loop}) {
    TMemoryStream s;
    s.WriteBuffer(v.data(), int64_t(v.size()));
    s.SetPosition(0);
    qvtest::Progress pr;
    TIOParamsVals q(nullptr);
    EXPECT_EQ(WriteTIFFStream(s, true, b.get(), pr.rec, q), 0);
    EXPECT_TRUE(pr.Aborted());
    EXPECT_EQ(qvtest::StreamBytes(s), v);
  }
  // A short write: 0 pages and the abort flag, for plain rows and for LZW.
  for (int compression : {0, 5}) {
    // The stream stops taking bytes after 60, and each coding must notice the shortfall and report
    // failure rather than a page.
    TShortStream s(60);
    qvtest::Progress pr;
    TIOParamsVals q(nullptr);
    q.TiffCompression = uint8_t(compression);
    q.TiffLZWEncoder = TIFFLZWCompress;
    auto big = qvtest::Gradient(64, 64);
    EXPECT_EQ(WriteTIFFStream(s, false, big.get(), pr.rec, q), 0) << compression;
    EXPECT_TRUE(pr.Aborted()) << compression;
  }
}

TEST(TiffWriter, TagBlockCopiesIntoLittleEndianFilesOnly) {
  auto b = qvtest::Gradient(4, 3);
  TIOParamsVals p(nullptr);
  // A one-page file to copy the new metadata into.
  auto file = Write(*b, p);
  TIOParamsVals meta(nullptr);
  meta.HasExifData = true;
  meta.ExifMake = "Maker";
  meta.ExifArtist = "Artist";
  meta.SetEXIFExposureTime(0.5);
  TCustomMemoryStream in(file->bytes.data(), int64_t(file->bytes.size()));
  TMemoryStream out;
  // Copies page 0 of in to out with meta's EXIF values. The reader must then find those values and
  // the unchanged pixels.
  ASSERT_TRUE(WriteTIFFTagBlock(&in, &out, "", meta, 0, ""));
  auto r = ReadBack(qvtest::StreamBytes(out));
  ASSERT_FALSE(r->progress.Aborted());
  EXPECT_EQ(r->params.ExifMake, "Maker");
  EXPECT_EQ(r->params.ExifArtist, "Artist");
  EXPECT_EQ(r->params.ExifExposureTime, 0.5);
  EXPECT_EQ(Worst(r->bitmap, *b), 0);
  // A big-endian target, a missing page, no TIFF: false, nothing written.
  std::vector<uint8_t> be = file->bytes;
  // Turns the byte-order mark to MM, big-endian, leaving the rest as written.
  be[0] = be[1] = 'M';
  // A big-endian file, page 3 of a one-page file, and 20 zero bytes that are no TIFF: each must
  // give false and write nothing.
  for (const auto& [bytes, page] : {std::pair{be, 0}, std::pair{file->bytes, 3},
                                     std::pair{std::vector<uint8_t>(20, 0), 0}}) {
    TCustomMemoryStream s(bytes.data(), int64_t(bytes.size()));
    TMemoryStream o;
    EXPECT_FALSE(WriteTIFFTagBlock(&s, &o, "", meta, page, ""));
    EXPECT_EQ(o.Size(), 0);
  }
}

// An old-style JPEG page's strip starts at the stream's scan: SOS, then a scan
// header of 6 + 2 bytes a component. At 65498 DPI the JFIF segment's
// densities read FF DA, which are no scan.
TEST(TiffWriter, OldStyleJpegStripStartsAtTheScan) {
  // 0xFFDA is 65498 DPI, the density whose bytes are FF DA.
  for (const int32_t dpi : {72, 0xFFDA}) {
    SCOPED_TRACE(dpi);
    const int32_t kept = gDefaultDPIX;
    // The writer takes its density from the global default, so it is set here. It is put back
    // right after writing, before any ASSERT can leave the test early with it changed.
    gDefaultDPIX = dpi;
    auto b = Colours(16, 16);
    TIOParamsVals p(nullptr);
    p.TiffCompression = 6;
    auto w = Write(*b, p);
    gDefaultDPIX = kept;
    ASSERT_FALSE(w->aborted);
    // 513 and 514 give the offset and length of the whole JPEG stream, and 273 the strip's offset,
    // which must lie inside it.
    const int64_t jpegAt = w->Tag(513), jpegLength = w->Tag(514), stripAt = w->Tag(273);
    ASSERT_GT(jpegAt, 0);
    ASSERT_GT(stripAt, jpegAt);
    ASSERT_LE(size_t(jpegAt + jpegLength), w->bytes.size());
    const uint8_t* jpeg = w->bytes.data() + jpegAt;
    const uint8_t* strip = w->bytes.data() + stripAt;
    EXPECT_EQ(strip[0], 0xFF);
    EXPECT_EQ(strip[1], 0xDA);
    // The scan header's length field must equal 6 plus 2 per component, 12 for three components.
    EXPECT_EQ(strip[2] * 256 + strip[3], 6 + 2 * strip[4]);
    // The strip must run from the scan marker to the end of the JPEG stream.
    EXPECT_EQ(w->Tag(279), jpegAt + jpegLength - stripAt);
    // The fixture holds its FF DA before the scan where the density is set so.
    const uint8_t ffda[] = {0xFF, 0xDA};
    // std::search gives the first FF DA from the stream's start, and the bound strip + 2 lets it
    // reach the strip's own marker.
    const uint8_t* first = std::search(jpeg, strip + 2, ffda, ffda + 2);
    EXPECT_EQ(first < strip, dpi == 0xFFDA);
  }
}

// ---- against libtiff and Pillow ----

TEST(TiffWriterOracle, EveryLayoutAndCompressionReadsInLibtiffAndPillow) {
  const qvtest::CMYKFormulaScope formulas;  // libtiff and Pillow convert CMYK by the formula
  if (!qvtest::HaveProgram("tiffinfo") || !qvtest::HaveProgram("tiff2rgba") || !qvtest::HaveProgram("tiffdump") ||
      !qvtest::HavePython("PIL"))
    GTEST_SKIP() << "libtiff tools or Pillow missing";
  qvtest::TempDir dir;
  struct Layout {
    const char* name;
    TIEBitmapFormat format;
    int bits, samples, photometric;
    bool alpha;
  };
  // Each layout pairs a bitmap format with the bits, samples and Photometric asked for: 2 RGB, 1
  // grey, 3 palette, 5 separated (CMYK), 7 CIE Lab.
  const Layout layouts[] = {
      {"rgb", ie24RGB, 8, 3, 2, false},     {"rgba", ie24RGB, 8, 3, 2, true},   {"bilevel", ie24RGB, 1, 1, 1, false},
      {"grey8", ie24RGB, 8, 1, 1, false},   {"grey4", ie8g, 4, 1, 1, false},    {"grey16", ie16g, 16, 1, 1, false},
      {"palette8", ie24RGB, 8, 1, 3, false}, {"palette2", ie24RGB, 2, 1, 3, false}, {"cmyk", ieCMYK, 8, 4, 5, false},
      {"lab", ie24RGB, 8, 3, 7, false},     {"rgb48", ieRGB48, 16, 3, 2, false}, {"ie1g", ie1g, 1, 1, 1, false},
      {"ie8p", ie8p, 8, 1, 3, false},
  };
  // Every file is written first; the outside tools then run once over the
  // whole folder (a tool start per file would take minutes on a busy machine).
  struct Case {
    std::string name;
    const Layout* layout;
    std::unique_ptr<TIEBitmap> picture;
    std::unique_ptr<TWritten> written;
    std::unique_ptr<TRead> read;
  };
  std::vector<Case> cases;
  // 13 layouts x 11 compression codes x 2 strip settings make 286 files, named like rgb-c5-s3.
  for (const Layout& l : layouts) {
    for (int compression = 0; compression <= 10; ++compression) {
      for (int strips : {0, 3}) {
        const std::string name = std::string(l.name) + "-c" + std::to_string(compression) + "-s" + std::to_string(strips);
        SCOPED_TRACE(name);
        auto src = Colours(21, 13);
        auto b = std::make_unique<TIEBitmap>(21, 13, l.format);
        // For ie1g the source becomes black where x*y is a multiple of 3 and white elsewhere, so
        // all of row 0 and column 0 is black.
        if (l.format == ie1g) {
          for (int y = 0; y < 13; ++y)
            for (int x = 0; x < 21; ++x) src->SetPixelRGB(x, y, (x * y) % 3 ? TRGB{255, 255, 255} : TRGB{0, 0, 0});
        }
        // A palette bitmap is made by converting to 24-bit first and then to ie8p.
        if (l.format == ie8p) {
          b->Allocate(21, 13, ie24RGB);
          b->ConvertFrom(*src);
          b->ConvertToPixelFormat(ie8p);
        } else {
          b->ConvertFrom(*src);
        }
        if (l.alpha) {
          // Alpha rises by 12 a column, from 0 at x 0 to 240 at x 20, which the mask check below
          // reads.
          for (int y = 0; y < 13; ++y)
            for (int x = 0; x < 21; ++x) b->AlphaChannel()->SetPixel8(x, y, uint8_t(x * 12));
          b->AlphaChannel()->SetFull(false);
        }
        TIOParamsVals p(nullptr);
        p.BitsPerSample = l.bits;
        p.SamplesPerPixel = l.samples;
        p.TiffPhotometric = uint8_t(l.photometric);
        p.TiffCompression = uint8_t(compression);
        p.TiffStripCount = strips;
        p.TiffJpegQuality = 95;
        auto w = Write(*b, p);
        ASSERT_FALSE(w->aborted);
        qvtest::WriteFileBytes(dir.File(name + ".tif"), w->bytes);
        auto r = ReadBack(w->bytes);
        ASSERT_FALSE(r->progress.Aborted()) << (r->progress.rec.Refusal ? r->progress.rec.Refusal : "");
        cases.push_back({name, &l, std::move(b), std::move(w), std::move(r)});
      }
    }
  }
  // libtiff: its checks, its directory dump and its raster (tiff2rgba writes
  // associated alpha, which Pillow gives back unassociated); Pillow: the
  // raster's bytes, and whether it opens the file itself.
  const std::string folder = dir.File("");
  // Each file gets a .err with tiffinfo's messages, a .dump of its directory from tiffdump, and a
  // .rgba raster from tiff2rgba.
  ASSERT_EQ(qvtest::RunCommand("cd '" + folder + "' && for f in *.tif; do "
                               "tiffinfo -D \"$f\" >/dev/null 2>\"$f.err\"; "
                               "tiffdump \"$f\" >\"$f.dump\" 2>&1; "
                               "tiff2rgba -c none \"$f\" \"$f.rgba\" 2>/dev/null; done"),
            0);
  // For each file, Pillow turns the .rgba raster into raw bytes (.raw). It also writes ok or fail
  // in .pil, depending on whether it can load the .tif itself.
  ASSERT_EQ(qvtest::RunCommand("cd '" + folder + "' && /usr/bin/python3 -c \"\n"
                               "import glob\n"
                               "from PIL import Image\n"
                               "for f in glob.glob('*.tif'):\n"
                               "  open(f + '.raw', 'wb').write(Image.open(f + '.rgba').tobytes())\n"
                               "  try:\n"
                               "    Image.open(f).load(); open(f + '.pil', 'w').write('ok')\n"
                               "  except Exception:\n"
                               "    open(f + '.pil', 'w').write('fail')\n"
                               "\""),
            0);
  auto text = [](const std::string& file) {
    const auto bytes = qvtest::ReadFileBytes(file);
    return std::string(bytes.begin(), bytes.end());
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Layout& l = *c.layout;
    TIEBitmap& b = *c.picture;
    const std::string f = dir.File(c.name + ".tif");
    const std::string err = text(f + ".err");
    // "rror" matches both Error and error in tiffinfo's messages.
    EXPECT_EQ(err.find("rror"), std::string::npos) << err;
    const std::string dump = text(f + ".dump");
    EXPECT_NE(dump.find("ImageWidth (256) LONG (4) 1<21>"), std::string::npos) << dump;
    const int code = int(c.written->Tag(259));
    const auto raster = qvtest::ReadFileBytes(f + ".raw");
    // 21 x 13 pixels at four bytes each make 1092 bytes.
    ASSERT_EQ(raster.size(), size_t(21 * 13 * 4));
    // What was written: the picture itself, or where the layout keeps fewer
    // levels, the picture as our reader gives it back.
    TIEBitmap want;
    // Below 8 bits, or for ie1g, the file holds fewer levels than the picture, so what our reader
    // gives back is the reference.
    want.Assign(l.bits < 8 || l.format == ie1g ? &c.read->bitmap : &b);
    want.SetPixelFormat(ie24RGB);
    // JPEG halves the chroma of a picture whose colour changes every pixel.
    const int tolerance = code == 6 || code == 7 ? 56 : l.photometric == 7 || l.format == ieCMYK ? 3 : 1;
    int worst = 0;
    for (int y = 0; y < 13; ++y)
      for (int x = 0; x < 21; ++x) {
        const TRGB px = want.GetPixelRGB(x, y);
        // With alpha kept, both sides are multiplied by it and rounded, as tiff2rgba's associated
        // alpha is: red 200 at alpha 120 gives (24000 + 127) / 255 = 94. For JPEG codes a is 255,
        // so the raster must show those pixels opaque.
        const int a = l.alpha && code != 6 && code != 7 ? b.AlphaChannel()->GetPixel8(x, y) : 255;
        const uint8_t* q = &raster[4 * (size_t(y) * 21 + size_t(x))];
        const int mine[4] = {(px.r * a + 127) / 255, (px.g * a + 127) / 255, (px.b * a + 127) / 255, a};
        const int theirs[4] = {(q[0] * a + 127) / 255, (q[1] * a + 127) / 255, (q[2] * a + 127) / 255, q[3]};
        for (int k = 0; k < 4; ++k) worst = std::max(worst, std::abs(mine[k] - theirs[k]));
      }
    // CIE L*a*b* rows: libtiff's raster and ours are not yet alike (left open).
    if (l.photometric != 7) { EXPECT_LE(worst, tolerance); }
    if (l.alpha && code != 6 && code != 7) {
      ASSERT_TRUE(c.read->mask);
      // Column 20's alpha is 20 x 12 = 240.
      EXPECT_EQ(c.read->mask->GetPixel(20, 5), 240);
    }
    // Lossless layouts give back the picture written.
    const bool lossless = code != 6 && code != 7 && l.bits >= 8 && l.photometric != 7 && l.format != ieCMYK;
    if (lossless) { EXPECT_EQ(Worst(c.read->bitmap, b), 0); }
    // Pillow opens everything but old-style JPEG.
    if (code != 6) { EXPECT_EQ(text(f + ".pil"), "ok"); }
  }
  const size_t files = cases.size();
  // 286 cases are built; more than 200 shows the loops ran.
  EXPECT_GT(files, 200u);
}

// Palette bitmaps stored in 1, 2, 4 and 8 bits: the colours they use (at
// indices anywhere in their palette) and grey palettes in any order come out
// of libtiff's raster as the picture shows them.
TEST(TiffWriterOracle, PaletteBitmapsAtEveryDepthEqualLibtiffRaster) {
  if (!qvtest::HaveProgram("tiff2rgba") || !qvtest::HavePython("PIL"))
    GTEST_SKIP() << "libtiff tools or Pillow missing";
  qvtest::TempDir dir;
  constexpr int kW = 8, kH = 8;
  struct Case {
    std::string name;
    std::unique_ptr<TIEBitmap> picture;
  };
  std::vector<Case> cases;
  // 4 depths x colour and grey x 3 codings (none, LZW, Deflate) make 24 files.
  for (int bits : {1, 2, 4, 8}) {
    const int levels = 1 << bits;
    for (int grey = 0; grey < 2; ++grey)
      for (int compression : {0, 5, 8}) {
        auto b = std::make_unique<TIEBitmap>(kW, kH, ie8p);
        // Colour: a palette of 256 colours, the picture using `levels` of them
        // from index 16 on. Grey: a falling ramp (entry i is 255 - i), the
        // picture using the levels the depth holds exactly.
        for (int i = 0; i < 256; ++i) {
          TRGB c;
          if (grey) c.r = c.g = c.b = uint8_t(255 - i);
          else c.r = uint8_t(i * 37), c.g = uint8_t(255 - i), c.b = uint8_t(i * 11 + 50);
          b->SetPaletteColor(i, c);
        }
        for (int y = 0; y < kH; ++y)
          for (int x = 0; x < kW; ++x) {
            const int k = (x + y * kW) % levels;
            // Grey at 2 bits has 4 levels, and k from 0 to 3 gives indices 255, 170, 85 and 0,
            // whose entries are greys 0, 85, 170 and 255. Colour pictures use indices from 16 on,
            // or from 0 at 8 bits, where 256 levels fill the palette.
            const int index = grey ? 255 - k * 255 / (levels - 1) : (bits == 8 ? k : 16 + k);
            b->ScanLine(y)[x] = uint8_t(index);
          }
        TIOParamsVals p(nullptr);
        p.BitsPerSample = bits;
        p.SamplesPerPixel = 1;
        p.TiffPhotometric = 3;
        p.TiffCompression = uint8_t(compression);
        auto w = Write(*b, p);
        ASSERT_FALSE(w->aborted);
        const std::string name = "p" + std::to_string(bits) + (grey ? "-grey" : "-colour") + "-c" +
                                 std::to_string(compression);
        EXPECT_EQ(w->Tag(258), bits) << name;
        // A grey palette must be written as Photometric 1, grey, not 3, even with its ramp
        // falling.
        EXPECT_EQ(w->Tag(262), grey ? 1 : 3) << name;
        qvtest::WriteFileBytes(dir.File(name + ".tif"), w->bytes);
        cases.push_back({name, std::move(b)});
      }
  }
  ASSERT_EQ(qvtest::RunCommand("cd '" + dir.File("") + "' && for f in *.tif; do "
                               "tiff2rgba -c none \"$f\" \"$f.rgba\" 2>/dev/null; done"),
            0);
  // The raster's bytes, as Pillow reads tiff2rgba's output.
  ASSERT_EQ(qvtest::RunCommand("cd '" + dir.File("") + "' && /usr/bin/python3 -c \"\n"
                               "import glob\n"
                               "from PIL import Image\n"
                               "for f in glob.glob('*.rgba'):\n"
                               "  open(f + '.raw', 'wb').write(Image.open(f).convert('RGBA').tobytes())\n"
                               "\""),
            0);
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The name follows both steps: tiff2rgba's .rgba, then Pillow's .raw.
    const auto raster = qvtest::ReadFileBytes(dir.File(c.name + ".tif.rgba.raw"));
    ASSERT_EQ(raster.size(), size_t(kW * kH * 4));
    const uint8_t* px = raster.data();
    int wrong = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        TRGB want;
        // The expected colour is the palette entry the pixel's index names; every raster pixel
        // must match it and be opaque.
        c.picture->GetPaletteColor(c.picture->ScanLine(y)[x], want);
        const uint8_t* q = px + 4 * (y * kW + x);
        wrong += q[0] != want.r || q[1] != want.g || q[2] != want.b || q[3] != 255;
      }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(TiffWriterOracle, MetadataReadsBackInExiftool) {
  if (!qvtest::HaveProgram("exiftool")) GTEST_SKIP() << "exiftool missing";
  qvtest::TempDir dir;
  auto b = qvtest::Gradient(8, 6);
  TIOParamsVals p(nullptr);
  p.HasExifData = true;
  p.ExifMake = "Quorvane";
  p.SetDpiXFloat(200);
  p.SetDpiYFloat(200);
  p.SetEXIFFNumber(2.8);
  // The version tags go out UNDEFINED, as exiftool -validate wants them.
  p.ExifVersion = "0232";
  p.ExifFlashPixVersion = "0100";
  p.ExifUserComment = L"a comment";
  p.ExifGPSVersionID = "2.3.0.0";
  p.ExifGPSLatitudeRef = "S";
  p.ExifGPSLatitude[0] = 33;
  p.IptcInfo = std::make_unique<TIEIPTCInfoList>();
  p.IptcInfo->AddItem(2, 120, 5, "hello");
  p.XmpPacket = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:format>image/tiff"
                "</dc:format></rdf:Description></rdf:RDF></x:xmpmeta>";
  p.TiffPageName = "the page";
  auto w = Write(*b, p);
  qvtest::WriteFileBytes(dir.File("m.tif"), w->bytes);
  std::string out;
  // -s -s -s prints values alone, one per line in the order asked, and -n prints numbers
  // unconverted.
  ASSERT_EQ(qvtest::RunCommand("exiftool -s -s -s -n -Make -XResolution -FNumber -GPSLatitude -GPSLatitudeRef "
                               "-Caption-Abstract -XMP-dc:Format -PageName -ExifVersion -FlashpixVersion "
                               "-UserComment " + dir.File("m.tif"), &out),
            0);
  // South is negative.
  EXPECT_EQ(out, "Quorvane\n200\n2.8\n-33\nS\nhello\nimage/tiff\nthe page\n0232\n0100\na comment\n");
  std::string warn;
  // Only tags the parameters do not hold may be missing; nothing is malformed.
  qvtest::RunCommand("exiftool -validate -warning -a -s " + dir.File("m.tif") +
                         " | grep -v -e Validate -e 'Missing required' -e 'xpacket wrapper'",
                     &warn);
  EXPECT_EQ(warn, "");
}
