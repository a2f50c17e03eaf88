#include "imaging/formats/tiff/tiff_ccitt.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/rtl/streams.h"

namespace {

// One code of the run-length tables: its bit length, its bits and the run it
// stands for (-3 an EOL, -1 an ignored code).
struct TCCITTCode {
  uint8_t length;
  uint16_t code;
  int16_t run;
};

// Records 0..63 terminating codes, 64..90 make-up codes of 64..1728; the
// extended make-up codes 1792..2560 (91..103) are shared by both colours.
constexpr TCCITTCode kWhite[91] = {
    {8, 0x35, 0},   {6, 0x07, 1},   {4, 0x07, 2},   {4, 0x08, 3},   {4, 0x0B, 4},   {4, 0x0C, 5},   {4, 0x0E, 6},
    {4, 0x0F, 7},   {5, 0x13, 8},   {5, 0x14, 9},   {5, 0x07, 10},  {5, 0x08, 11},  {6, 0x08, 12},  {6, 0x03, 13},
    {6, 0x34, 14},  {6, 0x35, 15},  {6, 0x2A, 16},  {6, 0x2B, 17},  {7, 0x27, 18},  {7, 0x0C, 19},  {7, 0x08, 20},
    {7, 0x17, 21},  {7, 0x03, 22},  {7, 0x04, 23},  {7, 0x28, 24},  {7, 0x2B, 25},  {7, 0x13, 26},  {7, 0x24, 27},
    {7, 0x18, 28},  {8, 0x02, 29},  {8, 0x03, 30},  {8, 0x1A, 31},  {8, 0x1B, 32},  {8, 0x12, 33},  {8, 0x13, 34},
    {8, 0x14, 35},  {8, 0x15, 36},  {8, 0x16, 37},  {8, 0x17, 38},  {8, 0x28, 39},  {8, 0x29, 40},  {8, 0x2A, 41},
    {8, 0x2B, 42},  {8, 0x2C, 43},  {8, 0x2D, 44},  {8, 0x04, 45},  {8, 0x05, 46},  {8, 0x0A, 47},  {8, 0x0B, 48},
    {8, 0x52, 49},  {8, 0x53, 50},  {8, 0x54, 51},  {8, 0x55, 52},  {8, 0x24, 53},  {8, 0x25, 54},  {8, 0x58, 55},
    {8, 0x59, 56},  {8, 0x5A, 57},  {8, 0x5B, 58},  {8, 0x4A, 59},  {8, 0x4B, 60},  {8, 0x32, 61},  {8, 0x33, 62},
    {8, 0x34, 63},  {5, 0x1B, 64},  {5, 0x12, 128}, {6, 0x17, 192}, {7, 0x37, 256}, {8, 0x36, 320}, {8, 0x37, 384},
    {8, 0x64, 448}, {8, 0x65, 512}, {8, 0x68, 576}, {8, 0x67, 640}, {9, 0xCC, 704}, {9, 0xCD, 768}, {9, 0xD2, 832},
    {9, 0xD3, 896}, {9, 0xD4, 960}, {9, 0xD5, 1024}, {9, 0xD6, 1088}, {9, 0xD7, 1152}, {9, 0xD8, 1216},
    {9, 0xD9, 1280}, {9, 0xDA, 1344}, {9, 0xDB, 1408}, {9, 0x98, 1472}, {9, 0x99, 1536}, {9, 0x9A, 1600},
    {6, 0x18, 1664}, {9, 0x9B, 1728}};

constexpr TCCITTCode kBlack[91] = {
    {10, 0x37, 0},   {3, 0x02, 1},    {2, 0x03, 2},    {2, 0x02, 3},    {3, 0x03, 4},    {4, 0x03, 5},
    {4, 0x02, 6},    {5, 0x03, 7},    {6, 0x05, 8},    {6, 0x04, 9},    {7, 0x04, 10},   {7, 0x05, 11},
    {7, 0x07, 12},   {8, 0x04, 13},   {8, 0x07, 14},   {9, 0x18, 15},   {10, 0x17, 16},  {10, 0x18, 17},
    {10, 0x08, 18},  {11, 0x67, 19},  {11, 0x68, 20},  {11, 0x6C, 21},  {11, 0x37, 22},  {11, 0x28, 23},
    {11, 0x17, 24},  {11, 0x18, 25},  {12, 0xCA, 26},  {12, 0xCB, 27},  {12, 0xCC, 28},  {12, 0xCD, 29},
    {12, 0x68, 30},  {12, 0x69, 31},  {12, 0x6A, 32},  {12, 0x6B, 33},  {12, 0xD2, 34},  {12, 0xD3, 35},
    {12, 0xD4, 36},  {12, 0xD5, 37},  {12, 0xD6, 38},  {12, 0xD7, 39},  {12, 0x6C, 40},  {12, 0x6D, 41},
    {12, 0xDA, 42},  {12, 0xDB, 43},  {12, 0x54, 44},  {12, 0x55, 45},  {12, 0x56, 46},  {12, 0x57, 47},
    {12, 0x64, 48},  {12, 0x65, 49},  {12, 0x52, 50},  {12, 0x53, 51},  {12, 0x24, 52},  {12, 0x37, 53},
    {12, 0x38, 54},  {12, 0x27, 55},  {12, 0x28, 56},  {12, 0x58, 57},  {12, 0x59, 58},  {12, 0x2B, 59},
    {12, 0x2C, 60},  {12, 0x5A, 61},  {12, 0x66, 62},  {12, 0x67, 63},  {10, 0x0F, 64},  {12, 0xC8, 128},
    {12, 0xC9, 192}, {12, 0x5B, 256}, {12, 0x33, 320}, {12, 0x34, 384}, {12, 0x35, 448}, {13, 0x6C, 512},
    {13, 0x6D, 576}, {13, 0x4A, 640}, {13, 0x4B, 704}, {13, 0x4C, 768}, {13, 0x4D, 832}, {13, 0x72, 896},
    {13, 0x73, 960}, {13, 0x74, 1024}, {13, 0x75, 1088}, {13, 0x76, 1152}, {13, 0x77, 1216}, {13, 0x52, 1280},
    {13, 0x53, 1344}, {13, 0x54, 1408}, {13, 0x55, 1472}, {13, 0x5A, 1536}, {13, 0x5B, 1600}, {13, 0x64, 1664},
    {13, 0x65, 1728}};

constexpr TCCITTCode kExtended[13] = {{11, 0x08, 1792}, {11, 0x0C, 1856}, {11, 0x0D, 1920}, {12, 0x12, 1984},
                                      {12, 0x13, 2048}, {12, 0x14, 2112}, {12, 0x15, 2176}, {12, 0x16, 2240},
                                      {12, 0x17, 2304}, {12, 0x1C, 2368}, {12, 0x1D, 2432}, {12, 0x1E, 2496},
                                      {12, 0x1F, 2560}};

constexpr int kRecords = 128;
constexpr int kEOLRecord = 104;
constexpr int kLastEOL = 127;
constexpr int kNone = -1;

// The record of index i of a colour's table.
TCCITTCode Record(bool black, int i) {
  if (i < 91) return black ? kBlack[i] : kWhite[i];
  if (i < 104) return kExtended[i - 91];
  if (i == 104) return {12, 1, -3};
  if (i < 108) return {uint8_t(9 + i - 105), 1, -1};
  return {uint8_t(13 + i - 108), 1, -3};
}

// Decoding tables from the 128 records: for each 13-bit window, the record of
// the code it starts with and that code's length. A window of 13 zeros starts
// one of the long EOL codes, found by counting zeros.
constexpr int kPeek = 13;
struct TCCITTTable {
  uint8_t length[1 << kPeek];
  uint8_t record[1 << kPeek];
};
// The run each record stands for, per colour, so a decoded code costs a load.
int16_t gRuns[2][kRecords];
TCCITTTable gTables[2];
std::once_flag gBuilt;

void CCITTBuildTree() {
  for (int colour = 0; colour < 2; ++colour) {
    TCCITTTable& t = gTables[colour];
    std::memset(&t, 0, sizeof t);
    for (int i = 0; i < kRecords; ++i) {
      const TCCITTCode c = Record(colour == 1, i);
      gRuns[colour][i] = c.run;
      if (c.length > kPeek) continue;
      const int shift = kPeek - c.length;
      for (int k = 0; k < (1 << shift); ++k) {
        const int index = (c.code << shift) | k;
        t.length[index] = c.length;
        t.record[index] = uint8_t(i);
      }
    }
  }
}

void EnsureTables() { std::call_once(gBuilt, CCITTBuildTree); }

// Eight bytes from p as one number, the first byte most significant.
inline uint64_t LoadBigEndian64(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
  return w;
}

// Bits from position p of the data, most significant first; bits past the
// data read as 0.
struct TBitReader {
  const uint8_t* data;
  int64_t length;
  bool reverse;

  uint8_t Byte(int64_t i) const {
    if (i >= length) return 0;
    uint8_t b = data[i];
    if (reverse) {
      b = uint8_t((b & 0xF0) >> 4 | (b & 0x0F) << 4);
      b = uint8_t((b & 0xCC) >> 2 | (b & 0x33) << 2);
      b = uint8_t((b & 0xAA) >> 1 | (b & 0x55) << 1);
    }
    return b;
  }
  uint32_t CCITTFetchBits(int64_t p) const {
    const int64_t byte = p >> 3;
    uint64_t w = 0;
    if (!reverse && byte + 8 <= length) {
      w = LoadBigEndian64(data + byte) >> 24;  // the first five bytes
    } else {
      for (int i = 0; i < 5; ++i) w = w << 8 | Byte(byte + i);
    }
    return uint32_t((w << (p & 7)) >> 8);
  }
  bool AtEnd(int64_t p) const { return p >= length * 8; }
};

// The record at p for a colour and its length; an EOL at or past the end.
// Inlined: it is the inner step of every run, and a call costs as much as its lookups.
[[gnu::always_inline]] inline int CCITTDecodeRunCode(const TBitReader& in, int64_t p, bool black, int& codeLength) {
  if (in.AtEnd(p)) {
    codeLength = 0;
    return kLastEOL;
  }
  const uint32_t w = in.CCITTFetchBits(p);
  const TCCITTTable& t = gTables[black ? 1 : 0];
  const uint32_t index = w >> (32 - kPeek);
  if (t.length[index] != 0) {
    codeLength = t.length[index];
    return t.record[index];
  }
  if (w == 0) return kNone;
  int zeros = 0;
  while (!(w & (0x80000000u >> zeros))) ++zeros;
  codeLength = zeros + 1;
  return 108 + zeros + 1 - 13;
}

bool IsEOL(int record) { return record == kEOLRecord || record >= 108; }

int RunOf(bool black, int record) { return gRuns[black ? 1 : 0][record]; }

// Row bits: set = the colour whose bit value is 1.
inline bool CCITTTestBit(const uint8_t* row, int64_t i) { return (row[i >> 3] >> (7 - (i & 7))) & 1; }

// First position at or after from whose bit equals bit; position -1 is the
// imaginary white pixel before the row (a set bit in decoded rows, a clear
// one in rows to encode). width when there is none.
int64_t CCITTNextChange(const uint8_t* row, int width, int64_t from, bool bit, bool imaginary = false) {
  if (from < 0) {
    if (bit == imaginary) return -1;
    from = 0;
  }
  if (from >= width) return width;
  // Runs of one pixel are common in dithered pages: the pixel at from itself.
  if (CCITTTestBit(row, from) == bit) return from;
  // Bits equal to bit show as ones after this flip; bytes past the row's last
  // are never read.
  const uint8_t flip = bit ? 0x00 : 0xFF;
  const int64_t bytes = (int64_t(width) + 7) >> 3;
  int64_t i = from >> 3;
  uint32_t v = uint8_t(row[i] ^ flip) & (0xFFu >> (from & 7));
  if (v != 0) return std::min<int64_t>(i * 8 + __builtin_clz(v) - 24, width);
  ++i;
  const uint64_t flip64 = bit ? 0 : ~uint64_t(0);
  for (; i + 8 <= bytes; i += 8) {
    const uint64_t w = LoadBigEndian64(row + i) ^ flip64;
    if (w != 0) return std::min<int64_t>(i * 8 + __builtin_clzll(w), width);
  }
  for (; i < bytes; ++i) {
    v = uint8_t(row[i] ^ flip);
    if (v != 0) return std::min<int64_t>(i * 8 + __builtin_clz(v) - 24, width);
  }
  return width;
}

// b1: the first change on the reference row after a0 to the colour opposite
// the current one; b2: the next change after it. colourBit is the current
// colour's bit value.
void FindB1B2(const uint8_t* ref, int width, int64_t a0, bool colourBit, bool whiteBit, int64_t& b1, int64_t& b2) {
  const int64_t x = CCITTNextChange(ref, width, a0, colourBit, whiteBit);
  b1 = x >= width ? width : CCITTNextChange(ref, width, x + 1, !colourBit);
  b2 = b1 >= width ? width : CCITTNextChange(ref, width, b1 + 1, colourBit);
}

// The row being decoded, kept as its changing elements: where each black run
// starts and where it ends, left to right. Its bits are painted once at the
// row's end, a word at a time, and the changes become the next row's
// reference as they are.
struct TCodingLine {
  int32_t* change;  // room for width + 4 entries
  int32_t width;
  int count = 0;

  // Pixels from..to-1 black, clipped to the row. The modes hand runs over left
  // to right; one that starts where the last ended lengthens it, and one that
  // would reach back into it is cut, so the changes stay strictly increasing
  // inside 0..width (at most width + 1 of them).
  void Black(int64_t from, int64_t to) {
    from = std::max<int64_t>(from, count > 0 ? change[count - 1] : 0);
    to = std::min<int64_t>(to, width);
    if (from >= to) return;
    if (count > 0 && change[count - 1] == from) {
      change[count - 1] = int32_t(to);
      return;
    }
    change[count] = int32_t(from);
    change[count + 1] = int32_t(to);
    count += 2;
  }
  // A black run that reaches the row's end has no change there.
  int Changes() const { return count > 0 && change[count - 1] == width ? count - 1 : count; }
};

// Writes the row's bits from its changes: set (white) but for the black runs,
// 64 pixels a word with the leftmost pixel in the top bit, stored most
// significant byte first and cut to the row's ceil(width / 8) bytes.
void CCITTPaintRow(uint8_t* row, int width, const int32_t* change, int count, uint64_t* words) {
  const int64_t wordCount = (int64_t(width) + 63) >> 6;
  std::fill(words, words + wordCount, ~uint64_t(0));
  for (int i = 0; i < count; i += 2) {
    const int64_t from = change[i], to = i + 1 < count ? change[i + 1] : width;
    const int64_t first = from >> 6, last = (to - 1) >> 6;
    const uint64_t head = ~uint64_t(0) >> (from & 63);
    const uint64_t tail = ~uint64_t(0) << (63 - ((to - 1) & 63));
    if (first == last) {
      words[first] &= ~(head & tail);
      continue;
    }
    words[first] &= ~head;
    for (int64_t w = first + 1; w < last; ++w) words[w] = 0;
    words[last] &= ~tail;
  }
  const int64_t bytes = (int64_t(width) + 7) >> 3;
  int64_t w = 0;
  for (; w * 8 + 8 <= bytes; ++w) {
    uint64_t v = words[w];
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    std::memcpy(row + w * 8, &v, 8);
  }
  if (w * 8 < bytes) {
    uint64_t v = words[w];
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    std::memcpy(row + w * 8, &v, size_t(bytes - w * 8));
  }
}

// The changes of a row of bits (set = white), for callers that hand the
// reference row over as bits; at most width + 1 of them, into change.
int CCITTRowChanges(const uint8_t* row, int width, int32_t* change) {
  int count = 0;
  bool white = true;
  for (int64_t x = 0; x < width; white = !white) {
    x = CCITTNextChange(row, width, x, !white);
    if (x < width) change[count++] = int32_t(x);
  }
  return count;
}

// The two-dimensional modes: 0 none, 1 pass, 2 horizontal, 3..9 vertical
// -3..+3, 10 and 11 uncompressed-mode extensions, 12 EOL.
// For each 7-bit window, the mode its code stands for (high nibble) and the
// code's length (low nibble); 0 for the windows of the longer codes.
struct TCCITTModeTable {
  uint8_t entry[128] = {};
  constexpr TCCITTModeTable() {
    struct {
      int length, code, mode;
    } const codes[] = {{1, 1, 6}, {3, 2, 5}, {3, 3, 7}, {3, 1, 2}, {4, 1, 1},
                       {6, 2, 4}, {6, 3, 8}, {7, 2, 3}, {7, 3, 9}};
    for (const auto& c : codes)
      for (int k = 0; k < (1 << (7 - c.length)); ++k) entry[(c.code << (7 - c.length)) | k] = uint8_t(c.mode << 4 | c.length);
  }
};
constexpr TCCITTModeTable kModes;

int CCITTDecodeMode(const TBitReader& in, int64_t p, int& length) {
  const uint32_t w = in.CCITTFetchBits(p);
  const uint8_t e = kModes.entry[w >> 25];
  if (e != 0) {
    length = e & 15;
    return e >> 4;
  }
  if ((w >> 22) == 0x0F) return length = 10, 10;
  if ((w >> 20) == 0x00F) return length = 12, 11;
  if ((w >> 20) == 0x001) return length = 12, 12;
  length = 12;
  return 0;
}

// Sum of run records of one colour up to a terminating code; -1 when an EOL,
// an ignored code or the data's end comes first (nothing is consumed then).
int64_t ReadRun(const TBitReader& in, int64_t& p, bool black) {
  int64_t total = 0, q = p;
  for (;;) {
    int length = 0;
    const int record = CCITTDecodeRunCode(in, q, black, length);
    if (record == kNone || IsEOL(record) || (record >= 105 && record <= 107)) return -1;
    total += RunOf(black, record);
    q += length;
    if (record < 64) break;
  }
  p = q;
  return total;
}

// One row being decoded in two dimensions: the bit position, the changing
// element a0, the colour of the run that starts there, and where the reference
// row's changes were last searched (a0 only moves right, so b1 is looked for
// from there on, never from the row's start).
struct TCCITT2DRow {
  TCCITT2DRow(const TBitReader& reader, TCodingLine& coding, const int32_t* reference, int64_t start)
      : in(reader), line(coding), ref(reference), width(coding.width), p(start) {}
  const TBitReader& in;
  TCodingLine& line;
  const int32_t* ref;  // the reference row's changes, then three entries of width
  int width;
  int64_t p;
  int64_t a0 = -1;
  bool black = false;
  size_t next = 0;  // the first change of the reference row right of a0

  // b1: the first change of the reference row right of a0 to the colour
  // opposite the current one (changes to black sit at even places); b2: the
  // change after it. The entries of width stop the search, as a0 < width here.
  void FindB1B2(int64_t& b1, int64_t& b2) {
    while (ref[next] <= a0) ++next;
    const size_t i = next + (size_t(next & 1) != size_t(black));
    b1 = ref[i];
    b2 = ref[i + 1];
  }
};

// Horizontal mode: two runs of the two colours from a. Either run unreadable
// drops the code; an EOL there ends the row next.
void HorizontalMode(TCCITT2DRow& r, int64_t a) {
  int64_t q = r.p;
  int64_t first = ReadRun(r.in, q, r.black);
  int64_t second = first < 0 ? -1 : ReadRun(r.in, q, !r.black);
  if (first < 0 || second < 0) return;
  r.p = q;
  first = std::min<int64_t>(first, r.width - a);
  if (r.black) r.line.Black(a, a + first);
  const int64_t mid = a + first;
  second = std::min<int64_t>(second, r.width - mid);
  if (!r.black) r.line.Black(mid, mid + second);
  r.a0 = mid + second;
}

// Vertical modes (m 3..9): a1 lies m - 6 from b1. A code that would put a1
// outside the row is clipped to it.
void VerticalMode(TCCITT2DRow& r, int64_t a, int64_t b1, int m) {
  const int64_t a1 = std::clamp<int64_t>(b1 + (m - 6), a, r.width);
  if (r.black) r.line.Black(a, a1);
  r.a0 = a1;
  r.black = !r.black;
}

// The place (1 to 11) of the first 1 bit at p, 0 when the next 11 bits are all zeros.
int CCITTLeadingZeros(const TBitReader& in, int64_t p) {
  const uint32_t w = in.CCITTFetchBits(p);
  for (int k = 0; k < 11; ++k)
    if (w & (0x80000000u >> k)) return k + 1;
  return 0;
}

// The uncompressed extension: pixels coded bit by bit until an exit code.
void UncompressedMode(TCCITT2DRow& r, int64_t a) {
  int64_t x = a;
  while (!r.in.AtEnd(r.p) && x < r.width) {
    const int k = CCITTLeadingZeros(r.in, r.p);
    if (k == 0) break;
    r.p += k;
    if (k <= 5) {
      r.line.Black(x + k - 1, x + k);
      x += k;
    } else if (k == 6) {
      x += 5;
    } else {
      x += k - 7;
      r.black = !r.in.AtEnd(r.p) && (r.in.CCITTFetchBits(r.p) & 0x80000000u);
      ++r.p;
      break;
    }
  }
  r.a0 = std::min<int64_t>(x, r.width);
}

// One row of one-dimensional codes from p into line; the bit position after it.
int64_t DecodeRow1D(const TBitReader& in, int64_t p, TCodingLine& line) {
  const int width = line.width;
  bool black = false, carry = false;
  int64_t a = 0;
  const int64_t start = p;
  while (a < width || carry) {
    int length = 0;
    const int record = CCITTDecodeRunCode(in, p, black, length);
    if (record == kNone) {
      ++p;  // stray bits before the first code
      continue;
    }
    if (IsEOL(record)) {
      if (length == 0) break;  // the data's end
      if (p == start) {
        p += length;
        continue;
      }
      if (black) line.Black(a, width);
      p += length;
      break;
    }
    p += length;
    if (record >= 105) {
      carry = true;
      continue;
    }
    const int run = RunOf(black, record);
    if (black) line.Black(a, a + run);
    a = std::min<int64_t>(a + run, int64_t(width) + 2560);
    carry = record >= 64;
    if (!carry) black = !black;
  }
  return p;
}

// One two-dimensional row from p against the reference changes into line;
// the bit position after it. An EOL before the row's first code whose tag bit
// is 1 hands the row to the one-dimensional decoder.
int64_t DecodeRow2D(const TBitReader& in, int64_t p, bool eolHandling, const int32_t* ref, TCodingLine& line) {
  const int width = line.width;
  TCCITT2DRow r{in, line, ref, p};
  int64_t rowStart = p;
  while (r.a0 < width && !in.AtEnd(r.p)) {
    const int64_t codeStart = r.p;
    int length = 0;
    int m = CCITTDecodeMode(in, r.p, length);
    r.p += length;
    if (eolHandling && m == 0) {
      // Fill zeros before an EOL, up to its 1 bit, never past the data.
      while (!in.AtEnd(r.p) && !(in.CCITTFetchBits(r.p) & 0x80000000u)) ++r.p;
      if (in.AtEnd(r.p)) break;
      ++r.p;
      m = 12;
    }
    const int64_t a = std::max<int64_t>(r.a0, 0);
    int64_t b1, b2;
    if (m == 1) {  // pass
      r.FindB1B2(b1, b2);
      if (r.black) line.Black(a, b2);
      r.a0 = b2;
    } else if (m == 2) {
      HorizontalMode(r, a);
    } else if (m >= 3 && m <= 9) {
      r.FindB1B2(b1, b2);
      VerticalMode(r, a, b1, m);
    } else if (m == 10 || m == 11) {
      UncompressedMode(r, a);
    } else if (m == 12 && codeStart == rowStart) {
      // An EOL before the row's first code: its tag bit says how the row is coded.
      const bool oneD = !in.AtEnd(r.p) && (in.CCITTFetchBits(r.p) & 0x80000000u);
      ++r.p;
      if (oneD) {
        line.count = 0;
        return DecodeRow1D(in, r.p, line);
      }
      rowStart = r.p;
    } else if (m == 12) {
      if (r.black && r.a0 >= 0) line.Black(r.a0, width);
      r.p = codeStart;  // the next row begins with this EOL
      r.a0 = width;
    }
  }
  return r.p;
}

// Room for a row of width in the state; a new width starts from an all-white
// reference row.
TCodingLine StartRow(TCCITTDecoderState& s, int width) {
  const size_t entries = size_t(width) + 4;
  if (s.Width != width || s.Reference.size() < entries) {
    s.Reference.assign(entries, width);
    s.Coding.assign(entries, width);
    s.Words.assign((size_t(width) + 63) / 64, 0);
    s.Width = width;
  }
  return TCodingLine{s.Coding.data(), width};
}

// Paints the row and makes it the reference of the next one.
void EndRow(TCCITTDecoderState& s, TCodingLine& line, uint8_t* row) {
  const int n = line.Changes();
  CCITTPaintRow(row, line.width, line.change, n, s.Words.data());
  std::fill(line.change + n, line.change + n + 3, line.width);
  std::swap(s.Reference, s.Coding);
}

}  // namespace

void BuildCCITTTrees() { EnsureTables(); }

void FreeCCITTTrees() {}

int64_t CCITTDecodeRow1D(uint8_t* row, const uint8_t* data, int64_t dataLength, int fillOrder, int64_t p, int width,
                         TCCITTDecoderState& state) {
  EnsureTables();
  const TBitReader in{data, dataLength, fillOrder == 2};
  TCodingLine line = StartRow(state, width);
  p = DecodeRow1D(in, p, line);
  EndRow(state, line, row);
  return p;
}

int64_t CCITTDecodeRow1D(uint8_t* row, const uint8_t* data, int64_t dataLength, int fillOrder, int64_t p, int width) {
  TCCITTDecoderState state;
  return CCITTDecodeRow1D(row, data, dataLength, fillOrder, p, width, state);
}

int64_t CCITTDecode1D(uint8_t* row, const uint8_t* data, int64_t dataLength, int fillOrder, int width,
                      TCCITTDecoderState& state) {
  const int64_t end = CCITTDecodeRow1D(row, data, dataLength, fillOrder, 0, width, state);
  return std::max<int64_t>(1, (end + 7) / 8);
}

int64_t CCITTDecode1D(uint8_t* row, const uint8_t* data, int64_t dataLength, int fillOrder, int width) {
  TCCITTDecoderState state;
  return CCITTDecode1D(row, data, dataLength, fillOrder, width, state);
}

int64_t CCITTDecode2D(uint8_t* row, const uint8_t* data, int64_t dataLength, bool eolHandling, int fillOrder,
                      int64_t p, TCCITTDecoderState& state, int width) {
  EnsureTables();
  const TBitReader in{data, dataLength, fillOrder == 2};
  TCodingLine line = StartRow(state, width);
  p = DecodeRow2D(in, p, eolHandling, state.Reference.data(), line);
  EndRow(state, line, row);
  return p;
}

int64_t CCITTDecode2D(uint8_t* row, const uint8_t* data, int64_t dataLength, bool eolHandling, int fillOrder,
                      int64_t p, uint8_t* ref, int width) {
  TCCITTDecoderState state;
  StartRow(state, width);
  const int n = CCITTRowChanges(ref, width, state.Reference.data());
  std::fill(state.Reference.begin() + n, state.Reference.begin() + n + 3, width);
  p = CCITTDecode2D(row, data, dataLength, eolHandling, fillOrder, p, state, width);
  std::memcpy(ref, row, size_t((int64_t(width) + 7) / 8));
  return p;
}

// ---- encoders ----

namespace {

// Codes gathered for one call, most significant bit first, after the bits the
// previous call left pending.
struct TBitWriter {
  std::vector<uint8_t> bytes;
  uint32_t acc = 0;
  int count = 0;

  TBitWriter(const TCCITTEncoderState* state) {
    if (state != nullptr && state->PendingBits > 0) {
      acc = state->PendingByte >> (8 - state->PendingBits);
      count = state->PendingBits;
    }
  }
  void CCITTPutBits(int length, uint32_t code) {
    while (length > 16) {
      CCITTPutBits(16, code >> (length - 16));
      length -= 16;
    }
    acc = (acc << length) | (code & ((1u << length) - 1));
    count += length;
    while (count >= 8) {
      count -= 8;
      bytes.push_back(uint8_t(acc >> count));
    }
  }
  void PadToByte() {
    if (count > 0) CCITTPutBits(8 - count, 0);
  }
  // Writes the whole bytes and keeps the rest pending.
  void Flush(TStream& stream, int fillOrder, TCCITTEncoderState* state) {
    if (fillOrder == 2)
      for (uint8_t& b : bytes) {
        b = uint8_t((b & 0xF0) >> 4 | (b & 0x0F) << 4);
        b = uint8_t((b & 0xCC) >> 2 | (b & 0x33) << 2);
        b = uint8_t((b & 0xAA) >> 1 | (b & 0x55) << 1);
      }
    if (!bytes.empty()) stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    if (state != nullptr) {
      state->PendingBits = count;
      state->PendingByte = count > 0 ? uint8_t(acc << (8 - count)) : 0;
    }
  }
};

void PutCode(TBitWriter& w, const TCCITTCode& c) { w.CCITTPutBits(c.length, c.code); }

void CCITTPutRun(TBitWriter& w, int64_t n, bool black) {
  while (n >= 64) {
    const int64_t chunk = n <= 2560 ? (n / 64) * 64 : 2560;
    const int index = int(chunk / 64);  // 1..40
    PutCode(w, index <= 27 ? Record(black, 63 + index) : kExtended[index - 28]);
    n -= chunk;
  }
  PutCode(w, Record(black, int(n)));
}

void PutEOL(TBitWriter& w) { w.CCITTPutBits(12, 1); }

// Encoder rows: a set bit is black.
void CCITTEncodeRow1D(TBitWriter& w, const uint8_t* row, int width) {
  int64_t a = 0;
  bool black = false;
  while (a < width) {
    const int64_t next = CCITTNextChange(row, width, a, !black);
    CCITTPutRun(w, next - a, black);
    a = next;
    black = !black;
  }
  if (width == 0) CCITTPutRun(w, 0, false);
}

void CCITTEncodeRow2D(TBitWriter& w, const uint8_t* row, const uint8_t* ref, int width) {
  int64_t a0 = -1;
  bool black = false;
  while (a0 < width) {
    const int64_t a1 = CCITTNextChange(row, width, a0 + 1, !black);
    int64_t b1, b2;
    // Reference bits are set for black here, so the current colour's bit is 'black'.
    FindB1B2(ref, width, a0, black, false, b1, b2);
    if (b2 < a1) {
      w.CCITTPutBits(4, 1);  // pass
      a0 = b2;
    } else if (b1 - a1 >= -3 && b1 - a1 <= 3) {
      static constexpr struct {
        int length;
        uint32_t code;
      } kVertical[7] = {{7, 0x02}, {6, 0x02}, {3, 0x02}, {1, 0x01}, {3, 0x03}, {6, 0x03}, {7, 0x03}};
      const auto& v = kVertical[a1 - b1 + 3];
      w.CCITTPutBits(v.length, v.code);
      a0 = a1;
      black = !black;
    } else {
      const int64_t a2 = a1 >= width ? width : CCITTNextChange(row, width, a1 + 1, black);
      const int64_t start = std::max<int64_t>(a0, 0);
      w.CCITTPutBits(3, 1);  // horizontal
      CCITTPutRun(w, a1 - start, black);
      CCITTPutRun(w, a2 - a1, !black);
      a0 = a2;
    }
  }
}

}  // namespace

void CCITTEncodeHuffman(const uint8_t* row, int width, TStream& stream, int fillOrder) {
  TBitWriter w(nullptr);
  CCITTEncodeRow1D(w, row, width);
  w.PadToByte();
  w.Flush(stream, fillOrder, nullptr);
}

void CCITTEncodeG3(const uint8_t* row, int width, TStream& stream, int fillOrder, TCCITTEncoderState& state) {
  TBitWriter w(&state);
  if (row == nullptr) {
    w.PadToByte();
  } else {
    PutEOL(w);
    CCITTEncodeRow1D(w, row, width);
  }
  w.Flush(stream, fillOrder, &state);
}

void CCITTEncodeG3_2D(const uint8_t* row, int width, TStream& stream, int fillOrder, TCCITTEncoderState& state) {
  TBitWriter w(&state);
  const size_t rowBytes = size_t((width + 31) / 32) * 4;
  if (row == nullptr) {
    PutEOL(w);
    w.PadToByte();
    state.ReferenceRow.clear();
    state.HasReference = false;
  } else if (!state.HasReference) {
    PutEOL(w);
    w.CCITTPutBits(1, 1);
    CCITTEncodeRow1D(w, row, width);
  } else {
    PutEOL(w);
    w.CCITTPutBits(1, 0);
    CCITTEncodeRow2D(w, row, state.ReferenceRow.data(), width);
  }
  if (row != nullptr) {
    state.ReferenceRow.assign(row, row + std::min(rowBytes, size_t((width + 7) / 8)));
    state.ReferenceRow.resize(rowBytes, 0);
    state.HasReference = true;
  }
  w.Flush(stream, fillOrder, &state);
}

void CCITTEncodeG4(const uint8_t* row, int width, TStream& stream, int fillOrder, TCCITTEncoderState& state) {
  TBitWriter w(&state);
  const size_t rowBytes = size_t((width + 31) / 32) * 4;
  if (row == nullptr) {
    PutEOL(w);
    PutEOL(w);
    w.PadToByte();
    state.ReferenceRow.clear();
    state.HasReference = false;
  } else {
    if (!state.HasReference) state.ReferenceRow.assign(rowBytes, 0);  // all white
    CCITTEncodeRow2D(w, row, state.ReferenceRow.data(), width);
    state.ReferenceRow.assign(row, row + size_t((width + 7) / 8));
    state.ReferenceRow.resize(rowBytes, 0);
    state.HasReference = true;
  }
  w.Flush(stream, fillOrder, &state);
}
