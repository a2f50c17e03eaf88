// A source picture the library refuses: the red message keeps the program's
// own text, and why the library refused it goes to the message's hint and to
// the program's log, so a damaged JPEG is told apart from an unknown format.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/program_log.h"
#include "imaging/core/ie_bitmap.h"
#include "imaging/io/image_lib_io.h"
#include "app_test_util.h"
#include "main_window_fixture.h"
#include "platform/ui/ext_ctrls.h"
#include "platform/ui/headless/headless_backend.h"
#include "platform/ui/hint_window.h"
#include "test_support.h"

namespace {

class SourceRefusal : public MainWindowFixture {
protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    previous = SetProgramLogSink([this](const std::string& line) { log.push_back(line); });
  }
  void TearDown() override {
    SetProgramLogSink(previous);
    MainWindowFixture::TearDown();
  }

  // A JPEG whose frame header asks for 12-bit samples, which the codec does not take.
  std::vector<uint8_t> DamagedJpeg() {
    TIEBitmap picture(40, 30, ie24RGB);
    picture.Fill(0x336699);
    auto io = TImageLibIO::CreateForBitmap(&picture);
    const std::string whole = dir.File("whole.jpg");
    io->SaveFile(whole);
    EXPECT_FALSE(io->Aborting());
    std::vector<uint8_t> bytes = qvtest::ReadFileBytes(whole);
    for (size_t i = 2; i + 4 < bytes.size(); ++i)
      if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
        bytes[i + 4] = 12;
        break;
      }
    return bytes;
  }

  std::vector<std::string> log;
  TProgramLogSink previous;
};

TEST_F(SourceRefusal, TheHintAndTheLogSayWhyTheLibraryRefused) {
  struct Case {
    const char* file;
    std::vector<uint8_t> bytes;
    const char* reason;  // the library's reason, in the hint and the log line
  };
  const std::vector<Case> cases = {
      {"damaged.jpg", DamagedJpeg(), "a frame header no picture has"},
      {"noise.dat", {'n', 'o', 'i', 's', 'e'}, kRefusedUnknownFormat},
      {"cut.tga", {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 64, 0, 64, 0, 24, 0, 0x10}, "the data cannot fill the rows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string file = dir.File(c.file);
    qvtest::WriteFileBytes(file, c.bytes);
    log.clear();
    EXPECT_FALSE(fmMain->LoadSourceImage(file));
    // The message is the program's own text; the reason is beside it.
    EXPECT_EQ(fmMain->SourceMessage(), "Unknown file format: " + file);
    EXPECT_EQ(fmMain->pnSrc->Hint().rfind(c.reason, 0), 0u) << fmMain->pnSrc->Hint();
    EXPECT_TRUE(fmMain->pnSrc->ShowHint());
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find(file), std::string::npos) << log[0];
    EXPECT_NE(log[0].find(c.reason), std::string::npos) << log[0];
  }
  // The pointer resting on the red message shows the reason in a hint window.
  headless::MouseMove(fmMain->pnSrc, 40, 8);
  headless::ProcessMessages();
  for (int i = 0; i < 5 && !ActiveHintWindow(); ++i) Application->HandleMessage();
  ASSERT_NE(ActiveHintWindow(), nullptr);
  EXPECT_EQ(ActiveHintWindow()->Caption(), fmMain->pnSrc->Hint());
  fmMain->SaveToPng(OutputFile("main-window-refusal.png"));
  ActiveHintWindow()->SaveToPng(OutputFile("main-window-refusal-hint.png"));
  EXPECT_EQ(fmMain->SourceMessage(), "Unknown file format: " + dir.File("cut.tga"));

  // The damaged JPEG's hint names the codec's own message as well.
  qvtest::WriteFileBytes(dir.File("again.jpg"), DamagedJpeg());
  fmMain->LoadSourceImage(dir.File("again.jpg"));
  EXPECT_NE(fmMain->pnSrc->Hint().find("libjpeg"), std::string::npos) << fmMain->pnSrc->Hint();

  // When the message goes, its hint goes with it.
  Headless().AdvanceClock(5010);
  headless::ProcessMessages();
  EXPECT_EQ(fmMain->SourceMessage(), "");
  EXPECT_EQ(fmMain->pnSrc->Hint(), "");
}

// A picture too large to hold is called that, not an unknown format; a cut
// JPEG loads as far as its data goes, and the status line says it is damaged
// in libjpeg's words (djpeg prints the same warning). A sound picture after it
// leaves no word behind.
TEST_F(SourceRefusal, TooLargeAndCutPicturesSaySo) {
  const std::string huge = dir.File("huge.png");
  qvtest::WriteFileBytes(huge, apptest::BlackPng(20000, 20000, true));
  EXPECT_FALSE(fmMain->LoadSourceImage(huge));
  EXPECT_EQ(fmMain->SourceMessage(), "Too large to open (20000 x 20000 pixels): " + huge);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].rfind("Too large to open", 0), 0u) << log[0];

  // A photo-like gradient, so that the scan, not the tables, holds most bytes.
  TIEBitmap picture(320, 240, ie24RGB);
  for (int y = 0; y < 240; ++y) {
    uint8_t* row = static_cast<uint8_t*>(picture.ScanLine(y));
    for (int x = 0; x < 320 * 3; ++x) row[x] = uint8_t(x * 7 + y * 3);
  }
  const std::string whole = dir.File("whole.jpg"), cut = dir.File("cut.jpg");
  auto io = TImageLibIO::CreateForBitmap(&picture);
  io->SaveFile(whole);
  ASSERT_FALSE(io->Aborting());
  std::vector<uint8_t> bytes = qvtest::ReadFileBytes(whole);
  bytes.resize(bytes.size() * 2 / 3);
  qvtest::WriteFileBytes(cut, bytes);
  log.clear();
  EXPECT_TRUE(fmMain->LoadSourceImage(cut));
  EXPECT_EQ(fmMain->SourceMessage(), "Damaged JPEG file (Premature end of JPEG file): " + cut);
  EXPECT_EQ(fmMain->lbSource->Caption(), cut);
  EXPECT_EQ(log.size(), 1u);
  fmMain->SaveToPng(OutputFile("main-window-cut-jpeg.png"));
  EXPECT_TRUE(fmMain->LoadSourceImage(whole));
  EXPECT_EQ(fmMain->SourceMessage(), "");
}

// A sound photo whose JFIF header gives a later revision (2.01): libjpeg
// warns, as djpeg prints, but the picture is whole, and the status line says
// nothing of damage.
TEST_F(SourceRefusal, ASoundJpegOfAnotherJfifRevisionIsNotCalledDamaged) {
  TIEBitmap picture(40, 30, ie24RGB);
  picture.Fill(0x336699);
  const std::string file = dir.File("revision.jpg");
  auto io = TImageLibIO::CreateForBitmap(&picture);
  io->SaveFile(file);
  ASSERT_FALSE(io->Aborting());
  std::vector<uint8_t> bytes = qvtest::ReadFileBytes(file);
  const std::vector<uint8_t> app0 = {0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00};
  ASSERT_TRUE(std::equal(app0.begin(), app0.end(), bytes.begin() + 2));
  bytes[11] = 2;
  qvtest::WriteFileBytes(file, bytes);
  EXPECT_TRUE(fmMain->LoadSourceImage(file));
  EXPECT_EQ(fmMain->SourceMessage(), "");
  EXPECT_TRUE(log.empty()) << log[0];
}

// The load road has no Mac icon branch and no HD Photo under the ".jxr" name
// (HD Photo is "WDP" and "HDP"): both are refused like any unknown file,
// though the open dialog's preview shows a Mac icon.
TEST_F(SourceRefusal, MacIconsAndJxrNamesAreRefused) {
  const std::string icns = dir.File("mac.icns");
  qvtest::WriteFileBytes(icns, qvtest::ReadFileBytes(std::string(QV_FIXTURES_DIR) + "/icns/argb_ic04_ic05.icns"));
  const std::string jxr = dir.File("photo.jxr");
  qvtest::WriteFileBytes(jxr, qvtest::ReadFileBytes(std::string(QV_FIXTURES_DIR) + "/hdphoto/libjxr_planar_alpha.wdp"));
  for (const std::string& file : {icns, jxr}) {
    EXPECT_FALSE(fmMain->LoadSourceImage(file)) << file;
    EXPECT_EQ(fmMain->SourceMessage(), "Unknown file format: " + file);
  }
}

}  // namespace
