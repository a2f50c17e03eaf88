// Files and folders on disk: existence, creation, removal, renaming, sizes and ages, and searching folders.
#include "platform/rtl/sysutils.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fcntl.h>
#include <limits>
#include <string_view>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/rounding.h"
#include "platform/rtl/sysutils_internal.h"

// ---- Files ----

namespace {
// An empty name fails before stat is called, so every caller below treats "" as missing. stat
// follows symbolic links, so a link reports what it points to.
bool StatOf(const std::string& name, struct stat& st) {
  return !name.empty() && ::stat(NativePath(name).c_str(), &st) == 0;
}
}  // namespace

// Anything that stats and is not a folder counts here: devices, pipes and sockets pass as files
// too.
bool FileExists(const std::string& fileName) {
  struct stat st{};
  return StatOf(fileName, st) && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& directory) {
  struct stat st{};
  return StatOf(directory, st) && S_ISDIR(st.st_mode);
}

bool CreateDir(const std::string& directory) {
  return !directory.empty() && ::mkdir(NativePath(directory).c_str(), 0777) == 0;
}

bool RemoveDir(const std::string& directory) {
  return !directory.empty() && ::rmdir(NativePath(directory).c_str()) == 0;
}

// Recursive: the parent chain is created first, then this folder. For "C:\a\b\" the trailing
// separator goes, the parent of "C:\a\b" is "C:\a", and its parent "C:" is a root, so the
// recursion stops there.
bool ForceDirectories(const std::string& directory) {
  std::string dir = ExcludeTrailingPathDelimiter(directory);
  if (dir.empty()) return false;
  if (DirectoryExists(dir)) return true;
  std::string parent = ExtractFileDir(dir);
  // Stop at a root ("C:", "/") or when the name has no parent part.
  if (!parent.empty() && parent != dir && !(parent.size() == 2 && parent[1] == ':') && !ForceDirectories(parent))
    return false;
  // A failed mkdir still succeeds when the folder exists now, for example when another process
  // created it after the check above.
  return CreateDir(dir) || DirectoryExists(dir);
}

// The FileExists check makes a folder name or a missing name return false without calling unlink.
bool DeleteFile(const std::string& fileName) {
  if (!FileExists(fileName)) return false;
  return ::unlink(NativePath(fileName).c_str()) == 0;
}

bool RenameFile(const std::string& oldName, const std::string& newName) {
  std::string from = NativePath(oldName);
  std::string to = NativePath(newName);
  // The native names are already built, but an empty name is refused before any system call.
  if (oldName.empty() || newName.empty()) return false;
  // RENAME_NOREPLACE makes the test for newName and the rename one step; an existing target fails
  // with EEXIST.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // Only EINVAL or ENOSYS, meaning the kernel or file system lacks the flag, lead to the fallback.
  // Any other error, EEXIST among them, is the answer.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without the no-replace flag: check, then rename.
  struct stat st{};
  // lstat, so a symbolic link at newName counts as existing even when its target is gone.
  if (::lstat(to.c_str(), &st) == 0) return false;
  return std::rename(from.c_str(), to.c_str()) == 0;
}

std::string GetCurrentDir() {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  // A failure gives "" rather than an exception.
  return ec ? std::string() : p.string();
}

bool SetCurrentDir(const std::string& directory) {
  return !directory.empty() && ::chdir(NativePath(directory).c_str()) == 0;
}

int64_t FileGetSize(const std::string& fileName) {
  struct stat st{};
  if (!StatOf(fileName, st) || S_ISDIR(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

int FileOpen(const std::string& fileName, uint32_t mode) {
  // Only the low two bits choose the access; any higher bits of mode are ignored.
  const uint32_t access = mode & 3;
  if (access == 3) {
    errno = EINVAL;
    return -1;
  }
  const int flags = access == 0 ? O_RDONLY : (access == 1 ? O_WRONLY : O_RDWR);
  // A named pipe opened to be read would hold the caller until a program
  // opened it to write, for good where none ever does: it opens at once (and
  // with no writer reads as empty); once open, reads wait for data as usual.
  const int handle = ::open(NativePath(fileName).c_str(), flags | O_CLOEXEC | (access == 0 ? O_NONBLOCK : 0));
  // Only the read-only open set O_NONBLOCK. If F_GETFL fails, the handle stays non-blocking.
  if (handle != -1 && access == 0) {
    const int now = ::fcntl(handle, F_GETFL);
    if (now != -1) ::fcntl(handle, F_SETFL, now & ~O_NONBLOCK);
  }
  return handle;
}

int FileCreate(const std::string& fileName, int rights) {
  return ::open(NativePath(fileName).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, rights);
}

int FileCreateNew(const std::string& fileName, int rights) {
  return ::open(NativePath(fileName).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, rights);
}

int FileCreateUnnamed(const std::string& fileName) {
  const std::string path = NativePath(fileName);
  const int handle = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // The name goes once the file is open; the open handle keeps the data reachable.
  if (handle != -1) ::unlink(path.c_str());
  return handle;
}

void FileClose(int handle) {
  // -1 is passed over, so a failed FileOpen result can be closed without testing it.
  if (handle != -1) ::close(handle);
}

bool FileFlush(int handle) { return ::fsync(handle) == 0; }

bool FileReserve(int handle, int64_t size) {
  // Zero or a negative size has nothing to reserve and succeeds.
  if (size <= 0) return true;
  // posix_fallocate returns its error number rather than setting errno.
  const int rc = ::posix_fallocate(handle, 0, size);
  if (rc == 0) return true;
  if (rc != EOPNOTSUPP && rc != EINVAL) return false;
  // A file system that cannot reserve: at least refuse what it has no room for.
  struct statvfs fs {};
  if (::fstatvfs(handle, &fs) != 0) return false;
  // Free blocks times block size: 1000 blocks of 4096 bytes give 4096000, so a request of 5000000
  // returns false.
  return static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize) >= size;
}

// ---- Searching folders ----

struct TFindState {
  // The whole listing, filtered and sorted when FindFirst runs; Next is the index of the entry the
  // next call hands out.
  std::vector<TSearchRec> Entries;
  size_t Next = 0;
};

namespace {

// Windows-style wildcard match without regard to ASCII case.
bool WildcardMatch(const char* pattern, const char* name) {
  // The backtrack point after the last '*'. On a mismatch the star absorbs one more name character
  // and matching resumes. With "*.txt" against "b.txt", '.' fails against 'b', so the name resumes
  // at ".txt" and matches.
  const char* starP = nullptr;
  const char* starN = nullptr;
  while (*name) {
    if (*pattern == '*') {
      starP = ++pattern;
      starN = name;
    } else if (*pattern == '?' || Up(*pattern) == Up(*name)) {
      ++pattern;
      ++name;
    } else if (starP) {
      pattern = starP;
      name = ++starN;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  // "*.*" and "name.*" also match names without a dot, as on Windows.
  if (pattern[0] == '.' && pattern[1] == '*' && pattern[2] == '\0') return true;
  return *pattern == '\0';
}

int FindFillNext(TSearchRec& rec) {
  TFindState* state = rec.FindHandle.get();
  // A handle that is null, after FindClose or before any FindFirst, reads as no more files.
  if (!state || state->Next >= state->Entries.size()) return kErrorNoMoreFiles;
  TSearchRec& e = state->Entries[state->Next++];
  rec.Time = e.Time;
  rec.Size = e.Size;
  rec.Attr = e.Attr;
  rec.Name = e.Name;
  return 0;
}

}  // namespace

int FindFirst(const std::string& path, int attr, TSearchRec& rec) {
  // A reused rec first drops its earlier listing.
  FindClose(rec);
  std::string folder = ExtractFilePath(path);
  std::string pattern = ExtractFileName(path);
  // A path ending in a separator has no pattern to match.
  if (pattern.empty()) return kErrorFileNotFound;
  std::string nativeFolder = folder.empty() ? std::string(".") : NativePath(folder);
  if (!DirectoryExists(folder.empty() ? std::string(".") : folder)) return kErrorPathNotFound;
  // These are the bits among hidden, system, volume and folder that attr does not ask for.
  // faAnyFile gives 0; attr 0 gives 0x1E, dropping folders and dot names. Entries here never get
  // the system or volume bits.
  rec.ExcludeAttr = ~attr & (faHidden | faSysFile | faVolumeID | faDirectory);

  auto state = std::make_shared<TFindState>();
  std::error_code ec;
  std::vector<std::string> names;
  std::string canonical = std::filesystem::weakly_canonical(nativeFolder, ec).string();
  // Matches "C:" and "C:\". The folder "/" is caught through the canonical form, which is empty
  // when that call fails.
  bool driveRoot = (folder.size() == 2 || folder.size() == 3) && folder[1] == ':';
  if (canonical != "/" && !driveRoot) {
    names.push_back(".");
    names.push_back("..");
  }
  // The iterator leaves out "." and "..", hence the two names added above. On an error it yields
  // no entries.
  for (const auto& entry : std::filesystem::directory_iterator(nativeFolder, ec)) names.push_back(entry.path().filename().string());
  for (const std::string& name : names) {
    if (!WildcardMatch(pattern.c_str(), name.c_str())) continue;
    std::string full = nativeFolder + "/" + name;
    struct stat st{};
    // Entries that cannot be stat'ed, such as links to nothing, are skipped.
    if (::stat(full.c_str(), &st) != 0) continue;
    TSearchRec e;
    e.Name = name;
    bool dir = S_ISDIR(st.st_mode);
    e.Attr = dir ? faDirectory : faArchive;
    if (name[0] == '.' && name != "." && name != "..") e.Attr |= faHidden;
    // access tests the process's real user, so read-only means that user may not write.
    if (::access(full.c_str(), W_OK) != 0) e.Attr |= faReadOnly;
    if (e.Attr & rec.ExcludeAttr) continue;
    e.Size = dir ? 0 : static_cast<int64_t>(st.st_size);
    // Nanoseconds are cut to whole milliseconds, not rounded.
    int64_t ms = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    e.Time = DateTimeToFileDate(DateTimeFromUnixMillis(ms, true));
    state->Entries.push_back(std::move(e));
  }
  // A stable sort keeps the directory's own order for names equal apart from case.
  std::stable_sort(state->Entries.begin(), state->Entries.end(), [](const TSearchRec& a, const TSearchRec& b) {
    return CompareText(a.Name, b.Name) < 0;
  });
  rec.FindHandle = state;
  int r = FindFillNext(rec);
  if (r != 0) {
    FindClose(rec);
    // A search whose filter left nothing reports file not found, not no more files.
    return kErrorFileNotFound;
  }
  return 0;
}

// After the last entry this keeps returning 18; the listing stays held until FindClose.
int FindNext(TSearchRec& rec) { return FindFillNext(rec); }

void FindClose(TSearchRec& rec) { rec.FindHandle.reset(); }

int32_t FileAge(const std::string& fileName) {
  TDateTime dt;
  // -1 for a missing name or a folder.
  return FileAge(fileName, dt) ? DateTimeToFileDate(dt) : -1;
}

bool FileAge(const std::string& fileName, TDateTime& fileDateTime) {
  struct stat st{};
  if (!StatOf(fileName, st) || S_ISDIR(st.st_mode)) return false;
  int64_t ms = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  fileDateTime = DateTimeFromUnixMillis(ms, true);
  return true;
}

bool GetFileStamp(const std::string& fileName, TFileStamp& stamp) {
  struct stat st{};
  if (!StatOf(fileName, st) || S_ISDIR(st.st_mode)) return false;
  // Whole nanoseconds: 2 seconds and 5 nanoseconds give 2000000005. On failure the stamp is left
  // as it was.
  const auto nanoseconds = [](const timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; };
  stamp.Volume = uint64_t(st.st_dev);
  stamp.Index = uint64_t(st.st_ino);
  stamp.Size = int64_t(st.st_size);
  stamp.WriteTime = nanoseconds(st.st_mtim);
  // The status change time also moves when only the metadata changes, such as the mode or the link
  // count.
  stamp.ChangeTime = nanoseconds(st.st_ctim);
  return true;
}
