// The main window on the headless back end, driven as a user drives it: the
// start with the example picture, sources of every kind loaded from files,
// option changes served at once or at the next idle moment, and the icon that
// Save writes.
#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <memory>
#include <string>

#include "app/config_file.h"
#include "app/data_module.h"
#include "app/dialogs/select_color.h"
#include "app/main_window.h"
#include "app/picture_transfer.h"
#include "app/program_log.h"
#include "app/program_start.h"
#include "imaging/views/image_view.h"
#include "base/registry_helpers.h"
#include "app_data_model.h"
#include "app_test_util.h"
#include "hang_limit.h"
#include "main_window_fixture.h"
#include "base/image_button.h"
#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_proc.h"
#include "imaging/io/image_lib_io.h"
#include "imaging/io/io_params.h"
#include "imaging/io/picture_adapters.h"
#include "platform/graphics/graphics_picture.h"
#include "imaging/core/ie_bitmap.h"
#include "imaging/special/jpeg2000/j2000_filter.h"
#include "platform/ui/com_ctrls.h"
#include "platform/ui/ext_ctrls.h"
#include "platform/ui/headless/headless_backend.h"
#include "platform/ui/std_ctrls.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/threads.h"
#include "platform/win/registry.h"
#include "saved_icon_checks.h"
#include "dialogs/dialog_run.h"
#include "icons/icon_library.h"
#include "platform/ui/menus.h"
#include "platform/ui/actions.h"
#include "app/dialogs/icon_grid.h"
#include "app/dialogs/icon_file_dialogs.h"
#include "platform/win/shell.h"
#include "tests/icons/mingw_samples.h"
#include "test_support.h"

using namespace apptest;

namespace {

// The pictures of the toolbar strip the generator draws.
constexpr int kToolbarGlyphs = 25;

// Writes a picture file through the library's writers (by extension).
void WritePicture(const std::string& file, TBitmap& picture) {
  TIEBitmap ie;
  Bitmap32ToIEBitmap(picture, ie);
  if (picture.PixelFormat() != pf32bit) ie.RemoveAlphaChannel();
  auto io = TImageLibIO::CreateForBitmap(&ie);
  io->SaveFile(file);
  ASSERT_FALSE(io->Aborting()) << file;
}

class MainWindow : public MainWindowFixture {
protected:
  // Runs the loop until nothing is queued, then one idle round as the loop
  // would when it runs out of messages.
  static void Idle() {
    headless::ProcessMessages();
    fmMain->ProcessPendingUpdates();
    headless::ProcessMessages();
  }
  // The idle moment after a change of the settings, as the loop has it, and
  // the time they wait before they are written.
  static void LetTheSettingsBeWritten() {
    bool done = true;
    headless::ProcessMessages();
    fmMain->AppIdle(Application, done);
    Headless().AdvanceClock(1100);
    headless::ProcessMessages();
  }
  // Closes the window by its close box: the captions of the boxes it showed
  // meanwhile (each answered with Return).
  static std::vector<std::string> CloseTellingBoxes() {
    std::vector<std::string> boxes;
    Headless().Then([&] {
      boxes.push_back(Screen->ActiveForm()->Caption());
      headless::PressKey(VK_RETURN);
    });
    headless::CloseWindow(fmMain);
    headless::ProcessMessages();
    Headless().ClearScript();
    return boxes;
  }
  // What Default Settings leaves, with the whole picture as source.
  static void DefaultSettings(int style, bool background) {
    TfmMain& f = *fmMain;
    f.lbStyles->SetItemIndex(style);
    f.rbIcontrNone->SetChecked(true);
    for (TTrackBar* t : {f.trHue, f.trSaturation, f.trLightness, f.trOpacity}) t->SetPosition(0);
    f.cbColorize->SetChecked(false);
    f.cbMergeBG->SetChecked(background);
    f.cbIconszShrink->SetChecked(true);
    f.cbIconszZoom->SetChecked(false);
    f.cbIconszStoreProportions->SetChecked(true);
    f.cbIconszSmooth->SetChecked(true);
    for (TCheckBox* b : {f.cbStyle48, f.cbStyle32, f.cbStyle16, f.cbEffects48, f.cbEffects32, f.cbEffects16})
      b->SetChecked(true);
    for (TCheckBox* b : {f.cbShadow48, f.cbShadow32, f.cbShadow16}) b->SetChecked(false);
    f.img->Deselect();
    f.RebuildPending = true;
  }
};

TEST_F(MainWindow, FirstActivationShowsTheExampleWithSelectionStyleAndPreviews) {
  TfmMain& f = *fmMain;
  EXPECT_TRUE(f.Activated);
  EXPECT_EQ(f.lbSource->Caption(), std::string(QV_BINARY_DIR) + "/data/example.jpg");
  EXPECT_EQ(f.SourceMessage(), "");
  EXPECT_EQ(f.FilterIndex, 9);
  EXPECT_EQ(f.il->Count(), kToolbarGlyphs);  // from buttons.png
  EXPECT_EQ(f.trSharpness->Position(), 6);  // a JPEG larger than 48 pixels
  // A 140 x 140 square of the view's centre, in picture pixels at the fitted zoom.
  ASSERT_TRUE(f.img->Selected());
  TRect s{};
  f.img->SelectedRect(s.left, s.top, s.right, s.bottom);
  EXPECT_NEAR((s.right - s.left) * f.img->Zoom() / 100, 140, 2);
  EXPECT_NEAR(s.right - s.left, s.bottom - s.top, 1);  // view pixels rounded to picture pixels
  EXPECT_EQ(f.lbStyles->ItemIndex(), 11);
  EXPECT_EQ(f.lbStyles->Count(), f.StyleLibrary->Icons().Count() + 1);
  EXPECT_EQ(Shapes(*f.ResultIcon),
            (std::vector<std::string>{"48x48x8", "32x32x8", "16x16x8", "48x48x32", "32x32x32", "16x16x32"}));
  Idle();
  EXPECT_FALSE(f.ThumbnailsPending);
  EXPECT_EQ(f.StyleStrip->Height(), 48 * f.lbStyles->Count());
  f.SaveToPng(OutputFile("main_window.png"));

  // The 48-pixel preview shows the styled picture: not one flat colour.
  TBitmap* backing = f.Backing();
  const TRect p = f.pb48->FormRect();
  const int top = p.top + f.ClientTop();
  std::set<uint32_t> colours;
  for (int y = top; y < top + 48; ++y)
    for (int x = p.left; x < p.left + 48; ++x) colours.insert(static_cast<uint32_t*>(backing->ScanLine(y))[x] & 0xFFFFFF);
  EXPECT_GT(colours.size(), 20u);
}

// The style list's rows: the thumbnail's column (53 pixels) in the list
// colour, the rest of the chosen style's row in the highlight colour.
TEST_F(MainWindow, TheChosenStyleRowIsHighlightedBesideItsThumbnail) {
  TfmMain& f = *fmMain;
  Idle();
  TListBox* list = f.lbStyles;
  ASSERT_EQ(list->ItemIndex(), 11);
  list->SetTopIndex(9);
  Idle();
  TBitmap shot;
  shot.SetPixelFormat(pf24bit);
  shot.SetSize(list->Width(), list->Height());
  list->PaintTo(shot.Canvas(), 0, 0);
  WritePicture(OutputFile("style_list_rows.png"), shot);
  // A pixel of a row, x from the row's left edge (item rectangles are in the
  // picture's coordinates).
  auto at = [&](int index, int x) {
    const TRect r = list->ItemRect(index);
    return uint32_t(shot.Canvas()->Pixels(r.left + x, (r.top + r.bottom) / 2)) & 0xFFFFFF;
  };
  const uint32_t face = uint32_t(ColorToRGB(clBtnFace)), highlight = uint32_t(ColorToRGB(clHighlight));
  ASSERT_NE(face, highlight);
  for (int x : {0, 1, 52}) EXPECT_EQ(at(11, x), face) << x;
  for (int x : {53, 60, int(list->ItemRect(11).right - list->ItemRect(11).left) - 1}) EXPECT_EQ(at(11, x), highlight) << x;
  for (int x : {1, 52, 60}) EXPECT_EQ(at(10, x), face) << x;
}

// The option boxes of the two groups are found on the form by name, as a form
// resource names them, with their captions and first state.
TEST_F(MainWindow, OptionBoxesAreFoundByNameWithTheirCaptionsAndFirstState) {
  struct Box {
    const char* name;
    const char* caption;
    bool checked;
  };
  const Box boxes[] = {
      {"cbIconszShrink", "&Shrink to fit", true},
      {"cbIconszZoom", "&Zoom to fit", false},
      {"cbIconszStoreProportions", "Constrain proportions", true},
      {"cbIconszSmooth", "Smooth resample", true},
      {"rbIcontrNone", "&As is", true},
      {"rbIcontrColor", "Custom color", false},
      {"rbIcontrLeftBottom", "L&eft bottom pixel", false},
  };
  for (const Box& b : boxes) {
    SCOPED_TRACE(b.name);
    TComponent* c = fmMain->FindComponent(b.name);
    ASSERT_NE(c, nullptr);
    if (auto* check = dynamic_cast<TCheckBox*>(c)) {
      EXPECT_EQ(check->Caption(), b.caption);
      EXPECT_EQ(check->Checked(), b.checked);
    } else if (auto* radio = dynamic_cast<TRadioButton*>(c)) {
      EXPECT_EQ(radio->Caption(), b.caption);
      EXPECT_EQ(radio->Checked(), b.checked);
    } else {
      ADD_FAILURE() << "neither a check box nor a radio button";
    }
  }
}

// JPEG 2000 files and code streams open like any other source, with the
// sharpness preset of photographs.
TEST_F(MainWindow, OpensJpeg2000FilesAndCodeStreams) {
  TIEBitmap picture(90, 70, ie24RGB);
  for (int y = 0; y < 70; ++y)
    for (int x = 0; x < 90; ++x) picture.SetPixelRGB(x, y, TRGB{uint8_t(x * 2), uint8_t(y * 3), uint8_t(200 - x)});
  for (const char* name : {"photo.jp2", "photo.j2k"}) {
    SCOPED_TRACE(name);
    TIOParamsVals params(nullptr);
    params.J2000Rate = 1;  // lossless
    std::atomic<bool> abort{false};
    TProgressRecord progress;
    progress.AbortFlag = &abort;
    TMemoryStream s;
    WriteJ2000Stream(s, picture, params, std::string(name).ends_with(".j2k") ? 1 : 0, progress);
    ASSERT_FALSE(abort);
    qvtest::WriteFileBytes(dir.File(name), std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size()));
    fmMain->trSharpness->SetPosition(0);
    ASSERT_TRUE(fmMain->LoadSourceImage(dir.File(name)));
    EXPECT_EQ(fmMain->SourceMessage(), "");
    EXPECT_EQ(fmMain->trSharpness->Position(), 6);
    TIEBitmap* shown = fmMain->img->GetIEBitmap();
    ASSERT_EQ(shown->Width(), 90);
    EXPECT_EQ(shown->GetPixelRGB(10, 20), (TRGB{20, 60, 190}));
    Idle();
    fmMain->SaveToPng(OutputFile(std::string("main_window_") + name + ".png"));
    // The picture registry (the file dialogs' previews) reads them through the
    // library's classes the main window registered.
    TPicture registry;
    registry.LoadFromFile(dir.File(name));
    auto* graphic = dynamic_cast<TIEGraphicBase*>(registry.Graphic());
    ASSERT_NE(graphic, nullptr);
    EXPECT_EQ(graphic->FileType(), std::string(name).ends_with(".j2k") ? ioJ2K : ioJP2);
    EXPECT_EQ(graphic->Width(), 90);
    EXPECT_EQ(graphic->Height(), 70);
  }
  for (const char* suffix : {"jpc", "J2C"}) EXPECT_TRUE(FileFormatClass(suffix) == TGraphicClass::Of<TIEJ2KImage>());
}

struct RoadCase {
  const char* name;
  const char* file;
  std::function<std::unique_ptr<TBitmap>()> picture;
  bool background;
  int style;
  int sharpness;  // the preset the load gives
  int rows[3][2];
};
// How the case reads in the test list and in a failure.
void PrintTo(const RoadCase& c, std::ostream* os) { *os << c.name; }

std::unique_ptr<TBitmap> Gradient100x60() {
  return Bitmap24(100, 60, [](int x, int y) { return 0xFF000000u | uint32_t(x * 2) << 16 | uint32_t(y * 4) << 8 | 0x40u; });
}

class MainWindowRoadOracle : public MainWindow, public ::testing::WithParamInterface<RoadCase> {};

TEST_P(MainWindowRoadOracle, SavedIconFromDefaultSettingsWithoutSelection) {
  const RoadCase& c = GetParam();
  const std::string source = dir.File(c.file);
  auto picture = c.picture();
  WritePicture(source, *picture);
  ASSERT_TRUE(fmMain->LoadSourceImage(source));
  EXPECT_EQ(fmMain->trSharpness->Position(), c.sharpness);
  // The selection kept from the picture before is not wanted here:
  // DefaultSettings removes it.
  DefaultSettings(c.style, c.background);
  Idle();
  const std::string ico = dir.File("result.ico");
  fmMain->ResultIcon->SaveToFile(ico);
  ExpectSavedIcon(ico, SavedIconExpectation{c.name, c.background, c.style,
                                            {{c.rows[0][0], c.rows[0][1]},
                                             {c.rows[1][0], c.rows[1][1]},
                                             {c.rows[2][0], c.rows[2][1]}}});
}

INSTANTIATE_TEST_SUITE_P(
    Sources, MainWindowRoadOracle,
    ::testing::Values(
        RoadCase{"bmp100x60", "a.bmp", Gradient100x60, false, 0, 0, {{10, 37}, {6, 25}, {3, 12}}},
        RoadCase{"pngAlphaGradient64",
                 "b.png",
                 [] {
                   return Bitmap32(64, 64, [](int x, int y) { return uint32_t(x * 4) << 24 | uint32_t(y * 4) << 8 | 0x80u; });
                 },
                 false,
                 0,
                 0,
                 {{-1, -1}, {-1, -1}, {-1, -1}}},
        RoadCase{"large1000x500",
                 "c.png",
                 [] {
                   return Bitmap24(1000, 500,
                                   [](int x, int y) { return 0xFF000000u | uint32_t(x % 256) << 16 | uint32_t(y % 256); });
                 },
                 false,
                 0,
                 0,
                 {{12, 35}, {8, 23}, {4, 11}}},
        RoadCase{"jpegSharpened",
                 "d.jpg",
                 [] {
                   return Bitmap24(120, 80, [](int x, int y) {
                     return 0xFF000000u | uint32_t(x * 2) << 16 | uint32_t(y * 3) << 8 | uint32_t((x + y) % 200);
                   });
                 },
                 false,
                 0,
                 6,
                 {{8, 39}, {-1, -1}, {-1, -1}}},
        RoadCase{"style1", "e.bmp", [] {
                   return Bitmap24(64, 64, [](int x, int y) { return 0xFF000000u | uint32_t(x * 4) << 16 | uint32_t(y * 4) << 8; });
                 },
                 false, 1, 0, {{-1, -1}, {-1, -1}, {-1, -1}}},
        RoadCase{"backgroundWhite", "f.bmp", Gradient100x60, true, 0, 0, {{0, 47}, {0, 31}, {0, 15}}}),
    [](const ::testing::TestParamInfo<RoadCase>& p) { return std::string(p.param.name); });

// Sources the window cannot use: the red message for five seconds, the base
// icon as it was, and no rebuild.
TEST_F(MainWindow, UnusableSourcesShowTheRedMessageAndKeepTheIcon) {
  struct Case {
    const char* file;
    std::vector<uint8_t> bytes;
    bool unknownFormat;  // else: the icon file gives no image
    const char* reason;  // the reader's, after the file's name
  };
  const std::vector<Case> cases = {
      {"noise.dat", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'}, true, nullptr},
      {"empty.png", {}, true, "the data ends early"},
      // A Targa header whose pixels are missing.
      {"cut.tga", {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 64, 0, 64, 0, 24, 0, 0x10}, true, "the data cannot fill the rows"},
      // An icon directory whose only entry points past the end of the file.
      {"none.ico", {0, 0, 1, 0, 1, 0, 32, 32, 0, 0, 1, 0, 32, 0, 0, 4, 0, 0, 22, 0, 0, 0}, false, nullptr},
  };
  const std::vector<std::string> before = Shapes(*fmMain->BaseIcon);
  for (const Case& c : cases) {
    const std::string file = dir.File(c.file);
    qvtest::WriteFileBytes(file, c.bytes);
    const int rebuilds = fmMain->RebuildCount();
    const bool loaded = fmMain->LoadSourceImage(file);
    EXPECT_FALSE(loaded) << c.file;
    const std::string message = fmMain->SourceMessage();
    if (c.unknownFormat)
      EXPECT_EQ(message, "Unknown file format: " + file + (c.reason ? std::string(": ") + c.reason : ""));
    else
      EXPECT_EQ(message, NoImageSourceMessage(file));
    EXPECT_FALSE(fmMain->lbSource->Visible());
    EXPECT_EQ(fmMain->RebuildCount(), rebuilds) << c.file;
    EXPECT_EQ(Shapes(*fmMain->BaseIcon), before);
    // The message goes after five seconds.
    Headless().AdvanceClock(4990);
    headless::ProcessMessages();
    EXPECT_EQ(fmMain->SourceMessage(), message);
    Headless().AdvanceClock(20);
    headless::ProcessMessages();
    EXPECT_EQ(fmMain->SourceMessage(), "");
    EXPECT_TRUE(fmMain->lbSource->Visible());
  }
}

// A GIF goes through the library's GIF filter into the view.
TEST_F(MainWindow, AGifSourceLoadsIntoTheView) {
  TIEBitmap picture(30, 20, ie24RGB);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) picture.SetPixelRGB(x, y, MakeRGB(uint8_t(x * 8), uint8_t(y * 12), 90));
  const std::string file = dir.File("source.gif");
  auto io = TImageLibIO::CreateForBitmap(&picture);
  io->SaveFile(file);
  ASSERT_FALSE(io->Aborting());
  EXPECT_TRUE(fmMain->LoadSourceImage(file));
  EXPECT_EQ(fmMain->SourceMessage(), "");
  EXPECT_EQ(fmMain->img->GetIEBitmap()->Width(), 30);
  EXPECT_EQ(fmMain->img->GetIEBitmap()->Height(), 20);
}

// A copy on the clipboard wider than the view can hold (one row of 65537
// pixels, as the library copies it) pastes as a file of that size opens: not
// at all, with a message; the view keeps its picture.
TEST_F(MainWindow, APictureTooLargeForTheViewPastesNothing) {
  TIEBitmap wide(65537, 1, ie24RGB);
  ASSERT_TRUE(TImageLibProc::CreateForBitmap(&wide)->CopyImageToClipboard());
  TIEBitmap* shown = fmMain->img->GetIEBitmap();
  const int width = shown->Width(), height = shown->Height();
  fmMain->aEditPasteExecute(nullptr);
  EXPECT_EQ(shown->Width(), width);
  EXPECT_EQ(shown->Height(), height);
  EXPECT_EQ(fmMain->SourceMessage(), "The picture on the clipboard is too large to paste (65537 x 1 pixels)");
}

TEST_F(MainWindow, ASourceMessageGoesAtAClickOrAKey) {
  fmMain->LoadSourceImage(dir.File("missing.png"));
  ASSERT_NE(fmMain->SourceMessage(), "");
  headless::Click(fmMain->pnSrc);
  headless::ProcessMessages();
  EXPECT_EQ(fmMain->SourceMessage(), "");
  fmMain->LoadSourceImage(dir.File("missing.png"));
  headless::PressKey(VK_SHIFT);
  headless::ProcessMessages();
  EXPECT_EQ(fmMain->SourceMessage(), "");
}

// Option controls either rebuild the base icon at once, leave it to the next
// idle moment, or recompute only the result from it.
TEST_F(MainWindow, ControlsRebuildAtOnceAtIdleOrOnlyTheResult) {
  DefaultSettings(0, false);
  Idle();
  TfmMain& f = *fmMain;
  struct Step {
    const char* what;
    std::function<void()> act;
    int rebuildsNow;   // rebuilds done by the action itself
    bool pending;      // a rebuild waits for the idle moment
    bool resultChange; // the display icon changes at once
  };
  const std::vector<Step> steps = {
      {"Left bottom pixel", [&] { headless::Click(f.rbIcontrLeftBottom); }, 1, false, true},
      {"Zoom to fit", [&] { headless::Click(f.cbIconszZoom); }, 0, true, false},
      {"selection", [&] {
         headless::MouseDown(f.img, 100, 100);
         headless::MouseMove(f.img, 150, 130);
         headless::MouseUp(f.img, 150, 130);
       }, 0, true, false},
      {"Hue", [&] { f.trHue->SetPosition(90); }, 0, false, true},
      {"Shadow 32", [&] { headless::Click(f.cbShadow32); }, 0, false, true},
      {"style 2", [&] {
         const TRect item = f.lbStyles->ItemRect(2);
         headless::Click(f.lbStyles, 20, (item.top + item.bottom) / 2);
       }, 0, false, true},
  };
  for (const Step& s : steps) {
    const int rebuilds = f.RebuildCount();
    TAdvancedIcon display;
    display.Assign(f.DisplayIcon.get());
    s.act();
    headless::ProcessMessages();
    EXPECT_EQ(f.RebuildCount(), rebuilds + s.rebuildsNow) << s.what;
    EXPECT_EQ(f.RebuildPending, s.pending) << s.what;
    bool same = display.Count() == f.DisplayIcon->Count();
    for (int i = 0; same && i < display.Count(); ++i) {
      const Image a = Read(*display.Images().GetItem(i)), b = Read(*f.DisplayIcon->Images().GetItem(i));
      same = a.px == b.px;
    }
    EXPECT_EQ(!same, s.resultChange) << s.what;
    f.ProcessPendingUpdates();
    EXPECT_EQ(f.RebuildCount(), rebuilds + s.rebuildsNow + (s.pending ? 1 : 0)) << s.what;
    EXPECT_FALSE(f.ThumbnailsPending);
  }
  // The selection was square (the view keeps it so) and is what the icon shows.
  ASSERT_TRUE(f.img->Selected());
  TRect r{};
  f.img->SelectedRect(r.left, r.top, r.right, r.bottom);
  EXPECT_EQ(r.right - r.left, r.bottom - r.top);
}

// Processing the queue inside a rebuild may bring another rebuild request
// (an option clicked meanwhile); it must wait for the idle moment instead of
// running inside the first.
TEST_F(MainWindow, ARebuildRequestedDuringARebuildRunsAfterIt) {
  Idle();
  TfmMain& f = *fmMain;
  const int rebuilds = f.RebuildCount();
  headless::Click(f.rbIcontrLeftBottom);  // queued: runs inside the rebuild's message processing
  f.RebuildBaseIcon();
  EXPECT_EQ(f.RebuildCount(), rebuilds + 1);
  EXPECT_TRUE(f.rbIcontrLeftBottom->Checked());
  EXPECT_TRUE(f.RebuildPending);
  f.ProcessPendingUpdates();
  EXPECT_EQ(f.RebuildCount(), rebuilds + 2);
  EXPECT_FALSE(f.RebuildPending);
}

// The window's own picture sources: icons and cursors through the icon model
// (their best 48-pixel image keeps its alpha), and an icon as the result.
TEST_F(MainWindow, AnIconSourceGivesItsBestImageWithAlpha) {
  auto picture = Bitmap32(48, 48, [](int x, int y) {
    const bool inside = (x - 24) * (x - 24) + (y - 24) * (y - 24) < 20 * 20;
    return inside ? 0xFF2080E0u : 0x00000000u;
  });
  TAdvancedIcon icon;
  icon.Images().AddBitmap(picture.get(), nullptr, 80);
  const std::string file = dir.File("round.ico");
  icon.SaveToFile(file);
  DefaultSettings(0, false);
  ASSERT_TRUE(fmMain->LoadSourceImage(file));
  EXPECT_EQ(fmMain->SourceFileType, sftIconOrCursor);
  EXPECT_EQ(fmMain->SourceExt, "ico");
  ASSERT_TRUE(fmMain->img->GetIEBitmap()->HasAlphaChannel());
  EXPECT_EQ(fmMain->img->GetIEBitmap()->GetAlpha(0, 0), 0);
  EXPECT_EQ(fmMain->img->GetIEBitmap()->GetAlpha(24, 24), 255);
  Idle();
  TSubIcon* big = fmMain->DisplayIcon->FindImage(48, 48, 32);
  ASSERT_NE(big, nullptr);
  const Image out = Read(*big);
  EXPECT_EQ(out.alpha(0, 0), 0);
  EXPECT_EQ(out.alpha(24, 24), 255);
}

TEST_F(MainWindow, ClosingWritesThePlacementToTheSettingsFile) {
  fmMain->SetBounds(40, 30, 800, 720);
  headless::CloseWindow(fmMain);
  headless::ProcessMessages();
  TConfigFile ini(GetConfigFileName());
  EXPECT_EQ(ini.ReadInteger("Cfg", "WinWidth", 0), 800);
  EXPECT_EQ(ini.ReadInteger("Cfg", "WinHeight", 0), 720);
  EXPECT_EQ(ini.ReadInteger("Cfg", "WinLeft", 0), 40);
  EXPECT_TRUE(ini.ReadBool("Cfg", "SaveWinSize", false));
}

// The settings are in the file a moment after they change, without the
// window closing: a program whose X server goes away keeps them.
TEST_F(MainWindow, ChangedSettingsAreWrittenAMomentLater) {
  Idle();
  Headless().AdvanceClock(1100);
  Idle();
  const std::string picture = dir.File("last.png");
  struct Case {
    const char* name;
    std::function<void()> change;
    std::function<bool(const TConfigFile&)> written;
  };
  const std::vector<Case> cases = {
      {"the window moved and resized", [] { fmMain->SetBounds(50, 40, 810, 730); },
       [](const TConfigFile& ini) {
         return ini.ReadInteger("Cfg", "WinWidth", 0) == 810 && ini.ReadInteger("Cfg", "WinLeft", 0) == 50;
       }},
      {"a file opened", [&] { dm->OpenDialog->SetFileName(picture); },
       [&](const TConfigFile& ini) { return ini.ReadString("Last", "Open", "") == picture; }},
  };
  for (const Case& c : cases) {
    c.change();
    // The idle moment after the change, as the loop has it.
    bool done = true;
    headless::ProcessMessages();
    fmMain->AppIdle(Application, done);
    EXPECT_FALSE(c.written(TConfigFile(GetConfigFileName()))) << c.name << ": not at every step of a drag";
    Headless().AdvanceClock(1100);
    headless::ProcessMessages();
    EXPECT_TRUE(c.written(TConfigFile(GetConfigFileName()))) << c.name;
    EXPECT_FALSE(Application->Terminated()) << c.name;
  }
}

// A file only picked in the Open dialog is no file opened: nothing writes it
// as the last file while the dialog is up, neither the settings written a
// moment after a change nor the window closed under the dialog (as a signal
// closes it).
TEST_F(MainWindow, AFileOnlyPickedInTheOpenDialogIsNotWrittenAsTheLastFile) {
  TfmMain& f = *fmMain;
  auto picture = Gradient100x60();
  WritePicture(dir.File("alpha.png"), *picture);
  WritePicture(dir.File("beta.png"), *picture);
  auto lastFile = [] { return TConfigFile(GetConfigFileName()).ReadString("Last", "Open", ""); };
  dm->OpenDialog->SetFileName(dir.File("alpha.png"));
  LetTheSettingsBeWritten();
  ASSERT_EQ(lastFile(), dir.File("alpha.png"));
  std::string duringDialog;
  Headless().Then([] { DialogRun::Select("beta.png"); });
  Headless().Then([] { Headless().AdvanceClock(1100); });
  Headless().Then([] { Headless().AdvanceClock(1100); });
  Headless().Then([&] {
    duringDialog = lastFile();
    DialogRun::Press("Cancel");
  });
  f.aFileOpenExecute(nullptr);
  LetTheSettingsBeWritten();
  EXPECT_EQ(duringDialog, dir.File("alpha.png")) << "while the dialog was up";
  EXPECT_EQ(lastFile(), dir.File("alpha.png")) << "after it was cancelled";
  Headless().Then([] { DialogRun::Select("beta.png"); });
  Headless().Then([] { fmMain->Close(); });
  f.aFileOpenExecute(nullptr);
  EXPECT_TRUE(Application->Terminated());
  EXPECT_EQ(lastFile(), dir.File("alpha.png")) << "the window closed under the dialog";
}

// Alt with a function or keypad key ticks no option (F4 is 's' of "&Shrink to
// fit", F11 'z' of "&Zoom to fit", the keypad 'a' to 'o'); Alt+F4 closes the
// window as its close box does, its settings written.
TEST_F(MainWindow, AltWithAFunctionOrKeypadKeyTicksNoOptionAndAltF4Closes) {
  Idle();
  auto ticks = [] {
    std::vector<std::pair<std::string, bool>> states;
    for (int i = 0; i < fmMain->ComponentCount(); ++i) {
      if (auto* box = dynamic_cast<TCheckBox*>(fmMain->Components(i))) states.emplace_back(box->Caption(), box->Checked());
      if (auto* radio = dynamic_cast<TRadioButton*>(fmMain->Components(i)))
        states.emplace_back(radio->Caption(), radio->Checked());
    }
    return states;
  };
  const auto before = ticks();
  ASSERT_TRUE(fmMain->cbIconszShrink->Checked());
  ASSERT_FALSE(fmMain->cbIconszZoom->Checked());
  std::vector<WORD> keys = {VK_F3, VK_F5, VK_F6, VK_F7, VK_F8, VK_F9, VK_F11, VK_F12, VK_MULTIPLY, VK_ADD, VK_DIVIDE};
  for (WORD k = VK_NUMPAD0; k <= VK_NUMPAD9; ++k) keys.push_back(k);
  for (WORD key : keys) {
    headless::PressKey(key, {ssAlt});
    Idle();
    EXPECT_EQ(ticks(), before) << "Alt with key code " << key;
    EXPECT_FALSE(Application->Terminated()) << "Alt with key code " << key;
  }
  fmMain->SetBounds(30, 20, 790, 710);
  headless::PressKey(VK_F4, {ssAlt});
  headless::ProcessMessages();
  EXPECT_TRUE(fmMain->cbIconszShrink->Checked());
  EXPECT_TRUE(Application->Terminated());
  TConfigFile ini(GetConfigFileName());
  EXPECT_EQ(ini.ReadInteger("Cfg", "WinWidth", 0), 790);
}

// The user drags the frame down to 120 x 90: the window stops at a size that
// keeps every option and the Default button whole, and the source buttons
// right of their line's caption.
TEST_F(MainWindow, TheWindowShrinksNoFurtherThanItsControlsNeed) {
  SendMessage(fmMain->Handle(), WM_SIZE, SIZE_RESTORED, MAKELPARAM(120, 90));
  headless::ProcessMessages();
  fmMain->SaveToPng(OutputFile("main-window-smallest.png"));
  EXPECT_GT(fmMain->Width(), 120);
  EXPECT_GT(fmMain->Height(), 90);
  const TRect client = fmMain->ClientRect();
  auto inClient = [&](TControl* c) {
    const TPoint p = fmMain->ScreenToClient(c->ClientToScreen(TPoint{0, 0}));
    return Rect(p.x, p.y, p.x + c->Width(), p.y + c->Height());
  };
  for (TControl* c : std::vector<TControl*>{fmMain->gbTransparency, fmMain->btDefault, fmMain->gbResult}) {
    const TRect r = inClient(c);
    EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= client.right && r.bottom <= client.bottom) << c->Name();
  }
  EXPECT_GE(inClient(fmMain->btOpenPicture).left, inClient(fmMain->lbSourceC).right);
  // Larger again at the user's wish.
  const int smallest = fmMain->Width();
  SendMessage(fmMain->Handle(), WM_SIZE, SIZE_RESTORED, MAKELPARAM(1000, 700));
  headless::ProcessMessages();
  EXPECT_GT(fmMain->Width(), smallest);
}

// Settings that cannot be written: the user is told once, as the window
// closes, that they are not saved, and the window closes all the same.
TEST_F(MainWindow, SettingsThatCannotBeWrittenAreToldAndTheWindowStillCloses) {
  const std::filesystem::path folder = std::filesystem::path(NativePath(GetConfigFileName())).parent_path();
  std::filesystem::remove_all(folder);
  qvtest::WriteFileBytes(folder.string(), {'x'});  // a file where the folder should be
  std::vector<std::string> boxes;
  std::string text;
  Headless().Then([&] {
    TCustomForm* box = Screen->ActiveForm();
    boxes.push_back(box->Caption());
    for (int i = 0; i < box->ControlCount(); ++i)
      if (auto* l = dynamic_cast<TLabel*>(box->Controls(i))) text += l->Caption();
    box->SaveToPng(OutputFile("settings_not_saved_box.png"));
    headless::PressKey(VK_RETURN);
  });
  headless::CloseWindow(fmMain);
  headless::ProcessMessages();
  Headless().ClearScript();
  EXPECT_EQ(boxes, std::vector<std::string>{kProgramName});
  EXPECT_EQ(text, "Settings cannot be saved to " + (folder / "config.ini").string() +
                      "; the next start will not have them.");
  EXPECT_TRUE(Application->Terminated());
}

// The same, closed by a stop signal (Ctrl+C, kill, the session's end) that no
// one stays to answer a box for: the window closes at once, and the notice,
// naming the folder as the file system does, goes to the program's log.
TEST_F(MainWindow, SettingsThatCannotBeWrittenAtAnUnattendedCloseGoToTheLog) {
  const std::filesystem::path folder = std::filesystem::path(NativePath(GetConfigFileName())).parent_path();
  std::filesystem::remove_all(folder);
  qvtest::WriteFileBytes(folder.string(), {'x'});
  std::vector<std::string> boxes, logged;
  const TProgramLogSink before = SetProgramLogSink([&](const std::string& line) { logged.push_back(line); });
  Headless().Then([&] {
    boxes.push_back(Screen->ActiveForm()->Caption());
    headless::PressKey(VK_RETURN);
  });
  fmMain->CloseUnattended();
  headless::ProcessMessages();
  Headless().ClearScript();
  SetProgramLogSink(before);
  EXPECT_EQ(boxes, std::vector<std::string>{});
  EXPECT_TRUE(Application->Terminated());
  EXPECT_EQ(logged, std::vector<std::string>{"Settings cannot be saved to " + (folder / "config.ini").string() +
                                             "; the next start will not have them."});
}

// A write a moment after a change that fails (the disk full for a while)
// leaves the file to the next ones: a moment later, and the close, which
// write it when they can and then say nothing.
TEST_F(MainWindow, ASettingsWriteThatFailsOnceLeavesTheNextOnesToWriteThem) {
  const std::filesystem::path file = NativePath(GetConfigFileName());
  auto width = [] { return TConfigFile(GetConfigFileName()).ReadInteger("Cfg", "WinWidth", 0); };
  LetTheSettingsBeWritten();
  ASSERT_TRUE(std::filesystem::is_regular_file(file));
  // A folder where the file should be: the file cannot be replaced.
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  fmMain->SetBounds(40, 30, 800, 720);
  LetTheSettingsBeWritten();
  std::filesystem::remove(file);
  LetTheSettingsBeWritten();
  EXPECT_EQ(width(), 800) << "a moment later";
  fmMain->SetBounds(40, 30, 810, 720);
  EXPECT_EQ(CloseTellingBoxes(), std::vector<std::string>{});
  EXPECT_EQ(width(), 810) << "at the close";
}

// A program folder without its data files: no style but "none", the red
// message for the missing example picture, and a window that works.
class MainWindowWithoutData : public MainWindow {
protected:
  std::string ProgramFolder() override { return dir.File("bare") + "/"; }
};

TEST_F(MainWindowWithoutData, StartsWithNoStylesAndSaysTheExampleIsMissing) {
  EXPECT_EQ(fmMain->lbStyles->Count(), 1);
  EXPECT_EQ(fmMain->il->Count(), kToolbarGlyphs);  // the built-in strip
  EXPECT_EQ(fmMain->SourceMessage(),
            "Unknown file format: " + dir.File("bare") + "/data/example.jpg: the file cannot be opened");
  EXPECT_EQ(fmMain->ResultIcon->Count(), 0);
  Idle();
  const std::string source = dir.File("a.bmp");
  auto picture = Gradient100x60();
  WritePicture(source, *picture);
  ASSERT_TRUE(fmMain->LoadSourceImage(source));
  Idle();
  EXPECT_EQ(fmMain->ResultIcon->Count(), 6);
  EXPECT_EQ(fmMain->StyleStrip->Height(), 48);
}

}  // namespace

namespace {

// While the view shows the colour-pick cursor the picture is a palette to pick
// from: requests wait, and the rebuild that ends the mode serves them.
TEST_F(MainWindow, NoRebuildInColourPickMode) {
  Idle();
  TfmMain& f = *fmMain;
  const int rebuilds = f.RebuildCount();
  const TCursor before = f.img->ViewCursor();
  f.img->SetViewCursor(crColorPick);
  ASSERT_TRUE(f.InColorPickMode());
  headless::Click(f.cbIconszZoom);
  headless::Click(f.rbIcontrLeftBottom);  // a rebuild at once, in other modes
  Idle();
  EXPECT_EQ(f.RebuildCount(), rebuilds);
  EXPECT_FALSE(f.RebuildPending);
  f.img->SetViewCursor(before);
  f.RebuildBaseIcon();
  EXPECT_EQ(f.RebuildCount(), rebuilds + 1);
  EXPECT_EQ(f.img->MouseInteract(), TIEMouseInteract{miSelect});
}

// The colour buttons ask for a colour; a chosen one goes to the button and
// ticks its box, which recomputes the result; a cancelled question changes
// nothing.
TEST_F(MainWindow, ColourButtonsSetTheirColourAndTickTheirBox) {
  TfmMain& f = *fmMain;
  DefaultSettings(0, false);
  // A picture whose left half is clear.
  auto picture = Bitmap32(64, 64, [](int x, int) { return x < 32 ? 0u : 0xFF20A040u; });
  const std::string source = dir.File("half.png");
  WritePicture(source, *picture);
  ASSERT_TRUE(f.LoadSourceImage(source));
  Idle();
  std::vector<TColor> asked;
  TColor answer = 0x0000FF;
  bool cancel = true;
  f.ChooseColor = [&](TColor& c) {
    asked.push_back(c);
    if (cancel) return false;
    c = answer;
    return true;
  };
  headless::Click(f.btColorMergeBG);
  headless::ProcessMessages();
  EXPECT_EQ(asked, std::vector<TColor>{clWhite});
  EXPECT_FALSE(f.cbMergeBG->Checked());
  EXPECT_EQ(f.btColorMergeBG->Color(), clWhite);

  cancel = false;
  headless::Click(f.btColorMergeBG);
  headless::ProcessMessages();
  EXPECT_TRUE(f.cbMergeBG->Checked());
  EXPECT_EQ(f.btColorMergeBG->Color(), TColor(0x0000FF));
  // Merged onto red: the clear half of the 32-pixel preview image is opaque red.
  const Image merged = Read(*f.DisplayIcon->FindImage(32, 32, 32));
  EXPECT_EQ(merged.at(2, 16), 0xFFFF0000u);

  answer = 0x00FF00;
  headless::Click(f.btColorColorize);
  headless::ProcessMessages();
  EXPECT_TRUE(f.cbColorize->Checked());
  EXPECT_EQ(f.btColorColorize->Color(), TColor(0x00FF00));
  // A second colour for a ticked box still recomputes the result.
  TAdvancedIcon before;
  before.Assign(f.DisplayIcon.get());
  answer = 0xFF0000;
  headless::Click(f.btColorColorize);
  headless::ProcessMessages();
  EXPECT_NE(Read(*before.FindImage(48, 48, 32)).px, Read(*f.DisplayIcon->FindImage(48, 48, 32)).px);
}

}  // namespace

namespace {

// The whole picture goes to the converter where the view keeps it; whatever
// the converter does (its one-time reduction, a colour key) leaves the
// picture the user sees as it was.
TEST_F(MainWindow, RebuildsLeaveTheViewsPictureAsItWas) {
  TfmMain& f = *fmMain;
  DefaultSettings(0, false);
  auto picture = Bitmap24(1000, 500, [](int x, int y) { return 0xFF000000u | uint32_t(x % 256) << 16 | uint32_t(y % 256); });
  const std::string source = dir.File("wide.bmp");
  WritePicture(source, *picture);
  ASSERT_TRUE(f.LoadSourceImage(source));
  Idle();
  auto expectUnchanged = [&](const char* what) {
    TIEBitmap* view = f.img->GetIEBitmap();
    ASSERT_EQ(view->Width(), 1000) << what;
    ASSERT_EQ(view->Height(), 500) << what;
    for (int y : {0, 250, 499})
      for (int x : {0, 300, 999}) {
        const uint8_t* p = view->PixelAddress(y, x, 3);  // blue, green, red
        EXPECT_EQ(p[2], x % 256) << what;
        EXPECT_EQ(p[0], y % 256) << what;
      }
  };
  EXPECT_EQ(Shapes(*f.BaseIcon), (std::vector<std::string>{"48x48x32", "32x32x32", "16x16x32"}));
  expectUnchanged("as is");
  headless::Click(f.rbIcontrLeftBottom);  // keys the bottom-left pixel's colour out
  headless::ProcessMessages();
  expectUnchanged("left bottom pixel");
}

}  // namespace

namespace {

// Without a stand-in the colour buttons ask through the program's colour
// picker.
TEST_F(MainWindow, ColourButtonsAskThroughTheColourPicker) {
  TfmMain& f = *fmMain;
  Headless().Then([] {
    SelectColorForm()->edHex->SetText("#00FF00");
    headless::Click(SelectColorForm()->btOk);
  });
  headless::Click(f.btColorColorize);
  headless::ProcessMessages();
  EXPECT_EQ(f.btColorColorize->Color(), TColor(0x00FF00));
  EXPECT_TRUE(f.cbColorize->Checked());
  Headless().Then([] { headless::Click(SelectColorForm()->btCancel); });
  headless::Click(f.btColorMergeBG);
  headless::ProcessMessages();
  EXPECT_EQ(f.btColorMergeBG->Color(), clWhite);
  EXPECT_FALSE(f.cbMergeBG->Checked());
}

}  // namespace

namespace {

// A damaged Photoshop file raises from its reader: the error goes to the
// application's handler (the cursor back to normal, the message shown), and
// the view and the icon keep what they held.
TEST_F(MainWindow, ADamagedPictureFileLeavesViewAndIconAsTheyWere) {
  TfmMain& f = *fmMain;
  Idle();
  const std::string file = dir.File("cut.psd");
  qvtest::WriteFileBytes(file, {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 64, 0, 0, 0, 64, 0, 8, 0, 3});
  const int width = f.img->GetIEBitmap()->Width();
  const std::vector<std::string> before = Shapes(*f.ResultIcon);
  const int rebuilds = f.RebuildCount();
  std::vector<std::string> shown;
  Headless().Then([&] {
    if (Screen->ActiveForm() != fmMain) shown.push_back(Screen->ActiveForm()->Caption());
    headless::PressKey(VK_RETURN);
  });
  try {
    f.LoadSourceImage(file);
  } catch (...) {
    Application->HandleException(nullptr);
  }
  headless::ProcessMessages();
  EXPECT_EQ(shown, std::vector<std::string>{"Quorvane 1.0"});
  EXPECT_EQ(Screen->Cursor(), crDefault);
  EXPECT_EQ(f.img->GetIEBitmap()->Width(), width);
  EXPECT_EQ(Shapes(*f.ResultIcon), before);
  EXPECT_EQ(f.RebuildCount(), rebuilds);
}

// Every byte of the view's picture and its alpha channel.
std::vector<uint8_t> ViewBytes(TImageLibView& view) {
  std::vector<uint8_t> out;
  TIEBitmap* picture = view.GetIEBitmap();
  for (TIEBitmap* b : {picture, picture->HasAlphaChannel() ? picture->AlphaChannel() : nullptr}) {
    if (!b) continue;
    out.push_back(uint8_t(b->Width()));
    out.push_back(uint8_t(b->Height()));
    for (int y = 0; y < b->Height(); ++y) {
      const uint8_t* row = b->ScanLine(y);
      out.insert(out.end(), row, row + (int64_t(b->Width()) * b->BitCount() + 7) / 8);
    }
  }
  return out;
}

std::vector<uint8_t> IconBytes(TAdvancedIcon& icon) {
  TMemoryStream stream;
  if (icon.Count() > 0) icon.SaveToStream(stream);
  const auto* p = static_cast<const uint8_t*>(stream.Memory());
  return std::vector<uint8_t>(p, p + stream.Size());
}

// A file that gives no picture puts back the picture the window had, with its
// selection: the base icon and the icon Save writes stay as they were, also
// when the next option change rebuilds them.
TEST_F(MainWindow, AFailedLoadPutsBackThePictureTheBaseIconAndTheResult) {
  TfmMain& f = *fmMain;
  Idle();
  // A JPEG cut before its first scan holds no picture (one cut inside its
  // data shows what the data holds, as djpeg does).
  auto picture = Gradient100x60();
  const std::string whole = dir.File("whole.jpg");
  WritePicture(whole, *picture);
  std::vector<uint8_t> headOnly = qvtest::ReadFileBytes(whole);
  for (size_t i = 2; i + 1 < headOnly.size(); ++i)
    if (headOnly[i] == 0xFF && headOnly[i + 1] == 0xDA) {
      headOnly.resize(i);
      break;
    }
  const std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {
      {"head_only.jpg", headOnly},
      {"empty.jpg", {}},
      {"cut.tga", {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 64, 0, 64, 0, 24, 0, 0x10}},
  };
  const std::vector<uint8_t> view = ViewBytes(*f.img);
  const std::vector<uint8_t> base = IconBytes(*f.BaseIcon);
  const std::vector<uint8_t> result = IconBytes(*f.ResultIcon);
  int left = 0, top = 0, right = 0, bottom = 0;
  f.img->SelectedRect(left, top, right, bottom);
  ASSERT_TRUE(f.img->Selected());
  ASSERT_FALSE(base.empty());
  // The picture put back is the one held aside, not a copy made per load.
  const uint8_t* pixels = f.img->GetIEBitmap()->ScanLine(0);
  bool saved = false;
  for (const auto& [name, bytes] : files) {
    const std::string file = dir.File(name);
    qvtest::WriteFileBytes(file, bytes);
    EXPECT_FALSE(f.LoadSourceImage(file)) << name;
    EXPECT_EQ(f.SourceMessage().rfind("Unknown file format: " + file + ": ", 0), 0u) << f.SourceMessage();
    Idle();
    if (!saved) {
      f.SaveToPng(OutputFile("main-window-failed-load.png"));
      saved = true;
    }
    EXPECT_TRUE(ViewBytes(*f.img) == view) << name;
    EXPECT_EQ(f.img->GetIEBitmap()->ScanLine(0), pixels) << name;
    EXPECT_TRUE(f.img->Selected()) << name;
    int l = 0, t = 0, r = 0, b = 0;
    f.img->SelectedRect(l, t, r, b);
    EXPECT_EQ(std::vector<int>({l, t, r, b}), std::vector<int>({left, top, right, bottom})) << name;
    // The next change of an option builds from the picture put back.
    f.RebuildPending = true;
    Idle();
    EXPECT_TRUE(IconBytes(*f.BaseIcon) == base) << name;
    EXPECT_TRUE(IconBytes(*f.ResultIcon) == result) << name;
    EXPECT_EQ(f.SourceFileType, sftJpeg) << name;
  }
}

}  // namespace

namespace {

// A dropped file becomes the source; a folder among the dropped names makes
// the drop load nothing, whichever place it has.
TEST_F(MainWindow, DroppedFileIsLoadedUnlessAFolderComesWithIt) {
  TfmMain& f = *fmMain;
  Idle();
  auto picture = Gradient100x60();
  const std::string file = dir.File("dropped.bmp");
  WritePicture(file, *picture);
  const std::string folder = dir.File("folder");
  std::filesystem::create_directories(folder);
  const std::string shown = f.lbSource->Caption();
  for (const auto& names : {std::vector<std::string>{folder, file}, std::vector<std::string>{file, folder}}) {
    const int rebuilds = f.RebuildCount();
    headless::DropFiles(f.img, names, 40, 40);
    headless::ProcessMessages();
    EXPECT_EQ(f.RebuildCount(), rebuilds);
    EXPECT_EQ(f.lbSource->Caption(), shown);
  }
  headless::DropFiles(f.img, {file, dir.File("other.png")}, 40, 40);
  headless::ProcessMessages();
  EXPECT_EQ(f.lbSource->Caption(), file);
  EXPECT_EQ(f.img->GetIEBitmap()->Width(), 100);
}

}  // namespace

namespace {

// The open dialog of the data module starts at the last file opened, as the
// settings file remembers it; its grid does no default drawing.
TEST_F(MainWindow, TheOpenDialogStartsAtTheLastFileOpened) {
  const std::string file = dir.File("last.png");
  qvtest::WriteFileBytes(file, {1, 2, 3});
  {
    TConfigFile ini(GetConfigFileName());
    ini.WriteString("Last", "Open", file);
  }
  Tdm module(nullptr);
  EXPECT_EQ(module.OpenDialog->FileName(), file);
  EXPECT_FALSE(module.OpenDialog->GridDefaultDrawing());
  EXPECT_TRUE(module.OpenDialog->Options().Contains(ofFileMustExist));
  EXPECT_EQ(module.SaveIconDialog->Filter(), "Icon (*.ico)|*.ico");
}

}  // namespace

namespace {

// The View menu by keyboard alone: Alt+V lights its first item, Return runs
// it (Zoom In), and the window zooms.
TEST_F(MainWindow, TheViewMenuRunsAZoomByKeyboardAlone) {
  TfmMain& f = *fmMain;
  Idle();
  const double zoom = f.img->Zoom();
  std::vector<std::string> captions;
  Headless().Then([&] {
    TCustomForm* menu = ActivePopupForm();
    ASSERT_NE(menu, nullptr);
    menu->SaveToPng(OutputFile("main-window-view-menu.png"));
    headless::PressKey(VK_RETURN);
  });
  headless::PressKey('V', {ssAlt});
  Idle();
  EXPECT_EQ(ActivePopupForm(), nullptr);
  EXPECT_GT(f.img->Zoom(), zoom);
  EXPECT_FALSE(f.aDisplayAutoZoom->Checked());
  // The items show their own captions beside the shortcuts.
  TMenuItem* view = f.mnScale1->Parent()->Parent();
  for (int i = 0; i < view->Count(); ++i) captions.push_back(view->Items(i)->Caption());
  EXPECT_EQ(std::vector<std::string>(captions.begin(), captions.begin() + 4),
            (std::vector<std::string>{"Zoom In", "Zoom Out", "Zoom Factor", "Automatic Zoom"}));
}

// The Zoom Factor items mark the zoom reached, whichever command reached it:
// Actual size, Zoom In and Out, Automatic Zoom and the items themselves.
TEST_F(MainWindow, TheZoomFactorItemsMarkTheZoomReached) {
  TfmMain& f = *fmMain;
  Idle();
  auto marks = [&] { return std::vector<bool>{f.mnScale1->Checked(), f.mnScale200->Checked(), f.mnScale400->Checked()}; };
  using M = std::vector<bool>;
  f.mnScale1Click(nullptr);
  EXPECT_EQ(marks(), (M{true, false, false}));
  f.aDisplayZoomIn->Execute();
  EXPECT_EQ(marks(), (M{false, true, false}));
  f.aDisplayZoomIn->Execute();
  EXPECT_EQ(marks(), (M{false, false, true}));
  f.aDisplayZoomOut->Execute();
  f.aDisplayZoomOut->Execute();
  EXPECT_EQ(marks(), (M{true, false, false}));
  f.aDisplayZoomIn->Execute();
  f.aDisplayAutoZoom->Execute();  // the example fitted, at whatever zoom
  const long fitted = std::lround(f.img->Zoom());
  EXPECT_EQ(marks(), (M{fitted == 100, fitted == 200, fitted == 400})) << fitted;
  f.mnScale400->Click();
  EXPECT_EQ(marks(), (M{false, false, true}));
  f.mnScale800->Click();  // 800 % and above carry no mark
  EXPECT_EQ(marks(), (M{false, false, false}));
  // Zoomed to 200 % by keyboard, the Zoom Factor menu as a person sees it.
  f.mnScale1Click(nullptr);
  f.aDisplayZoomIn->Execute();
  bool shown = false;
  Headless().Then([] { headless::PressKey(VK_DOWN); });
  Headless().Then([] { headless::PressKey(VK_DOWN); });
  Headless().Then([] { headless::PressKey(VK_RIGHT); });
  Headless().Then([&] {
    TCustomForm* menu = ActivePopupForm();
    ASSERT_NE(menu, nullptr);
    menu->SaveToPng(OutputFile("main-window-zoom-factor-menu.png"));
    shown = true;
    headless::PressKey(VK_ESCAPE);
  });
  Headless().Then([] { headless::PressKey(VK_ESCAPE); });
  headless::PressKey('V', {ssAlt});
  Idle();
  EXPECT_TRUE(shown);
  EXPECT_EQ(ActivePopupForm(), nullptr);
}

// Zoomed out, the view resamples through the triangle filter, unless the
// picture would shrink to 2 pixels or less (a 3 x 3 one at 50 %: 1.5).
TEST_F(MainWindow, TheZoomFilterSmoothsOnlyAZoomedOutPictureOfSomeSize) {
  TfmMain& f = *fmMain;
  Idle();
  const struct {
    int side;
    double zoom;
    TResampleFilter filter;
  } cases[] = {{3, 50, rfNone}, {5, 50, rfTriangle}, {100, 50, rfTriangle}, {100, 100, rfNone}, {100, 200, rfNone}};
  for (const auto& c : cases) {
    const std::string file = dir.File("square" + std::to_string(c.side) + ".png");
    WritePicture(file, *Bitmap24(c.side, c.side, [](int x, int y) { return 0xFF000000u | uint32_t(x * 40) << 8 | uint32_t(y * 40); }));
    ASSERT_TRUE(f.LoadSourceImage(file));
    f.SetFixedZoom(c.zoom);
    f.imgPaint(f.img);
    EXPECT_EQ(f.img->ZoomFilter(), c.filter) << c.side << " at " << c.zoom;
  }
}

// At the end of the source line above the view: four buttons open the one
// Open dialog, each with the picture of a kind of file it reads, and one
// pastes. They keep to the line's end when the window widens.
TEST_F(MainWindow, TheSourceButtonsOpenAndPaste) {
  TfmMain& f = *fmMain;
  Idle();
  TImageButton* const opens[] = {f.btOpenPicture, f.btOpenIcon, f.btOpenModule, f.btOpenProject};
  std::set<int> pictures;
  std::set<std::string> hints;
  int left = f.lbSource->Left() + f.lbSource->Width();
  for (TImageButton* b : {f.btOpenPicture, f.btOpenIcon, f.btOpenModule, f.btOpenProject, f.btPasteSource}) {
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Parent(), f.pnSrc);
    EXPECT_GE(b->Left(), left);  // in order, none overlapping
    left = b->Left() + b->Width();
    pictures.insert(b->ImageIndex());
    hints.insert(b->Hint());
  }
  EXPECT_EQ(f.pnSrc->ClientWidth() - left, 4);
  EXPECT_EQ(f.pnSrc->Top() + f.pnSrc->Height(), f.img->Top());  // the line right above the view
  EXPECT_EQ(pictures.size(), 5u);
  EXPECT_EQ(hints.size(), 5u);
  for (TImageButton* b : opens) EXPECT_EQ(b->Action(), f.aFileOpen);
  EXPECT_EQ(f.btPasteSource->Action(), f.aEditPaste);

  auto picture = Gradient100x60();
  const char* names[] = {"one.png", "two.bmp", "three.png", "four.bmp"};
  for (int i = 0; i < 4; ++i) {
    WritePicture(dir.File(names[i]), *picture);
    dm->OpenDialog->SetFileName(dir.File("none.png"));
    Headless().Then([&] {
      headless::TypeText(names[i]);
      headless::PressKey(VK_RETURN);
    });
    opens[i]->Click();
    Idle();
    EXPECT_EQ(f.lbSource->Caption(), dir.File(names[i])) << i;
  }
  f.img->Deselect();
  f.aEditCopy->Execute();
  f.btPasteSource->Click();
  EXPECT_TRUE(WaitForThePaste());
  Idle();
  EXPECT_EQ(f.lbSource->Caption(), "Clipboard");

  f.SetClientWidth(f.ClientWidth() + 100);
  EXPECT_EQ(f.pnSrc->ClientWidth() - (f.btPasteSource->Left() + f.btPasteSource->Width()), 4);
  f.SaveToPng(OutputFile("main_window_source_buttons.png"));
}

// The open dialog starts at the last name with its text selected, so that a
// name typed at once replaces it.
TEST_F(MainWindow, TheNameTypedAfterOpeningTheDialogIsTheNameOpened) {
  TfmMain& f = *fmMain;
  Idle();
  auto picture = Gradient100x60();
  WritePicture(dir.File("alpha.png"), *picture);
  WritePicture(dir.File("beta.bmp"), *picture);
  dm->OpenDialog->SetFileName(dir.File("alpha.png"));
  std::string shownName;
  Headless().Then([&] {
    headless::TypeText("beta.bmp");
    headless::PressKey(VK_RETURN);
  });
  f.aFileOpenExecute(nullptr);
  Idle();
  EXPECT_EQ(f.lbSource->Caption(), dir.File("beta.bmp"));
  EXPECT_EQ(f.SourceMessage(), "");
}

// An executable chosen in the open dialog gives the window the icon picked in
// the dialog's grid, as that icon's own file would.
TEST_F(MainWindow, TheIconPickedInAnExecutableReachesThePreviews) {
  if (!mingwtest::HaveTools()) GTEST_SKIP() << qvtest::kToolMissing << "mingw-w64 cross tools";
  TfmMain& f = *fmMain;
  Idle();
  qvtest::TempDir work;
  mingwtest::WriteSamples(work);
  mingwtest::WriteText(work.File("r.rc"), "1 ICON \"a.ico\"\n2 ICON \"b.ico\"\n3 ICON \"c.ico\"\n");
  ASSERT_TRUE(mingwtest::Build(work, "i686-w64-mingw32-windres r.rc -O coff -o r.o && i686-w64-mingw32-gcc -s m.c r.o -o t.exe"));
  // What b.ico gives the window on its own.
  ASSERT_TRUE(f.LoadSourceImage(work.File("b.ico")));
  Idle();
  const std::vector<uint8_t> view = ViewBytes(*f.img);
  const std::vector<uint8_t> result = IconBytes(*f.ResultIcon);
  ASSERT_TRUE(f.LoadSourceImage(work.File("a.ico")));
  Idle();
  ASSERT_FALSE(ViewBytes(*f.img) == view);

  dm->OpenDialog->SetFileName(work.File("m.c"));
  dm->OpenDialog->SetFilterIndex(17);  // All files
  std::string caption;
  Headless().Then([&] { DialogRun::Select("t.exe"); });
  Headless().Then([&] {
    // The second icon, chosen from the keyboard.
    TOpenIcoDialog& dialog = *dm->OpenDialog;
    caption = dialog.Caption();
    headless::Click(dialog.Grid, 4, 4);
    headless::PressKey(VK_RIGHT);
  });
  Headless().Then([&] {
    Screen->ActiveForm()->SaveToPng(OutputFile("open-dialog-executable.png"));
    DialogRun::Press("&Open");
  });
  f.aFileOpenExecute(nullptr);
  Idle();
  EXPECT_EQ(caption, "Icons: 3");
  EXPECT_EQ(dm->OpenDialog->IconIndex, 1);
  EXPECT_EQ(f.lbSource->Caption(), work.File("t.exe"));
  EXPECT_EQ(f.SourceMessage(), "");
  EXPECT_TRUE(ViewBytes(*f.img) == view);
  EXPECT_TRUE(IconBytes(*f.ResultIcon) == result);
}

// The texts of the labels of the box on top.
std::string BoxText() {
  std::string text;
  TCustomForm* form = Screen->ActiveForm();
  for (int i = 0; form && i < form->ControlCount(); ++i)
    if (auto* l = dynamic_cast<TLabel*>(form->Controls(i))) text += l->Caption();
  return text;
}

// Help > Contents and the four web entries with the desktop's opener: the
// addresses reach it; an opener that refuses is told about, and help without a
// help file says so (a stand-in xdg-open on PATH notes what it gets).
TEST_F(MainWindow, HelpAndTheWebEntriesGoToTheDesktopOpenerOrSaySo) {
  TfmMain& f = *fmMain;
  Idle();
  const std::string bin = dir.File("bin"), noted = dir.File("opened.txt"), refuse = dir.File("refuse");
  std::filesystem::create_directories(bin);
  // It notes what it got only once it has decided, so a noted line means the
  // refuse file can no longer change that opener's answer.
  const std::string script = "#!/bin/sh\nif [ -e '" + refuse + "' ]; then echo \"$1\" >> '" + noted +
                             "'; exit 4; fi\necho \"$1\" >> '" + noted + "'\nexit 0\n";
  const auto notedLines = [&] {
    if (!std::filesystem::exists(noted)) return size_t{0};
    const std::vector<uint8_t> got = qvtest::ReadFileBytes(noted);
    return size_t(std::count(got.begin(), got.end(), uint8_t('\n')));
  };
  qvtest::WriteFileBytes(bin + "/xdg-open", std::vector<uint8_t>(script.begin(), script.end()));
  std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
  const char* oldPath = std::getenv("PATH");
  const std::string savedPath = oldPath ? oldPath : "";
  setenv("PATH", (bin + ":" + savedPath).c_str(), 1);
  SetShellExecuteHandler(OpenWithDesktop);
  std::vector<std::string> boxes;
  auto closeBox = [&] {
    boxes.push_back(BoxText());
    headless::PressKey(VK_RETURN);
  };
  const std::vector<std::function<void()>> entries = {
      [&] { f.aHelpReadyIcons->Execute(); }, [&] { f.Feedback1->Click(); },
      [&] { f.aHelpHomePage->Execute(); }, [&] { f.mnProgramHomePage->Click(); }};
  for (const auto& run : entries) run();
  // The openers run without being waited for: let them end before the next part.
  qvtest::WaitUntil([&] { return notedLines() >= entries.size(); }, [] { CheckSynchronize(50); });
  Idle();
  EXPECT_TRUE(boxes.empty());
  // No help file beside the program: the box that says so.
  Headless().Then(closeBox);
  headless::PressKey(VK_F1);
  Idle();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Help is not implemented");
  // The opener refuses: each entry says so instead of nothing, when the
  // opener has ended (the loop runs meanwhile and shows the box).
  qvtest::WriteFileBytes(refuse, {1});
  for (const auto& run : entries) {
    const size_t before = boxes.size();
    Headless().Then(closeBox);
    run();
    qvtest::WaitUntil([&] { return boxes.size() != before; }, [] { CheckSynchronize(50); });
    Idle();
  }
  setenv("PATH", savedPath.c_str(), 1);
  SetShellExecuteHandler(nullptr);
  ASSERT_EQ(boxes.size(), 5u);
  // The opener is there: what is missing is a browser to take the address.
  for (size_t i = 1; i < boxes.size(); ++i) EXPECT_NE(boxes[i].find("browser"), std::string::npos) << boxes[i];
  const std::vector<uint8_t> got = qvtest::ReadFileBytes(noted);
  const std::string opened(got.begin(), got.end());
  size_t lines = 0;
  for (char ch : opened) lines += ch == '\n';
  EXPECT_EQ(lines, 8u) << opened;
  EXPECT_NE(opened.find("https://"), std::string::npos) << opened;
}

#ifdef QV_UEMF_METAFILES
// An enhanced metafile that libUEMF wrote (a 100 x 80 pixel frame at 96 dots
// an inch, its bounds 0..99 x 0..79) opens at that size, the open dialog
// captions it as a metafile picture ("WMF", as every metafile), and after a
// selection below its drawing the icon is made from the whole drawing.
TEST_F(MainWindow, OracleAnEnhancedMetafileOpensAtItsFrameSize) {
  TfmMain& f = *fmMain;
  Idle();
  ASSERT_EQ(qvtest::RunCommand(std::string("cd '") + dir.Path().string() + "' && '" + QV_UEMF_METAFILES + "' ."), 0);
  const std::string emf = dir.File("shapes.emf");
  const std::string tall = dir.File("tall.png");
  WritePicture(tall, *Bitmap24(60, 300, [](int x, int y) { return 0xFF000000u | uint32_t(x * 4) << 16 | uint32_t(y % 256); }));
  ASSERT_TRUE(f.LoadSourceImage(tall));
  f.img->SetSelectionBase(iesbBitmap);
  f.img->Select(5, 200, 55, 250);
  f.img->SetSelectionBase(iesbClientArea);
  ASSERT_TRUE(f.LoadSourceImage(emf));
  Idle();
  EXPECT_EQ(f.img->GetIEBitmap()->Width(), 100);
  EXPECT_EQ(f.img->GetIEBitmap()->Height(), 80);
  EXPECT_FALSE(f.img->Selected());
  f.SaveToPng(OutputFile("main-window-emf.png"));
  // The drawing is there, not a blank page.
  std::set<uint32_t> colours;
  for (int y = 0; y < 80; y += 4)
    for (int x = 0; x < 100; x += 4) {
      const TRGB p = f.img->GetIEBitmap()->GetPixelAsRGB(x, y);
      colours.insert(uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b);
    }
  EXPECT_GT(colours.size(), 2u);
  EXPECT_EQ(f.BaseIcon->Count(), 3);
  std::string caption;
  TOpenIcoDialog dialog(nullptr);
  dialog.SetFileName(emf);
  dialog.SetFilterIndex(17);
  Headless().Then([&] { DialogRun::Select("shapes.emf"); });
  Headless().Then([&] {
    caption = dialog.Caption();
    DialogRun::Press("Cancel");
  });
  dialog.Execute();
  EXPECT_EQ(caption, "WMF 100x80");
}
#endif

// A selection belongs to the picture it was made on. The next picture of
// another size starts whole (the start square of a fresh start is no choice
// of the user's on a large photo, nor a wide picture's strip on a narrow one);
// one of the same size keeps it at the same pixels. Opened, pasted alike.
TEST_F(MainWindow, ANewPictureOfAnotherSizeStartsWholeOneOfTheSameSizeKeepsTheSelection) {
  TfmMain& f = *fmMain;
  Idle();
  auto photo = [](uint32_t tint) {
    return Bitmap24(1200, 800, [tint](int x, int y) {
      return 0xFF000000u | uint32_t(80 + x * 150 / 1200) << 16 | uint32_t(60 + y * 160 / 800) << 8 | tint;
    });
  };
  const std::string first = dir.File("photo.png"), second = dir.File("photo2.png"), narrow = dir.File("narrow.png");
  WritePicture(first, *photo(0x40));
  WritePicture(second, *photo(0x90));
  WritePicture(narrow, *Bitmap24(60, 200, [](int x, int y) { return 0xFF000000u | uint32_t(x * 4) << 16 | uint32_t(y) << 8; }));
  auto selected = [&] {
    int l = 0, t = 0, r = 0, b = 0;
    f.img->SelectedRect(l, t, r, b);
    return std::vector<int>{l, t, r, b};
  };
  // After a fresh start: the start square of the example goes.
  ASSERT_TRUE(f.img->Selected());
  ASSERT_TRUE(f.LoadSourceImage(first));
  Idle();
  EXPECT_FALSE(f.img->Selected());
  f.SaveToPng(OutputFile("main-window-photo-after-start.png"));
  // The whole photo made the icon: a part of it chosen now makes another.
  const std::vector<uint8_t> whole = IconBytes(*f.BaseIcon);
  f.img->SetSelectionBase(iesbBitmap);
  f.img->Select(300, 200, 900, 700);
  f.img->SetSelectionBase(iesbClientArea);
  f.RebuildBaseIcon();
  const std::vector<int> chosen = selected();
  const std::vector<uint8_t> part = IconBytes(*f.BaseIcon);
  EXPECT_FALSE(whole == part);
  // The same size keeps the selection and builds from it.
  ASSERT_TRUE(f.LoadSourceImage(second));
  Idle();
  ASSERT_TRUE(f.img->Selected());
  EXPECT_EQ(selected(), chosen);
  ASSERT_TRUE(f.LoadSourceImage(first));
  Idle();
  EXPECT_TRUE(IconBytes(*f.BaseIcon) == part);
  // A narrow picture after the wide one: no strip of the old selection.
  ASSERT_TRUE(f.LoadSourceImage(narrow));
  Idle();
  EXPECT_FALSE(f.img->Selected());
  // A pasted picture of another size (the selection copied) starts whole too.
  ASSERT_TRUE(f.LoadSourceImage(first));
  f.img->SetSelectionBase(iesbBitmap);
  f.img->Select(100, 100, 400, 300);
  f.img->SetSelectionBase(iesbClientArea);
  f.aEditCopy->Execute();
  f.aEditPasteExecute(nullptr);
  EXPECT_TRUE(WaitForThePaste());  // the copy may still be written: the paste comes once it is
  Idle();
  EXPECT_EQ(f.img->GetIEBitmap()->Width(), 300);
  EXPECT_FALSE(f.img->Selected());
}

// The grid of File > Open draws its cells itself, yet a click picks the icon
// and marks it; the next executable starts again at its first icon, so one
// with fewer icons than the cell picked before still opens.
TEST_F(MainWindow, AClickInTheGridPicksTheIconAndTheNextFileStartsAtItsFirst) {
  if (!mingwtest::HaveTools()) GTEST_SKIP() << qvtest::kToolMissing << "mingw-w64 cross tools";
  TfmMain& f = *fmMain;
  Idle();
  qvtest::TempDir work;
  mingwtest::WriteSamples(work);
  mingwtest::WriteText(work.File("two.rc"), "1 ICON \"a.ico\"\n2 ICON \"b.ico\"\n");
  mingwtest::WriteText(work.File("one.rc"), "1 ICON \"c.ico\"\n");
  ASSERT_TRUE(mingwtest::Build(work, "i686-w64-mingw32-windres two.rc -O coff -o two.o && "
                                     "i686-w64-mingw32-gcc -s m.c two.o -o two.exe && "
                                     "i686-w64-mingw32-windres one.rc -O coff -o one.o && "
                                     "i686-w64-mingw32-gcc -s m.c one.o -o one.exe"));
  ASSERT_TRUE(f.LoadSourceImage(work.File("b.ico")));
  Idle();
  const std::vector<uint8_t> second = ViewBytes(*f.img);
  ASSERT_TRUE(f.LoadSourceImage(work.File("c.ico")));
  Idle();
  const std::vector<uint8_t> onlyIcon = ViewBytes(*f.img);
  ASSERT_TRUE(f.LoadSourceImage(work.File("a.ico")));
  Idle();

  TOpenIcoDialog& dialog = *dm->OpenDialog;
  dialog.SetFileName(work.File("m.c"));
  dialog.SetFilterIndex(17);  // All files
  int clicked = -1;
  TColor cellColour = 0;
  Headless().Then([&] { DialogRun::Select("two.exe"); });
  Headless().Then([&] {
    const TRect cell = dialog.Grid->CellRect(1, 0);
    headless::Click(dialog.Grid, cell.left + 4, cell.top + 4);  // the second cell, by the mouse alone
  });
  Headless().Then([&] {
    clicked = dialog.Grid->CurrentIndex();
    TCustomForm* form = Screen->ActiveForm();
    form->SaveToPng(OutputFile("open-dialog-grid-clicked.png"));
    // The clicked cell shows as chosen: it is framed in the selection colour.
    const TRect cell = dialog.Grid->CellRect(1, 0);
    const TPoint corner = dialog.Grid->ClientToScreen(Point(cell.left, (cell.top + cell.bottom) / 2));
    const TPoint at = form->ScreenToClient(corner);
    cellColour = form->Backing()->Canvas()->Pixels(at.x, at.y + form->ClientTop());
    DialogRun::Press("&Open");
  });
  f.aFileOpenExecute(nullptr);
  Idle();
  EXPECT_EQ(clicked, 1);
  EXPECT_EQ(cellColour, ColorToRGB(clHighlight));
  EXPECT_EQ(dialog.IconIndex, 1);
  EXPECT_EQ(f.SourceMessage(), "");
  EXPECT_TRUE(ViewBytes(*f.img) == second);
  fmMain->SaveToPng(OutputFile("main-window-grid-second-icon.png"));

  // Again: the second cell of two.exe clicked, then one.exe chosen.
  Headless().Then([&] { DialogRun::Select("two.exe"); });
  Headless().Then([&] {
    const TRect cell = dialog.Grid->CellRect(1, 0);
    headless::Click(dialog.Grid, cell.left + 4, cell.top + 4);
  });
  Headless().Then([&] { DialogRun::Select("one.exe"); });
  Headless().Then([&] {
    clicked = dialog.Grid->CurrentIndex();
    DialogRun::Press("&Open");
  });
  f.aFileOpenExecute(nullptr);
  Idle();
  EXPECT_EQ(clicked, 0);
  EXPECT_EQ(dialog.IconIndex, 0);
  EXPECT_EQ(f.lbSource->Caption(), work.File("one.exe"));
  EXPECT_EQ(f.SourceMessage(), "");
  EXPECT_TRUE(ViewBytes(*f.img) == onlyIcon);
}

// TIFF sources: an LZW photo and a Group 4 fax page (made by ImageMagick) open
// in the view at their size and rebuild the icon.
TEST_F(MainWindow, OracleOpensAnLzwPhotoAndAGroup4Page) {
  if (!qvtest::HaveProgram("convert")) GTEST_SKIP() << "ImageMagick missing";
  TfmMain& f = *fmMain;
  Idle();
  const std::string photo = dir.File("photo.tif"), page = dir.File("page.tif");
  ASSERT_EQ(qvtest::RunCommand("convert -size 200x150 gradient:red-blue -compress lzw '" + photo + "'"), 0);
  ASSERT_EQ(qvtest::RunCommand("convert -size 300x200 xc:white -fill black -draw 'circle 150,100 150,30' "
                               "-draw 'rectangle 20,20 80,180' -monochrome -compress group4 '" + page + "'"),
            0);
  f.LoadSourceImage(photo);
  Idle();
  EXPECT_EQ(f.lbSource->Caption(), photo);
  EXPECT_EQ(f.img->GetIEBitmap()->Width(), 200);
  EXPECT_EQ(f.img->GetIEBitmap()->Height(), 150);
  const TRGB left = f.img->GetIEBitmap()->GetPixelAsRGB(0, 0), bottom = f.img->GetIEBitmap()->GetPixelAsRGB(0, 149);
  EXPECT_GT(left.r, 200);
  EXPECT_GT(bottom.b, 200);
  f.SaveToPng(OutputFile("main_window_tiff_lzw.png"));
  f.LoadSourceImage(page);
  Idle();
  EXPECT_EQ(f.img->GetIEBitmap()->Width(), 300);
  EXPECT_EQ(f.img->GetIEBitmap()->Height(), 200);
  const TRGB centre = f.img->GetIEBitmap()->GetPixelAsRGB(150, 100), corner = f.img->GetIEBitmap()->GetPixelAsRGB(295, 5);
  EXPECT_EQ(centre.r, 0);
  EXPECT_EQ(corner.r, 255);
  f.SaveToPng(OutputFile("main_window_tiff_g4.png"));
}

// The number of images icotool lists in an icon file; -1 when it fails.
int IcotoolImages(const std::string& file) {
  std::string out;
  if (qvtest::RunCommand("icotool -l '" + file + "'", &out) != 0) return -1;
  int lines = 0;
  for (char c : out) lines += c == '\n';
  return lines;
}

// ImageMagick writes a picture with alpha as a PSD of one layer whose channels
// are deflated, which the reader passes over: the picture is the merged image,
// its pixels and alpha those of the PNG, not a black page. A 24-megapixel photo
// after a fresh start is made whole into its icon, as Select All would.
TEST_F(MainWindow, OracleAMagickPsdWithAlphaAndALargePhotoAfterAFreshStart) {
  if (!qvtest::HaveProgram("convert") || !qvtest::HaveProgram("icotool")) GTEST_SKIP() << "ImageMagick or icoutils missing";
  TfmMain& f = *fmMain;
  Idle();
  auto colourAt = [](int x, int y) {
    const uint32_t a = x < 8 ? 0u : uint32_t(60 + (x + y) * 2);
    return a << 24 | uint32_t(x * 5) << 16 | uint32_t(y * 6) << 8 | 0x70u;
  };
  const std::string png = dir.File("alpha.png"), psd = dir.File("alpha.psd");
  WritePicture(png, *Bitmap32(40, 30, colourAt));
  ASSERT_EQ(qvtest::RunCommand("convert '" + png + "' '" + psd + "'"), 0);
  ASSERT_TRUE(f.LoadSourceImage(psd));
  Idle();
  TIEBitmap* picture = f.img->GetIEBitmap();
  ASSERT_EQ(picture->Width(), 40);
  ASSERT_EQ(picture->Height(), 30);
  ASSERT_TRUE(picture->HasAlphaChannel());
  int wrong = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      const uint32_t want = colourAt(x, y);
      const TRGB p = picture->GetPixelAsRGB(x, y);
      wrong += picture->GetAlpha(x, y) != want >> 24;
      if (want >> 24) wrong += p.r != uint8_t(want >> 16) || p.g != uint8_t(want >> 8) || p.b != uint8_t(want);
    }
  EXPECT_EQ(wrong, 0);
  f.SaveToPng(OutputFile("main-window-magick-psd.png"));
  const std::string fromPsd = dir.File("psd.ico");
  f.ResultIcon->SaveToFile(fromPsd);
  EXPECT_EQ(IcotoolImages(fromPsd), 6);

  // A fresh start's square does not carry over to a 6000 x 4000 photo.
  MainWindowFixture::TearDown();
  MainWindowFixture::SetUp();
  TfmMain& g = *fmMain;
  Idle();
  ASSERT_TRUE(g.img->Selected());
  const std::string photo = dir.File("photo.jpg");
  ASSERT_EQ(qvtest::RunCommand("convert -size 6000x4000 gradient:'#203040-#f0e0a0' -quality 85 '" + photo + "'"), 0);
  ASSERT_TRUE(g.LoadSourceImage(photo));
  Idle();
  EXPECT_FALSE(g.img->Selected());
  g.SaveToPng(OutputFile("main-window-photo-24mp-after-start.png"));
  const std::string fromPhoto = dir.File("photo.ico");
  g.ResultIcon->SaveToFile(fromPhoto);
  EXPECT_EQ(IcotoolImages(fromPhoto), 6);
  const std::vector<uint8_t> made = qvtest::ReadFileBytes(fromPhoto);
  g.aEditSelectAll->Execute();
  Idle();
  g.ResultIcon->SaveToFile(fromPhoto);
  EXPECT_TRUE(qvtest::ReadFileBytes(fromPhoto) == made);
}

}  // namespace
