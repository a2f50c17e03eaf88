// Every reader of the library takes a stream that gives fewer bytes a read
// than asked, as a pipe or a stream whose bytes are still coming gives them
// (the paste reads other programs' pictures so): a short read is no end of the
// data. Each picture read through such a stream, at most 1, 7 or 500 bytes a
// read, gives the verdict (read, or refused with the reason) and the pixels it
// gives from memory; so does each file cut short. A picture the paste reads
// as its bytes come is read from what came, not waited for past its end.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_bitmap_compare.h"
#include "imaging/core/ie_piece_stream.h"
#include "imaging/core/ie_proc.h"
#include "imaging/core/ie_raw_stream.h"
#include "imaging/core/ie_streams.h"
#include "imaging/formats/format_filters.h"
#include "imaging/io/format_detect.h"
#include "imaging/io/image_lib_io.h"
#include "imaging/io/io_params.h"
#include "imaging/io/picture_adapters.h"
#include "imaging/special/special_formats.h"
#include "hang_limit.h"
#include "io_test_support.h"
#include "platform/graphics/graphics_metafile.h"
#include "platform/graphics/graphics_canvas.h"
#include "platform/rtl/streams.h"
#include "test_support.h"
#include "tests/imaging/formats/filter_test_streams.h"
#include "tests/imaging/formats/format_test_util.h"
#include "tests/imaging/formats/gif_bytes.h"
#include "tests/imaging/formats/tiff/tiff_test_files.h"
#include "tests/imaging/special/dicom/dicom_test_util.h"
#include "tests/imaging/special/raw/raw_fixtures.h"
#include "tests/pictures/common/graphic_short_reads.h"

namespace {

using TBytes = std::vector<uint8_t>;
using qvtest::TShortReadStream;

// A picture of many colours, of a size no row length rounds.
std::unique_ptr<TIEBitmap> Shades() { return qvtest::Gradient(61, 47); }

// The picture as the library writes it in that format, after setup has
// chosen the writer's parameters and the picture's pixel format.
TBytes Written(TImageFileType type, const std::function<void(TIEBitmap&, TIOParamsVals&)>& setup = {}) {
  std::unique_ptr<TIEBitmap> picture = Shades();
  auto io = TImageLibIO::CreateForBitmap(picture.get());
  if (setup) setup(*picture, io->Params());
  TMemoryStream out;
  io->SaveStream(out, type);
  EXPECT_FALSE(io->Aborting()) << type << ": " << io->LastRefusal().Text();
  return qvtest::StreamBytes(out);
}

TBytes WithAlpha(TImageFileType type, const std::function<void(TIOParamsVals&)>& setup = {}) {
  return Written(type, [&](TIEBitmap& b, TIOParamsVals& p) {
    TIEBitmap* alpha = b.AlphaChannel();
    for (int y = 0; y < b.Height(); ++y)
      for (int x = 0; x < b.Width(); ++x) alpha->ScanLine(y)[x] = uint8_t(x * 4 + y);
    if (setup) setup(p);
  });
}

TBytes TwoPageTiff() {
  TBytes first(size_t(8 * 6 * 3)), second(size_t(5 * 9 * 3));
  for (size_t i = 0; i < first.size(); ++i) first[i] = uint8_t(i * 7);
  for (size_t i = 0; i < second.size(); ++i) second[i] = uint8_t(i * 13 + 5);
  return qvtest::BuildTiff({qvtest::SimplePage(8, 6, 8, 3, 2, 1, first, {{278, 4, {6}, {}}}),
                            qvtest::SimplePage(5, 9, 8, 3, 2, 1, second, {{278, 4, {9}, {}}})});
}

TBytes TwoFrameGif() {
  std::vector<uint8_t> table;
  for (int i = 0; i < 16; ++i) table.insert(table.end(), {uint8_t(i * 16), uint8_t(255 - i * 16), uint8_t(i * 5)});
  giftest::GifBytes g = giftest::HeaderWith(20, 14, table);
  for (int frame = 0; frame < 2; ++frame) {
    giftest::Control(g, 1, 10, -1);
    const int w = frame ? 11 : 20, h = frame ? 9 : 14;
    g.Raw({0x2C}).Word(frame ? 3 : 0).Word(frame ? 2 : 0).Word(w).Word(h).Raw({frame ? 0x40 : 0});
    std::vector<uint8_t> indices(size_t(w * h));
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = uint8_t((i * (frame + 3)) % 16);
    giftest::Pixels(g, 4, indices, w, h, frame == 1);
  }
  g.Raw({0x3B});
  return g.b;
}

// The rows as the raw pixel reader takes them by default: red, green, blue,
// rows one after the other.
TBytes RawPixels() {
  std::unique_ptr<TIEBitmap> picture = Shades();
  TBytes out;
  for (int y = 0; y < picture->Height(); ++y) {
    const uint8_t* row = picture->ScanLine(y);
    for (int x = 0; x < picture->Width(); ++x) out.insert(out.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
  }
  return out;
}

TBytes Cursor() {
  TBytes b = Written(ioICO);
  b[2] = 2;
  return b;
}

TBytes NativeDicom() {
  qvtest::TDicomWriter w("1.2.840.10008.1.2.1");
  TBytes pixels(size_t(23 * 17 * 3));
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 11);
  w.Picture(23, 17, 8, 8, "RGB", 3).Element(0x7FE0, 0x0010, "OB", pixels);
  return w.Data();
}

TBytes CameraRaw() {
  return rawtest::MrwFile(64, 48, [](int r, int c) { return (r * 61 + c * 97) % 4096; });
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
  return qvtest::StreamBytes(out);
}

TBytes Fixture(const std::string& name) { return qvtest::ReadFileBytes(std::string(QV_FIXTURES_DIR) + "/" + name); }

struct TReaderCase {
  const char* name;
  TImageFileType type;
  std::function<TBytes()> make;
  // What the reading component is told first (a page, the raw pixels' layout).
  std::function<void(TIEBitmap&, TIOParamsVals&)> prepare = {};
  // A file its reader refuses whole (the verdict is still to be the same).
  bool refused = false;
};

std::vector<TReaderCase> ReaderCases() {
  return {
      {"BMP 24-bit", ioBMP, [] { return Written(ioBMP); }},
      {"BMP 8-bit RLE", ioBMP,
       [] {
         return Written(ioBMP, [](TIEBitmap&, TIOParamsVals& p) {
           p.BitsPerSample = 8, p.SamplesPerPixel = 1, p.BmpCompression = 1;
         });
       }},
      {"BMP 4-bit RLE", ioBMP,
       [] {
         return Written(ioBMP, [](TIEBitmap&, TIOParamsVals& p) {
           p.BitsPerSample = 4, p.SamplesPerPixel = 1, p.BmpCompression = 1;
         });
       }},
      {"BMP 1-bit", ioBMP,
       [] { return Written(ioBMP, [](TIEBitmap&, TIOParamsVals& p) { p.BitsPerSample = 1, p.SamplesPerPixel = 1; }); }},
      {"BMP 32-bit with alpha", ioBMP, [] { return WithAlpha(ioBMP, [](TIOParamsVals& p) { p.BitsPerSample = 8, p.SamplesPerPixel = 4; }); },
       [](TIEBitmap&, TIOParamsVals& p) { p.BmpAlphaChannel = true; }},
      {"TIFF", ioTIFF, [] { return Written(ioTIFF); }},
      {"TIFF LZW", ioTIFF, [] { return Written(ioTIFF, [](TIEBitmap&, TIOParamsVals& p) { p.TiffCompression = itcLZW; }); }},
      {"TIFF PackBits", ioTIFF,
       [] { return Written(ioTIFF, [](TIEBitmap&, TIOParamsVals& p) { p.TiffCompression = itcPackBits; }); }},
      {"TIFF Deflate", ioTIFF,
       [] { return Written(ioTIFF, [](TIEBitmap&, TIOParamsVals& p) { p.TiffCompression = itcDeflate; }); }},
      {"TIFF JPEG", ioTIFF, [] { return Written(ioTIFF, [](TIEBitmap&, TIOParamsVals& p) { p.TiffCompression = itcJPEG; }); }},
      {"TIFF G4", ioTIFF,
       [] {
         return Written(ioTIFF, [](TIEBitmap& b, TIOParamsVals& p) {
           b.SetPixelFormat(ie1g);
           p.BitsPerSample = 1, p.SamplesPerPixel = 1, p.TiffCompression = itcG4Fax, p.TiffPhotometric = itpWhiteIsZero;
         });
       }},
      {"TIFF G3 2D", ioTIFF,
       [] {
         return Written(ioTIFF, [](TIEBitmap& b, TIOParamsVals& p) {
           b.SetPixelFormat(ie1g);
           p.BitsPerSample = 1, p.SamplesPerPixel = 1, p.TiffCompression = itcG3Fax2D, p.TiffPhotometric = itpWhiteIsZero;
         });
       }},
      {"TIFF with alpha", ioTIFF, [] { return WithAlpha(ioTIFF, [](TIOParamsVals& p) { p.SamplesPerPixel = 4; }); }},
      {"TIFF, second page", ioTIFF, TwoPageTiff, [](TIEBitmap&, TIOParamsVals& p) { p.TiffImageIndex = 1; }},
      {"GIF", ioGIF, [] { return Written(ioGIF); }},
      {"GIF interlaced", ioGIF, [] { return Written(ioGIF, [](TIEBitmap&, TIOParamsVals& p) { p.GifInterlaced = true; }); }},
      {"GIF, first frame", ioGIF, TwoFrameGif},
      {"GIF, second frame", ioGIF, TwoFrameGif, [](TIEBitmap&, TIOParamsVals& p) { p.GifImageIndex = 1; }},
      {"JPEG", ioJPEG, [] { return Written(ioJPEG); }},
      {"JPEG progressive", ioJPEG, [] { return Written(ioJPEG, [](TIEBitmap&, TIOParamsVals& p) { p.JpegProgressive = true; }); }},
      {"JPEG of 12-bit samples", ioJPEG, [] { return Fixture("jpeg/ramp12.jpg"); }, {}, true},
      {"PNG", ioPNG, [] { return Written(ioPNG); }},
      {"PNG interlaced", ioPNG, [] { return Written(ioPNG, [](TIEBitmap&, TIOParamsVals& p) { p.PngInterlaced = true; }); }},
      {"PNG with alpha", ioPNG, [] { return WithAlpha(ioPNG); }},
      {"PCX", ioPCX, [] { return Written(ioPCX); }},
      {"PCX uncompressed", ioPCX, [] { return Written(ioPCX, [](TIEBitmap&, TIOParamsVals& p) { p.PcxCompression = false; }); }},
      {"PCX 8-bit", ioPCX, [] { return Written(ioPCX, [](TIEBitmap&, TIOParamsVals& p) { p.BitsPerSample = 8, p.SamplesPerPixel = 1; }); }},
      {"DCX", ioDCX, [] { return Written(ioDCX); }},
      {"raw pixels", ioBMPRAW, RawPixels,
       [](TIEBitmap& b, TIOParamsVals&) { b.Allocate(61, 47, ie24RGB); }},
      {"ICO", ioICO, [] { return Written(ioICO); }},
      {"ICO with alpha", ioICO, [] { return WithAlpha(ioICO); }},
      {"CUR", ioCUR, Cursor},
      {"Targa", ioTGA, [] { return Written(ioTGA); }},
      {"Targa uncompressed", ioTGA, [] { return Written(ioTGA, [](TIEBitmap&, TIOParamsVals& p) { p.TgaCompressed = false; }); }},
      {"PPM", ioPXM, [] { return Written(ioPXM); }},
      {"PGM", ioPXM, [] { return Written(ioPXM, [](TIEBitmap&, TIOParamsVals& p) { p.BitsPerSample = 8, p.SamplesPerPixel = 1; }); }},
      {"PBM", ioPXM, [] { return Written(ioPXM, [](TIEBitmap&, TIOParamsVals& p) { p.BitsPerSample = 1, p.SamplesPerPixel = 1; }); }},
      {"PGM in text", ioPXM,
       [] {
         const std::string text = "P2\n# grey\n4 3\n255\n0 10 20 30\n40 50 60 70\n80 90 100 255\n";
         return TBytes(text.begin(), text.end());
       }},
      {"WBMP", ioWBMP, [] { return Written(ioWBMP); }},
      {"JPEG 2000", ioJP2, [] { return Written(ioJP2); }},
      {"JPEG 2000 code stream", ioJ2K, [] { return Written(ioJ2K); }},
      {"PSD", ioPSD, [] { return Written(ioPSD); }},
      {"PSD with alpha", ioPSD, [] { return WithAlpha(ioPSD); }},
      {"HD Photo", ioHDP, [] { return Written(ioHDP); }},
      {"HD Photo, alpha in a plane", ioHDP, [] { return Fixture("hdphoto/libjxr_planar_alpha.wdp"); }},
      {"DICOM", ioDICOM, NativeDicom},
      {"camera RAW", ioRAW, CameraRaw},
      {"Windows metafile", ioWMF, [] { return Metafile(false); }},
      {"enhanced metafile", ioEMF, [] { return Metafile(true); }},
  };
}

// What a read gave: whether it read, its reason when refused, its picture and
// the size its parameters tell.
struct TVerdict {
  bool read = false;
  std::string reason;
  TIEBitmap picture;
  int32_t width = 0, height = 0;
};

void ReadThrough(TStream& stream, const TReaderCase& c, TVerdict& v) {
  auto io = TImageLibIO::CreateForBitmap(&v.picture);
  if (c.prepare) c.prepare(v.picture, io->Params());
  io->LoadStreamAsType(stream, c.type);
  v.read = !io->Aborting();
  v.reason = io->LastRefusal().Reason ? io->LastRefusal().Reason : "";
  v.width = io->Params().Width, v.height = io->Params().Height;
}

// The header alone, as the paste reads it before the picture.
void ReadHeaderThrough(TStream& stream, const TReaderCase& c, TVerdict& v) {
  TIEBitmap scratch;
  auto io = TImageLibIO::CreateForBitmap(&scratch);
  if (c.prepare) c.prepare(scratch, io->Params());
  v.read = io->ReadParamsFromStreamAsType(stream, c.type) != ioUnknown;
  v.reason = io->LastRefusal().Reason ? io->LastRefusal().Reason : "";
  v.width = io->Params().Width, v.height = io->Params().Height;
}

void ExpectSameVerdict(TVerdict& fromMemory, TVerdict& shortReads, bool pixels) {
  EXPECT_EQ(shortReads.read, fromMemory.read);
  EXPECT_EQ(shortReads.reason, fromMemory.reason);
  EXPECT_EQ(shortReads.width, fromMemory.width);
  EXPECT_EQ(shortReads.height, fromMemory.height);
  if (pixels && fromMemory.read && shortReads.read) {
    EXPECT_TRUE(SameBitmaps(shortReads.picture, fromMemory.picture));
  }
}

// Each picture read, and its header read, through a stream of short reads as
// from memory; and the stream's format found from its first bytes alike.
void ExpectShortReadsReadAsMemory(const TReaderCase& c, const TBytes& bytes) {
  TVerdict memory, memoryHeader;
  {
    TIEMemStream s(bytes.data(), int64_t(bytes.size()));
    ReadThrough(s, c, memory);
  }
  {
    TIEMemStream s(bytes.data(), int64_t(bytes.size()));
    ReadHeaderThrough(s, c, memoryHeader);
  }
  TIEMemStream detected(bytes.data(), int64_t(bytes.size()));
  const TImageFileType found = DetectStreamFileType(detected);
  for (const int64_t most : {1, 7, 500}) {
    SCOPED_TRACE(std::to_string(most) + " bytes a read");
    {
      TShortReadStream s(bytes, most);
      TVerdict v;
      ReadThrough(s, c, v);
      ExpectSameVerdict(memory, v, true);
    }
    {
      TShortReadStream s(bytes, most);
      TVerdict v;
      ReadHeaderThrough(s, c, v);
      ExpectSameVerdict(memoryHeader, v, false);
    }
    TShortReadStream s(bytes, most);
    EXPECT_EQ(DetectStreamFileType(s), found);
  }
}

class ShortReads : public ::testing::Test {
public:
  void SetUp() override {
    qvtest::EnsureImageIO();
    RegisterFormatFilters();
    RegisterSpecialFormats();
  }
};

TEST_F(ShortReads, EveryReaderReadsAStreamOfShortReadsAsFromMemory) {
  for (const TReaderCase& c : ReaderCases()) {
    SCOPED_TRACE(c.name);
    const TBytes bytes = c.make();
    ASSERT_FALSE(bytes.empty());
    {
      // Each case is a picture its reader reads.
      TIEMemStream s(bytes.data(), int64_t(bytes.size()));
      TVerdict v;
      ReadThrough(s, c, v);
      ASSERT_EQ(v.read, !c.refused) << v.reason;
    }
    ExpectShortReadsReadAsMemory(c, bytes);
  }
}

// A file cut short fares through short reads as it fares from memory, read
// in part or refused with the same reason.
TEST_F(ShortReads, EveryReaderReadsAFileCutShortThroughShortReadsAsFromMemory) {
  for (const TReaderCase& c : ReaderCases()) {
    SCOPED_TRACE(c.name);
    const TBytes whole = c.make();
    ASSERT_GT(whole.size(), 1u);
    for (const size_t keep : {whole.size() / 5, whole.size() / 2, whole.size() - 1}) {
      SCOPED_TRACE("cut to " + std::to_string(keep) + " of " + std::to_string(whole.size()));
      ExpectShortReadsReadAsMemory(c, TBytes(whole.begin(), whole.begin() + long(keep)));
    }
  }
}

// A stream whose bytes are still coming, as the paste reads another
// program's picture, that gives at most 7 bytes a read.
class TTrickledPieces : public TIEPieceStream {
public:
  int64_t Read(void* buffer, int64_t count) override {
    return TIEPieceStream::Read(buffer, std::min<int64_t>(count, 7));
  }
};

// The readers the paste gives such a stream (the header read through a view
// of an unknown size, then the picture up to the end its structure tells)
// read a picture whose sender sent it whole, and maybe a few bytes more, and
// then nothing yet, from what came: the verdict from memory, without waiting
// for a byte after the picture (that would come only when the sender ends,
// here at the hang limit).
TEST_F(ShortReads, ThePastesReadersReadAPictureWhoseSenderThenSendsNothingFromWhatCame) {
  for (const TReaderCase& c : ReaderCases()) {
    if (c.type != ioBMP && c.type != ioTIFF && c.type != ioGIF && c.type != ioJPEG && c.type != ioPNG) continue;
    SCOPED_TRACE(c.name);
    const TBytes bytes = c.make();
    TIEPasteEnd endOf = c.type == ioPNG ? IEPasteEndPNG : nullptr;
    for (const TIEPasteFileReader& reader : IEPasteFileReaders)
      if (c.type != ioPNG && reader.Format == std::string("image/") + (c.type == ioBMP    ? "bmp"
                                                    : c.type == ioTIFF ? "tiff"
                                                    : c.type == ioGIF  ? "gif"
                                                                       : "jpeg"))
        endOf = reader.End;
    ASSERT_TRUE(endOf);
    for (const bool header : {true, false}) {
      TVerdict memory;
      TIEMemStream s(bytes.data(), int64_t(bytes.size()));
      header ? ReadHeaderThrough(s, c, memory) : ReadThrough(s, c, memory);
      for (const size_t more : {0, 3}) {
        SCOPED_TRACE(std::string(header ? "the header" : "the picture") + ", " + std::to_string(more) +
                     " bytes after it");
        TTrickledPieces pieces;
        pieces.Append(bytes.data(), bytes.size());
        const TBytes after(more, 0x20);
        pieces.Append(after.data(), after.size());
        TVerdict v;
        auto read = std::async(std::launch::async, [&] {
          if (header) {
            TIEUnsizedView view(pieces);
            ReadHeaderThrough(view, c, v);
            return;
          }
          int64_t end = 0;
          TIEUnsizedView view(pieces);
          EXPECT_TRUE(endOf(view, end)) << "its end told";
          pieces.SetEnd(end);
          pieces.Seek(0, soBeginning);
          ReadThrough(pieces, c, v);
        });
        const bool fromWhatCame = read.wait_for(qvtest::kHangLimit) == std::future_status::ready;
        pieces.End(true);  // lets a read still waiting go
        read.get();
        EXPECT_TRUE(fromWhatCame);
        ExpectSameVerdict(memory, v, !header);
      }
    }
  }
}

// The library's own raw form (the private clipboard format) reads through
// short reads the bitmap it reads from memory, alpha channel and all; a form
// cut short fares alike.
TEST_F(ShortReads, TheRawFormReadsAStreamOfShortReadsAsFromMemory) {
  std::unique_ptr<TIEBitmap> picture = Shades();
  picture->AlphaChannel()->Fill(77);
  TMemoryStream out;
  SaveRawToStream(*picture, out);
  const TBytes whole = qvtest::StreamBytes(out);
  for (const size_t keep : {whole.size(), whole.size() / 5, whole.size() / 2, whole.size() - 1}) {
    SCOPED_TRACE("the first " + std::to_string(keep) + " of " + std::to_string(whole.size()));
    const TBytes bytes(whole.begin(), whole.begin() + long(keep));
    TIEBitmap fromMemory;
    TIEMemStream memory(bytes.data(), int64_t(bytes.size()));
    const bool read = LoadRawFromStream(fromMemory, memory);
    if (keep == whole.size()) {
      ASSERT_TRUE(read);
    }
    for (const int64_t most : {1, 7, 500}) {
      SCOPED_TRACE(std::to_string(most) + " bytes a read");
      qvtest::TShortReadStream s(bytes, most);
      TIEBitmap got;
      EXPECT_EQ(LoadRawFromStream(got, s), read);
      if (read) {
        EXPECT_TRUE(SameBitmaps(got, fromMemory));
      }
    }
  }
}

// The framework's picture classes that read through the library.
TEST_F(ShortReads, ThePictureClassesOfTheLibraryReadAStreamOfShortReadsAsFromMemory) {
  const struct {
    const char* name;
    pictest::TMakeGraphic make;
    TImageFileType type;
  } cases[] = {
      {"any format, found by its content", [] { return std::make_unique<TIEGraphicBase>(); }, ioTIFF},
      {"BMP", [] { return std::make_unique<TIEBMPImage>(); }, ioBMP},
      {"Targa", [] { return std::make_unique<TTGAImage>(); }, ioTGA},
      {"TIFF", [] { return std::make_unique<TTIFFImage>(); }, ioTIFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pictest::ExpectGraphicLoadsShortReadsAsMemoryWholeAndCut(c.make, Written(c.type));
  }
}

}  // namespace
