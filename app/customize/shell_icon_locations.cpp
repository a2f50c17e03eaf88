/*
 * Turns shell icon location text ("file,index") into files, indices, icon handles and icon
 * objects. Parsing expands the Windows folder placeholders and resolves a bare file name against
 * the system and Windows folders before any extraction. The extractors turn a file and index into
 * a handle and release the library icon cache after each one. Stock icon locations come from
 * overrides under kShellIconsKey, with the system folder's shell32.dll as fallback, and drive
 * icons map GetDriveType onto stock numbers. The rest copies a location's icon to an .ico file,
 * tests the Windows version, and maps paths into and out of the Windows model root.
 */
#include "app/customize/shell_icon_locations.h"

#include <cctype>
#include <filesystem>
#include <iterator>

#include "base/file_type_sniffer.h"
#include "base/path_utils.h"
#include "base/registry_helpers.h"
#include "base/system_helpers.h"
#include "base/text_utils.h"
#include "icons/icon_library.h"
#include "icons/icon_list.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/sysutils.h"
#include "platform/win/kernel_files.h"
#include "platform/win/shell.h"
#include "platform/win/system_folders.h"
#include "platform/win/system_info.h"

namespace {

bool HasDrivePart(const std::string& file) {
  // True for "X:..." and for a start of two slashes in either direction. "a.dll" and "dir\a.dll"
  // are both false, so ResolveBareFile searches the folders for either of them.
  if (file.size() >= 2 && file[1] == ':') return true;
  return file.size() >= 2 && (file[0] == '\\' || file[0] == '/') && (file[1] == '\\' || file[1] == '/');
}

// A bare name is looked for in the system folder, then the Windows folder.
std::string ResolveBareFile(const std::string& file) {
  // An empty name, or one that already names a drive or share, is returned unchanged. A name found
  // in neither folder also comes back as given.
  if (file.empty() || HasDrivePart(file)) return file;
  for (const std::string& folder : {GetSystemDir(), GetWindowsDir()})
    if (FileExists(folder + file)) return folder + file;
  return file;
}

HICON Usable(HICON icon) {
  // ExtractIcon's handle value 1 means "no icons in this file".
  return reinterpret_cast<uintptr_t>(icon) > 1 ? icon : nullptr;
}

}  // namespace

std::string ExpandShellVars(const std::string& location) {
  char buffer[256] = {};
  GetWindowsDirectory(buffer, sizeof buffer);
  const std::string windows = buffer;
  std::string text = ReplaceSubstring(location, "%WinDir%", windows);
  text = ReplaceSubstring(text, "%SystemRoot%", windows);
  // %SystemDrive% becomes the first three characters of the Windows folder, so "C:\Windows" gives
  // "C:\". A Windows folder shorter than three characters leaves this placeholder as it is.
  if (windows.size() >= 3) text = ReplaceSubstring(text, "%SystemDrive%", windows.substr(0, 3));
  return text;
}

bool ParseIconLocation(const std::string& location, std::string& file, int& index) {
  file.clear();
  index = -1;
  if (location.empty()) return false;
  file = location;
  std::string indexText;
  bool hasIndexText = false;
  // Scans from the end for the comma that starts the index. A '.' met first stops the scan, so in
  // "C:\a,b\x.dll" the comma inside the folder name is not taken and the index is 0.
  for (size_t i = location.size(); i-- > 0;) {
    if (location[i] == ',') {
      indexText = Trim(location.substr(i + 1));
      file = location.substr(0, i);
      hasIndexText = true;
      break;
    }
    if (location[i] == '.') break;
  }
  // Quotes are stripped only when the file part, after the index is cut off, starts and ends with
  // one and holds more than those two characters. For example "\"C:\x.dll\",2" gives C:\x.dll.
  if (file.size() > 2 && file.front() == '"' && file.back() == '"') file = file.substr(1, file.size() - 2);
  file = ResolveBareFile(ExpandShellVars(file));
  // With no comma the index is 0, so "shell32.dll" alone names its first icon and the result is
  // true.
  if (!hasIndexText) {
    index = 0;
    return true;
  }
  int32_t value = 0;
  // An index that is no number leaves index at -1 and returns false, with file already set.
  // "x.dll,-3" gives -3 and true, while "x.dll,-1" gives false.
  if (!TryStrToInt(indexText, value)) return false;
  index = value;
  return index != -1;
}

void SplitIconLocation(const std::string& location, std::string& file, std::string& indexText, bool& fromFile) {
  file.clear();
  indexText.clear();
  fromFile = false;
  if (location.empty()) return;
  // Unlike ParseIconLocation, the last comma is taken wherever it is, the index stays text and
  // quotes are kept.
  file = ExpandShellVars(location);
  // A location that still starts with '%' after expansion, such as "%1", names no file: the text
  // after the '%' goes to indexText and fromFile is set.
  if (!file.empty() && file[0] == '%') {
    indexText = file.substr(1);
    file.clear();
    fromFile = true;
    return;
  }
  const size_t comma = file.rfind(',');
  if (comma != std::string::npos) {
    indexText = Trim(file.substr(comma + 1));
    file = file.substr(0, comma);
  }
  file = ResolveBareFile(file);
}

HICON ExtractIconFromFile(const std::string& file, int index) {
  // ExtractIcon reads -1 as "how many icons", and answers with a count, not a
  // handle; for a location -1 is "no icon".
  if (index == -1 || file.empty() || !FileExists(file)) return nullptr;
  HICON icon = Usable(ExtractIcon(nullptr, file.c_str(), static_cast<UINT>(index)));
  // When the file lacks that position or resource number, its first icon is tried before null is
  // returned.
  if (!icon) icon = Usable(ExtractIcon(nullptr, file.c_str(), 0));
  // One icon of a file is all a list or preview here shows: the library the
  // shell kept to hand out more of its icons goes, rather than stay in memory
  // (as large as the file, or more) until another file's icons are asked for.
  ReleaseLibraryIconCache();
  return icon;
}

HICON ExtractIconFromLocation(const std::string& location) {
  std::string file;
  int index = 0;
  // The parse result is not checked here, because an index of -1 already makes ExtractIconFromFile
  // return null.
  ParseIconLocation(location, file, index);
  return ExtractIconFromFile(file, index);
}

HICON GetFallbackIcon() { return ExtractIconFromFile(GetSystemDir() + "shell32.dll", 0); }

void GetShellIconLocation(int stockNumber, std::string& file, int& index) {
  file.clear();
  index = 0;
  // The override is read from the registry entry kShellIconsKey\<number>, so stock 8 reads the
  // entry "8".
  const std::string value =
      ReadRegistryString(HKEY_LOCAL_MACHINE, std::string(kShellIconsKey) + "\\" + std::to_string(stockNumber));
  // An override with the index -1 keeps its file: it names no icon, and the
  // callers fall back from there.
  if (!value.empty()) ParseIconLocation(value, file, index);
  // Parsing runs before the existence check, so an override whose file is missing is dropped
  // whole, index included. Stock 8 then gives shell32.dll icon 8.
  if (value.empty() || !FileExists(file)) {
    file = GetSystemDir() + "shell32.dll";
    index = stockNumber;
  }
}

int DriveTypeStockNumber(const std::string& path) {
  // Only the first character is taken as the drive letter, so "d:\x" and "d" both give the root
  // "d:\".
  const std::string root = path.empty() ? std::string() : std::string(1, path[0]) + ":\\";
  switch (GetDriveType(root.c_str())) {
    case DRIVE_REMOVABLE: return 7;
    case DRIVE_FIXED: return 8;
    case DRIVE_REMOTE: return 9;
    case DRIVE_CDROM: return 11;
    case DRIVE_RAMDISK: return 12;
    // Every other answer from GetDriveType, such as unknown or no root directory, gives 10.
    default: return 10;
  }
}

void GetDriveTypeIconLocation(const std::string& path, std::string& file, int& index) {
  GetShellIconLocation(DriveTypeStockNumber(path), file, index);
}

HICON GetDefaultFolderIcon() {
  std::string file;
  int index = 0;
  GetShellIconLocation(3, file, index);
  HICON icon = ExtractIconFromFile(file, index);
  // When the located icon yields nothing, icon 0 of shell32.dll is the last try, and null can
  // still come back.
  return icon ? icon : GetFallbackIcon();
}

HICON GetDefaultDriveIcon(const std::string& path) {
  std::string file;
  int index = 0;
  GetDriveTypeIconLocation(path, file, index);
  HICON icon = ExtractIconFromFile(file, index);
  return icon ? icon : GetFallbackIcon();
}

void LoadIconFromLocation(const std::string& file, const std::string& indexText, TAdvancedIcon* icon) {
  if (!icon) return;
  // An empty index text means position 0.
  const std::string text = indexText.empty() ? "0" : indexText;
  icon->Clear();
  if (file.empty() || !FileExists(file)) return;
  TIconLibrary library;
  bool loaded = false;
  try {
    // A load that reports failure still counts when it left icons in the list. A thrown Exception
    // counts as not loaded.
    loaded = library.LoadFromFile(file) || library.Icons().Count() > 0;
  } catch (const Exception&) {
    loaded = false;
  }
  TIconList& list = library.Icons();
  if (!loaded) {
    // Whatever a failed load left in the list is dropped before the other readers try.
    list.Clear();
    bool tried = false;
    bool added = false;
    // A file with no icon groups is tried as a single icon or cursor file, listed under its file
    // name.
    if (library.IconGroupCount() <= 0) {
      tried = true;
      auto single = std::make_unique<TAdvancedIcon>();
      try {
        if (single->LoadFromFile(file) || single->Count() > 0) {
          list.AddIcon(ExtractFileName(file), std::move(single));
          added = true;
        }
      } catch (const Exception&) {
      }
    }
    // The animated cursor reader runs when the single try was skipped or added nothing. With
    // several frames each is named base plus its frame number ("busy0", "busy1"); a single frame
    // is named "busy". Empty frames are skipped, but their numbers are still used up.
    if (!tried || !added) {
      TIconList frames;
      try {
        TAdvancedIcon scratch;
        scratch.LoadFromAniFile(file, 0, &frames);
      } catch (const Exception&) {
      }
      const std::string base = ChangeFileExt(ExtractFileName(file), "");
      for (int i = 0; i < frames.Count(); ++i) {
        std::unique_ptr<TAdvancedIcon> frame = frames.ReleaseIcon(i);
        if (!frame || frame->Count() == 0) continue;
        list.AddIcon(frames.Count() > 1 ? base + std::to_string(i) : base, std::move(frame));
      }
    }
  }
  int position = -1;
  // A leading '-' looks an icon up by name, so "-101" finds the entry named "101". Any other text
  // is a position, and text that is no number gives -1.
  if (text[0] == '-') {
    position = list.IndexOf(text.substr(1));
  } else {
    int32_t value = 0;
    position = TryStrToInt(text, value) ? value : -1;
  }
  // A position outside the list leaves the icon as Clear left it.
  if (position >= 0 && position < list.Count() && list.GetIconObject(position))
    icon->Assign(list.GetIconObject(position));
}

std::unique_ptr<TAdvancedIcon> PickLibraryIcon(const std::string& file, int index) {
  TIconLibrary library;
  library.LoadFromFile(file);
  TIconList& list = library.Icons();
  int position = -1;
  if (index < 0) {
    // A negative index is a resource number looked up by its positive name, so -5 finds "5".
    // Negating in 64 bits keeps the lowest int from overflowing.
    position = list.IndexOf(std::to_string(-static_cast<int64_t>(index)));
  } else if (index < list.Count()) {
    position = index;
  }
  // A missing name or a position past the end gives null. Otherwise the icon is taken out of the
  // library before the library is destroyed on return.
  if (position < 0) return nullptr;
  return list.ReleaseIcon(position);
}

bool CopyIconToFile(const std::string& file, int index, const std::string& destination) {
  TSniffedFileType type = 0;
  int32_t sub = 0;
  DetectFileType(file, type, sub);
  DWORD attributes = GetFileAttributes(destination.c_str());
  // A destination that does not exist yet has its attributes recorded as normal.
  if (attributes == INVALID_FILE_ATTRIBUTES) attributes = FILE_ATTRIBUTE_NORMAL;
  // Icon and cursor files are copied byte for byte, and index is not used for them.
  if (type == sftIconOrCursor) {
    // Attributes are cleared first so that a read-only or hidden destination can be overwritten.
    // The recorded attributes are put back whether or not the copy succeeded.
    SetFileAttributes(destination.c_str(), FILE_ATTRIBUTE_NORMAL);
    const BOOL copied = CopyFile(file.c_str(), destination.c_str(), FALSE);
    SetFileAttributes(destination.c_str(), attributes);
    return copied && FileExists(destination);
  }
  std::unique_ptr<TAdvancedIcon> icon = PickLibraryIcon(file, index);
  if (!icon) return false;
  // Any other file goes through PickLibraryIcon, and the save keeps an existing destination's
  // attributes.
  SaveIconReplacing(*icon, destination, FILE_ATTRIBUTE_NORMAL);
  return FileExists(destination);
}

void SaveIconReplacing(TAdvancedIcon& icon, const std::string& destination, DWORD newAttributes) {
  const DWORD old = GetFileAttributes(destination.c_str());
  // The icon's own save already writes beside the file and renames over it.
  icon.SaveToFile(destination);
  // Attributes are read before the save and restored after it, and a new file gets newAttributes.
  // If SaveToFile throws, this step does not run.
  SetFileAttributes(destination.c_str(), old != INVALID_FILE_ATTRIBUTES ? old : newAttributes);
}

std::string GetWindowsVersionText() {
  return ReadRegistryString(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Version");
}

namespace {

bool IsWin9x(const char* mark, bool highMinor) {
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (!GetVersionEx(&info)) return false;
  if (info.dwPlatformId != VER_PLATFORM_WIN32_WINDOWS || info.dwMajorVersion != 4) return false;
  const std::string text = GetWindowsVersionText();
  // Only a 4.x system on the 9x platform gets this far. There the registry version text decides by
  // whether it contains mark; without that text the minor version decides, below 10 for 95 and 10
  // and up for 98.
  if (text.empty()) return highMinor ? info.dwMinorVersion >= 10 : info.dwMinorVersion < 10;
  return text.find(mark) != std::string::npos;
}

}  // namespace

bool IsWindows95() { return IsWin9x("95", false); }
bool IsWindows98() { return IsWin9x("98", true); }

bool IsWindowsNT5() {
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
  return GetVersionEx(&info) && info.dwPlatformId == VER_PLATFORM_WIN32_NT && info.dwMajorVersion == 5;
}

bool IsInsideWindowsModel(const std::string& path) {
  // Only drive-letter paths qualify: "C:\x" passes this test, while "\\srv\x" and "x" do not.
  if (path.size() < 2 || path[1] != ':' || !std::isalpha(static_cast<unsigned char>(path[0]))) return false;
  namespace fs = std::filesystem;
  std::error_code ec;
  // weakly_canonical resolves links and ".." in the part that exists, so a path that leads out
  // through either fails the relative test below.
  const fs::path root = fs::weakly_canonical(WindowsModelRoot(), ec);
  if (ec) return false;
  const fs::path target = fs::weakly_canonical(NativePath(path), ec);
  if (ec) return false;
  const fs::path rel = target.lexically_relative(root);
  // A first part ".." means the path lies outside the root, and an empty result means the paths
  // could not be related. The root itself gives "." and counts as inside.
  return !rel.empty() && *rel.begin() != "..";
}

std::string ModelPathOf(const std::string& path) {
  // A path that already has a drive letter is returned unchanged. So is a path outside the model,
  // or one that cannot be made canonical.
  if (path.size() >= 2 && path[1] == ':') return path;
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(WindowsModelRoot(), ec);
  if (ec) return path;
  const fs::path target = fs::weakly_canonical(path, ec);
  if (ec) return path;
  const fs::path rel = target.lexically_relative(root);
  if (rel.empty() || *rel.begin() == "..") return path;
  char drive = 'C';
  auto part = rel.begin();
  // A first part "drives" followed by a single letter picks that drive, so drives/d/Data gives
  // "D:\Data". "drives" with no letter, or with a longer part, returns the path unchanged. Any
  // other first part is placed on C.
  if (*part == "drives") {
    auto letter = std::next(part);
    if (letter == rel.end() || letter->string().size() != 1 || !std::isalpha(static_cast<unsigned char>(letter->string()[0])))
      return path;
    drive = static_cast<char>(std::toupper(static_cast<unsigned char>(letter->string()[0])));
    part = std::next(letter);
  }
  std::string text = std::string(1, drive) + ":";
  for (; part != rel.end(); ++part)
    if (*part != ".") text += "\\" + part->string();
  // Parts "." are skipped, so the root itself builds "C:", which gets its backslash here as "C:\".
  return text.size() == 2 ? text + "\\" : text;
}
