// The PNG picture and the clipboard: a DIB and the PNG stream itself go out;
// a bitmap or any format holding PNG data comes in.
#include <cstring>
#include <vector>

#include "base/toolbox/shadows_metafile.h"
#include "base/typed_lists.h"
#include "pictures/png/png_image.h"
#include "platform/win/clipboard.h"
#include "platform/win/global_memory.h"

namespace {

// The name other programs use for PNG data on the clipboard.
constexpr const char* kPngClipboardFormatName = "PNG";

// Copies bytes into a new moveable global block; null when none can be had.
HGLOBAL NewGlobalBlock(const void* bytes, size_t count) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, count);
  if (!block) return nullptr;
  void* p = GlobalLock(block);
  if (!p) {
    GlobalFree(block);
    return nullptr;
  }
  std::memcpy(p, bytes, count);
  GlobalUnlock(block);
  return block;
}

// True when the first `count` bytes of the format's data can be read and begin
// with the PNG signature.
bool FormatBeginsWithSignature(UINT format, int count) {
  uint8_t head[17] = {};
  return ReadClipboardData(format, head, count) && std::memcmp(head, kPngSignature, 8) == 0;
}

UINT gRememberedPngFormat = 0;

}  // namespace

void TPNGImage::LoadFromClipboardFormat(WORD format, HANDLE data, HPALETTE palette) {
  if (format != CF_BITMAP) return;
  TBitmap bitmap;
  bitmap.LoadFromClipboardFormat(format, data, palette);
  Assign(&bitmap);
}

HANDLE TPNGImage::MakePackedDib() {
  const TChunkIHDR* header = Header();
  if (!header || !header->ImageBits()) return nullptr;
  const int width = header->Width(), height = header->Height();
  std::vector<uint8_t> dib;
  if (!HasAlphaData()) {
    const int bits = header->BitmapInfo().bmiHeader.biBitCount;
    const int colors = bits <= 8 ? 1 << bits : 0;
    const size_t image = size_t(header->BytesPerRow()) * size_t(height);
    dib.resize(sizeof(BITMAPINFOHEADER) + size_t(colors) * 4 + image);
    BITMAPINFOHEADER h = header->BitmapInfo().bmiHeader;
    h.biSizeImage = DWORD(image);
    std::memcpy(dib.data(), &h, sizeof(h));
    std::memcpy(dib.data() + sizeof(h), header->BitmapInfo().bmiColors, size_t(colors) * 4);
    std::memcpy(dib.data() + sizeof(h) + size_t(colors) * 4, header->ImageBits(), image);
  } else {
    // Alpha goes out as 32-bit pixels with straight alpha in the fourth byte.
    TBitmap bitmap;
    AssignToBitmap(&bitmap);
    if (bitmap.PixelFormat() != pf32bit) {
      ExtractBitmapAndMask(&bitmap, nullptr, 0);
      if (bitmap.PixelFormat() != pf32bit) bitmap.SetPixelFormat(pf32bit);
    }
    BITMAPINFOHEADER h;
    h.biWidth = width;
    h.biHeight = height;
    h.biBitCount = 32;
    h.biSizeImage = DWORD(size_t(width) * height * 4);
    dib.resize(sizeof(h) + h.biSizeImage);
    std::memcpy(dib.data(), &h, sizeof(h));
    for (int y = 0; y < height; y++)
      std::memcpy(dib.data() + sizeof(h) + size_t(height - 1 - y) * width * 4, bitmap.ScanLine(y),
                  size_t(width) * 4);
  }
  return NewGlobalBlock(dib.data(), dib.size());
}

void TPNGImage::SaveToClipboardFormat(WORD& format, HANDLE& data, HPALETTE& palette) {
  format = CF_DIB;
  palette = nullptr;
  data = MakePackedDib();
  if (!data) return;
  // The PNG stream keeps what a DIB cannot carry for every reader (alpha, the
  // palette's transparency); it can only go straight onto an open clipboard.
  TMemoryStream stream;
  SaveToStream(stream);
  HGLOBAL png = NewGlobalBlock(stream.Memory(), size_t(stream.Size()));
  if (png && !SetClipboardData(RegisterClipboardFormat(kPngClipboardFormatName), png)) GlobalFree(png);
}

UINT FindClipboardPNGFormat() {
  if (gRememberedPngFormat != 0 && FormatBeginsWithSignature(gRememberedPngFormat, 16)) return gRememberedPngFormat;
  TListLongint formats;
  GetClipboardFormats(formats);
  for (int i = 0; i < formats.Count(); ++i) {
    const UINT f = static_cast<UINT>(formats[i]);
    // More than 16 bytes: a signature and at least the start of a chunk.
    if (IsClipboardFormatAvailable(f) && FormatBeginsWithSignature(f, 17)) {
      gRememberedPngFormat = f;
      return f;
    }
  }
  return 0;
}

bool LoadPNGFromClipboard(TPNGImage& picture) {
  try {
    const UINT format = FindClipboardPNGFormat();
    if (format == 0) return false;
    TMemoryStream stream;
    if (!ReadClipboardToStream(format, stream) || stream.Size() < 17) return false;
    stream.SetPosition(0);
    picture.LoadFromStream(stream);
    return true;
  } catch (const Exception&) {
    return false;
  }
}
