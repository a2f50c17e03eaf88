// HD Photo and the video graph against the codec libraries under them, in
// one run. A 24-megapixel HD Photo (6000 x 4000, quality 0.9) decoded and
// encoded through ReadHDPhotoStream and WriteHDPhotoStream against libjxr's
// glue called directly on the same bytes (goal: at most 1.05 x each); and the
// 300 frames of a 640 x 480 clip grabbed in order through a running video
// graph against the frame reader's plain libavcodec and libswscale decode of
// the same frames (goal: at most 1.1 x). The counters ratio_vs_* are our time
// over the peer's. The decode of a 64 x 64 picture measures what the child
// process that runs libjxr's decode costs each picture (counter
// per_picture_ms: ours less the glue's).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "imaging/core/ie_bitmap.h"
#include "imaging/io/io_params.h"
#include "imaging/special/video/direct_show.h"
#include "imaging/special/video/video_frames.h"
#include "imaging/special/wic/jxr_glue.h"
#include "imaging/special/wic/wic_codec.h"
#include "platform/rtl/streams.h"
#include "scratch_folder.h"

namespace {

using Clock = std::chrono::steady_clock;
double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

constexpr int kW = 6000, kH = 4000;

TIEBitmap& Picture() {
  static TIEBitmap& b = *[] {
    auto* p = new TIEBitmap(kW, kH, ie24RGB);  // lives for the run
    for (int y = 0; y < kH; ++y) {
      uint8_t* row = p->ScanLine(y);
      for (int x = 0; x < kW; ++x) {
        row[3 * x] = uint8_t(x / 24 + y / 40);
        row[3 * x + 1] = uint8_t((x ^ y) / 16);
        row[3 * x + 2] = uint8_t(y / 16 + ((x * 7 + y * 3) & 7));
      }
    }
    return p;
  }();
  return b;
}

std::vector<uint8_t> EncodeToBytes(TIEBitmap& picture) {
  TMemoryStream s;
  TIOParamsVals params(nullptr);
  TProgressRecord progress;
  WriteHDPhotoStream(s, picture, params, progress);
  std::vector<uint8_t> bytes(size_t(s.Size()));
  s.SetPosition(0);
  s.ReadBuffer(bytes.data(), int64_t(bytes.size()));
  return bytes;
}

const std::vector<uint8_t>& Encoded() {
  static const std::vector<uint8_t> file = EncodeToBytes(Picture());
  return file;
}

const std::vector<uint8_t>& SmallEncoded() {
  static const std::vector<uint8_t> file = [] {
    TIEBitmap b(64, 64, ie24RGB);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) b.SetPixelRGB(x, y, TRGB{uint8_t(4 * x), uint8_t(4 * y), uint8_t(x ^ y)});
    return EncodeToBytes(b);
  }();
  return file;
}

// libjxr's glue prints a line on the standard error for every container tag
// it does not know ("Unrecognized WMPTag"), hundreds a run; while one of these
// lives, that output goes nowhere (the benchmark reports on the standard
// output, and a failed iteration says so through SkipWithError).
class TQuietStderr {
public:
  TQuietStderr() {
    std::fflush(stderr);
    FSaved = dup(STDERR_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, STDERR_FILENO);
      close(null);
    }
  }
  ~TQuietStderr() {
    std::fflush(stderr);
    if (FSaved >= 0) {
      dup2(FSaved, STDERR_FILENO);
      close(FSaved);
    }
  }
  TQuietStderr(const TQuietStderr&) = delete;
  TQuietStderr& operator=(const TQuietStderr&) = delete;

private:
  int FSaved = -1;
};

// Decodes `file` (a width x height picture) through our reader and through the
// bare libjxr glue in turn, adding each side's seconds.
void TimeDecodes(benchmark::State& state, const std::vector<uint8_t>& file, int width, int height, double& ours,
                 double& peer, int64_t& n) {
  const TQuietStderr quiet;
  for (auto _ : state) {
    auto t0 = Clock::now();
    {
      TCustomMemoryStream s(file.data(), int64_t(file.size()));
      TIEBitmap b;
      TIOParamsVals params(nullptr);
      TProgressRecord progress;
      ReadHDPhotoStream(s, &b, params, false, progress);
      if (b.Width() != width) state.SkipWithError("the file did not read");
    }
    ours += Since(t0);
    t0 = Clock::now();
    {
      jxr::TJxrDecoder d;
      // Not cleared: pages the peer wrote before the codec's child process
      // starts would each take a copy-on-write fault when written again
      // after it, a cost of the buffer's making, not of the glue.
      std::unique_ptr<uint8_t[]> rows(new uint8_t[size_t(width) * 3 * size_t(height)]);
      if (d.Open(file.data(), file.size()) != nullptr || d.CopyNative(rows.get(), size_t(width) * 3) != nullptr)
        state.SkipWithError("the peer did not read");
    }
    peer += Since(t0);
    ++n;
  }
}

void BM_HDPhotoDecode24MP(benchmark::State& state) {
  double ours = 0, peer = 0;
  int64_t n = 0;
  TimeDecodes(state, Encoded(), kW, kH, ours, peer, n);
  state.counters["ours_ms"] = 1000 * ours / double(n);
  state.counters["jxrglue_ms"] = 1000 * peer / double(n);
  state.counters["ratio_vs_jxrglue"] = ours / peer;
  state.counters["goal"] = 1.05;
}

// The child process's own cost: one small picture, where decoding is cheap.
void BM_HDPhotoDecodeSmall(benchmark::State& state) {
  double ours = 0, peer = 0;
  int64_t n = 0;
  TimeDecodes(state, SmallEncoded(), 64, 64, ours, peer, n);
  state.counters["ours_ms"] = 1000 * ours / double(n);
  state.counters["jxrglue_ms"] = 1000 * peer / double(n);
  state.counters["per_picture_ms"] = 1000 * (ours - peer) / double(n);
}

void BM_HDPhotoEncode24MP(benchmark::State& state) {
  TIEBitmap& b = Picture();
  double ours = 0, peer = 0;
  int64_t n = 0;
  const TQuietStderr quiet;
  for (auto _ : state) {
    auto t0 = Clock::now();
    {
      TMemoryStream s;
      TIOParamsVals params(nullptr);
      TProgressRecord progress;
      WriteHDPhotoStream(s, b, params, progress);
      if (s.Size() == 0) state.SkipWithError("nothing was written");
    }
    ours += Since(t0);
    t0 = Clock::now();
    {
      std::vector<uint8_t> rows(size_t(kW) * 3 * kH);
      for (int y = 0; y < kH; ++y) std::memcpy(&rows[size_t(y) * kW * 3], b.ScanLine(y), size_t(kW) * 3);
      jxr::TJxrEncodeOptions o;
      o.QuantIndex = 10;
      std::vector<uint8_t> out;
      jxr::EncodeJxr(jxr::jpBGR24, kW, kH, 96, 96, rows.data(), size_t(kW) * 3, o, out);
    }
    peer += Since(t0);
    ++n;
  }
  state.counters["ours_ms"] = 1000 * ours / double(n);
  state.counters["jxrglue_ms"] = 1000 * peer / double(n);
  state.counters["ratio_vs_jxrglue"] = ours / peer;
  state.counters["goal"] = 1.05;
}

std::string Clip() {
  static const std::string path = [] {
    const auto& dir = benchscratch::ScratchFolder("graph");
    const std::string p = (dir / "clip.avi").string();
    std::system(("ffmpeg -v error -y -f lavfi -i testsrc=size=640x480:rate=30 -frames:v 300 -c:v mpeg4 -q:v 4 '" + p +
                 "'").c_str());
    return p;
  }();
  return path;
}

// A clock that never makes the graph wait: frames follow as fast as they
// decode.
class NoWaitClock : public TIEGraphClock {
public:
  uint32_t Now() override { return FNow += 1000; }
  void Wait(std::condition_variable&, std::unique_lock<std::mutex>&, uint32_t) override {}
  std::atomic<uint32_t> FNow{0};
};

void BM_GraphGrabs300Frames(benchmark::State& state) {
  NoWaitClock clock;
  SetIEGraphClock(&clock);
  Clip();  // made before the clock runs
  double ours = 0, peer = 0;
  int64_t n = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    {
      TIEDirectShow ds;
      ds.SourceFile = Clip();
      ds.SampleGrabber = true;
      ds.BuildGraph();
      ds.RunGraph();
      while (!ds.EndOfStream.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
      TIEBitmap b;
      ds.GrabFrame(b, false);
    }
    ours += Since(t0);
    t0 = Clock::now();
    {
      TProgressRecord opened;
      auto reader = OpenVideoFrameReader(Clip(), opened);
      TIEBitmap b;
      for (int64_t k = 0; reader && k < reader->Info().FrameCount; ++k) {
        TProgressRecord read;
        reader->ReadFrame(k, b, read);
      }
    }
    peer += Since(t0);
    ++n;
  }
  SetIEGraphClock(nullptr);
  state.counters["ours_ms"] = 1000 * ours / double(n);
  state.counters["reader_ms"] = 1000 * peer / double(n);
  state.counters["ratio_vs_reader"] = ours / peer;
  state.counters["goal"] = 1.1;
}

BENCHMARK(BM_HDPhotoDecode24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_HDPhotoDecodeSmall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);
BENCHMARK(BM_HDPhotoEncode24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_GraphGrabs300Frames)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
