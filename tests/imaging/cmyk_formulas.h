#pragma once
// CMYK test helpers: the plain formulas for the length of a scope, not the
// library's built-in printer profile (for tests whose golden values convert
// CMYK so, as libtiff's raster and values worked out by hand do, or that check
// a codec's round trip rather than a press's gamut; profiles are on again
// afterwards), and the built-in profile's bytes for the outside tools.
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/core/ie_icc.h"
#include "tests/support/test_support.h"

namespace qvtest {

class CMYKFormulaScope {
public:
  CMYKFormulaScope() { CMYKProfileConversion = false; }
  ~CMYKFormulaScope() { CMYKProfileConversion = true; }
  CMYKFormulaScope(const CMYKFormulaScope&) = delete;
  CMYKFormulaScope& operator=(const CMYKFormulaScope&) = delete;
};

// The program's built-in CMYK profile as committed, inflated by zlib itself
// (not by the code under test); empty when it does not inflate.
inline std::vector<uint8_t> BuiltinCMYKProfile() {
  const std::vector<uint8_t> packed =
      ReadFileBytes(std::string(QV_SOURCE_DIR) + "/imaging/core/data/cmyk_profile.icc.z");
  std::vector<uint8_t> profile(1 << 20);
  uLongf size = uLongf(profile.size());
  if (uncompress(profile.data(), &size, packed.data(), uLong(packed.size())) != Z_OK) return {};
  profile.resize(size);
  return profile;
}

}  // namespace qvtest
