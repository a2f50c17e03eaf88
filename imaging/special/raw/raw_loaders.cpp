// The sample loaders: each reads one camera family's storage layout and puts
// every photosite's sample into the cell and channel of the filter pattern.
// Stores outside the picture are dropped, whatever the file claims.
#include <algorithm>
#include <cstdlib>
#include <span>
#include <vector>

#include "imaging/io/lossless_jpeg.h"
#include "imaging/special/raw/raw_bits.h"
#include "imaging/special/raw/raw_format_tables.h"
#include "imaging/special/raw/raw_state.h"
#include "platform/rtl/byte_order.h"

namespace {

// Loaders whose targets can fall off the picture (diagonal, interlaced or margin-shifted layouts)
// store through this. Others call bayer_cell directly after limiting their own loops.
void Put(TRawDecoderState& s, int64_t row, int64_t col, uint32_t v) {
  if (row < 0 || row >= s.Height || col < 0 || col >= s.Width) return;
  s.bayer_cell(row, col, uint16_t(v));
}


// The Kodak tone curve, identity unless the file holds one.
std::vector<uint16_t> read_kodak_tone_curve(TRawDecoderState& s) {
  // The curve starts as the identity over 4096 entries, so a file without a curve passes 12-bit
  // values through unchanged.
  std::vector<uint16_t> curve(4096);
  for (int i = 0; i < 4096; ++i) curve[size_t(i)] = uint16_t(i);
  if (!RawSameNoCase(s.Make, "KODAK")) return curve;
  // A nonzero CurveOffset triggers a scan of the directory at offset 12 for tag 2317, whose count
  // and value replace the curve's length and offset. Each entry takes 12 bytes, and the scan stops
  // at the end of the file.
  if (s.CurveOffset != 0) {
    s.In.Seek(12);
    int entries = read_word(s);
    while (entries-- > 0 && s.In.Tell() + 12 <= s.In.Size()) {
      const uint16_t tag = read_word(s);
      read_word(s);
      const uint32_t count = read_dword(s);
      const uint32_t value = read_dword(s);
      if (tag == 2317) {
        s.CurveOffset = value;
        s.CurveLength = int32_t(count);
      }
    }
  }
  // Reads up to 4096 entries and repeats the last to fill the rest. Maximum becomes the last entry
  // times 4, matching the <<2 the loaders apply. Example: 1000 entries ending in 3000 give
  // curve[1000..4095] = 3000 and Maximum 12000.
  if (s.CurveOffset != 0 && s.CurveLength > 0) {
    s.In.Seek(s.CurveOffset);
    const int n = std::min(s.CurveLength, 4096);
    for (int i = 0; i < n; ++i) curve[size_t(i)] = read_word(s);
    for (int i = n; i < 4096; ++i) curve[size_t(i)] = curve[size_t(n - 1)];
    s.Maximum = curve[size_t(n - 1)] << 2;
  }
  // Callers expect the stream back at the data start after the curve is read.
  s.In.Seek(s.DataOffset);
  return curve;
}

uint16_t CurveAt(const std::vector<uint16_t>& curve, int64_t v) {
  // The index is clamped into the curve, so negative or too-large decoded values take its first or
  // last entry.
  return curve[size_t(std::clamp<int64_t>(v, 0, int64_t(curve.size()) - 1))];
}

// The 64-bit bit buffer of Kodak's DCR coding.
struct TKodakBits {
  uint64_t Buf = 0;
  int Bits = 0;
  // A block whose length leaves 4 modulo 8 starts with a 16-bit big-endian preload. Otherwise the
  // buffer starts empty.
  void Start(TRawDecoderState& s, int n) {
    Buf = 0, Bits = 0;
    if ((n & 7) == 4) {
      Buf = uint64_t(s.In.Get()) << 8;
      Buf |= uint64_t(s.In.Get());
      Bits = 16;
    }
  }
  // Refills 32 bits when fewer than len remain, placing the bytes as two big-endian words, the
  // first in the lower half. b0 b1 b2 b3 become b1 | b0<<8 | b3<<16 | b2<<24, above the bits
  // already held. Lengths are nibbles, so at most 14 + 32 bits are ever held.
  int32_t Diff(TRawDecoderState& s, int len) {
    if (Bits < len) {
      const uint64_t b0 = uint64_t(s.In.Get()), b1 = uint64_t(s.In.Get());
      const uint64_t b2 = uint64_t(s.In.Get()), b3 = uint64_t(s.In.Get());
      Buf |= b0 << (Bits + 8) | b1 << Bits | b2 << (Bits + 24) | b3 << (Bits + 16);
      Bits += 32;
    }
    // The next len bits are taken from the bottom; len 0 masks to 0.
    const uint32_t d = uint32_t(Buf & ((1u << len) - 1));
    Buf >>= len;
    Bits -= len;
    return SignedDiff(d, len);
  }
};

// Reads n nibble lengths (low nibble first), at most 384.
void ReadLengths(TRawDecoderState& s, uint8_t* lengths, int n) {
  // packed holds 192 bytes, the 384-nibble limit. Each byte gives its low nibble first, so 0x3A
  // gives 10 then 3. An odd n takes the low nibble of its last byte.
  uint8_t packed[192];
  s.In.Read(packed, (n + 1) / 2);
  for (int b = 0; b < n / 2; ++b) {
    lengths[2 * b] = packed[b] & 15;
    lengths[2 * b + 1] = uint8_t(packed[b] >> 4);
  }
  if ((n & 1) != 0) lengths[n - 1] = packed[n / 2] & 15;
}

// Each row reads RawWidth 16-bit words and stores the first min(Width, RawWidth). A non-negative
// shift moves right; a negative one moves left. Example: shift 2 maps 0xFFFF to 0x3FFF, and shift
// -2 maps 0x0FFF to 0x3FFC.
void UnpackedLoad(TRawDecoderState& s, bool bigEndian, int shift) {
  auto row = RawBuffer<uint8_t>(size_t(s.RawWidth) * 2, "unpacked_load_raw");
  const int64_t w = std::min(s.Width, s.RawWidth);
  for (int64_t r = 0; r < s.Height; ++r) {
    s.In.Read(row.data(), int64_t(row.size()));
    for (int64_t c = 0; c < w; ++c) {
      const uint32_t word = bigEndian ? ReadBE16(&row[size_t(2 * c)]) : ReadLE16(&row[size_t(2 * c)]);
      const uint32_t v = shift >= 0 ? (word << 8) >> (shift + 8) : word << -shift;
      s.bayer_cell(r, c, uint16_t(v));
    }
    s.ReportRow(r);
  }
}

// Stored rows run diagonally across the picture. Word col of stored row r goes to row last + r/2 -
// col and column col + (r+1)/2. For r = 0, col = 0 that is (last, 0); for r = 1 it is (last, 1).
// Straighten is left set for later steps.
void fuji_diagonal_load_raw(TRawDecoderState& s, int words, int last, int rows) {
  s.Straighten = true;
  std::vector<uint8_t> buf(size_t(words) * 2);
  for (int r = 0; r < rows; ++r) {
    s.In.Read(buf.data(), int64_t(buf.size()));
    for (int col = 0; col <= last; ++col)
      Put(s, last + r / 2 - col, col + (r + 1) / 2, uint32_t(ReadLE16(&buf[size_t(2 * col)])) << 2);
    s.ReportRow(r);
  }
}

// code packs a prefix length in its top 5 bits and the prefix bits below. A node whose code equals
// one of the 1024 file codes becomes that code's leaf. Otherwise it branches, each child's code
// adding one to the length and appending a 0 or 1 bit.
int build_foveon_tree(TRawDecoderState& s, const std::vector<uint32_t>& codes, uint32_t code) {
  const int node = s.FreeNode++;
  if (s.FreeNode > 2048) RawTableOverflow();
  // Code 0 is the root and is never tested against the file's codes, so the root always branches.
  if (code != 0) {
    for (int i = 0; i < 1024; ++i) {
      if (code == codes[size_t(i)]) {
        s.Huff[node].Leaf = i;
        return node;
      }
    }
  }
  // Prefixes longer than 26 bits stop growing. Such a node is left unbranched, and the decoder in
  // foveon_x3_load_raw stops at it.
  if ((code >> 27) > 26) return node;
  // Example: from the root (0) the children get 0x08000000 and 0x08000001, meaning length 1 with
  // bit 0 or bit 1.
  const uint32_t next = (code & 0xF8000000u) + 0x08000000u + ((code & 0x07FFFFFFu) << 1);
  s.Huff[node].Branch[0] = build_foveon_tree(s, codes, next);
  s.Huff[node].Branch[1] = build_foveon_tree(s, codes, next + 1);
  return node;
}

}  // namespace

// ---- variant tests ----

bool crw_has_low_bits(TRawDecoderState& s) {
  // Scans bytes 540 to 16382 for 0xFF. Any 0xFF followed by a nonzero byte returns true at once.
  // If every 0xFF is followed by 0 the result is false, and a span with no 0xFF at all gives true.
  std::vector<uint8_t> b(16384);
  s.In.Seek(0);
  s.In.Read(b.data(), 16384);
  bool result = true;
  for (int i = 540; i < 16383; ++i) {
    if (b[size_t(i)] != 0xFF) continue;
    if (b[size_t(i) + 1] != 0) return true;
    result = false;
  }
  return result;
}

bool nikon_data_is_compressed(TRawDecoderState& s) {
  // Only code 34713 counts as compressed. Other models with it always are; the tested model is
  // compressed only when a byte at 15, 31, …, 255 of its first 256 data bytes is nonzero.
  if (s.Compression != 34713) return false;
  if (std::strcmp(s.Model, "D100") != 0) return true;
  uint8_t b[256];
  s.In.Seek(s.DataOffset);
  s.In.Read(b, 256);
  for (int i = 15; i < 256; i += 16)
    if (b[i] != 0) return true;
  return false;
}

bool e990_histogram_test(TRawDecoderState& s) {
  std::vector<uint8_t> b(2000);
  int histogram[256] = {};
  // Counts byte values over 2000 bytes at a fixed offset. More than 400 of any one of 0, 85, 170
  // or 255 returns true.
  s.In.Seek(2383920);
  s.In.Read(b.data(), 2000);
  for (uint8_t v : b) ++histogram[v];
  for (int v : {0, 85, 170, 255})
    if (histogram[v] > 400) return true;
  return false;
}

bool e2100_pattern_test(TRawDecoderState& s) {
  uint8_t t[12];
  s.In.Seek(0);
  // Reads 1024 groups of 12 bytes from the start. Each group must have both low bits set in the
  // AND of the listed bytes (bytes 2, 4, 7 and 9 by their high nibbles), or false returns at the
  // first group that fails.
  for (int i = 0; i < 1024; ++i) {
    s.In.Read(t, 12);
    if ((((t[2] & t[4] & t[7] & t[9]) >> 4) & t[1] & t[6] & t[8] & t[11] & 3) != 3) return false;
  }
  return true;
}

bool dimage_z2_tail_test(TRawDecoderState& s) {
  uint8_t b[424];
  // True when any of the file's last 424 bytes is nonzero.
  s.In.Seek(s.In.Size() - 424);
  s.In.Read(b, 424);
  for (uint8_t v : b)
    if (v != 0) return true;
  return false;
}

void init_crw_huffman_trees(TRawDecoderState& s, uint32_t table) {
  reset_huffman_table(s);
  build_huffman_tree(s, CrwFirstSource(table), kCrwFirstSourceSize, 0);
  // SecondTree records where the second tree begins, which canon_compressed_load_raw passes to
  // BuildHuffTable.
  s.SecondTree = s.FreeNode;
  build_huffman_tree(s, CrwSecondSource(table), kCrwSecondSourceSize, 0);
}

// ---- compressed loaders ----

namespace {

// Decodes one CRW block of 64 differences into diff (zero where the block
// skips). The first difference is of the first tree, the rest of the second:
// a symbol's high nibble is a run of zeros, its low nibble the length of the
// difference that follows; symbol 0 ends the block.
void DecodeCrwBlock(const TRawHuffTable& first, const TRawHuffTable& second, TRawBitReader& bits,
                    uint32_t diff[64]) {
  // The block is zeroed first, so positions skipped by zero runs or an early end hold 0.
  std::fill_n(diff, 64, 0u);
  int leaf = DecodeHuffman(first, bits);
  for (int i = 0;;) {
    // A first-tree leaf of 0xFF adds no value, but the position still advances by one.
    if (leaf != 0xFF) {
      i += leaf >> 4;
      const int len = leaf & 15;
      if (len != 0) {
        const uint32_t d = uint32_t(SignedDiff(bits.Get(len), len));
        // A long zero run can push i past 63. The difference is still read, keeping the bit stream
        // in step, but it is not stored.
        if (i < 64) diff[i] = d;
      }
    }
    if (++i >= 64) break;
    leaf = DecodeHuffman(second, bits);
    // Symbol 0 ends the block early, leaving the remaining differences 0.
    if (leaf == 0) break;
  }
}

}  // namespace

void canon_compressed_load_raw(TRawDecoderState& s) {
  const int64_t rw = s.RawWidth;
  auto pixel = RawBuffer<uint16_t>(size_t(8 * rw), "canon_compressed_load_raw");
  // Both paths end on the same 14-bit scale: with low bits, v becomes (v<<2 | low) and is shifted
  // by 2; without them, v is shifted by 4.
  const bool low = crw_has_low_bits(s);
  auto lowBits = RawBuffer<uint8_t>(low ? size_t(2 * rw) : 0, "canon_compressed_load_raw");
  const int shift = low ? 2 : 4;
  // The low-bit block lies before the coded data, one byte per four samples. Each 8-row strip
  // therefore has 2*rw low-bit bytes, for example 5344 at width 2672.
  s.In.Seek(540 + (low ? s.RawHeight * rw / 4 : 0));
  TRawBitReader bits(s.In, true);
  const TRawHuffTable first = BuildHuffTable(s, 0, 12), second = BuildHuffTable(s, s.SecondTree, 12);
  // Samples keep only their low 16 bits, so the running values are summed
  // modulo 2^32: damaged data cannot overflow them.
  uint32_t carry = 0, base[2] = {512, 512};
  int64_t untilRowStart = 0;  // both bases restart at 512 where a sensor row starts
  int64_t blackSum = 0;
  const int64_t inFrom = std::clamp<int64_t>(s.LeftMargin, 0, rw);
  const int64_t inTo = std::clamp<int64_t>(s.LeftMargin + s.Width, inFrom, rw);
  for (int64_t row = 0; row < s.RawHeight; row += 8) {
    for (int64_t block = 0; block < rw / 8; ++block) {
      uint32_t diff[64];
      DecodeCrwBlock(first, second, bits, diff);
      // diff[0] is accumulated across all blocks, so each block's first difference is the running
      // total of every block's first difference.
      diff[0] += carry;
      carry = diff[0];
      uint16_t* out = &pixel[size_t(block * 64)];
      // Fast path: no row start falls inside this block, so both bases simply accumulate
      // alternately.
      if (untilRowStart >= 64) {
        for (int k = 0; k < 64; k += 2) {
          out[k] = uint16_t(base[0] += diff[k]);
          out[k + 1] = uint16_t(base[1] += diff[k + 1]);
        }
        untilRowStart -= 64;
        continue;
      }
      for (int k = 0; k < 64; ++k) {
        // Where a sensor row starts, both bases reset to 512 and the countdown restarts at rw - 1.
        // untilRowStart begins at 0, so the very first sample is a row start.
        if (untilRowStart-- == 0) {
          base[0] = base[1] = 512;
          untilRowStart = rw - 1;
        }
        out[k] = uint16_t(base[k & 1] += diff[k]);
      }
    }
    if (low) {
      // Four samples' two low bits a byte, in a block of their own.
      const int64_t save = s.In.Tell();
      s.In.Seek(26 + row * rw / 4);
      s.In.Read(lowBits.data(), int64_t(lowBits.size()));
      s.In.Seek(save);
      uint16_t* p = pixel.data();
      const size_t n = lowBits.size();
      if (rw == 2672) {
        // This camera's dark samples sit two higher.
        for (size_t b = 0; b < n; ++b)
          for (int r = 0; r < 4; ++r) {
            // Example: p = 127 with low bits 1 gives 509, which is below 512 and so is stored as
            // 511.
            int v = (p[4 * b + size_t(r)] << 2) + ((lowBits[b] >> (2 * r)) & 3);
            if (v < 512) v += 2;
            p[4 * b + size_t(r)] = uint16_t(v);
          }
      } else {
        for (size_t b = 0; b < n; ++b)
          for (int r = 0; r < 4; ++r)
            p[4 * b + size_t(r)] = uint16_t(p[4 * b + size_t(r)] << 2 | ((lowBits[b] >> (2 * r)) & 3));
      }
    }
    for (int r = 0; r < 8; ++r) {
      // Strip row r lands at picture row row + r - TopMargin, so the top-margin rows are skipped.
      const int64_t irow = row + r - s.TopMargin;
      if (irow < 0 || irow >= s.Height) continue;
      const uint16_t* line = &pixel[size_t(r * rw)];
      // Columns left of the margin and right of the visible area are summed, unshifted, for the
      // black level.
      for (int64_t col = 0; col < inFrom; ++col) blackSum += line[col];
      for (int64_t col = inTo; col < rw; ++col) blackSum += line[col];
      s.bayer_row(irow, inFrom - s.LeftMargin, inTo - s.LeftMargin,
                  [&](int64_t icol) { return uint16_t(line[icol + s.LeftMargin] << shift); });
    }
    s.ReportRow(row);
  }
  // Black is the mean of those columns at the output scale: blackSum<<shift divided by their
  // count. Example: raw width 3152 with width 3088 and height 2056 divides by 64 * 2056.
  if (rw > s.Width) s.Black = int32_t((blackSum << shift) / ((rw - s.Width) * s.Height));
}

// Where sample k of the strip (counted row by row of the JPEG frame) stands
// on the sensor: cameras of 5108 columns store their sensor in three slices.
void LosslessStripPlace(const TRawDecoderState& s, int64_t k, int64_t jrows, int64_t& row, int64_t& col) {
  // The first two slices are 1680 columns wide and jrows tall, stored one after the other. The
  // third holds the remaining 1748 columns row by row. Example: k = jrows*1680 + 5 is slice 1, row
  // 0, column 1685.
  if (s.RawWidth == 5108) {
    const int64_t part = k / (jrows * 1680);
    if (part < 2) {
      row = k / 1680 % jrows;
      col = k % 1680 + part * 1680;
    } else {
      const int64_t k2 = k - jrows * 3360;
      row = k2 / 1748;
      col = k2 % 1748 + 3360;
    }
  } else {
    row = k / s.RawWidth;
    col = k % s.RawWidth;
  }
}

void jpeg_lossless_load_raw(TRawDecoderState& s) {
  // The curve is the identity except for one make, so other makes' values pass through unchanged.
  const auto curve = read_kodak_tone_curve(s);
  // The strip runs from the data offset to the end of the file at most.
  std::vector<uint8_t> strip = RawBuffer<uint8_t>(size_t(std::max<int64_t>(s.In.Size() - s.In.Tell(), 0)),
                                                  "jpeg_lossless_load_raw");
  s.In.Read(strip.data(), int64_t(strip.size()));
  TProgressRecord quiet;
  TLosslessJpegFrame frame;
  int64_t blackSum = 0;
  int32_t smallest = INT32_MAX;
  // The frame's header tells more than the reason.
  const bool ok = DecodeLosslessJPEGRows(
      strip.data(), strip.size(), quiet,
      [&](int jrow, const int32_t* values) {
        // One frame row holds Samples*Components values, taken as consecutive strip samples.
        const int64_t jcols = int64_t(frame.Samples) * frame.Components;
        for (int64_t jcol = 0; jcol < jcols; ++jcol) {
          const int32_t cv = CurveAt(curve, values[jcol]);
          int64_t row, col;
          LosslessStripPlace(s, int64_t(jrow) * jcols + jcol, frame.Lines, row, col);
          row -= s.TopMargin;
          if (row < 0 || row >= s.Height) continue;
          col -= s.LeftMargin;
          if (col >= 0 && col < s.Width) {
            // smallest tracks visible samples only. For one make it replaces the margin-based
            // black level below.
            s.bayer_cell(row, col, uint16_t(cv << 2));
            smallest = std::min(smallest, cv);
          } else {
            blackSum += cv;
          }
        }
        s.ReportRow(jrow);
      },
      &frame) == nullptr;
  // A strip whose markers are wrong loads nothing; one whose coded data
  // breaks off keeps the rows decoded before the break, the rest black, as a
  // cut file of every other loader does.
  if (!ok && frame.Precision == 0) return;
  // Black comes from the margin samples at the <<2 scale, divided by the margin width times the
  // visible height.
  if (s.RawWidth > s.Width) s.Black = int32_t((blackSum << 2) / ((s.RawWidth - s.Width) * s.Height));
  // For that make Black becomes the smallest visible value, shifted the same way, and overrides
  // the line above. smallest stays INT32_MAX when nothing visible was stored.
  if (RawSameNoCase(s.Make, "KODAK") && smallest != INT32_MAX) s.Black = smallest << 2;
}

void nikon_compressed_load_raw(TRawDecoderState& s) {
  // The tree's source lists thirteen symbols for fourteen codes; the last code
  // is never used by 12-bit data and decodes as 13.
  static const uint8_t source[] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0,
                                   5, 4, 3, 6, 2, 7, 1, 0, 8, 9, 11, 10, 12, 13};
  reset_huffman_table(s);
  build_huffman_tree(s, source, int(sizeof source), 0);
  // The curve block starts with four vertical predictors, one per row and column parity, then a
  // count and that many curve entries.
  s.In.Seek(s.CurveOffset);
  int32_t vpred[4];
  for (int32_t& v : vpred) v = read_word(s);
  const int n = read_word(s);
  // Every sample indexes the curve, so an empty curve stops decoding.
  if (n == 0) FilterStop("the tone curve is empty");
  auto curve = RawBuffer<uint16_t>(size_t(n), "nikon_compressed_load_raw");
  for (uint16_t& c : curve) c = read_word(s);
  s.In.Seek(s.DataOffset);
  TRawBitReader bits(s.In, false);
  const TRawHuffTable tree = BuildHuffTable(s, 0, 12);
  auto line = RawBuffer<uint16_t>(size_t(s.RawWidth), "nikon_compressed_load_raw");
  const int64_t inFrom = std::clamp<int64_t>(s.LeftMargin, 0, s.RawWidth);
  const int64_t inTo = std::clamp<int64_t>(s.LeftMargin + s.Width, inFrom, s.RawWidth);
  // hpred carries the running value for even and odd columns within a row.
  int32_t hpred[2] = {0, 0};
  for (int64_t row = 0; row < s.Height; ++row) {
    for (int64_t col = 0; col < s.RawWidth; ++col) {
      const int len = DecodeHuffman(tree, bits);
      const int32_t diff = SignedDiff(bits.Get(len), len);
      // The first two columns of each row continue the vertical predictor picked by row and column
      // parity, which then seeds hpred. Example: row 3, column 0 uses vpred[2].
      if (col < 2) {
        int32_t& v = vpred[2 * (row & 1) + (col & 1)];
        v += diff;
        hpred[col] = v;
      } else {
        hpred[col & 1] += diff;
      }
      // The running value is clamped into the curve, so out-of-range values take its ends. The
      // entry is then scaled by 4.
      line[size_t(col)] = uint16_t(curve[size_t(std::clamp(hpred[col & 1], 0, n - 1))] << 2);
    }
    // Only the visible columns, shifted by LeftMargin, are stored.
    s.bayer_row(row, inFrom - s.LeftMargin, inTo - s.LeftMargin,
                [&](int64_t icol) { return line[size_t(icol + s.LeftMargin)]; });
    s.ReportRow(row);
  }
}

void nikon_packed_load_raw(TRawDecoderState& s) {
  read_bits(s, -1);
  // Models starting with 'E' store two fields: row i maps to (2i mod Height) + i/(Height/2).
  // Example: Height 6 gives 0, 2, 4, 1, 3, 5.
  const bool fields = s.Model[0] == 'E' && s.Height >= 2;
  // When the number after 'E' is below 5000, the second field starts at half the file size. The
  // stream moves there on the first odd row.
  const bool split = fields && std::atoi(s.Model + 1) < 5000;
  for (int64_t i = 0; i < s.Height; ++i) {
    const int64_t row = fields ? i / (s.Height / 2) + (2 * i) % s.Height : i;
    if (split && row == 1) {
      s.In.Seek(s.In.Size() / 2);
      read_bits(s, -1);
    }
    for (int64_t col = 0; col < s.RawWidth; ++col) {
      const uint32_t v = read_bits(s, 12);
      Put(s, row, col - s.LeftMargin, v << 2);
      // Under code 34713 each group of ten samples is followed by a byte that is skipped.
      if (s.Compression == 34713 && col % 10 == 9) read_bits(s, 8);
    }
    s.ReportRow(i);
  }
}

void kodak_dcr_compressed_load_raw(TRawDecoderState& s) {
  const auto curve = read_kodak_tone_curve(s);
  auto line = RawBuffer<uint16_t>(size_t(s.Width), "kodak_dcr_compressed_load_raw");
  uint8_t blen[256];
  for (int64_t row = 0; row < s.Height; ++row) {
    // Each row is split into blocks of up to 256 samples, each opening with nibble lengths for its
    // samples.
    for (int64_t col = 0; col < s.Width; col += 256) {
      const int len = int(std::min<int64_t>(256, s.Width - col));
      // save lets a stored block reread from its start, so the length bytes are taken again as
      // part of its 12-byte groups.
      const int64_t save = s.In.Tell();
      ReadLengths(s, blen, len);
      int total = 0, stored = 0;
      for (int i = 0; i < len; ++i) {
        total += blen[i];
        // Any length above 12 marks the whole block as stored.
        stored |= blen[i] > 12;
      }
      uint16_t* out = &line[size_t(col)];
      if (stored != 0) {
        // A block with a length above 12 is stored: eight 12-bit samples in
        // six words, the first two made of the words' top nibbles.
        s.In.Seek(save);
        int32_t pix[8] = {};
        for (int i = 0; i < len; ++i) {
          if ((i & 7) == 0) {
            uint8_t b[12];
            s.In.Read(b, 12);
            uint32_t w[6];
            for (int k = 0; k < 6; ++k) w[k] = ReadBE16(b + 2 * k);
            pix[0] = int32_t((w[0] >> 12) << 8 | (w[2] >> 12) << 4 | w[4] >> 12);
            pix[1] = int32_t((w[1] >> 12) << 8 | (w[3] >> 12) << 4 | w[5] >> 12);
            for (int k = 0; k < 6; ++k) pix[k + 2] = int32_t(w[k] & 0xFFF);
          }
          // Eight outputs come from each 12-byte group, so a short last block still consumes a
          // whole group.
          out[i] = uint16_t(CurveAt(curve, pix[i & 7]) << 2);
        }
        continue;
      }
      // The lengths say how many bytes the block's differences take: a
      // 16-bit start where the block's length and 7 is 4, then as many
      // four-byte groups as the rest of the bits fill.
      const int start = (len & 7) == 4 ? 16 : 0;
      uint8_t coded[2 + 4 * 96];  // 256 differences of 12 bits at most
      // Reads only what the block needs. Example: len 256 with total 1000 reads (1000+31)/32*4 =
      // 128 bytes; a len of 4 modulo 8 adds the 2-byte start. Lengths here are at most 12, so the
      // read fits coded.
      s.In.Read(coded, start / 8 + (total > start ? (total - start + 31) / 32 * 4 : 0));
      const uint8_t* next = coded + start / 8;
      uint64_t buf = start != 0 ? ReadBE16(coded) : 0;
      int bits = start;
      int32_t pred[2] = {0, 0};
      const uint16_t* tone = curve.data();
      const int32_t last = int32_t(curve.size()) - 1;
      for (int i = 0; i < len; ++i) {
        const int n = blen[i];
        if (bits < n) {
          // Each refill takes two big-endian words, the first in the low half, placed above the
          // bits already held.
          buf |= uint64_t(uint32_t(ReadBE16(next + 2)) << 16 | ReadBE16(next)) << bits;
          next += 4;
          bits += 32;
        }
        // Even and odd positions keep separate predictors, which restart at 0 in every block.
        pred[i & 1] += SignedDiff(uint32_t(buf & ((1u << n) - 1)), n);
        buf >>= n;
        bits -= n;
        out[i] = uint16_t(tone[std::clamp(pred[i & 1], 0, last)] << 2);
      }
    }
    s.bayer_row(row, 0, s.Width, [&](int64_t col) { return line[size_t(col)]; });
    s.ReportRow(row);
  }
}

void kodak_dcr_yuv_load_raw(TRawDecoderState& s) {
  const auto curve = read_kodak_tone_curve(s);
  uint8_t blen[384];
  TKodakBits bits;
  int32_t y[4] = {}, cb = 0, cr = 0;
  int bi = 0, len = 0;
  // Works in 2x2 groups. Each group decodes six differences: four luminance values and one pair of
  // chroma sums.
  for (int64_t row = 0; row < s.Height; row += 2) {
    for (int64_t col = 0; col < s.Width; col += 2) {
      // A new block of lengths starts every 128 columns, with 3 lengths per column rounded up to a
      // multiple of 4 and at most 384. Example: 100 columns left give 300 lengths.
      if ((col & 127) == 0) {
        len = int(std::min<int64_t>(((s.Width - col) * 3 + 3) & ~int64_t(3), 384));
        ReadLengths(s, blen, len);
        bits.Start(s, len);
        // The luminance predictors and chroma sums restart with each block.
        y[1] = y[3] = cb = cr = 0;
        bi = 0;
      }
      int32_t d[6];
      // Past the block's lengths, differences are 0.
      for (int32_t& v : d) v = bi < len ? bits.Diff(s, blen[bi++]) : 0;
      // y[0] follows the previous group's y[1] and y[1] follows y[0]; y[2] and y[3] do the same
      // for the second row.
      y[0] = d[0] + y[1];
      y[1] = y[0] + d[1];
      y[2] = d[2] + y[3];
      y[3] = y[2] + d[3];
      cb += d[4];
      cr += d[5];
      for (int i = 0; i < 4; ++i) {
        const int64_t r = row + i / 2, c = col + (i & 1);
        if (r >= s.Height || c >= s.Width) continue;
        uint16_t* cell = s.Cell(r, c);
        // Red and blue add the chroma sums to luminance. Only positive results are stored, through
        // the curve, so other channels keep what the cell held.
        const int32_t rgb[3] = {y[i] + cr, y[i], y[i] + cb};
        for (int k = 0; k < 3; ++k)
          if (rgb[k] > 0) cell[k] = uint16_t(CurveAt(curve, rgb[k]) << 2);
      }
    }
    s.ReportRow(row);
  }
}

// ---- RADC (Kodak DC40, DC50) ----

namespace {

// One token tree: a node shallower than the next pair's code length branches,
// a node at that length is a leaf with the pair's value.
void build_radc_tree(TRawDecoderState& s, int& pair, int depth) {
  // Pairs are used in preorder. A node branches while its depth is below the current pair's
  // length, and a node at that depth becomes a leaf with the pair's value. Example: pairs
  // (1,a),(1,b) give a root with leaves a and b.
  const int node = s.FreeNode++;
  if (s.FreeNode > 2048) RawTableOverflow();
  if (depth < kRadcPairs[pair].Length) {
    // A child's index is FreeNode taken just before the recursive call allocates that child.
    s.Huff[node].Branch[0] = s.FreeNode;
    build_radc_tree(s, pair, depth + 1);
    s.Huff[node].Branch[1] = s.FreeNode;
    build_radc_tree(s, pair, depth + 1);
  } else {
    s.Huff[node].Leaf = kRadcPairs[pair++].Value;
  }
}

// Damaged data can make the running values grow from group to group; real
// samples stay far inside this bound, which keeps every sum in range.
int32_t Bounded(int64_t v) { return int32_t(std::clamp<int64_t>(v, -(1 << 20), 1 << 20)); }

}  // namespace

void BuildRadcTrees(TRawDecoderState& s, int start[18]) {
  reset_huffman_table(s);
  int pair = 0;
  for (int t = 0; t < 18; ++t) {
    // The 18 trees are built back to back from kRadcPairs, and start receives each tree's root
    // node.
    start[t] = s.FreeNode;
    build_radc_tree(s, pair, 0);
  }
}

TRadcReader::TRadcReader(TRawDecoderState& s) : State(s), Bits(s.In, false) {
  int start[18];
  BuildRadcTrees(s, start);
  // Each tree becomes a lookup table of 8-bit width.
  for (int t = 0; t < 18; ++t) Trees[t] = BuildHuffTable(s, start[t], 8);
}

namespace {

// Three lines of 386 values hold half a row of 768 photosites and the
// predictor's right neighbour.
constexpr int kRadcLine = 386;
using TRadcLines = int32_t[3][kRadcLine];

// Rescales a channel's lines from the last group's multiplier to this one's.
void RescaleRadcLines(TRadcLines& lines, int32_t last, int32_t mul) {
  // The old multiplier becomes a fixed-point reciprocal times the new one. Large products use a
  // 10-bit shift instead of 12. Example: last 16, mul 16 gives 256*16 = 4096, so sh is 12 and
  // (v*4096+2047)>>12 = v. last is never 0: it starts at 16 and takes only multipliers checked
  // nonzero.
  int64_t val = int64_t((0x1000000 / last + 0x7ff) >> 12) * mul;
  const int sh = val > 65564 ? 10 : 12;
  const int64_t bias = (int64_t(1) << (sh - 1)) - 1;
  val <<= 12 - sh;
  for (auto& line : lines)
    for (int32_t& v : line) v = Bounded((v * val + bias) >> sh);
}

// Decodes lines 1 and 2 of channel c from right to left, two columns a token.
void DecodeRadcLines(TRadcReader& radc, TRadcLines& lines, int c, int32_t mul, int64_t half) {
  auto token = [&](int tree) { return read_radc_token(radc, tree); };
  // Luminance (c 0) weights up-right once, up twice and right once. Chroma averages up and right.
  auto predict = [&](int y, int64_t x) {
    const int32_t up = lines[y - 1][x], right = lines[y][x + 1];
    return c != 0 ? (up + right) / 2 : (lines[y - 1][x + 1] + 2 * up + right) / 4;
  };
  auto fill = [&](int64_t col, auto value) {
    for (int y = 1; y < 3; ++y)
      for (int64_t x = col + 1; x >= col; --x) lines[y][x] = Bounded(value(y, x));
  };
  // tree starts at 1 and every token names the next tree. col walks from half down to 0, two
  // columns at a time.
  int tree = 1;
  int64_t col = half;
  while (col > 0) {
    tree = token(tree);
    // A token outside 0..8 stops decoding.
    if (tree < 0 || tree > 8) FilterStop("raw data damaged");
    if (tree != 0) {
      col -= 2;
      // Tree 8 sets both lines' two columns straight from tree 18 times mul. Trees 1 to 7 add a
      // token from tree 11 to 17, times 16, to the prediction.
      if (tree == 8)
        fill(col, [&](int, int64_t) { return token(18) * mul; });
      else
        fill(col, [&](int y, int64_t x) { return token(tree + 10) * 16 + predict(y, x); });
    } else {
      // Tree 0 starts a run: pairs are filled by prediction alone, with a step added after every
      // second pair. A count of 9 (token 8 plus 1) runs at most 8 pairs, then repeats with a new
      // count. At col ≤ 2 no count is read.
      int reps;
      do {
        reps = col > 2 ? token(9) + 1 : 1;
        for (int rep = 0; rep < 8 && rep < reps && col > 0; ++rep) {
          col -= 2;
          fill(col, [&](int y, int64_t x) { return predict(y, x); });
          if (rep & 1) {
            const int32_t step = token(10) * 16;
            fill(col, [&](int y, int64_t x) { return lines[y][x] + step; });
          }
        }
      } while (reps == 9);
    }
  }
}

// Chroma cells carry a difference to their row neighbours, in storage order.
void UndoRadcChromaDifferences(std::span<uint16_t> image, int64_t row, int64_t width) {
  const size_t total = image.size();
  for (int64_t y = row; y < row + 4; ++y)
    for (int64_t x = (y + 1) & 1; x < width; x += 2) {
      const size_t k = size_t(y * width + x);
      const int32_t left = k > 0 ? image[k - 1] : 0, right = k + 1 < total ? image[k + 1] : 0;
      // A stored value is a difference centred on 2048. It is doubled and added to the mean of its
      // storage neighbours, which crosses row ends. Example: 2100 between 1000 and 1200 gives 104
      // + 1100 = 1204.
      const int32_t v = (int32_t(image[k]) - 2048) * 2 + (left + right) / 2;
      image[k] = uint16_t(std::clamp(v, 0, 0xFFFF));
    }
}

}  // namespace

void dc40_dc50_load_raw(TRawDecoderState& s) {
  constexpr int kLine = kRadcLine;
  // Width must be even and at most 2*384 = 768, so half plus the right-neighbour column fits the
  // 386-value lines.
  if (s.Width < 2 || s.Width > 2 * (kLine - 2) || (s.Width & 1) != 0 || s.Height < 1)
    FilterStop("the picture's size does not fit its coding");
  TRadcReader radc(s);
  const int64_t width = s.Width, height = s.Height, half = width / 2;
  // Every cell of a group of four rows is decoded before any is read.
  const size_t total = size_t((height + 3) / 4 * 4 * width);
  auto image = RawUninitialised<uint16_t>(total, "dc40_dc50_load_raw");
  TRadcLines buf[3];
  for (auto& channel : buf)
    for (auto& line : channel)
      for (int32_t& v : line) v = 2048;
  // last starts at 16 for the first group's rescale.
  int32_t last[3] = {16, 16, 16};
  for (int64_t row = 0; row < height; row += 4) {
    int32_t mul[3];
    // Each group of four rows starts with three 6-bit multipliers, one per channel.
    for (int32_t& m : mul) m = int32_t(radc.Bits.Get(6));
    for (int c = 0; c < 3; ++c) {
      // Every output value and the next group's scale divide by it: a zero
      // multiplier is damaged data.
      if (mul[c] == 0) FilterStop("raw data damaged");
      RescaleRadcLines(buf[c], last[c], mul[c]);
      last[c] = mul[c];
      // Luminance takes two passes per group (four rows); each chroma channel takes one pass (two
      // rows).
      for (int pass = 0; pass <= (c == 0 ? 1 : 0); ++pass) {
        buf[c][1][half] = buf[c][2][half] = mul[c] * 128;
        DecodeRadcLines(radc, buf[c], c, mul[c], half);
        for (int y = 0; y < 2; ++y)
          for (int64_t x = 0; x < half; ++x) {
            const int32_t v = std::max(buf[c][y + 1][x] * 16 / mul[c], 0);  // |value| < 2^21
            // Luminance pass p, line y, goes to row row+2p+y, column 2x+y. Chroma channel c, line
            // y, goes to row row+2y+c-1, column 2x+2-c. Example: at x = 0, channel 1 lands at
            // (row, 1) and channel 2 at (row+1, 0).
            const int64_t r = c == 0 ? row + 2 * pass + y : row + 2 * y + c - 1;
            const int64_t col2 = c == 0 ? 2 * x + y : 2 * x + 2 - c;
            image[size_t(r * width + col2)] = uint16_t(std::min(v, 0xFFFF));
          }
        // The next pass predicts from the last line; luminance shifts it one
        // place to the right.
        if (c == 0)
          std::memmove(&buf[c][0][1], &buf[c][2][0], sizeof(int32_t) * (kLine - 1));
        else
          std::memcpy(buf[c][0], buf[c][2], sizeof buf[c][0]);
      }
    }
    // The chroma differences are undone as soon as the group is complete, since they read
    // neighbouring luminance cells.
    UndoRadcChromaDifferences(std::span<uint16_t>(image.get(), total), row, width);
    s.ReportRow(row);
  }
  // The decoded values are shown through the format's tone curve.
  const uint16_t* curve = RadcToneCurve();
  for (int64_t r = 0; r < height; ++r) {
    const uint16_t* line = &image[size_t(r * width)];
    // Image values are at most 0xFFFF, so they index the curve directly.
    s.bayer_row(r, 0, width, [&](int64_t c) { return curve[line[c]]; });
  }
  s.Maximum = kRadcMaximum;
}

void foveon_x3_load_raw(TRawDecoderState& s) {
  // The header holds 1024 signed differences, then 1024 32-bit codes, from which the tree is
  // built.
  s.In.Seek(260);
  int16_t diff[1024];
  for (int16_t& d : diff) d = int16_t(read_word(s));
  std::vector<uint32_t> codes(1024);
  for (uint32_t& c : codes) c = read_dword(s);
  reset_huffman_table(s);
  build_foveon_tree(s, codes, 0);
  int bit = 0;
  uint32_t word = 0;
  for (int64_t row = 0; row < s.RawHeight; ++row) {
    int32_t pred[3] = {0, 0, 0};
    // Each row starts with a fresh 32-bit word. A row that ended exactly on a word boundary is
    // followed by four bytes that are skipped.
    if (row > 0 && bit == 0) s.In.Skip(4);
    bit = 0;
    for (int64_t col = 0; col < s.RawWidth; ++col) {
      for (int c = 0; c < 3; ++c) {
        int node = 0;
        // Walks from the root one bit at a time, most significant bit first, until reaching a node
        // without a first branch.
        while (s.Huff[node].Branch[0] != 0) {
          if (bit == 0) {
            uint8_t b[4];
            s.In.Read(b, 4);
            word = ReadBE32(b);
          }
          const int v = int(word >> (31 - bit)) & 1;
          bit = (bit + 1) & 31;
          node = s.Huff[node].Branch[v];
        }
        // The leaf indexes the differences masked to 1024 entries. The three running values
        // accumulate along the row and restart each row.
        pred[c] += diff[s.Huff[node].Leaf & 1023];
      }
      const int64_t r = row - s.TopMargin, cc = col - s.LeftMargin;
      if (r >= 0 && r < s.Height && cc >= 0 && cc < s.Width) {
        uint16_t* cell = s.Cell(r, cc);
        for (int c = 0; c < 3; ++c)
          if (pred[c] > 0) cell[c] = uint16_t(std::min(pred[c], 65535));
      }
    }
    s.ReportRow(row);
  }
}

void sony_descramble(TSonyPad& pad, uint32_t* data, int count, uint32_t key, bool start) {
  uint32_t* p = pad.Pad;
  if (start) {
    // The key drives a multiply-by-48828125-add-1 step for the first four words. The rest of the
    // 127-word pad comes from shifts and XORs of earlier words.
    for (int i = 0; i < 4; ++i) p[i] = key = key * 48828125u + 1;
    p[3] = p[3] << 1 | (p[0] ^ p[2]) >> 31;
    for (int i = 4; i < 127; ++i) p[i] = (p[i - 4] ^ p[i - 2]) << 1 | (p[i - 3] ^ p[i - 1]) >> 31;
    for (int i = 0; i < 127; ++i)
      p[i] = ReadBE32(reinterpret_cast<const uint8_t*>(&p[i]));  // to network order, as the format's pad is
    pad.Cursor = 127;
  }
  for (int i = 0; i < count; ++i, ++pad.Cursor) {
    // Each step replaces the pad word at Cursor with the XOR of the words 1 and 65 ahead, modulo
    // 128, and XORs that word into the data. When start is false the pad continues where the last
    // call stopped.
    p[pad.Cursor & 127] = p[(pad.Cursor + 1) & 127] ^ p[(pad.Cursor + 65) & 127];
    data[i] ^= p[pad.Cursor & 127];
  }
}

namespace {
// Data words are taken in memory order (first byte lowest), as the pad's
// byte swap expects.
void BytesToWords(const uint8_t* b, uint32_t* w, int n) {
  for (int i = 0; i < n; ++i)
    w[i] = ReadLE32(b + 4 * i);
}
void WordsToBytes(const uint32_t* w, uint8_t* b, int n) {
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 4; ++k) b[4 * i + k] = uint8_t(w[i] >> (8 * k));
}
}  // namespace

void sony_f828_load_raw(TRawDecoderState& s) {
  // Every row reads 3343 columns. Width below 3343 also leaves at least one margin column, so the
  // black divisor is nonzero.
  if (s.Width >= 3343 || s.RawWidth < 3344) FilterStop("the picture does not fit the stored rows");
  TSonyPad pad{};
  s.In.Seek(200896);
  // A byte at 200896 gives the key's place, 4*b - 1 bytes past that offset; the key is read
  // big-endian.
  const int b = s.In.Get();
  s.In.Seek(200896 + 4 * int64_t(b) - 1);
  s.Order = 0x4D4D;
  uint32_t key = read_dword(s);
  uint8_t head[40];
  uint32_t words[10];
  s.In.Seek(164600);
  s.In.Read(head, 40);
  BytesToWords(head, words, 10);
  // The 40-byte header block is descrambled with the first key. Its bytes 22 to 25, little-endian,
  // are the key for the data.
  sony_descramble(pad, words, 10, key, true);
  WordsToBytes(words, head, 10);
  key = ReadLE32(head + 22);
  s.In.Seek(862144);
  const int nwords = int(s.RawWidth / 2);
  auto bytes = RawBuffer<uint8_t>(size_t(s.RawWidth) * 2, "sony_f828_load_raw");
  auto data = RawBuffer<uint32_t>(size_t(nwords), "sony_f828_load_raw");
  int64_t blackSum = 0;
  for (int64_t row = 0; row < s.Height; ++row) {
    s.In.Read(bytes.data(), int64_t(bytes.size()));
    BytesToWords(bytes.data(), data.data(), nwords);
    // The pad restarts only on row 0; later rows continue the same stream.
    sony_descramble(pad, data.data(), nwords, key, row == 0);
    WordsToBytes(data.data(), bytes.data(), nwords);
    for (int64_t col = 0; col < 3343; ++col) {
      const uint16_t v = ReadBE16(&bytes[size_t(2 * col)]);
      const int64_t icol = col - s.LeftMargin;
      if (icol >= 0 && icol < s.Width)
        s.bayer_cell(row, icol, v);
      else
        blackSum += v;
    }
    s.ReportRow(row);
  }
  // Black is the mean of the columns outside the visible range.
  s.Black = int32_t(blackSum / (s.Height * (3343 - s.Width)));
}

void phase_one_load_raw(TRawDecoderState& s) {
  s.In.Seek(s.DataOffset + 8);
  // The two masking words lie past a length-prefixed block plus 296 bytes.
  s.In.Skip(int64_t(read_dword(s)) + 296);
  const uint16_t a = read_word(s), b = read_word(s);
  // Rows start 12 bytes past DataOffset, after skipping TopMargin rows of RawWidth words.
  s.In.Seek(s.DataOffset + s.TopMargin * s.RawWidth * 2 + 12);
  auto row = RawBuffer<uint8_t>(size_t(s.RawWidth) * 2, "phase_one_load_raw");
  std::vector<uint16_t> words(size_t(s.RawWidth));
  for (int64_t r = 0; r < s.Height; ++r) {
    s.In.Read(row.data(), int64_t(row.size()));
    for (size_t i = 0; i < words.size(); ++i) words[i] = ReadBE16(&row[2 * i]);
    for (size_t i = 0; i + 1 < words.size(); i += 2) {
      // Each pair is unmasked with a and b, then trades its odd bits (0xAAAA) while keeping its
      // even bits (0x5555). Example: p = 0xFFFF, q = 0 give 0x5555 and 0xAAAA.
      const uint16_t p = uint16_t(words[i] ^ a), q = uint16_t(words[i + 1] ^ b);
      words[i] = uint16_t((q & 0xAAAA) | (p & 0x5555));
      words[i + 1] = uint16_t((p & 0xAAAA) | (q & 0x5555));
    }
    for (int64_t col = 0; col < s.Width && col + s.LeftMargin < s.RawWidth; ++col)
      s.bayer_cell(r, col, words[size_t(col + s.LeftMargin)]);
    s.ReportRow(r);
  }
}

void finepix_s5000_load_raw(TRawDecoderState& s) {
  s.In.Skip(11824);
  // Skips 11824 header bytes, then places 2152 stored rows of 1424 samples each.
  fuji_diagonal_load_raw(s, 1472, 1423, 2152);
}

void finepix_s7000_load_raw(TRawDecoderState& s) { fuji_diagonal_load_raw(s, 2048, 2047, 3080); }

void finepix_s2pro_load_raw(TRawDecoderState& s) {
  s.Straighten = true;
  s.In.Skip(141376);
  std::vector<uint8_t> buf(5888);
  for (int r = 0; r < 2144; ++r) {
    s.In.Read(buf.data(), 5888);
    // Reads 2144 stored rows of 2944 words and places the first 2880 of each: sample i of row r
    // goes to row (i+1)/2 + r, column i/2 - r + 2143.
    for (int i = 0; i < 2880; ++i)
      Put(s, (i + 1) / 2 + r, i / 2 - r + 2143, uint32_t(ReadBE16(&buf[size_t(2 * i)])) << 2);
    s.ReportRow(r);
  }
}

void finepix_f700_load_raw(TRawDecoderState& s) {
  s.Straighten = true;
  std::vector<uint8_t> buf(5888);
  for (int r = 0; r < 2168; ++r) {
    s.In.Read(buf.data(), 5888);
    // Stored row r has 1440 little-endian samples. Sample col goes to row r/2 - col + 1439, column
    // col + (r+1)/2.
    for (int col = 0; col < 1440; ++col) Put(s, r / 2 - col + 1439, col + (r + 1) / 2, ReadLE16(&buf[size_t(2 * col)]));
    s.ReportRow(r);
  }
}

// ---- uncompressed loaders ----

void powershot_600_load_raw(TRawDecoderState& s) {
  uint8_t data[1120];
  uint16_t pixel[896];
  int64_t row = 0, blackSum = 0;
  for (int64_t irow = 0; irow < s.Height; ++irow) {
    s.In.Read(data, 1120);
    // Each 10-byte group holds eight 10-bit samples: eight high bytes, plus bytes 1 and 9 carrying
    // the low bits of the first and last four, read in opposite bit orders.
    for (int i = 0; i < 112; ++i) {
      const uint8_t* b = data + 10 * i;
      uint16_t* p = pixel + 8 * i;
      const uint8_t hi[8] = {b[0], b[2], b[3], b[4], b[5], b[6], b[7], b[8]};
      for (int k = 0; k < 4; ++k) p[k] = uint16_t(hi[k] << 2 | ((b[1] >> (6 - 2 * k)) & 3));
      for (int k = 0; k < 4; ++k) p[4 + k] = uint16_t(hi[4 + k] << 2 | ((b[9] >> (2 * k)) & 3));
    }
    for (int64_t col = 0; col < std::min<int64_t>(s.Width, 896); ++col) s.bayer_cell(row, col, uint16_t(pixel[col] << 4));
    for (int64_t col = s.Width; col < 896; ++col) blackSum += pixel[col];
    // Rows are interlaced: even rows first, then the odd rows from 1. Example: Height 613 fills 0,
    // 2, …, 612, then 1, 3, ….
    if ((row += 2) >= s.Height) row = 1;
    s.ReportRow(irow);
  }
  if (s.Width < 896) s.Black = int32_t((blackSum << 4) / (s.Height * (896 - s.Width)));
}

void powershot_a5_load_raw(TRawDecoderState& s) {
  const int64_t bytes = s.RawWidth * 10 / 8;
  std::vector<uint8_t> data(size_t(bytes) + 10);
  std::vector<uint16_t> pixel(size_t(s.RawWidth) + 8);
  int64_t blackSum = 0;
  for (int64_t row = 0; row < s.Height; ++row) {
    s.In.Read(data.data(), bytes);
    // Each row takes RawWidth*10/8 bytes, and only whole 10-byte groups of eight samples are
    // unpacked.
    for (int64_t i = 0; i + 10 <= bytes; i += 10) {
      const uint8_t* b = &data[size_t(i)];
      uint16_t* p = &pixel[size_t(i / 10 * 8)];
      p[0] = uint16_t((b[1] << 2 | b[0] >> 6) & 0x3FF);
      p[1] = uint16_t((b[0] << 4 | b[3] >> 4) & 0x3FF);
      p[2] = uint16_t((b[3] << 6 | b[2] >> 2) & 0x3FF);
      p[3] = uint16_t((b[2] << 8 | b[5]) & 0x3FF);
      p[4] = uint16_t((b[4] << 2 | b[7] >> 6) & 0x3FF);
      p[5] = uint16_t((b[7] << 4 | b[6] >> 4) & 0x3FF);
      p[6] = uint16_t((b[6] << 6 | b[9] >> 2) & 0x3FF);
      p[7] = uint16_t(ReadLE16(b + 8) & 0x3FF);
    }
    for (int64_t col = 0; col < std::min(s.Width, s.RawWidth); ++col)
      s.bayer_cell(row, col, uint16_t(pixel[size_t(col)] << 4));
    for (int64_t col = s.Width; col < s.RawWidth; ++col) blackSum += pixel[size_t(col)];
    s.ReportRow(row);
  }
  // Black is the mean of the columns past Width, scaled by 16 like the stored samples.
  if (s.RawWidth > s.Width) s.Black = int32_t(blackSum * 16 / ((s.RawWidth - s.Width) * s.Height));
}

void coolpix_e2100_load_raw(TRawDecoderState& s) {
  const int64_t bytes = s.Width * 3 / 2;
  std::vector<uint8_t> data(size_t(bytes) + 12);
  int64_t row = 0;
  bool odd = false;
  for (int64_t i = 0; i < s.Height; ++i) {
    s.In.Read(data.data(), bytes);
    // Each 12-byte group holds eight 12-bit samples, scaled by 4.
    for (int64_t k = 0; k + 12 <= bytes; k += 12) {
      const uint8_t* b = &data[size_t(k)];
      const int v[8] = {(b[2] >> 4 | b[3] << 4), (b[2] << 8 | b[1]), (b[7] >> 4 | b[0] << 4), (b[7] << 8 | b[6]),
                        (b[4] >> 4 | b[5] << 4), (b[4] << 8 | b[11]), (b[9] >> 4 | b[10] << 4), (b[9] << 8 | b[8])};
      for (int n = 0; n < 8; ++n) Put(s, row, k / 12 * 8 + n, uint32_t(v[n] & 0xFFF) << 2);
    }
    s.ReportRow(i);
    // After the even rows, a gap is skipped before the odd rows start at 1: 8792 bytes at width
    // 1616, otherwise 424. odd keeps this from happening twice.
    if ((row += 2) >= s.Height && !odd) {
      s.In.Skip(s.Width == 1616 ? 8792 : 424);
      row = 1;
      odd = true;
    }
  }
}

void coolpix_e950_load_raw(TRawDecoderState& s) {
  read_bits(s, -1);
  for (int64_t i = 0; i < s.Height; ++i) {
    // For an odd Height such as 1203 every row is visited once: 0, 2, …, 1202, then 1, 3, ….
    const int64_t row = (2 * i) % s.Height;
    for (int64_t col = 0; col < s.Width; ++col) s.bayer_cell(row, col, uint16_t(read_bits(s, 10) << 4));
    // Each row is followed by 28 bytes that are read and dropped.
    for (int k = 0; k < 28; ++k) read_bits(s, 8);
    s.ReportRow(i);
  }
}

void rollei_d530_load_raw(TRawDecoderState& s) {
  // Each 10-byte group gives five 16-bit samples to the first 5/8 of the sample positions and
  // three samples to the last 3/8, which start at index second.
  const int64_t second = s.RawWidth * s.RawHeight * 5 / 8;
  int64_t todo1 = 0, todo2 = second;
  uint8_t b[10];
  auto store = [&](int64_t index, uint32_t v) {
    if (s.RawWidth <= 0) return;
    // An index becomes row and column by RawWidth, minus the margins. Each sample keeps 10 bits
    // and is shifted by 4.
    Put(s, index / s.RawWidth - s.TopMargin, index % s.RawWidth - s.LeftMargin, (v & 0x3FF) << 4);
  };
  while (true) {
    const int64_t got = s.In.Read(b, 10);
    // The samples run to the end of the file: a short group ends them.
    if (got < 10) break;
    for (int k = 0; k < 5; ++k) store(todo1++, ReadBE16(b + 2 * k));
    uint32_t acc = 0;
    // The top six bits of the five even-indexed bytes form 30 bits, which the next line splits
    // into three 10-bit samples.
    for (int k = 0; k < 5; ++k) acc = acc << 6 | uint32_t(b[2 * k] >> 2);
    for (int shift : {20, 10, 0}) store(todo2++, acc >> shift);
    if (todo1 % (s.RawWidth > 0 ? s.RawWidth : 1) == 0) s.ReportRow(todo1 / std::max<int64_t>(s.RawWidth, 1));
  }
}

void ixpress_load_raw(TRawDecoderState& s) {
  std::vector<uint8_t> data(8180);
  s.In.Seek(49384);
  // Each 8180-byte row holds at most 4090 words.
  const int64_t w = std::min<int64_t>(s.Width, 4090);
  // Rows are stored bottom to top and each row right to left: word w-1-col goes to column col.
  for (int64_t row = s.Height - 1; row >= 0; --row) {
    s.In.Read(data.data(), 8180);
    for (int64_t col = 0; col < w; ++col) s.bayer_cell(row, col, ReadLE16(&data[size_t(2 * (w - 1 - col))]));
    s.ReportRow(s.Height - 1 - row);
  }
}

void packed_12bit_load_raw(TRawDecoderState& s) {
  if ((s.Width & 1) == 0) {
    // An even row ends on a byte: whole rows of three bytes for two samples.
    const int64_t rowBytes = std::max(s.RawWidth, s.Width * 3 / 2);
    auto row = RawBuffer<uint8_t>(size_t(rowBytes), "packed_12bit_load_raw");
    for (int64_t r = 0; r < s.Height; ++r) {
      s.In.Read(row.data(), rowBytes);
      const uint8_t* b = row.data();
      for (int64_t col = 0; col < s.Width; col += 2, b += 3) {
        s.bayer_cell(r, col, uint16_t((b[0] << 4 | b[1] >> 4) << 2));
        s.bayer_cell(r, col + 1, uint16_t(((b[1] & 15) << 8 | b[2]) << 2));
      }
      s.ReportRow(r);
    }
    return;
  }
  // Odd widths go through the bit reader, dropping RawWidth - Width*3/2 bytes after each row.
  read_bits(s, -1);
  const int64_t drop = s.RawWidth - s.Width * 3 / 2;
  for (int64_t row = 0; row < s.Height; ++row) {
    for (int64_t col = 0; col < s.Width; ++col) s.bayer_cell(row, col, uint16_t(read_bits(s, 12) << 2));
    for (int64_t k = 0; k < drop; ++k) read_bits(s, 8);
    s.ReportRow(row);
  }
}

void unpacked_be_load_raw(TRawDecoderState& s) { UnpackedLoad(s, true, 0); }
void unpacked_be_shr2_load_raw(TRawDecoderState& s) { UnpackedLoad(s, true, 2); }
void unpacked_be_shl2_load_raw(TRawDecoderState& s) { UnpackedLoad(s, true, -2); }
void unpacked_be_shl4_load_raw(TRawDecoderState& s) { UnpackedLoad(s, true, -4); }
void unpacked_le_shr2_load_raw(TRawDecoderState& s) { UnpackedLoad(s, false, 2); }

void olympus_c_series_load_raw(TRawDecoderState& s) {
  const int64_t half = std::max<int64_t>(s.Height / 2, 1);
  for (int64_t i = 0; i < s.Height; ++i) {
    // The rows form two fields, even rows first. Example: Height 6 gives 0, 2, 4, 1, 3, 5.
    const int64_t row = (2 * i) % s.Height + i / half;
    if (row < 2) {
      // The second field starts 3*W*H/4 bytes later, rounded up to 2048. Example: 750000 becomes
      // 751616.
      const int64_t field = ((3 * s.Width * s.Height / 4) + 2047) & ~int64_t(2047);
      s.In.Seek(s.DataOffset + (row == 0 ? 0 : field));
      read_bits(s, -1);
    }
    for (int64_t col = 0; col < s.Width; ++col) Put(s, row, col, read_bits(s, 12) << 2);
    s.ReportRow(i);
  }
}

void eight_bit_load_raw(TRawDecoderState& s) {
  std::vector<uint8_t> data(size_t(s.RawWidth));
  const int64_t w = std::min(s.Width, s.RawWidth);
  for (int64_t row = 0; row < s.Height; ++row) {
    s.In.Read(data.data(), s.RawWidth);
    // Shifting by 6 brings 8-bit samples to the 14-bit scale the other loaders use.
    for (int64_t col = 0; col < w; ++col) s.bayer_cell(row, col, uint16_t(data[size_t(col)] << 6));
    s.ReportRow(row);
  }
}

void qv5700_load_raw(TRawDecoderState& s) {
  uint8_t data[3232];
  uint16_t pixel[2588];
  const int64_t w = std::min<int64_t>(s.Width, 2585);
  for (int64_t row = 0; row < s.Height; ++row) {
    s.In.Read(data, 3232);
    // Each 5 bytes give four 10-bit samples; the fourth is masked to 10 bits when stored.
    for (int i = 0, k = 0; i + 5 <= 3232; i += 5, k += 4) {
      const uint8_t* b = data + i;
      pixel[k] = uint16_t(b[0] << 2 | b[1] >> 6);
      pixel[k + 1] = uint16_t(b[1] << 4 | b[2] >> 4);
      pixel[k + 2] = uint16_t(b[2] << 6 | b[3] >> 2);
      pixel[k + 3] = ReadBE16(b + 3);
    }
    for (int64_t col = 0; col < w; ++col) s.bayer_cell(row, col, uint16_t((pixel[col] & 0x3FF) << 4));
    s.ReportRow(row);
  }
}

void nucore_load_raw(TRawDecoderState& s) {
  std::vector<uint8_t> data(size_t(s.Width) * 2);
  const bool interlaced = s.Model[0] == 'B' && s.Width == 2598;
  for (int64_t i = 0; i < s.Height; ++i) {
    s.In.Read(data.data(), int64_t(data.size()));
    // Interlaced rows fill from the bottom: for Height 4, stored rows 0 to 3 go to rows 3, 1, 2,
    // 0.
    const int64_t row = interlaced ? s.Height - 1 - i / 2 - ((i & 1) ? s.Height / 2 : 0) : i;
    for (int64_t col = 0; col < s.Width; ++col) Put(s, row, col, uint32_t(ReadLE16(&data[size_t(2 * col)])) << 2);
    s.ReportRow(i);
  }
}

void dc120_load_raw(TRawDecoderState& s) {
  static const int mul[4] = {162, 192, 187, 92}, add[4] = {0, 636, 424, 212};
  uint8_t data[848];
  for (int64_t row = 0; row < s.Height; ++row) {
    s.In.Read(data, 848);
    // Each row is rotated by row*mul[row&3] + add[row&3], modulo 848. Example: row 1 uses 192 +
    // 636 = 828, so column 0 reads byte 828.
    const int64_t shift = row * mul[row & 3] + add[row & 3];
    for (int64_t col = 0; col < std::min<int64_t>(s.Width, 848); ++col)
      s.bayer_cell(row, col, uint16_t(data[(col + shift) % 848] << 6));
    s.ReportRow(row);
  }
}

void kodak_easy_load_raw(TRawDecoderState& s) {
  const auto curve = read_kodak_tone_curve(s);
  std::vector<uint8_t> data(size_t(s.RawWidth));
  int64_t blackSum = 0;
  for (int64_t row = 0; row < s.Height; ++row) {
    s.In.Read(data.data(), s.RawWidth);
    for (int64_t col = 0; col < s.RawWidth; ++col) {
      // Each byte indexes only the first 256 curve entries.
      const uint16_t v = curve[data[size_t(col)]];
      const int64_t icol = col - s.LeftMargin;
      if (icol >= 0 && icol < s.Width)
        s.bayer_cell(row, icol, uint16_t(v << 2));
      else
        blackSum += v;
    }
    s.ReportRow(row);
  }
  if (s.RawWidth > s.Width) {
    s.Black = int32_t(blackSum * 4 / ((s.RawWidth - s.Width) * s.Height));
    // Models with this prefix get a black level of 0 regardless of their margins.
    if (RawStartsWith(s.Model, "DC2")) s.Black = 0;
  }
}

// ---- loader facts ----

namespace {
// Facts about each loader, looked up by its function pointer.
struct TLoaderFacts {
  TRawLoader Loader;
  const char* Name;
  int BytesPer16;
};

const TLoaderFacts kLoaders[] = {
    {canon_compressed_load_raw, "canon_compressed_load_raw", 1},
    {jpeg_lossless_load_raw, "jpeg_lossless_load_raw", 1},
    {nikon_compressed_load_raw, "nikon_compressed_load_raw", 1},
    {nikon_packed_load_raw, "nikon_packed_load_raw", 24},
    {kodak_dcr_compressed_load_raw, "kodak_dcr_compressed_load_raw", 1},
    {kodak_dcr_yuv_load_raw, "kodak_dcr_yuv_load_raw", 1},
    {kodak_easy_load_raw, "kodak_easy_load_raw", 16},
    {dc40_dc50_load_raw, "dc40_dc50_load_raw", 1},
    {dc120_load_raw, "dc120_load_raw", 16},
    {foveon_x3_load_raw, "foveon_x3_load_raw", 1},
    {sony_f828_load_raw, "sony_f828_load_raw", 32},
    {phase_one_load_raw, "phase_one_load_raw", 32},
    {finepix_s5000_load_raw, "finepix_s5000_load_raw", 8},
    {finepix_s7000_load_raw, "finepix_s7000_load_raw", 8},
    {finepix_s2pro_load_raw, "finepix_s2pro_load_raw", 8},
    {finepix_f700_load_raw, "finepix_f700_load_raw", 8},
    {powershot_600_load_raw, "powershot_600_load_raw", 20},
    {powershot_a5_load_raw, "powershot_a5_load_raw", 20},
    {coolpix_e2100_load_raw, "coolpix_e2100_load_raw", 24},
    {coolpix_e950_load_raw, "coolpix_e950_load_raw", 20},
    {rollei_d530_load_raw, "rollei_d530_load_raw", 20},
    {ixpress_load_raw, "ixpress_load_raw", 32},
    {packed_12bit_load_raw, "packed_12bit_load_raw", 24},
    {unpacked_be_load_raw, "unpacked_be_load_raw", 32},
    {unpacked_be_shr2_load_raw, "unpacked_be_shr2_load_raw", 32},
    {unpacked_be_shl2_load_raw, "unpacked_be_shl2_load_raw", 32},
    {unpacked_be_shl4_load_raw, "unpacked_be_shl4_load_raw", 32},
    {unpacked_le_shr2_load_raw, "unpacked_le_shr2_load_raw", 32},
    {olympus_c_series_load_raw, "olympus_c_series_load_raw", 24},
    {eight_bit_load_raw, "eight_bit_load_raw", 16},
    {qv5700_load_raw, "qv5700_load_raw", 20},
    {nucore_load_raw, "nucore_load_raw", 32},
};
}  // namespace

// Returns an empty string for a loader not in the list.
const char* RawLoaderName(TRawLoader loader) {
  for (const TLoaderFacts& f : kLoaders)
    if (f.Loader == loader) return f.Name;
  return "";
}

// Returns 1 for a loader not in the list.
int RawLoaderBytesPer16(TRawLoader loader) {
  for (const TLoaderFacts& f : kLoaders)
    if (f.Loader == loader) return f.BytesPer16;
  return 1;
}
