/*
 * Implements the headless back end: each HWND maps to a Window record in FWindows that the
 * overrides update (kind and owner, bounds held to a minimum, show state, presents, cursors) and
 * that tests read back through FindWindow. WaitForEvents is the loop's idle point: it consumes a
 * pending Wake, else runs the next step queued by Then, else moves the virtual clock by a timed
 * wait's timeout, and only for an unbounded wait blocks in real time until Wake or the stall
 * limit. CaptureScreen paints visible forms' backing bitmaps over the desktop colour. The headless
 * namespace turns control-relative input into messages posted to the control's form, moving the
 * cursor first.
 */
#include "platform/ui/headless/headless_backend.h"

#include <algorithm>
#include <chrono>

#include "platform/graphics/graphics_bitmap.h"
#include "platform/graphics/font_engine.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/forms.h"
#include "platform/ui/menus.h"
#include "platform/win/shell.h"
#include "platform/win/system_info.h"

// operator[] makes a default record for a new handle; a second create for the same handle keeps
// its bounds and state and changes only kind and owner.
void THeadlessBackend::CreateWindow(HWND window, TWindowKind kind, HWND owner) {
  Window& w = FWindows[window];
  w.kind = kind;
  w.owner = owner;
}

// Erasing an unknown handle does nothing; the active and capture handles are cleared so they never
// name a gone window.
void THeadlessBackend::DestroyWindow(HWND window) {
  FWindows.erase(window);
  FTaskbarButtons.erase(window);
  if (FActive == window) FActive = nullptr;
  if (FCapture == window) FCapture = nullptr;
}

// As a desktop does, a window is never smaller than the smallest size it was
// told: bounds below it, or a larger limit, make it that size.
void THeadlessBackend::SetWindowBounds(HWND window, const TRect& client) {
  // With a minimum of 200 by 100, bounds (10,10,110,60) become (10,10,210,110): right is max(110,
  // 10+200), bottom max(60, 10+100).
  Window& w = FWindows[window];
  w.bounds = client;
  w.bounds.right = std::max<LONG>(w.bounds.right, w.bounds.left + w.minimum.cx);
  w.bounds.bottom = std::max<LONG>(w.bounds.bottom, w.bounds.top + w.minimum.cy);
}

void THeadlessBackend::SetWindowCaption(HWND window, const std::string& caption) {
  FWindows[window].caption = caption;
}

// Reapplies the current bounds so a larger minimum takes effect at once; a smaller one never
// shrinks the window back.
void THeadlessBackend::SetWindowMinimumSize(HWND window, int width, int height) {
  Window& w = FWindows[window];
  w.minimum = TSize{width, height};
  SetWindowBounds(window, w.bounds);
}

void THeadlessBackend::ShowWindow(HWND window, int showCommand) {
  FWindows[window].showCommand = showCommand;
  // Any show command other than hide or minimized makes a form-kind window active; other kinds
  // never become active here.
  if (showCommand != SW_HIDE && showCommand != SW_SHOWMINIMIZED && FWindows[window].kind == wkForm) FActive = window;
}

void THeadlessBackend::EnableWindow(HWND window, bool enabled) { FWindows[window].enabled = enabled; }

// The backing bitmap is ignored; only the count and the last dirty rectangle are kept for tests.
void THeadlessBackend::Present(HWND window, TBitmap*, const TRect& dirty) {
  Window& w = FWindows[window];
  ++w.presents;
  w.lastPresent = dirty;
}

void THeadlessBackend::FlushDisplay() {
  ++FFlushes;
  // Each window's visibility is snapshotted with the same rule ShowWindow uses for activation.
  for (auto& [handle, w] : FWindows) w.shownAtFlush = w.showCommand != SW_HIDE && w.showCommand != SW_SHOWMINIMIZED;
}

void THeadlessBackend::SetCursor(HWND window, int standardCursor, HCURSOR) {
  Window& w = FWindows[window];
  w.cursor = standardCursor;
  // Cursors A, A, B, A are recorded as A, B, A.
  if (w.cursors.empty() || w.cursors.back() != standardCursor) w.cursors.push_back(standardCursor);
}

TPoint THeadlessBackend::CursorPos() {
  POINT p;
  ::GetCursorPos(&p);
  return p;
}

void THeadlessBackend::WaitForEvents(uint32_t timeoutMs) {
  ++FWaits;
  std::function<void()> step;
  {
    std::unique_lock<std::mutex> guard(FLock);
    if (FWoken) {
      FWoken = false;
      return;
    }
    // The step is taken under the lock but run after it is released: a step that calls Then or
    // Wake locks FLock itself, and std::mutex is not recursive.
    if (!FScript.empty()) {
      step = std::move(FScript.front());
      FScript.pop_front();
    }
  }
  if (step) {
    step();
    return;
  }
  // 0xFFFFFFFF is the unbounded wait; any other timeout, say 250 ms, adds 250 to Now() at once and
  // returns.
  if (timeoutMs != 0xFFFFFFFFu) {
    // Nothing scripted: time jumps to the next timer instead of passing.
    FClock += timeoutMs;
    return;
  }
  // The predicate makes a spurious wake-up wait again; if FStallLimitMs of real time pass with no
  // Wake, the throw ends the loop.
  std::unique_lock<std::mutex> guard(FLock);
  if (!FCond.wait_for(guard, std::chrono::milliseconds(FStallLimitMs), [&] { return FWoken; }))
    throw EInvalidOperation("The headless loop waits for input that no script gives");
  FWoken = false;
}

// The flag is set under the lock before notifying, so a waiter that tests it under the same lock
// cannot miss the wake.
void THeadlessBackend::Wake() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FWoken = true;
  }
  FCond.notify_all();
}

uint64_t THeadlessBackend::Now() { return FClock; }

// With the primary origin at (1920,0) and a 1024 by 768 virtual screen this gives
// (1920,0,2944,768).
TRect THeadlessBackend::ScreenRect() {
  TVirtualScreen s = VirtualScreen();
  return Rect(FPrimaryOrigin.x, FPrimaryOrigin.y, FPrimaryOrigin.x + s.Width, FPrimaryOrigin.y + s.Height);
}

TRect THeadlessBackend::WorkArea() {
  // A work area set by SetWorkArea is used only when it has width and height; otherwise a
  // 768-pixel-high screen gives a bottom of 738.
  if (FWorkArea.right > FWorkArea.left && FWorkArea.bottom > FWorkArea.top) return FWorkArea;
  TRect screen = ScreenRect();
  screen.bottom -= 30;  // a task bar along the bottom
  return screen;
}

std::vector<TRect> THeadlessBackend::WorkAreas() {
  // The primary work area always comes first, then the other screens' in the order set.
  std::vector<TRect> areas{WorkArea()};
  areas.insert(areas.end(), FOtherWorkAreas.begin(), FOtherWorkAreas.end());
  return areas;
}

bool THeadlessBackend::CaptureScreen(const TRect& area, TBitmap* bitmap) {
  // The screen is the desktop colour with the visible forms on it, bottom to top.
  if (!bitmap || area.right <= area.left || area.bottom <= area.top) return false;
  bitmap->SetPixelFormat(pf32bit);
  bitmap->SetSize(area.right - area.left, area.bottom - area.top);
  TCanvas* c = bitmap->Canvas();
  c->Brush()->SetColor(clBackground);
  c->FillRect(Rect(0, 0, bitmap->Width(), bitmap->Height()));
  if (!Screen) return true;
  for (int i = 0; i < Screen->FormCount(); ++i) {
    TCustomForm* f = Screen->Forms(i);
    // Forms with no window record, hidden or minimized are skipped; PaintDirty brings the backing
    // up to date before it is copied.
    auto it = FWindows.find(f->Handle());
    if (it == FWindows.end() || it->second.showCommand == SW_HIDE || it->second.showCommand == SW_SHOWMINIMIZED) continue;
    f->PaintDirty();
    const TRect& b = it->second.bounds;
    // Form bounds are shifted by the area's top-left, so the area's corner lands at bitmap 0,0;
    // the whole backing goes into the window's bounds.
    c->CopyRect(Rect(b.left - area.left, b.top - area.top, b.right - area.left, b.bottom - area.top), f->Backing()->Canvas(),
                Rect(0, 0, f->Backing()->Width(), f->Backing()->Height()));
  }
  return true;
}

void THeadlessBackend::Then(std::function<void()> step) {
  std::lock_guard<std::mutex> guard(FLock);
  // Steps run in the order given, one per WaitForEvents that reaches the script.
  FScript.push_back(std::move(step));
}

bool THeadlessBackend::ScriptEmpty() {
  std::lock_guard<std::mutex> guard(FLock);
  return FScript.empty();
}

void THeadlessBackend::ClearScript() {
  std::lock_guard<std::mutex> guard(FLock);
  FScript.clear();
}

const THeadlessBackend::Window* THeadlessBackend::FindWindow(HWND window) const {
  auto it = FWindows.find(window);
  return it == FWindows.end() ? nullptr : &it->second;
}

THeadlessBackend& Headless() {
  // Once installed, later calls find the headless back end and return that same one.
  if (auto* h = dynamic_cast<THeadlessBackend*>(&UIBackend())) return *h;
  SetUIBackend(std::make_unique<THeadlessBackend>());
  return dynamic_cast<THeadlessBackend&>(UIBackend());
}

// ---- scripted input ----

namespace headless {
namespace {

struct Target {
  TCustomForm* form = nullptr;
  TPoint window;  // in the form window's client area
  TPoint screen;
};

Target Locate(TControl* control, int x, int y) {
  InitializeUI();
  Target t;
  t.form = GetParentForm(control);
  if (!t.form) throw EInvalidOperation("The control is on no form");
  TRect fr = control->ClientFormRect();
  // The form-window point is the control's rectangle in the form plus the point, moved down by the
  // form's ClientTop; a control on no form throws.
  t.window = Point(fr.left + x, fr.top + y + t.form->ClientTop());
  t.screen = control->ClientToScreen(Point(x, y));
  return t;
}

// The held button counts only for a press, so a release's flags lack the button being released, as
// a desktop reports it.
WPARAM Keys(TShiftState shift, TMouseButton held, bool down) {
  WPARAM k = 0;
  if (shift.Contains(ssShift)) k |= MK_SHIFT;
  if (shift.Contains(ssCtrl)) k |= MK_CONTROL;
  if (shift.Contains(ssLeft) || (down && held == mbLeft)) k |= MK_LBUTTON;
  if (shift.Contains(ssRight) || (down && held == mbRight)) k |= MK_RBUTTON;
  if (shift.Contains(ssMiddle) || (down && held == mbMiddle)) k |= MK_MBUTTON;
  return k;
}

void PostMouse(TControl* control, int x, int y, UINT msg, WPARAM keys) {
  Target t = Locate(control, x, y);
  // The cursor moves before the post, so CursorPos agrees with the message's point.
  SetCursorPos(t.screen.x, t.screen.y);
  PostMessage(t.form->Handle(), msg, keys, MAKELPARAM(t.window.x, t.window.y));
}

UINT ButtonMessage(TMouseButton b, int kind) {
  // Adding kind relies on each button's up message following its down message in the Win32
  // numbering: 0 gives the press, 1 the release; any button not left or right is taken as middle.
  UINT base = b == mbLeft ? WM_LBUTTONDOWN : b == mbRight ? WM_RBUTTONDOWN : WM_MBUTTONDOWN;
  return base + static_cast<UINT>(kind);
}

HWND KeyTarget() {
  HWND w = GetActiveWindow();
  // An open popup form takes keys before the active window.
  if (TCustomForm* popup = ActivePopupForm()) w = popup->Handle();
  if (!w) throw EInvalidOperation("No form is active to take keys");
  return w;
}

void ShiftKeys(TShiftState shift, bool down) {
  HWND w = KeyTarget();
  UINT msg = down ? WM_KEYDOWN : WM_KEYUP;
  if (shift.Contains(ssShift)) PostMessage(w, msg, VK_SHIFT, 0);
  if (shift.Contains(ssCtrl)) PostMessage(w, msg, VK_CONTROL, 0);
  if (shift.Contains(ssAlt)) PostMessage(w, down ? WM_SYSKEYDOWN : WM_SYSKEYUP, VK_MENU, 0);
}

}  // namespace

void MouseDown(TControl* control, int x, int y, TMouseButton button, TShiftState shift) {
  PostMouse(control, x, y, ButtonMessage(button, 0), Keys(shift, button, true));
}

void MouseMove(TControl* control, int x, int y, TShiftState shift) {
  // With down false the held button is ignored, so only the shift state sets the flags.
  PostMouse(control, x, y, WM_MOUSEMOVE, Keys(shift, mbLeft, false));
}

void MouseUp(TControl* control, int x, int y, TMouseButton button, TShiftState shift) {
  PostMouse(control, x, y, ButtonMessage(button, 1), Keys(shift, button, false));
}

void Click(TControl* control, int x, int y, TMouseButton button, TShiftState shift) {
  // The move comes first, so the control sees the pointer arrive before the press.
  MouseMove(control, x, y, shift);
  MouseDown(control, x, y, button, shift);
  MouseUp(control, x, y, button, shift);
}

void Click(TControl* control) { Click(control, control->Width() / 2, control->Height() / 2); }

// The second press arrives as WM_LBUTTONDBLCLK, as a desktop sends it, so the sequence is down,
// up, double-click, up, all with the left button.
void DoubleClick(TControl* control, int x, int y) {
  MouseDown(control, x, y);
  MouseUp(control, x, y);
  PostMouse(control, x, y, WM_LBUTTONDBLCLK, MK_LBUTTON);
  MouseUp(control, x, y);
}

void Wheel(TControl* control, int delta, TShiftState shift) {
  Target t = Locate(control, control->Width() / 2, control->Height() / 2);
  SetCursorPos(t.screen.x, t.screen.y);
  // The delta goes in the high word through SHORT, so -120 keeps its sign; the point is in screen
  // coordinates, as WM_MOUSEWHEEL carries it.
  WPARAM w = MAKELONG(static_cast<WORD>(Keys(shift, mbLeft, false)), static_cast<WORD>(static_cast<SHORT>(delta)));
  PostMessage(t.form->Handle(), WM_MOUSEWHEEL, w, MAKELPARAM(t.screen.x, t.screen.y));
}

void KeyDown(WORD key, TShiftState shift) {
  ShiftKeys(shift, true);
  // The shift keys go down before the key and, in KeyUp, come up after it; an lParam of 1 is a
  // repeat count of one.
  PostMessage(KeyTarget(), shift.Contains(ssAlt) ? WM_SYSKEYDOWN : WM_KEYDOWN, key, 1);
}

void KeyUp(WORD key, TShiftState shift) {
  PostMessage(KeyTarget(), shift.Contains(ssAlt) ? WM_SYSKEYUP : WM_KEYUP, key, 1);
  ShiftKeys(shift, false);
}

void PressKey(WORD key, TShiftState shift) {
  KeyDown(key, shift);
  KeyUp(key, shift);
}

void TypeText(const std::string& text) {
  HWND w = KeyTarget();
  // Each decoded code point is one WM_CHAR to the key target.
  for (uint32_t cp : fontengine::DecodeText(text)) PostMessage(w, WM_CHAR, cp, 1);
}

void DropFiles(TControl* control, const std::vector<std::string>& files, int x, int y) {
  Target t = Locate(control, x, y);
  // The drop point is given in the form window's client coordinates.
  HDROP drop = MakeDropFiles(files, t.window, true);
  PostMessage(t.form->Handle(), WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0);
}

void NonClientClick(TWinControl* form, WPARAM hitTest, TMouseButton button) {
  // The middle of the title bar: above the client area, inside the frame.
  const TPoint origin = form->ClientToScreen(Point(form->ClientWidth() / 2, 0));
  const int x = origin.x, y = origin.y - 8;
  SetCursorPos(x, y);
  const UINT msg = button == mbLeft ? WM_NCLBUTTONDOWN : button == mbRight ? WM_NCRBUTTONDOWN : WM_NCMBUTTONDOWN;
  // The point is in screen coordinates, as non-client mouse messages carry it.
  PostMessage(form->Handle(), msg, hitTest, MAKELPARAM(x, y));
}

void CloseWindow(TWinControl* form) { PostMessage(form->Handle(), WM_CLOSE, 0, 0); }

void ProcessMessages() {
  InitializeUI();
  Application->ProcessMessages();
}

}  // namespace headless
