// The main window's Paste against the desktop's clipboard on a real X server
// (Xvfb), with xclip as the other program: what another program copied is what
// Paste offers and pastes, each time, also after the program's own Copy; and
// the source line then names the clipboard.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "app/data_module.h"
#include "app/main_window.h"
#include "app/picture_transfer.h"
#include "app/program_start.h"
#include "imaging/views/image_view.h"
#include "platform/ui/actions.h"
#include "platform/ui/forms.h"
#include "platform/ui/picture_file.h"
#include "platform/ui/qt/qt_backend.h"
#include "platform/ui/std_ctrls.h"
#include "app_data_model.h"
#include "app_test_util.h"
#include "test_support.h"
#include "main_window_on_x.h"
#include "window_shot.h"

namespace {

using apptest::Bitmap32;

// The colour (0xRRGGBB) of the view's picture at its middle.
uint32_t MiddleColour() {
  TIEBitmap* shown = fmMain->img->GetIEBitmap();
  TBitmap b;
  IEBitmapToBitmap32(*shown, b);
  if (b.Width() == 0 || b.Height() == 0) return 0xFFFFFFFFu;
  const int step = b.PixelFormat() == pf32bit ? 4 : 3;
  const auto* p = static_cast<const uint8_t*>(b.ScanLine(b.Height() / 2)) + step * (b.Width() / 2);
  return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// Another program copies: xclip takes the desktop's clipboard and serves it
// from the background until some other program takes it.
bool OtherProgramCopies(const std::string& xclipArguments) {
  return qvtest::RunCommand("xclip -selection clipboard " + xclipArguments + " >/dev/null 2>&1") == 0;
}

struct TPicture {
  int Width, Height;
  uint32_t Colour;  // 0xRRGGBB, opaque
};

std::string WritePng(const qvtest::TempDir& dir, const std::string& name, const TPicture& p) {
  auto bitmap = Bitmap32(p.Width, p.Height, [&](int, int) { return 0xFF000000u | p.Colour; });
  const std::string file = dir.File(name);
  SavePicturePng(bitmap.get(), file);
  return file;
}

class ClipboardXvfbOracle : public ::testing::Test {
protected:
  void SetUp() override {
    if (!OnXServer()) GTEST_SKIP() << "needs an X server";
    if (!qvtest::HaveProgram("xclip")) GTEST_SKIP() << "xclip missing";
    FModel = std::make_unique<TAppDataModelScope>(FDir.Path().string());
    ASSERT_TRUE(StartMainWindowOnX());
    FStarted = true;
  }
  void TearDown() override {
    if (!FStarted) return;
    // The program takes the clipboard last, so that the xclip still serving it
    // loses it and ends.
    fmMain->aEditCopyExecute(nullptr);
    StopMainWindowOnX();
  }

  static bool PasteEnabled() {
    fmMain->UpdateActions();
    return fmMain->aEditPaste->Enabled();
  }
  // Pastes (as the Paste action does) until the view shows a picture of the
  // size and colour given, or the time is up: the other program's copy
  // reaches the program as the X server delivers its notice.
  static bool PastesAs(const TPicture& p) {
    return RunUntil([&] {
      if (!PasteEnabled()) return false;
      fmMain->aEditPasteExecute(nullptr);
      TIEBitmap* shown = fmMain->img->GetIEBitmap();
      return shown->Width() == p.Width && shown->Height() == p.Height && MiddleColour() == p.Colour;
    });
  }
  static std::string Shown() {
    TIEBitmap* shown = fmMain->img->GetIEBitmap();
    char middle[16];
    std::snprintf(middle, sizeof middle, " %06X", MiddleColour());
    return std::to_string(shown->Width()) + "x" + std::to_string(shown->Height()) + middle;
  }

  qvtest::TempDir FDir;
  std::unique_ptr<TAppDataModelScope> FModel;
  bool FStarted = false;
};

const TPicture kFirst{37, 23, 0xD02020}, kSecond{19, 41, 0x2040E0}, kThird{29, 31, 0x20A040};

// A picture another program copied enables Paste and pastes as itself, the
// next one as that one; the source line names where it came from; text
// copied elsewhere leaves nothing to paste.
TEST_F(ClipboardXvfbOracle, PasteFollowsWhatOtherProgramsCopy) {
  ASSERT_TRUE(OtherProgramCopies("-t image/png -i " + WritePng(FDir, "first.png", kFirst)));
  EXPECT_TRUE(RunUntil(PasteEnabled));
  EXPECT_TRUE(PastesAs(kFirst)) << Shown();
  EXPECT_EQ(fmMain->lbSource->Caption(), "Clipboard");
  std::string png;
  ShownScreenDiff(fmMain, "main_window_xvfb_paste.png", png);

  ASSERT_TRUE(OtherProgramCopies("-t image/png -i " + WritePng(FDir, "second.png", kSecond)));
  EXPECT_TRUE(PastesAs(kSecond)) << Shown();

  qvtest::WriteFileBytes(FDir.File("words.txt"), {'w', 'o', 'r', 'd', 's'});
  ASSERT_TRUE(OtherProgramCopies("-i " + FDir.File("words.txt")));
  EXPECT_TRUE(RunUntil([] { return !PasteEnabled(); }));
}

// The program's own Copy does not make later copies of other programs its own:
// each of them pastes as itself, text disables Paste, and the program's next
// Copy pastes as its own picture again.
TEST_F(ClipboardXvfbOracle, AfterTheProgramsOwnCopyOtherProgramsCopiesStillPasteAsThemselves) {
  fmMain->aEditCopyExecute(nullptr);
  ASSERT_TRUE(OtherProgramCopies("-t image/png -i " + WritePng(FDir, "first.png", kFirst)));
  EXPECT_TRUE(PastesAs(kFirst)) << Shown();
  ASSERT_TRUE(OtherProgramCopies("-t image/png -i " + WritePng(FDir, "second.png", kSecond)));
  EXPECT_TRUE(PastesAs(kSecond)) << Shown();

  qvtest::WriteFileBytes(FDir.File("words.txt"), {'w', 'o', 'r', 'd', 's'});
  ASSERT_TRUE(OtherProgramCopies("-i " + FDir.File("words.txt")));
  EXPECT_TRUE(RunUntil([] { return !PasteEnabled(); }));

  fmMain->aEditCopyExecute(nullptr);  // the second picture, shown
  EXPECT_TRUE(PasteEnabled());
  ASSERT_TRUE(OtherProgramCopies("-t image/png -i " + WritePng(FDir, "third.png", kThird)));
  EXPECT_TRUE(PastesAs(kThird)) << Shown();
  fmMain->aEditCopyExecute(nullptr);
  EXPECT_TRUE(PastesAs(kThird)) << Shown();
}

}  // namespace
