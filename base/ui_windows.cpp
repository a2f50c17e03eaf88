/*
 * Implements the header's helpers for the form layer: an error dialog built entirely in code, the
 * screen-wide cursor, placing forms relative to the mouse inside one screen, sizing an image
 * control to a panel, and choosing a help source from a fallback chain. It also registers the tool
 * cursors and keeps a process-wide proxy string that decides how Internet handles are opened.
 * Finally it installs the callbacks through which form texts reach controls and menu items. Most
 * entry points call InitializeUI first, so the global Application and Screen objects are ready
 * before use.
 */
#include "base/ui_windows.h"

#include <filesystem>

#include "base/form_texts.h"
#include "base/path_utils.h"
#include "base/ui_helpers.h"
#include "platform/rtl/sysutils.h"
#include "platform/ui/com_ctrls_pages.h"
#include "platform/ui/cursors.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/ext_ctrls.h"
#include "platform/ui/file_dialogs.h"
#include "platform/ui/menus.h"
#include "platform/ui/std_ctrls.h"
#include "platform/ui/std_edits.h"
#include "platform/ui/ui_paint.h"
#include "platform/win/internet.h"
#include "platform/win/resources.h"
#include "platform/win/shell.h"

TfmErrList::TfmErrList(TComponent* owner) : TForm(owner) {
  SetName("fmErrList");
  SetCaption("Errors");
  SetBounds(0, 0, 444, 218);
  SetPosition(poMainFormCenter);
  auto* bottom = new TPanel(this);
  bottom->SetParent(this);
  bottom->SetHeight(23);
  bottom->SetAlign(alBottom);
  bottom->SetBevelOuter(bvNone);
  auto* close = new TButton(this);
  close->SetParent(bottom);
  close->SetCaption("Close");
  close->SetDefault(true);
  close->SetCancel(true);
  close->SetModalResult(mrOk);
  // The left edge is the panel's width minus 75 at construction time, which puts the button flush
  // right. The akRight anchor then keeps that gap when the form is resized.
  close->SetBounds(bottom->Width() - 75, 0, 75, 23);
  close->SetAnchors({akTop, akRight});
  me = new TMemo(this);
  me->SetName("me");
  me->SetParent(this);
  me->SetAlign(alClient);
  me->SetReadOnly(true);
  me->SetScrollBars(ssBoth);
  me->SetWordWrap(false);
}

void ShowErrorList(const std::vector<std::string>& errors) {
  InitializeUI();
  // The form lives on the stack, so it is destroyed when ShowModal returns and the call ends.
  TfmErrList form(Application);
  for (const std::string& e : errors) form.me->Lines()->Add(e);
  form.ShowModal();
}

void ShowBusyCursor() {
  InitializeUI();
  Screen->SetCursor(crHourGlass);
  // Pumping messages here lets the new cursor appear before the caller starts work that does not
  // process messages.
  Application->ProcessMessages();
}

void RestoreCursor() {
  InitializeUI();
  Screen->SetCursor(crDefault);
  Application->ProcessMessages();
}

// The first work area is taken as the primary screen, so the scan starts at index 1. For example,
// a point (2000, 100) with a second area (1920, 0, 3840, 1040) returns that area.
TRect ScreenBesideThePrimary(const TPoint& point) {
  const std::vector<TRect> areas = Screen->WorkAreas();
  if (areas.empty() || PtInRect(areas.front(), point)) return TRect{};
  for (size_t i = 1; i < areas.size(); ++i)
    if (PtInRect(areas[i], point)) return areas[i];
  return TRect{};
}

namespace {
// The form placed by the pointer and kept inside the screen the pointer is on:
// the work area of a screen beside the primary one, or else the primary
// screen wherever that lies (right of or below another screen, its left or top
// edge is not 0).
void PlaceByPointer(TCustomForm* form, TPoint (*place)(const TPoint&, int, int, const TSize&)) {
  const TPoint pointer = Mouse->CursorPos();
  TRect screen = ScreenBesideThePrimary(pointer);
  // An empty rectangle has right <= left, which is the signal to fall back to the primary screen's
  // rectangle.
  if (screen.right <= screen.left) screen = Screen->PrimaryRect();
  // The callback works in coordinates relative to the screen, and the result is shifted back on
  // the next line. For example, a screen left of 1920 and a pointer x of 2000 pass 80; a returned
  // at.x of 50 puts the form's left edge at 1970.
  const TPoint at = place(Point(pointer.x - screen.left, pointer.y - screen.top), form->Width(), form->Height(),
                          TSize{screen.right - screen.left, screen.bottom - screen.top});
  form->SetBounds(screen.left + at.x, screen.top + at.y, form->Width(), form->Height());
}
}  // namespace

void PlaceFormLeftOfCursor(TCustomForm* form) { PlaceByPointer(form, FormPositionLeftOfCursor); }

void PlaceFormAtCursor(TCustomForm* form) { PlaceByPointer(form, FormPositionAtCursor); }

void FitImageInPanel(TControl* image, TWinControl* panel, int pictureWidth, int pictureHeight, int margin) {
  TRect bounds{};
  bool stretch = false;
  FitPictureInArea(panel->ClientRect(), pictureWidth, pictureHeight, margin, bounds, stretch);
  image->SetBoundsRect(bounds);
  // Only a TImage takes the computed Stretch flag; any other control just gets the bounds.
  if (auto* i = dynamic_cast<TImage*>(image)) i->SetStretch(stretch);
}

void ShowHelp() {
  InitializeUI();
  std::string help = Application->HelpFile();
  if (LowerCase(ExtractFileExt(help)) == ".chm") {
    // ShellExecute reports success with a value above 32; any lower value falls through to the
    // .hlp step.
    auto result = reinterpret_cast<intptr_t>(ShellExecute(nullptr, "open", help.c_str(), nullptr, nullptr, SW_SHOW));
    if (result > 32) return;
  }
  std::string hlp = ChangeFileExt(help, ".hlp");
  // An empty HelpFile skips the .hlp step even if a stray ".hlp" file exists.
  if (!help.empty() && FileExists(hlp)) {
    Application->SetHelpFile(hlp);
    // With a contents file the help opens at its contents, else at context 10.
    Application->HelpCommand(FileExists(ChangeFileExt(hlp, ".cnt")) ? 0x000B : 0x0001,
                             FileExists(ChangeFileExt(hlp, ".cnt")) ? 1006 : 10);
    return;
  }
  std::string readme = GetApplicationDir() + "readme.txt";
  if (FileExists(readme)) {
    // With the window on top, a desktop that cannot show the file says why.
    TCustomForm* top = Screen ? Screen->ActiveForm() : nullptr;
    ShellExecute(top ? top->Handle() : nullptr, "open", readme.c_str(), nullptr, nullptr, SW_SHOW);
    return;
  }
  // The last resort, reached only when no help source opened or was found.
  MessageBox(nullptr, "Help is not implemented", Application->Title().c_str(), MB_OK | MB_ICONINFORMATION);
}

std::string GetSelectedFilterExt(TOpenDialog* dialog) { return GetFilterExt(dialog->Filter(), dialog->FilterIndex()); }

void LoadToolCursors() {
  InitializeUI();
  static const char* const kNames[] = {"CRMOVEALL", "CRMOVEALLARROW", "CRMOVECOPY", "CRCROSS", "COLORPICK",
                                       "PEN", "BRUSH", "FLOOD", "COLORREPLACE", "RECT", "RECTF", "ELLIPSE",
                                       "ELLIPSEF", "LINE", "CURVE", "CROSSCHESS", "BUTTON", "SPRAY", "ROUNDRECT",
                                       "ROUNDRECTF"};
  // The count of 20 matches kNames, and each name i is registered as cursor number -25 - i. For
  // example, "CRMOVEALL" becomes -25 and "ROUNDRECTF" becomes -44. Names whose LoadCursor call
  // fails are skipped.
  for (int i = 0; i < 20; ++i) {
    if (HCURSOR c = LoadCursor(HInstance, kNames[i])) Screen->SetCursors(-25 - i, c);
  }
}

namespace {
// The function-local static is created on first use and is the single string shared by the getter,
// the setter and OpenInternetSession.
std::string& SessionProxy() {
  static std::string proxy;
  return proxy;
}
}  // namespace

const std::string& InternetSessionProxy() { return SessionProxy(); }

void SetInternetSessionProxy(const std::string& proxy) { SessionProxy() = proxy; }

void* OpenInternetSession(const std::string& userAgent) {
  const std::string& proxy = SessionProxy();
  if (!proxy.empty()) return InternetOpen(userAgent.c_str(), INTERNET_OPEN_TYPE_PROXY, proxy.c_str(), nullptr, 0);
  return InternetOpen(userAgent.c_str(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
}

void InstallFormTextAccess() {
  TFormTextAccess access;
  // The order of the tests matters: buttons, radio groups and combo boxes must be matched before
  // the broader captioned and TControl cases. Components matching nothing get ftrNone.
  access.RoleOf = [](TComponent* c) -> TFormTextRole {
    if (dynamic_cast<TButton*>(c) || dynamic_cast<TSpeedButton*>(c)) return ftrButton;
    if (dynamic_cast<TCustomRadioGroup*>(c)) return ftrRadioGroup;
    if (dynamic_cast<TComboBox*>(c)) return ftrComboBox;
    if (dynamic_cast<TMenuItem*>(c) || dynamic_cast<TCustomLabel*>(c) || dynamic_cast<TCheckBox*>(c) ||
        dynamic_cast<TRadioButton*>(c) || dynamic_cast<TCustomGroupBox*>(c) || dynamic_cast<TStaticText*>(c) ||
        dynamic_cast<TTabSheet*>(c))
      return ftrCaptioned;
    if (dynamic_cast<TControl*>(c)) return ftrControl;
    return ftrNone;
  };
  access.SetCaption = [](TComponent* c, const std::string& caption) {
    // Menu items are handled separately from controls; a component that is neither is left
    // unchanged.
    if (auto* item = dynamic_cast<TMenuItem*>(c)) item->SetCaption(caption);
    else if (auto* control = dynamic_cast<TControl*>(c)) control->SetCaption(caption);
  };
  access.SetHint = [](TComponent* c, const std::string& hint) {
    if (auto* item = dynamic_cast<TMenuItem*>(c)) item->SetHint(hint);
    else if (auto* control = dynamic_cast<TControl*>(c)) control->SetHint(hint);
  };
  access.SetItems = [](TComponent* c, const std::vector<std::string>& items) {
    TStrings* list = nullptr;
    if (auto* g = dynamic_cast<TCustomRadioGroup*>(c)) list = g->Items();
    else if (auto* b = dynamic_cast<TComboBox*>(c)) list = b->Items();
    if (!list) return;
    // The chosen entry stays chosen when the texts are replaced.
    int index = -1;
    if (auto* g = dynamic_cast<TCustomRadioGroup*>(c)) index = g->ItemIndex();
    if (auto* b = dynamic_cast<TComboBox*>(c)) index = b->ItemIndex();
    // BeginUpdate and EndUpdate bracket the Clear and the Adds, so the list is refilled as one
    // batch.
    list->BeginUpdate();
    list->Clear();
    for (const auto& s : items) list->Add(s);
    list->EndUpdate();
    if (auto* g = dynamic_cast<TCustomRadioGroup*>(c)) g->SetItemIndex(index);
    if (auto* b = dynamic_cast<TComboBox*>(c)) b->SetItemIndex(index);
  };
  SetFormTextAccess(access);
}
