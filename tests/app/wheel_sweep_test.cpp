// One notch of the mouse wheel, each way, over every control of every window a
// user meets: the main window, the Open and Save dialogs, Select Color, the
// customisers and the test window. Nothing may end the program (a notch that
// no control takes climbs to its form and stops there), and a list that
// holds more than it shows moves down and back by its own rule.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/customize/customize_icons.h"
#include "app/customize/model_seed.h"
#include "app/dialogs/select_color.h"
#include "app/dialogs/test_icon.h"
#include "main_window_fixture.h"
#include "platform/ui/actions.h"
#include "platform/ui/com_ctrls_pages.h"
#include "platform/ui/grids.h"
#include "platform/ui/std_edits.h"
#include "platform/ui/windows.h"

namespace {

std::string OutputFile(const std::string& name) {
  const auto out = std::filesystem::path(QV_BINARY_DIR) / "test-output";
  std::filesystem::create_directories(out);
  return (out / name).string();
}

void Collect(TControl* c, std::vector<TControl*>& all) {
  if (!c->Visible()) return;
  all.push_back(c);
  if (auto* w = dynamic_cast<TWinControl*>(c))
    for (int i = 0; i < w->ControlCount(); ++i) Collect(w->Controls(i), all);
}

// Where a scrolling control stands, or -1 for one that does not scroll by lines.
int ScrollPlace(TControl* c) {
  if (auto* l = dynamic_cast<TCustomListBox*>(c)) return l->TopIndex();
  if (auto* m = dynamic_cast<TMemo*>(c)) return m->TopLine();
  if (auto* v = dynamic_cast<TListView*>(c)) return v->ViewOrigin().y;
  if (auto* g = dynamic_cast<TDrawGrid*>(c)) return g->TopRow() - g->FixedRows();
  return -1;
}

struct SweepResult {
  int controls = 0;
  std::vector<std::string> scrolled;  // the lists that moved down and back
  std::vector<TControl*> scrolledControls;
  std::vector<std::string> stuck;     // lists with a bar that did not
};

// A notch towards the user and one away over each control of the form.
SweepResult Sweep(TCustomForm* form, const std::string& name) {
  SweepResult r;
  std::vector<TControl*> all;
  Collect(form, all);
  for (TControl* c : all) {
    if (c == form || !c->IsEnabledInTree() || c->Width() <= 0 || c->Height() <= 0) continue;
    if (!GetParentForm(c) || !GetParentForm(c)->Visible()) continue;
    ++r.controls;
    auto* w = dynamic_cast<TWinControl*>(c);
    const bool bar = w && w->HandleAllocated() && ScrollBarVisible(w->Handle(), SB_VERT);
    const int before = ScrollPlace(c);
    headless::Wheel(c, -WHEEL_DELTA);
    headless::ProcessMessages();
    const int down = ScrollPlace(c);
    headless::Wheel(c, WHEEL_DELTA);
    headless::ProcessMessages();
    const int back = ScrollPlace(c);
    if (bar && before >= 0) {
      // Down, unless it stood at the end already; then up again.
      const std::string what = name + ":" + (c->Name().empty() ? std::string("(unnamed)") : c->Name());
      if ((down > before || before > 0) && back < down) {
        r.scrolled.push_back(what);
        r.scrolledControls.push_back(c);
      }
      else r.stuck.push_back(what + " " + std::to_string(before) + "/" + std::to_string(down) + "/" + std::to_string(back));
    }
  }
  form->SaveToPng(OutputFile("wheel_sweep_" + name + ".png"));
  return r;
}

class WheelSweep : public MainWindowFixture {
protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    ASSERT_TRUE(SeedWindowsModel(std::string(QV_BINARY_DIR) + "/data/shell32.dll"));
    headless::ProcessMessages();
    fmMain->ProcessPendingUpdates();
    headless::ProcessMessages();
    for (int i = 0; i < 40; ++i) qvtest::WriteFileBytes(dir.File("picture" + std::to_string(100 + i) + ".png"), {1});
  }
  // Runs a modal window, sweeps it once it is there and closes it.
  void SweepModal(const std::string& name, const std::function<void()>& run, SweepResult& result) {
    bool swept = false;
    Headless().Then([&] {
      TCustomForm* form = Screen->ActiveForm();
      ASSERT_NE(form, nullptr) << name;
      ASSERT_NE(form, fmMain) << name;
      result = Sweep(form, name);
      swept = true;
      form->SetModalResult(mrCancel);
    });
    run();
    headless::ProcessMessages();
    EXPECT_TRUE(swept) << name;
  }
};

TEST_F(WheelSweep, EveryControlOfEveryWindowTakesTheWheelAndTheListsMove) {
  TfmMain& f = *fmMain;
  const SweepResult main = Sweep(&f, "main_window");
  EXPECT_GT(main.controls, 40);
  // The style list holds more styles than it shows.
  EXPECT_NE(std::find(main.scrolledControls.begin(), main.scrolledControls.end(), f.lbStyles),
            main.scrolledControls.end());

  TOpenIcoDialog& open = *dm->OpenDialog;
  open.SetFileName("");
  open.SetInitialDir(dir.Path().string());
  open.SetFilterIndex(17);  // All files
  SweepResult openResult, saveResult, colour, test, windows;
  SweepModal("open_dialog", [&] { f.aFileOpenExecute(nullptr); }, openResult);
  EXPECT_GT(openResult.controls, 8);
  EXPECT_FALSE(openResult.scrolled.empty());
  SweepModal("save_dialog", [&] { f.aFileSaveExecute(nullptr); }, saveResult);
  EXPECT_GT(saveResult.controls, 8);
  SweepModal("select_color", [&] {
    TColor c = clRed;
    SelectColor(c);
  }, colour);
  EXPECT_GT(colour.controls, 10);
  SweepModal("test_window", [&] { ShowTestIcon(f.ResultIcon.get()); }, test);
  EXPECT_GT(test.controls, 2);
  SweepModal("customize_windows", [] { ShowCustomizeWindowsDialog(); }, windows);
  EXPECT_GT(windows.controls, 5);
  SweepResult folders, types;
  SweepModal("customize_folders", [&] { f.aCustomizeFolders->Execute(); }, folders);
  SweepModal("customize_file_types", [&] { f.aCustomizeFileTypes->Execute(); }, types);
  EXPECT_GT(folders.controls, 3);
  EXPECT_GT(types.controls, 3);
  for (const SweepResult* r : std::initializer_list<const SweepResult*>{&main, &openResult, &saveResult, &colour, &test, &windows, &folders, &types})
    EXPECT_TRUE(r->stuck.empty()) << ::testing::PrintToString(r->stuck);
  // Still here, and still working: the main window rebuilds its icon.
  f.RebuildPending = true;
  f.ProcessPendingUpdates();
  EXPECT_EQ(f.ResultIcon->Count(), 6);
}

}  // namespace
