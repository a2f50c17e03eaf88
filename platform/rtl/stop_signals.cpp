#include "platform/rtl/stop_signals.h"

#include <cerrno>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "platform/rtl/threads.h"

namespace {

// The pipe from the handler to the thread that hands the request on. Written
// in a signal handler, so only through write(2).
int gSignalPipe[2] = {-1, -1};

void OnStopSignal(int) {
  const int saved = errno;
  const char byte = 1;
  // A full pipe holds requests enough already.
  const ssize_t written = write(gSignalPipe[1], &byte, 1);
  (void)written;
  errno = saved;
}

void ForwardStopRequests(const std::function<void()>& onStop) {
  for (;;) {
    char byte = 0;
    const ssize_t got = read(gSignalPipe[0], &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    TThread::Queue(nullptr, onStop);
  }
}

}  // namespace

void HandleStopSignals(std::function<void()> onStop) {
  if (gSignalPipe[0] >= 0 || !onStop) return;
  // Close-on-exec: a program the user opens from here does not hold it.
  if (pipe2(gSignalPipe, O_CLOEXEC) != 0) return;
  fcntl(gSignalPipe[1], F_SETFL, O_NONBLOCK);
  std::thread([onStop = std::move(onStop)] { ForwardStopRequests(onStop); }).detach();
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // The first signal of each kind asks; the handler then goes, so the next one
  // of that kind ends a program that does not answer.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}
