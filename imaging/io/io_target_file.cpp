#include "imaging/io/io_target_file.h"

#include <cstdio>
#include <random>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/sysutils.h"

namespace {
std::string TemporaryNameBeside(const std::string& target) {
  static std::mt19937 random{std::random_device{}()};
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%08x.qvtmp", unsigned(random()));
  return target + suffix;
}
}  // namespace

TIETargetFile::TIETargetFile(const std::string& fileName) : FTarget(fileName) {
  // A few tries in case another writer picked the same name.
  for (int attempt = 0;; ++attempt) {
    FTemporary = TemporaryNameBeside(fileName);
    if (FileExistsA(FTemporary) && attempt < 8) continue;
    try {
      FStream = std::make_unique<TIEWideFileStream>(FTemporary, 0xFFFF);
      return;
    } catch (const EFCreateError&) {
      // The message names the file the caller asked for, not our working name.
      throw EFCreateError("Cannot create file \"" + fileName + "\".");
    }
  }
}

TIETargetFile::~TIETargetFile() { Discard(); }

bool TIETargetFile::Commit() {
  if (FDone || !FStream) return false;
  const bool flushed = FileFlush(FStream->Handle());
  FStream.reset();
  FDone = true;
  if (!flushed || std::rename(NativePath(FTemporary).c_str(), NativePath(FTarget).c_str()) != 0) {
    std::remove(NativePath(FTemporary).c_str());
    return false;
  }
  return true;
}

void TIETargetFile::Discard() {
  if (FDone) return;
  FStream.reset();
  FDone = true;
  std::remove(NativePath(FTemporary).c_str());
}
