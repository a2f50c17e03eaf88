// The main window on the smallest screens it meets (800 x 600 and 1024 x 600,
// a task bar along the bottom): started fresh, with a place saved on a larger
// screen or on a screen since unplugged, and with a place saved on a laptop's
// panel beside a larger primary screen, and maximised. The whole window lies
// on the work area, its file dialogs open on it, every option can be reached,
// and the chosen style is in view.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "app/config_file.h"
#include "app/data_module.h"
#include "app/dialogs/icon_file_dialogs.h"
#include "app/main_window.h"
#include "imaging/views/image_view.h"
#include "main_window_fixture.h"
#include "platform/ui/com_ctrls.h"
#include "platform/ui/ext_ctrls.h"
#include "platform/ui/headless/headless_backend.h"
#include "platform/ui/std_ctrls.h"
#include "platform/win/system_info.h"

namespace {

struct TSmallScreen {
  const char* name;
  int width, height;  // the primary screen
  bool saved;         // a place saved at left, top, savedWidth x savedHeight
  int left, top;
  int savedWidth = 1000, savedHeight = 700;
  // The work area of a 1024 x 600 panel beside the primary one, where the
  // place was saved (as tall as the window's smallest size on the primary);
  // empty for a desktop of one screen.
  TRect panel{};
};

const TSmallScreen kSmallScreens[] = {
    {"Fresh800x600", 800, 600, false, 0, 0},
    {"Fresh1024x600", 1024, 600, false, 0, 0},
    {"SavedRightOnALargerScreen800x600", 800, 600, true, 900, 300},
    {"SavedRightOnALargerScreen1024x600", 1024, 600, true, 900, 300},
    {"SavedOnAScreenSinceUnplugged800x600", 800, 600, true, 5000, 100},
    {"SavedSmallerThanTheWindowAllows800x600", 800, 600, true, 700, 500, 100, 100},
    {"SavedOnAPanelLeftOfThePrimary", 1920, 1080, true, -1014, 200, 1000, 760, {-1024, 200, 0, 770}},
    {"SavedOnAPanelRightOfThePrimary", 1920, 1080, true, 1924, 0, 1000, 760, {1920, 0, 2944, 570}},
    {"SavedOnAPanelAboveThePrimary", 1920, 1080, true, 458, -600, 1000, 760, {448, -600, 1472, -30}},
    {"SavedOnAPanelBelowThePrimary", 1920, 1080, true, 10, 1080, 1000, 760, {0, 1080, 1024, 1650}},
};

bool HasPanel(const TSmallScreen& screen) { return screen.panel.right > screen.panel.left; }

// The main window as the desktop shows it.
TRect ShownWindow() { return Headless().FindWindow(fmMain->Handle())->bounds; }

void PrintTo(const TSmallScreen& screen, std::ostream* out) { *out << screen.name; }

bool Within(const TRect& inner, const TRect& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

class MainWindowOnASmallScreen : public MainWindowFixture, public ::testing::WithParamInterface<TSmallScreen> {
protected:
  void BeforeTheWindow() override {
    FScreen = VirtualScreen();
    TVirtualScreen small = FScreen;
    small.Width = GetParam().width;
    small.Height = GetParam().height;
    SetVirtualScreen(small);
    if (HasPanel(GetParam())) Headless().SetOtherWorkAreas({GetParam().panel});
    if (!GetParam().saved) return;
    TConfigFile ini(GetConfigFileName());
    ini.WriteBool("Cfg", "SaveWinSize", true);
    ini.WriteInteger("Cfg", "WinLeft", GetParam().left);
    ini.WriteInteger("Cfg", "WinTop", GetParam().top);
    ini.WriteInteger("Cfg", "WinWidth", GetParam().savedWidth);
    ini.WriteInteger("Cfg", "WinHeight", GetParam().savedHeight);
  }
  void TearDown() override {
    MainWindowFixture::TearDown();
    Headless().SetOtherWorkAreas({});
    SetVirtualScreen(FScreen);
  }
  // The work area the window belongs on.
  static TRect Work() { return HasPanel(GetParam()) ? GetParam().panel : Screen->WorkAreaRect(); }
  // Where the control lies in the window's client area.
  static TRect InClient(TControl* c) {
    const TPoint p = fmMain->ScreenToClient(c->ClientToScreen(Point(0, 0)));
    return Rect(p.x, p.y, p.x + c->Width(), p.y + c->Height());
  }
  // Whole inside the option column's visible part (and so in the window).
  static bool InView(TControl* c) {
    TScrollBox* box = fmMain->sbOptions;
    const TPoint p = box->ScreenToClient(c->ClientToScreen(Point(0, 0)));
    return Within(Rect(p.x, p.y, p.x + c->Width(), p.y + c->Height()), box->ClientRect()) &&
           Within(InClient(c), fmMain->ClientRect());
  }

private:
  TVirtualScreen FScreen;
};

TEST_P(MainWindowOnASmallScreen, TheWindowAndItsFileDialogsLieOnTheWorkArea) {
  const TRect work = Work();
  EXPECT_TRUE(Within(fmMain->BoundsRect(), work))
      << fmMain->Left() << "," << fmMain->Top() << " " << fmMain->Width() << " x " << fmMain->Height();
  // So is the window the desktop shows (its client area, the menu bar in it).
  EXPECT_TRUE(Within(ShownWindow(), work));
  EXPECT_EQ(ShownWindow().bottom - ShownWindow().top, fmMain->ClientHeight() + fmMain->ClientTop());
  // Designed taller than these screens: started fresh, the window takes the
  // whole work area; a size saved is kept as far as the work area and the
  // window's smallest size allow. It can be made no smaller than the work area
  // holds, by the program or by its user (the desktop is told).
  EXPECT_LE(fmMain->MinHeight(), work.bottom - work.top);
  EXPECT_LE(fmMain->MinWidth(), work.right - work.left);
  const TSize told = Headless().FindWindow(fmMain->Handle())->minimum;
  EXPECT_EQ(told.cy, fmMain->MinHeight() - (fmMain->Height() - fmMain->ClientHeight() - fmMain->ClientTop()));
  EXPECT_EQ(told.cx, fmMain->MinWidth() - (fmMain->Width() - fmMain->ClientWidth()));
  if (GetParam().saved) {
    EXPECT_EQ(fmMain->Height(), work.bottom - work.top);
    EXPECT_EQ(fmMain->Width(), std::min<int>(std::max(GetParam().savedWidth, fmMain->MinWidth()), work.right - work.left));
  } else {
    const TRect r = fmMain->BoundsRect();
    EXPECT_TRUE(r.left == work.left && r.top == work.top && r.right == work.right && r.bottom == work.bottom);
  }

  for (TOpenDialog* dialog : std::vector<TOpenDialog*>{dm->OpenDialog, dm->SaveIconDialog}) {
    TRect shown{};
    Headless().Then([&] {
      shown = Screen->ActiveForm()->BoundsRect();
      headless::PressKey(VK_ESCAPE);
    });
    EXPECT_FALSE(dialog->Execute());
    Headless().ClearScript();
    EXPECT_TRUE(Within(shown, work)) << shown.left << "," << shown.top << " " << shown.right << "," << shown.bottom;
  }
}

TEST_P(MainWindowOnASmallScreen, EveryOptionCanBeReached) {
  TfmMain& f = *fmMain;
  // The column scrolls, and its bar takes nothing of the groups' width.
  EXPECT_TRUE(f.sbOptions->VertScrollBar()->IsScrollBarVisible());
  EXPECT_LE(f.gbTransparency->Left() + f.gbTransparency->Width(), f.sbOptions->ClientWidth());
  EXPECT_FALSE(InView(f.btDefault));
  // The wheel over the column's middle brings the Default button up; the
  // effect sliders passing under the pointer meanwhile keep their values.
  const std::vector<TTrackBar*> sliders{f.trHue, f.trSaturation, f.trLightness, f.trOpacity, f.trSharpness};
  std::vector<int> values;
  for (TTrackBar* t : sliders) values.push_back(t->Position());
  const TPoint middle =
      f.sbOptions->ClientToScreen(Point(f.sbOptions->ClientWidth() / 2, f.sbOptions->ClientHeight() / 2));
  for (int notch = 0; notch < 100 && !InView(f.btDefault); ++notch) {
    PostMessage(f.Handle(), WM_MOUSEWHEEL, MAKELONG(0, static_cast<WORD>(static_cast<SHORT>(-WHEEL_DELTA))),
                MAKELPARAM(middle.x, middle.y));
    headless::ProcessMessages();
  }
  EXPECT_TRUE(InView(f.btDefault));
  for (size_t i = 0; i < sliders.size(); ++i) EXPECT_EQ(sliders[i]->Position(), values[i]) << sliders[i]->Name();
  EXPECT_TRUE(InView(f.rbIcontrLeftBottom));
  // Each control of the column the keyboard moves to is shown.
  std::vector<TWinControl*> all;
  f.pnOptions->GetTabOrderList(all);
  ASSERT_GT(all.size(), 20u);
  for (TWinControl* c : all) {
    if (!c->CanFocus()) continue;
    c->SetFocus();
    headless::ProcessMessages();
    EXPECT_TRUE(InView(c)) << c->Name() << " " << c->Caption();
  }
  f.SaveToPng(OutputFile(std::string("main-window-") + GetParam().name + ".png"));
}

INSTANTIATE_TEST_SUITE_P(Screens, MainWindowOnASmallScreen, ::testing::ValuesIn(kSmallScreens),
                         [](const ::testing::TestParamInfo<TSmallScreen>& p) { return std::string(p.param.name); });

// A 1920 x 1080 primary screen with a laptop's panel of 1024 x 600 to its
// right; the window starts on the primary one.
class MainWindowBesideAPanel : public MainWindowFixture {
protected:
  static constexpr TRect kPanel{1920, 0, 2944, 570};
  void BeforeTheWindow() override {
    FScreen = VirtualScreen();
    TVirtualScreen primary = FScreen;
    primary.Width = 1920;
    primary.Height = 1080;
    SetVirtualScreen(primary);
    Headless().SetOtherWorkAreas({kPanel});
  }
  void TearDown() override {
    MainWindowFixture::TearDown();
    Headless().SetOtherWorkAreas({});
    SetVirtualScreen(FScreen);
  }
  // The desktop moves the window (its user drags it by the title bar) so
  // that the frame's top-left comes to the point.
  static void MoveByTheDesktop(int left, int top) {
    const TPoint origin = fmMain->ClientOrigin();
    const int x = left + origin.x - fmMain->Left(), y = top + origin.y - fmMain->ClientTop() - fmMain->Top();
    PostMessage(fmMain->Handle(), WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)));
    headless::ProcessMessages();
  }
  // Its user drags the frame in as far as the desktop lets him.
  static void ShrinkByTheDesktop() {
    const TSize least = Headless().FindWindow(fmMain->Handle())->minimum;
    PostMessage(fmMain->Handle(), WM_SIZE, SIZE_RESTORED,
                MAKELPARAM(static_cast<WORD>(least.cx), static_cast<WORD>(least.cy)));
    headless::ProcessMessages();
  }

private:
  TVirtualScreen FScreen;
};

// Dragged from the primary screen onto the lower panel, the window can be
// made as low as the panel's work area, its option column then scrolling
// with its bar beside it (the picture keeps its width); dragged back, the
// whole column shows again.
TEST_F(MainWindowBesideAPanel, TheSmallestSizeFollowsTheWindowDraggedOntoThePanel) {
  TfmMain& f = *fmMain;
  TControlScrollBar* bar = f.sbOptions->VertScrollBar();
  const int minWidth = f.MinWidth(), minHeight = f.MinHeight();
  ASSERT_GT(minHeight, kPanel.bottom - kPanel.top);
  ShrinkByTheDesktop();
  EXPECT_EQ(f.Width(), minWidth);
  EXPECT_EQ(f.Height(), minHeight);
  EXPECT_FALSE(bar->IsScrollBarVisible());
  const int pictureWidth = f.img->Width();

  MoveByTheDesktop(kPanel.left + 10, kPanel.top);
  EXPECT_EQ(f.Left(), kPanel.left + 10);
  EXPECT_EQ(f.MinHeight(), kPanel.bottom - kPanel.top);
  EXPECT_EQ(f.MinWidth(), minWidth + GetSystemMetrics(SM_CXVSCROLL));
  EXPECT_EQ(f.Height(), minHeight);
  ShrinkByTheDesktop();
  EXPECT_TRUE(Within(f.BoundsRect(), kPanel))
      << f.Left() << "," << f.Top() << " " << f.Width() << " x " << f.Height();
  EXPECT_TRUE(Within(ShownWindow(), kPanel));
  EXPECT_EQ(f.Height(), kPanel.bottom - kPanel.top);
  EXPECT_TRUE(bar->IsScrollBarVisible());
  EXPECT_EQ(f.img->Width(), pictureWidth);
  f.SaveToPng(OutputFile("main-window-dragged-onto-a-panel.png"));

  MoveByTheDesktop(200, 100);
  EXPECT_EQ(f.MinWidth(), minWidth);
  EXPECT_EQ(f.MinHeight(), minHeight);
  EXPECT_EQ(f.Height(), minHeight);
  EXPECT_FALSE(bar->IsScrollBarVisible());
}

}  // namespace

namespace {

// Maximised at its last run on an 800 x 600 screen: the window opens at its
// size and the desktop maximises it onto the work area a moment later, after
// the first activation chose the style. The chosen style stays in view; a list
// the user has scrolled away from it is left where he put it.
class MainWindowMaximisedOnASmallScreen : public MainWindowFixture {
protected:
  void BeforeTheWindow() override {
    FScreen = VirtualScreen();
    TVirtualScreen small = FScreen;
    small.Width = 800;
    small.Height = 600;
    SetVirtualScreen(small);
    TConfigFile ini(GetConfigFileName());
    ini.WriteBool("Cfg", "SaveWinSize", true);
    ini.WriteInteger("Cfg", "WinHeight", -1);
  }
  void TearDown() override {
    MainWindowFixture::TearDown();
    SetVirtualScreen(FScreen);
  }
  // The desktop gives the maximised window the work area's client size.
  static void MaximisedByTheDesktop(int clientHeight) {
    const TRect work = Screen->WorkAreaRect();
    PostMessage(fmMain->Handle(), WM_SIZE, SIZE_MAXIMIZED,
                MAKELPARAM(static_cast<WORD>(work.right - work.left), static_cast<WORD>(clientHeight)));
    headless::ProcessMessages();
  }
  // Whether the list shows the whole row of the item.
  static bool RowInView(TListBox* list, int index) {
    const TRect r = list->ItemRect(index);
    return index >= list->TopIndex() && r.bottom <= list->ClientHeight() - 2;
  }

private:
  TVirtualScreen FScreen;
};

TEST_F(MainWindowMaximisedOnASmallScreen, TheChosenStyleStaysInViewWhenTheDesktopMaximisesTheWindow) {
  TfmMain& f = *fmMain;
  TListBox* list = f.lbStyles;
  headless::ProcessMessages();
  f.ProcessPendingUpdates();
  ASSERT_EQ(list->ItemIndex(), 11);
  ASSERT_TRUE(RowInView(list, 11));
  const TRect work = Screen->WorkAreaRect();
  const int client = work.bottom - work.top - f.CaptionHeight() - 2 * f.FrameWidth();
  MaximisedByTheDesktop(client);
  headless::ProcessMessages();
  f.ProcessPendingUpdates();
  headless::ProcessMessages();
  ASSERT_LT(list->Height(), 12 * 54) << "the list cannot show every row down to the chosen one";
  EXPECT_TRUE(RowInView(list, 11)) << "top " << list->TopIndex() << ", list " << list->Height();
  f.SaveToPng(OutputFile("main-window-maximised-800x600.png"));

  // Scrolled to the top by the user and made lower again: the list stays.
  list->SetTopIndex(0);
  MaximisedByTheDesktop(client - 60);
  EXPECT_EQ(list->TopIndex(), 0);
}

}  // namespace
