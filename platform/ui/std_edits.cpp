/*
 * Text editing and list controls built on TWinControl: a single-line edit, a spin edit, a
 * multi-line memo, a list box and a combo box with a drop-down list. Edit text is held as UTF-8
 * bytes in FText, with the selection running between FAnchor and FCaret, and keyboard, clipboard
 * and WM_CHAR input in TCustomEdit all reach FText through Replace, which applies the case rule
 * and MaxLength, keeps one undo step and calls Change. TSpinEdit reads its number back out of
 * FText, and TMemo keeps its FLines list and FText in step, with FSyncing stopping each side from
 * feeding back into the other. The list box and memo scroll by whole items or lines through a top
 * index. The combo box shows its list in a TComboListForm popup and runs a message loop in
 * DropDown until the popup reports a choice.
 */
#include "platform/ui/std_edits.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/graphics/font_engine.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/forms.h"
#include "platform/ui/menus.h"
#include "platform/ui/ui_paint.h"
#include "platform/win/clipboard.h"
#include "platform/win/global_memory.h"
#include "platform/win/system_info.h"

// ---- the clipboard as text ----

std::string ClipboardText() {
  std::string text;
  // If the clipboard cannot be opened or holds no CF_TEXT data, the result is an empty string.
  if (!OpenClipboard(nullptr)) return text;
  if (HANDLE h = GetClipboardData(CF_TEXT)) {
    if (auto* p = static_cast<const char*>(GlobalLock(h))) {
      size_t size = GlobalSize(h);
      // strnlen is bounded by the block's size, so a block without a terminating zero is read only
      // up to its end.
      text.assign(p, strnlen(p, size));
      GlobalUnlock(h);
    }
  }
  CloseClipboard();
  return text;
}

void SetClipboardText(const std::string& text) {
  if (!OpenClipboard(nullptr)) return;
  // Other formats on the clipboard are cleared, so afterwards it holds only this text.
  EmptyClipboard();
  // One byte more than the text is allocated so the terminating zero is copied too.
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
  if (h) {
    auto* p = static_cast<char*>(GlobalLock(h));
    std::memcpy(p, text.c_str(), text.size() + 1);
    GlobalUnlock(h);
    // Once SetClipboardData succeeds, the clipboard holds the block; it is freed here only when
    // that call fails.
    if (!SetClipboardData(CF_TEXT, h)) GlobalFree(h);
  }
  CloseClipboard();
}

namespace {

// Lines one wheel notch moves, as the desktop's mouse settings say.
int WheelLines() { return Mouse ? Mouse->WheelScrollLines() : 3; }

}  // namespace

namespace {

// UTF-8 of one code point, for WM_CHAR beyond ASCII.
std::string Utf8(uint32_t cp) {
  std::string s;
  // One to four bytes depending on the range. For example, 0xE9 gives 0xC0|(0xE9>>6) = 0xC3, then
  // 0x80|(0xE9&0x3F) = 0xA9.
  if (cp < 0x80) s += static_cast<char>(cp);
  else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

// An empty string measures 0 without calling the canvas.
int TextWidthOf(TCanvas* c, const std::string& s) { return s.empty() ? 0 : c->TextWidth(s); }

}  // namespace

// ---- TCustomEdit ----

TCustomEdit::TCustomEdit(TComponent* owner) : TWinControl(owner) {
  SetInitialBounds(121, 21);
  SetTabStop(true);
  SetColor(clWindow);
  SetCursor(crIBeam);
  SetControlStyle({csCaptureMouse, csClickEvents, csSetCaption, csDoubleClicks});
}

// Case is changed byte by byte. The cast to unsigned char keeps bytes above 0x7F from reaching
// toupper and tolower as negative values.
void TCustomEdit::ApplyCase(std::string& text) const {
  if (FCharCase == ecUpperCase)
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  else if (FCharCase == ecLowerCase)
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Case is applied before the comparison, so text that differs only in case under an upper- or
// lower-case rule counts as unchanged and fires no OnChange. New text resets the caret, the
// selection, the scroll offset and the undo step.
void TCustomEdit::SetText(const std::string& value) {
  std::string text = value;
  ApplyCase(text);
  if (text == FText) return;
  FText = text;
  FCaret = FAnchor = 0;
  FScrollX = 0;
  FCanUndo = false;
  Invalidate();
  Change();
}

// OnChange fires only when recasing actually alters the text. The caret stays where it was,
// because the byte-wise mapping keeps the length.
void TCustomEdit::SetCharCase(TEditCharCase value) {
  FCharCase = value;
  std::string t = FText;
  ApplyCase(t);
  if (t != FText) {
    FText = t;
    Invalidate();
    Change();
  }
}

// Every change marks the edit as modified, including changes made by SetText and Undo, before
// OnChange runs.
void TCustomEdit::Change() {
  FModified = true;
  if (OnChange) OnChange(this);
}

// Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte, and treats CR LF as one
// step. For "a\r\nb", pos 3 goes to 2, which is '\n' after '\r', so the result is 1.
int TCustomEdit::PrevChar(int pos) const {
  if (pos <= 0) return 0;
  --pos;
  while (pos > 0 && (static_cast<unsigned char>(FText[pos]) & 0xC0) == 0x80) --pos;
  if (pos > 0 && FText[pos] == '\n' && FText[pos - 1] == '\r') --pos;
  return pos;
}

// A CR LF pair is one step; otherwise the lead byte and its continuation bytes are skipped. For
// "é" (C3 A9) at 0, the result is 2.
int TCustomEdit::NextChar(int pos) const {
  int n = static_cast<int>(FText.size());
  if (pos >= n) return n;
  if (FText[pos] == '\r' && pos + 1 < n && FText[pos + 1] == '\n') return pos + 2;
  ++pos;
  while (pos < n && (static_cast<unsigned char>(FText[pos]) & 0xC0) == 0x80) ++pos;
  return pos;
}

void TCustomEdit::SetSelStart(int value) {
  // Clamped to the text, and the selection collapses to that point.
  value = std::clamp(value, 0, static_cast<int>(FText.size()));
  FCaret = FAnchor = value;
  Invalidate();
}

void TCustomEdit::SetSelLength(int value) {
  // The anchor moves to SelStart and the caret goes value bytes from it, clamped to 0..size, so a
  // negative value extends backwards.
  FAnchor = SelStart();
  FCaret = std::clamp(FAnchor + value, 0, static_cast<int>(FText.size()));
  Invalidate();
}

void TCustomEdit::SelectAll() {
  FAnchor = 0;
  FCaret = static_cast<int>(FText.size());
  Invalidate();
}

// With extend, the anchor stays put and the selection runs from it to the new caret; without it,
// the selection collapses.
void TCustomEdit::MoveCaret(int pos, bool extend) {
  FCaret = std::clamp(pos, 0, static_cast<int>(FText.size()));
  if (!extend) FAnchor = FCaret;
  Invalidate();
}

// Every text edit goes through here: the incoming text is cased, cut to fit MaxLength, and then
// replaces the selection. For MaxLength 10, an 8-byte text and 3 bytes selected, room = 10 - (8 -
// 3) = 5.
void TCustomEdit::Replace(const std::string& value) {
  std::string text = value;
  ApplyCase(text);
  int start = SelStart(), length = SelLength();
  if (FMaxLength > 0) {
    int room = FMaxLength - (static_cast<int>(FText.size()) - length);
    // With no room at all, nothing is inserted, and the selection is not deleted either.
    if (room <= 0) return;
    if (static_cast<int>(text.size()) > room) {
      // Cut at a character boundary.
      size_t cut = static_cast<size_t>(room);
      while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
      text.resize(cut);
    }
  }
  // Nothing would change, so the undo step is kept and no OnChange fires; for example, Backspace
  // at position 0.
  if (text.empty() && length == 0) return;
  // The whole previous text and caret are saved, so only the most recent edit can be undone.
  FUndoText = FText;
  FUndoCaret = FCaret;
  FCanUndo = true;
  FText.replace(static_cast<size_t>(start), static_cast<size_t>(length), text);
  // The caret and anchor end up just after the inserted text.
  FCaret = FAnchor = start + static_cast<int>(text.size());
  Invalidate();
  Change();
}

void TCustomEdit::SetSelText(const std::string& value) {
  // A read-only edit ignores the change entirely.
  if (!FReadOnly) Replace(value);
}

void TCustomEdit::ClearSelection() {
  if (!FReadOnly && SelLength() > 0) Replace("");
}

void TCustomEdit::CopyToClipboard() {
  // A password edit never gives its text away.
  if (SelLength() > 0 && !FPasswordChar) SetClipboardText(SelText());
}

void TCustomEdit::CutToClipboard() {
  // A password edit refuses to cut, so no text is removed when CopyToClipboard would not have
  // copied it.
  if (FReadOnly || FPasswordChar) return;
  CopyToClipboard();
  ClearSelection();
}

void TCustomEdit::PasteFromClipboard() {
  if (FReadOnly) return;
  std::string text = ClipboardText();
  // A single-line edit keeps only the text before the first CR or LF: "ab\r\ncd" pastes as "ab".
  // Replace then applies case and MaxLength.
  if (!Multiline()) {
    auto end = text.find_first_of("\r\n");
    if (end != std::string::npos) text.resize(end);
  }
  Replace(text);
}

// Undo swaps the current and saved states, so a second Undo redoes the edit. FCanUndo stays set,
// and the caret is clamped to the restored text.
void TCustomEdit::Undo() {
  if (!FCanUndo || FReadOnly) return;
  std::string redo = FText;
  int redoCaret = FCaret;
  FText = FUndoText;
  FCaret = FAnchor = std::min<int>(FUndoCaret, static_cast<int>(FText.size()));
  FUndoText = redo;
  FUndoCaret = redoCaret;
  Invalidate();
  Change();
}

// The standard edit messages are mapped onto the clipboard and undo methods. Anything not handled
// here goes to the inherited handler.
void TCustomEdit::DefaultHandler(TMessage& message) {
  switch (message.Msg) {
    case WM_CUT: CutToClipboard(); return;
    case WM_COPY: CopyToClipboard(); return;
    case WM_PASTE: PasteFromClipboard(); return;
    case WM_CLEAR: ClearSelection(); return;
    // Reports TRUE whether or not there was anything to undo.
    case WM_UNDO: Undo(); message.Result = TRUE; return;
    case WM_CHAR:
      if (message.WParam >= 0x80) {
        // Characters beyond ASCII skip OnKeyPress (it takes one byte) and go in whole.
        if (!FReadOnly) Replace(Utf8(static_cast<uint32_t>(message.WParam)));
        return;
      }
      break;
    default: break;
  }
  TWinControl::DefaultHandler(message);
}

// Keys handled here are set to 0 at the end. Unhandled keys return untouched so other code can
// still act on them.
void TCustomEdit::KeyDown(WORD& key, TShiftState shift) {
  TWinControl::KeyDown(key, shift);
  bool ext = shift.Contains(ssShift);
  bool ctrl = shift.Contains(ssCtrl);
  switch (key) {
    case VK_LEFT: MoveCaret(PrevChar(FCaret), ext); break;
    case VK_RIGHT: MoveCaret(NextChar(FCaret), ext); break;
    case VK_HOME: MoveCaret(0, ext); break;
    case VK_END: MoveCaret(static_cast<int>(FText.size()), ext); break;
    case VK_DELETE:
      if (FReadOnly) break;
      // Shift+Delete cuts. Plain Delete removes the selection or, with none, one character.
      if (ext) CutToClipboard();
      else if (SelLength() > 0) ClearSelection();
      else if (FCaret < static_cast<int>(FText.size())) {
        // Selecting the next character (a whole UTF-8 sequence or a CR LF pair) lets Replace
        // delete it and record undo.
        FAnchor = NextChar(FCaret);
        Replace("");
      }
      break;
    case VK_INSERT:
      // Ctrl+Insert copies and Shift+Insert pastes.
      if (ctrl) CopyToClipboard();
      else if (ext) PasteFromClipboard();
      break;
    default: return;
  }
  key = 0;
}

// Ctrl+letter shortcuts arrive here as control codes. OnKeyPress runs first in the inherited
// KeyPress and can cancel by setting the key to 0.
void TCustomEdit::KeyPress(char& key) {
  TWinControl::KeyPress(key);
  if (key == 0) return;
  unsigned char c = static_cast<unsigned char>(key);
  switch (c) {
    case 3: CopyToClipboard(); return;   // Ctrl+C
    case 22: PasteFromClipboard(); return;  // Ctrl+V
    case 24: CutToClipboard(); return;   // Ctrl+X
    case 26: Undo(); return;             // Ctrl+Z
    case 1: SelectAll(); return;         // Ctrl+A
    case VK_BACK:
      if (FReadOnly) return;
      // With no selection, the anchor moves back one character so that Replace deletes it. At
      // position 0 both ends stay at 0 and nothing happens.
      if (SelLength() == 0) FAnchor = PrevChar(FCaret);
      Replace("");
      return;
    default: break;
  }
  // Other control codes are dropped, and a printable byte is inserted as a one-byte string.
  if (c < 32 || FReadOnly) return;
  Replace(std::string(1, key));
}

std::string TCustomEdit::Shown(const std::string& text) const {
  if (!FPasswordChar) return text;
  // One mask character per element returned by DecodeText, so a multi-byte character shows as a
  // single mask rather than one per byte.
  return std::string(fontengine::DecodeText(text).size(), FPasswordChar);
}

// Measures each prefix of the line that ends on a character boundary and keeps the one whose width
// is nearest x, starting from position 0 at distance |x|. For widths 7 and 14 and x = 9, the end
// of the first character wins (distance 2). The result is offset by lineStart so it indexes FText.
int TCustomEdit::PosAtX(const std::string& line, int lineStart, int x) {
  TCanvas* c = ControlCanvas();
  int best = 0, bestDist = std::abs(x);
  int pos = 0;
  while (pos < static_cast<int>(line.size())) {
    int next = pos + 1;
    while (next < static_cast<int>(line.size()) && (static_cast<unsigned char>(line[next]) & 0xC0) == 0x80) ++next;
    // The width is of the shown text, so a password edit maps clicks onto mask widths.
    int w = TextWidthOf(c, Shown(line.substr(0, static_cast<size_t>(next))));
    if (std::abs(x - w) < bestDist) {
      bestDist = std::abs(x - w);
      best = next;
    }
    pos = next;
  }
  return lineStart + best;
}

void TCustomEdit::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  TWinControl::MouseDown(button, shift, x, y);
  if (button != mbLeft) return;
  // A double-click selects the whole text, not a word.
  if (shift.Contains(ssDouble)) {
    SelectAll();
    return;
  }
  // The offset of 3 and FScrollX turn the control's x into a position within the unscrolled text.
  // Shift extends the selection.
  MoveCaret(PosAtX(FText, 0, x - 3 + FScrollX), shift.Contains(ssShift));
}

void TCustomEdit::MouseMove(TShiftState shift, int x, int y) {
  TWinControl::MouseMove(shift, x, y);
  // Dragging with the left button down extends the selection, in a single-line edit only.
  if (ControlState().Contains(csLButtonDown) && !Multiline()) MoveCaret(PosAtX(FText, 0, x - 3 + FScrollX), true);
}

void TCustomEdit::DoEnter() {
  // The text is selected before the inherited DoEnter runs.
  if (FAutoSelect && !Multiline()) SelectAll();
  TWinControl::DoEnter();
}

// Paint also scrolls: FScrollX is changed here so the caret stays inside the width with a 2-pixel
// margin. For width 100 and caretX 150 with FScrollX 0, 150 > 98 gives FScrollX = 52, and the
// caret is drawn 98 pixels in.
void TCustomEdit::Paint() {
  TCanvas* c = ControlCanvas();
  TRect r = ClientRect();
  // A disabled or read-only edit with the default window colour is filled with the button-face
  // colour; other colours are kept.
  TColor fill = IsEnabledInTree() && !FReadOnly ? Color() : (Color() == clWindow ? clBtnFace : Color());
  if (FBorderStyle == bsSingle) DrawSunkenBox(c, r, fill);
  r = InflateRect(r, -1, -1);
  std::string shown = Shown(FText);
  int caretX = TextWidthOf(c, Shown(FText.substr(0, static_cast<size_t>(FCaret))));
  int width = r.right - r.left;
  if (caretX - FScrollX > width - 2) FScrollX = caretX - width + 2;
  if (caretX < FScrollX) FScrollX = caretX;
  int x0 = r.left + 1 - FScrollX;
  int h = c->TextHeight("Ag");
  // The text is centred vertically in the inner rectangle.
  int y0 = r.top + std::max(0, (r.bottom - r.top - h) / 2);
  bool showSel = SelLength() > 0 && (Focused() || !FHideSelection);
  int s0 = TextWidthOf(c, Shown(FText.substr(0, static_cast<size_t>(SelStart()))));
  int s1 = TextWidthOf(c, Shown(FText.substr(0, static_cast<size_t>(SelStart() + SelLength()))));
  DrawTextIn(c, shown, Rect(x0, y0, r.right, y0 + h), DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP, IsEnabledInTree());
  // The selection is drawn over the full text: its rectangle is filled with the highlight colour,
  // and the selected part is drawn again in the highlight text colour.
  if (showSel) {
    c->Brush()->SetColor(clHighlight);
    TRect sel = Rect(x0 + s0, y0, x0 + s1, y0 + h);
    c->FillRect(sel);
    c->Font()->SetColor(clHighlightText);
    std::string part = Shown(FText.substr(static_cast<size_t>(SelStart()), static_cast<size_t>(SelLength())));
    DrawTextIn(c, part, sel, DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP, true);
  }
  // The caret is a one-pixel line the height of the text.
  if (Focused()) {
    c->Pen()->SetColor(clWindowText);
    c->MoveTo(x0 + caretX, y0);
    c->LineTo(x0 + caretX, y0 + h);
  }
}

// ---- TSpinEdit ----

namespace {
// The same width is used for hit-testing in MouseDown and for drawing in Paint.
constexpr int kSpinButtonWidth = 15;
}

TSpinEdit::TSpinEdit(TComponent* owner) : TCustomEdit(owner) {
  SetInitialBounds(121, 22);
  // Set directly rather than through SetText, so no OnChange fires during construction.
  FText = "0";
}

// Min and max both 0 mean no limit. A max below the min collapses the range to the min: for min 5
// and max 3, every value becomes 5.
int TSpinEdit::Clamp(int value) const {
  if (FMinValue == 0 && FMaxValue == 0) return value;
  return std::clamp(value, FMinValue, std::max(FMinValue, FMaxValue));
}

// Leading digits are parsed, so "12abc" gives 12. Text with no number gives the clamped minimum. A
// long outside the int range is clamped before the limits are applied.
int TSpinEdit::Value() const {
  char* end = nullptr;
  long v = std::strtol(FText.c_str(), &end, 10);
  if (end == FText.c_str()) return Clamp(FMinValue);
  return Clamp(static_cast<int>(std::clamp<long>(v, INT32_MIN, INT32_MAX)));
}

// Goes through SetText, so OnChange fires only when the displayed number changes.
void TSpinEdit::SetValue(int value) { SetText(std::to_string(Clamp(value))); }

void TSpinEdit::KeyDown(WORD& key, TShiftState shift) {
  // Up and Down step the value. TCustomEdit::KeyDown is skipped so the caret does not move, and
  // OnKeyDown can still cancel the step by zeroing the key.
  if (key == VK_UP || key == VK_DOWN) {
    TWinControl::KeyDown(key, shift);
    if (key == 0 || ReadOnly()) return;
    SetValue(Value() + (key == VK_UP ? FIncrement : -FIncrement));
    key = 0;
    return;
  }
  TCustomEdit::KeyDown(key, shift);
}

void TSpinEdit::KeyPress(char& key) {
  // Digits and a leading minus only, as the framework's spin edit takes them.
  unsigned char c = static_cast<unsigned char>(key);
  // Control codes below 32 pass through, so Backspace and the Ctrl shortcuts still reach
  // TCustomEdit. A zeroed key is ignored there.
  if (c >= 32 && !std::isdigit(c) && c != '-') key = 0;
  TCustomEdit::KeyPress(key);
}

void TSpinEdit::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  // A left click on the button strip (15 pixels plus the 2-pixel border) steps the value instead
  // of placing the caret: up in the upper half, down in the lower half. At height 22, y < 11 steps
  // up.
  if (button == mbLeft && x >= Width() - kSpinButtonWidth - 2 && !ReadOnly()) {
    TWinControl::MouseDown(button, shift, x, y);
    SetValue(Value() + (y < Height() / 2 ? FIncrement : -FIncrement));
    return;
  }
  TCustomEdit::MouseDown(button, shift, x, y);
}

bool TSpinEdit::DoMouseWheel(TShiftState shift, int wheelDelta, TPoint mousePos) {
  if (TCustomEdit::DoMouseWheel(shift, wheelDelta, mousePos)) return true;
  // Only the control being typed in: a page or box turned by the wheel that
  // brings a spin edit under the pointer leaves its number alone.
  if (!Focused()) return false;
  if (ReadOnly()) return true;
  // A touchpad's fine turns add up to notches; one step per notch. A turn
  // back drops what was left of the other way: a whole notch back steps back.
  if (int64_t{FWheelRest} * wheelDelta < 0) FWheelRest = 0;
  // With WHEEL_DELTA at 120, touchpad deltas of 60 and 60 add up to 120, one notch with nothing
  // left over. A delta of 60 followed by -30 first drops the 60 and leaves -30.
  FWheelRest += wheelDelta;
  const int notches = FWheelRest / WHEEL_DELTA;
  FWheelRest -= notches * WHEEL_DELTA;
  // Computed in 64 bits and clamped to the int range, so a large increment cannot overflow before
  // SetValue applies the limits.
  if (notches != 0) SetValue(static_cast<int>(std::clamp<int64_t>(int64_t{Value()} + int64_t{notches} * FIncrement,
                                                                    INT32_MIN, INT32_MAX)));
  return true;
}

// On leaving, any partial wheel turn is dropped and the text is rewritten as the clamped number.
// For example, "007" becomes "7", and text with no number becomes the minimum. This happens before
// the inherited DoExit runs.
void TSpinEdit::DoExit() {
  FWheelRest = 0;
  int v = Value();
  if (std::to_string(v) != FText) SetText(std::to_string(v));
  TCustomEdit::DoExit();
}

void TSpinEdit::Paint() {
  TCustomEdit::Paint();
  TCanvas* c = ControlCanvas();
  // The two buttons split the inner height at its midpoint along the right edge.
  int right = Width() - 2, top = 2, bottom = Height() - 2;
  TRect up = Rect(right - kSpinButtonWidth, top, right, (top + bottom) / 2);
  TRect down = Rect(right - kSpinButtonWidth, (top + bottom) / 2, right, bottom);
  TColor arrow = IsEnabledInTree() ? clBtnText : clGrayText;
  for (auto [r, dir] : {std::pair{up, adUp}, std::pair{down, adDown}}) {
    TRect f = r;
    // DrawButtonFace is given the copy f, so the untouched r is what DrawArrow uses.
    DrawButtonFace(c, f, false, false);
    DrawArrow(c, r, dir, arrow);
  }
}

// ---- TMemo ----

TMemo::TMemo(TComponent* owner) : TCustomEdit(owner) {
  SetInitialBounds(185, 89);
  // AutoSelect is off, so entering a memo does not select all of its text.
  SetAutoSelect(false);
  // Edits made through Lines rebuild the text, joining lines with CR LF: "a" and "b" give
  // "a\r\nb".
  FLines.OnChange = [this](TObject*) {
    if (FSyncing) return;
    std::string text;
    for (int i = 0; i < FLines.Count(); ++i) {
      if (i) text += "\r\n";
      text += FLines[i];
    }
    FSyncing = true;
    // The inherited SetText is called so that the lines are not rebuilt from the text. Its Change
    // reaches TMemo::Change, whose SyncLines returns at once because FSyncing is set.
    TCustomEdit::SetText(text);
    FSyncing = false;
    UpdateScroll();
  };
}

// Clears the handler that captures this, so changes to FLines during destruction no longer reach
// the memo.
TMemo::~TMemo() { FLines.OnChange = nullptr; }

void TMemo::SetText(const std::string& value) {
  TCustomEdit::SetText(value);
  SyncLines();
}

// Splits the text at LF and drops a trailing CR from each line. A final piece is added only if it
// is non-empty, so "a\r\nb\r\n" gives two lines and empty text gives none. FSyncing makes the memo
// ignore the OnChange that the list fires.
void TMemo::SyncLines() {
  if (FSyncing) return;
  FSyncing = true;
  FLines.BeginUpdate();
  FLines.Clear();
  size_t start = 0;
  for (;;) {
    size_t end = FText.find('\n', start);
    std::string line = FText.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (end == std::string::npos) {
      if (!line.empty()) FLines.Add(line);
      break;
    }
    FLines.Add(line);
    start = end + 1;
  }
  FLines.EndUpdate();
  FSyncing = false;
  UpdateScroll();
}

void TMemo::Change() {
  // Lines are updated before OnChange, so a handler sees them in step with the text.
  SyncLines();
  TCustomEdit::Change();
}

void TMemo::SetScrollBars(TScrollStyle value) {
  FScrollBars = value;
  UpdateScroll();
}

UINT TMemo::DialogCode() {
  UINT code = DLGC_WANTARROWS;
  if (FWantTabs) code |= DLGC_WANTTAB;
  // With WantReturns, the memo asks for all keys so that Enter reaches it instead of the dialog.
  if (FWantReturns) code |= DLGC_WANTALLKEYS;
  return code;
}

// The first entry is always 0, plus one start after each LF, so text ending in LF counts an empty
// last line here. That line has no entry in FLines. For "a\r\nb" the result is {0, 3}.
std::vector<int> TMemo::LineStarts() const {
  std::vector<int> starts{0};
  for (int i = 0; i < static_cast<int>(FText.size()); ++i)
    if (FText[i] == '\n') starts.push_back(i + 1);
  return starts;
}

// Kept at least 1 so that the divisions by it cannot divide by zero.
int TMemo::LineHeight() { return std::max(1, ControlCanvas()->TextHeight("Ag")); }

void TMemo::UpdateScroll() {
  // Only the vertical bar is managed: range 0 to the last line, a page of the visible lines, and
  // the top line as position.
  if (FScrollBars != ssVertical && FScrollBars != ssBoth) return;
  SCROLLINFO si;
  si.fMask = SIF_ALL;
  si.nMin = 0;
  si.nMax = static_cast<int>(LineStarts().size()) - 1;
  si.nPage = static_cast<UINT>(VisibleLines());
  si.nPos = FTopLine;
  ShowScrollBar(Handle(), SB_VERT, TRUE);
  SetScrollInfo(Handle(), SB_VERT, &si, TRUE);
  Invalidate();
}

// Subtracts 4 for the border, with at least one line.
int TMemo::VisibleLines() { return std::max(1, (Height() - 4) / LineHeight()); }

void TMemo::SetTopLine(int value) {
  const int lines = static_cast<int>(LineStarts().size());
  // Limited so that the last page is full: with 10 lines and 4 visible, the top line is at most 6.
  value = std::clamp(value, 0, std::max(0, lines - VisibleLines()));
  if (value == FTopLine) return;
  FTopLine = value;
  UpdateScroll();
}

bool TMemo::DoMouseWheel(TShiftState shift, int wheelDelta, TPoint mousePos) {
  if (TCustomEdit::DoMouseWheel(shift, wheelDelta, mousePos)) return true;
  // Integer division drops partial notches. A delta of -240 with 3 lines per notch moves the top
  // line down by 6.
  SetTopLine(FTopLine - wheelDelta / WHEEL_DELTA * WheelLines());
  return true;
}

void TMemo::WndProc(TMessage& message) {
  if (message.Msg == WM_VSCROLL) {
    const int last = static_cast<int>(LineStarts().size()) - 1;
    // The scroll request is turned into a top line, with a step of 1 and a page of visible lines;
    // SetTopLine then clamps it.
    SetTopLine(ScrollRequestPosition(message.WParam, FTopLine, 1, VisibleLines(), last));
    return;
  }
  TCustomEdit::WndProc(message);
}

void TMemo::KeyDown(WORD& key, TShiftState shift) {
  if (key == VK_UP || key == VK_DOWN || key == VK_HOME || key == VK_END) {
    TWinControl::KeyDown(key, shift);
    if (key == 0) return;
    std::vector<int> starts = LineStarts();
    // The caret's line is the last start not after FCaret: for starts {0, 3} and caret 3,
    // upper_bound gives 2, so the line is 1.
    int line = static_cast<int>(std::upper_bound(starts.begin(), starts.end(), FCaret) - starts.begin()) - 1;
    // A line ends just before its LF, and before its CR as well when one precedes it.
    int lineEnd = line + 1 < static_cast<int>(starts.size()) ? starts[line + 1] - 1 : static_cast<int>(FText.size());
    if (lineEnd > starts[line] && FText[lineEnd - 1] == '\r') --lineEnd;
    bool ext = shift.Contains(ssShift);
    // Ctrl+Home and Ctrl+End go to the ends of the whole text, while Home and End go to the ends
    // of the current line.
    if (key == VK_HOME) MoveCaret(shift.Contains(ssCtrl) ? 0 : starts[line], ext);
    else if (key == VK_END) MoveCaret(shift.Contains(ssCtrl) ? static_cast<int>(FText.size()) : lineEnd, ext);
    else {
      int col = FCaret - starts[line];
      int target = key == VK_UP ? line - 1 : line + 1;
      if (target >= 0 && target < static_cast<int>(starts.size())) {
        int tEnd = target + 1 < static_cast<int>(starts.size()) ? starts[target + 1] - 1 : static_cast<int>(FText.size());
        if (tEnd > starts[target] && FText[tEnd - 1] == '\r') --tEnd;
        // Up and Down keep the byte column and stop at the end of a shorter target line. There is
        // no move past the first or last line.
        MoveCaret(std::min(starts[target] + col, tEnd), ext);
      }
    }
    key = 0;
    ScrollToCaret();
    return;
  }
  TCustomEdit::KeyDown(key, shift);
  ScrollToCaret();
}

void TMemo::ScrollToCaret() {
  // The lines follow the caret, as the keyboard moves it or text is typed.
  const std::vector<int> starts = LineStarts();
  const int line = static_cast<int>(std::upper_bound(starts.begin(), starts.end(), FCaret) - starts.begin()) - 1;
  // Scrolls only as far as needed: up to put the caret's line at the top, or down to put it at the
  // bottom.
  if (line < FTopLine) SetTopLine(line);
  else if (line >= FTopLine + VisibleLines()) SetTopLine(line - VisibleLines() + 1);
}

void TMemo::KeyPress(char& key) {
  // Enter and Tab skip TCustomEdit::KeyPress, which drops control codes. They insert CR LF or a
  // tab only when WantReturns or WantTabs allow it, after OnKeyPress has had the chance to cancel.
  if (key == '\r') {
    TWinControl::KeyPress(key);
    if (key && FWantReturns && !ReadOnly()) Replace("\r\n");
  } else if (key == '\t') {
    TWinControl::KeyPress(key);
    if (key && FWantTabs && !ReadOnly()) Replace("\t");
  } else {
    TCustomEdit::KeyPress(key);
  }
  ScrollToCaret();
}

void TMemo::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  TWinControl::MouseDown(button, shift, x, y);
  if (button != mbLeft) return;
  std::vector<int> starts = LineStarts();
  int line = std::clamp(FTopLine + (y - 2) / LineHeight(), 0, static_cast<int>(starts.size()) - 1);
  int end = line + 1 < static_cast<int>(starts.size()) ? starts[line + 1] - 1 : static_cast<int>(FText.size());
  if (end > starts[line] && FText[end - 1] == '\r') --end;
  std::string text = FText.substr(static_cast<size_t>(starts[line]), static_cast<size_t>(end - starts[line]));
  // TCustomEdit::MouseDown is not called, so a double-click in a memo does not select all.
  MoveCaret(PosAtX(text, starts[line], x - 3), shift.Contains(ssShift));
}

void TMemo::Paint() {
  TCanvas* c = ControlCanvas();
  TRect r = ClientRect();
  TColor fill = IsEnabledInTree() && !ReadOnly() ? Color() : (Color() == clWindow ? clBtnFace : Color());
  if (BorderStyle() == bsSingle) DrawSunkenBox(c, r, fill);
  // The text area is inset 2 pixels left and right and 1 pixel top and bottom.
  r = InflateRect(r, -2, -1);
  int h = LineHeight();
  std::vector<int> starts = LineStarts();
  int selA = SelStart(), selB = SelStart() + SelLength();
  bool showSel = SelLength() > 0 && (Focused() || !HideSelection());
  // Lines are drawn from the top line until they run past the bottom of the client area.
  for (int line = FTopLine, y = r.top; line < static_cast<int>(starts.size()) && y < r.bottom; ++line, y += h) {
    int a = starts[line];
    int b = line + 1 < static_cast<int>(starts.size()) ? starts[line + 1] - 1 : static_cast<int>(FText.size());
    if (b > a && FText[b - 1] == '\r') --b;
    std::string text = FText.substr(static_cast<size_t>(a), static_cast<size_t>(b - a));
    DrawTextIn(c, text, Rect(r.left, y, r.right, y + h), DT_SINGLELINE | DT_NOPREFIX | DT_EXPANDTABS, IsEnabledInTree());
    // s0 and s1 are the selection's ends clipped to this line, as offsets within it.
    if (showSel && selA <= b && selB >= a) {
      int s0 = std::max(selA, a) - a, s1 = std::min(selB, b) - a;
      int x0 = r.left + TextWidthOf(c, text.substr(0, static_cast<size_t>(s0)));
      int x1 = r.left + TextWidthOf(c, text.substr(0, static_cast<size_t>(s1)));
      c->Brush()->SetColor(clHighlight);
      c->FillRect(Rect(x0, y, x1, y + h));
      c->Font()->SetColor(clHighlightText);
      DrawTextIn(c, text.substr(static_cast<size_t>(s0), static_cast<size_t>(s1 - s0)), Rect(x0, y, x1 + 1, y + h),
                 DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP, true);
      // The font colour is restored after the highlight so the following lines draw in the normal
      // colour.
      c->Font()->SetColor(Font()->Color());
    }
    // The caret is drawn on the line whose range, CR excluded, holds FCaret.
    if (Focused() && FCaret >= a && FCaret <= b) {
      int cx = r.left + TextWidthOf(c, text.substr(0, static_cast<size_t>(FCaret - a)));
      c->Pen()->SetColor(clWindowText);
      c->MoveTo(cx, y);
      c->LineTo(cx, y + h);
    }
  }
}

// ---- TCustomListBox ----

TCustomListBox::TCustomListBox(TComponent* owner) : TWinControl(owner) {
  SetInitialBounds(121, 97);
  // Clicks come from the selection, not from the button going up.
  SetControlStyle({csCaptureMouse, csDoubleClicks});
  SetTabStop(true);
  SetColor(clWindow);
  // Any change to the items goes through ItemsChanged.
  FItems.OnChange = [this](TObject*) { ItemsChanged(); };
}

TCustomListBox::~TCustomListBox() { FItems.OnChange = nullptr; }

void TCustomListBox::ItemsChanged() {
  // The selection flags are resized to the item count, and new entries start unselected.
  FSelected.resize(static_cast<size_t>(Count()), false);
  // An item index that is out of range after a change becomes -1.
  if (FItemIndex >= Count() || Count() == 0) FItemIndex = -1;
  FTopIndex = std::clamp(FTopIndex, 0, std::max(0, Count() - 1));
  UpdateScroll();
  Invalidate();
}

void TCustomListBox::SetItemIndex(int value) {
  // Out of range means no selection. In multi-select, every other flag is cleared. No Click fires
  // here; UserSelect adds that.
  if (value < -1 || value >= Count()) value = -1;
  if (FMultiSelect) {
    std::fill(FSelected.begin(), FSelected.end(), false);
    if (value >= 0) FSelected[value] = true;
  }
  FItemIndex = value;
  if (value >= 0) MakeVisible(value);
  Invalidate();
}

bool TCustomListBox::Selected(int index) const {
  // An index outside 0..Count-1 throws EListError.
  if (index < 0 || index >= Count()) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  return FMultiSelect ? FSelected[index] : index == FItemIndex;
}

// In single-select, true makes the index the item index. False clears it only when it is the
// current one.
void TCustomListBox::SetSelected(int index, bool value) {
  if (index < 0 || index >= Count()) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  if (FMultiSelect) FSelected[index] = value;
  else if (value) FItemIndex = index;
  else if (FItemIndex == index) FItemIndex = -1;
  Invalidate();
}

int TCustomListBox::SelCount() const {
  // -1 when the list is not multi-select.
  if (!FMultiSelect) return -1;
  return static_cast<int>(std::count(FSelected.begin(), FSelected.end(), true));
}

// The standard style uses the font's height and ignores FItemHeight. Variable owner-draw lets
// OnMeasureItem adjust FItemHeight per item. The result is always at least 1.
int TCustomListBox::HeightOf(int index) {
  int h = FItemHeight;
  if (FStyle == lbStandard) h = std::max(ControlCanvas()->TextHeight("Ag"), 1);
  if (FStyle == lbOwnerDrawVariable && OnMeasureItem) OnMeasureItem(this, index, h);
  return std::max(h, 1);
}

TRect TCustomListBox::ItemRect(int index) {
  TRect cr = ClientRect();
  int border = FBorderStyle == bsSingle ? 2 : 0;
  int y = border;
  // Heights are summed from the top index: for top 2 and index 4, y is the border plus the heights
  // of items 2 and 3. Items above the top index get an empty rect.
  for (int i = FTopIndex; i < index && i < Count(); ++i) y += HeightOf(i);
  if (index < FTopIndex) return TRect{};
  return Rect(border, y, cr.right - border, y + HeightOf(index));
}

int TCustomListBox::ItemAtPos(TPoint pos, bool existing) {
  int border = FBorderStyle == bsSingle ? 2 : 0;
  int y = border;
  for (int i = FTopIndex; i < Count(); ++i) {
    int h = HeightOf(i);
    // Only y is tested. A point below the last item gives -1 when existing is set, otherwise
    // Count().
    if (pos.y >= y && pos.y < y + h) return i;
    y += h;
  }
  return existing ? -1 : Count();
}

int TCustomListBox::MaxTopIndex() {
  // Scrolling ends with the last item at the bottom, not alone at the top.
  int room = Height() - (FBorderStyle == bsSingle ? 4 : 0);
  int top = Count();
  while (top > 0 && room >= HeightOf(top - 1)) room -= HeightOf(--top);
  return std::max(0, std::min(top, Count() - 1));
}

void TCustomListBox::SetTopIndex(int value) {
  FTopIndex = std::clamp(value, 0, MaxTopIndex());
  UpdateScroll();
  Invalidate();
}

void TCustomListBox::MakeVisible(int index) {
  // An item above the view becomes the top one. An item below moves the top down one at a time
  // until everything from the top to it fits, or it is itself the top.
  if (index < FTopIndex) {
    SetTopIndex(index);
    return;
  }
  int visible = ClientHeight() - (FBorderStyle == bsSingle ? 4 : 0);
  for (;;) {
    int y = 0;
    for (int i = FTopIndex; i <= index; ++i) y += HeightOf(i);
    if (y <= visible || FTopIndex >= index) break;
    ++FTopIndex;
  }
  UpdateScroll();
}

void TCustomListBox::UpdateScroll() {
  int total = 0;
  for (int i = 0; i < Count(); ++i) total += HeightOf(i);
  int visible = Height() - (FBorderStyle == bsSingle ? 4 : 0);
  // The bar shows only when the items are taller than the visible height.
  bool need = total > visible && Count() > 0;
  ShowScrollBar(Handle(), SB_VERT, need);
  if (need) {
    SCROLLINFO si;
    si.fMask = SIF_ALL;
    si.nMax = Count() - 1;
    // The page counts rows of item 0's height.
    si.nPage = static_cast<UINT>(std::max(1, visible / std::max(HeightOf(0), 1)));
    si.nPos = FTopIndex;
    SetScrollInfo(Handle(), SB_VERT, &si, TRUE);
  }
}

void TCustomListBox::Resize() {
  TWinControl::Resize();
  UpdateScroll();
}

void TCustomListBox::DrawItem(int index, const TRect& rect, TOwnerDrawState state) {
  TCanvas* c = ControlCanvas();
  // An owner-draw handler gets the canvas with the selection colours already set in brush and
  // font, and does its own filling.
  if (FStyle != lbStandard && OnDrawItem) {
    c->Brush()->SetColor(state.Contains(odSelected) ? clHighlight : Color());
    c->Font()->SetColor(state.Contains(odSelected) ? clHighlightText : Font()->Color());
    OnDrawItem(this, index, rect, state);
    return;
  }
  c->Brush()->SetColor(state.Contains(odSelected) ? clHighlight : Color());
  c->FillRect(rect);
  c->Font()->SetColor(state.Contains(odSelected) ? clHighlightText : Font()->Color());
  TRect tr = rect;
  tr.left += 2;
  DrawTextIn(c, FItems[index], tr, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX, IsEnabledInTree());
}

void TCustomListBox::Paint() {
  TCanvas* c = ControlCanvas();
  TRect r = ClientRect();
  if (FBorderStyle == bsSingle) DrawSunkenBox(c, r, Color());
  for (int i = FTopIndex; i < Count(); ++i) {
    TRect ir = ItemRect(i);
    // Painting stops at the first item that starts below the client area.
    if (ir.top >= r.bottom) break;
    TOwnerDrawState state;
    if (Selected(i)) state += odSelected;
    if (Focused() && i == FItemIndex) state += odFocused;
    if (!IsEnabledInTree()) state += odDisabled;
    DrawItem(i, ir, state);
    // The font is reset after each item because DrawItem or the handler changes its colour.
    c->Font()->Assign(Font());
    if (state.Contains(odFocused)) c->DrawFocusRect(ir);
  }
}

void TCustomListBox::UserSelect(int index) {
  // Out-of-range indexes are ignored, and Click fires only when the index actually changes.
  if (index < 0 || index >= Count()) return;
  bool changed = index != FItemIndex;
  SetItemIndex(index);
  if (changed) Click();
}

void TCustomListBox::KeyDown(WORD& key, TShiftState shift) {
  TWinControl::KeyDown(key, shift);
  // The page is the client height less 4, divided by item 0's height.
  int page = std::max(1, (ClientHeight() - 4) / std::max(HeightOf(0), 1));
  int target = FItemIndex;
  switch (key) {
    // With no item selected (-1), Up goes to max(0, -2) = 0 and Down to 0, so either key selects
    // the first item.
    case VK_UP: target = std::max(0, FItemIndex - 1); break;
    case VK_DOWN: target = std::min(Count() - 1, FItemIndex + 1); break;
    case VK_HOME: target = 0; break;
    case VK_END: target = Count() - 1; break;
    case VK_PRIOR: target = std::max(0, FItemIndex - page); break;
    case VK_NEXT: target = std::min(Count() - 1, FItemIndex + page); break;
    default: return;
  }
  UserSelect(target);
  key = 0;
}

void TCustomListBox::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  // A double-click only fires DblClick; it does not reselect.
  if (button == mbLeft && shift.Contains(ssDouble)) {
    DblClick();
  } else if (button == mbLeft) {
    int i = ItemAtPos(Point(x, y), true);
    if (i >= 0) {
      // Ctrl+click in a multi-select list toggles one item, makes it the current one and fires
      // Click every time.
      if (FMultiSelect && shift.Contains(ssCtrl)) {
        FSelected[i] = !FSelected[i];
        FItemIndex = i;
        Invalidate();
        Click();
      } else {
        UserSelect(i);
      }
    }
  }
  TWinControl::MouseDown(button, shift, x, y);
}

void TCustomListBox::MouseMove(TShiftState shift, int x, int y) {
  TWinControl::MouseMove(shift, x, y);
  // Dragging moves the selection in single-select lists only.
  if (ControlState().Contains(csLButtonDown) && !FMultiSelect) {
    int i = ItemAtPos(Point(x, y), true);
    if (i >= 0 && i != FItemIndex) UserSelect(i);
  }
}

bool TCustomListBox::DoMouseWheel(TShiftState shift, int wheelDelta, TPoint mousePos) {
  if (TWinControl::DoMouseWheel(shift, wheelDelta, mousePos)) return true;
  // Whole notches times WheelLines items, as in the memo.
  SetTopIndex(FTopIndex - wheelDelta / WHEEL_DELTA * WheelLines());
  return true;
}

void TCustomListBox::WndProc(TMessage& message) {
  if (message.Msg == WM_VSCROLL) {
    const int page = std::max(1, (Height() - (FBorderStyle == bsSingle ? 4 : 0)) / std::max(HeightOf(0), 1));
    SetTopIndex(ScrollRequestPosition(message.WParam, FTopIndex, 1, page, Count() - 1));
    return;
  }
  TWinControl::WndProc(message);
}

// ---- TComboBox ----

// The drop-down list of a combo box: a popup form with a list box in it.
class TComboListForm : public TCustomForm {
public:
  // The popup copies the combo's font and items, and passes owner drawing back to the combo's
  // DrawItem on the list's canvas. Measuring goes to the combo's OnMeasureItem.
  explicit TComboListForm(TComboBox* combo) : TCustomForm(nullptr), FCombo(combo) {
    SetWindowKind(wkPopup);
    SetTakesKeys(true);
    SetBorderStyle(bsNone);
    FList = new TListBox(this);
    FList->SetParent(this);
    FList->SetAlign(alClient);
    FList->SetBorderStyle(bsSingle);
    FList->Font()->Assign(combo->Font());
    FList->Items()->Assign(combo->Items());
    if (combo->IsOwnerDraw()) {
      FList->SetStyle(combo->Style() == csOwnerDrawFixed ? lbOwnerDrawFixed : lbOwnerDrawVariable);
      FList->SetItemHeight(combo->ItemHeight());
      FList->OnDrawItem = [this](TWinControl*, int index, const TRect& rect, TOwnerDrawState state) {
        FCombo->DrawItem(FList->Canvas(), index, rect, state);
      };
      FList->OnMeasureItem = [this](TWinControl*, int index, int& h) {
        if (FCombo->OnMeasureItem) FCombo->OnMeasureItem(FCombo, index, h);
      };
    }
    FList->SetItemIndex(combo->ItemIndex());
    FList->OnClick = [this](TObject*) {
      // A click closes the list with the clicked item, unless the change came from the arrow-key
      // handler, which sets FKeying around its SetItemIndex.
      if (!FKeying) Finish(FList->ItemIndex());
    };
    FList->OnKeyDown = [this](TObject*, WORD& key, TShiftState) {
      // Enter closes with the current item and Escape with -2, which means no choice.
      if (key == VK_RETURN) Finish(FList->ItemIndex());
      else if (key == VK_ESCAPE) Finish(-2);
      else if (key == VK_UP || key == VK_DOWN) {
        // Keys move the selection without closing the list.
        FKeying = true;
        int i = std::clamp(FList->ItemIndex() + (key == VK_UP ? -1 : 1), 0, FList->Count() - 1);
        FList->SetItemIndex(i);
        FKeying = false;
        // The key is zeroed so the arrow counts as handled.
        key = 0;
      }
    };
    // Between 1 and DropDownCount rows, never more than there are items. The extra 4 pixels are
    // for the list's border.
    int rows = std::max(1, std::min(combo->DropDownCount(), combo->Items()->Count()));
    int h = combo->IsOwnerDraw() ? combo->ItemHeight() : combo->Canvas()->TextHeight("Ag");
    SetBounds(0, 0, combo->Width(), rows * h + 4);
    SetActiveControl(FList);
  }
  void Finish(int index) {
    // Setting FDone ends the message loop in DropDown. A negative FChosen means nothing was
    // picked.
    FChosen = index;
    FDone = true;
  }
  // Being dismissed from outside counts as a cancel.
  void DismissPopup() override { Finish(-2); }
  bool Done() const { return FDone; }
  int Chosen() const { return FChosen; }
  TListBox* List() const { return FList; }

private:
  TComboBox* FCombo;
  TListBox* FList;
  bool FKeying = false;
  bool FDone = false;
  int FChosen = -2;
};

TComboBox::TComboBox(TComponent* owner) : TWinControl(owner) {
  SetInitialBounds(145, 21);
  SetControlStyle({csCaptureMouse, csDoubleClicks});
  SetTabStop(true);
  SetColor(clWindow);
  FItems.OnChange = [this](TObject*) {
    // An item index past the end of the changed items becomes -1.
    if (FItemIndex >= FItems.Count()) FItemIndex = -1;
    Invalidate();
  };
}

TComboBox::~TComboBox() { FItems.OnChange = nullptr; }

std::string TComboBox::Text() const {
  // A list-only combo's text is its selected item, or empty when none is selected.
  if (!Editable()) return FItemIndex >= 0 ? FItems[FItemIndex] : std::string();
  return FEditText;
}

void TComboBox::SetText(const std::string& value) {
  if (!Editable()) {
    // A list-only combo shows an item: the text picks it.
    SetItemIndex(FItems.IndexOf(value));
    return;
  }
  if (value == FEditText) return;
  // In an editable combo, the item index follows the text through IndexOf. No OnChange fires here.
  FEditText = value;
  FItemIndex = FItems.IndexOf(value);
  Invalidate();
}

void TComboBox::SetItemIndex(int value) {
  // An out-of-range index clears the selection and the edit text. No Click or OnChange fires.
  if (value < -1 || value >= FItems.Count()) value = -1;
  FItemIndex = value;
  FEditText = value >= 0 ? FItems[value] : std::string();
  Invalidate();
}

void TComboBox::UserSelect(int index) {
  if (index < 0 || index >= FItems.Count()) return;
  FItemIndex = index;
  FEditText = FItems[index];
  Invalidate();
  // Click fires first, then OnSelect if it is set, and otherwise OnChange; never both.
  Click();
  if (OnSelect) OnSelect(this);
  else if (OnChange) OnChange(this);
}

void TComboBox::DrawItem(TCanvas* canvas, int index, const TRect& rect, TOwnerDrawState state) {
  // The selection colours are set on the target canvas before the handler or the default drawing
  // runs.
  canvas->Brush()->SetColor(state.Contains(odSelected) ? clHighlight : Color());
  canvas->Font()->SetColor(state.Contains(odSelected) ? clHighlightText : Font()->Color());
  if (IsOwnerDraw() && OnDrawItem) {
    // The handler draws on the combo's canvas in the framework; here the canvas
    // being painted is lent to it for the call.
    TCanvas* own = ControlCanvas();
    if (canvas != own) {
      own->SetHandle(canvas->Handle());
      own->Brush()->Assign(canvas->Brush());
      own->Font()->Assign(canvas->Font());
      OnDrawItem(this, index, rect, state);
      // The combo's own canvas is detached again after the call, so it is not left holding the
      // other canvas's handle.
      own->SetHandle(nullptr);
    } else {
      OnDrawItem(this, index, rect, state);
    }
    return;
  }
  canvas->FillRect(rect);
  TRect tr = rect;
  tr.left += 2;
  // An index out of range only fills the rect.
  if (index >= 0 && index < FItems.Count())
    DrawTextIn(canvas, FItems[index], tr, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX, IsEnabledInTree());
}

void TComboBox::Paint() {
  TCanvas* c = ControlCanvas();
  TRect r = ClientRect();
  DrawSunkenBox(c, r, IsEnabledInTree() ? Color() : clBtnFace);
  // The button is as wide as the system's vertical scroll bar, and it is drawn pressed while the
  // list is open.
  int bw = GetSystemMetrics(SM_CXVSCROLL);
  TRect button = Rect(r.right - bw, r.top, r.right, r.bottom);
  TRect face = button;
  DrawButtonFace(c, face, FDroppedDown, false);
  DrawArrow(c, button, adDown, IsEnabledInTree() ? clBtnText : clGrayText);
  TRect text = Rect(r.left + 1, r.top + 1, button.left - 1, r.bottom - 1);
  TOwnerDrawState state{odComboBoxEdit};
  // A focused list-only combo shows its item highlighted, with a focus rectangle.
  if (Focused() && !Editable()) state += odSelected;
  if (Focused()) state += odFocused;
  if (IsOwnerDraw() && FItemIndex >= 0) {
    DrawItem(c, FItemIndex, text, state);
  } else {
    c->Brush()->SetColor(state.Contains(odSelected) ? clHighlight : Color());
    c->FillRect(text);
    c->Font()->SetColor(state.Contains(odSelected) ? clHighlightText : Font()->Color());
    TRect tr = text;
    tr.left += 2;
    DrawTextIn(c, Text(), tr, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX, IsEnabledInTree());
  }
  c->Font()->Assign(Font());
  if (Focused() && !Editable()) c->DrawFocusRect(text);
}

void TComboBox::DropDown() {
  // Does nothing if the list is already open or the combo has no items.
  if (FDroppedDown || FItems.Count() == 0) return;
  if (OnDropDown) OnDropDown(this);
  // The popup lives on the stack and is destroyed when DropDown returns.
  TComboListForm list(this);
  TPoint at = ClientToScreen(Point(0, Height()));
  list.SetBounds(at.x, at.y, list.Width(), list.Height());
  FDroppedDown = true;
  Invalidate();
  list.Show();
  try {
    // Messages are pumped until the popup finishes, the application terminates, or another popup
    // becomes active.
    while (!list.Done() && !Application->Terminated()) {
      Application->HandleMessage();
      if (ActivePopupForm() && ActivePopupForm() != &list) break;
    }
  } catch (...) {
    // An exception from the loop clears the dropped-down flag before it is rethrown.
    FDroppedDown = false;
    throw;
  }
  list.Hide();
  FDroppedDown = false;
  Invalidate();
  // Only a real choice that differs from the current item selects and fires events. OnCloseUp
  // fires after every drop-down, cancelled or not.
  if (list.Chosen() >= 0 && list.Chosen() != FItemIndex) UserSelect(list.Chosen());
  if (OnCloseUp) OnCloseUp(this);
}

void TComboBox::CloseUp() {}

void TComboBox::KeyDown(WORD& key, TShiftState shift) {
  TWinControl::KeyDown(key, shift);
  switch (key) {
    case VK_UP:
    case VK_DOWN:
      // Alt+Up, Alt+Down and F4 open the list. Plain Up and Down step through the items and fire
      // the selection events.
      if (shift.Contains(ssAlt)) {
        DropDown();
      } else {
        int i = std::clamp(FItemIndex + (key == VK_UP ? -1 : 1), 0, FItems.Count() - 1);
        if (i != FItemIndex) UserSelect(i);
      }
      break;
    case VK_F4: DropDown(); break;
    default: return;
  }
  key = 0;
}

void TComboBox::KeyPress(char& key) {
  TWinControl::KeyPress(key);
  if (key == 0 || !Editable()) return;
  unsigned char c = static_cast<unsigned char>(key);
  // Backspace removes the last UTF-8 character: for "aé" (61 C3 A9), cut starts at 2, steps back
  // over A9 to C3 at 1, and leaves "a". Typed bytes are always appended at the end.
  if (c == VK_BACK) {
    if (!FEditText.empty()) {
      size_t cut = FEditText.size() - 1;
      while (cut > 0 && (static_cast<unsigned char>(FEditText[cut]) & 0xC0) == 0x80) --cut;
      FEditText.resize(cut);
    }
  } else if (c >= 32) {
    FEditText += key;
  } else {
    return;
  }
  // The item index follows the typed text, then OnChange fires.
  FItemIndex = FItems.IndexOf(FEditText);
  Invalidate();
  if (OnChange) OnChange(this);
}

void TComboBox::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  TWinControl::MouseDown(button, shift, x, y);
  int bw = GetSystemMetrics(SM_CXVSCROLL);
  // A list-only combo opens anywhere it is clicked. An editable one opens only on the button
  // strip, the button width plus 2 pixels at the right.
  if (button == mbLeft && (!Editable() || x >= Width() - bw - 2)) {
    // SetMouseCapture(false) is called before DropDown starts its message loop.
    SetMouseCapture(false);
    DropDown();
  }
}

bool TComboBox::DoMouseWheel(TShiftState shift, int wheelDelta, TPoint mousePos) {
  if (TWinControl::DoMouseWheel(shift, wheelDelta, mousePos)) return true;
  // As a spin edit: only the combo being used. One the pointer merely passes
  // over on its way leaves its choice, and the notch goes to what lies under it.
  if (!Focused()) return false;
  // One item per whole notch, with partial notches dropped: a delta of 120 moves to the previous
  // item.
  int i = std::clamp(FItemIndex - wheelDelta / WHEEL_DELTA, 0, FItems.Count() - 1);
  if (i != FItemIndex) UserSelect(i);
  return true;
}
