/*
 * Reads and writes Windows icon and cursor files: a directory of entries, each pointing at either
 * PNG data or a DIB image made of colour (XOR) rows followed by 1-bit transparency (AND) rows.
 * TIconReader walks the directory, picks the entry the parameters ask for, then reads the image
 * header, the colour table and both sets of rows into a bitmap and an optional 8-bit alpha mask.
 * TIconWriter writes a zeroed directory first, then each image resampled to its requested size and
 * depth, and finally seeks back to fill in the entries with their sizes and offsets. The HICON
 * helpers turn a system icon handle into a one-entry icon file in memory and decode it with the
 * same reader. The two format descriptors register the probes, readers and writer.
 */
#include "imaging/formats/ico_filter.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_helpers.h"
#include "imaging/core/ie_mask.h"
#include "imaging/core/ie_quantizer.h"
#include "imaging/core/ie_resample.h"
#include "imaging/core/ie_view_link.h"
#include "imaging/formats/bmp_filter.h"
#include "imaging/formats/filter_rows.h"
#include "imaging/formats/png_filter.h"
#include "imaging/io/io_params.h"
#include "imaging/io/io_types.h"
#include "platform/graphics/dib_header.h"
#include "platform/graphics/icon_directory.h"
#include "platform/rtl/byte_order.h"
#include "platform/rtl/rounding.h"
#include "platform/rtl/streams.h"
#include "platform/win/shell.h"


namespace {

constexpr int kDirHeader = kIconDirHeaderBytes;
constexpr int kDirEntry = kIconDirEntryBytes;
// The size of the info header; it is both the minimum header accepted on read and the only one
// written.
constexpr int kDibHeader = 40;
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// Bytes in one colour row, padded to a whole 32-bit word: width 5 at 4 bits gives (20+31)>>5 = 1
// word, so 4 bytes; width 33 at 1 bit gives 2 words, so 8 bytes.
int64_t XorRowBytes(int64_t width, int bits) { return ((width * bits + 31) >> 5) << 2; }
// Bytes in one AND row at 1 bit per pixel, word padded: width 16 gives (16+31)>>5 = 1, so 4 bytes.
int64_t AndRowBytes(int64_t width) { return ((width + 31) >> 5) << 2; }

// A directory entry widened to plain ints; a width or height of 0 means the byte could not hold
// the size, and the image header decides it.
struct TEntry {
  int width = 0, height = 0, colors = 0;
  int planes = 0, bitCount = 0;
  uint32_t size = 0, offset = 0;
};

TEntry EntryOf(const TIconDirEntry& e) {
  TEntry t;
  t.width = e.head.bWidth, t.height = e.head.bHeight, t.colors = e.head.bColorCount;
  t.planes = e.head.wPlanes, t.bitCount = uint16_t(e.head.wBitCount);
  t.size = e.head.dwBytesInRes, t.offset = e.dwImageOffset;
  return t;
}

// Probes without consuming input: the position is restored whether or not the directory is
// accepted.
bool ProbeDirectory(TStream& stream, int type) {
  const int64_t start = stream.Position();
  bool ok = false;
  TIconDirHeader header;
  std::vector<TIconDirEntry> entries;
  // Requires more than 22 bytes past the current position, and a directory that reads cleanly with
  // the wanted type (1 for icons, 2 for cursors).
  if (stream.Size() - start > 22 && ReadIconDirectory(stream, header, entries) == idrNone && header.idType == type) {
    ok = true;
    int64_t consumed = kDirHeader;
    for (const TIconDirEntry& e : entries) {
      // consumed grows one entry at a time, so entry i only has to point past the header and the
      // first i+1 entries, not past the whole directory.
      consumed += kDirEntry;
      ok = ok && e.head.bReserved == 0 && e.head.dwBytesInRes > 0 && e.dwImageOffset >= consumed;
    }
  }
  stream.SetPosition(start);
  return ok;
}

// ---- reading ----

class TIconReader {
public:
  TIconReader(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRecord& progress, bool cursor)
      : FStream(stream), FBitmap(bitmap), FParams(params), FProgress(progress), FCursor(cursor) {}

  // The steps run in a fixed order: directory (or the hot spot of a headerless cursor), then 40
  // header bytes, then a PNG check, header, depth and size, colour table and parameters, and the
  // pixels only when more than parameters are wanted.
  void Run(bool paramsOnly, TIEMaskOut& alphaMask, bool ignoreAlpha) {
    TEntry entry;
    if (FParams.HeaderlessImage) {
      if (FCursor && !ReadHotSpot()) return;
    } else if (!ReadDirectory(entry, paramsOnly, alphaMask, ignoreAlpha)) {
      return;
    }
    uint8_t h[kDibHeader];
    // Exactly 40 bytes are read even when the image turns out to be PNG, so they are given back
    // before handing over.
    if (FStream.ReadFull(h, kDibHeader) != kDibHeader) return FProgress.Refuse("the image header is cut short");
    // Only icons may hold PNG data; a cursor starting with the PNG signature is parsed as a DIB
    // and refused later.
    if (!FCursor && std::memcmp(h, kPngSignature, 8) == 0) {
      FStream.Seek(-kDibHeader, soCurrent);
      // The PNG reader counts one picture; the directory knows how many there are.
      const int32_t count = FParams.ImageCount;
      ReadPNGStream(FStream, FBitmap, FParams, paramsOnly, FProgress);
      FParams.SetImageCount(count);
      return;
    }
    TDibHeader dib;
    // Short-circuit order matters: the depth needs the decoded header, and the colour table size
    // needs the depth in FBits.
    if (!ReadImageHeader(h, dib, entry) || !PlanImage(dib, entry) || !ReadColorTable(dib.clrUsed)) return;
    FParams.Width = FParams.StoredWidth = FWidth;
    FParams.Height = FParams.StoredHeight = FHeight;
    // A parameters-only read stops here, after the colour table has been read but before any
    // allocation.
    if (paramsOnly) return;
    ReadImage(dib.compression, alphaMask, ignoreAlpha);
  }

private:
  // A headerless cursor starts with its hot spot.
  bool ReadHotSpot() {
    uint8_t hot[4];
    if (FStream.ReadFull(hot, 4) != 4) return FProgress.Refuse("the hot spot is cut short"), false;
    // Hot spot x and then y, as little-endian 16-bit values.
    FParams.CurHotSpotX = ReadLE16(hot);
    FParams.CurHotSpotY = ReadLE16(hot + 2);
    return true;
  }

  // The directory and the entry of the image asked for; the stream is left at
  // that image. False when the read is over: refused, no such image, or a
  // bitmap file handed to the BMP reader.
  bool ReadDirectory(TEntry& entry, bool paramsOnly, TIEMaskOut& alphaMask, bool ignoreAlpha) {
    // Entry offsets are counted from this position, not from the start of the stream.
    const int64_t start = FStream.Position();
    const int64_t size = FStream.Size();
    uint8_t d[2] = {};
    // A file starting with "BM" is read as a plain bitmap; the BMP reader is given the length of
    // the rest of the stream.
    if (!FCursor && FStream.ReadFull(d, 2) == 2 && d[0] == 'B' && d[1] == 'M') {
      FStream.SetPosition(start);
      ReadBMPStream(FStream, FBitmap, size - start, FParams, FProgress, paramsOnly, false, alphaMask, ignoreAlpha);
      return false;
    }
    FStream.SetPosition(start);
    const int index = FCursor ? FParams.CurImageIndex : FParams.IcoImageIndex;
    // Icons list the first 16 sizes (and the one asked for); a cursor reads up to its own entry.
    const uint32_t listed = FCursor ? uint32_t(std::max(index, 0)) + 1 : uint32_t(std::max(index + 1, 16));
    TIconDirHeader header;
    std::vector<TIconDirEntry> dir;
    const TIconDirRefusal refused = ReadIconDirectory(FStream, header, dir, listed);
    if (refused == idrHeaderCutShort) return FProgress.Refuse("the directory header is cut short"), false;
    if (refused == idrNotDirectory) return FProgress.Refuse("a directory of another type"), false;
    const int count = header.idCount;
    // An index outside the directory ends the read quietly, with no refusal and no image count
    // set.
    if (index < 0 || index >= count) return false;
    // The count is reported before the cut-short check, so callers learn it even from a truncated
    // directory.
    FParams.SetImageCount(count);
    if (refused != idrNone) return FProgress.Refuse("the directory is cut short"), false;
    if (!FCursor) FillSizeTable(dir.data(), std::min(count, 16));
    entry = EntryOf(dir[size_t(index)]);
    if (FCursor) {
      // A cursor entry keeps its hot spot in the planes and bit count fields.
      FParams.CurHotSpotX = entry.planes;
      FParams.CurHotSpotY = entry.bitCount;
      entry.bitCount = 0;  // the hot spot, not a depth
    }
    // The image must lie inside the stream, for cursors as for icons.
    if (size <= start + int64_t(entry.offset) + kDibHeader)
      return FProgress.Refuse("the image lies past the end"), false;
    FStream.SetPosition(start + entry.offset);
    return true;
  }

  // The fields through the one DIB header decoder, in the info layout this
  // reader always takes (a shorter header is refused here); depth, colour
  // count and compression are judged by the icon's own rules after.
  bool ReadImageHeader(const uint8_t* h, TDibHeader& dib, TEntry& entry) {
    // The header's height counts both sets of rows, which is why it is halved wherever a picture
    // height is taken from it.
    DecodeDibHeaderFields(h, kDibHeader, dib);
    const uint32_t headerSize = dib.size;
    const uint32_t headerHeight = uint32_t(dib.height);
    // The header may be larger than 40 bytes but may not run past the data; the extra bytes are
    // skipped, so a 124-byte header skips 84.
    if (headerSize < kDibHeader || headerSize > FStream.Size() - FStream.Position() + kDibHeader)
      return FProgress.Refuse("a header size outside the data"), false;
    FStream.Seek(headerSize - kDibHeader, soCurrent);
    if (FParams.HeaderlessImage) {
      // Headerless images get entry sizes masked to a byte as a directory would store them: a
      // width of 256 becomes 0, and PlanImage then falls back to the header width.
      entry.width = dib.width & 0xFF;
      entry.height = int(headerHeight >> 1) & 0xFF;
      if (!FCursor) {
        FParams.IcoImageIndex = 0;
        // The size table of a headerless icon holds only slot 0, with the full header size.
        FParams.IcoSizes[0] = TIOIcoSize{dib.width, int32_t(headerHeight >> 1)};
      }
    }
    FParams.SetDpiX(DpiFromPelsPerMeter(dib.xPelsPerMeter, gDefaultDPIX));
    FParams.SetDpiY(DpiFromPelsPerMeter(dib.yPelsPerMeter, gDefaultDPIY));
    return true;
  }

  // Depth and size from the image header and the directory entry.
  bool PlanImage(const TDibHeader& dib, const TEntry& entry) {
    const int32_t headerWidth = dib.width;
    const uint32_t headerHeight = uint32_t(dib.height);
    // Depth falls back from the header to the entry to the colour count: 16 colours give
    // CeilLog2(16) = 4; a cursor's entry depth was zeroed, so only its colour count can help.
    int bits = dib.bitCount;
    if (bits == 0) bits = entry.bitCount;
    if (bits == 0 && entry.colors > 0) bits = std::max(CeilLog2(entry.colors), 0);
    if (bits == 0) return FProgress.Refuse("a depth of zero"), false;
    FBits = bits;
    // Cursors report their depth as one sample at any depth; icons above 8 bits report 8-bit
    // samples, 4 of them for 32 bits and 3 otherwise.
    if (FCursor) {
      FParams.BitsPerSample = bits, FParams.SamplesPerPixel = 1;
    } else if (bits <= 8) {
      FParams.BitsPerSample = bits, FParams.SamplesPerPixel = 1;
    } else {
      FParams.BitsPerSample = 8, FParams.SamplesPerPixel = bits == 32 ? 4 : 3;
    }
    // The rows are laid out by the image header: it wins over a directory
    // entry that disagrees, while it is of a plausible size.
    int64_t width = entry.width != 0 ? entry.width : headerWidth;
    int64_t height = entry.height != 0 ? entry.height : int64_t(headerHeight >> 1);
    // For example, entry width 32 with header width 48 and height 96 gives 48 x 48; a header side
    // of 2048 or more leaves the entry's size in place.
    if (entry.width != headerWidth && entry.width != 0 && headerWidth != 0 && uint32_t(headerWidth) < 2048 &&
        headerHeight < 2048) {
      width = headerWidth;
      height = headerHeight >> 1;
    }
    // Caps at INT32_MAX because FWidth and FHeight are ints.
    if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX)
      return FProgress.Refuse("a side that is not a positive number"), false;
    FWidth = int(width), FHeight = int(height);
    return true;
  }

  // The colour table holds the header's colours used, else 2^bits entries;
  // indices past it read black.
  bool ReadColorTable(uint32_t colorsUsed) {
    FParams.FreePalette();
    // Depths above 8 have no colour table to read.
    if (FBits > 8) return true;
    const uint32_t full = 1u << FBits;
    // Bits 4 with colours used 0 gives 16 entries; colours used 20 is not below 16, so 16 are read
    // as well.
    const uint32_t n = colorsUsed > 0 && colorsUsed < full ? colorsUsed : full;
    std::vector<uint8_t> table(size_t(n) * 4);
    if (FStream.ReadFull(table.data(), int64_t(table.size())) != int64_t(table.size()))
      return FProgress.Refuse("the colour table is cut short"), false;
    // Each table entry is 4 bytes; the first three are kept and the fourth is skipped.
    for (uint32_t i = 0; i < n; ++i) FPalette.push_back(TRGB{table[4 * i], table[4 * i + 1], table[4 * i + 2]});
    FParams.Palette = FPalette;
    FParams.PaletteCount = int32_t(n);
    return true;
  }

  // The bitmap, the mask and both sets of rows, then the pixels.
  void ReadImage(uint32_t compression, TIEMaskOut& alphaMask, bool ignoreAlpha) {
    const int bits = FBits;
    // Only uncompressed images are decoded.
    if (compression != 0) return FProgress.Refuse("a compression the icon reader does not take");
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
      return FProgress.Refuse("a depth the icon reader does not take");
    const int64_t xorRow = XorRowBytes(FWidth, bits);
    const int64_t left = FStream.Size() - FStream.Position();
    // Checks that the stream can hold all colour rows before anything is allocated for them.
    if (!DataCanFill(xorRow * FHeight, left)) return FProgress.Refuse(kRefusedUnfilled);
    // Native indexed output is for icons only; cursors always decode to RGB or 1-bit.
    FNative = !FCursor && FParams.NativePixelFormat;
    // 1-bit images stay 1-bit, native icons of 4 or 8 bits stay indexed, and every other depth, 32
    // bits included, becomes 24-bit RGB with alpha going to the mask.
    TIEBitmapFormat format = bits == 1 ? ie1g : (FNative && bits <= 8) ? ie8p : ie24RGB;
    if (!FBitmap.Allocate(FWidth, FHeight, format)) return FProgress.Refuse(kRefusedNoMemory);
    if (format == ie8p) {
      // The bitmap palette has 2^bits slots, but only as many as the file's table held are set.
      FBitmap.SetPaletteColorCount(1 << bits);
      for (size_t i = 0; i < FPalette.size(); ++i) FBitmap.SetPaletteColor(int(i), FPalette[i]);
    }
    std::unique_ptr<TIEMask> mask;
    if (!ignoreAlpha) {
      // The caller's mask is reused when one is given; it starts all opaque (255), and the
      // decoders clear transparent pixels.
      mask = alphaMask ? std::move(alphaMask) : std::make_unique<TIEMask>();
      mask->Allocate(FWidth, FHeight, 8);
      mask->Fill(255);
      mask->SetFull(false);
    }
    FMask = mask.get();
    FXor.resize(size_t(xorRow * FHeight));
    if (FStream.ReadFull(FXor.data(), int64_t(FXor.size())) != int64_t(FXor.size()))
      return FProgress.Refuse(kRefusedRowsCut);
    FXorRow = xorRow;
    FAndRow = AndRowBytes(FWidth);
    const int64_t andSize = FAndRow * FHeight;
    // The AND rows are optional: they are read only when enough data remains, and a short read
    // drops them.
    if (FStream.Size() - FStream.Position() >= andSize) {
      FAnd.resize(size_t(andSize));
      if (FStream.ReadFull(FAnd.data(), andSize) != andSize) FAnd.clear();
    }
    Decode();
    // Indexed images need their transparency rows; without them the picture
    // stays opaque but the data was short.
    if (bits <= 8 && FAnd.empty()) FProgress.Refuse("the transparency rows are missing");
    // An icon whose mask ended up wholly opaque returns no mask; a cursor keeps its mask anyway.
    if (mask && !FCursor) {
      mask->CheckFull();
      if (mask->Full()) mask.reset();
    }
    // When alpha is ignored no mask is made and alphaMask is left as it was.
    if (mask) alphaMask = std::move(mask);
  }

  // Fills the icon size table for the first n entries after clearing all 16 slots, so slots past n
  // read as empty.
  void FillSizeTable(const TIconDirEntry* dir, int n) {
    for (int i = 0; i < 16; ++i) FParams.IcoSizes[i] = TIOIcoSize{}, FParams.IcoBitCounts[i] = 0;
    for (int i = 0; i < n; ++i) {
      const TEntry t = EntryOf(dir[i]);
      // A stored size of 0 is reported as 256; a depth of 0 falls back to the colour count and
      // then to 24.
      FParams.IcoSizes[i] = TIOIcoSize{t.width == 0 ? 256 : t.width, t.height == 0 ? 256 : t.height};
      FParams.IcoBitCounts[i] = t.bitCount != 0 ? t.bitCount : t.colors != 0 ? std::max(CeilLog2(t.colors), 0) : 24;
    }
  }

  // Pixel x of file row r is transparent (its AND bit is set).
  bool Transparent(int r, int x) const {
    // With no AND rows every pixel is opaque; r counts file rows, which run bottom-up.
    return !FAnd.empty() && GetRowBit(FAnd.data() + FAndRow * r, x) != 0;
  }

  TRGB Background() const { return FCursor ? FParams.CurBackground : FParams.IcoBackground; }

  // ---- rows ----
  // A row decoder turns file row r (bottom-up) into bitmap row dst and, with
  // a mask, its mask row m; Decode picks one per picture by depth.
  using TRowDecoder = void (TIconReader::*)(int r, const uint8_t* src, uint8_t* dst, uint8_t* m);

  void DecodeRow1(int r, const uint8_t* src, uint8_t* dst, uint8_t* m) {
    // 1-bit rows are copied whole bytes at a time, inverted when Decode found a white-then-black
    // table.
    const int64_t n = (int64_t(FWidth) + 7) / 8;
    for (int64_t i = 0; i < n; ++i) dst[i] = FInvert1 ? uint8_t(~src[i]) : src[i];
    if (FAnd.empty()) return;
    for (int x = 0; x < FWidth; ++x) {
      if (!Transparent(r, x)) continue;
      // Transparent pixels get 0 in the mask; the colour bit is then flipped, or kept, by the
      // background's rule.
      if (m) m[x] = 0;
      // Shown over a white background transparent pixels are white and
      // inverting ones black; over another the other way round.
      const bool on = GetRowBit(dst, x) != 0;
      SetRowBit(dst, x, FWhiteBackground ? !on : on);
    }
  }

  // Indices are unpacked first; native output keeps them as they are, RGB output looks them up.
  void DecodeIndexRow(int r, const uint8_t* src, uint8_t* dst, uint8_t* m) {
    FUnpack(src, FWidth, FIndices.data());
    if (m)
      for (int x = 0; x < FWidth; ++x)
        if (Transparent(r, x)) m[x] = 0;
    if (FNative) {
      std::memcpy(dst, FIndices.data(), size_t(FWidth));
      return;
    }
    for (int x = 0; x < FWidth; ++x) {
      const unsigned index = FIndices[size_t(x)];
      // Transparent pixels take the background colour, and indices past the table read black.
      const TRGB c = Transparent(r, x) ? FBackground : index < FPalette.size() ? FPalette[index] : TRGB{};
      std::memcpy(dst + 3 * int64_t(x), &c, 3);
    }
  }

  void DecodeRow24(int r, const uint8_t* src, uint8_t* dst, uint8_t* m) {
    std::memcpy(dst, src, size_t(FWidth) * 3);
    // Without AND rows the mask keeps the 255 it was filled with.
    if (m && !FAnd.empty())
      for (int x = 0; x < FWidth; ++x) m[x] = Transparent(r, x) ? 0 : 255;
  }

  void DecodeRow32(int, const uint8_t* src, uint8_t* dst, uint8_t* m) {
    for (int x = 0; x < FWidth; ++x) {
      std::memcpy(dst + 3 * int64_t(x), src + 4 * int64_t(x), 3);
      const uint8_t a = src[4 * int64_t(x) + 3];
      if (m) m[x] = a;
      // Stays true only while every alpha byte seen so far is 0.
      FAlphaAllZero = FAlphaAllZero && a == 0;
    }
  }

  // Sets the per-picture flags, picks one row decoder, then runs it over every row.
  void Decode() {
    FBackground = Background();
    FWhiteBackground = FBackground == MakeRGB(255, 255, 255);
    // A 1-bit table of white then black stores its picture inverted.
    FInvert1 = FBits == 1 && FPalette.size() == 2 && FPalette[0] == MakeRGB(255, 255, 255) &&
               FPalette[1] == MakeRGB(0, 0, 0);
    FAlphaAllZero = true;
    // IndexRowUnpacker may return null for depths it has no unpacker for, which then picks the 24-
    // or 32-bit decoder; 1 bit is tested first, so DecodeRow1 wins even if an unpacker exists.
    FUnpack = IndexRowUnpacker(FBits);
    FIndices.assign(FUnpack ? size_t(FWidth) : 0, 0);
    const TRowDecoder decode = FBits == 1   ? &TIconReader::DecodeRow1
                               : FUnpack    ? &TIconReader::DecodeIndexRow
                               : FBits == 24 ? &TIconReader::DecodeRow24
                                             : &TIconReader::DecodeRow32;
    for (int r = 0; r < FHeight; ++r) {
      // File row r lands in bitmap row FHeight-1-r, as the rows are stored bottom-up.
      const int y = FHeight - 1 - r;
      (this->*decode)(r, FXor.data() + FXorRow * r, FBitmap.ScanLine(y), FMask ? FMask->ScanLine(y) : nullptr);
    }
    // Old 32-bit images leave the alpha bytes at 0: their transparency is in
    // the AND rows, and without those they are opaque.
    if (FBits == 32 && FAlphaAllZero && FMask) {
      for (int r = 0; r < FHeight; ++r) {
        uint8_t* m = FMask->ScanLine(FHeight - 1 - r);
        for (int x = 0; x < FWidth; ++x) m[x] = Transparent(r, x) ? 0 : 255;
      }
    }
  }

  TStream& FStream;
  TIEBitmap& FBitmap;
  TIOParamsVals& FParams;
  TProgressRecord& FProgress;
  bool FCursor;
  bool FNative = false;
  int FBits = 0, FWidth = 0, FHeight = 0;
  std::vector<TRGB> FPalette;
  std::vector<uint8_t> FXor, FAnd;
  int64_t FXorRow = 0, FAndRow = 0;
  // Not owned: points at the mask that ReadImage holds, and is only used while that call is
  // running.
  TIEMask* FMask = nullptr;
  // Decided once per picture for the row decoders.
  TRGB FBackground{};
  bool FWhiteBackground = false, FInvert1 = false, FAlphaAllZero = true;
  TIndexRowUnpacker FUnpack = nullptr;
  std::vector<uint8_t> FIndices;
};

// ---- writing ----

// The bit depth one entry is written at.
int EntryBits(int bitCount, const TIOParamsVals& params) {
  int samples = 3, bits = 8;
  switch (bitCount) {
    case 0: samples = params.SamplesPerPixel, bits = params.BitsPerSample; break;
    case 1: samples = 1, bits = 1; break;
    case 4: samples = 1, bits = 4; break;
    case 8: samples = 1, bits = 8; break;
    case 32: samples = 4, bits = 8; break;
    default: break;
  }
  if (samples == 3 && bits == 8) return 24;
  if (samples == 4 && bits == 8) return 32;
  if (samples == 1 && bits == 1) return 1;
  if (samples == 1 && bits == 4) return 4;
  return 8;
}

class TIconWriter {
public:
  TIconWriter(TStream& stream, TIEBitmap& source, TIOParamsVals& params, TProgressRecord& progress)
      : FStream(stream), FSource(source), FParams(params), FProgress(progress), FOut{stream, progress} {}

  // Writes the directory header and a zeroed directory, then each image in turn, then seeks back
  // to rewrite the directory with the entries filled in.
  void Run(const std::vector<std::pair<int, int>>& sizes, const std::vector<int>& bitCounts) {
    const size_t n = sizes.size();
    if (FSource.IsEmpty()) return FProgress.Refuse(kRefusedEmptyPicture);
    // At most 65535 images, since the count field is 16 bits.
    if (n == 0 || n > 0xFFFF) return FProgress.Refuse("no image sizes, or more than a directory holds");
    for (const auto& s : sizes)
      if (s.first <= 0 || s.second <= 0 || s.first > 0xFFFF || s.second > 0xFFFF)
        return FProgress.Refuse("an image size outside 1 to 65535");
    FStart = FStream.Position();
    // Reserved 0, then type 1 (an icon), then the count written next.
    uint8_t head[kDirHeader] = {0, 0, 1, 0};
    WriteLE16(head + 4, uint32_t(n));
    FOut.Put(head, kDirHeader);
    FProgress.Step = 100.0 / double(n);
    std::vector<uint8_t> dir(n * kDirEntry, 0);
    FOut.Put(dir.data(), int64_t(dir.size()));
    FParams.FreePalette();
    // A source that is not 24-bit RGB sets the parameters to one 1-bit sample, so entries with bit
    // count 0 are then written at 1 bit.
    if (FSource.PixelFormat() != ie24RGB) FParams.BitsPerSample = 1, FParams.SamplesPerPixel = 1;

    size_t written = 0;
    for (size_t i = 0; i < n; ++i) {
      if (FProgress.ProgressEvent) FProgress.Report(int(Trunc(double(i) * FProgress.Step)));
      if (FProgress.Aborted()) break;
      // Entries past the end of bitCounts use 0, which takes the depth from the parameters.
      const int bits = EntryBits(i < bitCounts.size() ? bitCounts[i] : 0, FParams);
      // Offsets are stored relative to where the directory starts.
      const int64_t offset = FStream.Position() - FStart;
      if (!WriteImage(sizes[i].first, sizes[i].second, bits) || FProgress.Aborted()) break;
      uint8_t* e = dir.data() + i * kDirEntry;
      // Sizes are stored as one byte each, so 256 becomes 0 and larger sides wrap around.
      e[0] = uint8_t(sizes[i].first), e[1] = uint8_t(sizes[i].second);
      // Direct-colour entries store planes 1 and their depth; indexed ones store a colour count,
      // which for 8 bits is capped at 255.
      if (bits >= 24) {
        WriteLE16(e + 4, 1);
        WriteLE16(e + 6, uint32_t(bits));
      } else {
        e[2] = uint8_t(std::min(1 << bits, 255));
      }
      // The entry's size is everything this image wrote, from its header to its last AND row.
      WriteLE32(e + 8, uint32_t(FStream.Position() - FStart - offset));
      WriteLE32(e + 12, uint32_t(offset));
      ++written;
    }
    // After a write failure the directory is left zeroed.
    if (FOut.Failed()) return;
    // After an abort the directory lists the images that were finished.
    const int64_t end = FStream.Position();
    // The directory keeps all n slots; only the count is lowered, and the slots of unfinished
    // images stay zero.
    if (written != n) {
      WriteLE16(head + 4, uint32_t(written));
      FStream.SetPosition(FStart);
      FOut.Put(head, kDirHeader);
    }
    FStream.SetPosition(FStart + kDirHeader);
    FOut.Put(dir.data(), int64_t(dir.size()));
    FStream.SetPosition(end);
  }

private:
  // The source at w x h in the form the depth is written from.
  std::unique_ptr<TIEBitmap> Prepare(int w, int h, int bits) {
    auto image = std::make_unique<TIEBitmap>();
    const bool oneBit = FSource.PixelFormat() == ie1g;
    if (!image->Allocate(w, h, oneBit ? ie1g : ie24RGB)) return nullptr;
    // 1-bit sources are resampled without filtering, others linearly.
    ResampleIEBitmap(&FSource, image.get(), oneBit ? rfNone : rfFastLinear);
    if (image->Width() != w || image->Height() != h) return nullptr;
    const TIEBitmapFormat f = image->PixelFormat();
    if (bits == 1 && f != ie1g) image->SetPixelFormat(ie1g);
    // Indexed output is kept only when its palette fits the depth, for example 16 colours at 4
    // bits; otherwise any depth above 1 is converted to 24-bit RGB.
    const bool indexedFits = f == ie8p && image->PaletteLength() <= (1 << bits);
    if (bits > 1 && f != ie24RGB && !(bits <= 8 && indexedFits)) image->SetPixelFormat(ie24RGB);
    return image;
  }

  bool WriteImage(int w, int h, int bits) {
    std::unique_ptr<TIEBitmap> image = Prepare(w, h, bits);
    if (!image) return FProgress.Refuse("the picture cannot be resampled to an image's size"), false;
    const int64_t xorRow = XorRowBytes(w, bits), andRow = AndRowBytes(w);
    uint8_t header[kDibHeader] = {};
    WriteLE32(header, kDibHeader);
    WriteLE32(header + 4, uint32_t(w));
    // The height field covers both sets of rows, hence twice the picture height.
    WriteLE32(header + 8, uint32_t(2 * h));
    WriteLE16(header + 12, 1);
    WriteLE16(header + 14, uint32_t(bits));
    // DPI to pixels per metre: 96 / 2.54 * 100 rounds to 3780.
    WriteLE32(header + 24, uint32_t(Round(FParams.DpiX / 2.54 * 100)));
    WriteLE32(header + 28, uint32_t(Round(FParams.DpiY / 2.54 * 100)));
    // Both sets of rows are padded to whole 32-bit words.
    if (bits <= 8) WriteLE32(header + 20, uint32_t((xorRow + andRow) * h));
    FOut.Put(header, kDibHeader);

    const bool alpha = image->HasAlphaChannel();
    std::vector<uint8_t> row(static_cast<size_t>(xorRow));
    // Rows are written bottom-up, each cleared first so the padding bytes are zero.
    if (bits == 24 || bits == 32) {
      for (int y = h - 1; y >= 0; --y) {
        const uint8_t* s = image->ScanLine(y);
        std::fill(row.begin(), row.end(), 0);
        if (bits == 24) {
          std::memcpy(row.data(), s, size_t(w) * 3);
        } else {
          for (int x = 0; x < w; ++x) {
            std::memcpy(&row[4 * size_t(x)], s + 3 * int64_t(x), 3);
            // A picture without an alpha channel is written fully opaque.
            row[4 * size_t(x) + 3] = alpha ? image->GetAlpha(x, y) : 255;
          }
        }
        FOut.Put(row.data(), xorRow);
      }
    } else if (bits == 1) {
      // Two 4-byte table entries: index 0 black, index 1 white.
      const uint8_t table[8] = {0, 0, 0, 0, 255, 255, 255, 0};
      FOut.Put(table, 8);
      for (int y = h - 1; y >= 0; --y) {
        std::fill(row.begin(), row.end(), 0);
        std::memcpy(row.data(), image->ScanLine(y), size_t((w + 7) / 8));
        FOut.Put(row.data(), xorRow);
      }
    } else {
      WriteIndexed(*image, w, h, bits, alpha, row);
    }

    // The AND rows: set where the picture is not wholly opaque.
    std::vector<uint8_t> andBits(static_cast<size_t>(andRow));
    for (int y = h - 1; y >= 0; --y) {
      std::fill(andBits.begin(), andBits.end(), 0);
      if (alpha)
        for (int x = 0; x < w; ++x)
          if (image->GetAlpha(x, y) < 255) SetRowBit(andBits.data(), x, true);
      FOut.Put(andBits.data(), andRow);
    }
    return !FOut.Failed();
  }

  // Builds a 2^bits colour table, writes it, then writes the index rows bottom-up.
  void WriteIndexed(TIEBitmap& image, int w, int h, int bits, bool alpha, std::vector<uint8_t>& row) {
    const int colors = 1 << bits;
    std::vector<TRGB> table(static_cast<size_t>(colors));
    std::unique_ptr<TIEQuantizer> quantizer;
    const bool direct = image.PixelFormat() == ie8p;
    if (direct) {
      // An already indexed picture keeps its own palette, up to 2^bits entries; the remaining
      // slots stay black.
      for (int i = 0; i < colors && i < image.PaletteLength(); ++i) image.GetPaletteColor(i, table[size_t(i)]);
    } else {
      // Entry 0 stays black for the transparent pixels; the rest is the picture's.
      std::vector<TRGB> reduced(static_cast<size_t>(colors));
      // For 4 bits the quantizer picks 15 colours, which take slots 1 to 15 of the table.
      quantizer = std::make_unique<TIEQuantizer>(image, colors - 1, reduced.data());
      std::copy(reduced.begin(), reduced.end() - 1, table.begin() + 1);
    }
    FParams.Palette = table;
    FParams.PaletteCount = colors;
    std::vector<uint8_t> raw(size_t(colors) * 4, 0);
    // Each table entry is written as 3 colour bytes and one zero byte.
    for (int i = 0; i < colors; ++i) std::memcpy(&raw[4 * size_t(i)], &table[size_t(i)], 3);
    FOut.Put(raw.data(), int64_t(raw.size()));
    for (int y = h - 1; y >= 0; --y) {
      std::fill(row.begin(), row.end(), 0);
      const uint8_t* s = image.ScanLine(y);
      for (int x = 0; x < w; ++x) {
        int index;
        // Direct indices are masked to the depth, so index 18 at 4 bits becomes 2; partly
        // transparent pixels take the reserved slot 0, and others shift up by one past it.
        if (direct) index = s[x] & (colors - 1);
        else if (alpha && image.GetAlpha(x, y) < 255) index = 0;
        else index = quantizer->GetIndex(TRGB{s[3 * x], s[3 * x + 1], s[3 * x + 2]}) + 1;
        if (bits == 8) row[size_t(x)] = uint8_t(index);
        else row[size_t(x) >> 1] |= uint8_t(index << ((x & 1) ? 0 : 4));
      }
      FOut.Put(row.data(), int64_t(row.size()));
    }
  }

  TStream& FStream;
  TIEBitmap& FSource;
  TIOParamsVals& FParams;
  TProgressRecord& FProgress;
  TFilterWriter FOut;
  int64_t FStart = 0;
};

// ---- icon handles ----

struct TIconInfoGuard {
  ICONINFO info;
  ~TIconInfoGuard() {
    if (info.hbmMask) DeleteObject(info.hbmMask);
    if (info.hbmColor) DeleteObject(info.hbmColor);
  }
};

// The header and bits of one of the icon's bitmaps.
bool TakeBits(HBITMAP bitmap, int colors, std::vector<uint8_t>& header, std::vector<uint8_t>& bits) {
  int headerSize = 0, bitsSize = 0;
  GetIconBitsSize(bitmap, headerSize, bitsSize, colors);
  if (headerSize < kDibHeader || bitsSize <= 0) return false;
  header.assign(size_t(headerSize), 0);
  bits.assign(size_t(bitsSize), 0);
  return GetIconBits(bitmap, nullptr, header.data(), colors, bits.data());
}

}  // namespace

// Directory type 1 marks icons and type 2 cursors.
bool IsICOStream(TStream& stream) { return ProbeDirectory(stream, 1); }
bool IsCURStream(TStream& stream) { return ProbeDirectory(stream, 2); }

void ReadICOStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                   TProgressRecord& progress, TIEMaskOut& alphaMask, bool ignoreAlpha) {
  FilterEdge(progress, [&] { TIconReader(stream, bitmap, params, progress, false).Run(paramsOnly, alphaMask, ignoreAlpha); });
}

void ReadCURStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                   TProgressRecord& progress, TIEMaskOut& alphaMask, bool ignoreAlpha) {
  FilterEdge(progress, [&] { TIconReader(stream, bitmap, params, progress, true).Run(paramsOnly, alphaMask, ignoreAlpha); });
}

void WriteICOStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRecord& progress,
                    const std::vector<std::pair<int, int>>& sizes, const std::vector<int>& bitCounts) {
  FilterEdge(progress, [&] { TIconWriter(stream, bitmap, params, progress).Run(sizes, bitCounts); });
}

// Leaves the header untouched when GetObject fails, so callers preset biSize to 0 to detect that.
void GetBitmapInfo(HBITMAP bitmap, BITMAPINFOHEADER& header, int colors) {
  DIBSECTION ds{};
  const int got = GetObject(bitmap, int(sizeof ds), &ds);
  if (got <= 0) return;
  // A full DIB section supplies its own info header; a plain bitmap only gives its width and
  // height.
  if (size_t(got) >= sizeof(BITMAP) + sizeof(BITMAPINFOHEADER) && ds.dsBmih.biSize >= kDibHeader) {
    header = ds.dsBmih;
  } else {
    header = BITMAPINFOHEADER{};
    header.biWidth = ds.dsBm.bmWidth;
    header.biHeight = ds.dsBm.bmHeight;
  }
  header.biSize = kDibHeader;
  // Two colours ask for a 1-bit header and 3 to 16 colours for a 4-bit one; counts above 256 keep
  // the bitmap's own depth.
  if (colors == 2) {
    header.biBitCount = 1, header.biCompression = BI_RGB;
  } else if (colors >= 3 && colors <= 16) {
    header.biBitCount = 4, header.biClrUsed = DWORD(colors), header.biCompression = BI_RGB;
  } else if (colors >= 17 && colors <= 256) {
    header.biBitCount = 32, header.biClrUsed = DWORD(colors), header.biCompression = BI_RGB;
  } else {
    header.biBitCount = WORD(ds.dsBm.bmBitsPixel * ds.dsBm.bmPlanes);
  }
  header.biPlanes = 1;
  if (header.biClrImportant > header.biClrUsed) header.biClrImportant = header.biClrUsed;
  // Icon data is bottom-up, and the size always follows the depth chosen here,
  // so the bits buffer sized from it holds what GetDIBits writes.
  header.biHeight = std::abs(header.biHeight);
  header.biSizeImage = DWORD(DibRowBytes(header.biWidth, header.biBitCount) * header.biHeight);
}

// Gives both sizes as 0 when the bitmap cannot be described.
void GetIconBitsSize(HBITMAP bitmap, int& headerSize, int& bitsSize, int colors) {
  BITMAPINFOHEADER h{};
  h.biSize = 0;
  GetBitmapInfo(bitmap, h, colors);
  if (h.biSize == 0) {
    headerSize = bitsSize = 0;
    return;
  }
  // Indexed headers include their colour table at 4 bytes per colour; a bit-field header adds
  // three 4-byte masks.
  if (h.biBitCount <= 8) headerSize = kDibHeader + 4 * int(h.biClrUsed != 0 ? h.biClrUsed : 1u << h.biBitCount);
  else headerSize = (h.biCompression & 3) == BI_BITFIELDS ? kDibHeader + 12 : kDibHeader;
  bitsSize = int(h.biSizeImage);
}

// Fills header with the info header and bits with the rows; GetDIBits adds any colour table after
// the header, which GetIconBitsSize sized for.
bool GetIconBits(HBITMAP bitmap, HPALETTE palette, void* header, int colors, void* bits) {
  BITMAPINFOHEADER h{};
  h.biSize = 0;
  GetBitmapInfo(bitmap, h, colors);
  if (h.biSize == 0) return false;
  std::memcpy(header, &h, sizeof h);
  HDC dc = CreateCompatibleDC(nullptr);
  if (!dc) return false;
  HPALETTE old = nullptr;
  if (palette) {
    // An optional palette is selected into the memory DC and restored before the DC is deleted.
    old = SelectPalette(dc, palette, FALSE);
    RealizePalette(dc);
  }
  const int lines = GetDIBits(dc, bitmap, 0, UINT(h.biHeight), bits, static_cast<BITMAPINFO*>(header), DIB_RGB_COLORS);
  if (old) SelectPalette(dc, old, FALSE);
  DeleteDC(dc);
  // True when at least one scan line was copied.
  return lines != 0;
}

// Builds a one-entry icon file in memory, with the image placed right after the directory.
bool IconHandleToStream(TMemoryStream& stream, HICON icon) {
  TIconInfoGuard g{};
  // An icon without a mask bitmap is rejected.
  if (!GetIconInfo(icon, &g.info) || !g.info.hbmMask) return false;
  std::vector<uint8_t> colorHeader, colorBits, maskHeader, maskBits;
  if (!TakeBits(g.info.hbmMask, 2, maskHeader, maskBits)) return false;
  const auto* mh = reinterpret_cast<const BITMAPINFOHEADER*>(maskHeader.data());
  uint8_t dir[kDirHeader + kDirEntry] = {0, 0, 1, 0, 1, 0};
  uint8_t* e = dir + kDirHeader;
  WriteLE32(e + 12, kDirHeader + kDirEntry);
  if (!g.info.hbmColor) {
    // A monochrome icon: its mask bitmap holds the AND rows over the XOR rows,
    // which bottom-up are the XOR rows then the AND rows of an icon image.
    e[0] = uint8_t(mh->biWidth), e[1] = uint8_t(mh->biHeight / 2), e[2] = 2;
    WriteLE32(e + 8, uint32_t(maskHeader.size() + maskBits.size()));
    stream.WriteBuffer(dir, sizeof dir);
    stream.WriteBuffer(maskHeader.data(), int64_t(maskHeader.size()));
    stream.WriteBuffer(maskBits.data(), int64_t(maskBits.size()));
    return true;
  }
  if (!TakeBits(g.info.hbmColor, 256, colorHeader, colorBits)) return false;
  auto* ch = reinterpret_cast<BITMAPINFOHEADER*>(colorHeader.data());
  e[0] = uint8_t(ch->biWidth), e[1] = uint8_t(ch->biHeight);
  WriteLE16(e + 2, uint32_t(ch->biPlanes * ch->biBitCount));
  // Only the mask's bits follow: its header is not part of an icon image.
  const int64_t maskRows = AndRowBytes(ch->biWidth) * ch->biHeight;
  const int64_t maskTake = std::min<int64_t>(maskRows, int64_t(maskBits.size()));
  WriteLE32(e + 8, uint32_t(colorHeader.size() + colorBits.size() + size_t(maskTake)));
  // The stored header height has to count the colour rows and the AND rows together.
  ch->biHeight *= 2;
  // No colour table follows a 32-bit image, so none may be counted.
  if (ch->biBitCount > 8) ch->biClrUsed = 0;
  stream.WriteBuffer(dir, sizeof dir);
  stream.WriteBuffer(colorHeader.data(), int64_t(colorHeader.size()));
  stream.WriteBuffer(colorBits.data(), int64_t(colorBits.size()));
  stream.WriteBuffer(maskBits.data(), maskTake);
  return true;
}

// Any exception becomes a false return.
bool TryIconHandleToStream(TMemoryStream& stream, HICON icon) {
  try {
    return IconHandleToStream(stream, icon);
  } catch (...) {
    return false;
  }
}

// Round-trips the handle through an icon stream so the ICO reader decodes it; a mask it returns
// becomes the picture's alpha channel before the picture is assigned to bitmap.
bool IconHandleToBitmap(HICON icon, TIEBitmap& bitmap) {
  TMemoryStream stream;
  if (!TryIconHandleToStream(stream, icon)) return false;
  stream.SetPosition(0);
  TIEBitmap picture;
  TIOParamsVals params(nullptr);
  std::atomic<bool> abort{false};
  TProgressRecord progress;
  progress.AbortFlag = &abort;
  TIEMaskOut mask;
  ReadICOStream(stream, picture, params, false, progress, mask, false);
  // Only the local abort flag and an empty picture count as failure here.
  if (abort.load() || picture.IsEmpty()) return false;
  if (mask) picture.AlphaChannel()->CopyFromMask(mask.get());
  bitmap.RemoveAlphaChannel(false);
  bitmap.Assign(&picture);
  return true;
}

// Returns null when the shell finds no icon or throws.
HICON GetFileIconHandle(const std::string& fileName) {
  try {
    SHFILEINFOA info{};
    if (SHGetFileInfo(fileName.c_str(), 0, &info, sizeof info, SHGFI_ICON) == 0) return nullptr;
    return info.hIcon;
  } catch (...) {
    return nullptr;
  }
}

bool LoadFileIconBitmap(const std::string& fileName, TIEBitmap& bitmap) {
  HICON icon = GetFileIconHandle(fileName);
  if (!icon) return false;
  const bool ok = IconHandleToBitmap(icon, bitmap);
  // The handle from SHGetFileInfo belongs to the caller, so it is destroyed whether or not the
  // conversion worked.
  DestroyIcon(icon);
  return ok;
}

// ---- the formats ----

void IcoSaveSizes(const TIOParamsVals& params, std::vector<std::pair<int, int>>& sizes, std::vector<int>& bitCounts) {
  sizes.clear();
  bitCounts.clear();
  for (int i = 0; i < 16 && params.IcoSizes[i].Width > 0; ++i) {
    sizes.emplace_back(params.IcoSizes[i].Width, params.IcoSizes[i].Height);
    bitCounts.push_back(params.IcoBitCounts[i]);
  }
}

namespace {

void ReadICOFormat(TIEFormatReadArgs& a) {
  // Alpha is never ignored when reading through the format table.
  ReadICOStream(a.Stream, *a.Bitmap, a.Params, a.ParamsOnly, a.Progress, a.AlphaMask, false);
}

void ReadCURFormat(TIEFormatReadArgs& a) {
  ReadCURStream(a.Stream, *a.Bitmap, a.Params, a.ParamsOnly, a.Progress, a.AlphaMask, false);
}

void WriteICOFormat(TIEFormatWriteArgs& a) {
  std::vector<std::pair<int, int>> sizes;
  std::vector<int> bitCounts;
  IcoSaveSizes(a.Params, sizes, bitCounts);
  WriteICOStream(a.Stream, a.Bitmap, a.Params, a.Progress, sizes, bitCounts);
}

}  // namespace

// Icons can be both read and written; the cursor descriptor below has no writer and is read only.
TIEFormatDescriptor ICOFormat() {
  return {
      .FileType = ioICO,
      .FullName = "Windows Icon",
      .Suffixes = "ICO",
      .Access = ieaReadWrite,
      .Probe = IsICOStream,
      .ProbeOrder = 50,
      .Read = ReadICOFormat,
      .ReadsParams = true,
      .Write = WriteICOFormat,
      .LoadOptions = {ielAlphaFromMask, ielFixDPI, ielAdjustDPI, ielSyncView, ielResetMetadata},
      .LoadOpenFailure = ieofAbortQuietly,
      .SaveOptions = {iesConvert24},
      .SaveOrder = 120,
      .SaveSuffixes = "ICO",
  };
}

TIEFormatDescriptor CURFormat() {
  return {
      .FileType = ioCUR,
      .FullName = "Windows Cursor",
      .Suffixes = "CUR",
      .Access = ieaRead,
      .Probe = IsCURStream,
      .ProbeOrder = 60,
      .Read = ReadCURFormat,
      .ReadsParams = true,
      .LoadOptions = {ielAlphaFromMask, ielFixDPI, ielAdjustDPI, ielSyncView, ielResetMetadata},
      .LoadOpenFailure = ieofAbortQuietly,
  };
}
