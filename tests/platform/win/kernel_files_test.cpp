#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "model_root.h"
#include "platform/win/kernel_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

class KernelFiles : public ModelRootTest {
protected:
  // A file in the model, reached by its Windows name.
  std::string ModelFile(const std::string& relative, const Bytes& content) {
    // Parent folders are made first so nested names such as "data/big.bin" can be written without
    // a separate step.
    std::filesystem::create_directories(std::filesystem::path(Root() + "/" + relative).parent_path());
    qvtest::WriteFileBytes(Root() + "/" + relative, content);
    // Turns the relative path into the name the Windows calls take, for example "data/big.bin"
    // becomes C:\data\big.bin.
    std::string name = "C:\\" + relative;
    for (char& c : name)
      if (c == '/') c = '\\';
    return name;
  }
};

// Opens an existing file for reading only, sharing reads, so tests can check what a read-only
// handle refuses.
HANDLE OpenRead(const std::string& name) {
  return CreateFile(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                    nullptr);
}

}  // namespace

// The way a read-only stream over a whole file maps it.
TEST_F(KernelFiles, ReadOnlyViewOfAWholeFile) {
  // 100000 bytes reach past the first 64 KB boundary, which lets the second view at 0x10000 land
  // inside the file.
  Bytes content(100000);
  // The low byte of i*13 varies from one position to the next, so a view shifted or cut short by
  // any amount shows up as a mismatch.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 13);
  HANDLE file = OpenRead(ModelFile("data/big.bin", content));
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // Starting at 7 rather than 0 proves that GetFileSize really writes the high half of the size.
  DWORD high = 7;
  EXPECT_EQ(GetFileSize(file, &high), 100000u);
  EXPECT_EQ(high, 0u);
  // Both size halves are 0, so the mapping takes the file's own size of 100000 bytes.
  HANDLE mapping = CreateFileMapping(file, nullptr, PAGE_READONLY | SEC_COMMIT, 0, 0, nullptr);
  ASSERT_NE(mapping, nullptr);
  // The file handle is closed before any view is made, so the views below prove that the mapping
  // alone keeps the data reachable.
  EXPECT_TRUE(CloseHandle(file));  // the mapping keeps the file
  const auto* view = static_cast<const uint8_t*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(Bytes(view, view + content.size()), content);
  // A second view from the 64 KB boundary.
  const auto* tail = static_cast<const uint8_t*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0x10000, 0));
  ASSERT_NE(tail, nullptr);
  // The tail view's first byte must be byte 65536 of the file, i.e. the low byte of 65536*13.
  EXPECT_EQ(tail[0], content[0x10000]);
  // A PAGE_READONLY mapping cannot give a writable view.
  EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Offset 100 is not a multiple of 64 KB, so the view is refused for alignment rather than for
  // range.
  EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_READ, 0, 100, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MAPPED_ALIGNMENT);
  // One byte more than the file holds.
  EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 100001), nullptr);
  // A high offset of 1 starts at 4 GB, far beyond the file.
  EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_READ, 1, 0, 0), nullptr);
  EXPECT_TRUE(UnmapViewOfFile(view));
  EXPECT_TRUE(UnmapViewOfFile(tail));
  // A view can be unmapped only once; a second call on the same address fails.
  EXPECT_FALSE(UnmapViewOfFile(view));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
  EXPECT_TRUE(CloseHandle(mapping));
  // The same holds for a mapping handle that is closed twice.
  EXPECT_FALSE(CloseHandle(mapping));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(KernelFiles, MissingAndEmptyFilesGiveNoMapping) {
  EXPECT_EQ(OpenRead("C:\\data\\missing.bin"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  std::filesystem::create_directories(Root() + "/data");
  EXPECT_EQ(OpenRead("C:\\data\\missing.bin"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // A folder cannot be opened as a file and is refused with access denied.
  EXPECT_EQ(OpenRead("C:\\data"), INVALID_HANDLE_VALUE);  // a folder
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(OpenRead(""), INVALID_HANDLE_VALUE);

  HANDLE empty = OpenRead(ModelFile("data/empty.bin", {}));
  ASSERT_NE(empty, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileSize(empty, nullptr), 0u);
  // An empty file with size 0,0 has nothing to map, so the mapping fails with ERROR_FILE_INVALID.
  EXPECT_EQ(CreateFileMapping(empty, nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_INVALID);
  // A read-only handle neither grows its file nor maps it for writing.
  HANDLE small = OpenRead(ModelFile("data/small.bin", {1, 2, 3}));
  EXPECT_EQ(CreateFileMapping(small, nullptr, PAGE_READONLY, 0, 10, nullptr), nullptr);
  EXPECT_EQ(CreateFileMapping(small, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(GetFileSize(small, nullptr), 3u);
  CloseHandle(empty);
  CloseHandle(small);
}

TEST_F(KernelFiles, CreationDispositions) {
  std::string name = ModelFile("d/f.txt", {'a', 'b', 'c'});
  struct Case {
    DWORD disposition;
    bool opens;
    DWORD error;
    DWORD sizeAfter;
  };
  // Each row gives a disposition, whether the open should succeed, the last error expected and the
  // file size afterwards, so CREATE_ALWAYS truncates the 3 bytes to 0 yet still reports
  // ERROR_ALREADY_EXISTS.
  const Case cases[] = {
      {CREATE_NEW, false, ERROR_FILE_EXISTS, 3},
      {OPEN_EXISTING, true, ERROR_SUCCESS, 3},
      {OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, 3},
      {CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, 0},
  };
  for (const auto& c : cases) {
    // The file is rewritten to "abc" before each case so one disposition's truncation cannot leak
    // into the next.
    qvtest::WriteFileBytes(Root() + "/d/f.txt", {'a', 'b', 'c'});
    HANDLE h = CreateFile(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, c.disposition, 0, nullptr);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens) << c.disposition;
    EXPECT_EQ(GetLastError(), c.error) << c.disposition;
    EXPECT_EQ(std::filesystem::file_size(Root() + "/d/f.txt"), c.sizeAfter) << c.disposition;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  HANDLE fresh = CreateFile("C:\\d\\new.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(fresh, INVALID_HANDLE_VALUE);
  // A successful CREATE_NEW leaves ERROR_SUCCESS, unlike OPEN_ALWAYS and CREATE_ALWAYS on an
  // existing file.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(fresh);
  EXPECT_TRUE(std::filesystem::exists(Root() + "/d/new.txt"));
  // TRUNCATE_EXISTING never creates, so a missing file gives no handle.
  EXPECT_EQ(CreateFile("C:\\d\\none.txt", GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
}

TEST_F(KernelFiles, ReadWriteSeekAndDeleteOnClose) {
  HANDLE h = CreateFile("C:\\tmp.dat", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "hello world", 11, &n, nullptr));
  EXPECT_EQ(n, 11u);
  // 11 bytes written, 5 back from the end gives 6, the start of "world".
  EXPECT_EQ(SetFilePointer(h, -5, nullptr, FILE_END), 6u);
  char buf[16] = {};
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "world");
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));  // at the end: success, nothing read
  EXPECT_EQ(n, 0u);
  // A move to before the start is refused and the position stays at the end.
  EXPECT_EQ(SetFilePointer(h, -100, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(SetFilePointer(h, 5, nullptr, FILE_BEGIN), 5u);
  // Cuts the file at position 5, leaving "hello".
  EXPECT_TRUE(SetEndOfFile(h));
  EXPECT_EQ(GetFileSize(h, nullptr), 5u);
  EXPECT_TRUE(std::filesystem::exists(Root() + "/tmp.dat"));
  CloseHandle(h);
  EXPECT_FALSE(std::filesystem::exists(Root() + "/tmp.dat"));

  HANDLE readOnly = OpenRead(ModelFile("ro.dat", {1}));
  EXPECT_FALSE(WriteFile(readOnly, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // 12345 was never returned by any open, so it is not a handle.
  EXPECT_FALSE(ReadFile(reinterpret_cast<HANDLE>(uintptr_t{12345}), buf, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(readOnly);
}

TEST_F(KernelFiles, WritableAndMemoryBackedMappings) {
  HANDLE file = CreateFile("C:\\rw.dat", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  // The file is empty, so asking for 4096 bytes makes the read-write mapping grow the file to that
  // size.
  HANDLE mapping = CreateFileMapping(file, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
  ASSERT_NE(mapping, nullptr);
  EXPECT_EQ(GetFileSize(file, nullptr), 4096u);  // grown to the mapping's size
  auto* view = static_cast<uint8_t*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  std::memcpy(view, "mapped", 6);
  UnmapViewOfFile(view);
  CloseHandle(mapping);
  CloseHandle(file);
  // Read only after view, mapping and file are all closed, to show the write through the view
  // reached the file.
  Bytes onDisk = qvtest::ReadFileBytes(Root() + "/rw.dat");
  EXPECT_EQ(std::string(onDisk.begin(), onDisk.begin() + 6), "mapped");

  // INVALID_HANDLE_VALUE asks for memory that no file backs; 70000 bytes spans two 64 KB blocks.
  HANDLE memory = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 70000, nullptr);
  ASSERT_NE(memory, nullptr);
  auto* a = static_cast<uint8_t*>(MapViewOfFile(memory, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  // Offset 0x10000 puts b[0] on the same byte as a[0x10000].
  auto* b = static_cast<uint8_t*>(MapViewOfFile(memory, FILE_MAP_READ, 0, 0x10000, 0));
  ASSERT_TRUE(a && b);
  // The last byte asked for, 69999, exists and starts as zero.
  EXPECT_EQ(a[69999], 0);
  a[0x10000] = 42;
  EXPECT_EQ(b[0], 42);  // both views see the same memory
  UnmapViewOfFile(a);
  UnmapViewOfFile(b);
  CloseHandle(memory);
  // A memory-backed mapping has no file to take its size from, so size 0 is refused.
  EXPECT_EQ(CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);
}

// A folder customised by the shell: desktop.ini hidden and system, the folder
// marked read-only, which must not stop files being made inside it.
TEST_F(KernelFiles, AttributesOfFilesAndFolders) {
  std::string ini = ModelFile("Photos/desktop.ini", {'[', ']'});
  // A freshly written file carries only the archive attribute.
  EXPECT_EQ(GetFileAttributes(ini.c_str()), FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(GetFileAttributes("C:\\Photos"), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributes("C:\\Photos\\none.ini"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetFileAttributes("C:\\Nowhere\\none.ini"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

  ASSERT_TRUE(SetFileAttributes(ini.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetFileAttributesA(ini.c_str()), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(CreateFile(ini.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  HANDLE reader = OpenRead(ini);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  CloseHandle(reader);
  // FILE_ATTRIBUTE_NORMAL clears every other attribute, after which the file opens for writing
  // again.
  ASSERT_TRUE(SetFileAttributes(ini.c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributes(ini.c_str()), FILE_ATTRIBUTE_NORMAL);
  HANDLE writer = CreateFile(ini.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(writer, INVALID_HANDLE_VALUE);
  CloseHandle(writer);

  ASSERT_TRUE(SetFileAttributes("C:\\Photos", FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetFileAttributes("C:\\Photos"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY);
  HANDLE inside = CreateFile("C:\\Photos\\icon.ico", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  EXPECT_NE(inside, INVALID_HANDLE_VALUE);
  CloseHandle(inside);
  // Setting attributes on a file that does not exist fails.
  EXPECT_FALSE(SetFileAttributes("C:\\Photos\\none.ini", FILE_ATTRIBUTE_HIDDEN));
}

TEST_F(KernelFiles, CopyFileKeepsAReadOnlyTargetAndCopiesAttributes) {
  std::string source = ModelFile("src.ico", {1, 2, 3});
  ASSERT_TRUE(SetFileAttributes(source.c_str(), FILE_ATTRIBUTE_HIDDEN));
  // FALSE lets the copy overwrite; the target also gets the source's hidden attribute.
  ASSERT_TRUE(CopyFile(source.c_str(), "C:\\copy.ico", FALSE));
  EXPECT_EQ(qvtest::ReadFileBytes(Root() + "/copy.ico"), (Bytes{1, 2, 3}));
  EXPECT_EQ(GetFileAttributes("C:\\copy.ico"), FILE_ATTRIBUTE_HIDDEN);
  // TRUE forbids overwriting, and the copy made above is already there.
  EXPECT_FALSE(CopyFileA(source.c_str(), "C:\\copy.ico", TRUE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);

  std::string locked = ModelFile("locked.ico", {9});
  ASSERT_TRUE(SetFileAttributes(locked.c_str(), FILE_ATTRIBUTE_READONLY));
  // A read-only target is refused and its one byte, 9, is left as it was.
  EXPECT_FALSE(CopyFile(source.c_str(), locked.c_str(), FALSE));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(qvtest::ReadFileBytes(Root() + "/locked.ico"), Bytes{9});
  EXPECT_FALSE(CopyFile("C:\\missing.ico", "C:\\x.ico", FALSE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // The temporary copy never stays behind.
  for (const auto& entry : std::filesystem::directory_iterator(Root()))
    EXPECT_EQ(entry.path().filename().string().find(".copy-"), std::string::npos);
}

// Blocks large enough for huge pages start on a 2 MB boundary whatever the
// system's choice of address, so none of their pages is left to 4 KB faults by
// chance; every byte asked for is writable, zeroed, and the block frees whole.
TEST(VirtualMemory, LargeBlocksStartOnAHugePageBoundaryAndFreeWhole) {
  // 2 << 20 is 2097152, the 2 MB huge-page size.
  constexpr uintptr_t kHuge = uintptr_t(2) << 20;
  // Sizes run from one page to well over 8 MB, with one not a whole number of pages, so both
  // aligned and unaligned requests are covered.
  for (SIZE_T size : {SIZE_T(4096), SIZE_T(1) << 20, SIZE_T(8) << 20, (SIZE_T(8) << 20) + 12345, SIZE_T(72000128)}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t*> blocks;
    for (int i = 0; i < 3; ++i) {
      auto* p = static_cast<uint8_t*>(VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
      ASSERT_NE(p, nullptr);
      // Only blocks of 8 MB or more are held to the 2 MB start; smaller ones may sit anywhere.
      if (size >= (SIZE_T(8) << 20)) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % kHuge, 0u);
      }
      // Both the first and the last byte asked for must read zero and then take a write, showing
      // the whole range is committed.
      EXPECT_EQ(p[0], 0);
      EXPECT_EQ(p[size - 1], 0);
      p[0] = 1;
      p[size - 1] = 2;
      blocks.push_back(p);
    }
    for (uint8_t* p : blocks) EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
    // Once released, the same block cannot be released again.
    EXPECT_FALSE(VirtualFree(blocks[0], 0, MEM_RELEASE));
  }
}
