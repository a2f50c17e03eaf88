/*
 * Provides a bitmap class with its own BMP stream handling for 32-bit pixels, an icon that reports
 * the size it really holds, a shared 24-bit drawing bitmap, and the registration of the bitmap
 * class for BMP files and CF_BITMAP. LoadFromStream reads the headers itself; for 32-bit
 * uncompressed or bit-field images it may feed the base loader an exact copy of headers and
 * pixels, and every 32-bit result passes through FixZeroAlpha. THiResIcon marks its size stale on
 * each change and re-reads it lazily before Width, Height or Draw answer.
 */
#include "base/toolbox/bitmap_fix32.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/toolbox/bitmap_utils.h"
#include "platform/graphics/bmp_codec.h"
#include "platform/graphics/dib_header.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "platform/win/clipboard.h"
#include "platform/win/system_info.h"

void TBitmapFix32::LoadFromStream(TStream& stream) {
  const int64_t start = stream.Position();
  BITMAPFILEHEADER file;
  if (stream.ReadFull(&file, sizeof(file)) != sizeof(file) || file.bfType != 0x4D42)
    throw bmpcodec::EBitmapRefused(drNotBitmap);
  uint8_t prefix[kDibPrefixBytes];
  const int64_t got = std::max<int64_t>(stream.ReadFull(prefix, sizeof prefix), 0);
  TDibHeader h;
  if (const TDibRefusal reason = ReadDibHeader(prefix, static_cast<size_t>(got), h); reason != drNone)
    throw bmpcodec::EBitmapRefused(reason);
  // What follows the headers: the masks and colour table the header declares.
  int64_t pixelStart = start + 14 + static_cast<int64_t>(h.BitsOffset());
  int64_t available = stream.Size() - pixelStart;
  const bool trim = h.bitCount == 32 && (h.compression == BI_RGB || h.compression == BI_BITFIELDS);
  if (trim) {
    // The pixels start where the file header says, when that lies past the headers.
    const int64_t declared = start + file.bfOffBits;
    // Used only when it points past both headers and inside the stream; otherwise the pixels are
    // taken to follow the headers.
    if (file.bfOffBits >= 14 + h.size && declared <= stream.Size()) {
      available -= declared - pixelStart;
      pixelStart = declared;
    }
    // A declared size past 63 bits reads as INT64_MAX, which no stream holds.
    const int64_t needed = h.ImageBytes();
    const int64_t imageSize = h.sizeImage ? h.sizeImage : needed;
    available = std::min(available, imageSize);
    // Only when more bytes are present than the pixels need: with 4096 needed and sizeImage 4200,
    // the base loader gets exactly 4096 pixel bytes and the stream is left at pixelStart + 4200.
    if (needed > 0 && available > needed) {
      TMemoryStream exact;
      stream.SetPosition(start);
      exact.CopyFrom(stream, pixelStart + needed - start);
      exact.SetPosition(0);
      TBitmap::LoadFromStream(exact);
      stream.SetPosition(pixelStart + available);
      if (PixelFormat() == pf32bit) FixZeroAlpha(this);
      return;
    }
  }
  // Every other case rewinds and lets the base class read the stream as it is.
  stream.SetPosition(start);
  TBitmap::LoadFromStream(stream);
  if (PixelFormat() == pf32bit) FixZeroAlpha(this);
}

void TBitmapFix32::SaveToStream(TStream& stream) {
  if (PixelFormat() != pf32bit) {
    TBitmap::SaveToStream(stream);
    return;
  }
  const int w = Width(), h = Height();
  // Four bytes per pixel need no row padding; 54 is the 14-byte file header plus the 40-byte info
  // header.
  const uint32_t image = static_cast<uint32_t>(w) * static_cast<uint32_t>(h) * 4;
  BITMAPFILEHEADER file;
  file.bfSize = image + 54;
  file.bfOffBits = 54;
  BITMAPINFOHEADER info;
  info.biWidth = w;
  info.biHeight = h;
  info.biBitCount = 32;
  info.biSizeImage = image;
  stream.WriteBuffer(&file, sizeof(file));
  stream.WriteBuffer(&info, sizeof(info));
  if (image) stream.WriteBuffer(Block32(this), image);
}

THiResIcon::THiResIcon()
    : FTrueWidth(GetSystemMetrics(SM_CXICON)), FTrueHeight(GetSystemMetrics(SM_CYICON)) {}

void THiResIcon::Changed(TObject* sender) {
  TIcon::Changed(sender);
  // Any change makes the stored size stale; it is read again on the next Width, Height or Draw.
  FReadSize = true;
}

void THiResIcon::UpdateTrueSize() {
  if (!FReadSize) return;
  // Cleared before reading, so a failed read is not retried until the next change.
  FReadSize = false;
  ICONINFO info{};
  if (!GetIconInfo(Handle(), &info)) return;
  BITMAP bm{};
  const bool ok = (info.hbmColor && GetObject(info.hbmColor, sizeof(bm), &bm)) ||
                  (info.hbmMask && GetObject(info.hbmMask, sizeof(bm), &bm));
  // GetIconInfo hands the caller bitmaps it must delete.
  if (info.hbmColor) DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
  // Icons are square: a monochrome icon's double-height mask must not double it.
  if (ok) FTrueWidth = FTrueHeight = bm.bmWidth;
}

int THiResIcon::GetWidth() {
  UpdateTrueSize();
  return FTrueWidth;
}

int THiResIcon::GetHeight() {
  UpdateTrueSize();
  return FTrueHeight;
}

void THiResIcon::Draw(TCanvas* canvas, const TRect& rect) {
  UpdateTrueSize();
  if (canvas && canvas->Handle())
    DrawIconEx(canvas->Handle(), rect.left, rect.top, Handle(), FTrueWidth, FTrueHeight, 0, nullptr, DI_NORMAL);
}

TBitmap* SharedDrawBitmap() {
  // Built once, on first call, with 24-bit pixels; every caller shares it, so one caller's changes
  // are seen by the next.
  static const std::unique_ptr<TBitmap> bitmap = [] {
    auto b = std::make_unique<TBitmap>();
    b->SetPixelFormat(pf24bit);
    return b;
  }();
  return bitmap.get();
}

void RegisterBitmapFix32() {
  // Both routes, BMP files and CF_BITMAP, then load through TBitmapFix32.
  TPicture::RegisterFileFormat("BMP", "Bitmap", TGraphicClass::Of<TBitmapFix32>());
  TPicture::RegisterClipboardFormat(CF_BITMAP, TGraphicClass::Of<TBitmapFix32>());
}
