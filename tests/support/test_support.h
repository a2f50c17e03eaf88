#pragma once
// Small helpers shared by every test binary.
#include <sys/resource.h>

#include <filesystem>
#include <string>
#include <vector>
#include <cstdint>

#include "tool_missing.h"

namespace qvtest {

// A fresh folder below the system temporary folder, removed with everything in it
// when the object goes away.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& Path() const { return FPath; }
  std::string File(const std::string& name) const { return (FPath / name).string(); }

private:
  std::filesystem::path FPath;
};

// An environment variable set (or, for null, unset) for the object's
// lifetime, and the current folder changed for it: what a test changes of the
// process, put back when the test ends.
class ScopedEnv {
public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  std::string FName;
  bool FHad = false;
  std::string FBefore;
};

class ScopedCurrentDir {
public:
  explicit ScopedCurrentDir(const std::filesystem::path& folder);
  ~ScopedCurrentDir();
  ScopedCurrentDir(const ScopedCurrentDir&) = delete;
  ScopedCurrentDir& operator=(const ScopedCurrentDir&) = delete;

private:
  std::filesystem::path FBefore;
};

std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// Runs a shell command; returns its exit status and puts its standard output in *out.
int RunCommand(const std::string& command, std::string* out = nullptr);

// Runs one test of this test program alone in a fresh process, with the
// variables given ("NAME=value ..."): its exit status, or 128 + the number of
// the signal that ended it. For what a process does as it ends, which a
// forked copy of a program that has run other tests cannot show.
int RunTestAlone(const std::string& test, const std::string& variables);

// Runs a Python oracle script as "python3 script in.bin out.bin" over input,
// in a folder of its own; returns its exit status, its answer in output and
// its messages in *log.
int RunOracleScript(const std::string& script, const std::vector<uint8_t>& input, std::vector<uint8_t>& output,
                    std::string* log);

// Caps the size of the files this process writes while the object lives: a
// write past the cap fails with EFBIG (SIGXFSZ is ignored meanwhile), as a
// full disk fails with ENOSPC, at the byte the test chooses.
class TFileSizeLimit {
public:
  explicit TFileSizeLimit(rlim_t bytes);
  ~TFileSizeLimit();
  TFileSizeLimit(const TFileSizeLimit&) = delete;
  TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

private:
  rlimit FOld{};
  void (*FOldSignal)(int) = nullptr;
};

}  // namespace qvtest
