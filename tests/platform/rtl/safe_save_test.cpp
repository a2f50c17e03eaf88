// The one "write beside, then rename over": what a committed, a discarded and
// a failed replacement leave in the folder.
#include "platform/rtl/safe_save.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>

#include <unistd.h>

#include <algorithm>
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
#include "write_over_disk.h"

namespace {

using qvtest::FilesIn;
using qvtest::kNotDropped;
using qvtest::OtherFileIn;
using qvtest::RunInChild;
using qvtest::RunUnprivileged;
using qvtest::WaitForChild;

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
  if (status == kNotDropped) GTEST_SKIP() << "root's rights cannot be given up here";
  EXPECT_EQ(status, 0);
  EXPECT_EQ(qvtest::ReadFileBytes(target), (std::vector<uint8_t>{9, 8}));
  EXPECT_EQ(FilesIn(dir.Path()), 1);
}

// The same file written in place by writers of each kind: one that refuses
// before its first byte leaves the file whole (it is not emptied when the
// replacement is made), and one that ends well leaves exactly its bytes,
// however it wrote them, and saw a stream holding only them.
TEST(SafeSave, AFileWrittenInPlaceIsWholeUntilTheSaveEndsAndThenExactlyTheNewBytes) {
  const std::vector<uint8_t> old = {1, 2, 3, 4, 5, 6, 7, 8};
  struct TCase {
    const char* name;
    std::function<void(THandleStream&)> write;
    std::vector<uint8_t> after;  // empty: the save refuses and the file stays old
  } cases[] = {
      {"a writer that refuses at once", [](THandleStream&) { throw Exception("refused"); }, {}},
      {"a shorter file", [](THandleStream& s) { s.WriteBuffer("\x09\x08", 2); }, {9, 8}},
      {"a longer file", [](THandleStream& s) { s.WriteBuffer("abcdefghij", 10); },
       {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'}},
      {"a header patched after the body, the size asked",
       [](THandleStream& s) {
         s.WriteBuffer("..xyz", 5);
         if (s.Size() != 5 || s.Seek(0, soEnd) != 5) throw Exception("the old file's size");
         char back[8] = {};
         s.SetPosition(2);
         if (s.Read(back, sizeof back) != 3) throw Exception("the old file's bytes read back");
         s.SetPosition(0);
         s.WriteBuffer("HD", 2);
       },
       {'H', 'D', 'x', 'y', 'z'}},
      {"a gap left by a seek, and a size set smaller and larger",
       [](THandleStream& s) {
         s.SetPosition(3);
         s.WriteBuffer("z", 1);
         s.SetSize(2);
         s.SetSize(3);
       },
       {0, 0, 0}},
      {"a seek past the end that writes nothing after it",
       [](THandleStream& s) {
         s.WriteBuffer("ab", 2);
         s.SetPosition(6);
       },
       {'a', 'b'}},
      {"through a second handle on the file, as libpng's stdio writes",
       [](THandleStream& s) {
         const int second = ::dup(s.Handle());
         const bool written = second >= 0 && ::write(second, "pq", 2) == 2;
         if (second >= 0) ::close(second);
         if (!written) throw Exception("the second handle");
       },
       {'p', 'q'}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    qvtest::TempDir dir;
    const std::string target = dir.File("a.bin");
    qvtest::WriteFileBytes(target, old);
    ::chmod(target.c_str(), 0666);
    ::chmod(dir.Path().c_str(), 0555);
    const int status = RunUnprivileged([&] {
      try {
        TFileReplacement file(target);
        c.write(file.Stream());
        return file.Commit() ? 0 : 2;
      } catch (const Exception& e) {
        return e.Message() == "refused" ? 1 : 3;
      }
    });
    ::chmod(dir.Path().c_str(), 0755);
    if (status == kNotDropped) GTEST_SKIP() << "root's rights cannot be given up here";
    EXPECT_EQ(status, c.after.empty() ? 1 : 0);
    EXPECT_EQ(qvtest::ReadFileBytes(target), c.after.empty() ? old : c.after);
    EXPECT_EQ(FilesIn(dir.Path()), 1);
  }
}

// A writer that seeks far past the end of a file written in place before its
// one byte: the gap is zeros, and no more of the disk is taken for it than a
// file made afresh by the same writer takes (a hole where the folder's file
// system has them), never the gap written out zero by zero.
TEST(SafeSave, AFarSeekInAFileWrittenInPlaceTakesNoMoreDiskThanAFreshFile) {
  constexpr int64_t kGap = int64_t(16) << 20;
  const auto write = [](TStream& s) {
    s.SetPosition(kGap);
    s.WriteBuffer("x", 1);
  };
  qvtest::TempDir dir;
  const std::string fresh = dir.File("fresh.bin");
  SaveFileThrough(fresh, write);
  const std::string folder = dir.File("read-only");
  std::filesystem::create_directory(folder);
  const std::string target = folder + "/a.bin";
  qvtest::WriteFileBytes(target, std::vector<uint8_t>(8192, 7));
  ::chmod(target.c_str(), 0666);
  ::chmod(folder.c_str(), 0555);
  const int status = RunUnprivileged([&] {
    try {
      SaveFileThrough(target, write);
      return 0;
    } catch (const Exception&) {
      return 1;
    }
  });
  ::chmod(folder.c_str(), 0755);
  if (status == kNotDropped) GTEST_SKIP() << "root's rights cannot be given up here";
  EXPECT_EQ(status, 0);
  struct stat made{}, inPlace{};
  ASSERT_EQ(::stat(fresh.c_str(), &made), 0);
  ASSERT_EQ(::stat(target.c_str(), &inPlace), 0);
  EXPECT_EQ(inPlace.st_size, kGap + 1);
  // The old file's blocks, now zeros, may stay taken.
  EXPECT_LE(inPlace.st_blocks, made.st_blocks + 8192 / 512 + 8);
  const std::vector<uint8_t> bytes = qvtest::ReadFileBytes(target);
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), kGap);
  EXPECT_EQ(bytes.back(), 'x');
  EXPECT_EQ(FilesIn(folder), 1);
}

// Another user's file that everyone may write, in a folder everyone may add
// to but where only a file's owner may rename over it (the sticky bit, as on
// /tmp): the save writes the file in place; one that only its owner may write
// is refused and left as it was. No new file is left in the folder.
TEST(SafeSave, AnotherUsersWritableFileInAStickyFolderIsSavedInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "making another user's file needs root";
  qvtest::TempDir dir;
  const std::string shared = dir.File("shared");
  std::filesystem::create_directory(shared);
  ::chmod(shared.c_str(), 01777);
  for (const mode_t mode : {mode_t(0666), mode_t(0644)}) {
    SCOPED_TRACE(mode);
    const std::string target = shared + "/a.bin";
    qvtest::WriteFileBytes(target, {1, 2, 3});
    ASSERT_EQ(::chown(target.c_str(), 4321, 4321), 0);
    ::chmod(target.c_str(), mode);
    const int status = RunUnprivileged([&] {
      try {
        SaveBytesToFile(target, "\x09\x08", 2);
        return 0;
      } catch (const EFCreateError& e) {
        return e.Message() == "Cannot create file \"" + target + "\". " + std::strerror(EACCES) ? 1 : 2;
      }
    });
    if (status == kNotDropped) GTEST_SKIP() << "root's rights cannot be given up here";
    const bool writable = mode == 0666;
    EXPECT_EQ(status, writable ? 0 : 1);
    EXPECT_EQ(qvtest::ReadFileBytes(target), writable ? (std::vector<uint8_t>{9, 8}) : (std::vector<uint8_t>{1, 2, 3}));
    struct stat st{};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(FilesIn(shared), 1);
    ::unlink(target.c_str());
  }
}

// data saved by name (SaveBytesToFile) onto target, another user's file that
// everyone may write in a sticky folder (a new file cannot be renamed over
// it), by a child process as the user 65534: how the child ended (0 saved,
// 1 refused, kNotDropped) and the message it was told.
int SaveOverAnotherUsersFile(const std::string& target, const std::vector<uint8_t>& data, std::string& message) {
  return qvtest::SaveAsAnotherUser(
      [&] {
        SaveBytesToFile(target, data.data(), int64_t(data.size()));
        return std::string();
      },
      message);
}

using qvtest::AnotherUsersFileInAStickyFolder;

// Another user's writable file in a sticky folder, saved over by a disk that
// runs out of room while the new file is copied over it (the new file keeps
// its blocks meanwhile, so the copy needs room for it twice). Where the disk
// can set the room aside first, or (a file system without fallocate: NFS,
// FUSE) tells it has too little free for the user, the save is refused before
// the target's first byte and the target keeps its old bytes (an old file
// longer than its blocks, a hole, gives only the room its blocks hold); where
// the room runs out all the same, the copy stops midway, and the new file, then the
// only whole copy of what was saved, is kept beside the target and named in
// the message. With room enough the target gets the new bytes either way.
TEST(SafeSave, ADiskThatRunsOutOfRoomWritingOverAnotherUsersFileLosesNeitherFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "making another user's file needs root";
  const std::vector<uint8_t> old = {1, 2, 3};
  std::vector<uint8_t> data(200000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + i / 251);
  constexpr int kReserves = 0;
  struct TCase {
    const char* name;
    int reserveErrno;
    int64_t room, toldRoom, toldRootRoom;
    enum { kSaved, kRefused, kKept } result;
    int64_t hole = 0;  // the old file made this long by a hole after its bytes (sparse)
  } cases[] = {
      {"room to spare, reserved", kReserves, 1 << 20, -1, -1, TCase::kSaved},
      {"room to spare, not reserved", EOPNOTSUPP, 1 << 20, -1, -1, TCase::kSaved},
      {"room for exactly the new file", kReserves, 200000, -1, -1, TCase::kSaved},
      {"room for exactly the new file, not reserved", EOPNOTSUPP, 200000, -1, -1, TCase::kSaved},
      {"room for half, reserved first", kReserves, 100000, -1, -1, TCase::kRefused},
      {"no room at all, reserved first", kReserves, 0, -1, -1, TCase::kRefused},
      {"room for half, not reserved, as the disk tells", EOPNOTSUPP, 100000, -1, -1, TCase::kRefused},
      {"room for half, reserving refused as invalid", EINVAL, 100000, -1, -1, TCase::kRefused},
      {"room to spare for root only, not reserved", EOPNOTSUPP, 1 << 20, 100000, 1 << 20, TCase::kRefused},
      {"room for half, not reserved, the disk telling more", EOPNOTSUPP, 100000, 1 << 20, -1, TCase::kKept},
      {"room for one byte short, not reserved", EOPNOTSUPP, 199999, -1, -1, TCase::kKept},
      {"room for half, not reserved, over a longer old file of a hole", EOPNOTSUPP, 100000, -1, -1, TCase::kRefused,
       1 << 20},
      {"room to spare, not reserved, over a longer old file of a hole", EOPNOTSUPP, 1 << 20, -1, -1, TCase::kSaved,
       1 << 20},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    qvtest::TempDir dir;
    const std::string target = AnotherUsersFileInAStickyFolder(dir.Path().string(), old);
    ASSERT_FALSE(target.empty());
    if (c.hole > 0) {
      ASSERT_EQ(::truncate(target.c_str(), c.hole), 0);
    }
    const std::vector<uint8_t> before = qvtest::ReadFileBytes(target);
    qvtest::TDiskModel disk;
    disk.reserveErrno = c.reserveErrno;
    disk.room = c.room;
    disk.toldRoom = c.toldRoom;
    disk.toldRootRoom = c.toldRootRoom;
    std::string message;
    int status = 0;
    {
      qvtest::TDiskModelCalls model(disk);
      status = SaveOverAnotherUsersFile(target, data, message);
    }
    if (status == kNotDropped) GTEST_SKIP() << "root's rights cannot be given up here";
    const std::string folder = dir.File("shared");
    const std::string refused = "Cannot create file \"" + target + "\". " + std::strerror(ENOSPC);
    switch (c.result) {
      case TCase::kSaved:
        EXPECT_EQ(status, 0) << message;
        EXPECT_EQ(qvtest::ReadFileBytes(target), data);
        EXPECT_EQ(FilesIn(folder), 1);
        break;
      case TCase::kRefused:
        EXPECT_EQ(status, 1);
        EXPECT_EQ(message, refused);
        EXPECT_EQ(qvtest::ReadFileBytes(target), before);
        EXPECT_EQ(FilesIn(folder), 1);
        break;
      case TCase::kKept: {
        EXPECT_EQ(status, 1);
        const std::string kept = OtherFileIn(folder, target);
        ASSERT_FALSE(kept.empty()) << "the new file is gone";
        EXPECT_EQ(message, refused + ". Only a part of it was written; the whole new file is kept as \"" + kept + "\"");
        EXPECT_EQ(qvtest::ReadFileBytes(kept), data);
        EXPECT_EQ(FilesIn(folder), 2);
        break;
      }
    }
    struct stat st{};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
  }
}

// Root may take the blocks a file system keeps back for it: a save by root
// over a file that cannot be renamed over (a file mounted over another, in a
// mount namespace of the test's own) on a file system without fallocate goes
// through where the room free to root holds it, though a user's would not,
// and is refused before the first byte where root's does not either.
TEST(SafeSave, RootWritingOverAFileMayUseTheRoomKeptForRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a file over another needs root";
  constexpr int kNoMount = 98;
  const std::vector<uint8_t> old = {1, 2, 3}, data(200000, 0x42);
  for (const bool roomForRoot : {true, false}) {
    SCOPED_TRACE(roomForRoot ? "room free to root" : "no room free to root either");
    qvtest::TempDir dir;
    const std::string target = dir.File("a.bin"), under = dir.File("under.bin");
    qvtest::WriteFileBytes(target, old);
    qvtest::WriteFileBytes(under, old);
    qvtest::TDiskModel disk;
    disk.reserveErrno = EOPNOTSUPP;
    disk.toldRoom = 100000;
    disk.toldRootRoom = roomForRoot ? 1 << 20 : 100000;
    int status = 0;
    {
      qvtest::TDiskModelCalls model(disk);
      status = RunInChild([&] {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(under.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
          return kNoMount;
        try {
          SaveBytesToFile(target, data.data(), int64_t(data.size()));
          return 0;
        } catch (const EFCreateError& e) {
          return e.Message() == "Cannot create file \"" + target + "\". " + std::strerror(ENOSPC) ? 1 : 2;
        }
      });
    }
    if (status == kNoMount) GTEST_SKIP() << "a file cannot be mounted here";
    EXPECT_EQ(status, roomForRoot ? 0 : 1);
    // The file mounted over took the bytes written over it.
    EXPECT_EQ(qvtest::ReadFileBytes(under), roomForRoot ? data : old);
    EXPECT_EQ(FilesIn(dir.Path()), 2);
  }
}

// A copy over another user's file that fails midway (a disk error, a file
// grown past the size the system allows) after the room for the whole new file
// was taken: the target, written in part, holds no blocks past its own size,
// where no listing shows them and its owner pays for them. (The room for the
// new length stayed taken: a 100 KB file kept 300 KB.)
TEST(SafeSave, AWriteOverThatFailsMidwayLeavesTheTargetNoBlocksBeyondItsSize) {
  if (::geteuid() != 0) GTEST_SKIP() << "making another user's file needs root";
  const std::vector<uint8_t> old(100 * 1024, 0x5A);
  std::vector<uint8_t> data(300 * 1024);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 11 + i / 307);
  for (const int err : {EIO, EFBIG}) {
    SCOPED_TRACE(std::strerror(err));
    qvtest::TempDir dir;
    const std::string target = AnotherUsersFileInAStickyFolder(dir.Path().string(), old);
    ASSERT_FALSE(target.empty());
    qvtest::TDiskModel disk;
    disk.realReserve = true;
    disk.failAt = 150 * 1024;
    disk.failErrno = err;
    std::string message;
    int status = 0;
    {
      qvtest::TDiskModelCalls model(disk);
      status = SaveOverAnotherUsersFile(target, data, message);
    }
    if (status == kNotDropped) GTEST_SKIP() << "root's rights cannot be given up here";
    EXPECT_EQ(status, 1);
    const std::string kept = OtherFileIn(dir.File("shared"), target);
    ASSERT_FALSE(kept.empty()) << "the new file is gone";
    EXPECT_EQ(message, "Cannot create file \"" + target + "\". " + std::strerror(err) +
                           ". Only a part of it was written; the whole new file is kept as \"" + kept + "\"");
    EXPECT_EQ(qvtest::ReadFileBytes(kept), data);
    struct stat st{};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 150 * 1024);
    EXPECT_LE(int64_t(st.st_blocks) * 512, (st.st_size + 4095) / 4096 * 4096 + 4096)
        << st.st_blocks * 512 << " bytes of blocks for " << st.st_size << " bytes";
  }
}

// What the calls refuse in the test below: the status of the file of the
// inode statOf, and every write when writes is set. The room is really taken.
struct TRefusals {
  ino_t statOf = 0;
  bool writes = false;
  bool appends = false;  // another program first writes kAppended at the end
};
const std::vector<uint8_t> kAppended = {'m', 'o', 'r', 'e'};
TRefusals gRefusals;

// A refused fstat leaves status as it was, as the system's does.
int RefusingStat(int handle, struct stat* status) {
  struct stat seen{};
  if (::fstat(handle, &seen) != 0) return -1;
  if (seen.st_ino == gRefusals.statOf) {
    errno = EIO;
    return -1;
  }
  *status = seen;
  return 0;
}

ssize_t RefusingWrite(int handle, const void* data, size_t count) {
  struct stat st{};
  if (gRefusals.appends && ::fstat(handle, &st) == 0 &&
      ::pwrite(handle, kAppended.data(), kAppended.size(), st.st_size) != ssize_t(kAppended.size()))
    return -1;
  if (!gRefusals.writes) return ::write(handle, data, count);
  errno = EIO;
  return -1;
}

// A save over another user's writable file in a sticky folder refused before
// the target's first byte is written: its size cannot be read, or the first
// write is refused once the room for the new bytes is taken. The target keeps
// its bytes and takes no more of the disk than before; the new file is gone.
// Bytes another program wrote past its end meanwhile stay too. (A target
// whose size could not be read was cut to nothing, and room taken for a write
// that never came stayed taken past the target's end.)
TEST(SafeSave, AWriteOverRefusedBeforeTheTargetsFirstByteLeavesItAsItWas) {
  if (::geteuid() != 0) GTEST_SKIP() << "making another user's file needs root";
  const std::vector<uint8_t> old(5000, 0x5A), data(300000, 7);
  struct TCase {
    const char* name;
    bool stat, writes, appends;
  } cases[] = {
      {"the target's size cannot be read", true, false, false},
      {"the first write is refused after the room was taken", false, true, false},
      {"another program writes at the end, then the first write is refused", false, true, true},
  };
  const TWriteOverCalls system = WriteOverCalls;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    qvtest::TempDir dir;
    const std::string target = AnotherUsersFileInAStickyFolder(dir.Path().string(), old);
    ASSERT_FALSE(target.empty());
    struct stat before{};
    ASSERT_EQ(::stat(target.c_str(), &before), 0);
    gRefusals = TRefusals{c.stat ? before.st_ino : 0, c.writes, c.appends};
    WriteOverCalls = TWriteOverCalls{RefusingStat, system.Reserve, RefusingWrite, system.Room};
    std::string message;
    const int status = SaveOverAnotherUsersFile(target, data, message);
    WriteOverCalls = system;
    if (status == kNotDropped) GTEST_SKIP() << "root's rights cannot be given up here";
    EXPECT_EQ(status, 1);
    EXPECT_EQ(message, "Cannot create file \"" + target + "\". " + std::strerror(EIO));
    std::vector<uint8_t> left = old;
    if (c.appends) left.insert(left.end(), kAppended.begin(), kAppended.end());
    EXPECT_EQ(qvtest::ReadFileBytes(target), left);
    struct stat after{};
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_blocks, before.st_blocks);
    EXPECT_EQ(FilesIn(dir.File("shared")), 1);
  }
}

// The same on a real file system of a fixed size: a tmpfs, mounted in a child
// process in a mount namespace of its own, where root may mount one (the test
// is skipped elsewhere). A 600 KB save over a small file with 700 KB or 1 MB
// free has room for the new file once only: refused, the old bytes kept, no
// other file left; over an old file of 600 KB, whose blocks take the new
// bytes, or with room for both, it is saved.
TEST(SafeSave, ASmallDiskRefusesASaveOverAnotherUsersFileItHasNoRoomForAndKeepsTheOldBytes) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small disk and making another user's file need root";
  constexpr int kNoMount = 98;
  constexpr size_t kB = 1024;
  std::vector<uint8_t> data(600 * kB);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 13 + i / 509);
  struct TCase {
    size_t oldBytes, freeKB;
    bool saved;
  } cases[] = {
      {3, 700, false},
      {3, 1024, false},
      {600 * kB, 700, true},
      {3, 1300, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.oldBytes) + " bytes there, " + std::to_string(c.freeKB) + " KB free");
    qvtest::TempDir dir;
    const std::vector<uint8_t> old(c.oldBytes, 0x5A);
    const std::string disk = dir.File("disk"), after = dir.File("after.bin"), told = dir.File("message.txt");
    std::filesystem::create_directory(disk);
    const int status = RunInChild([&] {
      if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return kNoMount;
      const size_t oldPages = (c.oldBytes + 4095) / 4096 * 4;
      const std::string size = "size=" + std::to_string(c.freeKB + oldPages) + "k,mode=0755";
      if (::mount("quorvane-test", disk.c_str(), "tmpfs", 0, size.c_str()) != 0) return kNoMount;
      const std::string target = AnotherUsersFileInAStickyFolder(disk, old);
      if (target.empty()) return 97;
      std::string message;
      const int saved = SaveOverAnotherUsersFile(target, data, message);
      // What the disk holds, put beside it for the test to see.
      qvtest::WriteFileBytes(after, qvtest::ReadFileBytes(target));
      qvtest::WriteFileBytes(told, std::vector<uint8_t>(message.begin(), message.end()));
      return saved == 0 || saved == 1 ? saved + 10 * FilesIn(disk + "/shared") : saved;
    });
    if (status == kNoMount) GTEST_SKIP() << "a file system cannot be mounted here";
    if (status == kNotDropped) GTEST_SKIP() << "root's rights cannot be given up here";
    const std::vector<uint8_t> bytes = qvtest::ReadFileBytes(told);
    const std::string message(bytes.begin(), bytes.end());
    EXPECT_EQ(status, c.saved ? 10 : 11) << "1 refused, 10 times the files in the folder";
    if (!c.saved) {
      EXPECT_EQ(message, "Cannot create file \"" + disk + "/shared/a.bin\". " + std::strerror(ENOSPC));
    }
    const std::vector<uint8_t> left = qvtest::ReadFileBytes(after);
    EXPECT_TRUE(left == (c.saved ? data : old)) << left.size() << " bytes left";
  }
}

// Names up to the longest a folder takes (255 bytes), of a file there or a
// new one: the new file beside them cannot be the name with six characters
// added, and the save goes through all the same.
TEST(SafeSave, NamesNearTheLongestAFolderTakesAreSaved) {
  std::string accented;
  for (int i = 0; i < 127; ++i) accented += "\xC3\xA9";  // 254 bytes of two-byte characters
  for (const std::string& name : {std::string(248, 'n'), std::string(249, 'n'), std::string(255, 'n'),
                                  accented, "z" + accented}) {
    for (const bool existing : {true, false}) {
      SCOPED_TRACE(std::to_string(name.size()) + " bytes" + (existing ? ", replacing a file" : ", a new file"));
      qvtest::TempDir dir;
      const std::string target = dir.File(name);
      if (existing) qvtest::WriteFileBytes(target, {1, 2, 3, 4});
      try {
        SaveBytesToFile(target, "\x09\x08", 2);
      } catch (const Exception& e) {
        ADD_FAILURE() << e.Message();
      }
      if (std::filesystem::exists(target)) {
        EXPECT_EQ(qvtest::ReadFileBytes(target), (std::vector<uint8_t>{9, 8}));
      } else {
        ADD_FAILURE() << "not saved";
      }
      EXPECT_EQ(FilesIn(dir.Path()), 1);
    }
  }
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

// Saving by the name of a symbolic link to no file yet: the link is followed
// (read from its own folder where it is relative, and through a chain of
// links) and the file it names is made there with the bytes, the link kept
// and now live. Where the file it names could not be made (its folder is not
// there, a chain that does not end) the save is refused with the reason and
// the link is left as it was. A live link is written through as before.
TEST(SafeSave, SavingThroughALinkToNoFileMakesTheFileItNames) {
  struct TCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link, what it points to (in the folder)
    std::string made;                                         // the file made, "" when refused
    std::string reason;                                       // the refusal's reason
  } cases[] = {
      {"a link into a folder that is there", {{"a.bin", "@/real/a.bin"}}, "real/a.bin", ""},
      {"a relative link, read from its own folder", {{"sub/a.bin", "../real/b.bin"}}, "real/b.bin", ""},
      {"a chain of links", {{"a.bin", "b.lnk"}, {"b.lnk", "real/c.bin"}}, "real/c.bin", ""},
      {"a chain ending at a live file", {{"a.bin", "b.lnk"}, {"b.lnk", "real/old.bin"}}, "real/old.bin", ""},
      {"a link into a folder that is not there", {{"a.bin", "@/missing/a.bin"}}, "",
       "It links to \"@/missing/a.bin\", whose folder does not exist"},
      {"a chain into a folder that is not there", {{"a.bin", "b.lnk"}, {"b.lnk", "missing/c.bin"}}, "",
       "It links to \"@/missing/c.bin\", whose folder does not exist"},
      {"a chain that does not end", {{"a.bin", "b.lnk"}, {"b.lnk", "a.bin"}}, "", std::strerror(ELOOP)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    qvtest::TempDir dir;
    const std::string top = dir.Path().string();
    const auto inFolder = [&](std::string text) {
      if (const size_t at = text.find('@'); at != std::string::npos) text.replace(at, 1, top);
      return text;
    };
    // Regular files, not counting links to them.
    const auto plainFilesIn = [](const std::string& folder) {
      int n = 0;
      for (const auto& e : std::filesystem::directory_iterator(folder))
        n += e.symlink_status().type() == std::filesystem::file_type::regular;
      return n;
    };
    std::filesystem::create_directory(dir.File("real"));
    std::filesystem::create_directory(dir.File("sub"));
    qvtest::WriteFileBytes(dir.File("real/old.bin"), {1, 2, 3});
    for (const auto& [link, to] : c.links) std::filesystem::create_symlink(inFolder(to), dir.File(link));
    const std::string name = dir.File(c.links.front().first);
    std::string refused;
    try {
      SaveBytesToFile(name, "\x09\x08", 2);
    } catch (const EFCreateError& e) {
      refused = e.Message();
    }
    for (const auto& [link, to] : c.links) {
      std::error_code ec;
      EXPECT_EQ(std::filesystem::read_symlink(dir.File(link), ec).string(), inFolder(to)) << link << " is no link";
    }
    if (c.made.empty()) {
      EXPECT_EQ(refused, "Cannot create file \"" + name + "\". " + inFolder(c.reason));
      EXPECT_EQ(plainFilesIn(dir.File("real")), 1);
      EXPECT_EQ(plainFilesIn(top), 0);
    } else {
      EXPECT_EQ(refused, "");
      EXPECT_EQ(qvtest::ReadFileBytes(dir.File(c.made)), (std::vector<uint8_t>{9, 8}));
      EXPECT_EQ(qvtest::ReadFileBytes(name), (std::vector<uint8_t>{9, 8}));
      EXPECT_EQ(plainFilesIn(dir.File("real")), c.made == "real/old.bin" ? 1 : 2);
    }
    EXPECT_EQ(plainFilesIn(dir.File("sub")), 0);
  }
}

// A symbolic link in a shared sticky folder (as /tmp, here another user's) is
// followed only where it is the saver's own or the folder owner's: one another
// user put there, to a file of the saver's or to where one would be made,
// anywhere in a chain, refuses the save saying that the folder protects the
// link, which it names, the files and links as they were.
TEST(SafeSave, ALinkAnotherUserPutInASharedFolderIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "making another user's link needs root";
  constexpr uid_t kSaver = 65534, kOther = 4321, kFolderOwner = 4322;
  struct TCase {
    const char* name;
    std::vector<std::pair<std::string, uid_t>> chain;  // links in the shared folder, each to the next, and owners
    const char* file;                                  // in the saver's folder, where the last link points
    bool followed;
  } cases[] = {
      {"another user's link to a file of the saver's", {{"a.bin", kOther}}, "old.bin", false},
      {"another user's link to where a file would be made", {{"a.bin", kOther}}, "new.bin", false},
      {"the saver's link to another user's", {{"a.bin", kSaver}, {"b.lnk", kOther}}, "old.bin", false},
      {"the saver's own link", {{"a.bin", kSaver}}, "old.bin", true},
      {"the folder owner's link, to where a file would be made", {{"a.bin", kFolderOwner}}, "new.bin", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    qvtest::TempDir dir;
    ::chmod(dir.Path().c_str(), 0755);
    const std::string shared = dir.File("shared"), own = dir.File("own");
    std::filesystem::create_directory(shared);
    ASSERT_EQ(::chown(shared.c_str(), kFolderOwner, kFolderOwner), 0);
    ::chmod(shared.c_str(), 01777);
    std::filesystem::create_directory(own);
    qvtest::WriteFileBytes(own + "/old.bin", {1, 2, 3});
    ASSERT_EQ(::chown(own.c_str(), kSaver, kSaver), 0);
    ASSERT_EQ(::chown((own + "/old.bin").c_str(), kSaver, kSaver), 0);
    ::chmod(own.c_str(), 0700);
    for (size_t i = 0; i < c.chain.size(); ++i) {
      const std::string link = shared + "/" + c.chain[i].first;
      const std::string to = i + 1 < c.chain.size() ? shared + "/" + c.chain[i + 1].first : own + "/" + c.file;
      std::filesystem::create_symlink(to, link);
      ASSERT_EQ(::lchown(link.c_str(), c.chain[i].second, c.chain[i].second), 0);
    }
    const std::string name = shared + "/" + c.chain.front().first;
    std::string told;
    const int status = qvtest::SaveAsAnotherUser(
        [&] {
          SaveBytesToFile(name, "\x09\x08", 2);
          return std::string();
        },
        told);
    if (status == kNotDropped) GTEST_SKIP() << "root's rights cannot be given up here";
    const bool wasThere = std::strcmp(c.file, "old.bin") == 0;
    if (c.followed) {
      EXPECT_EQ(status, 0) << told;
      EXPECT_EQ(qvtest::ReadFileBytes(own + "/" + c.file), (std::vector<uint8_t>{9, 8}));
    } else {
      EXPECT_EQ(status, 1);
      std::string protectedLink;
      for (const auto& [link, owner] : c.chain)
        if (protectedLink.empty() && owner != kSaver && owner != kFolderOwner) protectedLink = shared + "/" + link;
      EXPECT_EQ(told, "Cannot create file \"" + name + "\". " + std::strerror(EACCES) + ": the shared folder \"" +
                          shared + "\" protects links it does not own, and \"" + protectedLink + "\" is another user's");
      EXPECT_EQ(qvtest::ReadFileBytes(own + "/old.bin"), (std::vector<uint8_t>{1, 2, 3}));
    }
    EXPECT_EQ(FilesIn(own), wasThere ? 1 : c.followed ? 2 : 1);
    for (const auto& e : std::filesystem::directory_iterator(shared))
      EXPECT_TRUE(e.is_symlink()) << e.path() << " is left in the shared folder";
    for (const auto& [link, owner] : c.chain) EXPECT_TRUE(std::filesystem::is_symlink(shared + "/" + link)) << link;
  }
}

// Files another thread creates while saves commit get the mode the process's
// umask gives them, as do the new files saved: a commit reads the umask,
// never sets it even for a moment. A set number of saves, all made while the
// other thread creates files (it has made one before the first save and goes
// on until the last is done), however long they take.
// In memory (/dev/shm) when there is one, so that the saves are quick.
TEST(SafeSave, FilesMadeByOtherThreadsMeanwhileKeepTheUmasksMode) {
  qvtest::TempDir temp;
  const std::filesystem::path dir =
      std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm") / temp.Path().filename() : temp.Path();
  std::filesystem::create_directories(dir);
  const mode_t mask = ::umask(027);
  std::atomic<bool> observing{false}, stop{false};
  std::thread saver([&] {
    while (!observing) std::this_thread::yield();
    for (int i = 0; i < 3000; ++i) SaveBytesToFile((dir / ("s" + std::to_string(i % 8))).string(), "x", 1);
    stop = true;
  });
  int wrong = 0, made = 0;
  for (int n = 0; !stop; ++n) {
    const std::string f = (dir / ("o" + std::to_string(n % 50))).string();
    ::unlink(f.c_str());
    const int h = ::open(f.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0666);
    struct stat st{};
    if (h >= 0 && ::fstat(h, &st) == 0 && (st.st_mode & 0777) != 0640) ++wrong;
    if (h >= 0) {
      ::close(h);
      ++made;
    }
    observing = true;
  }
  saver.join();
  ::umask(mask);
  struct stat saved{};
  ::stat((dir / "s0").c_str(), &saved);
  std::filesystem::remove_all(dir);
  EXPECT_GT(made, 0);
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

// A pipe that no program reads, and one whose reader stops after ten bytes,
// saved onto in a child process (where a save that waits for good or a signal
// that ends the process shows): the save fails at once with an error that
// names the pipe and says why, and the process goes on. SIGPIPE is ignored
// there, as the program ignores it.
TEST(SafeSave, APipeThatNobodyReadsOrThatStopsReadingFailsNamingIt) {
  const std::vector<uint8_t> big(1 << 20, 7);  // far more than the pipe holds
  for (const bool reader : {false, true}) {
    SCOPED_TRACE(reader ? "a reader that stops early" : "no reader");
    qvtest::TempDir dir;
    const std::string pipe = dir.File("p");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    int in = -1;
    if (reader) {
      in = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(in, 0);
      ::fcntl(in, F_SETPIPE_SZ, 4096);
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
      // The reader is the parent's alone: one held here would keep the pipe read.
      if (in >= 0) ::close(in);
      std::signal(SIGPIPE, SIG_IGN);
      try {
        SaveBytesToFile(pipe, big.data(), int64_t(big.size()));
        ::_exit(10);
      } catch (const EFCreateError& e) {
        ::_exit(e.Message() == "Cannot create file \"" + pipe + "\". No program reads from this pipe" ? 1 : 11);
      } catch (const EWriteError& e) {
        ::_exit(e.Message() == "Cannot write file \"" + pipe + "\". " + std::strerror(EPIPE) ? 2 : 12);
      }
    }
    ASSERT_GT(pid, 0);
    if (reader) {
      // Ten bytes once the save has begun, then the reader goes.
      pollfd ready{in, POLLIN, 0};
      ASSERT_EQ(::poll(&ready, 1, 60000), 1);
      char ten[10];
      EXPECT_GT(::read(in, ten, sizeof ten), 0);
      ::close(in);
    }
    EXPECT_EQ(WaitForChild(pid), reader ? 2 : 1);
    EXPECT_TRUE(std::filesystem::is_fifo(pipe));
  }
}

// The names a process has for its own open descriptors, and links of the
// user's to them, standing for a pipe (as the standard output of a program
// piped on): the save goes into the pipe, every byte of it, though /proc's
// text for such a link ("pipe:[N]") names no file, and nothing is made in the
// folder of the links. Saved in a child process whose standard output and
// descriptor N are the pipe, more than the pipe holds, read here meanwhile.
TEST(SafeSave, EachNameOfAnOpenPipeTakesEveryByteSavedOntoIt) {
  std::vector<uint8_t> data(1 << 20);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 13 + i / 509);
  struct TCase {
    const char* name;
    std::string file;                                         // "@" is the folder, N the descriptor
    std::vector<std::pair<std::string, std::string>> links;  // made in the folder: link, what it points to
  } cases[] = {
      {"/dev/stdout", "/dev/stdout", {}},
      {"/dev/fd/N", "/dev/fd/N", {}},
      {"/proc/self/fd/N", "/proc/self/fd/N", {}},
      {"a link to /dev/stdout", "@/a.png", {{"a.png", "/dev/stdout"}}},
      {"a chain of links ending at /proc/self/fd/N", "@/a.png", {{"a.png", "b.lnk"}, {"b.lnk", "/proc/self/fd/N"}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    qvtest::TempDir dir;
    int out[2], told[2];
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_EQ(::pipe(told), 0);
    const auto named = [&](std::string text) {
      if (const size_t at = text.find('@'); at != std::string::npos) text.replace(at, 1, dir.Path().string());
      if (!text.empty() && text.back() == 'N') text.replace(text.size() - 1, 1, std::to_string(out[1]));
      return text;
    };
    for (const auto& [link, to] : c.links) std::filesystem::create_symlink(named(to), dir.File(link));
    const std::string file = named(c.file);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(out[0]);
      ::close(told[0]);
      if (::dup2(out[1], STDOUT_FILENO) < 0) ::_exit(3);
      std::signal(SIGPIPE, SIG_IGN);
      try {
        SaveBytesToFile(file, data.data(), int64_t(data.size()));
      } catch (const Exception& e) {
        const ssize_t said = ::write(told[1], e.Message().data(), e.Message().size());
        ::_exit(said > 0 ? 1 : 2);
      }
      ::_exit(0);
    }
    ASSERT_GT(pid, 0);
    ::close(out[1]);
    ::close(told[1]);
    std::vector<uint8_t> got;
    char buffer[65536];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) got.insert(got.end(), buffer, buffer + n);
    ::close(out[0]);
    std::string message;
    for (ssize_t n; (n = ::read(told[0], buffer, sizeof buffer)) > 0;) message.append(buffer, size_t(n));
    ::close(told[0]);
    EXPECT_EQ(WaitForChild(pid), 0) << message;
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
    // Files, not the links (which this process may follow to a file of its own).
    for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
      EXPECT_TRUE(e.is_symlink()) << e.path() << " is made";
  }
}

// A file open behind a descriptor's name (/proc/self/fd/N). One that is there
// by its name is replaced beside itself as any file is: the descriptor still
// reads the old bytes, renamed over, never written in place. One deleted
// since it was opened has no name to be replaced by: it is written through
// the descriptor's name, in place, and cut to the new length; /proc's text for
// the link ("a.bin (deleted)") is no file to make, nor one to replace where a
// file of that name happens to be there.
TEST(SafeSave, AFileOpenBehindADescriptorsNameIsReplacedOrWrittenThrough) {
  const std::vector<uint8_t> old = {1, 2, 3, 4, 5}, saved = {9, 8};
  struct TCase {
    const char* name;
    bool deleted;
    bool namesake;  // a file there by the name /proc gives the deleted one
  } cases[] = {
      {"a file there by its name", false, false},
      {"a deleted file", true, false},
      {"a deleted file, another there by the name /proc gives it", true, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    qvtest::TempDir dir;
    const std::string file = dir.File("a.bin"), namesake = dir.File("a.bin (deleted)");
    qvtest::WriteFileBytes(file, old);
    const int handle = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(handle, 0);
    if (c.deleted) ::unlink(file.c_str());
    if (c.namesake) qvtest::WriteFileBytes(namesake, {7, 7});
    const std::string name = "/proc/self/fd/" + std::to_string(handle);
    try {
      SaveBytesToFile(name, saved.data(), int64_t(saved.size()));
    } catch (const Exception& e) {
      ADD_FAILURE() << e.Message();
    }
    std::vector<uint8_t> behind(16);
    const ssize_t n = ::pread(handle, behind.data(), behind.size(), 0);
    ::close(handle);
    behind.resize(size_t(std::max<ssize_t>(n, 0)));
    if (c.deleted) {
      EXPECT_EQ(behind, saved);
      EXPECT_EQ(FilesIn(dir.Path()), c.namesake ? 1 : 0);
      if (c.namesake) {
        EXPECT_EQ(qvtest::ReadFileBytes(namesake), (std::vector<uint8_t>{7, 7}));
      }
    } else {
      EXPECT_EQ(behind, old);
      EXPECT_EQ(qvtest::ReadFileBytes(file), saved);
      EXPECT_EQ(FilesIn(dir.Path()), 1);
    }
  }
}

// A pipe takes the bytes in order. A writer that asks where it stands, or
// seeks to there, is written whole; one that goes back to patch what it wrote
// (as a TIFF's first offset is) fails naming the file: the system refuses
// the seek, and the patch, put where the bytes had got to, made a broken file
// that was told as saved.
TEST(SafeSave, AWriterGoingBackOnAPipeFailsRatherThanSendingABrokenFile) {
  struct TCase {
    const char* name;
    std::function<void(TStream&)> write;
    bool refused;
    const char* sent;  // what the reader gets, refused or not
  } cases[] = {
      {"in order, asking where it stands",
       [](TStream& s) {
         s.WriteBuffer("abcd", 4);
         if (s.Position() != 4 || s.Size() != 4) s.WriteBuffer("?", 1);
         s.Seek(4, soBeginning);
         s.Seek(0, soEnd);
         s.WriteBuffer("ef", 2);
       },
       false, "abcdef"},
      {"back to its start to patch",
       [](TStream& s) {
         s.WriteBuffer("abcd", 4);
         s.Seek(0, soBeginning);
         s.WriteBuffer("X", 1);
       },
       true, "abcd"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const std::string name = "/proc/self/fd/" + std::to_string(ends[1]);
    std::string refused;
    try {
      SaveFileThrough(name, c.write);
    } catch (const Exception& e) {
      refused = e.Message();
    }
    ::close(ends[1]);
    std::string sent;
    char buffer[64];
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) sent.append(buffer, size_t(n));
    ::close(ends[0]);
    EXPECT_EQ(refused, c.refused ? "Cannot write file \"" + name + "\". " + std::strerror(ESPIPE) : "");
    EXPECT_EQ(sent, c.sent);
  }
}

// A file that this process's own descriptor appends to (">> log") or has
// written into already holds bytes that come before a save by the
// descriptor's name: the save goes on after them, where the descriptor
// stands, and what is written through it afterwards follows the save, also
// where the file's folder takes no new file. Replacing the file would lose
// those bytes, and send the later ones to the file replaced.
TEST(SafeSave, AFileItsOwnDescriptorWritesOnTakesTheSaveAfterWhatItHolds) {
  struct TCase {
    const char* name;
    const char* names;  // the descriptor's name, its number after it
    int flags;
    const char* before;  // written through the descriptor before the save
    bool lockedFolder;   // saved by another user, the folder taking no new file
    const char* holds;   // the file at the end
  } cases[] = {
      {"appending, by /proc/self/fd/N", "/proc/self/fd/", O_WRONLY | O_APPEND, "", false, "old:new;end"},
      {"appending, by /dev/fd/N", "/dev/fd/", O_WRONLY | O_APPEND, "more:", false, "old:more:new;end"},
      {"written into from its start", "/proc/self/fd/", O_WRONLY | O_TRUNC, "head:", false, "head:new;end"},
      // Last: it is skipped where root's rights cannot be given up.
      {"appending, in a folder that takes no new file", "/dev/fd/", O_WRONLY | O_APPEND, "", true, "old:new;end"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    qvtest::TempDir dir;
    const std::string file = dir.File("log.txt");
    qvtest::WriteFileBytes(file, {'o', 'l', 'd', ':'});
    if (c.lockedFolder) {
      ::chmod(file.c_str(), 0666);
      ::chmod(dir.Path().c_str(), 0555);
    }
    const int status = RunInChild(
        [&] {
          const int handle = ::open(file.c_str(), c.flags | O_CLOEXEC);
          if (handle < 0) return 2;
          const std::string before = c.before;
          if (::write(handle, before.data(), before.size()) != ssize_t(before.size())) return 3;
          try {
            SaveBytesToFile(c.names + std::to_string(handle), "new;", 4);
          } catch (const Exception&) {
            return 1;
          }
          return ::write(handle, "end", 3) == 3 && ::close(handle) == 0 ? 0 : 4;
        },
        c.lockedFolder);
    ::chmod(dir.Path().c_str(), 0755);
    if (status == kNotDropped) GTEST_SKIP() << "root's rights cannot be given up here";
    EXPECT_EQ(status, 0);
    const std::vector<uint8_t> holds = qvtest::ReadFileBytes(file);
    EXPECT_EQ(std::string(holds.begin(), holds.end()), c.holds);
    EXPECT_EQ(FilesIn(dir.Path()), 1);
  }
}

// A device behind a descriptor's name takes the bytes (a terminal, here a
// pseudo-terminal in raw mode, and /dev/null); a socket, which the system
// does not open by a name, refuses the save saying what it is.
TEST(SafeSave, ADeviceOrASocketBehindADescriptorsName) {
  const std::string bytes = "\x89PNG\r\n\x1a\n";
  {
    SCOPED_TRACE("a terminal");
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    termios raw{};
    ASSERT_EQ(::tcgetattr(terminal, &raw), 0);
    ::cfmakeraw(&raw);
    ASSERT_EQ(::tcsetattr(terminal, TCSANOW, &raw), 0);
    try {
      SaveBytesToFile("/proc/self/fd/" + std::to_string(terminal), bytes.data(), int64_t(bytes.size()));
    } catch (const Exception& e) {
      ADD_FAILURE() << e.Message();
    }
    std::string got;
    char buffer[64];
    for (pollfd ready{master, POLLIN, 0}; got.size() < bytes.size() && ::poll(&ready, 1, 10000) == 1;) {
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, size_t(n));
    }
    EXPECT_EQ(got, bytes);
    ::close(terminal);
    ::close(master);
  }
  {
    SCOPED_TRACE("/dev/null");
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(null, 0);
    try {
      SaveBytesToFile("/proc/self/fd/" + std::to_string(null), bytes.data(), int64_t(bytes.size()));
    } catch (const Exception& e) {
      ADD_FAILURE() << e.Message();
    }
    ::close(null);
  }
  {
    SCOPED_TRACE("a socket");
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    const std::string name = "/proc/self/fd/" + std::to_string(ends[0]);
    std::string refused;
    try {
      SaveBytesToFile(name, bytes.data(), int64_t(bytes.size()));
    } catch (const EFCreateError& e) {
      refused = e.Message();
    }
    EXPECT_EQ(refused, "Cannot create file \"" + name + "\". It is a socket, which cannot be opened as a file");
    ::close(ends[0]);
    ::close(ends[1]);
  }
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
