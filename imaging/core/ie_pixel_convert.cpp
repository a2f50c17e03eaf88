/*
 * Converts a library bitmap's pixels from one format to another, row by row. ConvertBitmapPixels
 * picks one path for each pair: a plain row copy for the same format, ordered dithering or a
 * quantised palette for 1-bit and palette targets, or a direct loop for the pairs DirectRule
 * knows. Every other pair goes through the kToRGB reader into 24-bit colour and then the
 * FromRGBFor writer. A grey source going into colour can be stretched over the destination's range
 * through a Context. The bitmap's own ConvertToPixelFormat moves its content aside, allocates anew
 * in the target format and fills it through ConvertBitmapPixels, putting the old content back when
 * memory runs out.
 */
#include "imaging/core/ie_pixel_convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/core/ie_colorspace.h"
#include "imaging/core/ie_helpers.h"
#include "imaging/core/ie_icc.h"
#include "imaging/core/ie_proc_fill.h"
#include "imaging/core/ie_quantizer.h"
#include "imaging/core/ie_startup.h"

const uint8_t kIEDitherMatrix[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};

// Each channel is its CMYK byte scaled by k. Blue comes from y, green from m and red from c, since
// TRGB's first field is blue. For y = 200 and k = 255, blue is 200; with k = 0 every channel is 0.
void CMYKToRGBRowPlain(const TCMYK* s, TRGB* d, int count) {
  for (int i = 0; i < count; ++i) {
    const int k = s[i].k;
    d[i] = TRGB{static_cast<uint8_t>(s[i].y * k / 255), static_cast<uint8_t>(s[i].m * k / 255),
                static_cast<uint8_t>(s[i].c * k / 255)};
  }
}

void RGBToCMYKRowPlain(const TRGB* s, TCMYK* d, int count) {
  for (int i = 0; i < count; ++i) d[i] = RGBToCMYKPlain(s[i]);
}

// Through the library's CMYK profile when there is one, else the formulas.
TIECMYKToRGBRow IECMYKToRGBRow = CMYKToRGBRowProfiled;
TIERGBToCMYKRow IERGBToCMYKRow = RGBToCMYKRowProfiled;

namespace {

// Samples of a float picture are kept inside 0..1 before scaling: a value above
// white must stay white rather than wrap round the target field.
inline double Unit(float f) { return f > 1.0f ? 1.0 : (f > 0.0f ? double(f) : 0.0); }
// The small allowance keeps a sample that came from an integer (3 / 255 stored
// as a float) from truncating to the integer below on its way back.
inline uint8_t FloatTo8(float f) { return static_cast<uint8_t>(std::min(255.0, Unit(f) * 255 + 1e-4)); }
// The same rounding allowance, scaled for 65535 steps; a float of 1.0 or more becomes 65535.
inline uint16_t FloatTo16(float f) { return static_cast<uint16_t>(std::min(65535.0, Unit(f) * 65535 + 1e-2)); }

inline int Gray8(TRGB p) { return (p.r * IEGrayWeightRed + p.g * IEGrayWeightGreen + p.b * IEGrayWeightBlue) / 100; }
// The weights sum to 257000, so white gives 255 × 257000 / 1000 = 65535, the 16-bit top; each
// 8-bit step is 257 there.
inline uint16_t Gray16(TRGB p) { return static_cast<uint16_t>((p.r * 54484 + p.g * 183241 + p.b * 19275) / 1000); }
// The weights sum to 1 and the result is divided by 255, so white gives 1.0 and black 0.
inline float GrayFloat(TRGB p) { return static_cast<float>((p.r * 0.2126 + p.g * 0.7152 + p.b * 0.0722) / 255); }

// Per-conversion settings the row readers need: the source palette for 8p and, for a grey source
// stretched into colour, the destination's range. useRange stays false except where
// ConvertBitmapPixels sets it.
struct Context {
  const TRGB* palette = nullptr;  // the source's
  bool useRange = false;
  double lo = 0, hi = 0, span = 1;
};

// Maps a sample in [lo, hi] onto 0..255, truncating. With lo 0, hi 1000 and span 1000, a sample of
// 500 gives 127 (127.5 truncated), and 1200 is clamped to 1000 and gives 255.
inline uint8_t Stretch(double v, const Context& c) {
  v = std::clamp(v, c.lo, c.hi);
  return static_cast<uint8_t>(std::clamp(std::trunc((v - c.lo) / c.span * 255), 0.0, 255.0));
}

// ---- any source row as 24-bit colour ----
using ToRGBFn = void (*)(const uint8_t* s, TRGB* d, int w, const Context& c);

// Bits are counted from the start of s, with x from 0 and kIEBitMask choosing each pixel's bit
// within its byte; a set bit is white.
void RGBFrom1g(const uint8_t* s, TRGB* d, int w, const Context&) {
  for (int x = 0; x < w; ++x) {
    const uint8_t v = (s[x >> 3] & kIEBitMask[x & 7]) ? 255 : 0;
    d[x] = TRGB{v, v, v};
  }
}
// Without a palette every pixel is the zero TRGB, black.
void RGBFrom8p(const uint8_t* s, TRGB* d, int w, const Context& c) {
  for (int x = 0; x < w; ++x) d[x] = c.palette ? c.palette[s[x]] : TRGB{};
}
void RGBFrom8g(const uint8_t* s, TRGB* d, int w, const Context& c) {
  for (int x = 0; x < w; ++x) {
    const uint8_t v = c.useRange ? Stretch(s[x], c) : s[x];
    d[x] = TRGB{v, v, v};
  }
}
// Without a range only the high byte is kept: 0x80FF becomes 0x80.
void RGBFrom16g(const uint8_t* s, TRGB* d, int w, const Context& c) {
  const auto* p = reinterpret_cast<const uint16_t*>(s);
  for (int x = 0; x < w; ++x) {
    const uint8_t v = c.useRange ? Stretch(p[x], c) : static_cast<uint8_t>(p[x] >> 8);
    d[x] = TRGB{v, v, v};
  }
}
// Source and destination share the layout, so the row is copied whole, three bytes a pixel.
void RGBFrom24(const uint8_t* s, TRGB* d, int w, const Context&) { std::memcpy(d, s, size_t(w) * 3); }
void RGBFrom32f(const uint8_t* s, TRGB* d, int w, const Context&) {
  const auto* p = reinterpret_cast<const float*>(s);
  for (int x = 0; x < w; ++x) {
    const uint8_t v = FloatTo8(p[x]);
    d[x] = TRGB{v, v, v};
  }
}
void RGBFromCMYK(const uint8_t* s, TRGB* d, int w, const Context&) {
  IECMYKToRGBRow(reinterpret_cast<const TCMYK*>(s), d, w);
}
void RGBFrom48(const uint8_t* s, TRGB* d, int w, const Context&) {
  const auto* p = reinterpret_cast<const TRGB48*>(s);
  for (int x = 0; x < w; ++x)
    d[x] = TRGB{static_cast<uint8_t>(p[x].b >> 8), static_cast<uint8_t>(p[x].g >> 8), static_cast<uint8_t>(p[x].r >> 8)};
}
void RGBFromLab(const uint8_t* s, TRGB* d, int w, const Context&) {
  const auto* p = reinterpret_cast<const TCIELab*>(s);
  for (int x = 0; x < w; ++x) d[x] = ConvertCIELabToRGB(p[x].l, p[x].a, p[x].b);
}
// The fourth byte of each source pixel is dropped; RGBTo32 writes it back as 255.
void RGBFrom32(const uint8_t* s, TRGB* d, int w, const Context&) {
  for (int x = 0; x < w; ++x) d[x] = TRGB{s[4 * x], s[4 * x + 1], s[4 * x + 2]};
}

// Indexed by the source format, one reader per format; every caller turns away ieNoFormat and
// values from kIEFormatCount on before indexing.
constexpr ToRGBFn kToRGB[kIEFormatCount] = {nullptr,   RGBFrom1g,   RGBFrom8p, RGBFrom8g, RGBFrom16g, RGBFrom24,
                                            RGBFrom32f, RGBFromCMYK, RGBFrom48, RGBFromLab, RGBFrom32};

// ---- 24-bit colour into any target row ----
using FromRGBFn = void (*)(const TRGB* s, uint8_t* d, int w);

void RGBTo8g(const TRGB* s, uint8_t* d, int w) {
  for (int x = 0; x < w; ++x) d[x] = static_cast<uint8_t>(Gray8(s[x]));
}
void RGBTo16g(const TRGB* s, uint8_t* d, int w) {
  auto* p = reinterpret_cast<uint16_t*>(d);
  for (int x = 0; x < w; ++x) p[x] = Gray16(s[x]);
}
void RGBTo24(const TRGB* s, uint8_t* d, int w) { std::memcpy(d, s, size_t(w) * 3); }
// A one-float target takes the luminance of the colour, 0..1.
void RGBTo32f(const TRGB* s, uint8_t* d, int w) {
  auto* p = reinterpret_cast<float*>(d);
  for (int x = 0; x < w; ++x) p[x] = GrayFloat(s[x]);
}
void RGBToCMYK(const TRGB* s, uint8_t* d, int w) { IERGBToCMYKRow(s, reinterpret_cast<TCMYK*>(d), w); }
// Multiplying by 257 spreads 0..255 exactly over 0..65535: 255 gives 65535.
void RGBTo48(const TRGB* s, uint8_t* d, int w) {
  auto* p = reinterpret_cast<TRGB48*>(d);
  for (int x = 0; x < w; ++x)
    p[x] = TRGB48{static_cast<uint16_t>(s[x].r * 257), static_cast<uint16_t>(s[x].g * 257),
                  static_cast<uint16_t>(s[x].b * 257)};
}
void RGBToLab(const TRGB* s, uint8_t* d, int w) {
  auto* p = reinterpret_cast<TCIELab*>(d);
  for (int x = 0; x < w; ++x) p[x] = CIELabOf(s[x]);
}
// Stored as blue, green, red, then an opaque 255.
void RGBTo32(const TRGB* s, uint8_t* d, int w) {
  for (int x = 0; x < w; ++x) {
    d[4 * x] = s[x].b;
    d[4 * x + 1] = s[x].g;
    d[4 * x + 2] = s[x].r;
    d[4 * x + 3] = 255;
  }
}

// ConvertBitmapPixels never asks for ie1g or ie8p here; it sends those targets to ConvertTo1Bit
// and ConvertTo8Bit first.
FromRGBFn FromRGBFor(TIEBitmapFormat f) {
  switch (f) {
    case ie8g: return RGBTo8g;
    case ie16g: return RGBTo16g;
    case ie24RGB: return RGBTo24;
    case ie32f: return RGBTo32f;
    case ieCMYK: return RGBToCMYK;
    case ieRGB48: return RGBTo48;
    case ieCIELab: return RGBToLab;
    case ie32RGB: return RGBTo32;
    default: return nullptr;  // ie1g and ie8p need the whole picture first
  }
}

// ---- pairs kept exact at more than eight bits ----
using DirectFn = void (*)(const uint8_t* s, uint8_t* d, int w);

void Gray16To32f(const uint8_t* s, uint8_t* d, int w) {
  const auto* a = reinterpret_cast<const uint16_t*>(s);
  auto* b = reinterpret_cast<float*>(d);
  for (int x = 0; x < w; ++x) b[x] = static_cast<float>(a[x] / 65535.0);
}
void Gray8To32f(const uint8_t* s, uint8_t* d, int w) {
  auto* b = reinterpret_cast<float*>(d);
  for (int x = 0; x < w; ++x) b[x] = static_cast<float>(s[x] / 255.0);
}
void Gray1To32f(const uint8_t* s, uint8_t* d, int w) {
  auto* b = reinterpret_cast<float*>(d);
  for (int x = 0; x < w; ++x) b[x] = (s[x >> 3] & kIEBitMask[x & 7]) ? 1.0f : 0.0f;
}
void Gray16To48(const uint8_t* s, uint8_t* d, int w) {
  const auto* a = reinterpret_cast<const uint16_t*>(s);
  auto* b = reinterpret_cast<TRGB48*>(d);
  for (int x = 0; x < w; ++x) b[x] = TRGB48{a[x], a[x], a[x]};
}
void FloatTo16g(const uint8_t* s, uint8_t* d, int w) {
  const auto* a = reinterpret_cast<const float*>(s);
  auto* b = reinterpret_cast<uint16_t*>(d);
  for (int x = 0; x < w; ++x) b[x] = FloatTo16(a[x]);
}
void FloatTo48(const uint8_t* s, uint8_t* d, int w) {
  const auto* a = reinterpret_cast<const float*>(s);
  auto* b = reinterpret_cast<TRGB48*>(d);
  for (int x = 0; x < w; ++x) {
    const uint16_t v = FloatTo16(a[x]);
    b[x] = TRGB48{v, v, v};
  }
}
void FloatTo8g(const uint8_t* s, uint8_t* d, int w) {
  const auto* a = reinterpret_cast<const float*>(s);
  for (int x = 0; x < w; ++x) d[x] = FloatTo8(a[x]);
}
void Gray16To8g(const uint8_t* s, uint8_t* d, int w) {
  const auto* a = reinterpret_cast<const uint16_t*>(s);
  for (int x = 0; x < w; ++x) d[x] = static_cast<uint8_t>(a[x] >> 8);
}
// The luminance weights are in thousandths and sum to 1000, so white 65535 stays 65535.
void RGB48To16g(const uint8_t* s, uint8_t* d, int w) {
  const auto* a = reinterpret_cast<const TRGB48*>(s);
  auto* b = reinterpret_cast<uint16_t*>(d);
  for (int x = 0; x < w; ++x) b[x] = static_cast<uint16_t>((a[x].r * 212 + a[x].g * 713 + a[x].b * 75) / 1000);
}
void RGB48To32f(const uint8_t* s, uint8_t* d, int w) {
  const auto* a = reinterpret_cast<const TRGB48*>(s);
  auto* b = reinterpret_cast<float*>(d);
  // Weighted high bytes over 255 reach 1.0039 for white: kept at 1.0.
  for (int x = 0; x < w; ++x)
    b[x] = static_cast<float>(
        std::min(1.0, (a[x].r * 0.2126 / 256 + a[x].g * 0.7152 / 256 + a[x].b * 0.0722 / 256) / 255));
}

// Null for any pair without a direct loop, which the caller then takes through 24-bit colour.
DirectFn DirectRule(TIEBitmapFormat s, TIEBitmapFormat d) {
  switch (s) {
    case ie1g: return d == ie32f ? Gray1To32f : nullptr;
    case ie8g: return d == ie32f ? Gray8To32f : nullptr;
    case ie16g: return d == ie32f ? Gray16To32f : d == ieRGB48 ? Gray16To48 : d == ie8g ? Gray16To8g : nullptr;
    case ie32f: return d == ie16g ? FloatTo16g : d == ieRGB48 ? FloatTo48 : d == ie8g ? FloatTo8g : nullptr;
    case ieRGB48: return d == ie16g ? RGB48To16g : d == ie32f ? RGB48To32f : nullptr;
    default: return nullptr;
  }
}

// Grey level 0..255 of a source row: the sample itself for grey formats, the
// library's weighted grey of the colour otherwise.
void GrayRow(TIEBitmapFormat f, const uint8_t* s, TRGB* rgb, uint8_t* grey, int w, const Context& c) {
  // Grey sources give their level without the colour pass. rgb is only scratch for the other
  // formats and must hold w pixels.
  switch (f) {
    case ie8g: std::memcpy(grey, s, size_t(w)); return;
    case ie16g: Gray16To8g(s, grey, w); return;
    case ie32f: FloatTo8g(s, grey, w); return;
    default:
      kToRGB[f](s, rgb, w, c);
      for (int x = 0; x < w; ++x) grey[x] = static_cast<uint8_t>(Gray8(rgb[x]));
  }
}

void ConvertTo1Bit(TIEBitmap& src, TIEBitmap& dst, const Context& c) {
  // Threshold conversion: the grey of the picture's mean colour decides.
  if (dst.BWConversion() != 0) {
    ConvertToBWThreshold(src, dst, -1, nullptr, nullptr);
    return;
  }
  const int w = src.Width(), h = src.Height();
  const TIEBitmapFormat f = src.PixelFormat();
  std::vector<TRGB> rgb(static_cast<size_t>(w));
  std::vector<uint8_t> grey(static_cast<size_t>(w));
  for (int y = 0; y < h; ++y) {
    GrayRow(f, src.ScanLine(y), rgb.data(), grey.data(), w, c);
    uint8_t* d = dst.ScanLine(y);
    // grey >> 2 gives a level 0..63, which is compared with the matrix entry at this pixel's
    // column and row mod 8. A grey below 4 (level 0) never sets a bit, and lighter greys set more
    // of the 64 positions.
    for (int x = 0; x < w; ++x) SetBit(d, x, kIEDitherMatrix[x & 7][y & 7] < (grey[x] >> 2));
  }
}

void ConvertTo8Bit(TIEBitmap& src, TIEBitmap& dst, const Context& c) {
  const int w = src.Width(), h = src.Height();
  const TIEBitmapFormat f = src.PixelFormat();
  TRGB* pal = dst.Palette();
  // Without a palette there is nowhere to put the colours, and dst is left as it was.
  if (!pal) return;
  // Bit pixels become indices 0 and 1 of a black-and-white palette.
  if (f == ie1g) {
    pal[0] = TRGB{0, 0, 0};
    pal[1] = TRGB{255, 255, 255};
    for (int y = 0; y < h; ++y) {
      const uint8_t* s = src.ScanLine(y);
      uint8_t* d = dst.ScanLine(y);
      for (int x = 0; x < w; ++x) d[x] = (s[x >> 3] & kIEBitMask[x & 7]) ? 1 : 0;
    }
    return;
  }
  std::vector<TRGB> rgb(static_cast<size_t>(w));
  if (f == ie8g || f == ie16g || f == ie32f) {
    // The 256-step grey palette makes each index its own level, so GrayRow writes straight into
    // the destination row.
    for (int i = 0; i < 256; ++i) pal[i] = TRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
    for (int y = 0; y < h; ++y) GrayRow(f, src.ScanLine(y), rgb.data(), dst.ScanLine(y), w, c);
    return;
  }
  // Colour goes through the library's quantiser on 24-bit rows; other formats
  // are read through a 24-bit copy first.
  TIEBitmap copy;
  TIEBitmap* rgbSource = &src;
  if (f != ie24RGB) {
    if (!copy.Allocate(w, h, ie24RGB)) return;
    for (int y = 0; y < h; ++y) kToRGB[f](src.ScanLine(y), reinterpret_cast<TRGB*>(copy.ScanLine(y)), w, c);
    rgbSource = &copy;
  }
  // Cleared before the quantiser writes its colours into pal.
  for (int i = 0; i < 256; ++i) pal[i] = TRGB{};
  // The colour count comes from the destination's PaletteColorCount, kept within 1..256.
  TIEQuantizer quantizer(*rgbSource, std::clamp(dst.PaletteColorCount(), 1, 256), pal);
  TIEAccessScope readOnly(*rgbSource, 1);
  for (int y = 0; y < h; ++y) {
    std::memcpy(rgb.data(), rgbSource->ScanLine(y), size_t(w) * 3);
    uint8_t* d = dst.ScanLine(y);
    for (int x = 0; x < w; ++x) d[x] = static_cast<uint8_t>(quantizer.GetIndex(rgb[x]));
  }
}

void CopySameFormat(TIEBitmap& src, TIEBitmap& dst) {
  // The bytes a row really holds, rounded up: 10 pixels of 1 bit need (10 + 7) / 8 = 2, so row
  // padding is not copied.
  const int64_t used = (int64_t(src.Width()) * src.BitCount() + 7) / 8;
  for (int y = 0; y < src.Height(); ++y) std::memcpy(dst.ScanLine(y), src.ScanLine(y), size_t(used));
  // A palette picture takes its palette too, no more entries than the shorter of the two holds.
  if (src.PixelFormat() == ie8p && src.Palette() && dst.Palette())
    std::memcpy(dst.Palette(), src.Palette(), sizeof(TRGB) * size_t(std::min(src.PaletteLength(), dst.PaletteLength())));
}

}  // namespace

void ConvertBitmapPixels(TIEBitmap& src, TIEBitmap& dst) {
  const TIEBitmapFormat sf = src.PixelFormat(), df = dst.PixelFormat();
  // Passing the same bitmap as both source and destination is also turned away here.
  if (&src == &dst || dst.Location() == ieTBitmap || sf == ieNoFormat || sf >= kIEFormatCount ||
      df == ieNoFormat || df >= kIEFormatCount || src.Width() != dst.Width() || src.Height() != dst.Height())
    return;
  const int w = src.Width(), h = src.Height();
  // The access modes both bitmaps had are kept and restored once the rows are written.
  const uint8_t savedSrc = src.Access(), savedDst = dst.Access();
  src.SetAccess(1);
  dst.SetAccess(2);
  Context c;
  c.palette = src.Palette();
  // Only an 8- or 16-bit grey source going into 24-bit colour, CMYK or Lab is stretched, and only
  // when the destination's range has a width (min differs from max).
  const bool stretches = (sf == ie8g || sf == ie16g) && (df == ie24RGB || df == ieCMYK || df == ieCIELab);
  if (stretches && dst.RangeMin() != dst.RangeMax()) {
    c.useRange = true;
    // The ends are truncated for the clamp while span keeps the exact width: a range 10.7..200.2
    // gives lo 10, hi 200 and span 189.5.
    c.lo = std::trunc(dst.RangeMin());
    c.hi = std::trunc(dst.RangeMax());
    c.span = dst.RangeMax() - dst.RangeMin();
  }
  // The same format is copied as it is, even for 1-bit and palette pictures, before their own
  // paths are tried.
  if (sf == df) {
    CopySameFormat(src, dst);
  } else if (df == ie1g) {
    ConvertTo1Bit(src, dst, c);
  } else if (df == ie8p) {
    ConvertTo8Bit(src, dst, c);
  } else if (const DirectFn direct = DirectRule(sf, df)) {
    for (int y = 0; y < h; ++y) direct(src.ScanLine(y), dst.ScanLine(y), w);
  } else {
    const ToRGBFn in = kToRGB[sf];
    const FromRGBFn out = FromRGBFor(df);
    // A 24-bit target is written by the reader straight into its rows, with no writer pass.
    if (df == ie24RGB) {
      for (int y = 0; y < h; ++y) in(src.ScanLine(y), reinterpret_cast<TRGB*>(dst.ScanLine(y)), w, c);
    } else {
      std::vector<TRGB> rgb(static_cast<size_t>(w));
      for (int y = 0; y < h; ++y) {
        in(src.ScanLine(y), rgb.data(), w, c);
        out(rgb.data(), dst.ScanLine(y), w);
      }
    }
  }
  // The range is used up by this conversion and cleared on the destination.
  if (c.useRange) dst.SetRange(0, 0);
  src.SetAccess(savedSrc);
  dst.SetAccess(savedDst);
  // The source's alpha channel is given to the destination unless the destination is itself an
  // alpha channel.
  if (src.HasAlphaChannel() && !dst.IsAlphaChannel()) dst.AlphaChannel()->Assign(src.AlphaChannel());
}

TRGB PixelAsRGB(TIEBitmap& bitmap, int x, int y) {
  const TIEBitmapFormat f = bitmap.PixelFormat();
  if (f == ieNoFormat || f >= kIEFormatCount) return TRGB{};
  Context c;
  c.palette = bitmap.Palette();
  TRGB out[8];
  // RGBFrom1g counts bits from the start of the row it gets, so a single pixel cannot go through
  // it from its own address; its bit is read from the row here.
  if (f == ie1g) {
    const uint8_t v = (bitmap.ScanLine(y)[x >> 3] & kIEBitMask[x & 7]) ? 255 : 0;
    return TRGB{v, v, v};
  }
  kToRGB[f](bitmap.PixelAddress(y, x), out, 1, c);
  return out[0];
}

// With 3-byte pixels and a count of 5 (15 bytes), 3 bytes are stored, then copies of 3, 6 and 3
// bytes end at 15. A zero count or size does nothing.
void RepeatPixel(uint8_t* destination, const void* pixel, size_t pixelBytes, size_t count) {
  if (count == 0 || pixelBytes == 0) return;
  // The first is stored, then the part done is copied after itself, doubling
  // each time: a row costs a few block copies rather than a store per byte.
  const size_t total = count * pixelBytes;
  std::memcpy(destination, pixel, pixelBytes);
  for (size_t done = pixelBytes; done < total;) {
    // part never exceeds done, so each copy's source [0, part) and target [done, done + part) do
    // not overlap.
    const size_t part = std::min(done, total - done);
    std::memcpy(destination + done, destination, part);
    done += part;
  }
}

// out must hold Width() pixels; an unformatted bitmap leaves it untouched.
void RowAsRGB(TIEBitmap& bitmap, int y, TRGB* out) {
  const TIEBitmapFormat f = bitmap.PixelFormat();
  if (f == ieNoFormat || f >= kIEFormatCount) return;
  Context c;
  c.palette = bitmap.Palette();
  kToRGB[f](bitmap.ScanLine(y), out, bitmap.Width(), c);
}

// ---- the bitmap's own entry points ----

bool TIEBitmap::ConvertToPixelFormat(TIEBitmapFormat format) {
  if (format >= kIEFormatCount) return false;
  if (FLocation == ieTBitmap) return ConvertFrameworkLocated(format);
  TIEBitmap previous;
  // With no target format or no pixels, the storage is dropped and only the format is recorded, so
  // an empty bitmap keeps the format it was asked for.
  if (format == ieNoFormat || FWidth < 1 || FHeight < 1) {
    ReallocateKeepingOld(previous, FWidth, FHeight, ieNoFormat);
    FPixelFormat = format;
    return true;
  }
  // The picture must survive a conversion that cannot get its memory.
  if (!ReallocateKeepingOld(previous, FWidth, FHeight, format)) return false;
  FNeedsReallocation = false;
  // Old content of no format has no pixels to convert; the new storage stays as allocated.
  if (previous.FPixelFormat != ieNoFormat) {
    // The alpha channel taken from previous, if any, is put back on this bitmap after the pixels
    // are converted.
    std::unique_ptr<TIEBitmap> alpha = AttachAlphaChannel(previous, nullptr);
    ConvertBitmapPixels(previous, *this);
    if (alpha) AttachAlphaChannel(*this, std::move(alpha));
  }
  return true;
}

// Moves the content into previous and allocates this bitmap anew with its own
// location and settings; on failure the content comes back and the result is false.
bool TIEBitmap::ReallocateKeepingOld(TIEBitmap& previous, int width, int height, TIEBitmapFormat format) {
  // These settings are read before MoveStorageTo and set again after it, so the new storage is
  // made with this bitmap's own settings.
  const TIEStorageLocation location = FLocation;
  const int32_t alignment = FRowAlignment;
  const uint8_t allocator = FAllocatorKind;
  const bool isAlpha = FIsAlphaChannel;
  MoveStorageTo(previous);
  FLocation = location;
  FRowAlignment = alignment;
  FAllocatorKind = allocator;
  FIsAlphaChannel = isAlpha;
  FWidth = width;
  FHeight = height;
  FPixelFormat = format;
  // No format means no storage, and this path always succeeds.
  if (format == ieNoFormat) {
    FBitsPerPixel = FChannels = 0;
    FRowLength = 0;
    return true;
  }
  // On failure the half-made storage is freed and the old content is moved back, so the picture is
  // as it was before the call.
  if (!AllocateStorage()) {
    FreeImage(true);
    previous.MoveStorageTo(*this);
    FLocation = location;
    return false;
  }
  FNeedsReallocation = false;
  return true;
}

bool TIEBitmap::ConvertFrameworkLocated(TIEBitmapFormat format) {
  // A framework bitmap holds 1, 8, 24 and 32 bits only; the conversion is made
  // on a copy in memory and laid back.
  if (format != ie1g && format != ie8p && format != ie8g && format != ie24RGB && format != ie32RGB) return false;
  // An empty framework bitmap only takes the format and new storage.
  if (IsEmpty()) {
    FPixelFormat = format;
    return AllocateStorage();
  }
  TIEBitmap copy;
  copy.SetLocation(ieMemory);
  copy.Assign(this);
  // A copy that did not come out in the same format cannot stand for this picture.
  if (copy.PixelFormat() != PixelFormat()) return false;
  // The 1-bit and palette conversions read the threshold setting and colour count from the
  // destination, so these are carried onto the copy.
  copy.SetBWConversion(FBWConversion);
  copy.SetPaletteColorCount(FPaletteColorCount);
  if (!copy.ConvertToPixelFormat(format)) return false;
  Assign(&copy);
  // Assigning back may not keep the format, so the result checks it.
  return PixelFormat() == format;
}

void TIEBitmap::SetPixelFormat(TIEBitmapFormat format) {
  // Converts only when the format differs; a failed conversion is not reported to the caller.
  if (format != PixelFormat()) ConvertToPixelFormat(format);
}

// This bitmap must already be allocated at the source's size in its own format.
void TIEBitmap::ConvertFrom(TIEBitmap& source) { ConvertBitmapPixels(source, *this); }

TRGB TIEBitmap::GetPixelAsRGB(int x, int y) { return PixelAsRGB(*this, x, y); }
