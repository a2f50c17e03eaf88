#include "platform/rtl/safe_save.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/paths.h"

TFileReplacement::TFileReplacement(const std::string& fileName) : FTarget(NativePath(fileName)) {
  FTemporary = FTarget + ".XXXXXX";
  FHandle = ::mkstemp(FTemporary.data());
  if (FHandle < 0) throw EFCreateError("Cannot create file \"" + fileName + "\". " + std::strerror(errno));
  // A write that fails names the file the caller asked for, not our working name.
  FStream = std::make_unique<THandleStream>(FHandle, fileName);
}

TFileReplacement::~TFileReplacement() { Discard(); }

bool TFileReplacement::Commit() {
  if (FDone) return false;
  FDone = true;
  FStream.reset();
  // mkstemp makes the file private; give it the mode the target has, or the
  // one a new file would have had.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat old{};
  ::fchmod(FHandle, ::stat(FTarget.c_str(), &old) == 0 ? (old.st_mode & 07777) : (0666 & ~mask));
  bool ok = ::fsync(FHandle) == 0;
  int err = ok ? 0 : errno;
  if (::close(FHandle) != 0 && ok) ok = false, err = errno;
  FHandle = -1;
  if (ok && ::rename(FTemporary.c_str(), FTarget.c_str()) != 0) ok = false, err = errno;
  if (!ok) {
    ::unlink(FTemporary.c_str());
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
  ::unlink(FTemporary.c_str());
}

void SaveFileThrough(const std::string& fileName, const std::function<void(TStream& stream)>& write) {
  TFileReplacement file(fileName);
  write(file.Stream());
  if (!file.Commit()) throw EFCreateError("Cannot create file \"" + fileName + "\". " + std::strerror(errno));
}
