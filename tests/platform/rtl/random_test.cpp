#include <gtest/gtest.h>

#include <set>

#include "platform/rtl/random.h"

namespace {

TEST(Random, ASeedGivesItsSequenceAndRangesAreKept) {
  RandSeed = 42;
  std::vector<int> first;
  for (int i = 0; i < 20; ++i) first.push_back(Random(1000));
  RandSeed = 42;
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Random(1000), first[size_t(i)]);
  std::set<int> seen;
  for (int i = 0; i < 2000; ++i) {
    const int r = Random(7);
    ASSERT_GE(r, 0);
    ASSERT_LT(r, 7);
    seen.insert(r);
  }
  EXPECT_EQ(seen.size(), 7u);
  EXPECT_EQ(Random(0), 0);
  EXPECT_EQ(Random(-3), 0);
  const double d = Random();
  EXPECT_GE(d, 0.0);
  EXPECT_LT(d, 1.0);
}

// A seed of one's own follows the program's sequence, and SeedAfter lands
// where that many steps land, for counts across the binary digits.
TEST(Random, ASeedOfOnesOwnFollowsTheSequenceAndSkipsAhead) {
  const uint32_t saved = RandSeed;
  RandSeed = 7;
  uint32_t own = 7;
  for (uint64_t step = 1; step <= 3000; ++step) {
    ASSERT_EQ(RandomFrom(own, 1920), Random(1920)) << step;
    ASSERT_EQ(SeedAfter(7, step), RandSeed) << step;
  }
  EXPECT_EQ(SeedAfter(7, 0), 7u);
  RandSeed = saved;
}

}  // namespace
