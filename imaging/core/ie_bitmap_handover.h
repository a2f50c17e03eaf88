#pragma once
// How a reader gives the picture it decoded into a work bitmap of its own to
// the caller's bitmap.
#include "imaging/core/ie_bitmap.h"

// The decoded picture becomes the caller's without a copy where the caller
// would keep it in memory as the work bitmap does (not in a framework bitmap,
// nor in a temporary file by a lower memory limit); otherwise it is copied.
inline void HandOverDecoded(TIEBitmap& work, TIEBitmap& bitmap) {
  if (bitmap.Location() != ieTBitmap && !bitmap.IsVirtual() && work.Location() == ieMemory &&
      bitmap.RowAlignment() == work.RowAlignment() && work.RowLen() * work.Height() <= bitmap.MemoryLimit())
    work.MoveStorageTo(bitmap);
  else
    bitmap.Assign(&work);
}
