// The four Open buttons at the end of the source line: each opens the dialog
// on the files of its own kind, at a first start and after another kind was
// chosen, while File > Open keeps the type chosen last.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/data_module.h"
#include "app/dialogs/icon_file_dialogs.h"
#include "app/main_window.h"
#include "base/image_button.h"
#include "main_window_fixture.h"
#include "platform/ui/actions.h"
#include "platform/ui/std_ctrls.h"
#include "test_support.h"

using namespace headless;

namespace {

template <class T> T* OnActiveForm() {
  std::vector<TWinControl*> all;
  Screen->ActiveForm()->GetTabOrderList(all);
  for (TWinControl* c : all)
    if (auto* t = dynamic_cast<T*>(c)) return t;
  return nullptr;
}

// What the dialog showed: its type and the names it listed.
struct Shown {
  std::string type;
  std::vector<std::string> list;
};

class OpenButtons : public MainWindowFixture {
protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    for (const char* name : {"photo.png", "scan.bmp", "app.ico", "arrow.cur", "busy.ani", "work.icpr", "tool.exe",
                             "shell.dll"})
      std::ofstream(files.File(name)) << "not read: only listed";
  }
  // Opens the dialog with the command, notes what it shows, chooses the type
  // when one is given, and cancels.
  Shown Run(const std::function<void()>& command, const std::string& choose = "", const std::string& shot = "") {
    Shown shown;
    dm->OpenDialog->SetFileName(files.File("none.png"));
    Headless().Then([&] {
      auto* types = OnActiveForm<TComboBox>();
      auto* list = OnActiveForm<TListBox>();
      ASSERT_TRUE(types && list);
      shown.type = types->Text();
      for (int i = 0; i < list->Count(); ++i) shown.list.push_back(list->Items()->Strings(i));
      if (!shot.empty()) Screen->ActiveForm()->SaveToPng(OutputFile(shot));
      if (!choose.empty()) {
        const int to = types->Items()->IndexOf(choose);
        ASSERT_GE(to, 0) << choose;
        types->SetFocus();
        for (int i = types->ItemIndex(); i < to; ++i) PressKey(VK_DOWN);
        for (int i = types->ItemIndex(); i > to; --i) PressKey(VK_UP);
      }
    });
    Headless().Then([&] {
      if (!choose.empty()) {
        EXPECT_EQ(OnActiveForm<TComboBox>()->Text(), choose);
      }
      PressKey(VK_ESCAPE);
    });
    command();
    return shown;
  }
  static std::function<void()> Clicks(TImageButton* button) {
    return [button] { button->Click(); };
  }
  qvtest::TempDir files;
};

const char* const kImages = "Images (*.bmp;*.jpeg;*.png;*.psd;*.wbmp;*.gif;*.xpm)";
const char* const kIcons = "Icons (*.ico)";
const char* const kCursors = "Cursors (*.cur;*.ani)";
const char* const kProjects = "Icon projects (*.icpr)";
const char* const kAll = "All files(*.*)";

TEST_F(OpenButtons, EachShowsItsKindsFilesAtAFirstStart) {
  struct Case {
    TImageButton* TfmMain::*button;
    const char* shot;
    const char* type;
    std::vector<std::string> list;
  };
  const Case cases[] = {
      {&TfmMain::btOpenPicture, "open_button_picture.png", kImages, {"photo.png", "scan.bmp"}},
      {&TfmMain::btOpenIcon, "open_button_icon.png", kIcons, {"app.ico"}},
      {&TfmMain::btOpenModule, "open_button_module.png", kAll,
       {"app.ico", "arrow.cur", "busy.ani", "photo.png", "scan.bmp", "shell.dll", "tool.exe", "work.icpr"}},
      {&TfmMain::btOpenProject, "open_button_project.png", kProjects, {"work.icpr"}},
  };
  for (const Case& c : cases) {
    // A program started afresh: a data module of its own.
    delete dm;
    dm = new Tdm(Application);
    TImageButton* button = fmMain->*c.button;
    SCOPED_TRACE(button->Hint());
    const Shown shown = Run(Clicks(button), "", c.shot);
    EXPECT_EQ(shown.type, c.type);
    EXPECT_EQ(shown.list, c.list);
  }
}

TEST_F(OpenButtons, EachKeepsToItsKindAfterAnotherWasChosenAndTheMenuKeepsTheLast) {
  TfmMain& f = *fmMain;
  const auto menu = [&f] { f.aFileOpen->Execute(); };
  // The icon button on cursors: the cursors stay its choice next time.
  EXPECT_EQ(Run(Clicks(f.btOpenIcon), kCursors).type, kIcons);
  const Shown cursors = Run(Clicks(f.btOpenIcon));
  EXPECT_EQ(cursors.type, kCursors);
  EXPECT_EQ(cursors.list, (std::vector<std::string>{"arrow.cur", "busy.ani"}));
  // Other kinds after it, each on its own entry; the menu on the last one.
  EXPECT_EQ(Run(Clicks(f.btOpenProject)).type, kProjects);
  EXPECT_EQ(Run(menu).type, kProjects);
  EXPECT_EQ(Run(Clicks(f.btOpenPicture), "PNG images (*.png)").type, kImages);
  EXPECT_EQ(Run(menu, kIcons).type, "PNG images (*.png)");
  // A picture type chosen before is kept by the picture button, not by others.
  EXPECT_EQ(Run(Clicks(f.btOpenModule)).type, kAll);
  EXPECT_EQ(Run(Clicks(f.btOpenIcon)).type, kIcons);
  EXPECT_EQ(Run(Clicks(f.btOpenPicture), "PNG images (*.png)").type, kImages);
  const Shown png = Run(Clicks(f.btOpenPicture));
  EXPECT_EQ(png.type, "PNG images (*.png)");
  EXPECT_EQ(png.list, (std::vector<std::string>{"photo.png"}));
  EXPECT_EQ(Run(Clicks(f.btOpenProject)).type, kProjects);
  EXPECT_EQ(Run(menu).type, kProjects);
}

}  // namespace
