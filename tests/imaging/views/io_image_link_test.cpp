#include "imaging/views/io_image_link.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "imaging/core/ie_bitmap.h"
#include "platform/graphics/graphics_bitmap.h"
#include "platform/graphics/graphics_picture.h"
#include "platform/rtl/streams.h"
#include "platform/ui/ext_ctrls.h"
#include "tests/imaging/io/io_test_support.h"

namespace {

// A 4 x 3 24-bit picture as the framework's bitmap writes it to a BMP file:
// blue 10 x, green 10 y, red 7.
void WriteSourceBMP(TStream& stream) {
  TBitmap source;
  source.SetPixelFormat(pf24bit);
  source.SetSize(4, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      auto* p = static_cast<uint8_t*>(source.ScanLine(y)) + 3 * x;
      p[0] = uint8_t(10 * x), p[1] = uint8_t(10 * y), p[2] = 7;
    }
  source.SaveToStream(stream);
  stream.SetPosition(0);
}

TEST(IOAttach, FrameworkImageControlShowsWhatIsLoadedAndIsForgottenWhenFreed) {
  qvtest::EnsureImageIO();
  TMemoryStream bmp;
  WriteSourceBMP(bmp);
  TComponent owner(nullptr);
  auto* image = new TImage(&owner);
  TImageLibIO io(nullptr);
  SetAttachedTImage(io, image);
  EXPECT_EQ(AttachedTImage(io), image);
  io.LoadBMPStream(bmp);
  ASSERT_FALSE(io.Aborting());
  TBitmap* shown = image->Picture()->Bitmap();
  ASSERT_EQ(shown->GetWidth(), 4);
  ASSERT_EQ(shown->GetHeight(), 3);
  const auto* row = static_cast<const uint8_t*>(shown->ScanLine(2));
  EXPECT_EQ(row[9], 30);
  EXPECT_EQ(row[10], 20);
  EXPECT_EQ(row[11], 7);
  // A second control takes the place of the first, whose end then concerns
  // the component no more.
  auto* other = new TImage(&owner);
  SetAttachedTImage(io, other);
  EXPECT_EQ(AttachedTImage(io), other);
  delete image;
  EXPECT_EQ(AttachedTImage(io), other);
  delete other;
  EXPECT_EQ(AttachedTImage(io), nullptr);
  EXPECT_TRUE(io.IEBitmap()->IsEmpty());
  // Detached, the component loads into a bitmap of its own.
  bmp.SetPosition(0);
  io.LoadBMPStream(bmp);
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(io.IEBitmap()->Width(), 4);
  EXPECT_EQ(io.IEBitmap()->GetPixelRGB(3, 2).r, 7);
}

}  // namespace
