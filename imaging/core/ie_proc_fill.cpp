/*
 * Fills, greys and thresholds rectangles or whole TIEBitmap pictures, and measures them with a
 * grey histogram, a mean colour and a maximum-entropy cut. Two row readers do the reading: GrayRow
 * turns a row of any readable format into 8-bit grey levels for the histogram and the
 * black-and-white conversion, and MeanRow turns it into TRGB pixels for the mean colour, scaling
 * 16-bit samples where GrayRow takes their high byte. Rectangles run from x1, y1 inclusive to x2,
 * y2 exclusive and are clipped to the picture; an empty result does nothing. ConvertToBWThreshold
 * may ask MaxEntropyThreshold and then PictureThreshold for its cut, and ThresholdToBW wraps it
 * for 24-bit pictures through a temporary 1-bit bitmap. Progress is reported once per row as a
 * percentage.
 */
#include "imaging/core/ie_proc_fill.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/core/ie_helpers.h"
#include "imaging/core/ie_pixel_convert.h"
#include "imaging/core/ie_startup.h"

namespace {

// The three channels times the library's grey weights, divided by 100 and truncated.
int GrayOf(TRGB p) { return (IEGrayWeightRed * p.r + IEGrayWeightGreen * p.g + IEGrayWeightBlue * p.b) / 100; }

// Bits 16..23, 8..15 and 0..7 of the packed colour go to MakeRGB in that order.
int GrayOfPacked(uint32_t color) {
  return GrayOf(MakeRGB(uint8_t(color >> 16), uint8_t(color >> 8), uint8_t(color)));
}

void RowProgress(TObject* sender, const TIEProgressEvent& progress, int done, int rows) {
  // Percent as done x 100 / (rows + 0.5), truncated: the last of 3 rows gives 300 / 3.5 = 85.
  if (progress) progress(sender, int(done * 100 / (rows + 0.5)));
}

// A sample that is no number (a damaged float picture) reads as black.
uint8_t FloatToByte(float v) {
  if (std::isnan(v)) return 0;
  // Scaled by 255 and truncated toward zero, then held in 0..255: 0.5 gives 127, -0.2 gives 0, and
  // 1.5 or infinity gives 255.
  return uint8_t(std::clamp(std::trunc(double(v) * 255), 0.0, 255.0));
}

// The grey level of every pixel of a row (not for ie1g): one-channel formats by
// their value (16 bits by the high byte), colour by the library's weights.
void GrayRow(TIEBitmap& bitmap, int y, std::vector<TRGB>& rgb, uint8_t* grey) {
  // grey must hold Width() bytes; rgb is only the scratch row of the colour path and must hold
  // Width() pixels there.
  const int w = bitmap.Width();
  const uint8_t* row = bitmap.ScanLine(y);
  switch (bitmap.PixelFormat()) {
    case ie8g: std::memcpy(grey, row, size_t(w)); return;
    case ie16g: {
      const auto* p = reinterpret_cast<const uint16_t*>(row);
      // High byte only: 0x12FF gives 0x12, so 65535 gives 255 and 255 gives 0.
      for (int x = 0; x < w; ++x) grey[x] = uint8_t(p[x] >> 8);
      return;
    }
    case ie32f: {
      const auto* p = reinterpret_cast<const float*>(row);
      for (int x = 0; x < w; ++x) grey[x] = FloatToByte(p[x]);
      return;
    }
    default:
      RowAsRGB(bitmap, y, rgb.data());
      for (int x = 0; x < w; ++x) grey[x] = uint8_t(GrayOf(rgb[size_t(x)]));
  }
}

// Truncated v x 255 / 65535: 65535 gives 255, 32768 gives 127 where GrayRow's high byte gives 128,
// and 256 gives 0.
uint8_t Scale16(uint16_t v) { return uint8_t(std::trunc(v / 65535.0 * 255)); }

// One row as the mean-colour rule reads it: 16-bit samples scaled, not cut.
void MeanRow(TIEBitmap& bitmap, int y, TRGB* rgb) {
  // rgb must hold Width() pixels; formats with no case here are read through RowAsRGB.
  const int w = bitmap.Width();
  const uint8_t* row = bitmap.ScanLine(y);
  switch (bitmap.PixelFormat()) {
    case ie16g: {
      const auto* p = reinterpret_cast<const uint16_t*>(row);
      for (int x = 0; x < w; ++x) {
        const uint8_t v = Scale16(p[x]);
        rgb[x] = TRGB{v, v, v};
      }
      return;
    }
    case ieRGB48: {
      const auto* p = reinterpret_cast<const TRGB48*>(row);
      for (int x = 0; x < w; ++x) rgb[x] = MakeRGB(Scale16(p[x].r), Scale16(p[x].g), Scale16(p[x].b));
      return;
    }
    case ie32f: {
      const auto* p = reinterpret_cast<const float*>(row);
      for (int x = 0; x < w; ++x) {
        const uint8_t v = FloatToByte(p[x]);
        rgb[x] = TRGB{v, v, v};
      }
      return;
    }
    default: RowAsRGB(bitmap, y, rgb);
  }
}

// Not empty and with a format inside the known range, so the row readers' switches only see
// formats they can take.
bool Readable(TIEBitmap& bitmap) {
  return !bitmap.IsEmpty() && bitmap.PixelFormat() != ieNoFormat && bitmap.PixelFormat() < kIEFormatCount;
}

}  // namespace

void FillBitmapRect(TIEBitmap& bitmap, int x1, int y1, TObject* sender, const TIEProgressEvent& progress,
                    uint32_t color, int y2, int x2) {
  if (bitmap.IsEmpty()) return;
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, bitmap.Width());
  y2 = std::min(y2, bitmap.Height());
  if (x1 >= x2 || y1 >= y2) return;
  const int rows = y2 - y1;
  const TIEBitmapFormat format = bitmap.PixelFormat();
  // Other formats go to the bitmap's own FillRect, which takes inclusive corners, hence x2 - 1 and
  // y2 - 1; progress is then reported for every row after the single fill.
  if (format != ie1g && format != ie8g && format != ie24RGB) {
    bitmap.FillRect(x1, y1, x2 - 1, y2 - 1, RGBPixelToColor(color));
    for (int done = 1; done <= rows; ++done) RowProgress(sender, progress, done, rows);
    return;
  }
  // The packed colour's grey serves the 1-bit and 8-bit cases; the 24-bit case takes the colour's
  // three bytes as they are.
  const uint8_t grey = uint8_t(GrayOfPacked(color));
  // A 1-bit picture takes white for a light colour: the grey decides, not one channel.
  const bool white = grey >= 128;
  const TRGB pixel = MakeRGB(uint8_t(color >> 16), uint8_t(color >> 8), uint8_t(color));
  for (int y = y1; y < y2; ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    switch (format) {
      case ie1g:
        for (int x = x1; x < x2; ++x) SetBit(row, x, white);
        break;
      case ie8g: std::memset(row + x1, grey, size_t(x2 - x1)); break;
      // Only ie24RGB reaches here, since every other format returned above.
      default: {
        auto* p = reinterpret_cast<TRGB*>(row);
        std::fill(p + x1, p + x2, pixel);
      }
    }
    RowProgress(sender, progress, y - y1 + 1, rows);
  }
}

void ConvertRectToGray(TIEBitmap& bitmap, int x1, int y1, int y2, int x2, TObject* sender,
                       const TIEProgressEvent& progress) {
  // Only a 24-bit picture is changed: each pixel of the clipped rectangle gets its GrayOf value in
  // all three channels, so the format stays ie24RGB.
  if (bitmap.PixelFormat() != ie24RGB || bitmap.IsEmpty()) return;
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, bitmap.Width());
  y2 = std::min(y2, bitmap.Height());
  if (x1 >= x2 || y1 >= y2) return;
  for (int y = y1; y < y2; ++y) {
    auto* p = reinterpret_cast<TRGB*>(bitmap.ScanLine(y));
    for (int x = x1; x < x2; ++x) {
      const uint8_t g = uint8_t(GrayOf(p[x]));
      p[x] = TRGB{g, g, g};
    }
    RowProgress(sender, progress, y - y1 + 1, y2 - y1);
  }
}

std::array<int64_t, 256> GetGrayHistogram(TIEBitmap& bitmap) {
  std::array<int64_t, 256> counts{};
  // An unreadable picture gives all zeros; otherwise the counts add up to Width x Height.
  if (!Readable(bitmap)) return counts;
  const int w = bitmap.Width();
  std::vector<TRGB> rgb(static_cast<size_t>(w));
  std::vector<uint8_t> grey(static_cast<size_t>(w));
  for (int y = 0; y < bitmap.Height(); ++y) {
    if (bitmap.PixelFormat() == ie1g) {
      const uint8_t* row = bitmap.ScanLine(y);
      // A 1-bit row counts into buckets 0 and 1 only, not 0 and 255, so every other bucket stays
      // 0.
      for (int x = 0; x < w; ++x) ++counts[GetBit(row, x) ? 1 : 0];
      continue;
    }
    GrayRow(bitmap, y, rgb, grey.data());
    for (int x = 0; x < w; ++x) ++counts[grey[size_t(x)]];
  }
  return counts;
}

TRGB GetAverageColor(TIEBitmap& bitmap) {
  // Mid grey is the answer for a picture that cannot be read, and also when a row has no data.
  const TRGB failed = MakeRGB(128, 128, 128);
  if (!Readable(bitmap)) return failed;
  const int w = bitmap.Width(), h = bitmap.Height();
  std::vector<TRGB> rgb(static_cast<size_t>(w));
  int64_t r = 0, g = 0, b = 0;
  for (int y = 0; y < h; ++y) {
    if (!bitmap.ScanLine(y)) return failed;
    MeanRow(bitmap, y, rgb.data());
    int64_t rr = 0, gg = 0, bb = 0;
    for (const TRGB& p : rgb) {
      rr += p.r;
      gg += p.g;
      bb += p.b;
    }
    // Each row's mean is truncated before it joins the total, and the sum of row means is then
    // divided by the height: a row of 0, 0, 1 adds 0.
    r += rr / w;
    g += gg / w;
    b += bb / w;
  }
  return MakeRGB(uint8_t(r / h), uint8_t(g / h), uint8_t(b / h));
}

int MaxEntropyThreshold(TIEBitmap& bitmap) {
  if (!Readable(bitmap)) return -1;
  const std::array<int64_t, 256> counts = GetGrayHistogram(bitmap);
  // n equals the histogram's total, so the p values sum to 1 and total is the picture's grey
  // entropy.
  const double n = double(bitmap.Width()) * bitmap.Height();
  double p[256], plogp[256], total = 0;
  for (int i = 0; i < 256; ++i) {
    p[i] = counts[size_t(i)] / n;
    plogp[i] = p[i] > 0 ? p[i] * std::log(p[i]) : 0;
    total -= plogp[i];
  }
  double best = 0, below = 0, belowEntropy = 0;
  int threshold = -1;
  // Pixels under t form one class and the rest the other; phi is the sum of the two classes'
  // entropies, each renormalised by its share, below or 1 - below.
  for (int t = 1; t < 256; ++t) {
    below += p[t - 1];
    belowEntropy -= plogp[t - 1];
    // A cut that leaves every pixel on one side is skipped.
    if (below <= 0 || below >= 1) continue;
    const double phi =
        std::log(below * (1 - below)) + belowEntropy / below + (total - belowEntropy) / (1 - below);
    // Only a phi above 0 counts, and ties keep the lower t. A class of one grey level has entropy
    // 0, so half 0 and half 255 gives log 0.25 + 0.693 + 0.693 = 0 at its single cut and the
    // result stays -1.
    if (phi > best) {
      best = phi;
      threshold = t;
    }
  }
  return threshold;
}

namespace {

// The grey of the mean colour, unless that cut leaves every pixel on one side:
// a uniform picture has its mean as its only grey level, and `>=` would turn it
// all white (a black one too). Such a picture keeps its side of mid-grey.
int PictureThreshold(TIEBitmap& source) {
  const int mean = GrayOf(GetAverageColor(source));
  const std::array<int64_t, 256> counts = GetGrayHistogram(source);
  int64_t below = 0, total = 0;
  for (int i = 0; i < 256; ++i) {
    total += counts[size_t(i)];
    if (i < mean) below += counts[size_t(i)];
  }
  // Worked: equal parts 0 and 255 give a mean near 127 with half the pixels below it, so the mean
  // itself is the cut.
  return below == 0 || below == total ? 128 : mean;
}

}  // namespace

void ConvertToBWThreshold(TIEBitmap& source, TIEBitmap& destination, int threshold, TObject* sender,
                          const TIEProgressEvent& progress) {
  const int w = source.Width(), h = source.Height();
  // The destination must already be a 1-bit bitmap of the same size; otherwise nothing happens.
  if (!Readable(source) || destination.PixelFormat() != ie1g || destination.Width() != w ||
      destination.Height() != h)
    return;
  if (source.PixelFormat() == ie1g) {
    for (int y = 0; y < h; ++y) {
      // A 1-bit source is copied as packed rows of (w + 7) / 8 bytes: a width of 10 copies 2
      // bytes.
      std::memcpy(destination.ScanLine(y), source.ScanLine(y), size_t((int64_t(w) + 7) / 8));
      RowProgress(sender, progress, y + 1, h);
    }
    return;
  }
  // No cut that gains anything (one grey level, or two): the mean decides, so
  // the picture does not turn all white.
  if (threshold == -2) threshold = MaxEntropyThreshold(source);
  // A -1 from the entropy search falls through to this. Any other value is used as given, so 0 or
  // less sets every pixel white and 256 or more sets none.
  if (threshold == -1) threshold = PictureThreshold(source);
  std::vector<TRGB> rgb(static_cast<size_t>(w));
  std::vector<uint8_t> grey(static_cast<size_t>(w));
  for (int y = 0; y < h; ++y) {
    GrayRow(source, y, rgb, grey.data());
    uint8_t* d = destination.ScanLine(y);
    // The whole row is cleared, padding bytes included, before bits are set.
    std::memset(d, 0, size_t(destination.RowLen()));
    for (int x = 0; x < w; ++x)
      if (grey[size_t(x)] >= threshold) d[x >> 3] |= kIEBitMask[x & 7];
    RowProgress(sender, progress, y + 1, h);
  }
}

void ThresholdToBW(TIEBitmap& bitmap, int threshold, TObject* sender, const TIEProgressEvent& progress) {
  if (bitmap.PixelFormat() != ie24RGB || bitmap.IsEmpty()) return;
  TIEBitmap bw;
  // The picture stays as it was when the temporary 1-bit bitmap cannot be allocated.
  if (!bw.Allocate(bitmap.Width(), bitmap.Height(), ie1g)) return;
  ConvertToBWThreshold(bitmap, bw, threshold, sender, progress);
  // The 1-bit result replaces the picture's content through CopyFromTIEBitmap.
  bitmap.CopyFromTIEBitmap(bw);
}
