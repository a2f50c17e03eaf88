/*
 * Keeps the picture as a framework bitmap and converts it to and from the imaging library's bitmap
 * on each load and save, while the library does the JPEG coding. Saves flatten a copy to 24-bit
 * without alpha, so the stored bitmap keeps its own format. The library's Aborting flag after a
 * read or write is turned into an EInvalidGraphic carrying the library's refusal reason.
 */
#include "app/jpeg_image.h"

#include <memory>
#include <string>
#include <utility>

#include "app/picture_transfer.h"
#include "imaging/core/ie_bitmap.h"
#include "imaging/io/image_lib_io.h"
#include "imaging/io/io_params.h"
#include "platform/graphics/graphics_canvas.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/sysutils.h"

namespace {

// The picture as the JPEG writer takes it: 24-bit colour, no alpha.
void FlatPicture(TBitmap& bitmap, TIEBitmap& picture) {
  // A copy, so FBitmap keeps its format and alpha.
  TBitmap flat;
  flat.Assign(&bitmap);
  if (flat.PixelFormat() != pf24bit) flat.SetPixelFormat(pf24bit);
  Bitmap32ToIEBitmap(flat, picture);
  picture.RemoveAlphaChannel();
}

// The user sees the picture's own text; the component's reason stays beside it.
[[noreturn]] void Refused(const TImageLibIO& io, std::string message) {
  throw ERefused<EInvalidGraphic>(std::move(message), io.LastRefusal().Reason);
}

}  // namespace

void TJPEGImage::Assign(TPersistent* source) {
  if (auto* bitmap = dynamic_cast<TBitmap*>(source)) {
    FBitmap.Assign(bitmap);
    // The stored copy is made 24-bit at assignment, so a source's alpha is dropped here already.
    if (FBitmap.PixelFormat() != pf24bit) FBitmap.SetPixelFormat(pf24bit);
    Changed(this);
    return;
  }
  if (auto* jpeg = dynamic_cast<TJPEGImage*>(source)) {
    FBitmap.Assign(&jpeg->FBitmap);
    // Only another TJPEGImage brings its quality; a bitmap leaves the current quality as it is.
    FCompressionQuality = jpeg->FCompressionQuality;
    Changed(this);
    return;
  }
  TGraphic::Assign(source);
}

void TJPEGImage::Draw(TCanvas* canvas, const TRect& rect) {
  if (canvas && !GetEmpty()) canvas->StretchDraw(rect, &FBitmap);
}

void TJPEGImage::LoadFromStream(TStream& stream) {
  TIEBitmap picture;
  auto io = TImageLibIO::CreateForBitmap(&picture);
  io->LoadStreamAsType(stream, ioJPEG);
  // It is checked before FBitmap is touched.
  if (io->Aborting()) Refused(*io, "Cannot read the JPEG picture");
  TBitmap loaded;
  IEBitmapToBitmap32(picture, loaded);
  FBitmap.Assign(&loaded);
  Changed(this);
}

void TJPEGImage::SaveToStream(TStream& stream) {
  TIEBitmap picture;
  FlatPicture(FBitmap, picture);
  auto io = TImageLibIO::CreateForBitmap(&picture);
  io->Params().JpegQuality = FCompressionQuality;
  io->SaveStream(stream, ioJPEG);
  if (io->Aborting()) Refused(*io, "Cannot write the JPEG picture");
}

void TJPEGImage::SaveToFile(const std::string& fileName) {
  TIEBitmap picture;
  FlatPicture(FBitmap, picture);
  auto io = TImageLibIO::CreateForBitmap(&picture);
  io->Params().JpegQuality = FCompressionQuality;
  io->SaveFile(fileName, ioJPEG);
  if (!io->Aborting()) return;
  std::string message = Format("Cannot write the JPEG file %s", fileName.c_str());
  const std::string& kept = io->LastRefusal().Kept;
  // When the refusal names a kept file, the message adds its name.
  if (!kept.empty()) message += ". Only a part of it was written; the whole new file is kept as \"" + kept + "\"";
  Refused(*io, message);
}

// Resizes the stored bitmap directly, with no conversion.
void TJPEGImage::DoSetWidth(int value) {
  FBitmap.SetWidth(value);
  Changed(this);
}

void TJPEGImage::DoSetHeight(int value) {
  FBitmap.SetHeight(value);
  Changed(this);
}
