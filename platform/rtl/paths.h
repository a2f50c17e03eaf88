#pragma once
// Mapping of the Windows-style paths the program builds ("data\styles.icl",
// "C:\Windows\System32\shell32.dll") onto this machine's file system.
//
// Both separators are accepted. A path that starts with a drive letter lands in
// the Windows model: drive C is the model root itself, any other drive X is the
// folder "drives/X" below that root. A native absolute path ("/tmp/a.png") and a
// relative path pass through with only their separators turned.
#include <string>

// The user's home folder: $HOME when it names an absolute folder, else the one
// the user database gives (a program started by a service or `env -i` has no
// HOME), else empty: a user with neither (a container run as a bare user id)
// has no folder of its own, and the program keeps nothing on disk for it.
std::string UserHomeFolder();
// The home folder the user database names for this process's user, empty when
// it names none: getpwuid_r. Tests put in a database that lacks the user.
extern std::string (*UserDatabaseHome)();
// A folder of the XDG base directories: the variable when it names an absolute
// path (a relative one is ignored, as those rules say), else the home folder
// with underHome ("/.config") after it; empty without a home folder.
std::string XdgBaseFolder(const char* variable, const char* underHome);

// The root folder of the Windows model (drive C). Until set it is
// "$XDG_DATA_HOME/quorvane/windows" (or "~/.local/share/quorvane/windows").
// Without either the model has no folder: its root is kNoModelRoot, below
// which no file can be read or made, by any user.
std::string WindowsModelRoot();
extern const char* const kNoModelRoot;
// Points the model at another root; tests use a temporary folder.
void SetWindowsModelRoot(const std::string& root);

std::string NativePath(const std::string& path);
