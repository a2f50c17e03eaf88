// Pixel surfaces: allocation, the default colour tables, and reading and writing
// pixels of every DIB format as values and colours.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#include "platform/graphics/dib_channel.h"
#include "platform/graphics/gdi_internal.h"
#include "platform/graphics/graphics_bitmap.h"
#include "platform/rtl/byte_order.h"

namespace qvgdi {

namespace {

// Only the six DIB depths pass; other counts, 0 included, make ShapeSurface and so AllocateSurface
// fail before any field changes.
bool ValidBitCount(int bitCount) {
  return bitCount == 1 || bitCount == 4 || bitCount == 8 || bitCount == 16 || bitCount == 24 || bitCount == 32;
}

RGBQUAD Quad(BYTE r, BYTE g, BYTE b) {
  RGBQUAD q;
  q.rgbRed = r;
  q.rgbGreen = g;
  q.rgbBlue = b;
  return q;
}

BYTE Widen(uint32_t v, int bits) { return WidenMaskedChannel(v, bits); }

// Scales an 8-bit channel to a mask of `bits` bits by keeping its top bits or shifting it up: for
// 5 bits, 0xFF becomes 31; for 10 bits, 0xFF becomes 0x3FC. A mask of no bits gives 0.
uint32_t Narrow(BYTE c, int bits) {
  if (bits <= 0) return 0;
  if (bits >= 8) return static_cast<uint32_t>(c) << (bits - 8);
  return c >> (8 - bits);
}

}  // namespace

// One recursive mutex for the whole module, so a locked call may call other locked calls on the
// same thread.
std::unique_lock<std::recursive_mutex> Lock() {
  static std::recursive_mutex mutex;
  return std::unique_lock<std::recursive_mutex>(mutex);
}

namespace {
// Read without the lock first: most calls find nothing held.
std::atomic<void (*)()> gHeldWriter{nullptr};
}  // namespace

// Setting a writer replaces any writer still held; only the last one set runs.
void SetHeldDrawing(void (*writeOut)()) { gHeldWriter.store(writeOut, std::memory_order_release); }

// The unlocked load is only a fast exit. The exchange under the lock lets one caller take the
// writer and clears it, so it runs at most once per SetHeldDrawing. It runs with the lock held.
void WriteHeldDrawing() {
  if (gHeldWriter.load(std::memory_order_acquire) == nullptr) return;
  auto lock = Lock();
  if (void (*writeOut)() = gHeldWriter.exchange(nullptr, std::memory_order_acq_rel)) writeOut();
}

// 16-bit surfaces get 5-5-5 masks and 32-bit ones 8-8-8; other depths keep their masks as they
// are.
void SetDefaultMasks(Surface& s) {
  if (s.bitCount == 16) {
    s.masks[0] = 0x7C00;
    s.masks[1] = 0x03E0;
    s.masks[2] = 0x001F;
  } else if (s.bitCount == 32) {
    s.masks[0] = 0x00FF0000;
    s.masks[1] = 0x0000FF00;
    s.masks[2] = 0x000000FF;
  }
}

// The bits are allocated only after ShapeSurface has set the size and depth that ImageBytes is
// taken from.
bool AllocateSurface(Surface& s, int width, int height, int bitCount) {
  if (!ShapeSurface(s, width, height, bitCount)) return false;
  s.storage = NewSharedBits(s.ImageBytes());
  if (!s.storage) return false;
  s.bits = s.storage.get();
  return true;
}

// The surface is left with no pixels: storage is released and bits is null, so a caller must
// attach pixel memory before reading or writing rows. Depths up to 8 get the full default table;
// deeper ones get none.
bool ShapeSurface(Surface& s, int width, int height, int bitCount) {
  if (!ValidBitCount(bitCount) || !::BitmapSizeFits(width, height, bitCount)) return false;
  s.width = width;
  s.height = height;
  s.bitCount = bitCount;
  s.compression = BI_RGB;
  s.stride = static_cast<size_t>(DibRowBytes(width, bitCount));
  s.storage.reset();
  s.bits = nullptr;
  SetDefaultMasks(s);
  if (bitCount <= 8) {
    s.colors = DefaultColorTable(bitCount);
    s.colorsUsed = static_cast<UINT>(s.colors.size());
  } else {
    s.colors.clear();
    s.colorsUsed = 0;
  }
  return true;
}

bool CopySurface(Surface& dest, const Surface& src) { return CopySurfaceRows(dest, src, 0, src.height); }

// The copy is built in a separate surface and moved in at the end, so dest keeps its old contents
// if allocation fails. Rows outside [first, last) are not copied; the range is clamped to the
// source, so an empty or reversed range copies no rows.
bool CopySurfaceRows(Surface& dest, const Surface& src, int first, int last) {
  Surface out;
  if (!AllocateSurface(out, src.width, src.height, src.bitCount)) return false;
  out.topDown = src.topDown;
  out.mono = src.mono;
  out.compression = src.compression;
  std::memcpy(out.masks, src.masks, sizeof(out.masks));
  out.colors = src.colors;
  out.colorsUsed = src.colorsUsed;
  first = std::max(first, 0);
  last = std::min(last, src.height);
  for (int y = first; y < last; ++y) std::memcpy(out.Row(y), src.Row(y), out.stride);
  dest = std::move(out);
  return true;
}

const std::vector<PALETTEENTRY>& StaticPaletteEntries() {
  static const std::vector<PALETTEENTRY> entries = [] {
    // Twenty entries: the first ten and the last ten fill the two ends of the 8-bit default table.
    static const BYTE rgb[20][3] = {
        {0, 0, 0},       {0x80, 0, 0},    {0, 0x80, 0},       {0x80, 0x80, 0},    {0, 0, 0x80},
        {0x80, 0, 0x80}, {0, 0x80, 0x80}, {0xC0, 0xC0, 0xC0}, {0xC0, 0xDC, 0xC0}, {0xA6, 0xCA, 0xF0},
        {0xFF, 0xFB, 0xF0}, {0xA0, 0xA0, 0xA4}, {0x80, 0x80, 0x80}, {0xFF, 0, 0}, {0, 0xFF, 0},
        {0xFF, 0xFF, 0},    {0, 0, 0xFF},       {0xFF, 0, 0xFF},    {0, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF}};
    std::vector<PALETTEENTRY> v(20);
    for (int i = 0; i < 20; ++i) {
      v[i].peRed = rgb[i][0];
      v[i].peGreen = rgb[i][1];
      v[i].peBlue = rgb[i][2];
    }
    return v;
  }();
  return entries;
}

std::vector<RGBQUAD> DefaultColorTable(int bitCount) {
  std::vector<RGBQUAD> t;
  if (bitCount == 1) {
    t = {Quad(0, 0, 0), Quad(255, 255, 255)};
  } else if (bitCount == 4) {
    // The 16 colours of VGA in their usual order.
    t = {Quad(0, 0, 0),       Quad(0x80, 0, 0),    Quad(0, 0x80, 0),    Quad(0x80, 0x80, 0),
         Quad(0, 0, 0x80),    Quad(0x80, 0, 0x80), Quad(0, 0x80, 0x80), Quad(0xC0, 0xC0, 0xC0),
         Quad(0x80, 0x80, 0x80), Quad(0xFF, 0, 0),    Quad(0, 0xFF, 0),    Quad(0xFF, 0xFF, 0),
         Quad(0, 0, 0xFF),    Quad(0xFF, 0, 0xFF), Quad(0, 0xFF, 0xFF), Quad(0xFF, 0xFF, 0xFF)};
  } else if (bitCount == 8) {
    // The static colours keep the first and last ten places, as on a palette
    // device; a 6x6x6 cube fills the middle.
    t.assign(256, Quad(0, 0, 0));
    const auto& st = StaticPaletteEntries();
    // Entries 0–9 of the static list go to slots 0–9, and entries 10–19 go to slots 246–255.
    for (int i = 0; i < 10; ++i) {
      t[i] = Quad(st[i].peRed, st[i].peGreen, st[i].peBlue);
      t[246 + i] = Quad(st[10 + i].peRed, st[10 + i].peGreen, st[10 + i].peBlue);
    }
    // 6×6×6 = 216 colours fill slots 10–225 in steps of 51 (0, 51, …, 255), blue varying fastest,
    // so slot 11 is (0, 0, 51). Slots 226–245 stay black.
    int k = 10;
    for (int r = 0; r < 6; ++r)
      for (int g = 0; g < 6; ++g)
        for (int b = 0; b < 6; ++b) t[k++] = Quad(static_cast<BYTE>(r * 51), static_cast<BYTE>(g * 51),
                                                   static_cast<BYTE>(b * 51));
  }
  return t;
}

// Uses squared RGB distance. Ties keep the lower index, an exact match stops the search, and an
// empty table returns 0.
int NearestIndex(const RGBQUAD* colors, size_t count, COLORREF color) {
  int r = GetRValue(color), g = GetGValue(color), b = GetBValue(color);
  int best = 0;
  int bestDist = 1 << 30;
  for (size_t i = 0; i < count; ++i) {
    int dr = colors[i].rgbRed - r, dg = colors[i].rgbGreen - g, db = colors[i].rgbBlue - b;
    int d = dr * dr + dg * dg + db * db;
    if (d < bestDist) {
      bestDist = d;
      best = static_cast<int>(i);
      if (d == 0) break;
    }
  }
  return best;
}

PixelCodec::PixelCodec(const Surface& s) : FSurface(&s), FBitCount(s.bitCount) {
  // All bits of one pixel: 8 bits gives 255 and 16 bits gives 0xFFFF. At 32 bits a full word is
  // used instead, since shifting by 32 would be undefined.
  FAllBits = s.bitCount >= 32 ? 0xFFFFFFFFu : ((1u << s.bitCount) - 1);
  if (s.bitCount <= 8) {
    FColors = s.colors.data();
    // Indices beyond 2^bitCount, or beyond the table's own size, are never looked up.
    FColorCount = std::min<size_t>(s.colors.size(), size_t{1} << s.bitCount);
  } else if (s.bitCount == 16 || (s.bitCount == 32 && s.compression == BI_BITFIELDS)) {
    for (int i = 0; i < 3; ++i) {
      FMask[i] = s.masks[i];
      // Shift and width of each mask: 0x03E0 gives a shift of 5 and a width of 5.
      FShift[i] = FMask[i] ? std::countr_zero(FMask[i]) : 0;
      FBits[i] = FMask[i] ? std::popcount(FMask[i]) : 0;
    }
  }
}

uint32_t PixelCodec::Read(const uint8_t* row, int x) const {
  switch (FBitCount) {
    // 1-bit pixels go from the high bit down: x = 10 reads byte 1, bit 5.
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    // An even x is the high nibble and an odd x the low nibble.
    case 4: return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF;
    case 8: return row[x];
    case 16: return ReadLE16(row + 2 * x);
    // The first byte is the lowest in the value, so with no masks ToColor reads it as blue.
    case 24: return row[3 * x] | (row[3 * x + 1] << 8) | (row[3 * x + 2] << 16);
    default: {
      uint32_t v;
      std::memcpy(&v, row + 4 * x, 4);
      return v;
    }
  }
}

// Writes only the bits of pixel x. For 1- and 4-bit depths the neighbouring pixels that share its
// byte are kept.
void PixelCodec::Write(uint8_t* row, int x, uint32_t value) const {
  switch (FBitCount) {
    case 1: {
      uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
      if (value & 1) row[x >> 3] |= bit;
      else row[x >> 3] &= static_cast<uint8_t>(~bit);
      break;
    }
    case 4: {
      uint8_t& b = row[x >> 1];
      if (x & 1) b = static_cast<uint8_t>((b & 0xF0) | (value & 0xF));
      else b = static_cast<uint8_t>((b & 0x0F) | ((value & 0xF) << 4));
      break;
    }
    case 8: row[x] = static_cast<uint8_t>(value); break;
    case 16:
      row[2 * x] = static_cast<uint8_t>(value);
      row[2 * x + 1] = static_cast<uint8_t>(value >> 8);
      break;
    case 24:
      row[3 * x] = static_cast<uint8_t>(value);
      row[3 * x + 1] = static_cast<uint8_t>(value >> 8);
      row[3 * x + 2] = static_cast<uint8_t>(value >> 16);
      break;
    default: std::memcpy(row + 4 * x, &value, 4); break;
  }
}

COLORREF PixelCodec::ToColor(uint32_t value) const {
  if (FBitCount <= 8) {
    // An index with no table entry reads as black.
    if (value >= FColorCount) return 0;
    const RGBQUAD& q = FColors[value];
    return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
  }
  if (FMask[0] | FMask[1] | FMask[2]) {
    return RGB(Widen((value & FMask[0]) >> FShift[0], FBits[0]), Widen((value & FMask[1]) >> FShift[1], FBits[1]),
               Widen((value & FMask[2]) >> FShift[2], FBits[2]));
  }
  return RGB(static_cast<BYTE>(value >> 16), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value));
}

// The nearest-colour cache lives on the surface and is reused while its saved table matches the
// codec's byte for byte. Otherwise it is rebuilt with 4096 empty slots. The empty key is all ones,
// which no masked 24-bit colour equals. The first result is kept in FCache for the codec's
// lifetime.
NearestColorCache& PixelCodec::Cache() const {
  if (FCache) return *FCache;
  auto& cache = FSurface->nearest;
  const bool sameTable = cache && cache->table.size() == FColorCount &&
                         (FColorCount == 0 || std::memcmp(cache->table.data(), FColors, FColorCount * sizeof(RGBQUAD)) == 0);
  if (!sameTable) {
    if (!cache) cache = std::make_unique<NearestColorCache>();
    cache->table.assign(FColors, FColors + FColorCount);
    cache->keys.assign(4096, 0xFFFFFFFFu);
    cache->values.assign(4096, 0);
  }
  FCache = cache.get();
  return *FCache;
}

uint32_t PixelCodec::FromColor(COLORREF color) const {
  // The bits above the 24 colour bits are dropped so that colours differing only there share a
  // slot.
  color &= 0xFFFFFF;
  if (FBitCount <= 8) {
    NearestColorCache& cache = Cache();
    // The slot mixes the high and low halves: 0x123456 gives 0x456 ^ 0x123 = 0x575. One colour per
    // slot; a collision overwrites.
    size_t slot = (color ^ (color >> 12)) & 4095;
    if (cache.keys[slot] == color) return cache.values[slot];
    uint32_t v = static_cast<uint32_t>(NearestIndex(FColors, FColorCount, color));
    cache.keys[slot] = color;
    // Stored as a byte, which is enough for an index into at most 256 colours.
    cache.values[slot] = static_cast<uint8_t>(v);
    return v;
  }
  if (FMask[0] | FMask[1] | FMask[2]) {
    return ((Narrow(GetRValue(color), FBits[0]) << FShift[0]) & FMask[0]) |
           ((Narrow(GetGValue(color), FBits[1]) << FShift[1]) & FMask[1]) |
           ((Narrow(GetBValue(color), FBits[2]) << FShift[2]) & FMask[2]);
  }
  return (static_cast<uint32_t>(GetRValue(color)) << 16) | (static_cast<uint32_t>(GetGValue(color)) << 8) |
         GetBValue(color);
}

bool ParseDibHeader(const BITMAPINFOHEADER* header, int& width, int& height, bool& topDown, int& bitCount) {
  TDibHeader h;
  // A caller of the drawing calls vouches for the header it passes, as Windows
  // expects; the shared reader then touches only the bytes the header says it has.
  if (!header || ReadDibHeader(reinterpret_cast<const uint8_t*>(header), kTrustedDibBytes, h) != drNone) return false;
  // Drawing takes plain and bit-field pixels only: run-length DIBs are files' business.
  if (h.compression != BI_RGB && h.compression != BI_BITFIELDS) return false;
  width = h.width;
  // The row count is clamped to the int range before the size limits below reject it.
  height = static_cast<int>(std::min<int64_t>(h.Rows(), INT32_MAX));
  topDown = h.TopDown();
  bitCount = h.bitCount;
  if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension) return false;
  return h.ImageBytes() <= kMaxBitmapBytes;
}

// The surface borrows the caller's bits and leaves storage empty, so the pixel buffer must outlive
// the surface.
bool SurfaceFromDib(Surface& s, const BITMAPINFO* info, const void* bits, UINT usage,
                    const std::vector<PALETTEENTRY>* palette) {
  int width, height, bitCount;
  bool topDown;
  if (!info || !ParseDibHeader(&info->bmiHeader, width, height, topDown, bitCount)) return false;
  if (usage != DIB_RGB_COLORS && usage != DIB_PAL_COLORS) return false;
  s = Surface();
  s.width = width;
  s.height = height;
  s.bitCount = bitCount;
  s.topDown = topDown;
  s.stride = static_cast<size_t>(DibRowBytes(width, bitCount));
  s.bits = static_cast<uint8_t*>(const_cast<void*>(bits));
  SetDefaultMasks(s);
  TDibHeader h;
  // Reads the header again, this time for the colour table's offset, its format and any masks.
  ReadDibHeader(reinterpret_cast<const uint8_t*>(info), kTrustedDibBytes, h);
  const uint8_t* table = reinterpret_cast<const uint8_t*>(info) + h.tableOffset;
  const bool core = h.core;
  if (h.bitFields) {
    s.compression = BI_BITFIELDS;
    std::memcpy(s.masks, h.masks, sizeof(s.masks));
    // Bit fields whose masks are all zero fall back to the depth's default masks.
    if (!s.masks[0] && !s.masks[1] && !s.masks[2]) SetDefaultMasks(s);
  }
  if (bitCount <= 8) {
    // More colours than the depth indexes are ignored, as GDI ignores them.
    size_t full = h.PaletteSize();
    size_t used = static_cast<size_t>(std::min<uint64_t>(h.tableEntries, full));
    // A count of 0 means the full table. Entries past the count stay black.
    if (used == 0) used = full;
    s.colors.assign(full, RGBQUAD());
    s.colorsUsed = static_cast<UINT>(used);
    for (size_t i = 0; i < used; ++i) {
      if (usage == DIB_PAL_COLORS) {
        WORD index;
        // With DIB_PAL_COLORS, each entry is a 16-bit index into the given palette. An index with
        // no palette, or one out of range, leaves that entry black.
        std::memcpy(&index, table + 2 * i, 2);
        if (palette && index < palette->size()) {
          const PALETTEENTRY& e = (*palette)[index];
          s.colors[i] = Quad(e.peRed, e.peGreen, e.peBlue);
        }
      } else if (core) {
        const uint8_t* t = table + 3 * i;
        // Core tables have 3-byte entries in blue, green, red order.
        s.colors[i] = Quad(t[2], t[1], t[0]);
      } else {
        std::memcpy(&s.colors[i], table + 4 * i, 4);
        s.colors[i].rgbReserved = 0;
      }
    }
  }
  return true;
}

bool ConvertSurface(const Surface& src, Surface& dest, int bitCount, const std::vector<RGBQUAD>* colors) {
  Surface out;
  if (!AllocateSurface(out, src.width, src.height, bitCount)) return false;
  if (bitCount <= 8 && colors && !colors->empty()) {
    out.colors = *colors;
    // The given table is cut or padded with black to 2^bitCount entries. colorsUsed counts only
    // the entries that came from it.
    out.colors.resize(size_t{1} << bitCount);
    out.colorsUsed = static_cast<UINT>(std::min(colors->size(), out.colors.size()));
  }
  PixelCodec in(src), to(out);
  // Rows are copied as they are only for equal depths above 8 with equal masks. Every other pair
  // goes pixel by pixel through COLORREF, so indexed pixels are matched to their nearest colour in
  // the new table.
  bool raw = src.bitCount == bitCount && bitCount > 8 && std::memcmp(src.masks, out.masks, sizeof(out.masks)) == 0;
  for (int y = 0; y < src.height; ++y) {
    const uint8_t* s = src.Row(y);
    uint8_t* d = out.Row(y);
    if (raw) {
      std::memcpy(d, s, out.stride);
      continue;
    }
    for (int x = 0; x < src.width; ++x) to.Write(d, x, to.FromColor(in.ToColor(in.Read(s, x))));
  }
  dest = std::move(out);
  return true;
}

}  // namespace qvgdi

bool BitmapSizeFits(int width, int height, int bitCount) {
  using qvgdi::kMaxBitmapBytes, qvgdi::kMaxDimension;
  // The row size times the height is computed in 64 bits so that large sizes cannot overflow
  // before the limit check.
  return width > 0 && height > 0 && width <= kMaxDimension && height <= kMaxDimension &&
         static_cast<int64_t>(DibRowBytes(width, bitCount)) * height <= kMaxBitmapBytes;
}
