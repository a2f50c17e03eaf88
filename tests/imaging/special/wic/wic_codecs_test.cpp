// The imaging component's everyday codecs: TIFF, GIF, JPEG, BMP, ICO and PNG
// read through it show what the library's own reads show, in either pixel
// format setting, and what it writes reads as the library's own writing does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/core/ie_bitmap.h"
#include "imaging/formats/format_filters.h"
#include "imaging/formats/jpeg_filter.h"
#include "imaging/formats/tiff/exif_io.h"
#include "imaging/io/jpeg_markers.h"
#include "imaging/io/image_lib_io.h"
#include "imaging/io/io_params.h"
#include "imaging/special/wic/wic_codec.h"
#include "platform/rtl/streams.h"
#include "tests/imaging/io/io_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One round-trip case: a trace name, the file type to save and read, the pixel format the source
// picture is built in, and whether the source gets an alpha channel.
struct TCase {
  const char* name;
  TImageFileType type;
  TIEBitmapFormat format;
  bool alpha;
};

// A small picture of the format with values in every row and column.
std::unique_ptr<TIEBitmap> Source(const TCase& c) {
  // Seven by five is too small to fill a byte per row in the bilevel case, so the last byte of
  // each 1-bit row is only partly used; a bilevel picture is cleared first because its pixels are
  // only ever ORed in.
  auto b = std::make_unique<TIEBitmap>(7, 5, c.format);
  if (c.format == ie1g) b->Fill(0);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) {
      // At the far corner x = 6 and y = 4, so r = 216, g = 240 and bl = 200: every channel stays
      // within a byte and no value wraps.
      const uint8_t r = uint8_t(x * 36), g = uint8_t(y * 60), bl = uint8_t((x + y) * 20);
      switch (c.format) {
        // A bilevel pixel is set where (x + y) % 3 == 0; for example x = 3, y = 0 ORs 0x80 >> 3 =
        // 0x10 into byte 0 of row 0.
        case ie1g:
          // Most significant bit first.
          if ((x + y) % 3 == 0) b->ScanLine(y)[x >> 3] |= uint8_t(0x80 >> (x & 7));
          break;
        // The largest grey is 6 * 30 + 4 * 7 = 208, so the cast does not wrap.
        case ie8g: b->SetPixel8(x, y, uint8_t(x * 30 + y * 7)); break;
        // The largest value is 6 * 9000 + 4 * 301 = 55204, below 65535, so the 16-bit range is
        // used widely without wrapping.
        case ie16g: b->SetPixel16(x, y, uint16_t(x * 9000 + y * 301)); break;
        // Indices run 0 to 5 only, matching the six palette entries set below.
        case ie8p: b->SetPixel8(x, y, uint8_t((x + 2 * y) % 6)); break;
        default: b->SetPixelRGB(x, y, TRGB{bl, g, r}); break;
      }
    }
  // The palette is filled after the pixels; index 5, for example, becomes 200, 50, 85.
  if (c.format == ie8p)
    for (int i = 0; i < 6; ++i) b->SetPaletteColor(i, TRGB{uint8_t(i * 40), uint8_t(200 - i * 30), uint8_t(i * 17)});
  // The alpha is x * 40 + y, so only pixel (0, 0) gets alpha 0 and shows as "clear"; the rest of
  // column 0 is nearly clear but still compared by colour.
  if (c.alpha)
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) b->SetAlpha(x, y, uint8_t(x * 40 + y));
  return b;
}

// Saves the picture with the library's own writer into memory and returns a copy of the bytes;
// gtest's ASSERT cannot be used in a function returning a value, so the abort check is only an
// EXPECT.
Bytes SavedByLibrary(TIEBitmap& b, TImageFileType type) {
  auto io = TImageLibIO::CreateForBitmap(&b);
  TMemoryStream s;
  io->SaveStream(s, type);
  EXPECT_FALSE(io->Aborting());
  const auto* p = static_cast<const uint8_t*>(s.Memory());
  return Bytes(p, p + s.Size());
}

void ReadByLibrary(const Bytes& f, TImageFileType type, bool native, TIEBitmap& out) {
  auto io = TImageLibIO::CreateForBitmap(&out);
  io->Params().NativePixelFormat = native;
  // The stream reads straight from f's storage, so f must stay alive and unchanged until the load
  // ends.
  TCustomMemoryStream s(f.data(), int64_t(f.size()));
  io->LoadStreamAsType(s, type);
  // In a void helper a failed ASSERT returns only from the helper, so the calling test goes on and
  // compares whatever was loaded.
  ASSERT_FALSE(io->Aborting());
}

// Colour and alpha of every pixel, as one text to compare; under alpha 0
// the colour does not matter.
std::string Shown(TIEBitmap& b) {
  // The size leads the text, so pictures of different sizes never compare equal.
  std::string s = std::to_string(b.Width()) + "x" + std::to_string(b.Height()) + "\n";
  for (int y = 0; y < b.Height(); ++y) {
    for (int x = 0; x < b.Width(); ++x) {
      if (b.HasAlphaChannel() && b.GetAlpha(x, y) == 0) {
        s += "clear ";
        continue;
      }
      const TRGB c = b.GetPixelAsRGB(x, y);
      s += std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
      // Alpha is added only when the bitmap has a channel, so a reader that drops or adds alpha
      // shows differently from the library.
      if (b.HasAlphaChannel()) s += "/" + std::to_string(b.GetAlpha(x, y));
      s += " ";
    }
    s += "\n";
  }
  return s;
}

const TCase kCases[] = {
    {"TIFF colour", ioTIFF, ie24RGB, false}, {"TIFF grey 16", ioTIFF, ie16g, false},
    {"TIFF bilevel", ioTIFF, ie1g, false},   {"GIF palette", ioGIF, ie8p, false},
    {"JPEG colour", ioJPEG, ie24RGB, false}, {"JPEG grey", ioJPEG, ie8g, false},
    {"BMP palette", ioBMP, ie8p, false},     {"BMP colour", ioBMP, ie24RGB, false},
    {"ICO with alpha", ioICO, ie24RGB, true}, {"PNG with alpha", ioPNG, ie24RGB, true},
    {"PNG grey", ioPNG, ie8g, false},        {"PNG palette", ioPNG, ie8p, false},
};

// For each case and each pixel format setting, the library writes a file; then the library's
// reader and the WIC reader both read it, and their pixels and widths must agree.
TEST(WICCodecs, ReadsShowWhatTheLibrarysReadsShow) {
  RegisterFormatFilters();
  qvtest::EnsureImageIO();
  for (const TCase& c : kCases)
    for (bool native : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (native ? " native" : " as colour"));
      auto source = Source(c);
      const Bytes file = SavedByLibrary(*source, c.type);
      TIEBitmap library;
      ReadByLibrary(file, c.type, native, library);
      TIEWICReader reader;
      TCustomMemoryStream s(file.data(), int64_t(file.size()));
      TProgressRecord progress;
      ASSERT_TRUE(reader.Open(s, c.type, &progress)) << (progress.Refusal ? progress.Refusal : "");
      TIEBitmap mine;
      TIOParamsVals params(nullptr);
      params.NativePixelFormat = native;
      // The return value is not checked; a failed read is caught through the progress record's
      // refusal below.
      reader.ReadFrame(0, &mine, &progress, &params);
      ASSERT_EQ(progress.Refusal, nullptr) << progress.Refusal;
      EXPECT_EQ(Shown(mine), Shown(library));
      EXPECT_EQ(params.Width, library.Width());
      EXPECT_EQ(reader.GetFrameWidth(), library.Width());
      // The pixel formats must match only when converting to colour; in native mode only the shown
      // pixels must agree.
      if (!native) {
        EXPECT_EQ(mine.PixelFormat(), library.PixelFormat());
      }
    }
}

// A 40 x 24 JPEG whose EXIF block carries a 6 x 4 thumbnail of one green
// (or no thumbnail).
Bytes JpegWithExifThumbnail(bool thumbnail) {
  TIOParamsVals exif(nullptr);
  exif.HasExifData = true;
  if (thumbnail) {
    exif.ExifThumbnail = std::make_unique<TIEBitmap>(6, 4, ie24RGB);
    exif.ExifThumbnail->Fill(0x1EC80A);
  }
  const Bytes block = BuildEXIFBlock(exif, true);
  TIOParamsVals params(nullptr);
  params.JpegMarkers = std::make_unique<TIEMarkerList>();
  // 0xE1 is the JPEG APP1 marker, where an EXIF block is stored.
  params.JpegMarkers->AddMarker(0xE1, block.data(), int64_t(block.size()));
  TIEBitmap picture(40, 24, ie24RGB);
  picture.Fill(0x336699);
  TMemoryStream out;
  TProgressRecord progress;
  WriteJpegStream(out, picture, params, progress);
  EXPECT_EQ(progress.Refusal, nullptr);
  const auto* p = static_cast<const uint8_t*>(out.Memory());
  return Bytes(p, p + out.Size());
}

// With the thumbnail flag a frame gives its thumbnail where it carries one (a
// JPEG's EXIF thumbnail), with the frame's own size as the full size; a frame
// without one, and a type without thumbnails, give the frame.
TEST(WICCodecs, TheThumbnailFlagReadsAJpegsExifThumbnail) {
  RegisterFormatFilters();
  qvtest::EnsureImageIO();
  struct TRun {
    const char* name;
    Bytes file;
    TImageFileType type;
    bool flag;
    int width, height;
  };
  // The PNG is 40 x 24 like the JPEGs, so every run expects the same stored and frame size.
  TIEBitmap png(40, 24, ie24RGB);
  png.Fill(0x336699);
  const TRun runs[] = {
      {"JPEG with a thumbnail, asked", JpegWithExifThumbnail(true), ioJPEG, true, 6, 4},
      {"JPEG with a thumbnail, not asked", JpegWithExifThumbnail(true), ioJPEG, false, 40, 24},
      {"JPEG without one, asked", JpegWithExifThumbnail(false), ioJPEG, true, 40, 24},
      {"PNG, asked", SavedByLibrary(png, ioPNG), ioPNG, true, 40, 24},
  };
  for (const TRun& r : runs) {
    SCOPED_TRACE(r.name);
    TIEWICReader reader;
    TCustomMemoryStream s(r.file.data(), int64_t(r.file.size()));
    TProgressRecord progress;
    ASSERT_TRUE(reader.Open(s, r.type, &progress));
    TIEBitmap mine;
    TIOParamsVals params(nullptr);
    params.GetThumbnail = r.flag;
    reader.ReadFrame(0, &mine, &progress, &params);
    ASSERT_EQ(progress.Refusal, nullptr) << progress.Refusal;
    EXPECT_EQ(mine.Width(), r.width);
    EXPECT_EQ(mine.Height(), r.height);
    // The Width and Height parameters follow the image actually returned, while the stored size
    // and the reader's frame size stay the full 40 x 24 in every run.
    EXPECT_EQ(params.Width, r.width);
    EXPECT_EQ(params.Height, r.height);
    EXPECT_EQ(params.StoredWidth, 40);
    EXPECT_EQ(params.StoredHeight, 24);
    EXPECT_EQ(reader.GetFrameWidth(), 40);
    EXPECT_EQ(reader.GetFrameHeight(), 24);
    // Only the thumbnail run checks colour; green must lie within 2 of 200.
    if (r.width == 6) {
      EXPECT_NEAR(int(mine.GetPixelRGB(3, 2).g), 200, 2);
    }
  }
}

TEST(WICCodecs, WritesReadAsTheLibrarysOwnWriting) {
  RegisterFormatFilters();
  qvtest::EnsureImageIO();
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.name);
    auto source = Source(c);
    TIEWICWriter writer;
    TMemoryStream out;
    TProgressRecord progress;
    // Opening an icon writer must fail, so the ICO case checks only that and goes on to the next
    // case.
    if (c.type == ioICO) {
      EXPECT_FALSE(writer.Open(out, c.type, &progress)) << "icons are read only";
      continue;
    }
    ASSERT_TRUE(writer.Open(out, c.type, &progress));
    ASSERT_TRUE(writer.WriteFrame(*source, nullptr, &progress)) << progress.Refusal;
    ASSERT_TRUE(writer.Close());
    const auto* p = static_cast<const uint8_t*>(out.Memory());
    TIEBitmap mine, library;
    // Both files are read back as colour with the library, so the check compares decoded pixels,
    // not encoded bytes, which two encoders may lay out differently.
    ReadByLibrary(Bytes(p, p + out.Size()), c.type, false, mine);
    ReadByLibrary(SavedByLibrary(*source, c.type), c.type, false, library);
    EXPECT_EQ(Shown(mine), Shown(library));
  }
  // A type without a codec still has none.
  TIEWICWriter writer;
  TMemoryStream out;
  // Called without a progress record; only the failure is checked.
  EXPECT_FALSE(writer.Open(out, 4));
}

}  // namespace
