// Whole-row byte-order conversions: every length around the 16-byte blocks,
// against the pixel-at-a-time definition, and nothing written past the row.
#include <gtest/gtest.h>

#include <vector>

#include "base/toolbox/row_convert.h"

namespace {

// Deterministic filler: a linear congruential step per byte, keeping only the state's top eight
// bits, so each seed always gives the same row.
std::vector<uint8_t> Bytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> b(n);
  for (auto& v : b) v = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
  return b;
}

// Each output buffer has 16 spare bytes filled with this value; any of them changed after a call
// shows a write past the row's end.
constexpr uint8_t kGuard = 0xA5;

TEST(RowConvert, EveryLengthMatchesThePixelOrder) {
  // Lengths 0 to 41 cover the empty row, rows shorter than one 16-byte block and several blocks
  // with every remainder; for example, n = 6 gives 18 RGB bytes, one block plus 2.
  for (int n = 0; n <= 41; ++n) {
    // Seeds differ per length and per buffer, so a channel mixed up with another rarely matches by
    // chance.
    const auto rgb = Bytes(size_t(n) * 3, 1 + n), rgba = Bytes(size_t(n) * 4, 2 + n), alpha = Bytes(size_t(n), 3 + n);
    std::vector<uint8_t> out3(size_t(n) * 3 + 16, kGuard), out4(size_t(n) * 4 + 16, kGuard), outA(size_t(n) + 16, kGuard);

    // Expected swap: c = 0 takes source byte 2 and c = 2 takes byte 0, while the middle byte stays
    // put.
    SwapRgbRow(rgb.data(), out3.data(), n);
    for (int i = 0; i < n; ++i)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(out3[size_t(i) * 3 + c], rgb[size_t(i) * 3 + 2 - c]) << n;
    for (size_t i = size_t(n) * 3; i < out3.size(); ++i) ASSERT_EQ(out3[i], kGuard) << n;

    // TIFF's horizontal differencing: each byte less its pixel's left neighbour.
    std::fill(out3.begin(), out3.end(), kGuard);
    SwapRgbRowDifferenced(rgb.data(), out3.data(), n);
    for (int i = 0; i < n; ++i)
      for (int c = 0; c < 3; ++c) {
        const size_t at = size_t(i) * 3 + 2 - size_t(c);
        // The left neighbour is the same channel three bytes back in the source. The uint8_t cast
        // wraps, so 5 less 10 expects 251. Pixel 0 has no neighbour and subtracts 0.
        ASSERT_EQ(out3[size_t(i) * 3 + c], uint8_t(rgb[at] - (i > 0 ? rgb[at - 3] : 0))) << n;
      }
    for (size_t i = size_t(n) * 3; i < out3.size(); ++i) ASSERT_EQ(out3[i], kGuard) << n;

    std::fill(out3.begin(), out3.end(), kGuard);
    // Alpha goes to its own one-byte-per-pixel plane, so outA gets its own guard check below.
    RgbaToBgrAndAlpha(rgba.data(), out3.data(), outA.data(), n);
    for (int i = 0; i < n; ++i) {
      for (int c = 0; c < 3; ++c) ASSERT_EQ(out3[size_t(i) * 3 + c], rgba[size_t(i) * 4 + 2 - c]) << n;
      ASSERT_EQ(outA[size_t(i)], rgba[size_t(i) * 4 + 3]) << n;
    }
    for (size_t i = size_t(n) * 3; i < out3.size(); ++i) ASSERT_EQ(out3[i], kGuard) << n;
    for (size_t i = size_t(n); i < outA.size(); ++i) ASSERT_EQ(outA[i], kGuard) << n;

    // out4 still holds only guard bytes here, so no refill is needed before this first write.
    BgrAndAlphaToRgba(rgb.data(), alpha.data(), out4.data(), n);
    for (int i = 0; i < n; ++i) {
      for (int c = 0; c < 3; ++c) ASSERT_EQ(out4[size_t(i) * 4 + c], rgb[size_t(i) * 3 + 2 - c]) << n;
      ASSERT_EQ(out4[size_t(i) * 4 + 3], alpha[size_t(i)]) << n;
    }
    for (size_t i = size_t(n) * 4; i < out4.size(); ++i) ASSERT_EQ(out4[i], kGuard) << n;

    std::fill(out4.begin(), out4.end(), kGuard);
    // Unlike the call above, the three colour bytes keep their order.
    BgrAndAlphaToBgra(rgb.data(), alpha.data(), out4.data(), n);
    for (int i = 0; i < n; ++i) {
      for (int c = 0; c < 3; ++c) ASSERT_EQ(out4[size_t(i) * 4 + c], rgb[size_t(i) * 3 + c]) << n;
      ASSERT_EQ(out4[size_t(i) * 4 + 3], alpha[size_t(i)]) << n;
    }
    for (size_t i = size_t(n) * 4; i < out4.size(); ++i) ASSERT_EQ(out4[i], kGuard) << n;

    std::fill(out4.begin(), out4.end(), kGuard);
    SwapRgbaRow(rgba.data(), out4.data(), n);
    for (int i = 0; i < n; ++i) {
      for (int c = 0; c < 3; ++c) ASSERT_EQ(out4[size_t(i) * 4 + c], rgba[size_t(i) * 4 + 2 - c]) << n;
      ASSERT_EQ(out4[size_t(i) * 4 + 3], rgba[size_t(i) * 4 + 3]) << n;
    }
    for (size_t i = size_t(n) * 4; i < out4.size(); ++i) ASSERT_EQ(out4[i], kGuard) << n;

    std::fill(out4.begin(), out4.end(), kGuard);
    // Every alpha byte must be 255, whatever the source holds.
    RgbToOpaqueBgra(rgb.data(), out4.data(), n);
    for (int i = 0; i < n; ++i) {
      for (int c = 0; c < 3; ++c) ASSERT_EQ(out4[size_t(i) * 4 + c], rgb[size_t(i) * 3 + 2 - c]) << n;
      ASSERT_EQ(out4[size_t(i) * 4 + 3], 255) << n;
    }
    for (size_t i = size_t(n) * 4; i < out4.size(); ++i) ASSERT_EQ(out4[i], kGuard) << n;
  }
}

TEST(RowConvert, ClearingTransparentPixelsAlsoGivesTheirMaskBits) {
  for (int n = 0; n <= 41; ++n) {
    const auto bgr = Bytes(size_t(n) * 3, 5 + n);
    auto alpha = Bytes(size_t(n), 6 + n);
    // Alpha 0 at every third pixel, pixel 0 included, so every length over 0 has both cleared and
    // kept pixels.
    for (int i = 0; i < n; i += 3) alpha[size_t(i)] = 0;
    // The mask takes one bit per pixel, rounded up to whole bytes, plus 4 guard bytes; n = 9 gives
    // 2 mask bytes.
    std::vector<uint8_t> out(size_t(n) * 4 + 16, kGuard), mask((size_t(n) + 7) / 8 + 4, kGuard);
    BgrAndAlphaToBgraClearingTransparent(bgr.data(), alpha.data(), out.data(), mask.data(), n);
    for (int i = 0; i < n; ++i) {
      const bool clear = alpha[size_t(i)] == 0;
      for (int c = 0; c < 3; ++c) ASSERT_EQ(out[size_t(i) * 4 + c], clear ? 0 : bgr[size_t(i) * 3 + c]) << n;
      ASSERT_EQ(out[size_t(i) * 4 + 3], alpha[size_t(i)]) << n;
      // Bits run from the top: pixel i is bit 7 - i % 8 of byte i / 8, so pixel 0 is 0x80 of byte
      // 0.
      ASSERT_EQ((mask[size_t(i) / 8] >> (7 - i % 8)) & 1, clear ? 1 : 0) << n << " " << i;
    }
    if (n % 8) {
      // Bits past the last pixel must be zero; n = 3 checks 0x1F of byte 0.
      ASSERT_EQ(mask[size_t(n) / 8] & (0xFF >> (n % 8)), 0) << n;
    }
    for (size_t i = size_t(n) * 4; i < out.size(); ++i) ASSERT_EQ(out[i], kGuard) << n;
    for (size_t i = (size_t(n) + 7) / 8; i < mask.size(); ++i) ASSERT_EQ(mask[i], kGuard) << n;
    // Without a mask only the pixels are written.
    std::vector<uint8_t> again(out.size(), kGuard);
    BgrAndAlphaToBgraClearingTransparent(bgr.data(), alpha.data(), again.data(), nullptr, n);
    ASSERT_EQ(again, out) << n;
    // In place on rows already interleaved: the same pixels and mask bytes.
    std::vector<uint8_t> inPlace(out.size(), kGuard), inPlaceMask(mask.size(), kGuard);
    BgrAndAlphaToBgra(bgr.data(), alpha.data(), inPlace.data(), n);
    // Clearing in place after interleaving must give the same pixels and mask as the one-pass
    // call.
    ClearTransparentBgra(inPlace.data(), inPlaceMask.data(), n);
    ASSERT_EQ(inPlace, out) << n;
    ASSERT_EQ(inPlaceMask, mask) << n;
    // The row is rebuilt first, since the call above already zeroed its transparent pixels.
    BgrAndAlphaToBgra(bgr.data(), alpha.data(), inPlace.data(), n);
    ClearTransparentBgra(inPlace.data(), nullptr, n);
    ASSERT_EQ(inPlace, out) << n;
  }
}

}  // namespace
