#include "platform/rtl/safe_save.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/stop_signals.h"

namespace {

// Whether a link (of status linkStatus) may be followed by hand: one lying in
// a sticky folder that everyone may write (/tmp) only where it is this
// process's own or the folder owner's. Another user could plant one there to
// send a save, root's too, into a file of the saver's; the system's own walk
// of a name refuses such a link (protected_symlinks), one followed here
// bypasses that and so is held to the same rule. refusal is set to why it may
// not: "Permission denied" alone would send the user to the permissions of a
// file, where the reason is whose link it is and where it lies.
bool MayFollow(const std::filesystem::path& link, const struct stat& linkStatus, std::string& refusal) {
  struct stat folder{};
  const std::filesystem::path parent = link.has_parent_path() ? link.parent_path() : std::filesystem::path(".");
  if (::stat(parent.c_str(), &folder) != 0) {
    refusal = std::strerror(errno);
    return false;
  }
  if ((folder.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return true;
  if (linkStatus.st_uid == ::geteuid() || linkStatus.st_uid == folder.st_uid) return true;
  refusal = std::string(std::strerror(EACCES)) + ": the shared folder \"" + parent.string() +
            "\" protects links it does not own, and \"" + link.string() + "\" is another user's";
  return false;
}

// Whether the file the system opens by a name (status opened) is the one at
// file: a walk by hand can end elsewhere, at a name /proc gives for what has
// none ("/tmp/a (deleted)"), which another file may have.
bool SameFile(const struct stat& opened, const std::string& file) {
  struct stat st{};
  return ::stat(file.c_str(), &st) == 0 && st.st_dev == opened.st_dev && st.st_ino == opened.st_ino;
}

// The descriptor of this process's own that link is (/proc/self/fd/N, as
// /dev/fd/N and /dev/stdout lead to), else -1.
int OwnDescriptor(const std::filesystem::path& link) {
  const std::string number = link.filename().string();
  if (number.empty() || number.size() > 9 || number.find_first_not_of("0123456789") != std::string::npos) return -1;
  char* folder = ::realpath(link.parent_path().c_str(), nullptr);
  char* own = ::realpath("/proc/self/fd", nullptr);
  const bool same = folder && own && std::strcmp(folder, own) == 0;
  std::free(folder);
  std::free(own);
  return same ? std::atoi(number.c_str()) : -1;
}

// A standard handle the program was started without is held open on
// /dev/null (HoldClosedStandardHandles; the input for writing only), and one
// opened for reading was not given for output: a save through its name
// (/dev/stdout, /dev/stdin) would open the file behind it anew for writing
// and tell a picture that went nowhere as saved. False, with refusal set, for
// such a handle.
bool StandardHandleTakesWrites(int descriptor, std::string& refusal) {
  if (descriptor < STDIN_FILENO || descriptor > STDERR_FILENO) return true;
  const int flags = ::fcntl(descriptor, F_GETFL);
  if (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY && !StandardHandleHeld(descriptor)) return true;
  static constexpr const char* kNames[] = {"standard input", "standard output", "standard error"};
  refusal = std::string("The program's ") + kNames[descriptor] + " is closed or open for reading only";
  return false;
}

// The file a name stands for: a symbolic link is followed, so that the file it
// points to is replaced, beside itself, and the link stays a link. A link to
// no file (dangling, or ending a chain of links) stands for the file it names:
// saving through it makes that file and leaves the link live. refusal is set
// where no file can be made there: the folder the link points into is not
// there, the chain does not end, or a link in it may not be followed.
// A name that the system opens all the same where the walk ends at no file,
// or at another one, is one of /proc's links to an open file (/dev/stdout,
// /dev/fd/N, /proc/self/fd/N): a pipe ("pipe:[N]"), a socket, a deleted file
// ("... (deleted)"). Its link text names no place for a file: the name itself
// is given back, with through set, to be written through in place.
// descriptor is set to N where the walk ends through /proc/self/fd/N at the
// file: one of this process's own open descriptors (/dev/stdout), else -1.
std::string FileBehind(const std::string& path, std::string& refusal, bool& through, int& descriptor) {
  through = false;
  descriptor = -1;
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  struct stat opened{};
  const bool opens = ::stat(path.c_str(), &opened) == 0;
  // As many links as the system itself follows in one name.
  constexpr int kMostLinks = 40;
  std::filesystem::path at(path);
  for (int links = 0; links < kMostLinks; ++links) {
    if (!MayFollow(at, st, refusal)) return path;
    if (!StandardHandleTakesWrites(OwnDescriptor(at), refusal)) return path;
    std::error_code ec;
    std::filesystem::path to = std::filesystem::read_symlink(at, ec);
    if (ec) {
      refusal = ec.message();
      return path;
    }
    // A relative link is read from the folder it lies in.
    if (to.is_relative()) to = at.parent_path() / to;
    if (::lstat(to.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      at = to;
      continue;
    }
    if (char* real = ::realpath(to.c_str(), nullptr)) {
      std::string file(real);
      std::free(real);
      if (opens && !SameFile(opened, file)) {
        through = true;
        return path;
      }
      descriptor = OwnDescriptor(at);
      return file;
    }
    if (opens) {
      through = true;
      return path;
    }
    const std::string name = to.filename().string();
    if (name.empty() || name == "." || name == "..") {
      refusal = std::strerror(EISDIR);
      return path;
    }
    const std::filesystem::path folder = to.has_parent_path() ? to.parent_path() : std::filesystem::path(".");
    char* real = ::realpath(folder.c_str(), nullptr);
    if (real == nullptr) {
      refusal = errno == ENOENT || errno == ENOTDIR ? "It links to \"" + to.string() + "\", whose folder does not exist"
                                                    : std::string(std::strerror(errno));
      return path;
    }
    std::string file = std::string(real) + "/" + name;
    std::free(real);
    return file;
  }
  refusal = std::strerror(ELOOP);
  return path;
}

// fileName's native path with a symbolic link followed (FileBehind); raises
// EFCreateError naming fileName where the link leads to no place for a file.
std::string TargetOf(const std::string& fileName, bool& through, int& descriptor) {
  std::string refusal;
  std::string target = FileBehind(NativePath(fileName), refusal, through, descriptor);
  if (!refusal.empty()) throw EFCreateError("Cannot create file \"" + fileName + "\". " + refusal);
  return target;
}

// The mode a new file gets: the process's umask is read from the kernel's
// account of it, never set even for a moment, since files other threads
// create meanwhile would take the mode set.
mode_t NewFileMode() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Umask:", 0) == 0) return 0666 & ~static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
  return 0644;  // a kernel that does not say: the usual umask
}

// mkstemp's pattern beside target: the target's name and six characters of
// its own. A name near the longest a folder takes (255 bytes here) leaves no
// room for them, so there the pattern is made from the name cut by as many
// bytes, at the start of a character: never longer than the target's name,
// which the folder takes. Gives the handle (or -1 with errno) and the name.
int MakeTemporaryBeside(const std::string& target, std::string& temporary) {
  static constexpr char kPattern[] = ".XXXXXX";
  constexpr size_t kPatternLength = sizeof kPattern - 1;
  temporary = target + kPattern;
  const int handle = ::mkstemp(temporary.data());
  if (handle >= 0 || errno != ENAMETOOLONG) return handle;
  const size_t nameStart = target.rfind('/') + 1;  // npos + 1 is 0: a name without a folder
  if (target.size() - nameStart <= kPatternLength) return -1;
  size_t end = target.size() - kPatternLength;
  while (end > nameStart && (static_cast<unsigned char>(target[end]) & 0xC0) == 0x80) --end;
  temporary = target.substr(0, end) + kPattern;
  return ::mkstemp(temporary.data());
}

int ReserveKeepingSize(int handle, int64_t length) {
  return ::fallocate(handle, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length));
}

}  // namespace

TWriteOverCalls WriteOverCalls = {::fstat, ReserveKeepingSize, ::write, ::fstatvfs};

namespace {

// Writes all of count bytes at the handle's offset; false with errno when the
// system refuses one. written is set once a byte has gone to the file.
bool WriteAll(int handle, const char* data, size_t count, bool& written) {
  while (count > 0) {
    const ssize_t n = WriteOverCalls.Write(handle, data, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    written = true;
    data += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

// Copies the bytes of from, from its start, to where out stands: 0 or the
// system's reason. length is the count copied, touched set once one went.
int CopyAll(int from, int out, off_t& length, bool& touched) {
  std::vector<char> buffer(1 << 16);
  length = 0;
  for (;;) {
    const ssize_t n = ::pread(from, buffer.data(), buffer.size(), length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    if (!WriteAll(out, buffer.data(), static_cast<size_t>(n), touched)) return errno;
    length += n;
  }
}

// Whether a save by the name of this process's own descriptor (/dev/stdout)
// goes on where that descriptor stands, rather than replacing the file: where
// it may write and the file holds bytes that come before the save, being open
// for appending (">> log") or standing past the start (what was written
// through it before). A replaced file would lose them, and what is written
// through the descriptor after the save would go to the file replaced.
bool GoesOnward(int descriptor) {
  if (descriptor < 0) return false;
  const int flags = ::fcntl(descriptor, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) return false;
  return (flags & O_APPEND) != 0 || ::lseek(descriptor, 0, SEEK_CUR) > 0;
}

// Whether the file system of handle has the room to make a file whose blocks
// hold held bytes now newLength long: the blocks the longer file needs beyond
// those the old one holds, against the blocks free to this user (root may take
// the blocks a file system keeps back for it). Counted generously, a file's
// own blocks in full and none for the file system's own records, so that a
// save that would fit is never refused; a file system that does not tell has
// room.
bool HasRoom(int handle, int64_t held, int64_t newLength) {
  struct statvfs disk{};
  if (WriteOverCalls.Room(handle, &disk) != 0 || disk.f_blocks == 0) return true;
  const uint64_t block = disk.f_frsize != 0 ? disk.f_frsize : disk.f_bsize;
  if (block == 0) return true;
  const auto blocks = [block](int64_t bytes) {
    return (static_cast<uint64_t>(std::max<int64_t>(bytes, 0)) + block - 1) / block;
  };
  const uint64_t had = blocks(held), needed = blocks(newLength);
  if (needed <= had) return true;
  const uint64_t available = ::geteuid() == 0 ? disk.f_bfree : disk.f_bavail;
  return needed - had <= available;
}

// Takes the disk's room for newLength bytes of the file before any is written,
// its size unchanged: 0, or the system's reason it has not the room. A file
// system that cannot reserve (NFS, a FUSE file system: EOPNOTSUPP or EINVAL)
// is asked how much room it has free instead, against what the file holds now
// (held bytes of blocks), and the write is refused before its first byte
// where that is too little.
int ReserveRoom(int handle, int64_t held, int64_t newLength) {
  if (newLength <= 0) return 0;
  for (;;) {
    if (WriteOverCalls.Reserve(handle, newLength) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL) return errno;
    return HasRoom(handle, held, newLength) ? 0 : ENOSPC;
  }
}

// A regular file written in place, over its old bytes: they stay until the new
// ones are all written (the commit then cuts the file to the new length), so a
// write refused before its first byte leaves the file whole. To the writer the
// stream looks like the new file alone: its end is the end of what was written,
// reading stops there, and bytes that the new file has but nobody wrote (a
// seek past the end, a size grown) are zeros, as in a file made afresh.
class TWrittenOverStream : public THandleStream {
public:
  using THandleStream::THandleStream;

  int64_t Write(const void* buffer, int64_t count) override {
    if (count > 0 && !ZerosUpTo(Position())) return 0;
    const int64_t done = THandleStream::Write(buffer, count);
    if (done > 0) FEnd = std::max(FEnd, Position());
    return done;
  }
  int64_t Read(void* buffer, int64_t count) override {
    const int64_t done = THandleStream::Read(buffer, std::min(count, std::max<int64_t>(FEnd - Position(), 0)));
    FLeftAt += done;
    return done;
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    const int64_t at = origin == soEnd ? THandleStream::Seek(FEnd + offset, soBeginning)
                                       : THandleStream::Seek(offset, origin);
    if (at >= 0) FLeftAt = at;
    return at;
  }
  // A smaller size is kept here until the commit: cutting the file now would
  // lose its old bytes to a write that may yet fail.
  void SetSize(int64_t newSize) override {
    if (newSize < 0) throw EStreamError("Stream size cannot be changed");
    const int64_t position = Position();
    if (newSize > FEnd) {
      if (!ZerosUpTo(newSize)) throw EWriteError(WriteErrorText());
    } else {
      FEnd = newSize;
    }
    if (position > newSize) Seek(newSize, soBeginning);
  }
  // The length of the new file. Bytes written through a second handle on the
  // same open file (libpng's stdio) move the shared offset alone: an offset
  // other than the one this stream left is the end of what they wrote. One
  // this stream seeked to past the end, with nothing written there, is not.
  int64_t WrittenEnd() {
    const int64_t at = THandleStream::Seek(0, soCurrent);
    return at == FLeftAt ? FEnd : std::max(FEnd, at);
  }

protected:
  std::string WriteErrorText() const override {
    return FZerosErrno != 0 ? CannotWriteFileText(FileName(), FZerosErrno) : THandleStream::WriteErrorText();
  }

private:
  // Makes the bytes from the end written so far up to end zeros. Only the
  // file's own bytes there are written over; past them the file is made
  // longer, a hole as in a file made afresh: a seek far past the end is not
  // paid for with as many zeros written to the disk.
  bool ZerosUpTo(int64_t end) {
    if (end <= FEnd) return true;
    struct stat st{};
    const int64_t bytesThere = ::fstat(FHandle, &st) == 0 ? std::min<int64_t>(end, st.st_size) : end;
    static const char kZeros[4096] = {};
    for (int64_t at = FEnd; at < bytesThere;) {
      const size_t n = static_cast<size_t>(std::min<int64_t>(bytesThere - at, sizeof kZeros));
      const ssize_t done = ::pwrite(FHandle, kZeros, n, static_cast<off_t>(at));
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) {
        FZerosErrno = done < 0 ? errno : EIO;
        return false;
      }
      at += done;
      FEnd = at;
    }
    if (end > bytesThere && ::ftruncate(FHandle, static_cast<off_t>(end)) != 0) {
      FZerosErrno = errno;
      return false;
    }
    FEnd = end;
    return true;
  }

  int64_t FEnd = 0;
  int64_t FLeftAt = 0;  // the offset this stream's own calls left the handle at
  int FZerosErrno = 0;
};

// A pipe or a terminal takes its bytes in order, with no going back to patch
// what went before (a TIFF's offset of its first directory): the system
// refuses the seek, and the patch, written where the bytes had got to, made a
// broken file that was told as saved. A seek to anywhere else than there
// raises instead, and the save fails naming the file; where the stream
// stands is the count written.
class TInOrderStream : public THandleStream {
public:
  using THandleStream::THandleStream;

  int64_t Write(const void* buffer, int64_t count) override {
    const int64_t done = THandleStream::Write(buffer, count);
    FSent += std::max<int64_t>(done, 0);
    return done;
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    if ((origin == soBeginning ? offset : FSent + offset) != FSent)
      throw EWriteError(CannotWriteFileText(FileName(), ESPIPE));
    return FSent;
  }

private:
  int64_t FSent = 0;
};

// The new file could not take the target's place (another user's file in a
// shared folder such as /tmp, which its sticky bit keeps from being renamed
// over; a file mounted over): its bytes are written over the target's, which
// is then cut to their length. The target is opened first and not cut before
// the end, so one that may not be written is left as it was. The new file
// keeps its blocks while it is copied, so the copy needs room for the file
// twice: the target's room for the new length is taken before its first byte
// is written (where the file system cannot take it, its free room is looked
// at), and a disk too full for that leaves it as it was. from is a
// handle on the new file (read from its start). Gives 0 or the system's
// reason, and in touched whether the target was written to at all (then a
// failure leaves it neither old nor new).
int WriteOver(int from, const std::string& target, bool& touched) {
  touched = false;
  const int out = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (out < 0) return errno;
  struct stat newFile{}, oldFile{};
  if (WriteOverCalls.Stat(from, &newFile) != 0 || WriteOverCalls.Stat(out, &oldFile) != 0) {
    const int err = errno;
    ::close(out);
    return err;
  }
  // A reservation keeps what it took past the end of the file, out of sight
  // yet charged to the file's owner, until the file is cut: where the write
  // that was to use it fails, before its first byte or midway, the file is cut
  // to the size it has (its old one, or as far as the write got), or a save
  // that failed would leave the full disk fuller, and a small file holding the
  // room of the new one for good. That size is read again, not taken from
  // before: another program may have written past the old end meanwhile.
  const auto giveBackRoom = [&] {
    if (newFile.st_size <= oldFile.st_size) return;
    struct stat now{};
    if (::fstat(out, &now) != 0) return;
    const int givenBack = ::ftruncate(out, now.st_size);
    static_cast<void>(givenBack);
  };
  // A file with holes (sparse) holds fewer blocks than its length: the write
  // over it fills them, and needs room for them too.
  const int64_t held = std::min<int64_t>(oldFile.st_size, static_cast<int64_t>(oldFile.st_blocks) * 512);
  int err = ReserveRoom(out, held, newFile.st_size);
  if (err != 0) {
    giveBackRoom();
    ::close(out);
    return err;
  }
  off_t length = 0;
  err = CopyAll(from, out, length, touched);
  if (err != 0) giveBackRoom();
  if (err == 0) {
    if (::ftruncate(out, length) != 0)
      err = errno;
    else
      touched = true;  // cut, even to nothing: no longer the old file
  }
  if (err == 0 && ::fsync(out) != 0) err = errno;
  if (::close(out) != 0 && err == 0) err = errno;
  return err;
}

}  // namespace

TFileReplacement::TFileReplacement(const std::string& fileName) {
  bool through = false;
  int descriptor = -1;
  FTarget = TargetOf(fileName, through, descriptor);
  struct stat st{};
  const bool special = ::stat(FTarget.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
  if (special) {
    OpenInPlace(false, 0);  // a pipe or a device is written into, never replaced
  } else if (through) {
    OpenInPlace(true, 0);  // a deleted file, open still, has no folder to be replaced in
  } else if (GoesOnward(descriptor)) {
    // The new file is copied on at the commit, never renamed: where the
    // file's folder takes none, it is made in the temporary folder.
    FHandle = MakeTemporaryBeside(FTarget, FTemporary);
    if (FHandle < 0) {
      const int besideErr = errno;
      std::error_code ec;
      const std::filesystem::path temporaryFolder = std::filesystem::temp_directory_path(ec);
      if (ec)
        errno = besideErr;
      else
        FHandle = MakeTemporaryBeside((temporaryFolder / "quorvane").string(), FTemporary);
    }
    if (FHandle >= 0) FOnward = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (FHandle >= 0 && FOnward < 0) {
      const int err = errno;
      ::close(FHandle);
      ::unlink(FTemporary.c_str());
      FHandle = -1;
      errno = err;
    }
  } else {
    FHandle = MakeTemporaryBeside(FTarget, FTemporary);
    if (FHandle < 0 && (errno == EACCES || errno == EPERM || errno == ENAMETOOLONG)) OpenInPlace(true, errno);
  }
  if (FHandle < 0) {
    if (special && S_ISFIFO(st.st_mode) && errno == ENXIO)
      throw EFCreateError("Cannot create file \"" + fileName + "\". No program reads from this pipe");
    if (special && S_ISSOCK(st.st_mode) && errno == ENXIO)
      throw EFCreateError("Cannot create file \"" + fileName + "\". It is a socket, which cannot be opened as a file");
    throw EFCreateError("Cannot create file \"" + fileName + "\". " + std::strerror(errno));
  }
  // A write that fails names the file the caller asked for, not our working name.
  if (FTemporary.empty() && !special)
    FStream = std::make_unique<TWrittenOverStream>(FHandle, fileName);
  else if (special && ::lseek(FHandle, 0, SEEK_CUR) < 0)
    FStream = std::make_unique<TInOrderStream>(FHandle, fileName);
  else
    FStream = std::make_unique<THandleStream>(FHandle, fileName);
}

TFileReplacement::~TFileReplacement() { Discard(); }

// A file written in place (one whose folder takes no new file but that the
// user may write, or a deleted one still open) is written over its old bytes
// (a write that fails midway then leaves it partial: better than no save at
// all), opened for reading too where the user may read it, as a new file is
// (writers that patch what they wrote read it back).
// A pipe or a device is only written, and opened without waiting for a
// reader: with none the open fails at once (ENXIO), where it would hold the
// caller until one came; once open, writes wait as usual. refusal, where not
// 0, is the reason no new file could be made beside the file, given if the
// file cannot be opened either.
void TFileReplacement::OpenInPlace(bool file, int refusal) {
  FTemporary.clear();
  FHandle = file ? ::open(FTarget.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC) : -1;
  if (FHandle < 0) FHandle = ::open(FTarget.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (FHandle >= 0) {
    const int flags = ::fcntl(FHandle, F_GETFL);
    if (flags >= 0) ::fcntl(FHandle, F_SETFL, flags & ~O_NONBLOCK);
  } else if (refusal != 0) {
    errno = refusal;
  }
}

bool TFileReplacement::Commit() {
  if (FDone) return false;
  FDone = true;
  auto* writtenOver = dynamic_cast<TWrittenOverStream*>(FStream.get());
  const int64_t length = writtenOver ? writtenOver->WrittenEnd() : -1;
  FStream.reset();
  int err = 0;
  if (FTemporary.empty()) {
    // Only now, with every new byte written, does the old file lose its rest.
    if (length >= 0 && ::ftruncate(FHandle, static_cast<off_t>(length)) != 0) err = errno;
    // A pipe or a device written in place has nothing to flush (EINVAL).
    if (err == 0 && ::fsync(FHandle) != 0 && !(length < 0 && errno == EINVAL)) err = errno;
    if (::close(FHandle) != 0 && err == 0) err = errno;
    FHandle = -1;
    errno = err;
    return err == 0;
  }
  // mkstemp makes the file private; give it the mode the target has, or the
  // one a new file would have had.
  struct stat old{};
  ::fchmod(FHandle, ::stat(FTarget.c_str(), &old) == 0 ? (old.st_mode & 07777) : NewFileMode());
  if (::fsync(FHandle) != 0) err = errno;
  // A second handle to read the new file from should it have to be written
  // over the target or go on through a descriptor: reopened by name it could
  // be unreadable (a target of mode 0200 gave it that mode).
  const int reread = err == 0 ? ::dup(FHandle) : -1;
  if (::close(FHandle) != 0 && err == 0) err = errno;
  FHandle = -1;
  bool renamed = false, targetTouched = false;
  if (err == 0 && FOnward >= 0) {
    off_t copied = 0;
    err = CopyAll(reread, FOnward, copied, targetTouched);
    if (err == 0 && ::fsync(FOnward) != 0) err = errno;
  } else if (err == 0) {
    renamed = ::rename(FTemporary.c_str(), FTarget.c_str()) == 0;
    if (!renamed) err = errno;
    if ((err == EPERM || err == EACCES || err == EBUSY) && reread >= 0) err = WriteOver(reread, FTarget, targetTouched);
  }
  if (reread >= 0) ::close(reread);
  if (FOnward >= 0) ::close(FOnward);
  FOnward = -1;
  // A target written over in part holds neither file whole: the new file is
  // then the only whole copy of what was saved, and stays.
  if (err != 0 && targetTouched)
    FKept = FTemporary;
  else if (!renamed)
    ::unlink(FTemporary.c_str());
  errno = err;
  return err == 0;
}

void TFileReplacement::Discard() {
  if (FDone) return;
  FDone = true;
  FStream.reset();
  ::close(FHandle);
  FHandle = -1;
  if (FOnward >= 0) ::close(FOnward);
  FOnward = -1;
  if (!FTemporary.empty()) ::unlink(FTemporary.c_str());
}

std::string TFileReplacement::FailureText(const std::string& fileName, int err) const {
  std::string text = "Cannot create file \"" + fileName + "\". " + std::strerror(err);
  if (!FKept.empty()) text += ". Only a part of it was written; the whole new file is kept as \"" + FKept + "\"";
  return text;
}

void SaveFileThrough(const std::string& fileName, const std::function<void(TStream& stream)>& write) {
  TFileReplacement file(fileName);
  write(file.Stream());
  if (!file.Commit()) throw EFCreateError(file.FailureText(fileName, errno));
}
