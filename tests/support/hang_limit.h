#pragma once
// Waiting in a test for something that must happen at all: a message, a
// window on the screen, a thread's end. The wait ends as soon as it holds, so
// a slow or loaded machine (or a sanitizer or valgrind run) only makes the
// test take longer; the limit is there only to turn a hang into a failure,
// and is long enough that no machine that works reaches it.
#include <chrono>
#include <thread>

#include <signal.h>
#include <sys/wait.h>

namespace qvtest {

inline constexpr std::chrono::seconds kHangLimit{60};

// Runs step until done() holds; false when the limit passed first.
template <class Done, class Step>
bool WaitUntil(Done&& done, Step&& step, std::chrono::steady_clock::duration limit = kHangLimit) {
  const auto giveUp = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > giveUp) return done();
    step();
  }
  return true;
}

// How a child process ended: its exit status, 128 + the signal that ended it,
// or -1 when it was still running at the hang limit (it is killed then).
inline int WaitChildWithinHangLimit(pid_t child) {
  int status = 0;
  const bool ended = WaitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; },
                               [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); });
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -3;
}

}  // namespace qvtest
