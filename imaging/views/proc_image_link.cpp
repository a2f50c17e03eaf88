/*
 * Wraps a TImage as a picture link so that processing components work on its picture bitmap, and
 * recovers the TImage from a link by dynamic cast.
 */
#include "imaging/views/proc_image_link.h"

#include "platform/graphics/graphics_picture.h"
#include "platform/ui/ext_ctrls.h"

TComponent* TIEImageControlLink::LinkComponent() { return FImage; }

TBitmap* TIEImageControlLink::LinkBitmap() { return FImage->Picture()->Bitmap(); }

void SetAttachedTImage(TImageLibProc& proc, TImage* image) {
  proc.SetAttachedPicture(image ? std::make_unique<TIEImageControlLink>(image) : nullptr);
}

TImage* AttachedTImage(const TImageLibProc& proc) {
  // Null when the attached picture is some other kind of link.
  auto* link = dynamic_cast<TIEImageControlLink*>(proc.AttachedPicture());
  return link ? link->Image() : nullptr;
}

std::unique_ptr<TIEPictureLink> ImageControlLinkFor(TComponent* holder) {
  auto* image = dynamic_cast<TImage*>(holder);
  return image ? std::make_unique<TIEImageControlLink>(image) : nullptr;
}
