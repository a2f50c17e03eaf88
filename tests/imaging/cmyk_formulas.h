#pragma once
// CMYK converted by the plain formulas for the length of a scope, not through
// the library's built-in printer profile: for tests whose golden values convert
// CMYK so (libtiff's raster, values worked out by hand) or that check a codec's
// round trip rather than a press's gamut. Profiles are on again afterwards.
#include "imaging/core/ie_icc.h"

namespace qvtest {

class CMYKFormulaScope {
public:
  CMYKFormulaScope() { CMYKProfileConversion = false; }
  ~CMYKFormulaScope() { CMYKProfileConversion = true; }
  CMYKFormulaScope(const CMYKFormulaScope&) = delete;
  CMYKFormulaScope& operator=(const CMYKFormulaScope&) = delete;
};

}  // namespace qvtest
