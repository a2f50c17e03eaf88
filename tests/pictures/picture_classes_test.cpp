// The picture classes reach the picture registry through the start-up call,
// never from a static constructor: a fresh process knows none of their
// extensions until RegisterPictureClasses runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "pictures/gif/gif_image.h"
#include "pictures/jpeg2000/jpeg2000_bitmap.h"
#include "pictures/pcx/pcx_image.h"
#include "pictures/picture_classes.h"
#include "pictures/png/png_image.h"
#include "pictures/psd/psd_image.h"
#include "pictures/wbmp/wbmp_image.h"
#include "pictures/xpm/xpm_image.h"
#include "platform/graphics/graphics_picture.h"
#include "test_support.h"

namespace {

const std::vector<std::pair<std::string, TGraphicClass>>& Expected() {
  static const std::vector<std::pair<std::string, TGraphicClass>> e = {
      {"png", TGraphicClass::Of<TPNGImage>()},      {"gif", TGraphicClass::Of<TGIFImage>()},
      {"psd", TGraphicClass::Of<TPSDImage>()},      {"PDD", TGraphicClass::Of<TPSDImage>()},
      {"xbm", TGraphicClass::Of<TXBMImage>()},      {"xpm", TGraphicClass::Of<TXPMImage>()},
      {"wbmp", TGraphicClass::Of<TWapBitmap>()},    {"jp2", TGraphicClass::Of<TJpeg2000Bitmap>()},
      {"j2k", TGraphicClass::Of<TJpeg2000Bitmap>()}, {"jpc", TGraphicClass::Of<TJpeg2000Bitmap>()},
      {"pcx", TGraphicClass::Of<TPCXImage>()}};
  return e;
}

int Entries(const std::string& extension) {
  int n = 0;
  for (const TFileFormat& f : RegisteredFileFormats())
    if (f.extension == extension) ++n;
  return n;
}

void ExpectRegistered() {
  for (const auto& [extension, cls] : Expected()) EXPECT_TRUE(FileFormatClass(extension) == cls) << extension;
  EXPECT_TRUE(TPicture::SupportsClipboardFormat(static_cast<WORD>(TGIFImage::ClipboardFormat())));
}

void ExpectNoneRegistered() {
  for (const auto& [extension, cls] : Expected()) EXPECT_FALSE(FileFormatClass(extension)) << extension;
  EXPECT_FALSE(TPicture::SupportsClipboardFormat(static_cast<WORD>(TGIFImage::ClipboardFormat())));
}

// Run as a child of the test below: before anything calls the start-up the
// registry holds none of the classes, whatever order the units started in.
TEST(PictureClassesStartUp, ChildStartsWithNone) {
  if (!std::getenv("QV_PICTURE_CLASSES_CHILD")) GTEST_SKIP() << "runs only as the child of RegisteredOnlyByTheStartUp";
  ExpectNoneRegistered();
  RegisterPictureClasses();
  ExpectRegistered();
}

TEST(PictureClassesStartUp, RegisteredOnlyByTheStartUp) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(qvtest::RunCommand("QV_PICTURE_CLASSES_CHILD=1 '" + self +
                               "' --gtest_filter=PictureClassesStartUp.ChildStartsWithNone >/dev/null 2>&1"),
            0);
}

TEST(PictureClassesStartUp, RegisterTwiceThenUnregister) {
  RegisterPictureClasses();
  RegisterPictureClasses();
  ExpectRegistered();
  EXPECT_EQ(Entries("png"), 1);
  EXPECT_EQ(Entries("jp2"), 1);
  UnregisterPictureClasses();
  ExpectNoneRegistered();
  // The other tests of this program find them there.
  RegisterPictureClasses();
  ExpectRegistered();
}

}  // namespace
