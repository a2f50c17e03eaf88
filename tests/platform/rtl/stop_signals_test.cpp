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
#include <stdexcept>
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
// ended it. The child starts with the stop signals at their default, as a
// program started from a terminal has them: the tests may have been started
// ignoring some (under nohup, as a script's background job), which the
// program would rightly keep ignoring.
int InChild(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child == 0) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, SIG_DFL);
    _exit(body());
  }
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

// Runs the main thread's queue until done() holds; the limit only keeps a
// fault from hanging the test.
bool RunQueueUntil(const std::function<bool()>& done) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done() && std::chrono::steady_clock::now() < giveUp) CheckSynchronize(50);
  CheckSynchronize();
  return done();
}

// The requests the main thread received once it had the wanted number.
int RequestsAfter(const std::function<void()>& send, int wanted) {
  int requests = 0;
  HandleStopSignals([&] { ++requests; });
  send();
  RunQueueUntil([&] { return requests >= wanted; });
  return requests;
}

// A request that a signal sent now makes arrives after every request of the
// signals that came before it (one pipe, one queue): sending one and waiting
// for it shows whether those made any. SIGTERM unless that one is taken.
int RequestsOnceOneMoreCame(int& requests, int signal = SIGTERM) {
  const int before = requests;
  kill(getpid(), signal);
  RunQueueUntil([&] { return requests > before; });
  return requests;
}

// The main thread waits for one answer of a child it started: the child is
// ended by a signal it cannot survive, or the limit passes. Only a fault
// makes the limit matter.
void SleepUntilEnded() {
  for (int i = 0; i < 300; ++i) usleep(100 * 1000);
}

TEST(StopSignals, EachKindIsAskedOnTheMainThreadAndASecondOneEnds) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    // The request comes through the main thread's queue, not from the handler.
    EXPECT_EQ(InChild([signal] {
                const std::thread::id main = std::this_thread::get_id();
                bool onMain = false;
                HandleStopSignals([&] { onMain = std::this_thread::get_id() == main; });
                kill(getpid(), signal);
                RunQueueUntil([&] { return onMain; });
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
                  SleepUntilEnded();
                  return true;
                });
                // Anything the child handed on comes before the program's own.
                const int other = signal == SIGTERM ? SIGINT : SIGTERM;
                return (result == crCrashed ? 0 : 1) + (RequestsOnceOneMoreCame(requests, other) == 1 ? 0 : 2);
              }),
              0)
        << strsignal(signal) << ": 1 the child went on, 2 the program was asked to end";
  }
}

// A signal ignored when the program started stays ignored: nohup's SIGHUP,
// the SIGINT of a job that a shell without job control started in the
// background. The other stop signals still ask, and a work child ignores it
// too, while one the program handles ends that child.
TEST(StopSignals, ASignalIgnoredAtTheStartStaysIgnored) {
  for (int ignored : {SIGHUP, SIGINT}) {
    EXPECT_EQ(InChild([ignored] {
                std::signal(ignored, SIG_IGN);
                int requests = 0;
                HandleStopSignals([&] { ++requests; });
                // Were it handled, the second would end the process.
                kill(getpid(), ignored);
                kill(getpid(), ignored);
                struct sigaction now {};
                sigaction(ignored, nullptr, &now);
                int failed = now.sa_handler == SIG_IGN ? 0 : 1;
                if (RequestsOnceOneMoreCame(requests) != 1) failed += 2;
                // A work child survives it as the program does.
                if (RunInChildProcess([ignored] {
                      kill(getpid(), ignored);
                      return true;
                    }) != crDone)
                  failed += 4;
                const int handled = ignored == SIGHUP ? SIGINT : SIGHUP;
                if (RunInChildProcess([handled] {
                      kill(getpid(), handled);
                      SleepUntilEnded();
                      return true;
                    }) != crCrashed)
                  failed += 8;
                return failed;
              }),
              0)
        << strsignal(ignored) << ": 1 no longer ignored, 2 asked to end, 4 a work child ended on it,"
                                 " 8 a work child survived a handled one; 128 + signal: ended by it";
  }
}

// Work in a child process that raises has failed; the child ends there,
// instead of going on as the program in the child, whose end would then stop
// the stop-signal forwarding of the program (it shares the pipe).
TEST(StopSignals, WorkThatRaisesFailsAndTheProgramStillClosesOnASignal) {
  EXPECT_EQ(InChild([] {
              int requests = 0;
              HandleStopSignals([&] { ++requests; });
              const pid_t program = getpid();
              TChildResult result = crNoProcess;
              try {
                result = RunInChildProcess([]() -> bool { throw std::runtime_error("the work fails"); });
              } catch (...) {
                // Only in a child the exception escaped from: it goes on as
                // the program would, to its end (the alarm ends a hang there).
                if (getpid() != program) {
                  alarm(30);
                  std::exit(0);
                }
                return 4;
              }
              return (result == crFailed ? 0 : 1) + (RequestsOnceOneMoreCame(requests) == 1 ? 0 : 2);
            }),
            0)
      << "1 not told as failed, 2 SIGTERM no longer asks, 4 the exception reached the caller";
}

// Run alone by the test below: a copy of the program made by fork ends
// through exit() (in a fresh program, whose exit has only this test's to do).
TEST(StopSignals, ForkingACopyThatEnds) {
  if (!std::getenv("QV_STOP_SIGNALS_COPY")) GTEST_SKIP() << "runs only as the child of AForkedCopyThatEndsLeavesTheForwardingAlone";
  int requests = 0;
  HandleStopSignals([&] { ++requests; });
  const pid_t copy = fork();
  if (copy == 0) {
    alarm(30);
    std::exit(0);
  }
  int status = 0;
  waitpid(copy, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(RequestsOnceOneMoreCame(requests), 1) << "SIGTERM no longer asks";
}

// A copy of the program made by fork that ends through exit() leaves the
// program's forwarding alone: it has no forwarding thread of its own to stop.
// (In the sanitizer build, the leak check at the copy's exit can hang in a
// copy of a program with threads, which is not what this is about.)
TEST(StopSignals, AForkedCopyThatEndsLeavesTheForwardingAlone) {
  EXPECT_EQ(qvtest::RunTestAlone("StopSignals.ForkingACopyThatEnds",
                                 "QV_STOP_SIGNALS_COPY=1 ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"),
            0);
}

// Run alone by the test below: the program ends through exit(), and the
// signal QV_STOP_SIGNALS_CHILD names comes once its statics are gone. With
// "own" after it, the program had a handler of its own for it before.
TEST(StopSignals, EndingWhileASignalComes) {
  const char* given = std::getenv("QV_STOP_SIGNALS_CHILD");
  if (!given) GTEST_SKIP() << "runs only as the child of ASignalWhileTheProgramEndsDoesWhatItDidBefore";
  const int signal = std::atoi(given);
  if (std::strstr(given, "own")) std::signal(signal, [](int) { _exit(42); });
  HandleStopSignals([] {});
  gSignalAtExit = signal;
  std::exit(0);
}

// A signal that comes while the program ends (its loop gone, its statics
// being destroyed) does what it would have done without the handler, instead
// of being handed on to a queue that no longer exists: it ends the program,
// runs the handler the program had before, or is ignored when the program was
// started ignoring it (nohup).
TEST(StopSignals, ASignalWhileTheProgramEndsDoesWhatItDidBefore) {
  const std::string term = std::to_string(SIGTERM), hup = std::to_string(SIGHUP);
  EXPECT_EQ(qvtest::RunTestAlone("StopSignals.EndingWhileASignalComes", "QV_STOP_SIGNALS_CHILD=" + term), 128 + SIGTERM);
  EXPECT_EQ(qvtest::RunTestAlone("StopSignals.EndingWhileASignalComes", "QV_STOP_SIGNALS_CHILD=" + term + "own"), 42);
  EXPECT_EQ(qvtest::RunTestAlone("StopSignals.EndingWhileASignalComes", "QV_STOP_SIGNALS_CHILD=" + hup + " nohup"), 0);
}

}  // namespace
