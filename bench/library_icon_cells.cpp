// The Open dialog's grid of a large icon library: its cells are asked for one
// at a time through the shell's ExtractIcon, as the dialog makes a cell's
// handle when it paints it. The library is a plain one of 30,000 icons (a
// group and a one-pixel image of its own for each). Timed: one read of the
// whole library (TIconLibrary::LoadFromFile), the grid's first screen of 60
// cells as a newly selected file shows it (the icon count, then the cells),
// and one more screen of 60 cells further down. The first screen should cost
// about one read, the next one a small part of it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "icons/icon_library.h"
#include "least_time_reporter.h"
#include "platform/win/shell.h"
#include "scratch_folder.h"
#include "tests/icons/ne_test_writer.h"

namespace {

constexpr int kIcons = 30000, kScreen = 60;
// Resources aligned on 256 bytes: the 16-bit offsets then reach 16 MB, which
// 30,000 icons of two resources each need.
constexpr uint16_t kLargeShift = 8;

const std::string& LibraryFile() {
  static const std::string path = [] {
    const std::vector<uint8_t> bytes = netest::PlainLibrary(icontest::DibImage(1, 1, 1), kIcons, kLargeShift);
    const std::string p = (benchscratch::ScratchFolder("library_icon_cells") / "plain.icl").string();
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return p;
  }();
  return path;
}

double FileKb() { return double(std::ifstream(LibraryFile(), std::ios::binary | std::ios::ate).tellg()) / 1024; }

// The cells from first on, as the dialog makes them: the shell's icon, or
// the library's own handle where the shell has none.
void MakeCells(int first, int count) {
  const std::string& file = LibraryFile();
  for (int n = first; n < first + count; ++n) {
    HICON handle = ExtractIcon(nullptr, file.c_str(), UINT(n));
    if (reinterpret_cast<uintptr_t>(handle) <= 1) handle = GetLibraryIconHandle(file, n, 32, 32);
    if (!handle) {
      std::fprintf(stderr, "no icon in cell %d\n", n);
      std::abort();
    }
    DestroyIcon(handle);
  }
}

void BM_OneRead(benchmark::State& state) {
  int icons = 0;
  for (auto _ : state) {
    TIconLibrary library;
    library.LoadFromFile(LibraryFile());
    icons = library.Icons().Count();
  }
  state.counters["icons"] = icons;
  state.counters["KB"] = FileKb();
}

void BM_FirstScreen(benchmark::State& state) {
  for (auto _ : state) {
    // A file newly selected: nothing of it is kept yet.
    state.PauseTiming();
    ReleaseLibraryIconCache();
    state.ResumeTiming();
    const auto count = reinterpret_cast<intptr_t>(ExtractIcon(nullptr, LibraryFile().c_str(), UINT(-1)));
    if (count != kIcons) std::abort();
    MakeCells(0, kScreen);
  }
  state.counters["cells"] = kScreen;
}

void BM_NextScreen(benchmark::State& state) {
  MakeCells(0, 1);
  int first = kScreen;
  for (auto _ : state) {
    MakeCells(first, kScreen);
    first = first + kScreen < kIcons ? first + kScreen : kScreen;
  }
  state.counters["cells"] = kScreen;
}

}  // namespace

int main(int argc, char** argv) {
  RegisterExecutableLoaders();
  benchmark::RegisterBenchmark("OneRead", BM_OneRead)->Unit(benchmark::kMillisecond)->Repetitions(3);
  benchmark::RegisterBenchmark("FirstScreen", BM_FirstScreen)->Unit(benchmark::kMillisecond)->Repetitions(3);
  benchmark::RegisterBenchmark("NextScreen", BM_NextScreen)->Unit(benchmark::kMillisecond)->Repetitions(3);
  benchmark::Initialize(&argc, argv);
  TLeastTimeReporter reporter(true);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double read = reporter.Time("OneRead"), first = reporter.Time("FirstScreen"), next = reporter.Time("NextScreen");
  if (read > 0 && first > 0 && next > 0)
    std::printf("%d icons (%.0f KB): one read %.1f ms; %d cells: first screen %.1f ms = %.2f reads (aim about 1), "
                "next screen %.2f ms = %.3f reads (aim well below 1)\n",
                kIcons, FileKb(), read * 1e3, kScreen, first * 1e3, first / read, next * 1e3, next / read);
  benchmark::Shutdown();
  return 0;
}
