// The Open dialog as a person meets it at a real window (Xvfb, xdotool): each
// Open button of the source line shows its kind's files, a click on a cell of
// a scrolled icon grid leaves the grid where it is, and the dialog opened again
// shows nothing of the run before. Each state is shot into test-output.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#ifdef QV_HAVE_XCB_XFIXES
#include <xcb/xcb.h>
#include <xcb/xfixes.h>
#endif

#include "app/data_module.h"
#include "app/dialogs/icon_file_dialogs.h"
#include "app/dialogs/icon_grid.h"
#include "app/main_window.h"
#include "app/picture_utils.h"
#include "app/program_start.h"
#include "app_data_model.h"
#include "base/image_button.h"
#include "icons/advanced_icon.h"
#include "imaging/core/ie_bitmap.h"
#include "imaging/io/image_lib_io.h"
#include "imaging/io/io_params.h"
#include "imaging/views/image_view.h"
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

#ifdef QV_HAVE_XCB_XFIXES
// What the X server shows, asked on a connection of the test's own: the
// cursor the pointer shows (its size, hot spot and name: the frames of an
// animated one share them), whether a window is on the screen, and the
// pointer moved as a hand moves it.
class TXServerLook {
public:
  TXServerLook() {
    FConnection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(FConnection)) return;
    FRoot = xcb_setup_roots_iterator(xcb_get_setup(FConnection)).data->root;
    // The extension answers a client only once it said which version it speaks.
    std::free(xcb_xfixes_query_version_reply(FConnection, xcb_xfixes_query_version(FConnection, 4, 0), nullptr));
  }
  ~TXServerLook() { xcb_disconnect(FConnection); }
  bool Ok() const { return FRoot != 0; }
  // The cursors the pointer shows over the time (an animated one shows its
  // frames in turn, and at first itself).
  std::set<std::string> Cursors(std::chrono::milliseconds time) {
    std::set<std::string> seen;
    const auto end = std::chrono::steady_clock::now() + time;
    do {
      seen.insert(Cursor());
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < end);
    return seen;
  }
  std::string Cursor() {
    xcb_xfixes_get_cursor_image_and_name_reply_t* c = xcb_xfixes_get_cursor_image_and_name_reply(
        FConnection, xcb_xfixes_get_cursor_image_and_name(FConnection), nullptr);
    if (!c) return "none";
    const std::string look = std::to_string(c->width) + "x" + std::to_string(c->height) + " at " +
                             std::to_string(c->xhot) + "," + std::to_string(c->yhot) + " '" +
                             std::string(xcb_xfixes_get_cursor_image_and_name_name(c),
                                         size_t(xcb_xfixes_get_cursor_image_and_name_name_length(c))) +
                             "'";
    std::free(c);
    return look;
  }
  bool Mapped(xcb_window_t window) {
    xcb_get_window_attributes_reply_t* a =
        xcb_get_window_attributes_reply(FConnection, xcb_get_window_attributes(FConnection, window), nullptr);
    const bool mapped = a && a->map_state != XCB_MAP_STATE_UNMAPPED;
    std::free(a);
    return mapped;
  }
  // The top-level window under the pointer.
  xcb_window_t UnderPointer() {
    xcb_query_pointer_reply_t* p = xcb_query_pointer_reply(FConnection, xcb_query_pointer(FConnection, FRoot), nullptr);
    const xcb_window_t window = p ? p->child : 0;
    std::free(p);
    return window;
  }
  // The pointer there, once the server has moved it.
  void MovePointer(const TPoint& to) {
    xcb_warp_pointer(FConnection, XCB_NONE, FRoot, 0, 0, 0, 0, int16_t(to.x), int16_t(to.y));
    std::free(xcb_get_input_focus_reply(FConnection, xcb_get_input_focus(FConnection), nullptr));
  }

private:
  xcb_connection_t* FConnection = nullptr;
  xcb_window_t FRoot = 0;
};

// How long a cursor is looked at.
constexpr std::chrono::milliseconds kLook{600};

bool Shares(const std::set<std::string>& a, const std::set<std::string>& b) {
  for (const std::string& s : a)
    if (b.count(s)) return true;
  return false;
}

std::string Named(const std::set<std::string>& cursors) {
  std::string all;
  for (const std::string& c : cursors) all += (all.empty() ? "" : " | ") + c;
  return "{" + all + "}";
}

// The pixels of the screen's area that differ from the form's own picture
// there; -1 when the screen could not be read.
int ScreenDiffersFromForm(TCustomForm* form, const TRect& area) {
  const TPoint o = form->ClientOrigin();
  TBitmap* own = form->Backing();
  const TRect place = Rect(o.x, o.y - form->ClientTop(), o.x + own->Width(), o.y - form->ClientTop() + own->Height());
  const TRect part = Rect(std::max(area.left, place.left), std::max(area.top, place.top),
                          std::min(area.right, place.right), std::min(area.bottom, place.bottom));
  if (part.right <= part.left || part.bottom <= part.top) return 0;
  TBitmap shot;
  if (!UIBackend().CaptureScreen(part, &shot) || shot.Width() != part.right - part.left) return -1;
  int differing = 0;
  for (int y = 0; y < shot.Height(); ++y)
    for (int x = 0; x < shot.Width(); ++x)
      if ((static_cast<const uint32_t*>(shot.ScanLine(y))[x] & 0xFFFFFF) !=
          (static_cast<const uint32_t*>(own->ScanLine(y + part.top - place.top))[x + part.left - place.left] &
           0xFFFFFF))
        ++differing;
  return differing;
}

// A large picture is read on the window's thread, for seconds: from the read's
// start the Open dialog is off the X server's screen and the window is drawn
// where it lay, and the pointer over the window shows the busy cursor (the
// one the window shows for the hourglass), gone again once the picture is in;
// a file dropped on the window the same. Looked at when the reader first
// tells of its progress, on the window's thread; the screen then is kept in
// test-output.
TEST_F(OpenDialogXvfbOracle, ALargePictureIsReadWithTheDialogGoneAndTheBusyCursorShown) {
  TXServerLook x;
  ASSERT_TRUE(x.Ok());
  // The reader's progress is looked at by this test's own (below) until it ends.
  struct TUnhook {
    ~TUnhook() { fmMain->img->GetIO()->OnProgress = nullptr; }
  } unhook;
  // A 24-megapixel LZW TIFF, made here.
  const std::string big = files.File("large.tif");
  {
    TIEBitmap picture(6000, 4000, ie24RGB);
    for (int y = 0; y < picture.Height(); ++y) {
      uint8_t* row = picture.ScanLine(y);
      for (int i = 0; i < picture.Width() * 3; ++i) row[i] = uint8_t((i * 7 + y * 3) ^ (i * y >> 9));
    }
    auto io = TImageLibIO::CreateForBitmap(&picture);
    io->Params().TiffCompression = itcLZW;
    io->SaveFile(big);
    ASSERT_FALSE(io->Aborting()) << io->LastRefusal().Text();
  }
  // The cursors over the window, measured now: the window's own and the busy
  // one (each as it shows over a while: a busy cursor is often animated).
  const TPoint middle = fmMain->ClientToScreen(Point(fmMain->ClientWidth() / 2, fmMain->ClientHeight() / 2));
  x.MovePointer(middle);
  RunUntil([] { return false; }, 1);
  const std::set<std::string> idle = x.Cursors(kLook);
  Screen->SetCursor(crHourGlass);
  RunUntil([] { return false; }, 1);
  const std::set<std::string> busy = x.Cursors(kLook);
  Screen->SetCursor(crDefault);
  RunUntil([] { return false; }, 1);
  ASSERT_FALSE(Shares(busy, idle)) << Named(busy);

  struct TAtRead {
    bool seen = false;
    bool dialogMapped = true;
    int differing = -2;
    std::set<std::string> cursors;
  };
  const std::thread::id windowThread = std::this_thread::get_id();
  xcb_window_t dialog = 0;
  TRect dialogArea{};
  auto lookAtRead = [&](TAtRead& read, const char* shot) {
    fmMain->img->GetIO()->OnProgress = [&x, &dialog, &dialogArea, windowThread, at = &read, shot](TObject*, int) {
      if (at->seen || std::this_thread::get_id() != windowThread) return;
      at->seen = true;
      at->cursors = x.Cursors(kLook);
      at->dialogMapped = dialog && x.Mapped(dialog);
      at->differing = ScreenDiffersFromForm(fmMain, dialogArea);
      TBitmap screen;
      if (UIBackend().CaptureScreen(UIBackend().ScreenRect(), &screen)) {
        const auto out = std::filesystem::path(QV_BINARY_DIR) / "test-output";
        std::filesystem::create_directories(out);
        SavePicturePng(&screen, (out / shot).string());
      }
    };
  };

  // Opened: the name typed in the dialog and Open clicked, the pointer where
  // the click was.
  TAtRead opened;
  lookAtRead(opened, "large_picture_read_after_open_xvfb.png");
  dm->OpenDialog->SetFileName(files.File("none.png"));
  bool clicked = false;
  WhileOpen(
      [&](TCustomForm* form) {
        if (clicked) return;
        const TPoint o = form->ClientOrigin();
        dialogArea = Rect(o.x, o.y, o.x + form->ClientWidth(), o.y + form->ClientHeight());
        OnForm<TEdit>(form)->SetText(big);
        std::vector<TWinControl*> all;
        form->GetTabOrderList(all);
        for (TWinControl* c : all)
          if (auto* b = dynamic_cast<TButton*>(c); b && b->Caption() == "&Open") {
            x.MovePointer(b->ClientToScreen(Point(b->Width() / 2, b->Height() / 2)));
            dialog = x.UnderPointer();
            const TPoint p = form->ScreenToClient(b->ClientToScreen(Point(b->Width() / 2, b->Height() / 2)));
            qtinput::Click(form->Handle(), p.x, p.y);
            clicked = true;
          }
        if (!clicked) form->SetModalResult(mrCancel);
      },
      [&] { fmMain->aFileOpenExecute(nullptr); });
  ASSERT_TRUE(clicked);
  EXPECT_NE(dialog, 0u);
  EXPECT_EQ(fmMain->lbSource->Caption(), big);
  ASSERT_TRUE(opened.seen);
  EXPECT_FALSE(opened.dialogMapped);
  EXPECT_EQ(opened.differing, 0) << "the dialog's place on the screen is not the window's picture";
  EXPECT_TRUE(Shares(opened.cursors, busy)) << Named(opened.cursors) << " is not " << Named(busy);
  RunUntil([] { return false; }, 1);
  EXPECT_FALSE(Shares(x.Cursors(kLook), busy));

  // Dropped on the window, the pointer over it.
  TAtRead dropped;
  dialog = 0;
  dialogArea = Rect(0, 0, 0, 0);
  lookAtRead(dropped, "large_picture_read_after_drop_xvfb.png");
  x.MovePointer(middle);
  const int rebuilds = fmMain->RebuildCount();
  qtinput::DropFiles(fmMain->Handle(), {big}, fmMain->ClientWidth() / 2, fmMain->ClientHeight() / 2);
  EXPECT_TRUE(RunUntil([&] { return fmMain->RebuildCount() > rebuilds; }));
  ASSERT_TRUE(dropped.seen);
  EXPECT_TRUE(Shares(dropped.cursors, busy)) << Named(dropped.cursors) << " is not " << Named(busy);
  RunUntil([] { return false; }, 1);
  EXPECT_FALSE(Shares(x.Cursors(kLook), busy));
}
#endif

}  // namespace
