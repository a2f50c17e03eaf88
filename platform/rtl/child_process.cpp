#include "platform/rtl/child_process.h"

#include <cerrno>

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

TChildResult RunInChildProcess(const std::function<bool()>& work) {
  const pid_t child = fork();
  if (child < 0) return crNoProcess;
  if (child == 0) _exit(work() ? 0 : 1);
  int status = 0;
  pid_t got;
  do {
    got = waitpid(child, &status, 0);
  } while (got < 0 && errno == EINTR);
  if (got != child) return crNoProcess;
  if (WIFEXITED(status)) return WEXITSTATUS(status) == 0 ? crDone : crFailed;
  return crCrashed;
}
