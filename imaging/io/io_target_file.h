#pragma once
// The file a save by name writes: a new file beside the target, which takes the
// target's name only when the whole picture was written (the one safe save of
// platform/rtl). A failed save leaves the old file as it was and no stray file
// behind.
#include <memory>
#include <string>

#include "imaging/io/io_types.h"
#include "platform/rtl/safe_save.h"

class TIETargetFile {
public:
  // Raises EFCreateError when the folder takes no new file.
  explicit TIETargetFile(const std::string& fileName);
  ~TIETargetFile();  // discards the new file unless committed
  TIETargetFile(const TIETargetFile&) = delete;
  TIETargetFile& operator=(const TIETargetFile&) = delete;
  TStream& Stream() { return FFile->Stream(); }
  // Flushes, closes and renames over the target; false on failure: nothing
  // replaced, or where the target could only be written over in part, the
  // whole new file kept beside it (Refusal says which).
  bool Commit();
  void Discard();
  // Why a failed Commit failed, for the component: the target as it was, or
  // written in part with the name of the new file kept.
  TIERefusal Refusal() const;

private:
  std::unique_ptr<TFileReplacement> FFile;
};
