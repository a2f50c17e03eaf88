/*
 * Parses and checks the start of a packed DIB. DecodeDibHeaderFields lifts the stored fields by
 * layout without judging them. ReadDibHeader then refuses impossible lengths, planes, widths,
 * heights, depths and compressions, fetches masks stored after a short header, and fixes
 * tableOffset and tableEntries. CheckDibMasks and ReadDibColours work on a header that
 * ReadDibHeader has filled: ReadDibColours relies on its tableOffset and entryBytes.
 */
#include "platform/graphics/dib_header.h"

#include "platform/graphics/dib_channel.h"

#include <algorithm>
#include <bit>
#include <climits>

#include "platform/rtl/byte_order.h"
#include "platform/rtl/rounding.h"

// Any value outside the enum falls through the switch and gets "unknown".
const char* DibRefusalName(TDibRefusal reason) {
  switch (reason) {
    case drNone: return "sound";
    case drHeaderCutShort: return "header cut short";
    case drHeaderSize: return "header length unknown";
    case drPlanes: return "planes other than 1";
    case drWidth: return "width refused";
    case drHeight: return "height refused";
    case drDepth: return "depth refused";
    case drCompression: return "compression refused";
    case drMasks: return "bit-field masks broken";
    case drColourCount: return "too many colours";
    case drTableCutShort: return "colour table cut short";
    case drTooLarge: return "picture too large";
    case drPixelsCutShort: return "pixels cut short";
    case drRleData: return "run-length data broken";
    case drNotBitmap: return "no bitmap signature";
    case drPixelOffset: return "pixel offset past the end";
  }
  return "unknown";
}

namespace {

bool KnownDepth(int bits) { return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32; }

bool CompressionFits(DWORD compression, int bits) {
  switch (compression) {
    case BI_RGB: return true;
    case BI_RLE8: return bits == 8;
    case BI_RLE4: return bits == 4;
    case BI_BITFIELDS:
    case BI_ALPHABITFIELDS: return bits == 16 || bits == 32;
    default: return false;
  }
}

// Shifting out the trailing zeros of a contiguous mask leaves a run of ones, and a run of ones
// plus one shares no bit with it: 0xF0 gives 0xF, and 0xF & 0x10 is 0. 0xB0 gives 0xB, and 0xB &
// 0xC is 8, so it is refused. Zero returns early because countr_zero(0) would give a shift by 32.
bool Contiguous(DWORD mask) {
  if (mask == 0) return true;
  const DWORD shifted = mask >> std::countr_zero(mask);
  return (shifted & (shifted + 1)) == 0;
}

}  // namespace

void DecodeDibHeaderFields(const uint8_t* data, size_t length, TDibHeader& h) {
  // A field is read only when all of its bytes lie below length; every other field keeps its
  // default.
  auto has = [&](size_t at, size_t bytes) { return at + bytes <= length; };
  if (has(0, 4)) h.size = ReadLE32(data);
  if (h.size == 12) {
    h.core = true;
    h.entryBytes = 3;
    if (has(4, 2)) h.width = ReadLE16(data + 4);
    if (has(6, 2)) h.height = ReadLE16(data + 6);
    if (has(8, 2)) h.planes = ReadLE16(data + 8);
    if (has(10, 2)) h.bitCount = ReadLE16(data + 10);
    return;
  }
  if (has(4, 4)) h.width = ReadLEI32(data + 4);
  if (has(8, 4)) h.height = ReadLEI32(data + 8);
  if (has(12, 2)) h.planes = ReadLE16(data + 12);
  if (has(14, 2)) h.bitCount = ReadLE16(data + 14);
  if (has(16, 4)) h.compression = ReadLE32(data + 16);
  if (has(20, 4)) h.sizeImage = ReadLE32(data + 20);
  if (has(24, 4)) h.xPelsPerMeter = ReadLEI32(data + 24);
  if (has(28, 4)) h.yPelsPerMeter = ReadLEI32(data + 28);
  if (has(32, 4)) h.clrUsed = ReadLE32(data + 32);
  if (DibHeaderHoldsMasks(h.size)) {
    // Headers of 56 bytes and more add the alpha mask at offset 52.
    const int count = h.size >= 56 ? 4 : 3;
    for (int k = 0; k < count; ++k)
      if (has(40 + 4 * size_t(k), 4)) h.masks[k] = ReadLE32(data + 40 + 4 * k);
  }
}

TDibRefusal ReadDibHeader(const uint8_t* data, size_t size, TDibHeader& out) {
  TDibHeader h;
  if (!data || size < 4) return drHeaderCutShort;
  const DWORD stored = ReadLE32(data);
  if (stored == 12) {
    if (size < 12) return drHeaderCutShort;
  } else {
    // 40 (info), 52 and 56 (with masks), 64 (OS/2 2.x, info layout first), 108 (V4), 124 (V5).
    if (stored < 40 || stored > 124) return drHeaderSize;
    if (size < stored) return drHeaderCutShort;
  }
  // Decoding is bounded by the stored length, not by size, so masks stored after a short header
  // are not taken here. size >= stored was checked above.
  DecodeDibHeaderFields(data, stored, h);
  if (h.planes != 1) return drPlanes;
  if (h.width < 0) return drWidth;
  if (h.height == INT32_MIN) return drHeight;
  // A depth outside the known set reports drDepth even when the compression also misfits.
  if (!CompressionFits(h.compression, h.bitCount)) return KnownDepth(h.bitCount) ? drCompression : drDepth;
  if (!KnownDepth(h.bitCount)) return drDepth;
  h.tableOffset = h.size;
  h.bitFields = h.compression == BI_BITFIELDS || h.compression == BI_ALPHABITFIELDS;
  if (!h.bitFields) {
    // Masks stored in a long header mean nothing without bit fields.
    for (DWORD& mask : h.masks) mask = 0;
  } else if (!DibHeaderHoldsMasks(h.size)) {
    const int count = h.compression == BI_ALPHABITFIELDS ? 4 : 3;
    // Cannot wrap: size is at least h.size here.
    if (size - h.size < static_cast<size_t>(count) * 4) return drHeaderCutShort;
    DecodeDibTrailingMasks(data + h.size, count, h);
    h.tableOffset += static_cast<uint32_t>(count) * 4;
  }
  // An 8-bit header with clrUsed 0 declares 256 entries. Above 8 bits, clrUsed is taken as stored,
  // even when it is 0.
  h.tableEntries = h.clrUsed != 0 || h.bitCount > 8 ? h.clrUsed : h.PaletteSize();
  // A core header always declares the full palette, for example 16 three-byte entries at 4 bits.
  if (h.core) h.tableEntries = h.PaletteSize();
  out = h;
  return drNone;
}

void DecodeDibTrailingMasks(const uint8_t* data, int count, TDibHeader& h) {
  for (int k = 0; k < count && k < 4; ++k) h.masks[k] = ReadLE32(data + 4 * k);
}

int DpiFromPelsPerMeter(int32_t pelsPerMeter, int fallback) {
  if (pelsPerMeter <= 0) return fallback;
  // 3780 pels per metre gives 96.012, which rounds to 96.
  const int64_t dpi = Round(pelsPerMeter / 100.0 * 2.54);
  return dpi <= 0 ? fallback : static_cast<int>(std::min<int64_t>(dpi, INT32_MAX));
}

TDibRefusal CheckDibMasks(const TDibHeader& h) {
  // A 16-bit pixel's masks may use only the low 16 bits.
  const DWORD limit = h.bitCount == 16 ? 0xFFFFu : 0xFFFFFFFFu;
  DWORD seen = 0;
  for (DWORD mask : h.masks) {
    // seen collects the bits of earlier masks, so any shared bit means two masks overlap.
    if ((mask & ~limit) || !Contiguous(mask) || (seen & mask)) return drMasks;
    seen |= mask;
  }
  if (h.masks[0] == 0 && h.masks[1] == 0 && h.masks[2] == 0) return drMasks;
  return drNone;
}

TDibRefusal ReadDibColours(const uint8_t* data, size_t size, const TDibHeader& h, size_t count,
                           std::vector<RGBQUAD>& colours) {
  const uint64_t bytes = static_cast<uint64_t>(count) * static_cast<uint64_t>(h.entryBytes);
  // The offset is checked before the subtraction, and the byte count is 64-bit, so neither wraps.
  if (h.tableOffset > size || bytes > size - h.tableOffset) return drTableCutShort;
  // assign zeroes every entry, which leaves rgbReserved 0.
  colours.assign(count, RGBQUAD{});
  const uint8_t* e = data + h.tableOffset;
  for (size_t k = 0; k < count; ++k, e += h.entryBytes) {
    colours[k].rgbBlue = e[0];
    colours[k].rgbGreen = e[1];
    colours[k].rgbRed = e[2];
  }
  return drNone;
}

// From 8 bits up, the top 8 bits are kept. Below 8, the value's bit pattern repeats until it fills
// 8 bits. A 5-bit 0x10 gives 0x210 over 10 bits, and shifting right by 2 gives 0x84. 0x1F gives
// 0xFF.
BYTE WidenMaskedChannel(uint32_t value, int bits) {
  if (bits <= 0) return 0;
  if (bits >= 8) return static_cast<BYTE>(value >> (bits - 8));
  uint32_t out = 0;
  int filled = 0;
  while (filled < 8) {
    out = (out << bits) | value;
    filled += bits;
  }
  return static_cast<BYTE>(out >> (filled - 8));
}
