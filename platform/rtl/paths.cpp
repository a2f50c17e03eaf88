#include "platform/rtl/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

std::mutex gRootLock;
std::string gRoot;

std::string DefaultRoot() {
  const std::string data = XdgBaseFolder("XDG_DATA_HOME", "/.local/share");
  return data.empty() ? kNoModelRoot : data + "/quorvane/windows";
}

std::string HomeFromUserDatabase() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return {};
}

std::string Slashes(std::string s) {
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

}  // namespace

// Below a device: every path there fails with "not a folder", even for root,
// so a model without a home folder can neither be read nor written anywhere.
const char* const kNoModelRoot = "/dev/null/quorvane/windows";

std::string (*UserDatabaseHome)() = HomeFromUserDatabase;

// A relative folder would follow the folder the program was started from, and
// a shared one such as /tmp is any user's to fill before us: no folder at all
// is better than either.
std::string UserHomeFolder() {
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
  const std::string fromDatabase = UserDatabaseHome ? UserDatabaseHome() : std::string();
  return !fromDatabase.empty() && fromDatabase[0] == '/' ? fromDatabase : std::string();
}

std::string XdgBaseFolder(const char* variable, const char* underHome) {
  if (const char* folder = std::getenv(variable); folder && folder[0] == '/') return folder;
  const std::string home = UserHomeFolder();
  return home.empty() ? home : home + underHome;
}

std::string WindowsModelRoot() {
  std::lock_guard<std::mutex> lock(gRootLock);
  if (gRoot.empty()) gRoot = DefaultRoot();
  return gRoot;
}

void SetWindowsModelRoot(const std::string& root) {
  std::lock_guard<std::mutex> lock(gRootLock);
  gRoot = root;
  while (gRoot.size() > 1 && gRoot.back() == '/') gRoot.pop_back();
}

std::string NativePath(const std::string& path) {
  bool hasDrive = path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
  if (!hasDrive) return Slashes(path);
  char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
  std::string rest = Slashes(path.substr(2));
  if (!rest.empty() && rest.front() != '/') rest.insert(rest.begin(), '/');
  std::string root = WindowsModelRoot();
  if (drive != 'C') root += std::string("/drives/") + drive;
  return rest.empty() ? root : root + rest;
}
