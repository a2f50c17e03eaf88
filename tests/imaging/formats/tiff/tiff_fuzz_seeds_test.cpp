// Seeds of the fax and LZW decoder target: a width byte, then a strip coded
// by our encoders (checked in under fuzz/corpus, rewritten with
// QV_WRITE_FUZZ_SEEDS set).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "imaging/formats/tiff/tiff_ccitt.h"
#include "imaging/formats/tiff/tiff_lzw.h"
#include "platform/rtl/streams.h"
#include "tests/support/test_support.h"
#include "fuzz_seeds.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Seed(int coding) {
  // With widthByte 4 the rows are 1 + 4 * 13 = 53 pixels wide, and the single byte written first
  // carries that 4.
  const int widthByte = 4, width = 1 + widthByte * 13;  // the target's width rule
  TMemoryStream s;
  const uint8_t w = uint8_t(widthByte);
  s.WriteBuffer(&w, 1);
  TCCITTEncoderState state;
  void* lzw = nullptr;
  // The same state and LZW handle carry across all 12 rows, so the rows must be coded in this
  // order.
  for (int r = 0; r < 12; ++r) {
    // Each row is padded to whole 32-bit words, so 53 pixels take (53 + 31) / 32 * 4 = 8 bytes.
    Bytes row(size_t((width + 31) / 32 * 4), 0);
    // Row r sets pixels r, 2r+3, 3r+6…, most significant bit first; for row 0 that is 0, 3, 6….
    for (int x = r; x < width; x += 3 + r) row[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
    if (coding == 0) CCITTEncodeHuffman(row.data(), width, s, 1);
    if (coding == 1) CCITTEncodeG3(row.data(), width, s, 1, state);
    if (coding == 2) CCITTEncodeG3_2D(row.data(), width, s, 1, state);
    if (coding == 3) CCITTEncodeG4(row.data(), width, s, 1, state);
    if (coding == 4) TIFFLZWCompress(row.data(), (width + 7) / 8, &s, lzw);
  }
  if (coding == 1) CCITTEncodeG3(nullptr, width, s, 1, state);
  if (coding == 2) CCITTEncodeG3_2D(nullptr, width, s, 1, state);
  if (coding == 3) CCITTEncodeG4(nullptr, width, s, 1, state);
  if (coding == 4) TIFFLZWCompress(nullptr, 0, &s, lzw);
  Bytes out(size_t(s.Size()));
  // Writing left the position at the end, so rewind before copying out every byte.
  s.SetPosition(0);
  s.Read(out.data(), s.Size());
  return out;
}

}  // namespace

TEST(FuzzSeeds, TiffCodecSeedsWrittenWhenAskedAndPresent) {
  const char* names[] = {"mh.bin", "g3.bin", "g3_2d.bin", "g4.bin", "lzw.bin"};
  std::vector<qvtest::TFuzzSeed> seeds;
  // The names are indexed by coding, so their order must match codings 0 to 4.
  for (int coding = 0; coding < 5; ++coding) seeds.push_back({"tiff_codecs", names[coding], Seed(coding)});
  qvtest::WriteOrCheckFuzzSeeds(seeds);
}
