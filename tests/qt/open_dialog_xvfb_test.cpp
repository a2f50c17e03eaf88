// The Open dialog as a person meets it at a real window (Xvfb, xdotool): each
// Open button of the source line shows its kind's files, a click on a cell of
// a scrolled icon grid leaves the grid where it is, and the dialog opened again
// shows nothing of the run before. Each state is shot into test-output.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "app/data_module.h"
#include "app/dialogs/icon_file_dialogs.h"
#include "app/dialogs/icon_grid.h"
#include "app/main_window.h"
#include "app/picture_utils.h"
#include "app/program_start.h"
#include "app_data_model.h"
#include "base/image_button.h"
#include "icons/advanced_icon.h"
#include "platform/ui/ext_ctrls.h"
#include "platform/ui/forms.h"
#include "platform/ui/std_ctrls.h"
#include "platform/ui/std_edits.h"
#include "platform/ui/qt/qt_backend.h"
#include "test_support.h"
#include "tests/icons/icon_collection_util.h"
#include "main_window_on_x.h"
#include "window_shot.h"

namespace {

// A left click of the real pointer at a point of a control's client area.
bool ClickAt(TControl* control, int x, int y) {
  const TPoint p = control->ClientToScreen(Point(x, y));
  return qvtest::RunCommand("xdotool mousemove --sync " + std::to_string(p.x) + " " + std::to_string(p.y) +
                            " click 1 2>&1") == 0;
}

template <class T> T* OnForm(TCustomForm* form) {
  std::vector<TWinControl*> all;
  form->GetTabOrderList(all);
  for (TWinControl* c : all)
    if (auto* t = dynamic_cast<T*>(c)) return t;
  return nullptr;
}

class OpenDialogXvfbOracle : public ::testing::Test {
protected:
  void SetUp() override {
    if (!OnXServer()) GTEST_SKIP() << "needs an X server";
    if (!qvtest::HaveProgram("xdotool")) GTEST_SKIP() << "xdotool missing";
    model = std::make_unique<TAppDataModelScope>(dir.Path().string());
    ASSERT_TRUE(StartMainWindowOnX());
    started = true;
    // Files of every kind the buttons open, real ones.
    std::filesystem::create_directories(files.File("sub"));
    std::filesystem::copy_file(std::string(QV_BINARY_DIR) + "/data/example.jpg", files.File("example.jpg"));
    std::filesystem::copy_file(std::string(QV_BINARY_DIR) + "/data/shell32.dll", files.File("shell32.dll"));
    fmMain->ResultIcon->SaveToFile(files.File("result.ico"));
    std::string project = files.File("result");
    ExportSubIconAs(fmMain->ResultIcon.get(), nullptr, "icpr", project);
    const std::vector<icctest::CollectionEntry> eighty(80, {"e", {icctest::DibRecord(32, 4, 0x5A)}});
    qvtest::WriteFileBytes(files.File("eighty.icc"), icctest::Collection(eighty));
  }
  void TearDown() override {
    if (!started) return;
    if (timer) timer->SetEnabled(false);
    StopMainWindowOnX();
    model.reset();
  }
  // Runs the step on each tick while the dialog is on the screen, until it
  // closes it; start opens the dialog (and returns once it closed).
  void WhileOpen(const std::function<void(TCustomForm*)>& step, const std::function<void()>& start) {
    if (!timer) {
      timer = new TTimer(Application);
      timer->SetInterval(50);
    }
    bool busy = false;
    timer->OnTimer = [&, step](TObject*) {
      TCustomForm* form = dm->OpenDialog->DialogForm();
      // A step that closed the dialog is done: the timer can fire again before the modal loop ends.
      if (!form || busy || form->ModalResult() != mrNone || !qtinput::WindowShown(form->Handle())) return;
      busy = true;
      step(form);
      busy = false;
    };
    timer->SetEnabled(true);
    start();
    timer->SetEnabled(false);
  }
  qvtest::TempDir dir, files;
  std::unique_ptr<TAppDataModelScope> model;
  TTimer* timer = nullptr;
  bool started = false;
};

TEST_F(OpenDialogXvfbOracle, EachOpenButtonShowsItsKindsFiles) {
  struct Case {
    TImageButton* TfmMain::*button;
    const char* shot;
    const char* type;
    std::vector<std::string> list;
  };
  const Case cases[] = {
      {&TfmMain::btOpenPicture, "open_button_picture_xvfb.png", "Images (*.bmp;*.jpeg;*.png;*.psd;*.wbmp;*.gif;*.xpm)",
       {"[sub]", "example.jpg"}},
      {&TfmMain::btOpenIcon, "open_button_icon_xvfb.png", "Icons (*.ico)", {"[sub]", "result.ico"}},
      {&TfmMain::btOpenModule, "open_button_module_xvfb.png", "All files(*.*)",
       {"[sub]", "eighty.icc", "example.jpg", "result.ico", "result.icpr", "shell32.dll"}},
      {&TfmMain::btOpenProject, "open_button_project_xvfb.png", "Icon projects (*.icpr)", {"[sub]", "result.icpr"}},
  };
  for (const Case& c : cases) {
    TImageButton* button = fmMain->*c.button;
    SCOPED_TRACE(button->Hint());
    dm->OpenDialog->SetFileName(files.File("none.png"));
    std::string type;
    std::vector<std::string> list;
    int differs = -3;
    bool clicked = false;
    WhileOpen(
        [&](TCustomForm* form) {
          type = OnForm<TComboBox>(form)->Text();
          TListBox* l = OnForm<TListBox>(form);
          for (int i = 0; i < l->Count(); ++i) list.push_back(l->Items()->Strings(i));
          std::string file;
          differs = ShownScreenDiff(form, c.shot, file);
          form->SetModalResult(mrCancel);
        },
        [&] {
          // The person's click on the button; the dialog runs from it.
          clicked = ClickAt(button, button->Width() / 2, button->Height() / 2);
          RunUntil([&] { return differs != -3; }, 20);
        });
    EXPECT_TRUE(clicked);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(list, c.list);
    EXPECT_EQ(differs, 0);
  }
}

TEST_F(OpenDialogXvfbOracle, AClickInAScrolledGridStaysAndTheReopenedDialogStartsEmpty) {
  TOpenIcoDialog& open = *dm->OpenDialog;
  open.SetFileName(files.File("none.png"));
  int top = -1, index = -1, differs = -3;
  int phase = 0, ticks = 0;
  TRect cell;
  WhileOpen(
      [&](TCustomForm* form) {
        TIcoDrawGrid& grid = *open.Grid;
        if (phase == 0) {
          TListBox* l = OnForm<TListBox>(form);
          l->SetItemIndex(l->Items()->IndexOf("eighty.icc"));
          if (l->OnClick) l->OnClick(l);
          phase = 1;
        } else if (phase == 1 && grid.Visible() && grid.CellCount() == 80) {
          grid.SetTopRow(8);
          cell = grid.CellRect(2, 9);
          phase = ClickAt(&grid, (cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2) ? 2 : 9;
        } else if (phase == 2 && (grid.CurrentIndex() == 38 || ++ticks > 100)) {
          top = grid.TopRow();
          index = grid.CurrentIndex();
          std::string file;
          differs = ShownScreenDiff(form, "open_dialog_grid_click_xvfb.png", file);
          form->SetModalResult(mrOk);  // Open, as the button does
          phase = 3;
        } else if (phase == 9) {
          form->SetModalResult(mrCancel);
        }
      },
      [&] {
        open.SetFilterIndex(17);  // all files
        open.Execute();
      });
  EXPECT_EQ(index, 38);
  EXPECT_EQ(top, 8);
  EXPECT_EQ(differs, 0);

  // Opened again: nothing of the run before, neither its caption nor an
  // empty grid; the file selected again shows all its cells.
  std::string caption, selectedCaption;
  bool gridShown = true;
  int cells = -1, step = 0;
  differs = -3;
  WhileOpen(
      [&](TCustomForm* form) {
        if (step++ == 0) {
          caption = open.Caption();
          gridShown = open.Grid->Visible();
          std::string file;
          differs = ShownScreenDiff(form, "open_dialog_reopened_xvfb.png", file);
          TListBox* l = OnForm<TListBox>(form);
          l->SetItemIndex(l->Items()->IndexOf("eighty.icc"));
          if (l->OnClick) l->OnClick(l);
          return;
        }
        selectedCaption = open.Caption();
        cells = open.Grid->Visible() ? open.Grid->CellCount() : -1;
        std::string file;
        ShownScreenDiff(form, "open_dialog_reopened_selected_xvfb.png", file);
        form->SetModalResult(mrCancel);
      },
      [&] { open.Execute(); });
  EXPECT_EQ(caption, "Picture");
  EXPECT_FALSE(gridShown);
  EXPECT_EQ(differs, 0);
  EXPECT_EQ(selectedCaption, "Icons: 80");
  EXPECT_EQ(cells, 80);
}

// A file the program refuses (no picture in it) is not what the Open dialog
// proposes next, nor what the settings keep as the last file opened: the
// picture opened before it is, in its name box.
TEST_F(OpenDialogXvfbOracle, TheDialogDoesNotProposeAFileTheProgramRefused) {
  const std::string words = "no picture in here";
  qvtest::WriteFileBytes(files.File("refused.png"), std::vector<uint8_t>(words.begin(), words.end()));
  TOpenIcoDialog& open = *dm->OpenDialog;
  open.SetFileName(files.File("none.png"));
  open.SetFilterIndex(1);  // the pictures
  // Picks the file in the list and clicks Open (a click of the window's own
  // input: the pointer already there would keep xdotool waiting for a move);
  // shown: the name box's text as the dialog came up.
  auto openThrough = [&](const std::string& name, std::string& shown) {
    bool clicked = false;
    WhileOpen(
        [&](TCustomForm* form) {
          if (clicked) return;
          shown = OnForm<TEdit>(form)->Text();
          if (name.empty()) return form->SetModalResult(mrCancel);
          TListBox* l = OnForm<TListBox>(form);
          l->SetItemIndex(l->Items()->IndexOf(name));
          if (l->OnClick) l->OnClick(l);
          std::vector<TWinControl*> all;
          form->GetTabOrderList(all);
          for (TWinControl* c : all)
            if (auto* b = dynamic_cast<TButton*>(c); b && b->Caption() == "&Open") {
              const TPoint p = form->ScreenToClient(b->ClientToScreen(Point(b->Width() / 2, b->Height() / 2)));
              qtinput::Click(form->Handle(), p.x, p.y);
              clicked = true;
            }
          if (!clicked) form->SetModalResult(mrCancel);
        },
        [&] { fmMain->aFileOpenExecute(nullptr); });
  };
  std::string shown;
  openThrough("example.jpg", shown);
  ASSERT_EQ(fmMain->lbSource->Caption(), files.File("example.jpg"));
  openThrough("refused.png", shown);
  EXPECT_EQ(shown, "example.jpg");
  EXPECT_EQ(fmMain->lbSource->Caption(), files.File("example.jpg")) << "the refused file was opened";
  openThrough("", shown);
  EXPECT_EQ(shown, "example.jpg");
  EXPECT_EQ(open.FileName(), files.File("example.jpg"));
}

}  // namespace
