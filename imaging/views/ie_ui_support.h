#pragma once
// What the library's views and dialogs ask of the user interface: the state of
// the primary mouse button, the shared dialog font, the shade around a crop,
// and the windows acquisition meets.
#include "platform/graphics/graphics_canvas.h"
#include "platform/win/win_types.h"

class TComponent;
struct SCROLLINFO;

// The primary button (left, or right when the buttons are swapped) is held down.
bool IsPrimaryMouseButtonDown();
// The library's dialog font, made on first use and kept until the library's
// shutdown (DoneUtilityGlobals):
// "Segoe UI" -12 on Vista or later when the screen has it, else "Tahoma" -11.
TFont* GetDefaultUIFont();
// Darkens the four bands between outer and inner with black at alpha 150;
// nothing when inner is empty.
void DrawOutsideShade(TCanvas* canvas, const TRect& outer, const TRect& inner);
// A window that asked for flat scroll bars gets the flat functions, any other
// the plain ones; each returns what the function it calls returns.
int ApplyScrollInfo(HWND window, int bar, const SCROLLINFO& info, bool redraw, bool flat);
BOOL ShowScrollBarEx(HWND window, int bar, bool show, bool flat);
BOOL EnableScrollBarEx(HWND window, int bar, UINT arrows, bool flat);
// Range, page and position at once; the range alone; the position alone.
int SetScrollBarParams(HWND window, int bar, int minPos, int maxPos, int page, int pos, bool redraw, bool flat);
int SetScrollBarRange(HWND window, int bar, int minPos, int maxPos, bool redraw, bool flat);
int SetScrollBarPosition(HWND window, int bar, int pos, bool redraw, bool flat);
// The window handle of the first windowed control on the owner chain from the
// component (the component itself first); 0 when there is none or its window
// is not made yet.
HWND OwnerWindowHandle(TComponent* component);
// Gives acquisition this user interface's windows: the owner's window
// (OwnerWindowHandle), the active window and the end of a proxy window.
void RegisterAcquireWindows();
