// A pattern typed into the file dialog's name box: with a folder in front it
// goes to that folder and filters there, as a file dialog does; alone it
// filters the folder shown.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/ui/file_dialogs.h"
#include "platform/ui/std_ctrls.h"
#include "platform/ui/std_edits.h"
#include "test_support.h"
#include "ui_test_support.h"

namespace {

using namespace headless;

template <class T> T* First() {
  std::vector<TWinControl*> list;
  Screen->ActiveForm()->GetTabOrderList(list);
  for (TWinControl* c : list)
    if (auto* t = dynamic_cast<T*>(c)) return t;
  return nullptr;
}

std::vector<std::string> Shown() {
  auto* list = First<TListBox>();
  std::vector<std::string> names;
  for (int i = 0; list && i < list->Count(); ++i) names.push_back(list->Items()->Strings(i));
  return names;
}

// The text of the message box on top.
std::string BoxText() {
  std::string text;
  TCustomForm* form = Screen->ActiveForm();
  for (int i = 0; form && i < form->ControlCount(); ++i)
    if (auto* l = dynamic_cast<TLabel*>(form->Controls(i))) text += l->Caption();
  return text;
}

class TypedPattern : public UiTest {
protected:
  void SetUp() override {
    UiTest::SetUp();
    std::filesystem::create_directories(dir.Path() / "icons" / "deeper");
    for (const char* name : {"top.ico", "top.png", "icons/a.ico", "icons/b.ICO", "icons/c.png", "icons/deeper/d.ico"})
      std::ofstream(dir.File(name)) << "x";
  }
  qvtest::TempDir dir;
};

TEST_F(TypedPattern, AFolderInFrontOfThePatternIsWhereItFilters) {
  struct Case {
    const char* typed;
    const char* folder;  // relative to the test folder
    std::vector<std::string> list;
    const char* name;
  };
  const Case cases[] = {
      {"*.ico", "", {"[icons]", "top.ico"}, "*.ico"},
      {"icons/*.ico", "icons", {"[deeper]", "a.ico", "b.ICO"}, "*.ico"},
      {"icons/*.png", "icons", {"[deeper]", "c.png"}, "*.png"},
      {"icons/deeper/*", "icons/deeper", {"d.ico"}, "*"},
      {"icons/../*.png", "", {"[icons]", "top.png"}, "*.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    TOpenDialog dialog(nullptr);
    dialog.SetFilter("All files (*.*)|*.*");
    dialog.SetInitialDir(dir.Path().string());
    std::vector<std::string> list;
    std::string folder, name;
    Headless().Then([&] {
      First<TEdit>()->SetText(c.typed);
      PressKey(VK_RETURN);
    });
    Headless().Then([&] {
      list = Shown();
      folder = dialog.Folder();
      name = First<TEdit>()->Text();
      PressKey(VK_ESCAPE);
    });
    EXPECT_FALSE(dialog.Execute());
    const std::string expected = std::string(c.folder).empty() ? dir.Path().string() : dir.File(c.folder);
    EXPECT_EQ(folder, std::filesystem::path(expected).lexically_normal().string());
    EXPECT_EQ(list, c.list);
    EXPECT_EQ(name, c.name);
  }

  // An absolute folder too; a name typed after the pattern opens from there.
  TOpenDialog dialog(nullptr);
  dialog.SetFilter("All files (*.*)|*.*");
  dialog.SetInitialDir(dir.Path().string());
  Headless().Then([&] {
    First<TEdit>()->SetText(dir.File("icons") + "/*.ico");
    PressKey(VK_RETURN);
  });
  Headless().Then([&] {
    First<TEdit>()->SetText("a.ico");
    PressKey(VK_RETURN);
  });
  ASSERT_TRUE(dialog.Execute());
  EXPECT_EQ(dialog.FileName(), dir.File("icons/a.ico"));
}

// A folder that is not there: the box says so and the dialog stays where it was.
TEST_F(TypedPattern, AMissingFolderIsReportedAndTheListStays) {
  TOpenDialog dialog(nullptr);
  dialog.SetFilter("All files (*.*)|*.*");
  dialog.SetInitialDir(dir.Path().string());
  std::string warning, folder;
  std::vector<std::string> list;
  Headless().Then([&] {
    First<TEdit>()->SetText("nowhere/*.ico");
    PressKey(VK_RETURN);
  });
  Headless().Then([&] {
    warning = BoxText();
    PressKey(VK_RETURN);
  });
  Headless().Then([&] {
    folder = dialog.Folder();
    list = Shown();
    PressKey(VK_ESCAPE);
  });
  EXPECT_FALSE(dialog.Execute());
  EXPECT_NE(warning.find("Path does not exist"), std::string::npos) << warning;
  EXPECT_NE(warning.find("nowhere"), std::string::npos) << warning;
  EXPECT_EQ(folder, dir.Path().lexically_normal().string());
  EXPECT_EQ(list, (std::vector<std::string>{"[icons]", "top.ico", "top.png"}));
}

}  // namespace
