// Every command of the "Customize Windows Icons" window driven as a user does
// (buttons, the lists' popup menu, keys, the icon picker, the save dialog and
// the folder browser) and checked by what it leaves in the Windows model: the
// registry, files and their attributes, the icon cache file, the broadcasts a
// window of the test receives, the restart log, and the pixels of the lists.
// What the window shows is saved as pictures in the test output.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/customize/file_type_icons.h"
#include "app/customize/folder_icons.h"
#include "app/customize/shell_refresh.h"
#include "app/data_module.h"
#include "app/dialogs/icon_grid.h"
#include "app/dialogs/modal_form.h"
#include "app/dialogs/select_color.h"
#include "../dialogs/dialog_run.h"
#include "customize_window.h"
#include "platform/rtl/inifiles.h"
#include "platform/rtl/sysutils.h"
#include "platform/ui/com_ctrls.h"
#include "platform/ui/ext_ctrls.h"
#include "platform/ui/menus.h"
#include "platform/ui/shell_browse.h"
#include "platform/ui/std_ctrls.h"
#include "../app_test_util.h"
#include "platform/ui/std_edits.h"
#include "platform/win/kernel_files.h"

using namespace customizetest;

namespace {

// The pixels an image list of the pages' size holds for the icon of a location.
std::vector<uint8_t> LocationPixels(const std::string& location) {
  // Builds a one-image list of the pages' size, 32 by 32, and draws the icon over clWindow, so its
  // bytes compare directly with RowPixels of a row. The extracted handle is destroyed after
  // adding; the list's image is still read afterwards.
  TImageList list(nullptr);
  list.SetWidth(32);
  list.SetHeight(32);
  HICON icon = ExtractIconFromLocation(location);
  AddIconToImageList(&list, icon, clWindow);
  if (icon) DestroyIcon(icon);
  return ImagePixels(&list, 0);
}

// Gives the tests short helpers: paths and registry reads they expect against, saved pictures,
// clicks and keys whose effects are handled before the step reads them, and answers to message
// boxes.
class CustomizeCommands : public CustomizeWindow {
protected:
  // Serves both as the module the pickers open on and as the prefix of expected locations such as
  // Shell32() + ",5".
  static std::string Shell32() { return System32() + "shell32.dll"; }
  // The name is put after a backslash, so the last part of the path names the value read. The
  // trailing-backslash paths further down read a key's default value the same way.
  static std::string Metric(const char* name) {
    return ReadRegistryString(HKEY_CURRENT_USER, std::string(kWindowMetricsKey) + "\\" + name);
  }
  // ASSERT_NE returns only from Shot, so a missing form fails the test under the picture's name
  // while the calling step goes on.
  static void Shot(TCustomForm* form, const std::string& name) {
    ASSERT_NE(form, nullptr) << name;
    form->SaveToPng(OutputFile("customize_" + name + ".png"));
  }
  // A click or key whose effect the same step reads: handled at once.
  static void Press(TControl* control) {
    headless::Click(control);
    headless::ProcessMessages();
  }
  // Same as Press, for a key sent to the focused control.
  static void Key(WORD key) {
    headless::PressKey(key);
    headless::ProcessMessages();
  }
  // A message box is the active form: its texts, then it is answered.
  static std::string AnswerMessage(WORD key = VK_RETURN) {
    const std::string text = FormTexts(Screen->ActiveForm());
    headless::PressKey(key);
    return text;
  }
};

// ---- the three faults ----

TEST_F(CustomizeCommands, OpeningChangesNothingPendingAndOkLeavesTheModelAlone) {
  // A size of 48 and a depth of 16, plus a one-byte cache file, which the window must show and
  // then leave exactly as they were.
  WriteRegistryString(HKEY_CURRENT_USER, std::string(kWindowMetricsKey) + "\\Shell Icon Size", "48");
  WriteRegistryString(HKEY_CURRENT_USER, std::string(kWindowMetricsKey) + "\\Shell Icon BPP", "16");
  qvtest::WriteFileBytes(Native(GetShellIconCacheFile()), {7});
  // Counts the broadcasts a window of the test receives; every test here compares its total with
  // the number the commands are expected to send.
  auto* counter = new TBroadcastCounter(Application);
  bool applyEnabled = true, changed = true;
  int sizeItem = -1, depthItem = -1;
  // Each queued step runs in order while ShowCustomizeWindowsDialog keeps the modal window up; the
  // checks after that call run once it has closed.
  Headless().Then([&] {
    applyEnabled = W().btApply->Enabled();
    changed = W().FIconsChanged;
    Shot(&W(), "windows_opening_desktop");
    Page(W().tsParams);
    sizeItem = W().rgSize->ItemIndex();
    depthItem = W().rgColors->ItemIndex();
    Shot(&W(), "windows_opening_settings");
    headless::Click(W().btOk);
  });
  ShowCustomizeWindowsDialog();
  EXPECT_FALSE(applyEnabled);
  EXPECT_FALSE(changed);
  // Button 3 is the one that writes 48 in the size test below, so the stored 48 is shown there;
  // the stored 16 is shown as item 1.
  EXPECT_EQ(sizeItem, 3);
  EXPECT_EQ(depthItem, 1);
  // Ok with nothing pending sends no broadcast, deletes no cache file and asks for no restart.
  EXPECT_EQ(counter->Count, 0);
  EXPECT_EQ(Metric("Shell Icon Size"), "48");
  EXPECT_EQ(Metric("Shell Icon BPP"), "16");
  EXPECT_TRUE(FileExists(GetShellIconCacheFile()));
  EXPECT_TRUE(ExitWindowsLog().empty());
}

TEST_F(CustomizeCommands, ALocationOfIndexMinusOneShowsTheFallbackInItsRow) {
  // The registry's way of saying "no icon" for the closed folder.
  WriteRegistryString(HKEY_LOCAL_MACHINE, std::string(kShellIconsKey) + "\\3", Shell32() + ",-1");
  // The Open Folder row keeps its own icon, so it shows that the equality below is not simply
  // every row looking alike.
  std::vector<uint8_t> closed, fallback, open;
  Headless().Then([&] {
    closed = RowPixels("Closed Folder");
    fallback = RowPixels("Default Icon");  // stock 0: the fallback icon itself
    open = RowPixels("Open Folder");
    headless::Click(W().btCancel);
  });
  ShowCustomizeWindowsDialog();
  // Two empty vectors would compare equal, so an empty row stops the test before that comparison.
  ASSERT_FALSE(closed.empty());
  EXPECT_EQ(closed, fallback);
  EXPECT_NE(closed, open);
  EXPECT_EQ(closed, LocationPixels(Shell32() + ",0"));
}

TEST_F(CustomizeCommands, AnIconTheListCannotTakeGetsAnEmptyImageAndDefaultKeepsItsNeighbours) {
  // All three entries share the default cell 12 of the module, so Default on any of them has a
  // known picture to compare with.
  TCustomIconFileInfo a, b, c;
  for (TCustomIconFileInfo* e : {&a, &b, &c}) e->DefaultLocation = Shell32() + ",12";
  std::vector<int> indexes;
  std::vector<uint8_t> before0, before2, after0, after1, after2, emptyImage, middleBefore;
  std::string replaceError;
  Headless().Then([&] {
    TfmCIcons& w = W();
    Page(w.tsMiscIcons);
    w.lvMiscIcons->Items()->Clear();
    w.ilMiscIcons->Clear();
    HICON good = ExtractIconFromLocation(Shell32() + ",5");
    HICON other = ExtractIconFromLocation(Shell32() + ",9");
    // Destroyed at once, the handle names no icon when it is added, and the list cannot take it.
    HICON stale = ExtractIconFromLocation(Shell32() + ",7");
    DestroyIcon(stale);  // a handle that no longer names an icon
    a.Item = AddIconItem(w.lvMiscIcons, good, "A", &a);
    b.Item = AddIconItem(w.lvMiscIcons, stale, "B", &b);
    c.Item = AddIconItem(w.lvMiscIcons, other, "C", &c);
    // The icons are freed after adding; the images read below come from the list itself, not from
    // these handles.
    DestroyIcon(good);
    DestroyIcon(other);
    // A refused icon still takes a slot, so the expected indexes 0, 1 and 2 stay aligned with the
    // rows and a neighbour's image never shifts.
    for (TCustomIconFileInfo* e : {&a, &b, &c}) indexes.push_back(e->Item->ImageIndex());
    before0 = ImagePixels(w.ilMiscIcons, 0);
    middleBefore = ImagePixels(w.ilMiscIcons, 1);
    before2 = ImagePixels(w.ilMiscIcons, 2);
    // Adding a null icon to a fresh list gives the reference picture of an empty image.
    TImageList empty(nullptr);
    empty.SetWidth(32);
    empty.SetHeight(32);
    AddIconToImageList(&empty, nullptr, clWindow);
    emptyImage = ImagePixels(&empty, 0);
    // Default on the middle row must redraw only image 1, and image 1 must end as cell 12; images
    // 0 and 2 must stay byte for byte as before.
    w.lvMiscIcons->SetSelected(b.Item);
    Press(w.btDefaultIcon);
    after0 = ImagePixels(w.ilMiscIcons, 0);
    after1 = ImagePixels(w.ilMiscIcons, 1);
    after2 = ImagePixels(w.ilMiscIcons, 2);
    // Replacing with the stale handle throws EInvalidOperation; its message is kept for the check
    // below.
    try {
      ReplaceIconInImageList(w.ilMiscIcons, 1, stale, clWindow);
    } catch (const EInvalidOperation& e) {
      replaceError = e.Message();
    }
    // The list holds three images, 0 to 2, so index 3 is out of range and must throw as well.
    EXPECT_THROW(ReplaceIconInImageList(w.ilMiscIcons, 3, nullptr, clWindow), EInvalidOperation);
    // The rows' data points at a, b and c on this test's stack, so the list is emptied before the
    // window closes.
    w.lvMiscIcons->Items()->Clear();
    headless::Click(w.btCancel);
  });
  ShowCustomizeWindowsDialog();
  EXPECT_EQ(indexes, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(middleBefore, emptyImage);
  EXPECT_NE(before0, emptyImage);
  EXPECT_EQ(after0, before0);
  EXPECT_EQ(after2, before2);
  EXPECT_EQ(after1, LocationPixels(Shell32() + ",12"));
  EXPECT_EQ(b.NewLocation, "#DEFAULT#");
  EXPECT_EQ(replaceError, "Unable to Replace Image");
}

TEST_F(CustomizeCommands, OnXPIconsAreDrawnOnTheListColourAndAddedWithoutMask) {
  // The remaining steps run as the XP version of the model.
  UseVersion(vXP);
  TImageList list(nullptr);
  list.SetWidth(32);
  list.SetHeight(32);
  HICON icon = ExtractIconFromLocation(Shell32() + ",3");
  // A fresh list gets its first image at index 0.
  ASSERT_EQ(AddIconToImageList(&list, icon, clRed), 0);
  DestroyIcon(icon);
  const std::vector<uint8_t> pixels = ImagePixels(&list, 0);
  // No pixel is see-through: over black and over white the picture is the same,
  // and its corner (outside the folder) is the list view's red.
  const size_t half = pixels.size() / 2;
  EXPECT_TRUE(std::equal(pixels.begin(), pixels.begin() + half, pixels.begin() + half));
  // The first three bytes are the top-left pixel, outside the folder, which must be the clRed the
  // icon was added on.
  EXPECT_EQ(std::vector<uint8_t>(pixels.begin(), pixels.begin() + 3), (std::vector<uint8_t>{0xFF, 0, 0}));
}

// ---- the icon pages ----

TEST_F(CustomizeCommands, ChangeOpensThePickerOnTheModuleAndTakesTheChosenIcon) {
  std::string folder, name;
  bool gridShown = false;
  int preselected = -1;
  std::string chosen;
  std::vector<uint8_t> row;
  Headless().Then([&] {
    Select("Closed Folder");
    Shot(&W(), "windows_misc_opening");
    TListView* lv = W().lvMiscIcons;
    // The double-click lands at the row's horizontal middle, 12 pixels below its top, on the icon.
    const TRect r = lv->ItemRect(Entry("Closed Folder")->Item->Index());
    headless::DoubleClick(lv, (r.left + r.right) / 2, r.top + 12);
  });
  Headless().Then([&] {
    TCustomForm* picker = Screen->ActiveForm();
    folder = FindControl<TStaticText>(picker)->Caption();
    name = FindControl<TEdit>(picker)->Text();
    gridShown = PickerGrid() && PickerGrid()->Visible();
    // Without a grid the index stays -1 and the check of 3, the closed folder's own cell, fails.
    preselected = PickerGrid() ? PickerGrid()->CurrentIndex() : -1;
    Shot(picker, "icon_picker");
    // Choosing cell 5 and Open sets the entry's pending location to module,5 and redraws its row
    // with that icon.
    PickCell(5);
    DialogRun::Press("&Open");
  });
  Headless().Then([&] {
    chosen = Entry("Closed Folder")->NewLocation;
    row = RowPixels("Closed Folder");
    Shot(&W(), "windows_misc_after_change");
    headless::Click(W().btCancel);
  });
  ShowCustomizeWindowsDialog();
  EXPECT_EQ(folder, Native("C:\\Windows\\System32"));
  EXPECT_EQ(name, "shell32.dll");
  EXPECT_TRUE(gridShown);
  EXPECT_EQ(preselected, 3);
  EXPECT_EQ(chosen, Shell32() + ",5");
  EXPECT_EQ(row, LocationPixels(Shell32() + ",5"));
}

TEST_F(CustomizeCommands, EveryIconPageAfterAChangeAndADefault) {
  UseVersion(v98);  // the Start Menu page is shown
  std::vector<std::string> changed, defaulted;
  const char* names[] = {"desktop", "start_menu", "drives", "misc"};
  // Each page takes three steps: select its first row and press Change, pick cell 10 in the
  // picker, then record the location and press Default.
  for (int page = 0; page < 4; ++page) {
    // The steps run after the loop has ended, so page is copied into the lambda. The lists are
    // looked up again in each step because the window exists only while the dialog is up.
    Headless().Then([&, page] {
      TListView* lists[] = {W().lvDeskTop, W().lvStartMenu, W().lvDrives, W().lvMiscIcons};
      Page(PageOf(lists[page]));
      lists[page]->SetItemIndex(0);
      headless::Click(W().btChangeIcon);
    });
    Headless().Then([&] {
      PickCell(10);
      DialogRun::Press("&Open");
    });
    Headless().Then([&, page] {
      TListView* lists[] = {W().lvDeskTop, W().lvStartMenu, W().lvDrives, W().lvMiscIcons};
      // The row's Data is the entry, and NewLocation holds its pending choice.
      changed.push_back(static_cast<TCustomIconFileInfo*>(lists[page]->Selected()->Data())->NewLocation);
      Shot(&W(), std::string("windows_") + names[page] + "_after_change");
      Press(W().btDefaultIcon);
      defaulted.push_back(static_cast<TCustomIconFileInfo*>(lists[page]->Selected()->Data())->NewLocation);
      Shot(&W(), std::string("windows_") + names[page] + "_after_default");
    });
  }
  Headless().Then([&] { headless::Click(W().btCancel); });
  ShowCustomizeWindowsDialog();
  ASSERT_EQ(changed.size(), 4u);
  for (int page = 0; page < 4; ++page) {
    // The picker opened on the item's own module; the cell chosen there.
    EXPECT_EQ(changed[page].substr(changed[page].rfind(',')), ",10") << names[page];
    // rfind starting at 0 can only match at the start, so this checks that the location is a
    // module under the Windows folder.
    EXPECT_EQ(changed[page].rfind("C:\\Windows\\", 0), 0u) << changed[page];
    EXPECT_EQ(defaulted[page], "#DEFAULT#") << names[page];
  }
}

TEST_F(CustomizeCommands, ReturnInThePickerKeepsTheEntryAndEnterOrThePopupOpenIt) {
  // A module without icons names the open folder: Return on it changes nothing.
  qvtest::WriteFileBytes(Native(System32() + "noicons.dll"), {'M', 'Z', 0, 0});
  WriteRegistryString(HKEY_LOCAL_MACHINE, std::string(kShellIconsKey) + "\\4", System32() + "noicons.dll,0");
  std::string afterReturnOnShell, afterReturnOnNone;
  std::vector<uint8_t> before, after;
  Headless().Then([&] {
    Select("Closed Folder");
    before = RowPixels("Closed Folder");
    W().lvMiscIcons->SetFocus();
    headless::PressKey(VK_RETURN);  // Enter on the list runs Change
  });
  // Return in the picker takes the cell it opened with.
  Headless().Then([&] { headless::PressKey(VK_RETURN); });  // Return in the picker
  bool applyAfterReturn = true;
  Headless().Then([&] {
    afterReturnOnShell = Entry("Closed Folder")->NewLocation;
    applyAfterReturn = W().btApply->Enabled();
    after = RowPixels("Closed Folder");
    Select("Open Folder");
    // Change from the lists' popup menu.
    TListView* lv = W().lvMiscIcons;
    const TRect r = lv->ItemRect(Entry("Open Folder")->Item->Index());
    // A right click on the row opens the lists' popup menu.
    headless::Click(lv, (r.left + r.right) / 2, r.top + 12, mbRight);
  });
  Headless().Then([&] {
    ASSERT_NE(ActivePopupForm(), nullptr);
    Shot(ActivePopupForm(), "windows_list_popup");
    // The first item, "Change...", by the keys.
    headless::PressKey(VK_DOWN);
    headless::PressKey(VK_RETURN);
  });
  // In the picker on the module without icons no cell is chosen, so Return sets nothing.
  Headless().Then([&] { headless::PressKey(VK_RETURN); });
  Headless().Then([&] {
    afterReturnOnNone = Entry("Open Folder")->NewLocation;
    headless::Click(W().btCancel);
  });
  ShowCustomizeWindowsDialog();
  // The picker opened at the entry's own icon, chosen: Return keeps that icon.
  EXPECT_EQ(afterReturnOnShell, Shell32() + ",3");
  // Even with the same location chosen, the choice counts as pending and Apply is enabled.
  EXPECT_TRUE(applyAfterReturn);
  EXPECT_EQ(after, before);
  // An empty NewLocation means the Open Folder entry has nothing pending.
  EXPECT_EQ(afterReturnOnNone, "");
}

TEST_F(CustomizeCommands, ChangeAfterDefaultStartsAtTheDefault) {
  // The hard drive's override points at cell 20, so a picker that started at the override would
  // preselect 20.
  WriteRegistryString(HKEY_LOCAL_MACHINE, std::string(kShellIconsKey) + "\\8", Shell32() + ",20");
  int preselected = -1;
  std::string name;
  std::vector<uint8_t> afterDefault;
  Headless().Then([&] {
    Select("Hard Drive");
    // Default first: the picker below must start from the default, shell32 cell 8, not from the
    // override.
    Press(W().btDefaultIcon);
    afterDefault = RowPixels("Hard Drive");
    Shot(&W(), "windows_drives_after_default");
    headless::Click(W().btChangeIcon);
  });
  Headless().Then([&] {
    preselected = PickerGrid() ? PickerGrid()->CurrentIndex() : -1;
    name = FindControl<TEdit>(Screen->ActiveForm())->Text();
    // Cancel in the picker leaves the entry at its pending default.
    DialogRun::Press("Cancel");
  });
  Headless().Then([&] { headless::Click(W().btCancel); });
  ShowCustomizeWindowsDialog();
  EXPECT_EQ(preselected, 8);
  EXPECT_EQ(name, "shell32.dll");
  EXPECT_EQ(afterDefault, LocationPixels(Shell32() + ",8"));
}

TEST_F(CustomizeCommands, RestoreAllPutsEveryItemOfThePageBackAndApplyDeletesTheOverrides) {
  // Three overrides on the drives page, all pointing at cell 20.
  for (int n : {5, 6, 8}) WriteRegistryString(HKEY_LOCAL_MACHINE, std::string(kShellIconsKey) + "\\" + std::to_string(n), Shell32() + ",20");
  auto* counter = new TBroadcastCounter(Application);
  std::vector<std::string> pending;
  Headless().Then([&] {
    Select("Hard Drive");
    // Restore All sets every row of the selected page to #DEFAULT#, not only the selected one.
    Press(W().btRestoreAllIcons);
    for (int i = 0; i < W().lvDrives->Items()->Count(); ++i)
      pending.push_back(static_cast<TCustomIconFileInfo*>(W().lvDrives->Items()->Item(i)->Data())->NewLocation);
    Shot(&W(), "windows_drives_after_restore_all");
    headless::Click(W().btApply);
  });
  Headless().Then([&] { headless::Click(W().btCancel); });
  ShowCustomizeWindowsDialog();
  ASSERT_FALSE(pending.empty());
  for (const std::string& p : pending) EXPECT_EQ(p, "#DEFAULT#");
  // Apply deletes each override's registry value, so reading it gives an empty string.
  for (int n : {5, 6, 8}) EXPECT_EQ(Override(n), "") << n;
  // The rebuild's two broadcasts and its refresh's, then the table's refresh
  // (no Program Manager: each refresh is a broadcast).
  EXPECT_EQ(counter->Count, 4);
  // The rebuild leaves the size value at 32; the folders test below reads that 32 as the sign of a
  // rebuild.
  EXPECT_EQ(Metric("Shell Icon Size"), "32");
}

TEST_F(CustomizeCommands, SaveAsWritesTheEntrysIconOrSaysItCannot) {
  // An icon file, a library icon by position, a library icon by name, and a
  // position the library does not have.
  ForceDirectories("C:\\Icons");
  // Cell 6 of the module becomes a standalone icon file for the first case.
  CopyIconToFile(Shell32(), 6, "C:\\Icons\\own.ico");
  // A location without an index: the Closed Folder entry names the icon file itself.
  WriteRegistryString(HKEY_LOCAL_MACHINE, std::string(kShellIconsKey) + "\\3", "C:\\Icons\\own.ico");
  WriteRegistryString(HKEY_LOCAL_MACHINE, std::string(kShellIconsKey) + "\\4", Shell32() + ",9");
  WriteRegistryString(HKEY_LOCAL_MACHINE, std::string(kShellIconsKey) + "\\0", Shell32() + ",-137");
  // The Default Document entry names a cell of EXPLORER.EXE that the module cannot give, so that
  // save must fail.
  WriteRegistryString(HKEY_LOCAL_MACHINE, std::string(kShellIconsKey) + "\\1", "C:\\Windows\\EXPLORER.EXE,400");
  const std::string out = dir.File("saved");
  std::filesystem::create_directories(out);
  struct Case {
    const char* caption;
    const char* file;
  } cases[] = {{"Closed Folder", "closed"}, {"Open Folder", "open"}, {"Default Icon", "named"}, {"Default Document", "none"}};
  std::vector<std::string> messages, proposed;
  for (const Case& c : cases) {
    // Select the case's row and press Save; the next step finds the save dialog.
    Headless().Then([&] {
      Select(c.caption);
      headless::Click(W().btSaveIcon);
    });
    Headless().Then([&] {
      // The dialog proposes the row's caption plus .ico as the file name.
      proposed.push_back(FindControl<TEdit>(Screen->ActiveForm())->Text());
      if (std::string(c.file) == "closed") Shot(Screen->ActiveForm(), "windows_save_as");
      // The name is typed without an extension; the checks below read each file with .ico
      // appended.
      FindControl<TEdit>(Screen->ActiveForm())->SetText(out + "/" + c.file);
      DialogRun::Press("&Save");
    });
    // Only the failing case raises a message box, which must be answered before the next case can
    // start.
    if (std::string(c.file) == "none")
      Headless().Then([&] { messages.push_back(AnswerMessage()); });
  }
  Headless().Then([&] { headless::Click(W().btCancel); });
  ShowCustomizeWindowsDialog();
  EXPECT_EQ(proposed, (std::vector<std::string>{"Closed Folder.ico", "Open Folder.ico", "Default Icon.ico",
                                                "Default Document.ico"}));
  // An icon file is written out unchanged, byte for byte.
  EXPECT_EQ(qvtest::ReadFileBytes(out + "/closed.ico"), qvtest::ReadFileBytes(Native("C:\\Icons\\own.ico")));
  TAdvancedIcon byPosition, byName, expected;
  ASSERT_TRUE(byPosition.LoadFromFile(out + "/open.ico"));
  ASSERT_TRUE(byName.LoadFromFile(out + "/named.ico"));
  // The icon at the position is saved whole, with every image it has, three for this cell.
  EXPECT_EQ(byPosition.Count(), 3);
  LoadIconFromLocation(Shell32(), "-137", &expected);
  EXPECT_EQ(byName.Count(), expected.Count());
  // The refused save leaves no file behind.
  EXPECT_FALSE(std::filesystem::exists(out + "/none.ico"));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("Invalid icon. Can not save"), std::string::npos);
}

// Save as onto a file that is there asks as the program's other icon saves
// do, about the file it writes (a bare name gets ".ico"): No leaves that file
// as it was and the dialog open, Yes writes it over.
TEST_F(CustomizeCommands, SaveAsAsksBeforeWritingOverAFile) {
  ForceDirectories("C:\\Icons");
  CopyIconToFile(Shell32(), 6, "C:\\Icons\\own.ico");
  WriteRegistryString(HKEY_LOCAL_MACHINE, std::string(kShellIconsKey) + "\\3", "C:\\Icons\\own.ico");
  const std::string out = dir.File("saved");
  std::filesystem::create_directories(out);
  const std::string existing = out + "/closed.ico";
  const std::vector<uint8_t> old = {7, 7, 7};
  // Three bytes that no icon has, so any overwrite shows in the file.
  qvtest::WriteFileBytes(existing, old);
  const struct {
    const char* typed;
    const char* answer;
  } cases[] = {{"closed", "&No"}, {"closed.ico", "&No"}, {"closed", "&Yes"}};
  std::vector<std::string> captions, questions, stillOpen;
  std::vector<std::vector<uint8_t>> after;
  for (const auto& c : cases) {
    Headless().Then([&] {
      Select("Closed Folder");
      headless::Click(W().btSaveIcon);
    });
    Headless().Then([&] {
      FindControl<TEdit>(Screen->ActiveForm())->SetText(out + "/" + c.typed);
      DialogRun::Press("&Save");
    });
    Headless().Then([&] {
      captions.push_back(Screen->ActiveForm()->Caption());
      questions.push_back(FormTexts(Screen->ActiveForm()));
      if (captions.size() == 1) Shot(Screen->ActiveForm(), "windows_save_as_overwrite");
      DialogRun::Press(c.answer);
    });
    // After No the save dialog is still open with the typed name; it is read and then cancelled.
    if (std::string(c.answer) == "&No")
      Headless().Then([&] {
        TEdit* name = FindControl<TEdit>(Screen->ActiveForm());
        stillOpen.push_back(name ? name->Text() : "");
        DialogRun::Press("Cancel");
      });
    // The file is read after every case, so each answer's effect is seen on its own.
    Headless().Then([&] { after.push_back(qvtest::ReadFileBytes(existing)); });
  }
  Headless().Then([&] { headless::Click(W().btCancel); });
  ShowCustomizeWindowsDialog();
  // The question names the .ico file even when the bare name was typed.
  const std::string question = "File " + out + "/closed.ico already exists. Overwrite?\n";
  EXPECT_EQ(captions, (std::vector<std::string>(3, "Warning")));
  EXPECT_EQ(questions, (std::vector<std::string>(3, question)));
  EXPECT_EQ(stillOpen, (std::vector<std::string>{out + "/closed", out + "/closed.ico"}));
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0], old);
  EXPECT_EQ(after[1], old);
  // Yes writes the entry's icon, which is the copy of cell 6 in own.ico.
  EXPECT_EQ(after[2], qvtest::ReadFileBytes(Native("C:\\Icons\\own.ico")));
}

TEST_F(CustomizeCommands, ThePopupIsEnabledOnlyWithASelectedItemAndF1AndF5) {
  std::vector<bool> withItem, withoutItem;
  std::string helpFile, helpMessage;
  std::string afterF5;
  size_t shellRequests = 0;
  // Empties the log first, so only requests made by F1 in this test are counted.
  ClearShellExecuteLog();
  Headless().Then([&] {
    Select("Hard Drive");
    // Pops the menu up with a row selected so its items can be read while it is shown.
    W().pmlvicon->Popup(10, 10);
  });
  Headless().Then([&] {
    for (TMenuItem* m : {W().pmChangeIcon, W().pmColorizeIcon, W().pmSaveIconAs, W().pmDefaultIcon}) withItem.push_back(m->Enabled());
    // Escape closes the menu before the next step.
    headless::PressKey(VK_ESCAPE);
  });
  Headless().Then([&] {
    // With no row selected, all four item commands must be disabled.
    W().lvDrives->SetSelected(nullptr);
    W().pmlvicon->Popup(10, 10);
  });
  Headless().Then([&] {
    for (TMenuItem* m : {W().pmChangeIcon, W().pmColorizeIcon, W().pmSaveIconAs, W().pmDefaultIcon})
      withoutItem.push_back(m->Enabled());
    headless::PressKey(VK_ESCAPE);
  });
  Headless().Then([&] {
    Select("Hard Drive");
    // Default makes a pending change, which F5 below is expected to drop.
    Press(W().btDefaultIcon);
    headless::PressKey(VK_F1);
  });
  Headless().Then([&] {
    helpFile = Application->HelpFile();
    shellRequests = ShellExecuteLog().size();
    // Only when a message box has taken focus is it answered and its text kept.
    if (Screen->ActiveForm() != &W()) helpMessage = AnswerMessage();
  });
  // F5 reloads the entries and drops every pending change, so the Hard Drive entry has nothing
  // pending afterwards.
  Headless().Then([&] { headless::PressKey(VK_F5); });
  Headless().Then([&] {
    afterF5 = Entry("Hard Drive")->NewLocation;
    headless::Click(W().btCancel);
  });
  ShowCustomizeWindowsDialog();
  EXPECT_EQ(withItem, (std::vector<bool>{true, true, true, true}));
  EXPECT_EQ(withoutItem, (std::vector<bool>{false, false, false, false}));
  EXPECT_EQ(ExtractFileName(helpFile), "help.chm");
  // Help opens through the shell, or says it has none.
  EXPECT_TRUE(shellRequests > 0 || helpMessage.find("Help is not implemented") != std::string::npos) << helpMessage;
  EXPECT_EQ(afterF5, "");
}

// ---- Settings page and Apply ----

TEST_F(CustomizeCommands, ApplyOfTheOverlayAloneRebuildsBroadcastsAndRefreshes) {
  // Shown at first (the value is deleted), then hidden at first (it is written).
  for (bool shown : {true, false}) {
    // Labels every failure of the loop with the round it came from.
    SCOPED_TRACE(shown);
    // Sets the starting state of the overlay before the window reads it on opening.
    SetShortcutOverlay(shown);
    qvtest::WriteFileBytes(Native(GetShellIconCacheFile()), {7});
    auto* counter = new TBroadcastCounter(Application);
    bool applyAfter = true;
    Headless().Then([&] {
      Page(W().tsParams);
      // Flipping the check box alone must be enough for Apply to do its full work.
      Press(W().cbShortcut);
      if (shown) Shot(&W(), "windows_settings_after_change");
      Press(W().btApply);
      // After Apply nothing is pending, so the button is disabled again.
      applyAfter = W().btApply->Enabled();
    });
    Headless().Then([&] { headless::Click(W().btCancel); });
    ShowCustomizeWindowsDialog();
    // The overlay ends opposite to where it started.
    EXPECT_EQ(GetShortcutOverlay(), !shown);
    if (!shown) {
      EXPECT_EQ(ReadRegistryString(HKEY_CLASSES_ROOT, "lnkfile\\IsShortcut"), "");
    }
    // The rebuild deleted the one-byte cache file.
    EXPECT_FALSE(FileExists(GetShellIconCacheFile()));
    // The rebuild's two and its refresh, the metrics' one and the refresh (no
    // Program Manager: a refresh is a broadcast).
    EXPECT_EQ(counter->Count, 5);
    EXPECT_FALSE(applyAfter);
    // Each round gets its own counter, freed before the next round starts.
    delete counter;
  }
  // Neither round asks for a restart.
  EXPECT_TRUE(ExitWindowsLog().empty());
}

TEST_F(CustomizeCommands, ApplyOfTheSizeAloneBroadcastsOnceAndDoesNotRebuild) {
  qvtest::WriteFileBytes(Native(GetShellIconCacheFile()), {7});
  auto* counter = new TBroadcastCounter(Application);
  Headless().Then([&] {
    Page(W().tsParams);
    // Button 3 of the sizes is 48.
    Press(W().rgSize->Buttons(3));
    headless::Click(W().btApply);
  });
  Headless().Then([&] { headless::Click(W().btCancel); });
  ShowCustomizeWindowsDialog();
  EXPECT_EQ(Metric("Shell Icon Size"), "48");
  // A size change sends only the metrics broadcast and keeps the cache file, so no rebuild ran.
  EXPECT_EQ(counter->Count, 1);
  EXPECT_TRUE(FileExists(GetShellIconCacheFile()));
}

// The model cannot refuse a delete by itself: the file system's immutable flag
// does, where the file system and the rights allow it.
class ImmutableFile {
public:
  // chattr +i succeeds only where the file system and rights allow it; its exit status alone
  // decides FSet, and its error output is discarded.
  explicit ImmutableFile(const std::string& native) : FPath(native) {
    FSet = qvtest::RunCommand("chattr +i '" + FPath + "' 2>/dev/null") == 0;
  }
  // The flag is cleared only if it was set, so the temporary file can be removed afterwards.
  ~ImmutableFile() {
    if (FSet) qvtest::RunCommand("chattr -i '" + FPath + "' 2>/dev/null");
  }
  bool Set() const { return FSet; }

private:
  std::string FPath;
  bool FSet = false;
};

TEST_F(CustomizeCommands, RebuildAndRepairShowTheirWorkAndRepairAsksToRestart) {
  const std::string cache = GetShellIconCacheFile();
  auto* counter = new TBroadcastCounter(Application);
  std::vector<std::string> messages;
  TCursor busyDuringRebuild = crDefault;
  // Rebuild: the hourglass while it works, the size bumped and put back.
  qvtest::WriteFileBytes(Native(cache), {7});
  Headless().Then([&] {
    Page(W().tsParams);
    // Called on each broadcast, so the cursor is read while the rebuild is still working.
    counter->Watch = [&] { busyDuringRebuild = Screen->Cursor(); };
    Press(W().btRebuild);
    // Cleared so later broadcasts no longer overwrite the cursor that was read.
    counter->Watch = nullptr;
  });
  // Repair without a cache file: no message, only the question; No.
  Headless().Then([&] {
    // Without a cache file, Repair goes straight to the restart question.
    DeleteFile(cache);
    headless::Click(W().btRepair);
  });
  Headless().Then([&] {
    Shot(Screen->ActiveForm(), "restart_question");
    messages.push_back(Screen->ActiveForm()->Caption());
    // No declines the restart, so only the later Yes must appear in the restart log.
    ClickButton(Screen->ActiveForm(), "No");
  });
  // Repair with a cache file that cannot go: the message, then the question; Yes.
  std::unique_ptr<ImmutableFile> locked;
  Headless().Then([&] {
    qvtest::WriteFileBytes(Native(cache), {7});
    // The flag makes the delete fail; if it cannot be set, the file simply goes and no message
    // appears.
    locked = std::make_unique<ImmutableFile>(Native(cache));
    headless::Click(W().btRepair);
  });
  Headless().Then([&] {
    // Without the flag there is no message box, and this step leaves the question for the next
    // one.
    if (locked->Set()) {
      messages.push_back(FormTexts(Screen->ActiveForm()));
      headless::PressKey(VK_RETURN);
    }
  });
  Headless().Then([&] {
    messages.push_back(Screen->ActiveForm()->Caption());
    ClickButton(Screen->ActiveForm(), "Yes");
  });
  Headless().Then([&] { headless::Click(W().btCancel); });
  ShowCustomizeWindowsDialog();
  EXPECT_EQ(busyDuringRebuild, crHourGlass);
  // Three broadcasts, all from Rebuild; neither Repair adds any.
  EXPECT_EQ(counter->Count, 3);
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[0], "Query");
  if (locked->Set()) {
    ASSERT_EQ(messages.size(), 3u);
    // The message names the cache file that could not be deleted.
    EXPECT_NE(messages[1].find("Can not erase file: " + cache), std::string::npos) << messages[1];
  }
  EXPECT_EQ(messages.back(), "Query");
  // Only the Yes answer requested an exit, and it asked for a reboot.
  ASSERT_EQ(ExitWindowsLog().size(), 1u);
  EXPECT_EQ(ExitWindowsLog()[0].Flags, EWX_REBOOT);
}

// ---- Folders page ----

TEST_F(CustomizeCommands, TheFoldersPageShowsChangesAndAppliesUnderTheCacheRule) {
  ForceDirectories("C:\\Games");
  {
    // The folder starts with an icon of shell32 cell 3, so choosing cell 3 again is the same icon.
    TIniFile ini("C:\\Games\\desktop.ini");
    ini.WriteString(".ShellClassInfo", "IconFile", Shell32());
    ini.WriteInteger(".ShellClassInfo", "IconIndex", 3);
  }
  const std::string size = std::string(kWindowMetricsKey) + "\\Shell Icon Size";
  std::vector<bool> rebuilt;
  // Deletes the size value, applies, and notes whether the size came back as 32, which only the
  // rebuild writes.
  auto applyAndSee = [&] {
    DeleteRegistryValue(HKEY_CURRENT_USER, size);
    Press(W().btApply);
    rebuilt.push_back(Metric("Shell Icon Size") == "32");
  };
  // Two steps: press Change on the Folders page, then pick the cell and Open; the cell is copied
  // because the step runs later.
  auto change = [&](int cell) {
    Headless().Then([&] { headless::Click(W().btChangeF); });
    Headless().Then([&, cell] {
      PickCell(cell);
      DialogRun::Press("&Open");
    });
  };
  std::string rootText, folderText;
  int diskAfterEnter = 0;
  std::vector<uint8_t> rootPreview;
  Headless().Then([&] {
    Page(W().tsFolders);
    Shot(&W(), "windows_folders_opening");
    // A drive from the list: its root and the drive's icon.
    W().cbDisk->SetFocus();
    // Down in the drives box chooses a drive, and the edit shows that drive's root.
    Key(VK_DOWN);
    rootText = W().edFolder->Text();
    W().edFolder->SetFocus();
    W().edFolder->SetText("C:\\Games");
    // Return takes the typed folder; a folder is not a drive, so the drives box is cleared to -1.
    Key(VK_RETURN);
    folderText = W().edFolder->Text();
    diskAfterEnter = W().cbDisk->ItemIndex();
    W().cbCopyF->SetChecked(false);
  });
  change(3);  // the same icon again: the cache is rebuilt
  Headless().Then([&] { applyAndSee(); });
  change(4);  // another icon: only the desktop is refreshed
  Headless().Then([&] {
    Shot(&W(), "windows_folders_after_change");
    applyAndSee();
  });
  Headless().Then([&] {
    // Default removes the folder's icon, which the check below reads as a missing IconFile in
    // desktop.ini.
    Press(W().btDefaultF);  // the icon removed: rebuilt
    Shot(&W(), "windows_folders_after_default");
    applyAndSee();
    headless::Click(W().btCancel);
  });
  ShowCustomizeWindowsDialog();
  EXPECT_EQ(rootText, "C:\\");
  EXPECT_EQ(folderText, "C:\\Games");
  EXPECT_EQ(diskAfterEnter, -1);
  // The same icon and the removal rebuild the cache; only a new icon does not.
  EXPECT_EQ(rebuilt, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(TIniFile("C:\\Games\\desktop.ini").ReadString(".ShellClassInfo", "IconFile", "<none>"), "<none>");
}

TEST_F(CustomizeCommands, TheBrowseButtonPutsTheChosenFolderInTheEdit) {
  ForceDirectories("C:\\Games");
  std::string folder;
  int disk = 0;
  Headless().Then([&] {
    Page(W().tsFolders);
    // Starting from a drive, so the check below shows that the chosen folder clears it.
    W().cbDisk->SetItemIndex(0);
    headless::Click(W().btFolder);
  });
  Headless().Then([&] {
    HWND b = ActiveBrowseDialog();
    ASSERT_NE(b, nullptr);
    Shot(Screen->ActiveForm(), "windows_folders_browser");
    // Selects every row that names Games; the last match stays selected.
    const auto rows = BrowseDialogRows(b);
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i].find("Games") != std::string::npos) BrowseDialogSelectRow(b, static_cast<int>(i));
    // No Games row got selected, so the C: rows are toggled open and the rows are searched again.
    if (BrowseDialogRows(b)[BrowseDialogSelection(b)].find("Games") == std::string::npos) {
      // The drive's folders are not open yet: open C: and look again.
      for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].find("(C:)") != std::string::npos || rows[i].find("C:\\") != std::string::npos)
          BrowseDialogToggleRow(b, static_cast<int>(i));
      const auto open = BrowseDialogRows(b);
      for (size_t i = 0; i < open.size(); ++i)
        if (open[i].find("Games") != std::string::npos) BrowseDialogSelectRow(b, static_cast<int>(i));
    }
    // Closes the browser with its OK button, taking the selected row.
    BrowseDialogPress(b, true);
  });
  Headless().Then([&] {
    folder = W().edFolder->Text();
    disk = W().cbDisk->ItemIndex();
    headless::Click(W().btCancel);
  });
  ShowCustomizeWindowsDialog();
  EXPECT_EQ(folder, "C:\\Games");
  // A chosen folder, unlike a drive root, leaves no drive selected.
  EXPECT_EQ(disk, -1);
}

TEST_F(CustomizeCommands, TheDialogGivesADriveRootTheIconThroughAutorun) {
  TAdvancedIcon icon;
  LoadIconFromLocation(Shell32(), "7", &icon);
  // The icon is written to the root of drive D: through the same write the dialog uses for
  // folders.
  ApplyFolderWrite("D:\\", [&] { SetFolderIconFromIcon("D:\\", &icon); });
  const std::string ico = "D:\\" + MakeFolderIconName("D:\\") + ".ico";
  EXPECT_TRUE(FileExists(ico));
  // The icon file in the drive's root is hidden.
  EXPECT_TRUE(GetFileAttributes(ico.c_str()) & FILE_ATTRIBUTE_HIDDEN);
  const std::string autorun = TIniFile("D:\\Autorun.inf").ReadString("AutoRun", "icon", "");
  // Autorun.inf names the icon by its bare file name and index 0, relative to the root.
  EXPECT_EQ(autorun, ExtractFileName(ico) + ",0");
  // The registry's drive entry gets the full path with index 0.
  EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, std::string(kDriveIconsKey) + "D\\DefaultIcon\\"), ico + ",0");
}

// ---- File Types page ----

TEST_F(CustomizeCommands, TheFileTypesPageChangesDefaultsAndAppliesItsChoice) {
  auto* counter = new TBroadcastCounter(Application);
  std::string descr, location, afterChange, bmpDefault, exeDefault;
  bool notFound = false, fromFile = false, pendingAfterSwitch = true;
  int preselected = -1;
  // Clears the box, types the extension and handles the messages, so the page shows the new
  // extension before the step reads it.
  auto type = [](const std::string& ext) {
    W().cbExt->SetFocus();
    W().cbExt->SetText("");
    headless::TypeText(ext);
    headless::ProcessMessages();
  };
  Headless().Then([&] {
    Page(W().tsFileTypes);
    Shot(&W(), "windows_file_types_opening");
    type("txt");
    descr = W().edDescr->Text();
    location = W().edFileExtIconLocation->Text();
    headless::Click(W().btChangeExtIcon);
  });
  Headless().Then([&] {
    // The picker marks cell 1, the cell of the location shown for txt.
    preselected = PickerGrid() ? PickerGrid()->CurrentIndex() : -1;
    PickCell(7);
    DialogRun::Press("&Open");
  });
  Headless().Then([&] {
    afterChange = W().edFileExtIconLocation->Text();
    Shot(&W(), "windows_file_types_after_change");
    // Another extension drops the choice for txt.
    type("bmp");
    // Switching to bmp drops the pending txt choice.
    pendingAfterSwitch = W().FFileTypeChanged;
    Press(W().btDefaultExtIcon);
    bmpDefault = W().edFileExtIconLocation->Text();
    // The built-in default names a file the model lacks, so the not-found label is shown.
    notFound = W().lbFileTypeIconLocationNotFound->Visible();
    Shot(&W(), "windows_file_types_after_default");
    // Apply writes bmp's default; the txt choice dropped above is not written.
    Press(W().btApply);
    type("exe");
    fromFile = W().lbFromFile->Visible();
    // For exe the default is %1, the program's own icon, and the from-file label is shown.
    Press(W().btDefaultExtIcon);
    exeDefault = W().edFileExtIconLocation->Text();
    headless::Click(W().btCancel);
  });
  ShowCustomizeWindowsDialog();
  EXPECT_EQ(descr, "txtfile - text/plain");
  EXPECT_EQ(location, "%SystemRoot%\\System32\\shell32.dll,1");
  EXPECT_EQ(preselected, 1);
  EXPECT_EQ(afterChange, Shell32() + ",7");
  EXPECT_FALSE(pendingAfterSwitch);
  EXPECT_EQ(ReadRegistryString(HKEY_CLASSES_ROOT, "txtfile\\DefaultIcon\\"), "%SystemRoot%\\System32\\shell32.dll,1");
  // The model has no Paint: the built-in default names where it would be.
  EXPECT_EQ(bmpDefault, System32() + "mspaint.exe");
  EXPECT_TRUE(notFound);
  EXPECT_EQ(ReadRegistryString(HKEY_CLASSES_ROOT, "Paint.Picture\\DefaultIcon\\"), System32() + "mspaint.exe");
  // after != before: rebuilt (two broadcasts and a refresh) and refreshed.
  EXPECT_EQ(counter->Count, 4);
  EXPECT_TRUE(fromFile);
  EXPECT_EQ(exeDefault, "%1");
}

TEST_F(CustomizeCommands, AChoiceWithoutAPictureLeavesNothingToApply) {
  qvtest::WriteFileBytes(Native(System32() + "noicons.dll"), {'M', 'Z', 0, 0});
  std::string pendingFile = "x";
  Headless().Then([&] {
    Page(W().tsFileTypes);
    W().cbExt->SetFocus();
    headless::TypeText("txt");
    headless::Click(W().btChangeExtIcon);
  });
  Headless().Then([&] {
    // The name is typed into the picker; the module has no icons, so Open chooses none.
    FindControl<TEdit>(Screen->ActiveForm())->SetText("noicons.dll");
    DialogRun::Press("&Open");
  });
  Headless().Then([&] {
    // No picture was chosen, so nothing is pending and Apply writes nothing.
    pendingFile = W().FExtIconFile;
    Press(W().btApply);
    headless::Click(W().btCancel);
  });
  ShowCustomizeWindowsDialog();
  EXPECT_EQ(pendingFile, "");
  EXPECT_EQ(ReadRegistryString(HKEY_CLASSES_ROOT, "txtfile\\DefaultIcon\\"), "%SystemRoot%\\System32\\shell32.dll,1");
  // No Undo_1 value is written under the key.
  EXPECT_EQ(ReadRegistryString(HKEY_CLASSES_ROOT, "txtfile\\DefaultIcon\\Undo_1"), "");
}

TEST_F(CustomizeCommands, AnUnknownExtensionShowsStockIconZeroAndItsOverride) {
  // Overrides stock icon 0, which an extension without a registered type falls back on.
  WriteRegistryString(HKEY_LOCAL_MACHINE, std::string(kShellIconsKey) + "\\0", "C:\\Windows\\EXPLORER.EXE,2");
  std::string location;
  bool picture = false;
  Headless().Then([&] {
    Page(W().tsFileTypes);
    W().cbExt->SetFocus();
    headless::TypeText("zzz");
    headless::ProcessMessages();
    location = W().edFileExtIconLocation->Text();
    picture = W().imIconFT48->Picture()->Graphic() != nullptr;
    headless::Click(W().btCancel);
  });
  ShowCustomizeWindowsDialog();
  // The unknown extension shows the override's location, not the built-in one.
  EXPECT_EQ(location, "C:\\Windows\\EXPLORER.EXE,2");
  EXPECT_TRUE(picture);
}

TEST_F(CustomizeCommands, SaveIconOfTheFileTypesPageWritesItsBestImage) {
  // The page saves through the data module's dialog.
  dm = new Tdm(Application);
  struct TForget {
    // Resets the global dm when the test ends, even when an ASSERT returns early.
    ~TForget() { dm = nullptr; }
  } forget;
  const std::string out = dir.File("type.ico");
  Headless().Then([&] {
    Page(W().tsFileTypes);
    W().cbExt->SetFocus();
    headless::TypeText("txt");
    headless::Click(W().btSaveFileTypeIcon);
  });
  Headless().Then([&] {
    Shot(Screen->ActiveForm(), "windows_file_types_save");
    // The bare name gets .ico, so the file lands at out.
    FindControl<TEdit>(Screen->ActiveForm())->SetText(dir.File("type"));
    DialogRun::Press("&Save");
  });
  Headless().Then([&] { headless::Click(W().btCancel); });
  ShowCustomizeWindowsDialog();
  // An .ico takes the whole icon of the location.
  TAdvancedIcon saved, shown;
  ASSERT_TRUE(saved.LoadFromFile(out));
  LoadIconFromLocation(Shell32(), "1", &shown);
  // The saved file holds as many images as the icon at the location.
  ASSERT_EQ(saved.Count(), shown.Count());
  EXPECT_EQ(saved.GetBestImage(48, 48, 32)->GetWidth(), 48);
}

// At a first start, the program started from its own folder: the Save as of
// a Windows icon and the Save icon of the file types page start in the home
// folder's Pictures, never in the program's folder.
TEST_F(CustomizeCommands, TheSaveDialogsStartInThePicturesFolderAtAFirstStart) {
  dm = new Tdm(Application);
  struct TForget {
    ~TForget() { dm = nullptr; }
  } forget;
  // Sets up the first start in the program's own folder; its Pictures() is the folder both dialogs
  // must open in.
  apptest::TFirstStart start;
  std::vector<std::string> folders, names;
  // Notes the folder and proposed name of the open save dialog, then cancels it.
  auto note = [&] {
    folders.push_back(FindControl<TStaticText>(Screen->ActiveForm())->Caption());
    names.push_back(FindControl<TEdit>(Screen->ActiveForm())->Text());
    DialogRun::Press("Cancel");
  };
  Headless().Then([&] {
    Select("Closed Folder");
    headless::Click(W().btSaveIcon);
  });
  Headless().Then(note);
  Headless().Then([&] {
    Page(W().tsFileTypes);
    W().cbExt->SetFocus();
    headless::TypeText("txt");
    headless::Click(W().btSaveFileTypeIcon);
  });
  Headless().Then(note);
  Headless().Then([&] { headless::Click(W().btCancel); });
  ShowCustomizeWindowsDialog();
  EXPECT_EQ(folders, (std::vector<std::string>{start.Pictures(), start.Pictures()}));
  // The Save as of a Windows icon proposes its caption plus .ico; the file types page proposes no
  // name.
  EXPECT_EQ(names, (std::vector<std::string>{"Closed Folder.ico", ""}));
  // Nothing was written into the program's folder.
  EXPECT_TRUE(std::filesystem::is_empty(start.program.Path()));
}

// ---- previews, the installed icons' folder ----

// An icon file of one opaque red image of the size.
std::string RedIconFile(qvtest::TempDir& dir, int size) {
  // A 24-bit bitmap of one colour, added with no mask, gives an image with no see-through pixel.
  TBitmap bitmap;
  bitmap.SetPixelFormat(pf24bit);
  bitmap.SetSize(size, size);
  bitmap.Canvas()->Brush()->SetColor(clRed);
  bitmap.Canvas()->FillRect(Rect(0, 0, size, size));
  TAdvancedIcon icon;
  icon.Images().AddBitmapRows(bitmap, nullptr, 0);
  // The size is part of the file name, so each case writes its own file.
  const std::string file = dir.File("red" + std::to_string(size) + ".ico");
  icon.SaveToFile(file);
  return file;
}

// The red part of a preview as left, top, right, bottom (exclusive); all -1 for none.
std::vector<int> RedBox(TImage* image) {
  // Starts at -1 each, and stays so when no pixel is red.
  std::vector<int> box{-1, -1, -1, -1};
  // A graphic that is not a bitmap counts as having no red.
  auto* bitmap = dynamic_cast<TBitmap*>(image->Picture()->Graphic());
  if (!bitmap) return box;
  for (int y = 0; y < bitmap->Height(); ++y)
    for (int x = 0; x < bitmap->Width(); ++x)
      if ((static_cast<uint32_t>(bitmap->Canvas()->Pixels(x, y)) & 0xFFFFFF) == 0x0000FF) {
        if (box[0] < 0 || x < box[0]) box[0] = x;
        if (box[1] < 0 || y < box[1]) box[1] = y;
        // Right and bottom are one past the last red pixel: red at x 8 through 39 gives 8 and 40.
        box[2] = std::max(box[2], x + 1);
        box[3] = std::max(box[3], y + 1);
      }
  return box;
}

TEST_F(CustomizeCommands, FileTypePreviewsCentreSmallIconsInTheirBox) {
  struct Case {
    int size;
    std::vector<int> box48, box16;
  } cases[] = {
      {48, {0, 0, 48, 48}, {0, 0, 16, 16}},
      {32, {8, 8, 40, 40}, {0, 0, 16, 16}},
      {16, {8, 8, 40, 40}, {0, 0, 16, 16}},
      {40, {8, 8, 48, 48}, {0, 0, 16, 16}},
      {64, {0, 0, 48, 48}, {0, 0, 16, 16}},  // wider: scaled into the box, kept whole
  };
  // Both previews are rewritten by each case, so each case's boxes are checked before the next.
  TImage big(nullptr), small(nullptr);
  // A form that shows the two previews of each size side by side, to look at.
  TForm sheet(nullptr);
  // Five cases, 72 pixels wide each.
  sheet.SetClientWidth(5 * 72);
  sheet.SetClientHeight(80);
  for (const Case& c : cases) {
    ShowFileTypeIconPreview(&big, &small, RedIconFile(dir, c.size), clWhite, "0");
    // The case's position in the array times 72 gives the left edge of its column.
    const int at = static_cast<int>(&c - cases) * 72;
    auto* shown48 = PlaceControl<TImage>(&sheet, at + 4, 4, 48, 48);
    shown48->Picture()->Assign(big.Picture()->Graphic());
    auto* shown16 = PlaceControl<TImage>(&sheet, at + 4, 58, 16, 16);
    shown16->Picture()->Assign(small.Picture()->Graphic());
    EXPECT_EQ(RedBox(&big), c.box48) << c.size;
    EXPECT_EQ(RedBox(&small), c.box16) << c.size;
    ASSERT_NE(big.Picture()->Graphic(), nullptr);
    EXPECT_EQ(big.Picture()->Graphic()->Width(), 48);
    // The top-right pixel, 47,0, is red only when the image fills the box, at sizes 48 and up;
    // otherwise it is the white background.
    EXPECT_EQ(static_cast<uint32_t>(dynamic_cast<TBitmap*>(big.Picture()->Graphic())->Canvas()->Pixels(47, 0)) & 0xFFFFFF,
              c.size >= 48 ? 0x0000FFu : 0xFFFFFFu)
        << c.size;
  }
  Shot(&sheet, "file_type_previews");
  // A missing file leaves both previews without a graphic.
  ShowFileTypeIconPreview(&big, &small, dir.File("missing.ico"), clWhite, "0");
  EXPECT_EQ(big.Picture()->Graphic(), nullptr);
  EXPECT_EQ(small.Picture()->Graphic(), nullptr);
}

TEST_F(CustomizeCommands, ColorizeWritesIntoTheInstalledIconsFolderWhereverProgramFilesIs) {
  // Moves Program Files, so the check shows that the folder is read from the registry.
  WriteRegistryString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\ProgramFilesDir", "C:\\Apps");
  std::string location;
  Headless().Then([&] {
    Select("Closed Folder");
    headless::Click(W().btColorizeIcon);
  });
  // OK in the colour dialog runs the colorize with the colour it shows.
  Headless().Then([&] { headless::Click(SelectColorForm()->btOk); });
  Headless().Then([&] {
    location = Entry("Closed Folder")->NewLocation;
    Shot(&W(), "windows_misc_after_colorize");
    headless::Click(W().btCancel);
  });
  ShowCustomizeWindowsDialog();
  // The colorized icon is written under the moved Program Files as an .ico and named with index 0.
  EXPECT_EQ(location, "C:\\Apps\\Quorvane\\InstalledIcons\\ClosedFolder.ico,0");
  EXPECT_TRUE(FileExists("C:\\Apps\\Quorvane\\InstalledIcons\\ClosedFolder.ico"));
  // Nothing is created under the usual Program Files.
  EXPECT_FALSE(DirectoryExists("C:\\Program Files\\Quorvane"));
}

}  // namespace
