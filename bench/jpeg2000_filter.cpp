// The JPEG 2000 filter against its peers on one 24-megapixel JP2 (6000 x
// 4000 RGB, rate 20, written by the filter), the same single thread and the
// same bytes in memory. ReadJ2000Stream is the whole load: decode and the
// bitmap's rows. Its peers: OpenJPEG's decode alone (a quiet decompressor;
// what the filter adds on top is its pass over the 32-bit planes), OpenJPEG's
// decode plus the conversion opj_decompress makes of the planes into 8-bit
// interleaved rows before it writes them (like with like), and Pillow's open
// and load of the same file, timed inside Python. Goal 1.0 or less for each.
// Prints ours / peer.
#include <benchmark/benchmark.h>
#include <openjpeg.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/ie_bitmap.h"
#include "imaging/io/io_params.h"
#include "imaging/special/jpeg2000/j2000_filter.h"
#include "least_time_reporter.h"
#include "pictures/jpeg2000/jpeg2000_opj.h"
#include "platform/rtl/streams.h"
#include "scratch_folder.h"

namespace {

constexpr int kW = 6000, kH = 4000;

const std::vector<uint8_t>& Encoded() {
  static const std::vector<uint8_t> file = [] {
    TIEBitmap b(kW, kH, ie24RGB);
    for (int y = 0; y < kH; ++y) {
      uint8_t* row = b.ScanLine(y);
      for (int x = 0; x < kW; ++x) {
        row[3 * x] = uint8_t(x / 24 + y / 40);
        row[3 * x + 1] = uint8_t((x ^ y) / 16);
        row[3 * x + 2] = uint8_t(y / 16 + ((x * 7 + y * 3) & 7));
      }
    }
    TIOParamsVals params(nullptr);
    params.J2000Rate = 1.0 / 20;
    std::atomic<bool> abort{false};
    TProgressRecord progress;
    progress.AbortFlag = &abort;
    TMemoryStream s;
    WriteJ2000Stream(s, b, params, 0, progress);
    return std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size());
  }();
  return file;
}

void BM_DecodeOurs(benchmark::State& state) {
  const auto& file = Encoded();
  for (auto _ : state) {
    TCustomMemoryStream s(file.data(), int64_t(file.size()));
    TIEBitmap b;
    TIOParamsVals params(nullptr);
    std::atomic<bool> abort{false};
    TProgressRecord progress;
    progress.AbortFlag = &abort;
    ReadJ2000Stream(s, &b, params, false, progress);
    if (abort || b.Width() != kW) state.SkipWithError("the file did not read");
    benchmark::DoNotOptimize(b.ScanLine(0));
  }
}

jp2::TImagePtr DecodeWithOpenJpeg(benchmark::State& state, const std::vector<uint8_t>& file) {
  jp2::TCodecPtr codec = jp2::CreateQuietDecompressor(OPJ_CODEC_JP2);
  opj_dparameters_t p;
  opj_set_default_decoder_parameters(&p);
  opj_setup_decoder(codec.get(), &p);
  jp2::TMemorySource source{file.data(), file.size(), 0};
  jp2::TStreamPtr stream = jp2::CreateReadStream(source);
  opj_image_t* raw = nullptr;
  const bool header = opj_read_header(stream.get(), codec.get(), &raw);
  jp2::TImagePtr image(raw);
  if (!header || !image) {
    state.SkipWithError("no header");
    return nullptr;
  }
  if (!opj_decode(codec.get(), stream.get(), image.get()) || !opj_end_decompress(codec.get(), stream.get())) {
    state.SkipWithError("OpenJPEG did not decode");
    image.reset();
  }
  return image;
}

void BM_DecodeOpenJpeg(benchmark::State& state) {
  const auto& file = Encoded();
  for (auto _ : state) {
    jp2::TImagePtr image = DecodeWithOpenJpeg(state, file);
    if (image) benchmark::DoNotOptimize(image->comps[0].data);
  }
}

// The rows opj_decompress makes of three 8-bit planes for a PPM file: each
// sample moved up by half its range when signed, held to 0..255, and the
// planes interleaved red, green, blue, rows top first. opj_decompress writes
// them to a file as it goes; here they go into a fresh buffer of the
// picture's size, as our bitmap is fresh for each load.
std::unique_ptr<uint8_t[]> OpenJpegRows(const opj_image_t& image) {
  const size_t width = image.comps[0].w, height = image.comps[0].h;
  auto rows = std::make_unique_for_overwrite<uint8_t[]>(width * height * 3);
  const OPJ_INT32* plane[3];
  int adjust[3];
  for (int c = 0; c < 3; ++c) {
    plane[c] = image.comps[c].data;
    adjust[c] = image.comps[c].sgnd ? 1 << (image.comps[c].prec - 1) : 0;
  }
  uint8_t* out = rows.get();
  for (size_t i = 0; i < width * height; ++i)
    for (int c = 0; c < 3; ++c) *out++ = static_cast<uint8_t>(std::clamp(plane[c][i] + adjust[c], 0, 255));
  return rows;
}

void BM_DecodeOpenJpegRows(benchmark::State& state) {
  const auto& file = Encoded();
  for (auto _ : state) {
    jp2::TImagePtr image = DecodeWithOpenJpeg(state, file);
    if (!image || image->numcomps < 3) {
      state.SkipWithError("OpenJPEG gave no three planes");
      continue;
    }
    std::unique_ptr<uint8_t[]> rows = OpenJpegRows(*image);
    benchmark::DoNotOptimize(rows.get());
  }
}

// Seconds for Pillow's open and load of the file, the least of 3 runs in one
// Python process; 0 when Python or Pillow is missing.
double PillowSeconds() {
  const auto& dir = benchscratch::ScratchFolder("j2k");
  const std::string file = (dir / "photo.jp2").string(), script = (dir / "peer.py").string();
  {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(Encoded().data()), std::streamsize(Encoded().size()));
    std::ofstream py(script);
    py << "import sys, time\n"
          "from PIL import Image\n"
          "best = 1e9\n"
          "for _ in range(3):\n"
          "    t = time.perf_counter()\n"
          "    im = Image.open(sys.argv[1])\n"
          "    im.load()\n"
          "    best = min(best, time.perf_counter() - t)\n"
          "print(best)\n";
  }
  FILE* pipe = popen(("/usr/bin/python3 '" + script + "' '" + file + "' 2>/dev/null").c_str(), "r");
  char line[64] = {};
  const bool got = pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr;
  if (pipe != nullptr) pclose(pipe);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return got ? std::atof(line) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("DecodeOurs", BM_DecodeOurs)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
  benchmark::RegisterBenchmark("DecodeOpenJpeg", BM_DecodeOpenJpeg)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->Repetitions(3);
  benchmark::RegisterBenchmark("DecodeOpenJpegRows", BM_DecodeOpenJpegRows)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->Repetitions(3);
  benchmark::Initialize(&argc, argv);
  TLeastTimeReporter reporter(true);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.Time("DecodeOurs"), opj = reporter.Time("DecodeOpenJpeg"),
               opjRows = reporter.Time("DecodeOpenJpegRows"), pil = PillowSeconds();
  std::printf("\nours / peer time (below 1 is faster), 24 MP JP2 decode; ours is the filter's whole load\n");
  if (ours > 0 && opj > 0) std::printf("  / OpenJPEG's decode alone                %.3f (goal 1.0)\n", ours / opj);
  if (ours > 0 && opjRows > 0)
    std::printf("  / OpenJPEG's decode and its 8-bit rows   %.3f (goal 1.0, like with like)\n", ours / opjRows);
  if (ours > 0 && pil > 0) std::printf("  / Pillow's open and load                 %.3f (goal 1.0)\n", ours / pil);
  benchmark::Shutdown();
  return 0;
}
