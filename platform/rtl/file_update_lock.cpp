#include "platform/rtl/file_update_lock.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "platform/rtl/fork_count.h"
#include "platform/rtl/paths.h"

int FileUpdateLockWaitMs = 5000;

namespace {

namespace fs = std::filesystem;

// The folders (device, inode) whose lock another held past the whole wait.
// Until this process has their lock again, an update there tries it once and
// goes on: the many keys of one save, or a close that a signal asked for,
// would each wait out the same holder again.
std::mutex gGivenUpLock;
std::set<std::pair<dev_t, ino_t>> gGivenUp;

// The descriptors of the folders this process holds open for their locks. A
// child forked meanwhile (work run in a process of its own) would share each
// with us and hold its lock as long as it runs, so every writer after it
// waited, then wrote unlocked: the child closes them at once. A lock object
// the child took over from its parent (see ForksSinceStart) leaves alone the
// descriptor closed for it, whose number the child may have given to another
// file since.
std::mutex gHeldLock;
std::vector<int> gHeld;  // under gHeldLock

// A fork waits until no lock is being taken or let go, so that the child's
// list is whole. Forks are counted from here on, before any lock is taken:
// under gHeldLock the count is only read, as registering there would wait
// for a fork that waits for gHeldLock.
void CloseLocksInForkedChildren() {
  static const bool registered = [] {
    ForksSinceStart();
    ::pthread_atfork([] { gHeldLock.lock(); }, [] { gHeldLock.unlock(); },
                     [] {
                       for (int handle : gHeld) close(handle);
                       gHeld.clear();
                       gHeldLock.unlock();
                     });
    return true;
  }();
  (void)registered;
}

// The folder the file is written in: the one its link points into, where the
// safe save puts the new file.
std::string FolderOf(const std::string& fileName) {
  fs::path file(NativePath(fileName));
  std::error_code ec;
  if (fs::is_symlink(file, ec)) {
    const fs::path resolved = fs::weakly_canonical(file, ec);
    if (!ec) file = resolved;
  }
  const fs::path folder = file.parent_path();
  return folder.empty() ? std::string(".") : folder.string();
}

}  // namespace

TFileUpdateLock::TFileUpdateLock(const std::string& fileName) {
  CloseLocksInForkedChildren();
  const std::string folderName = FolderOf(fileName);
  {
    std::lock_guard<std::mutex> guard(gHeldLock);
    FHandle = open(folderName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (FHandle < 0) return;
    gHeld.push_back(FHandle);
    FForks = ForksSinceStart();
  }
  struct stat status{};
  const bool known = fstat(FHandle, &status) == 0;
  const std::pair<dev_t, ino_t> folder{status.st_dev, status.st_ino};
  bool gaveUpBefore = false;
  if (known) {
    std::lock_guard<std::mutex> guard(gGivenUpLock);
    gaveUpBefore = gGivenUp.count(folder) != 0;
  }
  // Polled rather than blocked on, so that the wait has an end; the pauses
  // stay short, as the holder lets go within one write.
  const auto giveUp =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(gaveUpBefore ? 0 : FileUpdateLockWaitMs);
  auto pause = std::chrono::microseconds(100);
  while (flock(FHandle, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EINTR) continue;
    if (error != EWOULDBLOCK || std::chrono::steady_clock::now() >= giveUp) {
      if (error == EWOULDBLOCK && known) {
        std::lock_guard<std::mutex> guard(gGivenUpLock);
        gGivenUp.insert(folder);
      }
      Release();
      return;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(2000));
  }
  if (gaveUpBefore) {
    std::lock_guard<std::mutex> guard(gGivenUpLock);
    gGivenUp.erase(folder);
  }
}

TFileUpdateLock::~TFileUpdateLock() { Release(); }

void TFileUpdateLock::Release() {
  if (FHandle < 0) return;
  std::lock_guard<std::mutex> guard(gHeldLock);
  // Closing lets the lock go; in a forked child it was closed at the fork.
  if (FForks == ForksSinceStart()) {
    const auto held = std::find(gHeld.begin(), gHeld.end(), FHandle);
    if (held != gHeld.end()) gHeld.erase(held);
    close(FHandle);
  }
  FHandle = -1;
}
