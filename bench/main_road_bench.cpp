// The icon maker's main road on a 24-megapixel photograph: decoding the JPEG,
// converting it to the 48, 32 and 16 pixel images, assembling the result and
// writing the .ico, against decoding the JPEG alone (libjpeg in both: the
// program's JPEG filter reads through it too); the same road from a PNG of
// the photograph against libpng decoding it; loading into the view's bitmap
// against the filter's own load into a memory bitmap. Prints each ratio
// beside its goal.
#include <benchmark/benchmark.h>
#include <jpeglib.h>


#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "app/icon_converter.h"
#include "app/picture_transfer.h"
#include "app/program_start.h"
#include "imaging/io/image_lib_io.h"
#include "least_time_reporter.h"
#include "app/result_assembly.h"
#include "photo_jpeg.h"
#include "peer_pixels.h"
#include "png_peer.h"
#include "platform/graphics/bitmap_overwrite.h"
#include "platform/graphics/graphics_bitmap.h"
#include "platform/rtl/streams.h"
#include "proc_status.h"

namespace {

constexpr int kWidth = 6000, kHeight = 4000;

const std::vector<uint8_t>& Jpeg() {
  static const std::vector<uint8_t> jpeg = benchphoto::MakeJpeg(kWidth, kHeight);
  return jpeg;
}

// Decodes into rows given by rowAt(y), as blue, green, red.
template <class RowAt>
void Decode(const std::vector<uint8_t>& jpeg, RowAt rowAt) {
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, jpeg.data(), jpeg.size());
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(&d);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = rowAt(int(d.output_scanline));
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
}

void BM_DecodeJpeg(benchmark::State& state) {
  for (auto _ : state) {
    TPeerPixels pixels(size_t(kWidth) * kHeight * 3);
    Decode(Jpeg(), [&](int y) { return pixels.get() + size_t(y) * kWidth * 3; });
    benchmark::DoNotOptimize(pixels.get());
  }
}

// The picture to the saved icon: converted, assembled with no options, written.
void ConvertAndSave(TBitmap* source) {
  TAdvancedIcon base, display, result, thumb;
  MakeIconFromBitmap(source, &base, false, clNone, itmNone, irfLanczos3, true, true);
  UpdateResultIcon(base, TResultOptions{}, display, result, thumb);
  TMemoryStream ico;
  result.SaveToStream(ico);
  benchmark::DoNotOptimize(ico.Size());
}

// The decoder writes every row, so the bitmap is sized as the program's
// readers size theirs: not painted with the brush first.
void MainRoadOnce() {
  TBitmap source;
  source.SetPixelFormat(pf24bit);
  {
    TBitmapOverwriteScope overwrite;
    source.SetSize(kWidth, kHeight);
  }
  Decode(Jpeg(), [&](int y) { return static_cast<uint8_t*>(source.ScanLine(y)); });
  ConvertAndSave(&source);
}

void BM_MainRoad(benchmark::State& state) {
  for (auto _ : state) MainRoadOnce();
}

const std::vector<uint8_t>& Png();
void LoadInto(TIEBitmap& bitmap, const std::vector<uint8_t>& file, bool png);

// The road as the window runs it: the program's JPEG or PNG filter reads into the
// view's library bitmap (kept in a framework bitmap, as the view keeps it),
// and the whole picture, no selection and no colour key, goes to the
// converter where it lies.
void WindowRoad(const std::vector<uint8_t>& file, bool png) {
  TIEBitmap view;
  view.SetLocation(ieTBitmap);
  LoadInto(view, file, png);
  TBitmap copy;
  TBitmap* source = SharedFrameworkBitmap(view);
  if (!source) {
    IEBitmapToBitmap32(view, copy);
    source = &copy;
  }
  ConvertAndSave(source);
}

void WindowRoadOnce() { WindowRoad(Jpeg(), false); }

void BM_WindowRoad(benchmark::State& state) {
  for (auto _ : state) WindowRoadOnce();
}

// The photograph as a PNG (quick compression, as a camera or editor's
// export would be), for the PNG road and its peer.
const std::vector<uint8_t>& Png() {
  static const std::vector<uint8_t> png = [] {
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 3);
    Decode(Jpeg(), [&](int y) { return pixels.data() + size_t(y) * kWidth * 3; });
    return pngpeer::Encode(kWidth, kHeight, 2, pixels.data(), true, PNG_FILTER_SUB | PNG_FILTER_UP, 1);
  }();
  return png;
}

// libpng decoding the PNG into blue, green, red rows.
void BM_DecodePng(benchmark::State& state) {
  for (auto _ : state) {
    TPeerPixels pixels(size_t(kWidth) * kHeight * 3);
    TPngMemorySource src{Png().data(), Png().size(), 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) std::abort();
    SetPngMemorySource(png, src);
    png_read_info(png, info);
    png_set_bgr(png);
    png_read_update_info(png, info);
    for (int y = 0; y < kHeight; y++) png_read_row(png, pixels.get() + size_t(y) * kWidth * 3, nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    benchmark::DoNotOptimize(pixels.get());
  }
}

// The file into a library bitmap kept where given, through the program's
// filters. The filters read the file's bytes where they lie, as the peers do
// (a copy of a 20 MB PNG would count in the road's peak memory, which is about
// the pixels, not the file).
void LoadInto(TIEBitmap& bitmap, const std::vector<uint8_t>& file, bool png) {
  auto io = TImageLibIO::CreateForBitmap(&bitmap);
  TCustomMemoryStream stream(file.data(), int64_t(file.size()));
  if (png)
    io->LoadPNGStream(stream);
  else
    io->LoadJPEGStream(stream);
  if (io->Aborting()) std::abort();  // the road needs its picture
}

// The road from a PNG as the window runs it.
void PngWindowRoadOnce() { WindowRoad(Png(), true); }

void BM_PngWindowRoad(benchmark::State& state) {
  for (auto _ : state) PngWindowRoadOnce();
}

// The JPEG into a memory bitmap (the filter's own load) and into the view's
// framework bitmap.
void BM_FilterLoad(benchmark::State& state) {
  for (auto _ : state) {
    TIEBitmap bitmap;
    LoadInto(bitmap, Jpeg(), false);
  }
}

void BM_ViewLoad(benchmark::State& state) {
  for (auto _ : state) {
    TIEBitmap view;
    view.SetLocation(ieTBitmap);
    LoadInto(view, Jpeg(), false);
  }
}

// The road once, its peak resident memory above what was resident before
// against the picture's pixel bytes (the peak is reset through clear_refs).
void PrintPeakMemory(const char* what, void (*road)()) {
  std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (!f) return;
  std::fputs("5", f);
  std::fclose(f);
  const long before = StatusKb("VmRSS");
  road();
  const long peak = StatusKb("VmHWM");
  if (before < 0 || peak < 0) return;
  const double pictureKb = double(kWidth) * kHeight * 3 / 1024;
  std::printf("%s peak memory / picture bytes: %.2f (goal 1.2 or less)\n", what, (peak - before) / pictureKb);
}

BENCHMARK(BM_DecodeJpeg)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MainRoad)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WindowRoad)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DecodePng)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PngWindowRoad)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FilterLoad)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ViewLoad)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  StartLibraries();
  Jpeg();  // made once, outside every timing
  PrintPeakMemory("main road", MainRoadOnce);
  PrintPeakMemory("window road", WindowRoadOnce);
  Png();
  PrintPeakMemory("PNG window road", PngWindowRoadOnce);
  struct Reporter : benchmark::ConsoleReporter {
    Reporter() : ConsoleReporter(ConsoleOutputOptions()) {}
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run>& runs) override {
      for (const Run& r : runs) {
        std::string name = r.benchmark_name();
        name = name.substr(0, name.find('/'));
        times[name] = r.GetAdjustedRealTime();
      }
      ConsoleReporter::ReportRuns(runs);
    }
    void Ratio(const char* what, const char* ours, const char* peer, double goal) {
      const double a = times[ours], b = times[peer];
      if (a > 0 && b > 0) std::printf("%s: %.2f (goal %.1f or less)\n", what, a / b, goal);
    }
  } reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Ratio("main road / JPEG decode", "BM_MainRoad", "BM_DecodeJpeg", 1.5);
  reporter.Ratio("window road / JPEG decode", "BM_WindowRoad", "BM_DecodeJpeg", 1.5);
  reporter.Ratio("PNG window road / libpng decode", "BM_PngWindowRoad", "BM_DecodePng", 1.2);
  reporter.Ratio("view load / filter load", "BM_ViewLoad", "BM_FilterLoad", 1.1);
  benchmark::Shutdown();
  return 0;
}
