// The shell's folder browser over the Windows model (its tree, the callback
// protocol, selection and OK from the caller, item lists), and the window list
// calls EnumWindows and FindWindow.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "../win/model_root.h"
#include "platform/ui/shell_browse.h"
#include "platform/ui/std_edits.h"
#include "platform/ui/window_list.h"
#include "platform/win/system_folders.h"
#include "test_support.h"
#include "ui_test_support.h"

using namespace headless;

namespace {

// Fixture that points the Windows model at a temporary folder: SetUp fills it with a few folders,
// marks drive D as a CD drive and adds a link out of the model, and TearDown puts both settings
// back before the base class tears the UI down.
class ShellBrowse : public UiTest {
protected:
  void SetUp() override {
    UiTest::SetUp();
    // Read before SetWindowsModelRoot changes it, so TearDown can restore the root the other tests
    // expect.
    saved = WindowsModelRoot();
    SetWindowsModelRoot(dir.Path().string());
    for (const char* f : {"Program Files/Foo", "Windows/System32", "drives/D/Music"})
      std::filesystem::create_directories(dir.Path() / f);
    // The tree names a drive by its type, so this is what makes D show as "CD Drive (D:)";
    // TearDown undoes it with DRIVE_NO_ROOT_DIR.
    SetModelDrive('D', DRIVE_CDROM);
    // A link out of the model is never listed.
    std::filesystem::create_directory_symlink("/", dir.Path() / "Escape");
  }
  void TearDown() override {
    SetModelDrive('D', DRIVE_NO_ROOT_DIR);
    SetWindowsModelRoot(saved);
    UiTest::TearDown();
  }
  // Screenshots go under QV_BINARY_DIR/test-output, and the folder is created first so SaveToPng
  // has somewhere to write.
  static std::string OutputFile(const std::string& name) {
    const auto out = std::filesystem::path(QV_BINARY_DIR) / "test-output";
    std::filesystem::create_directories(out);
    return (out / name).string();
  }
  qvtest::TempDir dir;
  std::string saved;
};

// Reaches Callback through BROWSEINFOA::lParam, which hands it back as the last argument on every
// call.
struct TCallbackLog {
  std::vector<std::string> events;
  HWND window = nullptr;
};

// On BFFM_INITIALIZED it logs the event and asks the dialog to select C:\Program Files; on
// BFFM_SELCHANGED it logs the new item's path, or "(no path)" for an item without one, such as My
// Computer.
int Callback(HWND window, UINT msg, LPARAM lParam, LPARAM data) {
  auto* log = reinterpret_cast<TCallbackLog*>(data);
  log->window = window;
  if (msg == BFFM_INITIALIZED) {
    log->events.push_back("initialized");
    // A wParam of 1 says lParam is a path string rather than an item list.
    SendMessage(window, BFFM_SETSELECTIONA, 1, reinterpret_cast<LPARAM>("C:\\Program Files"));
  } else if (msg == BFFM_SELCHANGED) {
    char path[MAX_PATH];
    log->events.push_back(SHGetPathFromIDList(reinterpret_cast<LPCITEMIDLIST>(lParam), path) ? path : "(no path)");
  }
  return 0;
}

// The step given to Headless().Then runs while SHBrowseForFolder below is blocked in its dialog,
// and it ends that dialog by pressing OK.
TEST_F(ShellBrowse, ShowsTheModelsDrivesAndFoldersAndHandsBackTheChosenPath) {
  TCallbackLog log;
  char display[MAX_PATH] = {};
  BROWSEINFOA info{};
  info.pszDisplayName = display;
  info.ulFlags = BIF_RETURNONLYFSDIRS;
  info.lpfn = Callback;
  info.lParam = reinterpret_cast<LPARAM>(&log);
  std::vector<std::string> rows;
  int selected = -1;
  // okOnComputer starts true, so its check fails unless the step really ran and found OK disabled.
  bool okOnFolder = false, okOnComputer = true;
  Headless().Then([&] {
    HWND b = ActiveBrowseDialog();
    rows = BrowseDialogRows(b);
    selected = BrowseDialogSelection(b);
    okOnFolder = BrowseDialogOkEnabled(b);
    Screen->ActiveForm()->SaveToPng(OutputFile("shell_browse_for_folder.png"));
    BrowseDialogSelectRow(b, 1);  // My Computer: no file-system path
    okOnComputer = BrowseDialogOkEnabled(b);
    // Going back to the row the callback chose enables OK again, so the press returns Program
    // Files.
    BrowseDialogSelectRow(b, selected);
    BrowseDialogPress(b, true);
  });
  LPITEMIDLIST item = SHBrowseForFolder(&info);
  ASSERT_NE(item, nullptr);
  char path[MAX_PATH] = {};
  EXPECT_TRUE(SHGetPathFromIDList(item, path));
  EXPECT_STREQ(path, "C:\\Program Files");
  EXPECT_STREQ(display, "Program Files");
  // The caller owns the returned list; once it is freed, a live count of zero shows the dialog
  // freed all of its own lists.
  CoTaskMemFree(item);
  EXPECT_EQ(LiveItemIdLists(), 0);
  // Each level of the tree is indented by two more spaces.
  EXPECT_EQ(rows, (std::vector<std::string>{"Desktop", "  My Computer", "    Local Disk (C:)", "      Program Files",
                                            "      Windows", "    CD Drive (D:)"}));
  // Row 3 is Program Files, selected by the callback's BFFM_SETSELECTIONA during initialization.
  EXPECT_EQ(selected, 3);
  EXPECT_TRUE(okOnFolder);
  EXPECT_FALSE(okOnComputer);
  // Moving through My Computer adds events in the middle, so only the first, second and last
  // events are pinned.
  ASSERT_GE(log.events.size(), 2u);
  EXPECT_EQ(log.events[0], "initialized");
  EXPECT_EQ(log.events[1], "C:\\Program Files");
  EXPECT_EQ(log.events.back(), "C:\\Program Files");
}

// A click on a node's box opens it (and closes it again) without moving the
// selection; a click on the name selects as before.
TEST_F(ShellBrowse, AClickOnTheBoxOpensAndClosesTheNode) {
  BROWSEINFOA info{};
  std::vector<std::string> before, opened, closed;
  int selectedBefore = -1, selectedOpened = -1, selectedAfterName = -1;
  Headless().Then([&] {
    HWND b = ActiveBrowseDialog();
    TListBox* tree = nullptr;
    std::vector<TWinControl*> all;
    Screen->ActiveForm()->GetTabOrderList(all);
    for (TWinControl* c : all)
      if (auto* l = dynamic_cast<TListBox*>(c)) tree = l;
    ASSERT_NE(tree, nullptr);
    BrowseDialogSelectRow(b, 1);  // My Computer
    before = BrowseDialogRows(b);
    selectedBefore = BrowseDialogSelection(b);
    // "Local Disk (C:)", closed: its box.
    const TRect box = BrowseDialogBoxRect(b, 2);
    ASSERT_GT(box.right, box.left);
    // Clicking the centre of the box of row 2 opens Local Disk (C:), and the rows below it shift
    // down by two.
    Click(tree, (box.left + box.right) / 2, (box.top + box.bottom) / 2);
    ProcessMessages();
    opened = BrowseDialogRows(b);
    selectedOpened = BrowseDialogSelection(b);
    Screen->ActiveForm()->SaveToPng(OutputFile("shell_browse_box_opened.png"));
    const TRect again = BrowseDialogBoxRect(b, 2);
    Click(tree, (again.left + again.right) / 2, (again.top + again.bottom) / 2);
    ProcessMessages();
    closed = BrowseDialogRows(b);
    const TRect name = tree->ItemRect(2);
    // 40 pixels right of the box, on row 2's line, the click lands on the name and so moves the
    // selection.
    Click(tree, again.right + 40, (name.top + name.bottom) / 2);
    ProcessMessages();
    selectedAfterName = BrowseDialogSelection(b);
    BrowseDialogPress(b, false);
  });
  // Cancel makes SHBrowseForFolder return nullptr.
  EXPECT_EQ(SHBrowseForFolder(&info), nullptr);
  EXPECT_EQ(before, (std::vector<std::string>{"Desktop", "  My Computer", "    Local Disk (C:)", "    CD Drive (D:)"}));
  EXPECT_EQ(opened, (std::vector<std::string>{"Desktop", "  My Computer", "    Local Disk (C:)", "      Program Files",
                                              "      Windows", "    CD Drive (D:)"}));
  EXPECT_EQ(selectedBefore, 1);
  EXPECT_EQ(selectedOpened, 1);
  EXPECT_EQ(closed, before);
  EXPECT_EQ(selectedAfterName, 2);
  EXPECT_EQ(LiveItemIdLists(), 0);
}

TEST_F(ShellBrowse, CancelGivesNoItemAndTheCallerCanDisableOk) {
  BROWSEINFOA info{};
  bool okAfter = true;
  // A lambda with no captures converts to the plain function pointer that lpfn takes.
  info.lpfn = [](HWND window, UINT msg, LPARAM, LPARAM) {
    // Disabling OK on every selection change leaves it off even on Local Disk (C:), a row that has
    // a path.
    if (msg == BFFM_SELCHANGED) SendMessage(window, BFFM_ENABLEOK, 0, 0);
    return 0;
  };
  Headless().Then([&] {
    HWND b = ActiveBrowseDialog();
    BrowseDialogSelectRow(b, 2);
    okAfter = BrowseDialogOkEnabled(b);
    BrowseDialogPress(b, false);
  });
  EXPECT_EQ(SHBrowseForFolder(&info), nullptr);
  EXPECT_FALSE(okAfter);
  EXPECT_EQ(LiveItemIdLists(), 0);
}

TEST_F(ShellBrowse, RootsOfTheTreeAndTheHookSeeTheMessagesFirst) {
  LPITEMIDLIST drives = nullptr, network = nullptr;
  ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_DRIVES, &drives), S_OK);
  ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_NETWORK, &network), S_OK);
  LPITEMIDLIST other = nullptr;
  EXPECT_EQ(SHGetSpecialFolderLocation(nullptr, 0x7777, &other), E_INVALIDARG);
  // Prefilled with "x", so the check below shows that a failed call empties the buffer.
  char path[MAX_PATH] = "x";
  EXPECT_FALSE(SHGetPathFromIDList(drives, path));
  EXPECT_STREQ(path, "");

  BROWSEINFOA info{};
  // With My Computer as the root, it becomes the top row and Desktop is not shown.
  info.pidlRoot = drives;
  std::vector<std::string> rows;
  std::vector<UINT> heard;
  bool closed = false;
  Headless().Then([&] {
    HWND b = ActiveBrowseDialog();
    // The hook sees each message before the dialog does; returning true for WM_COMMAND keeps the
    // Help click from reaching the dialog, which stays open for the second step.
    SetBrowseDialogHook(b, [&](TMessage& m) {
      heard.push_back(m.Msg);
      if (m.Msg == WM_NCDESTROY) closed = true;
      // The hook keeps the Help command to itself.
      return m.Msg == WM_COMMAND;
    });
    HWND help = AddBrowseDialogButton(b, "Help", 0xFFFF, 12);
    EXPECT_NE(help, nullptr);
    EXPECT_NE(FindBrowseDialogButton(b), nullptr);
    Click(static_cast<TControl*>(TWinControl::FindControl(help)));
  });
  // This step runs only after the first, on the same dialog.
  Headless().Then([&] {
    HWND b = ActiveBrowseDialog();
    rows = BrowseDialogRows(b);
    BrowseDialogPress(b, false);
  });
  EXPECT_EQ(SHBrowseForFolder(&info), nullptr);
  EXPECT_EQ(rows, (std::vector<std::string>{"My Computer", "  Local Disk (C:)", "  CD Drive (D:)"}));
  EXPECT_NE(std::find(heard.begin(), heard.end(), WM_COMMAND), heard.end());
  // WM_NCDESTROY still reaches the hook when the dialog is destroyed.
  EXPECT_TRUE(closed);

  info.pidlRoot = network;
  Headless().Then([&] {
    rows = BrowseDialogRows(ActiveBrowseDialog());
    BrowseDialogPress(ActiveBrowseDialog(), false);
  });
  EXPECT_EQ(SHBrowseForFolder(&info), nullptr);
  EXPECT_EQ(rows, (std::vector<std::string>{"Entire Network"}));
  // The special-folder lists belong to the caller; freeing them brings the live count to zero.
  CoTaskMemFree(drives);
  CoTaskMemFree(network);
  EXPECT_EQ(LiveItemIdLists(), 0);
}

TEST_F(UiTest, EnumWindowsAndFindWindowSeeTheProgramsOwnForms) {
  TForm* a = MakeForm();
  a->SetCaption("First");
  TForm* b = MakeForm();
  b->SetCaption("Second");
  std::vector<HWND> seen;
  // The callback gets each top-level window along with the vector's address passed as LPARAM.
  EnumWindows([](HWND w, LPARAM data) {
        reinterpret_cast<std::vector<HWND>*>(data)->push_back(w);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&seen));
  EXPECT_NE(std::find(seen.begin(), seen.end(), a->Handle()), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), b->Handle()), seen.end());
  int calls = 0;
  // Returning FALSE stops the enumeration after the first window, so calls ends at 1.
  EnumWindows([](HWND, LPARAM data) {
        ++*reinterpret_cast<int*>(data);
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&calls));
  EXPECT_EQ(calls, 1);
  // "second" finds the form captioned "Second", so the caption match ignores case; a null class,
  // as in the next line, matches any class.
  EXPECT_EQ(FindWindow("TForm", "second"), b->Handle());
  EXPECT_EQ(FindWindow(nullptr, "First"), a->Handle());
  EXPECT_EQ(FindWindow("Progman", "Program Manager"), nullptr);
  char name[16];
  // GetClassName returns the number of characters copied, 5 for "TForm".
  EXPECT_EQ(GetClassName(a->Handle(), name, sizeof name), 5);
  EXPECT_STREQ(name, "TForm");
}

}  // namespace
