#include "system_call_count.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

thread_local int64_t* tSeeks = nullptr;

// The read calls the kernel has counted for this thread; -1 without the count.
int64_t ThreadReads() {
  char text[512];
  const int file = ::open("/proc/thread-self/io", O_RDONLY | O_CLOEXEC);
  if (file < 0) return -1;
  const ssize_t n = ::read(file, text, sizeof text - 1);
  ::close(file);
  if (n <= 0) return -1;
  text[n] = '\0';
  const char* at = std::strstr(text, "syscr:");
  long long reads = -1;
  if (at == nullptr || std::sscanf(at, "syscr: %lld", &reads) != 1) return -1;
  return reads;
}

}  // namespace

// Every lseek of the program comes here (the program's own definition comes
// before the C library's) and makes the system call the library would.
extern "C" off_t lseek(int fd, off_t offset, int whence) noexcept {
  if (tSeeks) ++*tSeeks;
  return static_cast<off_t>(::syscall(SYS_lseek, fd, offset, whence));
}
extern "C" off_t lseek64(int fd, off_t offset, int whence) noexcept { return lseek(fd, offset, whence); }

TCountSystemCalls::TCountSystemCalls() : FReadsBefore(ThreadReads()), FOuterSeeks(tSeeks) { tSeeks = &FSeeks; }

TCountSystemCalls::~TCountSystemCalls() { tSeeks = FOuterSeeks; }

TSystemCalls TCountSystemCalls::Made() const {
  const int64_t now = ThreadReads();
  // The read of the count before this one is the kernel's too.
  return {FReadsBefore < 0 || now < 0 ? -1 : now - FReadsBefore - 1, FSeeks};
}
