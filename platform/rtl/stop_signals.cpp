#include "platform/rtl/stop_signals.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "platform/rtl/threads.h"

namespace {

// The pipe from the handler to the thread that hands the request on. Written
// in a signal handler, so only through write(2).
int gSignalPipe[2] = {-1, -1};
// The thread that reads it; made once and never freed, for it is joined only
// by the exit handler below.
std::thread* gForwarder = nullptr;
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
// The byte that ends the forwarding thread (a signal writes 1).
constexpr char kQuit = 0;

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
    if (got <= 0 || byte == kQuit) return;
    TThread::Queue(nullptr, onStop);
  }
}

// At the program's end the main thread's queue and everything onStop reaches
// are being destroyed: the signals get their default action back (one that
// comes now ends the program, as it would have without us), and the thread
// that hands them on is stopped before those statics go.
void StopForwardingAtExit() {
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  for (int signal : kStopSignals) sigaction(signal, &standard, nullptr);
  if (write(gSignalPipe[1], &kQuit, 1) == 1) gForwarder->join();
  else gForwarder->detach();
}

}  // namespace

void HandleStopSignals(std::function<void()> onStop) {
  if (gSignalPipe[0] >= 0 || !onStop) return;
  // Close-on-exec: a program the user opens from here does not hold it.
  if (pipe2(gSignalPipe, O_CLOEXEC) != 0) return;
  fcntl(gSignalPipe[1], F_SETFL, O_NONBLOCK);
  gForwarder = new std::thread([onStop = std::move(onStop)] { ForwardStopRequests(onStop); });
  std::atexit(StopForwardingAtExit);
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // The first signal of each kind asks; the handler then goes, so the next one
  // of that kind ends a program that does not answer.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  for (int signal : kStopSignals) sigaction(signal, &action, nullptr);
}
