// A bitmap slot's PNG in an IEV stream gives the bitmap the PNG filter makes of
// it, whichever decoder has it: plain 8-bit RGB goes through the program's own
// PNG decoder, anything else (gamma, alpha, grey, 16 bits) and damaged data
// through the filter. The PNGs are made here, rows of every filter type.
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/io/image_lib_io.h"
#include "platform/rtl/byte_order.h"
#include "platform/rtl/streams.h"
#include "support/test_support.h"
#include "vect_test_support.h"

namespace {

std::vector<uint8_t> Chunk(const char* name, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> c(12 + data.size());
  WriteBE32(c.data(), uint32_t(data.size()));
  std::memcpy(c.data() + 4, name, 4);
  if (!data.empty()) std::memcpy(c.data() + 8, data.data(), data.size());
  WriteBE32(c.data() + 8 + data.size(), uint32_t(crc32(0, c.data() + 4, uInt(4 + data.size()))));
  return c;
}

enum class Damage { none, shortData, badCrc };

struct PngCase {
  const char* name;
  int depth, colorType;
  std::vector<std::string> ancillary;  // chunks before the image data
  Damage damage;
};

// A w x h PNG whose rows use filter types 0 to 4 in turn over arbitrary bytes
// (any bytes are valid filtered data), its image data in two IDAT chunks.
std::vector<uint8_t> MakePng(const PngCase& c, int w, int h) {
  const int channels = c.colorType == 2 ? 3 : c.colorType == 6 ? 4 : 1;
  const int rowBytes = w * channels * c.depth / 8;
  std::vector<uint8_t> raw;
  for (int y = 0; y < h; ++y) {
    raw.push_back(uint8_t(y % 5));
    for (int i = 0; i < rowBytes; ++i) raw.push_back(uint8_t(i * 7 + y * 13 + (i * y) % 11));
  }
  if (c.damage == Damage::shortData) raw.resize(raw.size() - size_t(rowBytes) - 1);
  uLongf size = compressBound(uLong(raw.size()));
  std::vector<uint8_t> packed(size);
  compress2(packed.data(), &size, raw.data(), uLong(raw.size()), 6);
  packed.resize(size);
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  auto add = [&](const std::vector<uint8_t>& chunk) { png.insert(png.end(), chunk.begin(), chunk.end()); };
  std::vector<uint8_t> ihdr(13, 0);
  WriteBE32(ihdr.data(), uint32_t(w));
  WriteBE32(ihdr.data() + 4, uint32_t(h));
  ihdr[8] = uint8_t(c.depth);
  ihdr[9] = uint8_t(c.colorType);
  add(Chunk("IHDR", ihdr));
  for (const std::string& name : c.ancillary) {
    std::vector<uint8_t> data;
    if (name == "bKGD") data = {0, 10, 0, 200, 0, 30};
    if (name == "gAMA") data = {0, 0, 0x55, 0x55};  // 0.21845: far from 1/2.2
    if (name == "pHYs") data = {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1};
    if (name == "tEXt") data = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'};
    add(Chunk(name.c_str(), data));
  }
  const size_t half = packed.size() / 2;
  add(Chunk("IDAT", std::vector<uint8_t>(packed.begin(), packed.begin() + long(half))));
  add(Chunk("IDAT", std::vector<uint8_t>(packed.begin() + long(half), packed.end())));
  if (c.damage == Damage::badCrc) png[png.size() - 1] ^= 0x5A;  // the last IDAT's CRC
  add(Chunk("IEND", {}));
  return png;
}

// The bitmap the PNG filter alone makes of the bytes, or null when it refuses them.
std::unique_ptr<TIEBitmap> FilterDecode(const std::vector<uint8_t>& png) {
  auto bitmap = std::make_unique<TIEBitmap>();
  std::unique_ptr<TImageLibIO> io = TImageLibIO::CreateForBitmap(bitmap.get());
  TCustomMemoryStream ms(png.data(), int64_t(png.size()));
  io->LoadPNGStream(ms);
  if (io->Aborting() || bitmap->Width() <= 0 || bitmap->Height() <= 0) return nullptr;
  return bitmap;
}

bool SameRows(TIEBitmap& a, TIEBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat()) return false;
  const size_t bytes = size_t(a.Width()) * size_t(a.BitCount() / 8);
  for (int y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.ScanLine(y), b.ScanLine(y), bytes) != 0) return false;
  return true;
}

// An IEV stream of one bitmap object whose slot holds the given PNG.
std::vector<uint8_t> IevWithSlotPng(TImageLibVect& v, const std::vector<uint8_t>& png) {
  auto picture = std::make_unique<TIEBitmap>(5, 4, ie24RGB);
  picture->Fill(0x336699);
  auto object = VectObject(ievkBitmap, 0, 0, 20, 20);
  v.SetObjBitmap(v.AddObjectRec(*object), picture.get());
  TMemoryStream saved;
  EXPECT_TRUE(v.SaveObjectsToStream(saved, IEV_ALL_OBJECTS));
  const auto* bytes = static_cast<const uint8_t*>(saved.Memory());
  const std::vector<uint8_t> iev(bytes, bytes + saved.Size());
  size_t pngAt = 0, pngEnd = 0;
  for (size_t i = 0; i + 8 <= iev.size() && pngAt == 0; ++i)
    if (std::memcmp(iev.data() + i, "\x89PNG", 4) == 0) pngAt = i;
  for (size_t i = pngAt; i + 8 <= iev.size() && pngEnd == 0; ++i)
    if (std::memcmp(iev.data() + i + 4, "IEND", 4) == 0) pngEnd = i + 12;
  EXPECT_GT(pngAt, 0u);
  EXPECT_GT(pngEnd, pngAt);
  std::vector<uint8_t> stream(iev.begin(), iev.begin() + long(pngAt));
  stream.insert(stream.end(), png.begin(), png.end());
  stream.insert(stream.end(), iev.begin() + long(pngEnd), iev.end());
  return stream;
}

TEST_F(VectTest, ABitmapSlotsPngLoadsAsThePngFilterDecodesIt) {

  const PngCase cases[] = {
      {"plain RGB", 8, 2, {}, Damage::none},
      {"RGB with background, density and text", 8, 2, {"bKGD", "pHYs", "tEXt"}, Damage::none},
      {"RGB with gamma", 8, 2, {"gAMA"}, Damage::none},
      {"RGB of 16 bits", 16, 2, {}, Damage::none},
      {"RGBA", 8, 6, {}, Damage::none},
      {"grey", 8, 0, {}, Damage::none},
      {"RGB whose image data stops a row short", 8, 2, {}, Damage::shortData},
      {"RGB with a damaged CRC", 8, 2, {}, Damage::badCrc},
  };
  for (const PngCase& c : cases) {
    for (const int w : {1, 7, 33}) {
      SCOPED_TRACE(std::string(c.name) + ", width " + std::to_string(w));
      const std::vector<uint8_t> png = MakePng(c, w, 11);
      TImageLibVect maker(nullptr);
      const std::vector<uint8_t> stream = IevWithSlotPng(maker, png);
      TMemoryStream s;
      s.WriteBuffer(stream.data(), int64_t(stream.size()));
      s.SetPosition(0);
      TImageLibVect loaded(nullptr);
      const bool ok = loaded.LoadObjectsFromStream(s, false);
      std::unique_ptr<TIEBitmap> expected = FilterDecode(png);
      if (!expected) {
        EXPECT_FALSE(ok);
        continue;
      }
      ASSERT_TRUE(ok) << loaded.LastLoadError();
      const TIEVObject* r = loaded.GetObjectRec(loaded.GetObjFromIndex(0));
      ASSERT_NE(r, nullptr);
      TIEBitmap* got = loaded.GetBitmapAt(r->BitmapIndex);
      ASSERT_NE(got, nullptr);
      EXPECT_TRUE(SameRows(*got, *expected));
      ASSERT_EQ(got->HasAlphaChannel(), expected->HasAlphaChannel());
      if (expected->HasAlphaChannel()) {
        EXPECT_TRUE(SameRows(*got->AlphaChannel(), *expected->AlphaChannel()));
      }
    }
  }
}

}  // namespace

// Seeds of fuzz/iev_stream with a plain RGB slot PNG (the program's own PNG
// decoder) and one whose image data stops short: run with QV_WRITE_FUZZ_SEEDS
// set to fuzz/corpus to write them; otherwise checks that they are committed.
TEST(FuzzSeeds, VectorSlotPngSeedsWrittenWhenAskedAndPresent) {
  RegisterFormatFilters();
  qvtest::EnsureImageIO();
  const struct {
    const char* name;
    Damage damage;
  } seeds[] = {{"slot_png_plain.iev", Damage::none}, {"slot_png_short.iev", Damage::shortData}};
  const char* out = std::getenv("QV_WRITE_FUZZ_SEEDS");
  for (const auto& seed : seeds) {
    if (out && *out) {
      TImageLibVect v(nullptr);
      const std::vector<uint8_t> bytes = IevWithSlotPng(v, MakePng(PngCase{"", 8, 2, {}, seed.damage}, 6, 5));
      const std::filesystem::path dir = std::filesystem::path(out) / "iev_stream";
      std::filesystem::create_directories(dir);
      qvtest::WriteFileBytes((dir / seed.name).string(), bytes);
      continue;
    }
    const std::filesystem::path file = std::filesystem::path(QV_SOURCE_DIR) / "fuzz" / "corpus" / "iev_stream" / seed.name;
    EXPECT_TRUE(std::filesystem::exists(file)) << file << " is missing: write the seeds again";
  }
}
