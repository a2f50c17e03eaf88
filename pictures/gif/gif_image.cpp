#include "pictures/gif/gif_image.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "pictures/gif/gif_painter.h"
#include "platform/graphics/graphics_canvas.h"
#include "platform/graphics/graphics_picture.h"
#include "platform/win/clipboard.h"
#include "platform/win/global_memory.h"

namespace {

bool gPaletteScreenKnown = false;
bool gPaletteScreen = false;

// Copies a palette (the bitmaps and the painter's target own theirs).
HPALETTE CopyOfPalette(HPALETTE palette) {
  if (!palette) return nullptr;
  PALETTEENTRY entries[256];
  const UINT n = GetPaletteEntries(palette, 0, 256, entries);
  return n ? MakePaletteOf(entries, static_cast<int>(n)) : nullptr;
}

// What a save writes, gathered into pieces of about the read-ahead's size
// before they reach the target: a picture of a million small blocks goes out
// in a few hundred writes, not several a block (seven million system calls
// for a 17 MB file of application blocks). A write the target refuses raises
// its own error when the piece reaches it.
class TGIFSaveBuffer : public TStream {
public:
  explicit TGIFSaveBuffer(TStream& target) : FTarget(target) {}
  int64_t Read(void*, int64_t) override { throw Exception(gifmsg::kInvalidStreamOperation); }
  int64_t Write(const void* buffer, int64_t count) override {
    if (count <= 0) return 0;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    if (int64_t(FPiece.size()) + count > kPiece) Flush();
    if (count >= kPiece) {
      FTarget.WriteBuffer(bytes, count);
    } else {
      FPiece.insert(FPiece.end(), bytes, bytes + count);
    }
    return count;
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    Flush();
    return FTarget.Seek(offset, origin);
  }
  void Flush() {
    if (FPiece.empty()) return;
    FTarget.WriteBuffer(FPiece.data(), int64_t(FPiece.size()));
    FPiece.clear();
  }

private:
  static constexpr int64_t kPiece = 64 * 1024;
  TStream& FTarget;
  std::vector<uint8_t> FPiece;
};

}  // namespace

TGIFImage::TGIFImage()
    : FFrames(std::make_unique<TGIFImageList>(this)), FHeaderBlock(std::make_unique<TGIFHeader>(this)) {
  ResetContents();
}

TGIFImage::~TGIFImage() {
  StopAllPainters();
  FPainterLock.Enter();
  for (TGIFPainter* p : FPainterList) p->ForgetImage();
  FPainterList.clear();
  FActivePainter = nullptr;
  FPainterLock.Leave();
  FCachedBitmap.reset();
  FFrames->ClearItems();
  FHeaderBlock->Reset();
  if (FPaletteCache) DeleteObject(FPaletteCache);
}

UINT TGIFImage::ClipboardFormat() {
  static const UINT format = RegisterClipboardFormat("GIF Image");
  return format;
}

bool TGIFImage::PaletteScreen() {
  if (!gPaletteScreenKnown) {
    HDC dc = GetDC(nullptr);
    gPaletteScreen = GetDeviceCaps(dc, BITSPIXEL) * GetDeviceCaps(dc, PLANES) < 9;
    ReleaseDC(nullptr, dc);
    gPaletteScreenKnown = true;
  }
  return gPaletteScreen;
}

void TGIFImage::SetPaletteScreen(bool value) {
  gPaletteScreen = value;
  gPaletteScreenKnown = true;
}

bool TGIFImage::GetDitherActive() const {
  return (FDrawFlags & dfDithered) && (!(FDrawFlags & dfDitherOnPaletteScreen) || PaletteScreen());
}

void TGIFImage::Warning(TObject* sender, int severity, const std::string& message) {
  if (OnReportWarning) OnReportWarning(sender, severity, message);
}

void TGIFImage::ReportProgress(TObject* sender, TProgressStage stage, int percent, bool redrawNow,
                               const std::string& msg) {
  Progress(sender, stage, static_cast<uint8_t>(std::clamp(percent, 0, 100)), redrawNow, TRect{}, msg);
}

void TGIFImage::ResetContents() {
  StopAllPainters();
  DropCachedBitmap();
  FFrames->ClearItems();
  FHeaderBlock->Reset();
  SetPalette(nullptr);
}

void TGIFImage::DropCachedBitmap() {
  StopActivePainter();
  FCachedBitmap.reset();
}

int TGIFImage::NeededVersion() {
  if (FFrames->Count() == 0) return 0;
  int version = FHeaderBlock->NeededVersion();
  for (int i = 0; i < FFrames->Count() && version < 2; ++i) version = std::max(version, FFrames->GetFrame(i)->NeededVersion());
  return version;
}

// ---- Size and palette ----

void TGIFImage::SetLogicalSize(bool width, int value) {
  value = std::clamp(value, 0, 65535);
  // A frame placed past the largest screen a GIF holds keeps its place; the
  // screen is too small only where a larger one would hold the frame.
  for (int i = 0; i < FFrames->Count(); ++i) {
    TGIFSubImage* f = FFrames->GetFrame(i);
    if (width && std::min(f->Left() + f->Width(), 65535) > value) throw GIFException(gifmsg::kImageWidthTooSmall);
    if (!width && std::min(f->Top() + f->Height(), 65535) > value) throw GIFException(gifmsg::kImageHeightTooSmall);
  }
  uint16_t& field = width ? FHeaderBlock->ScreenBlock.LogicalWidth : FHeaderBlock->ScreenBlock.LogicalHeight;
  if (field == value) return;
  field = static_cast<uint16_t>(value);
  DropCachedBitmap();
  Changed(this);
}

void TGIFImage::DoSetWidth(int value) { SetLogicalSize(true, value); }
void TGIFImage::DoSetHeight(int value) { SetLogicalSize(false, value); }

HPALETTE TGIFImage::GetPalette() {
  if (FPaletteBusy) throw GIFException(gifmsg::kNoColorTable);
  FPaletteBusy = true;
  struct Busy {
    bool& flag;
    ~Busy() { flag = false; }
  } busy{FPaletteBusy};
  if (FCachedBitmap && FCachedBitmap->HandleAllocated())
    if (HPALETTE p = FCachedBitmap->GetPalette()) return p;
  if (FPaletteCache) return FPaletteCache;
  if (GetDitherActive()) {
    FPaletteCache = MakeCubePalette();
  } else if (FHeaderBlock->GlobalMap().EntryCount() == 0) {
    if (FFrames->Count() == 0) return nullptr;
    TGIFSubImage* first = FFrames->GetFrame(0);
    if (first->LocalMap().EntryCount() > 0) return first->FramePalette();
    // No colour table anywhere: index i is drawn as grey i.
    FPaletteCache = MakeGrayRampPalette();
  } else {
    FPaletteCache = FHeaderBlock->GlobalMap().MakePalette();
  }
  return FPaletteCache;
}

void TGIFImage::SetPalette(HPALETTE palette) {
  if (palette == FPaletteCache) return;
  if (FPaletteCache) DeleteObject(FPaletteCache);
  FPaletteCache = palette;
  if (FCachedBitmap && FCachedBitmap->HandleAllocated() && FCachedBitmap->GetPalette() != palette) {
    DropCachedBitmap();
    SetPaletteModified(true);
    Changed(this);
  }
}

// ---- Loading and saving ----

void TGIFImage::LoadFromStream(TStream& stream) {
  ReportProgress(this, psStarting, 0, false, gifmsg::kLoading);
  // Read into a picture of our own, taken over only when the whole stream loaded,
  // so a bad file leaves this picture as it was.
  auto loaded = std::make_unique<TGIFImage>();
  loaded->OnReportWarning = [this](TObject* sender, int severity, const std::string& message) {
    Warning(sender, severity, message);
  };
  loaded->OnProgress = [this](TObject* sender, TProgressStage stage, uint8_t percent, bool redraw, const TRect& r,
                              const std::string& msg) { Progress(this, stage, percent, redraw, r, msg); };
  const int64_t start = stream.Position();
  try {
    loaded->Header().LoadFromStream(stream);
    loaded->Frames().LoadFromStream(stream, loaded.get());
    TGIFTrailer trailer(loaded.get());
    trailer.LoadFromStream(stream);
  } catch (const Exception& e) {
    FLastRefusal = RefusalOf(e);
    stream.SetPosition(start);
    ReportProgress(this, psEnding, 0, true, gifmsg::kLoading);
    throw;
  } catch (...) {
    FLastRefusal = "an unknown error";
    stream.SetPosition(start);
    ReportProgress(this, psEnding, 0, true, gifmsg::kLoading);
    throw;
  }
  FLastRefusal.clear();
  ResetContents();
  std::swap(FFrames, loaded->FFrames);
  std::swap(FHeaderBlock, loaded->FHeaderBlock);
  for (TGIFImage* image : {this, loaded.get()}) {
    image->FHeaderBlock->SetImage(image);
    image->FFrames->SetImage(image);
  }
  // A logical screen of no size takes the extent of the frames.
  TGIFScreenBlock& screen = FHeaderBlock->ScreenBlock;
  if (screen.LogicalWidth == 0 || screen.LogicalHeight == 0) {
    int w = 0, h = 0;
    for (int i = 0; i < FFrames->Count(); ++i) {
      TGIFSubImage* f = FFrames->GetFrame(i);
      w = std::max(w, f->Left() + f->Width());
      h = std::max(h, f->Top() + f->Height());
    }
    if (screen.LogicalWidth == 0) screen.LogicalWidth = static_cast<uint16_t>(std::min(w, 65535));
    if (screen.LogicalHeight == 0) screen.LogicalHeight = static_cast<uint16_t>(std::min(h, 65535));
  }
  SetPalette(nullptr);
  ReportProgress(this, psEnding, 100, true, gifmsg::kLoading);
  Changed(this);
}

void TGIFImage::LoadFromFile(const std::string& fileName) {
  TFileStream stream(fileName, fmOpenRead | fmShareDenyNone);
  LoadFromStream(stream);
}

int TGIFImage::LargestLocalIndexBits() {
  if (FSavingLocalBits >= 0) return FSavingLocalBits;
  int bits = 0;
  for (int i = 0; i < FFrames->Count(); ++i) bits = std::max(bits, FFrames->GetFrame(i)->IndexBits());
  return bits;
}

void TGIFImage::SaveToStream(TStream& target) {
  ReportProgress(this, psStarting, 0, false, gifmsg::kSaving);
  FSavingLocalBits = LargestLocalIndexBits();
  struct TSaved {
    int& bits;
    ~TSaved() { bits = -1; }
  } saved{FSavingLocalBits};
  try {
    TGIFSaveBuffer stream(target);
    FHeaderBlock->SaveToStream(stream);
    const int count = FFrames->Count();
    for (int i = 0; i < count; ++i) {
      FFrames->GetFrame(i)->SaveToStream(stream);
      ReportProgress(this, psRunning, (i + 1) * 100 / count, false, gifmsg::kSaving);
    }
    TGIFTrailer trailer(this);
    trailer.SaveToStream(stream);
    stream.Flush();
  } catch (...) {
    ReportProgress(this, psEnding, 0, true, gifmsg::kSaving);
    throw;
  }
  ReportProgress(this, psEnding, 100, true, gifmsg::kSaving);
}

// ---- Conversions ----

TBitmap* TGIFImage::RenderedImage() {
  if (GetEmpty()) return nullptr;
  if (FCachedBitmap) {
    if (FCachedBitmap->Width() == Width() && FCachedBitmap->Height() == Height()) return FCachedBitmap.get();
    // An animation painted at the size of the rectangle it was drawn into (see
    // DrawCacheSize): the picture at its own size is asked for, so the painter
    // stops, its bitmap goes, and the first frame is rendered. The painter is
    // not waited for: asked from its own events (a frame copied as it is
    // shown) it could not end meanwhile. Stopped, it starts nothing more, as
    // each of its calls on the main thread looks first; but a call under way
    // (a frame whose rendering told our handlers) still draws to its end, so
    // the painter takes that bitmap along and frees it when it ends. It ends,
    // and leaves the image, on its own.
    FPainterLock.Enter();
    if (FActivePainter) {
      FActivePainter->Stop();
      HandCachedBitmapTo(FActivePainter);
      FActivePainter = nullptr;
    }
    FPainterLock.Leave();
  }
  auto bitmap = std::make_unique<TBitmap>();
  // Whoever draws on the rendered image changes what this picture shows.
  bitmap->OnChange = [this](TObject*) { Changed(this); };
  TGIFSubImage* first = FFrames->GetFrame(0);
  if (first->Left() == 0 && first->Top() == 0 && first->Width() == Width() && first->Height() == Height()) {
    if (TBitmap* r = first->GetRendering()) bitmap->Assign(r);
  } else {
    bitmap->SetSize(Width(), Height());
    bitmap->SetPalette(CopyOfPalette(GetPalette()));
    first->DrawFrame(bitmap->Canvas(), TRect{0, 0, Width(), Height()}, false, false);
  }
  FCachedBitmap = std::move(bitmap);
  return FCachedBitmap.get();
}

void TGIFImage::AssignTo(TPersistent* dest) {
  if (auto* bitmap = dynamic_cast<TBitmap*>(dest)) {
    TBitmap* rendered = RenderedImage();
    if (rendered) bitmap->Assign(rendered);
    else bitmap->Assign(nullptr);
    return;
  }
  TGraphic::AssignTo(dest);
}

void TGIFImage::Assign(TPersistent* source) {
  if (source == this) return;
  if (!source) {
    ResetContents();
    return;
  }
  if (auto* gif = dynamic_cast<TGIFImage*>(source)) {
    // The copy reports to whoever listens to the source; afterwards this picture
    // has no handlers of its own.
    ResetContents();
    OnProgress = gif->OnProgress;
    OnReportWarning = gif->OnReportWarning;
    struct ClearHandlers {
      TGIFImage& image;
      ~ClearHandlers() {
        image.OnProgress = nullptr;
        image.OnReportWarning = nullptr;
      }
    } clearHandlers{*this};
    ReportProgress(this, psStarting, 0, false, gifmsg::kCopying);
    try {
      FHeaderBlock->Assign(&gif->Header());
      FPainterPriority = gif->FPainterPriority;
      FPaintBackground = gif->FPaintBackground;
      FDrawFlags = gif->FDrawFlags;
      FReductionMethod = gif->FReductionMethod;
      FDitherKind = gif->FDitherKind;
      const int count = gif->Frames().Count();
      for (int i = 0; i < count; ++i) {
        auto frame = std::make_unique<TGIFSubImage>(this);
        frame->Assign(gif->Frames()[i]);
        AddFrame(std::move(frame));
        ReportProgress(this, psRunning, (i + 1) * 100 / count, false, gifmsg::kCopying);
      }
    } catch (...) {
      ReportProgress(this, psEnding, 0, true, gifmsg::kCopying);
      throw;
    }
    ReportProgress(this, psEnding, 100, true, gifmsg::kCopying);
    return;
  }
  ResetContents();
  auto frame = std::make_unique<TGIFSubImage>(this);
  try {
    frame->Assign(source);
  } catch (const EConvertError&) {
    frame.reset();
    TGraphic::Assign(source);
    return;
  }
  AddFrame(std::move(frame));
}

int TGIFImage::AddFrame(std::unique_ptr<TGIFSubImage> frame) {
  frame->SetImage(this);
  frame->ExtensionBlocks().SetImage(this);
  const int index = FFrames->AppendItem(std::move(frame));
  DropCachedBitmap();
  Changed(this);
  return index;
}

int TGIFImage::AddFrame(TPersistent* item) {
  if (dynamic_cast<TGraphic*>(item) || dynamic_cast<TGIFSubImage*>(item)) {
    // A frame of another image is copied, so each image owns its own frames.
    auto frame = std::make_unique<TGIFSubImage>(this);
    frame->Assign(item);
    return AddFrame(std::move(frame));
  }
  throw GIFException(gifmsg::kObjectNotSupported);
}

void TGIFImage::SetFromBitmapAndMask(TBitmap* bitmap, TBitmap* mask, int transparentIndex) {
  ResetContents();
  auto frame = std::make_unique<TGIFSubImage>(this);
  try {
    frame->SetFromBitmap(bitmap, mask, transparentIndex);
  } catch (const EConvertError&) {
    frame.reset();
    TGraphic::Assign(bitmap);
    return;
  }
  AddFrame(std::move(frame));
}

// ---- Clipboard ----

void TGIFImage::LoadFromClipboardFormat(WORD format, HANDLE data, HPALETTE palette) {
  if (!data) data = GetClipboardData(format);
  if (format == ClipboardFormat() && data) {
    const SIZE_T size = GlobalSize(data);
    const void* p = GlobalLock(data);
    TMemoryStream stream;
    if (p && size) stream.WriteBuffer(p, static_cast<int64_t>(size));
    GlobalUnlock(data);
    stream.SetPosition(0);
    LoadFromStream(stream);
    return;
  }
  if (format == CF_BITMAP && data) {
    TBitmap bitmap;
    bitmap.LoadFromClipboardFormat(format, data, palette);
    Assign(&bitmap);
    return;
  }
  throw GIFException(gifmsg::kUnsupportedClipboard);
}

void TGIFImage::SaveToClipboardFormat(WORD& format, HANDLE& data, HPALETTE& palette) {
  if (GetEmpty()) return;
  if (TBitmap* rendered = RenderedImage()) rendered->SaveToClipboardFormat(format, data, palette);
  TMemoryStream stream;
  SaveToStream(stream);
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(stream.Size()));
  if (!block) throw GIFException(gifmsg::kClipboardFailed);
  if (void* p = GlobalLock(block)) {
    std::memcpy(p, stream.Memory(), static_cast<size_t>(stream.Size()));
    GlobalUnlock(block);
  }
  if (!SetClipboardData(ClipboardFormat(), block)) {
    GlobalFree(block);
    throw GIFException(gifmsg::kClipboardFailed);
  }
}

// ---- Drawing ----

void TGIFImage::DrawRendered(TCanvas* canvas, const TRect& rect) {
  TBitmap* rendered = FCachedBitmap ? FCachedBitmap.get() : RenderedImage();
  if (!rendered) return;
  if (!(FDrawFlags & dfTiled)) {
    canvas->StretchDraw(rect, rendered);
    return;
  }
  const int w = Width(), h = Height();
  if (w <= 0 || h <= 0) return;
  for (int y = rect.top; y < rect.bottom; y += h)
    for (int x = rect.left; x < rect.right; x += w) canvas->StretchDraw(TRect{x, y, x + w, y + h}, rendered);
}

// The size an animation is painted at before it is shown in rect: the
// picture's own, unless that is more than twice both what the frames hold and
// what rect shows. A logical screen of 10,000 x 10,000 pixels around frames of
// a few (a file of some dozen bytes) was made, filled from the canvas and
// painted at a hundred million pixels to be shown in 16 x 16; such a picture is
// painted at rect's size, as one painted in place is. What a frame holds is
// what its codes gave, not the size it claims. Tiles step by the picture's own
// size and keep it.
TSize TGIFImage::DrawCacheSize(const TRect& rect) {
  const TSize own{Width(), Height()};
  const int64_t w = rect.right - rect.left, h = rect.bottom - rect.top;
  if ((FDrawFlags & dfTiled) || w <= 0 || h <= 0 || (w >= own.cx && h >= own.cy)) return own;
  int64_t held = 0;
  for (int i = 0; i < FFrames->Count(); ++i) held += static_cast<int64_t>(FFrames->GetFrame(i)->HeldPixelBytes());
  if (int64_t{own.cx} * own.cy <= 2 * std::max(held, w * h)) return own;
  return TSize{static_cast<int>(w), static_cast<int>(h)};
}

// Whether the bitmap painted so far serves a rectangle that needs size: one
// of that size, or the one an animation is being painted on where it covers
// that size. Drawn at two sizes in turn, the animation would otherwise start
// again at each draw and never pass its first frame.
bool TGIFImage::CacheServes(const TSize& size) {
  const int w = FCachedBitmap->Width(), h = FCachedBitmap->Height();
  if (w == size.cx && h == size.cy) return true;
  if (w < size.cx || h < size.cy) return false;
  FPainterLock.Enter();
  const bool painting = FActivePainter && FActivePainter->TargetCanvas() == FCachedBitmap->Canvas();
  FPainterLock.Leave();
  return painting;
}

void TGIFImage::Draw(TCanvas* canvas, const TRect& rect) {
  if (FDrawBusy || GetEmpty() || !canvas) return;
  FDrawBusy = true;
  struct Busy {
    bool& flag;
    ~Busy() { flag = false; }
  } busy{FDrawBusy};
  const bool tiled = FDrawFlags & dfTiled;
  const bool masked = FDrawFlags & dfMasked;
  if (FFrames->Count() == 1 || !(FDrawFlags & dfAnimated)) {
    FFrames->GetFrame(0)->DrawFrame(canvas, rect, tiled, masked);
    return;
  }
  const bool inPlace = FDrawFlags & dfPaintInPlace;
  const TSize cacheSize = DrawCacheSize(rect);
  if (FCachedBitmap && !inPlace && CacheServes(cacheSize)) {
    DrawRendered(canvas, rect);
    return;
  }
  FPainterLock.Enter();
  const bool same = FActivePainter && FActivePainter->TargetCanvas() == canvas &&
                    std::memcmp(&FActivePainter->TargetRect(), &rect, sizeof rect) == 0;
  FPainterLock.Leave();
  if (same) return;  // it keeps animating there
  StopActivePainter();
  TCanvas* target = canvas;
  TRect targetRect = rect;
  if (!inPlace) {
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetSize(cacheSize.cx, cacheSize.cy);
    bitmap->SetPalette(CopyOfPalette(GetPalette()));
    bitmap->Canvas()->CopyRect(TRect{0, 0, cacheSize.cx, cacheSize.cy}, canvas, rect);
    FCachedBitmap = std::move(bitmap);
    target = FCachedBitmap->Canvas();
    targetRect = TRect{0, 0, cacheSize.cx, cacheSize.cy};
  }
  TGIFPainter* painter = StartPainter(&FActivePainter, target, FDrawFlags, targetRect);
  if (!painter) {
    // Played inside the start; what it left in our bitmap is shown.
    if (!inPlace) DrawRendered(canvas, rect);
    return;
  }
  painter->Start();
  if (inPlace) return;
  // Until the first frame is there (or the painter is gone), keep the painter's
  // calls to the main thread running.
  while (true) {
    FPainterLock.Enter();
    const bool waiting = FActivePainter == painter && !painter->Started() && !painter->Terminated();
    FPainterLock.Leave();
    if (!waiting || std::this_thread::get_id() != MainThreadID()) break;
    PumpForPainter(5);
  }
  DrawRendered(canvas, rect);
}
