// Libraries of a writer that merges identical groups: 5,000 groups whose
// directory entries all point at the directory of one icon of 23 images (16
// to 256 pixels at 8 and 32 bits), as a DLL (data entries) and as an NE
// library (resource entries), against plain twins of the same sizes (an icon
// of one image of its own for each group, as many as the size holds). Timed:
// the library's read (TIconLibrary::LoadFromFile, as the Open dialog's grid
// and the shell's icons read it) and, for the DLLs, the read through the
// module loader (TIconLibrary::LoadWithReaders). The groups hold the images
// of their one directory in common, so a shared library should take a small
// multiple of its twin's time, which lists about as many icons.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "icons/icon_library.h"
#include "least_time_reporter.h"
#include "scratch_folder.h"
#include "tests/icons/shared_directory_samples.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int kGroups = 5000;

std::string Saved(const std::string& name, const Bytes& bytes) {
  const std::string path = (benchscratch::ScratchFolder("shared_directory_groups") / name).string();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

const std::string& SharedDLL() {
  static const std::string p = Saved("shared.dll", sharedtest::ModernDLL(kGroups));
  return p;
}
const std::string& TwinDLL() {
  static const std::string p =
      Saved("twin.dll", sharedtest::PlainDLLOfSize(size_t(std::ifstream(SharedDLL(), std::ios::ate).tellg())));
  return p;
}
const std::string& SharedNE() {
  static const std::string p = Saved("shared.icl", sharedtest::ModernNELibrary(kGroups));
  return p;
}
const std::string& TwinNE() {
  static const std::string p =
      Saved("twin.icl", sharedtest::PlainNELibraryOfSize(size_t(std::ifstream(SharedNE(), std::ios::ate).tellg())));
  return p;
}

void Read(benchmark::State& state, const std::string& file, bool throughLoader) {
  int64_t icons = 0, images = 0;
  for (auto _ : state) {
    TIconLibrary library;
    if (throughLoader)
      library.LoadWithReaders(file);
    else
      library.LoadFromFile(file);
    icons = library.Icons().Count();
    images = 0;
    for (int i = 0; i < icons; ++i) images += library.GetIcon(i)->Count();
  }
  state.counters["icons"] = double(icons);
  state.counters["images"] = double(images);
  state.counters["KB"] = double(std::ifstream(file, std::ios::ate).tellg()) / 1024;
}

void BM_SharedDLL(benchmark::State& s) { Read(s, SharedDLL(), false); }
void BM_TwinDLL(benchmark::State& s) { Read(s, TwinDLL(), false); }
void BM_SharedDLLThroughTheLoader(benchmark::State& s) { Read(s, SharedDLL(), true); }
void BM_TwinDLLThroughTheLoader(benchmark::State& s) { Read(s, TwinDLL(), true); }
void BM_SharedNE(benchmark::State& s) { Read(s, SharedNE(), false); }
void BM_TwinNE(benchmark::State& s) { Read(s, TwinNE(), false); }

}  // namespace

int main(int argc, char** argv) {
  RegisterExecutableLoaders();
  const std::pair<const char*, void (*)(benchmark::State&)> benchmarks[] = {
      {"SharedDLL", BM_SharedDLL}, {"TwinDLL", BM_TwinDLL},
      {"SharedDLLThroughTheLoader", BM_SharedDLLThroughTheLoader},
      {"TwinDLLThroughTheLoader", BM_TwinDLLThroughTheLoader},
      {"SharedNE", BM_SharedNE}, {"TwinNE", BM_TwinNE}};
  for (const auto& [name, run] : benchmarks)
    benchmark::RegisterBenchmark(name, run)->Unit(benchmark::kMillisecond)->Repetitions(3);
  benchmark::Initialize(&argc, argv);
  TLeastTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* kind : {"DLL", "DLLThroughTheLoader", "NE"}) {
    const double shared = reporter.Time(std::string("Shared") + kind), twin = reporter.Time(std::string("Twin") + kind);
    if (shared > 0 && twin > 0)
      std::printf("%s: %d groups over one directory %.1f ms / plain twin %.1f ms = %.2f (aim a small multiple)\n", kind,
                  kGroups, shared * 1e3, twin * 1e3, shared / twin);
  }
  benchmark::Shutdown();
  return 0;
}
