#pragma once
// Small helpers shared by the vector view's picking, grips and mouse gestures.
#include <algorithm>
#include <cstdint>

#include "imaging/extras/vector/vect_object.h"
#include "platform/ui/controls.h"

namespace vectedit {

inline bool IsLineLike(TIEVKind k) { return k == ievkLine || k == ievkRuler || k == ievkLineLabel; }

inline TRect Ordered(const TRect& r) {
  return TRect{std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
               std::max(r.top, r.bottom)};
}

// The shift state as the bits extended objects receive.
inline uint16_t ShiftBits(TShiftState shift) {
  uint16_t bits = 0;
  for (TShiftStateItem item : {ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble})
    if (shift.Contains(item)) bits = static_cast<uint16_t>(bits | (1u << item));
  return bits;
}

}  // namespace vectedit
