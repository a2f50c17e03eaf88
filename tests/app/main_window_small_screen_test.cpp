// The main window on the smallest screens it meets (800 x 600 and 1024 x 600,
// a task bar along the bottom): started fresh, and with a place saved on a
// larger screen or on a screen since unplugged. The whole window lies on the
// work area, its file dialogs open on it, and every option can be reached.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "app/config_file.h"
#include "app/data_module.h"
#include "app/dialogs/icon_file_dialogs.h"
#include "app/main_window.h"
#include "main_window_fixture.h"
#include "platform/ui/com_ctrls.h"
#include "platform/ui/ext_ctrls.h"
#include "platform/ui/headless/headless_backend.h"
#include "platform/ui/std_ctrls.h"
#include "platform/win/system_info.h"

namespace {

struct TSmallScreen {
  const char* name;
  int width, height;
  bool saved;  // a place saved at left, top, savedWidth x savedHeight
  int left, top;
  int savedWidth = 1000, savedHeight = 700;
};

const TSmallScreen kSmallScreens[] = {
    {"Fresh800x600", 800, 600, false, 0, 0},
    {"Fresh1024x600", 1024, 600, false, 0, 0},
    {"SavedRightOnALargerScreen800x600", 800, 600, true, 900, 300},
    {"SavedRightOnALargerScreen1024x600", 1024, 600, true, 900, 300},
    {"SavedOnAScreenSinceUnplugged800x600", 800, 600, true, 5000, 100},
    {"SavedSmallerThanTheWindowAllows800x600", 800, 600, true, 700, 500, 100, 100},
};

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
    SetVirtualScreen(FScreen);
  }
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
  const TRect work = Screen->WorkAreaRect();
  EXPECT_TRUE(Within(fmMain->BoundsRect(), work))
      << fmMain->Left() << "," << fmMain->Top() << " " << fmMain->Width() << " x " << fmMain->Height();
  // Designed taller than these screens: started fresh, the window takes the
  // whole work area; a size saved is kept as far as the work area and the
  // window's smallest size allow.
  if (GetParam().saved) {
    EXPECT_EQ(fmMain->Height(), work.bottom - work.top);
    EXPECT_EQ(fmMain->Width(), std::min(std::max(GetParam().savedWidth, fmMain->MinWidth()), GetParam().width));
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

}  // namespace
