#pragma once
// A picture is never larger than its data can fill. Every reader asks this one
// rule before it allocates a buffer or a temporary file for the pixels a
// header claims: its coding can expand at most so many pixels out of so many
// bytes, and a claim beyond what the bytes left in the stream can decode to is
// refused before anything exists. The ratios are the codings' own maxima.
// It lives at the bottom so that the framework's bitmap reader asks it too;
// imaging/io/data_bound.h adds the imaging library's refusal on top.
#include <cstdint>

// At most Pixels pixels out of Bytes bytes of coded data.
struct TDataRatio {
  int64_t Pixels;
  int64_t Bytes;
};

// A run of 255 pixels in two bytes (BMP RLE8 and RLE4: the count is in pixels).
inline constexpr TDataRatio kRatioRle8{255, 2};
// PackBits: 128 repeats of one value in two bytes.
inline constexpr TDataRatio kRatioPackBits{128, 2};
// Deflate: 258 bytes per 2-bit code at best, 1,032 per byte.
inline constexpr TDataRatio kRatioDeflate{1032, 1};
// LZW with 12-bit codes: at most 4,096 values per code, so per byte.
inline constexpr TDataRatio kRatioLzw{4096, 1};
// A Huffman-coded JPEG codes at least one bit per 8 x 8 block of one
// component: counted in pixels of the largest one.
inline constexpr TDataRatio kRatioJpeg{512, 1};
// The same counted in blocks of the components coded, eight to a byte (the
// first scan of a progressive picture codes each block's DC in a bit at least).
// Arithmetic coding has no such bound: a flat block costs far less than a bit.
inline constexpr TDataRatio kRatioJpegBlocks{8, 1};

// True when `units` (pixels, or bytes of rows for uncompressed data) can come
// out of `bytesLeft` coded bytes at the given ratio. A stream whose size is
// unknown reports a huge size and is not bounded here.
inline bool DataCanDecodeTo(int64_t units, int64_t bytesLeft, TDataRatio ratio = {1, 1}) {
  if (units < 0 || bytesLeft < 0 || ratio.Pixels < 1 || ratio.Bytes < 1 || ratio.Pixels > (1 << 15)) return false;
  if (bytesLeft > (int64_t(1) << 47)) return true;
  // bytesLeft <= 2^47 and Pixels <= 2^15 (a blank fax row's bit): the product fits.
  return units <= bytesLeft * ratio.Pixels / ratio.Bytes;
}

// The same for a width x height picture of pixels.
inline bool PixelsFitData(int64_t width, int64_t height, int64_t bytesLeft, TDataRatio ratio) {
  return width >= 0 && height >= 0 && (height == 0 || width <= INT64_MAX / height) &&
         DataCanDecodeTo(width * height, bytesLeft, ratio);
}
