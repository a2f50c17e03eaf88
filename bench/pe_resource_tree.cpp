// Loading a DLL's resources (TPEResourceModule::LoadFromStream, which lists
// the resources and lays out the section they would be written back as):
// 65,535 resources of one byte under one type, against 65,536 under 256
// types of 256 names (names of one language, over one data entry), and
// 65,535 languages of one name, against 256 names of 256 languages (each
// language with a data entry of its own). The crafted shapes should take
// about their twins' time: when each type, name and language was looked up
// among those met before it, one type of 65,535 names took 4 seconds.
#include <benchmark/benchmark.h>

#include <vector>

#include "icons/pe_module.h"
#include "tests/icons/pe_test_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A resource section of types x names x languages resources of integer ids;
// each language points at one data entry shared by all or at its own.
Bytes ResourceTree(size_t types, size_t names, size_t languages, bool ownData) {
  using icontest::Put16;
  using icontest::Put32;
  const size_t resources = types * names * languages;
  const size_t nameTables = 16 + 8 * types, nameTableSize = 16 + 8 * names;
  const size_t languageTables = nameTables + types * nameTableSize, languageTableSize = 16 + 8 * languages;
  const size_t dataEntries = languageTables + types * names * languageTableSize;
  const size_t data = dataEntries + 16 * (ownData ? resources : 1);
  Bytes s(data + 4 * (ownData ? resources : 1), 0);
  Put16(s, 14, uint32_t(types));
  size_t resource = 0;
  for (size_t t = 0; t < types; ++t) {
    const size_t nameTable = nameTables + t * nameTableSize;
    Put32(s, 16 + 8 * t, uint32_t(t + 1));
    Put32(s, 16 + 8 * t + 4, 0x80000000u | uint32_t(nameTable));
    Put16(s, nameTable + 14, uint32_t(names));
    for (size_t n = 0; n < names; ++n) {
      const size_t languageTable = languageTables + (t * names + n) * languageTableSize;
      Put32(s, nameTable + 16 + 8 * n, uint32_t(n + 1));
      Put32(s, nameTable + 20 + 8 * n, 0x80000000u | uint32_t(languageTable));
      Put16(s, languageTable + 14, uint32_t(languages));
      for (size_t l = 0; l < languages; ++l, ++resource) {
        const size_t entry = ownData ? resource : 0;
        Put32(s, languageTable + 16 + 8 * l, uint32_t(l));
        Put32(s, languageTable + 20 + 8 * l, uint32_t(dataEntries + 16 * entry));
        Put32(s, dataEntries + 16 * entry, petest::kSectionRva + uint32_t(data + 4 * entry));
        Put32(s, dataEntries + 16 * entry + 4, 1);
      }
    }
  }
  return s;
}

void Load(benchmark::State& state, const Bytes& image) {
  int resources = 0;
  for (auto _ : state) {
    TPEResourceModule module;
    TCustomMemoryStream stream(image.data(), int64_t(image.size()));
    module.LoadFromStream(stream);
    resources = module.GetResourceCount();
  }
  state.counters["resources"] = double(resources);
  state.counters["KB"] = double(image.size() / 1024);
}

void BM_NamesOfOneType(benchmark::State& s) {
  Load(s, petest::ImageWithResourceSection(ResourceTree(1, 65536 - 1, 1, false)));
}
void BM_NamesOfManyTypes(benchmark::State& s) {
  Load(s, petest::ImageWithResourceSection(ResourceTree(256, 256, 1, false)));
}
void BM_LanguagesOfOneName(benchmark::State& s) {
  Load(s, petest::ImageWithResourceSection(ResourceTree(1, 1, 65535, true)));
}
void BM_LanguagesOfManyNames(benchmark::State& s) {
  Load(s, petest::ImageWithResourceSection(ResourceTree(1, 256, 256, true)));
}

}  // namespace

BENCHMARK(BM_NamesOfOneType)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NamesOfManyTypes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LanguagesOfOneName)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LanguagesOfManyNames)->Unit(benchmark::kMillisecond);
