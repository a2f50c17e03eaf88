// The grid's entries, layout, scrolling, selection, input and playback.
#include "imaging/views/thumb_grid.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_helpers.h"
#include "imaging/core/ie_proc.h"
#include "imaging/io/image_lib_io.h"
#include "imaging/views/ie_ui_support.h"
#include "imaging/views/multi_image_io.h"
#include "platform/graphics/graphics_graphic.h"
#include "platform/ui/windows.h"

namespace {

constexpr UINT_PTR kPlayTimerId = 1;
constexpr int kAutoScrollEdge = 20;
constexpr int kAutoScrollDeadZone = 10;

}  // namespace

// Splits a reference of the form "file::frame" at the last "::", so an earlier "::" stays part of
// the file. For example "clip.avi::12" gives file "clip.avi" and frame 12. It returns false when
// there is no "::" or nothing follows it, when the tail is not all digits, or when the file part
// is empty. On that last path, file and frame have already been written.
bool SplitFrameReference(const std::string& name, std::string& file, int& frame) {
  const size_t at = name.rfind("::");
  // Here "at + 2 >= size" means the name ends in "::" with no frame number after it.
  if (at == std::string::npos || at + 2 >= name.size()) return false;
  const std::string tail = name.substr(at + 2);
  // At most 9 digits, so the largest value, 999999999, fits in a 32-bit int and atoi cannot
  // overflow.
  if (tail.size() > 9 || !std::all_of(tail.begin(), tail.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  file = name.substr(0, at);
  frame = std::atoi(tail.c_str());
  return !file.empty();
}

// ---- TIEMText ----

TIEMText::TIEMText(TIEView* owner, int kind) : FFont(std::make_unique<TFont>()), FKind(kind) {
  // The owner can be any TIEView, but only a grid supplies fonts and a background. Kind 0 takes
  // the top font, 1 the info font and any other kind the bottom font. For a non-grid owner the
  // font keeps its defaults and the background is clBtnFace.
  auto* grid = dynamic_cast<TImageLibMView*>(owner);
  if (grid) {
    TFont* source = kind == 0 ? grid->TopTextFont() : kind == 1 ? grid->InfoTextFont() : grid->BottomTextFont();
    FFont->Assign(source);
    Background = grid->Background();
  } else {
    Background = clBtnFace;
  }
}

TIEMText::~TIEMText() = default;

// ---- creation ----

TImageLibMView::TImageLibMView(TComponent* owner) : TIEView(owner) {
  FBackBuffer = std::make_unique<TIEBitmap>();
  FBackBuffer->SetLocation(ieTBitmap);
  // Keeps the current position and gives the control its starting size of 180 by 90.
  SetBounds(Left(), Top(), 180, 90);
  for (auto& f : FFonts) f = std::make_unique<TFont>();
  FIO = std::make_unique<TImageLibIO>(nullptr);
  FImageList = std::make_unique<TIEVirtualImageList>("ILIST", true);
  FCacheList = std::make_unique<TIEVirtualImageList>("ICACHE", true);
  FWallPaper = std::make_unique<TPicture>();
  SetTabStop(true);
  // Scroll-bar and timer messages are routed to HandleScroll and HandleTimer. The bool argument
  // tells HandleScroll which bar sent the message.
  SetMessageHandler(WM_HSCROLL, [this](TMessage& m) { HandleScroll(m, true); });
  SetMessageHandler(WM_VSCROLL, [this](TMessage& m) { HandleScroll(m, false); });
  SetMessageHandler(WM_TIMER, [this](TMessage& m) { HandleTimer(m); });
  // AutoScrollStep posts this message each time it actually moved the view. Replaying a mouse move
  // at the current cursor keeps scrolling while the pointer is held still near an edge. The chain
  // ends when the press ends or the view stops moving, because SetScroll clamps.
  SetMessageHandler(kIEMViewAutoScrollMsg, [this](TMessage& m) {
    m.Result = 0;
    // The left button is still held while the grid has its press.
    if (!FMouseDownNow) return;
    POINT p{};
    GetCursorPos(&p);
    // GetCursorPos gives screen coordinates, but MouseMove expects client coordinates.
    const TPoint c = ScreenToClient(TPoint{p.x, p.y});
    MouseMove(KeyboardShiftState(), c.x, c.y);
  });
  // A background reader finished: the next paint shows its picture.
  SetMessageHandler(kIEViewMsgUpdate, [this](TMessage& m) {
    m.Result = 0;
    Invalidate();
  });
  // The starter thread is created last, after the image lists and the IO object it may use already
  // exist.
  FStarter = TThread::New<TIEStarter>(this);
}

TImageLibMView::~TImageLibMView() {
  // Setting this first makes CanRelayout refuse, so no relayout happens during teardown. It also
  // makes DoImageDeselect fire no events.
  FDestroying = true;
  if (FPlaying && HandleAllocated()) KillTimer(Handle(), kPlayTimerId);
  FPlaying = false;
  if (FTransition && FTransition->Running()) FTransition->Stop();
  FTransition.reset();
  // Deselect hands the checked-out current bitmap back to the image list (with write-back) while
  // the list still exists.
  Deselect();
  // Readers still running are told to stop and waited for (StopLoading):
  // freeing one while its thread still writes into its bitmap would be a use
  // after free.
  StopLoading();
  // Terminate is set before the wake-up event is signalled, so the starter wakes with its
  // terminate request already in place. It is then deleted.
  FStarter->Terminate();
  FStarter->WakeUp().SetEvent();
  delete FStarter;
  FStarter = nullptr;
  {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    FJobs.clear();
  }
  FFrameReaders.clear();
  if (FMIO) {
    // The multi-image component is detached so it no longer refers to this grid.
    FMIO->SetAttachedMView(nullptr);
  }
  NotifyViewDestroying();
  // This guard lives to the end of the destructor, so entries and both image lists are freed while
  // the lock is held.
  std::lock_guard<std::recursive_mutex> guard(FLock);
  FEntries.clear();
  FCurrentBitmap = nullptr;
  FCurrentTBitmapHolder.reset();
  FImageList.reset();
  FCacheList.reset();
}

// ---- entries ----

TIEImageInfo* TImageLibMView::Entry(int index) {
  // Returns null for any index outside 0..count-1. It takes no lock itself. Callers that need the
  // entry to stay put hold FLock, which is recursive, so nested locking is allowed.
  return ValidIndex(index) ? FEntries[static_cast<size_t>(index)].get() : nullptr;
}

void TImageLibMView::ShiftIndexes(int from, int delta) {
  // Every index at or after from moves by delta. For example from=3, delta=1: 2 stays 2 and 3
  // becomes 4.
  RemapIndexes([from, delta](int i) { return i >= from ? i + delta : i; });
}

// Queue entries, look-ahead entries and running jobs name entries by index;
// an insertion or deletion while loads run must move them with their entries,
// or a picture lands in another cell.
void TImageLibMView::RemapIndexes(const std::function<int(int)>& map) {
  // Jobs whose tag is negative are left alone. Only non-negative tags are treated as entry
  // indexes.
  std::lock_guard<std::recursive_mutex> guard(FLock);
  for (int& q : FQueue) q = map(q);
  for (int& l : FLookahead) l = map(l);
  QueueInputsChanged();
  for (auto& j : FJobs)
    if (j.io->Tag() >= 0) j.io->SetTag(map(static_cast<int>(j.io->Tag())));
}

void TImageLibMView::InsertEntry(int index) {
  // Playback is stopped before the list changes, since ComputePositions and the play timer depend
  // on it.
  SetPlaying(false);
  auto e = std::make_unique<TIEImageInfo>();
  e->background = Background();
  e->topText = std::make_unique<TIEMText>(this, 0);
  e->infoText = std::make_unique<TIEMText>(this, 1);
  e->bottomText = std::make_unique<TIEMText>(this, 2);
  {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    // A negative index is clamped to 0. Any index at or past the end appends, so the returned
    // position is always the entry's real one.
    if (index < 0) index = 0;
    if (index >= static_cast<int>(FEntries.size())) {
      index = static_cast<int>(FEntries.size());
      FEntries.push_back(std::move(e));
    } else {
      // Queued indexes are shifted before the vector insert, inside the same lock, so no reader
      // sees the new entry with old indexes.
      ShiftIndexes(index, 1);
      FEntries.insert(FEntries.begin() + index, std::move(e));
      // Selection, multi-selection and anchor move with their entries. For example, with 4
      // selected, inserting at 2 makes it 5.
      if (FSelectedItem >= index) ++FSelectedItem;
      for (int& s : FMultiSelected)
        if (s >= index) ++s;
      if (FAnchor >= index) ++FAnchor;
    }
  }
  // The handler is called outside the lock, with the clamped final index.
  if (OnCreateImage) OnCreateImage(this, index);
  // Change handlers read FLastChange and its index during NotifyBitmapChange, which sets
  // FLastChange back to 0 afterwards.
  FLastChange = 1;
  FLastChangeIndex = index;
  NotifyBitmapChange();
  Relayout();
}

int TImageLibMView::AppendEntry() {
  // The new entry goes at the end, so its index is the count from before the insert.
  const int n = ImageCount();
  InsertEntry(n);
  return n;
}

bool TImageLibMView::DeleteEntry(int index) {
  SetPlaying(false);
  // Playback is already stopped even when the index is invalid and false is returned.
  if (!ValidIndex(index)) return false;
  CancelLoad(index);
  // The current item is remembered so it can be selected again after the shift. All other
  // multi-selection is dropped.
  const int current = FSelectedItem;
  DeselectAllInternal();
  FSelectedItem = -1;
  {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    TIEImageInfo* e = Entry(index);
    // The handler runs while the entry is still in the vector and still owns its images.
    if (OnDestroyImage) OnDestroyImage(this, index);
    if (e->image) FImageList->DeleteImage(e->image);
    if (e->cacheImage) FCacheList->DeleteImage(e->cacheImage);
    FEntries.erase(FEntries.begin() + index);
    RemapIndexes([index](int i) { return i > index ? i - 1 : i; });
  }
  const int count = ImageCount();
  int again = current;
  // Picks the item to select again. For example, with current 5 and index 2 deleted, it becomes 4.
  // When the current item itself is deleted, the next entry takes its place, or the new last one:
  // current 2 in 3 entries becomes min(2,1)=1. With no entries left it is -1 and nothing is
  // selected.
  if (current > index) again = current - 1;
  else if (current == index) again = std::min(index, count - 1);
  FAnchor = again;
  if (again >= 0 && again < count) SelectInternal(again);
  FLastChange = 2;
  FLastChangeIndex = index;
  NotifyBitmapChange();
  Relayout();
  return true;
}

void TImageLibMView::ClearEntries() {
  // Deleting from the end keeps each remaining index valid for the next call. Each call still
  // relayouts on its own.
  for (int i = ImageCount() - 1; i >= 0; --i) DeleteEntry(i);
}

int TImageLibMView::ImageCount() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return static_cast<int>(FEntries.size());
}

void TImageLibMView::MoveEntry(int index, int newIndex) {
  // Does nothing for an invalid or negative target or for no move. A target past the end is
  // clamped to the last index below.
  if (!ValidIndex(index) || newIndex < 0 || index == newIndex) return;
  // Loads are stopped rather than remapped, since every index between the two positions moves.
  StopLoading();
  Deselect();
  {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    if (newIndex >= static_cast<int>(FEntries.size())) newIndex = static_cast<int>(FEntries.size()) - 1;
    auto e = std::move(FEntries[static_cast<size_t>(index)]);
    // Erasing first and then inserting puts the entry exactly at newIndex. For example, moving 1
    // to 3 in five entries leaves it at 3.
    FEntries.erase(FEntries.begin() + index);
    FEntries.insert(FEntries.begin() + newIndex, std::move(e));
  }
  FLastChange = 3;
  FLastChangeIndex = index;
  FLastChangeIndex2 = newIndex;
  NotifyBitmapChange();
  Relayout();
}

void TImageLibMView::ExchangeEntries(int a, int b) {
  if (!ValidIndex(a) || !ValidIndex(b) || a == b) return;
  StopLoading();
  Deselect();
  {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    // Only the two owning pointers are swapped. Loads are stopped first so no running job writes
    // into the wrong cell.
    std::swap(FEntries[static_cast<size_t>(a)], FEntries[static_cast<size_t>(b)]);
  }
  FLastChange = 4;
  FLastChangeIndex = a;
  FLastChangeIndex2 = b;
  NotifyBitmapChange();
  Relayout();
}

std::string TImageLibMView::ImageFileName(int index) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  TIEImageInfo* e = Entry(index);
  return e ? e->name : std::string();
}

void TImageLibMView::SetImageFileName(int index, const std::string& name) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  if (TIEImageInfo* e = Entry(index)) {
    // A different name clears both failure flags so the entry gets a new load attempt. Setting the
    // same name keeps them.
    if (e->name != name) e->loadFailed = e->paintFailed = false;
    e->name = name;
  }
}

int32_t TImageLibMView::ImageID(int index) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  TIEImageInfo* e = Entry(index);
  return e ? e->ID : -1;
}

void TImageLibMView::SetImageID(int index, int32_t id) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  if (TIEImageInfo* e = Entry(index)) {
    // As with the name, only a changed ID clears the failure flags.
    if (e->ID != id) e->loadFailed = e->paintFailed = false;
    e->ID = id;
  }
}

double TImageLibMView::ImageDelayTime(int index) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  TIEImageInfo* e = Entry(index);
  // PlayStep uses this as the frame's display time in milliseconds. An invalid index gives 0.
  return e ? e->DTime : 0;
}

void TImageLibMView::SetImageDelayTime(int index, double ms) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  if (TIEImageInfo* e = Entry(index)) e->DTime = ms;
}

int TImageLibMView::ImageOriginalWidth(int index) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  TIEImageInfo* e = Entry(index);
  // Original sizes are kept by the image list. An entry with no image yet reports 0.
  return e && e->image ? FImageList->GetOriginalWidth(e->image) : 0;
}

int TImageLibMView::ImageOriginalHeight(int index) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  TIEImageInfo* e = Entry(index);
  return e && e->image ? FImageList->GetOriginalHeight(e->image) : 0;
}

void TImageLibMView::SetImageOriginalWidth(int index, int value) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  if (TIEImageInfo* e = Entry(index)) FImageList->SetOriginalWidth(e->image, value);
}

void TImageLibMView::SetImageOriginalHeight(int index, int value) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  if (TIEImageInfo* e = Entry(index)) FImageList->SetOriginalHeight(e->image, value);
}

TColor TImageLibMView::ImageBackground(int index) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  TIEImageInfo* e = Entry(index);
  // An invalid index falls back to the grid's own background.
  return e ? e->background : Background();
}

void TImageLibMView::SetImageBackground(int index, TColor color) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  if (TIEImageInfo* e = Entry(index)) e->background = color;
}

TIEMText* TImageLibMView::ImageTopText(int index) {
  // Unlike the accessors above, this one and the following ones read the entry without taking
  // FLock.
  TIEImageInfo* e = Entry(index);
  return e ? e->topText.get() : nullptr;
}
TIEMText* TImageLibMView::ImageInfoText(int index) {
  TIEImageInfo* e = Entry(index);
  return e ? e->infoText.get() : nullptr;
}
TIEMText* TImageLibMView::ImageBottomText(int index) {
  TIEImageInfo* e = Entry(index);
  return e ? e->bottomText.get() : nullptr;
}
int TImageLibMView::ImageX(int index) {
  // X and Y are content coordinates from ComputePositions, before the scroll offset is subtracted.
  TIEImageInfo* e = Entry(index);
  return e ? e->X : 0;
}
int TImageLibMView::ImageY(int index) {
  TIEImageInfo* e = Entry(index);
  return e ? e->Y : 0;
}
int TImageLibMView::ImageRow(int index) {
  TIEImageInfo* e = Entry(index);
  return e ? e->row : 0;
}
int TImageLibMView::ImageCol(int index) {
  TIEImageInfo* e = Entry(index);
  return e ? e->col : 0;
}

bool TImageLibMView::HasImage(int index) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  TIEImageInfo* e = Entry(index);
  return e && e->image;
}

int TImageLibMView::StoredImageWidth(int index) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  TIEImageInfo* e = Entry(index);
  // Stored size is that of the bitmap held in the list, as opposed to the original size of the
  // source.
  return e && e->image ? FImageList->ImageWidth(e->image) : 0;
}

int TImageLibMView::StoredImageHeight(int index) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  TIEImageInfo* e = Entry(index);
  return e && e->image ? FImageList->ImageHeight(e->image) : 0;
}

TIEBitmap* TImageLibMView::GetEntryBitmap(int index) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  TIEImageInfo* e = Entry(index);
  if (!e) return nullptr;
  // An entry without an image is loaded synchronously here. The entry is then looked up again, and
  // null is still returned when the load produced no image.
  if (!e->image) LoadImageNow(index);
  e = Entry(index);
  if (!e || !e->image) return nullptr;
  // The bitmap is checked out of the list. ReleaseEntryBitmap hands it back.
  return FImageList->GetBitmap(e->image);
}

void TImageLibMView::ReleaseEntryBitmap(int index, bool writeBack) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  TIEImageInfo* e = Entry(index);
  if (e && e->image) {
    // With writeBack, the edited bitmap is stored and the entry's cached thumbnail is dropped so
    // the cell is rebuilt from the new picture.
    FImageList->ReleaseImageBitmap(e->image, writeBack);
    if (writeBack) DropCachedThumbnail(index);
  }
}

// ---- the operations of the base ----

TIEBitmap* TImageLibMView::GetIEBitmap() {
  // With nothing selected there is no picture. Otherwise the selected entry's bitmap is checked
  // out once and kept until ReleaseCurrentBitmap.
  if (FSelectedItem < 0) return nullptr;
  if (!FCurrentBitmap) FCurrentBitmap = GetEntryBitmap(FSelectedItem);
  return FCurrentBitmap;
}

TBitmap* TImageLibMView::GetBitmap() {
  TIEBitmap* b = GetIEBitmap();
  if (!b) return nullptr;
  if (!FCurrentTBitmapHolder) FCurrentTBitmapHolder = std::make_unique<TBitmap>();
  // The picture is copied into a bitmap owned by the grid and reused on every call. This code does
  // not write changes made to that copy back to the entry.
  b->CopyToTBitmap(*FCurrentTBitmapHolder);
  return FCurrentTBitmapHolder.get();
}

void TImageLibMView::ReleaseCurrentBitmap() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  if (FCurrentBitmap && FImageList) {
    // Always written back. SelectInternal and DeselectAllInternal call this before the selection
    // moves, so edits made through GetIEBitmap stay with the entry they came from.
    FImageList->ReleaseBitmap(FCurrentBitmap, true);
    if (ValidIndex(FSelectedItem)) DropCachedThumbnail(FSelectedItem);
  }
  FCurrentBitmap = nullptr;
}

int TImageLibMView::UnlockPaint() {
  // The counter never drops below 0. The layout is redone only when the last lock is removed. For
  // example, after two locks the first unlock returns 1 and does not relayout.
  if (FPaintLock > 0) --FPaintLock;
  if (FPaintLock == 0) Relayout();
  return FPaintLock;
}

int TImageLibMView::UnlockPaintNoRefresh() {
  // Same counting as UnlockPaint, but it never relayouts, even at 0.
  if (FPaintLock > 0) --FPaintLock;
  return FPaintLock;
}

void TImageLibMView::NotifyBitmapChange() {
  // Under the grid's lock: the handlers (the multi-image component's list
  // among them) change what a finishing reader reads.
  std::lock_guard<std::recursive_mutex> guard(FLock);
  TIEView::NotifyBitmapChange();
  FLastChange = 0;
}

TImageLibMIO* TImageLibMView::GetMIO() {
  // Created on first use. The current progress and finish handlers are copied in then, and
  // SetOnProgress and SetOnFinishWork keep them in step later.
  if (!FMIO) {
    FMIO = new TImageLibMIO(this);
    FMIO->SetAttachedMView(this);
    FMIO->OnProgress = FOnProgress;
    FMIO->OnFinishWork = FOnFinishWork;
  }
  return FMIO;
}

TImageLibProc* TImageLibMView::GetProc() {
  // Picks the first entry when nothing is selected, so processing has a current picture whenever
  // the grid has entries.
  if (FSelectedItem < 0 && ImageCount() > 0) SelectIndex(0);
  if (!FProc) {
    FProc = new TImageLibProc(this);
    FProc->SetAttachedImageLib(this);
    FProc->OnProgress = FOnProgress;
    FProc->OnFinishWork = FOnFinishWork;
  } else if (!FCurrentBitmap) {
    // The current picture is checked out afresh: the component follows it.
    FProc->SetAttachedImageLib(this);
  }
  return FProc;
}

void TImageLibMView::SetOnProgress(TIEProgressEvent handler) {
  FOnProgress = handler;
  if (FMIO) FMIO->OnProgress = handler;
  if (FProc) FProc->OnProgress = handler;
}

void TImageLibMView::SetOnFinishWork(TNotifyEvent handler) {
  FOnFinishWork = handler;
  if (FMIO) FMIO->OnFinishWork = handler;
  if (FProc) FProc->OnFinishWork = handler;
}

void TImageLibMView::SetBackground(uint32_t color) {
  TIEView::SetBackground(color);
  // Relayout(true) also drops the cached thumbnails before the next paint.
  Relayout(true);
}

void TImageLibMView::SetThreadPoolSize(int v) {
  // A negative size is stored as 0. The loader is woken so the new size takes effect.
  FThreadPoolSize = std::max(v, 0);
  WakeLoader();
}

// ---- geometry ----

int TImageLibMView::ClientW() { return HandleAllocated() ? ClientWidth() : Width(); }
// Before the window exists, the outer size stands in for the client size.
int TImageLibMView::ClientH() { return HandleAllocated() ? ClientHeight() : Height(); }

int TImageLibMView::ColumnCount() {
  const int n = ImageCount();
  // A positive grid width is a fixed column count. A width of 0 puts every entry in one row. A
  // negative width fits columns to the client. For example, client 500, thumb 100, border 10 gives
  // (500-10)/110 = 4 columns, and never fewer than 1.
  if (FGridWidth > 0) return FGridWidth;
  if (FGridWidth == 0) return n;
  if (n == 0) return 0;
  return std::max((ClientW() - FHorizBorder) / std::max(FThumbWidth + FHorizBorder, 1), 1);
}

int TImageLibMView::RowCount() {
  const int n = ImageCount(), c = ColumnCount();
  if (n == 0 || c == 0) return 0;
  // Rounds up: 10 entries in 4 columns take 3 rows.
  return (n + c - 1) / c;
}

void TImageLibMView::ComputePositions() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  QueueInputsChanged();
  const int columns = std::max(ColumnCount(), 1);
  int c = 0, r = 0, maxX = 0, maxY = 0;
  // In single mode or during playback, every entry sits at the origin and the content is one cell.
  const bool single = FDisplayMode == mdSingle || FPlaying;
  for (auto& e : FEntries) {
    if (single) {
      e->col = 0, e->row = 0, e->X = 0, e->Y = 0;
    } else {
      e->col = c, e->row = r;
      // Cells run left to right and wrap after the last column. For example, with thumb 100x80 and
      // borders 10, column 2 of row 1 is at X=2*110+10=230, Y=1*90+10=100.
      e->X = c * (FThumbWidth + FHorizBorder) + FHorizBorder;
      e->Y = r * (FThumbHeight + FVertBorder) + FVertBorder;
      if (++c >= columns) c = 0, ++r;
    }
    maxX = std::max(maxX, e->X);
    maxY = std::max(maxY, e->Y);
  }
  if (FEntries.empty()) {
    FContentW = FContentH = 0;
  } else {
    // Content extends one cell plus a border past the furthest cell origin.
    FContentW = maxX + FThumbWidth + FHorizBorder;
    FContentH = maxY + FThumbHeight + FVertBorder;
  }
}

bool TImageLibMView::CanRelayout() {
  // Layout is refused while paint is locked, while a layout is already running, during
  // destruction, or before the window has a handle and a parent.
  if (FPaintLock > 0 || FInRelayout || FDestroying) return false;
  if (!HandleAllocated() || !Parent()) return false;
  return true;
}

void TImageLibMView::UpdateScrollBars(bool& sizeChanged) {
  const int cw = ClientW(), ch = ClientH();
  const int maxX = std::max(FContentW - cw, 0), maxY = std::max(FContentH - ch, 0);
  // The view is pulled back into range when content shrank below it. DoViewChange only reaches the
  // handler during a user action.
  if (FViewX > maxX || FViewY > maxY || FViewX < 0 || FViewY < 0) {
    FViewX = std::clamp(FViewX, 0, maxX);
    FViewY = std::clamp(FViewY, 0, maxY);
    DoViewChange(0);
  }
  // Flat scroll bars go through their own functions, once the window is set up for them.
  const bool flat = FlatScrollBars;
  if (flat && !FFlatBarsReady) FFlatBarsReady = InitializeFlatSB(Handle()) != FALSE;
  auto setBar = [&](int bar, bool allowed, int client, int overflow, int scroll, double& factor, bool& shown) {
    if (!allowed) return;
    // A bar with nothing to scroll is hidden and marked not shown. SetScroll then skips it, so its
    // old factor is never used.
    if (overflow <= 0) {
      ShowScrollBarEx(Handle(), bar, false, flat);
      shown = false;
      return;
    }
    // Scroll positions travel in 16 bits (HandleScroll reads HIWORD), so the bar always uses
    // 0..65535 and factor converts pixels to bar units. For example, client 500 with overflow 1000
    // gives factor 1499/65536 ≈ 0.0229 and a page of about 21859 units.
    factor = double(client + overflow - 1) / 65536.0;
    SetScrollBarParams(Handle(), bar, 0, 65535, static_cast<int>(std::trunc(client / factor)),
                       static_cast<int>(std::trunc(scroll / factor)), true, flat);
    ShowScrollBarEx(Handle(), bar, true, flat);
    shown = true;
  };
  try {
    setBar(SB_HORZ, FScrollBars == ssHorizontal || FScrollBars == ssBoth, cw, maxX, FViewX, FHScrollFactor,
           FHBarShown);
    setBar(SB_VERT, FScrollBars == ssVertical || FScrollBars == ssBoth, ch, maxY, FViewY, FVScrollFactor,
           FVBarShown);
  } catch (...) {
  }
  // Showing or hiding a bar changes the client area. Relayout uses this to run another round.
  sizeChanged = ClientW() != cw || ClientH() != ch;
}

void TImageLibMView::Relayout(bool rebuildCache) {
  if (!CanRelayout()) return;
  FInRelayout = true;
  try {
    if (rebuildCache) DropCachedThumbnails();
    // A bar appearing narrows the client, which can change the column count and content size,
    // which can change the bars again. The loop repeats until the client size holds, capped at 9
    // rounds.
    for (int round = 0; round < 9; ++round) {
      ComputePositions();
      bool changed = false;
      UpdateScrollBars(changed);
      if (!changed) break;
    }
  } catch (...) {
    // The flag is cleared before rethrowing so later layouts are not refused forever.
    FInRelayout = false;
    throw;
  }
  FInRelayout = false;
  NotifyBitmapChange();
  Invalidate();
}

void TImageLibMView::Resize() {
  TIEView::Resize();
  Relayout();
}

void TImageLibMView::SetScroll(int x, int y) {
  // Both axes are clamped into range, and nothing happens when the clamped position equals the
  // current one.
  const int maxX = std::max(FContentW - ClientW(), 0), maxY = std::max(FContentH - ClientH(), 0);
  x = std::clamp(x, 0, maxX);
  y = std::clamp(y, 0, maxY);
  if (x == FViewX && y == FViewY) return;
  FViewX = x;
  FViewY = y;
  Invalidate();
  if (HandleAllocated()) {
    // Bar thumbs are updated only for shown bars, whose factor UpdateScrollBars has set.
    if (FHBarShown)
      SetScrollBarPosition(Handle(), SB_HORZ, static_cast<int>(std::trunc(FViewX / FHScrollFactor)), true, FlatScrollBars);
    if (FVBarShown)
      SetScrollBarPosition(Handle(), SB_VERT, static_cast<int>(std::trunc(FViewY / FVScrollFactor)), true, FlatScrollBars);
  }
}

void TImageLibMView::HandleScroll(TMessage& message, bool horizontal) {
  const WORD code = LOWORD(static_cast<DWORD>(message.WParam));
  const int pos = HIWORD(static_cast<DWORD>(message.WParam));
  const TIEScrollBarParams& p = horizontal ? FHScrollParams : FVScrollParams;
  const double factor = horizontal ? FHScrollFactor : FVScrollFactor;
  // A step of -1 means the default: one cell (thumbnail plus border) for a line, and one client
  // width or height for a page.
  const int line = p.LineStep == -1 ? (horizontal ? FThumbWidth + FHorizBorder : FThumbHeight + FVertBorder)
                                    : p.LineStep;
  const int page = p.PageStep == -1 ? (horizontal ? ClientW() : ClientH()) : p.PageStep;
  int v = horizontal ? FViewX : FViewY;
  const int maximum = horizontal ? FContentW : FContentH;
  bool moved = true;
  switch (code) {
    case SB_LINEUP: v -= line; break;
    case SB_LINEDOWN: v += line; break;
    case SB_PAGEUP: v -= page; break;
    case SB_PAGEDOWN: v += page; break;
    case SB_TOP: v = 0; break;
    // The full content size is used here; SetScrollX or SetScrollY clamps it to the last valid
    // position.
    case SB_BOTTOM: v = maximum; break;
    // The thumb position is converted back to pixels. For example, with factor 0.0229, position
    // 32768 gives about 750.
    case SB_THUMBPOSITION: v = static_cast<int>(std::trunc(pos * factor)); break;
    case SB_THUMBTRACK:
      // Without tracking, dragging the thumb does nothing until it is released as
      // SB_THUMBPOSITION.
      if (p.Tracking) v = static_cast<int>(std::trunc(pos * factor));
      else moved = false;
      break;
    default: moved = false; break;
  }
  message.Result = 0;
  if (!moved) return;
  if (horizontal) SetScrollX(v);
  else SetScrollY(v);
  FInUserEvent = true;
  DoViewChange(0);
  FInUserEvent = false;
}

bool TImageLibMView::DoMouseWheel(TShiftState shift, int wheelDelta, TPoint mousePos) {
  bool handled = false;
  if (OnMouseWheel) OnMouseWheel(this, shift, wheelDelta, mousePos, handled);
  if (handled) return true;
  const int step = FThumbHeight + FVertBorder;
  // Each wheel message scrolls one cell row in its direction, whatever the size of the delta. The
  // method reports the wheel as handled in every case.
  SetScrollY(FViewY + (wheelDelta > 0 ? -step : step));
  FInUserEvent = true;
  DoViewChange(0);
  FInUserEvent = false;
  return true;
}

int TImageLibMView::ImageAtPos(int x, int y, bool exact) {
  int index = -1;
  const int n = ImageCount();
  if (FDisplayMode == mdSingle || FPlaying) {
    // In single mode or during playback, the shown entry is returned wherever the point is.
    index = FPlaying ? FFrame : FSelectedItem;
    if (index >= n) index = -1;
  } else if (n > 0) {
    const int columns = std::max(ColumnCount(), 1), rows = std::max(RowCount(), 1);
    // Content coordinates are divided by the cell pitch, and points past the last column or row
    // map to the last one.
    const int column = std::min((x + FViewX) / std::max(FHorizBorder + FThumbWidth, 1), columns - 1);
    const int row = std::min((y + FViewY) / std::max(FVertBorder + FThumbHeight, 1), rows - 1);
    if (column >= 0 && row >= 0) {
      // With a grid width of 0 all entries are in one row, so the row is ignored.
      index = IndexAt(FGridWidth != 0 ? row : 0, column);
      // A point beyond the last entry of a partial row gives the last entry when region selection
      // is on, and -1 otherwise.
      if (index >= n) index = MultiSelectionOptions.Contains(iemoRegion) ? n - 1 : -1;
      if (index >= 0 && exact) {
        TIEImageInfo* e = Entry(index);
        const int cx = e->X - FViewX, cy = e->Y - FViewY;
        // An exact test rejects points in the border gap around the thumbnail.
        if (x < cx || y < cy || x >= cx + FThumbWidth || y >= cy + FThumbHeight) index = -1;
      }
    }
  }
  if (OnImageAtPos) OnImageAtPos(this, index, x, y);
  return index;
}

int TImageLibMView::EntryVisibility(int index) {
  TIEImageInfo* e = Entry(index);
  // An invalid index gives 0. Otherwise the result is whatever RectVisibility reports for the cell
  // against the client area.
  if (!e) return 0;
  RECT r{e->X - FViewX, e->Y - FViewY, e->X - FViewX + FThumbWidth, e->Y - FViewY + FThumbHeight};
  RECT c{0, 0, ClientW(), ClientH()};
  return RectVisibility(r, c);
}

void TImageLibMView::ScrollToSelected() {
  TIEImageInfo* e = Entry(FSelectedItem);
  // Scrolls by the least amount that brings the selected cell and its borders into view, giving
  // the left and top edges priority.
  if (!e || FDisplayMode == mdSingle) return;
  int x = FViewX, y = FViewY;
  const int cw = ClientW(), ch = ClientH();
  if (e->X - FHorizBorder < x) x = e->X - FHorizBorder;
  else if (e->X + FThumbWidth + FHorizBorder > x + cw) x = e->X + FThumbWidth + FHorizBorder - cw;
  if (e->Y - FVertBorder < y) y = e->Y - FVertBorder;
  else if (e->Y + FThumbHeight + FVertBorder > y + ch) y = e->Y + FThumbHeight + FVertBorder - ch;
  SetScroll(x, y);
}

// ---- selection ----

bool TImageLibMView::IsSelected(int index) {
  if (index == FSelectedItem && index >= 0) return true;
  return std::find(FMultiSelected.begin(), FMultiSelected.end(), index) != FMultiSelected.end();
}

void TImageLibMView::DoImageSelect(int index) {
  // Selection and view events reach handlers only while FInUserEvent is set, so changes made by
  // code fire none.
  if (FInUserEvent && OnImageSelect) OnImageSelect(this, index);
}

void TImageLibMView::DoImageDeselect(int index) {
  if (FInUserEvent && !FDestroying && OnImageDeselect) OnImageDeselect(this, index);
}

void TImageLibMView::DoViewChange(int change) {
  if (FInUserEvent && OnViewChange) OnViewChange(this, static_cast<TIEViewChange>(change));
}

void TImageLibMView::DoAfterEvent(int kind) {
  if (OnAfterEvent) OnAfterEvent(this, kind);
}

void TImageLibMView::DeselectAllInternal() {
  ReleaseCurrentBitmap();
  std::vector<int> was;
  was.swap(FMultiSelected);
  for (int i : was) DoImageDeselect(i);
}

void TImageLibMView::SelectInternal(int index) {
  // Nothing is selected during playback. The current bitmap is released first so edits are written
  // back to the old entry.
  if (!ValidIndex(index) || FPlaying) return;
  ReleaseCurrentBitmap();
  if (EnableMultiSelect) {
    // A plain select replaces the whole multi-selection and fires a deselect event for each item
    // that was in it.
    if (!FAddMode) {
      std::vector<int> was;
      was.swap(FMultiSelected);
      for (int i : was) DoImageDeselect(i);
    } else {
      auto it = std::find(FMultiSelected.begin(), FMultiSelected.end(), index);
      if (it != FMultiSelected.end()) {
        // In add mode, selecting an already selected entry removes it, unless iemoLeaveOneSelected
        // is set and it is the only one left.
        const bool keepOne = MultiSelectionOptions.Contains(iemoLeaveOneSelected) && FMultiSelected.size() == 1;
        if (!keepOne) {
          FMultiSelected.erase(it);
          DoImageDeselect(index);
          // Outside range mode, the removal stands and the current item becomes the last remaining
          // selection, or -1. In range mode the entry is added again just below.
          if (!FRangeMode) {
            FSelectedItem = FMultiSelected.empty() ? -1 : FMultiSelected.back();
            NotifyBitmapChange();
            return;
          }
        }
      }
    }
    if (std::find(FMultiSelected.begin(), FMultiSelected.end(), index) == FMultiSelected.end())
      FMultiSelected.push_back(index);
  }
  FSelectedItem = index;
  FCurrentBitmap = nullptr;
  NotifyBitmapChange();
  DoImageSelect(index);
}

void TImageLibMView::SelectIndex(int index) {
  if (!ValidIndex(index)) return;
  // Reselecting the current item does nothing unless in add mode, where it toggles.
  if (index == FSelectedItem && !FAddMode) return;
  SelectInternal(index);
  if (SelectOnScroll) ScrollToSelected();
  Relayout();
}

void TImageLibMView::Deselect() {
  DeselectAllInternal();
  FSelectedItem = -1;
}

void TImageLibMView::SelectRange(int from, int to) {
  // Every entry in the span (or, with regions, in the rectangle of rows and
  // columns) between the two, the end one left to the caller.
  const bool saveRange = FRangeMode, saveAdd = FAddMode;
  // Add and range modes make each SelectInternal call extend the selection. Their saved values are
  // restored at the end.
  FRangeMode = true;
  FAddMode = true;
  if (MultiSelectionOptions.Contains(iemoRegion)) {
    TIEImageInfo* a = Entry(from);
    TIEImageInfo* b = Entry(to);
    if (a && b) {
      const int r1 = std::min(a->row, b->row), r2 = std::max(a->row, b->row);
      const int c1 = std::min(a->col, b->col), c2 = std::max(a->col, b->col);
      for (int i = 0; i < ImageCount(); ++i) {
        TIEImageInfo* e = Entry(i);
        if (i != to && e->row >= r1 && e->row <= r2 && e->col >= c1 && e->col <= c2 && !IsSelected(i))
          SelectInternal(i);
      }
    }
  } else {
    const int lo = std::min(from, to), hi = std::max(from, to);
    // Only the entries strictly between the two ends are taken, then from. For example, 2 to 6
    // selects 3, 4, 5 and then 2, and 6 is left to the caller.
    for (int i = lo + 1; i < hi; ++i)
      if (!IsSelected(i)) SelectInternal(i);
    if (!IsSelected(from)) SelectInternal(from);
  }
  FRangeMode = saveRange;
  FAddMode = saveAdd;
}

void TImageLibMView::SelectRubberBand(int x1, int y1, int x2, int y2) {
  // Content coordinates; every entry whose cell meets the rectangle.
  Deselect();
  const bool saveAdd = FAddMode, saveRange = FRangeMode;
  FAddMode = true;
  FRangeMode = true;
  const int lx = std::min(x1, x2), rx = std::max(x1, x2), ty = std::min(y1, y2), by = std::max(y1, y2);
  for (int i = 0; i < ImageCount(); ++i) {
    TIEImageInfo* e = Entry(i);
    // Comparisons use <= and >=, so a cell that only touches the rectangle's edge counts.
    if (e->X <= rx && e->X + FThumbWidth >= lx && e->Y <= by && e->Y + FThumbHeight >= ty) SelectInternal(i);
  }
  FAddMode = saveAdd;
  FRangeMode = saveRange;
}

void TImageLibMView::SelectAt(int x, int y, TShiftState shift) {
  // Shift or Ctrl adds to the selection instead of replacing it. The flag is cleared again on
  // exit.
  FAddMode = shift.Contains(ssShift) || shift.Contains(ssCtrl);
  const bool moved = x != FPressX || y != FPressY;
  // A rubber band is used only when regions and multi-select are on and the pointer moved since
  // the press. Otherwise the exact cell under the point is taken.
  if (!MultiSelectionOptions.Contains(iemoRegion) || !moved || !EnableMultiSelect) {
    const int index = ImageAtPos(x, y, true);
    if (index >= 0) {
      // Shift extends from the current item to the clicked one.
      if (EnableMultiSelect && shift.Contains(ssShift) && FSelectedItem >= 0 && index != FSelectedItem)
        SelectRange(FSelectedItem, index);
      SelectInternal(index);
      if (FVisibleSelection) Relayout();
    }
  } else {
    // The band's start uses the scroll position from press time, so it stays anchored to content
    // while the view autoscrolls.
    SelectRubberBand(FPressX + FPressScrollX, FPressY + FPressScrollY, x + FViewX, y + FViewY);
    Relayout();
  }
  FAddMode = false;
}

void TImageLibMView::Navigate(TIEMNavigation direction) {
  const int n = ImageCount();
  if (n == 0) return;
  const int columns = std::max(ColumnCount(), 1);
  // A page is the number of columns times the full rows that fit the client, at least one row. For
  // example, height 400, thumb 80, border 10 gives 4 rows, and with 4 columns a page is 16.
  const int page = columns * std::max((ClientH() - FVertBorder) / std::max(FVertBorder + FThumbHeight, 1), 1);
  int cur = FSelectedItem;
  int next = cur;
  switch (direction) {
    case iedLeft: next = cur - 1; break;
    case iedRight: next = cur + 1; break;
    // With a grid width of 0 all entries are in one row, so up and down move by one.
    case iedUp: next = FGridWidth == 0 ? cur - 1 : cur - columns; break;
    case iedDown:
      if (FGridWidth == 0) next = cur + 1;
      else next = cur + columns < n ? cur + columns : cur;
      break;
    case iedHome: next = 0; break;
    case iedEnd: next = n - 1; break;
    case iedPageDown: next = std::min(cur + page, n - 1); break;
    case iedPageUp: next = std::max(cur - page, 0); break;
  }
  // Moves past either end are ignored. With nothing selected (-1), Right reaches entry 0, while
  // Left and Up are ignored.
  if (next < 0 || next >= n) return;
  const bool saveScroll = SelectOnScroll;
  SelectOnScroll = false;
  if (next != cur || FAddMode) SelectInternal(next);
  SelectOnScroll = saveScroll;
  if (EntryVisibility(next) != 2 && FDisplayMode == mdGrid) {
    TIEImageInfo* e = Entry(next);
    const bool topLeft =
        direction == iedLeft || direction == iedUp || direction == iedHome || direction == iedPageUp;
    // A new item that is not fully visible is scrolled to the top-left for backward moves and to
    // the bottom-right for forward ones.
    if (topLeft) SetScroll(e->X - FHorizBorder, e->Y - FVertBorder);
    else SetScroll(e->X + FThumbWidth + FHorizBorder - ClientW(), e->Y + FThumbHeight + FVertBorder - ClientH());
  }
}

// Asks for arrow keys, so the control gets them instead of dialog focus moving.
UINT TImageLibMView::DialogCode() { return DLGC_WANTARROWS; }

void TImageLibMView::KeyDown(WORD& key, TShiftState shift) {
  TIEView::KeyDown(key, shift);
  if (FPlaying || !FKeyInteract.Contains(mkiMoveSelected)) return;
  static const struct {
    WORD key;
    TIEMNavigation dir;
  } kKeys[] = {{VK_PRIOR, iedPageUp}, {VK_NEXT, iedPageDown}, {VK_END, iedEnd},   {VK_HOME, iedHome},
               {VK_LEFT, iedLeft},    {VK_UP, iedUp},         {VK_RIGHT, iedRight}, {VK_DOWN, iedDown}};
  for (const auto& k : kKeys) {
    if (k.key != key) continue;
    const bool modifier = shift.Contains(ssShift) || shift.Contains(ssCtrl);
    // Ctrl or Shift adds to the selection only when multi-select is enabled.
    FAddMode = EnableMultiSelect && modifier;
    FInUserEvent = true;
    if (FAddMode && shift.Contains(ssShift) && FAnchor >= 0) {
      // Shift extends from the anchor: the range is made again each step.
      const int before = FSelectedItem;
      // The move itself replaces the selection. The range from the anchor is then built again, so
      // going back past the anchor shrinks the range.
      FAddMode = false;
      Navigate(k.dir);
      const int now = FSelectedItem;
      if (now != before) {
        FAddMode = true;
        FRangeMode = true;
        SelectRange(FAnchor, now);
        if (!IsSelected(FAnchor)) SelectInternal(FAnchor);
        // Selecting the anchor made it current, so the moved-to item is made current again.
        FSelectedItem = now;
        FRangeMode = false;
      }
    } else {
      Navigate(k.dir);
    }
    DoViewChange(0);
    FInUserEvent = false;
    FAddMode = false;
    // Only an unmodified key moves the anchor. Shift and Ctrl keep it.
    if (!modifier) FAnchor = FSelectedItem;
    Relayout();
    // Setting the key to 0 marks a matched key as handled. DoAfterEvent still runs for every key,
    // matched or not.
    key = 0;
    break;
  }
  DoAfterEvent(2);
}

// ---- mouse ----

void TImageLibMView::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  TIEView::MouseDown(button, shift, x, y);
  // The press that comes right after a double click is skipped.
  if (FSkipNextPress) {
    FSkipNextPress = false;
    return;
  }
  if (CanFocus()) SetFocus();
  FMouseDownNow = true;
  SetMouseCapture(true);
  // The press point and scroll position are kept for drag-scrolling, rubber bands and autoscroll.
  FPressX = x, FPressY = y, FPressScrollX = FViewX, FPressScrollY = FViewY;
  FMouseX = x, FMouseY = y;
  FPressIndex = ImageAtPos(x, y, true);
  FLastMoveIndex = FPressIndex;
  FRangeSelectedDuringDrag = false;
  FPressChangedSelection = false;
  FInUserEvent = true;
  if (button == mbLeft && !MultiSelectionOptions.Contains(iemoSelectOnMouseUp) &&
      FMouseInteract.Contains(mmiSelect)) {
    // Shift-click replaces the selection with the range from the anchor to the pressed entry.
    if (EnableMultiSelect && shift.Contains(ssShift) && FAnchor >= 0 && FPressIndex >= 0) {
      Deselect();
      SelectRange(FAnchor, FPressIndex);
      FAddMode = true;
      SelectInternal(FPressIndex);
      FAddMode = false;
      FPressChangedSelection = true;
      Relayout();
    } else if (FPressIndex >= 0 && IsSelected(FPressIndex) && !shift.Contains(ssCtrl)) {
      // Pressing an already selected entry without Ctrl keeps the selection for a drag and moves
      // only the anchor.
      FAnchor = FPressIndex;  // a drag keeps the selection
      FPressChangedSelection = true;
    } else {
      FAnchor = FPressIndex >= 0 ? FPressIndex : FAnchor;
      SelectAt(x, y, shift);
      FPressChangedSelection = true;
    }
  }
  FInUserEvent = false;
  DoAfterEvent(0);
}

void TImageLibMView::AutoScrollStep(int x, int y) {
  const int cw = ClientW(), ch = ClientH();
  // Nothing scrolls until the pointer is more than the dead zone away from the press point on some
  // axis.
  if (std::abs(x - FPressX) <= kAutoScrollDeadZone && std::abs(y - FPressY) <= kAutoScrollDeadZone) return;
  int dx = 0, dy = 0;
  // Near an edge, or outside it while the mouse is captured, the view moves at least 10 pixels,
  // faster the further out the pointer is. For example, x=-40 gives (20+40)/3 = 20 to the left.
  if (x < kAutoScrollEdge) dx = -std::max((kAutoScrollEdge - x) / 3, 10);
  else if (x > cw - kAutoScrollEdge) dx = std::max((x - (cw - kAutoScrollEdge)) / 2, 10);
  if (y < kAutoScrollEdge) dy = -std::max((kAutoScrollEdge - y) / 3, 10);
  else if (y > ch - kAutoScrollEdge) dy = std::max((y - (ch - kAutoScrollEdge)) / 2, 10);
  if (dx == 0 && dy == 0) return;
  const int ox = FViewX, oy = FViewY;
  SetScroll(FViewX + dx, FViewY + dy);
  // Another step is posted only when the view actually moved, so the chain stops at the content's
  // edge.
  if ((FViewX != ox || FViewY != oy) && HandleAllocated()) PostMessage(Handle(), kIEMViewAutoScrollMsg, 0, 0);
}

void TImageLibMView::MouseMove(TShiftState shift, int x, int y) {
  TIEView::MouseMove(shift, x, y);
  FMouseX = x, FMouseY = y;
  if (!FMouseDownNow) return;
  FInUserEvent = true;
  if (FMouseInteract.Contains(mmiScroll)) {
    // Drag-scrolling moves the content with the pointer: dragging right by 30 lowers the scroll
    // position by 30 from where the press began.
    SetScroll(FPressScrollX - (x - FPressX), FPressScrollY - (y - FPressY));
  } else if (FMouseInteract.Contains(mmiSelect) && EnableMultiSelect) {
    // Without an exact test, border gaps count as the nearest cell. The range is rebuilt only when
    // the entry under the pointer changes.
    const int index = ImageAtPos(x, y, false);
    if (index >= 0 && index != FLastMoveIndex && FPressIndex >= 0) {
      FLastMoveIndex = index;
      Deselect();
      SelectRange(FPressIndex, index);
      FAddMode = true;
      SelectInternal(index);
      FAddMode = false;
      FRangeSelectedDuringDrag = true;
      Relayout();
    }
    AutoScrollStep(x, y);
  }
  FInUserEvent = false;
}

void TImageLibMView::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  TIEView::MouseUp(button, shift, x, y);
  if (!FMouseDownNow) return;
  FMouseDownNow = false;
  SetMouseCapture(false);
  FInUserEvent = true;
  if (button == mbLeft && FMouseInteract.Contains(mmiSelect)) {
    const bool onUp = MultiSelectionOptions.Contains(iemoSelectOnMouseUp);
    // In select-on-up mode, release selects unless a drag already made a range. Otherwise release
    // selects only when the press changed nothing. It also selects when a region rubber band began
    // on empty space and the pointer moved.
    if ((onUp && !FRangeSelectedDuringDrag) || (!onUp && !FPressChangedSelection)) SelectAt(x, y, shift);
    else if (!onUp && MultiSelectionOptions.Contains(iemoRegion) && EnableMultiSelect && FPressIndex < 0 &&
             (x != FPressX || y != FPressY))
      SelectAt(x, y, shift);
  }
  if (FMouseInteract.Contains(mmiScroll)) {
    SetScroll(FPressScrollX - (x - FPressX), FPressScrollY - (y - FPressY));
    DoViewChange(0);
  }
  FInUserEvent = false;
  DoAfterEvent(1);
}

void TImageLibMView::CancelMode() {
  // The press is dropped, and a drag-scroll that moved the view is reported as a view change.
  if (FMouseDownNow) {
    FMouseDownNow = false;
    if (FMouseInteract.Contains(mmiScroll) && (FViewX != FPressScrollX || FViewY != FPressScrollY)) {
      FInUserEvent = true;
      DoViewChange(0);
      FInUserEvent = false;
    }
  }
  TIEView::CancelMode();
}

void TImageLibMView::DblClick() {
  TIEView::DblClick();
  // The next MouseDown is ignored after a double click.
  FSkipNextPress = true;
}

// ---- playback ----

void TImageLibMView::SetDisplayMode(TIEMDisplayMode v) {
  // During playback the mode is only stored. SetPlaying(false) applies it.
  if (FPlaying) {
    FSavedDisplayMode = v;
    return;
  }
  FDisplayMode = v;
  Relayout(true);
}

void TImageLibMView::SetPlaying(bool value) {
  if (value == FPlaying) return;
  if (value) {
    // Playback needs at least one entry. The display mode and selection are saved and restored
    // when it stops.
    if (ImageCount() == 0) return;
    FSavedDisplayMode = FDisplayMode;
    FSavedSelected = FSelectedItem;
    Deselect();
    FDisplayMode = mdSingle;
    FPlaying = true;
    FFrame = 0;
    Relayout(true);
    PlayStep();
  } else {
    FPlaying = false;
    if (HandleAllocated()) KillTimer(Handle(), kPlayTimerId);
    FDisplayMode = FSavedDisplayMode;
    Relayout(true);
    // The saved selection is restored only if its index is still valid.
    if (ValidIndex(FSavedSelected)) SelectInternal(FSavedSelected);
  }
}

void TImageLibMView::PlayStep() {
  if (!FPlaying) return;
  const int n = ImageCount();
  if (n == 0) {
    SetPlaying(false);
    return;
  }
  // Wraps a frame index that became too large after entries were removed.
  if (FFrame >= n) FFrame = 0;
  if (OnPlayFrame) OnPlayFrame(this, FFrame);
  if (HandleAllocated()) Invalidate();
  // The shown frame stays on screen for its own display time.
  const double delay = ImageDelayTime(FFrame);
  if (HandleAllocated())
    SetTimer(Handle(), kPlayTimerId, UINT(std::max<int64_t>(int64_t(Round(delay)), 10)), nullptr);
}

void TImageLibMView::HandleTimer(TMessage& message) {
  message.Result = 0;
  if (message.WParam == kPlayTimerId) {
    if (FPlaying) {
      // After the last frame, playback wraps to 0, or stops when PlayLoop is off.
      if (++FFrame >= ImageCount()) {
        FFrame = 0;
        if (!PlayLoop) {
          SetPlaying(false);
          return;
        }
      }
      PlayStep();
    } else if (HandleAllocated()) KillTimer(Handle(), kPlayTimerId);
  }
}
