/*
 * Reads a camera maker note into one normalised form and writes it back out, and also spots an
 * EXIF marker and copies EXIF fields from one parameter set to another. ReadMakerNote matches the
 * note's leading bytes against kMakers to learn its header, byte order and offset style. It then
 * rebuilds the entry table in FNormalized: a little-endian count, 12-byte entries, and then the
 * out-of-line values, whose offsets count from the start of FNormalized. WriteMakerNote turns that
 * form back into the maker's layout at the stream's position, or writes the raw bytes again when
 * rereading them gives the same form. Clear, IndexEntries and Assign keep FRawData, FNormalized
 * and FEntries in step.
 */
#include "imaging/io/exif_block.h"

#include <algorithm>
#include <cstring>

#include "imaging/core/ie_bitmap.h"
#include "imaging/io/io_params.h"
#include "imaging/io/tiff_ifd.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

namespace {

// offsetMode 0 makes value offsets count from the origin the caller's base sets, and 1 makes them
// count from just after the signature. headerKind 0 means no header, 1 an 8-byte header, and 2 a
// 4-byte little-endian table position. byteOrderMode 0 keeps the caller's order, 1 takes it from
// the header's first byte, 2 forces little-endian and 3 forces big-endian.
struct TMakerRow {
  const char* signature;
  size_t length;
  uint8_t offsetMode, headerKind, byteOrderMode;
};

// Searched in this order; the first whose signature the note starts with wins.
constexpr TMakerRow kMakers[] = {
    {"SONY CAM \0\0\0", 12, 0, 0, 0},
    {"SONY DSC \0\0\0", 12, 0, 0, 0},
    {"Nikon\0\x02\x10\0\0", 10, 1, 1, 1},
    {"QVC\0\0\0", 6, 0, 0, 3},
    {"EPSON\0\x01\0", 8, 0, 0, 0},
    {"Nikon\0\x01\0", 8, 0, 0, 0},
    {"Panasonic\0\0\0", 12, 0, 0, 0},
    {"FUJIFILM", 8, 1, 2, 2},
    {"LEICA\0\0\0", 8, 1, 0, 0},
};

// A rebuilt note larger than this is not written, and raw bytes larger than this are never written
// back as they stand.
constexpr int64_t kMaxNoteBytes = 65000;

}  // namespace

// ---- TIETagsHandler ----

void TIETagsHandler::Clear() {
  FRawData.clear();
  FBigEndian = false;
  // -1 until a read succeeds.
  FReadStart = -1;
  FEntries.clear();
  FDevice = TIEEXIFMakerNoteDeviceInfo{};
  FNormalized.clear();
}

// A null source or the handler itself leaves everything unchanged. IndexEntries rebuilds FEntries
// from the copied normalised bytes.
void TIETagsHandler::Assign(const TIETagsHandler* other) {
  if (other == nullptr || other == this) return;
  Clear();
  FNormalized = other->FNormalized;
  IndexEntries();
  FRawData = other->FRawData;
  FDevice = other->FDevice;
  FBigEndian = other->FBigEndian;
  FReadStart = other->FReadStart;
}

void TIETagsHandler::IdentifyMaker() {
  FDevice = TIEEXIFMakerNoteDeviceInfo{};
  for (const TMakerRow& row : kMakers) {
    // A note shorter than a signature is compared on the bytes it has, but the whole signature is
    // still recorded, so the bounds checks in ReadMakerNote then clear it.
    const size_t n = std::min(FRawData.size(), row.length);
    if (n == 0 || std::memcmp(FRawData.data(), row.signature, n) != 0) continue;
    FDevice.Signature.assign(row.signature, row.length);
    FDevice.OffsetMode = row.offsetMode;
    FDevice.HeaderKind = row.headerKind;
    FDevice.ByteOrderMode = row.byteOrderMode;
    return;
  }
}

// Any bad bound or an Exception leaves the handler cleared rather than half filled. start is the
// note's position relative to base, which offset mode 0 subtracts from each offset.
void TIETagsHandler::ReadMakerNote(TStream& stream, int64_t size, bool littleEndian, int64_t base) {
  Clear();
  if (size <= 1) return;
  try {
    const int64_t start = stream.Position() - base;
    // Notes running past the stream's end are ignored before any bytes are read.
    if (size > stream.Size() - stream.Position()) return;
    FRawData = stream.ReadBytes(size);
    IdentifyMaker();
    const size_t sigLen = FDevice.Signature.size();
    int64_t b = int64_t(sigLen), noteBase = 0;
    // Example: a 10-byte signature with kind 1 keeps header bytes 10..17, sets noteBase to 10 and
    // puts the table at 18.
    if (FDevice.HeaderKind == 1) {
      if (b + 8 > size) return Clear();
      std::memcpy(FDevice.Header, FRawData.data() + b, 8);
      noteBase = b;
      b += 8;
    } else if (FDevice.HeaderKind == 2) {
      if (b + 4 > size) return Clear();
      // Kind 2 reads the table's position, little-endian, from the 4 bytes after the signature.
      b = TIFFGet32(FRawData.data() + b, true);
    }
    bool le = littleEndian;
    switch (FDevice.ByteOrderMode) {
      case 1: le = FDevice.Header[0] == 'I'; break;
      case 2: le = true; break;
      case 3: le = false; break;
      default: break;
    }
    if (b < 0 || b + 2 > size) return Clear();
    const uint16_t count = TIFFGet16(FRawData.data() + b, le);
    // The table must fit: 2 count bytes plus 12 bytes an entry from b, and at most 256 entries.
    if (count > 256 || int64_t(count) * 12 > size || b + 2 + int64_t(count) * 12 > size) return Clear();
    FBigEndian = !le;
    std::vector<TIFFTagEntry> table;
    DecodeTIFFEntries(FRawData.data() + b + 2, count, le, table);
    std::vector<uint8_t> values;
    for (TIFFTagEntry& e : table) {
      const int64_t bytes = TIFFValueBytes(e);
      // Values of 4 bytes or fewer stay inside the entry.
      if (bytes <= 4) {
        TIFFSwapValues(e.Value, le ? 1 : e.Type, e.Count);
        continue;
      }
      const int64_t offset = TIFFGet32(e.Value, le);
      // In mode 1 an offset of 50 with noteBase 10 reads from byte 60 of the note.
      const int64_t pos = FDevice.OffsetMode == 0 ? offset - start : offset + noteBase;
      // Values that fall outside the note are kept as empty entries rather than failing the whole
      // note.
      if (pos < 0 || pos + bytes > size) {
        e.Count = 0;
        TIFFPut32(e.Value, 0, true);
        continue;
      }
      const size_t where = values.size();
      values.insert(values.end(), FRawData.begin() + pos, FRawData.begin() + pos + bytes);
      if (!le) TIFFSwapValues(values.data() + where, e.Type, e.Count);
      // Each value starts at an even position.
      if (values.size() & 1) values.push_back(0);
      // For now the value holds the offset within values; the loop below adds the table's size to
      // it.
      TIFFPut32(e.Value, uint32_t(where), true);  // made absolute below
    }
    // Out-of-line values follow the entry table in the normalised note.
    const uint16_t taken = count;
    const uint32_t valuesAt = uint32_t(2 + 12 * table.size());
    FNormalized.assign(2 + 12 * table.size(), 0);
    for (size_t i = 0; i < table.size(); ++i) {
      TIFFTagEntry& e = table[i];
      if (TIFFValueBytes(e) > 4) TIFFPut32(e.Value, TIFFGet32(e.Value, true) + valuesAt, true);
      EncodeTIFFEntry(e, true, FNormalized.data() + 2 + 12 * i);
    }
    TIFFPut16(FNormalized.data(), taken, true);
    FNormalized.insert(FNormalized.end(), values.begin(), values.end());
    IndexEntries();
    FReadStart = start;
  } catch (const Exception&) {
    Clear();
  }
}

// Counts larger than the entries present are cut to the whole 12-byte entries the bytes hold.
void TIETagsHandler::IndexEntries() {
  FEntries.clear();
  if (FNormalized.size() < 2) return;
  const size_t count = ReadLE16(FNormalized.data());
  // Only whole entries that the note really holds.
  const size_t available = (FNormalized.size() - 2) / 12;
  const size_t n = count < available ? count : available;
  FEntries.assign(FNormalized.begin() + 2, FNormalized.begin() + 2 + std::ptrdiff_t(n * 12));
}

// Returns the bytes written, or 0 when nothing was written, either because the note is empty or
// because it would exceed kMaxNoteBytes.
int64_t WriteMakerNote(TIETagsHandler& h, TStream& stream, int64_t base) {
  const std::vector<uint8_t>& norm = h.FNormalized;
  if (norm.size() < 2) return 0;
  const int64_t start = stream.Position() - base;
  const TIEEXIFMakerNoteDeviceInfo& d = h.FDevice;
  // A note going back where it was read, as it was read, keeps its bytes;
  // offsets relative to the note itself survive any move.
  if (!h.FRawData.empty() && (start == h.FReadStart || d.OffsetMode == 1) &&
      int64_t(h.FRawData.size()) <= kMaxNoteBytes) {
    // Rereading with base -FReadStart makes the reread's start equal FReadStart, so a note that
    // was never edited normalises to the same bytes.
    TIETagsHandler again;
    TCustomMemoryStream raw(h.FRawData.data(), int64_t(h.FRawData.size()));
    again.ReadMakerNote(raw, int64_t(h.FRawData.size()), !h.FBigEndian, -h.FReadStart);
    if (again.FNormalized == norm) {
      stream.WriteBuffer(h.FRawData.data(), int64_t(h.FRawData.size()));
      return int64_t(h.FRawData.size());
    }
  }
  const bool le = !h.FBigEndian;
  const size_t sigLen = d.Signature.size();
  std::vector<uint8_t> out(d.Signature.begin(), d.Signature.end());
  int64_t noteBase = 0;
  if (d.HeaderKind == 1) {
    uint8_t header[8];
    std::memcpy(header, d.Header, 8);
    const bool headerLE = header[0] == 'I';
    // Mode 1 points the header at the table 8 bytes after it; otherwise the header holds the
    // table's position relative to base.
    TIFFPut32(header + 4, d.OffsetMode == 1 ? 8u : uint32_t(start + int64_t(sigLen) + 8), headerLE);
    out.insert(out.end(), header, header + 8);
    noteBase = int64_t(sigLen);
  } else if (d.HeaderKind == 2) {
    uint8_t off[4];
    // Kind 2 points just past its own 4 bytes, where the table follows.
    TIFFPut32(off, uint32_t(sigLen + 4), true);
    out.insert(out.end(), off, off + 4);
  }
  const uint16_t count = TIFFGet16(norm.data(), true);
  const size_t n = std::min<size_t>(count, (norm.size() - 2) / 12);
  const size_t tableAt = out.size();
  // The table is followed by a zero 4-byte link, and values come after it. Example: a 10-byte
  // signature, an 8-byte header and 3 entries put the table at 18 and the first value at 60.
  out.resize(tableAt + 2 + 12 * n + 4, 0);
  TIFFPut16(out.data() + tableAt, uint16_t(n), le);
  std::vector<TIFFTagEntry> entries;
  DecodeTIFFEntries(norm.data() + 2, n, true, entries);
  for (size_t i = 0; i < n; ++i) {
    TIFFTagEntry entry = entries[i];
    const int64_t bytes = TIFFValueBytes(entry);
    if (bytes <= 4) {
      if (!le) TIFFSwapValues(entry.Value, entry.Type, entry.Count);
    } else {
      const int64_t from = TIFFGet32(entry.Value, true);
      if (from < 0 || from + bytes > int64_t(norm.size())) {
        entry.Count = 0;
        TIFFPut32(entry.Value, 0, le);
      } else {
        if (out.size() & 1) out.push_back(0);
        const size_t where = out.size();
        out.insert(out.end(), norm.begin() + from, norm.begin() + from + bytes);
        if (!le) TIFFSwapValues(out.data() + where, entry.Type, entry.Count);
        // For that example in mode 1, the stored offset is 60 - 10 = 50, which ReadMakerNote turns
        // back into 60.
        const int64_t offset = d.OffsetMode == 0 ? start + int64_t(where) : int64_t(where) - noteBase;
        TIFFPut32(entry.Value, uint32_t(offset), le);
      }
    }
    EncodeTIFFEntry(entry, le, out.data() + tableAt + 2 + 12 * i);
    if (int64_t(out.size()) > kMaxNoteBytes) return 0;
  }
  if (int64_t(out.size()) > kMaxNoteBytes) return 0;
  stream.WriteBuffer(out.data(), int64_t(out.size()));
  return int64_t(out.size());
}

// ---- the EXIF block ----

bool IsEXIFMarker(const uint8_t* data, int64_t length) {
  // Five bytes are compared, so the marker's terminating zero must follow the four letters.
  return data != nullptr && length >= 5 && std::memcmp(data, "Exif", 5) == 0;
}

// Copying a set onto itself does nothing. The thumbnail is only replaced when withThumbnail is
// true, and it is then replaced by a deep copy of the source's or by none.
void CopyEXIFParams(TIOParamsVals& s, TIOParamsVals& d, bool withThumbnail) {
  if (&s == &d) return;
  d.ExifTags = s.ExifTags;
  if (withThumbnail) {
    d.ExifThumbnail.reset();
    if (s.ExifThumbnail) d.ExifThumbnail = TIEBitmap::CreateCopy(*s.ExifThumbnail);
  }
  d.HasExifData = s.HasExifData;
  d.ExifImageDescription = s.TiffImageDescription;
  d.ExifMake = s.ExifMake;
  d.ExifModel = s.ExifModel;
  // Some fields go through d's setters, others are assigned directly; fixed arrays are copied
  // whole with memcpy.
  d.SetEXIFOrientation(s.ExifOrientation);
  d.SetDpiXFloat(s.ExifXResolution);
  d.SetDpiYFloat(s.ExifYResolution);
  d.ExifResolutionUnit = s.ExifResolutionUnit;
  d.ExifSoftware = s.ExifSoftware;
  d.ExifRating = s.ExifRating;
  d.ExifXPTitle = s.ExifXPTitle;
  d.ExifXPComment = s.ExifXPComment;
  d.ExifXPAuthor = s.ExifXPAuthor;
  d.ExifXPKeywords = s.ExifXPKeywords;
  d.ExifXPSubject = s.ExifXPSubject;
  d.ExifArtist = s.ExifArtist;
  d.ExifDateTime = s.ExifDateTime;
  std::memcpy(d.ExifWhitePoint, s.ExifWhitePoint, sizeof d.ExifWhitePoint);
  std::memcpy(d.ExifPrimaryChromaticities, s.ExifPrimaryChromaticities, sizeof d.ExifPrimaryChromaticities);
  std::memcpy(d.ExifYCbCrCoefficients, s.ExifYCbCrCoefficients, sizeof d.ExifYCbCrCoefficients);
  d.ExifYCbCrPositioning = s.ExifYCbCrPositioning;
  std::memcpy(d.ExifReferenceBlackWhite, s.ExifReferenceBlackWhite, sizeof d.ExifReferenceBlackWhite);
  d.ExifCopyright = s.ExifCopyright;
  d.SetEXIFExposureTime(s.ExifExposureTime);
  d.SetEXIFFNumber(s.ExifFNumber);
  d.SetEXIFExposureProgram(s.ExifExposureProgram);
  d.ExifISOSpeedRatings[0] = s.ExifISOSpeedRatings[0];
  d.ExifISOSpeedRatings[1] = s.ExifISOSpeedRatings[1];
  d.ExifVersion = s.ExifVersion;
  d.ExifDateTimeOriginal = s.ExifDateTimeOriginal;
  d.ExifDateTimeDigitized = s.ExifDateTimeDigitized;
  d.SetEXIFCompressedBitsPerPixel(s.ExifCompressedBitsPerPixel);
  d.SetEXIFShutterSpeedValue(s.ExifShutterSpeedValue);
  d.SetEXIFApertureValue(s.ExifApertureValue);
  d.SetEXIFBrightnessValue(s.ExifBrightnessValue);
  d.SetEXIFExposureBiasValue(s.ExifExposureBiasValue);
  d.SetEXIFMaxApertureValue(s.ExifMaxApertureValue);
  d.SetEXIFSubjectDistance(s.ExifSubjectDistance);
  d.SetEXIFMeteringMode(s.ExifMeteringMode);
  d.SetEXIFLightSource(s.ExifLightSource);
  d.SetEXIFFlash(s.ExifFlash);
  d.SetEXIFFocalLength(s.ExifFocalLength);
  d.ExifSubsecTime = s.ExifSubsecTime;
  d.ExifSubsecTimeOriginal = s.ExifSubsecTimeOriginal;
  d.ExifSubsecTimeDigitized = s.ExifSubsecTimeDigitized;
  d.ExifFlashPixVersion = s.ExifFlashPixVersion;
  d.SetEXIFColorSpace(s.ExifColorSpace);
  d.SetEXIFPixelXDimension(s.ExifPixelXDimension);
  d.SetEXIFPixelYDimension(s.ExifPixelYDimension);
  d.ExifRelatedSoundFile = s.ExifRelatedSoundFile;
  d.SetEXIFFocalPlaneXResolution(s.ExifFocalPlaneXResolution);
  d.SetEXIFFocalPlaneYResolution(s.ExifFocalPlaneYResolution);
  d.SetEXIFFocalPlaneResolutionUnit(s.ExifFocalPlaneResolutionUnit);
  d.SetEXIFExposureIndex(s.ExifExposureIndex);
  d.SetEXIFSensingMethod(s.ExifSensingMethod);
  d.SetEXIFFileSource(s.ExifFileSource);
  d.SetEXIFSceneType(s.ExifSceneType);
  d.ExifUserComment = s.ExifUserComment;
  d.ExifUserCommentCode = s.ExifUserCommentCode;
  // The maker note is copied through Assign, so d's handler rebuilds its entry index from the
  // copied bytes.
  d.ExifMakerNote->Assign(s.ExifMakerNote.get());
  d.ExifExposureMode = s.ExifExposureMode;
  d.ExifWhiteBalance = s.ExifWhiteBalance;
  d.ExifDigitalZoomRatio = s.ExifDigitalZoomRatio;
  d.ExifFocalLengthIn35mmFilm = s.ExifFocalLengthIn35mmFilm;
  d.ExifSceneCaptureType = s.ExifSceneCaptureType;
  d.ExifGainControl = s.ExifGainControl;
  d.ExifContrast = s.ExifContrast;
  d.ExifSaturation = s.ExifSaturation;
  d.ExifSharpness = s.ExifSharpness;
  d.ExifSubjectDistanceRange = s.ExifSubjectDistanceRange;
  d.ExifImageUniqueID = s.ExifImageUniqueID;
  d.ExifGPSVersionID = s.ExifGPSVersionID;
  d.ExifGPSLatitudeRef = s.ExifGPSLatitudeRef;
  std::memcpy(d.ExifGPSLatitude, s.ExifGPSLatitude, sizeof d.ExifGPSLatitude);
  d.ExifGPSLongitudeRef = s.ExifGPSLongitudeRef;
  std::memcpy(d.ExifGPSLongitude, s.ExifGPSLongitude, sizeof d.ExifGPSLongitude);
  d.ExifGPSAltitudeRef = s.ExifGPSAltitudeRef;
  d.ExifGPSAltitude = s.ExifGPSAltitude;
  std::memcpy(d.ExifGPSTimeStamp, s.ExifGPSTimeStamp, sizeof d.ExifGPSTimeStamp);
  d.ExifGPSSatellites = s.ExifGPSSatellites;
  d.ExifGPSStatus = s.ExifGPSStatus;
  d.ExifGPSMeasureMode = s.ExifGPSMeasureMode;
  d.ExifGPSDOP = s.ExifGPSDOP;
  d.ExifGPSSpeedRef = s.ExifGPSSpeedRef;
  d.ExifGPSSpeed = s.ExifGPSSpeed;
  d.ExifGPSTrackRef = s.ExifGPSTrackRef;
  d.ExifGPSTrack = s.ExifGPSTrack;
  d.ExifGPSImgDirectionRef = s.ExifGPSImgDirectionRef;
  d.ExifGPSImgDirection = s.ExifGPSImgDirection;
  d.ExifGPSMapDatum = s.ExifGPSMapDatum;
  d.ExifGPSDestLatitudeRef = s.ExifGPSDestLatitudeRef;
  std::memcpy(d.ExifGPSDestLatitude, s.ExifGPSDestLatitude, sizeof d.ExifGPSDestLatitude);
  d.ExifGPSDestLongitudeRef = s.ExifGPSDestLongitudeRef;
  std::memcpy(d.ExifGPSDestLongitude, s.ExifGPSDestLongitude, sizeof d.ExifGPSDestLongitude);
  d.ExifGPSDestBearingRef = s.ExifGPSDestBearingRef;
  d.ExifGPSDestBearing = s.ExifGPSDestBearing;
  d.ExifGPSDestDistanceRef = s.ExifGPSDestDistanceRef;
  d.ExifGPSDestDistance = s.ExifGPSDestDistance;
  d.ExifGPSDateStamp = s.ExifGPSDateStamp;
}
