/*
 * Reads and writes WBMP type 0 pictures: two zero header bytes, the width and height as multi-byte
 * integers, then rows of one-bit pixels, each row padded to whole bytes. TWapBitmap keeps the
 * picture in a one-bit bitmap, FBitmap. A load replaces FBitmap only after every check passes. A
 * save first turns FBitmap into pure black and white.
 */
#include "pictures/wbmp/wbmp_image.h"

#include <cstring>
#include <vector>

#include "base/toolbox/bitmap_utils.h"
#include "pictures/common/mono_bitmap.h"
#include "platform/graphics/graphics_picture.h"
#include "platform/rtl/exceptions.h"

// Takes seven bits per byte, most significant group first, while the top bit says another byte
// follows: bytes 0x81 0x00 give 1, then 1 << 7 = 128. A short stream or a fifth byte fails, so a
// value never exceeds 28 bits.
bool ReadWbmpInteger(TStream& stream, uint32_t& value) {
  value = 0;
  for (int i = 0; i < 4; ++i) {
    uint8_t b;
    if (stream.Read(&b, 1) != 1) return false;
    value = value << 7 | (b & 0x7F);
    if (!(b & 0x80)) return true;
  }
  return false;
}

// Collects seven-bit groups lowest first, then writes them highest first, with the continuation
// bit on all but the last byte: 128 becomes 0x81 0x00. Zero still writes one byte, and five bytes
// hold any 32-bit value.
void WriteWbmpInteger(TStream& stream, uint32_t value) {
  uint8_t bytes[5];
  int n = 0;
  do {
    bytes[n++] = static_cast<uint8_t>(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  for (int i = n - 1; i >= 0; --i) {
    const uint8_t b = static_cast<uint8_t>(bytes[i] | (i > 0 ? 0x80 : 0));
    stream.WriteBuffer(&b, 1);
  }
}

TWapBitmap::TWapBitmap() : FBitmap(NewMonoBitmap()) {}
TWapBitmap::~TWapBitmap() = default;

// Only another TWapBitmap, null or a one-bit bitmap is taken here; null empties the picture and
// anything else goes to TGraphic::Assign.
void TWapBitmap::Assign(TPersistent* source) {
  if (auto* wap = dynamic_cast<TWapBitmap*>(source)) {
    FBitmap->Assign(wap->FBitmap.get());
    Changed(this);
    return;
  }
  if (!source) {
    FBitmap->Assign(nullptr);
    Changed(this);
    return;
  }
  if (auto* bitmap = dynamic_cast<TBitmap*>(source); bitmap && bitmap->PixelFormat() == pf1bit) {
    FBitmap->Assign(bitmap);
    Changed(this);
    return;
  }
  TGraphic::Assign(source);
}

void TWapBitmap::AssignTo(TPersistent* dest) {
  if (auto* bitmap = dynamic_cast<TBitmap*>(dest)) {
    bitmap->Assign(FBitmap.get());
    return;
  }
  TGraphic::AssignTo(dest);
}

void TWapBitmap::Draw(TCanvas* canvas, const TRect& rect) {
  if (!canvas || FBitmap->Empty()) return;
  StretchBlt(canvas->Handle(), rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
             FBitmap->Canvas()->Handle(), 0, 0, FBitmap->Width(), FBitmap->Height(), SRCCOPY);
}

void TWapBitmap::LoadFromStream(TStream& stream) {
  FLastRefusal.clear();
  // The reason is stored before the throw, so LastRefusal explains the failure. Header faults
  // raise kWbmpInvalidHeader and short data raises a read error.
  auto refuse = [this](const char* reason, bool header) {
    FLastRefusal = reason;
    if (header) throw Exception(kWbmpInvalidHeader);
    throw EReadError("Stream read error");
  };
  uint8_t header[2];
  if (stream.ReadFull(header, 2) != 2) refuse("the header is cut short", false);
  if (header[0] != 0) refuse("a type other than 0", true);
  if (header[1] != 0) refuse("extension headers, which are not read", true);
  uint32_t width = 0, height = 0;
  if (!ReadWbmpInteger(stream, width) || !ReadWbmpInteger(stream, height))
    refuse("a size cut short or longer than four bytes", true);
  if (width > kWbmpMaxSide || height > kWbmpMaxSide) refuse("a side above the limit", true);
  // Rows round up to whole bytes: a width of 9 takes 2 bytes per row.
  const int64_t rowBytes = (int64_t(width) + 7) / 8;
  // Every row must be there before anything is sized: a picture is all or nothing.
  if (rowBytes * height > stream.Remaining()) refuse("the data cannot fill the rows", false);
  std::unique_ptr<TBitmap> bitmap = NewMonoBitmap();
  bitmap->SetSize(static_cast<int>(width), static_cast<int>(height));
  for (uint32_t y = 0; y < height; ++y) stream.ReadBuffer(bitmap->ScanLine(static_cast<int>(y)), rowBytes);
  // Rows are read into a fresh bitmap and swapped in only at the end, so a failed load leaves the
  // previous picture in place.
  FBitmap = std::move(bitmap);
  Changed(this);
}

void TWapBitmap::MakeBlackAndWhite() {
  if (!IsBlackAndWhite(FBitmap.get())) FBitmap = BlackAndWhiteCopy(FBitmap.get());
}

void TWapBitmap::SaveToStream(TStream& stream) {
  // This may replace FBitmap with a black-and-white copy, so saving changes the picture that is
  // held.
  MakeBlackAndWhite();
  const uint8_t header[2] = {0, 0};
  stream.WriteBuffer(header, 2);
  const int width = FBitmap->Width(), height = FBitmap->Height();
  WriteWbmpInteger(stream, static_cast<uint32_t>(width));
  WriteWbmpInteger(stream, static_cast<uint32_t>(height));
  const int64_t rowBytes = (int64_t(width) + 7) / 8;
  for (int y = 0; y < height; ++y) stream.WriteBuffer(FBitmap->ScanLine(y), rowBytes);
}

void TWapBitmap::LoadFromClipboardFormat(WORD format, HANDLE data, HPALETTE palette) {
  FBitmap->LoadFromClipboardFormat(format, data, palette);
  Changed(this);
}

void TWapBitmap::SaveToClipboardFormat(WORD& format, HANDLE& data, HPALETTE& palette) {
  FBitmap->SaveToClipboardFormat(format, data, palette);
}
