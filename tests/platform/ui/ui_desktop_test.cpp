// What the desktop sees of the program's windows: taskbar buttons of owned
// forms, the screen's pixels through the screen DC, and open menus closing
// when the program loses the focus.
#include <gtest/gtest.h>

#include "platform/graphics/gdi.h"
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

// Where a form the framework places comes to lie: centred on a large screen as
// ever, but never with its frame, caption or menu bar above or left of the
// work area, whatever the screen's size (800 x 600 and a window designed for
// more) or where the desktop keeps its panels.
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
    int left, top;  // expected; -1: centred on the screen
  };
  const Case cases[] = {
      {"large screen, centred as before", 1280, 1024, {}, poScreenCenter, 400, 300, -1, -1},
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
    EXPECT_EQ(form->Left(), c.left == -1 ? (c.screenW - width) / 2 : c.left);
    EXPECT_EQ(form->Top(), c.top == -1 ? (c.screenH - height) / 2 : c.top);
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
