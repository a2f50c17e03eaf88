// Each way the program saves a whole file, over another user's file in a
// shared folder (where the new file is written over the target), on a disk
// that cannot reserve room or that fails midway: what the caller is told
// matches the files left, the target as it was or the whole new file kept
// beside it and named.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/graphics/graphics_bitmap.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/streams.h"
#include "platform/ui/picture_file.h"
#include "platform/win/kernel_files.h"
#include "platform/win/registry.h"
#include "platform/win/safe_file.h"
#include "test_support.h"
#include "write_over_disk.h"

namespace {

using TBytes = std::vector<uint8_t>;

TBytes Patterned(size_t size) {
  TBytes data(size);
  for (size_t i = 0; i < size; ++i) data[i] = uint8_t(i * 7 + i / 251);
  return data;
}

// The ways a disk fails a save of size bytes over a 3-byte file: the kept
// copy is made only where the target was written to.
struct TSeam {
  const char* name;
  bool keeps;
  qvtest::TDiskModel Disk(int64_t size) const {
    qvtest::TDiskModel disk;
    if (std::strcmp(name, "no fallocate, too little room free") == 0) {
      disk.reserveErrno = EOPNOTSUPP;
      disk.room = size / 2;
    } else if (std::strcmp(name, "no fallocate, the room running out midway") == 0) {
      disk.reserveErrno = EINVAL;
      disk.room = size / 2;
      disk.toldRoom = size * 4;
    } else {
      disk.failAt = size / 2;
      disk.failErrno = EIO;
    }
    return disk;
  }
};
const TSeam kSeams[] = {
    {"no fallocate, too little room free", false},
    {"no fallocate, the room running out midway", true},
    {"a write failing half way", true},
};

// A caller of the one safe save: save writes its file at target and gives
// what its own caller is told ("" when saved); whole is the file it writes.
struct TCaller {
  const char* name;
  std::function<std::string(const std::string& target)> save;
  TBytes whole;
};

// Each caller onto another user's file in a sticky folder, by each seam.
void CheckCallerTellsWhatIsLeft(const TCaller& caller) {
  const auto size = int64_t(caller.whole.size());
  const TBytes old = {1, 2, 3};
  for (const TSeam& seam : kSeams) {
    SCOPED_TRACE(std::string(caller.name) + ", " + seam.name);
    qvtest::TempDir dir;
    const std::string target = qvtest::AnotherUsersFileInAStickyFolder(dir.Path().string(), old);
    ASSERT_FALSE(target.empty());
    std::string told;
    int status = 0;
    {
      qvtest::TDiskModelCalls model(seam.Disk(size));
      status = qvtest::SaveAsAnotherUser([&] { return caller.save(target); }, told);
    }
    if (status == qvtest::kNotDropped) GTEST_SKIP() << "root's rights cannot be given up here";
    EXPECT_EQ(status, 1) << told;
    const std::string shared = dir.File("shared");
    if (!seam.keeps) {
      EXPECT_EQ(qvtest::ReadFileBytes(target), old);
      EXPECT_EQ(qvtest::FilesIn(shared), 1);
      EXPECT_EQ(told.find("kept"), std::string::npos) << told;
      continue;
    }
    const std::string kept = qvtest::OtherFileIn(shared, target);
    ASSERT_FALSE(kept.empty()) << "no whole copy left";
    EXPECT_TRUE(qvtest::ReadFileBytes(kept) == caller.whole);
    EXPECT_NE(told.find("\"" + kept + "\""), std::string::npos) << told;
    EXPECT_EQ(qvtest::FilesIn(shared), 2);
  }
}

TEST(SafeSaveCallers, EachTellsWhatASaveOverAnotherUsersFileLeft) {
  if (::geteuid() != 0) GTEST_SKIP() << "making another user's file needs root";
  const TBytes data = Patterned(200000);
  const std::string content(data.begin(), data.end());
  TBitmap picture;
  picture.SetPixelFormat(pf24bit);
  picture.SetSize(200, 200);
  for (int y = 0; y < 200; ++y) {
    auto* row = static_cast<uint8_t*>(picture.ScanLine(y));
    for (int x = 0; x < 600; ++x) row[x] = uint8_t((x * 37 + y * 101) ^ (x * y));
  }
  qvtest::TempDir fresh;
  SavePicturePng(&picture, fresh.File("fresh.png"));
  const TBytes png = qvtest::ReadFileBytes(fresh.File("fresh.png"));
  const TCaller callers[] = {
      {"SaveBytesToFile",
       [&](const std::string& target) {
         SaveBytesToFile(target, data.data(), int64_t(data.size()));
         return std::string();
       },
       data},
      {"SavePicturePng",
       [&](const std::string& target) {
         SavePicturePng(&picture, target);
         return std::string();
       },
       png},
      {"WriteFileAtomically",
       [&](const std::string& target) {
         std::string failure;
         return WriteFileAtomically(target, content, &failure) ? std::string() : failure;
       },
       data},
  };
  ASSERT_GT(png.size(), 64000u) << "a picture of too few blocks to fill the disk";
  for (const TCaller& caller : callers) CheckCallerTellsWhatIsLeft(caller);
}

// A copy whose source stays whole needs no other copy of it: a copy over
// another user's file that fails leaves no file beside the target, and a full
// disk is told as one.
TEST(SafeSaveCallers, ACopyThatFailsLeavesNoOtherFileAndSaysTheDiskIsFull) {
  if (::geteuid() != 0) GTEST_SKIP() << "making another user's file needs root";
  const TBytes data = Patterned(200000), old = {1, 2, 3};
  for (const TSeam& seam : kSeams) {
    SCOPED_TRACE(seam.name);
    qvtest::TempDir dir;
    const std::string source = dir.File("source.bin");
    qvtest::WriteFileBytes(source, data);
    ::chmod(source.c_str(), 0644);
    const std::string target = qvtest::AnotherUsersFileInAStickyFolder(dir.Path().string(), old);
    ASSERT_FALSE(target.empty());
    std::string told;
    int status = 0;
    {
      qvtest::TDiskModelCalls model(seam.Disk(int64_t(data.size())));
      status = qvtest::SaveAsAnotherUser(
          [&] {
            return CopyFile(source.c_str(), target.c_str(), FALSE) ? std::string()
                                                                   : std::to_string(GetLastError());
          },
          told);
    }
    if (status == qvtest::kNotDropped) GTEST_SKIP() << "root's rights cannot be given up here";
    EXPECT_EQ(status, 1);
    if (std::strcmp(seam.name, "a write failing half way") != 0) {
      EXPECT_EQ(told, std::to_string(ERROR_DISK_FULL));
    }
    if (!seam.keeps) {
      EXPECT_EQ(qvtest::ReadFileBytes(target), old);
    }
    EXPECT_EQ(qvtest::FilesIn(dir.File("shared")), 1);
    EXPECT_EQ(qvtest::ReadFileBytes(source), data);
  }
}

// The registry model's store file, another user's in a shared folder: a
// change the disk fails is refused, and the store says what it left.
TEST(SafeSaveCallers, TheRegistryStoreTellsWhatAChangeItCouldNotStoreLeft) {
  if (::geteuid() != 0) GTEST_SKIP() << "making another user's file needs root";
  const std::string savedRoot = WindowsModelRoot();
  const TBytes big = Patterned(100000);
  for (const TSeam& seam : kSeams) {
    SCOPED_TRACE(seam.name);
    qvtest::TempDir dir;
    SetWindowsModelRoot(dir.Path().string());
    ReloadRegistryStore();
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Kept", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::string store = RegistryStoreFileName();
    const std::string folder = std::filesystem::path(store).parent_path().string();
    const TBytes old = qvtest::ReadFileBytes(store);
    ASSERT_EQ(::chown(store.c_str(), 4321, 4321), 0);
    ::chmod(store.c_str(), 0666);
    ::chmod(folder.c_str(), 01777);
    std::string told;
    int status = 0;
    {
      qvtest::TDiskModelCalls model(seam.Disk(int64_t(big.size()) * 3));
      status = qvtest::SaveAsAnotherUser(
          [&] {
            const LONG result = RegSetValueEx(key, "big", 0, REG_BINARY, big.data(), DWORD(big.size()));
            return result == ERROR_SUCCESS ? std::string() : std::to_string(result) + ": " + RegistryStoreFailure();
          },
          told);
    }
    RegCloseKey(key);
    SetWindowsModelRoot(savedRoot);
    ReloadRegistryStore();
    if (status == qvtest::kNotDropped) GTEST_SKIP() << "root's rights cannot be given up here";
    EXPECT_EQ(status, 1);
    EXPECT_EQ(told.rfind(std::to_string(ERROR_REGISTRY_IO_FAILED) + ": Cannot create file \"", 0), 0u) << told;
    if (!seam.keeps) {
      EXPECT_EQ(qvtest::ReadFileBytes(store), old);
      EXPECT_EQ(qvtest::FilesIn(folder), 1);
      EXPECT_EQ(told.find("kept"), std::string::npos) << told;
      continue;
    }
    const std::string kept = qvtest::OtherFileIn(folder, store);
    ASSERT_FALSE(kept.empty()) << "no whole copy left";
    EXPECT_NE(told.find("\"" + kept + "\""), std::string::npos) << told;
    const TBytes keptBytes = qvtest::ReadFileBytes(kept);
    EXPECT_NE(std::string(keptBytes.begin(), keptBytes.end()).find("\"big\"=hex:"), std::string::npos);
  }
}

}  // namespace
