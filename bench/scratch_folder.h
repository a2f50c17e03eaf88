#pragma once
// One scratch folder per benchmark process under the system's temporary
// folder, removed with all it holds when the process ends: the peers' inputs
// and outputs run to hundreds of megabytes, and left behind they pile up run
// after run.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace benchscratch {

class TScratchFolder {
public:
  explicit TScratchFolder(std::filesystem::path path) : FPath(std::move(path)) {
    std::filesystem::create_directories(FPath);
  }
  ~TScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
  }
  TScratchFolder(const TScratchFolder&) = delete;
  TScratchFolder& operator=(const TScratchFolder&) = delete;
  const std::filesystem::path& Path() const { return FPath; }

private:
  std::filesystem::path FPath;
};

// "qv_bench_<name>_<pid>", made on first use; a program names one folder.
inline const std::filesystem::path& ScratchFolder(const std::string& name) {
  static const TScratchFolder folder(std::filesystem::temp_directory_path() /
                                     ("qv_bench_" + name + "_" + std::to_string(::getpid())));
  return folder.Path();
}

}  // namespace benchscratch
