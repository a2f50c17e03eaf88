/*
 * Animates a picture change using three 24-bit bitmaps (start, end and the frame being painted),
 * row-pointer tables into them, and a 1 ms timer. Prepare sizes and fills the bitmaps and tables.
 * Run or Start resets the progress, takes the view's paint lock and enables the timer. Each
 * TimerTick fires the step event, paints the current step, copies it to the view and works out the
 * next step from the elapsed time through StepAt. Stop disables the timer, shrinks everything to 1
 * x 1, unlocks painting and fires the stop event. The row tables stay valid only while the bitmaps
 * keep the size they were filled at.
 */
#include "imaging/extras/transitions/transition_engine.h"

#include <algorithm>
#include <cmath>

#include "imaging/core/ie_helpers.h"
#include "imaging/views/ie_view.h"
#include "platform/graphics/gdi.h"
#include "platform/rtl/rounding.h"
#include "platform/ui/ext_ctrls.h"
#include "platform/win/system_info.h"

TResampleFilter IEPanZoomFilter = rfNone;

TIETransitionEffects::TIETransitionEffects(TIEView* view)
    : FView(view),
      FStartImage(std::make_unique<TBitmap>()),
      FEndImage(std::make_unique<TBitmap>()),
      FFrameImage(std::make_unique<TBitmap>()) {
  // Until Prepare, the three images are 1 x 1 and 24-bit, the same state Stop returns them to.
  for (TBitmap* b : {FStartImage.get(), FEndImage.get(), FFrameImage.get()}) {
    b->SetPixelFormat(pf24bit);
    b->SetSize(1, 1);
  }
  // The timer is the engine's alone: the view frees the engine, the engine
  // its timer, so neither frees it twice.
  FTimer = std::make_unique<TTimer>(nullptr);
  FTimer->SetEnabled(false);
  FTimer->SetInterval(1);
  FTimer->OnTimer = [this](TObject* sender) { TimerTick(sender); };
  // The default clock is the system's millisecond tick counter. Being a std::function, it can be
  // swapped before Start.
  TickCount = [] { return GetTickCount(); };
}

TIETransitionEffects::~TIETransitionEffects() {
  ClearRowTables();
  FTimer.reset();
}

void TIETransitionEffects::ClearRowTables() {
  StartRows.clear();
  EndRows.clear();
  FrameRows.clear();
}

void TIETransitionEffects::FillRowTables() {
  // The tables are cleared first so a refill never appends to old pointers. Each row's pointer is
  // taken once, so resizing a bitmap makes the tables stale.
  ClearRowTables();
  for (int y = 0; y < FrameHeight; ++y) {
    StartRows.push_back(static_cast<uint8_t*>(FStartImage->ScanLine(y)));
    EndRows.push_back(static_cast<uint8_t*>(FEndImage->ScanLine(y)));
    FrameRows.push_back(static_cast<uint8_t*>(FFrameImage->ScanLine(y)));
  }
}

void TIETransitionEffects::SetFrameSize(int width, int height) {
  for (TBitmap* b : {FFrameImage.get(), FStartImage.get(), FEndImage.get()}) {
    b->SetPixelFormat(pf24bit);
    b->SetWidth(width);
    b->SetHeight(height);
  }
}

void TIETransitionEffects::Prepare(TBitmap* startPicture, TBitmap* endPicture, int width, int height) {
  // Clamping to 1 keeps the bitmaps and row tables from ever being empty.
  FrameWidth = std::max(width, 1);
  FrameHeight = std::max(height, 1);
  SetFrameSize(FrameWidth, FrameHeight);
  auto fill = [this](TBitmap* image, TBitmap* picture) {
    TCanvas* c = image->Canvas();
    // Each image is filled black first, so a null or empty picture leaves it black. HALFTONE
    // averages source pixels when stretching.
    c->Brush()->SetColor(0);
    c->FillRect(TRect{0, 0, FrameWidth, FrameHeight});
    if (!picture || picture->GetEmpty()) return;
    SetStretchBltMode(c->Handle(), HALFTONE);
    c->StretchDraw(TRect{0, 0, FrameWidth, FrameHeight}, picture);
  };
  fill(FStartImage.get(), startPicture);
  fill(FEndImage.get(), endPicture);
  // The frame starts as a copy of the start picture.
  BitBlt(FFrameImage->Canvas()->Handle(), 0, 0, FrameWidth, FrameHeight, FStartImage->Canvas()->Handle(), 0, 0,
         SRCCOPY);
  FillRowTables();
  CurrentStep = 0;
  FirstStep = true;
  PreviousCount = 0;
  FrameCount = 0;
}

bool TIETransitionEffects::Run(int transition, int duration, uint32_t background) {
  // Invalid types are rejected before any field changes. Run always sets UpdateOnStop, so the end
  // picture is drawn when the transition finishes.
  if (transition <= iettNone || transition >= kTransitionTypeCount) return false;
  Transition = TIETransitionType(transition);
  Duration = duration;
  BackgroundColor = TColor(background);
  UpdateOnStop = true;
  return Start();
}

bool TIETransitionEffects::Start() {
  if (Transition == iettNone || Transition >= kTransitionTypeCount) return false;
  if (Transition == iettPanZoom && !PanZoomSource) return false;
  // Stopping a running transition first gives back its paint lock, so locks do not pile up. The
  // row tables are refilled whenever their count no longer matches FrameHeight.
  if (FRunning) Stop();
  if (StartRows.size() != size_t(FrameHeight)) FillRowTables();
  CurrentStep = 0;
  FirstStep = true;
  PreviousCount = 0;
  StartTick = TickCount();
  if (FView) FView->LockPaint();
  FRunning = true;
  FTimer->SetEnabled(true);
  return true;
}

void TIETransitionEffects::Stop() {
  // Only the first Stop after a Start does anything, so the paint lock is given back just once.
  if (!FRunning || Transition == iettNone) return;
  FTimer->SetEnabled(false);
  FRunning = false;
  SetFrameSize(1, 1);
  // The rows pointed into the pictures just shrunk.
  ClearRowTables();
  FrameWidth = FrameHeight = 1;
  if (!FView) return;
  FView->UnlockPaintNoRefresh();
  if (UpdateOnStop) static_cast<TIEViewLink*>(FView)->Update();  // the view's refresh
  if (OnTransitionStop) OnTransitionStop(FView);
}

int TIETransitionEffects::StepAt(uint8_t timing, DWORD elapsed, int duration, int current) {
  // A duration of zero or less counts as finished at once: step 1024.
  if (duration <= 0) return 1024;
  const long double t = static_cast<long double>(elapsed) / duration;
  long double v;
  switch (timing) {
    // Linear: 500 of 1000 ms gives 512.
    case 0: v = t * 1024; break;
    // Exponential: about 6 at t 0 and about 1003 at t 1. Later times pass 1024 and are clamped.
    case 1: v = std::exp(5 * t - 2.718L) / 10 * 1024; break;
    case 2:
      // ln 0 is minus infinity and the curve is negative below t = 0.0066:
      // the transition has not begun there.
      if (t <= 0) return 0;
      // Logarithmic: t 0.1 gives 556, and t 1 gives about 1028, clamped to 1024.
      v = (std::log(10 * t) + 2.718L) / 5 * 1024;
      if (v < 0) return 0;
      break;
    default: return current;
  }
  if (!(v < 1025)) return 1024;  // also infinity and NaN
  return static_cast<int>(std::trunc(v));
}

void TIETransitionEffects::TimerTick(TObject*) {
  if (!FRunning) return;
  TIEView* view = FView;
  // The step event fires before painting and carries the step about to be painted.
  if (OnTransitionStep) OnTransitionStep(view, CurrentStep);
  ++FrameCount;
  PaintStep(view ? view->GetCanvas() : nullptr);
  if (FOnTransitionPaint) FOnTransitionPaint(view, FFrameImage.get(), this, CurrentStep);
  // Unsigned subtraction gives the right elapsed time even when the tick counter wraps.
  const DWORD elapsed = TickCount() - StartTick;
  // A duration of 0 or less has passed at once.
  if (Duration <= 0 || elapsed >= static_cast<DWORD>(Duration)) {
    // The end picture is drawn and reported as step 1024 only when UpdateOnStop is set and the
    // transition is not a pan-zoom.
    if (UpdateOnStop && Transition != iettPanZoom) {
      if (view && view->GetCanvas())
        BitBlt(view->GetCanvas()->Handle(), 0, 0, FrameWidth, FrameHeight, FEndImage->Canvas()->Handle(), 0, 0,
               SRCCOPY);
      if (FOnTransitionPaint) FOnTransitionPaint(view, FEndImage.get(), this, 1024);
    }
    Stop();
  }
  // The next step is worked out after painting, so each tick paints the step from the previous
  // tick, and the first tick paints step 0. After Stop this still runs, but the next tick returns
  // at once.
  CurrentStep = StepAt(Timing, elapsed, Duration, CurrentStep);
  FirstStep = false;
}

void TIETransitionEffects::PaintStep(TCanvas* canvas) {
  // Only a frame whose three pictures and row tables agree is painted.
  const bool consistent = FrameWidth >= 1 && FrameHeight >= 1 && FFrameImage->GetWidth() == FrameWidth &&
                          FFrameImage->GetHeight() == FrameHeight && FStartImage->GetWidth() == FrameWidth &&
                          FStartImage->GetHeight() == FrameHeight && FEndImage->GetWidth() == FrameWidth &&
                          FEndImage->GetHeight() == FrameHeight && FrameRows.size() == size_t(FrameHeight) &&
                          StartRows.size() == size_t(FrameHeight) && EndRows.size() == size_t(FrameHeight);
  // Built-in painters go first. When PaintBuiltIn returns false, the step procedure of EffectTable
  // paints instead. An inconsistent frame is not painted, but the frame image is still copied to
  // the canvas.
  if (consistent && !PaintBuiltIn()) PaintExtraTransitionStep(Transition, CurrentStep);
  if (canvas && canvas->Handle())
    BitBlt(canvas->Handle(), 0, 0, FrameWidth, FrameHeight, FFrameImage->Canvas()->Handle(), 0, 0, SRCCOPY);
}

void TIETransitionEffects::PaintExtraTransitionStep(TIETransitionType transition, int step) {
  step = std::clamp(step, 0, 1024);
  // Step 0 and the first frame show the start picture unchanged.
  if (step == 0 || FirstStep) {
    CopyFrom(FStartImage.get(), 0, 0, FrameWidth, FrameHeight);
    return;
  }
  // EffectTable is indexed from 0, so transition 1 is its first entry.
  if (transition < 1 || transition > kEffectCount) return;
  const TEffectStepProc proc = EffectTable[transition - 1].StepProc;
  if (!proc) return;
  TCanvas* canvas = FFrameImage->Canvas();
  SetStretchBltMode(canvas->Handle(), HALFTONE);
  // The step is turned into a percent by rounding: step 512 gives 50.
  const int percent = static_cast<int>(Round(step / 1024.0 * 100));
  proc(canvas, FStartImage.get(), FEndImage.get(), TRect{0, 0, FFrameImage->GetWidth(), FFrameImage->GetHeight()},
       step, percent);
}

void TIETransitionEffects::CopyFrom(TBitmap* source, int x, int y, int w, int h) {
  BitBlt(FFrameImage->Canvas()->Handle(), x, y, w, h, source->Canvas()->Handle(), x, y, SRCCOPY);
}

void TIETransitionEffects::StretchFrom(TBitmap* source, int sx, int sy, int sw, int sh, int x, int y, int w, int h) {
  StretchBlt(FFrameImage->Canvas()->Handle(), x, y, w, h, source->Canvas()->Handle(), sx, sy, sw, sh, SRCCOPY);
}

void TIETransitionEffects::Restart(int s) {
  // Like PaintExtraTransitionStep, step 0 and the first frame draw the start picture.
  if (s == 0 || FirstStep) FFrameImage->Canvas()->Draw(0, 0, FStartImage.get());
}
