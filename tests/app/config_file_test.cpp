// The settings file: its place, writes that cannot reach the disk, and the
// main window's placement.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <utility>

#include "app/config_file.h"
#include "app/window_animation.h"
#include "base/path_utils.h"
#include "base/registry_helpers.h"
#include "platform/rtl/paths.h"
#include "platform/ui/forms.h"
#include "platform/win/desktop_settings.h"
#include "platform/win/registry.h"
#include "test_support.h"

namespace {

// A Windows model of our own with the application-data folder at appData.
class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FSavedRoot = WindowsModelRoot();
    SetWindowsModelRoot(FTemp.File("model"));
    ReloadRegistryStore();
    FAppData = FTemp.File("appdata");
    std::filesystem::create_directories(FAppData);
    WriteRegistryString(HKEY_CURRENT_USER,
                        "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders\\AppData", FAppData);
    ResetConfigFileName();
  }
  void TearDown() override {
    ResetConfigFileName();
    SetWindowsModelRoot(FSavedRoot);
    ReloadRegistryStore();
  }
  qvtest::TempDir FTemp;
  std::string FAppData;

 private:
  std::string FSavedRoot;
};

TEST_F(ConfigFileTest, LivesInTheProgramsFolderUnderApplicationData) {
  const std::string name = GetConfigFileName();
  EXPECT_EQ(name, FAppData + "\\quorvane\\config.ini");
  EXPECT_TRUE(ConfigFolderReady());
  EXPECT_TRUE(std::filesystem::is_directory(FAppData + "/quorvane"));
  auto ini = TConfigFile::Open();
  ini->WriteInteger("Cfg", "PasteImageAs", 3);
  EXPECT_FALSE(ini->InMemory());
  EXPECT_EQ(TConfigFile(name).ReadInteger("Cfg", "PasteImageAs", 0), 3);
}

TEST_F(ConfigFileTest, FolderThatCannotBeMadeKeepsSettingsInMemoryAndSaysSoOnce) {
  // A file where the program's folder should be.
  std::ofstream(FAppData + "/quorvane") << "in the way";
  auto ini = TConfigFile::Open();
  EXPECT_FALSE(ConfigFolderReady());
  EXPECT_TRUE(ini->InMemory());
  TWindowPlacement w{10, 20, 800, 600, false, false};
  TMainWindowSettings s;
  s.PasteImageAs = 2;
  s.LastOpen = "C:\\pictures\\a.png";
  EXPECT_NO_THROW(SaveMainWindowSettings(*ini, s, w));
  EXPECT_EQ(ini->ReadInteger("Cfg", "WinWidth", 0), 800);
  EXPECT_EQ(ini->ReadString("Last", "Open", ""), "C:\\pictures\\a.png");
  // The folder as the file system names it, without the Windows separators
  // the name is built with.
  const std::string notice = ini->TakeNotice();
  EXPECT_NE(notice.find("config.ini"), std::string::npos);
  EXPECT_NE(notice.find(" " + FAppData + "/quorvane/config.ini;"), std::string::npos) << notice;
  EXPECT_EQ(notice.find('\\'), std::string::npos) << notice;
  EXPECT_EQ(ini->TakeNotice(), "");
}

// A user without a home folder (no HOME, no entry in the user database, no
// XDG_CONFIG_HOME): no settings file at all, the settings in memory, and a
// notice that says why.
TEST_F(ConfigFileTest, WithoutAHomeFolderTheSettingsStayInMemory) {
  qvtest::ScopedEnv home("HOME", nullptr);
  qvtest::ScopedEnv config("XDG_CONFIG_HOME", nullptr);
  const auto database = std::exchange(UserDatabaseHome, [] { return std::string(); });
  ReloadRegistryStore();  // as a new process reads it: no application-data folder in it
  ResetConfigFileName();
  EXPECT_EQ(GetConfigFileName(), "");
  EXPECT_FALSE(ConfigFolderReady());
  auto ini = TConfigFile::Open();
  EXPECT_TRUE(ini->InMemory());
  ini->WriteInteger("Cfg", "PasteImageAs", 2);
  EXPECT_EQ(ini->ReadInteger("Cfg", "PasteImageAs", 0), 2);
  EXPECT_EQ(ini->TakeNotice(),
            "Settings cannot be saved: this user has no home folder; the next start will not have them.");
  UserDatabaseHome = database;
}

TEST_F(ConfigFileTest, WriteThatFailsLaterAlsoFallsBackToMemory) {
  // The file's name is taken by a folder, so the first write fails.
  const std::string name = FTemp.File("blocked.ini");
  std::filesystem::create_directories(name);
  TConfigFile ini(name);
  EXPECT_FALSE(ini.InMemory());
  EXPECT_NO_THROW(ini.WriteBool("Cfg", "SaveWinSize", false));
  EXPECT_TRUE(ini.InMemory());
  EXPECT_FALSE(ini.ReadBool("Cfg", "SaveWinSize", true));
  EXPECT_FALSE(ini.TakeNotice().empty());
}

// A fresh home has no ~/.config yet: it is made, and nothing is written beside
// the program.
TEST_F(ConfigFileTest, AMissingApplicationDataFolderIsMadeNotThePrograms) {
  const std::string missing = FTemp.File("home/.config");
  WriteRegistryString(HKEY_CURRENT_USER,
                      "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders\\AppData", missing);
  bool ready = false;
  const std::string name = BuildConfigFileName(ready);
  EXPECT_TRUE(ready);
  EXPECT_EQ(name, missing + "\\quorvane\\config.ini");
  EXPECT_TRUE(std::filesystem::is_directory(missing + "/quorvane"));
  EXPECT_EQ(name.find(GetApplicationDir()), std::string::npos);
}

// A home folder moved (renamed, restored elsewhere) between two runs: the
// second run finds its settings beside it, and nothing is made or written
// where the home folder was. The registry store stays where it is, as it does
// when XDG_DATA_HOME names it.
TEST_F(ConfigFileTest, AMovedHomeFolderKeepsItsSettingsAndLeavesTheOldPlaceAlone) {
  namespace fs = std::filesystem;
  const std::string before = FTemp.File("before"), after = FTemp.File("after");
  fs::create_directories(before + "/.config");
  auto run = [&](const std::string& home, const std::function<void()>& use) {
    qvtest::ScopedEnv config("XDG_CONFIG_HOME", (home + "/.config").c_str());
    ReloadRegistryStore();  // as a new process reads it
    ResetConfigFileName();
    use();
    // Something else of the run changes the registry too.
    WriteRegistryString(HKEY_CURRENT_USER, "Software\\Quorvane\\Runs", home);
  };
  run(before, [] { TConfigFile::Open()->WriteInteger("Cfg", "PasteImageAs", 3); });
  ASSERT_TRUE(fs::exists(before + "/.config/quorvane/config.ini"));
  fs::rename(before, after);
  run(after, [&] {
    EXPECT_EQ(GetConfigFileName(), after + "/.config\\quorvane\\config.ini");
    auto ini = TConfigFile::Open();
    EXPECT_EQ(ini->ReadInteger("Cfg", "PasteImageAs", 0), 3);
    ini->WriteInteger("Cfg", "PasteImageAs", 4);
  });
  EXPECT_FALSE(fs::exists(before)) << "the old home folder was made again";
  EXPECT_EQ(TConfigFile(after + "/.config/quorvane/config.ini").ReadInteger("Cfg", "PasteImageAs", 0), 4);
}

// ---- placement ----

// The placement a case expects: where the window lies and how it shows.
struct Placed {
  int Left, Top, Width, Height;
  bool Maximized, PositionDesigned;
};

struct PlacementCase {
  const char* what;
  std::vector<std::pair<const char*, int>> keys;  // "Cfg" integers; SaveWinSize as 0/1
  Placed expect;
  std::vector<TRect> workAreas = {{0, 0, 1024, 768}};  // the primary screen's first
  TWindowPlacement start = {50, 60, 700, 500, false, false};  // as the framework placed the window
};

// The window comes back where it was, as far as the whole of it lies on a
// screen's work area: a place saved on a larger screen, on a screen since
// unplugged, or beside the desktop's panels is moved onto the work area and
// made no larger than it; a place on a screen still there stays.
TEST_F(ConfigFileTest, PlacementKeysBringTheWholeWindowOntoAWorkArea) {
  const Placed designed{50, 60, 700, 500, false, false};
  const TRect second{1024, -200, 2304, 824};  // a screen right of the primary one
  // A window whose smallest size is 740 x 760, no more than a screen's work
  // area, and 17 wider where that is lower (a column scrolls there, its bar
  // beside it); a 1920 x 1050 primary screen with a lower panel to its right.
  const auto leastOn = [](const TRect& a) {
    const int h = std::min<int>(760, a.bottom - a.top);
    return TSize{h < 760 ? 757 : 740, h};
  };
  const TWindowPlacement tall{50, 60, 1000, 760, false, false, 740, 760, leastOn};
  const std::vector<TRect> besidePanel{{0, 0, 1920, 1050}, {1920, 0, 2944, 570}};
  const PlacementCase cases[] = {
      {"nothing stored", {}, designed},
      {"maximised", {{"WinHeight", -1}, {"WinWidth", 900}, {"WinLeft", 5}}, {50, 60, 700, 500, true, false}},
      {"height 99 ignored", {{"WinHeight", 99}, {"WinWidth", 800}}, {50, 60, 800, 500, false, false}},
      {"larger than the screen", {{"WinHeight", 5000}, {"WinWidth", 5000}}, {0, 0, 1024, 768, false, false}},
      {"left absent keeps the framework's place",
       {{"WinLeft", -100000}, {"WinTop", 40}},
       {50, 40, 700, 500, false, true}},
      {"past the right and bottom", {{"WinLeft", 2000}, {"WinTop", 2000}}, {324, 268, 700, 500, false, true}},
      {"off the left and top", {{"WinLeft", -2000}, {"WinTop", -50}}, {0, 0, 700, 500, false, true}},
      {"not saved", {{"SaveWinSize", 0}, {"WinWidth", 800}, {"WinLeft", 5}}, designed},
      {"saved at the right of a 1600 x 1000 screen, back on 800 x 600",
       {{"WinLeft", 900}, {"WinTop", 300}, {"WinWidth", 1000}, {"WinHeight", 700}},
       {0, 0, 800, 600, false, true},
       {{0, 0, 800, 600}}},
      {"the same on 1024 x 600 with a task bar",
       {{"WinLeft", 900}, {"WinTop", 300}, {"WinWidth", 1000}, {"WinHeight", 700}},
       {24, 0, 1000, 570, false, true},
       {{0, 0, 1024, 570}}},
      {"on a second screen since unplugged", {{"WinLeft", 5000}, {"WinTop", 100}}, {324, 100, 700, 500, false, true}},
      {"on a second screen still there", {{"WinLeft", 1500}, {"WinTop", -100}}, {1500, -100, 700, 500, false, true},
       {{0, 0, 1024, 768}, second}},
      {"mostly on the second screen, past its bottom", {{"WinLeft", 900}, {"WinTop", 700}},
       {1024, 324, 700, 500, false, true}, {{0, 0, 1024, 768}, second}},
      {"panels at the top and left", {{"WinLeft", 0}, {"WinTop", 0}}, {60, 28, 700, 500, false, true},
       {{60, 28, 1024, 768}}},
      {"the largest integers", {{"WinLeft", 2147483000}, {"WinWidth", 2147483000}, {"WinTop", -2147483000}},
       {0, 0, 1024, 500, false, true}},
      {"the largest width on a screen left of the primary one, past a gap",
       {{"WinLeft", -5000}, {"WinWidth", 2147483647}, {"WinTop", 0}},
       {-5000, 0, 4900, 500, false, true},
       {{0, 0, 1024, 768}, {-5000, 0, -100, 768}}},
      {"the largest height on a screen above the primary one, past a gap",
       {{"WinTop", -5000}, {"WinHeight", 2147483647}},
       {50, -5000, 700, 4900, false, true},
       {{0, 0, 1024, 768}, {0, -5000, 1024, -100}}},
      {"a size saved below the window's smallest, at the right and bottom",
       {{"WinLeft", 1000}, {"WinTop", 700}, {"WinWidth", 100}, {"WinHeight", 100}},
       {324, 268, 700, 500, false, true},
       {{0, 0, 1024, 768}},
       {50, 60, 700, 500, false, false, 700, 500}},
      {"designed for more than the screen, nothing stored", {}, {0, 0, 800, 570, false, false}, {{0, 0, 800, 570}},
       {10, 20, 828, 710, false, false}},
      {"designed taller than the screen, nothing stored", {}, {0, 28, 1024, 572, false, false}, {{0, 28, 1024, 600}},
       {98, 28, 828, 710, false, false}},
      {"designed taller than the screen, its width saved", {{"WinWidth", 700}}, {98, 28, 700, 572, false, false},
       {{0, 28, 1024, 600}}, {98, 28, 828, 710, false, false}},
      {"saved on a lower panel as tall as the smallest size on the primary",
       {{"WinLeft", 1924}, {"WinTop", 0}, {"WinWidth", 1000}, {"WinHeight", 760}},
       {1924, 0, 1000, 570, false, true}, besidePanel, tall},
      {"saved on the panel narrower than the smallest width there",
       {{"WinLeft", 2900}, {"WinTop", 0}, {"WinWidth", 740}, {"WinHeight", 570}},
       {2187, 0, 757, 570, false, true}, besidePanel, tall},
      {"the same width on the primary screen", {{"WinLeft", 100}, {"WinTop", 0}, {"WinWidth", 740}, {"WinHeight", 570}},
       {100, 0, 740, 760, false, true}, besidePanel, tall},
  };
  for (const auto& c : cases) {
    const std::string file = FTemp.File(std::string("p") + std::to_string(&c - cases) + ".ini");
    TConfigFile ini(file);
    for (auto [k, v] : c.keys) ini.WriteInteger("Cfg", k, v);
    TWindowPlacement w = c.start;
    LoadWindowPlacement(ini, "Cfg", w, true, c.workAreas, nullptr);
    EXPECT_EQ(w.Left, c.expect.Left) << c.what;
    EXPECT_EQ(w.Top, c.expect.Top) << c.what;
    EXPECT_EQ(w.Width, c.expect.Width) << c.what;
    EXPECT_EQ(w.Height, c.expect.Height) << c.what;
    EXPECT_EQ(w.Maximized, c.expect.Maximized) << c.what;
    EXPECT_EQ(w.PositionDesigned, c.expect.PositionDesigned) << c.what;
  }
}

TEST_F(ConfigFileTest, MaximisedWindowWritesOnlyItsHeightAndIsMaximisedWithoutAnimation) {
  TConfigFile ini(FTemp.File("max.ini"));
  SaveWindowPlacement(ini, "Cfg", TWindowPlacement{1, 2, 300, 400, false, false}, true);
  SaveWindowPlacement(ini, "Cfg", TWindowPlacement{9, 9, 999, 999, true, false}, true);
  EXPECT_EQ(ini.ReadInteger("Cfg", "WinHeight", 0), -1);
  EXPECT_EQ(ini.ReadInteger("Cfg", "WinWidth", 0), 300);
  EXPECT_EQ(ini.ReadInteger("Cfg", "WinLeft", 0), 1);
  EXPECT_EQ(ini.ReadInteger("Cfg", "WinTop", 0), 2);

  int maximised = 0;
  TWindowPlacement w{0, 0, 300, 400, true, false};
  EXPECT_TRUE(LoadWindowPlacement(ini, "Cfg", w, true, {{0, 0, 1024, 768}}, [&] { ++maximised; }));
  EXPECT_EQ(maximised, 1);
  EXPECT_EQ(w.Width, 300);
}

TEST_F(ConfigFileTest, MainWindowKeysRoundTrip) {
  TConfigFile ini(FTemp.File("main.ini"));
  TMainWindowSettings s;
  s.PasteImageAs = 7;
  TWindowPlacement w{10, 20, 640, 480, false, false};
  SaveMainWindowSettings(ini, s, w);
  EXPECT_EQ(ini.ReadString("Last", "Open", "none"), "none");  // an empty name is not written
  EXPECT_TRUE(ini.ReadBool("Cfg", "SaveWinSize", false));
  TMainWindowSettings back;
  TWindowPlacement w2{0, 0, 500, 300, false, false};
  LoadMainWindowSettings(ini, back, w2, {{0, 0, 1920, 1080}}, nullptr);
  EXPECT_EQ(back.PasteImageAs, 7);
  EXPECT_EQ(w2.Left, 10);
  EXPECT_EQ(w2.Height, 480);
}

}  // namespace

namespace {

// A maximised start restores and maximises the window with the desktop's
// animation off, and leaves the animation as it found it.
TEST(WindowAnimation, MaximizingLeavesTheAnimationAsItWas) {
  for (const bool on : {true, false}) {
    ResetSystemParameters();
    SetWindowAnimation(on);
    auto* form = new TForm(Application);
    form->SetBounds(10, 10, 200, 100);
    form->Show();
    MaximizeWithoutAnimation(form->Handle());
    EXPECT_EQ(form->WindowState(), wsMaximized) << on;
    EXPECT_EQ(GetWindowAnimation(), on);
    delete form;
  }
  ResetSystemParameters();
}

}  // namespace
