#pragma once
// How a reader hands its freshly decoded picture to the caller's bitmap.
#include "imaging/core/ie_bitmap.h"

// The decoded picture's storage moves over without a copy where the caller's
// bitmap would keep it in memory the same way (not in a framework bitmap, nor
// virtual, nor in a temporary file by a lower memory limit, with the same row
// alignment); otherwise it is copied in (Assign). decoded is left empty or as
// it was.
void TakeOverDecoded(TIEBitmap& bitmap, TIEBitmap& decoded);
