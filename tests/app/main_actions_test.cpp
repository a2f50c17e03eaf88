// The main window's commands driven as a user drives them: open and save
// through the dialogs with the name Save proposes, dropped, pasted and
// captured sources, rotation and flipping, the filter chooser rebuilding the
// previews while it is open, colour-pick mode with its selection kept, the
// test window, and the enabled state of every command in idle.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/data_module.h"
#include "app/dialogs/select_resample_filter.h"
#include "app/dialogs/test_icon.h"
#include "app/main_window.h"
#include "app/picture_transfer.h"
#include "app/program_start.h"
#include "app_data_model.h"
#include "app_test_util.h"
#include "copy_hold.h"
#include "hang_limit.h"
#include "main_window_fixture.h"
#include "base/image_button.h"
#include "imaging/core/ie_dib_exchange.h"
#include "imaging/core/ie_proc.h"
#include "imaging/io/image_lib_io.h"
#include "imaging/views/image_view.h"
#include "platform/rtl/sysutils.h"
#include "platform/ui/actions.h"
#include "platform/ui/com_ctrls.h"
#include "platform/ui/ext_ctrls.h"
#include "platform/ui/file_dialogs.h"
#include "platform/ui/headless/headless_backend.h"
#include "platform/ui/menus.h"
#include "platform/ui/std_ctrls.h"
#include "platform/ui/std_edits.h"
#include "platform/win/clipboard.h"
#include "platform/win/global_memory.h"
#include "test_support.h"

using namespace apptest;
using namespace headless;

namespace {

void WritePicture(const std::string& file, TBitmap& picture) {
  TIEBitmap ie;
  Bitmap32ToIEBitmap(picture, ie);
  if (picture.PixelFormat() != pf32bit) ie.RemoveAlphaChannel();
  auto io = TImageLibIO::CreateForBitmap(&ie);
  io->SaveFile(file);
  ASSERT_FALSE(io->Aborting()) << file;
}

// The named control of the kind on the form that is active now.
template <class T> T* OnActiveForm(const std::function<bool(T*)>& match = nullptr) {
  std::vector<TWinControl*> all;
  Screen->ActiveForm()->GetTabOrderList(all);
  for (TWinControl* c : all)
    if (auto* t = dynamic_cast<T*>(c); t && (!match || match(t))) return t;
  return nullptr;
}

void TypeNameAndPress(const std::string& name, const std::string& button) {
  OnActiveForm<TEdit>()->SetText(name);
  Click(OnActiveForm<TButton>([&](TButton* b) { return b->Caption() == button; }));
}

class MainActions : public MainWindowFixture {
protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    Idle();
  }
  static void Idle() {
    // The idle round: the pending work, then every action's update.
    ProcessMessages();
    fmMain->ProcessPendingUpdates();
    fmMain->ActionList->UpdateActions();
    ProcessMessages();
  }
  std::string Picture(const std::string& name, int w = 40, int h = 20) {
    auto p = Bitmap24(w, h, [](int x, int y) { return uint32_t(x * 6) << 16 | uint32_t(y * 12) << 8 | 0x30u; });
    WritePicture(dir.File(name), *p);
    return dir.File(name);
  }
  static TfmMain& F() { return *fmMain; }
};

TEST_F(MainActions, EveryCommandIsThereWithItsShortcutAndTheToolbarHoldsNineteenButtons) {
  TfmMain& f = F();
  struct Named {
    TAction* action;
    const char* caption;
    TShortCut shortCut;
  } named[] = {
      {f.aFileOpen, "Open...", ShortCut('O', {ssCtrl})},   {f.aFileSave, "Save", ShortCut('S', {ssCtrl})},
      {f.aEditCopy, "&Copy", ShortCut('C', {ssCtrl})},     {f.aEditPaste, "&Paste", ShortCut('V', {ssCtrl})},
      {f.aEditSelectAll, "Select &All", ShortCut('A', {ssCtrl})}, {f.aTest, "Test Icon", ShortCut('T', {ssCtrl})},
      {f.aHelpContents, "&Contents", ShortCut(VK_F1, {})}, {f.aDisplayZoomIn, "Zoom In", ShortCut(VK_ADD, {})},
      {f.aDisplayZoomOut, "Zoom Out", ShortCut(VK_SUBTRACT, {})},  {f.aDisplayAutoZoom, "Automatic Zoom", ShortCut(VK_MULTIPLY, {})},
      {f.aRotate90, "&Right", 0},                          {f.aFlipV, "&Vertically", 0},
  };
  for (const Named& n : named) {
    EXPECT_EQ(n.action->Caption(), n.caption);
    EXPECT_EQ(n.action->ShortCut(), n.shortCut) << n.caption;
  }
  EXPECT_EQ(f.ToolButtons.size(), 19u);
  std::vector<std::string> menus;
  for (int i = 0; i < f.mnMain->Items()->Count(); ++i)
    if (f.mnMain->Items()->Items(i)->Visible()) menus.push_back(f.mnMain->Items()->Items(i)->Caption());
  EXPECT_EQ(menus, (std::vector<std::string>{"&File", "&Edit", "&Tools", "&View", "&Help"}));
  EXPECT_EQ(f.mnHiddenPaste->ShortCut(), ShortCut(VK_INSERT, {ssShift}));
  EXPECT_EQ(f.mnHiddenCopy->ShortCut(), ShortCut(VK_INSERT, {ssCtrl}));
  EXPECT_FALSE(f.mnArbitrary->Visible());
  // The toolbar's buttons show the program's pictures.
  EXPECT_EQ(f.il->Count(), 25);  // the toolbar's and the source buttons' pictures
}

TEST_F(MainActions, EnabledStatesFollowTheirRulesInIdle) {
  TfmMain& f = F();
  OpenClipboard(nullptr);
  EmptyClipboard();
  CloseClipboard();
  Idle();
  EXPECT_TRUE(f.aFileSave->Enabled());
  EXPECT_TRUE(f.aTest->Enabled());
  EXPECT_FALSE(f.aEditPaste->Enabled());
  // The customisers that take the result icon follow it; the others are always there.
  EXPECT_TRUE(f.aCustomizeFolders->Enabled());
  EXPECT_TRUE(f.aCustomizeFileTypes->Enabled());
  EXPECT_TRUE(f.aHelpAbout->Enabled());
  EXPECT_TRUE(f.mnCustomizeWin->Enabled());
  EXPECT_TRUE(f.aDisplayAutoZoom->Checked());
  EXPECT_TRUE(f.aDrawSelection->Checked());
  EXPECT_FALSE(f.aPickTransparentColor->Checked());
  // A picture on the clipboard enables Paste; zooming by hand unticks Automatic Zoom.
  f.aEditCopy->Execute();
  f.aDisplayZoomIn->Execute();
  Idle();
  EXPECT_TRUE(f.aEditPaste->Enabled());
  EXPECT_FALSE(f.aDisplayAutoZoom->Checked());
  f.aPickTransparentColor->Execute();
  Idle();
  EXPECT_TRUE(f.aPickTransparentColor->Checked());
  EXPECT_FALSE(f.aDrawSelection->Checked());
  // An empty result disables what takes it.
  f.ResultIcon->Clear();
  Idle();
  EXPECT_FALSE(f.aFileSave->Enabled());
  EXPECT_FALSE(f.aTest->Enabled());
  // The result group's image buttons show their action's picture and follow it.
  const std::pair<TImageButton*, TAction*> buttons[] = {
      {f.btSave, f.aFileSave}, {f.btTest, f.aTest}, {f.btCustomizeFolders, f.aCustomizeFolders},
      {f.btCustomizeFileTypes, f.aCustomizeFileTypes}};
  for (const auto& [button, action] : buttons) {
    EXPECT_EQ(button->Action(), action) << action->Caption();
    EXPECT_EQ(button->ImageIndex(), action->ImageIndex()) << action->Caption();
    EXPECT_FALSE(button->Enabled()) << action->Caption();
    EXPECT_FALSE(button->Hint().empty()) << action->Caption();
  }
}

TEST_F(MainActions, OpenThenSaveProposesTheSourceNameAndAlwaysWritesIco) {
  const std::string b = Picture("b.png");
  Headless().Then([&] { TypeNameAndPress(b, "&Open"); });
  F().aFileOpen->Execute();
  EXPECT_EQ(F().lbSource->Caption(), b);
  std::string proposed;
  Headless().Then([&] {
    proposed = dm->SaveIconDialog->FileName();
    TypeNameAndPress(dir.File("c.png"), "&Save");
  });
  F().aFileSave->Execute();
  EXPECT_EQ(proposed, dir.File("b.ico"));
  EXPECT_TRUE(FileExists(dir.File("c.ico")));
  EXPECT_FALSE(FileExists(dir.File("c.png")));
  TAdvancedIcon saved;
  ASSERT_TRUE(saved.LoadFromFile(dir.File("c.ico")));
  EXPECT_EQ(saved.Count(), F().ResultIcon->Count());
  Headless().Then([&] {
    proposed = dm->SaveIconDialog->FileName();
    Click(OnActiveForm<TButton>([](TButton* x) { return x->Caption() == "Cancel"; }));
  });
  F().aFileSave->Execute();
  EXPECT_EQ(proposed, dir.File("c.ico"));
}

// Save proposes the open dialog's file, never a dropped, pasted or captured
// source; once the save dialog has a name, that name.
TEST_F(MainActions, DropsAcceptOnlyFilesAndSaveStillProposesTheOpenDialogsFile) {
  const std::string d = Picture("dropped.png", 30, 30);
  std::filesystem::create_directories(dir.File("folder"));
  for (const auto& files : std::vector<std::vector<std::string>>{{dir.File("folder"), d}, {d, dir.File("folder")}}) {
    DropFiles(F().img, files, 10, 10);
    ProcessMessages();
    EXPECT_NE(F().lbSource->Caption(), d);
  }
  dm->OpenDialog->SetFileName(dir.File("opened.jpg"));
  DropFiles(F().img, {d}, 10, 10);
  ProcessMessages();
  EXPECT_EQ(F().lbSource->Caption(), d);
  EXPECT_EQ(F().SaveProposal(), dir.File("opened.ico"));
  F().aEditCopy->Execute();
  F().aEditPasteExecute(nullptr);
  EXPECT_TRUE(WaitForThePaste());
  EXPECT_EQ(F().SaveProposal(), dir.File("opened.ico"));
  // Nothing opened nor remembered: the extension alone.
  dm->OpenDialog->SetFileName("");
  EXPECT_EQ(F().SaveProposal(), ".ico");
  dm->SaveIconDialog->SetFileName(dir.File("kept.ico"));
  EXPECT_EQ(F().SaveProposal(), dir.File("kept.ico"));
}

// A file is read on the window's thread, which then answers nothing until the
// picture and its icons are in. Before the read the screen shows that: the
// Open dialog off it and the window drawn where the dialog lay (the screen
// brought up to date with the dialog hidden), the hourglass on the window;
// the hourglass stays until the load has ended, however it ends (a picture, a
// file its reader gives up, one whose reader raises), and for a dropped file
// the same. The read is caught at its reader's first progress.
TEST_F(MainActions, TheOpenDialogLeavesTheScreenAndTheHourglassShowsUntilTheLoadEnds) {
  TfmMain& f = F();
  const std::string good = Picture("good.png", 400, 300);
  std::vector<uint8_t> half = qvtest::ReadFileBytes(good);
  half.resize(half.size() / 2);
  qvtest::WriteFileBytes(dir.File("cut.png"), half);
  qvtest::WriteFileBytes(dir.File("cut.psd"), {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 64, 0, 0, 0,
                                               64, 0, 8, 0, 3});
  struct Case {
    const char* file;
    bool drop;
    bool read;    // its reader reports progress
    bool raises;  // its reader raises
  } cases[] = {
      {"good.png", false, true, false}, {"cut.png", false, true, false}, {"cut.psd", false, false, true},
      {"good.png", true, true, false},  {"cut.png", true, true, false},
  };
  const HWND window = f.Handle();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.drop ? "dropped " : "opened ") + c.file);
    const std::string file = dir.File(c.file);
    const THeadlessBackend::Window& shown = *Headless().FindWindow(window);
    const int idle = shown.cursor;
    const size_t earlier = shown.cursors.size();
    HWND dialog = nullptr;
    int flushesBefore = Headless().FlushCount();
    struct {
      bool seen = false;
      int cursor = -1;
      bool windowOnScreen = false, dialogOnScreen = true;
      int flushes = 0;
    } atRead;
    f.img->GetIO()->OnProgress = [&](TObject*, int) {
      if (atRead.seen) return;
      atRead.seen = true;
      atRead.cursor = Headless().FindWindow(window)->cursor;
      atRead.windowOnScreen = Headless().FindWindow(window)->shownAtFlush;
      const THeadlessBackend::Window* d = dialog ? Headless().FindWindow(dialog) : nullptr;
      atRead.dialogOnScreen = d && (d->shownAtFlush || d->showCommand != SW_HIDE);
      atRead.flushes = Headless().FlushCount();
    };
    bool raised = false;
    if (c.drop) {
      DropFiles(f.img, {file}, 10, 10);
      ProcessMessages();
    } else {
      Headless().Then([&] {
        dialog = Screen->ActiveForm()->Handle();
        flushesBefore = Headless().FlushCount();
        TypeNameAndPress(file, "&Open");
      });
      try {
        f.aFileOpen->Execute();
      } catch (const std::exception&) {
        raised = true;
      }
    }
    f.img->GetIO()->OnProgress = nullptr;
    EXPECT_EQ(raised, c.raises);
    EXPECT_EQ(f.lbSource->Caption() == file, std::string(c.file) == "good.png");
    EXPECT_EQ(atRead.seen, c.read);
    if (atRead.seen) {
      EXPECT_EQ(atRead.cursor, crHourGlass);
      EXPECT_GT(atRead.flushes, flushesBefore);
      EXPECT_TRUE(atRead.windowOnScreen);
      EXPECT_FALSE(atRead.dialogOnScreen);
    }
    EXPECT_EQ(dialog != nullptr, !c.drop);
    // Each cursor the window showed from the load on: the hourglass, then
    // again the one it had.
    const std::vector<int>& all = Headless().FindWindow(window)->cursors;
    std::vector<int> during(all.begin() + std::ptrdiff_t(std::min(earlier, all.size())), all.end());
    EXPECT_EQ(during, (std::vector<int>{crHourGlass, idle}));
    EXPECT_EQ(Screen->Cursor(), crDefault);
    Idle();
  }
}

// The first Save of a fresh start, the program started from its own folder:
// the dialog proposes ".ico" in the home folder's Pictures, Return there asks
// for a name, and the name typed then is written in Pictures.
TEST_F(MainActions, TheFirstSaveStartsInThePicturesFolderAndAsksForAName) {
  TFirstStart start;
  dm->OpenDialog->SetFileName("");
  std::string folder, proposed, asked;
  Headless().Then([&] {
    folder = dm->SaveIconDialog->Folder();
    proposed = OnActiveForm<TEdit>()->Text();
    PressKey(VK_RETURN);
  });
  Headless().Then([&] {
    for (int i = 0; i < Screen->ActiveForm()->ControlCount(); ++i)
      if (auto* label = dynamic_cast<TLabel*>(Screen->ActiveForm()->Controls(i))) asked += label->Caption();
    PressKey(VK_RETURN);
  });
  Headless().Then([&] {
    OnActiveForm<TEdit>()->SetText("first.ico");
    PressKey(VK_RETURN);
  });
  F().aFileSave->Execute();
  EXPECT_EQ(folder, start.Pictures());
  EXPECT_EQ(proposed, ".ico");
  EXPECT_NE(asked.find("Type a name"), std::string::npos) << asked;
  EXPECT_TRUE(FileExists(start.Pictures() + "/first.ico"));
  EXPECT_TRUE(std::filesystem::is_empty(start.program.Path()));
}

// Save writes the typed name with ".ico" in place of its extension, and asks
// about overwriting that file only, not the name the save dialog's own check
// tests (the name with ".ico" appended).
TEST_F(MainActions, SaveAsksOnlyAboutTheFileItWrites) {
  const std::string typed = dir.File("c.png");
  qvtest::WriteFileBytes(dir.File("c.png.ico"), {7});
  auto press = [](const char* caption) {
    Click(OnActiveForm<TButton>([&](TButton* b) { return b->Caption() == caption; }));
  };
  // No question (none would be answered): the dialog closes and writes c.ico.
  Headless().Then([&] { TypeNameAndPress(typed, "&Save"); });
  F().aFileSave->Execute();
  EXPECT_TRUE(FileExists(dir.File("c.ico")));
  EXPECT_EQ(qvtest::ReadFileBytes(dir.File("c.png.ico")), std::vector<uint8_t>{7});
  std::string asked;
  // With c.ico there, the question names it; No keeps the dialog open.
  qvtest::WriteFileBytes(dir.File("c.ico"), {8});
  Headless().Then([&] { TypeNameAndPress(typed, "&Save"); });
  Headless().Then([&] {
    asked = Screen->ActiveForm()->Caption();
    press("&No");
  });
  Headless().Then([&] { press("Cancel"); });
  F().aFileSave->Execute();
  EXPECT_EQ(asked, "Warning");
  EXPECT_EQ(qvtest::ReadFileBytes(dir.File("c.ico")), std::vector<uint8_t>{8});
  // The dialog keeps its own check for its other callers.
  bool canClose = false;
  dm->SaveIconDialog->SetFileName(dir.File("d.png"));
  qvtest::WriteFileBytes(dir.File("d.ico"), {9});
  dm->SaveIconDialog->OnCanClose(dm->SaveIconDialog, canClose);
  EXPECT_TRUE(canClose);
}

TEST_F(MainActions, ScreenCaptureReplacesTheSourceAtActualSize) {
  TfmMain& f = F();
  const int rebuilds = f.RebuildCount();
  f.mnToolsCaptureImageClick(nullptr);
  EXPECT_EQ(f.lbSource->Caption(), "Screenshot");
  EXPECT_EQ(f.img->GetIEBitmap()->Width(), Screen->Width());
  EXPECT_EQ(f.img->GetIEBitmap()->Height(), Screen->Height());
  EXPECT_DOUBLE_EQ(f.img->Zoom(), 100);
  EXPECT_TRUE(f.mnScale1->Checked());
  EXPECT_EQ(f.RebuildCount(), rebuilds + 1);
  EXPECT_EQ(f.WindowState(), wsNormal);
}

TEST_F(MainActions, RotationTurnsClockwiseAndFlipsMirrorWithAlpha) {
  TfmMain& f = F();
  // A 4 x 2 picture with one red pixel at the top left, half transparent elsewhere.
  auto p = Bitmap32(4, 2, [](int x, int y) { return x == 0 && y == 0 ? 0xFFFF0000u : 0x800000FFu; });
  WritePicture(dir.File("r.png"), *p);
  ASSERT_TRUE(f.LoadSourceImage(dir.File("r.png")));
  auto red = [&](int x, int y) {
    TBitmap b;
    IEBitmapToBitmap32(*f.img->GetIEBitmap(), b);
    return (Pixel32(b, x, y) & 0xFFFFFF) == 0xFF0000;
  };
  f.aRotate90->Execute();  // clockwise: the top-left pixel goes to the top right
  EXPECT_EQ(f.img->GetIEBitmap()->Width(), 2);
  EXPECT_TRUE(red(1, 0));
  f.aFlipH->Execute();
  EXPECT_TRUE(red(0, 0));
  f.aFlipV->Execute();
  EXPECT_TRUE(red(0, 3));
  EXPECT_TRUE(f.img->GetIEBitmap()->HasAlphaChannel());
  f.aRotate270->Execute();
  EXPECT_EQ(f.img->GetIEBitmap()->Width(), 4);
}

// The clipboard's DIB as a program reading it now gets it; empty for none.
std::vector<uint8_t> ClipboardDib() {
  std::vector<uint8_t> dib;
  if (!OpenClipboard(nullptr)) return dib;
  if (HANDLE h = GetClipboardData(CF_DIB)) {
    const auto* p = static_cast<const uint8_t*>(GlobalLock(h));
    dib.assign(p, p + GlobalSize(h));
    GlobalUnlock(h);
  }
  CloseClipboard();
  return dib;
}

// A picture's rows as the view holds them, for telling whether it changed.
std::vector<uint8_t> ViewRows(TfmMain& f) {
  TIEBitmap* b = f.img->GetIEBitmap();
  std::vector<uint8_t> rows{uint8_t(b->Width()), uint8_t(b->Height())};
  for (int y = 0; y < b->Height(); ++y) rows.insert(rows.end(), b->ScanLine(y), b->ScanLine(y) + 3 * b->Width());
  return rows;
}

// Ctrl+C: the clipboard is the copy's at once, and the window's loop goes on
// while the copy's pixels are written on a thread of their own (held here);
// a command that changes or replaces the picture then waits for them, so that
// what was copied is the picture as it was at Ctrl+C, and Paste pastes that
// copy once its thread has it. The whole picture and a selection, each with
// each such command.
TEST_F(MainActions, CtrlCWritesThePixelsOffTheWindowAndWhatChangesThePictureWaitsForThem) {
  TfmMain& f = F();
  const std::string first = Picture("first.png", 40, 20), second = Picture("second.png", 24, 30);
  const std::pair<const char*, std::function<void()>> commands[] = {
      {"rotate", [&] { f.aRotate90->Execute(); }},
      {"flip", [&] { f.aFlipV->Execute(); }},
      {"open", [&] { f.LoadSourceImage(second); }},
      {"capture", [&] { f.mnToolsCaptureImageClick(nullptr); }},
      {"paste", [&] { f.aEditPaste->Execute(); }},
  };
  for (const bool selected : {false, true})
    for (const auto& [name, command] : commands) {
      SCOPED_TRACE(std::string(name) + (selected ? ", a selection" : ", the whole picture"));
      ASSERT_TRUE(f.LoadSourceImage(first));
      f.img->Deselect();
      if (selected) {
        f.img->SetSelectionBase(iesbBitmap);
        f.img->Select(5, 3, 31, 17);
        f.img->SetSelectionBase(iesbClientArea);
      }
      Idle();
      ASSERT_TRUE(f.img->GetProc()->CopySelectionToClipboard());  // made at once: what Ctrl+C is to give
      const std::vector<uint8_t> copied = ClipboardDib(), before = ViewRows(f);
      ASSERT_FALSE(copied.empty());
      OpenClipboard(nullptr);
      EmptyClipboard();
      CloseClipboard();

      qvtest::TCopyHold hold;
      f.aEditCopy->Execute();
      EXPECT_EQ(hold.OnCaller(), 0);  // the window's thread wrote no pixels
      ASSERT_TRUE(hold.Holding());
      EXPECT_TRUE(IsClipboardFormatAvailable(CF_DIB));
      Idle();  // the window's round goes on: the previews rebuilt, the commands updated
      EXPECT_TRUE(f.aEditPaste->Enabled());
      EXPECT_EQ(ViewRows(f), before);
      std::thread letGo([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        hold.LetGo();
      });
      command();
      const bool paste = std::string(name) == "paste";
      // The paste waits for the copy on its own thread, the window's loop
      // going on meanwhile: its picture comes once the copy is written.
      if (paste) {
        EXPECT_TRUE(f.Pasting());
      }
      letGo.join();
      if (paste) {
        EXPECT_TRUE(WaitForThePaste());
      }
      Idle();
      EXPECT_TRUE(ClipboardDib() == copied);
      if (paste) {
        EXPECT_EQ(f.lbSource->Caption(), "Clipboard");
        EXPECT_EQ(f.img->GetIEBitmap()->Width(), selected ? 26 : 40);
      } else {
        EXPECT_NE(ViewRows(f), before);
      }
    }
}

// The picture's pixels in the rectangle, row by row, and its alpha after them
// where it has some.
std::vector<uint8_t> PixelsIn(TIEBitmap& b, int x1, int y1, int x2, int y2) {
  std::vector<uint8_t> out;
  const int bytes = std::max(1, IEBitsPerPixel(b.PixelFormat()) / 8);
  for (int y = y1; y < y2; ++y) out.insert(out.end(), b.ScanLine(y) + x1 * bytes, b.ScanLine(y) + x2 * bytes);
  if (b.HasAlphaChannel())
    for (int y = y1; y < y2; ++y) {
      const uint8_t* row = b.AlphaChannel()->ScanLine(y);
      out.insert(out.end(), row + x1, row + x2);
    }
  return out;
}

// The width of the picture the clipboard's DIB holds (0 for none).
int ClipboardDibWidth() {
  const std::vector<uint8_t> dib = ClipboardDib();
  int32_t width = 0;
  if (dib.size() >= 8) std::memcpy(&width, dib.data() + 4, 4);
  return width;
}

// Lets a copy held by hold go after seconds (a window that waits for it
// itself, the fault the hold shows, is not held for the hold's minute), or
// sooner once told; says whether it let go.
class TLetGoLater {
public:
  TLetGoLater(qvtest::TCopyHold& hold, std::chrono::milliseconds after = std::chrono::seconds(5))
      : FThread([this, &hold, after] {
          std::unique_lock<std::mutex> lock(FLock);
          if (!FChanged.wait_for(lock, after, [&] { return FTold; })) FLet = true;
          hold.LetGo();
        }) {}
  ~TLetGoLater() { Now(); }
  void Now() {
    {
      std::lock_guard<std::mutex> lock(FLock);
      FTold = true;
    }
    FChanged.notify_all();
    if (FThread.joinable()) FThread.join();
  }
  bool Let() {
    std::lock_guard<std::mutex> lock(FLock);
    return FLet;
  }

private:
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FTold = false, FLet = false;
  std::thread FThread;
};

bool PasteEnds() {
  return qvtest::WaitUntil([] { return !fmMain->Pasting(); },
                           [] {
                             ProcessMessages();
                             std::this_thread::sleep_for(std::chrono::milliseconds(1));
                           });
}

// Ctrl+V on the window's own copy of a big picture (over a megabyte of
// pixels) whose pixels are still being written (held here): the paste returns
// at once, and the window's loop goes on under the busy cursor while the
// paste's thread waits for the copy; a Copy given meanwhile waits for the
// paste and is named, and Ctrl+V again is the same paste. Once the copy is
// written, the view holds exactly the pixels copied, alpha along (the whole
// picture, a selection), and the Copy that waited copies them; no snapshot of
// the picture before is kept for an Undo the window does not have.
TEST_F(MainActions, TheWindowsOwnBigCopyIsPastedWithoutHoldingTheWindow) {
  TfmMain& f = F();
  TIEBitmap* view = f.img->GetIEBitmap();
  const struct TCase {
    const char* name;
    bool alpha, selected;
  } cases[] = {{"the whole picture", false, false}, {"with alpha", true, false}, {"a selection", false, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const PixelFn colour = [](int x, int y) {
      return uint32_t(x * 7 + y) << 16 | uint32_t(x * y) << 8 | uint32_t(y * 3 + x);
    };
    auto picture = c.alpha ? Bitmap32(900, 600, [&](int x, int y) { return colour(x, y) | uint32_t(x + y * 5) << 24; })
                           : Bitmap24(900, 600, colour);
    WritePicture(dir.File("big.png"), *picture);
    ASSERT_TRUE(f.LoadSourceImage(dir.File("big.png")));
    ASSERT_EQ(view->HasAlphaChannel(), c.alpha);
    int x1 = 0, y1 = 0, x2 = 900, y2 = 600;
    f.img->Deselect();
    if (c.selected) {
      x1 = 150, y1 = 40, x2 = 850, y2 = 580;
      f.img->SetSelectionBase(iesbBitmap);
      f.img->Select(x1, y1, x2, y2);
      f.img->SetSelectionBase(iesbClientArea);
    }
    Idle();
    const std::vector<uint8_t> copied = PixelsIn(*view, x1, y1, x2, y2);

    qvtest::TCopyHold hold;
    f.aEditCopy->Execute();
    ASSERT_TRUE(hold.Holding());
    const DWORD sequence = GetClipboardSequenceNumber();
    TLetGoLater later(hold);
    f.aEditPaste->Execute();
    EXPECT_FALSE(later.Let()) << "the paste waited for the copy on the window's thread";
    EXPECT_TRUE(f.Pasting());
    EXPECT_EQ(Screen->Cursor(), crAppStart);
    Idle();
    f.aEditCopy->Execute();
    EXPECT_EQ(f.SourceMessage(), "Copy waits for the pasted picture; Escape gives it up");
    f.aEditPaste->Execute();
    EXPECT_TRUE(f.Pasting());
    EXPECT_EQ(f.SourceMessage(), "Copy waits for the pasted picture; Escape gives it up");
    EXPECT_EQ(GetClipboardSequenceNumber(), sequence);
    later.Now();
    ASSERT_TRUE(PasteEnds());
    Idle();
    EXPECT_EQ(hold.OnCaller(), 0);
    EXPECT_EQ(f.lbSource->Caption(), "Clipboard");
    EXPECT_EQ(Screen->Cursor(), crDefault);
    ASSERT_EQ(view->Width(), x2 - x1);
    ASSERT_EQ(view->Height(), y2 - y1);
    // A selection's copy marks its pixels selected, all of them here, in an
    // alpha channel of its own.
    std::vector<uint8_t> pasted = PixelsIn(*view, 0, 0, x2 - x1, y2 - y1);
    if (!c.alpha && view->HasAlphaChannel()) {
      const size_t colours = size_t(x2 - x1) * size_t(y2 - y1) * 3;
      ASSERT_EQ(pasted.size(), colours + colours / 3);
      EXPECT_TRUE(std::all_of(pasted.begin() + ptrdiff_t(colours), pasted.end(), [](uint8_t a) { return a == 255; }));
      pasted.resize(colours);
    }
    EXPECT_TRUE(pasted == copied);
    EXPECT_NE(GetClipboardSequenceNumber(), sequence);
    EXPECT_EQ(ClipboardDibWidth(), x2 - x1);
    // The window has no Undo: nothing keeps the picture before the paste, nor
    // before a rotation, on the window's thread's time.
    EXPECT_EQ(f.img->GetProc()->UndoCount(), 0);
    f.aRotate90->Execute();
    EXPECT_EQ(f.img->GetProc()->UndoCount(), 0);
  }
}

// A paste of the window's own copy given up while the copy is still being
// written (held here), the Rotate that waited for it with it: by Escape, at
// once, or by another picture opened, which waits for the copy before it
// replaces the picture. The copy is still written whole, and Ctrl+V then
// pastes it.
TEST_F(MainActions, AnOwnPasteGivenUpWhileItsCopyIsWrittenKeepsTheCopy) {
  TfmMain& f = F();
  TIEBitmap* view = f.img->GetIEBitmap();
  const std::string big = Picture("big.png", 900, 600), other = Picture("other.png", 30, 20);
  const struct TCase {
    const char* name;
    std::function<void()> gesture;
    bool waitsForTheCopy;
    const char* says;
    int width;
  } cases[] = {{"Escape", [] { PressKey(VK_ESCAPE); }, false, "The paste was given up; Rotate Right was not done", 900},
               {"a picture opened", [&] { f.LoadSourceImage(other); }, true,
                "Another picture was opened instead; Rotate Right was not done", 30}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(f.LoadSourceImage(big));
    f.img->Deselect();
    Idle();
    const std::vector<uint8_t> copied = PixelsIn(*view, 0, 0, 900, 600);
    {
      qvtest::TCopyHold hold;
      f.aEditCopy->Execute();
      ASSERT_TRUE(hold.Holding());
      TLetGoLater later(hold, c.waitsForTheCopy ? std::chrono::milliseconds(100) : std::chrono::seconds(5));
      f.aEditPaste->Execute();
      ASSERT_TRUE(f.Pasting());
      f.aRotate90->Execute();
      c.gesture();
      ProcessMessages();
      EXPECT_EQ(later.Let(), c.waitsForTheCopy);
      EXPECT_FALSE(f.Pasting());
      EXPECT_EQ(f.SourceMessage(), c.says);
      EXPECT_EQ(view->Width(), c.width);
    }
    Idle();
    EXPECT_EQ(view->Width(), c.width) << "the copy, written after, pasted nothing";
    EXPECT_EQ(ClipboardDibWidth(), 900);
    f.aEditPaste->Execute();
    ASSERT_TRUE(PasteEnds());
    Idle();
    ASSERT_EQ(view->Width(), 900);
    EXPECT_TRUE(PixelsIn(*view, 0, 0, 900, 600) == copied);
  }
}

// Another program copies while a paste of the window's own copy waits for
// the copy's pixels (held here), a Rotate waiting for the paste: what the
// copy writes afterwards is not pasted as the other program's picture. Left
// alone, the paste ends with nothing pasted and says the clipboard was
// replaced; Ctrl+V again gives it up for the newer copy and pastes that.
// Either way the view holds no mix of the two.
TEST_F(MainActions, AnotherProgramCopyingWhileAnOwnPasteWaitsIsNotPastedAsTheOwnCopy) {
  TfmMain& f = F();
  TIEBitmap* view = f.img->GetIEBitmap();
  const std::string big = Picture("big.png", 900, 600);
  TIEBitmap other(30, 20, ie24RGB);
  const std::vector<uint8_t> dib = CopyBitmapToPackedDIB(other, 0, 0, 0, 0, 96, 96);
  const struct TCase {
    const char* name;
    bool pasteAgain;
    const char* says;
    int width;
  } cases[] = {{"left alone", false,
                "The clipboard was replaced before its picture came: nothing was pasted; Rotate Right was not done", 900},
               {"Ctrl+V again", true, "The paste was given up for the newer copy; Rotate Right was not done", 30}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(f.LoadSourceImage(big));
    f.img->Deselect();
    Idle();
    {
      qvtest::TCopyHold hold;
      f.aEditCopy->Execute();
      ASSERT_TRUE(hold.Holding());
      TLetGoLater later(hold);
      f.aEditPaste->Execute();
      ASSERT_TRUE(f.Pasting());
      f.aRotate90->Execute();
      ASSERT_TRUE(PromiseClipboardContents({{CF_DIB, [dib](const TClipboardFetchRequest&) -> HANDLE {
                                               HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, dib.size());
                                               std::memcpy(GlobalLock(block), dib.data(), dib.size());
                                               GlobalUnlock(block);
                                               return block;
                                             }}}));
      if (c.pasteAgain) f.aEditPaste->Execute();
      later.Now();
      ASSERT_TRUE(PasteEnds());
      EXPECT_FALSE(later.Let());
    }
    Idle();
    EXPECT_EQ(f.SourceMessage(), c.says);
    EXPECT_EQ(view->Width(), c.width);
    EXPECT_EQ(f.lbSource->Caption(), c.pasteAgain ? "Clipboard" : big);
  }
}

// The program holding the clipboard's picture ends after Paste chose it and
// before any of it was asked for (the window heard of the end before the
// paste's thread came to fetch it): its copy went with it, the clipboard is
// left empty, and the line says the picture never came because its program
// ended, not only that it could not be read.
TEST_F(MainActions, APictureWhoseProgramEndedBeforeItWasAskedForNeverCame) {
  TfmMain& f = F();
  ASSERT_TRUE(f.LoadSourceImage(Picture("first.png")));
  Idle();
  ASSERT_TRUE(PromiseClipboardContents({{CF_DIB, [](const TClipboardFetchRequest&) -> HANDLE {
                                           PromiseClipboardContents({});  // the program and its copy are gone
                                           return nullptr;
                                         }}}));
  f.aEditPaste->Execute();
  ASSERT_TRUE(PasteEnds());
  Idle();
  EXPECT_EQ(f.SourceMessage(), "The picture on the clipboard never came: its program ended");
}

// Capture lets the window's loop run while the window gets out of the way: a
// Ctrl+C waiting in the queue is taken up then, and its thread reads the
// picture the shot is about to replace. The shot waits for it. Its pixels are
// held here until Capture has returned (or for a second and a half, Capture
// waiting for them meanwhile).
TEST_F(MainActions, ACtrlCTakenUpDuringACaptureIsWrittenBeforeTheShotReplacesThePicture) {
  TfmMain& f = F();
  ASSERT_TRUE(f.LoadSourceImage(Picture("first.png")));
  f.img->Deselect();
  Idle();
  ASSERT_TRUE(f.img->GetProc()->CopySelectionToClipboard());  // made at once: what Ctrl+C is to give
  const std::vector<uint8_t> copied = ClipboardDib();
  ASSERT_FALSE(copied.empty());
  OpenClipboard(nullptr);
  EmptyClipboard();
  CloseClipboard();

  qvtest::TCopyHold hold;
  std::mutex lock;
  std::condition_variable changed;
  bool returned = false, heldPastReturn = false;
  std::thread letGo([&] {
    if (hold.Holding()) {
      std::unique_lock<std::mutex> wait(lock);
      heldPastReturn = changed.wait_for(wait, std::chrono::milliseconds(1500), [&] { return returned; });
    }
    hold.LetGo();
  });
  PressKey('C', {ssCtrl});
  f.mnToolsCaptureImageClick(nullptr);
  {
    std::lock_guard<std::mutex> done(lock);
    returned = true;
  }
  changed.notify_all();
  letGo.join();
  EXPECT_EQ(hold.Held(), 1);
  EXPECT_FALSE(heldPastReturn);
  EXPECT_EQ(f.lbSource->Caption(), "Screenshot");
  EXPECT_TRUE(ClipboardDib() == copied);
}

TEST_F(MainActions, TheFilterChooserRebuildsWhileOpenAndCancelPutsTheFilterBack) {
  TfmMain& f = F();
  const int rebuilds = f.RebuildCount();
  int filterWhileOpen = -1, rebuildsWhileOpen = 0;
  auto clickItem = [](int i) {
    TListBox* list = OpenResampleFilterChooser()->ListBox;
    const TRect r = list->ItemRect(i);
    Click(list, r.left + 4, r.top + 2);
  };
  Headless().Then([&] { clickItem(5); });  // Lanczos3
  Headless().Then([&] {
    // The idle round runs while the chooser is open.
    filterWhileOpen = f.FilterIndex;
    rebuildsWhileOpen = f.RebuildCount();
    Click(OpenResampleFilterChooser()->btCancel);
  });
  f.btSelrfClick(nullptr);
  EXPECT_EQ(filterWhileOpen, 5);
  EXPECT_GT(rebuildsWhileOpen, rebuilds);
  EXPECT_EQ(f.FilterIndex, 9);
  EXPECT_TRUE(f.RebuildPending);
  Idle();
  // None with OK unticks Smooth resample; another filter ticks it again.
  Headless().Then([&] { clickItem(0); });
  Headless().Then([&] { Click(OpenResampleFilterChooser()->btOk); });
  f.btSelrfClick(nullptr);
  EXPECT_EQ(f.FilterIndex, 0);
  EXPECT_FALSE(f.cbIconszSmooth->Checked());
  Headless().Then([&] { clickItem(2); });
  Headless().Then([&] { Click(OpenResampleFilterChooser()->btOk); });
  f.btSelrfClick(nullptr);
  EXPECT_EQ(f.FilterIndex, 2);
  EXPECT_TRUE(f.cbIconszSmooth->Checked());
}

// Where the filter chooser comes when Resampling filter is given with the
// pointer resting at the place; the chooser is cancelled.
TRect ChooserShownWithThePointerAt(TfmMain& f, TPoint pointer) {
  Mouse->SetCursorPos(pointer);
  TRect shown{};
  Headless().Then([&] {
    shown = OpenResampleFilterChooser()->BoundsRect();
    Click(OpenResampleFilterChooser()->btCancel);
  });
  f.mnResamplingFilter->Click();
  return shown;
}

// The chooser opens with its right edge at the pointer, its middle at the
// pointer's height, where the mouse gave the command over the window. From the
// keyboard, with the pointer resting in the screen's corner or on the menu
// bar, it opens by the window all the same: left of the "..." button.
TEST_F(MainActions, TheFilterChooserOpensByTheWindowWhereverThePointerRests) {
  TfmMain& f = F();
  const TRect window = f.BoundsRect();
  const TPoint picture = f.img->ClientToScreen(Point(f.img->Width() / 2, f.img->Height() / 2));
  const TPoint button = f.btSelrf->ClientToScreen(Point(f.btSelrf->Width() / 2, f.btSelrf->Height() / 2));
  const struct {
    const char* name;
    TPoint pointer, at;  // where the pointer rests, where the chooser's right middle comes
  } cases[] = {
      {"the screen's corner", {0, 0}, button},
      {"the menu bar", f.ClientToScreen(Point(20, -10)), button},
      {"the picture", picture, picture},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TRect shown = ChooserShownWithThePointerAt(f, c.pointer);
    EXPECT_EQ(shown.right, c.at.x);
    EXPECT_EQ(shown.top, c.at.y - (shown.bottom - shown.top) / 2);
    EXPECT_TRUE(shown.left >= window.left && shown.top >= window.top && shown.right <= window.right &&
                shown.bottom <= window.bottom);
  }
}

// The window on a screen right of the primary one: the chooser opens by it
// there, from the mouse and from the keyboard alike, not pulled onto the
// primary screen.
TEST_F(MainActions, TheFilterChooserOpensByTheWindowOnAScreenBesideThePrimary) {
  TfmMain& f = F();
  const TRect second{Screen->Width(), 0, Screen->Width() + 1280, 1024};
  Headless().SetOtherWorkAreas({second});
  struct TRestore {
    ~TRestore() { Headless().SetOtherWorkAreas({}); }
  } restore;
  f.SetBounds(second.left + 100, 100, f.Width(), f.Height());
  const TPoint picture = f.img->ClientToScreen(Point(f.img->Width() / 2, f.img->Height() / 2));
  const TPoint button = f.btSelrf->ClientToScreen(Point(f.btSelrf->Width() / 2, f.btSelrf->Height() / 2));
  const struct {
    const char* name;
    TPoint pointer, at;  // where the pointer rests, where the chooser's right middle comes
  } cases[] = {
      {"the picture", picture, picture},
      {"the primary screen's corner", {0, 0}, button},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TRect shown = ChooserShownWithThePointerAt(f, c.pointer);
    EXPECT_EQ(shown.right, c.at.x);
    EXPECT_EQ(shown.top, c.at.y - (shown.bottom - shown.top) / 2);
    EXPECT_GE(shown.left, second.left);
  }
}

// The primary screen right of another one (a panel of 1024 x 600 at 0,0),
// the window on the primary: the chooser opens by the pointer over the window,
// or by the button from the keyboard, not pulled towards 0,0 as though the
// primary screen started there.
TEST_F(MainActions, TheFilterChooserOpensByTheWindowOnAPrimaryRightOfAnotherScreen) {
  TfmMain& f = F();
  Headless().SetPrimaryOrigin({1024, 0});
  Headless().SetOtherWorkAreas({{0, 0, 1024, 570}});
  struct TRestore {
    ~TRestore() {
      Headless().SetPrimaryOrigin({0, 0});
      Headless().SetOtherWorkAreas({});
    }
  } restore;
  const TRect primary = Screen->PrimaryRect();
  f.SetBounds(primary.right - f.Width() - 20, 100, f.Width(), f.Height());
  const TPoint picture = f.img->ClientToScreen(Point(f.img->Width() / 2, f.img->Height() / 2));
  const TPoint button = f.btSelrf->ClientToScreen(Point(f.btSelrf->Width() / 2, f.btSelrf->Height() / 2));
  const struct {
    const char* name;
    TPoint pointer, at;  // where the pointer rests, where the chooser's right middle comes
  } cases[] = {
      {"the picture", picture, picture},
      {"the primary screen's corner", {primary.left, primary.top}, button},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TRect shown = ChooserShownWithThePointerAt(f, c.pointer);
    EXPECT_EQ(shown.right, c.at.x);
    EXPECT_EQ(shown.top, c.at.y - (shown.bottom - shown.top) / 2);
    EXPECT_GE(shown.left, primary.left);
  }
}

TEST_F(MainActions, ColourPickModeTakesThePixelAndGivesTheSelectionBack) {
  TfmMain& f = F();
  auto p = Bitmap32(20, 20, [](int x, int) { return x < 10 ? 0xFF102030u : 0x00000000u; });
  WritePicture(dir.File("pick.png"), *p);
  ASSERT_TRUE(f.LoadSourceImage(dir.File("pick.png")));
  f.img->Select(f.img->BitmapToScreenX(2), f.img->BitmapToScreenY(2), f.img->BitmapToScreenX(8), f.img->BitmapToScreenY(8));
  ASSERT_TRUE(f.img->Selected());
  const int stack = f.img->SelectionStackCount();
  f.aPickTransparentColor->Execute();
  EXPECT_TRUE(f.InColorPickMode());
  EXPECT_TRUE(f.rbIcontrColor->Checked());
  EXPECT_FALSE(f.img->Selected());
  EXPECT_EQ(f.img->SelectionStackCount(), stack + 1);
  // Over a transparent pixel no colour; over an opaque one its colour.
  const int tx = f.img->BitmapToScreenX(15), ox = f.img->BitmapToScreenX(4), y = f.img->BitmapToScreenY(10);
  MouseMove(f.img, tx, y);
  ProcessMessages();
  EXPECT_EQ(uint32_t(f.btIcontrColor24->Color()), 0x1FFFFFFFu);
  MouseMove(f.img, ox, y);
  ProcessMessages();
  EXPECT_EQ(uint32_t(f.btIcontrColor24->Color()), 0x302010u);
  MouseUp(f.img, ox, y);
  ProcessMessages();
  EXPECT_FALSE(f.InColorPickMode());
  EXPECT_TRUE(f.img->Selected());
  EXPECT_EQ(f.img->SelectionStackCount(), stack);
  EXPECT_TRUE(f.RebuildPending);
  // Leaving the mode through Selection gives the selection back as well.
  f.aPickTransparentColor->Execute();
  f.aDrawSelection->Execute();
  EXPECT_FALSE(f.InColorPickMode());
  EXPECT_TRUE(f.img->Selected());
  EXPECT_EQ(f.img->SelectionStackCount(), stack);
}

// Picking runs at every mouse move: over a 24-megapixel photo it reads the
// pixel under the pointer, and no copy of the picture per move.
TEST_F(MainActions, PickingOverALargePhotoReadsOnePixelAMove) {
  TfmMain& f = F();
  TIEBitmap* picture = f.img->GetIEBitmap();
  picture->Allocate(6000, 4000, ie24RGB);
  for (int y = 0; y < 4000; ++y) {
    auto* row = static_cast<uint8_t*>(picture->ScanLine(y));
    for (int x = 0; x < 6000; ++x) row[x * 3] = uint8_t(x), row[x * 3 + 1] = uint8_t(y), row[x * 3 + 2] = 0x55;
  }
  picture->AlphaChannel();  // opaque
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) picture->SetAlpha(x, y, 0);
  f.img->Update();
  f.img->Fit();
  f.aPickTransparentColor->Execute();
  ASSERT_TRUE(f.InColorPickMode());
  auto peak = [] {
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    return use.ru_maxrss;  // kilobytes
  };
  // Peak memory shows a per-move copy without timing anything (a timed check
  // would fail on a loaded machine); the speed itself is the benchmarks' business.
  const long before = peak();
  for (int i = 0; i < 100; ++i) f.imgMouseMove(f.img, {}, f.img->BitmapToScreenX(i * 59), f.img->BitmapToScreenY(i * 39));
  EXPECT_LT(peak() - before, 16 * 1024);  // a 32-bit copy would be 96 MB
  // The colour is the pixel's; a clear pixel gives none.
  const int sx = f.img->BitmapToScreenX(3000), sy = f.img->BitmapToScreenY(2000);
  const int x = f.img->ScreenToBitmapX(sx), y = f.img->ScreenToBitmapY(sy);
  EXPECT_EQ(uint32_t(f.PickColorAt(sx, sy)), RGB(0x55, uint8_t(y), uint8_t(x)));
  EXPECT_EQ(uint32_t(f.PickColorAt(f.img->BitmapToScreenX(10), f.img->BitmapToScreenY(10))), 0x1FFFFFFFu);
}

TEST_F(MainActions, SideGripsFreeTheSquareRuleAndShiftToo) {
  TfmMain& f = F();
  for (int grip : {0, 1, 4}) {
    f.img->SetKeepSelectionSquare(false);
    f.imgMouseInResizingGrip(f.img, grip);
    EXPECT_TRUE(f.img->KeepSelectionSquare()) << grip;
  }
  for (int grip : {5, 8}) {
    f.imgMouseInResizingGrip(f.img, grip);
    EXPECT_FALSE(f.img->KeepSelectionSquare()) << grip;
  }
  f.imgMouseInResizingGrip(f.img, 0);
  f.imgMouseMove(f.img, {ssShift}, 5, 5);
  EXPECT_FALSE(f.img->KeepSelectionSquare());
}

TEST_F(MainActions, DefaultSettingsKeepTheFilterAndTheCustomColour) {
  TfmMain& f = F();
  f.FilterIndex = irfLanczos3;
  f.btIcontrColor24->SetColor(0x123456);
  f.trHue->SetPosition(40);
  f.cbShadow32->SetChecked(true);
  f.lbStyles->SetItemIndex(3);
  f.rbIcontrLeftBottom->SetChecked(true);
  Click(f.btDefault);
  ProcessMessages();
  EXPECT_EQ(f.FilterIndex, 5);
  EXPECT_EQ(uint32_t(f.btIcontrColor24->Color()), 0x123456u);
  EXPECT_EQ(f.trHue->Position(), 0);
  EXPECT_FALSE(f.cbShadow32->Checked());
  EXPECT_EQ(f.lbStyles->ItemIndex(), 0);
  EXPECT_TRUE(f.rbIcontrNone->Checked());
  EXPECT_TRUE(f.RebuildPending);
}

TEST_F(MainActions, TestShowsTheResultInTheTestWindowAndKeypadZooms) {
  TfmMain& f = F();
  int images = 0;
  Headless().Then([&] {
    images = OpenTestIconWindow()->Icon_->Count();
    Click(OpenTestIconWindow()->btClose);
  });
  PressKey('T', {ssCtrl});
  ProcessMessages();
  EXPECT_EQ(images, f.ResultIcon->Count());
  Click(f.img);
  ProcessMessages();
  const double zoom = f.img->Zoom();
  PressKey(VK_ADD);
  ProcessMessages();
  EXPECT_DOUBLE_EQ(f.img->Zoom(), zoom * 2);
  f.mnScale200->Click();
  EXPECT_TRUE(f.mnScale200->Checked());
  f.aDisplayAutoZoom->Execute();
  EXPECT_TRUE(f.img->AutoFit());
}

}  // namespace
