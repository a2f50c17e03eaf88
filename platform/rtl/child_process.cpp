#include "platform/rtl/child_process.h"

#include <cerrno>
#include <csignal>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

TSharedMemoryBlock::TSharedMemoryBlock(size_t bytes) : Size(bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (p != MAP_FAILED) Data = static_cast<uint8_t*>(p);
}

TSharedMemoryBlock::~TSharedMemoryBlock() {
  if (Data) munmap(Data, Size);
}

// Present when a sanitizer's runtime is linked in (a weak reference is nil
// otherwise); a fuzzer sets it to write the input that ended the process.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace {

// The child's exit code when the work answers false: one that no sanitizer or
// runtime ends a process with (AddressSanitizer and UndefinedBehaviorSanitizer
// exit with 1 after their report), so that a child a sanitizer ended is told
// apart from work that merely failed.
constexpr int kWorkFailed = 90;

// The child is where a fault is expected and answered: the caller refuses the
// work. Handlers inherited from the caller would take the fault for the
// program's own, a fuzzer's writing the input as a crash of the program, so
// in the child a fault ends the process as the system ends it.
//
// The signals that ask to end (Ctrl+C, kill) end the child too: the caller's
// handlers would write them into the pipe the child shares with it, as the
// caller's own request to end, and the child would go on. Only a handler goes:
// a signal the caller ignores (nohup's SIGHUP) is ignored by its child too.
void LeaveFaultsToTheSystem() {
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction action {};
    if (sigaction(sig, nullptr, &action) != 0) continue;
    const bool handled = (action.sa_flags & SA_SIGINFO) || (action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN);
    if (handled) std::signal(sig, SIG_DFL);
  }
  if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(nullptr);
}

// The work's answer in the child. An exception must not leave it: it would
// unwind into the caller's code in this copy of the process, which would then
// go on as the program and end through its exit handlers (stopping the
// caller's own threads through what they share with it). Work that raises
// has failed.
bool RunWork(const std::function<bool()>& work) {
  try {
    return work();
  } catch (...) {
    return false;
  }
}

}  // namespace

TChildResult RunInChildProcess(const std::function<bool()>& work) {
  const pid_t child = fork();
  if (child < 0) return crNoProcess;
  if (child == 0) {
    LeaveFaultsToTheSystem();
    _exit(RunWork(work) ? 0 : kWorkFailed);
  }
  int status = 0;
  pid_t got;
  do {
    got = waitpid(child, &status, 0);
  } while (got < 0 && errno == EINTR);
  if (got != child) return crNoProcess;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return crDone;
  if (WIFEXITED(status) && WEXITSTATUS(status) == kWorkFailed) return crFailed;
  return crCrashed;
}
