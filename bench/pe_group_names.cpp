// A DLL of 4,096 icon groups whose names lie over one run of 0xFFFF words, a
// word apart (each name 65,535 units, 196,605 bytes of UTF-8), against its
// plain twin of the same size (the same groups under short names of their
// own): the module's read (TPEResourceModule::LoadFromFile) and the
// library's (TIconLibrary::LoadFromFile, as the Open dialog's grid and the
// library list read a DLL). The module converted every name before finding
// it past its budget, and went on to the next (1.3 s a read, its twin 5 ms); a name
// the budget cannot pay ends the walk now, so the crafted file should take a
// small multiple of its twin's time, or less: it stops after a few groups.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "icons/icon_library.h"
#include "icons/pe_module.h"
#include "least_time_reporter.h"
#include "scratch_folder.h"
#include "tests/icons/pe_test_writer.h"

namespace {

constexpr size_t kGroups = 4096;

std::string Saved(const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = (benchscratch::ScratchFolder("pe_group_names") / name).string();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

const std::string& Crafted() {
  static const std::string p = Saved("crafted.dll", petest::GroupsNamedInOneRun(kGroups, true));
  return p;
}
const std::string& Twin() {
  static const std::string p = Saved("twin.dll", petest::GroupsNamedInOneRun(kGroups, false));
  return p;
}

void ReadModule(benchmark::State& state, const std::string& file) {
  int resources = 0;
  for (auto _ : state) {
    TPEResourceModule module;
    try {
      module.LoadFromFile(file);
    } catch (const EPEException&) {
    }
    resources = module.GetResourceCount();
  }
  state.counters["resources"] = double(resources);
  state.counters["KB"] = double(std::ifstream(file, std::ios::ate).tellg()) / 1024;
}

void ReadLibrary(benchmark::State& state, const std::string& file) {
  int icons = 0;
  for (auto _ : state) {
    TIconLibrary library;
    library.LoadFromFile(file);
    icons = library.Icons().Count();
  }
  state.counters["icons"] = double(icons);
}

void BM_CraftedModule(benchmark::State& s) { ReadModule(s, Crafted()); }
void BM_TwinModule(benchmark::State& s) { ReadModule(s, Twin()); }
void BM_CraftedLibrary(benchmark::State& s) { ReadLibrary(s, Crafted()); }
void BM_TwinLibrary(benchmark::State& s) { ReadLibrary(s, Twin()); }

}  // namespace

int main(int argc, char** argv) {
  const std::pair<const char*, void (*)(benchmark::State&)> benchmarks[] = {{"CraftedModule", BM_CraftedModule},
                                                                            {"TwinModule", BM_TwinModule},
                                                                            {"CraftedLibrary", BM_CraftedLibrary},
                                                                            {"TwinLibrary", BM_TwinLibrary}};
  for (const auto& [name, run] : benchmarks)
    benchmark::RegisterBenchmark(name, run)->Unit(benchmark::kMillisecond)->Repetitions(3);
  benchmark::Initialize(&argc, argv);
  TLeastTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* kind : {"Module", "Library"}) {
    const double crafted = reporter.Time(std::string("Crafted") + kind), twin = reporter.Time(std::string("Twin") + kind);
    if (crafted > 0 && twin > 0)
      std::printf("%s: %zu groups named over one run %.2f ms / plain twin %.2f ms = %.2f (aim a small multiple)\n", kind,
                  kGroups, crafted * 1e3, twin * 1e3, crafted / twin);
  }
  benchmark::Shutdown();
  return 0;
}
