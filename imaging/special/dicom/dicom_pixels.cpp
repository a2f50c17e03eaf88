#include "imaging/special/dicom/dicom_pixels.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <charls/charls.h>
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "base/jpeg_segments.h"
#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_colorspace.h"
#include "imaging/core/ie_helpers.h"
#include "imaging/core/ie_proc_filters.h"
#include "imaging/core/ie_streams.h"
#include "imaging/formats/jpeg_filter.h"
#include "imaging/io/data_bound.h"
#include "imaging/io/filter_edge.h"
#include "imaging/io/io_params.h"
#include "imaging/io/io_types.h"
#include "imaging/special/dicom/dicom_reader.h"
#include "imaging/io/lossless_jpeg.h"
#include "imaging/special/jpeg2000/j2000_filter.h"
#include "pictures/jpeg2000/jpeg2000_opj.h"
#include "platform/rtl/byte_order.h"

namespace {

using TBytes = std::vector<uint8_t>;

constexpr const char* kRefusedPastTheEnd = "the pixel data reaches past the end";
constexpr const char* kRefusedLayout = "a sample layout the reader does not take";
constexpr const char* kRefusedNotAnItem = "a tag other than an item in the encapsulated pixel data";

enum TSyntaxKind { tsNative, tsJpeg, tsLossless, tsJ2K, tsRLE, tsJpegLS };

TSyntaxKind KindOf(const std::string& uid) {
  static const std::string kJpegFamily = "1.2.840.10008.1.2.4.";
  if (uid.empty() || uid == "1.2.840.10008.1.2" || uid == "1.2.840.10008.1.2.1" || uid == "1.2.840.10008.1.2.2")
    return tsNative;
  if (uid == "1.2.840.10008.1.2.5") return tsRLE;
  if (uid.compare(0, kJpegFamily.size(), kJpegFamily) == 0) {
    const std::string tail = uid.substr(kJpegFamily.size());
    if (tail == "50" || tail == "51") return tsJpeg;
    if (tail == "57" || tail == "70") return tsLossless;
    if (tail == "90" || tail == "91") return tsJ2K;
    if (tail == "80" || tail == "81") return tsJpegLS;
    if (tail.compare(0, 2, "10") == 0) FilterStop("MPEG pixel data is not read");
    FilterStop("a compressed transfer syntax the reader does not know");
  }
  // Deflated data sets reach here inflated: native explicit little-endian.
  return tsNative;
}

// Reports progress in whole percent, each value once.
class TRowProgress {
public:
  explicit TRowProgress(TProgressRecord& progress) : FProgress(progress) {}
  void Done(int64_t done, int64_t total) {
    if (!FProgress.ProgressEvent || total <= 0) return;
    const int percent = static_cast<int>(double(done) / double(total) * 100);
    if (percent != FLast) FProgress.Report(FLast = percent);
  }

private:
  TProgressRecord& FProgress;
  int FLast = -1;
};

// ---- encapsulated frames ----

bool StartsAFrame(const uint8_t* p, size_t length) {
  if (length >= 2 && p[0] == 0xFF && p[1] == 0xD8) return true;
  if (length >= 4 && p[0] == 0xFF && p[1] == 0x4F && p[2] == 0xFF && p[3] == 0x51) return true;
  return length >= 8 && ReadLE32(p) == 0x0C000000 && p[4] == 'j' && p[5] == 'P';
}

struct TFragment {
  int64_t offset;  // of its item tag, from the first fragment's
  int64_t at;      // of its data in the stream
  uint32_t length;
};

struct TItemTag {
  uint16_t group = 0, element = 0;
  uint32_t length = 0;
};

// The item tag at the stream position; false when fewer than 8 bytes are left.
bool ReadItemTag(TStream& s, int64_t end, TItemTag& tag) {
  uint8_t h[8];
  if (end - s.Position() < 8 || s.ReadFull(h, 8) != 8) return false;
  tag = {ReadLE16(h), ReadLE16(h + 2), ReadLE32(h + 4)};
  return true;
}

// The fragments where each frame starts: by the offset table when it names
// them all, else by the frames' signatures, else one fragment a frame.
std::vector<size_t> FrameStarts(TDICOMContext& ctx, const std::vector<int64_t>& offsets,
                                const std::vector<TFragment>& fragments) {
  std::vector<size_t> starts;
  for (int64_t offset : offsets) {
    auto f = std::find_if(fragments.begin(), fragments.end(), [offset](const TFragment& x) { return x.offset == offset; });
    if (f == fragments.end()) {
      starts.clear();
      break;
    }
    starts.push_back(size_t(f - fragments.begin()));
  }
  if (!starts.empty() && int64_t(starts.size()) >= std::min<int64_t>(ctx.Frames, int64_t(fragments.size())))
    return starts;
  starts.clear();
  if (ctx.Frames == 1) return {0};
  if (int64_t(fragments.size()) > ctx.Frames) {
    TStream& s = *ctx.Stream;
    for (size_t i = 0; i < fragments.size(); ++i) {
      uint8_t head[8] = {};
      const size_t n = std::min<size_t>(8, fragments[i].length);
      s.SetPosition(fragments[i].at);
      if (s.ReadFull(head, int64_t(n)) == int64_t(n) && StartsAFrame(head, n)) starts.push_back(i);
    }
    if (int64_t(starts.size()) == ctx.Frames) return starts;
    starts.clear();
  }
  for (size_t i = 0; i < fragments.size(); ++i) starts.push_back(i);
  return starts;
}

// The value of an encapsulated pixel data element: the offset table, then
// fragments up to the sequence delimiter. Frame `index` is all fragments
// from its first to the next frame's, read once from the stream.
TBytes ReadEncapsulatedFrame(TDICOMContext& ctx, int index) {
  TStream& s = *ctx.Stream;
  const int64_t end = ctx.StreamSize;
  TItemTag tag;
  if (!ReadItemTag(s, end, tag) || tag.group != 0xFFFE || tag.element != 0xE000) FilterStop("no offset table item");
  if (tag.length > end - s.Position()) FilterStop("an offset table past the end of the data");
  const TBytes table = s.ReadBytes(tag.length);
  std::vector<int64_t> offsets;
  for (size_t i = 0; i + 4 <= table.size(); i += 4) offsets.push_back(ReadLE32(&table[i]));
  const int64_t base = s.Position();
  std::vector<TFragment> fragments;
  while (end - s.Position() >= 8) {
    const int64_t tagAt = s.Position();
    if (!ReadItemTag(s, end, tag) || tag.group != 0xFFFE) FilterStop(kRefusedNotAnItem);
    if (tag.element == 0xE0DD) break;
    if (tag.element != 0xE000) FilterStop(kRefusedNotAnItem);
    if (tag.length > end - s.Position()) FilterStop("a fragment past the end of the data");
    fragments.push_back({tagAt - base, s.Position(), tag.length});
    s.Seek(tag.length, soCurrent);
  }
  if (fragments.empty()) FilterStop("encapsulated pixel data without a fragment");

  const std::vector<size_t> starts = FrameStarts(ctx, offsets, fragments);
  if (size_t(index) >= starts.size()) FilterStop("the frame is not in the pixel data");
  const size_t first = starts[size_t(index)];
  const size_t last = size_t(index) + 1 < starts.size() ? starts[size_t(index) + 1] : fragments.size();
  size_t total = 0;
  for (size_t i = first; i < last && i < fragments.size(); ++i) total += fragments[i].length;
  TBytes frame(total);
  size_t filled = 0;
  for (size_t i = first; i < last && i < fragments.size(); ++i) {
    s.SetPosition(fragments[i].at);
    if (s.ReadFull(frame.data() + filled, fragments[i].length) != int64_t(fragments[i].length))
      FilterStop("a fragment past the end of the data");
    filled += fragments[i].length;
  }
  return frame;
}

// ---- value mapping ----

bool IsPalette(const TDICOMContext& ctx) { return ctx.Photometric == "PALETTE COLOR"; }

void Allocate(TIEBitmap& bitmap, int width, int height, TIEBitmapFormat format) {
  if (!bitmap.Allocate(width, height, format)) FilterStop(kRefusedNoMemory);
}

void Allocate(TDICOMContext& ctx, TIEBitmap& bitmap, TIEBitmapFormat format) {
  Allocate(bitmap, ctx.Columns, ctx.Rows, format);
}

// The window's bounds are whole values (truncated toward zero): at or below
// the lower one is black, at or above the upper one white.
double WindowValue(double v, double c, double w, double top) {
  const double lo = std::trunc(c - 0.5 - (w - 1) / 2), hi = std::trunc(c - 0.5 + (w - 1) / 2);
  if (v <= lo) return 0;
  if (v >= hi || w <= 1) return top;
  return std::clamp(((v - (c - 0.5)) / (w - 1) + 0.5) * top, 0.0, top);
}

uint16_t* WideRow(TIEBitmap& bitmap, int y) { return reinterpret_cast<uint16_t*>(bitmap.ScanLine(y)); }

// Stored values of `bits` bits (signed or not) in their 16-bit words, by
// key: the word's low `bits` bits with the sign bit flipped. Keys count up as
// the values do, and a value is its key less the flip, so bounds and tables
// work on keys. A decoder that leaves its samples in the words' top bits
// gives the shift that brings them down: the words are read through it where
// they lie, and only the mapping writes them.
struct TStoredKeys {
  uint16_t Mask = 0xFFFF, Flip = 0;
  int Shift = 0;
  TStoredKeys(int bits, bool isSigned, int shift = 0)
      : Mask(uint16_t((1u << bits) - 1)), Flip(isSigned ? uint16_t(1u << (bits - 1)) : uint16_t(0)), Shift(shift) {}
  uint16_t Key(uint16_t word) const { return uint16_t(((word >> Shift) & Mask) ^ Flip); }
  int32_t Value(uint32_t key) const { return int32_t(key) - Flip; }
  int32_t ValueOf(uint16_t word) const { return Value(Key(word)); }
};

// The smallest and largest key of the bitmap's words. Eight lanes of signed
// 16-bit keys (the top bit flipped once more) let the compiler use vector
// minima and maxima. Shifted keys are bounded where they lie (masked, not
// moved down: their order is the same) and shifted once at the end.
void KeyBounds(TIEBitmap& bitmap, const TStoredKeys& keys, uint32_t& lo, uint32_t& hi) {
  const int width = bitmap.Width(), height = bitmap.Height();
  const int shift = keys.Shift;
  const uint16_t mask = uint16_t(keys.Mask << shift), flip = uint16_t((keys.Flip << shift) ^ 0x8000);
  int16_t laneLo[8], laneHi[8];
  std::fill_n(laneLo, 8, std::numeric_limits<int16_t>::max());
  std::fill_n(laneHi, 8, std::numeric_limits<int16_t>::min());
  for (int y = 0; y < height; ++y) {
    const uint16_t* row = WideRow(bitmap, y);
    int x = 0;
    for (; x + 8 <= width; x += 8)
      for (int j = 0; j < 8; ++j) {
        const int16_t k = int16_t((row[x + j] & mask) ^ flip);
        laneLo[j] = std::min(laneLo[j], k);
        laneHi[j] = std::max(laneHi[j], k);
      }
    for (; x < width; ++x) {
      const int16_t k = int16_t((row[x] & mask) ^ flip);
      laneLo[0] = std::min(laneLo[0], k);
      laneHi[0] = std::max(laneHi[0], k);
    }
  }
  const int16_t l = *std::min_element(laneLo, laneLo + 8), h = *std::max_element(laneHi, laneHi + 8);
  lo = (uint16_t(l) ^ 0x8000u) >> shift, hi = (uint16_t(h) ^ 0x8000u) >> shift;
}

// What one stored value becomes in the 16-bit picture: through the rescale,
// then the window (range mode 0 with a window), a stretch over 0 to 65535
// (mode 0 without one) or the offset that makes every value positive (mode
// 1). The rescale is monotonic, so the offset and the stretch follow from the
// smallest and the largest stored value alone, and one value always gives one
// result: the picture maps through a table of its words.
struct TWideMap {
  enum TMode { wmWindow, wmKeep, wmStretch, wmOffset };
  TMode Mode = wmOffset;
  double Slope = 1, Intercept = 0, Centre = 0, Width = 0;
  double Offset = 0, Smallest = 0, Divisor = 0;
  bool Invert = false;  // MONOCHROME1

  double ValueAt(int32_t v) const { return double(v) * Slope + Intercept; }

  uint16_t operator()(int32_t v) const {
    constexpr double top = 65535.0;
    uint16_t out;
    switch (Mode) {
      case wmWindow: out = static_cast<uint16_t>(WindowValue(ValueAt(v), Centre, Width, top)); break;
      case wmKeep: out = static_cast<uint16_t>(static_cast<uint32_t>(int64_t(v)) & 0xFFFF); break;
      case wmStretch: {
        const double s = std::trunc(ValueAt(v) + Offset);
        out = static_cast<uint16_t>(std::clamp(std::trunc((s - Smallest) / Divisor * top), 0.0, top));
        break;
      }
      default: out = static_cast<uint16_t>(std::clamp(std::trunc(ValueAt(v) + Offset), 0.0, top)); break;
    }
    return Invert ? static_cast<uint16_t>(~out) : out;
  }
};

TWideMap WideMapOf(TDICOMContext& ctx, int32_t lo, int32_t hi) {
  TWideMap map;
  map.Slope = ctx.RescaleSlope, map.Intercept = ctx.RescaleIntercept;
  map.Invert = ctx.Photometric == "MONOCHROME1";
  if (ctx.Params->DicomRange == 0 && ctx.HasWindow()) {
    map.Mode = TWideMap::wmWindow;
    map.Centre = ctx.WindowCentre, map.Width = ctx.WindowWidth;
    return map;
  }
  const double a = map.ValueAt(lo), b = map.ValueAt(hi);
  map.Offset = std::max(std::max(0.0, -a), -b);
  const double sa = std::trunc(a + map.Offset), sb = std::trunc(b + map.Offset);
  map.Smallest = std::min(sa, sb);
  map.Divisor = std::max(sa, sb) - map.Smallest;
  if (ctx.Params->DicomRange != 0) map.Mode = TWideMap::wmOffset;
  else map.Mode = map.Divisor == 0 ? TWideMap::wmKeep : TWideMap::wmStretch;
  return map;
}

// Each word of the bitmap through f of its stored value: by a table of the
// words whose keys lie from lo to hi (every word the picture holds) when the
// picture has more pixels than `bits` bits have words, else one by one.
void MapWords(TIEBitmap& bitmap, const TStoredKeys& keys, const TWideMap& f, int bits, uint32_t lo, uint32_t hi) {
  const int width = bitmap.Width(), height = bitmap.Height();
  const uint32_t words = 1u << bits;
  if (int64_t(words) <= int64_t(width) * height) {
    std::vector<uint16_t> table(words);
    for (uint32_t key = lo; key <= hi; ++key) table[key ^ keys.Flip] = f(keys.Value(key));
    const uint16_t* t = table.data();
    const uint64_t mask = keys.Mask;
    const int shift = keys.Shift;
    for (int y = 0; y < height; ++y) {
      uint16_t* row = WideRow(bitmap, y);
      // Four words a load and a store (a word's value never reaches into
      // the next: the shift and the bits fit in 16).
      int x = 0;
      for (; x + 4 <= width; x += 4) {
        uint64_t w;
        std::memcpy(&w, row + x, 8);
        const uint64_t out = uint64_t(t[(w >> shift) & mask]) | uint64_t(t[(w >> (16 + shift)) & mask]) << 16 |
                             uint64_t(t[(w >> (32 + shift)) & mask]) << 32 |
                             uint64_t(t[(w >> (48 + shift)) & mask]) << 48;
        std::memcpy(row + x, &out, 8);
      }
      for (; x < width; ++x) row[x] = t[(row[x] >> shift) & mask];
    }
    return;
  }
  for (int y = 0; y < height; ++y) {
    uint16_t* row = WideRow(bitmap, y);
    for (int x = 0; x < width; ++x) row[x] = f(keys.ValueOf(row[x]));
  }
}

// Palette colour of 9 to 16 bits: the stored values index the tables.
void PaletteWide(TDICOMContext& ctx, TIEBitmap& bitmap, const TStoredKeys& keys) {
  TIEBitmap rgb;
  Allocate(ctx, rgb, ieRGB48);
  auto entry = [](const std::vector<uint16_t>& t, int32_t i) {
    return i >= 0 && size_t(i) < t.size() ? t[size_t(i)] : uint16_t(0);
  };
  std::vector<uint16_t> words(size_t(ctx.Columns));
  for (int y = 0; y < ctx.Rows; ++y) {
    std::memcpy(words.data(), bitmap.ScanLine(y), words.size() * 2);
    TRGB48* row = reinterpret_cast<TRGB48*>(rgb.ScanLine(y));
    for (int x = 0; x < ctx.Columns; ++x) {
      const int32_t i = keys.ValueOf(words[size_t(x)]);
      row[x] = TRGB48{entry(ctx.Red, i), entry(ctx.Green, i), entry(ctx.Blue, i)};
    }
  }
  rgb.MoveStorageTo(bitmap);
}

// An ie16g bitmap whose words hold stored values of `bits` bits (signed or
// not), `shift` bits up, becomes the picture: grey through the value mapping,
// MONOCHROME1 inverted; palette indexes through the tables into 48-bit colour.
void FinishWide(TDICOMContext& ctx, TIEBitmap& bitmap, int bits, bool isSigned, int shift = 0) {
  const TStoredKeys keys(bits, isSigned, shift);
  if (IsPalette(ctx)) return PaletteWide(ctx, bitmap, keys);
  TIOParamsVals& params = *ctx.Params;
  // A window needs no bounds; the stretch and the offset do.
  uint32_t lo = 0, hi = keys.Mask;
  if (params.DicomRange != 0 || !ctx.HasWindow()) KeyBounds(bitmap, keys, lo, hi);
  const TWideMap map = WideMapOf(ctx, keys.Value(lo), keys.Value(hi));
  MapWords(bitmap, keys, map, bits, lo, hi);
  if (params.DicomRange == 0) return;
  params.DicomValueOffset = map.Offset;
  if (ctx.HasWindow()) {
    const double c = ctx.WindowCentre + map.Offset, l = c - ctx.WindowWidth / 2, h = c + ctx.WindowWidth / 2;
    if (map.Invert) bitmap.SetRange(65535 - h, 65535 - l);
    else bitmap.SetRange(l, h);
  } else {
    ComputeValueRange(bitmap);
  }
}

// The work bitmap of 16-bit words, which the decoders fill with their stored
// words before FinishWide maps them.
void AllocateWide(TDICOMContext& ctx, TIEBitmap& bitmap) { Allocate(ctx, bitmap, ie16g); }

// 8-bit grey, whatever the transfer syntax: the bitmap holds the stored
// bytes. Values the rescale or the sign moves out of 0 to 255 take the 16-bit
// route, which keeps them whole; the others stay bytes, moved to the top of
// the byte when fewer bits are stored, and a window given in range mode 0
// applies to them as it does to wider data.
void FinishGrey8(TDICOMContext& ctx, TIEBitmap& bitmap) {
  const int width = bitmap.Width(), height = bitmap.Height();
  const bool isSigned = ctx.PixelRepresentation == 1;
  const int bitsStored = std::min(ctx.BitsStored, 8);
  if (isSigned || ctx.RescaleSlope != 1 || ctx.RescaleIntercept != 0) {
    TIEBitmap wide;
    Allocate(wide, width, height, ie16g);
    for (int y = 0; y < height; ++y) {
      const uint8_t* row = bitmap.ScanLine(y);
      uint16_t* out = WideRow(wide, y);
      for (int x = 0; x < width; ++x) out[x] = row[x];
    }
    wide.MoveStorageTo(bitmap);
    return FinishWide(ctx, bitmap, bitsStored, isSigned);
  }
  const int shift = 8 - bitsStored;
  const bool window = ctx.HasWindow();
  const bool windowed = ctx.Params->DicomRange == 0 && window;
  const bool invert = ctx.Photometric == "MONOCHROME1";
  uint8_t table[256];
  for (int b = 0; b < 256; ++b) {
    const uint8_t v = uint8_t(b & (0xFF >> shift));
    const uint8_t out = windowed ? static_cast<uint8_t>(WindowValue(v, ctx.WindowCentre, ctx.WindowWidth, 255.0))
                                 : static_cast<uint8_t>(v << shift);
    table[b] = invert ? static_cast<uint8_t>(~out) : out;
  }
  for (int y = 0; y < height; ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    for (int x = 0; x < width; ++x) row[x] = table[row[x]];
  }
  if (ctx.Params->DicomRange != 0) {
    if (window) {
      const double scale = double(1 << shift);
      const double l = (ctx.WindowCentre - ctx.WindowWidth / 2) * scale, h = (ctx.WindowCentre + ctx.WindowWidth / 2) * scale;
      if (invert) bitmap.SetRange(255 - h, 255 - l);
      else bitmap.SetRange(l, h);
    } else {
      ComputeValueRange(bitmap);
    }
  }
}

void FillPaletteRGB(TDICOMContext& ctx, TIEBitmap& bitmap, const uint8_t* indexes, int shift) {
  Allocate(ctx, bitmap, ie24RGB);
  auto entry = [](const std::vector<uint16_t>& t, uint32_t i) { return i < t.size() ? t[i] : uint16_t(0); };
  TRowProgress progress(*ctx.Progress);
  for (int y = 0; y < ctx.Rows; ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    for (int x = 0; x < ctx.Columns; ++x, row += 3) {
      const uint32_t i = uint32_t(uint8_t(indexes[size_t(y) * ctx.Columns + x] << shift));
      row[0] = static_cast<uint8_t>(entry(ctx.Blue, i) / 257);
      row[1] = static_cast<uint8_t>(entry(ctx.Green, i) / 257);
      row[2] = static_cast<uint8_t>(entry(ctx.Red, i) / 257);
    }
    progress.Done(y + 1, ctx.Rows);
  }
}

void FillGrey8(TDICOMContext& ctx, TIEBitmap& bitmap, const uint8_t* samples) {
  Allocate(ctx, bitmap, ie8g);
  TRowProgress progress(*ctx.Progress);
  for (int y = 0; y < ctx.Rows; ++y) {
    std::memcpy(bitmap.ScanLine(y), samples + size_t(y) * ctx.Columns, size_t(ctx.Columns));
    progress.Done(y + 1, ctx.Rows);
  }
  FinishGrey8(ctx, bitmap);
}

// Three planes (or interleaved samples) of red, green, blue, or of Y, Cb, Cr
// in YBR_FULL, into an ie24RGB bitmap.
void FillColour8(TDICOMContext& ctx, TIEBitmap& bitmap, const uint8_t* data, bool planar, int shift) {
  Allocate(ctx, bitmap, ie24RGB);
  const size_t plane = size_t(ctx.Columns) * ctx.Rows;
  const bool ybr = ctx.Photometric == "YBR_FULL";
  TRowProgress progress(*ctx.Progress);
  for (int y = 0; y < ctx.Rows; ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    for (int x = 0; x < ctx.Columns; ++x, row += 3) {
      const size_t i = size_t(y) * ctx.Columns + x;
      uint8_t a, b, c;
      if (planar) a = data[i], b = data[plane + i], c = data[2 * plane + i];
      else a = data[3 * i], b = data[3 * i + 1], c = data[3 * i + 2];
      a = uint8_t(a << shift), b = uint8_t(b << shift), c = uint8_t(c << shift);
      if (ybr) {
        TRGB rgb;
        YCbCrToRGB(rgb, a, b, c);
        row[0] = rgb.b, row[1] = rgb.g, row[2] = rgb.r;
      } else {
        row[0] = c, row[1] = b, row[2] = a;
      }
    }
    progress.Done(y + 1, ctx.Rows);
  }
}

// Y0 Y1 Cb Cr for every two pixels (of the whole frame, row after row).
bool IsSubsampled422(const TDICOMContext& ctx) { return ctx.Photometric == "YBR_FULL_422"; }

void FillYbr422(TDICOMContext& ctx, TIEBitmap& bitmap, const uint8_t* data) {
  Allocate(ctx, bitmap, ie24RGB);
  TRowProgress progress(*ctx.Progress);
  for (int y = 0; y < ctx.Rows; ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    for (int x = 0; x < ctx.Columns; ++x, row += 3) {
      const size_t i = size_t(y) * ctx.Columns + x;
      const uint8_t* pair = data + i / 2 * 4;
      TRGB rgb;
      YCbCrToRGB(rgb, pair[i & 1], pair[2], pair[3]);
      row[0] = rgb.b, row[1] = rgb.g, row[2] = rgb.r;
    }
    progress.Done(y + 1, ctx.Rows);
  }
}

// ---- 1-bit data ----

// Pixel i of the frame is bit (firstBit + i) of the bytes counted from bit 0
// of the first byte (the first pixel in the lowest bit); 1 is white in
// MONOCHROME2, black in MONOCHROME1. No value mapping belongs to it.
void FillOneBit(TDICOMContext& ctx, TIEBitmap& bitmap, const TBytes& bytes, int firstBit) {
  Allocate(ctx, bitmap, ie1g);
  const bool invert = ctx.Photometric == "MONOCHROME1";
  TRowProgress progress(*ctx.Progress);
  for (int y = 0; y < ctx.Rows; ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    for (int x = 0; x < ctx.Columns; ++x) {
      const size_t bit = size_t(firstBit) + size_t(y) * ctx.Columns + x;
      SetRowBit(row, x, (((bytes[bit >> 3] >> (bit & 7)) & 1) != 0) != invert);
    }
    progress.Done(y + 1, ctx.Rows);
  }
}

// ---- native data ----

// Grey words of 16 bits straight from the stream into the bitmap's rows.
void ReadNativeWide(TDICOMContext& ctx, TIEBitmap& bitmap) {
  AllocateWide(ctx, bitmap);
  TStream& s = *ctx.Stream;
  const int64_t rowBytes = int64_t(ctx.Columns) * 2;
  const bool swap = ctx.LittleEndian != (std::endian::native == std::endian::little);
  TRowProgress progress(*ctx.Progress);
  for (int y = 0; y < ctx.Rows; ++y) {
    uint16_t* row = WideRow(bitmap, y);
    if (s.ReadFull(row, rowBytes) != rowBytes) FilterStop(kRefusedPastTheEnd);
    if (swap)
      for (int x = 0; x < ctx.Columns; ++x) row[x] = Swap16(row[x]);
    progress.Done(y + 1, ctx.Rows);
  }
  FinishWide(ctx, bitmap, ctx.BitsStored, ctx.PixelRepresentation == 1);
}

void DecodeNative(TDICOMContext& ctx, const TBytes& frame, TIEBitmap& bitmap) {
  const int64_t pixels = int64_t(ctx.Columns) * ctx.Rows;
  const int shift = std::max(0, 8 - ctx.BitsStored);
  if (ctx.SamplesPerPixel == 1 && ctx.BitsAllocated == 12 && ctx.BitsStored == 12 && !IsPalette(ctx)) {
    AllocateWide(ctx, bitmap);
    TRowProgress progress(*ctx.Progress);
    for (int y = 0; y < ctx.Rows; ++y) {
      uint16_t* row = WideRow(bitmap, y);
      for (int x = 0; x < ctx.Columns; ++x) {
        const int64_t i = int64_t(y) * ctx.Columns + x;
        const size_t at = size_t(i / 2 * 3);
        row[x] = uint16_t((i & 1) == 0 ? frame[at] + ((frame[at + 1] & 15u) << 8)
                                       : (frame[at + 1] >> 4) + (uint32_t(frame[at + 2]) << 4));
      }
      progress.Done(y + 1, ctx.Rows);
    }
    return FinishWide(ctx, bitmap, 12, ctx.PixelRepresentation == 1);
  }
  if (ctx.SamplesPerPixel == 1 && ctx.BitsStored <= 8 && (ctx.BitsAllocated == 8 || ctx.BitsAllocated == 16)) {
    const int step = ctx.BitsAllocated / 8;
    // A 16-bit word holds its low byte first in little-endian data.
    const int low = ctx.BitsAllocated == 16 && !ctx.LittleEndian ? 1 : 0;
    TBytes samples(static_cast<size_t>(pixels));
    for (int64_t i = 0; i < pixels; ++i) samples[size_t(i)] = frame[size_t(i) * step + low];
    if (IsPalette(ctx)) return FillPaletteRGB(ctx, bitmap, samples.data(), shift);
    return FillGrey8(ctx, bitmap, samples.data());
  }
  if (ctx.SamplesPerPixel == 3 && ctx.BitsAllocated == 8 && IsSubsampled422(ctx)) return FillYbr422(ctx, bitmap, frame.data());
  if (ctx.SamplesPerPixel == 3 && ctx.BitsAllocated == 8) return FillColour8(ctx, bitmap, frame.data(), ctx.PlanarConfiguration == 1, shift);
  FilterStop(kRefusedLayout);
}

// ---- RLE ----

// PackBits into out until it is full or the segment ends.
void UnpackBits(const uint8_t* p, const uint8_t* end, uint8_t* out, size_t size) {
  size_t n = 0;
  while (p < end && n < size) {
    const int8_t control = static_cast<int8_t>(*p++);
    if (control >= 0) {
      const size_t count = std::min<size_t>({size_t(control) + 1, size - n, size_t(end - p)});
      std::memcpy(out + n, p, count);
      n += count;
      p += std::min<ptrdiff_t>(control + 1, end - p);
    } else if (control != -128) {
      if (p >= end) break;
      const size_t count = std::min<size_t>(size_t(1 - control), size - n);
      std::memset(out + n, *p++, count);
      n += count;
    }
  }
}

void DecodeRLE(TDICOMContext& ctx, const TBytes& frame, TIEBitmap& bitmap) {
  if (frame.size() < 64) FilterStop("an RLE header past the end of the data");
  const uint32_t count = ReadLE32(frame.data());
  const int bytes = ctx.BitsAllocated <= 8 ? 1 : 2;
  const uint32_t needed = uint32_t(ctx.SamplesPerPixel * bytes);
  if (count > 15 || count < needed) FilterStop("an RLE header with a bad segment count");
  if (!((ctx.SamplesPerPixel == 1 && ctx.BitsAllocated <= 16) || (ctx.SamplesPerPixel == 3 && bytes == 1)))
    FilterStop(kRefusedLayout);
  const size_t plane = size_t(ctx.Columns) * ctx.Rows;
  // Each segment byte pair gives at most 128 bytes.
  if (plane > frame.size() * 64) FilterStop("RLE data too short for the picture");
  TBytes planes(plane * needed, 0);
  for (uint32_t k = 0; k < needed; ++k) {
    const uint32_t start = ReadLE32(&frame[4 + 4 * k]);
    const uint32_t stop = k + 1 < count ? ReadLE32(&frame[8 + 4 * k]) : uint32_t(frame.size());
    if (start < 64 || start > frame.size() || stop > frame.size() || stop < start)
      FilterStop("an RLE segment past the end of the data");
    UnpackBits(frame.data() + start, frame.data() + stop, planes.data() + k * plane, plane);
  }
  // Colour is shown as stored: no rescale or window belongs to it.
  if (ctx.SamplesPerPixel == 3) return FillColour8(ctx, bitmap, planes.data(), true, 0);
  if (bytes == 2) {
    AllocateWide(ctx, bitmap);
    TRowProgress progress(*ctx.Progress);
    for (int y = 0; y < ctx.Rows; ++y) {
      uint16_t* row = WideRow(bitmap, y);
      const size_t first = size_t(y) * ctx.Columns;
      for (int x = 0; x < ctx.Columns; ++x) row[x] = Join16(planes[first + x], planes[plane + first + x]);
      progress.Done(y + 1, ctx.Rows);
    }
    return FinishWide(ctx, bitmap, ctx.BitsStored, ctx.PixelRepresentation == 1);
  }
  if (IsPalette(ctx)) return FillPaletteRGB(ctx, bitmap, planes.data(), 0);
  FillGrey8(ctx, bitmap, planes.data());
}

// ---- JPEG ----

constexpr const char* kJpegSizeDiffers = "the JPEG picture's size differs from the data set's";

// What the markers before the first scan say.
struct TJpegHeader {
  int Precision = 0;  // of the first frame header; 0 when none is found
  int Lines = 0, Samples = 0;  // its height and width; 0 when not given
  bool Jfif = false;   // an APP0 "JFIF" marker
  bool Adobe = false;  // an APP14 "Adobe" marker
  bool ScanFollows = false;  // a scan after the first frame header, before any other or the end
};

// The walk stops at the first scan (its entropy-coded data is not read).
TJpegHeader ReadJpegHeader(const TBytes& data) {
  TJpegHeader h;
  bool sawFrame = false;
  // The walk starts after the SOI, whatever its two bytes hold.
  if (data.size() < 2) return h;
  WalkJpegSegments(data.data() + 2, data.size() - 2, [&](const TJpegSegment& s) {
    const uint8_t* payload = s.Payload;
    const size_t have = s.PayloadSize;
    // Only the markers ahead of the frame header are looked at.
    if (!sawFrame && s.Marker == jmAPP0 && have >= 5 && std::memcmp(payload, "JFIF\0", 5) == 0) h.Jfif = true;
    if (!sawFrame && s.Marker == jmAPP14 && have >= 5 && std::memcmp(payload, "Adobe", 5) == 0) h.Adobe = true;
    if (IsJpegFrameMarker(s.Marker)) {
      if (sawFrame) return false;
      sawFrame = true;
      h.Precision = have > 0 ? payload[0] : 0;
      if (have >= 5) h.Lines = ReadBE16(payload + 1), h.Samples = ReadBE16(payload + 3);
      return true;
    }
    if (s.Marker == jmSOS) {
      h.ScanFollows = sawFrame;
      return false;
    }
    return s.Marker != jmEOI;
  });
  return h;
}

using TCodecContextPtr = std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)>;
using TFramePtr = std::unique_ptr<AVFrame, void (*)(AVFrame*)>;

// Rows of the bitmap that libavcodec may decode into itself, so the words
// are written once: the bitmap's top row and the step to the next one down
// (negative, its rows being bottom-up), and the bytes its rows fill. Clear
// asks for the rows to be cleared first; without it only the two ends of each
// row are marked, and a decode that left a mark is done again with Clear.
// Given records that the rows were handed out (once only).
struct TDirectRows {
  uint8_t* Top = nullptr;
  ptrdiff_t Step = 0;
  int Width = 0, Height = 0;
  const uint8_t* Begin = nullptr;
  const uint8_t* End = nullptr;
  bool Clear = true;
  bool Given = false;
};

// Whether the bitmap's rows hold the plane libavcodec takes its buffer to be:
// the rows of the height it aligns to (whole macroblock pairs, 32 rows for
// 16-bit grey), each as wide as the width it aligns to, and the padding its
// vector code may read or write past the end of the last row. A picture whose
// height or width is not aligned would have the decoder reach rows or columns
// the bitmap lacks, outside its memory. (With rows bottom-up, the padding lies
// at the start of the row above the last, inside the bitmap.)
bool RowsHoldPlane(AVCodecContext* context, const AVFrame& frame, const TDirectRows& rows) {
  if (!rows.Top || frame.width != rows.Width || frame.height != rows.Height) return false;
  // The alignment follows the context's format: it must be the frame's.
  if (context->pix_fmt != AVPixelFormat(frame.format)) return false;
  int width = frame.width, height = frame.height;
  int lineAlign[AV_NUM_DATA_POINTERS] = {};
  avcodec_align_dimensions2(context, &width, &height, lineAlign);
  if (width != rows.Width || height != rows.Height || lineAlign[0] <= 0) return false;
  const ptrdiff_t step = rows.Step, stride = step < 0 ? -step : step;
  if ((reinterpret_cast<uintptr_t>(rows.Top) | uintptr_t(stride)) % uintptr_t(std::max(lineAlign[0], 64)) != 0)
    return false;
  // Addresses as integers: no pointer is formed outside the bitmap's rows.
  const auto top = reinterpret_cast<uintptr_t>(rows.Top);
  const uintptr_t last = step < 0 ? top - uintptr_t(stride) * uintptr_t(height - 1)
                                  : top + uintptr_t(stride) * uintptr_t(height - 1);
  const uintptr_t begin = reinterpret_cast<uintptr_t>(rows.Begin), end = reinterpret_cast<uintptr_t>(rows.End);
  const uintptr_t rowBytes = 2 * uintptr_t(width), padding = 16 + uintptr_t(lineAlign[0]) - 1;
  return std::min(top, last) >= begin && std::max(top, last) + rowBytes <= end && last + rowBytes + padding <= end;
}

// The word left at both ends of every row before a 12-bit decode that is
// not cleared first. A 12-bit DCT sample comes out in the top bits of its word,
// so no decoded block leaves it; a lossless sample may, and costs a second
// decode then, never a wrong picture.
constexpr uint16_t kUnwrittenWord = 0x0A5A;

template <typename TVisit>
void ForEachRowEnd(const TDirectRows& rows, TVisit visit) {
  for (int y = 0; y < rows.Height; ++y) {
    uint8_t* row = rows.Top + rows.Step * y;
    visit(row);
    visit(row + 2 * (rows.Width - 1));
  }
}

void MarkRowEnds(const TDirectRows& rows) {
  ForEachRowEnd(rows, [](uint8_t* word) { std::memcpy(word, &kUnwrittenWord, 2); });
}

// Whether the decoder wrote both ends of every row: libavcodec's MJPEG
// decoder hands out a picture at an EOI whether or not a scan came before it,
// and where it looks for that EOI (after what each segment's parser read, not
// where the segment's length ends) no walk of the lengths can foresee.
bool RowEndsWritten(const TDirectRows& rows) {
  bool written = true;
  ForEachRowEnd(rows, [&](const uint8_t* word) {
    uint16_t w;
    std::memcpy(&w, word, 2);
    written = written && w != kUnwrittenWord;
  });
  return written;
}

// libavcodec's buffer request: native 16-bit grey goes into the bitmap's rows
// where they hold the plane libavcodec expects; anything else, and a second
// picture in the same data, into a buffer of its own.
int DirectRowsBuffer(AVCodecContext* context, AVFrame* frame, int flags) {
  auto* rows = static_cast<TDirectRows*>(context->opaque);
  const ptrdiff_t step = rows ? rows->Step : 0;
  if (rows && !rows->Given && frame->format == AV_PIX_FMT_GRAY16 && RowsHoldPlane(context, *frame, *rows)) {
    rows->Given = true;
    uint8_t* lowest = step < 0 ? rows->Top + step * (rows->Height - 1) : rows->Top;
    const size_t bytes = size_t(step < 0 ? -step : step) * size_t(rows->Height);
    // A picture the decoder hands out without a scan would show whatever the
    // memory held: the rows are cleared, as libavcodec's own buffers are,
    // unless a scan is expected; then the marks tell afterwards whether it
    // wrote every row. Only its 12-bit IDCT writes every word of a block
    // (for other precisions it leaves some and shifts them, marks and all,
    // where they lie), and the precision is the frame header's it parsed,
    // which need not be the one a walk of the lengths found.
    if (context->bits_per_raw_sample != 12) rows->Clear = true;
    if (rows->Clear) std::memset(lowest, 0, bytes);
    else MarkRowEnds(*rows);
    // The bitmap owns the memory: the buffer's release frees nothing.
    frame->buf[0] = av_buffer_create(lowest, bytes > INT32_MAX ? INT32_MAX : bytes, [](void*, uint8_t*) {}, nullptr, 0);
    if (!frame->buf[0]) return AVERROR(ENOMEM);
    frame->data[0] = rows->Top;
    frame->linesize[0] = int(step);
    return 0;
  }
  return avcodec_default_get_buffer2(context, frame, flags);
}

// One JPEG picture through libavcodec's MJPEG decoder, of at most maxPixels;
// into `direct`'s rows where the picture suits them.
TFramePtr DecodeWithLibavcodec(const TBytes& frame, int64_t maxPixels, TDirectRows* direct = nullptr) {
  // Looked up once: the lookup walks every codec libavcodec has.
  static const AVCodec* const codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
  if (!codec) FilterStop("no 12-bit JPEG decoder");
  // libavcodec reads up to its padding past the end of a packet.
  // Only the padding is cleared; the frame's bytes are copied over once.
  // (It outlives the decoder, which may hold the packet to the end.)
  TBytes padded;
  padded.reserve(frame.size() + AV_INPUT_BUFFER_PADDING_SIZE);
  padded.assign(frame.begin(), frame.end());
  padded.resize(frame.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  TCodecContextPtr context(avcodec_alloc_context3(codec), [](AVCodecContext* c) { avcodec_free_context(&c); });
  TFramePtr picture(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
  std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
  if (!context || !picture || !packet) FilterStop("no memory for the JPEG decoder");
  // One thread, and no frame threading asked for: asked for beside a buffer
  // callback of our own, libavcodec logs a warning for every decoder opened.
  context->thread_count = 1;
  context->thread_type = 0;
  // Damaged data is refused, not concealed with grey blocks.
  context->err_recognition |= AV_EF_EXPLODE;
  // Every frame header libavcodec meets sizes its buffers, also one after the
  // header the reader checked: a larger claim is refused where it is read.
  context->max_pixels = maxPixels;
  if (direct) {
    context->opaque = direct;
    context->get_buffer2 = DirectRowsBuffer;
  }
  if (avcodec_open2(context.get(), codec, nullptr) < 0) FilterStop("no 12-bit JPEG decoder");
  // A packet over our buffer, counted, so the decoder takes a reference to it
  // where it would copy a packet it does not count.
  packet->buf = av_buffer_create(padded.data(), padded.size() > INT32_MAX ? INT32_MAX : padded.size(),
                                 [](void*, uint8_t*) {}, nullptr, 0);
  if (!packet->buf) FilterStop("no memory for the JPEG decoder");
  packet->data = padded.data();
  packet->size = int(std::min<size_t>(frame.size(), INT32_MAX));
  int result = avcodec_send_packet(context.get(), packet.get());
  if (result >= 0) result = avcodec_receive_frame(context.get(), picture.get());
  // libavcodec sets a size past max_pixels aside as an invalid argument.
  if (result == AVERROR(EINVAL)) FilterStop(kJpegSizeDiffers);
  if (result < 0) FilterStop("the 12-bit JPEG data could not be decoded");
  return picture;
}

// One grey JPEG picture into `rows` where it suits them: a decode that left
// a row unwritten is done again into cleared rows.
TFramePtr DecodeIntoRows(const TBytes& frame, int64_t maxPixels, TDirectRows& rows) {
  TFramePtr picture = DecodeWithLibavcodec(frame, maxPixels, &rows);
  if (!rows.Given || rows.Clear || RowEndsWritten(rows)) return picture;
  picture.reset();
  rows.Clear = true;
  rows.Given = false;
  return DecodeWithLibavcodec(frame, maxPixels, &rows);
}

// A 16-bit sample of a libavcodec plane (native byte order).
inline uint16_t PlaneWord(const AVFrame& f, int plane, int x, int y) {
  uint16_t w;
  std::memcpy(&w, f.data[plane] + ptrdiff_t(y) * f.linesize[plane] + 2 * ptrdiff_t(x), 2);
  return w;
}

// Y, Cb, Cr of `bits` bits (JFIF's full range) to red, green, blue of as
// many bits, each rounded as the JPEG libraries round it.
void YCbCrWide(int y, int cb, int cr, int bits, int rgb[3]) {
  const int half = 1 << (bits - 1), top = (1 << bits) - 1;
  const double b = cb - half, r = cr - half;
  rgb[0] = std::clamp(y + int(std::lround(1.402 * r)), 0, top);
  rgb[1] = std::clamp(y + int(std::floor(-0.344136 * b - 0.714136 * r + 0.5)), 0, top);
  rgb[2] = std::clamp(y + int(std::lround(1.772 * b)), 0, top);
}

// A chroma row at full size, upsampled with the triangle filter the JPEG
// libraries use: across, each sample twice, weighed 3 to 1 with its
// neighbour; with half-height chroma, each output row also weighs its own
// chroma row 3 to 1 with the nearer one above or below (edges repeat).
// `sums` is scratch for the column sums.
void ChromaRow(const AVFrame& f, int plane, int y, int xShift, int yShift, int shift, int width, int height,
               std::vector<int>& sums, std::vector<int>& out) {
  out.resize(size_t(width));
  const int chromaWidth = (width + xShift) >> xShift;
  sums.resize(size_t(chromaWidth));
  // Column sums scaled by 4 when rows blend, so both cases round alike below.
  if (yShift == 0) {
    for (int i = 0; i < chromaWidth; ++i) sums[size_t(i)] = (PlaneWord(f, plane, i, y) >> shift) * 4;
  } else {
    const int near = y >> 1, far = std::clamp(y & 1 ? near + 1 : near - 1, 0, ((height + 1) >> 1) - 1);
    for (int i = 0; i < chromaWidth; ++i)
      sums[size_t(i)] = 3 * (PlaneWord(f, plane, i, near) >> shift) + (PlaneWord(f, plane, i, far) >> shift);
  }
  if (xShift == 0) {
    for (int x = 0; x < width; ++x) out[size_t(x)] = (sums[size_t(x)] + 2) >> 2;
    return;
  }
  // The rounding alternates as libjpeg's does: 1 and 2 over 4 for the left
  // and right of a pair when only columns blend, 8 and 7 over 16 when rows do.
  const int last = chromaWidth - 1;
  const int round[2] = {yShift == 0 ? 4 : 8, yShift == 0 ? 8 : 7};
  for (int x = 0; x < width; ++x) {
    const int i = x >> 1, odd = x & 1;
    const int neighbour = std::clamp(odd ? i + 1 : i - 1, 0, last);
    out[size_t(x)] = (3 * sums[size_t(i)] + sums[size_t(neighbour)] + round[odd]) >> 4;
  }
}

// 12-bit colour: three planes of 16-bit words holding the samples in their
// top bits, chroma at full, half or quarter size. The transform is the
// decoder's (an Adobe marker's or the components' names) unless the picture
// carries neither marker and the data set says RGB: then the planes hold red,
// green and blue as they are. Shown in 8 bits, as all colour is.
void FillJpeg12Colour(TDICOMContext& ctx, const AVFrame& f, int precision, const TJpegHeader& header, TIEBitmap& bitmap) {
  const AVPixelFormat format = AVPixelFormat(f.format);
  int xShift = 0, yShift = 0;
  bool ycc = true;
  switch (format) {
    case AV_PIX_FMT_YUV444P16: break;
    case AV_PIX_FMT_YUV422P16: xShift = 1; break;
    case AV_PIX_FMT_YUV420P16: xShift = yShift = 1; break;
    case AV_PIX_FMT_GBRP16: ycc = false; break;
    default: FilterStop("the 12-bit JPEG decoder gave samples the reader does not take");
  }
  const bool unmarkedRgb = !header.Jfif && !header.Adobe && ctx.Photometric == "RGB";
  if (unmarkedRgb && ycc) {
    if (xShift != 0 || yShift != 0) FilterStop("subsampled RGB in a 12-bit JPEG");
    ycc = false;
  }
  // Without a transform the planes hold the components in their order, red
  // first: libavcodec moves green to the first plane of 8-bit GBRP only (the
  // oracle test of DCMTK's RGB files holds it to that).
  const int shift = 16 - precision, top = (1 << precision) - 1;
  auto to8 = [top](int v) { return static_cast<uint8_t>((v * 255 + top / 2) / top); };
  Allocate(ctx, bitmap, ie24RGB);
  TRowProgress progress(*ctx.Progress);
  std::vector<int> cb, cr, sums;
  for (int y = 0; y < ctx.Rows; ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    if (ycc) {
      ChromaRow(f, 1, y, xShift, yShift, shift, ctx.Columns, ctx.Rows, sums, cb);
      ChromaRow(f, 2, y, xShift, yShift, shift, ctx.Columns, ctx.Rows, sums, cr);
    }
    for (int x = 0; x < ctx.Columns; ++x, row += 3) {
      int rgb[3];
      if (ycc) YCbCrWide(PlaneWord(f, 0, x, y) >> shift, cb[size_t(x)], cr[size_t(x)], precision, rgb);
      else
        for (int c = 0; c < 3; ++c) rgb[c] = PlaneWord(f, c, x, y) >> shift;
      row[0] = to8(rgb[2]), row[1] = to8(rgb[1]), row[2] = to8(rgb[0]);
    }
    progress.Done(y + 1, ctx.Rows);
  }
}

// Extended JPEG of 12 bits through libavcodec's MJPEG decoder, which hands
// out 16-bit words with the samples in the top bits; the JPEG library here is
// built for 8 bits only. Grey keeps its precision and maps as native data
// does; colour is shown in 8 bits, as all colour is.
void DecodeJpeg12(TDICOMContext& ctx, const TBytes& frame, const TJpegHeader& header, TIEBitmap& bitmap) {
  const int precision = header.Precision;
  if (precision > 16) FilterStop(kRefusedLayout);
  // libavcodec decodes the frame the header claims, whatever the data set
  // says: a larger claim is refused before it is had.
  if (header.Samples > ctx.Columns || header.Lines > ctx.Rows) FilterStop(kJpegSizeDiffers);
  // A JPEG codes at least one bit per 8 x 8 block: refuse a claim its data cannot fill.
  if (!PictureFitsData(ctx.Columns, ctx.Rows, int64_t(frame.size()), kRatioJpeg, *ctx.Progress)) FilterStop(kRefusedUnfilled);
  // Grey goes into the work bitmap's own rows where libavcodec can write
  // them, and is shifted down there in place.
  TDirectRows direct;
  if (ctx.SamplesPerPixel == 1) {
    AllocateWide(ctx, bitmap);
    // One block of memory only: rows in segments or in a file stay apart.
    if (bitmap.Location() == ieMemory && bitmap.SegmentCount() == 0 && ctx.Rows > 1) {
      uint8_t* top = bitmap.ScanLine(0);
      uint8_t* bottom = bitmap.ScanLine(ctx.Rows - 1);
      const ptrdiff_t step = bitmap.ScanLine(1) - top;
      const ptrdiff_t rowBytes = step < 0 ? -step : step;
      direct = {top, step, ctx.Columns, ctx.Rows, std::min(top, bottom), std::max(top, bottom) + rowBytes,
                !header.ScanFollows};
    }
  }
  // libavcodec holds the rows it allocates, widened to its stride alignment
  // (64 samples on the widest vector units), to the same bound: 128 leave room.
  const int64_t pixels = (int64_t(ctx.Columns) + 127) / 128 * 128 * ctx.Rows;
  const TFramePtr picture =
      ctx.SamplesPerPixel == 1 ? DecodeIntoRows(frame, pixels, direct) : DecodeWithLibavcodec(frame, pixels);
  const AVFrame& f = *picture;
  if (f.width != ctx.Columns || f.height != ctx.Rows) FilterStop(kJpegSizeDiffers);
  if (ctx.SamplesPerPixel == 3) return FillJpeg12Colour(ctx, f, precision, header, bitmap);
  const AVPixelFormat format = AVPixelFormat(f.format);
  if (format != AV_PIX_FMT_GRAY16LE && format != AV_PIX_FMT_GRAY16BE)
    FilterStop("the 12-bit JPEG decoder gave samples the reader does not take");
  const int shift = 16 - precision;
  const bool swap = (format == AV_PIX_FMT_GRAY16LE) != (std::endian::native == std::endian::little);
  const bool inPlace = direct.Top && f.data[0] == direct.Top && f.linesize[0] == direct.Step;
  const int bits = std::min(ctx.BitsStored, precision);
  // Decoded in place, the words stay where they are: the mapping reads them
  // through the shift.
  if (inPlace && !swap) {
    TRowProgress progress(*ctx.Progress);
    progress.Done(ctx.Rows, ctx.Rows);
    return FinishWide(ctx, bitmap, bits, ctx.PixelRepresentation == 1, shift);
  }
  TRowProgress progress(*ctx.Progress);
  for (int y = 0; y < ctx.Rows; ++y) {
    uint16_t* row = WideRow(bitmap, y);
    const uint8_t* in = inPlace ? reinterpret_cast<const uint8_t*>(row) : f.data[0] + ptrdiff_t(y) * f.linesize[0];
    progress.Done(y + 1, ctx.Rows);
    if (swap) {
      for (int x = 0; x < ctx.Columns; ++x)
        row[x] = uint16_t((format == AV_PIX_FMT_GRAY16BE ? ReadBE16(in + 2 * x) : ReadLE16(in + 2 * x)) >> shift);
      continue;
    }
    // Eight words a step, which the compiler makes one vector shift.
    int x = 0;
    uint16_t words[8];
    for (; x + 8 <= ctx.Columns; x += 8) {
      std::memcpy(words, in + 2 * x, sizeof words);
      for (int j = 0; j < 8; ++j) row[x + j] = uint16_t(words[j] >> shift);
    }
    for (; x < ctx.Columns; ++x) {
      uint16_t w;
      std::memcpy(&w, in + 2 * x, 2);
      row[x] = uint16_t(w >> shift);
    }
  }
  FinishWide(ctx, bitmap, bits, ctx.PixelRepresentation == 1);
}

void DecodeJpeg(TDICOMContext& ctx, const TBytes& frame, TIEBitmap& bitmap) {
  const TJpegHeader header = ReadJpegHeader(frame);
  if (header.Precision > 8) return DecodeJpeg12(ctx, frame, header, bitmap);
  TIEMemStream s(frame.data(), int64_t(frame.size()));
  TIOParamsVals scratch(nullptr);
  TJpegReadOptions options;
  options.NativeFormat = true;
  options.ReadMetadata = false;
  // Without a JFIF or Adobe marker the data set says what the three
  // components hold; the codec's guess by component identifiers would turn
  // RGB stored untransformed into false colours.
  if (ctx.Photometric == "RGB") options.UnmarkedColour = TJpegReadOptions::umRGB;
  else if (ctx.Photometric.compare(0, 3, "YBR") == 0) options.UnmarkedColour = TJpegReadOptions::umYCbCr;
  // The bitmap would take the frame's claimed size before its rows could be
  // compared with the data set's.
  options.MaxFrameWidth = ctx.Columns;
  options.MaxFrameHeight = ctx.Rows;
  options.FrameBoundReason = kJpegSizeDiffers;
  ReadJpegStream(s, nullptr, &bitmap, options, *ctx.Progress, scratch);
  if (ctx.Progress->Aborted()) return;
  if (bitmap.Width() != ctx.Columns || bitmap.Height() != ctx.Rows) FilterStop(kJpegSizeDiffers);
  if (ctx.SamplesPerPixel == 1 && bitmap.PixelFormat() == ie8g) FinishGrey8(ctx, bitmap);
}

void DecodeLossless(TDICOMContext& ctx, const TBytes& frame, TIEBitmap& bitmap) {
  TProgressRecord& pr = *ctx.Progress;
  TLosslessJpegFrame header;
  if (!ReadLosslessJpegFrame(frame.data(), frame.size(), header)) FilterStop("no lossless JPEG frame header");
  if (header.Samples != ctx.Columns || header.Lines != ctx.Rows || header.Components != ctx.SamplesPerPixel)
    FilterStop("the lossless JPEG frame's size differs from the data set's");
  // One bit at least per sample: a frame claiming more samples than that is
  // refused before anything is allocated.
  const size_t rowSamples = size_t(ctx.Columns) * ctx.SamplesPerPixel;
  if (rowSamples * ctx.Rows / 8 > frame.size()) FilterStop("lossless JPEG data too short for the picture");
  if (ctx.SamplesPerPixel == 1 && ctx.BitsStored > 8 && ctx.BitsStored <= 16) {
    AllocateWide(ctx, bitmap);
    FilterStopOn(DecodeLosslessJPEGToRows(frame.data(), frame.size(), [&](int y) { return WideRow(bitmap, y); },
                                          nullptr, rowSamples, ctx.Rows, pr));
    return FinishWide(ctx, bitmap, ctx.BitsStored, ctx.PixelRepresentation == 1);
  }
  if (ctx.BitsStored > 8 || (ctx.SamplesPerPixel != 1 && ctx.SamplesPerPixel != 3)) FilterStop(kRefusedLayout);
  Allocate(ctx, bitmap, ctx.SamplesPerPixel == 1 ? ie8g : ie24RGB);
  FilterStopOn(DecodeLosslessJPEGToRows(frame.data(), frame.size(), nullptr,
                                        [&](int y) { return bitmap.ScanLine(y); }, rowSamples, ctx.Rows, pr));
  if (ctx.SamplesPerPixel == 1) return FinishGrey8(ctx, bitmap);
  ReorderChannels(bitmap, "RGB", nullptr, {});
}

// ---- JPEG-LS ----

// Lossless and near-lossless JPEG-LS through CharLS, every interleave mode:
// no interleave gives planes, line and sample interleave pixels.
void DecodeJpegLS(TDICOMContext& ctx, const TBytes& frame, TIEBitmap& bitmap) {
  std::unique_ptr<charls_jpegls_decoder, void (*)(const charls_jpegls_decoder*)> decoder(
      charls_jpegls_decoder_create(), charls_jpegls_decoder_destroy);
  if (!decoder) FilterStop("no memory for the JPEG-LS decoder");
  charls_frame_info info{};
  charls_interleave_mode interleave = charls::interleave_mode::none;
  if (frame.empty()) FilterStop("no JPEG-LS frame header");
  if (charls_jpegls_decoder_set_source_buffer(decoder.get(), frame.data(), frame.size()) != charls::jpegls_errc::success ||
      charls_jpegls_decoder_read_header(decoder.get()) != charls::jpegls_errc::success ||
      charls_jpegls_decoder_get_frame_info(decoder.get(), &info) != charls::jpegls_errc::success ||
      charls_jpegls_decoder_get_interleave_mode(decoder.get(), &interleave) != charls::jpegls_errc::success)
    FilterStop("no JPEG-LS frame header");
  if (info.width != uint32_t(ctx.Columns) || info.height != uint32_t(ctx.Rows) ||
      info.component_count != ctx.SamplesPerPixel)
    FilterStop("the JPEG-LS frame's size differs from the data set's");
  if (info.bits_per_sample < 2 || info.bits_per_sample > 16 || (ctx.SamplesPerPixel == 3 && info.bits_per_sample > 8))
    FilterStop(kRefusedLayout);
  // A run codes at most 2^15 samples in one bit: a frame claiming more than
  // that of its bytes is refused before anything is allocated.
  const int64_t samples = int64_t(ctx.Columns) * ctx.Rows * ctx.SamplesPerPixel;
  if (samples / 8 / 32768 > int64_t(frame.size())) FilterStop("JPEG-LS data too short for the picture");
  size_t size = 0;
  if (charls_jpegls_decoder_get_destination_size(decoder.get(), 0, &size) != charls::jpegls_errc::success)
    FilterStop("a JPEG-LS frame the decoder cannot take");
  const bool wide = info.bits_per_sample > 8;
  if (size != size_t(samples) * (wide ? 2 : 1)) FilterStop("a JPEG-LS frame the decoder cannot take");
  // The bound above lets a few kilobytes claim gigabytes (a run codes 2^15
  // samples a bit): the decoded frame is also held to the memory limit
  // before it is allocated.
  if (int64_t(size) > MaxInflated()) FilterStop("a JPEG-LS frame larger than the memory limit");
  TBytes out(size);
  const charls_jpegls_errc result = charls_jpegls_decoder_decode_to_buffer(decoder.get(), out.data(), size, 0);
  if (result != charls::jpegls_errc::success) FilterStop(charls_get_error_message(result));
  if (ctx.SamplesPerPixel == 3)
    return FillColour8(ctx, bitmap, out.data(), interleave == charls::interleave_mode::none, 0);
  if (!wide) return FillGrey8(ctx, bitmap, out.data());
  AllocateWide(ctx, bitmap);
  const size_t rowBytes = size_t(ctx.Columns) * 2;
  TRowProgress progress(*ctx.Progress);
  for (int y = 0; y < ctx.Rows; ++y) {
    std::memcpy(WideRow(bitmap, y), &out[size_t(y) * rowBytes], rowBytes);
    progress.Done(y + 1, ctx.Rows);
  }
  FinishWide(ctx, bitmap, std::min(ctx.BitsStored, 16), ctx.PixelRepresentation == 1);
}

// ---- JPEG 2000 ----

void DecodeJ2K(TDICOMContext& ctx, const TBytes& frame, TIEBitmap& bitmap) {
  TProgressRecord& pr = *ctx.Progress;
  // OpenJPEG would decode every sample of the area the code stream claims
  // before its size could be compared with the data set's.
  const jp2::TAreaBound within{uint32_t(ctx.Columns), uint32_t(ctx.Rows),
                               "a JPEG 2000 picture larger than the data set"};
  if (ctx.SamplesPerPixel != 1) {
    TIEMemStream s(frame.data(), int64_t(frame.size()));
    TIOParamsVals scratch(nullptr);
    ReadJ2000Stream(s, &bitmap, scratch, false, pr, &within);
    if (pr.Aborted()) return;
    if (bitmap.Width() != ctx.Columns || bitmap.Height() != ctx.Rows)
      FilterStop("the JPEG 2000 picture's size differs from the data set's");
    return;
  }
  // Grey keeps its precision: the samples map as native data does.
  const char* refusal = nullptr;
  jp2::TImagePtr image = jp2::DecodeImage(frame, refusal, within);
  if (!image) FilterStop(refusal ? refusal : "the JPEG 2000 data could not be decoded");
  if (image->numcomps < 1) FilterStop("a JPEG 2000 picture without components");
  const opj_image_comp_t& c = image->comps[0];
  if (!c.data || c.w != uint32_t(ctx.Columns) || c.h != uint32_t(ctx.Rows) || c.prec < 1 || c.prec > 16)
    FilterStop("the JPEG 2000 picture's size or precision differs from the data set's");
  const size_t pixels = size_t(c.w) * c.h;
  if (c.prec > 8 || ctx.BitsStored > 8) {
    // OpenJPEG keeps the samples within their precision: as 16-bit words,
    // signed or not, they come back whole.
    AllocateWide(ctx, bitmap);
    TRowProgress progress(*ctx.Progress);
    for (int y = 0; y < ctx.Rows; ++y) {
      uint16_t* row = WideRow(bitmap, y);
      const int32_t* in = c.data + size_t(y) * ctx.Columns;
      for (int x = 0; x < ctx.Columns; ++x) row[x] = uint16_t(in[x]);
      progress.Done(y + 1, ctx.Rows);
    }
    return FinishWide(ctx, bitmap, 16, c.sgnd != 0);
  }
  TBytes bytes(pixels);
  for (size_t i = 0; i < pixels; ++i) bytes[i] = static_cast<uint8_t>(c.data[i]);
  FillGrey8(ctx, bitmap, bytes.data());
}

// The bytes of frame `index` of native, or old unencapsulated compressed,
// pixel data at the stream position.
TBytes ReadPlainFrame(TDICOMContext& ctx, TSyntaxKind kind, int index) {
  TStream& s = *ctx.Stream;
  const int64_t start = s.Position();
  if (kind != tsNative) {
    // An old file keeps a compressed picture as a plain value.
    const int64_t length = ctx.PixelDataLength >= 0 ? ctx.PixelDataLength : ctx.StreamSize - start;
    if (start + length > ctx.StreamSize) FilterStop(kRefusedPastTheEnd);
    return s.ReadBytes(length);
  }
  const int64_t pixels = int64_t(ctx.Columns) * ctx.Rows;
  // Two pixels share one Cb and one Cr in 4:2:2 data: 2 bytes a pixel.
  const int64_t frameBits = ctx.SamplesPerPixel == 3 && ctx.BitsAllocated == 8 && IsSubsampled422(ctx)
                                ? (pixels + 1) / 2 * 32
                                : pixels * ctx.SamplesPerPixel * ctx.BitsAllocated;
  const int64_t frameBytes = (frameBits + 7) / 8;
  const int64_t at = start + int64_t(index) * frameBytes;
  if (at + frameBytes > ctx.StreamSize || frameBytes > ctx.StreamSize) FilterStop(kRefusedPastTheEnd);
  s.SetPosition(at);
  return s.ReadBytes(frameBytes);
}

}  // namespace

void DecodeDICOMImage(TDICOMContext& ctx) {
  TIOParamsVals& params = *ctx.Params;
  params.DicomValueOffset = 0;
  const int index = std::clamp(params.ImageIndex, 0, std::max(ctx.Frames - 1, 0));
  params.SetImageIndex(index);

  const TSyntaxKind kind = KindOf(ctx.TransferSyntax);
  if (ctx.Columns <= 0 || ctx.Rows <= 0) FilterStop("no columns or rows");
  if (ctx.SamplesPerPixel != 1 && ctx.SamplesPerPixel != 3) FilterStop("samples per pixel other than 1 or 3");
  if (ctx.BitsAllocated == 1 && (ctx.SamplesPerPixel != 1 || IsPalette(ctx))) FilterStop("1-bit pixel data other than grey");
  if (ctx.BitsAllocated < 1 || ctx.BitsAllocated > 16 || ctx.BitsStored < 1 || ctx.BitsStored > ctx.BitsAllocated)
    FilterStop("bits allocated or stored outside 1 to 16");

  TStream& s = *ctx.Stream;
  const int64_t start = s.Position();
  uint8_t first[4] = {0, 0, 0, 0};
  const bool peeked = s.ReadFull(first, 4) == 4;
  s.SetPosition(start);
  const bool encapsulated = peeked && first[0] == 0xFE && first[1] == 0xFF && first[2] == 0x00 && first[3] == 0xE0;
  TIEBitmap& bitmap = *ctx.Bitmap;

  if (ctx.BitsAllocated == 1) {
    // Frames follow each other bit after bit: frame k starts at bit k x rows x columns.
    if (encapsulated || kind != tsNative) FilterStop("1-bit pixel data in a compressed transfer syntax");
    const int64_t pixels = int64_t(ctx.Columns) * ctx.Rows;
    const int64_t firstBit = int64_t(index) * pixels;
    const int64_t from = firstBit / 8, to = (firstBit + pixels + 7) / 8;
    if (to > ctx.StreamSize - start) FilterStop(kRefusedPastTheEnd);
    s.SetPosition(start + from);
    const TBytes frame = s.ReadBytes(to - from);
    return FillOneBit(ctx, bitmap, frame, int(firstBit % 8));
  }
  if (encapsulated && kind == tsNative) FilterStop("encapsulated pixel data in a transfer syntax the reader does not know");
  if (!encapsulated && kind == tsNative && ctx.SamplesPerPixel == 1 && ctx.BitsStored > 8 && ctx.BitsAllocated == 16) {
    const int64_t frameBytes = int64_t(ctx.Columns) * ctx.Rows * 2;
    const int64_t at = start + int64_t(index) * frameBytes;
    if (at + frameBytes > ctx.StreamSize || frameBytes > ctx.StreamSize) FilterStop(kRefusedPastTheEnd);
    s.SetPosition(at);
    return ReadNativeWide(ctx, bitmap);
  }
  const TBytes frame = encapsulated ? ReadEncapsulatedFrame(ctx, index) : ReadPlainFrame(ctx, kind, index);
  switch (kind) {
    case tsNative: return DecodeNative(ctx, frame, bitmap);
    case tsRLE: return DecodeRLE(ctx, frame, bitmap);
    case tsJpeg: return DecodeJpeg(ctx, frame, bitmap);
    case tsLossless: return DecodeLossless(ctx, frame, bitmap);
    case tsJ2K: return DecodeJ2K(ctx, frame, bitmap);
    case tsJpegLS: return DecodeJpegLS(ctx, frame, bitmap);
  }
}
