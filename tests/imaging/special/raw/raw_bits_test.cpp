// The fast bit reader and the unrolled Huffman tables of the compressed
// loaders, against bits worked out by hand: stuffing bytes dropped also where
// an 0xFF ends the reader's input block, zeros past the end, and codes longer
// than a table's first width.
#include <gtest/gtest.h>

#include <algorithm>

#include "imaging/special/raw/raw_bits.h"
#include "platform/rtl/streams.h"
#include "tests/imaging/special/raw/raw_fixtures.h"

using namespace rawtest;

namespace {

// The bytes a reader over data takes, read 8 bits at a time, then 3, 13 and
// 32 bits at a time, compared with the bits of expected (zeros after it).
void ExpectBits(const std::vector<uint8_t>& data, bool stuffed, const std::vector<uint8_t>& expected) {
  auto bitOf = [&](size_t k) { return k / 8 < expected.size() ? (expected[k / 8] >> (7 - k % 8)) & 1 : 0; };
  const size_t total = expected.size() * 8 + 96;  // on past the end
  for (int n : {8, 3, 13, 32}) {
    std::vector<uint8_t> copy = data;
    TCustomMemoryStream m(copy.data(), int64_t(copy.size()));
    TRawInput in(m);
    TRawBitReader bits(in, stuffed);
    for (size_t at = 0; at + size_t(n) <= total; at += size_t(n)) {
      uint32_t want = 0;
      for (int k = 0; k < n; ++k) want = want << 1 | uint32_t(bitOf(at + size_t(k)));
      const uint32_t got = bits.Get(n);
      if (got != want) {
        ADD_FAILURE() << n << "-bit read at bit " << at << ": " << got << ", want " << want;
        break;
      }
    }
  }
}

TEST(RawBitReader, DropsTheByteAfterEvery0xFFAlsoAcrossInputBlocks) {
  // The reader takes its input 65536 bytes at a time: 0xFF as the last byte
  // of the first block leaves its stuffing byte to the next one.
  std::vector<uint8_t> data = RandomBytes(65536 * 2 + 40, 3);
  for (uint8_t& b : data)
    if (b == 0xFF) b = 0x7F;
  for (size_t at : {size_t(0), size_t(10), size_t(11), size_t(65533), size_t(65535), size_t(65536 * 2 + 30)}) {
    data[at] = 0xFF;
    data[at + 1] = 0x5A;  // whatever follows an 0xFF is passed over
  }
  data[65536 * 2 + 38] = 0xFF;  // the last byte but one: its stuffing byte is the last
  std::vector<uint8_t> expected;
  for (size_t k = 0; k < data.size(); ++k) {
    expected.push_back(data[k]);
    if (data[k] == 0xFF) ++k;
  }
  ExpectBits(data, true, expected);
  // Without stuffing every byte is data.
  ExpectBits(data, false, data);
}

TEST(RawBitReader, StartsWhereTheInputStands) {
  std::vector<uint8_t> data = {1, 2, 3, 0xA5, 0x3C};
  TCustomMemoryStream m(data.data(), int64_t(data.size()));
  TRawInput in(m);
  in.Seek(3);
  TRawBitReader bits(in, false);
  EXPECT_EQ(bits.Get(4), 0xAu);
  EXPECT_EQ(bits.Get(8), 0x53u);
  EXPECT_EQ(bits.Get(4), 0xCu);
  EXPECT_EQ(bits.Get(16), 0u);
}

// A tree with codes of 1 to 9 bits, one short of full; the symbols are their
// own code lengths (length 9 twice: 9 and 19).
const uint8_t kSource[] = {1, 1, 1, 1, 1, 1, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 9, 19};

TEST(RawHuffTable, DecodesEveryCodeThroughAsManyTablesAsItTakes) {
  const auto codes = CanonicalCodes(kSource);
  TBitWriter w;
  for (int round = 0; round < 3; ++round)
    for (const auto& [symbol, code] : codes) w.Put(code.Bits, code.Length);
  w.Put(0x2D, 6);  // bits after the last code
  w.Flush();
  for (int width : {1, 3, 8, 16}) {
    // Narrow first tables leave the long codes to second and third ones.
    TCustomMemoryStream m(w.Out.data(), int64_t(w.Out.size()));
    TRawDecoderState s(m);
    reset_huffman_table(s);
    build_huffman_tree(s, kSource, int(sizeof kSource), 0);
    const TRawHuffTable t = BuildHuffTable(s, 0, width);
    EXPECT_EQ(t.Bits, std::min(width, 9)) << width;
    TRawBitReader bits(s.In, false);
    for (int round = 0; round < 3; ++round)
      for (const auto& [symbol, code] : codes) EXPECT_EQ(DecodeHuffman(t, bits), symbol) << width << ", length " << code.Length;
    EXPECT_EQ(bits.Get(6), 0x2Du) << width;
  }
}

}  // namespace
