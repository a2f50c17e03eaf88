#pragma once
// The desktop back end: every form and popup becomes a top-level Qt window that
// shows the form's backing bitmap, and Qt's input comes back as posted window
// messages. Nothing here names a Qt type, so callers need no Qt headers.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/ui_backend.h"

// The Qt back end; nullptr when Qt finds no display to open.
std::unique_ptr<TUIBackend> MakeQtBackend();

// Which back end a start-up with this environment wants: "headless" when
// QUORVANE_UI says so or no display is present, "qt" otherwise. getenv answers
// for the variable named, nullptr when it is unset.
std::string ChooseUIBackendName(const std::function<const char*(const char*)>& getenv);

// Installs the back end the environment asks for (falling back to headless
// when Qt cannot open its display) and returns its name.
std::string StartUIBackend();

// ---- for tests: input driven through Qt's own events ----
namespace qtinput {
// Press and release of the left button at a point of the window's client area.
void Click(HWND window, int x, int y);
// The left button pressed, the pointer moved with it held, and released, at
// points of the window's client area (a drag is Press, Drag..., Release).
void Press(HWND window, int x, int y);
void Drag(HWND window, int x, int y);
void Release(HWND window, int x, int y);
// One turn of the wheel at a point of the client area (120 a notch, positive away from the user).
void Wheel(HWND window, int x, int y, int delta);
// A key press and release; key in Qt's portable text ("A", "Return", "Num+5", "Ctrl+S").
void Key(HWND window, const std::string& key);
// One key going down or up alone, as the keyboard sends it; key as for Key,
// or "Ctrl", "Shift", "Alt" for a modifier key.
void KeyEvent(HWND window, const std::string& key, bool down);
// The window's close button.
void RequestClose(HWND window);
// What the window shows now, as a pf32bit bitmap; false when there is no such window.
bool Grab(HWND window, TBitmap* bitmap);
// Files dragged from another program and dropped at a point of the client area.
void DropFiles(HWND window, const std::vector<std::string>& files, int x, int y);
// The desktop's clipboard as another program sees it.
std::string DesktopClipboardText();
void SetDesktopClipboardText(const std::string& text);
bool DesktopClipboardImage(TBitmap* bitmap);  // pf32bit; false when it holds no image
void SetDesktopClipboardImage(TBitmap* bitmap);  // from a pf32bit bitmap
// How often the program has asked the desktop what its clipboard holds.
uint64_t DesktopClipboardAsks();
// The formats the desktop's clipboard offers, and the data of one, as another
// program gets them.
std::vector<std::string> DesktopClipboardFormats();
std::vector<uint8_t> DesktopClipboardData(const std::string& mime);
// Bytes of the PNG made for other programs from what the program copied, while
// it is offered; 0 before it is made and once another program copied.
int64_t DesktopClipboardPngBytes();
// Other programs' requests for that PNG that came before it was made and wait
// for it (on X; elsewhere such a request waits inside the toolkit).
size_t DesktopClipboardHeldPastes();
// How often another program's request had the data of our copy made on the
// window's thread, as Qt answered it (a format not yet made when asked).
uint64_t DesktopClipboardMadeOnWindow();
// The window's icon as the desktop shows it (pf32bit with alpha); false without one.
bool WindowIconImage(HWND window, TBitmap* bitmap);
// The window this one is kept above (its owner's), nullptr for a window with
// its own place on the desktop and taskbar.
HWND TransientOwner(HWND window);
// The desktop moves the focus from the window to another program's.
void DeactivateProgram(HWND window);
// True once the window is on the screen (the desktop exposed it) and has
// painted all that its form handed over; what the screen shows of it is then
// the form's picture.
bool WindowShown(HWND window);
// The window dragged by its title bar so that its client area starts at the
// screen point, as a window manager moves it.
void MoveByDesktop(HWND window, int x, int y);
// The window's title-bar buttons: SW_SHOWMAXIMIZED, SW_SHOWMINIMIZED or
// SW_RESTORE done by the desktop, not asked for by the form.
void SetDesktopWindowState(HWND window, int showCommand);
}  // namespace qtinput
