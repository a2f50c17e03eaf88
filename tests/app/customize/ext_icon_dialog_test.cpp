// "Customize File Extension Icon" opened from the main window with the icon
// just made, used as a person does: Apply installs once and is then disabled,
// "Default icon" puts the type's icon back and takes our file away, and Apply
// after it installs nothing.
#include <gtest/gtest.h>

#include "../main_window_fixture.h"
#include "app/customize/ext_icon_dialog.h"
#include "app/customize/file_type_icons.h"
#include "app/customize/model_seed.h"
#include "base/registry_helpers.h"
#include "platform/rtl/sysutils.h"
#include "platform/ui/actions.h"
#include "platform/ui/ext_ctrls.h"
#include "platform/ui/std_ctrls.h"

namespace {

class ExtIconDialog : public MainWindowFixture {
protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    ASSERT_TRUE(SeedWindowsModel(std::string(QV_BINARY_DIR) + "/data/shell32.dll"));
    headless::ProcessMessages();
    fmMain->ProcessPendingUpdates();
    headless::ProcessMessages();
    ASSERT_GT(fmMain->ResultIcon->Count(), 0);
  }
  static TfmExtIcon& D() { return *OpenExtIconDialog(); }
  static void Choose(const std::string& ext) {
    D().cbExt->SetText(ext);
    D().cbExtChange(D().cbExt);
  }
  static bool Shows(TImage* image) { return image->Picture()->Graphic() && !image->Picture()->Graphic()->Empty(); }
  static std::string Icon(const std::string& type) { return ReadRegistryString(HKEY_CLASSES_ROOT, type + "\\DefaultIcon\\"); }
  static std::string Installed(const std::string& ext) { return GetInstalledIconsFolder() + "\\" + ext + ".ico"; }
};

struct TStep {
  bool applyEnabled = false;
  bool newIconShown = false;
  std::string icon;
  bool installed = false;
};

TEST_F(ExtIconDialog, ApplyInstallsOnceAndDefaultRestoresWithoutInstallingAgain) {
  const std::string before = "%SystemRoot%\\System32\\shell32.dll,42";
  TStep chosen, applied, defaulted, appliedAfterDefault, other;
  auto take = [&](TStep& s) {
    s.applyEnabled = D().btApply->Enabled();
    s.newIconShown = Shows(D().imgnew48) && Shows(D().imgnew16);
    s.icon = Icon("pngfile");
    s.installed = FileExists(Installed("png"));
  };
  Headless().Then([&] {
    ASSERT_NE(OpenExtIconDialog(), nullptr);
    EXPECT_FALSE(D().btApply->Enabled());
    Choose("png");
    take(chosen);
    headless::Click(D().btApply);
  });
  Headless().Then([&] {
    take(applied);
    D().SaveToPng(OutputFile("ext_icon_dialog_after_apply.png"));
    headless::Click(D().btDefault);
  });
  Headless().Then([&] {
    take(defaulted);
    D().SaveToPng(OutputFile("ext_icon_dialog_after_default.png"));
    // A person's click on Apply now: the box shows no new icon to install.
    headless::Click(D().btApply);
  });
  Headless().Then([&] {
    take(appliedAfterDefault);
    Choose("txt");
    other.applyEnabled = D().btApply->Enabled();
    other.newIconShown = Shows(D().imgnew48) && Shows(D().imgnew16);
    D().SaveToPng(OutputFile("ext_icon_dialog_another_extension.png"));
    headless::Click(D().btCancel);
  });
  fmMain->aCustomizeFileTypes->Execute();

  EXPECT_TRUE(chosen.applyEnabled);
  EXPECT_TRUE(chosen.newIconShown);
  EXPECT_EQ(chosen.icon, before);
  EXPECT_EQ(applied.icon, Installed("png"));
  EXPECT_TRUE(applied.installed);
  EXPECT_FALSE(applied.applyEnabled) << "a second Apply would install the same icon again";
  EXPECT_EQ(defaulted.icon, before);
  EXPECT_FALSE(defaulted.installed) << "the default leaves our icon file behind";
  EXPECT_FALSE(defaulted.newIconShown);
  EXPECT_FALSE(defaulted.applyEnabled);
  EXPECT_EQ(appliedAfterDefault.icon, before);
  EXPECT_FALSE(appliedAfterDefault.installed);
  EXPECT_EQ(ReadRegistryString(HKEY_CLASSES_ROOT, "pngfile\\DefaultIcon\\Undo_1"), "");
  // Another extension is something to apply again, with its icon shown.
  EXPECT_TRUE(other.applyEnabled);
  EXPECT_TRUE(other.newIconShown);
  EXPECT_EQ(Icon("txtfile"), "%SystemRoot%\\System32\\shell32.dll,1");
}

}  // namespace
