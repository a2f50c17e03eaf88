#pragma once
// Saves over another user's file in a shared folder (sticky, as /tmp is):
// the new file written beside it cannot be renamed over it, so its bytes are
// written over the target's. Run by a child process as a user without root's
// rights, with a disk model put into the calls that write over, so that a
// test chooses where the disk runs out of room or a write fails.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace qvtest {

// How a child process ended: its exit code, the signal that ended it (as
// 128 + its number, as a shell tells it), or kHung when it was still running
// at the watchdog's limit, which is long enough for any machine: a save that
// waits for good or a signal that ends the process shows as a failure of the
// test, never as a test that does not end.
constexpr int kHung = -1;
constexpr int kNotDropped = 99;  // the child could not give up root's rights
int WaitForChild(pid_t pid);

// Runs body in a child process (as the user 65534 with unprivileged set, so
// that permissions are not passed over as root passes them) and gives how it
// ended, kNotDropped when the rights could not be given up.
int RunInChild(const std::function<int()>& body, bool unprivileged = false);
inline int RunUnprivileged(const std::function<int()>& body) { return RunInChild(body, true); }

// A sticky folder "shared" in parent, everyone's, holding name, a file of
// another user (4321) that everyone may write, with the bytes old: its path,
// or "" where the owner cannot be changed.
std::string AnotherUsersFileInAStickyFolder(const std::string& parent, const std::vector<uint8_t>& old,
                                            const std::string& name = "a.bin");

// Runs save in a child process as the user 65534; save gives "" when it saved,
// else what its caller is told (an exception that leaves it is told by its
// message). Gives how the child ended (0 saved, 1 refused, kNotDropped...) and
// the text in told.
int SaveAsAnotherUser(const std::function<std::string()>& save, std::string& told);

// The file in folder other than the one named, or "" when there is none.
std::string OtherFileIn(const std::string& folder, const std::string& known);
// The regular files in folder.
int FilesIn(const std::string& folder);

// A disk for the calls that write a new file over a target. The file system
// reserves room where reserveErrno is 0 (within room, and really, on the disk
// below, with realReserve), else fallocate fails with it (EOPNOTSUPP, EINVAL).
// Writes go to the disk below until room bytes are written (then ENOSPC, after
// a part of a write) or failAt bytes are (then failErrno: a disk error, a file
// too large). fstatvfs tells toldRoom bytes free to a user and toldRootRoom to
// root (-1: room, and toldRoom), in blocks of 4096 bytes.
struct TDiskModel {
  int reserveErrno = 0;
  bool realReserve = false;
  int64_t room = std::numeric_limits<int64_t>::max() / 4;
  int64_t toldRoom = -1;
  int64_t toldRootRoom = -1;
  int64_t failAt = -1;
  int failErrno = 0;
  int64_t written = 0;
};

// Puts model into the write-over calls for the object's life (the child
// processes forked meanwhile take it with them).
class TDiskModelCalls {
public:
  explicit TDiskModelCalls(const TDiskModel& model);
  ~TDiskModelCalls();
  TDiskModelCalls(const TDiskModelCalls&) = delete;
  TDiskModelCalls& operator=(const TDiskModelCalls&) = delete;
};

}  // namespace qvtest
