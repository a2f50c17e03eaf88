/*
 * Counts forks with a child-side pthread_atfork handler that the first call registers once. Forks
 * before that call are never counted.
 */
#include "platform/rtl/fork_count.h"

#include <pthread.h>

#include <atomic>

namespace {
std::atomic<unsigned> gForks{0};
}  // namespace

unsigned ForksSinceStart() {
  static const bool counting = [] {
    ::pthread_atfork(nullptr, nullptr, [] { gForks.fetch_add(1, std::memory_order_relaxed); });
    return true;
  }();
  (void)counting;
  return gForks.load(std::memory_order_relaxed);
}
