/*
 * Attaches a framework image control to an input/output component through a control link, and
 * reads it back.
 */
#include "imaging/views/io_image_link.h"

void SetAttachedTImage(TImageLibIO& io, TImage* image) {
  io.SetAttachedPicture(image ? std::make_unique<TIEImageControlLink>(image) : nullptr);
}

TImage* AttachedTImage(const TImageLibIO& io) {
  auto* link = dynamic_cast<TIEImageControlLink*>(io.AttachedPicture());
  return link ? link->Image() : nullptr;
}
