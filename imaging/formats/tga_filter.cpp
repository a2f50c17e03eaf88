/*
 * Reads and writes TGA pictures: a fixed 18-byte header, an optional image ID and colour map, then
 * rows stored raw or as run-length packets, and an optional extension area found through a footer
 * at the end of the file. Reading goes through TTgaReader, which takes the extension first with
 * direct seeks, then reads the header and palettes through a buffered stream, fills the frame
 * parameters and decodes the rows into a 1-bit or 24-bit bitmap plus an optional 8-bit alpha mask.
 * Writing first plans depth, palette and row encoder in a TTgaWrite, then emits header, ID, map,
 * rows, extension and footer in that order. Both directions run inside FilterEdge, and checks end
 * them early with FilterStop or a refusal on the progress record.
 */
#include "imaging/formats/tga_filter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "imaging/core/ie_bilevel.h"
#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_helpers.h"
#include "imaging/core/ie_mask.h"
#include "imaging/core/ie_quantizer.h"
#include "imaging/core/ie_streams.h"
#include "imaging/core/ie_view_link.h"
#include "imaging/formats/filter_rows.h"
#include "imaging/io/io_params.h"
#include "imaging/io/io_types.h"
#include "platform/graphics/dib_channel.h"
#include "platform/rtl/byte_order.h"
#include "platform/rtl/rounding.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/sysutils.h"


namespace {

// Sizes of the header, footer and extension area as stored, checked against the packed structs
// below.
constexpr int kHeaderSize = 18;
constexpr int kFooterSize = 26;
constexpr int kExtensionSize = 495;
constexpr char kSignature[] = "TRUEVISION-XFILE.";  // with its terminating 0: 18 bytes
constexpr int kMaxIdLength = 254;                    // the ID and its 0 byte fit the length byte
constexpr int kTextField = 41;                       // author and job name, 0 included

// The file's fixed parts as they lie on disk; multi-byte fields are
// little-endian and read with ReadLE16/ReadLE32.
#pragma pack(push, 1)
struct TTgaFileHeader {
  // idLength counts the ID bytes that follow the header; the reader passes over them and the
  // writer counts the terminating 0 in it.
  uint8_t idLength, mapType, imageType;
  uint8_t mapFirst[2], mapLength[2], mapEntrySize;
  uint8_t xOrigin[2], yOrigin[2], width[2], height[2];
  uint8_t depth, descriptor;
};
// The footer sits in the last 26 bytes; extensionOffset counts from the start of the TGA data, and
// the reader ignores 0 or any offset inside the header.
struct TTgaFooter {
  uint8_t extensionOffset[4], developerOffset[4];
  char signature[18];
};
struct TTgaExtension {
  uint8_t size[2];
  uint8_t author[kTextField];
  uint8_t comments[324];
  uint8_t stamp[6][2];  // month, day, year, hour, minute, second
  uint8_t jobName[kTextField];
  uint8_t jobTime[3][2];
  uint8_t softwareId[kTextField];
  uint8_t softwareVersion[3];
  uint8_t keyColor[4];  // unused byte, red, green, blue
  uint8_t aspect[2][2], gamma[2][2];
  uint8_t colorCorrectionOffset[4], postageStampOffset[4], scanLineOffset[4];
  uint8_t attributesType;
};
#pragma pack(pop)
static_assert(sizeof(TTgaFileHeader) == kHeaderSize);
static_assert(sizeof(TTgaFooter) == kFooterSize);
static_assert(sizeof(TTgaExtension) == kExtensionSize);
// ExtensionArea writes to these offsets by number, so moving a field here changes reading without
// changing writing.
static_assert(offsetof(TTgaExtension, stamp) == 367 && offsetof(TTgaExtension, jobName) == 379 &&
              offsetof(TTgaExtension, keyColor) == 470 && offsetof(TTgaExtension, aspect) == 474);

// Types 1 to 3 are uncompressed and 9 to 11 their run-length forms; the reader takes compression
// from 9 and up and grey from 3 and 11.
bool KnownType(int type) { return (type >= 1 && type <= 3) || (type >= 9 && type <= 11); }
bool KnownDepth(int depth) {
  return depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
}

// Text up to the first 0 byte or size bytes, whichever comes first: a field holding "abc" and a 0
// gives "abc", one with no 0 gives all size bytes.
std::string FieldText(const uint8_t* p, int size) {
  int n = 0;
  while (n < size && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), size_t(n));
}

// 5-5-5 colour scaled so that 31 reads 255.
TRGB From555(uint16_t w) {
  return TRGB{ScaleMaskedChannel(w & 0x1F, 5), ScaleMaskedChannel((w >> 5) & 0x1F, 5),
              ScaleMaskedChannel((w >> 10) & 0x1F, 5)};
}

// ---- reading ----

class TTgaReader {
public:
  // The reader holds references only; the stream position when Run starts is taken as the start of
  // the TGA data.
  TTgaReader(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRecord& progress)
      : FStream(stream), FBitmap(bitmap), FParams(params), FProgress(progress) {}

  // The extension is read before the buffered stream exists, since it seeks to the file's end on
  // the raw stream; the position is then put back at FStart so buffered reading begins at the
  // header. paramsOnly stops after the parameters, before any size check or allocation.
  void Run(bool paramsOnly, TIEMaskOut& alphaMask, bool ignoreAlpha) {
    FStart = FStream.Position();
    ReadExtension();
    FStream.SetPosition(FStart);
    TIEBufferedReadStream in(&FStream, 8192);
    FIn = &in;
    TTgaFileHeader h;
    ReadHeader(h);
    ReadPalettes(h);
    SetFrameParams();
    if (paramsOnly) return;
    if (FWidth == 0 || FHeight == 0) return FProgress.Refuse("a side of zero");
    // Packets hold whole pixels, so sub-byte depths have no run-length form.
    if (FCompressed && FDepth < 8) return FProgress.Refuse("run-length data below 8 bits");
    // Bytes one row takes in the file: width 10 gives 2 bytes at depth 1, 5 at depth 4 and 30 at
    // depth 24.
    const int64_t rowBytes = FDepth == 1 ? (FWidth + 7) / 8 : FDepth == 4 ? (FWidth + 1) / 2 : FWidth * (FDepth / 8);
    // The 128 passed for run-length data matches the most pixels one packet can stand for (0x7F +
    // 1).
    if (!DataCanFill(rowBytes * FHeight, in.Size() - in.Position(), FCompressed ? 128 : 1))
      return FProgress.Refuse(kRefusedUnfilled);

    // Only bilevel files stay 1-bit; every other depth, indexed and grey included, is decoded to
    // 24-bit colour.
    if (!FBitmap.Allocate(FWidth, FHeight, FDepth == 1 ? ie1g : ie24RGB))
      return FProgress.Refuse(kRefusedNoMemory);
    std::unique_ptr<TIEMask> mask;
    // Alpha comes from 32-bit pixels, grey-and-alpha pixels or a colour map of 32-bit entries,
    // unless ignoreAlpha is set. A mask handed in by the caller is reused; it starts opaque, and
    // so does FAlphaRow, so rows that give no alpha keep 255.
    if ((FDepth == 32 || FGreyAlpha || (h.mapType == 1 && h.mapEntrySize == 32)) && !ignoreAlpha) {
      mask = alphaMask ? std::move(alphaMask) : std::make_unique<TIEMask>();
      mask->Allocate(FWidth, FHeight, 8);
      mask->Fill(255);
      mask->SetFull(false);
      FAlphaRow.assign(size_t(FWidth), 255);
    }
    DecodeRows(mask.get());
    // The mask is handed back only if it is not empty once its bounding box is updated; otherwise
    // it is freed when Run ends.
    if (mask) {
      mask->UpdateBoundingBox();
      if (!mask->IsEmpty()) alphaMask = std::move(mask);
    }
  }

private:
  // The fixed header, its checks and the image ID that follows it.
  void ReadHeader(TTgaFileHeader& h) {
    if (FIn->ReadFull(&h, kHeaderSize) != kHeaderSize) FilterStop("the header is cut short");
    FWidth = ReadLE16(h.width);
    FHeight = ReadLE16(h.height);
    FDepth = h.depth;
    FDescriptor = h.descriptor;
    FParams.TgaXPos = ReadLE16(h.xOrigin);
    FParams.TgaYPos = ReadLE16(h.yOrigin);
    if (!KnownType(h.imageType)) FilterStop("an image type that is not read");
    if (!KnownDepth(FDepth)) FilterStop("a depth that is not read");
    if (h.mapType > 1) FilterStop("a colour map type that is not read");
    // The ID is read whole even when it holds 0 bytes, so the buffered stream stands at the colour
    // map afterwards; only text up to the first 0 is kept.
    const int idLength = h.idLength;
    std::string id(size_t(idLength), '\0');
    if (FIn->ReadFull(id.data(), idLength) != idLength) FilterStop("the image ID runs past the end");
    FParams.TgaImageID = FieldText(reinterpret_cast<const uint8_t*>(id.data()), idLength);
    FCompressed = h.imageType >= 9;
    // 16 bits in a grey picture are a grey byte and an alpha byte, not colour.
    FGreyAlpha = (h.imageType == 3 || h.imageType == 11) && FDepth == 16;
  }

  // The palette indexed pixels look up: the colour map over the fixed 3-3-2
  // colours, or the grey ramp of a grey picture.
  void ReadPalettes(const TTgaFileHeader& h) {
    // Indices past the colour map keep the fixed 3-3-2 colours.
    for (int r = 0; r < 8; ++r)
      for (int g = 0; g < 8; ++g)
        for (int b = 0; b < 4; ++b)
          FPalette[r * 32 + g * 4 + b] = MakeRGB(uint8_t(r * 32 + 28), uint8_t(g * 32 + 28), uint8_t(b * 64 + 60));
    // The fixed colours above give index 255 (r 7, g 7, b 3) the colour 252,252,252 and index 0
    // the colour 28,28,60. Every index then starts opaque; only 32-bit colour map entries lower
    // it.
    std::fill(std::begin(FAlphaPalette), std::end(FAlphaPalette), uint8_t(255));
    FParams.FreePalette();
    if (h.mapType == 1) {
      const int mapFirst = ReadLE16(h.mapFirst), mapLength = ReadLE16(h.mapLength);
      if (!ReadColorMap(mapFirst, mapLength, h.mapEntrySize))
        FilterStop("the colour map runs past the end");
      // Count given to the parameters: a map starting at 250 with 10 entries gives 256, not 260,
      // since entries past 255 were dropped.
      const int count = std::min(mapFirst + mapLength, 256);
      FParams.Palette.assign(FPalette, FPalette + count);
      FParams.PaletteCount = count;
      FParams.TgaGrayscale = false;
    } else {
      // Without a map, an 8-bit picture is read through the grey ramp whatever its type; a 4-bit
      // one keeps the 3-3-2 colours.
      FParams.TgaGrayscale = FDepth == 8;
      if (FDepth == 8)
        for (int i = 0; i < 256; ++i) FPalette[i] = MakeRGB(uint8_t(i), uint8_t(i), uint8_t(i));
      if (FDepth == 1) FPalette[0] = MakeRGB(0, 0, 0), FPalette[1] = MakeRGB(255, 255, 255);
    }
  }

  // Reports the file's own layout, not the bitmap's: a 16-bit colour file gives three 5-bit
  // samples though it is decoded to 24 bits.
  void SetFrameParams() {
    FParams.TgaCompressed = FCompressed;
    FParams.Width = FParams.StoredWidth = FWidth;
    FParams.Height = FParams.StoredHeight = FHeight;
    FParams.SetDpiX(gDefaultDPIX);
    FParams.SetDpiY(gDefaultDPIY);
    FParams.SetImageCount(1);
    switch (FDepth) {
      case 1: FParams.BitsPerSample = 1, FParams.SamplesPerPixel = 1; break;
      case 4: FParams.BitsPerSample = 4, FParams.SamplesPerPixel = 1; break;
      case 8: FParams.BitsPerSample = 8, FParams.SamplesPerPixel = 1; break;
      case 16: FParams.BitsPerSample = 5, FParams.SamplesPerPixel = 3; break;
      case 24: FParams.BitsPerSample = 8, FParams.SamplesPerPixel = 3; break;
      default: FParams.BitsPerSample = 8, FParams.SamplesPerPixel = 4; break;
    }
    if (FGreyAlpha) FParams.BitsPerSample = 8, FParams.SamplesPerPixel = 2;
  }

  // Defaults are set first so a file without a valid footer or extension still leaves known
  // values: the date from Date(), aspect ratio 1 and gamma 2.2.
  void ReadExtension() {
    FParams.TgaAuthor.clear();
    FParams.TgaDateTime = Date();
    FParams.TgaJobName.clear();
    FParams.TgaKeyColor = TRGB{};
    FParams.TgaAspectRatio = 1.0;
    FParams.TgaGamma = 2.2;
    const int64_t size = FStream.Size();
    // Too short to hold both a header and a footer: no extension is looked for.
    if (size - FStart < kHeaderSize + kFooterSize) return;
    TTgaFooter f;
    FStream.SetPosition(size - kFooterSize);
    if (FStream.ReadFull(&f, kFooterSize) != kFooterSize || std::memcmp(f.signature, kSignature, sizeof kSignature) != 0)
      return;
    const int64_t offset = ReadLE32(f.extensionOffset);
    // Offsets that land inside the header, 0 included, or whose 495 bytes would reach the footer
    // are ignored.
    if (offset < kHeaderSize || FStart + offset + kExtensionSize > size - kFooterSize) return;
    TTgaExtension e;
    FStream.SetPosition(FStart + offset);
    if (FStream.ReadFull(&e, kExtensionSize) != kExtensionSize) return;
    FParams.TgaAuthor = FieldText(e.author, kTextField);
    const int month = ReadLE16(e.stamp[0]), day = ReadLE16(e.stamp[1]), year = ReadLE16(e.stamp[2]);
    const int hour = ReadLE16(e.stamp[3]), minute = ReadLE16(e.stamp[4]), second = ReadLE16(e.stamp[5]);
    TDateTime date = 0;
    // The stamp is used only when each part is in range and the date exists; an all-zero stamp or
    // 31 February keeps the default.
    if (month >= 1 && month <= 12 && day >= 1 && day <= 31 && year >= 1 && year <= 2499 && hour < 24 &&
        minute < 60 && second < 60 && TryEncodeDate(uint16_t(year), uint16_t(month), uint16_t(day), date))
      FParams.TgaDateTime = date + EncodeTime(uint16_t(hour), uint16_t(minute), uint16_t(second), 0);
    FParams.TgaJobName = FieldText(e.jobName, kTextField);
    // The key colour's first byte is passed over; the next three are red, green and blue.
    FParams.TgaKeyColor = MakeRGB(e.keyColor[1], e.keyColor[2], e.keyColor[3]);
    const int an = ReadLE16(e.aspect[0]), ad = ReadLE16(e.aspect[1]);
    const int gn = ReadLE16(e.gamma[0]), gd = ReadLE16(e.gamma[1]);
    // A zero numerator or denominator means not given and keeps the default; 4 over 3 gives about
    // 1.333.
    if (an != 0 && ad != 0) FParams.TgaAspectRatio = double(an) / ad;
    if (gn != 0 && gd != 0) FParams.TgaGamma = double(gn) / gd;
  }

  // Returns false only when the map cannot be read in full; entries are read even for sizes it
  // does not decode, so the stream moves past the map either way.
  bool ReadColorMap(int first, int length, int entrySize) {
    // Entry bytes round up: 15 bits take 2 bytes, 24 take 3, 32 take 4.
    const int entryBytes = (entrySize + 7) / 8;
    const int64_t total = int64_t(length) * entryBytes;
    if (total > FIn->Size() - FIn->Position()) return false;
    std::vector<uint8_t> map(static_cast<size_t>(total));
    if (FIn->ReadFull(map.data(), total) != total) return false;
    if (entrySize != 15 && entrySize != 16 && entrySize != 24 && entrySize != 32) return true;  // skipped
    // Entries past index 255 have no place in the palette and are passed over.
    for (int i = 0; i < length && first + i < 256; ++i) {
      const uint8_t* p = map.data() + int64_t(i) * entryBytes;
      TRGB& c = FPalette[first + i];
      // 15- and 16-bit entries both decode as 5-5-5, the top bit unused.
      if (entryBytes == 2) {
        c = From555(ReadLE16(p));
      } else {
        c = TRGB{p[0], p[1], p[2]};
        // Only 4-byte entries carry alpha, and FMapAlpha then lets indexed pixels write it to the
        // mask.
        if (entryBytes == 4) {
          FAlphaPalette[first + i] = p[3];
          FMapAlpha = true;
        }
      }
    }
    return true;
  }

  // ---- rows ----
  // A pixel converter turns count pixels of the file into blue-green-red
  // triples and an alpha byte each; it is picked once per picture by depth and
  // layout, so no row loop tests the depth per pixel. Pictures without alpha
  // write theirs to a scratch row that is never used.
  using TPixels = void (TTgaReader::*)(const uint8_t* in, int count, uint8_t* bgr, uint8_t* alpha) const;

  // Also serves 4-bit pictures, after UnpackIndexRow4 has spread each nibble to a byte.
  void IndexPixels(const uint8_t* in, int count, uint8_t* bgr, uint8_t* alpha) const {
    for (int i = 0; i < count; ++i, bgr += 3) {
      const TRGB c = FPalette[in[i]];
      bgr[0] = c.b, bgr[1] = c.g, bgr[2] = c.r;
      alpha[i] = FAlphaPalette[in[i]];
    }
  }
  void GreyAlphaPixels(const uint8_t* in, int count, uint8_t* bgr, uint8_t* alpha) const {
    for (int i = 0; i < count; ++i, in += 2, bgr += 3) bgr[0] = bgr[1] = bgr[2] = in[0], alpha[i] = in[1];
  }
  void Rgb555Pixels(const uint8_t* in, int count, uint8_t* bgr, uint8_t*) const {
    for (int i = 0; i < count; ++i, in += 2, bgr += 3) {
      const TRGB c = From555(ReadLE16(in));
      bgr[0] = c.b, bgr[1] = c.g, bgr[2] = c.r;
    }
  }
  // 24-bit data is already blue, green, red, the order FRow holds, so it is copied as it is.
  void Bgr24Pixels(const uint8_t* in, int count, uint8_t* bgr, uint8_t*) const {
    if (count > 0) std::memcpy(bgr, in, size_t(count) * 3);
  }
  void Bgra32Pixels(const uint8_t* in, int count, uint8_t* bgr, uint8_t* alpha) const {
    for (int i = 0; i < count; ++i, in += 4, bgr += 3) bgr[0] = in[0], bgr[1] = in[1], bgr[2] = in[2], alpha[i] = in[3];
  }

  // The converter of this picture and where its alpha goes.
  void PlanPixels() {
    // FBpp is 0 for depths 1 and 4; neither uses it, as run-length data below 8 bits is refused.
    FBpp = FDepth / 8;
    bool alpha = !FAlphaRow.empty();
    if (FDepth == 4 || FDepth == 8) {
      FPixels = &TTgaReader::IndexPixels;
      // Indexed pictures carry alpha only through a 32-bit colour map; with a mask but no map
      // alpha, their alpha goes to scratch and the mask stays opaque.
      alpha = alpha && FMapAlpha;
    } else if (FDepth == 16) {
      FPixels = FGreyAlpha ? &TTgaReader::GreyAlphaPixels : &TTgaReader::Rgb555Pixels;
    } else {
      FPixels = FDepth == 32 ? &TTgaReader::Bgra32Pixels : &TTgaReader::Bgr24Pixels;
    }
    // The scratch row gives every converter somewhere to write alpha, so no converter tests for a
    // mask.
    FAlphaScratch.assign(size_t(FWidth), 0);
    FAlphaOut = alpha ? FAlphaRow.data() : FAlphaScratch.data();
  }

  // x is the first pixel filled: colour lands at byte 3*x of FRow, alpha at entry x.
  void Convert(const uint8_t* in, int x, int count) {
    (this->*FPixels)(in, count, FRow.data() + 3 * int64_t(x), FAlphaOut + x);
  }

  bool ReadRawRow() {
    // Bilevel rows go straight into FRow as bits, with no converter and no alpha.
    if (FDepth == 1) return FIn->ReadFull(FRow.data(), int64_t(FRow.size())) == int64_t(FRow.size());
    if (FDepth == 4) {
      const int64_t n = (FWidth + 1) / 2;
      if (FIn->ReadFull(FRaw.data(), n) != n) return false;
      UnpackIndexRow4(FRaw.data(), FWidth, FIndex.data());
      Convert(FIndex.data(), 0, FWidth);
      return true;
    }
    const int64_t n = int64_t(FWidth) * FBpp;
    if (FIn->ReadFull(FRaw.data(), n) != n) return false;
    Convert(FRaw.data(), 0, FWidth);
    return true;
  }

  // A packet that runs past the row end goes on at the start of the next row.
  // Pixels of a literal packet cut short by the end of the data stay in the row.
  bool ReadRleRow() {
    // FPending, FRun and FValue are members, so a packet left over at a row end goes on in the
    // next row.
    for (int x = 0; x < FWidth;) {
      if (FPending == 0) {
        uint8_t head;
        if (!FIn->ReadByte(head)) return false;
        // The low 7 bits hold the count less one, so 0x00 covers one pixel and 0xFF a run of 128;
        // the top bit marks a run, which stores a single pixel value.
        FPending = (head & 0x7F) + 1;
        FRun = (head & 0x80) != 0;
        if (FRun && FIn->ReadFull(FValue, FBpp) != FBpp) return false;
      }
      // Width 100, x 90 and a packet of 20 pixels: 10 land here and FPending keeps 10 for the next
      // row.
      const int n = std::min(FPending, FWidth - x);
      if (FRun) {
        uint8_t pixel[3], alpha = 255;
        (this->*FPixels)(FValue, 1, pixel, &alpha);
        for (int i = x; i < x + n; ++i) std::memcpy(FRow.data() + 3 * int64_t(i), pixel, 3), FAlphaOut[i] = alpha;
      } else {
        const int64_t got = FIn->ReadFull(FRaw.data(), int64_t(n) * FBpp);
        // A short literal read keeps only whole pixels: 7 bytes at 3 a pixel convert 2 pixels,
        // then the row is reported cut.
        const int whole = int(std::max<int64_t>(got, 0) / FBpp);
        Convert(FRaw.data(), x, whole);
        if (whole < n) return false;
      }
      FPending -= n;
      x += n;
    }
    return true;
  }

  // Rows stored right-to-left are reversed after decoding, colour and alpha alike.
  void Mirror() {
    if (FDepth == 1) {
      std::vector<uint8_t> copy(FRow);
      std::fill(FRow.begin(), FRow.end(), 0);
      for (int x = 0; x < FWidth; ++x)
        if (GetRowBit(copy.data(), x)) SetRowBit(FRow.data(), FWidth - 1 - x, true);
    } else {
      for (int a = 0, b = FWidth - 1; a < b; ++a, --b)
        std::swap_ranges(FRow.begin() + 3 * a, FRow.begin() + 3 * a + 3, FRow.begin() + 3 * b);
    }
    if (!FAlphaRow.empty()) std::reverse(FAlphaRow.begin(), FAlphaRow.end());
  }

  // Bit 5 of the descriptor marks rows stored from the top and bit 4 rows stored from the right;
  // without bit 5 the first row read is the bottom one.
  void DecodeRows(TIEMask* mask) {
    const bool topDown = (FDescriptor & 0x20) != 0;
    const bool rightToLeft = (FDescriptor & 0x10) != 0;
    // FRaw holds up to 4 bytes a pixel, the widest depth; FIndex holds one unpacked index a pixel
    // for 4-bit rows.
    FRow.assign(size_t(FDepth == 1 ? (FWidth + 7) / 8 : 3 * int64_t(FWidth)), 0);
    FRaw.assign(size_t(int64_t(FWidth) * 4 + 4), 0);
    FIndex.assign(size_t(FWidth), 0);
    PlanPixels();
    FProgress.Step = 100.0 / FHeight;
    FProgress.Counter = 0;
    TFilterRowProgress rp{FProgress};
    const int64_t rowLen = int64_t(FRow.size());
    for (int i = 0; i < FHeight; ++i) {
      // Bottom-up with height 5: the first row read goes to y 4, the last to y 0.
      const int y = topDown ? i : FHeight - 1 - i;
      std::fill(FRow.begin(), FRow.end(), 0);
      const bool whole = FCompressed ? ReadRleRow() : ReadRawRow();
      if (rightToLeft) Mirror();
      // A cut row is still written to the bitmap, but its alpha is not copied into the mask.
      if (!whole) {
        // What was read stays; the rows the data did not reach are cleared.
        std::memcpy(FBitmap.ScanLine(y), FRow.data(), size_t(rowLen));
        // Top-down data stopped at y leaves the rows below unread, bottom-up data the rows above.
        if (topDown) ClearBitmapRows(FBitmap, y + 1, FHeight);
        else ClearBitmapRows(FBitmap, 0, y);
        return FProgress.Refuse(kRefusedRowsCut);
      }
      std::memcpy(FBitmap.ScanLine(y), FRow.data(), size_t(rowLen));
      if (mask) std::memcpy(mask->ScanLine(y), FAlphaRow.data(), FAlphaRow.size());
      ++FProgress.Counter;
      rp.Row(FProgress.Counter);
      // A cancelled read returns without a refusal; later rows are not written.
      if (FProgress.Aborted()) return;
    }
  }

  TStream& FStream;
  TIEBitmap& FBitmap;
  TIOParamsVals& FParams;
  TProgressRecord& FProgress;
  // Points at the buffered stream local to Run; it is set there and used only while Run is on the
  // stack.
  TIEBufferedReadStream* FIn = nullptr;
  // Where the TGA data begins in FStream; the extension offset counts from it.
  int64_t FStart = 0;
  int FWidth = 0, FHeight = 0, FDepth = 0, FDescriptor = 0, FBpp = 0;
  bool FCompressed = false;
  // Indexed colours set by ReadPalettes: the fixed 3-3-2 set, the grey ramp or the colour map.
  TRGB FPalette[256];
  uint8_t FAlphaPalette[256];
  bool FMapAlpha = false;
  bool FGreyAlpha = false;
  std::vector<uint8_t> FRow, FRaw, FIndex, FAlphaRow, FAlphaScratch;
  TPixels FPixels = nullptr;
  uint8_t* FAlphaOut = nullptr;
  // Run-length state that outlives a row: pixels left in the current packet, whether it is a run,
  // and the run's stored pixel.
  int FPending = 0;
  bool FRun = false;
  uint8_t FValue[4] = {0, 0, 0, 0};
};

// ---- writing ----

void PutText(uint8_t* p, const std::string& s) {
  // At most 40 bytes are copied, so the field keeps a terminating 0 from the zero-filled area.
  std::memcpy(p, s.data(), std::min<size_t>(s.size(), kTextField - 1));
}

// Builds the 495-byte extension; fields not set here stay 0, among them the software fields and
// the colour correction, postage stamp and scan-line offsets.
std::vector<uint8_t> ExtensionArea(TIOParamsVals& params) {
  std::vector<uint8_t> e(kExtensionSize, 0);
  WriteLE16(e.data(), kExtensionSize);
  PutText(e.data() + 2, params.TgaAuthor);
  uint16_t year, month, day, hour, minute, second, ms;
  DecodeDate(params.TgaDateTime, year, month, day);
  DecodeTime(params.TgaDateTime, hour, minute, second, ms);
  const uint16_t stamp[6] = {month, day, year, hour, minute, second};
  // The stamp starts at offset 367, month first, the order ReadExtension reads back.
  for (int i = 0; i < 6; ++i) WriteLE16(e.data() + 367 + 2 * i, stamp[i]);
  PutText(e.data() + 379, params.TgaJobName);
  // Byte 470 stays 0, the unused byte before red, green and blue.
  e[471] = params.TgaKeyColor.r, e[472] = params.TgaKeyColor.g, e[473] = params.TgaKeyColor.b;
  uint16_t n, d;
  // A ratio that cannot be expressed writes 0 over 0, which the reader treats as not given.
  TGARatioFraction(params.TgaAspectRatio, n, d);
  WriteLE16(e.data() + 474, n), WriteLE16(e.data() + 476, d);
  TGARatioFraction(params.TgaGamma, n, d);
  WriteLE16(e.data() + 478, n), WriteLE16(e.data() + 480, d);
  return e;
}

// One TGA being written: the depth and layout chosen before the first byte,
// and the row encoder picked from them.
struct TTgaWrite {
  // alphaMask may be null; only a non-null mask leads to a 32-bit file.
  TTgaWrite(TIEBitmap& b, TIOParamsVals& p, TIEMask* mask) : source(b), params(p), alphaMask(mask) {}
  TIEBitmap& source;
  TIOParamsVals& params;
  TIEMask* alphaMask;
  int width = 0, height = 0;
  // Defaults give a 24-bit file of 3 bytes a pixel when the parameters ask for nothing else.
  int depth = 24, colors = 0, bpp = 3;
  bool compressed = false, grey = false, mapped = false, oneBitRows = false;
  TIEBitmap* work = nullptr;         // the rows' source: the bitmap or its 1-bit copy
  std::unique_ptr<TIEBitmap> copy;
  std::vector<TRGB> palette;
  std::unique_ptr<TIEQuantizer> quantizer;
  // For grey files: the grey level each palette index stands for, written in place of the index.
  uint8_t greyOf[256] = {};
  std::vector<uint8_t> alphaRow;
  // Fills one file row from bitmap row y.
  void (*encode)(TTgaWrite& t, int y, uint8_t* row) = nullptr;
};

// Pixel x of a work row: a bit for 1-bit rows, otherwise the three bytes as stored.
TRGB TgaSourceColor(const TTgaWrite& t, const uint8_t* src, int x) {
  if (t.oneBitRows) return GetRowBit(src, x) ? MakeRGB(255, 255, 255) : MakeRGB(0, 0, 0);
  return TRGB{src[3 * x], src[3 * x + 1], src[3 * x + 2]};
}

// 1-bit rows are copied as the bitmap stores them; the header's top-down flag keeps them in order.
void EncodeTgaRow1(TTgaWrite& t, int y, uint8_t* row) {
  std::memcpy(row, t.work->ScanLine(y), size_t((t.width + 7) / 8));
}

void EncodeTgaRowIndexed(TTgaWrite& t, int y, uint8_t* row) {
  const uint8_t* src = t.work->ScanLine(y);
  for (int x = 0; x < t.width; ++x) {
    // A bilevel source has no quantizer and maps its bits to index 0 or 1, the black and white
    // PlanTgaWrite puts in the palette.
    const int index = t.quantizer ? t.quantizer->GetIndex(TgaSourceColor(t, src, x)) : (GetRowBit(src, x) ? 1 : 0);
    row[x] = t.grey ? t.greyOf[index & 0xFF] : uint8_t(index);
  }
}

void EncodeTgaRow24(TTgaWrite& t, int y, uint8_t* row) {
  const uint8_t* src = t.work->ScanLine(y);
  for (int x = 0; x < t.width; ++x, row += 3) {
    const TRGB c = TgaSourceColor(t, src, x);
    row[0] = c.b, row[1] = c.g, row[2] = c.r;
  }
}

// The mask's values where it has the picture's size, opaque elsewhere.
void EncodeTgaRow32(TTgaWrite& t, int y, uint8_t* row) {
  const uint8_t* src = t.work->ScanLine(y);
  const TIEMask& mask = *t.alphaMask;
  const bool sized = mask.Width() == t.width && mask.Height() == t.height;
  for (int x = 0; x < t.width; ++x) t.alphaRow[size_t(x)] = sized ? uint8_t(mask.GetPixel(x, y)) : 255;
  for (int x = 0; x < t.width; ++x, row += 4) {
    const TRGB c = TgaSourceColor(t, src, x);
    row[0] = c.b, row[1] = c.g, row[2] = c.r, row[3] = t.alphaRow[size_t(x)];
  }
}

// Depth, palette and the rows' source; stops on a picture this writer cannot
// write.
void PlanTgaWrite(TTgaWrite& t) {
  TIEBitmap& source = t.source;
  TIOParamsVals& params = t.params;
  const TIEBitmapFormat f = source.PixelFormat();
  if (source.IsEmpty()) FilterStop(kRefusedEmptyPicture);
  if (f != ie24RGB && f != ie1g) FilterStop("a pixel format other than 24-bit colour or bilevel");
  t.width = source.Width(), t.height = source.Height();
  if (t.width <= 0 || t.height <= 0) FilterStop(kRefusedEmptyPicture);
  if (t.width > 0xFFFF || t.height > 0xFFFF) FilterStop(kRefusedPictureTooLarge);
  const int spp = params.SamplesPerPixel, bps = params.BitsPerSample;
  // One 1-bit sample makes a 1-bit file; one 4- or 8-bit sample an 8-bit indexed file of 16 or 256
  // colours; otherwise an alpha mask makes 32 bits, and without one 24 is kept.
  if (spp == 1 && bps == 1) t.depth = 1;
  else if (spp == 1 && (bps == 4 || bps == 8)) t.depth = 8, t.colors = bps == 4 ? 16 : 256;
  else if (t.alphaMask) t.depth = 32;
  // These depths are written raw, and the parameters are changed to say so.
  if (t.depth == 1 || t.depth == 32) params.TgaCompressed = false;
  t.compressed = params.TgaCompressed;
  // Grey needs 256 colours; a 16-colour grey request writes a colour-mapped file.
  t.grey = t.depth == 8 && t.colors == 256 && params.TgaGrayscale;
  t.mapped = t.depth == 8 && !t.grey;
  t.bpp = t.depth == 1 ? 0 : t.depth / 8;

  // The source of the rows: the bitmap, or its 1-bit copy for a 1-bit file.
  t.work = &source;
  // A 24-bit picture written at depth 1 is reduced first: ConvertTwoColorTo1Bit, and if that gives
  // nothing, a conversion into a new 1-bit bitmap.
  if (t.depth == 1 && f != ie1g) {
    TRGB c1, c2;
    t.copy = ConvertTwoColorTo1Bit(source, c1, c2);
    if (!t.copy) {
      t.copy = std::make_unique<TIEBitmap>(t.width, t.height, ie1g);
      t.copy->ConvertFrom(source);
    }
    t.work = t.copy.get();
  }
  t.oneBitRows = t.work->PixelFormat() == ie1g;

  if (t.depth == 8) {
    t.palette.assign(size_t(t.colors), TRGB{});
    // The quantizer fills the palette from the picture; a bilevel source gets the zeroed colour at
    // 0 and white at 1.
    if (f == ie24RGB) t.quantizer = std::make_unique<TIEQuantizer>(source, t.colors, t.palette.data());
    else t.palette[1] = MakeRGB(255, 255, 255);
    params.FreePalette();
    params.Palette = t.palette;
    params.PaletteCount = t.colors;
  }
  if (t.grey)
    for (int i = 0; i < 256; ++i) {
      const TRGB& c = t.palette[size_t(i)];
      // RGBToGray takes the colour packed with red in bits 16 to 23, green in 8 to 15 and blue in
      // 0 to 7.
      t.greyOf[i] = uint8_t(RGBToGray(uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b));
    }
  t.encode = t.depth == 1 ? EncodeTgaRow1 : t.depth == 8 ? EncodeTgaRowIndexed : t.depth == 32 ? EncodeTgaRow32
                                                                                          : EncodeTgaRow24;
  if (t.depth == 32) t.alphaRow.assign(size_t(t.width), 255);
}

TTgaFileHeader TgaHeaderOf(const TTgaWrite& t, size_t idLength) {
  TTgaFileHeader h{};
  // The count includes the 0 written after the ID, so an empty ID still gives 1.
  h.idLength = uint8_t(idLength + 1);
  h.mapType = t.mapped ? 1 : 0;
  // Type 3 for bilevel and grey, 1 for colour-mapped, 2 for true colour; run-length adds 8, making
  // 11, 9 or 10.
  if (t.depth == 1 || t.grey) h.imageType = 3;
  else h.imageType = t.mapped ? 1 : 2;
  if (t.compressed) h.imageType += 8;
  // The map starts at index 0 and holds colors entries of 3 bytes.
  if (t.mapped) {
    WriteLE16(h.mapLength, uint32_t(t.colors));
    h.mapEntrySize = 24;
  }
  WriteLE16(h.xOrigin, uint32_t(t.params.TgaXPos));
  WriteLE16(h.yOrigin, uint32_t(t.params.TgaYPos));
  WriteLE16(h.width, uint32_t(t.width));
  WriteLE16(h.height, uint32_t(t.height));
  h.depth = uint8_t(t.depth);
  // 0x20 marks rows stored top-down, matching the writer's loop from y 0; 32-bit files add 8 alpha
  // bits a pixel.
  h.descriptor = uint8_t(0x20 | (t.depth == 32 ? 8 : 0));
  return h;
}

void WriteBody(TStream& stream, TIEBitmap& source, TIOParamsVals& params, TProgressRecord& progress,
               TIEMask* alphaMask) {
  TTgaWrite t{source, params, alphaMask};
  PlanTgaWrite(t);
  // The footer's extension offset is counted from here, as the reader counts it from FStart.
  const int64_t start = stream.Position();
  const std::string id = params.TgaImageID.substr(0, kMaxIdLength);
  const TTgaFileHeader h = TgaHeaderOf(t, id.size());
  TFilterWriter w{stream, progress};
  w.Put(&h, kHeaderSize);
  w.Put(id.c_str(), int64_t(id.size()) + 1);
  if (t.mapped) w.Put(t.palette.data(), 3 * int64_t(t.colors));  // blue, green, red

  const int64_t rowBytes = t.depth == 1 ? (t.width + 7) / 8 : int64_t(t.width) * t.bpp;
  std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
  // Run-length output never exceeds one header byte per pixel plus the pixel bytes, so
  // width*(bpp+1) is enough; the 16 is spare.
  std::vector<uint8_t> packed(t.compressed ? size_t(t.width) * (t.bpp + 1) + 16 : 0);
  progress.Step = 100.0 / t.height;
  progress.Counter = 0;
  TFilterRowProgress rp{progress};
  for (int y = 0; y < t.height && !progress.Aborted(); ++y) {
    t.encode(t, y, row.data());
    if (t.compressed) w.Put(packed.data(), EncodeTGARLERow(row.data(), t.width, t.bpp, packed.data()));
    else w.Put(row.data(), rowBytes);
    ++progress.Counter;
    rp.Row(progress.Counter);
  }
  // A cancelled write stops before the extension and footer, so the file carries neither.
  if (progress.Aborted()) return;

  const int64_t extensionOffset = stream.Position() - start;
  const std::vector<uint8_t> ext = ExtensionArea(params);
  w.Put(ext.data(), int64_t(ext.size()));
  TTgaFooter footer{};
  WriteLE32(footer.extensionOffset, uint32_t(extensionOffset));
  std::memcpy(footer.signature, kSignature, sizeof kSignature);
  w.Put(&footer, kFooterSize);
}

}  // namespace

// Looks at the header only and puts the stream back: known type and depth, map type 0 or 1, and
// nonzero width and height at bytes 12 and 14.
bool IsTGAStream(TStream& stream) {
  const int64_t start = stream.Position();
  uint8_t h[kHeaderSize];
  const bool got = stream.ReadFull(h, kHeaderSize) == kHeaderSize;
  stream.SetPosition(start);
  return got && KnownType(h[2]) && KnownDepth(h[16]) && h[1] < 2 && ReadLE16(h + 12) > 0 && ReadLE16(h + 14) > 0;
}

void ReadTGAStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRecord& progress,
                   bool paramsOnly, TIEMaskOut& alphaMask, bool ignoreAlpha) {
  FilterEdge(progress, [&] { TTgaReader(stream, bitmap, params, progress).Run(paramsOnly, alphaMask, ignoreAlpha); });
}

void WriteTGAStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRecord& progress,
                    TIEMask* alphaMask) {
  FilterEdge(progress, [&] { WriteBody(stream, bitmap, params, progress, alphaMask); });
}

// Packs count pixels of bytesPerPixel each into run and literal packets of up to 128 pixels and
// returns the bytes written. With 1-byte pixels A A A B C D D: run 0x82 A, literal 0x01 B C, run
// 0x81 D, 7 bytes in all.
int EncodeTGARLERow(const uint8_t* pixels, int count, int bytesPerPixel, uint8_t* output) {
  const int b = bytesPerPixel;
  auto same = [&](int i, int j) { return std::memcmp(pixels + int64_t(i) * b, pixels + int64_t(j) * b, size_t(b)) == 0; };
  int o = 0, p = 0;
  while (p < count) {
    int run = 1;
    while (p + run < count && run < 128 && same(p, p + run)) ++run;
    // Two equal pixels already make a run: a run of 2 costs 1+b bytes where the same pair as
    // literals costs 1+2b.
    if (run >= 2) {
      output[o++] = uint8_t(0x80 | (run - 1));
      std::memcpy(output + o, pixels + int64_t(p) * b, size_t(b));
      o += b;
      p += run;
      continue;
    }
    // A literal group ends where a run of two begins.
    int n = 1;
    while (p + n < count && n < 128 && !(p + n + 1 < count && same(p + n, p + n + 1))) ++n;
    output[o++] = uint8_t(n - 1);
    std::memcpy(output + o, pixels + int64_t(p) * b, size_t(n) * b);
    o += n * b;
    p += n;
  }
  return o;
}

// Makes a 16-bit fraction over 10000, reduced by the gcd when the numerator is too big: 1.5 gives
// 15000/10000, and 7 gives 70000/10000, reduced to 7/1. Values that still do not fit get the
// largest denominator that keeps the numerator within 65535.
void TGARatioFraction(double value, uint16_t& numerator, uint16_t& denominator) {
  numerator = denominator = 0;
  // Zero, negative, NaN and infinite values give 0 over 0.
  if (!(value > 0) || !std::isfinite(value)) return;
  int64_t n = Trunc(value * 10000), d = 10000;
  if (n > 0xFFFF) {
    const int64_t g = std::gcd(n, d);
    n /= g, d /= g;
  }
  if (n > 0xFFFF) {
    // The largest denominator whose numerator still fits.
    d = std::max<int64_t>(1, Trunc(0xFFFF / value));
    n = std::min<int64_t>(0xFFFF, Trunc(value * double(d)));
  }
  numerator = uint16_t(n);
  denominator = uint16_t(d);
}

// ---- the format ----

namespace {

void ReadTGAFormat(TIEFormatReadArgs& a) {
  // The format reader never asks for alpha to be ignored.
  ReadTGAStream(a.Stream, *a.Bitmap, a.Params, a.Progress, a.ParamsOnly, a.AlphaMask, false);
}

void WriteTGAFormat(TIEFormatWriteArgs& a) { WriteTGAStream(a.Stream, a.Bitmap, a.Params, a.Progress, a.AlphaMask); }

}  // namespace

TIEFormatDescriptor TGAFormat() {
  return {
      .FileType = ioTGA,
      .FullName = "Targa Bitmap",
      .Suffixes = "TGA;TARGA;VDA;ICB;VST;PIX",
      .Access = ieaReadWrite,
      .DialogPage = iedpTGA,
      .Probe = IsTGAStream,
      .ProbeOrder = 70,
      .Read = ReadTGAFormat,
      .ReadsParams = true,
      .Write = WriteTGAFormat,
      .LoadOptions = {ielAlphaFromMask, ielFixDPI, ielAdjustDPI, ielSyncView, ielSyncViewByNameOnly,
                      ielResetMetadata},
      .SaveOptions = {iesConvert24, iesAlphaMask},
      .SaveOrder = 100,
      // ".win" pictures are written as Targa (and read as Targa by LoadFile).
      .SaveSuffixes = "TGA;TARGA;VDA;ICB;VST;WIN",
  };
}
