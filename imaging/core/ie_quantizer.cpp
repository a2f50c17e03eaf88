/*
 * Builds a palette for a library bitmap and maps colours to its indices. The constructor of
 * TIEQuantizer picks one path: the bitmap's own palette, a grey ramp, the exact colours when there
 * are few enough, box splitting on a 5-bit-per-channel histogram, or a trained neuron network. It
 * fills the palette and keeps only the lookup state that path needs. GetIndex then answers each
 * pixel through that state, and the two settings globals steer which reducer runs.
 * ConvertRowBitDepth packs writer rows at 1, 4, 8 or 24 bits, using the quantiser for 24-bit
 * sources.
 */
#include "imaging/core/ie_quantizer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "imaging/core/ie_helpers.h"
#include "platform/graphics/graphics_bitmap.h"
#include "platform/rtl/rounding.h"

// Read by TIEQuantizer's constructor only when no exact palette fits: 1 forces box splitting, -1
// takes it for fewer than 128 colours, and any other value takes the network.
int32_t QuantizerMethod = -1;
// Passed to CreateNeuralQuantizer as quality, so -1 leaves the sampling factor to
// AutoSamplingFactor.
int32_t QuantizerQuality = -1;

namespace {

// Packs as red, green, blue in 24 bits, so no colour packs to 0xFFFFFFFF, which GetExactPalette
// uses as its no-previous-pixel marker.
inline uint32_t PackRGB(TRGB c) { return (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b; }

// 24-bit rows of a picture, whatever holds them.
struct TRowSource {
  int Width = 0;
  int Height = 0;
  // Bytes are blue, green, red per pixel (the histogram reads p[2] as red); a null row is skipped
  // by the reader.
  std::function<const uint8_t*(int y)> Row;
};

TRowSource RowsOf(TIEBitmap& bitmap) {
  // A bitmap that is not 24-bit gives a zero-sized source with no Row function; the histogram loop
  // then never calls it and the result is one empty box.
  if (bitmap.PixelFormat() != ie24RGB) return {};
  return {bitmap.Width(), bitmap.Height(), [&bitmap](int y) -> const uint8_t* { return bitmap.ScanLine(y); }};
}

TRowSource RowsOf(TBitmap& bitmap) {
  if (bitmap.PixelFormat() != pf24bit) return {};
  return {bitmap.GetWidth(), bitmap.GetHeight(),
          [&bitmap](int y) -> const uint8_t* { return static_cast<const uint8_t*>(bitmap.ScanLine(y)); }};
}

}  // namespace

// ---- the exact palette ----

bool TExactColorIndex::Add(TRGB color) {
  // Grows before inserting once the table would pass a quarter full: with 1024 slots, adding the
  // 257th colour doubles it to 2048.
  if (4 * (size_t(FCount) + 1) > FSlots.size()) Grow();
  const uint32_t key = Key(color);
  size_t at = Home(key);
  // Linear probing from the home slot ends at the first empty slot, which the quarter-full bound
  // guarantees; a key already present returns false and leaves the count alone.
  for (; FSlots[at] != 0; at = (at + 1) & FMask)
    if (uint32_t(FSlots[at] >> 32) == key) return false;
  // Key in the high half and index in the low half; the key is never 0, so a filled slot is never
  // 0.
  FSlots[at] = uint64_t(key) << 32 | uint32_t(FCount++);
  return true;
}

void TExactColorIndex::Grow() {
  std::vector<uint64_t> old = std::move(FSlots);
  // Sizes are 1024 doubled each time, so size is a power of two and FMask selects a slot.
  const size_t size = std::max<size_t>(1024, old.size() * 2);
  int bits = 0;
  while ((size_t(1) << bits) < size) ++bits;
  FSlots.assign(size, 0);
  FMask = size - 1;
  // Home keeps the top bits of the 32-bit product: 1024 slots give 10 bits and a shift of 22.
  FShift = 32 - bits;
  // Reinserts each stored slot unchanged, so every colour keeps the index Find returned before.
  for (const uint64_t slot : old) {
    if (slot == 0) continue;
    size_t at = Home(uint32_t(slot >> 32));
    while (FSlots[at] != 0) at = (at + 1) & FMask;
    FSlots[at] = slot;
  }
}

std::vector<TRGB> GetExactPalette(TIEBitmap& bitmap, int n, TRGB* palette, TExactColorIndex* index) {
  // Cleared first so the caller's index is empty on every failing return.
  if (index) index->Clear();
  if (bitmap.PixelFormat() != ie24RGB || n < 1) return {};
  std::vector<TRGB> found;
  // Looked up through a hash instead of a linear search; the order of first
  // appearance is the same.
  TExactColorIndex local;
  // The caller's index, when given, keeps this colour-to-index map for later lookups.
  TExactColorIndex& seen = index ? *index : local;
  TIEAccessScope readOnly(bitmap, 1);
  const int w = bitmap.Width(), h = bitmap.Height();
  // Too many colours or a null row empties the index and returns nothing, so no partial result
  // escapes.
  const auto fail = [&] {
    seen.Clear();
    return std::vector<TRGB>{};
  };
  for (int y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const TRGB*>(bitmap.ScanLine(y));
    if (!row) return fail();
    // A run of equal pixels skips the hash lookup; the marker is reset on each row.
    uint32_t last = 0xFFFFFFFFu;
    for (int x = 0; x < w; ++x) {
      const uint32_t key = PackRGB(row[x]);
      if (key == last) continue;
      last = key;
      if (seen.Find(row[x]) >= 0) continue;
      // With n = 16, the 17th distinct colour fails the whole scan.
      if (int(found.size()) == n) return fail();
      seen.Add(row[x]);
      found.push_back(row[x]);
    }
  }
  // Written only on success, with exactly found.size() entries.
  if (palette) std::copy(found.begin(), found.end(), palette);
  return found;
}

// First match wins, so a repeated palette colour resolves to its lowest index.
int FindColorInPalette(const TRGB* palette, int n, TRGB color) {
  for (int i = 0; i < n; ++i)
    if (palette[i] == color) return i;
  return -1;
}

// ---- box splitting ----

namespace {

// Score of an axis that could not split; SplitBox accepts only scores below it.
constexpr double kFailedSplitScore = 17523.6;

struct TBox {
  // Summed over channels of the squared deviation in bins, divided by the picture's total pixel
  // count, so boxes compete by their share of the whole picture's error.
  double Variance = 0;
  double Mean[3] = {};  // red, green, blue in bins 0..31
  uint32_t Count = 0;
  // Per-channel marginal histograms of the pixels inside the box.
  uint32_t Hist[3][32] = {};
  int Lo[3] = {};  // inclusive
  int Hi[3] = {};  // exclusive
};

// Red-major cell of the 32x32x32 cube: bins (1, 2, 3) give 1024 + 64 + 3 = 1091, within 0..32767.
inline int CellIndex(int r, int g, int b) { return r * 1024 + g * 32 + b; }

}  // namespace

struct TIEBoxQuantizer {
  // Released by FreeBoxQuantizerBuffers once the inverse map is built.
  std::vector<uint32_t> Cube;  // 32 x 32 x 32 counts
  std::vector<TBox> Boxes;     // the boxes made
  // One byte per cube cell holding its box index.
  std::vector<uint8_t> InverseMap;
  // Pixels actually read; the divisor of every box variance.
  uint32_t Total = 0;
};

void FreeBoxQuantizer(TIEBoxQuantizer* state) { delete state; }

// Defined where TIEBoxQuantizer is complete, so the owning pointer works with the incomplete type
// in the header.
void TIEBoxQuantizerDeleter::operator()(TIEBoxQuantizer* state) const { FreeBoxQuantizer(state); }

namespace {

// One pass fills the cube and the first box's marginals together.
void BuildColorHistogram(TIEBoxQuantizer& q, TBox& first, const TRowSource& rows) {
  for (int y = 0; y < rows.Height; ++y) {
    const uint8_t* p = rows.Row(y);
    if (!p) continue;
    for (int x = 0; x < rows.Width; ++x, p += 3) {
      // Bytes are blue, green, red; shifting by 3 keeps the top 5 bits, e.g. 200 lands in bin 25.
      const int r = p[2] >> 3, g = p[1] >> 3, b = p[0] >> 3;
      ++q.Cube[size_t(CellIndex(r, g, b))];
      ++first.Hist[0][r];
      ++first.Hist[1][g];
      ++first.Hist[2][b];
      ++q.Total;
    }
  }
}

// Per channel, s2 minus mean squared times count equals count times the channel variance: red bins
// 0 and 2 give s1 = 2, s2 = 4, mean 1, 4 - 2 = 2.
void ComputeBoxStats(const TIEBoxQuantizer& q, TBox& box) {
  if (box.Count == 0) {
    box.Variance = 0;
    return;
  }
  double sum = 0;
  for (int c = 0; c < 3; ++c) {
    uint64_t s1 = 0, s2 = 0;
    for (int j = box.Lo[c]; j < box.Hi[c]; ++j) {
      s1 += uint64_t(j) * box.Hist[c][j];
      s2 += uint64_t(j) * j * box.Hist[c][j];
    }
    box.Mean[c] = double(s1) / box.Count;
    sum += double(s2) - box.Mean[c] * box.Mean[c] * box.Count;
  }
  box.Variance = sum / q.Total;
}

// Narrows each channel to the bins holding pixels; an empty channel collapses to lo == hi.
void ShrinkBounds(TBox& box) {
  for (int c = 0; c < 3; ++c) {
    int lo = box.Lo[c], hi = box.Hi[c];
    while (lo < hi && box.Hist[c][lo] == 0) ++lo;
    while (hi > lo && box.Hist[c][hi - 1] == 0) --hi;
    box.Lo[c] = lo;
    box.Hi[c] = hi;
  }
}

// Searches cuts between the midpoint of lo and the mean and the midpoint of the mean and hi: lo 0,
// hi 32, mean 12 give bins 6 to 22.
bool SplitBoxAlongAxis(const TIEBoxQuantizer& q, const TBox& box, int axis, TBox& left, TBox& right) {
  const int lo = box.Lo[axis], hi = box.Hi[axis];
  // A single bin cannot be cut.
  if (hi - lo <= 1) return false;
  const uint32_t* h = box.Hist[axis];
  const double m = box.Mean[axis];
  const int s = int(Round((lo + m) * 0.5)), e = int(Round((m + hi) * 0.5));
  uint64_t leftCount = 0;
  // Bins below the window start on the left side.
  for (int b = lo; b < s && b < 32; ++b) leftCount += h[b];
  double t = 0, best = -1;
  int split = -1;
  uint64_t leftAtSplit = 0;
  for (int b = std::max(s, 0); b <= e && b < 32; ++b) {
    leftCount += h[b];
    // Stops before a cut that would leave the right side empty, which would also divide by zero
    // below.
    if (leftCount == box.Count) break;
    // t sums bin times count over the window only, scaled by the box's count.
    t += double(uint64_t(h[b]) * b) / box.Count;
    // Left-to-right count ratio times the squared gap between mean and t; the largest score wins.
    const double score = double(leftCount) / double(box.Count - leftCount) * ((m - t) * (m - t));
    if (score > best) {
      best = score;
      split = b;
      leftAtSplit = leftCount;
    }
  }
  // Rejects a search that found nothing or left one side empty.
  if (split < 0 || leftAtSplit == 0 || leftAtSplit >= box.Count) return false;
  left = box;
  right = box;
  // The left half keeps bins up to the cut inclusive; the right starts just after it.
  left.Hi[axis] = split + 1;
  right.Lo[axis] = split + 1;
  left.Count = uint32_t(leftAtSplit);
  right.Count = box.Count - left.Count;
  // The cut changes the other two axes' marginals, so the left side is recounted from the cube and
  // the right side is the parent minus it.
  std::memset(left.Hist, 0, sizeof left.Hist);
  for (int r = left.Lo[0]; r < left.Hi[0]; ++r)
    for (int g = left.Lo[1]; g < left.Hi[1]; ++g)
      for (int b = left.Lo[2]; b < left.Hi[2]; ++b) {
        const uint32_t n = q.Cube[size_t(CellIndex(r, g, b))];
        left.Hist[0][r] += n;
        left.Hist[1][g] += n;
        left.Hist[2][b] += n;
      }
  for (int c = 0; c < 3; ++c)
    for (int j = 0; j < 32; ++j) right.Hist[c][j] -= left.Hist[c][j];
  ShrinkBounds(left);
  ShrinkBounds(right);
  ComputeBoxStats(q, left);
  ComputeBoxStats(q, right);
  return true;
}

// On success the left half replaces the box in place and the right half is appended.
bool SplitBox(TIEBoxQuantizer& q, size_t index) {
  TBox& box = q.Boxes[index];
  // A box with nothing to split is marked done with variance 0.
  if (box.Variance == 0 || box.Count == 0) {
    box.Variance = 0;
    return false;
  }
  TBox halves[3][2];
  double score[3];
  for (int axis = 0; axis < 3; ++axis)
    score[axis] = SplitBoxAlongAxis(q, box, axis, halves[axis][0], halves[axis][1])
                      ? halves[axis][0].Variance + halves[axis][1].Variance
                      : kFailedSplitScore;
  int axis = -1;
  // The axis whose halves have the smallest summed variance wins; ties go to red, then green, then
  // blue.
  if (score[0] < kFailedSplitScore && score[0] <= score[1] && score[0] <= score[2]) axis = 0;
  else if (score[1] < kFailedSplitScore && score[1] <= score[0] && score[1] <= score[2]) axis = 1;
  else if (score[2] < kFailedSplitScore) axis = 2;
  // Zeroing the variance keeps SplitBoxes from choosing this box again, so its loop always
  // progresses.
  if (axis < 0) {
    box.Variance = 0;
    return false;
  }
  // box refers into Boxes, so it is assigned before push_back, which could reallocate the vector.
  box = halves[axis][0];
  q.Boxes.push_back(halves[axis][1]);
  return true;
}

// Greedy: each round splits the box of largest variance, until n boxes exist or none has variance
// left.
void SplitBoxes(TIEBoxQuantizer& q, int n) {
  while (int(q.Boxes.size()) < n) {
    size_t chosen = 0;
    double largest = 0;
    for (size_t i = 0; i < q.Boxes.size(); ++i)
      if (q.Boxes[i].Variance > largest) {
        largest = q.Boxes[i].Variance;
        chosen = i;
      }
    if (largest <= 0) break;
    SplitBox(q, chosen);
  }
}

// Cells outside every box, such as colours never seen or trimmed away by shrinking, keep index 0.
void BuildInverseMap(TIEBoxQuantizer& q) {
  q.InverseMap.assign(32768, 0);
  for (size_t i = 0; i < q.Boxes.size(); ++i) {
    const TBox& b = q.Boxes[i];
    for (int r = b.Lo[0]; r < b.Hi[0]; ++r)
      for (int g = b.Lo[1]; g < b.Hi[1]; ++g)
        for (int bl = b.Lo[2]; bl < b.Hi[2]; ++bl) q.InverseMap[size_t(CellIndex(r, g, bl))] = uint8_t(i);
  }
}

TIEBoxQuantizerPtr AllocBoxQuantizer() {
  TIEBoxQuantizerPtr q(new TIEBoxQuantizer);
  q->Cube.assign(32768, 0);
  return q;
}

// Once the inverse map exists, lookups never need the histogram again: a
// quantiser kept for a whole conversion holds only its 32 KB map.
void FreeBoxQuantizerBuffers(TIEBoxQuantizer& q) { std::vector<uint32_t>().swap(q.Cube); }

TIEBoxQuantizerPtr BuildBoxQuantizer(const TRowSource& rows, TRGB* palette, int n) {
  TIEBoxQuantizerPtr q = AllocBoxQuantizer();
  // The inverse map holds a byte per cell: never more than 256 boxes.
  n = std::clamp(n, 1, 256);
  TBox first;
  BuildColorHistogram(*q, first, rows);
  for (int c = 0; c < 3; ++c) {
    first.Lo[c] = 0;
    first.Hi[c] = 32;
  }
  first.Count = q->Total;
  ComputeBoxStats(*q, first);
  // Reserved to n, and splitting stops at n boxes, so push_back in SplitBox stays within capacity.
  q->Boxes.reserve(size_t(n));
  q->Boxes.push_back(first);
  SplitBoxes(*q, n);
  for (size_t i = 0; i < q->Boxes.size() && palette; ++i) {
    const TBox& b = q->Boxes[i];
    // Bin means scaled back by 8: a mean of 12.4 rounds to 12, giving 96; bin 31 gives 248.
    palette[i] = MakeRGB(uint8_t(Round(b.Mean[0]) * 8), uint8_t(Round(b.Mean[1]) * 8), uint8_t(Round(b.Mean[2]) * 8));
  }
  BuildInverseMap(*q);
  // Lookups need only the inverse map from here on.
  FreeBoxQuantizerBuffers(*q);
  return q;
}

}  // namespace

TIEBoxQuantizerPtr CreateBoxQuantizer(TIEBitmap& bitmap, TRGB* palette, int n) {
  TIEAccessScope readOnly(bitmap, 1);
  return BuildBoxQuantizer(RowsOf(bitmap), palette, n);
}

TIEBoxQuantizerPtr CreateBoxQuantizer(TBitmap& bitmap, TRGB* palette, int n) {
  // Reads the bitmap's scan lines with no access scope.
  return BuildBoxQuantizer(RowsOf(bitmap), palette, n);
}

int BoxQuantizerIndex(const TIEBoxQuantizer& state, TRGB color) {
  // (255, 0, 8) falls in bins (31, 0, 1), cell 31745.
  return state.InverseMap[size_t(CellIndex(color.r >> 3, color.g >> 3, color.b >> 3))];
}

// The boxes made, which can be fewer than requested.
int BoxQuantizerColorCount(const TIEBoxQuantizer& state) { return int(state.Boxes.size()); }

// ---- the network ----

namespace {

constexpr int kNetBiasShift = 4;      // colour values are kept times 16
constexpr int kIntBiasShift = 16;     // bias and frequency in 1/65536
constexpr int kBetaShift = 10;        // frequency decays by 1/1024
// Scales each step's frequency loss into the bias.
constexpr int kGammaShift = 10;
constexpr int kRadiusBiasShift = 6;   // radius in 1/64 neurons
// The radius shrinks by 1/30 each learning cycle.
constexpr int kRadiusDecrement = 30;
constexpr int kInitialAlpha = 1024;
// Neighbour weights carry alpha (at most 1024) times a radius factor of at most 256.
constexpr int kNeighbourDivisor = 1 << 18;  // alpha 1/1024 times radius power 1/256
// The first step not dividing the picture's byte length is used, scattering the sample order;
// kLastPrime is used when all three divide it.
constexpr int kPrimes[3] = {499, 491, 487};
constexpr int kLastPrime = 503;

}  // namespace

struct TIENeuralQuantizer {
  int Size = 0;
  int InitialRadius = 0;
  int SamplingFactor = 1;
  std::vector<int32_t> Network;  // 4 per neuron: blue, green, red, index before sorting
  // Bias and frequency per neuron in 1/65536; RadiusPower[k] weights a neighbour k positions away.
  std::vector<int32_t> Bias, Frequency, RadiusPower;
  // Start of the search for each green value after neurons are sorted by green.
  int32_t GreenIndex[256] = {};
  int32_t* Neuron(int i) { return Network.data() + 4 * size_t(i); }
  const int32_t* Neuron(int i) const { return Network.data() + 4 * size_t(i); }
};

void FreeNeuralQuantizer(TIENeuralQuantizer* state) { delete state; }

void TIENeuralQuantizerDeleter::operator()(TIENeuralQuantizer* state) const { FreeNeuralQuantizer(state); }

int AutoSamplingFactor(int64_t pixels) {
  // Small pictures sample every pixel; otherwise the factor grows linearly, e.g. 150000 pixels
  // give 13 + 2 = 15.
  if (pixels < 2000) return 1;
  return int(std::clamp<int64_t>(Round(13.0 * double(pixels - 2000) / 148000.0 + 2.0), 1, 30));
}

namespace {

void InitNetwork(TIENeuralQuantizer& net, int n, int quality, int64_t pixels) {
  net.Size = n;
  // The neighbourhood starts at an eighth of the neurons, e.g. 32 for 256.
  net.InitialRadius = n / 8;
  // Quality 100 gives factor 1, 50 gives Trunc(14.5) + 1 = 15, and 0 gives 30.
  net.SamplingFactor = quality == -1 ? AutoSamplingFactor(pixels)
                                     : int(std::clamp<int64_t>(Trunc((100.0 - quality) / 100.0 * 29.0) + 1, 1, 30));
  net.Network.resize(size_t(n) * 4);
  net.Bias.assign(size_t(n), 0);
  net.Frequency.assign(size_t(n), 65536 / n);
  // At least one slot, even when n / 8 is 0.
  net.RadiusPower.assign(size_t(std::max(net.InitialRadius, 1)), 0);
  for (int i = 0; i < n; ++i) {
    int32_t* p = net.Neuron(i);
    // Neurons start along the grey diagonal in 1/16 units: for n = 256, neuron i sits at 16 * i.
    p[0] = p[1] = p[2] = int32_t(int64_t(i) * 4096 / n);
    p[3] = i;
  }
}

// Returns the biased winner, which gets moved, while the unbiased nearest neuron gains frequency
// and loses bias; each neuron's frequency decays and its bias rises, so rarely chosen neurons grow
// more attractive.
int FindBestNeuron(TIENeuralQuantizer& net, int b, int g, int r) {
  int bestDistance = INT32_MAX, bestBiasedDistance = INT32_MAX, best = 0, bestBiased = 0;
  for (int i = 0; i < net.Size; ++i) {
    const int32_t* p = net.Neuron(i);
    const int distance = std::abs(p[0] - b) + std::abs(p[1] - g) + std::abs(p[2] - r);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = i;
    }
    // Bias shifted from 1/65536 to the 1/16 colour scale of distances.
    const int biased = distance - (net.Bias[size_t(i)] >> (kIntBiasShift - kNetBiasShift));
    if (biased < bestBiasedDistance) {
      bestBiasedDistance = biased;
      bestBiased = i;
    }
    const int32_t betaFrequency = net.Frequency[size_t(i)] >> kBetaShift;
    net.Frequency[size_t(i)] -= betaFrequency;
    net.Bias[size_t(i)] += betaFrequency << kGammaShift;
  }
  net.Frequency[size_t(best)] += 1 << (kIntBiasShift - kBetaShift);
  net.Bias[size_t(best)] -= 1 << (kIntBiasShift - kBetaShift + kGammaShift);
  return bestBiased;
}

// Moves factor/divisor of the way to the target, truncating toward zero.
inline void MoveTowards(int32_t* p, int b, int g, int r, int64_t factor, int64_t divisor) {
  p[0] -= int32_t((p[0] - b) * factor / divisor);
  p[1] -= int32_t((p[1] - g) * factor / divisor);
  p[2] -= int32_t((p[2] - r) * factor / divisor);
}

void MoveNeuronTowards(TIENeuralQuantizer& net, int alpha, int i, int b, int g, int r) {
  MoveTowards(net.Neuron(i), b, g, r, alpha, kInitialAlpha);
}

// Moves neighbours on both sides by index distance m; m stays below rad, inside RadiusPower, and k
// stops at 0 while j stops at Size.
void MoveNeighboursTowards(TIENeuralQuantizer& net, int rad, int i, int b, int g, int r) {
  const int lo = std::max(i - rad, -1), hi = std::min(i + rad, net.Size);
  int j = i + 1, k = i - 1, m = 1;
  while (j < hi || k > lo) {
    const int32_t a = net.RadiusPower[size_t(m++)];
    if (j < hi) MoveTowards(net.Neuron(j++), b, g, r, a, kNeighbourDivisor);
    if (k > lo) MoveTowards(net.Neuron(k--), b, g, r, a, kNeighbourDivisor);
  }
}

// Weight alpha times 256 times (1 - k²/rad²): rad 4, alpha 1024 gives 262144 (a full move) at k 0
// and 196608 at k 2.
void SetRadiusPowers(TIENeuralQuantizer& net, int rad, int alpha) {
  for (int k = 0; k < rad; ++k)
    net.RadiusPower[size_t(k)] = int32_t(alpha * (((int64_t(rad) * rad - int64_t(k) * k) * 256) / (int64_t(rad) * rad)));
}

void TrainNetwork(TIENeuralQuantizer& net, TIEBitmap& bitmap) {
  const int w = bitmap.Width(), h = bitmap.Height();
  const int64_t pixels = int64_t(w) * h, length = pixels * 3;
  // Factor 1 decays alpha by 1/30 per cycle; factor 30 by 1/39.
  const int alphaDecrement = (net.SamplingFactor - 1) / 3 + 30;
  const int64_t samples = length / (int64_t(net.SamplingFactor) * 3);
  // About 100 decay cycles over the whole run.
  const int64_t cycle = std::max<int64_t>(samples / 100, 1);
  int alpha = kInitialAlpha;
  int radius = net.InitialRadius << kRadiusBiasShift;
  // Radius in 1/64 neurons; below 128, under two neurons, no neighbours move. For 256 neurons it
  // starts at 2048, so rad is 32.
  int rad = radius >= 128 ? radius >> kRadiusBiasShift : 0;
  SetRadiusPowers(net, rad, alpha);
  int64_t step = kLastPrime;
  for (int prime : kPrimes)
    if (length % prime != 0) {
      step = prime;
      break;
    }
  int64_t position = 0;
  for (int64_t i = 0; i < samples;) {
    // position is a row-major pixel index, so its row is position / w.
    const uint8_t* p = bitmap.ScanLine(int(position / w)) + 3 * (position % w);
    const int b = p[0] << kNetBiasShift, g = p[1] << kNetBiasShift, r = p[2] << kNetBiasShift;
    const int j = FindBestNeuron(net, b, g, r);
    MoveNeuronTowards(net, alpha, j, b, g, r);
    if (rad > 0) MoveNeighboursTowards(net, rad, j, b, g, r);
    // A picture smaller than the step would leave it past the end after one
    // subtraction; the remainder keeps it inside.
    position = (position + step) % pixels;
    ++i;
    if (i % cycle == 0) {
      alpha -= alpha / alphaDecrement;
      radius -= radius / kRadiusDecrement;
      rad = radius >= 128 ? radius >> kRadiusBiasShift : 0;
      SetRadiusPowers(net, rad, alpha);
    }
  }
}

// Rounds 1/16 values to the nearest byte, capped at 255: 4087 becomes 255.
void RemoveNetworkBias(TIENeuralQuantizer& net) {
  for (int i = 0; i < net.Size; ++i) {
    int32_t* p = net.Neuron(i);
    for (int c = 0; c < 3; ++c) p[c] = int32_t(std::min<uint32_t>((uint32_t(p[c]) + 8) >> kNetBiasShift, 255));
    // Records each neuron's palette index before BuildGreenIndex reorders them.
    p[3] = i;
  }
}

void ExportNetworkPalette(const TIENeuralQuantizer& net, TRGB* palette) {
  for (int i = 0; i < net.Size; ++i) {
    const int32_t* p = net.Neuron(i);
    // Exported before sorting, so palette entry i is the neuron later carrying p[3] = i.
    palette[i] = TRGB{uint8_t(p[0]), uint8_t(p[1]), uint8_t(p[2])};
  }
}

// Selection sort by green; each green value's run points at its middle, and greens with no neuron
// point at the first neuron of the next value.
void BuildGreenIndex(TIENeuralQuantizer& net) {
  const int last = net.Size - 1;
  int previous = 0, start = 0;
  for (int i = 0; i < net.Size; ++i) {
    int smallest = i, smallValue = net.Neuron(i)[1];
    for (int j = i + 1; j < net.Size; ++j)
      if (net.Neuron(j)[1] < smallValue) {
        smallest = j;
        smallValue = net.Neuron(j)[1];
      }
    // All four values move together, keeping p[3] with its colour.
    if (smallest != i) std::swap_ranges(net.Neuron(i), net.Neuron(i) + 4, net.Neuron(smallest));
    if (smallValue != previous) {
      net.GreenIndex[previous] = (start + i) >> 1;
      for (int j = previous + 1; j < smallValue; ++j) net.GreenIndex[j] = i;
      previous = smallValue;
      start = i;
    }
  }
  // The last run, and every green above it, point at the final neuron.
  net.GreenIndex[previous] = (start + last) >> 1;
  for (int j = previous + 1; j < 256; ++j) net.GreenIndex[j] = last;
}

// The training arrays are dead once the palette and green index are out;
// the search reads only the network itself.
void FreeNetworkArrays(TIENeuralQuantizer& net) {
  std::vector<int32_t>().swap(net.Bias);
  std::vector<int32_t>().swap(net.Frequency);
  std::vector<int32_t>().swap(net.RadiusPower);
}

}  // namespace

TIENeuralQuantizerPtr CreateNeuralQuantizer(TIEBitmap& bitmap, TRGB* palette, int quality, int n) {
  // Null here leaves TIEQuantizer's GetIndex with no network, so it falls through to 0.
  if (n < 1 || bitmap.PixelFormat() != ie24RGB || bitmap.IsEmpty()) return nullptr;
  TIENeuralQuantizerPtr net(new TIENeuralQuantizer);
  TIEAccessScope readOnly(bitmap, 1);
  InitNetwork(*net, n, quality, int64_t(bitmap.Width()) * bitmap.Height());
  TrainNetwork(*net, bitmap);
  RemoveNetworkBias(*net);
  if (palette) ExportNetworkPalette(*net, palette);
  BuildGreenIndex(*net);
  // Only Network and GreenIndex remain for lookups.
  FreeNetworkArrays(*net);
  return net;
}

namespace {

// Nearest neuron by the sum of channel distances, walking out from the green
// index both ways; a direction stops once its green distance alone loses.
int SearchNetworkIndex(const TIENeuralQuantizer& net, int b, int g, int r) {
  // Above the largest possible sum of three byte distances (765), so any neuron beats it.
  int bestDistance = 1000, best = -1;
  int i = net.GreenIndex[g], j = i - 1;
  while (i < net.Size || j >= 0) {
    if (i < net.Size) {
      const int32_t* p = net.Neuron(i);
      int distance = p[1] - g;
      // Neurons are sorted by green, so once the green gap alone is no better, nothing further up
      // can win.
      if (distance >= bestDistance) {
        i = net.Size;
      } else {
        ++i;
        distance = std::abs(distance) + std::abs(p[0] - b);
        if (distance < bestDistance) {
          distance += std::abs(p[2] - r);
          if (distance < bestDistance) {
            bestDistance = distance;
            // The index before sorting, which is the palette index.
            best = p[3];
          }
        }
      }
    }
    if (j >= 0) {
      const int32_t* p = net.Neuron(j);
      int distance = g - p[1];
      if (distance >= bestDistance) {
        j = -1;
      } else {
        --j;
        distance = std::abs(distance) + std::abs(p[0] - b);
        if (distance < bestDistance) {
          distance += std::abs(p[2] - r);
          if (distance < bestDistance) {
            bestDistance = distance;
            best = p[3];
          }
        }
      }
    }
  }
  // best stays -1 only when there are no neurons.
  return best < 0 ? 0 : best;
}

}  // namespace

int NeuralQuantizerIndex(const TIENeuralQuantizer& net, TRGB color) {
  return SearchNetworkIndex(net, color.b, color.g, color.r);
}

// ---- TIEQuantizer ----

TIEQuantizer::TIEQuantizer(TIEBitmap& bitmap, int n, TRGB* palette) : FBitmap(bitmap), FColorCount(n) {
  // With no colours the palette stays empty, the caller's buffer is untouched and GetIndex returns
  // 0.
  if (n < 1) return;
  // Entries no colour is found for are black, never what the buffer held before.
  FPalette.assign(size_t(n), TRGB{});
  // Computed first, but an ie8p format still takes its own palette.
  FGray = IsGrayBitmap(bitmap);
  const TIEBitmapFormat format = bitmap.PixelFormat();
  if (format == ie8p) {
    FOwnPalette = true;
    for (int i = 0; i < n; ++i) bitmap.GetPaletteColor(i, FPalette[size_t(i)]);
  } else if (FGray) {
    for (int i = 0; i < n; ++i) {
      // Grey ramp: n = 4 gives 0, 64, 128, 192.
      const uint8_t v = uint8_t(Trunc(256.0 / n * i));
      FPalette[size_t(i)] = TRGB{v, v, v};
    }
  } else if (format == ie24RGB) {
    // Exact colours win over both reducers; their index answers GetIndex.
    FExact = GetExactPalette(bitmap, n, FPalette.data(), &FExactIndex);
    if (FExact.empty()) {
      const bool box = QuantizerMethod == 1 || (QuantizerMethod == -1 && n < 128);
      if (box) {
        FMethod = 1;
        FBox = CreateBoxQuantizer(bitmap, FPalette.data(), n);
      } else {
        FMethod = 0;
        FNetwork = CreateNeuralQuantizer(bitmap, FPalette.data(), QuantizerQuality, n);
      }
    }
  }
  if (palette) std::copy(FPalette.begin(), FPalette.end(), palette);
}

TIEQuantizer::~TIEQuantizer() = default;

int TIEQuantizer::GetIndex(TRGB color) {
  // Checks follow the constructor's order of choice.
  if (FColorCount < 1) return 0;
  if (FExactIndex.Count() > 0) {
    const int i = FExactIndex.Find(color);
    // A colour the picture lacked goes to its nearest exact colour.
    return i >= 0 ? i : FindNearestPaletteEntry(FExact.data(), int(FExact.size()), color);
  }
  // An ie8p bitmap handed out its own palette, so its indices come from that
  // palette even when every entry is grey.
  if (FOwnPalette) {
    // Never past the bitmap's own palette length.
    const int n = std::min(FColorCount, FBitmap.PaletteLength());
    const int i = FindColorInPalette(FPalette.data(), n, color);
    return i >= 0 ? i : FindNearestPaletteEntry(FPalette.data(), n, color);
  }
  // Reads red only: n = 16 and red 200 give index 12.
  if (FGray) return int(int64_t(color.r) * FColorCount / 256);
  if (FNetwork) return CachedNetworkIndex(color);
  if (FBox) return BoxQuantizerIndex(*FBox, color);
  return 0;
}

int TIEQuantizer::CachedNetworkIndex(TRGB color) {
  if (FMemo.empty()) {
    // About a slot per pixel, between 4 K and 4 M slots.
    const int64_t pixels = int64_t(FBitmap.Width()) * FBitmap.Height();
    // About one slot per pixel: 640 x 480 = 307200 pixels give 2^19 slots, bounded to 2^12..2^22.
    int bits = 12;
    while (bits < 22 && (int64_t(1) << bits) < pixels) ++bits;
    FMemo.assign(size_t(1) << bits, 0);
    FMemoShift = 32 - bits;
  }
  const uint32_t key = PackRGB(color);
  uint64_t& slot = FMemo[size_t((key * 2654435761u) >> FMemoShift)];
  // The key is stored plus one so an empty slot (0) never matches black; a colliding colour
  // overwrites the slot.
  if (slot && uint32_t(slot >> 32) == key + 1) return int(slot & 0xFFFFFFFFu);
  const int index = NeuralQuantizerIndex(*FNetwork, color);
  slot = (uint64_t(key + 1) << 32) | uint32_t(index);
  return index;
}

// ---- rows between bit depths ----

namespace {

// 10 pixels take 2 bytes at 1 bit and 5 pixels take 3 bytes at 4 bits.
int RowBytesFor(int bits, int width) {
  switch (bits) {
    case 1: return (width + 7) / 8;
    case 4: return (width + 1) / 2;
    case 8: return width;
    case 24: return 3 * width;
    default: return 0;
  }
}

void WriteRGB(uint8_t* d, const TRGB& c) {
  // Written blue, green, red.
  d[0] = c.b;
  d[1] = c.g;
  d[2] = c.r;
}

}  // namespace

namespace {

// Writes the row's indices (get(x)) as destinationBits 1, 4, 8 or 24 (through the palette).
template <class Get>
void SpreadIndices(Get get, uint8_t* d, const TRGB* palette, int width, int destinationBits) {
  switch (destinationBits) {
    case 1:
      std::memset(d, 0, size_t(RowBytesFor(1, width)));
      // Most significant bit first, low bit of the index kept.
      for (int x = 0; x < width; ++x) d[x >> 3] |= uint8_t((get(x) & 1) << (7 - (x & 7)));
      break;
    case 4:
      // An index above 15 must not spill into the neighbour's nibble.
      for (int x = 0; x < width; ++x) d[x >> 1] |= uint8_t((get(x) & 0x0F) << ((x & 1) ? 0 : 4));
      break;
    case 8:
      // Indices above 255 keep their low byte.
      for (int x = 0; x < width; ++x) d[x] = uint8_t(get(x));
      break;
    case 24:
      // Masked so the palette is read within 256 entries.
      for (int x = 0; x < width; ++x) WriteRGB(d + 3 * size_t(x), palette[get(x) & 0xFF]);
      break;
    default:
      break;
  }
}

}  // namespace

int ConvertRowBitDepth(const uint8_t* s, uint8_t* d, int sourceBits, TIEQuantizer* quantizer, const TRGB* palette,
                       int width, int destinationBits) {
  const int bytes = RowBytesFor(destinationBits, width);
  // Source and destination depths combined as source times 100 plus destination, e.g. 24 to 8
  // gives 2408.
  const int pair = sourceBits * 100 + destinationBits;
  // Only depths RowBytesFor knows are copied.
  if (sourceBits == destinationBits && bytes > 0) {
    std::memcpy(d, s, size_t(bytes));
  } else if (pair == 3224) {
    // 32 to 24 drops the fourth byte of each pixel.
    for (int x = 0; x < width; ++x) std::memcpy(d + 3 * size_t(x), s + 4 * size_t(x), 3);
  } else if (pair == 2404 || pair == 2408) {
    const auto* rgb = reinterpret_cast<const TRGB*>(s);
    // Without a quantiser every index is 0.
    SpreadIndices([&](int x) { return quantizer ? quantizer->GetIndex(rgb[x]) : 0; }, d, palette, width,
                  destinationBits);
  } else if (pair == 801 || pair == 824) {
    // 8 to 1 keeps each index's low bit; 8 to 24 goes through the palette.
    SpreadIndices([&](int x) { return int(s[x]); }, d, palette, width, destinationBits);
  } else if (pair == 104 || pair == 108 || pair == 124) {
    SpreadIndices([&](int x) { return (s[x >> 3] >> (7 - (x & 7))) & 1; }, d, palette, width, destinationBits);
  } else if (pair == 408 || pair == 424) {
    SpreadIndices([&](int x) { return (x & 1) ? (s[x >> 1] & 0x0F) : (s[x >> 1] >> 4); }, d, palette, width,
                  destinationBits);
  }
  // 0 for a destination depth RowBytesFor does not know.
  return bytes;
}
