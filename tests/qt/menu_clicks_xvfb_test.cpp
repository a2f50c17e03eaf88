// The real program's menus clicked as a person clicks them, on an X server of
// the test's own (Xvfb) through its test extension: every title of the menu
// bar, the button released at once or held for as long as a hand holds it
// (let go before, while and after the drop-down takes the mouse), after the
// keys that set the clipboard to work and beside busy loops; a click soon
// after one that closed a menu; a click on another title while a menu is
// open; a tool button clicked twice while a menu is open; a double-click on
// an item; a click after a press whose release never came. No click that
// opens a menu is lost, and none acts twice.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hang_limit.h"
#include "own_x_server.h"
#include "program_on_x.h"
#include "test_support.h"
#include "x_clipboard_owner.h"

namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using qvtest::THand;

constexpr xcb_keysym_t kControl = 0xFFE3, kShift = 0xFFE1, kEscape = 0xFF1B, kF10 = 0xFFC7, kRight = 0xFF53,
                       kKeypadPlus = 0xFFAB, kKeypadStar = 0xFFAA, kC = 'c', kV = 'v';

// Threads that keep the cores busy while they exist, as a build beside the
// program would.
class TBusyLoops {
public:
  explicit TBusyLoops(int count) {
    for (int i = 0; i < count; ++i)
      FThreads.emplace_back([this] {
        while (!FStop.load(std::memory_order_relaxed)) {
        }
      });
  }
  ~TBusyLoops() {
    FStop = true;
    for (std::thread& t : FThreads) t.join();
  }

private:
  std::atomic<bool> FStop{false};
  std::vector<std::thread> FThreads;
};

// The program on an X server of its own (no window manager), its main window
// focused, a hand on that server, and where the menu bar's titles are: each
// menu opened from the keyboard in turn (F10, then Right round the bar) drops
// from the left end of its title.
class MenuClicksXvfbOracle : public ::testing::Test {
protected:
  void SetUp() override {
    if (!qvtest::HaveProgram("Xvfb") || !qvtest::HaveProgram("xdotool")) GTEST_SKIP() << "Xvfb or xdotool missing";
    ASSERT_FALSE(FServer.Display().empty()) << FServer.Why();
    FDisplay.emplace("DISPLAY", FServer.Display().c_str());
    program = std::make_unique<qvtest::TProgram>(qvtest::TEnv{{"QT_QPA_PLATFORM", "xcb"}});
    window = qvtest::WaitForMainWindow(*program);
    ASSERT_FALSE(window.empty()) << program->Log();
    hand = std::make_unique<THand>();
    ASSERT_TRUE(hand->Ready()) << "no test extension or keyboard map on the X server";
    ASSERT_NO_FATAL_FAILURE(FocusMainWindow());
    origin = hand->Origin(window);
    ASSERT_GE(origin.first, 0);
    hand->Forget();
    hand->Chord({kF10});
    for (int step = 0; step < 12; ++step) {
      const xcb_window_t menu = hand->WaitForMenu(dropTop);
      ASSERT_NE(menu, XCB_NONE) << "F10 and Right opened no menu\n" << program->Log();
      const auto [left, top] = hand->Origin(menu);
      if (!lefts.empty() && left == lefts.front()) {
        hand->Chord({kEscape});
        ASSERT_TRUE(hand->WaitForUnmap(menu));
        break;
      }
      lefts.push_back(left);
      dropTop = top;
      hand->Chord({kRight});
    }
    ASSERT_GE(lefts.size(), 2u) << "the menu bar's titles were not found";
    titleY = origin.second + (dropTop - origin.second) / 2;
  }

  // The keys go to the main window, as after a click on it.
  void FocusMainWindow() {
    ASSERT_EQ(qvtest::RunCommand("xdotool windowfocus --sync " + window + " >/dev/null 2>&1"), 0);
  }
  int Titles() const { return static_cast<int>(lefts.size()); }
  // A point on title i of the bar (screen coordinates).
  int TitleX(int i) const { return lefts[size_t(i % Titles())] + 8; }
  // A click on title i (held as given) and the drop-down it opened; none
  // when none came within the hang limit.
  xcb_window_t Open(int title, milliseconds held = 0ms) {
    hand->Forget();
    hand->Click(TitleX(title), titleY, held);
    return hand->WaitForMenu(dropTop);
  }
  // Escape closes the drop-down; false when it stayed.
  bool Close(xcb_window_t menu) {
    hand->Chord({kEscape});
    return hand->WaitForUnmap(menu);
  }

  std::unique_ptr<qvtest::TProgram> program;
  std::string window;
  std::unique_ptr<THand> hand;
  std::pair<int, int> origin{-1, -1};  // the main window's top left on the screen
  std::vector<int> lefts;              // where each title of the bar starts
  int dropTop = -1;                    // where the bar's drop-downs start
  int titleY = -1;                     // the middle of the bar's height

private:
  qvtest::TOwnXServer FServer;
  std::optional<qvtest::ScopedEnv> FDisplay;
};

// Every title clicked a couple of hundred times in all, each a moment after a
// key: Ctrl+V of another program's picture, Ctrl+C, Ctrl+V of the program's
// own copy, a bare Shift; at rest and beside two busy loops. The button is
// released at once (press and release in one write, as a tool sends them),
// held from 20 to 150 ms (so let go before the drop-down takes the mouse,
// while and after), or let go the moment the drop-down maps, just as it takes
// the mouse. Each menu is closed with Escape and the next click follows soon,
// on the same title for two clicks in a row (within the desktop's
// double-click time of the one before). Every click opens its menu.
TEST_F(MenuClicksXvfbOracle, EveryClickOnATitleOpensItsMenuAfterKeysAndClipboardWork) {
  // Another program's picture on the clipboard (a 30 x 20 red PNG).
  qvtest::TXClipboardOwner::TPlan plan;
  plan.Png = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
              0x00, 0x1E, 0x00, 0x00, 0x00, 0x14, 0x08, 0x02, 0x00, 0x00, 0x00, 0x15, 0xC9, 0x1A, 0x93, 0x00, 0x00, 0x00,
              0x1F, 0x49, 0x44, 0x41, 0x54, 0x78, 0xDA, 0x63, 0xF8, 0xCF, 0xC0, 0x40, 0x23, 0xC4, 0x30, 0x6A, 0xF4, 0xA8,
              0xD1, 0xA3, 0x46, 0x8F, 0x1A, 0x3D, 0x6A, 0xF4, 0xA8, 0xD1, 0x43, 0xD1, 0x68, 0x00, 0x54, 0x95, 0x55, 0xC7,
              0x8D, 0x78, 0x31, 0xB8, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
  qvtest::TXClipboardOwner owner(plan);
  ASSERT_TRUE(owner.Owns());
  const struct {
    const char* Keys;
    std::vector<xcb_keysym_t> Chord;
  } rounds[] = {{"Ctrl+V of another program's picture", {kControl, kV}},
                {"Ctrl+C", {kControl, kC}},
                {"Ctrl+V of its own copy", {kControl, kV}},
                {"Shift", {kShift}}};
  // -1: let go as the drop-down maps.
  constexpr int kHeld[] = {0, 20, 35, 50, -1, 70, 90, 120, 150};
  constexpr int kTries = 25;
  for (bool busy : {false, true}) {
    std::optional<TBusyLoops> loops;
    if (busy) loops.emplace(2);
    for (const auto& round : rounds) {
      for (int i = 0; i < kTries; ++i) {
        const int title = i / 2;
        const int held = kHeld[i % std::size(kHeld)];
        const milliseconds after(i % 5 == 4 ? 200 : 50);
        hand->Forget();
        hand->Chord(round.Chord);
        std::this_thread::sleep_for(after);
        xcb_window_t menu = XCB_NONE;
        if (held >= 0) {
          hand->Click(TitleX(title), titleY, milliseconds(held));
          menu = hand->WaitForMenu(dropTop);
        } else {
          hand->Press(TitleX(title), titleY);
          menu = hand->WaitForMenu(dropTop);
          hand->Release();
        }
        ASSERT_NE(menu, XCB_NONE) << "title " << title % Titles() + 1 << " clicked " << after.count() << " ms after "
                                  << round.Keys << (busy ? " beside busy loops" : "") << ", the button "
                                  << (held < 0    ? std::string("let go as the drop-down mapped")
                                      : held == 0 ? std::string("released at once")
                                                  : "held " + std::to_string(held) + " ms")
                                  << " (try " << i + 1 << "): no menu\n"
                                  << program->Log();
        ASSERT_TRUE(Close(menu)) << "Escape left the menu open\n" << program->Log();
      }
    }
  }
}

// An open menu holds the mouse, so the click that closes it (on its own
// title, a moment after it opened) goes to it; the desktop counts the next
// press at the same place within its double-click time as a double-click's
// second, and that press opens the menu again, at every gap a person leaves.
TEST_F(MenuClicksXvfbOracle, AClickSoonAfterOneThatClosedAMenuOpensItAgain) {
  int title = 0;
  for (const int gap : {100, 140, 180, 220, 260, 300, 340, 380}) {
    const xcb_window_t menu = Open(title);
    ASSERT_NE(menu, XCB_NONE) << program->Log();
    // Longer than the desktop's double-click time (400 ms): the click that
    // closes the menu is a click of its own, not the second of a double-click
    // (after which the desktop would count the next press as a new first).
    std::this_thread::sleep_for(600ms);
    const auto closing = std::chrono::steady_clock::now();
    hand->Click(TitleX(title), titleY);
    ASSERT_TRUE(hand->WaitForUnmap(menu)) << "a click on its title left the menu open";
    std::this_thread::sleep_until(closing + milliseconds(gap));
    const xcb_window_t again = Open(title);
    ASSERT_NE(again, XCB_NONE) << "title " << title + 1 << " clicked " << gap
                               << " ms after the click that closed its menu: no menu\n"
                               << program->Log();
    ASSERT_TRUE(Close(again));
    title = (title + 1) % Titles();
  }
}

// With a menu open, a click on another title opens that menu at once, as on
// every desktop; the menu that was open closes.
TEST_F(MenuClicksXvfbOracle, AClickOnAnotherTitleWhileAMenuIsOpenOpensThatMenu) {
  for (int title = 0; title < Titles(); ++title) {
    const int other = (title + 1) % Titles();
    const xcb_window_t menu = Open(title);
    ASSERT_NE(menu, XCB_NONE) << program->Log();
    hand->Click(TitleX(other), titleY);
    const xcb_window_t next = hand->WaitForMenu(dropTop);
    ASSERT_NE(next, XCB_NONE) << "title " << other + 1 << " clicked while title " << title + 1
                              << "'s menu was open: no menu\n"
                              << program->Log();
    EXPECT_EQ(hand->Origin(next).first, lefts[size_t(other)]) << "the menu that opened is not the one clicked";
    ASSERT_TRUE(Close(next));
    hand->Forget();
  }
}

// A tool button clicked while a menu is open closes the menu, and the next
// click on it soon after (which the desktop counts as a double-click's
// second) presses it: the tool bar's first button, Open, shows the Open
// dialog.
TEST_F(MenuClicksXvfbOracle, AToolButtonClickedTwiceWhileAMenuIsOpenClosesItThenActs) {
  // The tool bar's first button lies at 16,16 of the client area, below the
  // bar; the last menu's drop-down is far to its right.
  const int buttonX = origin.first + 16, buttonY = dropTop + 16;
  for (const int gap : {120, 250, 380}) {
    const xcb_window_t menu = Open(Titles() - 1);
    ASSERT_NE(menu, XCB_NONE) << program->Log();
    const auto closing = std::chrono::steady_clock::now();
    hand->Click(buttonX, buttonY);
    ASSERT_TRUE(hand->WaitForUnmap(menu)) << "a click on a tool button left the menu open";
    std::this_thread::sleep_until(closing + milliseconds(gap));
    hand->Forget();
    hand->Click(buttonX, buttonY);
    const xcb_window_t dialog = hand->WaitForDialog();
    ASSERT_NE(dialog, XCB_NONE) << "Open clicked " << gap << " ms after the click that closed a menu: no dialog\n"
                                << program->Log();
    // No window manager gives the dialog the keys: they are sent to it.
    ASSERT_EQ(qvtest::RunCommand("xdotool windowfocus --sync " + std::to_string(dialog) + " >/dev/null 2>&1"), 0);
    hand->Chord({kEscape});
    ASSERT_TRUE(hand->WaitForUnmap(dialog)) << "Escape left the Open dialog open";
    ASSERT_NO_FATAL_FAILURE(FocusMainWindow());
  }
}

// A double-click on View > Zoom In zooms in once: the first click runs the
// item and closes the menu, and the second press, which the desktop hands to
// the main window under the item, presses nothing there. The picture as the
// screen shows it is compared with the picture zoomed in once and twice from
// the keypad (from the view fitted to it, as the program starts and as
// Automatic Zoom makes it again).
TEST_F(MenuClicksXvfbOracle, ADoubleClickOnAMenuItemActsOnce) {
  ASSERT_GE(Titles(), 4);
  constexpr int kView = 3;
  // A strip at the left of the picture's view, clear of the selection, whose
  // outline moves all the time.
  const int viewX = origin.first + 6, viewY = origin.second + 250, viewWidth = 50, viewHeight = 250;
  auto shot = [&] { return hand->Shot(viewX, viewY, viewWidth, viewHeight); };
  // The view once the program has handled what came before (a menu opened
  // from the keyboard has shown and closed) and two looks a moment apart agree.
  auto settled = [&] {
    hand->Forget();
    hand->Chord({kF10});
    const xcb_window_t menu = hand->WaitForMenu(dropTop);
    EXPECT_NE(menu, XCB_NONE) << "F10 opened no menu";
    EXPECT_TRUE(Close(menu));
    std::vector<uint8_t> last;
    qvtest::WaitFor([&] {
      std::vector<uint8_t> now = shot();
      const bool same = !now.empty() && now == last;
      last = std::move(now);
      return same;
    });
    return last;
  };
  // The picture fitted to the view (Automatic Zoom after a zoom in: the
  // selection's marks may lie a pixel away from where the start put them),
  // zoomed in once from the keypad, and fitted again.
  hand->Chord({kKeypadPlus});
  hand->Chord({kKeypadStar});
  const std::vector<uint8_t> fitted = settled();
  hand->Chord({kKeypadPlus});
  const std::vector<uint8_t> once = settled();
  ASSERT_TRUE(fitted != once) << "the keypad's Zoom In changed nothing";
  hand->Chord({kKeypadStar});
  ASSERT_TRUE(settled() == fitted) << "Automatic Zoom did not fit the picture again";
  const xcb_window_t menu = Open(kView);
  ASSERT_NE(menu, XCB_NONE) << program->Log();
  // Zoom In, the drop-down's first item.
  const int itemX = TitleX(kView) + 10, itemY = dropTop + 11;
  hand->Click(itemX, itemY);
  hand->Click(itemX, itemY);
  ASSERT_TRUE(hand->WaitForUnmap(menu));
  EXPECT_TRUE(settled() == once) << "the double-click on Zoom In did not zoom in once";
}

// A press that opened a menu whose release never came: the menu was closed
// with Escape while the X server still held the button down, so the server
// drops the press of the next click (a press of a button it holds down) and
// delivers only that click's release. The program saw a press, the drop-down
// take the mouse and give it back, then a release with no press of its own:
// it is taken as the whole click, and the title clicked opens its menu. (So
// the program sees it when, on a loaded machine, a held click's release is
// lost.) Every other time the held press is made while another menu is open:
// that menu's drop-down takes it and the title's own menu opens in its place.
TEST_F(MenuClicksXvfbOracle, AClickAfterAPressWhoseReleaseNeverCameOpensItsMenu) {
  for (int title = 0; title < 2 * Titles(); ++title) {
    if (title % 2) {
      ASSERT_NE(Open(title + 2), XCB_NONE) << program->Log();
    }
    hand->Forget();
    hand->Press(TitleX(title), titleY);
    const xcb_window_t menu = hand->WaitForMenu(dropTop);
    ASSERT_NE(menu, XCB_NONE) << program->Log();
    ASSERT_TRUE(Close(menu));
    const xcb_window_t next = Open(title + 1);
    ASSERT_NE(next, XCB_NONE) << "title " << (title + 1) % Titles() + 1
                              << " clicked after a press whose release never came: no menu\n"
                              << program->Log();
    ASSERT_TRUE(Close(next));
  }
}

// A person who holds the button on a title through the menu's Escape and
// then lets go elsewhere, on a tool button, clicked nothing there: the
// release that ends that press is no whole click. The tool bar's first
// button, Open, would show the Open dialog; F10 afterwards opens a menu (the
// main window still takes keys, no dialog is in the way).
TEST_F(MenuClicksXvfbOracle, AButtonHeldThroughEscapeAndLetGoOnAToolButtonPressesNothing) {
  const int buttonX = origin.first + 16, buttonY = dropTop + 16;
  for (int title = 0; title < Titles(); ++title) {
    hand->Forget();
    hand->Press(TitleX(title), titleY);
    const xcb_window_t menu = hand->WaitForMenu(dropTop);
    ASSERT_NE(menu, XCB_NONE) << program->Log();
    ASSERT_TRUE(Close(menu));
    hand->Move(buttonX, buttonY);
    hand->Release();
    hand->Forget();
    hand->Chord({kF10});
    const xcb_window_t next = hand->WaitForMenu(dropTop);
    ASSERT_NE(next, XCB_NONE) << "held on title " << title + 1
                              << " through Escape, let go on the Open button: F10 opened no menu (a dialog?)\n"
                              << program->Log();
    ASSERT_TRUE(Close(next));
  }
}

}  // namespace
