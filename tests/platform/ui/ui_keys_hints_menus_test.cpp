// What a person meets with the keyboard and the pointer: the letters of a
// message box's buttons press them, a hint box is as wide as its text, a
// sub-menu opens when the pointer rests on its item, and a box that comes
// while a menu or a list is open closes it and takes the keys.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/dialogs.h"
#include "platform/ui/hint_window.h"
#include "platform/ui/menus.h"
#include "platform/ui/picture_file.h"
#include "platform/ui/std_ctrls.h"
#include "platform/ui/std_edits.h"
#include "platform/ui/windows.h"
#include "platform/win/shell.h"
#include "hang_limit.h"
#include "test_support.h"
#include "ui_test_support.h"

namespace {

using namespace headless;

std::string OutputFile(const std::string& name) {
  const auto dir = std::filesystem::path(QV_BINARY_DIR) / "test-output";
  std::filesystem::create_directories(dir);
  return (dir / name).string();
}

// The part of the headless screen around the form, kept for a look.
void CaptureScreen(TCustomForm* form, const std::string& file) {
  TBitmap shot;
  const TRect area = Rect(form->Left(), form->Top(), form->Left() + form->Width() + 200, form->Top() + form->Height());
  if (Headless().CaptureScreen(area, &shot)) SavePicturePng(&shot, file);
}

// A letter as the desktop sends it: the key, the character, the key's release.
void TypeLetter(char letter) {
  const WORD key = static_cast<WORD>(std::toupper(static_cast<unsigned char>(letter)));
  KeyDown(key);
  TypeText(std::string(1, letter));
  KeyUp(key);
}

// ---- message boxes ----

// A box shown, the keys given to it, and the answer it must give.
struct TBoxCase {
  const char* name;
  std::function<int()> show;
  std::function<void()> keys;
  int expected;
};
std::function<int()> Box(UINT type) {
  return [type] { return MessageBox(nullptr, "Replace the icon?", "Quorvane", type); };
}
std::function<int()> Dlg(TMsgDlgButtons buttons) {
  return [buttons] { return MessageDlg("Save the changes?", mtConfirmation, buttons, 0); };
}

TEST_F(UiTest, AMessageBoxButtonIsPressedByItsLetter) {
  const std::vector<TBoxCase> cases = {
      {"Y", Box(MB_YESNO | MB_ICONQUESTION), [] { TypeLetter('y'); }, IDYES},
      {"N", Box(MB_YESNO | MB_ICONQUESTION), [] { TypeLetter('n'); }, IDNO},
      {"capital N", Box(MB_YESNOCANCEL), [] { TypeLetter('N'); }, IDNO},
      {"the default button is not the one pressed", Box(MB_YESNO | MB_DEFBUTTON2), [] { TypeLetter('y'); }, IDYES},
      {"Alt+N", Box(MB_YESNOCANCEL), [] { PressKey('N', {ssAlt}); }, IDNO},
      {"R of Retry", Box(MB_ABORTRETRYIGNORE), [] { TypeLetter('r'); }, IDRETRY},
      {"I of Ignore", Box(MB_ABORTRETRYIGNORE), [] { TypeLetter('i'); }, IDIGNORE},
      {"A of Abort", Box(MB_ABORTRETRYIGNORE), [] { TypeLetter('a'); }, IDABORT},
      {"O of No to All", Dlg(TMsgDlgButtons{mbYes, mbNo, mbNoToAll}), [] { TypeLetter('o'); }, mrNoToAll},
      {"A of Yes to All", Dlg(TMsgDlgButtons{mbYes, mbNo, mbYesToAll}), [] { TypeLetter('a'); }, mrYesToAll},
      {"Y in MessageDlg", Dlg(mbYesNoCancel), [] { TypeLetter('y'); }, mrYes},
      // A letter no button has does nothing: Escape then gives Cancel.
      {"no such letter", Box(MB_YESNOCANCEL),
       [] {
         TypeLetter('q');
         PressKey(VK_ESCAPE);
       },
       IDCANCEL},
  };
  for (const TBoxCase& c : cases) {
    Headless().Then(c.keys);
    EXPECT_EQ(c.show(), c.expected) << c.name;
    EXPECT_TRUE(Headless().ScriptEmpty()) << c.name;
    Headless().ClearScript();
    // The keys are up again, also those let go after the box had gone.
    EXPECT_FALSE(GetKeyState(VK_MENU) & 0x8000) << c.name;
  }
  // What the box looks like, kept for a look.
  Headless().Then([] {
    Screen->ActiveForm()->SaveToPng(OutputFile("message_box_yes_no.png"));
    TypeLetter('n');
  });
  EXPECT_EQ(MessageBox(nullptr, "The file \"/home/user/Pictures/a.ico\" already exists.\nDo you want to replace it?",
                       "Quorvane", MB_YESNO | MB_ICONWARNING),
            IDNO);
}

// The UI started again (FinalizeUI, InitializeUI: each test's fresh program)
// holds no key or button the one before it last saw held: a click with Ctrl
// held is followed by no message that lets Ctrl go.
TEST_F(UiTest, KeysHeldWhenTheUIEndsAreUpWhenItStartsAgain) {
  TForm* form = MakeForm();
  form->Show();
  Click(form, 20, 20, mbLeft, TShiftState{ssCtrl});
  KeyDown('A', TShiftState{ssShift});
  ProcessMessages();
  ASSERT_EQ(KeyboardShiftState(), (TShiftState{ssShift, ssCtrl}));
  ASSERT_TRUE(GetKeyState('A') & 0x8000);
  FinalizeUI();
  InitializeUI();
  EXPECT_EQ(KeyboardShiftState(), TShiftState{});
  EXPECT_FALSE(GetKeyState('A') & 0x8000);
}

// Alt with a function or keypad key is no letter, though its key code falls
// on one (F10 is 'y', keypad 1 'a'): it presses no button. Alt+F4 closes the
// box as its close box does, which a box without Cancel does not allow.
TEST_F(UiTest, AltWithAFunctionOrKeypadKeyPressesNoButtonAndAltF4Closes) {
  auto alt = [](WORD key) { return [key] { PressKey(key, {ssAlt}); }; };
  const TMsgDlgButtons yesToAll{mbYes, mbNo, mbYesToAll};
  const WORD keypad1 = VK_NUMPAD0 + 1;
  // A box the keys left open is answered No afterwards.
  const std::vector<TBoxCase> cases = {
      {"Alt+F10 on Yes/No", Box(MB_YESNO | MB_ICONQUESTION), alt(VK_F10), IDNO},
      {"Alt+keypad 1 on Yes to All", Dlg(yesToAll), alt(keypad1), mrNo},
      {"Alt+keypad 1 on Abort/Retry/Ignore", Box(MB_ABORTRETRYIGNORE), alt(keypad1), IDNO},
      {"Alt+keypad 9 on Abort/Retry/Ignore", Box(MB_ABORTRETRYIGNORE), alt(VK_NUMPAD9), IDNO},
      {"Alt+F3 on Retry/Cancel", Box(MB_RETRYCANCEL), alt(VK_F3), IDNO},
      {"Alt+F4 on Yes/No/Cancel", Box(MB_YESNOCANCEL), alt(VK_F4), IDCANCEL},
      {"Alt+F4 on a Yes/No/Cancel dialog", Dlg(mbYesNoCancel), alt(VK_F4), mrCancel},
      {"Alt+F4 on OK", Box(MB_OK), alt(VK_F4), IDOK},
      // Without Cancel the box waits for an answer: neither Alt+F4 nor its
      // close box answers Yes.
      {"Alt+F4 on Yes/No", Box(MB_YESNO), alt(VK_F4), IDNO},
      {"close box on Yes/No", Box(MB_YESNO), [] { CloseWindow(Screen->ActiveForm()); }, IDNO},
      {"close box on Abort/Retry/Ignore", Box(MB_ABORTRETRYIGNORE), [] { CloseWindow(Screen->ActiveForm()); }, IDNO},
      {"Alt+Y still answers", Box(MB_YESNO), alt('Y'), IDYES},
  };
  for (const TBoxCase& c : cases) {
    Headless().Then(c.keys);
    Headless().Then([] {
      TCustomForm* f = Screen->ActiveForm();
      if (f && f->FormState().Contains(fsModal)) f->SetModalResult(IDNO);
    });
    EXPECT_EQ(c.show(), c.expected) << c.name;
    Headless().ClearScript();
    EXPECT_FALSE(GetKeyState(VK_MENU) & 0x8000) << c.name;
  }
}

// The program ending under a question (a signal closes the main window while
// "Overwrite?" is up): the box ends with Cancel, never its first button, Yes.
TEST_F(UiTest, AQuestionTheProgramEndsUnderIsNotAnsweredYes) {
  for (UINT type : {UINT(MB_YESNO), UINT(MB_ABORTRETRYIGNORE), UINT(MB_YESNOCANCEL)}) {
    Headless().Then([] { Application->Terminate(); });
    EXPECT_EQ(MessageBox(nullptr, "Overwrite?", "Quorvane", type), IDCANCEL) << type;
  }
}

// On any form a button, check box or radio button answers Alt with its letter,
// and the letter alone while a button has the focus; a control that takes
// typed text keeps the letter.
TEST_F(UiTest, UnderlinedLettersPressButtonsButNotWhileTypingInAnEdit) {
  TForm* form = MakeForm();
  auto* edit = new TEdit(form);
  edit->SetParent(form);
  edit->SetBounds(8, 8, 120, 22);
  auto* save = new TButton(form);
  save->SetParent(form);
  save->SetBounds(8, 40, 75, 23);
  save->SetCaption("&Save");
  save->OnClick = Note("save");
  auto* check = new TCheckBox(form);
  check->SetParent(form);
  check->SetBounds(8, 70, 120, 17);
  check->SetCaption("S&mooth");
  auto* radio = new TRadioButton(form);
  radio->SetParent(form);
  radio->SetBounds(8, 90, 120, 17);
  radio->SetCaption("&Left");
  form->Show();
  form->SetActiveControl(edit);
  ProcessMessages();
  TypeLetter('s');
  ProcessMessages();
  EXPECT_EQ(edit->Text(), "s");
  EXPECT_TRUE(log.empty());
  PressKey('M', {ssAlt});
  ProcessMessages();
  EXPECT_TRUE(check->Checked());
  EXPECT_EQ(form->ActiveControl(), check);
  TypeLetter('l');
  ProcessMessages();
  EXPECT_TRUE(radio->Checked());
  TypeLetter('s');
  ProcessMessages();
  EXPECT_EQ(log, (std::vector<std::string>{"save"}));
  EXPECT_EQ(form->ActiveControl(), save);
  // A disabled button has no letter.
  save->SetEnabled(false);
  form->SetActiveControl(check);
  PressKey('S', {ssAlt});
  ProcessMessages();
  EXPECT_EQ(log.size(), 1u);
  EXPECT_TRUE(check->Checked());
}

// ---- hints ----

// The hint box is as wide as its text: a short hint gives a small box, a long
// one wraps at the box's greatest width.
TEST_F(UiTest, AHintBoxIsAsWideAsItsText) {
  TForm* form = MakeForm(400, 120);
  auto* shortOne = new TButton(form);
  shortOne->SetParent(form);
  shortOne->SetBounds(10, 10, 75, 23);
  shortOne->SetHint("Open");
  shortOne->SetShowHint(true);
  auto* longOne = new TButton(form);
  longOne->SetParent(form);
  longOne->SetBounds(10, 50, 75, 23);
  longOne->SetHint("The picture could not be read: its header says it is 40000 pixels wide, which is more than "
                   "this program opens, and the rest of the file is cut short|long part");
  longOne->SetShowHint(true);
  form->Show();
  ProcessMessages();
  TBitmap probe;
  probe.SetSize(1, 1);
  probe.Canvas()->Font()->Assign(Screen->HintFont());
  const int textWidth = probe.Canvas()->TextWidth("Open");
  struct Shown {
    int width = 0, height = 0;
    std::string caption;
  };
  auto hover = [&](TControl* control, const char* picture) {
    MouseMove(control, 5, 5);
    Shown shown;
    for (int i = 0; i < 10 && !ActiveHintWindow(); ++i) Application->HandleMessage();
    if (THintWindow* w = ActiveHintWindow()) {
      shown = {w->Width(), w->Height(), w->Caption()};
      w->SaveToPng(OutputFile(picture));
    }
    MouseMove(form, 300, 100);
    ProcessMessages();
    return shown;
  };
  const Shown small = hover(shortOne, "hint_short.png");
  EXPECT_EQ(small.caption, "Open");
  EXPECT_GE(small.width, textWidth);
  EXPECT_LE(small.width, textWidth + 12);
  const Shown wide = hover(longOne, "hint_long.png");
  EXPECT_EQ(wide.caption, GetShortHint(longOne->Hint()));
  EXPECT_GT(wide.width, 200);
  EXPECT_LE(wide.width, 308);
  EXPECT_GE(wide.height, 3 * small.height - 8);  // three lines or more
}

// ---- sub-menus ----

class MenuHover : public UiTest {
protected:
  void SetUp() override {
    UiTest::SetUp();
    form = MakeForm(400, 300);
    auto* menu = new TMainMenu(form);
    auto add = [&](TMenuItem* parent, const std::string& caption) {
      auto* item = new TMenuItem(form);
      item->SetCaption(caption);
      parent->Add(item);
      return item;
    };
    TMenuItem* edit = add(menu->Items(), "&Edit");
    add(edit, "&Copy")->OnClick = Note("Copy");
    add(edit, "-");
    TMenuItem* rotate = add(edit, "Rotate Image");
    add(rotate, "&Right")->OnClick = Note("Right");
    add(rotate, "&Left")->OnClick = Note("Left");
    TMenuItem* flip = add(edit, "Flip Image");
    add(flip, "&Horizontally")->OnClick = Note("Horizontally");
    add(flip, "&Vertically")->OnClick = Note("Vertically");
    add(edit, "Capture Image...")->OnClick = Note("Capture");
    form->SetMenu(menu);
    form->Show();
  }
  // The items of the Edit drop-down by index, and the y of one: items 20 high
  // from 1, a line 8.
  static constexpr int kCopy = 0, kRotate = 2, kFlip = 3;
  static int ItemY(int index) {
    const int tops[] = {1, 21, 29, 49, 69};
    return tops[index] + 10;
  }
  // Steps of the script, each run once the loop waits again; the menu opens by
  // Alt+E and the steps drive it.
  void Run(std::vector<std::function<void()>> steps) {
    for (auto& step : steps) Headless().Then(std::move(step));
    PressKey('E', {ssAlt});
    ProcessMessages();
    Headless().ClearScript();
  }
  TForm* form = nullptr;
  TCustomForm* dropDown = nullptr;
  std::vector<TCustomForm*> seen;
  void See() { seen.push_back(ActivePopupForm()); }
  static constexpr uint64_t kDelay = 400;
};

// Resting on "Rotate Image" opens its sub-menu after the delay, not before;
// resting on "Flip Image" then closes it and opens Flip's; the pointer back in
// the sub-menu before the delay keeps it open.
TEST_F(MenuHover, RestingOnAnItemOpensItsSubMenuAndRestingOnAnotherClosesIt) {
  Run({[&] {
         dropDown = ActivePopupForm();
         MouseMove(dropDown, 30, ItemY(kRotate));
       },
       [&] {
         See();  // no time has passed
         Headless().AdvanceClock(kDelay - 50);
       },
       [&] {
         See();  // not yet
         Headless().AdvanceClock(50);
       },
       [&] {
         See();  // Rotate's sub-menu
         CaptureScreen(form, OutputFile("menu_submenu_on_rest.png"));
         // Over Flip Image, then back into the sub-menu before the delay.
         MouseMove(dropDown, 30, ItemY(kFlip));
       },
       [&] {
         Headless().AdvanceClock(kDelay / 2);
         MouseMove(seen.back(), 20, 10);
       },
       [&] {
         Headless().AdvanceClock(kDelay);
       },
       [&] {
         See();  // still Rotate's
         MouseMove(dropDown, 30, ItemY(kFlip));
       },
       [&] { Headless().AdvanceClock(kDelay); },
       [&] {
         See();  // Flip's
         // Its second item runs.
         Click(seen.back(), 20, 30);
       }});
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0], dropDown);
  EXPECT_EQ(seen[1], dropDown);
  EXPECT_NE(seen[2], dropDown);
  EXPECT_NE(seen[2], nullptr);
  EXPECT_EQ(seen[3], seen[2]);
  EXPECT_NE(seen[4], dropDown);
  EXPECT_NE(seen[4], nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"Vertically"}));
  EXPECT_EQ(ActivePopupForm(), nullptr);
}

// A sub-menu open from the pointer closes when it rests on a plain item, which
// then runs by a click; a click on another item with a sub-menu, before the
// delay, opens that one at once.
TEST_F(MenuHover, RestingOnAPlainItemClosesTheSubMenuAndAClickGoesToTheItem) {
  Run({[&] {
         dropDown = ActivePopupForm();
         MouseMove(dropDown, 30, ItemY(kRotate));
       },
       [&] { Headless().AdvanceClock(kDelay); },
       [&] {
         See();  // Rotate's
         MouseMove(dropDown, 30, ItemY(kCopy));
       },
       [&] { Headless().AdvanceClock(kDelay); },
       [&] {
         See();  // the drop-down alone
         MouseMove(dropDown, 30, ItemY(kRotate));
       },
       [&] { Headless().AdvanceClock(kDelay); },
       [&] {
         See();  // Rotate's again
         Click(dropDown, 30, ItemY(kFlip));
       },
       [&] {
         See();  // Flip's, at once
         PressKey(VK_DOWN);
         PressKey(VK_RETURN);
       }});
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_NE(seen[0], dropDown);
  EXPECT_EQ(seen[1], dropDown);
  EXPECT_NE(seen[2], dropDown);
  EXPECT_NE(seen[3], dropDown);
  EXPECT_NE(seen[3], nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"Horizontally"}));
  EXPECT_EQ(ActivePopupForm(), nullptr);
}

// ---- a box that comes while a menu is open ----

// The desktop's opener refuses (a stand-in on PATH) while the Edit menu, a
// sub-menu of it or a combo box's list is open: the report comes through the
// main thread's queue and shows its box from the menu's or the list's loop.
// The menu or list closes, the box takes the Return that answers it, nothing
// is chosen, the mouse is free, and Alt+F4 then closes the form. The same for
// a box that the handler filling a sub-menu shows. Where the box does not
// answer, the test ends it itself.
TEST_F(MenuHover, ABoxThatComesWhileAMenuOrListIsOpenClosesItAndTakesTheKeys) {
  qvtest::TempDir dir;
  const auto script = [&](const char* name, const std::string& body) {
    const std::string text = "#!/bin/sh\n" + body;
    qvtest::WriteFileBytes(dir.File(name), std::vector<uint8_t>(text.begin(), text.end()));
    std::filesystem::permissions(dir.File(name), std::filesystem::perms::owner_all);
  };
  // The opener refuses at once, and the desktop names no browser.
  script("xdg-open", "exit 4\n");
  script("xdg-mime", "exit 1\n");
  const char* path = std::getenv("PATH");
  qvtest::ScopedEnv onPath("PATH", (dir.Path().string() + ":" + (path ? path : "")).c_str());
  SetShellExecuteHandler(OpenWithDesktop);
  struct TPutBack {
    ~TPutBack() {
      SetShellExecuteHandler(nullptr);
      ClearShellExecuteLog();
    }
  } putBack;
  // The loops wait for the opener's report as long as it takes.
  Headless().SetStallLimit(uint32_t(std::chrono::milliseconds(qvtest::kHangLimit).count()));
  auto* combo = new TComboBox(form);
  combo->SetParent(form);
  combo->SetBounds(10, 10, 120, 21);
  combo->Items()->Add("One");
  combo->Items()->Add("Two");
  combo->SetItemIndex(0);
  combo->OnChange = Note("Change");
  TMenuItem* rotate = form->Menu()->Items()->Items(0)->Items(kRotate);
  const auto refuse = [&] { ShellExecute(form->Handle(), "open", "https://example.org/", "", "", SW_SHOWNORMAL); };
  const auto intoRotate = [] {
    PressKey(VK_DOWN);
    PressKey(VK_RIGHT);
  };
  const auto openMenu = [] { PressKey('E', {ssAlt}); };
  const auto openList = [&] {
    form->SetActiveControl(combo);
    PressKey(VK_F4);
  };
  struct Case {
    const char* name;
    std::function<void()> open;
    std::vector<std::function<void()>> steps;  // from then until the box comes
    bool boxFromRotate;
  };
  const std::vector<Case> cases = {
      {"the drop-down", openMenu, {refuse}, false},
      {"a sub-menu", openMenu, {intoRotate, refuse}, false},
      {"the handler of a sub-menu's item", openMenu, {intoRotate}, true},
      {"a combo box's list", openList, {[] { PressKey(VK_DOWN); }, refuse}, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> boxes;
    bool openOverBox = false, stuck = false;
    // The keys for the box go into the script when it comes.
    const auto answer = [&] {
      Headless().Then([&] {
        TCustomForm* box = Screen->ActiveForm();
        boxes.push_back(box && box != form ? box->Caption() : "(none)");
        openOverBox = ActivePopupForm() != nullptr;
        PressKey(VK_RETURN);
      });
      // Reached only when the Return left the box, a menu or the list running.
      Headless().Then([&] {
        stuck = true;
        if (TCustomForm* box = Screen->ActiveForm(); box && box != form) box->SetModalResult(mrCancel);
      });
      Headless().Then([] { DismissActivePopup(); });
    };
    SetShellErrorReporter([&](HWND window, const std::string& text) {
      answer();
      MessageBox(window, text.c_str(), "Quorvane", MB_OK | MB_ICONERROR);
    });
    rotate->OnClick = nullptr;
    if (c.boxFromRotate)
      rotate->OnClick = [&](TObject*) {
        answer();
        MessageBox(form->Handle(), "The rotations cannot be listed.", "Quorvane", MB_OK | MB_ICONERROR);
      };
    log.clear();
    form->Show();
    ProcessMessages();
    for (const auto& step : c.steps) Headless().Then(step);
    c.open();
    ProcessMessages();
    Headless().ClearScript();
    EXPECT_EQ(boxes, std::vector<std::string>{"Quorvane"}) << c.name;
    EXPECT_FALSE(openOverBox) << c.name;
    EXPECT_FALSE(stuck) << c.name;
    EXPECT_EQ(ActivePopupForm(), nullptr) << c.name;
    EXPECT_EQ(Headless().CaptureWindow(), nullptr) << c.name;
    EXPECT_TRUE(log.empty()) << c.name;
    EXPECT_EQ(combo->ItemIndex(), 0) << c.name;
    PressKey(VK_F4, {ssAlt});
    ProcessMessages();
    EXPECT_FALSE(form->Visible()) << c.name << ": Alt+F4 after the box";
  }
  rotate->OnClick = nullptr;
}

// The pointer rests on "Rotate Image" when a box comes, before the delay that
// would open its sub-menu has run out; it runs out while the box shows. The
// menu closed under the box opens nothing and runs no handler of its items:
// the box takes the Return, and nothing else happens.
TEST_F(MenuHover, TheDelayOfAMenuThatABoxClosedOpensNothingUnderTheBox) {
  TMenuItem* rotate = form->Menu()->Items()->Items(0)->Items(kRotate);
  rotate->OnClick = Note("Rotate Image");
  bool openOverBox = false;
  int answer = 0;
  Run({[&] { MouseMove(ActivePopupForm(), 30, ItemY(kRotate)); },
       // A report that comes from the menu's loop, as the opener's does.
       [&] { answer = MessageBox(form->Handle(), "did not open", "Quorvane", MB_OK | MB_ICONERROR); },
       [&] { Headless().AdvanceClock(kDelay); },
       [&] {
         openOverBox = ActivePopupForm() != nullptr;
         PressKey(VK_RETURN);
       },
       // Reached only when the Return left the box or a menu running.
       [&] {
         log.push_back("stuck");
         DismissActivePopup();
         if (TCustomForm* box = Screen->ActiveForm(); box && box != form) box->SetModalResult(mrCancel);
       }});
  rotate->OnClick = nullptr;
  EXPECT_EQ(answer, IDOK);
  EXPECT_FALSE(openOverBox);
  EXPECT_EQ(log, std::vector<std::string>{});
  EXPECT_EQ(ActivePopupForm(), nullptr);
  EXPECT_EQ(Headless().CaptureWindow(), nullptr);
}

}  // namespace
