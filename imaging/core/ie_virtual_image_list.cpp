/*
 * Keeps many images in one growing store, in memory or in a file, and opens a mapped window onto
 * an image only while it is in use. Each image is a record, and its address is the handle; the
 * record holds the offset and size of its block. A block holds the rows bottom row first, each
 * padded to the aligned row length, then a 768-byte palette for ie8p, then, for alpha, one flag
 * byte and 8-bit alpha rows. AllocateSpace places blocks first-fit in released space or at the
 * end. MapImage keeps windows in least-recently-used order, and GetBitmap lends counted bitmaps
 * until ReleaseBitmap. Public methods take the recursive lock because they call one another while
 * holding it.
 */
#include "imaging/core/ie_virtual_image_list.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_helpers.h"
#include "imaging/core/ie_memory.h"

namespace {

// Room for a paletted image's palette, 256 entries of 3 bytes. It is stored whole even when the
// bitmap's palette is shorter.
constexpr int64_t kPaletteBytes = 768;

// Stored row length. The bytes past UsedRowBytes are alignment padding, which CopyBitmapIn zeroes.
int64_t RowBytes(int width, int bitsPerPixel) { return AlignedRowLength(width, bitsPerPixel, 32); }

// Bytes of the pixel rows alone, which is also the offset where the palette starts in the block.
int64_t RowsSize(const TIEVirtualImage& r) { return int64_t(r.height) * RowBytes(r.width, r.bitsPerPixel); }

// Bytes the palette takes in the block, 768 for ie8p and 0 otherwise. The alpha flag byte follows
// it.
int64_t PaletteSize(const TIEVirtualImage& r) { return r.pixelFormat == ie8p ? kPaletteBytes : 0; }

// Bytes of one row that hold pixels; the rest is alignment that may differ
// between the bitmap and the store.
int64_t UsedRowBytes(int width, int bitsPerPixel) { return (int64_t(width) * bitsPerPixel + 7) / 8; }

// A bitmap whose rows lie in one memory block, bottom row first, so the bytes
// from its bottom row upward are the whole picture.
bool IsSingleBlock(TIEBitmap& b) {
  // GetBitmap refuses a bitmap that fails this test, and ImageBits and ImageAlphaBits return nil
  // for one.
  return b.Location() == ieMemory && b.SegmentCount() == 0 && !b.TopDown() && !b.IsVirtual();
}

}  // namespace

// The store object starts empty. InitStorage then opens it at FGrowthStep bytes, passing
// filePrefix and useFile on to AllocateFile.
TIEVirtualImageList::TIEVirtualImageList(const std::string& filePrefix, bool useFile)
    : FStore(std::make_unique<TIEFileBuffer>()), FUseFile(useFile), FFilePrefix(filePrefix) {
  InitStorage();
}

// Frees every record and lent bitmap, then the store. Handles and lent bitmaps are invalid
// afterwards.
TIEVirtualImageList::~TIEVirtualImageList() { DoneStorage(); }

// Block size for an image: height rows of RowBytes, plus 768 for ie8p, plus, with alpha, one flag
// byte and height 8-bit rows. For a 100 x 50 ie8p image with alpha, whose rows take R bytes and
// alpha rows A bytes, it is 50R + 768 + 50A + 1.
int64_t TIEVirtualImageList::StoredSize(int width, int height, int bitsPerPixel, TIEBitmapFormat format,
                                        bool hasAlpha) {
  int64_t needed = int64_t(height) * RowBytes(width, bitsPerPixel);
  if (format == ie8p) needed += kPaletteBytes;
  if (hasAlpha) needed += int64_t(height) * RowBytes(width, 8) + 1;
  return needed;
}

// ---- storage ----

void TIEVirtualImageList::InitStorage() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  // A fresh store is FGrowthStep bytes with nothing placed in it. ResizeBuffer opens it because it
  // is not yet allocated.
  FStoreSize = FGrowthStep;
  FAllocationEnd = 0;
  FMappedCount = 0;
  FLastAllocation = 0;
  ResizeBuffer();
}

void TIEVirtualImageList::DoneStorage() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  // ClearAll closes the store before reset drops it.
  ClearAll();
  FStore.reset();
}

// Sets the store to FStoreSize bytes. An open store is resized in place, so block offsets stay
// valid; a closed one is opened anew with no images. Either way the free list is emptied, so
// blocks released earlier are not reused after a resize.
bool TIEVirtualImageList::ResizeBuffer() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  FFreeBlocks.clear();
  if (FStore->IsAllocated()) {
    // Windows onto the store are closed before its size changes. Pointers handed out earlier by
    // ImageBits, ImagePalette or ImageAlphaBits stop pointing at their images here.
    UnmapAll();
    // A store that cannot grow (no memory, a file-size limit, a full disk)
    // keeps its size and its images; the caller learns of it from the result.
    if (IEAllocationRefused(FStoreSize)) return false;
    try {
      FStore->SetSize(FStoreSize);
    } catch (const std::exception&) {
      return false;
    }
    return true;
  }
  // A store that is not open holds no images, so ClearAll drops any records before AllocateFile
  // opens it at FStoreSize.
  ClearAll();
  return FStore->AllocateFile(FFilePrefix, FUseFile, FStoreSize);
}

void TIEVirtualImageList::ClearAll() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  while (!FImages.empty()) FreeImageAt(static_cast<int>(FImages.size()) - 1, true);
  FMappedImages.clear();
  FMappedCount = 0;
  FFreeBlocks.clear();
  FCheckedOut.clear();
  if (FStore) FStore->Close();
  FAllocationEnd = 0;
}

// ---- mapping ----

bool TIEVirtualImageList::MapImage(TIEVirtualImageHandle handle, uint8_t access) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  // access is used as bits, 1 for reading and 2 for writing. Callers pass 1 to read, 2 for a new
  // block and 3 to rewrite.
  if (!handle || !FStore->IsAllocated()) return false;
  // A window asked for reading is a read-only one: a window open for writing
  // is written back and opened again for reading, so what it held is in the
  // store and nothing read later writes over it. A write request takes a
  // window that can write already.
  const bool reading = access == 1;
  // A window opened with 3 satisfies a request for 2 or 3. A request for 1 reopens it read-only.
  if (handle->mapped && (reading ? handle->access == 1 : (handle->access & access) == access)) {
    // Already open with what is asked: it becomes the most recently used.
    auto it = std::find(FMappedImages.begin(), FMappedImages.end(), handle);
    if (it != FMappedImages.end()) FMappedImages.erase(it);
    FMappedImages.push_back(handle);
    return true;
  }
  uint8_t wanted = access;
  if (handle->mapped) {
    // A window that becomes writable keeps what it showed: it reads the store too.
    if (!reading) wanted = static_cast<uint8_t>(wanted | 1);
    UnmapImage(handle);
  }
  while (FMappedCount > FMaxMapped && !FMappedImages.empty()) UnmapOldest();
  // The window covers the whole block, handle->size bytes from handle->offset. When Map gives nil,
  // the handle stays unmapped.
  uint8_t* window = FStore->Map(wanted, handle->size, handle->offset);
  if (!window) return false;
  handle->mapped = window;
  handle->access = wanted;
  ++FMappedCount;
  // The back of FMappedImages is the most recent use.
  FMappedImages.push_back(handle);
  return true;
}

// Takes no lock; every caller already holds FLock.
void TIEVirtualImageList::UnmapImage(TIEVirtualImageHandle handle) {
  if (!handle || !handle->mapped) return;
  FStore->Unmap(handle->mapped);
  handle->mapped = nullptr;
  handle->access = 0;
  auto it = std::find(FMappedImages.begin(), FMappedImages.end(), handle);
  if (it != FMappedImages.end()) FMappedImages.erase(it);
  --FMappedCount;
}

void TIEVirtualImageList::UnmapOldest() {
  if (!FMappedImages.empty()) UnmapImage(FMappedImages.front());
}

void TIEVirtualImageList::UnmapAll() {
  while (!FMappedImages.empty()) UnmapImage(FMappedImages.front());
  FMappedCount = 0;
}

// ---- space ----

void TIEVirtualImageList::MergeFreeBlocks() {
  // Only neighbours in the list are joined: blocks are appended in order of
  // release, so a run of deletions in store order merges.
  size_t i = 0;
  // With {0,100},{100,50},{300,20}, the first two join into {0,150} and i stays put, so a further
  // abutting block is absorbed too. {100,50} listed before {0,100} would stay apart.
  while (i + 1 < FFreeBlocks.size()) {
    TFreeBlock& a = FFreeBlocks[i];
    const TFreeBlock& b = FFreeBlocks[i + 1];
    if (a.offset + a.size == b.offset) {
      a.size += b.size;
      FFreeBlocks.erase(FFreeBlocks.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    } else {
      ++i;
    }
  }
}

// Takes the first free block large enough, or else the end of the store, growing the store when
// the end would pass FStoreSize. It fills record with the block and the image's shape, then opens
// a write window for the copy that follows.
bool TIEVirtualImageList::AllocateSpace(TIEVirtualImageHandle record, int width, int height, int bitsPerPixel,
                                        TIEBitmapFormat format, bool hasAlpha) {
  // Zero width or height is accepted and gives a block of only the palette and flag byte, if any.
  if (width < 0 || height < 0 || bitsPerPixel <= 0) return false;
  if (!FStore->IsAllocated() && !ResizeBuffer()) return false;
  const int64_t needed = StoredSize(width, height, bitsPerPixel, format, hasAlpha);
  // Merging first lets neighbouring released blocks serve an image that neither could hold alone.
  MergeFreeBlocks();
  int64_t offset = -1;
  int freeIndex = -1;
  TFreeBlock taken{};
  for (size_t i = 0; i < FFreeBlocks.size(); ++i)
    if (FFreeBlocks[i].size >= needed) {
      freeIndex = static_cast<int>(i);
      break;
    }
  if (freeIndex >= 0) {
    TFreeBlock& block = FFreeBlocks[static_cast<size_t>(freeIndex)];
    taken = block;
    offset = block.offset;
    // Example: a 1000-byte free block at 4000 serving 600 bytes becomes a 400-byte block at 4600.
    // An exact fit leaves the list.
    if (block.size > needed) {
      block.offset += needed;
      block.size -= needed;
    } else {
      FFreeBlocks.erase(FFreeBlocks.begin() + freeIndex);
    }
  } else {
    // Bounds needed to a quarter of the int64 range, keeping the additions below in range.
    if (needed > std::numeric_limits<int64_t>::max() / 4) return false;
    // A block larger than the step raises the step to the block plus the previous request, so one
    // growth always fits it. With a step of 1000, a previous request of 400 and 1500 needed now,
    // the step becomes 1900.
    if (needed > FGrowthStep) FGrowthStep = needed + FLastAllocation;
    FLastAllocation = needed;
    if (FAllocationEnd + needed > FStoreSize) {
      const int64_t previous = FStoreSize;
      // Growing goes through ResizeBuffer, which closes every window and empties the free list. On
      // failure the size is put back and the images keep their bytes.
      FStoreSize += FGrowthStep;
      if (!ResizeBuffer()) {
        FStoreSize = previous;
        return false;
      }
    }
    offset = FAllocationEnd;
  }
  record->offset = offset;
  record->size = needed;
  record->mapped = nullptr;
  record->access = 0;
  record->checkedOut = 0;
  record->originalWidth = width;
  record->originalHeight = height;
  record->width = width;
  record->height = height;
  record->hasAlpha = hasAlpha ? 1 : 0;
  record->bitsPerPixel = bitsPerPixel;
  record->pixelFormat = format;
  // The new block is opened for writing, and the window stays open for the caller's copy.
  if (!MapImage(record, 2)) {
    // The block goes back where it was; the end of the store did not move.
    if (freeIndex >= 0) {
      // taken.size > needed means the block was shrunk in place at freeIndex; otherwise it was
      // erased and is inserted back there.
      if (taken.size > needed) {
        FFreeBlocks[static_cast<size_t>(freeIndex)] = taken;
      } else {
        FFreeBlocks.insert(FFreeBlocks.begin() + freeIndex, taken);
      }
    }
    record->size = 0;
    return false;
  }
  // The end moves only when the block came from the end and its window opened.
  if (freeIndex < 0) FAllocationEnd = offset + needed;
  return true;
}

// ---- images ----

TIEVirtualImageHandle TIEVirtualImageList::AddImage(int width, int height, int bitsPerPixel,
                                                    TIEBitmapFormat format, bool hasAlpha) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  // The record is owned here until space is found and freed on failure. On success FImages keeps
  // it, the caller gets its address as the handle, and only FreeImageAt deletes it.
  auto record = std::make_unique<TIEVirtualImage>();
  if (!AllocateSpace(record.get(), width, height, bitsPerPixel, format, hasAlpha)) return nullptr;
  FImages.push_back(record.get());
  return record.release();
}

// Writes a bitmap into the handle's open window in the stored layout. The window must be writable
// and the handle's shape must match the bitmap. Stored row i is the bitmap's scan line h-1-i, so
// the block starts with the bottom row.
void TIEVirtualImageList::CopyBitmapIn(TIEVirtualImageHandle handle, TIEBitmap& bitmap) {
  uint8_t* dst = handle->mapped;
  const int64_t rowBytes = RowBytes(handle->width, handle->bitsPerPixel);
  // Bytes copied per row are capped by the stored row and again by the bitmap's row. Example: 10
  // pixels at 24 bits use 30 bytes, and the rest of the stored row is zeroed.
  const int64_t used = std::min<int64_t>(UsedRowBytes(handle->width, handle->bitsPerPixel), rowBytes);
  const int h = handle->height;
  for (int i = 0; i < h; ++i) {
    const uint8_t* src = bitmap.ScanLine(h - 1 - i);
    uint8_t* row = dst + int64_t(i) * rowBytes;
    if (src) std::memcpy(row, src, static_cast<size_t>(std::min<int64_t>(used, bitmap.RowLen())));
    if (rowBytes > used) std::memset(row + used, 0, static_cast<size_t>(rowBytes - used));
  }
  dst += int64_t(h) * rowBytes;
  if (handle->pixelFormat == ie8p) {
    // The palette area is zeroed first, so a bitmap with fewer than 256 entries, or none, leaves
    // the rest at 0.
    std::memset(dst, 0, kPaletteBytes);
    const TRGB* pal = bitmap.Palette();
    const int n = std::min(bitmap.PaletteLength(), 256);
    if (pal && n > 0) std::memcpy(dst, pal, static_cast<size_t>(n) * 3);
    dst += kPaletteBytes;
  }
  if (handle->hasAlpha) {
    TIEBitmap* alpha = bitmap.AlphaChannel();
    *dst++ = alpha->Full() ? 1 : 0;
    const int64_t alphaRow = RowBytes(handle->width, 8);
    for (int i = 0; i < h; ++i) {
      const uint8_t* src = alpha->ScanLine(h - 1 - i);
      uint8_t* row = dst + int64_t(i) * alphaRow;
      // Prefilled with 255 so the padding past width is opaque; only width bytes come from the
      // channel.
      std::memset(row, 255, static_cast<size_t>(alphaRow));
      if (src) std::memcpy(row, src, static_cast<size_t>(std::min<int64_t>(handle->width, alpha->RowLen())));
    }
  }
}

// Adds a record shaped like bitmap and copies its pixels, palette and alpha in. Returns nil for a
// nil bitmap, or when no space or window could be had.
TIEVirtualImageHandle TIEVirtualImageList::AddBitmap(TIEBitmap* bitmap) {
  if (!bitmap) return nullptr;
  std::lock_guard<std::recursive_mutex> guard(FLock);
  TIEVirtualImageHandle handle = AddImage(bitmap->Width(), bitmap->Height(), bitmap->BitCount(),
                                          bitmap->PixelFormat(), bitmap->HasAlphaChannel());
  if (!handle) return nullptr;
  TIEAccessScope scope(*bitmap, 1);
  CopyBitmapIn(handle, *bitmap);
  return handle;
}

bool TIEVirtualImageList::ReadBitmap(TIEVirtualImageHandle handle, TIEBitmap* bitmap) {
  if (!handle || !bitmap) return false;
  std::lock_guard<std::recursive_mutex> guard(FLock);
  if (!MapImage(handle, 1)) return false;
  if (bitmap->PixelFormat() != handle->pixelFormat || bitmap->Width() != handle->width ||
      bitmap->Height() != handle->height) {
    if (!bitmap->Allocate(handle->width, handle->height, handle->pixelFormat)) return false;
  }
  // Allocating may have evicted nothing, but a bitmap kept in a file maps its
  // rows one by one: the window stays ours through the copy.
  const uint8_t* src = handle->mapped;
  const int64_t rowBytes = RowBytes(handle->width, handle->bitsPerPixel);
  const int64_t used = std::min<int64_t>(UsedRowBytes(handle->width, handle->bitsPerPixel), rowBytes);
  const int h = handle->height;
  {
    TIEAccessScope scope(*bitmap, 2);
    for (int i = 0; i < h; ++i) {
      uint8_t* dst = bitmap->ScanLine(h - 1 - i);
      if (dst) std::memcpy(dst, src + int64_t(i) * rowBytes, static_cast<size_t>(std::min(used, bitmap->RowLen())));
    }
  }
  src += int64_t(h) * rowBytes;
  if (handle->pixelFormat == ie8p) {
    // Only as many entries as the bitmap's palette holds are set, up to 256. Each entry's three
    // stored bytes are read as b, g, r.
    for (int i = 0; i < 256 && i < bitmap->PaletteLength(); ++i) {
      TRGB c;
      c.b = src[i * 3];
      c.g = src[i * 3 + 1];
      c.r = src[i * 3 + 2];
      bitmap->SetPaletteColor(i, c);
    }
    src += kPaletteBytes;
  }
  // No stored alpha, or a flag of 1 (a full channel), ends with the bitmap's alpha channel
  // removed.
  if (!handle->hasAlpha || src[0] != 0) {
    bitmap->RemoveAlphaChannel(false);
    return true;
  }
  ++src;
  TIEBitmap* alpha = bitmap->AlphaChannel();
  alpha->SetFull(false);
  const int64_t alphaRow = RowBytes(handle->width, 8);
  TIEAccessScope scope(*alpha, 2);
  // Exactly width bytes per alpha row are read; the stored padding is skipped.
  for (int i = 0; i < h; ++i) {
    uint8_t* dst = alpha->ScanLine(h - 1 - i);
    if (dst) std::memcpy(dst, src + int64_t(i) * alphaRow, static_cast<size_t>(handle->width));
  }
  return true;
}

// Stores bitmap over an image. With the same width, height, bits, format and alpha presence, the
// block is rewritten in place through a read-write window. Otherwise the image moves to a fresh
// block and its old block joins the free list.
bool TIEVirtualImageList::WriteBitmap(TIEVirtualImageHandle handle, TIEBitmap* bitmap) {
  if (!handle || !bitmap) return false;
  std::lock_guard<std::recursive_mutex> guard(FLock);
  const bool hasAlpha = bitmap->HasAlphaChannel();
  if (handle->width != bitmap->Width() || handle->height != bitmap->Height() ||
      handle->bitsPerPixel != bitmap->BitCount() || handle->pixelFormat != bitmap->PixelFormat() ||
      (handle->hasAlpha != 0) != hasAlpha) {
    // New space first: when it cannot be had the image keeps its old bytes.
    TIEVirtualImage fresh;
    if (!AllocateSpace(&fresh, bitmap->Width(), bitmap->Height(), bitmap->BitCount(), bitmap->PixelFormat(),
                       hasAlpha))
      return false;
    // The fresh window belongs to the image from now on.
    UnmapImage(handle);
    // AllocateSpace put &fresh, a local, into FMappedImages. That entry becomes the handle, so the
    // list never keeps the local's address.
    auto it = std::find(FMappedImages.begin(), FMappedImages.end(), &fresh);
    if (it != FMappedImages.end()) *it = handle;
    const TFreeBlock old{handle->offset, handle->size};
    // The original size and the checkout flag describe the image, not its block, so they survive
    // the move.
    const int32_t ow = handle->originalWidth, oh = handle->originalHeight;
    const uint8_t checkedOut = handle->checkedOut;
    *handle = fresh;
    handle->originalWidth = ow;
    handle->originalHeight = oh;
    handle->checkedOut = checkedOut;
    // The old block is released only after the new one was chosen, so it can never be picked for
    // this same image.
    if (old.size > 0) FFreeBlocks.push_back(old);
  } else if (!MapImage(handle, 3)) {
    return false;
  }
  TIEAccessScope scope(*bitmap, 1);
  CopyBitmapIn(handle, *bitmap);
  return true;
}

// ---- checkout ----

int TIEVirtualImageList::FindCheckedOut(TIEVirtualImageHandle handle) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  for (size_t i = 0; i < FCheckedOut.size(); ++i)
    if (FCheckedOut[i].image == handle) return static_cast<int>(i);
  return -1;
}

// No lock: ReleaseBitmap calls it with FLock held.
int TIEVirtualImageList::FindCheckedOutBitmap(TIEBitmap* bitmap) const {
  for (size_t i = 0; i < FCheckedOut.size(); ++i)
    if (FCheckedOut[i].bitmap.get() == bitmap) return static_cast<int>(i);
  return -1;
}

int TIEVirtualImageList::CheckedOutCount(TIEVirtualImageHandle handle) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  const int i = FindCheckedOut(handle);
  return i < 0 ? 0 : FCheckedOut[static_cast<size_t>(i)].count;
}

// Lends the image as an in-memory bitmap. A later call for the same handle returns the same bitmap
// and adds one to its count. Each GetBitmap needs one ReleaseBitmap, and the last release destroys
// the bitmap.
TIEBitmap* TIEVirtualImageList::GetBitmap(TIEVirtualImageHandle handle) {
  if (!handle) return nullptr;
  std::lock_guard<std::recursive_mutex> guard(FLock);
  const int i = FindCheckedOut(handle);
  if (i >= 0) {
    ++FCheckedOut[static_cast<size_t>(i)].count;
    return FCheckedOut[static_cast<size_t>(i)].bitmap.get();
  }
  if (!MapImage(handle, 1)) return nullptr;
  auto bitmap = std::make_unique<TIEBitmap>();
  // One block in memory: callers take the bottom row's address as the picture.
  bitmap->SetMemoryLimit(std::numeric_limits<int64_t>::max());
  bitmap->SetLocation(ieMemory);
  if (!ReadBitmap(handle, bitmap.get())) return nullptr;
  // A bitmap that did not end up as one block is freed here rather than lent, so ImageBits can
  // rely on the layout.
  if (!bitmap->IsEmpty() && !IsSingleBlock(*bitmap)) return nullptr;
  TIEBitmap* result = bitmap.get();
  FCheckedOut.push_back(TCheckout{handle, std::move(bitmap), 1});
  handle->checkedOut = 1;
  return result;
}

// Gives back one loan of a bitmap from GetBitmap. A bitmap this list did not lend is ignored.
void TIEVirtualImageList::ReleaseBitmap(TIEBitmap* bitmap, bool writeBack) {
  if (!bitmap) return;
  std::lock_guard<std::recursive_mutex> guard(FLock);
  const int i = FindCheckedOutBitmap(bitmap);
  if (i < 0) return;
  TCheckout& c = FCheckedOut[static_cast<size_t>(i)];
  // Synced before the write-back below, which reads the bitmap.
  if (bitmap->Location() == ieTBitmap) bitmap->SyncFromTBitmap();
  --c.count;
  // Each release with writeBack stores the bitmap, even while other loans remain. A change of
  // shape moves the image to a new block.
  if (writeBack) WriteBitmap(c.image, bitmap);
  if (c.count <= 0) {
    c.image->checkedOut = 0;
    // Erasing the entry destroys the bitmap, so pointers to it are invalid from here on.
    FCheckedOut.erase(FCheckedOut.begin() + i);
  }
}

// Releases one loan of the bitmap lent for handle. Nothing happens when the handle is not checked
// out.
void TIEVirtualImageList::ReleaseImageBitmap(TIEVirtualImageHandle handle, bool writeBack) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  const int i = FindCheckedOut(handle);
  if (i >= 0) ReleaseBitmap(FCheckedOut[static_cast<size_t>(i)].bitmap.get(), writeBack);
}

// ---- properties ----

int TIEVirtualImageList::ImageWidth(TIEVirtualImageHandle handle) {
  if (!handle) return 0;
  std::lock_guard<std::recursive_mutex> guard(FLock);
  const int i = FindCheckedOut(handle);
  // While the image is lent, the lent bitmap's size is reported, since its holder may have resized
  // it before writing it back.
  return i >= 0 ? FCheckedOut[static_cast<size_t>(i)].bitmap->Width() : handle->width;
}

int TIEVirtualImageList::ImageHeight(TIEVirtualImageHandle handle) {
  if (!handle) return 0;
  std::lock_guard<std::recursive_mutex> guard(FLock);
  const int i = FindCheckedOut(handle);
  return i >= 0 ? FCheckedOut[static_cast<size_t>(i)].bitmap->Height() : handle->height;
}

TIEBitmapFormat TIEVirtualImageList::ImagePixelFormat(TIEVirtualImageHandle handle) {
  if (!handle) return ieNoFormat;
  std::lock_guard<std::recursive_mutex> guard(FLock);
  const int i = FindCheckedOut(handle);
  return i >= 0 ? FCheckedOut[static_cast<size_t>(i)].bitmap->PixelFormat() : handle->pixelFormat;
}

bool TIEVirtualImageList::ImageHasAlpha(TIEVirtualImageHandle handle) {
  if (!handle) return false;
  std::lock_guard<std::recursive_mutex> guard(FLock);
  // Reads the stored flag even while lent, so alpha added to the lent bitmap shows only after a
  // write-back.
  return handle->hasAlpha != 0;
}

// Start of the image's rows, bottom row first. While checked out it is the lent bitmap's bottom
// scan line; otherwise it is the start of a read-only window. A window pointer lasts only until
// the window closes: when more than FMaxMapped other images are mapped, when the store grows, on a
// WriteBitmap, or when the image is deleted.
uint8_t* TIEVirtualImageList::ImageBits(TIEVirtualImageHandle handle) {
  if (!handle) return nullptr;
  std::lock_guard<std::recursive_mutex> guard(FLock);
  if (handle->checkedOut) {
    const int i = FindCheckedOut(handle);
    if (i < 0) return nullptr;
    TIEBitmap* b = FCheckedOut[static_cast<size_t>(i)].bitmap.get();
    if (b->IsEmpty() || !IsSingleBlock(*b)) return nullptr;
    return b->ScanLine(b->Height() - 1);
  }
  if (!MapImage(handle, 1)) return nullptr;
  return handle->mapped;
}

uint8_t* TIEVirtualImageList::ImagePalette(TIEVirtualImageHandle handle) {
  if (!handle) return nullptr;
  std::lock_guard<std::recursive_mutex> guard(FLock);
  if (handle->checkedOut) {
    const int i = FindCheckedOut(handle);
    if (i < 0) return nullptr;
    // The lent bitmap's palette is returned whatever its pixel format.
    return reinterpret_cast<uint8_t*>(FCheckedOut[static_cast<size_t>(i)].bitmap->Palette());
  }
  if (handle->pixelFormat != ie8p || !MapImage(handle, 1)) return nullptr;
  // The stored palette lies right after the rows.
  return handle->mapped + RowsSize(*handle);
}

uint8_t* TIEVirtualImageList::ImageAlphaBits(TIEVirtualImageHandle handle) {
  if (!handle || !handle->hasAlpha) return nullptr;
  std::lock_guard<std::recursive_mutex> guard(FLock);
  if (handle->checkedOut) {
    const int i = FindCheckedOut(handle);
    if (i < 0) return nullptr;
    TIEBitmap* b = FCheckedOut[static_cast<size_t>(i)].bitmap.get();
    if (!b->HasAlphaChannel()) return nullptr;
    TIEBitmap* a = b->AlphaChannel();
    if (a->IsEmpty() || !IsSingleBlock(*a)) return nullptr;
    return a->ScanLine(a->Height() - 1);
  }
  if (!MapImage(handle, 1)) return nullptr;
  uint8_t* p = handle->mapped + RowsSize(*handle) + PaletteSize(*handle);
  // A flag of 1 marks a full channel and is reported as no alpha bits. Otherwise the rows start
  // after the flag byte.
  return p[0] != 0 ? nullptr : p + 1;
}

// ---- deletion ----

int TIEVirtualImageList::IndexOfImage(TIEVirtualImageHandle handle) const {
  auto it = std::find(FImages.begin(), FImages.end(), handle);
  return it == FImages.end() ? -1 : static_cast<int>(it - FImages.begin());
}

// Destroys the record at index together with its loan and window. It takes no lock, since callers
// hold FLock, and does not return the block to the free list. With deleteEntry false it leaves a
// nil slot in FImages.
void TIEVirtualImageList::FreeImageAt(int index, bool deleteEntry) {
  if (index < 0 || index >= static_cast<int>(FImages.size())) return;
  TIEVirtualImage* r = FImages[static_cast<size_t>(index)];
  const int c = FindCheckedOut(r);
  if (c >= 0) FCheckedOut.erase(FCheckedOut.begin() + c);
  UnmapImage(r);
  delete r;
  if (deleteEntry) FImages.erase(FImages.begin() + index);
  else FImages[static_cast<size_t>(index)] = nullptr;
}

void TIEVirtualImageList::DeleteImage(TIEVirtualImageHandle handle) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  const int index = IndexOfImage(handle);
  if (index < 0) return;
  // The block joins the free list before the record is destroyed, while its offset and size can
  // still be read.
  if (handle->size > 0) FFreeBlocks.push_back(TFreeBlock{handle->offset, handle->size});
  FreeImageAt(index, true);
  // With no images left, the store is cut back to FGrowthStep bytes (a step that large images may
  // have raised) and placing starts again from offset 0.
  if (FImages.empty()) {
    FStoreSize = FGrowthStep;
    FAllocationEnd = 0;
    ResizeBuffer();
  }
}

int TIEVirtualImageList::ImageCount() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return static_cast<int>(FImages.size());
}

TIEVirtualImageHandle TIEVirtualImageList::Image(int index) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  // Index order is the order of addition, closed up by deletions.
  if (index < 0 || index >= static_cast<int>(FImages.size())) return nullptr;
  return FImages[static_cast<size_t>(index)];
}

int TIEVirtualImageList::MappedCount() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return FMappedCount;
}

int64_t TIEVirtualImageList::StoreSize() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return FStoreSize;
}

int64_t TIEVirtualImageList::AllocationEnd() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return FAllocationEnd;
}

bool TIEVirtualImageList::StoreOpen() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  // False after DoneStorage, or when the store did not open.
  return FStore && FStore->IsAllocated();
}

int TIEVirtualImageList::FreeBlockCount() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return static_cast<int>(FFreeBlocks.size());
}
