#include "imaging/core/ie_clipboard_copy.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_dib_exchange.h"
#include "imaging/core/ie_mask.h"
#include "imaging/core/ie_proc_filters.h"
#include "imaging/core/ie_raw_stream.h"
#include "platform/rtl/fork_count.h"
#include "platform/win/clipboard.h"
#include "platform/win/global_memory.h"

std::function<void()> IEClipboardCopyHook;

struct TIEClipboardCopy::TSource {
  TIEBitmap* Picture = nullptr;      // the picture's rows, read by Make
  std::unique_ptr<TIEBitmap> Alias;  // Picture, when it is a bitmap of the copy's own over them
  bool Whole = false;                // the whole picture, not a rectangle of it
  int X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
  std::unique_ptr<TIEMask> Mask;  // the selection's, when it has one
  uint32_t Background = 0;
  int DpiX = 0, DpiY = 0;
  bool WithRaw = false;
  bool DibFromRaw = false;  // the DIB is made from the raw block when first read
  DWORD Sequence = 0;
  // What the clipboard held before: let go of where the copy is made, so that
  // the last copy's blocks of a big picture are unmapped there too.
  std::vector<std::shared_ptr<const void>> Before;
};

struct TIEClipboardCopy::TMade {
  std::mutex Lock;
  std::condition_variable Done;
  std::atomic<bool> Finished{false};
  TClipboardBytes Raw;  // the raw block, once Make has put it there
  // A process forked while the copy is made has no thread that makes it.
  const unsigned Forks = ForksSinceStart();

  void Finish(TClipboardBytes raw) {
    {
      std::lock_guard<std::mutex> lock(Lock);
      Raw = std::move(raw);
      Finished = true;
    }
    Done.notify_all();
  }
  // Waits for Make; false in a process forked before it was made.
  bool Wait() {
    if (Finished) return true;
    if (ForksSinceStart() != Forks) return false;
    std::unique_lock<std::mutex> lock(Lock);
    Done.wait(lock, [&] { return Finished.load(); });
    return true;
  }
  // The same, given up once *stop is set (looked at every few milliseconds):
  // false then, and in a process forked before the copy was made.
  bool Wait(const std::atomic<bool>* stop) {
    if (!stop) return Wait();
    if (Finished) return true;
    if (ForksSinceStart() != Forks) return false;
    std::unique_lock<std::mutex> lock(Lock);
    while (!Done.wait_for(lock, std::chrono::milliseconds(10), [&] { return Finished.load(); }))
      if (*stop) return false;
    return true;
  }
};

namespace {

// The last copy started and the contents it put on the clipboard, for a paste
// of them to wait for (the clipboard holds one copy's contents at a time).
struct TLastCopy {
  std::mutex Lock;
  DWORD Sequence = 0;
  int64_t Bytes = 0;  // of the pixels it writes
  std::weak_ptr<TIEClipboardCopy::TMade> Made;
};
TLastCopy& LastCopy() {
  static auto* const last = new TLastCopy;  // never freed: a paste's thread may ask at the program's end
  return *last;
}

// The copy under way that put the contents of sequence (null when none is),
// and the bytes of pixels it writes.
std::shared_ptr<TIEClipboardCopy::TMade> CopyUnderWay(DWORD sequence, int64_t& bytes) {
  TLastCopy& last = LastCopy();
  std::lock_guard<std::mutex> lock(last.Lock);
  std::shared_ptr<TIEClipboardCopy::TMade> made = last.Sequence == sequence ? last.Made.lock() : nullptr;
  if (made && made->Finished) made = nullptr;
  bytes = made ? last.Bytes : 0;
  return made;
}

// Formats whose rows a DIB takes as they are.
bool DibKeeps(TIEBitmapFormat format) {
  return format == ie1g || format == ie8p || format == ie8g || format == ie24RGB;
}

// The raw bitmap's bytes, written straight into a new block: a picture of many
// megapixels is not held twice while it is copied. Null when the block cannot
// be had.
HGLOBAL RawBlock(TIEBitmap& bitmap) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_SHARE, size_t(RawSize(bitmap)));
  if (!block) return nullptr;
  SaveRawToStream(bitmap, static_cast<uint8_t*>(GlobalLock(block)), nullptr);
  GlobalUnlock(block);
  return block;
}

// The selection's bounding box as a packed DIB, unselected pixels in background.
HGLOBAL CopySelectionToDIB(TIEBitmap& bitmap, int dpiY, int dpiX, uint32_t background, TIEMask& mask) {
  TIEBitmap cut;
  CopyMaskedArea(bitmap, cut, mask, background);
  return CopyBitmaptoDIBEx(cut, 0, 0, 0, 0, dpiX, dpiY);
}

// Hands the block to the clipboard as the format's data; null takes the
// format off it. False when the clipboard's contents changed meanwhile (the
// block then freed): what the copy put there is gone.
bool Deliver(UINT format, DWORD sequence, HGLOBAL block) {
  if (DeliverClipboardData(format, sequence, block)) return true;
  if (block) GlobalFree(block);
  return false;
}

// The copy of a selection with a mask: its DIB has the background where its
// raw bitmap keeps the picture, so both are made.
bool WriteMasked(TIEClipboardCopy::TSource& s) {
  const UINT raw = ImageLibRawClipboardFormat();
  HGLOBAL dib = CopySelectionToDIB(*s.Picture, s.DpiY, s.DpiX, s.Background, *s.Mask);
  if (!dib) {
    Deliver(CF_DIB, s.Sequence, nullptr);
    if (s.WithRaw) Deliver(raw, s.Sequence, nullptr);
    return false;
  }
  if (!Deliver(CF_DIB, s.Sequence, dib)) return false;
  if (s.WithRaw) {
    TIEBitmap selected;
    s.Picture->CopySelection(selected, *s.Mask);
    Deliver(raw, s.Sequence, selected.IsEmpty() ? nullptr : RawBlock(selected));
  }
  return true;
}

// The copy of the whole picture or of a rectangle of it. Where the DIB is made
// from the raw block, the pixels are written once, into that block, and the
// clipboard holds them once; the DIB is made now where it cannot wait for it.
bool WritePicture(TIEClipboardCopy::TSource& s, TClipboardBytes& rawBytes) {
  const UINT raw = ImageLibRawClipboardFormat();
  TIEBitmap& picture = *s.Picture;
  TIEBitmap rectangle;
  TIEBitmap* rows = &picture;
  if (s.WithRaw && !s.Whole) {
    // The rectangle's raw bitmap holds the DIB's rows too.
    const int w = s.X2 - s.X1, h = s.Y2 - s.Y1;
    rectangle.Allocate(w, h, picture.PixelFormat());
    picture.CopyPaletteTo(&rectangle);
    picture.CopyRectTo(rectangle, s.X1, s.Y1, w, h, 0, 0);
    if (picture.HasAlphaChannel())
      picture.AlphaChannel()->CopyRectTo(*rectangle.AlphaChannel(), s.X1, s.Y1, w, h, 0, 0);
    rows = &rectangle;
  }
  // A picture of no pixels (a copy of the rectangle that memory could not be
  // had for) has no raw block: the DIB could not be made from it, and a Paste
  // would take it before the DIB.
  HGLOBAL block = s.WithRaw && !rows->IsEmpty() ? RawBlock(*rows) : nullptr;
  if (s.DibFromRaw && block) {
    if (!Deliver(raw, s.Sequence, block)) return false;
    return ShareClipboardItem(raw, s.Sequence, rawBytes);
  }
  HGLOBAL dib = CopyBitmaptoDIBEx(picture, s.X1, s.Y1, s.Whole ? 0 : s.X2, s.Whole ? 0 : s.Y2, s.DpiX, s.DpiY);
  if (!dib) {
    if (block) GlobalFree(block);
    Deliver(CF_DIB, s.Sequence, nullptr);
    if (s.WithRaw) Deliver(raw, s.Sequence, nullptr);
    return false;
  }
  if (!Deliver(CF_DIB, s.Sequence, dib)) {
    if (block) GlobalFree(block);
    return false;
  }
  if (s.WithRaw) Deliver(raw, s.Sequence, block);
  return true;
}

// A bitmap of its own over the rows of b, for reading them on another thread:
// reading it there touches nothing of b's but its pixels. Null where the rows
// do not lie in one block at one stride (a picture kept in a file, in
// segments, or made on request).
std::unique_ptr<TIEBitmap> RowsAlias(TIEBitmap& b) {
  if (b.IsEmpty() || b.IsVirtual() || b.Location() == ieFile) return nullptr;
  const TIEBitmap& rows = b;
  const int h = b.Height();
  const int64_t len = b.RowLen();
  const uint8_t* top = rows.ScanLine(0);
  const uint8_t* bottom = rows.ScanLine(h - 1);
  if (!top || !bottom) return nullptr;
  const bool topDown = top <= bottom;
  for (int y = 0; y < h; ++y)
    if (rows.ScanLine(y) != (topDown ? top + int64_t(y) * len : bottom + int64_t(h - 1 - y) * len)) return nullptr;
  auto alias = std::make_unique<TIEBitmap>();
  alias->EncapsulateMemory(const_cast<uint8_t*>(topDown ? top : bottom), b.Width(), h, b.PixelFormat(), topDown,
                           true);
  if (alias->RowLen() != len) return nullptr;
  // Whether every sample is at its largest is worked out from the rows where
  // the copy is made.
  alias->SetFull(true);
  return alias;
}

// The picture as a bitmap of the copy's own over its rows and its alpha
// channel's, with its palette and display settings, which the raw bitmap
// carries; null where its rows cannot be read that way.
std::unique_ptr<TIEBitmap> PictureAlias(TIEBitmap& picture) {
  std::unique_ptr<TIEBitmap> alias = RowsAlias(picture);
  if (!alias) return nullptr;
  if (picture.HasAlphaChannel()) {
    std::unique_ptr<TIEBitmap> alpha = RowsAlias(*picture.AlphaChannel());
    if (!alpha) return nullptr;
    AttachAlphaChannel(*alias, std::move(alpha));
  }
  picture.CopyPaletteTo(alias.get());
  alias->SetPaletteColorCount(picture.PaletteColorCount());
  alias->SetRange(picture.RangeMin(), picture.RangeMax());
  alias->SetBrightness(picture.BrightnessRed(), picture.BrightnessGreen(), picture.BrightnessBlue());
  alias->SetBrightnessFourth(picture.BrightnessFourth());
  alias->SetAdjustDisplay(picture.AdjustDisplay());
  alias->SetContrast(picture.Contrast());
  return alias;
}

// What a format's renderer gives while Make is to write the format's data:
// nothing, once Make has run (it put the data there itself, or took the format off).
HANDLE WaitForMake(const std::shared_ptr<TIEClipboardCopy::TMade>& made) {
  made->Wait();
  return nullptr;
}

// The blocks the open clipboard holds now, kept beside it.
std::vector<std::shared_ptr<const void>> HeldBlocks() {
  std::vector<std::shared_ptr<const void>> blocks;
  DWORD sequence = 0;
  for (UINT format : ClipboardHeldFormats(sequence)) {
    TClipboardBytes bytes;
    if (IsClipboardDataHeld(format, sequence) && ShareClipboardItem(format, sequence, bytes))
      blocks.push_back(std::move(bytes.Keep));
  }
  return blocks;
}

}  // namespace

std::unique_ptr<TIEClipboardCopy> StartClipboardCopy(TIEBitmap& picture, const TIEClipboardCopyArea& area) {
  auto source = std::make_unique<TIEClipboardCopy::TSource>();
  TIEClipboardCopy::TSource& s = *source;
  s.Before = HeldBlocks();
  if (!EmptyClipboard()) return nullptr;
  s.Whole = area.Whole;
  s.X1 = area.X1;
  s.Y1 = area.Y1;
  s.X2 = area.X2;
  s.Y2 = area.Y2;
  if (area.Mask && !area.Mask->IsEmpty()) {
    s.Mask = std::make_unique<TIEMask>();
    s.Mask->CopyFrom(*area.Mask);
  }
  s.Background = area.Background;
  s.DpiX = area.DpiX;
  s.DpiY = area.DpiY;
  s.WithRaw = area.WithRaw && !(area.Whole && picture.IsEmpty());
  s.DibFromRaw = !s.Mask && s.WithRaw && DibKeeps(picture.PixelFormat());
  s.Alias = PictureAlias(picture);
  s.Picture = s.Alias ? s.Alias.get() : &picture;

  auto made = std::make_shared<TIEClipboardCopy::TMade>();
  const UINT raw = ImageLibRawClipboardFormat();
  // The DIB goes first, as readers that take the first format they know look for it.
  TClipboardRenderer dib = [made] { return WaitForMake(made); };
  TClipboardStreamer dibSpans;
  if (s.DibFromRaw) {
    const int dpiX = s.DpiX, dpiY = s.DpiY;
    dib = [made, dpiX, dpiY]() -> HANDLE {
      if (!made->Wait() || !made->Raw.Data) return nullptr;
      return RawPictureToDIBEx(made->Raw.Data, made->Raw.Size, dpiX, dpiY);
    };
    // Another program reading the DIB in pieces has them written from the
    // raw block's rows as it takes them: it waits neither for a second copy
    // of the pixels to be made nor holds one.
    dibSpans = [made, dpiX, dpiY](bool wait) -> TClipboardStream {
      if (!wait && !made->Finished) return {};
      if (!made->Wait() || !made->Raw.Data) return {};
      const TClipboardBytes rows = made->Raw;
      TDibSpans spans = RawPictureDibSpans(rows.Data, rows.Size, dpiX, dpiY);
      if (!spans.Size) return {};
      TClipboardStream stream;
      stream.Size = spans.Size;
      stream.Write = [write = std::move(spans.Write), keep = rows.Keep](size_t offset, size_t count, uint8_t* out) {
        write(offset, count, out);
      };
      return stream;
    };
  }
  if (!SetClipboardDataLater(CF_DIB, std::move(dib), std::move(dibSpans))) return nullptr;
  if (s.WithRaw && !SetClipboardDataLater(raw, [made] { return WaitForMake(made); })) return nullptr;
  s.Sequence = GetClipboardSequenceNumber();
  {
    const int64_t w = s.Whole ? picture.Width() : s.X2 - s.X1, h = s.Whole ? picture.Height() : s.Y2 - s.Y1;
    const int64_t pixelBytes =
        std::max(1, IEBitsPerPixel(picture.PixelFormat()) / 8) + (picture.HasAlphaChannel() ? 1 : 0);
    TLastCopy& last = LastCopy();
    std::lock_guard<std::mutex> lock(last.Lock);
    last.Sequence = s.Sequence;
    last.Bytes = std::max<int64_t>(w, 0) * std::max<int64_t>(h, 0) * pixelBytes;
    last.Made = made;
  }

  const bool later = s.Alias != nullptr;
  auto copy = std::make_unique<TIEClipboardCopy>(std::move(source), std::move(made));
  // Rows that only the picture itself can read are read now.
  if (!later) copy->Make();
  return copy;
}

TIEClipboardCopy::TIEClipboardCopy(std::unique_ptr<TSource> source, std::shared_ptr<TMade> made)
    : FSource(std::move(source)), FMade(std::move(made)), FSequence(FSource->Sequence) {}

TIEClipboardCopy::~TIEClipboardCopy() {
  if (FMade) FMade->Finish({});
}

void TIEClipboardCopy::Make() {
  if (!FMade) return;
  FSource->Before.clear();
  if (IEClipboardCopyHook) IEClipboardCopyHook();
  TSource& s = *FSource;
  bool placed = false;
  TClipboardBytes raw;
  try {
    placed = s.Mask ? WriteMasked(s) : WritePicture(s, raw);
  } catch (...) {
    // Memory running out among it: what has no data yet goes off the clipboard.
    Deliver(CF_DIB, s.Sequence, nullptr);
    Deliver(ImageLibRawClipboardFormat(), s.Sequence, nullptr);
    placed = IsClipboardDataHeld(CF_DIB, s.Sequence);
  }
  // Nothing of the picture is read any more; the raw block is the renderers'
  // to keep, not the copy's.
  FSource.reset();
  FPlaced = placed;
  FMade->Finish(std::move(raw));
  FMade.reset();
  FDone = true;
}

bool WaitForClipboardCopy(DWORD sequence, const std::atomic<bool>* stop) {
  int64_t bytes = 0;
  const std::shared_ptr<TIEClipboardCopy::TMade> made = CopyUnderWay(sequence, bytes);
  // A copy given up in a forked process has no thread to make it: its
  // renderers give nothing, at once, which is the reader's to find.
  return !made || made->Wait(stop) || !(stop && *stop);
}

int64_t ClipboardCopyBytes(DWORD sequence) {
  int64_t bytes = 0;
  CopyUnderWay(sequence, bytes);
  return bytes;
}
