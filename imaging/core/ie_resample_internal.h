#pragma once
// Pieces shared by the resampling routines of the core (not for other callers).
#include <cstdint>
#include <functional>
#include <new>
#include <vector>

#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_progress.h"
#include "imaging/core/ie_resample.h"

namespace ieresample {

// Calls the progress event when one is set; ReportChange only for a value
// other than the last one it reported (the first report always goes out).
class TIEProgressReporter {
public:
  TIEProgressReporter(TObject* sender, const TIEProgressEvent& progress);
  void Report(int percent);
  void ReportChange(int percent);

private:
  TObject* FSender;
  const TIEProgressEvent& FProgress;
  int FLast = -1;
};

// Runs a banded pass whose worker 0 reports progress: with an event set, band
// 0 runs on the calling thread so the event is called there (its handler may
// touch controls); without one, on the parked workers.
void RunReportingBands(int rowCount, bool fileBacked, const TIEProgressEvent& progress,
                       const std::function<void(int firstRow, int lastRow, int worker)>& work);

// The kernel filters 1..8 as they are; any other value as rfTriangle.
TResampleFilter KernelFilter(TResampleFilter filter);

// Taps of every output of one axis: output x reads Index[First[x] .. First[x+1])
// with the weights of the same places (1/256 units, none 0) and divides by Sum[x].
struct TContributors {
  std::vector<int32_t> First;
  std::vector<int32_t> Index;
  std::vector<int32_t> Weight;
  std::vector<int32_t> Sum;
};
TContributors BuildContributors(int sourceLength, int destinationLength, TResampleFilter filter);

// A weighted sum over weight sum (an arithmetic shift by 8 when the sum is 0)
// clamped to a byte. A negative sum gives 0 however it is divided.
inline uint8_t Normalise(int32_t value, int32_t sum) {
  const int32_t q = sum != 0 ? value / sum : value >> 8;
  return uint8_t(q < 0 ? 0 : (q > 255 ? 255 : q));
}

// Output x of one row of C-channel byte pixels through the column lists.
template <int C>
inline void OneOutput(const uint8_t* source, uint8_t* out, const TContributors& list, int x) {
  int32_t acc[C] = {};
  for (int32_t k = list.First[size_t(x)]; k < list.First[size_t(x) + 1]; ++k) {
    const uint8_t* p = source + int64_t(list.Index[size_t(k)]) * C;
    const int32_t w = list.Weight[size_t(k)];
    for (int ch = 0; ch < C; ++ch) acc[ch] += w * p[ch];
  }
  for (int ch = 0; ch < C; ++ch) out[ch] = Normalise(acc[ch], list.Sum[size_t(x)]);
}

// One row of C-channel byte pixels through the column lists.
template <int C>
void HorizontalRow(const uint8_t* source, uint8_t* out, const TContributors& list, int destinationLength);
// Output row y of the vertical pass over a work image of byte samples.
void VerticalRow(const uint8_t* work, int64_t workStride, int64_t samples, const TContributors& list, int y,
                 int32_t* acc, uint8_t* out);

// ---- vector row kernels (ie_resample_rows.cpp) ----
// False turns the vector kernels off, so tests can hold them against the plain
// loops; they are also off on processors without AVX2.
// How far the vector kernels go: 0 the plain loops only, 1 up to AVX2, 2 also
// the AVX-512 colour rows (byte permutes, so AVX512-VBMI). Lower it to hold
// one kernel against another; what the processor lacks is never used.
extern int IEResampleVectorKernels;
bool VectorKernelsAvailable();
// False sends rfBilinear and rfBicubic reductions through the general overlap
// walk in place of their banded rows (tests hold one against the other).
extern bool IEAreaReduceRows;
// The processor runs AVX2 and FMA (whatever the switch above says).
bool CpuHasAvx2();

// Division of a weighted sum by a weight sum 1..4096 through a float
// reciprocal: the sum clamped to 0 .. 255 x sum is exact as a float, and
// value x inverse + 0.5 / sum stays within 2^-14.4 of the true quotient plus
// that half step, which is never nearer than 2^-13 to a whole number, so the
// truncation gives what the integer division gives.
struct TDivide {
  int32_t sum = 0;
  bool vector = false;  // false: Normalise divides
  float inverse = 0, bias = 0;
  int32_t limit = 0;
};
TDivide MakeDivide(int32_t sum);

// The column lists laid out for the vector kernel of 3-channel (colour) or
// 1-channel (grey) rows: each output reads the same number of groups of taps
// (4 colour pixels or 8 grey samples a group) from its window start. Outputs
// with start -1 (mirrored taps, weights beyond 16 bits, no window inside the
// row) take the plain loop; groups 0 when the vector kernels are off.
// Memory on a cache-line boundary: the kernels read their tables in 32- and
// 64-byte vectors, and a table on the heap's 16-byte boundary puts a line
// split in most of those loads (a third slower, by chance of where the heap
// put the plan).
template <class T>
struct TCacheLineAllocator {
  using value_type = T;
  static constexpr std::align_val_t kAlignment{64};
  TCacheLineAllocator() = default;
  template <class U>
  TCacheLineAllocator(const TCacheLineAllocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), kAlignment)); }
  void deallocate(T* p, size_t) { ::operator delete(p, kAlignment); }
  template <class U>
  bool operator==(const TCacheLineAllocator<U>&) const { return true; }
};
template <class T>
using TTableVector = std::vector<T, TCacheLineAllocator<T>>;

struct THorizontalPlan {
  int channels = 3;
  int destinationLength = 0;
  int groups = 0;
  bool wide = false;  // colour in AVX-512: groups taken two at a time (8 taps a load)
  TTableVector<int32_t> start;
  TTableVector<int16_t> weights;  // groups x 16 (colour) or x 8 (grey) per output
  TTableVector<TDivide> divide;
  // The same divisions laid out by output, for loads of several at once;
  // ready[x] is 1 when output x has a window and a vector division.
  TTableVector<float> inverse, bias;
  TTableVector<int32_t> limit;
  TTableVector<uint8_t> ready;
  // The wide kernel's divisions, each value 4 times (a lane per channel).
  TTableVector<float> inverse4, bias4;
  TTableVector<int32_t> limit4;
  // Grey in AVX-512: outputs in blocks of 8 whose windows lie in one 64-byte
  // load, their taps gathered by a byte permute. Per block and group of taps
  // the permute (byte 8 j + t: tap t of output j) and the weights in the same
  // places; the load's mask (the bytes inside the row); blockReady[b] 0 sends
  // block b to the narrow kernel.
  // Colour in AVX-512 the same way, 4 outputs a block: their windows in one
  // 64-byte load, and per pair of taps k a permute putting tap 2k and 2k + 1
  // of channel c of output j side by side in 32-bit lane 3 j + c (lanes
  // 12-15 weigh 0); the sums then come out in the order of the output bytes.
  // colourPairs (1..4) is the pairs of taps a block takes; 0: no blocks.
  // Divisions per block: 16 lanes each of inverse, bias and limit.
  int colourPairs = 0;
  TTableVector<float> blockInverse, blockBias;
  TTableVector<int32_t> blockLimit;
  // Colour and its alpha channel through one kernel: the same blocks with
  // alpha as a fourth channel, lane 4 j + c, taken by a two-source permute
  // from the colour window (c < 3) and the alpha row's window (c = 3); built
  // for a resampling with a grey channel. The divisions are limit4 and its kin.
  TTableVector<uint8_t> fusedIndex;
  TTableVector<int16_t> fusedWeights;
  TTableVector<uint64_t> alphaMask;
  bool greyBlocks = false;
  TTableVector<uint8_t> blockIndex;
  TTableVector<int16_t> blockWeights;
  TTableVector<uint64_t> blockMask;
  TTableVector<uint8_t> blockReady;
};
void BuildHorizontalPlan(const TContributors& list, int sourceLength, int destinationLength, int channels,
                         THorizontalPlan& plan);
void HorizontalRowPlanned(const uint8_t* source, uint8_t* out, const TContributors& list, const THorizontalPlan& plan);
// The same for count rows (sources[i] into outs[i]), sharing the kernel's
// table loads between them where it can; each out row needs 16 bytes of room
// past its end.
void HorizontalRowsPlanned(const uint8_t* const* sources, uint8_t* const* outs, int count,
                           const TContributors& list, const THorizontalPlan& plan);
// out[i] = Normalise(sum of weight[k] x rows[k][i], sum) for i < samples; acc
// has room for samples values.
void VerticalRowFrom(const uint8_t* const* rows, const int32_t* weight, int taps, int32_t sum, int64_t samples,
                     int32_t* acc, uint8_t* out);

// A two-pass kernel resampling of 24-bit colour (and an 8-bit grey channel
// beside it, on the same lists) done one output row at a time.
struct TKernelPlan {
  int sourceWidth = 0, sourceHeight = 0, width = 0, height = 0;
  TContributors columns, rows;
  THorizontalPlan colour, grey;
  bool withGrey = false;
  bool fused = false;  // colour and grey rows through the colour plan's fused blocks
  int span = 1;  // the most source rows, first to last, one output row reads
  int taps = 1;
};
void BuildKernelPlan(TKernelPlan& plan, int sourceWidth, int sourceHeight, int width, int height,
                     TResampleFilter filter, bool withGrey);
using TRowSource = std::function<const uint8_t*(int sourceRow)>;
using TRowSink = std::function<void(int y, const uint8_t* colour, const uint8_t* grey)>;
// Output rows yFirst..yLast, each handed to sink when done; the colour (and
// grey) rows come from the sources (null counts as a row of zeros; the rows
// stay valid through the call, and rows may be asked for ahead of their use).
// Workers may run disjoint ranges at once.
void ResampleRowRange(const TKernelPlan& plan, int yFirst, int yLast, const TRowSource& colourRow,
                      const TRowSource& greyRow, const TRowSink& sink);

// 1-bit row to bytes 0 / 255, and grey bytes to blue, green, red.
void ExpandBitRow(const uint8_t* bits, uint8_t* grey, int width);
void GreyToRGBRow(const uint8_t* grey, uint8_t* rgb, int width);

// Two different bitmaps that both have pixels to read and write.
inline bool HavePixels(TIEBitmap& source, TIEBitmap& destination) {
  return &source != &destination && source.Width() > 0 && source.Height() > 0 && destination.Width() > 0 &&
         destination.Height() > 0;
}

// Rows of a file-backed or virtual bitmap are valid one at a time: one worker reads them.
bool RowsNeedOneWorker(TIEBitmap& bitmap);

// The source span that output x of n outputs covers on an axis of length m
// (m >= n): from trunc(x m / n) up to just before the next output's start, the
// last output reaching the edge.
inline void CoveredSpan(int x, int m, int n, int& first, int& last) {
  first = int(int64_t(x) * m / n);
  last = int((int64_t(x) + 1) * m / n) - 1;
  if (last < first) last = first;
}

}  // namespace ieresample
