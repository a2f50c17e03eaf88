/*
 * Small Windows-facing services for the views: mouse-button state, a lazily made dialog font, crop
 * shading by alpha blending, and scroll-bar setters that pick the flat or plain API. The setters
 * all build a partial SCROLLINFO and go through ApplyScrollInfo. RegisterAcquireWindows plugs
 * three window callbacks into the acquisition globals, one of them OwnerWindowHandle.
 */
#include "imaging/views/ie_ui_support.h"

#include <algorithm>
#include <memory>

#include "imaging/core/ie_startup.h"
#include "imaging/io/acquire_params.h"
#include "platform/graphics/graphics_bitmap.h"
#include "platform/ui/controls.h"
#include "platform/ui/forms.h"
#include "platform/ui/windows.h"
#include "platform/win/system_info.h"

bool IsPrimaryMouseButtonDown() {
  bool swapped = GetSystemMetrics(SM_SWAPBUTTON) != 0;
  // GetAsyncKeyState sets the high bit, making the value negative, while a key is down; with
  // swapped buttons the physical right button is primary.
  return (!swapped && GetAsyncKeyState(VK_LBUTTON) < 0) || (swapped && GetAsyncKeyState(VK_RBUTTON) < 0);
}

TFont* GetDefaultUIFont() {
  // Held by the library's globals, which free it at shutdown.
  std::unique_ptr<TFont>& font = IEDialogFont();
  // Made only on the first call; later calls return the same object.
  if (!font) {
    font = std::make_unique<TFont>();
    font->SetCharset(DEFAULT_CHARSET);
    font->SetColor(clWindowText);
    font->SetStyle({});
    InitializeUI();
    std::vector<std::string> fonts = Screen->Fonts();
    bool segoe = std::find(fonts.begin(), fonts.end(), "Segoe UI") != fonts.end();
    if (IsVistaOrLater() && segoe) {
      font->SetName("Segoe UI");
      // Negative heights ask for character height in pixels, excluding internal leading.
      font->SetHeight(-12);
    } else {
      font->SetName("Tahoma");
      font->SetHeight(-11);
    }
  }
  return font.get();
}

void DrawOutsideShade(TCanvas* canvas, const TRect& outer, const TRect& inner) {
  if (inner.right <= inner.left || inner.bottom <= inner.top) return;
  TBitmap black;
  black.SetPixelFormat(pf32bit);
  black.SetSize(1, 1);
  // An all-zero 1x1 pixel is the black source; AlphaBlend stretches it over each band. With
  // AlphaFormat 0 only the constant 150/255 applies.
  std::fill_n(static_cast<uint8_t*>(black.ScanLine(0)), 4, uint8_t{0});
  BLENDFUNCTION blend{};
  blend.BlendOp = AC_SRC_OVER;
  blend.SourceConstantAlpha = 150;
  blend.AlphaFormat = 0;
  HDC dc = canvas->Handle();
  HDC src = black.Canvas()->Handle();
  // The top and bottom bands span the full width, while the sides cover only the rows between
  // them, so corners are not darkened twice. Outer (0,0,100,100), inner (20,30,80,70) give
  // (0,0,100,30), (0,70,100,100), (0,30,20,70), (80,30,100,70).
  const TRect bands[4] = {
      Rect(outer.left, outer.top, outer.right, inner.top),
      Rect(outer.left, inner.bottom, outer.right, outer.bottom),
      Rect(outer.left, std::max(outer.top, inner.top), inner.left, std::min(outer.bottom, inner.bottom)),
      Rect(inner.right, std::max(outer.top, inner.top), outer.right, std::min(outer.bottom, inner.bottom)),
  };
  for (const TRect& b : bands) {
    // A band is empty when inner reaches outer's edge on that side.
    if (b.right <= b.left || b.bottom <= b.top) continue;
    AlphaBlend(dc, b.left, b.top, b.right - b.left, b.bottom - b.top, src, 0, 0, 1, 1, blend);
  }
}

int ApplyScrollInfo(HWND window, int bar, const SCROLLINFO& info, bool redraw, bool flat) {
  return flat ? FlatSB_SetScrollInfo(window, bar, &info, redraw ? TRUE : FALSE)
              : SetScrollInfo(window, bar, &info, redraw ? TRUE : FALSE);
}

BOOL ShowScrollBarEx(HWND window, int bar, bool show, bool flat) {
  return flat ? FlatSB_ShowScrollBar(window, bar, show ? TRUE : FALSE) : ShowScrollBar(window, bar, show ? TRUE : FALSE);
}

BOOL EnableScrollBarEx(HWND window, int bar, UINT arrows, bool flat) {
  return flat ? FlatSB_EnableScrollBar(window, bar, arrows) : EnableScrollBar(window, bar, arrows);
}

int SetScrollBarParams(HWND window, int bar, int minPos, int maxPos, int page, int pos, bool redraw, bool flat) {
  SCROLLINFO si;
  si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  si.nMin = minPos;
  si.nMax = maxPos;
  si.nPage = static_cast<UINT>(page);
  si.nPos = pos;
  return ApplyScrollInfo(window, bar, si, redraw, flat);
}

int SetScrollBarRange(HWND window, int bar, int minPos, int maxPos, bool redraw, bool flat) {
  SCROLLINFO si;
  // Only the range is applied; page and position stay as they were.
  si.fMask = SIF_RANGE;
  si.nMin = minPos;
  si.nMax = maxPos;
  return ApplyScrollInfo(window, bar, si, redraw, flat);
}

int SetScrollBarPosition(HWND window, int bar, int pos, bool redraw, bool flat) {
  SCROLLINFO si;
  si.fMask = SIF_POS;
  si.nPos = pos;
  return ApplyScrollInfo(window, bar, si, redraw, flat);
}

HWND OwnerWindowHandle(TComponent* component) {
  for (TComponent* c = component; c; c = c->Owner())
    if (auto* control = dynamic_cast<TWinControl*>(c)) return control->HandleAllocated() ? control->Handle() : HWND{};
  return HWND{};
}

void RegisterAcquireWindows() {
  TIEAcquireWindows& windows = IEAcquireWindows();
  windows.OwnerWindow = OwnerWindowHandle;
  windows.ActiveWindow = [] { return GetActiveWindow(); };
  windows.DestroyWindow = [](HWND window) {
    // A handle whose window is already gone is not passed on.
    if (IsWindow(window)) DeallocateHWnd(window);
  };
}
