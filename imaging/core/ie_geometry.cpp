/*
 * Changes a bitmap's dimensions and moves rectangles of pixels within and between bitmaps, alpha
 * channels and masks. Width and height changes go through ChangeSizeKeepingRows, which keeps the
 * overlapping top-left rows and columns. Resize adds alignment by shifting the content with
 * MoveRect before a shrink and after a grow, and fills what is new. Every rectangle copy is first
 * clipped to both bitmaps by ClipCopyRect, then copied row by row when the formats match, or
 * through a temporary memory bitmap converted to the destination's format. SetWidth and SetHeight
 * resize the alpha channel along with the pixels, and Resize fills it with its own value.
 */
#include "imaging/core/ie_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "imaging/core/ie_dib_bitmap.h"
#include "imaging/core/ie_helpers.h"
#include "imaging/core/ie_mask.h"
#include "imaging/core/ie_orientation.h"
#include "platform/graphics/graphics_bitmap.h"

// ---- width and height ----

bool TIEBitmap::ChangeSizeKeepingRows(int width, int height) {
  // A framework bitmap is resized on a memory copy. The copy's alpha is taken off so only its
  // pixels are resized, and this bitmap's own alpha is set aside across Assign and attached again,
  // since SetWidth and SetHeight size it on their own. The call succeeds only when the new size
  // was really reached.
  if (FLocation == ieTBitmap) {
    // A framework bitmap is rebuilt through a copy in memory and laid back.
    TIEBitmap copy;
    copy.SetLocation(ieMemory);
    copy.Assign(this);
    // A width that differs means the copy could not be made, so nothing is changed.
    if (copy.Width() != Width()) return false;
    std::unique_ptr<TIEBitmap> alpha = AttachAlphaChannel(copy, nullptr);
    if (!copy.ChangeSizeKeepingRows(width, height)) return false;
    std::unique_ptr<TIEBitmap> ownAlpha = AttachAlphaChannel(*this, nullptr);
    Assign(&copy);
    AttachAlphaChannel(*this, std::move(ownAlpha));
    return Width() == width && Height() == height;
  }
  TIEBitmap previous;
  // previous receives the old storage while this bitmap gets new rows; the alpha channel is moved
  // back because it is sized separately.
  if (!ReallocateKeepingOld(previous, width, height, FPixelFormat)) return false;
  FAlphaBitmap = std::move(previous.FAlphaBitmap);
  if (previous.FPaletteCount && FPaletteCount)
    std::copy_n(previous.FPaletteData.begin(), std::min(previous.FPaletteCount, FPaletteCount), FPaletteData.begin());
  // Only the overlap is copied. Example: 100 x 50 to 80 x 60 in 24 bits copies the shorter row
  // length (80 pixels' worth) of each of the 50 old rows, while rows 50 to 59 keep what allocation
  // left.
  const int64_t len = std::min(FRowLength, previous.FRowLength);
  const int rows = std::min(FHeight, previous.FHeight);
  previous.SetAccess(1);
  for (int y = 0; y < rows; ++y) std::memcpy(ScanLine(y), previous.ScanLine(y), size_t(len));
  // After any resize the bitmap is marked not full, whatever was copied.
  SetFull(false);
  return true;
}

void TIEBitmap::SetWidth(int width) {
  if (width == Width() || width < 0) return;
  if (FAlphaBitmap) FAlphaBitmap->SetWidth(width);
  // With no format, no other dimension or a zero width there are no rows to keep: only the number
  // changes and no storage is touched.
  if (FPixelFormat == ieNoFormat || FHeight < 1 || width == 0) {
    FWidth = width;
    return;
  }
  ChangeSizeKeepingRows(width, FHeight);
}

void TIEBitmap::SetHeight(int height) {
  if (height == Height() || height < 0) return;
  if (FAlphaBitmap) FAlphaBitmap->SetHeight(height);
  if (FPixelFormat == ieNoFormat || FWidth < 1 || height == 0) {
    FHeight = height;
    return;
  }
  ChangeSizeKeepingRows(FWidth, height);
}

// ---- canvas resize ----

namespace {

// Before a shrink, moves the part that must survive to the top-left corner, so the cut at the
// right and bottom keeps it. hAlign 1 keeps the middle, any other non-zero value the far end, and
// 0 the start. Example: 100 wide cut to 60 with hAlign 1 gives x1 = 20, and columns 20 to 79 move
// to 0 to 59.
void AlignContent(TIEBitmap& b, int w, int h, double fill, int hAlign, int vAlign) {
  const int w0 = b.Width(), h0 = b.Height();
  if (w < w0 && hAlign != 0) {
    const int x1 = hAlign == 1 ? (w0 - w) / 2 : w0 - w;
    b.MoveRect(x1, 0, x1 + w - 1, h0 - 1, 0, 0, true, fill);
  }
  if (h < h0 && vAlign != 0) {
    const int y1 = vAlign == 1 ? (h0 - h) / 2 : h0 - h;
    b.MoveRect(0, y1, w0 - 1, y1 + h - 1, 0, 0, true, fill);
  }
}

// After a grow, fills the new columns and rows, then shifts the old content by the alignment.
// Example: 60 wide grown to 100 with hAlign 1 gives by = 20, so columns 0 to 59 move to 20 to 79
// and MoveRect's fill covers 0 to 19.
void FillNewArea(TIEBitmap& b, int w0, int h0, double fill, int hAlign, int vAlign) {
  const int w = b.Width(), h = b.Height();
  if (w > w0) {
    b.FillRect(w0, 0, w - 1, h - 1, fill);
    if (hAlign != 0) {
      const int by = hAlign == 1 ? (w - w0) / 2 : w - w0;
      // Only rows that exist in both sizes hold old content, hence min(h0, h).
      b.MoveRect(0, 0, w0 - 1, std::min(h0, h) - 1, by, 0, true, fill);
    }
  }
  if (h > h0) {
    b.FillRect(0, h0, w - 1, h - 1, fill);
    if (vAlign != 0) {
      const int by = vAlign == 1 ? (h - h0) / 2 : h - h0;
      // The vertical shift spans the full new width, so columns already shifted move with it.
      b.MoveRect(0, 0, w - 1, h0 - 1, 0, by, true, fill);
    }
  }
}

}  // namespace

void TIEBitmap::Resize(int width, int height, double background, int alphaFill, int hAlign, int vAlign) {
  if (width < 1 || height < 1) return;
  const int w0 = Width(), h0 = Height();
  // The order matters: content is aligned while the old size still holds it, then the size
  // changes, and only then is the grown area filled and shifted.
  AlignContent(*this, width, height, background, hAlign, vAlign);
  if (FAlphaBitmap) AlignContent(*FAlphaBitmap, width, height, alphaFill, hAlign, vAlign);
  SetWidth(width);
  SetHeight(height);
  // When the size did not take, the function stops here without filling.
  if (Width() != width || Height() != height) return;
  FillNewArea(*this, w0, h0, background, hAlign, vAlign);
  if (FAlphaBitmap) FillNewArea(*FAlphaBitmap, w0, h0, alphaFill, hAlign, vAlign);
}

void TIEBitmap::MoveRect(int x1, int y1, int x2, int y2, int dx, int dy, bool fill, double value) {
  OrderRectCorners(x1, y1, x2, y2);
  const int w = x2 - x1 + 1, h = y2 - y1 + 1;
  if (IsEmpty() || w < 1 || h < 1) return;
  // Going through a copy lets source and destination overlap, since the source is read out whole
  // before anything is written.
  TIEBitmap temp;
  temp.SetLocation(ieMemory);
  if (!temp.Allocate(w, h, PixelFormat())) return;
  CopyRectTo(temp, x1, y1, w, h, 0, 0);
  // With fill set, the source area takes value first, so whatever the moved block does not cover
  // again shows value; CopyRectTo clips the paste.
  if (fill) FillRect(x1, y1, x2, y2, value);
  temp.CopyRectTo(*this, 0, 0, w, h, dx, dy);
}

// ---- rectangles between bitmaps ----

namespace {

// Copies a rectangle between two bitmaps of one format; the caller has already clipped it to both.
void CopyRectSameFormat(TIEBitmap& s, TIEBitmap& d, int sx, int sy, int w, int h, int dx, int dy) {
  const int bpp = s.BitCount();
  if (bpp == 1) {
    for (int y = 0; y < h; ++y) {
      // One row address at a time: a file-backed bitmap keeps one row mapped.
      const uint8_t* src = std::as_const(s).ScanLine(sy + y);
      // The source row is copied out before d.ScanLine is asked for, since that call may replace
      // the window src points into.
      std::vector<uint8_t> row(src, src + s.RowLen());
      CopyBitRun(d.ScanLine(dy + y), row.data(), dx, sx, w, s.RowLen());
    }
    return;
  }
  // Other formats have whole-byte pixels, bpp / 8 bytes each (3 for 24 bits); memmove lets rows
  // within one bitmap overlap.
  const size_t n = size_t(w) * size_t(bpp / 8);
  for (int y = 0; y < h; ++y) std::memmove(d.PixelAddress(dy + y, dx, w), std::as_const(s).PixelAddress(sy + y, sx, w), n);
}

}  // namespace

namespace {

// A rectangle copy clipped to both bitmaps: where it starts in each and its size.
struct TClippedRect {
  int sx, sy, dx, dy, width, height;
};

bool ClipCopyRect(TIEBitmap& s, TIEBitmap& d, int sx, int sy, int width, int height, int dx, int dy,
                  TClippedRect& r) {
  const int sw = s.Width(), sh = s.Height(), dw = d.Width(), dh = d.Height();
  if (sw < 1 || sh < 1 || dw < 1 || dh < 1 || s.PixelFormat() == ieNoFormat || d.PixelFormat() == ieNoFormat)
    return false;
  // A negative destination start moves the source start along and shortens
  // the rectangle. A start past the far edge of either bitmap misses it:
  // nothing is copied (clamping it would copy the last column or row).
  const int64_t sx0 = dx < 0 ? int64_t(sx) - dx : sx, sy0 = dy < 0 ? int64_t(sy) - dy : sy;
  if (dx >= dw || dy >= dh || sx0 >= sw || sy0 >= sh) return false;
  r.dx = std::max(dx, 0);
  r.dy = std::max(dy, 0);
  r.sx = static_cast<int>(std::max<int64_t>(sx0, 0));
  r.sy = static_cast<int>(std::max<int64_t>(sy0, 0));
  // Example: sx 10, dx -5 and width 20 start the source at 15 and the destination at 0 with width
  // 15, which is then cut to the room both bitmaps have. The 64-bit sums keep sx - dx from
  // overflowing.
  const int64_t w = int64_t(width) + (dx < 0 ? dx : 0), h = int64_t(height) + (dy < 0 ? dy : 0);
  r.width = static_cast<int>(std::min<int64_t>({w, sw - r.sx, dw - r.dx}));
  r.height = static_cast<int>(std::min<int64_t>({h, sh - r.sy, dh - r.dy}));
  return r.width >= 1 && r.height >= 1;
}

}  // namespace

void TIEBitmap::CopyRectTo(TIEBitmap& d, int sx, int sy, int width, int height, int dx, int dy) {
  TClippedRect r;
  if (!ClipCopyRect(*this, d, sx, sy, width, height, dx, dy, r)) return;
  const int sxs = r.sx, sys = r.sy, dxs = r.dx, dys = r.dy;
  width = r.width;
  height = r.height;
  const TIEBitmapFormat sf = PixelFormat(), df = d.PixelFormat();
  if (sf == df) {
    CopyRectSameFormat(*this, d, sxs, sys, width, height, dxs, dys);
    return;
  }
  // No direct rule: the rectangle goes through a copy in the destination's
  // format, an indexed destination taking the nearest entries of its palette.
  TIEBitmap part;
  part.SetLocation(ieMemory);
  // part first holds the rectangle in the source's own format; an ie8p source also passes on its
  // palette so the conversion can read colours.
  if (!part.Allocate(width, height, sf)) return;
  CopyRectSameFormat(*this, part, sxs, sys, width, height, 0, 0);
  if (sf == ie8p) CopyPaletteTo(&part);
  if (df == ie8p) {
    // An ie8p destination cannot take converted indices, so each pixel becomes 24-bit colour and
    // is matched to the nearest entry of the destination's palette. Without a palette nothing is
    // written.
    if (!part.ConvertToPixelFormat(ie24RGB) || !d.Palette()) return;
    for (int y = 0; y < height; ++y) {
      uint8_t* row = d.ScanLine(dys + y) + dxs;
      const TRGB* src = reinterpret_cast<const TRGB*>(part.ScanLine(y));
      for (int x = 0; x < width; ++x) row[x] = uint8_t(FindNearestPaletteEntry(d.Palette(), d.PaletteLength(), src[x]));
    }
    return;
  }
  if (!part.ConvertToPixelFormat(df)) return;
  CopyRectSameFormat(part, d, 0, 0, width, height, dxs, dys);
}

// ---- alpha, selections and masks ----

void TIEBitmap::MaxAlphaRectTo(TIEBitmap& destination, int sx, int sy, int width, int height, int dx, int dy) {
  TIEBitmap* s = AlphaChannel();
  TIEBitmap* d = destination.AlphaChannel();
  // Only acts when both bitmaps have an 8-bit grey alpha channel.
  if (!s || !d || s->PixelFormat() != ie8g || d->PixelFormat() != ie8g) return;
  TClippedRect r;
  if (!ClipCopyRect(*s, *d, sx, sy, width, height, dx, dy, r)) return;
  for (int y = 0; y < r.height; ++y) {
    const uint8_t* src = std::as_const(*s).ScanLine(r.sy + y) + r.sx;
    uint8_t* dst = d->ScanLine(r.dy + y) + r.dx;
    // Each destination alpha value becomes the larger of the two, so an overlay never lowers a
    // value already there.
    for (int x = 0; x < r.width; ++x) dst[x] = std::max(dst[x], src[x]);
  }
}

void TIEBitmap::CopySelection(TIEBitmap& destination, TIEMask& mask) {
  if (mask.IsEmpty() || &destination == this) return;
  // The destination is sized to the mask's bounding box, corners inclusive: X1 2 and X2 5 give
  // width 4.
  const int w = mask.X2() - mask.X1() + 1, h = mask.Y2() - mask.Y1() + 1;
  destination.SetNeedsReallocation(true);
  if (!destination.Allocate(w, h, PixelFormat())) return;
  CopyPaletteTo(&destination);
  CopyRectTo(destination, mask.X1(), mask.Y1(), w, h, 0, 0);
  mask.CopyBitmapMasked(destination, *this, true, false, true);
}

void CopyMaskedArea(TIEBitmap& source, TIEBitmap& destination, TIEMask& mask, double background) {
  if (mask.IsEmpty() || &destination == &source) return;
  const int w = mask.X2() - mask.X1() + 1, h = mask.Y2() - mask.Y1() + 1;
  destination.SetNeedsReallocation(true);
  if (!destination.Allocate(w, h, source.PixelFormat())) return;
  source.CopyPaletteTo(&destination);
  // The whole area starts as background, so only what CopyBitmapMasked takes from source replaces
  // it.
  destination.Fill(background);
  mask.CopyBitmapMasked(destination, source, true, false, true);
}

void TIEBitmap::CopyFromMask(TIEMask* mask) {
  if (!mask) {
    // With no mask, the bitmap is filled with 255 at its present size.
    Fill(255);
    return;
  }
  if (mask->BitsPerPixel() != 1 && mask->BitsPerPixel() != 8) return;
  if (!Allocate(mask->Width(), mask->Height(), mask->BitsPerPixel() == 1 ? ie1g : ie8g)) return;
  const int64_t len = std::min(RowLen(), mask->RowLen());
  for (int y = 0; y < Height(); ++y) std::memcpy(ScanLine(y), mask->ScanLine(y), size_t(len));
  SetFull(mask->Full());
}

void CopyBitmapToMask(TIEBitmap& bitmap, TIEMask& mask) {
  const TIEBitmapFormat f = bitmap.PixelFormat();
  if (bitmap.IsEmpty() || (f != ie1g && f != ie8g && f != ie24RGB)) return;
  const int w = bitmap.Width(), h = bitmap.Height();
  // ie1g gives a 1-bit mask; ie8g and ie24RGB give 8-bit masks.
  mask.Allocate(w, h, f == ie1g ? 1 : 8);
  for (int y = 0; y < h; ++y) {
    const uint8_t* src = bitmap.ScanLine(y);
    uint8_t* dst = mask.ScanLine(y);
    if (f == ie24RGB) {
      // A colour picture becomes a mask of its grey divided by 4 (0 to 63):
      // the writers that take such a mask as alpha rely on that range.
      const TRGB* p = reinterpret_cast<const TRGB*>(src);
      // Example: grey 255 becomes 63 and grey 128 becomes 32.
      for (int x = 0; x < w; ++x)
        dst[x] = uint8_t(RGBToGray(uint32_t(p[x].r) << 16 | uint32_t(p[x].g) << 8 | p[x].b) / 4);
    } else {
      std::memcpy(dst, src, size_t(std::min(bitmap.RowLen(), mask.RowLen())));
    }
  }
  // A colour picture leaves the mask's full flag as allocation left it.
  if (f != ie24RGB) mask.SetFull(bitmap.Full());
  mask.UpdateBoundingBox();
}

void TIEBitmap::CopyFromDibbitmap(TIEDibbitmap* dib) {
  if (!dib || dib->Width() < 1 || dib->Height() < 1) return;
  const int bits = dib->BitCount();
  const TIEBitmapFormat f = bits == 1 ? ie1g : bits == 8 ? ie8g : bits == 24 ? ie24RGB : ieNoFormat;
  if (f == ieNoFormat) return;
  // GdiFlush completes drawing still queued for the DIB, so the rows read below are up to date.
  GdiFlush();
  if (FLocation == ieTBitmap) {
    if (f == ie8g) return;  // a framework bitmap here holds 1 or 24 bits
    TBitmap picture;
    picture.SetPixelFormat(f == ie1g ? pf1bit : pf24bit);
    picture.SetSize(dib->Width(), dib->Height());
    // A width that differs means SetSize did not take, so nothing is copied.
    if (picture.GetWidth() != dib->Width()) return;
    const int64_t len = std::min<int64_t>(picture.View().RowBytes(), dib->RowLen());
    for (int y = 0; y < dib->Height(); ++y) std::memcpy(picture.ScanLine(y), dib->ScanLine(y), size_t(len));
    CopyFromTBitmap(picture);
    return;
  }
  if (!Allocate(dib->Width(), dib->Height(), f)) return;
  // The shorter of the two row lengths is copied, so padding that differs between them is never
  // overrun.
  const int64_t len = std::min(RowLen(), dib->RowLen());
  for (int y = 0; y < Height(); ++y) std::memcpy(ScanLine(y), dib->ScanLine(y), size_t(len));
}
