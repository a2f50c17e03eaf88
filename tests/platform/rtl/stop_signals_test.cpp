// SIGINT, SIGTERM and SIGHUP become work on the main thread instead of ending
// the program; a second signal of a kind ends it as before. Each case runs in
// a child process of its own: a handler, once installed, stays for the process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/rtl/child_process.h"
#include "platform/rtl/stop_signals.h"
#include "platform/rtl/threads.h"
#include "test_support.h"

namespace {

// Runs body in a child process: its exit status, or 128 + the signal that
// ended it.
int InChild(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child == 0) _exit(body());
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

// The signal a child that ends through exit() sends itself once the
// program's statics are gone (this hook runs after their destructors).
std::atomic<int> gSignalAtExit{0};
__attribute__((destructor)) void SendSignalAtExit() {
  if (const int signal = gSignalAtExit.load()) {
    kill(getpid(), signal);
    usleep(300 * 1000);
  }
}

// The requests the main thread received within a few seconds.
int RequestsAfter(const std::function<void()>& send, int wanted) {
  int requests = 0;
  HandleStopSignals([&] { ++requests; });
  send();
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (requests < wanted && std::chrono::steady_clock::now() < giveUp) CheckSynchronize(50);
  return requests;
}

TEST(StopSignals, EachKindIsAskedOnTheMainThreadAndASecondOneEnds) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    // The request comes through the main thread's queue, not from the handler.
    EXPECT_EQ(InChild([signal] {
                const std::thread::id main = std::this_thread::get_id();
                bool onMain = false;
                HandleStopSignals([&] { onMain = std::this_thread::get_id() == main; });
                kill(getpid(), signal);
                const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (!onMain && std::chrono::steady_clock::now() < giveUp) CheckSynchronize(50);
                return onMain ? 0 : 1;
              }),
              0)
        << strsignal(signal);
    // Two of a kind before the first was answered: the second ends the process.
    EXPECT_EQ(InChild([signal] {
                RequestsAfter([signal] {
                  kill(getpid(), signal);
                  kill(getpid(), signal);
                }, 1);
                return 0;
              }),
              128 + signal)
        << strsignal(signal);
  }
  // One of each kind: three requests.
  EXPECT_EQ(InChild([] {
              return RequestsAfter([] {
                for (int signal : {SIGINT, SIGTERM, SIGHUP}) kill(getpid(), signal);
              }, 3);
            }),
            3);
}

// A child process made for work that may fault (a decoder's) ends on a
// signal as it did before: it does not hand the signal on, through the pipe
// it shares, as a request of the program to end.
TEST(StopSignals, AWorkingChildEndsOnASignalAndAsksNothing) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    EXPECT_EQ(InChild([signal] {
                int requests = 0;
                HandleStopSignals([&] { ++requests; });
                const TChildResult result = RunInChildProcess([signal] {
                  kill(getpid(), signal);
                  usleep(300 * 1000);
                  return true;
                });
                const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
                while (std::chrono::steady_clock::now() < until) CheckSynchronize(50);
                return (result == crCrashed ? 0 : 1) + (requests == 0 ? 0 : 2);
              }),
              0)
        << strsignal(signal) << ": 1 the child went on, 2 the program was asked to end";
  }
}

// Run alone by the test below: the program ends through exit(), and a
// signal comes once its statics are gone.
TEST(StopSignals, EndingWhileASignalComes) {
  if (!std::getenv("QV_STOP_SIGNALS_CHILD")) GTEST_SKIP() << "runs only as the child of ASignalWhileTheProgramEndsEndsIt";
  HandleStopSignals([] {});
  gSignalAtExit = SIGTERM;
  std::exit(0);
}

// A signal that comes while the program ends (its loop gone, its statics
// being destroyed) ends it as it would without the handler, instead of
// being handed on to a queue that no longer exists.
TEST(StopSignals, ASignalWhileTheProgramEndsEndsIt) {
  EXPECT_EQ(qvtest::RunTestAlone("StopSignals.EndingWhileASignalComes", "QV_STOP_SIGNALS_CHILD=1"), 128 + SIGTERM);
}

}  // namespace
