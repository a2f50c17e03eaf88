// Reading PNG streams: the chunk rules, the row decoder's corner cases, and
// damaged files, which must fail with the picture's own errors.
#include <gtest/gtest.h>

#include <cstdlib>

#include <functional>

#include "png_test_util.h"

using namespace pngtest;

namespace {

// Big-endian four bytes, as PNG stores its integers; Be32(45455) gives 00 00 B1 8F.
Bytes Be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

// A 4 x 2 truecolour image: rows of filter byte 0 and 12 sample bytes.
Bytes SmallRgbRows() {
  Bytes raw;
  for (int y = 0; y < 2; y++) {
    raw.push_back(0);
    // Byte i of row y is y*100 + i*7, so row 1 runs 100, 107, ... 177. The result is 26 bytes,
    // with the second filter byte at index 13.
    for (int i = 0; i < 12; i++) raw.push_back(uint8_t(y * 100 + i * 7));
  }
  return raw;
}

// Colour type 2 at 8 bits, so 3 bytes a pixel and 12 a row; the middle chunks go between the
// header and the data.
Bytes SmallRgbPng(std::initializer_list<Bytes> middle = {}) { return SimplePng(4, 2, 8, 2, SmallRgbRows(), middle); }

// ------------------------------------------------------------ chunk model

TEST(PngChunks, CrcMatchesTheFormatsValue) {
  // Every IEND chunk ends with this CRC.
  EXPECT_EQ(ChunkCrc("IEND", nullptr, 0), 0xAE426082u);
}

TEST(PngChunks, RegistryPicksClassByExactName) {
  TPNGImage png;
  // Only the exact spelling PLTE maps to TChunkPLTE.
  EXPECT_NE(dynamic_cast<TChunkPLTE*>(NewChunkForName(&png, MakeChunkName("PLTE")).get()), nullptr);
  auto lower = NewChunkForName(&png, MakeChunkName("plte"));
  const TChunk& lowerChunk = *lower;
  // A name in other case gets the plain TChunk class but keeps its spelling.
  EXPECT_EQ(typeid(lowerChunk), typeid(TChunk));
  EXPECT_EQ(ChunkNameText(lower->ChunkName()), "plte");
}

TEST(PngChunks, AncillaryChunksSurviveAndChrmIsDropped) {
  const Bytes priv = Chunk("prIv", {1, 2, 3, 0, 255});
  const Bytes chrm = Chunk("cHRM", Bytes(32, 7));
  const Bytes file = SmallRgbPng({chrm, priv});
  TPNGImage png;
  LoadBytes(png, file);
  const auto chunks = ListChunks(SaveBytes(png));
  std::vector<std::string> names;
  for (const auto& c : chunks) names.push_back(c.name);
  // The private ancillary chunk is kept and saved before IDAT, while cHRM does not come back out.
  EXPECT_EQ(names, (std::vector<std::string>{"IHDR", "prIv", "IDAT", "IEND"}));
  // chunks[1] is prIv; its data, zero and 255 bytes included, is saved unchanged.
  EXPECT_EQ(chunks[1].data, (Bytes{1, 2, 3, 0, 255}));
}

TEST(PngChunks, IdatAfterTheImageIsSkippedEvenPastOtherChunks) {
  const Bytes file = Concat({Signature(), Ihdr(4, 2, 8, 2), Chunk("IDAT", Deflate(SmallRgbRows())),
                             Chunk("tEXt", {'a', 0, 'b'}), Chunk("IDAT", {9, 9, 9}), Chunk("IEND", {})});
  TPNGImage png;
  LoadBytes(png, file);
  // The file has six chunks but four are listed, and the samples match the plain image, so the
  // trailing IDAT never reaches the image.
  EXPECT_EQ(png.ChunkList().Count(), 4);
  EXPECT_EQ(SamplesOf(png).data, ReadWithLibpng(SmallRgbPng()).data);
}

TEST(PngChunks, StreamMayEndWithoutIend) {
  Bytes file = SmallRgbPng();
  // An empty IEND chunk takes 12 bytes: length, type and CRC.
  file.resize(file.size() - 12);
  TPNGImage png;
  EXPECT_NO_THROW(LoadBytes(png, file));
  EXPECT_EQ(png.GetWidth(), 4);
}

TEST(PngChunks, PaletteLengths) {
  const Bytes rows = {0, 0x01, 0, 0x23};  // 2 x 2 at 4 bits: indices 0,1 / 2,3
  auto load = [&](const Bytes& plte) {
    TPNGImage png;
    LoadBytes(png, SimplePng(2, 2, 4, 3, rows, {Chunk("PLTE", plte)}));
    return png.ChunkList().FirstOfClass<TChunkPLTE>()->Count();
  };
  // An empty PLTE loads with no entries.
  EXPECT_EQ(load({}), 0);
  // 768 bytes make the largest palette, 256 entries of three bytes.
  EXPECT_EQ(load(Bytes(768, 1)), 256);
  // 771 bytes would make 257 entries, and 10 bytes is not a multiple of 3; both raise
  // EPNGInvalidPalette.
  EXPECT_THROW(load(Bytes(771, 1)), EPNGInvalidPalette);
  EXPECT_THROW(load(Bytes(10, 1)), EPNGInvalidPalette);
}

TEST(PngChunks, PaletteEntriesAndTransparency) {
  const Bytes rows = {0, 0x01, 0, 0x23};
  TPNGImage png;
  LoadBytes(png, SimplePng(2, 2, 4, 3, rows,
                           {Chunk("PLTE", {10, 20, 30, 40, 50, 60}), Chunk("tRNS", {0, 128, 255})}));
  auto* plte = png.ChunkList().FirstOfClass<TChunkPLTE>();
  // Entries pack as red << 16 | green << 8 | blue; entry 1 is bytes 3 to 5 of the chunk.
  EXPECT_EQ(plte->PaletteEntry(1), (40u << 16) | (50u << 8) | 60u);
  // Six bytes give the palette two entries, so index 2 raises.
  EXPECT_THROW(plte->PaletteEntry(2), EPngError);
  auto* trns = png.ChunkList().FirstOfClass<TChunktRNS>();
  EXPECT_EQ(trns->Count(), 3);
  EXPECT_EQ(trns->Alpha()[1], 128);
  // tRNS gives three alphas; index 3, past them, reads as 255.
  EXPECT_EQ(trns->Alpha()[3], 255);
  EXPECT_TRUE(png.HasAlphaData());

  TPNGImage longTrns;
  LoadBytes(longTrns, SimplePng(2, 2, 4, 3, rows, {Chunk("PLTE", Bytes(48, 1)), Chunk("tRNS", Bytes(300, 7))}));
  // A 300-byte tRNS is counted as 256 entries.
  EXPECT_EQ(longTrns.ChunkList().FirstOfClass<TChunktRNS>()->Count(), 256);
}

TEST(PngChunks, GammaTables) {
  TPNGImage png;
  LoadBytes(png, SmallRgbPng({Chunk("gAMA", Be32(45455))}));
  for (int i = 0; i < 256; i++) {
    // A gAMA of 45455 gives both tables within 1 of the identity at every level.
    EXPECT_LE(std::abs(png.DecodeGamma[i] - i), 1) << i;
    EXPECT_LE(std::abs(png.EncodeGamma[i] - i), 1) << i;
  }
  // Loading again into the same picture with gAMA 0 leaves the decode table exactly the identity.
  LoadBytes(png, SmallRgbPng({Chunk("gAMA", Be32(0))}));
  for (int i = 0; i < 256; i++) EXPECT_EQ(png.DecodeGamma[i], i);
}

TEST(PngChunks, TextAndTime) {
  TPNGImage png;
  LoadBytes(png, SmallRgbPng({Chunk("tEXt", {'K', 'e', 'y', 0, 'v', 'a', 'l'}), Chunk("tIME", {7, 0xE0, 12, 31, 23, 59, 58})}));
  auto* text = png.ChunkList().FirstOfClass<TChunktEXt>();
  EXPECT_EQ(text->Keyword(), "Key");
  EXPECT_EQ(text->Text(), "val");
  auto* time = png.ChunkList().FirstOfClass<TChunktIME>();
  // tIME bytes are year (two bytes), month, day, hour, minute and second; Month reads byte 2 and
  // Second byte 6.
  EXPECT_EQ(time->Month, 12);
  EXPECT_EQ(time->Second, 58);
  // Saving writes both chunks back right after IHDR with the same data, in the order they were
  // read.
  const auto chunks = ListChunks(SaveBytes(png));
  EXPECT_EQ(chunks[1].data, (Bytes{'K', 'e', 'y', 0, 'v', 'a', 'l'}));
  EXPECT_EQ(chunks[2].data, (Bytes{7, 0xE0, 12, 31, 23, 59, 58}));
}

TEST(PngChunks, SizeRulesOfThePicture) {
  TPNGImage png;
  EXPECT_TRUE(png.GetEmpty());
  EXPECT_EQ(png.GetWidth(), 0);
  // Width cannot be set on an empty picture, nor height on a loaded one.
  EXPECT_THROW(png.SetWidth(3), EPngError);
  LoadBytes(png, SmallRgbPng());
  EXPECT_THROW(png.SetHeight(3), EPngError);
  // A block size of 10 is not taken: the size still reads 65535.
  png.SetIdatBlockSize(10);
  EXPECT_EQ(png.IdatBlockSize(), 65535u);
}

TEST(PngChunks, WidestImageLoads) {
  // One filter byte, then 65535 pixels of 3 bytes; width 65536 raises EPNGSizeExceeds among the
  // damaged cases below.
  Bytes raw(1 + 65535 * 3, 0);
  TPNGImage png;
  LoadBytes(png, SimplePng(65535, 1, 8, 2, raw));
  EXPECT_EQ(png.GetWidth(), 65535);
}

TEST(PngChunks, CopyKeepsChunksSettingsAndSamples) {
  TLibpngImage img;
  img.width = 20;
  img.height = 9;
  img.colorType = 6;
  img.withGamma = true;
  img.withText = true;
  FillRandomRows(img, 3);
  const Bytes file = WriteWithLibpng(img);
  TPNGImage source;
  LoadBytes(source, file);
  // 0x1F is set only on the source, so the copy can get it only through CopyFromPNG.
  source.SetRowFilters(0x1F);
  TPNGImage copy;
  copy.CopyFromPNG(source);
  EXPECT_EQ(copy.RowFilters(), 0x1F);
  // The saved bytes are compared whole, so chunks, settings and samples must all match.
  EXPECT_EQ(SaveBytes(copy), SaveBytes(source));
  // The copy holds the samples corrected by the same tables, so saving turns
  // them back: within the correction's rounding, the samples of the file.
  const Bytes saved = ReadWithLibpng(SaveBytes(copy)).data, original = ReadWithLibpng(file).data;
  ASSERT_EQ(saved.size(), original.size());
  for (size_t i = 0; i < saved.size(); i++) ASSERT_LE(std::abs(int(saved[i]) - int(original[i])), 1) << i;
}

// ------------------------------------------------------------ row decoder

TEST(PngRows, ManyOneByteIdatChunksDecodeLikeOne) {
  const Bytes z = Deflate(SmallRgbRows());
  Bytes file = Concat({Signature(), Ihdr(4, 2, 8, 2)});
  // Each byte of the deflated data gets its own IDAT chunk, so the decoder must carry its state
  // across chunk boundaries.
  for (uint8_t b : z) {
    const Bytes c = Chunk("IDAT", {b});
    file.insert(file.end(), c.begin(), c.end());
  }
  const Bytes end = Chunk("IEND", {});
  file.insert(file.end(), end.begin(), end.end());
  TPNGImage png;
  LoadBytes(png, file);
  EXPECT_EQ(SamplesOf(png).data, ReadWithLibpng(SmallRgbPng()).data);
}

TEST(PngRows, UnknownFilterTypeLeavesRowAsIs) {
  Bytes raw = SmallRgbRows();
  // Filter type 5 is outside the defined types 0 to 4; the row's samples must come through
  // unfiltered.
  raw[13] = 5;  // second row
  TPNGImage png;
  LoadBytes(png, SimplePng(4, 2, 8, 2, raw));
  const Bytes s = SamplesOf(png).data;
  // Sample row 2 starts at 12 in the decoded data and at 14 in the raw bytes, after the first row
  // and the second filter byte.
  EXPECT_EQ(Bytes(s.begin() + 12, s.end()), Bytes(raw.begin() + 14, raw.end()));
}

TEST(PngRows, SixteenBitSamplesKeepTheirHighByte) {
  TPNGImage png;
  // A 1 x 1 truecolour pixel at 16 bits: three samples of two bytes, of which only the high byte
  // of each is kept.
  LoadBytes(png, SimplePng(1, 1, 16, 2, {0, 0x12, 0xAB, 0x34, 0xCD, 0x56, 0xEF}));
  EXPECT_EQ(SamplesOf(png).data, (Bytes{0x12, 0x34, 0x56}));
}

TEST(PngRows, TwoBitGreyShowsFourEvenGreys) {
  for (uint8_t interlace : {0, 1}) {
    // 4 x 1 pixels of levels 0, 1, 2, 3; interlaced, x0 is in pass 1, x2 in
    // pass 4 and x1, x3 in pass 6.
    const Bytes raw = interlace == 0 ? Bytes{0, 0x1B} : Bytes{0, 0x00, 0, 0x80, 0, 0x70};
    // 0x1B packs levels 0, 1, 2, 3 at two bits each. The interlaced form gives pass 4 the byte
    // 0x80 for level 2 and pass 6 the byte 0x70 for levels 1 and 3.
    Bytes file = Concat({Signature(), Ihdr(4, 1, 2, 0, interlace), Chunk("IDAT", Deflate(raw)), Chunk("IEND", {})});
    TPNGImage png;
    LoadBytes(png, file);
    TChunkIHDR* h = png.Header();
    const uint8_t* row = h->DibRow(0);
    int greys[4];
    // The decoded DIB row holds two 4-bit indices a byte, high nibble first; each index is looked
    // up in the header's colour table.
    for (int x = 0; x < 4; x++) greys[x] = h->BitmapInfo().bmiColors[(row[x / 2] >> ((x & 1) ? 0 : 4)) & 15].rgbRed;
    EXPECT_EQ(greys[0], 0) << int(interlace);
    // Level 1 of 3 scales to 255 / 3 = 85.
    EXPECT_EQ(greys[1], 85) << int(interlace);
    EXPECT_EQ(greys[2], 170) << int(interlace);
    EXPECT_EQ(greys[3], 255) << int(interlace);
  }
}

TEST(PngRows, DataStoppingHalfWayLeavesZeroRows) {
  Bytes raw = SmallRgbRows();
  // 13 bytes are the first row's filter byte and its 12 samples.
  raw.resize(13);  // only the first row
  TPNGImage png;
  LoadBytes(png, SimplePng(4, 2, 8, 2, raw));
  const Bytes s = SamplesOf(png).data;
  EXPECT_EQ(Bytes(s.begin(), s.begin() + 12), Bytes(raw.begin() + 1, raw.end()));
  // The missing second row decodes as zeros instead of raising.
  EXPECT_EQ(Bytes(s.begin() + 12, s.end()), Bytes(12, 0));
}

TEST(PngRows, ExtraDataAfterTheImageInALongIdatLoads) {
  // Valid files may carry more than the image needs in their last IDAT chunk;
  // the CRC covers all of it.
  Bytes z = Deflate(SmallRgbRows());
  // 70000 bytes of filler follow the end of the deflate stream inside the same IDAT.
  Bytes junk(70000, 0x5A);
  z.insert(z.end(), junk.begin(), junk.end());
  const Bytes file = Concat({Signature(), Ihdr(4, 2, 8, 2), Chunk("IDAT", z), Chunk("tEXt", {'k', 0, 'v'}),
                             Chunk("IEND", {})});
  TPNGImage png;
  LoadBytes(png, file);
  EXPECT_EQ(SamplesOf(png).data, ReadWithLibpng(SmallRgbPng()).data);
  // The chunk after the long IDAT is still read.
  EXPECT_NE(png.ChunkList().FirstOfClass<TChunktEXt>(), nullptr);
}

// ------------------------------------------------------------ damaged files

struct TBadCase {
  const char* name;
  // Builds the file bytes for the case.
  std::function<Bytes()> make;
  // Checks what loading those bytes does; most cases use Raises.
  std::function<void(const Bytes&)> expect;
};

// Saves through SaveToStream into a memory stream and copies out its bytes.
Bytes SavedBytes(TPNGImage& png) {
  TMemoryStream out;
  png.SaveToStream(out);
  return Bytes(out.Memory(), out.Memory() + out.Size());
}

// The error, and a picture that held an image before still holds it, chunks,
// size and gamma tables alike.
template <class E> std::function<void(const Bytes&)> Raises() {
  return [](const Bytes& file) {
    TPNGImage png;
    EXPECT_THROW(LoadBytes(png, file), E);
    TPNGImage held;
    // 3 x 2 RGB at 8 bits needs 2 rows of 1 + 9 bytes, which the 20 bytes give. The gAMA chunk
    // gives the picture its own gamma tables, and their entry 100 is checked after the failed
    // load.
    LoadBytes(held, SimplePng(3, 2, 8, 2, Bytes(20, 0x40), {Chunk("gAMA", {0, 0, 0xAF, 0xC8})}));
    const Bytes before = SavedBytes(held);
    const uint8_t decode100 = held.DecodeGamma[100];
    EXPECT_THROW(LoadBytes(held, file), E);
    EXPECT_EQ(held.GetWidth(), 3);
    EXPECT_EQ(held.DecodeGamma[100], decode100);
    EXPECT_EQ(SavedBytes(held), before);
  };
}

Bytes WithByteChanged(Bytes b, size_t pos, uint8_t xorMask) {
  // b is taken by value, so the caller's bytes stay as they were; pos must lie inside b.
  b[pos] ^= xorMask;
  return b;
}

// Two rows of a 2 x 2 image at 4 bits, holding palette indices 0, 1 and 2, 3.
Bytes PaletteRows() { return {0, 0x01, 0, 0x23}; }

TEST(PngDamaged, EachFailsWithItsError) {
  const Bytes good = SmallRgbPng();
  // The 8 signature bytes plus the 25-byte IHDR chunk (4 length, 4 type, 13 data, 4 CRC) put IDAT
  // at offset 33.
  const size_t idatAt = 8 + 25;
  const TBadCase cases[] = {
      {"signature", [&] { return WithByteChanged(good, 3, 0x20); }, Raises<EPNGInvalidFileHeader>()},
      {"empty stream", [] { return Bytes{}; }, Raises<EPNGInvalidFileHeader>()},
      {"header crc", [&] { return WithByteChanged(good, 8 + 21, 1); }, Raises<EPngInvalidCRC>()},
      {"data crc", [&] { return WithByteChanged(good, good.size() - 13, 1); }, Raises<EPngInvalidCRC>()},
      {"crc of a middle IDAT",
       [] {
         const Bytes z = Deflate(SmallRgbRows());
         Bytes a(z.begin(), z.begin() + 5), b(z.begin() + 5, z.end());
         // The data is split over two IDAT chunks, and the last CRC byte of the first is flipped,
         // so the error must come from a chunk that is not the last.
         Bytes first = Chunk("IDAT", a);
         first.back() ^= 1;
         return Concat({Signature(), Ihdr(4, 2, 8, 2), first, Chunk("IDAT", b), Chunk("IEND", {})});
       },
       Raises<EPngInvalidCRC>()},
      {"truncated IDAT", [&] { return Bytes(good.begin(), good.begin() + long(idatAt + 12)); },
       Raises<EPNGMissingMultipleIDAT>()},
      {"truncated ancillary chunk", [] { return Concat({Signature(), Ihdr(4, 2, 8, 2), Bytes{0, 0, 0, 40, 't', 'E', 'X', 't', 1, 2}}); },
       Raises<EPngInvalidCRC>()},
      {"data continues in another chunk",
       [] {
         const Bytes z = Deflate(SmallRgbRows());
         // Only the first five bytes of the data are given, and a tEXt follows, so the data ends
         // while rows are still missing.
         Bytes a(z.begin(), z.begin() + 5);
         return Concat({Signature(), Ihdr(4, 2, 8, 2), Chunk("IDAT", a), Chunk("tEXt", {'k', 0}), Chunk("IEND", {})});
       },
       Raises<EPNGMissingMultipleIDAT>()},
      {"unknown critical chunk", [] { return SmallRgbPng({Chunk("ABCD", {1})}); }, Raises<EPNGUnknownCriticalChunk>()},
      {"header not first", [] { return Concat({Signature(), Chunk("tEXt", {'k', 0}), Ihdr(4, 2, 8, 2)}); },
       Raises<EPNGIHDRNotFirst>()},
      {"second header", [] { return SmallRgbPng({Ihdr(4, 2, 8, 2)}); }, Raises<EPngInvalidIHDR>()},
      {"no image data", [] { return Concat({Signature(), Ihdr(4, 2, 8, 2), Chunk("IEND", {})}); },
       Raises<EPNGNoImageData>()},
      {"short header", [] { return Concat({Signature(), Chunk("IHDR", Bytes(12, 0))}); }, Raises<EPngInvalidIHDR>()},
      {"width 65536", [] { return SimplePng(65536, 1, 8, 2, {0}); }, Raises<EPNGSizeExceeds>()},
      {"height 2^32-1", [] { return SimplePng(1, 0xFFFFFFFF, 8, 2, {0}); }, Raises<EPNGSizeExceeds>()},
      {"huge image from a tiny file", [] { return SimplePng(65535, 65535, 8, 6, {0}); }, Raises<EPNGOutMemory>()},
      {"zero width", [] { return SimplePng(0, 5, 8, 2, {0}); }, Raises<EPngInvalidIHDR>()},
      {"zero height", [] { return SimplePng(5, 0, 8, 2, {0}); }, Raises<EPngInvalidIHDR>()},
      {"compression method",
       [] {
         // Width 1, height 1, depth 8, colour type 2, then compression method 1, filter 0 and
         // interlace 0.
         Bytes d = {0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 1, 0, 0};
         return Concat({Signature(), Chunk("IHDR", d)});
       },
       Raises<EPNGUnknownCompression>()},
      {"interlace method", [] { return Concat({Signature(), Ihdr(1, 1, 8, 2, 2)}); }, Raises<EPNGUnknownInterlace>()},
      {"palette at 16 bits", [] { return SimplePng(1, 1, 16, 3, {0, 0, 0}, {Chunk("PLTE", {1, 2, 3})}); },
       Raises<EPngInvalidIHDR>()},
      {"grey alpha at 4 bits", [] { return SimplePng(2, 1, 4, 4, {0, 0xFF}); }, Raises<EPngInvalidIHDR>()},
      {"truecolour at 4 bits", [] { return SimplePng(2, 1, 4, 2, {0, 0xFF, 0xFF, 0xFF}); }, Raises<EPngInvalidIHDR>()},
      {"colour type 5", [] { return SimplePng(1, 1, 8, 5, {0, 0}); }, Raises<EPngInvalidIHDR>()},
      {"palette image with tRNS and no PLTE", [] { return SimplePng(2, 2, 4, 3, PaletteRows(), {Chunk("tRNS", {0})}); },
       Raises<EPNGInvalidPalette>()},
      {"palette image without PLTE", [] { return SimplePng(2, 2, 4, 3, PaletteRows()); }, Raises<EPNGInvalidPalette>()},
      {"huge chunk length",
       [] { return Concat({Signature(), Ihdr(4, 2, 8, 2), Bytes{0xFF, 0xFF, 0xFF, 0xF0, 't', 'E', 'X', 't'}}); },
       Raises<EPngInvalidCRC>()},
      {"huge IDAT length",
       [] { return Concat({Signature(), Ihdr(4, 2, 8, 2), Bytes{0x7F, 0xFF, 0xFF, 0xFF, 'I', 'D', 'A', 'T', 1}}); },
       Raises<EPNGMissingMultipleIDAT>()},
      {"chunk header cut short", [&] { return Concat({Signature(), Ihdr(4, 2, 8, 2), Bytes{0, 0, 0}}); },
       Raises<EPngInvalidCRC>()},
      {"zlib garbage", [] { return Concat({Signature(), Ihdr(4, 2, 8, 2), Chunk("IDAT", {0x78, 0x9C, 0xFF, 0xFF, 0xFF, 1}), Chunk("IEND", {})}); },
       [](const Bytes& file) {
         TPNGImage png;
         try {
           LoadBytes(png, file);
           ADD_FAILURE() << "no error";
         } catch (const EPNGZLIBError& e) {
           // The message is checked as well as the class: it must carry zlib's data error code -3.
           EXPECT_NE(e.Message().find("\r\n Description: data error (-3)"), std::string::npos) << e.Message();
         }
       }},
      {"bad zlib header", [] { return Concat({Signature(), Ihdr(4, 2, 8, 2), Chunk("IDAT", {0x12, 0x34, 0, 0}), Chunk("IEND", {})}); },
       Raises<EPNGZLIBError>()},
  };
  for (const TBadCase& c : cases) {
    SCOPED_TRACE(c.name);
    c.expect(c.make());
  }
}

TEST(PngDamaged, BadSignatureLeavesThePictureAsItWas) {
  TPNGImage png;
  LoadBytes(png, SmallRgbPng());
  // Flipping the low bit of any of the eight signature bytes must raise without touching the
  // loaded 4 x 2 image.
  for (size_t i = 0; i < 8; i++) {
    EXPECT_THROW(LoadBytes(png, WithByteChanged(SmallRgbPng(), i, 0x01)), EPNGInvalidFileHeader);
    EXPECT_FALSE(png.GetEmpty());
    EXPECT_EQ(png.GetWidth(), 4);
  }
  TPNGImage empty;
  // A picture that was empty stays empty after the refused load.
  EXPECT_THROW(LoadBytes(empty, WithByteChanged(SmallRgbPng(), 0, 0x01)), EPNGInvalidFileHeader);
  EXPECT_TRUE(empty.GetEmpty());
}

// One of the picture's own errors (its text is what the user sees).
bool IsPngError(const Exception& e) {
  // Errors are matched by class; any other Exception fails the test below.
  return dynamic_cast<const EPNGOutMemory*>(&e) || dynamic_cast<const EPngError*>(&e) ||
         dynamic_cast<const EPNGInvalidFileHeader*>(&e) || dynamic_cast<const EPNGIHDRNotFirst*>(&e) ||
         dynamic_cast<const EPNGUnknownCriticalChunk*>(&e) || dynamic_cast<const EPNGNoImageData*>(&e) ||
         dynamic_cast<const EPngInvalidCRC*>(&e) || dynamic_cast<const EPngInvalidIHDR*>(&e) ||
         dynamic_cast<const EPNGSizeExceeds*>(&e) || dynamic_cast<const EPNGUnknownCompression*>(&e) ||
         dynamic_cast<const EPNGUnknownInterlace*>(&e) || dynamic_cast<const EPNGInvalidPalette*>(&e) ||
         dynamic_cast<const EPNGMissingMultipleIDAT*>(&e) || dynamic_cast<const EPNGZLIBError*>(&e);
}

// Every prefix and every single-byte change of a small file either loads (and
// saves again) or raises one of the picture's errors with the picture it held
// untouched; none crashes or hangs.
TEST(PngDamaged, PrefixesAndBitFlipsLoadOrLeaveThePictureAsItWas) {
  TLibpngImage img;
  img.width = 9;
  img.height = 7;
  img.colorType = 3;
  img.bitDepth = 4;
  img.interlaced = true;
  img.withTrns = true;
  FillRandomRows(img, 11);
  // A 9 x 7 interlaced palette image at 4 bits with tRNS, written by libpng with rows from
  // FillRandomRows(img, 11), so the damage reaches interlace passes and palette chunks.
  const Bytes file = WriteWithLibpng(img);
  TPNGImage held;
  // The image each attempt starts from: 2 x 1 RGB, whose saved bytes must come back unchanged
  // after a refusal.
  LoadBytes(held, SimplePng(2, 1, 8, 2, {0, 1, 2, 3, 4, 5, 6}));
  const Bytes heldBytes = SaveBytes(held);
  int loaded = 0, refused = 0;
  auto attempt = [&](const Bytes& damaged) {
    TPNGImage png;
    // Assign gives each attempt its own copy of the held image, so a refusal must leave exactly
    // that content.
    png.Assign(&held);
    try {
      LoadBytes(png, damaged);
      ++loaded;
      ASSERT_NE(png.Header(), nullptr);
      // A load that succeeds must also save without raising.
      SaveBytes(png);
    } catch (const Exception& e) {
      ++refused;
      ASSERT_TRUE(IsPngError(e)) << e.Message();
      ASSERT_EQ(SaveBytes(png), heldBytes);
    }
  };
  // Every prefix, from the empty stream to the whole file.
  for (size_t n = 0; n <= file.size(); n++) attempt(Bytes(file.begin(), file.begin() + long(n)));
  // Changes start after the signature; each byte is flipped in its low bit, its high bit, and in
  // all bits.
  for (size_t i = 8; i < file.size(); i++)
    for (uint8_t mask : {0x01, 0x80, 0xFF}) attempt(WithByteChanged(file, i, mask));
  // Both outcomes must occur at least once.
  EXPECT_GT(loaded, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
