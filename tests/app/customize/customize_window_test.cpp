// The "Customize Windows Icons" window over the seeded model: its seven pages,
// pending changes under OK, Cancel, the close box and F5, and the folder
// browser component.
#include <gtest/gtest.h>

#include "app/customize/customize_icons.h"
#include "app/customize/shell_icon_locations.h"
#include "app/dialogs/browse_folder.h"
#include "app/dialogs/select_color.h"
#include "app/customize/file_type_icons.h"
#include "customize_window.h"
#include "platform/rtl/sysutils.h"
#include "platform/ui/com_ctrls_pages.h"
#include "platform/ui/ext_ctrls.h"
#include "platform/ui/shell_browse.h"
#include "platform/ui/std_ctrls.h"
#include "platform/ui/std_edits.h"
#include "platform/win/registry_object.h"

using namespace customizetest;

namespace {

// Each lambda given to Headless().Then runs while the next dialog call is open, and its Cancel
// click is what lets ShowCustomizeWindowsDialog return. Here it records the item counts of the
// four list views, then visits every page and saves one picture of each.
TEST_F(CustomizeWindow, ShowsItsSevenPages) {
  UseVersion(v98);
  ForceDirectories("C:\\Games");
  std::vector<int> counts;
  Headless().Then([&] {
    TfmCIcons& w = W();
    for (TListView* lv : {w.lvDeskTop, w.lvStartMenu, w.lvDrives, w.lvMiscIcons}) counts.push_back(lv->Items()->Count());
    // The names follow the page order, so page i's picture is customize_windows_<names[i]>.png;
    // for example, page 4 gives customize_windows_file_types.png.
    const char* names[] = {"desktop", "start_menu", "drives", "misc", "file_types", "folders", "settings"};
    for (int i = 0; i < w.pc->PageCount(); ++i) {
      Page(w.pc->Pages(i));
      // The folders page shows an icon only after a folder is typed and ShowFolderIcon is called.
      // C:\Games was created at the top of the test for this.
      if (w.pc->Pages(i) == w.tsFolders) {
        w.edFolder->SetText("C:\\Games");
        w.ShowFolderIcon();
      }
      // cbExtChange is called by hand after SetText, so the page loads the bmp entry before its
      // picture is taken.
      if (w.pc->Pages(i) == w.tsFileTypes) {
        w.cbExt->SetText("bmp");
        w.cbExtChange(w.cbExt);
      }
      w.SaveToPng(OutputFile(std::string("customize_windows_") + names[i] + ".png"));
    }
    headless::Click(w.btCancel);
  });
  ShowCustomizeWindowsDialog();
  // The counts are in the order desktop, start menu, drives, misc, under the 98 version.
  EXPECT_EQ(counts, (std::vector<int>{17, 10, 9, 13}));
}

TEST_F(CustomizeWindow, XPHidesTheStartMenuPage) {
  UseVersion(vXP);
  // Both start opposite to the expected values, so a lambda that never runs fails both checks.
  bool visible = true;
  int startItems = -1;
  Headless().Then([&] {
    visible = W().tsStartMenu->TabVisible();
    startItems = W().lvStartMenu->Items()->Count();
    headless::Click(W().btCancel);
  });
  ShowCustomizeWindowsDialog();
  EXPECT_FALSE(visible);
  EXPECT_EQ(startItems, 0);
}

TEST_F(CustomizeWindow, PendingChangesWaitForApplyOrOk) {
  // Cancel drops them.
  Headless().Then([&] {
    // Default icon on Hard Drive sets its pending NewLocation to "#DEFAULT#", and the last section
    // shows this clears override 8.
    Select("Hard Drive");
    W().btDefaultIconClick(nullptr);
    Entry("Closed Folder")->NewLocation = System32() + "shell32.dll,4";
    EXPECT_TRUE(W().btApply->Enabled());
    headless::Click(W().btCancel);
  });
  // Override 8 is written before the dialog opens, so each Cancel, close or F5 below must leave
  // exactly this value in place.
  WriteRegistryString(HKEY_LOCAL_MACHINE, std::string(kShellIconsKey) + "\\8", System32() + "shell32.dll,9");
  ShowCustomizeWindowsDialog();
  EXPECT_EQ(Override(8), System32() + "shell32.dll,9");
  // The close box drops them too.
  Headless().Then([&] {
    Select("Hard Drive");
    W().btDefaultIconClick(nullptr);
    headless::CloseWindow(&W());
  });
  ShowCustomizeWindowsDialog();
  EXPECT_EQ(Override(8), System32() + "shell32.dll,9");
  // F5 shows the registry again and forgets the choice.
  Headless().Then([&] {
    Select("Hard Drive");
    W().btDefaultIconClick(nullptr);
    EXPECT_EQ(Entry("Hard Drive")->NewLocation, "#DEFAULT#");
    // The check after F5 goes in a second callback, so it runs once the key has been handled and
    // the entries reread.
    headless::PressKey(VK_F5);
  });
  Headless().Then([&] {
    EXPECT_EQ(Entry("Hard Drive")->NewLocation, "");
    // OK with nothing pending writes nothing, so override 8 keeps its value.
    headless::Click(W().btOk);
  });
  ShowCustomizeWindowsDialog();
  EXPECT_EQ(Override(8), System32() + "shell32.dll,9");
  // OK applies once.
  Headless().Then([&] {
    Select("Hard Drive");
    W().btDefaultIconClick(nullptr);
    headless::Click(W().btOk);
  });
  ShowCustomizeWindowsDialog();
  EXPECT_EQ(Override(8), "");
}

// The colour depth and the horizontal spacing are changed and applied. Answering No to the Query
// form must log no restart, yet both settings stay written.
TEST_F(CustomizeWindow, SettingsAndTheRestartQuestionAfterANewDepth) {
  bool asked = false;
  Headless().Then([&] {
    // Item 2 of the colour group is the one that the check below reads back as a Shell Icon BPP of
    // "24".
    W().rgColors->SetItemIndex(2);
    W().rgColors->OnClick(W().rgColors);
    W().edIconSpaceH->SetValue(90);
    headless::Click(W().btApply);
  });
  // This callback runs once Apply has opened the Query form, which is then the active form.
  Headless().Then([&] {
    asked = Screen->ActiveForm() && Screen->ActiveForm()->Caption() == "Query";
    ClickButton(Screen->ActiveForm(), "No");
  });
  // Cancel after Apply leaves what Apply already wrote, as the checks show.
  Headless().Then([&] { headless::Click(W().btCancel); });
  ShowCustomizeWindowsDialog();
  EXPECT_TRUE(asked);
  EXPECT_TRUE(ExitWindowsLog().empty());
  EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, std::string(kWindowMetricsKey) + "\\Shell Icon BPP"), "24");
  ICONMETRICSA m{};
  m.cbSize = sizeof m;
  SystemParametersInfo(SPI_GETICONMETRICS, sizeof m, &m, 0);
  EXPECT_EQ(m.iHorzSpacing, 90);
}

// The spacing spin edits take the wheel once clicked into: a notch a step, as
// their arrows give it, and the step is an edit that Apply or OK writes. The
// one without the keyboard keeps its number under the wheel.
TEST_F(CustomizeWindow, TheSpacingSpinEditWithTheKeyboardStepsByTheWheel) {
  ICONMETRICSA before{};
  before.cbSize = sizeof before;
  SystemParametersInfo(SPI_GETICONMETRICS, sizeof before, &before, 0);
  bool applyAfterWheel = false;
  int horizontal = 0, vertical = 0;
  Headless().Then([&] {
    TfmCIcons& w = W();
    Page(w.tsParams);
    // Only the vertical edit is clicked, so it alone holds the keyboard when the wheel turns.
    headless::Click(w.edIconSpaceV, 10, 10);
    headless::ProcessMessages();
    // Three notches up and one down come to a net of two, so the vertical spacing ends at before +
    // 2, while the horizontal one, never clicked, stays put.
    for (int delta : {WHEEL_DELTA, WHEEL_DELTA, WHEEL_DELTA, -WHEEL_DELTA}) {
      headless::Wheel(w.edIconSpaceV, delta);
      headless::Wheel(w.edIconSpaceH, delta);
      headless::ProcessMessages();
    }
    applyAfterWheel = w.btApply->Enabled();
    horizontal = w.edIconSpaceH->Value();
    vertical = w.edIconSpaceV->Value();
    // OK writes the stepped value, which the icon metrics read after the dialog confirm.
    headless::Click(w.btOk);
  });
  ShowCustomizeWindowsDialog();
  EXPECT_TRUE(applyAfterWheel);
  EXPECT_EQ(horizontal, before.iHorzSpacing);
  EXPECT_EQ(vertical, before.iVertSpacing + 2);
  ICONMETRICSA after{};
  after.cbSize = sizeof after;
  SystemParametersInfo(SPI_GETICONMETRICS, sizeof after, &after, 0);
  EXPECT_EQ(after.iVertSpacing, before.iVertSpacing + 2);
  EXPECT_EQ(after.iHorzSpacing, before.iHorzSpacing);
}

// The File extension combo is turned by the wheel only once clicked into: a
// pointer passing over it with a notch or two leaves the extension, its icon
// and the buttons as they were; clicked into, a notch picks the next one.
TEST_F(CustomizeWindow, TheFileExtensionComboTakesTheWheelOnlyWithTheKeyboard) {
  // This is a snapshot of what the page shows: the extension, its icon location, and whether Apply
  // and the change button are enabled.
  struct Shown {
    std::string ext, location;
    bool apply, change;
  };
  Shown before, passing, clicked;
  Headless().Then([&] {
    TfmCIcons& w = W();
    Page(w.tsFileTypes);
    w.cbExtChange(w.cbExt);  // the list filled
    w.cbExt->SetItemIndex(w.cbExt->Items()->IndexOf("bmp"));
    w.cbExtChange(w.cbExt);
    // Focus moves to Cancel, so the combo has no keyboard while the pointer's wheel passes over
    // it.
    w.btCancel->SetFocus();
    headless::ProcessMessages();
    const auto now = [&] {
      return Shown{w.cbExt->Text(), w.edFileExtIconLocation->Text(), w.btApply->Enabled(),
                   w.btChangeExtIcon->Enabled()};
    };
    before = now();
    // Two notches down and one up would move the selection if taken. The snapshot after them must
    // match the one from before.
    for (int delta : {-WHEEL_DELTA, -WHEEL_DELTA, WHEEL_DELTA}) {
      headless::Wheel(w.cbExt, delta);
      headless::ProcessMessages();
    }
    passing = now();
    w.SaveToPng(OutputFile("customize_windows_file_types_wheel.png"));
    // With the keyboard given to the combo, a single notch must change the extension.
    w.cbExt->SetFocus();
    headless::Wheel(w.cbExt, -WHEEL_DELTA);
    headless::ProcessMessages();
    clicked = now();
    headless::Click(w.btCancel);
  });
  ShowCustomizeWindowsDialog();
  EXPECT_EQ(before.ext, "bmp");
  EXPECT_FALSE(before.apply);
  EXPECT_EQ((std::vector<std::string>{passing.ext, passing.location}),
            (std::vector<std::string>{before.ext, before.location}));
  EXPECT_EQ(passing.apply, before.apply);
  EXPECT_EQ(passing.change, before.change);
  EXPECT_NE(clicked.ext, before.ext);
}

// ---- the folder browser component ----

class BrowseFolder : public CustomizeModel {};

// ShowHelpTopic is overridden to record the help context instead of opening help, so the test can
// see which topic a Help click asks for.
class THelpRecorder : public TBrowseFolderDlg {
public:
  using TBrowseFolderDlg::TBrowseFolderDlg;
  std::vector<int> Topics;

protected:
  void ShowHelpTopic(int context) override { Topics.push_back(context); }
};

TEST_F(BrowseFolder, PreselectsTheFolderAndGivesPathsWithoutTrailingBackslash) {
  ForceDirectories("C:\\Program Files\\Foo");
  std::string selectedAtStart;
  bool okOnMissing = true;
  Headless().Then([&] {
    HWND b = ActiveBrowseDialog();
    const auto rows = BrowseDialogRows(b);
    // The row text carries the leading spaces of its indentation.
    selectedAtStart = rows[BrowseDialogSelection(b)];
    Screen->ActiveForm()->SaveToPng(OutputFile("customize_browse_for_folder.png"));
    // The preselected row is expanded and the row below it, Foo, is chosen, so OK returns
    // C:\Program Files\Foo.
    BrowseDialogToggleRow(b, BrowseDialogSelection(b));
    BrowseDialogSelectRow(b, BrowseDialogSelection(b) + 1);
    BrowseDialogPress(b, true);
  });
  std::string folder = "C:\\Program Files";
  EXPECT_TRUE(BrowseForFolder(folder, "", 0));
  EXPECT_EQ(selectedAtStart, "      Program Files");
  EXPECT_EQ(folder, "C:\\Program Files\\Foo");
  // A drive root keeps its backslash; Cancel leaves the folder alone.
  Headless().Then([&] {
    HWND b = ActiveBrowseDialog();
    // Row 2 is the drive root, which comes back as "C:\" with its backslash.
    BrowseDialogSelectRow(b, 2);
    BrowseDialogPress(b, true);
  });
  folder = "C:\\nowhere";
  EXPECT_TRUE(BrowseForFolder(folder, "", 0));
  EXPECT_EQ(folder, "C:\\");
  Headless().Then([&] {
    HWND b = ActiveBrowseDialog();
    // For a folder that does not exist, the preselection falls back to the Desktop row.
    okOnMissing = BrowseDialogSelection(b) >= 0 && BrowseDialogRows(b)[BrowseDialogSelection(b)] == "Desktop";
    BrowseDialogPress(b, false);
  });
  folder = "C:\\nowhere";
  EXPECT_FALSE(BrowseForFolder(folder, "", 0));
  EXPECT_EQ(folder, "C:\\nowhere");
  EXPECT_TRUE(okOnMissing);
  // After the three dialogs, no item ID list is left alive.
  EXPECT_EQ(LiveItemIdLists(), 0);
}

TEST_F(BrowseFolder, HelpButtonOnlyWithAHelpContextAndItsClickOpensTheTopic) {
  // Context 0 must show no Help button, while 77 shows one, and clicking it records topic 77.
  for (int context : {0, 77}) {
    THelpRecorder dialog(Application);
    dialog.SetHelpContext(context);
    dialog.SetPosition(dpScreenCenter);
    int buttons = 0;
    std::vector<std::string> events;
    dialog.OnInitialized = [&](TObject*) { events.push_back("initialized"); };
    dialog.OnSelChanged = [&](TObject*) { events.push_back("selchanged " + dialog.SelectedName()); };
    Headless().Then([&] {
      TCustomForm* form = Screen->ActiveForm();
      for (int i = 0; i < form->ControlCount(); ++i)
        if (form->Controls(i)->Caption() == "Help") {
          ++buttons;
          headless::Click(form->Controls(i));
        }
      // Centred on the screen of 1280 x 1024.
      EXPECT_EQ(form->Left(), (1280 - form->Width()) / 2);
      EXPECT_EQ(dialog.Handle(), ActiveBrowseDialog());
    });
    // A second callback presses Cancel, so Execute returns false and the handle is gone
    // afterwards.
    Headless().Then([&] { BrowseDialogPress(ActiveBrowseDialog(), false); });
    EXPECT_FALSE(dialog.Execute());
    EXPECT_EQ(buttons, context ? 1 : 0);
    EXPECT_EQ(dialog.Topics, context ? std::vector<int>{77} : std::vector<int>{});
    EXPECT_EQ(dialog.Handle(), nullptr);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0], "initialized");
  }
}

TEST_F(BrowseFolder, ComputersGiveTheDisplayNameAndTheBrowserCentresOnTheMainForm) {
  TBrowseFolderDlg computers(Application);
  computers.SetBrowseKind(bfComputers);
  std::vector<std::string> rows;
  Headless().Then([&] {
    HWND b = ActiveBrowseDialog();
    rows = BrowseDialogRows(b);
    BrowseDialogSelectRow(b, 0);
    BrowseDialogPress(b, true);
  });
  ASSERT_TRUE(computers.Execute());
  ASSERT_FALSE(rows.empty());
  // With bfComputers, the first row is the network root, and choosing it gives its display name
  // rather than a path.
  EXPECT_EQ(rows[0], "Entire Network");
  EXPECT_EQ(computers.FolderName(), "Entire Network");
  // Centred on the main form, then kept on the screen.
  TForm main(nullptr);
  // The main form's centre is (100 + 600/2, 120 + 400/2) = (400, 320). The screen's centre is
  // (640, 512).
  main.SetBounds(100, 120, 600, 400);
  Application->SetMainForm(&main);
  for (TDialogPosition position : {dpMainFormCenter, dpScreenCenter}) {
    TBrowseFolderDlg dialog(Application);
    dialog.SetPosition(position);
    TPoint centre{};
    Headless().Then([&] {
      TCustomForm* form = Screen->ActiveForm();
      centre = {form->Left() + form->Width() / 2, form->Top() + form->Height() / 2};
      BrowseDialogPress(ActiveBrowseDialog(), false);
    });
    EXPECT_FALSE(dialog.Execute());
    if (position == dpMainFormCenter) {
      EXPECT_NEAR(centre.x, 400, 1);
      EXPECT_NEAR(centre.y, 320, 1);
    } else {
      EXPECT_NEAR(centre.x, 640, 1);
      EXPECT_NEAR(centre.y, 512, 1);
    }
  }
  // `main` is a local and ends with the test, so the application must not keep pointing at it.
  Application->SetMainForm(nullptr);
}

}  // namespace

namespace {

// CurrentLocation uses IconLocation when nothing is pending, DefaultLocation for "#DEFAULT#", and
// otherwise the pending NewLocation.
TEST(CurrentLocations, ChangeStartsFromThePendingChoiceOrTheDefault) {
  TCustomIconFileInfo e;
  e.IconLocation = "a.dll,1";
  e.DefaultLocation = "b.dll,2";
  EXPECT_EQ(TfmCIcons::CurrentLocation(e), "a.dll,1");
  e.NewLocation = "#DEFAULT#";
  EXPECT_EQ(TfmCIcons::CurrentLocation(e), "b.dll,2");
  e.NewLocation = "c.dll,3";
  EXPECT_EQ(TfmCIcons::CurrentLocation(e), "c.dll,3");
}

TEST(ProposedIconFileNames, DropWhatAFileNameCannotHold) {
  EXPECT_EQ(ProposedIconFileName("Recycle Bin (Full)"), "Recycle Bin (Full).ico");
  EXPECT_EQ(ProposedIconFileName("A/B: C*?\"<>|\\..\\x"), "AB C..x.ico");
}

TEST_F(CustomizeWindow, ColorizingTwiceWritesTheSameFileAndAsksForARebuild) {
  std::vector<std::string> locations;
  std::vector<bool> force;
  auto colorize = [&] {
    // The OK click is queued before pmColorizeIconClick, so it answers the colour form that the
    // click opens.
    Headless().Then([&] { headless::Click(SelectColorForm()->btOk); });
    W().pmColorizeIconClick(nullptr);
    locations.push_back(Entry("Closed Folder")->NewLocation);
    force.push_back(W().FForceRebuild);
  };
  Headless().Then([&] {
    Select("Closed Folder");
    // The first colouring is applied, then the same colour is chosen again. The second write names
    // the same file, and only it sets FForceRebuild.
    colorize();
    W().btApplyClick(nullptr);
    colorize();
    headless::Click(W().btCancel);
  });
  ShowCustomizeWindowsDialog();
  // Override 3, which is Closed Folder's, keeps the file written by the Apply, even after the
  // final Cancel.
  const std::string file = GetInstalledIconsFolder() + "\\ClosedFolder.ico,0";
  EXPECT_EQ(locations, (std::vector<std::string>{file, file}));
  EXPECT_EQ(force, (std::vector<bool>{false, true}));
  EXPECT_EQ(Override(3), file);
}

}  // namespace
