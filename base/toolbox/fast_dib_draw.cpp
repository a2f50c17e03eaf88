// The drawing, resizing and tiling operations of the fast bitmaps. The icon
// side only reduces colours through these bitmaps; these complete them as
// general pictures.
#include <algorithm>
#include <cstring>

#include "base/toolbox/fast_dib.h"
#include "platform/rtl/rounding.h"

namespace {

// 3 bytes for the 24-bit bitmap, 1 for the 8-bit one.
int PixelBytes(const TFastRGB& b) { return b.BitCount() / 8; }

bool SameDepth(const TFastRGB& a, const TFastRGB& b) { return a.BitCount() == b.BitCount(); }

// Doubles the copied span until it covers the whole length: each step copies
// what is already there, so a tile is laid in log(length) copies.
template <typename CopySpan>
void FillByDoubling(int done, int length, CopySpan copy) {
  // With done 10 and length 35 this copies 10 at 10, then 15 at 20, and stops at 40; a zero start
  // copies nothing.
  while (done > 0 && done < length) {
    copy(done, std::min(done, length - done));
    done *= 2;
  }
}

}  // namespace

void TFastRGB::DrawAt(HDC dc, int x, int y) {
  if (!FBits) return;
  StretchDIBits(dc, x, y, FWidth, FHeight, 0, 0, FWidth, FHeight, FBits, reinterpret_cast<const BITMAPINFO*>(&FInfo),
                DIB_RGB_COLORS, SRCCOPY);
}

void TFastRGB::StretchDrawTo(HDC dc, int x, int y, int width, int height) {
  if (!FBits) return;
  // COLORONCOLOR drops rows and columns instead of blending them, which keeps 8-bit indices
  // meaningful.
  SetStretchBltMode(dc, COLORONCOLOR);
  StretchDIBits(dc, x, y, width, height, 0, 0, FWidth, FHeight, FBits, reinterpret_cast<const BITMAPINFO*>(&FInfo),
                DIB_RGB_COLORS, SRCCOPY);
}

void TFastRGB::DrawPart(HDC dc, int x, int y, int width, int height, int sourceX, int sourceY) {
  // Reads through the section's DC in device coordinates (top row first), not the memory rows Row
  // uses.
  BitBlt(dc, x, y, width, height, FDC, sourceX, sourceY, SRCCOPY);
}

void TFastRGB::StretchDrawPart(HDC dc, const TRect& rect, const TRect& sourceRect) {
  SetStretchBltMode(dc, COLORONCOLOR);
  StretchBlt(dc, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, FDC, sourceRect.left,
             sourceRect.top, sourceRect.right - sourceRect.left, sourceRect.bottom - sourceRect.top, SRCCOPY);
}

void TFastRGB::TileDrawTo(HDC dc, int x, int y, int width, int height) {
  if (!FBits || width <= 0 || height <= 0) return;
  HDC memory = CreateCompatibleDC(dc);
  HBITMAP canvas = CreateCompatibleBitmap(dc, width, height);
  HGDIOBJ old = SelectObject(memory, canvas);
  // One tile at the origin, doubled across the first FHeight rows, then those rows doubled
  // downward over the full width.
  BitBlt(memory, 0, 0, FWidth, FHeight, FDC, 0, 0, SRCCOPY);
  FillByDoubling(FWidth, width, [&](int at, int n) { BitBlt(memory, at, 0, n, FHeight, memory, 0, 0, SRCCOPY); });
  FillByDoubling(FHeight, height, [&](int at, int n) { BitBlt(memory, 0, at, width, n, memory, 0, 0, SRCCOPY); });
  BitBlt(dc, x, y, width, height, memory, 0, 0, SRCCOPY);
  SelectObject(memory, old);
  DeleteObject(canvas);
  DeleteDC(memory);
}

void TFastRGB::CopyRectTo(TFastRGB& target, int destX, int destY, int sourceX, int sourceY, int width, int height) {
  if (!SameDepth(*this, target) || !FBits || !target.FBits) return;
  // Clip against both pictures, moving the other side's corner along.
  if (sourceX < 0) width += sourceX, destX -= sourceX, sourceX = 0;
  if (sourceY < 0) height += sourceY, destY -= sourceY, sourceY = 0;
  if (destX < 0) width += destX, sourceX -= destX, destX = 0;
  if (destY < 0) height += destY, sourceY -= destY, destY = 0;
  // Then clipped to what both pictures hold from their corners.
  width = std::min({width, FWidth - sourceX, target.FWidth - destX});
  height = std::min({height, FHeight - sourceY, target.FHeight - destY});
  if (width <= 0 || height <= 0) return;
  const int px = PixelBytes(*this);
  for (int r = 0; r < height; ++r)
    std::memmove(target.Row(destY + r) + destX * px, Row(sourceY + r) + sourceX * px, size_t(width) * px);
}

void TFastRGB::TileTo(TFastRGB& target) {
  if (!SameDepth(*this, target) || !FBits || !target.FBits) return;
  CopyRectTo(target, 0, 0, 0, 0, FWidth, FHeight);
  const int rows = std::min(FHeight, target.FHeight);
  FillByDoubling(std::min(FWidth, target.FWidth), target.FWidth, [&](int at, int n) {
    // Each step copies n columns from the left of every filled row to column at.
    for (int r = 0; r < rows; ++r) target.CopyRectTo(target, at, r, 0, r, n, 1);
  });
  // The filled rows are then doubled downward at full width.
  FillByDoubling(rows, target.FHeight, [&](int at, int n) { target.CopyRectTo(target, 0, at, 0, 0, target.FWidth, n); });
}

void TFastRGB::ResizeNearestTo(TFastRGB& target) {
  if (!SameDepth(*this, target) || !FBits || !target.FBits) return;
  const int px = PixelBytes(*this), tw = target.FWidth, th = target.FHeight;
  if (tw == FWidth && th == FHeight) {
    CopyRectTo(target, 0, 0, 0, 0, FWidth, FHeight);
    return;
  }
  if (tw >= FWidth && th >= FHeight) {
    // Enlarging: each source pixel becomes a block, laid from its scaled place.
    const float sx = float(tw) / float(FWidth), sy = float(th) / float(FHeight);
    // Scale 2 to 5: sx 2.5, repeatX 3; source column 0 fills 0-2 and column 1 starts at 2 and
    // fills 2-4, overwriting the overlap.
    const int repeatX = int(Round(double(sx) + 0.5)), repeatY = int(Round(double(sy) + 0.5));
    std::vector<uint8_t> row(size_t(tw) * px);
    for (int y = 0; y < FHeight; ++y) {
      const uint8_t* s = Row(y);
      for (int x = 0; x < FWidth; ++x) {
        const int start = int(sx * float(x));
        for (int k = start; k < std::min(start + repeatX, tw); ++k) std::memcpy(&row[size_t(k) * px], s + x * px, px);
      }
      const int top = int(sy * float(y));
      // Each built row is copied into repeatY target rows.
      for (int k = top; k < std::min(top + repeatY, th); ++k) std::memcpy(target.Row(k), row.data(), row.size());
    }
    return;
  }
  // Shrinking, or enlarging one axis while shrinking the other: 16.16 steps. 10 to 4 gives stepX
  // 2.5, so target column 3 samples source column 7.
  const int64_t stepX = (int64_t(FWidth) << 16) / tw, stepY = (int64_t(FHeight) << 16) / th;
  for (int y = 0; y < th; ++y) {
    const uint8_t* s = Row(int((y * stepY) >> 16));
    uint8_t* d = target.Row(y);
    for (int x = 0; x < tw; ++x) std::memcpy(d + x * px, s + int((x * stepX) >> 16) * px, px);
  }
}

void TFastRGB::ResizeBilinearTo(TFastRGB& target) {
  if (!SameDepth(*this, target) || !FBits || !target.FBits || target.FWidth <= 0 || target.FHeight <= 0) return;
  // A single column has no right neighbour to blend with, so nearest sampling is used.
  if (FWidth == 1 || (target.FWidth == FWidth && target.FHeight == FHeight)) {
    ResizeNearestTo(target);
    return;
  }
  const int px = PixelBytes(*this), tw = target.FWidth, th = target.FHeight;
  // 17.15 fixed point: the last source column and row are reached, never passed.
  const int64_t stepX = (int64_t(FWidth - 1) << 15) / tw, stepY = (int64_t(FHeight - 1) << 15) / th;
  for (int y = 0; y < th; ++y) {
    const int64_t fy = y * stepY;
    const int iy = int(fy >> 15), wy = int(fy & 0x7FFF);
    const uint8_t* top = Row(iy);
    const uint8_t* bottom = Row(std::min(iy + 1, FHeight - 1));
    uint8_t* d = target.Row(y);
    for (int x = 0; x < tw; ++x) {
      const int64_t fx = x * stepX;
      const int ix = int(fx >> 15), wx = int(fx & 0x7FFF);
      for (int c = 0; c < px; ++c) {
        const int a = ix * px + c, b = a + px;
        // The two weights add up to 32768 and >>15 divides by it; each channel is blended across
        // within both rows, then between the rows.
        const int upper = (top[a] * (32768 - wx) + top[b] * wx) >> 15;
        const int lower = (bottom[a] * (32768 - wx) + bottom[b] * wx) >> 15;
        d[x * px + c] = uint8_t((upper * (32768 - wy) + lower * wy) >> 15);
      }
    }
  }
}
