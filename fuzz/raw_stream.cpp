// Reads arbitrary bytes as a raw bitmap stream (the private clipboard format):
// it must refuse or read them without reading out of bounds or allocating
// without bound; what it reads must write back and read again to the same rows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_raw_stream.h"

namespace {

// The raw stream of a bitmap as bytes.
std::vector<uint8_t> RawBytes(TIEBitmap& b) {
  std::vector<uint8_t> bytes(size_t(RawSize(b)));
  SaveRawToStream(b, bytes.data(), nullptr);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TIEBitmap bitmap;
  bitmap.SetMemoryLimit(int64_t(64) << 20);
  if (!LoadRawFromStream(bitmap, data, size, nullptr)) return 0;
  const auto bytes = RawBytes(bitmap);
  TIEBitmap again;
  if (!LoadRawFromStream(again, bytes.data(), bytes.size(), nullptr)) std::abort();
  if (RawBytes(again) != bytes) std::abort();
  return 0;
}
