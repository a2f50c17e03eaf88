// The grid's painting, the storing of pictures and their synchronous loading.
#include <algorithm>
#include <cmath>

#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_helpers.h"
#include "imaging/core/ie_proc.h"
#include "imaging/core/ie_proc_blur.h"
#include "imaging/core/ie_resample.h"
#include "imaging/core/ie_utils.h"
#include "imaging/formats/ico_filter.h"
#include "imaging/io/image_lib_io.h"
#include "imaging/io/io_params.h"
#include "imaging/views/multi_image_io.h"
#include "imaging/views/shell_thumbnail.h"
#include "imaging/views/thumb_grid.h"
#include "platform/graphics/gdi.h"
#include "platform/graphics/graphics_bitmap.h"
#include "platform/graphics/graphics_graphic.h"
#include "platform/rtl/sysutils.h"
#include "platform/ui/windows.h"

namespace {

// Drops the last character (not byte) of a UTF-8 text.
void DropLastChar(std::string& s) {
  if (s.empty()) return;
  // The scan walks back from the last byte over UTF-8 continuation bytes (10xxxxxx) to the lead
  // byte and erases from there. For example, "aé" is 61 C3 A9: i starts at 2, A9 is a continuation
  // byte so i becomes 1, C3 is not, and erase(1) leaves "a".
  size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  s.erase(i);
}

// Counterpart of DropLastChar: removes the lead byte and every continuation byte after it. For
// example, "éa" is C3 A9 61: i stops at 2, and erase(0, 2) leaves "a". An empty text is left
// unchanged.
void DropFirstChar(std::string& s) {
  if (s.empty()) return;
  size_t i = 1;
  while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  s.erase(0, i);
}

// Counts the bytes that are not continuation bytes, which is the number of characters in valid
// UTF-8. For example, "aé" has 3 bytes and gives 2.
size_t CharCount(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// The text as drawn in width pixels: shortened a character at a time with
// "..." at the side that goes.
std::string FitText(TCanvas& canvas, const std::string& text, int width, int side) {
  // A text that already fits is returned as it is, without an ellipsis.
  if (canvas.TextWidth(text) <= width) return text;
  std::string s = text;
  std::string shown = text;
  // Side 0 cuts from the end and any other value cuts from the start. For example, "abcdef" with
  // side 0 tries "abcde...", then "abcd...", and so on. The loop stops once a single character is
  // left, so the last try is returned even if it is still wider than width.
  while (CharCount(s) >= 2) {
    if (side == 0) DropLastChar(s);
    else DropFirstChar(s);
    shown = side == 0 ? s + "..." : "..." + s;
    if (canvas.TextWidth(shown) <= width) break;
  }
  return shown;
}

// Draws a bevel. The left and top edges are drawn in leftTop, starting from the bottom-left
// corner, and then the right and bottom edges in rightBottom. right and bottom are exclusive, so
// those edges are drawn at right-1 and bottom-1.
void FrameLines(TCanvas& c, const TRect& r, TColor leftTop, TColor rightBottom) {
  c.Pen()->SetWidth(1);
  c.Pen()->SetColor(leftTop);
  c.MoveTo(r.left, r.bottom - 1);
  c.LineTo(r.left, r.top);
  c.LineTo(r.right - 1, r.top);
  c.Pen()->SetColor(rightBottom);
  c.LineTo(r.right - 1, r.bottom - 1);
  c.LineTo(r.left - 1, r.bottom - 1);
}

void Outline(TCanvas& c, const TRect& r, TColor color) {
  // The clear brush makes Rectangle draw only the frame. The brush is set back to solid
  // afterwards.
  c.Brush()->SetStyle(bsClear);
  c.Pen()->SetWidth(1);
  c.Pen()->SetColor(color);
  c.Rectangle(r.left, r.top, r.right, r.bottom);
  c.Brush()->SetStyle(bsSolid);
}

bool IsMetafileName(const std::string& name) {
  // The extension is lower-cased, so ".EMF" matches too.
  const std::string ext = LowerCase(ExtractFileExt(name));
  return ext == ".emf" || ext == ".wmf";
}

bool IsFrameVideoName(const std::string& name) {
  const std::string ext = LowerCase(ExtractFileExt(name));
  // These are the video types whose frames are read through the reader's video calls, not through
  // the shell thumbnail.
  return ext == ".avi" || ext == ".wmv" || ext == ".mpg" || ext == ".mpeg" || ext == ".mpe";
}

}  // namespace

// ---- storing ----

std::unique_ptr<TIEBitmap> TImageLibMView::MakeThumbnail(TIEBitmap& bitmap) {
  // Returns null when the fitted size equals the picture's own size, and the caller then stores
  // the original. ScaleToFit runs only for positive sides, so an empty picture keeps the full cell
  // size.
  const int w = bitmap.Width(), h = bitmap.Height();
  int tw = FThumbWidth, th = FThumbHeight;
  if (w > 0 && h > 0) ScaleToFit(w, h, FThumbWidth, FThumbHeight, tw, th);
  if (tw == w && th == h) return nullptr;
  // Each side is at least 1, so Allocate never gets a zero side.
  tw = std::max(tw, 1);
  th = std::max(th, 1);
  TIEBitmap* source = &bitmap;
  std::unique_ptr<TIEBitmap> filled;
  // This applies only to 24-bit pictures with partly transparent alpha. Every other picture is
  // reduced straight from the caller's bitmap.
  if (bitmap.HasAlphaChannel() && !bitmap.AlphaChannel()->Full() && bitmap.PixelFormat() == ie24RGB) {
    // The caller's picture stays as it was: fully transparent pixels turn grey
    // in a copy, so their colour does not bleed into the reduced edges.
    filled = TIEBitmap::CreateCopy(bitmap);
    FillTransparentPixels(*filled, MakeRGB(128, 128, 128));
    source = filled.get();
  }
  auto thumb = std::make_unique<TIEBitmap>();
  thumb->SetLocation(ieMemory);
  // An empty source gives a white thumbnail of the cell size.
  if (w <= 0 || h <= 0) {
    thumb->Allocate(tw, th, ie24RGB);
    thumb->Fill(0xFFFFFF);
    return thumb;
  }
  // There are three paths. 1-bit pictures are stretched to grey in 24-bit. 24-bit pictures with a
  // filter are resampled. Everything else, including 24-bit with rfNone, is stretched in its own
  // format and then converted to 24-bit.
  if (source->PixelFormat() == ie1g) {
    thumb->Allocate(tw, th, ie24RGB);
    Stretch1BitToGray(*source, 0, 0, w - 1, h - 1, *thumb);
  } else if (source->PixelFormat() == ie24RGB && ThumbnailResampleFilter != rfNone) {
    thumb->Allocate(tw, th, ie24RGB);
    if (ThumbnailResampleFilter == rfFastLinear) ResampleFastLinear(*source, *thumb);
    else ResampleEx(source, thumb.get(), nullptr, nullptr, nullptr, ThumbnailResampleFilter);
  } else {
    TIEBitmap stretched;
    stretched.SetLocation(ieMemory);
    stretched.Allocate(tw, th, source->PixelFormat());
    IEBmpStretchEx(source, &stretched);
    // The intermediate's alpha is removed before conversion. The thumbnail's alpha is rebuilt
    // below from the original picture.
    stretched.RemoveAlphaChannel(false);
    thumb->Allocate(tw, th, ie24RGB);
    thumb->ConvertFrom(stretched);
  }
  // The alpha is reduced from the caller's bitmap, not the grey-filled copy. rfNone and
  // rfFastLinear use the fast linear grey path, and other filters use the filtered one. The Full
  // flag carries over.
  if (bitmap.HasAlphaChannel()) {
    TIEBitmap* a = bitmap.AlphaChannel();
    TIEBitmap* ta = thumb->AlphaChannel();
    if (ThumbnailResampleFilter == rfNone || ThumbnailResampleFilter == rfFastLinear) ResampleGrayFastLinear(*a, *ta);
    else ResampleGrayFiltered(*a, *ta, ThumbnailResampleFilter);
    ta->SetFull(a->Full());
  }
  return thumb;
}

bool TImageLibMView::StoreEntryPicture(int index, TIEBitmap& bitmap) {
  // Returns false when the index has no entry or the image list does not accept the bitmap.
  TIEImageInfo* e = Entry(index);
  if (!e) return false;
  TIEBitmap* store = &bitmap;
  std::unique_ptr<TIEBitmap> thumb;
  const bool fits = bitmap.Width() <= FThumbWidth && bitmap.Height() <= FThumbHeight;
  // In thumbnail mode, a picture already inside the cell is stored as it is unless
  // EnableResamplingOnMinor is set. For example, an 80x60 picture in a 120x90 cell stays 80x60.
  // When MakeThumbnail returns null, the original is stored too.
  if (FStoreType == ietThumb && !(fits && !EnableResamplingOnMinor)) {
    thumb = MakeThumbnail(bitmap);
    if (thumb) store = thumb.get();
  }
  e->image = FImageList->AddBitmap(store);
  if (!e->image) return false;
  // The recorded size is the given bitmap's, not the stored thumbnail's, so a 4000x3000 picture
  // reduced to 120x90 still reports 4000x3000.
  FImageList->SetOriginalWidth(e->image, bitmap.Width());
  FImageList->SetOriginalHeight(e->image, bitmap.Height());
  return true;
}

void TImageLibMView::SetImage(int index, TIEBitmap* bitmap) {
  // A null bitmap is ignored. Everything after this runs under the grid's recursive lock.
  if (!bitmap) return;
  std::lock_guard<std::recursive_mutex> guard(FLock);
  TIEImageInfo* e = Entry(index);
  if (!e) return;
  // The selection belongs to the grid's thread. A reader only stores into an
  // entry that had no picture, so nothing of it is checked out.
  const bool onGridThread = std::this_thread::get_id() == MainThreadID();
  if (onGridThread && index == FSelectedItem) FCurrentBitmap = nullptr;  // its checkout goes with the image
  // The old stored picture and its cached drawn version are both released first, so the entry
  // never holds two pictures.
  if (e->image) FImageList->DeleteImage(e->image);
  if (e->cacheImage) FCacheList->DeleteImage(e->cacheImage);
  e->image = nullptr;
  e->cacheImage = nullptr;
  // A picture given to the entry ends what a failed read left.
  e->loadFailed = e->paintFailed = false;
  // The result is not checked: when storing fails, the entry is left without an image.
  StoreEntryPicture(index, *bitmap);
  // The change is announced only from the grid's thread and only for the selected entry.
  if (onGridThread && index == FSelectedItem) NotifyBitmapChange();
}

void TImageLibMView::SetImageFromTBitmap(int index, TBitmap* bitmap) {
  // A null bitmap is ignored. Otherwise the TBitmap is converted into an in-memory TIEBitmap and
  // passed on to SetImage.
  if (!bitmap) return;
  TIEBitmap b;
  b.SetLocation(ieMemory);
  b.CopyFromTBitmap(*bitmap);
  SetImage(index, &b);
}

void TImageLibMView::DropCachedThumbnail(int index) {
  // Only the cached drawn version goes. The stored picture stays, so the next draw rebuilds the
  // cache from it.
  std::lock_guard<std::recursive_mutex> guard(FLock);
  TIEImageInfo* e = Entry(index);
  if (e && e->cacheImage) {
    FCacheList->DeleteImage(e->cacheImage);
    e->cacheImage = nullptr;
  }
}

void TImageLibMView::DropCachedThumbnails() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  // The lock is recursive, so DropCachedThumbnail can take it again for each entry.
  for (size_t i = 0; i < FEntries.size(); ++i) DropCachedThumbnail(static_cast<int>(i));
}

// ---- loading now ----

void TImageLibMView::PrepareReader(TImageLibIO& io, TIEImageInfo& e) {
  io.SetBackground(e.background);
  TIOParamsVals& p = io.Params();
  // In thumbnail mode, the JPEG decoder gets the cell size and the fast integer DCT. Any other
  // mode decodes at full scale.
  if (FStoreType == ietThumb) {
    p.JpegScale = jscAuto;  // the smallest DCT scale that still covers the cell
    p.JpegDctMethod = jdmFastInteger;
    p.Width = FThumbWidth;
    p.Height = FThumbHeight;
  } else {
    p.JpegScale = jscFull;
  }
  p.SetApplyOrientation(EnableAdjustOrientation);
  // AutoAdjustDPI follows the multi-image IO when there is one, and is off otherwise.
  io.AutoAdjustDPI = FMIO ? FMIO->AutoAdjustDPI : false;
}

void TImageLibMView::ReadEntryFile(TImageLibIO& io, TIEImageInfo& e, int index, bool& done) {
  (void)index;
  // done is set to true on every path. Failure is reported only through the reader's aborting
  // flag.
  done = true;
  std::string file = e.name;
  int frame = -1;
  // When the name carries no frame reference, file keeps the whole name.
  const bool isFrame = SplitFrameReference(e.name, file, frame);
  try {
    // Metafiles are rendered at the thumbnail width.
    if (IsMetafileName(file)) {
      io.LoadMetafileFile(file, FThumbWidth, true, -1);
    } else if (!isFrame && IsVideoFileName(file)) {
      // A video named without a frame gets the shell's thumbnail, and the reader is marked
      // aborting when none is given.
      io.SetAborting(!LoadShellThumbnail(*io.IEBitmap(), file, FThumbWidth, FThumbHeight));
    } else if (isFrame && IsFrameVideoName(file)) {
      // The video is opened only once per reader. Frame readers are kept per file, so later frames
      // of the same video reuse the open file.
      if (!io.IsVideoOpen()) io.OpenVideoFile(file);
      if (!io.IsVideoOpen()) {
        io.SetAborting(true);
      } else {
        io.ReadVideoFrame(frame);
        // The reader already gives the frame's time in milliseconds.
        e.DTime = io.Params().VideoFrameDelay;
      }
    } else if (isFrame) {
      io.Params().SetImageIndex(frame);
      io.LoadFile(file);
      // GIF delays are stored in hundredths of a second, so a delay of 7 becomes 70 ms.
      if (io.Params().FileType == ioGIF) e.DTime = io.Params().GifDelay * 10.0;
    } else {
      io.LoadFile(file);
    }
  } catch (...) {
    // Any exception from a reader marks it aborting, so the caller treats the read as failed.
    io.SetAborting(true);
  }
}

bool TImageLibMView::LoadImageNow(int index) {
  // Sources are tried in order: OnImageIDRequest, then OnImageIDRequestEx, then the file name.
  // Only the first that applies is used.
  std::lock_guard<std::recursive_mutex> guard(FLock);
  TIEImageInfo* e = Entry(index);
  if (!e) return false;
  // An identifier the event gives nothing for is not asked for again at
  // every paint.
  auto stored = [this, index] {
    // The entry is looked up afresh, since SetImage and the event run in between. A null bitmap
    // from the event leaves no picture, so the entry is marked paintFailed and is not asked for
    // again.
    const bool ok = HasImage(index);
    if (TIEImageInfo* at = Entry(index)) at->paintFailed = !ok;
    return ok;
  };
  if (e->ID >= 0 && OnImageIDRequest) {
    TBitmap* b = nullptr;
    OnImageIDRequest(this, e->ID, b);
    SetImageFromTBitmap(index, b);
    return stored();
  }
  if (e->ID >= 0 && OnImageIDRequestEx) {
    TIEBitmap* b = nullptr;
    OnImageIDRequestEx(this, e->ID, b);
    SetImage(index, b);
    return stored();
  }
  // An entry with neither a usable ID event nor a name fails without marking it.
  if (e->name.empty()) return false;
  std::string file = e->name;
  int frame = 0;
  TImageLibIO* io = FIO.get();
  // Frame references get their own reader per file, found by a linear search of FFrameReaders and
  // created on first use. FIO serves all plain files.
  if (SplitFrameReference(e->name, file, frame)) {
    io = nullptr;
    for (auto& r : FFrameReaders)
      if (r.first == file) io = r.second.get();
    if (!io) {
      FFrameReaders.emplace_back(file, std::make_unique<TImageLibIO>(nullptr));
      io = FFrameReaders.back().second.get();
    }
  }
  TIEBitmap picture;
  picture.SetLocation(ieMemory);
  // The local picture is attached to the reader for this read only and detached at the end, so the
  // reader keeps no pointer to it.
  io->AttachBitmap(&picture);
  io->OnProgress = OnIOProgress;
  PrepareReader(*io, *e);
  bool done = false;
  ReadEntryFile(*io, *e, index, done);
  // Success needs a reader that did not abort and a non-empty picture. On failure, DoWrongImage
  // fills in a replacement, which is still stored so the cell shows something.
  bool ok = !io->Aborting() && !picture.IsEmpty();
  if (!ok) DoWrongImage(&picture, index);
  // The entry is fetched again, because the read and OnWrongImage run outside code.
  e = Entry(index);
  if (e) {
    // The reader's parameters are copied into the multi-image IO's slot for this index when it has
    // one.
    if (FMIO && FMIO->ParamsAt(index)) FMIO->ParamsAt(index)->Assign(&io->Params());
    e->background = io->GetBackground();
    SetImage(index, &picture);
    // When the file reports its stored size, that size replaces the decoded one as the original.
    // For example, a JPEG decoded at reduced scale still reports its full 4000x3000.
    if (ok && e->image && io->Params().StoredWidth > 0 && io->Params().StoredHeight > 0) {
      FImageList->SetOriginalWidth(e->image, io->Params().StoredWidth);
      FImageList->SetOriginalHeight(e->image, io->Params().StoredHeight);
    }
    // These flags are set after SetImage, because SetImage clears them.
    e->loadFailed = e->paintFailed = !ok;
  }
  io->AttachBitmap(nullptr);
  io->OnProgress = nullptr;
  return ok;
}

// Builds a white cell holding a "?" centred at a font size equal to the cell height, with a copy
// in another colour 3 px down-right as its shadow.
void TImageLibMView::MakePlaceholder(TIEBitmap& bitmap, int index) {
  (void)index;
  bitmap.Allocate(std::max(FThumbWidth, 1), std::max(FThumbHeight, 1), ie24RGB);
  bitmap.Fill(0xFFFFFF);
  TCanvas* c = bitmap.Canvas();
  // Without a canvas the bitmap stays plain white.
  if (!c) return;
  c->Font()->SetName("Arial");
  c->Font()->SetStyle(TFontStyles{fsBold});
  c->Font()->SetSize(FThumbHeight);
  c->Brush()->SetStyle(bsClear);
  const int tw = c->TextWidth("?"), th = c->TextHeight("?");
  const int x = (FThumbWidth - tw) / 2, y = (FThumbHeight - th) / 2;
  c->Font()->SetColor(TColor(0x808080));
  c->TextOut(x + 3, y + 3, "?");
  c->Font()->SetColor(TColor(0xFF0000));
  c->TextOut(x, y, "?");
  c->Brush()->SetStyle(bsSolid);
}

void TImageLibMView::DoWrongImage(TIEBitmap* bitmap, int index) {
  if (!bitmap) return;
  // The event gets a cell-sized bitmap first, and handled stops here. Otherwise the file's icon is
  // tried when IconWhenWrong is set, and the placeholder comes last.
  if (OnWrongImage) {
    bitmap->Allocate(std::max(FThumbWidth, 1), std::max(FThumbHeight, 1), ie24RGB);
    bool handled = false;
    OnWrongImage(this, bitmap, index, handled);
    if (handled) return;
  }
  const std::string name = ImageFileName(index);
  if (IconWhenWrong && !name.empty()) {
    std::string file = name;
    int frame = 0;
    // The frame suffix is stripped, so the icon is the file's own.
    SplitFrameReference(name, file, frame);
    if (LoadFileIconBitmap(file, *bitmap)) return;
  }
  MakePlaceholder(*bitmap, index);
  bitmap->SetLocation(ieMemory);
}

// ---- painting ----

void TImageLibMView::EnsureBackBuffer() {
  // The back buffer is reallocated only when the client size or the format changes. A zero client
  // side counts as 1.
  const int w = std::max(ClientW(), 1), h = std::max(ClientH(), 1);
  if (FBackBuffer->Width() != w || FBackBuffer->Height() != h || FBackBuffer->PixelFormat() != ie24RGB)
    FBackBuffer->Allocate(w, h, ie24RGB);
}

void TImageLibMView::Paint() {
  // Nothing is painted while painting is locked or before the window has a handle.
  if (FPaintLock > 0 || !HandleAllocated()) return;
  FPostTarget = Handle();
  if (ClientW() <= 0 || ClientH() <= 0) return;
  PaintToCanvas(Canvas());
  DoAfterEvent(4);
}

TIETransitionEngine* TImageLibMView::TransitionEngine() {
  // The engine is created on first use and can be null.
  if (!FTransition) FTransition = CreateTransitionEngine(this);
  return FTransition.get();
}

void TImageLibMView::PaintToCanvas(TCanvas* canvas) {
  if (FPaintLock > 0 || !canvas) return;
  EnsureBackBuffer();
  // Single mode and playback show one entry: the current frame while playing, otherwise the
  // selected item.
  const bool single = FDisplayMode == mdSingle || FPlaying;
  const int shown = single ? (FPlaying ? FFrame : FSelectedItem) : -1;
  // The picture on screen before the single-image display moves on is where
  // its transition starts.
  std::unique_ptr<TBitmap> before;
  // The old screen is captured only when an effect is set, something was shown before, and the
  // shown entry changes.
  if (single && TransitionEffect != 0 && FShownSingle >= 0 && shown >= 0 && shown != FShownSingle &&
      TransitionEngine() != nullptr) {
    before = std::make_unique<TBitmap>();
    FBackBuffer->CopyToTBitmap(*before);
  }
  PaintTo(*FBackBuffer);
  TCanvas* source = FBackBuffer->Canvas();
  if (!source) return;
  // The band is blended into the back buffer after the cells, so it lies on top of them, and only
  // while the mouse is pressed.
  if (RubberBand && FMouseDownNow) PaintRubberBand();
  // A started transition takes over the screen and sets FShownSingle itself.
  if (before && StartSingleTransition(canvas, shown, *before)) return;
  FShownSingle = shown;
  // A screen of fewer than 24 bits a pixel gets a halftone copy, which
  // dithers the colours it cannot show instead of snapping each to the nearest.
  HDC screen = GetDC(nullptr);
  // Without a screen DC, 32 bits is assumed and a plain copy is made.
  const int bits = screen ? GetDeviceCaps(screen, BITSPIXEL) : 32;
  if (screen) ReleaseDC(nullptr, screen);
  const int w = FBackBuffer->Width(), h = FBackBuffer->Height();
  // 24- and 32-bit screens get a direct copy.
  if (bits > 23) {
    BitBlt(canvas->Handle(), 0, 0, w, h, source->Handle(), 0, 0, SRCCOPY);
  } else {
    SetStretchBltMode(canvas->Handle(), HALFTONE);
    StretchBlt(canvas->Handle(), 0, 0, w, h, source->Handle(), 0, 0, w, h, SRCCOPY);
  }
}

// The band from the press point to the mouse: its inside blended half way
// with colour 8742479, under an opaque one-pixel frame of that colour.
void TImageLibMView::PaintRubberBand() {
  // The corners are ordered and clamped to the buffer, and the +1 makes the mouse pixel part of
  // the band. For example, press x 10 and mouse x 5 give x1 5 and x2 11.
  const int x1 = std::max(std::min(FPressX, FMouseX), 0), y1 = std::max(std::min(FPressY, FMouseY), 0);
  const int x2 = std::min(std::max(FPressX, FMouseX) + 1, FBackBuffer->Width());
  const int y2 = std::min(std::max(FPressY, FMouseY) + 1, FBackBuffer->Height());
  // A band that lies wholly outside the buffer after clamping draws nothing.
  if (x1 >= x2 || y1 >= y2) return;
  const TColor colour = TColor(8742479);
  const uint8_t r = uint8_t(colour), g = uint8_t(colour >> 8), b = uint8_t(colour >> 16);
  // Alpha 128 over the picture, rounded: (c x 128 + p x 127) / 255.
  auto blend = [](uint8_t c, uint8_t p) { return uint8_t((c * 128 + p * 127 + 127) / 255); };
  for (int y = y1; y < y2; ++y) {
    // The back buffer is always 24-bit (EnsureBackBuffer), so each pixel is 3 bytes in B, G, R
    // order.
    uint8_t* row = FBackBuffer->ScanLine(y) + 3 * x1;
    for (int x = x1; x < x2; ++x, row += 3) {
      row[0] = blend(b, row[0]);
      row[1] = blend(g, row[1]);
      row[2] = blend(r, row[2]);
    }
  }
  TCanvas* c = FBackBuffer->Canvas();
  if (!c) return;
  c->Brush()->SetStyle(bsClear);
  c->Pen()->SetStyle(psSolid);
  c->Pen()->SetWidth(1);
  c->Pen()->SetColor(colour);
  // The frame is drawn over the blended area. x2 and y2 are exclusive, as in the blend loop.
  c->Rectangle(x1, y1, x2, y2);
  c->Brush()->SetStyle(bsSolid);
}

// Runs the transition from the picture shown before to the one just painted;
// the engine paints its frames over the control and unlocks painting when it
// stops. False (nothing runs) when it does not start.
bool TImageLibMView::StartSingleTransition(TCanvas* canvas, int shown, TBitmap& before) {
  TIETransitionEngine* engine = TransitionEngine();
  if (!engine) return false;
  // A transition still running is stopped, so the new one starts from the captured picture.
  if (engine->Running()) engine->Stop();
  TBitmap after;
  FBackBuffer->CopyToTBitmap(after);
  const int w = FBackBuffer->Width(), h = FBackBuffer->Height();
  engine->Prepare(&before, &after, w, h);
  // When the engine does not run, the caller copies the back buffer as usual.
  if (!engine->Run(TransitionEffect, TransitionDuration, uint32_t(Background()))) return false;
  FShownSingle = shown;
  // The first frame is the picture before.
  BitBlt(canvas->Handle(), 0, 0, w, h, before.Canvas()->Handle(), 0, 0, SRCCOPY);
  return true;
}

void TImageLibMView::PaintTo(TBitmap* destination) {
  // Paints into a client-sized temporary bitmap and copies that out, leaving the back buffer
  // untouched.
  if (!destination) return;
  TIEBitmap b;
  b.SetLocation(ieTBitmap);
  b.Allocate(std::max(ClientW(), 1), std::max(ClientH(), 1), ie24RGB);
  PaintTo(b);
  b.CopyToTBitmap(*destination);
}

void TImageLibMView::PaintBackground(TIEBitmap& destination) {
  const int w = destination.Width(), h = destination.Height();
  // The view background is drawn first, and the wallpaper, if any, on top of it.
  PaintViewBackground(destination, FBackgroundStyle, Background(), clWhite, 16, Rect(0, 0, w, h), w, h);
  TGraphic* g = FWallPaper->Graphic();
  if (!g || g->Empty()) return;
  TCanvas* c = destination.Canvas();
  if (!c) return;
  switch (WallPaperStyle) {
    case iewoNormal: c->Draw(0, 0, g); break;
    case iewoStretch: c->StretchDraw(Rect(0, 0, w, h), g); break;
    case iewoTile:
      // The tile step is at least 1, so a zero-sized graphic cannot stall the loop.
      for (int y = 0; y < h; y += std::max(g->Height(), 1))
        for (int x = 0; x < w; x += std::max(g->Width(), 1)) c->Draw(x, y, g);
      break;
  }
}

bool TImageLibMView::Reloadable(TIEImageInfo& e) {
  // True when the entry can be read again: it has a name, or it has an ID and an ID event is
  // assigned.
  return !e.name.empty() || (e.ID >= 0 && (OnImageIDRequest || OnImageIDRequestEx));
}

// Look-ahead: the next entries after the visible ones start loading too.
// True when a request was added (the loader is to be woken).
bool TImageLibMView::QueueLookAhead(int lastVisible) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  // The list is rebuilt only with look-ahead and a thread pool. It holds up to LookAhead entries
  // after the last visible one that have no picture. For example, lastVisible 9, LookAhead 3, and
  // entry 11 already loaded give [10, 12, 13].
  if (LookAhead > 0 && FThreadPoolSize > 0 && lastVisible >= 0) {
    std::vector<int> next;
    for (int i = lastVisible + 1; i < ImageCount() && static_cast<int>(next.size()) < LookAhead; ++i)
      if (!Entry(i)->image) next.push_back(i);
    // QueueInputsChanged is called only when the list actually changes.
    if (next != FLookahead) {
      FLookahead.swap(next);
      QueueInputsChanged();
    }
  }
  if (!FLookahead.empty() && !FMIO) GetMIO();
  bool wake = false;
  // The loop iterates over a copy, so it is unaffected if FLookahead changes during the requests.
  // The existing list is requested even when it was not rebuilt.
  for (int i : std::vector<int>(FLookahead)) {
    bool added = false;
    RequestLoadLocked(i, -1, nullptr, &added);
    wake = wake || added;
  }
  return wake;
}

// Entries far from the visible range give their pictures back to the store.
void TImageLibMView::ReleaseFarPictures(int firstVisible, int lastVisible) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  // Keeps the larger of LookAhead and KeepDistance, with 15 when KeepDistance is negative. For
  // example, LookAhead 20 with visible entries 100–130 keeps 80–150.
  const int keep = std::max(LookAhead, KeepDistance < 0 ? 15 : KeepDistance);
  for (int i = 0; i < ImageCount(); ++i) {
    if (i >= firstVisible - keep && i <= lastVisible + keep) continue;
    TIEImageInfo* e = Entry(i);
    // A placeholder stays: the file behind it would only fail again.
    if (!e->image || !Reloadable(*e) || e->paintFailed || i == FSelectedItem ||
        FImageList->FindCheckedOut(e->image) >= 0)
      continue;
    FImageList->DeleteImage(e->image);
    e->image = nullptr;
    // The cached drawn version goes as well.
    DropCachedThumbnail(i);
  }
}

void TImageLibMView::PaintTo(TIEBitmap& dest) {
  ++FPaintCount;
  {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    // The visible area is recorded under the lock for the loader to read.
    FLoadView = TRect{FViewX, FViewY, FViewX + dest.Width(), FViewY + dest.Height()};
  }
  // The guard clears FPaintRowsOf on every exit, including an exception, so the cached row
  // pointers are never used for a bitmap that is gone.
  struct TRowsReset {
    TIEBitmap*& of;
    ~TRowsReset() { of = nullptr; }
  } rowsReset{FPaintRowsOf};
  bool loadedNow = false;
  bool complete = true;
  // The loader is woken once the paint has queued what it lacks, not on every
  // cell: each wake makes it take the grid's lock.
  bool wake = false;
  int firstVisible = -1, lastVisible = -1;
  // A whole paint is redone when a corrupted entry is deleted, since the later indices shift. The
  // restarts are capped.
  for (int restarts = 0;; ++restarts) {
    PaintBackground(dest);
    FPaintRows.resize(size_t(dest.Height()));
    // Row pointers are cached once per pass, and DrawThumbnail renders through them when it draws
    // into this destination.
    for (int y = 0; y < dest.Height(); ++y) FPaintRows[size_t(y)] = dest.ScanLine(y);
    FPaintRowsOf = &dest;
    complete = true;
    firstVisible = lastVisible = -1;
    const int n = ImageCount();
    const bool single = FDisplayMode == mdSingle || FPlaying;
    int from = 0, to = n - 1;
    // Single mode draws only the current entry, clamped to the list. With no entries, to becomes
    // -1 and nothing is drawn.
    if (single) {
      const int current = FPlaying ? FFrame : std::max(FSelectedItem, 0);
      from = to = std::clamp(current, 0, std::max(n - 1, 0));
      if (n == 0) to = -1;
    }
    bool restart = false;
    int drawn = 0;
    for (int i = from; i <= to; ++i) {
      TIEImageInfo* e = Entry(i);
      if (!e) break;
      if (!single && !IsCellVisible(i)) continue;
      if (firstVisible < 0) firstVisible = i;
      lastVisible = i;
      // The progress is a percentage of the index. For example, i 25 of 100 gives 25.
      if (n > 1 && OnDrawProgress) OnDrawProgress(this, int(double(i) / n * 100), i);
      bool has, queued = false, tried;
      {
        std::lock_guard<std::recursive_mutex> guard(FLock);
        has = e->image || e->cacheImage;
        tried = e->paintFailed;
        // A missing picture is queued for the background loader only in grid mode, with a thread
        // pool, and when it is not the selected item. The request gets the number of cells drawn
        // so far.
        if (!has && i != FSelectedItem && FThreadPoolSize > 0 && !single) {
          if (!FMIO) GetMIO();
          bool added = false;
          queued = RequestLoadLocked(i, drawn, nullptr, &added);
          wake = wake || added;
        }
      }
      // A missing picture takes one of three paths. A queued one leaves the display incomplete. A
      // failed one is drawn as it is unless RemoveCorrupted is set. Any other one is loaded now on
      // this thread.
      if (!has) {
        if (queued) {
          complete = false;
        } else if (tried && !RemoveCorrupted) {
          // Tried already: drawn as it is, not read again.
        } else {
          loadedNow = true;
          // A failed synchronous load with RemoveCorrupted deletes the entry and restarts the
          // paint.
          if (!LoadImageNow(i) && RemoveCorrupted) {
            DeleteEntry(i);
            restart = true;
            break;
          }
        }
      }
      ++drawn;
      // The selection is drawn only in grid mode with FVisibleSelection set.
      DrawThumbnail(dest, i, (i == FSelectedItem || IsSelected(i)) && FVisibleSelection && !single);
    }
    if (!restart || restarts > 100000) break;
  }
  FPaintRowsOf = nullptr;  // the cells are drawn; what follows draws none
  // The loader is woken at most once per paint, whether by look-ahead or by cells queued above.
  if (QueueLookAhead(lastVisible) || wake) WakeLoader();
  if (firstVisible >= 0) ReleaseFarPictures(firstVisible, lastVisible);
  if (OnDrawProgress) OnDrawProgress(this, 100, -1);
  // Once each time the display becomes complete.
  const bool fire = complete && (!FAllDisplayedLast || loadedNow);
  FAllDisplayedLast = complete;
  if (fire && OnAllDisplayed) OnAllDisplayed(this);
}

void TImageLibMView::DrawCellBackground(TIEBitmap& dest, const TRect& r, TColor color) {
  const int w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return;
  // The solid fill takes inclusive right and bottom edges. Other styles render into a cell-sized
  // bitmap, which is then copied in.
  if (FThumbsBackgroundStyle == iebsSolid) {
    dest.FillRect(r.left, r.top, r.right - 1, r.bottom - 1, double(color));
    return;
  }
  TIEBitmap cell(w, h, ie24RGB);
  PaintViewBackground(cell, FThumbsBackgroundStyle, color, clWhite, 8, Rect(0, 0, w, h), w, h);
  cell.CopyRectTo(dest, 0, 0, w, h, r.left, r.top);
}

void TImageLibMView::DrawTexts(TCanvas& c, TIEImageInfo& e, TRect& cell, bool selected, int& infoBand) {
  const int cw = cell.right - cell.left, ch = cell.bottom - cell.top;
  // A selected cell in the ACD style uses the highlight colours for its text and for any filled
  // text background.
  const bool acd = selected && FSelectionStyle == iessACD;
  auto prepare = [&](TIEMText& t) {
    c.Font()->Assign(t.Font());
    c.Brush()->SetStyle(t.BrushStyle);
    if (acd) {
      c.Font()->SetColor(clHighlightText);
      if (t.BrushStyle != bsClear) c.Brush()->SetColor(clHighlight);
    } else if (t.BrushStyle != bsClear) {
      c.Brush()->SetColor(t.Background);
    }
  };
  // infoBand reports the height of the info text's band, or 0, for the ACD frames drawn later.
  infoBand = 0;
  if (!e.topText->Caption.empty()) {
    TIEMText& t = *e.topText;
    prepare(t);
    const std::string s = FitText(c, t.Caption, cw, t.TruncSide);
    const int th = c.TextHeight(s);
    if (FStyle == iemsFlat && t.BrushStyle != bsSolid) c.FillRect(Rect(cell.left, cell.top, cell.right, cell.top + th));
    c.TextOut(cell.left + (cw - c.TextWidth(s)) / 2, cell.top, s);
  }
  if (!e.bottomText->Caption.empty()) {
    TIEMText& t = *e.bottomText;
    prepare(t);
    const std::string s = FitText(c, t.Caption, cw, t.TruncSide);
    const int th = c.TextHeight(s);
    // The bottom text sits FBottomGap above the cell's bottom edge.
    const int top = cell.top + ch - FBottomGap - th;
    if (FStyle == iemsFlat && t.BrushStyle == bsSolid) c.FillRect(Rect(cell.left, top, cell.right, top + th));
    c.TextOut(cell.left + (cw - c.TextWidth(s)) / 2, top, s);
  }
  if (!e.infoText->Caption.empty()) {
    TIEMText& t = *e.infoText;
    prepare(t);
    const std::string s = FitText(c, t.Caption, cw, t.TruncSide);
    const int th = c.TextHeight(s);
    // The info text sits 1 px above the cell bottom, and its band is the text height plus 3.
    const int top = cell.bottom - th - 1;
    if (t.BrushStyle == bsSolid) c.FillRect(Rect(cell.left, top, cell.right, cell.bottom));
    c.TextOut(cell.left + (cw - c.TextWidth(s) - 2) / 2 + 1, top, s);
    infoBand = th + 3;
  }
  // The brush is restored to solid for the drawing that follows.
  c.Brush()->SetStyle(bsSolid);
}

void TImageLibMView::DrawThumbnail(TIEBitmap& dest, int index, bool selected) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  TIEImageInfo* e = Entry(index);
  if (!e) return;
  TCanvas* canvas = dest.Canvas();
  if (!canvas) return;
  // The cell is the entry's position minus the scroll offset. Single mode and playback use the
  // whole destination instead.
  TRect cell = Rect(e->X - FViewX, e->Y - FViewY, e->X - FViewX + FThumbWidth, e->Y - FViewY + FThumbHeight);
  if (FDisplayMode == mdSingle || FPlaying) cell = Rect(0, 0, dest.Width(), dest.Height());
  // The upper and bottom gaps count only when texts are shown.
  const int upper = ShowText ? FUpperGap : 0, bottom = ShowText ? FBottomGap : 0;
  if (OnBeforeImageDraw) OnBeforeImageDraw(this, index, cell.left, cell.top, canvas);
  bool movedCell = false;
  // The Ex event can move or resize the cell. Once it has run, the around-selection is not drawn.
  if (OnBeforeImageDrawEx) {
    TRect r = cell;
    OnBeforeImageDrawEx(this, index, cell.left, cell.top, r);
    movedCell = true;
    cell = r;
  }
  const int cw = cell.right - cell.left, ch = cell.bottom - cell.top;
  int bottomTextH = 0;
  if (ShowText && !e->bottomText->Caption.empty()) {
    canvas->Font()->Assign(e->bottomText->Font());
    // The bottom text's height, measured with its own font, is taken off the image area.
    bottomTextH = canvas->TextHeight(e->bottomText->Caption);
  }
  // The image area is at least 1 px high. For example, a cell 120 high with upper 4, bottom 20 and
  // text 14 leaves 82.
  const int areaH = std::max(ch - upper - bottom - bottomTextH, 1);
  // The background colour is chosen in order: the highlight for an ACD selection, then the entry's
  // background when FDrawImageBackground is set, then FThumbsBackground.
  const TColor back = selected && FSelectionStyle == iessACD ? TColor(clHighlight)
                      : FDrawImageBackground                   ? e->background
                                                               : FThumbsBackground;
  DrawCellBackground(dest, cell, ColorToRGB(back));
  // The picture, fitted into the image area.
  TRect imageRect = Rect(cell.left, cell.top + upper, cell.left, cell.top + upper);
  // The cached drawn version is preferred over the stored picture.
  TIEVirtualImageList* list = e->cacheImage ? FCacheList.get() : e->image ? FImageList.get() : nullptr;
  TIEVirtualImageHandle h = e->cacheImage ? e->cacheImage : e->image;
  if (list && h) {
    const int sw = list->ImageWidth(h), sh = list->ImageHeight(h);
    int fw = sw, fh = sh;
    // A picture is enlarged only with EnableResamplingOnMinor. Otherwise it is only reduced, and
    // only when it is too big.
    if (EnableResamplingOnMinor || sw > cw || sh > areaH) ScaleToFit(sw, sh, cw, areaH, fw, fh);
    fw = std::max(fw, 1), fh = std::max(fh, 1);
    // The picture is centred in the area. For example, cw 120 and fw 90 give x = cell.left + 15.
    const int x = cell.left + (cw - fw) / 2, y = cell.top + upper + (areaH - fh) / 2;
    imageRect = Rect(x, y, x + fw, y + fh);
    e->internalLeft = x - cell.left;
    e->internalTop = y - cell.top;
    // The stored rows are wrapped where they lie, not copied.
    TIEBitmap wrapped;
    if (WrapStoredImage(*list, h, wrapped)) {
      const bool fromStore = list == FImageList.get();
      std::unique_ptr<TIEBitmap> owned;
      TIEBitmap* drawn = ShapeThumbnail(wrapped, owned, fw, fh, fromStore, std::min(cw, ch));
      const RECT clip{cell.left, cell.top, cell.right, cell.bottom};
      // The cached rows are used only when dest is the bitmap that PaintTo prepared them for.
      std::vector<uint8_t*>* rows = FPaintRowsOf == &dest ? &FPaintRows : nullptr;
      drawn->RenderToTIEBitmapEx(dest, rows, nullptr, nullptr, &clip, x, y, fw, fh, 0, 0, drawn->Width(),
                                 drawn->Height(), FEnableAlpha, false, 255, rfNone, true, iebmNormal);
      // The first draw from the store caches the shaped result, so later draws skip the resampling
      // and shaping. The original size is copied onto the cached version.
      if (EnableImageCaching && fromStore && !e->cacheImage) {
        e->cacheImage = FCacheList->AddBitmap(drawn);
        if (e->cacheImage) {
          FCacheList->SetOriginalWidth(e->cacheImage, FImageList->GetOriginalWidth(e->image));
          FCacheList->SetOriginalHeight(e->cacheImage, FImageList->GetOriginalHeight(e->image));
        }
      }
    }
  }
  if (FInternalBorder && imageRect.right > imageRect.left)
    Outline(*canvas, Rect(imageRect.left - 1, imageRect.top - 1, imageRect.right + 1, imageRect.bottom + 1),
            FInternalBorderColor);
  int infoBand = 0;
  if (ShowText) DrawTexts(*canvas, *e, cell, selected, infoBand);
  // The ACD style adds bevels around the picture, around the cell above the info band, and around
  // the info band.
  if (FStyle == iemsACD && imageRect.right > imageRect.left) {
    FrameLines(*canvas, Rect(imageRect.left - 1, imageRect.top - 1, imageRect.right + 1, imageRect.bottom + 1),
               clWhite, TColor(0x808080));
    if (upper > 0 || bottom > 0 || bottomTextH > 0)
      FrameLines(*canvas, Rect(cell.left, cell.top, cell.right, cell.bottom - infoBand), clBlack, clWhite);
    if (infoBand > 0)
      FrameLines(*canvas, Rect(cell.left, cell.bottom - infoBand, cell.right, cell.bottom), clWhite,
                 TColor(0x808080));
  }
  if (OnImageDraw) OnImageDraw(this, index, cell.left, cell.top, canvas);
  if (OnImageDraw2) OnImageDraw2(this, index, cell.left, cell.top, imageRect, canvas);
  DrawCellBorder(*canvas, cell);
  if (selected && FSelectionStyle == iessAround && !movedCell) DrawCellSelection(*canvas, cell);
}

// The stored image's rows, palette and alpha wrapped in place; false when the
// store holds no rows for it.
bool TImageLibMView::WrapStoredImage(TIEVirtualImageList& list, TIEVirtualImageHandle h, TIEBitmap& wrapped) {
  // Returns false when the store has no pixel data for the handle.
  uint8_t* bits = list.ImageBits(h);
  if (!bits) return false;
  const int sw = list.ImageWidth(h), sh = list.ImageHeight(h);
  const TIEBitmapFormat format = list.ImagePixelFormat(h);
  wrapped.EncapsulateMemory(bits, sw, sh, format, false, true);
  // Each of the 256 palette entries is 3 bytes, read with the third byte first into MakeRGB.
  if (format == ie8p)
    if (const uint8_t* pal = list.ImagePalette(h))
      for (int i = 0; i < 256; ++i) wrapped.SetPaletteColor(i, MakeRGB(pal[i * 3 + 2], pal[i * 3 + 1], pal[i * 3]));
  // A stored alpha plane is wrapped as 8-bit grey and marked not full.
  if (uint8_t* alpha = list.ImageAlphaBits(h)) {
    auto a = std::make_unique<TIEBitmap>();
    a->EncapsulateMemory(alpha, sw, sh, ie8g, false, true);
    a->SetFull(false);
    AttachAlphaChannel(wrapped, std::move(a));
  }
  return true;
}

// The wrapped image at the thumbnail's size (fw x fh) and, for a picture of
// the store, with its rounded corners (cornerSpan: the cell's smaller side)
// and soft shadow. Answers the wrapped image itself or one in owned.
TIEBitmap* TImageLibMView::ShapeThumbnail(TIEBitmap& wrapped, std::unique_ptr<TIEBitmap>& owned, int fw, int fh,
                                          bool fromStore, int cornerSpan) {
  TIEBitmap* drawn = &wrapped;
  const int sw = wrapped.Width(), sh = wrapped.Height();
  const TIEBitmapFormat format = wrapped.PixelFormat();
  // The picture is resized only when its size differs. A reduced 1-bit picture goes to 24-bit with
  // fast linear, and everything else keeps its format and uses DisplayResampleFilter.
  if (fw != sw || fh != sh) {
    owned = std::make_unique<TIEBitmap>();
    owned->SetLocation(ieMemory);
    if (format == ie1g && (fw < sw || fh < sh)) {
      owned->Allocate(fw, fh, ie24RGB);
      ResampleIEBitmap(&wrapped, owned.get(), rfFastLinear);
    } else {
      owned->Allocate(fw, fh, format);
      ResampleIEBitmap(&wrapped, owned.get(), DisplayResampleFilter);
    }
    drawn = owned.get();
  }
  // Cached pictures are already shaped, and pictures with no corners and no shadow need no
  // shaping.
  if (!fromStore || (RoundedCornersDivisor <= 0 && !SoftShadow)) return drawn;
  // A copy is taken, so shaping never alters the store's wrapped rows.
  if (drawn == &wrapped) {
    owned = TIEBitmap::CreateCopy(wrapped);
    drawn = owned.get();
  }
  if (RoundedCornersDivisor > 0) {
    // For example, cornerSpan 120 with divisor 8 gives a corner radius of 15.
    const int r = cornerSpan / RoundedCornersDivisor;
    RoundImageCorners(*drawn, r, r);
  }
  if (SoftShadow) {
    // The shadow is added on 24-bit, and the result is resampled back to fw x fh with a triangle
    // filter, so it fills the rectangle the caller draws into.
    drawn->ConvertToPixelFormat(ie24RGB);
    AddSoftShadow(*drawn, SoftShadowOffsetX, SoftShadowOffsetY, nullptr, nullptr, SoftShadowColor, true,
                  SoftShadowIntensity, SoftShadowRadius);
    auto back2 = std::make_unique<TIEBitmap>();
    back2->SetLocation(ieMemory);
    back2->Allocate(fw, fh, ie24RGB);
    ResampleIEBitmap(drawn, back2.get(), rfTriangle);
    owned = std::move(back2);
    drawn = owned.get();
  }
  return drawn;
}

void TImageLibMView::DrawCellBorder(TCanvas& canvas, const TRect& cell) {
  const int cw = cell.right - cell.left, ch = cell.bottom - cell.top;
  // Draws FThumbsBorderWidth one-pixel rings outward from the cell, so a width of 0 draws none.
  // The rings are rounded when RoundedCornersDivisor is set.
  for (int i = 1; i <= FThumbsBorderWidth; ++i) {
    const TRect r = Rect(cell.left - i, cell.top - i, cell.right + i, cell.bottom + i);
    if (RoundedCornersDivisor > 0) {
      const int rr = std::min(cw, ch) / RoundedCornersDivisor;
      canvas.Brush()->SetStyle(bsClear);
      canvas.Pen()->SetColor(FThumbsBorderColor);
      canvas.Pen()->SetWidth(1);
      canvas.RoundRect(r.left, r.top, r.right, r.bottom, rr, rr);
      canvas.Brush()->SetStyle(bsSolid);
    } else {
      Outline(canvas, r, FThumbsBorderColor);
    }
  }
}

void TImageLibMView::DrawCellSelection(TCanvas& canvas, const TRect& cell) {
  // The width depends on focus. The rounded style draws one pen of that width offset g outside the
  // cell (w 4 gives g 3). Otherwise it draws w one-pixel rings.
  const int w = Focused() ? FSelectionWidth : UnfocusedSelectionWidth;
  if (RoundedSelection) {
    const int g = w / 2 + 1;
    canvas.Brush()->SetStyle(bsClear);
    canvas.Pen()->SetColor(FSelectionColor);
    canvas.Pen()->SetWidth(std::max(w, 1));
    canvas.RoundRect(cell.left - g, cell.top - g, cell.right + g, cell.bottom + g, 4, 4);
    canvas.Pen()->SetWidth(1);
    canvas.Brush()->SetStyle(bsSolid);
  } else {
    for (int i = 1; i <= w; ++i)
      Outline(canvas, Rect(cell.left - i, cell.top - i, cell.right + i, cell.bottom + i), FSelectionColor);
  }
}
