#pragma once
// Numbers of two camera raw formats that every decoder of their files uses:
// the CRW coding's table sources and white-sample masks, and the Kodak RADC
// coding's token pairs and tone curve.
#include <cstdint>

// One (code length, value) pair of a RADC token tree; the trees' pairs follow
// one another in tree order.
struct TRadcPair {
  int8_t Length;
  int16_t Value;
};

// The two JPEG-style sources (16 counts, then the symbols) of CRW table
// number table (0 to 2): the first of 29 bytes, the second of 180.
const uint8_t* CrwFirstSource(uint32_t table);
const uint8_t* CrwSecondSource(uint32_t table);
inline constexpr int kCrwFirstSourceSize = 29;
inline constexpr int kCrwSecondSourceSize = 180;

// The white-sample record's words are XORed with these, alternately.
inline constexpr uint16_t kCrwWhiteSampleMasks[2] = {0x0410, 0x45f3};

// The 130 pairs of the 18 RADC token trees, in tree order.
inline constexpr int kRadcPairCount = 130;
extern const TRadcPair kRadcPairs[kRadcPairCount];

// The RADC tone curve: value v (0 to 65535) of the decoded data is shown as
// RadcToneCurve()[v], at most kRadcMaximum.
inline constexpr int kRadcMaximum = 16383;
const uint16_t* RadcToneCurve();
