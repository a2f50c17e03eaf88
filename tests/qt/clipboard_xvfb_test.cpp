// The main window's Paste against the desktop's clipboard on a real X server
// (Xvfb), with xclip as the other program: what another program copied is what
// Paste offers and pastes, each time, also after the program's own Copy; and
// the source line then names the clipboard.
#include <gtest/gtest.h>

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <csignal>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <string>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef QV_HAVE_XCB
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <xcb/xcb.h>

#include <QCoreApplication>

#include <cstddef>
#include <filesystem>
#include <iterator>
#include <memory>
#include <set>

#include "platform/ui/qt/x_selection_fetch.h"
#include "platform/ui/qt/x_selection_sender.h"
#include "x_clipboard_owner.h"
#endif

#include "app/background_copy.h"
#include "app/background_paste.h"
#include "app/data_module.h"
#include "app/dialogs/about_box.h"
#include "app/dialogs/test_icon.h"
#include "app/main_window.h"
#include "app/picture_transfer.h"
#include "app/program_start.h"
#include "imaging/core/ie_proc_filters.h"
#include "imaging/core/ie_raw_stream.h"
#include "imaging/io/clipboard_png.h"
#include "imaging/io/image_lib_io.h"
#include "imaging/views/image_view.h"
#include "platform/ui/actions.h"
#include "platform/ui/ext_ctrls.h"
#include "platform/ui/forms.h"
#include "platform/ui/picture_file.h"
#include "platform/ui/qt/qt_backend.h"
#include "platform/ui/std_ctrls.h"
#include "platform/ui/windows.h"
#include "platform/win/clipboard.h"
#include "platform/win/global_memory.h"
#include "app_data_model.h"
#include "app_test_util.h"
#include "copy_hold.h"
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

// Another program pastes what the program copied (xclip asks for its PNG)
// while the window's loop runs, as it would beside the other program: the
// exit status, how often a timer of the window fired meanwhile, and (for the
// log only: a busy machine stretches them) the seconds it took and the
// longest the loop was held up.
struct TPasted {
  int Status = -1;
  int TimerFired = 0;
  double Seconds = 0, LongestStall = 0;
};

std::atomic<int> gTimerFired{0};

std::future<int> StartPaste(const std::string& file) {
  return std::async(std::launch::async, [file] {
    return qvtest::RunCommand("timeout 120 xclip -o -selection clipboard -t image/png > '" + file + "'");
  });
}

TPasted PasteElsewhere(const std::string& file) {
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  gTimerFired = 0;
  const UINT_PTR timer = SetTimer(fmMain->Handle(), 0x5A57, 10, [](HWND, UINT, UINT_PTR, DWORD) { ++gTimerFired; });
  std::future<int> paste = StartPaste(file);
  TPasted pasted;
  auto last = clock::now();
  while (paste.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    Application->ProcessMessages();
    UIBackend().WaitForEvents(20);
    const auto now = clock::now();
    pasted.LongestStall = std::max(pasted.LongestStall, std::chrono::duration<double>(now - last).count());
    last = now;
  }
  KillTimer(fmMain->Handle(), timer);
  pasted.Status = paste.get();
  pasted.TimerFired = gTimerFired;
  pasted.Seconds = std::chrono::duration<double>(clock::now() - start).count();
  return pasted;
}

// The raw picture's PNG encoder, counting its runs, keeping the PNG it made
// last and, while held, keeping each run waiting until the test lets it go;
// the library's own comes back at the end.
class TPngEncoderWatch {
public:
  explicit TPngEncoderWatch(bool held) : FHeld(held) {
    SetClipboardPngEncoder(ImageLibRawClipboardFormat(), [this](const uint8_t* data, size_t size) {
      std::unique_lock<std::mutex> lock(FLock);
      ++FRuns;
      FLet.wait_for(lock, std::chrono::minutes(2), [&] { return !FHeld; });
      lock.unlock();
      std::vector<uint8_t> png = RawPictureAsPng(data, size);
      lock.lock();
      FMade = png;
      return png;
    });
  }
  ~TPngEncoderWatch() {
    LetGo();
    // Removed first: a removal waits for the runs still under way, which use
    // this watch (a copy's PNG can still be in the making when a test ends).
    SetClipboardPngEncoder(ImageLibRawClipboardFormat(), nullptr);
    SetClipboardPngEncoder(ImageLibRawClipboardFormat(), RawPictureAsPng);
  }
  void LetGo() {
    std::lock_guard<std::mutex> lock(FLock);
    FHeld = false;
    FLet.notify_all();
  }
  int Runs() {
    std::lock_guard<std::mutex> lock(FLock);
    return FRuns;
  }
  std::vector<uint8_t> Made() {
    std::lock_guard<std::mutex> lock(FLock);
    return FMade;
  }

private:
  std::mutex FLock;
  std::condition_variable FLet;
  bool FHeld;
  int FRuns = 0;
  std::vector<uint8_t> FMade;
};

// A PNG read by libpng: its size and its pixels as R, G, B, A.
struct TPng {
  bool Ok = false;
  bool Alpha = false;
  int Width = 0, Height = 0;
  std::vector<uint8_t> Rgba;
};

TPng ReadPng(const std::string& file, bool pixels) {
  TPng out;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, file.c_str())) return out;
  out.Alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  out.Width = int(image.width);
  out.Height = int(image.height);
  if (!pixels) {
    png_image_free(&image);
    out.Ok = true;
    return out;
  }
  image.format = PNG_FORMAT_RGBA;
  out.Rgba.resize(PNG_IMAGE_SIZE(image));
  out.Ok = png_image_finish_read(&image, nullptr, out.Rgba.data(), 0, nullptr) != 0;
  return out;
}

// A transparent picture opened from its file and copied reaches another
// program with its alpha: half-transparent red, opaque blue and clear pixels
// as they were, not laid on black.
TEST_F(ClipboardXvfbOracle, ATransparentPictureCopiedPastesElsewhereWithItsAlpha) {
  const int w = 4, h = 2;
  // R, G, B, A: left half red at half alpha, right top opaque blue, right bottom clear.
  std::vector<uint8_t> rgba;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool left = x < 2, top = y == 0;
      const uint8_t px[4] = {uint8_t(left ? 255 : 0), 0, uint8_t(left || !top ? 0 : 255),
                             uint8_t(left ? 128 : top ? 255 : 0)};
      rgba.insert(rgba.end(), px, px + 4);
    }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = PNG_FORMAT_RGBA;
  const std::string source = FDir.File("transparent.png");
  ASSERT_TRUE(png_image_write_to_file(&image, source.c_str(), 0, rgba.data(), 0, nullptr));
  ASSERT_TRUE(fmMain->LoadSourceImage(source));
  fmMain->aEditSelectAllExecute(nullptr);
  fmMain->aEditCopyExecute(nullptr);

  const TPasted pasted = PasteElsewhere(FDir.File("pasted.png"));
  ASSERT_EQ(pasted.Status, 0);
  const TPng png = ReadPng(FDir.File("pasted.png"), true);
  ASSERT_TRUE(png.Ok);
  EXPECT_TRUE(png.Alpha);
  ASSERT_EQ(png.Width, w);
  ASSERT_EQ(png.Height, h);
  for (size_t i = 0; i < rgba.size(); i += 4) {
    EXPECT_EQ(png.Rgba[i + 3], rgba[i + 3]) << "alpha of pixel " << i / 4;
    if (!rgba[i + 3]) continue;  // a clear pixel has no colour to keep
    EXPECT_TRUE(std::equal(rgba.begin() + long(i), rgba.begin() + long(i) + 3, png.Rgba.begin() + long(i)))
        << "colour of pixel " << i / 4;
  }
}

// Another program pastes straight after Ctrl+C, before the PNG is made (its
// encoding held back here): the paste waits for the PNG and gets the picture,
// and meanwhile the window's loop runs and its timers fire.
TEST_F(ClipboardXvfbOracle, APasteRightAfterCopyWaitsForThePngWhileTheWindowRuns) {
  const int w = 240, h = 160;
  auto colour = [](int x, int y) {
    uint32_t n = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u;
    n ^= n >> 15;
    return (n * 0x2C1B3C6Du) >> 8;  // 0xRRGGBB
  };
  auto bitmap = Bitmap32(w, h, [&](int x, int y) { return 0xFF000000u | colour(x, y); });
  SavePicturePng(bitmap.get(), FDir.File("noise.png"));
  ASSERT_TRUE(fmMain->LoadSourceImage(FDir.File("noise.png")));
  fmMain->aEditSelectAllExecute(nullptr);

  TPngEncoderWatch encoder(true);
  fmMain->aEditCopyExecute(nullptr);
  std::future<int> paste = StartPaste(FDir.File("pasted.png"));
  ASSERT_TRUE(RunUntil([] { return qtinput::DesktopClipboardHeldPastes() > 0; }, 60)) << "the paste never came";
  gTimerFired = 0;
  const UINT_PTR timer = SetTimer(fmMain->Handle(), 0x5A57, 10, [](HWND, UINT, UINT_PTR, DWORD) { ++gTimerFired; });
  EXPECT_TRUE(RunUntil([] { return gTimerFired >= 3; }, 60));
  KillTimer(fmMain->Handle(), timer);
  EXPECT_NE(paste.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);  // still waiting, not refused
  EXPECT_EQ(qtinput::DesktopClipboardPngBytes(), 0);

  encoder.LetGo();
  ASSERT_TRUE(RunUntil([&] { return paste.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }, 120));
  ASSERT_EQ(paste.get(), 0);
  EXPECT_EQ(encoder.Runs(), 1);
  const TPng png = ReadPng(FDir.File("pasted.png"), true);
  ASSERT_TRUE(png.Ok);
  ASSERT_EQ(png.Width, w);
  ASSERT_EQ(png.Height, h);
  int wrong = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = &png.Rgba[(size_t(y) * w + size_t(x)) * 4];
      const uint32_t got = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
      if (got != colour(x, y) && ++wrong <= 3) ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << got;
    }
}

// A noise picture of the size, shown and selected whole; its colour at x, y
// (0xRRGGBB) is noise(x, y, salt).
uint32_t Noise(int x, int y, uint32_t salt) {
  uint32_t n = (uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u) + salt;
  n ^= n >> 15;
  return (n * 0x2C1B3C6Du) >> 8;
}

void ShowNoise(const qvtest::TempDir& dir, const std::string& name, int w, int h, uint32_t salt) {
  auto bitmap = Bitmap32(w, h, [&](int x, int y) { return 0xFF000000u | Noise(x, y, salt); });
  SavePicturePng(bitmap.get(), dir.File(name));
  ASSERT_TRUE(fmMain->LoadSourceImage(dir.File(name)));
  fmMain->aEditSelectAllExecute(nullptr);
}

// The PNG file holds the noise ShowNoise makes of the salt, at the size given.
void ExpectNoise(const std::string& file, int w, int h, uint32_t salt) {
  const TPng png = ReadPng(file, true);
  ASSERT_TRUE(png.Ok);
  ASSERT_EQ(png.Width, w);
  ASSERT_EQ(png.Height, h);
  int wrong = 0;
  for (int y = 0; y < png.Height; ++y)
    for (int x = 0; x < png.Width; ++x) {
      const uint8_t* p = &png.Rgba[(size_t(y) * size_t(w) + size_t(x)) * 4];
      const uint32_t got = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
      if (got != Noise(x, y, salt) && ++wrong <= 3) ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << got;
    }
}

// A paste held for a copy's PNG while the program copies another picture
// gets the newer copy's picture once its PNG is made, never the older one's.
TEST_F(ClipboardXvfbOracle, APasteHeldAcrossANewerCopyGetsTheNewerPicture) {
  ShowNoise(FDir, "first.png", 40, 30, 1);
  TPngEncoderWatch encoder(true);
  fmMain->aEditCopyExecute(nullptr);
  std::future<int> paste = StartPaste(FDir.File("pasted.png"));
  ASSERT_TRUE(RunUntil([] { return qtinput::DesktopClipboardHeldPastes() > 0; }, 60)) << "the paste never came";
  ShowNoise(FDir, "second.png", 20, 50, 2);
  fmMain->aEditCopyExecute(nullptr);
  encoder.LetGo();
  ASSERT_TRUE(RunUntil([&] { return paste.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }, 120));
  ASSERT_EQ(paste.get(), 0);
  ExpectNoise(FDir.File("pasted.png"), 20, 50, 2);
}

#ifdef QV_HAVE_XCB
// Another program that pastes as Qt and GTK programs do: it asks for the
// clipboard's PNG with a real time of the X server (the time of a change to
// a property of its own window), not with "the current time" as xclip does,
// and reads the answer.
class TTimedPaste {
public:
  TTimedPaste() {
    FConnection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(FConnection)) return;
    FWindow = qvtest::SmallWindow(FConnection, XCB_EVENT_MASK_PROPERTY_CHANGE);
    FClipboard = Atom("CLIPBOARD");
    FPng = Atom("image/png");
    FProperty = Atom("QV_TIMED_PASTE");
  }
  ~TTimedPaste() { xcb_disconnect(FConnection); }
  bool Ok() const { return FWindow && FClipboard && FPng && FProperty; }

  // Asks now, with the server's time of now.
  bool Ask() {
    xcb_timestamp_t now = XCB_CURRENT_TIME;
    if (!Now(now)) return false;
    AskAt(now);
    return true;
  }
  // The server's time of now.
  bool Now(xcb_timestamp_t& now) {
    xcb_change_property(FConnection, XCB_PROP_MODE_APPEND, FWindow, FProperty, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(FConnection);
    now = XCB_CURRENT_TIME;
    return qvtest::WaitUntil([&] { return now != XCB_CURRENT_TIME; }, [&] { Next(XCB_PROPERTY_NOTIFY, &now); });
  }
  // Asks with the time given (one taken earlier).
  void AskAt(xcb_timestamp_t time) {
    xcb_convert_selection(FConnection, FWindow, FClipboard, FPng, FProperty, time);
    xcb_flush(FConnection);
  }
  // Whether the answer came (the loop runs meanwhile); the PNG it gave, none
  // when it was refused.
  bool Answered() {
    if (!FAnswered) Next(XCB_SELECTION_NOTIFY, nullptr);
    return FAnswered;
  }
  const std::vector<uint8_t>& Png() const { return FPngBytes; }

private:
  xcb_atom_t Atom(const char* name) { return qvtest::AtomNamed(FConnection, name); }
  // The events that came, up to one of the kind; a property change's time,
  // a selection's answer read.
  void Next(uint8_t kind, xcb_timestamp_t* time) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(FConnection)) {
      const uint8_t type = event->response_type & 0x7F;
      if (type == XCB_PROPERTY_NOTIFY && kind == XCB_PROPERTY_NOTIFY && time) {
        const auto* change = reinterpret_cast<xcb_property_notify_event_t*>(event);
        if (change->atom == FProperty && change->state == XCB_PROPERTY_NEW_VALUE) *time = change->time;
      }
      if (type == XCB_SELECTION_NOTIFY) {
        const auto* answer = reinterpret_cast<xcb_selection_notify_event_t*>(event);
        if (answer->property != XCB_NONE) Read();
        FAnswered = true;
      }
      std::free(event);
      if (type == kind) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  void Read() {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        FConnection, xcb_get_property(FConnection, 1, FWindow, FProperty, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 24), nullptr);
    if (reply && reply->type == FPng) {
      const auto* bytes = static_cast<const uint8_t*>(xcb_get_property_value(reply));
      FPngBytes.assign(bytes, bytes + xcb_get_property_value_length(reply));
    }
    std::free(reply);
  }

  xcb_connection_t* FConnection = nullptr;
  xcb_window_t FWindow = 0;
  xcb_atom_t FClipboard = XCB_NONE, FPng = XCB_NONE, FProperty = XCB_NONE;
  bool FAnswered = false;
  std::vector<uint8_t> FPngBytes;
};

// The main window's X window, as xdotool finds it.
std::string MainWindowOnX() {
  std::string found;
  qvtest::RunCommand("xdotool search --onlyvisible --pid " + std::to_string(getpid()) + " --name '^Quorvane$' 2>/dev/null",
                     &found);
  return found.substr(0, found.find('\n'));
}

// Ctrl+C from the keyboard: the Copy comes at a later time of the server.
::testing::AssertionResult CopyByKey() {
  const std::string window = MainWindowOnX();
  if (window.empty()) return ::testing::AssertionFailure() << "no main window on X";
  const DWORD copies = GetClipboardSequenceNumber();
  if (qvtest::RunCommand("xdotool windowfocus --sync " + window + " key ctrl+c >/dev/null 2>&1") != 0)
    return ::testing::AssertionFailure() << "xdotool failed";
  if (!RunUntil([&] { return GetClipboardSequenceNumber() != copies; }))
    return ::testing::AssertionFailure() << "Ctrl+C copied nothing";
  return ::testing::AssertionSuccess();
}

// A paste held for a copy's PNG, asked with a real time, while the person
// presses Ctrl+C on another picture: it gets the newer picture once its PNG
// is made, not a refusal because it was asked before that Copy.
TEST_F(ClipboardXvfbOracle, APasteWithARealTimeHeldAcrossANewerCopyGetsTheNewerPicture) {
  if (!qvtest::HaveProgram("xdotool")) GTEST_SKIP() << "xdotool missing";
  TTimedPaste paste;
  ASSERT_TRUE(paste.Ok());
  ShowNoise(FDir, "first.png", 40, 30, 4);
  TPngEncoderWatch encoder(true);
  fmMain->aEditCopyExecute(nullptr);
  ASSERT_TRUE(paste.Ask());
  ASSERT_TRUE(RunUntil([] { return qtinput::DesktopClipboardHeldPastes() > 0; })) << "the paste never came";
  ShowNoise(FDir, "second.png", 20, 50, 5);
  ASSERT_TRUE(CopyByKey());
  encoder.LetGo();
  ASSERT_TRUE(RunUntil([&] { return paste.Answered(); }));
  ASSERT_FALSE(paste.Png().empty()) << "refused";
  const std::string file = FDir.File("pasted.png");
  qvtest::WriteFileBytes(file, paste.Png());
  ExpectNoise(file, 20, 50, 5);
}

// A paste asked with a time from before the program's Copy asks for what
// the clipboard held then, another program's: it is refused, as the X
// conventions have it, also when the program copies again while its PNG is
// made; never given that newer copy.
TEST_F(ClipboardXvfbOracle, APasteAskedWithATimeBeforeTheCopyIsRefusedAlsoAcrossANewerCopy) {
  if (!qvtest::HaveProgram("xdotool")) GTEST_SKIP() << "xdotool missing";
  TTimedPaste paste;
  ASSERT_TRUE(paste.Ok());
  xcb_timestamp_t before = XCB_CURRENT_TIME;
  ASSERT_TRUE(paste.Now(before));
  ShowNoise(FDir, "first.png", 40, 30, 6);
  TPngEncoderWatch encoder(true);
  ASSERT_TRUE(CopyByKey());
  paste.AskAt(before);
  ASSERT_TRUE(RunUntil([&] { return qtinput::DesktopClipboardHeldPastes() > 0 || paste.Answered(); }))
      << "the paste never came";
  ShowNoise(FDir, "second.png", 20, 50, 7);
  ASSERT_TRUE(CopyByKey());
  encoder.LetGo();
  ASSERT_TRUE(RunUntil([&] { return paste.Answered(); }));
  EXPECT_TRUE(paste.Png().empty()) << "given " << paste.Png().size() << " bytes of PNG";
}
#endif

// A paste still held when the program ends is answered (refused, or given
// the PNG if it was made in time) rather than left waiting for a program
// that is gone.
TEST_F(ClipboardXvfbOracle, APasteHeldWhenTheProgramEndsIsAnswered) {
  ShowNoise(FDir, "first.png", 40, 30, 3);
  std::future<int> paste;
  {
    TPngEncoderWatch encoder(true);
    fmMain->aEditCopyExecute(nullptr);
    paste = StartPaste(FDir.File("pasted.png"));
    ASSERT_TRUE(RunUntil([] { return qtinput::DesktopClipboardHeldPastes() > 0; }, 60)) << "the paste never came";
    encoder.LetGo();  // the end waits for the encoding
    StopMainWindowOnX();
    FStarted = false;
  }
  // (xclip itself would wait for an answer until its 120 seconds are up.)
  EXPECT_EQ(paste.wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

// The same when the PNG was made and the held paste sent back to be answered,
// but the program copied again and ended before its loop read it back.
TEST_F(ClipboardXvfbOracle, APasteOnItsWayBackWhenTheProgramEndsIsAnswered) {
  ShowNoise(FDir, "first.png", 40, 30, 8);
  std::future<int> paste;
  {
    TPngEncoderWatch encoder(true);
    fmMain->aEditCopyExecute(nullptr);
    paste = StartPaste(FDir.File("pasted.png"));
    ASSERT_TRUE(RunUntil([] { return qtinput::DesktopClipboardHeldPastes() > 0; }, 60)) << "the paste never came";
    encoder.LetGo();
    fmMain->aEditCopyExecute(nullptr);  // sends the held paste back on its way
    StopMainWindowOnX();
    FStarted = false;
  }
  EXPECT_EQ(paste.wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

// A 24-megapixel photo copied and pasted twice into another program, the
// second time straight after the first: its PNG is made once, in the
// background, both pastes get its same bytes, and the window's loop keeps
// running (its timers firing) while each is served. How long they took goes
// to the log only; bench/clipboard_copy times them against a copy of the
// pixels.
TEST_F(ClipboardXvfbOracle, ABigPhotoPastesElsewhereTwiceWhileTheWindowAnswers) {
  const int w = 6000, h = 4000;
  {
    TIEBitmap photo(w, h, ie24RGB);
    for (int y = 0; y < h; ++y) {
      uint8_t* row = photo.ScanLine(y);
      for (int x = 0; x < w; ++x) {
        // Gradients under grain, which deflate cannot squeeze much, as in a photo.
        uint32_t n = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u;
        n ^= n >> 15;
        n *= 0x2C1B3C6Du;
        row[3 * x] = uint8_t(x / 24 + (n >> 26));
        row[3 * x + 1] = uint8_t(y / 16 + (n >> 20 & 63));
        row[3 * x + 2] = uint8_t((x + y) / 40 + (n >> 14 & 63));
      }
    }
    auto io = TImageLibIO::CreateForBitmap(&photo);
    io->SaveJPEGFile(FDir.File("photo.jpg"));
  }
  ASSERT_TRUE(fmMain->LoadSourceImage(FDir.File("photo.jpg")));
  fmMain->aEditSelectAllExecute(nullptr);
  TPngEncoderWatch encoder(false);
  fmMain->aEditCopyExecute(nullptr);

  const TPasted first = PasteElsewhere(FDir.File("first.png"));
  const TPasted second = PasteElsewhere(FDir.File("second.png"));
  std::printf("first paste %.2f s (loop held up %.2f s at most), second %.2f s (%.2f s)\n", first.Seconds,
              first.LongestStall, second.Seconds, second.LongestStall);
  ASSERT_EQ(first.Status, 0);
  ASSERT_EQ(second.Status, 0);
  const TPng png = ReadPng(FDir.File("second.png"), false);
  ASSERT_TRUE(png.Ok);
  EXPECT_EQ(png.Width, w);
  EXPECT_EQ(png.Height, h);
  EXPECT_EQ(qvtest::ReadFileBytes(FDir.File("first.png")), qvtest::ReadFileBytes(FDir.File("second.png")));
  EXPECT_EQ(encoder.Runs(), 1);
  EXPECT_GT(first.TimerFired, 0);
  EXPECT_GT(second.TimerFired, 0);
}

// A picture whose PNG takes several pieces of an incremental transfer,
// copied and pasted by two other programs at once: each gets the PNG the
// program made, byte for byte, and the picture's every pixel.
TEST_F(ClipboardXvfbOracle, ABigPicturePastesElsewhereByteForByteThroughPieces) {
  const int w = 1500, h = 1000;  // 4.5 MB of noise: its PNG is no smaller
  ShowNoise(FDir, "big.png", w, h, 9);
  TPngEncoderWatch encoder(false);
  fmMain->aEditCopyExecute(nullptr);
  ASSERT_TRUE(RunUntil([] { return qtinput::DesktopClipboardPngBytes() > 0; })) << "no PNG made";
  std::future<int> first = StartPaste(FDir.File("first.png")), second = StartPaste(FDir.File("second.png"));
  ASSERT_TRUE(RunUntil([&] {
    return first.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready &&
           second.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
  }));
  ASSERT_EQ(first.get(), 0);
  ASSERT_EQ(second.get(), 0);
  const std::vector<uint8_t> made = encoder.Made();
  ASSERT_GT(made.size(), size_t(3) << 20);
  for (const char* name : {"first.png", "second.png"}) {
    EXPECT_TRUE(qvtest::ReadFileBytes(FDir.File(name)) == made) << name << " is not the PNG made";
    ExpectNoise(FDir.File(name), w, h, 9);
  }
}

#ifdef QV_HAVE_XCB
// Another program that pastes the clipboard's PNG (or the target given)
// reading an incremental transfer itself, piece by piece, on a thread of its
// own: what it got and how the owner went about it. Before it takes (deletes)
// each piece it asks what to do: take it, stop reading and stay (a program
// gone quiet), or stop and go away (its window with it).
class TPieceReader {
public:
  enum TNext { nTake, nQuiet, nGone };
  struct TGot {
    bool Answered = false, Incremental = false, Ended = false;
    bool WroteAhead = false;  // a piece came before the one before was taken
    int Pieces = 0;
    size_t Largest = 0;
    std::vector<uint8_t> Bytes;
  };

  explicit TPieceReader(const char* target = "image/png") {
    FConnection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(FConnection)) return;
    FWindow = qvtest::SmallWindow(FConnection, XCB_EVENT_MASK_PROPERTY_CHANGE);
    FClipboard = Atom("CLIPBOARD");
    FPng = Atom(target);
    FIncr = Atom("INCR");
    FProperty = Atom("QV_PIECES");
  }
  ~TPieceReader() { Close(); }
  bool Ok() const { return FConnection && FWindow && FClipboard && FPng && FIncr && FProperty; }
  xcb_window_t Window() const { return FWindow; }

  TGot Paste(const std::function<TNext(int piece)>& next) {
    TGot got;
    xcb_convert_selection(FConnection, FWindow, FClipboard, FPng, FProperty, XCB_CURRENT_TIME);
    xcb_flush(FConnection);
    xcb_atom_t where = XCB_NONE;
    if (!Wait([&](const xcb_generic_event_t* e) {
          if ((e->response_type & 0x7F) != XCB_SELECTION_NOTIFY) return false;
          where = reinterpret_cast<const xcb_selection_notify_event_t*>(e)->property;
          return true;
        }))
      return got;
    got.Answered = true;
    if (where == XCB_NONE) return got;
    xcb_atom_t type = XCB_NONE;
    std::vector<uint8_t> value = Take(type);
    got.Incremental = type == FIncr;
    if (!got.Incremental) {
      got.Bytes = value;
      return got;
    }
    for (;;) {
      if (!Wait([&](const xcb_generic_event_t* e) { return NewPiece(e); })) return got;
      // A moment for the owner to write ahead, were it to.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      while (xcb_generic_event_t* e = xcb_poll_for_event(FConnection)) {
        got.WroteAhead = got.WroteAhead || NewPiece(e);
        std::free(e);
      }
      const TNext what = next(got.Pieces + 1);
      if (what == nGone) Close();
      if (what != nTake) return got;
      value = Take(type);
      if (value.empty()) {
        got.Ended = true;
        return got;
      }
      ++got.Pieces;
      got.Largest = std::max(got.Largest, value.size());
      got.Bytes.insert(got.Bytes.end(), value.begin(), value.end());
    }
  }

private:
  bool NewPiece(const xcb_generic_event_t* e) const {
    if ((e->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) return false;
    const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(e);
    return change->atom == FProperty && change->state == XCB_PROPERTY_NEW_VALUE;
  }
  // Waits (up to the hang limit) for an event that found says is the one.
  bool Wait(const std::function<bool(const xcb_generic_event_t*)>& found) {
    bool came = false;
    return qvtest::WaitUntil([&] { return came; }, [&] {
      xcb_generic_event_t* e = xcb_poll_for_event(FConnection);
      if (!e) return std::this_thread::sleep_for(std::chrono::milliseconds(2));
      came = found(e);
      std::free(e);
    });
  }
  // The property's value, read whole and deleted, as the conventions have it.
  std::vector<uint8_t> Take(xcb_atom_t& type) {
    std::vector<uint8_t> value;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        FConnection, xcb_get_property(FConnection, 1, FWindow, FProperty, XCB_GET_PROPERTY_TYPE_ANY, 0, 1u << 28), nullptr);
    type = reply ? reply->type : XCB_NONE;
    if (reply) {
      const auto* bytes = static_cast<const uint8_t*>(xcb_get_property_value(reply));
      value.assign(bytes, bytes + xcb_get_property_value_length(reply));
    }
    std::free(reply);
    xcb_flush(FConnection);
    return value;
  }
  xcb_atom_t Atom(const char* name) { return qvtest::AtomNamed(FConnection, name); }
  void Close() {
    if (FConnection) xcb_disconnect(FConnection);
    FConnection = nullptr;
  }

  xcb_connection_t* FConnection = nullptr;
  xcb_window_t FWindow = 0;
  xcb_atom_t FClipboard = XCB_NONE, FPng = XCB_NONE, FIncr = XCB_NONE, FProperty = XCB_NONE;
};

// The copy of a noise picture of the size, its PNG made; the PNG.
std::vector<uint8_t> CopyNoise(const qvtest::TempDir& dir, int w, int h, uint32_t salt) {
  ShowNoise(dir, "copied.png", w, h, salt);
  TPngEncoderWatch encoder(false);
  fmMain->aEditCopyExecute(nullptr);
  if (!RunUntil([] { return qtinput::DesktopClipboardPngBytes() > 0; })) return {};
  return encoder.Made();
}

// A paste of a big PNG read piece by piece: an incremental transfer whose
// every piece fits the X server's largest request and is written only once
// the one before was taken, ending with an empty piece, that gives the PNG
// byte for byte while the window's loop runs.
TEST_F(ClipboardXvfbOracle, ABigPngGoesInPiecesEachWrittenOnceTheOneBeforeWasTaken) {
  TPieceReader reader;
  ASSERT_TRUE(reader.Ok());
  const std::vector<uint8_t> png = CopyNoise(FDir, 1500, 1000, 10);
  ASSERT_GT(png.size(), size_t(3) << 20);
  auto paste = std::async(std::launch::async, [&] { return reader.Paste([](int) { return TPieceReader::nTake; }); });
  ASSERT_TRUE(RunUntil([&] { return paste.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }));
  const TPieceReader::TGot got = paste.get();
  ASSERT_TRUE(got.Answered);
  EXPECT_TRUE(got.Incremental);
  EXPECT_TRUE(got.Ended);
  EXPECT_FALSE(got.WroteAhead);
  EXPECT_GT(got.Pieces, 1);
  xcb_connection_t* x = xcb_connect(nullptr, nullptr);
  EXPECT_LE(got.Largest, size_t(xcb_get_maximum_request_length(x)) * 4 - 28);
  xcb_disconnect(x);
  EXPECT_TRUE(got.Bytes == png) << got.Bytes.size() << " bytes pasted of " << png.size();
}

// The program ends while another program reads a big PNG piece by piece:
// one that keeps reading gets the whole PNG; one that stops reading, or goes
// away, does not keep the program from ending.
TEST_F(ClipboardXvfbOracle, APasteUnderWayWhenTheProgramEndsIsFinishedOrGivenUp) {
  const struct {
    const char* name;
    TPieceReader::TNext after;  // what the reader does after its first piece, once the end began
  } cases[] = {{"keeps reading", TPieceReader::nTake}, {"goes quiet", TPieceReader::nQuiet},
               {"goes away", TPieceReader::nGone}};
  for (const auto& c : cases) {
    if (!FStarted) {
      ASSERT_TRUE(StartMainWindowOnX());
      FStarted = true;
    }
    TPieceReader reader;
    ASSERT_TRUE(reader.Ok());
    // Large enough that Qt too would send it in pieces.
    const std::vector<uint8_t> png = CopyNoise(FDir, 3000, 2000, 11);
    ASSERT_GT(png.size(), size_t(17) << 20);
    std::atomic<bool> tookOne{false}, ending{false};
    auto paste = std::async(std::launch::async, [&] {
      return reader.Paste([&](int piece) {
        if (piece == 1) return TPieceReader::nTake;
        if (piece == 2) {
          tookOne = true;
          qvtest::WaitUntil([&] { return bool(ending); }, [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); });
          std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the program is ending by now
        }
        return piece == 2 ? c.after : TPieceReader::nTake;
      });
    });
    ASSERT_TRUE(RunUntil([&] { return bool(tookOne); })) << c.name;
    ending = true;
    StopMainWindowOnX();
    FStarted = false;
    const TPieceReader::TGot got = paste.get();
    if (c.after == TPieceReader::nTake) {
      EXPECT_TRUE(got.Ended) << c.name;
      EXPECT_TRUE(got.Bytes == png) << c.name << ": " << got.Bytes.size() << " bytes pasted of " << png.size();
    }
  }
}

// The program ends while another program reads a big PNG slowly, taking
// each piece a little before it would be given up as quiet: the end does not
// wait for its last piece (a piece at a time, that could hold it for
// minutes), but gives it up once it has waited as long as for a quiet one.
TEST_F(ClipboardXvfbOracle, AProgramEndingIsNotHeldByASlowPaste) {
  TPieceReader reader;
  ASSERT_TRUE(reader.Ok());
  const std::vector<uint8_t> png = CopyNoise(FDir, 2400, 1600, 12);
  // Pieces enough to outlast the wait, slowly taken: two after the first.
  ASSERT_GT(png.size(), 2 * TSelectionSender::kLargestPiece);
  std::atomic<bool> tookOne{false}, ended{false};
  auto paste = std::async(std::launch::async, [&] {
    return reader.Paste([&](int piece) {
      if (piece == 1) return TPieceReader::nTake;
      tookOne = true;
      const auto taken = std::chrono::steady_clock::now() + TSelectionSender::kQuiet * 4 / 5;
      while (!ended && std::chrono::steady_clock::now() < taken)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return ended ? TPieceReader::nQuiet : TPieceReader::nTake;
    });
  });
  ASSERT_TRUE(RunUntil([&] { return bool(tookOne); }));
  StopMainWindowOnX();
  FStarted = false;
  ended = true;
  const TPieceReader::TGot got = paste.get();
  EXPECT_LT(got.Bytes.size(), png.size()) << "the end waited for all " << got.Pieces << " pieces";
}

// The descriptors of this process's connections to the X server.
std::set<int> XConnections() {
  std::set<int> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_un peer{};
    socklen_t size = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0 || peer.sun_family != AF_UNIX ||
        size <= offsetof(sockaddr_un, sun_path))
      continue;
    // An abstract socket's name starts with a zero byte.
    const std::string name(peer.sun_path, size - offsetof(sockaddr_un, sun_path));
    if (name.find("X11-unix") != std::string::npos) found.insert(fd);
  }
  return found;
}

// The threads of this process, by their ids.
std::set<std::string> Threads() {
  std::set<std::string> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ids.insert(entry.path().filename().string());
  return ids;
}

template <class T>
std::set<T> Added(const std::set<T>& before, const std::set<T>& after) {
  std::set<T> added;
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::inserter(added, added.end()));
  return added;
}

// A paste of the clipboard's PNG by another program, read whole, while the
// window's loop runs.
TPieceReader::TGot PasteWhole() {
  TPieceReader reader;
  if (!reader.Ok()) return {};
  auto paste = std::async(std::launch::async, [&] { return reader.Paste([](int) { return TPieceReader::nTake; }); });
  RunUntil([&] { return paste.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; });
  return paste.get();
}

// The connection of the program's own that sends big PNGs in pieces breaks
// (the X server closed that one client): the big pastes after it are still
// answered with the whole PNG, by Qt, rather than queued to a sender whose
// thread has ended, each program that asks left waiting for good.
TEST_F(ClipboardXvfbOracle, BigPastesAfterTheSendersConnectionBrokeAreStillAnswered) {
  const std::vector<uint8_t> png = CopyNoise(FDir, 1500, 1000, 14);
  ASSERT_GT(png.size(), size_t(3) << 20);
  const std::set<int> connections = XConnections();
  const std::set<std::string> threads = Threads();
  const TPieceReader::TGot first = PasteWhole();
  ASSERT_TRUE(first.Incremental);
  ASSERT_TRUE(first.Bytes == png);
  const std::set<int> senders = Added(connections, XConnections());
  const std::set<std::string> sending = Added(threads, Threads());
  ASSERT_EQ(senders.size(), 1u) << "no X connection of the sender's own";
  ASSERT_EQ(sending.size(), 1u) << "no thread of the sender's own";
  ASSERT_EQ(shutdown(*senders.begin(), SHUT_RDWR), 0);
  ASSERT_TRUE(RunUntil([&] { return Threads().count(*sending.begin()) == 0; })) << "the sender's thread never ended";
  for (const char* paste : {"the first after", "the second after"}) {
    const TPieceReader::TGot got = PasteWhole();
    EXPECT_TRUE(got.Answered) << paste;
    EXPECT_TRUE(got.Bytes == png) << paste << ": " << got.Bytes.size() << " bytes pasted of " << png.size();
  }
}

// A client of the test's own that owns the clipboard with a window of its
// own, and hears what other programs ask of it.
class TClipboardOwner {
public:
  TClipboardOwner() {
    // Xvfb closes a client at its setup when it connects just after another
    // left (in a loop of the two, two times in five; none 50 ms later), as
    // the clients of the test before do as it ends: such a connection is made
    // again.
    for (int tries = 0; tries < 5; ++tries) {
      FConnection = xcb_connect(nullptr, nullptr);
      if (!xcb_connection_has_error(FConnection)) break;
      xcb_disconnect(FConnection);
      FConnection = nullptr;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!FConnection) return;
    FWindow = qvtest::SmallWindow(FConnection);
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(FConnection, xcb_intern_atom(FConnection, 0, 9, "CLIPBOARD"), nullptr);
    FClipboard = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    xcb_set_selection_owner(FConnection, FWindow, FClipboard, XCB_CURRENT_TIME);
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(FConnection, xcb_get_selection_owner(FConnection, FClipboard), nullptr);
    FOwns = owner && owner->owner == FWindow;
    std::free(owner);
  }
  ~TClipboardOwner() { xcb_disconnect(FConnection); }
  bool Ok() const { return FOwns; }
  xcb_window_t Window() const { return FWindow; }
  xcb_atom_t Clipboard() const { return FClipboard; }
  // The next request of another program (within the hang limit).
  bool NextRequest(xcb_selection_request_event_t& request) {
    bool came = false;
    return qvtest::WaitUntil([&] { return came; }, [&] {
      xcb_generic_event_t* e = xcb_poll_for_event(FConnection);
      if (!e) return std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if ((e->response_type & 0x7F) == XCB_SELECTION_REQUEST) {
        request = *reinterpret_cast<const xcb_selection_request_event_t*>(e);
        came = true;
      }
      std::free(e);
    });
  }

private:
  xcb_connection_t* FConnection = nullptr;
  xcb_window_t FWindow = 0;
  xcb_atom_t FClipboard = XCB_NONE;
  bool FOwns = false;
};

// A child forked while the sender is in the middle of a transfer (as a
// decoder runs in a process of its own) ends through its destructors: it
// ends at once, and the parent's transfer goes on to its end, byte for byte.
TEST(SelectionSenderXvfb, AChildForkedDuringATransferLeavesTheSenderToTheParent) {
  if (!OnXServer()) GTEST_SKIP() << "needs an X server";
  TClipboardOwner owner;
  ASSERT_TRUE(owner.Ok());
  std::unique_ptr<TSelectionSender> sender = TSelectionSender::Open(owner.Window(), owner.Clipboard());
  ASSERT_TRUE(sender);
  auto data = std::make_shared<std::vector<uint8_t>>(sender->PieceBytes() * 3 + 1000);
  for (size_t i = 0; i < data->size(); ++i) (*data)[i] = uint8_t(i * 2654435761u >> 24);
  TPieceReader reader;
  ASSERT_TRUE(reader.Ok());
  std::atomic<bool> atSecond{false}, forked{false};
  auto paste = std::async(std::launch::async, [&] {
    return reader.Paste([&](int piece) {
      if (piece == 2) {
        atSecond = true;
        qvtest::WaitUntil([&] { return bool(forked); }, [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); });
      }
      return TPieceReader::nTake;
    });
  });
  xcb_selection_request_event_t request{};
  ASSERT_TRUE(owner.NextRequest(request));
  ASSERT_TRUE(sender->Send(request, data));
  ASSERT_TRUE(qvtest::WaitUntil([&] { return bool(atSecond); },
                                [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }));
  const pid_t child = fork();
  if (child == 0) {
    sender.reset();
    _exit(0);
  }
  const int ended = qvtest::WaitChildWithinHangLimit(child);
  forked = true;
  const TPieceReader::TGot got = paste.get();
  EXPECT_EQ(ended, 0) << "-1: the child was still running at the hang limit";
  EXPECT_TRUE(got.Ended);
  EXPECT_TRUE(got.Bytes == *data) << got.Bytes.size() << " bytes pasted of " << data->size();
}

// The sender's connection breaks while the X server is held by another client:
// one request waits there for its first answer, another in the sender's queue
// (or both in the queue). Neither requestor was told anything yet, so both
// requests go back to the window they were asked of, where the program
// answers them itself, rather than being lost with the connection; later
// ones are left to the caller at once.
TEST(SelectionSenderXvfb, RequestsTheBrokenConnectionLeftUnansweredGoBackToTheirOwner) {
  if (!OnXServer()) GTEST_SKIP() << "needs an X server";
  // As the program does: a write on the broken connection fails, not ends it.
  struct TPipeIgnored {
    void (*Was)(int) = std::signal(SIGPIPE, SIG_IGN);
    ~TPipeIgnored() { std::signal(SIGPIPE, Was); }
  } ignored;
  TClipboardOwner owner;
  ASSERT_TRUE(owner.Ok());
  const std::set<int> before = XConnections();
  std::unique_ptr<TSelectionSender> sender = TSelectionSender::Open(owner.Window(), owner.Clipboard());
  ASSERT_TRUE(sender);
  const std::set<int> senders = Added(before, XConnections());
  ASSERT_EQ(senders.size(), 1u) << "no X connection of the sender's own";
  // The requestors' windows, on a client that then holds the server.
  std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> other(xcb_connect(nullptr, nullptr), xcb_disconnect);
  ASSERT_FALSE(xcb_connection_has_error(other.get()));
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(other.get())).data;
  xcb_selection_request_event_t requests[2] = {};
  for (xcb_selection_request_event_t& r : requests) {
    r.response_type = XCB_SELECTION_REQUEST;
    r.time = XCB_CURRENT_TIME;
    r.owner = owner.Window();
    r.requestor = xcb_generate_id(other.get());
    xcb_create_window(other.get(), XCB_COPY_FROM_PARENT, r.requestor, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    r.selection = owner.Clipboard();
    r.target = XCB_ATOM_STRING;
    r.property = XCB_ATOM_CUT_BUFFER0;
  }
  xcb_grab_server(other.get());
  std::free(xcb_get_input_focus_reply(other.get(), xcb_get_input_focus(other.get()), nullptr));
  auto data = std::make_shared<std::vector<uint8_t>>(sender->PieceBytes() * 2);
  for (const xcb_selection_request_event_t& r : requests) ASSERT_TRUE(sender->Send(r, data));
  ASSERT_EQ(shutdown(*senders.begin(), SHUT_RDWR), 0);
  xcb_ungrab_server(other.get());
  xcb_flush(other.get());
  for (const xcb_selection_request_event_t& asked : requests) {
    xcb_selection_request_event_t back{};
    ASSERT_TRUE(owner.NextRequest(back)) << "a request lost with the connection";
    EXPECT_NE(back.response_type & 0x80, 0) << "not sent back";
    EXPECT_EQ(back.requestor, asked.requestor);
    EXPECT_EQ(back.target, asked.target);
    EXPECT_EQ(back.property, asked.property);
  }
  EXPECT_FALSE(sender->Send(requests[0], data));
}

// A fetch of the owner's picture as the paste makes it: all of it taken,
// bounded only by the limits of the request.
TSelectionFetch FetchOfOwner(const qvtest::TXClipboardOwner& owner) {
  TSelectionFetch what;
  what.Owner = owner.Window();
  what.Target = "image/png";
  what.Largest = size_t(1) << 30;
  return what;
}

// An owner that writes its pieces without waiting for each to be taken keeps
// events coming all the time: the fetch asked to stop takes no piece more,
// rather than going on to the end of the flood.
TEST(SelectionFetchXvfb, AnOwnerThatFloodsItsPiecesIsLeftAtTheStop) {
  if (!OnXServer()) GTEST_SKIP() << "needs an X server";
  qvtest::TXClipboardOwner::TPlan plan;
  plan.Png.assign(size_t(24) << 20, 0x5A);
  plan.Piece = 4096;
  plan.Flood = true;
  qvtest::TXClipboardOwner owner(plan);
  ASSERT_TRUE(owner.Owns());
  // Asks the fetch to stop at the tenth piece, and counts those after.
  struct TCounting : TFetchSink {
    size_t Pieces = 0, AfterStop = 0;
    std::atomic<bool> Stop{false};
    bool Append(const uint8_t*, size_t) override {
      if (Stop) ++AfterStop;
      else if (++Pieces == 10) Stop = true;
      return true;
    }
  } sink;
  EXPECT_EQ(FetchSelection(FetchOfOwner(owner), sink, [&] { return sink.Stop.load(); }), sfStopped);
  EXPECT_EQ(sink.Pieces, 10u);
  EXPECT_EQ(sink.AfterStop, 0u);
}

// An owner that sends a piece often enough never to be quiet, but a byte at
// a time: past the grace the whole is given up as too slow, rather than
// waited for over hours.
TEST(SelectionFetchXvfb, AnOwnerTooSlowForTheWholeToComeIsGivenUp) {
  if (!OnXServer()) GTEST_SKIP() << "needs an X server";
  qvtest::TXClipboardOwner::TPlan plan;
  plan.Png.assign(100000, 0x33);
  plan.Piece = 1000;
  plan.SlowAfter = 0;
  plan.Trickle = std::chrono::milliseconds(20);
  plan.SlowFor = std::chrono::seconds(120);
  qvtest::TXClipboardOwner owner(plan);
  ASSERT_TRUE(owner.Owns());
  TSelectionFetch what = FetchOfOwner(owner);
  what.Grace = std::chrono::milliseconds(300);
  what.LeastRate = 10000;
  std::vector<uint8_t> bytes;
  TVectorSink sink(bytes);
  EXPECT_EQ(FetchSelection(what, sink, nullptr), sfTooSlow);
  EXPECT_LT(bytes.size(), 1000u);
  EXPECT_FALSE(owner.Finished());
}

// Whether the clipboard is nobody's now, as the X server says on the connection.
bool ClipboardNobodys(xcb_connection_t* c) {
  xcb_get_selection_owner_reply_t* reply =
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, qvtest::AtomNamed(c, "CLIPBOARD")), nullptr);
  const bool nobodys = reply && reply->owner == XCB_NONE;
  std::free(reply);
  return nobodys;
}

// How the end of an owner that ends mid-transfer is heard of: by the fetch
// first (its window's end), by the program first (its copy goes with the
// owner, and the program tells the fetch to stop before the fetch has read
// of the window's end), or by the program alone (the window outlives the
// owner's connection, made by another of the owner's).
enum TEndHeard : uint8_t { ehFetchFirst, ehProgramFirst, ehProgramOnly };

// An owner that ends half-way (right after the announcement, before a piece
// or right after writing one), whoever hears of its end first: the fetch
// ends for the owner's end, every byte it sent taken, never as only stopped.
// Where no window ends with it, the clipboard left nobody's is all there is,
// as for an owner still running whose copy another program cleared: the
// fetch ends as stopped, claiming no end it did not hear of.
TEST(SelectionFetchXvfb, AnOwnerThatEndsHalfWayIsTheReasonWhoeverHearsFirst) {
  if (!OnXServer()) GTEST_SKIP() << "needs an X server";
  std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> looker(qvtest::ConnectX(), xcb_disconnect);
  ASSERT_FALSE(xcb_connection_has_error(looker.get()));
  const struct {
    const char* name;
    int slowAfter;
    bool afterWriting;
  } points[] = {{"after the announcement", 0, false}, {"before a piece", 4, false}, {"right after a piece", 4, true}};
  for (const TEndHeard heard : {ehFetchFirst, ehProgramFirst, ehProgramOnly})
    for (const auto& point : points) {
      SCOPED_TRACE(std::string(heard == ehFetchFirst    ? "the fetch hears first"
                               : heard == ehProgramFirst ? "the program hears first"
                                                         : "only the program hears") +
                   ", the owner ending " + point.name);
      std::atomic<bool> stopAsked{false};
      qvtest::TXClipboardOwner::TPlan plan;
      plan.Png.assign(8000, 0x5A);
      plan.Piece = 1000;
      plan.SlowAfter = point.slowAfter;
      plan.DieWhenSlow = true;
      plan.DieAfterWriting = point.afterWriting;
      plan.WindowOutlives = heard == ehProgramOnly;
      // The owner's end waits until the fetch is asked whether to stop, and
      // the fetch is told to stop only once the end has come: it has not read
      // of the window's end by then.
      if (heard == ehProgramFirst)
        plan.BeforeEnding = [&] {
          qvtest::WaitUntil([&] { return stopAsked.load(); },
                            [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
        };
      qvtest::TXClipboardOwner owner(plan);
      ASSERT_TRUE(owner.Owns());
      const size_t sent = size_t(point.slowAfter + point.afterWriting) * 1000;
      std::vector<uint8_t> bytes;
      TVectorSink sink(bytes);
      // Asked on the fetch's thread, once all the owner sent is taken.
      const auto stopped = [&] {
        if (heard == ehFetchFirst || !owner.Slow() || bytes.size() < sent) return false;
        stopAsked = true;
        return qvtest::WaitUntil([&] { return ClipboardNobodys(looker.get()); },
                                 [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
      };
      EXPECT_EQ(FetchSelection(FetchOfOwner(owner), sink, stopped),
                heard == ehProgramOnly ? sfStopped : sfOwnerGone);
      // The server may have told of the end before the owner's thread came
      // back from it.
      EXPECT_TRUE(qvtest::WaitUntil([&] { return owner.Ended(); },
                                    [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }));
      EXPECT_EQ(owner.Sent(), sent);
      EXPECT_EQ(bytes.size(), sent);
    }
}

// An owner still running whose clipboard another program cleared half-way
// (as a clipboard tool or a password keeper does): its window is there, and
// a fetch stopped for the change, or given up for the owner's silence, ends
// as that, not as for an owner that ended.
TEST(SelectionFetchXvfb, AnOwnerStillRunningWhoseClipboardWasClearedIsNotTakenForEnded) {
  if (!OnXServer()) GTEST_SKIP() << "needs an X server";
  std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> clearer(qvtest::ConnectX(), xcb_disconnect);
  ASSERT_FALSE(xcb_connection_has_error(clearer.get()));
  for (const TSelectionFetchResult expected : {sfStopped, sfQuiet}) {
    SCOPED_TRACE(expected == sfStopped ? "stopped for the change" : "given up for the silence");
    qvtest::TXClipboardOwner::TPlan plan;
    plan.Png.assign(8000, 0x5A);
    plan.Piece = 1000;
    plan.SlowAfter = 2;
    plan.Trickle = std::chrono::milliseconds(600000);
    plan.SlowFor = std::chrono::seconds(600);
    qvtest::TXClipboardOwner owner(plan);
    ASSERT_TRUE(owner.Owns());
    TSelectionFetch what = FetchOfOwner(owner);
    // Quiet only once the clipboard was cleared: the stop below waits for that.
    what.NextPiece = std::chrono::seconds(2);
    std::vector<uint8_t> bytes;
    TVectorSink sink(bytes);
    bool cleared = false;
    const auto stopped = [&] {
      if (!cleared && bytes.size() >= 2000) {
        xcb_set_selection_owner(clearer.get(), XCB_NONE, qvtest::AtomNamed(clearer.get(), "CLIPBOARD"),
                                XCB_CURRENT_TIME);
        cleared = qvtest::WaitUntil([&] { return ClipboardNobodys(clearer.get()); },
                                    [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
      }
      return cleared && expected == sfStopped;
    };
    EXPECT_EQ(int(FetchSelection(what, sink, stopped)), int(expected));
    EXPECT_TRUE(cleared);
    EXPECT_FALSE(owner.Ended());
    EXPECT_EQ(bytes.size(), 2000u);
  }
}
#endif

// The PNG of w x h pixels of R, G, B, as another program would offer it.
std::vector<uint8_t> RgbPng(int w, int h, const std::vector<uint8_t>& rgb) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = png_uint_32(w);
  image.height = png_uint_32(h);
  image.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr);
  std::vector<uint8_t> png(size);
  if (!png_image_write_to_memory(&image, png.data(), &size, 0, rgb.data(), 0, nullptr)) return {};
  png.resize(size);
  return png;
}

// A noise picture's PNG.
std::vector<uint8_t> NoisePng(int w, int h, uint32_t salt) {
  std::vector<uint8_t> rgb;
  rgb.reserve(size_t(w) * size_t(h) * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t c = Noise(x, y, salt);
      rgb.insert(rgb.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
    }
  return RgbPng(w, h, rgb);
}

// The view shows the noise of the salt at the size, every pixel.
::testing::AssertionResult ShowsNoise(int w, int h, uint32_t salt) {
  TIEBitmap* shown = fmMain->img->GetIEBitmap();
  if (shown->Width() != w || shown->Height() != h)
    return ::testing::AssertionFailure() << "the view shows " << shown->Width() << "x" << shown->Height();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const TRGB p = shown->GetPixelRGB(x, y);
      const uint32_t got = uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b;
      if (got != Noise(x, y, salt)) return ::testing::AssertionFailure() << "pixel " << x << "," << y << ": " << std::hex << got;
    }
  return ::testing::AssertionSuccess();
}

#ifdef QV_HAVE_XCB
// The width of the DIB on the clipboard when it is the program's own copy
// (its raw picture beside it); 0 otherwise.
int OwnCopyWidth() {
  if (!IsClipboardFormatAvailable(ImageLibRawClipboardFormat()) || !OpenClipboard(nullptr)) return 0;
  int32_t width = 0;
  if (HANDLE dib = GetClipboardData(CF_DIB)) {
    std::memcpy(&width, static_cast<const uint8_t*>(GlobalLock(dib)) + 4, 4);
    GlobalUnlock(dib);
  }
  CloseClipboard();
  return width;
}

// The paste threads of this process.
// The program's threads of the name (as /proc shows its first 15 characters).
int ThreadsNamed(const char* wanted) {
  int n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    // A thread that ended since the folder was listed has no name to read.
    std::ifstream comm(task.path() / "comm");
    std::string name;
    n += std::getline(comm, name) && name == std::string(wanted).substr(0, 15);
  }
  return n;
}

int PasteThreads() { return ThreadsNamed(kPasteThreadName); }

// Whether the paste threads have ended: the program counts none as running
// (it counts a thread until the thread has let go of all it used, its
// thread-local state too), and the system lists none of them. A thread that
// has told its end still runs the C library's end of a thread (its stack
// given back) before the system drops it, nothing of the program's; on a
// busy machine it may wait to be scheduled for that while this looks, so
// the system's list is waited for (a thread still reading, not told to
// stop, runs on far past the hang limit while the owner sends slowly).
bool PasteThreadsEnded() {
  return TBackgroundPaste::Threads() == 0 &&
         qvtest::WaitUntil([] { return PasteThreads() == 0; },
                           [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
}

// A 300 x 200 noise picture that another program sends in pieces, the
// first at once and the rest slowly, for two minutes: a paste of it stays
// under way as long as a test needs.
qvtest::TXClipboardOwner::TPlan SlowNoisePlan(uint32_t salt) {
  qvtest::TXClipboardOwner::TPlan plan;
  plan.Png = NoisePng(300, 200, salt);
  plan.Piece = 16384;
  plan.SlowAfter = 1;
  plan.SlowFor = std::chrono::seconds(120);
  return plan;
}

// Another program takes the clipboard with the plan: once the program has
// heard of it (Paste is then enabled for that copy), its owner.
std::unique_ptr<qvtest::TXClipboardOwner> OtherProgramOffers(const qvtest::TXClipboardOwner::TPlan& plan) {
  const DWORD before = GetClipboardSequenceNumber();
  auto owner = std::make_unique<qvtest::TXClipboardOwner>(plan);
  if (!owner->Owns()) return nullptr;
  auto heard = [&] {
    fmMain->UpdateActions();
    return GetClipboardSequenceNumber() != before && fmMain->aEditPaste->Enabled();
  };
  return RunUntil(heard) ? std::move(owner) : nullptr;
}

// A picture another program sends slowly (a big photo, a program busy
// elsewhere): Paste returns at once and the window's loop goes on while it
// comes (a timer fires), under a busy pointer; a second Paste meanwhile is
// the same paste, and a Copy waits for the picture and copies it. The PNG is
// asked for once, and no other format is fetched.
TEST_F(ClipboardXvfbOracle, APictureSentSlowlyComesWhileTheWindowAnswers) {
  const int w = 300, h = 200;
  qvtest::TXClipboardOwner::TPlan plan;
  plan.Png = NoisePng(w, h, 21);
  plan.Piece = 16384;
  plan.SlowAfter = 2;
  const auto other = OtherProgramOffers(plan);
  ASSERT_TRUE(other);
  qvtest::TXClipboardOwner& owner = *other;
  const std::string before = Shown();
  fmMain->aEditPaste->Execute();
  ASSERT_TRUE(RunUntil([&] { return owner.Slow(); }));
  gTimerFired = 0;
  const UINT_PTR timer = SetTimer(fmMain->Handle(), 0x5A58, 10, [](HWND, UINT, UINT_PTR, DWORD) { ++gTimerFired; });
  EXPECT_TRUE(RunUntil([] { return gTimerFired >= 3; }));
  KillTimer(fmMain->Handle(), timer);
  EXPECT_FALSE(owner.Finished());
  EXPECT_TRUE(fmMain->Pasting());
  EXPECT_EQ(Screen->Cursor(), crAppStart);
  EXPECT_EQ(Shown(), before);
  // From the keyboard: Ctrl+V again, then a Copy by its second key.
  qtinput::Key(fmMain->Handle(), "Ctrl+V");
  qtinput::Key(fmMain->Handle(), "Ctrl+Ins");
  Application->ProcessMessages();
  EXPECT_EQ(OwnCopyWidth(), 0) << "copied before the picture came";

  owner.Release();
  ASSERT_TRUE(RunUntil([] { return !fmMain->Pasting(); }));
  EXPECT_TRUE(ShowsNoise(w, h, 21));
  EXPECT_EQ(fmMain->lbSource->Caption(), "Clipboard");
  EXPECT_EQ(Screen->Cursor(), crDefault);
  EXPECT_EQ(OwnCopyWidth(), w);
  EXPECT_EQ(owner.Asked("image/png"), 1);
  EXPECT_EQ(owner.Asked("image/bmp"), 0);
}

// Escape gives the paste up, with the Copy that waited for it: the picture
// stays, the pointer is itself again, the clipboard the other program's, and
// the line says the Copy was not done.
TEST_F(ClipboardXvfbOracle, EscapeGivesUpAPasteAndTheCommandsThatWaitedForIt) {
  qvtest::TXClipboardOwner::TPlan plan;
  plan.Png = NoisePng(300, 200, 22);
  plan.Piece = 16384;
  plan.SlowAfter = 1;
  const auto owner = OtherProgramOffers(plan);
  ASSERT_TRUE(owner);
  const std::string before = Shown();
  fmMain->aEditPaste->Execute();
  ASSERT_TRUE(RunUntil([&] { return owner->Slow(); }));
  fmMain->aEditCopy->Execute();
  qtinput::Key(fmMain->Handle(), "Escape");
  EXPECT_TRUE(RunUntil([] { return !fmMain->Pasting(); }));
  owner->Release();
  Application->ProcessMessages();
  EXPECT_EQ(Shown(), before);
  EXPECT_EQ(Screen->Cursor(), crDefault);
  EXPECT_EQ(OwnCopyWidth(), 0);
  EXPECT_EQ(fmMain->SourceMessage(), "The paste was given up; Copy was not done");
}

// The picture comes while a box of another command is open (the about box):
// it goes into the view at once, but Test, which waited for it, opens its
// window only once the box is closed, not over it.
TEST_F(ClipboardXvfbOracle, ACommandWaitingForAPasteWaitsForABoxOpenMeanwhile) {
  const qvtest::TXClipboardOwner::TPlan plan = SlowNoisePlan(28);
  const auto owner = OtherProgramOffers(plan);
  ASSERT_TRUE(owner);
  fmMain->aEditPaste->Execute();
  ASSERT_TRUE(RunUntil([&] { return owner->Slow(); }));
  fmMain->aTest->Execute();
  int turnsAfterThePaste = 0;
  bool pastedUnderTheBox = false, testOverTheBox = false, testAfterTheBox = false;
  TTimer timer(nullptr);
  timer.SetInterval(20);
  timer.OnTimer = [&](TObject*) {
    if (TfmTestIcon* test = OpenTestIconWindow()) {
      (OpenAboutBox() ? testOverTheBox : testAfterTheBox) = true;
      test->SetModalResult(mrCancel);
    } else if (TfmAbout* about = OpenAboutBox()) {
      if (fmMain->Pasting()) {
        owner->Release();
      } else if (++turnsAfterThePaste == 10) {
        pastedUnderTheBox = ShowsNoise(300, 200, 28);
        about->SetModalResult(mrCancel);
      }
    }
  };
  ShowAboutBox();
  EXPECT_TRUE(pastedUnderTheBox);
  // The main loop's idle moments, as the program's own loop has them.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!testAfterTheBox && std::chrono::steady_clock::now() < end) Application->HandleMessage();
  timer.SetEnabled(false);
  EXPECT_FALSE(testOverTheBox);
  EXPECT_TRUE(testAfterTheBox);
}

// A program that stops sending mid-way, and from the keyboard Ctrl+V, then
// Ctrl+S: the source line names Save as waiting for the picture, and goes on
// saying so until the paste gives up on the sender, from its first second on
// with how much of the picture came; then it says the picture stopped coming
// (how much came, and that its program sent nothing more) and Save was not
// done. The view keeps its picture.
TEST_F(ClipboardXvfbOracle, ASaveGivenWhileTheSenderStopsAnsweringIsNamedAndThenSaidNotDone) {
  qvtest::TXClipboardOwner::TPlan plan = SlowNoisePlan(29);
  plan.Trickle = std::chrono::minutes(10);  // the piece after the first never comes
  const auto owner = OtherProgramOffers(plan);
  ASSERT_TRUE(owner);
  const std::string before = Shown();
  qtinput::Key(fmMain->Handle(), "Ctrl+V");
  ASSERT_TRUE(RunUntil([] { return fmMain->Pasting(); }));
  qtinput::Key(fmMain->Handle(), "Ctrl+S");
  Application->ProcessMessages();
  const std::string waits = "Save waits for the pasted picture; Escape gives it up";
  EXPECT_EQ(fmMain->SourceMessage(), waits);
  TBitmap shot;
  if (WaitUntilShown(fmMain) && qtinput::Grab(fmMain->Handle(), &shot)) {
    const auto out = std::filesystem::path(QV_BINARY_DIR) / "test-output";
    std::filesystem::create_directories(out);
    SavePicturePng(&shot, (out / "main_window_paste_waits_on_x.png").string());
  }
  bool lineLeft = false, toldCame = false;
  std::string meanwhile;
  const std::string came = "Save waits for the pasted picture: 16 KB of " +
                           std::to_string(std::lround(double(plan.Png.size()) / 1024)) + " KB came; Escape gives it up";
  ASSERT_TRUE(RunUntil([&] {
    const std::string line = fmMain->SourceMessage();
    toldCame = toldCame || line == came;
    if (fmMain->Pasting() && line != waits && line != came) {
      lineLeft = true;
      meanwhile = line;
    }
    return !fmMain->Pasting();
  }));
  EXPECT_FALSE(lineLeft) << "while Save waited the line said \"" << meanwhile << "\"";
  EXPECT_TRUE(toldCame) << came;
  EXPECT_FALSE(owner->Finished());
  EXPECT_EQ(fmMain->SourceMessage(),
            "The picture on the clipboard stopped coming after 16 KB: its program sent nothing more; Save was not done");
  EXPECT_EQ(Shown(), before);
  EXPECT_EQ(Screen->Cursor(), crDefault);
}

// Pastes that give no picture: the other program ends mid-transfer (said as
// such, with how much came), sends a
// PNG cut short, one whose header claims more than memory holds or one wider
// than the view can hold (both refused from their headers, as files of their
// size are), or a newer copy replaces the clipboard while the picture comes. The view keeps its
// picture, the pointer comes back, the red message says why (after the newer
// copy, Paste takes that one; after the program ended, nothing is left to
// paste); a PNG whose transfer announces far more than it sends pastes as
// itself.
TEST_F(ClipboardXvfbOracle, APasteThatGivesNoPictureLeavesTheViewAsItWas) {
  const std::vector<uint8_t> good = NoisePng(120, 90, 23);
  std::vector<uint8_t> cut(good.begin(), good.begin() + long(good.size() / 2));
  std::vector<uint8_t> huge = NoisePng(2, 2, 24);
  for (int i : {16, 20}) std::memcpy(&huge[size_t(i)], "\x00\x00\xEA\x60", 4);  // 60000 x 60000
  const uint32_t crc = uint32_t(crc32(crc32(0, nullptr, 0), &huge[12], 17));
  for (int i = 0; i < 4; ++i) huge[size_t(29 + i)] = uint8_t(crc >> (24 - 8 * i));
  // One pixel wider than the widest picture the view holds.
  const std::vector<uint8_t> wide = RgbPng(65537, 1, std::vector<uint8_t>(65537 * 3, 0x40));
  const char* const unread = "could not be read";
  const struct {
    const char* name;
    std::vector<uint8_t> png;
    bool dies, newerCopy;
    uint32_t announced;
    bool pastes;
    const char* says;
  } cases[] = {
      {"the other program ends mid-transfer", good, true, false, 0, false, "stopped coming after 2 KB: its program ended"},
      {"a PNG cut short", cut, false, false, 0, false, unread},
      {"a PNG claiming 60000 x 60000", huge, false, false, 0, false, "too large to paste (60000 x 60000 pixels)"},
      {"a PNG 65537 pixels wide", wide, false, false, 0, false, "too large to paste (65537 x 1 pixels)"},
      {"a newer copy comes meanwhile", good, false, true, 0, false, "replaced"},
      {"a transfer announcing 4 GB", good, false, false, 0xFFFFFFF0u, true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShowNoise(FDir, "before.png", 40, 30, 25);
    fmMain->ShowSourceMessage("");
    qvtest::TXClipboardOwner::TPlan plan;
    plan.Png = c.png;
    plan.Piece = 1000;
    plan.SlowAfter = c.dies || c.newerCopy ? 2 : -1;
    plan.DieWhenSlow = c.dies;
    plan.Announced = c.announced;
    auto owner = OtherProgramOffers(plan);
    ASSERT_TRUE(owner);
    fmMain->aEditPaste->Execute();
    if (c.newerCopy) {
      ASSERT_TRUE(RunUntil([&] { return owner->Slow(); }));
      ASSERT_TRUE(OtherProgramCopies("-t image/png -i " + WritePng(FDir, "newer.png", kSecond)));
    }
    EXPECT_TRUE(RunUntil([] { return !fmMain->Pasting(); }));
    EXPECT_EQ(owner->Asked("image/png"), 1);
    if (c.dies) {
      EXPECT_TRUE(owner->Slow());
    }
    if (c.pastes) {
      EXPECT_TRUE(ShowsNoise(120, 90, 23));
    } else {
      EXPECT_TRUE(ShowsNoise(40, 30, 25));
      EXPECT_NE(fmMain->SourceMessage().find(c.says), std::string::npos)
          << fmMain->SourceMessage();
    }
    EXPECT_EQ(Screen->Cursor(), crDefault);
    // The program that ended took its copy along: nothing is left to paste.
    if (c.dies) {
      EXPECT_TRUE(RunUntil([] { return !PasteEnabled(); }));
    }
    // Nothing is lost: Paste again takes the newer copy.
    if (c.newerCopy) {
      EXPECT_TRUE(PastesAs(kSecond)) << Shown();
    }
    owner.reset();
  }
}

// A program that ends takes its copy along, as the X server drops the
// clipboard it owned: Paste has nothing to offer then.
TEST_F(ClipboardXvfbOracle, AProgramThatEndsTakesItsCopyAlong) {
  qvtest::TXClipboardOwner::TPlan plan;
  plan.Png = NoisePng(30, 20, 27);
  auto owner = OtherProgramOffers(plan);
  ASSERT_TRUE(owner);
  owner.reset();
  EXPECT_TRUE(RunUntil([] { return !PasteEnabled(); }));
}

// The window closes while a picture comes: the paste's thread ends with it,
// and the end is not held by the other program's slow sending.
TEST_F(ClipboardXvfbOracle, TheWindowClosedMidPasteLeavesNoThreadBehind) {
  const qvtest::TXClipboardOwner::TPlan plan = SlowNoisePlan(26);
  const auto owner = OtherProgramOffers(plan);
  ASSERT_TRUE(owner);
  fmMain->aEditPaste->Execute();
  ASSERT_TRUE(RunUntil([&] { return owner->Slow(); }));
  EXPECT_GE(PasteThreads(), 1);
  StopMainWindowOnX();
  FStarted = false;
  EXPECT_TRUE(PasteThreadsEnded()) << PasteThreads();
  EXPECT_FALSE(owner->Finished());
}

// The program ends through exit() while a picture comes, as Qt ends it when
// its X server goes away, the window never closed: by the time exit()
// destroys what was made before the paste (the clipboard's store, the main
// thread's queue), the paste's threads have ended, rather than run on into
// it. The check runs at that point of exit(), as the handler registered just
// before the paste.
TEST_F(ClipboardXvfbOracle, TheProgramEndedThroughExitMidPasteLeavesNoThreadBehind) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const qvtest::TXClipboardOwner::TPlan plan = SlowNoisePlan(29);
        const auto owner = OtherProgramOffers(plan);
        if (!owner) _exit(2);
        std::atexit([] { _exit(PasteThreadsEnded() ? 0 : 3); });
        fmMain->aEditPaste->Execute();
        if (!RunUntil([&] { return owner->Slow(); }) || PasteThreads() == 0) _exit(4);
        std::exit(1);
      },
      ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

// A PNG or a BMP whose header claims more than the view holds, with much
// more to come: refused from its header, and what follows it is not fetched.
TEST_F(ClipboardXvfbOracle, APictureRefusedFromItsHeaderIsFetchedNoFurther) {
  std::vector<uint8_t> png = NoisePng(2, 2, 33);
  for (int i : {16, 20}) std::memcpy(&png[size_t(i)], "\x00\x00\xEA\x60", 4);  // 60000 x 60000
  const uint32_t crc = uint32_t(crc32(crc32(0, nullptr, 0), &png[12], 17));
  for (int i = 0; i < 4; ++i) png[size_t(29 + i)] = uint8_t(crc >> (24 - 8 * i));
  // The headers of a 24-bit BMP of 60000 x 60000 pixels.
  std::vector<uint8_t> bmp(54, 0);
  const auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bmp[at + size_t(i)] = uint8_t(v >> (8 * i));
  };
  bmp[0] = 'B';
  bmp[1] = 'M';
  put(10, 54);
  put(14, 40);
  put(18, 60000);
  put(22, 60000);
  bmp[26] = 1;
  bmp[28] = 24;
  const struct {
    const char* type;
    const std::vector<uint8_t>& start;
  } cases[] = {{"image/png", png}, {"image/bmp", bmp}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    fmMain->ShowSourceMessage("");
    qvtest::TXClipboardOwner::TPlan plan;
    plan.Png = c.start;
    plan.Png.resize(size_t(4) << 20, 0);
    plan.Type = c.type;
    plan.Piece = 1000;
    const auto owner = OtherProgramOffers(plan);
    ASSERT_TRUE(owner);
    fmMain->aEditPaste->Execute();
    ASSERT_TRUE(RunUntil([] { return !fmMain->Pasting(); }));
    EXPECT_NE(fmMain->SourceMessage().find("too large to paste (60000 x 60000 pixels)"), std::string::npos)
        << fmMain->SourceMessage();
    EXPECT_LE(owner->Sent(), size_t(5) * plan.Piece) << "of " << plan.Png.size();
    EXPECT_FALSE(owner->Finished());
  }
}

// The picture of w x h pixels of the salt's noise as the library writes a
// file of the type, and the library's own reading of that file.
struct TWritten {
  std::vector<uint8_t> Bytes;
  TIEBitmap Read;
};
void WriteNoise(int w, int h, uint32_t salt, TImageFileType type, TWritten& written) {
  TIEBitmap noise(w, h, ie24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t c = Noise(x, y, salt);
      noise.SetPixelRGB(x, y, MakeRGB(uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)));
    }
  TMemoryStream file;
  TImageLibIO::CreateForBitmap(&noise)->SaveStream(file, type);
  const auto* bytes = static_cast<const uint8_t*>(file.Memory());
  written.Bytes.assign(bytes, bytes + file.Size());
  TImageLibIO::CreateForBitmap(&written.Read)->LoadBuffer(written.Bytes.data(), int64_t(written.Bytes.size()), type);
}

// How many pixels of the view's picture differ from the library's own
// reading of the file that was offered.
int DifferingFromWritten(TIEBitmap& shown, TIEBitmap& read) {
  int differing = 0;
  for (int y = 0; y < read.Height(); ++y)
    for (int x = 0; x < read.Width(); ++x) differing += !(shown.GetPixelRGB(x, y) == read.GetPixelRGB(x, y));
  return differing;
}

// How many pixels of the view's picture differ from Pillow's reading of the
// file that was offered (its first page or frame); -1 where Pillow read none,
// or one of another size.
int DifferingFromPillow(TIEBitmap& shown, const std::vector<uint8_t>& file) {
  std::vector<uint8_t> out;
  std::string log;
  if (qvtest::RunOracleScript(std::string(QV_SOURCE_DIR) + "/tests/imaging/io/pillow_rgb.py", file, out, &log) != 0 ||
      out.size() < 8)
    return -1;
  int32_t w = 0, h = 0;
  std::memcpy(&w, out.data(), 4);
  std::memcpy(&h, out.data() + 4, 4);
  if (w != shown.Width() || h != shown.Height() || out.size() != 8 + size_t(w) * size_t(h) * 3) return -1;
  int differing = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = &out[8 + (size_t(y) * size_t(w) + size_t(x)) * 3];
      differing += !(shown.GetPixelRGB(x, y) == MakeRGB(p[0], p[1], p[2]));
    }
  return differing;
}

// A picture another program offers only as a JPEG, a BMP, a TIFF or a GIF
// pastes as the library reads that very file (the JPEG as its pieces come),
// every pixel; no PNG is made of it on the way: the clipboard's PNG, made
// only when read, is never read. Paste is enabled for each, also for a TIFF
// that Qt itself does not read.
TEST_F(ClipboardXvfbOracle, APictureOfferedOnlyAsJpegBmpTiffOrGifIsReadAsItIsOffered) {
  const struct {
    const char* type;
    TImageFileType file;
  } cases[] = {{"image/jpeg", ioJPEG}, {"image/bmp", ioBMP}, {"image/tiff", ioTIFF}, {"image/gif", ioGIF}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    TWritten written;
    WriteNoise(300, 200, 36, c.file, written);
    ASSERT_EQ(written.Read.Width(), 300);
    qvtest::TXClipboardOwner::TPlan plan;
    plan.Png = written.Bytes;
    plan.Type = c.type;
    plan.Piece = 16384;
    const auto owner = OtherProgramOffers(plan);
    ASSERT_TRUE(owner);  // and Paste enabled
    fmMain->aEditPaste->Execute();
    ASSERT_TRUE(RunUntil([] { return !fmMain->Pasting(); }));
    TIEBitmap* shown = fmMain->img->GetIEBitmap();
    ASSERT_EQ(shown->Width(), 300) << fmMain->SourceMessage();
    ASSERT_EQ(shown->Height(), 200);
    EXPECT_EQ(DifferingFromWritten(*shown, written.Read), 0);
    EXPECT_TRUE(IsClipboardFormatPromised(RegisterClipboardFormat("PNG")));
    EXPECT_EQ(owner->Asked(c.type), 1);
  }
}

// A picture whose program ends mid-transfer, whatever its format (a PNG, a
// JPEG, a BMP, a TIFF or a GIF, each read as it comes and each but the PNG at
// its end as its structure tells it): the paste gives nothing and says that
// the picture stopped coming, how much came and that its program ended, not
// only that it could not be read.
TEST_F(ClipboardXvfbOracle, APictureWhoseProgramEndsMidTransferSaysSoWhateverItsFormat) {
  const struct {
    const char* type;
    TImageFileType file;
  } cases[] = {{"image/png", ioPNG}, {"image/jpeg", ioJPEG}, {"image/bmp", ioBMP}, {"image/tiff", ioTIFF},
               {"image/gif", ioGIF}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    ShowNoise(FDir, "before.png", 40, 30, 25);
    fmMain->ShowSourceMessage("");
    TWritten written;
    WriteNoise(300, 200, 37, c.file, written);
    ASSERT_GT(written.Bytes.size(), size_t(8000));
    // Half-way through its pieces.
    qvtest::TXClipboardOwner::TPlan plan;
    plan.Png = written.Bytes;
    plan.Type = c.type;
    plan.Piece = 1000;
    plan.SlowAfter = int(written.Bytes.size() / 2000);
    plan.DieWhenSlow = true;
    auto owner = OtherProgramOffers(plan);
    ASSERT_TRUE(owner);
    fmMain->aEditPaste->Execute();
    EXPECT_TRUE(RunUntil([] { return !fmMain->Pasting(); }));
    EXPECT_TRUE(owner->Slow());
    EXPECT_TRUE(ShowsNoise(40, 30, 25));
    char kilobytes[32];
    std::snprintf(kilobytes, sizeof kilobytes, "%.0f KB", double(plan.SlowAfter) * 1000 / 1024);
    EXPECT_NE(fmMain->SourceMessage().find(std::string("stopped coming after ") + kilobytes + ": its program ended"),
              std::string::npos)
        << fmMain->SourceMessage();
    owner.reset();
  }
}

// A sender that ends half-way, before a piece or right after writing one, a
// PNG, a JPEG, a BMP, a TIFF or a GIF, many times over: each paste says that
// the picture stopped coming after what came and that its program ended,
// whoever hears of the end first: the paste's fetch (the window's thread held
// until the paste is read, the program hearing of the end only then), or
// either as it comes. Where the window the sender owned the clipboard with
// outlives it, the program hears only of a clipboard left empty, as when
// another program clears it under a sender still running: the paste gives
// nothing and claims no end. The view keeps its picture.
TEST_F(ClipboardXvfbOracle, ASenderThatEndsHalfWayIsTheReasonWhoeverHearsFirst) {
  const struct {
    const char* type;
    TImageFileType file;
  } formats[] = {{"image/png", ioPNG}, {"image/jpeg", ioJPEG}, {"image/bmp", ioBMP}, {"image/tiff", ioTIFF},
                 {"image/gif", ioGIF}};
  enum THeard : uint8_t { kFetchFirst, kEither, kProgramOnly };
  const struct {
    const char* name;
    THeard heard;
    int times;
  } orders[] = {{"the fetch hears first", kFetchFirst, 1}, {"either hears first", kEither, 3},
                {"only the program hears", kProgramOnly, 1}};
  ShowNoise(FDir, "before.png", 40, 30, 25);
  for (const auto& f : formats) {
    TWritten written;
    WriteNoise(160, 120, 38, f.file, written);
    ASSERT_GT(written.Bytes.size(), size_t(8192)) << f.type;
    for (const auto& order : orders)
      for (const bool afterWriting : {false, true})
        for (int time = 0; time < order.times; ++time) {
          SCOPED_TRACE(std::string(f.type) + ", " + order.name + ", the sender ending " +
                       (afterWriting ? "right after a piece" : "before a piece"));
          fmMain->ShowSourceMessage("");
          qvtest::TXClipboardOwner::TPlan plan;
          plan.Png = written.Bytes;
          plan.Type = f.type;
          plan.Piece = 1024;
          plan.SlowAfter = int(written.Bytes.size() / 2048);
          plan.DieWhenSlow = true;
          plan.DieAfterWriting = afterWriting;
          plan.WindowOutlives = order.heard == kProgramOnly;
          auto owner = OtherProgramOffers(plan);
          ASSERT_TRUE(owner);
          fmMain->aEditPaste->Execute();
          if (order.heard == kFetchFirst) {
            ASSERT_TRUE(qvtest::WaitUntil([] { return TBackgroundPaste::Threads() == 0; },
                                          [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }));
          }
          ASSERT_TRUE(RunUntil([] { return !fmMain->Pasting(); }));
          // The server may have told of the end before the owner's thread
          // came back from it.
          EXPECT_TRUE(RunUntil([&] { return owner->Ended(); }));
          // All that was sent came, where the fetch heard of the end first;
          // where the program did, the fetch may have been told to stop
          // before it took the last piece.
          const std::string said = fmMain->SourceMessage();
          if (order.heard == kProgramOnly) {
            EXPECT_EQ(said, "The picture on the clipboard could not be read");
            EXPECT_TRUE(ShowsNoise(40, 30, 25));
            owner.reset();
            continue;
          }
          const std::string prefix = "The picture on the clipboard stopped coming after ";
          EXPECT_EQ(said.rfind(prefix, 0), 0u) << said;
          EXPECT_TRUE(said.ends_with(" KB: its program ended")) << said;
          if (order.heard == kFetchFirst) {
            EXPECT_EQ(said, prefix + std::to_string(owner->Sent() / 1024) + " KB: its program ended");
          }
          EXPECT_TRUE(ShowsNoise(40, 30, 25));
          owner.reset();
        }
  }
}

// xclip offering a big BMP, TIFF, PNG, JPEG or GIF (megabytes, sent in
// pieces) is killed at once and at varied moments after Paste: before it was
// asked for the picture, half-way or after the end. Each paste pastes the
// picture, or says that it never came or stopped coming because its program
// ended: never only that it could not be read, whoever heard of the end first.
TEST_F(ClipboardXvfbOracle, XclipKilledAtAnyMomentOfAPasteIsTheReason) {
  const struct {
    const char* type;
    TImageFileType file;
  } formats[] = {{"image/bmp", ioBMP}, {"image/tiff", ioTIFF}, {"image/png", ioPNG}, {"image/jpeg", ioJPEG},
                 {"image/gif", ioGIF}};
  const std::string ended = ": its program ended";
  for (const auto& f : formats) {
    TWritten written;
    WriteNoise(1200, 900, 41, f.file, written);
    const std::string file = FDir.File(std::string("big.") + (f.type + 6));
    {
      std::ofstream out(file, std::ios::binary);
      out.write(reinterpret_cast<const char*>(written.Bytes.data()), std::streamsize(written.Bytes.size()));
    }
    for (int moment = 0; moment < 10; ++moment) {
      SCOPED_TRACE(std::string(f.type) + ", killed " + std::to_string(moment * 500) + " us after Paste");
      ShowNoise(FDir, "before.png", 40, 30, 25);
      fmMain->ShowSourceMessage("");
      const DWORD before = GetClipboardSequenceNumber();
      // In the foreground (-quiet), so that it is the process killed.
      const std::string command = "exec xclip -quiet -selection clipboard -t " + std::string(f.type) + " -i '" + file +
                                  "' >/dev/null 2>&1";
      pid_t xclip = 0;
      const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
      ASSERT_EQ(posix_spawnp(&xclip, "sh", nullptr, nullptr, const_cast<char* const*>(argv), environ), 0);
      const bool offered = RunUntil([&] {
        fmMain->UpdateActions();
        return GetClipboardSequenceNumber() != before && fmMain->aEditPaste->Enabled();
      });
      if (offered) fmMain->aEditPaste->Execute();
      std::this_thread::sleep_for(std::chrono::microseconds(500 * moment));
      kill(xclip, SIGKILL);
      int status = 0;
      waitpid(xclip, &status, 0);
      ASSERT_TRUE(offered);
      ASSERT_TRUE(RunUntil([] { return !fmMain->Pasting(); }));
      const std::string said = fmMain->SourceMessage();
      if (said.empty()) {
        EXPECT_EQ(fmMain->img->GetIEBitmap()->Width(), 1200);
      } else {
        EXPECT_TRUE(said.ends_with(ended) && (said.find("never came") != std::string::npos ||
                                              said.find("stopped coming after ") != std::string::npos))
            << said;
        EXPECT_TRUE(ShowsNoise(40, 30, 25));
      }
    }
  }
}

// An owner that announces its picture, sends it whole and then goes on
// sending, a byte every 100 ms: the paste ends with the picture's end, a PNG,
// a JPEG, a BMP, a TIFF or a GIF, the picture in the view (every pixel as
// Pillow reads the file), rather than waiting for the owner to stop, for the
// bytes after it to fill a reader's buffer or for its rate to be found too
// low: hardly a byte of the trickle is taken. (Its first piece is the whole
// picture: the bytes stop at what was announced before the trickle. A BMP,
// TIFF or GIF ends where its structure says, announced or not; one is sent
// with a size announced far below its own.)
TEST_F(ClipboardXvfbOracle, APasteEndsWithThePicturesEndWhileItsOwnerSendsOn) {
  const struct {
    const char* type;
    TImageFileType file;
    bool announced;
  } cases[] = {{"image/png", ioPNG, true},  {"image/jpeg", ioJPEG, true}, {"image/bmp", ioBMP, true},
               {"image/tiff", ioTIFF, true}, {"image/gif", ioGIF, true},   {"image/bmp", ioBMP, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + (c.announced ? "" : ", 4096 bytes announced"));
    TWritten written;
    WriteNoise(120, 90, 34, c.file, written);
    ASSERT_EQ(written.Read.Width(), 120);
    const size_t size = written.Bytes.size();
    qvtest::TXClipboardOwner::TPlan plan;
    plan.Png = written.Bytes;
    plan.Png.resize(size + 65536, 0x20);
    plan.Type = c.type;
    plan.Announced = c.announced ? uint32_t(size) : 4096;
    plan.Piece = size;
    plan.SlowAfter = 1;
    plan.Trickle = std::chrono::milliseconds(100);
    plan.SlowFor = std::chrono::seconds(120);
    const auto owner = OtherProgramOffers(plan);
    ASSERT_TRUE(owner);
    fmMain->aEditPaste->Execute();
    ASSERT_TRUE(RunUntil([] { return !fmMain->Pasting(); }));
    TIEBitmap* shown = fmMain->img->GetIEBitmap();
    ASSERT_EQ(shown->Width(), 120) << fmMain->SourceMessage();
    ASSERT_EQ(shown->Height(), 90);
    EXPECT_EQ(DifferingFromWritten(*shown, written.Read), 0);
    EXPECT_EQ(DifferingFromPillow(*shown, written.Bytes), 0);
    EXPECT_FALSE(owner->Finished());
    EXPECT_LE(owner->Sent(), size + 20);
  }
}

// An owner that announces only its first piece (the size an incremental
// transfer announces is a lower bound) and sends a big picture in pieces of
// 4 KB: a 4000 x 3000 JPEG and a 3000 x 3000 PNG paste whole, every pixel as
// Pillow reads them, rather than being refused as more than the data up to
// the announcement could fill.
TEST_F(ClipboardXvfbOracle, APictureWhoseOwnerAnnouncesOnlyItsFirstPiecePastesWhole) {
  const struct {
    const char* type;
    TImageFileType file;
    int width, height;
  } cases[] = {{"image/jpeg", ioJPEG, 4000, 3000}, {"image/png", ioPNG, 3000, 3000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // Shades: a big picture in few bytes.
    TIEBitmap shades(c.width, c.height, ie24RGB);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) shades.SetPixelRGB(x, y, MakeRGB(uint8_t(x / 16), uint8_t(y / 12), 90));
    TMemoryStream file;
    TImageLibIO::CreateForBitmap(&shades)->SaveStream(file, c.file);
    const auto* bytes = static_cast<const uint8_t*>(file.Memory());
    qvtest::TXClipboardOwner::TPlan plan;
    plan.Png.assign(bytes, bytes + file.Size());
    plan.Type = c.type;
    plan.Piece = 4096;
    plan.Announced = 4096;
    const auto owner = OtherProgramOffers(plan);
    ASSERT_TRUE(owner);
    fmMain->aEditPaste->Execute();
    ASSERT_TRUE(RunUntil([] { return !fmMain->Pasting(); }));
    TIEBitmap* shown = fmMain->img->GetIEBitmap();
    ASSERT_EQ(shown->Width(), c.width) << fmMain->SourceMessage();
    ASSERT_EQ(shown->Height(), c.height);
    EXPECT_EQ(DifferingFromPillow(*shown, plan.Png), 0);
  }
}

// An owner that announces a picture, sends it whole and then nothing, not
// ending the transfer, where the picture ends early (a JPEG cut short, as
// gdk-pixbuf's premature-end.jpg is, which opens and pastes when held): it
// pastes as held from what came once the owner is given up as quiet having
// sent what it announced (before, more might have come: a pause tells
// nothing); one whose reader refuses it (a 12-bit JPEG) while the owner goes
// on sending says why.
TEST_F(ClipboardXvfbOracle, AnOwnerThatSendsNothingOrGoesOnAfterItsPictureIsNotWaitedFor) {
  TWritten written;
  WriteNoise(120, 90, 38, ioJPEG, written);
  std::vector<uint8_t> cut = written.Bytes;
  cut.resize(cut.size() * 2 / 3);
  // Without gdk-pixbuf's test files its row is left out (and the case fails
  // in CI), not read as another row's bytes.
  const std::string premature = "/usr/libexec/installed-tests/gdk-pixbuf/premature-end.jpg";
  const bool havePremature = qvtest::HaveInstalled(premature, "gdk-pixbuf-tests");
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    bool goesOn;
    const char* says;  // null: pastes
  } cases[] = {{"a JPEG cut short", cut, false, nullptr},
               {"premature-end.jpg", havePremature ? qvtest::ReadFileBytes(premature) : std::vector<uint8_t>{}, false,
                nullptr},
               {"a 12-bit JPEG", qvtest::ReadFileBytes(std::string(QV_FIXTURES_DIR) + "/jpeg/ramp12.jpg"), true,
                "could not be read: a 12-bit JPEG, which is not read"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.bytes.empty() && !havePremature) continue;  // premature-end.jpg's row
    ASSERT_FALSE(c.bytes.empty());
    ShowNoise(FDir, "before.png", 40, 30, 25);
    fmMain->ShowSourceMessage("");
    TIEBitmap held;
    TImageLibIO::CreateForBitmap(&held)->LoadBuffer(c.bytes.data(), int64_t(c.bytes.size()), ioJPEG);
    qvtest::TXClipboardOwner::TPlan plan;
    plan.Png = c.bytes;
    // More than the picture, so that it goes in pieces (the byte after it
    // held back for ten minutes where nothing more is sent).
    plan.Png.resize(c.bytes.size() + (c.goesOn ? 65536 : 1), 0x20);
    plan.Type = "image/jpeg";
    plan.Announced = uint32_t(c.bytes.size());
    plan.Piece = c.bytes.size();
    plan.SlowAfter = 1;
    // After the picture, a byte every 100 ms, or nothing for ten minutes.
    plan.Trickle = c.goesOn ? std::chrono::milliseconds(100) : std::chrono::milliseconds(600000);
    plan.SlowFor = std::chrono::seconds(120);
    const auto owner = OtherProgramOffers(plan);
    ASSERT_TRUE(owner);
    fmMain->aEditPaste->Execute();
    ASSERT_TRUE(RunUntil([] { return !fmMain->Pasting(); }));
    EXPECT_FALSE(owner->Finished());
    if (c.says) {
      EXPECT_TRUE(ShowsNoise(40, 30, 25));
      EXPECT_NE(fmMain->SourceMessage().find(c.says), std::string::npos) << fmMain->SourceMessage();
      EXPECT_LE(owner->Sent(), c.bytes.size() + 20);
      continue;
    }
    ASSERT_FALSE(held.IsEmpty());
    TIEBitmap* shown = fmMain->img->GetIEBitmap();
    ASSERT_EQ(shown->Width(), held.Width()) << fmMain->SourceMessage();
    ASSERT_EQ(shown->Height(), held.Height());
    EXPECT_EQ(DifferingFromWritten(*shown, held), 0);
  }
  if (!havePremature) GTEST_SKIP() << qvtest::kFileMissing << premature << " (the other rows were checked)";
}

// An owner that sends the first piece of its picture and then a byte every
// five seconds: never quiet for long enough to be given up as gone, but far
// too slow for the whole ever to come. The paste gives it up once its rate is
// judged, 30 seconds on, and the line says so, with what came in that time,
// rather than that the picture could not be read.
TEST_F(ClipboardXvfbOracle, APasteGivenUpForASenderTooSlowSaysSo) {
  qvtest::TXClipboardOwner::TPlan plan = SlowNoisePlan(37);
  plan.Trickle = std::chrono::seconds(5);
  const auto owner = OtherProgramOffers(plan);
  ASSERT_TRUE(owner);
  const std::string before = Shown();
  fmMain->aEditPaste->Execute();
  ASSERT_TRUE(RunUntil([] { return !fmMain->Pasting(); }, 90));
  // The seconds are those the fetch took: 30, or a little more on a busy machine.
  const std::string said = fmMain->SourceMessage(), told = "The picture on the clipboard came too slowly: 16 KB in ";
  ASSERT_TRUE(said.starts_with(told) && said.ends_with(" s")) << said;
  const int seconds = std::atoi(said.c_str() + told.size());
  EXPECT_GE(seconds, 30) << said;
  EXPECT_LE(seconds, 33) << said;
  EXPECT_FALSE(owner->Finished());
  EXPECT_EQ(Shown(), before);
}

// An owner slow to list its formats loses the clipboard before it lists them
// (another program copies meanwhile): its formats are not taken for the new
// owner's. Paste follows the new owner: disabled for text, its own picture
// for a BMP, never a picture that "could not be read".
TEST_F(ClipboardXvfbOracle, FormatsListedAfterTheOwnerLostTheClipboardAreNotTheNewOwners) {
  qvtest::WriteFileBytes(FDir.File("words.txt"), {'w', 'o', 'r', 'd', 's'});
  const std::string bmp = FDir.File("newer.bmp");
  {
    auto picture = Bitmap32(kSecond.Width, kSecond.Height, [&](int, int) { return 0xFF000000u | kSecond.Colour; });
    picture->SetPixelFormat(pf24bit);
    picture->SaveToFile(bmp);
  }
  const struct {
    const char* name;
    std::string newer;
    bool pastes;
  } cases[] = {{"text", "-i " + FDir.File("words.txt"), false}, {"a BMP", "-t image/bmp -i " + bmp, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fmMain->aEditCopyExecute(nullptr);  // the clipboard is the program's own again
    ASSERT_TRUE(RunUntil([] { return PasteEnabled(); }));
    qvtest::TXClipboardOwner::TPlan plan;
    plan.Png = NoisePng(30, 20, 35);
    plan.BeforeListing = [&] { OtherProgramCopies(c.newer); };
    qvtest::TXClipboardOwner owner(plan);
    ASSERT_TRUE(owner.Owns());
    ASSERT_TRUE(RunUntil([&] { return owner.Asked("TARGETS") > 0; }));
    if (!c.pastes) {
      EXPECT_TRUE(RunUntil([] { return !PasteEnabled(); }));
      continue;
    }
    fmMain->ShowSourceMessage("");
    EXPECT_TRUE(PastesAs(kSecond)) << Shown() << " " << fmMain->SourceMessage();
  }
}
#endif

// The first pixel (0xRRGGBB) and width of the DIB the store gives when
// opened; {0, 0} for none.
std::pair<int, uint32_t> DibOnTheClipboard() {
  std::pair<int, uint32_t> got{0, 0};
  if (!OpenClipboard(nullptr)) return got;
  if (HANDLE h = GetClipboardData(CF_DIB)) {
    const auto* p = static_cast<const uint8_t*>(GlobalLock(h));
    const size_t size = GlobalSize(h);
    int32_t width = 0;
    std::memcpy(&width, p + 4, 4);
    const size_t bits = 40 + (p[14] <= 8 ? 4u << p[14] : 0);
    if (size >= bits + 3) got = {width, uint32_t(p[bits + 2]) << 16 | uint32_t(p[bits + 1]) << 8 | p[bits]};
    GlobalUnlock(h);
  }
  CloseClipboard();
  return got;
}

// Another program offering a BMP file only: a reader of CF_DIB gets its
// pixels, also from a file whose pixels do not follow its header at once.
TEST_F(ClipboardXvfbOracle, ABmpOfAnotherProgramReadsAsItsDib) {
  for (const uint32_t gap : {0u, 6u}) {
    SCOPED_TRACE(gap);
    // 2 x 1 at 24 bits: red, then blue.
    std::vector<uint8_t> bmp(14 + 40 + gap + 8, 0);
    auto put = [&](size_t at, uint32_t v) {
      for (int i = 0; i < 4; ++i) bmp[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    bmp[0] = 'B';
    bmp[1] = 'M';
    put(2, uint32_t(bmp.size()));
    put(10, 14 + 40 + gap);
    put(14, 40);
    put(18, 2);
    put(22, 1);
    bmp[26] = 1;
    bmp[28] = 24;
    const size_t bits = 14 + 40 + gap;
    bmp[bits + 2] = 0xFF;  // B, G, R: red
    bmp[bits + 3] = 0xFF;  // blue
    qvtest::WriteFileBytes(FDir.File("offered.bmp"), bmp);
    const DWORD before = GetClipboardSequenceNumber();
    ASSERT_TRUE(OtherProgramCopies("-t image/bmp -i " + FDir.File("offered.bmp")));
    ASSERT_TRUE(RunUntil([&] { return GetClipboardSequenceNumber() != before && PasteEnabled(); }));
    EXPECT_EQ(DibOnTheClipboard(), std::make_pair(2, 0xFF0000u));
  }
}

#ifdef QV_HAVE_XCB
// The bytes of one of the store's formats, as the program reads them now.
std::vector<uint8_t> StoreBytes(UINT format) {
  DWORD sequence = 0;
  ClipboardHeldFormats(sequence);
  std::vector<uint8_t> bytes;
  CopyClipboardItem(format, sequence, bytes);
  return bytes;
}

// Ctrl+C on a picture whose pixels are still being written (held here): the
// copy is offered to other programs at once (TARGETS lists its formats), and
// their requests for its PNG, its BMP and the program's raw picture wait off
// the window's thread while the window's loop goes on, its timers firing;
// once the pixels are written, each gets the picture. Then the window is
// closed in the middle of another such copy: the copy is finished first, and
// its thread goes with the window.
TEST_F(ClipboardXvfbOracle, ACopyBeingWrittenIsOfferedAtOnceAndProgramsAskingForItWaitForItNotTheWindow) {
  const int w = 90, h = 60;
  ShowNoise(FDir, "noise.png", w, h, 31);
  {
    qvtest::TCopyHold hold;
    fmMain->aEditCopyExecute(nullptr);
    ASSERT_TRUE(hold.Holding());
    auto targets = std::async(std::launch::async, [] {
      std::string out;
      qvtest::RunCommand("timeout 60 xclip -o -selection clipboard -t TARGETS", &out);
      return out;
    });
    ASSERT_TRUE(RunUntil([&] { return targets.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }));
    const std::string listed = targets.get();
    EXPECT_NE(listed.find("image/png"), std::string::npos) << listed;
    EXPECT_NE(listed.find("image/bmp"), std::string::npos) << listed;

    const std::pair<std::string, std::string> asked[] = {
        {"image/png", "pasted.png"}, {"image/bmp", "pasted.bmp"}, {"application/x-quorvane-IMAGELIB RAW FORMAT", "pasted.raw"}};
    std::vector<std::future<int>> pastes;
    for (const auto& one : asked)
      pastes.push_back(std::async(std::launch::async, [mime = one.first, file = FDir.File(one.second)] {
        return qvtest::RunCommand("timeout 120 xclip -o -selection clipboard -t '" + mime + "' > '" + file + "'");
      }));
    ASSERT_TRUE(RunUntil([] { return qtinput::DesktopClipboardHeldPastes() >= 3; }, 60))
        << qtinput::DesktopClipboardHeldPastes();
    gTimerFired = 0;
    const UINT_PTR timer = SetTimer(fmMain->Handle(), 0x5A57, 10, [](HWND, UINT, UINT_PTR, DWORD) { ++gTimerFired; });
    EXPECT_TRUE(RunUntil([] { return gTimerFired >= 3; }, 60));
    KillTimer(fmMain->Handle(), timer);
    for (auto& paste : pastes) EXPECT_NE(paste.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);

    hold.LetGo();
    ASSERT_TRUE(RunUntil(
        [&] {
          return std::all_of(pastes.begin(), pastes.end(), [](std::future<int>& paste) {
            return paste.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
          });
        },
        120));
    for (auto& paste : pastes) EXPECT_EQ(paste.get(), 0);
    ExpectNoise(FDir.File("pasted.png"), w, h, 31);
    const std::vector<uint8_t> bmp = qvtest::ReadFileBytes(FDir.File("pasted.bmp")), dib = StoreBytes(CF_DIB);
    ASSERT_GT(bmp.size(), 14u);
    EXPECT_TRUE(std::equal(bmp.begin() + 14, bmp.end(), dib.begin(), dib.end()));
    EXPECT_TRUE(qvtest::ReadFileBytes(FDir.File("pasted.raw")) == StoreBytes(ImageLibRawClipboardFormat()));
  }

  qvtest::TCopyHold hold;
  fmMain->aEditCopyExecute(nullptr);
  ASSERT_TRUE(hold.Holding());
  EXPECT_EQ(ThreadsNamed(kCopyThreadName), 1);
  std::thread letGo([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    hold.LetGo();
  });
  StopMainWindowOnX();
  FStarted = false;
  letGo.join();
  EXPECT_EQ(ThreadsNamed(kCopyThreadName), 0);
  EXPECT_EQ(DibOnTheClipboard().first, w);
}

// Another program as xclip pastes: a window of its own, the clipboard asked
// for with "the current time", into a property of the same name whatever it
// asks for, and the first answer that comes taken as the answer to what it
// asked.
class TRequestor {
public:
  TRequestor() : FConnection(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(FConnection)) return;
    FWindow = qvtest::SmallWindow(FConnection);
    FClipboard = Atom("CLIPBOARD");
    FProperty = Atom("QV_PASTED");
    Sync();
  }
  ~TRequestor() { End(); }
  TRequestor(const TRequestor&) = delete;
  TRequestor& operator=(const TRequestor&) = delete;
  bool Ok() const { return FConnection && FWindow && FClipboard && FProperty; }
  xcb_window_t Window() const { return FWindow; }

  // Asks for the clipboard as the target; the X server has the request on
  // return.
  void Ask(const char* target) {
    xcb_convert_selection(FConnection, FWindow, FClipboard, Atom(target), FProperty, XCB_CURRENT_TIME);
    Sync();
  }
  // The program is killed: its connection closes, and the X server destroys
  // its window.
  void End() {
    if (FConnection) xcb_disconnect(FConnection);
    FConnection = nullptr;
  }
  // Whether a window of that id is there now.
  bool Exists(xcb_window_t window) {
    xcb_generic_error_t* error = nullptr;
    std::free(xcb_get_window_attributes_reply(FConnection, xcb_get_window_attributes(FConnection, window), &error));
    const bool there = !error;
    std::free(error);
    return there;
  }

  struct TAnswer {
    xcb_atom_t Target = XCB_NONE, Type = XCB_NONE;
    std::vector<uint8_t> Bytes;
  };
  // Whether an answer came (the loop runs meanwhile); the first one.
  bool Answered() {
    while (!FAnswered) {
      xcb_generic_event_t* event = xcb_poll_for_event(FConnection);
      if (!event) return false;
      if ((event->response_type & 0x7F) == XCB_SELECTION_NOTIFY) {
        const auto* notice = reinterpret_cast<xcb_selection_notify_event_t*>(event);
        FAnswer.Target = notice->target;
        if (notice->property != XCB_NONE) Read();
        FAnswered = true;
      }
      std::free(event);
    }
    return true;
  }
  const TAnswer& Answer() const { return FAnswer; }

  xcb_atom_t Atom(const char* name) { return qvtest::AtomNamed(FConnection, name); }

private:
  void Sync() { std::free(xcb_get_input_focus_reply(FConnection, xcb_get_input_focus(FConnection), nullptr)); }
  void Read() {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        FConnection, xcb_get_property(FConnection, 1, FWindow, FProperty, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 24), nullptr);
    if (reply) {
      FAnswer.Type = reply->type;
      const auto* bytes = static_cast<const uint8_t*>(xcb_get_property_value(reply));
      FAnswer.Bytes.assign(bytes, bytes + xcb_get_property_value_length(reply));
    }
    std::free(reply);
  }

  xcb_connection_t* FConnection;
  xcb_window_t FWindow = 0;
  xcb_atom_t FClipboard = XCB_NONE, FProperty = XCB_NONE;
  bool FAnswered = false;
  TAnswer FAnswer;
};

// The next program to connect to the X server, given the window id of one
// that left: the server gives a new client the lowest free slot, and so the
// ids of the one that left, unless another one left meanwhile from a lower
// slot; those slots are taken by connections kept until the end. Null when
// none got the id.
std::unique_ptr<TRequestor> NextWithWindow(xcb_window_t window, std::vector<std::unique_ptr<TRequestor>>& fillers) {
  for (int tries = 0; tries < 8; ++tries) {
    auto next = std::make_unique<TRequestor>();
    if (!next->Ok()) return nullptr;
    if (next->Window() == window) return next;
    fillers.push_back(std::move(next));
  }
  return nullptr;
}

// A program asks for the PNG of a copy whose pixels are still being written
// (Ctrl+C on a big picture) and is killed, while its request waits for the
// pixels or once it was sent back to be answered; the next program to
// connect is given its window's id, as X reuses ids, and asks for the BMP:
// it gets the BMP, not the PNG asked for by the one that went.
TEST_F(ClipboardXvfbOracle, AnAnswerForAProgramKilledWhileItWaitedIsNotGivenToTheNextWithItsWindow) {
  const int w = 90, h = 60;
  for (const bool released : {false, true}) {
    SCOPED_TRACE(released ? "killed once its request was sent back" : "killed while its request was held");
    ShowNoise(FDir, "noise.png", w, h, 41);
    qvtest::TCopyHold hold;
    fmMain->aEditCopyExecute(nullptr);
    ASSERT_TRUE(hold.Holding());
    TRequestor probe;  // connected before the others, so it takes no slot they leave
    auto dead = std::make_unique<TRequestor>();
    ASSERT_TRUE(probe.Ok() && dead->Ok());
    const xcb_window_t window = dead->Window();
    dead->Ask("image/png");
    ASSERT_TRUE(RunUntil([] { return qtinput::DesktopClipboardHeldPastes() == 1; }))
        << qtinput::DesktopClipboardHeldPastes();
    if (released) {
      // The pixels are written and the PNG made; the held request is sent back,
      // and the window's loop reads no X event meanwhile: it is on its way.
      hold.LetGo();
      ASSERT_TRUE(qvtest::WaitUntil(
          [] { return qtinput::DesktopClipboardHeldPastes() == 0 && qtinput::DesktopClipboardPngBytes() > 0; },
          [] {
            QCoreApplication::sendPostedEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }));
    }
    dead->End();
    ASSERT_TRUE(qvtest::WaitUntil([&] { return !probe.Exists(window); },
                                  [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }));
    std::vector<std::unique_ptr<TRequestor>> fillers;
    std::unique_ptr<TRequestor> next = NextWithWindow(window, fillers);
    ASSERT_TRUE(next) << "no new program got the window id " << window;
    next->Ask("image/bmp");
    if (!released) {
      // A request asked after it has been read once this one is answered.
      probe.Ask("TARGETS");
      ASSERT_TRUE(RunUntil([&] { return probe.Answered(); }));
      hold.LetGo();
    }
    ASSERT_TRUE(RunUntil([&] { return next->Answered(); }));
    const std::vector<uint8_t> dib = StoreBytes(CF_DIB);
    const TRequestor::TAnswer& got = next->Answer();
    EXPECT_EQ(got.Target, next->Atom("image/bmp"));
    EXPECT_EQ(got.Type, next->Atom("image/bmp"));
    ASSERT_EQ(got.Bytes.size(), 14 + dib.size());
    EXPECT_TRUE(std::equal(got.Bytes.begin() + 14, got.Bytes.end(), dib.begin(), dib.end()));
    EXPECT_EQ(qtinput::DesktopClipboardHeldPastes(), 0u);
  }
}

// The program ends while a program asking for the PNG still waits for it, and
// another that asked was killed meanwhile, the next program to connect given
// its window's id: the one still there is answered, and the newcomer, which
// asked nothing, is told nothing.
TEST_F(ClipboardXvfbOracle, AtTheEndAProgramKilledWhileItWaitedIsNotAnsweredThroughTheNextWithItsWindow) {
  ShowNoise(FDir, "noise.png", 40, 30, 44);
  TRequestor probe;  // connected before the others, so it takes no slot they leave
  TRequestor living;
  auto dead = std::make_unique<TRequestor>();
  ASSERT_TRUE(probe.Ok() && living.Ok() && dead->Ok());
  const xcb_window_t window = dead->Window();
  std::vector<std::unique_ptr<TRequestor>> fillers;
  std::unique_ptr<TRequestor> next;
  {
    TPngEncoderWatch encoder(true);
    fmMain->aEditCopyExecute(nullptr);
    living.Ask("image/png");
    dead->Ask("image/png");
    ASSERT_TRUE(RunUntil([] { return qtinput::DesktopClipboardHeldPastes() == 2; }, 60))
        << qtinput::DesktopClipboardHeldPastes();
    dead->End();
    ASSERT_TRUE(qvtest::WaitUntil([&] { return !probe.Exists(window); },
                                  [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }));
    next = NextWithWindow(window, fillers);
    ASSERT_TRUE(next) << "no new program got the window id " << window;
    encoder.LetGo();  // the end waits for the encoding
    StopMainWindowOnX();
    FStarted = false;
  }
  EXPECT_TRUE(qvtest::WaitUntil([&] { return living.Answered(); },
                                [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }));
  // All the program sent has reached the newcomer once a round trip of its own is done.
  ASSERT_TRUE(next->Exists(next->Window()));
  EXPECT_FALSE(next->Answered()) << "told of a request it never made, of target atom " << next->Answer().Target;
}

// The answers to other programs asking for a big copy of ours: its PNG, its
// BMP and the program's raw picture, each larger than one request of the X
// server, so sent in pieces.
const char* const kRawMime = "application/x-quorvane-IMAGELIB RAW FORMAT";

struct TBigCopy {
  int Width = 3000, Height = 2000;
  uint32_t Salt = 0;
  std::vector<uint8_t> Png, Raw;  // as a paste of the program's own reads them
  // The BMP file of the DIB the program's own paste reads, which it makes
  // when first read (so read once the answers are sent).
  std::vector<uint8_t> Bmp() const {
    const std::vector<uint8_t> dib = StoreBytes(CF_DIB);
    if (dib.size() <= 40) return {};
    // A BMP file's header: its size, and where its pixels begin (no colours at 24 bits).
    std::vector<uint8_t> bmp = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 14 + 40, 0, 0, 0};
    const uint32_t size = uint32_t(14 + dib.size());
    for (int i = 0; i < 4; ++i) bmp[size_t(2 + i)] = uint8_t(size >> (8 * i));
    bmp.insert(bmp.end(), dib.begin(), dib.end());
    return bmp;
  }
  std::vector<uint8_t> Of(const std::string& target) const {
    return target == "image/png" ? Png : target == "image/bmp" ? Bmp() : Raw;
  }
};

// Ctrl+C on a noise picture of 3000 x 2000 (18 MB of pixels, which deflate
// cannot squeeze), its PNG made; what the PNG and raw answers are to hold.
TBigCopy CopyBig(const qvtest::TempDir& dir, uint32_t salt) {
  TBigCopy copy;
  copy.Salt = salt;
  copy.Png = CopyNoise(dir, copy.Width, copy.Height, salt);
  copy.Raw = StoreBytes(ImageLibRawClipboardFormat());
  return copy;
}

// The pixels of the file as Pillow reads them, R, G, B, the top row first;
// empty where it read none.
std::vector<uint8_t> PillowRgb(const std::string& file) {
  const std::string out = file + ".rgb";
  const std::string read = "import sys; from PIL import Image; "
                           "open(sys.argv[2], 'wb').write(Image.open(sys.argv[1]).convert('RGB').tobytes())";
  const std::string command = "/usr/bin/python3 -c \"" + read + "\" '" + file + "' '" + out + "' 2>/dev/null";
  if (qvtest::RunCommand(command) != 0) return {};
  return qvtest::ReadFileBytes(out);
}

// The pixels of the noise the copy was made of that the rows (R, G, B, or B,
// G, R as a bitmap keeps them, the top row first, each row at its stride)
// do not hold.
int64_t DifferingFromNoise(const TBigCopy& copy, const uint8_t* rows, int64_t stride, bool bgr) {
  int64_t wrong = 0;
  for (int y = 0; y < copy.Height; ++y)
    for (int x = 0; x < copy.Width; ++x) {
      const uint8_t* p = rows + y * stride + 3 * int64_t(x);
      const uint32_t got = bgr ? uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]
                               : uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
      if (got != Noise(x, y, copy.Salt)) ++wrong;
    }
  return wrong;
}

// Other programs reading a copy of ours piece by piece, each on a thread of
// its own, in step: none takes a piece before every other one still reading
// has the piece of that number there, so that an owner serving them one
// after another would leave them all waiting. after(reader, piece) says what
// the reader does with that piece once the others have theirs. The window's
// loop runs until each has its first piece; then it stands still, as a busy
// window's does, until all have done: the rest of the answers must come
// without it.
std::vector<TPieceReader::TGot> ReadInStep(std::vector<std::unique_ptr<TPieceReader>>& readers,
                                           const std::function<TPieceReader::TNext(size_t, int)>& after) {
  std::mutex lock;
  std::condition_variable moved;
  std::vector<int> at(readers.size(), 0);  // the piece each has there; INT_MAX once it reads no more
  bool still = false;
  auto leave = [&](size_t i) {
    std::lock_guard<std::mutex> guard(lock);
    at[i] = std::numeric_limits<int>::max();
    moved.notify_all();
  };
  std::vector<std::future<TPieceReader::TGot>> reads;
  for (size_t i = 0; i < readers.size(); ++i)
    reads.push_back(std::async(std::launch::async, [&, i] {
      TPieceReader::TGot got = readers[i]->Paste([&](int piece) {
        std::unique_lock<std::mutex> guard(lock);
        at[i] = piece;
        moved.notify_all();
        const bool inStep = moved.wait_for(guard, qvtest::kHangLimit, [&] {
          return still && std::all_of(at.begin(), at.end(), [&](int p) { return p >= piece; });
        });
        guard.unlock();
        const TPieceReader::TNext next = inStep ? after(i, piece) : TPieceReader::nQuiet;
        if (next != TPieceReader::nTake) leave(i);
        return next;
      });
      leave(i);
      return got;
    }));
  RunUntil([&] {
    std::lock_guard<std::mutex> guard(lock);
    return std::all_of(at.begin(), at.end(), [](int p) { return p >= 1; });
  });
  {
    std::lock_guard<std::mutex> guard(lock);
    still = true;
    moved.notify_all();
  }
  std::vector<TPieceReader::TGot> got;
  for (auto& read : reads) got.push_back(read.get());
  return got;
}

TPieceReader::TNext ReadOn(size_t, int) { return TPieceReader::nTake; }

// Another program reads a big copy of ours as a BMP, as the program's raw
// picture and as its PNG: once the answer began, the window's loop stands
// still, and the answer comes whole all the same, each piece fitting one
// request of the X server. The BMP's pixels are the picture's as Pillow reads
// the file, the raw picture's rows are the picture's, and each answer holds
// the bytes a paste of the program's own reads; the BMP was written from the
// raw picture's rows as it went, the copy holding its pixels once.
TEST_F(ClipboardXvfbOracle, ABigCopyIsAnsweredInEveryFormatWhileTheWindowsLoopStandsStill) {
  if (!qvtest::HaveProgram("python3") || qvtest::RunCommand("/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0)
    GTEST_SKIP() << "Pillow missing";
  const TBigCopy copy = CopyBig(FDir, 51);
  ASSERT_GT(copy.Png.size(), size_t(17) << 20);
  ASSERT_FALSE(copy.Raw.empty());
  xcb_connection_t* x = xcb_connect(nullptr, nullptr);
  const size_t largest = size_t(xcb_get_maximum_request_length(x)) * 4 - 28;
  xcb_disconnect(x);
  for (const char* target : {"image/bmp", kRawMime, "image/png"}) {
    SCOPED_TRACE(target);
    std::vector<std::unique_ptr<TPieceReader>> readers;
    readers.push_back(std::make_unique<TPieceReader>(target));
    ASSERT_TRUE(readers[0]->Ok());
    const TPieceReader::TGot got = ReadInStep(readers, ReadOn).front();
    ASSERT_TRUE(got.Answered);
    EXPECT_TRUE(got.Incremental);
    EXPECT_TRUE(got.Ended) << got.Bytes.size() << " bytes came in " << got.Pieces << " pieces";
    EXPECT_LE(got.Largest, largest);
    if (std::string(target) == "image/bmp") {
      DWORD sequence = 0;
      ClipboardHeldFormats(sequence);
      EXPECT_FALSE(IsClipboardDataHeld(CF_DIB, sequence)) << "a second copy of the pixels made for the BMP";
    }
    const std::vector<uint8_t> expected = copy.Of(target);
    EXPECT_TRUE(got.Bytes == expected) << got.Bytes.size() << " bytes of " << expected.size();
    if (got.Bytes.empty()) continue;
    if (std::string(target) == "image/bmp") {
      const std::string file = FDir.File("answer.bmp");
      qvtest::WriteFileBytes(file, got.Bytes);
      const std::vector<uint8_t> rgb = PillowRgb(file);
      ASSERT_EQ(rgb.size(), size_t(copy.Width) * size_t(copy.Height) * 3) << "Pillow read no such picture";
      EXPECT_EQ(DifferingFromNoise(copy, rgb.data(), int64_t(copy.Width) * 3, false), 0);
    } else if (std::string(target) == kRawMime) {
      TRawLayout layout;
      ASSERT_TRUE(ReadRawLayout(got.Bytes.data(), got.Bytes.size(), layout));
      ASSERT_EQ(layout.Format, ie24RGB);
      ASSERT_EQ(layout.Width, copy.Width);
      ASSERT_EQ(layout.Height, copy.Height);
      EXPECT_EQ(DifferingFromNoise(copy, layout.Rows, layout.RowLen, true), 0);
    }
  }
}

// Nine programs ask for a big copy of ours at once, three for each of its
// formats, and read it in step, the window's loop standing still once each
// has its first piece: each gets its answer whole.
TEST_F(ClipboardXvfbOracle, ManyProgramsReadingABigCopyAtOnceEachGetItWhole) {
  const TBigCopy copy = CopyBig(FDir, 52);
  ASSERT_FALSE(copy.Png.empty() || copy.Raw.empty());
  std::vector<std::string> asked;
  std::vector<std::unique_ptr<TPieceReader>> readers;
  for (int i = 0; i < 9; ++i) {
    asked.push_back(i % 3 == 0 ? "image/png" : i % 3 == 1 ? "image/bmp" : kRawMime);
    readers.push_back(std::make_unique<TPieceReader>(asked.back().c_str()));
    ASSERT_TRUE(readers.back()->Ok());
  }
  const std::vector<TPieceReader::TGot> got = ReadInStep(readers, ReadOn);
  const std::vector<uint8_t> bmp = copy.Bmp();
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_TRUE(got[i].Ended) << asked[i] << " (program " << i << "): " << got[i].Bytes.size() << " bytes in "
                              << got[i].Pieces << " pieces";
    EXPECT_TRUE(got[i].Bytes == (asked[i] == "image/bmp" ? bmp : copy.Of(asked[i]))) << asked[i] << " (program " << i
                                                                                     << ")";
  }
}

// Of four programs reading a big copy of ours as a BMP in step, one goes away
// after its first piece (it was killed): the others still get the BMP whole,
// the window's loop standing still. The next program to connect is given the
// window id of the one that went and asks for the BMP into the same property:
// it gets the BMP whole from its start, nothing of the transfer that was.
TEST_F(ClipboardXvfbOracle, AProgramGoneMidAnswerDisturbsNeitherTheOthersNorTheNextWithItsWindow) {
  TRequestor probe;  // connected before the others, so it takes no slot they leave
  ASSERT_TRUE(probe.Ok());
  const TBigCopy copy = CopyBig(FDir, 53);
  std::vector<std::unique_ptr<TPieceReader>> readers;
  for (int i = 0; i < 4; ++i) {
    readers.push_back(std::make_unique<TPieceReader>("image/bmp"));
    ASSERT_TRUE(readers.back()->Ok());
  }
  const size_t gone = 1;
  const xcb_window_t window = readers[gone]->Window();
  const std::vector<TPieceReader::TGot> got = ReadInStep(readers, [&](size_t reader, int piece) {
    return reader == gone && piece == 2 ? TPieceReader::nGone : TPieceReader::nTake;
  });
  const std::vector<uint8_t> bmp = copy.Bmp();
  ASSERT_FALSE(bmp.empty());
  for (size_t i = 0; i < got.size(); ++i) {
    if (i == gone) continue;
    EXPECT_TRUE(got[i].Ended) << "program " << i << ": " << got[i].Bytes.size() << " bytes";
    EXPECT_TRUE(got[i].Bytes == bmp) << "program " << i;
  }
  ASSERT_TRUE(qvtest::WaitUntil([&] { return !probe.Exists(window); },
                                [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }));
  std::vector<std::unique_ptr<TPieceReader>> next, fillers;
  for (int tries = 0; tries < 8 && next.empty(); ++tries) {
    auto one = std::make_unique<TPieceReader>("image/bmp");
    ASSERT_TRUE(one->Ok());
    (one->Window() == window ? next : fillers).push_back(std::move(one));
  }
  ASSERT_FALSE(next.empty()) << "no new program got the window id " << window;
  const TPieceReader::TGot again = ReadInStep(next, ReadOn).front();
  EXPECT_TRUE(again.Ended);
  EXPECT_TRUE(again.Bytes == bmp) << again.Bytes.size() << " bytes of " << bmp.size();
}

// An X server of no use at a display of its own (on an abstract socket, where
// a program looks for it first): each connection it is asked for is counted,
// and closed once the client's first words are read, as a server that
// refuses the client.
class TRefusingDisplay {
public:
  TRefusingDisplay() {
    for (int number = 900; number < 1000 && FSocket < 0; ++number) {
      const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      const std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
      std::memcpy(address.sun_path + 1, name.data(), name.size());
      const auto size = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
      if (!std::filesystem::exists(name) && bind(s, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
          listen(s, 16) == 0) {
        FSocket = s;
        FName = ":" + std::to_string(number);
      } else {
        close(s);
      }
    }
    if (FSocket >= 0) FThread = std::thread([this] { Serve(); });
  }
  ~TRefusingDisplay() {
    FEnd = true;
    if (FThread.joinable()) FThread.join();
    if (FSocket >= 0) close(FSocket);
  }
  TRefusingDisplay(const TRefusingDisplay&) = delete;
  TRefusingDisplay& operator=(const TRefusingDisplay&) = delete;
  // Its DISPLAY; empty when none could be had.
  const std::string& Name() const { return FName; }
  int Asked() const { return FAsked; }

private:
  void Serve() {
    while (!FEnd) {
      pollfd wait{FSocket, POLLIN, 0};
      if (poll(&wait, 1, 20) <= 0) continue;
      const int client = accept4(FSocket, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      ++FAsked;
      char setup[256];
      pollfd words{client, POLLIN, 0};
      if (poll(&words, 1, 1000) > 0 && recv(client, setup, sizeof setup, 0) < 0) {
        // Closed all the same.
      }
      close(client);
    }
  }
  int FSocket = -1;
  std::string FName;
  std::atomic<int> FAsked{0};
  std::atomic<bool> FEnd{false};
  std::thread FThread;
};

// The program runs on an X server other than its DISPLAY's (started with
// -display), where the windows of the programs that ask for a copy being
// made cannot be watched: the X server of DISPLAY is asked for a connection
// once for what is offered, not once for each program that asks, the window
// waiting for each; each is still answered.
TEST_F(ClipboardXvfbOracle, WhereRequestorsCannotBeWatchedThatIsFoundOnceForAnOfferNotAtEachRequest) {
  // As the program does: a write on a connection the server closed fails, not ends it.
  struct TPipeIgnored {
    void (*Was)(int) = std::signal(SIGPIPE, SIG_IGN);
    ~TPipeIgnored() { std::signal(SIGPIPE, Was); }
  } ignored;
  TRefusingDisplay elsewhere;
  ASSERT_FALSE(elsewhere.Name().empty()) << "no display number free";
  ShowNoise(FDir, "noise.png", 90, 60, 43);
  qvtest::TCopyHold hold;
  fmMain->aEditCopyExecute(nullptr);
  ASSERT_TRUE(hold.Holding());
  std::vector<std::unique_ptr<TRequestor>> requestors;
  for (int i = 0; i < 4; ++i) {
    requestors.push_back(std::make_unique<TRequestor>());
    ASSERT_TRUE(requestors.back()->Ok());
  }
  {
    qvtest::ScopedEnv display("DISPLAY", elsewhere.Name().c_str());
    for (size_t i = 0; i < requestors.size(); ++i) {
      requestors[i]->Ask("image/png");
      ASSERT_TRUE(RunUntil([&] { return qtinput::DesktopClipboardHeldPastes() == i + 1; }))
          << qtinput::DesktopClipboardHeldPastes();
    }
    EXPECT_EQ(elsewhere.Asked(), 1);
    hold.LetGo();
    for (const auto& requestor : requestors) {
      ASSERT_TRUE(RunUntil([&] { return requestor->Answered(); }));
      EXPECT_EQ(requestor->Answer().Type, requestor->Atom("image/png"));
      EXPECT_FALSE(requestor->Answer().Bytes.empty());
    }
  }
}

// Where the program's own sender cannot be had (its connection to DISPLAY is
// refused, or it broke after it answered), a program asking for a copy's BMP
// is answered by Qt, from the DIB made on a worker first: the window's thread
// makes none of it, whether the request came once the copy's pixels were
// written or while they were.
TEST_F(ClipboardXvfbOracle, WithoutASenderOfItsOwnTheBmpAskedForIsMadeOffTheWindowsThread) {
  struct TPipeIgnored {
    void (*Was)(int) = std::signal(SIGPIPE, SIG_IGN);
    ~TPipeIgnored() { std::signal(SIGPIPE, Was); }
  } ignored;
  TRefusingDisplay elsewhere;
  ASSERT_FALSE(elsewhere.Name().empty()) << "no display number free";
  enum TCase { cWritten, cBeingWritten, cSenderBroke };
  for (const TCase c : {cWritten, cBeingWritten, cSenderBroke}) {
    SCOPED_TRACE(c == cWritten ? "no sender, asked once the pixels were written"
                 : c == cBeingWritten ? "no sender, asked while they were written"
                                      : "the sender broke after it answered one asked while they were written");
    if (c != cWritten) {  // a program of its own, which has not tried for a sender yet
      StopMainWindowOnX();
      FStarted = false;
      ASSERT_TRUE(StartMainWindowOnX());
      FStarted = true;
    }
    ShowNoise(FDir, "noise.png", 90, 60, 56);
    auto hold = std::make_unique<qvtest::TCopyHold>();
    fmMain->aEditCopyExecute(nullptr);
    ASSERT_TRUE(hold->Holding());
    if (c == cWritten) {
      hold.reset();
      ASSERT_TRUE(RunUntil([] { return qtinput::DesktopClipboardPngBytes() > 0; }));
    }
    if (c == cSenderBroke) {
      TRequestor first;
      ASSERT_TRUE(first.Ok());
      first.Ask("image/bmp");
      ASSERT_TRUE(RunUntil([] { return qtinput::DesktopClipboardHeldPastes() == 1; }));
      const std::set<int> connections = XConnections();
      const std::set<std::string> threads = Threads();
      hold.reset();
      ASSERT_TRUE(RunUntil([&] { return first.Answered(); }));
      ASSERT_FALSE(first.Answer().Bytes.empty());
      const std::set<int> senders = Added(connections, XConnections());
      const std::set<std::string> sending = Added(threads, Threads());
      ASSERT_EQ(senders.size(), 1u) << "no X connection of the sender's own";
      ASSERT_FALSE(sending.empty()) << "no thread of the sender's own";
      ASSERT_EQ(shutdown(*senders.begin(), SHUT_RDWR), 0);
      // The sender's thread ends, and any other started meanwhile.
      ASSERT_TRUE(RunUntil([&] { return Added(Threads(), sending).size() == sending.size(); }))
          << "the sender never ended";
    }
    TRequestor requestor;
    ASSERT_TRUE(requestor.Ok());
    const uint64_t made = qtinput::DesktopClipboardMadeOnWindow();
    {
      qvtest::ScopedEnv display("DISPLAY", elsewhere.Name().c_str());
      requestor.Ask("image/bmp");
      if (hold) {
        ASSERT_TRUE(RunUntil([] { return qtinput::DesktopClipboardHeldPastes() == 1; }));
        hold.reset();
      }
      ASSERT_TRUE(RunUntil([&] { return requestor.Answered(); }));
    }
    EXPECT_EQ(qtinput::DesktopClipboardMadeOnWindow(), made);
    const std::vector<uint8_t> dib = StoreBytes(CF_DIB), &bmp = requestor.Answer().Bytes;
    ASSERT_GT(bmp.size(), 14u);
    EXPECT_TRUE(std::equal(bmp.begin() + 14, bmp.end(), dib.begin(), dib.end()));
  }
}

// The program ends through exit() while a copy's pixels are being written,
// as Qt ends it when its X server goes away, the window never closed: the
// copy is finished before exit() destroys what it writes into, rather than
// running on into it. The check runs at that point of exit(), as the handler
// registered just before the copy.
TEST_F(ClipboardXvfbOracle, TheProgramEndedThroughExitMidCopyLeavesNoThreadBehind) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit([] { _exit(ThreadsNamed(kCopyThreadName) == 0 ? 0 : 3); });
        static auto* const hold = new qvtest::TCopyHold;  // still holding when exit() comes
        fmMain->aEditCopyExecute(nullptr);
        if (!hold->Holding()) _exit(4);
        std::thread([] {
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          hold->LetGo();
        }).detach();
        std::exit(1);
      },
      ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}
#endif

// The window's idle passes (an idle minute's worth, each updating Paste) ask
// the desktop nothing; another program's copy still reaches Paste.
TEST_F(ClipboardXvfbOracle, IdlePassesOfTheWindowAskTheDesktopNothing) {
  ASSERT_TRUE(OtherProgramCopies("-t image/png -i " + WritePng(FDir, "first.png", kFirst)));
  EXPECT_TRUE(RunUntil(PasteEnabled));
  const uint64_t asks = qtinput::DesktopClipboardAsks();
  for (int pass = 0; pass < 1200; ++pass) ASSERT_TRUE(PasteEnabled());
  EXPECT_EQ(qtinput::DesktopClipboardAsks(), asks);
  qvtest::WriteFileBytes(FDir.File("words.txt"), {'w', 'o', 'r', 'd', 's'});
  ASSERT_TRUE(OtherProgramCopies("-i " + FDir.File("words.txt")));
  EXPECT_TRUE(RunUntil([] { return !PasteEnabled(); }));
}

}  // namespace
