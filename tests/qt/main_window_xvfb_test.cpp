// The icon maker's main window as a real window on an X server (Xvfb): what the
// screen shows is the window's own rendering, and the screenshot is kept in
// test-output for a person to look at.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "app/data_module.h"
#include "app/dialogs/icon_file_dialogs.h"
#include "app/dialogs/select_resample_filter.h"
#include "app/dialogs/test_icon.h"
#include "app/main_window.h"
#include "imaging/views/image_view.h"
#include "app/program_start.h"
#include "platform/ui/ext_ctrls.h"
#include "platform/ui/forms.h"
#include "platform/ui/menus.h"
#include "platform/ui/std_edits.h"
#include "platform/ui/qt/qt_backend.h"
#include "test_support.h"
#include "app_data_model.h"
#include "main_window_on_x.h"
#include "window_shot.h"

namespace {

TEST(MainWindowXvfbOracle, ShowsTheExampleWithItsPreviewsAsARealWindow) {
  if (!OnXServer()) GTEST_SKIP() << "needs an X server";
  qvtest::TempDir dir;
  TAppDataModelScope model(dir.Path().string());
  // The loop as the program runs it: the icon is built, then the window shows it.
  ASSERT_TRUE(StartMainWindowOnX());
  EXPECT_EQ(fmMain->ResultIcon->Count(), 6);
  std::string png;
  EXPECT_EQ(ShownScreenDiff(fmMain, "main_window_xvfb.png", png), 0) << "see " << png;

  // The test window and the open dialog with a preview, each shot from the
  // loop of its modal run once it is there, and then closed.
  int ticks = 0;
  bool shooting = false;  // the shot's own message loop must not shoot again
  int testDiffers = -2, dialogDiffers = -2;
  auto* timer = new TTimer(Application);
  timer->SetInterval(50);
  timer->OnTimer = [&](TObject*) {
    if (shooting) return;
    if (TfmTestIcon* t = OpenTestIconWindow()) {
      shooting = true;
      std::string file;
      testDiffers = ShownScreenDiff(t, "test_icon_xvfb.png", file);
      t->SetModalResult(mrCancel);
      shooting = false;
    }
  };
  ShowTestIcon(fmMain->ResultIcon.get());
  EXPECT_EQ(testDiffers, 0);

  TOpenIcoDialog dialog(nullptr);
  dialog.SetFilter("All files (*.*)|*.*");
  dialog.SetInitialDir(std::string(QV_BINARY_DIR) + "/data");
  ticks = 0;
  timer->OnTimer = [&](TObject*) {
    TCustomForm* form = dialog.DialogForm();
    if (!form || shooting) return;
    if (++ticks == 1) {
      std::vector<TWinControl*> all;
      form->GetTabOrderList(all);
      for (TWinControl* c : all)
        if (auto* list = dynamic_cast<TListBox*>(c)) {
          list->SetItemIndex(list->Items()->IndexOf("example.jpg"));
          if (list->OnClick) list->OnClick(list);
        }
      return;
    }
    shooting = true;
    std::string file;
    dialogDiffers = ShownScreenDiff(form, "open_dialog_xvfb.png", file);
    form->SetModalResult(mrCancel);
    shooting = false;
  };
  dialog.Execute();
  EXPECT_EQ(dialog.Caption(), "JPEG 400x300");  // Pillow reads the same size
  EXPECT_EQ(dialogDiffers, 0);
  timer->SetEnabled(false);
  StopMainWindowOnX();
}

// One notch of the real mouse wheel over the middle of a control, from the X
// server's side (button 4 turns it away from the user, 5 towards).
bool WheelOver(TControl* control, int button) {
  const TPoint p = control->ClientToScreen(Point(control->ClientWidth() / 2, control->ClientHeight() / 2));
  return qvtest::RunCommand("xdotool mousemove --sync " + std::to_string(p.x) + " " + std::to_string(p.y) + " click " +
                            std::to_string(button) + " 2>&1") == 0;
}

// The wheel as a person turns it over the picture, the style list and the
// open dialog's file list: the program goes on, and each of them moves.
TEST(MainWindowXvfbOracle, TheWheelZoomsThePictureAndScrollsTheStylesAndTheOpenList) {
  if (!OnXServer()) GTEST_SKIP() << "needs an X server";
  if (!qvtest::HaveProgram("xdotool")) GTEST_SKIP() << "xdotool missing";
  qvtest::TempDir dir;
  TAppDataModelScope model(dir.Path().string());
  ASSERT_TRUE(StartMainWindowOnX());

  // The picture: out of automatic fit (the wheel leaves a fitted picture
  // alone), a notch towards the user zooms in, one away zooms out again.
  fmMain->aDisplayZoomInExecute(nullptr);
  Application->ProcessMessages();
  const double zoom = fmMain->img->Zoom();
  ASSERT_TRUE(WheelOver(fmMain->img, 5));
  EXPECT_TRUE(RunUntil([&] { return fmMain->img->Zoom() > zoom; })) << fmMain->img->Zoom();
  const double zoomedIn = fmMain->img->Zoom();
  ASSERT_TRUE(WheelOver(fmMain->img, 4));
  EXPECT_TRUE(RunUntil([&] { return fmMain->img->Zoom() < zoomedIn; })) << fmMain->img->Zoom();

  // The style list scrolls by lines.
  TListBox* styles = fmMain->lbStyles;
  const int top = styles->TopIndex();
  ASSERT_TRUE(WheelOver(styles, 5));
  EXPECT_TRUE(RunUntil([&] { return styles->TopIndex() > top; })) << styles->TopIndex();
  const int scrolled = styles->TopIndex();
  std::string png;
  ShownScreenDiff(fmMain, "main_window_xvfb_wheel.png", png);
  ASSERT_TRUE(WheelOver(styles, 4));
  EXPECT_TRUE(RunUntil([&] { return styles->TopIndex() < scrolled; })) << styles->TopIndex();

  // The open dialog's list of a folder with more files than it shows.
  for (int i = 0; i < 40; ++i) qvtest::WriteFileBytes(dir.File("picture" + std::to_string(100 + i) + ".png"), {1});
  TOpenIcoDialog& open = *dm->OpenDialog;
  open.SetFileName("");
  open.SetInitialDir(dir.Path().string());
  open.SetFilterIndex(17);  // All files
  int ticks = 0, topAfter = -1;
  bool turned = false;
  auto* timer = new TTimer(Application);
  timer->SetInterval(50);
  timer->OnTimer = [&](TObject*) {
    TCustomForm* form = open.DialogForm();
    if (!form || !qtinput::WindowShown(form->Handle())) return;
    std::vector<TWinControl*> all;
    form->GetTabOrderList(all);
    TListBox* list = nullptr;
    for (TWinControl* c : all)
      if (auto* l = dynamic_cast<TListBox*>(c)) list = l;
    if (!list) return;
    if (!turned) {
      turned = WheelOver(list, 5);
      return;
    }
    topAfter = list->TopIndex();
    if (topAfter > 0 || ++ticks > 40) {
      std::string file;
      ShownScreenDiff(form, "open_dialog_xvfb_wheel.png", file);
      form->SetModalResult(mrCancel);
    }
  };
  open.Execute();
  timer->SetEnabled(false);
  EXPECT_TRUE(turned);
  EXPECT_GT(topAfter, 0);
  StopMainWindowOnX();
}

// Tools > Resampling Filter... from the keyboard, the pointer resting in the
// screen's corner: the chooser opens by the window (on it), not in that corner.
TEST(MainWindowXvfbOracle, TheFilterChooserFromTheToolsMenuOpensByTheWindow) {
  if (!OnXServer()) GTEST_SKIP() << "needs an X server";
  if (!qvtest::HaveProgram("xdotool")) GTEST_SKIP() << "xdotool missing";
  qvtest::TempDir dir;
  TAppDataModelScope model(dir.Path().string());
  ASSERT_TRUE(StartMainWindowOnX());
  ASSERT_EQ(qvtest::RunCommand("xdotool mousemove --sync 0 0 2>&1"), 0);
  std::string window;
  ASSERT_EQ(qvtest::RunCommand("xdotool search --onlyvisible --name '^Quorvane$' 2>/dev/null | head -1", &window), 0);
  while (!window.empty() && (window.back() == '\n' || window.back() == ' ')) window.pop_back();
  ASSERT_FALSE(window.empty());
  // Alt+T opens Tools; once it is open, its third item is chosen; once the
  // chooser shows, where it lies is noted and it is cancelled.
  int step = 0;
  TRect chooser{};
  auto* timer = new TTimer(Application);
  timer->SetInterval(50);
  timer->OnTimer = [&](TObject*) {
    if (step == 0) {
      ++step;
      qvtest::RunCommand("xdotool windowfocus --sync " + window + " key alt+t 2>&1");
    } else if (step == 1 && ActivePopupForm()) {
      ++step;
      qvtest::RunCommand("xdotool key --delay 50 Down Down Return 2>&1");
    } else if (TfmSelectRF* f = OpenResampleFilterChooser(); step == 2 && f && qtinput::WindowShown(f->Handle())) {
      ++step;
      chooser = f->BoundsRect();
      f->SetModalResult(mrCancel);
    }
  };
  EXPECT_TRUE(RunUntil([&] { return step == 3 && !OpenResampleFilterChooser(); })) << "step " << step;
  timer->SetEnabled(false);
  const TRect main = fmMain->BoundsRect();
  EXPECT_TRUE(chooser.left >= main.left && chooser.top >= main.top && chooser.right <= main.right &&
              chooser.bottom <= main.bottom)
      << "the chooser at " << chooser.left << "," << chooser.top << ", the window at " << main.left << "," << main.top;
  StopMainWindowOnX();
}

}  // namespace
