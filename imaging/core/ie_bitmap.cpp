/*
 * Holds an image's pixels in one of three stores: a 64-byte-aligned memory block or a set of
 * memory segments, a temporary file mapped a row at a time, or a framework bitmap reached through
 * a row table. Virtual bitmaps get their rows from a renderer or row callback instead. Every pixel
 * access ends in RowAddress, which turns a row number counted from the top into an address in the
 * live store; file rows exist only in mapped windows that must be unmapped. Copying, relocating
 * and realigning first park the storage in a scratch bitmap with MoveStorageTo, so a failed
 * allocation puts the old picture back.
 */
#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_bitmap_handover.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "imaging/core/ie_colorspace.h"
#include "imaging/core/ie_helpers.h"
#include "imaging/core/ie_memory.h"
#include "imaging/core/ie_pixel_convert.h"
#include "imaging/core/ie_startup.h"
#include "platform/graphics/graphics_bitmap.h"
#include "platform/rtl/exceptions.h"

namespace {

// The override wins when set. Otherwise the limit is physical memory divided by 1.1, so
// 11,000,000,000 bytes gives 10,000,000,000. When the size cannot be read, a fixed 32 MiB is used.
// Pictures above this limit go to a temporary file in AllocateStorage.
int64_t DefaultMemoryLimit() {
  if (MemoryLimitOverride != -1) return MemoryLimitOverride;
  const int64_t physical = GetPhysicalMemory(false);
  if (physical > 0) return static_cast<int64_t>(std::trunc(physical / 1.1));
  return 33554432;
}

// Bytes of a row that hold pixels (the rest is padding).
int64_t UsedRowBytes(int64_t width, int bpp) { return (width * bpp + 7) / 8; }

// What a full row of a format holds: the bytes of its white pixel (the one
// Fill writes for white or the largest grey) in every pixel, ie32RGB's
// fourth byte not looked at; float grey at 1.0 or more; every used bit of an
// ie1g row set.
struct TWhiteRow {
  TIEBitmapFormat format = ieNoFormat;
  int width = 0;
  // Kept with the width so that RowIsWhite can find the spare bits of a last, partial ie1g byte.
  int bitsPerPixel = 0;
  int64_t used = 0;              // the bytes of a row that hold pixels
  std::vector<uint8_t> pixel;    // empty: every used byte 0xFF
  size_t stride = 0;             // bytes from one pixel to the next
};

// Declared ahead because RowsAllFull uses them, and they are built from PatternFor, which the
// filling section defines further down.
TWhiteRow WhiteRowOf(TIEBitmapFormat format, int width, int bitsPerPixel);
bool RowIsWhite(const uint8_t* p, const TWhiteRow& white);

}  // namespace

// ---- construction ----

TIEBitmap::TIEBitmap() : FFileBuffer(std::make_unique<TIEFileBuffer>()), FMemoryLimit(DefaultMemoryLimit()) {}

// A failed allocation is not reported here: the bitmap is left empty, with width and height 0.
TIEBitmap::TIEBitmap(int width, int height, TIEBitmapFormat format) : TIEBitmap() {
  Allocate(width, height, format);
}

// Frees the pixels and the alpha channel; memory taken over with EncapsulateMemory is only
// forgotten, not freed.
TIEBitmap::~TIEBitmap() { FreeImage(true); }

// A full copy through Assign, so it carries the source's alpha channel, palette, full state and
// row alignment.
std::unique_ptr<TIEBitmap> TIEBitmap::CreateCopy(TIEBitmap& source) {
  auto b = std::make_unique<TIEBitmap>();
  b->Assign(&source);
  return b;
}

// An alpha channel cannot live in a framework bitmap, so ieTBitmap becomes memory. A new channel
// is filled with 255, fully opaque, which also sets its full state. If allocation fails, the
// channel comes back empty.
std::unique_ptr<TIEBitmap> TIEBitmap::CreateAlphaChannel(int width, int height, TIEStorageLocation location) {
  auto b = std::make_unique<TIEBitmap>();
  b->FIsAlphaChannel = true;
  b->FLocation = location == ieTBitmap ? ieMemory : location;
  if (b->Allocate(width, height, ie8g)) b->Fill(255);
  return b;
}

// ---- geometry ----

// A framework bitmap may have been changed through its canvas: every geometry
// read looks at it first.
#define QV_SYNC_FRAMEWORK() \
  if (FLocation == ieTBitmap) SyncFromTBitmap()

// Each getter first refreshes from a framework bitmap, so a size or format changed through its
// canvas is seen before the value is returned.
int TIEBitmap::BitCount() {
  QV_SYNC_FRAMEWORK();
  return FBitsPerPixel;
}
int TIEBitmap::Height() {
  QV_SYNC_FRAMEWORK();
  return FHeight;
}
int TIEBitmap::Width() {
  QV_SYNC_FRAMEWORK();
  return FWidth;
}
TIEBitmapFormat TIEBitmap::PixelFormat() {
  QV_SYNC_FRAMEWORK();
  return FPixelFormat;
}
int64_t TIEBitmap::RowLen() {
  QV_SYNC_FRAMEWORK();
  return FRowLength;
}
int TIEBitmap::ChannelCount() {
  QV_SYNC_FRAMEWORK();
  return FChannels;
}

// ---- rows ----

void TIEBitmap::UnmapMappedRow() {
  if (FMappedRow) {
    FFileBuffer->Unmap(FMappedRow);
    FMappedRow = nullptr;
  }
}

// Virtual bitmaps have no storage: the renderer or PixelPointer supplies the row.
uint8_t* TIEBitmap::RowAddress(int row) {
  if (IsVirtual()) {
    if (FRenderer) return FRenderer->GetPixels(this, row, FWidth, 0);
    return PixelPointer(row, 0, FWidth);
  }
  // For a top-down buffer this flip and the one in the single-block formula cancel, so row 0 sits
  // at the block's start; a bottom-up block keeps row 0 at its end.
  if (FTopDown) row = FHeight - 1 - row;
  switch (FLocation) {
    case ieMemory:
      // Segments hold the rows in order, FRowsPerSegment rows each. With 250 rows per segment, row
      // 600 is row 100 of segment 2.
      if (FSegmentCount > 0) {
        auto* seg = static_cast<uint8_t*>(FSegments[static_cast<size_t>(row / FRowsPerSegment)]);
        return seg + int64_t(row % FRowsPerSegment) * FRowLength;
      }
      if (!FMemoryBase) return nullptr;
      return FMemoryBase + int64_t(FHeight - 1 - row) * FRowLength;
    case ieFile:
      if (!FFileBuffer->IsAllocated()) return nullptr;
      // Only one file row is mapped at a time. The previous window is unmapped here, so an address
      // from an earlier call is no longer valid after this one.
      UnmapMappedRow();
      FMappedRow = FFileBuffer->Map(FAccess, FRowLength, int64_t(row) * FRowLength);
      // Callers write through the address they get: no window is no row.
      if (!FMappedRow) OutOfMemoryError();
      return FMappedRow;
    case ieTBitmap:
      // A stale row table after a canvas resize would point into freed pixels.
      if (FFrameworkBitmap && (FFrameworkBitmap->GetHeight() != FHeight || FFrameworkBitmap->GetWidth() != FWidth ||
                               FRowTable.empty() || FFrameworkBitmap->ScanLine(0) != FRowTable[0]))
        SyncFromTBitmap();
      // A row outside the table gives null rather than an address.
      if (row < 0 || static_cast<size_t>(row) >= FRowTable.size()) return nullptr;
      return FRowTable[static_cast<size_t>(row)];
  }
  return nullptr;
}

// Unlike RowAddress, each acquired file row keeps its own window until ReleaseRow or UnmapRows, so
// several rows can be held at once. The other stores just return the scan line.
uint8_t* TIEBitmap::AcquireRow(int row) {
  if (FLocation != ieFile || IsVirtual()) return ScanLine(row);
  NoteRowsWritable();
  if (!FFileBuffer->IsAllocated()) return nullptr;
  UnmapMappedRow();
  if (FTopDown) row = FHeight - 1 - row;
  uint8_t* w = FFileBuffer->Map(FAccess, FRowLength, int64_t(row) * FRowLength);
  if (!w) OutOfMemoryError();
  FAcquiredWindows.push_back(w);
  FAcquiredRows.push_back(row);
  return w;
}

// Searches from the most recent acquisition and releases one window only, so a row acquired twice
// needs two releases, undone last first. The row is flipped as in AcquireRow, so both calls name
// the same stored row.
void TIEBitmap::ReleaseRow(int row) {
  if (FLocation != ieFile) return;
  if (FTopDown) row = FHeight - 1 - row;
  for (size_t i = FAcquiredRows.size(); i-- > 0;) {
    if (FAcquiredRows[i] != row) continue;
    FFileBuffer->Unmap(FAcquiredWindows[i]);
    FAcquiredWindows.erase(FAcquiredWindows.begin() + static_cast<std::ptrdiff_t>(i));
    FAcquiredRows.erase(FAcquiredRows.begin() + static_cast<std::ptrdiff_t>(i));
    return;
  }
}

// Drops the single row window and every acquired one. After this, no file-row address from
// RowAddress or AcquireRow may be used.
void TIEBitmap::UnmapRows() {
  UnmapMappedRow();
  while (!FAcquiredWindows.empty()) {
    FFileBuffer->Unmap(FAcquiredWindows.back());
    FAcquiredWindows.pop_back();
  }
  FAcquiredRows.clear();
}

// Sources are tried in order: renderer, then row callback, then real storage. The callback path
// writes one TRGB per pixel and puts pixel x at the buffer's start, so the pointer covers x to
// x+n-1. The buffer is shared and is rewritten by the next call.
uint8_t* TIEBitmap::PixelPointer(int y, int x, int n) {
  if (FRenderer) return FRenderer->GetPixels(this, y, n, x);
  if (FRowCallback) {
    // Sized for at least one RGB triple per pixel of the width: a width of 100 needs 300 bytes,
    // even when the row length is smaller.
    const size_t need = static_cast<size_t>(std::max<int64_t>(FRowLength, int64_t(FWidth) * 3));
    if (FVirtualRowBuffer.size() < need) FVirtualRowBuffer.resize(need);
    auto* px = reinterpret_cast<TRGB*>(FVirtualRowBuffer.data());
    for (int i = 0; i < n; ++i) FRowCallback(this, x + i, &px[i], y);
    return FVirtualRowBuffer.data();
  }
  uint8_t* row = RowAddress(y);
  // Offset by whole bytes per pixel: 3 for 24-bit rows, so x = 10 starts at byte 30.
  return row ? row + int64_t(x) * (FBitsPerPixel / 8) : nullptr;
}

// The setters of one sample know what they wrote: the largest value keeps the
// flag as it was, any other clears it.
void TIEBitmap::SetPixel8(int x, int y, uint8_t v) {
  RowAddress(y)[x] = v;
  if (v != 255) SetFull(false);
}

void TIEBitmap::SetPixel16(int x, int y, uint16_t v) {
  reinterpret_cast<uint16_t*>(RowAddress(y))[x] = v;
  if (v != 65535) SetFull(false);
}

void TIEBitmap::SetPixelFloat(int x, int y, float v) {
  reinterpret_cast<float*>(RowAddress(y))[x] = v;
  // Written as a negated test so that a NaN also clears the flag.
  if (!(v >= 1.0f)) SetFull(false);
}

void TIEBitmap::SetPixelRGB48(int x, int y, TRGB48 v) {
  reinterpret_cast<TRGB48*>(RowAddress(y))[x] = v;
  if (v.r != 65535 || v.g != 65535 || v.b != 65535) SetFull(false);
}

void TIEBitmap::SetPixelCMYK(int x, int y, TCMYK v) { reinterpret_cast<TCMYK*>(ScanLine(y))[x] = v; }

void TIEBitmap::SetPixelRGB(int x, int y, TRGB v) { reinterpret_cast<TRGB*>(ScanLine(y))[x] = v; }

// ---- palette ----

void TIEBitmap::GetPaletteColor(int index, TRGB& rgb) {
  // An index outside the palette leaves rgb as the caller passed it.
  if (index >= 0 && index < FPaletteCount) rgb = FPaletteData[static_cast<size_t>(index)];
}

void TIEBitmap::SetPaletteColor(int index, const TRGB& rgb) {
  if (index < 0 || index >= FPaletteCount) return;
  FPaletteData[static_cast<size_t>(index)] = rgb;
  // A framework bitmap keeps its own colour table, which is brought in line at once.
  if (FLocation == ieTBitmap) UpdateTBitmapPalette();
}

// Copies only to another TIEBitmap, never to itself. The destination's palette is cleared first,
// so a source without one leaves the destination with no palette and a colour count of 256.
void TIEBitmap::CopyPaletteTo(TIEBaseBitmap* destination) {
  auto* dest = dynamic_cast<TIEBitmap*>(destination);
  if (!dest || dest == this) return;
  dest->FPaletteData.clear();
  dest->FPaletteCount = 0;
  dest->FPaletteColorCount = 256;
  if (FPaletteCount == 0) return;
  dest->FPaletteData = FPaletteData;
  dest->FPaletteCount = FPaletteCount;
  dest->FPaletteColorCount = FPaletteColorCount;
  if (dest->FLocation == ieTBitmap) dest->UpdateTBitmapPalette();
}

// ---- allocation ----

bool TIEBitmap::Allocate(int width, int height, TIEBitmapFormat format) {
  // With the same size and format, storage present and nothing marking it stale, the pixels are
  // kept as they are, not cleared. MoveStorageTo and the copy routines set FNeedsReallocation so
  // that the next call builds fresh storage.
  if (!FNeedsReallocation && width == FWidth && height == FHeight && format == FPixelFormat && !IsEmpty())
    return true;
  if (FLocation == ieTBitmap && FBorrowedTBitmap && FFrameworkBitmap) {
    // The caller's framework bitmap stays under this one and is sized to the
    // new picture: only what is ours goes.
    FAlphaBitmap.reset();
    FPaletteData.clear();
    FPaletteCount = 0;
    FRowTable.clear();
    FCachedObject.reset();
  } else {
    FreeImage(true);
  }
  FWidth = width;
  FHeight = height;
  FPixelFormat = format;
  const bool ok = AllocateStorage();
  // On failure the bitmap reads as empty: width, height and row length 0, so no caller walks rows
  // that do not exist.
  if (!ok) {
    FWidth = 0;
    FHeight = 0;
    FRowLength = 0;
    FBitsPerPixel = 0;
    FChannels = 0;
  }
  FNeedsReallocation = false;
  return ok;
}

bool TIEBitmap::AllocateStorage() {
  // Zero or negative sizes and unknown formats are refused before anything is taken.
  if (FWidth < 1 || FHeight < 1 || FPixelFormat == ieNoFormat || FPixelFormat >= kIEFormatCount) return false;
  FCachedObject.reset();
  if (FPixelFormat == ie8p) {
    // ie8p needs a 256-entry palette of three bytes each, 768 bytes, which is checked against the
    // allocation guard before it is made.
    if (IEAllocationRefused(768)) return false;
    FPaletteData.assign(256, TRGB{});
    FPaletteCount = 256;
  }
  FBitsPerPixel = IEBitsPerPixel(FPixelFormat);
  FChannels = IEChannels(FPixelFormat);
  FRowLength = AlignedRowLength(FWidth, FBitsPerPixel, FRowAlignment);
  if (!IsVirtual()) {
    // Sizes are 64-bit, and a product that would not fit is refused outright.
    if (FRowLength <= 0 || FRowLength > INT64_MAX / FHeight) return false;
    const int64_t size = FRowLength * FHeight;
    // The memory limit picks the store in both directions: a file request that fits stays in
    // memory, and a memory request that does not fit goes to a file. With a 10 MiB limit, 4000
    // rows of 4000 bytes (16,000,000 bytes) go to a file.
    if (FLocation == ieFile && size <= FMemoryLimit) FLocation = ieMemory;
    else if (FLocation == ieMemory && size > FMemoryLimit) FLocation = ieFile;
    // Above the memory limit the pixels go to a temporary file; the file
    // fallback switch only decides what happens when memory cannot be had.
    bool ok = false;
    switch (FLocation) {
      case ieFile:
        ok = AllocateFileStore(size);
        if (!ok) {
          // A temporary file that cannot be made falls back to memory.
          FLocation = ieMemory;
          ok = AllocateMemory(size);
        }
        break;
      case ieMemory:
        ok = AllocateMemory(size);
        break;
      case ieTBitmap:
        ok = AllocateFrameworkBitmap();
        break;
    }
    if (!ok) {
      FPaletteData.clear();
      FPaletteCount = 0;
      return false;
    }
  }
  // New storage makes no claim about its pixels: the full state stays cleared until the bitmap is
  // filled or checked.
  SetFull(false);
  return true;
}

bool TIEBitmap::AllocateFileStore(int64_t size) { return FFileBuffer->AllocateFile("IMG", true, size); }

bool TIEBitmap::AllocateMemory(int64_t size) {
  // The 128 bytes over the size leave room to move the start up to the next 64-byte boundary.
  const int64_t total = size + 128;
  void* block = nullptr;
  switch (FAllocatorKind) {
    case 0:
      block = IEAllocationRefused(total) ? nullptr : std::malloc(static_cast<size_t>(total));
      break;
    case 1:
      block = GlobalAllocZeroed(total);
      break;
    default:
      block = AllocLargeBlock(total);
      break;
  }
  if (block) {
    FMemoryBlock = block;
    // Records which free routine matches the block; every kind above 2 came from AllocLargeBlock.
    FMemoryBlockKind = FAllocatorKind > 2 ? 2 : FAllocatorKind;
    const auto addr = reinterpret_cast<uintptr_t>(block);
    // Rounds up to a multiple of 64: a block at 0x1008 gives a base of 0x1040, 56 bytes in.
    FMemoryBase = reinterpret_cast<uint8_t*>((addr + 63) & ~uintptr_t(63));
    return true;
  }
  // When one block cannot be had, memory segments are tried, then a temporary file if fallback to
  // files is allowed.
  if (AllocateSegments()) return true;
  if (!AllowFileFallback) return false;
  FLocation = ieFile;
  return AllocateFileStore(size);
}

bool TIEBitmap::AllocateSegments() {
  if (!AllowSegments) return false;
  // Tries 4, 8, 16 and so on segments while there are fewer segments than rows, each segment
  // holding the row count divided by n, rounded up.
  for (int64_t n = 4; n < FHeight; n *= 2) {
    const int64_t rowsPerSegment = (FHeight + n - 1) / n;
    const int64_t segmentSize = rowsPerSegment * FRowLength;
    // Beyond four segments, pieces under 10 MiB end the search. For 1000 rows of 40,000 bytes,
    // four segments give 250 rows or 10,000,000 bytes each. If those cannot be had, eight give
    // 5,000,000 bytes, and the search stops.
    if (segmentSize < 10485760 && n > 4) return false;
    std::vector<void*> segments(static_cast<size_t>(n), nullptr);
    bool all = true;
    for (auto& s : segments) {
      s = GlobalAllocZeroed(segmentSize);
      if (!s) {
        all = false;
        break;
      }
    }
    if (all) {
      FSegments = std::move(segments);
      FSegmentCount = static_cast<int32_t>(n);
      FRowsPerSegment = static_cast<int32_t>(rowsPerSegment);
      return true;
    }
    // A partial set is freed before the next, finer split is tried.
    for (auto& s : segments) GlobalFreeAndNil(s);
  }
  return false;
}

void TIEBitmap::FreeSegments() {
  for (auto& s : FSegments) GlobalFreeAndNil(s);
  FSegments.clear();
  FSegmentCount = 0;
  FRowsPerSegment = 0;
}

void TIEBitmap::FreeMemoryBlock() {
  // Memory taken over with EncapsulateMemory belongs to the caller and is only forgotten.
  if (FMemoryBlock && !FBorrowedMemory) {
    switch (FMemoryBlockKind) {
      case 0: std::free(FMemoryBlock); break;
      case 1: GlobalFreeAndNil(FMemoryBlock); break;
      default: FreeLargeBlock(FMemoryBlock); break;
    }
  }
  FMemoryBlock = nullptr;
  FMemoryBase = nullptr;
}

// Releases every store but leaves the geometry, palette and alpha channel. Rows are unmapped first
// so that no window outlives the file it maps.
void TIEBitmap::FreePixelStorage() {
  UnmapRows();
  FFileBuffer->Close();
  FreeMemoryBlock();
  FreeFrameworkBitmap();
  FRowTable.clear();
  FreeSegments();
  FVirtualRowBuffer.clear();
  FVirtualRowBuffer.shrink_to_fit();
  FBorrowedTBitmap = false;
  FBorrowedMemory = false;
}

void TIEBitmap::FreeImage(bool withAlpha) {
  // With withAlpha false the alpha channel stays attached while the pixels go.
  if (withAlpha) FAlphaBitmap.reset();
  FPaletteData.clear();
  FreePixelStorage();
  FCachedObject.reset();
  FWidth = 0;
  FHeight = 0;
  FBitsPerPixel = 0;
  FChannels = 0;
  FRowLength = 0;
  FPaletteCount = 0;
  SetFull(false);
  FBorrowedTBitmap = false;
  FBorrowedMemory = false;
  FTopDown = false;
}

// ---- moving content ----

void TIEBitmap::MoveStorageTo(TIEBitmap& d) {
  // The destination is emptied first, then takes every store, the palette, alpha channel, geometry
  // and state. This bitmap is left empty with a fresh file buffer, so it can allocate again at
  // once.
  if (&d == this) return;
  d.FreeImage(true);
  // The single row window serves this bitmap's own reads and is not handed over.
  UnmapMappedRow();
  d.FFileBuffer = std::move(FFileBuffer);
  FFileBuffer = std::make_unique<TIEFileBuffer>();
  d.FMappedRow = nullptr;
  d.FAcquiredWindows = std::move(FAcquiredWindows);
  d.FAcquiredRows = std::move(FAcquiredRows);
  FAcquiredWindows.clear();
  FAcquiredRows.clear();
  d.FPaletteData = std::move(FPaletteData);
  FPaletteData.clear();
  d.FPaletteCount = std::exchange(FPaletteCount, 0);
  d.FAlphaBitmap = std::move(FAlphaBitmap);
  d.FMemoryBase = std::exchange(FMemoryBase, nullptr);
  d.FMemoryBlock = std::exchange(FMemoryBlock, nullptr);
  d.FMemoryBlockKind = FMemoryBlockKind;
  d.FFrameworkBitmap = std::exchange(FFrameworkBitmap, nullptr);
  d.FOwnedTBitmap = std::move(FOwnedTBitmap);
  d.FRowTable = std::move(FRowTable);
  FRowTable.clear();
  d.FTopDown = std::exchange(FTopDown, false);
  d.FWidth = std::exchange(FWidth, 0);
  d.FHeight = std::exchange(FHeight, 0);
  d.FBitsPerPixel = std::exchange(FBitsPerPixel, 0);
  d.FChannels = std::exchange(FChannels, 0);
  d.FRowLength = std::exchange(FRowLength, 0);
  d.FPixelFormat = FPixelFormat;
  d.FIsAlphaChannel = FIsAlphaChannel;
  d.FLocation = FLocation;
  d.FFullState.store(FFullState.exchange(kFullNo));
  d.FBorrowedTBitmap = std::exchange(FBorrowedTBitmap, false);
  d.FBorrowedMemory = std::exchange(FBorrowedMemory, false);
  d.FRowAlignment = FRowAlignment;
  d.FAllocatorKind = FAllocatorKind;
  d.FBWConversion = FBWConversion;
  d.FPaletteColorCount = FPaletteColorCount;
  d.FCachedObject = std::move(FCachedObject);
  d.FSegmentCount = std::exchange(FSegmentCount, 0);
  d.FRowsPerSegment = std::exchange(FRowsPerSegment, 0);
  d.FSegments = std::move(FSegments);
  FSegments.clear();
  d.FRowCallback = std::move(FRowCallback);
  FRowCallback = nullptr;
  d.FRenderer = std::move(FRenderer);
  d.FVirtualRowBuffer = std::move(FVirtualRowBuffer);
  FVirtualRowBuffer.clear();
  // Marks this bitmap so that its next Allocate builds new storage, even for the same geometry.
  FNeedsReallocation = true;
}

// The decoded storage is moved straight in when it is plain memory, the target is neither virtual
// nor a framework bitmap, the alignments match, and the size fits under the target's memory limit.
// Otherwise the pixels are copied.
void TakeOverDecoded(TIEBitmap& bitmap, TIEBitmap& decoded) {
  if (&decoded == &bitmap) return;
  if (bitmap.Location() != ieTBitmap && !bitmap.IsVirtual() && decoded.Location() == ieMemory &&
      !decoded.IsVirtual() && bitmap.RowAlignment() == decoded.RowAlignment() &&
      decoded.RowLen() * decoded.Height() <= bitmap.MemoryLimit())
    decoded.MoveStorageTo(bitmap);
  // A copy that could not be made leaves the caller's old picture: the read
  // must not pass for done with it.
  else if (!bitmap.AssignFrom(decoded))
    OutOfMemoryError();
}

// The access scopes open the source for reading and this bitmap for writing. Two bottom-up files
// with equal row length are copied as one block of height times row length bytes; anything else
// goes row by row.
void TIEBitmap::CopyRowsFrom(TIEBitmap& source) {
  TIEAccessScope readOnly(source, 1);
  TIEAccessScope writeOnly(*this, 2);
  if (FLocation == ieFile && source.FLocation == ieFile && !IsVirtual() && !source.IsVirtual() &&
      FRowLength == source.FRowLength && !FTopDown && !source.FTopDown && FFileBuffer->IsAllocated() &&
      source.FFileBuffer->IsAllocated()) {
    UnmapRows();
    source.UnmapRows();
    source.FFileBuffer->CopyTo(*FFileBuffer, int64_t(FHeight) * FRowLength, 0);
    return;
  }
  // Differing geometry copies only the overlap: the shorter row length and the fewer rows.
  const int64_t n = std::min(FRowLength, source.FRowLength);
  const int rows = std::min(FHeight, source.FHeight);
  for (int y = 0; y < rows; ++y) {
    // A set stop flag ends the copy between rows and leaves the remaining rows as they were.
    if (FCopyStop && FCopyStop->load(std::memory_order_relaxed)) break;
    const uint8_t* s = source.ScanLine(y);
    uint8_t* d = ScanLine(y);
    if (s && d) std::memcpy(d, s, static_cast<size_t>(n));
  }
  // File rows mapped by ScanLine are let go before returning.
  UnmapMappedRow();
  source.UnmapMappedRow();
}

bool TIEBitmap::CanReuseStorageFor(const TIEBitmap& source, bool takeAlignment) const {
  // The same geometry in storage of our own: the pixels are simply overwritten,
  // which needs no second block and so cannot fail for want of memory.
  return !IsEmpty() && !IsVirtual() && !FBorrowedMemory && !FBorrowedTBitmap && FLocation != ieTBitmap &&
         FWidth == source.FWidth && FHeight == source.FHeight && FPixelFormat == source.FPixelFormat &&
         (!takeAlignment || FRowAlignment == source.FRowAlignment) && !FTopDown;
}

bool TIEBitmap::CopyContentFrom(TIEBitmap& source, bool withAlpha, bool takeAlignment) {
  if (&source == this) return true;
  if (CanReuseStorageFor(source, takeAlignment)) {
    FCachedObject.reset();
    CopyRowsFrom(source);
    FinishCopyFrom(source, withAlpha, nullptr);
    return true;
  }
  FNeedsReallocation = true;
  // The present picture stays whole until the copy's storage exists, so a
  // failed allocation leaves this bitmap as it was.
  TIEBitmap previous;
  MoveStorageTo(previous);
  // Placement settings outlive the move, so the copy goes to the same kind of store with the same
  // alignment and allocator as before.
  FLocation = previous.FLocation;
  FRowAlignment = previous.FRowAlignment;
  FAllocatorKind = previous.FAllocatorKind;
  FIsAlphaChannel = previous.FIsAlphaChannel;
  if (takeAlignment) FRowAlignment = source.FRowAlignment;
  FWidth = source.FWidth;
  FHeight = source.FHeight;
  FPixelFormat = source.FPixelFormat;
  // On failure the half-made state is freed and the old storage is moved back whole.
  if (!AllocateStorage()) {
    FreeImage(true);
    previous.MoveStorageTo(*this);
    return false;
  }
  FNeedsReallocation = false;
  CopyRowsFrom(source);
  // previous still holds the old alpha channel, which a copy without alpha keeps. previous and the
  // old pixels are freed on return.
  FinishCopyFrom(source, withAlpha, &previous);
  return true;
}

void TIEBitmap::FinishCopyFrom(TIEBitmap& source, bool withAlpha, TIEBitmap* previous) {
  // A copy asks for new storage at the next Allocate, whatever its size.
  FNeedsReallocation = true;
  // With alpha, the source's channel is copied under the same stop flag, or this bitmap's channel
  // is dropped if the source has none; an alpha bitmap itself carries no channel. The full state
  // and black-and-white conversion follow the source.
  if (withAlpha) {
    if (!FIsAlphaChannel) {
      if (source.HasAlphaChannel()) {
        AlphaChannel()->AssignFrom(*source.FAlphaBitmap, FCopyStop);
      } else {
        FAlphaBitmap.reset();
      }
    }
    FFullState.store(source.FFullState.load());
    FBWConversion = source.FBWConversion;
  } else {
    // Without alpha, the old channel stays, and since the pixels changed, the full state is
    // cleared.
    if (previous) FAlphaBitmap = std::move(previous->FAlphaBitmap);
    SetFull(false);
  }
  source.CopyPaletteTo(this);
}

// Framework bitmaps go through CopyFromTBitmap; any other object type is ignored.
void TIEBitmap::Assign(TObject* source) {
  if (auto* framework = dynamic_cast<TBitmap*>(source)) {
    CopyFromTBitmap(*framework);
    return;
  }
  if (auto* src = dynamic_cast<TIEBitmap*>(source)) AssignFrom(*src);
}

bool TIEBitmap::AssignFrom(TIEBitmap& source) {
  if (&source == this) return true;
  // A bitmap that lives in a framework bitmap copies into it, so the framework object stays the
  // one in use.
  if (FLocation == ieTBitmap && FFrameworkBitmap) return AssignIntoFrameworkBitmap(source);
  return CopyContentFrom(source, true, true);
}

// The stop flag applies to this call only, and the previous flag is restored. A stop seen at the
// end counts as a failed copy, since the rows may be partial.
bool TIEBitmap::AssignFrom(TIEBitmap& source, const std::atomic<bool>* stop) {
  const std::atomic<bool>* const before = std::exchange(FCopyStop, stop);
  const bool copied = AssignFrom(source);
  FCopyStop = before;
  return copied && !(stop && stop->load());
}

// Copies pixels and palette only. An empty source changes nothing, the alpha channel stays, and
// this bitmap's alignment is kept.
void TIEBitmap::CopyFromTIEBitmap(TIEBitmap& source) {
  if (source.IsEmpty()) return;
  CopyContentFrom(source, false, false);
}

bool TIEBitmap::SetLocation(TIEStorageLocation location) {
  if (FLocation == location) return true;
  FNeedsReallocation = true;
  // An empty bitmap just records the new place for its next allocation.
  if (IsEmpty()) {
    FLocation = location;
    return true;
  }
  TIEBitmap previous;
  MoveStorageTo(previous);
  FLocation = location;
  // Allocate goes through AllocateStorage, which may pick another store by the memory limit.
  if (!Allocate(previous.FWidth, previous.FHeight, previous.FPixelFormat)) {
    // Nothing could be had at the new place: the picture stays where it was.
    previous.MoveStorageTo(*this);
    return false;
  }
  // If the limit sent the new storage back to where the picture already was, the old storage is
  // kept and the new one is freed by the move. Asking for a file for a picture under the limit
  // ends this way.
  if (FLocation == previous.FLocation) {
    previous.MoveStorageTo(*this);
    return true;
  }
  CopyRowsFrom(previous);
  // Palette entries are copied only where both sides have them.
  for (int i = 0; i < std::min(FPaletteCount, previous.FPaletteCount); ++i)
    FPaletteData[static_cast<size_t>(i)] = previous.FPaletteData[static_cast<size_t>(i)];
  FFullState.store(previous.FFullState.load());
  FIsAlphaChannel = previous.FIsAlphaChannel;
  FAlphaBitmap = std::move(previous.FAlphaBitmap);
  return true;
}

void TIEBitmap::SetRowAlignment(int bits) {
  if (bits == FRowAlignment) return;
  // Rows of whole bytes, and rows that keep 16- and 32-bit samples on their
  // own alignment: a power of two of 8 bits or more (24 bits would start the
  // second row of a one-pixel ie16g bitmap at an odd byte; 4 would give rows
  // of no bytes).
  if (bits < 8 || (bits & (bits - 1)) != 0) return;
  FNeedsReallocation = true;
  // Only memory storage takes a new alignment. For other stores the call marks the bitmap for
  // reallocation and keeps its current alignment.
  if (FLocation != ieMemory) return;
  if (IsEmpty()) {
    FRowAlignment = bits;
    return;
  }
  TIEBitmap previous;
  MoveStorageTo(previous);
  FRowAlignment = bits;
  // A failure restores the old storage and the old alignment together.
  if (!Allocate(previous.FWidth, previous.FHeight, previous.FPixelFormat)) {
    previous.MoveStorageTo(*this);
    FRowAlignment = previous.FRowAlignment;
    return;
  }
  CopyRowsFrom(previous);
  previous.CopyPaletteTo(this);
  FFullState.store(previous.FFullState.load());
  FAlphaBitmap = std::move(previous.FAlphaBitmap);
}

// The bitmap reads and writes the caller's buffer in place and never frees it. The row length
// comes from the current alignment, so the buffer must be laid out with it. topDown says whether
// row 0 is at the buffer's start.
void TIEBitmap::EncapsulateMemory(void* buffer, int width, int height, TIEBitmapFormat format, bool topDown,
                                  bool freeFirst) {
  if (freeFirst) FreeImage(true);
  if (!buffer) return;
  // Without the full free the alpha channel and palette stay, but rows must
  // come from the caller's buffer alone and what the bitmap owned is let go.
  if (!freeFirst) FreePixelStorage();
  FWidth = width;
  FHeight = height;
  FPixelFormat = format;
  FBitsPerPixel = IEBitsPerPixel(format);
  FChannels = IEChannels(format);
  FRowLength = AlignedRowLength(width, FBitsPerPixel, FRowAlignment);
  FLocation = ieMemory;
  FBorrowedMemory = true;
  FMemoryBlock = buffer;
  FMemoryBase = static_cast<uint8_t*>(buffer);
  FTopDown = topDown;
  // ie8p gets a zeroed 256-entry palette unless one was kept.
  if (format == ie8p && FPaletteData.empty()) {
    FPaletteData.assign(256, TRGB{});
    FPaletteCount = 256;
  }
  FCachedObject.reset();
  FRowTable.clear();
}


// ---- alpha channel ----

TIEBitmap* TIEBitmap::AlphaChannel() {
  // An alpha bitmap has no alpha of its own. Otherwise a channel is made on first use, with the
  // bitmap's size and store and opaque throughout.
  if (FIsAlphaChannel) return nullptr;
  if (!FAlphaBitmap) FAlphaBitmap = CreateAlphaChannel(FWidth, FHeight, FLocation);
  return FAlphaBitmap.get();
}

// Returns the previous channel so the caller owns it. The new channel is marked as an alpha
// bitmap, so it never makes one of its own.
std::unique_ptr<TIEBitmap> AttachAlphaChannel(TIEBitmap& bitmap, std::unique_ptr<TIEBitmap> alpha) {
  std::unique_ptr<TIEBitmap> previous = std::move(bitmap.FAlphaBitmap);
  if (alpha) alpha->FIsAlphaChannel = true;
  bitmap.FAlphaBitmap = std::move(alpha);
  return previous;
}

void TIEBitmap::RemoveAlphaChannel(bool merge, uint32_t background) {
  if (FIsAlphaChannel || !FAlphaBitmap) return;
  // Merging applies only to ie24RGB with a channel of the same size; otherwise the channel is
  // simply dropped.
  if (merge && FPixelFormat == ie24RGB && FAlphaBitmap->FWidth == FWidth && FAlphaBitmap->FHeight == FHeight) {
    TRGB bg;
    ColorToRGBPixel(background, bg);
    // Listed blue, green, red to match the byte order of an ie24RGB row.
    const int bgc[3] = {bg.b, bg.g, bg.r};
    for (int y = 0; y < FHeight; ++y) {
      // Both rows are needed at once; the alpha row is copied out first.
      std::vector<uint8_t> a(static_cast<size_t>(FWidth));
      std::memcpy(a.data(), FAlphaBitmap->ScanLine(y), a.size());
      uint8_t* p = ScanLine(y);
      for (int x = 0; x < FWidth; ++x, p += 3) {
        const int64_t alpha = a[static_cast<size_t>(x)];
        // 255 keeps the colour as it is, 0 gives the background.
        if (alpha == 255) continue;
        // Multiplying by 1024 and shifting right by 18 divides by 256. Colour 200 at alpha 128
        // over black gives 200 * 128 * 1024 >> 18 = 100.
        for (int c = 0; c < 3; ++c)
          p[c] = static_cast<uint8_t>(bgc[c] + (((p[c] - bgc[c]) * alpha * 1024) >> 18));
      }
    }
    UnmapMappedRow();
  }
  FAlphaBitmap.reset();
}

uint8_t TIEBitmap::GetAlpha(int x, int y) {
  if (FIsAlphaChannel) return GetPixel8(x, y);
  // On an ordinary bitmap, the read creates an opaque alpha channel if none exists.
  return AlphaChannel()->GetPixel8(x, y);
}

void TIEBitmap::SetAlpha(int x, int y, uint8_t value) {
  if (FIsAlphaChannel) {
    SetPixel8(x, y, value);
    return;
  }
  AlphaChannel()->SetPixel8(x, y, value);
  // Any value below 255 means the picture as a whole is no longer fully opaque.
  if (value != 255) SetFull(false);
}

// ---- whole-image tests ----

bool TIEBitmap::CheckFull() {
  // Reads every row and stores the answer, overwriting any cached state.
  const bool full = RowsAllFull();
  SetFull(full);
  return full;
}

// The const path for a lazily computed state: the answer is stored only if the state is still
// unknown when the scan ends.
bool TIEBitmap::WorkOutFull() const {
  // Only reads the rows; the storage's windows are the only state it touches.
  auto* self = const_cast<TIEBitmap*>(this);
  const bool full = self->RowsAllFull();
  // Rows handed out for writing while it looked leave the answer to the next read.
  uint8_t expected = kFullUnknown;
  FFullState.compare_exchange_strong(expected, full ? kFullYes : kFullNo, std::memory_order_relaxed);
  return full;
}

bool TIEBitmap::RowsAllFull() {
  // An empty bitmap is never full.
  if (IsEmpty()) return false;
  // The white row is worked out once, and each row is compared against it.
  const TWhiteRow white = WhiteRowOf(FPixelFormat, FWidth, FBitsPerPixel);
  auto rowFull = [&](const uint8_t* p) { return p && RowIsWhite(p, white); };
  if (FLocation == ieFile && !IsVirtual()) {
    // A row the caller holds mapped is read where it is (its bytes may not be
    // written back yet); the others through windows of their own, so that the
    // caller's row address stays valid.
    if (!FFileBuffer->IsAllocated()) return false;
    for (int y = 0; y < FHeight; ++y) {
      const int64_t position = int64_t(y) * FRowLength;
      if (const uint8_t* held = FFileBuffer->WindowAt(position, FRowLength)) {
        if (!rowFull(held)) return false;
        continue;
      }
      // Mode 1 maps the row for reading only.
      uint8_t* w = FFileBuffer->Map(1, FRowLength, position);
      const bool full = rowFull(w);
      if (w) FFileBuffer->Unmap(w);
      if (!full) return false;
    }
    return true;
  }
  for (int y = 0; y < FHeight; ++y)
    if (!rowFull(RowAddress(y))) return false;
  return true;
}

// Only the bytes that hold pixels are looked at, so padding at a row's end does not count. A
// bitmap with no rows counts as all zero.
bool TIEBitmap::IsAllZero() {
  TIEAccessScope readOnly(*this, 1);
  const int64_t used = UsedRowBytes(FWidth, FBitsPerPixel);
  bool zero = true;
  for (int y = 0; y < FHeight && zero; ++y) {
    const uint8_t* p = ScanLine(y);
    for (int64_t i = 0; i < used; ++i)
      if (p[i] != 0) {
        zero = false;
        break;
      }
  }
  UnmapMappedRow();
  return zero;
}

// ---- filling ----

namespace {

struct FillPattern {
  std::vector<uint8_t> pixel;  // one pixel's bytes (none for ie1g)
  bool keepFourth = false;     // ie32RGB keeps the byte that drawing ignores
  bool full = false;
  bool bitValue = false;
};

// The value is truncated to an integer and read as a colour for the colour formats, as a grey
// level for ie8g and ie16g, and as an index for ie8p; ie32f keeps the fraction. full says whether
// the pattern is the format's largest value.
FillPattern PatternFor(TIEBitmapFormat format, double value) {
  FillPattern f;
  const auto integer = static_cast<int64_t>(std::trunc(value));
  auto bytesOf = [&](const void* p, size_t n) {
    f.pixel.assign(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
  };
  TRGB rgb;
  ColorToRGBPixel(static_cast<uint32_t>(integer), rgb);
  const bool white = rgb.r == 255 && rgb.g == 255 && rgb.b == 255;
  switch (format) {
    case ie1g:
      // The test is on the value itself, so 0.5 sets the bit too.
      f.bitValue = value != 0;
      f.full = f.bitValue;
      break;
    case ie8p:
    case ie8g: {
      const auto b = static_cast<uint8_t>(integer & 0xFF);
      bytesOf(&b, 1);
      f.full = integer == 255;
      break;
    }
    case ie16g: {
      const auto w = static_cast<uint16_t>(integer & 0xFFFF);
      bytesOf(&w, 2);
      f.full = integer == 65535;
      break;
    }
    case ie32f: {
      const auto v = static_cast<float>(value);
      bytesOf(&v, 4);
      f.full = value == 1.0;
      break;
    }
    case ie24RGB:
      bytesOf(&rgb, 3);
      f.full = white;
      break;
    case ie32RGB:
      bytesOf(&rgb, 3);
      f.keepFourth = true;
      f.full = white;
      break;
    case ieCMYK: {
      // The same way as any colour into CMYK: through the library's CMYK
      // profile when one is installed, else the formula.
      TCMYK c;
      IERGBToCMYKRow(&rgb, &c, 1);
      bytesOf(&c, 4);
      f.full = white;
      break;
    }
    case ieRGB48: {
      // Scales 8-bit samples to 16-bit by 257, so 255 becomes 65535 and 0 stays 0.
      const TRGB48 w{static_cast<uint16_t>(rgb.r * 257), static_cast<uint16_t>(rgb.g * 257),
                     static_cast<uint16_t>(rgb.b * 257)};
      bytesOf(&w, 6);
      f.full = white;
      break;
    }
    case ieCIELab: {
      const TCIELab l = CIELabOf(rgb);
      bytesOf(&l, 3);
      f.full = white;
      break;
    }
    default:
      break;
  }
  return f;
}

// Writes the pattern into pixels x1..x2 of a row.
void FillRowPixels(uint8_t* row, const FillPattern& f, int x1, int x2) {
  if (f.pixel.empty()) {  // ie1g
    for (int x = x1; x <= x2; ++x) SetBit(row, x, f.bitValue);
    return;
  }
  // ie32RGB steps four bytes per pixel, although its pattern has three.
  const size_t stride = f.keepFourth ? 4 : f.pixel.size();
  uint8_t* p = row + int64_t(x1) * int64_t(stride);
  const int n = x2 - x1 + 1;
  const uint8_t* v = f.pixel.data();
  if (n <= 0) return;
  // A one-byte pixel is a plain memset of n bytes.
  if (f.pixel.size() == 1) {
    std::memset(p, v[0], static_cast<size_t>(n));
    return;
  }
  if (!f.keepFourth) {
    RepeatPixel(p, v, stride, size_t(n));
    return;
  }
  // ie32RGB: three bytes of each four, the fourth kept.
  for (int i = 0; i < n; ++i, p += stride) {
    p[0] = v[0];
    p[1] = v[1];
    p[2] = v[2];
  }
}

TWhiteRow WhiteRowOf(TIEBitmapFormat format, int width, int bitsPerPixel) {
  TWhiteRow w;
  w.format = format;
  w.width = width;
  w.bitsPerPixel = bitsPerPixel;
  w.used = UsedRowBytes(width, bitsPerPixel);
  // ie1g and ie32f need no pixel pattern: ie1g compares set bits and ie32f compares floats against
  // 1.0.
  if (format == ie1g || format == ie32f) return w;
  // 0xFFFFFF is white as a colour; for ie8g and ie16g, its low byte or word is the largest grey.
  const FillPattern f = PatternFor(format, double(0xFFFFFF));
  // Bytes that are all 0xFF are compared as one run.
  if (!f.keepFourth && std::all_of(f.pixel.begin(), f.pixel.end(), [](uint8_t b) { return b == 0xFF; })) return w;
  w.pixel = f.pixel;
  w.stride = f.keepFourth ? 4 : f.pixel.size();
  return w;
}

// Works three ways: floats at 1.0 or more; a per-pixel byte compare for patterns that are not all
// 0xFF, which also lets ie32RGB skip each fourth byte; or every used byte equal to 0xFF.
bool RowIsWhite(const uint8_t* p, const TWhiteRow& white) {
  if (white.format == ie32f) {
    const auto* f = reinterpret_cast<const float*>(p);
    for (int x = 0; x < white.width; ++x)
      if (!(f[x] >= 1.0f)) return false;
    return true;
  }
  if (!white.pixel.empty()) {
    for (int x = 0; x < white.width; ++x, p += white.stride)
      if (std::memcmp(p, white.pixel.data(), white.pixel.size()) != 0) return false;
    return true;
  }
  for (int64_t i = 0; i + 1 < white.used; ++i)
    if (p[i] != 0xFF) return false;
  // The unused low bits of a last, partial ie1g byte do not count.
  const int spare = static_cast<int>(white.used * 8 - int64_t(white.width) * white.bitsPerPixel);
  // For 10 pixels of ie1g, 2 bytes are used with 6 spare bits, so the last byte is masked with
  // 0xC0. For whole-byte formats, spare is 0 and the mask is 0xFF.
  const auto lastMask = static_cast<uint8_t>(0xFF << spare);
  return (p[white.used - 1] & lastMask) == lastMask;
}

}  // namespace

void TIEBitmap::Fill(double value) {
  // Virtual and empty bitmaps are left alone.
  if (IsEmpty() || IsVirtual()) return;
  const FillPattern f = PatternFor(FPixelFormat, value);
  // Rows are written whole, except that ie32RGB keeps its fourth byte, so its
  // rows must be read as well as written.
  TIEAccessScope access(*this, f.keepFourth ? 3 : 2);
  // One finished row is built once and copied into every row.
  std::vector<uint8_t> pattern(static_cast<size_t>(FRowLength), 0);
  // ie1g rows are set or cleared whole, padding included. ie32RGB builds no pattern, since each of
  // its rows is written in place.
  if (f.pixel.empty())
    std::memset(pattern.data(), f.bitValue ? 0xFF : 0x00, pattern.size());
  else if (!f.keepFourth)
    FillRowPixels(pattern.data(), f, 0, FWidth - 1);
  for (int y = 0; y < FHeight; ++y) {
    uint8_t* row = ScanLine(y);
    // A row that cannot be reached is skipped.
    if (!row) continue;
    if (f.keepFourth)
      FillRowPixels(row, f, 0, FWidth - 1);
    else
      std::memcpy(row, pattern.data(), pattern.size());
  }
  UnmapMappedRow();
  // Known from the value written, not a claim to check.
  FFullState.store(f.full ? kFullYes : kFullNo);
}

void TIEBitmap::FillRect(int x1, int y1, int x2, int y2, double value) {
  if (IsEmpty() || IsVirtual()) return;
  // Coordinates are inclusive and clipped to the picture; a rectangle wholly outside does nothing.
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, FWidth - 1);
  y2 = std::min(y2, FHeight - 1);
  if (x1 > x2 || y1 > y2) return;
  const FillPattern f = PatternFor(FPixelFormat, value);
  // Packed pixels start at a whole byte: the first row's run is copied into
  // the rest.
  const bool copyRun = !f.pixel.empty() && !f.keepFourth;
  const uint8_t* run = nullptr;
  const size_t runBytes = size_t(x2 - x1 + 1) * f.pixel.size();
  for (int y = y1; y <= y2; ++y) {
    uint8_t* row = ScanLine(y);
    if (!row) continue;
    uint8_t* at = row + int64_t(x1) * int64_t(f.pixel.size());
    // File rows are windows that the next ScanLine unmaps, so there the run is written afresh on
    // each row instead of copied.
    if (copyRun && run && Location() != ieFile) {
      std::memcpy(at, run, runBytes);
    } else {
      FillRowPixels(row, f, x1, x2);
      run = at;
    }
  }
  UnmapMappedRow();
  // A rectangle may make or unmake an all-opaque 8-bit alpha channel, so its full state is worked
  // out again from the rows.
  if (FIsAlphaChannel && (FPixelFormat == ie8p || FPixelFormat == ie8g)) CheckFull();
}

// ---- free routines ----

bool IsGrayBitmap(TIEBitmap& bitmap) {
  // ie8p is judged by its palette alone, every entry whether used or not. The RGB formats check
  // the three samples of each pixel, and any other format counts as grey.
  const int w = bitmap.Width(), h = bitmap.Height();
  switch (bitmap.PixelFormat()) {
    case ie8p: {
      const TRGB* pal = bitmap.Palette();
      for (int i = 0; pal && i < bitmap.PaletteLength(); ++i)
        if (pal[i].r != pal[i].g || pal[i].g != pal[i].b) return false;
      return true;
    }
    case ie24RGB:
    case ie32RGB: {
      const int step = bitmap.PixelFormat() == ie24RGB ? 3 : 4;
      TIEAccessScope readOnly(bitmap, 1);
      for (int y = 0; y < h; ++y) {
        const uint8_t* p = bitmap.ScanLine(y);
        for (int x = 0; x < w; ++x, p += step)
          if (p[0] != p[1] || p[1] != p[2]) return false;
      }
      return true;
    }
    case ieRGB48: {
      TIEAccessScope readOnly(bitmap, 1);
      for (int y = 0; y < h; ++y) {
        const auto* p = reinterpret_cast<const uint16_t*>(bitmap.ScanLine(y));
        for (int x = 0; x < w; ++x, p += 3)
          if (p[0] != p[1] || p[1] != p[2]) return false;
      }
      return true;
    }
    default:
      return true;
  }
}

void ComputeValueRange(TIEBitmap& bitmap) {
  // ie24RGB takes one range over all three samples together. Only ie8g, ie24RGB, ie16g and ie32f
  // set a range. A bitmap with no pixels reports the starting bounds, for example 255 and -255 for
  // the 8-bit formats.
  const int w = bitmap.Width(), h = bitmap.Height();
  TIEAccessScope readOnly(bitmap, 1);
  switch (bitmap.PixelFormat()) {
    case ie8g:
    case ie24RGB: {
      int lo = 255, hi = -255;
      const int64_t n = int64_t(w) * (bitmap.PixelFormat() == ie8g ? 1 : 3);
      for (int y = 0; y < h; ++y) {
        const uint8_t* p = bitmap.ScanLine(y);
        for (int64_t i = 0; i < n; ++i) {
          lo = std::min<int>(lo, p[i]);
          hi = std::max<int>(hi, p[i]);
        }
      }
      bitmap.SetRange(lo, hi);
      break;
    }
    case ie16g: {
      int lo = 65535, hi = -65535;
      for (int y = 0; y < h; ++y) {
        const auto* p = reinterpret_cast<const uint16_t*>(bitmap.ScanLine(y));
        for (int x = 0; x < w; ++x) {
          lo = std::min<int>(lo, p[x]);
          hi = std::max<int>(hi, p[x]);
        }
      }
      bitmap.SetRange(lo, hi);
      break;
    }
    case ie32f: {
      double lo = 100000000.0, hi = -100000000.0;
      for (int y = 0; y < h; ++y) {
        const auto* p = reinterpret_cast<const float*>(bitmap.ScanLine(y));
        for (int x = 0; x < w; ++x) {
          lo = std::min<double>(lo, p[x]);
          hi = std::max<double>(hi, p[x]);
        }
      }
      bitmap.SetRange(lo, hi);
      break;
    }
    default:
      break;
  }
}
