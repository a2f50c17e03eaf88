// Commands given while a pasted picture is still coming from another
// program: the source line names them for as long as they wait; they run on
// the pasted picture once it comes, and a paste that gives none, is given up
// by Escape, by a paste of a newer copy or by another picture opened leaves
// them not done, which the line says.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/background_paste.h"
#include "app/dialogs/about_box.h"
#include "app/main_window.h"
#include "app/picture_transfer.h"
#include "app_test_util.h"
#include "base/image_button.h"
#include "hang_limit.h"
#include "imaging/core/ie_proc.h"
#include "imaging/io/image_lib_io.h"
#include "imaging/views/image_view.h"
#include "main_window_fixture.h"
#include "paste_window_fixture.h"
#include "platform/ui/actions.h"
#include "platform/ui/ext_ctrls.h"
#include "platform/ui/headless/headless_backend.h"
#include "platform/ui/std_ctrls.h"
#include "platform/win/clipboard.h"
#include "platform/win/global_memory.h"

using namespace headless;

namespace {

// How the other program answers the fetch of its picture (aTooSlow: the
// fetch gives up on it, 5000 bytes having come in 30.2 seconds; aTooFew: 7
// bytes in 34.6 seconds).
enum TAnswer : int { aWait, aFail, aSend, aTooSlow, aTooFew };

class PasteWait : public PasteWindowFixture {
protected:
  // The DIB of a w x h picture, as a program that copied it offers it (made
  // by the window's own Copy, the window then back at the picture it had).
  std::vector<uint8_t> Dib(int w, int h) {
    EXPECT_TRUE(F().LoadSourceImage(Picture("copied.png", w, h, 0x3080C0)));
    F().aEditSelectAll->Execute();
    F().aEditCopy->Execute();
    std::vector<uint8_t> bytes;
    if (OpenClipboard(nullptr)) {
      if (HANDLE block = GetClipboardData(CF_DIB)) {
        const auto* data = static_cast<const uint8_t*>(GlobalLock(block));
        bytes.assign(data, data + GlobalSize(block));
        GlobalUnlock(block);
      }
      CloseClipboard();
    }
    EXPECT_FALSE(bytes.empty());
    EXPECT_TRUE(F().LoadSourceImage(Picture("before.png", 40, 24, 0x20A040)));
    F().ShowSourceMessage("");
    return bytes;
  }
  // Another program copies a picture and sends it when answer says so; the
  // answer is shared with the fetch, which may outlive the test's locals.
  static std::shared_ptr<std::atomic<int>> OtherProgramCopies(const std::vector<uint8_t>& dib) {
    auto answer = std::make_shared<std::atomic<int>>(aWait);
    EXPECT_TRUE(PromiseClipboardContents({{CF_DIB, [answer, dib](const TClipboardFetchRequest& request) -> HANDLE {
                                             while (*answer == aWait && !*request.Stop)
                                               std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                             if (*answer == aTooSlow) request.TooSlow(5000, 30200);
                                             if (*answer == aTooFew) request.TooSlow(7, 34600);
                                             if (*request.Stop || *answer != aSend) return nullptr;
                                             HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, dib.size());
                                             std::memcpy(GlobalLock(block), dib.data(), dib.size());
                                             GlobalUnlock(block);
                                             return block;
                                           }}}));
    return answer;
  }
  // How another program sends its picture: the fetch tells the size it
  // announces (0: none) and then, as the test sets Came, the bytes come so
  // far; it sends the picture when Answer says so.
  struct TSending {
    std::atomic<int64_t> Came{0}, Told{-1};
    std::atomic<int> Answer{aWait};
  };
  static std::shared_ptr<TSending> OtherProgramSends(const std::vector<uint8_t>& dib, size_t announced) {
    auto sending = std::make_shared<TSending>();
    EXPECT_TRUE(PromiseClipboardContents({{CF_DIB, [sending, dib, announced](const TClipboardFetchRequest& request) -> HANDLE {
                                             request.Came(0);
                                             if (announced) request.Expect(announced);
                                             while (*request.Stop == false && sending->Answer == aWait) {
                                               const int64_t came = sending->Came;
                                               if (came != sending->Told) request.Came(size_t(came));
                                               sending->Told = came;
                                               std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                             }
                                             if (*request.Stop || sending->Answer != aSend) return nullptr;
                                             HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, dib.size());
                                             std::memcpy(GlobalLock(block), dib.data(), dib.size());
                                             GlobalUnlock(block);
                                             return block;
                                           }}}));
    return sending;
  }
  // The sender has told the bytes come so far.
  static bool Told(TSending& sending, int64_t came) {
    sending.Came = came;
    return qvtest::WaitUntil([&] { return sending.Told == came; },
                             [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
  }
  // Paste, with the picture still coming once it returns.
  static void PasteUnderWay() {
    F().aEditPaste->Execute();
    ASSERT_TRUE(F().Pasting());
  }
  static bool PasteEnds() {
    return qvtest::WaitUntil([] { return !F().Pasting(); },
                             [] {
                               ProcessMessages();
                               std::this_thread::sleep_for(std::chrono::milliseconds(1));
                             });
  }
};

// The PNG reader of the paste, while the gate stands, replaced by one that
// reads nothing and takes its time: it waits, deaf to any stop, until let go
// (or a few seconds have passed: a window that waited for it then shows it),
// and gives no picture. The reader's own comes back at the end.
class TBusyPngReader {
public:
  struct TState {
    std::atomic<bool> Busy{false}, LetGo{false}, Returned{false};
  };
  TBusyPngReader() : FWas(IEPasteLoadPNG), FState(std::make_shared<TState>()) {
    IEPasteLoadPNG = [state = FState](TIEBitmap&, TStream&, const std::atomic<bool>*, const char**) {
      state->Busy = true;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (!state->LetGo && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      state->Returned = true;
      return false;
    };
  }
  ~TBusyPngReader() {
    FState->LetGo = true;
    IEPasteLoadPNG = FWas;
  }
  TState& State() { return *FState; }

private:
  const TIEPasteLoad FWas;
  const std::shared_ptr<TState> FState;
};

// Another program copies the PNG file and sends it whole when asked; as the
// desktop's clipboard offers it, a DIB is promised beside it (one the paste
// passes over for the PNG).
void OtherProgramCopiesPng(const std::string& file) {
  const std::vector<uint8_t> png = qvtest::ReadFileBytes(file);
  ASSERT_TRUE(PromiseClipboardContents({{RegisterClipboardFormat("PNG"), [png](const TClipboardFetchRequest& request) -> HANDLE {
                                           if (request.Piece) request.Piece(png.data(), png.size());
                                           HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, png.size());
                                           std::memcpy(GlobalLock(block), png.data(), png.size());
                                           GlobalUnlock(block);
                                           return block;
                                         }},
                                        {CF_DIB, [](const TClipboardFetchRequest&) -> HANDLE { return nullptr; }}}));
}

// While commands wait, the line names each once and says Escape gives them
// up; it stays through the message timer's time, a key and a click on the
// picture. The picture comes: the commands run on it in the order given, and
// the line is the source's again.
TEST_F(PasteWait, CommandsWaitingForAPasteAreNamedUntilThePictureComesAndThenRunInOrder) {
  const std::vector<uint8_t> dib = Dib(30, 20);
  const auto answer = OtherProgramCopies(dib);
  PasteUnderWay();
  F().aRotate90->Execute();
  EXPECT_EQ(F().SourceMessage(), "Rotate Right waits for the pasted picture; Escape gives it up");
  F().aEditCopy->Execute();
  F().aRotate90->Execute();
  const std::string waits = "Rotate Right and Copy wait for the pasted picture; Escape gives them up";
  EXPECT_EQ(F().SourceMessage(), waits);
  EXPECT_FALSE(F().lbSource->Visible());
  EXPECT_NE(F().pnSrc->Font()->Color(), clRed) << "waiting is no fault";
  F().SaveToPng(OutputFile("main_window_paste_waits.png"));
  Headless().AdvanceClock(6000);
  ProcessMessages();
  EXPECT_EQ(F().SourceMessage(), waits) << "after the message timer's time";
  PressKey(VK_SHIFT);
  ProcessMessages();
  EXPECT_EQ(F().SourceMessage(), waits) << "after a key";
  Click(F().img, 5, 5);
  ProcessMessages();
  EXPECT_EQ(F().SourceMessage(), waits) << "after a click on the picture";
  EXPECT_EQ(Size(), "40x24");

  *answer = aSend;
  ASSERT_TRUE(PasteEnds());
  Idle();
  // Turned before the Copy, which copied it so, and once more after.
  EXPECT_EQ(Size(), "30x20");
  ASSERT_TRUE(OpenClipboard(nullptr));
  HANDLE block = GetClipboardData(CF_DIB);
  const int32_t copiedWidth = block ? *reinterpret_cast<const int32_t*>(static_cast<const uint8_t*>(GlobalLock(block)) + 4) : 0;
  if (block) GlobalUnlock(block);
  CloseClipboard();
  EXPECT_EQ(copiedWidth, 20);
  EXPECT_EQ(F().SourceMessage(), "");
  EXPECT_TRUE(F().lbSource->Visible());
  EXPECT_EQ(F().lbSource->Caption(), "Clipboard");
}

// A paste whose picture takes more than a second to come tells on the source
// line how much came, of how much where the sender announced it, whether or
// not commands wait for it (those are still named), in the colour of the
// line's own text; told again a few times a second, not at each piece. The
// picture in, or the paste given up, the line is the source's again.
TEST_F(PasteWait, APasteComingForMoreThanASecondTellsHowMuchCame) {
  const std::vector<uint8_t> dib = Dib(30, 20);
  const auto sending = OtherProgramSends(dib, size_t(3) << 20);
  PasteUnderWay();
  ASSERT_TRUE(Told(*sending, 0));  // the fetch began
  Headless().AdvanceClock(900);
  ProcessMessages();
  EXPECT_EQ(F().SourceMessage(), "") << "within the first second";
  EXPECT_TRUE(F().lbSource->Visible());
  Headless().AdvanceClock(100);
  ProcessMessages();
  EXPECT_EQ(F().SourceMessage(), "Pasting the picture: nothing came yet; Escape gives it up");
  EXPECT_NE(F().pnSrc->Font()->Color(), clRed) << "coming is no fault";
  ASSERT_TRUE(Told(*sending, 51200));
  ProcessMessages();
  EXPECT_EQ(F().SourceMessage(), "Pasting the picture: nothing came yet; Escape gives it up") << "before its time";
  Headless().AdvanceClock(250);
  ProcessMessages();
  EXPECT_EQ(F().SourceMessage(), "Pasting the picture: 50 KB of 3.0 MB came; Escape gives it up");
  F().aRotate90->Execute();
  EXPECT_EQ(F().SourceMessage(), "Rotate Right waits for the pasted picture: 50 KB of 3.0 MB came; Escape gives it up");
  ASSERT_TRUE(Told(*sending, 1572864));
  Headless().AdvanceClock(250);
  ProcessMessages();
  const std::string waits = "Rotate Right waits for the pasted picture: 1.5 MB of 3.0 MB came; Escape gives it up";
  EXPECT_EQ(F().SourceMessage(), waits);
  EXPECT_FALSE(F().lbSource->Visible());
  F().SaveToPng(OutputFile("main_window_paste_progress.png"));
  // A message takes the line for its time, then the line tells again.
  F().ShowSourceMessage("Something else");
  Headless().AdvanceClock(250);
  ProcessMessages();
  EXPECT_EQ(F().SourceMessage(), "Something else");
  Headless().AdvanceClock(6000);
  ProcessMessages();
  EXPECT_EQ(F().SourceMessage(), waits);
  sending->Answer = aSend;
  ASSERT_TRUE(PasteEnds());
  Idle();
  EXPECT_EQ(Size(), "20x30");
  EXPECT_EQ(F().SourceMessage(), "");
  EXPECT_TRUE(F().lbSource->Visible());
  EXPECT_EQ(F().lbSource->Caption(), "Clipboard");

  // Unannounced, and given up by Escape with nothing waiting for it. A few
  // bytes are told as bytes: "0 KB" would say that none came.
  const auto unannounced = OtherProgramSends(dib, 0);
  PasteUnderWay();
  ASSERT_TRUE(Told(*unannounced, 7));
  Headless().AdvanceClock(1000);
  ProcessMessages();
  EXPECT_EQ(F().SourceMessage(), "Pasting the picture: 7 bytes came; Escape gives it up");
  ASSERT_TRUE(Told(*unannounced, 700));
  Headless().AdvanceClock(250);
  ProcessMessages();
  EXPECT_EQ(F().SourceMessage(), "Pasting the picture: 0.7 KB came; Escape gives it up");
  PressKey(VK_ESCAPE);
  ProcessMessages();
  EXPECT_FALSE(F().Pasting());
  EXPECT_EQ(F().SourceMessage(), "");
  EXPECT_TRUE(F().lbSource->Visible());
  EXPECT_EQ(F().lbSource->Caption(), "Clipboard");
}

// Each way a paste ends without its picture says which of the commands that
// waited were not done, and leaves the picture as it was (none of them ran);
// the message then goes as the line's other messages go.
TEST_F(PasteWait, CommandsWaitingForAPasteThatEndsWithoutItsPictureAreSaidNotDone) {
  const std::vector<uint8_t> dib = Dib(30, 20);
  const std::string dropped = Picture("dropped.png", 16, 12, 0xC02020);
  struct TCase {
    const char* name;
    std::vector<TAction* TfmMain::*> commands;
    TAnswer answer;  // aWait: the paste ends by the case's gesture
    void (*gesture)(const std::string& dropped, const std::vector<uint8_t>& dib);
    const char* says;
    const char* size;
  };
  const TCase cases[] = {
      {"the picture could not be read", {&TfmMain::aFileSave}, aFail, nullptr,
       "The picture on the clipboard could not be read; Save was not done", "40x24"},
      {"the sender too slow", {&TfmMain::aFileSave}, aTooSlow, nullptr,
       "The picture on the clipboard came too slowly: 4.9 KB in 30 s; Save was not done", "40x24"},
      {"the sender too slow, a few bytes come", {&TfmMain::aFileSave}, aTooFew, nullptr,
       "The picture on the clipboard came too slowly: 7 bytes in 35 s; Save was not done", "40x24"},
      {"Escape", {&TfmMain::aFileSave, &TfmMain::aEditCopy, &TfmMain::aFileSave}, aWait,
       [](const std::string&, const std::vector<uint8_t>&) { PressKey(VK_ESCAPE); },
       "The paste was given up; Save and Copy were not done", "40x24"},
      {"a paste of a newer copy", {&TfmMain::aFlipH}, aWait,
       [](const std::string&, const std::vector<uint8_t>& picture) {
         OtherProgramCopies(picture);  // never sent: given up at the end of the case
         F().aEditPaste->Execute();
       },
       "The paste was given up for the newer copy; Flip Horizontally was not done", "40x24"},
      {"a newer copy pasted at once", {&TfmMain::aFlipV}, aWait,
       [](const std::string&, const std::vector<uint8_t>& picture) {
         ASSERT_TRUE(OpenClipboard(nullptr));
         EmptyClipboard();
         HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, picture.size());
         std::memcpy(GlobalLock(block), picture.data(), picture.size());
         GlobalUnlock(block);
         SetClipboardData(CF_DIB, block);
         CloseClipboard();
         F().aEditPaste->Execute();
       },
       "The newer copy was pasted instead; Flip Vertically was not done", "30x20"},
      {"the screen captured", {&TfmMain::aEditCopy}, aWait,
       [](const std::string&, const std::vector<uint8_t>&) { F().mnToolsCaptureImageClick(nullptr); },
       "The screen was captured instead; Copy was not done", "1280x1024"},
      {"a picture dropped", {&TfmMain::aTest}, aWait,
       [](const std::string& file, const std::vector<uint8_t>&) { DropFiles(F().img, {file}, 10, 10); },
       "Another picture was opened instead; Test Icon was not done", "16x12"},
      {"many commands",
       {&TfmMain::aFileSave, &TfmMain::aEditCopy, &TfmMain::aCustomizeFolders, &TfmMain::aRotate270,
        &TfmMain::aPickTransparentColor},
       aFail, nullptr, "The picture on the clipboard could not be read; Save, Copy and 3 other commands were not done",
       "40x24"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(F().LoadSourceImage(dir.File("before.png")));
    F().ShowSourceMessage("");
    const auto answer = OtherProgramCopies(dib);
    PasteUnderWay();
    for (TAction* TfmMain::*command : c.commands) (F().*command)->Execute();
    EXPECT_NE(F().SourceMessage().find("for the pasted picture; Escape gives "), std::string::npos)
        << F().SourceMessage();
    if (c.gesture) c.gesture(dropped, dib);
    else *answer = c.answer;
    ProcessMessages();
    if (!c.gesture) {
      ASSERT_TRUE(PasteEnds());
    }
    EXPECT_EQ(F().SourceMessage(), c.says);
    EXPECT_EQ(F().pnSrc->Font()->Color(), clRed);
    EXPECT_EQ(Size(), c.size);
    EXPECT_FALSE(F().InColorPickMode());
    // A newer paste waits on its own thread for the one given up to stop,
    // and the line rightly says so once the clock passes its first second;
    // the clock is moved at once, so the given-up paste's thread is let end
    // first (on a busy machine it may not have yet). Then the message goes in
    // its time.
    ASSERT_TRUE(qvtest::WaitUntil([] { return TBackgroundPaste::Threads() <= (F().Pasting() ? 1 : 0); },
                                  [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }));
    Headless().AdvanceClock(6000);
    ProcessMessages();
    EXPECT_EQ(F().SourceMessage(), "");
    F().CancelPaste();
  }
}

// A paste that fails while a box is open over the window (the about box, read
// for longer than a message lasts): the line still says Save was not done
// once the box is closed, and for the message's whole time after.
TEST_F(PasteWait, ACommandNotDoneWhileABoxWasOpenIsSaidOnceTheBoxIsClosed) {
  const std::vector<uint8_t> dib = Dib(30, 20);
  const auto answer = OtherProgramCopies(dib);
  PasteUnderWay();
  F().aFileSave->Execute();
  const std::string notDone = "The picture on the clipboard could not be read; Save was not done";
  std::string underTheBox;
  Headless().Then([&] {
    *answer = aFail;
    EXPECT_TRUE(PasteEnds());
    Headless().AdvanceClock(6000);
    ProcessMessages();
    underTheBox = F().SourceMessage();
    PressKey(VK_ESCAPE);
  });
  ShowAboutBox();
  EXPECT_EQ(underTheBox, notDone);
  Application->HandleMessage();  // the loop's idle moment after the box
  ProcessMessages();
  EXPECT_EQ(F().SourceMessage(), notDone) << "once the box is closed";
  Headless().AdvanceClock(4000);
  ProcessMessages();
  EXPECT_EQ(F().SourceMessage(), notDone) << "a moment after";
  Headless().AdvanceClock(2000);
  ProcessMessages();
  EXPECT_EQ(F().SourceMessage(), "") << "after the message's time";
}

// The window at its narrowest: what waits and what was not done is told whole,
// clear of the source buttons at the line's right end, with fewer commands
// named and the others counted where the line would not hold their names.
TEST_F(PasteWait, CommandsWaitingForAPasteAreToldWholeOnTheNarrowestLine) {
  const std::vector<uint8_t> dib = Dib(30, 20);
  F().SetWidth(F().MinWidth());
  ProcessMessages();
  const auto holds = [](const std::string& text) {
    return F().pnSrc->Canvas()->TextWidth(text) + 4 <= F().btOpenPicture->Left();
  };
  struct TCase {
    const char* name;
    std::vector<TAction* TfmMain::*> commands;
    const char* named;  // how the told commands begin
  };
  const TCase cases[] = {
      {"one", {&TfmMain::aPickTransparentColor}, "Pick Transparent Color"},
      {"two", {&TfmMain::aPickTransparentColor, &TfmMain::aCustomizeFileTypes}, ""},
      {"three", {&TfmMain::aPickTransparentColor, &TfmMain::aCustomizeFileTypes, &TfmMain::aCustomizeFolders}, ""},
      {"five",
       {&TfmMain::aPickTransparentColor, &TfmMain::aCustomizeFileTypes, &TfmMain::aCustomizeFolders, &TfmMain::aFlipH,
        &TfmMain::aFlipV},
       ""},
  };
  const std::string unread = "The picture on the clipboard could not be read; ";
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = OtherProgramCopies(dib);
    PasteUnderWay();
    for (TAction* TfmMain::*command : c.commands) (F().*command)->Execute();
    const std::string waits = F().SourceMessage();
    const std::string end = c.commands.size() == 1 ? " waits for the pasted picture; Escape gives it up"
                                                   : " wait for the pasted picture; Escape gives them up";
    ASSERT_GT(waits.size(), end.size());
    EXPECT_EQ(waits.substr(waits.size() - end.size()), end) << waits;
    EXPECT_TRUE(waits.starts_with(c.named)) << waits;
    EXPECT_TRUE(holds(waits)) << waits;
    if (c.commands.size() == 1) F().SaveToPng(OutputFile("main_window_paste_waits_narrow.png"));
    *answer = aFail;
    ASSERT_TRUE(PasteEnds());
    const std::string notDone = F().SourceMessage();
    const std::string said = c.commands.size() == 1 ? " was not done" : " were not done";
    EXPECT_TRUE(notDone.starts_with(unread + c.named)) << notDone;
    EXPECT_TRUE(notDone.ends_with(said)) << notDone;
    EXPECT_TRUE(holds(notDone)) << notDone;
    F().ShowSourceMessage("");
  }
}

// A paste given up while its reader is busy (a big TIFF's strip being
// inflated, its rows placed), by Escape, another picture opened or a newer
// copy pasted: the window's thread goes on at once, without waiting for the
// reader; the reader ends later on its own, and what it read never reaches
// the window, nor does the paste tell anything of it.
TEST_F(PasteWait, APasteGivenUpWhileItsReaderIsBusyIsNotWaitedFor) {
  const std::string coming = Picture("coming.png", 30, 20, 0x3080C0);
  const std::string other = Picture("other.png", 16, 12, 0xC02020);
  const std::vector<uint8_t> newer = Dib(25, 15);
  const struct {
    const char* name;
    std::function<void()> gesture;
    const char* says;
    const char* size;
  } cases[] = {
      {"Escape",
       [] {
         PressKey(VK_ESCAPE);
         ProcessMessages();
       },
       "The paste was given up; Save was not done", "40x24"},
      {"a picture opened", [&] { F().LoadSourceImage(other); },
       "Another picture was opened instead; Save was not done", "16x12"},
      {"a newer copy pasted",
       [&] {
         ASSERT_TRUE(OpenClipboard(nullptr));
         EmptyClipboard();
         HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, newer.size());
         std::memcpy(GlobalLock(block), newer.data(), newer.size());
         GlobalUnlock(block);
         SetClipboardData(CF_DIB, block);
         CloseClipboard();
         F().aEditPaste->Execute();
       },
       "The newer copy was pasted instead; Save was not done", "25x15"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(F().LoadSourceImage(dir.File("before.png")));
    F().ShowSourceMessage("");
    TBusyPngReader reader;
    ASSERT_NO_FATAL_FAILURE(OtherProgramCopiesPng(coming));
    PasteUnderWay();
    F().aFileSave->Execute();
    ASSERT_TRUE(qvtest::WaitUntil([&] { return bool(reader.State().Busy); },
                                  [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }));
    c.gesture();
    EXPECT_FALSE(reader.State().Returned) << "the window's thread waited for the reader";
    EXPECT_FALSE(F().Pasting());
    reader.State().LetGo = true;
    EXPECT_TRUE(qvtest::WaitUntil([] { return TBackgroundPaste::Threads() == 0; }, [] {
      ProcessMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }));
    Idle();
    EXPECT_EQ(F().SourceMessage(), c.says);
    EXPECT_EQ(Size(), c.size);
  }
}

// A second Ctrl+V of another program's picture finds its bytes held (the
// first paste fetched them): a reader's picture, however few its bytes, is
// still read on the paste's thread, the window answering meanwhile, and comes
// in as the first did.
TEST_F(PasteWait, ASecondPasteOfAnotherProgramsPictureIsReadOffTheWindowsThread) {
  const std::string coming = Picture("coming.png", 30, 20, 0x3080C0);
  const std::string before = Picture("before.png", 40, 24, 0x20A040);
  const TIEPasteLoad was = IEPasteLoadPNG;
  struct TBack {
    const TIEPasteLoad& Was;
    ~TBack() { IEPasteLoadPNG = Was; }
  } back{was};
  const std::thread::id window = std::this_thread::get_id();
  std::atomic<int> onTheWindowsThread{0}, read{0};
  IEPasteLoadPNG = [&, was](TIEBitmap& b, TStream& data, const std::atomic<bool>* stop, const char** reason) {
    ++read;
    if (std::this_thread::get_id() == window) ++onTheWindowsThread;
    return was(b, data, stop, reason);
  };
  ASSERT_NO_FATAL_FAILURE(OtherProgramCopiesPng(coming));
  for (int time = 1; time <= 3; ++time) {
    SCOPED_TRACE(time);
    ASSERT_TRUE(F().LoadSourceImage(before));
    const int readBefore = read;
    F().aEditPaste->Execute();
    EXPECT_TRUE(F().Pasting());
    EXPECT_EQ(Size(), "40x24");
    ASSERT_TRUE(PasteEnds());
    Idle();
    EXPECT_EQ(read, readBefore + 1);
    EXPECT_EQ(onTheWindowsThread, 0);
    EXPECT_EQ(Size(), "30x20");
    EXPECT_EQ(F().lbSource->Caption(), "Clipboard");
  }
}

}  // namespace
