#include "platform/win/safe_file.h"

#include <filesystem>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/safe_save.h"

bool WriteFileAtomically(const std::string& path, const std::string& content) {
  std::error_code ec;
  std::filesystem::path target(NativePath(path));
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
  try {
    TFileReplacement file(path);
    const int64_t size = static_cast<int64_t>(content.size());
    return file.Stream().Write(content.data(), size) == size && file.Commit();
  } catch (const EFCreateError&) {
    return false;
  }
}
