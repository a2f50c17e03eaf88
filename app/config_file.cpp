#include "app/config_file.h"

#include <algorithm>

#include "base/path_utils.h"
#include "base/registry_helpers.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/sysutils.h"
#include "platform/win/system_folders.h"

namespace {

constexpr int kAbsent = -100000;
constexpr int kMaximizedHeight = -1;

struct TCachedName {
  bool Built = false;
  bool Ready = false;
  std::string Name;
};
TCachedName& Cached() {
  static TCachedName cached;
  return cached;
}

}  // namespace

std::string BuildConfigFileName(bool& ready) {
  // The user's settings folder ($XDG_CONFIG_HOME, else ~/.config, as the
  // profile's application-data folder names it); made when a fresh home has
  // none yet. The program's own folder is never written: an installed program
  // may not, and the settings would be shared by every user.
  std::string appData = RemoveTrailingBackslash(GetAppDataDir());
  if (appData.empty()) appData = GetAppDataFolder();
  // No home folder, and so no folder of this user's: the settings stay in
  // memory rather than in a shared folder that anyone may have made first.
  if (appData.empty()) {
    ready = false;
    return {};
  }
  const std::string folder = appData + "\\quorvane";
  ready = DirectoryExists(folder) || ForceDirectories(folder);
  return folder + "\\config.ini";
}

const std::string& GetConfigFileName() {
  TCachedName& c = Cached();
  if (!c.Built) {
    c.Name = BuildConfigFileName(c.Ready);
    c.Built = true;
  }
  return c.Name;
}

bool ConfigFolderReady() {
  GetConfigFileName();
  return Cached().Ready;
}

void ResetConfigFileName() { Cached() = TCachedName(); }

TConfigFile::TConfigFile(const std::string& fileName, bool folderReady) : FIni(fileName), FInMemory(!folderReady) {}

std::unique_ptr<TConfigFile> TConfigFile::Open() {
  const std::string& name = GetConfigFileName();
  return std::make_unique<TConfigFile>(name, ConfigFolderReady());
}

bool TConfigFile::Remembered(const std::string& section, const std::string& key, std::string& value) const {
  const auto it = FMemory.find({section, key});
  if (it == FMemory.end()) return false;
  value = it->second;
  return true;
}

std::string TConfigFile::ReadString(const std::string& section, const std::string& key, const std::string& def) const {
  std::string v;
  if (Remembered(section, key, v)) return v;
  try {
    return FIni.ReadString(section, key, def);
  } catch (const std::exception&) {
    return def;
  }
}

int32_t TConfigFile::ReadInteger(const std::string& section, const std::string& key, int32_t def) const {
  return StrToIntDef(ReadString(section, key, IntToStr(def)), def);
}

bool TConfigFile::ReadBool(const std::string& section, const std::string& key, bool def) const {
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TConfigFile::Write(const std::string& section, const std::string& key, const std::string& value,
                        const std::function<void()>& toFile) {
  if (!FInMemory) {
    try {
      toFile();
      return;
    } catch (const std::exception&) {
      // The INI class raises its own error, and the stream library its own
      // for a name it cannot read; either way the value stays in memory.
      FInMemory = true;
    }
  }
  FMemory[{section, key}] = value;
}

void TConfigFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
  Write(section, key, value, [&] { FIni.WriteString(section, key, value); });
}

void TConfigFile::WriteInteger(const std::string& section, const std::string& key, int32_t value) {
  Write(section, key, IntToStr(value), [&] { FIni.WriteInteger(section, key, value); });
}

void TConfigFile::WriteBool(const std::string& section, const std::string& key, bool value) {
  Write(section, key, value ? "1" : "0", [&] { FIni.WriteBool(section, key, value); });
}

std::string TConfigFile::TakeNotice() {
  if (!FInMemory || FNoticeGiven) return {};
  FNoticeGiven = true;
  // Said as the window closes, when the settings are lost with the program.
  if (FileName().empty())
    return "Settings cannot be saved: this user has no home folder; the next start will not have them.";
  // The folder as the file system names it, one kind of separator throughout.
  return "Settings cannot be saved to " + NativePath(FileName()) + "; the next start will not have them.";
}

namespace {

// The work area a window belongs on: the one it overlaps most, else the
// primary screen's (the first).
TRect WorkAreaFor(const TWindowPlacement& window, const std::vector<TRect>& workAreas) {
  TRect best = workAreas.empty() ? TRect{} : workAreas.front();
  int64_t bestOverlap = 0;
  for (const TRect& area : workAreas) {
    // In 64 bits: the settings file may hold any integer.
    const int64_t w = std::min<int64_t>(int64_t{window.Left} + window.Width, area.right) -
                      std::max<int64_t>(window.Left, area.left);
    const int64_t h = std::min<int64_t>(int64_t{window.Top} + window.Height, area.bottom) -
                      std::max<int64_t>(window.Top, area.top);
    if (w > 0 && h > 0 && w * h > bestOverlap) {
      bestOverlap = w * h;
      best = area;
    }
  }
  return best;
}

// Moved onto the work area as far as it goes, then made no larger than it:
// the whole window, its caption, frame and every control, can be reached.
void KeepOnWorkArea(TWindowPlacement& window, const TRect& area) {
  if (area.right <= area.left || area.bottom <= area.top) return;
  // In 64 bits too: a screen left of or above the primary one lies at negative
  // coordinates, and less any width the settings file may hold is below the
  // smallest integer.
  window.Left = static_cast<int>(
      std::max<int64_t>(area.left, std::min<int64_t>(window.Left, int64_t{area.right} - window.Width)));
  window.Top = static_cast<int>(
      std::max<int64_t>(area.top, std::min<int64_t>(window.Top, int64_t{area.bottom} - window.Height)));
  window.Width = std::min<int>(window.Width, area.right - window.Left);
  window.Height = std::min<int>(window.Height, area.bottom - window.Top);
}

}  // namespace

bool LoadWindowPlacement(const TConfigFile& ini, const std::string& section, TWindowPlacement& window, bool def,
                         const std::vector<TRect>& workAreas, const std::function<void()>& maximizeWithoutAnimation) {
  const bool save = ini.ReadBool(section, "SaveWinSize", def);
  if (window.Maximized) {
    if (maximizeWithoutAnimation) maximizeWithoutAnimation();
    return save;
  }
  bool sized = false;  // a size of the user's was restored
  if (save) {
    const int h = ini.ReadInteger(section, "WinHeight", 0);
    const int w = ini.ReadInteger(section, "WinWidth", 0);
    const int l = ini.ReadInteger(section, "WinLeft", kAbsent);
    const int t = ini.ReadInteger(section, "WinTop", kAbsent);
    if (h == kMaximizedHeight) {
      window.Maximized = true;
      return save;
    }
    if (h >= 100) window.Height = h;
    if (w >= 100) window.Width = w;
    sized = h >= 100 || w >= 100;
    if (l != kAbsent) {
      window.Left = l;
      window.PositionDesigned = true;
    }
    if (t != kAbsent) {
      window.Top = t;
      window.PositionDesigned = true;
    }
  }
  // A place saved on a larger screen, or on one since unplugged, comes onto a
  // screen whole: the one the place as saved overlaps most. A window designed
  // for more than the screen holds, with no size of the user's, starts as
  // large as the work area.
  const TRect area = WorkAreaFor(window, workAreas);
  if (!sized && area.right > area.left && area.bottom > area.top &&
      (window.Width > area.right - area.left || window.Height > area.bottom - area.top)) {
    window.Left = area.left;
    window.Top = area.top;
    window.Width = area.right - area.left;
    window.Height = area.bottom - area.top;
    return save;
  }
  // No smaller than the window takes on that screen (a size saved on another
  // screen, or below the window's smallest), before it is kept on the area.
  const TSize least = window.MinSizeOn ? window.MinSizeOn(area) : TSize{window.MinWidth, window.MinHeight};
  window.Width = std::max<int>(window.Width, least.cx);
  window.Height = std::max<int>(window.Height, least.cy);
  KeepOnWorkArea(window, area);
  return save;
}

void SaveWindowPlacement(TConfigFile& ini, const std::string& section, const TWindowPlacement& window, bool save) {
  ini.WriteBool(section, "SaveWinSize", save);
  if (!save) return;
  if (window.Maximized) {
    ini.WriteInteger(section, "WinHeight", kMaximizedHeight);
    return;
  }
  ini.WriteInteger(section, "WinHeight", window.Height);
  ini.WriteInteger(section, "WinWidth", window.Width);
  ini.WriteInteger(section, "WinLeft", window.Left);
  ini.WriteInteger(section, "WinTop", window.Top);
}

void LoadMainWindowSettings(const TConfigFile& ini, TMainWindowSettings& settings, TWindowPlacement& window,
                            const std::vector<TRect>& workAreas, const std::function<void()>& maximizeWithoutAnimation) {
  settings.PasteImageAs = ini.ReadInteger("Cfg", "PasteImageAs", 0);
  LoadWindowPlacement(ini, "Cfg", window, true, workAreas, maximizeWithoutAnimation);
}

void SaveMainWindowSettings(TConfigFile& ini, const TMainWindowSettings& settings, const TWindowPlacement& window) {
  ini.WriteInteger("Cfg", "PasteImageAs", settings.PasteImageAs);
  SaveWindowPlacement(ini, "Cfg", window, true);
  if (!settings.LastOpen.empty()) ini.WriteString("Last", "Open", settings.LastOpen);
}
