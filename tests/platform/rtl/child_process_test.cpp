// Work in a child process: its answer, a fault that ends it, and what it
// wrote into shared memory reach the caller, which goes on.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "platform/rtl/child_process.h"

namespace {

TEST(ChildProcess, TheWaysAChildEndsAreToldApart) {
  struct Case {
    const char* what;
    bool (*work)();
    TChildResult expected;
  };
  const Case cases[] = {
      {"answers true", [] { return true; }, crDone},
      {"answers false", [] { return false; }, crFailed},
      {"killed by a signal", []() -> bool { std::abort(); }, crCrashed},
      // AddressSanitizer ends a faulting process with exit code 1 after its
      // report: that is a crash, not work that answered false.
      {"ended as a sanitizer ends it", []() -> bool { _exit(1); }, crCrashed},
  };
  for (const Case& c : cases) EXPECT_EQ(RunInChildProcess(c.work), c.expected) << c.what;
}

// A fuzzer's or sanitizer's handler in the caller would write the input as a
// crash of the program: in the child a fault ends it the system's way.
TSharedMemoryBlock* gHandlerRan = nullptr;

TEST(ChildProcess, TheCallersFaultHandlersDoNotRunInTheChild) {
  TSharedMemoryBlock ran(1);
  ASSERT_NE(ran.Data, nullptr);
  ran.Data[0] = 0;
  gHandlerRan = &ran;
  const auto before = std::signal(SIGABRT, [](int) {
    gHandlerRan->Data[0] = 1;
    _exit(0);
  });
  const TChildResult result = RunInChildProcess([]() -> bool { std::abort(); });
  std::signal(SIGABRT, before);
  gHandlerRan = nullptr;
  EXPECT_EQ(result, crCrashed);
  EXPECT_EQ(ran.Data[0], 0);
}

TEST(ChildProcess, TheChildsBytesReachTheCallerThroughSharedMemory) {
  TSharedMemoryBlock block(3 * 4096 + 5);
  ASSERT_NE(block.Data, nullptr);
  EXPECT_EQ(RunInChildProcess([&block] {
              std::memset(block.Data, 0xA5, block.Size);
              return true;
            }),
            crDone);
  for (size_t i : {size_t(0), size_t(4096), block.Size - 1}) EXPECT_EQ(block.Data[i], 0xA5) << i;
}

}  // namespace
