/*
 * Adapts the image library's component to the framework's picture classes, so TGA and TIFF files
 * can be loaded and saved through the picture registry. TIEGraphicBase owns a bitmap and a
 * component made for it. A load goes into a separate bitmap first and is copied in only when
 * pixels came out, so a refused file leaves the old picture as it was. TTGAImage passes through
 * PNG in memory: a load decodes TGA and hands PNG bytes to its PNG base, and a save goes the other
 * way. TTIFFImage copies between the component's bitmap and its own bitmap base. Failures throw
 * the framework's invalid-picture text with the component's reason beside it.
 */
#include "imaging/io/picture_adapters.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_dib_exchange.h"
#include "imaging/io/image_lib_io.h"
#include "imaging/io/io_params.h"
#include "platform/graphics/graphics_canvas.h"
#include "platform/graphics/graphics_picture.h"
#include "platform/rtl/byte_order.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "platform/win/clipboard.h"
#include "platform/win/global_memory.h"

namespace {

// The framework's wording for a picture its reader refused.
std::string InvalidText(TImageFileType type) {
  // Any type not listed, ioUnknown included, gets the generic text; ioJP2 and ioJ2K share one
  // wording.
  switch (type) {
    case ioTIFF: return "TIFF image is not valid";
    case ioGIF: return "GIF image is not valid";
    case ioJPEG: return "JPEG image is not valid";
    case ioPCX: return "PCX image is not valid";
    case ioBMP: return "Bitmap image is not valid";
    case ioICO: return "Icon image is not valid";
    case ioPNG: return "PNG image is not valid";
    case ioTGA: return "TGA image is not valid";
    case ioPXM: return "PXM image is not valid";
    case ioJP2:
    case ioJ2K: return "JPEG2000 image is not valid";
    case ioPSD: return "PSD image is not valid";
    default: return "Image is not valid";
  }
}

// The user sees the framework's text; the rule that fired stays beside it.
using EPictureRefused = ERefused<EInvalidGraphic>;

// reason: why the component refused the picture, null when nothing says more
// than the text.
[[noreturn]] void Invalid(TImageFileType type, const char* reason = nullptr) {
  throw EPictureRefused(InvalidText(type), reason);
}

// A save the component gave up: the framework's text, the component's reason beside it.
[[noreturn]] void SaveFailed(const char* text, const TImageLibIO& io) {
  throw EPictureRefused(text, io.LastRefusal().Reason);
}

// Loads through the component into a bitmap of its own, which the caller
// takes over only when the load worked.
std::unique_ptr<TIEBitmap> LoadAside(TImageLibIO& io, TIEBitmap* home, TStream& stream, TImageFileType type) {
  // The home bitmap stays untouched while the reader works, so a failure or abort partway leaves
  // the caller's picture whole.
  auto aside = std::make_unique<TIEBitmap>();
  io.AttachBitmap(aside.get());
  // The abort flag is cleared first, so a flag left by an earlier failed call does not make this
  // load look refused.
  io.SetAborting(false);
  try {
    io.LoadStreamAsType(stream, type);
  } catch (...) {
    // The component is pointed back at the home bitmap before the exception leaves, because aside
    // is freed as the exception unwinds.
    io.AttachBitmap(home);
    throw;
  }
  io.AttachBitmap(home);
  // An abort or an empty result counts as a refusal; null tells the caller to throw with the
  // component's last reason.
  if (io.Aborting() || aside->IsEmpty()) return nullptr;
  return aside;
}

}  // namespace

// ---- TIEGraphicBase ----

TIEGraphicBase::TIEGraphicBase(TImageFileType fileType)
    : FBitmap(std::make_unique<TIEBitmap>()), FFileType(fileType) {
  FIO = TImageLibIO::CreateForBitmap(FBitmap.get());
}

// The component, made for this bitmap, is released before the bitmap.
TIEGraphicBase::~TIEGraphicBase() {
  FIO.reset();
  FBitmap.reset();
}

int TIEGraphicBase::GetWidth() { return FBitmap->Width(); }
int TIEGraphicBase::GetHeight() { return FBitmap->Height(); }

void TIEGraphicBase::DoSetWidth(int value) {
  FBitmap->SetWidth(value);
  Changed(this);
}

void TIEGraphicBase::DoSetHeight(int value) {
  FBitmap->SetHeight(value);
  Changed(this);
}

void TIEGraphicBase::Draw(TCanvas* canvas, const TRect& rect) {
  if (canvas == nullptr || FBitmap->IsEmpty()) return;
  FBitmap->RenderToCanvas(*canvas, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, Filter, 1.0);
}

void TIEGraphicBase::LoadFromStream(TStream& stream) {
  // Without a component the load does nothing and the picture stays as it was.
  if (!FIO) return;
  std::unique_ptr<TIEBitmap> loaded = LoadAside(*FIO, FBitmap.get(), stream, FFileType);
  if (!loaded) Invalid(FFileType, FIO->LastRefusal().Reason);
  // The loaded contents are copied into the existing bitmap, so the component stays attached to
  // FBitmap.
  FBitmap->Assign(loaded.get());
  Changed(this);
}

void TIEGraphicBase::SaveToStream(TStream& stream) {
  if (!FIO) return;
  // The base class writes the format it last read.
  const TImageFileType type = FFileType != ioUnknown ? FFileType : FIO->Params().FileType;
  FIO->SaveStream(stream, type);
  if (FIO->Aborting()) SaveFailed("Error on saving the picture", *FIO);
}

void TIEGraphicBase::Assign(TPersistent* source) {
  if (auto* other = dynamic_cast<TIEGraphicBase*>(source)) {
    FBitmap->Assign(other->FBitmap.get());
    Changed(this);
    return;
  }
  if (auto* bitmap = dynamic_cast<TBitmap*>(source)) {
    // A bitmap of another depth is made 24-bit itself, as the framework's
    // pictures take it, before its pixels are copied.
    const TPixelFormat format = bitmap->PixelFormat();
    // Only 24-bit and 1-bit bitmaps are kept at their depth; any other source bitmap is itself
    // converted.
    if (format != pf24bit && format != pf1bit) bitmap->SetPixelFormat(pf24bit);
    FBitmap->CopyFromTBitmap(*bitmap);
    Changed(this);
    return;
  }
  TGraphic::Assign(source);
}

void TIEGraphicBase::AssignTo(TPersistent* dest) {
  if (auto* other = dynamic_cast<TIEGraphicBase*>(dest)) {
    other->FBitmap->Assign(FBitmap.get());
    return;
  }
  if (auto* bitmap = dynamic_cast<TBitmap*>(dest)) {
    FBitmap->CopyToTBitmap(*bitmap);
    return;
  }
  TGraphic::AssignTo(dest);
}

void TIEGraphicBase::WriteData(TStream& stream) {
  TMemoryStream data;
  SaveToStream(data);
  uint8_t length[4];
  // A 4-byte little-endian length comes first; a 1000-byte picture writes 1004 bytes. An empty
  // save writes only a length of 0, which ReadData then skips.
  WriteLE32(length, uint32_t(data.Size()));
  stream.WriteBuffer(length, 4);
  if (data.Size() > 0) stream.WriteBuffer(data.Memory(), data.Size());
}

void TIEGraphicBase::ReadData(TStream& stream) {
  uint8_t length[4];
  // A short read loads nothing and leaves the picture unchanged.
  if (stream.ReadFull(length, 4) != 4) return;
  const int64_t size = int64_t(ReadLE32(length));
  // The length is read unsigned, so only a length of 0 stops here.
  if (size <= 0) return;
  // The picture's bytes alone: a reader that looks further must not see what follows.
  if (size > stream.Size() - stream.Position()) Invalid(FFileType);
  TMemoryStream data;
  // Exactly size bytes are copied, and the copy is rewound so the reader starts at the picture's
  // first byte.
  data.CopyFrom(stream, size);
  data.SetPosition(0);
  LoadFromStream(data);
}

void TIEGraphicBase::LoadFromClipboardFormat(WORD format, HANDLE data, HPALETTE) {
  // Formats other than CF_DIB are ignored.
  if (format != CF_DIB) return;
  TIEBitmap loaded;
  // A result of 0 from the conversion counts as a refused bitmap.
  if (DIBToIEBitmap(static_cast<HGLOBAL>(data), loaded) == 0) Invalid(ioBMP);
  FBitmap->Assign(&loaded);
  Changed(this);
}

void TIEGraphicBase::SaveToClipboardFormat(WORD& format, HANDLE& data, HPALETTE&) {
  data = CopyBitmaptoDIBEx(*FBitmap, 0, 0, 0, 0, 200, 200);
  format = CF_DIB;
}

// ---- TTGAImage ----

TTGAImage::TTGAImage() : FIO(std::make_unique<TImageLibIO>(nullptr)) {}
TTGAImage::~TTGAImage() = default;

void TTGAImage::LoadFromStream(TStream& stream) {
  FIO->SetAborting(false);
  // A TGA that aborts or yields an empty bitmap is refused before any PNG is made.
  FIO->LoadTGAStream(stream);
  if (FIO->Aborting() || FIO->IEBitmap()->IsEmpty()) Invalid(ioTGA, FIO->LastRefusal().Reason);
  TMemoryStream png;
  // The decoded TGA is re-encoded as PNG in memory, because the pixels reach this object only
  // through its PNG base.
  FIO->SavePNGStream(png);
  if (FIO->Aborting()) Invalid(ioTGA, FIO->LastRefusal().Reason);
  png.SetPosition(0);
  TPNGImage::LoadFromStream(png);
}

void TTGAImage::SaveToStream(TStream& stream) {
  // The picture as it stands now, which may have changed since the last load.
  TMemoryStream png;
  // The save runs in three steps: the current picture to PNG, PNG into the component, then TGA
  // out. An abort after either component step stops the save with the component's reason.
  TPNGImage::SaveToStream(png);
  png.SetPosition(0);
  FIO->SetAborting(false);
  FIO->LoadPNGStream(png);
  if (FIO->Aborting()) SaveFailed("Error on saving TGA image", *FIO);
  FIO->SaveTGAStream(stream);
  if (FIO->Aborting()) SaveFailed("Error on saving TGA image", *FIO);
}

// ---- TTIFFImage ----

TTIFFImage::TTIFFImage() : FIO(std::make_unique<TImageLibIO>(nullptr)) {}
TTIFFImage::~TTIFFImage() = default;

void TTIFFImage::LoadFromStream(TStream& stream) {
  FIO->SetAborting(false);
  FIO->LoadTIFFStream(stream);
  if (FIO->Aborting() || FIO->IEBitmap()->IsEmpty()) Invalid(ioTIFF, FIO->LastRefusal().Reason);
  // The decoded pixels are copied into this bitmap itself before listeners are told of the change.
  FIO->IEBitmap()->CopyToTBitmap(*this);
  Changed(this);
}

void TTIFFImage::SaveToStream(TStream& stream) {
  // The current pixels are copied into the component first, so edits made since the last load are
  // saved.
  FIO->IEBitmap()->CopyFromTBitmap(*this);
  FIO->SetAborting(false);
  FIO->SaveTIFFStream(stream);
  if (FIO->Aborting()) SaveFailed("Error on saving TIFF image", *FIO);
}

void RegisterPictureAdapters() {
  // Once only, also when the library starts again.
  UnregisterPictureAdapters();
  TPicture::RegisterFileFormat("tga", "TGA Image", TGraphicClass::Of<TTGAImage>());
  TPicture::RegisterFileFormat("tiff", "TIFF Image", TGraphicClass::Of<TTIFFImage>());
  TPicture::RegisterFileFormat("tif", "TIFF Image", TGraphicClass::Of<TTIFFImage>());
}

void UnregisterPictureAdapters() {
  TPicture::UnregisterGraphicClass(TGraphicClass::Of<TTGAImage>());
  TPicture::UnregisterGraphicClass(TGraphicClass::Of<TTIFFImage>());
}
