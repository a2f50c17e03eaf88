// The picture adapters: TIEGraphicBase and its subclasses through TPicture,
// failed loads that raise and keep the picture, the form-file data, the
// clipboard DIB, Assign from bitmaps, TTGAImage over the PNG picture and
// TTIFFImage, and their registration. Pillow judges the Targa pixels and
// reads the clipboard's DIB.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/ie_bitmap.h"
#include "imaging/formats/format_filters.h"
#include "imaging/io/file_formats.h"
#include "imaging/io/format_detect.h"
#include "imaging/io/ie_filters.h"
#include "imaging/io/image_lib_io.h"
#include "imaging/io/picture_adapters.h"
#include "platform/graphics/graphics_picture.h"
#include "platform/rtl/byte_order.h"
#include "platform/win/clipboard.h"
#include "platform/win/global_memory.h"
#include "tests/imaging/formats/filter_test_streams.h"
#include "tests/imaging/formats/format_test_util.h"
#include "tests/imaging/io/io_test_support.h"
#include "tests/support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

class PictureAdapters : public ::testing::Test {
protected:
  // Runs before each test, so every test starts with the format filters registered and with the
  // adapter classes registered by InitImageIO, which the last test checks, removes and puts back.
  void SetUp() override {
    RegisterFormatFilters();
    InitImageIO();
  }
  // A file of the gradient written by the component.
  std::string WriteFile(const std::string& name, TImageFileType type, bool alpha = false) {
    // Every picture this writes is 9 wide and 6 high, the size the tests below check after
    // loading. With alpha, the alpha rises by 28 a column, from 0 at x=0 to 224 at x=8, so it
    // stays within a byte.
    auto g = qvtest::Gradient(9, 6);
    if (alpha)
      for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 9; ++x) g->AlphaChannel()->SetPixel8(x, y, uint8_t(x * 28));
    auto io = TImageLibIO::CreateForBitmap(g.get());
    const std::string path = dir.File(name);
    io->SaveFile(path, type);
    // A failed save marks the test failed but still returns the path, so the load that follows
    // fails on a missing or bad file rather than passing.
    EXPECT_FALSE(io->Aborting());
    return path;
  }
  qvtest::FilterSlotsScope slots;
  qvtest::TempDir dir;
};

// Only GetEmpty and FileType are checked. Draw on a base picture that holds no pixels passes as
// long as it returns without raising.
TEST_F(PictureAdapters, AFreshPictureIsNotEmptyAndDrawsNothing) {
  TIEGraphicBase picture;
  EXPECT_FALSE(picture.GetEmpty());
  EXPECT_EQ(picture.FileType(), ioUnknown);
  EXPECT_EQ(TIEJ2KImage().FileType(), ioJ2K);
  EXPECT_EQ(TIEPSDImage().FileType(), ioPSD);
  TBitmap canvas;
  canvas.SetSize(4, 4);
  picture.Draw(canvas.Canvas(), TRect{0, 0, 4, 4});
}

TEST_F(PictureAdapters, EachClassLoadsAndSavesItsFormat) {
  struct Case {
    const char* file;
    TImageFileType type;
    // Builds a fresh picture of the class under test. It is called twice per case, once for the
    // first load and once for the reload of what was saved.
    std::function<std::unique_ptr<TIEGraphicBase>()> make;
  } cases[] = {
      {"a.png", ioPNG, [] { return std::make_unique<TIEPNGImage>(); }},
      {"a.bmp", ioBMP, [] { return std::make_unique<TIEBMPImage>(); }},
      {"a.tga", ioTGA, [] { return std::make_unique<TIETGAImage>(); }},
      {"a.pcx", ioPCX, [] { return std::make_unique<TIEPCXImage>(); }},
      {"a.ppm", ioPXM, [] { return std::make_unique<TIEPXMImage>(); }},
      {"a.gif", ioGIF, [] { return std::make_unique<TIEGIFImage>(); }},
      {"b.png", ioPNG, [] { return std::make_unique<TIEGraphicBase>(); }},  // by content
  };
  auto want = qvtest::Gradient(9, 6);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = WriteFile(c.file, c.type);
    auto picture = c.make();
    picture->LoadFromFile(path);
    ASSERT_EQ(picture->Width(), 9);
    ASSERT_EQ(picture->Height(), 6);
    // GIF and PCX are checked only for size against the source gradient. The round trip below
    // still compares them against what they loaded.
    if (c.type != ioGIF && c.type != ioPCX) {
      EXPECT_EQ(qvtest::Pixels(*picture->Bitmap()), qvtest::Pixels(*want));
    }
    TMemoryStream saved;
    picture->SaveToStream(saved);
    // SaveToStream leaves the position at the end, so the stream is rewound before a fresh
    // instance reads it back.
    saved.SetPosition(0);
    auto again = c.make();
    again->LoadFromStream(saved);
    EXPECT_EQ(qvtest::Pixels(*again->Bitmap()), qvtest::Pixels(*picture->Bitmap()));
  }
}

// Each picture first holds a black 3 x 2 bitmap. It then reads 100 bytes of 0x5A, which no format
// accepts. The size checks after the catch show that the old bitmap survived the refused load.
TEST_F(PictureAdapters, AFailedLoadRaisesAndKeepsThePicture) {
  struct Case {
    std::unique_ptr<TIEGraphicBase> picture;
    const char* text;
  };
  std::vector<Case> cases;
  cases.push_back({std::make_unique<TIEBMPImage>(), "Bitmap image is not valid"});
  cases.push_back({std::make_unique<TIETIFFImage>(), "TIFF image is not valid"});
  cases.push_back({std::make_unique<TIEJP2Image>(), "JPEG2000 image is not valid"});
  cases.push_back({std::make_unique<TIEPNGImage>(), "PNG image is not valid"});
  const Bytes junk(100, 0x5A);
  for (Case& c : cases) {
    SCOPED_TRACE(c.text);
    c.picture->Bitmap()->Allocate(3, 2, ie24RGB);
    c.picture->Bitmap()->Fill(0);
    TCustomMemoryStream s(junk.data(), int64_t(junk.size()));
    try {
      c.picture->LoadFromStream(s);
      // Reached only when LoadFromStream returns normally. An exception of another type escapes
      // the catch and fails the test.
      ADD_FAILURE() << "no exception";
    } catch (const EInvalidGraphic& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
    EXPECT_EQ(c.picture->Width(), 3);
    EXPECT_EQ(c.picture->Height(), 2);
  }
}

// WriteData puts a 4-byte little-endian length before the image bytes. Three extra bytes are
// appended so the test can show that ReadData stops at that length. If the stream holds N bytes,
// the length must read N - 4 - 3, and ReadData must leave the position at N - 3.
TEST_F(PictureAdapters, FormFileDataHoldsItsLengthAndNoMore) {
  TIEPNGImage picture;
  picture.LoadFromFile(WriteFile("d.png", ioPNG));
  TMemoryStream data;
  picture.WriteData(data);
  const Bytes tail = {1, 2, 3};
  data.WriteBuffer(tail.data(), 3);
  const Bytes bytes = qvtest::StreamBytes(data);
  EXPECT_EQ(int64_t(ReadLE32(bytes.data())), int64_t(bytes.size()) - 4 - 3);

  TIEPNGImage back;
  TCustomMemoryStream in(bytes.data(), int64_t(bytes.size()));
  back.ReadData(in);
  EXPECT_EQ(in.Position(), int64_t(bytes.size()) - 3);
  EXPECT_EQ(qvtest::Pixels(*back.Bitmap()), qvtest::Pixels(*picture.Bitmap()));

  // A stored length of 0 loads nothing.
  const Bytes zero = {0, 0, 0, 0};
  TCustomMemoryStream z(zero.data(), 4);
  back.ReadData(z);
  // The 9-wide picture loaded just before is still there, so a zero length leaves the picture as
  // it was.
  EXPECT_EQ(back.Width(), 9);
  // A length past the data is refused without reading on.
  Bytes cut = bytes;
  // After the 4-byte length, only 36 bytes remain, far fewer than the length claims. ReadData must
  // throw, and the picture keeps its 9 columns.
  cut.resize(40);
  TCustomMemoryStream c(cut.data(), int64_t(cut.size()));
  EXPECT_THROW(back.ReadData(c), EInvalidGraphic);
  EXPECT_EQ(back.Width(), 9);
}

TEST_F(PictureAdapters, AssignFromABitmapConvertsAnEightBitSource) {
  TBitmap eight;
  eight.SetPixelFormat(pf8bit);
  eight.SetSize(4, 3);
  TIEPNGImage picture;
  picture.Assign(&eight);
  // Assign changes the 8-bit source itself to 24 bits and gives the picture 24-bit RGB. A 1-bit
  // source is left as it is and maps to the 1-bit grey format.
  EXPECT_EQ(eight.PixelFormat(), pf24bit);
  EXPECT_EQ(picture.Bitmap()->PixelFormat(), ie24RGB);
  TBitmap one;
  one.SetPixelFormat(pf1bit);
  one.SetSize(5, 2);
  picture.Assign(&one);
  EXPECT_EQ(one.PixelFormat(), pf1bit);
  EXPECT_EQ(picture.Bitmap()->PixelFormat(), ie1g);
  TBitmap out;
  out.Assign(&picture);
  // The bitmap takes the last picture assigned, the 5 x 2 one.
  EXPECT_EQ(out.Width(), 5);
}

TEST_F(PictureAdapters, ClipboardTakesOnlyADIBAndGivesOneAt200Dpi) {
  TIEBMPImage picture;
  picture.Bitmap()->Allocate(10, 3, ie1g);
  picture.Bitmap()->Fill(0);
  // Sets columns 0, 3, 6 and 9 of row 1. The most significant bit comes first, so x=9 is bit 0x40
  // of byte 1. This gives the pattern 1001001001 that Pillow must print.
  for (int x = 0; x < 10; x += 3) picture.Bitmap()->ScanLine(1)[x / 8] |= uint8_t(0x80 >> (x % 8));
  // With CF_BITMAP and no handle the picture stays 10 wide, so a format other than CF_DIB is not
  // taken.
  picture.LoadFromClipboardFormat(CF_BITMAP, nullptr, nullptr);
  EXPECT_EQ(picture.Width(), 10);

  WORD format = 0;
  HANDLE data = nullptr;
  HPALETTE palette = nullptr;
  picture.SaveToClipboardFormat(format, data, palette);
  ASSERT_EQ(format, CF_DIB);
  ASSERT_NE(data, nullptr);
  // The block is copied out while locked. The handle itself stays with the test: it is read again
  // below and freed only after that.
  const auto* dib = static_cast<const uint8_t*>(GlobalLock(static_cast<HGLOBAL>(data)));
  const size_t size = GlobalSize(static_cast<HGLOBAL>(data));
  Bytes block(dib, dib + size);
  GlobalUnlock(static_cast<HGLOBAL>(data));
  // In a BITMAPINFOHEADER, biBitCount is at offset 14 and biXPelsPerMeter at offset 24. 200 /
  // 0.0254 gives 7874.
  EXPECT_EQ(ReadLE16(&block[14]), 1) << "1 bit a pixel";
  EXPECT_EQ(ReadLE32(&block[24]), 7874u) << "200 dots per inch as pixels per metre";

  TIEPNGImage back;
  // A different picture class reading the same handle must give the same pixels.
  back.LoadFromClipboardFormat(CF_DIB, data, nullptr);
  EXPECT_EQ(qvtest::Pixels(*back.Bitmap()), qvtest::Pixels(*picture.Bitmap()));
  GlobalFree(static_cast<HGLOBAL>(data));

  // Skipping here comes after the DIB has already been checked and freed.
  if (!qvtest::HavePython("PIL")) GTEST_SKIP() << qvtest::kToolMissing << "Pillow (the DIB was checked without it)";
  // Pillow reads the DIB behind a file header as a BMP.
  Bytes file = {'B', 'M'};
  qvtest::Le32(file, uint32_t(14 + block.size()));
  qvtest::Le32(file, 0);
  qvtest::Le32(file, 14 + 40 + 8);
  file.insert(file.end(), block.begin(), block.end());
  const std::string path = dir.File("clip.bmp");
  qvtest::WriteFileBytes(path, file);
  std::string out;
  ASSERT_EQ(qvtest::RunCommand("/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" + path +
                                   "'); print(im.mode, im.size, [round(v) for v in im.info['dpi']], "
                                   "''.join('1' if im.getpixel((x, 1)) else '0' for x in range(10)))\"",
                               &out),
            0);
  // Pillow must see mode "1", a 10 x 3 picture, 200 dpi both ways, and row 1 as set above.
  EXPECT_EQ(out, "1 (10, 3) [200, 200] 1001001001\n");
}

TEST_F(PictureAdapters, TargaPicturesOpenThroughTheRegistryWithPillowsPixels) {
  const std::string path = WriteFile("t.tga", ioTGA, true);
  TPicture picture;
  // TPicture picks its class from the ".tga" extension, so the cast below succeeds only if
  // InitImageIO registered TTGAImage.
  picture.LoadFromFile(path);
  auto* tga = dynamic_cast<TTGAImage*>(picture.Graphic());
  ASSERT_NE(tga, nullptr);
  ASSERT_EQ(tga->Width(), 9);
  ASSERT_TRUE(tga->HasAlphaData());
  const bool pillow = qvtest::HavePython("PIL");
  if (pillow) {
    std::string out;
    ASSERT_EQ(qvtest::RunCommand("/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" + path +
                                     "').convert('RGBA'); print(' '.join('%d,%d,%d,%d' % im.getpixel((x, y)) "
                                     "for y in range(6) for x in range(9)))\"",
                                 &out),
              0);
    TBitmap bitmap;
    TMemoryStream png;
    tga->SaveToStream(png);  // Targa of what the picture holds
    png.SetPosition(0);
    TIEBitmap back;
    auto io = TImageLibIO::CreateForBitmap(&back);
    io->LoadTGAStream(png);
    std::string ours;
    // Builds "r,g,b,a" per pixel, row by row and space-separated, the same order as the Python
    // join. The "\n" added below matches the newline from print.
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 9; ++x) {
        const TRGB c = back.GetPixelRGB(x, y);
        ours += (ours.empty() ? "" : " ") + std::to_string(c.r) + "," + std::to_string(c.g) + "," +
                std::to_string(c.b) + "," + std::to_string(back.GetAlpha(x, y));
      }
    EXPECT_EQ(ours + "\n", out);
  }
  // Saving writes what the picture holds now, not what was loaded.
  TBitmap other;
  other.SetPixelFormat(pf24bit);
  other.SetSize(2, 2);
  // After a 2 x 2 bitmap is assigned, saving must write 2 x 2, not the 9 x 6 file it came from.
  tga->Assign(&other);
  TMemoryStream saved;
  tga->SaveToStream(saved);
  saved.SetPosition(0);
  TTGAImage again;
  again.LoadFromStream(saved);
  EXPECT_EQ(again.Width(), 2);
  // The skip is left to the end so that the assignment check still runs without Pillow.
  if (!pillow) GTEST_SKIP() << qvtest::kToolMissing << "Pillow (the picture was checked without its pixels)";
}

// A plain little-endian RGB TIFF of w x h, one uncompressed strip.
Bytes PlainTiff(int w, int h) {
  // The layout is an 8-byte header pointing to the IFD at 8. The IFD is a 2-byte count, 9 entries
  // of 12 bytes, and a 4-byte next offset, which puts bitsAt at 122. The three 16-bit
  // BitsPerSample values take 6 bytes, so the strip starts at 128. For 9 x 6 the strip is 162
  // bytes, making a 290-byte file.
  Bytes b{'I', 'I', 42, 0, 8, 0, 0, 0};
  auto put16 = [&](int v) { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); };
  auto put32 = [&](uint32_t v) { put16(int(v & 0xFFFF)); put16(int(v >> 16)); };
  const int entries = 9;
  const uint32_t bitsAt = 8 + 2 + entries * 12 + 4, dataAt = bitsAt + 6;
  const uint32_t bytes = uint32_t(w) * h * 3;
  put16(entries);
  auto entry = [&](int tag, int type, uint32_t count, uint32_t value) {
    put16(tag);
    put16(type);
    put32(count);
    put32(value);
  };
  // The entries are in rising tag order, as TIFF requires. Type 3 is SHORT and type 4 is LONG. A
  // single SHORT sits in the low half of the value field, which little-endian put32 puts first.
  entry(256, 4, 1, uint32_t(w));
  entry(257, 4, 1, uint32_t(h));
  entry(258, 3, 3, bitsAt);
  entry(259, 3, 1, 1);
  entry(262, 3, 1, 2);
  entry(273, 4, 1, dataAt);
  entry(277, 3, 1, 3);
  entry(278, 4, 1, uint32_t(h));
  entry(279, 4, 1, bytes);
  // A next-IFD offset of 0 makes this the only page.
  put32(0);
  for (int i = 0; i < 3; ++i) put16(8);
  for (uint32_t i = 0; i < bytes; ++i) b.push_back(uint8_t(i * 7));
  return b;
}

TEST_F(PictureAdapters, TiffPicturesGoThroughTheLibrary) {
  TPicture picture;
  const std::string path = dir.File("x.tif");
  qvtest::WriteFileBytes(path, PlainTiff(9, 6));
  picture.LoadFromFile(path);
  auto* tiff = dynamic_cast<TTIFFImage*>(picture.Graphic());
  ASSERT_NE(tiff, nullptr);
  EXPECT_EQ(tiff->Width(), 9);
  EXPECT_EQ(tiff->Height(), 6);

  // A valid header whose IFD holds zero entries. Loading it must raise the TIFF text.
  qvtest::WriteFileBytes(path, Bytes{'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0});
  try {
    picture.LoadFromFile(path);
    ADD_FAILURE() << "no exception";
  } catch (const EInvalidGraphic& e) {
    EXPECT_STREQ(e.what(), "TIFF image is not valid");
  }
}

// A damaged picture raises the framework's text, and the rule the component
// refused it by stays beside it: RefusalOf gives the component's reason.
TEST_F(PictureAdapters, ADamagedPictureRaisesItsTextWithTheComponentsReason) {
  Bytes png = qvtest::ReadFileBytes(WriteFile("cut.png", ioPNG));
  png.resize(png.size() - 30);  // the image data cut, the end chunk gone
  Bytes tiff = PlainTiff(9, 6);
  // From 290 bytes this leaves 190. The strip needs 162 bytes from offset 128, but only 62 are
  // there.
  tiff.resize(tiff.size() - 100);  // the strip cut short
  struct Case {
    const char* name;
    const Bytes* bytes;
    TImageFileType type;
    std::function<std::unique_ptr<TGraphic>()> make;
    const char* text;
    const char* reason;
  } cases[] = {
      {"PNG", &png, ioPNG, [] { return std::make_unique<TIEPNGImage>(); }, "PNG image is not valid",
       "the data ends early"},
      {"TIFF adapter", &tiff, ioTIFF, [] { return std::make_unique<TTIFFImage>(); }, "TIFF image is not valid",
       "the data cannot fill the rows"},
      {"TIFF class", &tiff, ioTIFF, [] { return std::make_unique<TIETIFFImage>(); }, "TIFF image is not valid",
       "the data cannot fill the rows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // What the component says of the same bytes.
    TIEBitmap scratch;
    auto io = TImageLibIO::CreateForBitmap(&scratch);
    TCustomMemoryStream direct(c.bytes->data(), int64_t(c.bytes->size()));
    // The component reads the same bytes first, to learn its own refusal reason. The adapter's
    // exception must carry that reason beside the framework text.
    io->LoadStreamAsType(direct, c.type);
    ASSERT_TRUE(io->Aborting());
    ASSERT_TRUE(io->LastRefusal().Refused());
    const std::string reason = io->LastRefusal().Reason;
    EXPECT_EQ(reason, c.reason);

    std::unique_ptr<TGraphic> picture = c.make();
    TCustomMemoryStream s(c.bytes->data(), int64_t(c.bytes->size()));
    try {
      picture->LoadFromStream(s);
      ADD_FAILURE() << "no exception";
    } catch (const EInvalidGraphic& e) {
      EXPECT_EQ(e.Message(), c.text);
      EXPECT_EQ(RefusalOf(e), reason);
      // The reason must differ from the message, so RefusalOf cannot pass by returning the text.
      EXPECT_NE(RefusalOf(e), c.text);
    }
  }
}

// A save the component gives up (here the disk fills after 40 bytes) raises the
// framework's text with the component's reason beside it, as a failed load does.
TEST_F(PictureAdapters, AFailedSaveRaisesItsTextWithTheComponentsReason) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<TGraphic>()> make;
    const char* text;
  } cases[] = {
      {"PNG class", [] { return std::make_unique<TIEPNGImage>(); }, "Error on saving the picture"},
      {"TGA adapter", [] { return std::make_unique<TTGAImage>(); }, "Error on saving TGA image"},
      {"TIFF adapter", [] { return std::make_unique<TTIFFImage>(); }, "Error on saving TIFF image"},
  };
  const std::string png = WriteFile("g.png", ioPNG);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TGraphic> picture = c.make();
    // Classes derived from TIEGraphicBase load the PNG. The other adapters are given a 9 x 6
    // 24-bit bitmap through Assign instead.
    if (dynamic_cast<TIEGraphicBase*>(picture.get())) {
      picture->LoadFromFile(png);
    } else {
      TBitmap gradient;
      gradient.SetPixelFormat(pf24bit);
      gradient.SetSize(9, 6);
      picture->Assign(&gradient);
    }
    qvtest::TFullDiskStream full(40);
    try {
      picture->SaveToStream(full);
      ADD_FAILURE() << "no exception";
    } catch (const EInvalidGraphic& e) {
      EXPECT_EQ(e.Message(), c.text);
      EXPECT_NE(RefusalOf(e), c.text);
      // Every failed save must carry a reason of its own, not empty and not the framework text.
      EXPECT_FALSE(RefusalOf(e).empty());
    }
  }
}

TEST_F(PictureAdapters, RegisteredByStartUpAndRemovedByShutDown) {
  EXPECT_TRUE(FileFormatClass("tga") == TGraphicClass::Of<TTGAImage>());
  // The lookup matches extensions regardless of case, and both tif and tiff map to TTIFFImage.
  EXPECT_TRUE(FileFormatClass("TIF") == TGraphicClass::Of<TTIFFImage>());
  EXPECT_TRUE(FileFormatClass("tiff") == TGraphicClass::Of<TTIFFImage>());
  DoneImageIO();
  EXPECT_FALSE(FileFormatClass("tga"));
  EXPECT_FALSE(FileFormatClass("tif"));
  // Registers the adapter classes again, so the test ends with them registered as it began.
  InitImageIO();
  EXPECT_TRUE(FileFormatClass("tga") == TGraphicClass::Of<TTGAImage>());
}

}  // namespace
