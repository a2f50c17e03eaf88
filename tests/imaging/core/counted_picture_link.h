#pragma once
// A picture holder of the test's own: the component is the holder, the link
// counts its own end so a test sees who frees it and when.
#include "imaging/core/ie_view_link.h"

namespace qvtest {

class TCountedPictureLink : public TIEPictureLink {
public:
  TCountedPictureLink(TComponent* holder, TBitmap* bitmap, int& ends) : FHolder(holder), FBitmap(bitmap), FEnds(ends) {}
  ~TCountedPictureLink() override { ++FEnds; }
  TComponent* LinkComponent() override { return FHolder; }
  TBitmap* LinkBitmap() override { return FBitmap; }

private:
  TComponent* FHolder;
  TBitmap* FBitmap;
  int& FEnds;
};

}  // namespace qvtest
