#pragma once
// The fast bit reader of the Huffman-coded loaders (CRW, RADC): bits most
// significant first through a 64-bit window that takes up to seven bytes a
// refill, read from the input a block at a time; and a Huffman tree unrolled
// into one table, so that a code of up to twelve bits takes one look-up.
// Bytes past the end of the file read as zeros, as with read_bits.
#include <cstdint>
#include <vector>

#include "imaging/special/raw/raw_state.h"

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
  // Makes at least 56 bits available.
  void Fill() {
    if (FEnd - FNext < kSlack) Reload();
    uint64_t w = 0;
    for (int k = 0; k < 8; ++k) w = w << 8 | FNext[k];
    // No 0xFF among the next eight bytes: take as many whole bytes as fit.
    // The bytes that do not fit are ORed in too, at the place where the next
    // refill puts them again.
    const uint64_t inverse = ~w;
    if (!FZeroAfterFF || ((inverse - 0x0101010101010101ull) & ~inverse & 0x8080808080808080ull) == 0) {
      FWindow |= w >> FBits;
      FNext += (63 - FBits) >> 3;
      FBits |= 56;
      return;
    }
    FillStuffed();
  }

private:
  static constexpr int kBlock = 65536;
  static constexpr int kSlack = 16;  // a stuffed refill takes up to 16 bytes
  void Reload();
  void FillStuffed();
  TRawInput& FIn;
  bool FZeroAfterFF;
  uint64_t FWindow = 0;  // the next FBits bits at the top
  int FBits = 0;
  std::vector<uint8_t> FBuffer;
  const uint8_t* FNext = nullptr;
  const uint8_t* FEnd = nullptr;
};

// A tree of the state's node table as one table of its first Bits bits: each
// entry the leaf's value << 8 | its code length, or, for codes longer than
// Bits, the node those bits reach << 8 | 0x80 | Bits.
struct TRawHuffTable {
  int Bits = 0;
  std::vector<int32_t> Entry;
};
// The table of the tree at node start: as many bits as its longest code (at
// least 1), at most maxBits (up to 24).
TRawHuffTable BuildHuffTable(const TRawDecoderState& s, int start, int maxBits);

// The next symbol of a tree through its table.
inline int DecodeHuffman(const TRawDecoderState& s, const TRawHuffTable& t, TRawBitReader& bits) {
  const int32_t e = t.Entry[bits.Peek(t.Bits)];
  bits.Skip(e & 0x7F);
  if ((e & 0x80) == 0) return e >> 8;
  int node = e >> 8;
  while (s.Huff[node].Branch[0] != 0) node = s.Huff[node].Branch[bits.Get(1)];
  return s.Huff[node].Leaf;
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
  return DecodeHuffman(r.State, r.Trees[tree], r.Bits);
}
