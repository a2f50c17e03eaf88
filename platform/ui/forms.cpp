#include "platform/ui/forms.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include <unistd.h>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/threads.h"
#include "platform/ui/actions.h"
#include "platform/ui/caret.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/hint_window.h"
#include "platform/ui/menus.h"
#include "platform/ui/non_client.h"
#include "platform/ui/picture_file.h"
#include "platform/ui/ui_paint.h"
#include "platform/win/shell.h"
#include "platform/win/system_info.h"

TApplication* Application = nullptr;
TScreen* Screen = nullptr;
TMouse* Mouse = nullptr;

void ForgetHintWindow();

namespace {

TRect Unite(const TRect& a, const TRect& b) {
  return TRect{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}
TRect Intersect(const TRect& a, const TRect& b) {
  TRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  if (r.right <= r.left || r.bottom <= r.top) return TRect{};
  return r;
}
bool IsEmpty(const TRect& r) { return r.right <= r.left || r.bottom <= r.top; }

bool IsMouseMessage(UINT msg) { return msg >= WM_MOUSEMOVE && msg <= WM_MBUTTONDBLCLK; }
bool IsButtonDown(UINT msg) {
  return msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN || msg == WM_MBUTTONDOWN || msg == WM_LBUTTONDBLCLK ||
         msg == WM_RBUTTONDBLCLK || msg == WM_MBUTTONDBLCLK;
}

bool IsDoubleClick(UINT msg) { return msg == WM_LBUTTONDBLCLK || msg == WM_RBUTTONDBLCLK || msg == WM_MBUTTONDBLCLK; }

constexpr int kMenuBarHeight = 20;

// The virtual keys that are letters or digits (their codes are the capital
// letters and the digits); only these are accelerators with Alt.
bool IsLetterOrDigitKey(WORD key) { return (key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9'); }

}  // namespace

// ---- TScrollBox ----

TScrollBox::TScrollBox(TComponent* owner) : TScrollingWinControl(owner) {
  SetInitialBounds(185, 41);
  SetControlStyle({csAcceptsControls, csCaptureMouse, csClickEvents, csDoubleClicks});
}

// ---- TCustomForm ----

void* TCustomForm::operator new(std::size_t size) { return ::operator new(size); }
void TCustomForm::operator delete(void* memory) { ::operator delete(memory); }

void TCustomForm::operator delete(TCustomForm* form, std::destroying_delete_t) {
  if (!form->FDestroyFired) {
    form->FDestroyFired = true;
    form->DoDestroy();
  }
  void* memory = dynamic_cast<void*>(form);
  form->~TCustomForm();
  ::operator delete(memory);
}

TCustomForm::TCustomForm(TComponent* owner) : TScrollingWinControl(owner) {
  InitializeUI();
  SetVisibleFlag(false);
  SetControlStyle({csAcceptsControls, csCaptureMouse, csClickEvents, csDoubleClicks});
  FBacking.SetPixelFormat(pf32bit);
  FIcon.OnChange = [this](TObject*) {
    if (FWindowMade) UIBackend().SetWindowIcon(Handle(), FIcon.Empty() ? nullptr : FIcon.Handle());
  };
  SetBounds(0, 0, 320, 240);
  Screen->AddForm(this);
}

TCustomForm::~TCustomForm() {
  if (Application && Application->FMainForm == this) Application->FMainForm = nullptr;
  if (Screen) Screen->RemoveForm(this);
  if (FWindowMade) UIBackend().DestroyWindow(Handle());
  // Children go before the form's own members (menu, backing) are gone.
  DestroyComponents();
  FActiveControl = nullptr;
}

void TCustomForm::AfterConstruction() { DoCreate(); }

void TCustomForm::DoCreate() {
  if (OnCreate) OnCreate(this);
}
void TCustomForm::DoDestroy() {
  if (OnDestroy) OnDestroy(this);
}
void TCustomForm::DoShow() {
  if (OnShow) OnShow(this);
}
void TCustomForm::DoHide() {
  if (OnHide) OnHide(this);
}
void TCustomForm::DoClose(TCloseAction& action) {
  if (OnClose) OnClose(this, action);
}

int TCustomForm::FrameWidth() const {
  if (FKind == wkPopup) return 0;
  switch (FBorderStyle) {
    case bsNone: return 0;
    case bsSizeable:
    case bsSizeToolWin: return GetSystemMetrics(SM_CXSIZEFRAME);
    default: return GetSystemMetrics(SM_CXFIXEDFRAME);
  }
}

int TCustomForm::CaptionHeight() const {
  if (FKind == wkPopup || FBorderStyle == bsNone) return 0;
  if (FBorderStyle == bsToolWindow || FBorderStyle == bsSizeToolWin) return GetSystemMetrics(SM_CYSMCAPTION);
  return GetSystemMetrics(SM_CYCAPTION);
}

int TCustomForm::ClientTop() {
  if (!FMenu) return 0;
  for (int i = 0; i < FMenu->Items()->Count(); ++i)
    if (FMenu->Items()->Items(i)->Visible()) return kMenuBarHeight;
  return 0;
}

TRect TCustomForm::MenuBarRect() {
  TRect w = WindowClientRect();
  return Rect(0, 0, w.right, ClientTop());
}

TRect TCustomForm::WindowClientRect() const {
  int f = FrameWidth();
  return Rect(0, 0, std::max(0, Width() - 2 * f), std::max(0, Height() - 2 * f - CaptionHeight()));
}

TRect TCustomForm::ClientRect() {
  TRect r = WindowClientRect();
  r.bottom = std::max<LONG>(0, r.bottom - ClientTop());
  if (ScrollBarVisible(Handle(), SB_VERT)) r.right = std::max<LONG>(0, r.right - GetSystemMetrics(SM_CXVSCROLL));
  if (ScrollBarVisible(Handle(), SB_HORZ)) r.bottom = std::max<LONG>(0, r.bottom - GetSystemMetrics(SM_CYHSCROLL));
  return r;
}

TPoint TCustomForm::ClientOrigin() {
  int f = FrameWidth();
  return Point(Left() + f, Top() + f + CaptionHeight() + ClientTop());
}

bool TCustomForm::Showing() const { return Visible(); }

void TCustomForm::SetBorderStyle(TFormBorderStyle value) {
  if (value == FBorderStyle) return;
  TRect before = ClientRect();
  FBorderStyle = value;
  // The client area keeps its size, as a designed form does.
  SetBounds(Left(), Top(), before.right + 2 * FrameWidth(), before.bottom + 2 * FrameWidth() + CaptionHeight() + ClientTop());
}

void TCustomForm::Notification(TComponent* component, TOperation operation) {
  TScrollingWinControl::Notification(component, operation);
  if (operation == opRemove && component == FMenu) FMenu = nullptr;
}

void TCustomForm::SetMenu(TMainMenu* value) {
  if (value == FMenu) return;
  int oldTop = ClientTop();
  if (FMenu) FMenu->RemoveFreeNotification(this);
  FMenu = value;
  if (value) value->FreeNotification(this);
  SetBounds(Left(), Top(), Width(), Height() + ClientTop() - oldTop);
  ResizeBacking();
  InvalidateRect(WindowClientRect());
}

void TCustomForm::SetMinSize(int width, int height) {
  FMinWidthSet = std::max(0, width);
  FMinHeightSet = std::max(0, height);
  SetBounds(Left(), Top(), Width(), Height());
}

TSize TCustomForm::MinSizeOn(const TRect& workArea) {
  TSize size{FMinWidthSet, FMinHeightSet};
  if (workArea.right > workArea.left) size.cx = std::min<LONG>(size.cx, workArea.right - workArea.left);
  if (workArea.bottom > workArea.top) size.cy = std::min<LONG>(size.cy, workArea.bottom - workArea.top);
  return size;
}

TSize TCustomForm::MinSizeAt(const TRect& bounds) {
  if (FMinWidthSet == 0 && FMinHeightSet == 0) return TSize{0, 0};
  TSize size = MinSizeOn(Screen ? Screen->WorkAreaOf(bounds) : TRect{});
  size.cx = std::max<LONG>(0, size.cx);
  size.cy = std::max<LONG>(0, size.cy);
  return size;
}

void TCustomForm::SyncMinSize() { SyncMinSize(FMinWidth, FMinHeight); }

void TCustomForm::SyncMinSize(int width, int height) {
  if (!FWindowMade) return;
  // The desktop's window is the client area (the menu bar is drawn in it).
  const int frame = 2 * FrameWidth();
  UIBackend().SetWindowMinimumSize(Handle(), std::max(0, width - frame), std::max(0, height - frame - CaptionHeight()));
}

void TCustomForm::SetBounds(int left, int top, int width, int height) {
  // The limit of the screen the window comes onto: a window put on a screen
  // lower than the primary one fits it. Also a size the user dragged below
  // the limit (a desktop that ignores the window's hint) comes back to it.
  const TSize least = MinSizeAt(Rect(left, top, left + width, top + height));
  const bool newLimit = least.cx != FMinWidth || least.cy != FMinHeight;
  // The desktop keeps its window to the limit it knows: a lower one is told
  // before the bounds (told after, the window would stay as large as the old
  // one), a higher one after them (told before, the desktop would grow the
  // window itself and report a size the form has already left).
  if (newLimit) SyncMinSize(std::min<int>(FMinWidth, least.cx), std::min<int>(FMinHeight, least.cy));
  FMinWidth = least.cx;
  FMinHeight = least.cy;
  TScrollingWinControl::SetBounds(left, top, std::max(width, FMinWidth), std::max(height, FMinHeight));
  ResizeBacking();
  SyncBounds();
  if (newLimit) SyncMinSize();
}

void TCustomForm::ResizeBacking() {
  TRect w = WindowClientRect();
  if (FBacking.Width() != w.right || FBacking.Height() != w.bottom) {
    FreeControlCanvases();
    FBacking.SetSize(w.right, w.bottom);
    InvalidateRect(w);
  }
}

void TCustomForm::SyncBounds() {
  if (!FWindowMade) return;
  TPoint o = ClientOrigin();
  TRect w = WindowClientRect();
  int top = ClientTop();
  UIBackend().SetWindowBounds(Handle(), Rect(o.x, o.y - top, o.x + w.right, o.y - top + w.bottom));
}

void TCustomForm::EnsureWindow() {
  if (FWindowMade) return;
  FWindowMade = true;
  HWND owner = nullptr;
  if (auto* o = dynamic_cast<TCustomForm*>(Owner())) owner = o->Handle();
  else if (Application && Application->MainForm() && Application->MainForm() != this)
    owner = Application->MainForm()->Handle();
  UIBackend().CreateWindow(Handle(), FKind, owner);
  if (GetWindowLong(Handle(), GWL_EXSTYLE) & WS_EX_APPWINDOW) UIBackend().SetWindowTaskbarButton(Handle(), true);
  UIBackend().SetWindowCaption(Handle(), Caption());
  if (!FIcon.Empty()) UIBackend().SetWindowIcon(Handle(), FIcon.Handle());
  SyncMinSize();
  SyncBounds();
}

void TCustomForm::SetText(const std::string& value) {
  TScrollingWinControl::SetText(value);
  if (FWindowMade) UIBackend().SetWindowCaption(Handle(), value);
}

void TCustomForm::SetWindowState(TWindowState value) {
  if (value == FWindowState) return;
  FWindowState = value;
  if (!FWindowMade || !Visible()) return;
  UIBackend().ShowWindow(Handle(), value == wsMinimized   ? SW_SHOWMINIMIZED
                                   : value == wsMaximized ? SW_SHOWMAXIMIZED
                                                          : SW_RESTORE);
}

void TCustomForm::PlaceForShow() {
  // The primary screen's work area, where it lies on the desktop: with a
  // screen left of or above it, the primary does not start at 0,0.
  const TRect work = Screen->WorkAreaRect();
  // Where the form's top-left is kept: the primary screen's work area, or that
  // of the screen its window opens on.
  TRect keepOn = work;
  auto centreOn = [&](const TRect& r) {
    SetBounds(r.left + (r.right - r.left - Width()) / 2, r.top + (r.bottom - r.top - Height()) / 2, Width(), Height());
  };
  switch (FPosition) {
    case poScreenCenter:
    case poDesktopCenter:
      // The desktop's middle too is the primary screen's: the middle of all
      // the screens together falls on the seam between two of them (the
      // window cut in two by their edges) or, with screens of other sizes,
      // on no screen at all.
      centreOn(work);
      break;
    case poMainFormCenter:
    case poOwnerFormCenter: {
      TCustomForm* by = FPosition == poOwnerFormCenter ? dynamic_cast<TCustomForm*>(Owner()) : nullptr;
      if (!by && Application) by = Application->MainForm();
      if (by && by != this) {
        const TRect around = by->BoundsRect();
        centreOn(around);
        keepOn = WorkAreaAround(around);
      } else {
        centreOn(work);
      }
      break;
    }
    case poDefault:
    case poDefaultPosOnly:
      SetBounds(work.left + 40, work.top + 40, Width(), Height());
      break;
    default:
      break;
  }
  if (FPosition != poDesigned) {
    // A form the framework places keeps its title bar and menu on the work
    // area: a form larger than the screen (a window designed for a larger
    // one) centred on it would start above and left of it, its caption and
    // menu out of reach. The form's top-left is its frame's, the caption and
    // menu bar below it.
    KeepTopLeftOn(keepOn);
    FPosition = poDesigned;  // placed once, as the framework does
  }
}

TRect TCustomForm::WorkAreaAround(const TRect& window) {
  // The dialogs of a window open on the screen that holds its middle
  // (another one beside the primary, at negative coordinates too). A window
  // whose middle lies on no screen (its screen unplugged, or the window
  // dragged mostly off) has them on the primary work area, where their
  // buttons can be reached.
  const std::vector<TRect> areas = Screen->WorkAreas();
  const TPoint middle = Point((window.left + window.right) / 2, (window.top + window.bottom) / 2);
  for (const TRect& area : areas)
    if (PtInRect(area, middle)) return area;
  return areas.empty() ? Screen->WorkAreaRect() : areas.front();
}

void TCustomForm::CentreOver(const TRect& window) {
  SetBounds(window.left + (window.right - window.left - Width()) / 2,
            window.top + (window.bottom - window.top - Height()) / 2, Width(), Height());
  KeepTopLeftOn(WorkAreaAround(window));
}

void TCustomForm::KeepTopLeftOn(const TRect& work) {
  if (work.right <= work.left || work.bottom <= work.top) return;
  // Pulled in from the right and bottom edges as far as the form fits, and
  // never past the left and top ones.
  const int left = std::max<int>(work.left, std::min<int>(Left(), work.right - Width()));
  const int top = std::max<int>(work.top, std::min<int>(Top(), work.bottom - Height()));
  if (left != Left() || top != Top()) SetBounds(left, top, Width(), Height());
}

void TCustomForm::SetVisible(bool value) {
  if (value == Visible()) return;
  if (value) {
    // A menu or a drop-down list takes the mouse and the keys from what had
    // them: a control dragging under it ends its drag.
    if (FKind == wkPopup && FTakesKeys) CancelCaptureMode();
    FFormState += fsShowing;
    PlaceForShow();
    EnsureWindow();
    SetVisibleFlag(true);
    Realign();
    InvalidateRect(WindowClientRect());
    try {
      DoShow();
    } catch (...) {
      FFormState -= fsShowing;
      throw;
    }
    FFormState -= fsShowing;
    if (!Visible()) return;  // OnShow hid it again
    int cmd = FWindowState == wsMinimized ? SW_SHOWMINIMIZED : FWindowState == wsMaximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
    UIBackend().ShowWindow(Handle(), cmd);
    PaintDirty();
    BringToFront();
    if (!FActiveControl) {
      if (TWinControl* first = FindNextControl(nullptr, true, true, false)) SetFocusedControl(first);
    } else if (FActiveControl->CanFocus()) {
      // The control chosen before the form showed is entered now, as a control
      // the keyboard moves to is: an edit selects its text, so what the user
      // types replaces it.
      TWinControl* preset = std::exchange(FActiveControl, nullptr);
      SetFocusedControl(preset);
    }
  } else {
    // A control of the form that held the mouse will not hear its release.
    CancelCaptureModeWithin(this);
    SetVisibleFlag(false);
    if (FWindowMade) UIBackend().ShowWindow(Handle(), SW_HIDE);
    DoHide();
    if (Screen && Screen->FActiveForm == this) {
      Deactivate();
      Screen->FActiveForm = nullptr;
      // The most recently shown visible form takes over.
      for (auto it = Screen->FForms.rbegin(); it != Screen->FForms.rend(); ++it) {
        if (*it != this && (*it)->Visible() && (*it)->FKind == wkForm) {
          (*it)->BringToFront();
          break;
        }
      }
    }
  }
}

void TCustomForm::VisibleChanged() {}

void TCustomForm::Show() {
  SetVisible(true);
  BringToFront();
}

void TCustomForm::Hide() { SetVisible(false); }

void TCustomForm::BringToFront() {
  if (!Visible()) return;
  if (FKind == wkForm && Screen) {
    auto& forms = Screen->FForms;
    forms.erase(std::find(forms.begin(), forms.end(), this));
    forms.push_back(this);
  }
  if (FWindowMade) UIBackend().ActivateWindow(Handle());
  if (!Screen || Screen->FActiveForm == this) return;
  if (FKind == wkPopup) return;  // a menu does not take activation from its form
  TCustomForm* old = Screen->FActiveForm;
  Screen->FActiveForm = this;
  if (old) old->Deactivate();
  Activate();
}

void TCustomForm::Activate() {
  FActive = true;
  if (OnActivate) OnActivate(this);
}

void TCustomForm::Deactivate() {
  FActive = false;
  if (OnDeactivate) OnDeactivate(this);
}

bool TCustomForm::CloseQuery() {
  bool canClose = true;
  if (OnCloseQuery) OnCloseQuery(this, canClose);
  return canClose;
}

void TCustomForm::Close() {
  if (FFormState.Contains(fsModal)) {
    FModalResult = mrCancel;
    return;
  }
  if (!CloseQuery()) return;
  TCloseAction action = caHide;
  DoClose(action);
  if (action == caNone) return;
  if (Application && Application->MainForm() == this) {
    Application->Terminate();
    return;
  }
  switch (action) {
    case caHide: Hide(); break;
    case caMinimize: SetWindowState(wsMinimized); break;
    default: Release(); break;
  }
}

void TCustomForm::CloseModal() {
  TCloseAction action = caNone;
  if (CloseQuery()) {
    action = caHide;
    DoClose(action);
  }
  switch (action) {
    case caNone: FModalResult = mrNone; break;
    case caFree: Release(); break;
    default: break;
  }
}

TCustomForm* TCustomForm::TopModalForm() {
  if (!Screen) return nullptr;
  for (auto it = Screen->FForms.rbegin(); it != Screen->FForms.rend(); ++it)
    if ((*it)->Visible() && (*it)->FFormState.Contains(fsModal)) return *it;
  return nullptr;
}

namespace {

// A modal form ends the menus and drop-downs that run (a box that another
// thread's report brought while a menu was open), as the desktop cancels a
// menu when its window is disabled: left shown, a menu would still take the
// keys and hold the mouse, and under the disabled form it answers neither,
// nor would the box. Each one's own loop sees it dismissed once the modal
// form is done, and chooses nothing.
void CloseOpenPopups() {
  std::vector<TCustomForm*> open;
  for (int i = 0; i < Screen->FormCount(); ++i) {
    TCustomForm* f = Screen->Forms(i);
    if (f->WindowKind() == wkPopup && f->TakesKeys() && f->Visible()) open.push_back(f);
  }
  for (TCustomForm* f : open) {
    f->DismissPopup();
    f->Hide();
  }
  if (!open.empty()) UIBackend().SetCapture(nullptr);
}

}  // namespace

TModalResult TCustomForm::ShowModal() {
  if (Visible() || !Enabled() || FFormState.Contains(fsModal))
    throw EInvalidOperation("Cannot make a visible window modal");
  // A slider or a selection being dragged when the box comes ends its drag:
  // the button's release goes to the box, and the control would go on
  // following the pointer afterwards.
  CancelCaptureMode();
  CloseOpenPopups();
  // The other forms take no input while this one runs.
  std::vector<TCustomForm*> disabled;
  for (TCustomForm* f : Screen->FForms) {
    if (f != this && f->Visible() && f->Enabled()) {
      disabled.push_back(f);
      f->SetEnabled(false);
      if (f->FWindowMade) UIBackend().EnableWindow(f->Handle(), false);
    }
  }
  TCustomForm* previous = Screen->ActiveForm();
  FFormState += fsModal;
  ++Application->FModalLevel;
  FModalResult = mrNone;
  auto restore = [&] {
    --Application->FModalLevel;
    FFormState -= fsModal;
    for (TCustomForm* f : disabled) {
      if (std::find(Screen->FForms.begin(), Screen->FForms.end(), f) == Screen->FForms.end()) continue;
      f->SetEnabled(true);
      if (f->FWindowMade) UIBackend().EnableWindow(f->Handle(), true);
    }
  };
  try {
    Show();
    do {
      Application->HandleMessage();
      if (Application->Terminated()) FModalResult = mrCancel;
      else if (FModalResult != mrNone) CloseModal();
    } while (FModalResult == mrNone);
    Hide();
  } catch (...) {
    restore();
    throw;
  }
  restore();
  if (previous && previous != this && previous->Visible()) previous->BringToFront();
  return FModalResult;
}

void TCustomForm::Release() { PostMessage(Handle(), CM_RELEASE, 0, 0); }

// ---- focus ----

void TCustomForm::SetActiveControl(TWinControl* control) {
  if (control == FActiveControl) return;
  if (control && (!ContainsControl(control) || control == this))
    throw EInvalidOperation("Invalid parent for the active control");
  if (Visible() && control) {
    if (!control->CanFocus()) throw EInvalidOperation("Cannot focus a disabled or invisible window");
    SetFocusedControl(control);
  } else {
    FActiveControl = control;
  }
}

bool TCustomForm::SetFocusedControl(TWinControl* control) {
  if (control == FActiveControl) return true;
  TWinControl* old = FActiveControl;
  // OnExit of the controls being left, from the old control up to the common parent.
  if (old) {
    for (TWinControl* c = old; c && c != this && !c->ContainsControl(control); c = c->Parent()) {
      c->DoExit();
      if (FActiveControl != old) return false;  // OnExit moved the focus itself
    }
    old->Perform(WM_KILLFOCUS, control ? reinterpret_cast<WPARAM>(control->Handle()) : 0, 0);
  }
  FActiveControl = control;
  if (control) {
    // A control the keyboard moves to inside a scrolling box is shown.
    for (TWinControl* p = control->Parent(); p && p != this; p = p->Parent())
      if (auto* box = dynamic_cast<TScrollingWinControl*>(p)) box->ScrollInView(control);
    std::vector<TWinControl*> entered;
    for (TWinControl* c = control; c && c != this && !(old && c->ContainsControl(old)); c = c->Parent())
      entered.insert(entered.begin(), c);
    for (TWinControl* c : entered) c->DoEnter();
    control->Perform(WM_SETFOCUS, old ? reinterpret_cast<WPARAM>(old->Handle()) : 0, 0);
  }
  return true;
}

void TCustomForm::FocusControl(TWinControl* control) {
  if (!Visible()) {
    FActiveControl = control;
    return;
  }
  BringToFront();
  SetFocusedControl(control);
}

void TCustomForm::DefocusControl(TWinControl* control, bool removing) {
  if (!FActiveControl || !control->ContainsControl(FActiveControl)) return;
  if (removing) {
    FActiveControl = nullptr;
    return;
  }
  TWinControl* next = FindNextControl(FActiveControl, true, true, false);
  if (next && control->ContainsControl(next)) next = nullptr;
  SetFocusedControl(next);
}

// ---- keys ----

bool TCustomForm::IsShortCut(const MSG& msg) {
  bool handled = false;
  if (OnShortCut) OnShortCut(msg, handled);
  if (handled) return true;
  TShortCut sc = ShortCut(static_cast<WORD>(msg.wParam), KeyboardShiftState());
  if (FMenu && FMenu->IsShortCut(sc)) return true;
  for (TCustomActionList* list : std::vector<TCustomActionList*>(FActionLists))
    if (list->IsShortCut(sc)) return true;
  // Action lists of data modules serve every form.
  for (TCustomActionList* list : std::vector<TCustomActionList*>(AllActionLists()))
    if (!dynamic_cast<TCustomForm*>(list->Owner()) && list->IsShortCut(sc)) return true;
  return false;
}

bool TCustomForm::DialogChar(char key) {
  if (!std::isalnum(static_cast<unsigned char>(key))) return false;
  std::vector<TWinControl*> list;
  GetTabOrderList(list);
  for (TWinControl* c : list) {
    if (!c->Showing() || !c->IsEnabledInTree()) continue;
    if (c->Perform(CM_DIALOGCHAR, static_cast<unsigned char>(key), 0)) return true;
  }
  return false;
}

bool TCustomForm::DialogKey(WORD key, TShiftState shift) {
  // Buttons answer CM_DIALOGKEY for Return (the default button) and Escape (the cancel button).
  std::vector<TWinControl*> list;
  GetTabOrderList(list);
  for (TWinControl* c : list) {
    if (!c->Showing() || !c->IsEnabledInTree()) continue;
    if (c->Perform(CM_DIALOGKEY, key, 0)) return true;
  }
  return false;
}

void TCustomForm::AddActionList(TCustomActionList* list) { FActionLists.push_back(list); }
void TCustomForm::RemoveActionList(TCustomActionList* list) {
  FActionLists.erase(std::remove(FActionLists.begin(), FActionLists.end(), list), FActionLists.end());
}

void TCustomForm::UpdateActions() {
  for (TCustomActionList* list : std::vector<TCustomActionList*>(FActionLists)) list->UpdateActions();
}

void TCustomForm::RouteKey(TMessage& message) {
  TWinControl* target = FActiveControl && FActiveControl->IsEnabledInTree() ? FActiveControl : this;
  WORD key = static_cast<WORD>(message.WParam);
  TShiftState shift = KeyboardShiftState();
  if (message.Msg == WM_KEYDOWN || message.Msg == WM_SYSKEYDOWN) {
    MSG msg;
    msg.hwnd = target->Handle();
    msg.message = message.Msg;
    msg.wParam = message.WParam;
    msg.lParam = message.LParam;
    // Shortcuts first: the popup menus of the control and its parents, then the form's.
    TShortCut sc = ShortCut(key, shift);
    for (TControl* c = target; c; c = c->Parent()) {
      if (c->PopupMenu() && c->PopupMenu()->IsShortCut(sc)) return;
    }
    if (IsShortCut(msg)) return;
    // Alt with a menu's underlined letter, or F10, opens the menu bar. A
    // system key comes with Alt held, whether or not Alt's own press was seen.
    TShiftState menuShift = shift;
    if (message.Msg == WM_SYSKEYDOWN) menuShift.Include(ssAlt);
    if (MenuKey(key, menuShift)) return;
    const bool alt = menuShift.Contains(ssAlt) && !shift.Contains(ssCtrl);
    // Alt+F4 asks the form to close, as its close box does.
    if (alt && key == VK_F4) {
      Perform(WM_CLOSE, 0, 0);
      return;
    }
    // Alt with a control's underlined letter presses that control, as the
    // letter alone does on a button (below, as a character). Only the keys
    // of letters and digits are letters: the codes of the function and
    // keypad keys fall on lower-case letters ('s' is F4, 'a' keypad 1).
    if (alt && IsLetterOrDigitKey(key) && DialogChar(static_cast<char>(key))) return;
    UINT code = target->DialogCode();
    // A control may claim the keys the form would use for navigation (the
    // framework's special-key query); it then gets them as ordinary keys.
    const bool navigation = key == VK_TAB || key == VK_RETURN || key == VK_ESCAPE || key == VK_CANCEL ||
                            (key >= VK_LEFT && key <= VK_DOWN);
    if (navigation && target != this && target->Perform(CM_WANTSPECIALKEY, key, message.LParam) != 0)
      code |= DLGC_WANTALLKEYS | DLGC_WANTTAB;
    if (key == VK_TAB && !(code & (DLGC_WANTTAB | DLGC_WANTALLKEYS)) && !shift.Contains(ssCtrl)) {
      SelectNext(FActiveControl, !shift.Contains(ssShift), true);
      return;
    }
    if ((key == VK_RETURN || key == VK_ESCAPE) && !(code & DLGC_WANTALLKEYS)) {
      if (DialogKey(key, shift)) return;
    }
  }
  if (target == this) {
    WORD k = key;
    if (message.Msg == WM_KEYDOWN || message.Msg == WM_SYSKEYDOWN) KeyDown(k, shift);
    else if (message.Msg == WM_KEYUP || message.Msg == WM_SYSKEYUP) KeyUp(k, shift);
    else if (message.Msg == WM_CHAR) {
      char c = message.WParam < 0x80 ? static_cast<char>(message.WParam) : '?';
      KeyPress(c);
    }
    return;
  }
  // A button takes no typed text: a letter typed on it is the underlined
  // letter of a control of the form (Y for "&Yes" in a message box).
  if (message.Msg == WM_CHAR && message.WParam < 0x80 && (target->DialogCode() & DLGC_BUTTON) &&
      DialogChar(static_cast<char>(message.WParam)))
    return;
  // A character goes to the control first as the notification CN_CHAR; a
  // control that answers it non-zero has taken it.
  if (message.Msg == WM_CHAR && target->Perform(CN_CHAR, message.WParam, message.LParam) != 0) return;
  target->Perform(message.Msg, message.WParam, message.LParam);
}

// ---- mouse ----

TControl* TCustomForm::ControlAtClientPoint(TPoint pos) {
  TWinControl* w = this;
  TControl* target = this;
  for (;;) {
    TPoint local = pos;
    TRect fr = w->ClientFormRect();
    local.x -= fr.left;
    local.y -= fr.top;
    if (w == this) local = pos;
    TControl* c = w->ControlAtPos(local, true);
    if (!c) break;
    target = c;
    auto* cw = dynamic_cast<TWinControl*>(c);
    if (!cw) break;
    w = cw;
  }
  return target;
}

void TCustomForm::RouteWheel(TMessage& message) {
  // The wheel turns what is under the pointer, as the desktop does today; with
  // the pointer off the client area, the focused control takes it. The control
  // hears CM_MOUSEWHEEL, never WM_MOUSEWHEEL again: what it leaves unhandled
  // climbs its parents once and ends at this form, so nothing comes back here.
  if (!Enabled()) return;
  const TPoint screen = Point(GET_X_LPARAM(message.LParam), GET_Y_LPARAM(message.LParam));
  const TPoint pos = ScreenToClient(screen);
  const TRect client = ClientRect();
  TControl* target = nullptr;
  if (pos.x >= 0 && pos.y >= 0 && pos.x < client.right && pos.y < client.bottom) target = ControlAtClientPoint(pos);
  else target = FActiveControl;
  if (!target) target = this;
  // A disabled control is skipped for the nearest enabled one around it.
  while (target != this && !target->IsEnabledInTree() && target->Parent()) target = target->Parent();
  // Inside a box that scrolls, the wheel turns the box unless the control
  // under the pointer has the keyboard: a slider the box brings under the
  // pointer does not take the next notches as the box's own, and its value
  // stays as the user set it.
  const auto* focusHolder = dynamic_cast<TWinControl*>(target);
  if (target != this && !(FActiveControl && focusHolder && focusHolder->ContainsControl(FActiveControl)))
    for (TWinControl* p = target->Parent(); p && p != this; p = p->Parent())
      if (auto* box = dynamic_cast<TScrollingWinControl*>(p); box && box->VertScrollBar()->IsScrollBarVisible()) {
        target = box;
        break;
      }
  if (!target->IsEnabledInTree()) return;
  if (target == this) {
    TMessage inner{CM_MOUSEWHEEL, message.WParam, message.LParam, 0};
    TScrollingWinControl::WndProc(inner);
    message.Result = inner.Result;
  } else {
    message.Result = target->Perform(CM_MOUSEWHEEL, message.WParam, message.LParam);
  }
}

// The pointer moved onto another control (none: off every control). The
// window shows the cursor of the control under the pointer, as the desktop
// does; it was set only when a busy cursor ended, and then stayed over the
// whole window (the picture's cross over the menus and panels after a load).
void TCustomForm::MouseEnters(TControl* target) {
  TControl* old = FMouseControl;
  FMouseControl = target;
  if (old) old->Perform(CM_MOUSELEAVE, 0, 0);
  if (target) {
    target->Perform(CM_MOUSEENTER, 0, 0);
    if (Application) Application->SetHint(GetLongHint(target->Hint()));
  }
  if (FKind == wkForm) HintMouseEntered(target);
  if (Screen && FWindowMade) Screen->ApplyCursor();
}

void TCustomForm::RouteMouse(TMessage& message) {
  int x = GET_X_LPARAM(message.LParam), y = GET_Y_LPARAM(message.LParam);
  const bool press = IsButtonDown(message.Msg);
  // An open menu holds the mouse: every press reaches it, also one outside it
  // (on its form, another menu's title, its form's title bar), which closes it
  // as a press on another form does. Only a press on its items counts as one
  // on a drop-down: the press that closed a menu by a click beside it takes
  // nothing from the next click there, which the desktop may count as a
  // double-click (File clicked again to close it, then at once to open it).
  const bool outside = x < 0 || y < 0 || x >= Width() || y >= Height();
  if (press && !TakePress(Handle(), message.Msg, FKind == wkPopup && !outside)) return;
  TCustomForm* popup = ActivePopupForm();
  if (popup && press && (popup != this || outside)) {
    popup->DismissPopupAt(ClientToScreen(Point(x, y - ClientTop())));
    return;
  }
  if (!Enabled()) return;
  TControl* target = GetCaptureControl();
  if (target && GetParentForm(target) != this) target = nullptr;
  int top = ClientTop();
  if (!target && y < top) {
    // The pointer over the menu bar is over no control: the one it left hears
    // so, and its cursor (the picture's cross) does not stay over the bar.
    if (message.Msg == WM_MOUSEMOVE && FMouseControl) MouseEnters(nullptr);
    // The menu bar takes no double-clicks: a press that the desktop counts as
    // the second of two (File clicked again soon after a menu closed) opens
    // the menu as any press does, rather than being lost.
    if (message.Msg == WM_LBUTTONDOWN || message.Msg == WM_LBUTTONDBLCLK) MenuBarClick(x, y);
    return;
  }
  TPoint pos = Point(x, y - top);
  if (!target) {
    target = ControlAtClientPoint(pos);
    // A disabled control swallows the mouse.
    if (!target->IsEnabledInTree()) {
      if (message.Msg == WM_MOUSEMOVE) target = nullptr;
      else return;
    }
  }
  if (message.Msg == WM_MOUSEMOVE && target != FMouseControl) MouseEnters(target);
  if (!target) return;
  if (IsButtonDown(message.Msg)) {
    CancelHint();
    if (auto* w = dynamic_cast<TWinControl*>(target); w && w != this && w->FocusOnClick() && w->CanFocus() && !w->Focused())
      SetFocusedControl(w);
    if (!Active()) BringToFront();
  }
  TRect fr = target == this ? Rect(0, 0, 0, 0) : target->ClientFormRect();
  TPoint local = Point(pos.x - fr.left, pos.y - fr.top);
  // The window's frame is not its client area: a pointer over it, uncaptured,
  // tells the control nothing.
  if (const int f = target->ClientInset(); f > 0 && target != GetCaptureControl()) {
    const TRect inside = Rect(0, 0, target->Width() - 2 * f, target->Height() - 2 * f);
    if (!PtInRect(inside, local)) return;
  }
  UINT msg = message.Msg;
  if (msg == WM_LBUTTONDBLCLK && !target->ControlStyle().Contains(csDoubleClicks)) msg = WM_LBUTTONDOWN;
  if (target == this) TScrollingWinControl::WndProc(message = TMessage{msg, message.WParam, MAKELPARAM(local.x, local.y), 0});
  else target->Perform(msg, message.WParam, MAKELPARAM(local.x, local.y));
}

int TCustomForm::MenuBarItemAt(int x) {
  if (!FMenu) return -1;
  TCanvas* c = Backing()->Canvas();
  c->Font()->Assign(Screen->MenuFont());
  int edge = 0;
  for (int i = 0; i < FMenu->Items()->Count(); ++i) {
    TMenuItem* item = FMenu->Items()->Items(i);
    if (!item->Visible()) continue;
    int w = c->TextWidth(item->Caption()) + 16;
    if (x >= edge && x < edge + w) return i;
    edge += w;
  }
  return -1;
}

int TCustomForm::MenuBarItemAtScreen(TPoint screen) {
  // The bar lies above the client area, whose origin is below it.
  const TPoint at = ScreenToClient(screen);
  if (!FMenu || at.y < -ClientTop() || at.y >= 0 || at.x < 0 || at.x >= WindowClientRect().right) return -1;
  return MenuBarItemAt(at.x);
}

int TCustomForm::MenuBarItemLeft(int index) {
  TCanvas* c = Backing()->Canvas();
  c->Font()->Assign(Screen->MenuFont());
  int edge = 0;
  for (int i = 0; i < index; ++i)
    if (FMenu->Items()->Items(i)->Visible()) edge += c->TextWidth(FMenu->Items()->Items(i)->Caption()) + 16;
  return edge;
}

bool TCustomForm::MenuBarClick(int x, int) {
  const int index = MenuBarItemAt(x);
  if (index < 0) return false;
  OpenMenuBarItem(index, false);
  return true;
}

void TCustomForm::OpenMenuBarItem(int index, bool byKey) {
  TMenuItem* bar = FMenu->Items();
  for (;;) {
    TMenuItem* item = bar->Items(index);
    if (!item->Enabled()) return;
    if (item->Count() == 0) {
      item->Click();
      return;
    }
    UpdateMenuActions(item);
    if (item->OnClick) item->OnClick(item);
    TPoint o = ClientOrigin();
    const TMenuTrack result = TrackMenu(item, o.x + MenuBarItemLeft(index), o.y, FMenu->Images(), true, byKey);
    if (!FMenu) return;  // the form lost its menu meanwhile
    if (result.Chosen) {
      result.Chosen->Click();
      return;
    }
    if (result.Pressed) {
      // Closed by a press on another menu's title: that menu opens at once,
      // as on every desktop. A press on its own title only closes it.
      const int pressed = MenuBarItemAtScreen(result.PressedAt);
      if (pressed < 0 || pressed == index) return;
      index = pressed;
      byKey = false;
      continue;
    }
    if (result.Move == 0) return;
    // Left and Right go round the bar's visible, enabled menus.
    const int n = bar->Count();
    int next = index;
    for (int k = 0; k < n; ++k) {
      next = (next + result.Move + n) % n;
      if (bar->Items(next)->Visible() && bar->Items(next)->Enabled()) break;
    }
    index = next;
    byKey = true;
  }
}

bool TCustomForm::MenuKey(WORD key, TShiftState shift) {
  if (!FMenu) return false;
  TMenuItem* bar = FMenu->Items();
  auto usable = [&](int i) {
    TMenuItem* item = bar->Items(i);
    return item->Visible() && item->Enabled() && !item->Caption().empty();
  };
  if (key == VK_F10 && !shift.Contains(ssShift) && !shift.Contains(ssCtrl)) {
    for (int i = 0; i < bar->Count(); ++i)
      if (usable(i)) {
        OpenMenuBarItem(i, true);
        return true;
      }
    return false;
  }
  if (!shift.Contains(ssAlt) || shift.Contains(ssCtrl) || !IsLetterOrDigitKey(key)) return false;
  for (int i = 0; i < bar->Count(); ++i)
    if (usable(i) && IsMenuAccelerator(static_cast<char>(key), bar->Items(i)->Caption())) {
      OpenMenuBarItem(i, true);
      return true;
    }
  return false;
}

void TCustomForm::PaintMenuBar(TCanvas* canvas) {
  TRect bar = MenuBarRect();
  canvas->Brush()->SetColor(clMenu);
  canvas->Brush()->SetStyle(bsSolid);
  canvas->FillRect(bar);
  canvas->Font()->Assign(Screen->MenuFont());
  int left = 0;
  for (int i = 0; i < FMenu->Items()->Count(); ++i) {
    TMenuItem* item = FMenu->Items()->Items(i);
    if (!item->Visible()) continue;
    int w = canvas->TextWidth(item->Caption()) + 16;
    DrawTextIn(canvas, item->Caption(), Rect(left, 0, left + w, bar.bottom), DT_SINGLELINE | DT_VCENTER | DT_CENTER,
               item->Enabled());
    left += w;
  }
}

// ---- painting ----

void TCustomForm::InvalidateRect(const TRect& rect) {
  TRect r = Intersect(rect, WindowClientRect());
  if (IsEmpty(r)) return;
  FDirty = FHasDirty ? Unite(FDirty, r) : r;
  FHasDirty = true;
}

bool TCustomForm::PaintDirty() {
  if (!FHasDirty) return false;
  FreeControlCanvases();
  TRect clip = FDirty;
  FHasDirty = false;
  FDirty = TRect{};
  TCanvas* canvas = FBacking.Canvas();
  HDC dc = canvas->Handle();
  CaretBeforePaint(this);
  try {
    if (ClientTop() > 0 && clip.top < ClientTop()) PaintMenuBar(canvas);
    PaintTree(dc, clip);
  } catch (...) {
    CaretAfterPaint(this, clip);
    throw;
  }
  canvas->Refresh();
  CaretAfterPaint(this, clip);
  if (FWindowMade && Visible()) UIBackend().Present(Handle(), &FBacking, clip);
  return true;
}

bool TCustomForm::PaintDueOver(const TRect& rect) const { return FHasDirty && !IsEmpty(Intersect(FDirty, rect)); }

void TCustomForm::PresentArea(const TRect& rect) {
  const TRect r = Intersect(rect, WindowClientRect());
  if (!IsEmpty(r) && FWindowMade && Visible()) UIBackend().Present(Handle(), &FBacking, r);
}

void TCustomForm::Paint() {
  if (OnPaint) OnPaint(this);
}

void TCustomForm::Resize() {
  TScrollingWinControl::Resize();
}

void TCustomForm::SaveToPng(const std::string& fileName) {
  InvalidateRect(WindowClientRect());
  PaintDirty();
  SavePicturePng(&FBacking, fileName);
}

// ---- messages ----

void TCustomForm::WndProc(TMessage& message) {
  UINT msg = message.Msg;
  if (IsMouseMessage(msg)) {
    RouteMouse(message);
    return;
  }
  switch (msg) {
    case CM_LOSTPRESS:
      if (GET_Y_LPARAM(message.LParam) < ClientTop()) {
        message.Msg = WM_LBUTTONDOWN;
        RouteMouse(message);
      }
      return;
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
      // An open menu or drop-down takes the keyboard, whichever window the
      // desktop hands the keys to (a popup never takes the activation).
      if (TCustomForm* popup = ActivePopupForm(); popup && popup != this) {
        popup->Perform(msg, message.WParam, message.LParam);
        return;
      }
      if (Enabled()) RouteKey(message);
      return;
    case WM_MOUSEWHEEL:
      RouteWheel(message);
      return;
    case WM_NCLBUTTONDOWN:
    case WM_NCRBUTTONDOWN:
    case WM_NCMBUTTONDOWN:
      // A press on the frame or the title bar is a press outside an open
      // menu: it closes, as a press on the form's client area does.
      DismissActivePopup();
      if (Enabled() && !Active()) BringToFront();
      return;
    case WM_CLOSE:
      Close();
      return;
    case CM_RELEASE:
      delete this;
      return;
    case WM_SIZE:
      // The window was resized, maximised, minimised or restored by its user
      // (wParam says which; the new client size in lParam). The form's state
      // follows without asking the window again, so that what the form saves
      // of itself (a maximised window, say) is what the desktop shows.
      if (message.WParam == SIZE_MINIMIZED) {
        FWindowState = wsMinimized;  // the size is the one before, not a new one
        return;
      }
      // The user took the frame (or the title bar's buttons): an open menu
      // closes rather than stay where the form was.
      if (FKind == wkForm) DismissActivePopup();
      FWindowState = message.WParam == SIZE_MAXIMIZED ? wsMaximized : wsNormal;
      SetBounds(Left(), Top(), LOWORD(static_cast<DWORD>(message.LParam)) + 2 * FrameWidth(),
                HIWORD(static_cast<DWORD>(message.LParam)) + 2 * FrameWidth() + CaptionHeight());
      return;
    case WM_MOVE: {
      // Dragged by its title bar: an open menu closes.
      if (FKind == wkForm) DismissActivePopup();
      int x = GET_X_LPARAM(message.LParam), y = GET_Y_LPARAM(message.LParam);
      TScrollingWinControl::SetBounds(x - FrameWidth(), y - FrameWidth() - CaptionHeight(), Width(), Height());
      // Dragged onto another screen: its limit holds from now on. The place
      // is the desktop's, not set again (the drag may be further on); the
      // size only where the new limit is larger (a column's bar added).
      const TSize least = MinSizeAt(BoundsRect());
      if (least.cx != FMinWidth || least.cy != FMinHeight) {
        FMinWidth = least.cx;
        FMinHeight = least.cy;
        SyncMinSize();
        if (Width() < FMinWidth || Height() < FMinHeight) SetBounds(Left(), Top(), Width(), Height());
      }
      return;
    }
    case WM_ACTIVATE:
      if (LOWORD(static_cast<DWORD>(message.WParam)) != 0) {
        // A form that a modal one has disabled hands the activation to that
        // form, as the desktop does: an activation that reaches it late (from
        // before the dialog opened) would otherwise raise it over the dialog.
        if (TCustomForm* modal = Enabled() ? nullptr : TopModalForm()) modal->BringToFront();
        else BringToFront();
      }
      // The desktop took the focus away (a click outside the program): an
      // open menu or drop-down closes, as it would on a click on another form,
      // and a control of this form that held the mouse ends its gesture (the
      // desktop took the mouse with the focus).
      else if (FKind == wkForm) {
        DismissActivePopup();
        CancelCaptureModeWithin(this);
      }
      return;
    case WM_CANCELMODE:
      // Sent to the form (a drop-down about to open, say): the control of the
      // form that holds the mouse hears it, then the form itself.
      if (TControl* holder = GetCaptureControl(); holder && holder != this && GetParentForm(holder) == this)
        holder->Perform(WM_CANCELMODE, 0, 0);
      TScrollingWinControl::WndProc(message);
      return;
    case WM_PAINT:
      InvalidateRect(WindowClientRect());
      PaintDirty();
      return;
    case WM_DROPFILES: {
      // The drop goes to the window under the point that takes files (or to a parent of it).
      auto drop = reinterpret_cast<HDROP>(message.WParam);
      POINT pt{};
      DragQueryPoint(drop, &pt);
      TPoint pos = Point(pt.x, pt.y - ClientTop());
      TWinControl* w = this;
      TWinControl* hit = this;
      for (;;) {
        TRect fr = w == this ? Rect(0, 0, 0, 0) : w->ClientFormRect();
        auto* c = dynamic_cast<TWinControl*>(w->ControlAtPos(Point(pos.x - fr.left, pos.y - fr.top), false));
        if (!c) break;
        hit = w = c;
      }
      for (TWinControl* c = hit; c; c = c->Parent()) {
        if (c != this && AcceptsDroppedFiles(c->Handle())) {
          message.Result = c->Perform(msg, message.WParam, message.LParam);
          return;
        }
      }
      TScrollingWinControl::WndProc(message);
      return;
    }
    default:
      TScrollingWinControl::WndProc(message);
      return;
  }
}

// ---- TDataModule ----

TDataModule::~TDataModule() {
  if (OnDestroy) OnDestroy(this);
}

void TDataModule::AfterConstruction() {
  if (OnCreate) OnCreate(this);
}

// ---- TApplication ----

TApplication::TApplication(TComponent* owner) : TComponent(owner) {}

TApplication::~TApplication() {
  // Forms go first, each with its OnDestroy, while the application still stands.
  while (ComponentCount() > 0) {
    TComponent* c = Components(ComponentCount() - 1);
    if (auto* form = dynamic_cast<TCustomForm*>(c)) delete form;
    else delete c;
  }
}

void TApplication::Initialize() {}

std::string TApplication::ExeName() const {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

void TApplication::SetHint(const std::string& value) {
  if (value == FHint) return;
  FHint = value;
  if (OnHint) OnHint(this);
}

void TApplication::Terminate() {
  FTerminated = true;
  PostQuitMessage(0);
}

void TApplication::Minimize() {
  if (FMinimized) return;
  FMinimized = true;
  for (TCustomForm* f : Screen->FForms)
    if (f->Visible() && f->FWindowMade) UIBackend().ShowWindow(f->Handle(), SW_SHOWMINIMIZED);
  if (OnMinimize) OnMinimize(this);
}

void TApplication::Restore() {
  if (!FMinimized) return;
  FMinimized = false;
  for (TCustomForm* f : Screen->FForms)
    if (f->Visible() && f->FWindowMade) UIBackend().ShowWindow(f->Handle(), SW_RESTORE);
  if (OnRestore) OnRestore(this);
}

bool TApplication::HelpCommand(int, intptr_t) { return !FHelpFile.empty(); }

bool TApplication::ProcessMessage(MSG& msg) {
  if (!PeekMessage(&msg, true)) return false;
  if (msg.message == WM_QUIT) {
    FTerminated = true;
    return true;
  }
  bool handled = false;
  if (OnMessage) OnMessage(msg, handled);
  if (handled) return true;
  NoteInputMessage(msg);
  // An exception from a handler ends that message only, as a window procedure's would.
  try {
    DispatchMessage(&msg);
  } catch (...) {
    HandleException(this);
  }
  return true;
}

void TApplication::ProcessMessages() {
  MSG msg;
  for (;;) {
    CheckSynchronize(0);
    if (ProcessMessage(msg)) continue;
    if (DispatchDueTimers()) continue;
    break;
  }
  PaintForms();
}

void TApplication::PaintForms() {
  if (!Screen) return;
  for (TCustomForm* f : std::vector<TCustomForm*>(Screen->FForms)) f->PaintDirty();
}

void TApplication::Idle() {
  PaintForms();
  bool done = true;
  try {
    if (OnIdle) OnIdle(this, done);
    if (done) {
      for (TCustomActionList* list : std::vector<TCustomActionList*>(AllActionLists())) {
        auto* form = dynamic_cast<TCustomForm*>(list->Owner());
        if (!form || form->Visible()) list->UpdateActions();
      }
    }
  } catch (...) {
    HandleException(this);
  }
  bool busy = false;
  try {
    PaintForms();
    busy = !done || MessagesWaiting() || FTerminated || CheckSynchronize(0) || DispatchDueTimers();
  } catch (...) {
    HandleException(this);
    return;
  }
  if (!busy) UIBackend().WaitForEvents(NextTimerDue());
  try {
    CheckSynchronize(0);
    DispatchDueTimers();
  } catch (...) {
    HandleException(this);
  }
}

void TApplication::HandleMessage() {
  MSG msg;
  bool processed = false;
  try {
    processed = ProcessMessage(msg);
  } catch (...) {
    HandleException(this);
    return;
  }
  // Idle handles the exceptions of its handlers itself; a back end that cannot
  // wait any longer (a headless script that ran dry) ends the loop through here.
  if (!processed) Idle();
}

void TApplication::Run() {
  if (FMainForm) FMainForm->Show();
  while (!FTerminated) HandleMessage();
}

void TApplication::HandleException(TObject* sender) {
  std::exception_ptr e = std::current_exception();
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const EAbort&) {
    // The silent exception leaves without a word.
  } catch (const std::exception& ex) {
    if (OnException) OnException(sender, ex);
    else ShowException(ex);
  } catch (...) {
    Exception unknown("Unknown exception");
    if (OnException) OnException(sender, unknown);
    else ShowException(unknown);
  }
}

void TApplication::ShowException(const std::exception& e) {
  std::string text = e.what();
  if (!text.empty() && text.back() > '.') text += '.';
  MessageBox(nullptr, text.c_str(), FTitle.c_str(), MB_OK | MB_ICONSTOP);
}

// ---- TScreen ----

TScreen::TScreen(TComponent* owner) : TComponent(owner) {
  FMenuFont.SetName("Tahoma");
  FMenuFont.SetHeight(-11);
  FHintFont.Assign(&FMenuFont);
  FHintFont.SetColor(clInfoText);
  FIconFont.Assign(&FMenuFont);
}

TScreen::~TScreen() {
  for (auto& [index, handle] : FCursors) DestroyCursor(handle);
}

int TScreen::Width() { TRect r = PrimaryRect(); return r.right - r.left; }
int TScreen::Height() { TRect r = PrimaryRect(); return r.bottom - r.top; }
TRect TScreen::PrimaryRect() { return UIBackend().ScreenRect(); }
TRect TScreen::WorkAreaRect() { return UIBackend().WorkArea(); }
std::vector<TRect> TScreen::WorkAreas() { return UIBackend().WorkAreas(); }

TRect TScreen::WorkAreaOf(const TRect& window) {
  const std::vector<TRect> areas = WorkAreas();
  TRect best = areas.empty() ? WorkAreaRect() : areas.front();
  int64_t bestOverlap = 0;
  for (const TRect& area : areas) {
    const int64_t w = int64_t{std::min(window.right, area.right)} - std::max(window.left, area.left);
    const int64_t h = int64_t{std::min(window.bottom, area.bottom)} - std::max(window.top, area.top);
    if (w > 0 && h > 0 && w * h > bestOverlap) {
      bestOverlap = w * h;
      best = area;
    }
  }
  return best;
}

void TScreen::SetCursor(TCursor value) {
  if (value == FCursor) return;
  FCursor = value;
  ApplyCursor();
}

void TScreen::ApplyCursor() {
  for (TCustomForm* f : FForms) {
    if (!f->FWindowMade) continue;
    TCursor c = FCursor;
    if (c == crDefault) c = f->FMouseControl ? f->FMouseControl->Cursor() : f->Cursor();
    UIBackend().SetCursor(f->Handle(), c, c > 0 ? Cursors(c) : nullptr);
  }
}

HCURSOR TScreen::Cursors(int index) {
  auto it = FCursors.find(index);
  return it == FCursors.end() ? nullptr : it->second;
}

void TScreen::SetCursors(int index, HCURSOR handle) {
  auto it = FCursors.find(index);
  if (it != FCursors.end()) {
    if (it->second == handle) return;
    DestroyCursor(it->second);
  }
  if (handle) FCursors[index] = handle;
  else if (it != FCursors.end()) FCursors.erase(it);
}

TWinControl* TScreen::ActiveControl() const { return FActiveForm ? FActiveForm->ActiveControl() : nullptr; }

std::vector<std::string> TScreen::Fonts() {
  return {"Arial", "Courier New", "MS Sans Serif", "Segoe UI", "Tahoma", "Times New Roman", "Verdana"};
}

void TScreen::AddForm(TCustomForm* form) { FForms.push_back(form); }

void TScreen::RemoveForm(TCustomForm* form) {
  FForms.erase(std::remove(FForms.begin(), FForms.end(), form), FForms.end());
  if (FActiveForm == form) FActiveForm = nullptr;
}

// ---- popups ----

TCustomForm* ActivePopupForm() {
  if (!Screen) return nullptr;
  for (int i = Screen->FormCount() - 1; i >= 0; --i) {
    TCustomForm* f = Screen->Forms(i);
    if (f->WindowKind() == wkPopup && f->TakesKeys() && f->Visible()) return f;
  }
  return nullptr;
}

void DismissActivePopup() {
  if (TCustomForm* popup = ActivePopupForm()) popup->DismissPopup();
}

bool TakePress(HWND window, UINT msg, bool onDropDown) {
  static HWND lastPressed = nullptr;
  static bool lastOnDropDown = false;
  const HWND before = std::exchange(lastPressed, window);
  const bool beforeOnDropDown = std::exchange(lastOnDropDown, onDropDown);
  return !(IsDoubleClick(msg) && beforeOnDropDown && before != window);
}

// ---- TMouse ----

TPoint TMouse::CursorPos() { return UIBackend().CursorPos(); }

void TMouse::SetCursorPos(TPoint point) { ::SetCursorPos(point.x, point.y); }

// ---- the globals ----

void InitializeUI() {
  if (Application) return;
  Application = new TApplication(nullptr);
  Screen = new TScreen(nullptr);
  Mouse = new TMouse();
  // Other threads wake the loop; the back end may be going meanwhile.
  SetWakeMainThread([] { WakeUIBackend(); });
  // A link or document that nothing opens says so in a message box over the
  // window that asked, as the shell does.
  SetShellErrorReporter([](HWND window, const std::string& text) {
    MessageBox(window, text.c_str(), Application ? Application->Title().c_str() : "", MB_OK | MB_ICONERROR);
  });
}

void FinalizeUI() {
  if (!Application) return;
  ForgetHintWindow();
  TApplication* app = Application;
  delete app;
  Application = nullptr;
  // Forms made without an owner are freed here too.
  while (Screen && !Screen->FForms.empty()) delete Screen->FForms.back();
  delete Screen;
  Screen = nullptr;
  delete Mouse;
  Mouse = nullptr;
  SetWakeMainThread(nullptr);
  SetShellErrorReporter(nullptr);
  // Nothing posted to the program that was is left for the next one, nor a
  // key or button it last saw held (a click with Ctrl held is followed by no
  // message that lets Ctrl go).
  MSG msg;
  while (PeekMessage(&msg, true)) {
  }
  ReleaseAllKeys();
}
