#pragma once
// Replacing a file so that a failure midway leaves the old content in place.
#include <string>

// Writes content through the one safe save (platform/rtl/safe_save.h): beside
// path under a temporary name, flushed to the disk and renamed over path;
// creates the folders of path first. False (the old file intact, no temporary
// left behind) when any step fails, with failure (where given) set to what the
// user is to be told: the file and the reason, and where the file could only
// be written over in part, the name of the whole new file kept beside it.
bool WriteFileAtomically(const std::string& path, const std::string& content, std::string* failure = nullptr);
