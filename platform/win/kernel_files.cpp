/*
 * Emulates the Windows kernel calls for files, file mappings, views and virtual memory on top of
 * POSIX descriptors and mmap. Each handle is a key in gObjects whose TKernelObject holds a
 * descriptor: CreateFile makes File objects, CreateFileMapping makes Mapping objects from a File's
 * duplicated descriptor or a fresh memory file, MapViewOfFile maps them, and CloseHandle closes
 * the descriptor of any kind. Views and virtual blocks are tracked by base address so they can be
 * freed with their lengths. Windows attributes that mode bits cannot hold are kept in an extended
 * attribute, or in a per-run map where the file system has none. Failures set the last error, with
 * errno turned into a Windows code.
 */
#include "platform/win/kernel_files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/safe_save.h"
#include "platform/rtl/streams.h"

namespace {

// View offsets must be multiples of 64 KB: an offset of 0x18000 fails with ERROR_MAPPED_ALIGNMENT,
// while 0x20000 passes.
constexpr uint64_t kAllocationGranularity = 0x10000;

// FindObject checks the kind, so a mapping or placeholder handle passed to ReadFile fails as an
// invalid handle.
enum class TKind { File, Mapping, Placeholder };

struct TKernelObject {
  TKind Kind = TKind::File;
  // -1 means no descriptor, as for placeholders; CloseHandle closes only a descriptor of 0 or
  // more.
  int Fd = -1;
  DWORD Access = 0;            // files: GENERIC_READ / GENERIC_WRITE
  std::string DeleteOnClose;   // files: the native path to remove at close
  uint64_t Size = 0;           // mappings
  DWORD Protect = 0;           // mappings
};

// Guards gObjects, gViews, gVirtualBlocks and gNextHandle.
std::mutex gLock;
std::map<uintptr_t, TKernelObject> gObjects;
std::map<uintptr_t, size_t> gViews;  // base address -> length
// The counter only grows by 4, so a closed handle's value is not handed out again by later calls.
uintptr_t gNextHandle = 0x2000;

// The caller must hold gLock; every caller in this file takes it before calling.
HANDLE AddObject(TKernelObject obj) {
  uintptr_t id = gNextHandle;
  gNextHandle += 4;
  gObjects[id] = std::move(obj);
  return reinterpret_cast<HANDLE>(id);
}

// The caller must hold gLock. The pointer stays valid while the lock is held and the entry is not
// erased, because inserts into std::map keep existing elements in place.
TKernelObject* FindObject(HANDLE h, TKind kind) {
  auto it = gObjects.find(reinterpret_cast<uintptr_t>(h));
  if (it == gObjects.end() || it->second.Kind != kind) return nullptr;
  return &it->second;
}

// Turns errno into a Windows error. ENOENT is split as Windows does: when "a/b.txt" is missing and
// "a" exists, or the path has no parent, the result is ERROR_FILE_NOT_FOUND; when "a" is missing
// too, it is ERROR_PATH_NOT_FOUND. Any errno not listed becomes ERROR_ACCESS_DENIED.
DWORD ErrorFromErrno(int err, const std::string& path) {
  switch (err) {
    case ENOENT: {
      std::error_code ec;
      auto parent = std::filesystem::path(path).parent_path();
      return parent.empty() || std::filesystem::is_directory(parent, ec) ? ERROR_FILE_NOT_FOUND
                                                                          : ERROR_PATH_NOT_FOUND;
    }
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    default: return ERROR_ACCESS_DENIED;
  }
}

// Sets the error and returns false, so a BOOL function can fail in one statement, since false
// converts to FALSE.
bool Fail(DWORD error) {
  SetLastError(error);
  return false;
}

constexpr const char* kAttributeName = "user.quorvane.attributes";
// Only these bits are stored. DIRECTORY is always taken from stat, and any other bit passed in is
// dropped.
constexpr DWORD kStoredAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                    FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY;
// Where the file system keeps no extended attributes, for this run only.
std::mutex gAttributeLock;
// Keyed by native path. Entries last only for this process and stay under the old path if the file
// is renamed.
std::map<std::string, DWORD> gAttributeFallback;

bool ReadStoredAttributes(const std::string& path, DWORD& attributes) {
  char buf[16] = {};
  // One byte is held back so the text read is always null-terminated for strtoul. A failed read,
  // such as no attribute or no support, falls through to the in-process map.
  ssize_t n = ::getxattr(path.c_str(), kAttributeName, buf, sizeof buf - 1);
  if (n > 0) {
    attributes = static_cast<DWORD>(std::strtoul(buf, nullptr, 10)) & kStoredAttributes;
    return true;
  }
  std::lock_guard<std::mutex> lock(gAttributeLock);
  auto it = gAttributeFallback.find(path);
  if (it == gAttributeFallback.end()) return false;
  attributes = it->second;
  return true;
}

bool WriteStoredAttributes(const std::string& path, DWORD attributes) {
  std::string text = std::to_string(attributes & kStoredAttributes);
  if (::setxattr(path.c_str(), kAttributeName, text.data(), text.size(), 0) == 0) return true;
  // Only a file system without extended attributes falls back to the map; any other failure
  // returns false, which SetFileAttributes reports as ERROR_ACCESS_DENIED.
  if (errno != ENOTSUP) return false;
  std::lock_guard<std::mutex> lock(gAttributeLock);
  gAttributeFallback[path] = attributes & kStoredAttributes;
  return true;
}

// A file with no stored record starts as ARCHIVE, and a directory with none starts at 0. For
// files, READONLY always follows the owner write bit, overriding whatever was stored; for
// directories the stored READONLY is kept. If nothing is set the result is FILE_ATTRIBUTE_NORMAL,
// for example a writable file whose stored value is 0.
DWORD AttributesOf(const std::string& path, const struct stat& st) {
  DWORD stored = FILE_ATTRIBUTE_ARCHIVE;
  bool known = ReadStoredAttributes(path, stored);
  if (S_ISDIR(st.st_mode)) {
    if (!known) stored = 0;
    stored |= FILE_ATTRIBUTE_DIRECTORY;
  } else if (!(st.st_mode & S_IWUSR)) {
    stored |= FILE_ATTRIBUTE_READONLY;
  } else {
    stored &= ~FILE_ATTRIBUTE_READONLY;
  }
  return stored ? stored : FILE_ATTRIBUTE_NORMAL;
}

}  // namespace

HANDLE CreateFile(const char* fileName, DWORD desiredAccess, DWORD shareMode, void* security,
                  DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile) {
  if (!fileName || !*fileName) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // GENERIC_ALL is widened to read and write here, so the Access kept below also carries both.
  if (desiredAccess & GENERIC_ALL) desiredAccess |= GENERIC_READ | GENERIC_WRITE;
  bool read = desiredAccess & GENERIC_READ;
  bool write = desiredAccess & GENERIC_WRITE;
  int flags = O_CLOEXEC | (write ? (read ? O_RDWR : O_WRONLY) : O_RDONLY);
  switch (creationDisposition) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING:
      if (!write) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
      }
      flags |= O_TRUNC;
      break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
  }
  std::string path = NativePath(fileName);
  std::error_code ec;
  // Opening a directory is refused, whatever the disposition.
  if (std::filesystem::is_directory(path, ec)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  bool existed = std::filesystem::exists(path, ec);
  struct stat st {};
  // A write open of an existing file whose owner write bit is clear is refused here, even where
  // open itself would succeed, for example for root.
  if (existed && write && ::stat(path.c_str(), &st) == 0 && (AttributesOf(path, st) & FILE_ATTRIBUTE_READONLY)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  // The mode is used only when O_CREAT actually creates the file, and the process umask still
  // applies to it.
  mode_t mode = (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0644;
  int fd = ::open(path.c_str(), flags, mode);
  if (fd < 0) {
    SetLastError(ErrorFromErrno(errno, path));
    return INVALID_HANDLE_VALUE;
  }
  TKernelObject obj;
  obj.Kind = TKind::File;
  obj.Fd = fd;
  obj.Access = desiredAccess & (GENERIC_READ | GENERIC_WRITE);
  if (flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) obj.DeleteOnClose = path;
  std::lock_guard<std::mutex> lock(gLock);
  HANDLE h = AddObject(std::move(obj));
  // Windows reports ERROR_ALREADY_EXISTS on success when these dispositions find the file already
  // there, so callers read GetLastError after success too. existed is taken before open, so a file
  // made in between counts as new.
  bool reportsExisting = existed && (creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS);
  SetLastError(reportsExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD bytesToRead, DWORD* bytesRead, void* overlapped) {
  if (bytesRead) *bytesRead = 0;
  int fd = -1;
  {
    std::lock_guard<std::mutex> lock(gLock);
    TKernelObject* obj = FindObject(file, TKind::File);
    if (!obj) return Fail(ERROR_INVALID_HANDLE);
    if (!(obj->Access & GENERIC_READ)) return Fail(ERROR_ACCESS_DENIED);
    fd = obj->Fd;
  }
  if (!buffer && bytesToRead > 0) return Fail(ERROR_INVALID_PARAMETER);
  DWORD done = 0;
  while (done < bytesToRead) {
    ssize_t n = ::read(fd, static_cast<uint8_t*>(buffer) + done, bytesToRead - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(ERROR_READ_FAULT);
    // Reading loops until the full count or end of file, and retries on EINTR. Example: asking 100
    // bytes at 40 bytes before the end returns TRUE with *bytesRead 40.
    if (n == 0) break;  // end of file: success with a short count
    done += static_cast<DWORD>(n);
  }
  if (bytesRead) *bytesRead = done;
  return TRUE;
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten, void* overlapped) {
  if (bytesWritten) *bytesWritten = 0;
  int fd = -1;
  {
    std::lock_guard<std::mutex> lock(gLock);
    TKernelObject* obj = FindObject(file, TKind::File);
    if (!obj) return Fail(ERROR_INVALID_HANDLE);
    if (!(obj->Access & GENERIC_WRITE)) return Fail(ERROR_ACCESS_DENIED);
    fd = obj->Fd;
  }
  if (!buffer && bytesToWrite > 0) return Fail(ERROR_INVALID_PARAMETER);
  DWORD done = 0;
  while (done < bytesToWrite) {
    ssize_t n = ::write(fd, static_cast<const uint8_t*>(buffer) + done, bytesToWrite - done);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write is treated as a fault so the loop cannot spin. The partial count is still
    // reported alongside the failure.
    if (n <= 0) {
      if (bytesWritten) *bytesWritten = done;
      return Fail(ERROR_WRITE_FAULT);
    }
    done += static_cast<DWORD>(n);
  }
  if (bytesWritten) *bytesWritten = done;
  return TRUE;
}

DWORD GetFileSize(HANDLE file, DWORD* sizeHigh) {
  std::lock_guard<std::mutex> lock(gLock);
  TKernelObject* obj = FindObject(file, TKind::File);
  struct stat st {};
  if (!obj || ::fstat(obj->Fd, &st) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_FILE_SIZE;
  }
  auto size = static_cast<uint64_t>(st.st_size);
  if (sizeHigh) *sizeHigh = static_cast<DWORD>(size >> 32);
  // Clearing the error lets a caller tell a real size whose low part equals INVALID_FILE_SIZE from
  // a failure. Example: a size of 0x100000010 returns 0x10 with *sizeHigh 1.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(size);
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD moveMethod) {
  std::lock_guard<std::mutex> lock(gLock);
  TKernelObject* obj = FindObject(file, TKind::File);
  if (!obj) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_SET_FILE_POINTER;
  }
  // Without a high part the distance is a signed 32-bit value; with one, the two
  // make a signed 64-bit distance.
  int64_t offset = distanceHigh ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                                                       static_cast<uint32_t>(distance))
                                : distance;
  int whence = moveMethod == FILE_CURRENT ? SEEK_CUR : moveMethod == FILE_END ? SEEK_END : SEEK_SET;
  if (moveMethod > FILE_END) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  off_t pos = ::lseek(obj->Fd, offset, whence);
  if (pos < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);  // a position before the start
    return INVALID_SET_FILE_POINTER;
  }
  // The high part of the new position is written back through distanceHigh, and the low part is
  // returned.
  if (distanceHigh) *distanceHigh = static_cast<LONG>(static_cast<uint64_t>(pos) >> 32);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(pos);
}

BOOL SetEndOfFile(HANDLE file) {
  std::lock_guard<std::mutex> lock(gLock);
  TKernelObject* obj = FindObject(file, TKind::File);
  if (!obj) return Fail(ERROR_INVALID_HANDLE);
  if (!(obj->Access & GENERIC_WRITE)) return Fail(ERROR_ACCESS_DENIED);
  // The file is cut or extended to the current position; ftruncate fills any extension with zeros.
  off_t pos = ::lseek(obj->Fd, 0, SEEK_CUR);
  if (pos < 0 || ::ftruncate(obj->Fd, pos) != 0) return Fail(ERROR_ACCESS_DENIED);
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE file) {
  std::lock_guard<std::mutex> lock(gLock);
  TKernelObject* obj = FindObject(file, TKind::File);
  if (!obj) return Fail(ERROR_INVALID_HANDLE);
  return ::fsync(obj->Fd) == 0 ? TRUE : Fail(ERROR_WRITE_FAULT);
}

HANDLE CreateFileMapping(HANDLE file, void* security, DWORD protect, DWORD maximumSizeHigh, DWORD maximumSizeLow,
                         const char* name) {
  // Only the low byte is the page protection; higher flag bits are ignored.
  DWORD page = protect & 0xFF;
  if (page != PAGE_READONLY && page != PAGE_READWRITE && page != PAGE_WRITECOPY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  uint64_t wanted = (static_cast<uint64_t>(maximumSizeHigh) << 32) | maximumSizeLow;
  std::lock_guard<std::mutex> lock(gLock);
  int fd = -1;
  uint64_t size = 0;
  if (file == INVALID_HANDLE_VALUE) {
    // Memory backed by the paging file: a fresh zeroed region of the given size.
    if (wanted == 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    fd = ::memfd_create("quorvane-mapping", MFD_CLOEXEC);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(wanted)) != 0) {
      if (fd >= 0) ::close(fd);
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    size = wanted;
  } else {
    TKernelObject* obj = FindObject(file, TKind::File);
    if (!obj) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    bool writable = page == PAGE_READWRITE;
    // Every mapping needs read access. PAGE_READWRITE also needs write access, while
    // PAGE_WRITECOPY needs only read, since its writes stay private to the view.
    if (!(obj->Access & GENERIC_READ) || (writable && !(obj->Access & GENERIC_WRITE))) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    struct stat st {};
    if (::fstat(obj->Fd, &st) != 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    // A size of 0 means the whole file; for an empty file that leaves 0, which fails with
    // ERROR_FILE_INVALID.
    size = wanted ? wanted : fileSize;
    if (size == 0) {
      SetLastError(ERROR_FILE_INVALID);
      return nullptr;
    }
    if (size > fileSize) {
      // Only a writable mapping may grow its file.
      if (!writable || ::ftruncate(obj->Fd, static_cast<off_t>(size)) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
      }
    }
    // The mapping keeps its own descriptor, so it and its views outlive a CloseHandle of the file
    // handle.
    fd = ::dup(obj->Fd);
    if (fd < 0) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
  }
  TKernelObject mapping;
  mapping.Kind = TKind::Mapping;
  mapping.Fd = fd;
  mapping.Size = size;
  mapping.Protect = page;
  SetLastError(ERROR_SUCCESS);
  return AddObject(std::move(mapping));
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes) {
  std::lock_guard<std::mutex> lock(gLock);
  TKernelObject* obj = FindObject(mapping, TKind::Mapping);
  if (!obj) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  uint64_t offset = (static_cast<uint64_t>(offsetHigh) << 32) | offsetLow;
  if (offset % kAllocationGranularity != 0) {
    SetLastError(ERROR_MAPPED_ALIGNMENT);
    return nullptr;
  }
  // Written as bytes > Size - offset so that offset + bytes cannot overflow; offset < Size is
  // checked first, so the subtraction cannot wrap.
  if (offset >= obj->Size || bytes > obj->Size - offset) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // A count of 0 maps the rest: with Size 0x30000 and offset 0x10000 the view is 0x20000 bytes.
  size_t length = bytes ? bytes : static_cast<size_t>(obj->Size - offset);
  bool write = desiredAccess & FILE_MAP_WRITE;
  // When write is asked too, the copy flag is ignored and the view is shared. A copy view is
  // mapped private and writable, so its changes never reach the file.
  bool copy = (desiredAccess & FILE_MAP_COPY) && !(desiredAccess & FILE_MAP_WRITE);
  if (write && obj->Protect != PAGE_READWRITE) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  int prot = PROT_READ | ((write || copy) ? PROT_WRITE : 0);
  void* view = ::mmap(nullptr, length, prot, copy ? MAP_PRIVATE : MAP_SHARED, obj->Fd, static_cast<off_t>(offset));
  if (view == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // The length is kept so UnmapViewOfFile can unmap the whole view from its base address alone.
  gViews[reinterpret_cast<uintptr_t>(view)] = length;
  return view;
}

BOOL UnmapViewOfFile(LPCVOID baseAddress) {
  std::lock_guard<std::mutex> lock(gLock);
  auto it = gViews.find(reinterpret_cast<uintptr_t>(baseAddress));
  // Only a base address returned by MapViewOfFile is accepted; a pointer into the middle of a view
  // fails with ERROR_INVALID_ADDRESS.
  if (it == gViews.end()) return Fail(ERROR_INVALID_ADDRESS);
  ::munmap(const_cast<void*>(baseAddress), it->second);
  gViews.erase(it);
  return TRUE;
}

namespace {
// Holds the rounded length, so munmap frees exactly what was mapped.
std::map<uintptr_t, size_t> gVirtualBlocks;  // address to length, under gLock

constexpr SIZE_T kHugePageBytes = SIZE_T(2) << 20;

// The unit must not be 0. Example: RoundUp(9 MB, 2 MB) is 10 MB.
SIZE_T RoundUp(SIZE_T size, SIZE_T unit) { return (size + unit - 1) / unit * unit; }

// A mapping of length bytes (a multiple of the huge-page size) that starts on a
// huge-page boundary. The system places a mapping on any 4 KB page, and only
// the whole 2 MB pages inside it can be huge: a block that starts mid-page
// takes up to a thousand 4 KB faults at its ends on every fresh allocation,
// where it stands by chance of the address. Mapping 2 MB more and handing back
// the unaligned head and tail removes the chance.
void* MapHugePageAligned(SIZE_T length) {
  const SIZE_T span = length + kHugePageBytes;
  void* raw = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return raw;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHugePageBytes - 1) & ~uintptr_t(kHugePageBytes - 1);
  // Example: if raw is 0x7f0000101000, aligned is 0x7f0000200000, head is 0xFF000 and tail is
  // 0x200000 - 0xFF000 = 0x101000, which together make the extra 2 MB.
  const SIZE_T head = aligned - start, tail = span - head - length;
  if (head) ::munmap(raw, head);
  if (tail) ::munmap(reinterpret_cast<void*>(aligned + length), tail);
  return reinterpret_cast<void*>(aligned);
}
}  // namespace

LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocationType, DWORD protect) {
  // Only one form is served: a fresh block with no address hint, committed and reserved at once,
  // and read-write.
  if (address || size == 0 || allocationType != (MEM_COMMIT | MEM_RESERVE) || protect != PAGE_READWRITE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Blocks of pictures are asked to live in huge pages: a block of tens of
  // megabytes otherwise takes a page fault every 4 KB on its first write, which
  // on a virtual machine costs more than the work done with the pixels.
  constexpr SIZE_T kHugePageThreshold = SIZE_T(8) << 20;
  const bool huge = size >= kHugePageThreshold;
  const SIZE_T length = huge ? RoundUp(size, kHugePageBytes) : size;
  // Anonymous mappings start zeroed. Smaller blocks keep their exact size, and mmap rounds them up
  // to whole pages.
  void* p = huge ? MapHugePageAligned(length) : ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
#ifdef MADV_HUGEPAGE
  // This is advice only: its result is not checked, and the block works with ordinary pages either
  // way.
  if (huge) ::madvise(p, length, MADV_HUGEPAGE);
#endif
  std::lock_guard<std::mutex> lock(gLock);
  gVirtualBlocks[reinterpret_cast<uintptr_t>(p)] = length;
  return p;
}

BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD freeType) {
  // Only the whole-block release form is accepted, with size 0, and the address must be a base
  // that VirtualAlloc returned.
  if (size != 0 || freeType != MEM_RELEASE) return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard<std::mutex> lock(gLock);
  auto it = gVirtualBlocks.find(reinterpret_cast<uintptr_t>(address));
  if (it == gVirtualBlocks.end()) return Fail(ERROR_INVALID_ADDRESS);
  ::munmap(address, it->second);
  gVirtualBlocks.erase(it);
  return TRUE;
}

BOOL CloseHandle(HANDLE object) {
  std::lock_guard<std::mutex> lock(gLock);
  auto it = gObjects.find(reinterpret_cast<uintptr_t>(object));
  if (it == gObjects.end()) return Fail(ERROR_INVALID_HANDLE);
  // Any kind of object is closed here. Views already made from a mapping stay mapped until
  // UnmapViewOfFile.
  if (it->second.Fd >= 0) ::close(it->second.Fd);
  // The file is removed only at close, through the native path that was kept when it was opened.
  if (!it->second.DeleteOnClose.empty()) ::unlink(it->second.DeleteOnClose.c_str());
  gObjects.erase(it);
  return TRUE;
}

// Makes a handle with no descriptor. CloseHandle accepts it, while the file and mapping calls
// reject it as invalid.
HANDLE NewPlaceholderHandle() {
  std::lock_guard<std::mutex> lock(gLock);
  TKernelObject obj;
  obj.Kind = TKind::Placeholder;
  return AddObject(std::move(obj));
}

bool IsPlaceholderHandle(HANDLE object) {
  std::lock_guard<std::mutex> lock(gLock);
  return FindObject(object, TKind::Placeholder) != nullptr;
}

DWORD GetFileAttributes(const char* fileName) {
  if (!fileName || !*fileName) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  std::string path = NativePath(fileName);
  struct stat st {};
  // stat follows symbolic links, so the attributes are those of the target.
  if (::stat(path.c_str(), &st) != 0) {
    SetLastError(ErrorFromErrno(errno, path));
    return INVALID_FILE_ATTRIBUTES;
  }
  return AttributesOf(path, st);
}

BOOL SetFileAttributes(const char* fileName, DWORD attributes) {
  if (!fileName || !*fileName) return Fail(ERROR_PATH_NOT_FOUND);
  std::string path = NativePath(fileName);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Fail(ErrorFromErrno(errno, path));
  // Folders keep read-only as a mark only: on Windows it does not stop files
  // being made inside, and the shell reads it as "this folder is customised".
  if (!S_ISDIR(st.st_mode)) {
    mode_t mode = st.st_mode & 07777;
    // Setting read-only clears every write bit, while clearing it restores only the owner's: 0664
    // becomes 0444, then 0644.
    mode = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~mode_t{0222}) : (mode | S_IWUSR);
    if (::chmod(path.c_str(), mode) != 0) return Fail(ERROR_ACCESS_DENIED);
  }
  // The bits are stored for directories too, so HIDDEN, SYSTEM and the READONLY mark persist where
  // mode bits cannot hold them.
  if (!WriteStoredAttributes(path, attributes)) return Fail(ERROR_ACCESS_DENIED);
  return TRUE;
}

BOOL CopyFile(const char* existingFileName, const char* newFileName, BOOL failIfExists) {
  if (!existingFileName || !newFileName) return Fail(ERROR_INVALID_PARAMETER);
  DWORD sourceAttributes = GetFileAttributes(existingFileName);
  if (sourceAttributes == INVALID_FILE_ATTRIBUTES) return FALSE;
  if (sourceAttributes & FILE_ATTRIBUTE_DIRECTORY) return Fail(ERROR_ACCESS_DENIED);
  DWORD targetAttributes = GetFileAttributes(newFileName);
  if (targetAttributes != INVALID_FILE_ATTRIBUTES) {
    if (failIfExists) return Fail(ERROR_FILE_EXISTS);
    // An existing target that is read-only or a directory is refused before anything is written.
    if (targetAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) return Fail(ERROR_ACCESS_DENIED);
  }
  std::string source = NativePath(existingFileName);
  std::string target = NativePath(newFileName);
  // Through the one safe save: a failed copy leaves the old target as it was.
  errno = 0;
  try {
    TFileStream in(source, fmOpenRead | fmShareDenyNone);
    TFileReplacement out(target);
    if (in.Size() > 0) out.Stream().CopyFrom(in, 0);
    if (!out.Commit()) {
      // errno is saved before unlink, which could otherwise change it.
      const int err = errno;
      // A copy that wrote over the target in part leaves the new file whole
      // beside it; the source is that whole copy already, so none is left
      // for a caller that has no name for it.
      if (!out.KeptFile().empty()) ::unlink(out.KeptFile().c_str());
      return Fail(ErrorFromErrno(err, target));
    }
  } catch (const Exception&) {
    return Fail(ErrorFromErrno(errno != 0 ? errno : EIO, target));
  }
  // The source's attributes, read-only included, are put on the target only after it is written,
  // so a read-only source does not block its own copy.
  return SetFileAttributes(newFileName, sourceAttributes);
}
