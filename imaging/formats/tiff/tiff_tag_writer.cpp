/*
 * Builds TIFF directories for saving. Each Add function appends an entry to a tag list: values of
 * up to four bytes go inside the entry, and longer ones are written at once to the writer's stream
 * at an even position that the entry keeps as its offset. So every out-of-line value of a
 * directory is in the stream before WriteTIFFDirectory emits the directory, sorted by tag.
 * WriteTIFFMetadataTags fills the main list from the parameters, writes the EXIF and, when needed,
 * GPS sub-directories, links them by LONG tags, and then adds carried tags not already present.
 * WriteTIFFTagBlock instead copies a fixed set of tags from an in-memory EXIF block into a page of
 * an existing TIFF.
 */
#include "imaging/formats/tiff/tiff_tag_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "imaging/core/ie_icc.h"
#include "imaging/core/ie_utils.h"
#include "imaging/formats/tiff/exif_io.h"
#include "imaging/io/filter_edge.h"
#include "imaging/io/exif_block.h"
#include "imaging/io/imaging_annot.h"
#include "imaging/io/io_params.h"
#include "imaging/io/jpeg_markers.h"
#include "imaging/io/tiff_handler.h"
#include "imaging/io/tiff_tags.h"
#include "platform/rtl/byte_order.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/sysutils.h"

namespace {

// Sets only tag, type and count; each caller fills Value afterwards, either inline or with an
// offset.
TIFFTagEntry Entry(int tag, int type, uint32_t count) {
  TIFFTagEntry e;
  e.Tag = uint16_t(tag);
  e.Type = uint16_t(type);
  e.Count = count;
  return e;
}

// Places count values of type: inline when they fit, else at an even position.
void AddValues(TTIFFTagList& tags, TFilterWriter& w, int tag, int type, const uint8_t* data, uint32_t count) {
  TIFFTagEntry e = Entry(tag, type, count);
  // The byte size decides placement and is computed in 64 bits so that count times type size
  // cannot overflow. For example, two SHORTs are 4 bytes and stay inline, while one RATIONAL is 8
  // bytes and goes to the stream.
  const int64_t bytes = int64_t(count) * TIFFTypeSize(type);
  if (bytes <= 4) {
    // A count of zero copies nothing and leaves an entry with no value.
    if (bytes > 0) std::memcpy(e.Value, data, size_t(bytes));
  } else {
    // Data starts after any pad byte, at the even position returned, and that position is stored
    // as the entry's offset.
    const int64_t at = AlignTIFFStream(w);
    w.Put(data, bytes);
    TIFFPut32(e.Value, uint32_t(at), true);
  }
  tags.push_back(e);
}

void PutRational(std::vector<uint8_t>& out, double value, bool isSigned) {
  int64_t num = 0, den = 1;
  // NaN and infinities are written as zero.
  if (!std::isfinite(value)) value = 0;
  FloatToFraction(value, 5e-9, num, den);
  // The sign is moved onto the numerator so the denominator is positive for the fit test below.
  if (den < 0) num = -num, den = -den;
  // Fractions that do not fit 32 bits are scaled down until they do.
  const int64_t limit = isSigned ? 0x7FFFFFFF : 0xFFFFFFFF;
  while ((std::llabs(num) > limit || den > limit) && den > 1) num /= 2, den /= 2;
  // Negative values cannot be stored in an unsigned rational and become 0.
  if (!isSigned && num < 0) num = 0;
  // Halving stops at a denominator of 1, so any numerator still too large is capped here. Unsigned
  // 10000000000/1 becomes 4294967295/1, while a fraction 5000000000/3 halves once to 2500000000/1
  // and passes. The signed lower bound is -0x7FFFFFFF.
  num = std::clamp<int64_t>(num, isSigned ? -0x7FFFFFFF : 0, limit);
  uint8_t b[8];
  TIFFPut32(b, uint32_t(num), true);
  // A zero denominator coming from FloatToFraction is written as 1.
  TIFFPut32(b + 4, uint32_t(std::max<int64_t>(den, 1)), true);
  // Each rational takes 8 bytes, numerator then denominator, always in the same byte order.
  out.insert(out.end(), b, b + 8);
}

// Produces UTF-16 code units, two bytes each, with no terminator; callers add one if they need it.
std::vector<uint8_t> WideBytes(const std::wstring& text) {
  std::vector<uint8_t> out;
  for (wchar_t c : text) {
    const uint32_t u = uint32_t(c);
    // Code points above 0xFFFF become a surrogate pair. For U+1F600, v is 0xF600, so hi = 0xD800 +
    // 0x3D = 0xD83D and lo = 0xDC00 + 0x200 = 0xDE00.
    if (u > 0xFFFF) {
      const uint32_t v = u - 0x10000;
      const uint16_t hi = uint16_t(0xD800 + (v >> 10)), lo = uint16_t(0xDC00 + (v & 0x3FF));
      AppendLE16(out, hi);
      AppendLE16(out, lo);
    } else {
      AppendLE16(out, u);
    }
  }
  return out;
}

// True when any of the n values differs from the value that marks "not set".
bool AnyNot(const double* v, int n, double unset) {
  for (int i = 0; i < n; ++i)
    if (v[i] != unset) return true;
  return false;
}

}  // namespace

int64_t AlignTIFFStream(TFilterWriter& w) {
  int64_t p = w.stream.Position();
  // An odd position gets one zero pad byte, so out-of-line values and directories always start at
  // even offsets.
  if (p & 1) {
    const uint8_t zero = 0;
    w.Put(&zero, 1);
    ++p;
  }
  return p;
}

bool CompareTIFFTags(const TIFFTagEntry& a, const TIFFTagEntry& b) { return a.Tag < b.Tag; }

// Stable, so entries with the same tag keep the order in which they were added.
void SortTIFFTags(TTIFFTagList& tags) { std::stable_sort(tags.begin(), tags.end(), CompareTIFFTags); }

void WriteTIFFDirectory(TFilterWriter& w, TTIFFTagList& tags, uint32_t nextOffset) {
  SortTIFFTags(tags);
  // Layout is a 2-byte count, 12 bytes per entry and a 4-byte next offset; three tags give 2 + 36
  // + 4 = 42 bytes.
  std::vector<uint8_t> out(2 + 12 * tags.size() + 4);
  TIFFPut16(out.data(), uint16_t(tags.size()), true);
  for (size_t i = 0; i < tags.size(); ++i) EncodeTIFFEntry(tags[i], true, out.data() + 2 + 12 * i);
  // Sub-directories pass 0 here, which ends their chain.
  TIFFPut32(out.data() + out.size() - 4, nextOffset, true);
  w.Put(out.data(), int64_t(out.size()));
}

void AddTIFFLongTag(TTIFFTagList& tags, int tag, uint32_t value) {
  TIFFTagEntry e = Entry(tag, ttLONG, 1);
  TIFFPut32(e.Value, value, true);
  tags.push_back(e);
}

void AddTIFFShortTag(TTIFFTagList& tags, int tag, uint16_t value) {
  TIFFTagEntry e = Entry(tag, ttSHORT, 1);
  TIFFPut16(e.Value, value, true);
  tags.push_back(e);
}

void AddTIFFByteTag(TTIFFTagList& tags, int tag, uint8_t value) {
  TIFFTagEntry e = Entry(tag, ttBYTE, 1);
  e.Value[0] = value;
  tags.push_back(e);
}

void AddTIFFUndefinedTag(TTIFFTagList& tags, int tag, uint8_t value) {
  TIFFTagEntry e = Entry(tag, ttUNDEFINED, 1);
  e.Value[0] = value;
  tags.push_back(e);
}

void AddTIFFInlineByteTag(TTIFFTagList& tags, int tag, const std::vector<uint8_t>& bytes) {
  // Cut to four bytes so the value always fits inside the entry; GPSVersionID from
  // TextToGPSVersion is its usual input.
  const uint32_t n = uint32_t(std::min<size_t>(bytes.size(), 4));
  TIFFTagEntry e = Entry(tag, ttBYTE, n);
  if (n > 0) std::memcpy(e.Value, bytes.data(), n);
  tags.push_back(e);
}

void AddTIFFInlineASCIITag(TTIFFTagList& tags, int tag, const std::string& text) {
  const uint32_t n = uint32_t(std::min<size_t>(text.size(), 4));
  // The two version tags are typed UNDEFINED and get no terminator, so "0220" is written with a
  // count of 4.
  TIFFTagEntry e = Entry(tag, tag == tagExifVersion || tag == tagFlashpixVersion ? ttUNDEFINED : ttASCII, n);
  if (n > 0) std::memcpy(e.Value, text.data(), n);
  tags.push_back(e);
}

void AddTIFFASCIITag(TTIFFTagList& tags, TFilterWriter& w, int tag, const std::string& text) {
  // The text ends at its first NUL (find gives npos when there is none, and the cap then applies),
  // which leaves room for the terminator in a 32-bit count.
  const std::string s = text.substr(0, std::min(text.find('\0'), size_t(0x7FFFFFF0)));
  if (s.empty()) return;
  // The count includes the terminator that c_str supplies: "abc" has count 4 and stays inline,
  // "abcd" has count 5 and goes to the stream.
  AddValues(tags, w, tag, ttASCII, reinterpret_cast<const uint8_t*>(s.c_str()), uint32_t(s.size() + 1));
}

void AddTIFFWideStringTag(TTIFFTagList& tags, TFilterWriter& w, int tag, const std::wstring& text) {
  if (text.empty()) return;
  std::vector<uint8_t> b = WideBytes(text);
  // Two zero bytes end the UTF-16 text; the BYTE count is in bytes, so "Hi" gives 6.
  b.push_back(0), b.push_back(0);
  AddValues(tags, w, tag, ttBYTE, b.data(), uint32_t(b.size()));
}

void AddTIFFRationalTag(TTIFFTagList& tags, TFilterWriter& w, int tag, double value, bool isSigned) {
  AddTIFFRationalArrayTag(tags, w, tag, &value, 1, isSigned);
}

void AddTIFFRationalArrayTag(TTIFFTagList& tags, TFilterWriter& w, int tag, const double* values, int n,
                             bool isSigned) {
  std::vector<uint8_t> b;
  for (int i = 0; i < n; ++i) PutRational(b, values[i], isSigned);
  // The count is in rationals, so any n of at least 1 is written out of line.
  AddValues(tags, w, tag, isSigned ? ttSRATIONAL : ttRATIONAL, b.data(), uint32_t(n));
}

void AddTIFFShortArrayTag(TTIFFTagList& tags, TFilterWriter& w, int tag, const uint16_t* values, int n) {
  std::vector<uint8_t> b(size_t(n) * 2);
  for (int i = 0; i < n; ++i) TIFFPut16(b.data() + 2 * i, values[i], true);
  AddValues(tags, w, tag, ttSHORT, b.data(), uint32_t(n));
}

void AddTIFFLongArrayTag(TTIFFTagList& tags, TFilterWriter& w, int tag, const uint32_t* values, int n) {
  std::vector<uint8_t> b(size_t(n) * 4);
  for (int i = 0; i < n; ++i) TIFFPut32(b.data() + 4 * i, values[i], true);
  AddValues(tags, w, tag, ttLONG, b.data(), uint32_t(n));
}

void AddTIFFBytesTag(TTIFFTagList& tags, TFilterWriter& w, int tag, int type, const uint8_t* data, uint32_t count) {
  AddValues(tags, w, tag, type, data, count);
}

void AddTIFFUserCommentTag(TTIFFTagList& tags, TFilterWriter& w, const std::string& codeIn, const std::wstring& text) {
  // An empty code means "UNICODE" followed by a NUL. Any code other than exactly 8 bytes, or an
  // empty text, writes no tag.
  std::string code = codeIn.empty() ? std::string("UNICODE\0", 8) : codeIn;
  if (text.empty() || code.size() != 8) return;
  std::vector<uint8_t> b(code.begin(), code.end());
  // UNICODE text is UTF-16 with a 2-byte terminator, ASCII keeps only the low byte of each
  // character plus one zero, and any other code gets UTF-16 with no terminator.
  if (code.compare(0, 7, "UNICODE") == 0) {
    const std::vector<uint8_t> t = WideBytes(text);
    b.insert(b.end(), t.begin(), t.end());
    b.push_back(0), b.push_back(0);
  } else if (code.compare(0, 5, "ASCII") == 0) {
    for (wchar_t c : text) b.push_back(uint8_t(c));
    b.push_back(0);
  } else {
    const std::vector<uint8_t> t = WideBytes(text);
    b.insert(b.end(), t.begin(), t.end());
  }
  AddValues(tags, w, tagUserComment, ttUNDEFINED, b.data(), uint32_t(b.size()));
}

void AddTIFFMakerNoteTag(TTIFFTagList& tags, TFilterWriter& w, TIOParamsVals& params) {
  TIETagsHandler* note = params.ExifMakerNote.get();
  // A normalized note of 12 bytes or fewer is not written.
  if (note == nullptr || note->NormalizedNote().size() <= 12) return;
  const int64_t at = AlignTIFFStream(w);
  // Checked after aligning, so a failed pad write stops here before the note is attempted.
  if (w.Failed()) return;
  int64_t n = 0;
  try {
    // The note goes straight to the stream, so its length and the entry's count are known only
    // afterwards.
    n = WriteMakerNote(*note, w.stream);
  } catch (const Exception&) {
    w.error = true;
    w.progress.Refuse(kRefusedStreamFailed);
    return;
  }
  // Nothing written means no entry, so no tag points at the aligned position.
  if (n <= 0) return;
  TIFFTagEntry e = Entry(tagMakerNote, ttUNDEFINED, uint32_t(n));
  TIFFPut32(e.Value, uint32_t(at), true);
  tags.push_back(e);
}

void AddTIFFIPTCTag(TTIFFTagList& tags, TFilterWriter& w, TIOParamsVals& params) {
  if (!params.IptcInfo) return;
  std::vector<uint8_t> block = params.IptcInfo->SaveToBuffer(false);
  if (block.empty()) return;
  // The LONG count covers whole words: the block is padded to them.
  const size_t words = (block.size() + 3) / 4;
  // The LONG count covers whole words: a 10-byte block becomes 3 words, with 2 zero bytes added.
  block.resize(words * 4, 0);
  AddValues(tags, w, tagIPTC, ttLONG, block.data(), uint32_t(words));
}

void AddTIFFXMPTag(TTIFFTagList& tags, TFilterWriter& w, TIOParamsVals& params) {
  if (params.XmpPacket.empty()) return;
  AddValues(tags, w, tagXMP, ttBYTE, reinterpret_cast<const uint8_t*>(params.XmpPacket.data()),
            uint32_t(params.XmpPacket.size()));
}

void AddTIFFAnnotationTag(TTIFFTagList& tags, TFilterWriter& w, TIOParamsVals& params) {
  if (!params.ImagingAnnotations) return;
  const std::vector<uint8_t> block = SaveImagingAnnot(*params.ImagingAnnotations);
  if (block.empty()) return;
  AddValues(tags, w, tagWangAnnotation, ttBYTE, block.data(), uint32_t(block.size()));
}

void AddTIFFICCTag(TTIFFTagList& tags, TFilterWriter& w, TIOParamsVals& params) {
  if (!params.InputICC) return;
  const TIEICC& icc = *params.InputICC;
  // A profile that has already been applied to the pixels is not written, nor is an invalid or
  // empty one.
  if (!icc.IsValid() || icc.Applied() || icc.Raw().empty()) return;
  AddValues(tags, w, tagICCProfile, ttUNDEFINED, icc.Raw().data(), uint32_t(icc.Raw().size()));
}

std::vector<uint8_t> TextToGPSVersion(const std::string& text) {
  std::vector<uint8_t> out;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t dot = text.find('.', start);
    const std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    int v = 0;
    bool ok = !part.empty();
    for (char c : part) {
      if (c < '0' || c > '9') {
        ok = false;
        break;
      }
      // Clamping at each digit keeps v at most 255, so long digit runs cannot overflow.
      v = std::min(v * 10 + (c - '0'), 255);
    }
    // An empty part or one with any non-digit becomes 0 rather than being dropped, so the number
    // of parts is kept.
    out.push_back(ok ? uint8_t(v) : 0);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return out;
}

void AddTIFFCarriedTags(TTIFFTagList& tags, TFilterWriter& w, const std::vector<TTIFFCarriedEntry>& carried) {
  for (const TTIFFCarriedEntry& c : carried) {
    // Tags already in the list win over carried ones. A later carried entry with the same tag as
    // an earlier one is also skipped, because the earlier one was already added.
    if (std::any_of(tags.begin(), tags.end(), [&](const TIFFTagEntry& e) { return e.Tag == c.Tag; })) continue;
    if (c.IsDirectory) {
      TTIFFTagList sub;
      // The sub-directory's out-of-line values are written during recursion, before the directory
      // that refers to them.
      AddTIFFCarriedTags(sub, w, c.Sub);
      const int64_t at = AlignTIFFStream(w);
      WriteTIFFDirectory(w, sub, 0);
      // The parent refers to the nested directory by a LONG holding its aligned offset.
      AddTIFFLongTag(tags, c.Tag, uint32_t(at));
    } else {
      AddValues(tags, w, c.Tag, c.Type, c.Data.data(), c.Count);
    }
  }
}

bool HasGPSData(TIOParamsVals& p) {
  // Only these fields cause a GPS directory to be written; the other GPS values are written only
  // when one of them, or a carried GPS tag, is present.
  return !p.ExifGPSVersionID.empty() || !p.ExifGPSLatitudeRef.empty() || !p.ExifGPSLongitudeRef.empty() ||
         AnyNot(p.ExifGPSLatitude, 3, 0) || AnyNot(p.ExifGPSLongitude, 3, 0) || !p.ExifGPSDateStamp.empty() ||
         !p.ExifGPSMapDatum.empty() || p.ExifGPSAltitude != 0;
}

namespace {

// The tags of the main directory that describe the picture and its maker.
void AddTIFFMainMetadataTags(TTIFFTagList& tags, TFilterWriter& w, TIOParamsVals& p) {
  AddTIFFASCIITag(tags, w, tagImageDescription, p.ExifImageDescription);
  // The resolution is held in dots per inch and written so, whatever unit
  // the block it came from used.
  if (p.ExifXResolution != 0) AddTIFFRationalTag(tags, w, tagXResolution, p.ExifXResolution);
  if (p.ExifYResolution != 0) AddTIFFRationalTag(tags, w, tagYResolution, p.ExifYResolution);
  // Orientation and the unit are always written. Unit 2 matches resolution held in dots per inch.
  AddTIFFShortTag(tags, tagOrientation, uint16_t(p.TiffOrientation));
  AddTIFFShortTag(tags, tagResolutionUnit, 2);
  AddTIFFASCIITag(tags, w, tagSoftware, p.ExifSoftware);
  // A negative rating means unset.
  if (p.ExifRating >= 0) AddTIFFShortTag(tags, tagRating, uint16_t(p.ExifRating));
  AddTIFFWideStringTag(tags, w, tagXPTitle, p.ExifXPTitle);
  AddTIFFWideStringTag(tags, w, tagXPComment, p.ExifXPComment);
  AddTIFFWideStringTag(tags, w, tagXPAuthor, p.ExifXPAuthor);
  AddTIFFWideStringTag(tags, w, tagXPKeywords, p.ExifXPKeywords);
  AddTIFFWideStringTag(tags, w, tagXPSubject, p.ExifXPSubject);
  AddTIFFASCIITag(tags, w, tagArtist, p.ExifArtist);
  AddTIFFASCIITag(tags, w, tagMake, p.ExifMake);
  AddTIFFASCIITag(tags, w, tagModel, p.ExifModel);
  AddTIFFASCIITag(tags, w, tagDateTime, p.ExifDateTime);
  // These arrays use -1 for unset, and one set element is enough for all of them to be written.
  if (AnyNot(p.ExifWhitePoint, 2, -1)) AddTIFFRationalArrayTag(tags, w, tagWhitePoint, p.ExifWhitePoint, 2);
  // Both 0 and -1 count as unset here.
  if (p.ExifYCbCrPositioning != 0 && p.ExifYCbCrPositioning != -1)
    AddTIFFShortTag(tags, tagYCbCrPositioning, uint16_t(p.ExifYCbCrPositioning));
  if (AnyNot(p.ExifPrimaryChromaticities, 6, -1))
    AddTIFFRationalArrayTag(tags, w, tagPrimaryChromaticities, p.ExifPrimaryChromaticities, 6);
  if (AnyNot(p.ExifYCbCrCoefficients, 3, -1))
    AddTIFFRationalArrayTag(tags, w, tagYCbCrCoefficients, p.ExifYCbCrCoefficients, 3);
  if (AnyNot(p.ExifReferenceBlackWhite, 6, -1))
    AddTIFFRationalArrayTag(tags, w, tagReferenceBlackWhite, p.ExifReferenceBlackWhite, 6);
  AddTIFFASCIITag(tags, w, tagCopyright, p.ExifCopyright);
}

// The EXIF directory's tags: each one a caller set or the picture carried.
void FillTIFFExifTags(TTIFFTagList& e, TFilterWriter& w, TIOParamsVals& p, const TEXIFCarried* carried) {
  // Most EXIF values are written only when the parameters say that tag is present, whatever its
  // value.
  const auto has = [&](int tag) { return p.HasEXIFTag(tag); };
  const auto rat = [&](int tag, double v, bool isSigned = false) {
    if (has(tag)) AddTIFFRationalTag(e, w, tag, v, isSigned);
  };
  const auto shortTag = [&](int tag, int32_t v) {
    if (has(tag)) AddTIFFShortTag(e, tag, uint16_t(v));
  };
  // These tags ignore the presence flags and are written whenever the value is not -1.
  const auto shortSet = [&](int tag, int32_t v) {
    if (v != -1) AddTIFFShortTag(e, tag, uint16_t(v));
  };
  rat(tagExposureTime, p.ExifExposureTime);
  rat(tagFNumber, p.ExifFNumber);
  shortTag(tagExposureProgram, p.ExifExposureProgram);
  // Two ratings are written when the second is set; otherwise the first alone is written when
  // nonzero.
  if (p.ExifISOSpeedRatings[1] != 0) {
    const uint16_t iso[2] = {uint16_t(p.ExifISOSpeedRatings[0]), uint16_t(p.ExifISOSpeedRatings[1])};
    AddTIFFShortArrayTag(e, w, tagISOSpeedRatings, iso, 2);
  } else if (p.ExifISOSpeedRatings[0] != 0) {
    AddTIFFShortTag(e, tagISOSpeedRatings, uint16_t(p.ExifISOSpeedRatings[0]));
  }
  // An empty version would be an entry of no bytes, which EXIF readers refuse.
  AddTIFFInlineASCIITag(e, tagExifVersion, p.ExifVersion.empty() ? std::string("0220") : p.ExifVersion);
  AddTIFFASCIITag(e, w, tagDateTimeOriginal, p.ExifDateTimeOriginal);
  AddTIFFASCIITag(e, w, tagDateTimeDigitized, p.ExifDateTimeDigitized);
  rat(tagCompressedBitsPerPixel, p.ExifCompressedBitsPerPixel);
  rat(tagShutterSpeedValue, p.ExifShutterSpeedValue, true);
  rat(tagApertureValue, p.ExifApertureValue);
  rat(tagBrightnessValue, p.ExifBrightnessValue, true);
  rat(tagExposureBiasValue, p.ExifExposureBiasValue, true);
  rat(tagMaxApertureValue, p.ExifMaxApertureValue);
  rat(tagSubjectDistance, p.ExifSubjectDistance);
  shortTag(tagMeteringMode, p.ExifMeteringMode);
  shortTag(tagLightSource, p.ExifLightSource);
  shortTag(tagFlash, p.ExifFlash);
  rat(tagFocalLength, p.ExifFocalLength);
  AddTIFFASCIITag(e, w, tagSubSecTime, p.ExifSubsecTime);
  AddTIFFASCIITag(e, w, tagSubSecTimeOriginal, p.ExifSubsecTimeOriginal);
  AddTIFFASCIITag(e, w, tagSubSecTimeDigitized, p.ExifSubsecTimeDigitized);
  if (!p.ExifFlashPixVersion.empty()) AddTIFFInlineASCIITag(e, tagFlashpixVersion, p.ExifFlashPixVersion);
  shortTag(tagColorSpace, p.ExifColorSpace);
  // A dimension that fits 16 bits is written as SHORT, otherwise as LONG; 70000 becomes a LONG.
  for (int tag : {tagPixelXDimension, tagPixelYDimension}) {
    if (!has(tag)) continue;
    const int32_t v = tag == tagPixelXDimension ? p.ExifPixelXDimension : p.ExifPixelYDimension;
    if (v >= 0 && v <= 0xFFFF) AddTIFFShortTag(e, tag, uint16_t(v));
    else AddTIFFLongTag(e, tag, uint32_t(v));
  }
  AddTIFFASCIITag(e, w, tagRelatedSoundFile, p.ExifRelatedSoundFile);
  rat(tagFocalPlaneXResolution, p.ExifFocalPlaneXResolution);
  rat(tagFocalPlaneYResolution, p.ExifFocalPlaneYResolution);
  shortTag(tagFocalPlaneResolutionUnit, p.ExifFocalPlaneResolutionUnit);
  rat(tagExposureIndex, p.ExifExposureIndex);
  shortTag(tagSensingMethod, p.ExifSensingMethod);
  // FileSource and SceneType are single UNDEFINED bytes and are stored inline.
  if (has(tagFileSource)) AddTIFFUndefinedTag(e, tagFileSource, uint8_t(p.ExifFileSource));
  if (has(tagSceneType)) AddTIFFUndefinedTag(e, tagSceneType, uint8_t(p.ExifSceneType));
  shortSet(tagExposureMode, p.ExifExposureMode);
  shortSet(tagWhiteBalance, p.ExifWhiteBalance);
  if (p.ExifDigitalZoomRatio != -1) AddTIFFRationalTag(e, w, tagDigitalZoomRatio, p.ExifDigitalZoomRatio);
  shortSet(tagFocalLengthIn35mmFilm, p.ExifFocalLengthIn35mmFilm);
  shortSet(tagSceneCaptureType, p.ExifSceneCaptureType);
  shortSet(tagGainControl, p.ExifGainControl);
  shortSet(tagContrast, p.ExifContrast);
  shortSet(tagSaturation, p.ExifSaturation);
  shortSet(tagSharpness, p.ExifSharpness);
  shortSet(tagSubjectDistanceRange, p.ExifSubjectDistanceRange);
  AddTIFFASCIITag(e, w, tagImageUniqueID, p.ExifImageUniqueID);
  AddTIFFUserCommentTag(e, w, p.ExifUserCommentCode, p.ExifUserComment);
  AddTIFFMakerNoteTag(e, w, p);
  // Carried EXIF tags come last, so they only fill tags that the parameters did not set.
  if (carried != nullptr) AddTIFFCarriedTags(e, w, carried->Exif);
}

// Writes the EXIF directory where the stream stands and points the main
// directory's tag at it.
void WriteTIFFExifDirectory(TTIFFTagList& tags, TFilterWriter& w, TTIFFTagList& e) {
  const int64_t at = AlignTIFFStream(w);
  // The EXIF directory always has at least ExifVersion, so it is never empty.
  WriteTIFFDirectory(w, e, 0);
  AddTIFFLongTag(tags, tagExifIFD, uint32_t(at));
  uint8_t b[4];
  TIFFPut32(b, uint32_t(at), true);
  // After the directory, its offset is written once more as four bytes.
  w.Put(b, 4);
}

}  // namespace

void WriteTIFFMetadataTags(TTIFFTagList& tags, TFilterWriter& w, TIOParamsVals& p, const TEXIFCarried* carried) {
  // Main tags come first, so their out-of-line values precede the sub-directories in the stream.
  // The main directory itself is not written here.
  AddTIFFMainMetadataTags(tags, w, p);
  TTIFFTagList e;
  FillTIFFExifTags(e, w, p, carried);
  WriteTIFFExifDirectory(tags, w, e);
  // The GPS directory is written only when HasGPSData finds a value or GPS tags were carried.
  if (HasGPSData(p) || (carried != nullptr && !carried->Gps.empty()))
    WriteTIFFGPSDirectory(tags, w, p, carried != nullptr ? &carried->Gps : nullptr);
  // Carried main tags come after the ExifIFD and GPSIFD tags, so carried copies of those are
  // skipped.
  if (carried != nullptr) AddTIFFCarriedTags(tags, w, carried->Main);
}

void WriteTIFFGPSDirectory(TTIFFTagList& tags, TFilterWriter& w, TIOParamsVals& p,
                           const std::vector<TTIFFCarriedEntry>* carried) {
  TTIFFTagList g;
  // A reference is written when it has a text; the values beside it when they
  // are set (the GPS directory holds what the picture had or a caller set).
  const auto ref = [&](int tag, const std::string& text) { AddTIFFASCIITag(g, w, tag, text); };
  const auto triple = [&](int tag, const double* v) {
    if (AnyNot(v, 3, 0)) AddTIFFRationalArrayTag(g, w, tag, v, 3);
  };
  const auto single = [&](int tag, double v) {
    if (v != 0) AddTIFFRationalTag(g, w, tag, v);
  };
  // The version text is turned into bytes and cut to four.
  if (!p.ExifGPSVersionID.empty()) AddTIFFInlineByteTag(g, tagGPSVersionID, TextToGPSVersion(p.ExifGPSVersionID));
  ref(tagGPSLatitudeRef, p.ExifGPSLatitudeRef);
  triple(tagGPSLatitude, p.ExifGPSLatitude);
  ref(tagGPSLongitudeRef, p.ExifGPSLongitudeRef);
  triple(tagGPSLongitude, p.ExifGPSLongitude);
  if (!p.ExifGPSAltitudeRef.empty())
    AddTIFFByteTag(g, tagGPSAltitudeRef, uint8_t(StrToIntDef(p.ExifGPSAltitudeRef, 0)));
  // An altitude of 0 counts as unset and is not written.
  single(tagGPSAltitude, p.ExifGPSAltitude);
  // A time stamp of midnight is a time all the same when its date is there.
  if (AnyNot(p.ExifGPSTimeStamp, 3, 0) || !p.ExifGPSDateStamp.empty())
    AddTIFFRationalArrayTag(g, w, tagGPSTimeStamp, p.ExifGPSTimeStamp, 3);
  AddTIFFASCIITag(g, w, tagGPSSatellites, p.ExifGPSSatellites);
  ref(tagGPSStatus, p.ExifGPSStatus);
  ref(tagGPSMeasureMode, p.ExifGPSMeasureMode);
  single(tagGPSDOP, p.ExifGPSDOP);
  ref(tagGPSSpeedRef, p.ExifGPSSpeedRef);
  single(tagGPSSpeed, p.ExifGPSSpeed);
  ref(tagGPSTrackRef, p.ExifGPSTrackRef);
  single(tagGPSTrack, p.ExifGPSTrack);
  ref(tagGPSImgDirectionRef, p.ExifGPSImgDirectionRef);
  single(tagGPSImgDirection, p.ExifGPSImgDirection);
  AddTIFFASCIITag(g, w, tagGPSMapDatum, p.ExifGPSMapDatum);
  ref(tagGPSDestLatitudeRef, p.ExifGPSDestLatitudeRef);
  triple(tagGPSDestLatitude, p.ExifGPSDestLatitude);
  ref(tagGPSDestLongitudeRef, p.ExifGPSDestLongitudeRef);
  triple(tagGPSDestLongitude, p.ExifGPSDestLongitude);
  ref(tagGPSDestBearingRef, p.ExifGPSDestBearingRef);
  single(tagGPSDestBearing, p.ExifGPSDestBearing);
  ref(tagGPSDestDistanceRef, p.ExifGPSDestDistanceRef);
  single(tagGPSDestDistance, p.ExifGPSDestDistance);
  // The date stamp goes in after the time stamp, which it caused to be written.
  AddTIFFASCIITag(g, w, tagGPSDateStamp, p.ExifGPSDateStamp);
  // Carried GPS tags fill only what the parameters left out.
  if (carried != nullptr) AddTIFFCarriedTags(g, w, *carried);
  // All GPS values are already in the stream, so the directory follows them at an even offset.
  const int64_t at = AlignTIFFStream(w);
  WriteTIFFDirectory(w, g, 0);
  AddTIFFLongTag(tags, tagGPSIFD, uint32_t(at));
  uint8_t b[4];
  TIFFPut32(b, uint32_t(at), true);
  w.Put(b, 4);
}

bool WriteTIFFTagBlock(TStream* input, TStream* output, const std::string& inputFileName, TIOParamsVals& params,
                       int pageIndex, const std::string& outputFileName) {
  // Only these main-directory tags, including the EXIF and GPS pointers, are copied into the
  // existing file.
  static constexpr int kTags[] = {tagMake, tagModel, tagDateTime, tagOrientation, tagXResolution, tagYResolution,
                                  tagResolutionUnit, tagSoftware, tagArtist, tagWhitePoint, tagYCbCrPositioning,
                                  tagPrimaryChromaticities, tagYCbCrCoefficients, tagReferenceBlackWhite,
                                  tagCopyright, tagRating, tagXPTitle, tagXPComment, tagXPAuthor, tagXPKeywords,
                                  tagXPSubject, tagExifIFD, tagGPSIFD};
  try {
    // The EXIF block built from the parameters is parsed as a TIFF in memory so its tags can be
    // copied; an empty block changes nothing.
    const std::vector<uint8_t> block = BuildEXIFBlock(params, false);
    if (block.empty()) return false;
    TCustomMemoryStream built(block.data(), int64_t(block.size()));
    TIETIFFHandler source;
    if (!source.ReadStream(built)) return false;
    TIETIFFHandler target;
    // The input's position is taken before reading, so an in-place rewrite starts where the TIFF
    // began.
    const int64_t remembered = input != nullptr ? input->Position() : 0;
    const bool read = input != nullptr ? target.ReadStream(*input) : target.ReadFile(inputFileName);
    // Big-endian targets and a page index that does not exist are refused without writing
    // anything.
    if (!read || target.BigEndian() || target.Page(pageIndex) == nullptr) return false;
    for (int tag : kTags) {
      const int i = source.FindTag(0, tag);
      // Tags are taken from the block's first directory and copied only when present there.
      if (i >= 0) target.CopyTag(0, i, pageIndex, source);
    }
    if (output != nullptr) {
      // When output is the input, it is rewound to the remembered start before the whole TIFF is
      // written back.
      if (output == input) output->Seek(remembered, soBeginning);
      target.WriteStream(*output, -1);
      return true;
    }
    return target.WriteFile(outputFileName, -1);
  } catch (const Exception&) {
    return false;
  }
}
