// Reading the icon groups of a resource module (ReadPEIconGroups, as the
// library's reader runs it over a DLL): 8,192 distinct group directories
// whose bytes the standard library's hash gives one value, against the same
// directories each with a word of its own, whose hashes differ. The reader
// looks each group's directory up among those read before (by where its
// bytes lie); the crafted module should take about its peer's time (in a hashed table it took over
// a hundred times as long, every look-up walking one bucket of all the
// directories).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "icons/module_readers.h"
#include "icons/res_module.h"
#include "icons/resource_model.h"
#include "tests/icons/icon_test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

void ReadGroups(benchmark::State& state, bool oneHash) {
  std::vector<Bytes> directories = icontest::DirectoriesOfOneHash(13);
  if (!oneHash)
    for (size_t i = 0; i < directories.size(); ++i) {
      const uint32_t own = uint32_t(i);
      std::memcpy(directories[i].data() + directories[i].size() - 4, &own, 4);
    }
  TResModule module;
  for (size_t i = 0; i < directories.size(); ++i) {
    const Bytes& d = directories[i];
    module.AddResource(CreateResourceDetailsByType(&module, 1033, std::to_string(i + 1), "14", d.size(), d.data()));
  }
  int groups = 0;
  for (auto _ : state) {
    TIconList list;
    ReadPEIconGroups(module, list);
    groups = list.Count();
  }
  state.counters["groups"] = double(groups);
}

void BM_GroupsOfOneHash(benchmark::State& s) { ReadGroups(s, true); }
void BM_GroupsOfOwnHashes(benchmark::State& s) { ReadGroups(s, false); }

}  // namespace

BENCHMARK(BM_GroupsOfOneHash)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupsOfOwnHashes)->Unit(benchmark::kMillisecond);
