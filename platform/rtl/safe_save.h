#pragma once
// The program's one "write beside, then rename over": a file being replaced is
// never lost to a write that fails midway. Everything that saves a whole file
// by name (streams, ini and text files, icons, pictures, the registry model)
// goes through it.
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/rtl/streams.h"

class TFileReplacement {
public:
  // Creates the new file beside fileName (beside the file a symbolic link
  // points to, at the end of a chain of them; a link to a file not there yet
  // stands for that file, made in the folder it names), a name of its own that
  // no other writer can take (the target's name cut short where the name is
  // near the longest the folder takes). A folder that takes no new file but
  // holds a writable fileName, or a fileName that is a pipe or a device: that
  // file is written in place. So is what a link to an open file stands for
  // where it has no name of its own to be replaced by (/dev/stdout or
  // /proc/self/fd/N of a pipe, a deleted file): it is written through
  // fileName. A fileName that is this process's own descriptor, open for
  // appending or standing past the file's start (">> log"), is not replaced:
  // the new file goes on there at the commit, the bytes before it kept.
  // Raises EFCreateError naming fileName (and the system's reason)
  // when neither can be done, when a link points into a folder that is not
  // there or is another user's in a shared folder, which protects it, and at
  // once, without waiting for one, for a pipe that no program reads.
  explicit TFileReplacement(const std::string& fileName);
  ~TFileReplacement();  // discards the new file unless committed
  TFileReplacement(const TFileReplacement&) = delete;
  TFileReplacement& operator=(const TFileReplacement&) = delete;

  // The new file, written from its start. A file written in place keeps its
  // old bytes until they are written over, and its old length until the
  // commit: a write refused before its first byte leaves it as it was (one
  // refused midway, its start new and its rest old). Its size, as the stream
  // tells it, is that of what was written.
  THandleStream& Stream() { return *FStream; }
  // Flushes the new file to the disk, gives it the target's permissions (a new
  // target those of any new file) and renames it over the target; a target
  // that cannot be renamed over (another user's file in a shared folder) but
  // may be written is written over with the new bytes, once the disk has room
  // for them (taken first, or where the file system cannot take it, seen to be
  // free). A file written in place is cut to the length written. False, with
  // errno telling why, when a step fails: the target is as it was and the new
  // file gone, unless a write over the target failed midway: then the target
  // holds a part of the new bytes and the new file is kept whole beside it
  // (KeptFile).
  bool Commit();
  // Removes the new file; the target stays as it was.
  void Discard();
  // After a Commit that failed midway through writing over the target: the
  // new file, left whole, the one copy of what was saved; else empty.
  const std::string& KeptFile() const { return FKept; }
  // What the user is told of a Commit that failed with err: the file, the
  // system's reason and, where the target was written over in part, the name
  // of the whole new file kept beside it. Without that last, a target that had
  // a new file beside it is as it was.
  std::string FailureText(const std::string& fileName, int err) const;

private:
  void OpenInPlace(bool file, int refusal);

  std::string FTarget;     // native path, a symbolic link followed
  std::string FTemporary;  // native path; empty when the target is written in place
  std::string FKept;
  int FHandle = -1;
  int FOnward = -1;  // a copy of this process's descriptor the new file goes on through; else -1
  std::unique_ptr<THandleStream> FStream;
  bool FDone = false;
};

// A whole file written by write through a replacement: the new file takes the
// place of the old one only when every byte was written and flushed; a write
// that fails (a full disk) leaves the old file as it was and no part of the
// new one, and raises EWriteError naming fileName and the system's reason
// (EFCreateError when the new file cannot be made or take the old one's place,
// with TFileReplacement::FailureText).
void SaveFileThrough(const std::string& fileName, const std::function<void(TStream& stream)>& write);

// The calls through which a new file is written over a target it could not
// be renamed over: Stat is fstat(2) (of the new file and of the target);
// Reserve takes the room for length bytes without changing the file's size
// (0, or -1 with errno; EOPNOTSUPP or EINVAL where the file system cannot),
// Write is write(2), Room is fstatvfs(2) (the free room of the target's file
// system, asked where it cannot reserve). Tests put in a disk that runs out of
// room or refuses a call.
struct TWriteOverCalls {
  int (*Stat)(int handle, struct stat* status);
  int (*Reserve)(int handle, int64_t length);
  ssize_t (*Write)(int handle, const void* data, size_t count);
  int (*Room)(int handle, struct statvfs* status);
};
extern TWriteOverCalls WriteOverCalls;
