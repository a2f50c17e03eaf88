// The PCX and DCX filter on hand-made files: every plane layout, runs across
// lines, resolutions, the writer's forms and line coder, DCX page tables, and
// hostile headers and data.
#include <gtest/gtest.h>

#include <string>

#include "imaging/core/ie_view_link.h"
#include "imaging/formats/format_filters.h"
#include "imaging/special/special_formats.h"
#include "imaging/formats/pcx_filter.h"
#include "imaging/io/image_lib_io.h"
#include "tests/imaging/formats/filter_test_streams.h"
#include "tests/imaging/formats/format_test_util.h"
#include "tests/imaging/io/io_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qvtest::Le16;
using qvtest::Le32;
using qvtest::Progress;

// Lays out the 128-byte header the reader expects: byte 0 is always 10, then version, encoding and
// bits; the six 16-bit little-endian window and resolution values fill offsets 4 to 15, and the
// 48-byte header palette fills 16 to 63. Zeros pad the header to 128 bytes, and data follows it as
// given, whether stored or run-coded.
struct Pcx {
  int version = 5, encoding = 1, bits = 8, planes = 1;
  int xmin = 0, ymin = 0, xmax = 0, ymax = 0, hdpi = 72, vdpi = 72, bytesPerLine = 0;
  Bytes palette16 = Bytes(48, 0);
  Bytes data;
  Bytes Build() const {
    Bytes b = {10, uint8_t(version), uint8_t(encoding), uint8_t(bits)};
    // The window is inclusive, so the width is xmax - xmin + 1; for example xmax = 8 gives 9
    // pixels.
    for (int v : {xmin, ymin, xmax, ymax, hdpi, vdpi}) Le16(b, uint32_t(v));
    b.insert(b.end(), palette16.begin(), palette16.end());
    b.push_back(0);
    // Offset 64 stays 0, the plane count goes at 65 and bytes per line at 66, which is where the
    // writer checks below look for them.
    b.push_back(uint8_t(planes));
    Le16(b, uint32_t(bytesPerLine));
    // Offset 68 gets the value 1; resize then pads with zeros up to offset 128.
    Le16(b, 1);
    b.resize(128, 0);
    b.insert(b.end(), data.begin(), data.end());
    return b;
  }
};

// Holds everything one read produces, so that a test can check the bitmap, the parameters and the
// abort state together.
struct Read {
  TIEBitmap bitmap;
  TIOParamsVals params{nullptr};
  Progress progress;
};

std::unique_ptr<Read> ReadBytes(const Bytes& bytes, bool paramsOnly = false) {
  auto r = std::make_unique<Read>();
  TCustomMemoryStream s(bytes.data(), int64_t(bytes.size()));
  // The reader is given the stream's full length as its last argument, and the refusal cases below
  // depend on that length.
  ReadPCXStream(s, r->bitmap, r->params, paramsOnly, r->progress.rec, int64_t(bytes.size()));
  return r;
}

// What the writer makes of b; empty after a refusal.
Bytes WriteBytes(TIEBitmap& b, TIOParamsVals& params) {
  TMemoryStream out;
  Progress progress;
  WritePCXStream(out, b, params, progress.rec);
  // A refused write can still leave bytes in the stream, so the abort flag decides the result, not
  // the stream.
  return progress.Aborted() ? Bytes{} : qvtest::StreamBytes(out);
}

using qvtest::Pixels;

// Entry i is (16i, i, 255 - i), so index 1 gives "1001fe" and index 15 gives "f00ff0" in the pixel
// strings below.
Bytes Palette16() {
  Bytes p;
  for (int i = 0; i < 16; ++i) p.insert(p.end(), {uint8_t(i * 16), uint8_t(i), uint8_t(255 - i)});
  return p;
}

TEST(PcxFilter, OneBitNineWideIsABilevelBitmapOfTwoBytesALine) {
  Pcx p;
  // Nine 1-bit pixels need two bytes, and ymax = 1 gives two rows; encoding 0 stores the four data
  // bytes as they are.
  p.bits = 1, p.xmax = 8, p.ymax = 1, p.bytesPerLine = 2, p.encoding = 0;
  p.data = {0xAA, 0x80, 0x00, 0x80};
  auto r = ReadBytes(p.Build());
  ASSERT_FALSE(r->progress.Aborted());
  ASSERT_EQ(r->bitmap.PixelFormat(), ie1g);
  ASSERT_EQ(r->bitmap.Width(), 9);
  EXPECT_EQ(r->bitmap.ScanLine(0)[0], 0xAA);
  EXPECT_EQ(r->bitmap.ScanLine(0)[1] & 0x80, 0x80);  // the ninth pixel
  EXPECT_EQ(r->bitmap.ScanLine(1)[0], 0x00);
  EXPECT_EQ(r->params.BitsPerSample, 1);
  EXPECT_EQ(r->params.PaletteCount, 2);
}

TEST(PcxFilter, ARunCrossingTheLineEndCarriesIntoTheNextLine) {
  // 8-bit, 4 bytes a line: 0x01 then a run of five 0x00 (3 for this line, 2
  // for the next), then 0x02 0x03.
  Pcx p;
  p.xmax = 3, p.ymax = 1, p.bytesPerLine = 4;
  p.data = {0x01, 0xC5, 0x00, 0x02, 0x03};
  // An 8-bit palette at the file's end is 769 bytes: the marker 12, then 256 RGB triples.
  Bytes end(769, 0);
  end[0] = 12;
  for (int i = 0; i < 4; ++i) end[size_t(1 + 3 * i)] = uint8_t(i * 50);  // reds 0, 50, 100, 150
  p.data.insert(p.data.end(), end.begin(), end.end());
  auto r = ReadBytes(p.Build());
  ASSERT_FALSE(r->progress.Aborted());
  // Row 0 is 01 00 00 00, so index 1 gives red 50 (0x32). Row 1 gets the two zeros left over from
  // the run, then 02 and 03, which give red 100 and 150.
  EXPECT_EQ(Pixels(r->bitmap), "320000 000000 000000 000000|000000 000000 640000 960000|");
  EXPECT_EQ(r->params.PaletteCount, 256);
  EXPECT_EQ(r->params.Palette[2], MakeRGB(100, 0, 0));
}

TEST(PcxFilter, FourPlanesOfOneBitReadThroughTheHeaderPalette) {
  Pcx p;
  // Each line holds plane 0's two bytes, then those of planes 1, 2 and 3; a pixel's index takes
  // bit k from plane k.
  p.bits = 1, p.planes = 4, p.xmax = 2, p.ymax = 0, p.bytesPerLine = 2, p.encoding = 0;
  p.palette16 = Palette16();
  // Pixel 0: index 1 (plane 0), pixel 1: index 6 (planes 1, 2), pixel 2: index 15.
  p.data = {0xA0, 0, 0x60, 0, 0x60, 0, 0x20, 0};
  auto r = ReadBytes(p.Build());
  ASSERT_FALSE(r->progress.Aborted());
  EXPECT_EQ(r->bitmap.PixelFormat(), ie24RGB);
  EXPECT_EQ(Pixels(r->bitmap), "1001fe 6006f9 f00ff0|");
  EXPECT_EQ(r->params.BitsPerSample, 4);
  EXPECT_EQ(r->params.SamplesPerPixel, 1);
  EXPECT_EQ(r->params.PaletteCount, 16);
}

TEST(PcxFilter, FourBitOddWidthAndThreePlaneRowsRead) {
  Pcx four;
  four.bits = 4, four.xmax = 2, four.bytesPerLine = 2, four.encoding = 0;
  four.palette16 = Palette16();
  // The high nibble comes first: 0x12 0x3F gives the indices 1, 2 and 3. The F is past the width
  // of 3 and is never read.
  four.data = {0x12, 0x3F};
  auto r4 = ReadBytes(four.Build());
  ASSERT_FALSE(r4->progress.Aborted());
  EXPECT_EQ(Pixels(r4->bitmap), "1001fe 2002fd 3003fc|");

  Pcx rgb;
  rgb.planes = 3, rgb.xmax = 1, rgb.bytesPerLine = 2;
  // The three planes are red (10 20), green (30 40) and blue (50 60), so pixel 0 becomes 10 30 50.
  rgb.data = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
  auto r24 = ReadBytes(rgb.Build());
  ASSERT_FALSE(r24->progress.Aborted());
  EXPECT_EQ(Pixels(r24->bitmap), "103050 204060|");
  EXPECT_EQ(r24->params.PaletteCount, 0);
}

TEST(PcxFilter, AZeroResolutionOnEitherAxisGivesTheDefaultOnBoth) {
  Pcx p;
  p.planes = 3, p.xmax = 0, p.bytesPerLine = 2, p.hdpi = 72, p.vdpi = 0;
  p.data = {1, 0, 2, 0, 3, 0};
  auto r = ReadBytes(p.Build());
  EXPECT_EQ(r->params.DpiX, gDefaultDPIX);
  EXPECT_EQ(r->params.DpiY, gDefaultDPIY);
  p.vdpi = 150;
  auto r2 = ReadBytes(p.Build());
  EXPECT_EQ(r2->params.DpiX, 72);
  EXPECT_EQ(r2->params.DpiY, 150);
  // The writer keeps a resolution of 0 as 0; reading gives it the default again.
  auto picture = qvtest::Gradient(3, 2);
  TIOParamsVals params(nullptr);
  params.DpiX = 0, params.DpiY = 300;
  const Bytes written = WriteBytes(*picture, params);
  ASSERT_GT(written.size(), 128u);
  // Offsets 12 and 14 hold hdpi and vdpi in the written header, which matches where Build puts
  // them.
  EXPECT_EQ(ReadLE16(&written[12]), 0);
  EXPECT_EQ(ReadLE16(&written[14]), 300);
  auto back = ReadBytes(written);
  EXPECT_EQ(back->params.DpiX, gDefaultDPIX);
  EXPECT_EQ(back->params.DpiY, gDefaultDPIY);
}

TEST(PcxFilter, AnEightBitFileWithoutItsEndPaletteReadsGrey) {
  Pcx p;
  p.xmax = 1, p.bytesPerLine = 2, p.encoding = 0;
  // There is no 769-byte tail here, so each 8-bit value is read as a grey level, taken as red,
  // green and blue alike.
  p.data = {0x40, 0x80};
  auto r = ReadBytes(p.Build());
  ASSERT_FALSE(r->progress.Aborted());
  EXPECT_EQ(Pixels(r->bitmap), "404040 808080|");
}

TEST(PcxFilter, LineCoderRunsLiteralsAndPadding) {
  const uint8_t src[] = {0xC8, 0xC8, 0x10, 0xC1, 0x10};
  uint8_t out[16];
  // C8 C8 becomes the run C2 C8, and a lone C1 is sent as the run C1 C1 because its top two bits
  // would otherwise mark a run count. The five bytes are followed by the single 0x00 padding byte.
  const int n = EncodePCXLine(out, src, 5, 1, 0);
  EXPECT_EQ(Bytes(out, out + n), (Bytes{0xC2, 0xC8, 0x10, 0xC1, 0xC1, 0x10, 0x00}));
  // A run stops at 63; stride and offset pick one byte of each pixel.
  Bytes same(70 * 3, 0);
  for (size_t i = 1; i < same.size(); i += 3) same[i] = 7;
  // A count of 0 writes nothing, not even padding.
  const int m = EncodePCXLine(out, same.data() + 0, 0, 3, 1);
  EXPECT_EQ(m, 0);
  uint8_t big[200];
  // With stride 3 and offset 1, only the 7s are read. The 70 equal bytes split into a full run of
  // 63 (0xC0 | 63 = 0xFF) and a run of 7 (0xC7).
  const int k = EncodePCXLine(big, same.data(), 70, 3, 1);
  EXPECT_EQ(Bytes(big, big + k), (Bytes{0xFF, 7, 0xC7, 7}));
}

// The first three fields are what the writer is asked for; the last three are what the header must
// then show, plus whether the 769-byte palette is appended.
struct WriteCase {
  int bitsPerSample, samples;
  bool compressed;
  int bits, planes;
  bool endPalette;
};

TEST(PcxFilter, WriterFormsByParametersReadBack) {
  const WriteCase cases[] = {{8, 1, true, 8, 1, true},   {8, 1, false, 8, 1, true},  {8, 3, true, 8, 3, false},
                             {8, 3, false, 8, 3, false}, {4, 1, true, 4, 1, false},  {1, 1, true, 1, 1, false},
                             {1, 1, false, 1, 1, false}, {8, 4, true, 8, 3, false}};
  auto picture = qvtest::Gradient(13, 5);
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.bitsPerSample) + "x" + std::to_string(c.samples) + (c.compressed ? " rle" : ""));
    TIOParamsVals params(nullptr);
    params.BitsPerSample = c.bitsPerSample, params.SamplesPerPixel = c.samples, params.PcxCompression = c.compressed;
    params.DpiX = 120, params.DpiY = 60;
    TMemoryStream out;
    Progress progress;
    WritePCXStream(out, *picture, params, progress.rec);
    ASSERT_FALSE(progress.Aborted());
    const Bytes b = qvtest::StreamBytes(out);
    ASSERT_GT(b.size(), 128u);
    EXPECT_EQ(b[2], c.compressed ? 1 : 0);
    EXPECT_EQ(b[3], c.bits);
    EXPECT_EQ(b[65], c.planes);
    // The bytes per line must be even in every form.
    EXPECT_EQ(ReadLE16(&b[66]) % 2, 0);
    EXPECT_EQ(ReadLE16(&b[12]), 120);
    if (c.endPalette) { EXPECT_EQ(b[b.size() - 769], 12); }
    auto r = ReadBytes(b);
    ASSERT_FALSE(r->progress.Aborted());
    ASSERT_EQ(r->bitmap.Width(), 13);
    ASSERT_EQ(r->bitmap.Height(), 5);
    // Only the 24-bit forms are compared pixel for pixel; for the palette forms of the gradient,
    // only the size is checked.
    if (c.bits * c.planes == 24) { EXPECT_EQ(Pixels(r->bitmap), Pixels(*picture)); }
  }
  // Eight colours fit in 16 and 256: those files keep every pixel.
  TIEBitmap few(11, 3, ie24RGB);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 11; ++x) few.SetPixelRGB(x, y, MakeRGB(uint8_t((x % 8) * 30), uint8_t((x % 2) * 80), 9));
  for (int bits : {4, 8}) {
    TIOParamsVals params(nullptr);
    params.BitsPerSample = bits, params.SamplesPerPixel = 1;
    TMemoryStream out;
    Progress progress;
    WritePCXStream(out, few, params, progress.rec);
    auto r = ReadBytes(qvtest::StreamBytes(out));
    ASSERT_FALSE(r->progress.Aborted());
    EXPECT_EQ(Pixels(r->bitmap), Pixels(few)) << bits;
  }
  // Two colours keep their colours in the header palette, darker first.
  TIEBitmap two(10, 2, ie24RGB);
  // A fill of 0x0000C0 gives red 0xC0, then one pixel of blue 0x20 is set.
  two.Fill(0x0000C0);  // red 0xC0
  two.SetPixelRGB(3, 1, MakeRGB(0, 0, 0x20));
  TIOParamsVals params(nullptr);
  params.BitsPerSample = 1, params.SamplesPerPixel = 1;
  const Bytes b = WriteBytes(two, params);
  ASSERT_GT(b.size(), 128u);
  // Header palette entry 0 is (0, 0, 0x20) and entry 1 is (0xC0, 0, 0), so the darker colour is
  // written first.
  EXPECT_EQ(Bytes(b.begin() + 16, b.begin() + 22), (Bytes{0, 0, 0x20, 0xC0, 0, 0}));
}

TEST(PcxFilter, BitTotalsPcxHasNoFormForAbortAndWriteNothing) {
  auto picture = qvtest::Gradient(4, 4);
  // None of these bit totals (16x1, 2x1, 4x3 and 16x3) has a form the writer accepts. Each must
  // abort before a single byte is written.
  for (auto [bits, samples] : {std::pair{16, 1}, {2, 1}, {4, 3}, {16, 3}}) {
    TIOParamsVals params(nullptr);
    params.BitsPerSample = bits, params.SamplesPerPixel = samples;
    TMemoryStream out;
    Progress progress;
    WritePCXStream(out, *picture, params, progress.rec);
    EXPECT_TRUE(progress.Aborted()) << bits << "x" << samples;
    EXPECT_EQ(out.Size(), 0) << bits << "x" << samples;
  }
  // A full disk is an error, not a short file passed off as written.
  TIOParamsVals params(nullptr);
  // Writing into this stream must end in an abort.
  qvtest::TFullDiskStream full(150);
  Progress progress;
  WritePCXStream(full, *picture, params, progress.rec);
  EXPECT_TRUE(progress.Aborted());
}

TEST(PcxFilter, HostileFilesFailCleanly) {
  auto base = [] {
    Pcx p;
    // A base with 4x4 pixels, 3 planes and 4 bytes a line needs 12 bytes a row and 48 in all, with
    // no data given.
    p.planes = 3, p.xmax = 3, p.ymax = 3, p.bytesPerLine = 4;
    return p;
  };
  struct Case {
    const char* name;
    Bytes bytes;
    // Compared with strcmp, so the text must match exactly.
    const char* reason;  // the rule that fired, as the progress record names it
  } cases[] = {
      {"empty", {}, "the header is cut short"},
      {"truncated header", [&] {
         Bytes b = base().Build();
         b.resize(60);
         return b;
       }(), "the header is cut short"},
      {"manufacturer", [&] {
         Bytes b = base().Build();
         b[0] = 11;
         return b;
       }(), "the manufacturer byte is not 10"},
      {"bits above 8", [&] {
         Pcx p = base();
         p.bits = 16;
         return p.Build();
       }(), "more than 8 bits a plane"},
      {"encoding 2", [&] {
         Pcx p = base();
         p.encoding = 2;
         return p.Build();
       }(), "an encoding other than 0 or 1"},
      {"xmax below xmin", [&] {
         Pcx p = base();
         p.xmin = 5, p.xmax = 4;
         return p.Build();
       }(), "the window is upside down"},
      {"ymax below ymin", [&] {
         Pcx p = base();
         p.ymin = 9, p.ymax = 1;
         return p.Build();
       }(), "the window is upside down"},
      {"line shorter than its pixels", [&] {
         Pcx p = base();
         // xmax = 99 makes rows 100 pixels wide, far more than 4 bytes a line hold. The 2000 data
         // bytes rule out a short stream as the cause.
         p.xmax = 99, p.bytesPerLine = 4, p.data = Bytes(2000, 1);
         return p.Build();
       }(), "rows wider than their bytes per line"},
      {"zero planes", [&] {
         Pcx p = base();
         p.planes = 0;
         return p.Build();
       }(), "no planes or no bits"},
      {"two planes", [&] {
         Pcx p = base();
         // Two planes of 8 bits pass the earlier header checks and are then refused for their
         // layout.
         p.planes = 2, p.data = Bytes(100, 1);
         return p.Build();
       }(), "a plane layout that is not read"},
      {"huge size, little data", [&] {
         Pcx p = base();
         // The header asks for about 65534 by 65536 pixels while only 100 data bytes follow. The
         // reader must refuse because the data is too short, not run out of memory trying.
         p.xmax = 65533, p.ymax = 65535, p.bytesPerLine = 65534, p.data = Bytes(100, 0xFF);
         return p.Build();
       }(), "the data cannot fill the rows"},
      {"stored data short", [&] {
         Pcx p = base();
         // Stored rows of this base need 48 bytes, but only 20 follow the header.
         p.encoding = 0, p.data = Bytes(20, 1);
         return p.Build();
       }(), "the data cannot fill the rows"},
  };
  for (const Case& c : cases) {
    auto r = ReadBytes(c.bytes);
    EXPECT_TRUE(r->progress.Aborted()) << c.name;
    EXPECT_STREQ(r->progress.rec.Refusal, c.reason) << c.name;
  }
  // The parameters of a header whose lines are too short are not taken either.
  Pcx p = base();
  p.xmax = 99;
  // Even a parameters-only read must refuse this header and leave Width at 0.
  auto r = ReadBytes(p.Build(), true);
  EXPECT_TRUE(r->progress.Aborted());
  EXPECT_EQ(r->params.Width, 0);
}

TEST(PcxFilter, AShortStreamKeepsTheRowsReadAndClearsTheRest) {
  Pcx p;
  // Two pixels by three planes make 6 bytes a row, and ymax = 3 gives four rows.
  p.planes = 3, p.xmax = 1, p.ymax = 3, p.bytesPerLine = 2;
  // Two whole rows of runs, then a run without its value byte.
  p.data = {0xC6, 0x11, 0xC6, 0x22, 0xC6};
  auto r = ReadBytes(p.Build());
  EXPECT_TRUE(r->progress.Aborted());
  EXPECT_STREQ(r->progress.rec.Refusal, "the rows are cut short");
  // The bitmap keeps its full height even though the read aborted.
  ASSERT_EQ(r->bitmap.Height(), 4);
  EXPECT_EQ(Pixels(r->bitmap), "111111 111111|222222 222222|000000 000000|000000 000000|");
}

// ---- DCX ----

Bytes Page(uint8_t value) {
  Pcx p;
  // A stored 2x1 RGB page whose every byte is value, so the first pixel's red identifies the page.
  p.planes = 3, p.xmax = 1, p.ymax = 0, p.bytesPerLine = 2, p.encoding = 0;
  p.data = Bytes(6, value);
  return p.Build();
}

Bytes Dcx(const std::vector<Bytes>& pages) {
  Bytes b;
  Le32(b, kDCXMagic);
  // The first page starts after the 4-byte magic, one 4-byte offset for each page and the 4-byte
  // zero that ends the table; for three pages that is 20.
  uint32_t at = uint32_t(4 * (pages.size() + 2));
  for (const Bytes& p : pages) {
    Le32(b, at);
    at += uint32_t(p.size());
  }
  Le32(b, 0);
  for (const Bytes& p : pages) b.insert(b.end(), p.begin(), p.end());
  return b;
}

// The red of the page's first pixel, 0xEE when the DCX was refused (and why in refusal).
uint8_t PageValue(const Bytes& dcx, int index, int* count = nullptr, const char** refusal = nullptr) {
  TCustomMemoryStream s(dcx.data(), int64_t(dcx.size()));
  TIEBitmap b;
  TIOParamsVals params(nullptr);
  params.DcxImageIndex = index;
  Progress progress;
  ReadDCXStream(s, b, params, false, progress.rec);
  if (count) *count = params.ImageCount;
  if (refusal) *refusal = progress.rec.Refusal;
  // 0xEE is a marker for a refusal, and it relies on no test page using that red.
  return progress.Aborted() ? 0xEE : b.GetPixelAsRGB(0, 0).r;
}

TEST(PcxFilter, DcxPagesAreChosenByIndexAndClamped) {
  const Bytes dcx = Dcx({Page(1), Page(2), Page(3)});
  int count = 0;
  EXPECT_EQ(PageValue(dcx, 0, &count), 1);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(PageValue(dcx, 2), 3);
  // Indices past the last page read the last page, and negative ones read the first.
  EXPECT_EQ(PageValue(dcx, 7), 3);
  EXPECT_EQ(PageValue(dcx, -2), 1);
}

TEST(PcxFilter, DcxWritingInsertsPagesAndAppendsPastTheEnd) {
  auto write = [](TMemoryStream& s, uint8_t value, int index) {
    TIEBitmap page(2, 1, ie24RGB);
    // This fills red with value, as shown by PageValue reading the value back as red.
    page.Fill(double(value));  // red = value
    TIOParamsVals params(nullptr);
    params.DcxImageIndex = index;
    Progress progress;
    WriteDCXStream(s, page, params, progress.rec);
    return !progress.Aborted();
  };
  // Into an empty stream: one offset (8 + 4) and the ending 0.
  TMemoryStream empty;
  ASSERT_TRUE(write(empty, 9, 0));
  const Bytes one = qvtest::StreamBytes(empty);
  EXPECT_EQ(ReadLE32(&one[0]), kDCXMagic);
  // In an empty stream the page starts at 12: the magic, one offset and the terminating zero.
  EXPECT_EQ(ReadLE32(&one[4]), 12u);
  EXPECT_EQ(ReadLE32(&one[8]), 0u);

  const Bytes three = Dcx({Page(1), Page(2), Page(3)});
  TMemoryStream s;
  s.WriteBuffer(three.data(), int64_t(three.size()));
  s.SetPosition(0);
  // Index 1 puts the new page before the old second page, and the later pages move back one place.
  ASSERT_TRUE(write(s, 9, 1));
  Bytes four = qvtest::StreamBytes(s);
  int count = 0;
  EXPECT_EQ(PageValue(four, 0, &count), 1);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(PageValue(four, 1), 9);
  EXPECT_EQ(PageValue(four, 2), 2);
  EXPECT_EQ(PageValue(four, 3), 3);
  // An index past the pages appends the page instead of leaving it out.
  s.SetPosition(0);
  // Index 40 is past the four pages, so the page is added as the fifth.
  ASSERT_TRUE(write(s, 5, 40));
  const Bytes five = qvtest::StreamBytes(s);
  EXPECT_EQ(PageValue(five, 4, &count), 5);
  EXPECT_EQ(count, 5);

  // A stream holding something else is left as it was.
  TMemoryStream other;
  other.WriteBuffer("not a dcx", 9);
  other.SetPosition(0);
  // A stream without the magic is refused, and its 9 bytes stay as they were.
  EXPECT_FALSE(write(other, 1, 0));
  EXPECT_EQ(other.Size(), 9);
}

TEST(PcxFilter, DcxProbeAndHostileTables) {
  const Bytes good = Dcx({Page(1), Page(2)});
  TCustomMemoryStream s(good.data(), int64_t(good.size()));
  EXPECT_TRUE(IsDCXStream(s));
  // Probing must leave the stream where it started, so that a reader can follow.
  EXPECT_EQ(s.Position(), 0);
  Bytes past = good;
  // Offset 8 is the second table entry. Setting it to the stream's length puts that page past the
  // last byte.
  WriteLE32(&past[8], uint32_t(good.size()));  // the second page at the stream's end
  TCustomMemoryStream s2(past.data(), int64_t(past.size()));
  EXPECT_FALSE(IsDCXStream(s2));
  const char* refusal = nullptr;
  EXPECT_EQ(PageValue(past, 0, nullptr, &refusal), 0xEE);
  EXPECT_STREQ(refusal, "a DCX page lies past the end");
  Bytes none;
  Le32(none, kDCXMagic);
  Le32(none, 0);
  EXPECT_EQ(PageValue(none, 0, nullptr, &refusal), 0xEE);
  EXPECT_STREQ(refusal, "a DCX without pages");
  Bytes endless;
  Le32(endless, kDCXMagic);
  // There are 3000 offsets and no terminating zero. The read only has to return, and the table is
  // capped at kDCXMaxPages.
  for (int i = 0; i < 3000; ++i) Le32(endless, 8);
  int count = 0;
  PageValue(endless, 0, &count);
  TCustomMemoryStream s3(endless.data(), int64_t(endless.size()));
  // The page table starts right after the 4-byte magic.
  s3.SetPosition(4);
  EXPECT_EQ(ReadDCXPageTable(s3).size(), size_t(kDCXMaxPages));
  // Three bytes are too few for the 4-byte magic.
  Bytes truncated(good.begin(), good.begin() + 3);
  EXPECT_EQ(PageValue(truncated, 0, nullptr, &refusal), 0xEE);
  EXPECT_STREQ(refusal, "the DCX magic is missing");
}

}  // namespace

// Goes through the registered filters instead of the stream functions: each type is saved,
// detected on load and read back.
TEST(PcxFilter, TheComponentDetectsLoadsAndSavesPcxAndDcx) {
  qvtest::EnsureImageIO();
  qvtest::FilterSlotsScope slots;
  RegisterFormatFilters();
  RegisterSpecialFormats();
  auto picture = qvtest::Gradient(12, 9);
  for (TImageFileType type : {ioPCX, ioDCX}) {
    TIEBitmap source;
    source.Assign(picture.get());
    auto io = TImageLibIO::CreateForBitmap(&source);
    // 8 bits with 3 samples picks the 24-bit form, so the sampled pixel must come back unchanged.
    io->Params().BitsPerSample = 8, io->Params().SamplesPerPixel = 3;
    TMemoryStream stream;
    io->SaveStream(stream, type);
    ASSERT_FALSE(io->Aborting()) << type;
    stream.SetPosition(0);
    TIEBitmap loaded;
    auto in = TImageLibIO::CreateForBitmap(&loaded);
    in->LoadStream(stream);
    ASSERT_FALSE(in->Aborting()) << type;
    // The loader must find the type from the bytes alone, since LoadStream is given no type.
    EXPECT_EQ(in->Params().FileType, type);
    ASSERT_EQ(loaded.Width(), 12) << type;
    EXPECT_EQ(loaded.GetPixelAsRGB(7, 5), picture->GetPixelRGB(7, 5)) << type;
  }
}
