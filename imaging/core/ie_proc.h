#pragma once
// TImageLibProc: the library's image-processing component. It works on one
// TIEBitmap (a view's, a caller's or its own), runs every operation inside one
// frame (format check, undo entry, work, refresh of the owner) and keeps an
// undo and a redo stack of snapshots.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_proc_filters.h"
#include "imaging/core/ie_progress.h"
#include "imaging/core/ie_resample.h"
#include "imaging/core/ie_view_link.h"
#include "imaging/core/ie_word_table.h"
#include "platform/graphics/graphics_canvas.h"
#include "platform/rtl/object.h"
#include "platform/rtl/tset.h"
#include "platform/win/clipboard.h"
#include "platform/win/win_types.h"

class TIEClipboardCopy;
class TIEPieceStream;
class TIEMask;
class TStream;

// What a single-image view with a selection and layers offers the processing
// component beyond TIEViewLink. A view that implements both is used for the
// selection, layer and whole-content undo entries.
class TIELayeredViewLink {
public:
  virtual ~TIELayeredViewLink() = default;
  virtual TIEMask* SelectionMask() = 0;
  virtual bool Selected() = 0;
  virtual std::vector<POINT> SelectionPolygon() = 0;
  virtual void SaveSelectionToStream(TStream& stream) = 0;
  virtual void LoadSelectionFromStream(TStream& stream) = 0;
  virtual int GetLayersCount() = 0;
  virtual TIEBitmap* LayerBitmap(int index) = 0;
  virtual std::array<uint8_t, 16> LayerGUID(int index) = 0;
  virtual int CurrentLayer() = 0;
  // One layer record: its 32-bit length (counting the whole record), its GUID,
  // then the layer's state and, with withBitmap, its bitmap.
  virtual void SaveLayerToStream(int index, TStream& stream, bool withBitmap) = 0;
  virtual void LoadLayerFromStream(int index, TStream& stream) = 0;
  virtual void SaveLayersToStream(TStream& stream, int code) = 0;
  // False, the layers as they were, when the stream does not hold whole layers.
  virtual bool LoadLayersFromStream(TStream& stream) = 0;
};

// What a vector view offers beyond TIELayeredViewLink: its objects alone, and
// its layers with its objects, to and from a stream. Such a view implements
// both; the processing component uses it for the object and whole-content
// undo entries.
class TIEVectViewLink {
public:
  virtual ~TIEVectViewLink() = default;
  // Each says whether it saved or loaded; a load that fails changes nothing.
  virtual bool SaveObjectsToStream(TStream& stream, int which) = 0;
  virtual bool LoadObjectsFromStream(TStream& stream, bool append) = 0;
  virtual bool SaveAllToStream(TStream& stream, int which) = 0;
  virtual bool LoadAllFromStream(TStream& stream) = 0;
};

enum TIEUndoSource : uint8_t {
  ieuImage = 1,
  ieuSelection = 2,
  ieuObject = 3,
  ieuLayer = 4,
  ieuLayerAndBitmap = 5,
  ieuFullReserved = 6,
};

using TIESaveUndoEvent = std::function<void(TObject* sender, TIEUndoSource source)>;
using TIEFormatSet = TSet<TIEBitmapFormat>;

// Readers of the input and output layer that paste can use; unset, the
// clipboard's PNG data is passed over. Returns true when bitmap was read from
// the stream (whose bytes may still be coming); a read stops early (false)
// once *stop is set (stop may be null). A read that gives no picture sets
// *reason (where reason is not null) to the reader's reason, a static text,
// where the reader gave one.
using TIEPasteLoad =
    std::function<bool(TIEBitmap& bitmap, TStream& data, const std::atomic<bool>* stop, const char** reason)>;
extern TIEPasteLoad IEPasteLoadPNG;
// A picture another program offers as a file of its own format (where it
// offers no PNG), under a clipboard format named by the file's MIME type
// ("image/jpeg"): the paste reads the file with the library's reader of that
// format, rather than a PNG made of it by decoding and encoding the picture
// first. The file is read the same way whether its bytes are held whole or
// still coming from the other program (AsTheyCome: the reader takes them as
// they come, see IEPasteLoadPNG; else once all of them are here):
// - Claim, where set, tells the picture's size from the file's first
//   ClaimBytes bytes (at most kIEPasteClaimBytes), so that one too large is
//   refused before the rest is read; false where they tell none.
// - Header, where set, tells it by the reader's own reading of the file's
//   header, read through a stream whose size is unknown (nothing is judged by
//   how many bytes are there, nor waits for them all); false where the header
//   cannot be read, which only leaves the verdict to the load.
// - End, where set (with AsTheyCome), tells where the picture ends by its own
//   structure, read from the file's start as its bytes come: true with end as
//   the structure says (it may claim more than comes); false where it cannot
//   tell, the picture then ending where the transfer ends. The load then
//   reads exactly the file up to there, whatever the sender sends after it,
//   and the sender is told it may stop once the load is done.
inline constexpr size_t kIEPasteClaimBytes = 64;
using TIEPasteClaim = std::function<bool(const uint8_t* start, size_t size, int64_t& width, int64_t& height)>;
using TIEPasteHeader = std::function<bool(TStream& file, int64_t& width, int64_t& height, const char** reason)>;
using TIEPasteEnd = std::function<bool(TStream& file, int64_t& end)>;
struct TIEPasteFileReader {
  std::string Format;
  bool AsTheyCome = false;
  TIEPasteLoad Load;
  size_t ClaimBytes = 0;
  TIEPasteClaim Claim;
  TIEPasteHeader Header;
  TIEPasteEnd End;
};
// Those the input and output layer installed, the paste's choice among them
// in their order; none, such formats are passed over.
extern std::vector<TIEPasteFileReader> IEPasteFileReaders;
// Where a PNG pasted through IEPasteLoadPNG ends, as End tells a file's
// (installed with it; unset, it is read once all of it is here).
extern TIEPasteEnd IEPasteEndPNG;
// Likewise for an enhanced metafile on the clipboard, drawn at its own size
// with alpha; the handle stays the clipboard's. Unset, metafiles are passed over.
extern std::function<bool(TIEBitmap& bitmap, HANDLE metafile)> IEPasteRenderMetafile;

// The picture link of a holder component that a component stream names as a
// processing component's AttachedTImage (an image control; the views install
// it). Unset, or nil for the component, the name is passed over.
extern std::function<std::unique_ptr<TIEPictureLink>(TComponent* holder)> IEPictureLinkFor;

// The id of the first format on the open clipboard whose registered name is
// name (without regard to case), else 0.
unsigned FindClipboardFormatByName(const std::string& name);

// The picture a paste takes from the clipboard, had in two steps so that the
// slow part can run off the window's thread. Choose picks the format that
// decides, with the clipboard opened briefly: a DIB or the raw format this
// program holds is read there and then where that takes a moment (at most
// kIEPasteAtOnceBytes of it: their bytes are their pixels, but for a DIB's
// run-length codes, left to Read as well). Whatever a reader
// decodes (a PNG, another program's file: a few bytes can fill gigabytes),
// a metafile to draw, data another program holds, data of this program's
// still being made (a copy whose pixels its thread is writing) and more data
// than that are left to Read, which has it fetched from that program or waits
// for the copy (the window's loop need not wait for either) and decodes it,
// on any thread.
inline constexpr size_t kIEPasteAtOnceBytes = size_t(1) << 20;
class TIEClipboardPicture {
public:
  // False when the clipboard stays busy, holds none of the paste's formats,
  // or the data read at once gave no picture.
  bool Choose();
  // Whether Read still has to fetch or read the data (see above).
  bool Pending() const { return FPending; }
  // Fetches and decodes what Choose left pending (else gives Choose's
  // result). False when the data could not be had (the clipboard's contents
  // changed since Choose, the program holding them went away or stopped
  // sending, *stop was set) or did not decode. Once, on any thread.
  bool Read(const std::atomic<bool>* stop = nullptr);
  // The clipboard's contents as Choose found them (their sequence number).
  DWORD Sequence() const { return FSequence; }
  TIEBitmap& Picture() { return FPicture; }
  // Where a PNG or another program's file is read: where its target keeps
  // its pixels (a view's framework bitmap), so that the target can take the
  // picture as it lies. Set before Choose.
  void SetLocation(TIEStorageLocation location) { FLocation = location; }
  // The largest picture the paste's target can hold, asked with the width and
  // height a PNG's header (or a BMP's) claims before anything of it is
  // decoded (unset: any picture): a few megabytes of PNG can claim gigabytes
  // of pixels. Set before Choose.
  void SetFits(std::function<bool(int64_t width, int64_t height)> fits) { FFits = std::move(fits); }
  // Whether the read gave nothing because the picture claims more than Fits
  // allows; its size then.
  bool TooLarge(int64_t& width, int64_t& height) const {
    width = FClaimedWidth;
    height = FClaimedHeight;
    return FTooLarge;
  }
  // Why the reader of a PNG or of another program's file gave no picture, as
  // it said (a static text); null where it said nothing, or none was read.
  const char* Refusal() const { return FRefusal; }
  // The clipboard format Choose took (0 before, or where none was taken).
  UINT Format() const { return FFormat; }
  // How the fetch of the data another program holds goes, asked on any
  // thread while Read runs: false while the fetch tells nothing of it (it has
  // not begun, or it does not count what comes); else the bytes come so far
  // and the size the other program announced (0: none).
  bool Coming(int64_t& came, int64_t& announced) const {
    came = FCame;
    announced = FAnnounced;
    return came >= 0;
  }
  // Whether the read gave nothing because the other program sent too slowly
  // for the whole ever to come; what came, in how many milliseconds, then.
  bool TooSlow(int64_t& bytes, int64_t& milliseconds) const {
    bytes = FSlowBytes;
    milliseconds = FSlowMilliseconds;
    return FTooSlow;
  }
  // Whether the read gave nothing because the other program stopped sending
  // before the end (it went quiet, or ended), and which; what came then.
  TClipboardSenderFault SenderFault(int64_t& bytes) const {
    bytes = FFaultBytes;
    return FSenderFault;
  }

private:
  // Whether the picture whose first bytes these are may be read: bytes that
  // claim no size are left to the reader to refuse.
  bool Fits(const uint8_t* start, size_t size);
  // Whether those bytes claim a size (told in width and height) too large.
  bool ClaimsTooMuch(const uint8_t* start, size_t size, int64_t& width, int64_t& height) const;
  // Whether a claim of that size may be read; a size of no picture is left
  // to the reader to refuse.
  bool ClaimFits(int64_t width, int64_t height) const;
  // One that may not: the read gives nothing, and tells the claim.
  void Refuse(int64_t width, int64_t height);
  // The file's first bytes (its claim) and its header (HeaderFits) judged
  // by Fits; false with the claim refused where they tell one too large.
  bool FirstBytesFit(TStream& file);
  bool HeaderFits(TStream& file);
  // The picture's end, walked by its structure as its bytes come (where it
  // cannot be told, the transfer's end), told to the stream.
  void TellEnd(TIEPieceStream& pieces);
  // The one read of a picture file, held whole or coming in pieces (pieces:
  // the same stream): its claim, its header, (coming) its end, its load.
  bool ReadFile(TStream& file, TIEPieceStream* pieces, TIEBitmap& out, const std::atomic<bool>* stop);
  // What the fetch tells of itself as it goes, for Coming, TooSlow and
  // SenderFault.
  TClipboardFetchRequest Request(const std::atomic<bool>* stop, const std::atomic<bool>* enough);
  // Data another program holds, fetched: a PNG (or a file whose reader takes
  // it so) is read by ReadFile on a thread of its own as its pieces come,
  // anything else once it is all here.
  bool Fetch(const std::atomic<bool>* stop);
  // The paste's outcome once the transfer ended and the reader of its pieces
  // is done: the reader's, unless it needed bytes the transfer never gave.
  bool Verdict(bool decoded, bool metCut, const std::atomic<bool>* stop);
  // Whether data this program holds is to be read by Read, off the caller's
  // thread: data still being made (the pixels of a copy the program is
  // writing), or more than a moment's read.
  bool ReadsLong() const;
  // A raw picture or a DIB, read into a picture of its own by Read, is put
  // where the target keeps its pixels there, so that the target takes it as
  // it lies (its rows not copied again on the target's thread). False only
  // when *stop was set meanwhile.
  bool PlaceForTarget(const std::atomic<bool>* stop);
  // The chosen format's bytes, held whole, read into out.
  bool ReadPasted(const void* data, size_t size, TIEBitmap& out, const std::atomic<bool>* stop);
  UINT FFormat = 0;
  // The reader of the chosen PNG or file (none for the raw format and a DIB),
  // and whether it takes the bytes as they come.
  TIEPasteLoad FLoad;
  bool FAsTheyCome = false;
  // How its first bytes tell its size (see TIEPasteFileReader).
  size_t FClaimBytes = 0;
  TIEPasteClaim FClaim;
  TIEPasteHeader FHeader;
  TIEPasteEnd FEndOf;
  TIEStorageLocation FLocation = ieMemory;
  DWORD FSequence = 0;
  bool FPending = false;
  bool FRead = false;  // the result of the read done in Choose
  // A copy of the metafile Choose found, for Read to draw.
  std::shared_ptr<void> FMetafile;
  TIEBitmap FPicture;
  std::function<bool(int64_t, int64_t)> FFits;
  bool FTooLarge = false;
  const char* FRefusal = nullptr;
  int64_t FClaimedWidth = 0, FClaimedHeight = 0;
  // Written by the fetch as it goes (see Coming); -1: nothing told.
  std::atomic<int64_t> FCame{-1}, FAnnounced{0};
  bool FTooSlow = false;
  int64_t FSlowBytes = 0, FSlowMilliseconds = 0;
  TClipboardSenderFault FSenderFault = csfNone;
  int64_t FFaultBytes = 0;
};

// Target size of a resample (both sides negative: no change; -1 keeps the
// aspect of the other side; 0 the source's side; other negatives their
// absolute value; fit scales the source into the box).
void ComputeResampleSize(int& width, int& height, int sourceWidth, int sourceHeight, bool fit);
// The inclusive rectangle of pixels with alpha above 0 (the whole image without
// an alpha channel); false when every pixel is transparent.
bool GetOpaqueBounds(TIEBitmap& bitmap, RECT& bounds);

// ie24RGB only (other formats are left alone): every pixel becomes its entry
// of an n-colour palette (palette, when given, receives the n entries);
// 8 x 8 ordered dithering to ie1g; progress after each row.
void QuantizeToColors(TIEBitmap& bitmap, int n, TRGB* palette, TObject* sender, const TIEProgressEvent& progress);
void DitherToBW(TIEBitmap& bitmap, TObject* sender, const TIEProgressEvent& progress);

// Every pixel of an ie24RGB bitmap whose alpha is 0 takes pixel; other formats
// are left alone.
void FillTransparentPixels(TIEBitmap& bitmap, TRGB pixel);
// Transparent rounded corners of the given radii along a cubic curve, the
// alpha channel's Full flag recomputed; nothing for an empty image or radius 0.
void RoundImageCorners(TIEBitmap& bitmap, int rx, int ry);

// What the processing previews dialog offers: a Reset button, and whether
// Reset goes back to the saved defaults rather than the values it opened with.
enum TPRPreviewsParamsItems : uint8_t { prppShowResetButton, prppHardReset };
using TPRPreviewsParams = TSet<TPRPreviewsParamsItems>;
// The dialog form, given before it is shown.
using TIEPreviewEvent = std::function<void(TObject* sender, TObject* previewForm)>;

class TImageLibProc : public TComponent {
public:
  explicit TImageLibProc(TComponent* owner);
  ~TImageLibProc() override;
  static std::unique_ptr<TImageLibProc> CreateForBitmap(TIEBitmap* bitmap);

  // ---- attachment ----
  TIEViewLink* AttachedImageLib() const { return FAttachedImageLib; }
  void SetAttachedImageLib(TIEViewLink* view);
  // A picture holder whose bitmap is processed; the component keeps the link
  // until another attachment or the holder's end. Attaching it forgets a
  // view, and nil empties the working bitmap.
  TIEPictureLink* AttachedPicture() const { return FAttachedPicture.get(); }
  void SetAttachedPicture(std::unique_ptr<TIEPictureLink> link);
  void AttachBitmap(TIEBitmap* bitmap);
  void UseBitmap(TIEBitmap* bitmap);
  TIEBitmap* GetIEBitmap() const { return FBitmap; }

  // ---- settings ----
  bool AutoUndo() const { return FAutoUndo; }
  void SetAutoUndo(bool v) { FAutoUndo = v; }
  int32_t UndoLimit() const { return FUndoLimit; }
  void SetUndoLimit(int32_t v) { FUndoLimit = v; }
  bool AutoConvertFormat() const { return FAutoConvertFormat; }
  void SetAutoConvertFormat(bool v) { FAutoConvertFormat = v; }
  uint32_t Background() const;
  void SetBackground(uint32_t color);
  int32_t GetDpiX() const;
  int32_t GetDpiY() const;
  std::string ImageLibVersion() const;

  TIEProgressEvent OnProgress;
  TNotifyEvent OnFinishWork;
  TIESaveUndoEvent OnSaveUndo;

  // The published settings through the framework's property stream, each
  // only where it differs from its stored default: AttachedImageLib and
  // AttachedTImage by the component's name (read back among the owner's
  // components), AutoUndo, Background, MsgLanguage, PreviewsParams, the
  // PreviewFont's own properties, PreviewFontEnabled, UndoLimit and
  // AutoConvertFormat. ImageLibVersion is never stored and reads as nothing.
  void DefineProperties(TFiler* filer) override;

  // ---- the previews dialog's settings ----
  // The dialog itself is not part of this program; what it would read is kept
  // so that it can be set and read back.
  TPRPreviewsParams PreviewsParams{prppShowResetButton, prppHardReset};
  TIEPreviewEvent OnPreview;
  TMsgLanguage MsgLanguage() const { return FMsgLanguage; }
  void SetMsgLanguage(TMsgLanguage language) { FMsgLanguage = language; }
  // Owned; the setter copies the caller's font.
  TFont* PreviewFont() const { return FPreviewFont.get(); }
  void SetPreviewFont(TFont* font) { FPreviewFont->Assign(font); }
  bool PreviewFontEnabled() const { return FPreviewFontEnabled; }
  void SetPreviewFontEnabled(bool enabled) { FPreviewFontEnabled = enabled; }
  TIPDialogParams& DialogParams() { return FDialogParams; }

  // ---- undo and redo (positions count from the newest entry) ----
  bool CanUndo() const { return !FUndo.empty(); }
  bool CanRedo() const { return !FRedo.empty(); }
  int UndoCount() const { return int(FUndo.size()); }
  int RedoCount() const { return int(FRedo.size()); }
  std::string GetUndoCaption(int position) const;
  std::string GetRedoCaption(int position) const;
  // Counted from the OLDEST entry; 0 outside the stack.
  int GetUndoKind(int index) const;
  void SaveUndo(TIEUndoSource kind = ieuImage);
  void SaveUndoCaptioned(const std::string& caption, TIEUndoSource kind = ieuImage);
  void SaveRedo(TIEUndoSource kind = ieuImage);
  void SaveRedoCaptioned(const std::string& caption, TIEUndoSource kind = ieuImage);
  void DiscardLastUndo();
  void DiscardLastRedo();
  void DiscardUndoAt(int position);
  void ClearAllUndo() { FUndo.clear(); }
  void ClearAllRedo() { FRedo.clear(); }
  // Restores an entry; it stays on its stack.
  void Undo(bool saveRedo = false) { UndoAt(0, saveRedo); }
  void UndoAt(int position, bool saveRedo = false);
  void Redo() { RedoAt(0); }
  void RedoAt(int position);

  // ---- the operation frame ----
  bool PrepareBitmap(const TIEFormatSet& allowed = {});
  bool EnsurePixelFormat(const TIEFormatSet& allowed);
  void Update();
  void DoFinishWork();
  // Selection rectangle (exclusive ends) and mask of the attached view; false
  // without a view or without a selection.
  // polygon, when given, receives the view's selection polygon (empty without one).
  bool GetSelectionInfo(int& x1, int& y1, int& x2, int& y2, TIEMask*& mask, std::vector<POINT>* polygon = nullptr);
  // The frame of the operations that honour the selection: saves the undo
  // entry, checks the format and hands out the bitmap to work on with its
  // rectangle (exclusive ends) -- the working bitmap itself, or a copy of the
  // selection's box that EndImageProcessing writes back through the mask.
  // work is nil when the operation cannot run.
  struct TImageProcessing {
    TIEBitmap* work = nullptr;
    std::unique_ptr<TIEBitmap> box;
    TIEMask* mask = nullptr;
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  };
  TImageProcessing BeginImageProcessing(const TIEFormatSet& allowed, const std::string& caption);
  void EndImageProcessing(TImageProcessing& processing);

  // ---- operations ----
  void Flip(int direction);
  // Degrees, counter-clockwise; background -1 is the component's Background.
  void Rotate(double angle, bool antiAlias = false, int quality = 0, int64_t background = -1);
  void Clear();
  // color packed red << 16 | green << 8 | blue; both honour the selection.
  void Fill(uint32_t color);
  void ConvertToGray();
  bool CopyImageToClipboard(bool withRaw = true);
  bool CopySelectionToClipboard(bool withRaw = true);
  // CopySelectionToClipboard in two steps (see ie_clipboard_copy.h): the
  // clipboard taken and its formats put there now, the pixels written by the
  // copy's Make, on any thread, while the picture stays as it is. Null when
  // the clipboard could not be opened or there is no picture.
  std::unique_ptr<TIEClipboardCopy> StartSelectionCopy(bool withRaw = true);
  void PasteFromClipboard();
  // What a paste does with the picture read from the clipboard: its undo
  // entry, the working bitmap takes it (the picture is left empty), Update.
  // A picture kept where the working bitmap keeps its pixels (see
  // PasteLocation) is handed over as it lies, not copied.
  void TakePastedPicture(TIEBitmap& picture);
  // Where a picture to paste is best read: where the working bitmap keeps
  // its pixels.
  TIEStorageLocation PasteLocation() const;
  // n < 3: black and white (dithered, or the bitmap's own threshold
  // conversion); 3..1024: at most n colours in 24 bits; more: no change.
  void ConvertTo(int n, bool useThreshold = false);
  // As ConvertTo; palette receives at most n colours used.
  void ConvertToPalette(int n, TRGB* palette, bool useThreshold = false);
  void ImageResize(int newWidth, int newHeight, int hAlign = 0, int vAlign = 0, int alpha = 255);
  void Resample(int newWidth, int newHeight, TResampleFilter filter = rfNone, bool fit = false);
  void ResampleTo(TIEBitmap& target, int newWidth, int newHeight, TResampleFilter filter = rfNone, bool fit = false);
  void Crop(int x1, int y1, int x2, int y2);
  void CropToRect(const RECT& rect) { Crop(rect.left, rect.top, rect.right, rect.bottom); }
  void CropTransparentBorder();

private:
  struct TUndoEntry {
    TIEUndoSource kind;
    std::string caption;
    std::unique_ptr<TIEBitmap> image;    // kind 1
    std::unique_ptr<TStream> stream;     // other kinds
  };
  using TStack = std::vector<TUndoEntry>;

  void Notification(TComponent* component, TOperation operation) override;
  // The copy of the picture, or of its selection unless whole, started.
  std::unique_ptr<TIEClipboardCopy> StartCopy(bool whole, bool withRaw);
  void Detach();
  void DetachPicture();
  void UseOwnBitmap();
  void WrapAttachedTBitmap();
  // The attached view's callback: its bitmap changed, or the view is going away.
  void AttachedBitmapChanged(TIEViewLink* view, bool destroying);
  TIELayeredViewLink* Layered() const;
  TIEVectViewLink* Vect() const;
  bool MakeEntry(TIEUndoSource kind, TUndoEntry& entry);
  bool Push(TStack& stack, TIEUndoSource kind);
  bool SaveUndoEntry(TIEUndoSource kind);
  void Restore(TUndoEntry& entry);
  void RestoreLayerRecords(TStream& stream, TIELayeredViewLink& view);
  bool CanSnapshot();
  void ReduceColors(int n, TRGB* palette, bool useThreshold, const std::string& caption);

  bool FAutoUndo;
  bool FAutoConvertFormat = true;
  int32_t FUndoLimit = 1;
  uint32_t FOwnBackground = 0;
  TIEViewLink* FAttachedImageLib = nullptr;
  TComponent* FViewComponent = nullptr;  // the view's component, kept for its end
  TIPDialogParams FDialogParams;
  TMsgLanguage FMsgLanguage = msSystem;
  std::unique_ptr<TFont> FPreviewFont = std::make_unique<TFont>();
  bool FPreviewFontEnabled = false;
  void* FChangeHandle = nullptr;
  TIEBitmap* FBitmap = nullptr;
  std::unique_ptr<TIEBitmap> FOwnBitmap;
  std::unique_ptr<TIEPictureLink> FAttachedPicture;
  TComponent* FPictureComponent = nullptr;  // the link's component, kept for its end
  TBitmap* FAttachedTBitmap = nullptr;      // the holder's bitmap, wrapped by FOwnBitmap
  TStack FUndo, FRedo;
};
