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

#include <unistd.h>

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

TEST(Steady, Skips) {
  if (Fault("quiet")) GTEST_SKIP();
  GTEST_SKIP() << "nothing to check here";
}

// Not run unless asked for: gtest lists it, but runs it only with
// --gtest_also_run_disabled_tests.
TEST(Steady, DISABLED_Waits) {}

// Output of one line without an end, as a failed comparison of two large
// strings prints them.
TEST(Steady, WritesOneLongLine) {
  if (!Fault("long")) return;
  const std::string line(1 << 20, 'y');
  for (int i = 0; i < 32; ++i) std::fputs(line.c_str(), stdout);
  std::fputs("\n", stdout);
}

// Fails only with company: the fault a case meets only after others, as a
// table another case filled.
TEST(Company, FailsWithOthers) {
  if (Fault("company")) {
    EXPECT_EQ(testing::UnitTest::GetInstance()->test_to_run_count(), 1);
  }
}

// Skips only with company: a check that needs a process of its own (a
// library no other case has started yet) and skips where it has none.
TEST(Company, SkipsWithOthers) {
  if (testing::UnitTest::GetInstance()->test_to_run_count() > 1) {
    if (Fault("fresh")) GTEST_SKIP() << "needs a process of its own";
    return;
  }
  if (Fault("fresh-broken")) ADD_FAILURE() << "the fault asked for, alone";
}

// Leaves a process of its own behind, holding the program's output, and
// prints its number.
TEST(Leaves, AProcessRunning) {
  if (!Fault("leave")) return;
  const pid_t child = fork();
  if (child == 0) {
    for (;;) pause();
  }
  std::printf("left running: %d\n", int(child));
}

TEST(Crash, EndsTheProcess) {
  if (Fault("crash")) std::raise(SIGSEGV);
}

TEST(Hang, NeverEnds) {
  while (Fault("hang")) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// Closes standard output and error, which the runner reads, and goes on
// without an end: the runner waits for the process from then on, still within
// the limit. Well past the runner's test's own limit it ends, so that a runner
// that waits without one leaves nothing behind for good.
TEST(Hang, AfterClosingItsOutput) {
  if (!Fault("mute")) return;
  std::fflush(stdout);
  std::fflush(stderr);
  close(STDOUT_FILENO);
  close(STDERR_FILENO);
  std::this_thread::sleep_for(std::chrono::seconds(300));
}

class Numbered : public testing::TestWithParam<int> {};
TEST_P(Numbered, Passes) { EXPECT_GE(GetParam(), 0); }
INSTANTIATE_TEST_SUITE_P(Three, Numbered, testing::Values(0, 1, 2));

}  // namespace
