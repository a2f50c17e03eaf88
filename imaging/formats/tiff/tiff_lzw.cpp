#include "imaging/formats/tiff/tiff_lzw.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/rtl/streams.h"

namespace {

constexpr int kClear = 256;
constexpr int kEnd = 257;
constexpr int kFirstFree = 258;
constexpr int kTableSize = 4096;

uint8_t Reversed(uint8_t b) {
  b = uint8_t((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = uint8_t((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return uint8_t((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// One strip's decoder. A table string is its prefix code plus one byte; the
// length and first byte make expanding a code one backwards walk.
struct LZWDecoderState {
  const uint8_t* input = nullptr;
  int64_t inputSize = 0;
  std::vector<uint8_t> reversed;  // the strip bit-reversed, for fill order 2
  int64_t bitPos = 0;
  int width = 9;
  int nextFree = kFirstFree;
  int previous = -1;
  bool ended = false;
  uint16_t prefix[kTableSize];
  uint8_t suffix[kTableSize];
  uint8_t first[kTableSize];
  uint16_t length[kTableSize];
  std::vector<uint8_t> out;  // decoded bytes; the first 'start' belong to the last row
  size_t start = 0;

  LZWDecoderState(const uint8_t* data, int64_t size, int fillOrder) {
    if (fillOrder == 2) {
      reversed.resize(size_t(size));
      for (int64_t i = 0; i < size; ++i) reversed[size_t(i)] = Reversed(data[i]);
      data = reversed.data();
    }
    input = data;
    inputSize = size;
    for (int i = 0; i < 256; ++i) {
      prefix[i] = 0;
      suffix[i] = first[i] = uint8_t(i);
      length[i] = 1;
    }
    length[kClear] = length[kEnd] = 0;
  }

  void LZWResetTable() {
    nextFree = kFirstFree;
    width = 9;
    previous = -1;
  }

  // The next code, or -1 when the data has no whole code left.
  int LZWReadCode() {
    if (bitPos + width > inputSize * 8) return -1;
    const int64_t byte = bitPos >> 3;
    uint32_t window = 0;
    for (int i = 0; i < 3; ++i) window = window << 8 | (byte + i < inputSize ? input[byte + i] : 0);
    const int shift = 24 - int(bitPos & 7) - width;
    bitPos += width;
    return int(window >> shift) & ((1 << width) - 1);
  }

  void LZWOutputString(int code) {
    const size_t n = length[code];
    const size_t at = out.size();
    out.resize(at + n);
    uint8_t* p = out.data() + at + n;
    for (int c = code;; c = prefix[c]) {
      *--p = suffix[c];
      if (c < 256) break;
    }
  }

  // previous's string plus the first byte of code's (or previous's own first
  // byte when code is the entry being made); false once the table is full.
  bool LZWAddString(int firstByte) {
    if (nextFree >= kTableSize) return false;
    prefix[nextFree] = uint16_t(previous);
    suffix[nextFree] = uint8_t(firstByte);
    first[nextFree] = first[previous];
    length[nextFree] = uint16_t(length[previous] + 1);
    ++nextFree;
    if (nextFree == 511) width = 10;
    else if (nextFree == 1023) width = 11;
    else if (nextFree == 2047) width = 12;
    return true;
  }

  // Decodes until rowBytes bytes are waiting; false on a bad code.
  bool Fill(size_t rowBytes) {
    while (!ended && out.size() - start < rowBytes) {
      int c = LZWReadCode();
      if (c < 0 || c == kEnd) {
        ended = true;
        break;
      }
      if (c == kClear) {
        LZWResetTable();
        do c = LZWReadCode();
        while (c == kClear);
        if (c < 0 || c == kEnd) {
          ended = true;
          break;
        }
        if (c >= nextFree) return false;
        LZWOutputString(c);
        previous = c;
        continue;
      }
      if (c > nextFree) {
        // A code the table does not hold yet: the strip's data is damaged.
        ended = true;
        return false;
      }
      if (c == nextFree) {
        if (previous < 0) return false;
        if (!LZWAddString(first[previous])) return false;
        LZWOutputString(c);
      } else {
        LZWOutputString(c);
        if (previous >= 0 && !LZWAddString(first[c])) return false;
      }
      previous = c;
    }
    return true;
  }

  const uint8_t* LZWDecodeRow(int rowBytes) {
    // Drop the row handed out last time, keep what decoded beyond it.
    if (start > 0) {
      out.erase(out.begin(), out.begin() + std::ptrdiff_t(start));
      start = 0;
    }
    // Rows past the end of the codes are zero samples; only bad codes fail.
    if (!Fill(size_t(rowBytes))) return nullptr;
    if (out.size() < size_t(rowBytes)) out.resize(size_t(rowBytes), 0);
    start = size_t(rowBytes);
    return out.data();
  }
};

// The encoder's dictionary: every string made so far, as a slot holding
// the string's last byte, its prefix code and its own code (8, 12 and 12
// bits), so one load both finds a string and gives its code. 8,192 slots
// keep the table at most half full (it holds at most 3,836 strings before a
// Clear) and probing short; all ones marks a free slot, which no string can
// match (its prefix would be 4,095, a code never given out).
constexpr int kSlots = 8192;
constexpr uint32_t kFreeSlot = 0xFFFFFFFFu;
constexpr uint32_t kStringBits = 0xFFFFF000u;
// The codes are gathered four bytes at a time into a buffer written out
// once it holds this much; one byte of input adds at most 8 more (a code and
// a Clear).
constexpr int kOutBytes = 16384;

// One strip's encoder. The coding loop keeps its state in locals, loaded at
// the start of each call and stored at its end.
struct LZWEncoderState {
  TStream* stream;
  int nextFree = kFirstFree;
  int width = 9;
  int prefix = -1;
  uint64_t acc = 0;  // the codes' bits not yet written, the last accBits of them
  int accBits = 0;
  int outFill = 0;
  uint32_t slots[kSlots];
  uint8_t out[kOutBytes + 8];

  explicit LZWEncoderState(TStream* s) : stream(s) { LZWClearHash(); }

  void LZWClearHash() { std::memset(slots, 0xFF, sizeof slots); }

  // The buffer counts as empty before the write: a write that throws (a full
  // disk, a size limit) must not leave it full for the end-of-strip flush that
  // still runs while the error unwinds.
  void LZWFlushBytes() {
    const int filled = outFill;
    outFill = 0;
    if (filled > 0) stream->WriteBuffer(out, filled);
  }

  // Appends a code below the bits held; every 32 bits go out as four bytes,
  // most significant first (at most 31 + 12 bits are ever held).
  static void LZWPutCode(uint32_t code, int width, uint64_t& acc, int& bits, uint8_t*& o) {
    acc = acc << width | code;
    bits += width;
    if (bits >= 32) {
      bits -= 32;
      const uint32_t word = uint32_t(acc >> bits);
      o[0] = uint8_t(word >> 24), o[1] = uint8_t(word >> 16), o[2] = uint8_t(word >> 8), o[3] = uint8_t(word);
      o += 4;
    }
  }

  // A full table: a Clear at the current width, an empty table, codes of 9
  // bits from the first free one again.
  void LZWClearBlock(uint32_t& next, int& w, uint64_t& a, int& bits, uint8_t*& o) {
    LZWPutCode(kClear, w, a, bits, o);
    LZWClearHash();
    next = kFirstFree;
    w = 9;
  }

  // One whole byte into the buffer (the end of a strip; the buffer keeps room
  // for it past its flush point).
  void LZWPutByte(uint8_t b) { out[outFill++] = b; }

  void LZWOutputCode(int code) {
    uint8_t* o = out + outFill;
    LZWPutCode(uint32_t(code), width, acc, accBits, o);
    outFill = int(o - out);
    if (outFill >= kOutBytes) LZWFlushBytes();
  }

  // Each byte extends the current string while the table holds the longer
  // one; otherwise the string's code is written, the longer string takes the
  // next free code, and the byte starts a new string. The codes widen once
  // the next free code passes the largest of their width; when it reaches
  // 4,094 a Clear (at the current width) starts a new table.
  void LZWCompressData(const uint8_t* data, int64_t length) {
    int64_t i = 0;
    if (prefix < 0 && length > 0) prefix = data[i++];
    if (i >= length) return;
    uint32_t* const table = slots;
    uint32_t p = uint32_t(prefix);
    uint32_t next = uint32_t(nextFree);
    int w = width;
    uint64_t a = acc;
    int bits = accBits;
    uint8_t* o = out + outFill;
    uint8_t* const flushAt = out + kOutBytes;
    for (; i < length; ++i) {
      const uint32_t c = data[i];
      const uint32_t want = c << 24 | p << 12;
      // A multiplicative hash: new strings get consecutive codes, and the
      // differenced bytes of a photograph are mostly near 0 or 255, which an
      // exclusive-or hash packs into long runs of slots.
      uint32_t h = (want >> 12) * 2654435761u >> 19;
      uint32_t e = table[h];
      if ((e & kStringBits) == want) {
        p = e & 0xFFF;
        continue;
      }
      bool found = false;
      while (e != kFreeSlot) {
        h = (h + 1) & (kSlots - 1);
        e = table[h];
        if ((e & kStringBits) == want) {
          found = true;
          break;
        }
      }
      if (found) {
        p = e & 0xFFF;
        continue;
      }
      LZWPutCode(p, w, a, bits, o);
      table[h] = want | next;
      ++next;
      p = c;
      if (next == kTableSize - 2) LZWClearBlock(next, w, a, bits, o);
      else if (next >> w) ++w;
      if (o >= flushAt) {
        outFill = int(o - out);
        prefix = int(p), nextFree = int(next), width = w, acc = a, accBits = bits;
        LZWFlushBytes();
        o = out;
      }
    }
    prefix = int(p), nextFree = int(next), width = w, acc = a, accBits = bits;
    outFill = int(o - out);
  }

  void LZWFinish() {
    if (prefix >= 0) {
      LZWOutputCode(prefix);
      // The decoder makes one more entry from that code; follow its width.
      uint32_t next = uint32_t(++nextFree);
      if (next == kTableSize - 2) {
        uint8_t* o = out + outFill;
        LZWClearBlock(next, width, acc, accBits, o);
        outFill = int(o - out);
        nextFree = int(next);
      } else if (nextFree >> width) {
        ++width;
      }
    }
    LZWOutputCode(kEnd);
    // The bits left, then the last byte's rest as zeros.
    while (accBits >= 8) {
      accBits -= 8;
      LZWPutByte(uint8_t(acc >> accBits));
    }
    if (accBits > 0) LZWPutByte(uint8_t(acc << (8 - accBits)));
    accBits = 0;
    LZWFlushBytes();
  }
};

LZWDecoderState* LZWCreateDecoder(const uint8_t* input, int64_t inputSize, int fillOrder) {
  return std::make_unique<LZWDecoderState>(input, inputSize, fillOrder).release();
}

void LZWFreeDecoder(void*& state) {
  std::unique_ptr<LZWDecoderState> release(static_cast<LZWDecoderState*>(state));
  state = nullptr;
}

}  // namespace

const uint8_t* TIFFLZWDecompress(const uint8_t* input, int64_t inputSize, int rowBytes, void*& state, int fillOrder) {
  if (input == nullptr) {
    LZWFreeDecoder(state);
    return nullptr;
  }
  if (rowBytes <= 0 || inputSize < 0) return nullptr;
  if (state == nullptr) state = LZWCreateDecoder(input, inputSize, fillOrder);
  return static_cast<LZWDecoderState*>(state)->LZWDecodeRow(rowBytes);
}

void TIFFLZWCompress(const uint8_t* data, int64_t length, TStream* stream, void*& state) {
  auto* e = static_cast<LZWEncoderState*>(state);
  if (data == nullptr) {
    if (e == nullptr) return;
    state = nullptr;
    std::unique_ptr<LZWEncoderState> owned(e);
    owned->LZWFinish();
    return;
  }
  if (e == nullptr) {
    auto made = std::make_unique<LZWEncoderState>(stream);
    e = made.release();
    state = e;
    e->LZWOutputCode(kClear);
  }
  e->LZWCompressData(data, length);
}
