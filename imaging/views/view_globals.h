#pragma once
// What the views record once at the library's start-up (start-up step 7) and
// give back at its shutdown: the screen, the default picture resolution, the
// processor's MMX, the system's frame metrics and the shared inverting pen.
#include <memory>

#include "platform/graphics/graphics_canvas.h"

struct TIEViewGlobals {
  int ScreenBitsPerPixel = 0;
  bool RemoteSession = false;
  int ScreenDpiX = 96, ScreenDpiY = 96;
  // Every new view passes this to SetDPI.
  int DefaultDpiX = 300, DefaultDpiY = 300;
  bool HasMMX = false;
  int EdgeWidth = 0, EdgeHeight = 0, BorderWidth = 0, BorderHeight = 0;
  int HScrollHeight = 0, VScrollWidth = 0;
  // GradientFill's library is loaded on first use, not here.
  bool GradientLibraryLoaded = false;
  int PixelGridZoom = 400;
  // Solid, width 1, inverting; nil before start-up and after shutdown.
  std::unique_ptr<TPen> InvertPen;
};

const TIEViewGlobals& ViewGlobals();
void InitViewGlobals();
void DoneViewGlobals();
// Installs the two above in the library's start-up list; call before
// LibraryStaticInit.
void RegisterViewGlobals();
