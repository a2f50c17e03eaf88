// The real program, started as a person starts it (a fresh home folder, the
// build folder's data beside it), used a little and quit: under an X server
// (Xvfb) through File > Exit with the keyboard, by closing its window as a
// window manager asks and by the signals that ask a program to end, and
// without a display in the headless back end. Each
// run must end with exit status 0, its settings written.
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "hang_limit.h"
#include "own_x_server.h"
#include "program_on_x.h"
#include "test_support.h"
#include "x_clipboard_owner.h"

namespace {

using qvtest::TOwnXServer;
using qvtest::TEnv;
using qvtest::TProgram;
using qvtest::VisibleWindows;
using qvtest::WaitFor;
using qvtest::WaitForMainWindow;
using qvtest::Xdotool;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool OnXServer() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  return platform && std::string(platform) == "xcb" && std::getenv("DISPLAY");
}

// Keys as the X server delivers them from the keyboard, to the window that
// has the focus.
bool Keys(const std::string& window, const std::string& keys, const std::string& display = "") {
  return qvtest::RunCommand(Xdotool(display) + "windowfocus " + window + " key --delay 30 " + keys + " 2>&1") == 0;
}

// A popup of the program (a menu) shown, beyond the windows it had.
bool WaitForPopup(pid_t pid, size_t windowsBefore, const std::string& display = "") {
  return WaitFor([&] { return VisibleWindows(pid, display).size() > windowsBefore; });
}

// What a window manager sends when the user clicks a window's close button.
bool AskToClose(const std::string& window, const std::string& display = "") {
  xcb_connection_t* x = xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr);
  if (xcb_connection_has_error(x)) {
    xcb_disconnect(x);
    return false;
  }
  auto atom = [&](const char* name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    free(r);
    return a;
  };
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = static_cast<xcb_window_t>(std::stoul(window));
  event.type = atom("WM_PROTOCOLS");
  event.data.data32[0] = atom("WM_DELETE_WINDOW");
  event.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(x, 0, event.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
  // A round trip before leaving: a client that disconnects at once after its
  // request may lose it (the server drops the event about one time in three).
  xcb_get_input_focus_reply_t* reply = xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr);
  const bool sent = reply != nullptr;
  free(reply);
  xcb_disconnect(x);
  return sent;
}

// A little use before the quitting: the whole picture selected, zoomed in and
// out from the keypad, the Edit menu opened and closed again.
void UseALittle(const TProgram& program, const std::string& window) {
  EXPECT_TRUE(Keys(window, "ctrl+a KP_Add KP_Subtract"));
  const size_t shown = VisibleWindows(program.Pid()).size();
  EXPECT_TRUE(Keys(window, "alt+e"));
  EXPECT_TRUE(WaitForPopup(program.Pid(), shown));
  EXPECT_TRUE(Keys(window, "Escape Escape"));
  EXPECT_TRUE(WaitFor([&] { return VisibleWindows(program.Pid()).size() == shown; }));
}

TEST(ProgramRunXvfbOracle, FileExitFromTheKeyboardEndsWithStatusZero) {
  if (!OnXServer()) GTEST_SKIP() << "needs an X server";
  if (!qvtest::HaveProgram("xdotool") || !qvtest::HaveProgram("xclip")) GTEST_SKIP() << "xdotool or xclip missing";
  TProgram program(TEnv{{"QT_QPA_PLATFORM", "xcb"}});
  const std::string window = WaitForMainWindow(program);
  ASSERT_FALSE(window.empty()) << program.Log();
  UseALittle(program, window);
  // Another program's picture pasted: the program ends with the clipboard
  // another program owns.
  // A 30 x 20 red PNG.
  const std::vector<uint8_t> red = {
      0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
      0x00, 0x1E, 0x00, 0x00, 0x00, 0x14, 0x08, 0x02, 0x00, 0x00, 0x00, 0x15, 0xC9, 0x1A, 0x93, 0x00, 0x00, 0x00,
      0x1F, 0x49, 0x44, 0x41, 0x54, 0x78, 0xDA, 0x63, 0xF8, 0xCF, 0xC0, 0x40, 0x23, 0xC4, 0x30, 0x6A, 0xF4, 0xA8,
      0xD1, 0xA3, 0x46, 0x8F, 0x1A, 0x3D, 0x6A, 0xF4, 0xA8, 0xD1, 0x43, 0xD1, 0x68, 0x00, 0x54, 0x95, 0x55, 0xC7,
      0x8D, 0x78, 0x31, 0xB8, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
  const std::string picture = program.Home().File("red.png");
  qvtest::WriteFileBytes(picture, red);
  ASSERT_EQ(qvtest::RunCommand("xclip -selection clipboard -t image/png -i " + picture + " >/dev/null 2>&1"), 0);
  EXPECT_TRUE(Keys(window, "ctrl+v"));
  // File, then its last item (Exit).
  const size_t shown = VisibleWindows(program.Pid()).size();
  ASSERT_TRUE(Keys(window, "alt+f"));
  ASSERT_TRUE(WaitForPopup(program.Pid(), shown));
  ASSERT_TRUE(Keys(window, "Up Return"));
  EXPECT_EQ(program.WaitForExit(qvtest::kHangLimit), 0) << program.Log();
  EXPECT_TRUE(program.WroteSettings());
}

TEST(ProgramRunXvfbOracle, ClosingTheWindowEndsWithStatusZero) {
  if (!OnXServer()) GTEST_SKIP() << "needs an X server";
  if (!qvtest::HaveProgram("xdotool")) GTEST_SKIP() << "xdotool missing";
  TProgram program(TEnv{{"QT_QPA_PLATFORM", "xcb"}});
  const std::string window = WaitForMainWindow(program);
  ASSERT_FALSE(window.empty()) << program.Log();
  UseALittle(program, window);
  // The program's own Copy: it ends owning the desktop's clipboard.
  EXPECT_TRUE(Keys(window, "ctrl+c"));
  ASSERT_TRUE(AskToClose(window));
  EXPECT_EQ(program.WaitForExit(qvtest::kHangLimit), 0) << program.Log();
  EXPECT_TRUE(program.WroteSettings());
}

// Ctrl+C in its terminal, kill, and the terminal going away: the window
// closes as File > Exit closes it, the settings are written, the status is 0.
TEST(ProgramRunXvfbOracle, SignalsToEndCloseTheWindowAndEndWithStatusZero) {
  if (!OnXServer()) GTEST_SKIP() << "needs an X server";
  if (!qvtest::HaveProgram("xdotool")) GTEST_SKIP() << "xdotool missing";
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    TProgram program(TEnv{{"QT_QPA_PLATFORM", "xcb"}});
    const std::string window = WaitForMainWindow(program);
    ASSERT_FALSE(window.empty()) << program.Log();
    UseALittle(program, window);
    ASSERT_EQ(kill(program.Pid(), signal), 0);
    EXPECT_EQ(program.WaitForExit(qvtest::kHangLimit), 0) << strsignal(signal) << "\n" << program.Log();
    EXPECT_TRUE(program.WroteSettings()) << strsignal(signal);
  }
}

// Ctrl+V in the program's window for the copy another program holds (it
// sends it slowly); back once the picture has begun to come.
void PasteSlowly(TProgram& program, const std::string& window, qvtest::TXClipboardOwner& owner) {
  ASSERT_TRUE(owner.Owns());
  // The program has heard of the copy once it asked what it holds.
  ASSERT_TRUE(WaitFor([&] { return owner.Asked("TARGETS") > 0; })) << program.Log();
  ASSERT_TRUE(Keys(window, "ctrl+v"));
  ASSERT_TRUE(WaitFor([&] { return owner.Slow(); })) << program.Log();
}

// A picture another program sends slowly, a byte at a time, without end in
// sight: a signal that asks the program to end ends it while the picture is
// still coming, with status 0 and its settings written; nothing waits for
// the rest of the picture.
TEST(ProgramRunXvfbOracle, ASignalMidPasteEndsTheProgram) {
  if (!OnXServer()) GTEST_SKIP() << "needs an X server";
  if (!qvtest::HaveProgram("xdotool")) GTEST_SKIP() << "xdotool missing";
  TProgram program(TEnv{{"QT_QPA_PLATFORM", "xcb"}});
  const std::string window = WaitForMainWindow(program);
  ASSERT_FALSE(window.empty()) << program.Log();
  qvtest::TXClipboardOwner::TPlan plan;
  plan.Png.assign(4096, 0);  // what it is never matters: it never comes whole
  plan.Piece = 512;
  plan.SlowAfter = 1;
  plan.SlowFor = std::chrono::minutes(5);
  qvtest::TXClipboardOwner owner(plan);
  ASSERT_NO_FATAL_FAILURE(PasteSlowly(program, window, owner));
  ASSERT_EQ(kill(program.Pid(), SIGTERM), 0);
  EXPECT_EQ(program.WaitForExit(qvtest::kHangLimit), 0) << program.Log();
  EXPECT_FALSE(owner.Finished());
  EXPECT_EQ(owner.Asked("image/png"), 1);  // fetched once, as it is offered
  EXPECT_TRUE(program.WroteSettings());
}

// A settings folder that cannot be made: below a file, which stops root as
// well as any other user.
std::string UnwritableSettingsFolder(const qvtest::TempDir& dir) {
  qvtest::WriteFileBytes(dir.File("a-file"), {'x'});
  return dir.File("a-file") + "/config";
}

// Settings that cannot be saved, and the program asked to end by a signal as a
// logout or Ctrl+C in its terminal asks it: no box waits for an answer that
// no one gives (the session would kill it); the program says on its standard
// error why the settings were not saved, and ends with status 0.
TEST(ProgramRunXvfbOracle, ASignalEndsTheProgramWhoseSettingsCannotBeSaved) {
  if (!OnXServer()) GTEST_SKIP() << "needs an X server";
  if (!qvtest::HaveProgram("xdotool")) GTEST_SKIP() << "xdotool missing";
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    qvtest::TempDir dir;
    const std::string config = UnwritableSettingsFolder(dir);
    TProgram program(TEnv{{"QT_QPA_PLATFORM", "xcb"}, {"XDG_CONFIG_HOME", config}});
    const std::string window = WaitForMainWindow(program);
    ASSERT_FALSE(window.empty()) << program.Log();
    ASSERT_EQ(kill(program.Pid(), signal), 0);
    EXPECT_EQ(program.WaitForExit(qvtest::kHangLimit), 0) << program.Log();
    EXPECT_NE(program.Log().find("Settings cannot be saved to " + config + "/quorvane/config.ini;"), std::string::npos)
        << program.Log();
  }
}

// Text typed as the X server delivers it, to the window that has the focus.
bool Type(const std::string& window, const std::string& text) {
  return qvtest::RunCommand("xdotool windowfocus " + window + " type --delay 30 '" + text + "' 2>&1") == 0;
}

// The first Save after a fresh start, the program started from a folder of its
// own that it may not write (an installed copy's): the dialog starts in the
// home folder's Pictures, Return on the proposed ".ico" asks for a name, and
// the name typed then is written there. Nothing lands in the program's folder.
TEST(ProgramRunXvfbOracle, TheFirstSaveAsksForANameAndWritesInThePicturesFolder) {
  if (!OnXServer()) GTEST_SKIP() << "needs an X server";
  if (!qvtest::HaveProgram("xdotool")) GTEST_SKIP() << "xdotool missing";
  qvtest::TempDir installed;
  fs::permissions(installed.Path(), fs::perms::owner_read | fs::perms::owner_exec);
  TProgram program(TEnv{{"QT_QPA_PLATFORM", "xcb"}}, installed.Path().string());
  const std::string window = WaitForMainWindow(program);
  ASSERT_FALSE(window.empty()) << program.Log();
  fs::create_directories(program.Home().Path() / "Pictures");
  size_t shown = VisibleWindows(program.Pid()).size();
  ASSERT_TRUE(Keys(window, "ctrl+s"));
  ASSERT_TRUE(WaitForPopup(program.Pid(), shown));
  const std::string dialog = VisibleWindows(program.Pid()).back();
  shown = VisibleWindows(program.Pid()).size();
  ASSERT_TRUE(Keys(dialog, "Return"));
  // The question for a name, answered; the dialog takes the name.
  ASSERT_TRUE(WaitForPopup(program.Pid(), shown)) << "no question for a name";
  ASSERT_TRUE(Keys(VisibleWindows(program.Pid()).back(), "Return"));
  ASSERT_TRUE(WaitFor([&] { return VisibleWindows(program.Pid()).size() == shown; }, 10s));
  ASSERT_TRUE(Type(dialog, "first"));
  ASSERT_TRUE(Keys(dialog, "Return"));
  const fs::path saved = program.Home().Path() / "Pictures" / "first.ico";
  EXPECT_TRUE(WaitFor([&] { return fs::exists(saved) && fs::file_size(saved) > 0; }, 10s)) << program.Log();
  fs::permissions(installed.Path(), fs::perms::owner_all);
  EXPECT_TRUE(fs::is_empty(installed.Path()));
  ASSERT_TRUE(AskToClose(window));
  EXPECT_EQ(program.WaitForExit(30s), 0) << program.Log();
}

// Dragged down to 120 x 90 (as a window manager's frame would), the window
// comes back to the smallest size that keeps its controls whole.
TEST(ProgramRunXvfbOracle, TheWindowDoesNotShrinkBelowItsControls) {
  if (!OnXServer()) GTEST_SKIP() << "needs an X server";
  if (!qvtest::HaveProgram("xdotool")) GTEST_SKIP() << "xdotool missing";
  TProgram program(TEnv{{"QT_QPA_PLATFORM", "xcb"}});
  const std::string window = WaitForMainWindow(program);
  ASSERT_FALSE(window.empty()) << program.Log();
  ASSERT_EQ(qvtest::RunCommand("xdotool windowsize " + window + " 120 90 2>&1"), 0);
  int width = 0, height = 0;
  auto size = [&] {
    std::string out;
    qvtest::RunCommand("xdotool getwindowgeometry --shell " + window + " 2>/dev/null", &out);
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("WIDTH=", 0) == 0) width = std::stoi(line.substr(6));
      if (line.rfind("HEIGHT=", 0) == 0) height = std::stoi(line.substr(7));
    }
  };
  // The server takes the small size at once; the program answers with its own.
  EXPECT_TRUE(WaitFor([&] {
    size();
    return width >= 700 && height >= 600;
  })) << width << " x " << height;
  ASSERT_TRUE(AskToClose(window));
  EXPECT_EQ(program.WaitForExit(qvtest::kHangLimit), 0) << program.Log();
}

// Where the window lies on the screen: its left, top, right and bottom edges.
std::vector<int> WindowEdges(const std::string& window, const std::string& display) {
  std::string out;
  qvtest::RunCommand(Xdotool(display) + "getwindowgeometry --shell " + window + " 2>/dev/null", &out);
  std::map<std::string, int> v;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos || eq + 1 == line.size()) continue;
    if (line.find_first_not_of("-0123456789", eq + 1) == std::string::npos) v[line.substr(0, eq)] = std::stoi(line.substr(eq + 1));
  }
  if (!v.count("X") || !v.count("Y") || !v.count("WIDTH") || !v.count("HEIGHT")) return {};
  return {v["X"], v["Y"], v["X"] + v["WIDTH"], v["Y"] + v["HEIGHT"]};
}

// The smallest screens (800 x 600 and 1024 x 600): a first start, and
// settings saved at the right of a 1600 x 1000 screen or on a second screen
// since unplugged. The window comes to lie wholly on the screen (a fresh one
// fills it, less the frame the program keeps around its client area), and the
// Open dialog opens wholly on it too, its buttons in reach.
TEST(ProgramRunXvfbOracle, OnTheSmallestScreensTheWindowAndItsOpenDialogLieOnTheScreen) {
  if (!OnXServer()) GTEST_SKIP() << "needs an X server";
  if (!qvtest::HaveProgram("xdotool") || !qvtest::HaveProgram("Xvfb")) GTEST_SKIP() << "xdotool or Xvfb missing";
  const struct {
    const char* name;
    int width, height;
    bool saved;
    int left, top;
  } cases[] = {
      {"a first start on 800 x 600", 800, 600, false, 0, 0},
      {"a first start on 1024 x 600", 1024, 600, false, 0, 0},
      {"saved at the right of a larger screen", 800, 600, true, 900, 300},
      {"saved on a second screen since unplugged", 800, 600, true, 5000, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TOwnXServer server(c.width, c.height);
    const std::string& display = server.Display();
    ASSERT_FALSE(display.empty()) << server.Why();
    qvtest::TempDir config;
    if (c.saved) {
      fs::create_directories(config.Path() / "quorvane");
      const std::string text = "[Cfg]\r\nSaveWinSize=1\r\nWinLeft=" + std::to_string(c.left) + "\r\nWinTop=" +
                               std::to_string(c.top) + "\r\nWinWidth=1000\r\nWinHeight=700\r\n";
      qvtest::WriteFileBytes((config.Path() / "quorvane" / "config.ini").string(),
                             std::vector<uint8_t>(text.begin(), text.end()));
    }
    TProgram program(TEnv{{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", display}, {"XDG_CONFIG_HOME", config.Path().string()}});
    const std::string window = WaitForMainWindow(program, display);
    ASSERT_FALSE(window.empty()) << program.Log();
    auto onScreen = [&](const std::vector<int>& e) {
      return e.size() == 4 && e[0] >= 0 && e[1] >= 0 && e[2] <= c.width && e[3] <= c.height;
    };
    std::vector<int> edges;
    // The place is restored at the window's first activation, a moment after it shows.
    EXPECT_TRUE(WaitFor([&] {
      edges = WindowEdges(window, display);
      return onScreen(edges) && (c.saved || (edges[0] <= 8 && edges[2] >= c.width - 8 && edges[3] >= c.height - 8));
    })) << (edges.size() == 4 ? std::to_string(edges[0]) + "," + std::to_string(edges[1]) + " to " +
                                    std::to_string(edges[2]) + "," + std::to_string(edges[3])
                              : "no geometry");
    const size_t shown = VisibleWindows(program.Pid(), display).size();
    ASSERT_TRUE(Keys(window, "ctrl+o", display));
    ASSERT_TRUE(WaitForPopup(program.Pid(), shown, display)) << "no Open dialog";
    const std::string dialog = VisibleWindows(program.Pid(), display).back();
    const std::vector<int> dialogEdges = WindowEdges(dialog, display);
    EXPECT_TRUE(onScreen(dialogEdges))
        << (dialogEdges.size() == 4 ? std::to_string(dialogEdges[0]) + "," + std::to_string(dialogEdges[1])
                                    : "no geometry");
    ASSERT_TRUE(Keys(dialog, "Escape", display));
    EXPECT_TRUE(WaitFor([&] { return VisibleWindows(program.Pid(), display).size() == shown; }));
    ASSERT_TRUE(AskToClose(window, display));
    EXPECT_EQ(program.WaitForExit(qvtest::kHangLimit), 0) << program.Log();
  }
}

// A desktop of two screens as RandR monitors of one X server: the primary
// one and another, each a rectangle of the server's screen.
struct TMonitor {
  int left, top, width, height;
  bool Holds(const std::vector<int>& e) const {
    return e.size() == 4 && e[0] >= left && e[1] >= top && e[2] <= left + width && e[3] <= top + height;
  }
};

// Makes the monitors on the server (kept, as it never resets): the primary one
// takes the server's only output, so that no monitor of the whole screen is left.
bool SetMonitors(const std::string& display, const TMonitor& primary, const TMonitor& other) {
  auto geometry = [](const TMonitor& m) {
    // A monitor's size in millimetres too, at about 96 dots per inch.
    return std::to_string(m.width) + "/" + std::to_string(m.width * 254 / 960) + "x" + std::to_string(m.height) +
           "/" + std::to_string(m.height * 254 / 960) + "+" + std::to_string(m.left) + "+" + std::to_string(m.top);
  };
  const std::string xrandr = "DISPLAY=" + display + " xrandr ";
  if (qvtest::RunCommand(xrandr + "--setmonitor '*primary' " + geometry(primary) + " screen >/dev/null 2>&1") != 0 ||
      qvtest::RunCommand(xrandr + "--setmonitor other " + geometry(other) + " none >/dev/null 2>&1") != 0)
    return false;
  std::string out;
  qvtest::RunCommand(xrandr + "--listmonitors 2>/dev/null", &out);
  return out.rfind("Monitors: 2", 0) == 0;
}

std::string Edges(const std::vector<int>& e) {
  return e.size() == 4 ? std::to_string(e[0]) + "," + std::to_string(e[1]) + " to " + std::to_string(e[2]) + "," +
                             std::to_string(e[3])
                       : "no geometry";
}

// Two screens: a laptop's panel of 1024 x 600 at 0,0 and a primary screen of
// 1600 x 1000 at its right or below it, or a primary smaller than the window
// beside a larger screen. A first start opens in the middle of the primary
// (or, larger than it, fills it), not at its edge; settings saved on the
// other screen bring the window back there. The Open dialog opens on the
// window's screen, wholly.
TEST(ProgramRunXvfbOracle, OnTwoScreensAFirstStartOpensInTheMiddleOfThePrimary) {
  if (!OnXServer()) GTEST_SKIP() << "needs an X server";
  if (!qvtest::HaveProgram("xdotool") || !qvtest::HaveProgram("Xvfb") || !qvtest::HaveProgram("xrandr"))
    GTEST_SKIP() << "xdotool, Xvfb or xrandr missing";
  const TMonitor panel{0, 0, 1024, 600};
  // Where the window comes: the primary's middle, all of the primary, or
  // where settings saved on the other screen put it.
  enum TLands { kMiddle, kFills, kSaved };
  const struct {
    const char* name;
    int width, height;  // of the X server's screen
    TMonitor primary, other;
    TLands lands;
  } cases[] = {
      {"the primary at the right", 2624, 1000, {1024, 0, 1600, 1000}, panel, kMiddle},
      {"the primary below", 1600, 1600, {0, 600, 1600, 1000}, panel, kMiddle},
      {"a primary smaller than the window", 1824, 768, {1024, 0, 800, 600}, {0, 0, 1024, 768}, kFills},
      {"saved on the other screen", 2624, 1000, {1024, 0, 1600, 1000}, panel, kSaved},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TOwnXServer server(c.width, c.height);
    const std::string& display = server.Display();
    ASSERT_FALSE(display.empty()) << server.Why();
    ASSERT_TRUE(SetMonitors(display, c.primary, c.other));
    qvtest::TempDir config;
    if (c.lands == kSaved) {
      fs::create_directories(config.Path() / "quorvane");
      const std::string text = "[Cfg]\r\nSaveWinSize=1\r\nWinLeft=60\r\nWinTop=20\r\nWinWidth=900\r\nWinHeight=560\r\n";
      qvtest::WriteFileBytes((config.Path() / "quorvane" / "config.ini").string(),
                             std::vector<uint8_t>(text.begin(), text.end()));
    }
    TProgram program(TEnv{{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", display}, {"XDG_CONFIG_HOME", config.Path().string()}});
    const std::string window = WaitForMainWindow(program, display);
    ASSERT_FALSE(window.empty()) << program.Log();
    const TMonitor& screen = c.lands == kSaved ? c.other : c.primary;
    auto landed = [&](const std::vector<int>& e) {
      if (!screen.Holds(e)) return false;
      switch (c.lands) {
        case kMiddle:
          // Its middle that of the screen, but for the caption and frame the
          // program draws around the window's client area.
          return std::abs((e[0] + e[2]) - (2 * screen.left + screen.width)) <= 2 &&
                 std::abs((e[1] + e[3]) - (2 * screen.top + screen.height)) <= 48;
        case kFills:
          return e[0] <= screen.left + 8 && e[2] >= screen.left + screen.width - 8 &&
                 e[3] >= screen.top + screen.height - 8;
        case kSaved:
          return true;
      }
      return false;
    };
    std::vector<int> edges;
    // The place is restored at the window's first activation, a moment after it shows.
    EXPECT_TRUE(WaitFor([&] { return landed(edges = WindowEdges(window, display)); })) << Edges(edges);
    const size_t shown = VisibleWindows(program.Pid(), display).size();
    ASSERT_TRUE(Keys(window, "ctrl+o", display));
    ASSERT_TRUE(WaitForPopup(program.Pid(), shown, display)) << "no Open dialog";
    const std::string dialog = VisibleWindows(program.Pid(), display).back();
    const std::vector<int> dialogEdges = WindowEdges(dialog, display);
    EXPECT_TRUE(screen.Holds(dialogEdges)) << Edges(dialogEdges);
    ASSERT_TRUE(Keys(dialog, "Escape", display));
    EXPECT_TRUE(WaitFor([&] { return VisibleWindows(program.Pid(), display).size() == shown; }));
    ASSERT_TRUE(AskToClose(window, display));
    EXPECT_EQ(program.WaitForExit(qvtest::kHangLimit), 0) << program.Log();
  }
}

// Quit at once, before anything was done: the same clean end.
TEST(ProgramRunXvfbOracle, QuittingRightAfterTheStartEndsWithStatusZero) {
  if (!OnXServer()) GTEST_SKIP() << "needs an X server";
  TProgram program(TEnv{{"QT_QPA_PLATFORM", "xcb"}});
  const std::string window = WaitForMainWindow(program);
  ASSERT_FALSE(window.empty()) << program.Log();
  ASSERT_TRUE(AskToClose(window));
  EXPECT_EQ(program.WaitForExit(qvtest::kHangLimit), 0) << program.Log();
}

std::string ReadText(const fs::path& file) {
  const std::vector<uint8_t> bytes = qvtest::ReadFileBytes(file.string());
  return std::string(bytes.begin(), bytes.end());
}

// Settings a user has: a value the program keeps as it finds it.
void WriteUsersSettings(const fs::path& file) {
  const std::string text = "[Cfg]\r\nPasteImageAs=3\r\n";
  qvtest::WriteFileBytes(file.string(), std::vector<uint8_t>(text.begin(), text.end()));
}

// The settings a user had, written into the home's settings folder; their file.
fs::path UsersSettingsIn(const fs::path& home) {
  const fs::path settings = home / ".config" / "quorvane" / "config.ini";
  fs::create_directories(settings.parent_path());
  WriteUsersSettings(settings);
  return settings;
}

// The program whose X server went has ended through exit() (status 0 or 1),
// not by a signal, and the settings it found and those it wrote are kept.
void ExpectEndedWithoutACrashKeeping(int status, TProgram& program, const fs::path& settings) {
  EXPECT_TRUE(status == 0 || status == 1)
      << "status " << status << " (128 + a signal's number: a crash; -1: still running)\n" << program.Log();
  const std::string kept = ReadText(settings);
  EXPECT_NE(kept.find("PasteImageAs=3"), std::string::npos) << kept;
  EXPECT_NE(kept.find("WinWidth"), std::string::npos) << kept;
}

// The X server ends under the running program (the session closed, the remote
// display's connection lost), after a menu was opened and closed. Qt then
// ends the program through exit(): it must end without a crash, and the
// settings it wrote stay as they were.
TEST(ProgramRunXvfbOracle, TheXServerGoingAwayEndsItWithoutACrashAndKeepsTheSettings) {
  if (!qvtest::HaveProgram("Xvfb") || !qvtest::HaveProgram("xdotool")) GTEST_SKIP() << "Xvfb or xdotool missing";
  TOwnXServer server;
  ASSERT_FALSE(server.Display().empty()) << server.Why();
  // The program and xdotool on that server.
  qvtest::ScopedEnv display("DISPLAY", server.Display().c_str());
  qvtest::TempDir home;
  const fs::path settings = UsersSettingsIn(home.Path());
  TProgram program(TEnv{{"QT_QPA_PLATFORM", "xcb"}, {"HOME", home.Path().string()}});
  const std::string window = WaitForMainWindow(program);
  ASSERT_FALSE(window.empty()) << program.Log();
  UseALittle(program, window);
  // The settings of the fresh start are written a moment after it.
  ASSERT_TRUE(WaitFor([&] { return ReadText(settings).find("WinWidth") != std::string::npos; })) << program.Log();
  server.End();
  ExpectEndedWithoutACrashKeeping(program.WaitForExit(qvtest::kHangLimit), program, settings);
}

// The X server ends while a picture another program sends slowly is still
// coming. Qt ends the program through exit() with the paste under way: its
// thread, which sees the server go at the same moment, must not run on into
// what exit() destroys. Whether it would is a race, so the end is tried a few
// times; each ends with status 0 or 1, not held by the paste, and the
// settings stay as they were.
TEST(ProgramRunXvfbOracle, TheXServerGoingAwayMidPasteEndsItWithoutACrash) {
  if (!qvtest::HaveProgram("Xvfb") || !qvtest::HaveProgram("xdotool")) GTEST_SKIP() << "Xvfb or xdotool missing";
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TOwnXServer server;
    ASSERT_FALSE(server.Display().empty()) << server.Why();
    qvtest::ScopedEnv display("DISPLAY", server.Display().c_str());
    qvtest::TempDir home;
    const fs::path settings = UsersSettingsIn(home.Path());
    TProgram program(TEnv{{"QT_QPA_PLATFORM", "xcb"}, {"HOME", home.Path().string()}});
    const std::string window = WaitForMainWindow(program);
    ASSERT_FALSE(window.empty()) << program.Log();
    ASSERT_TRUE(WaitFor([&] { return ReadText(settings).find("WinWidth") != std::string::npos; })) << program.Log();
    // A picture of the program's own (its buttons), whose decoder has taken
    // its first rows and waits for the rest.
    qvtest::TXClipboardOwner::TPlan plan;
    plan.Png = qvtest::ReadFileBytes((fs::path(QV_PROGRAM).parent_path() / "buttons.png").string());
    ASSERT_GT(plan.Png.size(), 2048u);
    plan.Piece = 512;
    plan.SlowAfter = 3;
    plan.SlowFor = std::chrono::minutes(5);
    qvtest::TXClipboardOwner owner(plan);
    ASSERT_NO_FATAL_FAILURE(PasteSlowly(program, window, owner));
    server.End();
    ExpectEndedWithoutACrashKeeping(program.WaitForExit(qvtest::kHangLimit), program, settings);
    if (HasFailure()) break;
  }
}

// Without a display: the window is built, its picture saved, and the program
// ends by itself.
TEST(ProgramRun, HeadlessRunEndsWithStatusZero) {
  qvtest::TempDir out;
  const std::string picture = out.File("window.png");
  TProgram program(TEnv{{"QUORVANE_UI", "headless"}, {"QUORVANE_PICTURE", picture}});
  EXPECT_EQ(program.WaitForExit(qvtest::kHangLimit), 0) << program.Log();
  EXPECT_TRUE(fs::exists(picture)) << program.Log();
  EXPECT_TRUE(program.WroteSettings());
}

// A home folder moved (renamed, or restored from a backup under another path)
// between two runs: the second run reads the settings beside it and writes
// nothing where the home folder was.
TEST(ProgramRun, AHomeFolderMovedKeepsItsSettingsAndTheOldPlaceIsLeftAlone) {
  qvtest::TempDir top;
  const fs::path before = top.Path() / "before" / "home", after = top.Path() / "after" / "home";
  const fs::path settings = fs::path(".config") / "quorvane" / "config.ini";
  fs::create_directories(before);
  fs::create_directories(after.parent_path());
  auto run = [&](const fs::path& home) {
    TProgram program(TEnv{{"QUORVANE_UI", "headless"}, {"QUORVANE_PICTURE", top.File("window.png")},
                          {"HOME", home.string()}});
    EXPECT_EQ(program.WaitForExit(qvtest::kHangLimit), 0) << program.Log();
  };
  run(before);
  ASSERT_TRUE(fs::exists(before / settings));
  WriteUsersSettings(before / settings);
  fs::rename(before, after);
  run(after);
  std::string made;
  if (fs::exists(before))
    for (const auto& entry : fs::recursive_directory_iterator(before)) made += entry.path().string() + "\n";
  EXPECT_FALSE(fs::exists(before)) << "made where the home folder was:\n" << made;
  EXPECT_NE(ReadText(after / settings).find("PasteImageAs=3"), std::string::npos) << ReadText(after / settings);
}

// Without a display, settings that cannot be saved: no one is there to answer
// a box, so the program says so on its standard error and ends by itself.
TEST(ProgramRun, HeadlessRunWhoseSettingsCannotBeSavedSaysSoAndEnds) {
  qvtest::TempDir dir;
  const std::string config = UnwritableSettingsFolder(dir);
  TProgram program(TEnv{{"QUORVANE_UI", "headless"}, {"QUORVANE_PICTURE", dir.File("window.png")},
                        {"XDG_CONFIG_HOME", config}});
  EXPECT_EQ(program.WaitForExit(qvtest::kHangLimit), 0) << program.Log();
  EXPECT_NE(program.Log().find("Settings cannot be saved to " + config + "/quorvane/config.ini;"), std::string::npos)
      << program.Log();
}

// Files and folders below /tmp (to a small depth) that the user owns, those
// below skip left out.
std::vector<std::string> OwnedBelowTmp(uid_t user, const fs::path& skip) {
  std::vector<std::string> owned;
  std::error_code ec;
  for (fs::recursive_directory_iterator it("/tmp", fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    if (it->path() == skip) {
      it.disable_recursion_pending();
      continue;
    }
    struct stat status{};
    if (lstat(it->path().c_str(), &status) == 0 && status.st_uid == user) owned.push_back(it->path().string());
    if (it.depth() >= 3) it.disable_recursion_pending();
  }
  return owned;
}

// A user id that the user database does not know (a container run as a bare
// user id), with no HOME: the program has no folder of its own, so it keeps
// its settings and its Windows model nowhere rather than in the shared /tmp,
// where any user could have made the folders first, and says the settings
// cannot be saved. Taking another user's identity needs root.
TEST(ProgramRun, WithoutAHomeFolderNothingIsWrittenToTheSharedTmp) {
  if (geteuid() != 0) GTEST_SKIP() << "taking a bare user id needs root";
  uid_t user = 47000;
  while (getpwuid(user)) ++user;
  qvtest::TempDir out;
  ASSERT_EQ(chown(out.Path().c_str(), user, user), 0);
  const auto bare = [user] {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) unsetenv(name);
    return setgroups(0, nullptr) == 0 && setgid(user) == 0 && setuid(user) == 0 && access(QV_PROGRAM, X_OK) == 0;
  };
  TProgram program(TEnv{{"QUORVANE_UI", "headless"}, {"QUORVANE_PICTURE", out.File("window.png")}}, "", bare);
  const int status = program.WaitForExit(qvtest::kHangLimit);
  if (status == 125) GTEST_SKIP() << "the build folder is not open to other users";
  EXPECT_EQ(status, 0) << program.Log();
  EXPECT_TRUE(fs::exists(out.File("window.png"))) << program.Log();
  EXPECT_EQ(OwnedBelowTmp(user, out.Path()), std::vector<std::string>{}) << program.Log();
  EXPECT_NE(program.Log().find("Settings cannot be saved: this user has no home folder"), std::string::npos)
      << program.Log();
}

// What a headless run that could not save its picture said: one line naming
// the file and ending in the reason, the reason said once, and nothing of the
// PNG library's own words on a line apart.
void ExpectPictureRefusalSaidOnce(const std::string& log, const std::string& file, const std::string& reason) {
  const std::string said = "Quorvane: the picture was not saved. ";
  const size_t at = log.find(said);
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(said, at + 1), std::string::npos) << log;
  const std::string line = log.substr(at, log.find('\n', at) - at);
  EXPECT_NE(line.find(" file \"" + file + "\". "), std::string::npos) << line;
  ASSERT_GE(line.size(), reason.size()) << line;
  EXPECT_EQ(line.substr(line.size() - reason.size()), reason) << log;
  EXPECT_EQ(log.find(reason), log.rfind(reason)) << log;
  for (const char* libpng : {"libpng", "Write Error"}) EXPECT_EQ(log.find(libpng), std::string::npos) << log;
}

// Without a display, its picture saved where it cannot be: onto a device that
// takes no byte (/dev/full), into a folder that is a file or is not there, into
// /proc. The program says so once, with the system's reason, and ends with 1.
TEST(ProgramRun, HeadlessRunWhosePictureCannotBeSavedSaysWhyOnce) {
  qvtest::TempDir out;
  qvtest::WriteFileBytes(out.File("a file"), {1});
  const struct {
    std::string picture, reason;
  } cases[] = {
      {"/dev/full", std::strerror(ENOSPC)},
      {out.File("a file/window.png"), std::strerror(ENOTDIR)},
      {out.File("no folder/window.png"), std::strerror(ENOENT)},
      {"/proc/window.png", std::strerror(ENOENT)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.picture);
    TProgram program(TEnv{{"QUORVANE_UI", "headless"}, {"QUORVANE_PICTURE", c.picture}});
    EXPECT_EQ(program.WaitForExit(qvtest::kHangLimit), 1) << program.Log();
    ExpectPictureRefusalSaidOnce(program.Log(), c.picture, c.reason);
    EXPECT_TRUE(program.WroteSettings());
  }
}

// Without a display, its picture saved onto a named pipe that no program
// reads, and onto one whose reader stops after ten bytes: the program says
// that the picture was not saved, naming the pipe, and ends as it should
// (status 1, its settings written), neither waiting for a reader for good nor
// ended by the pipe's signal (status 141).
TEST(ProgramRun, HeadlessRunSavingItsPictureOntoAPipeThatIsNotReadSaysSo) {
  for (const bool reader : {false, true}) {
    SCOPED_TRACE(reader ? "a reader that stops early" : "no reader");
    qvtest::TempDir out;
    const std::string pipe = out.File("window.png");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    int in = -1;
    if (reader) {
      in = open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(in, 0);
      fcntl(in, F_SETPIPE_SZ, 4096);  // far less than the picture
    }
    TProgram program(TEnv{{"QUORVANE_UI", "headless"}, {"QUORVANE_PICTURE", pipe}});
    if (reader) {
      pollfd ready{in, POLLIN, 0};
      EXPECT_EQ(poll(&ready, 1, 60000), 1);
      char ten[10];
      EXPECT_GT(read(in, ten, sizeof ten), 0);
      close(in);
    }
    EXPECT_EQ(program.WaitForExit(60s), 1) << program.Log();
    const std::string log = program.Log();
    ExpectPictureRefusalSaidOnce(log, pipe, reader ? std::strerror(EPIPE) : "No program reads from this pipe");
    EXPECT_TRUE(program.WroteSettings());
  }
}

// The tests' own X server says why it did not start (how it ended and what it
// printed) and is tried once more first: on a machine whose cores are all
// busy a start can fail once and serve the second time. Stand-ins for Xvfb
// that refuse their first start, or every start, or are not there at all.
TEST(OwnXServer, SaysWhyItsServerDidNotStartAfterASecondTry) {
  const struct {
    const char* name;
    int refusals;  // starts refused before the one that serves; -1: none is there
    bool serves;
    const char* why;  // what Why() holds, from the first try
  } cases[] = {
      {"refused once", 1, true, ""},
      {"refused every time", 2, false,
       "Xvfb -screen 0 800x600x24, try 1: it ended with exit status 3; it printed: \n"
       "(EE) Fatal server error: refused by a stand-in, start 1\n"
       "Xvfb -screen 0 800x600x24, try 2: it ended with exit status 3; it printed: \n"
       "(EE) Fatal server error: refused by a stand-in, start 2"},
      {"not there", -1, false,
       "Xvfb -screen 0 800x600x24, try 1: it could not be run (exit status 127: not on PATH?); it printed: nothing\n"
       "Xvfb -screen 0 800x600x24, try 2: it could not be run (exit status 127: not on PATH?); it printed: nothing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qvtest::TempDir bin;
    const std::string starts = bin.File("starts");
    if (c.refusals >= 0) {
      const std::string script = "#!/bin/sh\necho start >> '" + starts + "'\nn=$(wc -l < '" + starts +
                                 "')\nif [ \"$n\" -le " + std::to_string(c.refusals) +
                                 " ]; then echo \"(EE) Fatal server error: refused by a stand-in, start $n\" >&2; "
                                 "exit 3; fi\neval \"echo 42 >&$2\"\nexec sleep 600\n";
      qvtest::WriteFileBytes(bin.File("Xvfb"), std::vector<uint8_t>(script.begin(), script.end()));
      fs::permissions(bin.File("Xvfb"), fs::perms::owner_all);
    }
    // The stand-in's own tools (wc, sleep) are found after it; without it, nothing is.
    qvtest::ScopedEnv path("PATH", (bin.Path().string() + (c.refusals >= 0 ? ":/usr/bin:/bin" : "")).c_str());
    TOwnXServer server(800, 600);
    EXPECT_EQ(server.Display(), c.serves ? ":42" : "");
    EXPECT_EQ(server.Why(), c.why);
    if (c.refusals >= 0) {
      EXPECT_EQ(ReadText(starts), "start\nstart\n") << "tried twice";
    }
  }
}

}  // namespace

// The server's display pipe goes to the server alone: a program that another
// thread of the test starts meanwhile (as a tool run beside it) holds neither
// end, which would keep the pipe from ending when the server does, and the
// start waiting for that program rather than telling how the server ended.
TEST(OwnXServer, AProgramStartedWhileTheServerStartsHoldsNoneOfItsPipe) {
  qvtest::TempDir bin;
  const std::string pipe = bin.File("pipe"), started = bin.File("started"), go = bin.File("go");
  // The stand-in names its display pipe, then answers only once the program
  // beside it has run.
  const std::string script = "#!/bin/sh\nreadlink /proc/self/fd/$2 > '" + pipe + "'\n: > '" + started +
                             "'\nwhile [ ! -e '" + go + "' ]; do sleep 0.05; done\neval \"echo 42 >&$2\"\nexec sleep 600\n";
  qvtest::WriteFileBytes(bin.File("Xvfb"), std::vector<uint8_t>(script.begin(), script.end()));
  fs::permissions(bin.File("Xvfb"), fs::perms::owner_all);
  qvtest::ScopedEnv path("PATH", (bin.Path().string() + ":/usr/bin:/bin").c_str());
  std::string held;
  std::thread beside([&] {
    qvtest::WaitUntil([&] { return fs::exists(started); }, [] { std::this_thread::sleep_for(10ms); });
    qvtest::RunCommand("ls -l /proc/self/fd", &held);
    qvtest::WriteFileBytes(go, {});
  });
  TOwnXServer server(800, 600);
  beside.join();
  EXPECT_EQ(server.Display(), ":42") << server.Why();
  const std::string name = ReadText(pipe);
  ASSERT_EQ(name.rfind("pipe:[", 0), 0u) << name;
  EXPECT_EQ(held.find(name.substr(0, name.find(']') + 1)), std::string::npos) << held;
}
