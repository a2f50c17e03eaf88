// The one "write beside, then rename over": what a committed, a discarded and
// a failed replacement leave in the folder.
#include "platform/rtl/safe_save.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>

#include "platform/rtl/exceptions.h"
#include "test_support.h"

namespace {

int FilesIn(const std::string& folder) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) n += e.is_regular_file() ? 1 : 0;
  return n;
}

TEST(SafeSave, ACommitReplacesTheFileAndKeepsItsPermissions) {
  qvtest::TempDir dir;
  const std::string target = dir.File("a.bin");
  qvtest::WriteFileBytes(target, {1, 2, 3});
  ::chmod(target.c_str(), 0640);
  {
    TFileReplacement file(target);
    file.Stream().WriteBuffer("\x09\x08", 2);
    EXPECT_EQ(qvtest::ReadFileBytes(target), (std::vector<uint8_t>{1, 2, 3}));  // not before the commit
    ASSERT_TRUE(file.Commit());
  }
  EXPECT_EQ(qvtest::ReadFileBytes(target), (std::vector<uint8_t>{9, 8}));
  struct stat st{};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(FilesIn(dir.Path()), 1);
}

TEST(SafeSave, AnUncommittedReplacementLeavesTheOldFileAndNoOther) {
  qvtest::TempDir dir;
  const std::string target = dir.File("a.bin");
  qvtest::WriteFileBytes(target, {1, 2, 3});
  {
    TFileReplacement file(target);
    file.Stream().WriteBuffer("\x09", 1);
  }
  EXPECT_EQ(qvtest::ReadFileBytes(target), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(FilesIn(dir.Path()), 1);
}

TEST(SafeSave, AWriteThatFailsMidwayLeavesTheOldFileAndNoOther) {
  qvtest::TempDir dir;
  const std::string target = dir.File("a.bin");
  qvtest::WriteFileBytes(target, {1, 2, 3});
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 2;  // a full disk after two bytes
  ::setrlimit(RLIMIT_FSIZE, &small);
  const std::vector<uint8_t> big(64, 7);
  EXPECT_THROW(SaveBytesToFile(target, big.data(), int64_t(big.size())), EWriteError);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldSignal);
  EXPECT_EQ(qvtest::ReadFileBytes(target), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(FilesIn(dir.Path()), 1);
}

TEST(SafeSave, AFolderThatTakesNoFileNamesTheTarget) {
  try {
    TFileReplacement file("/nonexistent-folder-of-quorvane/a.bin");
    ADD_FAILURE() << "created";
  } catch (const EFCreateError& e) {
    EXPECT_NE(e.Message().find("/nonexistent-folder-of-quorvane/a.bin"), std::string::npos) << e.Message();
  }
}

}  // namespace
