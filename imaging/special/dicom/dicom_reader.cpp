/*
 * Reads DICOM files into an image and its parameters. The stream is first checked for a 128-byte
 * preamble followed by the "DICM" marker. A TElementWalk then steps through the data elements,
 * recording them in the parameters' tag list and copying the transfer syntax and group 0028 image
 * fields into a shared TDICOMContext, until it reaches the pixel data. A deflated data set is
 * inflated into memory and walked a second time over those bytes. The pixels are decoded by
 * DecodeDICOMImage into a work bitmap, converted to 24-bit colour if the target needs it, and then
 * handed over to the caller's bitmap.
 */
#include "imaging/special/dicom/dicom_reader.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include <zlib.h>

#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_bitmap_handover.h"
#include "imaging/core/ie_startup.h"
#include "imaging/core/ie_streams.h"
#include "imaging/core/ie_view_link.h"
#include "imaging/io/data_bound.h"
#include "imaging/io/dicom_tags.h"
#include "imaging/io/filter_edge.h"
#include "imaging/io/io_params.h"
#include "imaging/io/io_types.h"
#include "imaging/special/dicom/dicom_dictionary.h"
#include "imaging/special/dicom/dicom_pixels.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/byte_order.h"

namespace {

// Compared against the trimmed transfer syntax value: the first switches data-set reading to
// big-endian, and the second makes the walk stop at the first element after the meta group.
constexpr const char* kBigEndianSyntax = "1.2.840.10008.1.2.2";
constexpr const char* kDeflateSyntax = "1.2.840.10008.1.2.1.99";
// A length with this value opens a sequence or item closed by a delimiter, or marks encapsulated
// pixel data.
constexpr uint32_t kUndefinedLength = 0xFFFFFFFF;

// True only when all count bytes arrived; callers treat a short read as the end of the data.
bool ReadExact(TStream& s, void* buffer, int64_t count) { return s.ReadFull(buffer, count) == count; }

// Representations followed by two reserved bytes and a 32-bit length in
// explicit-VR data; the others have a 16-bit length.
bool HasLongLength(const char vr[2]) {
  static const char* const kLong[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV"};
  for (const char* l : kLong)
    if (vr[0] == l[0] && vr[1] == l[1]) return true;
  return false;
}

// Takes at most length bytes, since the value carries one extra zero byte, then strips trailing
// spaces and NULs and leading spaces; for example "  MONOCHROME2 \0" becomes "MONOCHROME2".
std::string Trimmed(const std::vector<uint8_t>& value, size_t length) {
  std::string s(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(std::min(length, value.size())));
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  size_t first = 0;
  while (first < s.size() && s[first] == ' ') ++first;
  return s.substr(first);
}

// A decimal string up to its first backslash, a comma taken as a point.
bool ParseDecimal(const std::string& text, double& value) {
  // For example "12,5\40" becomes "12.5", which parses to 12.5; an empty or all-space value is
  // refused.
  std::string s = text.substr(0, text.find('\\'));
  std::replace(s.begin(), s.end(), ',', '.');
  const char* begin = s.c_str();
  while (*begin == ' ') ++begin;
  if (*begin == '\0') return false;
  char* end = nullptr;
  const double v = std::strtod(begin, &end);
  // Refuses text with no leading number and results that are infinite or NaN, leaving value
  // unchanged.
  if (end == begin || !std::isfinite(v)) return false;
  value = v;
  return true;
}

}  // namespace

// A 1 GiB ceiling, lowered by a positive MemoryLimitOverride: an override of 256 MiB gives 256
// MiB, and zero or a negative value keeps 1 GiB.
int64_t MaxInflated() {
  const int64_t cap = int64_t(1) << 30;
  return MemoryLimitOverride > 0 ? std::min(cap, MemoryLimitOverride) : cap;
}

namespace {

// A deflated data set: raw deflate (as the standard has it) or a zlib stream
// (as some writers make), bounded by what deflate can produce from the bytes
// and by MaxInflated. False with a reason when it cannot be inflated whole.
bool InflateDataSet(const std::vector<uint8_t>& in, std::vector<uint8_t>& out, const char*& reason) {
  z_stream z{};
  // Recognises a zlib header: compression method 8, window code at most 7, and the two bytes
  // divisible by 31; 0x78 0x9C gives 30876 = 31 × 996, so it selects window bits 15, while
  // anything else is inflated as raw deflate with -15.
  const bool wrapped = in.size() >= 2 && (in[0] & 0x0F) == 8 && (in[0] >> 4) <= 7 && (in[0] * 256 + in[1]) % 31 == 0;
  if (inflateInit2(&z, wrapped ? 15 : -15) != Z_OK) return reason = "no memory to inflate the data set", false;
  // The output may not exceed the input size times kRatioDeflate.Pixels plus 1024, nor
  // MaxInflated, whichever is smaller.
  const int64_t byRatio = int64_t(in.size()) * kRatioDeflate.Pixels + 1024, cap = MaxInflated();
  const int64_t bound = std::min(byRatio, cap);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = uInt(std::min<size_t>(in.size(), UINT32_MAX));
  out.clear();
  int result = Z_OK;
  while (result == Z_OK) {
    // Reaching the bound while inflate still wants room is refused; the reason tells which of the
    // two limits was hit.
    if (int64_t(out.size()) >= bound) {
      inflateEnd(&z);
      reason = bound == cap ? "a deflated data set larger than the memory limit"
                            : "a deflated data set larger than its data can hold";
      return false;
    }
    const size_t have = out.size();
    // Grows by the current size, with at least 64 KiB, but never past the bound: 0 → 65536 →
    // 131072 → 262144 bytes.
    const size_t step = size_t(std::min<int64_t>(std::max<int64_t>(int64_t(have), 65536), bound - int64_t(have)));
    out.resize(have + step);
    z.next_out = out.data() + have;
    z.avail_out = uInt(step);
    result = inflate(&z, Z_NO_FLUSH);
    // Shrinks the buffer back to the bytes inflate actually wrote.
    out.resize(have + step - z.avail_out);
    // No progress with output room to spare means the input is used up; with the output full, the
    // loop simply grows the buffer again.
    if (result == Z_BUF_ERROR && z.avail_out != 0) break;  // the input ended early
    if (result == Z_BUF_ERROR) result = Z_OK;
  }
  inflateEnd(&z);
  if (result != Z_STREAM_END) return reason = "a deflated data set that breaks off or is damaged", false;
  return true;
}

// Walks the elements from the context stream's current position, writing found fields into the
// context and every element it passes into the parameters' tag list. afterMeta is set for an
// inflated data set so that leaving the meta group does not stop the walk again.
class TElementWalk {
public:
  explicit TElementWalk(TDICOMContext& ctx, bool afterMeta = false)
      : FCtx(ctx), FStream(*ctx.Stream), FTags(*ctx.Params->DicomTags), FLeftMeta(afterMeta) {}

  // Reads elements up to the end of the data or the pixel data; false when
  // the data cannot be read (the reason given).
  bool Run() {
    // Eight bytes is the smallest element head, a tag plus a VR and length.
    while (FStream.Position() + 8 <= FCtx.StreamSize) {
      const TStep step = ReadOne();
      if (step == stRefused) return false;
      if (step == stDeflated) {
        // ReadHead has already consumed the 4-byte tag of the first data-set element, so the
        // deflate stream starts 4 bytes earlier.
        FDeflatedAt = FStream.Position() - 4;
        break;
      }
      if (step == stEnd) break;
    }
    return true;
  }

  // Where a deflated data set starts; -1 when there is none.
  int64_t DeflatedAt() const { return FDeflatedAt; }

private:
  enum TStep { stNext, stEnd, stRefused, stDeflated };

  // Meta-group values (fileOrder false) pass true; all others follow the file's byte order.
  uint16_t Word(const uint8_t* p, bool fileOrder) const {
    return Read16(p, !fileOrder || FCtx.LittleEndian);
  }
  uint32_t Long(const uint8_t* p, bool fileOrder) const {
    return Read32(p, !fileOrder || FCtx.LittleEndian);
  }

  // An element's tag, value representation and length, in the byte order
  // that holds where it stands.
  struct THead {
    uint16_t Group = 0, Element = 0;
    std::string VR;
    uint32_t Length = 0;
    bool FileOrder = false;
  };

  // Reads the next element's head; stNext when one was read.
  TStep ReadHead(THead& head) {
    uint8_t h[4];
    if (!ReadExact(FStream, h, 4)) return stEnd;
    // The tag is read little-endian first so group 2 can be recognised whatever the data set's
    // order.
    uint16_t group = ReadLE16(h), element = ReadLE16(h + 2);
    if (group != 2) {
      if (!FLeftMeta) {
        FLeftMeta = true;
        // A deflated data set is one deflate stream after the meta group.
        if (FCtx.TransferSyntax == kDeflateSyntax) return stDeflated;
      }
      // The meta group is little-endian; the data set after it in the file's order.
      if (!FCtx.LittleEndian) group = ReadBE16(h), element = ReadBE16(h + 2);
    }
    const bool fileOrder = group != 2;
    // A dictionary answer of "!!" makes the head read as implicit even when capitals follow, and
    // "xs" is replaced by the representation written in the file.
    std::string vr = DICOMElementVR(group, element);
    char two[2];
    if (!ReadExact(FStream, two, 2)) return stEnd;
    uint32_t length = 0;
    uint8_t b[4];
    // The meta group is always explicit; elsewhere the choice is made per element, and two capital
    // letters count as an explicit VR.
    const bool explicitVR = group == 2 || (std::isupper(static_cast<unsigned char>(two[0])) &&
                                           std::isupper(static_cast<unsigned char>(two[1])));
    if (vr != "!!" && explicitVR) {
      if (vr == "xs") vr.assign(two, 2);
      if (HasLongLength(two)) {
        // The two reserved bytes are read and discarded, then the 32-bit length replaces them in
        // b.
        if (!ReadExact(FStream, b, 2) || !ReadExact(FStream, b, 4)) return stEnd;
        length = Long(b, fileOrder);
      } else {
        if (!ReadExact(FStream, b, 2)) return stEnd;
        length = Word(b, fileOrder);
      }
    } else {
      // In implicit data those two bytes were the start of a 32-bit length, so the stream steps
      // back over them.
      FStream.Seek(-2, soCurrent);
      if (!ReadExact(FStream, b, 4)) return stEnd;
      length = Long(b, fileOrder);
    }
    head = {group, element, std::move(vr), length, fileOrder};
    return stNext;
  }

  TStep ReadOne() {
    THead head;
    if (const TStep step = ReadHead(head); step != stNext) return step;
    const uint16_t group = head.Group, element = head.Element;
    const std::string& vr = head.VR;
    const uint32_t length = head.Length;
    const bool fileOrder = head.FileOrder;
    // Inside an open sequence or item, fields are not copied into the context and pixel data is
    // not treated as the image.
    const bool nested = !FOpen.empty();
    const int64_t at = FStream.Position();

    // FFFE,E00D ends an item and FFFE,E0DD ends a sequence.
    if (group == 0xFFFE && (element == 0xE00D || element == 0xE0DD)) {
      // Delimiters close what an undefined length opened: an item, or a
      // sequence with the items still open inside it.
      if (element == 0xE00D) {
        if (!FOpen.empty() && FOpen.back() == 'I') FOpen.pop_back();
      } else {
        while (!FOpen.empty() && FOpen.back() == 'I') FOpen.pop_back();
        if (!FOpen.empty()) FOpen.pop_back();
      }
      FTags.AddTag(group, element, 0, {}, vr);
      return stNext;
    }

    if (length == kUndefinedLength) {
      // Top-level encapsulated pixel data ends the walk, with length -1 left for the decoder to
      // resolve.
      if (group == 0x7FE0 && element == 0x0010 && !nested) return PixelData(at, -1);
      // Walked element by element: what lies inside only joins the list.
      FOpen.push_back(group == 0xFFFE && element == 0xE000 ? 'I' : 'S');
      FTags.AddTag(group, element, -1, {}, vr);
      return stNext;
    }

    const int64_t left = FCtx.StreamSize - at;
    // A defined length larger than the bytes left in the stream.
    if (int64_t(length) > left) {
      // A value past the end: listed without its data, and nothing after it
      // can be found.
      FTags.AddTag(group, element, -1, {}, vr);
      return stEnd;
    }

    if (group == 0x7FE0 && element == 0x0010 && !nested) {
      // Peeks at the first four bytes and rewinds, looking for JPEG start and APP0 markers in
      // either byte-pair order.
      uint8_t first[4] = {0, 0, 0, 0};
      if (length >= 4) {
        ReadExact(FStream, first, 4);
        FStream.SetPosition(at);
      }
      const bool jfif = (first[0] == 0xFF && first[1] == 0xD8 && first[2] == 0xFF && first[3] == 0xE0) ||
                        (first[0] == 0xD8 && first[1] == 0xFF && first[2] == 0xE0 && first[3] == 0xFF);
      // Such pixel data is only a fallback: the first one's place is kept, its value is read like
      // any other element, and the walk continues in search of other pixel data.
      if (!jfif) return PixelData(at, length);
      if (FCtx.JpegPixelDataPosition < 0) {
        FCtx.JpegPixelDataPosition = at;
        FCtx.JpegPixelDataLength = length;
      }
    }

    // The extra zero byte ends text values; length is already known to fit in what is left of the
    // stream.
    std::vector<uint8_t> value(size_t(length) + 1, 0);
    if (length > 0 && !ReadExact(FStream, value.data(), length)) {
      FTags.AddTag(group, element, -1, {}, vr);
      return stEnd;
    }
    if (!nested) TakeField(group, element, value, length, fileOrder);
    // The stored length is capped at INT32_MAX.
    FTags.AddTag(group, element, static_cast<int32_t>(std::min<uint32_t>(length, INT32_MAX)), std::move(value), vr);
    return stNext;
  }

  // Records where the pixels start and lists the element without a value, then ends the walk.
  TStep PixelData(int64_t at, int64_t length) {
    FCtx.PixelDataPosition = at;
    FCtx.PixelDataLength = length;
    FTags.AddTag(0x7FE0, 0x0010, length < 0 ? -1 : static_cast<int32_t>(length), {}, DICOMElementVR(0x7FE0, 0x0010));
    return stEnd;
  }

  void TakeField(uint16_t group, uint16_t element, const std::vector<uint8_t>& value, uint32_t length,
                 bool fileOrder) {
    if (group == 2 && element == 0x0010) {
      FCtx.TransferSyntax = Trimmed(value, length);
      // Set while still in the meta group, so every data-set element after it is read in
      // big-endian order.
      if (FCtx.TransferSyntax == kBigEndianSyntax) FCtx.LittleEndian = false;
      return;
    }
    if (group != 0x0028) return;
    // Values shorter than two bytes leave the field as it was.
    auto us = [&](int& field) {
      if (length >= 2) field = Word(value.data(), fileOrder);
    };
    // The seen flag is set only when the text parses.
    auto ds = [&](double& field, bool* seen) {
      double v;
      if (ParseDecimal(Trimmed(value, length), v)) {
        field = v;
        if (seen) *seen = true;
      }
    };
    switch (element) {
      case 0x0002: us(FCtx.SamplesPerPixel); break;
      case 0x0004: {
        std::string p = Trimmed(value, length);
        for (char& c : p) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        FCtx.Photometric = p;
        break;
      }
      case 0x0006: us(FCtx.PlanarConfiguration); break;
      case 0x0008: {
        const std::string t = Trimmed(value, length);
        char* end = nullptr;
        const long long n = std::strtoll(t.c_str(), &end, 10);
        // "12" gives 12; text without a number, 0 or a negative gives 1; and huge counts are
        // capped at INT32_MAX.
        FCtx.Frames = end != t.c_str() && n >= 1 ? static_cast<int>(std::min<long long>(n, INT32_MAX)) : 1;
        break;
      }
      case 0x0010: us(FCtx.Rows); break;
      case 0x0011: us(FCtx.Columns); break;
      case 0x0100:
      case 0x0101: {
        int bits = 0;
        us(bits);
        // Whichever of bits allocated or bits stored comes first also fills the other until that
        // one is read. BytesPerSample only grows: allocated 16 gives 2, and a later stored value
        // of 12 gives (12+7)/8 = 1, which leaves it at 2.
        int& mine = element == 0x0100 ? FCtx.BitsAllocated : FCtx.BitsStored;
        int& other = element == 0x0100 ? FCtx.BitsStored : FCtx.BitsAllocated;
        mine = bits;
        if (other == 0) other = bits;
        FCtx.BytesPerSample = std::max(FCtx.BytesPerSample, (bits + 7) / 8);
        break;
      }
      case 0x0103: us(FCtx.PixelRepresentation); break;
      case 0x1050: ds(FCtx.WindowCentre, &FCtx.HasWindowCentre); break;
      case 0x1051: ds(FCtx.WindowWidth, &FCtx.HasWindowWidth); break;
      case 0x1052: ds(FCtx.RescaleIntercept, nullptr); break;
      case 0x1053: ds(FCtx.RescaleSlope, nullptr); break;
      case 0x1201: Palette(FCtx.Red, value, length, fileOrder); break;
      case 0x1202: Palette(FCtx.Green, value, length, fileOrder); break;
      case 0x1203: Palette(FCtx.Blue, value, length, fileOrder); break;
      default: break;
    }
  }

  // 2^(bits allocated) entries (at most 65536); those past the value stay 0.
  void Palette(std::vector<uint16_t>& table, const std::vector<uint8_t>& value, uint32_t length, bool fileOrder) {
    // A BitsAllocated that is unset (0) or above 16 gives 16 bits and 65536 entries, while 8 gives
    // 256.
    const int bits = FCtx.BitsAllocated >= 1 && FCtx.BitsAllocated <= 16 ? FCtx.BitsAllocated : 16;
    table.assign(size_t(1) << bits, 0);
    const size_t have = std::min<size_t>(table.size(), length / 2);
    for (size_t i = 0; i < have; ++i) table[i] = Word(value.data() + 2 * i, fileOrder);
  }

  TDICOMContext& FCtx;
  TStream& FStream;
  TIEDICOMTags& FTags;
  // What undefined lengths opened: 'S' a sequence (or other element), 'I' an item.
  std::vector<char> FOpen;
  bool FLeftMeta = false;
  // Set by Run when the meta group is followed by a deflated data set.
  int64_t FDeflatedAt = -1;
};

void StoreImageFields(TDICOMContext& ctx) {
  TIOParamsVals& p = *ctx.Params;
  // BitsPerSample is taken from bits stored, not from bits allocated.
  p.BitsPerSample = ctx.BitsStored;
  p.SamplesPerPixel = ctx.SamplesPerPixel;
  p.Width = p.StoredWidth = ctx.Columns;
  p.Height = p.StoredHeight = ctx.Rows;
  p.SetImageCount(ctx.Frames);
}

}  // namespace

// Needs 132 bytes from the current position, a 128-byte preamble plus "DICM", and restores the
// position in either case.
bool IsDICOMStream(TStream& stream) {
  const int64_t start = stream.Position();
  bool found = false;
  if (stream.Size() - start >= 132) {
    char magic[4];
    stream.Seek(128, soCurrent);
    found = ReadExact(stream, magic, 4) && std::memcmp(magic, "DICM", 4) == 0;
  }
  stream.SetPosition(start);
  return found;
}

namespace {

void ReadDICOMBody(TStream& stream, TIOParamsVals& params, TIEBitmap* bitmap, bool paramsOnly,
                   TProgressRecord& progress) {
  TIEBufferedReadStream buffered(&stream, 65536, true);
  TDICOMContext ctx;
  ctx.Params = &params;
  ctx.Progress = &progress;
  ctx.Stream = &buffered;
  ctx.StreamSize = buffered.Size();
  if (!params.DicomTags) params.DicomTags = std::make_unique<TIEDICOMTags>();
  params.DicomTags->Clear();
  params.DicomValueOffset = 0;

  // Files without the preamble are walked from their first byte.
  ctx.NoPreamble = !IsDICOMStream(buffered);
  buffered.SetPosition(ctx.NoPreamble ? 0 : 132);
  TElementWalk walk(ctx);
  if (!walk.Run()) return;
  // A deflated data set is inflated and walked as explicit little-endian
  // data; the pixels are then read from the inflated bytes.
  std::vector<uint8_t> inflated;
  std::unique_ptr<TIEMemStream> inflatedStream;
  if (walk.DeflatedAt() >= 0) {
    buffered.SetPosition(walk.DeflatedAt());
    // Everything from the start of the deflate stream to the end of the file is taken as
    // compressed data.
    const std::vector<uint8_t> deflated = buffered.ReadBytes(ctx.StreamSize - walk.DeflatedAt());
    const char* reason = nullptr;
    // A failed inflate passes the reason to FilterStop.
    if (!InflateDataSet(deflated, inflated, reason)) FilterStop(reason);
    inflatedStream = std::make_unique<TIEMemStream>(inflated.data(), int64_t(inflated.size()));
    // Positions recorded by the second walk refer to the inflated bytes, so both the vector and
    // the stream are kept in this scope until the decode is done.
    ctx.Stream = inflatedStream.get();
    ctx.StreamSize = int64_t(inflated.size());
    TElementWalk dataSet(ctx, true);
    if (!dataSet.Run()) return;
  }
  TStream& pixels = *ctx.Stream;

  // JPEG-looking pixel data is used only when no other top-level pixel data was found.
  if (ctx.PixelDataPosition < 0 && ctx.JpegPixelDataPosition >= 0) {
    ctx.PixelDataPosition = ctx.JpegPixelDataPosition;
    ctx.PixelDataLength = ctx.JpegPixelDataLength;
  }
  // Without pixel data the image count is still set, and this is an error only when a picture was
  // asked for.
  if (ctx.PixelDataPosition < 0) {
    params.SetImageCount(ctx.Frames);
    if (!paramsOnly && bitmap) FilterStop("no pixel data");
    return;
  }
  StoreImageFields(ctx);
  if (paramsOnly || !bitmap) return;

  // Decodes into a work bitmap that the caller's bitmap takes over only after a possible
  // conversion.
  TIEBitmap work;
  ctx.Bitmap = &work;
  pixels.SetPosition(ctx.PixelDataPosition);
  DecodeDICOMImage(ctx);
  params.SetImageCount(ctx.Frames);
  if (progress.Aborted()) return;
  if (work.IsEmpty()) FilterStop("no picture was decoded");
  // A framework bitmap holds 24-bit colour (and 1 bit); the rest converts.
  if (bitmap->Location() == ieTBitmap && work.PixelFormat() != ie1g && work.PixelFormat() != ie24RGB &&
      !work.ConvertToPixelFormat(ie24RGB))
    FilterStop(kRefusedNoMemory);
  // The value range is taken from the work bitmap before the handover and then set on the caller's
  // bitmap.
  const double lo = work.RangeMin(), hi = work.RangeMax();
  TakeOverDecoded(*bitmap, work);
  bitmap->SetRange(lo, hi);
}

}  // namespace

void ReadDICOMStream(TStream& stream, TIOParamsVals& params, TIEBitmap* bitmap, bool paramsOnly,
                     TProgressRecord& progress) {
  // The whole read runs inside FilterEdge, together with the progress record.
  FilterEdge(progress, [&] { ReadDICOMBody(stream, params, bitmap, paramsOnly, progress); });
}

namespace {

void ReadDICOMFormat(TIEFormatReadArgs& a) {
  // Reads that want only parameters pass no bitmap, so no pixels are decoded.
  ReadDICOMStream(a.Stream, a.Params, a.ParamsOnly ? nullptr : a.Bitmap, a.ParamsOnly, a.Progress);
}

}  // namespace

TIEFormatDescriptor DICOMFormat() {
  // Registers the format as read-only, with IsDICOMStream as its probe and the listed suffixes.
  return {
      .FileType = ioDICOM,
      .FullName = "DICOM Bitmap",
      .Suffixes = "DCM;DIC;DICOM;V2",
      .Access = ieaRead,
      .Probe = IsDICOMStream,
      .ProbeOrder = 40,
      .Read = ReadDICOMFormat,
      .ReadsParams = true,
      .LoadOptions = {ielResetMetadata},
  };
}
