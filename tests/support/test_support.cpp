#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>
#include <sys/wait.h>

namespace qvtest {

TempDir::TempDir() {
  std::random_device rd;
  auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = base / ("qvtest-" + std::to_string(rd()));
    if (std::filesystem::create_directory(candidate)) {
      FPath = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary test folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(FPath, ec);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : FName(name) {
  if (const char* before = std::getenv(name)) {
    FHad = true;
    FBefore = before;
  }
  if (value) setenv(name, value, 1);
  else unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (FHad) setenv(FName.c_str(), FBefore.c_str(), 1);
  else unsetenv(FName.c_str());
}

ScopedCurrentDir::ScopedCurrentDir(const std::filesystem::path& folder) : FBefore(std::filesystem::current_path()) {
  std::filesystem::current_path(folder);
}

ScopedCurrentDir::~ScopedCurrentDir() {
  std::error_code ec;
  std::filesystem::current_path(FBefore, ec);
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

int RunCommand(const std::string& command, std::string* out) {
  // Tools never read the test's own input (ffmpeg would otherwise take it for
  // commands, or stop when it is a terminal of another process group).
  FILE* pipe = popen(("exec </dev/null; " + command).c_str(), "r");
  if (!pipe) return -1;
  std::array<char, 4096> buf{};
  std::string text;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) text.append(buf.data(), n);
  int status = pclose(pipe);
  if (out) *out = std::move(text);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunTestAlone(const std::string& test, const std::string& variables) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string out;
  RunCommand(variables + " '" + self + "' --gtest_filter=" + test + " >/dev/null 2>&1; echo $?", &out);
  return std::atoi(out.c_str());
}

int RunOracleScript(const std::string& script, const std::vector<uint8_t>& input, std::vector<uint8_t>& output,
                    std::string* log) {
  TempDir dir;
  WriteFileBytes(dir.File("in.bin"), input);
  const int status =
      RunCommand("/usr/bin/python3 " + script + " " + dir.File("in.bin") + " " + dir.File("out.bin") + " 2>&1", log);
  output = status == 0 ? ReadFileBytes(dir.File("out.bin")) : std::vector<uint8_t>{};
  return status;
}

bool InCi() {
  const char* ci = std::getenv("CI");
  return ci && std::strcmp(ci, "true") == 0;
}

namespace {

std::mutex missedLock;
// What the suites asked for as they were set up and could not find, by
// suite ("" outside any): each of their cases fails for it as it ends.
std::map<std::string, std::string> missed;

// What a case needs and could not find fails it in CI, at the line that asked.
// The failure is fatal, though the case goes on from here as it chooses: a
// fixture's SetUp that asked and then skips or returns has its case's body
// left out, as GoogleTest runs a body after a skip only when the case failed
// no other way, and a body that needs what SetUp could not make crashed
// there, losing the run's report. A suite's setup that asks fails each of its
// cases instead (a failure of the setup itself would skip them all, saying
// nothing).
bool Found(bool found, const char* missing, const std::string& what, const TAskedAt& at) {
  if (found || !InCi()) return found;
  const std::string message =
      missing + what + ": scripts/setup installs it, and in CI a case fails without what it needs";
  testing::UnitTest* unit = testing::UnitTest::GetInstance();
  if (unit->current_test_info()) {
    GTEST_MESSAGE_AT_(at.file_name(), int(at.line()), message.c_str(), testing::TestPartResult::kFatalFailure);
  } else {
    const testing::TestSuite* suite = unit->current_test_suite();
    std::lock_guard<std::mutex> hold(missedLock);
    missed[suite ? suite->name() : ""] += std::string(at.file_name()) + ":" + std::to_string(at.line()) + ": " +
                                          message + " (asked for as the suite was set up)\n";
  }
  return found;
}

}  // namespace

std::string MissedOutsideCases(const std::string& suite) {
  std::lock_guard<std::mutex> hold(missedLock);
  std::string all;
  for (const std::string& key : {std::string(), suite}) {
    const auto it = missed.find(key);
    if (it != missed.end()) all += it->second;
  }
  return all;
}

bool HaveProgram(const std::string& name, TAskedAt at) {
  return Found(RunCommand("command -v '" + name + "' >/dev/null 2>&1") == 0, kToolMissing, name, at);
}

bool HavePython(const std::string& modules, TAskedAt at) {
  // Python takes a fifth of a second to import Pillow, and cases ask often:
  // each answer is kept (for the modules' search path it was found with).
  static std::mutex lock;
  static std::map<std::string, bool> known;
  const char* searched = std::getenv("PYTHONPATH");
  const std::string key = modules + '\n' + (searched ? searched : "");
  bool found = false;
  {
    std::lock_guard<std::mutex> hold(lock);
    const auto it = known.find(key);
    if (it != known.end()) found = it->second;
    else found = known[key] = RunCommand("/usr/bin/python3 -c 'import " + modules + "' >/dev/null 2>&1") == 0;
  }
  return Found(found, kToolMissing, "the Python modules " + modules, at);
}

namespace {

// What dpkg knows of an installed package's files: every path it put there
// (its <package>.list, or <package>:<architecture>.list), and the MD5 sum of
// each regular file among them (its .md5sums beside it, which names them
// without the leading '/'). Nothing at all where there are no such lists (not
// a Debian system). QV_PACKAGE_LISTS names another folder of lists, for the
// tests of the check.
struct TPackageFiles {
  std::vector<std::string> Paths;
  std::map<std::string, std::string> Sums;
};

std::optional<TPackageFiles> PackageFiles(const std::string& package) {
  const char* lists = std::getenv("QV_PACKAGE_LISTS");
  const std::filesystem::path folder = lists ? lists : "/var/lib/dpkg/info";
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return std::nullopt;
  std::vector<std::string> names;
  if (std::filesystem::exists(folder / (package + ".list"), error)) {
    names.push_back(package);
  } else {
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(package + ":") && name.ends_with(".list")) names.push_back(name.substr(0, name.size() - 5));
    }
  }
  TPackageFiles files;
  for (const std::string& name : names) {
    std::ifstream list(folder / (name + ".list"));
    for (std::string line; std::getline(list, line);) files.Paths.push_back(line);
    std::ifstream sums(folder / (name + ".md5sums"));
    for (std::string line; std::getline(sums, line);)
      if (line.size() > 34 && line.compare(32, 2, "  ") == 0) files.Sums["/" + line.substr(34)] = line.substr(0, 32);
  }
  return files;
}

// The MD5 sum of an empty file: a package may install one.
constexpr char kEmptySum[] = "d41d8cd98f00b204e9800998ecf8427e";

// The MD5 sum of a file's bytes (md5sum, of coreutils); empty where it cannot
// be read.
std::string FileSum(const std::string& file) {
  std::string quoted = "'";
  for (const char c : file) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  std::string out;
  if (RunCommand("md5sum -- " + quoted + "' 2>/dev/null", &out) != 0 || out.size() < 32) return {};
  return out.substr(0, 32);
}

// A regular file the package put there as it put it, as far as looking costs
// little: a regular file (not a folder in its place), empty only where the
// package's was; and, where bytes is set, with the package's bytes (their
// sum).
bool AsInstalled(const std::string& file, const std::string& sum, bool bytes) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return false;
  const bool empty = std::filesystem::file_size(file, error) == 0 && !error;
  if (error || empty != (sum == kEmptySum)) return false;
  return !bytes || FileSum(file) == sum;
}

// A package's folder is there when every file and folder the package puts
// below it is, the files as the package put them (see AsInstalled; their
// bytes are not summed here: a folder holds hundreds of files, and cases ask
// for it often): one that holds something else (a README, what is left of a
// package taken away by hand), only part of them, files emptied or folders in
// their place is not; nor is a folder where the package puts no file at all
// (one its list does not reach, or what was left of a package removed, whose
// list names only the folders it could not take away). Without dpkg's lists,
// a folder with something in it.
bool HoldsItsFiles(const std::string& folder, const std::string& package) {
  std::error_code error;
  const std::optional<TPackageFiles> files = PackageFiles(package);
  if (!files) return !std::filesystem::is_empty(folder, error);
  std::string below = folder;
  while (below.size() > 1 && below.back() == '/') below.pop_back();
  below += '/';
  size_t summed = 0;
  for (const std::string& file : files->Paths) {
    if (!file.starts_with(below)) continue;
    const auto sum = files->Sums.find(file);
    if (sum == files->Sums.end()) {
      if (!std::filesystem::exists(file, error)) return false;
    } else if (!AsInstalled(file, sum->second, false)) {
      return false;
    }
    summed += sum != files->Sums.end();
  }
  return summed != 0;
}

// A package's file is there when the package put it there, as it put it (its
// bytes summed: one file is quickly read). Where dpkg keeps no sum of it (a
// link, a configuration file), when it is there. Without dpkg's lists, when
// it is there.
bool IsItsFile(const std::string& file, const std::string& package) {
  std::error_code error;
  const std::optional<TPackageFiles> files = PackageFiles(package);
  if (!files) return std::filesystem::exists(file, error);
  if (std::find(files->Paths.begin(), files->Paths.end(), file) == files->Paths.end()) return false;
  const auto sum = files->Sums.find(file);
  if (sum == files->Sums.end()) return std::filesystem::exists(file, error);
  return AsInstalled(file, sum->second, true);
}

}  // namespace

bool HaveInstalled(const std::string& path, const std::string& package, TAskedAt at) {
  // QV_HIDE_PACKAGES (names with spaces between) hides the files of packages,
  // as if they were not installed: for the tests of the check itself.
  const char* hidden = std::getenv("QV_HIDE_PACKAGES");
  const std::string hide = " " + std::string(hidden ? hidden : "") + " ";
  std::error_code error;
  const bool there = hide.find(" " + package + " ") == std::string::npos &&
                     (std::filesystem::is_directory(path, error) ? HoldsItsFiles(path, package) : IsItsFile(path, package));
  return Found(there, kFileMissing, path + " (package " + package + ")", at);
}

TFileSizeLimit::TFileSizeLimit(rlim_t bytes) {
  ::getrlimit(RLIMIT_FSIZE, &FOld);
  FOldSignal = std::signal(SIGXFSZ, SIG_IGN);
  rlimit lower = FOld;
  lower.rlim_cur = bytes;
  ::setrlimit(RLIMIT_FSIZE, &lower);
}

TFileSizeLimit::~TFileSizeLimit() {
  ::setrlimit(RLIMIT_FSIZE, &FOld);
  std::signal(SIGXFSZ, FOldSignal);
}

}  // namespace qvtest
