// Reads arbitrary bytes as a raw bitmap stream (the private clipboard format):
// it must refuse or read them without reading out of bounds or allocating
// without bound; what it reads must write back and read again to the same rows.
// The readers that take the rows where they lie (the layout, the clipboard's
// DIB and PNG) refuse exactly what it refuses and give what the bitmap gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_dib_exchange.h"
#include "imaging/core/ie_raw_stream.h"
#include "imaging/io/clipboard_png.h"
#include "platform/win/global_memory.h"

namespace {

// The raw stream of a bitmap as bytes.
std::vector<uint8_t> RawBytes(TIEBitmap& b) {
  std::vector<uint8_t> bytes(size_t(RawSize(b)));
  SaveRawToStream(b, bytes.data(), nullptr);
  return bytes;
}

std::vector<uint8_t> BlockBytes(HGLOBAL block) {
  std::vector<uint8_t> bytes;
  if (!block) return bytes;
  const auto* p = static_cast<const uint8_t*>(GlobalLock(block));
  bytes.assign(p, p + GlobalSize(block));
  GlobalUnlock(block);
  GlobalFree(block);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TIEBitmap bitmap;
  bitmap.SetMemoryLimit(int64_t(64) << 20);
  TRawLayout layout;
  const bool laidOut = ReadRawLayout(data, size, layout);
  if (!LoadRawFromStream(bitmap, data, size, nullptr)) {
    // Refused for its bytes, or for memory past the limit set here.
    if (laidOut && int64_t(layout.RowLen) * layout.Height < (int64_t(16) << 20)) std::abort();
    return 0;
  }
  if (!laidOut) std::abort();
  if (BlockBytes(RawPictureToDIBEx(data, size, 96, 72)) != BlockBytes(CopyBitmaptoDIBEx(bitmap, 0, 0, 0, 0, 96, 72)))
    std::abort();
  if (RawPictureAsPng(data, size) != QuickPng(bitmap)) std::abort();
  const auto bytes = RawBytes(bitmap);
  TIEBitmap again;
  if (!LoadRawFromStream(again, bytes.data(), bytes.size(), nullptr)) std::abort();
  if (RawBytes(again) != bytes) std::abort();
  return 0;
}
