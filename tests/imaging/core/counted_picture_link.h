#pragma once
// A picture holder of the test's own: the component is the holder, the link
// counts its own end so a test sees who frees it and when.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "imaging/core/ie_view_link.h"
#include "platform/graphics/graphics_bitmap.h"
#include "platform/rtl/object.h"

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

// Two holders with 24-bit bitmaps of 3 x 2 (first) and 6 x 5 (second), and
// the count of the links that ended.
struct TPictureHolders {
  TBitmap first, second;
  int ends = 0;
  TComponent holderB{nullptr};

  TPictureHolders() {
    for (TBitmap* b : {&first, &second}) b->SetPixelFormat(pf24bit);
    first.SetSize(3, 2);
    second.SetSize(6, 5);
  }
  std::unique_ptr<TIEPictureLink> Link(TComponent* holder, TBitmap* bitmap) {
    return std::make_unique<TCountedPictureLink>(holder, bitmap, ends);
  }
  // Attaches a holder of first, then holderB with second in its place, and
  // frees the first holder: the component (reached through attach, asked for
  // its link and its working width) keeps the second.
  void SecondHolderReplacesTheFirst(const std::function<void(std::unique_ptr<TIEPictureLink>)>& attach,
                                    const std::function<TIEPictureLink*()>& attached,
                                    const std::function<int()>& width) {
    auto* holderA = new TComponent(nullptr);
    attach(Link(holderA, &first));
    EXPECT_EQ(width(), 3);
    // The first link goes, and the first holder's end no longer reaches the component.
    attach(Link(&holderB, &second));
    EXPECT_EQ(ends, 1);
    delete holderA;
    ASSERT_NE(attached(), nullptr);
    EXPECT_EQ(width(), 6);
  }
};

}  // namespace qvtest
