/*
 * Keeps a list of parameter sets in step with an attached thumbnail grid and feeds acquired
 * pictures into that grid. Attaching registers a change handler and a free notification on the
 * view. OnViewChanged then replays each grid insert, delete, move or exchange on FParams.
 * DoAcquireBitmap places each acquired picture at FInsertPosition, stores its DPI in the matching
 * set and advances the position.
 */
#include "imaging/views/multi_image_io.h"

#include <algorithm>

#include "imaging/core/ie_bitmap.h"
#include "imaging/io/image_lib_io.h"
#include "imaging/io/io_params.h"
#include "imaging/io/wia_on_first_use.h"
#include "imaging/views/thumb_grid.h"

TImageLibMIO::TImageLibMIO(TComponent* owner) : TComponent(owner) {
  FAcquireParams = new TIEAcquireParams(this);
  FTwainParams = new TIETwainParams(this);
  FDcimAcquire = new TIEDcimAcquire(this);
}

TImageLibMIO::~TImageLibMIO() {
  // Unregistering first stops the grid from calling the change handler, which captures this, once
  // destruction has begun.
  Unregister();
  while (!FParams.empty()) FParams.pop_back();
}

TImageLibMView* TImageLibMIO::Grid() { return dynamic_cast<TImageLibMView*>(FAttachedMView); }

void TImageLibMIO::Unregister() {
  if (FAttachedMView) {
    FAttachedMView->RemoveBitmapChangeHandler(FChangeHandle);
    FAttachedMView->RemoveFreeNotification(this);
  }
  FChangeHandle = nullptr;
  FAttachedMView = nullptr;
}

void TImageLibMIO::SetAttachedMView(TIEView* view) {
  Unregister();
  FAttachedMView = view;
  if (!view) return;
  view->FreeNotification(this);
  FChangeHandle = view->AddBitmapChangeHandler(
      [this](TObject*, TIEViewLink* v, int kind) { OnViewChanged(dynamic_cast<TIEView*>(v), kind); }, this);
  // Pads with empty parameter sets until there is one per grid image; sets already beyond that
  // count are kept, not trimmed.
  if (TImageLibMView* grid = Grid())
    while (ParamsCount() < grid->ImageCount()) FParams.push_back(std::make_unique<TIOParamsVals>(nullptr));
}

void TImageLibMIO::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == opRemove && component == FAttachedMView) Unregister();
}

void TImageLibMIO::OnViewChanged(TIEView* view, int kind) {
  (void)view;
  if (kind == 1) {
    // The grid is going away: its handler list is being emptied already.
    FChangeHandle = nullptr;
    FAttachedMView = nullptr;
    return;
  }
  TImageLibMView* grid = Grid();
  if (!grid) return;
  // Mirrors the grid's last list edit on FParams so that index i keeps describing entry i; codes
  // other than 1 to 4 change nothing.
  switch (grid->LastChange()) {
    case 1: InsertParams(grid->LastChangeIndex()); break;
    case 2: DeleteParams(grid->LastChangeIndex()); break;
    case 3: MoveParams(grid->LastChangeIndex(), grid->LastChangeIndex2()); break;
    case 4: ExchangeParams(grid->LastChangeIndex(), grid->LastChangeIndex2()); break;
    default: break;
  }
}

TIOParamsVals* TImageLibMIO::ParamsAt(int index) {
  if (index < 0 || index >= ParamsCount()) return nullptr;
  return FParams[static_cast<size_t>(index)].get();
}

void TImageLibMIO::InsertParams(int index) {
  auto p = std::make_unique<TIOParamsVals>(nullptr);
  if (!FParams.empty()) {
    // The new set copies save options from the entry at index, or from the last entry when index
    // is out of range; e.g. with 3 sets and index 5 it copies set 2 and is appended as set 3. An
    // empty list gives default options.
    const int from = index >= 0 && index < ParamsCount() ? index : ParamsCount() - 1;
    p->AssignSaveOptions(FParams[static_cast<size_t>(from)].get());
  }
  if (index >= 0 && index < ParamsCount()) FParams.insert(FParams.begin() + index, std::move(p));
  else FParams.push_back(std::move(p));
}

void TImageLibMIO::DeleteParams(int index) {
  if (index >= 0 && index < ParamsCount()) FParams.erase(FParams.begin() + index);
}

void TImageLibMIO::MoveParams(int index, int newIndex) {
  if (index < 0 || index >= ParamsCount() || newIndex < 0 || index == newIndex) return;
  auto p = std::move(FParams[static_cast<size_t>(index)]);
  FParams.erase(FParams.begin() + index);
  // After the erase, a target at or past the end appends: with 4 sets, moving 0 to 3 leaves 3 sets
  // and pushes back, so the set ends at index 3.
  if (newIndex >= ParamsCount()) FParams.push_back(std::move(p));
  else FParams.insert(FParams.begin() + newIndex, std::move(p));
}

void TImageLibMIO::ExchangeParams(int a, int b) {
  if (a < 0 || b < 0 || a >= ParamsCount() || b >= ParamsCount()) return;
  std::swap(FParams[static_cast<size_t>(a)], FParams[static_cast<size_t>(b)]);
}

void TImageLibMIO::DoFinishWork() {
  if (OnProgress) OnProgress(this, 100);
  if (OnFinishWork) OnFinishWork(this);
}

void TImageLibMIO::DoAcquireBitmap(TIEBitmap* bitmap, TIOParamsVals*& params, int dpiX, int dpiY) {
  bool handled = false;
  if (OnAcquireBitmap) OnAcquireBitmap(this, bitmap, handled);
  TImageLibMView* grid = Grid();
  // An OnAcquireBitmap handler that sets handled keeps the picture out of the grid, and params is
  // then left as the caller passed it.
  if (handled || !grid || !bitmap) return;
  // Pulls a stale position into 0..ImageCount; e.g. 7 with 5 images becomes 5, which is an append.
  FInsertPosition = std::clamp(FInsertPosition, 0, grid->ImageCount());
  const int at = FInsertPosition;
  grid->InsertEntry(at);
  // Through the reference, the caller's params becomes the set at the new position, or null when
  // there is none there.
  params = ParamsAt(at);
  if (params && dpiX != 0 && dpiY != 0) {
    params->SetDpiX(dpiX);
    params->SetDpiY(dpiY);
  }
  std::unique_ptr<TIEBitmap> square;
  // With AutoAdjustDPI the grid gets a resampled copy, and square releases that copy when this
  // call returns.
  if (AutoAdjustDPI && params) square = ResampleToSquareDPI(*bitmap, *params, FilteredAdjustDPI);
  grid->SetImage(at, square ? square.get() : bitmap);
  grid->SetImageDelayTime(at, 100);
  if (OnAfterAcquireBitmap) OnAfterAcquireBitmap(this, at);
  // Successive pages land in order: starting at 2, three pictures go to 2, 3 and 4.
  ++FInsertPosition;
}

void TImageLibMIO::DoAcquireClose() {
  FAcquiring = false;
  if (OnAcquireClose) OnAcquireClose(this);
}

TIEWia* TImageLibMIO::GetWIAParams() {
  return WiaOnFirstUse(FWia, this, [this](int percentage) { return WIAProgress(percentage); });
}

bool TImageLibMIO::WIAProgress(int percentage) {
  if (OnProgress) OnProgress(this, percentage);
  return !Aborting;
}
