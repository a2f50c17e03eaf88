// Menus on the desktop back end by keyboard: the keys reach the form's window
// (a drop-down never takes the activation) and the open drop-down takes them.
// Offscreen the keys are Qt's own events; under Xvfb they are real X input
// (xdotool), and a press outside the menu closes it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/forms.h"
#include "platform/ui/menus.h"
#include "platform/ui/qt/qt_backend.h"
#include "platform/ui/windows.h"
#include "hang_limit.h"
#include "test_support.h"

namespace {

class QtMenuKeys : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    auto qt = MakeQtBackend();
    ASSERT_TRUE(qt);
    SetUIBackend(std::move(qt));
    InitializeUI();
    form = new TForm(Application);
    form->SetBorderStyle(bsDialog);
    form->SetClientWidth(240);
    form->SetClientHeight(120);
    form->SetLeft(200);
    form->SetTop(150);
    auto* menu = new TMainMenu(form);
    auto add = [&](TMenuItem* parent, const std::string& caption) {
      auto* item = new TMenuItem(form);
      item->SetCaption(caption);
      if (parent != menu->Items()) item->OnClick = [this, caption](TObject*) { clicked.push_back(caption); };
      parent->Add(item);
      return item;
    };
    TMenuItem* file = add(menu->Items(), "&File");
    add(file, "&Open");
    add(file, "E&xit");
    TMenuItem* view = add(menu->Items(), "&View");
    add(view, "Zoom In");
    add(view, "Zoom Out");
    form->SetMenu(menu);
    form->Show();
  }
  void TearDown() override {
    FinalizeUI();
    SetUIBackend(nullptr);
  }

  // Runs the program's loop until done says so (false once the hang limit
  // passed); what is already queued is handled first, however slow the machine.
  static bool RunUntil(const std::function<bool()>& done) {
    Application->ProcessMessages();
    return qvtest::WaitUntil(done, [] {
      UIBackend().WaitForEvents(20);
      Application->ProcessMessages();
    });
  }
  // Runs the loop for a while: what is queued is handled, and what comes
  // within the time; for the X server's delivery, never for an assertion.
  static void RunFor(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    RunUntil([until] { return std::chrono::steady_clock::now() >= until; });
  }

  // The steps run one by one from a timer, inside the menu's own loop once a
  // menu is open. Each step waits for the state it expects (a menu open or
  // not) before it acts, so a slow machine only takes longer; a state that
  // never comes stops the script at the hang limit, and the test sees the
  // steps that did not run.
  struct Step {
    bool menuOpen;  // expected before the step acts
    std::function<void()> act;
    std::chrono::steady_clock::duration limit = qvtest::kHangLimit;  // for that state to come
  };
  void RunScript(std::vector<Step> steps) {
    script = std::move(steps);
    next = 0;
    open.clear();
    stepSince = std::chrono::steady_clock::now();
    current = this;
    SetTimer(nullptr, 0, 50, &QtMenuKeys::Tick);
    RunUntil([this] { return next >= script.size() && !ActivePopupForm(); });
    current = nullptr;
  }
  std::vector<bool> Expected() const {
    std::vector<bool> e;
    for (const Step& s : script) e.push_back(s.menuOpen);
    return e;
  }
  static void Tick(HWND, UINT, UINT_PTR id, DWORD) {
    QtMenuKeys* t = current;
    if (!t || t->next >= t->script.size()) {
      KillTimer(nullptr, id);
      return;
    }
    const bool isOpen = ActivePopupForm() != nullptr;
    const Step& step = t->script[t->next];
    if (isOpen != step.menuOpen) {
      if (std::chrono::steady_clock::now() - t->stepSince < step.limit) return;
      // The script stops. This tick may run inside an open menu's own loop,
      // which the loop running the script waits on: the menu is closed.
      t->next = t->script.size();
      for (int i = 0; i < 8 && ActivePopupForm(); ++i) DismissActivePopup();
      return;
    }
    t->open.push_back(isOpen);
    ++t->next;
    t->stepSince = std::chrono::steady_clock::now();
    step.act();
  }

  // Empty when a real X server and xdotool are there, else why the test cannot run.
  static constexpr const char* kNoXdotool = "xdotool missing";
  static std::string WhyNoXServer() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (!platform || std::string(platform) != "xcb") return "needs an X server";
    return qvtest::HaveProgram("xdotool") ? "" : kNoXdotool;
  }
  static bool OnCI() {
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
  }
  // Runs until the window shows and has the keyboard; false when it never does.
  bool WaitForKeyboard() {
    RunUntil([this] { return form->Active(); });
    RunFor(300);
    return form->Active();
  }
  // A step that runs xdotool with the arguments.
  static std::function<void()> Xdo(const std::string& args) {
    return [args] { qvtest::RunCommand("xdotool " + args); };
  }

  // The form and its window disabled (or enabled again), as a modal form
  // disables the others while it runs.
  void Disable(bool disabled) {
    form->SetEnabled(!disabled);
    UIBackend().EnableWindow(form->Handle(), !disabled);
  }

  TForm* form = nullptr;
  std::vector<std::string> clicked;
  std::vector<Step> script;
  size_t next = 0;
  std::chrono::steady_clock::time_point stepSince;  // when the step began to wait
  std::vector<bool> open;  // whether a menu was open before each step
  static inline QtMenuKeys* current = nullptr;
};

TEST_F(QtMenuKeys, KeysSentToTheFormRunTheOpenMenu) {
  RunFor(100);
  const HWND w = form->Handle();
  RunScript({{false, [w] { qtinput::Key(w, "Alt+V"); }},
             {true, [w] { qtinput::Key(w, "Down"); }},
             {true, [w] { qtinput::Key(w, "Return"); }},
             {false, [w] { qtinput::Key(w, "F10"); }},
             {true, [w] { qtinput::Key(w, "Escape"); }},
             {false, [] {}}});
  EXPECT_EQ(open, Expected());
  EXPECT_EQ(clicked, (std::vector<std::string>{"Zoom Out"}));
  EXPECT_EQ(ActivePopupForm(), nullptr);
}

// A state that never comes (here nothing closes the open menu) stops the
// script with its menu closed, and the test sees the steps that did not run.
TEST_F(QtMenuKeys, AStateThatNeverComesStopsTheScript) {
  RunFor(100);
  const HWND w = form->Handle();
  RunScript({{false, [w] { qtinput::Key(w, "Alt+V"); }},
             {true, [] {}},
             {false, [] {}, std::chrono::seconds(2)},
             {false, [] {}}});
  EXPECT_EQ(open, (std::vector<bool>{false, true}));
  EXPECT_EQ(ActivePopupForm(), nullptr);
  EXPECT_TRUE(clicked.empty());
}

// A modal dialog opened by Ctrl+O disables the window while Ctrl is still
// down; the release lands on the disabled window. The key state must see it,
// or Ctrl stays down and the menu keys refuse until a click.
TEST_F(QtMenuKeys, AReleaseOnADisabledWindowReachesTheKeyState) {
  RunFor(100);
  const HWND w = form->Handle();
  qtinput::KeyEvent(w, "Ctrl", true);
  RunUntil([] { return (GetKeyState(VK_CONTROL) & 0x8000) != 0; });
  ASSERT_NE(GetKeyState(VK_CONTROL) & 0x8000, 0);
  Disable(true);
  qtinput::KeyEvent(w, "Ctrl", false);
  RunUntil([] { return (GetKeyState(VK_CONTROL) & 0x8000) == 0; });
  EXPECT_EQ(GetKeyState(VK_CONTROL) & 0x8000, 0);
  // A press on a disabled window stays dropped, as Windows drops it.
  qtinput::KeyEvent(w, "Shift", true);
  RunFor(100);
  EXPECT_EQ(GetKeyState(VK_SHIFT) & 0x8000, 0);
  Disable(false);
  RunScript({{false, [w] { qtinput::Key(w, "Alt+F"); }},
             {true, [w] { qtinput::Key(w, "F10"); }},
             {false, [w] { qtinput::Key(w, "F10"); }},
             {true, [w] { qtinput::Key(w, "Escape"); }},
             {false, [] {}}});
  EXPECT_EQ(open, Expected());
  EXPECT_TRUE(clicked.empty());
}

// The title bar is the desktop's: a press on it (or a drag) reaches the
// program as a move of its window, and the open menu closes without running
// anything, from the bar and as a popup menu alike.
TEST_F(QtMenuKeys, DraggingTheFormByItsTitleBarClosesTheOpenMenu) {
  RunFor(100);
  const HWND w = form->Handle();
  RunScript({{false, [w] { qtinput::Key(w, "Alt+V"); }},
             {true, [this, w] { qtinput::MoveByDesktop(w, form->ClientOrigin().x + 30, form->ClientOrigin().y + 20); }},
             {false, [w] { qtinput::Key(w, "Alt+F"); }},
             {true, [this, w] { qtinput::MoveByDesktop(w, form->ClientOrigin().x - 30, form->ClientOrigin().y - 20); }},
             {false, [] {}}});
  EXPECT_EQ(open, Expected());
  EXPECT_TRUE(clicked.empty());
  EXPECT_EQ(ActivePopupForm(), nullptr);
}

// Real keys and a real click on an X server.
TEST_F(QtMenuKeys, XvfbAltLetterArrowsReturnEscapeAndAClickOutside) {
  if (const std::string why = WhyNoXServer(); !why.empty()) {
    if (why == kNoXdotool && OnCI()) FAIL() << why;
    GTEST_SKIP() << why;
  }
  ASSERT_TRUE(WaitForKeyboard());
  // A point of the screen outside the form and its menus.
  const int outsideX = 20, outsideY = 20;
  RunScript({{false, Xdo("key alt+v")},
             {true, Xdo("key Down")},
             {true, Xdo("key Return")},  // runs Zoom Out
             {false, Xdo("key alt+f")},
             {true, Xdo("key Escape")},  // closes, runs nothing
             {false, Xdo("key alt+f")},
             {true, Xdo("key Right")},
             {true, Xdo("key Return")},  // File, then View: Zoom In
             {false, Xdo("key F10")},
             {true, Xdo("mousemove " + std::to_string(outsideX) + " " + std::to_string(outsideY) + " click 1")},
             {false, [] {}}});
  EXPECT_EQ(open, Expected());
  EXPECT_EQ(clicked, (std::vector<std::string>{"Zoom Out", "Zoom In"}));
  EXPECT_EQ(ActivePopupForm(), nullptr);
}

// The same with real keys: Ctrl goes down, the window is disabled (as a modal
// dialog disables it), Ctrl comes up there; enabled again, Alt+F opens File.
TEST_F(QtMenuKeys, XvfbACtrlReleasedOnTheDisabledWindowLeavesTheMenuKeysWorking) {
  if (const std::string why = WhyNoXServer(); !why.empty()) {
    if (why == kNoXdotool && OnCI()) FAIL() << why;
    GTEST_SKIP() << why;
  }
  ASSERT_TRUE(WaitForKeyboard());
  qvtest::RunCommand("xdotool keydown ctrl");
  RunUntil([] { return (GetKeyState(VK_CONTROL) & 0x8000) != 0; });
  ASSERT_NE(GetKeyState(VK_CONTROL) & 0x8000, 0);
  Disable(true);
  RunFor(200);
  qvtest::RunCommand("xdotool keyup ctrl");
  RunUntil([] { return (GetKeyState(VK_CONTROL) & 0x8000) == 0; });
  EXPECT_EQ(GetKeyState(VK_CONTROL) & 0x8000, 0);
  Disable(false);
  RunScript({{false, Xdo("key alt+f")}, {true, Xdo("key Escape")}, {false, Xdo("key F10")}, {true, Xdo("key Escape")},
             {false, [] {}}});
  EXPECT_EQ(open, Expected());
  EXPECT_TRUE(clicked.empty());
}

}  // namespace
