/*
 * Implements the GIF model's blocks: colour tables, the owning item list, the header, a frame's
 * pixel store and the trailer, plus stream helpers that read exact counts or throw. A colour table
 * keeps three bytes per entry; SortByUse is a fixed sequence whose counting, reserving and
 * remapping hooks the global and local tables fill in from the frames they serve. A frame may hold
 * its pixels in part (FPartial), in code order, with FFill standing for every pixel not yet read.
 * PixelAt and ReadRow read through that state, while RowAddress first makes the frame whole.
 * Changing a table drops the palettes and renderings built from it.
 */
#include "pictures/gif/gif_blocks.h"

#include <algorithm>
#include <cstring>

#include "pictures/gif/gif_extensions.h"
#include "pictures/gif/gif_image.h"
#include "pictures/gif/gif_reduction.h"
#include "platform/rtl/safe_save.h"

// ---- stream helpers ----

void ReadExact(TStream& stream, void* buffer, int64_t count, const char* what) {
  if (count <= 0) return;
  // Fewer bytes than asked is no end of a stream whose bytes are still coming.
  if (stream.ReadFull(buffer, count) != count) throw GIFException(gifmsg::kPrematureEnd, what);
}

bool ReadByteValue(TStream& stream, uint8_t& value) { return stream.Read(&value, 1) == 1; }

// Gives 0 at the end of the stream, so a 0 byte and a missing byte look alike; the bool overload
// tells them apart.
uint8_t ReadByteValue(TStream& stream) {
  uint8_t b = 0;
  return ReadByteValue(stream, b) ? b : 0;
}

void WriteByteValue(TStream& stream, uint8_t value) { stream.WriteBuffer(&value, 1); }

// ---- TGIFColorMap ----

void TGIFColorMap::Reset() {
  FEntries.clear();
  FEntryCount = 0;
  FEntryCapacity = 0;
  FSorted = false;
}

// Never shrinks. Up to 16 entries get 16, anything more is rounded up to a multiple of 32 and
// capped at 256; e.g. 17 gives 32 and 200 gives 224.
void TGIFColorMap::Reserve(int n) {
  if (n < FEntryCapacity) return;
  int capacity = n <= 16 ? 16 : (n + 31) / 32 * 32;
  capacity = std::min(capacity, 256);
  FEntries.resize(static_cast<size_t>(capacity) * 3);
  FEntryCapacity = capacity;
}

// The smallest b of at least 1 with 2^b >= count: 1 or 2 entries give 1, 3 gives 2, 5 gives 3, 256
// gives 8; an empty table gives 0.
int TGIFColorMap::IndexBits() const {
  if (FEntryCount == 0) return 0;
  int b = 1;
  while ((1 << b) < FEntryCount) ++b;
  return b;
}

// Takes the low byte as red, the next as green and the third as blue, and returns the new index. A
// full table of 256 throws, and any append clears FSorted.
int TGIFColorMap::AppendColor(uint32_t color) {
  if (FEntryCount >= 256) throw GIFException(gifmsg::kColorTableOverflow);
  if (FEntryCount + 1 > FEntryCapacity) Reserve(FEntryCount + 1);
  uint8_t* e = &FEntries[static_cast<size_t>(FEntryCount) * 3];
  e[0] = color & 0xFF;
  e[1] = (color >> 8) & 0xFF;
  e[2] = (color >> 16) & 0xFF;
  const int index = FEntryCount++;
  FSorted = false;
  NotifyChanged();
  return index;
}

int TGIFColorMap::FindOrAppendColor(uint32_t color) {
  const int i = FindColor(color);
  return i >= 0 ? i : AppendColor(color);
}

// Only the low 24 bits are compared. A sorted table is searched from the front, so the most-used
// duplicate wins; an unsorted one from the back, so the latest-appended duplicate wins. Absent
// gives -1.
int TGIFColorMap::FindColor(uint32_t color) const {
  color &= 0xFFFFFF;
  if (FSorted) {
    for (int i = 0; i < FEntryCount; ++i)
      if (RawColor(i) == color) return i;
  } else {
    for (int i = FEntryCount - 1; i >= 0; --i)
      if (RawColor(i) == color) return i;
  }
  return -1;
}

// Every later entry moves down one index; the resize restores the buffer to capacity times three
// bytes.
void TGIFColorMap::RemoveEntry(int index) {
  if (index < 0 || index >= FEntryCount) throw GIFException(gifmsg::kInvalidColorIndex);
  FEntries.erase(FEntries.begin() + index * 3, FEntries.begin() + index * 3 + 3);
  FEntries.resize(static_cast<size_t>(FEntryCapacity) * 3);
  --FEntryCount;
  FSorted = false;
  NotifyChanged();
}

// An out-of-range index warns and falls back to entry 0 instead of throwing; only an empty table
// throws.
uint32_t TGIFColorMap::ColorAt(int index) {
  if (index < 0 || index >= FEntryCount) {
    ReportWarning(1, gifmsg::kInvalidColorIndex);
    if (FEntryCount == 0) throw GIFException(gifmsg::kColorTableEmpty);
    return RawColor(0);
  }
  return RawColor(index);
}

void TGIFColorMap::CopyFromPalette(HPALETTE palette) {
  Reset();
  PALETTEENTRY entries[256];
  // A null palette yields zero entries; the table then stays empty but is still notified.
  const UINT n = palette ? GetPaletteEntries(palette, 0, 256, entries) : 0;
  if (n > 0) {
    Reserve(static_cast<int>(n));
    for (UINT i = 0; i < n; ++i) {
      FEntries[i * 3] = entries[i].peRed;
      FEntries[i * 3 + 1] = entries[i].peGreen;
      FEntries[i * 3 + 2] = entries[i].peBlue;
    }
    FEntryCount = static_cast<int>(n);
  }
  NotifyChanged();
}

void TGIFColorMap::CopyFromColorTable(const RGBQUAD* colors, int count) {
  Reset();
  count = std::clamp(count, 0, 256);
  if (count > 0) {
    Reserve(count);
    for (int i = 0; i < count; ++i) {
      FEntries[i * 3] = colors[i].rgbRed;
      FEntries[i * 3 + 1] = colors[i].rgbGreen;
      FEntries[i * 3 + 2] = colors[i].rgbBlue;
    }
    FEntryCount = count;
  }
  NotifyChanged();
}

void TGIFColorMap::CopyFromDeviceColors(HDC dc) {
  RGBQUAD colors[256];
  // With no DIB colour table in dc, n is 0 and the table ends empty.
  const UINT n = GetDIBColorTable(dc, 0, 256, colors);
  CopyFromColorTable(colors, static_cast<int>(n));
}

HPALETTE TGIFColorMap::MakePalette() const {
  if (FEntryCount == 0) return nullptr;
  std::vector<PALETTEENTRY> entries(FEntryCount);
  for (int i = 0; i < FEntryCount; ++i)
    entries[i] = {FEntries[i * 3], FEntries[i * 3 + 1], FEntries[i * 3 + 2], PC_NOCOLLAPSE};
  return MakePaletteOf(entries.data(), FEntryCount);
}

void TGIFColorMap::ReadEntries(TStream& stream, int n) {
  Reset();
  n = std::clamp(n, 0, 256);
  Reserve(n);
  // FEntryCount is set only after the read, so a short stream throws and leaves the table empty.
  ReadExact(stream, FEntries.data(), static_cast<int64_t>(n) * 3, "a colour table runs past the end");
  FEntryCount = n;
}

void TGIFColorMap::WriteEntries(TStream& stream) const {
  if (FEntryCount == 0) return;
  stream.WriteBuffer(FEntries.data(), static_cast<int64_t>(FEntryCount) * 3);
  // Written tables must hold a power of two of entries, so black entries pad up to 1 << IndexBits;
  // 5 entries write 15 bytes and then 9 bytes of black, 8 entries in all.
  const int padded = 1 << IndexBits();
  static const uint8_t black[3 * 256] = {};
  if (padded > FEntryCount) stream.WriteBuffer(black, static_cast<int64_t>(padded - FEntryCount) * 3);
}

void TGIFColorMap::Assign(TPersistent* source) {
  if (auto* map = dynamic_cast<TGIFColorMap*>(source)) {
    // Self-assignment does nothing; other sources go to the base class.
    if (map == this) return;
    FEntries = map->FEntries;
    FEntryCount = map->FEntryCount;
    FEntryCapacity = map->FEntryCapacity;
    FSorted = map->FSorted;
    NotifyChanged();
    return;
  }
  TPersistent::Assign(source);
}

// Counts pixels per index, reserves needed indices, sorts stably by count descending (ties keep
// order), remaps pixels and entries, then cuts the table at the first zero count. E.g. counts {5,
// 0, 9} sort to indices 2, 0, 1, so table maps 2→0, 0→1, 1→2, and the count becomes 2. Returns
// false only for 0 or 1 entries.
bool TGIFColorMap::SortByUse() {
  if (FEntryCount <= 1) return false;
  FSorted = true;
  std::vector<std::pair<int64_t, int>> pairs;
  CountColorUse(pairs);
  // A colour that the background or a transparent index names stays in the
  // table even when no pixel shows it, so the file keeps meaning what it did.
  MarkReservedIndices(pairs);
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  bool identity = true;
  for (int k = 0; k < FEntryCount; ++k)
    if (pairs[k].second != k) identity = false;
  // An unchanged order returns at once without notifying, and even unused entries stay.
  if (identity) return true;
  uint8_t table[256];
  // Indices past the table map to themselves, so a pixel naming no entry keeps its value.
  for (int k = 0; k < 256; ++k) table[k] = static_cast<uint8_t>(k);
  for (int k = 0; k < FEntryCount; ++k) table[pairs[k].second] = static_cast<uint8_t>(k);
  RemapPixels(table);
  std::vector<uint8_t> reordered(FEntries.size());
  for (int i = 0; i < FEntryCount; ++i) std::memcpy(&reordered[table[i] * 3], &FEntries[i * 3], 3);
  FEntries.swap(reordered);
  for (int k = 0; k < FEntryCount; ++k)
    if (pairs[k].first == 0) {
      FEntryCount = k;
      break;
    }
  NotifyChanged();
  return true;
}

namespace {

// Only indices below the table size are summed; an empty frame adds nothing.
void CountPixels(TGIFSubImage* frame, std::vector<std::pair<int64_t, int>>& pairs) {
  if (frame->IsEmpty()) return;
  int64_t counts[256] = {};
  frame->CountIndices(counts);
  for (size_t i = 0; i < pairs.size(); ++i) pairs[i].first += counts[i];
}

// The fill and the transparent index move with the pixels, and the rendering and mask, built from
// the old indices, are dropped.
void RemapFrame(TGIFSubImage* frame, const uint8_t* table) {
  frame->RemapIndices(table);
  if (frame->IsTransparent() && frame->ControlExtension())
    frame->ControlExtension()->SetTransparentEntry(table[frame->ControlExtension()->TransparentEntry()]);
  frame->DropRendering();
  frame->DropMask();
}

// A transparent index no pixel shows gets a count of 1, so the zero-count cut keeps it.
void ReserveTransparent(TGIFSubImage* frame, std::vector<std::pair<int64_t, int>>& pairs) {
  if (!frame->IsTransparent() || !frame->ControlExtension()) return;
  const int t = frame->ControlExtension()->TransparentEntry();
  if (t < static_cast<int>(pairs.size()) && pairs[t].first == 0) pairs[t].first = 1;
}

}  // namespace

// ---- TGIFGlobalColorMap ----

void TGIFGlobalColorMap::ReportWarning(int severity, const std::string& message) {
  if (FHeader->Image()) FHeader->Image()->Warning(this, severity, message);
}

// Only frames whose effective table is this one count; frames with a local table are skipped.
void TGIFGlobalColorMap::CountColorUse(std::vector<std::pair<int64_t, int>>& pairs) {
  pairs.assign(FEntryCount, {0, 0});
  for (int i = 0; i < FEntryCount; ++i) pairs[i].second = i;
  TGIFImage* image = FHeader->Image();
  if (!image) return;
  for (int i = 0; i < image->Frames().Count(); ++i) {
    TGIFSubImage* f = image->Frames()[i];
    if (&f->EffectiveColorMap() == this) CountPixels(f, pairs);
  }
}

void TGIFGlobalColorMap::MarkReservedIndices(std::vector<std::pair<int64_t, int>>& pairs) {
  const int bg = FHeader->ScreenBlock.BackgroundEntry;
  if (bg < static_cast<int>(pairs.size()) && pairs[bg].first == 0) pairs[bg].first = 1;
  TGIFImage* image = FHeader->Image();
  if (!image) return;
  for (int i = 0; i < image->Frames().Count(); ++i) {
    TGIFSubImage* f = image->Frames()[i];
    if (&f->EffectiveColorMap() == this) ReserveTransparent(f, pairs);
  }
}

void TGIFGlobalColorMap::RemapPixels(const uint8_t* table) {
  // The background goes through the full 256-entry table, so an index past the table keeps its
  // value.
  FHeader->ScreenBlock.BackgroundEntry = table[FHeader->ScreenBlock.BackgroundEntry];
  TGIFImage* image = FHeader->Image();
  if (!image) return;
  for (int i = 0; i < image->Frames().Count(); ++i) {
    TGIFSubImage* f = image->Frames()[i];
    if (&f->EffectiveColorMap() == this) RemapFrame(f, table);
  }
}

bool TGIFGlobalColorMap::SortByUse() {
  TGIFImage* image = FHeader->Image();
  // Without an image or any frame there are no pixels to count, so the sort is refused.
  if (!image || image->Frames().Count() == 0) return false;
  return TGIFColorMap::SortByUse();
}

void TGIFGlobalColorMap::NotifyChanged() {
  if (FHeader->Image()) FHeader->Image()->SetPalette(nullptr);
}

// ---- TGIFLocalColorMap ----

void TGIFLocalColorMap::ReportWarning(int severity, const std::string& message) {
  if (FFrame->Image()) FFrame->Image()->Warning(this, severity, message);
}

void TGIFLocalColorMap::CountColorUse(std::vector<std::pair<int64_t, int>>& pairs) {
  pairs.assign(FEntryCount, {0, 0});
  for (int i = 0; i < FEntryCount; ++i) pairs[i].second = i;
  CountPixels(FFrame, pairs);
}

void TGIFLocalColorMap::MarkReservedIndices(std::vector<std::pair<int64_t, int>>& pairs) {
  ReserveTransparent(FFrame, pairs);
}

void TGIFLocalColorMap::RemapPixels(const uint8_t* table) { RemapFrame(FFrame, table); }

// ReplacePalette also drops any rendering made with the old palette and tells the image.
void TGIFLocalColorMap::NotifyChanged() { FFrame->ReplacePalette(nullptr); }

// ---- TGIFItem, TGIFList ----

void TGIFItem::ReportWarning(int severity, const std::string& message) {
  if (FImage) FImage->Warning(this, severity, message);
}

void TGIFItem::SaveToFile(const std::string& fileName) {
  SaveFileThrough(fileName, [this](TStream& stream) { SaveToStream(stream); });
}

void TGIFItem::LoadFromFile(const std::string& fileName) {
  // Opened for reading, denying other writers while it loads.
  TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(stream);
}

void TGIFList::ReportWarning(int severity, const std::string& message) {
  if (FImage) FImage->Warning(this, severity, message);
}

void TGIFList::SaveToStream(TStream& stream) {
  for (auto& item : FItems) item->SaveToStream(stream);
}

TGIFItem* TGIFList::ItemAt(int index) const {
  // Throws EListError naming the index.
  if (index < 0 || index >= GetItemCount()) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  return FItems[index].get();
}

int TGIFList::AppendItem(std::unique_ptr<TGIFItem> item) {
  FItems.push_back(std::move(item));
  return GetItemCount() - 1;
}

void TGIFList::InsertItem(int index, std::unique_ptr<TGIFItem> item) {
  // An out-of-range position clamps to either end instead of throwing.
  index = std::clamp(index, 0, GetItemCount());
  FItems.insert(FItems.begin() + index, std::move(item));
}

void TGIFList::DeleteItem(int index) {
  // Throws on a bad index before anything moves; the item is then destroyed after it has left the
  // list.
  ItemAt(index);
  std::unique_ptr<TGIFItem> item = std::move(FItems[index]);
  FItems.erase(FItems.begin() + index);
}

// Not found gives nullptr and leaves the list alone; otherwise ownership passes to the caller.
std::unique_ptr<TGIFItem> TGIFList::RemoveItem(TGIFItem* item) {
  const int i = IndexOf(item);
  if (i < 0) return nullptr;
  std::unique_ptr<TGIFItem> p = std::move(FItems[i]);
  FItems.erase(FItems.begin() + i);
  return p;
}

void TGIFList::ClearItems() {
  // The items go first to last, each out of the list before it goes, as
  // deleting the first one over and over would take them; but a frame of a
  // million extensions (a few megabytes of comments) must not move the rest
  // of them down at every one.
  std::vector<std::unique_ptr<TGIFItem>> items;
  // After the swap FItems is already empty, so each destruction costs no shifting.
  items.swap(FItems);
  for (std::unique_ptr<TGIFItem>& item : items) item.reset();
}

int TGIFList::IndexOf(const TGIFItem* item) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].get() == item) return static_cast<int>(i);
  return -1;
}

void TGIFList::SetImage(TGIFImage* image) {
  FImage = image;
  for (auto& item : FItems) {
    item->SetImage(image);
    // A frame's extension list is reached only through this, so it needs the image too.
    if (auto* frame = dynamic_cast<TGIFSubImage*>(item.get())) frame->ExtensionBlocks().SetImage(image);
  }
}

// The list must hold only frames; the cast does not check.
TGIFSubImage* TGIFImageList::GetFrame(int index) const { return static_cast<TGIFSubImage*>(ItemAt(index)); }

TGIFExtension* TGIFExtensionList::GetExtensionAt(int index) const { return static_cast<TGIFExtension*>(ItemAt(index)); }

// ---- TGIFHeader ----

TGIFHeader::TGIFHeader(TGIFImage* image) : TGIFItem(image), FGlobalMap(std::make_unique<TGIFGlobalColorMap>(this)) {
  // The global table is made before Reset so Reset can clear it.
  Reset();
}

void TGIFHeader::Reset() {
  FGlobalMap->Reset();
  ScreenBlock = TGIFScreenBlock{};
}

void TGIFHeader::Assign(TPersistent* source) {
  // A header source copies both block and table; a bare colour table replaces only the global
  // table.
  if (auto* h = dynamic_cast<TGIFHeader*>(source)) {
    if (h == this) return;
    ScreenBlock = h->ScreenBlock;
    FGlobalMap->Assign(&h->GlobalMap());
    return;
  }
  if (auto* map = dynamic_cast<TGIFColorMap*>(source)) {
    FGlobalMap->Reset();
    FGlobalMap->Assign(map);
    return;
  }
  TGIFItem::Assign(source);
}

// 2 when the global table is sorted or a pixel aspect is set, otherwise 1.
int TGIFHeader::NeededVersion() { return FGlobalMap->Sorted() || ScreenBlock.PixelAspect != 0 ? 2 : 1; }

// Goes through ColorAt, so an out-of-range background warns and gives entry 0.
uint32_t TGIFHeader::BackgroundColor() { return FGlobalMap->ColorAt(ScreenBlock.BackgroundEntry); }

// ---- TGIFSubImage: the model ----

TGIFSubImage::TGIFSubImage(TGIFImage* image)
    : TGIFItem(image),
      FLocalMap(std::make_unique<TGIFLocalColorMap>(this)),
      FExtensions(std::make_unique<TGIFExtensionList>(image, this)) {}

TGIFSubImage::~TGIFSubImage() {
  // Extensions reach back into the frame as they go, so they go first.
  FExtensions->ClearItems();
  // The control extension lived in the list just cleared; the two GDI handles belong to the frame.
  FControlExtension = nullptr;
  FRenderedBitmap.reset();
  if (FTransparencyMask) DeleteObject(FTransparencyMask);
  if (FPaletteCache) DeleteObject(FPaletteCache);
}

void TGIFSubImage::Reset() {
  FExtensions->ClearItems();
  FLocalMap->Reset();
  FPixels.clear();
  // Releases the pixel memory, not just the count.
  FPixels.shrink_to_fit();
  FPartial = false;
  FFill = 0;
  ImageBlock.ImageWidth = 0;
  ImageBlock.ImageHeight = 0;
  FIsTransparent = false;
  FControlExtension = nullptr;
  DropRendering();
  DropMask();
}

// A partial frame with no pixels read yet is not empty; a zero side always is.
bool TGIFSubImage::IsEmpty() const { return (FPixels.empty() && !FPartial) || Width() == 0 || Height() == 0; }

int TGIFSubImage::BoundValue(int which) const {
  switch (which) {
    case 1: return Left();
    case 2: return Top();
    case 3: return Width();
    case 4: return Height();
    default: return 0;
  }
}

// Any other which is ignored; the rest go through PlaceFrame, so clamping and screen growth apply.
void TGIFSubImage::SetBoundValue(int which, int value) {
  int v[4] = {Left(), Top(), Width(), Height()};
  if (which < 1 || which > 4) return;
  v[which - 1] = value;
  PlaceFrame(v[0], v[1], v[2], v[3]);
}

namespace {

// The screen side that holds `reach` and every frame already there (a read file
// may hold frames past its screen, which the image's size check would refuse).
int ScreenExtent(TGIFImage* image, bool width, int reach) {
  for (int i = 0; i < image->Frames().Count(); ++i) {
    TGIFSubImage* f = image->Frames()[i];
    reach = std::max(reach, width ? f->Left() + f->Width() : f->Top() + f->Height());
  }
  // Capped at 65535, the largest side a 16-bit field holds.
  return std::min(reach, 65535);
}

}  // namespace

// Sides are clamped to 16 bits. A move alone keeps the pixels; a resize drops them with rendering
// and mask and allocates zeroed ones. A frame crossing the screen grows it to hold every frame,
// warning only if the screen had a size: a 100-wide screen with left 80 and width 50 warns and
// becomes 130.
void TGIFSubImage::PlaceFrame(int left, int top, int width, int height) {
  left = std::clamp(left, 0, 65535);
  top = std::clamp(top, 0, 65535);
  width = std::clamp(width, 0, 65535);
  height = std::clamp(height, 0, 65535);
  const bool resized = width != Width() || height != Height();
  ImageBlock.ImageLeft = static_cast<uint16_t>(left);
  ImageBlock.ImageTop = static_cast<uint16_t>(top);
  if (resized) {
    DropRendering();
    DropMask();
    FPixels.clear();
    ImageBlock.ImageWidth = static_cast<uint16_t>(width);
    ImageBlock.ImageHeight = static_cast<uint16_t>(height);
    AllocatePixels();
  }
  if (!FImage) return;
  bool warned = false;
  if (left + width > FImage->Width()) {
    if (FImage->Width() > 0) {
      ReportWarning(1, gifmsg::kImageWidthTooSmall);
      warned = true;
    }
    FImage->SetWidth(ScreenExtent(FImage, true, left + width));
  }
  if (top + height > FImage->Height()) {
    if (FImage->Height() > 0) {
      ReportWarning(1, gifmsg::kImageHeightTooSmall);
      warned = true;
    }
    FImage->SetHeight(ScreenExtent(FImage, false, top + height));
  }
  if (warned) ReportWarning(1, gifmsg::kExceedsScreen);
}

TRect TGIFSubImage::FrameRect() const { return TRect{Left(), Top(), Left() + Width(), Top() + Height()}; }

void TGIFSubImage::AllocatePixels() {
  FPixels.clear();
  FPartial = false;
  FFill = 0;
  FHeldRendering.reset();
  // 64-bit product: 65535 × 65535 would overflow int.
  const int64_t n = int64_t{Width()} * Height();
  if (n == 0) return;
  if (n > kGIFMaxFramePixels)
    throw GIFException(gifmsg::kFrameTooLarge, "a frame of more pixels than the reader holds");
  try {
    // Allocation failure becomes a GIFException rather than bad_alloc.
    FPixels.assign(static_cast<size_t>(n), 0);
  } catch (const std::bad_alloc&) {
    throw GIFException(gifmsg::kFrameTooLarge, "no memory for the frame");
  }
}

void TGIFSubImage::EnsurePixels() {
  // Allocates only when neither whole nor partial pixels exist; a zero-sized frame throws.
  if (!FPixels.empty() || FPartial) return;
  if (Width() == 0 || Height() == 0) throw GIFException(gifmsg::kImageEmpty);
  AllocatePixels();
}

void TGIFSubImage::ReleasePixels() {
  FPixels.clear();
  FPixels.shrink_to_fit();
  FPartial = false;
  FHeldRendering.reset();
}

// Maps the k-th stored row to its screen row over four passes: every 8th row from 0, every 8th
// from 4, every 4th from 2, every 2nd from 1. For height 10 the passes hold 2, 1, 2 and 5 rows, so
// k=3 gives row 2.
int GIFInterlacedRow(int k, int height) {
  const int pass0 = (height + 7) / 8, pass1 = (height + 3) / 8, pass2 = (height + 1) / 4;
  if (k < pass0) return 8 * k;
  k -= pass0;
  if (k < pass1) return 4 + 8 * k;
  k -= pass1;
  if (k < pass2) return 2 + 4 * k;
  return 1 + 2 * (k - pass2);
}

// The inverse of GIFInterlacedRow: for height 10, row 6 is stored at rank 2 + 1 + 1 = 4.
int GIFInterlacedRank(int y, int height) {
  const int pass0 = (height + 7) / 8, pass1 = (height + 3) / 8, pass2 = (height + 1) / 4;
  if (y % 8 == 0) return y / 8;
  if (y % 8 == 4) return pass0 + y / 8;
  if (y % 4 == 2) return pass0 + pass1 + y / 4;
  return pass0 + pass1 + pass2 + y / 2;
}

// Makes a partial frame whole: plain order appends FFill, interlaced order scatters each stored
// row to its screen row over a buffer of FFill. A short last stored row copies only what it holds.
void TGIFSubImage::MakeWhole() {
  if (!FPartial) return;
  const size_t w = static_cast<size_t>(Width());
  const int64_t n = int64_t{Width()} * Height();
  if (n > kGIFMaxFramePixels)
    throw GIFException(gifmsg::kFrameTooLarge, "a frame of more pixels than the reader holds");
  try {
    if (!IsInterlaced()) {
      // The codes' order is the rows' order: the fill goes behind what they gave.
      FPixels.resize(static_cast<size_t>(n), FFill);
    } else {
      std::vector<uint8_t> whole(static_cast<size_t>(n), FFill);
      const size_t held = FPixels.size();
      for (size_t k = 0, at = 0; at < held; ++k, at += w)
        std::memcpy(&whole[static_cast<size_t>(GIFInterlacedRow(static_cast<int>(k), Height())) * w], &FPixels[at],
                    std::min(w, held - at));
      FPixels.swap(whole);
    }
  } catch (const std::bad_alloc&) {
    throw GIFException(gifmsg::kFrameTooLarge, "no memory for the frame");
  }
  FPartial = false;
  FHeldRendering.reset();
}

uint8_t* TGIFSubImage::RowAddress(int y) {
  if (y < 0 || y >= Height()) throw GIFException(gifmsg::kInvalidPixelCoordinates);
  // Makes the frame whole before allocating, so a caller writing through the row never sees
  // partial storage.
  MakeWhole();
  EnsurePixels();
  return FPixels.data() + static_cast<size_t>(y) * Width();
}

uint8_t TGIFSubImage::PixelAt(int x, int y) {
  if (x < 0 || x >= Width()) throw GIFException(gifmsg::kInvalidPixelCoordinates);
  if (y < 0 || y >= Height()) throw GIFException(gifmsg::kInvalidPixelCoordinates);
  if (!FPartial) return RowAddress(y)[x];
  // A partial frame is read without making it whole: the row's stored rank locates it, and a pixel
  // not yet read gives FFill.
  const size_t rank = static_cast<size_t>(IsInterlaced() ? GIFInterlacedRank(y, Height()) : y);
  const size_t at = rank * static_cast<size_t>(Width()) + static_cast<size_t>(x);
  return at < FPixels.size() ? FPixels[at] : FFill;
}

// Never alters the frame. Returns a pointer into FPixels when the row is all there; otherwise
// fills scratch, which needs Width() bytes: zeros for a whole frame, held bytes then FFill for a
// partial one. y is not range-checked.
const uint8_t* TGIFSubImage::ReadRow(int y, uint8_t* scratch) const {
  const size_t w = static_cast<size_t>(Width());
  if (!FPartial) {
    if (FPixels.size() >= (static_cast<size_t>(y) + 1) * w) return FPixels.data() + static_cast<size_t>(y) * w;
    std::memset(scratch, 0, w);
    return scratch;
  }
  const size_t start = static_cast<size_t>(IsInterlaced() ? GIFInterlacedRank(y, Height()) : y) * w;
  const size_t held = FPixels.size();
  if (start + w <= held) return FPixels.data() + start;
  const size_t have = start < held ? held - start : 0;
  if (have) std::memcpy(scratch, FPixels.data() + start, have);
  std::memset(scratch + have, FFill, w - have);
  return scratch;
}

bool TGIFSubImage::UsesIndex(uint8_t index) const {
  // Unread pixels of a partial frame stand for FFill.
  if (FPartial && FFill == index) return true;
  return std::find(FPixels.begin(), FPixels.end(), index) != FPixels.end();
}

// Adds to counts, so the caller zeroes them. A partial 10×10 frame with 30 pixels held adds 70 to
// FFill's entry.
void TGIFSubImage::CountIndices(int64_t counts[256]) const {
  for (uint8_t p : FPixels) ++counts[p];
  if (FPartial) counts[FFill] += int64_t{Width()} * Height() - static_cast<int64_t>(FPixels.size());
}

// table needs 256 entries, since any byte may index it.
void TGIFSubImage::RemapIndices(const uint8_t* table) {
  for (uint8_t& p : FPixels) p = table[p];
  FFill = table[FFill];
}

TGIFColorMap& TGIFSubImage::EffectiveColorMap() {
  // The local table is used unless it is empty and the image has a non-empty global one; with
  // neither, the empty local table is returned.
  if (FLocalMap->EntryCount() == 0 && FImage && FImage->GlobalColorMap().EntryCount() > 0)
    return FImage->GlobalColorMap();
  return *FLocalMap;
}

void TGIFSubImage::SetInterlaced(bool value) {
  // A frame held in part keeps its pixels in the order the flag gave them.
  if (value != IsInterlaced()) MakeWhole();
  // 0x40 is the image descriptor's interlace bit.
  ImageBlock.Flags = static_cast<uint8_t>(value ? ImageBlock.Flags | 0x40 : ImageBlock.Flags & ~0x40);
}

// 2 when the local table is sorted or the frame carries any extension.
int TGIFSubImage::NeededVersion() { return FLocalMap->Sorted() || FExtensions->Count() > 0 ? 2 : 1; }

int TGIFSubImage::TransparentIndex() const {
  // 0 when the frame has no control extension.
  return FControlExtension ? FControlExtension->TransparentEntry() : 0;
}

// Tries the rendered bitmap's palette, then the cache, then builds one: a colour cube while
// dithering, else from the local table. With no local table the image's palette is returned and
// not cached.
HPALETTE TGIFSubImage::FramePalette() {
  if (FRenderedBitmap && FRenderedBitmap->HandleAllocated())
    if (HPALETTE p = FRenderedBitmap->GetPalette()) return p;
  if (FPaletteCache) return FPaletteCache;
  if (FImage && FImage->GetDitherActive()) {
    FPaletteCache = MakeCubePalette();
  } else if (FLocalMap->EntryCount() == 0) {
    return FImage ? FImage->GetPalette() : nullptr;
  } else {
    FPaletteCache = FLocalMap->MakePalette();
  }
  return FPaletteCache;
}

void TGIFSubImage::ReplacePalette(HPALETTE palette) {
  if (palette == FPaletteCache) return;
  // The frame owns the cached handle, so the old one is deleted here.
  if (FPaletteCache) DeleteObject(FPaletteCache);
  FPaletteCache = palette;
  // The pieces of a frame held in part were rendered with the colours it had.
  if ((FRenderedBitmap && FRenderedBitmap->HandleAllocated() && FRenderedBitmap->GetPalette() != palette) ||
      FHeldRendering) {
    DropRendering();
    if (FImage) {
      FImage->SetPaletteModified(true);
      FImage->NotifyChanged(this);
    }
  }
}

bool TGIFSubImage::EnsureMask() {
  // The mask is made as a side effect of rendering, so a pending transparent frame is rendered
  // again to get it.
  if (FMaskPending && FIsTransparent) {
    DropRendering();
    GetRendering();
  }
  return FTransparencyMask != nullptr;
}

void TGIFSubImage::DropRendering() {
  FRenderedBitmap.reset();
  FHeldRendering.reset();
}

void TGIFSubImage::CreateEmptyBitmap() { FRenderedBitmap = std::make_unique<TBitmap>(); }

void TGIFSubImage::DropMask() {
  if (FTransparencyMask) DeleteObject(FTransparencyMask);
  FTransparencyMask = nullptr;
  // Pending makes EnsureMask rebuild the mask next time.
  FMaskPending = true;
  // The pieces of a frame held in part carry their masks.
  FHeldRendering.reset();
}

TGIFHeldRendering::~TGIFHeldRendering() {
  // Each piece owns its mask handle.
  for (Piece* p : {&rows, &tail, &fill})
    if (p->mask) DeleteObject(p->mask);
}

// ---- TGIFTrailer ----

void TGIFTrailer::SaveToStream(TStream& stream) { WriteByteValue(stream, 0x3B); }

void TGIFTrailer::LoadFromStream(TStream& stream) {
  uint8_t b = 0;
  // A stream that ends here is accepted silently; only a different byte warns.
  if (ReadByteValue(stream, b) && b != 0x3B) ReportWarning(1, gifmsg::kInvalidTrailer);
}
