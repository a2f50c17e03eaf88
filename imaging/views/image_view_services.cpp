// What connects the image view with other components: the input/output and
// processing components it makes on first use, playback of multi-frame files,
// a linked navigator view and the auxiliary objects; and the view's cursors.
#include <algorithm>
#include <cstdio>

#include "imaging/io/ie_video_graph.h"
#include "imaging/io/image_lib_io.h"
#include "imaging/io/io_params.h"
#include "imaging/views/image_view.h"
#include "platform/rtl/rounding.h"
#include "platform/ui/cursors.h"
#include "platform/ui/forms.h"
#include "platform/win/resources.h"

namespace {

// Playback uses this single timer id on the view's window handle, so setting it again replaces the
// running play timer rather than adding one.
constexpr UINT_PTR kPlayTimerId = 1;

}  // namespace

// ---- the video graph of the attached component ----

TIEVideoGraph* TImageLibView::PostedVideoGraph(const TMessage& message) {
  // The graph comes as a pointer in the message's LParam. It is accepted only when it equals the
  // graph FIO holds now, so a message from a graph that has since been replaced, or one arriving
  // before FIO exists, yields nullptr and is ignored.
  auto* posted = reinterpret_cast<TIEVideoGraph*>(message.LParam);
  if (posted == nullptr || FIO == nullptr || FIO->DirectShowIfMade() != posted) return nullptr;
  return posted;
}

void TImageLibView::HandleVideoFrame(TMessage& message) {
  TIEVideoGraph* graph = PostedVideoGraph(message);
  if (graph == nullptr) return;
  // No new frame is posted while this one is handled.
  graph->SetFramePending(false);
  if (graph->IsGraphBuilt() && OnDShowNewFrame) OnDShowNewFrame(this);
  // Set again on every path past the graph check, including when the graph is not built, so frame
  // posting resumes after the handler returns.
  graph->SetFramePending(true);
}

void TImageLibView::HandleVideoEvent(TMessage& message) {
  TIEVideoGraph* graph = PostedVideoGraph(message);
  if (graph == nullptr || !graph->IsGraphBuilt()) return;
  // An OnDShowEvent handler takes over event handling entirely. Without one, the view reads one
  // pending graph event itself; code 1 marks the graph at end of stream, and any other code is
  // read and dropped.
  if (OnDShowEvent) {
    OnDShowEvent(this);
    return;
  }
  int code = 0;
  if (graph->GetGraphEvent(code) && code == 1) graph->SetEndOfStream(true);
}

void TImageLibView::PaintVideo(TCanvas* canvas) {
  if (FIO == nullptr) return;
  // The window may have been made again since the graph was bound.
  FIO->RebindCaptureWindow();
  TIEVideoGraph* graph = FIO->DirectShowIfMade();
  // Nothing is drawn unless the graph is built and its state is nonzero.
  if (graph == nullptr || !graph->IsGraphBuilt() || graph->GetGraphState() == 0) return;
  TIELayer* layer = CurrentLayerRecord();
  int nativeW = 0, nativeH = 0;
  graph->GetNativeVideoSize(nativeW, nativeH);
  if (layer == nullptr || nativeW <= 0 || nativeH <= 0) return;
  // The layer's place on screen, and the part of the video that falls in the
  // view when the layer reaches past it.
  const int x0 = BitmapToScreenX(layer->PosX), y0 = BitmapToScreenY(layer->PosY);
  const int x1 = BitmapToScreenX(layer->PosX + layer->GetDisplayWidth());
  const int y1 = BitmapToScreenY(layer->PosY + layer->GetDisplayHeight());
  // A layer of zero or negative on-screen size leaves nothing to draw, and it would make the scale
  // below divide by zero.
  if (x1 <= x0 || y1 <= y0) return;
  const RECT dest{std::max(x0, 0), std::max(y0, 0), std::min(x1, GetViewWidth()), std::min(y1, GetViewHeight())};
  if (dest.right <= dest.left || dest.bottom <= dest.top) return;
  // Maps screen coordinate v inside the layer's span to a native video pixel, in 64 bits so (v -
  // from) * native cannot overflow int. For example, x0 = -100, x1 = 300 and nativeW = 800 with
  // dest.left 0 give 100 * 800 / 400 = 200, so the 200 video columns lying off screen are skipped.
  const auto scale = [](int v, int from, int span, int native) {
    return int(int64_t(v - from) * native / span);
  };
  const RECT source{scale(dest.left, x0, x1 - x0, nativeW), scale(dest.top, y0, y1 - y0, nativeH),
                    scale(dest.right, x0, x1 - x0, nativeW), scale(dest.bottom, y0, y1 - y0, nativeH)};
  // The rectangles go to the graph first; it then repaints into the view's window and the canvas's
  // device context.
  graph->SetVideoRect(source, dest);
  graph->RepaintVideo(Handle(), canvas->Handle());
}

// ---- attached components ----

TImageLibIO* TImageLibView::GetIO() {
  // Made on the first call. The view's handlers at that moment are copied over, and later changes
  // reach it through CopyHandlersToComponents.
  if (!FIO) {
    FIO = new TImageLibIO(this);
    FIO->SetAttachedImageLib(this);
    FIO->OnProgress = FOnProgress;
    FIO->OnFinishWork = FOnFinishWork;
  }
  return FIO;
}

// Same as GetIO, but the processing component also receives the undo handler, which the
// input/output component is never given.
TImageLibProc* TImageLibView::GetProc() {
  if (!FProc) {
    FProc = new TImageLibProc(this);
    FProc->SetAttachedImageLib(this);
    FProc->OnProgress = FOnProgress;
    FProc->OnFinishWork = FOnFinishWork;
    FProc->OnSaveUndo = FOnSaveUndo;
  }
  return FProc;
}

// Pushes the current handlers into whichever components already exist; a component not made yet
// gets them when GetIO or GetProc creates it.
void TImageLibView::CopyHandlersToComponents() {
  if (FIO) {
    FIO->OnProgress = FOnProgress;
    FIO->OnFinishWork = FOnFinishWork;
  }
  if (FProc) {
    FProc->OnProgress = FOnProgress;
    FProc->OnFinishWork = FOnFinishWork;
    FProc->OnSaveUndo = FOnSaveUndo;
  }
}

void TImageLibView::SetOnProgress(TIEProgressEvent handler) {
  FOnProgress = std::move(handler);
  CopyHandlersToComponents();
}

void TImageLibView::SetOnFinishWork(TNotifyEvent handler) {
  FOnFinishWork = std::move(handler);
  CopyHandlersToComponents();
}

TIEProgressEvent TImageLibView::GetOnProgress() { return FOnProgress; }
TNotifyEvent TImageLibView::GetOnFinishWork() { return FOnFinishWork; }

void TImageLibView::SetOnSaveUndo(TIESaveUndoEvent handler) {
  FOnSaveUndo = std::move(handler);
  CopyHandlersToComponents();
}

// ---- playback ----

void TImageLibView::SetPlaying(bool value) {
  // Setting the same value again does nothing, so a running timer is not restarted mid-frame.
  if (value == FPlaying) return;
  FPlaying = value;
  if (value) StartPlayTimer();
  else StopPlayTimer();
}

void TImageLibView::StartPlayTimer() {
  // Stopping first leaves no earlier timer behind, whatever state the caller left.
  StopPlayTimer();
  if (!FPlaying) return;
  // The delay in milliseconds comes from the loaded file's params and stays 0 for a single image
  // or any other file type. GifDelay is in hundredths of a second, so 8 gives 80 ms; AviFrameDelay
  // is only rounded.
  FPlayDelay = 0;
  if (FIO && FIO->Params().ImageCount >= 2) {
    if (FIO->Params().FileType == 2) FPlayDelay = FIO->Params().GifDelay * 10;
    else if (FIO->Params().FileType == 15) FPlayDelay = static_cast<int>(Round(FIO->Params().AviFrameDelay));
  }
  // Without a parent window, a window handle or a positive delay, no timer is set. FPlaying stays
  // true but FPlayTimerRunning stays false, so nothing advances until StartPlayTimer runs again.
  if (HasParentWindow() && HandleAllocated() && FPlayDelay > 0) {
    SetTimer(Handle(), kPlayTimerId, UINT(FPlayDelay), nullptr);
    FPlayTimerRunning = true;
  }
}

void TImageLibView::StopPlayTimer() {
  if (!FPlayTimerRunning) return;
  // KillTimer is called only while the handle exists; the flag is cleared either way so a later
  // start is not blocked.
  if (HandleAllocated()) KillTimer(Handle(), kPlayTimerId);
  FPlayTimerRunning = false;
}

void TImageLibView::PlayTimerFired() {
  // The timer is stopped on each tick and started afresh afterwards, so each frame waits the delay
  // StartPlayTimer reads from the params after the seek.
  StopPlayTimer();
  if (!FIO) return;
  const TIOParamsVals& p = FIO->Params();
  // The next frame through the component's page stepping, which reloads the
  // file at the new index; after the last, the first, where playback ends
  // unless it loops.
  if (p.ImageIndex < p.ImageCount - 1) {
    FIO->SeekPage(2, std::string());
  } else {
    FIO->SeekPage(0, std::string());
    if (!FPlayLoop) FPlaying = false;
  }
  // An abort in the component, or playback that ended without looping, leaves the timer off.
  if (FPlaying && !FIO->Aborting()) StartPlayTimer();
  else StopPlayTimer();
}

// ---- navigator ----

void TImageLibView::SetNavigator(TImageLibView* navigator, int options) {
  // The previous navigator is released first: its selection handler, the shared bitmap, the
  // navigator flags and the free notification.
  if (FNavigator) {
    FNavigator->OnSelectionChanging = nullptr;
    FNavigator->AttachBitmap(nullptr);
    FNavigator->FIsNavigator = false;
    FNavigator->FNavigatorOf = nullptr;
    FNavigator->RemoveFreeNotification(this);
  }
  FNavigator = navigator;
  // Passing nullptr only detaches.
  if (!navigator) return;
  navigator->FIsNavigator = true;
  navigator->FNavigatorOf = this;
  // The navigator shows this view's own bitmap, fitted whole, and takes only a movable,
  // scroll-capable selection that stands for this view's visible area.
  navigator->SetEnableAlphaChannel(FEnableAlpha);
  navigator->SetAutoFit(true);
  navigator->SetMouseInteract(TIEMouseInteract{miSelect});
  navigator->SetSelectionBase(iesbBitmap);
  navigator->SetSelectionOptions(TIESelectionOptionsSet{iesoMoveable, iesoCanScroll});
  navigator->AttachBitmap(FIEBitmap);
  // Moving that selection calls back into this view, which scrolls to follow it.
  navigator->OnSelectionChanging = [this](TObject* sender) { NavigatorSelectionChanging(sender); };
  FNavigatorOptions = options;
  navigator->FNavigatorOptions = options;
  // Bit 1 of options also lets the navigator's mouse wheel zoom this view.
  if (options & 1)
    navigator->OnMouseWheel = [this](TObject* s, TShiftState sh, int d, TPoint p, bool& h) {
      NavigatorMouseWheel(s, sh, d, p, h);
    };
  // Asks the framework to tell this view when the navigator is destroyed.
  navigator->FreeNotification(this);
  // The selection is placed at once to match the current view.
  SyncNavigator();
}

void TImageLibView::SyncNavigator() {
  // Skipped while paint is locked or while a navigator change is being applied.
  // FNavigatorReentered breaks the loop in which Select fires the navigator's OnSelectionChanging,
  // which would call NavigatorSelectionChanging and scroll this view again.
  if (!FNavigator || FNavigatorReentered || FPaintLock > 0) return;
  FNavigatorReentered = true;
  Invalidate();
  // The visible drawing area, from FOffsetX to FOffsetX + FDrawW and likewise in y, converted to
  // bitmap coordinates. Its width and height go to SetSelectionFixedSize before Select places it.
  const int a = ScreenToBitmapX(FOffsetX), b = ScreenToBitmapY(FOffsetY);
  const int c = ScreenToBitmapX(FOffsetX + FDrawW), d = ScreenToBitmapY(FOffsetY + FDrawH);
  FNavigator->SetSelectionFixedSize(c - a, d - b);
  FNavigator->SetSelectionAspectRatio(0);
  FNavigator->Select(a, b, c, d, 0);
  FNavigatorReentered = false;
}

void TImageLibView::NavigatorSelectionChanging(TObject*) {
  if (FNavigatorReentered || !FNavigator) return;
  // The flag stops the feedback in the other direction: anything SetViewXY triggers that reaches
  // SyncNavigator returns without moving the selection.
  FNavigatorReentered = true;
  int left = 0, top = 0, right = 0, bottom = 0;
  FNavigator->SelectedRect(left, top, right, bottom);
  // The selection's top-left corner in bitmap pixels becomes a view offset scaled by the zoom
  // percentage; for example, left 50 at FZoomX 200 gives 100.
  SetViewXY(static_cast<int>(Round(left * FZoomX / 100.0)), static_cast<int>(Round(top * FZoomX / 100.0)));
  FNavigatorReentered = false;
}

void TImageLibView::NavigatorMouseWheel(TObject*, TShiftState, int delta, TPoint mousePos, bool& handled) {
  const TIEMouseWheelParams& p = FNavigator->MouseWheelParams();
  // Wheel down (delta <= 0) zooms in and wheel up zooms out, unless InvertWheel flips it.
  // Variation 0 steps by Value percentage points; Variation 1 steps by Value percent of the
  // current zoom, at least 1. For example, zoom 200 with Value 10 becomes 210 or 220 on a step
  // down. Any other Variation leaves the zoom unchanged.
  int d = delta <= 0 ? 1 : -1;
  if (p.InvertWheel) d = -d;
  double z = FZoomX;
  if (p.Variation == 0) z = FZoomX + d * p.Value;
  else if (p.Variation == 1) z = FZoomX + d * std::max<int>(static_cast<int>(Round(p.Value * FZoomX / 100.0)), 1);
  // OnZoomIn or OnZoomOut sees the new zoom before it is applied.
  if (z > FZoomX && OnZoomIn) OnZoomIn(this, z);
  else if (z < FZoomX && OnZoomOut) OnZoomOut(this, z);
  const TPoint local = ScreenToClient(mousePos);
  // With ZoomPosition the zoom is made at the mouse position, converted to this view's client
  // coordinates; otherwise SetZoom alone is used.
  if (p.ZoomPosition) ZoomAt(local.x, local.y, z, false);
  else SetZoom(z);
  // Marked handled so the navigator does not process the wheel as well.
  handled = true;
}

void TImageLibView::RemoveAuxObject(int index) {
  // Out-of-range indices are ignored.
  if (index < 0 || index >= AuxObjectCount()) return;
  FAuxObjects.erase(FAuxObjects.begin() + index);
}

// ---- cursors ----

std::string ViewCursorResourceName(int id) {
  static const char* const names[] = {
      "ZOOMMENO", "ZOOMPIU", "CROCE",   "GOMMA",   "MANO",    "PENNA",  "CROCE1", "CROCE3", "MOVE2", "MOVEY",
      "MOVE1",    "MOVEX",   "MOVE",    "CROCE3+", "CROCE3-", "CROCE2", "CROCE2+", "CROCE2-", "CROCE2-"};
  // The table is indexed from 1778, so its nineteen names cover 1778 through 1796.
  if (id >= 1778 && id <= 1796) return names[id - 1778];
  if (id == 1806) return "1803";  // the table names that resource twice
  // Numbered resources lie two below their id; for example, 1800 loads "1798".
  if (id >= 1797 && id <= 1805) return std::to_string(id - 2);
  if (id >= 1807 && id <= 1810) return std::to_string(id - 2);
  // For example, 1812 gives "ROT2". Any id outside 1778 to 1814 gives an empty result.
  if (id >= 1811 && id <= 1814) return "ROT" + std::to_string(id - 1810);
  return {};
}

void LoadViewCursors() {
  if (!Screen) return;
  for (int id = 1778; id <= 1814; ++id) {
    // Ids already set on the screen are kept.
    if (Screen->Cursors(id)) continue;
    const std::string name = ViewCursorResourceName(id);
    // An all-digit name is loaded by integer id through MAKEINTRESOURCE, any other name by string,
    // from the module's resources. A cursor that fails to load leaves its id unset.
    const bool numeric = !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
    HCURSOR cursor = numeric ? LoadCursor(HInstance, MAKEINTRESOURCE(std::stoi(name)))
                             : LoadCursor(HInstance, name.c_str());
    if (cursor) Screen->SetCursors(id, cursor);
  }
}

// ---- transitions ----

namespace {
TIETransitionEngineFactory& EngineFactory() {
  // A function-local static built on first use, so it exists whenever it is asked for, regardless
  // of static initialisation order.
  static TIETransitionEngineFactory factory;
  return factory;
}
}  // namespace

void SetTransitionEngineFactory(TIETransitionEngineFactory factory) { EngineFactory() = std::move(factory); }
const TIETransitionEngineFactory& TransitionEngineFactory() { return EngineFactory(); }

std::unique_ptr<TIETransitionEngine> CreateTransitionEngine(TIEView* view) {
  const TIETransitionEngineFactory& factory = EngineFactory();
  // An unset factory yields no engine.
  return factory ? factory(view) : nullptr;
}

TIETransitionEngine* TImageLibView::EnsureTransitionEngine() {
  // Made on first need, and stays null when no factory is set; the transition setters then drop
  // their handlers and the getters return empty ones.
  if (!FTransition) FTransition = CreateTransitionEngine(this);
  return FTransition.get();
}

void TImageLibView::StopTransition() {
  // Only a running engine is stopped; none is created.
  if (FTransition && FTransition->Running()) FTransition->Stop();
}

TNotifyEvent TImageLibView::OnTransitionStop() const {
  // Reading a handler never creates the engine.
  return FTransition ? FTransition->OnTransitionStop : TNotifyEvent();
}

void TImageLibView::SetOnTransitionStop(TNotifyEvent handler) {
  if (TIETransitionEngine* engine = EnsureTransitionEngine()) engine->OnTransitionStop = std::move(handler);
}

TIETransitionStepEvent TImageLibView::OnTransitionStep() const {
  return FTransition ? FTransition->OnTransitionStep : TIETransitionStepEvent();
}

void TImageLibView::SetOnTransitionStep(TIETransitionStepEvent handler) {
  if (TIETransitionEngine* engine = EnsureTransitionEngine()) engine->OnTransitionStep = std::move(handler);
}

TIEOnTransitionPaint TImageLibView::OnTransitionPaint() const {
  return FTransition ? FTransition->OnTransitionPaint() : TIEOnTransitionPaint();
}

void TImageLibView::SetOnTransitionPaint(TIEOnTransitionPaint handler) {
  if (TIETransitionEngine* engine = EnsureTransitionEngine()) engine->SetOnTransitionPaint(std::move(handler));
}

// ---- info box ----

TRect DrawInfoBox(TCanvas* canvas, int x, int y, TColor frameDark, TColor frameLight, int clientWidth,
                  int clientHeight, TBitmap* saved, TBrush* brush, TFont* font, const std::string& text) {
  // Without a canvas nothing is drawn and an empty rect is returned.
  if (canvas == nullptr) return TRect{};
  if (font != nullptr) canvas->Font()->Assign(font);
  // Empty text is measured as one space so the box still has a text height. The box is the text's
  // extent plus 12 in width and in height.
  const TSize ext = canvas->TextExtent(text.empty() ? std::string(" ") : text);
  const int w = ext.cx + 12, h = ext.cy + 12;
  // Kept one pixel inside the client area; a box wider than the area starts at its left.
  x = std::max(0, std::min(x, clientWidth - w - 1));
  // For example, x at 180 in a client 200 wide with w 50 becomes min(180, 149) = 149.
  y = std::max(0, std::min(y, clientHeight - h - 1));
  const TRect box{x, y, x + w, y + h};
  // Before anything is drawn, the whole box area is copied into saved as a 24-bit bitmap of the
  // box's size, which lets the caller restore what lay beneath.
  if (saved != nullptr) {
    saved->SetPixelFormat(pf24bit);
    saved->SetSize(w, h);
    BitBlt(saved->Canvas()->Handle(), 0, 0, w, h, canvas->Handle(), x, y, SRCCOPY);
  }
  // The box sits 6 pixels in from the corner it was asked at, below and right
  // of the pointer, so the pointer never hides its text.
  if (brush != nullptr) canvas->Brush()->Assign(brush);
  canvas->FillRect(Rect(x + 6, y + 6, x + w, y + h));
  Draw3DFrame(canvas, x + 6, y + 6, frameDark, frameLight, y + h - 1, x + w - 1);
  canvas->Brush()->SetStyle(bsClear);
  canvas->TextOut(x + 9, y + 9, text);
  // The returned rect includes the 6-pixel margin, matching the area saved holds.
  return box;
}
