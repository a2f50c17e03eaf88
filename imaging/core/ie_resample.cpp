// The dispatcher, the nearest-pixel stretch and the two-pass kernel resampler.
#include "imaging/core/ie_resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "imaging/core/ie_pixel_convert.h"
#include "imaging/core/ie_resample_internal.h"
#include "imaging/core/ie_thread_pool.h"
#include "platform/rtl/rounding.h"

// ---- kernels ----

double IESinc(double x) {
  // Sinc(0) is 0/0 in the formula, so its limit of 1 is returned directly.
  if (x == 0.0) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

// ---- contributor lists ----

namespace ieresample {

// Holds the sender and callback; every report goes through the callback only when one is set.
TIEProgressReporter::TIEProgressReporter(TObject* sender, const TIEProgressEvent& progress)
    : FSender(sender), FProgress(progress) {}

void TIEProgressReporter::Report(int percent) {
  if (FProgress) FProgress(FSender, percent);
}

// Repeated percentages are swallowed, so the callback fires once per distinct value.
void TIEProgressReporter::ReportChange(int percent) {
  if (!FProgress || percent == FLast) return;
  FLast = percent;
  FProgress(FSender, percent);
}

void RunReportingBands(int rowCount, bool fileBacked, const TIEProgressEvent& progress,
                       const std::function<void(int, int, int)>& work) {
  // With a progress callback, the bands run through IERunRowBandsFromCaller; otherwise through
  // IERunRowBands. Both get the same row count, file-backed flag and work.
  if (progress) IERunRowBandsFromCaller(rowCount, fileBacked, work);
  else IERunRowBands(rowCount, fileBacked, work);
}

TResampleFilter KernelFilter(TResampleFilter filter) {
  // Any filter outside rfTriangle..rfLinear becomes rfTriangle, so the kernel table is only
  // indexed within that range.
  return filter >= rfTriangle && filter <= rfLinear ? filter : rfTriangle;
}

namespace {

// Reflects out-of-range indices about the edges, and the clamp catches indices too far out to
// reflect once. For example, with n = 10: -2 becomes 2, 11 becomes 8, and 25 becomes -6 and is
// clamped to 0.
int MirrorIndex(int64_t i, int n) {
  if (i < 0) i = -i;
  if (i >= n) i = 2 * int64_t(n) - 1 - i;
  return int(std::clamp<int64_t>(i, 0, n - 1));
}

}  // namespace

// Builds, for each output position, the source indices and integer weights it blends.
// First[x]..First[x+1] delimits output x's entries in Index and Weight, and Sum[x] holds their
// total.
TContributors BuildContributors(int sourceLength, int destinationLength, TResampleFilter filter) {
  const TIEResampleKernel& kernel = IEResampleKernels[KernelFilter(filter)];
  // The scale maps the first and last pixels onto each other. For example, 100 → 50 gives s =
  // 49/99, so output 49 centres on source 99. A length of 1 on either side has no span and uses
  // the plain ratio instead.
  const double s = (sourceLength == 1 || destinationLength == 1)
                       ? double(destinationLength) / sourceLength
                       : double(destinationLength - 1) / (sourceLength - 1);
  const bool reducing = s < 1.0;
  // When reducing, the window widens by 1/s so each output covers every source pixel it stands
  // for. In the weights below, the kernel is then evaluated at (c − i)·s and scaled by s.
  const double support = reducing ? kernel.Support / s : kernel.Support;
  TContributors list;
  list.First.reserve(size_t(destinationLength) + 1);
  list.Sum.reserve(size_t(destinationLength));
  std::vector<int32_t> weights;
  for (int x = 0; x < destinationLength; ++x) {
    // c is the output's centre in source coordinates; the window lo..hi may reach outside the
    // source, and MirrorIndex folds it back.
    const double c = x / s;
    const int64_t lo = int64_t(std::floor(c - support));
    const int64_t hi = int64_t(std::ceil(c + support));
    weights.assign(size_t(hi - lo + 1), 0);
    // A strong reduction makes every weight of an output round to 0 (the output
    // would turn black); the weights are then doubled until some survive, which
    // keeps their proportions and so the output's value.
    bool any = false;
    for (double factor = 1.0; !any; factor *= 2.0) {
      for (int64_t i = lo; i <= hi; ++i) {
        // Weights are fixed point, with 256 standing for a kernel value of 1.0.
        const double w = reducing ? kernel.Kernel((c - double(i)) * s) * 256.0 * s * factor
                                  : kernel.Kernel(c - double(i)) * 256.0 * factor;
        const int32_t r = int32_t(Round(w));
        weights[size_t(i - lo)] = r;
        any = any || r != 0;
      }
      // The cap ends the doubling when no factor yields a nonzero weight.
      if (factor > 1e12) break;  // only a kernel that is 0 everywhere gets here
    }
    // First gets one entry per output plus a final one, so First[x + 1] is always output x's end.
    list.First.push_back(int32_t(list.Index.size()));
    int32_t sum = 0;
    for (int64_t i = lo; i <= hi; ++i) {
      const int32_t w = weights[size_t(i - lo)];
      // Zero weights are dropped, so they cost nothing in either pass.
      if (w == 0) continue;
      list.Index.push_back(MirrorIndex(i, sourceLength));
      list.Weight.push_back(w);
      sum += w;
    }
    list.Sum.push_back(sum);
  }
  list.First.push_back(int32_t(list.Index.size()));
  return list;
}

template <int C>
void HorizontalRow(const uint8_t* source, uint8_t* out, const TContributors& list, int destinationLength) {
  // C interleaved channels per pixel; output x starts at byte C·x.
  for (int x = 0; x < destinationLength; ++x) OneOutput<C>(source, out + C * x, list, x);
}
template void HorizontalRow<1>(const uint8_t*, uint8_t*, const TContributors&, int);
template void HorizontalRow<3>(const uint8_t*, uint8_t*, const TContributors&, int);

// Zero-extends each byte to an int32. SSE2 handles 16 bytes per step, and the scalar loop finishes
// the tail or the whole row without SSE2.
void WidenRow(const uint8_t* source, int32_t* out, int64_t samples) {
  int64_t i = 0;
#ifdef __SSE2__
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= samples; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
    const __m128i low = _mm_unpacklo_epi8(bytes, zero), high = _mm_unpackhi_epi8(bytes, zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi16(low, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 4), _mm_unpackhi_epi16(low, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpacklo_epi16(high, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 12), _mm_unpackhi_epi16(high, zero));
  }
#endif
  for (; i < samples; ++i) out[i] = source[i];
}

// pmaddwd multiplies signed 16-bit halves, so HorizontalRowRGB is chosen only when every weight
// lies in −32768..32767.
bool WeightsFitInt16(const TContributors& list) {
  for (int32_t w : list.Weight)
    if (w < -32768 || w > 32767) return false;
  return true;
}

void HorizontalRowRGB(const int32_t* wide, uint8_t* out, const TContributors& list, int destinationLength) {
#ifdef __SSE2__
  // Each sample of the widened row is a 32-bit lane holding the byte in its low
  // half; pmaddwd with the weight in the low half of every lane multiplies the
  // three channels of a pixel at once (the fourth lane, the next pixel's blue,
  // is ignored). The sums are the same integers as the plain loop's.
  const int32_t* first = list.First.data();
  const int32_t* index = list.Index.data();
  const int32_t* weight = list.Weight.data();
  for (int x = 0; x < destinationLength; ++x, out += 3) {
    __m128i a0 = _mm_setzero_si128(), a1 = _mm_setzero_si128();
    int32_t k = first[x];
    const int32_t end = first[x + 1];
    // Contributors are taken in pairs into two accumulators; an odd last one is added after the
    // loop.
    for (; k + 1 < end; k += 2) {
      // The 4-lane load at 3·index reaches one sample past the pixel; for the last source pixel,
      // that lane is the extra slot the caller allocates.
      const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wide + 3 * int64_t(index[k])));
      const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wide + 3 * int64_t(index[k + 1])));
      // Masking to 0xFFFF leaves each lane as (weight, 0), so madd yields byte·weight + 0·0 per
      // lane.
      a0 = _mm_add_epi32(a0, _mm_madd_epi16(p0, _mm_set1_epi32(weight[k] & 0xFFFF)));
      a1 = _mm_add_epi32(a1, _mm_madd_epi16(p1, _mm_set1_epi32(weight[k + 1] & 0xFFFF)));
    }
    if (k < end) {
      const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wide + 3 * int64_t(index[k])));
      a0 = _mm_add_epi32(a0, _mm_madd_epi16(p0, _mm_set1_epi32(weight[k] & 0xFFFF)));
    }
    alignas(16) int32_t acc[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(acc), _mm_add_epi32(a0, a1));
    const int32_t sum = list.Sum[size_t(x)];
    // Lane 3, the next pixel's blue, is dropped; each channel is scaled by the output's Sum.
    for (int ch = 0; ch < 3; ++ch) out[ch] = Normalise(acc[ch], sum);
  }
#else
  (void)wide;
  (void)out;
  (void)list;
  (void)destinationLength;
#endif
}

// HorizontalRowRGB is empty without SSE2, so callers must check this before choosing it.
bool HaveWideRows() {
#ifdef __SSE2__
  return true;
#else
  return false;
#endif
}

// Collects pointers to the work rows that feed output row y and hands them, with the weights and
// Sum for y, to VerticalRowFrom. samples is the bytes per row.
void VerticalRow(const uint8_t* work, int64_t workStride, int64_t samples, const TContributors& list, int y,
                 int32_t* acc, uint8_t* out) {
  const int32_t first = list.First[size_t(y)], end = list.First[size_t(y) + 1];
  std::vector<const uint8_t*> rows(size_t(end - first));
  for (int32_t k = first; k < end; ++k) rows[size_t(k - first)] = work + int64_t(list.Index[size_t(k)]) * workStride;
  VerticalRowFrom(rows.data(), list.Weight.data() + first, end - first, list.Sum[size_t(y)], samples, acc, out);
}

void ExpandBitRow(const uint8_t* bits, uint8_t* grey, int width) {
  // Bits are read most significant first, and a set bit becomes 255. For example, x = 10 reads
  // byte 1 with mask 0x20.
  for (int x = 0; x < width; ++x) grey[x] = (bits[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
}

void GreyToRGBRow(const uint8_t* grey, uint8_t* rgb, int width) {
  for (int x = 0; x < width; ++x) {
    rgb[0] = rgb[1] = rgb[2] = grey[x];
    rgb += 3;
  }
}

// File-backed and virtual bitmaps are flagged so their rows are read or written by a single
// worker.
bool RowsNeedOneWorker(TIEBitmap& bitmap) { return bitmap.Location() == ieFile || bitmap.IsVirtual(); }

}  // namespace ieresample

using namespace ieresample;

// ---- nearest pixel ----

void IEBmpStretchEx(TIEBitmap* source, TIEBitmap* destination, TObject* sender, const TIEProgressEvent& progress) {
  // Null pointers and resampling in place are ignored.
  if (!source || !destination || source == destination) return;
  const int sw = source->Width(), sh = source->Height();
  const int dw = destination->Width(), dh = destination->Height();
  const TIEBitmapFormat format = source->PixelFormat();
  if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0 || format == ieNoFormat || format >= kIEFormatCount) return;
  // Whole pixels of the source's format are copied, so the rows must agree.
  if (destination->PixelFormat() != format && !destination->Allocate(dw, dh, format)) return;
  TIEAccessScope readScope(*source, 1);
  TIEAccessScope writeScope(*destination, 2);
  const double xRatio = double(sw) / dw, yRatio = double(sh) / dh;
  std::vector<int> columns(static_cast<size_t>(dw), 0);
  // Each output column takes the truncated source column, capped at sw − 1. For example, sw = 3
  // and dw = 5 give a ratio of 0.6 and columns 0, 0, 1, 1, 2.
  for (int x = 0; x < dw; ++x) columns[size_t(x)] = int(std::min<int64_t>(sw - 1, Trunc(xRatio * x)));
  const int bytes = IEBitsPerPixel(format) / 8;
  // The row buffer is RowLen bytes and is zeroed once; in 1-bit rows every output bit is set or
  // cleared explicitly, so reusing the buffer across rows leaves no stale bits.
  std::vector<uint8_t> row(static_cast<size_t>(destination->RowLen()), 0);
  TIEProgressReporter reporter(sender, progress);
  for (int y = 0; y < dh; ++y) {
    const int sy = int(std::min<int64_t>(sh - 1, Trunc(yRatio * y)));
    const uint8_t* s = source->ScanLine(sy);
    // A missing row stops the stretch, leaving later destination rows as they were.
    if (!s) return;
    uint8_t* d = row.data();
    if (format == ie1g) {
      for (int x = 0; x < dw; ++x) {
        const int c = columns[size_t(x)];
        const uint8_t mask = uint8_t(0x80 >> (x & 7));
        if (s[c >> 3] & (0x80 >> (c & 7))) d[x >> 3] |= mask;
        else d[x >> 3] &= uint8_t(~mask);
      }
    } else if (bytes == 1) {
      for (int x = 0; x < dw; ++x) d[x] = s[columns[size_t(x)]];
    } else if (bytes == 3) {
      for (int x = 0; x < dw; ++x) std::memcpy(d + 3 * int64_t(x), s + 3 * int64_t(columns[size_t(x)]), 3);
    } else {
      for (int x = 0; x < dw; ++x)
        std::memcpy(d + int64_t(bytes) * x, s + int64_t(bytes) * columns[size_t(x)], size_t(bytes));
    }
    uint8_t* out = destination->ScanLine(y);
    if (!out) return;
    std::memcpy(out, row.data(), row.size());
    // The extra 0.5 in the divisor keeps the value under 100. For example, dh = 10 at y = 9 gives
    // 90/10.5, which truncates to 85.
    reporter.ReportChange(int(Trunc(y * 100.0 / (dh + 0.5))));
  }
  // Palette indices are copied verbatim, so an ie8p destination needs the source's palette to mean
  // the same colours.
  if (format == ie8p) source->CopyPaletteTo(destination);
}

// ---- the kernel resampler ----

namespace {

// Filters 1..8 on an ie24RGB source: the horizontal pass in row bands, one per
// worker, into a work image of dw x sh; then the vertical pass.
void ResampleKernel24(TIEBitmap& source, TIEBitmap& destination, TResampleFilter filter, TObject* sender,
                      const TIEProgressEvent& progress) {
  const int sw = source.Width(), sh = source.Height();
  const int dw = destination.Width(), dh = destination.Height();
  // The column list is built once and read by every worker without change.
  const TContributors columns = BuildContributors(sw, dw, filter);
  const int64_t stride = 3 * int64_t(dw);
  // The work image is dw × sh tightly packed 24-bit pixels, with no row padding.
  std::vector<uint8_t> work(static_cast<size_t>(stride * sh));
  // One scale spans both passes: the horizontal pass fills the first sh units, the vertical pass
  // the next dh.
  const double scale = 100.0 / (sh + dh + 0.5);
  const bool oneReader = RowsNeedOneWorker(source);
  const int workers = IERowBandWorkers(sh, oneReader);
  THorizontalPlan plan;
  BuildHorizontalPlan(columns, sw, dw, 3, plan);
  const bool planned = plan.groups > 0;
  // The precomputed plan wins; the SSE2 path is used only without a plan and with 16-bit weights;
  // otherwise the plain loop runs.
  const bool wide = !planned && HaveWideRows() && WeightsFitInt16(columns);
  TIEProgressReporter horizontal(sender, progress);
  if (source.Location() == ieTBitmap) source.ScanLine(0);  // the row table is built before the workers read it
  {
    TIEAccessScope readScope(source, 1);
    RunReportingBands(sh, oneReader, progress, [&](int first, int last, int worker) {
      // One more lane than the row has, for the pixel loads that reach past its last sample.
      std::vector<int32_t> widened(wide ? static_cast<size_t>(3 * int64_t(sw) + 4) : 0, 0);
      for (int y = first; y <= last; ++y) {
        const uint8_t* row = source.ScanLine(y);
        if (row && planned) {
          HorizontalRowPlanned(row, work.data() + stride * y, columns, plan);
        } else if (row && wide) {
          WidenRow(row, widened.data(), 3 * int64_t(sw));
          HorizontalRowRGB(widened.data(), work.data() + stride * y, columns, dw);
        } else if (row) {
          HorizontalRow<3>(row, work.data() + stride * y, columns, dw);
        }
        // Only worker 0 reports. Its row number times the worker count stands for the rows all
        // workers have done.
        if (worker == 0) horizontal.ReportChange(int(Trunc((double(y) * workers + 1) * scale)));
      }
    });
  }
  // The vertical pass reads only the work image; its rows are shared out as
  // well, worker 0 reporting for all as it goes.
  const TContributors rows = BuildContributors(sh, dh, filter);
  const bool oneWriter = RowsNeedOneWorker(destination);
  const int writers = IERowBandWorkers(dh, oneWriter);
  TIEProgressReporter vertical(sender, progress);
  if (destination.Location() == ieTBitmap) destination.ScanLine(0);
  // The write scope is held until the function returns, covering the whole vertical pass.
  TIEAccessScope writeScope(destination, 2);
  RunReportingBands(dh, oneWriter, progress, [&](int first, int last, int worker) {
    // Each worker has its own accumulator and output row, so workers share only the read-only work
    // image and the contributor lists.
    std::vector<int32_t> acc(static_cast<size_t>(stride));
    std::vector<uint8_t> out(static_cast<size_t>(stride));
    for (int y = first; y <= last; ++y) {
      VerticalRow(work.data(), stride, stride, rows, y, acc.data(), out.data());
      // Exactly stride bytes are copied, the unpadded 24-bit row; a missing destination row is
      // skipped.
      if (uint8_t* d = destination.ScanLine(y)) std::memcpy(d, out.data(), size_t(stride));
      if (worker == 0) vertical.ReportChange(int(Trunc((double(sh) + double(y) * writers + 1) * scale)));
    }
  });
}

// Filters 1..8 on one channel; rows come from readRow (a byte per pixel) and
// go to writeRow. Single-threaded, no progress.
template <class ReadRow, class WriteRow>
void ResampleKernelGrey(int sw, int sh, int dw, int dh, TResampleFilter filter, ReadRow readRow, WriteRow writeRow) {
  // The grey path always uses the planned horizontal pass, row by row on the caller's thread.
  const TContributors columns = BuildContributors(sw, dw, filter);
  THorizontalPlan plan;
  BuildHorizontalPlan(columns, sw, dw, 1, plan);
  std::vector<uint8_t> work(static_cast<size_t>(int64_t(dw) * sh));
  for (int y = 0; y < sh; ++y) {
    const uint8_t* row = readRow(y);
    if (row) HorizontalRowPlanned(row, work.data() + int64_t(dw) * y, columns, plan);
  }
  const TContributors rows = BuildContributors(sh, dh, filter);
  std::vector<int32_t> acc(static_cast<size_t>(dw));
  std::vector<uint8_t> out(static_cast<size_t>(dw));
  for (int y = 0; y < dh; ++y) {
    VerticalRow(work.data(), dw, dw, rows, y, acc.data(), out.data());
    writeRow(y, out.data());
  }
}

bool SameSize(TIEBitmap& a, TIEBitmap& b) { return a.Width() == b.Width() && a.Height() == b.Height(); }

// The destination in the given format at its own size; false when it cannot be had.
bool EnsureFormat(TIEBitmap& bitmap, TIEBitmapFormat format) {
  if (bitmap.PixelFormat() == format) return true;
  return bitmap.Allocate(bitmap.Width(), bitmap.Height(), format);
}

void ResampleFrom24(TIEBitmap& source, TIEBitmap& destination, TObject* sender, const TIEProgressEvent& progress,
                    TResampleFilter filter) {
  switch (filter) {
    case rfNone:
      if (EnsureFormat(destination, ie24RGB)) IEBmpStretchEx(&source, &destination, sender, progress);
      return;
    case rfFastLinear:
      if (EnsureFormat(destination, ie24RGB)) ResampleFastLinear(source, destination, sender, progress);
      return;
    case rfProjectBW:
    case rfProjectWB:
      // Projection is handed the destination as is, with no format forced here.
      ProjectRGBTo1Bit(source, destination, filter == rfProjectWB, sender, progress);
      return;
    default:
      // Any remaining filter is folded into the kernel range before the two-pass resampler runs.
      if (EnsureFormat(destination, ie24RGB)) ResampleKernel24(source, destination, KernelFilter(filter), sender, progress);
      return;
  }
}

}  // namespace

void ResampleEx(TIEBitmap* source, TIEBitmap* destination, TIEBitmap* sourceAlpha, TObject* sender,
                const TIEProgressEvent& progress, TResampleFilter filter) {
  if (!source || !destination || source == destination) return;
  const TIEBitmapFormat format = source->PixelFormat();
  if (source->Width() <= 0 || source->Height() <= 0 || format == ieNoFormat || format >= kIEFormatCount) return;
  if (destination->Width() <= 0 || destination->Height() <= 0) return;
  // An out-of-range filter becomes rfTriangle.
  if (filter >= kResampleFilterCount) filter = rfTriangle;
  // Bilinear and bicubic have their own paths only when both bitmaps share a supported format;
  // otherwise they fall back to rfTriangle.
  if (filter == rfBilinear || filter == rfBicubic) {
    const bool sameFormat = destination->PixelFormat() == format;
    if (sameFormat && (format == ie24RGB || format == ie8g)) {
      ResampleBilinearBicubic(*source, *destination, sourceAlpha, sender, progress, filter == rfBicubic);
      return;
    }
    if (sameFormat && (format == ieRGB48 || format == ie16g)) {
      ResampleBilinearBicubic16(*source, *destination, filter == rfBicubic, sender, progress);
      return;
    }
    filter = rfTriangle;
  }
  // An 8-bit grey pair stays one channel instead of going through 24-bit colour.
  if (format == ie8g && destination->PixelFormat() == ie8g) {
    ResampleGrayFiltered(*source, *destination, filter);
    return;
  }
  if (format == ie24RGB) {
    ResampleFrom24(*source, *destination, sender, progress, filter);
    return;
  }
  // Any other format is converted to a 24-bit copy, whose three channels are then resampled.
  TIEBitmap copy(source->Width(), source->Height(), ie24RGB);
  if (copy.IsEmpty()) return;
  ConvertBitmapPixels(*source, copy);
  copy.RemoveAlphaChannel();  // the caller resamples the channel itself
  ResampleFrom24(copy, *destination, sender, progress, filter);
}

void ResampleGrayFiltered(TIEBitmap& source, TIEBitmap& destination, TResampleFilter filter) {
  // Both bitmaps must be 8 bits per pixel, since rows are copied as sw and dw bytes.
  if (!HavePixels(source, destination) || source.BitCount() != 8 || destination.BitCount() != 8) return;
  const int sw = source.Width(), sh = source.Height(), dw = destination.Width(), dh = destination.Height();
  if (filter >= kResampleFilterCount) filter = rfTriangle;
  switch (filter) {
    case rfNone:
      IEBmpStretchEx(&source, &destination);
      return;
    case rfBilinear:
    case rfBicubic:
      // Bilinear and bicubic go back through ResampleEx, with the source's alpha channel when it
      // has one.
      ResampleEx(&source, &destination, source.HasAlphaChannel() ? source.AlphaChannel() : nullptr, nullptr,
                 nullptr, filter);
      return;
    case rfFastLinear:
    case rfProjectBW:
    case rfProjectWB:
      // The fast linear and both projection filters all use the grey fast-linear resampler.
      ResampleGrayFastLinear(source, destination);
      return;
    default:
      break;
  }
  TIEAccessScope readScope(source, 1);
  TIEAccessScope writeScope(destination, 2);
  std::vector<uint8_t> row(static_cast<size_t>(sw));
  ResampleKernelGrey(
      sw, sh, dw, dh, filter,
      [&](int y) -> const uint8_t* {
        const uint8_t* s = source.ScanLine(y);
        if (!s) return nullptr;
        std::memcpy(row.data(), s, size_t(sw));
        return row.data();
      },
      [&](int y, const uint8_t* out) {
        if (uint8_t* d = destination.ScanLine(y)) std::memcpy(d, out, size_t(dw));
      });
}

void Resample1BitEx(TIEBitmap& source, TIEBitmap& destination, TResampleFilter filter) {
  // Only 1-bit sources are taken; the kernel path writes 24-bit colour.
  if (!HavePixels(source, destination) || source.PixelFormat() != ie1g) return;
  const int sw = source.Width(), sh = source.Height(), dw = destination.Width(), dh = destination.Height();
  if (filter >= kResampleFilterCount) filter = rfTriangle;
  switch (filter) {
    case rfNone:
      IEBmpStretchEx(&source, &destination);
      return;
    case rfProjectBW:
    case rfProjectWB:
      Resample1BitProject(source, destination, filter == rfProjectWB);
      return;
    case rfFastLinear:
    case rfBilinear:
    case rfBicubic:
      // The linear family writes colour, so the destination is first made 24-bit.
      if (EnsureFormat(destination, ie24RGB)) Resample1BitLinear(source, destination);
      return;
    default:
      break;
  }
  if (!EnsureFormat(destination, ie24RGB)) return;
  TIEAccessScope readScope(source, 1);
  TIEAccessScope writeScope(destination, 2);
  // One buffer holds an expanded grey source row and the other one 24-bit output row, both reused
  // for every row.
  std::vector<uint8_t> grey(static_cast<size_t>(sw)), rgb(size_t(dw) * 3);
  ResampleKernelGrey(
      sw, sh, dw, dh, filter,
      [&](int y) -> const uint8_t* {
        const uint8_t* s = source.ScanLine(y);
        if (!s) return nullptr;
        ExpandBitRow(s, grey.data(), sw);
        return grey.data();
      },
      [&](int y, const uint8_t* out) {
        // Each grey output sample is copied into all three channels.
        GreyToRGBRow(out, rgb.data(), dw);
        if (uint8_t* d = destination.ScanLine(y)) std::memcpy(d, rgb.data(), rgb.size());
      });
}

// ---- the dispatcher ----

void ResampleIEBitmap(TIEBitmap* source, TIEBitmap* destination, TResampleFilter filter, TObject* sender,
                      const TIEProgressEvent& progress) {
  if (!source || !destination || source == destination) return;
  if (filter >= kResampleFilterCount) filter = rfTriangle;
  // Equal sizes need no resampling: the source is copied whole, alpha included, and nothing else
  // runs.
  if (SameSize(*source, *destination)) {
    destination->Assign(source);
    return;
  }
  if (filter == rfNone) {
    IEBmpStretchEx(source, destination, sender, progress);
  } else if (source->PixelFormat() == ie1g) {
    // A 1-bit source stays 1-bit only for projection; every other filter needs a 24-bit
    // destination.
    const TIEBitmapFormat wanted = (filter == rfProjectBW || filter == rfProjectWB) ? ie1g : ie24RGB;
    if (!EnsureFormat(*destination, wanted)) return;
    Resample1BitEx(*source, *destination, filter);
  } else {
    ResampleEx(source, destination, source->HasAlphaChannel() ? source->AlphaChannel() : nullptr, sender, progress,
               filter);
  }
  // The alpha channel is resampled separately afterwards, only when the source has one and the
  // destination received pixels.
  if (!source->HasAlphaChannel() || destination->IsEmpty()) return;
  TIEBitmap* sourceAlpha = source->AlphaChannel();
  TIEBitmap* destinationAlpha = destination->AlphaChannel();
  if (!sourceAlpha || !destinationAlpha) return;
  // A channel left from an earlier picture of another size is made anew.
  if (!SameSize(*destinationAlpha, *destination) || destinationAlpha->PixelFormat() != ie8g)
    if (!destinationAlpha->Allocate(destination->Width(), destination->Height(), ie8g)) return;
  // Alpha uses the same filter as the colour, with nearest pixel for rfNone.
  if (filter == rfNone) IEBmpStretchEx(sourceAlpha, destinationAlpha);
  else ResampleGrayFiltered(*sourceAlpha, *destinationAlpha, filter);
  // The destination alpha takes over the source alpha's Full flag.
  destinationAlpha->SetFull(sourceAlpha->Full());
}
