// The order in which controls fire their events, and which changes made in code
// fire them, as the framework defines it.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/threads.h"
#include "platform/win/system_info.h"
#include "platform/ui/actions.h"
#include "platform/ui/com_ctrls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/ext_ctrls.h"
#include "platform/ui/menus.h"
#include "platform/ui/std_ctrls.h"
#include "ui_test_support.h"

namespace {

using namespace headless;

struct ClickOrderCase {
  const char* name;
  std::function<TControl*(TForm*)> make;
  std::vector<std::string> expected;
};
// How the case reads in the test list and in a failure.
void PrintTo(const ClickOrderCase& c, std::ostream* os) { *os << c.name; }

template <class T> std::function<TControl*(TForm*)> Make() {
  return [](TForm* form) -> TControl* {
    auto* c = new T(form);
    c->SetParent(form);
    c->SetCaption("Caption");
    c->SetBounds(10, 10, 80, 24);
    return c;
  };
}

class ClickOrder : public UiTest, public ::testing::WithParamInterface<ClickOrderCase> {};

TEST_P(ClickOrder, MouseClickFiresDownClickUpInTheFrameworksOrder) {
  TForm* form = MakeForm();
  TControl* c = GetParam().make(form);
  c->OnMouseDown = NoteMouse("down");
  c->OnMouseUp = NoteMouse("up");
  c->OnClick = Note("click");
  form->Show();
  Click(c, 5, 5);
  ProcessMessages();
  EXPECT_EQ(log, GetParam().expected);
}

const std::vector<std::string> kDownClickUp{"down", "click", "up"};
INSTANTIATE_TEST_SUITE_P(Controls, ClickOrder,
                         ::testing::Values(ClickOrderCase{"Button", Make<TButton>(), kDownClickUp},
                                           ClickOrderCase{"CheckBox", Make<TCheckBox>(), kDownClickUp},
                                           ClickOrderCase{"RadioButton", Make<TRadioButton>(), kDownClickUp},
                                           ClickOrderCase{"PaintBox", Make<TPaintBox>(), kDownClickUp},
                                           ClickOrderCase{"Panel", Make<TPanel>(), kDownClickUp},
                                           ClickOrderCase{"Label", Make<TLabel>(), kDownClickUp},
                                           ClickOrderCase{"SpeedButton", Make<TSpeedButton>(), {"down", "up", "click"}}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(UiTest, ReleaseOutsideTheControlGivesNoClick) {
  TForm* form = MakeForm();
  auto* b = new TButton(form);
  b->SetBounds(10, 10, 80, 24);
  b->SetParent(form);
  b->OnClick = Note("click");
  b->OnMouseUp = NoteMouse("up");
  form->Show();
  MouseDown(b, 5, 5);
  MouseMove(b, 150, 150, {ssLeft});
  MouseUp(b, 150, 150);  // the capture brings the release to the button
  ProcessMessages();
  EXPECT_EQ(log, (std::vector<std::string>{"up"}));
}

TEST_F(UiTest, DisabledControlTakesNoMouse) {
  TForm* form = MakeForm();
  auto* b = new TButton(form);
  b->SetBounds(10, 10, 80, 24);
  b->SetParent(form);
  b->OnClick = Note("click");
  b->SetEnabled(false);
  form->Show();
  Click(b, 5, 5);
  ProcessMessages();
  EXPECT_TRUE(log.empty());
}

TEST_F(UiTest, DoubleClickFiresDblClickBeforeTheSecondMouseDown) {
  TForm* form = MakeForm();
  auto* p = new TPaintBox(form);
  p->SetBounds(0, 0, 50, 50);
  p->SetParent(form);
  p->OnClick = Note("click");
  p->OnDblClick = Note("dblclick");
  p->OnMouseDown = [&](TObject*, TMouseButton, TShiftState s, int, int) {
    log.push_back(s.Contains(ssDouble) ? "down+double" : "down");
  };
  form->Show();
  DoubleClick(p, 3, 3);
  ProcessMessages();
  EXPECT_EQ(log, (std::vector<std::string>{"down", "click", "dblclick", "down+double"}));
}

// ---- changes made in code ----

struct ChangeCase {
  const char* name;
  // Builds the control on the form, hooks the log, and returns the change to make.
  std::function<std::function<void()>(TForm*, std::vector<std::string>&)> setup;
  std::vector<std::string> expected;
};
// How the case reads in the test list and in a failure.
void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class CodeChange : public UiTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(CodeChange, FiresTheEventsTheFrameworkFires) {
  TForm* form = MakeForm();
  auto change = GetParam().setup(form, log);
  change();
  EXPECT_EQ(log, GetParam().expected) << GetParam().name;
}

template <class T> T* On(TForm* form) {
  auto* c = new T(form);
  c->SetParent(form);
  return c;
}

INSTANTIATE_TEST_SUITE_P(
    Controls, CodeChange,
    ::testing::Values(
        ChangeCase{"CheckBoxCheckedFiresOnClick",
                   [](TForm* f, std::vector<std::string>& log) {
                     auto* c = On<TCheckBox>(f);
                     c->OnClick = [&log](TObject*) { log.push_back("click"); };
                     return std::function<void()>([c] { c->SetChecked(true); c->SetChecked(true); });
                   },
                   {"click"}},
        ChangeCase{"RadioButtonCheckedFiresOnClickOnlyWhenChecking",
                   [](TForm* f, std::vector<std::string>& log) {
                     auto* a = On<TRadioButton>(f);
                     auto* b = On<TRadioButton>(f);
                     a->OnClick = [&log](TObject*) { log.push_back("a"); };
                     b->OnClick = [&log](TObject*) { log.push_back("b"); };
                     return std::function<void()>([a, b] { a->SetChecked(true); b->SetChecked(true); a->SetChecked(false); });
                   },
                   {"a", "b"}},
        ChangeCase{"TrackBarPositionFiresOnChange",
                   [](TForm* f, std::vector<std::string>& log) {
                     auto* bar = On<TTrackBar>(f);
                     bar->OnChange = [&log, bar](TObject*) { log.push_back("change " + std::to_string(bar->Position())); };
                     return std::function<void()>([bar] { bar->SetPosition(4); bar->SetPosition(4); bar->SetPosition(99); });
                   },
                   {"change 4", "change 10"}},
        ChangeCase{"RadioGroupItemIndexFiresOnClick",
                   [](TForm* f, std::vector<std::string>& log) {
                     auto* g = On<TRadioGroup>(f);
                     g->Items()->Add("one");
                     g->Items()->Add("two");
                     g->OnClick = [&log, g](TObject*) { log.push_back("click " + std::to_string(g->ItemIndex())); };
                     return std::function<void()>([g] { g->SetItemIndex(1); });
                   },
                   {"click 1"}},
        ChangeCase{"SpeedButtonDownDoesNotClick",
                   [](TForm* f, std::vector<std::string>& log) {
                     auto* s = On<TSpeedButton>(f);
                     s->SetGroupIndex(1);
                     s->OnClick = [&log](TObject*) { log.push_back("click"); };
                     return std::function<void()>([s, &log] { s->SetDown(true); log.push_back(s->Down() ? "down" : "up"); });
                   },
                   {"down"}},
        ChangeCase{"UpDownPositionFiresNothing",
                   [](TForm* f, std::vector<std::string>& log) {
                     auto* u = On<TUpDown>(f);
                     u->OnClick = [&log](TObject*, TUDBtnType) { log.push_back("click"); };
                     u->OnChanging = [&log](TObject*, bool&) { log.push_back("changing"); };
                     return std::function<void()>([u] { u->SetPosition(5); });
                   },
                   {}},
        ChangeCase{"MenuItemCheckedDoesNotClick",
                   [](TForm* f, std::vector<std::string>& log) {
                     auto* m = new TPopupMenu(f);
                     auto* i = new TMenuItem(f);
                     m->Items()->Add(i);
                     i->OnClick = [&log](TObject*) { log.push_back("click"); };
                     return std::function<void()>([i] { i->SetChecked(true); });
                   },
                   {}},
        ChangeCase{"ActionCheckedDoesNotExecuteButReachesItsClients",
                   [](TForm* f, std::vector<std::string>& log) {
                     auto* list = new TActionList(f);
                     auto* a = new TAction(f);
                     a->SetActionList(list);
                     a->OnExecute = [&log](TObject*) { log.push_back("execute"); };
                     auto* c = On<TCheckBox>(f);
                     c->SetAction(a);
                     c->OnClick = [&log](TObject*) { log.push_back("click"); };
                     return std::function<void()>([a, c, &log] { a->SetChecked(true); log.push_back(c->Checked() ? "checked" : "unchecked"); });
                   },
                   {"checked"}}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- a box that comes while a control holds the mouse ----

// The control held by the mouse, what its gesture changes (a value and a log
// of its events), and where its press and its drag go.
struct HeldControl {
  const char* name;
  std::function<TControl*(TForm*, std::vector<std::string>&)> make;
  std::function<int(TControl*)> value;
  TPoint press, drag;
  std::vector<TPoint> after;  // where the pointer passes after the box
};
void PrintTo(const HeldControl& c, std::ostream* os) { *os << c.name; }

class BoxWhileHeld : public UiTest, public ::testing::WithParamInterface<HeldControl> {};

// A report's box comes while the left button holds a control (the opener's
// refusal, seconds after F1): the control ends its gesture there. Either the
// button is let go over the box and the pointer then passes over the control
// with no button down, or the box is answered with the button still down and
// the release comes to the control after it. Either way the value stays where
// the drag left it (a slider's thumb, a scroll bar's), nothing follows the
// pointer, and a pressed button comes up without a click.
TEST_P(BoxWhileHeld, TheControlEndsItsGestureAndNothingFollowsThePointer) {
  for (const bool releaseOverBox : {true, false}) {
    SCOPED_TRACE(releaseOverBox ? "released over the box" : "released over the control after the box");
    log.clear();
    TForm* form = MakeForm(320, 200);
    TControl* c = GetParam().make(form, log);
    form->Show();
    const TPoint p = GetParam().press, d = GetParam().drag;
    MouseMove(c, p.x, p.y);
    MouseDown(c, p.x, p.y);
    MouseMove(c, d.x, d.y, {ssLeft});
    ProcessMessages();
    ASSERT_EQ(GetCaptureControl(), c);
    const int dragged = GetParam().value(c);
    const std::vector<std::string> logged = log;
    bool boxCame = false;
    Headless().Then([&] {
      TCustomForm* box = Screen->ActiveForm();
      boxCame = box && box != form;
      if (releaseOverBox && boxCame) MouseUp(box, 10, 10);
      PressKey(VK_RETURN);
    });
    MessageBox(form->Handle(), "The help could not be opened.", "Quorvane", MB_OK | MB_ICONERROR);
    ProcessMessages();
    EXPECT_TRUE(boxCame);
    EXPECT_EQ(GetCaptureControl(), nullptr);
    const std::vector<TPoint>& after = GetParam().after;
    if (releaseOverBox) {
      for (const TPoint& a : after) MouseMove(c, a.x, a.y);
    } else {
      MouseMove(c, after[0].x, after[0].y, {ssLeft});
      MouseUp(c, after[0].x, after[0].y);
      for (const TPoint& a : after) MouseMove(c, a.x, a.y);
    }
    ProcessMessages();
    EXPECT_EQ(GetParam().value(c), dragged);
    EXPECT_EQ(log, logged);
    delete form;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Controls, BoxWhileHeld,
    ::testing::Values(
        // A thumb at 8 of 0..100, two pixels a step.
        HeldControl{"TrackBar",
                    [](TForm* f, std::vector<std::string>& log) -> TControl* {
                      auto* bar = new TTrackBar(f);
                      bar->SetParent(f);
                      bar->SetBounds(10, 10, 216, 30);
                      bar->SetMax(100);
                      bar->SetPosition(8);
                      bar->OnChange = [&log, bar](TObject*) { log.push_back("change " + std::to_string(bar->Position())); };
                      return bar;
                    },
                    [](TControl* c) { return static_cast<TTrackBar*>(c)->Position(); }, Point(24, 14), Point(60, 14),
                    {Point(200, 14), Point(24, 14), Point(120, 14)}},
        // The thumb of a box's own vertical bar, at its top.
        HeldControl{"ScrollBarThumb",
                    [](TForm* f, std::vector<std::string>&) -> TControl* {
                      auto* box = new TScrollBox(f);
                      box->SetParent(f);
                      box->SetBounds(10, 10, 200, 120);
                      box->HorzScrollBar()->SetVisible(false);
                      box->VertScrollBar()->SetRange(600);
                      return box;
                    },
                    [](TControl* c) { return static_cast<TScrollBox*>(c)->VertScrollBar()->Position(); },
                    Point(200 - GetSystemMetrics(SM_CXVSCROLL) / 2, GetSystemMetrics(SM_CXVSCROLL) + 4),
                    Point(200 - GetSystemMetrics(SM_CXVSCROLL) / 2, GetSystemMetrics(SM_CXVSCROLL) + 24),
                    {Point(200 - GetSystemMetrics(SM_CXVSCROLL) / 2, 90), Point(200 - GetSystemMetrics(SM_CXVSCROLL) / 2, 20)}},
        HeldControl{"Button",
                    [](TForm* f, std::vector<std::string>& log) -> TControl* {
                      auto* b = new TButton(f);
                      b->SetParent(f);
                      b->SetBounds(10, 10, 180, 25);
                      b->OnClick = [&log](TObject*) { log.push_back("click"); };
                      return b;
                    },
                    [](TControl*) { return 0; }, Point(5, 5), Point(8, 6), {Point(48, 6), Point(5, 5)}},
        HeldControl{"SpeedButton",
                    [](TForm* f, std::vector<std::string>& log) -> TControl* {
                      auto* b = new TSpeedButton(f);
                      b->SetParent(f);
                      b->SetBounds(10, 10, 180, 25);
                      b->OnClick = [&log](TObject*) { log.push_back("click"); };
                      return b;
                    },
                    [](TControl*) { return 0; }, Point(5, 5), Point(8, 6), {Point(48, 6), Point(5, 5)}}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- modal loops, idle, timers ----

TEST_F(UiTest, ShowModalReturnsTheResultOfTheButtonTheScriptPresses) {
  TForm* form = MakeForm();
  auto* ok = new TButton(form);
  ok->SetParent(form);
  ok->SetModalResult(mrOk);
  auto* other = MakeForm();
  other->Show();
  form->OnShow = Note("show");
  form->OnClose = [&](TObject*, TCloseAction&) { log.push_back("close"); };
  Headless().Then([&] {
    log.push_back(other->Enabled() ? "other enabled" : "other disabled");
    Click(ok);
  });
  EXPECT_EQ(form->ShowModal(), mrOk);
  EXPECT_FALSE(form->Visible());
  EXPECT_TRUE(other->Enabled());
  EXPECT_EQ(log, (std::vector<std::string>{"show", "other disabled", "close"}));
  EXPECT_THROW(
      {
        form->Show();
        form->ShowModal();
      },
      EInvalidOperation);
}

// An activation of the main form that reaches it while a modal dialog runs
// (sent before the dialog opened, delivered after) leaves the dialog on top.
TEST_F(UiTest, ALateActivationOfADisabledFormKeepsTheModalFormOnTop) {
  TForm* main = MakeForm();
  main->Show();
  TForm* dialog = MakeForm();
  Headless().Then([&] {
    SendMessage(main->Handle(), WM_ACTIVATE, 1, 0);
    log.push_back(Headless().ActiveWindow() == dialog->Handle() ? "dialog raised" : "main raised");
    log.push_back(Screen->ActiveForm() == dialog ? "dialog active" : "main active");
    dialog->SetModalResult(mrOk);
  });
  dialog->ShowModal();
  EXPECT_EQ(log, (std::vector<std::string>{"dialog raised", "dialog active"}));
  // Enabled again, the main form takes an activation as before.
  SendMessage(main->Handle(), WM_ACTIVATE, 1, 0);
  EXPECT_EQ(Headless().ActiveWindow(), main->Handle());
}

TEST_F(UiTest, CloseQueryCanRefuseAndTheCloseBoxGivesCancel) {
  TForm* form = MakeForm();
  int asked = 0;
  form->OnCloseQuery = [&](TObject*, bool& canClose) { canClose = ++asked > 1; };
  Headless().Then([&] { CloseWindow(form); });
  Headless().Then([&] { CloseWindow(form); });
  EXPECT_EQ(form->ShowModal(), mrCancel);
  EXPECT_EQ(asked, 2);
}

TEST_F(UiTest, IdleAndActionUpdatesRunInsideAModalLoop) {
  TForm* main = MakeForm();
  auto* list = new TActionList(main);
  auto* action = new TAction(main);
  action->SetActionList(list);
  int updates = 0;
  action->OnUpdate = [&](TObject*) { ++updates; };
  main->Show();
  TForm* dialog = MakeForm();
  int idles = 0;
  Application->OnIdle = [&](TObject*, bool& done) {
    ++idles;
    done = true;
  };
  Headless().Then([&] { dialog->SetModalResult(mrOk); });
  dialog->ShowModal();
  EXPECT_GT(idles, 0);
  EXPECT_GT(updates, 0);
}

TEST_F(UiTest, IdleNotDoneRunsAgainWithoutWaiting) {
  MakeForm()->Show();
  int idles = 0;
  Application->OnIdle = [&](TObject*, bool& done) { done = ++idles >= 3; };
  int waits = Headless().WaitCount();
  Headless().Then([] {});
  for (int i = 0; i < 3; ++i) Application->HandleMessage();
  EXPECT_EQ(idles, 3);
  EXPECT_EQ(Headless().WaitCount(), waits + 1);  // only the idle that was done waited
}

TEST_F(UiTest, TimersTickOnTheLoopsClockAndStopWhenDisabled) {
  TForm* form = MakeForm();
  auto* timer = new TTimer(form);
  timer->SetInterval(100);
  int ticks = 0;
  timer->OnTimer = [&](TObject*) {
    if (++ticks == 3) form->SetModalResult(mrOk);
  };
  uint64_t start = Headless().Now();
  form->ShowModal();
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(Headless().Now() - start, 300u);
  timer->SetEnabled(false);
  EXPECT_EQ(NextTimerDue(), 0xFFFFFFFFu);
}

TEST_F(UiTest, PostingFromAWorkerWakesAWaitingLoop) {
  TForm* form = MakeForm();
  std::thread::id seenOn;
  form->SetMessageHandler(WM_USER + 1, [&](TMessage& m) {
    seenOn = std::this_thread::get_id();
    form->SetModalResult(static_cast<TModalResult>(m.WParam));
  });
  std::thread worker;
  form->OnShow = [&](TObject*) {
    worker = std::thread([&] { PostMessage(form->Handle(), WM_USER + 1, mrYes, 0); });
  };
  // Nothing is scripted and no timer runs: only the post can end the wait.
  EXPECT_EQ(form->ShowModal(), mrYes);
  worker.join();
  EXPECT_EQ(seenOn, std::this_thread::get_id());
}

TEST_F(UiTest, SendMessageFromAWorkerRunsOnTheMainThreadAndReturnsTheResult) {
  TForm* form = MakeForm();
  form->SetMessageHandler(WM_USER + 2, [&](TMessage& m) { m.Result = static_cast<LRESULT>(m.WParam * 2); });
  LRESULT result = 0;
  std::thread worker([&] {
    result = SendMessage(form->Handle(), WM_USER + 2, 21, 0);
    PostMessage(form->Handle(), WM_CLOSE, 0, 0);
  });
  EXPECT_EQ(form->ShowModal(), mrCancel);
  worker.join();
  EXPECT_EQ(result, 42);
}

TEST_F(UiTest, ProcessMessagesIsReentrant) {
  TForm* form = MakeForm();
  form->SetMessageHandler(WM_USER + 3, [&](TMessage& m) {
    log.push_back("outer " + std::to_string(m.WParam));
    if (m.WParam == 1) {
      PostMessage(form->Handle(), WM_USER + 3, 2, 0);
      Application->ProcessMessages();
      log.push_back("outer done");
    }
  });
  PostMessage(form->Handle(), WM_USER + 3, 1, 0);
  PostMessage(form->Handle(), WM_USER + 3, 3, 0);
  Application->ProcessMessages();
  EXPECT_EQ(log, (std::vector<std::string>{"outer 1", "outer 3", "outer 2", "outer done"}));
}

TEST_F(UiTest, ExceptionsInHandlersReachOnException) {
  TForm* form = MakeForm();
  auto* b = new TButton(form);
  b->SetParent(form);
  b->OnClick = [](TObject*) { throw EConvertError("bad number"); };
  std::string seen;
  Application->OnException = [&](TObject*, const std::exception& e) { seen = e.what(); };
  form->Show();
  Click(b);
  EXPECT_NO_THROW(Application->HandleMessage());
  ProcessMessages();
  EXPECT_EQ(seen, "bad number");
}

// ---- keys ----

TEST_F(UiTest, KeyPreviewLetsTheFormSeeKeysFirstAndSwallowThem) {
  TForm* form = MakeForm();
  form->SetKeyPreview(true);
  auto* b = new TButton(form);
  b->SetParent(form);
  form->OnKeyDown = [&](TObject*, WORD& key, TShiftState) {
    log.push_back("form " + std::to_string(key));
    if (key == 'X') key = 0;
  };
  form->OnKeyPress = [&](TObject*, char& key) { log.push_back(std::string("form press ") + key); };
  b->OnKeyDown = [&](TObject*, WORD& key, TShiftState) { log.push_back("button " + std::to_string(key)); };
  b->OnKeyPress = [&](TObject*, char& key) { log.push_back(std::string("button press ") + key); };
  form->Show();
  ASSERT_EQ(form->ActiveControl(), b);
  PressKey('A');
  PressKey('X');
  TypeText("q");
  ProcessMessages();
  EXPECT_EQ(log, (std::vector<std::string>{"form 65", "button 65", "form 88", "form press q", "button press q"}));
}

TEST_F(UiTest, ShortcutsOfMenusAndActionsIncludingKeypadKeys) {
  TForm* form = MakeForm();
  auto* menu = new TMainMenu(form);
  auto* top = new TMenuItem(form);
  top->SetCaption("&View");
  menu->Items()->Add(top);
  auto* zoomIn = new TMenuItem(form);
  zoomIn->SetShortCut(ShortCut(VK_ADD, {ssCtrl}));
  zoomIn->SetVisible(false);  // an invisible item still carries its shortcut
  zoomIn->OnClick = Note("zoom in");
  top->Add(zoomIn);
  form->SetMenu(menu);
  auto* list = new TActionList(form);
  auto* save = new TAction(form);
  save->SetActionList(list);
  save->SetShortCut(TextToShortCut("Ctrl+S"));
  save->OnExecute = Note("save");
  auto* disabled = new TAction(form);
  disabled->SetActionList(list);
  disabled->SetShortCut(ShortCut(VK_F5, {}));
  disabled->SetEnabled(false);
  disabled->OnExecute = Note("refresh");
  auto* edit = new TButton(form);
  edit->SetParent(form);
  edit->OnKeyDown = [&](TObject*, WORD& key, TShiftState) { log.push_back("key " + std::to_string(key)); };
  form->Show();
  PressKey(VK_ADD, {ssCtrl});
  PressKey('S', {ssCtrl});
  PressKey(VK_F5);
  ProcessMessages();
  // Ctrl itself reaches the control; the shortcuts do not. A disabled action's shortcut is swallowed.
  EXPECT_EQ(log, (std::vector<std::string>{"key 17", "zoom in", "key 17", "save"}));
  EXPECT_EQ(ShortCutToText(zoomIn->ShortCut()), "Ctrl+Num +");
  EXPECT_EQ(TextToShortCut("Shift+Del"), ShortCut(VK_DELETE, {ssShift}));
}

TEST_F(UiTest, TabMovesTheFocusInTabOrderWithExitBeforeEnter) {
  TForm* form = MakeForm();
  std::vector<TButton*> buttons;
  for (int i = 0; i < 3; ++i) {
    auto* b = new TButton(form);
    b->SetParent(form);
    b->SetCaption(std::to_string(i));
    b->SetBounds(10, 10 + 30 * i, 75, 25);
    b->OnEnter = Note("enter " + std::to_string(i));
    b->OnExit = Note("exit " + std::to_string(i));
    buttons.push_back(b);
  }
  buttons[2]->SetTabOrder(0);  // order 2, 0, 1
  buttons[0]->SetTabStop(false);
  form->Show();
  PressKey(VK_TAB);
  PressKey(VK_TAB, {ssShift});
  ProcessMessages();
  EXPECT_EQ(log, (std::vector<std::string>{"enter 2", "exit 2", "enter 1", "exit 1", "enter 2"}));
  // A click focuses a control that takes the focus.
  log.clear();
  Click(buttons[0]);
  ProcessMessages();
  EXPECT_EQ(form->ActiveControl(), buttons[0]);
  EXPECT_EQ(log, (std::vector<std::string>{"exit 2", "enter 0"}));
}

TEST_F(UiTest, ReturnAndEscapePressTheDefaultAndCancelButtons) {
  TForm* form = MakeForm();
  auto* ok = new TButton(form);
  ok->SetParent(form);
  ok->SetDefault(true);
  ok->SetModalResult(mrOk);
  auto* cancel = new TButton(form);
  cancel->SetParent(form);
  cancel->SetCancel(true);
  cancel->SetModalResult(mrCancel);
  auto* check = new TCheckBox(form);
  check->SetParent(form);
  form->SetActiveControl(check);
  Headless().Then([] { PressKey(VK_RETURN); });
  EXPECT_EQ(form->ShowModal(), mrOk);
  form->SetActiveControl(check);
  Headless().Then([] { PressKey(VK_ESCAPE); });
  EXPECT_EQ(form->ShowModal(), mrCancel);
  // The space bar clicks the focused check box.
  form->SetActiveControl(check);
  Headless().Then([] { PressKey(VK_SPACE); });
  Headless().Then([&] { form->SetModalResult(mrNo); });
  form->ShowModal();
  EXPECT_TRUE(check->Checked());
}

// ---- menus ----

TEST_F(UiTest, PopupMenuClicksTheItemChosenAfterClosingAndKnowsItsComponent) {
  TForm* form = MakeForm();
  auto* box = new TPaintBox(form);
  box->SetBounds(0, 0, 100, 100);
  box->SetParent(form);
  auto* popup = new TPopupMenu(form);
  auto* first = new TMenuItem(form);
  first->SetCaption("First");
  auto* line = new TMenuItem(form);
  line->SetCaption("-");
  auto* second = new TMenuItem(form);
  second->SetCaption("Second");
  second->SetRadioItem(true);
  second->SetAutoCheck(true);
  popup->Items()->Add(first);
  popup->Items()->Add(line);
  popup->Items()->Add(second);
  box->SetPopupMenu(popup);
  popup->OnPopup = Note("popup");
  second->OnClick = [&](TObject*) {
    log.push_back(ActivePopupForm() ? "open" : "closed");
    log.push_back(popup->PopupComponent() == box ? "box" : "other");
  };
  form->Show();
  MouseDown(box, 10, 10, mbRight);
  MouseUp(box, 10, 10, mbRight);
  // The menu runs its own loop: the script picks the second item by keys.
  Headless().Then([] {
    PressKey(VK_DOWN);
    PressKey(VK_DOWN);
    PressKey(VK_RETURN);
  });
  ProcessMessages();
  EXPECT_EQ(log, (std::vector<std::string>{"popup", "closed", "box"}));
  EXPECT_TRUE(second->Checked());
}

// The menu bar by keyboard alone: Alt with an underlined letter or F10 opens a
// menu, the arrows move through items, into a sub-menu and across the bar,
// Return or an item's letter runs it, Escape closes without running anything.
TEST_F(UiTest, MenuBarWorksByKeyboardAlone) {
  TForm* form = MakeForm();
  auto* menu = new TMainMenu(form);
  auto add = [&](TMenuItem* parent, const std::string& caption) {
    auto* item = new TMenuItem(form);
    item->SetCaption(caption);
    item->OnClick = Note(caption);
    parent->Add(item);
    return item;
  };
  TMenuItem* file = add(menu->Items(), "&File");
  add(file, "&Open");
  add(file, "-");
  add(file, "E&xit");
  TMenuItem* view = add(menu->Items(), "&View");
  add(view, "Zoom In");
  add(view, "Zoom Out")->SetEnabled(false);
  TMenuItem* factor = add(view, "Zoom &Factor");
  add(factor, "&200 %");
  add(factor, "&400 %");
  form->SetMenu(menu);
  form->Show();
  // Each step runs once the loop waits again (a new drop-down takes the keys
  // the script sends from then on).
  struct Case {
    const char* name;
    std::vector<std::function<void()>> steps;
    TShortCut opener;
    std::vector<std::string> clicked;
  };
  const std::vector<Case> cases = {
      // Alt+V: the first item is lit; Down skips the disabled one; Right opens
      // the sub-menu, whose second item Down then Return runs.
      {"AltLetterArrowsAndSubMenu",
       {[] {
          PressKey(VK_DOWN);
          PressKey(VK_RIGHT);
        },
        [] {
          PressKey(VK_DOWN);
          PressKey(VK_RETURN);
        }},
       ShortCut('V', {ssAlt}), {"&View", "Zoom &Factor", "&400 %"}},
      // F10 opens the first menu; Right moves to the next one; Up goes round
      // to the last item, which opens its sub-menu by Return; Left closes the
      // sub-menu only, and letters run the items.
      {"F10RightAndLetters",
       {[] { PressKey(VK_RIGHT); },
        [] {
          PressKey(VK_UP);
          PressKey(VK_RETURN);
        },
        [] { PressKey(VK_LEFT); },
        [] { TypeText("f"); },
        [] { TypeText("2"); }},
       ShortCut(VK_F10, {}), {"&View", "Zoom &Factor", "Zoom &Factor", "&200 %"}},
      {"EscapeRunsNothing", {[] { PressKey(VK_ESCAPE); }}, ShortCut('F', {ssAlt}), {}},
      // Left from the first menu goes round to the last one; Return on its
      // first item runs it.
      {"LeftGoesRound", {[] { PressKey(VK_LEFT); }, [] { PressKey(VK_RETURN); }}, ShortCut('F', {ssAlt}),
       {"&View", "Zoom In"}},
  };
  for (const Case& c : cases) {
    log.clear();
    bool opened = false;
    for (size_t i = 0; i < c.steps.size(); ++i)
      Headless().Then([&, i] {
        if (i == 0) opened = ActivePopupForm() != nullptr;
        c.steps[i]();
      });
    WORD key = static_cast<WORD>(c.opener & 0xFF);
    PressKey(key, c.opener & scAlt ? TShiftState{ssAlt} : TShiftState{});
    ProcessMessages();
    EXPECT_TRUE(opened) << c.name;
    // The bar's own OnClick fires as each menu opens; only the last run counts here.
    std::vector<std::string> ran;
    for (const std::string& entry : log)
      if (entry != "&File") ran.push_back(entry);
    EXPECT_EQ(ran, c.clicked) << c.name;
    EXPECT_EQ(ActivePopupForm(), nullptr) << c.name;
  }
}

// A press on the form's title bar or frame, the form dragged or resized by its
// frame, and a press outside the drop-down on its form each close an open menu
// of the bar (and a popup menu) without running anything.
TEST_F(UiTest, PressesOutsideAnOpenMenuCloseIt) {
  TForm* form = MakeForm();
  auto* menu = new TMainMenu(form);
  auto* file = new TMenuItem(form);
  file->SetCaption("&File");
  menu->Items()->Add(file);
  auto* popup = new TPopupMenu(form);
  for (TMenuItem* parent : {file, popup->Items()})
    for (const char* caption : {"&Open", "E&xit"}) {
      auto* item = new TMenuItem(form);
      item->SetCaption(caption);
      item->OnClick = Note(caption);
      parent->Add(item);
    }
  form->SetMenu(menu);
  form->Show();
  struct Case {
    const char* name;
    std::function<void()> press;
  };
  const Case cases[] = {
      {"TitleBar", [form] { NonClientClick(form); }},
      {"TitleBarRightButton", [form] { NonClientClick(form, HTCAPTION, mbRight); }},
      {"Frame", [form] { NonClientClick(form, HTBORDER); }},
      {"DraggedByTheTitleBar",
       [form] { PostMessage(form->Handle(), WM_MOVE, 0, MAKELPARAM(form->Left() + 40, form->Top() + 60)); }},
      {"ClientArea", [form] { Click(form, 5, form->ClientHeight() - 5); }},
  };
  for (const Case& c : cases)
    for (bool fromBar : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (fromBar ? " bar" : " popup"));
      log.clear();
      bool opened = false, closed = true;
      Headless().Then([&] {
        opened = ActivePopupForm() != nullptr;
        c.press();
      });
      // Only a menu the press left open waits for this step.
      Headless().Then([&] {
        closed = false;
        PressKey(VK_ESCAPE);
      });
      if (fromBar) {
        PressKey('F', {ssAlt});
        ProcessMessages();
      } else {
        popup->Popup(form->Left() + 30, form->Top() + 40);
      }
      Headless().ClearScript();
      EXPECT_TRUE(opened);
      EXPECT_TRUE(closed);
      EXPECT_EQ(ActivePopupForm(), nullptr);
      for (const std::string& entry : log) EXPECT_EQ(entry, "&File");  // the bar's own item only
    }
}

// A main menu of one drop-down holding one item, set on the form.
void SetOneItemMenu(TForm* form, const char* title, const char* item, TNotifyEvent onClick = nullptr) {
  auto* menu = new TMainMenu(form);
  auto* top = new TMenuItem(form);
  top->SetCaption(title);
  menu->Items()->Add(top);
  auto* entry = new TMenuItem(form);
  entry->SetCaption(item);
  entry->OnClick = std::move(onClick);
  top->Add(entry);
  form->SetMenu(menu);
}

// A press on a menu of the bar opens it also where the desktop counts it as
// the second press of a double-click (the bar clicked again soon after its
// menu closed): a person's click on the bar is never lost.
TEST_F(UiTest, EveryPressOnTheMenuBarOpensItsMenu) {
  TForm* form = MakeForm();
  SetOneItemMenu(form, "&File", "&Open", Note("&Open"));
  form->Show();
  for (UINT press : {UINT(WM_LBUTTONDOWN), UINT(WM_LBUTTONDBLCLK)}) {
    SCOPED_TRACE(press == WM_LBUTTONDOWN ? "press" : "double-click's second press");
    bool opened = false;
    Headless().Then([&] {
      opened = ActivePopupForm() != nullptr;
      PressKey(VK_ESCAPE);
    });
    // File, on the bar above the client area.
    PostMessage(form->Handle(), press, MK_LBUTTON, MAKELPARAM(10, 5));
    PostMessage(form->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(10, 5));
    ProcessMessages();
    Headless().ClearScript();
    EXPECT_TRUE(opened);
    EXPECT_EQ(ActivePopupForm(), nullptr);
    EXPECT_TRUE(log.empty());
  }
}

// A double-click on an item of a drop-down chooses the item once: the first
// click chooses it and the drop-down closes, and the second press, which the
// desktop counts as a double-click and hands to the window that lay under the
// drop-down, presses nothing there (a toolbar button under Zoom In would
// rotate the picture as well).
TEST_F(UiTest, ADoubleClickOnAMenuItemActsOnce) {
  TForm* form = MakeForm();
  SetOneItemMenu(form, "&View", "Zoom &In", Note("zoom in"));
  // A toolbar button where the drop-down's first item lies.
  auto* rotate = new TSpeedButton(form);
  rotate->SetBounds(0, 0, 100, 30);
  rotate->SetParent(form);
  rotate->OnClick = Note("rotate");
  form->Show();
  const LPARAM onButton = MAKELPARAM(20, form->ClientTop() + 10);
  Headless().Then([&] {
    TCustomForm* dropDown = ActivePopupForm();
    ASSERT_NE(dropDown, nullptr);
    // Zoom In clicked, then pressed again at once where it was.
    PostMessage(dropDown->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 10));
    PostMessage(dropDown->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(20, 10));
    PostMessage(form->Handle(), WM_LBUTTONDBLCLK, MK_LBUTTON, onButton);
    PostMessage(form->Handle(), WM_LBUTTONUP, 0, onButton);
  });
  PostMessage(form->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 5));
  PostMessage(form->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(10, 5));
  ProcessMessages();
  Headless().ClearScript();
  EXPECT_EQ(ActivePopupForm(), nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"zoom in"}));
}

// A click of the left button at a point of the screen as the desktop hands it
// to the window given, in that window's coordinates: an open drop-down holds
// the mouse and takes every press, wherever it lies. second: the desktop
// counts the press as a double-click's second (one soon after another at the
// same place).
void ClickAt(TCustomForm* to, TPoint screen, bool second = false) {
  const TPoint origin = to->ClientToScreen(Point(0, -to->ClientTop()));
  const LPARAM at = MAKELPARAM(screen.x - origin.x, screen.y - origin.y);
  PostMessage(to->Handle(), second ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN, MK_LBUTTON, at);
  PostMessage(to->Handle(), WM_LBUTTONUP, 0, at);
}

// A form with File (Open, and Recent with a sub-menu) and Edit (Undo) on its
// bar, and a tool button under File's drop-down and below it; each menu's
// title notes in the log when it opens, each item when it runs.
class MenuBarClicks : public UiTest {
protected:
  void SetUp() override {
    UiTest::SetUp();
    form = MakeForm();
    auto* menu = new TMainMenu(form);
    auto item = [&](TMenuItem* parent, const char* caption) {
      auto* i = new TMenuItem(form);
      i->SetCaption(caption);
      if (parent) parent->Add(i);
      else menu->Items()->Add(i);
      i->OnClick = Note(caption);
      return i;
    };
    TMenuItem* file = item(nullptr, "&File");
    item(file, "&Open");
    item(item(file, "&Recent"), "one.png");
    item(item(nullptr, "&Edit"), "&Undo");
    form->SetMenu(menu);
    auto* button = new TSpeedButton(form);
    button->SetBounds(0, 0, 30, 80);
    button->SetParent(form);
    button->OnClick = Note("button");
    form->Show();
    // The titles on the bar above the client area: File's, then Edit's.
    TCanvas* c = form->Canvas();
    c->Font()->Assign(Screen->MenuFont());
    fileTitle = form->ClientToScreen(Point(10, -form->ClientTop() / 2));
    editTitle = form->ClientToScreen(Point(c->TextWidth("&File") + 16 + 10, -form->ClientTop() / 2));
    // The button beside File's drop-down (two items high), and under its Open.
    onButton = form->ClientToScreen(Point(15, 65));
    underOpen = form->ClientToScreen(Point(15, 10));
  }
  // The drop-down open now; the step fails when there is none.
  static TCustomForm* DropDown() {
    TCustomForm* dropDown = ActivePopupForm();
    EXPECT_NE(dropDown, nullptr);
    return dropDown;
  }
  // Opens File with a click, runs the steps in its loop (each when the loop
  // next waits) and handles what follows; a menu still open at the end is
  // closed with Escape.
  void WithFileOpen(std::vector<std::function<void()>> steps) {
    for (auto& step : steps) Headless().Then(std::move(step));
    Headless().Then([] {
      if (ActivePopupForm()) PressKey(VK_ESCAPE);
    });
    ClickAt(form, fileTitle);
    ProcessMessages();
    Headless().ClearScript();
    EXPECT_EQ(ActivePopupForm(), nullptr);
  }
  TForm* form = nullptr;
  TPoint fileTitle{}, editTitle{}, onButton{}, underOpen{};
};

// A menu held the mouse, so the press that closed it by a click beside it went
// to it; the desktop counts the next press at that place soon after as a
// double-click's second, and that press must not be taken for the second half
// of a click on the menu's items: File clicked to close it and at once again
// opens it again, and a tool button clicked twice while a menu is open closes
// the menu, then clicks.
TEST_F(MenuBarClicks, AClickSoonAfterOneThatClosedAMenuIsNotLost) {
  WithFileOpen({[&] {
                  ClickAt(DropDown(), fileTitle);
                  ClickAt(form, fileTitle, true);
                },
                [&] { EXPECT_NE(DropDown(), nullptr); }});
  EXPECT_EQ(log, (std::vector<std::string>{"&File", "&File"}));
  log.clear();
  WithFileOpen({[&] {
    ClickAt(DropDown(), onButton);
    ClickAt(form, onButton, true);
  }});
  EXPECT_EQ(log, (std::vector<std::string>{"&File", "button"}));
}

// A double-click on Open while Recent's sub-menu is open: the first press
// closes the sub-menu, its release runs Open (which closes File), and the
// second press, which the desktop hands to the form under the item, presses
// nothing there.
TEST_F(MenuBarClicks, ADoubleClickOnAnItemBesideAnOpenSubMenuActsOnce) {
  TCustomForm* file = nullptr;
  WithFileOpen({[&] {
                  file = DropDown();
                  for (WORD key : {VK_DOWN, VK_DOWN, VK_RIGHT}) PressKey(key);
                },
                [&] {
                  // The sub-menu holds the mouse and takes the press; once it
                  // closed, File's drop-down holds it and takes the release.
                  ClickAt(DropDown(), underOpen);
                  const TPoint origin = file->ClientToScreen(Point(0, 0));
                  PostMessage(file->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(underOpen.x - origin.x, underOpen.y - origin.y));
                  ClickAt(form, underOpen, true);
                }});
  EXPECT_EQ(log, (std::vector<std::string>{"&File", "&Recent", "&Open"}));
}

// With a menu open (or a sub-menu of it), a click on another menu's title on
// the bar opens that menu at once, as every desktop does; a click on the open
// menu's own title closes it.
TEST_F(MenuBarClicks, AClickOnAnotherTitleOpensItsMenuAtOnce) {
  struct Case {
    const char* name;
    std::vector<WORD> keys;  // pressed in File's drop-down before the click
  };
  for (const Case& c : {Case{"from File", {}}, Case{"from File's sub-menu", {VK_DOWN, VK_DOWN, VK_RIGHT}}}) {
    SCOPED_TRACE(c.name);
    log.clear();
    WithFileOpen({[&] {
                    for (WORD key : c.keys) PressKey(key);
                  },
                  [&] { ClickAt(DropDown(), editTitle); },
                  [&] {
                    // Edit's drop-down, open without a further click: its own
                    // title clicked again closes it.
                    ClickAt(DropDown(), editTitle, true);
                  }});
    std::vector<std::string> expected{"&File"};
    if (!c.keys.empty()) expected.push_back("&Recent");
    expected.push_back("&Edit");
    EXPECT_EQ(log, expected);
  }
}

// A click whose press the desktop dropped (the back end hands on its press
// as such, then its release) opens the menu whose title it was on, and
// presses nothing off the bar: the same lone release ends a press that a
// person held through a menu's Escape and let go on a tool button.
TEST_F(MenuBarClicks, AClickWhosePressWasDroppedOpensOnlyAMenu) {
  auto lostClickAt = [&](TPoint screen) {
    const TPoint origin = form->ClientToScreen(Point(0, -form->ClientTop()));
    const LPARAM at = MAKELPARAM(screen.x - origin.x, screen.y - origin.y);
    PostMessage(form->Handle(), CM_LOSTPRESS, MK_LBUTTON, at);
    PostMessage(form->Handle(), WM_LBUTTONUP, 0, at);
  };
  Headless().Then([] {
    if (ActivePopupForm()) PressKey(VK_ESCAPE);
  });
  lostClickAt(fileTitle);
  ProcessMessages();
  Headless().ClearScript();
  EXPECT_EQ(ActivePopupForm(), nullptr);
  lostClickAt(onButton);
  ProcessMessages();
  EXPECT_EQ(log, (std::vector<std::string>{"&File"}));
}

// Keys that the desktop hands to the menu's form, not to the drop-down (which
// never takes the activation), still reach the open drop-down.
TEST_F(UiTest, AnOpenMenuTakesTheKeysSentToItsForm) {
  TForm* form = MakeForm();
  auto* popup = new TPopupMenu(form);
  for (const char* caption : {"One", "Two"}) {
    auto* item = new TMenuItem(form);
    item->SetCaption(caption);
    item->OnClick = Note(caption);
    popup->Items()->Add(item);
  }
  form->Show();
  Headless().Then([&] {
    for (WORD key : {WORD(VK_DOWN), WORD(VK_DOWN), WORD(VK_RETURN)}) PostMessage(form->Handle(), WM_KEYDOWN, key, 1);
  });
  popup->Popup(20, 20);
  EXPECT_EQ(log, (std::vector<std::string>{"Two"}));
}

}  // namespace

namespace {

using namespace headless;

// A worker whose Synchronize must run on the waiting main loop.
class TSyncWorker : public TThread {
public:
  explicit TSyncWorker(TForm* form) : TThread(true), FForm(form) {}

protected:
  void Execute() override {
    Synchronize([this] { FForm->SetModalResult(mrRetry); });
  }

private:
  TForm* FForm;
};

TEST_F(UiTest, SynchronizeFromAThreadRunsInsideAWaitingModalLoop) {
  TForm* form = MakeForm();
  TSyncWorker worker(form);
  form->OnShow = [&](TObject*) { worker.Start(); };
  EXPECT_EQ(form->ShowModal(), mrRetry);
  worker.WaitFor();
}

class TMainForm : public TForm {
public:
  explicit TMainForm(TComponent* owner) : TForm(owner) {}
};

TEST_F(UiTest, RunShowsTheMainFormAndClosingItEndsTheProgram) {
  TMainForm* main = nullptr;
  Application->CreateForm(main);
  TForm* second = nullptr;
  Application->CreateForm(second);
  EXPECT_EQ(Application->MainForm(), main);
  main->OnShow = Note("show");
  main->OnActivate = Note("activate");
  main->OnCloseQuery = [&](TObject*, bool&) { log.push_back("closequery"); };
  main->OnClose = [&](TObject*, TCloseAction&) { log.push_back("close"); };
  main->OnDestroy = Note("destroy");
  Headless().Then([&] { CloseWindow(main); });
  Application->Run();
  EXPECT_TRUE(Application->Terminated());
  EXPECT_FALSE(second->Visible());
  EXPECT_EQ(log, (std::vector<std::string>{"show", "activate", "closequery", "close"}));
  delete main;  // OnDestroy runs while the whole form still stands
  EXPECT_EQ(log.back(), "destroy");
}

}  // namespace

// The window shows the cursor of the control under the pointer, and only
// there: a control's cross follows the pointer onto it and off it, also onto
// the menu bar, and does not stay over the whole window once a busy cursor
// ends with the pointer over it.
TEST_F(UiTest, TheCursorIsTheControlsUnderThePointer) {
  TForm* form = MakeForm();
  SetOneItemMenu(form, "&File", "&Open");
  auto* picture = new TPanel(form);
  picture->SetParent(form);
  picture->SetBounds(0, 0, 100, 100);
  picture->SetCursor(crCross);
  auto* plain = new TPanel(form);
  plain->SetParent(form);
  plain->SetBounds(120, 0, 100, 100);
  form->Show();
  const auto shown = [&] { return Headless().FindWindow(form->Handle())->cursor; };
  MouseMove(picture, 50, 50);
  ProcessMessages();
  EXPECT_EQ(shown(), crCross);
  MouseMove(plain, 50, 50);
  ProcessMessages();
  EXPECT_EQ(shown(), crDefault);
  MouseMove(picture, 50, 50);
  ProcessMessages();
  Screen->SetCursor(crHourGlass);
  EXPECT_EQ(shown(), crHourGlass);
  Screen->SetCursor(crDefault);
  EXPECT_EQ(shown(), crCross);
  // Up onto the menu bar, above the client area.
  PostMessage(form->Handle(), WM_MOUSEMOVE, 0, MAKELPARAM(10, 5));
  ProcessMessages();
  EXPECT_EQ(shown(), crDefault);
}
