/*
 * Wraps a TFileReplacement so a save writes through Stream(), then commits or discards. A failure
 * to create the working file is raised again under the caller's file name. Refusal reports a
 * failed commit.
 */
#include "imaging/io/io_target_file.h"

#include "imaging/io/image_lib_io.h"
#include "platform/rtl/exceptions.h"

TIETargetFile::TIETargetFile(const std::string& fileName) {
  try {
    FFile = std::make_unique<TFileReplacement>(fileName);
  } catch (const EFCreateError&) {
    // The message names the file the caller asked for, not our working name.
    throw EFCreateError("Cannot create file \"" + fileName + "\".");
  }
}

TIETargetFile::~TIETargetFile() = default;

bool TIETargetFile::Commit() { return FFile->Commit(); }

void TIETargetFile::Discard() { FFile->Discard(); }

TIERefusal TIETargetFile::Refusal() const {
  // An empty kept name means the target was not replaced at all.
  if (FFile->KeptFile().empty()) return TIERefusal{kRefusedNotReplaced, {}, {}};
  return TIERefusal{kRefusedPartlyWritten, {}, FFile->KeptFile()};
}
