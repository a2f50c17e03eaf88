// A paste given up at the window: by Open, which replaces it as a file opened
// does (its picture never comes in behind the dialog), and by Escape followed
// by another Ctrl+V, whose paste waits for the one given up to stop before it
// reads, saying so on the source line.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/background_paste.h"
#include "app/data_module.h"
#include "app/main_window.h"
#include "app/picture_transfer.h"
#include "app_test_util.h"
#include "dialogs/dialog_run.h"
#include "given_up_wait.h"
#include "hang_limit.h"
#include "imaging/core/ie_bitmap.h"
#include "imaging/io/image_lib_io.h"
#include "imaging/views/image_view.h"
#include "main_window_fixture.h"
#include "paste_window_fixture.h"
#include "platform/ui/actions.h"
#include "platform/ui/headless/headless_backend.h"
#include "platform/ui/std_ctrls.h"
#include "platform/win/clipboard.h"
#include "platform/win/global_memory.h"

using namespace headless;

namespace {

// A DIB of w x h pixels of one colour, as another program offers it.
std::vector<uint8_t> Dib(int w, int h) {
  const int row = (w * 3 + 3) / 4 * 4;
  std::vector<uint8_t> dib(40 + size_t(row) * size_t(h), 0x80);
  std::memset(dib.data(), 0, 40);
  const auto put = [&](size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) dib[at + size_t(i)] = uint8_t(v >> (8 * i));
  };
  put(0, 40, 4);
  put(4, uint32_t(w), 4);
  put(8, uint32_t(h), 4);
  put(12, 1, 2);
  put(14, 24, 2);
  return dib;
}

HANDLE Block(const std::vector<uint8_t>& bytes) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
  GlobalUnlock(block);
  return block;
}

// Another program's picture, fetched by each paste's read: it is sent once
// Send is set, a read given up ends; where the first read lingers, it waits
// until it is given up and then, slow to hear it (as a decoder between two
// looks at the stop), until it is let go. Reads counted as they run.
struct TSender {
  std::atomic<int> Reads{0}, Alive{0}, Most{0};
  std::atomic<bool> LetGo{false}, Send{false};
};

std::shared_ptr<TSender> OtherProgramCopies(const std::vector<uint8_t>& dib, bool firstLingers) {
  auto sender = std::make_shared<TSender>();
  EXPECT_TRUE(PromiseClipboardContents({{CF_DIB, [sender, dib, firstLingers](const TClipboardFetchRequest& request) -> HANDLE {
                                           const bool first = sender->Reads++ == 0 && firstLingers;
                                           const int alive = ++sender->Alive;
                                           sender->Most = std::max(sender->Most.load(), alive);
                                           const auto until = std::chrono::steady_clock::now() + qvtest::kHangLimit;
                                           const auto done = [&] {
                                             return first ? *request.Stop && sender->LetGo
                                                          : *request.Stop || sender->Send;
                                           };
                                           while (!done() && std::chrono::steady_clock::now() < until)
                                             std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                           --sender->Alive;
                                           return *request.Stop || !sender->Send ? nullptr : Block(dib);
                                         }}}));
  return sender;
}

class PasteGivenUp : public PasteWindowFixture {
protected:
  static bool Sleep() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
  }
};

// Open during a paste gives the paste up, as the window's notes say: its
// picture, sent while the dialog is up, does not come in behind the dialog,
// and the command that waited for it is said not done once the dialog
// closes, cancelled or with a file opened. A paste that nothing waited for,
// the dialog cancelled, is not gone without a word either.
TEST_F(PasteGivenUp, OpenGivesAPasteUp) {
  const std::string before = Picture("before.png", 40, 24, 0x20A040);
  Picture("other.png", 16, 12, 0xC02020);
  const struct {
    const char* name;
    bool save;  // Save waits for the pasted picture
    const char* button;
    const char* says;
    const char* size;
  } cases[] = {{"the dialog cancelled", true, "Cancel", "The paste was given up; Save was not done", "40x24"},
               {"a file opened", true, "&Open", "Another picture was opened instead; Save was not done", "16x12"},
               {"nothing waiting, the dialog cancelled", false, "Cancel", "The paste was given up", "40x24"},
               {"nothing waiting, a file opened", false, "&Open", "", "16x12"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(F().LoadSourceImage(before));
    F().ShowSourceMessage("");
    const int threads = TBackgroundPaste::Threads();
    const auto sender = OtherProgramCopies(Dib(30, 20), false);
    F().aEditPaste->Execute();
    ASSERT_TRUE(F().Pasting());
    ASSERT_TRUE(qvtest::WaitUntil([&] { return sender->Reads == 1; }, Sleep));
    if (c.save) F().aFileSave->Execute();  // waits for the pasted picture
    dm->OpenDialog->SetFileName(dir.File("none.png"));
    bool pastingUnderTheDialog = true;
    // The picture is sent while the dialog is up, and its paste's thread has
    // ended before the dialog's loop goes on.
    Headless().Then([&] {
      pastingUnderTheDialog = F().Pasting();
      sender->Send = true;
      EXPECT_TRUE(qvtest::WaitUntil([&] { return TBackgroundPaste::Threads() == threads; }, Sleep));
    });
    Headless().Then([] {});
    Headless().Then([&] {
      if (std::string(c.button) == "&Open") DialogRun::Select("other.png");
      DialogRun::Press(c.button);
    });
    F().aFileOpenExecute(nullptr);
    Idle();
    EXPECT_FALSE(pastingUnderTheDialog);
    EXPECT_FALSE(F().Pasting());
    EXPECT_EQ(sender->Reads, 1);
    EXPECT_EQ(F().SourceMessage(), c.says);
    EXPECT_EQ(Size(), c.size);
  }
}

// Escape, then Ctrl+V again at once: the first paste's read, slow to hear the
// stop, is still going; the second waits for it to end before it reads, and
// the line says so past its first second. The first let go, the second reads
// and its picture comes; the two reads never ran side by side.
TEST_F(PasteGivenUp, APasteWaitingForOneGivenUpToStopSaysSo) {
  const TScopedGivenUpWait wait(qvtest::kHangLimit);
  ASSERT_TRUE(F().LoadSourceImage(Picture("before.png", 40, 24, 0x20A040)));
  F().ShowSourceMessage("");
  const auto sender = OtherProgramCopies(Dib(30, 20), true);
  F().aEditPaste->Execute();
  ASSERT_TRUE(F().Pasting());
  ASSERT_TRUE(qvtest::WaitUntil([&] { return sender->Reads == 1; }, Sleep));
  PressKey(VK_ESCAPE);
  ProcessMessages();
  ASSERT_FALSE(F().Pasting());
  F().aEditPaste->Execute();
  ASSERT_TRUE(F().Pasting());
  Headless().AdvanceClock(900);
  ProcessMessages();
  EXPECT_EQ(F().SourceMessage(), "") << "within the first second";
  // Past it (told again a few times a second, once the paste's thread is at
  // its wait).
  EXPECT_TRUE(qvtest::WaitUntil([] { return !F().SourceMessage().empty(); }, [] {
    Headless().AdvanceClock(250);
    ProcessMessages();
    return Sleep();
  }));
  EXPECT_EQ(F().SourceMessage(), "Pasting the picture: the paste given up is still stopping; Escape gives it up");
  EXPECT_EQ(sender->Reads, 1) << "the second paste read while the first was still stopping";
  sender->Send = true;
  sender->LetGo = true;
  ASSERT_TRUE(WaitForThePaste());
  Idle();
  EXPECT_EQ(sender->Reads, 2);
  EXPECT_EQ(sender->Most, 1);
  EXPECT_EQ(Size(), "30x20");
  EXPECT_EQ(F().SourceMessage(), "");
  EXPECT_EQ(F().lbSource->Caption(), "Clipboard");
}

// Escape, then Ctrl+V again, the first paste's read never hearing the stop:
// the second does not wait for it past a couple of seconds, and reads beside
// it, the line saying so until its picture comes; the first ends on its own
// once let go, and its picture never comes in.
TEST_F(PasteGivenUp, APasteReadsAnywayBesideOneGivenUpThatDoesNotStop) {
  ASSERT_TRUE(F().LoadSourceImage(Picture("before.png", 40, 24, 0x20A040)));
  F().ShowSourceMessage("");
  const int threads = TBackgroundPaste::Threads();
  const auto sender = OtherProgramCopies(Dib(30, 20), true);
  F().aEditPaste->Execute();
  ASSERT_TRUE(qvtest::WaitUntil([&] { return sender->Reads == 1; }, Sleep));
  PressKey(VK_ESCAPE);
  ProcessMessages();
  F().aEditPaste->Execute();
  ASSERT_TRUE(F().Pasting());
  EXPECT_TRUE(qvtest::WaitUntil([&] { return sender->Reads == 2; }, Sleep)) << "the paste waits for ever";
  Headless().AdvanceClock(1100);
  ProcessMessages();
  EXPECT_EQ(F().SourceMessage(),
            "Pasting the picture: the paste given up has not stopped, this one reads anyway; Escape gives it up");
  sender->Send = true;
  ASSERT_TRUE(WaitForThePaste());
  Idle();
  EXPECT_EQ(Size(), "30x20");
  EXPECT_EQ(F().SourceMessage(), "");
  EXPECT_EQ(sender->Alive, 1) << "the paste given up ended";
  sender->LetGo = true;
  EXPECT_TRUE(qvtest::WaitUntil([&] { return TBackgroundPaste::Threads() == threads; }, [] {
    ProcessMessages();
    return Sleep();
  }));
  Idle();
  EXPECT_EQ(sender->Most, 2);
  EXPECT_EQ(Size(), "30x20");
}

}  // namespace
