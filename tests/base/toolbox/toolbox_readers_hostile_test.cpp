// The toolbox's readers of outside bytes over a table of malformed inputs: they
// refuse or read within the data, never past it. The same inputs seed the
// toolbox_readers fuzz target (its first byte picks the reader).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/compact_encoding.h"
#include "base/toolbox/bitmap_fix32.h"
#include "base/toolbox/bitmap_utils.h"
#include "base/toolbox/fast_dib.h"
#include "fuzz_seeds.h"
#include "platform/graphics/png_header.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The selector bytes of the fuzz target.
constexpr uint8_t kFix32 = 0, kFast256 = 1 + 4 * 1, kCompact = 2, kPng = 3;

void Put32(Bytes& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
void Put16(Bytes& b, size_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); }

Bytes StreamBytes(TMemoryStream& s) { return Bytes(s.Memory(), s.Memory() + s.Size()); }

// A small BMP of the given depth written by the framework's bitmap.
Bytes Bmp(TPixelFormat format) {
  auto b = NewBitmap(format, 5, 3, 0x336699);
  TMemoryStream s;
  b->SaveToStream(s);
  return StreamBytes(s);
}

Bytes Bmp32() {
  TBitmapFix32 b;
  b.SetPixelFormat(pf32bit);
  b.SetSize(5, 3);
  std::fill(Block32(&b), Block32(&b) + 15, 0x80336699u);
  TMemoryStream s;
  b.SaveToStream(s);
  return StreamBytes(s);
}

struct THostile {
  std::string Name;
  Bytes Data;
  bool MustRefuse;
};

// Odd headers on a valid BMP: each field of the file and info headers set to
// what no writer gives, and the file cut inside each part.
std::vector<THostile> OddBmps(const Bytes& good) {
  std::vector<THostile> out;
  auto with = [&](const std::string& name, auto change, bool refuse) {
    Bytes b = good;
    change(b);
    out.push_back({name, b, refuse});
  };
  with("header_size_huge", [](Bytes& b) { Put32(b, 14, 0x7FFFFFF0); }, true);
  with("header_size_small", [](Bytes& b) { Put32(b, 14, 8); }, true);
  with("pixels_past_end", [](Bytes& b) { Put32(b, 10, 0x7FFFFFF0); }, true);
  with("pixels_inside_header", [](Bytes& b) { Put32(b, 10, 20); }, false);
  with("width_huge", [](Bytes& b) { Put32(b, 18, 0x7FFFFFFF); }, true);
  with("width_negative", [](Bytes& b) { Put32(b, 18, 0x80000000u); }, true);
  with("height_most_negative", [](Bytes& b) { Put32(b, 22, 0x80000000u); }, true);
  with("height_huge", [](Bytes& b) { Put32(b, 22, 0x10000000); }, true);
  // Row bytes times rows past 63 bits.
  with("width_and_height_huge",
       [](Bytes& b) {
         Put32(b, 18, 0x7FFFFFFF);
         Put32(b, 22, 0x40000003);
       },
       true);
  with("bits_0", [](Bytes& b) { Put16(b, 28, 0); }, false);
  with("bits_7", [](Bytes& b) { Put16(b, 28, 7); }, false);
  with("bits_64", [](Bytes& b) { Put16(b, 28, 64); }, false);
  with("bitfields_without_masks", [](Bytes& b) { Put32(b, 30, 3); }, false);
  with("compression_unknown", [](Bytes& b) { Put32(b, 30, 99); }, false);
  with("colours_used_huge", [](Bytes& b) { Put32(b, 46, 0x40000000); }, false);
  for (size_t cut : {size_t(1), size_t(13), size_t(14), size_t(30), size_t(53), good.size() - 1})
    out.push_back({"cut_at_" + std::to_string(cut), Bytes(good.begin(), good.begin() + long(cut)), false});
  return out;
}

// A PNG's start: the signature and an IHDR of 7 x 5, 8-bit RGBA.
Bytes PngStart() {
  Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
             0,    0,   0,   7,   0,    0,    0,    5,    8, 6, 0, 0,  0,  0,   0,   0,   0};
  return b;
}

std::vector<THostile> OddPngs() {
  std::vector<THostile> out;
  const Bytes good = PngStart();
  Bytes late = good;
  // A tEXt chunk before IHDR, of a length that runs past the data.
  const Bytes text = {0x7F, 0xFF, 0xFF, 0xF0, 't', 'E', 'X', 't'};
  late.insert(late.begin() + 8, text.begin(), text.end());
  out.push_back({"png_chunk_past_end", late, true});
  Bytes iend = good;
  const Bytes end = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0, 0, 0, 0};
  iend.insert(iend.begin() + 8, end.begin(), end.end());
  out.push_back({"png_iend_first", iend, true});
  for (size_t cut : {size_t(7), size_t(8), size_t(15), size_t(20), size_t(25)})
    out.push_back({"png_cut_at_" + std::to_string(cut), Bytes(good.begin(), good.begin() + long(cut)), true});
  return out;
}

Bytes CompactStrings() {
  TMemoryStream s;
  WriteCompactString(s, "abc");
  WriteCompactString(s, std::string(300, 'x'));
  WriteCompactString(s, "");
  return StreamBytes(s);
}

bool Fix32Loads(const Bytes& b) {
  TCustomMemoryStream s(b.data(), int64_t(b.size()));
  TBitmapFix32 bitmap;
  try {
    bitmap.LoadFromStream(s);
  } catch (const Exception&) {
    return false;
  }
  // What loads fits in what was there.
  EXPECT_LE(int64_t(bitmap.Width()) * bitmap.Height(), int64_t(b.size()));
  return true;
}

bool Fast256Loads(const Bytes& b) {
  TCustomMemoryStream s(b.data(), int64_t(b.size()));
  TFast256 fast;
  bool ok = false;
  try {
    ok = fast.LoadFromBmpStream(s, 1, 16);
  } catch (const Exception&) {
    return false;
  }
  if (ok) {
    EXPECT_LE(int64_t(fast.Width()) * fast.Height(), int64_t(b.size()) * 8);
  }
  return ok;
}

TEST(ToolboxReaders, OddBmpHeadersAreRefusedOrReadInside) {
  const Bytes deep = Bmp32();
  ASSERT_TRUE(Fix32Loads(deep));
  for (const auto& h : OddBmps(deep)) {
    SCOPED_TRACE("32-bit " + h.Name);
    const bool loaded = Fix32Loads(h.Data);
    if (h.MustRefuse) {
      EXPECT_FALSE(loaded);
    }
  }
  for (TPixelFormat f : {pf8bit, pf24bit}) {
    const Bytes good = Bmp(f);
    ASSERT_TRUE(Fast256Loads(good));
    for (const auto& h : OddBmps(good)) {
      SCOPED_TRACE("fast " + std::to_string(int(f)) + " " + h.Name);
      const bool loaded = Fast256Loads(h.Data);
      if (h.MustRefuse) {
        EXPECT_FALSE(loaded);
      }
    }
  }
}

TEST(ToolboxReaders, CompactStringsCutAnywhereRaise) {
  const Bytes all = CompactStrings();
  {
    TCustomMemoryStream s(all.data(), int64_t(all.size()));
    EXPECT_EQ(ReadCompactString(s), "abc");
    EXPECT_EQ(ReadCompactString(s), std::string(300, 'x'));
    EXPECT_EQ(ReadCompactString(s), "");
  }
  // Cut anywhere, reading the three strings raises before the end.
  for (size_t cut = 0; cut < all.size(); ++cut) {
    SCOPED_TRACE(cut);
    TCustomMemoryStream s(all.data(), int64_t(cut));
    EXPECT_THROW(
        {
          for (int i = 0; i < 3; ++i) (void)ReadCompactString(s);
        },
        EReadError);
  }
}

TEST(ToolboxReaders, PngHeaderPeekStaysInside) {
  const Bytes good = PngStart();
  EXPECT_EQ(FindPngHeader(good), 8);
  EXPECT_EQ(PngWidth(good), 7u);
  EXPECT_EQ(PngHeight(good), 5u);
  EXPECT_EQ(PngBitsPerPixel(good), 32);
  for (const auto& h : OddPngs()) {
    SCOPED_TRACE(h.Name);
    EXPECT_EQ(FindPngHeader(h.Data), -1);
    EXPECT_EQ(PngWidth(h.Data), 0u);
    EXPECT_EQ(PngBitsPerPixel(h.Data), 0);
  }
}

// The table above, each input behind its selector byte, is the fuzz target's seed corpus.
TEST(FuzzSeeds, ToolboxReadersSeedsWrittenWhenAskedAndPresent) {
  std::vector<qvtest::TFuzzSeed> seeds;
  auto add = [&](uint8_t selector, const std::string& name, const Bytes& data) {
    Bytes b = {selector};
    b.insert(b.end(), data.begin(), data.end());
    seeds.push_back({"toolbox_readers", name, b});
  };
  const Bytes deep = Bmp32();
  add(kFix32, "fix32_good.bmp", deep);
  for (const auto& h : OddBmps(deep)) add(kFix32, "fix32_" + h.Name + ".bmp", h.Data);
  const Bytes eight = Bmp(pf8bit), colour = Bmp(pf24bit);
  add(kFast256, "fast256_good8.bmp", eight);
  add(kFast256, "fast256_good24.bmp", colour);
  for (const auto& h : OddBmps(eight)) add(kFast256, "fast256_8_" + h.Name + ".bmp", h.Data);
  for (const auto& h : OddBmps(colour)) add(kFast256, "fast256_24_" + h.Name + ".bmp", h.Data);
  const Bytes strings = CompactStrings();
  add(kCompact, "compact_strings.bin", strings);
  for (size_t cut : {size_t(2), size_t(6), size_t(100)})
    add(kCompact, "compact_cut_at_" + std::to_string(cut) + ".bin", Bytes(strings.begin(), strings.begin() + long(cut)));
  add(kPng, "png_good.bin", PngStart());
  for (const auto& h : OddPngs()) add(kPng, h.Name + ".bin", h.Data);
  qvtest::WriteOrCheckFuzzSeeds(seeds);
}

}  // namespace
