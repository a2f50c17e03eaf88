#pragma once
// TImageLibIO: the imaging library's component for reading and writing
// pictures. It holds one working bitmap (its own, a caller's or an attached
// view's) and one parameter set, and runs every load and save through one
// frame: the bitmap check, the progress record with its abort flag, the final
// parameters, the refresh of what is attached and the finish notification.
//
// A load or save never raises for bad data: Aborting says after each operation
// whether it failed. Exceptions from opening or creating a file pass to the
// caller. Saves by name write beside the target and replace it only when the
// writer succeeded.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "imaging/core/ie_types.h"
#include "imaging/core/ie_view_link.h"
#include "imaging/io/acquire_params.h"
#include "imaging/io/ie_filters.h"
#include "imaging/io/io_types.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/object.h"
#include "platform/rtl/tset.h"

class TBitmap;
class TFont;
class TIEBitmap;
class TIEViewLink;
class TIOParamsVals;
class TIEFileFormatInfo;
class TIETempLayeredView;
class TIETargetFile;
class TStream;

// The picture stretched to square pixels (the shorter side takes the other's
// resolution), the resolution of params set to match; nil when the resolutions
// are already equal, one is not positive or the bitmap is empty, and the caller
// keeps the bitmap it gave. The alpha channel is not carried.
std::unique_ptr<TIEBitmap> ResampleToSquareDPI(TIEBitmap& bitmap, TIOParamsVals& params, bool filtered);

// What the save-parameters dialog shows: Lock Preview on at first, the Apply button.
enum TIOPreviewsParamsItems : uint8_t { ioppDefaultLockPreview, ioppApplyButton };
using TIOPreviewsParams = TSet<TIOPreviewsParamsItems>;
// The unit the dialogs give sizes in, and whether the user may change it.
enum TIEDialogsMeasureUnit : uint8_t { ieduInches, ieduCm, ieduSelectableDefInches, ieduSelectableDefCm };
using TIEDoPreviewsEvent = std::function<void(TObject* sender, bool& handled)>;
using TIEIOPreviewEvent = std::function<void(TObject* sender, TObject* previewForm)>;

// The operations that deferred calls name by number.
enum TIEIODynamicIndex : int32_t {
  ieioFireAcquireBitmap = -16,
  ieioLoadFile = -17,
  ieioLoadFileDetected = -18,
  ieioSaveFile = -19,
  ieioSaveFileAsText = -20,
  ieioLoadFileAsType = -21,
  ieioLoadBuffer = -22,
  ieioReadParamsFromBuffer = -23,
  ieioReadParamsFromFile = -24,
  ieioReadParamsFromFileAsType = -25,
  ieioReadParamsFromStream = -26,
  ieioReadParamsFromStreamAsType = -27,
  ieioLoadStream = -28,
  ieioLoadStreamAsType = -29,
  ieioSaveStream = -30,
};

class TMetafile;
class TIEIOThread;
class TIEVideoFrameReader;
class TIEVideoGraph;
struct TGIFComposeCache;
// Defined beside the GIF composition, the one place that knows the cache.
struct TGIFComposeCacheDeleter {
  void operator()(TGIFComposeCache* cache) const;
};

// A multi-page PostScript or PDF output kept open across saves; its writer
// knows how to end it.
class TIEOpenOutput {
public:
  virtual ~TIEOpenOutput() = default;
  virtual void Finish(TStream& stream, TIOParamsVals& params) = 0;
};

// The component's own reasons, where no reader or writer gave one.
inline constexpr const char* kRefusedStopped = "stopped before the end, no reason given";
inline constexpr const char* kRefusedUnknownFormat = "no format has the file's extension";
inline constexpr const char* kRefusedNotDetected = "the content is no format the library reads";
inline constexpr const char* kRefusedNoReader = "the format has no reader";
inline constexpr const char* kRefusedNoWriter = "the format has no writer";
inline constexpr const char* kRefusedNoBitmap = "no bitmap to read into or write from";
inline constexpr const char* kRefusedNoName = "no file name";
inline constexpr const char* kRefusedNoData = "no data to read";
inline constexpr const char* kRefusedCannotOpen = "the file cannot be opened";
inline constexpr const char* kRefusedCannotCreate = "the file cannot be created";
inline constexpr const char* kRefusedNotReplaced = "the file written beside the target could not replace it";
inline constexpr const char* kRefusedPartlyWritten =
    "the target was written over only in part; the whole new file is kept beside it";
inline constexpr const char* kRefusedStreamTag = "the stream header names another format";
inline constexpr const char* kRefusedLayers = "the layers or objects cannot be read";
inline constexpr const char* kRefusedNoMemoryToRender = "no memory to render the metafile";
inline constexpr const char* kRefusedNotConverted = "the picture cannot be converted for the writer";

class TImageLibIO : public TComponent {
public:
  explicit TImageLibIO(TComponent* owner);
  // A component without owner working on the caller's bitmap.
  static std::unique_ptr<TImageLibIO> CreateForBitmap(TIEBitmap* bitmap);
  ~TImageLibIO() override;

  // ---- attachment ----
  TIEBitmap* IEBitmap() const { return FIEBitmap; }
  bool OwnsBitmap() const { return FOwnsBitmap; }
  void ReplaceBitmap(TIEBitmap* bitmap);
  void AttachBitmap(TIEBitmap* bitmap);
  TIEViewLink* AttachedImageLib() const { return FAttachedView; }
  void SetAttachedImageLib(TIEViewLink* view);
  // A picture holder (an image control, say) whose bitmap the working bitmap
  // is laid over, so a load shows in the holder. The component keeps the link
  // until another attachment or the holder's end; attaching one forgets a
  // view, and nil empties the working bitmap.
  TIEPictureLink* AttachedPicture() const { return FAttachedPicture.get(); }
  void SetAttachedPicture(std::unique_ptr<TIEPictureLink> link);
  void ViewBitmapChanged(bool destroying);
  TBitmap* GetVclBitmap();

  TIOParamsVals& Params() { return *FParams; }

  // ---- state of the last operation ----
  bool Aborting() const { return FAborting.load(); }
  void SetAborting(bool value);
  std::atomic<bool>& AbortFlag() { return FAborting; }
  // A stop of the caller's (a paste given up, set on another thread) that the
  // readers and writers of the operations from now on look at as often as at
  // the abort flag, which it sets (null: none). The caller keeps it alive.
  void SetStop(const std::atomic<bool>* stop) { FStop = stop; }
  // Why the last load, save or parameter read failed (a background one's too,
  // once it has finished): the reader's or writer's reason, else the
  // component's own. Every operation clears it when it starts; a failed one
  // leaves a reason.
  const TIERefusal& LastRefusal() const { return FLastRefusal; }

  // ---- settings ----
  uint32_t GetBackground() const;
  void SetBackground(uint32_t color);
  bool NativePixelFormat() const;
  void SetNativePixelFormat(bool value);
  std::string ImageLibVersion() const { return "4.3.0"; }
  void SetImageLibVersion(const std::string&) {}
  bool StreamHeaders = false;
  bool AutoAdjustDPI = false;
  bool FilteredAdjustDPI = false;
  bool ViewBackgroundSync = false;
  uint8_t MonoConversion() const { return FMonoConversion; }
  void SetMonoConversion(uint8_t value);

  TIEProgressEvent OnProgress;
  TNotifyEvent OnFinishWork;
  // Before the save-parameters dialog: a handler that sets handled shows its
  // own and the dialog is skipped (ShowParamsDialog then returns true).
  TIEDoPreviewsEvent OnDoPreviews;
  // The dialog form, given after its inputs are set and before it is shown.
  TIEIOPreviewEvent OnIOPreview;

  // The save-parameters dialog for the working bitmap, editing this
  // component's parameter set. pages: 1 every page, 2 the page of the
  // parameter set's file type, 4 JPEG, 8 TIFF, 16 GIF, 32 BMP, 64 PCX,
  // 128 PNG, 256 Targa, 512 JPEG 2000. True when it closed with OK; false
  // without a bitmap, without pages to show or without an installed dialog.
  virtual bool ShowParamsDialog(uint16_t pages);

  // Settings kept for the dialogs, the URL loader and the acquisition that
  // build on this component.
  uint8_t MsgLanguage = 0;           // msSystem
  TIOPreviewsParams PreviewsParams;
  bool SimplifiedParamsDialogs = true;
  TIEDialogsMeasureUnit DialogsMeasureUnit = ieduInches;
  bool PreviewFontEnabled = false;
  TFont* PreviewFont() { return FPreviewFont.get(); }
  void SetPreviewFont(TFont* font);
  std::string ProxyAddress, ProxyUser, ProxyPassword;
  // Loads and saves of a component that borrows its bitmap run on a
  // TIEIOThread of their own and return at once.
  bool Asynchronous = false;
  TIEAcquireParams* AcquireParams() { return FAcquireParams; }
  TIETwainParams* TwainParams() { return FTwainParams; }
  TIEDcimAcquire* DcimAcquire() { return FDcimAcquire; }
  TIOPrintPreviewParams& PrintPreviewParams() { return FPrintPreviewParams; }

  // ---- acquisition ----
  // A source hands each picture here: unless a handler of OnAcquireBitmap
  // keeps it, it becomes the working bitmap and params is pointed at this
  // component's parameter set. Nothing without a working bitmap.
  virtual void HandleAcquiredBitmap(TIEBitmap* bitmap, TIOParamsVals*& params);
  // The source closed: acquiring ends and OnAcquireClose fires.
  virtual void HandleAcquireClose();
  // The WIA settings, made on first use with their progress going to OnProgress.
  virtual TIEWia* GetWIA();
  // WIA's progress: OnProgress, and whether to go on (not Aborting).
  bool WIAProgress(int percentage);
  bool Acquiring() const { return FAcquiring; }
  void SetAcquiring(bool value) { FAcquiring = value; }
  TIEAcquireBitmapEvent OnAcquireBitmap;
  TNotifyEvent OnAcquireClose;

  // ---- frame ----
  // False without a bitmap, or when its format is not in the allowed set (an
  // empty set allows every format).
  bool PrepareBitmap(std::initializer_list<TIEBitmapFormat> allowed = {});
  void UpdateAttached();
  void FixDefaultDPI();
  void AdjustDPI();
  // The video object of capture and playback: made on first use by the
  // installed maker (nil while none is installed) and, with a view attached,
  // bound to the view's window with the frame and event messages.
  virtual TIEVideoGraph* GetDirectShow();
  TIEVideoGraph* DirectShowIfMade() const { return FDirectShow.get(); }
  // Binds the video object again when the view's window is no longer the one
  // it posts to.
  void RebindCaptureWindow();
  virtual void SyncViewDPI();
  virtual void NotifyProgress(TObject* sender, int per);
  virtual void NotifyFinishWork();

  // ---- background threads ----
  // True on one of this component's running I/O threads.
  bool InIOThread();
  // Waits until no I/O thread of this component runs; with abort, asks the
  // running reads and writes to stop first.
  void WaitThreads(bool abort);
  // The same for a component whose view goes away: running loads are asked
  // to stop (their picture has nowhere left to show), but while a save runs
  // nothing is: it is the caller's data on its way out, and runs to its end.
  void StopLoadsAndWait();
  // Whether any I/O thread of this component still runs.
  bool IOThreadsRunning();
  // Loads and saves are handed to an I/O thread: the bitmap is borrowed, the
  // component asynchronous and the caller not one of its I/O threads.
  bool DeferCall();

  // ---- pictures from HTTP, HTTPS and FTP addresses ----
  // Downloads the address into memory and loads it with content detection.
  // A failed download loads nothing and leaves Aborting set.
  void LoadURL(const std::string& address);
  // Largest body a download accepts (1 GiB unless changed).
  int64_t URLSizeLimit = int64_t(1) << 30;

  // ---- video files ----
  // AVI: opens the file, returns its frame count (0 and Aborting on failure).
  int OpenAVIFile(const std::string& name);
  void ReadAVIFrame(int index);
  void CloseAVIFile();
  // Other video files (.mpe, .mpg, .mpeg, .wmv): the frame count.
  int OpenVideoFile(const std::string& name);
  void ReadVideoFrame(int index);
  void CloseVideoFile();
  bool IsVideoOpen() const { return FVideoGraph != nullptr; }

  // ---- text ----
  // The picture as text: 0 a C byte array, 1 hexadecimal lines of a C
  // initialiser, 2 Base64, 3 a picture of characters. Forms 0 to 2 hold the
  // picture saved as format. A failed save leaves no text file and Aborting set.
  void SaveFileAsText(const std::string& name, TImageFileType format, int form);

  // ---- dispatch (by extension, content or code) ----
  void LoadFile(const std::string& name, TImageFileType type = -1);
  void LoadFileAsType(const std::string& name, TImageFileType type);
  void LoadFileDetected(const std::string& name);
  void LoadStream(TStream& stream);
  void LoadStreamAsType(TStream& stream, TImageFileType type);
  void LoadBuffer(const void* buffer, int64_t size, TImageFileType type);
  void SaveFile(const std::string& name, TImageFileType type = -1);
  void SaveStream(TStream& stream, TImageFileType type);
  TImageFileType ReadParamsFromFile(const std::string& name);
  TImageFileType ReadParamsFromFileAsType(const std::string& name, TImageFileType type);
  TImageFileType ReadParamsFromStream(TStream& stream);
  TImageFileType ReadParamsFromStreamAsType(TStream& stream, TImageFileType type);
  TImageFileType ReadParamsFromBuffer(const void* buffer, int64_t size, TImageFileType type);
  // kind 1 previous, 2 next, 3 last, else first; reloads when a name is given
  // or the index moves. Returns the new index.
  int SeekPage(int kind, const std::string& name);

  // ---- per-format loads and saves ----
  int LoadTIFFFile(const std::string& name);
  int LoadTIFFStream(TStream& stream);
  // The frame GifImageIndex as a viewer shows it: composed from the first
  // frame on with each frame's disposal method when the stream has several.
  // Returns the stream's frame count (0 when nothing was read).
  int ReadGIFStream(TStream& stream);
  int LoadGIFFile(const std::string& name);
  int LoadGIFStream(TStream& stream);
  void LoadJPEGFile(const std::string& name);
  void LoadJPEGStream(TStream& stream);
  void LoadPCXFile(const std::string& name);
  void LoadPCXStream(TStream& stream);
  void LoadBMPFile(const std::string& name);
  void LoadBMPStream(TStream& stream);
  void LoadICOFile(const std::string& name);
  void LoadICOStream(TStream& stream);
  void LoadCURFile(const std::string& name);
  void LoadCURStream(TStream& stream);
  void LoadPNGFile(const std::string& name);
  void LoadPNGStream(TStream& stream);
  void LoadTGAFile(const std::string& name);
  void LoadTGAStream(TStream& stream);
  void LoadPXMFile(const std::string& name);
  void LoadPXMStream(TStream& stream);
  void LoadJP2File(const std::string& name);
  void LoadJP2Stream(TStream& stream);
  void LoadJ2KFile(const std::string& name);
  void LoadJ2KStream(TStream& stream);
  void LoadWBMPFile(const std::string& name);
  void LoadWBMPStream(TStream& stream);
  void LoadDCXFile(const std::string& name);
  void LoadDCXStream(TStream& stream);
  void LoadRAWFile(const std::string& name);
  void LoadRAWStream(TStream& stream);
  void LoadRawBitmapFile(const std::string& name);
  void LoadRawBitmapStream(TStream& stream);
  void LoadPSDFile(const std::string& name);
  void LoadPSDStream(TStream& stream);
  void LoadDICOMFile(const std::string& name);
  void LoadDICOMStream(TStream& stream);
  void LoadHDPFile(const std::string& name);
  void LoadHDPStream(TStream& stream);
  // width or height -1 keeps the metafile's own size.
  void LoadMetafileFile(const std::string& name, int width, bool withAlpha, int height);
  void LoadMetafileStream(TStream& stream, int width, bool withAlpha, int height);
  // Renders a framework metafile into the bitmap at the asked size (0 in either
  // direction renders nothing and sets Aborting), capped at IEMetafileSizeLimit;
  // with alpha, what the drawing left uncovered becomes transparent.
  void RenderMetafile(TMetafile* metafile, int width, bool withAlpha, int height);
  // Renders width x height pixels of the metafile played into frame, a
  // rectangle in those pixels that may reach past them: so a part of the
  // picture is drawn at a size of its own. As RenderMetafile otherwise.
  void RenderMetafilePart(TMetafile* metafile, const TRect& frame, int width, bool withAlpha, int height);
  // The parameters-only read of a metafile: type, size and the default resolution.
  void ReadMetafileParams(TStream& stream);
  void LoadLayeredFile(const std::string& name, TImageFileType type);
  void LoadLayeredStream(TStream& stream, TImageFileType type);

  void SaveTIFFFile(const std::string& name);
  void SaveTIFFStream(TStream& stream);
  void SaveGIFFile(const std::string& name);
  void SaveGIFStream(TStream& stream);
  void SaveJPEGFile(const std::string& name);
  void SaveJPEGStream(TStream& stream);
  void SavePCXFile(const std::string& name);
  void SavePCXStream(TStream& stream);
  void SaveBMPFile(const std::string& name);
  void SaveBMPStream(TStream& stream);
  void SaveICOFile(const std::string& name);
  void SaveICOStream(TStream& stream);
  void SavePNGFile(const std::string& name);
  void SavePNGStream(TStream& stream);
  void SaveTGAFile(const std::string& name);
  void SaveTGAStream(TStream& stream);
  void SavePXMFile(const std::string& name);
  void SavePXMStream(TStream& stream);
  void SaveJP2File(const std::string& name);
  void SaveJP2Stream(TStream& stream);
  void SaveJ2KFile(const std::string& name);
  void SaveJ2KStream(TStream& stream);
  void SaveWBMPFile(const std::string& name);
  void SaveWBMPStream(TStream& stream);
  void SavePSFile(const std::string& name);
  void SavePSStream(TStream& stream);
  void SavePDFFile(const std::string& name);
  void SavePDFStream(TStream& stream);
  // End a multi-page output when one is open and free its stream.
  void ClosePSFile();
  void ClosePDFFile();
  void SetPSOutput(std::unique_ptr<TStream> stream, std::unique_ptr<TIEOpenOutput> document);
  void SetPDFOutput(std::unique_ptr<TStream> stream, std::unique_ptr<TIEOpenOutput> document);
  void SaveDCXFile(const std::string& name);
  void SaveDCXStream(TStream& stream);
  void SavePSDFile(const std::string& name);
  void SavePSDStream(TStream& stream);
  void SaveHDPFile(const std::string& name);
  void SaveHDPStream(TStream& stream);

  // Rewrites the resolution of the Photoshop resource in the first APP13 marker.
  void UpdateJPEGResolutionResource();
  // Before a JPEG is written: the resolution resource, then the IPTC, EXIF and
  // XMP markers built anew from the parameter set.
  void RebuildJPEGMarkersForSave();

protected:
  void Notification(TComponent* component, TOperation operation) override;
  // OnAcquireBitmap, when set.
  void FireAcquireBitmap(TIEBitmap* bitmap, bool& handled);

private:
  friend class TIEIOThread;

  // How an operation starts the abort flag: as it stands, cleared, or set
  // until its file opens.
  enum TIOStart : uint8_t { iosKeep, iosClear, iosAbort };

  // The frame of one load, save or parameter read, from its start to its end:
  // the refusal cleared and the abort flag set as the entry starts it; at the
  // end a failure without a reason gets the entry's fallback, then the finish
  // is notified (also when an exception passes). An entry that hands itself
  // to an I/O thread disarms it: the thread runs the entry again.
  class TIOOperation {
  public:
    // notify: whether the end notifies the finish; fallback: the reason of a
    // failure that has none at the end (null: none is given).
    explicit TIOOperation(TImageLibIO& io, TIOStart start = iosClear, bool notify = true,
                          const char* fallback = kRefusedStopped);
    ~TIOOperation();
    TIOOperation(const TIOOperation&) = delete;
    TIOOperation& operator=(const TIOOperation&) = delete;

    void NotifyAtEnd(bool notify) { FNotify = notify; }
    // The file is open (or the source ready): the operation is under way and
    // Aborting false until something fails.
    void Opened();
    // Handed to an I/O thread: the end does nothing.
    void HandOff() { FArmed = false; }
    // The file opened to read, or created to be written beside its target;
    // when it cannot be, why is kept, the abort flag and the notification are
    // as mode says, and the error passes to the caller.
    std::unique_ptr<TStream> OpenToRead(const std::string& name, TIEOpenFailure mode);
    std::unique_ptr<TIETargetFile> Create(const std::string& name, TIEOpenFailure mode);
    // Runs a step whose errors the operation takes as its failure: what leaves
    // body refuses with the reason the filter edge gives it. False then.
    template <class Body>
    bool Run(Body&& body) {
      try {
        body();
        return true;
      } catch (...) {
        Failed(std::current_exception());
        return false;
      }
    }

  private:
    void Failed(std::exception_ptr error);
    void OpenFailed(TIEOpenFailure mode);

    TImageLibIO& FIO;
    bool FNotify;
    const char* FFallback;
    bool FArmed = true;
  };
  friend class TIOOperation;

  // The file opened for a by-name load that runs its stream body: a failure
  // to open leaves the abort flag and the notification as mode says.
  std::unique_ptr<TStream> OpenForStreamBody(const std::string& name, TIEOpenFailure mode);
  // The layered loads' one body: by name when name is given, else from stream.
  void LoadLayered(TImageFileType type, const std::string* name, TStream* stream);
  // Where a worker's notifications go: the attached view's window, posted, when
  // this runs in an I/O thread and the view has a parent window to receive them.
  bool PostToView(uint32_t message, uintptr_t wParam);
  void ReadAVIFrameInto(int64_t index);
  void TakeLayeredPicture(TIETempLayeredView& view);
  // The metafile played into frame over the background, as a w x h picture;
  // with alpha, a second playing over a marker colour finds what it left alone.
  void PlayMetafileInto(TMetafile& metafile, const TRect& frame, int w, int h, bool withAlpha);
  // The dispatch's per-format operations by code, in the shapes a worker runs.
  void LoadFileByCode(const std::string& name, TImageFileType code);
  void LoadStreamByCode(TStream& stream, TImageFileType code);
  void SaveFileByCode(const std::string& name, TImageFileType code);
  void SaveStreamByCode(TStream& stream, TImageFileType code);
  TProgressRecord MakeProgress();
  // No refusal yet.
  void ClearRefusal() { FLastRefusal = TIERefusal{}; }
  // Fails the operation: Aborting set, and the reason kept unless the
  // operation already has one (the first, most particular reason stays).
  void Refuse(const char* reason);
  // A save whose new file could not take the target's place: what it left.
  void RefuseReplacement(const TIETargetFile& target);
  // After the reader or writer of the format ran on progress: its refusal
  // kept, naming the format; a failure it gave no reason for was a stop from
  // outside.
  void KeepRefusal(const TProgressRecord& progress, TImageFileType format);
  // The file opened to read; when it cannot be, why is kept and the stream's
  // error passes to the caller.
  std::unique_ptr<TStream> OpenFileToRead(const std::string& name);
  // The picture a writer gets: the working bitmap, or a 24-bit copy of it in
  // holder when its format is not ie24RGB, ie1g (or ie8g with keep8g).
  TIEBitmap* WriterBitmap(std::unique_ptr<TIEBitmap>& holder, bool keep8g = false);
  void UnregisterFromView();
  // Lets go of the attached picture holder and its end; the working bitmap
  // stays as it is.
  void ForgetPicture();
  // The shared frames of the per-format operations, run as the format's
  // descriptor says; a code without a descriptor fails.
  void RunLoadStream(TImageFileType code, TStream& stream);
  void RunLoadFile(TImageFileType code, const std::string& name);
  void RunSaveStream(TImageFileType code, TStream& stream);
  void RunSaveFile(TImageFileType code, const std::string& name);
  void RunLoadStream(const TIEFormatDescriptor& format, TStream& stream, const std::string* fileName);
  void RunLoadFile(const TIEFormatDescriptor& format, const std::string& name);
  void RunSaveStream(const TIEFormatDescriptor& format, TStream& stream);
  void RunSaveFile(const TIEFormatDescriptor& format, const std::string& name);
  bool LoadByCode(TImageFileType code, const std::string* name, TStream* stream);
  bool SaveByCode(TImageFileType code, const std::string* name, TStream* stream);
  void HookLoad(TIEFileFormatInfo& entry, const std::string* name, TStream* stream, bool catchErrors,
                bool notifyWithoutBitmap);
  void HookSaveFile(TIEFileFormatInfo& entry, const std::string& name);
  void HookSaveStream(TIEFileFormatInfo& entry, TStream& stream);
  void LoadBody(const TIEFormatDescriptor& format, TStream& stream, const std::string* fileName);
  // Calls the format's reader (after a stream header) and writer (with one);
  // false when the format has none.
  bool CallReader(const TIEFormatDescriptor& format, TStream& stream, TProgressRecord& progress, TIEMaskOut& mask,
                  bool fromStream);
  bool CallWriter(const TIEFormatDescriptor& format, TStream& stream, TIEBitmap& bitmap, TIEMask* mask,
                  TProgressRecord& progress, bool toStream);
  void SaveBody(const TIEFormatDescriptor& format, TStream& stream, bool toStream);
  void ReadParamsBody(TStream& stream, TImageFileType type);

  TBitmap* FVclBitmapLink = nullptr;
  TIEBitmap* FIEBitmap = nullptr;
  std::unique_ptr<TIEBitmap> FOwnedBitmap;
  bool FOwnsBitmap = true;
  TIEViewLink* FAttachedView = nullptr;
  std::unique_ptr<TIEVideoGraph> FDirectShow;
  std::unique_ptr<TIEPictureLink> FAttachedPicture;
  TComponent* FPictureComponent = nullptr;  // the link's component, kept for its end
  void* FViewCallbackHandle = nullptr;
  uint32_t FBackground = 0;
  uint8_t FMonoConversion = 1;
  std::unique_ptr<TIOParamsVals> FParams;
  std::atomic<bool> FAborting{false};
  const std::atomic<bool>* FStop = nullptr;
  TIERefusal FLastRefusal;
  std::unique_ptr<TFont> FPreviewFont;
  std::unique_ptr<TIEWia> FWIA;
  bool FAcquiring = false;
  TIEAcquireParams* FAcquireParams = nullptr;  // owned as components
  TIETwainParams* FTwainParams = nullptr;
  TIEDcimAcquire* FDcimAcquire = nullptr;
  TIOPrintPreviewParams FPrintPreviewParams;
  std::unique_ptr<TStream> FPSStream, FPDFStream;
  std::unique_ptr<TIEOpenOutput> FPSDocument, FPDFDocument;

  // The running I/O threads, guarded by FThreadLock; FAllDoneEvent wakes every
  // waiter when the last one ends.
  std::vector<TIEIOThread*> FRunningThreads;
  // WaitThreads and StopLoadsAndWait: with abort, saves too when abortSaves.
  void WaitForThreads(bool abort, bool abortSaves);
  std::mutex FThreadLock;
  std::condition_variable FAllDoneEvent;

  // The open AVI or other video file.
  std::unique_ptr<TIEVideoFrameReader> FAviReader;
  std::unique_ptr<TIEVideoGraph> FVideoGraph;
  int64_t FVideoSeekStep = 1;
  int FVideoFrameCount = 0;  // the frames OpenVideoFile announced
  double FVideoFrameDuration = 0;  // milliseconds

  // What the last GIF read composed, so that the next frame of the same
  // stream continues from it instead of from the first frame.
  std::unique_ptr<TGIFComposeCache, TGIFComposeCacheDeleter> FGIFCache;
};
