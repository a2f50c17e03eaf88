#pragma once
// While a scope is alive on a thread, a TBitmap that thread sizes leaves its
// new area as the fresh block comes (zeroed) instead of painting it with the
// canvas brush: for a caller that writes every pixel next, such as a decoder
// filling the picture row by row, the brush would only be overwritten.
struct TBitmapOverwriteScope {
  TBitmapOverwriteScope();
  ~TBitmapOverwriteScope();
  TBitmapOverwriteScope(const TBitmapOverwriteScope&) = delete;
  TBitmapOverwriteScope& operator=(const TBitmapOverwriteScope&) = delete;
};
