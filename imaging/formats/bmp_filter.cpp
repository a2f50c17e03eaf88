#include "imaging/formats/bmp_filter.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <memory>

#include "imaging/core/ie_bilevel.h"
#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_helpers.h"
#include "imaging/core/ie_mask.h"
#include "imaging/core/ie_quantizer.h"
#include "imaging/core/ie_streams.h"
#include "imaging/core/ie_view_link.h"
#include "imaging/formats/filter_rows.h"
#include "imaging/io/io_params.h"
#include "imaging/io/io_types.h"
#include "platform/graphics/dib_channel.h"
#include "platform/graphics/dib_header.h"
#include "platform/graphics/dib_types.h"
#include "platform/rtl/rounding.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/byte_order.h"

namespace {

constexpr const char* kHeaderCut = "the header is cut short";
constexpr const char* kTableCut = "the colour table is cut short";

int64_t RowBytes(int width, int bits) { return ((int64_t(width) * bits + 31) >> 5) << 2; }

// A palette index past the declared colours reads as black.
TRGB PaletteAt(const std::vector<TRGB>& palette, unsigned index) {
  return index < palette.size() ? palette[index] : TRGB{};
}

// One channel of a bit-field pixel: the masked bits moved down to bit 0 and
// scaled to eight bits so that a full channel reads 255.
struct TBitField {
  uint32_t mask = 0;
  int shift = 0;
  int width = 0;
  explicit TBitField(uint32_t m) : mask(m) {
    if (m == 0) return;
    shift = std::countr_zero(m);
    width = MaskBitWidth(m);
  }
  uint8_t Get(uint32_t p) const {
    if (mask == 0) return 0;
    const uint32_t v = (p & mask) >> shift;
    return ScaleMaskedChannel(v, width);
  }
};

// Decoder state shared by the RLE4 and RLE8 readers.
class TRleDecoder {
public:
  TRleDecoder(TIEBitmap& bitmap, const std::vector<TRGB>& palette, TProgressRecord& progress, int topRow,
              bool indexed, bool fourBits)
      : FBitmap(bitmap), FPalette(palette), FProgress(progress), FTop(topRow), FIndexed(indexed),
        FFourBits(fourBits), FWidth(bitmap.Width()), FHeight(bitmap.Height()) {}

  void Run(const uint8_t* data, int64_t size) {
    if (FWidth <= 0 || FHeight <= 0) return;
    FRow = FHeight - 1;
    FX = 0;
    int64_t i = 0;
    int lastPer = -1;
    while (i + 2 <= size) {
      const uint8_t n = data[i], v = data[i + 1];
      i += 2;
      if (n > 0) {
        for (int k = 0; k < n; ++k) Put(FFourBits ? ((k & 1) ? v & 0x0F : v >> 4) : v);
        continue;
      }
      if (v == 0) {  // end of line
        if (--FRow < 0) return;
        FX = 0;
        const int per = static_cast<int>((FHeight - FRow) * FProgress.Step);
        if (per != lastPer) {
          lastPer = per;
          FProgress.Report(per);
        }
        if (FProgress.Aborted()) return;
      } else if (v == 1) {  // end of bitmap
        return;
      } else if (v == 2) {  // delta
        if (i + 2 > size) return;
        const int dx = data[i], dy = data[i + 1];
        i += 2;
        if (FX + dx > FWidth || FRow - dy < 0) return;
        FX += dx;
        FRow -= dy;
      } else {  // absolute run of v pixels
        const int64_t bytes = FFourBits ? (v + 1) / 2 : v;
        if (i + bytes > size) return;
        for (int k = 0; k < v; ++k) {
          const uint8_t b = data[i + (FFourBits ? k / 2 : k)];
          Put(FFourBits ? ((k & 1) ? b & 0x0F : b >> 4) : b);
        }
        i += bytes + (bytes & 1);
      }
    }
  }

private:
  // RLE8 pixels past the right edge land on the row's last pixel; RLE4 drops them.
  void Put(unsigned index) {
    int x = FX;
    if (x >= FWidth) {
      if (FFourBits) return;
      x = FWidth - 1;
    } else {
      ++FX;
    }
    // One row look-up per row, not per pixel: a file-backed bitmap maps its
    // row from disk on every look-up, which made long runs crawl.
    if (FRow != FLineRow) {
      FLine = FBitmap.ScanLine(std::abs(FTop - FRow));
      FLineRow = FRow;
    }
    if (FIndexed) {
      FLine[x] = static_cast<uint8_t>(index);
    } else {
      const TRGB c = PaletteAt(FPalette, index);
      std::memcpy(FLine + 3 * int64_t(x), &c, 3);
    }
  }

  TIEBitmap& FBitmap;
  const std::vector<TRGB>& FPalette;
  TProgressRecord& FProgress;
  int FTop;
  bool FIndexed, FFourBits;
  int FWidth, FHeight;
  int FRow = 0, FX = 0;
  int FLineRow = -1;
  uint8_t* FLine = nullptr;
};

// A stream may give fewer bytes a read than asked before its end (a pipe, a
// paste whose bytes are still coming): only its end makes a read short.
bool ReadAll(TStream& s, void* buffer, int64_t count) { return s.ReadFull(buffer, count) == count; }


// What the headers of a BMP say, read whole before any row is planned.
struct TBmpHead {
  BITMAPFILEHEADER fh;
  int width = 0, height = 0, bitCount = 0;
  uint32_t compression = 0, imageSize = 0;
  bool topDown = false;
  uint32_t masks[3] = {0, 0, 0};
  uint32_t alphaBits = 0;  // the alpha mask of headers of 56 bytes and more; 0: the fourth byte
  std::vector<TRGB> palette;
};

// The file header, or the stand-in a headerless picture gets.
bool ReadBmpFileHeader(TStream& stream, bool headerless, TProgressRecord& progress, BITMAPFILEHEADER& fh) {
  if (headerless) {
    fh.bfSize = static_cast<DWORD>(std::min<int64_t>(stream.Size(), UINT32_MAX));
    fh.bfOffBits = 0;
    return true;
  }
  uint8_t raw[14];
  if (!ReadAll(stream, raw, 14)) return progress.Refuse(kHeaderCut), false;
  if (ReadLE16(raw) != 0x4D42) return progress.Refuse("no BM signature"), false;
  fh.bfSize = ReadLE32(raw + 2);
  fh.bfOffBits = ReadLE32(raw + 10);
  return true;
}

// A core header's fields and its table of three-byte colours.
bool ReadBmpCoreInfo(TStream& stream, const TDibHeader& dib, TIOParamsVals& params, TProgressRecord& progress,
                     TBmpHead& head) {
  params.BmpVersion = 2;
  head.height = dib.height;
  params.SetDpiX(gDefaultDPIX);
  params.SetDpiY(gDefaultDPIY);
  if (head.bitCount > 8) return true;
  const int n = 1 << head.bitCount;
  std::vector<uint8_t> raw(static_cast<size_t>(3 * n));
  if (!ReadAll(stream, raw.data(), 3 * n)) return progress.Refuse(kTableCut), false;
  for (int k = 0; k < n; ++k) head.palette.push_back(TRGB{raw[3 * k], raw[3 * k + 1], raw[3 * k + 2]});
  return true;
}

// An info header's fields (of any length: what a short one lacks reads 0, a
// long one's tail past 64 bytes is skipped), its colour table and the
// bit-field masks that follow a header too short to hold them.
bool ReadBmpInfo(TStream& stream, uint32_t headerSize, const TDibHeader& dib, TIOParamsVals& params,
                 TProgressRecord& progress, TBmpHead& head) {
  if (headerSize > 64) stream.Seek(headerSize - 64, soCurrent);
  params.BmpVersion = headerSize == 64 ? 3 : headerSize == 40 ? 1 : 0;
  // A negative width, or a height whose magnitude does not fit, is no picture.
  if (head.width < 0 || dib.height == INT32_MIN)
    return progress.Refuse("a negative width or a height of INT32_MIN"), false;
  head.topDown = dib.TopDown();
  head.height = static_cast<int>(dib.Rows());
  params.SetDpiX(DpiFromPelsPerMeter(dib.xPelsPerMeter, gDefaultDPIX));
  params.SetDpiY(DpiFromPelsPerMeter(dib.yPelsPerMeter, gDefaultDPIY));
  uint32_t colors = dib.clrUsed;
  if (colors > 256) colors = 0;
  if (colors == 0 && head.bitCount <= 8) colors = 1u << head.bitCount;
  const bool masksInHeader = DibHeaderHoldsMasks(headerSize);
  if (masksInHeader) {
    std::copy(dib.masks, dib.masks + 3, head.masks);
    head.alphaBits = dib.masks[3];
  }
  if (colors != 0 && head.bitCount <= 8) {
    std::vector<uint8_t> raw(4 * size_t(colors));
    if (!ReadAll(stream, raw.data(), 4 * int64_t(colors))) return progress.Refuse(kTableCut), false;
    for (uint32_t k = 0; k < colors; ++k) head.palette.push_back(TRGB{raw[4 * k], raw[4 * k + 1], raw[4 * k + 2]});
  }
  if (head.compression == BI_BITFIELDS && !masksInHeader) {
    uint8_t m[12];
    if (!ReadAll(stream, m, 12)) return progress.Refuse("the bit-field masks are cut short"), false;
    TDibHeader trailing;
    DecodeDibTrailingMasks(m, 3, trailing);
    std::copy(trailing.masks, trailing.masks + 3, head.masks);
  }
  return true;
}

// The headers, read whole. The fields come through the one DIB header decoder;
// the rules are this reader's own: it takes any header length, checks no
// planes, and leaves depth and compression to the row plan.
bool ReadBmpHead(TStream& stream, bool headerless, TIOParamsVals& params, TProgressRecord& progress,
                 TBmpHead& head) {
  const int64_t available = stream.Size() - stream.Position();
  if (!ReadBmpFileHeader(stream, headerless, progress, head.fh)) return false;
  if (head.fh.bfOffBits > available) return progress.Refuse("the pixel offset lies past the end"), false;

  uint8_t sizeRaw[4];
  if (!ReadAll(stream, sizeRaw, 4)) return progress.Refuse(kHeaderCut), false;
  stream.Seek(-4, soCurrent);
  const uint32_t headerSize = ReadLE32(sizeRaw);
  if (headerSize > stream.Size() - stream.Position()) return progress.Refuse("a header size outside the data"), false;
  params.FreePalette();

  TDibHeader dib;
  const size_t take = headerSize == 12 ? 12 : std::min<uint32_t>(64, headerSize);
  uint8_t h[64] = {};
  if (!ReadAll(stream, h, int64_t(take))) return progress.Refuse(kHeaderCut), false;
  DecodeDibHeaderFields(h, take, dib);
  head.width = dib.width;
  head.bitCount = dib.bitCount;
  head.compression = dib.compression;
  head.imageSize = dib.sizeImage;
  return dib.core ? ReadBmpCoreInfo(stream, dib, params, progress, head)
                  : ReadBmpInfo(stream, headerSize, dib, params, progress, head);
}

// What the parameters tell of the headers.
void PublishBmpHead(const TBmpHead& head, TIOParamsVals& params) {
  params.Palette = head.palette;
  params.PaletteCount = static_cast<int32_t>(head.palette.size());
  params.SetImageCount(1);
  if (head.compression == 0 || head.compression == 3) params.BmpCompression = 0;
  else if (head.compression == 1 || head.compression == 2) params.BmpCompression = 1;
  params.Width = params.StoredWidth = head.width;
  params.Height = params.StoredHeight = head.height;
  switch (head.bitCount) {
    case 1: params.BitsPerSample = 1, params.SamplesPerPixel = 1; break;
    case 4: params.BitsPerSample = 4, params.SamplesPerPixel = 1; break;
    case 8: params.BitsPerSample = 8, params.SamplesPerPixel = 1; break;
    case 16: params.BitsPerSample = 5, params.SamplesPerPixel = 3; break;
    case 24: params.BitsPerSample = 8, params.SamplesPerPixel = 3; break;
    case 32: params.BitsPerSample = 8, params.SamplesPerPixel = 4; break;
    default: break;
  }
}

bool IsRle(const TBmpHead& head) {
  return (head.bitCount == 8 && head.compression == 1) || (head.bitCount == 4 && head.compression == 2);
}

// The plan: the data must hold what the header promises, for a depth and
// compression that have a decoder.
bool PlanBmpRows(const TBmpHead& head, int64_t dataSize, int64_t remaining, TProgressRecord& progress) {
  const int width = head.width, height = head.height, bitCount = head.bitCount;
  const uint32_t compression = head.compression;
  if (IsRle(head)) {
    if (dataSize < 0 || dataSize > remaining) return progress.Refuse("the run-length data runs past the end"), false;
    return PictureFitsData(width, height, dataSize, kRatioRle8, progress);
  }
  if (bitCount == 1 || bitCount == 4 || bitCount == 8 || bitCount == 16 || bitCount == 24 || bitCount == 32) {
    // Rows of palette depths are plain, 16-bit ones plain or bit fields: any
    // other compression has no decoder here, and reading nothing is no success.
    if ((bitCount <= 8 && compression != 0) || (bitCount == 16 && compression != 0 && compression != 3))
      return progress.Refuse("a compression the depth does not have"), false;
    // The last row may lack its padding; anything shorter is not this picture.
    const int64_t lastRow = (int64_t(width) * bitCount + 7) / 8;
    if (height > 0 && (remaining - lastRow) / RowBytes(width, bitCount) < height - 1)
      return progress.Refuse(kRefusedUnfilled), false;
    if (remaining < lastRow) return progress.Refuse(kRefusedUnfilled), false;
    return true;
  }
  // No row decoder exists for this depth: nothing could be read, and a claimed
  // row length of that depth must not size a buffer.
  return progress.Refuse("a depth that is not read"), false;
}

// The rows of an uncompressed picture, file order (bottom-up unless the header
// says top-down), each handed to a row decoder with its bitmap row and its row
// number from the top.
struct TBmpRows {
  TStream& stream;
  TIEBitmap& bitmap;
  TProgressRecord& progress;
  const TBmpHead& head;
  int64_t rowLen = RowBytes(head.width, head.bitCount);
  int top = head.topDown ? head.height - 1 : 0;
  std::vector<uint8_t> row = std::vector<uint8_t>(static_cast<size_t>(rowLen + 32));

  template <class Decode>
  void Each(Decode decode) {
    TFilterRowProgress rp{progress};
    const int height = head.height;
    for (int r = height - 1; r >= 0 && !progress.Aborted(); --r) {
      rp.Row(height - 1 - r);
      // A missing tail of the very last row reads as zeros.
      const int64_t got = std::max<int64_t>(0, stream.ReadFull(row.data(), rowLen));
      std::memset(row.data() + got, 0, static_cast<size_t>(rowLen - got));
      const int y = std::abs(top - r);
      decode(row.data(), bitmap.ScanLine(y), y);
    }
  }
};

void ReadBmpIndexedRows(TBmpRows& rows, bool native) {
  const TBmpHead& head = rows.head;
  const int width = head.width;
  const TIndexRowUnpacker unpack = IndexRowUnpacker(head.bitCount);
  std::vector<uint8_t> indices(native ? 0 : size_t(width));
  rows.Each([&](const uint8_t* in, uint8_t* d, int) {
    if (native) return unpack(in, width, d);
    unpack(in, width, indices.data());
    for (int x = 0; x < width; ++x) {
      const TRGB c = PaletteAt(head.palette, indices[size_t(x)]);
      std::memcpy(d + 3 * int64_t(x), &c, 3);
    }
  });
}

void ReadBmp16Rows(TBmpRows& rows) {
  const TBmpHead& head = rows.head;
  const bool fields = head.compression == 3;
  const TBitField fr(fields ? head.masks[0] : 0x7C00), fg(fields ? head.masks[1] : 0x03E0),
      fb(fields ? head.masks[2] : 0x001F);
  const int width = head.width;
  rows.Each([&](const uint8_t* in, uint8_t* d, int) {
    for (int x = 0; x < width; ++x) {
      const uint32_t p = ReadLE16(in + 2 * x);
      d[3 * x] = fb.Get(p);
      d[3 * x + 1] = fg.Get(p);
      d[3 * x + 2] = fr.Get(p);
    }
  });
}

// 32-bit rows: colour through the masks when they are not the plain layout,
// alpha (a header's own alpha mask, else the fourth byte) into a mask row by
// row. Ordinary 32-bit files leave the fourth byte at 0 or 255: no alpha then.
void ReadBmp32Rows(TBmpRows& rows, TIEMaskOut& alphaMask, bool ignoreAlpha) {
  const TBmpHead& head = rows.head;
  const uint32_t* masks = head.masks;
  const bool fields = head.compression == 3 && !(masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF);
  const TBitField fr(masks[0]), fg(masks[1]), fb(masks[2]);
  // A header's own alpha mask says where alpha is (gdk-pixbuf's
  // mandatory-bitmasks.bmp keeps it in the low byte).
  const TBitField fa(fields ? head.alphaBits : 0);
  const int width = head.width;
  std::unique_ptr<TIEMask> mask;
  if (!ignoreAlpha) {
    mask = alphaMask ? std::move(alphaMask) : std::make_unique<TIEMask>();
    mask->Allocate(width, head.height, 8);
    mask->Fill(255);  // every pixel selected: the box is the whole plane
  }
  bool allZero = true, allOpaque = true;
  rows.Each([&](const uint8_t* in, uint8_t* d, int y) {
    if (fields) {
      for (int x = 0; x < width; ++x) {
        const uint32_t p = ReadLE32(in + 4 * int64_t(x));
        d[3 * x] = fb.Get(p);
        d[3 * x + 1] = fg.Get(p);
        d[3 * x + 2] = fr.Get(p);
      }
    } else {
      for (int x = 0; x < width; ++x) std::memcpy(d + 3 * int64_t(x), in + 4 * int64_t(x), 3);
    }
    uint8_t* m = mask ? mask->ScanLine(y) : nullptr;
    if (!m) return;
    for (int x = 0; x < width; ++x) {
      const uint8_t* s = in + 4 * int64_t(x);
      const uint8_t a = fa.mask != 0 ? fa.Get(ReadLE32(s)) : s[3];
      m[x] = a;
      allZero = allZero && a == 0;
      allOpaque = allOpaque && a == 255;
    }
  });
  if (mask && !(allZero || allOpaque)) {
    mask->SetFull(false);
    alphaMask = std::move(mask);
  }
}

void ReadBmpRleBody(TStream& stream, TIEBitmap& bitmap, const TBmpHead& head, int64_t dataSize, bool native,
                    TProgressRecord& progress) {
  std::vector<uint8_t> data(static_cast<size_t>(dataSize));
  if (!ReadAll(stream, data.data(), dataSize)) return progress.Refuse(kRefusedStreamFailed);
  // The runs need not reach every pixel (an early end of the bitmap, a
  // jump): those left read as zero, not as whatever the storage held (a
  // bitmap read into again, a block the allocator handed back), which made
  // the same file read twice differ.
  bitmap.Fill(0);
  const int top = head.topDown ? head.height - 1 : 0;
  if (head.bitCount == 8) {
    if (native) DecodeBMPRLE8Indexed(bitmap, data.data(), dataSize, head.palette, progress, top);
    else DecodeBMPRLE8(bitmap, data.data(), dataSize, head.palette, progress, top);
  } else {
    if (native) DecodeBMPRLE4Indexed(bitmap, data.data(), dataSize, head.palette, progress, top);
    else DecodeBMPRLE4(bitmap, data.data(), dataSize, head.palette, progress, top);
  }
}

void ReadBMPBody(TStream& stream, TIEBitmap& bitmap, int64_t bmpSize, TIOParamsVals& params,
                 TProgressRecord& progress, bool paramsOnly, bool noFileHeader, TIEMaskOut& alphaMask,
                 bool ignoreAlpha) {
  const int64_t start = stream.Position();
  TBmpHead head;
  if (!ReadBmpHead(stream, noFileHeader || params.HeaderlessImage, params, progress, head)) return;
  if (head.fh.bfSize != 0 && bmpSize <= 0) bmpSize = head.fh.bfSize;
  PublishBmpHead(head, params);

  if (head.fh.bfOffBits != 0) stream.SetPosition(start + head.fh.bfOffBits);
  const int64_t dataStart = stream.Position();
  const int64_t remaining = stream.Size() - dataStart;
  const int64_t dataSize = bmpSize > 0 ? bmpSize - (dataStart - start) : head.imageSize;
  const int width = head.width, height = head.height, bitCount = head.bitCount;
  if (width == 0 || height == 0 || paramsOnly) return;
  if (!PlanBmpRows(head, dataSize, remaining, progress)) return;

  const bool native = params.NativePixelFormat;
  TIEBitmapFormat format = ie24RGB;
  if (bitCount == 1) format = ie1g;
  else if ((bitCount == 4 || bitCount == 8) && native) format = ie8p;
  if (!bitmap.Allocate(width, height, format)) return progress.Refuse(kRefusedNoMemory);
  progress.Step = 100.0 / height;
  if (format == ie8p) {
    bitmap.SetPaletteColorCount(bitCount == 4 ? 16 : 256);
    for (size_t k = 0; k < head.palette.size() && k < 256; ++k) bitmap.SetPaletteColor(int(k), head.palette[k]);
  }
  if (IsRle(head)) return ReadBmpRleBody(stream, bitmap, head, dataSize, native, progress);

  TBmpRows rows{stream, bitmap, progress, head};
  switch (bitCount) {
    case 1: {
      const size_t bytes = static_cast<size_t>((width + 7) / 8);
      rows.Each([&](const uint8_t* in, uint8_t* d, int) { std::memcpy(d, in, bytes); });
      const std::vector<TRGB>& palette = head.palette;
      if (palette.size() == 2 && palette[0] == MakeRGB(255, 255, 255) && palette[1] == MakeRGB(0, 0, 0))
        InvertBitmap(bitmap);
      break;
    }
    case 4:
    case 8: ReadBmpIndexedRows(rows, native); break;
    case 16: ReadBmp16Rows(rows); break;
    case 24:
      rows.Each([&](const uint8_t* in, uint8_t* d, int) { std::memcpy(d, in, size_t(width) * 3); });
      break;
    case 32: ReadBmp32Rows(rows, alphaMask, ignoreAlpha); break;
    default: break;
  }
}

// ---- writing ----

int Pow2(int b) { return int(1u << (b % 32)); }

// Emits literal pixels [s, p) in groups of at most 255.
int FlushLiterals(const uint8_t* px, int s, int p, uint8_t* out, bool four) {
  int o = 0;
  while (s < p) {
    const int n = std::min(255, p - s);
    if (n == 1) {
      out[o++] = 1;
      out[o++] = four ? uint8_t(px[s] << 4 | px[s]) : px[s];
    } else if (n == 2) {
      if (four) {
        out[o++] = 2;
        out[o++] = uint8_t(px[s] << 4 | (px[s + 1] & 0x0F));
      } else {
        out[o++] = 1;
        out[o++] = px[s];
        out[o++] = 1;
        out[o++] = px[s + 1];
      }
    } else {
      out[o++] = 0;
      out[o++] = uint8_t(n);
      int bytes = 0;
      if (four) {
        for (int k = 0; k < n; k += 2) {
          out[o++] = uint8_t(px[s + k] << 4 | (k + 1 < n ? px[s + k + 1] & 0x0F : 0));
          ++bytes;
        }
      } else {
        std::memcpy(out + o, px + s, size_t(n));
        o += n;
        bytes = n;
      }
      if (bytes & 1) out[o++] = 0;
    }
    s += n;
  }
  return o;
}

int EncodeRow(const uint8_t* px, int count, uint8_t* out, bool four) {
  int o = 0, s = 0, p = 0;
  while (p < count) {
    if (p - s > 255) {
      o += FlushLiterals(px, s, p, out + o, four);
      s = p;
    }
    if (p + 1 < count && px[p] == px[p + 1]) {
      o += FlushLiterals(px, s, p, out + o, four);
      int e = p + 1;
      while (e < count && px[e] == px[p] && e - p < 255) ++e;
      out[o++] = uint8_t(e - p);
      out[o++] = four ? uint8_t(px[p] << 4 | (px[p] & 0x0F)) : px[p];
      s = p = e;
    } else {
      ++p;
    }
  }
  o += FlushLiterals(px, s, count, out + o, four);
  out[o++] = 0;
  out[o++] = 0;
  return o;
}

// The bitmap the rows come from at B bits: a converted copy where the source
// format cannot give such rows directly.
TIEBitmap* WorkBitmap(TIEBitmap& source, int bits, std::unique_ptr<TIEBitmap>& copy) {
  const TIEBitmapFormat f = source.PixelFormat();
  bool ok;
  switch (bits) {
    case 1: ok = f == ie1g; break;
    case 4: ok = (f == ie8p && source.PaletteLength() <= 16) || f == ie24RGB; break;
    case 8: ok = (f == ie8p && source.PaletteLength() <= 256) || f == ie8g || f == ie24RGB; break;
    default: ok = f == ie24RGB; break;
  }
  if (ok || bits == 1) return &source;
  copy = TIEBitmap::CreateCopy(source);
  copy->SetPixelFormat(ie24RGB);
  return copy.get();
}

// One BMP being written: the choices made from the parameters before the
// first byte, the headers filled in as the data goes out, and the row buffer.
struct TBmpWrite {
  TBmpWrite(TStream& s, TIEBitmap& b, TIOParamsVals& p, TProgressRecord& pr)
      : stream(s), source(b), params(p), progress(pr) {}
  TStream& stream;
  TIEBitmap& source;
  TIOParamsVals& params;
  TProgressRecord& progress;
  TFilterWriter w{stream, progress};
  TFilterRowProgress rp{progress};
  int width = 0, height = 0, bits = 24, version = 3, headerSize = 40;
  bool compress = false;
  int64_t start = 0, dataStart = 0, rowLen = 0;
  uint8_t fileHeader[14] = {'B', 'M'};
  uint8_t header[64] = {};
  std::vector<uint8_t> row;
  std::unique_ptr<TIEBitmap> copy;  // the source converted, where it cannot give the rows itself
};

// Depth, version and compression from the parameters; stops on a picture
// this writer cannot write.
void PlanBmpWrite(TBmpWrite& b) {
  const TIOParamsVals& params = b.params;
  b.width = b.source.Width(), b.height = b.source.Height();
  if (b.source.IsEmpty() || b.width <= 0 || b.height <= 0) FilterStop(kRefusedEmptyPicture);
  if (params.BitsPerSample == 1 || params.BitsPerSample == 4) b.bits = params.BitsPerSample;
  else if (params.SamplesPerPixel == 1) b.bits = 8;
  else b.bits = b.source.HasAlphaChannel() ? 32 : 24;
  b.version = params.BmpVersion;
  if (b.version == 2 && (b.width > 0xFFFF || b.height > 0xFFFF)) FilterStop(kRefusedPictureTooLarge);
  b.compress = params.BmpCompression == 1 && b.version != 2 && (b.bits == 4 || b.bits == 8);
  b.headerSize = b.version == 2 ? 12 : b.version == 3 ? 64 : 40;
  b.rowLen = RowBytes(b.width, b.bits);
  b.row.assign(static_cast<size_t>(b.rowLen), 0);
}

// The headers as far as they are known before the data; sizes and the
// depth follow in FinishBmpHeaders.
void PutBmpHeaders(TBmpWrite& b) {
  b.start = b.stream.Position();
  b.w.Put(b.fileHeader, 14);
  uint8_t* header = b.header;
  WriteLE32(header, uint32_t(b.headerSize));
  if (b.version == 2) {
    WriteLE16(header + 4, uint32_t(b.width));
    WriteLE16(header + 6, uint32_t(b.height));
    WriteLE16(header + 8, 1);
  } else {
    WriteLE32(header + 4, uint32_t(b.width));
    WriteLE32(header + 8, uint32_t(b.height));
    WriteLE16(header + 12, 1);
    WriteLE32(header + 16, b.compress ? (b.bits == 4 ? 2u : 1u) : 0u);
    WriteLE32(header + 24, uint32_t(Round(b.params.DpiX / 2.54 * 100)));
    WriteLE32(header + 28, uint32_t(Round(b.params.DpiY / 2.54 * 100)));
    if (b.bits <= 8) WriteLE32(header + 32, uint32_t(Pow2(b.bits)));
    WriteLE32(header + 36, uint32_t(Pow2(b.bits)));
  }
  b.w.Put(header, b.headerSize);
}

void PutBmpPalette(TBmpWrite& b, const std::vector<TRGB>& pal) {
  b.params.FreePalette();
  b.params.Palette = pal;
  b.params.PaletteCount = static_cast<int32_t>(pal.size());
  for (const TRGB& c : pal) {
    const uint8_t e[4] = {c.b, c.g, c.r, 0};
    b.w.Put(e, b.version == 2 ? 3 : 4);
  }
  b.dataStart = b.stream.Position();
}

// 4- and 8-bit rows, quantized (or taken as they are from an indexed or grey
// source), packed or run-length coded.
void PutBmpIndexedRows(TBmpWrite& b) {
  const int width = b.width, height = b.height, bits = b.bits;
  TIEBitmap* work = WorkBitmap(b.source, bits, b.copy);
  const int n = Pow2(bits);
  std::vector<TRGB> pal(static_cast<size_t>(n));
  TIEQuantizer quantizer(*work, n, pal.data());
  PutBmpPalette(b, pal);
  const bool direct = work->PixelFormat() == ie8p || work->PixelFormat() == ie8g;
  std::vector<uint8_t> indices(static_cast<size_t>(width));
  std::vector<uint8_t> encoded(b.compress ? size_t(width) * 10 + 16 : 0);
  for (int y = height - 1; y >= 0 && !b.progress.Aborted(); --y) {
    b.rp.Row(height - 1 - y);
    const uint8_t* src = work->ScanLine(y);
    if (direct) {
      std::memcpy(indices.data(), src, size_t(width));
    } else {
      for (int x = 0; x < width; ++x)
        indices[x] = uint8_t(quantizer.GetIndex(*reinterpret_cast<const TRGB*>(src + 3 * int64_t(x))));
    }
    if (b.compress) {
      const int len = bits == 4 ? EncodeBMPRLE4Row(indices.data(), width, encoded.data())
                                : EncodeBMPRLE8Row(indices.data(), width, encoded.data());
      b.w.Put(encoded.data(), len);
      continue;
    }
    std::fill(b.row.begin(), b.row.end(), 0);
    if (bits == 8) {
      std::memcpy(b.row.data(), indices.data(), size_t(width));
    } else {
      for (int x = 0; x < width; ++x) b.row[x >> 1] |= uint8_t((indices[x] & 0x0F) << ((x & 1) ? 0 : 4));
    }
    b.w.Put(b.row.data(), b.rowLen);
  }
  // Compression asked for ends the data with the end-of-bitmap code, also
  // after a core header's rows, which are not compressed (the readers stop at
  // the last row and pass the two bytes by).
  if (b.params.BmpCompression == 1 && !b.progress.Aborted()) {
    const uint8_t eob[2] = {0, 1};
    b.w.Put(eob, 2);
  }
}

// 1-bit rows: a two-colour source keeps its two colours, any other is
// thresholded to black and white.
void PutBmp1BitRows(TBmpWrite& b) {
  TIEBitmap* work = &b.source;
  std::vector<TRGB> pal = {MakeRGB(0, 0, 0), MakeRGB(255, 255, 255)};
  if (b.source.PixelFormat() != ie1g) {
    TRGB c1, c2;
    b.copy = ConvertTwoColorTo1Bit(b.source, c1, c2);
    if (b.copy) {
      pal = {c1, c2};
    } else {
      b.copy = TIEBitmap::CreateCopy(b.source);
      b.copy->SetPixelFormat(ie1g);
    }
    work = b.copy.get();
  }
  PutBmpPalette(b, pal);
  const size_t bytes = size_t((b.width + 7) / 8);
  for (int y = b.height - 1; y >= 0 && !b.progress.Aborted(); --y) {
    b.rp.Row(b.height - 1 - y);
    std::memcpy(b.row.data(), work->ScanLine(y), bytes);
    b.w.Put(b.row.data(), b.rowLen);
  }
}

// 24-bit rows, or 32-bit ones with the alpha channel (opaque when it is not saved).
void PutBmpRgbRows(TBmpWrite& b, bool saveAlpha) {
  TIEBitmap* work = WorkBitmap(b.source, 24, b.copy);
  TIEBitmap* alpha = b.bits == 32 && saveAlpha ? b.source.AlphaChannel() : nullptr;
  b.dataStart = b.stream.Position();
  const int width = b.width;
  for (int y = b.height - 1; y >= 0 && !b.progress.Aborted(); --y) {
    b.rp.Row(b.height - 1 - y);
    const uint8_t* src = work->ScanLine(y);
    if (b.bits == 24) {
      std::memcpy(b.row.data(), src, size_t(width) * 3);
    } else {
      const uint8_t* a = alpha ? alpha->ScanLine(y) : nullptr;
      for (int x = 0; x < width; ++x) {
        std::memcpy(&b.row[4 * size_t(x)], src + 3 * int64_t(x), 3);
        b.row[4 * size_t(x) + 3] = a ? a[x] : 255;
      }
    }
    b.w.Put(b.row.data(), b.rowLen);
  }
}

// Sizes, data offset and depth into the headers, written again over the first ones.
void FinishBmpHeaders(TBmpWrite& b) {
  const int64_t end = b.stream.Position();
  WriteLE32(b.fileHeader + 2, uint32_t(end - b.start));
  WriteLE32(b.fileHeader + 10, uint32_t(b.dataStart - b.start));
  if (b.version == 2) {
    WriteLE16(b.header + 10, uint32_t(b.bits));
  } else {
    WriteLE16(b.header + 14, uint32_t(b.bits));
    WriteLE32(b.header + 20, uint32_t(end - b.dataStart));
  }
  b.stream.SetPosition(b.start);
  b.w.Put(b.fileHeader, 14);
  b.w.Put(b.header, b.headerSize);
  b.stream.SetPosition(end);
}

void WriteBMPBody(TStream& stream, TIEBitmap& source, TIOParamsVals& params, TProgressRecord& progress,
                  bool saveAlpha) {
  TBmpWrite b{stream, source, params, progress};
  PlanBmpWrite(b);
  PutBmpHeaders(b);
  progress.Step = 100.0 / b.height;
  if (b.bits == 4 || b.bits == 8) PutBmpIndexedRows(b);
  else if (b.bits == 1) PutBmp1BitRows(b);
  else PutBmpRgbRows(b, saveAlpha);
  if (progress.Aborted()) return;
  FinishBmpHeaders(b);
}

}  // namespace

void ReadBMPStream(TStream& stream, TIEBitmap& bitmap, int64_t bmpSize, TIOParamsVals& params,
                   TProgressRecord& progress, bool paramsOnly, bool noFileHeader, TIEMaskOut& alphaMask,
                   bool ignoreAlpha) {
  FilterEdge(progress, [&] {
    ReadBMPBody(stream, bitmap, bmpSize, params, progress, paramsOnly, noFileHeader, alphaMask, ignoreAlpha);
  });
}

void WriteBMPStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRecord& progress,
                    bool saveAlpha) {
  FilterEdge(progress, [&] { WriteBMPBody(stream, bitmap, params, progress, saveAlpha); });
}

void DecodeBMPRLE8(TIEBitmap& bitmap, const uint8_t* data, int64_t size, const std::vector<TRGB>& palette,
                   TProgressRecord& progress, int topRow) {
  TRleDecoder(bitmap, palette, progress, topRow, false, false).Run(data, size);
}
void DecodeBMPRLE8Indexed(TIEBitmap& bitmap, const uint8_t* data, int64_t size, const std::vector<TRGB>& palette,
                          TProgressRecord& progress, int topRow) {
  TRleDecoder(bitmap, palette, progress, topRow, true, false).Run(data, size);
}
void DecodeBMPRLE4(TIEBitmap& bitmap, const uint8_t* data, int64_t size, const std::vector<TRGB>& palette,
                   TProgressRecord& progress, int topRow) {
  TRleDecoder(bitmap, palette, progress, topRow, false, true).Run(data, size);
}
void DecodeBMPRLE4Indexed(TIEBitmap& bitmap, const uint8_t* data, int64_t size, const std::vector<TRGB>& palette,
                          TProgressRecord& progress, int topRow) {
  TRleDecoder(bitmap, palette, progress, topRow, true, true).Run(data, size);
}

int EncodeBMPRLE8Row(const uint8_t* indices, int count, uint8_t* output) {
  return EncodeRow(indices, count, output, false);
}
int EncodeBMPRLE4Row(const uint8_t* indices, int count, uint8_t* output) {
  return EncodeRow(indices, count, output, true);
}

// ---- the format ----

namespace {

void ReadBMPFormat(TIEFormatReadArgs& a) {
  // A load reads the data as its headers size it; a parameters-only read is
  // bounded by the stream. Loads drop the alpha channel unless it is asked for.
  const bool ignoreAlpha = !a.ParamsOnly && !a.Params.BmpAlphaChannel;
  ReadBMPStream(a.Stream, *a.Bitmap, a.ParamsOnly ? a.Size : 0, a.Params, a.Progress, a.ParamsOnly, false,
                a.AlphaMask, ignoreAlpha);
}

void WriteBMPFormat(TIEFormatWriteArgs& a) {
  WriteBMPStream(a.Stream, a.Bitmap, a.Params, a.Progress, a.Params.BmpAlphaChannel);
}

}  // namespace

TIEFormatDescriptor BMPFormat() {
  return {
      .FileType = ioBMP,
      .FullName = "Windows Bitmap",
      .Suffixes = "BMP;DIB;RLE",
      .Access = ieaReadWrite,
      .DialogPage = iedpBMP,
      .Read = ReadBMPFormat,
      .ReadsParams = true,
      .Write = WriteBMPFormat,
      .LoadOptions = {ielAlphaFromMask, ielFixDPI, ielAdjustDPI, ielSyncView, ielResetMetadata},
      .LoadOpenFailure = ieofKeepFlag,
      .SaveOpenFailure = ieofAbortQuietly,
      .SaveOrder = 90,
      .SaveSuffixes = "BMP;DIB;RLE",
  };
}
