#pragma once
// The desktop opener's refusals reach the error reporter later, through the
// main thread's queue: a test runs that queue, as the loop would, until they
// are in.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/rtl/threads.h"

// Runs queued work until done() holds or the limit passes; done() at the end.
// The limit only keeps a fault from hanging the test: a busy machine may take
// its time.
inline bool RunQueuedUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(120)) {
  const auto giveUp = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < giveUp) CheckSynchronize(50);
  return done();
}

// Until the reporter has been told count things.
inline bool WaitForReports(const std::vector<std::string>& told, size_t count) {
  return RunQueuedUntil([&] { return told.size() >= count; });
}
