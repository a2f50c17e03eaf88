// Drawing a whole bitmap onto a canvas (a printer's among others) through
// packed DIBs, and the pass-through calls of the screen DIB drawer.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "imaging/core/ie_dib_exchange.h"
#include "imaging/core/ie_helpers.h"
#include "imaging/core/ie_io_log.h"
#include "imaging/core/ie_render.h"
#include "platform/graphics/graphics_canvas.h"
#include "platform/rtl/rounding.h"
#include "platform/win/global_memory.h"

namespace {

// The resolution handed to CopyBitmaptoDIBEx for both axes of every packed DIB built in this file.
constexpr int kPrintDPI = 200;
// Upper bound on the bytes of one strip: 40 × 1024 × 1024. For example, an output 5000 pixels wide
// has 15000-byte rows, so a strip holds at most 2796 rows.
constexpr int64_t kStripBytesLimit = 41943040;  // 40 MB

// Locks a global block for the lifetime of the guard.
class TGlobalLock {
public:
  // A failed lock leaves FData null; Size then reports 0 and the destructor skips GlobalUnlock, so
  // each successful lock is undone exactly once.
  explicit TGlobalLock(HGLOBAL block) : FBlock(block), FData(static_cast<uint8_t*>(GlobalLock(block))) {}
  ~TGlobalLock() {
    if (FData) GlobalUnlock(FBlock);
  }
  TGlobalLock(const TGlobalLock&) = delete;
  TGlobalLock& operator=(const TGlobalLock&) = delete;
  uint8_t* Data() const { return FData; }
  size_t Size() const { return FData ? GlobalSize(FBlock) : 0; }

private:
  HGLOBAL FBlock;
  uint8_t* FData;
};

// Owns a global handle and frees it when it leaves scope; a null handle frees nothing.
struct TGlobalBlock {
  HGLOBAL handle;
  ~TGlobalBlock() {
    if (handle) GlobalFree(handle);
  }
};

// Where the rows of a packed DIB start, and whether the block holds them all.
bool PackedDIBRows(const uint8_t* data, size_t size, int64_t& offset, int64_t& rowBytes, int64_t& rows) {
  // The header is copied out only when the block is large enough to hold it.
  if (!data || size < sizeof(BITMAPINFOHEADER)) return false;
  BITMAPINFOHEADER h;
  std::memcpy(&h, data, sizeof h);
  if (h.biWidth <= 0 || h.biHeight == 0 || h.biBitCount == 0 || h.biBitCount > 32) return false;
  // Pixel rows follow the header and, for 8 bits or fewer, a colour table counted here as the full
  // 2^bitcount four-byte entries. For example, an 8-bit DIB starts its rows at 40 + 1024 = 1064.
  offset = int64_t(sizeof(BITMAPINFOHEADER)) + (h.biBitCount <= 8 ? (int64_t(1) << h.biBitCount) * 4 : 0);
  // DIB rows are padded to 4-byte multiples, so a 24-bit row 3 pixels wide takes 12 bytes, not 9.
  rowBytes = AlignedRowLength(h.biWidth, h.biBitCount, 32);
  // A negative height marks a top-down DIB; only the row count matters here.
  rows = h.biHeight < 0 ? -int64_t(h.biHeight) : h.biHeight;
  // True only when every pixel byte lies inside the locked block, so StretchDIBits never reads
  // past it.
  return offset + rowBytes * rows <= int64_t(size);
}

}  // namespace

// Draws the block's source rectangle stretched into the destination rectangle, with the pixel
// pointer just past the header and colour table. Nothing is drawn when the block cannot be locked
// or is too short.
void DIBDrawTo(TCanvas& canvas, HGLOBAL dib, int x, int y, int width, int height, int sourceX, int sourceY,
               int sourceWidth, int sourceHeight) {
  TGlobalLock lock(dib);
  int64_t offset = 0, rowBytes = 0, rows = 0;
  if (!PackedDIBRows(lock.Data(), lock.Size(), offset, rowBytes, rows)) return;
  HDC dc = canvas.Handle();
  // COLORONCOLOR drops the rows and columns a reduction eliminates instead of blending them.
  SetStretchBltMode(dc, COLORONCOLOR);
  StretchDIBits(dc, x, y, width, height, sourceX, sourceY, sourceWidth, sourceHeight, lock.Data() + offset,
                reinterpret_cast<const BITMAPINFO*>(lock.Data()), DIB_RGB_COLORS, SRCCOPY);
}

// Copies the strip from sourceX, sourceY of width × stripHeight pixels into a new packed DIB and
// draws it 1:1 at x, y. TGlobalBlock frees the DIB on return, after the last log line.
void PrintPict(TCanvas& canvas, int x, int y, int stripHeight, int width, int sourceY, int sourceX, TIEBitmap& bitmap) {
  WriteIOLog("PrintPict: calling _CopyBitmaptoDIBEx");
  TGlobalBlock dib{CopyBitmaptoDIBEx(bitmap, sourceX, sourceY, sourceX + width, sourceY + stripHeight, kPrintDPI,
                                     kPrintDPI)};
  if (!dib.handle) return;
  WriteIOLog("PrintPict: calling _DIBDrawTo");
  // The DIB holds only the strip, so its own rectangle starts at 0, 0.
  DIBDrawTo(canvas, dib.handle, x, y, width, stripHeight, 0, 0, width, stripHeight);
  WriteIOLog("PrintPict: calling GlobalFree");
}

void TIEBitmap::RenderToCanvas(TCanvas& canvas, int x, int y, int width, int height, TResampleFilter filter,
                               double gamma) {
  WriteIOLog("TIEBitmap.RenderToCanvas: begin");
  if (IsEmpty() || width <= 0 || height <= 0) return;
  // Only a positive gamma means anything: 1 / gamma of 0 or less is no curve.
  const bool applyGamma = gamma > 0 && gamma != 1;
  // Without a filter, the whole bitmap becomes one DIB and GDI does the stretching.
  if (filter == rfNone) {
    TGlobalBlock dib{CopyBitmaptoDIBEx(*this, 0, 0, 0, 0, kPrintDPI, kPrintDPI)};
    if (!dib.handle) return;
    if (applyGamma) GammaCorrectDIB(dib.handle, gamma);
    WriteIOLog("TIEBitmap.RenderToCanvas: filter=none, gamma=1, gamma=0");
    WriteIOLog("TIEBitmap.RenderToCanvas: calling _DIBDrawTo");
    // The source rectangle is the full bitmap, so StretchDIBits scales it to width × height.
    DIBDrawTo(canvas, dib.handle, x, y, width, height, 0, 0, Width(), Height());
    return;
  }
  const int64_t rowBytes = AlignedRowLength(width, 24, 32);
  // A strip gets as many 24-bit output rows as fit in a quarter of MemoryLimit(), but at least 1
  // and at most height.
  int64_t strip = std::max<int64_t>(1, std::min<int64_t>(height, (MemoryLimit() / 4) / rowBytes));
  if (strip > 1 && rowBytes * strip > kStripBytesLimit) strip = std::max<int64_t>(1, kStripBytesLimit / rowBytes);
  WriteIOLog("TIEBitmap.RenderToCanvas: stripHeight=" + std::to_string(strip));
  WriteIOLog("TIEBitmap.RenderToCanvas: allocating " + std::to_string(width) + "x" + std::to_string(height));

  const TIEBitmapFormat format = PixelFormat();
  const bool projection = filter == rfProjectBW || filter == rfProjectWB;
  TIEBitmapFormat scaledFormat = format;
  // A 1-bit source keeps 1 bit only for the projection filters; every other filter produces 24-bit
  // colour.
  if (format == ie1g) scaledFormat = projection ? ie1g : ie24RGB;
  TIEBitmap scaled;
  // The whole scaled picture is held at once; only the drawing is split into strips.
  if (!scaled.Allocate(width, height, scaledFormat)) return;
  if (format == ie1g) {
    WriteIOLog("TIEBitmap.RenderToCanvas: _Resample1BitEx");
    Resample1BitEx(*this, scaled, filter);
  } else if (format == ie24RGB) {
    WriteIOLog("TIEBitmap.RenderToCanvas: _ResampleEx");
    ResampleEx(this, &scaled, nullptr, nullptr, nullptr, filter);
  } else {
    WriteIOLog("TIEBitmap.RenderToCanvas: _IEBmpStretchEx");
    // Any other format goes through the nearest-pixel stretch, which keeps the source's format.
    IEBmpStretchEx(this, &scaled);
  }

  canvas.SetCopyMode(SRCCOPY);
  // Gamma applies only to a 24-bit result; 1-bit projections and other formats are drawn
  // unchanged.
  if (scaled.PixelFormat() == ie24RGB && applyGamma) {
    WriteIOLog("TIEBitmap.RenderToCanvas: gamma");
    uint8_t table[256];
    GammaTable(gamma, table);
    for (int row = 0; row < height; ++row) {
      uint8_t* p = scaled.ScanLine(row);
      // The table is applied to each of the three bytes per pixel; any row padding is left as is.
      for (int64_t i = 0; i < 3 * int64_t(width); ++i) p[i] = table[p[i]];
    }
  }
  // Strips run top-down, and the last one may be shorter. For example, a height of 1000 with a
  // strip of 300 draws at rows 0, 300, 600 and 900, the last strip 100 rows tall.
  for (int row = 0; row < height; row += int(strip)) {
    WriteIOLog("TIEBitmap.RenderToCanvas: PrintPict y=" + std::to_string(row));
    PrintPict(canvas, x, y + row, int(std::min<int64_t>(strip, height - row)), width, row, 0, scaled);
  }
  WriteIOLog("TIEBitmap.RenderToCanvas: end");
}

// These four functions forward their arguments unchanged to the DrawDib calls and return their
// results.
HDRAWDIB CallDrawDibOpen() { return DrawDibOpen(); }
BOOL CallDrawDibClose(HDRAWDIB hdd) { return DrawDibClose(hdd); }
BOOL CallDrawDibDraw(HDRAWDIB hdd, HDC hdc, int xDst, int yDst, int dxDst, int dyDst, const BITMAPINFOHEADER* lpbi,
                     const void* lpBits, int xSrc, int ySrc, int dxSrc, int dySrc, UINT wFlags) {
  return DrawDibDraw(hdd, hdc, xDst, yDst, dxDst, dyDst, lpbi, lpBits, xSrc, ySrc, dxSrc, dySrc, wFlags);
}
UINT CallDrawDibRealize(HDRAWDIB hdd, HDC hdc, BOOL fBackground) { return DrawDibRealize(hdd, hdc, fBackground); }
