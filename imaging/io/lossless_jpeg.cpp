#include "imaging/io/lossless_jpeg.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "imaging/io/io_types.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/byte_order.h"

namespace {

// Huffman tables of the lossless process carry difference categories 0 to 16.
constexpr int kMaxSymbols = 17;

struct THuffmanTable {
  bool defined = false;
  // Codes of up to 8 bits resolve by one lookup of the next 8 bits: the code
  // length (0: longer code) and the symbol.
  std::array<uint8_t, 256> lookLength{};
  std::array<uint8_t, 256> lookSymbol{};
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
      if (length <= 8) {
        const int first = code << (8 - length), span = 1 << (8 - length);
        for (int j = 0; j < span; ++j) {
          t.lookLength[first + j] = static_cast<uint8_t>(length);
          t.lookSymbol[first + j] = t.symbols[k];
        }
      }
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

  bool Peek16(uint32_t& v) {
    if (FBits < 16) Fill();
    v = static_cast<uint32_t>(FAcc >> (FBits - 16)) & 0xFFFF;
    return true;
  }
  bool Skip(int n) {
    if (n > FBits - FPad) return false;
    FBits -= n;
    return true;
  }
  bool Bits(int n, uint32_t& v) {
    if (n == 0) {
      v = 0;
      return true;
    }
    if (FBits < n) Fill();
    if (n > FBits - FPad) return false;
    FBits -= n;
    v = static_cast<uint32_t>(FAcc >> FBits) & ((1u << n) - 1);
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

// One difference: its category by the table, then that many bits.
[[gnu::always_inline]] inline bool DecodeDifference(TBitReader& bits, const THuffmanTable& t, int32_t& diff) {
  uint32_t look;
  bits.Peek16(look);
  int length = t.lookLength[look >> 8];
  int symbol;
  if (length != 0) {
    symbol = t.lookSymbol[look >> 8];
  } else {
    length = 9;
    int32_t code = static_cast<int32_t>(look >> 7);
    while (code > t.maxCode[length]) {
      if (++length > t.longest) break;
      code = static_cast<int32_t>(look >> (16 - length));
    }
    // Damaged data: no code matches. Decoding goes on with the last symbol.
    if (length > t.longest) symbol = t.lastSymbol, length = t.longest;
    else symbol = t.symbols[static_cast<size_t>(code + t.valueOffset[length])];
  }
  if (!bits.Skip(length)) return false;
  if (symbol == 0) {
    diff = 0;
  } else if (symbol == 16) {
    diff = 32768;
  } else {
    uint32_t v;
    if (!bits.Bits(symbol, v)) return false;
    diff = v >= (1u << (symbol - 1)) ? static_cast<int32_t>(v) : static_cast<int32_t>(v) - ((1 << symbol) - 1);
  }
  return true;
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
  p += 2;
  bool haveFrame = false;
  std::array<int, 4> componentIds{};
  while (true) {
    if (end - p < 2) return reason = "the fragment ends before the scan", false;
    if (p[0] != 0xFF) return reason = "a byte other than FF where a marker was expected", false;
    const uint8_t code = p[1];
    p += 2;
    if (code == 0xFF) {  // fill byte before a marker
      --p;
      continue;
    }
    if (code == 0x00 || code == 0x01 || (code >= 0xD0 && code <= 0xD7)) continue;
    if (code == 0xD9) return reason = "the image ends before its scan", false;
    if (end - p < 2) return reason = "a marker segment past the end of the fragment", false;
    const int length = ReadBE16(p);
    if (length < 2 || length > end - p) return reason = "a marker segment past the end of the fragment", false;
    const uint8_t* s = p + 2;
    const uint8_t* segmentEnd = p + length;
    p = segmentEnd;
    if (code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC) {
      if (haveFrame) return reason = "a second frame header", false;
      if (segmentEnd - s < 6) return reason = "a short frame header", false;
      haveFrame = true;
      scan.lossless = code == 0xC3;
      scan.frame.Precision = s[0];
      scan.frame.Lines = ReadBE16(s + 1);
      scan.frame.Samples = ReadBE16(s + 3);
      scan.frame.Components = s[5];
      if (scan.frame.Components < 1 || scan.frame.Components > 4 || segmentEnd - s < 6 + 3 * scan.frame.Components)
        return reason = "a frame header with a bad component count", false;
      for (int c = 0; c < scan.frame.Components; ++c) {
        componentIds[c] = s[6 + 3 * c];
        // Interleaved components of other sampling factors code blocks of
        // samples per unit, which DICOM never stores; they are refused, not
        // decoded in the wrong order.
        if (scan.frame.Components > 1 && s[7 + 3 * c] != 0x11)
          return reason = "components with sampling factors other than 1 x 1", false;
      }
    } else if (code == 0xC4) {
      while (segmentEnd - s >= 17) {
        const int id = s[0] & 0x0F, tableClass = s[0] >> 4;
        if (tableClass > 1 || id > 3) return reason = "a Huffman table with a bad class or identifier", false;
        uint8_t counts[16];
        int total = 0;
        for (int i = 0; i < 16; ++i) total += counts[i] = s[1 + i];
        if (segmentEnd - s < 17 + total) return reason = "a Huffman table past its segment", false;
        // Writers that share their tables with the DCT processes (ffmpeg)
        // add AC tables, which a lossless scan never uses.
        if (tableClass == 1) {
          s += 17 + total;
          continue;
        }
        if (total > kMaxSymbols) return reason = "a Huffman table with more than 17 codes", false;
        for (int i = 0; i < total; ++i)
          if (s[17 + i] > 16) return reason = "a Huffman symbol above 16", false;
        if (!BuildTable(counts, s + 17, total, tables[id])) return reason = "a Huffman table with too many codes of a length", false;
        s += 17 + total;
      }
    } else if (code == 0xDD) {
      if (segmentEnd - s < 2) return reason = "a short restart interval segment", false;
      scan.restartInterval = ReadBE16(s);
    } else if (code == 0xDA) {
      if (!haveFrame) return reason = "a scan before the frame header", false;
      if (!scan.lossless) return reason = "not a lossless Huffman-coded frame", false;
      if (segmentEnd - s < 1) return reason = "a short scan header", false;
      const int ns = s[0];
      if (ns != scan.frame.Components || segmentEnd - s < 1 + 2 * ns + 3)
        return reason = "a scan that does not hold every component", false;
      for (int i = 0; i < ns; ++i) {
        const uint8_t id = s[1 + 2 * i];
        int c = 0;
        while (c < scan.frame.Components && componentIds[c] != id) ++c;
        if (c == scan.frame.Components) c = i;  // an unknown id: take the scan's order
        const int table = s[2 + 2 * i] >> 4;
        if (table > 3 || !tables[table].defined) return reason = "a scan selecting a Huffman table that is not there", false;
        scan.tableOf[c] = table;
      }
      scan.predictor = s[1 + 2 * ns];
      scan.pointTransform = s[3 + 2 * ns] & 0x0F;
      scan.data = segmentEnd;
      return true;
    }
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
// a restart interval predicts from the left: P = 1).
template <int P>
bool DecodeRowRest(TBitReader& bits, const THuffmanTable* const* table, int width, int nf, const int32_t* previous,
                   int32_t* current) {
  const size_t end = size_t(width) * nf;
  for (size_t i = size_t(nf); i < end; i += size_t(nf))
    for (int c = 0; c < nf; ++c) {
      int32_t diff;
      if (!DecodeDifference(bits, *table[c], diff)) return false;
      const size_t k = i + size_t(c);
      current[k] = (Predict<P>(current[k - nf], previous[k], previous[k - nf]) + diff) & 0xFFFF;
    }
  return true;
}

// Decodes the scan row by row; each row (samples x components values,
// components side by side, before the point transform) goes to row(y, values).
// Restart intervals are whole rows (CheckScan), so what predicts is decided
// once a row: the first position from the initial value after a restart, else
// from above; the rest from the left in an interval's first row, else by the
// scan's predictor.
template <class TRowSink>
bool DecodeRows(const TScan& scan, const std::array<THuffmanTable, 4>& tables, const uint8_t* end,
                TProgressRecord& progress, const uint8_t* start, const char*& reason, TRowSink&& row) {
  const int width = scan.frame.Samples, height = scan.frame.Lines, nf = scan.frame.Components;
  const int pt = scan.pointTransform, predictor = scan.predictor;
  const size_t rowSamples = size_t(width) * nf;
  const int32_t initial = 1 << (scan.frame.Precision - pt - 1);
  std::vector<int32_t> previous(rowSamples), current(rowSamples);
  TBitReader bits(scan.data, end);
  const THuffmanTable* table[4];
  for (int c = 0; c < nf; ++c) table[c] = &tables[scan.tableOf[c]];
  using TRest = bool (*)(TBitReader&, const THuffmanTable* const*, int, int, const int32_t*, int32_t*);
  static constexpr TRest kRest[7] = {DecodeRowRest<1>, DecodeRowRest<2>, DecodeRowRest<3>, DecodeRowRest<4>,
                                     DecodeRowRest<5>, DecodeRowRest<6>, DecodeRowRest<7>};
  const TRest byPredictor = kRest[std::clamp(predictor, 1, 7) - 1];
  // Pixels left in the restart interval.
  int64_t toRestart = scan.restartInterval;
  bool intervalFirstRow = true;
  const double total = static_cast<double>(end - start);
  int lastPercent = -1;
  for (int y = 0; y < height; ++y) {
    if (scan.restartInterval != 0 && toRestart == 0) {
      if (!bits.Restart()) return reason = "a restart marker is missing", false;
      toRestart = scan.restartInterval;
      intervalFirstRow = true;
    }
    for (int c = 0; c < nf; ++c) {
      int32_t diff;
      if (!DecodeDifference(bits, *table[c], diff)) return reason = "the coded data is damaged or ends early", false;
      current[size_t(c)] = ((intervalFirstRow ? initial : previous[size_t(c)]) + diff) & 0xFFFF;
    }
    const TRest rest = intervalFirstRow ? kRest[0] : byPredictor;
    if (!rest(bits, table, width, nf, previous.data(), current.data()))
      return reason = "the coded data is damaged or ends early", false;
    if (scan.restartInterval != 0) toRestart -= width;
    row(y, current.data());
    std::swap(previous, current);
    intervalFirstRow = false;
    if (progress.ProgressEvent) {
      const int percent = static_cast<int>((bits.Next() - start) / total * 100);
      if (percent != lastPercent) progress.Report(lastPercent = percent);
    }
  }
  return true;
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
template <class T, class TRowAt>
bool DecodeInto(const TScan& scan, const std::array<THuffmanTable, 4>& tables, const uint8_t* data, size_t size,
                TRowAt&& rowAt, TProgressRecord& progress, const char*& reason) {
  const size_t rowSamples = size_t(scan.frame.Samples) * scan.frame.Components;
  const int pt = scan.pointTransform;
  const uint32_t mask = sizeof(T) == 1 ? 0xFF : 0xFFFF;
  return DecodeRows(scan, tables, data + size, progress, data, reason, [&](int y, const int32_t* values) {
    T* row = rowAt(y);
    for (size_t i = 0; i < rowSamples; ++i) row[i] = static_cast<T>((uint32_t(values[i]) << pt) & mask);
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

}  // namespace

bool ReadLosslessJpegFrame(const uint8_t* data, size_t size, TLosslessJpegFrame& frame) {
  TScan scan;
  std::array<THuffmanTable, 4> tables;
  const char* reason = nullptr;
  if (!ReadHeaders(data, data + size, scan, tables, reason)) return false;
  frame = scan.frame;
  return true;
}

bool DecodeLosslessJPEGRows(const uint8_t* data, size_t size, TProgressRecord& progress, const char*& reason,
                            const TLosslessJpegRow& row, TLosslessJpegFrame* frame) {
  TScan scan;
  std::array<THuffmanTable, 4> tables;
  if (!ReadHeaders(data, data + size, scan, tables, reason)) return false;
  if (frame) *frame = scan.frame;
  if (!CheckScan(scan, reason)) return false;
  return DecodeRows(scan, tables, data + size, progress, data, reason, row);
}

bool DecodeLosslessJPEG(const uint8_t* data, size_t size, uint16_t* buffer16, uint8_t* buffer8, size_t capacity,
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
    return DecodeInto<uint16_t>(scan, tables, data, size, [&](int y) { return buffer16 + size_t(y) * rowSamples; },
                                progress, reason);
  return DecodeInto<uint8_t>(scan, tables, data, size, [&](int y) { return buffer8 + size_t(y) * rowSamples; },
                             progress, reason);
}

bool DecodeLosslessJPEGToRows(const uint8_t* data, size_t size, const TLosslessJpegRowAt16& rowAt16,
                              const TLosslessJpegRowAt8& rowAt8, size_t rowCapacity, int rows,
                              TProgressRecord& progress, const char*& reason, TLosslessJpegFrame* frame) {
  TScan scan;
  std::array<THuffmanTable, 4> tables;
  if (!StartDecode(data, size, scan, tables, reason, frame)) return false;
  const TLosslessJpegFrame& f = scan.frame;
  if (uint64_t(f.Samples) * f.Components > rowCapacity || f.Lines > rows)
    return reason = "a frame larger than the picture", false;
  if (!rowAt8 && !rowAt16) return reason = "no buffer", false;
  if (!rowAt16 && f.Precision > 8) return reason = "a precision above 8 bits for an 8-bit picture", false;
  if (rowAt16) return DecodeInto<uint16_t>(scan, tables, data, size, rowAt16, progress, reason);
  return DecodeInto<uint8_t>(scan, tables, data, size, rowAt8, progress, reason);
}

bool DecodeLosslessJPEG(TStream& stream, uint16_t* buffer16, uint8_t* buffer8, size_t capacity,
                        TProgressRecord& progress, int64_t fragmentLength, const char*& reason,
                        TLosslessJpegFrame* frame) {
  const int64_t left = stream.Remaining();
  if (fragmentLength <= 0 || fragmentLength > left) fragmentLength = left;
  if (fragmentLength < 32) return reason = "a lossless JPEG fragment under 32 bytes", false;
  const std::vector<uint8_t> bytes = stream.ReadBytes(fragmentLength);
  return DecodeLosslessJPEG(bytes.data(), bytes.size(), buffer16, buffer8, capacity, progress, reason, frame);
}
