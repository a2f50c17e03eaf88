/*
 * Stand-alone helpers for the imaging code: row-length and bit arithmetic, colour packing,
 * RGB/HSL/gray conversion, byte and bit swapping, palette search, rectangle and line geometry,
 * hit-test distances, pixel-format lookups, length-prefixed strings and a stream that only counts
 * bytes. The only shared state is a bit-reversal table built at compile time. Several helpers
 * build on others: PixelFormatRowLength on AlignedRowLength and PixelFormatBitCount,
 * DistanceToPolyline on DistanceToSegment, and ColorToARGB on ColorToRGBPixel.
 */
#include "imaging/core/ie_helpers.h"

#include <algorithm>
#include <cmath>
#include <vector>
#include <cstring>

#include "imaging/core/ie_startup.h"
#include "platform/graphics/graphics_types.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/rounding.h"

// Rounds a row of width*bitsPerPixel bits up to a multiple of alignmentBits and returns it in
// bytes. For width 10 at 24 bits, 32-bit alignment gives (240+31)/32 = 8 units, which is 32 bytes;
// 8-bit alignment gives 30 bytes.
int64_t AlignedRowLength(int64_t width, int bitsPerPixel, int alignmentBits) {
  if (alignmentBits == 32) return ((width * bitsPerPixel + 31) / 32) * 4;
  if (alignmentBits <= 0) alignmentBits = 8;  // a zero alignment would divide by zero
  return ((width * bitsPerPixel + alignmentBits - 1) / alignmentBits) * (alignmentBits / 8);
}

// Returns the smallest k with 2^k >= n, found from the index of the highest set bit. n = 8 gives
// 3; n = 5 gives high 2 plus one, which is 3. Zero and negative values give -1.
int CeilLog2(int64_t n) {
  if (n <= 0) return -1;
  int high = 63 - __builtin_clzll(static_cast<uint64_t>(n));
  return (n & (n - 1)) == 0 ? high : high + 1;
}

// Number of distinct values a pixel of that many bits can take: 8 bits times 3 samples gives 1 <<
// 24 = 16777216. No samples gives 1.
int64_t ColorCountForBits(int bitsPerSample, int samplesPerPixel) {
  if (samplesPerPixel <= 0) return 1;
  const int bits = bitsPerSample * samplesPerPixel;
  if (bits >= 63) return INT64_MAX;  // more colours than the type holds
  return int64_t(1) << bits;
}


// The colour keeps red in its low byte and blue in its third byte. When the top bit is set, the
// low byte is instead an index passed to GetSysColor, and that system colour is unpacked.
void ColorToRGBPixel(uint32_t color, TRGB& pixel) {
  if (color & 0x80000000u) color = GetSysColor(static_cast<int>(color & 0xFF));
  pixel.r = static_cast<uint8_t>(color & 0xFF);
  pixel.g = static_cast<uint8_t>((color >> 8) & 0xFF);
  pixel.b = static_cast<uint8_t>((color >> 16) & 0xFF);
}

// TRGB stores its channels blue first, so the brace order is reversed here.
void MakeRGBPixel(uint8_t red, uint8_t green, uint8_t blue, TRGB& pixel) { pixel = TRGB{blue, green, red}; }

// Here red is in bits 16..23 and blue in the low byte, the reverse of ColorToRGBPixel's input. The
// weighted sum is divided by 100 with integer truncation.
int RGBToGray(uint32_t packedRGB) {
  const int r = (packedRGB >> 16) & 0xFF, g = (packedRGB >> 8) & 0xFF, b = packedRGB & 0xFF;
  return (r * IEGrayWeightRed + g * IEGrayWeightGreen + b * IEGrayWeightBlue) / 100;
}

// Takes the ceiling by truncating. For 2.3, trunc gives 2 and the positive remainder adds one, so
// the result is 3. For -2.3, trunc gives -2 and the remainder is negative, so -2 stays.
int IECeil(double v) {
  const double t = std::trunc(v);
  return static_cast<int>(t) + (v - t > 0 ? 1 : 0);
}

// Takes the floor the same way. -2.3 truncates to -2 and the negative remainder takes one off,
// giving -3; 2.7 stays 2.
int IEFloor(double v) {
  const double t = std::trunc(v);
  return static_cast<int>(t) - (v - t < 0 ? 1 : 0);
}

// The result is 0xAARRGGBB with alpha on top, after any system colour is resolved through
// ColorToRGBPixel.
uint32_t ColorToARGB(uint32_t color, uint8_t alpha) {
  TRGB c;
  ColorToRGBPixel(color, c);
  return (uint32_t(alpha) << 24) | (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b;
}

// All three outputs lie in 0..1. Pure red 0xFF0000: most 1, least 0, lightness 0.5, saturation
// 1/(2-1) = 1, hue (0-0)/1/6 = 0.
void RGBToHSL(uint32_t packedRGB, double& hue, double& saturation, double& lightness) {
  const double r = ((packedRGB >> 16) & 0xFF) / 255.0, g = ((packedRGB >> 8) & 0xFF) / 255.0,
               b = (packedRGB & 0xFF) / 255.0;
  const double most = std::max({r, g, b}), least = std::min({r, g, b});
  lightness = (most + least) / 2;
  // Gray has no hue, and returning here keeps d from being zero below.
  if (most == least) {
    hue = saturation = 0;
    return;
  }
  const double d = most - least;
  saturation = lightness < 0.5 ? d / (most + least) : d / (2 - most - least);
  // Hue is counted in sixths of the circle, with offset 0, 2 or 4 by which channel is largest. The
  // division by 6 maps it to 0..1, and a negative value from the red sector wraps up by one.
  if (most == r) hue = (g - b) / d;
  else if (most == g) hue = (b - r) / d + 2;
  else hue = (r - g) / d + 4;
  hue /= 6;
  if (hue < 0) hue += 1;
}

// Computes one channel for hue position h, wrapped once into 0..1. The result rises from m1 to m2
// in the first sixth, stays at m2 up to one half, falls back up to two thirds and is m1 after
// that.
double HueToChannel(double m1, double m2, double h) {
  if (h < 0) h += 1;
  if (h > 1) h -= 1;
  if (6 * h < 1) return m1 + (m2 - m1) * h * 6;
  if (2 * h < 1) return m2;
  if (3 * h < 2) return m1 + (m2 - m1) * (2.0 / 3.0 - h) * 6;
  return m1;
}

// Only one turn is added to or removed from hue, while saturation and lightness are clamped to
// 0..1. The red, green and blue channels are read at hue + 1/3, hue and hue - 1/3.
TRGB HSLToRGB(double hue, double saturation, double lightness) {
  if (hue < 0) hue += 1;
  if (hue > 1) hue -= 1;
  saturation = std::clamp(saturation, 0.0, 1.0);
  lightness = std::clamp(lightness, 0.0, 1.0);
  // Rounds a 0..1 level to 0..255 and clamps it.
  const auto channel = [](double v) { return uint8_t(std::clamp<int64_t>(Round(v * 255), 0, 255)); };
  if (saturation == 0) {
    const uint8_t v = channel(lightness);
    return TRGB{v, v, v};
  }
  // m2 and m1 are the upper and lower channel levels. With lightness 0.5 and saturation 1, m2 = 1
  // and m1 = 0, which gives full-strength primaries.
  const double m2 = lightness <= 0.5 ? lightness * (1 + saturation) : lightness + saturation - lightness * saturation;
  const double m1 = 2 * lightness - m2;
  return MakeRGB(channel(HueToChannel(m1, m2, hue + 1.0 / 3.0)), channel(HueToChannel(m1, m2, hue)),
                 channel(HueToChannel(m1, m2, hue - 1.0 / 3.0)));
}

// Whole exponents below 2^31 in magnitude use square-and-multiply. For 2^5, bit 1 multiplies by 2
// and bit 4 by 16, giving 32. Exponent 0 gives 1 for any base, including 0. A zero base with any
// other exponent gives 0. Other exponents use exp2(e*log2(base)) in long double, where a negative
// base gives NaN from log2.
double IEPower(double base, double exponent) {
  const auto whole = [](double b, uint64_t n) {
    double result = 1;
    while (n) {
      if (n & 1) result *= b;
      b *= b;
      n >>= 1;
    }
    return result;
  };
  if (std::fabs(exponent) < 2147483647.0 && exponent == std::trunc(exponent)) {
    const int64_t n = int64_t(exponent);
    if (n == 0) return 1;
    if (base == 0) return 0;
    if (n > 0) return whole(base, uint64_t(n));
    return 1 / whole(base, uint64_t(-n));
  }
  if (base == 0) return 0;
  return double(std::exp2((long double)exponent * std::log2((long double)base)));
}

// Byte-swaps count 16-bit words in place through SwapWord.
void SwapWordArray(uint16_t* words, int64_t count) {
  for (int64_t i = 0; i < count; ++i) words[i] = SwapWord(words[i]);
}

// Swaps the first and third bytes of each 3-byte pixel in place, turning RGB order into BGR and
// back.
void SwapRedBlue24(void* row, int64_t count) {
  auto* p = static_cast<uint8_t*>(row);
  for (int64_t i = 0; i < count; ++i, p += 3) std::swap(p[0], p[2]);
}

// Works like SwapRedBlue24 on 48-bit pixels, exchanging whole 16-bit samples; the bytes inside
// each sample keep their order.
void SwapRedBlue48(void* row, int64_t count) {
  auto* p = static_cast<uint16_t*>(row);
  for (int64_t i = 0; i < count; ++i, p += 3) std::swap(p[0], p[2]);
}

void SwapPaletteRedBlue(TRGB* palette, int count) {
  for (int i = 0; i < count; ++i) std::swap(palette[i].r, palette[i].b);
}

// Both outer bytes are read before any write, so source and destination may be the same buffer.
void CopyRGBSwapped(const void* source, void* destination, int64_t count) {
  auto* s = static_cast<const uint8_t*>(source);
  auto* d = static_cast<uint8_t*>(destination);
  for (int64_t i = 0; i < count; ++i, s += 3, d += 3) {
    const uint8_t b0 = s[0], b2 = s[2];
    d[1] = s[1];
    d[0] = b2;
    d[2] = b0;
  }
}

void InvertBytes(void* buffer, int64_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  for (int64_t i = 0; i < count; ++i) p[i] = static_cast<uint8_t>(~p[i]);
}

namespace {
// Bit-reversal lookup built at compile time. Bit b of the index sets bit 7-b of the entry, so 0x01
// maps to 0x80 and 0x03 to 0xC0.
struct BitReverseTable {
  uint8_t v[256];
  constexpr BitReverseTable() : v() {
    for (int i = 0; i < 256; ++i) {
      int r = 0;
      for (int b = 0; b < 8; ++b)
        if (i & (1 << b)) r |= 0x80 >> b;
      v[i] = static_cast<uint8_t>(r);
    }
  }
};
constexpr BitReverseTable kBitReverse;
}  // namespace

void ReverseByteBits(uint8_t& value) { value = kBitReverse.v[value]; }

// Reversing each byte and also swapping byte positions reverses all 32 bits: 0x00000001 becomes
// 0x80000000.
void ReverseDWordBits(uint32_t& value) {
  const uint32_t v = value;
  value = (uint32_t(kBitReverse.v[v & 0xFF]) << 24) | (uint32_t(kBitReverse.v[(v >> 8) & 0xFF]) << 16) |
          (uint32_t(kBitReverse.v[(v >> 16) & 0xFF]) << 8) | kBitReverse.v[v >> 24];
}

// Returns the length of the run of ones that starts at the lowest set bit. 0x07E0 shifts down to
// 0x3F, width 6. Ones above the first gap are not counted, so 0b1011 gives 2.
int MaskBitWidth(uint32_t mask) {
  if (mask == 0) return 0;
  mask >>= __builtin_ctz(mask);
  int n = 0;
  while (mask & 1) {
    ++n;
    mask >>= 1;
  }
  return n;
}

// Copies bitCount bits addressed as bit offsets from the start of each buffer; destination bits
// outside the run keep their values. A negative offset or an empty run copies nothing.
void CopyBitRun(uint8_t* destination, const uint8_t* source, int64_t destBit, int64_t sourceBit,
                int64_t bitCount, int64_t sourceRowBytes) {
  if (bitCount < 1 || destBit < 0 || sourceBit < 0) return;
  // Byte-aligned runs go through memcpy; the rest bit by bit.
  if ((destBit & 7) == 0 && (sourceBit & 7) == 0) {
    // After the whole bytes are copied, both offsets advance by the same amount, so the loop below
    // only finishes the last 0..7 bits.
    const int64_t whole = bitCount >> 3;
    std::memcpy(destination + (destBit >> 3), source + (sourceBit >> 3), static_cast<size_t>(whole));
    destBit += whole * 8;
    sourceBit += whole * 8;
    bitCount -= whole * 8;
  }
  for (int64_t i = 0; i < bitCount; ++i) {
    const int64_t s = sourceBit + i, d = destBit + i;
    if (source[s >> 3] & kIEBitMask[s & 7])
      destination[d >> 3] |= kIEBitMask[d & 7];
    else
      destination[d >> 3] &= static_cast<uint8_t>(~kIEBitMask[d & 7]);
  }
}

// Same bit-at-a-time copy with no byte shortcut: count bits starting at the given bit offsets.
void CopyBitsOneByOne(uint8_t* destination, const uint8_t* source, int64_t destBit, int64_t, int64_t count,
                      int64_t sourceBit) {
  for (int64_t i = 0; i < count; ++i) {
    const int64_t s = sourceBit + i, d = destBit + i;
    if (source[s >> 3] & kIEBitMask[s & 7])
      destination[d >> 3] |= kIEBitMask[d & 7];
    else
      destination[d >> 3] &= static_cast<uint8_t>(~kIEBitMask[d & 7]);
  }
}

// Uses the Manhattan distance over the three channels. Strict less-than keeps the earliest of
// equal matches, and an empty palette returns 0.
int FindNearestPaletteEntry(const TRGB* palette, int count, TRGB color) {
  int best = 0, bestDist = INT32_MAX;
  for (int i = 0; i < count; ++i) {
    const int d = std::abs(palette[i].r - color.r) + std::abs(palette[i].g - color.g) +
                  std::abs(palette[i].b - color.b);
    if (d < bestDist) {
      bestDist = d;
      best = i;
    }
  }
  return best;
}

// Afterwards x1 <= x2 and y1 <= y2, so corners given in any order describe the same rectangle.
void OrderRectCorners(int& x1, int& y1, int& x2, int& y2) {
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
}

// Edges count as inside on all four sides.
bool PointInRect(int x, int y, int left, int top, int right, int bottom) {
  return left <= x && x <= right && top <= y && y <= bottom;
}

bool PointInRectNormalized(int x, int y, int x1, int y1, int x2, int y2) {
  OrderRectCorners(x1, y1, x2, y2);
  return PointInRect(x, y, x1, y1, x2, y2);
}

// Touching edges count as overlap. Only the first rectangle is normalised; other is compared as
// given.
bool RectsOverlap(int x1, int y1, int x2, int y2, const RECT& other) {
  OrderRectCorners(x1, y1, x2, y2);
  return !(x2 < other.left || x1 > other.right || y2 < other.top || y1 > other.bottom);
}

// Counts how many of the rectangle's edge coordinates fall inside the client area, edges
// inclusive. The result is 2 when all four do, 1 when one axis has exactly one inside and the
// other at least one, and 0 otherwise. A rectangle wider and taller than the client gives 0
// because none of its edges are inside.
int RectVisibility(const RECT& rect, const RECT& client) {
  const auto inX = [&](int v) { return client.left <= v && v <= client.right; };
  const auto inY = [&](int v) { return client.top <= v && v <= client.bottom; };
  const int horizontal = int(inX(rect.left)) + int(inX(rect.right));
  const int vertical = int(inY(rect.top)) + int(inY(rect.bottom));
  if (horizontal == 2 && vertical == 2) return 2;
  // Example: left and right inside, top inside, bottom below the client gives horizontal 2 and
  // vertical 1, so the result is 1.
  if ((horizontal == 1 && vertical >= 1) || (horizontal >= 1 && vertical == 1)) return 1;
  return 0;
}

// Moves the free end so the line from the anchor becomes vertical, horizontal or diagonal, decided
// by a 30-pixel margin between the two axis lengths. Anchor (0,0) with end (40,30): neither axis
// dominates by more than 30, so d = 10. The end is right of and below the anchor, so endY grows to
// 40.
void SnapLineAngle(int anchorX, int anchorY, int& endX, int& endY) {
  constexpr int kTolerance = 30;
  const int dx = anchorX - endX, dy = anchorY - endY;
  const int ax = std::abs(dx), ay = std::abs(dy);
  if (ay > ax + kTolerance) {
    endX = anchorX;
    return;
  }
  if (ay < ax - kTolerance) {
    endY = anchorY;
    return;
  }
  // Onto the diagonal: left of and above the anchor the longer side shrinks,
  // elsewhere the shorter side grows.
  const int d = std::abs(ax - ay);
  // wide marks which side is longer, and so which coordinate each branch moves by d.
  const bool wide = ax >= ay;
  if (dx < 0 && dy < 0) {
    (wide ? endY : endX) += d;
  } else if (dx > 0 && dy > 0) {
    (wide ? endX : endY) += d;
  } else if (dx > 0 && dy <= 0) {
    if (wide) endY += d;
    else endX -= d;
  } else if (dx <= 0 && dy > 0) {
    if (wide) endY -= d;
    else endX += d;
  }
}

// Computed in double, so large coordinates cannot overflow int arithmetic.
double PointDistance(int x1, int y1, int x2, int y2) {
  const double dx = double(x2) - x1, dy = double(y2) - y1;
  return std::sqrt(dx * dx + dy * dy);
}

// Perpendicular distance to the infinite line through the two points, taken from the line's
// implicit form. Equal endpoints make it 0/0.
double DistanceToLine(int x, int y, int x1, int y1, int x2, int y2) {
  const double a = double(y1) - y2, b = double(x2) - x1;
  return std::fabs(a * x + b * y + double(x1) * y2 - double(x2) * y1) / std::sqrt(a * a + b * b);
}

// t is the point's projection onto the segment as a fraction of its length. Beyond 0..1 the
// nearest endpoint is measured; inside that range the line distance is used. Coincident ends are
// handled first, so the denominator is never zero.
double DistanceToSegment(int x, int y, int x1, int y1, int x2, int y2) {
  constexpr double kFar = 1000000.0;
  if (x1 == x2 && y1 == y2) return PointDistance(x, y, x1, y1);
  const double dx = double(x2) - x1, dy = double(y2) - y1;
  const double t = ((double(x) - x1) * dx + (double(y) - y1) * dy) / (dx * dx + dy * dy);
  const auto toPoint = [&](int px, int py) {
    // An endpoint 45001 or more away on either axis counts as kFar instead of being measured.
    return std::fabs(double(x) - px) < 45001 && std::fabs(double(y) - py) < 45001 ? PointDistance(x, y, px, py) : kFar;
  };
  if (t > 1) return toPoint(x2, y2);
  if (t < 0) return toPoint(x1, y1);
  const double d = DistanceToLine(x, y, x1, y1, x2, y2);
  // A non-finite line distance is reported as far.
  return std::isfinite(d) ? d : kFar;
}

// Maps each vertex by (p - origin) * scale + offset, rounds it, and returns the smallest distance
// from (x,y) to the segments. The result is 1000000 when there are no points or no segments.
double DistanceToPolyline(int x, int y, const POINT* points, int count, bool closed, int penWidth, double scaleX,
                          double scaleY, int originX, int originY, int offsetX, int offsetY) {
  double best = 1000000.0;
  if (!points || count <= 0) return best;
  std::vector<POINT> mapped(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i)
    mapped[size_t(i)] = POINT{LONG(Round(scaleX * (points[i].x - originX) + offsetX)),
                              LONG(Round(scaleY * (points[i].y - originY) + offsetY))};
  // A wide pen: the segment shifted by up to half the width either way, on both axes alike.
  const int half = penWidth > 1 ? penWidth / 2 : 0;
  const auto segment = [&](const POINT& a, const POINT& b) {
    // penWidth 5 gives half 2, so each segment is tested in 25 shifted copies; widths 0 and 1 test
    // it once.
    for (int e = -half; e <= half; ++e)
      for (int g = -half; g <= half; ++g)
        best = std::min(best, DistanceToSegment(x, y, int(a.x) + e, int(a.y) + g, int(b.x) + e, int(b.y) + g));
  };
  // Tests consecutive vertex pairs; a single point makes none here.
  for (int i = 0; i + 1 < count; ++i) segment(mapped[size_t(i)], mapped[size_t(i) + 1]);
  // One point makes a segment only as its own closing pair.
  if (closed) segment(mapped[size_t(count) - 1], mapped[0]);
  return best;
}

// Bits per pixel. Unlisted formats give 0, which AlignedRowLength turns into a zero row length.
int PixelFormatBitCount(TPixelFormat format) {
  switch (format) {
    case pf1bit: return 1;
    case pf4bit: return 4;
    case pf8bit: return 8;
    case pf15bit: return 15;
    case pf16bit: return 16;
    case pf24bit: return 24;
    case pf32bit: return 32;
    default: return 0;
  }
}

// 4-bit and 8-bit formats both map to ie8p; 15, 16 and 32-bit and any other format become ie24RGB.
TIEBitmapFormat PixelFormatToIEFormat(TPixelFormat format) {
  switch (format) {
    case pf1bit: return ie1g;
    case pf4bit:
    case pf8bit: return ie8p;
    default: return ie24RGB;
  }
}

// Rows are padded to 4 bytes: width 3 in pf24bit takes 9 bytes and is padded to 12.
int64_t PixelFormatRowLength(int width, TPixelFormat format) {
  return AlignedRowLength(width, PixelFormatBitCount(format), 32);
}

// This is the layout ReadStringFromStream expects: a 32-bit length, then the raw bytes with no
// terminator.
void WriteStringToStream(TStream& stream, const std::string& s) {
  stream.WriteValue<int32_t>(static_cast<int32_t>(s.size()));
  stream.WriteBuffer(s.data(), static_cast<int64_t>(s.size()));
}

void ReadStringFromStream(TStream& stream, std::string& s) {
  const int32_t len = stream.ReadValue<int32_t>();
  // The length is checked against the bytes left before resizing, so a damaged length neither
  // allocates nor reads past the end.
  if (len < 0 || len > stream.Remaining()) throw EReadError("Stream read error");
  s.resize(static_cast<size_t>(len));
  stream.ReadBuffer(s.data(), len);
}

// Nothing is copied into the buffer. The position moves by count and the size follows the largest
// position reached, so the stream measures how much data would pass. A non-positive count does
// nothing and returns 0.
int64_t TNulStream::Read(void*, int64_t count) {
  if (count <= 0) return 0;
  FPosition += count;
  if (FPosition > FSize) FSize = FPosition;
  return count;
}

// Writing is counted the same way as reading.
int64_t TNulStream::Write(const void*, int64_t count) { return Read(nullptr, count); }

int64_t TNulStream::Seek(int64_t offset, TSeekOrigin origin) {
  // Seeking forward from the start or the current place measures too: the size
  // grows to the position. From the end it only moves.
  switch (origin) {
    case soBeginning: FPosition = offset; break;
    case soCurrent: FPosition += offset; break;
    case soEnd: return FPosition = FSize + offset;
  }
  if (FPosition > FSize) FSize = FPosition;
  return FPosition;
}
