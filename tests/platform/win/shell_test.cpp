/*
 * Exercises the shell side of the Windows model: ShellExecute checks that the named file exists,
 * logs each request it takes and hands launching to a process-wide handler that tests swap for
 * lambdas or OpenWithDesktop, while ExtractIcon and ExtractIconEx ask a pluggable
 * TShellIconSource. Further tests cover SHGetFileInfo, SystemParametersInfo, token privileges with
 * ExitWindowsEx, the internet model, IsBadStringPtr and drop-file blocks. The Shell fixture
 * resolves "C:\" paths inside Root() and clears the execute log before each test. Hooks,
 * parameters and models are global, so each test puts back what it changed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "model_root.h"
#include "platform/win/desktop_settings.h"
#include "platform/win/global_memory.h"
#include "platform/win/internet.h"
#include "platform/win/kernel_files.h"
#include "platform/win/resources.h"
#include "platform/win/shell.h"
#include "queued_reports.h"

namespace {

// Fixture for tests that need a model root and the shell hooks. Because the handler, icon source
// and log are process-wide, leaving any of them set would change the results of later tests.
class Shell : public ModelRootTest {
protected:
  void SetUp() override {
    ModelRootTest::SetUp();
    // Runs after the base setup so every test starts with an empty log and can count entries from
    // zero.
    ClearShellExecuteLog();
  }
  void TearDown() override {
    // Puts back the default handler, which records without launching, for tests that follow.
    SetShellExecuteHandler(nullptr);
    SetShellIconSource(nullptr);
    ClearShellExecuteLog();
    ModelRootTest::TearDown();
  }
};

using Bytes = std::vector<uint8_t>;

// ShellExecute returns a status through its HINSTANCE. Values above 32 mean success and smaller
// ones are SE_ERR codes, so the integer form lets tests compare against both.
intptr_t Code(HINSTANCE h) { return reinterpret_cast<intptr_t>(h); }

// Icons of a pretend library: files whose name ends in ".dll" hold three icons,
// ".txt" files hold none. Handles encode the request so a test can read them.
struct FakeIcons : TShellIconSource {
  // Any name not ending in ".dll" gets -1, which ExtractIcon turns into 1 for a file that holds no
  // icons. The length check must be greater than 4, so the bare name ".dll" also gets -1.
  int IconCount(const std::string& path) override {
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".dll") == 0) return 3;
    return -1;
  }
  HICON Icon(const std::string&, int index, int size) override {
    // The limit matches the count of three, so index 5 returns null. ExtractIconEx stops at index
    // 3, which is why asking for four icons from index 1 yields two.
    if (index >= 3) return nullptr;
    // Example: index 1 at size 32 gives 0x10000 + 101 * 256 + 32, so a test can rebuild the
    // expected handle from index and size alone.
    return reinterpret_cast<HICON>(static_cast<intptr_t>(0x10000 + (index + 100) * 256 + size));
  }
};

}  // namespace

// With no handler set, each request for an existing file or address reports success as 42. A
// missing file gives SE_ERR_FNF, a missing folder gives SE_ERR_PNF, and an empty name gives
// SE_ERR_FNF.
TEST_F(Shell, ExecuteRecordsRequestsAndLaunchesNothing) {
  qvtest::WriteFileBytes(Root() + "/readme.txt", {'r'});
  struct Case {
    const char* file;
    const char* directory;
    intptr_t result;
  };
  const Case cases[] = {
      {"https://example.org/quorvane/", nullptr, 42},
      {"mailto:support@example.org", nullptr, 42},
      {"C:\\readme.txt", nullptr, 42},
      {"readme.txt", "C:\\", 42},
      {"C:\\missing.chm", nullptr, SE_ERR_FNF},
      {"C:\\no\\such\\help.chm", nullptr, SE_ERR_PNF},
      {"", nullptr, SE_ERR_FNF},
  };
  for (const auto& c : cases) {
    // A relative name is resolved against the directory argument, so "readme.txt" with "C:\" finds
    // the same file as "C:\readme.txt".
    HINSTANCE r = ShellExecute(nullptr, nullptr, c.file, "", c.directory, SW_SHOWNORMAL);
    EXPECT_EQ(Code(r), c.result) << c.file;
  }
  auto log = ShellExecuteLog();
  // Only the four successful cases are logged. The three failures never reach the log.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].File, "https://example.org/quorvane/");
  // A null verb is stored as an empty string.
  EXPECT_EQ(log[0].Verb, "");
  EXPECT_EQ(log[0].ShowCommand, SW_SHOWNORMAL);
  EXPECT_EQ(log[3].Directory, "C:\\");

  // A handler that returns false turns the result into SE_ERR_NOASSOC. Here only https addresses
  // are accepted.
  SetShellExecuteHandler([](const TShellExecuteRequest& r) { return r.File.find("https:") == 0; });
  EXPECT_GT(Code(ShellExecuteA(nullptr, "open", "https://example.org", nullptr, nullptr, SW_SHOW)), 32);
  EXPECT_EQ(Code(ShellExecute(nullptr, "open", "mailto:x@example.org", nullptr, nullptr, SW_SHOW)), SE_ERR_NOASSOC);
  // Over the two calls above, the log grows by one entry only.
  EXPECT_EQ(ShellExecuteLog().size(), 5u);
}

// The desktop's opener takes addresses and files (by their native path); one
// that is missing gives "no association", one that refuses tells the user
// when it ends, for a request with a window. A stand-in xdg-open on PATH notes what it got.
TEST_F(Shell, TheDesktopOpenerGetsAddressesAndFilesAndItsRefusalIsTold) {
  // The script reports into the file noted. Lines appended to it show which requests really
  // started a process.
  const std::string bin = Root() + "/opener-bin", noted = Root() + "/opened.txt";
  std::filesystem::create_directories(bin);
  const std::string script = "#!/bin/sh\necho \"$1\" >> '" + noted +
                             "'\ncase \"$1\" in *refuse*) exit 3;; esac\nexit 0\n";
  // The script appends its first argument to noted and exits with status 3 when the argument
  // contains "refuse". That exit status is the refusal the shell reports once the process ends.
  qvtest::WriteFileBytes(bin + "/xdg-open", Bytes(script.begin(), script.end()));
  // Without execute permission, the lookup on PATH would not find the script.
  std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
  const char* oldPath = std::getenv("PATH");
  // An unset PATH is saved as empty, so restoring it later leaves an empty PATH rather than
  // failing.
  const std::string savedPath = oldPath ? oldPath : "";
  // The script folder comes first on PATH, so it is found before any xdg-open installed on the
  // system.
  setenv("PATH", (bin + ":" + savedPath).c_str(), 1);
  qvtest::WriteFileBytes(Root() + "/help.txt", {'h'});
  std::vector<std::string> told;
  // Collects every message meant for the user so the test can check their order and wording.
  SetShellErrorReporter([&](HWND, const std::string& text) { told.push_back(text); });
  SetShellExecuteHandler(OpenWithDesktop);
  // Any non-null value works here. It only marks the request as having a window, which decides
  // whether failures are told.
  HWND window = reinterpret_cast<HWND>(intptr_t{0x1234});
  EXPECT_GT(Code(ShellExecute(window, nullptr, "https://example.org/page", "", "", SW_SHOWNORMAL)), 32);
  // A "C:\" file reaches the opener as its native path, Root() + "/help.txt", as the sorted lines
  // below show.
  EXPECT_GT(Code(ShellExecute(nullptr, "open", "C:\\help.txt", nullptr, nullptr, SW_SHOW)), 32);
  // The print verb is not offered by the opener. It fails at once, and because a window is given
  // it produces the first report, told[0], which names help.txt.
  EXPECT_EQ(Code(ShellExecute(window, "print", "C:\\help.txt", nullptr, nullptr, SW_SHOW)), SE_ERR_NOASSOC);
  // The opener runs without being waited for; its refusal is told when it ends.
  EXPECT_GT(Code(ShellExecute(window, nullptr, "https://example.org/refuse", "", "", SW_SHOWNORMAL)), 32);
  // Waiting here for the refusal report fixes the order of told: the refusal is told[1], ahead of
  // the missing-file report that follows.
  EXPECT_TRUE(WaitForReports(told, 2));
  // Without a window nothing is said.
  EXPECT_GT(Code(ShellExecute(nullptr, nullptr, "https://example.org/refuse", "", "", SW_SHOWNORMAL)), 32);
  // The file is checked before any opener starts, so this gives SE_ERR_FNF and "Cannot find" as
  // told[2], without running the script.
  EXPECT_EQ(Code(ShellExecute(window, nullptr, "C:\\missing.txt", "", "", SW_SHOWNORMAL)), SE_ERR_FNF);
  // No opener on PATH at all.
  setenv("PATH", (Root() + "/nothing-here").c_str(), 1);
  // With the script folder off PATH, no opener can be found, so the result is SE_ERR_NOASSOC and
  // told[3] says xdg-open is not installed.
  EXPECT_EQ(Code(ShellExecute(window, nullptr, "https://example.org/x", "", "", SW_SHOWNORMAL)), SE_ERR_NOASSOC);
  setenv("PATH", savedPath.c_str(), 1);
  const auto notedText = [&] {
    const std::vector<uint8_t> got = qvtest::ReadFileBytes(noted);
    return std::string(got.begin(), got.end());
  };
  // Four lines are expected: the page, help.txt and the two refused addresses. The print request,
  // the missing file and the request made with no opener on PATH never ran the script.
  RunQueuedUntil([&] {
    const std::string text = notedText();
    return std::count(text.begin(), text.end(), '\n') >= 4;
  });
  // Unhooked before told goes out of scope, because the reporter captures told by reference.
  SetShellErrorReporter(nullptr);
  // The openers run side by side, so they note in whatever order they start.
  const auto notedLines = [&] {
    std::vector<std::string> lines;
    std::istringstream in(notedText());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Sorting makes the comparison independent of start order. Root() begins with "/", so the
    // help.txt path sorts before the "https" lines.
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  EXPECT_EQ(notedLines(), (std::vector<std::string>{Root() + "/help.txt", "https://example.org/page",
                                                    "https://example.org/refuse", "https://example.org/refuse"}));
  ASSERT_EQ(told.size(), 4u);
  EXPECT_NE(told[0].find("help.txt"), std::string::npos);
  EXPECT_NE(told[1].find("https://example.org/refuse"), std::string::npos);
  EXPECT_NE(told[1].find("browser"), std::string::npos) << told[1];  // what is missing (ShellRefusal has more)
  EXPECT_NE(told[2].find("Cannot find"), std::string::npos);
  EXPECT_NE(told[3].find("xdg-open is not installed"), std::string::npos) << told[3];
}

// The program ignores SIGPIPE (a save onto a pipe whose reader went fails
// naming the file); the desktop's opener, and whatever it starts, begins with
// the signal's default action all the same, as one started from a shell does.
// A stand-in xdg-open on PATH notes the signals it starts with ignored.
TEST_F(Shell, TheDesktopOpenerStartsWithThePipeSignalsDefault) {
  const std::string bin = Root() + "/opener-bin", noted = Root() + "/ignored.txt";
  std::filesystem::create_directories(bin);
  // The script writes to a ".part" file and renames it when done, so the exists() check below only
  // ever sees a complete line.
  const std::string script = "#!/bin/sh\ngrep '^SigIgn:' /proc/self/status > '" + noted + ".part'\nmv '" + noted +
                             ".part' '" + noted + "'\n";
  qvtest::WriteFileBytes(bin + "/xdg-open", Bytes(script.begin(), script.end()));
  std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
  const char* oldPath = std::getenv("PATH");
  const std::string savedPath = oldPath ? oldPath : "";
  setenv("PATH", (bin + ":" + savedPath).c_str(), 1);
  // The test process copies the program's setting for this launch. The previous action is kept so
  // it can be put back.
  const auto oldAction = std::signal(SIGPIPE, SIG_IGN);
  SetShellExecuteHandler(OpenWithDesktop);
  EXPECT_GT(Code(ShellExecute(nullptr, nullptr, "https://example.org/page", "", "", SW_SHOWNORMAL)), 32);
  std::signal(SIGPIPE, oldAction);
  setenv("PATH", savedPath.c_str(), 1);
  // The opener runs without being waited for, so the test polls until its output file appears.
  ASSERT_TRUE(RunQueuedUntil([&] { return std::filesystem::exists(noted); }));
  const std::vector<uint8_t> got = qvtest::ReadFileBytes(noted);
  const std::string line(got.begin(), got.end());
  ASSERT_EQ(line.rfind("SigIgn:", 0), 0u) << line;
  // The part after "SigIgn:" is a hexadecimal mask, and std::stoull skips the tab before it.
  // Signal n is bit n - 1.
  const unsigned long long ignored = std::stoull(line.substr(7), nullptr, 16);
  // A clear bit means SIGPIPE was not ignored when the script started.
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << line;
}

TEST_F(Shell, IconsComeFromThePluggedSource) {
  qvtest::WriteFileBytes(Root() + "/lib.dll", {'M', 'Z'});
  qvtest::WriteFileBytes(Root() + "/note.txt", {'x'});
  // Even for a file that exists, no icon comes back while no icon source is plugged in.
  EXPECT_EQ(ExtractIcon(HInstance, "C:\\lib.dll", 0), nullptr);  // no source yet
  FakeIcons icons;
  SetShellIconSource(&icons);
  // Index 0xFFFFFFFF asks for the number of icons rather than for a handle.
  EXPECT_EQ(reinterpret_cast<intptr_t>(ExtractIcon(nullptr, "C:\\lib.dll", 0xFFFFFFFFu)), 3);
  // ExtractIcon asks for the large size, 32, as the size term in the handle shows.
  EXPECT_EQ(reinterpret_cast<intptr_t>(ExtractIcon(nullptr, "C:\\lib.dll", 1)), 0x10000 + 101 * 256 + 32);
  EXPECT_EQ(ExtractIcon(nullptr, "C:\\lib.dll", 5), nullptr);
  EXPECT_EQ(reinterpret_cast<intptr_t>(ExtractIconA(nullptr, "C:\\note.txt", 0)), 1);  // no icon file at all
  // The file is checked for existence before the source is asked, so a missing ".dll" gives null
  // even though the source would count three icons.
  EXPECT_EQ(ExtractIcon(nullptr, "C:\\missing.dll", 0), nullptr);

  // A start index of -1 with no arrays returns the icon count.
  EXPECT_EQ(ExtractIconEx("C:\\lib.dll", -1, nullptr, nullptr, 0), 3u);
  HICON large[4] = {};
  HICON small[4] = {};
  // Starting at index 1 with room for four, only indices 1 and 2 exist, so two pairs are filled:
  // large at size 32 and small at size 16.
  EXPECT_EQ(ExtractIconExA("C:\\lib.dll", 1, large, small, 4), 2u);
  EXPECT_EQ(reinterpret_cast<intptr_t>(large[0]), 0x10000 + 101 * 256 + 32);
  // small[1] is index 2 at size 16: 0x10000 + 102 * 256 + 16.
  EXPECT_EQ(reinterpret_cast<intptr_t>(small[1]), 0x10000 + 102 * 256 + 16);
  // A file with no icons fills nothing and returns 0.
  EXPECT_EQ(ExtractIconEx("C:\\note.txt", 0, large, nullptr, 1), 0u);
}

TEST_F(Shell, FileInfoNamesAndTypes) {
  qvtest::WriteFileBytes(Root() + "/photo.png", {1});
  SHFILEINFO info{};
  // The display name is the file's last path element and the type name is taken from the
  // extension. The icon handle stays null even though SHGFI_ICON was asked for.
  ASSERT_NE(SHGetFileInfo("C:\\photo.png", 0, &info, sizeof info, SHGFI_DISPLAYNAME | SHGFI_TYPENAME | SHGFI_ICON), 0u);
  EXPECT_STREQ(info.szDisplayName, "photo.png");
  EXPECT_STREQ(info.szTypeName, "PNG File");
  EXPECT_EQ(info.hIcon, nullptr);
  // Without SHGFI_USEFILEATTRIBUTES a missing file fails. With it, the call describes the name
  // from the given attributes and does not need the file to exist.
  EXPECT_EQ(SHGetFileInfo("C:\\none.png", 0, &info, sizeof info, SHGFI_TYPENAME), 0u);
  EXPECT_NE(SHGetFileInfoA("C:\\none.png", FILE_ATTRIBUTE_NORMAL, &info, sizeof info,
                           SHGFI_TYPENAME | SHGFI_USEFILEATTRIBUTES),
            0u);
}

TEST(DesktopSettings, IconMetricsAndAnimationKeepWhatIsSet) {
  // Parameters are process-wide, so they are reset both before and after this test.
  ResetSystemParameters();
  ICONMETRICS metrics{};
  metrics.cbSize = sizeof metrics;
  ASSERT_TRUE(SystemParametersInfo(SPI_GETICONMETRICS, sizeof metrics, &metrics, 0));
  EXPECT_EQ(metrics.iHorzSpacing, 75);
  EXPECT_STREQ(metrics.lfFont.lfFaceName, "Segoe UI");
  metrics.iHorzSpacing = 100;
  // The new value persists and is read back through the narrow variant.
  ASSERT_TRUE(SystemParametersInfo(SPI_SETICONMETRICS, sizeof metrics, &metrics, SPIF_SENDCHANGE));
  ICONMETRICS again{};
  again.cbSize = sizeof again;
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETICONMETRICS, sizeof again, &again, 0));
  EXPECT_EQ(again.iHorzSpacing, 100);
  again.cbSize = 60;
  // A size that does not match ICONMETRICS is refused with ERROR_INVALID_PARAMETER.
  EXPECT_FALSE(SystemParametersInfo(SPI_GETICONMETRICS, 60, &again, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  ANIMATIONINFO anim{sizeof(ANIMATIONINFO), 0};
  ASSERT_TRUE(SystemParametersInfo(SPI_GETANIMATION, sizeof anim, &anim, 0));
  EXPECT_NE(anim.iMinAnimate, 0);
  anim.iMinAnimate = 0;
  ASSERT_TRUE(SystemParametersInfo(SPI_SETANIMATION, sizeof anim, &anim, 0));
  // The field is set to 5 before reading, so the 0 seen afterwards must come from the stored
  // setting, not from the earlier write.
  anim.iMinAnimate = 5;
  SystemParametersInfo(SPI_GETANIMATION, sizeof anim, &anim, 0);
  EXPECT_EQ(anim.iMinAnimate, 0);
  // Action 0x7FFF is not handled and is refused.
  EXPECT_FALSE(SystemParametersInfo(0x7FFF, 0, nullptr, 0));
  ResetSystemParameters();
}

// The restart path: privilege, then the request, which is only recorded.
TEST(DesktopSettings, RestartIsRecordedWithTheShutdownPrivilege) {
  ClearExitWindowsLog();
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  ASSERT_TRUE(LookupPrivilegeValueA(nullptr, "SeShutdownPrivilege", &privileges.Privileges[0].Luid));
  EXPECT_EQ(privileges.Privileges[0].Luid.LowPart, 19u);  // SE_SHUTDOWN_PRIVILEGE
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  TOKEN_PRIVILEGES previous{};
  DWORD length = 0;
  // The previous state of the privilege is written into previous, and length receives its size.
  EXPECT_TRUE(AdjustTokenPrivileges(token, FALSE, &privileges, sizeof previous, &previous, &length));
  // A TRUE result alone does not show that the privilege was granted, because
  // AdjustTokenPrivileges also reports partial success through the last error. So ERROR_SUCCESS is
  // checked as well.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(length, 16u);
  EXPECT_TRUE(CloseHandle(token));
  // Once the handle is closed, the token is refused.
  EXPECT_FALSE(AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr));
  LUID luid{};
  EXPECT_FALSE(LookupPrivilegeValue(nullptr, "SeNoSuchPrivilege", &luid));

  // The call does not restart anything. It only adds an entry to the log read below.
  EXPECT_TRUE(ExitWindowsEx(EWX_REBOOT | EWX_FORCE, 0));
  auto log = ExitWindowsLog();
  ASSERT_EQ(log.size(), 1u);
  // EWX_REBOOT (2) combined with EWX_FORCE (4) is recorded as 6.
  EXPECT_EQ(log[0].Flags, 6u);
  ClearExitWindowsLog();
}

TEST(Internet, ConnectionFollowsTheModelAndHandlesClose) {
  SetInternetModel(imOffline);
  DWORD flags = 0;
  // While offline, the connected state is false and the flags say offline. InternetOpen also
  // refuses to create a session.
  EXPECT_FALSE(InternetGetConnectedState(&flags, 0));
  EXPECT_EQ(flags, INTERNET_CONNECTION_OFFLINE);
  EXPECT_EQ(InternetOpenA("Mozilla/5.0", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0), nullptr);
  SetInternetModel(imConnected);
  EXPECT_TRUE(InternetGetConnectedState(&flags, 0));
  EXPECT_EQ(flags, INTERNET_CONNECTION_LAN);
  HINTERNET h = InternetOpen("Mozilla/5.0", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(InternetCloseHandle(h));
  // A second close of the same handle fails, because it no longer names a session.
  EXPECT_FALSE(InternetCloseHandle(h));
  // Leaves the model at imMachine when the test ends.
  SetInternetModel(imMachine);
}

TEST(Internet, ANamedProxySessionKeepsItsProxyAndNeedsOne) {
  SetInternetModel(imConnected);
  // A named-proxy session needs a proxy name. Both a null name and an empty one are refused.
  EXPECT_EQ(InternetOpen("a", INTERNET_OPEN_TYPE_PROXY, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(InternetOpen("a", INTERNET_OPEN_TYPE_PROXY, "", nullptr, 0), nullptr);
  HINTERNET h = InternetOpen("a", INTERNET_OPEN_TYPE_PROXY, "proxy:8080", "<local>", 0);
  ASSERT_NE(h, nullptr);
  // Asked with no room: the size it needs, the structure and both texts.
  DWORD length = 0;
  EXPECT_FALSE(InternetQueryOption(h, INTERNET_OPTION_PROXY, nullptr, &length));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // The size is the structure followed by both strings with their terminators: "proxy:8080" takes
  // 10 + 1 bytes and "<local>" takes 7 + 1.
  EXPECT_EQ(length, sizeof(INTERNET_PROXY_INFO) + 11 + 8);
  // The buffer uses 64-bit elements so the structure, which holds pointers, is suitably aligned.
  // The size is rounded up to whole elements.
  std::vector<uint64_t> buffer((length + 7) / 8);
  EXPECT_TRUE(InternetQueryOption(h, INTERNET_OPTION_PROXY, buffer.data(), &length));
  const auto* info = reinterpret_cast<const INTERNET_PROXY_INFO*>(buffer.data());
  EXPECT_EQ(info->dwAccessType, INTERNET_OPEN_TYPE_PROXY);
  EXPECT_STREQ(info->lpszProxy, "proxy:8080");
  EXPECT_STREQ(info->lpszProxyBypass, "<local>");
  // The session answers only the options it knows, and 39 is refused with
  // ERROR_INTERNET_INVALID_OPTION.
  EXPECT_FALSE(InternetQueryOption(h, 39, buffer.data(), &length));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_INVALID_OPTION);
  EXPECT_TRUE(InternetCloseHandle(h));
  EXPECT_FALSE(InternetQueryOption(h, INTERNET_OPTION_PROXY, buffer.data(), &length));
  SetInternetModel(imMachine);
}

TEST(MemoryProbe, IntegerIdentifiersAreBadStringPointers) {
  // MAKEINTRESOURCE gives a small integer in pointer form, and the probe counts it as a bad string
  // just as it does null.
  EXPECT_TRUE(IsBadStringPtrA(MAKEINTRESOURCE(137), 63));
  EXPECT_TRUE(IsBadStringPtr(nullptr, 63));
  EXPECT_FALSE(IsBadStringPtr("MAINICON", 63));
}

TEST(DroppedFiles, NamesPointAndRelease) {
  // The count of live global blocks is taken first, so DragFinish can be shown to free the block
  // it was given.
  size_t baseline = GlobalBlockCount();
  HWND window = reinterpret_cast<HWND>(uintptr_t{0x77});
  DragAcceptFiles(window, TRUE);
  EXPECT_TRUE(AcceptsDroppedFiles(window));
  HDROP drop = MakeDropFiles({"C:\\pictures\\a.png", "/home/u/b.ico"}, POINT{10, 20});
  // 0xFFFFFFFF asks for the number of names in the block.
  EXPECT_EQ(DragQueryFile(drop, 0xFFFFFFFFu, nullptr, 0), 2u);
  // With no buffer, the call returns the name's length without its terminator: "C:\pictures\a.png"
  // is 17 characters.
  EXPECT_EQ(DragQueryFile(drop, 0, nullptr, 0), 17u);
  char name[1025];
  // "/home/u/b.ico" is 13 characters, and the whole name fits in the buffer.
  EXPECT_EQ(DragQueryFileA(drop, 1, name, sizeof name), 13u);
  EXPECT_STREQ(name, "/home/u/b.ico");
  // A 4-byte buffer receives 3 characters and a terminator, and the return value is the number of
  // characters copied, not the full length.
  EXPECT_EQ(DragQueryFile(drop, 0, name, 4), 3u);
  EXPECT_STREQ(name, "C:\\");
  // An index past the last name returns 0.
  EXPECT_EQ(DragQueryFile(drop, 2, name, sizeof name), 0u);
  POINT pt{};
  EXPECT_TRUE(DragQueryPoint(drop, &pt));
  EXPECT_EQ(pt.x, 10);
  EXPECT_EQ(pt.y, 20);
  DragFinish(drop);
  // DragFinish frees the block, bringing the count back to the baseline.
  EXPECT_EQ(GlobalBlockCount(), baseline);
  DragAcceptFiles(window, FALSE);
  EXPECT_FALSE(AcceptsDroppedFiles(window));
}

// Blocks made elsewhere (the desktop hands over wide names) and damaged ones.
TEST(DroppedFiles, WideAndDamagedBlocks) {
  // Builds a DROPFILES header followed by the given bytes. The offset in the header tells where
  // the names start counting from the block's beginning, and wide chooses two-byte characters.
  auto block = [](const Bytes& tail, DWORD offset, BOOL wide) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, sizeof(DROPFILES) + tail.size());
    auto* p = static_cast<uint8_t*>(GlobalLock(h));
    DROPFILES header{offset, POINT{}, FALSE, wide};
    std::memcpy(p, &header, sizeof header);
    if (!tail.empty()) std::memcpy(p + sizeof header, tail.data(), tail.size());
    GlobalUnlock(h);
    return reinterpret_cast<HDROP>(h);
  };
  char name[64];
  // Offset 20 puts the names right after the 20-byte header. Each wide name ends in a two-byte
  // zero, and an empty name ends the list.
  HDROP wide = block({'x', 0, 0xFC, 0, 0, 0, 'y', 0, 0, 0, 0, 0}, 20, TRUE);
  EXPECT_EQ(DragQueryFile(wide, 0xFFFFFFFFu, nullptr, 0), 2u);
  DragQueryFile(wide, 0, name, sizeof name);
  // Wide names come back as UTF-8 in the narrow buffer.
  EXPECT_STREQ(name, "x\xC3\xBC");
  DragFinish(wide);
  const std::pair<Bytes, DWORD> damaged[] = {
      {{'a', 'b'}, 20},         // no terminator
      {{'a', 0, 0}, 0xFFFFFF},  // names beyond the block
      {{'a', 0, 0}, 4},         // names inside the header
  };
  for (const auto& [tail, offset] : damaged) {
    HDROP d = block(tail, offset, FALSE);
    // In each damaged layout, names without an end, an offset past the block or an offset inside
    // the header, the block counts as holding no names at all.
    EXPECT_EQ(DragQueryFile(d, 0xFFFFFFFFu, nullptr, 0), 0u);
    DragFinish(d);
  }
  // A null drop handle also counts no names.
  EXPECT_EQ(DragQueryFile(nullptr, 0xFFFFFFFFu, nullptr, 0), 0u);
}
