#include "platform/rtl/random.h"

#include <chrono>

uint32_t RandSeed = 0;

namespace {
constexpr uint32_t kMultiplier = 0x08088405u;

uint32_t NextSeed() {
  RandSeed = RandSeed * kMultiplier + 1u;
  return RandSeed;
}
}  // namespace

int32_t RandomFrom(uint32_t& seed, int32_t range) {
  // The generator steps also for an empty range, as the framework's does.
  seed = seed * kMultiplier + 1u;
  if (range <= 0) return 0;
  return static_cast<int32_t>((static_cast<uint64_t>(seed) * static_cast<uint32_t>(range)) >> 32);
}

int32_t Random(int32_t range) { return RandomFrom(RandSeed, range); }

uint32_t SeedAfter(uint32_t seed, uint64_t steps) {
  // s -> a * s + c applied 2^k times is s -> A * s + C; the steps' binary
  // digits pick which of those maps to apply.
  uint32_t a = kMultiplier, c = 1u;
  for (; steps > 0; steps >>= 1) {
    if (steps & 1) seed = seed * a + c;
    c = c * a + c;
    a = a * a;
  }
  return seed;
}

double Random() { return NextSeed() / 4294967296.0; }

void Randomize() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  RandSeed = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}
