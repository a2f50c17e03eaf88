// Ctrl+C on a 24-megapixel photo as the window's thread pays for it (with
// the clipboard empty, and over the last copy, which it lets go of), the copy
// until its pixels are written on the copy's thread, and another program
// pasting the copy twice straight after (the first paste before its PNG is
// made), each against one memcpy of the picture's pixel bytes into new
// memory, in the same run; and the memory the copy holds.
//
// With QT_QPA_PLATFORM=xcb under an X server (xvfb-run) and xclip installed,
// the pastes are xclip's, served while the window's loop runs, and the
// longest the loop was held up is reported beside them; otherwise (Qt's
// offscreen platform) they are the desktop clipboard's answer in this process.
//
// On X also: another program (xclip) receiving the copy as a BMP, and as the
// program's raw picture, asked right after Ctrl+C (the DIB's making counts),
// against the same bytes handed from one xclip to another, with the longest
// the window's loop was held up meanwhile.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/background_copy.h"
#include "app/program_start.h"
#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_proc.h"
#include "least_time_reporter.h"
#include "photo_jpeg.h"
#include "platform/ui/forms.h"
#include "platform/win/clipboard.h"
#include "proc_status.h"
#include "scratch_folder.h"
#ifdef QV_HAVE_QT
#include "platform/ui/qt/qt_backend.h"
#include "platform/ui/ui_backend.h"
#endif

namespace {

constexpr int kWidth = 6000, kHeight = 4000;
using TClock = std::chrono::steady_clock;

// The photo as the view holds it: 24-bit rows in a framework bitmap.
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
        row[3 * x] = rgb[3 * size_t(x) + 2];
        row[3 * x + 1] = rgb[3 * size_t(x) + 1];
        row[3 * x + 2] = rgb[3 * size_t(x)];
      }
    }
    return b;
  }();
  return *photo;
}

size_t PixelBytes() { return size_t(Photo().RowLen()) * kHeight; }

bool gXclip = false;  // pastes through xclip on a real X server

double Seconds(TClock::time_point from) { return std::chrono::duration<double>(TClock::now() - from).count(); }

// Lets the window's loop run once, as it does between messages.
void TurnLoop(uint32_t waitMs) {
#ifdef QV_HAVE_QT
  Application->ProcessMessages();
  UIBackend().WaitForEvents(waitMs);
#else
  (void)waitMs;
#endif
}

struct TPaste {
  size_t Bytes = 0;
  double LongestStall = 0;
};

// Runs the shell command while the window's loop runs: its status, and the
// longest the loop was held up meanwhile.
int RunWhileLoopTurns(const std::string& command, double& longestStall) {
  auto run = std::async(std::launch::async, [command] { return std::system(command.c_str()); });
  auto last = TClock::now();
  while (run.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    TurnLoop(10);
    longestStall = std::max(longestStall, Seconds(last));
    last = TClock::now();
  }
  return run.get();
}

size_t FileSize(const std::string& file) {
  size_t size = 0;
  if (std::FILE* f = std::fopen(file.c_str(), "rb")) {
    std::fseek(f, 0, SEEK_END);
    size = size_t(std::max(0L, std::ftell(f)));
    std::fclose(f);
  }
  return size;
}

// The file another program's paste of a type is written to (each type's is
// kept until the next paste of it).
std::string PastedFile(const std::string& mime) {
  const char* name = mime == "image/png" ? "pasted.png" : mime == "image/bmp" ? "pasted.bmp" : "pasted.raw";
  return (benchscratch::ScratchFolder("clipboard_copy") / name).string();
}

// Another program asks for the copy in the type (its PNG by default).
TPaste Paste(const std::string& mime = "image/png") {
  TPaste paste;
#ifdef QV_HAVE_QT
  if (!gXclip) {
    paste.Bytes = qtinput::DesktopClipboardData(mime).size();
    return paste;
  }
  const std::string file = PastedFile(mime);
  const std::string command = "timeout 120 xclip -o -selection clipboard -t '" + mime + "' > " + file;
  if (RunWhileLoopTurns(command, paste.LongestStall) == 0) paste.Bytes = FileSize(file);
#else
  (void)mime;
#endif
  return paste;
}

// Ctrl+C as the window gives it: the clipboard taken at once, the pixels
// written on the copy's thread.
std::unique_ptr<TBackgroundCopy> gCopy;

void Copy() {
  static auto proc = TImageLibProc::CreateForBitmap(&Photo());
  std::unique_ptr<TIEClipboardCopy> copy = proc->StartSelectionCopy();
  if (!copy) std::abort();
  gCopy = std::make_unique<TBackgroundCopy>(std::move(copy));
}

// The clipboard emptied and everything made for the last copy let go, before
// the next round.
void Settle() {
  gCopy.reset();
  if (!OpenClipboard(nullptr)) std::abort();
  EmptyClipboard();
  CloseClipboard();
  for (int i = 0; i < 20; ++i) TurnLoop(5);
}

// One copy of the picture's pixels into new memory, as a copy into a new
// clipboard block pays for its pages too.
void BM_CopyPixels(benchmark::State& state) {
  static const std::vector<uint8_t> from(PixelBytes(), 7);
  for (auto _ : state) {
    auto* to = static_cast<uint8_t*>(std::malloc(from.size()));
    std::memcpy(to, from.data(), from.size());
    benchmark::DoNotOptimize(to);
    std::free(to);
  }
}

// Ctrl+C: the window's thread from the key to the copy offered to the desktop.
void BM_CtrlC(benchmark::State& state) {
  for (auto _ : state) {
    Copy();
    state.PauseTiming();
    Paste();  // the PNG worker done before the next round
    Settle();
    state.ResumeTiming();
  }
}

// The same over the last copy, its pixels and PNG made: the window's thread
// lets go of them too.
void BM_CtrlCAgain(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Copy();
    Paste();
    state.ResumeTiming();
    Copy();
    state.PauseTiming();
    Paste();
    Settle();
    state.ResumeTiming();
  }
}

// Ctrl+C until the copy's pixels are written, wherever that is done.
void BM_CopyMade(benchmark::State& state) {
  for (auto _ : state) {
    Copy();
    gCopy->Finish();
    state.PauseTiming();
    Paste();
    Settle();
    state.ResumeTiming();
  }
}

// Another program pastes at once after Ctrl+C, before the PNG is made; then
// again once it is. Times from the paste's start to its end.
void PasteRound(benchmark::State& state, bool second) {
  double stall = 0;
  for (auto _ : state) {
    Copy();
    if (second) Paste();
    const auto start = TClock::now();
    const TPaste paste = Paste();
    state.SetIterationTime(Seconds(start));
    if (paste.Bytes == 0) state.SkipWithError("the paste got nothing");
    stall = std::max(stall, paste.LongestStall);
    Settle();
  }
  state.counters["loop_held_s"] = stall;
}

void BM_PasteRightAfterCopy(benchmark::State& state) { PasteRound(state, false); }
void BM_PasteAgain(benchmark::State& state) { PasteRound(state, true); }

const std::string kBmp = "image/bmp", kRaw = "application/x-quorvane-IMAGELIB RAW FORMAT";

// Another program asks for the copy as the type and receives it: right
// after Ctrl+C (the pixels' writing counts), or once the pixels are written;
// a BMP's DIB is made of them when first asked for.
void ReceiveRound(benchmark::State& state, const std::string& mime, bool atOnce) {
  if (!gXclip) return state.SkipWithError("needs xclip on an X server");
  double stall = 0;
  for (auto _ : state) {
    Copy();
    if (!atOnce) gCopy->Finish();
    const auto start = TClock::now();
    const TPaste paste = Paste(mime);
    state.SetIterationTime(Seconds(start));
    if (paste.Bytes == 0) state.SkipWithError("the paste got nothing");
    stall = std::max(stall, paste.LongestStall);
    Settle();
  }
  state.counters["loop_held_s"] = stall;
}

// The peer: the same bytes (as the program's answer gave them last) handed
// from one xclip to another.
void XclipRound(benchmark::State& state, const std::string& mime) {
  if (!gXclip) return state.SkipWithError("needs xclip on an X server");
  const std::string file = PastedFile(mime), received = file + ".again";
  if (FileSize(file) == 0) return state.SkipWithError("no bytes of the program's to hand on");
  for (auto _ : state) {
    state.PauseTiming();
    // It returns once it owns the clipboard, and serves it from the
    // background until another program takes it (the next Copy).
    if (std::system(("xclip -selection clipboard -t '" + mime + "' -i " + file).c_str()) != 0)
      state.SkipWithError("xclip -i failed");
    state.ResumeTiming();
    const auto start = TClock::now();
    double stall = 0;
    if (RunWhileLoopTurns("timeout 120 xclip -o -selection clipboard -t '" + mime + "' > " + received, stall) != 0)
      state.SkipWithError("the paste failed");
    state.SetIterationTime(Seconds(start));
  }
}

void BM_BmpOnceCopied(benchmark::State& state) { ReceiveRound(state, kBmp, false); }
void BM_BmpRightAfterCopy(benchmark::State& state) { ReceiveRound(state, kBmp, true); }
void BM_BmpBetweenXclips(benchmark::State& state) { XclipRound(state, kBmp); }
void BM_RawOnceCopied(benchmark::State& state) { ReceiveRound(state, kRaw, false); }
void BM_RawRightAfterCopy(benchmark::State& state) { ReceiveRound(state, kRaw, true); }
void BM_RawBetweenXclips(benchmark::State& state) { XclipRound(state, kRaw); }

// Resident memory the copy adds once its PNG is made (the pixels' copies and
// the PNG), and the peak on the way, against the picture's pixel bytes.
void PrintMemory() {
  Settle();
  if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
  const long before = StatusKb("VmRSS");
  Copy();
  const size_t png = Paste().Bytes;
  const long after = StatusKb("VmRSS"), peak = StatusKb("VmHWM");
  Settle();
  if (before < 0 || after < 0 || peak < 0) return;
  const double pixelsKb = double(PixelBytes()) / 1024;
  std::printf("memory held after Ctrl+C and a paste / pixel bytes: %.2f (the PNG alone %.2f; goal: one copy "
              "of the pixels and the PNG); peak %.2f\n",
              (after - before) / pixelsKb, double(png) / 1024 / pixelsKb, (peak - before) / pixelsKb);
}

// The least time an iteration took over the repetitions, by the wall clock
// and by the calling thread's CPU time.
class TBothClocks : public benchmark::ConsoleReporter {
public:
  TBothClocks() : ConsoleReporter(ConsoleOutputOptions()) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && r.iterations > 0) {
        Least(FWall, r.run_name.function_name, r.real_accumulated_time / double(r.iterations));
        Least(FCpu, r.run_name.function_name, r.cpu_accumulated_time / double(r.iterations));
        const auto held = r.counters.find("loop_held_s");
        if (held != r.counters.end()) {
          double& most = FHeld[r.run_name.function_name];
          most = std::max(most, double(held->second));
        }
      }
    ConsoleReporter::ReportRuns(runs);
  }
  double Wall(const std::string& name) const { return Find(FWall, name); }
  double Cpu(const std::string& name) const { return Find(FCpu, name); }
  // The longest the window's loop was held up in any of its runs.
  double Held(const std::string& name) const { return Find(FHeld, name); }

private:
  static void Least(std::map<std::string, double>& m, const std::string& name, double t) {
    auto [it, inserted] = m.emplace(name, t);
    if (!inserted) it->second = std::min(it->second, t);
  }
  static double Find(const std::map<std::string, double>& m, const std::string& name) {
    auto it = m.find(name);
    return it == m.end() ? 0 : it->second;
  }
  std::map<std::string, double> FWall, FCpu, FHeld;
};

BENCHMARK(BM_CopyPixels)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3);
BENCHMARK(BM_CtrlC)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);
BENCHMARK(BM_CtrlCAgain)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);
BENCHMARK(BM_CopyMade)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);
BENCHMARK(BM_PasteRightAfterCopy)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2)->Repetitions(2);
BENCHMARK(BM_PasteAgain)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2)->Repetitions(2);
BENCHMARK(BM_BmpOnceCopied)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2)->Repetitions(3);
BENCHMARK(BM_BmpRightAfterCopy)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2)->Repetitions(3);
BENCHMARK(BM_BmpBetweenXclips)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2)->Repetitions(3);
BENCHMARK(BM_RawOnceCopied)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2)->Repetitions(3);
BENCHMARK(BM_RawRightAfterCopy)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2)->Repetitions(3);
BENCHMARK(BM_RawBetweenXclips)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  StartLibraries();
#ifdef QV_HAVE_QT
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (!platform) setenv("QT_QPA_PLATFORM", "offscreen", 0);
  SetUIBackend(MakeQtBackend());
  InitializeUI();
  gXclip = platform && std::strcmp(platform, "xcb") == 0 && std::system("command -v xclip >/dev/null 2>&1") == 0;
  std::printf("pastes: %s\n", gXclip ? "xclip on the X server" : "the desktop clipboard in this process");
#endif
  Photo();
  PrintMemory();
  TBothClocks reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* what, double t, double copy, const char* goal) {
    if (t > 0 && copy > 0) std::printf("%s / one copy of the pixels: %.2f%s\n", what, t / copy, goal);
  };
  const double copy = reporter.Wall("BM_CopyPixels"), copyCpu = reporter.Cpu("BM_CopyPixels");
  ratio("Ctrl+C, the window's thread (wall clock)", reporter.Wall("BM_CtrlC"), copy, " (goal 0.1 or less)");
  ratio("Ctrl+C, the window's thread (its CPU time, against the copy's)", reporter.Cpu("BM_CtrlC"), copyCpu,
        " (goal 0.1 or less)");
  ratio("Ctrl+C over the last copy, the window's thread (wall clock)", reporter.Wall("BM_CtrlCAgain"), copy,
        " (goal 0.1 or less)");
  ratio("Ctrl+C until its pixels are written (wall clock)", reporter.Wall("BM_CopyMade"), copy, " (goal 2 or less)");
  ratio("a paste right after Ctrl+C", reporter.Wall("BM_PasteRightAfterCopy"), copy, "");
  ratio("the second paste", reporter.Wall("BM_PasteAgain"), copy, "");
  if (gXclip) {
    ratio("the window's loop held up during a paste right after Ctrl+C", reporter.Held("BM_PasteRightAfterCopy"), copy,
          "");
    ratio("the window's loop held up during the second paste", reporter.Held("BM_PasteAgain"), copy, "");
    for (const char* kind : {"Bmp", "Raw"})
      for (const char* when : {"OnceCopied", "RightAfterCopy"}) {
        const std::string name = std::string("BM_") + kind + when;
        const double ours = reporter.Wall(name), peer = reporter.Wall(std::string("BM_") + kind + "BetweenXclips");
        if (ours <= 0 || peer <= 0) continue;
        std::printf("our copy received as %s %s / the same bytes between two xclips: %.2f%s; the window's loop held "
                    "up at most %.3f s meanwhile (%.2f of the xclips' time; goal 0.1 or less)\n",
                    kind == std::string("Bmp") ? "a BMP" : "the raw picture",
                    when == std::string("OnceCopied") ? "once its pixels are written" : "right after Ctrl+C",
                    ours / peer, when == std::string("OnceCopied") ? " (goal 2 or less)" : "", reporter.Held(name),
                    reporter.Held(name) / peer);
      }
  }
  gCopy.reset();
  benchmark::Shutdown();
#ifdef QV_HAVE_QT
  FinalizeUI();
  SetUIBackend(nullptr);
#endif
  return 0;
}
