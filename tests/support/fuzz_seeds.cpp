/*
 * Writes each fuzz seed to <folder>/<target>/<name> when QV_WRITE_FUZZ_SEEDS names a folder, and
 * otherwise expects it to be committed under the checkout's fuzz/corpus.
 */
#include "fuzz_seeds.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "test_support.h"

namespace qvtest {

void WriteOrCheckFuzzSeeds(const std::vector<TFuzzSeed>& seeds) {
  const char* out = std::getenv("QV_WRITE_FUZZ_SEEDS");
  for (const TFuzzSeed& s : seeds) {
    EXPECT_FALSE(s.Bytes.empty()) << s.Target << "/" << s.Name;
    // An empty seed fails the case and is then neither written nor looked for.
    if (s.Bytes.empty()) continue;
    // A set but empty variable counts as unset, so the seeds are checked rather than written.
    if (out != nullptr && *out != 0) {
      const std::filesystem::path dir = std::filesystem::path(out) / s.Target;
      std::filesystem::create_directories(dir);
      WriteFileBytes((dir / s.Name).string(), s.Bytes);
      continue;
    }
    const std::filesystem::path file = std::filesystem::path(QV_SOURCE_DIR) / "fuzz" / "corpus" / s.Target / s.Name;
    EXPECT_TRUE(std::filesystem::exists(file)) << file << " is missing: write the seeds again";
  }
}

}  // namespace qvtest
