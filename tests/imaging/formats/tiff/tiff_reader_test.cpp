// The TIFF reader on files built byte by byte: the directory chain and its
// damage, tag defaults and corrections, the sample layouts of strip decoding
// and hostile tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "imaging/core/ie_mask.h"
#include "imaging/core/ie_view_link.h"
#include "imaging/formats/tiff/tiff_ccitt.h"
#include "imaging/formats/tiff/tiff_lzw.h"
#include "imaging/io/data_bound.h"
#include "imaging/io/zlib_streams.h"
#include "imaging/formats/tiff/tiff_reader.h"
#include "imaging/formats/tiff/tiff_strips.h"
#include "imaging/formats/tiff/tiff_writer.h"
#include "imaging/io/tiff_ifd.h"
#include "tests/imaging/formats/format_test_util.h"
#include "tests/imaging/formats/tiff/tiff_test_files.h"
#include "tests/support/test_support.h"
#include "fuzz_seeds.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qvtest::SimplePage;
using qvtest::TiffEntry;

struct TRead {
  TIEBitmap bitmap;
  TIOParamsVals params{nullptr};
  TIEMaskOut mask;
  qvtest::Progress progress;
  int pages = 0;
  bool Failed() const { return progress.Aborted(); }
  std::string Why() const { return progress.rec.Refusal ? progress.rec.Refusal : ""; }
};

std::unique_ptr<TRead> Read(const Bytes& file, int index = 0, bool native = false, bool paramsOnly = false,
                            bool noAlpha = false) {
  auto r = std::make_unique<TRead>();
  r->params.TiffImageIndex = index;
  r->params.NativePixelFormat = native;
  r->params.TiffLZWDecoder = TIFFLZWDecompress;
  TCustomMemoryStream s(file.data(), int64_t(file.size()));
  ReadTIFFStream(&r->bitmap, s, r->pages, r->params, r->progress.rec, paramsOnly, r->mask, false, noAlpha, false,
                 false, nullptr);
  return r;
}

Bytes Grey8(int w, int h, std::vector<TiffEntry> more = {}) {
  Bytes strip(size_t(w * h));
  for (size_t i = 0; i < strip.size(); ++i) strip[i] = uint8_t(i * 7);
  return qvtest::BuildTiff({SimplePage(uint32_t(w), uint32_t(h), 8, 1, 1, 1, strip, more)});
}

int Grey(TIEBitmap& b, int x, int y) { return b.GetPixelAsRGB(x, y).r; }

void SetNext(Bytes& f, size_t page, uint32_t to) {
  // The next-directory field of page (0 or 1) of a file of Grey8 pages.
  TCustomMemoryStream s(f.data(), int64_t(f.size()));
  uint32_t offset = 8;
  for (size_t p = 0;; ++p) {
    const uint16_t n = uint16_t(f[offset] | f[offset + 1] << 8);
    const size_t link = offset + 2 + 12 * size_t(n);
    if (p == page) {
      qvtest::PutLE(f, link, to, 4);
      return;
    }
    offset = uint32_t(f[link] | f[link + 1] << 8 | f[link + 2] << 16 | uint32_t(f[link + 3]) << 24);
  }
}

// A one-page grey file followed by a copy of its directory that the file's
// end cuts before its link to a next one: a second page on the same strip.
Bytes WithACutLastDirectory() {
  Bytes f = Grey8(4, 2);
  const size_t count = size_t(f[8] | f[9] << 8);
  const Bytes table(f.begin() + 8, f.begin() + 10 + ptrdiff_t(12 * count));
  if (f.size() & 1) f.push_back(0);
  SetNext(f, 0, uint32_t(f.size()));
  f.insert(f.end(), table.begin(), table.end());
  return f;
}

}  // namespace

// The cut directory is a page whichever page is asked for.
TEST(TiffReader, ACutLastDirectoryIsCountedWhicheverPageIsAsked) {
  const Bytes f = WithACutLastDirectory();
  for (int page : {0, 1}) {
    auto r = Read(f, page);
    ASSERT_FALSE(r->Failed()) << page << ": " << r->Why();
    EXPECT_EQ(r->pages, 2) << page;
    EXPECT_EQ(Grey(r->bitmap, 3, 1), (7 * 7) % 256) << page;
  }
}

TEST(TiffReaderOracle, ACutLastDirectoryCountsAsTiffinfoCountsIt) {
  if (!qvtest::HaveProgram("tiffinfo")) GTEST_SKIP() << "libtiff-tools missing";
  qvtest::TempDir dir;
  const std::string name = dir.File("cut.tif");
  qvtest::WriteFileBytes(name, WithACutLastDirectory());
  std::string out;
  qvtest::RunCommand("tiffinfo '" + name + "' 2>/dev/null", &out);
  int directories = 0;
  for (size_t at = out.find("TIFF Directory at offset"); at != std::string::npos;
       at = out.find("TIFF Directory at offset", at + 1))
    ++directories;
  EXPECT_EQ(Read(WithACutLastDirectory())->pages, directories);
  EXPECT_EQ(directories, 2);
}

TEST(TiffReader, DirectoryChainCountsEachDirectoryOnceAndStopsAtDamage) {
  const Bytes page = Grey8(4, 2);
  Bytes three = qvtest::BuildTiff({SimplePage(4, 2, 8, 1, 1, 1, Bytes(8, 1)), SimplePage(4, 2, 8, 1, 1, 1, Bytes(8, 2)),
                                   SimplePage(4, 2, 8, 1, 1, 1, Bytes(8, 3))});
  EXPECT_EQ(Read(three)->pages, 3);
  EXPECT_EQ(Grey(Read(three, 2)->bitmap, 0, 0), 3);
  // The page count is reported when the asked page does not exist.
  auto past = Read(three, 3);
  EXPECT_TRUE(past->Failed());
  EXPECT_EQ(past->pages, 3);
  Bytes self = page;
  SetNext(self, 0, 8);
  EXPECT_EQ(Read(self)->pages, 1);
  // A -> B -> A ends after two pages.
  Bytes cycle = three;
  SetNext(cycle, 1, 8);
  EXPECT_EQ(Read(cycle)->pages, 2);
  Bytes intoHeader = three, outside = three;
  SetNext(intoHeader, 0, 4);
  SetNext(outside, 0, 0x7FFFFFF0);
  EXPECT_EQ(Read(intoHeader)->pages, 1);
  EXPECT_EQ(Read(outside)->pages, 1);
}

TEST(TiffReader, TagRulesAndCorrections) {
  // BitsPerSample (8, 8, 8) reads as 8; (8, 8, 16) fails.
  Bytes rgb(4 * 2 * 3, 100);
  EXPECT_FALSE(Read(qvtest::BuildTiff({SimplePage(4, 2, 8, 3, 2, 1, rgb)}))->Failed());
  qvtest::TiffPage mixed = SimplePage(4, 2, 8, 3, 2, 1, rgb);
  mixed.entries[2].values = {8, 8, 16};
  auto m = Read(qvtest::BuildTiff({mixed}));
  EXPECT_TRUE(m->Failed());
  EXPECT_EQ(m->Why(), "the samples differ in depth");
  // RowsPerStrip absent, 0 or 2^32 - 1: one strip of the whole image.
  for (uint32_t rows : {0u, 0xFFFFFFFFu, 100u}) {
    auto r = Read(Grey8(5, 3, {{278, 4, {rows}, {}}}));
    EXPECT_FALSE(r->Failed()) << rows;
    EXPECT_EQ(Grey(r->bitmap, 4, 2), (14 * 7) % 256) << rows;
  }
  // Resolution: 72 per centimetre is 182.88 dpi, 183 whole; 0/1 gives the default.
  auto cm = Read(Grey8(2, 2, {{282, 5, {72, 1}, {}}, {283, 5, {0, 1}, {}}, {296, 3, {3}, {}}}));
  EXPECT_EQ(cm->params.DpiX, 183);
  EXPECT_EQ(cm->params.DpiY, gDefaultDPIY);
  // A FillOrder of 3 reads as 1.
  EXPECT_EQ(Read(Grey8(2, 2, {{266, 3, {3}, {}}}))->params.TiffFillOrder, 1);
}

TEST(TiffReader, BilevelRgbReadsByItsCoding) {
  // One row of width 8: 0xF0. With no coding, RGB means 1 = white (BlackIsZero).
  auto plain = Read(qvtest::BuildTiff({SimplePage(8, 1, 1, 1, 2, 1, {0xF0})}));
  ASSERT_FALSE(plain->Failed());
  EXPECT_EQ(plain->bitmap.PixelFormat(), ie1g);
  EXPECT_EQ(Grey(plain->bitmap, 0, 0), 255);
  EXPECT_EQ(Grey(plain->bitmap, 7, 0), 0);
  // Modified Huffman of the row white 3, black 2, white 3 (1000 11 1000), RGB: WhiteIsZero.
  auto mh = Read(qvtest::BuildTiff({SimplePage(8, 1, 1, 1, 2, 2, {0x8E, 0x00})}));
  ASSERT_FALSE(mh->Failed()) << mh->Why();
  EXPECT_EQ(Grey(mh->bitmap, 0, 0), 255);
  EXPECT_EQ(Grey(mh->bitmap, 3, 0), 0);
  // The same code as BlackIsZero (Pillow writes that) comes out the other way round.
  auto mhBlack = Read(qvtest::BuildTiff({SimplePage(8, 1, 1, 1, 1, 2, {0x8E, 0x00})}));
  EXPECT_EQ(Grey(mhBlack->bitmap, 0, 0), 0);
  EXPECT_EQ(Grey(mhBlack->bitmap, 3, 0), 255);
}

TEST(TiffReader, SampleLayoutsDecodeToTheirValues) {
  struct Case {
    const char* name;
    qvtest::TiffPage page;
    std::vector<int> reds;  // red of each pixel of row 0
  };
  const Case cases[] = {
      {"4-bit BlackIsZero", SimplePage(4, 1, 4, 1, 1, 1, {0x0F, 0xF0}), {0, 255, 255, 0}},
      {"2-bit WhiteIsZero", SimplePage(4, 1, 2, 1, 0, 1, {0xC0}), {0, 255, 255, 255}},
      {"7-bit BlackIsZero", SimplePage(1, 1, 7, 1, 1, 1, {0xFE}), {254}},
      {"PackBits", SimplePage(6, 1, 8, 1, 1, 32773, {0xFE, 0xAA, 0x80, 0x02, 0x01, 0x02, 0x03}),
       {0xAA, 0xAA, 0xAA, 1, 2, 3}},
      {"16-bit grey", SimplePage(2, 1, 16, 1, 1, 1, {0xFF, 0x0F, 0x00, 0x80}), {15, 128}},
      {"16-bit Look@Molli", SimplePage(1, 1, 16, 1, 1, 1, {0xFF, 0x0F}, {{305, 2, {}, {'L', 'o', 'o', 'k', '@', 'M', 'o', 'l', 'l', 'i', ' ', 'v', '1', '.', '1', 0}}}),
       {255}},
      {"12-bit BlackIsZero", SimplePage(2, 1, 12, 1, 1, 1, {0xFF, 0xF0, 0x80}), {255, 8}},
      {"12-bit WhiteIsZero", SimplePage(2, 1, 12, 1, 0, 1, {0xFF, 0xF0, 0x80}), {0, 247}},
  };
  for (const Case& c : cases) {
    auto r = Read(qvtest::BuildTiff({c.page}));
    ASSERT_FALSE(r->Failed()) << c.name << ": " << r->Why();
    for (size_t x = 0; x < c.reds.size(); ++x) EXPECT_EQ(Grey(r->bitmap, int(x), 0), c.reds[x]) << c.name << " " << x;
  }
}

TEST(TiffReader, PredictorPremultipliedAlphaAndNoAlpha) {
  // Predictor 2 on LZW RGB: (10, 20, 30), (1, 2, 3) give (10, 20, 30), (11, 22, 33).
  TMemoryStream lzw;
  void* state = nullptr;
  const uint8_t row[6] = {10, 20, 30, 1, 2, 3};
  TIFFLZWCompress(row, 6, &lzw, state);
  TIFFLZWCompress(nullptr, 0, &lzw, state);
  auto p = Read(qvtest::BuildTiff({SimplePage(2, 1, 8, 3, 2, 5, qvtest::StreamBytes(lzw), {{317, 3, {2}, {}}})}));
  ASSERT_FALSE(p->Failed()) << p->Why();
  const TRGB second = p->bitmap.GetPixelAsRGB(1, 0);
  EXPECT_EQ(std::vector<int>({second.r, second.g, second.b}), std::vector<int>({11, 22, 33}));
  // Five samples (64, 32, 0, 128, 0), extra samples premultiplied and unspecified.
  auto five = Read(qvtest::BuildTiff({SimplePage(1, 1, 8, 5, 2, 1, {64, 32, 0, 128, 0}, {{338, 3, {1, 0}, {}}})}));
  ASSERT_FALSE(five->Failed()) << five->Why();
  const TRGB c = five->bitmap.GetPixelAsRGB(0, 0);
  EXPECT_EQ(std::vector<int>({c.r, c.g, c.b}), std::vector<int>({127, 63, 0}));
  ASSERT_TRUE(five->mask);
  EXPECT_EQ(five->mask->GetPixel(0, 0), 128);
  // RGBA whose extra sample is unspecified (0): the fourth sample is alpha
  // all the same, as libtiff's raster shows it.
  auto unspecified = Read(qvtest::BuildTiff({SimplePage(1, 1, 8, 4, 2, 1, {1, 2, 3, 77}, {{338, 3, {0}, {}}})}));
  ASSERT_FALSE(unspecified->Failed()) << unspecified->Why();
  ASSERT_TRUE(unspecified->mask);
  EXPECT_EQ(unspecified->mask->GetPixel(0, 0), 77);
  EXPECT_EQ(unspecified->bitmap.GetPixelAsRGB(0, 0), MakeRGB(1, 2, 3));
  // RGBA with NoAlpha: the colours and no mask.
  auto rgba = Read(qvtest::BuildTiff({SimplePage(1, 1, 8, 4, 2, 1, {1, 2, 3, 4}, {{338, 3, {2}, {}}})}), 0, false,
                   false, true);
  EXPECT_FALSE(rgba->mask);
  EXPECT_EQ(rgba->bitmap.GetPixelAsRGB(0, 0).b, 3);
}

TEST(TiffReader, YCbCrSubsampledStripsOfOddWidth) {
  // 3 x 2 pixels, 2 x 2 blocks of four Y then Cb, Cr: two blocks in one block row.
  const Bytes ycc = {100, 110, 120, 130, 128, 128, 200, 210, 220, 230, 128, 128};
  auto r = Read(qvtest::BuildTiff({SimplePage(3, 2, 8, 3, 6, 1, ycc, {{530, 3, {2, 2}, {}}})}));
  ASSERT_FALSE(r->Failed()) << r->Why();
  EXPECT_NEAR(Grey(r->bitmap, 0, 0), 100, 1);
  EXPECT_NEAR(Grey(r->bitmap, 1, 1), 130, 1);
  EXPECT_NEAR(Grey(r->bitmap, 2, 0), 200, 1);
  // 4:2:2 rows are 4 x ceil(W / 2) bytes.
  const Bytes row422 = {50, 60, 128, 128, 70, 80, 128, 128};
  auto h = Read(qvtest::BuildTiff({SimplePage(3, 1, 8, 3, 6, 1, row422, {{530, 3, {2, 1}, {}}})}));
  ASSERT_FALSE(h->Failed()) << h->Why();
  EXPECT_NEAR(Grey(h->bitmap, 2, 0), 70, 1);
}

TEST(TiffReader, HostileFilesRefuseWithAReasonAndKeepTheRowsDecoded) {
  // A short uncompressed strip keeps its whole rows and clears the rest.
  auto shortStrip = Read(Grey8(4, 4, {{279, 4, {100}, {}}}), 0);
  Bytes cut = Grey8(4, 4);
  cut.resize(cut.size() - 6);  // the strip is last: rows 0 and 1 stay whole
  auto c = Read(cut);
  EXPECT_TRUE(c->Failed());
  EXPECT_EQ(Grey(c->bitmap, 3, 1), (7 * 7) % 256);
  EXPECT_EQ(Grey(c->bitmap, 0, 3), 0);
  (void)shortStrip;
  struct Case {
    const char* name;
    Bytes file;
    const char* why;
  };
  qvtest::TiffPage huge = SimplePage(60000, 60000, 8, 3, 2, 5, {0x80, 0x00});
  qvtest::TiffPage palette16 = SimplePage(2, 1, 16, 1, 3, 1, {0, 0, 0, 0});
  qvtest::TiffPage noCase = SimplePage(2, 1, 8, 2, 5, 1, {0, 0, 0, 0});
  qvtest::TiffPage noStrips = SimplePage(2, 1, 8, 1, 1, 1, {});
  // 12,000 x 12,000 RGBA in a few bytes: neither the bitmap nor its alpha
  // mask (144 MB of it) may be reserved before the data is weighed.
  qvtest::TiffPage hugeAlpha = SimplePage(12000, 12000, 8, 4, 2, 5, {0x80, 0x00}, {{338, 3, {2}, {}}});
  const Case cases[] = {
      {"not TIFF", {'I', 'X', 42, 0, 8, 0, 0, 0}, "the byte order mark is neither II nor MM"},
      {"no directory", {'I', 'I', 42, 0, 0, 0, 0, 0}, "the first directory offset is 0"},
      // Cut before the directory that follows its pixels.
      {"directory past the end", {'I', 'I', 42, 0, 0, 1, 0, 0, 0x80, 0x80}, "the first directory is missing or cut short"},
      {"huge LZW picture from two bytes", qvtest::BuildTiff({huge}), "the data cannot fill the rows"},
      {"16-bit palette", qvtest::BuildTiff({palette16}), "a sample layout that is not read"},
      {"two-sample CMYK", qvtest::BuildTiff({noCase}), "a sample layout that is not read"},
      {"no strips", qvtest::BuildTiff({noStrips}), "the image has no strip offsets"},
      {"huge RGBA picture from two bytes", qvtest::BuildTiff({hugeAlpha}), "the data cannot fill the rows"},
  };
  std::vector<qvtest::TFuzzSeed> seeds;
  for (const Case& k : cases) {
    auto r = Read(k.file);
    EXPECT_TRUE(r->Failed()) << k.name;
    EXPECT_EQ(r->Why(), k.why) << k.name;
    // Refused before the bitmap was allocated: no mask either.
    EXPECT_TRUE(!r->mask || r->mask->Width() == 0) << k.name;
    EXPECT_EQ(r->bitmap.Width(), 0) << k.name;
    std::string name = std::string("hostile_") + k.name + ".tif";
    std::replace(name.begin(), name.end(), ' ', '_');
    seeds.push_back({"tiff_reader", name, k.file});
  }
  // The rows of the table seed the reader's fuzz target.
  qvtest::WriteOrCheckFuzzSeeds(seeds);
  // Damaged LZW: the rows before the damage stay.
  auto bad = Read(qvtest::BuildTiff({SimplePage(2, 2, 8, 1, 1, 5, {0x80, 0x0A, 0x0A, 0xFF, 0xFF})}));
  EXPECT_TRUE(bad->Failed());
}

// A compression without a decoder here (JPEG 2000, 34712, in a strip of
// bytes) is refused with its reason: a page passed as read would show rows
// of nothing.
TEST(TiffReader, ACompressionWithoutADecoderIsRefused) {
  auto r = Read(qvtest::BuildTiff({SimplePage(4, 2, 8, 1, 1, 34712, Bytes(8, 0x5A))}));
  EXPECT_TRUE(r->Failed());
  EXPECT_EQ(r->Why(), "a compression that is not read");
}

// Sizes whose product passes 64 bits (a row of 6 GB, two billion rows; and
// the same in subsampled YCbCr) are refused as any picture its bytes cannot
// fill, the product held rather than wrapped.
TEST(TiffReader, SizesWhoseProductOverflowsAreRefusedAsUnfilled) {
  for (int photometric : {2, 6}) {
    auto r = Read(qvtest::BuildTiff({SimplePage(2080000000, 2046820352, 8, 3, photometric, 5, {0x80, 0x00})}));
    EXPECT_TRUE(r->Failed()) << photometric;
    EXPECT_EQ(r->Why(), "the data cannot fill the rows") << photometric;
    EXPECT_EQ(r->bitmap.Width(), 0) << photometric;
  }
}

namespace {

Bytes LzwOf(const Bytes& data) {
  TMemoryStream s;
  void* state = nullptr;
  TIFFLZWCompress(data.data(), int64_t(data.size()), &s, state);
  TIFFLZWCompress(nullptr, 0, &s, state);
  return qvtest::StreamBytes(s);
}

Bytes DeflateOf(const Bytes& data) {
  TMemoryStream s;
  {
    TZCompressionStream z(&s);
    z.WriteBuffer(data.data(), int64_t(data.size()));
    z.Finish();
  }
  return qvtest::StreamBytes(s);
}

}  // namespace

// Codes that end before the strip's rows, in a strip the file holds whole,
// keep the rows decoded and give the rest zero samples of the file (a
// white-is-zero page stays white), without failing; a strip the file itself
// cuts short keeps its rows and fails.
TEST(TiffReader, StripsWhoseCodesEndEarly) {
  // 8 x 8 grey; the codes give rows 0 to 3 only, each row 8 bytes of 10 * (row + 1).
  Bytes half(32);
  for (size_t i = 0; i < half.size(); ++i) half[i] = uint8_t(10 * (i / 8 + 1));
  Bytes packBits;
  for (int r = 0; r < 4; ++r) {
    packBits.push_back(7);
    packBits.insert(packBits.end(), half.begin() + 8 * r, half.begin() + 8 * r + 8);
  }
  Bytes varied(64);
  for (size_t i = 0; i < varied.size(); ++i) varied[i] = uint8_t(i * 37 + 11);
  Bytes deflate = DeflateOf(varied);
  deflate.resize(deflate.size() / 2);  // the zlib stream stops in the middle
  // A white-is-zero Group 4 page of 16 x 8 whose codes end after 2 black rows.
  TMemoryStream g4;
  TCCITTEncoderState fax;
  const uint8_t black[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  for (int r = 0; r < 2; ++r) CCITTEncodeG4(black, 16, g4, 1, fax);
  CCITTEncodeG4(nullptr, 16, g4, 1, fax);
  Bytes lzwCut = LzwOf(Bytes(64, 33));
  struct Case {
    const char* name;
    Bytes file;
    bool fails;
    int lastRowGrey;  // grey of row 7, -1 not checked
  } cases[] = {
      {"PackBits rows end", qvtest::BuildTiff({SimplePage(8, 8, 8, 1, 1, 32773, packBits)}), false, 0},
      {"LZW codes end", qvtest::BuildTiff({SimplePage(8, 8, 8, 1, 1, 5, LzwOf(half))}), false, 0},
      {"Deflate stream stops", qvtest::BuildTiff({SimplePage(8, 8, 8, 1, 1, 8, deflate)}), false, 0},
      {"white-is-zero fax page ends", qvtest::BuildTiff({SimplePage(16, 8, 1, 1, 0, 4, qvtest::StreamBytes(g4))}),
       false, 255},
      {"the file cuts the LZW strip", {}, true, -1},
  };
  // The strip is the file's last bytes: its byte count claims 20 more than there are.
  cases[4].file = qvtest::BuildTiff({SimplePage(8, 8, 8, 1, 1, 5, lzwCut, {{279, 4, {uint32_t(lzwCut.size() + 20)}, {}}})});
  std::vector<qvtest::TFuzzSeed> seeds;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto r = Read(k.file);
    EXPECT_EQ(r->Failed(), k.fails) << r->Why();
    ASSERT_EQ(r->bitmap.Height(), 8);
    if (k.fails) {
      EXPECT_EQ(r->Why(), "the file ends inside a strip");
    }
    if (k.lastRowGrey >= 0) {
      EXPECT_EQ(Grey(r->bitmap, 3, 7), k.lastRowGrey);
    }
    std::string name = std::string("short_") + k.name + ".tif";
    std::replace(name.begin(), name.end(), ' ', '_');
    seeds.push_back({"tiff_reader", name, k.file});
  }
  // What the codes gave stays.
  auto packed = Read(cases[0].file);
  EXPECT_EQ(Grey(packed->bitmap, 5, 3), 40);
  auto fax4 = Read(cases[3].file);
  EXPECT_EQ(Grey(fax4->bitmap, 5, 1), 0);
  auto cut = Read(cases[4].file);
  EXPECT_EQ(Grey(cut->bitmap, 5, 7), 33);
  qvtest::WriteOrCheckFuzzSeeds(seeds);
}

// A strip of Deflate codes is inflated a band of rows at a time, not whole
// before its first row: a few hundred kilobytes of codes can fill gigabytes
// of rows, and a stop (a paste given up) is heard between rows, before the
// rest of the codes are inflated. Here the codes' checksum at their end is
// wrong, which a read that inflated them first meets before any row; read to
// the end, the strip is refused for it, its rows before it as coded.
TEST(TiffReader, ADeflateStripIsInflatedAsItsRowsAreReadAndAStopIsHeardBeforeItsEnd) {
  const int w = 600, h = 500;  // 900 KB of rows: several bands
  Bytes rows(size_t(w) * h * 3);
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = uint8_t((i / 3) * 7 + (i % 3) * 85 + i / 5000);
  Bytes codes = DeflateOf(rows);
  const Bytes file = qvtest::BuildTiff({SimplePage(w, h, 8, 3, 2, 8, codes)});
  auto whole = Read(file);
  ASSERT_FALSE(whole->Failed()) << whole->Why();
  int differing = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const TRGB p = whole->bitmap.GetPixelRGB(x, y);
      const uint8_t* in = &rows[(size_t(y) * w + size_t(x)) * 3];
      differing += p.r != in[0] || p.g != in[1] || p.b != in[2];
    }
  EXPECT_EQ(differing, 0);

  codes[codes.size() - 1] ^= 0x5A;  // the Adler-32 of the rows
  const Bytes damaged = qvtest::BuildTiff({SimplePage(w, h, 8, 3, 2, 8, codes)});
  auto refused = Read(damaged);
  EXPECT_TRUE(refused->Failed());
  EXPECT_EQ(refused->Why(), "the Deflate data is damaged");

  TIEBitmap bitmap;
  TIOParamsVals params(nullptr);
  TIEMaskOut mask;
  qvtest::Progress progress;
  int rowsReported = 0;
  progress.rec.ProgressEvent = [&](TObject*, int per) {
    if (per <= 0) return;
    ++rowsReported;
    progress.abort = true;  // as a paste given up sets it
  };
  int pages = 0;
  TCustomMemoryStream s(damaged.data(), int64_t(damaged.size()));
  ReadTIFFStream(&bitmap, s, pages, params, progress.rec, false, mask, false, false, false, false, nullptr);
  EXPECT_TRUE(progress.Aborted());
  EXPECT_GT(rowsReported, 0) << "no row came before the whole strip was inflated";
  EXPECT_EQ(progress.rec.Refusal, nullptr) << progress.rec.Refusal;
}

namespace {

// A page whose blocks (strips, or tiles) lie after its directory, their
// offsets under offsetTag and their sizes under countTag.
Bytes WithBlocks(qvtest::TiffPage page, uint16_t offsetTag, uint16_t countTag, const std::vector<Bytes>& blocks) {
  std::vector<uint32_t> sizes, offsets;
  for (const Bytes& b : blocks) sizes.push_back(uint32_t(b.size()));
  page.entries.push_back({countTag, 4, sizes, {}});
  page.entries.push_back({offsetTag, 4, std::vector<uint32_t>(blocks.size(), 0), {}});
  // Where the blocks start does not depend on the offsets' values.
  uint32_t at = uint32_t(qvtest::BuildTiff({page}).size());
  for (uint32_t size : sizes) offsets.push_back(at), at += size;
  page.entries.back().values = offsets;
  Bytes file = qvtest::BuildTiff({page});
  for (const Bytes& b : blocks) file.insert(file.end(), b.begin(), b.end());
  return file;
}

Bytes Ramp(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 37 + 11);
  return b;
}

// The file read into a bitmap of the picture's size and format whose storage
// holds garbage, as a bitmap read into before or a block the allocator hands
// back may: its rows' storage, byte for byte, and the reason of a refusal.
std::pair<Bytes, std::string> RowsReadOverGarbage(const Bytes& file, bool native, uint8_t garbage) {
  auto first = Read(file, 0, native);
  TRead r;
  r.params.NativePixelFormat = native;
  r.params.TiffLZWDecoder = TIFFLZWDecompress;
  if (first->bitmap.IsEmpty() || !r.bitmap.Allocate(first->bitmap.Width(), first->bitmap.Height(),
                                                     first->bitmap.PixelFormat()))
    return {{}, "not allocated: " + first->Why()};
  for (int y = 0; y < r.bitmap.Height(); ++y) std::memset(r.bitmap.ScanLine(y), garbage, size_t(r.bitmap.RowLen()));
  TCustomMemoryStream s(file.data(), int64_t(file.size()));
  ReadTIFFStream(&r.bitmap, s, r.pages, r.params, r.progress.rec, false, r.mask, false, false, false, false, nullptr);
  Bytes rows;
  for (int y = 0; y < r.bitmap.Height(); ++y)
    rows.insert(rows.end(), r.bitmap.ScanLine(y), r.bitmap.ScanLine(y) + r.bitmap.RowLen());
  return {rows, r.Why()};
}

// A 5 x 6 RGB picture as the writer codes it in a JPEG strip.
Bytes JpegStripOfOddWidth() {
  TIEBitmap b(5, 6, ie24RGB);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 15; ++x) b.ScanLine(y)[x] = uint8_t(x * 17 + y * 40);
  TIOParamsVals params(nullptr);
  params.TiffCompression = itcJPEG;
  TMemoryStream s;
  qvtest::Progress progress;
  if (WriteTIFFStream(s, false, &b, progress.rec, params) != 1 || progress.Aborted()) return {};
  return qvtest::StreamBytes(s);
}

}  // namespace

// What no strip or tile reaches reads as zero, not as what the bitmap's
// storage held: the bytes that pad each row to whole words (and the bits
// after a packed row's last pixel), which no decoder writes, and, where a
// strip or tile is refused or they run out, the strips and tiles after it.
// The same file read twice into storage of different garbage gave different
// bitmaps: a bilevel page whose depth tag is missing, pasted and held, gave
// different pixels.
TEST(TiffReader, WhatNoStripOrTileReachesReadsAsZeroWhateverTheStorageHeld) {
  auto withoutDepth = [](qvtest::TiffPage page) {
    page.entries.erase(page.entries.begin() + 2);  // BitsPerSample: 1 bit
    return page;
  };
  Bytes packBits = {127};
  const Bytes ramp = Ramp(256);
  packBits.insert(packBits.end(), ramp.begin(), ramp.begin() + 128);
  TMemoryStream g4;
  TCCITTEncoderState fax;
  const uint8_t bars[1] = {0xA8};
  for (int r = 0; r < 3; ++r) CCITTEncodeG4(bars, 5, g4, 1, fax);
  CCITTEncodeG4(nullptr, 5, g4, 1, fax);
  const std::vector<TiffEntry> tiles16 = {{322, 3, {16}, {}}, {323, 3, {16}, {}}};
  const Bytes lzwDamaged = {0x80, 0x0A, 0x0A, 0xFF, 0xFF};
  const struct {
    const char* name;
    Bytes file;
    const char* why;
  } cases[] = {
      {"bilevel page without its depth, a PackBits strip of bytes",
       qvtest::BuildTiff({withoutDepth(SimplePage(16, 16, 1, 1, 1, 32773, packBits))}), ""},
      {"bilevel page without its depth, one uncompressed tile",
       WithBlocks(withoutDepth(SimplePage(16, 16, 1, 1, 1, 1, {}, tiles16)), 324, 325, {ramp}), ""},
      {"bilevel tiles over a picture 20 wide",
       WithBlocks(SimplePage(20, 16, 1, 1, 1, 1, {}, tiles16), 324, 325, {Ramp(32), Ramp(32)}), ""},
      {"grey of odd width, LZW codes ending early", qvtest::BuildTiff({SimplePage(5, 6, 8, 1, 1, 5, LzwOf(Ramp(9)))}),
       ""},
      {"subsampled YCbCr of odd width",
       qvtest::BuildTiff({SimplePage(5, 4, 8, 3, 6, 1, Ramp(36), {{530, 3, {2, 2}, {}}})}), ""},
      {"Group 4 page of odd width", qvtest::BuildTiff({SimplePage(5, 6, 1, 1, 0, 4, qvtest::StreamBytes(g4))}), ""},
      {"JPEG strip of odd width", JpegStripOfOddWidth(), ""},
      {"the second of three LZW strips damaged",
       WithBlocks(SimplePage(5, 6, 8, 1, 1, 5, {}, {{278, 3, {2}, {}}}), 273, 279,
                  {LzwOf(Ramp(10)), lzwDamaged, LzwOf(Ramp(10))}),
       "the LZW data is damaged"},
      {"the first of four tiles cut short", WithBlocks(SimplePage(20, 20, 8, 1, 1, 1, {}, tiles16), 324, 325,
                                                       {Ramp(100), ramp, ramp, ramp}),
       "a strip's data ends before its rows"},
      {"one tile of four", WithBlocks(SimplePage(20, 20, 8, 1, 1, 1, {}, tiles16), 324, 325, {ramp}),
       "the tiles do not cover the image"},
      {"bilevel planes apart", qvtest::BuildTiff({SimplePage(16, 6, 1, 1, 1, 1, Ramp(12), {{284, 3, {2}, {}}})}),
       "a separate-plane layout that is not read"},
  };
  std::vector<qvtest::TFuzzSeed> seeds;
  for (const auto& c : cases) {
    for (bool native : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (native ? ", native" : ""));
      const auto [a, whyA] = RowsReadOverGarbage(c.file, native, 0xA5);
      const auto [b, whyB] = RowsReadOverGarbage(c.file, native, 0x5A);
      EXPECT_EQ(whyA, c.why);
      EXPECT_EQ(whyB, c.why);
      ASSERT_EQ(a.size(), b.size());
      ASSERT_FALSE(a.empty());
      const size_t differs = size_t(std::mismatch(a.begin(), a.end(), b.begin()).first - a.begin());
      EXPECT_EQ(differs, a.size()) << "the storage's byte " << differs << " kept what it held";
    }
    std::string name = std::string("unreached_") + c.name + ".tif";
    name.erase(std::remove(name.begin(), name.end(), ','), name.end());
    std::replace(name.begin(), name.end(), ' ', '_');
    seeds.push_back({"tiff_reader", name, c.file});
  }
  qvtest::WriteOrCheckFuzzSeeds(seeds);
}

// The tag readers fill the image's record: depths that must agree, a colour
// map of 16-bit values (upper bytes) in red, green and blue blocks, extra
// samples and the transfer function, three values an entry.
TEST(TiffReader, TagReadersFillTheRecord) {
  std::vector<uint32_t> map(12), transfer(12);
  for (uint32_t i = 0; i < 12; ++i) map[i] = (i + 1) * 0x1000, transfer[i] = i * 100;
  const Bytes f = Grey8(2, 2, {{301, 3, transfer, {}}, {320, 3, map, {}}, {338, 3, {2, 0}, {}}});
  TCustomMemoryStream s(f.data(), int64_t(f.size()));
  TIFFDirectoryContext c;
  c.Stream = &s;
  int pages = 0;
  ASSERT_TRUE(LoadTIFFDirectory(0, 8, c, pages));
  TTIFFVars v;
  EXPECT_TRUE(ReadTIFFBitsPerSample(c, v));
  EXPECT_EQ(v.BitsPerSample, 8);
  v.BitsPerSample = 2;  // four entries
  ReadTIFFColorMap(c, v);
  ASSERT_EQ(v.ColorMapCount, 4);
  // Entry 1: red 0x2000, green 0x6000, blue 0xA000 as blue, green, red bytes.
  EXPECT_EQ(std::vector<int>(v.ColorMap.begin() + 3, v.ColorMap.begin() + 6), std::vector<int>({0xA0, 0x60, 0x20}));
  ReadTIFFTransferFunction(c, v);
  ASSERT_EQ(v.TransferFunctionCount, 4);
  EXPECT_EQ(v.TransferFunction[4], 400);
  ReadTIFFExtraSamples(c, v);
  EXPECT_EQ(v.ExtraSampleCount, 2);
  EXPECT_EQ(v.ExtraSamples, 2);
  qvtest::TiffPage page = SimplePage(2, 1, 8, 3, 2, 1, Bytes(6));
  page.entries[2].values = {8, 8, 16};
  const Bytes mixed = qvtest::BuildTiff({page});
  TCustomMemoryStream m(mixed.data(), int64_t(mixed.size()));
  c.Stream = &m;
  ASSERT_TRUE(LoadTIFFDirectory(0, 8, c, pages));
  EXPECT_FALSE(ReadTIFFBitsPerSample(c, v));
}

TEST(TiffReader, OneTileOfATiledImage) {
  // 32 x 32 in four 16 x 16 tiles of grey 1, 2, 3, 4; tile 2 is the lower left.
  Bytes tiles;
  for (int t = 0; t < 4; ++t) tiles.insert(tiles.end(), 256, uint8_t(t + 1));
  qvtest::TiffPage page = SimplePage(32, 32, 8, 1, 1, 1, {},
                                     {{322, 3, {16}, {}}, {323, 3, {16}, {}}, {325, 4, {256, 256, 256, 256}, {}}});
  Bytes file = qvtest::BuildTiff({page});
  const uint32_t data = uint32_t(file.size() + 16);
  page.entries.push_back({324, 4, {data, data + 256, data + 512, data + 768}, {}});
  file = qvtest::BuildTiff({page});
  // Place the tile data where the offsets say (the directory grew by one entry).
  const uint32_t at = uint32_t(file.size());
  page.entries.back().values = {at, at + 256, at + 512, at + 768};
  file = qvtest::BuildTiff({page});
  ASSERT_EQ(file.size(), at);
  file.insert(file.end(), tiles.begin(), tiles.end());
  auto whole = Read(file);
  ASSERT_FALSE(whole->Failed()) << whole->Why();
  EXPECT_EQ(Grey(whole->bitmap, 31, 0), 2);
  EXPECT_EQ(Grey(whole->bitmap, 0, 31), 3);
  auto one = std::make_unique<TRead>();
  one->params.TiffTileIndex = 2;
  TCustomMemoryStream s(file.data(), int64_t(file.size()));
  ReadTIFFStream(&one->bitmap, s, one->pages, one->params, one->progress.rec, false, one->mask, false, false, false,
                 false, nullptr);
  ASSERT_FALSE(one->Failed()) << one->Why();
  EXPECT_EQ(one->bitmap.Width(), 16);
  EXPECT_EQ(Grey(one->bitmap, 5, 5), 3);
}

// One tile asked for takes the tile's size: a claimed tile is still held to
// the whole picture's size and to what its bytes can fill, before the bitmap
// or the mask is allocated (16 bytes once took 8,000 x 8,000 RGBA).
TEST(TiffReader, OneHostileTileIsRefusedBeforeAllocating) {
  const struct {
    const char* name;
    uint32_t width, height, tile;
    int index;
    const char* reason;
  } cases[] = {
      {"tile far past the picture", 16, 16, 8000, 0, "a tile larger than the picture"},
      {"tile its bytes cannot fill", 8000, 8000, 8000, 0, kRefusedUnfilled},
      {"tile past the last", 16, 16, 16, 3, "the tile does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // RGBA with an associated alpha: the mask would be allocated too.
    const Bytes file = qvtest::BuildTiff({SimplePage(c.width, c.height, 8, 4, 2, 1, Bytes(16, 9),
                                                     {{322, 4, {c.tile}, {}}, {323, 4, {c.tile}, {}},
                                                      {338, 3, {1}, {}}})});
    TRead r;
    r.params.TiffTileIndex = c.index;
    r.bitmap.Allocate(2, 2, ie24RGB);
    TCustomMemoryStream s(file.data(), int64_t(file.size()));
    ReadTIFFStream(&r.bitmap, s, r.pages, r.params, r.progress.rec, false, r.mask, false, false, false, false, nullptr);
    EXPECT_TRUE(r.Failed());
    EXPECT_EQ(r.Why(), c.reason);
    EXPECT_EQ(r.bitmap.Width(), 2);
  }
}

// Tile tags that lay no grid of tiles over the picture are refused before
// the picture is allocated, as a whole picture is read as one tile of it is:
// allocated, nothing of it was decoded and its storage kept what it held.
TEST(TiffReader, TileTagsThatLayNoGridAreRefusedBeforeAllocating) {
  const struct {
    const char* name;
    uint32_t bits, samples, planar, tileWidth, tileLength;
    size_t tiles;
    const char* reason;
  } cases[] = {
      {"tiles without length", 8, 1, 1, 16, 0, 1, "a tile has no width or length"},
      {"tiles far past the picture", 8, 1, 1, 8000, 16, 1, "a tile larger than the picture"},
      {"bilevel tiles of 12 pixels", 1, 1, 1, 12, 16, 2, "a bilevel tile width that is not a whole byte"},
      {"three planes of two tiles", 8, 3, 2, 16, 16, 2, "the tile does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> tiles(c.tiles, Ramp(256 * c.samples));
    const Bytes file = WithBlocks(SimplePage(16, 16, c.bits, c.samples, c.samples == 3 ? 2 : 1, 1, {},
                                             {{284, 3, {c.planar}, {}}, {322, 4, {c.tileWidth}, {}},
                                              {323, 4, {c.tileLength}, {}}}),
                                  324, 325, tiles);
    TRead r;
    r.bitmap.Allocate(2, 2, ie24RGB);
    TCustomMemoryStream s(file.data(), int64_t(file.size()));
    ReadTIFFStream(&r.bitmap, s, r.pages, r.params, r.progress.rec, false, r.mask, false, false, false, false, nullptr);
    EXPECT_TRUE(r.Failed());
    EXPECT_EQ(r.Why(), c.reason);
    EXPECT_EQ(r.bitmap.Width(), 2);
  }
}

TEST(TiffReader, ProbesAndSmallTexts) {
  const Bytes grey = Grey8(2, 2);
  TCustomMemoryStream s(grey.data(), int64_t(grey.size()));
  EXPECT_TRUE(IsTIFFStream(s));
  EXPECT_FALSE(IsRawTIFFStream(s));
  EXPECT_EQ(s.Position(), 0);
  Bytes mm = {'M', 'M', 0, 42, 0, 0, 0, 8, 0xBA, 0, 0, 0, 0, 0, 0, 0};
  TCustomMemoryStream m(mm.data(), int64_t(mm.size()));
  EXPECT_FALSE(IsTIFFStream(m));
  const Bytes dng = Grey8(2, 2, {{50706, 1, {}, {1, 4, 0, 0}}});
  TCustomMemoryStream d(dng.data(), int64_t(dng.size()));
  EXPECT_TRUE(IsRawTIFFStream(d));
  EXPECT_EQ(GPSVersionToText({2, 2, 0, 0}), "2.2.0.0");
  // Inline texts: the value field's bytes up to the count, cut at a NUL when asked.
  const Bytes texts = Grey8(2, 2, {{269, 2, {}, {'N', 0}}, {285, 7, {}, {'0', '2', '3', '0'}}});
  TCustomMemoryStream t(texts.data(), int64_t(texts.size()));
  TIFFDirectoryContext c;
  c.Stream = &t;
  int pages = 0;
  ASSERT_TRUE(LoadTIFFDirectory(0, 8, c, pages));
  EXPECT_EQ(GetTIFFTagInlineString(c, 269, true), "N");
  EXPECT_EQ(GetTIFFTagInlineString(c, 269, false), std::string("N\0", 2));
  EXPECT_EQ(GetTIFFTagInlineString(c, 285, true), "0230");
  EXPECT_EQ(GetTIFFTagInlineString(c, 286, true), "");
}
