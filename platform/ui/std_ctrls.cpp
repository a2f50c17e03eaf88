/*
 * Paints and drives the standard button, check box, radio button, label, static text and group box
 * controls. TButtonControl keeps the pressed look in step with the mouse and the space bar, and
 * turns a released space or an accelerator key into a click; the subclasses paint and add their
 * own state. Clicks come from a button press, a check box's state change or a radio button's
 * checking, and a button's modal result is passed to its form; CM_DIALOGKEY and CM_DIALOGCHAR
 * decide which button Return, Escape or an accelerator presses. Labels measure their caption to
 * resize themselves when AutoSize is on.
 */
#include "platform/ui/std_ctrls.h"

#include <algorithm>

#include "platform/ui/actions.h"
#include "platform/ui/forms.h"
#include "platform/ui/menus.h"
#include "platform/ui/ui_paint.h"

// Draws the caption, then, for a focused control with text, a focus rectangle one pixel around the
// text's measured extent rather than the whole rectangle.
void DrawControlCaption(TCanvas* canvas, const std::string& text, TRect rect, UINT format, bool enabled, bool focused) {
  DrawTextIn(canvas, text, rect, format, enabled);
  if (!focused || text.empty()) return;
  TRect calc = rect;
  HDC dc = canvas->Handle();
  DrawText(dc, text.c_str(), static_cast<int>(text.size()), &calc, format | DT_CALCRECT);
  int h = calc.bottom - calc.top;
  // DT_CALCRECT measures from rect's top, so a vertically centred caption's top is worked out
  // again: a 17-pixel rectangle with 13-pixel text gives top + 2.
  int top = (format & DT_VCENTER) ? rect.top + (rect.bottom - rect.top - h) / 2 : rect.top;
  TRect focus = Rect(calc.left - 1, top - 1, calc.right + 1, top + h + 1);
  canvas->DrawFocusRect(focus);
}

// ---- TButtonControl ----

TButtonControl::TButtonControl(TComponent* owner) : TWinControl(owner) {
  SetTabStop(true);
  SetControlStyle({csCaptureMouse, csClickEvents, csSetCaption, csDoubleClicks});
}

void TButtonControl::DefaultHandler(TMessage& message) {
  if (message.Msg == CM_DIALOGCHAR) {
    // An accelerator matching the caption's marked letter focuses and clicks the button, and
    // Result 1 tells the form it was taken; unmatched characters also return without the base
    // handler.
    if (IsMenuAccelerator(static_cast<char>(message.WParam), Caption()) && CanFocus()) {
      SetFocus();
      UserClick();
      message.Result = 1;
    }
    return;
  }
  TWinControl::DefaultHandler(message);
}

void TButtonControl::KeyDown(WORD& key, TShiftState shift) {
  TWinControl::KeyDown(key, shift);
  // Space only shows the press; the click comes on release.
  if (key == VK_SPACE) {
    FSpaceDown = true;
    FPressed = true;
    Invalidate();
  }
}

void TButtonControl::KeyUp(WORD& key, TShiftState shift) {
  TWinControl::KeyUp(key, shift);
  // FSpaceDown makes the release click only when the press began on this control, not when focus
  // arrived with the key already down.
  if (key == VK_SPACE && FSpaceDown) {
    FSpaceDown = false;
    FPressed = false;
    Invalidate();
    UserClick();
  }
}

void TButtonControl::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  if (button == mbLeft) {
    FPressed = true;
    Invalidate();
  }
  TWinControl::MouseDown(button, shift, x, y);
}

void TButtonControl::MouseMove(TShiftState shift, int x, int y) {
  if (ControlState().Contains(csLButtonDown)) {
    // While the left button is held, the pressed look follows the pointer: dragging out raises the
    // button, and coming back in presses it again.
    bool inside = x >= 0 && y >= 0 && x < Width() && y < Height();
    if (inside != FPressed) {
      FPressed = inside;
      Invalidate();
    }
  }
  TWinControl::MouseMove(shift, x, y);
}

void TButtonControl::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  if (button == mbLeft && FPressed) {
    FPressed = false;
    Invalidate();
  }
  TWinControl::MouseUp(button, shift, x, y);
}

void TButtonControl::CancelMode() {
  // Losing the mouse or focus mid-press clears both flags, so a later space release does not
  // click.
  if (FPressed) {
    FPressed = false;
    FSpaceDown = false;
    Invalidate();
  }
  TWinControl::CancelMode();
}

// ---- TButton ----

TButton::TButton(TComponent* owner) : TButtonControl(owner) { SetInitialBounds(75, 25); }

void TButton::Click() {
  if (TCustomForm* form = GetParentForm(this)) {
    // The form's modal result is set before the click handlers run; a zero modal result leaves the
    // form alone.
    if (FModalResult != 0) form->SetModalResult(FModalResult);
  }
  TButtonControl::Click();
}

void TButton::DefaultHandler(TMessage& message) {
  if (message.Msg == CM_DIALOGKEY) {
    WORD key = static_cast<WORD>(message.WParam);
    // Return goes to the focused button, else to the default one; Escape to the cancel one.
    TCustomForm* form = GetParentForm(this);
    TWinControl* focused = form ? form->ActiveControl() : nullptr;
    // Return goes to this button when it is focused, or when it is the default and no button has
    // focus: with focus on an edit, Return presses OK; with focus on Cancel, it presses Cancel.
    // Escape presses any cancel button. The message is never passed on.
    bool active = Focused() || (FDefault && !dynamic_cast<TButton*>(focused));
    if (((key == VK_RETURN && active) || (key == VK_ESCAPE && FCancel)) && CanFocus()) {
      Click();
      message.Result = 1;
    }
    return;
  }
  TButtonControl::DefaultHandler(message);
}

void TButton::Paint() {
  TCanvas* c = ControlCanvas();
  TRect r = ClientRect();
  TCustomForm* form = GetParentForm(this);
  TWinControl* focused = form ? form->ActiveControl() : nullptr;
  // The same rule as for Return, so the heavy border marks the button that Return would press.
  bool showDefault = Focused() || (FDefault && !dynamic_cast<TButton*>(focused));
  DrawButtonFace(c, r, Pressed(), showDefault);
  PaintContent(c, r);
  if (Focused()) c->DrawFocusRect(InflateRect(r, -1, -1));
}

void TButton::PaintContent(TCanvas* canvas, TRect face) {
  // A pressed face moves the caption one pixel right and down.
  if (Pressed()) face = Rect(face.left + 1, face.top + 1, face.right + 1, face.bottom + 1);
  UINT format = DT_CENTER | (WordWrap() ? DT_WORDBREAK : DT_SINGLELINE | DT_VCENTER);
  // DT_VCENTER applies only to single lines, so wrapped text is centred by hand: a 25-pixel face
  // with 13 pixels of text moves down 6.
  if (WordWrap()) {
    TRect calc = face;
    DrawText(canvas->Handle(), Caption().c_str(), static_cast<int>(Caption().size()), &calc, format | DT_CALCRECT);
    int h = calc.bottom - calc.top;
    face.top += (face.bottom - face.top - h) / 2;
  }
  DrawTextIn(canvas, Caption(), face, format, IsEnabledInTree());
}

// ---- TCheckBox ----

TCheckBox::TCheckBox(TComponent* owner) : TButtonControl(owner) { SetInitialBounds(97, 17); }

void TCheckBox::SetState(TCheckBoxState value) {
  // Setting the same state does nothing; any change, whether by code or by the user, fires Click.
  if (value == FState) return;
  FState = value;
  Invalidate();
  Click();
}

void TCheckBox::Toggle() {
  switch (FState) {
    // Unchecked goes to grayed only when grayed is allowed; grayed always goes on to checked.
    case cbUnchecked: SetState(FAllowGrayed ? cbGrayed : cbChecked); break;
    case cbChecked: SetState(cbUnchecked); break;
    case cbGrayed: SetState(cbChecked); break;
  }
}

void TCheckBox::ActionChange(TBasicAction* sender) {
  TButtonControl::ActionChange(sender);
  if (auto* a = dynamic_cast<TCustomAction*>(sender)) {
    // Taking the action's state is no click.
    FState = a->Checked() ? cbChecked : cbUnchecked;
    Invalidate();
  }
}

void TCheckBox::Paint() {
  TCanvas* c = ControlCanvas();
  int box = 13;
  int y = (Height() - box) / 2;
  bool right = FAlignment == taRightText;
  // taRightText puts the box at the left with the caption to its right; otherwise the box sits at
  // the right edge. The caption keeps 4 pixels from the box.
  int bx = right ? 0 : Width() - box;
  DrawCheckMark(c, bx, y, FState != cbUnchecked, IsEnabledInTree(), false, FState == cbGrayed);
  TRect tr = right ? Rect(box + 4, 0, Width(), Height()) : Rect(0, 0, Width() - box - 4, Height());
  UINT format = DT_SINGLELINE | DT_VCENTER | (WordWrap() ? DT_WORDBREAK : 0);
  // With word wrap the flags become DT_WORDBREAK alone, dropping the single-line centring set just
  // before.
  if (WordWrap()) format = DT_WORDBREAK;
  DrawControlCaption(c, Caption(), tr, format, IsEnabledInTree(), Focused());
}

// ---- TRadioButton ----

TRadioButton::TRadioButton(TComponent* owner) : TButtonControl(owner) { SetInitialBounds(113, 17); }

void TRadioButton::SetChecked(bool value) {
  if (value == FChecked) return;
  FChecked = value;
  Invalidate();
  // Unchecking fires no click; checking clears every other radio button with the same parent, each
  // of which returns at once if already clear, and then clicks.
  if (!value) return;
  if (Parent()) {
    for (int i = 0; i < Parent()->ControlCount(); ++i) {
      auto* other = dynamic_cast<TRadioButton*>(Parent()->Controls(i));
      if (other && other != this) other->SetChecked(false);
    }
  }
  Click();
}

void TRadioButton::KeyDown(WORD& key, TShiftState shift) {
  TButtonControl::KeyDown(key, shift);
  if (key != VK_UP && key != VK_DOWN && key != VK_LEFT && key != VK_RIGHT) return;
  // The arrows move the focus and the check among the group's radio buttons.
  if (!Parent()) return;
  std::vector<TRadioButton*> group;
  for (int i = 0; i < Parent()->ControlCount(); ++i)
    if (auto* r = dynamic_cast<TRadioButton*>(Parent()->Controls(i)); r && r->CanFocus()) group.push_back(r);
  auto it = std::find(group.begin(), group.end(), this);
  if (group.size() < 2 || it == group.end()) return;
  int n = static_cast<int>(group.size()), i = static_cast<int>(it - group.begin());
  // Wraps at both ends: among three buttons, Up on the first gives (0 + 3 - 1) % 3 = 2, the third.
  i = (key == VK_UP || key == VK_LEFT) ? (i + n - 1) % n : (i + 1) % n;
  group[i]->SetFocus();
  group[i]->SetChecked(true);
  // The arrow is consumed so that no later handling moves the focus again.
  key = 0;
}

void TRadioButton::Paint() {
  TCanvas* c = ControlCanvas();
  int box = 12;
  int y = (Height() - box) / 2;
  bool right = FAlignment == taRightText;
  DrawCheckMark(c, right ? 0 : Width() - box, y, FChecked, IsEnabledInTree(), true);
  TRect tr = right ? Rect(box + 5, 0, Width(), Height()) : Rect(0, 0, Width() - box - 5, Height());
  DrawControlCaption(c, Caption(), tr, WordWrap() ? DT_WORDBREAK : DT_SINGLELINE | DT_VCENTER, IsEnabledInTree(),
                     Focused());
}

// ---- TCustomLabel ----

TCustomLabel::TCustomLabel(TComponent* owner) : TGraphicControl(owner) {
  SetInitialBounds(65, 17);
  SetControlStyle({csCaptureMouse, csClickEvents, csSetCaption, csDoubleClicks, csReplicatable});
}

UINT TCustomLabel::TextFlags() const {
  UINT f = FWordWrap ? DT_WORDBREAK : 0;
  if (FAlignment == taRightJustify) f |= DT_RIGHT;
  else if (FAlignment == taCenter) f |= DT_CENTER;
  // Without ShowAccelChar an ampersand is drawn as it stands instead of marking the next letter.
  if (!FShowAccelChar) f |= DT_NOPREFIX;
  f |= DT_EXPANDTABS;
  return f;
}

void TCustomLabel::AdjustBounds() {
  if (!FAutoSize) {
    Invalidate();
    return;
  }
  // Measured on a 1x1 bitmap's canvas with the label's font, so the label needs no device of its
  // own.
  TBitmap probe;
  probe.SetSize(1, 1);
  probe.Canvas()->Font()->Assign(Font());
  // An empty caption is measured as a blank so the label keeps one line's height.
  std::string text = Caption().empty() ? " " : Caption();
  // Word wrap measures within the current width and keeps it; otherwise the width is in effect
  // unbounded and becomes the text's own.
  TRect r = Rect(0, 0, FWordWrap ? Width() : 0x7FFF, 0);
  DrawText(probe.Canvas()->Handle(), text.c_str(), static_cast<int>(text.size()), &r, TextFlags() | DT_CALCRECT);
  int w = FWordWrap ? Width() : static_cast<int>(r.right - r.left);
  int h = r.bottom - r.top;
  int left = Left();
  // The anchored edge stays put: a right-justified label 100 wide whose text needs 60 moves its
  // left edge 40 to the right, and a centred one moves it 20.
  if (!FWordWrap && FAlignment == taRightJustify) left += Width() - w;
  else if (!FWordWrap && FAlignment == taCenter) left += (Width() - w) / 2;
  SetBounds(left, Top(), w, h);
}

void TCustomLabel::SetWordWrap(bool value) {
  FWordWrap = value;
  AdjustBounds();
}

void TCustomLabel::SetAutoSize(bool value) {
  FAutoSize = value;
  AdjustBounds();
}

void TCustomLabel::TextChanged() { AdjustBounds(); }
void TCustomLabel::FontChanged() { AdjustBounds(); }

void TCustomLabel::Paint() {
  TCanvas* c = Canvas();
  TRect r = ClientRect();
  UINT f = TextFlags();
  if (FLayout != tlTop) {
    TRect calc = r;
    DrawText(c->Handle(), Caption().c_str(), static_cast<int>(Caption().size()), &calc, f | DT_CALCRECT);
    int h = calc.bottom - calc.top;
    // tlBottom puts the text's last line at the bottom; any other layout but tlTop centres it.
    r.top = FLayout == tlBottom ? r.bottom - h : (r.bottom - h) / 2;
  }
  DrawTextIn(c, Caption(), r, f, IsEnabledInTree());
}

// ---- TStaticText ----

TStaticText::TStaticText(TComponent* owner) : TWinControl(owner) { SetInitialBounds(65, 17); }

void TStaticText::Paint() {
  TCanvas* c = ControlCanvas();
  TRect r = ClientRect();
  if (FBorderStyle == sbsSingle) {
    c->Brush()->SetColor(clWindowFrame);
    c->FrameRect(r);
    // The text keeps clear of the one-pixel frame.
    r = InflateRect(r, -1, -1);
  } else if (FBorderStyle == sbsSunken) {
    Frame3D(c, r, clBtnShadow, clBtnHighlight, 1);
  }
  UINT f = FAlignment == taRightJustify ? DT_RIGHT : FAlignment == taCenter ? DT_CENTER : DT_LEFT;
  DrawTextIn(c, Caption(), r, f | DT_WORDBREAK, IsEnabledInTree());
}

// ---- TCustomGroupBox ----

TCustomGroupBox::TCustomGroupBox(TComponent* owner) : TCustomControl(owner) {
  SetInitialBounds(185, 105);
  SetControlStyle({csAcceptsControls, csCaptureMouse, csClickEvents, csSetCaption, csDoubleClicks});
}

void TCustomGroupBox::AdjustClientRect(TRect& rect) {
  TCustomControl::AdjustClientRect(rect);
  // The caption's height plus a 2-pixel inset on every side is kept free of child controls.
  int h = Canvas()->TextHeight("0");
  rect.top += h;
  rect = InflateRect(rect, -2, -2);
}

void TCustomGroupBox::Paint() {
  TCanvas* c = Canvas();
  int h = c->TextHeight("0");
  // The frame starts half a line down so the caption sits across its top edge.
  TRect r = Rect(0, h / 2, Width(), Height());
  TRect inner = r;
  Frame3D(c, inner, clBtnShadow, clBtnHighlight, 1);
  inner = Rect(r.left + 1, r.top + 1, r.right, r.bottom);
  // Two frames one pixel apart, in opposite colours, give the etched line.
  Frame3D(c, inner, clBtnHighlight, clBtnShadow, 1);
  if (Caption().empty()) return;
  int w = c->TextWidth(Caption());
  TRect tr = Rect(8, 0, 8 + w + 2, h);
  // Filling the caption's strip in the box's colour cuts the frame where the caption goes, one
  // pixel wider than the text on each side.
  c->Brush()->SetColor(Color());
  c->FillRect(tr);
  DrawTextIn(c, Caption(), Rect(9, 0, 9 + w, h), DT_SINGLELINE | DT_LEFT, IsEnabledInTree());
}
