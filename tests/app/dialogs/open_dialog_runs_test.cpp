// The Open dialog's icon grid and preview as a user meets them over several
// runs: a click on a cell in view leaves the grid where it is, and a dialog
// opened again shows nothing of what the run before left half freed.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/dialogs/icon_file_dialogs.h"
#include "app/dialogs/icon_grid.h"
#include "app/picture_transfer.h"
#include "app/program_start.h"
#include "../app_test_util.h"
#include "app_ui_test.h"
#include "dialog_run.h"
#include "imaging/core/ie_bitmap.h"
#include "imaging/io/image_lib_io.h"
#include "platform/ui/ext_ctrls.h"
#include "platform/ui/std_ctrls.h"
#include "tests/icons/icon_collection_util.h"

using namespace headless;
using namespace apptest;

namespace {

// What a run shows as it opens, noted in its first step.
struct Opening {
  std::string caption;
  bool gridShown = false;
  int cells = 0;
  bool picture = false;
};

class OpenDialogRuns : public AppUiTest {
protected:
  static void SetUpTestSuite() {
    StartLibraries();
    files = std::make_unique<qvtest::TempDir>();
    std::filesystem::create_directories(files->File("other"));
    // Forty icons: ten rows of four, more than the grid shows at once.
    const std::vector<icctest::CollectionEntry> forty(40, {"e", {icctest::DibRecord(32, 4)}});
    qvtest::WriteFileBytes(files->File("forty.icc"), icctest::Collection(forty));
    qvtest::WriteFileBytes(files->File("three.icc"), icctest::Collection({{"a", {icctest::DibRecord(32, 4, 0x22)}},
                                                                          {"b", {icctest::DibRecord(16, 4, 0x33)}},
                                                                          {"c", {icctest::DibRecord(32, 8, 0x44)}}}));
    TIEBitmap ie;
    Bitmap32ToIEBitmap(*Bitmap32(20, 10, [](int x, int) { return x < 10 ? 0xFFFF0000u : 0xFF0000FFu; }), ie);
    auto io = TImageLibIO::CreateForBitmap(&ie);
    io->SaveFile(files->File("small.png"));
  }
  static void TearDownTestSuite() { files.reset(); }
  static std::string File(const std::string& name) { return files->File(name); }
  static inline std::unique_ptr<qvtest::TempDir> files;
  static Opening OpenAndNote(TOpenIcoDialog& dialog, const std::string& shot) {
    Opening seen;
    Headless().Then([&] {
      seen = {dialog.Caption(), dialog.Grid->Visible(), dialog.Grid->CellCount(),
              dialog.PaintBox->Picture()->Graphic() != nullptr};
      dialog.DialogForm()->SaveToPng(OutputFile(shot));
      PressKey(VK_ESCAPE);
    });
    EXPECT_FALSE(dialog.Execute());
    return seen;
  }
};

// The current cell above the view, below it, and in it: a click on another
// cell in view moves the choice there and leaves the rows where they are.
TEST_F(OpenDialogRuns, AClickOnACellInViewKeepsTheGridWhereItIs) {
  TOpenIcoDialog dialog(nullptr);
  dialog.SetGridDefaultDrawing(false);  // as File > Open's dialog
  dialog.PreviewFile(File("forty.icc"));
  ASSERT_EQ(dialog.Grid->CellCount(), 40);
  auto* form = new TForm(Application);
  form->SetBounds(100, 100, 200, 220);
  dialog.PicturePanel->SetParent(form);
  dialog.PicturePanel->SetBounds(0, 0, 180, 200);
  form->Show();
  ProcessMessages();
  TIcoDrawGrid& grid = *dialog.Grid;
  ASSERT_GE(grid.VisibleRowCount(), 3);
  ASSERT_LT(grid.VisibleRowCount(), 8);
  struct Case {
    int current;  // the cell chosen before
    int top;      // the first row in view
    int col, row;  // the cell clicked, in view
  };
  const Case cases[] = {
      {0, 5, 2, 6},   // chosen above: the grid does not jump up and back
      {39, 3, 1, 4},  // chosen below: the clicked row does not go to the top
      {21, 4, 3, 5},  // chosen in view
      {0, 5, 0, 7},   // the same column
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "current " << c.current << ", top " << c.top);
    grid.SetRow(c.current / grid.ColCount());
    grid.SetCol(c.current % grid.ColCount());
    grid.SetTopRow(c.top);
    ASSERT_EQ(grid.TopRow(), c.top);
    ASSERT_LT(c.row, c.top + grid.VisibleRowCount());
    const TRect cell = grid.CellRect(c.col, c.row);
    Click(&grid, (cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2);
    ProcessMessages();
    EXPECT_EQ(grid.CurrentIndex(), c.row * grid.ColCount() + c.col);
    EXPECT_EQ(grid.TopRow(), c.top);
  }
  form->SaveToPng(OutputFile("open_dialog_grid_scrolled_click.png"));
  // A cell that holds no icon cannot be chosen by a click either.
  dialog.PreviewFile(File("three.icc"));
  ASSERT_EQ(grid.CellCount(), 3);
  const TRect empty = grid.CellRect(3, 0);
  Click(&grid, empty.left + 4, empty.top + 4);
  ProcessMessages();
  EXPECT_EQ(grid.CurrentIndex(), 0);
  dialog.PicturePanel->SetParent(nullptr);
  delete form;
}

// Opened again after a grid or a picture was chosen: an empty preview with the
// caption of an empty one, in the first folder as in another; the file chosen
// before, selected again, shows whole.
TEST_F(OpenDialogRuns, AReopenedDialogShowsNothingOfTheRunBefore) {
  TOpenIcoDialog dialog(nullptr);
  dialog.SetGridDefaultDrawing(false);
  dialog.SetFilter("All files (*.*)|*.*");
  dialog.SetInitialDir(files->Path().string());
  const std::string after[] = {"three.icc", "small.png"};
  for (const std::string& chosen : after) {
    SCOPED_TRACE(chosen);
    Headless().Then([&] { DialogRun::Select(chosen); });
    Headless().Then([&] { DialogRun::Press("&Open"); });
    ASSERT_TRUE(dialog.Execute());
    const Opening reopened = OpenAndNote(dialog, "open_dialog_reopened_" + chosen + ".png");
    EXPECT_EQ(reopened.caption, "Picture");
    EXPECT_FALSE(reopened.gridShown);
    EXPECT_FALSE(reopened.picture);
    EXPECT_TRUE(dialog.PaintPanel->Visible());
    // Elsewhere too.
    dialog.SetInitialDir(File("other"));
    const Opening elsewhere = OpenAndNote(dialog, "open_dialog_reopened_elsewhere.png");
    EXPECT_EQ(elsewhere.caption, "Picture");
    EXPECT_FALSE(elsewhere.gridShown);
  }

  // The grid chosen again shows all its cells; Open on the name the run
  // starts with opens its first icon, as for a typed name.
  Headless().Then([&] { DialogRun::Select("three.icc"); });
  Headless().Then([&] {
    dialog.Grid->SetCol(2);
    DialogRun::Press("&Open");
  });
  ASSERT_TRUE(dialog.Execute());
  ASSERT_EQ(dialog.IconIndex, 2);
  Opening again;
  Headless().Then([&] { DialogRun::Select("three.icc"); });
  Headless().Then([&] {
    again = {dialog.Caption(), dialog.Grid->Visible(), dialog.Grid->CellCount(), false};
    dialog.DialogForm()->SaveToPng(OutputFile("open_dialog_reopened_grid_selected.png"));
    PressKey(VK_ESCAPE);
  });
  EXPECT_FALSE(dialog.Execute());
  EXPECT_EQ(again.caption, "Icons: 3");
  EXPECT_TRUE(again.gridShown);
  EXPECT_EQ(again.cells, 3);
  Headless().Then([&] { DialogRun::Press("&Open"); });
  ASSERT_TRUE(dialog.Execute());
  EXPECT_EQ(dialog.FileName(), File("three.icc"));
  EXPECT_EQ(dialog.IconIndex, 0);
}

// "File not found" for a picture deleted behind the dialog's back: the preview
// no longer shows it, and the list keeps the pattern typed before ("zz*").
TEST_F(OpenDialogRuns, AFileNotFoundClearsThePreviewAndKeepsTheTypedPattern) {
  const std::string folder = File("patterned");
  std::filesystem::create_directories(folder);
  for (const char* name : {"zzpic.png", "zzother.png", "keep.png"})
    std::filesystem::copy_file(File("small.png"), folder + "/" + name, std::filesystem::copy_options::overwrite_existing);
  TOpenIcoDialog dialog(nullptr);
  dialog.SetGridDefaultDrawing(false);
  dialog.SetFilter("All files (*.*)|*.*");
  dialog.SetInitialDir(folder);
  TOpenOptions options = dialog.Options();
  options.Include(ofFileMustExist);  // as File > Open's dialog
  dialog.SetOptions(options);
  auto listed = [] {
    std::vector<std::string> names;
    for (int i = 0; i < DialogRun::List()->Count(); ++i) names.push_back(DialogRun::List()->Items()->Strings(i));
    return names;
  };
  Opening shown, afterwards;
  std::vector<std::string> filtered, after;
  std::string typed;
  Headless().Then([&] {
    std::vector<TWinControl*> all;
    Screen->ActiveForm()->GetTabOrderList(all);
    TEdit* edit = nullptr;
    for (TWinControl* c : all)
      if (!edit) edit = dynamic_cast<TEdit*>(c);
    ASSERT_NE(edit, nullptr);
    edit->SetText("zz*");
    PressKey(VK_RETURN);
  });
  Headless().Then([&] {
    filtered = listed();
    DialogRun::Select("zzpic.png");
  });
  Headless().Then([&] {
    shown = {dialog.Caption(), dialog.Grid->Visible(), 0, dialog.PaintBox->Picture()->Graphic() != nullptr};
    std::filesystem::remove(folder + "/zzpic.png");
    DialogRun::Press("&Open");
  });
  Headless().Then([] { PressKey(VK_RETURN); });  // "File not found"
  Headless().Then([&] {
    afterwards = {dialog.Caption(), dialog.Grid->Visible(), 0, dialog.PaintBox->Picture()->Graphic() != nullptr};
    after = listed();
    dialog.DialogForm()->SaveToPng(OutputFile("open_dialog_file_not_found.png"));
    PressKey(VK_ESCAPE);
  });
  EXPECT_FALSE(dialog.Execute());
  EXPECT_EQ(filtered, (std::vector<std::string>{"zzother.png", "zzpic.png"}));
  EXPECT_TRUE(shown.picture);
  EXPECT_NE(shown.caption, "Picture");
  EXPECT_EQ(afterwards.caption, "Picture");
  EXPECT_FALSE(afterwards.picture);
  EXPECT_FALSE(afterwards.gridShown);
  EXPECT_EQ(after, (std::vector<std::string>{"zzother.png"}));
}

}  // namespace
