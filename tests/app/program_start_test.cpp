// The "-uninstall" switch and the save dialogs' overwrite check.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/program_start.h"
#include "platform/rtl/object.h"
#include "platform/win/internet.h"
#include "platform/win/shell.h"
#include "hang_limit.h"
#include "test_support.h"

namespace {

TEST(UninstallSwitch, OnlyTheExactSwitchAloneEndsTheProgram) {
  SetInternetModel(imConnected);
  ClearShellExecuteLog();
  EXPECT_FALSE(HandleUninstallSwitch({}));
  EXPECT_FALSE(HandleUninstallSwitch({"-UNINSTALL"}));
  EXPECT_FALSE(HandleUninstallSwitch({"-uninstall", "x"}));
  EXPECT_TRUE(ShellExecuteLog().empty());
  EXPECT_TRUE(HandleUninstallSwitch({"-uninstall"}));
  ASSERT_EQ(ShellExecuteLog().size(), 1u);
  EXPECT_EQ(ShellExecuteLog()[0].File, kFeedbackPage);
  EXPECT_EQ(ShellExecuteLog()[0].Verb, "");
  // Offline: nothing opens, and the program still ends.
  SetInternetModel(imOffline);
  ClearShellExecuteLog();
  EXPECT_TRUE(HandleUninstallSwitch({"-uninstall"}));
  EXPECT_TRUE(ShellExecuteLog().empty());
  SetInternetModel(imMachine);
}

// The data module's check tests the name its callers write: the pattern's
// extension appended unless the name ends in it, in whatever case.
TEST(OverwriteCheck, TestsTheNameThatSaveWrites) {
  const struct {
    const char *typed, *pattern, *written;
  } cases[] = {{"a", "ico", "a.ico"},         {"a.ico", "ico", "a.ico"}, {"a.ICO", "ico", "a.ICO"},
               {"a.", "ico", "a.ico"},        {"a", "ICO", "a.ico"},     {"a.png", "ico", "a.png.ico"},
               {"a.png", "*", "a.png"},       {"a.png", "", "a.png"}};
  for (const auto& c : cases) EXPECT_EQ(NameThatWillBeWritten(c.typed, c.pattern), c.written) << c.typed << " " << c.pattern;

  qvtest::TempDir dir;
  std::ofstream(dir.File("a.ico")) << "x";
  std::string asked;
  auto no = [&](const std::string& q) {
    asked = q;
    return false;
  };
  EXPECT_FALSE(SaveDialogCanClose(dir.File("a.ico"), no));
  EXPECT_EQ(asked, "File " + dir.File("a.ico") + " already exists. Overwrite?");
  EXPECT_TRUE(SaveDialogCanClose(dir.File("a.ico"), [](const std::string&) { return true; }));
  asked.clear();
  EXPECT_TRUE(SaveDialogCanClose(NameThatWillBeWritten(dir.File("a.png"), "ico"), no));
  EXPECT_TRUE(asked.empty());
}

}  // namespace

namespace {

// Forms streamed from resources may hold icon lists: the start-up makes their
// holder's class known by name.
TEST(StartLibrariesTest, TheIconListHolderClassIsKnownByName) {
  StartLibraries();
  TPersistentClass c = GetClass("TIconListHolder");
  ASSERT_NE(c, nullptr);
}

}  // namespace

namespace {

// The program as a new user starts it, with a home of its own and no desktop:
// the settings go under that home's .config/quorvane, the window's picture to
// the name given, and nothing is written beside the program.
TEST(ProgramRun, AFreshHomeGetsTheSettingsAndNothingGoesBesideTheProgram) {
  const std::string program = std::string(QV_BINARY_DIR) + "/quorvane";
  if (!std::filesystem::exists(program)) GTEST_SKIP() << "the program is not built";
  const std::string besideProgram = std::string(QV_BINARY_DIR) + "/config.ini";
  const bool wasThere = std::filesystem::exists(besideProgram);
  const auto before = wasThere ? std::filesystem::last_write_time(besideProgram) : std::filesystem::file_time_type{};
  qvtest::TempDir home;
  const std::string picture = home.File("window.png");
  std::string out;
  const int status = qvtest::RunCommand("cd '" + home.Path().string() + "' && env -u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME='" +
                                            home.Path().string() + "' QUORVANE_UI=headless QUORVANE_PICTURE='" + picture +
                                            "' '" + program + "' 2>&1",
                                        &out);
  ASSERT_EQ(status, 0) << out;
  EXPECT_TRUE(std::filesystem::exists(home.File(".config/quorvane/config.ini"))) << out;
  EXPECT_TRUE(std::filesystem::exists(picture)) << out;
  EXPECT_FALSE(std::filesystem::exists(home.File("quorvane-window.png")));
  EXPECT_EQ(std::filesystem::exists(besideProgram), wasThere);
  if (wasThere) { EXPECT_EQ(std::filesystem::last_write_time(besideProgram), before); }
}

// Without a desktop, the picture saved to the standard output and piped on
// (QUORVANE_PICTURE=/dev/stdout quorvane | ...): what comes through the pipe
// is one whole PNG and nothing else, each chunk's check right and the last
// one's end the end of the output; what the program says goes to its
// standard error.
TEST(ProgramRun, APictureSavedToThePipedStandardOutputComesThroughAlone) {
  const std::string program = std::string(QV_BINARY_DIR) + "/quorvane";
  if (!std::filesystem::exists(program)) GTEST_SKIP() << "the program is not built";
  qvtest::TempDir home;
  const std::string saidFile = home.File("said.txt");
  std::string out;
  const int status = qvtest::RunCommand("cd '" + home.Path().string() + "' && env -u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME='" +
                                            home.Path().string() + "' QUORVANE_UI=headless QUORVANE_PICTURE=/dev/stdout '" +
                                            program + "' 2>'" + saidFile + "'",
                                        &out);
  const std::vector<uint8_t> saidBytes = qvtest::ReadFileBytes(saidFile);
  const std::string said(saidBytes.begin(), saidBytes.end());
  ASSERT_EQ(status, 0) << said;
  EXPECT_NE(said.find("running without windows"), std::string::npos) << said;
  EXPECT_NE(said.find("the main window as it looks now is in /dev/stdout"), std::string::npos) << said;
  const auto number = [&](size_t at) {
    return uint32_t(uint8_t(out[at])) << 24 | uint32_t(uint8_t(out[at + 1])) << 16 |
           uint32_t(uint8_t(out[at + 2])) << 8 | uint8_t(out[at + 3]);
  };
  ASSERT_EQ(out.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << out.substr(0, 200);
  std::vector<std::string> chunks;
  size_t at = 8;
  while (at + 12 <= out.size() && (chunks.empty() || chunks.back() != "IEND")) {
    const uint32_t length = number(at);
    if (length > out.size() - at - 12) break;
    chunks.push_back(out.substr(at + 4, 4));
    const auto* typeAndData = reinterpret_cast<const Bytef*>(out.data() + at + 4);
    EXPECT_EQ(number(at + 8 + length), uint32_t(crc32(0, typeAndData, length + 4))) << chunks.back();
    at += 12 + length;
  }
  ASSERT_FALSE(chunks.empty());
  EXPECT_EQ(chunks.front(), "IHDR");
  EXPECT_EQ(chunks.back(), "IEND");
  EXPECT_EQ(at, out.size()) << "bytes after the picture: " << out.substr(std::min(at, out.size()), 200);
}

// Started with its standard output, or its output and error, closed: the
// program's own pipes must not take their places. A picture to /dev/stdout
// would go into the program's own signal pipe, which nobody empties, and
// never end; a line said on the standard error would ask the program to stop
// before its picture was saved. A picture sent to a standard handle it was
// started without went nowhere (/dev/null holds its place) and is refused.
TEST(ProgramRun, ClosedStandardHandlesNeitherHangTheSaveNorStopTheRun) {
  const std::string program = std::string(QV_BINARY_DIR) + "/quorvane";
  if (!std::filesystem::exists(program)) GTEST_SKIP() << "the program is not built";
  struct TCase {
    const char* name;
    const char* closed;   // the shell's redirections
    const char* picture;  // where the picture goes; null: a file
    const char* status;   // a picture sent to a closed handle is refused, not told as saved
  } cases[] = {
      {"standard output closed, the picture to /dev/stdout", ">&-", "/dev/stdout", "1\n"},
      {"standard input closed, the picture to /dev/stdin", "<&-", "/dev/stdin", "1\n"},
      {"standard output and error closed, the picture to a file", ">&- 2>&-", nullptr, "0\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    qvtest::TempDir home;
    const std::string picture = c.picture ? c.picture : home.File("window.png");
    const int status = qvtest::RunCommand(
        "cd '" + home.Path().string() + "' && env -u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME='" + home.Path().string() +
        "' QUORVANE_UI=headless QUORVANE_PICTURE='" + picture + "' timeout -s KILL " +
        std::to_string(qvtest::kHangLimit.count()) + " '" + program + "' " + c.closed + "; echo $? >'" +
        home.File("status") + "'");
    const std::vector<uint8_t> ended = qvtest::ReadFileBytes(home.File("status"));
    ASSERT_EQ(status, 0);
    EXPECT_EQ(std::string(ended.begin(), ended.end()), c.status) << "137: still running at the hang limit";
    if (!c.picture) {
      EXPECT_TRUE(std::filesystem::exists(picture));
    }
  }
}

}  // namespace

namespace {

#ifdef QV_CMAKE_COMMAND
// The program as "cmake --install" lays it out in a folder of its own: every
// file the build puts beside the program goes with it, and the installed copy,
// run without a desktop, fills the first page of Customize Windows with the
// icons of the shell's icon library it reads from its data folder.
TEST(InstalledCopy, CarriesEveryDataFileAndItsCustomiserShowsIcons) {
  const std::filesystem::path build(QV_BINARY_DIR);
  if (!std::filesystem::exists(build / "quorvane")) GTEST_SKIP() << "the program is not built";
  qvtest::TempDir prefix, home;
  std::string out;
  ASSERT_EQ(qvtest::RunCommand(std::string("'") + QV_CMAKE_COMMAND + "' --install '" + build.string() +
                                   "' --prefix '" + prefix.Path().string() + "' 2>&1",
                               &out),
            0)
      << out;
  const std::filesystem::path installed = prefix.Path();
  EXPECT_TRUE(std::filesystem::exists(installed / "quorvane"));
  EXPECT_TRUE(std::filesystem::exists(installed / "buttons.png"));
  EXPECT_TRUE(std::filesystem::exists(installed / "readme.txt"));  // the help F1 opens
  int dataFiles = 0;
  for (const auto& entry : std::filesystem::directory_iterator(build / "data")) {
    ++dataFiles;
    const auto there = installed / "data" / entry.path().filename();
    ASSERT_TRUE(std::filesystem::exists(there)) << there;
    EXPECT_EQ(std::filesystem::file_size(there), std::filesystem::file_size(entry.path())) << there;
  }
  EXPECT_GE(dataFiles, 4);
  EXPECT_TRUE(std::filesystem::exists(installed / "data" / "shell32.dll"));

  const std::string picture = home.File("window.png");
  const int status = qvtest::RunCommand("cd '" + home.Path().string() +
                                            "' && env -u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME='" + home.Path().string() +
                                            "' QUORVANE_UI=headless QUORVANE_OPEN=customize-windows QUORVANE_PICTURE='" +
                                            picture + "' '" + (installed / "quorvane").string() + "' 2>&1",
                                        &out);
  ASSERT_EQ(status, 0) << out;
  EXPECT_TRUE(std::filesystem::exists(picture)) << out;
  const std::string shot = home.File("window-customize.png");
  ASSERT_TRUE(std::filesystem::exists(shot)) << out;
  // Kept for a look at what the installed copy showed.
  const auto kept = build / "test-output";
  std::filesystem::create_directories(kept);
  std::filesystem::copy_file(shot, kept / "installed-customize-windows.png",
                             std::filesystem::copy_options::overwrite_existing);
  const std::string said = "Customize Windows shows ";
  const size_t at = out.find(said);
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_GT(std::stoi(out.substr(at + said.size())), 0) << out;
}
#endif

}  // namespace
