// Cases for the whole runs' runner (whole_run_test.py): each misbehaves only
// when QV_WHOLE_RUN_FAULTS names its fault, so the same program passes whole.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

bool Fault(const char* name) {
  const char* faults = std::getenv("QV_WHOLE_RUN_FAULTS");
  return faults && std::strstr(faults, name);
}

TEST(Steady, Passes) {}

TEST(Steady, WritesWithoutALineEnd) {
  std::printf("a line left open");
  std::fflush(stdout);
}

TEST(Steady, Fails) {
  if (Fault("fail")) ADD_FAILURE() << "the fault asked for";
}

TEST(Steady, Skips) { GTEST_SKIP() << "nothing to check here"; }

// Fails only with company: the fault a case meets only after others, as a
// table another case filled.
TEST(Company, FailsWithOthers) {
  if (Fault("company")) {
    EXPECT_EQ(testing::UnitTest::GetInstance()->test_to_run_count(), 1);
  }
}

TEST(Crash, EndsTheProcess) {
  if (Fault("crash")) std::raise(SIGSEGV);
}

TEST(Hang, NeverEnds) {
  while (Fault("hang")) std::this_thread::sleep_for(std::chrono::seconds(1));
}

class Numbered : public testing::TestWithParam<int> {};
TEST_P(Numbered, Passes) { EXPECT_GE(GetParam(), 0); }
INSTANTIATE_TEST_SUITE_P(Three, Numbered, testing::Values(0, 1, 2));

}  // namespace
