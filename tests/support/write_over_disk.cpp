/*
 * Fakes a disk under the calls that save by writing over a target, and gives tests child processes
 * to run saves in. TDiskModelCalls swaps the reserve, write and free-room calls in WriteOverCalls
 * for models that read and update one shared TDiskModel, keeps the real Stat call, and puts the
 * old calls back when it ends. RunInChild forks and, when asked, gives up root's rights before the
 * body runs; WaitForChild turns how the child ended into one number. The other helpers set up
 * another user's file in a sticky folder and look at a folder's files afterwards.
 */
#include "write_over_disk.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/safe_save.h"
#include "test_support.h"

namespace qvtest {

namespace {

// The model the replaced calls read and update; its written count grows with each model write, so
// room and failAt are counted across all writes made while it is in place.
TDiskModel gDisk;
// The calls in place before the model, which the destructor puts back.
TWriteOverCalls gSystemCalls{};

int ModelReserve(int handle, int64_t length) {
  // A nonzero reserveErrno wins over room; otherwise with room 1000 a reserve of 1500 fails with
  // ENOSPC without touching the disk.
  errno = gDisk.reserveErrno != 0 ? gDisk.reserveErrno : length > gDisk.room ? ENOSPC : 0;
  // Only when the model allows the reserve and realReserve is set does fallocate run, and its own
  // errno then stands.
  if (errno == 0 && gDisk.realReserve && ::fallocate(handle, FALLOC_FL_KEEP_SIZE, 0, length) != 0) return -1;
  return errno == 0 ? 0 : -1;
}

ssize_t ModelWrite(int handle, const void* data, size_t count) {
  // Once failAt bytes are written, every later write fails with failErrno.
  if (gDisk.failAt >= 0 && gDisk.written >= gDisk.failAt) {
    errno = gDisk.failErrno;
    return -1;
  }
  int64_t left = gDisk.room - gDisk.written;
  if (left <= 0) {
    errno = ENOSPC;
    return -1;
  }
  // A write is cut to what is left before room or failAt: with room 100, 90 written and 30 asked,
  // 10 bytes go down and the next call meets ENOSPC, as a disk that fills in mid-write.
  if (gDisk.failAt >= 0) left = std::min(left, gDisk.failAt - gDisk.written);
  const ssize_t done = ::write(handle, data, static_cast<size_t>(std::min<int64_t>(int64_t(count), left)));
  if (done > 0) gDisk.written += done;
  return done;
}

int ModelRoom(int, struct statvfs* status) {
  constexpr uint64_t kBlock = 4096;
  // A negative told value falls back, toldRoom to room and toldRootRoom to the user's figure;
  // bytes become whole blocks rounded down, so 10000 shows as 2 blocks, 8192 bytes.
  const int64_t user = gDisk.toldRoom >= 0 ? gDisk.toldRoom : gDisk.room;
  const int64_t root = gDisk.toldRootRoom >= 0 ? gDisk.toldRootRoom : user;
  *status = {};
  status->f_bsize = status->f_frsize = kBlock;
  status->f_blocks = uint64_t(1) << 40;
  status->f_bavail = uint64_t(user) / kBlock;
  status->f_bfree = uint64_t(root) / kBlock;
  return 0;
}

}  // namespace

TDiskModelCalls::TDiskModelCalls(const TDiskModel& model) {
  gDisk = model;
  gSystemCalls = WriteOverCalls;
  WriteOverCalls = TWriteOverCalls{gSystemCalls.Stat, ModelReserve, ModelWrite, ModelRoom};
}

TDiskModelCalls::~TDiskModelCalls() { WriteOverCalls = gSystemCalls; }

int WaitForChild(pid_t pid) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    int status = 0;
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    // The exit code as is, a signal as 128 plus its number, anything else as 100, as is a waitpid
    // error other than EINTR.
    if (got == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 100;
    if (got < 0 && errno != EINTR) return 100;
    // After 60 seconds the child is killed and reaped, so none outlives the test.
    if (std::chrono::steady_clock::now() > giveUp) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return kHung;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int RunInChild(const std::function<int()>& body, bool unprivileged) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Groups and group go before the user, since a process no longer root cannot change them; a
    // setuid(0) that succeeds means the rights came back, counted as not dropped. Without root the
    // body runs as it is.
    if (unprivileged && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0 || ::setuid(0) == 0))
      ::_exit(kNotDropped);
    ::_exit(body());
  }
  return pid < 0 ? 100 : WaitForChild(pid);
}

std::string AnotherUsersFileInAStickyFolder(const std::string& parent, const std::vector<uint8_t>& old,
                                            const std::string& name) {
  const std::string shared = parent + "/shared";
  std::filesystem::create_directory(shared);
  ::chmod(shared.c_str(), 01777);
  const std::string target = shared + "/" + name;
  WriteFileBytes(target, old);
  // Changing the owner needs root; without it "" tells the caller the case cannot be set up.
  if (::chown(target.c_str(), 4321, 4321) != 0) return "";
  ::chmod(target.c_str(), 0666);
  return target;
}

int SaveAsAnotherUser(const std::function<std::string()>& save, std::string& told) {
  int pipe[2];
  // The pipe is made before the fork so the child writes its text into it; exit 1 means the text
  // went whole, 2 a short write.
  if (::pipe(pipe) != 0) return 100;
  const int status = RunUnprivileged([&] {
    std::string text;
    try {
      text = save();
    } catch (const Exception& e) {
      text = e.Message();
    }
    if (text.empty()) return 0;
    return ::write(pipe[1], text.data(), text.size()) == ssize_t(text.size()) ? 1 : 2;
  });
  ::close(pipe[1]);
  told.clear();
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) told.append(buffer, size_t(n));
  ::close(pipe[0]);
  return status;
}

std::string OtherFileIn(const std::string& folder, const std::string& known) {
  // The first other entry in the order the file system lists them; any kind of entry counts.
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().string() != known) return e.path().string();
  return "";
}

int FilesIn(const std::string& folder) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) n += e.is_regular_file() ? 1 : 0;
  return n;
}

}  // namespace qvtest
