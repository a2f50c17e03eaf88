#include "imaging/core/ie_resample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "imaging/core/ie_resample_internal.h"
#include "imaging/core/ie_thread_pool.h"

namespace {

// A grey ie24RGB picture of one row.
std::unique_ptr<TIEBitmap> RowOf(const std::vector<uint8_t>& values) {
  auto b = std::make_unique<TIEBitmap>(int(values.size()), 1, ie24RGB);
  for (int x = 0; x < int(values.size()); ++x) b->SetPixelRGB(x, 0, MakeRGB(values[x], values[x], values[x]));
  return b;
}

std::vector<uint8_t> RedsOf(TIEBitmap& b, int y = 0) {
  std::vector<uint8_t> v;
  for (int x = 0; x < b.Width(); ++x) v.push_back(b.GetPixelRGB(x, y).r);
  return v;
}

std::vector<uint8_t> GreyRow(TIEBitmap& b, int y = 0) {
  return std::vector<uint8_t>(b.ScanLine(y), b.ScanLine(y) + b.Width());
}

struct WorkerCount {
  explicit WorkerCount(int n) { IEWorkerCountOverride = n; }
  ~WorkerCount() { IEWorkerCountOverride = 0; }
};

}  // namespace

TEST(ResampleIEBitmap, SameSizeCopiesForEveryFilter) {
  TIEBitmap src(3, 2, ie24RGB);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) src.SetPixelRGB(x, y, MakeRGB(uint8_t(x * 50), uint8_t(y * 90), 7));
  src.AlphaChannel()->SetPixel8(1, 1, 33);
  src.AlphaChannel()->SetFull(false);
  for (int f = 0; f < kResampleFilterCount; ++f) {
    TIEBitmap dst(3, 2, ie24RGB);
    ResampleIEBitmap(&src, &dst, TResampleFilter(f));
    ASSERT_TRUE(dst.HasAlphaChannel()) << f;
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) {
        EXPECT_EQ(dst.GetPixelRGB(x, y), src.GetPixelRGB(x, y)) << f;
        EXPECT_EQ(dst.GetAlpha(x, y), src.GetAlpha(x, y)) << f;
      }
  }
}

TEST(ResampleContributors, CornerAlignedScalesAndMirroredTaps) {
  // 2 -> 3 with the triangle: scale (3 - 1) / (2 - 1) = 2, output 1 sits at 0.5.
  const ieresample::TContributors t = ieresample::BuildContributors(2, 3, rfTriangle);
  ASSERT_EQ(t.First[2] - t.First[1], 2);
  EXPECT_EQ(t.Index[size_t(t.First[1])], 0);
  EXPECT_EQ(t.Weight[size_t(t.First[1])], 128);
  EXPECT_EQ(t.Weight[size_t(t.First[1]) + 1], 128);
  // Lanczos-3 on 7 -> 13 (scale 2): output 1 at 0.5 reads -2 .. 3 with -1 and -2
  // mirrored to 1 and 2; output 11 at 5.5 reads 3 .. 8 with 7 and 8 (n and n + 1)
  // mirrored to 6 and 5; output 12 sits on pixel 6, where every other tap is 0.
  const ieresample::TContributors l = ieresample::BuildContributors(7, 13, rfLanczos3);
  const auto taps = [&](int x) { return std::vector<int>(l.Index.begin() + l.First[x], l.Index.begin() + l.First[x + 1]); };
  EXPECT_EQ(taps(1), (std::vector<int>{2, 1, 0, 1, 2, 3}));
  EXPECT_EQ(taps(11), (std::vector<int>{3, 4, 5, 6, 6, 5}));
  EXPECT_EQ(taps(12), (std::vector<int>{6}));
}

namespace {

// A picture of noise with an alpha channel of noise: every tap weighs in.
std::unique_ptr<TIEBitmap> Noise(int w, int h, uint32_t seed) {
  auto b = std::make_unique<TIEBitmap>(w, h, ie24RGB);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b->ScanLine(y);
    uint8_t* alpha = b->AlphaChannel()->ScanLine(y);
    for (int x = 0; x < 3 * w; ++x) row[x] = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
    for (int x = 0; x < w; ++x) alpha[x] = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
  }
  b->SetFull(false);
  return b;
}

struct VectorKernels {
  explicit VectorKernels(int level) { ieresample::IEResampleVectorKernels = level; }
  ~VectorKernels() { ieresample::IEResampleVectorKernels = 2; }
};

}  // namespace

TEST(ResampleIEBitmap, VectorKernelsGiveThePlainLoopsBytes) {
  // Reductions and enlargements, narrow rows (windows pushed back from the
  // right edge, outputs with mirrored taps), every kernel (Lanczos and
  // Mitchell weigh negative), and a strong reduction whose sums grow.
  struct Case {
    int sw, sh, dw, dh;
  };
  const Case cases[] = {{97, 61, 26, 17}, {40, 30, 111, 77}, {6, 5, 3, 2}, {23, 9, 23, 4}, {1000, 3, 7, 2}, {5, 40, 9, 3}};
  for (const Case& c : cases) {
    auto src = Noise(c.sw, c.sh, uint32_t(c.sw * 31 + c.dh));
    for (int f = rfTriangle; f <= rfLinear; ++f) {
      TIEBitmap plain(c.dw, c.dh, ie24RGB);
      {
        VectorKernels off(0);
        ResampleIEBitmap(src.get(), &plain, TResampleFilter(f));
      }
      for (int level : {1, 2}) {
        TIEBitmap vector(c.dw, c.dh, ie24RGB);
        {
          VectorKernels on(level);
          ResampleIEBitmap(src.get(), &vector, TResampleFilter(f));
        }
        for (int y = 0; y < c.dh; ++y) {
          ASSERT_EQ(0, std::memcmp(plain.ScanLine(y), vector.ScanLine(y), size_t(3 * c.dw)))
              << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh << " filter " << f << " level " << level
              << " row " << y;
          ASSERT_EQ(0,
                    std::memcmp(plain.AlphaChannel()->ScanLine(y), vector.AlphaChannel()->ScanLine(y), size_t(c.dw)))
              << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh << " filter " << f << " level " << level
              << " alpha row " << y;
        }
      }
    }
  }
}

TEST(ResampleWhileDrawing, DrawsThePlainResamplersBytes) {
  // A rectangle of noise drawn zoomed with a kernel filter (resampled row by
  // row while drawing, in pieces over the workers, several source rows through
  // the row kernel at once) against the rectangle cut out and resampled by the
  // plain loops, then drawn one to one: reductions whose windows take one and
  // two wide steps, an enlargement, odd sizes, a narrow tall picture, alpha
  // over a chequered destination, and 1 to 5 workers.
  struct Case {
    int sw, sh, rx, ry, rw, rh, dw, dh;
    TResampleFilter filter;
    bool alpha;
    int workers;
  };
  const Case cases[] = {
      {1203, 811, 0, 0, 1203, 811, 301, 203, rfTriangle, false, 3},
      {997, 613, 0, 0, 997, 613, 131, 89, rfTriangle, true, 2},
      {800, 600, 13, 7, 771, 583, 197, 149, rfTriangle, true, 4},
      {331, 250, 0, 0, 331, 250, 1001, 757, rfLanczos3, false, 5},
      {257, 1999, 1, 3, 255, 1995, 63, 500, rfMitchell, true, 1},
      {23, 301, 0, 0, 23, 301, 5, 77, rfTriangle, false, 3},
  };
  for (const Case& c : cases) {
    auto src = Noise(c.sw, c.sh, uint32_t(c.sw * 7 + c.dh));
    if (!c.alpha) src->AlphaChannel()->Fill(255), src->SetFull(true);
    TIEBitmap part(c.rw, c.rh, ie24RGB), scaled(c.dw, c.dh, ie24RGB);
    src->CopyRectTo(part, c.rx, c.ry, c.rw, c.rh, 0, 0);
    if (c.alpha) {
      src->AlphaChannel()->CopyRectTo(*part.AlphaChannel(), c.rx, c.ry, c.rw, c.rh, 0, 0);
      part.SetFull(false);
    }
    {
      VectorKernels off(0);
      ResampleIEBitmap(&part, &scaled, c.filter);
    }
    // The destination is larger than the drawn area, which sits off its corner.
    const int tw = c.dw + 9, th = c.dh + 6;
    const auto chequer = [&](TIEBitmap& t) {
      for (int y = 0; y < th; ++y)
        for (int x = 0; x < tw; ++x)
          t.SetPixelRGB(x, y, ((x / 8 + y / 8) & 1) ? TRGB{200, 208, 212} : TRGB{255, 255, 255});
    };
    TIEBitmap want(tw, th, ie24RGB);
    chequer(want);
    scaled.RenderToTIEBitmapEx(want, nullptr, nullptr, nullptr, nullptr, 5, 2, c.dw, c.dh, 0, 0, c.dw, c.dh, true,
                               false, 255, rfNone, true, iebmNormal);
    for (int level : {1, 2}) {
      VectorKernels on(level);
      WorkerCount workers(c.workers);
      TIEBitmap got(tw, th, ie24RGB);
      chequer(got);
      src->RenderToTIEBitmapEx(got, nullptr, nullptr, nullptr, nullptr, 5, 2, c.dw, c.dh, c.rx, c.ry, c.rw, c.rh, true,
                               false, 255, c.filter, true, iebmNormal);
      for (int y = 0; y < th; ++y)
        ASSERT_EQ(0, std::memcmp(want.ScanLine(y), got.ScanLine(y), size_t(3 * tw)))
            << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh << " level " << level << " row " << y;
    }
  }
}

TEST(ResampleRowKernels, EveryRowKernelGivesThePlainLoopsBytes) {
  // Rows of noise with runs of 0 and 255 (negative lobes clamp) through the
  // row kernels, 1 to 9 rows at once and one at a time, against the plain
  // loop, for colour and grey: the view's fitted reduction (blocks of 4 and 8
  // outputs from one 64-byte load), reductions whose windows spread past 64
  // bytes, enlargements (fewer pairs of taps), rows narrower than one load,
  // and destination widths that leave outputs after the last block.
  struct Case {
    int from, to;
    TResampleFilter filter;
    bool colourBlocks, greyBlocks;  // the block kernels are expected to run
  };
  const Case cases[] = {
      {6000, 1620, rfTriangle, true, true}, {97, 26, rfTriangle, true, true},
      {1203, 301, rfTriangle, true, true},  {40, 111, rfTriangle, true, true},
      {40, 111, rfLanczos3, true, true},    {61, 122, rfMitchell, true, true},
      {300, 41, rfLanczos3, false, false},  {45, 20, rfTriangle, true, true},
      {2000, 1999, rfHermite, true, true},  {1000, 3, rfTriangle, false, false},
  };
  uint32_t seed = 7;
  const auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 24; };
  for (const Case& c : cases)
    for (int channels : {3, 1}) {
      const ieresample::TContributors list = ieresample::BuildContributors(c.from, c.to, c.filter);
      ieresample::THorizontalPlan plan;
      ieresample::BuildHorizontalPlan(list, c.from, c.to, channels, plan);
      if (plan.wide || (channels == 1 && plan.groups > 0 && ieresample::IEResampleVectorKernels > 1 &&
                        __builtin_cpu_supports("avx512vbmi"))) {
        EXPECT_EQ(channels == 3 ? plan.colourPairs > 0 : plan.greyBlocks, channels == 3 ? c.colourBlocks : c.greyBlocks)
            << c.from << " to " << c.to << " channels " << channels;
      }
      const size_t inBytes = size_t(channels) * c.from, outBytes = size_t(channels) * c.to;
      for (int count = 1; count <= 9; ++count) {
        const size_t n = static_cast<size_t>(count);
        std::vector<std::vector<uint8_t>> rows(n), got(n), one(n);
        std::vector<const uint8_t*> sources;
        std::vector<uint8_t*> outs;
        for (int r = 0; r < count; ++r) {
          rows[size_t(r)].resize(inBytes);
          for (size_t i = 0; i < inBytes; ++i) {
            const uint32_t v = next();
            rows[size_t(r)][i] = (i / 7) % 5 == 0 ? uint8_t(v & 1 ? 255 : 0) : uint8_t(v);
          }
          got[size_t(r)].assign(outBytes + 16, 0xA5);
          one[size_t(r)].assign(outBytes, 0);
          sources.push_back(rows[size_t(r)].data());
          outs.push_back(got[size_t(r)].data());
        }
        ieresample::HorizontalRowsPlanned(sources.data(), outs.data(), count, list, plan);
        for (int r = 0; r < count; ++r) {
          std::vector<uint8_t> want(outBytes);
          if (channels == 3) ieresample::HorizontalRow<3>(rows[size_t(r)].data(), want.data(), list, c.to);
          else ieresample::HorizontalRow<1>(rows[size_t(r)].data(), want.data(), list, c.to);
          ieresample::HorizontalRowPlanned(rows[size_t(r)].data(), one[size_t(r)].data(), list, plan);
          ASSERT_EQ(0, std::memcmp(want.data(), got[size_t(r)].data(), outBytes))
              << c.from << " to " << c.to << " channels " << channels << ", " << count << " rows, row " << r;
          ASSERT_EQ(want, one[size_t(r)]) << c.from << " to " << c.to << " channels " << channels << ", one row";
        }
      }
    }
}

TEST(ResampleRowKernels, ColourWithAlphaGivesThePlainLoopsBytes) {
  // Whole pictures resampled row by row with an alpha channel (colour and
  // alpha through one kernel where the plan allows), against the plain loops:
  // the view's fitted reduction, an odd small one, an enlargement, and rows
  // without an alpha row (every fifth, taken as transparent).
  struct Case {
    int sw, sh, dw, dh;
    TResampleFilter filter;
    bool someAlphaMissing;
  };
  const Case cases[] = {{6000, 24, 1620, 7, rfTriangle, false},
                        {97, 61, 26, 17, rfTriangle, true},
                        {45, 20, 20, 9, rfTriangle, false},
                        {40, 30, 111, 77, rfLanczos3, true}};
  for (const Case& c : cases) {
    auto src = Noise(c.sw, c.sh, uint32_t(c.sw + c.dh));
    const auto rows = [&](bool vector) {
      std::vector<uint8_t> out;
      ieresample::TKernelPlan plan;
      ieresample::BuildKernelPlan(plan, c.sw, c.sh, c.dw, c.dh, c.filter, true);
      if (vector && c.dw == 1620) {
        EXPECT_TRUE(plan.fused || !plan.colour.wide);
      }
      ieresample::ResampleRowRange(
          plan, 0, c.dh - 1, [&](int y) { return static_cast<const uint8_t*>(src->ScanLine(y)); },
          [&](int y) {
            return c.someAlphaMissing && y % 5 == 0 ? nullptr
                                                    : static_cast<const uint8_t*>(src->AlphaChannel()->ScanLine(y));
          },
          [&](int, const uint8_t* colour, const uint8_t* grey) {
            out.insert(out.end(), colour, colour + 3 * c.dw);
            out.insert(out.end(), grey, grey + c.dw);
          });
      return out;
    };
    std::vector<uint8_t> plain;
    {
      VectorKernels off(0);
      plain = rows(false);
    }
    EXPECT_EQ(plain, rows(true)) << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh;
  }
}

TEST(ResampleDivide, ReciprocalTruncatesLikeTheIntegerDivision) {
  // Every sum the vector kernels divide by, at the quotient edges where a
  // rounding error would show: q x sum - 1, q x sum, q x sum + sum - 1.
  for (int32_t sum = 1; sum <= 4096; ++sum) {
    const ieresample::TDivide d = ieresample::MakeDivide(sum);
    ASSERT_TRUE(d.vector);
    for (int32_t q = 0; q <= 256; ++q)
      for (int32_t v : {q * sum - 1, q * sum, q * sum + sum - 1}) {
        const int32_t c = std::clamp(v, 0, d.limit);
        const auto got = int32_t(float(c) * d.inverse + d.bias);
        ASSERT_EQ(got, ieresample::Normalise(v, sum)) << v << " / " << sum;
      }
  }
  EXPECT_FALSE(ieresample::MakeDivide(4097).vector);
  EXPECT_FALSE(ieresample::MakeDivide(0).vector);
  EXPECT_FALSE(ieresample::MakeDivide(-256).vector);
}

TEST(ResampleIEBitmap, StrongReductionKeepsItsContributors) {
  // 1/600: every weight round(k * 256 * s) is 0, yet the picture is not black.
  TIEBitmap src(1200, 2, ie24RGB);
  src.Fill(0x00C8C8C8);
  for (int f = rfTriangle; f <= rfLinear; ++f) {
    TIEBitmap dst(2, 1, ie24RGB);
    ResampleIEBitmap(&src, &dst, TResampleFilter(f));
    EXPECT_EQ(RedsOf(dst), (std::vector<uint8_t>{200, 200})) << f;
  }
}

TEST(ResampleIEBitmap, OnePixelSourceFillsTheDestination) {
  TIEBitmap src(1, 1, ie24RGB);
  src.SetPixelRGB(0, 0, MakeRGB(10, 200, 30));
  src.AlphaChannel()->SetPixel8(0, 0, 77);
  for (int f : {int(rfTriangle), int(rfLanczos3), int(rfFastLinear), int(rfBilinear), int(rfBicubic)}) {
    TIEBitmap dst(4, 3, ie24RGB);
    dst.Fill(0);
    ResampleIEBitmap(&src, &dst, TResampleFilter(f));
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(dst.GetPixelRGB(x, y), MakeRGB(10, 200, 30)) << f;
        EXPECT_EQ(dst.GetAlpha(x, y), 77) << f;
      }
  }
}

TEST(ResampleIEBitmap, NearestIsTheBoxKernelNotThePixelCopy) {
  auto src = RowOf({0, 100, 200, 50});
  TIEBitmap box(3, 1, ie24RGB), pixel(3, 1, ie24RGB);
  ResampleIEBitmap(src.get(), &box, rfNearest);
  ResampleIEBitmap(src.get(), &pixel, rfNone);
  EXPECT_EQ(RedsOf(pixel), (std::vector<uint8_t>{0, 100, 200}));  // columns trunc(4/3 x)
  EXPECT_NE(RedsOf(box), RedsOf(pixel));
}

TEST(ResampleIEBitmap, BilinearOnAPaletteSourceGoesThroughTwentyFourBits) {
  TIEBitmap src(2, 2, ie8p);
  src.SetPaletteColor(0, MakeRGB(255, 0, 0));
  src.SetPaletteColor(1, MakeRGB(0, 0, 255));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) src.SetPixel8(x, y, uint8_t(x));
  TIEBitmap dst(3, 2, ie8p);
  ResampleIEBitmap(&src, &dst, rfBilinear);
  ASSERT_EQ(dst.PixelFormat(), ie24RGB);
  EXPECT_EQ(dst.GetPixelRGB(1, 0), MakeRGB(127, 0, 127));  // the triangle halfway
}

TEST(IERunRowBands, BandsFollowTheWorkerCount) {
  WorkerCount four(4);
  std::mutex lock;
  std::vector<std::pair<int, int>> bands(4);
  IERunRowBands(10, false, [&](int first, int last, int worker) {
    std::lock_guard<std::mutex> g(lock);
    bands[size_t(worker)] = {first, last};
  });
  EXPECT_EQ(bands, (std::vector<std::pair<int, int>>{{0, 1}, {2, 3}, {4, 5}, {6, 9}}));
  EXPECT_EQ(IERowBandWorkers(10, true), 1);
  EXPECT_EQ(IERowBandWorkers(3, false), 3);
}

TEST(ResampleIEBitmap, ProgressStaysWithinAHundredAndRises) {
  TIEBitmap src(40, 300, ie24RGB);
  src.Fill(0x00406080);
  for (auto size : {std::pair{7, 900}, std::pair{500, 3}, std::pair{13, 17}}) {
    for (int f : {int(rfLanczos3), int(rfFastLinear), int(rfBilinear), int(rfNone), int(rfProjectBW)}) {
      WorkerCount three(3);
      TIEBitmap dst(size.first, size.second, ie24RGB);
      std::vector<int> seen;
      std::mutex lock;
      ResampleIEBitmap(&src, &dst, TResampleFilter(f), nullptr, [&](TObject*, int p) {
        std::lock_guard<std::mutex> g(lock);
        seen.push_back(p);
      });
      ASSERT_FALSE(seen.empty()) << f;
      for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_GE(seen[i], 0);
        EXPECT_LE(seen[i], 100) << f;
        if (i > 0) {
          EXPECT_GE(seen[i], seen[i - 1]) << f;
        }
      }
    }
  }
}

// A progress handler may touch controls, so it is called on the thread that
// asked for the resample, however many workers share the rows.
TEST(ResampleIEBitmap, ProgressIsReportedOnTheCallingThread) {
  TIEBitmap src(40, 120, ie24RGB);
  src.Fill(0x00406080);
  const std::thread::id caller = std::this_thread::get_id();
  const struct {
    TResampleFilter filter;
    int width, height;
  } cases[] = {
      {rfLanczos3, 17, 300}, {rfTriangle, 80, 60}, {rfBilinear, 20, 30}, {rfBicubic, 13, 40}, {rfHermite, 7, 7},
  };
  for (const auto& c : cases) {
    for (int workers : {2, 3, 8}) {
      WorkerCount count(workers);
      TIEBitmap dst(c.width, c.height, ie24RGB);
      std::mutex lock;
      int calls = 0, elsewhere = 0;
      ResampleIEBitmap(&src, &dst, c.filter, nullptr, [&](TObject*, int) {
        std::lock_guard<std::mutex> g(lock);
        ++calls;
        if (std::this_thread::get_id() != caller) ++elsewhere;
      });
      EXPECT_GT(calls, 1) << int(c.filter) << " " << workers;
      EXPECT_EQ(elsewhere, 0) << int(c.filter) << " " << workers;
    }
  }
}

TEST(IERunRowBands, FromCallerRunsBandZeroHereAndEveryBandOnce) {
  WorkerCount four(4);
  const std::thread::id caller = std::this_thread::get_id();
  std::mutex lock;
  std::vector<std::pair<int, int>> bands(4);
  std::vector<bool> here(4);
  IERunRowBandsFromCaller(10, false, [&](int first, int last, int worker) {
    std::lock_guard<std::mutex> g(lock);
    bands[size_t(worker)] = {first, last};
    here[size_t(worker)] = std::this_thread::get_id() == caller;
  });
  EXPECT_EQ(bands, (std::vector<std::pair<int, int>>{{0, 1}, {2, 3}, {4, 5}, {6, 9}}));
  EXPECT_TRUE(here[0]);
  // A failing band is raised in the caller once all bands are done.
  std::atomic<int> done{0};
  EXPECT_THROW(IERunRowBandsFromCaller(10, false,
                                       [&](int, int, int worker) {
                                         if (worker == 2) throw std::runtime_error("band");
                                         ++done;
                                       }),
               std::runtime_error);
  EXPECT_EQ(done.load(), 3);
}

TEST(ResampleFastLinear, ReducedOutputsCoverTheirOwnSpans) {
  // Halving 4 pixels: 0+1 and 2+3 (pixel 3 counts).
  auto src = RowOf({0, 100, 50, 250});
  TIEBitmap half(2, 1, ie24RGB);
  ResampleIEBitmap(src.get(), &half, rfFastLinear);
  EXPECT_EQ(RedsOf(half), (std::vector<uint8_t>{50, 150}));
  // Only the height changes: every column stays itself.
  TIEBitmap tall(4, 3, ie24RGB);
  ResampleIEBitmap(src.get(), &tall, rfFastLinear);
  for (int y = 0; y < 3; ++y) EXPECT_EQ(RedsOf(tall, y), (std::vector<uint8_t>{0, 100, 50, 250}));
}

TEST(ResampleProject, WindowsReachTheRightEdge) {
  // 10 -> 3 with black wins: a black pixel in column 9 reaches the last output.
  TIEBitmap src(10, 1, ie1g);
  src.Fill(1);
  src.ScanLine(0)[1] &= uint8_t(~0x40);  // column 9
  TIEBitmap dst(3, 1, ie1g);
  ResampleIEBitmap(&src, &dst, rfProjectBW);
  EXPECT_EQ(dst.ScanLine(0)[0] & 0xE0, 0xC0);
  // White wins on 24 bits: a channel of exactly 128 is not white.
  TIEBitmap rgb(2, 1, ie24RGB);
  rgb.SetPixelRGB(0, 0, MakeRGB(128, 200, 200));
  rgb.SetPixelRGB(1, 0, MakeRGB(0, 0, 0));
  TIEBitmap one(1, 1, ie24RGB);
  ResampleIEBitmap(&rgb, &one, rfProjectWB);
  ASSERT_EQ(one.PixelFormat(), ie1g);
  EXPECT_EQ(one.ScanLine(0)[0] & 0x80, 0);
}

TEST(ResampleBilinear, AreaCoverageCases) {
  // Enlarging 2 -> 4 samples each output at its right end: (s0 + s1) / 2, s1, s1, s1.
  TIEBitmap g(2, 1, ie8g);
  g.SetPixel8(0, 0, 10);
  g.SetPixel8(1, 0, 51);
  TIEBitmap wide(4, 1, ie8g);
  ResampleIEBitmap(&g, &wide, rfBilinear);
  EXPECT_EQ(GreyRow(wide), (std::vector<uint8_t>{30, 51, 51, 51}));  // 30.5 to even
  // Halving is the 2 x 2 box average, halves to even.
  TIEBitmap square(2, 2, ie8g);
  const uint8_t v[4] = {1, 2, 2, 2};  // 7 / 4 = 1.75
  for (int i = 0; i < 4; ++i) square.SetPixel8(i % 2, i / 2, v[i]);
  TIEBitmap one(1, 1, ie8g);
  ResampleIEBitmap(&square, &one, rfBilinear);
  EXPECT_EQ(one.GetPixel8(0, 0), 2);
  square.SetPixel8(0, 0, 0);  // 6 / 4 = 1.5 -> 2; 2 (1.5 + 0.5) stays
  ResampleIEBitmap(&square, &one, rfBilinear);
  EXPECT_EQ(one.GetPixel8(0, 0), 2);
  // Bicubic overshoot is clamped.
  TIEBitmap edge(4, 1, ie8g);
  const uint8_t e[4] = {0, 0, 255, 255};
  std::memcpy(edge.ScanLine(0), e, 4);
  TIEBitmap big(16, 1, ie8g);
  ResampleIEBitmap(&edge, &big, rfBicubic);
  // The kernel's lobes undershoot below 0 and overshoot above 255 next to the
  // step: clamped, the row rises from 0 to 255 without a dip; wrapped, a
  // value below 0 would come out near 255 and one above 255 near 0.
  const std::vector<uint8_t> row = GreyRow(big);
  EXPECT_EQ(row.front(), 0);
  EXPECT_EQ(row.back(), 255);
  for (size_t i = 1; i < row.size(); ++i) EXPECT_GE(row[i], row[i - 1]) << i;
}

TEST(ResampleBilinear, TransparentNeighboursLendNoColour) {
  // Red opaque on the left, blue transparent on the right: enlarged with
  // rfBilinear the colour stays red where the two meet.
  TIEBitmap src(2, 2, ie24RGB);
  for (int y = 0; y < 2; ++y) {
    src.SetPixelRGB(0, y, MakeRGB(255, 0, 0));
    src.SetPixelRGB(1, y, MakeRGB(0, 0, 255));
    src.AlphaChannel()->SetPixel8(1, y, 0);
  }
  src.AlphaChannel()->SetFull(false);
  TIEBitmap dst(5, 5, ie24RGB);
  ResampleIEBitmap(&src, &dst, rfBilinear);
  // Output 1 lies inside the red pixel, three quarters towards the blue one.
  for (int x = 0; x < 2; ++x) EXPECT_EQ(dst.GetPixelRGB(x, 0), MakeRGB(255, 0, 0)) << x;
  EXPECT_EQ(dst.GetPixelRGB(4, 0), MakeRGB(0, 0, 255));
  EXPECT_FALSE(dst.AlphaChannel()->Full());
  EXPECT_LT(dst.GetAlpha(4, 0), 255);
}

namespace {

struct AreaReduceWalk {
  AreaReduceWalk() { ieresample::IEAreaReduceRows = false; }
  ~AreaReduceWalk() { ieresample::IEAreaReduceRows = true; }
};

std::vector<uint8_t> AllRows(TIEBitmap& b) {
  std::vector<uint8_t> v;
  const size_t bytes = size_t(b.Width()) * size_t(IEBitsPerPixel(b.PixelFormat()) / 8);
  for (int y = 0; y < b.Height(); ++y) v.insert(v.end(), b.ScanLine(y), b.ScanLine(y) + bytes);
  return v;
}

}  // namespace

TEST(ResampleBilinear, BandedReductionGivesTheWalksBytes) {
  // Ratios whole and not, boundaries that meet within the walk's tolerance
  // (1000 -> 999), one output from many, one axis left as it is; noise that
  // reaches both ends of every depth.
  const struct {
    int sw, sh, dw, dh;
  } sizes[] = {{8, 6, 4, 3},     {97, 61, 13, 7},    {640, 96, 255, 41}, {1000, 5, 999, 2},
               {7, 5, 7, 5},     {300, 200, 1, 1},   {1, 50, 1, 3},      {123, 77, 123, 10},
               {3001, 3, 7, 2},  {33, 700, 32, 699}};
  uint32_t seed = 12345;
  const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (TIEBitmapFormat format : {ie24RGB, ie8g, ieRGB48, ie16g}) {
    for (const auto& s : sizes) {
      TIEBitmap src(s.sw, s.sh, format);
      const size_t bytes = size_t(s.sw) * size_t(IEBitsPerPixel(format) / 8);
      for (int y = 0; y < s.sh; ++y)
        for (size_t i = 0; i < bytes; ++i) src.ScanLine(y)[i] = uint8_t(next() >> 24);
      for (TResampleFilter filter : {rfBilinear, rfBicubic}) {
        TIEBitmap walked(s.dw, s.dh, format);
        {
          AreaReduceWalk walk;
          ResampleIEBitmap(&src, &walked, filter);
        }
        for (int workers : {1, 3, 0})
          for (int vector : {0, 2}) {
            WorkerCount count(workers);
            VectorKernels kernels(vector);
            TIEBitmap banded(s.dw, s.dh, format);
            ResampleIEBitmap(&src, &banded, filter);
            ASSERT_EQ(AllRows(banded), AllRows(walked))
                << format << " " << s.sw << "x" << s.sh << " -> " << s.dw << "x" << s.dh << " filter " << filter
                << " workers " << workers << " vector " << vector;
          }
      }
    }
  }
}

TEST(ResampleBilinear, ReductionAddsOverlapsInTheWalksOrder) {
  // 40 -> 12 samples: output 2 sums to a value that lies on a half up to the
  // last bit, so adding its overlaps right to left would give 235 where the
  // walk's left-to-right order gives 236 (replayed in Python's doubles).
  const uint8_t row[40] = {154, 200, 96,  246, 35,  5,   240, 247, 238, 220, 49,  185, 189, 129,
                           152, 143, 233, 54,  137, 49,  252, 2,   161, 249, 130, 252, 234, 99,
                           58,  204, 47,  132, 175, 72,  47,  110, 186, 148, 138, 235};
  const std::vector<uint8_t> expected{160, 109, 236, 140, 161, 95, 149, 211, 132, 113, 99, 175};
  TIEBitmap grey(40, 1, ie8g), colour(40, 1, ie24RGB);
  std::memcpy(grey.ScanLine(0), row, 40);
  for (int x = 0; x < 40; ++x) colour.SetPixelRGB(x, 0, MakeRGB(row[x], row[x], row[x]));
  for (bool walk : {true, false})
    for (int vector : {0, 2}) {
      ieresample::IEAreaReduceRows = !walk;
      VectorKernels kernels(vector);
      TIEBitmap greyOut(12, 1, ie8g), colourOut(12, 1, ie24RGB);
      ResampleIEBitmap(&grey, &greyOut, rfBilinear);
      ResampleIEBitmap(&colour, &colourOut, rfBilinear);
      ieresample::IEAreaReduceRows = true;
      EXPECT_EQ(GreyRow(greyOut), expected) << walk << vector;
      EXPECT_EQ(RedsOf(colourOut), expected) << walk << vector;
    }
}
