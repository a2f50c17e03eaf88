// The DIB header decoder that every bitmap and icon reader shares: the fields
// it takes from headers of each length, and how ReadDibHeader judges them.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "platform/graphics/dib_header.h"
#include "platform/rtl/byte_order.h"

namespace {

// A header of the given length in the info layout (or the core one at 12
// bytes), with distinct values in every field and masks at 40.. where it
// is long enough, then `after` spare bytes of 0xEE.
std::vector<uint8_t> Header(uint32_t length, uint32_t compression, size_t after = 0) {
  std::vector<uint8_t> b(length + after, 0xEE);
  std::fill(b.begin(), b.begin() + length, 0);
  WriteLE32(b.data(), length);
  if (length == 12) {
    WriteLE16(&b[4], 7), WriteLE16(&b[6], 5), WriteLE16(&b[8], 1), WriteLE16(&b[10], 8);
    return b;
  }
  auto put = [&](size_t at, uint32_t v) {
    if (at + 4 <= length) WriteLE32(&b[at], v);
  };
  put(4, 7), put(8, uint32_t(-5));
  if (length >= 16) WriteLE16(&b[12], 1), WriteLE16(&b[14], 32);
  put(16, compression), put(20, 140), put(24, 3780), put(28, 2835), put(32, 0);
  put(40, 0xFF0000), put(44, 0xFF00), put(48, 0xFF), put(52, 0xFF000000);
  return b;
}

TEST(DibHeaderFields, EachLengthGivesTheFieldsItHolds) {
  struct Case {
    uint32_t length;
    bool core;
    int32_t height;
    int bitCount;
    DWORD compression, sizeImage;
    LONG xPels;
    DWORD masks[4];
  } cases[] = {
      {12, true, 5, 8, BI_RGB, 0, 0, {0, 0, 0, 0}},
      // A short OS/2 header: what lies past its 16 bytes stays at its default.
      {16, false, -5, 32, BI_RGB, 0, 0, {0, 0, 0, 0}},
      {40, false, -5, 32, BI_BITFIELDS, 140, 3780, {0, 0, 0, 0}},
      {52, false, -5, 32, BI_BITFIELDS, 140, 3780, {0xFF0000, 0xFF00, 0xFF, 0}},
      {56, false, -5, 32, BI_BITFIELDS, 140, 3780, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}},
      // The 64-byte OS/2 header's tail is no masks.
      {64, false, -5, 32, BI_BITFIELDS, 140, 3780, {0, 0, 0, 0}},
      {124, false, -5, 32, BI_BITFIELDS, 140, 3780, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const std::vector<uint8_t> b = Header(c.length, BI_BITFIELDS, 16);
    TDibHeader h;
    DecodeDibHeaderFields(b.data(), c.length, h);
    EXPECT_EQ(h.size, c.length);
    EXPECT_EQ(h.core, c.core);
    EXPECT_EQ(h.entryBytes, c.core ? 3 : 4);
    EXPECT_EQ(h.width, 7);
    EXPECT_EQ(h.height, c.height);
    EXPECT_EQ(h.bitCount, c.bitCount);
    EXPECT_EQ(h.compression, c.length >= 20 ? c.compression : DWORD(BI_RGB));
    EXPECT_EQ(h.sizeImage, c.sizeImage);
    EXPECT_EQ(h.xPelsPerMeter, c.xPels);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(h.masks[k], c.masks[k]) << k;
  }
}

TEST(DibHeaderFields, FewerBytesThanTheHeaderLeaveTheRestAtTheirDefaults) {
  const std::vector<uint8_t> b = Header(40, BI_RGB);
  TDibHeader h;
  DecodeDibHeaderFields(b.data(), 10, h);
  EXPECT_EQ(h.size, 40u);
  EXPECT_EQ(h.width, 7);
  EXPECT_EQ(h.height, 0);
  EXPECT_EQ(h.planes, 1);
  EXPECT_EQ(h.bitCount, 0);
  TDibHeader none;
  DecodeDibHeaderFields(b.data(), 2, none);
  EXPECT_EQ(none.size, 0u);
}

TEST(ReadDibHeader, MasksComeFromTheHeaderOrAfterItAndOnlyWithBitFields) {
  TDibHeader h;
  // A 40-byte header: the three masks follow it and the table starts behind them.
  std::vector<uint8_t> b = Header(40, BI_BITFIELDS, 12);
  WriteLE32(&b[40], 0xF800), WriteLE32(&b[44], 0x07E0), WriteLE32(&b[48], 0x001F);
  ASSERT_EQ(ReadDibHeader(b.data(), b.size(), h), drNone);
  EXPECT_EQ(h.masks[0], 0xF800u);
  EXPECT_EQ(h.masks[2], 0x001Fu);
  EXPECT_EQ(h.masks[3], 0u);
  EXPECT_EQ(h.tableOffset, 52u);
  EXPECT_EQ(ReadDibHeader(b.data(), 48, h), drHeaderCutShort);

  // A 56-byte header holds its own four masks; the table follows the header.
  b = Header(56, BI_BITFIELDS);
  ASSERT_EQ(ReadDibHeader(b.data(), b.size(), h), drNone);
  EXPECT_EQ(h.masks[3], 0xFF000000u);
  EXPECT_EQ(h.tableOffset, 56u);

  // Without bit fields the masks a long header stores mean nothing.
  b = Header(124, BI_RGB);
  ASSERT_EQ(ReadDibHeader(b.data(), b.size(), h), drNone);
  for (DWORD m : h.masks) EXPECT_EQ(m, 0u);
  EXPECT_FALSE(h.bitFields);

  // Lengths the decoder takes but ReadDibHeader's rules refuse.
  b = Header(16, BI_RGB);
  EXPECT_EQ(ReadDibHeader(b.data(), b.size(), h), drHeaderSize);
  b = Header(128, BI_RGB);
  EXPECT_EQ(ReadDibHeader(b.data(), b.size(), h), drHeaderSize);
}

// Both the BMP and the ICO reader take their resolution from here. A field of
// zero or below gives the reader's default: "unknown" is written as 0, and a
// negative resolution would turn sizes computed from it inside out.
TEST(DibResolution, PelsPerMeterGiveRoundedDotsPerInchOrTheFallback) {
  const struct {
    int32_t ppm;
    int dpi;
  } cases[] = {
      {2835, 72}, {3780, 96}, {3779, 96}, {11811, 300},  // 2.54 cm to the inch
      {20, 1},    {19, 60},   {1, 60},    {0, 60},       // rounds to no dot: the fallback
      {-2835, 60}, {INT32_MIN, 60},                      // damage: the fallback, never a negative DPI
      {INT32_MAX, 54546085},
  };
  for (const auto& c : cases) EXPECT_EQ(DpiFromPelsPerMeter(c.ppm, 60), c.dpi) << c.ppm;
}

}  // namespace
