#include "imaging/io/lossless_jpeg.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/jpeg_segments.h"
#include "imaging/io/io_types.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/byte_order.h"

namespace {

// Huffman tables of the lossless process carry difference categories 0 to 16.
constexpr int kMaxSymbols = 17;

// Most differences of a picture take a short code and few extra bits: one
// lookup of the next kLookBits bits resolves code and value together.
constexpr int kLookBits = 11;
// A lookup entry: 0 for a code longer than kLookBits; else bits 0 to 4 give
// the bits to drop. With kCodeOnly set only the code fits (its extra bits do
// not) and bits 8 to 15 hold the symbol; without it bits 8 up hold the
// difference itself, signed.
constexpr int32_t kCodeOnly = 0x20;

// The difference that `symbol` extra bits of value v stand for (T.81 F.2.2.1).
inline int32_t Extend(uint32_t v, int symbol) {
  if (symbol == 0) return 0;
  if (symbol == 16) return 32768;
  return v >= (1u << (symbol - 1)) ? static_cast<int32_t>(v) : static_cast<int32_t>(v) - ((1 << symbol) - 1);
}

struct THuffmanTable {
  bool defined = false;
  std::array<int32_t, 1 << kLookBits> look{};
  // Longer codes, length by length: the largest code of each length (-1: none)
  // and what to add to a code of that length to find its symbol's index.
  std::array<int32_t, 18> maxCode{};
  std::array<int32_t, 17> valueOffset{};
  std::array<uint8_t, kMaxSymbols> symbols{};
  // A code that matches none of the table's takes its last symbol and is as
  // long as its longest code (8 bits at least).
  uint8_t lastSymbol = 0;
  int longest = 8;
};

// The lookup entries of one code of `length` bits.
void FillLook(THuffmanTable& t, int32_t code, int length, int symbol) {
  const int extra = symbol == 16 ? 0 : symbol;
  if (length + extra <= kLookBits) {
    const int free = kLookBits - length - extra;
    for (uint32_t v = 0; v < (1u << extra); ++v) {
      const int32_t entry = Extend(v, symbol) * 256 + length + extra;
      const uint32_t first = ((uint32_t(code) << extra) | v) << free;
      std::fill_n(t.look.begin() + first, size_t(1) << free, entry);
    }
    return;
  }
  const int free = kLookBits - length;
  std::fill_n(t.look.begin() + (uint32_t(code) << free), size_t(1) << free, symbol * 256 + kCodeOnly + length);
}

// Builds the canonical codes: within a length codes count up, and the next
// length doubles the code. A set of counts that runs out of codes is refused.
bool BuildTable(const uint8_t counts[16], const uint8_t* symbols, int symbolCount, THuffmanTable& t) {
  t = THuffmanTable{};
  std::copy(symbols, symbols + symbolCount, t.symbols.begin());
  int32_t code = 0;
  int k = 0;
  for (int length = 1; length <= 16; ++length) {
    const int n = counts[length - 1];
    t.valueOffset[length] = k - code;
    for (int i = 0; i < n; ++i, ++k, ++code) {
      if (code >= (1 << length)) return false;
      if (length <= kLookBits) FillLook(t, code, length, t.symbols[size_t(k)]);
    }
    t.maxCode[length] = n > 0 ? code - 1 : -1;
    code <<= 1;
  }
  t.maxCode[17] = 0x7FFFFFFF;
  if (symbolCount > 0) t.lastSymbol = t.symbols[size_t(symbolCount - 1)];
  for (int length = 16; length > 8; --length)
    if (counts[length - 1] != 0) {
      t.longest = length;
      break;
    }
  t.defined = true;
  return true;
}

// Entropy-coded bits, most significant first, with FF 00 read as FF. A
// marker ends the data: the bits after it read as zeros but may not be used,
// so a decode that needs them fails instead of reading beyond its data.
class TBitReader {
public:
  TBitReader(const uint8_t* data, const uint8_t* end) : FNext(data), FEnd(end) {}

  // At least 32 bits ready: the longest difference (a 16-bit code and 16
  // extra bits) then needs no refill.
  void Ready32() {
    if (FBits < 32) Fill();
  }
  // The next n bits (n up to 32, with Ready32 before).
  uint32_t Peek(int n) const { return static_cast<uint32_t>(FAcc >> (FBits - n)) & uint32_t((uint64_t(1) << n) - 1); }
  bool Skip(int n) {
    if (n > FBits - FPad) return false;
    FBits -= n;
    return true;
  }
  // Drops what is buffered and goes on after the next restart marker.
  bool Restart() {
    FAcc = 0, FBits = 0, FPad = 0, FMarker = false;
    while (FNext + 1 < FEnd) {
      if (FNext[0] == 0xFF && FNext[1] >= 0xD0 && FNext[1] <= 0xD7) {
        FNext += 2;
        return true;
      }
      ++FNext;
    }
    return false;
  }
  const uint8_t* Next() const { return FNext; }

private:
  void Fill() {
    // Whole bytes at once while none of them is FF (stuffing or a marker),
    // which is nearly always.
    if (!FMarker && FEnd - FNext >= 8) {
      const int n = (63 - FBits) >> 3;
      const uint64_t word = ReadBE64(FNext);
      // FF bytes of the word are zero bytes of its complement; the bytes
      // after the first n are made non-zero so they do not count.
      const uint64_t x = ~word | ((uint64_t(1) << (64 - 8 * n)) - 1);
      if (((x - 0x0101010101010101u) & ~x & 0x8080808080808080u) == 0) {
        FAcc = FAcc << (8 * n) | word >> (64 - 8 * n);
        FBits += 8 * n;
        FNext += n;
        return;
      }
    }
    while (FBits <= 56) {
      uint8_t b = 0;
      if (!FMarker && FNext < FEnd) {
        b = *FNext;
        if (b == 0xFF) {
          if (FNext + 1 < FEnd && FNext[1] == 0) {
            FNext += 2;
          } else {
            FMarker = true;
            continue;
          }
        } else {
          ++FNext;
        }
      } else {
        FPad += 8;
      }
      FAcc = FAcc << 8 | b;
      FBits += 8;
    }
  }

  const uint8_t* FNext;
  const uint8_t* FEnd;
  uint64_t FAcc = 0;
  int FBits = 0;  // bits in FAcc
  int FPad = 0;   // of them, zeros put after the end of the data
  bool FMarker = false;
};

// A difference the lookup does not resolve whole: a code longer than
// kLookBits bits, or one whose extra bits reach past them.
[[gnu::noinline]] bool DecodeLongDifference(TBitReader& bits, const THuffmanTable& t, int32_t entry, int32_t& diff) {
  int length, symbol;
  if (entry != 0) {
    length = entry & 31;
    symbol = (entry >> 8) & 0xFF;
  } else {
    const uint32_t look = bits.Peek(16);
    int32_t code = 0;
    for (length = kLookBits + 1; length <= t.longest; ++length) {
      code = static_cast<int32_t>(look >> (16 - length));
      if (code <= t.maxCode[length]) break;
    }
    // Damaged data: no code matches. Decoding goes on with the last symbol.
    if (length > t.longest) symbol = t.lastSymbol, length = t.longest;
    else symbol = t.symbols[static_cast<size_t>(code + t.valueOffset[length])];
  }
  if (!bits.Skip(length)) return false;
  const int extra = symbol == 16 ? 0 : symbol;
  const uint32_t v = extra == 0 ? 0 : bits.Peek(extra);
  if (!bits.Skip(extra)) return false;
  diff = Extend(v, symbol);
  return true;
}

// One difference: its code and extra bits by one lookup where they fit.
[[gnu::always_inline]] inline bool DecodeDifference(TBitReader& bits, const THuffmanTable& t, int32_t& diff) {
  bits.Ready32();
  const int32_t entry = t.look[bits.Peek(kLookBits)];
  if (entry == 0 || (entry & kCodeOnly) != 0) [[unlikely]]
    return DecodeLongDifference(bits, t, entry, diff);
  diff = entry >> 8;
  return bits.Skip(entry & 31);
}

struct TScan {
  TLosslessJpegFrame frame;
  bool lossless = false;
  int predictor = 0, pointTransform = 0, restartInterval = 0;
  std::array<int, 4> tableOf{};  // per frame component
  const uint8_t* data = nullptr;  // entropy-coded data
};

// Walks the markers up to the first scan. Tables are kept by their
// identifier, and the scan's selectors pick them.
bool ReadHeaders(const uint8_t* p, const uint8_t* end, TScan& scan, std::array<THuffmanTable, 4>& tables,
                 const char*& reason) {
  if (end - p < 4 || p[0] != 0xFF || p[1] != 0xD8) return reason = "no start of image", false;
  bool haveFrame = false, found = false;
  std::array<int, 4> componentIds{};
  const char* refusal = nullptr;
  const auto refuse = [&](const char* why) {
    refusal = why;
    return false;
  };
  const TJpegWalk walk = WalkJpegSegments(p + 2, size_t(end - p - 2), [&](const TJpegSegment& segment) {
    const uint8_t code = segment.Marker;
    if (segment.Length == 0) return true;  // a standalone marker; an EOI ends the walk
    if (segment.Cut()) return refuse("a marker segment past the end of the fragment");
    const uint8_t* s = segment.Payload;
    const uint8_t* segmentEnd = s + segment.PayloadSize;
    if (IsJpegFrameMarker(code)) {
      if (haveFrame) return refuse("a second frame header");
      if (segmentEnd - s < 6) return refuse("a short frame header");
      haveFrame = true;
      scan.lossless = code == jmSOF3;
      scan.frame.Precision = s[0];
      scan.frame.Lines = ReadBE16(s + 1);
      scan.frame.Samples = ReadBE16(s + 3);
      scan.frame.Components = s[5];
      if (scan.frame.Components < 1 || scan.frame.Components > 4 || segmentEnd - s < 6 + 3 * scan.frame.Components)
        return refuse("a frame header with a bad component count");
      for (int c = 0; c < scan.frame.Components; ++c) {
        componentIds[c] = s[6 + 3 * c];
        // Interleaved components of other sampling factors code blocks of
        // samples per unit, which DICOM never stores; they are refused, not
        // decoded in the wrong order.
        if (scan.frame.Components > 1 && s[7 + 3 * c] != 0x11)
          return refuse("components with sampling factors other than 1 x 1");
      }
    } else if (code == jmDHT) {
      while (segmentEnd - s >= 17) {
        const int id = s[0] & 0x0F, tableClass = s[0] >> 4;
        if (tableClass > 1 || id > 3) return refuse("a Huffman table with a bad class or identifier");
        uint8_t counts[16];
        int total = 0;
        for (int i = 0; i < 16; ++i) total += counts[i] = s[1 + i];
        if (segmentEnd - s < 17 + total) return refuse("a Huffman table past its segment");
        // Writers that share their tables with the DCT processes (ffmpeg)
        // add AC tables, which a lossless scan never uses.
        if (tableClass == 1) {
          s += 17 + total;
          continue;
        }
        if (total > kMaxSymbols) return refuse("a Huffman table with more than 17 codes");
        for (int i = 0; i < total; ++i)
          if (s[17 + i] > 16) return refuse("a Huffman symbol above 16");
        if (!BuildTable(counts, s + 17, total, tables[id])) return refuse("a Huffman table with too many codes of a length");
        s += 17 + total;
      }
    } else if (code == jmDRI) {
      if (segmentEnd - s < 2) return refuse("a short restart interval segment");
      scan.restartInterval = ReadBE16(s);
    } else if (code == jmSOS) {
      if (!haveFrame) return refuse("a scan before the frame header");
      if (!scan.lossless) return refuse("not a lossless Huffman-coded frame");
      if (segmentEnd - s < 1) return refuse("a short scan header");
      const int ns = s[0];
      if (ns != scan.frame.Components || segmentEnd - s < 1 + 2 * ns + 3)
        return refuse("a scan that does not hold every component");
      // Each component once: a component named twice would leave another
      // without a table of its own.
      std::array<bool, 4> named{};
      for (int i = 0; i < ns; ++i) {
        const uint8_t id = s[1 + 2 * i];
        int c = 0;
        while (c < scan.frame.Components && componentIds[c] != id) ++c;
        if (c == scan.frame.Components) c = i;  // an unknown id: take the scan's order
        if (named[size_t(c)]) return refuse("a scan that does not name each component once");
        named[size_t(c)] = true;
        const int table = s[2 + 2 * i] >> 4;
        if (table > 3 || !tables[table].defined) return refuse("a scan selecting a Huffman table that is not there");
        scan.tableOf[c] = table;
      }
      scan.predictor = s[1 + 2 * ns];
      scan.pointTransform = s[3 + 2 * ns] & 0x0F;
      scan.data = segmentEnd;
      found = true;
      return false;
    }
    return true;
  });
  if (found) return true;
  if (refusal) return reason = refusal, false;
  switch (walk.End) {
    case jweEndOfImage: return reason = "the image ends before its scan", false;
    case jweNoMarker: return reason = "a byte other than FF where a marker was expected", false;
    case jweShortLength:
    case jwePastData: return reason = "a marker segment past the end of the fragment", false;
    default: return reason = "the fragment ends before the scan", false;
  }
}

// The prediction of predictor p from the left (a), above (b) and above-left (c).
template <int P>
[[gnu::always_inline]] inline int32_t Predict(int32_t a, int32_t b, int32_t c) {
  if constexpr (P == 1) return a;
  else if constexpr (P == 2) return b;
  else if constexpr (P == 3) return c;
  else if constexpr (P == 4) return a + b - c;
  else if constexpr (P == 5) return a + ((b - c) >> 1);
  else if constexpr (P == 6) return b + ((a - c) >> 1);
  else return (a + b) >> 1;
}

// Every position of a row after the first, by predictor P (the first row of
// a restart interval predicts from the left: P = 1). NF is the component
// count where the compiler may know it (1), else 0 and nf gives it. Samples
// are int32_t in rows handed out, uint16_t where they are decoded in place.
template <int P, int NF, class T>
bool DecodeRowRest(TBitReader& reader, const THuffmanTable* const* table, int width, int nf, const T* previous,
                   T* current) {
  // A copy of the reader stays in registers through the row.
  TBitReader bits = reader;
  const int n = NF != 0 ? NF : nf;
  const size_t end = size_t(width) * size_t(n);
  bool ok = true;
  if constexpr (NF == 1) {
    const THuffmanTable& t = *table[0];
    for (size_t k = 1; k < end; ++k) {
      int32_t diff;
      if (!DecodeDifference(bits, t, diff)) {
        ok = false;
        break;
      }
      current[k] = static_cast<T>((Predict<P>(current[k - 1], previous[k], previous[k - 1]) + diff) & 0xFFFF);
    }
  } else {
    for (size_t i = size_t(n); i < end && ok; i += size_t(n))
      for (int c = 0; c < n; ++c) {
        int32_t diff;
        if (!DecodeDifference(bits, *table[c], diff)) {
          ok = false;
          break;
        }
        const size_t k = i + size_t(c);
        current[k] = static_cast<T>((Predict<P>(current[k - n], previous[k], previous[k - n]) + diff) & 0xFFFF);
      }
  }
  reader = bits;
  return ok;
}

template <class T>
using TRowRest = bool (*)(TBitReader&, const THuffmanTable* const*, int, int, const T*, T*);

template <int NF, class T>
TRowRest<T> RowRestOf(int predictor) {
  static constexpr TRowRest<T> kRest[7] = {DecodeRowRest<1, NF, T>, DecodeRowRest<2, NF, T>, DecodeRowRest<3, NF, T>,
                                               DecodeRowRest<4, NF, T>, DecodeRowRest<5, NF, T>, DecodeRowRest<6, NF, T>,
                                               DecodeRowRest<7, NF, T>};
  return kRest[std::clamp(predictor, 1, 7) - 1];
}

// Decodes the scan row by row: row y (samples x components values,
// components side by side, before the point transform) goes where rowAt(y)
// says, then done(y, row) sees it. A row predicts from the one decoded before
// it, which must stay as written until the next row is done. Restart
// intervals are whole rows (CheckScan), so what predicts is decided once a
// row: the first position from the initial value after a restart, else from
// above; the rest from the left in an interval's first row, else by the
// scan's predictor.
template <class T, class TRowAt, class TRowDone>
bool DecodeRows(const TScan& scan, const std::array<THuffmanTable, 4>& tables, const uint8_t* end,
                TProgressRecord& progress, const uint8_t* start, const char*& reason, TRowAt&& rowAt,
                TRowDone&& done) {
  const int width = scan.frame.Samples, height = scan.frame.Lines, nf = scan.frame.Components;
  const int32_t initial = 1 << (scan.frame.Precision - scan.pointTransform - 1);
  TBitReader bits(scan.data, end);
  const THuffmanTable* table[4];
  for (int c = 0; c < nf; ++c) table[c] = &tables[scan.tableOf[c]];
  using TRest = TRowRest<T>;
  const TRest fromLeft = nf == 1 ? RowRestOf<1, T>(1) : RowRestOf<0, T>(1);
  const TRest byPredictor = nf == 1 ? RowRestOf<1, T>(scan.predictor) : RowRestOf<0, T>(scan.predictor);
  // Pixels left in the restart interval.
  int64_t toRestart = scan.restartInterval;
  bool intervalFirstRow = true;
  const double total = static_cast<double>(end - start);
  int lastPercent = -1;
  const T* previous = nullptr;
  for (int y = 0; y < height; ++y) {
    if (scan.restartInterval != 0 && toRestart == 0) {
      if (!bits.Restart()) return reason = "a restart marker is missing", false;
      toRestart = scan.restartInterval;
      intervalFirstRow = true;
    }
    T* current = rowAt(y);
    for (int c = 0; c < nf; ++c) {
      int32_t diff;
      if (!DecodeDifference(bits, *table[c], diff)) return reason = "the coded data is damaged or ends early", false;
      current[c] = static_cast<T>(((intervalFirstRow ? initial : int32_t(previous[c])) + diff) & 0xFFFF);
    }
    // The first row of an interval predicts from the left only: previous is not read.
    const TRest rest = intervalFirstRow ? fromLeft : byPredictor;
    if (!rest(bits, table, width, nf, intervalFirstRow ? current : previous, current))
      return reason = "the coded data is damaged or ends early", false;
    if (scan.restartInterval != 0) toRestart -= width;
    done(y, current);
    previous = current;
    intervalFirstRow = false;
    if (progress.ProgressEvent) {
      const int percent = static_cast<int>((bits.Next() - start) / total * 100);
      if (percent != lastPercent) progress.Report(lastPercent = percent);
    }
  }
  return true;
}

// Rows decoded into two scratch rows taking turns, each handed to row(y, values).
template <class TRowSink>
bool DecodeRowsHandedOut(const TScan& scan, const std::array<THuffmanTable, 4>& tables, const uint8_t* end,
                         TProgressRecord& progress, const uint8_t* start, const char*& reason, TRowSink&& row) {
  const size_t rowSamples = size_t(scan.frame.Samples) * scan.frame.Components;
  std::vector<int32_t> rows[2] = {std::vector<int32_t>(rowSamples), std::vector<int32_t>(rowSamples)};
  return DecodeRows<int32_t>(scan, tables, end, progress, start, reason, [&](int y) { return rows[y & 1].data(); },
                             row);
}

// The frame and scan rules every caller shares.
bool CheckScan(const TScan& scan, const char*& reason) {
  const TLosslessJpegFrame& f = scan.frame;
  if (f.Precision < 2 || f.Precision > 16) return reason = "a sample precision outside 2 to 16 bits", false;
  if (scan.predictor < 1 || scan.predictor > 7) return reason = "a predictor outside 1 to 7", false;
  if (scan.pointTransform >= f.Precision) return reason = "a point transform not below the precision", false;
  if (f.Samples < 1 || f.Lines < 1) return reason = "an empty frame", false;
  // The prediction across a restart needs whole rows: an interval that ends
  // inside a row has no defined row above to go on from.
  if (scan.restartInterval != 0 && scan.restartInterval % f.Samples != 0)
    return reason = "a restart interval that is not a whole number of rows", false;
  return true;
}

// Stores each row, shifted left by the point transform, where rowAt(y) says.
// One decoded row into the caller's samples, shifted back by the point
// transform. A function of its own, so that this loop, which every row of
// every caller runs, is laid out the same whatever the callers around it.
template <class T>
[[gnu::noinline]] void StoreRow(T* __restrict row, const int32_t* __restrict values, size_t count, int pt) {
  constexpr uint32_t mask = sizeof(T) == 1 ? 0xFF : 0xFFFF;
  for (size_t i = 0; i < count; ++i) row[i] = static_cast<T>((uint32_t(values[i]) << pt) & mask);
}

// When the rows stay put (one buffer of the caller's), 16-bit samples without
// a point transform are decoded where they belong; the rest, and any row
// that may move or be dropped once the next is asked for (a file-backed
// bitmap maps one row at a time), pass through a scratch row.
template <class T, bool RowsStay, class TRowAt>
bool DecodeInto(const TScan& scan, const std::array<THuffmanTable, 4>& tables, const uint8_t* data, size_t size,
                TRowAt&& rowAt, TProgressRecord& progress, const char*& reason) {
  const size_t rowSamples = size_t(scan.frame.Samples) * scan.frame.Components;
  const int pt = scan.pointTransform;
  if constexpr (sizeof(T) == 2 && RowsStay) {
    if (pt == 0)
      return DecodeRows<uint16_t>(scan, tables, data + size, progress, data, reason, rowAt, [](int, const uint16_t*) {});
  }
  return DecodeRowsHandedOut(scan, tables, data + size, progress, data, reason, [&](int y, const int32_t* values) {
    StoreRow(rowAt(y), values, rowSamples, pt);
  });
}

// Reads and checks the headers of a fragment the caller will decode.
bool StartDecode(const uint8_t* data, size_t size, TScan& scan, std::array<THuffmanTable, 4>& tables,
                 const char*& reason, TLosslessJpegFrame* frame) {
  if (size < 32) return reason = "a lossless JPEG fragment under 32 bytes", false;
  if (!ReadHeaders(data, data + size, scan, tables, reason)) return false;
  if (frame) *frame = scan.frame;
  return CheckScan(scan, reason);
}

// A decoder's result: null when it ran through, else its reason.
const char* ReasonOf(bool decoded, const char* reason) {
  if (decoded) return nullptr;
  return reason != nullptr ? reason : "the coded data is damaged or ends early";
}

}  // namespace

bool ReadLosslessJpegFrame(const uint8_t* data, size_t size, TLosslessJpegFrame& frame) {
  TScan scan;
  std::array<THuffmanTable, 4> tables;
  const char* reason = nullptr;
  if (!ReadHeaders(data, data + size, scan, tables, reason)) return false;
  frame = scan.frame;
  return true;
}

const char* DecodeLosslessJPEGRows(const uint8_t* data, size_t size, TProgressRecord& progress,
                                   const TLosslessJpegRow& row, TLosslessJpegFrame* frame) {
  TScan scan;
  std::array<THuffmanTable, 4> tables;
  const char* reason = nullptr;
  if (!ReadHeaders(data, data + size, scan, tables, reason)) return ReasonOf(false, reason);
  if (frame) *frame = scan.frame;
  if (!CheckScan(scan, reason)) return ReasonOf(false, reason);
  const bool decoded = DecodeRowsHandedOut(scan, tables, data + size, progress, data, reason, row);
  return ReasonOf(decoded, reason);
}

namespace {

bool DecodeIntoBuffer(const uint8_t* data, size_t size, uint16_t* buffer16, uint8_t* buffer8, size_t capacity,
                      TProgressRecord& progress, const char*& reason, TLosslessJpegFrame* frame) {
  TScan scan;
  std::array<THuffmanTable, 4> tables;
  if (!StartDecode(data, size, scan, tables, reason, frame)) return false;
  const TLosslessJpegFrame& f = scan.frame;
  if (uint64_t(f.Samples) * f.Lines * f.Components > capacity) return reason = "a frame larger than the picture", false;
  if (buffer8 == nullptr && buffer16 == nullptr) return reason = "no buffer", false;
  if (buffer16 == nullptr && f.Precision > 8) return reason = "a precision above 8 bits for an 8-bit picture", false;
  const size_t rowSamples = size_t(f.Samples) * f.Components;
  if (buffer16 != nullptr)
    return DecodeInto<uint16_t, true>(scan, tables, data, size,
                                      [&](int y) { return buffer16 + size_t(y) * rowSamples; }, progress, reason);
  return DecodeInto<uint8_t, true>(scan, tables, data, size, [&](int y) { return buffer8 + size_t(y) * rowSamples; },
                                   progress, reason);
}

bool DecodeIntoRows(const uint8_t* data, size_t size, const TLosslessJpegRowAt16& rowAt16,
                    const TLosslessJpegRowAt8& rowAt8, size_t rowCapacity, int rows, TProgressRecord& progress,
                    const char*& reason, TLosslessJpegFrame* frame) {
  TScan scan;
  std::array<THuffmanTable, 4> tables;
  if (!StartDecode(data, size, scan, tables, reason, frame)) return false;
  const TLosslessJpegFrame& f = scan.frame;
  if (uint64_t(f.Samples) * f.Components > rowCapacity || f.Lines > rows)
    return reason = "a frame larger than the picture", false;
  if (!rowAt8 && !rowAt16) return reason = "no buffer", false;
  if (!rowAt16 && f.Precision > 8) return reason = "a precision above 8 bits for an 8-bit picture", false;
  if (rowAt16) return DecodeInto<uint16_t, false>(scan, tables, data, size, rowAt16, progress, reason);
  return DecodeInto<uint8_t, false>(scan, tables, data, size, rowAt8, progress, reason);
}

}  // namespace

const char* DecodeLosslessJPEG(const uint8_t* data, size_t size, uint16_t* buffer16, uint8_t* buffer8,
                               size_t capacity, TProgressRecord& progress, TLosslessJpegFrame* frame) {
  const char* reason = nullptr;
  const bool decoded = DecodeIntoBuffer(data, size, buffer16, buffer8, capacity, progress, reason, frame);
  return ReasonOf(decoded, reason);
}

const char* DecodeLosslessJPEGToRows(const uint8_t* data, size_t size, const TLosslessJpegRowAt16& rowAt16,
                                     const TLosslessJpegRowAt8& rowAt8, size_t rowCapacity, int rows,
                                     TProgressRecord& progress, TLosslessJpegFrame* frame) {
  const char* reason = nullptr;
  const bool decoded = DecodeIntoRows(data, size, rowAt16, rowAt8, rowCapacity, rows, progress, reason, frame);
  return ReasonOf(decoded, reason);
}

const char* DecodeLosslessJPEG(TStream& stream, uint16_t* buffer16, uint8_t* buffer8, size_t capacity,
                               TProgressRecord& progress, int64_t fragmentLength, TLosslessJpegFrame* frame) {
  const int64_t left = stream.Remaining();
  if (fragmentLength <= 0 || fragmentLength > left) fragmentLength = left;
  if (fragmentLength < 32) return "a lossless JPEG fragment under 32 bytes";
  const std::vector<uint8_t> bytes = stream.ReadBytes(fragmentLength);
  return DecodeLosslessJPEG(bytes.data(), bytes.size(), buffer16, buffer8, capacity, progress, frame);
}
