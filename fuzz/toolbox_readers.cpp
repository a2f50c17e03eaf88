// libFuzzer target: the graphics toolbox's readers of bytes from outside (a
// 32-bit BMP, a BMP for the median-cut quantiser, compact strings, a PNG
// header in memory) stay inside their input. The first byte picks the reader,
// so one corpus serves them all.
#include <cstddef>
#include <cstdint>

#include "base/compact_encoding.h"
#include "base/toolbox/bitmap_fix32.h"
#include "base/toolbox/fast_dib.h"
#include "platform/graphics/png_header.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t which = data[0] % 4;
  const uint8_t* rest = data + 1;
  const size_t n = size - 1;
  TCustomMemoryStream stream(rest, static_cast<int64_t>(n));
  try {
    switch (which) {
      case 0: {
        TBitmapFix32 bitmap;
        bitmap.LoadFromStream(stream);
        break;
      }
      case 1: {
        // Deep pictures go through the quantiser: a few colours keep it quick.
        TFast256 fast;
        (void)fast.LoadFromBmpStream(stream, (data[0] >> 2) % 4, 16);
        break;
      }
      case 2:
        while (stream.Remaining() > 0) (void)ReadCompactString(stream);
        break;
      default:
        (void)FindPngHeader(rest, n);
        (void)PngWidth(rest, n);
        (void)PngHeight(rest, n);
        (void)PngBitsPerPixel(rest, n);
        break;
    }
  } catch (const Exception&) {
  }
  return 0;
}
