// Feeds arbitrary bytes to the library's PNG reader, converted and native,
// into a bitmap in memory and into one kept in a framework bitmap (a view's
// default, which holds 16-bit grey as 8 bits).
#include <cstddef>
#include <cstdint>

#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_startup.h"
#include "imaging/formats/png_filter.h"
#include "imaging/io/io_params.h"
#include "platform/rtl/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CapLibraryAllocations(64 << 20);
  MemoryLimitOverride = 64 << 20;
  for (int form = 0; form < 3; ++form) {
    TCustomMemoryStream s(data, static_cast<int64_t>(size));
    if (!IsPNGStream(s)) return 0;
    TIEBitmap bitmap;
    if (form == 2) bitmap.SetLocation(ieTBitmap);
    TIOParamsVals params(nullptr);
    params.NativePixelFormat = form != 0;
    std::atomic<bool> abort{false};
    TProgressRecord progress;
    progress.AbortFlag = &abort;
    ReadPNGStream(s, bitmap, params, false, progress);
  }
  return 0;
}
