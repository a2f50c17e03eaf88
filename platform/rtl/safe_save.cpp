#include "platform/rtl/safe_save.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/paths.h"

namespace {

// The file a name stands for: a symbolic link is followed, so that the file it
// points to is replaced, beside itself, and the link stays a link.
std::string FileBehind(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return path;  // a dangling link: replaced by the file
  std::string file(real);
  std::free(real);
  return file;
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

}  // namespace

TFileReplacement::TFileReplacement(const std::string& fileName) : FTarget(FileBehind(NativePath(fileName))) {
  struct stat st{};
  if (::stat(FTarget.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    OpenInPlace(0);  // a pipe or a device is written into, never replaced
  } else {
    FTemporary = FTarget + ".XXXXXX";
    FHandle = ::mkstemp(FTemporary.data());
    if (FHandle < 0 && (errno == EACCES || errno == EPERM)) OpenInPlace(errno);
  }
  if (FHandle < 0) throw EFCreateError("Cannot create file \"" + fileName + "\". " + std::strerror(errno));
  // A write that fails names the file the caller asked for, not our working name.
  FStream = std::make_unique<THandleStream>(FHandle, fileName);
}

TFileReplacement::~TFileReplacement() { Discard(); }

// A folder that takes no new file may hold a file the user may write: that
// file is written in place, as saves always did there (a write that fails
// midway then leaves it partial: better than no save at all). refusal, when
// not 0, is the reason given if the file cannot be opened either.
void TFileReplacement::OpenInPlace(int refusal) {
  FTemporary.clear();
  FHandle = ::open(FTarget.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (FHandle < 0 && refusal != 0) errno = refusal;
}

bool TFileReplacement::Commit() {
  if (FDone) return false;
  FDone = true;
  FStream.reset();
  // mkstemp makes the file private; give it the mode the target has, or the
  // one a new file would have had.
  struct stat old{};
  if (!FTemporary.empty())
    ::fchmod(FHandle, ::stat(FTarget.c_str(), &old) == 0 ? (old.st_mode & 07777) : NewFileMode());
  // A pipe or a device written in place has nothing to flush (EINVAL).
  bool ok = ::fsync(FHandle) == 0 || (FTemporary.empty() && errno == EINVAL);
  int err = ok ? 0 : errno;
  if (::close(FHandle) != 0 && ok) ok = false, err = errno;
  FHandle = -1;
  if (ok && !FTemporary.empty() && ::rename(FTemporary.c_str(), FTarget.c_str()) != 0) ok = false, err = errno;
  if (!ok) {
    if (!FTemporary.empty()) ::unlink(FTemporary.c_str());
    errno = err;
  }
  return ok;
}

void TFileReplacement::Discard() {
  if (FDone) return;
  FDone = true;
  FStream.reset();
  ::close(FHandle);
  FHandle = -1;
  if (!FTemporary.empty()) ::unlink(FTemporary.c_str());
}

void SaveFileThrough(const std::string& fileName, const std::function<void(TStream& stream)>& write) {
  TFileReplacement file(fileName);
  write(file.Stream());
  if (!file.Commit()) throw EFCreateError("Cannot create file \"" + fileName + "\". " + std::strerror(errno));
}
