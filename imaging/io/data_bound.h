#pragma once
// A picture is never larger than its data can fill: the rule and the codings'
// ratios are platform/rtl/data_bound.h's, shared with the framework's bitmap
// reader; the imaging library's readers refuse through their progress record
// with the one reason below.
#include <cstdint>

#include "imaging/io/io_types.h"
#include "platform/rtl/data_bound.h"

// The one reason every reader gives when the rule fires.
inline constexpr const char* kRefusedUnfilled = "the data cannot fill the rows";

// PixelsFitData, refusing through progress with the one reason when the
// picture does not fit.
inline bool PictureFitsData(int64_t width, int64_t height, int64_t bytesLeft, TDataRatio ratio,
                            TProgressRecord& progress) {
  if (!PixelsFitData(width, height, bytesLeft, ratio)) {
    progress.Refuse(kRefusedUnfilled);
    return false;
  }
  return true;
}
