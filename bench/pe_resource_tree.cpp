// Loading a DLL's resources (TPEResourceModule::LoadFromStream, which lists
// the resources and lays out the section they would be written back as):
// 65,535 resources of one byte under one type, against 65,536 under 256
// types of 256 names (names of one language, over one data entry), and
// 65,535 languages of one name, against 256 names of 256 languages (each
// language with a data entry of its own); and 131,070 resources whose data
// lie in the last of 65,535 sections, against the same in the first of them.
// The crafted shapes should take about their twins' time: when each type,
// name and language was looked up among those met before it, one type of
// 65,535 names took 4 seconds, and when each resource's section was sought
// through the table, data in the last section 38 seconds (80 ms in the
// first).
#include <benchmark/benchmark.h>

#include <vector>

#include "icons/pe_module.h"
#include "tests/icons/pe_test_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A resource section of types x names x languages resources of integer ids;
// each language points at one data entry shared by all or at its own, whose
// bytes follow in the section or, with a dataRva, lie at that address.
Bytes ResourceTree(size_t types, size_t names, size_t languages, bool ownData, uint32_t dataRva = 0) {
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
        Put32(s, dataEntries + 16 * entry, (dataRva ? dataRva : petest::kSectionRva + uint32_t(data)) + uint32_t(4 * entry));
        Put32(s, dataEntries + 16 * entry + 4, 1);
      }
    }
  }
  return s;
}

// A DLL of 65,535 sections: the resource section at petest::kSectionRva,
// then from 256 MB up 65,533 of a page of memory and no bytes in the file,
// and one of a page of bytes, the first of them or the last.
constexpr size_t kSections = 65535;
constexpr uint32_t kPage = 0x1000, kFarSections = 0x10000000;
uint32_t DataRva(bool last) { return kFarSections + (last ? kPage * uint32_t(kSections - 2) : 0); }
Bytes ImageOfManySections(const Bytes& resources, bool dataLast) {
  using icontest::Put32;
  // The writer's header of the resource section is repeated over the table;
  // all but the first are made over here.
  Bytes f = petest::ImageWithResourceSection(resources, kSections);
  constexpr size_t kOptional = 64 + 24, kTable = kOptional + 224;
  const size_t dataRaw = f.size();
  f.resize(dataRaw + kPage, 0);
  for (size_t i = 1; i < kSections; ++i) {
    const size_t at = kTable + 40 * i;
    const bool data = i == (dataLast ? kSections - 1 : 1);
    Put32(f, at + 8, kPage);
    Put32(f, at + 12, kFarSections + kPage * uint32_t(i - 1));
    Put32(f, at + 16, data ? kPage : 0);
    Put32(f, at + 20, data ? uint32_t(dataRaw) : 0);
  }
  Put32(f, kOptional + 56, kFarSections + kPage * uint32_t(kSections - 1));
  return f;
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

void BM_DataInTheLastOfManySections(benchmark::State& s) {
  Load(s, ImageOfManySections(ResourceTree(1, 2, 65535, false, DataRva(true)), true));
}
void BM_DataInTheFirstOfManySections(benchmark::State& s) {
  Load(s, ImageOfManySections(ResourceTree(1, 2, 65535, false, DataRva(false)), false));
}

}  // namespace

BENCHMARK(BM_NamesOfOneType)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NamesOfManyTypes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LanguagesOfOneName)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LanguagesOfManyNames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DataInTheLastOfManySections)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DataInTheFirstOfManySections)->Unit(benchmark::kMillisecond);
