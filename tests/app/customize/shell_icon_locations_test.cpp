// Icon locations of the shell over the seeded model: parsing and splitting,
// placeholders, stock icons and overrides, drive types, icons loaded from
// locations, and the Windows version tests.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>

#include "app/customize/folder_icons.h"
#include "app/customize/shell_icon_locations.h"
#include "app/customize/shell_refresh.h"
#include "customize_window.h"
#include "icons/icon_library.h"
#include "platform/graphics/gdi.h"
#include "platform/rtl/sysutils.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/window_list.h"
#include "platform/win/kernel_files.h"
#include "platform/win/shell.h"
#include "tests/icons/ne_test_writer.h"

using namespace customizetest;

namespace {

class ShellIconLocations : public CustomizeModel {};

TEST_F(ShellIconLocations, ParseIconLocationReadsFileAndIndex) {
  // The folder "Fonts, old" is made on disk so the comma case below points into a real directory;
  // ParseIconLocation still cuts at that comma and returns C:\Windows\Fonts with index -1 and
  // false.
  ForceDirectories("C:\\Windows\\Fonts, old");
  struct Case {
    const char* location;
    bool named;
    const char* file;
    int index;
  } cases[] = {
      {"%SystemRoot%\\System32\\shell32.dll,-137", true, "C:\\Windows\\System32\\shell32.dll", -137},
      // -1 is "no icon", as the registry, DefaultIcon and desktop.ini write it.
      {"C:\\Windows\\System32\\shell32.dll,-1", false, "C:\\Windows\\System32\\shell32.dll", -1},
      {"shell32.dll, -1", false, "C:\\Windows\\System32\\shell32.dll", -1},
      {"shell32.dll,-2", true, "C:\\Windows\\System32\\shell32.dll", -2},
      {"\"C:\\Program Files\\Internet Explorer\\iexplore.exe\"", true,
       "C:\\Program Files\\Internet Explorer\\iexplore.exe", 0},
      {"C:\\Windows\\EXPLORER.EXE", true, "C:\\Windows\\EXPLORER.EXE", 0},
      {"", false, "", -1},
      // A comma inside a folder name and no dot after it: the text before it, no icon.
      {"C:\\Windows\\Fonts, old\\x", false, "C:\\Windows\\Fonts", -1},
      {"shell32.dll, 5 ", true, "C:\\Windows\\System32\\shell32.dll", 5},
      {"EXPLORER.EXE,2", true, "C:\\Windows\\EXPLORER.EXE", 2},
      {"nothere.dll,3", true, "nothere.dll", 3},
      {"%systemroot%\\x.dll,1", true, "%systemroot%\\x.dll", 1},
      {"%SystemDrive%x.dll,abc", false, "C:\\x.dll", -1},
  };
  // The index starts at 7 in each case, so a case expecting 0 or -1 proves ParseIconLocation wrote
  // it. The result is false when no icon is named: "shell32.dll,-1" still resolves to the System32
  // path but returns false, while "nothere.dll,3" returns true with the file left as written, and
  // a lowercase %systemroot% is not expanded.
  for (const Case& c : cases) {
    std::string file;
    int index = 7;
    EXPECT_EQ(ParseIconLocation(c.location, file, index), c.named) << c.location;
    EXPECT_EQ(file, c.file) << c.location;
    EXPECT_EQ(index, c.index) << c.location;
  }
}

TEST_F(ShellIconLocations, SplitIconLocationKeepsTheIndexTextAndSeesOwnIcons) {
  struct Case {
    const char* location;
    const char* file;
    const char* indexText;
    bool fromFile;
  } cases[] = {
      {"%1", "", "1", true},
      {"%SystemRoot%\\System32\\shell32.dll,-137", "C:\\Windows\\System32\\shell32.dll", "-137", false},
      {"shell32.dll", "C:\\Windows\\System32\\shell32.dll", "", false},
      {"a.b,c.d,4", "a.b,c.d", "4", false},
      {"", "", "", false},
  };
  // fromFile starts opposite to the expected value, so each case proves SplitIconLocation set it.
  // "a.b,c.d,4" splits at the last comma into "a.b,c.d" and "4"; "%1" gives an empty file, index
  // text "1" and fromFile true.
  for (const Case& c : cases) {
    std::string file, indexText;
    bool fromFile = !c.fromFile;
    SplitIconLocation(c.location, file, indexText, fromFile);
    EXPECT_EQ(file, c.file) << c.location;
    EXPECT_EQ(indexText, c.indexText) << c.location;
    EXPECT_EQ(fromFile, c.fromFile) << c.location;
  }
}

TEST_F(ShellIconLocations, StockIconsTheirOverridesAndDriveTypes) {
  std::string file;
  int index = 0;
  // With no override, stock icon 8 is shell32.dll at position 8, the same number.
  GetShellIconLocation(8, file, index);
  EXPECT_EQ(file, System32() + "shell32.dll");
  EXPECT_EQ(index, 8);
  // An override under kShellIconsKey\8 replaces the stock location, with %SystemRoot% expanded to
  // C:\Windows.
  WriteRegistryString(HKEY_LOCAL_MACHINE, std::string(kShellIconsKey) + "\\8", "%SystemRoot%\\EXPLORER.EXE,3");
  GetShellIconLocation(8, file, index);
  EXPECT_EQ(file, "C:\\Windows\\EXPLORER.EXE");
  EXPECT_EQ(index, 3);
  // An override whose file is missing falls back to the shell's own icon.
  WriteRegistryString(HKEY_LOCAL_MACHINE, std::string(kShellIconsKey) + "\\8", "C:\\gone.dll,3");
  GetShellIconLocation(8, file, index);
  EXPECT_EQ(index, 8);
  // E and F get drive types so DriveTypeStockNumber sees more than C and D. It expects 7 for
  // removable E, 12 for the RAM disk F, 8 for C, 11 for D and 10 for Q, which the model lacks. It
  // also accepts a lowercase letter, a path below the root and a bare "F:".
  SetModelDrive('E', DRIVE_REMOVABLE);
  SetModelDrive('F', DRIVE_RAMDISK);
  EXPECT_EQ(DriveTypeStockNumber("C:\\"), 8);
  EXPECT_EQ(DriveTypeStockNumber("D:\\"), 11);
  EXPECT_EQ(DriveTypeStockNumber("e:\\x"), 7);
  EXPECT_EQ(DriveTypeStockNumber("F:"), 12);
  EXPECT_EQ(DriveTypeStockNumber("Q:\\"), 10);
  // E and F go back to DRIVE_NO_ROOT_DIR, so the types set here do not reach other tests on the
  // same model.
  SetModelDrive('E', DRIVE_NO_ROOT_DIR);
  SetModelDrive('F', DRIVE_NO_ROOT_DIR);
}

TEST_F(ShellIconLocations, IconsFromLocationsWithTheFirstIconAsFallback) {
  // A negative index such as -137 names a resource identifier and a non-negative one a position,
  // as in the ExtractIcon convention.
  HICON a = ExtractIconFromLocation("%SystemRoot%\\System32\\shell32.dll,-137");
  HICON b = ExtractIconFromLocation("shell32.dll,5");
  HICON missing = ExtractIconFromLocation("C:\\none.dll,1");
  // A position past the end falls back to icon 0, kept on purpose.
  HICON past = ExtractIconFromFile(System32() + "shell32.dll", 400);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(missing, nullptr);
  EXPECT_NE(past, nullptr);
  EXPECT_EQ(ExtractIconFromLocation(""), nullptr);
  // Index -1 gives no handle: ExtractIcon would answer it with the icon count.
  EXPECT_EQ(ExtractIconFromLocation("shell32.dll,-1"), nullptr);
  EXPECT_EQ(ExtractIconFromFile(System32() + "shell32.dll", -1), nullptr);
  // Only the non-null handles are destroyed; missing and the -1 results are null.
  for (HICON h : {a, b, past}) DestroyIcon(h);
  // GetFallbackIcon hands back a new handle that the caller destroys.
  HICON fallback = GetFallbackIcon();
  EXPECT_NE(fallback, nullptr);
  DestroyIcon(fallback);

  TAdvancedIcon icon;
  // The -137 group in the model's shell32.dll holds three images. The out-of-range "999" and the
  // non-numeric "x" both leave the same object with no images, so a failed load clears what an
  // earlier load put there.
  LoadIconFromLocation(System32() + "shell32.dll", "-137", &icon);
  EXPECT_EQ(icon.Count(), 3);
  LoadIconFromLocation(System32() + "shell32.dll", "999", &icon);
  EXPECT_EQ(icon.Count(), 0);
  LoadIconFromLocation(System32() + "shell32.dll", "x", &icon);
  EXPECT_EQ(icon.Count(), 0);
}

// A customiser shows one icon of a file at a time, in a list or a preview: the
// library read for it is not kept after, where a large one would stay in
// memory until some other file's icons were asked for.
TEST_F(ShellIconLocations, AnIconTakenFromALibraryLeavesTheLibraryUnkept) {
  const std::string file = "C:\\many.icl";
  // The library is built from one 32x32 DIB image; position 9 lies past its end, as the third
  // lambda's comment says.
  qvtest::WriteFileBytes(Native(file), netest::PlainLibrary(icontest::DibImage(32, 32, 4, 0x77), 5));
  const std::function<HICON()> takes[] = {
      [&] { return ExtractIconFromFile(file, 3); },
      [&] { return ExtractIconFromLocation(file + ",4"); },
      [&] { return ExtractIconFromFile(file, 9); },  // past the end: icon 0
  };
  // After each take, IconLibraryFileReads is sampled and a plain ExtractIcon of the same file must
  // cost exactly one more read. Had the take kept the library, the difference would not be 1.
  for (size_t i = 0; i < std::size(takes); ++i) {
    HICON icon = takes[i]();
    EXPECT_NE(icon, nullptr) << i;
    DestroyIcon(icon);
    const int64_t reads = IconLibraryFileReads();
    HICON again = ExtractIcon(nullptr, Native(file).c_str(), 0);
    EXPECT_NE(again, nullptr) << i;
    DestroyIcon(again);
    EXPECT_EQ(IconLibraryFileReads() - reads, 1) << "the library was kept, case " << i;
  }
}

// An animated cursor file of the frames: RIFF "ACON", its header and a list of
// icon chunks, each an .ico file.
std::vector<uint8_t> AniFile(const std::vector<std::vector<uint8_t>>& frames) {
  // Little-endian: 36 is written as the bytes 24 00 00 00.
  auto put32 = [](std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto tag = [](std::vector<uint8_t>& b, const char* t) { b.insert(b.end(), t, t + 4); };
  std::vector<uint8_t> list;
  tag(list, "fram");
  for (const auto& f : frames) {
    tag(list, "icon");
    put32(list, static_cast<uint32_t>(f.size()));
    list.insert(list.end(), f.begin(), f.end());
    // RIFF chunks are padded to an even length; the pad byte is not counted in the size written
    // before the data.
    if (f.size() % 2) list.push_back(0);
  }
  std::vector<uint8_t> body;
  tag(body, "ACON");
  tag(body, "anih");
  // The anih chunk has 36 bytes of nine 32-bit fields. The first repeats that size, and the second
  // and third both carry the frame count.
  put32(body, 36);
  for (uint32_t v : {36u, static_cast<uint32_t>(frames.size()), static_cast<uint32_t>(frames.size()), 0u, 0u, 0u, 0u, 10u, 1u})
    put32(body, v);
  tag(body, "LIST");
  // The LIST size covers "fram" and every icon chunk with its padding.
  put32(body, static_cast<uint32_t>(list.size()));
  body.insert(body.end(), list.begin(), list.end());
  std::vector<uint8_t> file;
  tag(file, "RIFF");
  // The RIFF size counts everything after it. For one 1000-byte frame: list = 4+8+1000 = 1012, and
  // body = 4 + (8+36) + (8+1012) = 1068.
  put32(file, static_cast<uint32_t>(body.size()));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

TEST_F(ShellIconLocations, LoadIconFromLocationReadsIconFilesAndCursorFrames) {
  // Two stock icons are copied out as .ico files to serve as frames; each holds three images.
  ASSERT_TRUE(CopyIconToFile(System32() + "shell32.dll", 4, "C:\\four.ico"));
  ASSERT_TRUE(CopyIconToFile(System32() + "shell32.dll", 9, "C:\\nine.ico"));
  TAdvancedIcon icon;
  LoadIconFromLocation("C:\\four.ico", "", &icon);
  EXPECT_EQ(icon.Count(), 3);
  // Index "1" asks for the second entry of the .ico.
  LoadIconFromLocation("C:\\four.ico", "1", &icon);
  EXPECT_EQ(icon.Count(), 0);  // an icon file holds one entry
  const auto four = qvtest::ReadFileBytes(Native("C:\\four.ico"));
  const auto nine = qvtest::ReadFileBytes(Native("C:\\nine.ico"));
  qvtest::WriteFileBytes(Native("C:\\spin.ani"), AniFile({four, nine}));
  qvtest::WriteFileBytes(Native("C:\\one.ani"), AniFile({nine}));
  TAdvancedIcon expected;
  ASSERT_TRUE(expected.LoadFromFile("C:\\nine.ico"));
  // By position, and by name: the file's name and the frame's number.
  for (const char* index : {"1", "-spin1"}) {
    LoadIconFromLocation("C:\\spin.ani", index, &icon);
    ASSERT_EQ(icon.Count(), expected.Count()) << index;
    EXPECT_EQ(icon.GetBestImage(32, 32, 32)->GetWidth(), 32) << index;
  }
  // A name with no frame number, "-one", gives one.ani's only frame.
  LoadIconFromLocation("C:\\one.ani", "-one", &icon);
  EXPECT_EQ(icon.Count(), expected.Count());
  // Position 2 lies past spin.ani's two frames, so nothing loads.
  LoadIconFromLocation("C:\\spin.ani", "2", &icon);
  EXPECT_EQ(icon.Count(), 0);
}

TEST_F(ShellIconLocations, DefaultFolderAndDriveIconsFollowTheStockOverrides) {
  // Draws an icon into a 32x32 image list over white and returns its pixels, destroying the
  // handle, so icons from separate calls compare by look rather than by handle.
  auto pixels = [](HICON icon) {
    TImageList list(nullptr);
    list.SetWidth(32);
    list.SetHeight(32);
    AddIconToImageList(&list, icon, clWhite);
    if (icon) DestroyIcon(icon);
    return ImagePixels(&list, 0);
  };
  const std::string shell = System32() + "shell32.dll";
  // Without overrides, the folder icon is shell32 position 3, and drives C and D use the stock
  // numbers 8 and 11 that DriveTypeStockNumber gives them.
  EXPECT_EQ(pixels(GetDefaultFolderIcon()), pixels(ExtractIconFromFile(shell, 3)));
  EXPECT_EQ(pixels(GetDefaultDriveIcon("C:\\")), pixels(ExtractIconFromFile(shell, 8)));
  EXPECT_EQ(pixels(GetDefaultDriveIcon("D:\\")), pixels(ExtractIconFromFile(shell, 11)));
  // Overriding stock icons 3 and 8 moves the folder icon and the C drive icon to positions 20 and
  // 21.
  WriteRegistryString(HKEY_LOCAL_MACHINE, std::string(kShellIconsKey) + "\\3", shell + ",20");
  WriteRegistryString(HKEY_LOCAL_MACHINE, std::string(kShellIconsKey) + "\\8", shell + ",21");
  EXPECT_EQ(pixels(GetDefaultFolderIcon()), pixels(ExtractIconFromFile(shell, 20)));
  EXPECT_EQ(pixels(GetDefaultDriveIcon("C:\\")), pixels(ExtractIconFromFile(shell, 21)));
  // An override naming no icon: the fallback, icon 0.
  WriteRegistryString(HKEY_LOCAL_MACHINE, std::string(kShellIconsKey) + "\\3", shell + ",-1");
  EXPECT_EQ(pixels(GetDefaultFolderIcon()), pixels(GetFallbackIcon()));
}

TEST_F(ShellIconLocations, CopyIconToFileWritesTheIconOrRefuses) {
  const std::string dest = "C:\\copy.ico";
  // -138 names a resource identifier; the file written must load back with three images.
  EXPECT_TRUE(CopyIconToFile(System32() + "shell32.dll", -138, dest));
  TAdvancedIcon icon;
  ASSERT_TRUE(icon.LoadFromFile(dest));
  EXPECT_EQ(icon.Count(), 3);
  // An icon file is copied as it is; the target keeps its attributes.
  ASSERT_TRUE(CopyIconToFile(dest, 0, "C:\\copy2.ico"));
  // The copy over an existing hidden target must leave it hidden.
  SetFileAttributes("C:\\copy2.ico", FILE_ATTRIBUTE_HIDDEN);
  EXPECT_TRUE(CopyIconToFile(System32() + "shell32.dll", 3, "C:\\copy2.ico"));
  EXPECT_EQ(GetFileAttributes("C:\\copy2.ico") & FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_HIDDEN);
  // An unknown identifier returns false and creates no file at all.
  EXPECT_FALSE(CopyIconToFile(System32() + "shell32.dll", -5000, "C:\\none.ico"));
  EXPECT_FALSE(FileExists("C:\\none.ico"));
}

TEST_F(ShellIconLocations, VersionTests) {
  struct Case {
    TVersion version;
    bool is95, is98, isNT5;
  } cases[] = {{v95, true, false, false}, {v98, false, true, false}, {v2000, false, false, true},
               {vXP, false, false, true}, {v7, false, false, false}};
  // 95 and 98 answer only their own test, 2000 and XP both count as NT5, and 7 answers none of the
  // three.
  for (const Case& c : cases) {
    UseVersion(c.version);
    EXPECT_EQ(IsWindows95(), c.is95) << VersionName(c.version);
    EXPECT_EQ(IsWindows98(), c.is98) << VersionName(c.version);
    EXPECT_EQ(IsWindowsNT5(), c.isNT5) << VersionName(c.version);
  }
  // Without a version text the minor version decides.
  UseVersion(v98);
  // With the version text gone, v98 must still read as 98 and not as 95.
  DeleteRegistryValue(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Version");
  EXPECT_TRUE(IsWindows98());
  EXPECT_FALSE(IsWindows95());
}

TEST_F(ShellIconLocations, ConfinementKeepsPathsInsideTheModel) {
  // C:\out is a symbolic link to /tmp. IsInsideWindowsModel must resolve links and "..", so C:\out
  // and C:\out\x count as outside while C:\In\..\In stays inside. A path that does not exist yet
  // counts as inside; relative and empty text do not.
  std::filesystem::create_directory_symlink("/tmp", Native("C:\\") + "/out");
  ForceDirectories("C:\\In");
  for (const char* outside : {"/tmp", "C:\\..\\..", "C:\\out", "C:\\out\\x", "relative", ""})
    EXPECT_FALSE(IsInsideWindowsModel(outside)) << outside;
  for (const char* inside : {"C:\\In", "C:\\In\\..\\In", "C:\\", "D:\\", "C:\\not yet"})
    EXPECT_TRUE(IsInsideWindowsModel(inside)) << inside;
}

// ---- refresh, cache, restart ----

struct TIniChangeCounter : public TForm {
  explicit TIniChangeCounter(TComponent* owner) : TForm(owner) {}
  // Counts each WM_WININICHANGE this form receives, then passes it on so the form still handles
  // the message.
  void WndProc(TMessage& m) override {
    if (m.Msg == WM_WININICHANGE) ++Count;
    TForm::WndProc(m);
  }
  int Count = 0;
};

TEST_F(ShellIconLocations, RebuildIconCacheBumpsTheSizeAndBroadcasts) {
  // Made before the rebuild so it receives the broadcasts; Application owns it.
  auto* window = new TIniChangeCounter(Application);
  // A one-byte cache file, which the rebuild must delete.
  qvtest::WriteFileBytes(Native(GetShellIconCacheFile()), {1});
  const std::string sizeValue = std::string(kWindowMetricsKey) + "\\Shell Icon Size";
  RebuildIconCache();
  EXPECT_FALSE(FileExists(GetShellIconCacheFile()));
  // Absent before: 33 was written, then 32 (kept so).
  EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, sizeValue), "32");
  // Two broadcasts and the desktop's refresh, which falls back to a third.
  EXPECT_EQ(window->Count, 3);
  // A stored size of 48 must come back as 48, and the same three messages raise the count from 3
  // to 6.
  WriteRegistryString(HKEY_CURRENT_USER, sizeValue, "48");
  RebuildIconCache();
  EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, sizeValue), "48");
  EXPECT_EQ(window->Count, 6);
}

TEST_F(ShellIconLocations, RestartAsksAndNeverForcesOtherProgramsClosed) {
  for (int answer : {IDNO, IDYES}) {
    // The queued step runs while the question box is open and clicks the answer; the Yes pass also
    // saves a picture of the box.
    Headless().Then([&] {
      if (answer == IDYES) Screen->ActiveForm()->SaveToPng(OutputFile("customize_restart_question.png"));
      ClickButton(Screen->ActiveForm(), answer == IDYES ? "Yes" : "No");
    });
    AskRestartWindows();
  }
  // Only the Yes pass may call ExitWindows, and its flags must be exactly EWX_REBOOT, with nothing
  // added.
  ASSERT_EQ(ExitWindowsLog().size(), 1u);
  EXPECT_EQ(ExitWindowsLog()[0].Flags, EWX_REBOOT);
}

TEST_F(ShellIconLocations, ShortcutOverlayIsTheValueOfLnkfile) {
  // The seeded model starts with the overlay on; each successful set must read back.
  EXPECT_TRUE(GetShortcutOverlay());
  EXPECT_TRUE(SetShortcutOverlay(false));
  EXPECT_FALSE(GetShortcutOverlay());
  EXPECT_TRUE(SetShortcutOverlay(true));
  EXPECT_TRUE(GetShortcutOverlay());
  // With HKEY_CLASSES_ROOT read-only, the set fails and the overlay stays on.
  SetRegistryRootWritable(HKEY_CLASSES_ROOT, false);
  EXPECT_FALSE(SetShortcutOverlay(false));
  EXPECT_TRUE(GetShortcutOverlay());
}

}  // namespace

namespace {

// Hostile location texts and configuration files, and the seeds of the
// fuzz target that feeds the same readers.
struct THostile {
  const char* name;
  uint8_t mode;  // 0 location, 1 desktop.ini, 2 Autorun.inf (the fuzz target's first byte)
  std::string text;
};

// The test below and the seed writer both read this list, so the corpus and the test cover the
// same inputs. The explicit length 61 keeps the \0 and the \xff byte, which a C string would cut
// off at the \0.
std::vector<THostile> HostileInputs() {
  return {
      {"quotes.txt", 0, "\"\""},
      {"quote.txt", 0, "\""},
      {"commas.txt", 0, std::string(300, ',')},
      {"own_icon.txt", 0, "%1"},
      {"large.txt", 0, std::string(10240, 'a') + ",3"},
      {"placeholders.txt", 0, "%SystemRoot%\\%WinDir%\\%SystemDrive%shell32.dll,-137"},
      {"desktop.ini", 1, "[.ShellClassInfo]\r\nIconFile=%SystemRoot%\\System32\\shell32.dll\r\nIconIndex=-137\r\n"},
      {"broken_desktop.ini", 1, std::string("[.ShellClassInfo\n=\nIconFile\nIconIndex=99999999999999999999\n\0\xff", 61)},
      {"autorun.inf", 2, "[AutoRun]\r\nicon=AutoRunE.ico,0\r\nopen=setup.exe\r\n"},
      {"broken_autorun.inf", 2, "[AutoRun]\nicon=" + std::string(5000, ',') + "\n[AutoRun\n"},
  };
}

TEST_F(ShellIconLocations, HostileLocationsAndFilesGiveNoIconAndNoCrash) {
  SetModelDrive('E', DRIVE_REMOVABLE);
  ForceDirectories("C:\\F");
  // Mode 0 texts go through parse, split and extract, and only the placeholder text may give an
  // icon. The other texts are written as desktop.ini in C:\F or as Autorun.inf on the removable
  // E:, and only the well-formed desktop.ini may yield a location.
  for (const THostile& h : HostileInputs()) {
    std::string file, indexText;
    int index = 0;
    bool fromFile = false;
    if (h.mode == 0) {
      ParseIconLocation(h.text, file, index);
      SplitIconLocation(h.text, file, indexText, fromFile);
      HICON icon = ExtractIconFromLocation(h.text);
      if (h.text != "%SystemRoot%\\%WinDir%\\%SystemDrive%shell32.dll,-137") {
        EXPECT_EQ(icon, nullptr) << h.name;
      }
      if (icon) DestroyIcon(icon);
    } else {
      qvtest::WriteFileBytes(Native(h.mode == 1 ? "C:\\F\\desktop.ini" : "E:\\Autorun.inf"),
                             std::vector<uint8_t>(h.text.begin(), h.text.end()));
      const bool found = h.mode == 1 ? GetFolderIconLocation("C:\\F", file, index) : GetDriveIconLocation("E:\\", file, index);
      EXPECT_EQ(found, std::string(h.name) == "desktop.ini") << h.name;
    }
  }
  std::string file;
  int index = 0;
  // Quotes holding nothing count as a named file, "\"\"" as it stands; 300 commas name nothing.
  EXPECT_TRUE(ParseIconLocation("\"\"", file, index));
  EXPECT_EQ(file, "\"\"");
  EXPECT_FALSE(ParseIconLocation(std::string(300, ','), file, index));
  SetModelDrive('E', DRIVE_NO_ROOT_DIR);
}

TEST(FuzzSeeds, IconLocationSeedsWrittenWhenAskedAndPresent) {
  // A non-empty QV_WRITE_FUZZ_SEEDS both picks the directory and switches to writing. Otherwise
  // the test only checks that every seed exists under the source tree's fuzz/corpus.
  const std::filesystem::path corpus =
      std::getenv("QV_WRITE_FUZZ_SEEDS") && *std::getenv("QV_WRITE_FUZZ_SEEDS")
          ? std::filesystem::path(std::getenv("QV_WRITE_FUZZ_SEEDS"))
          : std::filesystem::path(QV_SOURCE_DIR) / "fuzz" / "corpus";
  const bool write = std::getenv("QV_WRITE_FUZZ_SEEDS") && *std::getenv("QV_WRITE_FUZZ_SEEDS");
  for (const THostile& h : HostileInputs()) {
    const std::filesystem::path file = corpus / "icon_locations" / h.name;
    // Each seed is the mode byte followed by the text. The vector is filled with the mode and the
    // text is copied from offset 1, so "%1" becomes 00 '%' '1'.
    std::vector<uint8_t> bytes(h.text.size() + 1, h.mode);
    std::copy(h.text.begin(), h.text.end(), bytes.begin() + 1);
    if (write) {
      std::filesystem::create_directories(file.parent_path());
      qvtest::WriteFileBytes(file.string(), bytes);
    } else {
      EXPECT_TRUE(std::filesystem::exists(file)) << file << " is missing: write the seeds again";
    }
  }
}

}  // namespace
