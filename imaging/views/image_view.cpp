// The image view as a whole: construction, zoom, scrolling, the mapping between
// view and bitmap coordinates, scroll bars, the wheel and the refresh (Update).
#include "imaging/views/image_view.h"

#include <algorithm>
#include <cmath>

#include "imaging/core/ie_canvas.h"
#include "imaging/core/ie_render.h"
#include "imaging/io/ie_video_graph.h"
#include "imaging/io/image_lib_io.h"
#include "imaging/views/ie_ui_support.h"
#include "platform/graphics/graphics_bitmap.h"
#include "platform/rtl/rounding.h"
#include "platform/rtl/streams.h"
#include "platform/ui/forms.h"
#include "platform/win/system_info.h"

namespace {

// Local aliases for the view's posted message ids; the constructor installs one handler for each
// of them.
constexpr UINT kMsgUpdate = kIEViewMsgUpdate;
constexpr UINT kMsgProgress = kIEViewMsgProgress;
constexpr UINT kMsgFinish = kIEViewMsgFinish;

// Every position derived from a zoom factor passes through this, so screen and bitmap coordinates
// always come out as whole numbers, rounded by the library's Round.
int R(double v) { return static_cast<int>(Round(v)); }

}  // namespace

// ---- the polygon record ----

void TIESelectionPolygon::Add(int x, int y) {
  // Only appends the point: the bounding box stays as it was until UpdateBox is called.
  POINT p;
  p.x = x;
  p.y = y;
  Points.push_back(p);
}

// Takes the box over every point except the separator entries (those whose x is
// kIEPolygonSeparator). For the points (3,5), separator, (1,9) the box is X1=1, Y1=5, X2=3, Y2=9.
// With no points, or only separators, all four become 0.
void TIESelectionPolygon::UpdateBox() {
  bool any = false;
  for (const POINT& p : Points) {
    if (p.x == kIEPolygonSeparator) continue;
    if (!any) {
      X1 = X2 = p.x;
      Y1 = Y2 = p.y;
      any = true;
    } else {
      X1 = std::min<int>(X1, p.x);
      Y1 = std::min<int>(Y1, p.y);
      X2 = std::max<int>(X2, p.x);
      Y2 = std::max<int>(Y2, p.y);
    }
  }
  if (!any) X1 = Y1 = X2 = Y2 = 0;
}

// True only for exactly four points, none a separator, that form an axis-aligned rectangle in
// either order of corners. xFirst starts with a horizontal edge, as in (0,0),(5,0),(5,3),(0,3);
// yFirst starts with a vertical one, as in (0,0),(0,3),(5,3),(5,0).
bool TIESelectionPolygon::IsRectanglePolygon() const {
  if (Points.size() != 4) return false;
  for (const POINT& p : Points)
    if (p.x == kIEPolygonSeparator) return false;
  const POINT* p = Points.data();
  const bool xFirst = p[0].x == p[3].x && p[0].y == p[1].y && p[1].x == p[2].x && p[2].y == p[3].y;
  const bool yFirst = p[0].y == p[3].y && p[0].x == p[1].x && p[1].y == p[2].y && p[2].x == p[3].x;
  return xFirst || yFirst;
}

// ---- construction ----

TImageLibView::TImageLibView(TComponent* owner) : TIEView(owner), FMask(std::make_unique<TIEMask>()) {
  FUpdateLock = 1;  // nothing refreshes while the view is being made
  FCreatedWithOwner = owner != nullptr;
  // The starting bitmap is allocated from these bounds, so a new view holds a 105 x 105, 24-bit
  // picture.
  SetInitialBounds(105, 105);
  auto* bitmap = new TIEBitmap();
  bitmap->SetLocation(ieTBitmap);
  bitmap->Allocate(Width(), Height(), ie24RGB);
  auto layer = std::make_unique<TIELayer>(this, true, bitmap);
  layer->VisibleBox = false;
  layer->Locked = true;
  // FIEBitmap is read back from the layer, so the current bitmap and the bitmap of layer 0 are the
  // same object from the start.
  FIEBitmap = layer->Bitmap();
  FLayers.push_back(std::move(layer));
  // The mask starts at the bitmap's size; CheckMaskAndAlphaSize keeps the two matched on every
  // refresh.
  FMask->Allocate(FIEBitmap->Width(), FIEBitmap->Height(), FMaskDepth);
  // SetZoomValues sets the zoom fields directly, with no events and no scrolling, since nothing is
  // shown yet.
  SetZoomValues(100, 100);
  SetDPI(gDefaultDPIX, gDefaultDPIY);
  // The hint box weighs its colour over the picture through GDI+.
  StartGdiPlus();
  FBackBuffer = std::make_unique<TIEBitmap>();
  FBackBuffer->SetLocation(ieTBitmap);
  LoadViewCursors();
  SetViewCursor(kIECursorCross);
  SetTabStop(true);
  // The scroll bars, the timer, the keys, focus and the view's own posted messages are all routed
  // to the methods below.
  SetMessageHandler(WM_HSCROLL, [this](TMessage& m) { HandleScrollMessage(m, true); });
  SetMessageHandler(WM_VSCROLL, [this](TMessage& m) { HandleScrollMessage(m, false); });
  SetMessageHandler(WM_TIMER, [this](TMessage& m) { HandleTimer(m); });
  // Result 0 leaves the background unerased; the view paints its whole client area itself, so
  // nothing is drawn twice.
  SetMessageHandler(WM_ERASEBKGND, [](TMessage& m) { m.Result = 0; });
  SetMessageHandler(CM_WANTSPECIALKEY, [this](TMessage& m) { HandleWantSpecialKey(m); });
  for (UINT msg : {WM_KEYDOWN, WM_SYSKEYDOWN})
    SetMessageHandler(msg, [this](TMessage& m) { HandleKeyMessage(m, true); });
  for (UINT msg : {WM_KEYUP, WM_SYSKEYUP})
    SetMessageHandler(msg, [this](TMessage& m) { HandleKeyMessage(m, false); });
  // Both focus messages repaint the whole view once the default handling has run.
  SetMessageHandler(WM_SETFOCUS, [this](TMessage& m) {
    DefaultHandler(m);
    Invalidate();
  });
  SetMessageHandler(WM_KILLFOCUS, [this](TMessage& m) {
    DefaultHandler(m);
    Invalidate();
  });
  // These messages come through the window's queue (the base posts them with PostMessage), so the
  // work runs on the thread that owns the window. A WParam of 1 also counts the refresh as a new
  // picture through ImageChange.
  SetMessageHandler(kMsgUpdate, [this](TMessage& m) {
    Update();
    if (m.WParam == 1) ImageChange();
  });
  SetMessageHandler(kMsgProgress, [this](TMessage& m) {
    if (FOnProgress) FOnProgress(this, static_cast<int>(m.WParam));
  });
  SetMessageHandler(kMsgFinish, [this](TMessage&) {
    if (FOnFinishWork) FOnFinishWork(this);
  });
  SetMessageHandler(kIEViewMsgVideoFrame, [this](TMessage& m) { HandleVideoFrame(m); });
  SetMessageHandler(kIEViewMsgVideoEvent, [this](TMessage& m) { HandleVideoEvent(m); });
  // The count is cleared directly rather than through UnlockUpdate, so the constructor ends
  // without a refresh.
  FUpdateLock = 0;
}

TImageLibView::~TImageLibView() {
  // The engine's timer and its events point at this view: it goes first.
  FTransition.reset();
  // The attached components go while the layers and their bitmaps stand.
  // A background load still writing into them has nowhere left to show: it
  // is asked to stop (the reader does at its next progress check) and waited
  // for, not read to its end; a background save is waited for to its end.
  // Freeing one takes it off our component list and clears our pointer.
  if (FIO) FIO->StopLoadsAndWait();
  delete FIO;
  FIO = nullptr;
  delete FProc;
  FProc = nullptr;
  // The components that follow this view hear of its end while it is whole.
  NotifyViewDestroying();
  // The timers are stopped before the layers go, so no timer message reaches a view that is being
  // taken apart.
  StopSmoothScroll();
  StopPlayTimer();
  // The outline timer can be killed only while the window handle exists; the id is cleared in
  // either case.
  if (FOutlineTimer && HandleAllocated()) KillTimer(Handle(), FOutlineTimer);
  FOutlineTimer = 0;
  // The link is undone both ways: the navigator this view drives is released, and a view that uses
  // this one as its navigator loses its pointer, so neither side keeps a pointer to a freed view.
  if (FNavigator) SetNavigator(nullptr);
  if (FNavigatorOf && FNavigatorOf->FNavigator == this) FNavigatorOf->FNavigator = nullptr;
  FAuxObjects.clear();
  FLayers.clear();
  // Balances StartGdiPlus in the constructor, after everything that draws has been freed.
  StopGdiPlus();
}

// ---- base operations ----

TBitmap* TImageLibView::GetBitmap() {
  // A framework bitmap exists only in legacy mode; otherwise the caller gets nullptr.
  if (!FLegacyBitmap || !FIEBitmap) return nullptr;
  return FIEBitmap->VclBitmap();
}

TIEBitmap* TImageLibView::GetIEBitmap() { return FIEBitmap; }
TIEBitmap* TImageLibView::GetAlphaChannel() { return FIEBitmap->AlphaChannel(); }
bool TImageLibView::GetHasAlphaChannel() { return FIEBitmap->HasAlphaChannel(); }

void TImageLibView::RemoveAlphaChannel(bool merge) {
  // The background colour is passed as RGB for the merge; the refresh then shows the picture
  // without its alpha.
  FIEBitmap->RemoveAlphaChannel(merge, ColorToRGB(FBackground));
  Update();
}

// The count nests. Each unlock stops at 0, so an extra unlock does no harm. After two LockPaint
// calls, the first UnlockPaint returns 1 and does not refresh; the second returns 0 and calls
// Update.
void TImageLibView::LockPaint() { ++FPaintLock; }

int TImageLibView::UnlockPaint() {
  if (FPaintLock > 0) --FPaintLock;
  if (FPaintLock == 0) Update();
  return FPaintLock;
}

// For callers that invalidate the view themselves, as ZoomStep does, so there is no second
// refresh.
int TImageLibView::UnlockPaintNoRefresh() {
  if (FPaintLock > 0) --FPaintLock;
  return FPaintLock;
}

// Update refuses to run while this count is nonzero; the paint count does not stop it.
void TImageLibView::UnlockUpdate() {
  if (FUpdateLock > 0) --FUpdateLock;
  if (FUpdateLock == 0) Update();
}

void TImageLibView::UnlockUpdateNoRefresh() {
  if (FUpdateLock > 0) --FUpdateLock;
}

void TImageLibView::SetBackground(uint32_t color) {
  TIEView::SetBackground(color);
  // urSize tells Update and ImageChange that only the layout changed. Update puts FUpdateReason
  // back to urNone when it returns, so it is set again before ImageChange and cleared after.
  FUpdateReason = urSize;
  Update();
  // A new background is no new picture.
  FUpdateReason = urSize;
  ImageChange();
  FUpdateReason = urNone;
}

void TImageLibView::ImageChange() {
  if (OnImageChange) OnImageChange(this);
  StartPlayTimer();
  // FImageSet marks that a real picture has been given; IsEmpty reads it, and any reason other
  // than urSize sets it.
  if (FUpdateReason != urSize) FImageSet = true;
}

void TImageLibView::SetScrollBars(TScrollStyle style) {
  FScrollBars = style;
  if (HandleAllocated()) {
    // Bars that are no longer wanted are hidden at once; wanted bars are shown by the next pass of
    // UpdateScrollBarsPass.
    if (style != ssVertical && style != ssBoth) {
      ShowScrollBar(Handle(), SB_VERT, FALSE);
      FVBarShown = false;
    }
    if (style != ssHorizontal && style != ssBoth) {
      ShowScrollBar(Handle(), SB_HORZ, FALSE);
      FHBarShown = false;
    }
  }
  FUpdateReason = urSize;
  Update();
}

void TImageLibView::SetFlatScrollBars(bool value) {
  if (value == FFlatScrollBars) return;
  FFlatScrollBars = value;
  if (!HandleAllocated()) return;
  if (value) {
    // The same 0–65535 range UpdateScrollBarsPass uses. The bars are hidden and marked as not
    // shown, so the next Update shows them again as flat bars.
    SetScrollRange(Handle(), SB_HORZ, 0, 65535, FALSE);
    SetScrollRange(Handle(), SB_VERT, 0, 65535, FALSE);
    InitializeFlatSB(Handle());
    ShowScrollBar(Handle(), SB_BOTH, FALSE);
    FHBarShown = FVBarShown = false;
  } else {
    UninitializeFlatSB(Handle());
  }
}

void TImageLibView::DoViewChange(TIEViewChange change) {
  if (OnViewChange) OnViewChange(this, change);
  // Every view change also moves a linked navigator.
  if (FNavigator) SyncNavigator();
}

void TImageLibView::DoViewChanging(TIEViewChanging change, double newValue) {
  if (OnViewChanging) OnViewChanging(this, change, newValue);
}

bool TImageLibView::HasParentWindow() { return Parent() != nullptr; }

int TImageLibView::GetViewWidth() {
  // Before the view stands on a parent with a handle, a 50 x 50 area is assumed, so the extent and
  // scrolling calculations still have a size to work with.
  if (HasParentWindow() && HandleAllocated()) return ClientWidth();
  return 50;
}

int TImageLibView::GetViewHeight() {
  if (HasParentWindow() && HandleAllocated()) return ClientHeight();
  return 50;
}

// Both sides must be under 2: a 1 x 1 bitmap, the one Blank leaves, counts as empty, while a 1 x 5
// bitmap does not.
bool TImageLibView::IsEmptyBitmap() { return !FIEBitmap || (FIEBitmap->Width() < 2 && FIEBitmap->Height() < 2); }
bool TImageLibView::IsEmpty() { return IsEmptyBitmap() || !FImageSet; }

// ---- zoom ----

void TImageLibView::SetZoomValues(double zx, double zy) {
  // Keeps the percent, the factor and its inverse together: 200 gives FZZX = 2 and FIZX = 0.5.
  // Callers keep the zoom above zero: ZoomStep drops zoom <= 0, and ApplyAutoZoom raises anything
  // below 1 to 1.
  FZoomX = zx;
  FZoomY = zy;
  FZZX = zx / 100.0;
  FZZY = zy / 100.0;
  FIZX = 100.0 / zx;
  FIZY = 100.0 / zy;
}

void TImageLibView::ArmDelayedFilter(bool changedX, bool changedY) {
  // The delay is armed only when it is enabled, a zoom filter is set, and an axis that moved is
  // not at 100 %. A scroll at 100 % never arms it, while at 150 % it arms four frames.
  if (FDelayZoomFilter && FZoomFilter != rfNone && ((changedX && FZoomX != 100) || (changedY && FZoomY != 100)))
    FDelayedFilterFrames = 4;
}

void TImageLibView::SetZoom(double zoom) { ZoomStep(zoom, true, true); }
void TImageLibView::SetZoomX(double zoom) { ZoomStep(zoom, true, false); }
void TImageLibView::SetZoomY(double zoom) { ZoomStep(zoom, false, true); }

// OnViewChanging hears the requested zoom before it is checked, even when it is then dropped for
// being zero or below, or for being unchanged on every axis that is asked for.
void TImageLibView::ZoomStep(double zoom, bool onX, bool onY) {
  StopSmoothScroll();
  DoViewChanging(ievgZoom, zoom);
  if (zoom <= 0) return;
  if ((!onX || zoom == FZoomX) && (!onY || zoom == FZoomY)) return;
  ArmDelayedFilter(onX, onY);
  FOutlinePause = 2;
  // A zoom of both axes holds the linked navigator's painting too.
  TImageLibView* navigator = onX && onY ? FNavigator : nullptr;
  LockPaint();
  if (navigator) navigator->LockPaint();
  if (onX && onY) ApplyZoom(zoom);
  else if (onX) ApplyZoomX(zoom);
  else ApplyZoomY(zoom);
  // Twice: the first pass may show or hide bars, which moves the extent.
  for (int pass = 0; pass < 2; ++pass) {
    FUpdateReason = urZoom;
    Update();
  }
  // The tables and the visible area are rebuilt once the final extent is known. The paint lock is
  // released without a refresh because the Invalidate below repaints.
  ComputeVisibleArea();
  BuildCoordinateTables();
  UnlockPaintNoRefresh();
  if (navigator) navigator->UnlockPaintNoRefresh();
  FWholeDirty = FDirty = true;
  Invalidate();
  DoViewChange(ievcZoom);
}

void TImageLibView::ApplyZoom(double zoom) {
  const int cx = GetViewWidth() / 2, cy = GetViewHeight() / 2;
  // The bitmap point under the view's centre is taken with the old inverse factor, before
  // SetZoomValues, and kept under the centre afterwards. View 400 wide (cx = 200), FViewX = 100,
  // offset 0, zoom 100 → 200: bx = 300, so the new FViewX is 300 × 2 − 200 = 400, then clamped to
  // the new maximum.
  const int bx = R((cx + FViewX - FOffsetX) * FIZX);
  const int by = R((cy + FViewY - FOffsetY) * FIZY);
  FViewX = R(bx * zoom / 100.0 - cx);
  FViewY = R(by * zoom / 100.0 - cy);
  SetZoomValues(zoom, zoom);
  ComputeImageExtent();
  BuildCoordinateTables();
  int maxX = 0, maxY = 0;
  GetMaxViewXY(maxX, maxY);
  FViewX = std::clamp(FViewX, 0, maxX);
  FViewY = std::clamp(FViewY, 0, maxY);
}

void TImageLibView::ApplyZoomX(double zoom) {
  const int cx = GetViewWidth() / 2;
  // As ApplyZoom, but only the horizontal axis keeps its centre.
  const int bx = R((cx + FViewX - FOffsetX) * FIZX);
  FViewX = R(bx * zoom / 100.0 - cx);
  SetZoomValues(zoom, FZoomY);
  ComputeImageExtent();
  BuildCoordinateTables();
  int maxX = 0, maxY = 0;
  GetMaxViewXY(maxX, maxY);
  FViewX = std::clamp(FViewX, 0, maxX);
}

void TImageLibView::ApplyZoomY(double zoom) {
  const int cy = GetViewHeight() / 2;
  // As ApplyZoom, but only the vertical axis keeps its centre.
  const int by = R((cy + FViewY - FOffsetY) * FIZY);
  FViewY = R(by * zoom / 100.0 - cy);
  SetZoomValues(FZoomX, zoom);
  ComputeImageExtent();
  BuildCoordinateTables();
  int maxX = 0, maxY = 0;
  GetMaxViewXY(maxX, maxY);
  FViewY = std::clamp(FViewY, 0, maxY);
}

void TImageLibView::ZoomAt(int x, int y, double zoom, bool centre) {
  LockPaint();
  if (FNavigator) FNavigator->LockPaint();
  DoViewChanging(ievgZoom, x);
  DoViewChanging(ievgZoom, y);
  // The bitmap pixel under (x, y) must be read before the zoom, because afterwards the same screen
  // point shows another pixel.
  const int bx = ScreenToBitmapX(x), by = ScreenToBitmapY(y);
  SetZoom(zoom);
  const double z = FZoomX / 100.0;
  // Centre puts that pixel in the middle of the view; otherwise it stays under (x, y). For x = 50,
  // bx = 100, zoom 200 % (z = 2), FViewX becomes 200 − 50 + 2 = 152.
  if (centre)
    SetViewXY(R(bx * z - GetViewWidth() / 2), R(by * z - GetViewHeight() / 2));
  else
    SetViewXY(R(bx * z - x + z), R(by * z - y + z));
  // SetZoom locked and unlocked paint inside this outer lock, so the refresh happens only here,
  // once.
  UnlockPaint();
  ComputeVisibleArea();
  BuildCoordinateTables();
  if (FNavigator) {
    FNavigator->UnlockPaintNoRefresh();
    SyncNavigator();
  }
}

bool TImageLibView::BorderedNoCtl3D() const { return !Ctl3D(); }

// Gives the margin on each side. The cropped style uses the system edge, the two shadow styles
// fixed widths of 5 and 9, and any other style the window border: the 3D edge, the thin border, or
// nothing when there is no single border.
void TImageLibView::FitMargins(int& mx, int& my) {
  switch (FBackgroundStyle) {
    case iebsCropped:
      mx = GetSystemMetrics(SM_CXEDGE);
      my = GetSystemMetrics(SM_CYEDGE);
      return;
    case iebsCropShadow:
      mx = my = 5;
      return;
    case iebsSoftShadow:
      mx = my = 9;
      return;
    default:
      break;
  }
  if (BorderStyle() == bsSingle) {
    mx = GetSystemMetrics(Ctl3D() ? SM_CXEDGE : SM_CXBORDER);
    my = GetSystemMetrics(Ctl3D() ? SM_CYEDGE : SM_CYBORDER);
  } else {
    mx = my = 0;
  }
}

double TImageLibView::GetFitZoom() {
  if (FBmpW <= 0 || FBmpH <= 0) return 100;
  int mx = 0, my = 0;
  FitMargins(mx, my);
  // Uses the control's full size less a margin on both sides, and the smaller of the two
  // percentages, so the whole bitmap fits. Width 420, height 320, margin 10, bitmap 800 x 400: zx
  // = 400 / 8 = 50 and zy = 300 / 4 = 75, so the result is 50.
  const double zx = (Width() - 2 * mx) / (FBmpW / 100.0);
  const double zy = (Height() - 2 * my) / (FBmpH / 100.0);
  return std::min(zx, zy);
}

void TImageLibView::Fit() {
  if (FBmpW == 0 || FBmpH == 0) return;
  if (HandleAllocated()) {
    // The bars are hidden before the zoom; the refreshes inside SetZoom show them again if the
    // fitted picture still needs them.
    if (FHBarShown) ShowScrollBar(Handle(), SB_HORZ, FALSE);
    if (FVBarShown) ShowScrollBar(Handle(), SB_VERT, FALSE);
    FHBarShown = FVBarShown = false;
  }
  SetZoom(GetFitZoom());
}

void TImageLibView::ZoomSelection(bool keepAspect, bool fireZoomIn) {
  if (!FSelected) return;
  int left = 0, top = 0, right = 0, bottom = 0;
  SelectedRect(left, top, right, bottom);
  // The selected rectangle is inclusive, hence the +1. A selection that starts off the bitmap, or
  // is under 2 pixels on a side, is left as it is.
  const int w = right - left + 1, h = bottom - top + 1;
  if (left < 0 || top < 0 || w < 2 || h < 2) return;
  Deselect();
  double z = std::min(Height() / (h / 100.0), Width() / (w / 100.0));
  if (fireZoomIn && OnZoomIn) OnZoomIn(this, z);
  if (keepAspect) {
    SetZoom(z);
  } else {
    SetZoomX(Width() / (w / 100.0));
    SetZoomY(Height() / (h / 100.0));
  }
  // Scrolls so the selection sits in the middle of the view. left = 100, w = 50, zoom 400 %, view
  // 400 wide: 400 − (400 − 200) / 2 = 300.
  SetViewXY(R(left * FZoomX / 100.0) - (GetViewWidth() - R(w * FZoomX / 100.0)) / 2,
            R(top * FZoomY / 100.0) - (GetViewHeight() - R(h * FZoomY / 100.0)) / 2);
}

void TImageLibView::SetZoomFilter(TResampleFilter filter) {
  // The requested filter is remembered even when it is already the one in use.
  FSavedZoomFilter = filter;
  if (filter == FZoomFilter) return;
  FZoomFilter = filter;
  Update();
}

void TImageLibView::SetAutoFit(bool value) {
  if (value == FAutoFit) return;
  FAutoFit = value;
  // Update applies the automatic zoom whenever any of the three auto flags is set.
  Update();
}
void TImageLibView::SetAutoStretch(bool value) {
  if (value == FAutoStretch) return;
  FAutoStretch = value;
  Update();
}
void TImageLibView::SetAutoShrink(bool value) {
  if (value == FAutoShrink) return;
  FAutoShrink = value;
  Update();
}

void TImageLibView::SetHorizontalAlignment(int value) {
  // 0 aligns to the left (or top), 1 centres, 2 aligns to the right (or bottom);
  // ComputeImageExtent applies it only when the picture is smaller than the view.
  FHAlign = value;
  FUpdateReason = urAlignment;
  Update();
}
void TImageLibView::SetVerticalAlignment(int value) {
  FVAlign = value;
  FUpdateReason = urAlignment;
  Update();
}
void TImageLibView::SetCenter(bool value) {
  FHAlign = FVAlign = value ? 1 : 0;
  FUpdateReason = urAlignment;
  Update();
}

// ---- scrolling ----

void TImageLibView::GetMaxViewXY(int& maxX, int& maxY) {
  // Gives the largest scroll position on each axis. When the scaled bitmap exceeds the view by
  // more than 10 pixels, one more bitmap pixel is counted (on equal zooms only if scroll bars are
  // enabled). Bitmap 1000 at 100 %, view 400: w becomes 1001 and maxX = 601. A bitmap no larger
  // than the control cannot scroll at all.
  const int vw = GetViewWidth(), vh = GetViewHeight();
  int w = R(FBmpW * FZZX), h = R(FBmpH * FZZY);
  // One more pixel of room lets the last column and row come fully into view.
  if (FZoomX != FZoomY) {
    if (vw + 10 < w) w = R((FBmpW + 1) * FZZX);
    if (vh + 10 < h) h = R((FBmpH + 1) * FZZY);
  } else if ((w > vw + 10 || h > vh + 10) && FScrollBars != ssNone) {
    w = R((FBmpW + 1) * FZZX);
    h = R((FBmpH + 1) * FZZY);
  }
  if (w < 1 || h < 1) {
    maxX = maxY = 0;
    return;
  }
  maxX = w - vw;
  if (maxX < 0 || ScreenToBitmapX(maxX) == 0) maxX = 0;
  maxY = h - vh;
  if (maxY < 0 || ScreenToBitmapY(maxY) == 0) maxY = 0;
  if (FZoomX != FZoomY) {
    if (Width() >= w) maxX = 0;
    if (Height() >= h) maxY = 0;
  } else if (Width() >= w && Height() >= h) {
    maxX = maxY = 0;
  }
}

void TImageLibView::SetViewX(int x) { SetViewXY(x, FViewY, true, false); }
void TImageLibView::SetViewY(int y) { SetViewXY(FViewX, y, false, true); }
void TImageLibView::SetViewXY(int x, int y) { SetViewXY(x, y, true, true); }

void TImageLibView::SetViewXY(int x, int y, bool horizontal, bool vertical) {
  if (horizontal) DoViewChanging(ievgHorizontalScroll, x);
  if (vertical) DoViewChanging(ievgVerticalScroll, y);
  // Each requested axis hears OnViewChanging first, even if the position does not change. A target
  // out of range is clamped, so a call that lands on the current position does nothing more.
  if ((!horizontal || x == FViewX) && (!vertical || y == FViewY)) return;
  int maxX = 0, maxY = 0;
  GetMaxViewXY(maxX, maxY);
  const int nx = horizontal ? std::clamp(x, 0, maxX) : FViewX;
  const int ny = vertical ? std::clamp(y, 0, maxY) : FViewY;
  const bool changedX = nx != FViewX, changedY = ny != FViewY;
  if (!changedX && !changedY) return;
  FViewX = nx;
  FViewY = ny;
  ArmDelayedFilter(changedX, changedY);
  FOutlinePause = 2;
  ComputeVisibleArea();
  BuildCoordinateTables();
  FDirty = true;
  FWholeDirty = true;
  Invalidate();
  DoViewChange(ievcScroll);
  if (HandleAllocated()) {
    // A thumb position is on the 0–65535 scale: the pixel position divided by the factor
    // UpdateScrollBarsPass worked out.
    if (changedX && (FScrollBars == ssHorizontal || FScrollBars == ssBoth) && FHBarShown)
      SetScrollBarPosition(Handle(), SB_HORZ, R(FViewX / FHScrollFactor), true, FFlatScrollBars);
    if (changedY && (FScrollBars == ssVertical || FScrollBars == ssBoth) && FVBarShown)
      SetScrollBarPosition(Handle(), SB_VERT, R(FViewY / FVScrollFactor), true, FFlatScrollBars);
  }
}

void TImageLibView::ScrollAxis(bool horizontal, int kind, int value) {
  const TIEScrollBarParams& p = horizontal ? FHScrollParams : FVScrollParams;
  const double zoom = horizontal ? FZoomX : FZoomY;
  // One bitmap pixel in screen pixels, at least 1: at 300 % a line step of -1 moves 3 pixels and a
  // step of 5 moves 15. A page step of -1 moves a whole view.
  const int pixel = std::max(R(zoom / 100.0), 1);
  const int line = p.LineStep == -1 ? pixel : pixel * p.LineStep;
  const int page = p.PageStep == -1 ? (horizontal ? GetViewWidth() : GetViewHeight()) : pixel * p.PageStep;
  const int current = horizontal ? FViewX : FViewY;
  int maxX = 0, maxY = 0;
  int target = 0;
  // Kind 0 jumps to value, 1 goes to the end, 3 and 4 move one line forward or back, 5 and 6 one
  // page. Any other kind, including the 2 sent for SB_TOP, goes to 0.
  switch (kind) {
    case 0: target = value; break;
    case 1:
      GetMaxViewXY(maxX, maxY);
      target = horizontal ? maxX : maxY;
      break;
    case 3: target = current + line; break;
    case 4: target = current - line; break;
    case 5: target = current + page; break;
    case 6: target = current - page; break;
    default: target = 0; break;
  }
  if (horizontal) SetViewX(target);
  else SetViewY(target);
}

void TImageLibView::ScrollHorizontal(int kind, int value) { ScrollAxis(true, kind, value); }
void TImageLibView::ScrollVertical(int kind, int value) { ScrollAxis(false, kind, value); }

void TImageLibView::HandleScrollMessage(TMessage& message, bool horizontal) {
  const WORD code = LOWORD(static_cast<DWORD>(message.WParam));
  // The 16-bit thumb position is scaled back to pixels with the factor set when the bar was last
  // filled in.
  const int pos = HIWORD(static_cast<DWORD>(message.WParam));
  const double factor = horizontal ? FHScrollFactor : FVScrollFactor;
  const TIEScrollBarParams& p = horizontal ? FHScrollParams : FVScrollParams;
  switch (code) {
    case SB_LINEUP: ScrollAxis(horizontal, 4, 0); break;
    case SB_LINEDOWN: ScrollAxis(horizontal, 3, 0); break;
    case SB_PAGEUP: ScrollAxis(horizontal, 6, 0); break;
    case SB_PAGEDOWN: ScrollAxis(horizontal, 5, 0); break;
    case SB_TOP: ScrollAxis(horizontal, 2, 0); break;
    case SB_BOTTOM: ScrollAxis(horizontal, 1, 0); break;
    case SB_THUMBPOSITION: ScrollAxis(horizontal, 0, R(pos * factor)); break;
    // Dragging the thumb moves the view only when tracking is enabled; otherwise the view moves on
    // SB_THUMBPOSITION, when the thumb is released.
    case SB_THUMBTRACK:
      if (p.Tracking) ScrollAxis(horizontal, 0, R(pos * factor));
      break;
    default: break;
  }
  message.Result = 0;
}

bool TImageLibView::DoMouseWheel(TShiftState shift, int wheelDelta, TPoint mousePos) {
  bool handled = false;
  // A handler that sets handled takes the notch completely.
  if (OnMouseWheel) OnMouseWheel(this, shift, wheelDelta, mousePos, handled);
  if (handled) return true;
  const TPoint p = ScreenToClient(mousePos);
  const bool ctrl = shift.Contains(ssCtrl);
  // Nothing done here: the notch goes on to the parent, as the wheel rule has it.
  if (FWheelParams.Action == 0 || FAutoFit) return false;
  // Turning the wheel away from the user (positive delta) scrolls back or zooms out, unless
  // InvertWheel is set.
  int d = wheelDelta > 0 ? -1 : 1;
  if (FWheelParams.InvertWheel) d = -d;
  if (FWheelParams.Action == 1) {
    int maxX = 0, maxY = 0;
    GetMaxViewXY(maxX, maxY);
    // Ctrl scrolls horizontally, as does a picture that can scroll only horizontally.
    const bool horizontal = ctrl || (maxX > 0 && maxY == 0);
    const double zoom = horizontal ? FZoomX : FZoomY;
    const int size = horizontal ? GetViewWidth() : GetViewHeight();
    // Variation 0 moves Value bitmap pixels (scaled by the zoom); otherwise it moves Value percent
    // of the view. Value 10, view 400: 40 pixels.
    const int step = FWheelParams.Variation == 0 ? d * FWheelParams.Value * std::max(R(zoom / 100.0), 1)
                                                 : d * std::max(R(size * FWheelParams.Value / 100.0), 1);
    if (horizontal) SetViewX(FViewX + step);
    else SetViewY(FViewY + step);
    return true;
  }
  if (FWheelParams.Action == 2) {
    // Variation 0 adds Value percentage points; otherwise Value percent of the current zoom. At
    // 200 % with Value 10 the zoom goes to 220 or 180. Both axes take FZoomX as their base.
    double z = FWheelParams.Variation == 0 ? FZoomX + d * FWheelParams.Value
                                           : FZoomX + d * std::max(R(FWheelParams.Value * FZoomX / 100.0), 1);
    if (z > FZoomX && OnZoomIn) OnZoomIn(this, z);
    else if (z < FZoomX && OnZoomOut) OnZoomOut(this, z);
    if (FWheelParams.ZoomPosition) ZoomAt(p.x, p.y, z, false);
    else SetZoom(z);
  }
  return true;
}

// ---- coordinates ----

int TImageLibView::Snap(int v, bool horizontal) const {
  // Moves a view position back to the first column of the bitmap pixel it falls in, so drawing
  // starts on a pixel boundary. With tables that give pixel 2 for column 7 and column 6 for pixel
  // 2, 7 becomes 6. Negative positions count as 0, and positions beyond the tables pass through
  // unchanged.
  const AxisTables& t = horizontal ? FTablesX : FTablesY;
  if (v < 0) v = 0;
  if (v < static_cast<int>(t.v2b.size())) {
    const int b = t.v2b[size_t(v)];
    if (b >= 0 && b < static_cast<int>(t.b2v.size())) return t.b2v[size_t(b)];
  }
  return v;
}

int TImageLibView::ScreenToBitmapX(int x) {
  const int xx = x - FOffsetX;
  // Inside the drawn area the table answers, indexed from the snapped scroll position, so the
  // result matches the pixel painted there.
  if (xx >= 0 && xx < FDrawW) {
    const int i = Snap(FViewX, true) + xx;
    if (i >= 0 && i < static_cast<int>(FTablesX.v2b.size())) return FTablesX.v2b[size_t(i)];
  }
  // Beyond the drawn area too, above 100 % a column names the pixel it would show.
  if (FZoomX > 100) return static_cast<int>(std::floor(xx * FIZX)) + FSrcX;
  // Outside the drawn area the result is computed: above 100 % it is floored, so at 200 % an xx of
  // −3 gives −2 + FSrcX; at or below 100 % it is rounded.
  return R(xx * FIZX + FSrcX);
}

int TImageLibView::ScreenToBitmapY(int y) {
  const int yy = y - FOffsetY;
  if (yy >= 0 && yy < FDrawH) {
    const int i = Snap(FViewY, false) + yy;
    if (i >= 0 && i < static_cast<int>(FTablesY.v2b.size())) return FTablesY.v2b[size_t(i)];
  }
  if (FZoomY > 100) return static_cast<int>(std::floor(yy * FIZY)) + FSrcY;
  return R(yy * FIZY + FSrcY);
}

int TImageLibView::BitmapToScreenX(int bx) {
  const int s = Snap(FViewX, true);
  const int d = bx - FSrcX;
  const int length = R(FScrW * FIZX);
  // The table is used for pixels within the visible source span; other pixels are placed by
  // arithmetic from the snapped position.
  if (d >= 0 && d < length && bx < static_cast<int>(FTablesX.b2v.size())) return FTablesX.b2v[size_t(bx)] - s + FOffsetX;
  return R((bx - R(s * FIZX)) * FZZX + FOffsetX);
}

int TImageLibView::BitmapToScreenY(int by) {
  const int s = Snap(FViewY, false);
  const int d = by - FSrcY;
  const int length = R(FScrH * FIZY);
  if (d >= 0 && d < length && by < static_cast<int>(FTablesY.b2v.size())) return FTablesY.b2v[size_t(by)] - s + FOffsetY;
  return R((by - R(s * FIZY)) * FZZY + FOffsetY);
}

void TImageLibView::ComputeImageExtent() {
  // The extent is the whole scaled bitmap, and the drawn part is at most the view. When the
  // picture is smaller than the view, the alignment moves it: view 400, extent 300, centred, gives
  // an offset of 50.
  FExtentX = R(FBmpW * FZZX);
  FExtentY = R(FBmpH * FZZY);
  FOffsetX = FOffsetY = 0;
  const int vw = GetViewWidth(), vh = GetViewHeight();
  FDrawW = std::min(FExtentX, vw);
  FDrawH = std::min(FExtentY, vh);
  if (FDrawW < vw) {
    if (FHAlign == 1) FOffsetX = (vw - FDrawW) / 2;
    else if (FHAlign == 2) FOffsetX = vw - FDrawW;
  }
  if (FDrawH < vh) {
    if (FVAlign == 1) FOffsetY = (vh - FDrawH) / 2;
    else if (FVAlign == 2) FOffsetY = vh - FDrawH;
  }
}

void TImageLibView::BuildAxisTable(bool horizontal) {
  AxisTables& t = horizontal ? FTablesX : FTablesY;
  const double zoom = horizontal ? FZoomX : FZoomY;
  const int extent = horizontal ? FExtentX : FExtentY;
  const int draw = horizontal ? FDrawW : FDrawH;
  const int size = horizontal ? FBmpW : FBmpH;
  const int span = extent + draw;
  // The tables are rebuilt only when the zoom, the span or the bitmap size changes, so scrolling
  // alone reuses them.
  if (t.zoom == zoom && t.span == span && t.bitmapSize == size) return;
  t.zoom = zoom;
  t.span = span;
  t.bitmapSize = size;
  // Nothing drawn leaves both tables empty, and the coordinate mapping then falls back to
  // arithmetic.
  if (draw <= 0) {
    t.v2b.clear();
    t.b2v.clear();
    return;
  }
  // Above 100 % the tables truncate, as the renderer's maps do, so a column
  // names the pixel painted there.
  IEBuildViewZoomTables(zoom, span, size, t.v2b, t.b2v);
}

void TImageLibView::BuildCoordinateTables() {
  BuildAxisTable(true);
  BuildAxisTable(false);
}

void TImageLibView::ComputeVisibleAxis(bool horizontal) {
  const int extent = horizontal ? FExtentX : FExtentY;
  if (extent == 0) return;
  const int size = horizontal ? FBmpW : FBmpH;
  const int draw = horizontal ? FDrawW : FDrawH;
  const double z = horizontal ? FZZX : FZZY;
  const int s = Snap(horizontal ? FViewX : FViewY, horizontal);
  // The source start and length are proportional to the snapped position and the drawn width. Size
  // 1000, extent 2000, s = 400, draw 500: src = 200, srcSize = 250, screen = 500.
  int src = R(double(s) * size / extent);
  int srcSize = R(double(draw) * size / extent);
  if (src + srcSize > size) srcSize -= 1;
  src = std::clamp(src, 0, std::max(size - 1, 0));
  srcSize = std::clamp(srcSize, 0, size - src);
  int screen = draw;
  // When a zoom above 100 % leaves the scaled source short of the drawn width, one more source
  // pixel is taken if the bitmap has one.
  if (z > 1) {
    screen = R(srcSize * z);
    if (screen < draw && src + srcSize < size) {
      ++srcSize;
      screen = R(srcSize * z);
    }
  }
  if (horizontal) {
    FSrcX = src;
    FSrcW = srcSize;
    FScrW = screen;
  } else {
    FSrcY = src;
    FSrcH = srcSize;
    FScrH = screen;
  }
}

void TImageLibView::ComputeVisibleArea() {
  // The tables come first, because Snap inside ComputeVisibleAxis reads them.
  BuildCoordinateTables();
  ComputeVisibleAxis(true);
  ComputeVisibleAxis(false);
}

// ---- refresh ----

double TImageLibView::ComputeAutoZoom(int width, int height, bool shrink, bool stretch, int areaW, int areaH) {
  if (width == 0 || height == 0 || areaW <= 0 || areaH <= 0) return 100;
  // The axis that fits least decides whether the bitmap counts as larger. Bitmap 800 x 600 in a
  // 400 x 400 area: 2 > 1.5, so the test is 400 < 800, and a shrinking view takes the fit zoom.
  const bool larger = double(width) / areaW > double(height) / areaH ? areaW < width : areaH < height;
  // GetFitZoom works with its own margins and the control's size; areaW and areaH serve only to
  // choose the case.
  if ((larger && shrink) || (!larger && stretch)) return GetFitZoom();
  return 100;
}

void TImageLibView::ApplyAutoZoom() {
  DoViewChanging(ievgZoom, FZoomX);
  int mx = 0, my = 0;
  switch (FBackgroundStyle) {
    case iebsCropped:
      mx = GetSystemMetrics(SM_CXEDGE);
      my = GetSystemMetrics(SM_CYEDGE);
      break;
    case iebsCropShadow: mx = my = 5; break;
    case iebsSoftShadow: mx = my = 9; break;
    default:
      // Without a cropped or shadow style, the margin is half the difference between the control
      // and its client area, that is, the border.
      mx = (Width() - GetViewWidth()) / 2;
      my = (Height() - GetViewHeight()) / 2;
      break;
  }
  double z = 100;
  if (FBmpW > 1 || FBmpH > 1) {
    try {
      z = ComputeAutoZoom(FBmpW, FBmpH, FAutoShrink || FAutoFit, FAutoStretch || FAutoFit,
                          GetViewWidth() - 2 * mx, GetViewHeight() - 2 * my);
    } catch (...) {
      z = 100;
    }
  }
  // The zoom is set directly, never below 1, without ZoomStep's delayed filter or outline pause;
  // both are cleared here.
  if (z < 1) z = 1;
  SetZoomValues(z, z);
  ComputeImageExtent();
  ComputeVisibleArea();
  DoViewChange(ievcZoom);
  FDelayedFilterFrames = 0;
  FOutlinePause = 0;
}

void TImageLibView::CheckMaskAndAlphaSize() {
  if (FMask->Width() != FBmpW || FMask->Height() != FBmpH) {
    // An active selection survives a size change by resizing the mask; without one, the mask is
    // allocated again at the new size.
    if (FSelected) {
      FMask->Resize(FBmpW, FBmpH);
      FMask->UpdateBoundingBox();
      FMask->CheckFull();
    } else {
      FMask->Allocate(FBmpW, FBmpH, FMaskDepth);
    }
  }
  if (FIEBitmap->HasAlphaChannel()) {
    TIEBitmap* alpha = FIEBitmap->AlphaChannel();
    if (alpha->Width() != FIEBitmap->Width() || alpha->Height() != FIEBitmap->Height()) {
      // An alpha channel of the wrong size is replaced by a fully opaque one of the bitmap's size.
      alpha->Allocate(FIEBitmap->Width(), FIEBitmap->Height(), ie8g);
      alpha->Fill(255);
      alpha->SetFull(true);
    }
  }
}

void TImageLibView::UpdateScrollBarsPass(bool& viewSizeChanged) {
  const int vw = GetViewWidth(), vh = GetViewHeight();
  FLastViewW = vw;
  FLastViewH = vh;
  ComputeImageExtent();
  ComputeVisibleArea();
  int maxX = 0, maxY = 0;
  GetMaxViewXY(maxX, maxY);
  // A view that shrank, or a picture that got smaller, can leave the scroll position past its
  // maximum: it is pulled back, with the usual events.
  if (FViewX > maxX || FViewY > maxY) {
    DoViewChanging(ievgHorizontalScroll, std::min(FViewX, maxX));
    DoViewChanging(ievgVerticalScroll, std::min(FViewY, maxY));
    FViewX = std::min(FViewX, maxX);
    FViewY = std::min(FViewY, maxY);
    ComputeVisibleArea();
    DoViewChange(ievcScroll);
  }
  auto setBar = [&](int bar, bool wanted, int maximum, int viewSize, int position, bool& shown, double& factor) {
    if (!wanted) return;
    if (maximum < 1) {
      shown = FShowDisabledBars;
      ShowScrollBarEx(Handle(), bar, shown, FFlatScrollBars);
      return;
    }
    shown = true;
    // The factor maps view size plus maximum onto a 16-bit range. View 400 and maximum 601 give
    // 1001 / 65536 ≈ 0.0153, so the page is about 26188 and a position of 300 becomes about 19640.
    factor = double(viewSize + maximum) / 65536.0;
    SetScrollBarParams(Handle(), bar, 0, 65535, R(viewSize / factor), R(position / factor), true, FFlatScrollBars);
    ShowScrollBarEx(Handle(), bar, true, FFlatScrollBars);
  };
  try {
    setBar(SB_HORZ, FScrollBars == ssHorizontal || FScrollBars == ssBoth, maxX, vw, FViewX, FHBarShown,
           FHScrollFactor);
    setBar(SB_VERT, FScrollBars == ssVertical || FScrollBars == ssBoth, maxY, vh, FViewY, FVBarShown,
           FVScrollFactor);
  } catch (...) {
  }
  // Showing or hiding a bar changes the client size; Update reads this flag to decide whether to
  // run again.
  viewSizeChanged = GetViewWidth() != vw || GetViewHeight() != vh;
}

void TImageLibView::Update() {
  // An Update that is locked, or that comes from inside another Update (through a resize, for
  // example), is dropped.
  if (FUpdateLock != 0 || FInsideUpdate) return;
  FInsideUpdate = true;
  const TUpdateReason reason = FUpdateReason;
  try {
    // Only the layer marked as changed drops its cache; with no valid mark, every layer does.
    if (FChangedLayer >= 0 && FChangedLayer < GetLayersCount()) FLayers[size_t(FChangedLayer)]->DropCache();
    else
      for (auto& l : FLayers) l->DropCache();
    FChangedLayer = -1;
    SyncLayers();
    if ((FAutoFit || FAutoStretch || FAutoShrink) && FBmpW != 0 && FBmpH != 0) ApplyAutoZoom();
    CheckMaskAndAlphaSize();
    if (HandleAllocated() && HasParentWindow()) {
      bool changed = false;
      UpdateScrollBarsPass(changed);
      if (changed && !FUpdateReentered) {
        // A bar appeared or went away: the view size changed, so once more.
        FUpdateReentered = true;
        // FUpdateReentered allows one nested pass only. FInsideUpdate is lowered so the nested
        // call is not refused, and the nested call sees the same reason.
        FInsideUpdate = false;
        FUpdateReason = reason;
        Update();
        FInsideUpdate = true;
        FUpdateReentered = false;
      }
    }
    ComputeImageExtent();
    ComputeVisibleArea();
    FDirty = true;
    FWholeDirty = true;
    if (HasParentWindow()) Invalidate();
    if (FNavigator && FNavigator->PaintLockCount() == 0) {
      // The navigator is refreshed only when the picture itself may have changed (reason urNone);
      // a zoom, size or alignment change only moves its frame.
      if (reason == urNone) FNavigator->Update();
      SyncNavigator();
    }
  } catch (...) {
    FInsideUpdate = false;
    FUpdateReason = urNone;
    // Even on an exception the guard and the reason are cleared before it propagates, so later
    // refreshes are not blocked.
    throw;
  }
  FInsideUpdate = false;
  FUpdateReason = urNone;
}

void TImageLibView::Resize() {
  // A transition paints frames of the old size onto the canvas.
  StopTransition();
  TIEView::Resize();
  // A resize caused by Update itself, such as a bar appearing, is handled by Update's own second
  // pass.
  if (FInsideUpdate) return;
  FUpdateReason = urSize;
  Update();
}

void TImageLibView::RecreateWindow() {
  // Here a new border or Ctl3D setting changes the client size, so the view is laid out again
  // instead of only repainted.
  FUpdateReason = urSize;
  Update();
}

void TImageLibView::Assign(TObject* source) {
  // A nil source clears the picture. A view or a framework bitmap is copied; any other source is
  // ignored.
  if (!source) {
    Clear();
    return;
  }
  if (auto* view = dynamic_cast<TImageLibView*>(source)) {
    FIEBitmap->Assign(view->GetIEBitmap());
    // The base setter changes the colour without this class's refresh and event; the Update and
    // ImageChange below cover both.
    TIEView::SetBackground(view->Background());
    SetDPI(view->DpiX(), view->DpiY());
    Update();
    ImageChange();
    return;
  }
  if (auto* bitmap = dynamic_cast<TBitmap*>(source)) {
    FIEBitmap->CopyFromTBitmap(*bitmap);
    // A framework bitmap comes in as 24-bit RGB unless it is 1-bit.
    if (FIEBitmap->PixelFormat() != ie1g && FIEBitmap->PixelFormat() != ie24RGB)
      FIEBitmap->ConvertToPixelFormat(ie24RGB);
    Update();
    ImageChange();
  }
}

void TImageLibView::Clear() {
  // The picture keeps its size and is filled with the background; RemoveAlphaChannel then
  // refreshes.
  FIEBitmap->Fill(ColorToRGB(FBackground));
  RemoveAlphaChannel(false);
}

void TImageLibView::Blank() {
  StopTransition();
  SetPlaying(false);
  StopPlayTimer();
  // A 1 x 1 bitmap counts as empty, and FImageSet is cleared after Clear, so IsEmpty is true
  // afterwards.
  FIEBitmap->Allocate(1, 1, ie24RGB);
  Clear();
  FImageSet = false;
}

void TImageLibView::SetEnableAlphaChannel(bool value) {
  FEnableAlpha = value;
  Update();
}

// ---- layers: layer 0 and the list ----

TIELayer* TImageLibView::GetLayer(int index) {
  // An index out of range gives nullptr, and the layer methods below then do nothing.
  if (index < 0 || index >= GetLayersCount()) return nullptr;
  return FLayers[size_t(index)].get();
}

TIEBitmap* TImageLibView::LayerBitmap(int index) {
  TIELayer* l = GetLayer(index);
  return l ? l->Bitmap() : nullptr;
}

std::array<uint8_t, 16> TImageLibView::LayerGUID(int index) {
  TIELayer* l = GetLayer(index);
  return l ? l->GUID() : std::array<uint8_t, 16>{};
}

void TImageLibView::SaveLayerToStream(int index, TStream& stream, bool withBitmap) {
  if (TIELayer* l = GetLayer(index)) l->SaveToStream(stream, withBitmap);
}

void TImageLibView::LoadLayerFromStream(int index, TStream& stream) {
  if (TIELayer* l = GetLayer(index)) {
    l->LoadFromStream(stream);
    // The view refreshes only when a layer was found and loaded.
    Update();
  }
}


void TImageLibView::SyncLayers() {
  if (FLayers.empty()) return;
  // A framework bitmap resized or redrawn behind our back is taken as it is now.
  if (FLegacyBitmap && FIEBitmap->Location() == ieTBitmap) {
    if (TBitmap* b = FIEBitmap->VclBitmap()) {
      if (b->GetWidth() != FIEBitmap->Width() || b->GetHeight() != FIEBitmap->Height()) FIEBitmap->SyncFromTBitmap();
    }
  }
  TIELayer* current = CurrentLayerRecord();
  // The current layer's record points back at FIEBitmap in case the current bitmap was replaced
  // directly.
  if (current && current->Bitmap() != FIEBitmap) current->SetBitmap(FIEBitmap, current->OwnsBitmap());
  TIEBitmap* b0 = Layer0()->Bitmap();
  // The picture size always comes from layer 0, whichever layer is current.
  FBmpW = b0->Width();
  FBmpH = b0->Height();
  if (FLayersExtend && FLayers.size() > 1) ExtendLayers();
}

// Every layer as large as the largest: a smaller one grows at its right and
// bottom, in the background colour and, where it has alpha, transparent.
void TImageLibView::ExtendLayers() {
  int width = 0, height = 0;
  for (const auto& l : FLayers) {
    width = std::max(width, l->Bitmap()->Width());
    height = std::max(height, l->Bitmap()->Height());
  }
  // Layers all empty: nothing to grow.
  if (width < 1 || height < 1) return;
  for (const auto& l : FLayers) {
    TIEBitmap* b = l->Bitmap();
    // Empty layers and layers already at the largest size are left alone; every grown layer drops
    // its cache.
    if (b->IsEmpty() || (b->Width() == width && b->Height() == height)) continue;
    b->Resize(width, height, double(Background()), 0, 0, 0);
    l->DropCache();
  }
  FBmpW = width;
  FBmpH = height;
}

void TImageLibView::AttachBitmap(TIEBitmap* bitmap) {
  TIELayer* layer = CurrentLayerRecord();
  if (!layer) return;
  // Without a bitmap, the layer gets a new one it owns; a given bitmap is attached but not owned
  // (false).
  if (!bitmap) {
    auto* own = new TIEBitmap();
    layer->SetBitmap(own, true);
    FIEBitmap = own;
  } else {
    layer->SetBitmap(bitmap, false);
    FIEBitmap = bitmap;
  }
  // Legacy mode follows where the new bitmap keeps its pixels. The handlers hear of the change
  // before the refresh.
  FLegacyBitmap = FIEBitmap->Location() == ieTBitmap;
  NotifyBitmapChange();
  Update();
}

void TImageLibView::SetCurrentLayer(int index) {
  if (index < 0 || index >= GetLayersCount() || index == FCurrentLayer) return;
  // The leaving layer is handed the current bitmap first, in case FIEBitmap was replaced while it
  // was current.
  CurrentLayerRecord()->SetBitmap(FIEBitmap, CurrentLayerRecord()->OwnsBitmap());
  const bool hadSelection = FSelected;
  if (hadSelection) SaveSelection();
  while (FHonourSelectable && index > 0 && !FLayers[size_t(index)]->Selectable) --index;
  FCurrentLayer = index;
  FIEBitmap = FLayers[size_t(index)]->Bitmap();
  if (hadSelection) RestoreSelection(true, 2);
  NotifyBitmapChange();
  Update();
}

void TImageLibView::DoLayerNotify(int layer, int event) {
  if (!OnLayerNotify) return;
  // The handler sees the saved selection base; the current one is put back after the call.
  const TIESelectionBase base = FSelectionBase;
  FSelectionBase = FSavedSelectionBase;
  OnLayerNotify(this, layer, event);
  FSelectionBase = base;
}

// ---- legacy bitmap ----

void TImageLibView::SetLegacyBitmap(bool value) {
  if (value == FLegacyBitmap) return;
  if (value) {
    // If the bitmap cannot move to a framework bitmap, nothing changes and no handler is told.
    if (!FIEBitmap->SetLocation(ieTBitmap)) return;
  } else {
    FIEBitmap->SetLocation(ieFile);
  }
  FLegacyBitmap = value;
  NotifyBitmapChange();
  Update();
}

TBitmap* TImageLibView::GetBackBufferBitmap() {
  // The back buffer is made ready on each request before its framework bitmap is returned.
  EnsureBackBuffer();
  return FBackBuffer->VclBitmap();
}

void TImageLibView::Notification(TComponent* component, TOperation operation) {
  TIEView::Notification(component, operation);
  if (operation != opRemove) return;
  // A linked component that is being removed is forgotten here, so the destructor and later calls
  // do not reach it.
  if (component == FNavigator) FNavigator = nullptr;
  if (component == FIO) FIO = nullptr;
  if (component == FProc) FProc = nullptr;
}
