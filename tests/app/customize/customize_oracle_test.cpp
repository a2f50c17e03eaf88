// The files the customisers write, read by outside tools: icotool lists every
// .ico with its sizes and depths, wrestool takes the seeded shell library's
// icon groups apart for Pillow to compare with what LoadIconFromLocation reads,
// and Python's configparser reads desktop.ini and Autorun.inf.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/customize/file_type_icons.h"
#include "app/customize/folder_icons.h"
#include "app/customize/shell_icon_locations.h"
#include "app/picture_utils.h"
#include "../dialogs/dialog_run.h"
#include "app/dialogs/select_color.h"
#include "customize_window.h"
#include "platform/rtl/sysutils.h"

using namespace customizetest;

namespace {

// GTEST_SKIP in SetUp skips the test body, so every test here is skipped rather than failed when
// icoutils, Pillow or configparser is absent.
class CustomizeOracle : public CustomizeWindow {
protected:
  void SetUp() override {
    CustomizeWindow::SetUp();
    if (!qvtest::HaveProgram("icotool") || !qvtest::HaveProgram("wrestool") ||
        !qvtest::HavePython("PIL.Image, configparser"))
      GTEST_SKIP() << "icoutils or Pillow missing";
  }
  // Runs icotool -l on the host path of a model file and keeps, per line, only the width, height
  // and bit-depth fields, each followed by a space; a line for a 48-pixel 32-bit image thus
  // becomes "--width=48 --height=48 --bit-depth=32 " plus a newline, the form kThreeSizes is
  // written in.
  static std::string Listing(const std::string& windowsFile) {
    std::string out;
    EXPECT_EQ(qvtest::RunCommand("icotool -l '" + NativePath(windowsFile) + "'", &out), 0) << windowsFile;
    // Only the sizes and depths: offsets differ between writers.
    std::string kept;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      for (const char* field : {"--width=", "--height=", "--bit-depth="}) {
        const size_t at = line.find(field);
        // When a field ends the line, find returns npos and substr takes the rest of the line.
        if (at != std::string::npos) kept += line.substr(at, line.find(' ', at) - at) + " ";
      }
      kept += "\n";
    }
    return kept;
  }
  // Pillow compares the icon with the shell library's icon group of that
  // resource number as wrestool takes it out: the number of sizes that match.
  std::string SameAsWrestool(TAdvancedIcon& icon, const std::string& group) {
    // The files are named by group so several comparisons in one test don't overwrite each other.
    const std::string ours = dir.File("ours" + group + ".ico");
    icon.SaveToFile(ours);
    const std::string theirs = dir.File("theirs" + group + ".ico");
    EXPECT_EQ(qvtest::RunCommand("wrestool -x --type=group_icon --name=" + group + " '" +
                                 NativePath(System32() + "shell32.dll") + "' -o '" + theirs + "'"),
              0);
    // The script exits nonzero when the size lists or any size's RGBA pixels differ, and otherwise
    // prints how many sizes it compared.
    return Python(R"(
import sys
from PIL import IcoImagePlugin, Image
a, b = Image.open(sys.argv[1]), Image.open(sys.argv[2])
sizes = sorted(a.info['sizes'])
assert sizes == sorted(b.info['sizes']), (sizes, b.info['sizes'])
for s in sizes:
    x = a.ico.getimage(s).convert('RGBA')
    y = b.ico.getimage(s).convert('RGBA')
    assert x.tobytes() == y.tobytes(), s
print(len(sizes))
)",
                  {ours, theirs});
  }
  std::string Python(const std::string& script, const std::vector<std::string>& args) {
    const std::string file = dir.File("oracle.py");
    std::ofstream(file) << script;
    std::string command = "/usr/bin/python3 '" + file + "'";
    for (const std::string& a : args) command += " '" + a + "'";
    std::string out;
    // stderr is folded into the output so a failed assertion's traceback shows in the failure
    // message.
    EXPECT_EQ(qvtest::RunCommand(command + " 2>&1", &out), 0) << out;
    return out;
  }
};

// Three images, 48, 32 and 16 pixels, all 32-bit, in the order icotool lists them.
const char* const kThreeSizes =
    "--width=48 --height=48 --bit-depth=32 \n--width=32 --height=32 --bit-depth=32 \n--width=16 --height=16 --bit-depth=32 \n";

TEST_F(CustomizeOracle, IcotoolListsEveryIconTheCustomisersWrite) {
  const std::string shell = System32() + "shell32.dll";
  // Save as and the copies into folders and drive roots.
  ASSERT_TRUE(CopyIconToFile(shell, -137, "C:\\saved.ico"));
  EXPECT_EQ(Listing("C:\\saved.ico"), kThreeSizes);
  ForceDirectories("C:\\Games");
  SetFolderIcon("C:\\Games", shell, 5, true);
  EXPECT_EQ(Listing("C:\\Games\\Cgames.ico"), kThreeSizes);
  SetDriveIcon("D:\\", shell, 11, true);
  EXPECT_EQ(Listing("D:\\AutoRunD.ico"), kThreeSizes);
  // Colorized, and installed for a file type.
  TAdvancedIcon icon;
  LoadIconFromLocation(shell, "3", &icon);
  ColorizeIcon(&icon, clRed);
  SaveIconReplacing(icon, "C:\\colorized.ico", 0x80);
  EXPECT_EQ(Listing("C:\\colorized.ico"), kThreeSizes);
  ASSERT_TRUE(InstallFileTypeIcon(&icon, "txt"));
  EXPECT_EQ(Listing(GetInstalledIconsFolder() + "\\txt.ico"), kThreeSizes);
  // The folder dialog's write, into a folder and into a drive root.
  SetFolderIconFromIcon("C:\\Games", &icon);
  EXPECT_EQ(Listing("C:\\Games\\Cgames.ico"), kThreeSizes);
  SetFolderIconFromIcon("D:\\", &icon);
  // The drive root's icon file name comes from MakeFolderIconName for that root.
  EXPECT_EQ(Listing("D:\\" + MakeFolderIconName("D:\\") + ".ico"), kThreeSizes);
}

TEST_F(CustomizeOracle, WhatTheWindowsSaveAsAndColorizeWriteAndWhatChangePicks) {
  const std::string saved = dir.File("saved");
  // The queued steps run in order inside the one modal run of ShowCustomizeWindowsDialog at the
  // end: save Closed Folder, colorize Open Folder, then change Hard Drive to a picked cell and
  // apply.
  Headless().Then([&] {
    Select("Closed Folder");
    headless::Click(W().btSaveIcon);
  });
  Headless().Then([&] {
    FindControl<TEdit>(Screen->ActiveForm())->SetText(saved);
    DialogRun::Press("&Save");
  });
  Headless().Then([&] {
    Select("Open Folder");
    headless::Click(W().btColorizeIcon);
  });
  Headless().Then([&] { headless::Click(SelectColorForm()->btOk); });
  Headless().Then([&] {
    Select("Hard Drive");
    headless::Click(W().btChangeIcon);
  });
  Headless().Then([&] {
    // Cell 5 of the picker becomes index 5 of the library in the applied location.
    PickCell(5);
    DialogRun::Press("&Open");
  });
  Headless().Then([&] {
    headless::Click(W().btApply);
    headless::Click(W().btCancel);
  });
  ShowCustomizeWindowsDialog();
  EXPECT_EQ(Listing(saved + ".ico"), kThreeSizes);
  EXPECT_EQ(Listing(GetInstalledIconsFolder() + "\\OpenFolder.ico"), kThreeSizes);
  // The pick, applied, is the library's sixth icon group as wrestool takes it.
  const std::string applied = Override(8);
  EXPECT_EQ(applied, System32() + "shell32.dll,5");
  std::string file;
  int index = 0;
  // ParseIconLocation splits the "file,index" text back into its two parts for loading.
  ParseIconLocation(applied, file, index);
  TAdvancedIcon icon;
  LoadIconFromLocation(file, std::to_string(index), &icon);
  // "3\n" is the script's count of sizes compared, all three equal to wrestool's.
  EXPECT_EQ(SameAsWrestool(icon, "6"), "3\n");
}

TEST_F(CustomizeOracle, LoadIconFromLocationMatchesWhatWrestoolTakesFromTheLibrary) {
  const std::string shell = System32() + "shell32.dll";
  struct Case {
    const char* indexText;
    const char* group;  // the resource number wrestool is asked for
  } cases[] = {{"-137", "137"}, {"5", "6"}, {"-138", "138"}};
  for (const Case& c : cases) {
    TAdvancedIcon icon;
    LoadIconFromLocation(shell, c.indexText, &icon);
    // ASSERT stops at a wrong count, before the comparison that would fail on it.
    ASSERT_EQ(icon.Count(), 3) << c.indexText;
    EXPECT_EQ(SameAsWrestool(icon, c.group), "3\n") << c.indexText;
  }
}

TEST_F(CustomizeOracle, ConfigparserReadsDesktopIniAndAutorunInfWithTheirKeys) {
  ForceDirectories("C:\\Games");
  SetFolderIcon("C:\\Games", System32() + "shell32.dll", -137, false);
  SetDriveIcon("D:\\", System32() + "shell32.dll", 11, true);
  // interpolation=None lets values such as "%" be read as they are, and optionxform=str keeps the
  // keys' case, which configparser otherwise lowers.
  const std::string script = R"(
import sys, configparser
p = configparser.ConfigParser(interpolation=None)
p.optionxform = str
p.read(sys.argv[1])
for s in p.sections():
    print('[' + s + ']')
    for k, v in p.items(s):
        print(k + '=' + v)
)";
  EXPECT_EQ(Python(script, {NativePath("C:\\Games\\desktop.ini")}),
            "[.ShellClassInfo]\nIconFile=C:\\Windows\\System32\\shell32.dll\nIconIndex=-137\nConfirmFileOp=0\n"
            "OriginalIcon=%\n");
  // Autorun.inf names the icon relative to the drive root, with index 0.
  EXPECT_EQ(Python(script, {NativePath("D:\\Autorun.inf")}), "[AutoRun]\nicon=AutoRunD.ico,0\n");
}

}  // namespace
