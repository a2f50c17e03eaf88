/*
 * Implements the parameter record: its resets, the grouped setters that keep linked fields in
 * step, holders made on first use, upkeep of the EXIF tag list, and copies between records. The
 * setters carry the coupling. SetImageIndex and SetImageCount write one value into the general
 * field and every per-format field. SetDpiX and SetDpiY also write the EXIF resolution and, when
 * the owner's attached view is an image or vector view, that view's DPI. ResetDefaults rebuilds
 * the record through these setters and ends with ResetEXIF. Assign runs AssignSaveOptions first,
 * then copies the rest, and later writes override what earlier setter calls spread to other
 * fields.
 */
#include "imaging/io/io_params.h"

#include <algorithm>
#include <cmath>

#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_icc.h"
#include "imaging/core/ie_view_link.h"
#include "imaging/io/dicom_tags.h"
#include "imaging/io/exif_block.h"
#include "imaging/io/image_lib_io.h"
#include "imaging/io/imaging_annot.h"
#include "imaging/io/jpeg_markers.h"
#include "platform/graphics/graphics_bitmap.h"
#include "platform/rtl/sysutils.h"

// The four owned lists are built in the initializer list, so they exist when ResetDefaults runs.
// ResetDefaults calls Clear or Reset on JpegMarkers, DicomTags and IptcInfo, and through ResetEXIF
// on ExifMakerNote. With a non-null owner, construction also reads the owner's bitmap size and
// pushes the default DPI to its view.
TIOParamsVals::TIOParamsVals(TImageLibIO* owner)
    : JpegMarkers(std::make_unique<TIEMarkerList>()),
      DicomTags(std::make_unique<TIEDICOMTags>()),
      IptcInfo(std::make_unique<TIEIPTCInfoList>()),
      ExifMakerNote(std::make_unique<TIETagsHandler>()),
      FOwner(owner) {
  ResetDefaults();
}

TIOParamsVals::~TIOParamsVals() = default;

// Empties the entries and zeroes the count together, so after the call neither field describes a
// palette that is gone.
void TIOParamsVals::FreePalette() {
  Palette.clear();
  PaletteCount = 0;
}

// ---- grouped setters ----

namespace {
// The single-image view the owner shows its picture in, or nil.
TIEViewLink* ImageViewOf(TImageLibIO* owner) {
  // A record with no owner has no view, so the DPI setters then change only the record.
  if (owner == nullptr) return nullptr;
  TIEViewLink* view = owner->AttachedImageLib();
  // Only image views and vector views take the record's DPI; a view of any other kind is treated
  // as no view.
  return view != nullptr && (view->ViewKind() == ievkImageView || view->ViewKind() == ievkVectView) ? view : nullptr;
}
}  // namespace

void TIOParamsVals::SetDpiX(int32_t value) {
  DpiX = value;
  ExifXResolution = value;
  // The view is locked around its DPI change and unlocked without a refresh, so setting the DPI
  // never repaints it. ExifXResolution has already been set to the same integer before the view is
  // touched.
  if (TIEViewLink* view = ImageViewOf(FOwner)) {
    view->LockUpdate();
    view->SetDpiX(value);
    view->UnlockUpdateNoRefresh();
  }
}

void TIOParamsVals::SetDpiY(int32_t value) {
  DpiY = value;
  ExifYResolution = value;
  if (TIEViewLink* view = ImageViewOf(FOwner)) {
    view->LockUpdate();
    view->SetDpiY(value);
    view->UnlockUpdateNoRefresh();
  }
}

namespace {
// Toward zero, and inside the 32-bit range so a hostile value cannot overflow.
int32_t TruncDpi(double v) {
  // v == v is false only for NaN, which gives 0. Otherwise the value is truncated toward zero and
  // clamped: 299.9 gives 299, -1.5 gives -1, and 1e12 gives 2147483647.
  if (!(v == v)) return 0;
  return static_cast<int32_t>(std::clamp(std::trunc(v), -2147483648.0, 2147483647.0));
}
}  // namespace

// SetDpiX writes the truncated integer into ExifXResolution, and the next line then overwrites it
// with the exact value. For 72.5, DpiX ends at 72 and ExifXResolution at 72.5. Swapping the two
// lines would lose the fraction.
void TIOParamsVals::SetDpiXFloat(double x) {
  SetDpiX(TruncDpi(x));
  ExifXResolution = x;
}

// Same order as SetDpiXFloat: the integer goes to DpiY and the view, and the exact value goes to
// ExifYResolution.
void TIOParamsVals::SetDpiYFloat(double y) {
  SetDpiY(TruncDpi(y));
  ExifYResolution = y;
}

// After this call the general index and the TIFF, DCX, GIF, ICO and CUR indices all hold the same
// value. No format keeps its own index across a call.
void TIOParamsVals::SetImageIndex(int32_t value) {
  ImageIndex = value;
  TiffImageIndex = value;
  DcxImageIndex = value;
  GifImageIndex = value;
  IcoImageIndex = value;
  CurImageIndex = value;
}

// The general, TIFF, GIF, AVI and video counts all take the value. DCX, ICO and CUR have no count
// field here.
void TIOParamsVals::SetImageCount(int32_t value) {
  ImageCount = value;
  TiffImageCount = value;
  GifImageCount = value;
  AviFrameCount = value;
  VideoFrameCount = value;
}

void TIOParamsVals::SetOrientation(int32_t value) {
  TiffOrientation = value;
  ExifOrientation = value;
}

// Writes the same two fields as SetOrientation, so the two setters have the same effect.
void TIOParamsVals::SetEXIFOrientation(int32_t value) {
  ExifOrientation = value;
  TiffOrientation = value;
}

// The general, TIFF and JPEG apply-orientation flags move together.
void TIOParamsVals::SetApplyOrientation(bool flag) {
  ApplyOrientation = flag;
  TiffApplyOrientation = flag;
  JpegApplyOrientation = flag;
}

// GetThumbnail and JpegUseExifThumbnail move together, so setting either through here sets both.
void TIOParamsVals::SetUseEXIFThumbnail(bool flag) {
  GetThumbnail = flag;
  JpegUseExifThumbnail = flag;
}

// ---- holders made on first use ----

TIEICC* TIOParamsVals::GetInputICC() {
  // Made on the first request and reused after that. ResetDefaults, ResetMetadata and CopyICC can
  // drop it, and the next call then makes a fresh one.
  if (!InputICC) InputICC = std::make_unique<TIEICC>();
  return InputICC.get();
}

TIEICC* TIOParamsVals::GetDefaultInputICC() {
  if (!DefaultInputICC) DefaultInputICC = std::make_unique<TIEICC>();
  return DefaultInputICC.get();
}

TIEICC* TIOParamsVals::GetOutputICC() {
  // Unlike the two input profiles, a newly made output profile is loaded with sRGB before it is
  // returned.
  if (!OutputICC) {
    OutputICC = std::make_unique<TIEICC>();
    OutputICC->LoadSRGB();
  }
  return OutputICC.get();
}

TIEImagingAnnot* TIOParamsVals::GetImagingAnnot() {
  // The annotation holder is given this record when it is made.
  if (!ImagingAnnotations) ImagingAnnotations = std::make_unique<TIEImagingAnnot>(this);
  return ImagingAnnotations.get();
}

// ---- EXIF tags ----

void TIOParamsVals::AddEXIFTag(int tag) {
  // The search keeps each tag listed at most once; tags stay in the order they were first added.
  if (!HasEXIFTag(tag)) ExifTags.push_back(tag);
}

// std::erase removes every copy of the tag, and does nothing if the tag is absent.
void TIOParamsVals::RemoveEXIFTag(int tag) { std::erase(ExifTags, tag); }

bool TIOParamsVals::HasEXIFTag(int tag) const {
  return std::find(ExifTags.begin(), ExifTags.end(), tag) != ExifTags.end();
}

void TIOParamsVals::SetTagged(int tag, bool set) {
  if (set)
    AddEXIFTag(tag);
  else
    RemoveEXIFTag(tag);
}

namespace {
// Bounds-checked read. For example, ExifWhitePoint has 2 entries, so index 2 or -1 returns the
// unset value passed in.
template <class T, size_t N> T GetAt(const T (&a)[N], int i, T unset) {
  return i >= 0 && i < int(N) ? a[i] : unset;
}
// Bounds-checked write: an index outside the array changes nothing and reports nothing.
template <class T, size_t N> void SetAt(T (&a)[N], int i, T v) {
  if (i >= 0 && i < int(N)) a[i] = v;
}
}  // namespace

int32_t TIOParamsVals::GetEXIFISOSpeedRatings(int i) const { return GetAt(ExifISOSpeedRatings, i, 0); }
void TIOParamsVals::SetEXIFISOSpeedRatings(int i, int32_t v) { SetAt(ExifISOSpeedRatings, i, v); }
double TIOParamsVals::GetEXIFWhitePoint(int i) const { return GetAt(ExifWhitePoint, i, -1.0); }
void TIOParamsVals::SetEXIFWhitePoint(int i, double v) { SetAt(ExifWhitePoint, i, v); }
double TIOParamsVals::GetEXIFPrimaryChromaticities(int i) const { return GetAt(ExifPrimaryChromaticities, i, -1.0); }
void TIOParamsVals::SetEXIFPrimaryChromaticities(int i, double v) { SetAt(ExifPrimaryChromaticities, i, v); }
double TIOParamsVals::GetEXIFYCbCrCoefficients(int i) const { return GetAt(ExifYCbCrCoefficients, i, -1.0); }
void TIOParamsVals::SetEXIFYCbCrCoefficients(int i, double v) { SetAt(ExifYCbCrCoefficients, i, v); }
double TIOParamsVals::GetEXIFReferenceBlackWhite(int i) const { return GetAt(ExifReferenceBlackWhite, i, -1.0); }
void TIOParamsVals::SetEXIFReferenceBlackWhite(int i, double v) { SetAt(ExifReferenceBlackWhite, i, v); }

// Stores the value, then lists the tag exactly while the value differs from Unset. For example,
// SetEXIFFNumber(2.8) adds 33437 and SetEXIFFNumber(-1) removes it. Each Unset below is the same
// value ResetEXIF gives that field, so a reset record and an empty tag list agree.
#define QV_EXIF_SETTER(Name, Type, Field, Tag, Unset) \
  void TIOParamsVals::SetEXIF##Name(Type v) {         \
    Field = v;                                        \
    SetTagged(Tag, v != (Unset));                     \
  }
QV_EXIF_SETTER(ExposureTime, double, ExifExposureTime, 33434, -1)
QV_EXIF_SETTER(FNumber, double, ExifFNumber, 33437, -1)
QV_EXIF_SETTER(ExposureProgram, int32_t, ExifExposureProgram, 34850, -1)
QV_EXIF_SETTER(CompressedBitsPerPixel, double, ExifCompressedBitsPerPixel, 37122, 0)
QV_EXIF_SETTER(ShutterSpeedValue, double, ExifShutterSpeedValue, 37377, -1)
QV_EXIF_SETTER(ApertureValue, double, ExifApertureValue, 37378, -1)
QV_EXIF_SETTER(BrightnessValue, double, ExifBrightnessValue, 37379, -1000)
QV_EXIF_SETTER(ExposureBiasValue, double, ExifExposureBiasValue, 37380, -1000)
QV_EXIF_SETTER(MaxApertureValue, double, ExifMaxApertureValue, 37381, -1000)
QV_EXIF_SETTER(SubjectDistance, double, ExifSubjectDistance, 37382, -1)
QV_EXIF_SETTER(MeteringMode, int32_t, ExifMeteringMode, 37383, -1)
QV_EXIF_SETTER(LightSource, int32_t, ExifLightSource, 37384, -1)
QV_EXIF_SETTER(Flash, int32_t, ExifFlash, 37385, -1)
QV_EXIF_SETTER(FocalLength, double, ExifFocalLength, 37386, -1)
QV_EXIF_SETTER(ColorSpace, int32_t, ExifColorSpace, 40961, -1)
QV_EXIF_SETTER(PixelXDimension, int32_t, ExifPixelXDimension, 40962, 0)
QV_EXIF_SETTER(PixelYDimension, int32_t, ExifPixelYDimension, 40963, 0)
QV_EXIF_SETTER(FocalPlaneXResolution, double, ExifFocalPlaneXResolution, 41486, -1)
QV_EXIF_SETTER(FocalPlaneYResolution, double, ExifFocalPlaneYResolution, 41487, -1)
QV_EXIF_SETTER(FocalPlaneResolutionUnit, int32_t, ExifFocalPlaneResolutionUnit, 41488, -1)
QV_EXIF_SETTER(ExposureIndex, double, ExifExposureIndex, 41493, -1)
QV_EXIF_SETTER(SensingMethod, int32_t, ExifSensingMethod, 41495, -1)
QV_EXIF_SETTER(FileSource, int32_t, ExifFileSource, 41728, -1)
QV_EXIF_SETTER(SceneType, int32_t, ExifSceneType, 41729, -1)
#undef QV_EXIF_SETTER

// ---- resets ----

void TIOParamsVals::ResetDefaults() {
  // 1
  FreePalette();
  FileName.clear();
  FileType = ioUnknown;
  BitsPerSample = 8;
  SamplesPerPixel = 3;
  NativePixelFormat = false;
  // 2
  if (FOwner != nullptr) {
    // Width and Height are taken from the owner's VCL bitmap only when it has one; otherwise they
    // keep their current values. The DPI goes through the setters so an attached image view
    // follows it.
    if (TBitmap* vcl = FOwner->GetVclBitmap()) {
      Width = vcl->Width();
      Height = vcl->Height();
    }
    SetDpiX(gDefaultDPIX);
    SetDpiY(gDefaultDPIY);
  }
  // 3
  ImageIndex = 0;
  ImageCount = 0;
  GetThumbnail = false;
  HeaderlessImage = false;
  ApplyOrientation = false;
  // 4
  const TIEFilterSlots& slots = IEFilters();
  GifVersion = "GIF89a";
  // SetImageIndex runs several times in this reset. Each call zeroes every format's index, so the
  // repeats all leave 0.
  SetImageIndex(0);
  GifXPos = GifYPos = GifDelay = 0;
  GifWinWidth = GifWinHeight = 0;
  GifAspectRatio = 0;
  GifTransparent = false;
  GifTransparentColor = TRGB{};
  GifBackground = TRGB{};
  GifInterlaced = false;
  GifLZWDecoder = slots.DefaultGIFLZWDecoder;
  GifLZWEncoder = slots.DefaultGIFLZWEncoder;
  // SetImageCount(0) further down zeroes this count again, together with the other counts.
  GifImageCount = 0;
  GifCountFrames = true;
  GifComments.Clear();
  GifDisposal = 2;
  // 5
  SetImageIndex(0);
  TiffCompression = 0;
  TiffPhotometric = 2;
  TiffPlanarConfig = 1;
  SetImageIndex(0);
  TiffSubIndex = -1;
  TiffNewSubfileType = 0;
  TiffXPos = TiffYPos = 0;
  TiffTileIndex = -1;
  TiffDocumentName.clear();
  TiffImageDescription.clear();
  TiffPageName.clear();
  TiffPageNumber = -1;
  TiffPageCount = -1;
  // This sets both the TIFF and EXIF orientation to 1, but ResetEXIF later sets ExifOrientation to
  // 0. After a reset TiffOrientation is 1 and ExifOrientation is 0.
  SetOrientation(1);
  TiffLZWDecoder = slots.TIFFLZWDecompress;
  TiffLZWEncoder = slots.TIFFLZWCompress;
  TiffImageCount = 0;
  TiffApplyOrientation = false;
  TiffJpegQuality = 80;
  TiffJpegColorSpace = jcsYCbCr;
  TiffFillOrder = 1;
  TiffZipLevel = 1;
  TiffLittleEndian = true;
  TiffStripCount = 0;
  // 6
  JpegColorSpace = jcsYCbCr;
  JpegQuality = 80;
  JpegDctMethod = jdmAccurateInteger;
  JpegChromaSubsampling = 1;
  JpegOptimalHuffman = false;
  JpegSmoothing = 0;
  JpegProgressive = false;
  JpegScale = jscFull;
  // The markers are cleared here, before ResetEXIF runs near the end, so ResetEXIF finds no EXIF
  // marker to delete during a full reset.
  JpegMarkers->Clear();
  JpegScaleUsed = 1;
  StoredWidth = StoredHeight = 0;
  JpegApplyOrientation = false;
  // Also sets GetThumbnail to false, the value it was already given in group 3.
  SetUseEXIFThumbnail(false);
  // 7
  J2000ColorSpace = 1;
  J2000Rate = 0.07;
  J2000Progression = 0;
  BmpCompression = 0;
  BmpVersion = 1;
  BmpAlphaChannel = false;
  PcxVersion = 5;
  PcxCompression = true;
  // 8
  SetImageIndex(0);
  IcoBackground = TRGB{255, 255, 255};
  for (TIOIcoSize& s : IcoSizes) s = TIOIcoSize{};
  IcoSizes[0] = TIOIcoSize{64, 64};
  std::fill(std::begin(IcoBitCounts), std::end(IcoBitCounts), 0);
  IcoBitCounts[0] = 8;
  SetImageIndex(0);
  CurHotSpotX = CurHotSpotY = 0;
  CurBackground = TRGB{255, 255, 255};
  // 9
  PngInterlaced = false;
  PngBackground = TRGB{};
  PngFilter = 0;
  PngCompression = 5;
  PngTextKeys.Clear();
  PngTextValues.Clear();
  DicomTags->Clear();
  DicomValueOffset = 0;
  DicomRange = 0;
  PsdLoadLayers = false;
  PsdReplaceLayers = true;
  PsdSpareFlag = false;
  HdpQuality = 0.9;
  HdpLossless = false;
  // 10
  TgaXPos = TgaYPos = 0;
  TgaCompressed = true;
  TgaImageID.clear();
  TgaAuthor.clear();
  // Takes the date at the moment of the reset, so unlike the other fields this one depends on when
  // the reset runs.
  TgaDateTime = Date();
  TgaJobName.clear();
  TgaKeyColor = TRGB{};
  TgaAspectRatio = 1.0;
  TgaGamma = 2.2;
  TgaGrayscale = false;
  // 11
  SetImageCount(0);
  AviFrameDelay = 0;
  IptcInfo->Reset();
  PxmComments.Clear();
  ResetEXIF();
  // 12
  PsPaperWidth = 595;
  PsPaperHeight = 842;
  PsCompression = 1;
  PsTitle = "No Title";
  PdfPaperWidth = 595;
  PdfPaperHeight = 842;
  PdfCompression = 2;
  PdfTitle.clear();
  PdfAuthor.clear();
  PdfSubject.clear();
  PdfKeywords.clear();
  PdfCreator.clear();
  PdfProducer.clear();
  // 13
  ImagingAnnotations.reset();
  InputICC.reset();
  OutputICC.reset();
  DefaultInputICC.reset();
  // 14
  RawHalfSize = false;
  RawGamma = 0.6;
  RawBrightness = RawRedScale = RawBlueScale = 1.0;
  RawQuickInterpolate = true;
  RawAutoWhiteBalance = RawCameraWhiteBalance = false;
  RawFourColor = false;
  RawCamera.clear();
  RawUseEmbeddedPreview = false;
  RawMatchThumbnailColors = false;
  RawSpareText.clear();
  RawPixelChannelOrder = 0;
  RawPixelPlanar = 0;
  RawPixelRowAlign = 8;
  RawPixelHeaderSize = 0;
  RawPixelDataFormat = 0;
  XmpPacket.clear();
}

void TIOParamsVals::ResetEXIF() {
  ExifTags.clear();
  HasExifData = false;
  // Dropping the holder leaves no thumbnail until a reader makes one.
  ExifThumbnail.reset();
  ExifOrientation = 0;
  // Unset: the writers take the DPI, and the TIFF writer leaves a 0 out.
  ExifXResolution = 0;
  ExifYResolution = 0;
  ExifResolutionUnit = 0;
  for (std::string* s : {&ExifImageDescription, &ExifMake, &ExifModel, &ExifSoftware, &ExifArtist, &ExifDateTime,
                         &ExifCopyright, &ExifVersion, &ExifDateTimeOriginal, &ExifDateTimeDigitized, &ExifSubsecTime,
                         &ExifSubsecTimeOriginal, &ExifSubsecTimeDigitized, &ExifFlashPixVersion,
                         &ExifRelatedSoundFile, &ExifUserCommentCode, &ExifImageUniqueID})
    s->clear();
  for (std::wstring* s : {&ExifUserComment, &ExifXPTitle, &ExifXPComment, &ExifXPAuthor, &ExifXPKeywords, &ExifXPSubject})
    s->clear();
  // -1 marks an unset entry in these arrays, the same value their getters return for an index
  // outside the array.
  std::fill(std::begin(ExifWhitePoint), std::end(ExifWhitePoint), -1.0);
  std::fill(std::begin(ExifPrimaryChromaticities), std::end(ExifPrimaryChromaticities), -1.0);
  std::fill(std::begin(ExifYCbCrCoefficients), std::end(ExifYCbCrCoefficients), -1.0);
  std::fill(std::begin(ExifReferenceBlackWhite), std::end(ExifReferenceBlackWhite), -1.0);
  ExifYCbCrPositioning = -1;
  ExifExposureTime = ExifFNumber = -1;
  ExifExposureProgram = -1;
  // The ISO ratings use 0 as unset, matching GetEXIFISOSpeedRatings' out-of-range value and the
  // header default.
  ExifISOSpeedRatings[0] = ExifISOSpeedRatings[1] = 0;
  ExifCompressedBitsPerPixel = 0;
  ExifShutterSpeedValue = ExifApertureValue = -1;
  ExifBrightnessValue = ExifExposureBiasValue = ExifMaxApertureValue = -1000;
  ExifSubjectDistance = -1;
  ExifMeteringMode = ExifLightSource = ExifFlash = -1;
  ExifFocalLength = -1;
  ExifColorSpace = -1;
  ExifPixelXDimension = ExifPixelYDimension = 0;
  ExifFocalPlaneXResolution = ExifFocalPlaneYResolution = -1;
  ExifFocalPlaneResolutionUnit = -1;
  ExifExposureIndex = -1;
  ExifSensingMethod = ExifFileSource = ExifSceneType = -1;
  ExifExposureMode = ExifWhiteBalance = -1;
  ExifDigitalZoomRatio = -1;
  ExifFocalLengthIn35mmFilm = ExifSceneCaptureType = ExifGainControl = -1;
  ExifContrast = ExifSaturation = ExifSharpness = ExifSubjectDistanceRange = -1;
  ExifMakerNote->Clear();
  ExifRating = -1;
  for (std::string* s : {&ExifGPSVersionID, &ExifGPSLatitudeRef, &ExifGPSLongitudeRef, &ExifGPSAltitudeRef,
                         &ExifGPSSatellites, &ExifGPSStatus, &ExifGPSMeasureMode, &ExifGPSSpeedRef, &ExifGPSTrackRef,
                         &ExifGPSImgDirectionRef, &ExifGPSMapDatum, &ExifGPSDestLatitudeRef,
                         &ExifGPSDestLongitudeRef, &ExifGPSDestBearingRef, &ExifGPSDestDistanceRef,
                         &ExifGPSDateStamp})
    s->clear();
  // Each GPS coordinate is a triple; all three parts are zeroed.
  for (double* a : {ExifGPSLatitude, ExifGPSLongitude, ExifGPSTimeStamp, ExifGPSDestLatitude, ExifGPSDestLongitude})
    std::fill(a, a + 3, 0.0);
  ExifGPSAltitude = ExifGPSDOP = ExifGPSSpeed = ExifGPSTrack = ExifGPSImgDirection = 0;
  ExifGPSDestBearing = ExifGPSDestDistance = 0;
  // Deletes only the first APP1 marker that IsEXIFMarker accepts, then stops. The break also
  // prevents the loop from going on with indices shifted by the deletion. Markers of other types,
  // APP1 markers that are not EXIF, and any later EXIF marker are kept.
  for (int i = 0; i < JpegMarkers->Count(); ++i) {
    if (JpegMarkers->MarkerType(i) == 0xE1 && IsEXIFMarker(JpegMarkers->MarkerData(i), JpegMarkers->MarkerLength(i))) {
      JpegMarkers->DeleteMarker(i);
      break;
    }
  }
}

// Clears metadata but keeps every writer option, size, palette, index and count. InputICC is
// dropped, while OutputICC and DefaultInputICC stay.
void TIOParamsVals::ResetMetadata() {
  IptcInfo->Reset();
  ImagingAnnotations.reset();
  JpegMarkers->Clear();
  // Runs after JpegMarkers->Clear, so ResetEXIF's search for an EXIF marker finds none.
  ResetEXIF();
  GifComments.Clear();
  DicomTags->Clear();
  PngTextKeys.Clear();
  PngTextValues.Clear();
  TiffDocumentName.clear();
  TiffImageDescription.clear();
  TiffPageName.clear();
  TgaImageID.clear();
  TgaAuthor.clear();
  TgaJobName.clear();
  PxmComments.Clear();
  XmpPacket.clear();
  InputICC.reset();
}

// ---- copies ----

namespace {
// With a source profile, the getter makes the destination if needed (the output getter loads sRGB
// first) and Assign then copies the source over it. Without a source profile, the destination is
// dropped rather than left as it was.
void CopyICC(std::unique_ptr<TIEICC>& source, std::unique_ptr<TIEICC>& destination, TIEICC* (TIOParamsVals::*getter)(),
             TIOParamsVals& owner) {
  if (source)
    (owner.*getter)()->Assign(source.get());
  else
    destination.reset();
}
}  // namespace

void TIOParamsVals::Assign(TIOParamsVals* s) {
  // A null source or a self-assignment returns with nothing changed.
  if (s == nullptr || s == this) return;
  // The writer's options first (the orientation through its setter), then the rest.
  AssignSaveOptions(s);
  FileName = s->FileName;
  Width = s->Width;
  Height = s->Height;
  FileType = s->FileType;
  GetThumbnail = s->GetThumbnail;
  HeaderlessImage = s->HeaderlessImage;
  ApplyOrientation = s->ApplyOrientation;
  StoredWidth = s->StoredWidth;
  StoredHeight = s->StoredHeight;
  // TIFF; every image index goes through the one setter, so they all end at
  // the source's last one (the cursor index).
  SetImageIndex(s->TiffImageIndex);
  TiffSubIndex = s->TiffSubIndex;
  TiffNewSubfileType = s->TiffNewSubfileType;
  TiffXPos = s->TiffXPos;
  TiffYPos = s->TiffYPos;
  TiffTileIndex = s->TiffTileIndex;
  TiffDocumentName = s->TiffDocumentName;
  TiffImageDescription = s->TiffImageDescription;
  TiffPageName = s->TiffPageName;
  TiffPageNumber = s->TiffPageNumber;
  TiffPageCount = s->TiffPageCount;
  TiffLittleEndian = s->TiffLittleEndian;
  SetImageIndex(s->DcxImageIndex);
  // GIF
  GifVersion = s->GifVersion;
  SetImageIndex(s->GifImageIndex);
  GifXPos = s->GifXPos;
  GifYPos = s->GifYPos;
  GifDelay = s->GifDelay;
  GifTransparent = s->GifTransparent;
  GifTransparentColor = s->GifTransparentColor;
  GifWinWidth = s->GifWinWidth;
  GifWinHeight = s->GifWinHeight;
  GifBackground = s->GifBackground;
  GifAspectRatio = s->GifAspectRatio;
  GifComments.Assign(&s->GifComments);
  GifDisposal = s->GifDisposal;
  // JPEG
  JpegScale = s->JpegScale;
  JpegMarkers->Assign(s->JpegMarkers.get());
  JpegScaleUsed = s->JpegScaleUsed;
  JpegApplyOrientation = s->JpegApplyOrientation;
  // SetUseEXIFThumbnail overwrites GetThumbnail with the source's JpegUseExifThumbnail; the next
  // line restores the source's GetThumbnail, so both fields end as the source holds them.
  SetUseEXIFThumbnail(s->JpegUseExifThumbnail);
  GetThumbnail = s->GetThumbnail;
  SetImageIndex(s->IcoImageIndex);
  IcoBackground = s->IcoBackground;
  SetImageIndex(s->CurImageIndex);
  CurHotSpotX = s->CurHotSpotX;
  CurHotSpotY = s->CurHotSpotY;
  CurBackground = s->CurBackground;
  PngBackground = s->PngBackground;
  PngTextKeys.Assign(&s->PngTextKeys);
  PngTextValues.Assign(&s->PngTextValues);
  DicomTags->Assign(s->DicomTags.get());
  DicomValueOffset = s->DicomValueOffset;
  DicomRange = s->DicomRange;
  TgaXPos = s->TgaXPos;
  TgaYPos = s->TgaYPos;
  TgaImageID = s->TgaImageID;
  TgaAuthor = s->TgaAuthor;
  TgaDateTime = s->TgaDateTime;
  TgaJobName = s->TgaJobName;
  TgaKeyColor = s->TgaKeyColor;
  TgaAspectRatio = s->TgaAspectRatio;
  TgaGamma = s->TgaGamma;
  IptcInfo->Assign(s->IptcInfo.get());
  // Same rule as CopyICC: the holder is made and filled when the source has one, and dropped when
  // it does not.
  if (s->ImagingAnnotations)
    GetImagingAnnot()->Assign(s->ImagingAnnotations.get());
  else
    ImagingAnnotations.reset();
  PxmComments.Assign(&s->PxmComments);
  CopyEXIFParams(*s, *this, true);
  // The EXIF copy is the readers' one: it takes the DPI from the EXIF
  // resolution (0 after a reset, while DpiX stays at the default) and the
  // description from the TIFF tag. A copy keeps what the source holds, so the
  // resolution, the description and the tag list are taken after it, and an
  // attached view ends at the source's DPI.
  SetDpiX(s->DpiX);
  SetDpiY(s->DpiY);
  ExifXResolution = s->ExifXResolution;
  ExifYResolution = s->ExifYResolution;
  ExifImageDescription = s->ExifImageDescription;
  ExifTags = s->ExifTags;
  // SetImageCount writes every count, so the TIFF, GIF, video and general counts all end at the
  // source's AVI count. For example, a source with TiffImageCount 5 and AviFrameCount 0 gives 0
  // everywhere.
  SetImageCount(s->AviFrameCount);
  AviFrameDelay = s->AviFrameDelay;
  PsPaperWidth = s->PsPaperWidth;
  PsPaperHeight = s->PsPaperHeight;
  PsTitle = s->PsTitle;
  PdfPaperWidth = s->PdfPaperWidth;
  PdfPaperHeight = s->PdfPaperHeight;
  PdfTitle = s->PdfTitle;
  PdfAuthor = s->PdfAuthor;
  PdfSubject = s->PdfSubject;
  PdfKeywords = s->PdfKeywords;
  PdfCreator = s->PdfCreator;
  PdfProducer = s->PdfProducer;
  RawHalfSize = s->RawHalfSize;
  RawGamma = s->RawGamma;
  RawBrightness = s->RawBrightness;
  RawRedScale = s->RawRedScale;
  RawBlueScale = s->RawBlueScale;
  RawQuickInterpolate = s->RawQuickInterpolate;
  RawAutoWhiteBalance = s->RawAutoWhiteBalance;
  RawCameraWhiteBalance = s->RawCameraWhiteBalance;
  RawFourColor = s->RawFourColor;
  RawCamera = s->RawCamera;
  RawUseEmbeddedPreview = s->RawUseEmbeddedPreview;
  RawMatchThumbnailColors = s->RawMatchThumbnailColors;
  RawSpareText = s->RawSpareText;
  RawPixelChannelOrder = s->RawPixelChannelOrder;
  RawPixelPlanar = s->RawPixelPlanar;
  RawPixelRowAlign = s->RawPixelRowAlign;
  RawPixelHeaderSize = s->RawPixelHeaderSize;
  RawPixelDataFormat = s->RawPixelDataFormat;
  PsdLoadLayers = s->PsdLoadLayers;
  PsdReplaceLayers = s->PsdReplaceLayers;
  PsdSpareFlag = s->PsdSpareFlag;
  HdpQuality = s->HdpQuality;
  HdpLossless = s->HdpLossless;
  XmpPacket = s->XmpPacket;
  NativePixelFormat = s->NativePixelFormat;
  // The palette vector and its count are taken together from the source.
  FreePalette();
  Palette = s->Palette;
  PaletteCount = s->PaletteCount;
  // Both arrays have a fixed size of 16, so the whole array is copied every time.
  std::copy(std::begin(s->IcoSizes), std::end(s->IcoSizes), std::begin(IcoSizes));
  std::copy(std::begin(s->IcoBitCounts), std::end(s->IcoBitCounts), std::begin(IcoBitCounts));
  CopyICC(s->InputICC, InputICC, &TIOParamsVals::GetInputICC, *this);
  CopyICC(s->OutputICC, OutputICC, &TIOParamsVals::GetOutputICC, *this);
  CopyICC(s->DefaultInputICC, DefaultInputICC, &TIOParamsVals::GetDefaultInputICC, *this);
  // The orientation setter above ran before the EXIF copy; the TIFF value wins.
  TiffOrientation = s->TiffOrientation;
}

// Copies only the writer options: bits and samples, compression choices and codec hooks. It copies
// no metadata, sizes, indices or counts. A null source or a self-copy changes nothing.
void TIOParamsVals::AssignSaveOptions(TIOParamsVals* s) {
  if (s == nullptr || s == this) return;
  BitsPerSample = s->BitsPerSample;
  SamplesPerPixel = s->SamplesPerPixel;
  TiffCompression = s->TiffCompression;
  TiffPhotometric = s->TiffPhotometric;
  TiffPlanarConfig = s->TiffPlanarConfig;
  // Through the setter, the source's TIFF orientation also becomes this record's EXIF orientation.
  SetOrientation(s->TiffOrientation);
  TiffLZWDecoder = s->TiffLZWDecoder;
  TiffLZWEncoder = s->TiffLZWEncoder;
  TiffApplyOrientation = s->TiffApplyOrientation;
  TiffJpegQuality = s->TiffJpegQuality;
  TiffJpegColorSpace = s->TiffJpegColorSpace;
  TiffFillOrder = s->TiffFillOrder;
  TiffZipLevel = s->TiffZipLevel;
  TiffStripCount = s->TiffStripCount;
  GifInterlaced = s->GifInterlaced;
  GifLZWDecoder = s->GifLZWDecoder;
  GifLZWEncoder = s->GifLZWEncoder;
  JpegColorSpace = s->JpegColorSpace;
  JpegQuality = s->JpegQuality;
  JpegDctMethod = s->JpegDctMethod;
  JpegChromaSubsampling = s->JpegChromaSubsampling;
  JpegOptimalHuffman = s->JpegOptimalHuffman;
  JpegSmoothing = s->JpegSmoothing;
  JpegProgressive = s->JpegProgressive;
  J2000ColorSpace = s->J2000ColorSpace;
  J2000Rate = s->J2000Rate;
  J2000Progression = s->J2000Progression;
  PcxVersion = s->PcxVersion;
  PcxCompression = s->PcxCompression;
  BmpVersion = s->BmpVersion;
  BmpCompression = s->BmpCompression;
  BmpAlphaChannel = s->BmpAlphaChannel;
  PngInterlaced = s->PngInterlaced;
  PngFilter = s->PngFilter;
  PngCompression = s->PngCompression;
  TgaCompressed = s->TgaCompressed;
  TgaGrayscale = s->TgaGrayscale;
  PsCompression = s->PsCompression;
  PdfCompression = s->PdfCompression;
}
