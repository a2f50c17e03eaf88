// Reading 16-bit icon libraries from their files (T16BitReader::ReadLibrary,
// as the Open dialog's library load runs it), crafted layouts against plain
// libraries of about the same size: groups laid over one block of entries
// that all name one image (1.7 MB and 26 KB), and a table of 20,000 images
// whose groups all name the last. The plain twins: a group and an image of
// its own for each icon, and one directory naming one image as often as the
// size allows. Each prints the images its groups list; a crafted layout
// should take a small multiple of its twins' time. Groups over one directory
// hold its images in common, whether its entries each name an image of their
// own, as a writer that merges identical groups makes them (1,000 groups of
// four images, 17 KB), or are crafted (2,000 groups of 100 ids over one
// image, 27 KB, listing 200,000 images made once).
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "icons/module_readers.h"
#include "scratch_folder.h"
#include "tests/icons/ne_test_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint16_t kIcon = 0x8003, kGroupIcon = 0x800E;
// Resources aligned on 64 bytes: the 16-bit offsets then reach 4 MB.
constexpr uint16_t kLargeShift = 6;

std::string Saved(const std::string& name, const Bytes& bytes) {
  const std::string path = (benchscratch::ScratchFolder("ne_library") / name).string();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

// n groups, each naming an image of its own.
Bytes PlainLibrary(int n) {
  const Bytes dib = icontest::DibImage(1, 1, 1);
  std::vector<netest::Resource> images, groups;
  for (int i = 0; i < n; ++i) {
    images.push_back({"", uint16_t(i + 1), dib});
    groups.push_back({"", uint16_t(i + 1), netest::IconGroup({{dib, uint16_t(i + 1)}})});
  }
  return netest::Write({{kIcon, images}, {kGroupIcon, groups}}, kLargeShift).bytes;
}

// n image resources over one image, and n groups that each name the last.
Bytes ManyImagesNamingTheLast(int n) {
  const Bytes dib = icontest::DibImage(1, 1, 1);
  std::vector<netest::Resource> images, groups;
  for (int i = 0; i < n; ++i) {
    images.push_back({"", uint16_t(i + 1), dib});
    groups.push_back({"", uint16_t(i + 1), netest::IconGroup({{dib, uint16_t(n)}})});
  }
  return netest::Write({{kIcon, images}, {kGroupIcon, groups}}, kLargeShift).bytes;
}

void ReadLibrary(benchmark::State& state, const Bytes& bytes, const std::string& name) {
  const std::string path = Saved(name, bytes);
  int64_t images = 0;
  for (auto _ : state) {
    T16BitReader reader(path);
    reader.ReadLibrary();
    images = 0;
    for (int i = 0; i < reader.Result().Count(); ++i) images += reader.Result().GetIconObject(i)->Count();
  }
  state.counters["images"] = double(images);
  state.counters["KB"] = double(bytes.size()) / 1024;
}

const Bytes& Large() {
  // A group of 65,535 entries (917 KB) and the table's groups all over it.
  static const Bytes b = netest::GroupsOverOneBlock(icontest::DibImage(1, 1, 1), 65535, 65000);
  return b;
}
const Bytes& Small() {
  static const Bytes b = netest::GroupsOverOneBlock(icontest::DibImage(1, 1, 1), 100, 2000);
  return b;
}

void BM_GroupsOverOneBlockLarge(benchmark::State& s) { ReadLibrary(s, Large(), "large.icl"); }
void BM_PlainOfLargeSize(benchmark::State& s) {
  ReadLibrary(s, PlainLibrary(int(Large().size() / 152)), "plain-large.icl");
}
void BM_OneDirectoryOfLargeSize(benchmark::State& s) {
  ReadLibrary(s, netest::OneDirectoryOfSize(icontest::DibImage(1, 1, 1), Large().size()), "twin-large.icl");
}
void BM_GroupsOverOneBlockSmall(benchmark::State& s) { ReadLibrary(s, Small(), "small.icl"); }
void BM_PlainOfSmallSize(benchmark::State& s) {
  ReadLibrary(s, PlainLibrary(int(Small().size() / 152)), "plain-small.icl");
}
void BM_MergedGroups(benchmark::State& s) { ReadLibrary(s, netest::MergedGroups(1000), "merged.icl"); }
void BM_PlainOfMergedSize(benchmark::State& s) {
  ReadLibrary(s, PlainLibrary(int(netest::MergedGroups(1000).size() / 152)), "plain-merged.icl");
}
void BM_GroupsOverOwnImagesSmall(benchmark::State& s) {
  const Bytes dib = icontest::DibImage(1, 1, 1);
  std::vector<Bytes> dibs(100);
  dibs[0] = dib;
  std::vector<std::pair<Bytes, uint16_t>> entries;
  for (size_t i = 0; i < dibs.size(); ++i) entries.push_back({dib, uint16_t(i + 1)});
  ReadLibrary(s, netest::GroupsOverOneDirectory(dibs, entries, 2000), "own-small.icl");
}
void BM_ManyImagesNamingTheLast(benchmark::State& s) { ReadLibrary(s, ManyImagesNamingTheLast(20000), "last.icl"); }
void BM_PlainOf20000(benchmark::State& s) { ReadLibrary(s, PlainLibrary(20000), "plain-20000.icl"); }

}  // namespace

BENCHMARK(BM_GroupsOverOneBlockLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainOfLargeSize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneDirectoryOfLargeSize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupsOverOneBlockSmall)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainOfSmallSize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergedGroups)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainOfMergedSize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupsOverOwnImagesSmall)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManyImagesNamingTheLast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainOf20000)->Unit(benchmark::kMillisecond);
