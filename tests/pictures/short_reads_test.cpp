// Every picture class loads from a stream that gives fewer bytes a read than
// asked (a pipe, a stream whose bytes are still coming) what it loads from
// memory: at most 1, 7 or 500 bytes a read, whole and cut short, the same
// pixels, or the same error.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pictures/gif/gif_image.h"
#include "pictures/jpeg2000/jpeg2000_bitmap.h"
#include "pictures/pcx/pcx_image.h"
#include "pictures/png/png_image.h"
#include "pictures/psd/psd_image.h"
#include "pictures/wbmp/wbmp_image.h"
#include "pictures/xpm/xpm_image.h"
#include "platform/graphics/graphics_bitmap.h"
#include "platform/graphics/graphics_canvas.h"
#include "platform/graphics/graphics_icon.h"
#include "platform/graphics/graphics_metafile.h"
#include "platform/rtl/byte_order.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "tests/imaging/formats/filter_test_streams.h"
#include "tests/pictures/common/graphic_short_reads.h"
#include "tests/pictures/pcx/pcx_test_util.h"

namespace {

using TBytes = std::vector<uint8_t>;

// A 24-bit picture of many colours, of a size no row length rounds.
void PaintShades(TBitmap& b) {
  b.SetPixelFormat(pf24bit);
  b.SetSize(61, 47);
  for (int y = 0; y < b.Height(); ++y) {
    auto* row = static_cast<uint8_t*>(b.ScanLine(y));
    for (int x = 0; x < b.Width(); ++x) {
      row[3 * x] = uint8_t(x * 37 + y), row[3 * x + 1] = uint8_t(y * 53 + 7), row[3 * x + 2] = uint8_t((x ^ y) * 29);
    }
  }
}

// The shades as the class saves them.
template <class G>
TBytes SavedAs() {
  TBitmap shades;
  PaintShades(shades);
  G picture;
  picture.Assign(&shades);
  TMemoryStream out;
  picture.SaveToStream(out);
  return TBytes(out.Memory(), out.Memory() + out.Size());
}

// An icon file of one 16 x 16 32-bit image, alpha and mask made up.
TBytes Icon() {
  TBytes b;
  auto put = [&](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
  };
  const uint32_t bytes = 40 + 16 * 16 * 4 + 16 * 4;
  put(0, 2), put(1, 2), put(1, 2);
  put(16, 1), put(16, 1), put(0, 1), put(0, 1), put(1, 2), put(32, 2), put(bytes, 4), put(22, 4);
  put(40, 4), put(16, 4), put(32, 4), put(1, 2), put(32, 2), put(0, 4), put(0, 4), put(0, 4), put(0, 4), put(0, 4),
      put(0, 4);
  for (int i = 0; i < 16 * 16; ++i) put(0x10203040u * uint32_t(i) | 0xFF000000u, 4);
  for (int i = 0; i < 16; ++i) put(0x0F0F0000u >> (i % 8), 4);
  return b;
}

TBytes Metafile(bool enhanced) {
  TMetafile metafile;
  metafile.SetWidth(40);
  metafile.SetHeight(30);
  {
    TMetafileCanvas canvas(&metafile, nullptr);
    canvas.Brush()->SetColor(0x2040C0);
    canvas.Rectangle(3, 4, 30, 25);
    canvas.Pen()->SetColor(0x00A000);
    canvas.MoveTo(0, 0);
    canvas.LineTo(39, 29);
  }
  metafile.SetEnhanced(enhanced);
  TMemoryStream out;
  metafile.SaveToStream(out);
  return TBytes(out.Memory(), out.Memory() + out.Size());
}

// A WAP bitmap of 37 x 9: type 0, fixed header 0, the sizes, the rows.
TBytes Wbmp() {
  TBytes b = {0, 0, 37, 9};
  for (int i = 0; i < 5 * 9; ++i) b.push_back(uint8_t(i * 29 + 3));
  return b;
}

// An 8-bit PCX with its palette at the end (the picture class saves none).
TBytes Pcx() {
  pcxtest::TPcxSpec spec;
  spec.bits = 8, spec.width = 37, spec.trailer = true;
  for (int y = 0; y < 23; ++y) {
    TBytes row(38);
    for (int x = 0; x < 38; ++x) row[size_t(x)] = uint8_t(x * 7 + y * 3);
    spec.rows.push_back(row);
  }
  return pcxtest::MakePcx(spec);
}

struct TClassCase {
  const char* name;
  pictest::TMakeGraphic make;
  std::function<TBytes()> bytes;
};

template <class G>
pictest::TMakeGraphic Make() {
  return [] { return std::make_unique<G>(); };
}

std::vector<TClassCase> ClassCases() {
  return {
      {"BMP", Make<TBitmap>(), SavedAs<TBitmap>},
      {"PNG", Make<TPNGImage>(), SavedAs<TPNGImage>},
      {"GIF", Make<TGIFImage>(), SavedAs<TGIFImage>},
      {"PCX", Make<TPCXImage>(), Pcx},
      {"PSD", Make<TPSDImage>(), SavedAs<TPSDImage>},
      {"WBMP", Make<TWapBitmap>(), Wbmp},
      {"JPEG 2000", Make<TJpeg2000Bitmap>(), SavedAs<TJpeg2000Bitmap>},
      {"XPM", Make<TXPMImage>(), SavedAs<TXPMImage>},
      {"icon", Make<TIcon>(), Icon},
      {"Windows metafile", Make<TMetafile>(), [] { return Metafile(false); }},
      {"enhanced metafile", Make<TMetafile>(), [] { return Metafile(true); }},
  };
}

TEST(PictureShortReads, EveryPictureClassLoadsAStreamOfShortReadsAsFromMemory) {
  for (const TClassCase& c : ClassCases()) {
    SCOPED_TRACE(c.name);
    pictest::ExpectGraphicLoadsShortReadsAsMemoryWholeAndCut(c.make, c.bytes());
  }
}

}  // namespace
