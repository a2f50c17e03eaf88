#pragma once
// The framework's image control as a picture holder of the processing and the
// input/output components: a component works in (or loads into) the control's
// picture bitmap and forgets the control when it is freed.
#include "imaging/core/ie_proc.h"

class TImage;

class TIEImageControlLink : public TIEPictureLink {
public:
  explicit TIEImageControlLink(TImage* image) : FImage(image) {}
  TComponent* LinkComponent() override;
  TBitmap* LinkBitmap() override;
  TImage* Image() const { return FImage; }

private:
  TImage* FImage;
};

// Attaches the image control to proc (nil empties the working bitmap, as any
// attachment forgets a view).
void SetAttachedTImage(TImageLibProc& proc, TImage* image);
// The image control proc works on; nil when it works on something else.
TImage* AttachedTImage(const TImageLibProc& proc);
// A link over holder when it is an image control, else nil: what a component
// stream's AttachedTImage is read back through (IEPictureLinkFor).
std::unique_ptr<TIEPictureLink> ImageControlLinkFor(TComponent* holder);
