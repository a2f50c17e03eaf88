#pragma once
// Waiting in a test for something that must happen at all: a message, a
// window on the screen, a thread's end. The wait ends as soon as it holds, so
// a slow or loaded machine (or a sanitizer or valgrind run) only makes the
// test take longer; the limit is there only to turn a hang into a failure,
// and is long enough that no machine that works reaches it.
#include <chrono>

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

}  // namespace qvtest
