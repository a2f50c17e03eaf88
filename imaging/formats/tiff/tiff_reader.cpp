#include "imaging/formats/tiff/tiff_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <new>

#include "base/jpeg_segments.h"
#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_icc.h"
#include "imaging/core/ie_mask.h"
#include "imaging/core/ie_orientation.h"
#include "imaging/core/ie_streams.h"
#include "imaging/core/ie_view_link.h"
#include "imaging/formats/filter_rows.h"
#include "imaging/formats/jpeg_filter.h"
#include "imaging/formats/tiff/tiff_strips.h"
#include "imaging/io/exif_block.h"
#include "imaging/io/imaging_annot.h"
#include "imaging/io/io_params.h"
#include "imaging/io/jpeg_markers.h"
#include "imaging/io/tiff_ifd.h"
#include "imaging/io/tiff_tags.h"
#include "platform/rtl/rounding.h"
#include "platform/rtl/streams.h"

namespace {

// Bytes one coded byte can become at most: PackBits, Deflate, LZW (and JPEG).
constexpr int64_t kPackBitsFactor = 128, kDeflateFactor = 1032, kLZWFactor = 4096;
// A blank fax row of a 600 dpi page takes one bit for some 620 bytes of pixels.
constexpr int64_t kFaxFactor = 32768;
constexpr int kMaxPlanes = 10;
constexpr int kThumbnailMax = 400;

int64_t Clamp32(int64_t v) { return std::clamp<int64_t>(v, 0, 0x7FFFFFFF); }

// Tiles overhang the picture by less than a tile of it; far larger ones are
// damage (else a tile's claimed size, not the picture's, sizes the bitmap).
void CheckTileWithinPicture(int64_t tileWidth, int64_t tileLength, int64_t imageWidth, int64_t imageLength) {
  if (tileWidth > imageWidth + 4096 || tileLength > imageLength + 4096) FilterStop("a tile larger than the picture");
}

// The product of claimed sizes, held at the largest value where it would
// overflow: a claim that large cannot be filled all the same.
int64_t ClaimedProduct(std::initializer_list<int64_t> factors) {
  int64_t product = 1;
  for (const int64_t f : factors)
    if (__builtin_mul_overflow(product, f, &product)) return INT64_MAX;
  return product;
}

// The compression parameter the library keeps for a TIFF compression.
uint8_t CompressionParam(int compression, int t4Options) {
  switch (compression) {
    case CompressionNone: return itcNone;
    case CompressionCCITTHuffman: return itcCCITTHuffman;
    case CompressionT4: return (t4Options & 1) ? itcG3Fax2D : itcG3Fax1D;
    case CompressionT6: return itcG4Fax;
    case CompressionLZW: return itcLZW;
    case CompressionOldJPEG: return itcOldJPEG;
    case CompressionJPEG: return itcJPEG;
    case CompressionAdobeDeflate: return itcAdobeDeflate;
    case CompressionPackBits: return itcPackBits;
    case CompressionDeflate: return itcDeflate;
    default: return itcOther;
  }
}

// Decodes the pixels of one image whose tags are in the record into the
// bitmap the reader allocated (old-style JPEG allocates its own).
struct TTIFFImageReader {
  TTIFFVars& v;
  TIEBitmap* bitmap;
  const TIFFDirectoryContext& main;
  TProgressRecord& progress;
  TStream& stream;
  int64_t streamSize;
  int tileIndex = -1;  // one tile of a tiled image, -1 for all
  bool exifThumbnail = false;

  TTIFFImageReader(TTIFFVars& vars, TIEBitmap& b, const TIFFDirectoryContext& context, TProgressRecord& pr)
      : v(vars), bitmap(&b), main(context), progress(pr), stream(*context.Stream), streamSize(context.Stream->Size()) {}

  // Reads count bytes at offset (bounded by the stream) into buffer.
  void ReadBlock(uint32_t offset, int64_t count, std::vector<uint8_t>& buffer);
  void CheckStripInFile(int64_t claimed, const std::vector<uint8_t>& got);
  void ReadStrips();
  void ReadPlanarStrips();
  void ReadTiles(const std::vector<uint32_t>& offsets, const std::vector<uint32_t>& counts);
  void ReadOldJpeg();
  void ReadOldJpegThumbnail();
  void ReadOldJpegStrips();
  void ReadOldJpegWhole();
  uint32_t OldJpegWholeStart() const;
  int DecodeOldJpeg(TStream& jpeg, TIEBitmap& target, int lines, TProgressRecord& pr, TIOParamsVals& scratch);
  std::vector<uint8_t> FirstStripSegment();
  bool InterchangeHasScan();
};

// Runs one of the image reader's jobs; what it refuses sets the abort flag.
template <class F>
void RunTIFFImageReader(TProgressRecord& progress, F&& job) {
  FilterEdge(progress, job);
}

struct TTIFFReader {
  TIEBitmap* bitmap;
  TStream& stream;
  int& pageCount;
  TIOParamsVals& params;
  TProgressRecord& progress;
  bool paramsOnly;
  TIEMaskOut& alphaMask;
  bool fromPosition, noAlpha, exifThumbnail, exifBlock;
  const uint8_t* header;

  TIFFDirectoryContext main{}, exif{}, gps{};
  bool exifIsMain = false;
  bool wantsMask = false;
  TTIFFVars v{};
  int64_t streamSize = 0;

  void Read();
  void ReadTags();
  void FillParams();
  void ReadEXIF();
  void ReadGPS();
  void ReadMetadata();
  void ReadResolution();
  void Decode();
  void AllocateMask();
  TIEBitmapFormat PixelFormat();
  void CheckDataCanFill(const std::vector<uint32_t>& offsets, const std::vector<uint32_t>& counts);
  void CheckOneTileCanFill(const std::vector<uint32_t>& offsets, const std::vector<uint32_t>& counts);
  void CheckTileGrid(TIEBitmapFormat format, const std::vector<uint32_t>& offsets);
};

void TTIFFReader::Read() {
  streamSize = stream.Size();
  const int64_t base = fromPosition ? stream.Position() : 0;
  TIFFHeader h;
  uint8_t bytes[8];
  if (header != nullptr) {
    std::memcpy(bytes, header, 8);
  } else if (stream.ReadFull(bytes, 8) != 8) {
    FilterStop("the header is cut short");
  }
  if (!ParseTIFFHeader(bytes, h)) FilterStop("the byte order mark is neither II nor MM");
  if (h.FirstOffset == 0 && header == nullptr) FilterStop("the first directory offset is 0");
  for (TIFFDirectoryContext* c : {&main, &exif, &gps}) {
    c->LittleEndian = h.LittleEndian;
    c->Stream = &stream;
    c->Base = base;
  }
  v.LittleEndian = h.LittleEndian;
  v.Params = &params;
  const int index = params.TiffImageIndex;
  // A file cut before its first directory (which writers often put after
  // the pixels) has no page at all: that is damage, not a page asked for
  // past the last one.
  if (!LoadTIFFDirectory(index, h.FirstOffset, main, pageCount))
    FilterStop(pageCount == 0 ? "the first directory is missing or cut short" : "the page does not exist");
  if (params.TiffSubIndex >= 0) {
    const int64_t sub = GetTIFFTagArrayInteger(main, tagSubIFDs, params.TiffSubIndex, 0);
    if (sub != 0) {
      int ignored = 0;
      if (!LoadTIFFDirectory(0, uint32_t(sub), main, ignored)) FilterStop("the sub-image does not exist");
    }
  }
  // EXIF and GPS offsets count from the TIFF's base, as the main directory's do.
  const int64_t exifOffset = GetTIFFTagInteger(main, tagExifIFD, 0);
  int ignored = 0;
  if (exifOffset != 0 && LoadTIFFDirectory(0, uint32_t(exifOffset), exif, ignored)) {
    params.HasExifData = true;
  } else if (exifBlock) {
    exifIsMain = true;
  }
  const int64_t gpsOffset = GetTIFFTagInteger(main, tagGPSIFD, 0);
  if (gpsOffset != 0) LoadTIFFDirectory(0, uint32_t(gpsOffset), gps, ignored);
  ReadTags();
  FillParams();
  ReadEXIF();
  ReadGPS();
  ReadMetadata();
  ReadResolution();
  Decode();
}

void TTIFFReader::ReadTags() {
  const auto I = [&](int tag, int64_t def) { return GetTIFFTagInteger(main, tag, def); };
  v.ImageWidth = int32_t(Clamp32(I(tagImageWidth, 0)));
  v.ImageLength = int32_t(Clamp32(I(tagImageLength, 0)));
  v.SamplesPerPixel = int32_t(Clamp32(I(tagSamplesPerPixel, 1)));
  if (!ReadTIFFBitsPerSample(main, v)) FilterStop("the samples differ in depth");
  // RowsPerStrip absent, 0, negative or beyond the image: one strip.
  const int64_t rps = I(tagRowsPerStrip, v.ImageLength);
  v.RowsPerStrip = rps <= 0 || rps > v.ImageLength ? v.ImageLength : int32_t(rps);
  v.RowsPerStripSaid = int32_t(std::clamp<int64_t>(rps, 0, std::numeric_limits<int32_t>::max()));
  v.TileWidth = int32_t(FindTIFFTag(tagTileWidth, main) >= 0 ? Clamp32(I(tagTileWidth, 0)) : -1);
  v.TileLength = int32_t(FindTIFFTag(tagTileLength, main) >= 0 ? Clamp32(I(tagTileLength, 0)) : -1);
  v.Photometric = uint16_t(I(tagPhotometricInterpretation, PhotometricRGB));
  v.PlanarConfiguration = uint16_t(I(tagPlanarConfiguration, 1));
  v.Orientation = uint16_t(I(tagOrientation, 1));
  v.Compression = uint16_t(I(tagCompression, CompressionNone));
  v.Predictor = int32_t(I(tagPredictor, 1));
  v.T4Options = int32_t(I(tagT4Options, 0));
  v.T6Options = int32_t(I(tagT6Options, 0));
  v.FillOrder = int32_t(I(tagFillOrder, 1));
  if (v.FillOrder != 1 && v.FillOrder != 2) v.FillOrder = 1;
  v.Software = GetTIFFTagString(main, tagSoftware, true);
  v.JPEGProc = int32_t(I(tagJPEGProc, 0));
  v.JPEGInterchangeFormat = int32_t(Clamp32(I(tagJPEGInterchangeFormat, 0)));
  v.JPEGInterchangeFormatLength = int32_t(Clamp32(I(tagJPEGInterchangeFormatLength, 0)));
  for (int i = 0; i < 2; ++i) {
    const int64_t s = GetTIFFTagArrayInteger(main, tagYCbCrSubSampling, i, 2);
    v.YCbCrSubSampling[i] = s == 0 ? 2 : int32_t(std::clamp<int64_t>(s, 1, 16));
  }
  v.InkSet = int32_t(I(tagInkSet, 1));
  v.NumberOfInks = int32_t(I(tagNumberOfInks, 4));
  for (int i = 0; i < 8; ++i) v.DotRange[i] = int32_t(GetTIFFTagArrayInteger(main, tagDotRange, i, 0));
  // The lossless JPEG tables: one value per sample, at most 7.
  const int jpegSamples = std::clamp(v.SamplesPerPixel, 0, 7);
  for (int i = 0; i < jpegSamples; ++i) {
    v.JPEGLosslessPredictors[i] = int32_t(GetTIFFTagArrayInteger(main, tagJPEGLosslessPredictors, i, 0));
    v.JPEGPointTransforms[i] = int32_t(GetTIFFTagArrayInteger(main, tagJPEGPointTransforms, i, 0));
    v.JPEGQTables[i] = int32_t(GetTIFFTagArrayInteger(main, tagJPEGQTables, i, 0));
    v.JPEGDCTables[i] = int32_t(GetTIFFTagArrayInteger(main, tagJPEGDCTables, i, 0));
    v.JPEGACTables[i] = int32_t(GetTIFFTagArrayInteger(main, tagJPEGACTables, i, 0));
  }
  ReadTIFFExtraSamples(main, v);
  v.StripOffsets = ReadTIFFTagArray(main, tagStripOffsets);
  v.StripByteCounts = ReadTIFFTagArray(main, tagStripByteCounts);
  v.TileOffsets = ReadTIFFTagArray(main, tagTileOffsets);
  v.TileByteCounts = ReadTIFFTagArray(main, tagTileByteCounts);
  v.JPEGTables = ReadTIFFTagBlock(main, tagJPEGTables);
  ReadTIFFColorMap(main, v);
  ReadTIFFTransferFunction(main, v);
  // Bilevel images marked RGB: fax codings mean white is zero, the others black.
  if (v.SamplesPerPixel == 1 && v.BitsPerSample == 1 && v.Photometric == PhotometricRGB)
    v.Photometric = v.Compression >= CompressionCCITTHuffman && v.Compression <= CompressionT6 ? PhotometricWhiteIsZero
                                                                                              : PhotometricBlackIsZero;
  if (params.TiffTileIndex >= 0) {
    v.ImageWidth = std::max(0, v.TileWidth);
    v.ImageLength = std::max(0, v.TileLength);
    if (v.RowsPerStrip > v.ImageLength) v.RowsPerStrip = v.ImageLength;
  }
}

void TTIFFReader::FillParams() {
  const auto I = [&](int tag, int64_t def) { return GetTIFFTagInteger(main, tag, def); };
  params.BitsPerSample = v.BitsPerSample;
  params.SamplesPerPixel = v.SamplesPerPixel;
  params.Width = params.StoredWidth = v.ImageWidth;
  params.Height = params.StoredHeight = v.ImageLength;
  params.TiffLittleEndian = v.LittleEndian;
  params.SetImageCount(pageCount);
  params.SetOrientation(v.Orientation);
  params.TiffCompression = CompressionParam(v.Compression, v.T4Options);
  if (v.Photometric <= PhotometricYCbCr) params.TiffPhotometric = uint8_t(v.Photometric);
  else if (v.Photometric == PhotometricCIELab) params.TiffPhotometric = itpCIELab;
  params.TiffPlanarConfig = v.PlanarConfiguration;
  params.TiffDocumentName = GetTIFFTagString(main, tagDocumentName, true);
  params.TiffImageDescription = GetTIFFTagString(main, tagImageDescription, true);
  params.TiffPageName = GetTIFFTagString(main, tagPageName, true);
  params.TiffPageNumber = int32_t(GetTIFFTagArrayInteger(main, tagPageNumber, 0, 0));
  params.TiffPageCount = int32_t(GetTIFFTagArrayInteger(main, tagPageNumber, 1, 0));
  params.TiffFillOrder = v.FillOrder;
  params.TiffNewSubfileType = int32_t(I(tagNewSubfileType, 0));
  params.ExifImageDescription = params.TiffImageDescription;
  params.ExifMake = GetTIFFTagString(main, tagMake, true);
  params.ExifModel = GetTIFFTagString(main, tagModel, true);
  params.ExifDateTime = GetTIFFTagString(main, tagDateTime, true);
  params.ExifResolutionUnit = int32_t(I(tagResolutionUnit, 2));
  params.ExifSoftware = v.Software;
  params.ExifArtist = GetTIFFTagString(main, tagArtist, true);
  params.ExifCopyright = GetTIFFTagString(main, tagCopyright, true);
  params.ExifRating = int32_t(I(tagRating, -1));
  params.ExifXPTitle = GetTIFFTagWideString(main, tagXPTitle);
  params.ExifXPComment = GetTIFFTagWideString(main, tagXPComment);
  params.ExifXPAuthor = GetTIFFTagWideString(main, tagXPAuthor);
  params.ExifXPKeywords = GetTIFFTagWideString(main, tagXPKeywords);
  params.ExifXPSubject = GetTIFFTagWideString(main, tagXPSubject);
  params.ExifYCbCrPositioning = int32_t(I(tagYCbCrPositioning, -1));
  for (int i = 0; i < 2; ++i) params.SetEXIFWhitePoint(i, GetTIFFTagRationalAt(main, tagWhitePoint, i, -1));
  for (int i = 0; i < 6; ++i)
    params.SetEXIFPrimaryChromaticities(i, GetTIFFTagRationalAt(main, tagPrimaryChromaticities, i, -1));
  for (int i = 0; i < 3; ++i)
    params.SetEXIFYCbCrCoefficients(i, GetTIFFTagRationalAt(main, tagYCbCrCoefficients, i, -1));
  for (int i = 0; i < 6; ++i)
    params.SetEXIFReferenceBlackWhite(i, GetTIFFTagRationalAt(main, tagReferenceBlackWhite, i, -1));
}

// Without an EXIF directory every field takes its unset value: a parameter
// set that read another file before keeps none of that file's values.
void TTIFFReader::ReadEXIF() {
  const TIFFDirectoryContext& e = exifIsMain ? main : exif;
  const auto R = [&](int tag, double def) { return GetTIFFTagRational(e, tag, def); };
  const auto I = [&](int tag, int64_t def) { return int32_t(GetTIFFTagInteger(e, tag, def)); };
  const auto S = [&](int tag) { return GetTIFFTagString(e, tag, true); };
  params.SetEXIFExposureTime(R(tagExposureTime, -1));
  params.SetEXIFFNumber(R(tagFNumber, -1));
  params.SetEXIFExposureProgram(I(tagExposureProgram, -1));
  for (int i = 0; i < 2; ++i)
    params.SetEXIFISOSpeedRatings(i, int32_t(GetTIFFTagArrayInteger(e, tagISOSpeedRatings, i, 0)));
  params.ExifVersion = GetTIFFTagString(e, tagExifVersion, false);
  params.ExifDateTimeOriginal = S(tagDateTimeOriginal);
  params.ExifDateTimeDigitized = S(tagDateTimeDigitized);
  params.SetEXIFCompressedBitsPerPixel(R(tagCompressedBitsPerPixel, 0));
  params.SetEXIFShutterSpeedValue(R(tagShutterSpeedValue, -1));
  params.SetEXIFApertureValue(R(tagApertureValue, -1));
  params.SetEXIFBrightnessValue(R(tagBrightnessValue, -1000));
  params.SetEXIFExposureBiasValue(R(tagExposureBiasValue, -1000));
  params.SetEXIFMaxApertureValue(R(tagMaxApertureValue, -1000));
  params.SetEXIFSubjectDistance(R(tagSubjectDistance, -1));
  params.SetEXIFMeteringMode(I(tagMeteringMode, -1));
  params.SetEXIFLightSource(I(tagLightSource, -1));
  params.SetEXIFFlash(I(tagFlash, -1));
  params.SetEXIFFocalLength(R(tagFocalLength, -1));
  params.ExifSubsecTime = S(tagSubSecTime);
  params.ExifSubsecTimeOriginal = S(tagSubSecTimeOriginal);
  params.ExifSubsecTimeDigitized = S(tagSubSecTimeDigitized);
  params.ExifFlashPixVersion = GetTIFFTagString(e, tagFlashpixVersion, false);
  params.SetEXIFColorSpace(I(tagColorSpace, -1));
  params.SetEXIFPixelXDimension(I(tagPixelXDimension, 0));
  params.SetEXIFPixelYDimension(I(tagPixelYDimension, 0));
  params.ExifRelatedSoundFile = S(tagRelatedSoundFile);
  params.SetEXIFFocalPlaneXResolution(R(tagFocalPlaneXResolution, -1));
  params.SetEXIFFocalPlaneYResolution(R(tagFocalPlaneYResolution, -1));
  params.SetEXIFFocalPlaneResolutionUnit(I(tagFocalPlaneResolutionUnit, -1));
  params.SetEXIFExposureIndex(R(tagExposureIndex, -1));
  params.SetEXIFSensingMethod(I(tagSensingMethod, -1));
  params.SetEXIFFileSource(I(tagFileSource, -1));
  params.SetEXIFSceneType(I(tagSceneType, -1));
  params.ExifExposureMode = I(tagExposureMode, -1);
  params.ExifWhiteBalance = I(tagWhiteBalance, -1);
  params.ExifDigitalZoomRatio = R(tagDigitalZoomRatio, -1);
  params.ExifFocalLengthIn35mmFilm = I(tagFocalLengthIn35mmFilm, -1);
  params.ExifSceneCaptureType = I(tagSceneCaptureType, -1);
  params.ExifGainControl = I(tagGainControl, -1);
  params.ExifContrast = I(tagContrast, -1);
  params.ExifSaturation = I(tagSaturation, -1);
  params.ExifSharpness = I(tagSharpness, -1);
  params.ExifSubjectDistanceRange = I(tagSubjectDistanceRange, -1);
  params.ExifImageUniqueID = S(tagImageUniqueID);
  DecodeEXIFUserComment(e, params);
  ReadTIFFMakerNote(e, params);
}

// As the EXIF fields: no GPS directory, every GPS field unset.
void TTIFFReader::ReadGPS() {
  const auto S = [&](int tag) { return GetTIFFTagString(gps, tag, true); };
  const auto R3 = [&](int tag, double* out) {
    for (int i = 0; i < 3; ++i) out[i] = GetTIFFTagRationalAt(gps, tag, i, 0);
  };
  params.ExifGPSVersionID = GPSVersionToText(ReadTIFFTagBlock(gps, tagGPSVersionID));
  params.ExifGPSLatitudeRef = S(tagGPSLatitudeRef);
  R3(tagGPSLatitude, params.ExifGPSLatitude);
  params.ExifGPSLongitudeRef = S(tagGPSLongitudeRef);
  R3(tagGPSLongitude, params.ExifGPSLongitude);
  params.ExifGPSAltitudeRef = FindTIFFTag(tagGPSAltitudeRef, gps) >= 0
                                  ? std::to_string(GetTIFFTagInteger(gps, tagGPSAltitudeRef, 0))
                                  : std::string();
  params.ExifGPSAltitude = GetTIFFTagRational(gps, tagGPSAltitude, 0);
  R3(tagGPSTimeStamp, params.ExifGPSTimeStamp);
  params.ExifGPSSatellites = S(tagGPSSatellites);
  params.ExifGPSStatus = S(tagGPSStatus);
  params.ExifGPSMeasureMode = S(tagGPSMeasureMode);
  params.ExifGPSDOP = GetTIFFTagRational(gps, tagGPSDOP, 0);
  params.ExifGPSSpeedRef = S(tagGPSSpeedRef);
  params.ExifGPSSpeed = GetTIFFTagRational(gps, tagGPSSpeed, 0);
  params.ExifGPSTrackRef = S(tagGPSTrackRef);
  params.ExifGPSTrack = GetTIFFTagRational(gps, tagGPSTrack, 0);
  params.ExifGPSImgDirectionRef = S(tagGPSImgDirectionRef);
  params.ExifGPSImgDirection = GetTIFFTagRational(gps, tagGPSImgDirection, 0);
  params.ExifGPSMapDatum = S(tagGPSMapDatum);
  params.ExifGPSDestLatitudeRef = S(tagGPSDestLatitudeRef);
  R3(tagGPSDestLatitude, params.ExifGPSDestLatitude);
  params.ExifGPSDestLongitudeRef = S(tagGPSDestLongitudeRef);
  R3(tagGPSDestLongitude, params.ExifGPSDestLongitude);
  params.ExifGPSDestBearingRef = S(tagGPSDestBearingRef);
  params.ExifGPSDestBearing = GetTIFFTagRational(gps, tagGPSDestBearing, 0);
  params.ExifGPSDestDistanceRef = S(tagGPSDestDistanceRef);
  params.ExifGPSDestDistance = GetTIFFTagRational(gps, tagGPSDestDistance, 0);
  params.ExifGPSDateStamp = S(tagGPSDateStamp);
}

void TTIFFReader::ReadMetadata() {
  ReadTIFFIPTC(main, params);
  ReadTIFFXMP(main, params);
  ReadTIFFAnnotations(main, params);
  ReadTIFFICCProfile(main, params);
  params.FreePalette();
  if (v.ColorMapCount > 0) {
    params.Palette.resize(size_t(v.ColorMapCount));
    for (int i = 0; i < v.ColorMapCount; ++i)
      params.Palette[size_t(i)] =
          TRGB{v.ColorMap[size_t(3 * i)], v.ColorMap[size_t(3 * i + 1)], v.ColorMap[size_t(3 * i + 2)]};
    params.PaletteCount = v.ColorMapCount;
  }
}

void TTIFFReader::ReadResolution() {
  const int unit = int(GetTIFFTagInteger(main, tagResolutionUnit, 2));
  const double f = unit == 3 ? 2.54 : 1.0;
  // An EXIF block without a resolution has none (0), not the default one.
  const double x = GetTIFFTagRational(main, tagXResolution, exifBlock ? 0 : gDefaultDPIX);
  const double y = GetTIFFTagRational(main, tagYResolution, exifBlock ? 0 : gDefaultDPIY);
  const auto dpi = [](double value, int32_t def) {
    const double r = std::isfinite(value) ? std::clamp(value, -2e9, 2e9) : 0;
    const int64_t n = Round(r);
    return n == 0 ? def : int32_t(n);
  };
  params.SetDpiX(dpi(x * f, gDefaultDPIX));
  params.SetDpiY(dpi(y * f, gDefaultDPIY));
  // The EXIF resolution is kept in dots per inch, as the DPI are.
  params.ExifXResolution = x * f;
  params.ExifYResolution = y * f;
  const auto pos = [f](double p) {
    return std::isfinite(p) ? int32_t(std::clamp(std::trunc(p * f), -2e9, 2e9)) : 0;
  };
  params.TiffXPos = pos(GetTIFFTagRational(main, tagXPosition, 0));
  params.TiffYPos = pos(GetTIFFTagRational(main, tagYPosition, 0));
}

TIEBitmapFormat TTIFFReader::PixelFormat() {
  const int b = v.BitsPerSample, s = v.SamplesPerPixel, p = v.Photometric;
  if (b == 1 && s == 1 && p != PhotometricPalette) return ie1g;
  if (!params.NativePixelFormat) return ie24RGB;
  if (b == 8 && s == 1 && p == PhotometricPalette) return ie8p;
  if (b == 8 && s == 1 && p <= PhotometricBlackIsZero) return ie8g;
  if ((b == 16 || b == 12) && s == 1 && p <= PhotometricBlackIsZero) return ie16g;
  if (b == 8 && s > 3 && p == PhotometricSeparated) return ieCMYK;
  if (b == 16 && s == 4 && p == PhotometricSeparated) return ieCMYK;
  if (b == 16 && s == 3 && p == PhotometricRGB) return ieRGB48;
  return ie24RGB;
}

void TTIFFImageReader::ReadBlock(uint32_t offset, int64_t count, std::vector<uint8_t>& buffer) {
  const int64_t at = main.Base + offset;
  const int64_t available = std::max<int64_t>(0, streamSize - at);
  count = std::clamp<int64_t>(count, 0, available);
  buffer.resize(size_t(count));
  if (count == 0) return;
  stream.Seek(at, soBeginning);
  buffer.resize(size_t(std::max<int64_t>(0, stream.ReadFull(buffer.data(), count))));
}

// The bytes of the strips or tiles as their counts give them, each no further
// than the data goes. A strip without a count runs to the data's end: where
// it ends cannot be told.
int64_t PresentStripBytes(const std::vector<uint32_t>& offsets, const std::vector<uint32_t>& counts, int64_t base,
                          int64_t streamSize) {
  int64_t present = 0;
  for (size_t i = 0; i < offsets.size(); ++i) {
    const int64_t left = std::max<int64_t>(0, streamSize - (base + offsets[i]));
    const int64_t n = i < counts.size() && counts[i] != 0 ? std::min<int64_t>(counts[i], left) : left;
    present = std::min<int64_t>(present + n, int64_t(1) << 50);
  }
  return present;
}

// Refuses before allocating when the strips' bytes, however well compressed,
// cannot fill the picture.
void TTIFFReader::CheckDataCanFill(const std::vector<uint32_t>& offsets, const std::vector<uint32_t>& counts) {
  const int64_t present = PresentStripBytes(offsets, counts, main.Base, streamSize);
  const int64_t rows = v.ImageLength;
  int64_t needed = ClaimedProduct({TIFFRowBytes(v, v.ImageWidth, false), rows});
  if (v.Photometric == PhotometricYCbCr && v.SamplesPerPixel == 3 && v.BitsPerSample == 8) {
    // Subsampled YCbCr: blocks of h x v luma samples and one chroma pair.
    const int64_t h = v.YCbCrSubSampling[0], vs = v.YCbCrSubSampling[1];
    needed = ClaimedProduct({(rows + vs - 1) / vs, (v.ImageWidth + h - 1) / h, h * vs + 2});
  }
  int64_t factor = 1;
  switch (v.Compression) {
    // A file cut short keeps the rows it holds, as long as it holds a good part of them.
    case CompressionNone: factor = 2; break;
    case CompressionCCITTHuffman:
    case CompressionT4:
    case CompressionT6:
      // A fax row takes at least one bit, and a blank row of a wide page little more.
      if (!DataCanFill(rows, present, 8)) FilterStop(kRefusedUnfilled);
      factor = kFaxFactor;
      break;
    case CompressionPackBits: factor = kPackBitsFactor; break;
    case CompressionAdobeDeflate:
    case CompressionDeflate: factor = kDeflateFactor; break;
    default: factor = kLZWFactor; break;
  }
  if (!DataCanFill(needed, present, factor)) FilterStop(kRefusedUnfilled);
}

// One tile asked for: the picture took the tile's size, so the tile is held
// to the whole picture's (CheckTileGrid) and its own bytes must fill it,
// before allocating.
void TTIFFReader::CheckOneTileCanFill(const std::vector<uint32_t>& offsets, const std::vector<uint32_t>& counts) {
  const int planes = v.PlanarConfiguration == 2 ? std::max(1, v.SamplesPerPixel) : 1;
  const int64_t perPlane = int64_t(offsets.size()) / planes, index = params.TiffTileIndex;
  if (index >= perPlane) FilterStop("the tile does not exist");
  std::vector<uint32_t> tileOffsets, tileCounts;
  for (int p = 0; p < planes; ++p) {
    const size_t i = size_t(p * perPlane + index);
    tileOffsets.push_back(offsets[i]);
    tileCounts.push_back(i < counts.size() ? counts[i] : 0);
  }
  CheckDataCanFill(tileOffsets, tileCounts);
}

// Tile tags that lay no grid of tiles over the picture are refused before it
// is allocated: nothing of it would be decoded.
void TTIFFReader::CheckTileGrid(TIEBitmapFormat format, const std::vector<uint32_t>& offsets) {
  if (v.TileWidth <= 0 || v.TileLength <= 0) FilterStop("a tile has no width or length");
  CheckTileWithinPicture(v.TileWidth, v.TileLength, Clamp32(GetTIFFTagInteger(main, tagImageWidth, 0)),
                         Clamp32(GetTIFFTagInteger(main, tagImageLength, 0)));
  if (format == ie1g && v.TileWidth % 8 != 0) FilterStop("a bilevel tile width that is not a whole byte");
  const size_t planes = v.PlanarConfiguration == 2 ? size_t(std::max(1, v.SamplesPerPixel)) : 1;
  if (offsets.size() < planes) FilterStop("the tile does not exist");
}

void TTIFFReader::Decode() {
  if ((params.Width == 0 || params.Height == 0) && !exifThumbnail) FilterStop("the image has no width or height");
  v.LZWDecoder = v.Compression == CompressionLZW ? params.TiffLZWDecoder : IEFilters().TIFFLZWDecompress;
  if (!v.LZWDecoder) v.LZWDecoder = params.TiffLZWDecoder;
  if (v.Compression == CompressionLZW && !v.LZWDecoder) FilterStop("no LZW decoder is installed");
  v.NoAlpha = noAlpha;
  if (paramsOnly || bitmap == nullptr) return;
  const int s = v.SamplesPerPixel, b = v.BitsPerSample, p = v.Photometric;
  if (!noAlpha) {
    bool extraAlpha = false;
    for (int i = 0; i < v.ExtraSampleCount; ++i) extraAlpha |= v.ExtraSampleValues[i] == 1 || v.ExtraSampleValues[i] == 2;
    const bool alpha = (s == 4 && v.ExtraSamples == 2) || (s >= 4 && v.ExtraSampleCount > 0) || (s == 2 && b == 8) ||
                       (s >= 2 && v.ExtraSampleCount > 0 && v.ExtraSamples == 1) || (s == 4 && p == PhotometricRGB) ||
                       (s >= 2 && extraAlpha);
    wantsMask = alpha || alphaMask;
  }
  // The mask is allocated beside the bitmap, once the data is known to fill
  // the picture: a few hostile bytes never reserve a claimed size.
  v.NoAlpha = !wantsMask || v.ImageWidth <= 0 || v.ImageLength <= 0;
  TIEAccessScope access(*bitmap, 2);
  if (exifThumbnail && (v.ImageWidth > kThumbnailMax || v.ImageLength > kThumbnailMax))
    FilterStop("the thumbnail is too large");
  if ((v.Compression == CompressionOldJPEG || (v.JPEGInterchangeFormat != 0 && v.Compression != CompressionLZW)) &&
      v.JPEGProc < 2) {
    ReadTIFFJpegImage(v, *bitmap, main, progress, exifThumbnail);
    if (!progress.Aborted() && !bitmap->IsEmpty()) AllocateMask();
    return;
  }
  if (v.ImageWidth == 0 || v.ImageLength == 0) FilterStop("the image has no width or height");
  if (b == 1 && s == 1 && p == PhotometricRGB) {
    v.Photometric = PhotometricBlackIsZero;
    params.TiffPhotometric = itpBlackIsZero;
  }
  if (b == 0 || b > 16) FilterStop("a sample depth that is not read");
  FilterStopOn(TIFFLayoutRefusal(v));
  if (v.PlanarConfiguration == 2 && s > kMaxPlanes) FilterStop("more planes than are read");
  const bool tiled = v.TileWidth > 0 || v.TileLength > 0;
  const std::vector<uint32_t>& offsets = tiled && !v.TileOffsets.empty() ? v.TileOffsets : v.StripOffsets;
  const std::vector<uint32_t>& counts = tiled && !v.TileOffsets.empty() ? v.TileByteCounts : v.StripByteCounts;
  if (offsets.empty()) FilterStop("the image has no strip offsets");
  const TIEBitmapFormat format = PixelFormat();
  if (tiled) CheckTileGrid(format, offsets);
  if (params.TiffTileIndex < 0) CheckDataCanFill(offsets, counts);
  else CheckOneTileCanFill(offsets, counts);
  if (!bitmap->Allocate(v.ImageWidth, v.ImageLength, format)) FilterStop(kRefusedNoMemory);
  AllocateMask();
  if (format == ie8p) {
    for (int i = 0; i < v.ColorMapCount && i < 256; ++i)
      bitmap->SetPaletteColor(i, TRGB{v.ColorMap[size_t(3 * i)], v.ColorMap[size_t(3 * i + 1)],
                                      v.ColorMap[size_t(3 * i + 2)]});
  }
  if (exifThumbnail) bitmap->Fill(0);
  if (tiled) ReadTIFFTiles(v, *bitmap, main, progress, params.TiffTileIndex);
  else ReadTIFFStrips(v, *bitmap, main, progress);
  if (progress.Aborted()) return;
  if (params.TiffApplyOrientation && !progress.Aborted()) {
    ApplyExifOrientation(*bitmap, v.Orientation);
    params.SetOrientation(1);
  }
}

// A strip (or tile) whose byte count runs past the end of the file was cut
// short by the file itself: its rows are kept, and the read fails, as
// libtiff's "Read error on strip" does. Codes that merely end early in a
// strip the file holds whole are no failure.
void TTIFFImageReader::CheckStripInFile(int64_t claimed, const std::vector<uint8_t>& got) {
  if (!progress.Aborted() && claimed > int64_t(got.size())) progress.Refuse("the file ends inside a strip");
}

// An opaque mask at the picture's size, when the picture has alpha or the
// caller handed one in.
void TTIFFReader::AllocateMask() {
  if (v.NoAlpha) return;
  if (!alphaMask) alphaMask = std::make_unique<TIEMask>();
  alphaMask->Allocate(v.ImageWidth, v.ImageLength, 8);
  alphaMask->Fill(255);
  alphaMask->SetFull(true);
  v.AlphaMask = alphaMask.get();
}

void TTIFFImageReader::ReadStrips() {
  const int64_t rowBytes = TIFFRowBytes(v, v.ImageWidth, false);
  const int strips = int(v.StripOffsets.size());
  v.StripCount = strips;
  progress.Step = 100.0 / v.ImageLength;
  progress.Step2 = 100.0 / strips;
  progress.Counter = 0;
  std::vector<uint8_t> buffer;
  int y = 0;
  for (int i = 0; i < strips && y < v.ImageLength && !progress.Aborted(); ++i) {
    const int rows = std::min(v.RowsPerStrip, v.ImageLength - y);
    int64_t size = i < int(v.StripByteCounts.size()) ? v.StripByteCounts[size_t(i)] : 0;
    if (size == 0) size = streamSize - (main.Base + v.StripOffsets[size_t(i)]);
    if (v.Compression == CompressionNone && v.Photometric != PhotometricYCbCr) {
      // Uncompressed strips are read a band of rows at a time (subsampled YCbCr whole).
      const int band = int(std::clamp<int64_t>((int64_t(1) << 22) / std::max<int64_t>(1, rowBytes), 1, rows));
      for (int r = 0; r < rows && !progress.Aborted(); r += band) {
        const int n = std::min(band, rows - r);
        ReadBlock(uint32_t(v.StripOffsets[size_t(i)] + r * rowBytes), n * rowBytes, buffer);
        if (v.StripOffsets[size_t(i)] + int64_t(r) * rowBytes > 0xFFFFFFFFLL) buffer.clear();
        DecodeTIFFImage(v, *bitmap, y + r, progress, n, v.ImageWidth, int64_t(buffer.size()), buffer.data(), 0);
        // A band refused: the strip's rows after it read as zero.
        if (progress.Refusal != nullptr) ClearBitmapRows(*bitmap, y + r + n, y + rows);
      }
    } else {
      ReadBlock(v.StripOffsets[size_t(i)], size, buffer);
      DecodeTIFFImage(v, *bitmap, y, progress, rows, v.ImageWidth, int64_t(buffer.size()), buffer.data(), 0);
      CheckStripInFile(size, buffer);
    }
    y += rows;
  }
  // Rows no strip reached (the strips run out, or one was refused before
  // them) read as zero; a read given up is left as it is.
  if (y < v.ImageLength && (progress.Refusal != nullptr || !progress.Aborted())) {
    ClearBitmapRows(*bitmap, y, v.ImageLength);
    if (!progress.Aborted()) FilterStop("the strips do not cover the image");
  }
}

void TTIFFImageReader::ReadPlanarStrips() {
  const int s = v.SamplesPerPixel;
  const int perPlane = int(v.StripOffsets.size()) / s;
  v.StripCount = perPlane;
  progress.Step = 100.0 / v.ImageLength;
  progress.Step2 = 100.0 / std::max(1, perPlane);
  progress.Counter = 0;
  std::vector<std::vector<uint8_t>> planes(static_cast<size_t>(s));
  int y = 0;
  for (int d = 0; d < perPlane && y < v.ImageLength && !progress.Aborted(); ++d) {
    const int rows = std::min(v.RowsPerStrip, v.ImageLength - y);
    for (int p = 0; p < s; ++p) {
      const size_t i = size_t(p) * size_t(perPlane) + size_t(d);
      int64_t size = i < v.StripByteCounts.size() ? v.StripByteCounts[i] : 0;
      if (size == 0) size = streamSize - (main.Base + v.StripOffsets[i]);
      ReadBlock(v.StripOffsets[i], size, planes[size_t(p)]);
    }
    DecodeTIFFPlanes(v, *bitmap, y, progress, rows, v.ImageWidth, planes, 0);
    for (int p = 0; p < s; ++p) {
      const size_t i = size_t(p) * size_t(perPlane) + size_t(d);
      CheckStripInFile(i < v.StripByteCounts.size() ? v.StripByteCounts[i] : 0, planes[size_t(p)]);
    }
    y += rows;
  }
  // Rows no strip reached (the strips run out, or one was refused before
  // them) read as zero; a read given up is left as it is.
  if (y < v.ImageLength && (progress.Refusal != nullptr || !progress.Aborted())) {
    ClearBitmapRows(*bitmap, y, v.ImageLength);
    if (!progress.Aborted()) FilterStop("the strips do not cover the image");
  }
}

void TTIFFImageReader::ReadTiles(const std::vector<uint32_t>& offsets, const std::vector<uint32_t>& counts) {
  // The grid (checked before the picture was allocated) of the whole image,
  // also when one tile is asked for.
  const int tw = v.TileWidth, tl = v.TileLength;
  const int imageWidth = int(Clamp32(GetTIFFTagInteger(main, tagImageWidth, 0)));
  const int imageLength = int(Clamp32(GetTIFFTagInteger(main, tagImageLength, 0)));
  const int s = v.SamplesPerPixel;
  const bool planar = v.PlanarConfiguration == 2;
  const int64_t perPlane = planar ? int64_t(offsets.size()) / s : int64_t(offsets.size());
  const int64_t across = std::max<int64_t>(1, (int64_t(imageWidth) + tw - 1) / tw);
  const int64_t down = std::max<int64_t>(1, (int64_t(imageLength) + tl - 1) / tl);
  const bool one = tileIndex >= 0;
  v.StripCount = int(std::min<int64_t>(perPlane, across * down));
  progress.Step = 100.0 / std::max(1, v.ImageLength);
  progress.Step2 = 100.0 / std::max(1, v.StripCount);
  progress.Counter = 0;
  std::vector<uint8_t> buffer;
  std::vector<std::vector<uint8_t>> planes(static_cast<size_t>(s));
  const int64_t first = one ? tileIndex : 0;
  const int64_t last = one ? first + 1 : std::min<int64_t>(perPlane, across * down);
  const auto sizeOf = [&](size_t i) {
    int64_t size = i < counts.size() ? counts[i] : 0;
    return size == 0 ? streamSize - (main.Base + offsets[i]) : size;
  };
  int64_t t = first;
  for (; t < last && !progress.Aborted(); ++t) {
    const int x = one ? 0 : int((t % across) * tw);
    const int y = one ? 0 : int((t / across) * tl);
    if (planar) {
      for (int p = 0; p < s; ++p) {
        const size_t i = size_t(p * perPlane + t);
        ReadBlock(offsets[i], sizeOf(i), planes[size_t(p)]);
      }
      DecodeTIFFPlanes(v, *bitmap, y, progress, tl, tw, planes, x);
      for (int p = 0; p < s; ++p) CheckStripInFile(sizeOf(size_t(p * perPlane + t)), planes[size_t(p)]);
    } else {
      ReadBlock(offsets[size_t(t)], sizeOf(size_t(t)), buffer);
      DecodeTIFFImage(v, *bitmap, y, progress, tl, tw, int64_t(buffer.size()), buffer.data(), x);
      CheckStripInFile(sizeOf(size_t(t)), buffer);
    }
  }
  // Tiles not reached (the tiles run out, or one was refused before them)
  // read as zero: the rest of their band and the bands below. A read given
  // up is left as it is.
  if (!one && t < across * down && (progress.Refusal != nullptr || !progress.Aborted())) {
    const int x = int((t % across) * tw), y = int((t / across) * tl);
    ClearTIFFRows(*bitmap, y, y + tl, x, imageWidth - x);
    ClearBitmapRows(*bitmap, y + tl, imageLength);
    if (!progress.Aborted()) FilterStop("the tiles do not cover the image");
  }
}

// An EXIF thumbnail page commonly says no size: the JPEG data holds it.
void TTIFFImageReader::ReadOldJpegThumbnail() {
  std::vector<uint8_t> block;
  ReadBlock(uint32_t(v.JPEGInterchangeFormat), v.JPEGInterchangeFormatLength, block);
  TCustomMemoryStream jpeg(block.data(), int64_t(block.size()));
  TIOParamsVals scratch(nullptr);
  TIEBitmap temp;
  TJpegReadOptions options;
  options.ReadICC = false;
  options.ReadMetadata = false;
  options.ParamsOnly = true;
  ReadJpegStream(jpeg, nullptr, &temp, options, progress, scratch);
  if (progress.Aborted()) return;
  if (scratch.Width > kThumbnailMax || scratch.Height > kThumbnailMax) FilterStop("the thumbnail is too large");
  jpeg.SetPosition(0);
  options.ParamsOnly = false;
  ReadJpegStream(jpeg, nullptr, &temp, options, progress, scratch);
  if (temp.IsEmpty()) FilterStop("the image has no width or height");
  if (temp.PixelFormat() != ie24RGB) temp.SetPixelFormat(ie24RGB);
  bitmap->Assign(&temp);
}

// The JPEG stream gathered in jpeg, up to lines rows (-1: all), into target;
// the strips of one picture share their scratch parameters. A strip applies
// the profile the scratch parameters hold; a whole stream reads its own too.
// Returns the rows decoded.
int TTIFFImageReader::DecodeOldJpeg(TStream& jpeg, TIEBitmap& target, int lines, TProgressRecord& pr,
                               TIOParamsVals& scratch) {
  jpeg.SetPosition(0);
  TJpegReadOptions options;
  options.LinesToRead = lines;
  options.ReadICC = lines < 0;
  options.ApplyICC = true;
  options.ReadMetadata = false;
  // One frame may stand for the whole page, its strips pieces of its scan:
  // the page, not a strip, bounds it. An EXIF thumbnail's size is its
  // directory's say, which may differ from its JPEG's (turned, say): the
  // thumbnail's own bound holds it, as where no size is said.
  options.MaxFrameWidth = exifThumbnail ? kThumbnailMax : v.ImageWidth;
  options.MaxFrameHeight = exifThumbnail ? kThumbnailMax : v.ImageLength;
  options.FrameBoundReason = "a JPEG frame larger than the page";
  return ReadJpegStream(jpeg, nullptr, &target, options, pr, scratch);
}

// The first marker segment of strip 0 (its frame header, when the
// interchange data holds the tables only): later strips start at their scan
// and borrow it.
std::vector<uint8_t> TTIFFImageReader::FirstStripSegment() {
  std::vector<uint8_t> head;
  ReadBlock(v.StripOffsets[0], 4, head);
  if (head.size() < 4 || head[0] != 0xFF) return {};
  const int64_t length = ReadBE16(&head[2]);
  std::vector<uint8_t> segment;
  ReadBlock(v.StripOffsets[0], length + 2, segment);
  return segment;
}

// Interchange data with a scan of its own is a whole JPEG stream: spliced in
// front of each strip it would repeat its own first band.
bool TTIFFImageReader::InterchangeHasScan() {
  if (v.JPEGInterchangeFormat == 0) return false;
  std::vector<uint8_t> block;
  ReadBlock(uint32_t(v.JPEGInterchangeFormat), v.JPEGInterchangeFormatLength, block);
  return JpegScanOffset(block.data(), block.size()) >= 0;
}

// Each strip a JPEG stream of its own, led by the interchange format's
// tables, later strips also by strip 0's frame header.
void TTIFFImageReader::ReadOldJpegStrips() {
  TIOParamsVals scratch(nullptr);
  TMemoryStream jpeg;
  std::vector<uint8_t> block, tables;
  const int strips = int(std::min(v.StripOffsets.size(), v.StripByteCounts.size()));
  if (v.JPEGInterchangeFormat != 0) ReadBlock(uint32_t(v.JPEGInterchangeFormat), v.JPEGInterchangeFormatLength, tables);
  const std::vector<uint8_t> frame = strips > 1 ? FirstStripSegment() : std::vector<uint8_t>();
  TIEBitmap temp;
  int y = 0;
  for (int r = 0; r < strips && y < v.ImageLength && !progress.Aborted(); ++r) {
    // The strip's real rows: the last one holds what is left of the image.
    const int rows = std::min(v.RowsPerStrip, v.ImageLength - y);
    jpeg.Clear();
    if (!tables.empty()) jpeg.WriteBuffer(tables.data(), int64_t(tables.size()));
    if (r > 0 && !frame.empty()) jpeg.WriteBuffer(frame.data(), int64_t(frame.size()));
    ReadBlock(v.StripOffsets[size_t(r)], v.StripByteCounts[size_t(r)], block);
    if (!block.empty()) jpeg.WriteBuffer(block.data(), int64_t(block.size()));
    std::atomic<bool> stripAbort{false};
    TProgressRecord local;
    local.AbortFlag = &stripAbort;
    local.Stop = progress.Stop;  // a strip's codec hears a stop of the read's
    if (strips == 1) local.ProgressEvent = progress.ProgressEvent, local.Sender = progress.Sender;
    const int decoded = DecodeOldJpeg(jpeg, temp, v.RowsPerStrip, local, scratch);
    // A damaged strip keeps what it decoded; it stops the read unless it
    // gave more than half of its rows.
    if (stripAbort.load() && decoded * 2 <= v.RowsPerStrip && !progress.Aborted())
      progress.RefuseAsInner(local, "the JPEG data is damaged");
    if (!temp.IsEmpty()) {
      if (temp.PixelFormat() != ie24RGB) temp.SetPixelFormat(ie24RGB);
      const int h = std::min(rows, temp.Height()), w = std::min(v.ImageWidth, temp.Width());
      if (h > 0 && w > 0) temp.CopyRectTo(*bitmap, 0, 0, w, h, 0, y);
    }
    y += rows;
    progress.Report(int(double(r + 1) / strips * 100));
  }
}

// The interchange data (or the first strip) as one JPEG stream, its length
// found by walking its markers.
// Where the JPEG stream read whole starts.
uint32_t TTIFFImageReader::OldJpegWholeStart() const {
  return v.JPEGInterchangeFormat != 0 || v.StripOffsets.empty() ? uint32_t(v.JPEGInterchangeFormat) : v.StripOffsets[0];
}

void TTIFFImageReader::ReadOldJpegWhole() {
  const uint32_t start = OldJpegWholeStart();
  stream.Seek(main.Base + start, soBeginning);
  const int64_t length = GetJpegStreamLength(stream);
  if (length <= 0 || main.Base + start + length > streamSize) FilterStop("the JPEG data lies outside the file");
  std::vector<uint8_t> block;
  ReadBlock(start, length, block);
  TMemoryStream jpeg;
  jpeg.WriteBuffer(block.data(), int64_t(block.size()));
  TIEBitmap temp;
  TIOParamsVals scratch(nullptr);
  DecodeOldJpeg(jpeg, temp, -1, progress, scratch);
  if (!temp.IsEmpty()) {
    if (temp.PixelFormat() != ie24RGB) temp.SetPixelFormat(ie24RGB);
    temp.CopyRectTo(*bitmap, 0, 0, std::min(temp.Width(), v.ImageWidth), std::min(temp.Height(), v.ImageLength), 0, 0);
  }
}

// Old-style JPEG: each strip (or the interchange data as a whole) is a JPEG
// stream of its own, led by the interchange format's tables.
void TTIFFImageReader::ReadOldJpeg() {
  if ((v.ImageWidth == 0 || v.ImageLength == 0) && exifThumbnail && v.JPEGInterchangeFormat != 0 &&
      v.JPEGInterchangeFormatLength > 0)
    return ReadOldJpegThumbnail();
  if (v.ImageWidth == 0 || v.ImageLength == 0) FilterStop("the image has no width or height");
  // However well the JPEG data compresses, its own bytes bound the picture:
  // the strips as their counts give them, or the JPEG stream read whole up to
  // its EOI. Bytes after them (what follows the file) are none of it.
  const bool strips = !v.StripByteCounts.empty() && !v.StripOffsets.empty() && !InterchangeHasScan();
  int64_t own = 0;
  if (strips) {
    own = PresentStripBytes(v.StripOffsets, v.StripByteCounts, main.Base, streamSize);
  } else {
    stream.Seek(main.Base + OldJpegWholeStart(), soBeginning);
    own = GetJpegStreamLength(stream);
  }
  if (!DataCanFill(int64_t(v.ImageWidth) * v.ImageLength * 3, own, kLZWFactor)) FilterStop(kRefusedUnfilled);
  if (!bitmap->Allocate(v.ImageWidth, v.ImageLength, ie24RGB)) FilterStop(kRefusedNoMemory);
  // A frame smaller than the page, or a strip that gives fewer rows, leaves
  // the rest as zeros, not as what the bitmap's memory held.
  bitmap->Fill(0);
  if (strips) ReadOldJpegStrips();
  else ReadOldJpegWhole();
}

bool ProbeDirectory(TStream& s, bool hdPhoto, const std::vector<int>& tags) {
  const int64_t start = s.Position();
  bool result = false;
  try {
    TIEBufferedReadStream buffered(&s, 1024, true);
    if (buffered.Size() > 8) {
      TIFFHeader h;
      uint8_t b[8];
      if (buffered.ReadFull(b, 8) == 8 && ParseTIFFHeader(b, h) && (!hdPhoto || h.LittleEndian) &&
          int64_t(h.FirstOffset) < buffered.Size()) {
        // Some other formats start "MM" with 0xBA at byte 8.
        uint8_t ninth = 0;
        buffered.Seek(8, soBeginning);
        const bool bad = !h.LittleEndian && buffered.Read(&ninth, 1) == 1 && ninth == 0xBA && !hdPhoto;
        TIFFDirectoryContext c;
        c.LittleEndian = h.LittleEndian;
        c.Stream = &buffered;
        int count = 0;
        if (!bad && LoadTIFFDirectory(0, h.FirstOffset, c, count)) {
          result = true;
          for (int tag : tags) result = result && FindTIFFTag(tag, c) >= 0;
        }
      }
    }
  } catch (const Exception&) {
    result = false;
  }
  s.Seek(start, soBeginning);
  return result;
}

}  // namespace

bool ReadTIFFBitsPerSample(const TIFFDirectoryContext& context, TTIFFVars& vars) {
  const std::vector<uint32_t> bits = ReadTIFFTagArray(context, tagBitsPerSample);
  vars.BitsPerSample = bits.empty() ? 1 : int32_t(std::min<uint32_t>(bits[0], 64));
  return std::all_of(bits.begin(), bits.end(), [&](uint32_t b) { return b == bits[0]; });
}

void ReadTIFFExtraSamples(const TIFFDirectoryContext& context, TTIFFVars& vars) {
  const std::vector<uint32_t> extras = ReadTIFFTagArray(context, tagExtraSamples);
  vars.ExtraSampleCount = int32_t(std::min<size_t>(extras.size(), 10));
  for (int i = 0; i < vars.ExtraSampleCount; ++i) vars.ExtraSampleValues[i] = int32_t(extras[size_t(i)]);
  vars.ExtraSamples = extras.empty() ? 0 : int32_t(extras[0]);
}

void ReadTIFFColorMap(const TIFFDirectoryContext& context, TTIFFVars& vars) {
  vars.ColorMap.clear();
  vars.ColorMapCount = 0;
  if (vars.BitsPerSample > 8) return;
  const std::vector<uint32_t> map = ReadTIFFTagArray(context, tagColorMap);
  const int n = std::min<int>(1 << vars.BitsPerSample, int(map.size() / 3));
  if (n <= 0) return;
  // Values of 16 bits keep their upper byte; a map written in bytes is taken as it is.
  const uint32_t largest = *std::max_element(map.begin(), map.begin() + 3 * n);
  const int shift = largest < 256 ? 0 : 8;
  vars.ColorMap.resize(size_t(n) * 3);
  vars.ColorMapCount = n;
  for (int i = 0; i < n; ++i) {
    vars.ColorMap[size_t(3 * i)] = uint8_t(map[size_t(2 * n + i)] >> shift);
    vars.ColorMap[size_t(3 * i + 1)] = uint8_t(map[size_t(n + i)] >> shift);
    vars.ColorMap[size_t(3 * i + 2)] = uint8_t(map[size_t(i)] >> shift);
  }
}

void ReadTIFFTransferFunction(const TIFFDirectoryContext& context, TTIFFVars& vars) {
  vars.TransferFunction.clear();
  vars.TransferFunctionCount = 0;
  if (vars.BitsPerSample < 1 || vars.BitsPerSample > 16 || FindTIFFTag(tagTransferFunction, context) < 0) return;
  const std::vector<uint32_t> values = ReadTIFFTagArray(context, tagTransferFunction);
  const int n = int(std::min<size_t>(size_t(1) << vars.BitsPerSample, values.size() / 3));
  vars.TransferFunction.resize(size_t(n) * 3);
  for (size_t i = 0; i < vars.TransferFunction.size(); ++i) vars.TransferFunction[i] = uint16_t(values[i]);
  vars.TransferFunctionCount = n;
}

std::string GetTIFFTagInlineString(const TIFFDirectoryContext& context, int tag, bool stopAtNul) {
  const int i = FindTIFFTag(tag, context);
  if (i < 0) return {};
  const TIFFTagEntry& e = context.Entries[size_t(i)];
  if (e.Count == 0 || e.Count > 0xFFFFF) return {};
  std::string text(reinterpret_cast<const char*>(e.Value), std::min<uint32_t>(e.Count, 4));
  if (stopAtNul) text = text.substr(0, text.find('\0'));
  return text;
}

void ReadTIFFIPTC(const TIFFDirectoryContext& context, TIOParamsVals& params) {
  const std::vector<uint8_t> iptc = ReadTIFFTagBlock(context, tagIPTC);
  if (iptc.empty()) params.IptcInfo->Clear();
  else params.IptcInfo->LoadFromBuffer(iptc.data(), int64_t(iptc.size()));
}

void ReadTIFFXMP(const TIFFDirectoryContext& context, TIOParamsVals& params) {
  params.XmpPacket.clear();
  const int xmp = FindTIFFTag(tagXMP, context);
  if (xmp < 0) return;
  const uint16_t type = context.Entries[size_t(xmp)].Type;
  if (type != ttBYTE && type != ttUNDEFINED) return;
  const std::vector<uint8_t> packet = ReadTIFFTagBlock(context, tagXMP);
  params.XmpPacket.assign(packet.begin(), packet.end());
}

void ReadTIFFAnnotations(const TIFFDirectoryContext& context, TIOParamsVals& params) {
  const std::vector<uint8_t> annot = ReadTIFFTagBlock(context, tagWangAnnotation);
  if (!annot.empty()) LoadImagingAnnot(*params.GetImagingAnnot(), annot.data(), int64_t(annot.size()));
}

void ReadTIFFICCProfile(const TIFFDirectoryContext& context, TIOParamsVals& params) {
  const std::vector<uint8_t> icc = ReadTIFFTagBlock(context, tagICCProfile);
  if (!icc.empty()) params.GetInputICC()->LoadFromBuffer(icc.data(), int64_t(icc.size()));
}

void ReadTIFFMakerNote(const TIFFDirectoryContext& context, TIOParamsVals& params) {
  params.ExifMakerNote->Clear();
  const int note = FindTIFFTag(tagMakerNote, context);
  if (note < 0 || context.Stream == nullptr) return;
  const TIFFTagEntry& entry = context.Entries[size_t(note)];
  const int64_t bytes = TIFFValueBytes(entry);
  if (bytes <= 4 || bytes > context.Stream->Size()) return;
  context.Stream->Seek(context.Base + TIFFGet32(entry.Value, context.LittleEndian), soBeginning);
  params.ExifMakerNote->ReadMakerNote(*context.Stream, bytes, context.LittleEndian, context.Base);
}

void ReadTIFFStrips(TTIFFVars& vars, TIEBitmap& bitmap, const TIFFDirectoryContext& main, TProgressRecord& progress) {
  TTIFFImageReader r(vars, bitmap, main, progress);
  RunTIFFImageReader(progress, [&] {
    if (vars.StripOffsets.empty()) FilterStop("the image has no strip offsets");
    if (vars.PlanarConfiguration == 2) r.ReadPlanarStrips();
    else r.ReadStrips();
  });
}

void ReadTIFFTiles(TTIFFVars& vars, TIEBitmap& bitmap, const TIFFDirectoryContext& main, TProgressRecord& progress,
                   int tileIndex) {
  TTIFFImageReader r(vars, bitmap, main, progress);
  r.tileIndex = tileIndex;
  // Tiles without tile offsets are found through the strip arrays.
  const bool own = !vars.TileOffsets.empty();
  RunTIFFImageReader(progress, [&] {
    if (!own && vars.StripOffsets.empty()) return;
    r.ReadTiles(own ? vars.TileOffsets : vars.StripOffsets, own ? vars.TileByteCounts : vars.StripByteCounts);
  });
}

void ReadTIFFJpegImage(TTIFFVars& vars, TIEBitmap& bitmap, const TIFFDirectoryContext& main, TProgressRecord& progress,
                       bool exifThumbnail) {
  TTIFFImageReader r(vars, bitmap, main, progress);
  r.exifThumbnail = exifThumbnail;
  RunTIFFImageReader(progress, [&] { r.ReadOldJpeg(); });
}

void ReadTIFFStream(TIEBitmap* bitmap, TStream& stream, int& pageCount, TIOParamsVals& params,
                    TProgressRecord& progress, bool paramsOnly, TIEMaskOut& alphaMask, bool fromPosition,
                    bool noAlpha, bool exifThumbnail, bool exifBlock, const uint8_t* header) {
  pageCount = 0;
  TTIFFReader r{bitmap, stream, pageCount, params, progress, paramsOnly, alphaMask, fromPosition,
                noAlpha, exifThumbnail, exifBlock, header};
  FilterEdge(progress, [&] { r.Read(); });
}

bool IsTIFFStream(TStream& stream) { return ProbeDirectory(stream, false, {tagImageWidth, tagImageLength}); }

bool IsHDPhotoStream(TStream& stream) {
  return ProbeDirectory(stream, true,
                        {tagHDImageWidth, tagHDImageHeight, tagPixelFormat, tagImageOffset, tagImageByteCount});
}

bool IsRawTIFFStream(TStream& stream) {
  const int64_t start = stream.Position();
  bool result = false;
  try {
    TIFFHeader h;
    if (ReadTIFFHeader(stream, h)) {
      TIFFDirectoryContext c;
      c.LittleEndian = h.LittleEndian;
      c.Stream = &stream;
      int count = 0;
      if (LoadTIFFDirectory(0, h.FirstOffset, c, count)) {
        const int dng = FindTIFFTag(tagDNGVersion, c);
        const int photometric = FindTIFFTag(tagPhotometricInterpretation, c);
        if (dng >= 0 && c.Entries[size_t(dng)].Type == ttBYTE && c.Entries[size_t(dng)].Count == 4) result = true;
        if (photometric >= 0 && c.Entries[size_t(photometric)].Type == ttSHORT &&
            c.Entries[size_t(photometric)].Count == 1) {
          const int64_t p = GetTIFFTagInteger(c, tagPhotometricInterpretation, 0);
          result = result || p == PhotometricCFA || p == PhotometricLinearRaw;
        }
        if (FindTIFFTag(tagSubIFDs, c) >= 0 && FindTIFFTag(tagTIFFEPStandardID, c) >= 0 &&
            uint32_t(GetTIFFTagInteger(c, tagImageWidth, 0)) <= 199 && uint32_t(GetTIFFTagInteger(c, tagImageLength, 0)) <= 199)
          result = true;
      }
    }
  } catch (const Exception&) {
    result = false;
  }
  stream.Seek(start, soBeginning);
  return result;
}

std::string GPSVersionToText(const std::vector<uint8_t>& bytes) {
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) text += '.';
    text += std::to_string(bytes[i]);
  }
  return text;
}

void DecodeEXIFUserComment(const TIFFDirectoryContext& context, TIOParamsVals& params) {
  // No comment (or one of its code alone): the code "UNICODE" and no text.
  const std::vector<uint8_t> bytes = ReadTIFFTagBlock(context, tagUserComment);
  if (bytes.size() <= 8) {
    params.ExifUserCommentCode = std::string("UNICODE\0", 8);
    params.ExifUserComment.clear();
    return;
  }
  params.ExifUserCommentCode.assign(bytes.begin(), bytes.begin() + 8);
  params.ExifUserComment.clear();
  if (params.ExifUserCommentCode == std::string("UNICODE\0", 8)) {
    for (size_t i = 8; i < bytes.size(); i += 2) {
      const uint8_t pair[2] = {bytes[i], i + 1 < bytes.size() ? bytes[i + 1] : uint8_t(0)};
      const uint16_t ch = TIFFGet16(pair, context.LittleEndian);
      params.ExifUserComment.push_back(wchar_t(ch));
    }
  } else {
    for (size_t i = 8; i < bytes.size(); ++i) params.ExifUserComment.push_back(wchar_t(bytes[i]));
  }
  // The terminator writers add is no part of the text.
  while (!params.ExifUserComment.empty() && params.ExifUserComment.back() == 0) params.ExifUserComment.pop_back();
}
