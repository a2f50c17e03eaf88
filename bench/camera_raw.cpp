// Camera raw reading against LibRaw in the same process, on the same files: a
// Casio EX-P600 file (packed 12-bit samples, identified by its size), a
// compressed Canon CRW with low bits and a Kodak DC40 (RADC coding), both
// written by the tests' encoders. Loading is compared with LibRaw's unpack; a
// whole decode (quick interpolation) with LibRaw's processing at its bilinear
// quality, LibRaw on one thread (OMP_NUM_THREADS=1 for a fair pair) and ours
// on one. Prints ours / LibRaw.
#include <benchmark/benchmark.h>
#include <libraw/libraw.h>

#include <atomic>
#include <cstdio>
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

using TFile = const std::vector<uint8_t>& (*)();

void BM_LoadOurs(benchmark::State& state, TFile file) {
  const auto& b = file();
  for (auto _ : state) {
    TCustomMemoryStream s(b.data(), int64_t(b.size()));
    auto st = RawIdentifyAndLoad(s, {});
    benchmark::DoNotOptimize(st.get());
  }
}

void BM_LoadLibRaw(benchmark::State& state, TFile file) {
  const auto& b = file();
  for (auto _ : state) {
    LibRaw raw;
    raw.open_buffer(const_cast<uint8_t*>(b.data()), b.size());
    raw.unpack();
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
    benchmark::DoNotOptimize(bitmap.ScanLine(0));
  }
}

void BM_DecodeLibRaw(benchmark::State& state, TFile file) {
  const auto& b = file();
  for (auto _ : state) {
    LibRaw raw;
    raw.imgdata.params.user_qual = 0;  // bilinear
    raw.open_buffer(const_cast<uint8_t*>(b.data()), b.size());
    raw.unpack();
    raw.dcraw_process();
    int error = 0;
    libraw_processed_image_t* out = raw.dcraw_make_mem_image(&error);
    benchmark::DoNotOptimize(out);
    LibRaw::dcraw_clear_mem(out);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::pair<const char*, TFile> files[] = {{"EX-P600", ExP600}, {"CRW", Crw}, {"DC40", Dc40}};
  for (const auto& [name, file] : files)
    for (const char* op : {"Load", "Decode"})
      for (const char* who : {"Ours", "LibRaw"}) {
        const std::string id = std::string(op) + who + "/" + name;
        auto* fn = std::string(op) == "Load" ? (std::string(who) == "Ours" ? BM_LoadOurs : BM_LoadLibRaw)
                                             : (std::string(who) == "Ours" ? BM_DecodeOurs : BM_DecodeLibRaw);
        benchmark::RegisterBenchmark(id.c_str(), fn, file)->Unit(benchmark::kMillisecond)->Repetitions(3);
      }
  benchmark::Initialize(&argc, argv);
  TLeastTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nours / LibRaw time (below 1 is faster)\n");
  for (const auto& [name, file] : files)
    for (const char* op : {"Load", "Decode"}) {
      const double ours = reporter.Time(std::string(op) + "Ours/" + name);
      const double lib = reporter.Time(std::string(op) + "LibRaw/" + name);
      if (ours > 0 && lib > 0) std::printf("  %-7s %-8s %.3f\n", op, name, ours / lib);
    }
  benchmark::Shutdown();
  return 0;
}
