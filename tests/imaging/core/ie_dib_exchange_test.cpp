/*
 * Tests for converting pictures to and from DIBs. CopyBitmapToPackedDIB makes a packed DIB as a
 * byte vector, and DIBToIEBitmap reads it back, so most tests write and then re-read to check
 * pixels. CopyBitmaptoDIBEx and RawPictureToDIBEx give global memory blocks, and the raw-block
 * path is checked byte for byte against the copy path. The tests also cover drawing a DIB into a
 * DIB section, rejecting malformed blocks, reading by Pillow as an outside check, and the
 * framework bitmap helpers for 1-bit expansion, copying and cloning.
 */
#include "imaging/core/ie_dib_exchange.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_dib_bitmap.h"
#include "imaging/core/ie_io_log.h"
#include "imaging/core/ie_raw_stream.h"
#include "platform/graphics/gdi.h"
#include "platform/graphics/graphics_bitmap.h"
#include "platform/win/global_memory.h"
#include "test_support.h"

namespace {

// Reads a little-endian 32-bit value at byte offset at; the caller must leave four bytes from
// there, as operator[] does no bounds check. Bytes 40,0,0,0 give 40.
uint32_t Le32(const std::vector<uint8_t>& v, size_t at) {
  return uint32_t(v[at]) | uint32_t(v[at + 1]) << 8 | uint32_t(v[at + 2]) << 16 | uint32_t(v[at + 3]) << 24;
}

// 1-bit and 8-bit formats keep their depth and a 2- or 256-entry table; every other format listed
// here, ie32RGB included, comes out 24-bit with no table.
TEST(DIBExchange, HeaderPaletteAndDepthByFormat) {
  const struct {
    TIEBitmapFormat format;
    int bits;
    size_t colors;
  } cases[] = {{ie1g, 1, 2}, {ie8g, 8, 256}, {ie8p, 8, 256}, {ie24RGB, 24, 0}, {ie32RGB, 24, 0}, {ie16g, 24, 0},
               {ieCMYK, 24, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.format));
    TIEBitmap b(5, 3, c.format);
    b.Fill(0);
    // The zero rectangle takes the whole 5 x 3 bitmap; 200 and 96 are the horizontal and vertical
    // DPI.
    const std::vector<uint8_t> dib = CopyBitmapToPackedDIB(b, 0, 0, 0, 0, 200, 96);
    ASSERT_GE(dib.size(), 40u);
    EXPECT_EQ(Le32(dib, 0), 40u);
    EXPECT_EQ(Le32(dib, 4), 5u);
    EXPECT_EQ(Le32(dib, 8), 3u);
    EXPECT_EQ(dib[12] | dib[13] << 8, 1);
    EXPECT_EQ(dib[14] | dib[15] << 8, c.bits);
    EXPECT_EQ(Le32(dib, 16), 0u);
    EXPECT_EQ(Le32(dib, 20), 0u);  // biSizeImage left to the reader
    // 200 / 0.0254 is 7874.0157 pixels per metre, stored as 7874; the vertical 96 DPI gives
    // 3779.527, stored as 3779.
    EXPECT_EQ(Le32(dib, 24), 7874u);  // 200 DPI, cut toward zero
    EXPECT_EQ(Le32(dib, 28), 3779u);
    // Rows are padded to a multiple of 4 bytes: 5 pixels take 4 bytes at 1 bit, 8 bytes at 8 bits
    // and 16 bytes at 24 bits.
    const size_t row = ((5 * size_t(c.bits) + 31) / 32) * 4;
    // The 40-byte header, then 4 bytes per colour table entry, then the 3 rows.
    EXPECT_EQ(dib.size(), 40 + 4 * c.colors + 3 * row);
  }
}

TEST(DIBExchange, RectangleRoundTripsThroughTheReader) {
  TIEBitmap b(6, 4, ie24RGB);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) b.SetPixelRGB(x, y, MakeRGB(uint8_t(10 * x), uint8_t(20 * y), 7));
  // The test expects a 3 x 2 picture whose pixel (0,0) is source pixel (1,2), so this cuts columns
  // 1 to 3 and rows 2 to 3 of the 6 x 4 bitmap.
  const std::vector<uint8_t> dib = CopyBitmapToPackedDIB(b, 1, 2, 4, 0, 72, 72);
  TIEBitmap back;
  // The reader returns the bit depth it read, and 0 when it reads nothing.
  ASSERT_EQ(DIBToIEBitmap(dib.data(), dib.size(), back), 24);
  ASSERT_EQ(back.Width(), 3);
  ASSERT_EQ(back.Height(), 2);
  EXPECT_EQ(back.PixelFormat(), ie24RGB);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(back.GetPixelRGB(x, y), b.GetPixelRGB(x + 1, y + 2));
  // A start column past the end column gives an empty vector, not a DIB.
  EXPECT_TRUE(CopyBitmapToPackedDIB(b, 4, 0, 2, 0, 72, 72).empty());
}

TEST(DIBExchange, OneBitKeepsWhiteAsOneWhateverThePaletteOrder) {
  TIEBitmap b(9, 2, ie1g);
  b.Fill(0);
  // Sets only the leftmost pixel of row 0, so the read-back can tell it from its neighbour and
  // from row 1.
  b.ScanLine(0)[0] = 0x80;
  std::vector<uint8_t> dib = CopyBitmapToPackedDIB(b, 0, 0, 0, 0, 72, 72);
  TIEBitmap back;
  ASSERT_EQ(DIBToIEBitmap(dib.data(), dib.size(), back), 1);
  EXPECT_EQ(back.PixelFormat(), ie1g);
  EXPECT_TRUE(back.ScanLine(0)[0] & 0x80);
  EXPECT_FALSE(back.ScanLine(1)[0] & 0x80);
  // Swap the two palette entries and every bit: the same picture.
  std::swap_ranges(dib.begin() + 40, dib.begin() + 44, dib.begin() + 44);
  // Every byte after the header and the 8-byte table is pixel data; inverting all of them matches
  // the swapped table, so the reader must give the same bits back.
  for (size_t i = 48; i < dib.size(); ++i) dib[i] = uint8_t(~dib[i]);
  TIEBitmap swapped;
  ASSERT_EQ(DIBToIEBitmap(dib.data(), dib.size(), swapped), 1);
  EXPECT_TRUE(swapped.ScanLine(0)[0] & 0x80);
  EXPECT_FALSE(swapped.ScanLine(0)[0] & 0x40);
}

TEST(DIBExchange, GlobalBlocks) {
  TIEBitmap b(2, 2, ie8g);
  b.Fill(0x80);
  HGLOBAL block = CopyBitmaptoDIBEx(b, 0, 0, 0, 0, 200, 200);
  ASSERT_NE(block, nullptr);
  TIEBitmap back;
  EXPECT_EQ(DIBToIEBitmap(block, back), 8);
  EXPECT_EQ(back.GetPixelRGB(1, 1), MakeRGB(0x80, 0x80, 0x80));
  GlobalFree(block);
  // A null block reads as depth 0.
  EXPECT_EQ(DIBToIEBitmap(HGLOBAL(nullptr), back), 0);
}

// The clipboard's block: the packed DIB and four spare zero bytes, its steps
// in the input and output log.
TEST(DIBExchange, GlobalBlockHasFourSpareBytesAndLogsItsSteps) {
  // For 3 x 2: a 1-bit row pads to 4 bytes, giving 40 + 8 + 8 = 56 and an allocation of 60; an
  // 8-bit DIB gives 1072 and 1076; a 24-bit row of 9 bytes pads to 12, giving 64 and 68. ieRGB48
  // is converted to 24 bits first, so "begin" is logged twice.
  const struct {
    TIEBitmapFormat format;
    size_t dibBytes;
    std::vector<std::string> log;
  } cases[] = {
      {ie1g, 40 + 8 + 2 * 4, {"begin", "allocate 60 bytes", "ie1g"}},
      {ie8p, 40 + 1024 + 2 * 4, {"begin", "allocate 1076 bytes", "ie8g or ie8p"}},
      {ie24RGB, 40 + 2 * 12, {"begin", "allocate 68 bytes", "ie24RGB"}},
      {ieRGB48,
       40 + 2 * 12,
       {"begin", "not supported pixel format, converting to 24bit and recurse", "begin", "allocate 68 bytes",
        "ie24RGB"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.format));
    TIEBitmap b(3, 2, c.format);
    b.Fill(0);
    qvtest::TempDir dir;
    // The log file is named just for this call, so it holds only this call's lines.
    SetIOLogFileName(dir.File("io.log"));
    HGLOBAL block = CopyBitmaptoDIBEx(b, 0, 0, 0, 0, 200, 200);
    SetIOLogFileName("");
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(GlobalSize(block), c.dibBytes + 4);
    const auto* p = static_cast<const uint8_t*>(GlobalLock(block));
    const std::vector<uint8_t> bytes(p, p + c.dibBytes + 4);
    GlobalUnlock(block);
    GlobalFree(block);
    EXPECT_EQ(Le32(bytes, 20), 0u);
    // The four spare bytes after the DIB must be zero.
    EXPECT_EQ(Le32(bytes, c.dibBytes), 0u);
    std::vector<std::string> log;
    std::ifstream in(dir.File("io.log"));
    for (std::string line; std::getline(in, line);) {
      // Keeps each line from after the 23-character marker " : _CopyBitmaptoDIBEx: ".
      const size_t at = line.find(" : _CopyBitmaptoDIBEx: ");
      ASSERT_NE(at, std::string::npos) << line;
      log.push_back(line.substr(at + 23));
    }
    EXPECT_EQ(log, c.log);
  }
}

// The DIB the clipboard makes from its raw block when first read is the one a
// copy made at once: every format (those a DIB converts through a bitmap),
// widths that leave bits and bytes over in a row, rows of another alignment;
// a block the raw reader refuses gives none. Written span by span for another
// program reading it in pieces (spans of a byte, of a few, cutting rows
// anywhere, or all of it), it is the same DIB, where its rows are the raw
// block's as they are; a format a DIB converts has none written so.
TEST(DIBExchange, ARawBlocksDibIsTheDibOfItsPicture) {
  const TIEBitmapFormat formats[] = {ie1g, ie8p, ie8g, ie16g, ie24RGB, ie32f, ieCMYK, ieRGB48, ieCIELab, ie32RGB};
  auto bytesOf = [](HGLOBAL block) {
    std::vector<uint8_t> bytes;
    if (!block) return bytes;
    const auto* p = static_cast<const uint8_t*>(GlobalLock(block));
    bytes.assign(p, p + GlobalSize(block));
    GlobalUnlock(block);
    GlobalFree(block);
    return bytes;
  };
  for (TIEBitmapFormat format : formats)
    for (int width : {1, 13, 33})
      for (int alignment : {32, 8}) {
        TIEBitmap b;
        // A row alignment other than 32 is set only after the location is ieMemory, and both come
        // before Allocate.
        if (alignment != 32) {
          b.SetLocation(ieMemory);
          b.SetRowAlignment(alignment);
        }
        ASSERT_TRUE(b.Allocate(width, 3, format));
        // The seed depends on width and format, so each case gets its own bytes; the linear
        // congruential step fills every byte of each row, padding included.
        uint32_t seed = uint32_t(width * 31 + format);
        for (int y = 0; y < 3; ++y)
          for (int64_t i = 0; i < b.RowLen(); ++i) b.ScanLine(y)[i] = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
        // Random bytes read as floats could be any value, NaN included; these rows hold 0, 0.25,
        // 0.5, 0.75 or 1.
        if (format == ie32f)
          for (int y = 0; y < 3; ++y)
            for (int x = 0; x < width; ++x) reinterpret_cast<float*>(b.ScanLine(y))[x] = float((x + y) % 5) / 4;
        for (int i = 0; i < b.PaletteLength(); ++i) b.SetPaletteColor(i, TRGB{uint8_t(i), uint8_t(3 * i), uint8_t(7 * i)});
        // The raw block is sized by RawSize and filled by SaveRawToStream.
        std::vector<uint8_t> raw(size_t(RawSize(b)));
        SaveRawToStream(b, raw.data(), nullptr);
        // The reference block is made straight from the bitmap at 96 x 120 DPI.
        const std::vector<uint8_t> want = bytesOf(CopyBitmaptoDIBEx(b, 0, 0, 0, 0, 96, 120));
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(bytesOf(RawPictureToDIBEx(raw.data(), raw.size(), 96, 120)), want)
            << int(format) << " " << width << " " << alignment;
        // A raw block two bytes short yields no DIB and no spans.
        EXPECT_EQ(RawPictureToDIBEx(raw.data(), raw.size() - 2, 96, 120), nullptr);
        const TDibSpans spans = RawPictureDibSpans(raw.data(), raw.size(), 96, 120);
        EXPECT_EQ(RawPictureDibSpans(raw.data(), raw.size() - 2, 96, 120).Size, 0u);
        // Only 1-bit, 8-bit and 24-bit RGB pictures have spans; the others report Size 0.
        if (format != ie1g && format != ie8p && format != ie8g && format != ie24RGB) {
          EXPECT_EQ(spans.Size, 0u) << int(format);
          continue;
        }
        ASSERT_EQ(spans.Size, want.size()) << int(format) << " " << width << " " << alignment;
        for (const size_t span : {size_t(1), size_t(7), size_t(45), want.size()}) {
          // The buffer starts as 0xA5, so any byte that Write leaves uncovered shows up as a
          // difference.
          std::vector<uint8_t> written(want.size(), 0xA5);
          for (size_t at = 0; at < written.size(); at += span)
            spans.Write(at, std::min(span, written.size() - at), written.data() + at);
          EXPECT_EQ(written, want) << int(format) << " " << width << " " << alignment << " in spans of " << span;
        }
      }
}

// DrawDib puts a packed DIB into a DIB section: 1 bit stays 1 bit, every other
// depth comes out 24 bits with the DIB's colours.
TEST(DIBExchange, DrawnIntoADibBitmapByDepth) {
  TIEBitmap p(5, 3, ie8p);
  p.SetPaletteColor(1, MakeRGB(200, 100, 50));
  p.SetPaletteColor(2, MakeRGB(1, 2, 3));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) p.SetPixel8(x, y, uint8_t(1 + (x + y) % 2));
  std::vector<uint8_t> dib = CopyBitmapToPackedDIB(p, 0, 0, 0, 0, 72, 72);
  TIEDibbitmap target;
  ASSERT_EQ(DrawDIBToDibBitmap(dib.data(), dib.size(), target), 8);
  ASSERT_EQ(target.PixelFormat(), ie24RGB);
  ASSERT_EQ(target.Width(), 5);
  ASSERT_EQ(target.Height(), 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      const uint8_t* px = target.ScanLine(y) + 3 * x;
      const TRGB want = (x + y) % 2 ? MakeRGB(1, 2, 3) : MakeRGB(200, 100, 50);
      // DIB section rows are stored blue, green, red.
      EXPECT_EQ(MakeRGB(px[2], px[1], px[0]), want) << x << "," << y;
    }
  TIEBitmap g(9, 2, ie1g);
  g.Fill(0);
  g.ScanLine(1)[0] = 0x80;
  const std::vector<uint8_t> one = CopyBitmapToPackedDIB(g, 0, 0, 0, 0, 72, 72);
  ASSERT_EQ(DrawDIBToDibBitmap(one.data(), one.size(), target), 1);
  EXPECT_EQ(target.PixelFormat(), ie1g);
  EXPECT_TRUE(target.ScanLine(1)[0] & 0x80);
  EXPECT_FALSE(target.ScanLine(0)[0] & 0x80);
  // Rows the block does not hold are not drawn from outside it.
  dib.resize(dib.size() - 1);
  EXPECT_EQ(DrawDIBToDibBitmap(dib.data(), dib.size(), target), 0);
  // 20 bytes is less than the 40-byte header.
  EXPECT_EQ(DrawDIBToDibBitmap(dib.data(), 20, target), 0);
}

TEST(DIBExchange, MalformedBlocksLeaveTheBitmapAlone) {
  TIEBitmap good(2, 2, ie24RGB);
  std::vector<uint8_t> dib = CopyBitmapToPackedDIB(good, 0, 0, 0, 0, 72, 72);
  std::vector<uint8_t> huge = dib;
  // Sets the width to 0x7FFFFFFF.
  huge[4] = 0xFF, huge[5] = 0xFF, huge[6] = 0xFF, huge[7] = 0x7F;  // width far beyond the data
  std::vector<uint8_t> cut = dib;
  cut.resize(dib.size() - 5);
  std::vector<uint8_t> badDepth = dib;
  badDepth[14] = 7;
  // The last case holds only the first 20 bytes of the header.
  const std::vector<std::vector<uint8_t>> cases = {huge, cut, badDepth, std::vector<uint8_t>(dib.begin(), dib.begin() + 20)};
  for (size_t i = 0; i < cases.size(); ++i) {
    TIEBitmap target(1, 1, ie8g);
    // Each failure returns 0 and leaves the target 1 x 1 ie8g.
    EXPECT_EQ(DIBToIEBitmap(cases[i].data(), cases[i].size(), target), 0) << i;
    EXPECT_EQ(target.Width(), 1) << i;
    EXPECT_EQ(target.PixelFormat(), ie8g) << i;
  }
  TIEBitmap target;
  EXPECT_EQ(DIBToIEBitmap(nullptr, 100, target), 0);
}

// Pillow reads the packed DIB behind a file header as the same picture.
TEST(DIBExchangeOracle, PillowReadsThePackedDIB) {
  // Skipped when python3 or Pillow is absent.
  if (!std::filesystem::exists("/usr/bin/python3") ||
      !qvtest::HavePython("PIL.Image"))
    GTEST_SKIP() << "Pillow is not installed";
  TIEBitmap b(5, 3, ie8p);
  for (int i = 0; i < 256; ++i) b.SetPaletteColor(i, MakeRGB(uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) b.SetPixel8(x, y, uint8_t(40 * y + 7 * x));
  const std::vector<uint8_t> dib = CopyBitmapToPackedDIB(b, 0, 0, 0, 0, 96, 96);
  // A 14-byte file header: "BM", the file size, 4 reserved zero bytes, then the pixel offset after
  // the header, the info header and the 1024-byte table.
  std::vector<uint8_t> file = {'B', 'M'};
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) file.push_back(uint8_t(v >> (8 * i)));
  };
  put32(uint32_t(14 + dib.size()));
  put32(0);
  put32(14 + 40 + 1024);
  file.insert(file.end(), dib.begin(), dib.end());
  qvtest::TempDir dir;
  qvtest::WriteFileBytes(dir.File("p.bmp"), file);
  std::string out;
  ASSERT_EQ(qvtest::RunCommand("/usr/bin/python3 -c \"import PIL.Image as I; im=I.open('" + dir.File("p.bmp") +
                                   "').convert('RGB'); print(' '.join('%d,%d,%d' % im.getpixel((x,y)) for y in "
                                   "range(3) for x in range(5)))\"",
                               &out),
            0);
  std::string expect;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      const int i = 40 * y + 7 * x;
      expect += (expect.empty() ? "" : " ") + std::to_string(i) + "," + std::to_string(255 - i) + "," + std::to_string(i / 2);
    }
  // Trailing newlines from print are cut before the compare.
  EXPECT_EQ(out.substr(0, out.find_last_not_of("\n") + 1), expect);
}

}  // namespace

namespace {

// A 1-bit framework bitmap whose colour table is white then black: the
// expansion goes by the bits, not by the table.
void InvertedTable(TBitmap& b) {
  // LOGPALETTE holds one entry itself, so one more PALETTEENTRY makes room for two.
  uint8_t buf[sizeof(LOGPALETTE) + sizeof(PALETTEENTRY)];
  auto* lp = reinterpret_cast<LOGPALETTE*>(buf);
  lp->palVersion = 0x300;
  lp->palNumEntries = 2;
  lp->palPalEntry[0] = PALETTEENTRY{255, 255, 255, 0};
  lp->palPalEntry[1] = PALETTEENTRY{0, 0, 0, 0};
  b.SetPalette(CreatePalette(lp));
}

}  // namespace

TEST(FrameworkBitmaps, OneBitExpandsBySetBitsAndCopiesKeepRowsAndColours) {
  TBitmap mono;
  mono.SetPixelFormat(pf1bit);
  mono.SetSize(11, 3);  // a whole byte and a partial one per row
  InvertedTable(mono);
  for (int y = 0; y < 3; ++y) {
    auto* row = static_cast<uint8_t*>(mono.ScanLine(y));
    // Each row's first byte differs by row; 0xC0 sets pixels 8 and 9 and clears pixel 10 in the
    // partial byte.
    row[0] = uint8_t(0xA5 ^ y);
    row[1] = 0xC0;
  }
  int reports = 0, last = 0;
  TBitmap rgb;
  // The callback counts reports and keeps the last percent.
  Expand1BitToRGB(mono, rgb, nullptr, [&](TObject*, int percent) { ++reports, last = percent; });
  ASSERT_EQ(rgb.PixelFormat(), pf24bit);
  ASSERT_EQ(rgb.GetWidth(), 11);
  ASSERT_EQ(rgb.GetHeight(), 3);
  EXPECT_EQ(reports, 3);
  EXPECT_EQ(last, 85);  // trunc(3 x 100 / 3.5): the finish reports the 100
  for (int y = 0; y < 3; ++y) {
    const auto* row = static_cast<const uint8_t*>(rgb.ScanLine(y));
    const auto* bits = static_cast<const uint8_t*>(mono.ScanLine(y));
    for (int x = 0; x < 11; ++x) {
      // Set bits become 255 and clear bits 0, even though the table maps index 0 to white.
      const uint8_t want = (bits[x / 8] & (0x80 >> (x % 8))) ? 255 : 0;
      for (int k = 0; k < 3; ++k) ASSERT_EQ(row[3 * x + k], want) << x << "," << y;
    }
  }
  // A copy takes size, depth, colour table and rows; the clone is its own.
  TBitmap copy;
  copy.SetPixelFormat(pf24bit);
  copy.SetSize(2, 2);
  // The 24-bit 2 x 2 target takes on the source's 1-bit depth, size and table.
  CopyTBitmap(mono, copy);
  ASSERT_EQ(copy.PixelFormat(), pf1bit);
  ASSERT_EQ(copy.GetWidth(), 11);
  EXPECT_EQ(copy.View().colors[0].rgbRed, 255);
  EXPECT_EQ(copy.View().colors[1].rgbRed, 0);
  for (int y = 0; y < 3; ++y)
    EXPECT_EQ(std::memcmp(copy.ScanLine(y), mono.ScanLine(y), 2), 0) << y;
  std::unique_ptr<TBitmap> clone = CloneTBitmap(rgb);
  ASSERT_NE(clone.get(), &rgb);
  EXPECT_EQ(clone->GetWidth(), 11);
  // A 24-bit row of 11 pixels is 33 bytes.
  EXPECT_EQ(std::memcmp(clone->ScanLine(2), rgb.ScanLine(2), 33), 0);
  // An empty source leaves a 1 x 1 bitmap of its depth.
  TBitmap empty;
  empty.SetPixelFormat(pf8bit);
  // The empty 8-bit source turns the copy into a 1 x 1 8-bit bitmap.
  CopyTBitmap(empty, copy);
  EXPECT_EQ(copy.GetWidth(), 1);
  EXPECT_EQ(copy.PixelFormat(), pf8bit);
}
