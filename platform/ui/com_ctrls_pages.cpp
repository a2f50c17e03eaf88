/*
 * Implements a page control with tab sheets, a list view of icons or rows with pixel scrolling,
 * and a tool bar with styled buttons, all drawn by hand on their canvases. A sheet joins a page
 * control through SetPageControl, which calls InsertPage or RemovePage; the page control keeps the
 * ordered page list and one active page, and ShowPage swaps which sheet is visible and fires
 * OnHide and OnShow. List items live in TListItems and report caption, selection and removal back
 * to their TListView, which caches a measured cell size and rebuilds layout and scroll bar in
 * Arrange. Tool buttons find their bar through their parent and ask it to lay them out again
 * whenever they join it or change style.
 */
#include "platform/ui/com_ctrls_pages.h"

#include <algorithm>

#include "platform/rtl/exceptions.h"
#include "platform/ui/actions.h"
#include "platform/ui/forms.h"
#include "platform/ui/img_list.h"
#include "platform/ui/menus.h"
#include "platform/ui/ui_paint.h"

namespace {
// Height of the tab strip in pixels: Paint starts the page body here and AdjustClientRect keeps it
// clear for the tabs.
constexpr int kTabHeight = 20;
}

// ---- TTabSheet ----

TTabSheet::TTabSheet(TComponent* owner) : TWinControl(owner) {
  // Sheets start hidden; ShowPage makes only the active one visible.
  SetVisibleFlag(false);
  SetControlStyle({csAcceptsControls, csCaptureMouse, csClickEvents, csDoubleClicks});
}

// Leaving the page control takes the sheet out of its page list. If the control was destroyed
// first, its destructor has already cleared FPageControl, so nothing is called back.
TTabSheet::~TTabSheet() { SetPageControl(nullptr); }

// FPageControl is set before InsertPage because InsertPage may call SetActivePage, which throws
// unless the sheet already names this control.
void TTabSheet::SetPageControl(TPageControl* value) {
  if (value == FPageControl) return;
  if (FPageControl) FPageControl->RemovePage(this);
  FPageControl = value;
  if (value) value->InsertPage(this);
}

int TTabSheet::PageIndex() const {
  if (!FPageControl) return -1;
  auto& pages = FPageControl->FPages;
  // While FPageControl is set the sheet is in that control's list, so find stops on it and does
  // not reach the end.
  return static_cast<int>(std::find(pages.begin(), pages.end(), this) - pages.begin());
}

void TTabSheet::SetTabVisible(bool value) {
  if (value == FTabVisible) return;
  FTabVisible = value;
  if (!FPageControl) return;
  // A hidden tab is already left out of VisibleTabs, so the first remaining visible tab takes
  // over; with none left the active page becomes nullptr and this page is hidden.
  if (!value && FPageControl->FActivePage == this) {
    // The page of a hidden tab gives way to the next visible one.
    auto tabs = FPageControl->VisibleTabs();
    FPageControl->SetActivePage(tabs.empty() ? nullptr : tabs.front());
  }
  FPageControl->Invalidate();
}

void TTabSheet::SetText(const std::string& value) {
  TWinControl::SetText(value);
  // The tab strip shows the sheet's text, so it is repainted after a change.
  if (FPageControl) FPageControl->Invalidate();
}

// ---- TPageControl ----

TPageControl::TPageControl(TComponent* owner) : TWinControl(owner) {
  SetInitialBounds(289, 193);
  SetTabStop(true);
}

TPageControl::~TPageControl() {
  // Each sheet's back pointer is cleared, so a sheet destroyed later does not call RemovePage on
  // this control.
  for (TTabSheet* p : std::vector<TTabSheet*>(FPages)) p->FPageControl = nullptr;
}

// New pages go last, which makes them the last tab. alClient makes the sheet fill the area that
// AdjustClientRect leaves below the tabs, and the first visible page inserted becomes active.
void TPageControl::InsertPage(TTabSheet* page) {
  FPages.push_back(page);
  page->SetParent(this);
  page->SetAlign(alClient);
  if (!FActivePage && page->TabVisible()) SetActivePage(page);
  Invalidate();
}

void TPageControl::RemovePage(TTabSheet* page) {
  // Takes out every entry of the sheet; the sheet's parent is reset only if it is still this
  // control.
  FPages.erase(std::remove(FPages.begin(), FPages.end(), page), FPages.end());
  if (page->Parent() == this) page->SetParent(nullptr);
  if (FActivePage == page) {
    // FActivePage is cleared first, so ShowPage finds no old page: the removed sheet gets no
    // OnHide and is not hidden by this control.
    FActivePage = nullptr;
    auto tabs = VisibleTabs();
    if (!tabs.empty()) SetActivePage(tabs.front());
  }
  Invalidate();
}

std::vector<TTabSheet*> TPageControl::VisibleTabs() const {
  std::vector<TTabSheet*> tabs;
  for (TTabSheet* p : FPages)
    if (p->TabVisible()) tabs.push_back(p);
  return tabs;
}

// FActivePage is set before OnHide and OnShow run, so both handlers already see the new active
// page. The caller must make sure the page belongs to this control.
void TPageControl::ShowPage(TTabSheet* page) {
  TTabSheet* old = FActivePage;
  if (old == page) return;
  FActivePage = page;
  if (old) {
    old->SetVisible(false);
    if (old->OnHide) old->OnHide(old);
  }
  if (page) {
    page->SetVisible(true);
    page->BringToFront();
    if (page->OnShow) page->OnShow(page);
  }
  Invalidate();
}

void TPageControl::SetActivePage(TTabSheet* page) {
  // Only nullptr or one of this control's own sheets is accepted; nullptr hides the current page
  // and leaves none active.
  if (page && page->FPageControl != this) throw EInvalidOperation("Tab sheet is on another page control");
  ShowPage(page);
}

void TPageControl::SetActivePageIndex(int index) {
  // An index out of range gives nullptr, which hides the current page instead of throwing.
  SetActivePage(index >= 0 && index < PageCount() ? FPages[index] : nullptr);
}

// Returns true only when the page really changed. A handler can veto the change by setting allow
// to false, and then OnChange does not fire.
bool TPageControl::UserChange(TTabSheet* page) {
  if (page == FActivePage || !page) return false;
  bool allow = true;
  if (OnChanging) OnChanging(this, allow);
  if (!allow) return false;
  ShowPage(page);
  if (OnChange) OnChange(this);
  return true;
}

void TPageControl::SelectNextPage(bool goForward) {
  auto tabs = VisibleTabs();
  if (tabs.empty()) return;
  auto it = std::find(tabs.begin(), tabs.end(), FActivePage);
  int n = static_cast<int>(tabs.size());
  // When the active page has no visible tab, the search starts from position 0.
  int i = it == tabs.end() ? 0 : static_cast<int>(it - tabs.begin());
  // Adding n - 1 steps back one place with wraparound. For example, with 3 tabs and the first
  // active, going back gives (0 + 2) % 3 = 2, the last tab. With a single tab the target is the
  // active page, and UserChange does nothing.
  UserChange(tabs[(i + (goForward ? 1 : n - 1)) % n]);
}

// Tabs run left to right from x = 2. Each is as wide as its caption plus 16, plus the image width
// and 4 when an image is shown. For a 40-pixel caption with no image, the first tab spans x 2 to
// 58 and y 2 to 20. Each call measures every earlier tab again, and an index out of range returns
// an empty rect.
TRect TPageControl::TabRect(int visibleIndex) {
  auto tabs = VisibleTabs();
  TCanvas* c = ControlCanvas();
  int x = 2;
  for (int i = 0; i < static_cast<int>(tabs.size()); ++i) {
    int w = c->TextWidth(tabs[i]->Caption()) + 16;
    if (FImages && tabs[i]->ImageIndex() >= 0) w += FImages->Width() + 4;
    if (i == visibleIndex) return Rect(x, 2, x + w, kTabHeight);
    x += w;
  }
  return TRect{};
}

int TPageControl::IndexOfTabAt(int x, int y) {
  // The result counts visible tabs only, not pages, so callers look it up in VisibleTabs.
  int n = static_cast<int>(VisibleTabs().size());
  for (int i = 0; i < n; ++i)
    if (PtInRect(TabRect(i), Point(x, y))) return i;
  return -1;
}

// Leaves a 2-pixel border on the left, right and bottom and starts the sheets just under the tab
// strip. For example, 0,0,289,193 becomes 2,22,287,191.
void TPageControl::AdjustClientRect(TRect& rect) {
  TWinControl::AdjustClientRect(rect);
  rect.top += kTabHeight + 2;
  rect = InflateRect(rect, -2, -2);
  rect.top -= 2;
}

void TPageControl::Paint() {
  TCanvas* c = ControlCanvas();
  TRect body = Rect(0, kTabHeight, Width(), Height());
  TRect r = body;
  // The body frame is drawn before the tabs, so the tabs cover its top edge.
  Frame3D(c, r, clBtnHighlight, cl3DDkShadow, 1);
  Frame3D(c, r, clBtnFace, clBtnShadow, 1);
  auto tabs = VisibleTabs();
  for (int i = 0; i < static_cast<int>(tabs.size()); ++i) {
    TRect t = TabRect(i);
    bool active = tabs[i] == FActivePage;
    // The active tab grows 2 pixels left, right and up and 1 pixel down, so it stands out and
    // covers the body border beneath it.
    if (active) t = Rect(t.left - 2, t.top - 2, t.right + 2, t.bottom + 1);
    c->Brush()->SetColor(clBtnFace);
    c->FillRect(t);
    c->Pen()->SetColor(clBtnHighlight);
    c->MoveTo(t.left, t.bottom);
    c->LineTo(t.left, t.top);
    c->LineTo(t.right - 1, t.top);
    c->Pen()->SetColor(cl3DDkShadow);
    c->MoveTo(t.right - 1, t.top + 1);
    c->LineTo(t.right - 1, t.bottom);
    TRect tr = t;
    if (FImages && tabs[i]->ImageIndex() >= 0) {
      FImages->Draw(c, tr.left + 6, tr.top + (tr.bottom - tr.top - FImages->Height()) / 2, tabs[i]->ImageIndex(),
                    IsEnabledInTree());
      tr.left += FImages->Width() + 4;
    }
    DrawTextIn(c, tabs[i]->Caption(), tr, DT_SINGLELINE | DT_CENTER | DT_VCENTER, IsEnabledInTree());
    // The focus rectangle goes on the active tab only, and only while the control has focus.
    if (active && Focused()) c->DrawFocusRect(InflateRect(t, -3, -3));
  }
}

void TPageControl::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  TWinControl::MouseDown(button, shift, x, y);
  if (button != mbLeft) return;
  int i = IndexOfTabAt(x, y);
  // Only the left button switches pages, and only through UserChange, so OnChanging can refuse.
  if (i >= 0) UserChange(VisibleTabs()[i]);
}

void TPageControl::KeyDown(WORD& key, TShiftState shift) {
  TWinControl::KeyDown(key, shift);
  if (key == VK_LEFT || key == VK_RIGHT) {
    // Left and Right step through the tabs with wraparound. Setting key to 0 consumes the
    // keystroke.
    SelectNextPage(key == VK_RIGHT);
    key = 0;
  } else if (key == VK_TAB && shift.Contains(ssCtrl)) {
    // Ctrl+Tab goes forward and Ctrl+Shift+Tab goes back.
    SelectNextPage(!shift.Contains(ssShift));
    key = 0;
  }
}

// ---- TListItem and TListItems ----

void TListItem::SetCaption(const std::string& value) {
  FCaption = value;
  // The owner measures its cells from the captions, so a new caption can change the layout.
  if (FOwner) FOwner->CaptionChanged();
}

void TListItem::SetImageIndex(int value) {
  FImageIndex = value;
  if (FOwner) FOwner->Invalidate();
}

void TListItem::SetSelected(bool value) {
  if (value == FSelected) return;
  // With an owner, ItemSelected sets the flag and fires the events; an item not yet in a list only
  // stores the flag.
  if (FOwner) FOwner->ItemSelected(this, value);
  else FSelected = value;
}

// Found by a linear search of the owner's list.
int TListItem::Index() const { return FOwner ? FOwner->FItems.IndexOf(this) : -1; }

void TListItem::MakeVisible(bool) {
  if (!FOwner) return;
  // ItemRect already subtracts the scroll offset, so a negative top means the item sits above the
  // view.
  TRect r = FOwner->ItemRect(Index());
  TRect cr = FOwner->ClientRect();
  // Scrolling by r.top brings the item's top to y = 0; the else branch lines its bottom up with
  // the client bottom. partialOK is not used.
  if (r.top < 0) FOwner->ScrollTo(FOwner->FScrollY + r.top);
  else if (r.bottom > cr.bottom) FOwner->ScrollTo(FOwner->FScrollY + r.bottom - cr.bottom);
}

TListItem* TListItems::Add() { return Insert(Count()); }

TListItem* TListItems::Insert(int index) {
  // The index is clamped instead of checked: -5 inserts first, and Count() + 3 appends.
  index = std::clamp(index, 0, Count());
  auto item = std::make_unique<TListItem>();
  item->FOwner = FOwner;
  // The list owns the item through unique_ptr; the returned pointer lives until Delete or Clear
  // removes the item.
  TListItem* raw = item.get();
  FItems.insert(FItems.begin() + index, std::move(item));
  if (!FUpdating) FOwner->Arrange();
  return raw;
}

void TListItems::Delete(int index) {
  if (index < 0 || index >= Count()) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  // The owner is told before the erase, while the item still exists, so it can drop its focus
  // pointer.
  FOwner->ItemRemoved(FItems[index].get());
  FItems.erase(FItems.begin() + index);
  if (!FUpdating) FOwner->Arrange();
}

void TListItems::Clear() {
  // No selection events fire for the cleared items, and Arrange runs even inside BeginUpdate.
  for (auto& i : FItems) FOwner->ItemRemoved(i.get());
  FItems.clear();
  FOwner->Arrange();
}

void TListItems::EndUpdate() {
  // Updates nest; layout is rebuilt only when the outermost one ends, and an extra EndUpdate does
  // nothing.
  if (FUpdating > 0 && --FUpdating == 0) FOwner->Arrange();
}

int TListItems::IndexOf(const TListItem* item) const {
  for (int i = 0; i < Count(); ++i)
    if (FItems[i].get() == item) return i;
  return -1;
}

// ---- TListView ----

TListView::TListView(TComponent* owner) : TWinControl(owner) {
  SetInitialBounds(250, 150);
  SetTabStop(true);
  SetColor(clWindow);
}

TListView::~TListView() = default;

// Returns the selected item with the lowest index.
TListItem* TListView::Selected() const {
  for (int i = 0; i < FItems.Count(); ++i)
    if (FItems[i]->FSelected) return FItems[i];
  return nullptr;
}

void TListView::SetSelected(TListItem* item) {
  for (int i = 0; i < FItems.Count(); ++i)
    if (FItems[i] != item && FItems[i]->FSelected) FItems[i]->SetSelected(false);
  if (item) item->SetSelected(true);
}

int TListView::ItemIndex() const {
  TListItem* s = Selected();
  return s ? s->Index() : -1;
}

// An index out of range clears the selection.
void TListView::SetItemIndex(int index) { SetSelected(index >= 0 && index < FItems.Count() ? FItems[index] : nullptr); }

void TListView::ItemSelected(TListItem* item, bool selected) {
  // In single-select mode the other selected items are cleared directly, each with an
  // OnSelectItem(false), before this item's event. OnChange then fires once.
  if (selected && !FMultiSelect) {
    for (int i = 0; i < FItems.Count(); ++i) {
      TListItem* other = FItems[i];
      if (other != item && other->FSelected) {
        other->FSelected = false;
        if (OnSelectItem) OnSelectItem(this, other, false);
      }
    }
  }
  item->FSelected = selected;
  // Selecting moves the focus to the item, but deselecting leaves the focus where it is.
  if (selected) FFocused = item;
  Invalidate();
  if (OnSelectItem) OnSelectItem(this, item, selected);
  if (OnChange) OnChange(this);
}

void TListView::ItemRemoved(TListItem* item) {
  // Only the focus pointer is dropped; a removed item fires no deselect event.
  if (FFocused == item) FFocused = nullptr;
}

TSize TListView::CellSize() {
  // Cached until Arrange clears FCellKnown.
  if (FCellKnown) return FCell;
  FCell = MeasureCell();
  FCellKnown = true;
  return FCell;
}

TSize TListView::MeasureCell() {
  TCanvas* c = ControlCanvas();
  int th = c->TextHeight("Ag");
  if (FViewStyle == vsIcon) {
    int iw = FLargeImages ? FLargeImages->Width() : 32, ih = FLargeImages ? FLargeImages->Height() : 32;
    // A caption wraps at its blanks under the icon: the cells are wide enough
    // for the longest word and high enough for the most lines (two at least),
    // so that no caption is cut off at the side or the bottom.
    int width = std::max(iw + 24, 76);
    for (int i = 0; i < FItems.Count(); ++i) {
      const std::string& text = FItems[i]->FCaption;
      for (size_t start = 0; start < text.size();) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        // Words are split at single blanks; the empty words from repeated blanks are skipped, and
        // each word gets 8 pixels of margin.
        if (end > start) width = std::max(width, c->TextWidth(text.substr(start, end - start)) + 8);
        start = end + 1;
      }
    }
    int textHeight = th * 2;
    for (int i = 0; i < FItems.Count(); ++i) {
      const std::string& text = FItems[i]->FCaption;
      if (text.empty()) continue;
      // width - 4 matches the text rect Paint uses, which is the cell less 2 pixels on each side,
      // so the measured wrap matches the drawn one.
      TRect calc = Rect(0, 0, width - 4, 0);
      DrawText(c->Handle(), text.c_str(), static_cast<int>(text.size()), &calc,
               DT_CALCRECT | DT_CENTER | DT_WORDBREAK | DT_NOPREFIX);
      textHeight = std::max(textHeight, static_cast<int>(calc.bottom - calc.top));
    }
    return TSize{width, ih + textHeight + 10};
  }
  // Other styles use one-line rows at least 120 pixels wide. With 16-pixel images and 13-pixel
  // text, a cell is 120 by 18.
  int iw = FSmallImages ? FSmallImages->Width() : 16, ih = FSmallImages ? FSmallImages->Height() : 16;
  return TSize{std::max(120, iw + 100), std::max(ih, th) + 2};
}

int TListView::Columns() {
  // List and report styles always use one column; the icon styles fit as many cells as the client
  // width holds, at least 1. For example, 250 / 76 gives 3.
  if (FViewStyle == vsReport || FViewStyle == vsList) return 1;
  return std::max(1, static_cast<int>(ClientWidth() / CellSize().cx));
}

TRect TListView::ItemRect(int index) {
  TSize cell = CellSize();
  int cols = Columns();
  // Items fill the rows left to right with a 2-pixel margin. With 3 columns, item 4 sits at x = 78
  // in row 1, moved up by FScrollY.
  int x = (index % cols) * cell.cx + 2, y = (index / cols) * cell.cy + 2 - FScrollY;
  return Rect(x, y, x + cell.cx, y + cell.cy);
}

TListItem* TListView::GetItemAt(int x, int y) {
  for (int i = 0; i < FItems.Count(); ++i)
    if (PtInRect(ItemRect(i), Point(x, y))) return FItems[i];
  return nullptr;
}

void TListView::ScrollTo(int top) {
  TSize cell = CellSize();
  // Rows are rounded up: 7 items in 3 columns take 3 rows.
  int rows = (FItems.Count() + Columns() - 1) / Columns();
  int total = rows * cell.cy + 4;
  // The offset is clamped between 0 and the content height less the control height. Arrange then
  // updates the bar and repaints.
  FScrollY = std::clamp(top, 0, std::max(0, total - Height()));
  Arrange();
}

void TListView::Arrange() {
  // Clearing the cache makes every layout change measure the cells again.
  FCellKnown = false;
  TSize cell = CellSize();
  int rows = (FItems.Count() + Columns() - 1) / Columns();
  int total = rows * cell.cy + 4;
  // The 4 pixels are the top and bottom item margins. The vertical bar shows only while the
  // content is taller than the control.
  bool need = total > Height();
  ShowScrollBar(Handle(), SB_VERT, need);
  if (need) {
    SCROLLINFO si;
    si.fMask = SIF_ALL;
    si.nMax = total - 1;
    si.nPage = static_cast<UINT>(std::max(1, ClientHeight()));
    si.nPos = FScrollY;
    SetScrollInfo(Handle(), SB_VERT, &si, TRUE);
  } else {
    // With no bar, the scroll offset goes back to 0.
    FScrollY = 0;
  }
  Invalidate();
}

void TListView::CaptionChanged() {
  // The cells are measured by the captions.
  if (FItems.FUpdating) Invalidate();
  else Arrange();
}

void TListView::FontChanged() {
  TWinControl::FontChanged();
  Arrange();
}

void TListView::Resize() {
  TWinControl::Resize();
  Arrange();
}

void TListView::Paint() {
  TCanvas* c = ControlCanvas();
  TRect r = ClientRect();
  TRect box = Rect(0, 0, Width(), Height());
  DrawSunkenBox(c, box, Color());
  // The selection is drawn while focused, or always when HideSelection is off; without focus it is
  // shaded with clBtnFace instead of clHighlight.
  bool showSel = Focused() || !FHideSelection;
  for (int i = 0; i < FItems.Count(); ++i) {
    TRect cell = ItemRect(i);
    // Cells wholly outside the client area are not drawn.
    if (cell.bottom < 0 || cell.top > r.bottom) continue;
    TListItem* item = FItems[i];
    bool sel = item->FSelected && showSel;
    if (FViewStyle == vsIcon) {
      TCustomImageList* images = FLargeImages;
      int iw = images ? images->Width() : 32, ih = images ? images->Height() : 32;
      // The icon is centred across the cell, 2 pixels below its top, and the caption wraps below
      // it.
      int ix = cell.left + (cell.right - cell.left - iw) / 2;
      if (images && item->FImageIndex >= 0) images->Draw(c, ix, cell.top + 2, item->FImageIndex, IsEnabledInTree());
      TRect tr = Rect(cell.left + 2, cell.top + ih + 6, cell.right - 2, cell.bottom);
      TRect calc = tr;
      DrawText(c->Handle(), item->FCaption.c_str(), static_cast<int>(item->FCaption.size()), &calc,
               DT_CALCRECT | DT_CENTER | DT_WORDBREAK | DT_NOPREFIX);
      int tw = calc.right - calc.left;
      // The highlight box is as wide as the wrapped text, centred, with 1 pixel to spare on each
      // side.
      TRect back = Rect(tr.left + (tr.right - tr.left - tw) / 2 - 1, tr.top, tr.left + (tr.right - tr.left + tw) / 2 + 1,
                        tr.top + (calc.bottom - calc.top));
      if (sel) {
        c->Brush()->SetColor(Focused() ? clHighlight : clBtnFace);
        c->FillRect(back);
      }
      c->Font()->SetColor(sel && Focused() ? clHighlightText : Font()->Color());
      DrawTextIn(c, item->FCaption, tr, DT_CENTER | DT_WORDBREAK | DT_NOPREFIX, IsEnabledInTree());
      // The canvas font colour is restored after each item, so a highlighted colour does not carry
      // over to the next one.
      c->Font()->SetColor(Font()->Color());
      if (Focused() && item == FFocused) c->DrawFocusRect(back);
    } else {
      TCustomImageList* images = FSmallImages;
      int x = cell.left + 2;
      if (images && item->FImageIndex >= 0) {
        images->Draw(c, x, cell.top + (cell.bottom - cell.top - images->Height()) / 2, item->FImageIndex, IsEnabledInTree());
        x += images->Width() + 4;
      }
      TRect tr = Rect(x, cell.top, cell.right, cell.bottom);
      if (sel) {
        c->Brush()->SetColor(Focused() ? clHighlight : clBtnFace);
        c->FillRect(tr);
      }
      c->Font()->SetColor(sel && Focused() ? clHighlightText : Font()->Color());
      DrawTextIn(c, item->FCaption, tr, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX, IsEnabledInTree());
      c->Font()->SetColor(Font()->Color());
    }
  }
}

void TListView::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  TListItem* item = GetItemAt(x, y);
  if (button == mbLeft || button == mbRight) {
    if (item) {
      // Ctrl-click toggles the item in multi-select mode. Clicking an item that is already
      // selected keeps the whole selection, so a right-click on a multi-selection does not reduce
      // it.
      if (FMultiSelect && shift.Contains(ssCtrl)) item->SetSelected(!item->Selected());
      else if (!item->Selected()) SetSelected(item);
      FFocused = item;
    } else if (button == mbLeft && !FMultiSelect) {
      // A click on empty space leaves the selection as it is.
    }
  }
  // The base handler runs last, so its mouse events already see the new selection.
  TWinControl::MouseDown(button, shift, x, y);
}

void TListView::KeyDown(WORD& key, TShiftState shift) {
  TWinControl::KeyDown(key, shift);
  int n = FItems.Count();
  if (n == 0) return;
  int cols = Columns();
  // With no focused item i is -1, and every movement key clamps to item 0.
  int i = FFocused ? FFocused->Index() : -1;
  int target = i;
  switch (key) {
    case VK_LEFT: target = i - 1; break;
    case VK_RIGHT: target = i + 1; break;
    // Up and Down move a whole row, by the number of columns.
    case VK_UP: target = i - cols; break;
    case VK_DOWN: target = i < 0 ? 0 : i + cols; break;
    case VK_HOME: target = 0; break;
    case VK_END: target = n - 1; break;
    default: return;
  }
  target = std::clamp(target, 0, n - 1);
  // An item that is already focused and selected is left alone, but the key is still consumed.
  if (target != i || !FItems[target]->Selected()) {
    SetSelected(FItems[target]);
    FItems[target]->MakeVisible(false);
  }
  key = 0;
}

bool TListView::DoMouseWheel(TShiftState shift, int wheelDelta, TPoint mousePos) {
  if (TWinControl::DoMouseWheel(shift, wheelDelta, mousePos)) return true;
  // Whole notches only: the integer division drops any delta under WHEEL_DELTA, and one notch up
  // scrolls one row up.
  ScrollTo(FScrollY - wheelDelta / WHEEL_DELTA * CellSize().cy);
  return true;
}

void TListView::WndProc(TMessage& message) {
  if (message.Msg == WM_VSCROLL) {
    // The bar counts pixels: a line is a row of items, a page the client height.
    const int rows = (FItems.Count() + Columns() - 1) / Columns();
    const int last = rows * CellSize().cy + 4;
    // The message is handled here and is not passed on to the base WndProc.
    ScrollTo(ScrollRequestPosition(message.WParam, FScrollY, CellSize().cy, std::max(1, ClientHeight()), last));
    return;
  }
  TWinControl::WndProc(message);
}

// ---- TToolButton ----

TToolButton::TToolButton(TComponent* owner) : TGraphicControl(owner) { SetInitialBounds(23, 22); }

// nullptr when the parent is not a tool bar.
TToolBar* TToolButton::Bar() const { return dynamic_cast<TToolBar*>(Parent()); }

void TToolButton::SetParent(TWinControl* parent) {
  TGraphicControl::SetParent(parent);
  // The bar relays all its buttons once this one joins it.
  if (TToolBar* bar = Bar()) bar->LayoutButtons();
}

void TToolButton::SetStyle(TToolButtonStyle value) {
  FStyle = value;
  if (TToolBar* bar = Bar()) bar->LayoutButtons();
  Invalidate();
}

// The position counts tool buttons only, not other controls on the bar.
int TToolButton::Index() const {
  TToolBar* bar = Bar();
  if (!bar) return -1;
  for (int i = 0; i < bar->ButtonCount(); ++i)
    if (bar->Buttons(i) == this) return i;
  return -1;
}

void TToolButton::SetDown(bool value) {
  if (value == FDown) return;
  FDown = value;
  if (value && FGrouped && Bar()) {
    // The neighbouring grouped check buttons form one group.
    TToolBar* bar = Bar();
    int i = Index();
    // Scans outward both ways and stops at the first neighbour that is not a grouped check button.
    // Neighbours are released by their flag directly, with no recursion. For example, if buttons 0
    // to 3 form a group and 2 goes down, buttons 0, 1 and 3 come up.
    for (int dir : {-1, 1}) {
      for (int k = i + dir; k >= 0 && k < bar->ButtonCount(); k += dir) {
        TToolButton* b = bar->Buttons(k);
        if (!b->FGrouped || b->FStyle != tbsCheck) break;
        if (b->FDown) {
          b->FDown = false;
          b->Invalidate();
        }
      }
    }
  }
  Invalidate();
}

void TToolButton::Click() {
  if (FStyle == tbsCheck) {
    // A grouped check button that is down stays down on a click unless AllowAllUp is set.
    if (!FDown) SetDown(true);
    else if (!FGrouped || FAllowAllUp) SetDown(false);
  }
  // The base Click runs after Down has changed, so OnClick sees the new state.
  TGraphicControl::Click();
}

void TToolButton::ActionChange(TBasicAction* sender) {
  TGraphicControl::ActionChange(sender);
  if (auto* a = dynamic_cast<TCustomAction*>(sender)) {
    FImageIndex = a->ImageIndex();
    // Keeps the image and the down state in step with the linked action.
    if (FStyle == tbsCheck) SetDown(a->Checked());
  }
}

void TToolButton::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  TGraphicControl::MouseDown(button, shift, x, y);
  // Separators and dividers take no presses.
  if (button != mbLeft || FStyle == tbsSeparator || FStyle == tbsDivider) return;
  FPressing = true;
  Invalidate();
  // The arrow part of a drop-down button (or a button without OnClick) opens its menu.
  if (FStyle == tbsDropDown && FDropdownMenu && (x >= Width() - 12 || !OnClick)) {
    FPressing = false;
    SetMouseCapture(false);
    // Releasing the capture and clearing csClicked keep the mouse-up after the menu from counting
    // as a click.
    ExcludeState(csClicked);
    // The menu opens under the button's bottom-left corner, in screen coordinates.
    TPoint p = ClientToScreen(Point(0, Height()));
    FDropdownMenu->SetPopupComponent(this);
    FDropdownMenu->Popup(p.x, p.y);
    Invalidate();
  }
}

void TToolButton::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  FPressing = false;
  Invalidate();
  TGraphicControl::MouseUp(button, shift, x, y);
}

void TToolButton::CancelMode() {
  if (FPressing) {
    FPressing = false;
    Invalidate();
  }
  TGraphicControl::CancelMode();
}

void TToolButton::MouseEnter() {
  FHot = true;
  Invalidate();
  TGraphicControl::MouseEnter();
}

void TToolButton::MouseLeave() {
  FHot = false;
  Invalidate();
  TGraphicControl::MouseLeave();
}

void TToolButton::Paint() {
  TCanvas* c = Canvas();
  TRect r = ClientRect();
  TToolBar* bar = Bar();
  // A separator is only blank space.
  if (FStyle == tbsSeparator) return;
  if (FStyle == tbsDivider) {
    // The divider is a groove drawn as a shadow line and a highlight line, near the centre.
    int x = Width() / 2 - 1;
    c->Pen()->SetColor(clBtnShadow);
    c->MoveTo(x, 2);
    c->LineTo(x, Height() - 2);
    c->Pen()->SetColor(clBtnHighlight);
    c->MoveTo(x + 1, 2);
    c->LineTo(x + 1, Height() - 2);
    return;
  }
  bool enabled = IsEnabledInTree();
  bool sunken = FPressing || FDown;
  bool flat = !bar || bar->Flat();
  if (sunken) {
    // A down check button that is not being pressed gets a light fill as well as the sunken frame.
    if (FDown && !FPressing) {
      c->Brush()->SetColor(cl3DLight);
      c->FillRect(r);
    }
    TRect f = r;
    Frame3D(c, f, clBtnShadow, clBtnHighlight, 1);
  } else if (!flat || (FHot && enabled)) {
    TRect f = r;
    Frame3D(c, f, clBtnHighlight, clBtnShadow, 1);
  }
  int arrow = FStyle == tbsDropDown ? 12 : 0;
  TCustomImageList* images = bar ? bar->Images() : nullptr;
  // With a disabled-image list the button draws from it in the normal style; without one the
  // normal image is drawn greyed.
  if (!enabled && bar && bar->DisabledImages()) images = bar->DisabledImages();
  int off = sunken ? 1 : 0;
  // With no image, textTop stays at Height(), so the caption rect is empty and nothing is drawn.
  int textTop = Height();
  if (images && FImageIndex >= 0) {
    // The image is centred in the width left of the arrow and moves 1 pixel while sunken.
    int x = (Width() - arrow - images->Width()) / 2 + off;
    int y = bar && bar->ShowCaptions() ? 3 + off : (Height() - images->Height()) / 2 + off;
    images->Draw(c, x, y, FImageIndex, enabled || (bar && bar->DisabledImages()));
    textTop = y + images->Height() + 1;
  }
  if (bar && bar->ShowCaptions())
    DrawTextIn(c, Caption(), Rect(off, textTop, Width() - arrow + off, Height()), DT_SINGLELINE | DT_CENTER | DT_TOP, enabled);
  if (arrow) DrawArrow(c, Rect(Width() - arrow, 0, Width(), Height()), adDown, enabled ? clBtnText : clGrayText);
}

// ---- TToolBar ----

TToolBar::TToolBar(TComponent* owner) : TWinControl(owner) {
  SetInitialBounds(150, 29);
  SetAlign(alTop);
  SetControlStyle({csAcceptsControls, csCaptureMouse, csClickEvents, csDoubleClicks});
}

int TToolBar::ButtonCount() const {
  int n = 0;
  // Only tool buttons are counted; other child controls are skipped.
  for (int i = 0; i < ControlCount(); ++i)
    if (dynamic_cast<TToolButton*>(Controls(i))) ++n;
  return n;
}

TToolButton* TToolBar::Buttons(int index) const {
  for (int i = 0; i < ControlCount(); ++i)
    if (auto* b = dynamic_cast<TToolButton*>(Controls(i)); b && index-- == 0) return b;
  return nullptr;
}

void TToolBar::LayoutButtons() {
  int x = 1;
  int h = FButtonHeight;
  // With captions, the buttons grow by one text line below the image.
  if (FShowCaptions) h += ControlCanvas()->TextHeight("Ag");
  for (int i = 0; i < ButtonCount(); ++i) {
    TToolButton* b = Buttons(i);
    // Hidden buttons take no space.
    if (!b->Visible()) continue;
    int w = FButtonWidth;
    if (b->Style() == tbsSeparator) w = 8;
    else if (b->Style() == tbsDivider) w = 8;
    else if (b->Style() == tbsDropDown) w += 12;
    b->SetBounds(x, 2, w, h);
    x += w;
  }
  // The bar only grows to fit its buttons and never shrinks. For 22-pixel buttons it needs 26
  // pixels, which the default 29 already covers.
  if (Height() < h + 4) SetHeight(h + 4);
}

void TToolBar::Resize() {
  TWinControl::Resize();
}

void TToolBar::Paint() {
  TCanvas* c = ControlCanvas();
  c->Pen()->SetColor(clBtnHighlight);
  c->MoveTo(0, 0);
  // The only drawing is a highlight line along the bar's top edge.
  c->LineTo(Width(), 0);
}
