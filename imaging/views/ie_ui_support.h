#pragma once
// What the library's views and dialogs ask of the user interface: the state of
// the primary mouse button, the shared dialog font, the shade around a crop,
// and the windows acquisition meets.
#include "platform/graphics/graphics_canvas.h"
#include "platform/win/win_types.h"

class TComponent;

// The primary button (left, or right when the buttons are swapped) is held down.
bool IsPrimaryMouseButtonDown();
// The library's dialog font, made on first use and kept until the program ends:
// "Segoe UI" -12 on Vista or later when the screen has it, else "Tahoma" -11.
TFont* GetDefaultUIFont();
// Darkens the four bands between outer and inner with black at alpha 150;
// nothing when inner is empty.
void DrawOutsideShade(TCanvas* canvas, const TRect& outer, const TRect& inner);
// The window handle of the first windowed control on the owner chain from the
// component (the component itself first); 0 when there is none or its window
// is not made yet.
HWND OwnerWindowHandle(TComponent* component);
// Gives acquisition this user interface's windows: the owner's window
// (OwnerWindowHandle), the active window and the end of a proxy window.
void RegisterAcquireWindows();
