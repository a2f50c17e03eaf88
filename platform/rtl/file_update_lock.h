#pragma once
// One read-modify-write of a file at a time: two copies of the program (or two
// threads, or two objects on one file) that each read a settings file, change
// a value and write the whole file back would otherwise lose each other's
// values.
//
// The lock is the folder's that holds the file (flock on the folder itself):
// the file is replaced by a rename at every write, so a lock on the file
// would stay with the old one, and a lock file beside it would be left in
// folders the user looks at (a folder's desktop.ini, a drive's autorun.inf).
// A folder that cannot be opened (missing, or not readable) gives no lock:
// the update goes on without one, as it did before locks existed, and fails
// or succeeds on its own. Readers need no lock: every write renames a whole
// new file into place. A child process forked while a lock is held does not
// hold it with us: its copy of the folder's descriptor is closed at the fork.
#include <string>

class TFileUpdateLock {
public:
  // Takes the lock for the file fileName names (a symbolic link followed to
  // the file it points to). A lock another holds is waited for up to
  // FileUpdateLockWaitMs, then the update goes on without it: a copy of the
  // program stopped midway must not hold every other one for good. Once one
  // wait on a folder ran out, later updates there try the lock once and go on,
  // until this process has that lock again.
  explicit TFileUpdateLock(const std::string& fileName);
  ~TFileUpdateLock();
  TFileUpdateLock(const TFileUpdateLock&) = delete;
  TFileUpdateLock& operator=(const TFileUpdateLock&) = delete;

  bool Held() const { return FHandle >= 0; }

private:
  void Release();

  int FHandle = -1;
  unsigned FForks = 0;  // the forks that had made this process when the lock was taken
};

// How long a lock another holds is waited for, in milliseconds (5000). A
// writer holds it only across one read and one write of a file.
extern int FileUpdateLockWaitMs;
