/*
 * Lists this folder's picture classes in TPicture's registry by file extension, plus one clipboard
 * format for GIF, and takes them back out by class.
 */
#include "pictures/picture_classes.h"

#include "pictures/gif/gif_image.h"
#include "pictures/jpeg2000/jpeg2000_bitmap.h"
#include "pictures/pcx/pcx_image.h"
#include "pictures/png/png_image.h"
#include "pictures/psd/psd_image.h"
#include "pictures/wbmp/wbmp_image.h"
#include "pictures/xpm/xpm_image.h"
#include "platform/graphics/graphics_picture.h"

void RegisterPictureClasses() {
  // Once only, also when the start-up runs again.
  UnregisterPictureClasses();
  TPicture::RegisterFileFormat("png", "Portable Network Graphics", TGraphicClass::Of<TPNGImage>());
  TPicture::RegisterFileFormat("gif", "GIF Image", TGraphicClass::Of<TGIFImage>());
  // GIF is the only class also registered for a clipboard format, whose number TGIFImage supplies.
  TPicture::RegisterClipboardFormat(static_cast<WORD>(TGIFImage::ClipboardFormat()), TGraphicClass::Of<TGIFImage>());
  TPicture::RegisterFileFormat("psd", "Photoshop Image", TGraphicClass::Of<TPSDImage>());
  // Both Photoshop extensions open with the same class.
  TPicture::RegisterFileFormat("pdd", "Photoshop Image", TGraphicClass::Of<TPSDImage>());
  TPicture::RegisterFileFormat("xbm", "X Bitmap", TGraphicClass::Of<TXBMImage>());
  TPicture::RegisterFileFormat("xpm", "X Pixmap", TGraphicClass::Of<TXPMImage>());
  TPicture::RegisterFileFormat("wbmp", "WAP Bitmap", TGraphicClass::Of<TWapBitmap>());
  // Three JPEG 2000 extensions share one class and description.
  for (const char* extension : {"jp2", "j2k", "jpc"})
    TPicture::RegisterFileFormat(extension, "JPEG 2000 Image", TGraphicClass::Of<TJpeg2000Bitmap>());
  TPicture::RegisterFileFormat("pcx", "PCX Image", TGraphicClass::Of<TPCXImage>());
}

// Removal goes by class rather than by extension, with one call per registered class.
void UnregisterPictureClasses() {
  TPicture::UnregisterGraphicClass(TGraphicClass::Of<TPNGImage>());
  TPicture::UnregisterGraphicClass(TGraphicClass::Of<TGIFImage>());
  TPicture::UnregisterGraphicClass(TGraphicClass::Of<TPSDImage>());
  TPicture::UnregisterGraphicClass(TGraphicClass::Of<TXBMImage>());
  TPicture::UnregisterGraphicClass(TGraphicClass::Of<TXPMImage>());
  TPicture::UnregisterGraphicClass(TGraphicClass::Of<TWapBitmap>());
  TPicture::UnregisterGraphicClass(TGraphicClass::Of<TJpeg2000Bitmap>());
  TPicture::UnregisterGraphicClass(TGraphicClass::Of<TPCXImage>());
}
