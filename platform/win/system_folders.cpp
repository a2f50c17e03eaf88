/*
 * Answers the Windows folder and drive queries from this machine and from the Windows model.
 * Windows and system folders are model paths, made on disk before they are returned. The temporary
 * folder, app-data folder and program path are native. Drive types come from a mutex-guarded table
 * that SetModelDrive fills, keyed per model root, with a folder check on disk as the fallback.
 * Path results follow CopyResult's convention, except GetModuleFileName and
 * SHGetSpecialFolderPath, which keep their own.
 */
#include "platform/win/system_folders.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "platform/rtl/paths.h"
#include "platform/win/registry.h"

namespace {

// Guards gDriveTypes, which SetModelDrive writes and TypeOfLetter reads.
std::mutex gDriveLock;
// Types given to model drives, per model root (tests switch roots).
std::map<std::string, UINT> gDriveTypes;

// The key includes the model root, so a drive set under one root is not seen once tests switch to
// another.
std::string DriveKey(char letter) { return WindowsModelRoot() + '|' + letter; }

// Copies text with the Windows convention for path results.
DWORD CopyResult(const std::string& text, char* buffer, DWORD size) {
  if (!buffer || size < text.size() + 1) return static_cast<DWORD>(text.size() + 1);
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<DWORD>(text.size());
}

// Creates the folder under its native path before handing back the Windows path, so callers find
// it on disk; a failure to create is ignored.
std::string ModelFolder(const std::string& windowsPath) {
  std::error_code ec;
  std::filesystem::create_directories(NativePath(windowsPath), ec);
  return windowsPath;
}

bool IsDriveLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

// Drive C is fixed without taking the lock. A registered type wins over the disk check, so a
// stored DRIVE_NO_ROOT_DIR hides a letter whose folder still exists.
UINT TypeOfLetter(char letter) {
  letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  if (letter == 'C') return DRIVE_FIXED;
  {
    std::lock_guard<std::mutex> lock(gDriveLock);
    auto it = gDriveTypes.find(DriveKey(letter));
    if (it != gDriveTypes.end()) return it->second;
  }
  std::error_code ec;
  return std::filesystem::is_directory(NativePath(std::string(1, letter) + ":\\"), ec) ? DRIVE_FIXED
                                                                                       : DRIVE_NO_ROOT_DIR;
}

}  // namespace

UINT GetWindowsDirectory(char* buffer, UINT size) { return CopyResult(ModelFolder("C:\\Windows"), buffer, size); }

UINT GetSystemDirectory(char* buffer, UINT size) {
  return CopyResult(ModelFolder("C:\\Windows\\System32"), buffer, size);
}

DWORD GetTempPath(DWORD size, char* buffer) {
  std::error_code ec;
  std::string temp = std::filesystem::temp_directory_path(ec).string();
  // Falls back to /tmp when the library gives an error or nothing, so the result is never empty
  // and back() below is valid.
  if (ec || temp.empty()) temp = "/tmp";
  if (temp.back() != '/') temp += '/';
  return CopyResult(temp, buffer, size);
}

std::string GetProgramFileName() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.string();
}

DWORD GetModuleFileName(HMODULE module, char* buffer, DWORD size) {
  std::string path = GetProgramFileName();
  if (path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  if (!buffer || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Truncates instead of failing: a 20-character path into an 8-byte buffer copies 7 characters
  // and a terminator and returns 8, which tells the caller it was cut.
  if (path.size() + 1 > size) {
    std::memcpy(buffer, path.data(), size - 1);
    buffer[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return static_cast<DWORD>(path.size());
}

DWORD GetLogicalDrives() {
  DWORD mask = 0;
  // Bit i stands for 'A' + i, so a lone drive C gives 0x4. Each letter takes the lock on its own.
  for (int i = 0; i < 26; ++i)
    if (TypeOfLetter(static_cast<char>('A' + i)) != DRIVE_NO_ROOT_DIR) mask |= 1u << i;
  return mask;
}

UINT GetDriveType(const char* rootPathName) {
  if (!rootPathName) return DRIVE_FIXED;  // the current folder is a native one
  std::string root(rootPathName);
  // "D:", "D:\" and "D:/" are roots and go by the letter's type; a longer path such as "D:\Photos"
  // is not a root.
  if (root.size() >= 2 && IsDriveLetter(root[0]) && root[1] == ':') {
    if (root.size() == 2 || (root.size() == 3 && (root[2] == '\\' || root[2] == '/'))) return TypeOfLetter(root[0]);
    return DRIVE_NO_ROOT_DIR;
  }
  std::error_code ec;
  // Only an absolute native folder counts as a fixed drive; a relative or missing path does not.
  if (!root.empty() && root[0] == '/' && std::filesystem::is_directory(root, ec)) return DRIVE_FIXED;
  return DRIVE_NO_ROOT_DIR;
}

std::string GetAppDataFolder() { return XdgBaseFolder("XDG_CONFIG_HOME", "/.config"); }

namespace {

// Windows keeps where Program Files lies under the machine's CurrentVersion key;
// the model reads it there too, so that a test can move the folder.
std::string ProgramFilesFolder() {
  std::string folder = "C:\\Program Files";
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return folder;
  char value[MAX_PATH] = {};
  // One byte less than the buffer, so a value stored without a terminator still ends in the zero
  // the array starts with.
  DWORD type = 0, size = sizeof value - 1;
  if (RegQueryValueEx(key, "ProgramFilesDir", nullptr, &type, reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ)) {
    // strnlen keeps the text within the bytes the query reported; the value is taken only when it
    // begins like a drive path, such as "D:\Apps", else the default stays.
    const std::string text(value, strnlen(value, size));
    if (text.size() >= 3 && IsDriveLetter(text[0]) && text[1] == ':') folder = text;
  }
  RegCloseKey(key);
  return folder;
}

}  // namespace

BOOL SHGetSpecialFolderPath(HWND owner, char* path, int csidl, BOOL create) {
  if (!path) return FALSE;
  std::string folder;
  // The create flag is masked off so that an identifier with it still matches its case.
  switch (csidl & ~CSIDL_FLAG_CREATE) {
    case CSIDL_APPDATA: folder = GetAppDataFolder(); break;
    case CSIDL_LOCAL_APPDATA: folder = XdgBaseFolder("XDG_DATA_HOME", "/.local/share"); break;
    case CSIDL_PERSONAL: folder = UserHomeFolder(); break;
    case CSIDL_WINDOWS: folder = "C:\\Windows"; break;
    case CSIDL_SYSTEM: folder = "C:\\Windows\\System32"; break;
    case CSIDL_PROGRAM_FILES: folder = ProgramFilesFolder(); break;
    default: return FALSE;
  }
  if (folder.empty()) return FALSE;  // a user without a home folder has none of these
  std::error_code ec;
  // The folder is created before the length check, so a folder too long to return may still have
  // been made.
  if (create || (csidl & CSIDL_FLAG_CREATE)) std::filesystem::create_directories(NativePath(folder), ec);
  if (folder.size() + 1 > MAX_PATH) return FALSE;
  std::memcpy(path, folder.c_str(), folder.size() + 1);
  return TRUE;
}

void SetModelDrive(char letter, UINT type) {
  letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  // Drive C stays the model root and cannot be changed; anything but a letter is ignored.
  if (letter < 'A' || letter > 'Z' || letter == 'C') return;
  if (type != DRIVE_NO_ROOT_DIR) {
    std::error_code ec;
    std::filesystem::create_directories(NativePath(std::string(1, letter) + ":\\"), ec);
  }
  std::lock_guard<std::mutex> lock(gDriveLock);
  gDriveTypes[DriveKey(letter)] = type;
}
