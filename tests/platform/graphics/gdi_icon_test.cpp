// Icon handles: made from icon-resource images (DIB with AND mask, 32-bit DIB
// with alpha, PNG) and bitmaps, and drawn with DrawIconEx.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <vector>

#include "gdi_test_helpers.h"

using gditest::Argb;
using gditest::Dib;

namespace {

// Appends n raw bytes from p to the end of out, so headers, tables and rows land in the order they
// are put.
void Put(std::vector<uint8_t>& out, const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  out.insert(out.end(), b, b + n);
}

// The image of an icon resource: header with doubled height, colour table, XOR
// rows and AND rows, both bottom-up. Pixels are given top row first.
std::vector<uint8_t> IconImage(int w, int h, int bitCount, const std::vector<RGBQUAD>& table,
                               const std::vector<uint32_t>& pixels, const std::vector<int>& andBits) {
  std::vector<uint8_t> out;
  BITMAPINFOHEADER hd;
  hd.biWidth = w;
  hd.biHeight = 2 * h;
  hd.biBitCount = static_cast<WORD>(bitCount);
  hd.biClrUsed = static_cast<DWORD>(table.size());
  Put(out, &hd, sizeof(hd));
  // Each RGBQUAD entry takes 4 bytes. The 32-bit images pass an empty table, so nothing is written
  // between the header and the XOR rows.
  if (!table.empty()) Put(out, table.data(), table.size() * 4);
  // Each row is zero-filled to its stride before pixels are set, so any padding bytes past the
  // last pixel stay 0.
  size_t xorStride = static_cast<size_t>(DibRowBytes(w, bitCount)), andStride = static_cast<size_t>(DibRowBytes(w, 1));
  // Counting y down from h - 1 writes the bottom row first, because DIB rows are stored bottom-up
  // while pixels lists the top row first.
  for (int y = h - 1; y >= 0; --y) {
    std::vector<uint8_t> row(xorStride, 0);
    for (int x = 0; x < w; ++x) {
      uint32_t v = pixels[static_cast<size_t>(y * w + x)];
      // At 8 bits the value is one byte, a colour table index. Any other bit count copies four
      // bytes per pixel, so only 8 and 32 bits come out right.
      if (bitCount == 8) row[static_cast<size_t>(x)] = static_cast<uint8_t>(v);
      else std::memcpy(&row[static_cast<size_t>(4 * x)], &v, 4);
    }
    Put(out, row.data(), row.size());
  }
  // The AND rows follow all XOR rows in the same bottom-up order, indexed top-first like pixels.
  for (int y = h - 1; y >= 0; --y) {
    std::vector<uint8_t> row(andStride, 0);
    for (int x = 0; x < w; ++x)
      if (andBits[static_cast<size_t>(y * w + x)]) row[static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
    Put(out, row.data(), row.size());
  }
  return out;
}

// Encodes w x h pixels of 4 RGBA bytes each, top row first, into an in-memory PNG through libpng's
// simplified API. A row stride of 0 means rows are packed.
std::vector<uint8_t> PngImage(int w, int h, const std::vector<uint8_t>& rgba) {
  png_image image;
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(w);
  image.height = static_cast<png_uint_32>(h);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // The first call passes no buffer and only reports the size the PNG needs.
  EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr));
  std::vector<uint8_t> out(size);
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr));
  // The second call may write fewer bytes than the estimate; size then holds the real length.
  out.resize(size);
  return out;
}

constexpr uint32_t kBackground = Argb(0xFF, 0, 0, 200);

TEST(GdiIcon, ThirtyTwoBitAlphaImageBlendsOverTheBackground) {
  // Not premultiplied, as icon files store them.
  std::vector<uint32_t> px{Argb(255, 255, 0, 0), Argb(128, 0, 255, 0), Argb(0, 0, 0, 255), Argb(64, 255, 255, 255)};
  auto data = IconImage(2, 2, 32, {}, px, {0, 0, 0, 0});
  HICON icon = CreateIconFromResourceEx(data.data(), static_cast<DWORD>(data.size()), TRUE, 0x00030000, 0, 0, 0);
  ASSERT_NE(icon, nullptr);
  Dib d(3, 3, 32);
  d.Fill32(kBackground);
  ASSERT_TRUE(DrawIconEx(d.dc(), 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL));
  // dest = src * a + dest * (1 - a), channel by channel, rounded.
  EXPECT_EQ(d.Pixel32(0, 0), Argb(255, 255, 0, 0));
  // Green at alpha 128 gives 255 * 128 / 255 = 128; the background blue gives 200 * 127 / 255 =
  // 99.6, rounded to 100.
  EXPECT_EQ(d.Pixel32(1, 0), Argb(255, 0, 128, 100));
  EXPECT_EQ(d.Pixel32(0, 1), kBackground);
  // White at alpha 64 gives 64 in red and green; blue is 64 + 200 * 191 / 255 = 213.8, rounded to
  // 214.
  EXPECT_EQ(d.Pixel32(1, 1), Argb(255, 64, 64, 214));
  EXPECT_EQ(d.Pixel32(2, 2), kBackground);  // own size: 2x2
  DestroyIcon(icon);
}

TEST(GdiIcon, EightBitImageUsesItsAndMask) {
  std::vector<RGBQUAD> table{gditest::Quad(0, 0, 0), gditest::Quad(255, 0, 0), gditest::Quad(0, 255, 0)};
  // Indices top first: red, black, green, red. Mask bits 1 mark (1, 0) and (1, 1) transparent.
  auto data = IconImage(2, 2, 8, table, {1, 0, 2, 1}, {0, 1, 0, 1});
  HICON icon = CreateIconFromResourceEx(data.data(), static_cast<DWORD>(data.size()), TRUE, 0x00030000, 0, 0, 0);
  ASSERT_NE(icon, nullptr);
  Dib d(2, 2, 32);
  d.Fill32(Argb(0, 0, 0, 200));
  ASSERT_TRUE(DrawIconEx(d.dc(), 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL));
  EXPECT_EQ(d.Pixel32(0, 0), Argb(0, 255, 0, 0));      // opaque: the colour
  EXPECT_EQ(d.Pixel32(1, 0), Argb(0, 0, 0, 200));      // transparent black: the background
  EXPECT_EQ(d.Pixel32(0, 1), Argb(0, 0, 255, 0));
  // The background's (0, 0, 200) XOR red (255, 0, 0) gives (255, 0, 200).
  EXPECT_EQ(d.Pixel32(1, 1), Argb(0, 255, 0, 200));    // transparent colour: background XOR colour

  // The parts alone: the mask as black and white, the image as it is.
  Dib m(2, 2, 32), i(2, 2, 32);
  // The odd fill value shows that the mask draw overwrites every pixel rather than leaving any
  // untouched.
  m.Fill32(0x00123456);
  ASSERT_TRUE(DrawIconEx(m.dc(), 0, 0, icon, 0, 0, 0, nullptr, DI_MASK));
  // DI_MASK draws AND bit 0 as black and bit 1 as white.
  EXPECT_EQ(m.Pixel32(0, 0), 0x00000000u);
  EXPECT_EQ(m.Pixel32(1, 0), 0x00FFFFFFu);
  ASSERT_TRUE(DrawIconEx(i.dc(), 0, 0, icon, 0, 0, 0, nullptr, DI_IMAGE));
  // DI_IMAGE draws the XOR colour even where the mask says transparent.
  EXPECT_EQ(i.Pixel32(1, 1), Argb(0, 255, 0, 0));
  DestroyIcon(icon);
}

TEST(GdiIcon, PngImageDrawsWithItsAlpha) {
  // Two pixels: opaque red, then blue with alpha 0.
  auto png = PngImage(2, 1, {255, 0, 0, 255, 0, 0, 255, 0});
  HICON icon = CreateIconFromResourceEx(png.data(), static_cast<DWORD>(png.size()), TRUE, 0x00030000, 0, 0, 0);
  ASSERT_NE(icon, nullptr);
  Dib d(2, 1, 32);
  d.Fill32(kBackground);
  ASSERT_TRUE(DrawIconEx(d.dc(), 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL));
  EXPECT_EQ(d.Pixel32(0, 0), Argb(255, 255, 0, 0));
  EXPECT_EQ(d.Pixel32(1, 0), kBackground);
  ICONINFO info;
  ASSERT_TRUE(GetIconInfo(icon, &info));
  BITMAP bm;
  ASSERT_TRUE(GetObject(info.hbmColor, sizeof(bm), &bm));
  EXPECT_EQ(bm.bmWidth, 2);
  EXPECT_EQ(bm.bmBitsPixel, 32);
  ASSERT_TRUE(GetObject(info.hbmMask, sizeof(bm), &bm));
  EXPECT_EQ(bm.bmBitsPixel, 1);
  // Width 2 halved gives 1.
  EXPECT_EQ(info.xHotspot, 1u);  // an icon's hot spot is its centre
  // GetIconInfo hands back bitmaps that the caller must delete.
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  DestroyIcon(icon);
}

TEST(GdiIcon, SizeZeroMeansOwnSizeUnlessDefaultSizeIsAsked) {
  std::vector<uint32_t> px(4, Argb(255, 9, 9, 9));
  auto data = IconImage(2, 2, 32, {}, px, {0, 0, 0, 0});
  HICON icon = CreateIconFromResourceEx(data.data(), static_cast<DWORD>(data.size()), TRUE, 0x00030000, 0, 0, 0);
  ASSERT_NE(icon, nullptr);
  Dib d(40, 40, 32);
  d.Fill32(kBackground);
  // DI_DEFAULTSIZE draws at the default icon size, 32 x 32 here, so pixel 31 is painted and pixel
  // 32 is not.
  ASSERT_TRUE(DrawIconEx(d.dc(), 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL | DI_DEFAULTSIZE));
  EXPECT_EQ(d.Pixel32(31, 31), Argb(255, 9, 9, 9));
  EXPECT_EQ(d.Pixel32(32, 32), kBackground);
  Dib e(4, 4, 32);
  // e is never filled and stays 0. Drawn at (1, 1) in its own 2 x 2 size, the icon covers only
  // (1..2, 1..2), so (3, 3) is untouched.
  ASSERT_TRUE(DrawIconEx(e.dc(), 1, 1, icon, 0, 0, 0, nullptr, DI_NORMAL));
  EXPECT_EQ(e.Pixel32(2, 2), Argb(255, 9, 9, 9));
  EXPECT_EQ(e.Pixel32(3, 3), 0u);
  // Asked sizes stretch; a copy draws the same.
  HICON copy = CopyIcon(icon);
  // A 4 x 4 size stretches the icon over all of e, reaching (3, 3).
  ASSERT_TRUE(DrawIconEx(e.dc(), 0, 0, copy, 4, 4, 0, nullptr, DI_NORMAL));
  EXPECT_EQ(e.Pixel32(3, 3), Argb(255, 9, 9, 9));
  DestroyIcon(copy);
  DestroyIcon(icon);
  // The handle is already destroyed, so a second DestroyIcon fails.
  EXPECT_FALSE(DestroyIcon(icon));
}

TEST(GdiIcon, IconFromBitmapsAndCursorHotSpot) {
  Dib color(2, 1, 24), mask(2, 1, 1);
  SetPixel(color.dc(), 0, 0, RGB(1, 2, 3));
  // A white mask pixel sets the AND bit, making pixel 1 transparent; pixel 0 stays opaque with
  // colour (1, 2, 3).
  SetPixel(mask.dc(), 1, 0, RGB(255, 255, 255));
  ICONINFO ii;
  ii.fIcon = FALSE;
  ii.xHotspot = 1;
  ii.yHotspot = 0;
  ii.hbmMask = mask.bitmap();
  ii.hbmColor = color.bitmap();
  HICON cursor = CreateIconIndirect(&ii);
  ASSERT_NE(cursor, nullptr);
  ICONINFO out;
  ASSERT_TRUE(GetIconInfo(cursor, &out));
  EXPECT_EQ(out.fIcon, FALSE);
  EXPECT_EQ(out.xHotspot, 1u);
  Dib d(2, 1, 32);
  d.Fill32(0x00777777);
  // The 2 x 1 cursor is stretched to 32 x 32 from (0, 0), so (0, 0) takes opaque pixel 0.
  ASSERT_TRUE(DrawIcon(d.dc(), 0, 0, cursor));  // default size 32x32, stretched
  EXPECT_EQ(d.Pixel32(0, 0), Argb(0, 1, 2, 3));
  DeleteObject(out.hbmMask);
  DeleteObject(out.hbmColor);
  DestroyCursor(cursor);
}

// Malformed images give no icon.
TEST(GdiIcon, BadResourceImagesAreRefused) {
  std::vector<uint32_t> px(4, 0);
  // A valid 2 x 2 8-bit image with a one-entry table. Each case below changes or cuts one copy of
  // it.
  auto good = IconImage(2, 2, 8, {gditest::Quad(0, 0, 0)}, px, {0, 0, 0, 0});
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}});
  // 20 bytes is shorter than the 40-byte header.
  cases.push_back({"truncated_header", std::vector<uint8_t>(good.begin(), good.begin() + 20)});
  // 46 bytes is the header, the 4-byte table and 2 bytes of the XOR rows.
  cases.push_back({"truncated_bits", std::vector<uint8_t>(good.begin(), good.begin() + 46)});
  auto bad = good;
  bad[0] = 0;  // header size 0
  cases.push_back({"header_size_zero", bad});
  bad = good;
  // Byte 8 is the low byte of biHeight: 4 becomes 3, which cannot split into equal XOR and AND
  // halves.
  bad[8] = 3;  // odd doubled height
  cases.push_back({"odd_height", bad});
  bad = good;
  bad[4] = 0xFF;
  bad[5] = 0xFF;
  bad[6] = 0xFF;
  // Bytes 4 to 7 hold biWidth, little-endian: 0x7FFFFFFF.
  bad[7] = 0x7F;  // huge width
  cases.push_back({"huge_width", bad});
  bad = good;
  // Byte 14 is the low byte of biBitCount.
  bad[14] = 7;  // 7 bits per pixel
  cases.push_back({"bit_count", bad});
  auto png = PngImage(1, 1, {1, 2, 3, 4});
  cases.push_back({"truncated_png", std::vector<uint8_t>(png.begin(), png.begin() + 30)});
  for (const Case& c : cases) {
    HICON icon = CreateIconFromResourceEx(c.data.data(), static_cast<DWORD>(c.data.size()), TRUE, 0x00030000, 0, 0, 0);
    EXPECT_EQ(icon, nullptr) << c.name;
  }
  // The unchanged image still gives an icon, so each refusal above comes from its one change.
  HICON ok = CreateIconFromResourceEx(good.data(), static_cast<DWORD>(good.size()), TRUE, 0x00030000, 0, 0, 0);
  EXPECT_NE(ok, nullptr);
  DestroyIcon(ok);
}

// A 16-bit image with the plain header and its three masks after it (5-6-5
// here, not the 5-5-5 of plain 16-bit pixels): the colours come from those
// masks. The masks cut off by the resource's end give no icon.
TEST(GdiIcon, SixteenBitFieldsAfterThePlainHeaderGiveTheColours) {
  std::vector<uint8_t> data;
  BITMAPINFOHEADER hd;
  hd.biWidth = 2;
  // The doubled height of 2 means one XOR row and one AND row.
  hd.biHeight = 2;
  hd.biBitCount = 16;
  hd.biCompression = BI_BITFIELDS;
  Put(data, &hd, sizeof(hd));
  const DWORD masks[3] = {0xF800, 0x07E0, 0x001F};
  Put(data, masks, sizeof(masks));
  const uint16_t pixels[2] = {0xF800, 0x07E0};  // red, green
  Put(data, pixels, sizeof(pixels));
  const uint8_t andRow[4] = {0, 0, 0, 0};
  // The AND row's 2 bits, padded to 4 bytes, all 0: both pixels opaque.
  Put(data, andRow, sizeof(andRow));
  HICON icon = CreateIconFromResourceEx(data.data(), static_cast<DWORD>(data.size()), TRUE, 0x00030000, 0, 0, 0);
  ASSERT_NE(icon, nullptr);
  Dib d(2, 1, 32);
  d.Fill32(kBackground);
  ASSERT_TRUE(DrawIconEx(d.dc(), 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL));
  // Masking drops the top byte, so only the colour is compared.
  EXPECT_EQ(d.Pixel32(0, 0) & 0xFFFFFF, Argb(0, 255, 0, 0));
  EXPECT_EQ(d.Pixel32(1, 0) & 0xFFFFFF, Argb(0, 0, 255, 0));
  DestroyIcon(icon);
  // 40 bytes is the header alone, 44 holds one mask and 48 holds two; the third mask would end at
  // 52.
  for (size_t cut : {size_t{40}, size_t{44}, size_t{48}}) {
    const std::vector<uint8_t> shorter(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_EQ(CreateIconFromResourceEx(shorter.data(), static_cast<DWORD>(cut), TRUE, 0x00030000, 0, 0, 0), nullptr)
        << cut << " bytes";
  }
}

TEST(GdiIcon, OneBitImageMakesAMonochromeIcon) {
  // AND 1 with XOR 1 inverts the background; AND 0 with XOR 0 paints black.
  std::vector<RGBQUAD> table{gditest::Quad(0, 0, 0), gditest::Quad(255, 255, 255)};
  std::vector<uint8_t> data;
  BITMAPINFOHEADER hd;
  hd.biWidth = 2;
  hd.biHeight = 2;
  hd.biBitCount = 1;
  Put(data, &hd, sizeof(hd));
  Put(data, table.data(), 8);
  // 0x40 is the bit of x = 1 in the only row.
  uint8_t xorRow[4] = {0x40, 0, 0, 0};  // pixel 1 white
  uint8_t andRow[4] = {0x40, 0, 0, 0};  // pixel 1 transparent
  Put(data, xorRow, 4);
  Put(data, andRow, 4);
  HICON icon = CreateIconFromResourceEx(data.data(), static_cast<DWORD>(data.size()), TRUE, 0x00030000, 0, 0, 0);
  ASSERT_NE(icon, nullptr);
  ICONINFO info;
  ASSERT_TRUE(GetIconInfo(icon, &info));
  EXPECT_EQ(info.hbmColor, nullptr);
  BITMAP bm;
  ASSERT_TRUE(GetObject(info.hbmMask, sizeof(bm), &bm));
  EXPECT_EQ(bm.bmWidth, 2);
  // The mask bitmap stacks AND over XOR, so the single row of the icon gives a height of 2.
  EXPECT_EQ(bm.bmHeight, 2);  // AND above XOR
  DeleteObject(info.hbmMask);
  Dib d(2, 1, 32);
  d.Fill32(0x00102030);
  ASSERT_TRUE(DrawIconEx(d.dc(), 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL));
  EXPECT_EQ(d.Pixel32(0, 0), 0u);
  // Inverting 0x00102030 gives 0x00EFDFCF.
  EXPECT_EQ(d.Pixel32(1, 0), 0x00EFDFCFu);
  DestroyIcon(icon);
}

}  // namespace
