#pragma once
// The seeds of the fuzz targets that tests write: one loop for every seed list.
#include <cstdint>
#include <string>
#include <vector>

namespace qvtest {

// A seed of a fuzz target: the target's name, the file name in its corpus
// folder and the bytes.
struct TFuzzSeed {
  std::string Target;
  std::string Name;
  std::vector<uint8_t> Bytes;
};

// With QV_WRITE_FUZZ_SEEDS set to a folder (fuzz/corpus), writes each seed to
// <folder>/<target>/<name>; otherwise expects each to be committed under the
// checkout's fuzz/corpus. An empty seed fails either way.
void WriteOrCheckFuzzSeeds(const std::vector<TFuzzSeed>& seeds);

}  // namespace qvtest
