// What the desktop sees of the program's windows: taskbar buttons of owned
// forms, the screen's pixels through the screen DC, and open menus closing
// when the program loses the focus.
#include <gtest/gtest.h>

#include "platform/graphics/gdi.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/menus.h"
#include "platform/ui/windows.h"
#include "platform/win/system_info.h"
#include "ui_test_support.h"

namespace {

using namespace headless;

TEST_F(UiTest, OwnedFormsShareTheTaskbarButtonUnlessTheyAskForTheirOwn) {
  TForm* main = MakeForm();
  main->Show();
  auto* before = new TForm(main);  // asks before its window exists
  SetWindowLong(before->Handle(), GWL_EXSTYLE, GetWindowLong(before->Handle(), GWL_EXSTYLE) | WS_EX_APPWINDOW);
  before->Show();
  auto* plain = new TForm(main);
  plain->Show();
  EXPECT_TRUE(Headless().HasTaskbarButton(main->Handle()));
  EXPECT_TRUE(Headless().HasTaskbarButton(before->Handle()));
  EXPECT_FALSE(Headless().HasTaskbarButton(plain->Handle()));
  // Asking after the window is shown, and giving it back.
  EXPECT_EQ(SetWindowLong(plain->Handle(), GWL_EXSTYLE, WS_EX_APPWINDOW), 0);
  EXPECT_TRUE(Headless().HasTaskbarButton(plain->Handle()));
  EXPECT_EQ(SetWindowLong(plain->Handle(), GWL_EXSTYLE, 0), WS_EX_APPWINDOW);
  EXPECT_FALSE(Headless().HasTaskbarButton(plain->Handle()));
  // Other indexes and unknown windows keep nothing.
  EXPECT_EQ(SetWindowLong(plain->Handle(), 12345, 7), 0);
  EXPECT_EQ(GetWindowLong(plain->Handle(), 12345), 0);
  EXPECT_EQ(SetWindowLong(nullptr, GWL_EXSTYLE, WS_EX_APPWINDOW), 0);
}

// A form's minimum size keeps it from being shrunk below it, but on a screen
// smaller than that minimum (800 x 600, its task bar 30 high) the form can still
// be made to fit the work area.
TEST_F(UiTest, AFormsMinimumSizeIsNoLargerThanTheWorkArea) {
  const TVirtualScreen before = VirtualScreen();
  struct TRestore {
    TVirtualScreen screen;
    ~TRestore() { SetVirtualScreen(screen); }
  } restore{before};
  TVirtualScreen small = before;
  small.Width = 800;
  small.Height = 600;
  SetVirtualScreen(small);
  TForm* form = MakeForm(300, 200);
  form->SetMinSize(400, 690);
  EXPECT_EQ(form->MinWidth(), 400);
  EXPECT_EQ(form->MinHeight(), 570);
  form->SetBounds(0, 0, 100, 100);
  EXPECT_EQ(form->Width(), 400);
  EXPECT_EQ(form->Height(), 570);
  form->SetBounds(0, 0, 800, 570);
  EXPECT_EQ(form->Height(), 570);
}

// Where a form the framework places comes to lie: centred on a large screen's
// work area (the screen less its panels), but never with its frame, caption or
// menu bar above or left of the work area, whatever the screen's size (800 x
// 600 and a window designed for more) or where the desktop keeps its panels.
TEST_F(UiTest, APlacedFormKeepsItsCaptionAndMenuOnTheWorkArea) {
  const TVirtualScreen before = VirtualScreen();
  struct TRestore {
    TVirtualScreen screen;
    ~TRestore() {
      SetVirtualScreen(screen);
      Headless().SetWorkArea(TRect{});
    }
  } restore{before};
  struct Case {
    const char* name;
    int screenW, screenH;
    TRect work;  // empty: the screen less the task bar along its bottom
    TPosition position;
    int clientW, clientH;
    int left, top;  // expected; -1: centred on the work area
  };
  const Case cases[] = {
      {"large screen, centred on its work area", 1280, 1024, {}, poScreenCenter, 400, 300, -1, -1},
      {"800 x 600, a larger window", 800, 600, {}, poScreenCenter, 820, 688, 0, 0},
      {"800 x 600, desktop centre", 800, 600, {}, poDesktopCenter, 820, 688, 0, 0},
      {"panels at the top and left", 800, 600, {60, 28, 800, 600}, poScreenCenter, 820, 688, 60, 28},
      {"a panel at the top, a window that fits", 1280, 1024, {0, 28, 1280, 1024}, poScreenCenter, 400, 300, -1, -1},
      {"a panel at the top, a tall window", 1024, 768, {0, 28, 1024, 768}, poScreenCenter, 500, 740, -1, 28},
      {"default place, panels", 800, 600, {60, 28, 800, 600}, poDefault, 820, 688, 60, 28},
      {"designed: left where the program put it", 800, 600, {}, poDesigned, 820, 688, -50, -40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TVirtualScreen screen = before;
    screen.Width = c.screenW;
    screen.Height = c.screenH;
    SetVirtualScreen(screen);
    Headless().SetWorkArea(c.work);
    const TRect work = Screen->WorkAreaRect();
    auto* form = new TForm(Application);
    form->SetBorderStyle(bsSizeable);
    auto* menu = new TMainMenu(form);
    auto* file = new TMenuItem(form);
    file->SetCaption("&File");
    menu->Items()->Add(file);
    form->SetMenu(menu);
    form->SetClientWidth(c.clientW);
    form->SetClientHeight(c.clientH);
    form->SetBounds(-50, -40, form->Width(), form->Height());
    form->SetPosition(c.position);
    const int width = form->Width(), height = form->Height();
    form->Show();
    EXPECT_EQ(form->Left(), c.left == -1 ? work.left + (work.right - work.left - width) / 2 : c.left);
    EXPECT_EQ(form->Top(), c.top == -1 ? work.top + (work.bottom - work.top - height) / 2 : c.top);
    // Only the place changes, never the size.
    EXPECT_EQ(form->Width(), width);
    EXPECT_EQ(form->Height(), height);
    if (c.position != poDesigned) {
      // The window the desktop shows starts with the menu bar, below the caption.
      const TRect shown = Headless().FindWindow(form->Handle())->bounds;
      EXPECT_GE(shown.left, work.left);
      EXPECT_GE(shown.top, work.top + GetSystemMetrics(SM_CYCAPTION));
      EXPECT_EQ(form->ClientOrigin().y - form->ClientTop(), shown.top);
    }
    delete form;
  }
}

// A dialog centred on the program's window opens where that window stands:
// on the screen that holds the window's middle (to the right of the primary
// one, or to the left at negative coordinates), kept on that screen's work
// area. A window whose middle lies on no screen (its screen unplugged, or
// dragged mostly off) has its dialogs on the primary work area, their buttons
// in reach. On the primary screen the work area keeps the dialog's caption in
// reach.
TEST_F(UiTest, ADialogCentredOnAWindowOpensOnThatWindowsScreen) {
  struct TRestore {
    ~TRestore() { Headless().SetOtherWorkAreas({}); }
  } restore;
  const TRect work = Screen->WorkAreaRect();
  const TRect right{work.right, 0, work.right + 1280, 1024};
  const TRect left{-1280, 0, 0, 994};
  struct Case {
    const char* name;
    std::vector<TRect> others;  // the screens beside the primary one
    TRect main;                 // the program's window
    int dialogW, dialogH;
    int left, top;  // expected; -1: centred on the program's window
  };
  const Case cases[] = {
      {"on the primary screen", {}, {200, 150, 800, 550}, 300, 200, -1, -1},
      {"a screen to the right", {right}, {work.right + 200, 100, work.right + 800, 500}, 300, 200, -1, -1},
      {"a screen to the left", {left}, {-1000, 50, -400, 450}, 300, 200, -1, -1},
      {"to the right, a dialog larger than the window, kept on that screen", {right},
       {work.right + 200, 50, work.right + 500, 250}, 600, 400, work.right + 50, 0},
      {"on the primary screen, a dialog taller than it", {}, {200, 50, 800, 450}, 300, work.bottom + 200, -1,
       work.top},
      {"the screen to the right unplugged", {}, {work.right + 200, 100, work.right + 800, 500}, 300, 200,
       work.right - 300, 200},
      {"mostly past the right edge of the only screen", {}, {work.right - 100, 100, work.right + 800, 500}, 700,
       450, work.right - 700, 75},
      {"the screen to the left unplugged", {}, {-1000, 50, -400, 450}, 300, 200, 0, 150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Headless().SetOtherWorkAreas(c.others);
    auto* main = new TForm(Application);
    main->SetBounds(c.main.left, c.main.top, c.main.right - c.main.left, c.main.bottom - c.main.top);
    main->Show();
    TCustomForm* wasMain = Application->MainForm();
    Application->SetMainForm(main);
    auto* dialog = new TForm(main);
    dialog->SetBounds(0, 0, c.dialogW, c.dialogH);
    dialog->SetPosition(poMainFormCenter);
    dialog->Show();
    Application->SetMainForm(wasMain);
    EXPECT_EQ(dialog->Left(), c.left == -1 ? c.main.left + (c.main.right - c.main.left - c.dialogW) / 2 : c.left);
    EXPECT_EQ(dialog->Top(), c.top == -1 ? c.main.top + (c.main.bottom - c.main.top - c.dialogH) / 2 : c.top);
    delete dialog;
    delete main;
  }
}

// A desktop whose primary screen (1600 x 1000, its task bar 30 high along
// the bottom) lies right of or below a laptop's panel of 1024 x 600 at 0,0:
// a form placed on the screen or the desktop opens in the middle of the
// primary's work area, not at its edge nor on the panel. One larger than that
// work area starts at its top-left, its caption in reach; one only wider is
// still centred up and down.
TEST_F(UiTest, APlacedFormOpensInTheMiddleOfThePrimaryScreenWhereverThatLies) {
  const TPanelBesidePrimary screens({0, 0});
  struct Case {
    const char* name;
    TPosition position;
    int width, height;
    int left, top;  // expected, from the work area's top-left; -1: centred on it
  };
  const Case cases[] = {
      {"screen centre", poScreenCenter, 836, 726, -1, -1},
      {"desktop centre", poDesktopCenter, 836, 726, -1, -1},
      {"larger than the work area", poScreenCenter, 1700, 1100, 0, 0},
      {"only wider than the work area", poDesktopCenter, 1700, 500, 0, -1},
      {"default place", poDefault, 836, 726, 40, 40},
  };
  for (const TPoint origin : {Point(1024, 0), Point(0, 600)}) {
    Headless().SetPrimaryOrigin(origin);
    const TRect work = Screen->WorkAreaRect();
    ASSERT_EQ(std::vector<LONG>({work.left, work.top, work.right, work.bottom}),
              std::vector<LONG>({origin.x, origin.y, origin.x + 1600, origin.y + 970}));
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(origin.x ? "right, " : "below, ") + c.name);
      auto* form = new TForm(Application);
      form->SetBounds(0, 0, c.width, c.height);
      form->SetPosition(c.position);
      form->Show();
      EXPECT_EQ(form->Left(), work.left + (c.left == -1 ? (1600 - c.width) / 2 : c.left));
      EXPECT_EQ(form->Top(), work.top + (c.top == -1 ? (970 - c.height) / 2 : c.top));
      EXPECT_EQ(form->Width(), c.width);
      EXPECT_EQ(form->Height(), c.height);
      delete form;
    }
  }
}

// A desktop of a 1920 x 1080 primary screen and a laptop's panel of 1024 x
// 600 beside it, on each side, both with a task bar 30 high along the bottom.
struct TBesideScreen {
  const char* side;
  TRect work;  // the panel's work area
};
const TBesideScreen kBesideScreens[] = {
    {"left", {-1024, 200, 0, 770}},
    {"right", {1920, 0, 2944, 570}},
    {"above", {448, -600, 1472, -30}},
    {"below", {0, 1080, 1024, 1650}},
};

// Sets up that desktop for a test and puts the one before back after it.
struct TWideDesktop {
  TVirtualScreen before = VirtualScreen();
  explicit TWideDesktop(const TRect& other) {
    TVirtualScreen primary = before;
    primary.Width = 1920;
    primary.Height = 1080;
    SetVirtualScreen(primary);
    Headless().SetOtherWorkAreas({other});
  }
  ~TWideDesktop() {
    Headless().SetOtherWorkAreas({});
    SetVirtualScreen(before);
  }
};

// The desktop moves the form's window (its user drags it by the title bar)
// so that the frame's top-left comes to the point.
void MoveByTheDesktop(TCustomForm* form, int left, int top) {
  const TPoint origin = form->ClientOrigin();
  const int x = left + origin.x - form->Left(), y = top + origin.y - form->ClientTop() - form->Top();
  PostMessage(form->Handle(), WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)));
  ProcessMessages();
}

// A form's smallest size is the one its screen allows: set or moved onto a
// panel lower than that size, the form can be made to fit the panel's work
// area (the desktop is told, so that its user may drag it that small); back
// on the primary screen the size set holds again. A form moved by the desktop
// keeps its size where the new limit allows it.
TEST_F(UiTest, AFormsSmallestSizeIsTheOneOfTheScreenItIsOn) {
  for (const TBesideScreen& c : kBesideScreens) {
    SCOPED_TRACE(c.side);
    TWideDesktop desktop(c.work);
    TForm* form = MakeForm(300, 200);
    form->SetBorderStyle(bsSizeable);
    form->SetMinSize(900, 760);
    form->Show();
    const int frameW = form->Width() - form->ClientWidth(), frameH = form->Height() - form->ClientHeight();
    auto told = [&] { return Headless().FindWindow(form->Handle())->minimum; };
    auto size = [&] { return std::pair{form->Width(), form->Height()}; };

    form->SetBounds(100, 100, 500, 500);
    EXPECT_EQ(size(), std::pair(900, 760));
    EXPECT_EQ(told().cy, 760 - frameH);
    form->SetBounds(c.work.left, c.work.top, 500, 300);
    EXPECT_EQ(size(), std::pair(900, 570));
    EXPECT_EQ(form->MinHeight(), 570);
    EXPECT_EQ(told().cx, 900 - frameW);
    EXPECT_EQ(told().cy, 570 - frameH);
    // The desktop's window too, though it was told the larger limit before.
    const TRect shown = Headless().FindWindow(form->Handle())->bounds;
    EXPECT_EQ(shown.bottom - shown.top, 570 - frameH);

    MoveByTheDesktop(form, 200, 150);
    EXPECT_EQ(form->Left(), 200);
    EXPECT_EQ(form->Top(), 150);
    EXPECT_EQ(size(), std::pair(900, 760));
    EXPECT_EQ(told().cy, 760 - frameH);
    MoveByTheDesktop(form, c.work.left + 50, c.work.top);
    EXPECT_EQ(form->Left(), c.work.left + 50);
    EXPECT_EQ(size(), std::pair(900, 760));
    EXPECT_EQ(form->MinHeight(), 570);
    EXPECT_EQ(told().cy, 570 - frameH);
    delete form;
  }
}

// A message box comes over its owner's window wherever that stands on a wide
// desktop: the form of the window named, else the active form; kept on that
// window's screen where the window nears its edge. With no form showing it
// comes in the middle of the primary screen's work area.
TEST_F(UiTest, AMessageBoxComesOverItsOwnersWindowOnItsScreen) {
  struct Case {
    const char* name;
    TRect main;        // the program's window
    bool named;        // the box is given the window; else the window is the active form
    bool shown;        // the window shows
    // The window hangs over the panel's bottom, its middle on the panel: the
    // box is pulled up onto the work area.
    bool keptOnPanel;
  };
  const Case cases[] = {
      {"named, on the panel", {}, true, true, false},
      {"the active form, on the panel", {}, false, true, false},
      {"the active form, past the panel's bottom", {}, false, true, true},
      {"no form showing", {}, false, false, false},
  };
  for (const TBesideScreen& screen : kBesideScreens)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(screen.side) + ", " + c.name);
      TWideDesktop desktop(screen.work);
      TForm* main = MakeForm(500, 300);
      const int top = c.keptOnPanel ? screen.work.bottom - 200 : screen.work.top + 100;
      main->SetBounds(screen.work.left + 200, top, main->Width(), main->Height());
      if (c.shown) main->Show();
      TRect box{};
      Headless().Then([&] {
        box = Screen->ActiveForm()->BoundsRect();
        PressKey(VK_RETURN);
      });
      MessageBox(c.named ? main->Handle() : nullptr, "The file cannot be read.", "Quorvane", MB_OK | MB_ICONSTOP);
      const TRect w = main->BoundsRect();
      const int boxW = box.right - box.left, boxH = box.bottom - box.top;
      if (!c.shown) {
        const TRect work = Screen->WorkAreaRect();  // less the task bar along the bottom
        EXPECT_EQ(box.left, work.left + (work.right - work.left - boxW) / 2);
        EXPECT_EQ(box.top, work.top + (work.bottom - work.top - boxH) / 2);
      } else {
        EXPECT_EQ(box.left, w.left + (w.right - w.left - boxW) / 2);
        if (c.keptOnPanel) EXPECT_EQ(box.bottom, screen.work.bottom);
        else EXPECT_EQ(box.top, w.top + (w.bottom - w.top - boxH) / 2);
      }
      delete main;
    }
  // MessageDlg and ShowMessage come over the active form too.
  TWideDesktop desktop(kBesideScreens[1].work);
  TForm* main = MakeForm(500, 300);
  main->SetBounds(2100, 100, main->Width(), main->Height());
  main->Show();
  std::vector<TPoint> middles;
  for (int i = 0; i < 2; ++i)
    Headless().Then([&] {
      const TRect r = Screen->ActiveForm()->BoundsRect();
      middles.push_back(Point((r.left + r.right) / 2, (r.top + r.bottom) / 2));
      PressKey(VK_RETURN);
    });
  MessageDlg("Save the changes?", mtConfirmation, mbYesNo, 0);
  ShowMessage("Done");
  const TRect w = main->BoundsRect();
  ASSERT_EQ(middles.size(), 2u);
  for (const TPoint& m : middles) {
    EXPECT_NEAR(m.x, (w.left + w.right) / 2, 1);
    EXPECT_NEAR(m.y, (w.top + w.bottom) / 2, 1);
  }
  delete main;
}

TEST_F(UiTest, TheScreenDcReadsWhatTheScreenShows) {
  TForm* form = MakeForm(120, 80);
  form->SetColor(RGB(10, 200, 30));
  form->SetBounds(50, 60, form->Width(), form->Height());
  form->Show();
  ProcessMessages();
  POINT inside{60, 40};
  ClientToScreen(form->Handle(), &inside);
  HDC screen = GetDC(nullptr);
  EXPECT_EQ(GetPixel(screen, inside.x, inside.y), RGB(10, 200, 30));
  // Off every form: the desktop's colour.
  EXPECT_EQ(GetPixel(screen, 2, 2), GetSysColor(COLOR_BACKGROUND));
  // A blit from the screen copies the same pixels.
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 4, 4);
  HGDIOBJ old = SelectObject(memory, bitmap);
  EXPECT_TRUE(BitBlt(memory, 0, 0, 4, 4, screen, inside.x - 2, inside.y - 2, SRCCOPY));
  EXPECT_EQ(GetPixel(memory, 3, 3), RGB(10, 200, 30));
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  // The form changed (a form's own colour repaints its whole window): the next read sees it.
  form->SetColor(RGB(250, 0, 0));
  ProcessMessages();
  EXPECT_EQ(GetPixel(screen, inside.x, inside.y), RGB(250, 0, 0));
  ReleaseDC(nullptr, screen);
}

TEST_F(UiTest, AnOpenMenuClosesWhenTheProgramLosesTheFocus) {
  TForm* form = MakeForm();
  auto* popup = new TPopupMenu(form);
  auto* item = new TMenuItem(form);
  item->SetCaption("Item");
  item->OnClick = Note("click");
  popup->Items()->Add(item);
  form->Show();
  bool wasOpen = false;
  Headless().Then([&] {
    wasOpen = ActivePopupForm() != nullptr;
    // The desktop took the focus: the form hears it is no longer active.
    PostMessage(form->Handle(), WM_ACTIVATE, 0, 0);
  });
  popup->Popup(20, 20);
  EXPECT_TRUE(wasOpen);
  EXPECT_EQ(ActivePopupForm(), nullptr);
  EXPECT_TRUE(log.empty());
}

}  // namespace
