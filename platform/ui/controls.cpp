/*
 * Runs a control tree in which controls paint into their form's backing bitmap and share the
 * form's window, not windows of their own, and messages reach each control through Perform,
 * WndProc, a per-message handler map and then DefaultHandler. TControl holds bounds, visibility,
 * colour, font, hints, actions and mouse handling; TWinControl adds children, tab order, alignment
 * and anchors, keyboard dispatch, self-drawn scroll bars and the walk that paints the backing
 * bitmap; TScrollingWinControl scrolls by moving its children. Coordinates pass through three
 * frames: a control's client area, the form's client area (FormRect), and the backing bitmap,
 * which lies ClientTop lower than the form's client area. All controls share one global
 * mouse-capture holder and one handle map, and most of the Windows-style functions at the end find
 * their control through that map.
 */
#include "platform/ui/controls.h"

#include <algorithm>
#include <unordered_map>

#include "platform/rtl/exceptions.h"
#include "platform/ui/actions.h"
#include "platform/ui/caret.h"
#include "platform/ui/forms.h"
#include "platform/ui/menus.h"
#include "platform/ui/ui_paint.h"
#include "platform/win/system_info.h"

namespace {

// Function-local static map from each TWinControl's allocated handle to the control; the
// constructor adds the entry and the destructor removes it, so FindControl only ever sees live
// controls.
std::unordered_map<HWND, TWinControl*>& HandleMap() {
  static std::unordered_map<HWND, TWinControl*> map;
  return map;
}
// The one control holding the mouse, or nullptr; it is changed only through SetCaptureControl,
// which also moves the system capture to that control's form window.
TControl* gCaptureControl = nullptr;

// An empty overlap comes back as a default TRect, so callers test the result with IsEmpty; for
// example (0,0,10,10) with (5,5,20,20) gives (5,5,10,10), while rectangles that only touch give an
// empty rect.
TRect Intersect(const TRect& a, const TRect& b) {
  TRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  if (r.right <= r.left || r.bottom <= r.top) return TRect{};
  return r;
}
bool IsEmpty(const TRect& r) { return r.right <= r.left || r.bottom <= r.top; }
TRect Offset(TRect r, int dx, int dy) { return TRect{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}; }

// Mouse wParam carries MK_ flags for Shift, Ctrl and the buttons but none for Alt, so Alt is read
// from the keyboard state, where a negative value means the key is down.
TShiftState ShiftFromKeys(WPARAM keys) {
  TShiftState s;
  if (keys & MK_SHIFT) s += ssShift;
  if (keys & MK_CONTROL) s += ssCtrl;
  if (keys & MK_LBUTTON) s += ssLeft;
  if (keys & MK_RBUTTON) s += ssRight;
  if (keys & MK_MBUTTON) s += ssMiddle;
  if (GetKeyState(VK_MENU) < 0) s += ssAlt;
  return s;
}

}  // namespace

// ---- TControlCanvas ----

std::vector<TControlCanvas*>& LentCanvases() {
  // Canvases that CreateHandle attached to the backing bitmap outside a paint pass; each one
  // leaves this list in its own FreeHandle.
  static std::vector<TControlCanvas*> lent;
  return lent;
}

// Works on a copy because FreeHandle erases each canvas from the live list while the loop runs;
// the newest canvas is released first.
void FreeControlCanvases() {
  std::vector<TControlCanvas*> lent = LentCanvases();
  for (auto it = lent.rbegin(); it != lent.rend(); ++it) (*it)->FreeHandle();
}

TControlCanvas::~TControlCanvas() { FreeHandle(); }

// Saving the DC state lets FreeHandle undo the viewport origin and clip set here. The origin
// becomes the control's client corner in backing coordinates (its ClientFormRect plus the form's
// ClientTop), so drawing at (0,0) lands at the client's top-left, and the clip rectangle is given
// in those same client coordinates.
void TControlCanvas::Attach(HDC dc, const TRect& clipInControl) {
  FreeHandle();
  FDC = dc;
  FSaved = SaveDC(dc);
  TRect fr = FControl->ClientFormRect();
  TCustomForm* form = GetParentForm(FControl);
  int top = form ? form->ClientTop() : 0;
  SetViewportOrgEx(dc, fr.left, fr.top + top, nullptr);
  IntersectClipRect(dc, clipInControl.left, clipInControl.top, clipInControl.right, clipInControl.bottom);
  SetHandle(dc);
}

// Leaves the lent list even when no DC is attached; RestoreDC then returns the DC to the state
// Attach saved, removing the viewport shift and the clip.
void TControlCanvas::FreeHandle() {
  auto& lent = LentCanvases();
  lent.erase(std::remove(lent.begin(), lent.end(), this), lent.end());
  if (!FDC) return;
  SetHandle(nullptr);
  RestoreDC(FDC, FSaved);
  FDC = nullptr;
}

// The visible rectangle is narrowed by each ancestor's FormRect up to the form, so direct drawing
// cannot spill past a parent's edges; that part of the form is invalidated so it reaches the
// screen, and the canvas stays lent until FreeHandle.
void TControlCanvas::CreateHandle() {
  // Drawing outside a paint pass (a paint box drawn on directly): the control's
  // visible part of the backing bitmap, shown at the form's next paint pass.
  TCustomForm* form = GetParentForm(FControl);
  if (!form) return;
  HDC dc = form->Backing()->Canvas()->Handle();
  TRect visible = FControl->FormRect();
  for (TWinControl* p = FControl->Parent(); p; p = p->Parent()) {
    if (p == form) break;
    visible = Intersect(visible, p->FormRect());
  }
  TRect fr = FControl->ClientFormRect();
  Attach(dc, Offset(visible, -fr.left, -fr.top));
  form->InvalidateRect(Offset(visible, 0, form->ClientTop()));
  LentCanvases().push_back(this);
}

// ---- TControl ----

TControl::TControl(TComponent* owner) : TComponent(owner), FFont(std::make_unique<TFont>()) {
  // Every change to the font, whether made by the caller or copied from the parent, goes through
  // FontOwnChanged, which decides whether the parent-font link survives.
  FFont->OnChange = [this](TObject*) { FontOwnChanged(); };
}

// Clears each pointer other parts keep to this control (the capture holder, the form's mouse
// control, the action's client list) before leaving the parent, whose RemoveControl then
// invalidates the area the control covered.
TControl::~TControl() {
  if (gCaptureControl == this) SetCaptureControl(nullptr);
  if (TCustomForm* form = GetParentForm(this)) {
    if (form->FMouseControl == this) form->FMouseControl = nullptr;
  }
  if (FAction) {
    if (auto* a = dynamic_cast<TCustomAction*>(FAction)) a->UnregisterClient(this);
  }
  FCanvas.reset();
  if (FParent) FParent->RemoveControl(this);
}

// Passing the control itself throws EInvalidOperation; otherwise it leaves the old parent's lists
// before joining the new one, and nullptr only detaches it.
void TControl::SetParent(TWinControl* parent) {
  if (parent == FParent) return;
  if (parent == this) throw EInvalidOperation("A control cannot have itself as its parent");
  if (FParent) FParent->RemoveControl(this);
  if (parent) parent->InsertControl(this);
}

// Negative sizes are clamped to zero. The area is invalidated before and after the move so both
// the old and the new rectangles repaint. While the parent is aligning, anchor rules and Realign
// are skipped, because the aligning loop is the caller; Resize runs only when the size really
// changed.
void TControl::SetBounds(int left, int top, int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (left == FLeft && top == FTop && width == FWidth && height == FHeight) return;
  Invalidate();
  bool sized = width != FWidth || height != FHeight;
  FLeft = left;
  FTop = top;
  FWidth = width;
  FHeight = height;
  if (FParent && !FParent->FAligning) {
    UpdateAnchorRules();
    if (FAlign != alNone) FParent->Realign();
  }
  Invalidate();
  if (sized) Resize();
}

TRect TControl::ClientRect() { return Rect(0, 0, FWidth, FHeight); }

// Keeps the frame around the client area: with Width 100 and ClientWidth 96, asking for a client
// width of 50 sets Width to 54.
void TControl::SetClientWidth(int value) { SetWidth(value + FWidth - ClientWidth()); }
void TControl::SetClientHeight(int value) { SetHeight(value + FHeight - ClientHeight()); }

// Changing the alignment makes the parent lay out all its aligned children again, which also moves
// this control.
void TControl::SetAlign(TAlign value) {
  if (value == FAlign) return;
  FAlign = value;
  if (FParent) FParent->Realign();
}

void TControl::SetAnchors(TAnchors value) {
  FAnchors = value;
  UpdateAnchorRules();
}

// Records the distances to the parent's client right and bottom edges that AlignControls keeps for
// akRight and akBottom. A parent width of 200 with Left 150 and Width 40 gives FAnchorRight 10.
// FAnchorParentWidth of -1 marks a control without a parent, which the anchoring pass skips.
void TControl::UpdateAnchorRules() {
  if (!FParent) {
    FAnchorParentWidth = -1;
    return;
  }
  TRect pc = FParent->ClientRect();
  FAnchorParentWidth = pc.right;
  FAnchorParentHeight = pc.bottom;
  FAnchorRight = pc.right - (FLeft + FWidth);
  FAnchorBottom = pc.bottom - (FTop + FHeight);
}

// Invalidate does nothing for a hidden control, so when hiding, the old area is invalidated before
// the flag is cleared, and when showing, after it is set.
void TControl::SetVisible(bool value) {
  if (value == FVisible) return;
  // A control hidden under the held mouse will not hear its release.
  if (!value) CancelCaptureModeWithin(this);
  if (!value) Invalidate();
  FVisible = value;
  if (value) Invalidate();
  VisibleChanged();
}

// An aligned control that appears or disappears changes the space its siblings get, so the parent
// realigns before the message goes out.
void TControl::VisibleChanged() {
  if (FParent && FAlign != alNone) FParent->Realign();
  Perform(CM_VISIBLECHANGED, FVisible, 0);
}

// Every control in the chain must be visible; by this body a control without a parent is never
// Showing.
bool TControl::Showing() const { return FVisible && FParent && FParent->Showing(); }

// EnabledChanged runs before CM_ENABLEDCHANGED, so subclass state is already updated when message
// handlers see it.
void TControl::SetEnabled(bool value) {
  if (value == FEnabled) return;
  // Disabled under the held mouse, it ends its gesture: the release goes nowhere.
  if (!value) CancelCaptureModeWithin(this);
  FEnabled = value;
  EnabledChanged();
  Perform(CM_ENABLEDCHANGED, 0, 0);
}

// A disabled ancestor disables the whole subtree for mouse input, even when the control's own flag
// is set.
bool TControl::IsEnabledInTree() const {
  for (const TControl* c = this; c; c = c->FParent)
    if (!c->FEnabled) return false;
  return true;
}

// An inherited colour does not return early even when equal, so setting a colour explicitly always
// breaks the link to the parent's colour.
void TControl::SetColor(TColor value) {
  if (value == FColor && !FParentColor) return;
  FColor = value;
  FParentColor = false;
  ColorChanged();
  Perform(CM_COLORCHANGED, 0, 0);
}

void TControl::SetParentColor(bool value) {
  FParentColor = value;
  if (value && FParent) ParentColorChanged();
}

// Copies the parent's colour and passes the change down; the recursion stops at a child that has
// its own colour, because its FParentColor is false.
void TControl::ParentColorChanged() {
  if (!FParentColor || !FParent) return;
  FColor = FParent->Color();
  ColorChanged();
  if (auto* w = dynamic_cast<TWinControl*>(this))
    for (TControl* c : w->FControls) c->ParentColorChanged();
}

// FFontFromParent is set only while ParentFontChanged copies the parent's font, so a change made
// directly on this control's font ends the parent-font link.
void TControl::FontOwnChanged() {
  if (!FFontFromParent) FParentFont = false;
  FontChanged();
  Perform(CM_FONTCHANGED, 0, 0);
}

void TControl::SetParentFont(bool value) {
  FParentFont = value;
  if (value && FParent) ParentFontChanged();
}

// The flag is raised around Assign so a change notification fired by the copy keeps the link, and
// FParentFont is set true again afterwards in any case.
void TControl::ParentFontChanged() {
  if (!FParentFont || !FParent) return;
  FFontFromParent = true;
  FFont->Assign(FParent->Font());
  FFontFromParent = false;
  FParentFont = true;
}

// Equal text is ignored, so TextChanged and CM_TEXTCHANGED fire only on a real change.
void TControl::SetText(const std::string& value) {
  if (value == FText) return;
  FText = value;
  TextChanged();
  Perform(CM_TEXTCHANGED, 0, 0);
}

// Setting the value explicitly ends inheritance of the parent's ShowHint.
void TControl::SetShowHint(bool value) {
  FShowHint = value;
  FParentShowHint = false;
}

// The parent's value is copied only when the link is turned on; later changes to the parent's
// ShowHint are not followed here.
void TControl::SetParentShowHint(bool value) {
  FParentShowHint = value;
  if (value && FParent) FShowHint = FParent->ShowHint();
}

void TControl::SetCursor(TCursor value) {
  if (value == FCursor) return;
  FCursor = value;
  Perform(CM_CURSORCHANGED, 0, 0);
}

// Free notification makes Notification clear FPopupMenu when the menu is destroyed, so the
// right-click path never reaches a freed menu.
void TControl::SetPopupMenu(TPopupMenu* value) {
  if (FPopupMenu) FPopupMenu->RemoveFreeNotification(this);
  FPopupMenu = value;
  if (value) value->FreeNotification(this);
}

// The old action stops sending updates and free notices before the new one is linked; the new
// action's state is then copied at once through ActionChange.
void TControl::SetAction(TBasicAction* value) {
  if (value == FAction) return;
  if (auto* old = dynamic_cast<TCustomAction*>(FAction)) old->UnregisterClient(this);
  if (FAction) FAction->RemoveFreeNotification(this);
  FAction = value;
  if (!value) return;
  value->FreeNotification(this);
  if (auto* a = dynamic_cast<TCustomAction*>(value)) a->RegisterClient(this);
  ActionChange(value);
}

// Goes through the setters, so hiding or disabling from an action has the same side effects as
// doing it by hand, such as ending a mouse capture inside the control.
void TControl::ActionChange(TBasicAction* sender) {
  auto* a = dynamic_cast<TCustomAction*>(sender);
  if (!a) return;
  SetCaption(a->Caption());
  SetEnabled(a->Enabled());
  SetVisible(a->Visible());
  SetHint(a->Hint());
}

// On removal of the popup menu or action, only the stored pointer is cleared; the action's client
// registration is not touched here.
void TControl::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation != opRemove) return;
  if (component == FPopupMenu) FPopupMenu = nullptr;
  if (component == FAction) FAction = nullptr;
}

// ---- painting ----

TControlCanvas* TControl::ControlCanvas() {
  // Created lazily and kept for the control's life; the font is copied on every call so painting
  // always uses the current font.
  if (!FCanvas) FCanvas = std::make_unique<TControlCanvas>(this);
  FCanvas->Font()->Assign(FFont.get());
  return FCanvas.get();
}

// Invalid areas are kept in backing coordinates, so the form-relative rectangle is moved down by
// ClientTop; a control that has not reached a form invalidates nothing.
void TControl::Invalidate() {
  if (!FVisible) return;
  if (!FParent) {
    // A form has no parent: its whole window repaints (a new colour, a form's Invalidate).
    if (auto* form = dynamic_cast<TCustomForm*>(this)) form->InvalidateRect(form->WindowClientRect());
    return;
  }
  TCustomForm* form = GetParentForm(this);
  if (!form) return;
  form->InvalidateRect(Offset(FormRect(), 0, form->ClientTop()));
}

// Makes the form paint its pending invalid areas now instead of waiting for a later pass.
void TControl::Update() {
  if (TCustomForm* form = GetParentForm(this)) form->PaintDirty();
}

void TControl::Repaint() {
  Invalidate();
  Update();
}

void TControl::EraseBackground(TCanvas* canvas) {
  canvas->Brush()->SetColor(FColor);
  canvas->Brush()->SetStyle(bsSolid);
  canvas->FillRect(ClientRect());
}

TRect TControl::FormRect() {
  int x = FLeft, y = FTop;
  if (auto* form = dynamic_cast<TCustomForm*>(this)) {
    TRect b = form->WindowClientRect();
    return Rect(0, 0, b.right, b.bottom - form->ClientTop());
  }
  for (TWinControl* p = FParent; p && !dynamic_cast<TCustomForm*>(p); p = p->FParent) {
    x += p->FLeft + p->ClientInset();
    y += p->FTop + p->ClientInset();
  }
  return Rect(x, y, x + FWidth, y + FHeight);
}

TRect TControl::ClientFormRect() {
  const TRect r = FormRect();
  const int f = ClientInset();
  return Rect(r.left + f, r.top + f, std::max<LONG>(r.left + f, r.right - f), std::max<LONG>(r.top + f, r.bottom - f));
}

TPoint TControl::ClientOrigin() {
  TCustomForm* form = GetParentForm(this);
  if (!form) return Point(FLeft, FTop);
  TPoint o = form->ClientOrigin();
  TRect fr = ClientFormRect();
  return Point(o.x + fr.left, o.y + fr.top);
}

TPoint TControl::ClientToScreen(TPoint point) {
  TPoint o = ClientOrigin();
  return Point(point.x + o.x, point.y + o.y);
}

TPoint TControl::ScreenToClient(TPoint point) {
  TPoint o = ClientOrigin();
  return Point(point.x - o.x, point.y - o.y);
}

// Forces this control's area through a paint pass, then copies its pixels from the backing bitmap
// so that its top-left lands at (x, y) on the target canvas.
void TControl::PaintTo(TCanvas* canvas, int x, int y) {
  // Paints through the form's own pass, then copies the control's pixels.
  TCustomForm* form = GetParentForm(this);
  if (!form) return;
  Invalidate();
  form->PaintDirty();
  TRect fr = Offset(FormRect(), 0, form->ClientTop());
  canvas->CopyRect(Rect(x, y, x + FWidth, y + FHeight), form->Backing()->Canvas(), fr);
}

// ---- messages ----

LRESULT TControl::Perform(UINT msg, WPARAM wParam, LPARAM lParam) {
  // Synchronous: the message runs through this control's WndProc at once, and whatever Result the
  // handlers set is returned.
  TMessage m{msg, wParam, lParam, 0};
  WndProc(m);
  return m.Result;
}

// Mouse button and move messages are dropped while the control or any ancestor is disabled, before
// handlers or events can see them.
void TControl::WndProc(TMessage& message) {
  if (message.Msg >= WM_MOUSEMOVE && message.Msg <= WM_MBUTTONDBLCLK) {
    if (!IsEnabledInTree()) return;
  }
  Dispatch(message);
}

// A handler registered for the message replaces DefaultHandler completely; an entry holding an
// empty function falls through to DefaultHandler.
void TControl::Dispatch(TMessage& message) {
  auto it = FHandlers.find(message.Msg);
  if (it != FHandlers.end() && it->second) {
    it->second(message);
    return;
  }
  DefaultHandler(message);
}

// An empty handler removes the entry, so the message returns to default handling.
void TControl::SetMessageHandler(UINT msg, TWndMethod handler) {
  if (handler) FHandlers[msg] = std::move(handler);
  else FHandlers.erase(msg);
}

// Each mouse button message goes to HandleMouseMessage; wheel messages bubble up; the text
// messages read and write the control's text.
void TControl::DefaultHandler(TMessage& message) {
  switch (message.Msg) {
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MBUTTONDBLCLK:
      HandleMouseMessage(message);
      break;
    case WM_MOUSEWHEEL:
    case CM_MOUSEWHEEL: {
      // The wheel distance is the signed high word of wParam, so a downward notch gives -120, and
      // the low word holds the key flags read by ShiftFromKeys.
      TPoint pos = Point(GET_X_LPARAM(message.LParam), GET_Y_LPARAM(message.LParam));
      int delta = static_cast<SHORT>(HIWORD(static_cast<DWORD>(message.WParam)));
      if (DoMouseWheel(ShiftFromKeys(LOWORD(static_cast<DWORD>(message.WParam))), delta, pos)) message.Result = 1;
      // Unhandled, it goes up to the parent once, and a form is where it stops.
      else if (FParent && !dynamic_cast<TCustomForm*>(this))
        message.Result = FParent->Perform(CM_MOUSEWHEEL, message.WParam, message.LParam);
      break;
    }
    case CM_MOUSEENTER:
      MouseEnter();
      break;
    case CM_MOUSELEAVE:
      MouseLeave();
      break;
    case WM_GETTEXTLENGTH:
      // Reports the text length in characters, without the terminating zero.
      message.Result = static_cast<LRESULT>(Text().size());
      break;
    case WM_SETTEXT:
      // A null text pointer sets the text to empty.
      SetText(message.LParam ? reinterpret_cast<const char*>(message.LParam) : "");
      message.Result = TRUE;
      break;
    case WM_GETTEXT: {
      std::string t = Text();
      int max = static_cast<int>(message.WParam);
      char* out = reinterpret_cast<char*>(message.LParam);
      if (!out || max <= 0) break;
      // Copies at most max - 1 characters and always adds the terminator: text "Hello" with max 4
      // yields "Hel" and Result 3. A null buffer or a max of zero or less copies nothing and
      // leaves Result 0.
      int n = std::min<int>(static_cast<int>(t.size()), max - 1);
      std::copy(t.begin(), t.begin() + n, out);
      out[n] = 0;
      message.Result = n;
      break;
    }
    case WM_CANCELMODE:
      CancelMode();
      break;
    default:
      break;
  }
}

// Turns a raw mouse message into button, press kind, shift state and client coordinates, then runs
// capture, click tracking and the mouse events in the order the code below sets.
void TControl::HandleMouseMessage(TMessage& message) {
  int x = GET_X_LPARAM(message.LParam);
  int y = GET_Y_LPARAM(message.LParam);
  TShiftState shift = ShiftFromKeys(message.WParam);
  UINT msg = message.Msg;
  if (msg == WM_MOUSEMOVE) {
    MouseMove(shift, x, y);
    return;
  }
  TMouseButton button = mbLeft;
  if (msg >= WM_RBUTTONDOWN && msg <= WM_RBUTTONDBLCLK) button = mbRight;
  if (msg >= WM_MBUTTONDOWN) button = mbMiddle;
  // Each button's down, up and double-click messages are consecutive, so WM_RBUTTONUP, four above
  // WM_LBUTTONDOWN, gives 4 % 3 = 1, an up.
  int kind = (msg - WM_LBUTTONDOWN) % 3;  // 0 down, 1 up, 2 double click
  // Without csDoubleClicks a double click is treated as an ordinary press, which lets fast
  // repeated presses each become a click.
  if (kind == 2 && !FControlStyle.Contains(csDoubleClicks)) kind = 0;
  if (kind == 0 || kind == 2) {
    // Capture on press keeps move and release messages coming to this control while the pointer is
    // outside it.
    if (FControlStyle.Contains(csCaptureMouse)) SetMouseCapture(true);
    if (button == mbLeft) {
      IncludeState(csLButtonDown);
      if (kind == 0 && FControlStyle.Contains(csClickEvents)) IncludeState(csClicked);
      if (kind == 2 && FControlStyle.Contains(csClickEvents)) DblClick();
    }
    if (kind == 2) shift += ssDouble;
    MouseDown(button, shift, x, y);
    return;
  }
  // Button up: the click comes before OnMouseUp, when the release is over the control.
  if (FControlStyle.Contains(csCaptureMouse) && MouseCapture()) SetMouseCapture(false);
  if (button == mbLeft) {
    ExcludeState(csLButtonDown);
    if (FControlState.Contains(csClicked)) {
      ExcludeState(csClicked);
      // Releasing outside the control's 0..Width by 0..Height box cancels the click, so dragging
      // off a button and letting go does nothing.
      if (x >= 0 && y >= 0 && x < FWidth && y < FHeight) UserClick();
    }
  }
  MouseUp(button, shift, x, y);
  // OnContextPopup can claim the right click; otherwise the nearest control up the parent chain
  // that has a popup menu shows it at the screen point of the release, with this control recorded
  // as the popup component.
  if (button == mbRight) {
    bool handled = false;
    if (OnContextPopup) OnContextPopup(this, Point(x, y), handled);
    if (!handled) {
      for (TControl* c = this; c; c = c->FParent) {
        if (c->FPopupMenu) {
          c->FPopupMenu->SetPopupComponent(this);
          TPoint p = ClientToScreen(Point(x, y));
          c->FPopupMenu->Popup(p.x, p.y);
          break;
        }
      }
    }
  }
}

void TControl::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  if (OnMouseDown) OnMouseDown(this, button, shift, x, y);
}
void TControl::CancelMode() {
  // A release that still comes here later (the button let go over the
  // control after a box closed) is no click.
  ExcludeState(csLButtonDown);
  ExcludeState(csClicked);
  if (MouseCapture()) SetMouseCapture(false);
}
void TControl::MouseMove(TShiftState shift, int x, int y) {
  if (OnMouseMove) OnMouseMove(this, shift, x, y);
}
void TControl::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  if (OnMouseUp) OnMouseUp(this, button, shift, x, y);
}
// Reports whether OnMouseWheel set handled; false sends the wheel message on to the parent.
bool TControl::DoMouseWheel(TShiftState shift, int wheelDelta, TPoint mousePos) {
  bool handled = false;
  if (OnMouseWheel) OnMouseWheel(this, shift, wheelDelta, mousePos, handled);
  return handled;
}
void TControl::MouseEnter() {
  if (OnMouseEnter) OnMouseEnter(this);
}
void TControl::MouseLeave() {
  if (OnMouseLeave) OnMouseLeave(this);
}
void TControl::Resize() {
  if (OnResize) OnResize(this);
}

void TControl::Click() {
  // A linked action runs in place of OnClick when OnClick is its own Execute.
  if (OnClick) OnClick(this);
  else if (FAction) FAction->Execute();
}
void TControl::DblClick() {
  if (OnDblClick) OnDblClick(this);
}

// Compares against the single global holder, so at most one control reports true.
bool TControl::MouseCapture() { return gCaptureControl == this; }
// Releasing only acts when this control is the holder, so a control cannot clear another control's
// capture.
void TControl::SetMouseCapture(bool value) {
  if (value) SetCaptureControl(this);
  else if (gCaptureControl == this) SetCaptureControl(nullptr);
}

// FControls order is both paint order and hit-test order, so the last entry draws on top and is
// found first by ControlAtPos; this control must already be in its parent's list.
void TControl::BringToFront() {
  if (!FParent) return;
  auto& list = FParent->FControls;
  list.erase(std::find(list.begin(), list.end(), this));
  list.push_back(this);
  Invalidate();
}

// The first entry is painted first and hit-tested last among controls of its kind.
void TControl::SendToBack() {
  if (!FParent) return;
  auto& list = FParent->FControls;
  list.erase(std::find(list.begin(), list.end(), this));
  list.insert(list.begin(), this);
  Invalidate();
}

TCustomForm* TControl::FindParentForm() const { return GetParentForm(this); }

// Climbs to the root of the parent chain; the result is nullptr when that root is not a form, such
// as for a control not yet placed on one.
TCustomForm* GetParentForm(const TControl* control) {
  const TControl* c = control;
  while (c && c->Parent()) c = c->Parent();
  return const_cast<TCustomForm*>(dynamic_cast<const TCustomForm*>(c));
}

// The part before the first bar is the short hint and the rest the long one: "Save|Saves the file"
// gives "Save" and "Saves the file"; without a bar both are the whole string.
std::string GetShortHint(const std::string& hint) {
  auto bar = hint.find('|');
  return bar == std::string::npos ? hint : hint.substr(0, bar);
}
std::string GetLongHint(const std::string& hint) {
  auto bar = hint.find('|');
  return bar == std::string::npos ? hint : hint.substr(bar + 1);
}

TControl* GetCaptureControl() { return gCaptureControl; }

// A new holder first cancels the old one's mode with WM_CANCELMODE. Afterwards the holder is
// checked again, because a cancel handler may itself have set capture to the requested control.
void SetCaptureControl(TControl* control) {
  if (control == gCaptureControl) return;
  if (control && gCaptureControl) {
    CancelCaptureMode();
    if (control == gCaptureControl) return;
  }
  gCaptureControl = control;
  TCustomForm* form = control ? GetParentForm(control) : nullptr;
  HWND window = form ? form->Handle() : nullptr;
  // The system capture goes to the holder's form window, since controls have no windows of their
  // own; a holder without a form, or nullptr, releases it.
  if (window) {
    SetCapture(window);
    UIBackend().SetCapture(window);
  } else {
    ReleaseCapture();
    UIBackend().SetCapture(nullptr);
  }
}

// Even when the holder's WM_CANCELMODE handler keeps the mouse, it still loses the capture after
// the message.
void CancelCaptureMode() {
  TControl* holder = gCaptureControl;
  if (!holder) return;
  holder->Perform(WM_CANCELMODE, 0, 0);
  // A control whose handler kept the mouse loses it all the same.
  if (gCaptureControl == holder) SetCaptureControl(nullptr);
}

// Cancels only when the holder is the given control or one of its descendants, by walking up from
// the holder.
void CancelCaptureModeWithin(TControl* control) {
  for (TControl* c = gCaptureControl; c; c = c->Parent())
    if (c == control) {
      CancelCaptureMode();
      return;
    }
}

// ---- TWinControl ----

TWinControl::TWinControl(TComponent* owner) : TControl(owner) {
  // The allocated handle sends its messages into this control's WndProc, and the map entry lets
  // FindControl and the Windows-style functions find the control from the handle.
  FHandle = AllocateHWnd([this](TMessage& m) { WndProc(m); });
  HandleMap()[FHandle] = this;
}

// Focus leaves this control first, then children are detached from the back without being
// destroyed, and only then does the handle leave the map and get freed.
TWinControl::~TWinControl() {
  if (TCustomForm* form = GetParentForm(this)) form->DefocusControl(this, true);
  // Children not owned by this control leave the tree; the owner frees them.
  while (!FControls.empty()) RemoveControl(FControls.back());
  HandleMap().erase(FHandle);
  DeallocateHWnd(FHandle);
}

// Unknown handles give nullptr, which the Windows-style functions below turn into FALSE.
TWinControl* TWinControl::FindControl(HWND window) {
  auto it = HandleMap().find(window);
  return it == HandleMap().end() ? nullptr : it->second;
}

// A new child picks up the inherited font, colour and ShowHint, records its anchor distances
// against this client area, triggers realignment if it is aligned, and is invalidated so it
// appears; windowed children also join the end of the tab list.
void TWinControl::InsertControl(TControl* control) {
  control->FParent = this;
  FControls.push_back(control);
  if (auto* w = dynamic_cast<TWinControl*>(control)) FTabList.push_back(w);
  if (control->FParentFont) control->ParentFontChanged();
  if (control->FParentColor) control->ParentColorChanged();
  if (control->FParentShowHint) control->FShowHint = ShowHint();
  control->UpdateAnchorRules();
  if (control->FAlign != alNone) Realign();
  control->Invalidate();
}

// A control that is not a child is ignored. It is invalidated while it still has form coordinates
// so its old area repaints, and focus and the form's mouse pointer are cleared before the parent
// link is cut.
void TWinControl::RemoveControl(TControl* control) {
  auto it = std::find(FControls.begin(), FControls.end(), control);
  if (it == FControls.end()) return;
  control->Invalidate();
  if (auto* w = dynamic_cast<TWinControl*>(control)) {
    if (TCustomForm* form = GetParentForm(this)) form->DefocusControl(w, true);
    FTabList.erase(std::remove(FTabList.begin(), FTabList.end(), w), FTabList.end());
  }
  if (TCustomForm* form = GetParentForm(this)) {
    if (form->FMouseControl == control) form->FMouseControl = nullptr;
  }
  FControls.erase(it);
  control->FParent = nullptr;
  if (control->FAlign != alNone) Realign();
}

// Counts the control itself as well as any descendant at any depth.
bool TWinControl::ContainsControl(TControl* control) const {
  for (TControl* c = control; c; c = c->Parent())
    if (c == this) return true;
  return false;
}

// pos is in this control's client coordinates, the frame children's Left and Top use. Windowed
// children are searched before graphic ones whatever their list order, matching paint order, where
// windows are drawn after graphic controls.
TControl* TWinControl::ControlAtPos(TPoint pos, bool allowDisabled, bool allowWinControls) {
  // Window children lie above graphic ones; later siblings above earlier ones.
  auto hit = [&](TControl* c) {
    return c->Visible() && (allowDisabled || c->Enabled()) && pos.x >= c->Left() && pos.y >= c->Top() &&
           pos.x < c->Left() + c->Width() && pos.y < c->Top() + c->Height();
  };
  if (allowWinControls) {
    for (auto it = FControls.rbegin(); it != FControls.rend(); ++it)
      if (dynamic_cast<TWinControl*>(*it) && hit(*it)) return *it;
  }
  for (auto it = FControls.rbegin(); it != FControls.rend(); ++it)
    if (!dynamic_cast<TWinControl*>(*it) && hit(*it)) return *it;
  return nullptr;
}

// The index in the parent's tab list, or -1 when there is no parent or the control is not in that
// list.
int TWinControl::TabOrder() const {
  if (!Parent()) return -1;
  auto& list = Parent()->FTabList;
  auto it = std::find(list.begin(), list.end(), this);
  return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

// The value is clamped after the control is taken out: with three other entries, asking for 99
// puts it last at index 3 and -5 puts it first.
void TWinControl::SetTabOrder(int value) {
  if (!Parent()) return;
  auto& list = Parent()->FTabList;
  list.erase(std::find(list.begin(), list.end(), this));
  value = std::clamp(value, 0, static_cast<int>(list.size()));
  list.insert(list.begin() + value, this);
}

// Every control up the chain must be visible and enabled, and the root must be a visible form.
bool TWinControl::CanFocus() const {
  for (const TControl* c = this; c; c = c->Parent()) {
    if (!c->Visible() || !c->Enabled()) return false;
  }
  TCustomForm* form = GetParentForm(this);
  return form && form->Visible();
}

bool TWinControl::Focused() const {
  TCustomForm* form = GetParentForm(this);
  return form && form->ActiveControl() == this;
}

// Focusing the form itself only brings it to the front; any other control that CanFocus refuses
// throws EInvalidOperation instead of failing silently.
void TWinControl::SetFocus() {
  TCustomForm* form = GetParentForm(this);
  if (!form) return;
  if (form == this) {
    form->BringToFront();
    return;
  }
  if (!CanFocus()) throw EInvalidOperation("Cannot focus a disabled or invisible window");
  form->FocusControl(this);
}

// Depth-first in tab order: each child is followed by its own descendants before its next sibling.
void TWinControl::GetTabOrderList(std::vector<TWinControl*>& list) {
  for (TWinControl* w : FTabList) {
    list.push_back(w);
    w->GetTabOrderList(list);
  }
}

// Walks the flattened tab list in a circle starting just after current and returns the first
// match, or nullptr when a full circle finds nothing.
TWinControl* TWinControl::FindNextControl(TWinControl* current, bool goForward, bool checkTabStop,
                                          bool checkParent) {
  std::vector<TWinControl*> list;
  GetTabOrderList(list);
  if (list.empty()) return nullptr;
  int n = static_cast<int>(list.size());
  int start = -1;
  for (int i = 0; i < n; ++i)
    if (list[i] == current) start = i;
  // When current is not in the list, the start is placed so the first step lands on the first
  // entry going forward (n - 1 wraps to 0) or the last going back.
  if (start < 0) start = goForward ? n - 1 : 0;
  int i = start;
  for (int step = 0; step < n; ++step) {
    i = goForward ? (i + 1) % n : (i + n - 1) % n;
    TWinControl* c = list[i];
    // Coming back to current means the circle is complete, so current itself is never returned.
    if (c == current) break;
    if ((!checkTabStop || c->TabStop()) && (!checkParent || c->Parent() == this) && c->CanFocus()) return c;
  }
  return nullptr;
}

// checkParent is false here, so focus may move to a descendant at any depth, not only to direct
// children.
void TWinControl::SelectNext(TWinControl* current, bool goForward, bool checkTabStop) {
  if (TWinControl* next = FindNextControl(current, goForward, checkTabStop, false)) next->SetFocus();
}

// Negative widths become zero; the border shrinks the rectangle aligned children get, so layout
// runs again.
void TWinControl::SetBorderWidth(int value) {
  FBorderWidth = std::max(value, 0);
  Realign();
  Invalidate();
}

// Layout runs only when the last nested disable is undone; extra calls leave the level at zero.
void TWinControl::EnableAlign() {
  if (--FAlignLevel <= 0) {
    FAlignLevel = 0;
    Realign();
  }
}

// The size comparison is taken before the base call overwrites the fields, and children are
// realigned only when the size changed, not on a pure move.
void TWinControl::SetBounds(int left, int top, int width, int height) {
  bool sized = width != Width() || height != Height();
  TControl::SetBounds(left, top, width, height);
  if (sized) Realign();
}

void TWinControl::Invalidate() { TControl::Invalidate(); }

// The border width is taken from every side of the rectangle that aligned children share.
void TWinControl::AdjustClientRect(TRect& rect) {
  rect.left += FBorderWidth;
  rect.top += FBorderWidth;
  rect.right -= FBorderWidth;
  rect.bottom -= FBorderWidth;
}

// Invalidating before and after the change repaints the area under both the old and the new frame.
void TWinControl::SetWindowFrame(TWindowFrame frame) {
  if (frame == FWindowFrame) return;
  Invalidate();
  FWindowFrame = frame;
  // The client area changed size, as when the window is made again with
  // another frame: the children and the control itself hear of it.
  Realign();
  Invalidate();
  Resize();
}

// Frame thickness in pixels for each frame style, taken from the system metrics; other styles have
// no frame.
int TWinControl::ClientInset() const {
  switch (FWindowFrame) {
    case wfBorder: return GetSystemMetrics(SM_CXBORDER);
    case wfClientEdge: return GetSystemMetrics(SM_CXEDGE);
    default: return 0;
  }
}

// The area inside the frame on every side, floored at zero: a 100 by 40 control with a 2-pixel
// edge gives 96 by 36.
TRect TWinControl::InsideFrame() const {
  const int f = ClientInset();
  return Rect(0, 0, std::max(Width() - 2 * f, 0), std::max(Height() - 2 * f, 0));
}

// Visible scroll bars take their thickness from the right and bottom of the area inside the frame;
// the result starts at (0,0) and never goes negative.
TRect TWinControl::ClientRect() {
  TRect r = InsideFrame();
  if (ScrollBarVisible(FHandle, SB_VERT)) r.right = std::max<LONG>(0, r.right - GetSystemMetrics(SM_CXVSCROLL));
  if (ScrollBarVisible(FHandle, SB_HORZ)) r.bottom = std::max<LONG>(0, r.bottom - GetSystemMetrics(SM_CYHSCROLL));
  return r;
}

// Skipped while alignment is disabled or a pass is already running, which stops children's
// SetBounds calls from starting a nested pass.
void TWinControl::Realign() {
  if (FAlignLevel > 0 || FAligning) return;
  TRect r = ClientRect();
  AdjustClientRect(r);
  AlignControls(nullptr, r);
}

// With a client rect (0,0,200,100), a top-aligned child of height 20 gets (0,20) by 200 wide and
// the rect top becomes 20; a left-aligned child of width 50 then gets (0,20) by 50 by 80.
void TWinControl::AlignControls(TControl*, TRect& rect) {
  FAligning = true;
  // Each side in turn, in the order the controls were put there, as the framework lays them out.
  for (TAlign side : {alTop, alBottom, alLeft, alRight, alClient}) {
    for (TControl* c : FControls) {
      if (c->Align() != side || !c->Visible()) continue;
      int w = c->Width(), h = c->Height();
      // Remaining width and height are floored at zero so crowded controls never receive negative
      // sizes.
      int rw = std::max<int>(rect.right - rect.left, 0), rh = std::max<int>(rect.bottom - rect.top, 0);
      switch (side) {
        case alTop:
          c->SetBounds(rect.left, rect.top, rw, h);
          rect.top += h;
          break;
        case alBottom:
          c->SetBounds(rect.left, rect.bottom - h, rw, h);
          rect.bottom -= h;
          break;
        case alLeft:
          c->SetBounds(rect.left, rect.top, w, rh);
          rect.left += w;
          break;
        case alRight:
          c->SetBounds(rect.right - w, rect.top, w, rh);
          rect.right -= w;
          break;
        default:
          // Each client-aligned control gets the whole remaining rectangle without shrinking it,
          // so several of them overlap.
          c->SetBounds(rect.left, rect.top, rw, rh);
          break;
      }
    }
  }
  // Anchored controls keep their distances to the right and bottom edges.
  TRect pc = ClientRect();
  for (TControl* c : FControls) {
    if (c->Align() != alNone || c->FAnchorParentWidth < 0) continue;
    TAnchors a = c->Anchors();
    int l = c->Left(), t = c->Top(), w = c->Width(), h = c->Height();
    if (a.Contains(akRight)) {
      // Right-anchored: with FAnchorRight 10 and Width 40, a parent width of 300 gives Left 250;
      // anchored on both sides, the width stretches instead.
      if (a.Contains(akLeft)) w = pc.right - c->FAnchorRight - l;
      else l = pc.right - c->FAnchorRight - w;
    }
    if (a.Contains(akBottom)) {
      if (a.Contains(akTop)) h = pc.bottom - c->FAnchorBottom - t;
      else t = pc.bottom - c->FAnchorBottom - h;
    }
    c->SetBounds(l, t, w, h);
  }
  FAligning = false;
}

// A hidden windowed control that holds focus loses it; the form itself is never asked to defocus
// itself.
void TWinControl::VisibleChanged() {
  TControl::VisibleChanged();
  if (!Visible()) {
    if (TCustomForm* form = GetParentForm(this)) {
      if (form != this) form->DefocusControl(this, false);
    }
  }
}

// Disabling drops focus as hiding does, and every child repaints since its look depends on the
// enabled state of the tree.
void TWinControl::EnabledChanged() {
  TControl::EnabledChanged();
  if (!Enabled()) {
    if (TCustomForm* form = GetParentForm(this)) {
      if (form != this) form->DefocusControl(this, false);
    }
  }
  for (TControl* c : FControls) c->Invalidate();
}

// A font change reaches each child, and each child copies it only if it still inherits the
// parent's font.
void TWinControl::FontChanged() {
  TControl::FontChanged();
  for (TControl* c : FControls) c->ParentFontChanged();
}

// Children that inherit the colour copy it, and ParentColorChanged carries it further down.
void TWinControl::ColorChanged() {
  TControl::ColorChanged();
  for (TControl* c : FControls) c->ParentColorChanged();
}

namespace {

// A press on one of a window's own scroll bars: arrows and the track send line
// and page requests, the thumb is dragged with the mouse captured, and the
// window hears WM_HSCROLL or WM_VSCROLL as from a real bar.
struct TBarDrag {
  // Which bar the press started on; -1 is the default before the press fills it in.
  int bar = -1;
  int grab = 0;      // pointer offset inside the thumb
  int position = 0;  // the last tracked position
  bool thumb = false;
};
// At most one press per window is tracked, keyed by the window's handle.
std::map<HWND, TBarDrag>& BarDrags() {
  static std::map<HWND, TBarDrag> drags;
  return drags;
}

}  // namespace

// Handles only left presses, double-clicks, moves and releases; returning true means the message
// was used by a scroll bar and goes no further.
bool TWinControl::ScrollBarMouse(TMessage& message) {
  const UINT msg = message.Msg;
  if (msg != WM_LBUTTONDOWN && msg != WM_LBUTTONDBLCLK && msg != WM_MOUSEMOVE && msg != WM_LBUTTONUP) return false;
  const bool h = ScrollBarVisible(FHandle, SB_HORZ), v = ScrollBarVisible(FHandle, SB_VERT);
  auto found = BarDrags().find(FHandle);
  // A drag already under way is served even when both bars have since been hidden, so its release
  // is still seen.
  if (!h && !v && found == BarDrags().end()) return false;
  const TPoint p = Point(GET_X_LPARAM(message.LParam), GET_Y_LPARAM(message.LParam));
  const TRect cr = ClientRect();
  const int cx = GetSystemMetrics(SM_CXVSCROLL), cy = GetSystemMetrics(SM_CYHSCROLL);
  // The bars lie just outside ClientRect, the vertical one to the right and the horizontal one
  // below, inside the frame.
  auto barRect = [&](int bar) {
    return bar == SB_VERT ? Rect(cr.right, 0, cr.right + cx, cr.bottom) : Rect(0, cr.bottom, cr.right, cr.bottom + cy);
  };
  // The position travels in the high word of wParam, as scroll bar messages carry it.
  auto send = [&](int bar, WORD code, int pos) {
    Perform(bar == SB_HORZ ? WM_HSCROLL : WM_VSCROLL, MAKELONG(code, static_cast<WORD>(pos)), 0);
  };
  if (found != BarDrags().end()) {
    TBarDrag& d = found->second;
    const bool horizontal = d.bar == SB_HORZ;
    SCROLLINFO si;
    si.fMask = SIF_ALL;
    GetScrollInfo(FHandle, d.bar, &si);
    const TRect r = barRect(d.bar);
    // The offset is measured from the end of the first arrow, whose length equals the bar's
    // thickness, minus where the thumb was grabbed: pointer at 100, thickness 17 and grab 5 give
    // 78, which ScrollBarPositionAt turns into a position.
    if (msg == WM_MOUSEMOVE && d.thumb) {
      const int thick = horizontal ? r.bottom - r.top : r.right - r.left;
      const int offset = (horizontal ? p.x - r.left : p.y - r.top) - thick - d.grab;
      d.position = ScrollBarPositionAt(r, horizontal, si, offset);
      send(d.bar, SB_THUMBTRACK, d.position);
    } else if (msg == WM_LBUTTONUP) {
      const TBarDrag done = d;
      BarDrags().erase(found);
      SetMouseCapture(false);
      if (done.thumb) send(done.bar, SB_THUMBPOSITION, done.position);
      send(done.bar, SB_ENDSCROLL, 0);
    }
    return true;
  }
  // A plain move or release with no drag under way is left for normal mouse handling.
  if (msg != WM_LBUTTONDOWN && msg != WM_LBUTTONDBLCLK) return false;
  for (int bar : {SB_VERT, SB_HORZ}) {
    if (!(bar == SB_VERT ? v : h)) continue;
    const TRect r = barRect(bar);
    if (!PtInRect(r, p)) continue;
    const bool horizontal = bar == SB_HORZ;
    SCROLLINFO si;
    si.fMask = SIF_ALL;
    GetScrollInfo(FHandle, bar, &si);
    const int thick = horizontal ? r.bottom - r.top : r.right - r.left;
    const int along = horizontal ? p.x - r.left : p.y - r.top;
    const int length = horizontal ? r.right - r.left : r.bottom - r.top;
    const TRect t = ScrollBarThumbRect(r, horizontal, si);
    const int t1 = horizontal ? t.left - r.left : t.top - r.top, t2 = horizontal ? t.right - r.left : t.bottom - r.top;
    TBarDrag d;
    d.bar = bar;
    // Zones along the bar: the first and last thickness-long pieces are arrows, and the rest
    // splits around the thumb. With length 200, thickness 17 and a thumb from 60 to 90, a press at
    // 40 pages up and one at 120 pages down.
    if (along < thick) send(bar, SB_LINEUP, 0);
    else if (along >= length - thick) send(bar, SB_LINEDOWN, 0);
    else if (t2 > t1 && along < t1) send(bar, SB_PAGEUP, 0);
    else if (t2 > t1 && along >= t2) send(bar, SB_PAGEDOWN, 0);
    else if (t2 > t1) {
      d.thumb = true;
      d.grab = along - t1;
      d.position = si.nPos;
    }
    // A press outside the thumb is still recorded, so the moves that follow are swallowed and the
    // release sends SB_ENDSCROLL.
    BarDrags()[FHandle] = d;
    SetMouseCapture(true);
    return true;
  }
  return false;
}

// A drag stopped by cancel mode ends as a release would, then the base class clears click state
// and the capture.
void TWinControl::CancelMode() {
  // As at the release: the thumb ends where it was dragged to, and the window
  // hears the end of the scroll; nothing follows the pointer any more.
  if (auto found = BarDrags().find(FHandle); found != BarDrags().end()) {
    const TBarDrag done = found->second;
    BarDrags().erase(found);
    const UINT msg = done.bar == SB_HORZ ? WM_HSCROLL : WM_VSCROLL;
    if (done.thumb) Perform(msg, MAKELONG(SB_THUMBPOSITION, static_cast<WORD>(done.position)), 0);
    Perform(msg, MAKELONG(SB_ENDSCROLL, 0), 0);
  }
  TControl::CancelMode();
}

// Presses on the window's own scroll bars are used up here and never become mouse events.
void TWinControl::WndProc(TMessage& message) {
  if (ScrollBarMouse(message)) return;
  TControl::WndProc(message);
}

// Focus changes repaint the control, and key and character messages go through the key-preview
// dispatchers, whose true result becomes Result 1; other messages fall to TControl.
void TWinControl::DefaultHandler(TMessage& message) {
  switch (message.Msg) {
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      Invalidate();
      break;
    // Painting means invalidating the whole control and letting the form run its pending paint
    // pass.
    case WM_PAINT:
      Repaint();
      break;
    case WM_GETDLGCODE:
      message.Result = DialogCode();
      break;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
      WORD key = static_cast<WORD>(message.WParam);
      message.Result = DoKeyDown(key, KeyboardShiftState()) ? 1 : 0;
      break;
    }
    case WM_KEYUP:
    case WM_SYSKEYUP: {
      WORD key = static_cast<WORD>(message.WParam);
      message.Result = DoKeyUp(key, KeyboardShiftState()) ? 1 : 0;
      break;
    }
    case WM_CHAR: {
      // Codes outside 7-bit ASCII become '?' since the event takes a single char.
      char c = message.WParam < 0x80 ? static_cast<char>(message.WParam) : '?';
      message.Result = DoKeyPress(c) ? 1 : 0;
      break;
    }
    // Swallowed: the font is set through the Font property, not this message.
    case WM_SETFONT:
      break;
    default:
      TControl::DefaultHandler(message);
      break;
  }
}

// With KeyPreview the form sees the key first, and zeroing it stops the control's own KeyDown; the
// form is not sent its own keys twice. True means some handler consumed the key.
bool TWinControl::DoKeyDown(WORD& key, TShiftState shift) {
  TCustomForm* form = GetParentForm(this);
  if (form && form != this && form->KeyPreview()) {
    form->KeyDown(key, shift);
    if (key == 0) return true;
  }
  KeyDown(key, shift);
  return key == 0;
}

bool TWinControl::DoKeyUp(WORD& key, TShiftState shift) {
  TCustomForm* form = GetParentForm(this);
  if (form && form != this && form->KeyPreview()) {
    form->KeyUp(key, shift);
    if (key == 0) return true;
  }
  KeyUp(key, shift);
  return key == 0;
}

bool TWinControl::DoKeyPress(char& key) {
  TCustomForm* form = GetParentForm(this);
  if (form && form != this && form->KeyPreview()) {
    form->KeyPress(key);
    if (key == 0) return true;
  }
  KeyPress(key);
  return key == 0;
}

void TWinControl::KeyDown(WORD& key, TShiftState shift) {
  if (OnKeyDown) OnKeyDown(this, key, shift);
}
void TWinControl::KeyUp(WORD& key, TShiftState shift) {
  if (OnKeyUp) OnKeyUp(this, key, shift);
}
void TWinControl::KeyPress(char& key) {
  if (OnKeyPress) OnKeyPress(this, key);
}
void TWinControl::DoEnter() {
  if (OnEnter) OnEnter(this);
}
void TWinControl::DoExit() {
  if (OnExit) OnExit(this);
}

// Attaches the control's canvas to the paint DC, clipped to where the control meets clip, minus
// the opaque window children, then erases unless Transparent, paints, and for windows adds scroll
// bars and frame.
void TWinControl::PaintControl(TControl* control, HDC dc, const TRect& clip, const std::vector<TRect>& covered) {
  TCustomForm* form = GetParentForm(control);
  int top = form ? form->ClientTop() : 0;
  TRect area = Intersect(Offset(control->FormRect(), 0, top), clip);
  if (IsEmpty(area)) return;
  // The canvas starts at the client area; the frame lies at negative coordinates.
  const TRect fr = control->ClientFormRect();
  TControlCanvas* canvas = control->ControlCanvas();
  canvas->Attach(dc, Offset(area, -fr.left, -fr.top - top));
  // Rectangles taken by opaque window children, moved into this control's client coordinates, are
  // cut out of the clip so nothing under them is drawn.
  for (const TRect& r : covered) {
    const TRect own = Offset(r, -fr.left, -fr.top - top);
    ExcludeClipRect(dc, own.left, own.top, own.right, own.bottom);
  }
  // Brush and pen are reset every pass, so state left by one Paint never carries over into
  // another.
  canvas->Brush()->SetColor(control->Color());
  canvas->Brush()->SetStyle(bsSolid);
  canvas->Pen()->SetColor(clBlack);
  canvas->Pen()->SetStyle(psSolid);
  canvas->Pen()->SetWidth(1);
  // The canvas is released on both paths so the DC's saved state is restored even when painting
  // throws.
  try {
    if (!control->Transparent()) control->EraseBackground(canvas);
    control->Paint();
    if (auto* w = dynamic_cast<TWinControl*>(control)) {
      w->PaintScrollBars(canvas);
      w->PaintWindowFrame(canvas);
    }
  } catch (...) {
    canvas->FreeHandle();
    throw;
  }
  canvas->FreeHandle();
}

// Draws straight onto the backing bitmap without a paint pass, but only when nothing a pass would
// paint later covers the visible client area; false means nothing was drawn. The callback returns
// the client-coordinate areas it changed, which are then shown.
bool TWinControl::DrawInPlace(const std::function<std::vector<TRect>(TCanvas* canvas)>& draw) {
  TCustomForm* form = GetParentForm(this);
  if (!form || form == this || !HandleAllocated()) return false;
  for (TControl* c = this; c; c = c->Parent())
    if (!c->Visible()) return false;
  // What shows of the client area, in form coordinates (below the menu bar).
  const TRect fr = ClientFormRect();
  TRect visible = Offset(ClientRect(), fr.left, fr.top);
  for (TWinControl* p = Parent(); p && p != form; p = p->Parent()) {
    const TRect pfr = p->ClientFormRect();
    visible = Intersect(visible, Offset(p->ClientRect(), pfr.left, pfr.top));
  }
  visible = Intersect(visible, form->FormRect());
  if (IsEmpty(visible)) return false;
  // Anything a paint pass draws after this control over its part of the form:
  // its children, and the windows that come after it in each parent.
  for (TControl* c : FControls)
    if (c->Visible() && !IsEmpty(Intersect(c->FormRect(), visible))) return false;
  // At each level up to the form, later window siblings are painted after this control and may
  // cover it; graphic siblings are painted before any window, so only windows count.
  for (TWinControl* c = this; c != form; c = c->Parent()) {
    const auto& siblings = c->Parent()->FControls;
    for (auto it = std::find(siblings.begin(), siblings.end(), c); it != siblings.end(); ++it)
      if (*it != c && (*it)->Visible() && dynamic_cast<TWinControl*>(*it) &&
          !IsEmpty(Intersect((*it)->FormRect(), visible)))
        return false;
  }
  // A caret drawn in this window would be painted over by the direct drawing.
  if (CaretOwner() == Handle() && CaretDrawn()) return false;
  const int top = form->ClientTop();
  const TRect onBacking = Offset(visible, 0, top);
  // A paint pass already due over this area would redraw it anyway, so that path is left to it.
  if (form->PaintDueOver(onBacking)) return false;
  TCanvas* backing = form->Backing()->Canvas();
  TControlCanvas* canvas = ControlCanvas();
  canvas->Attach(backing->Handle(), Offset(visible, -fr.left, -fr.top));
  std::vector<TRect> areas;
  try {
    areas = draw(canvas);
  } catch (...) {
    canvas->FreeHandle();
    backing->Refresh();
    throw;
  }
  canvas->FreeHandle();
  backing->Refresh();
  // Changed areas go from client to backing coordinates and are limited to the visible part before
  // the form shows them.
  for (const TRect& area : areas) {
    const TRect r = Intersect(Offset(area, fr.left, fr.top + top), onBacking);
    if (!IsEmpty(r)) form->PresentArea(r);
  }
  return true;
}

std::vector<TRect> TWinControl::OpaqueChildAreas(const TRect& inner) {
  // A windowed child that is not transparent paints every pixel of its
  // rectangle (background, drawing, scroll bars), so, as with a window that
  // clips its children, its parent and the graphic controls under it leave
  // that part alone: a full-window picture view is not first filled with the
  // form's colour at every frame.
  std::vector<TRect> covered;
  TCustomForm* form = GetParentForm(this);
  const int top = form ? form->ClientTop() : 0;
  for (TControl* c : FControls) {
    auto* w = dynamic_cast<TWinControl*>(c);
    // Only visible, non-transparent window children with a handle count as painting every pixel of
    // their rectangle.
    if (!w || !w->Visible() || w->Transparent() || !w->HandleAllocated()) continue;
    const TRect r = Intersect(Offset(w->FormRect(), 0, top), inner);
    if (!IsEmpty(r)) covered.push_back(r);
  }
  return covered;
}

// Paints this control, then its graphic children, then its windowed children recursively, each
// clipped to this control's client area.
void TWinControl::PaintTree(HDC dc, const TRect& clip) {
  TCustomForm* form = GetParentForm(this);
  int top = form ? form->ClientTop() : 0;
  TRect area = Intersect(Offset(FormRect(), 0, top), clip);
  if (IsEmpty(area)) return;
  // Children stay inside the client area (less frame and scroll bars).
  TRect fr = ClientFormRect();
  TRect cr = ClientRect();
  TRect inner = Intersect(area, Offset(cr, fr.left, fr.top + top));
  // With no client area showing, no child can be drawn, so no covered rectangles are needed.
  const std::vector<TRect> covered = IsEmpty(inner) ? std::vector<TRect>{} : OpaqueChildAreas(inner);
  PaintControl(this, dc, area, covered);
  if (IsEmpty(inner)) return;
  // Iterates over a copy, so a Paint handler that adds or removes children does not disturb the
  // walk.
  std::vector<TControl*> children = FControls;
  for (TControl* c : children)
    if (c->Visible() && !dynamic_cast<TWinControl*>(c)) PaintControl(c, dc, inner, covered);
  for (TControl* c : children)
    if (c->Visible())
      if (auto* w = dynamic_cast<TWinControl*>(c)) w->PaintTree(dc, inner);
}

// Bars are drawn just outside the client area, right and below, and the square where both meet is
// filled with the button face colour.
void TWinControl::PaintScrollBars(TCanvas* canvas) {
  bool h = ScrollBarVisible(FHandle, SB_HORZ), v = ScrollBarVisible(FHandle, SB_VERT);
  if (!h && !v) return;
  TRect cr = ClientRect();
  int cx = GetSystemMetrics(SM_CXVSCROLL), cy = GetSystemMetrics(SM_CYHSCROLL);
  SCROLLINFO si;
  si.fMask = SIF_ALL;
  if (v) {
    GetScrollInfo(FHandle, SB_VERT, &si);
    DrawScrollBar(canvas, Rect(cr.right, 0, cr.right + cx, cr.bottom), false, si, IsEnabledInTree());
  }
  if (h) {
    GetScrollInfo(FHandle, SB_HORZ, &si);
    DrawScrollBar(canvas, Rect(0, cr.bottom, cr.right, cr.bottom + cy), true, si, IsEnabledInTree());
  }
  if (h && v) {
    canvas->Brush()->SetColor(clBtnFace);
    canvas->FillRect(Rect(cr.right, cr.bottom, cr.right + cx, cr.bottom + cy));
  }
}

// The canvas origin is the client corner, so the frame lies at negative coordinates: with inset 2
// and Width 100 the rectangle runs from -2 to 98, the whole control.
void TWinControl::PaintWindowFrame(TCanvas* canvas) {
  const int f = ClientInset();
  if (f == 0) return;
  TRect r = Rect(-f, -f, Width() - f, Height() - f);
  if (FWindowFrame == wfClientEdge) {
    DrawEdge(canvas->Handle(), &r, EDGE_SUNKEN, BF_RECT);
    return;
  }
  canvas->Brush()->SetStyle(bsSolid);
  canvas->Brush()->SetColor(clWindowFrame);
  canvas->FrameRect(r);
}

// ---- the two painted bases ----

TGraphicControl::TGraphicControl(TComponent* owner) : TControl(owner) {}

TCustomControl::TCustomControl(TComponent* owner) : TWinControl(owner) {}

// ---- scrolling ----

void TControlScrollBar::SetPosition(int value) {
  // Without an owning control the value is stored as given, with no clamping or scrolling.
  if (!FControl) {
    FPosition = value;
    return;
  }
  TRect cr = FControl->ClientRect();
  int page = FKind == SB_HORZ ? cr.right : cr.bottom;
  // Limited to 0..Range minus the visible page: a range of 500 with a page of 200 turns 350 into
  // 300.
  value = std::clamp(value, 0, std::max(FRange - page, 0));
  if (value == FPosition) return;
  // Children move opposite to the position, so scrolling down by 30 moves them up by 30.
  int delta = FPosition - value;
  FPosition = value;
  if (FKind == SB_HORZ) FControl->ScrollBy(delta, 0);
  else FControl->ScrollBy(0, delta);
  // Keeps the system scroll position in step, which the drawn bar and the thumb-drag code read
  // back.
  SetScrollPos(FControl->Handle(), FKind, value, TRUE);
}

// Negative ranges become zero; the control then decides again whether the bar shows.
void TControlScrollBar::SetRange(int value) {
  FRange = std::max(value, 0);
  if (FControl) FControl->UpdateScrollBars();
}

void TControlScrollBar::SetVisible(bool value) {
  FVisible = value;
  if (FControl) FControl->UpdateScrollBars();
}

// Asks the window itself, so a bar whose range fits the page reports false even when FVisible is
// set.
bool TControlScrollBar::IsScrollBarVisible() { return FControl && ScrollBarVisible(FControl->Handle(), FKind); }

// Each bar is tied to this control and its axis here, which SetPosition and UpdateScrollBars
// depend on.
TScrollingWinControl::TScrollingWinControl(TComponent* owner) : TWinControl(owner) {
  FHorz.FControl = this;
  FHorz.FKind = SB_HORZ;
  FVert.FControl = this;
  FVert.FKind = SB_VERT;
}

void TScrollingWinControl::SetAutoScroll(bool value) {
  FAutoScroll = value;
  UpdateScrollBars();
}

// Moves every child by the offset without realigning between moves.
void TScrollingWinControl::ScrollBy(int dx, int dy) {
  DisableAlign();
  for (int i = 0; i < ControlCount(); ++i) {
    TControl* c = Controls(i);
    c->SetBounds(c->Left() + dx, c->Top() + dy, c->Width(), c->Height());
  }
  // Lowering the level directly skips the Realign that EnableAlign would run, which would put
  // aligned children back where scrolling moved them from.
  --FAlignLevel;
  Invalidate();
}

// The page comes from the area inside the frame, not ClientRect, so an already-shown bar does not
// affect the choice. A bar shows only when its range exceeds the page, and a bar that hides
// scrolls back to zero.
void TScrollingWinControl::UpdateScrollBars() {
  for (TControlScrollBar* bar : {&FHorz, &FVert}) {
    TRect r = InsideFrame();
    int page = bar->FKind == SB_HORZ ? r.right : r.bottom;
    bool show = bar->FVisible && bar->FRange > page;
    ShowScrollBar(Handle(), bar->FKind, show);
    if (show) {
      SCROLLINFO si;
      si.fMask = SIF_ALL;
      si.nMin = 0;
      si.nMax = bar->FRange - 1;
      si.nPage = static_cast<UINT>(page);
      si.nPos = bar->FPosition;
      SetScrollInfo(Handle(), bar->FKind, &si, TRUE);
    } else if (bar->FPosition != 0) {
      bar->SetPosition(0);
    }
  }
  Invalidate();
}

// The control's rectangle in this client area can fall outside it; scrolling by the overhang
// brings that edge in: a right edge of 250 in a 200-wide area adds 50 to the horizontal position.
void TScrollingWinControl::ScrollInView(TControl* control) {
  if (!control || control == this || !ContainsControl(control)) return;
  // Where the control lies in this client area, also one inside a child.
  const TRect own = ClientFormRect();
  const TRect r = Offset(control->FormRect(), -own.left, -own.top);
  TRect cr = ClientRect();
  if (r.left < 0) FHorz.SetPosition(FHorz.Position() + r.left);
  else if (r.right > cr.right) FHorz.SetPosition(FHorz.Position() + r.right - cr.right);
  if (r.top < 0) FVert.SetPosition(FVert.Position() + r.top);
  else if (r.bottom > cr.bottom) FVert.SetPosition(FVert.Position() + r.bottom - cr.bottom);
}

// Running SetPosition with the current value clamps it again against the new page size, scrolling
// back if the range end came into view.
void TScrollingWinControl::Resize() {
  if (FHorz.FRange || FVert.FRange) {
    UpdateScrollBars();
    // A taller client area leaves less below it: the bar keeps within its range.
    FVert.SetPosition(FVert.Position());
    FHorz.SetPosition(FHorz.Position());
  }
  TWinControl::Resize();
}

// OnMouseWheel has first say; otherwise each notch scrolls three increments: a delta of 120 with
// Increment 8 lowers the vertical position by 24.
bool TScrollingWinControl::DoMouseWheel(TShiftState shift, int wheelDelta, TPoint mousePos) {
  if (TWinControl::DoMouseWheel(shift, wheelDelta, mousePos)) return true;
  if (!FVert.IsScrollBarVisible()) return false;
  FVert.SetPosition(FVert.Position() - wheelDelta * 3 * FVert.Increment() / WHEEL_DELTA);
  return true;
}

// Turns a scroll request into a new position from line and page sizes or the thumb position in the
// high word; unknown codes keep current, and nothing is clamped, so the caller must clamp.
int ScrollRequestPosition(WPARAM wParam, int current, int line, int page, int last) {
  switch (LOWORD(static_cast<DWORD>(wParam))) {
    case SB_LINEUP: return current - line;
    case SB_LINEDOWN: return current + line;
    case SB_PAGEUP: return current - page;
    case SB_PAGEDOWN: return current + page;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: return HIWORD(static_cast<DWORD>(wParam));
    case SB_TOP: return 0;
    case SB_BOTTOM: return last;
    default: return current;
  }
}

// Scroll messages, from real bars or from ScrollBarMouse, become a new position on the matching
// bar; SetPosition clamps the result.
void TScrollingWinControl::WndProc(TMessage& message) {
  if (message.Msg == WM_HSCROLL || message.Msg == WM_VSCROLL) {
    TControlScrollBar* bar = message.Msg == WM_HSCROLL ? &FHorz : &FVert;
    TRect cr = ClientRect();
    int page = message.Msg == WM_HSCROLL ? cr.right : cr.bottom;
    int pos = bar->Position();
    switch (LOWORD(static_cast<DWORD>(message.WParam))) {
      case SB_LINEUP: pos -= bar->Increment(); break;
      case SB_LINEDOWN: pos += bar->Increment(); break;
      case SB_PAGEUP: pos -= page; break;
      case SB_PAGEDOWN: pos += page; break;
      case SB_THUMBPOSITION:
      case SB_THUMBTRACK: pos = static_cast<SHORT>(HIWORD(static_cast<DWORD>(message.WParam))); break;
      case SB_TOP: pos = 0; break;
      // Range overshoots by the page, and SetPosition brings it down to the last real position.
      case SB_BOTTOM: pos = bar->Range(); break;
      default: break;
    }
    bar->SetPosition(pos);
    return;
  }
  TWinControl::WndProc(message);
}

// ---- Windows calls on control windows ----

BOOL InvalidateRect(HWND window, const RECT* rect, BOOL) {
  // A null rect invalidates the whole control; otherwise rect is in client coordinates and is
  // moved into backing coordinates and clipped to the control before the form invalidates it.
  TWinControl* c = TWinControl::FindControl(window);
  if (!c) return FALSE;
  if (!rect) {
    c->Invalidate();
    return TRUE;
  }
  TCustomForm* form = GetParentForm(c);
  if (!form) return TRUE;
  TRect cr = c->ClientFormRect();
  int top = form->ClientTop();
  TRect r = Intersect(Offset(*rect, cr.left, cr.top + top), Offset(c->FormRect(), 0, top));
  if (!IsEmpty(r)) form->InvalidateRect(r);
  return TRUE;
}

// Paints all pending areas of the control's form, not only this control's.
BOOL UpdateWindow(HWND window) {
  TWinControl* c = TWinControl::FindControl(window);
  if (!c) return FALSE;
  c->Update();
  return TRUE;
}

// Client area in the control's own coordinates, starting at (0,0) and excluding frame and scroll
// bars.
BOOL GetClientRect(HWND window, RECT* rect) {
  TWinControl* c = TWinControl::FindControl(window);
  if (!c || !rect) return FALSE;
  *rect = c->ClientRect();
  return TRUE;
}

// A form reports its own bounds; any other control gives its screen rectangle including the frame,
// found by stepping back the frame width from its client origin.
BOOL GetWindowRect(HWND window, RECT* rect) {
  TWinControl* c = TWinControl::FindControl(window);
  if (!c || !rect) return FALSE;
  if (auto* form = dynamic_cast<TCustomForm*>(c)) {
    *rect = form->BoundsRect();
    return TRUE;
  }
  TPoint o = c->ClientOrigin();
  const int f = c->ClientInset();
  *rect = Rect(o.x - f, o.y - f, o.x - f + c->Width(), o.y - f + c->Height());
  return TRUE;
}

// Visible means visible all the way up the parent chain, through Showing.
BOOL IsWindowVisible(HWND window) {
  TWinControl* c = TWinControl::FindControl(window);
  return c && c->Showing() ? TRUE : FALSE;
}

// Checks only the control's own flag, not its ancestors.
BOOL IsWindowEnabled(HWND window) {
  TWinControl* c = TWinControl::FindControl(window);
  return c && c->Enabled() ? TRUE : FALSE;
}

// Returns TRUE when the control was disabled before the call.
BOOL EnableWindow(HWND window, BOOL enable) {
  TWinControl* c = TWinControl::FindControl(window);
  if (!c) return FALSE;
  BOOL wasDisabled = c->Enabled() ? FALSE : TRUE;
  c->SetEnabled(enable != FALSE);
  return wasDisabled;
}

// The point is in the control's client coordinates and is converted in place.
BOOL ClientToScreen(HWND window, POINT* point) {
  TWinControl* c = TWinControl::FindControl(window);
  if (!c || !point) return FALSE;
  *point = c->ClientToScreen(*point);
  return TRUE;
}

// Unknown handles and null points leave the point unchanged and return FALSE.
BOOL ScreenToClient(HWND window, POINT* point) {
  TWinControl* c = TWinControl::FindControl(window);
  if (!c || !point) return FALSE;
  *point = c->ScreenToClient(*point);
  return TRUE;
}

// A form is always brought forward, while other controls are focused only when CanFocus allows, so
// this call never throws; the previous focus handle is returned either way.
HWND SetFocus(HWND window) {
  HWND old = GetFocus();
  if (TWinControl* c = TWinControl::FindControl(window)) {
    if (c->CanFocus() || dynamic_cast<TCustomForm*>(c)) c->SetFocus();
  }
  return old;
}

// The focused control of the active form, or the form itself when none is focused.
HWND GetFocus() {
  if (!Screen || !Screen->ActiveForm()) return nullptr;
  TWinControl* c = Screen->ActiveForm()->ActiveControl();
  return c ? c->Handle() : Screen->ActiveForm()->Handle();
}

// The active form serves as both the active and the foreground window.
HWND GetActiveWindow() { return Screen && Screen->ActiveForm() ? Screen->ActiveForm()->Handle() : nullptr; }
HWND GetForegroundWindow() { return GetActiveWindow(); }

// Only forms can be brought forward; any other handle returns FALSE.
BOOL SetForegroundWindow(HWND window) {
  auto* form = dynamic_cast<TCustomForm*>(TWinControl::FindControl(window));
  if (!form) return FALSE;
  form->BringToFront();
  return TRUE;
}

// Returns the previous visibility. Minimize and maximize change a form's window state without
// touching Visible and do nothing for other controls; restore also shows the control.
BOOL ShowWindow(HWND window, int showCommand) {
  TWinControl* c = TWinControl::FindControl(window);
  if (!c) return FALSE;
  BOOL was = c->Visible() ? TRUE : FALSE;
  auto* form = dynamic_cast<TCustomForm*>(c);
  switch (showCommand) {
    case SW_HIDE: c->SetVisible(false); break;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
    case SW_SHOWMINNOACTIVE:
      if (form) form->SetWindowState(wsMinimized);
      break;
    case SW_MAXIMIZE:
      if (form) form->SetWindowState(wsMaximized);
      break;
    case SW_RESTORE:
      if (form) form->SetWindowState(wsNormal);
      c->SetVisible(true);
      break;
    default: c->SetVisible(true); break;
  }
  return was;
}

// Null text sets the text to empty.
BOOL SetWindowText(HWND window, const char* text) {
  TWinControl* c = TWinControl::FindControl(window);
  if (!c) return FALSE;
  c->SetText(text ? text : "");
  return TRUE;
}

// Sends WM_GETTEXT with the buffer size in wParam and the buffer in lParam, and returns the
// message result.
int GetWindowText(HWND window, char* text, int maxCount) {
  return static_cast<int>(SendMessage(window, WM_GETTEXT, static_cast<WPARAM>(maxCount), reinterpret_cast<LPARAM>(text)));
}
