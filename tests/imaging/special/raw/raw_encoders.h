#pragma once
// Test-side encoders of the compressed camera raw codings: they write small
// files whose coded data LibRaw and the loaders both decode, so the two can
// be compared sample by sample. The choices (differences, tokens) come from
// a seed; what they decode to is left to the decoders.
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "imaging/special/raw/raw_format_tables.h"
#include "tests/imaging/special/raw/raw_fixtures.h"

namespace rawtest {

inline int BitLength(int v) {
  int n = 0;
  for (int a = v < 0 ? -v : v; a != 0; a >>= 1) ++n;
  return n;
}

// A difference of n bits by the sign rule.
inline uint32_t SignRuleField(int diff, int n) { return uint32_t(diff < 0 ? diff + (1 << n) - 1 : diff); }

// ---- Canon CRW ----

struct TCrwOptions {
  uint32_t Table = 0;     // the decoding tables' number (record 0x1835)
  bool LowBits = false;   // the two low bits of every sample stored apart
  int WhiteBits = 0;      // 10 or 12: a white-balance index of 15 and a white-sample record
  uint64_t Seed = 1;
  int EndPercent = 8;     // how often a block ends early (100: every block is its first value)
};

inline constexpr int kCrwRawWidth = 2144, kCrwRawHeight = 1560;

// A CRW file of a PowerShot S30 (raw width 2144): make and model, sensor
// size, table number, shot info and white sample in the heap; blocks of 64
// coded differences (runs, block ends, both bases kept inside ten bits).
inline std::vector<uint8_t> CrwFile(const TCrwOptions& o) {
  const int rw = kCrwRawWidth, rh = kCrwRawHeight;
  const auto first = CanonicalCodes(CrwFirstSource(o.Table));
  const auto second = CanonicalCodes(CrwSecondSource(o.Table));
  std::vector<int> symbols;  // of the second tree: a run and a length of 1 to 8 bits
  for (const auto& [symbol, code] : second)
    if (symbol != 0 && symbol != 0xFF && (symbol & 15) != 0 && (symbol & 15) <= 8) symbols.push_back(symbol);
  TRandom rnd(o.Seed);
  TBitWriter w;
  w.StuffFF = true;
  int64_t count = 0;
  int base[2] = {512, 512}, carry = 0;
  for (int row = 0; row < rh; row += 8) {
    for (int block = 0; block < rw / 8; ++block) {
      int k = 0;  // the next position whose base is not yet taken
      auto advanceTo = [&](int j) {
        for (; k < j; ++k)
          if (count++ % rw == 0) base[0] = base[1] = 512;
        if (count++ % rw == 0) base[0] = base[1] = 512;
        ++k;
      };
      // Position 0: a value near the last one, coded against the carry.
      advanceTo(0);
      const int target = std::clamp(base[0] + int(rnd.Next() % 401) - 200, 0, 1023);
      const int diff0 = target - base[0];
      base[0] = target;
      const int coded = diff0 - carry, len0 = BitLength(coded);
      carry = diff0;
      w.Put(first.at(len0).Bits, first.at(len0).Length);
      if (len0 != 0) w.Put(SignRuleField(coded, len0), len0);
      int i = 1;
      while (i < 64) {
        if (int(rnd.Next() % 100) < o.EndPercent) {
          w.Put(second.at(0).Bits, second.at(0).Length);  // the rest of the block is 0
          break;
        }
        int symbol;
        do symbol = symbols[rnd.Next() % symbols.size()];
        while (i + (symbol >> 4) > 63);
        const int j = i + (symbol >> 4), len = symbol & 15;
        advanceTo(j);
        const int magnitude = (1 << (len - 1)) + int(rnd.Next() % (1u << (len - 1)));
        const int diff = base[j & 1] > 512 ? -magnitude : magnitude;
        base[j & 1] += diff;
        w.Put(second.at(symbol).Bits, second.at(symbol).Length);
        w.Put(SignRuleField(diff, len), len);
        i = j + 1;
      }
      if (k < 64) advanceTo(63);
    }
  }
  w.Flush();

  // The raw record spans the heap's start (26) to the end of the coded data:
  // low bits first when there are any, the coded data from 540 after them.
  const size_t lowBytes = o.LowBits ? size_t(rh) * rw / 4 : 0;
  std::vector<uint8_t> raw(540 - 26 + lowBytes);
  if (o.LowBits) {
    for (size_t b = 0; b < lowBytes; ++b) raw[b] = uint8_t(rnd.Next() >> 5);
    raw[540 - 26] = 0xFF, raw[541 - 26] = 0x01;  // the scan finds an 0xFF before a non-zero byte
  }
  raw.insert(raw.end(), w.Out.begin(), w.Out.end());

  const std::string mm = std::string("Canon") + '\0' + "Canon PowerShot S30" + '\0';
  std::vector<uint8_t> sensor(12, 0), table(4, 0), shot(64, 0);
  sensor[2] = uint8_t(rw & 255), sensor[3] = uint8_t(rw >> 8);
  sensor[4] = uint8_t(rh & 255), sensor[5] = uint8_t(rh >> 8);
  table[0] = uint8_t(o.Table);
  std::vector<THeapEntry> heap = {{0x2005, raw}, {0x080a, {mm.begin(), mm.end()}}, {0x1031, sensor}, {0x1835, table}};
  if (o.WhiteBits != 0) {
    shot[14] = 15;  // white-balance index 15: the white sample is the camera's
    std::vector<uint8_t> white = {0, 0, 8, 0, 8, 0, 1, 0, 0, 0, uint8_t(o.WhiteBits), 0};
    for (int k = 0; k < 64 * o.WhiteBits / 16; ++k) {
      const uint32_t v = rnd.Next();
      white.push_back(uint8_t(v >> 3));
      white.push_back(uint8_t(v >> 11));
    }
    heap.push_back({0x102a, shot});
    heap.push_back({0x1030, white});
  }
  TBytes f;
  f.PutText(0, "II", false);
  f.Put32(2, 26);
  f.PutText(6, "HEAPCCDR", false);
  f.Put32(14, 0x00010002);
  PutHeap(f, 26, heap);
  return f.B;
}

// ---- Kodak RADC (DC40) ----

// The codes of one RADC tree, by value: its pairs take consecutive codes in
// their order, each as long as its pair says.
inline std::vector<std::map<int, TCode>> RadcCodes() {
  std::vector<std::map<int, TCode>> trees;
  int pair = 0;
  while (pair < kRadcPairCount) {
    std::map<int, TCode> codes;
    int filled = 0;  // in 1/256
    while (filled < 256) {
      const TRadcPair& p = kRadcPairs[pair++];
      codes[p.Value] = {uint32_t(filled >> (8 - p.Length)), p.Length};
      filled += 256 >> p.Length;
    }
    trees.push_back(codes);
  }
  return trees;
}

// A Kodak DC40 file: a TIFF directory with make and model, and RADC data at
// 1152 for 512 x 768 photosites. A DC50 file has its data at 0x4d00 and
// codes absolute fills in 6 bits, not 5; its directory also gives 243
// compressed bits per pixel, by which LibRaw tells the two. Tokens are drawn at random from each tree
// that the decoder will read next, so every branch of the coding runs;
// multipliers stay within 20 to 40 and absolute fills are frequent, which
// keeps every running value far inside 16 bits.
inline std::vector<uint8_t> RadcFile(uint64_t seed, bool dc50) {
  const auto trees = RadcCodes();
  TRandom rnd(seed);
  TBitWriter w;
  auto pick = [&](int tree) {
    const auto& codes = trees[size_t(tree)];
    auto it = codes.begin();
    std::advance(it, rnd.Next() % codes.size());
    w.Put(it->second.Bits, it->second.Length);
    return it->first;
  };
  auto put = [&](int tree, int value) {
    const TCode& c = trees[size_t(tree)].at(value);
    w.Put(c.Bits, c.Length);
  };
  const int width = 768, height = 512, half = width / 2;
  for (int row = 0; row < height; row += 4) {
    for (int c = 0; c < 3; ++c) w.Put(20 + rnd.Next() % 21, 6);
    for (int c = 0; c < 3; ++c)
      for (int pass = 0; pass <= (c == 0 ? 1 : 0); ++pass) {
        int tree = 1, col = half;
        while (col > 0) {
          const uint32_t roll = rnd.Next() % 100;
          // Tree 0, read after a run, holds no second run.
          const int next = roll < 40 ? 8 : roll < 55 && tree != 0 ? 0 : 1 + int(rnd.Next() % 7);
          put(tree, next);
          tree = next;
          if (tree != 0) {
            col -= 2;
            for (int k = 0; k < 4; ++k) {
              if (tree == 8)
                w.Put(rnd.Next() % (dc50 ? 64 : 32), dc50 ? 6 : 5);
              else
                pick(tree + 10);
            }
          } else {
            int reps;
            do {
              reps = col > 2 ? pick(9) + 1 : 1;
              for (int rep = 0; rep < 8 && rep < reps && col > 0; ++rep) {
                col -= 2;
                if (rep & 1) pick(10);
              }
            } while (reps == 9);
          }
        }
      }
  }
  w.Flush();
  TBytes f;
  PutTiffHeader(f, 0, 8);
  if (dc50)
    PutDirectory(f, 0, 8, {Ascii(271, "Kodak"), Ascii(272, "DC50"), Long(37122, 243)}, 0, 200);
  else
    PutDirectory(f, 0, 8, {Ascii(271, "Kodak"), Ascii(272, "Digital Camera 40")}, 0, 200);
  f.PutBytes(dc50 ? 0x4d00 : 1152, w.Out);
  return f.B;
}

inline std::vector<uint8_t> Dc40File(uint64_t seed) { return RadcFile(seed, false); }

// ---- Kodak's 65000 coding (DCR) ----

// One block of Kodak's coding: n code lengths as nibbles (low first), then
// the differences' bits, which the decoder takes from the low end of a
// buffer filled four bytes at a time (the first two bytes alone when n and 7
// is 4). Lengths past the differences are 0. `padding` gets how many bytes of
// the last group hold only padding (the last two when it holds 16 bits or
// fewer).
inline std::vector<uint8_t> KodakBlock(const std::vector<int>& diffs, int n, int* padding = nullptr) {
  std::vector<int> lengths(size_t(n), 0);
  for (size_t i = 0; i < diffs.size(); ++i) lengths[i] = BitLength(diffs[i]);
  std::vector<uint8_t> out;
  for (int i = 0; i < n; i += 2)
    out.push_back(uint8_t(lengths[size_t(i)] | (i + 1 < n ? lengths[size_t(i) + 1] << 4 : 0)));
  std::vector<bool> bits;  // in the order the decoder takes them
  for (size_t i = 0; i < diffs.size(); ++i)
    for (int k = 0; k < lengths[i]; ++k) bits.push_back((SignRuleField(diffs[i], lengths[i]) >> k) & 1);
  auto take = [&](size_t from, int count) {
    uint32_t v = 0;
    for (int k = 0; k < count && from + size_t(k) < bits.size(); ++k) v |= uint32_t(bits[from + size_t(k)]) << k;
    return v;
  };
  const size_t start = (n & 7) == 4 ? 16 : 0;
  if (start != 0) {
    const uint32_t s = take(0, 16);
    out.push_back(uint8_t(s >> 8));
    out.push_back(uint8_t(s));
  }
  for (size_t at = start; at < bits.size(); at += 32) {
    const uint32_t v = take(at, 32);
    out.push_back(uint8_t(v >> 8)), out.push_back(uint8_t(v)), out.push_back(uint8_t(v >> 24)),
        out.push_back(uint8_t(v >> 16));
  }
  if (padding != nullptr) {
    const size_t tail = bits.size() > start ? (bits.size() - start) % 32 : 0;
    *padding = tail != 0 && tail <= 16 ? 2 : 0;
  }
  return out;
}

// Colour filter data in Kodak's coding: per row, blocks of up to 256 pixels,
// each pixel's difference to the same-colour pixel two to the left (from 0
// at the block's start). value(r, c) gives the samples.
template <class TValue>
std::vector<uint8_t> KodakCfaData(int w, int h, TValue value, int* padding = nullptr) {
  std::vector<uint8_t> data;
  for (int r = 0; r < h; ++r)
    for (int col = 0; col < w; col += 256) {
      const int n = std::min(256, w - col);
      std::vector<int> diffs;
      int pred[2] = {0, 0};
      for (int i = 0; i < n; ++i) {
        const int v = value(r, col + i);
        diffs.push_back(v - pred[i & 1]);
        pred[i & 1] = v;
      }
      const auto block = KodakBlock(diffs, n, padding);
      data.insert(data.end(), block.begin(), block.end());
    }
  return data;
}

// A Kodak file of the 65000 coding: a TIFF directory with make and model
// whose sub-directory describes the coded picture (its photometric value
// tells colour filter data, 32803, from luminance and chroma, 6).
inline std::vector<uint8_t> KodakDcrFile(const char* model, int w, int h, int photometric,
                                         const std::vector<uint8_t>& data) {
  TBytes f;
  PutTiffHeader(f, 0, 8);
  PutDirectory(f, 0, 8, {Ascii(271, "Kodak"), Ascii(272, model), Long(330, 512)}, 0, 200);
  PutDirectory(f, 0, 512,
               {Long(256, uint32_t(w)), Long(257, uint32_t(h)), Short(258, 8), Short(259, 65000),
                Short(262, uint32_t(photometric)), Long(273, 1024), Short(277, 1), Long(279, uint32_t(data.size()))},
               0, 800);
  f.PutBytes(1024, data);
  f.Fit(1024 + data.size() + 64);
  return f.B;
}

// Luminance and chroma in Kodak's coding: per two rows, blocks of 128
// columns; each 2 x 2 cell holds four luminance differences (each to the
// cell's left neighbour in its row, the first to the previous cell's
// right) and the changes of the two chroma sums. Luminance stays within
// 64..960 and the chroma sums within +-60, so every channel is above 0 and
// inside 10 bits; the blue sum is always the red one negated.
inline std::vector<uint8_t> KodakYuvFile(int w, int h, uint64_t seed) {
  TRandom rnd(seed);
  std::vector<uint8_t> data;
  for (int row = 0; row < h; row += 2)
    for (int col = 0; col < w; col += 128) {
      const int n = std::min(((w - col) * 3 + 3) & ~3, 384);
      std::vector<int> diffs;
      int y1 = 0, y3 = 0, cr = 0;
      for (int c = col; c < std::min(w, col + 128); c += 2) {
        int y[4];
        for (int& v : y) v = 64 + int(rnd.Next() % 897);
        const int newCr = int(rnd.Next() % 121) - 60;
        diffs.insert(diffs.end(), {y[0] - y1, y[1] - y[0], y[2] - y3, y[3] - y[2], cr - newCr, newCr - cr});
        y1 = y[1], y3 = y[3], cr = newCr;
      }
      const auto block = KodakBlock(diffs, n);
      data.insert(data.end(), block.begin(), block.end());
    }
  return KodakDcrFile("DC4800", w, h, 6, data);
}

// ---- Nikon NEF (D70) ----

inline constexpr uint8_t kNikonSource[] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0, 5, 4, 3, 6, 2, 7, 1, 0, 8, 9, 11, 10, 12, 13};

// Encodes samples by the camera's prediction: the first two columns against
// the previous same-colour row start, the others against the sample two to the left.
inline std::vector<uint8_t> NikonCompress(const std::vector<std::vector<int>>& v, const int vpredStart[4]) {
  auto codes = CanonicalCodes(kNikonSource);
  TBitWriter w;
  int vpred[4] = {vpredStart[0], vpredStart[1], vpredStart[2], vpredStart[3]};
  for (size_t r = 0; r < v.size(); ++r) {
    int hpred[2] = {0, 0};
    for (size_t c = 0; c < v[r].size(); ++c) {
      int diff;
      if (c < 2) {
        int& p = vpred[2 * (r & 1) + (c & 1)];
        diff = v[r][c] - p;
        p = v[r][c];
        hpred[c] = v[r][c];
      } else {
        diff = v[r][c] - hpred[c & 1];
        hpred[c & 1] = v[r][c];
      }
      PutDiff(w, codes, diff);
    }
  }
  w.Flush();
  return w.Out;
}

// A NIKON D70 file of samples v (rows of columns, each below curveSize): make
// and model, a sub-directory with the compressed strip, and a maker note
// with the white balance and the tone curve (entry k is 3k). Another Nikon
// model may be named for the same layout.
inline std::vector<uint8_t> D70File(const std::vector<std::vector<int>>& v, int curveSize,
                                    const char* model = "NIKON D70") {
  const int h = int(v.size()), w = h > 0 ? int(v[0].size()) : 0;
  const int vstart[4] = {100, 50, 25, 12};
  const std::vector<uint8_t> data = NikonCompress(v, vstart);
  TBytes f;
  f.Big = true;
  PutTiffHeader(f, 0, 8);
  // The maker note: "Nikon", its own TIFF header and tag 150 (curve).
  TBytes note;
  note.Big = true;
  note.PutText(0, "Nikon", true);
  note.Put16(6, 0x0210);
  PutTiffHeader(note, 10, 8);
  // Tag 150 points at the curve as a camera's does (bytes of their own, not
  // a number in the entry).
  const uint32_t curveBytes = 2 + 10 + 2 * uint32_t(curveSize);
  PutDirectory(note, 10, 8, {{150, 7, curveBytes, 128, {}}, {151, 7, 64, 0, std::vector<uint8_t>(64, 0)}}, 0, 40);
  // Tag 151 of the D70: white balance at +20 (w1/w2 red, w3/w4 blue).
  note.Put16(10 + 40 + 20, 600), note.Put16(10 + 40 + 22, 300), note.Put16(10 + 40 + 24, 500), note.Put16(10 + 40 + 26, 250);
  // The curve: four vertical predictors, the size, the entries (x 3).
  const size_t curveAt = 10 + 128 + 2;
  for (int k = 0; k < 4; ++k) note.Put16(curveAt + 2 * size_t(k), uint32_t(vstart[k]));
  note.Put16(curveAt + 8, uint32_t(curveSize));
  for (int k = 0; k < curveSize; ++k) note.Put16(curveAt + 10 + 2 * size_t(k), uint32_t(3 * k));
  const size_t exifAt = 300, noteAt = 400, subAt = 200;
  const size_t dataAt = 4096;
  PutDirectory(f, 0, 8,
               {Ascii(271, "NIKON CORPORATION"), Ascii(272, model), {330, 4, 1, uint32_t(subAt), {}},
                {34665, 4, 1, uint32_t(exifAt), {}}},
               0, 100);
  PutDirectory(f, 0, subAt,
               {Long(256, uint32_t(w)), Long(257, uint32_t(h)), Short(259, 34713), Long(273, uint32_t(dataAt))}, 0, 260);
  PutDirectory(f, 0, exifAt, {{37500, 7, uint32_t(note.B.size()), uint32_t(noteAt), {}}}, 0, 380);
  f.PutBytes(noteAt, note.B);
  f.PutBytes(dataAt, data);
  return f.B;
}

// A KODAK DCS Pro 14N file: make and model, and a sub-directory with the
// sensor size, the DCR coding (compression 65000, 32803) and its data at 4096.
template <class F>
inline std::vector<uint8_t> KodakDcrFile(int w, int h, F value) {
  const std::vector<uint8_t> data = KodakCfaData(w, h, value);
  TBytes f;
  PutTiffHeader(f, 0, 8);
  PutDirectory(f, 0, 8, {Ascii(271, "KODAK"), Ascii(272, "DCS Pro 14N"), {330, 4, 1, 200, {}}}, 0, 100);
  PutDirectory(f, 0, 200,
               {Long(256, uint32_t(w)), Long(257, uint32_t(h)), Short(258, 12), Short(259, 65000), Short(262, 32803),
                Long(273, 4096), Long(279, uint32_t(data.size()))},
               0, 400);
  f.PutBytes(4096, data);
  return f.B;
}

// ---- Sony F828 ----

// The F828's scrambling pad as the format defines it (words in their own
// order; the file's bytes take each word's bytes most significant first).
struct TF828Pad {
  uint32_t P[128] = {};
  unsigned Cursor = 127;
  explicit TF828Pad(uint32_t key) {
    for (int i = 0; i < 4; ++i) P[i] = key = key * 48828125u + 1;
    P[3] = P[3] << 1 | (P[0] ^ P[2]) >> 31;
    for (int i = 4; i < 127; ++i) P[i] = (P[i - 4] ^ P[i - 2]) << 1 | (P[i - 3] ^ P[i - 1]) >> 31;
  }
  uint32_t Next() {
    P[Cursor & 127] = P[(Cursor + 1) & 127] ^ P[(Cursor + 65) & 127];
    return P[Cursor++ & 127];
  }
  void Scramble(uint8_t* bytes, size_t words) {
    for (size_t j = 0; j < words; ++j) {
      const uint32_t q = Next();
      for (int k = 0; k < 4; ++k) bytes[4 * j + size_t(k)] ^= uint8_t(q >> (24 - 8 * k));
    }
  }
};

}  // namespace rawtest
