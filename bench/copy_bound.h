#pragma once
// The memory-copy bound that painting benchmarks measure themselves against:
// bytes a second that plain memcpy moves, on as many threads as the library's
// banded passes use (the processors this process may run on), so that a
// banded painter is compared with a banded copy, not with one core's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/rtl/row_bands.h"

namespace benchbound {

// Read plus write bytes a second over `size` bytes, the best of five rounds.
inline double CopyBandwidth(size_t size = size_t(256) << 20) {
  static double rate = 0;
  if (rate > 0) return rate;
  std::vector<uint8_t> from(size, 1), to(size, 0);
  const int n = std::max(1, RowBandProcessors());
  double best = 1e300;
  for (int round = 0; round < 5; ++round) {
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i)
      threads.emplace_back([&, i] {
        const size_t a = size * size_t(i) / size_t(n), b = size * size_t(i + 1) / size_t(n);
        std::memcpy(to.data() + a, from.data() + a, b - a);
      });
    for (auto& t : threads) t.join();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    benchmark::DoNotOptimize(to.data());
  }
  return rate = 2.0 * double(size) / best;
}

}  // namespace benchbound
