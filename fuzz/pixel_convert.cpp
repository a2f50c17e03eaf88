// Pixel-format conversion over arbitrary pixels: the first bytes choose the
// source format, the size, the 1-bit way and an alpha channel; the rest are the
// rows. Each other format is made from a copy, and the 1-bit cuts run at a
// fixed level, at the mean and at the entropy cut. NaN and infinite floats,
// palette indices past the palette and every byte of CIELab and CMYK reach the
// converters; nothing crashes or reads outside the rows.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_proc_fill.h"
#include "imaging/core/ie_startup.h"

namespace {

constexpr TIEBitmapFormat kFormats[] = {ie1g, ie8p, ie8g, ie16g, ie24RGB, ie32f, ieCMYK, ieRGB48, ieCIELab, ie32RGB};
constexpr size_t kFormatCount = sizeof kFormats / sizeof kFormats[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  CapLibraryAllocations(64 << 20);
  MemoryLimitOverride = 64 << 20;
  const TIEBitmapFormat from = kFormats[data[0] % kFormatCount];
  const int width = 1 + data[1] % 48, height = 1 + data[2] % 48;
  const uint8_t flags = data[3];
  data += 4, size -= 4;
  TIEBitmap source;
  source.SetLocation(ieMemory);
  if (!source.Allocate(width, height, from)) return 0;
  source.SetBWConversion(flags & 1);
  // The pixels: the input's bytes over every row, again from the start where
  // they run out.
  size_t at = 0;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = source.ScanLine(y);
    for (int i = 0; i < source.RowLen(); ++i, ++at) row[i] = data[at % size];
  }
  if (from == ie8p)
    for (int i = 0; i < 256; ++i) source.SetPaletteColor(i, TRGB{data[i % size], data[(i + 1) % size], uint8_t(i)});
  if (flags & 2)
    for (int y = 0; y < height; ++y) source.AlphaChannel()->ScanLine(y)[0] = data[y % size];
  for (TIEBitmapFormat to : kFormats) {
    TIEBitmap copy;
    copy.SetLocation(ieMemory);
    copy.Assign(&source);
    copy.ConvertToPixelFormat(to);
  }
  for (int threshold : {-2, -1, 0, 128, int(flags)}) {
    TIEBitmap bw(width, height, ie1g);
    TIEBitmap copy;
    copy.SetLocation(ieMemory);
    copy.Assign(&source);
    ConvertToBWThreshold(copy, bw, threshold, nullptr, nullptr);
  }
  return 0;
}
