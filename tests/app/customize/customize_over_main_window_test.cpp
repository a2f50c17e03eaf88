// "Customize Windows Icons" over the main window, as a person meets it: the
// main window stays shown under it (disabled while it is open), every caption
// of its lists is shown whole, and its Save icon names the file as the main
// window's Save does.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "../main_window_fixture.h"
#include "app/customize/customize_icons.h"
#include "app/customize/model_seed.h"
#include "app/data_module.h"
#include "platform/rtl/sysutils.h"
#include "platform/ui/actions.h"
#include "platform/ui/com_ctrls_pages.h"
#include "platform/ui/img_list.h"
#include "platform/ui/menus.h"
#include "platform/ui/std_ctrls.h"
#include "platform/ui/std_edits.h"
#include "test_support.h"

namespace {

class CustomizeOverMainWindow : public MainWindowFixture {
protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    ASSERT_TRUE(SeedWindowsModel(std::string(QV_BINARY_DIR) + "/data/shell32.dll"));
    headless::ProcessMessages();
    fmMain->ProcessPendingUpdates();
    headless::ProcessMessages();
  }
  static TfmCIcons& W() { return *OpenCustomizeWindowsDialog(); }
  // Opened as a person opens it: Tools > Customize Windows...
  static void OpenFromMenu() { fmMain->mnCustomizeWin->Click(); }
  // The edit and the button of the file dialog that is active now.
  template <class T> static T* OnActiveForm(const std::function<bool(T*)>& match = nullptr) {
    std::vector<TWinControl*> all;
    Screen->ActiveForm()->GetTabOrderList(all);
    for (TWinControl* c : all)
      if (auto* t = dynamic_cast<T*>(c); t && (!match || match(t))) return t;
    return nullptr;
  }
  static void TypeNameAndPress(const std::string& name, const std::string& button) {
    OnActiveForm<TEdit>()->SetText(name);
    headless::Click(OnActiveForm<TButton>([&](TButton* b) { return b->Caption() == button; }));
  }
};

TEST_F(CustomizeOverMainWindow, TheMainWindowStaysShownUnderIt) {
  bool shown = false, enabled = true, active = false;
  Headless().Then([&] {
    ASSERT_NE(OpenCustomizeWindowsDialog(), nullptr);
    shown = fmMain->Visible();
    enabled = fmMain->Enabled();
    active = Screen->ActiveForm() == &W();
    headless::Click(W().btCancel);
  });
  OpenFromMenu();
  EXPECT_TRUE(shown) << "the main window disappears while the customiser is open";
  EXPECT_FALSE(enabled);
  EXPECT_TRUE(active);
  EXPECT_TRUE(fmMain->Visible());
  EXPECT_TRUE(fmMain->Enabled());
}

// Every caption of the four lists fits the label of its cell: no word is wider
// than the label, and its wrapped lines are no taller than the label's room.
TEST_F(CustomizeOverMainWindow, EveryCaptionOfTheListsIsShownWhole) {
  struct TCut {
    std::string caption, why;
  };
  std::vector<TCut> cut;
  int checked = 0;
  Headless().Then([&] {
    TfmCIcons& w = W();
    for (TListView* lv : {w.lvDeskTop, w.lvStartMenu, w.lvDrives, w.lvMiscIcons}) {
      TBitmap scratch;
      scratch.SetSize(1, 1);
      scratch.Canvas()->Font()->Assign(lv->Font());
      const int imageHeight = lv->LargeImages()->Height();
      for (int i = 0; i < lv->Items()->Count(); ++i) {
        const std::string caption = lv->Items()->Item(i)->Caption();
        const TRect cell = lv->ItemRect(i);
        const int labelWidth = cell.right - cell.left - 4;
        const int labelHeight = cell.bottom - (cell.top + imageHeight + 6);
        std::istringstream words(caption);
        for (std::string word; words >> word;)
          if (scratch.Canvas()->TextWidth(word) > labelWidth)
            cut.push_back({caption, "\"" + word + "\" is wider than " + std::to_string(labelWidth)});
        TRect calc = Rect(0, 0, labelWidth, 0);
        DrawText(scratch.Canvas()->Handle(), caption.c_str(), static_cast<int>(caption.size()), &calc,
                 DT_CALCRECT | DT_CENTER | DT_WORDBREAK | DT_NOPREFIX);
        if (calc.bottom - calc.top > labelHeight)
          cut.push_back({caption, std::to_string(calc.bottom - calc.top) + " high in " + std::to_string(labelHeight)});
        ++checked;
      }
    }
    // The picture of the Desktop list at its end, where the long caption is.
    TListView* lv = w.lvDeskTop;
    for (int i = 0; i < lv->Items()->Count(); ++i)
      if (lv->Items()->Item(i)->Caption() == "Remote Network Access") {
        lv->SetSelected(lv->Items()->Item(i));
        lv->Items()->Item(i)->MakeVisible(false);
      }
    headless::ProcessMessages();
    w.SaveToPng(OutputFile("customize_windows_desktop_long_caption.png"));
    headless::Click(w.btCancel);
  });
  OpenFromMenu();
  EXPECT_GT(checked, 30);
  for (const TCut& c : cut) ADD_FAILURE() << c.caption << ": " << c.why;
}

// The one naming rule of the icon Saves: the typed name with ".ico" in place
// of its extension, asked about and written by both.
TEST_F(CustomizeOverMainWindow, SaveIconNamesItsFileAsTheMainSaveDoes) {
  std::filesystem::create_directories(dir.File("main"));
  std::filesystem::create_directories(dir.File("page"));
  const std::pair<const char*, const char*> cases[] = {
      {"a.png", "a.ico"}, {"b", "b.ico"}, {"c.ico", "c.ico"}, {"d.tar.png", "d.tar.ico"}};
  for (const auto& [typed, written] : cases) {
    Headless().Then([&, typed = typed] { TypeNameAndPress(dir.File("main/") + typed, "&Save"); });
    fmMain->aFileSave->Execute();
    Headless().Then([&] {
      W().pc->SetActivePage(W().tsFileTypes);
      W().pcChange(W().pc);
      W().cbExt->SetText("txt");
      W().cbExtChange(W().cbExt);
      headless::Click(W().btSaveFileTypeIcon);
    });
    Headless().Then([&, typed = typed] { TypeNameAndPress(dir.File("page/") + typed, "&Save"); });
    Headless().Then([&] { headless::Click(W().btCancel); });
    OpenFromMenu();
    EXPECT_TRUE(FileExists(dir.File("main/") + written)) << typed;
    EXPECT_TRUE(FileExists(dir.File("page/") + written)) << typed;
  }
  std::vector<std::string> mainFiles, pageFiles;
  for (const char* folder : {"main", "page"})
    for (const auto& e : std::filesystem::directory_iterator(dir.File(folder)))
      (std::string(folder) == "main" ? mainFiles : pageFiles).push_back(e.path().filename().string());
  std::sort(mainFiles.begin(), mainFiles.end());
  std::sort(pageFiles.begin(), pageFiles.end());
  EXPECT_EQ(pageFiles, mainFiles);
  EXPECT_EQ(pageFiles, (std::vector<std::string>{"a.ico", "b.ico", "c.ico", "d.tar.ico"}));
  // The overwrite question is about that file too: a.ico is there, a.png.ico
  // is not, and typing a.png asks.
  std::string asked;
  const auto before = qvtest::ReadFileBytes(dir.File("page/a.ico"));
  Headless().Then([&] {
    W().pc->SetActivePage(W().tsFileTypes);
    W().pcChange(W().pc);
    W().cbExt->SetText("txt");
    W().cbExtChange(W().cbExt);
    headless::Click(W().btSaveFileTypeIcon);
  });
  Headless().Then([&] { TypeNameAndPress(dir.File("page/a.png"), "&Save"); });
  Headless().Then([&] {
    asked = Screen->ActiveForm()->Caption();
    headless::Click(OnActiveForm<TButton>([](TButton* b) { return b->Caption() == "&No"; }));
  });
  Headless().Then([&] { headless::Click(OnActiveForm<TButton>([](TButton* b) { return b->Caption() == "Cancel"; })); });
  Headless().Then([&] { headless::Click(W().btCancel); });
  OpenFromMenu();
  EXPECT_EQ(asked, "Warning");
  EXPECT_EQ(qvtest::ReadFileBytes(dir.File("page/a.ico")), before);
  EXPECT_FALSE(FileExists(dir.File("page/a.png.ico")));
}

}  // namespace
