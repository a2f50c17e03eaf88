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
#include "platform/ui/com_ctrls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/ext_ctrls.h"
#include "platform/ui/forms.h"
#include "platform/ui/std_ctrls.h"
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
// The pointer passed over the window first and left it: where the window last
// saw it (by its top left corner, where a chooser left of it would stick out
// of the window) is not where it is.
TEST(MainWindowXvfbOracle, TheFilterChooserFromTheToolsMenuOpensByTheWindow) {
  if (!OnXServer()) GTEST_SKIP() << "needs an X server";
  if (!qvtest::HaveProgram("xdotool")) GTEST_SKIP() << "xdotool missing";
  qvtest::TempDir dir;
  TAppDataModelScope model(dir.Path().string());
  ASSERT_TRUE(StartMainWindowOnX());
  const TPoint over = fmMain->img->ClientToScreen(Point(5, 5));
  ASSERT_EQ(qvtest::RunCommand("xdotool mousemove --sync " + std::to_string(over.x) + " " + std::to_string(over.y) +
                               " 2>&1"),
            0);
  POINT seen{};
  EXPECT_TRUE(RunUntil([&] { return GetCursorPos(&seen) && seen.x == over.x && seen.y == over.y; }))
      << "the window never saw the pointer pass";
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

// The Hue slider dragged with the real mouse when a report's box comes (the
// opener's refusal comes seconds after F1, from the queue): the button is let
// go over the box, its OK is clicked, and the pointer then passes over the
// slider with no button down. The slider stays where the drag left it and
// changes the icon no more.
TEST(MainWindowXvfbOracle, ASliderDraggedWhenABoxComesFollowsThePointerNoMore) {
  if (!OnXServer()) GTEST_SKIP() << "needs an X server";
  if (!qvtest::HaveProgram("xdotool")) GTEST_SKIP() << "xdotool missing";
  qvtest::TempDir dir;
  TAppDataModelScope model(dir.Path().string());
  ASSERT_TRUE(StartMainWindowOnX());
  TTrackBar* hue = fmMain->trHue;
  const auto xdotool = [](const std::string& arguments) { return qvtest::RunCommand("xdotool " + arguments + " 2>&1") == 0; };
  const auto moveTo = [&](TPoint p) {
    return xdotool("mousemove --sync " + std::to_string(p.x) + " " + std::to_string(p.y));
  };
  // The middle of the thumb at a position, on the screen.
  const auto thumbAt = [&](int position) {
    const int x = 8 + (hue->Width() - 16) * (position - hue->Min()) / (hue->Max() - hue->Min());
    return hue->ClientToScreen(Point(x, 14));
  };
  const TPoint thumb = thumbAt(hue->Position());
  ASSERT_TRUE(moveTo(thumb) && xdotool("mousedown 1"));
  ASSERT_TRUE(moveTo(Point(thumb.x + 30, thumb.y)));
  ASSERT_TRUE(RunUntil([&] { return hue->Position() > 0; })) << "the drag did not move the slider";
  const int dragged = hue->Position();
  int changes = 0;
  const TNotifyEvent rebuild = hue->OnChange;
  hue->OnChange = [&](TObject* s) {
    ++changes;
    rebuild(s);
  };
  bool boxCame = false, answered = false;
  auto* answer = new TTimer(Application);
  answer->SetInterval(50);
  answer->OnTimer = [&](TObject*) {
    TCustomForm* box = Screen->ActiveForm();
    if (!box || box == fmMain || !qtinput::WindowShown(box->Handle())) return;
    answer->SetEnabled(false);
    boxCame = true;
    std::vector<TWinControl*> controls;
    box->GetTabOrderList(controls);
    for (TWinControl* c : controls)
      if (auto* ok = dynamic_cast<TButton*>(c)) {
        const TPoint p = ok->ClientToScreen(Point(ok->Width() / 2, ok->Height() / 2));
        answered = moveTo(p) && xdotool("mouseup 1") && xdotool("click 1");
        break;
      }
    if (!answered) box->SetModalResult(mrCancel);
  };
  // The box comes from the loop, as the refusal's report does.
  auto* report = new TTimer(Application);
  report->SetInterval(100);
  report->OnTimer = [&](TObject*) {
    report->SetEnabled(false);
    MessageBox(fmMain->Handle(), "The help could not be opened.", "Quorvane", MB_OK | MB_ICONERROR);
  };
  EXPECT_TRUE(RunUntil([&] { return boxCame && Screen->ActiveForm() == fmMain; }));
  answer->SetEnabled(false);
  EXPECT_TRUE(answered);
  for (const int position : {hue->Min(), hue->Max(), dragged / 2}) moveTo(thumbAt(position));
  RunUntil([] { return false; }, 1);
  EXPECT_EQ(hue->Position(), dragged);
  EXPECT_EQ(changes, 0);
  std::string png;
  ShownScreenDiff(fmMain, "main_window_xvfb_slider_after_box.png", png);
  hue->OnChange = rebuild;
  StopMainWindowOnX();
}

}  // namespace
