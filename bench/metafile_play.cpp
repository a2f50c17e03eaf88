// Enhanced metafiles whose records ask for far more than the device shows,
// played into a 256 x 256 picture, each beside the same records at the
// device's own size, timed in the same run:
//   - an ellipse of 2^30 pixels under a turned world transform;
//   - a path of that size stroked and filled;
//   - window and viewport extents of 2^31 - 1 under MM_ANISOTROPIC;
//   - a million tiny records beside a hundred thousand (the ratio is per record).
// ratio_vs_device_size is the least time of the large picture over the least
// time of its device-sized peer (for the records, over ten times the peer's).
// Goal: 10 or less: what is drawn costs by the pixels the device has, not by
// the size the records ask for (four million times the device's side), and
// records cost by their number.
// And paths widened under a geometric pen and filled, in 1024 x 1024, the
// ratio in the same column:
//   - lines between scattered points, each its own figure, beside the same
//     lines as one polyline (goal: 2 or less; the figures add only their ends);
//   - a spiral of points a few pixels apart under a pen 1,000 pixels wide,
//     beside the same spiral under a pen of one pixel, its outline (goal: a
//     small multiple, 5 or less: every piece of the wide pen covers every row);
//   - that wide spiral widened beside the same spiral drawn by the pen (near 1).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/graphics/gdi.h"
#include "platform/graphics/gdi_metafile.h"
#include "platform/graphics/graphics.h"

namespace {

constexpr int kSide = 256;

std::vector<uint8_t> Bytes(HENHMETAFILE h) {
  std::vector<uint8_t> out(GetEnhMetaFileBits(h, 0, nullptr));
  GetEnhMetaFileBits(h, static_cast<UINT>(out.size()), out.data());
  return out;
}

void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

// A red box recorded the ordinary way: its header and frame carry the records below.
std::vector<uint8_t> RedBox() {
  HDC rec = CreateEnhMetaFile(nullptr, nullptr, nullptr, "Quorvane\0Red box\0");
  HBRUSH b = CreateSolidBrush(RGB(255, 0, 0));
  SelectObject(rec, b);
  Rectangle(rec, 10, 5, 30, 25);
  DeleteObject(b);
  HENHMETAFILE h = CloseEnhMetaFile(rec);
  std::vector<uint8_t> v = Bytes(h);
  DeleteEnhMetaFile(h);
  return v;
}

// The records (each as its 32-bit words, type and size first) put before the
// end record, the header's size fixed.
std::vector<uint8_t> WithRecords(const std::vector<std::vector<uint32_t>>& records, int repeat = 1) {
  std::vector<uint8_t> v = RedBox();
  std::vector<uint8_t> added;
  for (int r = 0; r < repeat; ++r)
    for (const auto& words : records) {
      const size_t at = added.size();
      added.resize(at + words.size() * 4);
      for (size_t i = 0; i < words.size(); ++i) Put32(added, at + 4 * i, words[i]);
    }
  v.insert(v.end() - 20, added.begin(), added.end());
  Put32(v, 48, static_cast<uint32_t>(v.size()));
  return v;
}

constexpr uint32_t kFar = 0x20000000, kFarNegative = 0xE0000000;

std::vector<uint8_t> TurnedEllipse(uint32_t low, uint32_t high) {
  const std::vector<uint32_t> turn = {35, 32, 0x3F5DB3D7, 0x3F000000, 0xBF000000, 0x3F5DB3D7, 0, 0};  // 30 degrees
  return WithRecords({turn, {42, 24, low, low, high, high}});
}

std::vector<uint8_t> FilledPath(uint32_t low, uint32_t high) {
  const std::vector<uint32_t> polygon = {3, 52, 0, 0, 0, 0, 3, low, low, high, 0, 0, high};
  return WithRecords({{59, 8}, polygon, {60, 8}, {63, 24, 0, 0, 1, 1}});
}

std::vector<uint8_t> Extents(uint32_t extent) {
  return WithRecords({{17, 12, 8 /* MM_ANISOTROPIC */}, {9, 16, 1, extent}, {11, 16, extent, 1},
                      {42, 24, 0, 0, kSide, kSide}});
}

std::vector<uint8_t> TextColours(int count) { return WithRecords({{24, 12, 0x00336699}}, count); }

// Least seconds of one play of each picture into the device, the two taking
// turns so that both meet the same load on the machine.
void Compare(benchmark::State& state, const std::vector<uint8_t>& large, const std::vector<uint8_t>& peer,
             double peerScale, int side = kSide) {
  HENHMETAFILE pictures[2] = {SetEnhMetaFileBits(static_cast<UINT>(large.size()), large.data()),
                              SetEnhMetaFileBits(static_cast<UINT>(peer.size()), peer.data())};
  TBitmap target;
  target.SetPixelFormat(pf24bit);
  target.SetSize(side, side);
  const RECT r{0, 0, side, side};
  double best[2] = {1e18, 1e18};
  for (auto _ : state)
    for (int i = 0; i < 2; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      PlayEnhMetaFile(target.Canvas()->Handle(), pictures[i], &r);
      best[i] = std::min(best[i], std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
  for (HENHMETAFILE h : pictures) DeleteEnhMetaFile(h);
  state.counters["large_ms"] = best[0] * 1e3;
  state.counters["peer_ms"] = best[1] * 1e3;
  state.counters["ratio_vs_device_size"] = best[0] / (best[1] * peerScale);
}

// Points scattered over a side x side picture, and a spiral of points a few
// pixels apart.
std::vector<POINT> Scattered(int count, int side) {
  std::vector<POINT> out;
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<LONG>((seed >> 8) % static_cast<uint32_t>(side));
  };
  for (int i = 0; i < count; ++i) out.push_back(POINT{next(), next()});
  return out;
}

std::vector<POINT> Spiral(int count, int side) {
  std::vector<POINT> out;
  for (int i = 0; i < count; ++i) {
    const double t = i * 0.02, r = side * (0.1 + 0.35 * i / count);
    out.push_back(POINT{static_cast<LONG>(side / 2 + r * std::cos(t)), static_cast<LONG>(side / 2 + r * std::sin(t))});
  }
  return out;
}

// The lines between points under a geometric pen with round ends and joins:
// recorded into a path (each line a figure of its own, or all of them one
// polyline) that is widened and filled, or the polyline drawn by the pen.
enum class Lines { Figures, Polyline, Drawn };

std::vector<uint8_t> WidenedLines(const std::vector<POINT>& pts, int width, Lines lines) {
  HDC rec = CreateEnhMetaFile(nullptr, nullptr, nullptr, "Quorvane\0Widened lines\0");
  LOGBRUSH lb{BS_SOLID, RGB(0, 0, 160), 0};
  HPEN pen = ExtCreatePen(PS_GEOMETRIC | PS_SOLID | PS_ENDCAP_ROUND | PS_JOIN_ROUND, static_cast<DWORD>(width), &lb, 0,
                          nullptr);
  SelectObject(rec, pen);
  if (lines == Lines::Drawn) {
    Polyline(rec, pts.data(), static_cast<int>(pts.size()));
  } else {
    BeginPath(rec);
    if (lines == Lines::Figures) {
      for (size_t i = 0; i + 1 < pts.size(); ++i) {
        MoveToEx(rec, pts[i].x, pts[i].y, nullptr);
        LineTo(rec, pts[i + 1].x, pts[i + 1].y);
      }
    } else {
      Polyline(rec, pts.data(), static_cast<int>(pts.size()));
    }
    EndPath(rec);
    WidenPath(rec);
    FillPath(rec);
  }
  SelectObject(rec, GetStockObject(BLACK_PEN));
  DeleteObject(pen);
  HENHMETAFILE h = CloseEnhMetaFile(rec);
  std::vector<uint8_t> v = Bytes(h);
  DeleteEnhMetaFile(h);
  return v;
}

void BM_TurnedEllipse(benchmark::State& s) { Compare(s, TurnedEllipse(kFarNegative, kFar), TurnedEllipse(0, kSide), 1); }
void BM_FilledPath(benchmark::State& s) { Compare(s, FilledPath(kFarNegative, kFar), FilledPath(0, kSide), 1); }
void BM_Extents(benchmark::State& s) { Compare(s, Extents(0x7FFFFFFF), Extents(kSide), 1); }
void BM_MillionRecords(benchmark::State& s) { Compare(s, TextColours(1000000), TextColours(100000), 10); }

// Arguments: the number of points, the picture's side.
void BM_WidenedFigures(benchmark::State& s) {
  const int side = static_cast<int>(s.range(1));
  const auto pts = Scattered(static_cast<int>(s.range(0)), side);
  Compare(s, WidenedLines(pts, 8, Lines::Figures), WidenedLines(pts, 8, Lines::Polyline), 1, side);
}
void BM_WidenedUnderAHugePen(benchmark::State& s) {
  const int side = static_cast<int>(s.range(1));
  const auto pts = Spiral(static_cast<int>(s.range(0)), side);
  Compare(s, WidenedLines(pts, 1000, Lines::Polyline), WidenedLines(pts, 1, Lines::Polyline), 1, side);
}
void BM_WidenedBesideDrawn(benchmark::State& s) {
  const int side = static_cast<int>(s.range(1));
  const auto pts = Spiral(static_cast<int>(s.range(0)), side);
  Compare(s, WidenedLines(pts, 1000, Lines::Polyline), WidenedLines(pts, 1000, Lines::Drawn), 1, side);
}

}  // namespace

BENCHMARK(BM_TurnedEllipse)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_FilledPath)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_Extents)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_MillionRecords)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_WidenedFigures)->Unit(benchmark::kMillisecond)->Iterations(3)->Args({401, 1024})->Args({1601, 1024});
BENCHMARK(BM_WidenedUnderAHugePen)->Unit(benchmark::kMillisecond)->Iterations(3)->Args({2000, 1024})->Args({8000, 1024});
BENCHMARK(BM_WidenedBesideDrawn)->Unit(benchmark::kMillisecond)->Iterations(3)->Args({2000, 1024});
