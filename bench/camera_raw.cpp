// Camera raw reading against LibRaw in the same process, on the same files: a
// Casio EX-P600 file (packed 12-bit samples, identified by its size), a
// compressed Canon CRW with low bits, a Kodak DC40 (RADC coding), a Nikon D70
// NEF (compressed) and a Kodak DCS Pro 14N DCR, all but the first written by
// the tests' encoders. Loading is compared with LibRaw's unpack; a whole
// decode (quick interpolation) with LibRaw's processing at its bilinear
// quality. With OMP_NUM_THREADS=1 both run on one thread and their CPU times
// are compared; otherwise LibRaw takes all its threads and the clock on the
// wall is compared. Prints ours / LibRaw.
#include <benchmark/benchmark.h>
#include <libraw/libraw.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/core/ie_bitmap.h"
#include "imaging/io/io_params.h"
#include "imaging/special/raw/raw_reader.h"
#include "imaging/special/raw/raw_state.h"
#include "least_time_reporter.h"
#include "platform/rtl/streams.h"
#include "tests/imaging/special/raw/raw_encoders.h"

namespace {

const std::vector<uint8_t>& ExP600() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> b(9313536);
    uint64_t s = 9313536;
    for (uint8_t& v : b) {
      s = s * 6364136223846793005ull + 1442695040888963407ull;
      v = uint8_t(s >> 40);
    }
    b[0] = b[1] = 0x11;  // no container signature by chance
    return b;
  }();
  return bytes;
}

const std::vector<uint8_t>& Crw() {
  static const std::vector<uint8_t> bytes = rawtest::CrwFile({1, true, 10, 5});
  return bytes;
}

const std::vector<uint8_t>& Dc40() {
  static const std::vector<uint8_t> bytes = rawtest::Dc40File(5);
  return bytes;
}

// Smooth samples with a little noise, as a photograph's are, below limit.
std::vector<std::vector<int>> Photo(int w, int h, int limit, uint64_t seed) {
  auto v = std::vector<std::vector<int>>(size_t(h), std::vector<int>(size_t(w)));
  uint64_t s = seed;
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      s = s * 6364136223846793005ull + 1442695040888963407ull;
      const int base = (r * 3 + c * 2) % (limit / 2) + (c & 1) * limit / 8 + (r & 1) * limit / 16;
      v[size_t(r)][size_t(c)] = std::min(base + int(s >> 59), limit - 1);
    }
  return v;
}

const std::vector<uint8_t>& Nef() {
  static const std::vector<uint8_t> bytes = rawtest::D70File(Photo(3008, 2000, 1024, 7), 1024);
  return bytes;
}

const std::vector<uint8_t>& Dcr() {
  static const std::vector<uint8_t> bytes = [] {
    const auto v = Photo(3072, 2048, 4096, 9);
    return rawtest::KodakDcrFile(3072, 2048, [&](int r, int c) { return v[size_t(r)][size_t(c)]; });
  }();
  return bytes;
}

using TFile = const std::vector<uint8_t>& (*)();

void BM_LoadOurs(benchmark::State& state, TFile file) {
  const auto& b = file();
  for (auto _ : state) {
    TCustomMemoryStream s(b.data(), int64_t(b.size()));
    const char* why = nullptr;
    auto st = RawIdentifyAndLoad(s, {}, &why);
    if (st == nullptr) {
      state.SkipWithError(why != nullptr ? why : "refused");
      break;
    }
    benchmark::DoNotOptimize(st.get());
  }
}

void BM_LoadLibRaw(benchmark::State& state, TFile file) {
  const auto& b = file();
  for (auto _ : state) {
    LibRaw raw;
    if (raw.open_buffer(const_cast<uint8_t*>(b.data()), b.size()) != LIBRAW_SUCCESS || raw.unpack() != LIBRAW_SUCCESS) {
      state.SkipWithError("LibRaw refuses the file");
      break;
    }
    benchmark::DoNotOptimize(raw.imgdata.rawdata.raw_image);
  }
}

void BM_DecodeOurs(benchmark::State& state, TFile file) {
  const auto& b = file();
  for (auto _ : state) {
    TCustomMemoryStream s(b.data(), int64_t(b.size()));
    TIEBitmap bitmap;
    TIOParamsVals params(nullptr);
    std::atomic<bool> abort{false};
    TProgressRecord progress;
    progress.AbortFlag = &abort;
    ReadCameraRawStream(s, &bitmap, params, false, progress);
    if (abort.load()) {
      state.SkipWithError("refused");
      break;
    }
    benchmark::DoNotOptimize(bitmap.ScanLine(0));
  }
}

void BM_DecodeLibRaw(benchmark::State& state, TFile file) {
  const auto& b = file();
  for (auto _ : state) {
    LibRaw raw;
    raw.imgdata.params.user_qual = 0;  // bilinear
    int error = 0;
    libraw_processed_image_t* out = nullptr;
    if (raw.open_buffer(const_cast<uint8_t*>(b.data()), b.size()) != LIBRAW_SUCCESS || raw.unpack() != LIBRAW_SUCCESS ||
        raw.dcraw_process() != LIBRAW_SUCCESS || (out = raw.dcraw_make_mem_image(&error)) == nullptr) {
      state.SkipWithError("LibRaw refuses the file");
      break;
    }
    benchmark::DoNotOptimize(out);
    LibRaw::dcraw_clear_mem(out);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::pair<const char*, TFile> files[] = {
      {"EX-P600", ExP600}, {"CRW", Crw}, {"DC40", Dc40}, {"NEF", Nef}, {"DCR", Dcr}};
  for (const auto& [name, file] : files)
    for (const char* op : {"Load", "Decode"})
      for (const char* who : {"Ours", "LibRaw"}) {
        const std::string id = std::string(op) + who + "/" + name;
        auto* fn = std::string(op) == "Load" ? (std::string(who) == "Ours" ? BM_LoadOurs : BM_LoadLibRaw)
                                             : (std::string(who) == "Ours" ? BM_DecodeOurs : BM_DecodeLibRaw);
        benchmark::RegisterBenchmark(id.c_str(), fn, file)->Unit(benchmark::kMillisecond)->Repetitions(3);
      }
  benchmark::Initialize(&argc, argv);
  // LibRaw's processing runs on OpenMP threads unless OMP_NUM_THREADS=1: then
  // only the clock on the wall is fair to it.
  const char* omp = std::getenv("OMP_NUM_THREADS");
  const bool oneThread = omp != nullptr && std::string(omp) == "1";
  TLeastTimeReporter reporter(!oneThread);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nours / LibRaw %s time (below 1 is faster)\n", oneThread ? "CPU" : "wall-clock");
  for (const auto& [name, file] : files)
    for (const char* op : {"Load", "Decode"}) {
      const double ours = reporter.Time(std::string(op) + "Ours/" + name);
      const double lib = reporter.Time(std::string(op) + "LibRaw/" + name);
      if (ours > 0 && lib > 0) std::printf("  %-7s %-8s %.3f\n", op, name, ours / lib);
    }
  benchmark::Shutdown();
  return 0;
}
