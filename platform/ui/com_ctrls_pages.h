/*
 * Declares the page control with its tab sheets, the list view with its items, and the tool bar
 * with its buttons. A sheet and its page control point at each other and keep that link in step
 * through friend access. The list view contains its TListItems, which own the items; each item
 * keeps a pointer back to the view and reports changes through the view's private hooks. Tool
 * buttons are child controls of the bar and find it through their parent. Image lists, menus and
 * item data are held only by pointer.
 */
#pragma once
// Page controls with their tab sheets, list views of icons, and tool bars.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/controls.h"

class TCustomImageList;
class TPageControl;
class TPopupMenu;
class TMenuItem;

// A page of a page control, visible only while it is the active page.
class TTabSheet : public TWinControl {
public:
  explicit TTabSheet(TComponent* owner);
  ~TTabSheet() override;
  TPageControl* PageControl() const { return FPageControl; }
  void SetPageControl(TPageControl* value);
  // A hidden tab keeps its page but shows no tab and cannot be chosen.
  bool TabVisible() const { return FTabVisible; }
  void SetTabVisible(bool value);
  // The position among all pages, hidden tabs included; -1 when not on a page control.
  int PageIndex() const;
  int ImageIndex() const { return FImageIndex; }
  // -1 means no image. Setting it does not repaint.
  void SetImageIndex(int value) { FImageIndex = value; }
  void SetText(const std::string& value) override;
  // Fired by the page control when this sheet becomes, or stops being, the active page.
  TNotifyEvent OnShow;
  TNotifyEvent OnHide;

private:
  friend class TPageControl;
  // Kept in step with the control's page list by SetPageControl.
  TPageControl* FPageControl = nullptr;
  bool FTabVisible = true;
  int FImageIndex = -1;
};

using TTabChangingEvent = std::function<void(TObject* sender, bool& allowChange)>;

class TPageControl : public TWinControl {
public:
  explicit TPageControl(TComponent* owner);
  ~TPageControl() override;
  int PageCount() const { return static_cast<int>(FPages.size()); }
  // at() throws std::out_of_range for a bad index.
  TTabSheet* Pages(int index) const { return FPages.at(index); }
  TTabSheet* ActivePage() const { return FActivePage; }
  // Changing the page in code fires neither OnChanging nor OnChange.
  void SetActivePage(TTabSheet* page);
  // Counts all pages, including those with hidden tabs.
  int ActivePageIndex() const { return FActivePage ? FActivePage->PageIndex() : -1; }
  void SetActivePageIndex(int index);
  // The visible tabs, in order (hidden tabs are skipped).
  std::vector<TTabSheet*> VisibleTabs() const;
  // visibleIndex counts visible tabs only. An index out of range gives an empty rect.
  TRect TabRect(int visibleIndex);
  // Returns the visible index of the tab under the point, or -1.
  int IndexOfTabAt(int x, int y);
  TCustomImageList* Images() const { return FImages; }
  void SetImages(TCustomImageList* value) { FImages = value; Invalidate(); }
  // Moves to the next or previous visible tab as the user would (with events).
  void SelectNextPage(bool goForward);
  // Clicking takes focus only while the control is a tab stop.
  bool FocusOnClick() const override { return TabStop(); }
  TNotifyEvent OnChange;
  // Runs before a user's change; setting allowChange to false cancels it.
  TTabChangingEvent OnChanging;

protected:
  void AdjustClientRect(TRect& rect) override;
  void Paint() override;
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void KeyDown(WORD& key, TShiftState shift) override;
  // The user's change: OnChanging may refuse, OnChange follows.
  bool UserChange(TTabSheet* page);

private:
  friend class TTabSheet;
  void InsertPage(TTabSheet* page);
  void RemovePage(TTabSheet* page);
  void ShowPage(TTabSheet* page);
  // Insertion order, which is also the tab order.
  std::vector<TTabSheet*> FPages;
  // nullptr when no page is shown.
  TTabSheet* FActivePage = nullptr;
  TCustomImageList* FImages = nullptr;
};

// ---- list views ----

class TListView;
class TListItems;

// One entry of a list view. It is drawn from its caption and image index.
class TListItem {
public:
  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& value);
  int ImageIndex() const { return FImageIndex; }
  void SetImageIndex(int value);
  bool Selected() const { return FSelected; }
  // Selecting in code fires OnSelectItem as the framework does.
  void SetSelected(bool value);
  // Stored by pointer only; the item never frees it.
  void* Data() const { return FData; }
  void SetData(void* value) { FData = value; }
  int Index() const;
  TListView* ListView() const { return FOwner; }
  // Stored with the item but not drawn by this view's Paint.
  std::vector<std::string>& SubItems() { return FSubItems; }
  // Scrolls vertically until the item lies within the client area; partialOK is not used.
  void MakeVisible(bool partialOK);

private:
  friend class TListItems;
  friend class TListView;
  TListView* FOwner = nullptr;
  std::string FCaption;
  int FImageIndex = -1;
  bool FSelected = false;
  void* FData = nullptr;
  std::vector<std::string> FSubItems;
};

// Owns the items of one list view and rebuilds its layout after each change, unless an update is
// in progress.
class TListItems {
public:
  explicit TListItems(TListView* owner) : FOwner(owner) {}
  int Count() const { return static_cast<int>(FItems.size()); }
  // at() throws std::out_of_range for a bad index.
  TListItem* Item(int index) const { return FItems.at(index).get(); }
  TListItem* operator[](int index) const { return Item(index); }
  TListItem* Add();
  TListItem* Insert(int index);
  void Delete(int index);
  void Clear();
  // Nestable; each BeginUpdate needs a matching EndUpdate before the layout is rebuilt.
  void BeginUpdate() { ++FUpdating; }
  void EndUpdate();
  int IndexOf(const TListItem* item) const;

private:
  friend class TListView;
  TListView* FOwner;
  std::vector<std::unique_ptr<TListItem>> FItems;
  // Depth of the BeginUpdate nesting.
  int FUpdating = 0;
};

// vsIcon lays out a grid of large icons with wrapped captions; vsSmallIcon a grid of one-line
// rows; vsList and vsReport one column of rows.
enum TViewStyle : uint8_t { vsIcon, vsSmallIcon, vsList, vsReport };
using TLVSelectItemEvent = std::function<void(TObject* sender, TListItem* item, bool selected)>;

class TListView : public TWinControl {
public:
  explicit TListView(TComponent* owner);
  ~TListView() override;
  TListItems* Items() { return &FItems; }
  TViewStyle ViewStyle() const { return FViewStyle; }
  // Each of these setters measures the cells and lays out the items again.
  void SetViewStyle(TViewStyle value) { FViewStyle = value; Arrange(); }
  TCustomImageList* LargeImages() const { return FLargeImages; }
  void SetLargeImages(TCustomImageList* value) { FLargeImages = value; Arrange(); }
  TCustomImageList* SmallImages() const { return FSmallImages; }
  void SetSmallImages(TCustomImageList* value) { FSmallImages = value; Arrange(); }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value) { FReadOnly = value; }
  bool MultiSelect() const { return FMultiSelect; }
  // Turning multi-select off does not clear an existing multiple selection.
  void SetMultiSelect(bool value) { FMultiSelect = value; }
  // Without HideSelection the selection stays shown while the list has no focus.
  bool HideSelection() const { return FHideSelection; }
  void SetHideSelection(bool value) { FHideSelection = value; Invalidate(); }
  // The first selected item, or nullptr.
  TListItem* Selected() const;
  void SetSelected(TListItem* item);
  int ItemIndex() const;
  void SetItemIndex(int index);
  // Moved by selecting, clicking and the arrow keys; it becomes nullptr when its item is removed.
  TListItem* ItemFocused() const { return FFocused; }
  // How far the items are scrolled, in pixels.
  TPoint ViewOrigin() const { return Point(0, FScrollY); }
  TListItem* GetItemAt(int x, int y);
  TRect ItemRect(int index);
  void Arrange();
  bool FocusOnClick() const override { return true; }
  // Asks the dialog manager to pass arrow keys on to KeyDown.
  UINT DialogCode() override { return DLGC_WANTARROWS; }
  TLVSelectItemEvent OnSelectItem;
  TNotifyEvent OnChange;

protected:
  void Paint() override;
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void KeyDown(WORD& key, TShiftState shift) override;
  bool DoMouseWheel(TShiftState shift, int wheelDelta, TPoint mousePos) override;
  void WndProc(TMessage& message) override;
  void Resize() override;
  void FontChanged() override;

private:
  friend class TListItem;
  friend class TListItems;
  // The one place where selection flags change while an item has an owner; it fires OnSelectItem
  // and OnChange.
  void ItemSelected(TListItem* item, bool selected);
  void ItemRemoved(TListItem* item);
  void CaptionChanged();
  // Measured again whenever the items, their captions, the images, the style
  // or the font change (Arrange).
  TSize CellSize();
  TSize MeasureCell();
  int Columns();
  void ScrollTo(int top);
  // Created with a pointer back to this view, which the items' hooks call.
  TListItems FItems{this};
  TViewStyle FViewStyle = vsIcon;
  TCustomImageList* FLargeImages = nullptr;
  TCustomImageList* FSmallImages = nullptr;
  bool FReadOnly = false;
  bool FMultiSelect = false;
  bool FHideSelection = true;
  TListItem* FFocused = nullptr;
  // The vertical scroll offset in pixels, kept between 0 and the content height less the control
  // height.
  int FScrollY = 0;
  TSize FCell{};
  // False until CellSize next measures the cells; Arrange clears it.
  bool FCellKnown = false;
};

// ---- tool bars ----

class TToolBar;
// tbsSeparator is 8 pixels of blank space, tbsDivider an 8-pixel groove, and tbsDropDown a button
// with a 12-pixel menu arrow.
enum TToolButtonStyle : uint8_t { tbsButton, tbsCheck, tbsDropDown, tbsSeparator, tbsDivider };

// A windowless button laid out and styled by its tool bar.
class TToolButton : public TGraphicControl {
public:
  explicit TToolButton(TComponent* owner);
  TToolButtonStyle Style() const { return FStyle; }
  void SetStyle(TToolButtonStyle value);
  int ImageIndex() const { return FImageIndex; }
  void SetImageIndex(int value) { FImageIndex = value; Invalidate(); }
  bool Down() const { return FDown; }
  // Setting Down does not click; a grouped check button brings its group up.
  void SetDown(bool value);
  bool Grouped() const { return FGrouped; }
  // Grouped only affects SetDown and Click; it does not repaint.
  void SetGrouped(bool value) { FGrouped = value; }
  bool AllowAllUp() const { return FAllowAllUp; }
  void SetAllowAllUp(bool value) { FAllowAllUp = value; }
  TPopupMenu* DropdownMenu() const { return FDropdownMenu; }
  // Held by pointer only; the menu pops up from MouseDown.
  void SetDropdownMenu(TPopupMenu* value) { FDropdownMenu = value; }
  // The index of the button on its bar.
  int Index() const;
  void Click() override;
  void SetParent(TWinControl* parent) override;
  void ActionChange(TBasicAction* sender) override;

protected:
  void Paint() override;
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;
  // The press taken away: up again, no click.
  void CancelMode() override;
  void MouseEnter() override;
  void MouseLeave() override;

private:
  TToolBar* Bar() const;
  TToolButtonStyle FStyle = tbsButton;
  int FImageIndex = -1;
  bool FDown = false;
  bool FGrouped = false;
  bool FAllowAllUp = false;
  TPopupMenu* FDropdownMenu = nullptr;
  // FPressing is true while the left button holds the button in; FHot is true while the mouse is
  // over it.
  bool FPressing = false;
  bool FHot = false;
};

// Holds tool buttons in one row and supplies their images, size and caption setting.
class TToolBar : public TWinControl {
public:
  explicit TToolBar(TComponent* owner);
  TCustomImageList* Images() const { return FImages; }
  // A new image list lays out the buttons again; a new disabled-image list only repaints.
  void SetImages(TCustomImageList* value) { FImages = value; LayoutButtons(); }
  TCustomImageList* DisabledImages() const { return FDisabledImages; }
  void SetDisabledImages(TCustomImageList* value) { FDisabledImages = value; Invalidate(); }
  int ButtonWidth() const { return FButtonWidth; }
  void SetButtonWidth(int value) { FButtonWidth = value; LayoutButtons(); }
  int ButtonHeight() const { return FButtonHeight; }
  void SetButtonHeight(int value) { FButtonHeight = value; LayoutButtons(); }
  bool Flat() const { return FFlat; }
  void SetFlat(bool value) { FFlat = value; Invalidate(); }
  bool ShowCaptions() const { return FShowCaptions; }
  void SetShowCaptions(bool value) { FShowCaptions = value; LayoutButtons(); }
  // Counts tool buttons among the child controls.
  int ButtonCount() const;
  TToolButton* Buttons(int index) const;
  // Places the buttons left to right in the order they were put on the bar.
  void LayoutButtons();

protected:
  void Paint() override;
  void Resize() override;

private:
  TCustomImageList* FImages = nullptr;
  TCustomImageList* FDisabledImages = nullptr;
  // Button size in pixels; the bar's height grows to fit it.
  int FButtonWidth = 23;
  int FButtonHeight = 22;
  bool FFlat = true;
  bool FShowCaptions = false;
};
