#pragma once
// The real program run as a person runs it, for tests under an X server: in
// its own process with a fresh home folder, its windows found by xdotool, and
// a hand that clicks and types on the X server as its test extension plays it.
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/uio.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "hang_limit.h"
#include "test_support.h"

namespace qvtest {

// The program in its own process: its environment is this one's with a fresh
// home folder (and no configuration folders pointing elsewhere) and the given
// additions; it starts in the home folder (or the folder given), its output
// goes to a log in the home folder.
using TEnv = std::map<std::string, std::string>;

class TProgram {
public:
  // inChild, when given, runs in the new process just before the program
  // starts (to take another user's identity, say); when it returns false the
  // program is not started and the run ends with status 125.
  explicit TProgram(const TEnv& env, const std::string& startFolder = "",
                    const std::function<bool()>& inChild = {}) {
    FLog = FHome.File("program.log");
    FPid = fork();
    if (FPid == 0) {
      setenv("HOME", FHome.Path().c_str(), 1);
      unsetenv("XDG_CONFIG_HOME");
      unsetenv("XDG_DATA_HOME");
      unsetenv("XDG_CACHE_HOME");
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      if (chdir(startFolder.empty() ? FHome.Path().c_str() : startFolder.c_str()) != 0) _exit(126);
      const int log = open(FLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int none = open("/dev/null", O_RDONLY);
      if (log < 0 || none < 0) _exit(126);
      dup2(none, 0);
      dup2(log, 1);
      dup2(log, 2);
      // As a terminal's shell starts a program: the tests may run under nohup
      // or as a script's background job, whose ignored signals the program
      // keeps ignoring, and whatever else this process ignores the program
      // starts with at its default.
      for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(signal, SIG_DFL);
      if (inChild && !inChild()) _exit(125);
      execl(QV_PROGRAM, QV_PROGRAM, static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~TProgram() {
    if (FPid > 0 && !FEnded) {
      kill(FPid, SIGKILL);
      waitpid(FPid, nullptr, 0);
    }
  }
  pid_t Pid() const { return FPid; }
  const TempDir& Home() const { return FHome; }
  std::string Log() const {
    const std::vector<uint8_t> bytes = ReadFileBytes(FLog);
    return std::string(bytes.begin(), bytes.end());
  }

  // Waits for the program to end: its exit status, or the signal that ended it
  // as 128 + its number (as a shell reports it); -1 when it is still running
  // after the limit (it is then killed).
  int WaitForExit(std::chrono::seconds limit) {
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < giveUp) {
      int status = 0;
      if (waitpid(FPid, &status, WNOHANG) == FPid) {
        FEnded = true;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }

  // The settings file the run wrote somewhere below its home folder.
  bool WroteSettings() const {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(FHome.Path()))
      if (entry.path().filename() == "config.ini" && std::filesystem::file_size(entry.path()) > 0) return true;
    return false;
  }

private:
  TempDir FHome;
  std::string FLog;
  pid_t FPid = -1;
  bool FEnded = false;
};

// xdotool on the display given ("": the tests' own X server).
inline std::string Xdotool(const std::string& display) {
  return (display.empty() ? std::string() : "DISPLAY=" + display + " ") + "xdotool ";
}

// The program's visible windows, as xdotool finds them by the process id.
inline std::vector<std::string> VisibleWindows(pid_t pid, const std::string& display = "") {
  std::string out;
  RunCommand(Xdotool(display) + "search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null", &out);
  std::vector<std::string> ids;
  std::istringstream lines(out);
  for (std::string id; lines >> id;) ids.push_back(id);
  return ids;
}

inline bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit = kHangLimit) {
  const auto giveUp = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < giveUp) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

// The main window once it is on the screen ("" when it never comes).
inline std::string WaitForMainWindow(const TProgram& program, const std::string& display = "") {
  std::string window;
  WaitFor([&] {
    const auto ids = VisibleWindows(program.Pid(), display);
    if (ids.empty()) return false;
    window = ids.front();
    return true;
  });
  return window;
}

// A person's hand on the X server, as its test extension (XTEST, what xdotool
// uses) plays it, on a connection of its own that also hears the windows
// mapped and unmapped on the screen: a key or a click goes out at once, in one
// write, as a tool sends it.
class THand {
public:
  THand() : FConnection(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(FConnection)) return;
    const xcb_setup_t* setup = xcb_get_setup(FConnection);
    FRoot = xcb_setup_roots_iterator(setup).data->root;
    xcb_query_extension_reply_t* test =
        xcb_query_extension_reply(FConnection, xcb_query_extension(FConnection, 5, "XTEST"), nullptr);
    if (test && test->present) FOpcode = test->major_opcode;
    std::free(test);
    FFirstKey = setup->min_keycode;
    const uint8_t keys = static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    xcb_get_keyboard_mapping_reply_t* map = xcb_get_keyboard_mapping_reply(
        FConnection, xcb_get_keyboard_mapping(FConnection, FFirstKey, keys), nullptr);
    if (map) {
      const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
      FSyms.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(map));
      FSymsPerKey = map->keysyms_per_keycode;
    }
    std::free(map);
    const uint32_t events = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(FConnection, FRoot, XCB_CW_EVENT_MASK, &events);
    xcb_flush(FConnection);
  }
  ~THand() { xcb_disconnect(FConnection); }
  THand(const THand&) = delete;
  THand& operator=(const THand&) = delete;

  bool Ready() const { return FOpcode != 0 && FSymsPerKey != 0; }

  // Where a window's top left corner is on the screen.
  std::pair<int, int> Origin(const std::string& window) { return Origin(static_cast<xcb_window_t>(std::stoul(window))); }
  std::pair<int, int> Origin(xcb_window_t window) {
    xcb_translate_coordinates_reply_t* at =
        xcb_translate_coordinates_reply(FConnection, xcb_translate_coordinates(FConnection, window, FRoot, 0, 0), nullptr);
    const std::pair<int, int> origin = at ? std::pair<int, int>{at->dst_x, at->dst_y} : std::pair<int, int>{-1, -1};
    std::free(at);
    return origin;
  }

  // The pixels of a rectangle of the screen as the X server holds them now
  // (empty when it gave none).
  std::vector<uint8_t> Shot(int x, int y, int width, int height) {
    xcb_get_image_reply_t* image = xcb_get_image_reply(
        FConnection,
        xcb_get_image(FConnection, XCB_IMAGE_FORMAT_Z_PIXMAP, FRoot, static_cast<int16_t>(x), static_cast<int16_t>(y),
                      static_cast<uint16_t>(width), static_cast<uint16_t>(height), ~0u),
        nullptr);
    std::vector<uint8_t> pixels;
    if (image) pixels.assign(xcb_get_image_data(image), xcb_get_image_data(image) + xcb_get_image_data_length(image));
    std::free(image);
    return pixels;
  }

  // The keys (keysyms) pressed in turn and released in the reverse order, as a chord.
  void Chord(const std::vector<xcb_keysym_t>& keys) {
    for (xcb_keysym_t key : keys) Fake(XCB_KEY_PRESS, KeyCode(key));
    for (auto key = keys.rbegin(); key != keys.rend(); ++key) Fake(XCB_KEY_RELEASE, KeyCode(*key));
    xcb_flush(FConnection);
  }

  // The pointer brought to a point of the screen and the left button pressed
  // there; released at once (held 0) or after the time given.
  void Click(int x, int y, std::chrono::milliseconds held = std::chrono::milliseconds(0)) {
    Press(x, y, held.count() > 0);
    if (held.count() > 0) std::this_thread::sleep_for(held);
    Release();
  }
  // The pointer brought to a point and the left button pressed there (sent at
  // once, or with the release that follows when send is false); and the
  // button released where the pointer is.
  void Press(int x, int y, bool send = true) {
    Fake(XCB_MOTION_NOTIFY, 0, FRoot, static_cast<int16_t>(x), static_cast<int16_t>(y));
    Fake(XCB_BUTTON_PRESS, 1);
    if (send) xcb_flush(FConnection);
  }
  // The pointer brought to a point, the buttons as they are.
  void Move(int x, int y) {
    Fake(XCB_MOTION_NOTIFY, 0, FRoot, static_cast<int16_t>(x), static_cast<int16_t>(y));
    xcb_flush(FConnection);
  }
  void Release() {
    Fake(XCB_BUTTON_RELEASE, 1);
    xcb_flush(FConnection);
  }

  // Waits for a window of the kind a menu is (one no window manager places)
  // to be mapped, with its top at the given height of the screen when one is
  // given (a menu of the bar drops from the bar; a hint shows elsewhere): that
  // window, or none when none was within the hang limit.
  xcb_window_t WaitForMenu(int top = -1) { return WaitForMap(true, top); }
  // Waits for a window that the window manager would place (a dialog) to be mapped.
  xcb_window_t WaitForDialog() { return WaitForMap(false, -1); }
  // Waits for the window to be unmapped; false when it was not within the hang limit.
  bool WaitForUnmap(xcb_window_t window) {
    return Wait([&](const xcb_generic_event_t* e) {
      return (e->response_type & 0x7F) == XCB_UNMAP_NOTIFY &&
             reinterpret_cast<const xcb_unmap_notify_event_t*>(e)->window == window;
    });
  }
  // Forgets what was mapped and unmapped so far.
  void Forget() {
    while (xcb_generic_event_t* e = xcb_poll_for_event(FConnection)) std::free(e);
  }

private:
  xcb_window_t WaitForMap(bool overrideRedirect, int top) {
    xcb_window_t mapped = XCB_NONE;
    Wait([&](const xcb_generic_event_t* e) {
      if ((e->response_type & 0x7F) != XCB_MAP_NOTIFY) return false;
      const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(e);
      if (bool(map->override_redirect) != overrideRedirect) return false;
      if (top >= 0 && Origin(map->window).second != top) return false;
      mapped = map->window;
      return true;
    });
    return mapped;
  }

  xcb_keycode_t KeyCode(xcb_keysym_t key) const {
    for (size_t i = 0; FSymsPerKey && i < FSyms.size(); ++i)
      if (FSyms[i] == key) return static_cast<xcb_keycode_t>(FFirstKey + i / FSymsPerKey);
    return 0;
  }

  // One event as the test extension's FakeInput request makes it.
  void Fake(uint8_t type, uint8_t detail, xcb_window_t root = XCB_NONE, int16_t x = 0, int16_t y = 0) {
    uint8_t request[36] = {};
    request[1] = 2;  // FakeInput
    request[4] = type;
    request[5] = detail;
    std::memcpy(request + 12, &root, 4);
    std::memcpy(request + 24, &x, 2);
    std::memcpy(request + 26, &y, 2);
    iovec parts[4] = {};
    parts[2].iov_base = request;
    parts[2].iov_len = sizeof request;
    // The major opcode goes in the first byte: no extension for xcb to look up.
    xcb_protocol_request_t how = {2, nullptr, FOpcode, 1};
    xcb_send_request(FConnection, 0, parts + 2, &how);
  }

  template <class Seen>
  bool Wait(Seen&& seen) {
    const auto giveUp = std::chrono::steady_clock::now() + kHangLimit;
    while (std::chrono::steady_clock::now() < giveUp) {
      while (xcb_generic_event_t* e = xcb_poll_for_event(FConnection)) {
        const bool done = seen(e);
        std::free(e);
        if (done) return true;
      }
      if (xcb_connection_has_error(FConnection)) return false;
      pollfd wait{xcb_get_file_descriptor(FConnection), POLLIN, 0};
      poll(&wait, 1, 20);
    }
    return false;
  }

  xcb_connection_t* FConnection;
  xcb_window_t FRoot = XCB_NONE;
  uint8_t FOpcode = 0;
  xcb_keycode_t FFirstKey = 0;
  uint8_t FSymsPerKey = 0;
  std::vector<xcb_keysym_t> FSyms;
};

}  // namespace qvtest
