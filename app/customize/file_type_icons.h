#pragma once
// File-type icons: the DefaultIcon of the file type an extension names under
// HKEY_CLASSES_ROOT, changed to another location or to an icon the program
// installs, and put back from the "Undo_1" value the system keeps beside it.
#include <string>

#include "icons/advanced_icon.h"
#include "platform/rtl/strings.h"

// Where the program keeps the icons it installs for file types and the icons
// it colorizes: "InstalledIcons" in the program's folder, which on the Windows
// model is "Quorvane" under the model's Program Files. No trailing backslash.
std::string GetInstalledIconsFolder();

// The extensions (without dot) whose keys name a file type, sorted ignoring
// case; extensions of four digits are left out.
void ListRegisteredExtensions(TStrings* target);
// Raises "You are not allowed to customize icon for .%s extension" for the
// extensions whose icon is the file's own (ico, cur, ani, exe) and for texts
// that cannot be an extension (a path separator, "..", ":", control characters).
void CheckExtensionAllowed(const std::string& extension);
// The file type an extension's key names ("" when the key or the name is missing).
std::string GetFileTypeName(const std::string& extension);
bool GetFileTypeIcon(const std::string& extension, std::string& location, std::string& typeName,
                     std::string& contentType);
std::string GetUnknownFileTypeIcon();
std::string GetBuiltInDefaultIcon(const std::string& extension);
std::string GetDefaultFileTypeIcon(const std::string& extension);
// The customiser's write; file "#DEFAULT#" restores. Nothing is written for an
// extension without a file type.
void SetFileTypeIcon(const std::string& file, int index, const std::string& extension);
void RestoreFileTypeIcon(const std::string& extension);
// The dialog's write: the icon saved as the extension's installed icon file and
// named as its file type's icon. For an extension without key or file type the
// file is written and no registry value. True when the file type names it now.
bool InstallFileTypeIcon(TAdvancedIcon* icon, const std::string& extension);
// The dialog's restore: "Undo_1" back as the icon, or no icon when our file
// went onto a type that had none; the installed file is deleted once the type
// no longer names it.
void RestoreInstalledFileTypeIcon(const std::string& extension);
