/*
 * Keeps one process-wide TIEViewGlobals, built on first use by a function-local static, which
 * InitViewGlobals fills from the screen's device context, the system metrics and the processor,
 * and DoneViewGlobals empties again. RegisterViewGlobals hands those two to the library's start-up
 * list, and ViewGlobals gives everyone else read-only access. Init also points IEPictureLinkFor at
 * ImageControlLinkFor and Done clears it, so that link exists only between start-up and shutdown.
 */
#include "imaging/views/view_globals.h"

#include "imaging/core/ie_startup.h"
#include "imaging/core/ie_utils.h"
#include "imaging/views/proc_image_link.h"
#include "platform/graphics/gdi.h"
#include "platform/win/system_info.h"

namespace {

TIEViewGlobals& Globals() {
  static TIEViewGlobals globals;
  return globals;
}

// On any other processor this reports no MMX without asking.
bool ProcessorHasMMX() {
#if defined(__x86_64__) || defined(__i386__)
  // GCC needs __builtin_cpu_init to run before __builtin_cpu_supports can answer.
  __builtin_cpu_init();
  return __builtin_cpu_supports("mmx");
#else
  return false;
#endif
}

}  // namespace

const TIEViewGlobals& ViewGlobals() { return Globals(); }

void InitViewGlobals() {
  TIEViewGlobals& g = Globals();
  // A null window gives the whole screen's context, released right after the three reads.
  HDC screen = GetDC(nullptr);
  g.ScreenBitsPerPixel = GetDeviceCaps(screen, BITSPIXEL);
  g.ScreenDpiX = GetDeviceCaps(screen, LOGPIXELSX);
  g.ScreenDpiY = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  g.RemoteSession = IsRemoteSession();
  g.DefaultDpiX = g.DefaultDpiY = 300;
  g.HasMMX = ProcessorHasMMX();
  g.EdgeWidth = GetSystemMetrics(SM_CXEDGE);
  g.EdgeHeight = GetSystemMetrics(SM_CYEDGE);
  g.BorderWidth = GetSystemMetrics(SM_CXBORDER);
  g.BorderHeight = GetSystemMetrics(SM_CYBORDER);
  g.HScrollHeight = GetSystemMetrics(SM_CYHSCROLL);
  g.VScrollWidth = GetSystemMetrics(SM_CXVSCROLL);
  g.GradientLibraryLoaded = false;
  g.PixelGridZoom = 400;
  g.InvertPen = std::make_unique<TPen>();
  g.InvertPen->SetMode(pmNot);
  g.InvertPen->SetStyle(psSolid);
  g.InvertPen->SetWidth(1);
  // A processing component read from a stream finds its image control by name.
  IEPictureLinkFor = ImageControlLinkFor;
}

void DoneViewGlobals() {
  TIEViewGlobals& g = Globals();
  // Dropping the pen leaves InvertPen nil after shutdown.
  g.InvertPen.reset();
  g.GradientLibraryLoaded = false;
  IEPictureLinkFor = nullptr;
}

void RegisterViewGlobals() { SetLibraryStartupStep(iessViewGlobals, InitViewGlobals, DoneViewGlobals); }
