/*
 * Writes content through a TFileReplacement after creating path's folders, and turns a failed
 * commit or a thrown Exception into false, with the reason stored in failure when one is given.
 */
#include "platform/win/safe_file.h"

#include <cerrno>
#include <filesystem>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/safe_save.h"

bool WriteFileAtomically(const std::string& path, const std::string& content, std::string* failure) {
  std::error_code ec;
  std::filesystem::path target(NativePath(path));
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
  std::string told;
  try {
    TFileReplacement file(path);
    file.Stream().WriteBuffer(content.data(), static_cast<int64_t>(content.size()));
    if (file.Commit()) return true;
    // errno is read right after Commit fails, before any other call can overwrite it.
    told = file.FailureText(path, errno);
  } catch (const Exception& e) {
    told = e.Message();
  }
  if (failure != nullptr) *failure = told;
  return false;
}
