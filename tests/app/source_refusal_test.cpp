// A source picture the library refuses: the red message keeps the program's
// own text and adds the reason of the reader that took the file up, and why
// the library refused it, in the codec's words too, goes to the message's
// hint and to the program's log, so a damaged JPEG, or a kind of JPEG not
// read, is told apart from an unknown format.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/main_window.h"
#include "app/program_log.h"
#include "imaging/core/ie_bitmap.h"
#include "imaging/io/image_lib_io.h"
#include "app_test_util.h"
#include "hang_limit.h"
#include "main_window_fixture.h"
#include "imaging/views/image_view.h"
#include "platform/ui/actions.h"
#include "platform/ui/ext_ctrls.h"
#include "platform/ui/headless/headless_backend.h"
#include "platform/ui/hint_window.h"
#include "platform/win/clipboard.h"
#include "platform/win/global_memory.h"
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

  // A plain 40 x 30 picture saved in the format of the extension.
  std::vector<uint8_t> Saved(const std::string& extension) {
    TIEBitmap picture(40, 30, ie24RGB);
    picture.Fill(0x336699);
    auto io = TImageLibIO::CreateForBitmap(&picture);
    const std::string whole = dir.File("whole." + extension);
    io->SaveFile(whole);
    EXPECT_FALSE(io->Aborting());
    return qvtest::ReadFileBytes(whole);
  }

  // That picture's file cut to its first bytes, or with a 32-bit field
  // (little-endian) set.
  std::vector<uint8_t> Cut(const std::string& extension, size_t kept) {
    std::vector<uint8_t> bytes = Saved(extension);
    bytes.resize(std::min(kept, bytes.size()));
    return bytes;
  }
  std::vector<uint8_t> Set(const std::string& extension, size_t at, uint32_t value, int size = 4) {
    std::vector<uint8_t> bytes = Saved(extension);
    for (int i = 0; i < size; ++i) bytes.at(at + size_t(i)) = uint8_t(value >> (8 * i));
    return bytes;
  }

  // A JPEG whose frame header asks for 12-bit samples, which the codec does not take.
  std::vector<uint8_t> DamagedJpeg() {
    std::vector<uint8_t> bytes = Saved("jpg");
    for (size_t i = 2; i + 4 < bytes.size(); ++i)
      if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
        bytes[i + 4] = 12;
        break;
      }
    return bytes;
  }

  // A GIF of one w x h frame whose codes are a clear code and an end code:
  // they give no pixel.
  static std::vector<uint8_t> ClaimingGif(int w, int h) {
    std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8),
                                0x80, 0, 0, 0, 0, 0, 255, 255, 255};
    gif.insert(gif.end(), {0x2C, 0, 0, 0, 0, uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8), 0});
    gif.insert(gif.end(), {2, 1, 0x2C, 0, 0x3B});  // code size 2; codes 4 and 5 of 3 bits
    return gif;
  }

  std::vector<std::string> log;
  TProgramLogSink previous;
};

TEST_F(SourceRefusal, TheMessageHintAndLogSayWhyTheLibraryRefused) {
  struct Case {
    const char* file;
    std::vector<uint8_t> bytes;
    const char* reason;  // the library's reason, in the hint and the log line
    bool shown;          // and in the message, after the file's name
    const char* kind = "Unknown file format";  // what the message calls the file
  };
  const std::vector<Case> cases = {
      {"damaged.jpg", DamagedJpeg(), "a 12-bit JPEG, which is not read", true},
      // A sound 12-bit JPEG, as DCMTK's 12-bit codec writes one.
      {"ramp12.jpg", qvtest::ReadFileBytes(std::string(QV_FIXTURES_DIR) + "/jpeg/ramp12.jpg"),
       "a 12-bit JPEG, which is not read", true},
      // A 4000 x 4000 frame coded as a clear code and an end code: the GIF
      // picture keeps what it holds, but the view would need all 16 million
      // pixels of it, from 40 bytes. It is a GIF all the same, a damaged one.
      {"claim.gif", ClaimingGif(4000, 4000), "the data cannot fill the rows", true, "Damaged GIF file"},
      {"noise.dat", {'n', 'o', 'i', 's', 'e'}, kRefusedUnknownFormat, false},
      // Too few bytes for a GIF's signature, and not its first ones: no GIF,
      // damaged or not; those that begin as one are a GIF cut short.
      {"short.gif", {'a', 'b', 'c'}, "Invalid GIF signature", true},
      {"cut.gif", {'G', 'I', 'F', '8'}, "the signature runs past the end", true, "Damaged GIF file"},
      // A BMP or a TIFF cut short, or whose header claims more than the file
      // holds, is one all the same: a damaged one. A kind of it that is not
      // read is told as the 12-bit JPEG is, and bytes under the name that do
      // not begin as one are no damaged one.
      {"cut.bmp", Cut("bmp", 1800), "the data cannot fill the rows", true, "Damaged BMP file"},
      {"header-cut.bmp", Cut("bmp", 20), "the pixel offset lies past the end", true, "Damaged BMP file"},
      {"header-claims.bmp", Set("bmp", 14, 0x80000000u), "a header size outside the data", true, "Damaged BMP file"},
      {"offset-claims.bmp", Set("bmp", 10, 0x80000000u), "the pixel offset lies past the end", true,
       "Damaged BMP file"},
      {"deep.bmp", Set("bmp", 28, 64, 2), "a depth that is not read", true},
      {"noise.bmp", {'n', 'o', 'i', 's', 'e', ' ', 'u', 'n', 'd', 'e', 'r', ' ', 'a', ' ', 'B', 'M', 'P'},
       "no BM signature", true},
      {"cut.tif", Cut("tif", 1800), "the first directory is missing or cut short", true, "Damaged TIFF file"},
      {"header-cut.tif", Cut("tif", 6), "the header is cut short", true, "Damaged TIFF file"},
      // Cut right after the signature (a file the sniffer is too short to name).
      {"signature.bmp", {'B', 'M'}, "the header is cut short", true, "Damaged BMP file"},
      {"signature.tif", {'M', 'M', 0, '*'}, "the header is cut short", true, "Damaged TIFF file"},
      {"cut.tga", {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 64, 0, 64, 0, 24, 0, 0x10}, "the data cannot fill the rows", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string file = dir.File(c.file);
    qvtest::WriteFileBytes(file, c.bytes);
    log.clear();
    EXPECT_FALSE(fmMain->LoadSourceImage(file));
    // The message is the program's own text, with the reader's reason where
    // a reader took the file up; the reason in full is beside it.
    EXPECT_EQ(fmMain->SourceMessage(),
              std::string(c.kind) + ": " + file + (c.shown ? std::string(": ") + c.reason : ""));
    EXPECT_EQ(fmMain->pnSrc->Hint().rfind(c.reason, 0), 0u) << fmMain->pnSrc->Hint();
    EXPECT_TRUE(fmMain->pnSrc->ShowHint());
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find(file), std::string::npos) << log[0];
    // Once: the log line does not repeat what the message says.
    const size_t at = log[0].find(c.reason);
    EXPECT_NE(at, std::string::npos) << log[0];
    EXPECT_EQ(log[0].find(c.reason, at + 1), std::string::npos) << log[0];
  }
  // The pointer resting on the red message shows the reason in a hint window.
  headless::MouseMove(fmMain->pnSrc, 40, 8);
  headless::ProcessMessages();
  for (int i = 0; i < 5 && !ActiveHintWindow(); ++i) Application->HandleMessage();
  ASSERT_NE(ActiveHintWindow(), nullptr);
  EXPECT_EQ(ActiveHintWindow()->Caption(), fmMain->pnSrc->Hint());
  fmMain->SaveToPng(OutputFile("main-window-refusal.png"));
  ActiveHintWindow()->SaveToPng(OutputFile("main-window-refusal-hint.png"));
  EXPECT_EQ(fmMain->SourceMessage(), "Unknown file format: " + dir.File("cut.tga") + ": the data cannot fill the rows");

  // The damaged JPEG's hint and log line name the codec's own message as well.
  qvtest::WriteFileBytes(dir.File("again.jpg"), DamagedJpeg());
  log.clear();
  fmMain->LoadSourceImage(dir.File("again.jpg"));
  EXPECT_NE(fmMain->pnSrc->Hint().find("libjpeg"), std::string::npos) << fmMain->pnSrc->Hint();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("(libjpeg"), std::string::npos) << log[0];

  // When the message goes, its hint goes with it.
  Headless().AdvanceClock(5010);
  headless::ProcessMessages();
  EXPECT_EQ(fmMain->SourceMessage(), "");
  EXPECT_EQ(fmMain->pnSrc->Hint(), "");
}

// A paste whose picture its reader refuses says why after the program's own
// words, whether the other program's file was here at once or came later: a
// 12-bit JPEG offered alone (with the DIB that enables Paste beside it) is
// named as such, and a GIF whose frame its data cannot fill is called the
// damaged GIF it is (bytes offered as a GIF that are none are no damaged GIF).
// The view keeps its picture.
TEST_F(SourceRefusal, APasteSaysWhyItsReaderRefusedThePicture) {
  const std::vector<uint8_t> jpeg = qvtest::ReadFileBytes(std::string(QV_FIXTURES_DIR) + "/jpeg/ramp12.jpg");
  ASSERT_FALSE(jpeg.empty());
  const std::string before = dir.File("before.png");
  qvtest::WriteFileBytes(before, apptest::BlackPng(40, 30, false));
  const auto block = [](const std::vector<uint8_t>& bytes) -> HANDLE {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    std::memcpy(GlobalLock(h), bytes.data(), bytes.size());
    GlobalUnlock(h);
    return h;
  };
  const std::vector<uint8_t> dib(40 + 4, 0);  // never read: the file goes first
  const struct {
    const char* format;
    std::vector<uint8_t> bytes;
    const char* message;
  } cases[] = {
      {"image/jpeg", jpeg, "The picture on the clipboard could not be read: a 12-bit JPEG, which is not read"},
      {"image/gif", ClaimingGif(4000, 4000),
       "The damaged GIF on the clipboard could not be read: the data cannot fill the rows"},
      // Offered as a GIF, but no GIF at all: no damaged GIF either.
      {"image/gif", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e', '.', '.', '.'},
       "The picture on the clipboard could not be read: Invalid GIF signature"},
      {"image/gif", {'n', 'o'}, "The picture on the clipboard could not be read: Invalid GIF signature"},
  };
  for (const auto& c : cases) {
    const UINT format = RegisterClipboardFormat(c.format);
    for (const bool held : {true, false}) {
      SCOPED_TRACE(std::string(c.format) + (held ? ", held" : ", sent when read"));
      ASSERT_TRUE(fmMain->LoadSourceImage(before));
      fmMain->ShowSourceMessage("");
      if (held) {
        ASSERT_TRUE(OpenClipboard(nullptr));
        EmptyClipboard();
        SetClipboardData(format, block(c.bytes));
        SetClipboardData(CF_DIB, block(dib));
        CloseClipboard();
      } else {
        ASSERT_TRUE(
            PromiseClipboardContents({{format, [&](const TClipboardFetchRequest&) { return block(c.bytes); }},
                                      {CF_DIB, [&](const TClipboardFetchRequest&) { return block(dib); }}}));
      }
      fmMain->aEditPaste->Execute();
      EXPECT_TRUE(qvtest::WaitUntil([] { return !fmMain->Pasting(); },
                                    [] {
                                      headless::ProcessMessages();
                                      std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                    }));
      EXPECT_EQ(fmMain->SourceMessage(), c.message);
      EXPECT_EQ(fmMain->img->GetIEBitmap()->Width(), 40);
    }
  }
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
