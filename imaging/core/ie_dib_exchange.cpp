#include "imaging/core/ie_dib_exchange.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_dib_bitmap.h"
#include "imaging/core/ie_io_log.h"
#include "imaging/core/ie_pixel_convert.h"
#include "imaging/core/ie_raw_stream.h"
#include "imaging/core/ie_render.h"
#include "imaging/core/ie_yuv.h"
#include "platform/graphics/bmp_codec.h"
#include "platform/graphics/graphics_bitmap.h"
#include "platform/rtl/byte_order.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/rounding.h"
#include "platform/win/global_memory.h"

namespace {

// Grey level of a colour-table entry, by the library's weights.
int EntryGray(const RGBQUAD& q) { return (q.rgbRed * 21 + q.rgbGreen * 71 + q.rgbBlue * 8) / 100; }

// A bit-field channel as 8 bits: its top bits, a narrower field shifted up.
uint8_t FieldTopBits(uint32_t pixel, DWORD mask) {
  if (mask == 0) return 0;
  const int n = bmpcodec::MaskBits(mask);
  const uint32_t v = (pixel & mask) >> bmpcodec::MaskShift(mask);
  return n >= 8 ? uint8_t(v >> (n - 8)) : uint8_t(v << (8 - n));
}

// The rows of a 1-bit DIB as they are (a set bit white), turned over when the
// table puts the lighter colour first, so the picture does not paste inverted.
void Fill1Bit(const bmpcodec::Dib& dib, TIEBitmap& result) {
  const bool invert = dib.colors.size() >= 2 && EntryGray(dib.colors[0]) > EntryGray(dib.colors[1]);
  const size_t bytes = size_t((int64_t(dib.width) + 7) / 8);
  for (int y = 0; y < dib.height; ++y) {
    const uint8_t* src = dib.Row(y);
    uint8_t* dst = result.ScanLine(y);
    for (size_t i = 0; i < bytes; ++i) dst[i] = invert ? uint8_t(~src[i]) : src[i];
  }
}

void FillIndexed(const bmpcodec::Dib& dib, TIEBitmap& result) {
  const int colors = int(dib.colors.size());
  for (int y = 0; y < dib.height; ++y) {
    const uint8_t* src = dib.Row(y);
    auto* dst = reinterpret_cast<TRGB*>(result.ScanLine(y));
    for (int x = 0; x < dib.width; ++x) {
      // High nibble first; an index past the table reads black.
      const int index = dib.bitCount == 8 ? src[x] : (x & 1) ? src[x >> 1] & 0x0F : src[x >> 1] >> 4;
      const RGBQUAD q = index < colors ? dib.colors[size_t(index)] : RGBQUAD{};
      dst[x] = MakeRGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
    }
  }
}

void FillMasked(const bmpcodec::Dib& dib, TIEBitmap& result) {
  DWORD masks[4];
  dib.EffectiveMasks(masks);
  const int bytes = dib.bitCount / 8;
  for (int y = 0; y < dib.height; ++y) {
    const uint8_t* src = dib.Row(y);
    auto* dst = reinterpret_cast<TRGB*>(result.ScanLine(y));
    for (int x = 0; x < dib.width; ++x) {
      const uint8_t* p = src + size_t(x) * size_t(bytes);
      uint32_t v = 0;
      for (int k = bytes - 1; k >= 0; --k) v = v << 8 | p[k];
      dst[x] = MakeRGB(FieldTopBits(v, masks[0]), FieldTopBits(v, masks[1]), FieldTopBits(v, masks[2]));
    }
  }
}

bool FillFromDib(const bmpcodec::Dib& dib, TIEBitmap& bitmap) {
  TIEBitmap result;
  // A large picture goes where the caller's would: to a temporary file.
  result.SetMemoryLimit(bitmap.MemoryLimit());
  if (!result.Allocate(dib.width, dib.height, dib.bitCount == 1 ? ie1g : ie24RGB)) return false;
  switch (dib.bitCount) {
    case 1: Fill1Bit(dib, result); break;
    case 4:
    case 8: FillIndexed(dib, result); break;
    case 24:
      for (int y = 0; y < dib.height; ++y) std::memcpy(result.ScanLine(y), dib.Row(y), size_t(dib.width) * 3);
      break;
    default: FillMasked(dib, result); break;
  }
  bitmap.Assign(&result);
  if (bitmap.HasAlphaChannel()) bitmap.RemoveAlphaChannel();
  return bitmap.Width() == dib.width && bitmap.Height() == dib.height;
}

// The info header's fields when the block starts with a full one.
bool PeekInfoHeader(const uint8_t* block, size_t size, BITMAPINFOHEADER& header) {
  if (size < sizeof header) return false;
  std::memcpy(&header, block, sizeof header);
  return header.biSize >= sizeof header && header.biSize <= size;
}

// Compressions below this are the RGB, run-length and bit-field layouts; the
// rest name a frame layout by its FOURCC.
constexpr DWORD kFirstFourCC = 0x100;

int ReadYUVFrame(const BITMAPINFOHEADER& h, const uint8_t* frame, size_t frameSize, TIEBitmap& bitmap) {
  const int height = h.biHeight == INT32_MIN ? 0 : std::abs(h.biHeight);
  const int64_t need = YUVFrameSize(h.biCompression, h.biWidth, height);
  if (need <= 0 || int64_t(frameSize) < need) return 0;
  TIEBitmap result;
  result.SetMemoryLimit(bitmap.MemoryLimit());
  if (!result.Allocate(h.biWidth, height, ie24RGB)) return 0;
  // Pixels past a packed line's last whole group stay black.
  result.Fill(0);
  if (!ConvertYUVFrame(h.biCompression, frame, frameSize, result, YUVFrameTopDown(h.biCompression, h.biHeight)))
    return 0;
  bitmap.Assign(&result);
  if (bitmap.HasAlphaChannel()) bitmap.RemoveAlphaChannel();
  if (bitmap.Width() != h.biWidth) return 0;
  return h.biBitCount > 0 ? h.biBitCount : 24;
}

int ReadRGB(const void* dib, size_t size, TIEBitmap& bitmap) {
  const bmpcodec::Dib parsed = bmpcodec::ReadPackedDib(dib, size);
  if (parsed.Empty()) return 0;
  return FillFromDib(parsed, bitmap) ? parsed.bitCount : 0;
}

}  // namespace

int DIBToIEBitmap(const void* dib, size_t size, TIEBitmap& bitmap) { return DIBToIEBitmap(dib, size, bitmap, nullptr, 0); }

int DIBToIEBitmap(const void* dib, size_t size, TIEBitmap& bitmap, const void* bits, size_t bitsSize) {
  if (dib == nullptr || size < sizeof(BITMAPCOREHEADER)) return 0;
  const auto* block = static_cast<const uint8_t*>(dib);
  try {
    BITMAPINFOHEADER h;
    if (PeekInfoHeader(block, size, h) && h.biCompression >= kFirstFourCC) {
      if (bits) return ReadYUVFrame(h, static_cast<const uint8_t*>(bits), bitsSize, bitmap);
      return ReadYUVFrame(h, block + h.biSize, size - h.biSize, bitmap);
    }
    if (!bits) return ReadRGB(dib, size, bitmap);
    // The caller's pixels follow the header block (header, masks, table) as if
    // they were stored behind it.
    std::vector<uint8_t> joined(block, block + size);
    joined.insert(joined.end(), static_cast<const uint8_t*>(bits), static_cast<const uint8_t*>(bits) + bitsSize);
    return ReadRGB(joined.data(), joined.size(), bitmap);
  } catch (const Exception&) {
    return 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

int DIBToIEBitmap(HGLOBAL dib, TIEBitmap& bitmap) {
  if (dib == nullptr) return 0;
  const void* data = GlobalLock(dib);
  if (data == nullptr) return 0;
  const int bits = DIBToIEBitmap(data, GlobalSize(dib), bitmap);
  GlobalUnlock(dib);
  return bits;
}

int DrawDIBToDibBitmap(const void* dib, size_t size, TIEDibbitmap& target, const void* bits) {
  const auto* block = static_cast<const uint8_t*>(dib);
  BITMAPINFOHEADER h;
  if (!block || !PeekInfoHeader(block, size, h)) return 0;
  const int b = h.biBitCount;
  if (b != 1 && b != 4 && b != 8 && b != 16 && b != 24 && b != 32) return 0;
  const bool fields = h.biCompression == BI_BITFIELDS && (b == 16 || b == 32);
  // DrawDib here reads the bits as plain rows: run-length data would be drawn
  // as pixels and its rows read past the shorter compressed block.
  if (h.biCompression != BI_RGB && !fields) return 0;
  if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN) return 0;
  const int height = std::abs(h.biHeight);
  int64_t colors = b <= 8 ? (h.biClrUsed != 0 ? int64_t(h.biClrUsed) : int64_t(1) << b) : 0;
  if (colors > 256) return 0;
  const int64_t offset = int64_t(h.biSize) + colors * 4 + (fields && h.biSize == sizeof h ? 12 : 0);
  if (offset > int64_t(size)) return 0;
  if (!bits) {
    // The rows must be the block's own: DrawDib reads them all.
    const int64_t rowBytes = DibRowBytes(h.biWidth, b);
    if (rowBytes <= 0 || rowBytes > (int64_t(size) - offset) / height) return 0;
    bits = block + offset;
  }
  if (!target.AllocateDIB(h.biWidth, height, b == 1 ? 1 : 24)) return 0;
  HDRAWDIB hdd = CallDrawDibOpen();
  if (!hdd) return 0;
  const BOOL drawn = CallDrawDibDraw(hdd, target.DC(), 0, 0, h.biWidth, height,
                                     reinterpret_cast<const BITMAPINFOHEADER*>(block), bits, 0, 0, h.biWidth, height, 0);
  CallDrawDibClose(hdd);
  return drawn ? b : 0;
}

int DrawDIBToDibBitmap(HGLOBAL dib, TIEDibbitmap& target) {
  if (dib == nullptr) return 0;
  const void* data = GlobalLock(dib);
  if (data == nullptr) return 0;
  const int bits = DrawDIBToDibBitmap(data, GlobalSize(dib), target);
  GlobalUnlock(dib);
  return bits;
}

void GammaTable(double gamma, uint8_t table[256]) {
  for (int i = 0; i < 256; ++i) table[i] = uint8_t(std::clamp<int64_t>(Round(std::pow(i / 255.0, 1 / gamma) * 255), 0, 255));
}

void GammaCorrectDIB(void* dib, size_t size, double gamma) {
  BITMAPINFOHEADER h;
  auto* block = static_cast<uint8_t*>(dib);
  if (!block || !(gamma > 0) || !PeekInfoHeader(block, size, h)) return;
  if (h.biBitCount != 24 || h.biCompression != BI_RGB || h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN)
    return;
  uint8_t table[256];
  GammaTable(gamma, table);
  const int64_t rowBytes = DibRowBytes(h.biWidth, 24);
  // Only the rows the block really holds.
  const int64_t rows = std::min<int64_t>(std::abs(int64_t(h.biHeight)), int64_t(size - h.biSize) / rowBytes);
  uint8_t* p = block + h.biSize;
  for (int64_t i = 0; i < rows * rowBytes; ++i) p[i] = table[p[i]];
}

void GammaCorrectDIB(HGLOBAL dib, double gamma) {
  if (dib == nullptr) return;
  void* data = GlobalLock(dib);
  if (data == nullptr) return;
  GammaCorrectDIB(data, GlobalSize(dib), gamma);
  GlobalUnlock(dib);
}

namespace {

// A packed DIB as the clipboard and the annotations take it: a 40-byte info
// header, the colour table, then the rows bottom-up, each padded to 4 bytes.
struct TDibShape {
  int Width = 0, Height = 0;
  int BitCount = 0;  // 1, 8 or 24
  int Colors = 0;    // entries of the table: 2, 256 or none
  int64_t RowBytes() const { return DibRowBytes(Width, BitCount); }
  size_t HeadBytes() const { return sizeof(BITMAPINFOHEADER) + size_t(Colors) * sizeof(RGBQUAD); }
  size_t Bytes() const { return HeadBytes() + size_t(RowBytes()) * size_t(Height); }
};

// The shape of a DIB of a picture of the size in a format a DIB keeps
// (ie1g, ie8p, ie8g, ie24RGB); empty for any other.
TDibShape ShapeOf(int width, int height, TIEBitmapFormat format) {
  TDibShape shape{width, height, 0, 0};
  switch (format) {
    case ie1g: shape.BitCount = 1, shape.Colors = 2; break;
    case ie8p:
    case ie8g: shape.BitCount = 8, shape.Colors = 256; break;
    case ie24RGB: shape.BitCount = 24; break;
    default: return {};
  }
  return shape;
}

// The header and colour table into out; palette gives entry i of an ie8p
// table (an index past the picture's palette gives black).
template <class PaletteAt>
void WriteDibHead(uint8_t* out, const TDibShape& shape, TIEBitmapFormat format, int dpiX, int dpiY,
                  PaletteAt palette) {
  BITMAPINFOHEADER h;
  h.biWidth = shape.Width;
  h.biHeight = shape.Height;
  h.biBitCount = WORD(shape.BitCount);
  // Pixels per metre from dots per inch, cut toward zero; the rows' size is
  // left for readers to compute, as uncompressed DIBs allow.
  h.biXPelsPerMeter = static_cast<LONG>(dpiX * 39.3700787);
  h.biYPelsPerMeter = static_cast<LONG>(dpiY * 39.3700787);
  std::memcpy(out, &h, sizeof h);
  auto* table = reinterpret_cast<RGBQUAD*>(out + sizeof h);
  switch (format) {
    case ie1g:
      table[0] = RGBQUAD{0, 0, 0, 0};
      table[1] = RGBQUAD{255, 255, 255, 0};
      break;
    case ie8g:
      for (int i = 0; i < 256; ++i) table[i] = RGBQUAD{uint8_t(i), uint8_t(i), uint8_t(i), 0};
      break;
    case ie8p:
      for (int i = 0; i < 256; ++i) {
        const TRGB c = palette(i);
        table[i] = RGBQUAD{c.b, c.g, c.r, 0};
      }
      break;
    default:
      break;
  }
}

// One row of the DIB into dst: the picture's row src, its first pixel at
// x1. Each byte is written once; the pad of the row and the bits after its
// last pixel are 0.
void WriteDibRow(uint8_t* dst, const uint8_t* src, const TDibShape& shape, int x1) {
  const size_t rowBytes = size_t(shape.RowBytes());
  size_t used = 0;
  if (shape.BitCount != 1) {
    const size_t bytes = size_t(shape.BitCount / 8);
    used = size_t(shape.Width) * bytes;
    std::memcpy(dst, src + size_t(x1) * bytes, used);
  } else if ((x1 & 7) == 0) {
    const size_t whole = size_t(shape.Width) / 8;
    const int rest = shape.Width & 7;
    std::memcpy(dst, src + x1 / 8, whole);
    used = whole;
    if (rest) dst[used++] = uint8_t(src[x1 / 8 + int64_t(whole)] & (0xFF00 >> rest));
  } else {
    used = (size_t(shape.Width) + 7) / 8;
    std::memset(dst, 0, used);
    for (int x = 0; x < shape.Width; ++x) {
      const int sx = x1 + x;
      if (src[sx >> 3] & (0x80 >> (sx & 7))) dst[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
  }
  std::memset(dst + used, 0, rowBytes - used);
}

// The rows into out (after the head): row y of the picture, the top first,
// is rowAt(y), its first pixel at x1.
template <class RowAt>
void WriteDibRows(uint8_t* out, const TDibShape& shape, int x1, RowAt rowAt) {
  const size_t rowBytes = size_t(shape.RowBytes());
  uint8_t* rows = out + shape.HeadBytes();
  for (int y = 0; y < shape.Height; ++y)
    WriteDibRow(rows + size_t(shape.Height - 1 - y) * rowBytes, rowAt(y), shape, x1);
}

// What a DIB of a rectangle of bitmap is made from: the bitmap, or a 24-bit
// copy of it for a format a DIB does not keep, and the rectangle cut to it.
struct TDibSource {
  TIEBitmap* Bitmap = nullptr;
  std::unique_ptr<TIEBitmap> Converted;
  int X1 = 0, Y1 = 0;
  TDibShape Shape;
};

bool PrepareDibSource(TIEBitmap& bitmap, int x1, int y1, int x2, int y2, TDibSource& source) {
  if (x2 == 0) x2 = bitmap.Width();
  if (y2 == 0) y2 = bitmap.Height();
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, bitmap.Width());
  y2 = std::min(y2, bitmap.Height());
  if (bitmap.IsEmpty() || x2 <= x1 || y2 <= y1) return false;
  source.Bitmap = &bitmap;
  if (ShapeOf(1, 1, bitmap.PixelFormat()).BitCount == 0) {
    source.Converted = std::make_unique<TIEBitmap>(bitmap.Width(), bitmap.Height(), ie24RGB);
    ConvertBitmapPixels(bitmap, *source.Converted);
    source.Bitmap = source.Converted.get();
  }
  source.X1 = x1;
  source.Y1 = y1;
  source.Shape = ShapeOf(x2 - x1, y2 - y1, source.Bitmap->PixelFormat());
  return source.Shape.BitCount != 0;
}

void WriteDib(uint8_t* out, const TDibSource& source, int dpiX, int dpiY) {
  TIEBitmap& b = *source.Bitmap;
  const int palette = std::min(256, b.PaletteLength());
  WriteDibHead(out, source.Shape, b.PixelFormat(), dpiX, dpiY, [&](int i) {
    TRGB c;
    if (i < palette) b.GetPaletteColor(i, c);
    return c;
  });
  const TIEBitmap& rows = b;
  WriteDibRows(out, source.Shape, source.X1, [&](int y) { return rows.ScanLine(source.Y1 + y); });
}

const char* DibFormatLog(TIEBitmapFormat format) {
  return format == ie1g                     ? "_CopyBitmaptoDIBEx: ie1g"
         : format == ie8g || format == ie8p ? "_CopyBitmaptoDIBEx: ie8g or ie8p"
                                            : "_CopyBitmaptoDIBEx: ie24RGB";
}

// A new movable, shareable block of the DIB's bytes and four spare zero bytes
// after the rows (other programs' readers of the clipboard have always been
// given them), written by write; null when the block cannot be had.
template <class Write>
HGLOBAL DibBlockOf(const TDibShape& shape, Write write) {
  const size_t size = shape.Bytes() + 4;
  WriteIOLog("_CopyBitmaptoDIBEx: allocate " + std::to_string(size) + " bytes");
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_SHARE, size);
  if (block == nullptr) return nullptr;
  auto* data = static_cast<uint8_t*>(GlobalLock(block));
  write(data);
  std::memset(data + shape.Bytes(), 0, 4);
  GlobalUnlock(block);
  return block;
}

}  // namespace

std::vector<uint8_t> CopyBitmapToPackedDIB(TIEBitmap& bitmap, int x1, int y1, int x2, int y2, int dpiX, int dpiY) {
  TDibSource source;
  if (!PrepareDibSource(bitmap, x1, y1, x2, y2, source)) return {};
  std::vector<uint8_t> packed(source.Shape.Bytes());
  WriteDib(packed.data(), source, dpiX, dpiY);
  return packed;
}

HGLOBAL CopyBitmaptoDIBEx(TIEBitmap& bitmap, int x1, int y1, int x2, int y2, int dpiX, int dpiY) {
  WriteIOLog("_CopyBitmaptoDIBEx: begin");
  const TIEBitmapFormat format = bitmap.PixelFormat();
  if (ShapeOf(1, 1, format).BitCount == 0) {
    WriteIOLog("_CopyBitmaptoDIBEx: not supported pixel format, converting to 24bit and recurse");
    WriteIOLog("_CopyBitmaptoDIBEx: begin");
  }
  TDibSource source;
  if (!PrepareDibSource(bitmap, x1, y1, x2, y2, source)) return nullptr;
  HGLOBAL block = DibBlockOf(source.Shape, [&](uint8_t* out) { WriteDib(out, source, dpiX, dpiY); });
  if (block) WriteIOLog(DibFormatLog(format));
  return block;
}

HGLOBAL RawPictureToDIBEx(const uint8_t* raw, size_t size, int dpiX, int dpiY) {
  TRawLayout layout;
  if (!ReadRawLayout(raw, size, layout)) return nullptr;
  const TDibShape shape = ShapeOf(layout.Width, layout.Height, layout.Format);
  if (shape.BitCount == 0 || layout.Rows == nullptr) {
    // A format a DIB does not keep goes through a bitmap and its conversion.
    TIEBitmap bitmap;
    if (!LoadRawFromStream(bitmap, raw, size, nullptr)) return nullptr;
    return CopyBitmaptoDIBEx(bitmap, 0, 0, 0, 0, dpiX, dpiY);
  }
  WriteIOLog("_CopyBitmaptoDIBEx: begin");
  HGLOBAL block = DibBlockOf(shape, [&](uint8_t* out) {
    WriteDibHead(out, shape, layout.Format, dpiX, dpiY, [&](int i) {
      TRGB c;
      if (i < layout.PaletteCount) std::memcpy(&c, layout.Palette + 3 * i, 3);
      return c;
    });
    WriteDibRows(out, shape, 0, [&](int y) { return layout.Rows + int64_t(y) * layout.RowLen; });
  });
  if (block) WriteIOLog(DibFormatLog(layout.Format));
  return block;
}

namespace {

// The count bytes from offset of the DIB whose head (header and colour table)
// is made, the rows coming from the raw picture's, into out: the head's part,
// whole rows written straight there, a row the span cuts through written
// aside and its part copied, and the spare zero bytes after the rows.
void WriteDibSpan(const std::vector<uint8_t>& head, const TDibShape& shape, const TRawLayout& layout, size_t offset,
                  size_t count, uint8_t* out) {
  const size_t rowBytes = size_t(shape.RowBytes());
  const size_t rowsAt = head.size(), rowsEnd = rowsAt + rowBytes * size_t(shape.Height);
  const size_t end = std::min(offset + count, rowsEnd + 4);
  if (offset < rowsAt) std::memcpy(out, head.data() + offset, std::min(end, rowsAt) - offset);
  std::vector<uint8_t> cut;
  for (size_t at = std::max(offset, rowsAt); at < std::min(end, rowsEnd);) {
    const size_t r = (at - rowsAt) / rowBytes;  // from the bottom, as the DIB keeps them
    const size_t rowStart = rowsAt + r * rowBytes;
    const size_t from = at - rowStart, to = std::min(end, rowStart + rowBytes) - rowStart;
    const uint8_t* src = layout.Rows + int64_t(shape.Height - 1 - int(r)) * layout.RowLen;
    if (from == 0 && to == rowBytes) {
      WriteDibRow(out + (at - offset), src, shape, 0);
    } else {
      cut.resize(rowBytes);
      WriteDibRow(cut.data(), src, shape, 0);
      std::memcpy(out + (at - offset), cut.data() + from, to - from);
    }
    at = rowStart + to;
  }
  if (end > rowsEnd) {
    const size_t from = std::max(offset, rowsEnd);
    std::memset(out + (from - offset), 0, end - from);
  }
}

}  // namespace

TDibSpans RawPictureDibSpans(const uint8_t* raw, size_t size, int dpiX, int dpiY) {
  TRawLayout layout;
  if (!ReadRawLayout(raw, size, layout)) return {};
  const TDibShape shape = ShapeOf(layout.Width, layout.Height, layout.Format);
  if (shape.BitCount == 0 || layout.Rows == nullptr) return {};
  auto head = std::make_shared<std::vector<uint8_t>>(shape.HeadBytes());
  WriteDibHead(head->data(), shape, layout.Format, dpiX, dpiY, [&](int i) {
    TRGB c;
    if (i < layout.PaletteCount) std::memcpy(&c, layout.Palette + 3 * i, 3);
    return c;
  });
  TDibSpans spans;
  spans.Size = shape.Bytes() + 4;  // the spare bytes of the block, as DibBlockOf leaves them
  spans.Write = [head, shape, layout](size_t offset, size_t count, uint8_t* out) {
    WriteDibSpan(*head, shape, layout, offset, count, out);
  };
  return spans;
}

// ---- framework bitmaps ----

std::unique_ptr<TBitmap> CloneTBitmap(TBitmap& bitmap) {
  auto copy = std::make_unique<TBitmap>();
  CopyTBitmap(bitmap, *copy);
  return copy;
}

void CopyTBitmap(TBitmap& source, TBitmap& destination) {
  if (&source == &destination) return;
  const TPixelFormat pf = source.PixelFormat();
  if (source.GetEmpty()) {
    destination.SetSize(1, 1);
    destination.SetPixelFormat(pf);
    return;
  }
  const int w = source.GetWidth(), h = source.GetHeight();
  if (destination.GetWidth() != w || destination.GetHeight() != h || destination.PixelFormat() != pf) {
    destination.SetSize(1, 1);
    destination.SetPixelFormat(pf);
    destination.SetSize(w, h);
  }
  // Palette formats take the colours along; the rows then come over whole.
  CopyTBitmapColorTable(source, destination);
  const bmpcodec::DibView from = source.View();
  const int64_t rowBytes = std::min<int64_t>(from.RowBytes(), destination.View().RowBytes());
  for (int y = 0; y < h; ++y) std::memcpy(destination.ScanLine(y), source.ScanLine(y), size_t(rowBytes));
}

namespace {
uint8_t gBitExpandTable[256][24];
bool gBitExpandTableBuilt = false;
}  // namespace

void BuildBitExpandTable() {
  for (int v = 0; v < 256; ++v)
    for (int bit = 0; bit < 8; ++bit) {
      const uint8_t c = (v & (0x80 >> bit)) ? 255 : 0;
      for (int k = 0; k < 3; ++k) gBitExpandTable[v][3 * bit + k] = c;
    }
  gBitExpandTableBuilt = true;
}

void Expand1BitToRGB(TBitmap& source, TBitmap& destination, TObject* sender, const TIEProgressEvent& progress) {
  if (!gBitExpandTableBuilt) BuildBitExpandTable();
  const int w = source.GetWidth(), h = source.GetHeight();
  destination.SetPixelFormat(pf24bit);
  destination.SetSize(w, h);
  if (source.PixelFormat() != pf1bit || destination.GetWidth() != w || destination.GetHeight() != h) return;
  const int whole = w / 8, rest = w % 8;
  for (int y = 0; y < h; ++y) {
    const auto* s = static_cast<const uint8_t*>(source.ScanLine(y));
    auto* d = static_cast<uint8_t*>(destination.ScanLine(y));
    for (int i = 0; i < whole; ++i, d += 24) std::memcpy(d, gBitExpandTable[s[i]], 24);
    if (rest) std::memcpy(d, gBitExpandTable[s[whole]], size_t(3 * rest));
    // As every row-by-row routine of the library: just under 100 at the last
    // row, the caller's finish reporting the 100.
    if (progress) progress(sender, int((y + 1) * 100 / (h + 0.5)));
  }
}
