#pragma once
// TJPEGImage: the framework's JPEG picture, as the exports use it: it takes a
// bitmap and writes it at its compression quality, and reads a JPEG back into
// a bitmap; the coding is the imaging library's.
#include <string>

#include "platform/graphics/graphics_bitmap.h"
#include "platform/graphics/graphics_graphic.h"

class TJPEGImage : public TGraphic {
public:
  TJPEGImage() = default;
  // 1..100; the writer refuses anything else when saving.
  int CompressionQuality() const { return FCompressionQuality; }
  void SetCompressionQuality(int value) { FCompressionQuality = value; }
  // From a TBitmap (its pixels, made 24-bit) or another TJPEGImage (its picture
  // and quality); anything else as TPersistent assigns.
  void Assign(TPersistent* source) override;
  void Draw(TCanvas* canvas, const TRect& rect) override;
  bool GetEmpty() override { return FBitmap.Width() == 0 || FBitmap.Height() == 0; }
  int GetWidth() override { return FBitmap.Width(); }
  int GetHeight() override { return FBitmap.Height(); }
  // Both raise EInvalidGraphic when the library cannot read or write the
  // picture; a failed load leaves the picture as it was.
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) override;
  // Written beside the file and renamed over it, so a failed save keeps an
  // existing file.
  void SaveToFile(const std::string& fileName) override;

protected:
  void DoSetWidth(int value) override;
  void DoSetHeight(int value) override;

private:
  TBitmap FBitmap;
  int FCompressionQuality = 90;
};
