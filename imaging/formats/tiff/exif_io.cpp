/*
 * Reads and writes EXIF metadata kept as a small TIFF: a main directory of tags, an optional EXIF
 * and GPS directory, and an optional second page holding a JPEG thumbnail. Reading parses the TIFF
 * into a scratch parameter set and copies the EXIF fields into the caller's parameters, with the
 * thumbnail decoded from page 1 or picked from the first two pages. Writing rebuilds the block
 * from the parameters and, when saving over a block that was read, returns the old bytes untouched
 * if nothing changed. Otherwise it carries over the entries the parameters cannot express and
 * keeps the old thumbnail JPEG when its pixels are unchanged. Every reader restores the stream
 * position it started at.
 */
#include "imaging/formats/tiff/exif_io.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_mask.h"
#include "imaging/core/ie_orientation.h"
#include "imaging/formats/filter_rows.h"
#include "imaging/formats/tiff/tiff_reader.h"
#include "imaging/formats/tiff/tiff_writer.h"
#include "imaging/io/exif_block.h"
#include "imaging/io/io_params.h"
#include "imaging/io/jpeg_markers.h"
#include "imaging/io/tiff_ifd.h"
#include "imaging/io/tiff_tags.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

namespace {

constexpr uint8_t kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};

// A progress record of its own for the inner reads and writes.
struct TInnerProgress {
  // rec.AbortFlag points at this member, so the record is only valid inside this object;
  // std::atomic makes the struct non-copyable, which keeps that pointer from dangling.
  std::atomic<bool> flag{false};
  TProgressRecord rec;
  TInnerProgress() { rec.AbortFlag = &flag; }
};

// The header parses and the first directory lies inside the data.
bool HasTIFFDirectory(TStream& s) {
  // Base is set to this position so directory offsets count from the TIFF header, not from the
  // start of the stream.
  const int64_t start = s.Position();
  bool ok = false;
  try {
    TIFFHeader h;
    if (ReadTIFFHeader(s, h)) {
      TIFFDirectoryContext c;
      c.LittleEndian = h.LittleEndian;
      c.Stream = &s;
      c.Base = start;
      int count = 0;
      ok = LoadTIFFDirectory(0, h.FirstOffset, c, count);
    }
  } catch (const Exception&) {
    // A parse error is reported as "no directory" rather than escaping, and the position is still
    // restored below.
    ok = false;
  }
  s.Seek(start, soBeginning);
  return ok;
}

// Reads the tags of the TIFF at the position into scratch (as an EXIF block
// when exifBlock is set: a main directory without a picture).
void ReadTags(TStream& s, TIOParamsVals& scratch, bool exifBlock) {
  const int64_t start = s.Position();
  TInnerProgress p;
  TIEMaskOut mask;
  int pages = 0;
  // With no bitmap passed, only tag values land in scratch; the position is restored because
  // callers read the same TIFF again afterwards.
  ReadTIFFStream(nullptr, s, pages, scratch, p.rec, true, mask, true, true, false, exifBlock, nullptr);
  s.Seek(start, soBeginning);
}

// Decodes page index of the TIFF at the position as a thumbnail; empty when it fails.
std::unique_ptr<TIEBitmap> ReadThumbnailPage(TStream& s, int index) {
  const int64_t start = s.Position();
  TIOParamsVals scratch(nullptr);
  scratch.SetImageIndex(index);
  auto bitmap = std::make_unique<TIEBitmap>();
  TInnerProgress p;
  TIEMaskOut mask;
  int pages = 0;
  ReadTIFFStream(bitmap.get(), s, pages, scratch, p.rec, false, mask, true, true, true, true, nullptr);
  s.Seek(start, soBeginning);
  // An aborted or empty decode yields nullptr, so callers test the pointer rather than the bitmap.
  if (p.rec.Aborted() || bitmap->IsEmpty()) return nullptr;
  return bitmap;
}

// The turn that undoes an orientation's turn.
int InverseOrientation(int orientation) { return orientation == 6 ? 8 : orientation == 8 ? 6 : orientation; }

// Tags a rebuilt block writes from the parameters (or leaves out on purpose).
const std::set<int>& ParamMainTags() {
  // CarriedEntries skips these in the main directory because the parameters write them anew; the
  // strip, tile and JPEG location tags are in the set so old picture-layout offsets are never
  // copied into the rebuilt block.
  static const std::set<int> tags = {tagImageWidth,
                                     tagImageLength,
                                     tagBitsPerSample,
                                     tagCompression,
                                     tagPhotometricInterpretation,
                                     tagImageDescription,
                                     tagMake,
                                     tagModel,
                                     tagStripOffsets,
                                     tagOrientation,
                                     tagSamplesPerPixel,
                                     tagRowsPerStrip,
                                     tagStripByteCounts,
                                     tagXResolution,
                                     tagYResolution,
                                     tagPlanarConfiguration,
                                     tagResolutionUnit,
                                     tagSoftware,
                                     tagDateTime,
                                     tagArtist,
                                     tagWhitePoint,
                                     tagPrimaryChromaticities,
                                     tagJPEGInterchangeFormat,
                                     tagJPEGInterchangeFormatLength,
                                     tagYCbCrCoefficients,
                                     tagYCbCrPositioning,
                                     tagReferenceBlackWhite,
                                     tagRating,
                                     tagCopyright,
                                     tagIPTC,
                                     tagExifIFD,
                                     tagGPSIFD,
                                     tagXPTitle,
                                     tagXPComment,
                                     tagXPAuthor,
                                     tagXPKeywords,
                                     tagXPSubject,
                                     tagXMP,
                                     tagICCProfile,
                                     tagWangAnnotation,
                                     tagSubIFDs,
                                     tagTileOffsets,
                                     tagTileByteCounts};
  return tags;
}
const std::set<int>& ParamExifTags() {
  // The EXIF directory tags the parameters write; CarriedEntries keeps only the EXIF entries
  // outside this set.
  static const std::set<int> tags = {tagExposureTime,
                                     tagFNumber,
                                     tagExposureProgram,
                                     tagISOSpeedRatings,
                                     tagExifVersion,
                                     tagDateTimeOriginal,
                                     tagDateTimeDigitized,
                                     tagCompressedBitsPerPixel,
                                     tagShutterSpeedValue,
                                     tagApertureValue,
                                     tagBrightnessValue,
                                     tagExposureBiasValue,
                                     tagMaxApertureValue,
                                     tagSubjectDistance,
                                     tagMeteringMode,
                                     tagLightSource,
                                     tagFlash,
                                     tagFocalLength,
                                     tagSubSecTime,
                                     tagSubSecTimeOriginal,
                                     tagSubSecTimeDigitized,
                                     tagFlashpixVersion,
                                     tagColorSpace,
                                     tagPixelXDimension,
                                     tagPixelYDimension,
                                     tagRelatedSoundFile,
                                     tagFocalPlaneXResolution,
                                     tagFocalPlaneYResolution,
                                     tagFocalPlaneResolutionUnit,
                                     tagExposureIndex,
                                     tagSensingMethod,
                                     tagFileSource,
                                     tagSceneType,
                                     tagExposureMode,
                                     tagWhiteBalance,
                                     tagDigitalZoomRatio,
                                     tagFocalLengthIn35mmFilm,
                                     tagSceneCaptureType,
                                     tagGainControl,
                                     tagContrast,
                                     tagSaturation,
                                     tagSharpness,
                                     tagSubjectDistanceRange,
                                     tagImageUniqueID,
                                     tagUserComment,
                                     tagMakerNote};
  return tags;
}

// Reads the entries of a directory as little-endian carried entries, skipping
// the tags skip says the parameters hold; sub-directories (the
// interoperability directory) are read whole.
void CarryDirectory(TStream& s, const TIFFHeader& h, int64_t base, uint32_t offset, int depth,
                    const std::function<bool(int)>& skip, std::vector<TTIFFCarriedEntry>& out) {
  TIFFDirectoryContext c;
  c.LittleEndian = h.LittleEndian;
  c.Stream = &s;
  c.Base = base;
  int count = 0;
  // The top-level directories start at depth 1 and their sub-directories at 2, so nesting stops
  // one level down; a directory that fails to load adds nothing.
  if (depth > 2 || !LoadTIFFDirectory(0, offset, c, count)) return;
  for (const TIFFTagEntry& e : c.Entries) {
    if (skip(e.Tag)) continue;
    TTIFFCarriedEntry k;
    k.Tag = e.Tag;
    k.Type = e.Type;
    k.Count = e.Count;
    if (e.Tag == tagInteroperabilityIFD || e.Tag == tagExifIFD || e.Tag == tagGPSIFD) {
      k.IsDirectory = true;
      // A sub-directory's entries are all kept, since the skip set only applies to the directory
      // it was given for.
      CarryDirectory(s, h, base, TIFFGet32(e.Value, h.LittleEndian), depth + 1, [](int) { return false; }, k.Sub);
      // An empty sub-directory is dropped, so no pointer to an empty directory is written.
      if (k.Sub.empty()) continue;
    } else {
      k.Data = ReadTIFFTagBlock(c, e.Tag);
      // Entries whose bytes do not match their type and count, or that exceed 65535 bytes, are
      // dropped rather than copied in part.
      if (int64_t(k.Data.size()) != TIFFValueBytes(e) || k.Data.size() > 65535) continue;
      // Big-endian values are swapped so every carried entry holds little-endian data.
      if (!h.LittleEndian) TIFFSwapValues(k.Data.data(), e.Type, e.Count);
    }
    out.push_back(std::move(k));
  }
}

TEXIFCarried CarriedEntries(const uint8_t* tiff, int64_t length) {
  TEXIFCarried carried;
  TCustomMemoryStream s(tiff, length);
  TIFFHeader h;
  if (!ReadTIFFHeader(s, h)) return carried;
  TIFFDirectoryContext main;
  main.LittleEndian = h.LittleEndian;
  main.Stream = &s;
  int count = 0;
  if (!LoadTIFFDirectory(0, h.FirstOffset, main, count)) return carried;
  // The main directory loads first as a check; if it cannot load, every carried list stays empty.
  CarryDirectory(s, h, 0, h.FirstOffset, 1, [](int tag) { return ParamMainTags().count(tag) > 0; }, carried.Main);
  // A missing EXIF or GPS pointer reads as 0, which skips that directory.
  const int64_t exif = GetTIFFTagInteger(main, tagExifIFD, 0), gps = GetTIFFTagInteger(main, tagGPSIFD, 0);
  if (exif != 0)
    CarryDirectory(s, h, 0, uint32_t(exif), 1, [](int tag) { return ParamExifTags().count(tag) > 0; }, carried.Exif);
  // GPS entries the rebuilt directory lacks come back (a value of 0 is not written).
  if (gps != 0) CarryDirectory(s, h, 0, uint32_t(gps), 1, [](int) { return false; }, carried.Gps);
  std::vector<TIFFTagEntry> entries;
  uint32_t next = 0;
  // The next-directory offset of the main directory leads to the thumbnail page; its JPEG and
  // strip location tags are skipped because AppendThumbnailPage writes new ones.
  if (ReadTIFFEntries(s, 0, h.FirstOffset, h.LittleEndian, entries, next) && next != 0)
    CarryDirectory(s, h, 0, next, 1,
                   [](int tag) {
                     return tag == tagJPEGInterchangeFormat || tag == tagJPEGInterchangeFormatLength ||
                            tag == tagStripOffsets || tag == tagStripByteCounts;
                   },
                   carried.Thumbnail);
  return carried;
}

// The JPEG data of the block's second page (its thumbnail), empty when none.
std::vector<uint8_t> ThumbnailJpeg(const uint8_t* tiff, int64_t length) {
  TCustomMemoryStream s(tiff, length);
  TIFFHeader h;
  if (!ReadTIFFHeader(s, h)) return {};
  TIFFDirectoryContext c;
  c.LittleEndian = h.LittleEndian;
  c.Stream = &s;
  int count = 0;
  if (!LoadTIFFDirectory(1, h.FirstOffset, c, count)) return {};
  const int64_t at = GetTIFFTagInteger(c, tagJPEGInterchangeFormat, 0);
  const int64_t n = GetTIFFTagInteger(c, tagJPEGInterchangeFormatLength, 0);
  // Offsets and lengths are checked against the block, e.g. with length 5000, at 4000 and n 1200
  // give 5200 > 5000 and the result is empty.
  if (at <= 0 || n <= 0 || at + n > length) return {};
  return std::vector<uint8_t>(tiff + at, tiff + at + n);
}

bool SamePixels(TIEBitmap* a, TIEBitmap* b) {
  // Null and empty bitmaps count as equal to each other, so two missing thumbnails match but one
  // missing and one present do not.
  const bool ea = a == nullptr || a->IsEmpty(), eb = b == nullptr || b->IsEmpty();
  if (ea || eb) return ea == eb;
  if (a->Width() != b->Width() || a->Height() != b->Height() || a->PixelFormat() != b->PixelFormat()) return false;
  for (int y = 0; y < a->Height(); ++y)
    if (std::memcmp(a->ScanLine(y), b->ScanLine(y), size_t(a->RowLen())) != 0) return false;
  return true;
}

// Appends a second page holding the thumbnail's JPEG data as it stands.
void AppendThumbnailPage(TMemoryStream& ms, const std::vector<uint8_t>& jpeg, TProgressRecord& progress,
                         const std::vector<TTIFFCarriedEntry>* carried) {
  TFilterWriter w{ms, progress};
  ms.Seek(0, soEnd);
  // J is the aligned offset where the JPEG bytes start; it becomes the JPEGInterchangeFormat
  // value.
  const int64_t J = AlignTIFFStream(w);
  w.Put(jpeg.data(), int64_t(jpeg.size()));
  TTIFFTagList tags;
  AddTIFFShortTag(tags, tagCompression, CompressionOldJPEG);
  AddTIFFRationalTag(tags, w, tagXResolution, 72);
  AddTIFFRationalTag(tags, w, tagYResolution, 72);
  AddTIFFShortTag(tags, tagResolutionUnit, 2);
  AddTIFFLongTag(tags, tagJPEGInterchangeFormat, uint32_t(J));
  AddTIFFLongTag(tags, tagJPEGInterchangeFormatLength, uint32_t(jpeg.size()));
  if (carried != nullptr && !carried->empty()) {
    // The page's own entries as read take the place of the defaults.
    tags.erase(std::remove_if(tags.begin(), tags.end(),
                              [&](const TIFFTagEntry& e) {
                                // Default tags that a carried entry also names are removed,
                                // leaving the carried value in their place; the location tags
                                // always keep the new J and size.
                                return e.Tag != tagJPEGInterchangeFormat && e.Tag != tagJPEGInterchangeFormatLength &&
                                       std::any_of(carried->begin(), carried->end(),
                                                   [&](const TTIFFCarriedEntry& c) { return c.Tag == e.Tag; });
                              }),
               tags.end());
    AddTIFFCarriedTags(tags, w, *carried);
  }
  // D is the aligned offset of the new directory, which the first page must point to.
  const int64_t D = AlignTIFFStream(w);
  WriteTIFFDirectory(w, tags, 0);
  // The first page's next field links the new page in.
  TIFFDirectoryPlace first;
  // The first directory's offset is read from header bytes 4 to 7 as little-endian; if it cannot
  // be located, or its place is cut, the new page stays written but unlinked.
  if (!TIFFDirectoryWalker(ms, 0, true).Locate(TIFFGet32(ms.Memory() + 4, true), first) || first.Cut) return;
  uint8_t b[4];
  TIFFPut32(b, uint32_t(D), true);
  ms.Seek(first.LinkAt, soBeginning);
  w.Put(b, 4);
}

std::vector<uint8_t> Build(TIOParamsVals& params, bool withHeader, const TEXIFCarried* carried,
                           const std::vector<uint8_t>* keptThumbnail = nullptr) {
  TMemoryStream ms;
  TInnerProgress p;
  // The block describes the parameters' EXIF whether or not they came from a file.
  const bool had = params.HasExifData;
  // HasExifData is forced on only for this write and restored right after, so the caller's
  // parameters keep their own flag.
  params.HasExifData = true;
  WriteTIFFStream(ms, false, nullptr, p.rec, params, carried);
  params.HasExifData = had;
  if (p.rec.Aborted()) return {};
  if (keptThumbnail != nullptr && !keptThumbnail->empty()) {
    // A kept JPEG is appended as-is, and the read page's carried entries replace its default tags.
    AppendThumbnailPage(ms, *keptThumbnail, p.rec, carried != nullptr ? &carried->Thumbnail : nullptr);
    if (p.rec.Aborted()) return {};
  } else if (params.ExifThumbnail && !params.ExifThumbnail->IsEmpty()) {
    TIEBitmap turned;
    turned.Assign(params.ExifThumbnail.get());
    // The thumbnail is turned by the inverse of TiffOrientation before writing, the opposite of
    // the turn applied when reading.
    ApplyExifOrientation(turned, InverseOrientation(params.TiffOrientation));
    TIOParamsVals scratch(nullptr);
    // The thumbnail is written as image index 1 into the same stream, so it becomes the block's
    // second page.
    scratch.SetImageIndex(1);
    scratch.TiffCompression = itcOldJPEG;
    scratch.TiffJpegColorSpace = jcsYCbCr;
    scratch.SetDpiX(72);
    scratch.SetDpiY(72);
    ms.SetPosition(0);
    TInnerProgress q;
    WriteTIFFStream(ms, true, &turned, q.rec, scratch);
    if (q.rec.Aborted()) return {};
  }
  std::vector<uint8_t> out;
  // withHeader prefixes the six-byte Exif marker header before the TIFF bytes.
  if (withHeader) out.assign(kExifHeader, kExifHeader + 6);
  const uint8_t* m = ms.Memory();
  out.insert(out.end(), m, m + ms.Size());
  return out;
}

}  // namespace

bool ParseEXIFMarker(const uint8_t* data, int64_t length, TIOParamsVals& params) {
  // 14 bytes is the minimum: 6 for the Exif header and 8 for a TIFF header.
  if (data == nullptr || length < 14 || std::memcmp(data, kExifHeader, 6) != 0) return false;
  TCustomMemoryStream s(data + 6, length - 6);
  if (!HasTIFFDirectory(s)) return false;
  TIOParamsVals scratch(nullptr);
  try {
    ReadTags(s, scratch, true);
  } catch (const Exception&) {
    return false;
  }
  // Only EXIF fields are copied from scratch, so other fields of params keep their values.
  CopyEXIFParams(scratch, params, false);
  params.HasExifData = true;
  params.ExifThumbnail.reset();
  params.ExifThumbnail = ReadThumbnailPage(s, 1);
  // When page 1 does not decode, ExifThumbnail becomes an empty bitmap, never null; a decoded one
  // is turned by ExifOrientation.
  if (!params.ExifThumbnail) params.ExifThumbnail = std::make_unique<TIEBitmap>();
  else ApplyExifOrientation(*params.ExifThumbnail, params.ExifOrientation);
  return true;
}

std::vector<uint8_t> BuildEXIFBlock(TIOParamsVals& params, bool withHeader) {
  try {
    // Any exception while building gives an empty vector instead of a partial block.
    return Build(params, withHeader, nullptr);
  } catch (const Exception&) {
    return {};
  }
}

std::vector<uint8_t> EXIFMarkerForSave(TIOParamsVals& params, const uint8_t* read, int64_t readLength) {
  try {
    TIOParamsVals asRead(nullptr);
    // With no readable old block, the block is built from the parameters alone.
    if (read == nullptr || !ParseEXIFMarker(read, readLength, asRead)) return Build(params, true, nullptr);
    // What the block read says, built the way ours are: unchanged parameters
    // give the same bytes, and the block goes back as it came.
    if (Build(asRead, true, nullptr) == Build(params, true, nullptr)) return std::vector<uint8_t>(read, read + readLength);
    // Offsets inside the carried entries are relative to the TIFF header, which begins after the
    // six-byte Exif header.
    const TEXIFCarried carried = CarriedEntries(read + 6, readLength - 6);
    // A thumbnail nobody changed keeps its JPEG data (also one we could not decode).
    std::vector<uint8_t> kept;
    // An unchanged thumbnail keeps its original JPEG bytes rather than being re-encoded; a changed
    // one leaves kept empty, so Build encodes params.ExifThumbnail.
    if (SamePixels(asRead.ExifThumbnail.get(), params.ExifThumbnail.get()))
      kept = ThumbnailJpeg(read + 6, readLength - 6);
    return Build(params, true, &carried, &kept);
  } catch (const Exception&) {
    return {};
  }
}

int64_t FindTIFFHeader(TStream& stream) {
  const int64_t start = stream.Position();
  int64_t found = -1;
  try {
    const int64_t size = stream.Size();
    // At most 128 KiB after the current position is scanned, e.g. size 1000 and start 200 give an
    // 800-byte buffer; a start past the end gives an empty one.
    std::vector<uint8_t> b(size_t(std::clamp<int64_t>(size - start, 0, 131072)));
    const int64_t n = b.empty() ? 0 : stream.ReadFull(b.data(), int64_t(b.size()));
    for (int64_t i = 0; i + 8 <= n; ++i) {
      TIFFHeader h;
      if (!ParseTIFFHeader(&b[size_t(i)], h)) continue;
      const uint16_t version = h.Version;
      // The first directory offset must fall before the end of the stream counted from the
      // candidate header, e.g. a header at i 10 with start 200 and size 1000 needs an offset below
      // 790.
      if ((version == 42 || version == 0x4F52 || version == 0x5352) && int64_t(h.FirstOffset) < size - (start + i)) {
        // The result is relative to the starting position, and -1 means no header was found.
        found = i;
        break;
      }
    }
  } catch (const Exception&) {
    found = -1;
  }
  stream.Seek(start, soBeginning);
  return found;
}

bool ReadRawEXIF(TStream& stream, TIOParamsVals& params) {
  const int64_t start = stream.Position();
  if (!HasTIFFDirectory(stream)) return false;
  TIOParamsVals scratch(nullptr);
  try {
    ReadTags(stream, scratch, true);
    CopyEXIFParams(scratch, params, false);
    params.HasExifData = true;
    std::unique_ptr<TIEBitmap> pages[2] = {ReadThumbnailPage(stream, 0), ReadThumbnailPage(stream, 1)};
    const auto usable = [&](int i) {
      TIEBitmap* b = pages[i].get();
      TIEBitmap* other = pages[1 - i].get();
      // A page is used only if it decoded, has width, is narrower than the other page (or the
      // other is missing) and is not all zero; e.g. widths 4000 and 160 choose page 1, and equal
      // widths choose neither.
      return b != nullptr && b->Width() > 0 && (other == nullptr || b->Width() < other->Width()) && !b->IsAllZero();
    };
    // The thumbnail starts empty, so it stays an empty bitmap when neither page qualifies.
    params.ExifThumbnail = std::make_unique<TIEBitmap>();
    if (usable(0)) params.ExifThumbnail = std::move(pages[0]);
    else if (usable(1)) params.ExifThumbnail = std::move(pages[1]);
  } catch (const Exception&) {
    stream.Seek(start, soBeginning);
    return false;
  }
  stream.Seek(start, soBeginning);
  return true;
}

bool ReadTIFFEXIF(TStream& stream, TIOParamsVals& params) {
  const int64_t start = stream.Position();
  if (!HasTIFFDirectory(stream)) return false;
  TIOParamsVals scratch(nullptr);
  try {
    // exifBlock is false here, so the tags are read as a full TIFF image rather than as an EXIF
    // block.
    ReadTags(stream, scratch, false);
  } catch (const Exception&) {
    stream.Seek(start, soBeginning);
    return false;
  }
  CopyEXIFParams(scratch, params, false);
  // HasExifData follows what the TIFF held instead of being forced true, and XMP is copied along
  // with the EXIF fields.
  params.HasExifData = scratch.HasExifData;
  params.XmpPacket = scratch.XmpPacket;
  // IPTC data is assigned into the caller's existing object only when both sides have one; a
  // missing caller object is not created.
  if (scratch.IptcInfo && params.IptcInfo) params.IptcInfo->Assign(scratch.IptcInfo.get());
  stream.Seek(start, soBeginning);
  return true;
}
