// Another program pasting the PNG of a 24-megapixel photo the program copied,
// against the same bytes handed from one xclip to another, in the same run
// on an X server of the benchmark's own (Xvfb): once the PNG is made, and
// asked straight after Ctrl+C (the PNG's making then counts too). The PNG's
// making alone is timed beside them, on every core and on one. Each paste is xclip's, served while the
// window's loop runs, timed from xclip's start to its end.
//
// The other way: xclip holds the photo's PNG (as the library writes it, and
// as the program's quick copy made it) and the program pastes it as Ctrl+V
// does, from the paste's start until the picture is in a view on the screen,
// against one decode of the same PNG by the library. And xclip holding the
// photo only as a JPEG, as a BMP or as the library's PNG: the paste until the
// picture is in the view against opening the same file into that view, in
// time and in the process's CPU time (every thread of the program; xclip's
// and the X server's are their own).
//
// The window's own copy of the photo, Ctrl+C then Ctrl+V, until the picture is
// in the view, against the photo opened into the view, and the longest the
// window's thread is held meanwhile against the same paste done wholly on
// that thread (as the window did it before).
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "app/background_copy.h"
#include "app/background_paste.h"
#include "app/program_start.h"
#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_proc.h"
#include "imaging/core/ie_thread_pool.h"
#include "imaging/io/clipboard_png.h"
#include "imaging/io/image_lib_io.h"
#include "imaging/views/image_view.h"
#include "least_time_reporter.h"
#include "tests/support/own_x_server.h"
#include "photo_jpeg.h"
#include "platform/ui/forms.h"
#include "platform/ui/qt/qt_backend.h"
#include "platform/ui/ui_backend.h"
#include "platform/win/clipboard.h"
#include "scratch_folder.h"

namespace {

constexpr int kWidth = 6000, kHeight = 4000;
using TClock = std::chrono::steady_clock;

// The photo as the view holds it: 24-bit rows (blue, green, red) with a
// camera's grain over its waves, which deflate cannot take away.
TIEBitmap& Photo() {
  static TIEBitmap* photo = [] {
    auto* b = new TIEBitmap();
    b->SetLocation(ieTBitmap);
    b->Allocate(kWidth, kHeight, ie24RGB);
    std::vector<uint8_t> rgb(size_t(kWidth) * 3);
    for (int y = 0; y < kHeight; ++y) {
      benchphoto::PhotoRow(rgb.data(), kWidth, y);
      uint8_t* row = b->ScanLine(y);
      for (int x = 0; x < kWidth; ++x) {
        uint32_t n = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u;
        n ^= n >> 15;
        n *= 0x2C1B3C6Du;
        for (int k = 0; k < 3; ++k) {
          const int grain = int(n >> (8 * k) & 15) - 8;
          row[3 * x + k] = uint8_t(std::clamp(rgb[3 * size_t(x) + 2 - size_t(k)] + grain, 0, 255));
        }
      }
    }
    return b;
  }();
  return *photo;
}

std::string gPngFile;  // the copy's PNG, as xclip pasted it once

double Seconds(TClock::time_point from) { return std::chrono::duration<double>(TClock::now() - from).count(); }

// Runs the shell command while the window's loop runs; its status and the
// seconds it took, timed where it runs.
int RunWhileLoopTurns(const std::string& command, double& seconds) {
  auto run = std::async(std::launch::async, [command] {
    const auto start = TClock::now();
    const int status = std::system(command.c_str());
    return std::make_pair(status, Seconds(start));
  });
  while (run.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    Application->ProcessMessages();
    UIBackend().WaitForEvents(5);
  }
  const auto [status, took] = run.get();
  seconds = took;
  return status;
}

const char* kPaste = "timeout 120 xclip -o -selection clipboard -t image/png > /dev/null";

void Copy() {
  static auto proc = TImageLibProc::CreateForBitmap(&Photo());
  if (!proc->CopySelectionToClipboard()) std::abort();
}

bool WaitForPng() {
  const auto start = TClock::now();
  while (qtinput::DesktopClipboardPngBytes() == 0) {
    if (Seconds(start) > 120) return false;
    Application->ProcessMessages();
    UIBackend().WaitForEvents(5);
  }
  return true;
}

// The program copies the photo and another program pastes it, once its PNG
// is made (each paste of one copy) or at once.
void PasteRound(benchmark::State& state, bool atOnce) {
  if (!atOnce) {
    Copy();
    if (!WaitForPng()) state.SkipWithError("no PNG made");
  }
  for (auto _ : state) {
    if (atOnce) Copy();
    double seconds = 0;
    if (RunWhileLoopTurns(kPaste, seconds) != 0) state.SkipWithError("the paste failed");
    state.SetIterationTime(seconds);
  }
}

void BM_PasteOnceThePngIsMade(benchmark::State& state) { PasteRound(state, false); }
void BM_PasteRightAfterCopy(benchmark::State& state) { PasteRound(state, true); }

// The peer: the same bytes given by one xclip and pasted by another.
void BM_XclipToXclip(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    // It returns once it owns the clipboard, and serves it from the
    // background until another program takes it.
    if (std::system(("xclip -selection clipboard -t image/png -i " + gPngFile).c_str()) != 0)
      state.SkipWithError("xclip -i failed");
    state.ResumeTiming();
    double seconds = 0;
    if (RunWhileLoopTurns(kPaste, seconds) != 0) state.SkipWithError("the paste failed");
    state.SetIterationTime(seconds);
  }
}

// The PNG's making alone, on the worker threads (on a machine of two cores,
// one other core is all it may get: one worker is timed too).
void MakePng(benchmark::State& state, int workers) {
  IEWorkerCountOverride = workers;
  for (auto _ : state) benchmark::DoNotOptimize(QuickPng(Photo()));
  IEWorkerCountOverride = 0;
}
void BM_MakePng(benchmark::State& state) { MakePng(state, 0); }
void BM_MakePngOnOneWorker(benchmark::State& state) { MakePng(state, 1); }

BENCHMARK(BM_MakePng)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2)->Repetitions(3);
BENCHMARK(BM_MakePngOnOneWorker)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2)->Repetitions(3);
BENCHMARK(BM_PasteOnceThePngIsMade)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3)->Repetitions(3);
BENCHMARK(BM_PasteRightAfterCopy)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2)->Repetitions(3);
BENCHMARK(BM_XclipToXclip)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3)->Repetitions(3);

// The photo's PNG as the library writes it by default.
std::string gLibraryPngFile;

// A view on a form on the screen, as the main window shows the picture.
TImageLibView* View() {
  static TImageLibView* view = [] {
    auto* form = new TForm(Application);
    form->SetClientWidth(800);
    form->SetClientHeight(600);
    auto* v = new TImageLibView(form);
    v->SetParent(form);
    v->SetBounds(0, 0, 800, 600);
    form->Show();
    Application->ProcessMessages();
    return v;
  }();
  return view;
}

std::vector<uint8_t> FileBytes(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<uint8_t>{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// xclip takes the clipboard with the file's PNG; true once the program has
// heard of it.
bool XclipOffers(const std::string& file, const std::string& type = "image/png") {
  const DWORD before = GetClipboardSequenceNumber();
  if (std::system(("xclip -selection clipboard -t " + type + " -i " + file).c_str()) != 0) return false;
  const auto start = TClock::now();
  while (GetClipboardSequenceNumber() == before || !IsClipboardFormatAvailable(CF_DIB)) {
    if (Seconds(start) > 60) return false;
    Application->ProcessMessages();
    UIBackend().WaitForEvents(5);
  }
  return true;
}

// The paste as Ctrl+V runs it: the format chosen, the picture fetched and
// decoded off the window's thread while the loop runs, then taken into the
// view and painted.
bool PasteIntoTheView() {
  auto picture = std::make_unique<TIEClipboardPicture>();
  picture->SetLocation(View()->GetProc()->PasteLocation());
  if (!picture->Choose()) return false;
  bool done = false, read = !picture->Pending();
  std::unique_ptr<TBackgroundPaste> paste;
  TIEBitmap* pasted = &picture->Picture();
  if (picture->Pending()) {
    paste = std::make_unique<TBackgroundPaste>(std::move(picture), [&](bool ok) {
      read = ok;
      done = true;
    });
    while (!done) {
      Application->ProcessMessages();
      if (!done) UIBackend().WaitForEvents(5);
    }
    pasted = &paste->Picture();
  }
  if (!read) return false;
  View()->GetProc()->TakePastedPicture(*pasted);
  View()->Fit();
  Application->ProcessMessages();
  return View()->GetIEBitmap()->Width() == kWidth;
}

// The CPU time of every thread of the process.
double ProcessSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The least process CPU time an iteration of each benchmark took.
std::map<std::string, double> gLeastCpu;
void KeepCpu(const char* name, double seconds) {
  auto [it, inserted] = gLeastCpu.emplace(name, seconds);
  if (!inserted) it->second = std::min(it->second, seconds);
}
double LeastCpu(const std::string& name) {
  const auto it = gLeastCpu.find(name);
  return it == gLeastCpu.end() ? 0 : it->second;
}

void EmptyTheView() {
  View()->GetIEBitmap()->Allocate(1, 1, ie24RGB);
  View()->Update();
}

// name: the benchmark's, for its CPU time.
void PasteFromXclip(benchmark::State& state, const std::string& file, const char* name = "",
                    const char* type = "image/png") {
  for (auto _ : state) {
    state.PauseTiming();
    EmptyTheView();
    if (!XclipOffers(file, type)) state.SkipWithError("xclip's copy never reached the program");
    state.ResumeTiming();
    const auto start = TClock::now();
    const double cpu = ProcessSeconds();
    if (!PasteIntoTheView()) state.SkipWithError("the paste gave no photo");
    state.SetIterationTime(Seconds(start));
    KeepCpu(name, ProcessSeconds() - cpu);
  }
}
void BM_PasteTheLibrarysPng(benchmark::State& state) { PasteFromXclip(state, gLibraryPngFile, __func__); }
void BM_PasteTheQuickPng(benchmark::State& state) { PasteFromXclip(state, gPngFile); }

// The photo as a JPEG (quality 90) and as a BMP, written by the library.
std::string gJpegFile, gBmpFile;
void BM_PasteAJpegOffer(benchmark::State& state) { PasteFromXclip(state, gJpegFile, __func__, "image/jpeg"); }
void BM_PasteABmpOffer(benchmark::State& state) { PasteFromXclip(state, gBmpFile, __func__, "image/bmp"); }

// The peer of each: the same file opened into the same view and shown.
void OpenIntoTheView(benchmark::State& state, const std::string& file, const char* name) {
  for (auto _ : state) {
    state.PauseTiming();
    EmptyTheView();
    state.ResumeTiming();
    const auto start = TClock::now();
    const double cpu = ProcessSeconds();
    View()->GetIO()->LoadFile(file);
    View()->Fit();
    Application->ProcessMessages();
    if (View()->GetIEBitmap()->Width() != kWidth) state.SkipWithError("the file gave no photo");
    state.SetIterationTime(Seconds(start));
    KeepCpu(name, ProcessSeconds() - cpu);
  }
}
void BM_OpenTheLibrarysPng(benchmark::State& state) { OpenIntoTheView(state, gLibraryPngFile, __func__); }

// What the bytes alone cost to come over the X server: another program (an
// xclip) receiving the BMP from the xclip that holds it, and dropping them.
void BM_XclipReceivesTheBmp(benchmark::State& state) {
  if (!XclipOffers(gBmpFile, "image/bmp")) state.SkipWithError("xclip's copy never reached the program");
  for (auto _ : state) {
    double seconds = 0;
    if (RunWhileLoopTurns("timeout 120 xclip -o -selection clipboard -t image/bmp > /dev/null", seconds) != 0)
      state.SkipWithError("the paste failed");
    state.SetIterationTime(seconds);
  }
}
void BM_OpenTheJpeg(benchmark::State& state) { OpenIntoTheView(state, gJpegFile, __func__); }
void BM_OpenTheBmp(benchmark::State& state) { OpenIntoTheView(state, gBmpFile, __func__); }

// The peer: the same PNG decoded once by the library, from memory.
void DecodeOnce(benchmark::State& state, const std::string& file) {
  const std::vector<uint8_t> png = FileBytes(file);
  for (auto _ : state) {
    TIEBitmap b;
    auto io = TImageLibIO::CreateForBitmap(&b);
    io->LoadBuffer(png.data(), int64_t(png.size()), ioPNG);
    if (b.Width() != kWidth) state.SkipWithError("the decode gave no photo");
  }
}
void BM_DecodeTheLibrarysPng(benchmark::State& state) { DecodeOnce(state, gLibraryPngFile); }
void BM_DecodeTheQuickPng(benchmark::State& state) { DecodeOnce(state, gPngFile); }

BENCHMARK(BM_DecodeTheLibrarysPng)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2)->Repetitions(3);
BENCHMARK(BM_PasteTheLibrarysPng)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2)->Repetitions(3);
BENCHMARK(BM_DecodeTheQuickPng)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2)->Repetitions(3);
BENCHMARK(BM_PasteTheQuickPng)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2)->Repetitions(3);
BENCHMARK(BM_OpenTheLibrarysPng)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2)->Repetitions(3);
BENCHMARK(BM_OpenTheJpeg)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2)->Repetitions(3);
BENCHMARK(BM_PasteAJpegOffer)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2)->Repetitions(3);
BENCHMARK(BM_OpenTheBmp)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2)->Repetitions(3);
BENCHMARK(BM_PasteABmpOffer)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2)->Repetitions(3);
BENCHMARK(BM_XclipReceivesTheBmp)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2)->Repetitions(3);

// The window's own copy pasted: the photo in the view, Ctrl+C as the window
// gives it (the pixels written on the copy's thread) and Ctrl+V straight
// after, as the window takes it: what Choose leaves pending read on the
// paste's thread while the loop turns, then the copy let go of and the
// picture taken into the view, until it is on the screen. Beside the time,
// the longest the window's thread was held in one go from Ctrl+C on (each
// stretch of its own work between two waits for events). The twin does all
// of it on the window's thread, as the window did before: the wait for the
// copy, the read and the take.
std::map<std::string, double> gHeld;
void KeepHeld(const char* name, double seconds) {
  double& most = gHeld[name];
  most = std::max(most, seconds);
}

bool PasteTheOwnCopy(bool onTheWindowsThread, double& held) {
  TImageLibProc* proc = View()->GetProc();
  auto busy = TClock::now();
  auto waitForEvents = [&] {
    held = std::max(held, Seconds(busy));
    UIBackend().WaitForEvents(5);
    busy = TClock::now();
  };
  std::unique_ptr<TIEClipboardCopy> started = proc->StartSelectionCopy();
  if (!started) return false;
  auto copy = std::make_unique<TBackgroundCopy>(std::move(started));
  Application->ProcessMessages();
  waitForEvents();  // the loop's turn between the two keys
  auto picture = std::make_unique<TIEClipboardPicture>();
  picture->SetLocation(proc->PasteLocation());
  if (onTheWindowsThread) copy->Finish();
  if (!proc->PrepareBitmap() || !picture->Choose()) return false;
  bool read = !picture->Pending();
  TIEBitmap* pasted = &picture->Picture();
  std::unique_ptr<TBackgroundPaste> paste;
  if (picture->Pending() && onTheWindowsThread) {
    read = picture->Read();
  } else if (picture->Pending()) {
    bool done = false;
    paste = std::make_unique<TBackgroundPaste>(std::move(picture), [&](bool ok) {
      read = ok;
      done = true;
    });
    while (!done) {
      Application->ProcessMessages();
      if (!done) waitForEvents();
    }
    pasted = &paste->Picture();
  }
  if (!read) return false;
  copy.reset();
  proc->TakePastedPicture(*pasted);
  View()->Fit();
  Application->ProcessMessages();
  held = std::max(held, Seconds(busy));
  return View()->GetIEBitmap()->Width() == kWidth;
}

void OwnCopyRound(benchmark::State& state, bool onTheWindowsThread, const char* name) {
  // As in the window, which has no Undo: no snapshot of the picture before.
  const bool undo = View()->GetProc()->AutoUndo();
  View()->GetProc()->SetAutoUndo(false);
  for (auto _ : state) {
    state.PauseTiming();
    View()->GetIEBitmap()->Assign(&Photo());
    View()->Update();
    Application->ProcessMessages();
    state.ResumeTiming();
    const auto start = TClock::now();
    const double cpu = ProcessSeconds();
    double held = 0;
    if (!PasteTheOwnCopy(onTheWindowsThread, held)) state.SkipWithError("the paste gave no photo");
    state.SetIterationTime(Seconds(start));
    KeepCpu(name, ProcessSeconds() - cpu);
    KeepHeld(name, held);
  }
  View()->GetProc()->SetAutoUndo(undo);
}
void BM_PasteTheOwnCopy(benchmark::State& state) { OwnCopyRound(state, false, __func__); }
void BM_PasteTheOwnCopyOnTheWindowsThread(benchmark::State& state) { OwnCopyRound(state, true, __func__); }

BENCHMARK(BM_PasteTheOwnCopy)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2)->Repetitions(3);
BENCHMARK(BM_PasteTheOwnCopyOnTheWindowsThread)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(2)
    ->Repetitions(3);

// The copy's PNG as another program gets it, kept for the peer; false when
// the paste does not give the PNG the program made, byte for byte.
bool KeepThePng() {
  Copy();
  if (!WaitForPng()) return false;
  const std::vector<uint8_t> png = qtinput::DesktopClipboardData("image/png");
  gPngFile = (benchscratch::ScratchFolder("clipboard_paste") / "copy.png").string();
  double seconds = 0;
  if (RunWhileLoopTurns("timeout 120 xclip -o -selection clipboard -t image/png > " + gPngFile, seconds) != 0)
    return false;
  std::ifstream in(gPngFile, std::ios::binary);
  const std::vector<uint8_t> pasted{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::printf("the PNG: %.1f MB (the pixels: %.1f MB)\n", double(png.size()) / 1e6, double(kWidth) * kHeight * 3 / 1e6);
  return !png.empty() && pasted == png;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (std::system("command -v xclip >/dev/null 2>&1 && command -v Xvfb >/dev/null 2>&1") != 0) {
    std::printf("needs xclip and Xvfb\n");
    return 1;
  }
  qvtest::TOwnXServer server;
  if (server.Display().empty()) {
    std::printf("no X server could be started: %s\n", server.Why().c_str());
    return 1;
  }
  setenv("DISPLAY", server.Display().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  StartLibraries();
  SetUIBackend(MakeQtBackend());
  InitializeUI();
  Photo();
  if (!KeepThePng()) {
    std::printf("the PNG another program pasted is not the one the program made\n");
    return 1;
  }
  gLibraryPngFile = (benchscratch::ScratchFolder("clipboard_paste") / "photo.png").string();
  TImageLibIO::CreateForBitmap(&Photo())->SaveFile(gLibraryPngFile);
  if (FileBytes(gLibraryPngFile).empty()) {
    std::printf("the photo's PNG could not be written\n");
    return 1;
  }
  std::printf("the library's PNG of it: %.1f MB\n", double(FileBytes(gLibraryPngFile).size()) / 1e6);
  gJpegFile = (benchscratch::ScratchFolder("clipboard_paste") / "photo.jpg").string();
  gBmpFile = (benchscratch::ScratchFolder("clipboard_paste") / "photo.bmp").string();
  TImageLibIO::CreateForBitmap(&Photo())->SaveFile(gJpegFile);
  TImageLibIO::CreateForBitmap(&Photo())->SaveFile(gBmpFile);
  if (FileBytes(gJpegFile).empty() || FileBytes(gBmpFile).empty()) {
    std::printf("the photo's JPEG or BMP could not be written\n");
    return 1;
  }
  std::printf("its JPEG: %.1f MB, its BMP: %.1f MB\n", double(FileBytes(gJpegFile).size()) / 1e6,
              double(FileBytes(gBmpFile).size()) / 1e6);
  TLeastTimeReporter reporter(true);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double peer = reporter.Time("BM_XclipToXclip");
  auto ratio = [&](const char* what, const char* name, const char* goal) {
    if (peer > 0 && reporter.Time(name) > 0) std::printf("%s / the same bytes between two xclips: %.2f%s\n", what, reporter.Time(name) / peer, goal);
  };
  ratio("a paste once the PNG is made", "BM_PasteOnceThePngIsMade", " (goal: near 1)");
  ratio("a paste right after Ctrl+C", "BM_PasteRightAfterCopy", "");
  ratio("the PNG's making alone", "BM_MakePng", "");
  ratio("the PNG's making on one worker", "BM_MakePngOnOneWorker", "");
  auto pasted = [&](const char* what, const char* paste, const char* decode) {
    if (reporter.Time(paste) > 0 && reporter.Time(decode) > 0)
      std::printf("%s pasted from xclip until it is in the view / one decode of it by the library: %.2f (goal: near 1)\n",
                  what, reporter.Time(paste) / reporter.Time(decode));
  };
  pasted("the library's PNG", "BM_PasteTheLibrarysPng", "BM_DecodeTheLibrarysPng");
  pasted("the quick PNG", "BM_PasteTheQuickPng", "BM_DecodeTheQuickPng");
  auto opened = [&](const char* what, const char* paste, const char* open) {
    if (reporter.Time(paste) > 0 && reporter.Time(open) > 0)
      std::printf("%s pasted from xclip until it is in the view / the same file opened into the view: time %.2f, "
                  "the process's CPU %.2f (goal: near 1)\n",
                  what, reporter.Time(paste) / reporter.Time(open), LeastCpu(paste) / LeastCpu(open));
  };
  opened("the library's PNG", "BM_PasteTheLibrarysPng", "BM_OpenTheLibrarysPng");
  opened("a JPEG offered only as image/jpeg", "BM_PasteAJpegOffer", "BM_OpenTheJpeg");
  opened("a BMP offered only as image/bmp", "BM_PasteABmpOffer", "BM_OpenTheBmp");
  if (reporter.Time("BM_PasteABmpOffer") > 0 && reporter.Time("BM_OpenTheBmp") > 0 &&
      reporter.Time("BM_XclipReceivesTheBmp") > 0)
    std::printf("a BMP offered only as image/bmp pasted into the view / its bytes received by another xclip and the "
                "file opened into the view: %.2f\n",
                reporter.Time("BM_PasteABmpOffer") /
                    (reporter.Time("BM_XclipReceivesTheBmp") + reporter.Time("BM_OpenTheBmp")));
  for (const auto& [open, as] : {std::pair{"BM_OpenTheBmp", "BMP"}, std::pair{"BM_OpenTheLibrarysPng", "PNG"}})
    if (reporter.Time("BM_PasteTheOwnCopy") > 0 && reporter.Time(open) > 0)
      std::printf("the window's own copy pasted, Ctrl+C until it is in the view / the same photo opened from its %s "
                  "into the view: time %.2f, the process's CPU %.2f\n",
                  as, reporter.Time("BM_PasteTheOwnCopy") / reporter.Time(open),
                  LeastCpu("BM_PasteTheOwnCopy") / LeastCpu(open));
  if (gHeld["BM_PasteTheOwnCopy"] > 0 && gHeld["BM_PasteTheOwnCopyOnTheWindowsThread"] > 0)
    std::printf("the window's thread held in one go during that paste / the same paste all on the window's thread: "
                "%.2f (%.0f ms; %.0f ms)\n",
                gHeld["BM_PasteTheOwnCopy"] / gHeld["BM_PasteTheOwnCopyOnTheWindowsThread"],
                gHeld["BM_PasteTheOwnCopy"] * 1000, gHeld["BM_PasteTheOwnCopyOnTheWindowsThread"] * 1000);
  benchmark::Shutdown();
  FinalizeUI();
  SetUIBackend(nullptr);
  return 0;
}
