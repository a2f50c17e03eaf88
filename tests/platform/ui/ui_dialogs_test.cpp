// Message boxes and the common dialogs, answered by a script.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/ui/dialogs.h"
#include "platform/ui/ext_ctrls.h"
#include "platform/ui/file_dialogs.h"
#include "platform/ui/std_ctrls.h"
#include "platform/ui/std_edits.h"
#include "test_support.h"
#include "ui_test_support.h"

namespace {

using namespace headless;

// The button with the caption on the form running now.
TButton* ButtonOf(const std::string& caption) {
  TCustomForm* form = Screen->ActiveForm();
  std::vector<TWinControl*> list;
  form->GetTabOrderList(list);
  for (TWinControl* c : list)
    if (auto* b = dynamic_cast<TButton*>(c); b && b->Caption() == caption) return b;
  ADD_FAILURE() << "no button " << caption << " on " << form->Caption();
  return nullptr;
}

template <class T> T* First() {
  std::vector<TWinControl*> list;
  Screen->ActiveForm()->GetTabOrderList(list);
  for (TWinControl* c : list)
    if (auto* t = dynamic_cast<T*>(c)) return t;
  return nullptr;
}

TEST_F(UiTest, MessageBoxReturnsTheButtonPressed) {
  struct Case {
    UINT type;
    const char* press;
    int expected;
  };
  for (const Case& c : {Case{MB_YESNOCANCEL | MB_ICONQUESTION, "&No", IDNO}, Case{MB_OKCANCEL, "Cancel", IDCANCEL},
                        Case{MB_ABORTRETRYIGNORE, "&Retry", IDRETRY}, Case{MB_OK | MB_ICONSTOP, "OK", IDOK}}) {
    std::string caption;
    Headless().Then([&] {
      caption = Screen->ActiveForm()->Caption();
      Click(ButtonOf(c.press));
    });
    EXPECT_EQ(MessageBox(nullptr, "Replace the icon?", "Quorvane", c.type), c.expected);
    EXPECT_EQ(caption, "Quorvane");
  }
  // Escape gives Cancel where there is one, and the default button takes Return.
  Headless().Then([] { PressKey(VK_ESCAPE); });
  EXPECT_EQ(MessageBox(nullptr, "text", nullptr, MB_YESNOCANCEL), IDCANCEL);
  Headless().Then([] { PressKey(VK_RETURN); });
  EXPECT_EQ(MessageBox(nullptr, "text", nullptr, MB_YESNO | MB_DEFBUTTON2), IDNO);
}

TEST_F(UiTest, MessageDlgAndShowMessageUseTheFrameworksCaptions) {
  Application->SetTitle("Quorvane");
  std::string caption;
  Headless().Then([&] {
    caption = Screen->ActiveForm()->Caption();
    Click(ButtonOf("&Yes"));
  });
  EXPECT_EQ(MessageDlg("Save changes?", mtConfirmation, mbYesNoCancel, 0), mrYes);
  EXPECT_EQ(caption, "Confirm");
  Headless().Then([&] {
    caption = Screen->ActiveForm()->Caption();
    PressKey(VK_RETURN);
  });
  ShowMessage("Done");
  EXPECT_EQ(caption, "Quorvane");
}

class FileDialogTest : public UiTest {
protected:
  void SetUp() override {
    UiTest::SetUp();
    std::filesystem::create_directories(dir.Path() / "sub");
    for (const char* name : {"a.ico", "B.ICO", "c.cur", "notes.txt", "sub/inner.ico"})
      std::ofstream(dir.File(name)) << "x";
  }
  std::vector<std::string> Shown() {
    auto* list = First<TListBox>();
    std::vector<std::string> names;
    for (int i = 0; i < list->Count(); ++i) names.push_back(list->Items()->Strings(i));
    return names;
  }
  qvtest::TempDir dir;
};

TEST_F(FileDialogTest, ListsFiltersNavigatesAndCallsItsHooksInOrder) {
  TOpenDialog dialog(nullptr);
  dialog.SetFilter("Icons (*.ico)|*.ico|All files (*.*)|*.*");
  dialog.SetInitialDir(dir.Path().string());
  dialog.SetTemplate("DLGTEMPLATE");
  dialog.SetOptions({ofFileMustExist});
  dialog.OnShow = [&](TObject*) {
    log.push_back("show");
    // The program fills the area beside the standard controls.
    ASSERT_NE(dialog.TemplateParent(), nullptr);
    auto* preview = new TPanel(dialog.TemplateParent());
    preview->SetParent(dialog.TemplateParent());
    EXPECT_GE(dialog.TemplateParent()->Left(), dialog.GetStaticRect().right);
  };
  dialog.OnFolderChange = [&](TObject*) { log.push_back("folder"); };
  dialog.OnSelectionChange = [&](TObject*) { log.push_back("selection " + std::filesystem::path(dialog.FileName()).filename().string()); };
  dialog.OnTypeChange = [&](TObject*) { log.push_back("type " + std::to_string(dialog.FilterIndex())); };
  dialog.OnCanClose = [&](TObject*, bool& can) { log.push_back("canclose"); can = true; };
  dialog.OnClose = [&](TObject*) { log.push_back("close"); };
  std::vector<std::string> first, all, inner;
  Headless().Then([&] {
first = Shown();
    auto* types = First<TComboBox>();
    types->SetFocus();
    PressKey(VK_DOWN);  // "All files"
  });
  Headless().Then([&] {
all = Shown();
    auto* list = First<TListBox>();
    list->SetFocus();
    list->SetItemIndex(0);  // "[sub]"
    PressKey(VK_RETURN);    // the edit is empty: Return opens nothing yet
  });
  Headless().Then([&] {
    auto* list = First<TListBox>();
    TRect r = list->ItemRect(0);
    DoubleClick(list, r.left + 3, r.top + 2);
  });
  Headless().Then([&] {
inner = Shown();
    auto* list = First<TListBox>();
    TRect r = list->ItemRect(0);
    Click(list, r.left + 3, r.top + 2);
  });
  Headless().Then([&] { Click(ButtonOf("&Open")); });
  ASSERT_TRUE(dialog.Execute());
  EXPECT_EQ(first, (std::vector<std::string>{"[sub]", "a.ico", "B.ICO"}));
  EXPECT_EQ(all, (std::vector<std::string>{"[sub]", "a.ico", "B.ICO", "c.cur", "notes.txt"}));
  EXPECT_EQ(inner, (std::vector<std::string>{"inner.ico"}));
  EXPECT_EQ(dialog.FileName(), dir.File("sub/inner.ico"));
  EXPECT_EQ(log, (std::vector<std::string>{"show", "folder", "type 2", "folder", "selection inner.ico", "canclose", "close"}));
}

TEST_F(FileDialogTest, FileMustExistRefusesAMissingFileAndCancelKeepsTheName) {
  TOpenDialog dialog(nullptr);
  dialog.SetFilter("All files (*.*)|*.*");
  dialog.SetInitialDir(dir.Path().string());
  dialog.SetFileName("before.ico");
  dialog.SetOptions({ofFileMustExist});
  std::string warning;
  Headless().Then([&] {
    First<TEdit>()->SetText("missing.ico");
    Click(ButtonOf("&Open"));
  });
  Headless().Then([&] {
    // The warning box is up: note its text and close it; the dialog stays.
    auto* label = dynamic_cast<TLabel*>(Screen->ActiveForm()->Controls(0));
    for (int i = 0; !label && i < Screen->ActiveForm()->ControlCount(); ++i)
      label = dynamic_cast<TLabel*>(Screen->ActiveForm()->Controls(i));
    warning = label ? label->Caption() : "";
    PressKey(VK_RETURN);
  });
  Headless().Then([&] { Click(ButtonOf("Cancel")); });
  EXPECT_FALSE(dialog.Execute());
  EXPECT_NE(warning.find("File not found"), std::string::npos);
  EXPECT_EQ(dialog.FileName(), "before.ico");
}

TEST_F(FileDialogTest, SaveAddsTheDefaultExtensionAndAsksBeforeReplacing) {
  TSaveDialog dialog(nullptr);
  dialog.SetFilter("Icons (*.ico)|*.ico");
  dialog.SetDefaultExt("ico");
  dialog.SetInitialDir(dir.Path().string());
  dialog.SetOptions({ofOverwritePrompt});
  int asked = 0;
  Headless().Then([&] {
    First<TEdit>()->SetText("a");
    PressKey(VK_RETURN);
  });
  Headless().Then([&] {
    ++asked;
    Click(ButtonOf("&Yes"));
  });
  ASSERT_TRUE(dialog.Execute());
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(dialog.FileName(), dir.File("a.ico"));
  EXPECT_EQ(dialog.Files()->Count(), 1);
}

// The text of the message box up now.
std::string MessageText() {
  for (int i = 0; i < Screen->ActiveForm()->ControlCount(); ++i)
    if (auto* label = dynamic_cast<TLabel*>(Screen->ActiveForm()->Controls(i))) return label->Caption();
  return "";
}

// A save dialog with no folder of its own starts in the user's: the last one
// used, else the home folder's Pictures, else the home folder; never the
// current one, which may be the program's own folder. A bare extension (".ico",
// what a first Save proposes) is no name: the dialog asks for one.
TEST_F(FileDialogTest, ASaveDialogStartsInTheUsersFolderAndWantsAName) {
  qvtest::TempDir program, home;
  qvtest::ScopedCurrentDir inProgram(program.Path());
  qvtest::ScopedEnv homeEnv("HOME", home.Path().c_str());
  const std::string lastBefore = LastFileDialogFolder();
  SetLastFileDialogFolder("");
  TSaveDialog save(nullptr);
  save.SetFilter("Icons (*.ico)|*.ico");
  save.SetDefaultExt("ico");
  auto startFolder = [&] {
    std::string folder;
    save.SetFileName(".ico");
    Headless().Then([&] {
      folder = save.Folder();
      Click(ButtonOf("Cancel"));
    });
    EXPECT_FALSE(save.Execute());
    return folder;
  };
  EXPECT_EQ(startFolder(), home.Path().string());
  std::filesystem::create_directories(home.Path() / "Pictures");
  const std::string pictures = (home.Path() / "Pictures").string();
  EXPECT_EQ(startFolder(), pictures);
  // Return on the proposed ".ico": a question, and the dialog stays.
  std::string asked, keptName;
  Headless().Then([&] { PressKey(VK_RETURN); });
  Headless().Then([&] {
    asked = MessageText();
    PressKey(VK_RETURN);
  });
  Headless().Then([&] {
    keptName = First<TEdit>()->Text();
    First<TEdit>()->SetText("mine.ico");
    PressKey(VK_RETURN);
  });
  ASSERT_TRUE(save.Execute());
  EXPECT_NE(asked.find("Type a name"), std::string::npos) << asked;
  EXPECT_EQ(keptName, ".ico");
  EXPECT_EQ(save.FileName(), (home.Path() / "Pictures" / "mine.ico").string());
  EXPECT_TRUE(std::filesystem::is_empty(program.Path()));
  // A file chosen in another dialog's folder: the next save starts there.
  TOpenDialog open(nullptr);
  open.SetInitialDir(dir.Path().string());
  open.SetFileName("a.ico");
  Headless().Then([&] { Click(ButtonOf("&Open")); });
  ASSERT_TRUE(open.Execute());
  EXPECT_EQ(startFolder(), dir.Path().string());
  SetLastFileDialogFolder(lastBefore);
}

// What a save takes as no name but an extension: the dialog asks for a name
// instead of writing a file of no name ("..ico" and " .ico" as much as ".ico").
TEST(SaveDialogNames, AnExtensionAloneIsNoName) {
  const std::pair<const char*, bool> cases[] = {
      {".ico", true},         {".ICO", true},          {"..ico", true},    {" .ico", true},
      {".ico ", true},        {"sub/.ico", true},      {"/tmp/.png", true}, {"a.ico", false},
      {".hidden.ico", false}, {"my icon.ico", false}, {"name", false},    {".", false},
      {"..", false},          {"a.", false},
  };
  for (const auto& [name, bare] : cases) EXPECT_EQ(IsBareExtension(name), bare) << name;
}

// Each name as a save would write it, its quotes off and its extension on:
// a name of nothing but spaces or dots before the extension is asked for
// again (the caret where that name starts), whatever way it was typed; any
// other name is chosen. With no default extension (the icon maker adds its
// own after the dialog) the typed name alone is judged.
TEST_F(FileDialogTest, ASaveOfNoNameAsksForOneHoweverItIsTyped) {
  struct Case {
    const char* defaultExt;
    const char* typed;
    const char* chosen;  // nullptr: the dialog asks for a name
    int caret;           // where the caret stands after the question
  };
  const Case cases[] = {
      {"ico", "  ", nullptr, 0},       {"ico", "\" .ico\"", nullptr, 1}, {"ico", "\".ico\"", nullptr, 1},
      {"ico", " .ico", nullptr, 0},    {"ico", "..ico", nullptr, 0},     {"ico", "...", nullptr, 0},
      {"ico", "\"  \"", nullptr, 1},  {"ico", "sub/.ico", nullptr, 0},  {"ico", "a", "a.ico", 0},
      {"ico", "\"a b\"", "a b", 0},   {"ico", "x.ico", "x.ico", 0},     {"ico", " a", " a.ico", 0},
      {"", "  ", nullptr, 0},          {"", "\" .ico\"", nullptr, 1},   {"", "a", "a", 0},
      {"", "sub/b.ico", "sub/b.ico", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("typed [") + c.typed + "], default extension [" + c.defaultExt + "]");
    TSaveDialog dialog(nullptr);
    dialog.SetFilter("Icons (*.ico)|*.ico");
    dialog.SetDefaultExt(c.defaultExt);
    dialog.SetInitialDir(dir.Path().string());
    std::string asked;
    int caret = -1;
    Headless().Then([&] {
      First<TEdit>()->SetText(c.typed);
      PressKey(VK_RETURN);
    });
    Headless().Then([&] {
      asked = MessageText();
      PressKey(VK_RETURN);
    });
    Headless().Then([&] {
      caret = First<TEdit>()->SelStart();
      Click(ButtonOf("Cancel"));
    });
    const bool chosen = dialog.Execute();
    Headless().ClearScript();
    if (c.chosen) {
      EXPECT_TRUE(chosen);
      EXPECT_EQ(dialog.FileName(), dir.File(c.chosen));
      EXPECT_EQ(asked, "");
    } else {
      EXPECT_FALSE(chosen);
      EXPECT_NE(asked.find("Type a name for the file."), std::string::npos) << asked;
      EXPECT_EQ(caret, c.caret);
    }
  }
  // Nothing was written or chosen beside the fixture's files.
  EXPECT_FALSE(std::filesystem::exists(dir.File(" .ico")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("  .ico")));
}

// A quote opened in the name box and never closed names no file: Return
// leaves the dialog open with the text as typed, for an open and a save alike
// (it used to take the first name of an empty list).
TEST_F(FileDialogTest, AQuoteNeverClosedChoosesNothing) {
  for (bool save : {false, true})
    for (const char* typed : {"\"", "\"new.ico", "new.ico\"", "\"new.ico\" \"B.ICO"}) {
      SCOPED_TRACE(std::string(save ? "save" : "open") + ", typed [" + typed + "]");
      std::unique_ptr<TOpenDialog> dialog(save ? new TSaveDialog(nullptr) : new TOpenDialog(nullptr));
      dialog->SetFilter("Icons (*.ico)|*.ico");
      dialog->SetDefaultExt("ico");
      dialog->SetInitialDir(dir.Path().string());
      bool asked = true;
      std::string left;
      Headless().Then([&] {
        First<TEdit>()->SetText(typed);
        PressKey(VK_RETURN);
      });
      Headless().Then([&] {
        asked = Screen->ActiveForm() != dialog->DialogForm();
        left = First<TEdit>()->Text();
        Click(ButtonOf("Cancel"));
      });
      const bool chosen = dialog->Execute();
      Headless().ClearScript();
      const bool quotedPair = std::string(typed).find("\"new.ico\"") != std::string::npos;
      if (quotedPair) {
        // The closed pair before the open quote names a file as ever.
        EXPECT_TRUE(chosen);
        EXPECT_EQ(dialog->FileName(), dir.File("new.ico"));
      } else {
        EXPECT_FALSE(chosen);
        EXPECT_FALSE(asked);
        EXPECT_EQ(left, typed);
      }
    }
}

// A file deleted behind the dialog's back: "File not found", and the list
// no longer shows it.
TEST_F(FileDialogTest, AFileNotFoundLeavesTheList) {
  TOpenDialog dialog(nullptr);
  dialog.SetFilter("Icons (*.ico)|*.ico");
  dialog.SetInitialDir(dir.Path().string());
  dialog.SetOptions({ofFileMustExist});
  std::vector<std::string> before, after;
  std::string warning;
  Headless().Then([&] {
    before = Shown();
    std::filesystem::remove(dir.File("a.ico"));
    First<TEdit>()->SetText("a.ico");
    Click(ButtonOf("&Open"));
  });
  Headless().Then([&] {
    warning = MessageText();
    PressKey(VK_RETURN);
  });
  Headless().Then([&] {
    after = Shown();
    Click(ButtonOf("Cancel"));
  });
  EXPECT_FALSE(dialog.Execute());
  EXPECT_NE(warning.find("File not found"), std::string::npos) << warning;
  EXPECT_EQ(before, (std::vector<std::string>{"[sub]", "a.ico", "B.ICO"}));
  EXPECT_EQ(after, (std::vector<std::string>{"[sub]", "B.ICO"}));
}

// A pattern typed into the name box ("zz*") filters the list until another
// type is chosen: a file of it picked and then found gone leaves the list
// still filtered, and the program hears that no file of it is chosen any more
// (its preview then shows nothing of the deleted file).
TEST_F(FileDialogTest, AFileNotFoundKeepsTheTypedPatternAndUnchoosesTheFile) {
  for (const char* name : {"zz1.ico", "zz2.txt"}) std::ofstream(dir.File(name)) << "x";
  TOpenDialog dialog(nullptr);
  dialog.SetFilter("Icons (*.ico)|*.ico|All files (*.*)|*.*");
  dialog.SetInitialDir(dir.Path().string());
  dialog.SetOptions({ofFileMustExist});
  std::vector<std::string> heard;
  dialog.OnSelectionChange = [&](TObject*) {
    const std::string name = std::filesystem::path(dialog.FileName()).filename().string();
    heard.push_back(name + (std::filesystem::exists(dialog.FileName()) ? "" : " (gone)"));
  };
  std::vector<std::string> filtered, after, retyped;
  std::string warning;
  Headless().Then([&] {
    First<TEdit>()->SetText("zz*");
    PressKey(VK_RETURN);
  });
  Headless().Then([&] {
    filtered = Shown();
    auto* list = First<TListBox>();
    const TRect r = list->ItemRect(list->Items()->IndexOf("zz1.ico"));
    Click(list, r.left + 3, r.top + 2);
  });
  Headless().Then([&] {
    std::filesystem::remove(dir.File("zz1.ico"));
    Click(ButtonOf("&Open"));
  });
  Headless().Then([&] {
    warning = MessageText();
    PressKey(VK_RETURN);
  });
  Headless().Then([&] {
    after = Shown();
    // Another type ends the pattern.
    auto* types = First<TComboBox>();
    types->SetFocus();
    PressKey(VK_DOWN);
  });
  Headless().Then([&] {
    retyped = Shown();
    Click(ButtonOf("Cancel"));
  });
  EXPECT_FALSE(dialog.Execute());
  EXPECT_NE(warning.find("File not found"), std::string::npos) << warning;
  EXPECT_EQ(filtered, (std::vector<std::string>{"[sub]", "zz1.ico", "zz2.txt"}));
  EXPECT_EQ(after, (std::vector<std::string>{"[sub]", "zz2.txt"}));
  EXPECT_EQ(retyped, (std::vector<std::string>{"[sub]", "a.ico", "B.ICO", "c.cur", "notes.txt", "zz2.txt"}));
  EXPECT_EQ(heard, (std::vector<std::string>{"zz1.ico", "zz1.ico (gone)"}));
}

TEST_F(FileDialogTest, FolderChooserWalksDownAndReturnsThePickedFolder) {
  std::string folder = dir.Path().string();
  Headless().Then([&] {
    auto* list = First<TListBox>();
    EXPECT_EQ(list->Items()->Strings(0), "..");
    list->SetItemIndex(list->Items()->IndexOf("sub"));
    Click(ButtonOf("OK"));
  });
  ASSERT_TRUE(SelectDirectory("Pick", "", folder));
  EXPECT_EQ(folder, dir.File("sub"));
  Headless().Then([&] { PressKey(VK_ESCAPE); });
  EXPECT_FALSE(SelectDirectory("Pick", "", folder));
  EXPECT_EQ(folder, dir.File("sub"));
}

TEST_F(UiTest, ColorDialogReturnsTheColourTypedInFullView) {
  TColorDialog dialog(nullptr);
  dialog.SetOptions({cdFullOpen, cdAnyColor});
  dialog.SetColor(clRed);
  Headless().Then([] {
    std::vector<TWinControl*> list;
    Screen->ActiveForm()->GetTabOrderList(list);
    std::vector<TEdit*> edits;
    for (TWinControl* c : list)
      if (auto* e = dynamic_cast<TEdit*>(c)) edits.push_back(e);
    ASSERT_EQ(edits.size(), 3u);
    EXPECT_EQ(edits[0]->Text(), "255");
    edits[1]->SetText("128");
    Click(ButtonOf("OK"));
  });
  ASSERT_TRUE(dialog.Execute());
  EXPECT_EQ(dialog.Color(), static_cast<TColor>(RGB(255, 128, 0)));
  EXPECT_EQ(dialog.CustomColors()->Count(), 16);
}

}  // namespace
