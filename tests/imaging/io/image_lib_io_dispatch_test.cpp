/*
 * Exercises how TImageLibIO picks a writer or reader for a file, buffer or stream, and how it
 * frames headed streams, rewrites JPEG metadata before a save and squares resolution. It also
 * covers attaching views, image controls, picture links and acquired pictures. Every case runs on
 * the ImageLibIOTest fixture, whose stub filters count reads, record what writers were handed, and
 * can be switched to abort or throw. Several cases overwrite format descriptor slots with lambdas;
 * the fixture restores those slots between cases.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_streams.h"
#include "imaging/io/file_formats.h"
#include "imaging/io/io_params.h"
#include "imaging/io/jpeg_markers.h"
#include "io_fixture.h"

namespace {

using qvtest::Events;
using qvtest::ImageLibIOTest;
using qvtest::StubFilters;

// Which writer ran: each slot leaves its own mark in the file.
void MarkWriters(StubFilters& stub) {
  // For one tag, mark builds a writer that stores the tag as the stub's payload and then delegates
  // to the stub's Write, so the bytes in the saved file name the slot that ran. The tag points at
  // a string literal, so it outlives the lambdas.
  auto mark = [&stub](const char* tag) {
    return [&stub, tag](TStream& s, TIEBitmap& b, TIOParamsVals&, TProgressRecord& pr) {
      stub.payload = tag;
      stub.Write(s, b, nullptr, pr);
    };
  };
  // Only these six formats are rewired, so a row that expects one of these tags proves that this
  // format's descriptor was chosen.
  for (auto [code, tag] : {std::pair{ioTIFF, "TIFF"}, std::pair{ioJPEG, "JPEG"}, std::pair{ioPCX, "PCX"},
                           std::pair{ioTGA, "TGA"}, std::pair{ioPNG, "PNG"}, std::pair{ioGIF, "GIF"}}) {
    auto write = mark(tag);
    // The descriptor slot takes a single argument struct; this adapter unpacks it into the four
    // separate arguments the marking writer takes.
    FindFormatDescriptor(code)->Write = [write](TIEFormatWriteArgs& a) {
      write(a.Stream, a.Bitmap, a.Params, a.Progress);
    };
  }
}

TEST_F(ImageLibIOTest, SaveFileChoosesByExtensionAndTypeInOrder) {
  MarkWriters(stub);
  io.IEBitmap()->Allocate(2, 2, ie24RGB);
  // The order of tests is mixed: a.jpg with type 2 (GIF) still runs JPEG, yet a.tif with type 3
  // runs JPEG rather than TIFF. So the .jpg suffix is tested before the type and the .tif suffix
  // after it. An unknown suffix falls back to the type (a.qqq with 2 gives GIF) and fails when
  // none is given.
  const struct {
    const char* file;
    TImageFileType type;
    const char* writer;  // nullptr: fails and creates nothing
  } cases[] = {
      {"a.jpg", 2, "JPEG"},     // the earlier extension test wins over the type
      {"a.gif", -1, "GIF"},     {"a.qqq", 2, "GIF"},  {"a.qqq", -1, nullptr}, {"a.cur", -1, nullptr},
      {"a.PNG", -1, "PNG"},     {"a.tif", 3, "JPEG"}, {"a.win", -1, "TGA"},
      {"a.pix", -1, "TGA"},     // a built-in suffix without a rule runs its format's writer
      {"a.xif", -1, "TIFF"},    {"a.raw", 21, nullptr}, {"a.iev", -1, nullptr}, {"a.lyr", -1, nullptr},
      {"a.all", -1, nullptr},   {"a.dcm", -1, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.type));
    // Removing the file first keeps an earlier run's output from passing a row and makes the
    // "nothing created" check meaningful.
    std::filesystem::remove(dir.File(c.file));
    io.SaveFile(File(c.file), c.type);
    if (c.writer != nullptr) {
      EXPECT_FALSE(io.Aborting());
      EXPECT_EQ(Content(c.file), c.writer);
    } else {
      EXPECT_TRUE(io.Aborting());
      EXPECT_FALSE(std::filesystem::exists(dir.File(c.file)));
    }
  }
  // The last failing row leaves Aborting set, so it is cleared before showing that an empty name
  // leaves it false.
  io.SetAborting(false);
  io.SaveFile(std::string(), 2);  // an empty name does nothing at all
  EXPECT_FALSE(io.Aborting());
}

TEST_F(ImageLibIOTest, SaveFileHandsLayerFilesToTheView) {
  // With an image-kind view attached, a .lyr save is handed to the view with the full path, and a
  // .all save throws EInvalidCast.
  qvtest::FakeView view(ievkImageView);
  io.SetAttachedImageLib(&view);
  io.SaveFile(File("x.lyr"), -1);
  EXPECT_EQ(view.savedLayers, dir.File("x.lyr"));
  EXPECT_THROW(io.SaveFile(File("x.all"), -1), EInvalidCast);
  // Detaches the view before the local view object is destroyed.
  io.SetAttachedImageLib(nullptr);
}

TEST_F(ImageLibIOTest, LoadFileDispatch) {
  Touch("a.jpg");
  Touch("a.win");
  Touch("a.zzz");
  Touch("a.ps");
  const struct {
    const char* file;
    TImageFileType type;
    bool aborts;
    TImageFileType fileType;
  } cases[] = {
      {"a.jpg", -1, false, ioJPEG}, {"a.win", -1, false, ioTGA},   {"a.zzz", -1, true, ioUnknown},
      {"a.zzz", ioPNG, false, ioPNG}, {"a.ps", -1, true, ioUnknown}, {"a.avi", -1, true, ioUnknown},
      {"a.mpg", -1, true, ioUnknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // FileType is reset so that each row checks only what its own load set; every row, whether it
    // aborts or succeeds, raises exactly one finish notification.
    io.Params().FileType = ioUnknown;
    events.list.clear();
    io.LoadFile(File(c.file), c.type);
    EXPECT_EQ(io.Aborting(), c.aborts);
    EXPECT_EQ(io.Params().FileType, c.fileType);
    EXPECT_EQ(events.Finishes(), 1);
  }
  // Addresses go to the URL loader; no file is opened (nothing listens on port 1).
  const int reads = stub.reads;
  // The load aborts and the stub's read count does not move, which shows that no format reader
  // ran.
  io.LoadFile(std::string("HTTPS://127.0.0.1:1/a.png"));
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(stub.reads, reads);
  // No bitmap: nothing at all.
  io.AttachBitmap(nullptr);
  events.list.clear();
  io.LoadFile(File("a.jpg"));
  EXPECT_TRUE(events.list.empty());
}

TEST_F(ImageLibIOTest, LoadStreamAndBuffers) {
  events.list.clear();
  // Null data aborts without raising any events.
  io.LoadBuffer(nullptr, 10, 0);
  EXPECT_TRUE(io.Aborting());
  EXPECT_TRUE(events.list.empty());

  const char gif[] = "GIF89a..........";
  // sizeof counts the terminating NUL, so 17 bytes are passed. A type of 0 lets the signature
  // decide, and ioPNG on the next call overrides what detection would find.
  io.LoadBuffer(gif, sizeof gif, 0);
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(io.Params().FileType, ioGIF);
  io.LoadBuffer(gif, sizeof gif, ioPNG);
  EXPECT_EQ(io.Params().FileType, ioPNG);

  // A RIFF container of the AVI form is recognised and refused, with no events raised.
  const char avi[] = "RIFF\x10\0\0\0AVI LIST....";
  TIEMemStream aviStream(avi, sizeof avi);
  events.list.clear();
  io.LoadStream(aviStream);
  EXPECT_TRUE(io.Aborting());
  EXPECT_TRUE(events.list.empty());

  // The position is where detection found it.
  TMemoryStream s;
  s.WriteBuffer("junk", 4);
  s.WriteBuffer(gif, sizeof gif);
  s.SetPosition(4);
  int64_t seenAt = -1;
  // The replacement GIF reader records the stream position on entry and then hands off to the
  // stub, so the load still completes. A reading of 4, not 0, shows that detection puts the stream
  // back where it started, past the junk.
  FindFormatDescriptor(ioGIF)->Read = [&](TIEFormatReadArgs& a) {
    seenAt = a.Stream.Position();
    stub.Read(a.Bitmap, a.Params, a.Progress, nullptr, false);
  };
  io.LoadStream(s);
  EXPECT_EQ(seenAt, 4);
}

TEST_F(ImageLibIOTest, ReadParamsNeverRaise) {
  const char gif[] = "GIF89a..........";
  // The return value is the detected type, and lastParamsOnly shows the reader ran in
  // parameters-only mode.
  EXPECT_EQ(io.ReadParamsFromBuffer(gif, sizeof gif, 0), ioGIF);
  EXPECT_TRUE(stub.lastParamsOnly);
  EXPECT_EQ(io.IEBitmap()->Width(), 0);  // the working picture is not touched
  // Every failure returns ioUnknown instead of raising: a missing file, a filter that throws and a
  // filter that aborts.
  EXPECT_EQ(io.ReadParamsFromFile(File("missing.gif")), ioUnknown);
  stub.mode = StubFilters::Throw;
  EXPECT_EQ(io.ReadParamsFromBuffer(gif, sizeof gif, 0), ioUnknown);
  stub.mode = StubFilters::Abort;
  Touch("p.gif", "GIF89a..........");
  EXPECT_EQ(io.ReadParamsFromFileAsType(File("p.gif"), ioGIF), ioUnknown);
  // Even a failed read records the file name in the parameters.
  EXPECT_EQ(io.Params().FileName, File("p.gif"));
  stub.mode = StubFilters::Succeed;
  EXPECT_EQ(io.ReadParamsFromFileAsType(File("p.gif"), ioGIF), ioGIF);
  EXPECT_EQ(io.Params().Width, stub.width);
}

TEST_F(ImageLibIOTest, SeekPage) {
  Touch("m.tif");
  // Loading through the TIFF loader first gives SeekPage a file name and format to reload from.
  io.LoadTIFFFile(File("m.tif"));
  io.Params().SetImageCount(3);
  io.Params().SetImageIndex(2);
  const int reads = stub.reads;
  // With index 2 of 3, kind 2 returns 2 without a read, while kind 1 moves to 1, reloads once and
  // also sets the GIF page index.
  EXPECT_EQ(io.SeekPage(2, ""), 2);  // already the last page: nothing reloaded
  EXPECT_EQ(stub.reads, reads);
  EXPECT_EQ(io.SeekPage(1, ""), 1);
  EXPECT_EQ(stub.reads, reads + 1);
  EXPECT_EQ(io.Params().GifImageIndex, 1);
  // No page counted: the last and the next page are the first, and nothing
  // moves below it.
  io.Params().SetImageCount(0);
  io.Params().SetImageIndex(0);
  // With a count of 0, every kind returns 0 and leaves both indexes at 0 without a read.
  for (int kind : {1, 2, 3}) {
    EXPECT_EQ(io.SeekPage(kind, ""), 0) << kind;
    EXPECT_EQ(io.Params().ImageIndex, 0) << kind;
    EXPECT_EQ(io.Params().IcoImageIndex, 0) << kind;
  }
  EXPECT_EQ(stub.reads, reads + 1);  // still on the page it was
}

// ---- stream headers ----

TEST_F(ImageLibIOTest, HeadedJPEGStreamsReadBackToBack) {
  io.IEBitmap()->Allocate(2, 2, ie24RGB);
  // With StreamHeaders on, each save writes a 12-byte header before the writer's output. Seven is
  // the length of the stub's "PAYLOAD", so two saves come to 38 bytes.
  io.StreamHeaders = true;
  TMemoryStream s;
  io.SaveJPEGStream(s);
  io.SaveJPEGStream(s);
  ASSERT_EQ(s.Size(), 2 * (12 + 7));
  const uint8_t* m = reinterpret_cast<const uint8_t*>(s.Memory());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m), 4), "JFIF");
  // The payload length sits in the four bytes from offset 8, low byte first, as the PCX header
  // further down also shows.
  EXPECT_EQ(m[8], 7);
  // The loader honours the header even with StreamHeaders off and stops at the record's end, 19
  // and then 38, so records can be read back to back.
  io.StreamHeaders = false;
  s.SetPosition(0);
  io.LoadJPEGStream(s);
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(s.Position(), 19);
  io.LoadJPEGStream(s);
  EXPECT_EQ(s.Position(), 38);
}

TEST_F(ImageLibIOTest, FailedHeadedWritesKeepThePlaceholder) {
  io.IEBitmap()->Allocate(2, 2, ie24RGB);
  io.StreamHeaders = true;
  stub.mode = StubFilters::Abort;
  // The header is reserved as twelve zero bytes before the writer runs and is left zeroed when the
  // writer aborts, for each of the three formats.
  for (auto save : {&TImageLibIO::SavePCXStream, &TImageLibIO::SaveTIFFStream, &TImageLibIO::SaveJPEGStream}) {
    TMemoryStream s;
    (io.*save)(s);
    EXPECT_TRUE(io.Aborting());
    ASSERT_GE(s.Size(), 12);
    EXPECT_EQ(std::vector<uint8_t>(reinterpret_cast<uint8_t*>(s.Memory()), reinterpret_cast<uint8_t*>(s.Memory()) + 12),
              std::vector<uint8_t>(12, 0));
  }
  stub.mode = StubFilters::Succeed;
  TMemoryStream s;
  // Twenty zero bytes carry no header tag; with StreamHeaders still on, both loads abort and the
  // reader is never called.
  s.WriteBuffer(std::vector<uint8_t>(20, 0).data(), 20);
  s.SetPosition(0);
  const int reads = stub.reads;
  io.LoadPCXStream(s);
  EXPECT_TRUE(io.Aborting());
  s.SetPosition(0);
  io.LoadTIFFStream(s);
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(stub.reads, reads);
}

TEST_F(ImageLibIOTest, PCXHeaderFormsAndLengthBound) {
  io.StreamHeaders = true;
  TMemoryStream s;
  // "PCX2" with a length far beyond the data: the reader gets what is there.
  const uint8_t head[12] = {'P', 'C', 'X', '2', 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F};
  s.WriteBuffer(head, 12);
  s.WriteBuffer("0123456789", 10);
  s.SetPosition(0);
  io.LoadPCXStream(s);
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(stub.pcxLength, 10);
  EXPECT_EQ(s.Position(), 22);
  // The older four-byte form runs to the end.
  TMemoryStream old;
  // The four-byte "PCX\0" form has no length, so the reader is given all 16 remaining bytes.
  old.WriteBuffer("PCX\0", 4);
  old.WriteBuffer("0123456789abcdef", 16);
  old.SetPosition(0);
  io.LoadPCXStream(old);
  EXPECT_EQ(stub.pcxLength, 16);
}

TEST_F(ImageLibIOTest, DCXStreamIsTruncatedWhereItStarts) {
  io.IEBitmap()->Allocate(2, 2, ie24RGB);
  TMemoryStream s;
  s.WriteBuffer("keep", 4);
  s.WriteBuffer("an older DCX that was longer", 28);
  s.SetPosition(4);
  // The save writes from position 4 and cuts the stream there, so the 28 stale bytes vanish and
  // only "keep" plus "PAYLOAD" remains.
  io.SaveDCXStream(s);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Memory()), size_t(s.Size())), "keepPAYLOAD");
}

TEST_F(ImageLibIOTest, IconSizesUpToTheFirstEmptyEntry) {
  // The save passes IcoSizes only up to the first entry with zero width, so the 16×16 entry after
  // the gap is dropped. Zeroing just the first width, with its height still 48, yields an empty
  // list.
  io.IEBitmap()->Allocate(2, 2, ie24RGB);
  TIOParamsVals& p = io.Params();
  p.IcoSizes[0] = {48, 48};
  p.IcoSizes[1] = {32, 32};
  p.IcoSizes[2] = {0, 0};
  p.IcoSizes[3] = {16, 16};
  TMemoryStream s;
  io.SaveICOStream(s);
  EXPECT_EQ(stub.icoSizes, (std::vector<std::pair<int, int>>{{48, 48}, {32, 32}}));
  p.IcoSizes[0].Width = 0;
  io.SaveICOStream(s);
  EXPECT_TRUE(stub.icoSizes.empty());
}

// ---- JPEG metadata before a save ----

std::vector<uint8_t> ResolutionResource(uint8_t nameLength) {
  // Builds an APP13 payload: the NUL-ended signature, an 8BIM resource with the id bytes shown, a
  // length byte and that many name bytes, and a pad byte when length byte plus name is odd. Then
  // comes a four-byte big-endian size of 16 and 16 filler bytes of 0xAA. For example, nameLength 0
  // gives one odd byte and gets a pad, while nameLength 3 gives four bytes and none.
  std::vector<uint8_t> r = {'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0', 0,
                            '8', 'B', 'I', 'M', 0x03, 0xED, nameLength};
  for (int i = 0; i < nameLength; ++i) r.push_back('n');
  if ((1 + nameLength) % 2 != 0) r.push_back(0);
  for (uint8_t b : {0, 0, 0, 16}) r.push_back(b);
  for (int i = 0; i < 16; ++i) r.push_back(0xAA);
  return r;
}

TEST_F(ImageLibIOTest, PhotoshopResolutionIsRewritten) {
  for (uint8_t nameLength : {0, 3}) {
    TIOParamsVals& p = io.Params();
    p.JpegMarkers->Clear();
    std::vector<uint8_t> r = ResolutionResource(nameLength);
    p.JpegMarkers->AddMarker(0xED, r.data(), int64_t(r.size()));
    p.SetDpiX(300);
    p.SetDpiY(72);
    // The 16 data bytes are overwritten with the horizontal 300 (0x012C) and the vertical 72
    // (0x48), each a big-endian 16-bit value followed by 0 0 0 1 0 1. Running with both name
    // lengths shows that the name and its padding are skipped correctly.
    io.UpdateJPEGResolutionResource();
    const uint8_t* d = p.JpegMarkers->MarkerData(0);
    // The data block is always the last 16 bytes of the resource built above.
    const size_t at = r.size() - 16;
    EXPECT_EQ(std::vector<uint8_t>(d + at, d + at + 16),
              (std::vector<uint8_t>{0x01, 0x2C, 0, 0, 0, 1, 0, 1, 0x00, 0x48, 0, 0, 0, 1, 0, 1}));
  }
  // A name that runs past the payload, or a data block cut short: nothing changes.
  for (auto cut : {std::vector<uint8_t>{'8', 'B', 'I', 'M', 0x03, 0xED, 200, 'x'}, ResolutionResource(0)}) {
    // The first case declares a 200-byte name with one byte present; the second is a whole
    // resource missing its last data byte. Only vectors longer than 20 bytes are cut, and both
    // must be left exactly as they were.
    if (cut.size() > 20) cut.resize(cut.size() - 1);
    io.Params().JpegMarkers->Clear();
    io.Params().JpegMarkers->AddMarker(0xED, cut.data(), int64_t(cut.size()));
    io.UpdateJPEGResolutionResource();
    const uint8_t* d = io.Params().JpegMarkers->MarkerData(0);
    EXPECT_EQ(std::vector<uint8_t>(d, d + cut.size()), cut);
  }
}

TEST_F(ImageLibIOTest, JPEGSaveRebuildsIPTCAndXMPAndKeepsExif) {
  // Nothing to build the EXIF marker with, though a case before may have
  // installed the formats' builder (the fixture puts the slots back).
  IEFilters().RebuildEXIFMarker = nullptr;
  io.IEBitmap()->Allocate(2, 2, ie24RGB);
  TIOParamsVals& p = io.Params();
  // The explicit lengths of 14 and 29 are needed because these literals contain NUL bytes, where a
  // plain C-string constructor would stop.
  const std::string exif("Exif\0\0MM\0*rest", 14);
  const std::string xmp = std::string("http://ns.adobe.com/xap/1.0/\0", 29) + "<old/>";
  p.JpegMarkers->AddMarker(0xE1, exif.data(), int64_t(exif.size()));
  p.JpegMarkers->AddMarker(0xE1, xmp.data(), int64_t(xmp.size()));
  p.HasExifData = true;
  p.XmpPacket = "<new/>";
  p.IptcInfo->AddItem(2, 120, 7, "caption");
  TMemoryStream s;
  io.SaveJPEGStream(s);
  TIEMarkerList& m = *p.JpegMarkers;
  // After the save the markers are EXIF, a newly built IPTC (0xED) and the XMP rebuilt with the
  // new packet, in that order.
  ASSERT_EQ(m.Count(), 3);
  // EXIF passes as it came while nothing can build it.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.MarkerData(0)), size_t(m.MarkerLength(0))), exif);
  EXPECT_EQ(m.MarkerType(1), 0xED);
  TIEIPTCInfoList back;
  ASSERT_TRUE(back.LoadFromBuffer(m.MarkerData(1), m.MarkerLength(1)));
  EXPECT_EQ(back.ItemData(0), (std::vector<uint8_t>{'c', 'a', 'p', 't', 'i', 'o', 'n'}));
  // The packet follows the 29-byte namespace header, so the check reads from offset 29.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.MarkerData(2)) + 29, 6), "<new/>");
  // An emptied IPTC list removes the marker.
  p.IptcInfo->Clear();
  io.SaveJPEGStream(s);
  EXPECT_EQ(m.IndexOfType(0xED), -1);
}

// ---- resolution ----

TEST_F(ImageLibIOTest, AutoAdjustDPIMakesSquarePixels) {
  // The stub reads 100×60 at 72×100 dpi. The vertical axis is denser, so the height scales by
  // 72/100: 60 × 0.72 = 43.2, giving 43, and DpiY drops to 72. Both resampling modes give the same
  // size, and the alpha channel is resized with the picture.
  for (bool filtered : {false, true}) {
    stub.width = 100;
    stub.height = 60;
    stub.readDpiX = 72;
    stub.readDpiY = 100;
    io.AutoAdjustDPI = true;
    io.FilteredAdjustDPI = filtered;
    // Removing the alpha first makes the later HasAlphaChannel check reflect only this load.
    io.IEBitmap()->RemoveAlphaChannel();
    TMemoryStream s;
    s.WriteBuffer("BM............", 14);
    s.SetPosition(0);
    io.LoadBMPStream(s);
    EXPECT_EQ(io.IEBitmap()->Width(), 100);
    EXPECT_EQ(io.IEBitmap()->Height(), 43);
    EXPECT_EQ(io.Params().Height, 43);
    EXPECT_EQ(io.Params().DpiX, 72);
    EXPECT_EQ(io.Params().DpiY, 72);
    ASSERT_TRUE(io.IEBitmap()->HasAlphaChannel());
    EXPECT_EQ(io.IEBitmap()->AlphaChannel()->Height(), 43);
    EXPECT_EQ(io.IEBitmap()->AlphaChannel()->GetPixel8(99, 42), 128);
  }
  // The taller side: width shrinks to the horizontal resolution.
  stub.width = 60;
  stub.height = 100;
  stub.readDpiX = 100;
  stub.readDpiY = 72;
  TMemoryStream s;
  s.WriteBuffer("BM............", 14);
  s.SetPosition(0);
  io.LoadBMPStream(s);
  EXPECT_EQ(io.IEBitmap()->Width(), 43);
  EXPECT_EQ(io.IEBitmap()->Height(), 100);
}

TEST_F(ImageLibIOTest, ResampleToSquareDPI) {
  TIEBitmap b(100, 60, ie24RGB);
  TIOParamsVals p(nullptr);
  p.DpiX = 72;
  p.DpiY = 100;
  // The result is a new bitmap, 43 rows high, and p's DpiY is set to 72. The second call returns
  // nullptr even though b is still 60 rows, so the choice rests on the resolutions alone.
  auto r = ResampleToSquareDPI(b, p, true);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Height(), 43);
  EXPECT_EQ(p.DpiY, 72);
  EXPECT_EQ(ResampleToSquareDPI(b, p, false), nullptr);  // now square
}

// ---- attachment ----

TEST_F(ImageLibIOTest, ViewAttachment) {
  // The view is on the heap so that the test can destroy it while the component is still attached.
  auto view = std::make_unique<qvtest::FakeView>(ievkImageView);
  io.SetBackground(0x0000FF);
  EXPECT_EQ(io.GetBackground(), 0x0000FFu);
  io.SetAttachedImageLib(view.get());
  // While attached, the component works on the view's bitmap and reports the view's background
  // rather than its own.
  EXPECT_EQ(io.IEBitmap(), view->GetIEBitmap());
  EXPECT_EQ(io.GetBackground(), 0x00112233u);
  io.SetBackground(0x00FFFFFF);  // a view keeps its own background
  EXPECT_EQ(view->Background(), 0x00112233u);
  io.Params().SetDpiX(150);  // the parameter set passes resolution to the view, without a repaint
  EXPECT_EQ(view->DpiX(), 150);
  EXPECT_EQ(view->locks, 0);
  // When the view swaps its bitmap, the component follows it.
  view->ChangeBitmap();
  EXPECT_EQ(io.IEBitmap(), view->GetIEBitmap());
  view.reset();  // the view's end reaches the component first
  // Destroying the view clears the attachment and leaves no working bitmap until
  // SetAttachedImageLib(nullptr) brings back the component's own.
  EXPECT_EQ(io.AttachedImageLib(), nullptr);
  EXPECT_EQ(io.IEBitmap(), nullptr);
  io.SetAttachedImageLib(nullptr);
  EXPECT_NE(io.IEBitmap(), nullptr);
  EXPECT_EQ(io.ImageLibVersion(), "4.3.0");
  // The version is fixed, and the setter has no effect.
  io.SetImageLibVersion("9");
  EXPECT_EQ(io.ImageLibVersion(), "4.3.0");
}

// ---- a format from outside ----

TEST_F(ImageLibIOTest, OutsideFormatLoadsSavesAndIsDetected) {
  // Registers format 41 with read, write and try functions. The writer expects 24-bit pixels, so
  // the 8-bit grey picture is written from a converted copy and the working bitmap stays ie8g.
  auto entry = std::make_unique<TIEFileFormatInfo>();
  entry->FileType = 41;
  entry->FullName = "Outside";
  entry->Suffix = "OUT";
  int reads = 0, writes = 0;
  entry->ReadFunction = [&](TStream&, TIEBitmap& b, TIOParamsVals&, bool, TProgressRecord&) {
    ++reads;
    b.Allocate(5, 5, ie8g);
  };
  entry->WriteFunction = [&](TStream& s, TIEBitmap& b, TIOParamsVals&, TProgressRecord&) {
    ++writes;
    EXPECT_EQ(b.PixelFormat(), ie24RGB);
    s.WriteBuffer("OUT!", 4);
  };
  // Detection passes the stream and candidate code, and this function accepts only code 41
  // followed by the four marker bytes.
  entry->TryFunction = [](TStream& s, TImageFileType code) {
    char b[4] = {};
    return code == 41 && s.Read(b, 4) == 4 && std::string(b, 4) == "OUT!";
  };
  RegisterFileFormat(std::move(entry));

  io.IEBitmap()->Allocate(2, 2, ie8g);
  io.SaveFile(File("x.out"));
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(Content("x.out"), "OUT!");
  EXPECT_EQ(io.IEBitmap()->PixelFormat(), ie8g);
  events.list.clear();
  io.LoadFile(File("x.out"));
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(io.IEBitmap()->Width(), 5);
  EXPECT_EQ(io.Params().FileType, 41);
  EXPECT_EQ(events.Finishes(), 1);
  EXPECT_EQ(DetectFileTypeByName(File("x.out"), true), 41);
  TIEMemStream s("OUT!", 4);
  EXPECT_EQ(DetectStreamFileType(s), 41);
  TMemoryStream out;
  io.SaveStream(out, 41);
  EXPECT_EQ(out.Size(), 4);
  // There is one read by LoadFile and two writes, one by SaveFile and one by SaveStream.
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(writes, 2);

  // Once unregistered, loading, detection and saving under 41 all fail.
  UnregisterFileFormat(41);
  io.LoadFile(File("x.out"));
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(DetectStreamFileType(s), ioUnknown);
  io.SaveStream(out, 41);
  EXPECT_TRUE(io.Aborting());
}

}  // namespace

namespace {

TEST_F(ImageLibIOTest, NamesOutsideASCIIInBothSpellings) {
  io.IEBitmap()->Allocate(2, 2, ie24RGB);
  // The name carries bytes above 0x7F, and the round trip shows that save and load use the same
  // spelling and record it unchanged.
  const std::string utf8 = dir.File("bild-\xC3\xA4\xE2\x82\xAC.png");
  io.SaveFile(utf8);
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(qvtest::ReadFileBytes(utf8).size(), stub.payload.size());
  io.LoadFile(utf8);
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(io.Params().FileName, utf8);
}

TEST_F(ImageLibIOTest, AbortFromAnotherThreadStopsTheFilter) {
  std::atomic<bool> started{false};
  // The replacement PNG reader spins until its progress record reports an abort, so the load ends
  // only when another thread aborts it.
  FindFormatDescriptor(ioPNG)->Read = [&](TIEFormatReadArgs& a) {
    TProgressRecord& pr = a.Progress;
    a.Bitmap->Allocate(1, 1, ie24RGB);
    // The flag is set after the allocation, so the canceller aborts only once the reader is inside
    // its loop.
    started = true;
    while (!pr.Aborted()) std::this_thread::yield();
  };
  std::thread canceller([&] {
    while (!started) std::this_thread::yield();
    io.SetAborting(true);
  });
  TMemoryStream s;
  io.LoadPNGStream(s);
  // Joining before the checks keeps the thread from outliving the captured locals. The abort also
  // reaches both acquisition parameter sets as 1.
  canceller.join();
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(io.AcquireParams()->Aborting, 1);
  EXPECT_EQ(io.DcimAcquire()->Aborting, 1);
}

}  // namespace

#include "platform/graphics/graphics_bitmap.h"
#include "platform/graphics/graphics_picture.h"
#include "imaging/views/io_image_link.h"
#include "platform/ui/ext_ctrls.h"
#include "tests/imaging/core/counted_picture_link.h"

namespace {

TEST_F(ImageLibIOTest, ImageControlShowsWhatIsLoaded) {
  // The TImage control's picture bitmap starts at 5×4, and OnChange counts its updates.
  auto image = std::make_unique<TImage>(nullptr);
  image->Picture()->Bitmap()->SetSize(5, 4);
  int changes = 0;
  image->Picture()->Bitmap()->OnChange = [&](TObject*) { ++changes; };
  TIEBitmap callers(1, 1, ie24RGB);
  io.AttachBitmap(&callers);
  // Attaching the control replaces the caller's bitmap with one that wraps the control's picture
  // bitmap (location ieTBitmap).
  SetAttachedTImage(io, image.get());
  EXPECT_EQ(AttachedTImage(io), image.get());
  EXPECT_NE(io.IEBitmap(), &callers);  // the caller's bitmap is not laid over the control's
  EXPECT_EQ(io.IEBitmap()->Width(), 5);
  EXPECT_EQ(io.GetVclBitmap(), image->Picture()->Bitmap());
  TMemoryStream s;
  // A load resizes the control's picture to the stub's size and fires OnChange at least once.
  io.LoadPNGStream(s);
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(image->Picture()->Bitmap()->Width(), stub.width);
  EXPECT_EQ(image->Picture()->Bitmap()->Height(), stub.height);
  EXPECT_GE(changes, 1);
  EXPECT_EQ(io.IEBitmap()->Location(), ieTBitmap);
  EXPECT_EQ(io.IEBitmap()->VclBitmap(), image->Picture()->Bitmap());
  EXPECT_EQ(io.IEBitmap()->GetPixelRGB(3, 2), MakeRGB(0x40, 0x40, 0x40));
  EXPECT_FALSE(io.IEBitmap()->HasAlphaChannel());
  // The control going away leaves the component safe to use.
  image.reset();
  EXPECT_EQ(AttachedTImage(io), nullptr);
  io.LoadPNGStream(s);
  EXPECT_EQ(io.IEBitmap()->Width(), stub.width);
}

TEST_F(ImageLibIOTest, FreesItsPictureLinkOnReattachmentOnAViewOrABitmapAndAtTheHoldersEnd) {
  // ends counts picture links freed. first stays 3 wide, and each reattachment below adds one to
  // the count.
  qvtest::TPictureHolders h;
  int& ends = h.ends;
  TBitmap &first = h.first, &second = h.second;
  TComponent& holderB = h.holderB;
  // A second holder replaces the first.
  h.SecondHolderReplacesTheFirst([&](std::unique_ptr<TIEPictureLink> link) { io.SetAttachedPicture(std::move(link)); },
                                 [&] { return io.AttachedPicture(); }, [&] { return io.IEBitmap()->Width(); });
  // The helper asserts internally, so a fatal failure there ends the case.
  if (HasFatalFailure()) return;
  // What is loaded lands in the holder's bitmap.
  TMemoryStream s;
  io.LoadPNGStream(s);
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(second.GetWidth(), stub.width);
  EXPECT_EQ(second.GetHeight(), stub.height);
  EXPECT_EQ(first.GetWidth(), 3);
  // A view attached after it forgets the holder, and so does a caller's bitmap.
  qvtest::FakeView view;
  // Attaching a view frees the link, so ends becomes 2.
  io.SetAttachedImageLib(&view);
  EXPECT_EQ(ends, 2);
  EXPECT_EQ(io.AttachedPicture(), nullptr);
  // Attaching a link in turn drops the view.
  io.SetAttachedPicture(h.Link(&holderB, &second));
  EXPECT_EQ(io.AttachedImageLib(), nullptr);
  TIEBitmap callers(1, 1, ie24RGB);
  io.AttachBitmap(&callers);
  EXPECT_EQ(ends, 3);
  EXPECT_EQ(io.AttachedPicture(), nullptr);
  EXPECT_EQ(io.IEBitmap(), &callers);
  // Nil lets go of the link and empties the working bitmap.
  io.SetAttachedPicture(h.Link(&holderB, &second));
  // Passing nullptr frees the link and empties the working bitmap, while the holder's bitmap keeps
  // what was loaded.
  io.SetAttachedPicture(nullptr);
  EXPECT_EQ(ends, 4);
  EXPECT_TRUE(io.IEBitmap()->IsEmpty());
  EXPECT_EQ(second.GetWidth(), stub.width);  // the holder keeps its picture
  // The holder's end frees the link of a holder still attached.
  {
    // holderC goes out of scope at the closing brace; its end frees the link it still holds,
    // bringing ends to 5.
    TComponent holderC(nullptr);
    io.SetAttachedPicture(h.Link(&holderC, &first));
    EXPECT_EQ(io.IEBitmap()->Width(), 3);
  }
  EXPECT_EQ(ends, 5);
  EXPECT_EQ(io.AttachedPicture(), nullptr);
  EXPECT_TRUE(io.IEBitmap()->IsEmpty());
  io.LoadPNGStream(s);
  EXPECT_EQ(io.IEBitmap()->Width(), stub.width);
}

}  // namespace

// ---- acquisition ----

namespace {

TEST_F(ImageLibIOTest, AcquiredPictureBecomesTheWorkingBitmapUnlessAHandlerKeepsIt) {
  TIEBitmap scanned(5, 3, ie24RGB);
  scanned.Fill(0x00123456);
  // Pixels twice as tall as wide: squared, the picture is twice as tall.
  io.Params().DpiX = 100;
  io.Params().DpiY = 50;
  io.Params().Width = 5;
  io.Params().Height = 3;

  // A handler that keeps the picture leaves the component alone.
  TIEBitmap* offered = nullptr;
  // Setting handled to true keeps the picture for the handler, so params stays null and the
  // working bitmap stays empty.
  io.OnAcquireBitmap = [&](TObject*, TIEBitmap* b, bool& handled) {
    offered = b;
    handled = true;
  };
  TIOParamsVals* params = nullptr;
  io.HandleAcquiredBitmap(&scanned, params);
  EXPECT_EQ(offered, &scanned);
  EXPECT_EQ(params, nullptr);
  EXPECT_TRUE(io.IEBitmap()->IsEmpty());

  // Otherwise the picture is taken, with the resolutions squared when asked.
  io.OnAcquireBitmap = nullptr;
  io.AutoAdjustDPI = true;
  io.HandleAcquiredBitmap(&scanned, params);
  EXPECT_EQ(params, &io.Params());
  ASSERT_FALSE(io.IEBitmap()->IsEmpty());
  EXPECT_EQ(io.IEBitmap()->Width(), 5);
  EXPECT_EQ(io.IEBitmap()->Height(), 6);
  EXPECT_EQ(io.Params().DpiX, 100);
  EXPECT_EQ(io.Params().DpiY, 100);

  int closes = 0;
  io.OnAcquireClose = [&](TObject*) { ++closes; };
  io.SetAcquiring(true);
  // HandleAcquireClose clears Acquiring and fires OnAcquireClose exactly once.
  io.HandleAcquireClose();
  EXPECT_FALSE(io.Acquiring());
  EXPECT_EQ(closes, 1);
}

TEST_F(ImageLibIOTest, WiaSettingsAreMadeOnceAndReportProgressToTheComponent) {
  // GetWIA creates a single instance owned by the component and returns that same one on later
  // calls.
  TIEWia* wia = io.GetWIA();
  ASSERT_NE(wia, nullptr);
  EXPECT_EQ(io.GetWIA(), wia);
  EXPECT_EQ(wia->Owner(), &io);
  ASSERT_TRUE(wia->OnProgress);
  // OnProgress forwards to the component's progress event, recorded as "p40", and returns false
  // once the component is aborting.
  EXPECT_TRUE(wia->OnProgress(wia, 40));
  EXPECT_EQ(events.list.back(), "p40");
  io.SetAborting(true);
  EXPECT_FALSE(wia->OnProgress(wia, 50));
  io.SetAborting(false);
}

}  // namespace
