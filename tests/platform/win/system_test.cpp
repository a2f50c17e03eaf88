/*
 * Checks the system-information side of the Windows model. It covers the version record set
 * through SetWindowsVersion, a table of system metrics, screen capabilities taken from the virtual
 * screen, processor and memory figures compared against host tools (lscpu, nproc, free), and the
 * tick count. It also covers the Windows and special folders inside the model root, user folders
 * derived from HOME and the XDG variables, model drives and MulDiv. Version, metrics, screen,
 * model root, environment and the user-database hook are all global, so each test restores what it
 * changes, through a fixture's TearDown or by saving and putting back the old value.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <utility>

#include "model_root.h"
#include "platform/graphics/gdi.h"
#include "platform/win/shell.h"
#include "platform/win/system_folders.h"
#include "platform/win/system_info.h"

namespace {

class SystemVersion : public ::testing::Test {
protected:
  // A default-built TWindowsVersion restores the default record, so later tests again see version
  // 6.1.
  void TearDown() override { SetWindowsVersion(TWindowsVersion()); }
};

}  // namespace

TEST_F(SystemVersion, DefaultsToWindows7AndCanBeChanged) {
  OSVERSIONINFOEX ex{};
  ex.dwOSVersionInfoSize = sizeof ex;
  ASSERT_TRUE(GetVersionEx(&ex));
  EXPECT_EQ(ex.dwMajorVersion, 6u);
  EXPECT_EQ(ex.dwMinorVersion, 1u);
  EXPECT_EQ(ex.dwPlatformId, VER_PLATFORM_WIN32_NT);
  EXPECT_STREQ(ex.szCSDVersion, "Service Pack 1");
  EXPECT_EQ(ex.wServicePackMajor, 1);
  // GetVersion packs the major version into the low byte and the minor into the next, so 6.1 reads
  // as 0x0106.
  EXPECT_EQ(GetVersion() & 0xFFFF, 0x0106u);

  TWindowsVersion xp;
  xp.Major = 5;
  xp.Minor = 1;
  xp.Build = 2600;
  xp.CSDVersion = std::string(200, 'x');  // longer than the record holds
  SetWindowsVersion(xp);
  OSVERSIONINFO info{};
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_TRUE(GetVersionExA(&info));
  EXPECT_EQ(info.dwMajorVersion, 5u);
  EXPECT_EQ(info.dwMinorVersion, 1u);
  EXPECT_EQ(info.dwBuildNumber, 2600u);
  // Of the 200 characters, 127 are kept, leaving room for the terminator in the 128-byte field.
  EXPECT_EQ(std::strlen(info.szCSDVersion), 127u);

  TWindowsVersion w98;
  w98.Major = 4;
  w98.Minor = 10;
  w98.PlatformId = VER_PLATFORM_WIN32_WINDOWS;
  SetWindowsVersion(w98);
  // GetVersion sets the high bit for a non-NT platform.
  EXPECT_NE(GetVersion() & 0x80000000u, 0u);
}

TEST_F(SystemVersion, RefusesARecordOfUnknownSize) {
  OSVERSIONINFO info{};
  info.dwOSVersionInfoSize = 100;
  // A size that matches neither version record is refused, and the record's fields are left
  // untouched, so the major version stays 0.
  EXPECT_FALSE(GetVersionEx(&info));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(info.dwMajorVersion, 0u);
}

TEST(SystemMetrics, VirtualScreenAndIconSizes) {
  const std::pair<int, int> table[] = {
      {SM_CXSCREEN, 1280}, {SM_CYSCREEN, 1024}, {SM_CXICON, 32},      {SM_CYICON, 32},       {SM_CXSMICON, 16},
      {SM_CYSMICON, 16},   {SM_CXCURSOR, 32},   {SM_CYCURSOR, 32},    {SM_REMOTESESSION, 0}, {SM_SWAPBUTTON, 0},
      {SM_CXEDGE, 2},      {SM_CXBORDER, 1},    {SM_CXVSCROLL, 17},   {SM_CMONITORS, 1},     {9999, 0},
  };
  // An index the table does not know, such as 9999, gives 0.
  for (auto [index, value] : table) EXPECT_EQ(GetSystemMetrics(index), value) << index;
  // Documented index values the callers rely on.
  EXPECT_EQ(SM_CXICON, 11);
  EXPECT_EQ(SM_CXSMICON, 49);
  EXPECT_EQ(SM_CXCURSOR, 13);
  EXPECT_EQ(SM_REMOTESESSION, 0x1000);

  SetSystemMetric(SM_REMOTESESSION, 1);
  EXPECT_EQ(GetSystemMetrics(SM_REMOTESESSION), 1);
  // ResetSystemMetrics clears values set with SetSystemMetric and brings back the defaults.
  ResetSystemMetrics();
  EXPECT_EQ(GetSystemMetrics(SM_REMOTESESSION), 0);
}

TEST(SystemMetrics, ScreenDeviceCapsOfThe96DpiScreen) {
  EXPECT_EQ(ScreenDeviceCaps(BITSPIXEL), 32);
  EXPECT_EQ(ScreenDeviceCaps(PLANES), 1);
  EXPECT_EQ(ScreenDeviceCaps(LOGPIXELSX), 96);
  EXPECT_EQ(ScreenDeviceCaps(LOGPIXELSY), 96);
  EXPECT_EQ(ScreenDeviceCaps(HORZRES), 1280);
  EXPECT_EQ(ScreenDeviceCaps(VERTRES), 1024);
  EXPECT_EQ(ScreenDeviceCaps(HORZSIZE), 339);  // 1280 px / 96 dpi * 25.4 mm
  EXPECT_EQ(ScreenDeviceCaps(NUMCOLORS), -1);
  EXPECT_EQ(ScreenDeviceCaps(RASTERCAPS) & RC_PALETTE, 0);
  // The current screen is saved so it can be put back after the 8-bit case.
  TVirtualScreen old = VirtualScreen();
  TVirtualScreen eight = old;
  eight.BitsPerPixel = 8;
  SetVirtualScreen(eight);
  // At 8 bits per pixel the screen reports a 256-entry palette and sets RC_PALETTE. At 32 bits it
  // has neither.
  EXPECT_EQ(ScreenDeviceCaps(SIZEPALETTE), 256);
  EXPECT_NE(ScreenDeviceCaps(RASTERCAPS) & RC_PALETTE, 0);
  SetVirtualScreen(old);
}

// The number of physical cores: lscpu lists one line per logical processor
// with its core and socket.
TEST(Processors, CoreRecordsMatchLscpuOracle) {
  if (!qvtest::HaveProgram("lscpu")) GTEST_SKIP() << "lscpu missing";
  std::string out;
  // Each line that is not a comment is a "core,socket" pair. Logical processors on the same core
  // give the same line, so the set ends up holding one entry per physical core.
  ASSERT_EQ(qvtest::RunCommand("lscpu -p=core,socket", &out), 0);
  std::set<std::string> cores;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] != '#') cores.insert(line);

  DWORD length = 0;
  // A null buffer makes the call fail and return the byte size it needs in length.
  EXPECT_FALSE(GetLogicalProcessorInformation(nullptr, &length));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  ASSERT_GT(length, 0u);
  std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> records(length / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION));
  ASSERT_TRUE(GetLogicalProcessorInformation(records.data(), &length));
  size_t coreRecords = 0;
  // Only RelationProcessorCore records count. The other relationship kinds in the list are
  // skipped.
  for (const auto& r : records) coreRecords += r.Relationship == RelationProcessorCore;
  EXPECT_EQ(coreRecords, cores.size());
}

TEST(Processors, SystemInfoCountsLogicalProcessorsLikeNprocOracle) {
  if (!qvtest::HaveProgram("nproc")) GTEST_SKIP() << "nproc missing";
  std::string out;
  ASSERT_EQ(qvtest::RunCommand("nproc --all", &out), 0);
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  // std::stoul stops at the newline nproc prints.
  EXPECT_EQ(info.dwNumberOfProcessors, static_cast<DWORD>(std::stoul(out)));
  EXPECT_GT(info.dwPageSize, 0u);
}

TEST(Memory, PhysicalSizeMatchesFreeOracle) {
  if (!qvtest::HaveProgram("free")) GTEST_SKIP() << "free missing";
  std::string out;
  // Prints the total memory in bytes from the Mem: row.
  ASSERT_EQ(qvtest::RunCommand("free -b | awk '/^Mem:/ {print $2}'", &out), 0);
  MEMORYSTATUSEX ex{};
  ex.dwLength = sizeof ex;
  ASSERT_TRUE(GlobalMemoryStatusEx(&ex));
  uint64_t total = std::stoull(out);
  // free counts what the kernel manages, the page count may differ by reserved pages.
  EXPECT_NEAR(static_cast<double>(ex.ullTotalPhys), static_cast<double>(total), total * 0.02);
}

TEST(Memory, StatusRecordsAreConsistent) {
  MEMORYSTATUSEX ex{};
  ex.dwLength = 40;
  // A length of 40 does not match MEMORYSTATUSEX and is refused with ERROR_INVALID_PARAMETER.
  EXPECT_FALSE(GlobalMemoryStatusEx(&ex));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  ex.dwLength = sizeof ex;
  ASSERT_TRUE(GlobalMemoryStatusEx(&ex));
  EXPECT_GT(ex.ullTotalPhys, 0u);
  EXPECT_LE(ex.ullAvailPhys, ex.ullTotalPhys);
  EXPECT_LE(ex.dwMemoryLoad, 100u);
  MEMORYSTATUS old{};
  GlobalMemoryStatus(&old);
  // The old record gets its length filled in by the call.
  EXPECT_EQ(old.dwLength, 32u);
  // The 32-bit field is capped: with more than 0xFFFFFFFF bytes of memory, it holds 0xFFFFFFFF.
  uint64_t expected = ex.ullTotalPhys > 0xFFFFFFFFull ? 0xFFFFFFFFull : ex.ullTotalPhys;
  EXPECT_EQ(old.dwTotalPhys, expected);
}

TEST(Clock, TickCountFollowsTheMonotonicClock) {
  DWORD before = GetTickCount();
  Sleep(20);
  DWORD elapsed = GetTickCount() - before;  // unsigned difference survives a wrap
  // The bound is 19 rather than the 20 ms slept.
  EXPECT_GE(elapsed, 19u);
  // The wide count is the same clock: read between two readings of the narrow
  // one, its low 32 bits lie between them, however long each reading took
  // (unsigned differences, so that a wrap between them changes nothing).
  const DWORD low = GetTickCount();
  const uint64_t wide = GetTickCount64();
  const DWORD after = GetTickCount();
  EXPECT_LE(static_cast<DWORD>(wide) - low, after - low);
}

namespace {
// Gives these tests a model root of their own as drive C.
class Folders : public ModelRootTest {};
}  // namespace

TEST_F(Folders, WindowsAndSystemFoldersLiveInTheModelRoot) {
  char buf[MAX_PATH];
  UINT n = GetWindowsDirectory(buf, sizeof buf);
  // The return value is the length without the terminator: "C:\Windows" has 10 characters.
  EXPECT_EQ(std::string(buf, n), "C:\\Windows");
  EXPECT_TRUE(std::filesystem::is_directory(Root() + "/Windows"));
  n = GetSystemDirectory(buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n), "C:\\Windows\\System32");
  // NativePath maps a "C:\" path to the matching place under Root().
  EXPECT_EQ(NativePath(std::string(buf) + "\\shell32.dll"), Root() + "/Windows/System32/shell32.dll");
  // Too small: the size needed, terminator included, and nothing copied.
  char small[4] = "abc";
  // 11 is the 10 characters of "C:\Windows" plus one for the terminator.
  EXPECT_EQ(GetWindowsDirectory(small, sizeof small), 11u);
  EXPECT_STREQ(small, "abc");
  ASSERT_TRUE(SHGetSpecialFolderPath(nullptr, buf, CSIDL_SYSTEM, FALSE));
  EXPECT_STREQ(buf, "C:\\Windows\\System32");
  // A CSIDL the model does not know makes the call fail.
  EXPECT_FALSE(SHGetSpecialFolderPath(nullptr, buf, 0x7777, FALSE));
}

TEST_F(Folders, ProgramFilesIsWhereTheMachinesCurrentVersionKeySaysItIs) {
  char buf[MAX_PATH];
  ASSERT_TRUE(SHGetSpecialFolderPath(nullptr, buf, CSIDL_PROGRAM_FILES, FALSE));
  EXPECT_STREQ(buf, "C:\\Program Files");
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0, nullptr, 0,
                           KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // The byte count includes the terminator, as REG_SZ data does.
  auto set = [&](const std::string& text) {
    RegSetValueEx(key, "ProgramFilesDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                  static_cast<DWORD>(text.size() + 1));
  };
  set("D:\\Apps");
  // Passing TRUE for creation makes the folder on model drive D, under Root()/drives/D.
  ASSERT_TRUE(SHGetSpecialFolderPath(nullptr, buf, CSIDL_PROGRAM_FILES, TRUE));
  EXPECT_STREQ(buf, "D:\\Apps");
  EXPECT_TRUE(std::filesystem::is_directory(Root() + "/drives/D/Apps"));
  // A value that names no drive's folder is not taken.
  set("/etc");
  ASSERT_TRUE(SHGetSpecialFolderPath(nullptr, buf, CSIDL_PROGRAM_FILES, FALSE));
  EXPECT_STREQ(buf, "C:\\Program Files");
  RegCloseKey(key);
}

TEST_F(Folders, TempAppDataAndProgramAreRealFolders) {
  char buf[MAX_PATH];
  // The temp path is native, so it ends in '/', and the call returns its length.
  DWORD n = GetTempPath(sizeof buf, buf);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(buf[n - 1], '/');
  EXPECT_TRUE(std::filesystem::is_directory(buf));
  EXPECT_EQ(GetDriveType(buf), DRIVE_FIXED);  // what the program checks before using it
  ASSERT_TRUE(SHGetSpecialFolderPath(nullptr, buf, CSIDL_APPDATA, FALSE));
  // CSIDL_APPDATA gives the same folder as GetAppDataFolder.
  EXPECT_EQ(std::string(buf), GetAppDataFolder());

  n = GetModuleFileName(nullptr, buf, sizeof buf);
  ASSERT_GT(n, 0u);
  // The module name is that of the running test program.
  EXPECT_EQ(std::filesystem::path(std::string(buf, n)).filename(), "platform_tests");
  char tiny[5];
  // The buffer holds 4 characters and a terminator. The call returns the full buffer size and sets
  // ERROR_INSUFFICIENT_BUFFER.
  EXPECT_EQ(GetModuleFileName(nullptr, tiny, sizeof tiny), 5u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::strlen(tiny), 4u);
}

// The user's folders come from the environment only where it names them as
// absolute paths: a relative XDG folder or HOME would follow the folder the
// program was started from, and without HOME the shared /tmp would hold the
// settings and the registry; the user database names this user's home then.
TEST(UserFolders, AreAbsoluteXdgFoldersOrBelowTheUsersOwnHome) {
  std::string out;
  // Reads the current user's home folder from the user database. This is what the cases without a
  // usable HOME expect.
  ASSERT_EQ(qvtest::RunCommand("getent passwd \"$(id -u)\" | cut -d: -f6", &out), 0);
  const std::string own = out.substr(0, out.find('\n'));
  ASSERT_FALSE(own.empty());
  struct Case {
    const char* label;
    const char* home;
    const char* xdg;  // XDG_CONFIG_HOME and XDG_DATA_HOME (with "-data" after it)
    std::string config, data;
  };
  const Case cases[] = {
      {"absolute", "/h/me", "/x/conf", "/x/conf", "/x/conf-data"},
      {"relative XDG folders", "/h/me", "conf", "/h/me/.config", "/h/me/.local/share"},
      {"no XDG folders", "/h/me", nullptr, "/h/me/.config", "/h/me/.local/share"},
      {"no HOME", nullptr, nullptr, own + "/.config", own + "/.local/share"},
      {"an empty HOME", "", "", own + "/.config", own + "/.local/share"},
      {"a relative HOME", "me", nullptr, own + "/.config", own + "/.local/share"},
  };
  const std::string savedRoot = WindowsModelRoot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The data variable is the XDG value with "-data" appended. An empty value stays empty, so an
    // empty XDG_CONFIG_HOME is not turned into "-data".
    const std::string dataXdg = c.xdg ? std::string(c.xdg) + (*c.xdg ? "-data" : "") : "";
    // Each ScopedEnv sets or unsets one variable for a single pass of the loop. A null value
    // unsets it.
    qvtest::ScopedEnv home("HOME", c.home);
    qvtest::ScopedEnv config("XDG_CONFIG_HOME", c.xdg);
    qvtest::ScopedEnv data("XDG_DATA_HOME", c.xdg ? dataXdg.c_str() : nullptr);
    EXPECT_EQ(GetAppDataFolder(), c.config);
    char buf[MAX_PATH] = {};
    EXPECT_TRUE(SHGetSpecialFolderPath(nullptr, buf, CSIDL_LOCAL_APPDATA, FALSE));
    EXPECT_EQ(std::string(buf), c.data);
    // The registry's file and the rest of the Windows model live there too.
    SetWindowsModelRoot("");
    EXPECT_EQ(WindowsModelRoot(), c.data + "/quorvane/windows");
  }
  SetWindowsModelRoot(savedRoot);
}

// A user with no HOME and no entry in the user database (a container run as
// a bare user id) has no folders of its own, and none of the shared /tmp: no
// settings folder, no Windows model anyone could reach (its registry refuses
// changes rather than write them elsewhere), no thumbnail cache. An absolute
// XDG folder is still the user's.
TEST(UserFolders, WithoutAHomeFolderThereAreNone) {
  // The user-database lookup is swapped for one that finds nothing, as for a user id with no
  // entry. The old lookup is kept and put back at the end.
  const auto database = std::exchange(UserDatabaseHome, [] { return std::string(); });
  const std::string savedRoot = WindowsModelRoot();
  for (const char* home : {static_cast<const char*>(nullptr), "", "relative"}) {
    SCOPED_TRACE(home ? home : "(no HOME)");
    qvtest::ScopedEnv homeEnv("HOME", home);
    qvtest::ScopedEnv config("XDG_CONFIG_HOME", nullptr);
    qvtest::ScopedEnv data("XDG_DATA_HOME", nullptr);
    qvtest::ScopedEnv cache("XDG_CACHE_HOME", nullptr);
    EXPECT_EQ(UserHomeFolder(), "");
    EXPECT_EQ(GetAppDataFolder(), "");
    EXPECT_EQ(ShellThumbnailCacheFolder(), "");
    for (int csidl : {CSIDL_APPDATA, CSIDL_LOCAL_APPDATA, CSIDL_PERSONAL}) {
      char buf[MAX_PATH] = {};
      // Even when asked to create them, the folders are refused when no home can be found.
      EXPECT_FALSE(SHGetSpecialFolderPath(nullptr, buf, csidl | CSIDL_FLAG_CREATE, TRUE)) << csidl;
    }
    SetWindowsModelRoot("");
    EXPECT_EQ(WindowsModelRoot(), kNoModelRoot);
    // The registry store is reloaded so it takes in the new model root.
    ReloadRegistryStore();
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Quorvane", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                             nullptr),
              ERROR_REGISTRY_IO_FAILED);
    EXPECT_FALSE(std::filesystem::exists(WindowsModelRoot()));
    const std::string given = "/x/conf";
    // An absolute XDG_CONFIG_HOME is used even with no home folder.
    qvtest::ScopedEnv absolute("XDG_CONFIG_HOME", given.c_str());
    EXPECT_EQ(GetAppDataFolder(), given);
  }
  SetWindowsModelRoot(savedRoot);
  ReloadRegistryStore();
  UserDatabaseHome = database;
}

TEST_F(Folders, DrivesAreTheModelRootAndItsDrivesFolders) {
  // Bit n stands for drive letter 'A' + n, so 1 << 2 is C.
  EXPECT_EQ(GetLogicalDrives(), 1u << 2);  // C only
  std::filesystem::create_directories(Root() + "/drives/E");
  SetModelDrive('d', DRIVE_CDROM);
  SetModelDrive('C', DRIVE_CDROM);  // drive C stays the fixed model root
  // E comes from its folder under Root()/drives, and D from SetModelDrive, which also creates that
  // folder.
  EXPECT_EQ(GetLogicalDrives(), (1u << 2) | (1u << 3) | (1u << 4));
  EXPECT_TRUE(std::filesystem::is_directory(Root() + "/drives/D"));

  // Only the root of a drive has a type, so "C:\Windows\" gets DRIVE_NO_ROOT_DIR. Native paths are
  // accepted as long as they exist, and an empty string is not a root.
  const std::pair<const char*, UINT> table[] = {
      {"C:\\", DRIVE_FIXED},       {"c:", DRIVE_FIXED},        {"C:/", DRIVE_FIXED},
      {"D:\\", DRIVE_CDROM},       {"E:\\", DRIVE_FIXED},      {"F:\\", DRIVE_NO_ROOT_DIR},
      {"C:\\Windows\\", DRIVE_NO_ROOT_DIR}, {"/", DRIVE_FIXED}, {"/no/such/folder", DRIVE_NO_ROOT_DIR},
      {"", DRIVE_NO_ROOT_DIR},
  };
  for (auto [root, type] : table) EXPECT_EQ(GetDriveType(root), type) << root;
  // A null root stands for the current drive, which is the fixed drive C.
  EXPECT_EQ(GetDriveType(nullptr), DRIVE_FIXED);

  SetModelDrive('D', DRIVE_NO_ROOT_DIR);
  EXPECT_EQ(GetDriveType("D:\\"), DRIVE_NO_ROOT_DIR);
  // Setting DRIVE_NO_ROOT_DIR takes D out of the drive mask as well.
  EXPECT_EQ(GetLogicalDrives() & (1u << 3), 0u);
  // Types belong to their model root.
  SetModelDrive('G', DRIVE_REMOTE);
  qvtest::TempDir other;
  SetWindowsModelRoot(other.Path().string());
  EXPECT_EQ(GetDriveType("G:\\"), DRIVE_NO_ROOT_DIR);
  SetWindowsModelRoot(Root());
  // Types are stored per model root: G is unknown under the other root and has its type again once
  // Root() is back.
  EXPECT_EQ(GetDriveType("G:\\"), DRIVE_REMOTE);
}

TEST(MulDiv, RoundsHalvesAwayFromZeroAndFailsAsWindowsDoes) {
  struct Case {
    int a, b, c, want;
  };
  // The product is formed in 64 bits, so INT32_MAX * INT32_MAX / INT32_MAX gives INT32_MAX. Halves
  // round away from zero: 10 / 4 = 2.5 becomes 3 and -5 / 2 becomes -3. A divisor of 0, or a
  // result that does not fit in 32 bits (INT32_MAX * 2), gives -1. -65536 * 32768 is exactly
  // INT32_MIN, which fits.
  const Case cases[] = {{10, 1, 4, 3},   {10, 1, 3, 3},     {-10, 1, 4, -3},         {5, 1, 2, 3},  {-5, 1, 2, -3},
                        {5, -1, 2, -3},  {200, 50, 100, 100}, {7, 3, 0, -1},         {0, 0, 5, 0},
                        {INT32_MAX, 2, 1, -1}, {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX}, {-65536, 32768, 1, INT32_MIN}};
  for (const Case& c : cases) EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.want) << c.a << " " << c.b << " " << c.c;
}
