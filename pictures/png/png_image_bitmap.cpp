// The picture class's side towards framework bitmaps: building a PNG from a
// bitmap, turning it back into a bitmap (with a mask for icons), drawing, and
// the clipboard.
#include <cstring>
#include <vector>

#include <algorithm>

#include "base/toolbox/bitmap_utils.h"
#include "base/toolbox/image_conversion.h"
#include "base/toolbox/row_convert.h"
#include "pictures/png/png_image.h"
#include "platform/graphics/gdi.h"
#include "platform/graphics/graphics_bitmap.h"
#include "platform/graphics/graphics_canvas.h"
#include "platform/win/clipboard.h"
#include "platform/win/global_memory.h"

namespace {

// A memory DC that goes away with the scope.
class TMemoryDC {
public:
  // The DC is made compatible with the screen because no device is passed; it may be null, and
  // callers check Get() before using it.
  TMemoryDC() : FDC(CreateCompatibleDC(nullptr)) {}
  ~TMemoryDC() {
    if (FDC) DeleteDC(FDC);
  }
  // Copying is deleted so that only one object ever deletes the DC.
  TMemoryDC(const TMemoryDC&) = delete;
  TMemoryDC& operator=(const TMemoryDC&) = delete;
  HDC Get() const { return FDC; }

private:
  HDC FDC;
};

// A GDI object released when the scope ends.
template <class THandle> class TGdiObject {
public:
  // The wrapper takes ownership of the handle, and a null handle is allowed; copies are deleted so
  // DeleteObject runs once.
  explicit TGdiObject(THandle h) : FHandle(h) {}
  ~TGdiObject() {
    if (FHandle) DeleteObject(FHandle);
  }
  TGdiObject(const TGdiObject&) = delete;
  TGdiObject& operator=(const TGdiObject&) = delete;
  THandle Get() const { return FHandle; }

private:
  THandle FHandle;
};

// Reads pixel x of a packed row, most significant bits first. For 1 bit, x = 10 reads byte 1
// shifted right by 5. For 4 bits, an even x takes the high nibble and an odd x the low one. Any
// other depth is read as one byte per pixel.
int IndexAt(const uint8_t* row, int x, int bits) {
  switch (bits) {
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4: return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15;
    default: return row[x];
  }
}

// Packs the colour as red, green, blue from high to low and leaves the reserved byte out, so an
// entry is 0 exactly when it is black.
uint32_t RgbQuadValue(const RGBQUAD& c) {
  return uint32_t(c.rgbBlue) | (uint32_t(c.rgbGreen) << 8) | (uint32_t(c.rgbRed) << 16);
}

// Any depth other than 1, 4 or 8 gives a 24-bit bitmap.
TPixelFormat FormatForBits(int bits) {
  switch (bits) {
    case 1: return pf1bit;
    case 4: return pf4bit;
    case 8: return pf8bit;
    default: return pf24bit;
  }
}

void SetColorTable(TBitmap* bitmap, const RGBQUAD* colors, int count) {
  // A count of zero or less leaves the bitmap's colour table as it is.
  if (count > 0) SetDIBColorTable(bitmap->Canvas()->Handle(), 0, UINT(count), colors);
}

// A 1-bit mask written straight into its rows: index 1 of its black-and-white
// table is white (transparent), index 0 black (opaque).
class TMaskWriter {
public:
  // A null mask makes every Set a no-op, so callers need not check for a mask. A real mask starts
  // all black, meaning opaque.
  TMaskWriter(TBitmap* mask, int width, int height) : FMask(mask) {
    if (FMask) MakeOpaqueMask(FMask, width, height);
  }
  void Set(int x, int y, bool white) {
    if (!FMask) return;
    auto* row = static_cast<uint8_t*>(FMask->ScanLine(y));
    // Bits run from the most significant one, so x = 9 touches byte 1 with bit 0x40.
    const uint8_t bit = uint8_t(0x80 >> (x & 7));
    row[x >> 3] = white ? uint8_t(row[x >> 3] | bit) : uint8_t(row[x >> 3] & ~bit);
  }

private:
  TBitmap* FMask;
};

}  // namespace

// ------------------------------------------------------------ from bitmaps

void TPNGImage::HeaderFromBitmap(HBITMAP bitmap, const BITMAP& info) {
  // The depth is bits per pixel times planes, with planes counted as at least 1. Below 16 bits the
  // image becomes palette type 3 at that depth; at 16 bits and above it becomes truecolour type 2
  // at 8 bits a sample.
  const int bits = info.bmBitsPixel * std::max<int>(1, info.bmPlanes);
  TChunkIHDR* header = Header();
  header->SetWidth(info.bmWidth);
  // A top-down bitmap reports a negative height, so only its size is kept.
  header->SetHeight(std::abs(info.bmHeight));
  header->SetBitDepth(uint8_t(bits < 16 ? bits : 8));
  header->SetColorType(bits < 16 ? 3 : 2);
  header->SetCompressionMethod(0);
  header->SetFilterMethod(0);
  header->SetInterlaceMethod(0);
  header->PrepareImage();
  // PrepareImage may give no pixel buffer; the chunks then stay, but no pixels are read.
  if (!header->ImageBits()) return;
  TMemoryDC dc;
  // GetDIBits fills the colour table of palette bitmaps too.
  GetDIBits(dc.Get(), bitmap, 0, UINT(header->Height()), header->ImageBits(),
            reinterpret_cast<BITMAPINFO*>(&header->BitmapInfo()), DIB_RGB_COLORS);
  // The palette gets 1 << bits entries, for example 16 for a 4-bit bitmap.
  if (auto* plte = ChunkList().FirstOfClass<TChunkPLTE>()) plte->SetCount(bits < 16 ? 1 << bits : 0);
}

bool TPNGImage::AssignBitmapHandle(HBITMAP bitmap, bool withTransparency) {
  BITMAP info{};
  ClearChunks();
  // The chunks are cleared before the checks, so a refused bitmap leaves the picture with no
  // chunks and a false result.
  if (!bitmap || !GetObject(bitmap, sizeof(info), &info) || info.bmWidth <= 0 || info.bmHeight == 0) return false;
  const int bits = info.bmBitsPixel * std::max<int>(1, info.bmPlanes);
  // HeaderFromBitmap needs these chunks in place: it fills the header and finds the palette by
  // class. PLTE exists only for palette depths, and tRNS only on request.
  ChunkList().Append(std::make_unique<TChunkIHDR>(this));
  if (bits < 16) ChunkList().Append(std::make_unique<TChunkPLTE>(this));
  if (withTransparency) ChunkList().Append(std::make_unique<TChunktRNS>(this));
  ChunkList().Append(std::make_unique<TChunkIDAT>(this));
  ChunkList().Append(std::make_unique<TChunkIEND>(this));
  HeaderFromBitmap(bitmap, info);
  return true;
}

void TPNGImage::CopyAlphaFromBitmap(TBitmap* bitmap) {
  TChunkIHDR* header = Header();
  for (int y = 0; y < header->Height(); y++) {
    const auto* src = static_cast<const uint8_t*>(bitmap->ScanLine(y));
    uint8_t* alpha = header->AlphaRowOf(y);
    // The source must be 32 bits a pixel; byte 3 of each pixel is its alpha.
    for (int x = 0; x < header->Width(); x++) alpha[x] = src[x * 4 + 3];
  }
}

void TPNGImage::AssignFromBitmap(TBitmap* bitmap) {
  if (!AssignBitmapHandle(bitmap->Handle(), false)) return;
  // A 32-bit bitmap was taken as truecolour, so it is switched to colour type 6. The alpha plane
  // must exist before it is filled row by row.
  if (bitmap->PixelFormat() == pf32bit) {
    TChunkIHDR* header = Header();
    header->SetColorType(6);
    header->NewAlphaPlane();
    CopyAlphaFromBitmap(bitmap);
  }
}

void TPNGImage::SetFromPaletteBitmap(TBitmap* bitmap, int transparentIndex) {
  // A transparent index needs a palette image: a deeper bitmap would become
  // truecolour with a tRNS of no bytes. Refused before anything is cleared.
  BITMAP info{};
  if (bitmap && GetObject(bitmap->Handle(), sizeof(info), &info)) {
    const int bits = info.bmBitsPixel * std::max<int>(1, info.bmPlanes);
    if (bits != 1 && bits != 4 && bits != 8) throw EPngError(kPngNotPaletteBitmapText);
  }
  if (!AssignBitmapHandle(bitmap->Handle(), true)) return;
  TChunktRNS* trns = ChunkList().FirstOfClass<TChunktRNS>();
  if (!trns) return;
  // Out-of-range indices are clamped, for example 300 becomes 255. Every entry is set opaque
  // first. The count t + 1 stores alpha only up to the transparent index, so index 3 stores 255,
  // 255, 255, 0.
  const int t = std::clamp(transparentIndex, 0, 255);
  std::memset(trns->Alpha(), 255, 256);
  trns->Alpha()[t] = 0;
  trns->SetCount(t + 1);
}

// ------------------------------------------------------------ to bitmaps

void TPNGImage::AssignToBitmap(TBitmap* bitmap) {
  const TChunkIHDR* header = Header();
  // A picture without pixels yields an empty 0 x 0 bitmap.
  if (!header || !header->ImageBits()) {
    bitmap->SetSize(0, 0);
    return;
  }
  const int width = header->Width(), height = header->Height();
  const int bits = header->BitmapInfo().bmiHeader.biBitCount;
  const uint8_t colorType = header->ColorType();

  // Grey with alpha and truecolour with alpha both need 32-bit pixels.
  if (colorType == 4 || colorType == 6) return CopyAlphaToBitmap(bitmap);

  // Without alpha the picture's DIB rows are already the bitmap's: the bitmap
  // holds them together with the picture rather than a copy.
  const TChunkPLTE* plte = ChunkList().FirstOfClass<TChunkPLTE>();
  // Truecolour has no table. A palette image uses the PLTE count, or 0 without a PLTE. Grey uses 1
  // << bits entries, so 8-bit grey gets 256.
  const int tableCount = bits > 8 ? 0 : colorType == 3 ? (plte ? plte->Count() : 0) : 1 << bits;
  // When the bits cannot be shared, the rows are copied into a bitmap of its own below.
  if (bitmap->TakeSharedBits(FormatForBits(bits), width, height, header->BitmapInfo().bmiColors, tableCount,
                             header->SharedImage(), size_t(header->BytesPerRow()) * size_t(height))) {
    // Only 8-bit palette images have their indices remapped, with an alpha threshold of 80.
    if (colorType == 3 && bits == 8) PaletteToIndexBitmap(bitmap, 80);
    return;
  }
  bitmap->SetPixelFormat(FormatForBits(bits));
  bitmap->SetSize(width, height);
  const size_t rowBytes = size_t(DibRowBytes(width, bits));
  for (int y = 0; y < height; y++) std::memcpy(bitmap->ScanLine(y), header->DibRow(y), rowBytes);
  if (bits > 8) return;
  // The colour table is set after the pixel rows, from the header's DIB colours.
  CopyPaletteToBitmap(bitmap, tableCount);
  if (colorType == 3 && bits == 8) PaletteToIndexBitmap(bitmap, 80);
}

void TPNGImage::CopyAlphaToBitmap(TBitmap* bitmap) {
  const TChunkIHDR* header = Header();
  const int width = header->Width(), height = header->Height();
  bitmap->SetPixelFormat(pf32bit);
  bitmap->SetSize(width, height);
  for (int y = 0; y < height; y++) {
    const uint8_t* src = header->DibRow(y);
    const uint8_t* alpha = header->AlphaRowOf(y);
    auto* dst = static_cast<uint8_t*>(bitmap->ScanLine(y));
    // Colour type 6 rows hold BGR triples and are merged with alpha by the helper; type 4 rows
    // hold grey indices.
    if (header->ColorType() == 6) {
      BgrAndAlphaToBgra(src, alpha, dst, width);
      continue;
    }
    // Grey with alpha: the rows hold indices into the grey colour table.
    for (int x = 0; x < width; x++, dst += 4) {
      const RGBQUAD& c = header->BitmapInfo().bmiColors[src[x]];
      dst[0] = c.rgbBlue;
      dst[1] = c.rgbGreen;
      dst[2] = c.rgbRed;
      dst[3] = alpha[x];
    }
  }
}

void TPNGImage::CopyPaletteToBitmap(TBitmap* bitmap, int count) {
  SetColorTable(bitmap, Header()->BitmapInfo().bmiColors, count);
}

// Pixels whose palette entry is more transparent than the threshold take index 0.
void TPNGImage::PaletteToIndexBitmap(TBitmap* bitmap, int threshold) {
  const TChunktRNS* trns = ChunkList().FirstOfClass<TChunktRNS>();
  if (!trns) return;
  // Rows the bitmap shares with the picture are copied only when a pixel changes.
  if (std::none_of(trns->Alpha(), trns->Alpha() + 256, [&](uint8_t a) { return a < threshold; })) return;
  const TChunkIHDR* header = Header();
  for (int y = 0; y < header->Height(); y++) {
    auto* row = static_cast<uint8_t*>(bitmap->ScanLine(y));
    for (int x = 0; x < header->Width(); x++)
      if (trns->Alpha()[row[x]] < threshold) row[x] = 0;
  }
}

void TPNGImage::ExtractBitmapAndMask(TBitmap* picture, TBitmap* mask, uint8_t threshold) {
  // A null picture leaves a given mask untouched.
  if (!picture) return;
  const TChunkIHDR* header = Header();
  if (!header || !header->ImageBits()) {
    picture->SetSize(0, 0);
    if (mask) mask->SetSize(0, 0);
    return;
  }
  const int width = header->Width(), height = header->Height();
  const int bits = header->BitmapInfo().bmiHeader.biBitCount;
  const uint8_t colorType = header->ColorType();

  if (bits <= 8 && colorType == 4) {
    // Grey with alpha: 8-bit greys, transparent pixels black.
    picture->SetPixelFormat(pf8bit);
    picture->SetSize(width, height);
    RGBQUAD greys[256];
    // Entry i is grey level i, so a source byte keeps its grey value as an index.
    for (int i = 0; i < 256; i++) greys[i] = RGBQUAD{uint8_t(i), uint8_t(i), uint8_t(i), 0};
    SetColorTable(picture, greys, 256);
    TMaskWriter maskWriter(mask, width, height);
    for (int y = 0; y < height; y++) {
      const uint8_t* src = header->DibRow(y);
      const uint8_t* alpha = header->AlphaRowOf(y);
      auto* dst = static_cast<uint8_t*>(picture->ScanLine(y));
      for (int x = 0; x < width; x++) {
        // A pixel whose alpha is below the threshold becomes black in the picture and white in the
        // mask.
        const bool transparent = alpha[x] < threshold;
        dst[x] = transparent ? 0 : src[x];
        maskWriter.Set(x, y, transparent);
      }
    }
    return;
  }

  if (bits <= 8 && colorType == 3) {
    ExtractPaletteImage(picture, mask, threshold);
    return;
  }

  if (colorType != 6) {
    AssignToBitmap(picture);
    // The writer is made only for its constructor, which paints the whole mask opaque.
    TMaskWriter maskWriter(mask, width, height);  // all black: opaque
    return;
  }
  // Fully transparent pixels carry no colour, so that an icon's colour image
  // leaves the screen alone where its mask lets it through; the pixels, their
  // clearing and the mask bits are one pass over each row.
  picture->SetPixelFormat(pf32bit);
  picture->SetSize(width, height);
  TMaskWriter maskWriter(mask, width, height);
  // Without a mask the helper gets a null row and only writes the picture.
  for (int y = 0; y < height; y++)
    BgrAndAlphaToBgraClearingTransparent(header->DibRow(y), header->AlphaRowOf(y),
                                         static_cast<uint8_t*>(picture->ScanLine(y)),
                                         mask ? static_cast<uint8_t*>(mask->ScanLine(y)) : nullptr, width);
}

void TPNGImage::ExtractPaletteImage(TBitmap* picture, TBitmap* mask, uint8_t threshold) {
  const TChunkIHDR* header = Header();
  const int width = header->Width(), height = header->Height();
  const int bits = header->BitmapInfo().bmiHeader.biBitCount;
  const TChunkPLTE* plte = ChunkList().FirstOfClass<TChunkPLTE>();
  const TChunktRNS* trns = ChunkList().FirstOfClass<TChunktRNS>();
  picture->SetPixelFormat(pf8bit);
  picture->SetSize(width, height);
  // Transparent pixels show the first black entry of the colour table.
  int black = -1;
  if (plte) {
    // All 256 DIB colours are copied, and the first entry whose RGB is zero becomes the black used
    // for transparent pixels. Without a PLTE, black stays -1 and indices are kept.
    SetColorTable(picture, header->BitmapInfo().bmiColors, 256);
    for (int i = 0; i < 256 && black < 0; i++)
      if (RgbQuadValue(header->BitmapInfo().bmiColors[i]) == 0) black = i;
  }
  TMaskWriter maskWriter(mask, width, height);
  // partial marks any entry alpha strictly between 0 and 255. anyBelow marks any pixel under the
  // threshold.
  bool partial = false, anyBelow = false;
  for (int y = 0; y < height; y++) {
    const uint8_t* src = header->DibRow(y);
    auto* dst = static_cast<uint8_t*>(picture->ScanLine(y));
    for (int x = 0; x < width; x++) {
      const int i = IndexAt(src, x, bits);
      const int a = trns ? trns->Alpha()[i] : 255;
      const bool below = a < threshold;
      partial |= a > 0 && a < 255;
      anyBelow |= below;
      // Without a black entry, a transparent pixel keeps its own index and only the mask hides it.
      dst[x] = uint8_t(below && black >= 0 ? black : i);
      maskWriter.Set(x, y, below);
    }
  }
  if (!partial) {
    // A full table without black: a transparent pixel keeping its colour under
    // the white mask would mix with the screen. Reduced to at most 255 colours,
    // black among them, the masked pixels can show black.
    if (anyBelow && black < 0) {
      // The indexed picture is drawn into a 24-bit copy, then reduced back into picture with at
      // most 255 colours. The mask is then applied with black.
      std::unique_ptr<TBitmap> drawn = NewBitmap(pf24bit, width, height, clNone);
      drawn->Canvas()->Draw(0, 0, picture);
      ReduceToPalette(drawn.get(), picture, true, false, nullptr, 255, 80);
      if (mask) ApplyMaskIndex8(picture, mask, clBlack);
    }
    return;
  }
  // Partial transparency needs real alpha: rebuild as 32-bit pixels.
  picture->SetPixelFormat(pf32bit);
  picture->SetSize(width, height);
  for (int y = 0; y < height; y++) {
    const uint8_t* src = header->DibRow(y);
    auto* px = static_cast<uint8_t*>(picture->ScanLine(y));
    for (int x = 0; x < width; x++, px += 4) {
      const int i = IndexAt(src, x, bits);
      if (!plte) throw EPngError(kPngNoPaletteEntryText);
      // The entry's low byte goes to blue, the next to green and the third to red.
      const uint32_t c = plte->PaletteEntry(i);
      const int a = trns->Alpha()[i];
      px[0] = uint8_t(c);
      px[1] = uint8_t(c >> 8);
      px[2] = uint8_t(c >> 16);
      px[3] = uint8_t(a);
      maskWriter.Set(x, y, a < threshold);
    }
  }
}

// ------------------------------------------------------------ drawing

void TPNGImage::Draw(TCanvas* canvas, const TRect& rect) {
  const TChunkIHDR* header = Header();
  // Nothing is drawn for an empty picture or one without pixels.
  if (GetEmpty() || !header || !header->ImageBits()) return;
  if (!HasAlphaData()) {
    // Without alpha the DIB is stretched to fill the rectangle.
    StretchDIBits(canvas->Handle(), rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, 0, 0,
                  header->Width(), header->Height(), header->ImageBits(),
                  reinterpret_cast<const BITMAPINFO*>(&header->BitmapInfo()), DIB_RGB_COLORS, SRCCOPY);
    return;
  }
  // The alpha path draws at the image's own size and ignores the rectangle's width and height.
  DrawWithAlpha(canvas, rect);
}

// Draws at the image's own size at the rectangle's top-left corner, blending
// over what the canvas shows there.
void TPNGImage::DrawWithAlpha(TCanvas* canvas, const TRect& rect) {
  const TChunkIHDR* header = Header();
  const int width = header->Width(), height = header->Height();
  TMemoryDC dc;
  // TMemoryDC and TGdiObject release the DC and the section on every exit, including these throws.
  if (!dc.Get()) throw EPNGOutMemory();
  BITMAPINFO info{};
  info.bmiHeader.biWidth = width;
  // With a negative height row y starts at y * width * 4, as the pointer below assumes.
  info.bmiHeader.biHeight = -height;  // top-down
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  TGdiObject<HBITMAP> section(CreateDIBSection(dc.Get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!section.Get() || !bits) throw EPNGOutMemory();
  HGDIOBJ old = SelectObject(dc.Get(), section.Get());
  HDC target = canvas->Handle();
  // What the canvas shows under the image becomes the backdrop that the pixels are blended over.
  StretchBlt(dc.Get(), 0, 0, width, height, target, rect.left, rect.top, width, height, SRCCOPY);

  const int dibBits = header->BitmapInfo().bmiHeader.biBitCount;
  const uint8_t colorType = header->ColorType();
  const TChunkPLTE* plte = ChunkList().FirstOfClass<TChunkPLTE>();
  const TChunktRNS* trns = ChunkList().FirstOfClass<TChunktRNS>();
  for (int y = 0; y < height; y++) {
    const uint8_t* src = header->DibRow(y);
    const uint8_t* alphaRow = header->AlphaRowOf(y);
    uint8_t* d = static_cast<uint8_t*>(bits) + size_t(y) * width * 4;
    for (int x = 0; x < width; x++, d += 4) {
      uint8_t s[3];
      int a;
      if (colorType == 3) {
        const int i = IndexAt(src, x, dibBits);
        if (!plte) throw EPngError(kPngNoPaletteEntryText);
        const uint32_t c = plte->PaletteEntry(i);
        s[0] = uint8_t(c);
        s[1] = uint8_t(c >> 8);
        s[2] = uint8_t(c >> 16);
        // Without tRNS a palette pixel is opaque.
        a = trns ? trns->Alpha()[i] : 255;
      } else if (colorType == 4) {
        s[0] = s[1] = s[2] = src[x];
        a = alphaRow[x];
      } else {
        s[0] = src[x * 3];
        s[1] = src[x * 3 + 1];
        s[2] = src[x * 3 + 2];
        // Truecolour without an alpha plane is drawn opaque.
        a = alphaRow ? alphaRow[x] : 255;
      }
      // With a = 255 and s = 200, 200 * 255 + 255 = 51255, and shifting by 8 gives 200. With a = 0
      // and d = 10, 2550 + 255 = 2805, and shifting by 8 gives 10, so the backdrop is kept.
      for (int c = 0; c < 3; c++) d[c] = uint8_t((s[c] * a + (255 - a) * d[c] + 255) >> 8);
    }
  }
  // The blended section is copied back to the same place on the canvas.
  StretchBlt(target, rect.left, rect.top, width, height, dc.Get(), 0, 0, width, height, SRCCOPY);
  // The old object is selected back before the destructors delete the section and then the DC.
  SelectObject(dc.Get(), old);
}
