// A DLL of 65,535 sections of 16 bytes each beside the section of one icon
// (3.6 MB), against a plain twin of its size (one resource section holding
// the icon and the rest of the bytes): the module's read (TPEResourceModule::
// LoadFromFile, as the library and the module loader read a DLL), and the
// memory it takes. Each section's copy took a stream's first step of 8 KB;
// sized to its bytes, the file should take a small multiple of its twin's
// time and memory.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "icons/pe_module.h"
#include "least_time_reporter.h"
#include "proc_status.h"
#include "scratch_folder.h"
#include "tests/icons/pe_test_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::vector<petest::Resource> Icon() {
  const Bytes dib = icontest::DibImage(16, 16, 4);
  Bytes group(6 + 14, 0);
  icontest::Put16(group, 2, 1);
  icontest::Put16(group, 4, 1);
  group[6] = group[7] = 16;
  icontest::Put16(group, 10, 1);
  icontest::Put16(group, 12, 4);
  icontest::Put32(group, 14, uint32_t(dib.size()));
  icontest::Put16(group, 18, 1);
  return {{3, u"", 1, 1033, dib}, {14, u"", 1, 1033, group}};
}

std::string Saved(const std::string& name, const Bytes& bytes) {
  const std::string path = (benchscratch::ScratchFolder("pe_small_sections") / name).string();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

const Bytes& Sections() {
  static const Bytes b = petest::ImageOfSmallSections(petest::ResourceSection(Icon()), 65535, 16);
  return b;
}
const Bytes& Twin() {
  static const Bytes b = [] {
    std::vector<petest::Resource> resources = Icon();
    const size_t bare = petest::ImageWithResourceSection(petest::ResourceSection(resources)).size();
    resources.push_back({10, u"", 1, 0, Bytes(Sections().size() - bare, 7)});
    return petest::ImageWithResourceSection(petest::ResourceSection(resources));
  }();
  return b;
}

// Kilobytes the resident memory peaked above where it stood.
long PeakGrowthKb(const std::string& file) {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = StatusKb("VmRSS");
  {
    TPEResourceModule module;
    module.LoadFromFile(file);
  }
  return StatusKb("VmHWM") - before;
}

void Load(benchmark::State& state, const Bytes& bytes, const std::string& name) {
  const std::string file = Saved(name, bytes);
  int resources = 0, sections = 0;
  for (auto _ : state) {
    TPEResourceModule module;
    module.LoadFromFile(file);
    resources = module.GetResourceCount();
    sections = module.GetSectionCount();
  }
  state.counters["sections"] = sections;
  state.counters["resources"] = resources;
  state.counters["KB"] = double(bytes.size()) / 1024;
  state.counters["peak KB"] = double(PeakGrowthKb(file));
}

void BM_SmallSections(benchmark::State& s) { Load(s, Sections(), "sections.dll"); }
void BM_PlainTwin(benchmark::State& s) { Load(s, Twin(), "twin.dll"); }

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("SmallSections", BM_SmallSections)->Unit(benchmark::kMillisecond)->Repetitions(3);
  benchmark::RegisterBenchmark("PlainTwin", BM_PlainTwin)->Unit(benchmark::kMillisecond)->Repetitions(3);
  benchmark::Initialize(&argc, argv);
  TLeastTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double sections = reporter.Time("SmallSections"), twin = reporter.Time("PlainTwin");
  if (sections > 0 && twin > 0) {
    const long sectionsKb = PeakGrowthKb(Saved("sections.dll", Sections())), twinKb = PeakGrowthKb(Saved("twin.dll", Twin()));
    std::printf("65,535 sections of 16 bytes: %.1f ms / plain twin %.1f ms = %.2f (aim a small multiple); "
                "peak memory %ld KB / %ld KB = %.2f\n",
                sections * 1e3, twin * 1e3, sections / twin, sectionsKb, twinKb,
                twinKb > 0 ? double(sectionsKb) / double(twinKb) : 0.0);
  }
  benchmark::Shutdown();
  return 0;
}
