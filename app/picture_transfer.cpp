/*
 * Moves pictures between the imaging library's bitmap, which keeps colour and alpha in separate
 * planes, and the framework's 32-bit bitmap, which keeps alpha in each pixel's fourth byte. It
 * also loads icons, framework pictures, Photoshop files and X bitmaps into a view. Each loader
 * writes the picture to a memory stream in a format that carries alpha (PNG for icons, 32-bit BMP
 * for framework pictures), rewinds the stream and hands it to the view's reader. XBM goes through
 * a one-image icon and PSD through the BMP path, so every loader ends in one of those two streams.
 */
#include "app/picture_transfer.h"

#include <cstring>
#include <utility>

#include "base/toolbox/bitmap_fix32.h"
#include "base/toolbox/bitmap_utils.h"
#include "icons/advanced_icon.h"
#include "icons/sub_icon_render.h"
#include "imaging/io/image_lib_io.h"
#include "imaging/io/io_params.h"
#include "imaging/views/image_view.h"
#include "pictures/png/png_image.h"
#include "pictures/psd/psd_image.h"
#include "pictures/xpm/xpm_image.h"
#include "platform/rtl/streams.h"

void IEBitmapToBitmap32(TIEBitmap& source, TBitmap& target) {
  if (!source.HasAlphaChannel() || source.IsEmpty()) {
    source.CopyToTBitmap(target);
    return;
  }
  const int w = source.Width(), h = source.Height();
  // Colour through the framework copy, so that every library format is read.
  source.CopyToTBitmap(target);
  // The colour is forced to 24 bits so the loop can read three bytes per pixel. `colour` keeps
  // that copy because target is then reformatted to 32 bits and resized in place.
  if (target.PixelFormat() != pf24bit) target.SetPixelFormat(pf24bit);
  TBitmap colour;
  colour.Assign(&target);
  target.SetPixelFormat(pf32bit);
  target.SetSize(w, h);
  TIEBitmap* alpha = source.AlphaChannel();
  bool anyAlpha = false;
  // The first pass only looks for a nonzero alpha byte and stops after the row where it finds one.
  // If there is none, every pixel gets 255, so a picture whose channel is all zeros comes out
  // fully opaque.
  for (int y = 0; y < h && !anyAlpha; ++y) {
    const uint8_t* a = alpha->ScanLine(y);
    for (int x = 0; x < w; ++x) anyAlpha = anyAlpha || a[x] != 0;
  }
  for (int y = 0; y < h; ++y) {
    const auto* c = static_cast<const uint8_t*>(colour.ScanLine(y));
    const uint8_t* a = alpha->ScanLine(y);
    auto* t = static_cast<uint8_t*>(target.ScanLine(y));
    for (int x = 0; x < w; ++x) {
      t[x * 4] = c[x * 3], t[x * 4 + 1] = c[x * 3 + 1], t[x * 4 + 2] = c[x * 3 + 2];
      t[x * 4 + 3] = anyAlpha ? a[x] : 255;
    }
  }
}

TBitmap* SharedFrameworkBitmap(TIEBitmap& picture) {
  // Every condition must hold, because the caller reads this bitmap as the picture itself. A
  // mismatch in format or size gives nullptr rather than a bitmap of another shape.
  if (picture.IsEmpty() || picture.HasAlphaChannel() || picture.PixelFormat() != ie24RGB ||
      picture.Location() != ieTBitmap)
    return nullptr;
  TBitmap* bitmap = picture.VclBitmap();
  return bitmap && bitmap->PixelFormat() == pf24bit && bitmap->Width() == picture.Width() &&
                 bitmap->Height() == picture.Height()
             ? bitmap
             : nullptr;
}

void Bitmap32ToIEBitmap(TBitmap& source, TIEBitmap& target) {
  // Other formats and empty bitmaps have no fourth byte to split off, so the library's own copy
  // takes them whole.
  if (source.PixelFormat() != pf32bit || source.Width() <= 0 || source.Height() <= 0) {
    target.CopyFromTBitmap(source);
    return;
  }
  const int w = source.Width(), h = source.Height();
  target.Allocate(w, h, ie24RGB);
  TIEBitmap* alpha = target.AlphaChannel();
  alpha->Allocate(w, h, ie8g);
  bool anyAlpha = false;
  for (int y = 0; y < h; ++y) {
    const auto* s = static_cast<const uint8_t*>(source.ScanLine(y));
    uint8_t* c = target.ScanLine(y);
    uint8_t* a = alpha->ScanLine(y);
    for (int x = 0; x < w; ++x) {
      c[x * 3] = s[x * 4], c[x * 3 + 1] = s[x * 4 + 1], c[x * 3 + 2] = s[x * 4 + 2];
      a[x] = s[x * 4 + 3];
      anyAlpha = anyAlpha || a[x] != 0;
    }
  }
  // All-zero alpha becomes 255 and is marked full, matching the opaque reading in
  // IEBitmapToBitmap32. Otherwise the full flag is cleared and CheckFull is called on the values
  // just read.
  if (!anyAlpha)
    for (int y = 0; y < h; ++y) std::memset(alpha->ScanLine(y), 255, size_t(w));
  alpha->SetFull(!anyAlpha);
  if (anyAlpha) alpha->CheckFull();
}

bool IconToPngStream(TAdvancedIcon& icon, TStream& stream) {
  TSubIcon* image = icon.GetBestImage(48, 48, 32);
  if (!image) return false;
  TPNGImage png;
  AssignToPNG(*image, png);
  png.SaveToStream(stream);
  return true;
}

void PictureToBmpStream(TGraphic* picture, TStream& stream) {
  TBitmapFix32 bitmap;
  bitmap.Assign(picture);
  bitmap.SaveToStream(stream);
}

bool LoadIconIntoView(TAdvancedIcon& icon, TImageLibView* view) {
  TMemoryStream stream;
  if (!IconToPngStream(icon, stream)) return false;
  // The stream is rewound so that the reader starts at the first byte written rather than at the
  // end.
  stream.SetPosition(0);
  view->GetIO()->LoadPNGStream(stream);
  return true;
}

void LoadBitmapIntoView(TGraphic* picture, TImageLibView* view) {
  TMemoryStream stream;
  PictureToBmpStream(picture, stream);
  stream.SetPosition(0);
  // The library's BMP reader takes a 32-bit file's fourth byte for alpha only
  // when asked; here it is the picture's own alpha (a PSD's or an XPM's
  // transparency), which must reach the view.
  TImageLibIO* io = view->GetIO();
  // std::exchange turns the flag on and keeps its earlier value. That value is put back after the
  // load, so other BMP loads keep their own setting.
  const bool asked = std::exchange(io->Params().BmpAlphaChannel, true);
  io->LoadBMPStream(stream);
  io->Params().BmpAlphaChannel = asked;
}

void LoadPSDIntoView(const std::string& fileName, TImageLibView* view) {
  TPSDImage psd;
  psd.LoadFromFile(fileName);
  // Only a single non-empty layer is used directly. A PSD with several layers, or with none, falls
  // back to the composite.
  if (psd.Layers.size() == 1) {
    TBitmap layer;
    psd.GetLayerBitmap(0, &layer);
    if (layer.Width() > 0 && layer.Height() > 0) {
      LoadBitmapIntoView(&layer, view);
      return;
    }
  }
  LoadBitmapIntoView(&psd, view);
}

bool LoadXBMIntoView(TXBMImage& xbm, TImageLibView* view) {
  TBitmap picture;
  // A 1-bit picture is prepared with MakeMonochrome before the assignment. The XBM's mask goes
  // with it into the icon's only image, and the PNG path then carries the transparency.
  if (xbm.PixelFormat() == pf1bit) MakeMonochrome(&picture);
  picture.Assign(&xbm);
  TAdvancedIcon icon;
  icon.Images().AddBitmap(&picture, xbm.MaskBitmap.get(), 0);
  return LoadIconIntoView(icon, view);
}
