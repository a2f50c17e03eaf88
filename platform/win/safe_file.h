#pragma once
// Replacing a file so that a failure midway leaves the old content in place.
#include <string>

// Writes content through the one safe save (platform/rtl/safe_save.h): beside
// path under a temporary name, flushed to the disk and renamed over path;
// creates the folders of path first. False (the old file intact, no temporary
// left behind) when any step fails.
bool WriteFileAtomically(const std::string& path, const std::string& content);
