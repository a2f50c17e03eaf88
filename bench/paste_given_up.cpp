// Pastes given up. Another program's progressive JPEG of 8000 x 6000 pixels
// held on the clipboard (as xclip holds it, its bytes had whole): the paste
// read to its end, against the same paste given up a tenth of the way into
// that read, timed from the stop to the reader's end (its scans are gathered
// before its first row, with its whole coefficient buffer held). Then five
// Ctrl+V / Escape pairs a tenth of a read apart and a last Ctrl+V read to its
// end, as the window's paste runs them: their peak memory against one
// paste's, and their time to the last picture against one read's.
#include <benchmark/benchmark.h>

#include <jpeglib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "app/background_paste.h"
#include "app/program_start.h"
#include "imaging/core/ie_proc.h"
#include "least_time_reporter.h"
#include "photo_jpeg.h"
#include "platform/rtl/threads.h"
#include "platform/win/clipboard.h"
#include "platform/win/global_memory.h"
#include "proc_status.h"

namespace {

using TClock = std::chrono::steady_clock;
constexpr int kWidth = 8000, kHeight = 6000;

std::vector<uint8_t> ProgressivePhoto() {
  std::vector<uint8_t> rgb(size_t(kWidth) * 3);
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = kWidth;
  c.image_height = kHeight;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    benchphoto::PhotoRow(rgb.data(), kWidth, int(c.next_scanline));
    JSAMPROW row = rgb.data();
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> bytes(out, out + size);
  std::free(out);
  return bytes;
}

// The JPEG held on the clipboard, once.
void HoldOnTheClipboard() {
  static const bool held = [] {
    const std::vector<uint8_t> jpeg = ProgressivePhoto();
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, jpeg.size());
    std::memcpy(GlobalLock(block), jpeg.data(), jpeg.size());
    GlobalUnlock(block);
    if (!OpenClipboard(nullptr)) return false;
    EmptyClipboard();
    SetClipboardData(RegisterClipboardFormat("image/jpeg"), block);
    CloseClipboard();
    std::printf("progressive JPEG of %d x %d: %zu bytes\n", kWidth, kHeight, jpeg.size());
    return true;
  }();
  if (!held) std::abort();
}

// The peak memory from here on: the process's high-water mark set back to
// what it holds now.
void ResetPeak() {
  if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

double Seconds(TClock::duration d) { return std::chrono::duration<double>(d).count(); }

std::unique_ptr<TIEClipboardPicture> Chosen() {
  auto picture = std::make_unique<TIEClipboardPicture>();
  if (!picture->Choose() || !picture->Pending()) std::abort();
  return picture;
}

double gReadSeconds = 0;  // one whole read, for the pauses of the others

void BM_HeldRead(benchmark::State& state) {
  HoldOnTheClipboard();
  for (auto _ : state) {
    ResetPeak();
    const long base = StatusKb("VmRSS");
    auto picture = Chosen();
    const TClock::time_point start = TClock::now();
    if (!picture->Read(nullptr)) state.SkipWithError("not read");
    const double seconds = Seconds(TClock::now() - start);
    state.SetIterationTime(seconds);
    gReadSeconds = gReadSeconds > 0 ? std::min(gReadSeconds, seconds) : seconds;
    state.counters["peak MB"] = double(StatusKb("VmHWM") - base) / 1024;
  }
}

// From the stop to the reader's end.
void BM_GivenUpRead(benchmark::State& state) {
  HoldOnTheClipboard();
  for (auto _ : state) {
    auto picture = Chosen();
    std::atomic<bool> stop{false};
    TClock::time_point ended{};
    std::thread reader([&] {
      picture->Read(&stop);
      ended = TClock::now();
    });
    std::this_thread::sleep_for(std::chrono::duration<double>(gReadSeconds / 10));
    const TClock::time_point stopped = TClock::now();
    stop = true;
    reader.join();
    state.SetIterationTime(Seconds(ended - stopped));
  }
}

// Five Ctrl+V / Escape pairs, then a Ctrl+V read to its end, as the window
// runs them: each paste on its thread, the done of the last through the
// main thread's queue.
void BM_GivenUpInARow(benchmark::State& state) {
  HoldOnTheClipboard();
  for (auto _ : state) {
    ResetPeak();
    const long base = StatusKb("VmRSS");
    const TClock::time_point start = TClock::now();
    for (int k = 0; k < 5; ++k) {
      TBackgroundPaste given(Chosen(), [](bool) {});
      std::this_thread::sleep_for(std::chrono::duration<double>(gReadSeconds / 10));
    }
    bool done = false, read = false;
    TBackgroundPaste last(Chosen(), [&](bool r) {
      done = true;
      read = r;
    });
    while (!done) CheckSynchronize(5);
    if (!read) state.SkipWithError("the last paste gave no picture");
    state.SetIterationTime(Seconds(TClock::now() - start));
    state.counters["peak MB"] = double(StatusKb("VmHWM") - base) / 1024;
    while (TBackgroundPaste::Threads() > 0) CheckSynchronize(5);
  }
}

}  // namespace

int main(int argc, char** argv) {
  StartLibraries();
  benchmark::RegisterBenchmark("HeldRead", BM_HeldRead)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
  benchmark::RegisterBenchmark("GivenUpRead", BM_GivenUpRead)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->Repetitions(3);
  benchmark::RegisterBenchmark("GivenUpInARow", BM_GivenUpInARow)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->Repetitions(3);
  benchmark::Initialize(&argc, argv);
  TLeastTimeReporter reporter(true);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double held = reporter.Time("HeldRead");
  if (held > 0) {
    std::printf("\ngiven up / whole read, time from the stop to the reader's end: %.3f (goal: below 0.05)\n",
                reporter.Time("GivenUpRead") / held);
    std::printf("five given up then one read / one read, time: %.2f (goal: below 2.5)\n",
                reporter.Time("GivenUpInARow") / held);
    std::printf("peak memory: compare the counters (goal: five given up then one read within 1.3 x one read)\n");
  }
  benchmark::Shutdown();
  StopLibraries();
  return 0;
}
