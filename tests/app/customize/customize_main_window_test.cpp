// The main window's customisers and about box: enabled with a result icon, and
// the two small customise dialogs opened from it with the icon just made.
#include <gtest/gtest.h>

#include <filesystem>

#include "../main_window_fixture.h"
#include "app/customize/ext_icon_dialog.h"
#include "app/customize/file_type_icons.h"
#include "app/customize/folder_icon_dialog.h"
#include "app/customize/folder_icons.h"
#include "app/customize/model_seed.h"
#include "app/dialogs/about_box.h"
#include "base/registry_helpers.h"
#include "icons/advanced_icon.h"
#include "platform/rtl/inifiles.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/sysutils.h"
#include "platform/ui/actions.h"
#include "platform/ui/forms.h"
#include "platform/ui/menus.h"
#include "platform/ui/ext_ctrls.h"
#include "platform/ui/std_ctrls.h"
#include "platform/ui/std_edits.h"
#include "platform/win/shell.h"

namespace {

// Every test starts from the main window over a Windows model seeded with the test data's
// shell32.dll. Messages are pumped on both sides of ProcessPendingUpdates, so the seeding's queued
// work and anything that work posts are handled before the test body runs.
class CustomizeFromMainWindow : public MainWindowFixture {
protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    // A fatal failure here ends SetUp, and gtest then skips the test body, so no test runs against
    // an unseeded model.
    ASSERT_TRUE(SeedWindowsModel(std::string(QV_BINARY_DIR) + "/data/shell32.dll"));
    headless::ProcessMessages();
    fmMain->ProcessPendingUpdates();
    headless::ProcessMessages();
  }
  // create_directories returns quietly when the folder exists, so each call can make sure of it
  // before naming a picture there.
  static std::string OutputFile(const std::string& name) {
    const auto out = std::filesystem::path(QV_BINARY_DIR) / "test-output";
    std::filesystem::create_directories(out);
    return (out / name).string();
  }
  // Runs the action's OnUpdate handler by hand, as the idle loop would, so Enabled reflects the
  // current result icon; an action without a handler keeps its state.
  static void Update(TAction* a) {
    if (a->OnUpdate) a->OnUpdate(a);
  }
};

TEST_F(CustomizeFromMainWindow, TheFourItemsAreEnabledWithAResult) {
  TfmMain& f = *fmMain;
  ASSERT_GT(f.ResultIcon->Count(), 0);
  // The three actions are refreshed first; the fourth item, Customize Windows, is a menu item,
  // checked below through its own Enabled and a bound OnClick.
  for (TAction* a : {f.aCustomizeFolders, f.aCustomizeFileTypes, f.aHelpAbout}) {
    Update(a);
    EXPECT_TRUE(a->Enabled()) << a->Caption();
  }
  EXPECT_TRUE(f.mnCustomizeWin->Enabled());
  EXPECT_TRUE(f.mnCustomizeWin->OnClick != nullptr);
  f.SaveToPng(OutputFile("customize_main_window.png"));
  // The Tools and Help menus as a user opens them, the four items enabled.
  for (const auto& [key, shot] : {std::pair{'T', "customize_main_window_tools_menu.png"},
                                  std::pair{'H', "customize_main_window_help_menu.png"}}) {
    bool opened = false;
    // Queued before the key press and run while the menu is open; shot is copied into the lambda
    // because a structured binding can't be captured before C++20.
    Headless().Then([&, shot = shot] {
      TCustomForm* menu = ActivePopupForm();
      ASSERT_NE(menu, nullptr);
      opened = true;
      menu->SaveToPng(OutputFile(shot));
      // Escape closes the menu; the check after the key press that no popup is left keeps the next
      // Alt key from landing in an open menu.
      headless::PressKey(VK_ESCAPE);
    });
    headless::PressKey(key, {ssAlt});
    headless::ProcessMessages();
    EXPECT_TRUE(opened) << shot;
    EXPECT_EQ(ActivePopupForm(), nullptr);
  }
  for (TAction* a : {f.aCustomizeFolders, f.aCustomizeFileTypes, f.aHelpAbout}) EXPECT_TRUE(a->Enabled());
  // Without a result the two that take it are disabled again.
  f.ResultIcon->Clear();
  Update(f.aCustomizeFolders);
  EXPECT_FALSE(f.aCustomizeFolders->Enabled());
}

TEST_F(CustomizeFromMainWindow, TheFolderDialogGivesAFolderTheResultIcon) {
  ForceDirectories("C:\\Games");
  std::string shot;
  // The three queued steps run in turn inside the single modal run started by
  // aCustomizeFolders->Execute at the end; only the last step's Cancel ends it, after which the
  // captured values are checked.
  Headless().Then([&] {
    TfmFolderIcon* d = OpenFolderIconDialog();
    ASSERT_NE(d, nullptr);
    // Apply stays disabled until a folder is typed and RefreshPreview has run for it.
    EXPECT_FALSE(d->btApply->Enabled());
    d->edFolder->SetText("C:\\Games");
    d->RefreshPreview();
    EXPECT_TRUE(d->btApply->Enabled());
    EXPECT_EQ(d->imgnew48->Width(), 32);  // the size of the shell's current icon
    d->SaveToPng(OutputFile("customize_folder_icon_dialog.png"));
    headless::Click(d->btApply);
  });
  std::string afterApply, afterDefault;
  bool applyAfterApply = true;
  Headless().Then([&] {
    TfmFolderIcon* d = OpenFolderIconDialog();
    applyAfterApply = d->btApply->Enabled();
    afterApply = TIniFile("C:\\Games\\desktop.ini").ReadString(".ShellClassInfo", "IconFile", "");
    d->SaveToPng(OutputFile("customize_folder_icon_dialog_after_change.png"));
    headless::Click(d->btDefault);
  });
  Headless().Then([&] {
    afterDefault = TIniFile("C:\\Games\\desktop.ini").ReadString(".ShellClassInfo", "IconFile", "<none>");
    OpenFolderIconDialog()->SaveToPng(OutputFile("customize_folder_icon_dialog_after_default.png"));
    headless::Click(OpenFolderIconDialog()->btCancel);
  });
  fmMain->aCustomizeFolders->Execute();
  // IconFile holds the bare file name, and the icon itself is written beside desktop.ini, where it
  // is loaded from below.
  EXPECT_EQ(afterApply, "Cgames.ico");
  EXPECT_FALSE(applyAfterApply);
  EXPECT_EQ(afterDefault, "<none>");
  TAdvancedIcon written;
  ASSERT_TRUE(written.LoadFromFile("C:\\Games\\Cgames.ico"));
  EXPECT_EQ(written.Count(), fmMain->ResultIcon->Count());
}

// A folder of this machine that lies outside the Windows model, typed into
// the folder dialog: Apply refuses it in a box that says why and where the
// folders it customizes are, not that it is missing; nothing is written there.
TEST_F(CustomizeFromMainWindow, TheFolderDialogSaysWhyAFolderOutsideTheModelIsRefused) {
  // A real folder of the host machine, outside the folders that NativePath maps the model's drives
  // to.
  qvtest::TempDir outside;
  std::string said;
  Headless().Then([&] {
    TfmFolderIcon* d = OpenFolderIconDialog();
    ASSERT_NE(d, nullptr);
    d->edFolder->SetText(outside.Path().string());
    headless::Click(d->btApply);
  });
  Headless().Then([&] {
    TCustomForm* box = Screen->ActiveForm();
    ASSERT_NE(box, nullptr);
    box->SaveToPng(OutputFile("customize_folder_icon_dialog_outside_folder.png"));
    // Every label of the box is joined in control order with no separator, so the check below
    // compares the whole message as shown.
    for (int i = 0; i < box->ControlCount(); ++i)
      if (auto* label = dynamic_cast<TLabel*>(box->Controls(i))) said += label->Caption();
    headless::PressKey(VK_RETURN);
  });
  Headless().Then([&] { headless::Click(OpenFolderIconDialog()->btCancel); });
  fmMain->aCustomizeFolders->Execute();
  EXPECT_EQ(said, "The folder " + outside.Path().string() +
                      " lies outside the drives whose folders this program customizes: C:\\ is the folder " +
                      NativePath("C:") + ", D:\\ the folder " + NativePath("D:") + ", and so on.");
  EXPECT_TRUE(std::filesystem::is_empty(outside.Path()));
}

TEST_F(CustomizeFromMainWindow, TheExtensionDialogInstallsTheResultIcon) {
  Headless().Then([&] {
    TfmExtIcon* d = OpenExtIconDialog();
    ASSERT_NE(d, nullptr);
    EXPECT_GT(d->cbExt->Items()->Count(), 10);
    d->cbExt->SetText("txt");
    // Each SetText on the combo box is followed by a direct cbExtChange call, so the description
    // and the rest of the dialog follow the new extension.
    d->cbExtChange(d->cbExt);
    // The description joins the extension's class name and its content type with " - ".
    EXPECT_EQ(d->edDescr->Text(), "txtfile - text/plain");
    d->SaveToPng(OutputFile("customize_ext_icon_dialog.png"));
    headless::Click(d->btApply);
  });
  std::string afterApply, afterDefault;
  Headless().Then([&] {
    TfmExtIcon* d = OpenExtIconDialog();
    afterApply = ReadRegistryString(HKEY_CLASSES_ROOT, "txtfile\\DefaultIcon\\");
    d->SaveToPng(OutputFile("customize_ext_icon_dialog_after_change.png"));
    headless::Click(d->btDefault);
  });
  Headless().Then([&] {
    TfmExtIcon* d = OpenExtIconDialog();
    afterDefault = ReadRegistryString(HKEY_CLASSES_ROOT, "txtfile\\DefaultIcon\\");
    d->SaveToPng(OutputFile("customize_ext_icon_dialog_after_default.png"));
    // An extension without key: the icon file is installed, no registry value.
    d->cbExt->SetText("nokey");
    d->cbExtChange(d->cbExt);
    headless::Click(d->btApply);
  });
  // This step applies again, then switches back to txt, whose DefaultIcon was reset by Default,
  // and applies once more.
  Headless().Then([&] {
    TfmExtIcon* d = OpenExtIconDialog();
    headless::Click(d->btApply);
    d->cbExt->SetText("txt");
    d->cbExtChange(d->cbExt);
    headless::Click(d->btApply);
  });
  Headless().Then([&] {
    TfmExtIcon* d = OpenExtIconDialog();
    d->cbExt->SetText("exe");
    d->cbExtChange(d->cbExt);
    EXPECT_TRUE(d->lbFromFile->Visible());
    headless::Click(d->btCancel);
  });
  fmMain->aCustomizeFileTypes->Execute();
  const std::string installed = GetInstalledIconsFolder() + "\\txt.ico";
  EXPECT_EQ(afterApply, installed);
  EXPECT_EQ(afterDefault, "%SystemRoot%\\System32\\shell32.dll,1");
  EXPECT_TRUE(FileExists(GetInstalledIconsFolder() + "\\nokey.ico"));
  EXPECT_EQ(ReadRegistryString(HKEY_CLASSES_ROOT, ".nokey\\"), "");
  EXPECT_EQ(ReadRegistryString(HKEY_CLASSES_ROOT, "txtfile\\DefaultIcon\\"), installed);
  // The value from before the first change is kept under Undo_1, even though txt was applied twice
  // with a Default in between.
  EXPECT_EQ(ReadRegistryString(HKEY_CLASSES_ROOT, "txtfile\\DefaultIcon\\Undo_1"), "%SystemRoot%\\System32\\shell32.dll,1");
}

TEST_F(CustomizeFromMainWindow, TheAboutBoxNamesTheProgramAndOpensItsLinks) {
  // The log is cleared so that exactly the two link clicks below are counted.
  ClearShellExecuteLog();
  std::string caption, version, link;
  Headless().Then([&] {
    TfmAbout* a = OpenAboutBox();
    ASSERT_NE(a, nullptr);
    caption = a->Caption();
    version = a->lbVer->Caption();
    link = a->lbWWW->Caption();
    a->SaveToPng(OutputFile("customize_about_box.png"));
    // Each click opens an address through the shell, which the log records; the web label opens
    // kProgramPageAddress, while its Copy hyperlink gives kIndexPageAddress.
    a->lbWWWClick(a->lbWWW);
    a->lbEmailClick(a->lbSupport);
    // The popup's component is set by hand, as right-clicking the label would, since the Copy
    // hyperlink handler picks the address by that component.
    a->pmCopy->SetPopupComponent(a->lbWWW);
    a->pmCopyhyperlinkClick(a->pmCopyhyperlink);
    EXPECT_EQ(ClipboardText(), kIndexPageAddress);
    a->pmCopy->SetPopupComponent(a->lbSupport);
    a->pmCopyhyperlinkClick(a->pmCopyhyperlink);
    EXPECT_EQ(ClipboardText(), std::string("mailto:") + kSupportEmail);
    headless::PressKey(VK_ESCAPE);
  });
  fmMain->aHelpAbout->Execute();
  EXPECT_EQ(caption, "About Marrowin Quorvane");
  // rfind with a start of 0 can only match at the front, so this is a starts-with check on the
  // version text.
  EXPECT_EQ(version.rfind("Version 1.0 (", 0), 0u);
  EXPECT_EQ(link, "https://www.marrowin.com");
  const auto log = ShellExecuteLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].File, kProgramPageAddress);
  EXPECT_EQ(log[1].File, kSupportPageAddress);
}

}  // namespace
