#pragma once
// The fast bit reader of the Huffman-coded loaders (CRW, RADC, NEF): bits most
// significant first through a 64-bit window that takes up to seven bytes a
// refill, read from the input a block at a time; and a Huffman tree unrolled
// into tables, so that a code takes one look-up, or two when it is long.
// Bytes past the end of the file read as zeros, as with read_bits.
#include <cstdint>
#include <vector>

#include "imaging/special/raw/raw_state.h"
#include "platform/rtl/byte_order.h"

class TRawBitReader {
public:
  // Reads from the input's position; with zeroAfterFF the byte after every
  // 0xFF is stuffing and is skipped.
  TRawBitReader(TRawInput& in, bool zeroAfterFF);

  // The next n bits (1 to 32) without taking them.
  uint32_t Peek(int n) {
    if (FBits < n) Fill();
    return uint32_t(FWindow >> (64 - n));
  }
  void Skip(int n) {
    FWindow <<= n;
    FBits -= n;
  }
  // Takes n bits (0 to 32).
  uint32_t Get(int n) {
    if (n == 0) return 0;
    const uint32_t v = Peek(n);
    Skip(n);
    return v;
  }

private:
  // Makes at least 56 bits available (called with fewer than 33): as many
  // whole bytes as fit. The bytes that do not fit are ORed in too, at the
  // place where the next refill puts them again.
  void Fill() {
    if (FEnd - FNext < 8) Reload();
    FWindow |= ReadBE64(FNext) >> FBits;
    FNext += (63 - FBits) >> 3;
    FBits |= 56;
  }
  static constexpr int kBlock = 65536;
  // The next block of the input after the bytes not yet taken; stuffing
  // bytes are dropped here, once, rather than looked for at every refill.
  void Reload();
  TRawInput& FIn;
  bool FZeroAfterFF;
  bool FSkipNext = false;  // the last block ended on an 0xFF: its stuffing byte comes first
  uint64_t FWindow = 0;    // the next FBits bits at the top
  int FBits = 0;
  std::vector<uint8_t> FBuffer;
  const uint8_t* FNext = nullptr;
  const uint8_t* FEnd = nullptr;
};

// A tree of the state's node table unrolled into tables: the first of Bits
// bits, one more below each node that Bits bits reach without a leaf. An
// entry is a leaf's value << 8 | its code length within the table, or
// (0x80) where the next table starts << 13 | its width << 8 | 0x80 | the bits
// that lead to it.
struct TRawHuffTable {
  int Bits = 0;
  std::vector<int32_t> Entry;
};
// The tables of the tree at node start, none wider than maxBits (1 to 16);
// the first as wide as the tree is deep, up to maxBits.
TRawHuffTable BuildHuffTable(const TRawDecoderState& s, int start, int maxBits);

// The next symbol of a tree through its tables.
inline int DecodeHuffman(const TRawHuffTable& t, TRawBitReader& bits) {
  int32_t e = t.Entry[bits.Peek(t.Bits)];
  bits.Skip(e & 0x7F);
  while ((e & 0x80) != 0) {
    e = t.Entry[size_t(e >> 13) + bits.Peek((e >> 8) & 31)];
    bits.Skip(e & 0x7F);
  }
  return e >> 8;
}

// The reader of RADC tokens: the 18 token trees as tables, over one bit
// reader that starts at the input's position (it takes no byte before its
// first read).
struct TRadcReader {
  explicit TRadcReader(TRawDecoderState& s);
  const TRawDecoderState& State;
  TRawHuffTable Trees[18];
  TRawBitReader Bits;
};

// The next token of RADC tree tree (18: a value read as bits).
inline int read_radc_token(TRadcReader& r, int tree) {
  // The DC40 codes tree 18's values in 5 bits, the DC50 in 6.
  if (tree == 18) return r.State.Model[2] == '4' ? int(r.Bits.Get(5)) * 8 + 4 : int(r.Bits.Get(6)) * 4 + 2;
  return DecodeHuffman(r.Trees[tree], r.Bits);
}
