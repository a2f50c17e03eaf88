/*
 * A window-less image button: the setters store a value and repaint, group buttons keep one member
 * down by sending CM_BUTTONPRESSED to their siblings, and the mouse handlers move FState between
 * up, down and exclusive while FPressed marks a press in progress. One timer, made when first
 * needed, serves both repeated clicks and delayed drop-downs, and TimerTick picks between them by
 * whether a drop-down exists. A pointer shared by every instance tracks the hot button, so
 * entering another one clears the old hover frame. Paint reads FState, FHot and FFlat to choose
 * the frame, the checker fill, the image offset and the corner arrow.
 */
#include "base/image_button.h"

#include <cctype>

#include "base/toolbox/bitmap_utils.h"
#include "platform/ui/actions.h"
#include "platform/ui/forms.h"
#include "platform/ui/menus.h"
#include "platform/ui/ui_paint.h"

namespace {

// The last image button that took the mouse. MouseEnter moves it and clears the previous holder's
// FHot, and the destructor resets it so it never points at a freed button.
TImageButton* gHotButton = nullptr;

}  // namespace

TImageButton::TImageButton(TComponent* owner) : TGraphicControl(owner) {
  // A default size of 23 by 22; the drop-down corner and the arrow are measured from the right and
  // bottom edges of whatever size this becomes.
  SetInitialBounds(23, 22);
  SetControlStyle({csCaptureMouse, csDoubleClicks});
  SetShowHint(true);
  // Group siblings call ButtonPressed through this message, sent by UpdateExclusive.
  SetMessageHandler(CM_BUTTONPRESSED, [this](TMessage& m) { ButtonPressed(m); });
  SetMessageHandler(CM_DIALOGCHAR, [this](TMessage& m) { DialogChar(m); });
  SetMessageHandler(CM_ENABLEDCHANGED, [this](TMessage& m) {
    DefaultHandler(m);
    // Repaint rather than Invalidate, so the enabled look changes at once; Paint derives
    // ibsDisabled itself.
    Repaint();
  });
  for (UINT msg : {CM_FONTCHANGED, CM_TEXTCHANGED, CM_SYSCOLORCHANGE})
    SetMessageHandler(msg, [this](TMessage& m) {
      DefaultHandler(m);
      Invalidate();
    });
  SetMessageHandler(WM_LBUTTONDBLCLK, [this](TMessage& m) { DoubleClick(m); });
}

TImageButton::~TImageButton() {
  if (gHotButton == this) gHotButton = nullptr;
  StopTimer();
}

TImageButton* TImageButton::HotButton() { return gHotButton; }

// ---- properties ----

void TImageButton::SetImages(TCustomImageList* value) {
  if (value == FImages) return;
  // Registration moves to the new list so that Notification can clear FImages if the list is freed
  // first.
  if (FImages) FImages->RemoveFreeNotification(this);
  FImages = value;
  if (FImages) FImages->FreeNotification(this);
  Invalidate();
}

void TImageButton::SetImageIndex(int value) {
  if (value == FImageIndex) return;
  FImageIndex = value;
  Invalidate();
}

void TImageButton::SetDrawStyle(TibDrawStyles value) {
  if (value == FDrawStyle) return;
  FDrawStyle = value;
  Invalidate();
}

void TImageButton::SetDropDownMenu(TPopupMenu* value) {
  // Setting the same menu again unregisters and registers it again, which leaves the notification
  // in place.
  if (FDropDownMenu) FDropDownMenu->RemoveFreeNotification(this);
  FDropDownMenu = value;
  if (FDropDownMenu) {
    FDropDownMenu->FreeNotification(this);
    // A menu rules out repeating. An OnDropDown handler alone does not, and TimerTick then lets
    // the drop-down win.
    FAutoRepeat = false;
  }
  Invalidate();
}

void TImageButton::SetAllowAllUp(bool value) {
  if (value == FAllowAllUp) return;
  FAllowAllUp = value;
  UpdateExclusive();
}

void TImageButton::SetGroupIndex(int value) {
  if (value == FGroupIndex) return;
  FGroupIndex = value;
  UpdateExclusive();
}

void TImageButton::SetDown(bool value) {
  // Outside a group (index 0) a button cannot stay down, so every request becomes an up request.
  if (FGroupIndex == 0) value = false;
  // A down button without AllowAllUp ignores both calls: up is refused, and down is already set.
  // Only ButtonPressed, when a sibling goes down, lets it up.
  if (value == FDown || (FDown && !FAllowAllUp)) return;
  FDown = value;
  if (value) {
    // Coming from ibsUp the whole control must repaint; from ibsDown or ibsExclusive the press
    // already drew it sunken.
    if (FState == ibsUp) Invalidate();
    FState = ibsExclusive;
    UpdateExclusive();
  } else {
    FState = ibsUp;
    Repaint();
  }
}

void TImageButton::SetFlat(bool value) {
  if (value == FFlat) return;
  FFlat = value;
  Invalidate();
}

void TImageButton::SetLayout(TButtonLayout value) {
  if (value == FLayout) return;
  FLayout = value;
  Invalidate();
}

void TImageButton::SetMargin(int value) {
  if (value == FMargin || value < -1) return;
  FMargin = value;
  Invalidate();
}

void TImageButton::SetSpacing(int value) {
  if (value == FSpacing) return;
  FSpacing = value;
  Invalidate();
}

void TImageButton::SetTransparent(bool value) {
  if (value == FTransparent) return;
  FTransparent = value;
  TControlStyle style = ControlStyle();
  // A transparent button clears csOpaque so the parent paints what lies beneath it.
  if (value) style.Exclude(csOpaque);
  else style.Include(csOpaque);
  SetControlStyle(style);
  Invalidate();
}

void TImageButton::Notification(TComponent* component, TOperation operation) {
  TGraphicControl::Notification(component, operation);
  // Only removals matter: either reference is dropped so that Paint and DropDown never touch a
  // freed object.
  if (operation != opRemove) return;
  if (component == FImages) {
    FImages = nullptr;
    Invalidate();
  }
  if (component == FDropDownMenu) {
    FDropDownMenu = nullptr;
    Invalidate();
  }
}

// ---- groups ----

void TImageButton::UpdateExclusive() {
  // Index 0 means no group, and with no parent there are no siblings to tell.
  if (FGroupIndex == 0 || !Parent()) return;
  TWinControl* parent = Parent();
  for (int i = 0; i < parent->ControlCount(); ++i)
    parent->Controls(i)->Perform(CM_BUTTONPRESSED, static_cast<WPARAM>(FGroupIndex), reinterpret_cast<LPARAM>(this));
}

void TImageButton::ButtonPressed(TMessage& message) {
  auto* sender = reinterpret_cast<TImageButton*>(message.LParam);
  // The message reaches every sibling control, this one included, so a button acts only on its own
  // group and on a sender other than itself.
  if (static_cast<int>(message.WParam) != FGroupIndex || sender == this || !sender) return;
  // Only a button that is down itself pops up. With both down for a moment, the later one wins;
  // e.g. pressing B in a group where A is down sets B and then turns A up.
  if (sender->FDown && FDown) {
    FDown = false;
    FState = ibsUp;
    Invalidate();
  }
  // AllowAllUp is shared: the sender's value spreads to every member of the group.
  FAllowAllUp = sender->FAllowAllUp;
}

// ---- actions, clicks, drop-down ----

void TImageButton::ActionChange(TBasicAction* sender) {
  TGraphicControl::ActionChange(sender);
  if (auto* action = dynamic_cast<TCustomAction*>(sender)) {
    if (action->ActionList()) SetImages(action->ActionList()->Images());
    SetImageIndex(action->ImageIndex());
  }
}

bool TImageButton::HasDropDown() const { return static_cast<bool>(OnDropDown) || FDropDownMenu != nullptr; }

void TImageButton::Click() {
  TGraphicControl::Click();
  // A delay of 0 drops the menu on the click itself. A nonzero delay leaves it to the timer during
  // a held press.
  if (HasDropDown() && FDropDownDelay == 0) DropDown();
}

void TImageButton::DropDown() {
  if (OnDropDown) OnDropDown(this);
  if (!FDropDownMenu) return;
  // Whatever the form was doing with the mouse ends before the menu takes it.
  if (TCustomForm* form = GetParentForm(this)) form->Perform(WM_CANCELMODE, 0, 0);
  // Mouse capture is released so the popup menu receives the clicks that follow.
  if (GetCaptureControl()) SetCaptureControl(nullptr);
  FDropDownMenu->SetPopupComponent(this);
  // The menu opens below the bottom-left corner, one pixel left of the client edge.
  const TPoint at = ClientToScreen(Point(-1, Height()));
  FDropDownMenu->Popup(at.x, at.y);
}

bool TImageButton::InDropDownCorner(int x, int y) const {
  // A triangle against the bottom-right corner, with legs of about ten pixels. For 23 by 22, x+y
  // must reach 35: (21,21) is inside, while (10,21) at 31 is not.
  return x >= 0 && x < Width() && y >= 0 && y < Height() && x + y >= Width() + Height() - 10;
}

// ---- the mouse ----

bool TImageButton::InsideForPress(int x, int y) { return x >= 0 && x < ClientWidth() && y >= 0 && y <= ClientHeight(); }

void TImageButton::StartTimer(UINT interval) {
  if (!FRepeatTimer) {
    // Made only once and kept between presses. StopTimer frees it only when it is not inside its
    // own tick.
    FRepeatTimer = std::make_unique<TTimer>(nullptr);
    FRepeatTimer->OnTimer = [this](TObject* sender) {
      // FInTick stays set for the whole tick, also when TimerTick throws, so that a StopTimer
      // inside it only disables the timer.
      FInTick = true;
      try {
        TimerTick(sender);
      } catch (...) {
        FInTick = false;
        throw;
      }
      FInTick = false;
    };
  }
  FRepeatTimer->SetInterval(interval);
  FRepeatTimer->SetEnabled(true);
}

// A timer cannot be freed inside its own tick: it is stopped there and freed
// at the next press, release or the button's end.
void TImageButton::StopTimer() {
  if (!FRepeatTimer) return;
  FRepeatTimer->SetEnabled(false);
  // A timer stopped during its own tick stays allocated with FInTick set.
  if (!FInTick) FRepeatTimer.reset();
}

void TImageButton::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  TGraphicControl::MouseDown(button, shift, x, y);
  if (button != mbLeft || !IsEnabledInTree()) return;
  // A group button already down keeps its exclusive state, not ibsDown, during the press.
  if (!FDown) {
    FState = ibsDown;
    Invalidate();
  }
  FPressed = true;
  if ((FAutoRepeat && !FDropDownMenu) || (HasDropDown() && FDropDownDelay != 0))
    StartTimer(HasDropDown() ? static_cast<UINT>(FDropDownDelay) : kImageButtonFirstRepeat);
  if (!FAutoRepeat && HasDropDown() && InDropDownCorner(x, y)) {
    // The arrow drops the menu at once, before the release.
    TimerTick(nullptr);
    StopTimer();
  }
}

void TImageButton::MouseMove(TShiftState shift, int x, int y) {
  TGraphicControl::MouseMove(shift, x, y);
  if (FPressed) {
    const TibButtonState before = FState;
    // The visible state follows the pointer while it is held: it stays sunken inside and goes up
    // outside, unless the button is down in a group.
    if (InsideForPress(x, y)) FState = FDown ? ibsExclusive : ibsDown;
    else FState = FDown ? ibsExclusive : ibsUp;
    if (FState != before) Invalidate();
  } else if (!FHot) {
    UpdateHotState();
  }
}

void TImageButton::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  TGraphicControl::MouseUp(button, shift, x, y);
  if (FPressed) {
    FPressed = false;
    const bool inside = InsideForPress(x, y);
    if (inside) {
      if (FGroupIndex != 0) {
        const bool wasDown = FDown;
        // A press inside toggles a group button; SetDown refuses the up toggle if AllowAllUp is
        // off.
        SetDown(!FDown);
        if (!wasDown && FDown) Repaint();
      } else {
        FState = ibsUp;
        FHot = false;
        Invalidate();
      }
    } else if (FGroupIndex == 0) {
      FState = ibsUp;
      FHot = false;
      Invalidate();
    } else if (FDown) {
      FState = ibsExclusive;
      Repaint();
    }
    StopTimer();
    // Click comes after the state and the timer are settled, so a drop-down opened by Click sees
    // the button up.
    if (inside) Click();
    // Puts the hover state right again now that the press no longer blocks MouseLeave.
    UpdateHotState();
  }
  // Also runs when no press was recorded, for example after EndPressAndDropDown, which cleared
  // FPressed earlier.
  StopTimer();
}

void TImageButton::CancelMode() {
  StopTimer();
  if (FPressed) {
    FPressed = false;
    FState = FDown ? ibsExclusive : ibsUp;
    FHot = false;
    Invalidate();
  }
  TGraphicControl::CancelMode();
}

void TImageButton::TimerTick(TObject* sender) {
  // A drop-down wins over repeating: a held press ends in the drop-down, also
  // with AutoRepeat set beside an OnDropDown handler (only a menu clears it).
  if (HasDropDown()) {
    StopTimer();
    if (MouseCapture()) EndPressAndDropDown();
    return;
  }
  // After the first tick, every later one comes at the repeat pace.
  if (FRepeatTimer) FRepeatTimer->SetInterval(kImageButtonRepeat);
  // Repeats click only while the mouse is still held on this button.
  if (!MouseCapture()) return;
  try {
    Click();
  } catch (...) {
    StopTimer();
    throw;
  }
}

void TImageButton::EndPressAndDropDown() {
  if (FPressed) {
    FPressed = false;
    if (FGroupIndex != 0) {
      // Settles the press the way a release inside would, toggling a group button, because MouseUp
      // will find FPressed cleared and skip this.
      SetDown(!FDown);
    } else {
      FState = ibsUp;
      FHot = false;
      Invalidate();
    }
    if (FDown) Repaint();
    UpdateHotState();
  }
  SetMouseCapture(false);
  DropDown();
}

void TImageButton::UpdateHotState() {
  if (!IsEnabledInTree()) return;
  const TPoint p = ScreenToClient(Mouse ? Mouse->CursorPos() : Point(-1, -1));
  const bool inside = PtInRect(ClientRect(), p);
  // The handlers act on a change only: start from the other side.
  FHot = !inside;
  if (inside) MouseEnter();
  else MouseLeave();
}

void TImageButton::MouseEnter() {
  // While any control holds the capture, no button becomes hot.
  if (FHot || !IsEnabledInTree() || GetCaptureControl()) return;
  FHot = true;
  if (FFlat) Repaint();
  if (gHotButton && gHotButton != this) {
    gHotButton->FHot = false;
    gHotButton->Invalidate();
  }
  gHotButton = this;
  TGraphicControl::MouseEnter();
}

void TImageButton::MouseLeave() {
  // A held press keeps the hover look even when the pointer leaves.
  if (!FHot || !IsEnabledInTree() || FPressed) return;
  FHot = false;
  if (FFlat) Invalidate();
  TGraphicControl::MouseLeave();
}

void TImageButton::DialogChar(TMessage& message) {
  const char key = static_cast<char>(message.WParam);
  // The key clicks the button only when it matches the caption's accelerator and the button can be
  // reached; a result of 1 tells the sender the key was used.
  if (IsMenuAccelerator(key, Caption()) && IsEnabledInTree() && Visible() && Parent() && Parent()->Showing()) {
    Click();
    message.Result = 1;
    return;
  }
  DefaultHandler(message);
}

void TImageButton::DoubleClick(TMessage& message) {
  DefaultHandler(message);
  // A double click counts only on a button that is down.
  if (FDown) DblClick();
}

// ---- painting ----

void TImageButton::DrawFlatFrame(TCanvas* canvas, TRect rect) {
  const bool sunken = FState == ibsDown || FState == ibsExclusive;
  // BF_MIDDLE also fills the inside; a transparent button keeps its background.
  DrawEdge(canvas->Handle(), &rect, sunken ? BDR_SUNKENOUTER : BDR_RAISEDINNER,
           BF_RECT | (FTransparent ? 0 : BF_MIDDLE));
}

void TImageButton::Paint() {
  if (!IsEnabledInTree()) {
    FState = ibsDisabled;
    FPressed = false;
  } else if (FState == ibsDisabled) {
    // On enabling again the state is rebuilt from FDown: exclusive for a group button that is
    // down, up otherwise.
    FState = FDown && FGroupIndex != 0 ? ibsExclusive : ibsUp;
  }
  TCanvas* canvas = Canvas();
  canvas->Font()->Assign(Font());
  const int w = Width(), h = Height();
  TRect r = Rect(0, 0, w, h);
  const bool sunken = FState == ibsDown || FState == ibsExclusive;
  bool framed = false;
  if (FFlat) {
    if (sunken || (FHot && FState != ibsDisabled)) {
      DrawFlatFrame(canvas, r);
      framed = true;
    } else if (!FTransparent) {
      canvas->Brush()->SetColor(Color());
      canvas->FillRect(r);
    }
    // Flat buttons lose a one-pixel border; push buttons get the inner rect from DFCS_ADJUSTRECT.
    r = Rect(r.left + 1, r.top + 1, r.right - 1, r.bottom - 1);
  } else {
    DrawFrameControl(canvas->Handle(), &r, DFC_BUTTON, DFCS_BUTTONPUSH | DFCS_ADJUSTRECT | (sunken ? DFCS_PUSHED : 0));
  }
  int offset = 0;
  if (sunken) {
    // A group button that is down gets a checker fill, except when flat and hovered, where the
    // sunken frame alone shows it.
    if (FState == ibsExclusive && !(FFlat && FHot)) {
      std::unique_ptr<TBitmap> pattern;
      HBRUSH brush = MakeCheckerBrush(clBtnFace, clBtnHighlight, pattern);
      ::FillRect(canvas->Handle(), &r, brush);
      DeleteObject(brush);
    }
    // A sunken image is drawn one pixel right and down.
    offset = 1;
  }
  if (FDrawStyle.Contains(ibdsColored)) {
    const TColor saved = canvas->Brush()->Color();
    canvas->Brush()->SetColor(Color());
    // The colour fills the inside, two pixels in from each edge, and the brush is set back
    // afterwards.
    canvas->FillRect(Rect(2, 2, w - 2, h - 2));
    canvas->Brush()->SetColor(saved);
  }
  if (FImages && FImageIndex >= 0 && FImageIndex < FImages->Count()) {
    // The image is centred: a 16-pixel image on a 23-pixel button starts at (23-16)/2 = 3, or 4
    // when sunken.
    FImages->Draw(canvas, (w - FImages->Width()) / 2 + offset, (h - FImages->Height()) / 2 + offset, FImageIndex,
                  IsEnabledInTree());
    // A large image covers the frame: it is drawn again over it.
    if (framed && (FImages->Width() >= w || FImages->Height() >= h)) DrawFlatFrame(canvas, Rect(0, 0, w, h));
  }
  if (FDrawStyle.Contains(ibdsPalEntry) && !FHot) {
    TRect frame = Rect(0, 0, w, h);
    Frame3D(canvas, frame, clBtnShadow, clBtnHighlight, 1);
    canvas->Pen()->SetColor(cl3DDkShadow);
    // Dark shadow is drawn along the top and left edges of the 3D frame.
    canvas->Polyline({Point(frame.right - 1, frame.top), Point(frame.left, frame.top), Point(frame.left, frame.bottom)});
  }
  if (IsEnabledInTree() &&
      (FDrawStyle.Contains(ibdsAlwaysDropDown) || (FDrawStyle.Contains(ibdsDropDown) && FDropDownMenu))) {
    canvas->Pen()->SetColor(clWhite);
    canvas->Polyline({Point(w - 8, h - 2), Point(w - 2, h - 2), Point(w - 2, h - 8), Point(w - 8, h - 2)});
    canvas->Pen()->SetColor(clBlack);
    // Four black rows, each one pixel shorter than the last, form the arrow: on a 23 by 22 button
    // the row at y 19 starts at x 17, and the row at y 16 starts at x 20.
    for (int i = 0; i <= 3; ++i) {
      canvas->MoveTo(w - 6 + i, h - 3 - i);
      canvas->LineTo(w - 2, h - 3 - i);
    }
  }
}
