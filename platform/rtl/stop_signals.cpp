#include "platform/rtl/stop_signals.h"

#include <atomic>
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
// The process that made it: a copy made by fork has no such thread.
pid_t gForwardingProcess = 0;
// The standard handles (bit 0 the input) held on /dev/null since the start.
std::atomic<unsigned> gHeldStandardHandles{0};
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kStopSignalCount = sizeof kStopSignals / sizeof kStopSignals[0];
// What each signal did before, put back at the end; and whether our handler
// took its place (not where the signal was ignored).
struct sigaction gFormerActions[kStopSignalCount];
bool gHandled[kStopSignalCount] = {};

// The signals ignored when the program started, read before any constructor
// of the program's own (nohup's SIGHUP, say), so that what the program itself
// ignores later (SIGPIPE) is told apart from them.
sigset_t gIgnoredAtStart;

bool IsIgnored(const struct sigaction& action) {
  return !(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_IGN;
}

__attribute__((constructor(101))) void NoteSignalsIgnoredAtStart() {
  sigemptyset(&gIgnoredAtStart);
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction action {};
    if (sigaction(signal, nullptr, &action) == 0 && IsIgnored(action)) sigaddset(&gIgnoredAtStart, signal);
  }
}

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
// are being destroyed: the signals get back the action they had before (one
// that comes now does what it would have done without us), and the thread
// that hands them on is stopped before those statics go.
void StopForwardingAtExit() {
  for (int i = 0; i < kStopSignalCount; ++i)
    if (gHandled[i]) sigaction(kStopSignals[i], &gFormerActions[i], nullptr);
  // A copy of the process made by fork that ends through exit() has no
  // forwarding thread to stop, and the pipe it would stop it through is
  // shared with the process that made it, whose forwarding goes on.
  if (getpid() != gForwardingProcess) return;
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
  gForwardingProcess = getpid();
  std::atexit(StopForwardingAtExit);
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // The first signal of each kind asks; the handler then goes, so the next one
  // of that kind ends a program that does not answer.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  for (int i = 0; i < kStopSignalCount; ++i) {
    if (sigaction(kStopSignals[i], nullptr, &gFormerActions[i]) != 0 || IsIgnored(gFormerActions[i])) continue;
    gHandled[i] = sigaction(kStopSignals[i], &action, nullptr) == 0;
  }
}

void HoldClosedStandardHandles() {
  for (const int handle : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(handle, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest number free is the one closed, unless another thread took
    // it meanwhile: then that one's file stays.
    const int held = open("/dev/null", handle == STDIN_FILENO ? O_WRONLY : O_RDONLY);
    if (held >= 0 && held != handle) close(held);
    if (held == handle) gHeldStandardHandles |= 1u << handle;
  }
}

bool StandardHandleHeld(int handle) {
  return handle >= STDIN_FILENO && handle <= STDERR_FILENO && (gHeldStandardHandles & (1u << handle)) != 0;
}

bool IgnoredAtStart(int signal) { return sigismember(&gIgnoredAtStart, signal) == 1; }

sigset_t SignalsToDefaultForExec() {
  sigset_t toDefault;
  sigemptyset(&toDefault);
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction action {};
    if (sigaction(signal, nullptr, &action) == 0 && IsIgnored(action) && !IgnoredAtStart(signal))
      sigaddset(&toDefault, signal);
  }
  return toDefault;
}
