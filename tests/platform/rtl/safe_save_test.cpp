// The one "write beside, then rename over": what a committed, a discarded and
// a failed replacement leave in the folder.
#include "platform/rtl/safe_save.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/graphics/graphics_bitmap.h"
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

// Each way a whole file is written by name, cut off by a full disk at its
// first byte, after one, midway and one byte short of the end: the error names
// the file and the reason, the file that was there is as it was (or, with
// none, none is made), and no part of the new one is left in the folder.
TEST(SafeSave, AFullDiskAtAnyPointNamesTheFileAndLeavesNoPartOfIt) {
  const std::vector<uint8_t> data(5000, 7);
  TBitmap picture;
  picture.SetPixelFormat(pf24bit);
  picture.SetSize(40, 40);  // a file of 4,854 bytes
  struct TWriter {
    const char* name;
    std::function<void(const std::string&)> save;
    int64_t size;
  } writers[] = {
      {"SaveBytesToFile", [&](const std::string& f) { SaveBytesToFile(f, data.data(), int64_t(data.size())); }, 5000},
      {"a picture's SaveToFile", [&](const std::string& f) { picture.SaveToFile(f); }, 4854},
  };
  for (const TWriter& w : writers)
    for (const bool existing : {true, false})
      for (const int64_t cut : {int64_t(0), int64_t(1), w.size / 2, w.size - 1}) {
        SCOPED_TRACE(std::string(w.name) + (existing ? ", replacing a file" : ", a new file") + ", cut at " +
                     std::to_string(cut));
        qvtest::TempDir dir;
        const std::string target = dir.File("a.bin");
        if (existing) qvtest::WriteFileBytes(target, {1, 2, 3});
        std::string message;
        {
          qvtest::TFileSizeLimit full(static_cast<rlim_t>(cut));
          try {
            w.save(target);
          } catch (const EWriteError& e) {
            message = e.Message();
          }
        }
        EXPECT_EQ(message, "Cannot write file \"" + target + "\". " + std::strerror(EFBIG));
        if (existing) {
          EXPECT_EQ(qvtest::ReadFileBytes(target), (std::vector<uint8_t>{1, 2, 3}));
        }
        EXPECT_EQ(FilesIn(dir.Path()), existing ? 1 : 0);
      }
  // The same picture with room to spare is written whole.
  qvtest::TempDir dir;
  picture.SaveToFile(dir.File("b.bmp"));
  EXPECT_EQ(qvtest::ReadFileBytes(dir.File("b.bmp")).size(), 4854u);
}

// A device that is always full, written through a stream on it by name.
TEST(SafeSave, AFullDeviceNamesItselfAndTheReason) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  TFileStream full("/dev/full", fmOpenWrite);
  try {
    full.WriteBuffer("abc", 3);
    ADD_FAILURE() << "written";
  } catch (const EWriteError& e) {
    EXPECT_EQ(e.Message(), "Cannot write file \"/dev/full\". No space left on device");
  }
}

// Runs body in a child process that holds no right to pass over permissions
// (root's is dropped there), and gives its exit status.
int RunUnprivileged(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(99);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

// A file the user may write in a folder that takes no new file (a shared
// folder, a document's read-only home): the save goes through, written in place.
TEST(SafeSave, AWritableFileInAFolderThatTakesNoNewFileIsStillSaved) {
  qvtest::TempDir dir;
  const std::string target = dir.File("a.bin");
  qvtest::WriteFileBytes(target, {1, 2, 3});
  ::chmod(target.c_str(), 0666);
  ::chmod(dir.Path().c_str(), 0555);
  const int status = RunUnprivileged([&] {
    try {
      SaveBytesToFile(target, "\x09\x08", 2);
      return 0;
    } catch (const Exception&) {
      return 1;
    }
  });
  ::chmod(dir.Path().c_str(), 0755);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(qvtest::ReadFileBytes(target), (std::vector<uint8_t>{9, 8}));
  EXPECT_EQ(FilesIn(dir.Path()), 1);
}

// Saving by a symbolic link's name replaces the file it points to, with that
// file's permissions, and the link stays a link.
TEST(SafeSave, SavingThroughASymbolicLinkReplacesTheFileBehindIt) {
  qvtest::TempDir dir;
  std::filesystem::create_directory(dir.File("real"));
  const std::string real = dir.File("real/a.bin"), link = dir.File("a.bin");
  qvtest::WriteFileBytes(real, {1, 2, 3});
  ::chmod(real.c_str(), 0640);
  std::filesystem::create_symlink("real/a.bin", link);
  SaveBytesToFile(link, "\x09\x08", 2);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(qvtest::ReadFileBytes(real), (std::vector<uint8_t>{9, 8}));
  struct stat st{};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(FilesIn(dir.File("real")), 1);
}

// Files another thread creates while saves commit get the mode the process's
// umask gives them, as do the new files saved: a commit reads the umask,
// never sets it even for a moment.
// In memory (/dev/shm) when there is one, so that many commits fit in a second.
TEST(SafeSave, FilesMadeByOtherThreadsMeanwhileKeepTheUmasksMode) {
  qvtest::TempDir temp;
  const std::filesystem::path dir =
      std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm") / temp.Path().filename() : temp.Path();
  std::filesystem::create_directories(dir);
  const mode_t mask = ::umask(027);
  std::atomic<bool> stop{false};
  std::thread saver([&] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (int i = 0; i < 20000 && std::chrono::steady_clock::now() < end; ++i)
      SaveBytesToFile((dir / ("s" + std::to_string(i % 8))).string(), "x", 1);
    stop = true;
  });
  int wrong = 0;
  for (int n = 0; !stop; ++n) {
    const std::string f = (dir / ("o" + std::to_string(n % 50))).string();
    ::unlink(f.c_str());
    const int h = ::open(f.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0666);
    struct stat st{};
    if (h >= 0 && ::fstat(h, &st) == 0 && (st.st_mode & 0777) != 0640) ++wrong;
    if (h >= 0) ::close(h);
  }
  saver.join();
  ::umask(mask);
  struct stat saved{};
  ::stat((dir / "s0").c_str(), &saved);
  std::filesystem::remove_all(dir);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(saved.st_mode & 0777, 0640u);
}

// A name that is no regular file (a pipe, a device such as /dev/null or
// /dev/stdout) is written into, not replaced by a file of that name.
TEST(SafeSave, APipeIsWrittenIntoNotReplaced) {
  qvtest::TempDir dir;
  const std::string pipe = dir.File("p");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  SaveBytesToFile(pipe, "\x09\x08", 2);
  char got[4] = {};
  EXPECT_EQ(::read(reader, got, sizeof got), 2);
  ::close(reader);
  EXPECT_EQ(std::string(got, 2), "\x09\x08");
  EXPECT_TRUE(std::filesystem::is_fifo(pipe));
  EXPECT_EQ(FilesIn(dir.Path()), 0);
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
