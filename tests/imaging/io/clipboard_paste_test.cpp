// Paste through the processing component with the input and output layer's
// readers in place: the first of the library's raw format, another
// program's picture file (a JPEG), PNG, CF_DIB and an enhanced metafile that
// is on the clipboard decides.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <zlib.h>

#include "imaging/core/ie_proc.h"
#include "imaging/core/ie_piece_stream.h"
#include "imaging/core/ie_proc_filters.h"
#include "imaging/core/ie_raw_stream.h"
#include "imaging/core/ie_streams.h"
#include "imaging/formats/format_filters.h"
#include "imaging/formats/tiff/tiff_writer.h"
#include "imaging/special/special_formats.h"
#include "imaging/io/file_formats.h"
#include "imaging/io/image_lib_io.h"
#include "imaging/io/io_params.h"
#include "hang_limit.h"
#include "io_test_support.h"
#include "test_support.h"
#include "fuzz_seeds.h"
#include "tool_missing.h"
#include "platform/graphics/gdi.h"
#include "platform/graphics/gdi_metafile.h"
#include "platform/rtl/streams.h"
#include "platform/win/clipboard.h"
#include "platform/win/global_memory.h"

namespace {

std::unique_ptr<TIEBitmap> Filled(int w, int h, TRGB colour, bool alpha) {
  auto b = std::make_unique<TIEBitmap>(w, h, ie24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b->SetPixelRGB(x, y, colour);
  if (alpha) {
    b->AlphaChannel()->Fill(200);
    b->SetFull(false);
  }
  return b;
}

std::vector<uint8_t> Bytes(TMemoryStream& s) {
  const auto* p = static_cast<const uint8_t*>(s.Memory());
  return std::vector<uint8_t>(p, p + s.Size());
}

void PutBlock(UINT format, const std::vector<uint8_t>& bytes) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  std::memcpy(GlobalLock(h), bytes.data(), bytes.size());
  GlobalUnlock(h);
  SetClipboardData(format, h);
}

// The bytes promised in the format as another program holds them: sent in
// pieces of the size when first read, each after before (where set) was
// called with the request and where the piece starts (to a reader that asks
// for pieces); then handed over whole.
bool PromiseInPieces(UINT format, const std::vector<uint8_t>& bytes, size_t piece,
                     std::function<void(const TClipboardFetchRequest&, size_t at)> before = {}) {
  return PromiseClipboardContents({{format, [&bytes, piece, before](const TClipboardFetchRequest& request) -> HANDLE {
                                      for (size_t at = 0; at < bytes.size(); at += piece) {
                                        if (before) before(request, at);
                                        // A reader that takes the whole bytes only asks for no pieces.
                                        if (request.Piece) request.Piece(&bytes[at], std::min(piece, bytes.size() - at));
                                      }
                                      HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
                                      std::memcpy(GlobalLock(h), bytes.data(), bytes.size());
                                      GlobalUnlock(h);
                                      return h;
                                    }}});
}

std::vector<uint8_t> GifOfFrames(int screenW, int screenH, const std::vector<std::array<int, 3>>& frames);

// The bytes as another program offers them in the format: held on the
// clipboard whole, or promised and sent in pieces of the size.
bool Offer(UINT format, const std::vector<uint8_t>& bytes, bool held, size_t piece) {
  if (!held) return PromiseInPieces(format, bytes, piece);
  if (!OpenClipboard(nullptr)) return false;
  EmptyClipboard();
  PutBlock(format, bytes);
  CloseClipboard();
  return true;
}

// A 30 x 20 pixel metafile holding a red rectangle.
HENHMETAFILE RedMetafile() {
  HDC dc = CreateEnhMetaFile(nullptr, nullptr, nullptr, nullptr);
  HBRUSH brush = CreateSolidBrush(RGB(255, 0, 0));
  const RECT r{0, 0, 30, 20};
  FillRect(dc, &r, brush);
  DeleteObject(brush);
  return CloseEnhMetaFile(dc);
}

class ClipboardPaste : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterFormatFilters();
    RegisterSpecialFormats();
    qvtest::EnsureImageIO();
    InitImageIO();
    TMemoryStream raw;
    SaveRawToStream(*Filled(2, 2, MakeRGB(0, 0, 255), false), raw);
    FRaw = Bytes(raw);
    TMemoryStream png;
    auto pngSource = Filled(3, 3, MakeRGB(0, 255, 0), true);
    TImageLibIO::CreateForBitmap(pngSource.get())->SaveStream(png, ioPNG);
    FPng = Bytes(png);
    TMemoryStream jpeg;
    auto jpegSource = Filled(5, 5, MakeRGB(200, 200, 200), false);
    TImageLibIO::CreateForBitmap(jpegSource.get())->SaveStream(jpeg, ioJPEG);
    FJpeg = Bytes(jpeg);
    auto dibSource = Filled(4, 4, MakeRGB(40, 50, 60), false);
    ASSERT_TRUE(TImageLibProc::CreateForBitmap(dibSource.get())->CopyImageToClipboard(false));
    ASSERT_TRUE(OpenClipboard(nullptr));
    auto dib = static_cast<HGLOBAL>(GetClipboardData(CF_DIB));
    ASSERT_NE(dib, nullptr);
    const auto* p = static_cast<const uint8_t*>(GlobalLock(dib));
    FDib.assign(p, p + GlobalSize(dib));
    GlobalUnlock(dib);
    CloseClipboard();
  }
  void TearDown() override {
    if (OpenClipboard(nullptr)) {
      EmptyClipboard();
      CloseClipboard();
    }
  }

  enum : unsigned { kRaw = 1, kPng = 2, kDib = 4, kEmf = 8, kJpeg = 16 };
  void Fill(unsigned formats) {
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    if (formats & kRaw) PutBlock(ImageLibRawClipboardFormat(), FRaw);
    if (formats & kPng) PutBlock(RegisterClipboardFormat("PNG"), FPng);
    if (formats & kJpeg) PutBlock(RegisterClipboardFormat("image/jpeg"), FJpeg);
    if (formats & kDib) PutBlock(CF_DIB, FDib);
    if (formats & kEmf) SetClipboardData(CF_ENHMETAFILE, RedMetafile());
    CloseClipboard();
  }

  // Pastes over a new 9 x 9 picture of grey 7; returns the undo entries made.
  int PasteInto(std::unique_ptr<TIEBitmap>& target) {
    target = Filled(9, 9, MakeRGB(7, 7, 7), false);
    auto proc = TImageLibProc::CreateForBitmap(target.get());
    proc->SetAutoUndo(true);
    proc->PasteFromClipboard();
    return proc->UndoCount();
  }

  qvtest::FilterSlotsScope FSlots;
  std::vector<uint8_t> FRaw, FPng, FDib, FJpeg;
};

TEST_F(ClipboardPaste, FirstFormatPresentDecidesInTheLibrarysOrder) {
  struct Case {
    unsigned formats;
    int width;  // 0: the metafile, 9: nothing pasted
    TRGB pixel;
  } cases[] = {
      {kRaw | kJpeg | kPng | kDib | kEmf, 2, MakeRGB(0, 0, 255)},
      {kJpeg | kPng | kDib | kEmf, 5, MakeRGB(200, 200, 200)},
      {kPng | kDib | kEmf, 3, MakeRGB(0, 255, 0)},
      {kDib | kEmf, 4, MakeRGB(40, 50, 60)},
      {kEmf, 0, MakeRGB(255, 0, 0)},
      {kPng, 3, MakeRGB(0, 255, 0)},
  };
  for (const Case& c : cases) {
    Fill(c.formats);
    std::unique_ptr<TIEBitmap> target;
    const int undo = PasteInto(target);
    SCOPED_TRACE(c.formats);
    if (c.width == 0) {
      EXPECT_NE(target->Width(), 9);
      EXPECT_GT(target->Width(), 4);
    } else {
      EXPECT_EQ(target->Width(), c.width);
    }
    EXPECT_EQ(target->GetPixelRGB(1, 1), c.pixel);
    EXPECT_EQ(undo, 1);
    // PNG keeps its alpha; the raw format and the DIB had none.
    if (c.width == 3) {
      ASSERT_TRUE(target->HasAlphaChannel());
      EXPECT_EQ(target->GetAlpha(1, 1), 200);
    }
    if (c.width == 2 || c.width == 4) { EXPECT_FALSE(target->HasAlphaChannel()); }
  }
  // The pasted metafile is drawn from a copy: the clipboard still holds its own.
  Fill(kEmf);
  auto target = Filled(9, 9, MakeRGB(7, 7, 7), false);
  TImageLibProc::CreateForBitmap(target.get())->PasteFromClipboard();
  ASSERT_TRUE(OpenClipboard(nullptr));
  auto emf = static_cast<HENHMETAFILE>(GetClipboardData(CF_ENHMETAFILE));
  EXPECT_NE(emf, nullptr);
  HENHMETAFILE copy = CopyEnhMetaFile(emf, nullptr);
  EXPECT_NE(copy, nullptr);
  if (copy) DeleteEnhMetaFile(copy);
  CloseClipboard();
}

TEST_F(ClipboardPaste, WithoutTheReadersPngAndMetafilesArePassedOver) {
  DoneImageIO();
  struct Case {
    unsigned formats;
    int width;
  } cases[] = {{kPng | kDib, 4}, {kJpeg | kDib, 4}, {kPng, 9}, {kJpeg, 9}, {kEmf, 9}};
  for (const Case& c : cases) {
    Fill(c.formats);
    std::unique_ptr<TIEBitmap> target;
    EXPECT_EQ(PasteInto(target), c.width == 9 ? 0 : 1) << c.formats;
    EXPECT_EQ(target->Width(), c.width) << c.formats;
  }
  InitImageIO();
}

TEST_F(ClipboardPaste, BrokenPngPastesNothingEvenWithADibBeside) {
  FPng.resize(FPng.size() / 2);
  Fill(kPng | kDib);
  std::unique_ptr<TIEBitmap> target;
  EXPECT_EQ(PasteInto(target), 0);
  EXPECT_EQ(target->Width(), 9);
  EXPECT_EQ(target->GetPixelRGB(1, 1), MakeRGB(7, 7, 7));
}

// A PNG of w x h pixels of one colour, deflated row by row: little data that
// can fill a large picture.
std::vector<uint8_t> PlainPng(uint32_t w, uint32_t h) {
  auto chunk = [](std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    const uint32_t n = uint32_t(data.size());
    for (int i = 3; i >= 0; --i) out.push_back(uint8_t(n >> (8 * i)));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const uint32_t crc = uint32_t(crc32(crc32(0, nullptr, 0), &out[start], uInt(out.size() - start)));
    for (int i = 3; i >= 0; --i) out.push_back(uint8_t(crc >> (8 * i)));
  };
  std::vector<uint8_t> header;
  for (uint32_t v : {w, h})
    for (int i = 3; i >= 0; --i) header.push_back(uint8_t(v >> (8 * i)));
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
  z_stream z{};
  deflateInit(&z, 9);
  std::vector<uint8_t> row(size_t(w) * 3 + 1, 0), idat(64 << 10);
  std::vector<uint8_t> deflated;
  for (uint32_t y = 0; y <= h; ++y) {
    z.next_in = row.data();
    z.avail_in = y < h ? uInt(row.size()) : 0;
    do {
      z.next_out = idat.data();
      z.avail_out = uInt(idat.size());
      deflate(&z, y < h ? Z_NO_FLUSH : Z_FINISH);
      deflated.insert(deflated.end(), idat.data(), z.next_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  std::vector<uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", deflated);
  chunk(png, "IEND", {});
  return png;
}

// A PNG whose header claims more pixels than the paste's target holds (its
// data could fill them) is refused from that header, whether this program
// holds it or another one sends it in pieces: nothing of it is decoded, the
// claim is told, and a fetch is told it need send no more after the piece
// that held the header.
TEST_F(ClipboardPaste, APngClaimingMoreThanTheTargetHoldsIsNotDecoded) {
  const std::vector<uint8_t> png = PlainPng(4000, 3000);  // 36 MB of pixels
  ASSERT_LT(png.size(), size_t(1) << 20);
  const UINT pngFormat = RegisterClipboardFormat("PNG");
  for (const bool held : {true, false}) {
    SCOPED_TRACE(held ? "held" : "sent in pieces");
    size_t handed = 0;
    if (held) {
      ASSERT_TRUE(OpenClipboard(nullptr));
      EmptyClipboard();
      PutBlock(pngFormat, png);
      CloseClipboard();
    } else {
      ASSERT_TRUE(PromiseClipboardContents({{pngFormat, [&](const TClipboardFetchRequest& request) -> HANDLE {
                                               for (size_t at = 0; at < png.size(); at += 1000) {
                                                 if (request.Enough && *request.Enough) return nullptr;
                                                 ++handed;
                                                 request.Piece(&png[at], std::min<size_t>(1000, png.size() - at));
                                                 // The first piece holds the header: the sender
                                                 // is told it need send no more without another.
                                                 if (at == 0)
                                                   qvtest::WaitUntil([&] { return request.Enough && *request.Enough; }, [] {
                                                     std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                                   });
                                               }
                                               HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, png.size());
                                               std::memcpy(GlobalLock(h), png.data(), png.size());
                                               GlobalUnlock(h);
                                               return h;
                                             }}}));
    }
    TIEClipboardPicture picture;
    picture.SetFits([](int64_t w, int64_t h) { return w * h <= 1000 * 1000; });
    // Judged by the read, held or not: what a reader reads is never read by
    // Choose, on the window's thread.
    EXPECT_TRUE(picture.Choose());
    EXPECT_TRUE(picture.Pending());
    EXPECT_FALSE(picture.Read());
    int64_t w = 0, h = 0;
    EXPECT_TRUE(picture.TooLarge(w, h));
    EXPECT_EQ(w, 4000);
    EXPECT_EQ(h, 3000);
    EXPECT_TRUE(picture.Picture().IsEmpty());
    if (!held) {
      EXPECT_EQ(handed, 1u);
    }
  }
}

// A JPEG's size is told by its frame header, which may lie past markers of
// any length: one claiming more than the paste's target holds (its data
// could fill it) is refused from that header as a PNG is, held or sent in
// pieces, and the fetch is told it need send no more; one whose header lies
// far into its pieces, behind a long marker, is read whole from its start.
TEST_F(ClipboardPaste, AJpegIsJudgedByItsFrameHeaderBeforeItIsDecoded) {
  TIEBitmap noise(200, 150, ie24RGB);
  uint32_t seed = 7;
  for (int y = 0; y < 150; ++y)
    for (int x = 0; x < 200; ++x) {
      seed = seed * 1103515245u + 12345u;
      noise.SetPixelRGB(x, y, MakeRGB(uint8_t(seed >> 24), uint8_t(seed >> 16), uint8_t(seed >> 8)));
    }
  TMemoryStream file;
  TImageLibIO::CreateForBitmap(&noise)->SaveStream(file, ioJPEG);
  std::vector<uint8_t> jpeg = Bytes(file);
  // Two APP15 markers of 60000 bytes each after the start of image.
  std::vector<uint8_t> app = {0xFF, 0xEF, uint8_t(60002 >> 8), uint8_t(60002 & 0xFF)};
  app.resize(60004, 0x11);
  for (int i = 0; i < 2; ++i) jpeg.insert(jpeg.begin() + 2, app.begin(), app.end());
  size_t frame = 2;
  while (frame + 9 < jpeg.size() && !(jpeg[frame] == 0xFF && jpeg[frame + 1] == 0xC0)) ++frame;
  ASSERT_LT(frame + 9, jpeg.size());
  std::vector<uint8_t> claiming = jpeg;  // 4000 x 3000: 12 MP, which the bytes could fill
  for (const auto& [at, v] : {std::pair{5, 3000}, std::pair{7, 4000}}) {
    claiming[frame + size_t(at)] = uint8_t(v >> 8);
    claiming[frame + size_t(at) + 1] = uint8_t(v);
  }
  const UINT format = RegisterClipboardFormat("image/jpeg");
  const struct {
    const char* name;
    const std::vector<uint8_t>& bytes;
    bool held, tooLarge;
  } cases[] = {{"held, too large", claiming, true, true},
               {"sent, too large", claiming, false, true},
               {"held", jpeg, true, false},
               {"sent", jpeg, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t handed = 0;
    if (c.held) {
      ASSERT_TRUE(OpenClipboard(nullptr));
      EmptyClipboard();
      PutBlock(format, c.bytes);
      CloseClipboard();
    } else {
      // Past the frame header, the sender waits to be told it need send no
      // more, as a slow one would be told.
      ASSERT_TRUE(PromiseInPieces(format, c.bytes, 1000, [&](const TClipboardFetchRequest& request, size_t at) {
        if (at == 150000 && c.tooLarge)
          qvtest::WaitUntil([&] { return request.Enough->load(); },
                            [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
        if (!*request.Enough) ++handed;
      }));
    }
    TIEClipboardPicture picture;
    picture.SetFits([](int64_t w, int64_t h) { return w * h <= 1000 * 1000; });
    const bool read = picture.Choose() && picture.Read();
    int64_t w = 0, h = 0;
    EXPECT_EQ(picture.TooLarge(w, h), c.tooLarge);
    if (c.tooLarge) {
      EXPECT_FALSE(read);
      EXPECT_EQ(w, 4000);
      EXPECT_EQ(h, 3000);
      EXPECT_TRUE(picture.Picture().IsEmpty());
      if (!c.held) {
        EXPECT_LE(handed, 150u) << "pieces of " << c.bytes.size() << " bytes";
      }
    } else {
      ASSERT_TRUE(read);
      EXPECT_EQ(picture.Picture().Width(), 200);
      int differing = 0;
      TIEBitmap alone;
      TImageLibIO::CreateForBitmap(&alone)->LoadBuffer(jpeg.data(), int64_t(jpeg.size()), ioJPEG);
      for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 200; ++x) differing += !(picture.Picture().GetPixelRGB(x, y) == alone.GetPixelRGB(x, y));
      EXPECT_EQ(differing, 0);
    }
  }
}

// A JPEG may carry more metadata than the stream keeps to read its header
// again (a long history of edits, a big colour profile), before its frame
// header or between it and the first scan: sent in pieces, it is judged and
// read from the whole bytes once they are here, as held it is, not refused as
// unreadable; one that claims too much is still refused from that header.
TEST_F(ClipboardPaste, AJpegWhoseHeaderLiesPastManyMegabytesOfMetadataIsStillJudgedAndRead) {
  TIEBitmap shades(200, 150, ie24RGB);
  for (int y = 0; y < 150; ++y)
    for (int x = 0; x < 200; ++x) shades.SetPixelRGB(x, y, MakeRGB(uint8_t(x), uint8_t(y), uint8_t(x + y)));
  TMemoryStream file;
  TImageLibIO::CreateForBitmap(&shades)->SaveStream(file, ioJPEG);
  const std::vector<uint8_t> jpeg = Bytes(file);
  size_t frame = 2;  // the frame header's marker, found by walking the segments
  while (frame + 9 < jpeg.size() && jpeg[frame + 1] != 0xC0) frame += 2 + size_t(jpeg[frame + 2] << 8 | jpeg[frame + 3]);
  ASSERT_LT(frame + 9, jpeg.size());
  ASSERT_EQ(jpeg[frame], 0xFF);
  const size_t afterFrame = frame + 2 + size_t(jpeg[frame + 2] << 8 | jpeg[frame + 3]);
  // Comment segments of 65000 bytes, 8 MB in all.
  std::vector<uint8_t> comments;
  while (comments.size() <= size_t(8) << 20) {
    const std::vector<uint8_t> segment = {0xFF, 0xFE, uint8_t(65002 >> 8), uint8_t(65002 & 0xFF)};
    comments.insert(comments.end(), segment.begin(), segment.end());
    comments.resize(comments.size() + 65000, 'x');
  }
  auto with = [&](size_t at, bool claiming) {
    std::vector<uint8_t> bytes = jpeg;
    if (claiming) {  // 4000 x 3000
      bytes[frame + 5] = uint8_t(3000 >> 8), bytes[frame + 6] = uint8_t(3000 & 0xFF);
      bytes[frame + 7] = uint8_t(4000 >> 8), bytes[frame + 8] = uint8_t(4000 & 0xFF);
    }
    bytes.insert(bytes.begin() + long(at), comments.begin(), comments.end());
    return bytes;
  };
  TIEBitmap alone;
  TImageLibIO::CreateForBitmap(&alone)->LoadBuffer(jpeg.data(), int64_t(jpeg.size()), ioJPEG);
  ASSERT_EQ(alone.Width(), 200);
  const UINT format = RegisterClipboardFormat("image/jpeg");
  const struct {
    const char* name;
    size_t at;
    bool claiming;
  } cases[] = {{"before the frame header", 2, false},
               {"between the frame header and the scan", afterFrame, false},
               {"before a frame header claiming too much", 2, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = with(c.at, c.claiming);
    ASSERT_TRUE(PromiseInPieces(format, bytes, 4099));
    TIEClipboardPicture picture;
    picture.SetFits([](int64_t w, int64_t h) { return w * h <= 1000 * 1000; });
    const bool read = picture.Choose() && picture.Read();
    int64_t w = 0, h = 0;
    EXPECT_EQ(picture.TooLarge(w, h), c.claiming);
    if (c.claiming) {
      EXPECT_FALSE(read);
      EXPECT_EQ(w, 4000);
      EXPECT_EQ(h, 3000);
      EXPECT_TRUE(picture.Picture().IsEmpty());
      continue;
    }
    EXPECT_TRUE(read);
    if (!read || picture.Picture().Width() != 200 || picture.Picture().Height() != 150) {
      ADD_FAILURE() << "a picture of " << picture.Picture().Width() << " x " << picture.Picture().Height();
      continue;
    }
    int differing = 0;
    for (int y = 0; y < 150; ++y)
      for (int x = 0; x < 200; ++x) differing += !(picture.Picture().GetPixelRGB(x, y) == alone.GetPixelRGB(x, y));
    EXPECT_EQ(differing, 0);
  }
}

// The reader throwing on the decoder's thread (memory running out for the
// picture) is a paste that gave no picture, as a read that throws anywhere
// else is, not the end of the program.
TEST_F(ClipboardPaste, AReaderThatThrowsOnTheDecodersThreadGivesNoPicture) {
  struct TReaderBack {
    decltype(IEPasteLoadPNG) Was = IEPasteLoadPNG;
    ~TReaderBack() { IEPasteLoadPNG = Was; }
  } back;
  IEPasteLoadPNG = [](TIEBitmap&, TStream&, const std::atomic<bool>*, const char**) -> bool {
    throw std::bad_alloc();
  };
  const std::vector<uint8_t> png = FPng;
  ASSERT_TRUE(PromiseInPieces(RegisterClipboardFormat("PNG"), png, 100));
  TIEClipboardPicture picture;
  ASSERT_TRUE(picture.Choose());
  ASSERT_TRUE(picture.Pending());
  EXPECT_FALSE(picture.Read());
  EXPECT_TRUE(picture.Picture().IsEmpty());
}

// A decoder with much of what came still to read, that looks at the stop
// only now and then (as a reader between its progress reports): a stop cuts
// its stream, so that its next read ends it, rather than its reading on to
// the end of all that came.
TEST_F(ClipboardPaste, AStopCutsTheStreamOfADecoderWithMuchLeftToRead) {
  struct TReaderBack {
    decltype(IEPasteLoadPNG) Was = IEPasteLoadPNG;
    ~TReaderBack() { IEPasteLoadPNG = Was; }
  } back;
  std::atomic<bool> stop{false};
  std::atomic<size_t> read{0}, readAfterStop{0};
  IEPasteLoadPNG = [&](TIEBitmap&, TStream& data, const std::atomic<bool>*, const char**) -> bool {
    uint8_t chunk[100];
    while (data.Read(chunk, sizeof chunk) == int64_t(sizeof chunk)) {
      (stop ? readAfterStop : read) += sizeof chunk;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  };
  // A chunk of 200000 bytes before its end chunk: all of it the picture's.
  std::vector<uint8_t> png = FPng, chunk = {uint8_t(200000 >> 24), uint8_t(200000 >> 16), uint8_t(200000 >> 8),
                                            uint8_t(200000 & 0xFF), 'q', 'v', 'J', 'k'};
  chunk.resize(chunk.size() + 200000 + 4, 0x41);
  png.insert(png.end() - 12, chunk.begin(), chunk.end());
  ASSERT_TRUE(PromiseInPieces(RegisterClipboardFormat("PNG"), png, 1000));
  TIEClipboardPicture picture;
  ASSERT_TRUE(picture.Choose());
  std::thread reading([&] { EXPECT_FALSE(picture.Read(&stop)); });
  while (read < 2000) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  stop = true;
  reading.join();
  EXPECT_LT(readAfterStop, 20000u) << "of " << png.size();
}

// A sender may announce less than it sends (the announcement is only a lower
// bound): a PNG and a JPEG whose data fill far more pixels than the bytes up
// to the announcement could are read whole, not refused as claiming more
// than their data holds; also where the announcement is the size of the
// first piece, so that what came seemed to end at it.
TEST_F(ClipboardPaste, APictureWhoseSenderAnnouncesLessThanItSendsIsReadWhole) {
  TIEBitmap grey(4000, 3000, ie24RGB);
  grey.Fill(double(0x808080));
  TMemoryStream jpegFile;
  TImageLibIO::CreateForBitmap(&grey)->SaveStream(jpegFile, ioJPEG);
  const std::vector<uint8_t> jpeg = Bytes(jpegFile), png = PlainPng(3000, 3000);
  const struct {
    const char* format;
    const std::vector<uint8_t>& bytes;
    int width;
    size_t announced;
  } cases[] = {{"PNG", png, 3000, 6000}, {"image/jpeg", jpeg, 4000, 6000},
               {"PNG", png, 3000, 4096}, {"image/jpeg", jpeg, 4000, 4096}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format) + ", " + std::to_string(c.announced) + " bytes announced");
    // Pieces of 4096 bytes; the reader, started by the first piece, is let
    // ask the size before the next comes.
    ASSERT_TRUE(PromiseInPieces(RegisterClipboardFormat(c.format), c.bytes, 4096,
                                [&](const TClipboardFetchRequest& request, size_t at) {
                                  if (at == 0) request.Expect(c.announced);
                                  else std::this_thread::sleep_for(std::chrono::milliseconds(at == 4096 ? 50 : 1));
                                }));
    TIEClipboardPicture picture;
    ASSERT_TRUE(picture.Choose());
    ASSERT_TRUE(picture.Pending());
    EXPECT_TRUE(picture.Read());
    EXPECT_EQ(picture.Picture().Width(), c.width);
  }
}

// A sender that announces its picture, sends it whole (at once or in pieces)
// and then goes on sending, a byte at a time: the picture is read from what
// came, JPEG, progressive JPEG or PNG, and the fetch is told it need send no
// more after hardly any of the bytes that follow; not once the sender ends,
// nor once the bytes after it fill a reader's buffer.
TEST_F(ClipboardPaste, APictureFollowedByMoreBytesIsReadWithoutWaitingForThem) {
  TIEBitmap noise(64, 48, ie24RGB);
  uint32_t seed = 11;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      seed = seed * 1103515245u + 12345u;
      noise.SetPixelRGB(x, y, MakeRGB(uint8_t(seed >> 24), uint8_t(seed >> 16), uint8_t(x * 4)));
    }
  auto written = [&](TImageFileType type, bool progressive) {
    TMemoryStream file;
    auto io = TImageLibIO::CreateForBitmap(&noise);
    io->Params().JpegProgressive = progressive;
    io->SaveStream(file, type);
    return Bytes(file);
  };
  const std::vector<uint8_t> jpeg = written(ioJPEG, false), progressive = written(ioJPEG, true),
                             png = written(ioPNG, false);
  ASSERT_NE(jpeg, progressive);
  const struct {
    const char* name;
    const char* format;
    const std::vector<uint8_t>& bytes;
    TImageFileType type;
    size_t piece;  // 0: the whole at once
  } cases[] = {{"JPEG", "image/jpeg", jpeg, ioJPEG, 0},
               {"JPEG in pieces", "image/jpeg", jpeg, ioJPEG, 1000},
               {"progressive JPEG", "image/jpeg", progressive, ioJPEG, 0},
               {"PNG", "PNG", png, ioPNG, 0},
               {"PNG in pieces", "PNG", png, ioPNG, 1000}};
  constexpr size_t kTrickle = 1500;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TIEBitmap alone;
    TImageLibIO::CreateForBitmap(&alone)->LoadBuffer(c.bytes.data(), int64_t(c.bytes.size()), c.type);
    ASSERT_EQ(alone.Width(), 64);
    std::atomic<size_t> trickled{0};
    const std::vector<uint8_t>& bytes = c.bytes;
    const size_t piece = c.piece ? c.piece : bytes.size();
    ASSERT_TRUE(PromiseClipboardContents({{RegisterClipboardFormat(c.format), [&](const TClipboardFetchRequest& request) -> HANDLE {
                                             request.Expect(bytes.size());
                                             for (size_t at = 0; at < bytes.size(); at += piece)
                                               request.Piece(&bytes[at], std::min(piece, bytes.size() - at));
                                             const uint8_t more = 0x20;
                                             // The first byte after the picture at once, before
                                             // its reader looks at the stream's size.
                                             while (trickled < kTrickle && !*request.Enough) {
                                               request.Piece(&more, 1);
                                               ++trickled;
                                               std::this_thread::sleep_for(std::chrono::milliseconds(2));
                                             }
                                             if (*request.Enough) return nullptr;
                                             std::vector<uint8_t> all = bytes;
                                             all.resize(bytes.size() + kTrickle, more);
                                             HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, all.size());
                                             std::memcpy(GlobalLock(h), all.data(), all.size());
                                             GlobalUnlock(h);
                                             return h;
                                           }}}));
    TIEClipboardPicture picture;
    ASSERT_TRUE(picture.Choose());
    ASSERT_TRUE(picture.Pending());
    EXPECT_TRUE(picture.Read());
    EXPECT_LT(trickled, kTrickle / 3) << "bytes after the picture taken before it was read";
    ASSERT_EQ(picture.Picture().Width(), 64);
    ASSERT_EQ(picture.Picture().Height(), 48);
    int differing = 0;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) differing += !(picture.Picture().GetPixelRGB(x, y) == alone.GetPixelRGB(x, y));
    EXPECT_EQ(differing, 0);
  }
}

// A picture smaller than the read-ahead of the JPEG's header read (8 KB), sent
// whole in one piece, its sender then sending nothing more for now and not
// ending: the picture is read from what came and the fetch told it need send
// no more, rather than the header read waiting for a byte after the picture
// (until the sender ends the transfer, here at the hang limit, or is given up
// as quiet). PNG alike. A picture that ends early, as a file of it held
// opens (a JPEG cut short, a GIF without its trailer), where the sender
// announced what it sent and then sends nothing for a while, is read as held
// once the transfer ends: nothing in what came told its end, and the sender
// might have gone on.
TEST_F(ClipboardPaste, ASmallPictureWhoseSenderThenSendsNothingIsReadFromWhatCame) {
  auto written = [](int side, TImageFileType type) {
    TIEBitmap shades(side, side, ie24RGB);
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) shades.SetPixelRGB(x, y, MakeRGB(uint8_t(x * 9), uint8_t(y * 5), uint8_t(x ^ y)));
    TMemoryStream file;
    TImageLibIO::CreateForBitmap(&shades)->SaveStream(file, type);
    return Bytes(file);
  };
  std::vector<uint8_t> cutJpeg = written(64, ioJPEG), untrailedGif = GifOfFrames(7, 3, {{7, 3, 2}, {2, 2, 1}});
  cutJpeg.resize(cutJpeg.size() * 3 / 5);
  untrailedGif.pop_back();
  const struct {
    const char* name;
    const char* format;
    TImageFileType type;
    std::vector<uint8_t> bytes;
    bool endInside;  // its end, as its structure tells it, lies in its bytes
  } cases[] = {{"JPEG of 16 x 16", "image/jpeg", ioJPEG, written(16, ioJPEG), true},
               {"JPEG of 64 x 64", "image/jpeg", ioJPEG, written(64, ioJPEG), true},
               {"PNG", "PNG", ioPNG, written(16, ioPNG), true},
               {"JPEG cut short", "image/jpeg", ioJPEG, cutJpeg, false},
               {"GIF without its trailer", "image/gif", ioGIF, untrailedGif, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t>& bytes = c.bytes;
    ASSERT_LT(bytes.size(), size_t(8192));
    TIEBitmap held;
    TImageLibIO::CreateForBitmap(&held)->LoadBuffer(bytes.data(), int64_t(bytes.size()), c.type);
    ASSERT_FALSE(held.IsEmpty());
    std::atomic<bool> toldEnough{false};
    ASSERT_TRUE(PromiseClipboardContents({{RegisterClipboardFormat(c.format), [&](const TClipboardFetchRequest& request) -> HANDLE {
                                             request.Expect(bytes.size());
                                             request.Piece(bytes.data(), bytes.size());
                                             if (!c.endInside) {
                                               std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                               HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
                                               std::memcpy(GlobalLock(h), bytes.data(), bytes.size());
                                               GlobalUnlock(h);
                                               return h;
                                             }
                                             toldEnough = qvtest::WaitUntil([&] { return bool(*request.Enough); }, [] {
                                               std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                             });
                                             return nullptr;  // never ended whole
                                           }}}));
    TIEClipboardPicture picture;
    ASSERT_TRUE(picture.Choose());
    ASSERT_TRUE(picture.Pending());
    EXPECT_TRUE(picture.Read());
    EXPECT_EQ(toldEnough, c.endInside);
    ASSERT_EQ(picture.Picture().Width(), held.Width());
    ASSERT_EQ(picture.Picture().Height(), held.Height());
    int differing = 0;
    for (int y = 0; y < held.Height(); ++y)
      for (int x = 0; x < held.Width(); ++x) differing += !(picture.Picture().GetPixelRGB(x, y) == held.GetPixelRGB(x, y));
    EXPECT_EQ(differing, 0);
  }
}

// The readers that read a picture as its pieces come (the PNG's, the JPEG's
// and its header's) read a stream that gives fewer bytes than asked, down to
// one at a time, as a stream whose bytes are still coming gives them: the
// same picture as from memory; a short read is no end of the data.
TEST_F(ClipboardPaste, TheReadersOfPiecesTakeAStreamThatGivesFewerBytesThanAsked) {
  // A memory stream that gives at most Most bytes a read.
  struct TDribble : TMemoryStream {
    int64_t Most = 1;
    int64_t Read(void* buffer, int64_t count) override {
      return TMemoryStream::Read(buffer, std::min(count, Most));
    }
  };
  TIEBitmap shades(40, 30, ie24RGB);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) shades.SetPixelRGB(x, y, MakeRGB(uint8_t(x * 6), uint8_t(y * 8), uint8_t(x + y)));
  const TIEPasteFileReader* jpegReader = nullptr;
  for (const TIEPasteFileReader& reader : IEPasteFileReaders)
    if (reader.Format == "image/jpeg") jpegReader = &reader;
  ASSERT_NE(jpegReader, nullptr);
  ASSERT_TRUE(jpegReader->AsTheyCome);
  ASSERT_TRUE(jpegReader->Header);
  const struct {
    const char* name;
    TImageFileType type;
    TIEPasteLoad load;
  } cases[] = {{"PNG", ioPNG, IEPasteLoadPNG}, {"JPEG", ioJPEG, jpegReader->Load}};
  for (const auto& c : cases) {
    for (const int64_t most : {1, 7, 5000}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(most) + " bytes a read");
      TDribble file;
      TImageLibIO::CreateForBitmap(&shades)->SaveStream(file, c.type);
      TIEBitmap alone;
      TImageLibIO::CreateForBitmap(&alone)->LoadBuffer(file.Memory(), file.Size(), c.type);
      file.Most = most;
      if (c.type == ioJPEG) {
        file.SetPosition(0);
        int64_t width = 0, height = 0;
        EXPECT_TRUE(jpegReader->Header(file, width, height, nullptr));
        EXPECT_EQ(width, 40);
        EXPECT_EQ(height, 30);
      }
      file.SetPosition(0);
      TIEBitmap read;
      ASSERT_TRUE(c.load(read, file, nullptr, nullptr));
      ASSERT_EQ(read.Width(), 40);
      ASSERT_EQ(read.Height(), 30);
      int differing = 0;
      for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) differing += !(read.GetPixelRGB(x, y) == alone.GetPixelRGB(x, y));
      EXPECT_EQ(differing, 0);
    }
  }
}

// A PNG whose header names no pixels (0 wide or high) is broken, not too
// large: it is refused as one that cannot be read, the claim told of nothing.
TEST_F(ClipboardPaste, APngNamingNoPixelsIsNotCalledTooLarge) {
  const UINT pngFormat = RegisterClipboardFormat("PNG");
  for (const auto& [w, h] : {std::pair<uint32_t, uint32_t>{0, 10}, {10, 0}}) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    PutBlock(pngFormat, PlainPng(w, h));
    CloseClipboard();
    TIEClipboardPicture picture;
    // As the view holds pictures: none of no pixels.
    picture.SetFits([](int64_t fw, int64_t fh) { return fw > 0 && fh > 0 && fw * fh <= 1000 * 1000; });
    EXPECT_FALSE(picture.Choose() && picture.Read());
    int64_t claimedW = -1, claimedH = -1;
    EXPECT_FALSE(picture.TooLarge(claimedW, claimedH)) << claimedW << " x " << claimedH;
  }
}

// Nor is a BMP whose header names no pixels or a negative width (its width
// is signed): refused as one that cannot be read, not as "too large" with a
// size of no picture. One claiming more than the target holds is too large.
TEST_F(ClipboardPaste, ABmpNamingNoPixelsIsNotCalledTooLarge) {
  const struct {
    int32_t width, height;
    bool tooLarge;
  } cases[] = {{-300, 4, false}, {0, 4, false}, {300, 0, false}, {60000, 60000, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    // A 24-bit BMP's headers and four rows of 300 pixels.
    std::vector<uint8_t> bmp(54 + 4 * 900, 0);
    const auto put = [&](size_t at, uint32_t v) {
      for (int i = 0; i < 4; ++i) bmp[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    bmp[0] = 'B';
    bmp[1] = 'M';
    put(2, uint32_t(bmp.size()));
    put(10, 54);
    put(14, 40);
    put(18, uint32_t(c.width));
    put(22, uint32_t(c.height));
    bmp[26] = 1;
    bmp[28] = 24;
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    PutBlock(RegisterClipboardFormat("image/bmp"), bmp);
    CloseClipboard();
    TIEClipboardPicture picture;
    picture.SetFits([](int64_t w, int64_t h) { return w > 0 && h > 0 && w * h <= 1000 * 1000; });
    EXPECT_FALSE(picture.Choose() && picture.Read());
    int64_t claimedW = -1, claimedH = -1;
    EXPECT_EQ(picture.TooLarge(claimedW, claimedH), c.tooLarge) << claimedW << " x " << claimedH;
  }
}

// A PNG whose first chunk is called IHDR but is not 13 bytes long has no
// header to trust: it is refused as one that cannot be read, whatever size
// the bytes where a header's would lie claim.
TEST_F(ClipboardPaste, APngWhoseHeaderChunkIsNot13BytesIsNotCalledTooLarge) {
  const UINT pngFormat = RegisterClipboardFormat("PNG");
  for (const uint32_t length : {0u, 12u, 14u, 0x7FFFFFFFu}) {
    SCOPED_TRACE("IHDR of " + std::to_string(length) + " bytes");
    std::vector<uint8_t> png = PlainPng(4000, 3000);
    for (int i = 0; i < 4; ++i) png[8 + i] = uint8_t(length >> (8 * (3 - i)));
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    PutBlock(pngFormat, png);
    CloseClipboard();
    TIEClipboardPicture picture;
    picture.SetFits([](int64_t w, int64_t h) { return w * h <= 1000 * 1000; });
    EXPECT_FALSE(picture.Choose() && picture.Read());
    int64_t claimedW = -1, claimedH = -1;
    EXPECT_FALSE(picture.TooLarge(claimedW, claimedH)) << claimedW << " x " << claimedH;
  }
}

// A GIF of frames on a screen of 4 colours (black, red, green, blue), each
// frame {width, height, index} of one colour, coded as literals with a clear
// code before every second one: the codes stay 3 bits wide.
std::vector<uint8_t> GifOfFrames(int screenW, int screenH, const std::vector<std::array<int, 3>>& frames) {
  std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', uint8_t(screenW), uint8_t(screenW >> 8),
                              uint8_t(screenH), uint8_t(screenH >> 8), 0x81, 0, 0};
  gif.insert(gif.end(), {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255});
  for (const auto& [w, h, index] : frames) {
    gif.insert(gif.end(), {0x2C, 0, 0, 0, 0, uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8), 0, 2});
    std::vector<uint8_t> data;
    uint32_t bits = 0;
    int count = 0;
    const auto put = [&](int code) {
      bits |= uint32_t(code) << count;
      for (count += 3; count >= 8; count -= 8, bits >>= 8) data.push_back(uint8_t(bits));
    };
    for (int i = 0; i < w * h; ++i) {
      if (i % 2 == 0) put(4);
      put(index);
    }
    put(5);
    if (count > 0) data.push_back(uint8_t(bits));
    for (size_t at = 0; at < data.size(); at += 255) {
      const size_t n = std::min<size_t>(255, data.size() - at);
      gif.push_back(uint8_t(n));
      gif.insert(gif.end(), data.begin() + long(at), data.begin() + long(at + n));
    }
    gif.push_back(0);
  }
  gif.push_back(0x3B);
  return gif;
}

// A TIFF of two pages: green 6 x 5, then red 3 x 2.
std::vector<uint8_t> TwoPageTiff() {
  TMemoryStream file;
  auto first = Filled(6, 5, MakeRGB(0, 200, 0), false);
  TImageLibIO::CreateForBitmap(first.get())->SaveStream(file, ioTIFF);
  auto second = Filled(3, 2, MakeRGB(200, 0, 0), false);
  TIOParamsVals params(nullptr);
  params.TiffImageIndex = 1;
  std::atomic<bool> abort{false};
  TProgressRecord progress;
  progress.AbortFlag = &abort;
  file.SetPosition(0);
  EXPECT_EQ(WriteTIFFStream(file, true, second.get(), progress, params), 2);
  return Bytes(file);
}

// The width and height tags of a little-endian TIFF's first directory set to
// w x h (as SHORT or LONG, as they are written).
void ClaimTiffSize(std::vector<uint8_t>& tiff, uint32_t w, uint32_t h) {
  const auto get = [&](size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | tiff[at + size_t(i)];
    return v;
  };
  const size_t ifd = get(4, 4);
  for (uint32_t i = 0, n = get(ifd, 2); i < n; ++i) {
    const size_t entry = ifd + 2 + 12 * i;
    const uint32_t tag = get(entry, 2), value = tag == 256 ? w : tag == 257 ? h : 0;
    if (value == 0) continue;
    for (int k = 0; k < (get(entry + 2, 2) == 3 ? 2 : 4); ++k) tiff[entry + 8 + size_t(k)] = uint8_t(value >> (8 * k));
  }
}

// A TIFF or GIF that another program offers alone is read by the library's
// reader of the format, as a JPEG or BMP is: of several pages or frames, the
// first, held or sent in pieces, pixel for pixel as a file of it opens. One
// whose header claims more than the target holds (a few bytes can claim
// 60000 x 60000 pixels) is refused from that header, its claim told, nothing
// of it decoded; so is a GIF whose small first frame lies on a logical screen
// larger than the target holds, as it would be pasted on that screen.
TEST_F(ClipboardPaste, ATiffOrGifOfferedAloneIsReadItsFirstPageOrFrame) {
  const std::vector<uint8_t> tiff = TwoPageTiff();
  const std::vector<uint8_t> gif = GifOfFrames(7, 3, {{7, 3, 2}, {2, 2, 1}, {5, 3, 3}});
  std::vector<uint8_t> hugeTiff = tiff, hugeGif = GifOfFrames(60000, 60000, {{3, 3, 1}});
  ClaimTiffSize(hugeTiff, 60000, 60000);
  hugeGif[13 + 12 + 5] = hugeGif[13 + 12 + 7] = uint8_t(60000 & 0xFF);  // the first frame's descriptor
  hugeGif[13 + 12 + 6] = hugeGif[13 + 12 + 8] = uint8_t(60000 >> 8);
  const std::vector<uint8_t> wideScreenGif = GifOfFrames(4000, 300, {{3, 3, 1}});
  const struct {
    const char* format;
    const std::vector<uint8_t>& bytes;
    TImageFileType type;
    bool tooLarge;
    int width, height;  // the picture's, or the size claimed
    TRGB pixel;
  } cases[] = {{"image/tiff", tiff, ioTIFF, false, 6, 5, MakeRGB(0, 200, 0)},
               {"image/gif", gif, ioGIF, false, 7, 3, MakeRGB(0, 255, 0)},
               {"image/tiff", hugeTiff, ioTIFF, true, 60000, 60000, {}},
               {"image/gif", hugeGif, ioGIF, true, 60000, 60000, {}},
               {"image/gif", wideScreenGif, ioGIF, true, 4000, 300, {}}};
  for (const auto& c : cases) {
    for (const bool held : {true, false}) {
      SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.width) + " x " + std::to_string(c.height) +
                   (held ? ", held" : ", sent in pieces"));
      ASSERT_TRUE(Offer(RegisterClipboardFormat(c.format), c.bytes, held, 100));
      TIEClipboardPicture picture;
      picture.SetFits([](int64_t w, int64_t h) { return w * h <= 1000 * 1000; });
      const bool read = picture.Choose() && picture.Read();
      int64_t w = 0, h = 0;
      EXPECT_EQ(picture.TooLarge(w, h), c.tooLarge);
      if (c.tooLarge) {
        EXPECT_FALSE(read);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        EXPECT_TRUE(picture.Picture().IsEmpty());
        continue;
      }
      ASSERT_TRUE(read);
      TIEBitmap& got = picture.Picture();
      ASSERT_EQ(got.Width(), c.width);
      ASSERT_EQ(got.Height(), c.height);
      TIEBitmap alone;
      TImageLibIO::CreateForBitmap(&alone)->LoadBuffer(c.bytes.data(), int64_t(c.bytes.size()), c.type);
      ASSERT_EQ(alone.Width(), c.width);
      int differing = 0;
      for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
          differing += !(got.GetPixelRGB(x, y) == alone.GetPixelRGB(x, y));
          differing += !(got.GetPixelRGB(x, y) == c.pixel);
        }
      EXPECT_EQ(differing, 0);
    }
  }
}

// A picture its reader refuses gives the reader's reason, held, sent in
// pieces or sent whole by a sender that then goes on sending (and is told it
// need send no more), whether the reader gave up on the header (a 12-bit
// JPEG) or on the pixels (a GIF frame of 1000 x 1000 pixels coded by 2
// codes); a picture read gives none, and nor does one whose sender failed
// mid-way: the reader's stream was cut, the picture not refused.
TEST_F(ClipboardPaste, APictureItsReaderRefusesTellsTheReadersReason) {
  const std::vector<uint8_t> twelveBit = qvtest::ReadFileBytes(std::string(QV_FIXTURES_DIR) + "/jpeg/ramp12.jpg");
  std::vector<uint8_t> unfilled = GifOfFrames(1000, 1000, {{1, 1, 1}});
  unfilled[13 + 12 + 5] = unfilled[13 + 12 + 7] = uint8_t(1000 & 0xFF);
  unfilled[13 + 12 + 6] = unfilled[13 + 12 + 8] = uint8_t(1000 >> 8);
  const struct {
    const char* format;
    const std::vector<uint8_t>& bytes;
    const char* reason;
  } cases[] = {{"image/jpeg", twelveBit, "a 12-bit JPEG, which is not read"},
               {"image/gif", unfilled, "the data cannot fill the rows"},
               {"image/jpeg", FJpeg, nullptr}};
  enum { kHeld, kPieces, kGoesOn, kGoesOnThenDies };
  for (const auto& c : cases) {
    for (const int way : {kHeld, kPieces, kGoesOn, kGoesOnThenDies}) {
      SCOPED_TRACE(std::string(c.format) + (way == kHeld ? ", held" : way == kPieces ? ", sent in pieces" : way == kGoesOn ? ", sent on" : ", sent on, its sender then dying"));
      const UINT format = RegisterClipboardFormat(c.format);
      if (way == kHeld || way == kPieces) {
        ASSERT_TRUE(Offer(format, c.bytes, way == kHeld, 50));
      } else {
        // Whole, then a byte every few milliseconds until told it need send
        // no more (the test's hang limit at the latest).
        ASSERT_TRUE(PromiseClipboardContents({{format, [&](const TClipboardFetchRequest& request) -> HANDLE {
                                                 request.Expect(c.bytes.size());
                                                 request.Piece(c.bytes.data(), c.bytes.size());
                                                 const uint8_t more = 0x20;
                                                 qvtest::WaitUntil([&] { return bool(*request.Enough); }, [&] {
                                                   request.Piece(&more, 1);
                                                   std::this_thread::sleep_for(std::chrono::milliseconds(2));
                                                 });
                                                 // Its program ends before it was told to stop: the picture
                                                 // had come whole, so the reader's verdict is the reason.
                                                 if (way == kGoesOnThenDies && request.SenderFailed)
                                                   request.SenderFailed(csfGone, c.bytes.size() + 1);
                                                 return nullptr;
                                               }}}));
      }
      TIEClipboardPicture picture;
      picture.SetFits([](int64_t w, int64_t h) { return w * h <= 1000 * 1000; });
      const bool read = picture.Choose() && picture.Read();
      EXPECT_EQ(read, c.reason == nullptr);
      if (c.reason) {
        EXPECT_STREQ(picture.Refusal(), c.reason);
      } else {
        EXPECT_EQ(picture.Refusal(), nullptr) << picture.Refusal();
      }
      int64_t w = 0, h = 0;
      EXPECT_FALSE(picture.TooLarge(w, h));
      EXPECT_EQ(picture.SenderFault(w), csfNone);
    }
  }
  const std::vector<uint8_t> png = PlainPng(300, 200);
  ASSERT_TRUE(PromiseClipboardContents({{RegisterClipboardFormat("PNG"), [&](const TClipboardFetchRequest& request) {
                                           request.Piece(png.data(), png.size() / 2);
                                           return HANDLE(nullptr);
                                         }}}));
  TIEClipboardPicture picture;
  EXPECT_FALSE(picture.Choose() && picture.Read());
  EXPECT_EQ(picture.Refusal(), nullptr) << picture.Refusal();
}

// Every reader of the paste and the metafile's drawing, watched for the
// threads they run on while the watch lasts; put back after.
class TReaderThreads {
public:
  TReaderThreads() : FPng(IEPasteLoadPNG), FFiles(IEPasteFileReaders), FMetafile(IEPasteRenderMetafile) {
    const auto watched = [this](auto run) {
      return [this, run](auto&&... arguments) {
        Note();
        return run(std::forward<decltype(arguments)>(arguments)...);
      };
    };
    IEPasteLoadPNG = watched(FPng);
    for (TIEPasteFileReader& reader : IEPasteFileReaders) {
      if (reader.Load) reader.Load = watched(reader.Load);
      if (reader.Header) reader.Header = watched(reader.Header);
    }
    IEPasteRenderMetafile = watched(FMetafile);
  }
  ~TReaderThreads() {
    IEPasteLoadPNG = FPng;
    IEPasteFileReaders = FFiles;
    IEPasteRenderMetafile = FMetafile;
  }
  // How many times they ran on the thread, since the last Clear.
  int On(std::thread::id thread) {
    std::lock_guard<std::mutex> lock(FLock);
    return int(std::count(FRan.begin(), FRan.end(), thread));
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(FLock);
    FRan.clear();
  }

private:
  void Note() {
    std::lock_guard<std::mutex> lock(FLock);
    FRan.push_back(std::this_thread::get_id());
  }
  const TIEPasteLoad FPng;
  const std::vector<TIEPasteFileReader> FFiles;
  const std::function<bool(TIEBitmap&, HANDLE)> FMetafile;
  std::mutex FLock;
  std::vector<std::thread::id> FRan;
};

// The bytes of a w x h picture of one colour as the library writes the type.
std::vector<uint8_t> FileOf(int w, int h, TRGB colour, TImageFileType type) {
  TMemoryStream file;
  auto picture = Filled(w, h, colour, false);
  TImageLibIO::CreateForBitmap(picture.get())->SaveStream(file, type);
  return Bytes(file);
}

// Whatever a reader decodes is read by Read, on the thread it runs on, never
// by Choose on the caller's (the window's): a few hundred kilobytes of PNG or
// TIFF can fill gigabytes of pixels, and a second Ctrl+V of another
// program's picture finds its bytes held, however few. So is a metafile
// drawn. Only the few bytes of a DIB or of the raw format, which are their
// pixels, are read at once.
TEST_F(ClipboardPaste, WhatAReaderDecodesIsReadOffTheChoosingThreadHoweverFewItsBytes) {
  const TRGB grey = MakeRGB(200, 200, 200);
  const struct {
    const char* name;
    std::function<void()> put;
    bool pending;
    int width;  // 0: the metafile's drawn size
  } cases[] = {
      {"PNG", [&] { Fill(kPng); }, true, 3},
      {"JPEG", [&] { Fill(kJpeg); }, true, 5},
      {"BMP", [&] { Offer(RegisterClipboardFormat("image/bmp"), FileOf(6, 4, grey, ioBMP), true, 0); }, true, 6},
      {"TIFF", [&] { Offer(RegisterClipboardFormat("image/tiff"), FileOf(7, 4, grey, ioTIFF), true, 0); }, true, 7},
      {"GIF", [&] { Offer(RegisterClipboardFormat("image/gif"), FileOf(8, 4, grey, ioGIF), true, 0); }, true, 8},
      {"a metafile", [&] { Fill(kEmf); }, true, 0},
      {"a DIB", [&] { Fill(kDib); }, false, 4},
      {"the raw format", [&] { Fill(kRaw); }, false, 2},
  };
  TReaderThreads readers;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.put();
    // Twice: the second Choose finds what the first one's read had fetched.
    for (int time = 0; time < 2; ++time) {
      readers.Clear();
      TIEClipboardPicture picture;
      ASSERT_TRUE(picture.Choose());
      EXPECT_EQ(picture.Pending(), c.pending);
      EXPECT_EQ(readers.On(std::this_thread::get_id()), 0) << "decoded on the choosing thread";
      std::thread::id reader;
      auto read = std::async(std::launch::async, [&] {
        reader = std::this_thread::get_id();
        return picture.Read();
      });
      ASSERT_TRUE(read.get());
      if (c.pending) {
        EXPECT_GT(readers.On(reader), 0);
      }
      if (c.width > 0) {
        EXPECT_EQ(picture.Picture().Width(), c.width);
      } else {
        EXPECT_GT(picture.Picture().Width(), 4);
      }
    }
  }
}

// A DIB's bytes are its pixels, but for run-length codes: a few bytes of them
// fill a picture of millions of pixels. Such a DIB is read by Read, on the
// reader's thread, as whatever a reader decodes; as it was coded.
TEST_F(ClipboardPaste, ARunLengthDibIsReadOffTheChoosingThread) {
  const int w = 3000, h = 2000;
  BITMAPINFOHEADER header;
  header.biWidth = w;
  header.biHeight = h;  // bottom-up: the codes' first row is the picture's last
  header.biBitCount = 8;
  header.biCompression = BI_RLE8;
  header.biClrUsed = 2;
  RGBQUAD colours[2];
  colours[1].rgbRed = 255;
  // Ten pixels of the second colour, the end of the row, the end of the picture.
  const uint8_t codes[] = {10, 1, 0, 0, 0, 1};
  std::vector<uint8_t> dib(sizeof header + sizeof colours + sizeof codes);
  std::memcpy(dib.data(), &header, sizeof header);
  std::memcpy(dib.data() + sizeof header, colours, sizeof colours);
  std::memcpy(dib.data() + sizeof header + sizeof colours, codes, sizeof codes);
  ASSERT_TRUE(Offer(CF_DIB, dib, true, 0));
  TIEClipboardPicture picture;
  ASSERT_TRUE(picture.Choose());
  EXPECT_TRUE(picture.Pending()) << "read by Choose";
  ASSERT_TRUE(std::async(std::launch::async, [&] { return picture.Read(); }).get());
  TIEBitmap& read = picture.Picture();
  ASSERT_EQ(read.Width(), w);
  ASSERT_EQ(read.Height(), h);
  EXPECT_EQ(read.GetPixelRGB(9, h - 1), MakeRGB(255, 0, 0));
  EXPECT_EQ(read.GetPixelRGB(10, h - 1), MakeRGB(0, 0, 0));
  EXPECT_EQ(read.GetPixelRGB(0, 0), MakeRGB(0, 0, 0));
}

// The stream of a GIF's bytes, telling how far into them it was read.
class TWatchedStream : public TCustomMemoryStream {
public:
  TWatchedStream(const std::vector<uint8_t>& bytes) : TCustomMemoryStream(bytes.data(), int64_t(bytes.size())) {}
  int64_t Read(void* buffer, int64_t count) override {
    const int64_t n = TCustomMemoryStream::Read(buffer, count);
    Furthest = std::max(Furthest, Position());
    return n;
  }
  int64_t Furthest = 0;
};

// A GIF offered alone is pasted as its first frame: its header read and its
// read stop at the next frame, rather than each walking to its last (a GIF of
// millions of tiny frames took seconds a walk, deaf to Escape); whether more
// frames follow still decides that the first is drawn on its screen.
TEST_F(ClipboardPaste, AGifOfManyFramesIsPastedWithoutWalkingToItsLastFrame) {
  std::vector<std::array<int, 3>> frames(20000, {1, 1, 1});
  frames.front() = {3, 2, 2};
  const std::vector<uint8_t> gif = GifOfFrames(5, 4, frames);
  const auto reader = std::find_if(IEPasteFileReaders.begin(), IEPasteFileReaders.end(),
                                   [](const TIEPasteFileReader& r) { return r.Format == "image/gif"; });
  ASSERT_NE(reader, IEPasteFileReaders.end());
  TWatchedStream header(gif);
  int64_t w = 0, h = 0;
  ASSERT_TRUE(reader->Header(header, w, h, nullptr));
  EXPECT_EQ(w, 5);
  EXPECT_EQ(h, 4);
  TWatchedStream data(gif);
  TIEBitmap read;
  ASSERT_TRUE(reader->Load(read, data, nullptr, nullptr));
  // Of the file's 300 KB, no more than the reads ahead of a buffer.
  EXPECT_LT(header.Furthest, 32768) << "of " << gif.size();
  EXPECT_LT(data.Furthest, 32768) << "of " << gif.size();
  TIEBitmap whole;
  TImageLibIO::CreateForBitmap(&whole)->LoadBuffer(gif.data(), int64_t(gif.size()), ioGIF);
  ASSERT_EQ(read.Width(), 5);
  ASSERT_EQ(read.Height(), 4);
  ASSERT_EQ(whole.Width(), 5);
  EXPECT_EQ(read.HasAlphaChannel(), whole.HasAlphaChannel());
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) {
      EXPECT_EQ(read.GetPixelRGB(x, y), whole.GetPixelRGB(x, y)) << x << "," << y;
      if (whole.HasAlphaChannel()) {
        EXPECT_EQ(read.GetAlpha(x, y), whole.GetAlpha(x, y)) << x << "," << y;
      }
    }
}

// The pasted picture goes into the working bitmap as it lies where both keep
// their pixels alike (a view's framework bitmap, memory): its rows are the
// picture's own, not a copy of them, its alpha along. Elsewhere it is copied.
// A paste reads its picture where the working bitmap keeps its pixels.
TEST_F(ClipboardPaste, APastedPictureIsHandedOverWhereItLiesLikeItsTarget) {
  const struct {
    TIEStorageLocation target, picture;
    bool handedOver;
  } cases[] = {{ieTBitmap, ieTBitmap, true}, {ieMemory, ieMemory, true}, {ieTBitmap, ieMemory, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.target) + " " + std::to_string(c.picture));
    TIEBitmap target;
    target.SetLocation(c.target);
    target.Allocate(9, 9, ie24RGB);
    auto proc = TImageLibProc::CreateForBitmap(&target);
    EXPECT_EQ(proc->PasteLocation(), c.target);
    TIEBitmap picture;
    picture.SetLocation(c.picture);
    picture.Allocate(640, 480, ie24RGB);
    picture.Fill(double(0x1E140A));  // 0x00BBGGRR
    picture.AlphaChannel()->Fill(77);
    picture.SetFull(false);
    const uint8_t* rows = picture.ScanLine(0);
    proc->TakePastedPicture(picture);
    ASSERT_EQ(target.Width(), 640);
    EXPECT_EQ(target.Location(), c.target);
    EXPECT_EQ(target.ScanLine(0) == rows, c.handedOver);
    EXPECT_EQ(target.GetPixelRGB(639, 479), MakeRGB(10, 20, 30));
    ASSERT_TRUE(target.HasAlphaChannel());
    EXPECT_EQ(target.GetAlpha(639, 479), 77);
    EXPECT_TRUE(picture.IsEmpty());
  }
  // A PNG pasted into a framework bitmap is read there.
  Fill(kPng);
  TIEBitmap framework;
  framework.SetLocation(ieTBitmap);
  framework.Allocate(9, 9, ie24RGB);
  TImageLibProc::CreateForBitmap(&framework)->PasteFromClipboard();
  EXPECT_EQ(framework.Width(), 3);
  EXPECT_EQ(framework.Location(), ieTBitmap);
  TIEClipboardPicture clipboard;
  clipboard.SetLocation(ieTBitmap);
  ASSERT_TRUE(clipboard.Choose());
  EXPECT_EQ(clipboard.Picture().Location(), ieTBitmap);
}

// The picture in the bytes as Pillow reads it (its first page or frame, in
// RGB): empty where Pillow is missing or reads none.
struct TPillowPicture {
  int Width = 0, Height = 0;
  std::vector<uint8_t> Rgb;
};
TPillowPicture PillowReads(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> out;
  std::string log;
  TPillowPicture read;
  if (qvtest::RunOracleScript(std::string(QV_SOURCE_DIR) + "/tests/imaging/io/pillow_rgb.py", bytes, out, &log) != 0 ||
      out.size() < 8)
    return read;
  std::memcpy(&read.Width, out.data(), 4);
  std::memcpy(&read.Height, out.data() + 4, 4);
  read.Rgb.assign(out.begin() + 8, out.end());
  if (read.Rgb.size() != size_t(read.Width) * size_t(read.Height) * 3) read = {};
  return read;
}

// How many pixels of the picture differ from Pillow's; -1 where Pillow's is
// none, or of another size.
int DifferingFrom(TIEBitmap& picture, const TPillowPicture& pillow) {
  if (pillow.Rgb.empty() || pillow.Width != picture.Width() || pillow.Height != picture.Height()) return -1;
  int differing = 0;
  for (int y = 0; y < pillow.Height; ++y)
    for (int x = 0; x < pillow.Width; ++x) {
      const uint8_t* p = &pillow.Rgb[(size_t(y) * size_t(pillow.Width) + size_t(x)) * 3];
      differing += !(picture.GetPixelRGB(x, y) == MakeRGB(p[0], p[1], p[2]));
    }
  return differing;
}

// An 8-bit BMP of w x h pixels whose palette entry i is (i, 255 - i, 5 i) and
// whose pixel at x, y is the index 7 (x - x % 2) + 3 y (mod 256): its rows
// plain, padded to four bytes, or run-length coded, a run for each two pixels.
std::vector<uint8_t> IndexedBmp(int w, int h, bool rle) {
  const auto index = [](int x, int y) { return uint8_t(7 * (x - x % 2) + 3 * y); };
  std::vector<uint8_t> rows;
  for (int y = h - 1; y >= 0; --y) {
    for (int x = 0; x < w; x += rle ? 2 : 1) {
      if (rle) rows.push_back(uint8_t(std::min(2, w - x)));
      rows.push_back(index(x, y));
    }
    if (rle) rows.insert(rows.end(), {0, 0});
    while (!rle && rows.size() % 4) rows.push_back(0);
  }
  if (rle) rows.insert(rows.end(), {0, 1});
  std::vector<uint8_t> bmp(14 + 40 + 1024, 0);
  const auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bmp[at + size_t(i)] = uint8_t(v >> (8 * i));
  };
  bmp[0] = 'B';
  bmp[1] = 'M';
  put(2, uint32_t(bmp.size() + rows.size()));
  put(10, uint32_t(bmp.size()));
  put(14, 40);
  put(18, uint32_t(w));
  put(22, uint32_t(h));
  bmp[26] = 1;
  bmp[28] = 8;
  put(30, rle ? 1 : 0);
  put(34, rle ? uint32_t(rows.size()) : 0);
  for (int i = 0; i < 256; ++i) put(54 + size_t(i) * 4, uint32_t(i) | uint32_t(255 - i) << 8 | uint32_t(uint8_t(5 * i)) << 16);
  bmp.insert(bmp.end(), rows.begin(), rows.end());
  return bmp;
}

// The library's writing of a w x h noise picture as a file of the type.
std::vector<uint8_t> NoiseFile(int w, int h, uint32_t seed, TImageFileType type) {
  TIEBitmap noise(w, h, ie24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      seed = seed * 1103515245u + 12345u;
      noise.SetPixelRGB(x, y, MakeRGB(uint8_t(seed >> 24), uint8_t(seed >> 16), uint8_t(seed >> 8)));
    }
  TMemoryStream file;
  TImageLibIO::CreateForBitmap(&noise)->SaveStream(file, type);
  return Bytes(file);
}

class ClipboardPasteOracle : public ClipboardPaste {
protected:
  void SetUp() override {
    if (PillowReads(IndexedBmp(2, 2, false)).Rgb.empty()) GTEST_SKIP() << qvtest::kToolMissing << "Pillow";
    ClipboardPaste::SetUp();
  }
};

// A BMP, TIFF or GIF sent whole, its sender then going on sending (a byte
// every few milliseconds) without ending the transfer: the picture is read at
// its own end as its structure tells it (a BMP's headers, a TIFF's
// directories and strips, a GIF's trailer), with or without the size
// announced, at once or in pieces, and the fetch is told it need send no
// more after hardly any of the bytes that follow. One whose transfer then
// fails is read all the same: the picture had come whole; not one whose
// transfer fails mid-way. The pixels are Pillow's.
TEST_F(ClipboardPasteOracle, ABmpTiffOrGifSentWholeIsReadAtItsEndWhileItsSenderGoesOn) {
  const struct {
    const char* name;
    const char* format;
    std::vector<uint8_t> bytes;
  } pictures[] = {{"24-bit BMP", "image/bmp", NoiseFile(61, 47, 5, ioBMP)},
                  {"8-bit BMP", "image/bmp", IndexedBmp(13, 9, false)},
                  {"run-length BMP", "image/bmp", IndexedBmp(13, 9, true)},
                  {"TIFF", "image/tiff", NoiseFile(61, 47, 6, ioTIFF)},
                  {"TIFF of two pages", "image/tiff", TwoPageTiff()},
                  {"GIF", "image/gif", NoiseFile(61, 47, 7, ioGIF)},
                  {"GIF of three frames", "image/gif", GifOfFrames(7, 3, {{7, 3, 2}, {2, 2, 1}, {5, 3, 3}})}};
  constexpr size_t kTrickle = 1500;
  enum { kGoesOn, kFailsAfter, kFailsMidway };
  for (const auto& p : pictures) {
    const TPillowPicture pillow = PillowReads(p.bytes);
    ASSERT_FALSE(pillow.Rgb.empty()) << p.name;
    for (const bool announced : {true, false})
      for (const size_t piece : {size_t(0), size_t(1000)})
        for (const int ending : {kGoesOn, kFailsAfter, kFailsMidway}) {
          SCOPED_TRACE(std::string(p.name) + (announced ? ", its size announced" : "") +
                       (piece ? ", in pieces" : ", at once") +
                       (ending == kFailsAfter ? ", the transfer failing after it"
                        : ending == kFailsMidway ? ", the transfer failing mid-way" : ""));
          const std::vector<uint8_t>& bytes = p.bytes;
          const size_t step = piece ? piece : bytes.size(), sent = ending == kFailsMidway ? bytes.size() / 2 : bytes.size();
          const bool fails = ending != kGoesOn;
          std::atomic<size_t> trickled{0};
          ASSERT_TRUE(PromiseClipboardContents({{RegisterClipboardFormat(p.format), [&](const TClipboardFetchRequest& request) -> HANDLE {
                                                   if (announced) request.Expect(bytes.size());
                                                   for (size_t at = 0; at < sent; at += step)
                                                     request.Piece(&bytes[at], std::min(step, sent - at));
                                                   const uint8_t more = 0x20;
                                                   while (!fails && trickled < kTrickle && !*request.Enough) {
                                                     request.Piece(&more, 1);
                                                     ++trickled;
                                                     std::this_thread::sleep_for(std::chrono::milliseconds(2));
                                                   }
                                                   if (fails || *request.Enough) return nullptr;
                                                   std::vector<uint8_t> all = bytes;
                                                   all.resize(bytes.size() + kTrickle, more);
                                                   HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, all.size());
                                                   std::memcpy(GlobalLock(h), all.data(), all.size());
                                                   GlobalUnlock(h);
                                                   return h;
                                                 }}}));
          TIEClipboardPicture picture;
          ASSERT_TRUE(picture.Choose());
          ASSERT_TRUE(picture.Pending());
          const bool read = picture.Read();
          if (ending == kFailsMidway) {
            EXPECT_FALSE(read);
            EXPECT_TRUE(picture.Picture().IsEmpty());
            EXPECT_EQ(picture.Refusal(), nullptr) << picture.Refusal();
            continue;
          }
          EXPECT_TRUE(read) << (picture.Refusal() ? picture.Refusal() : "");
          EXPECT_LT(trickled, kTrickle / 3) << "bytes after the picture taken before it was read";
          EXPECT_EQ(DifferingFrom(picture.Picture(), pillow), 0);
        }
  }
}

// An old-style JPEG TIFF whose JPEG stream the directory points at without
// its length, or with a length short of it (its reader walks the stream's own
// segments), sent whole by a sender that then goes on: the same picture as
// held, the end of the file taken where the JPEG stream ends.
TEST_F(ClipboardPaste, AnOldStyleJpegTiffSentWholeIsReadToItsJpegStreamsEnd) {
  const std::vector<uint8_t> jpeg = NoiseFile(32, 24, 9, ioJPEG);
  const auto tiff = [&](bool lengthTag, uint32_t length) {
    std::vector<std::array<uint32_t, 4>> entries = {{256, 3, 1, 32}, {257, 3, 1, 24}, {258, 3, 3, 0},
                                                    {259, 3, 1, 6},  {262, 3, 1, 2},  {277, 3, 1, 3},
                                                    {278, 3, 1, 24}, {284, 3, 1, 1},  {513, 4, 1, 0}};
    if (lengthTag) entries.push_back({514, 4, 1, length});
    const uint32_t bitsAt = 8 + 2 + 12 * uint32_t(entries.size()) + 4, jpegAt = bitsAt + 6;
    std::vector<uint8_t> file = {'I', 'I', 42, 0, 8, 0, 0, 0, uint8_t(entries.size()), 0};
    const auto put = [&](uint32_t v, int bytes) {
      for (int i = 0; i < bytes; ++i) file.push_back(uint8_t(v >> (8 * i)));
    };
    for (auto [tag, type, count, value] : entries) {
      if (tag == 258) value = bitsAt;
      if (tag == 513) value = jpegAt;
      put(tag, 2), put(type, 2), put(count, 4), put(value, 4);
    }
    put(0, 4);
    put(8, 2), put(8, 2), put(8, 2);
    file.insert(file.end(), jpeg.begin(), jpeg.end());
    return file;
  };
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {{"no length", tiff(false, 0)}, {"a length short of the stream", tiff(true, 100)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TIEBitmap held;
    TImageLibIO::CreateForBitmap(&held)->LoadBuffer(c.bytes.data(), int64_t(c.bytes.size()), ioTIFF);
    ASSERT_EQ(held.Width(), 32);
    ASSERT_TRUE(PromiseClipboardContents({{RegisterClipboardFormat("image/tiff"), [&](const TClipboardFetchRequest& request) -> HANDLE {
                                             request.Expect(c.bytes.size());
                                             request.Piece(c.bytes.data(), c.bytes.size());
                                             const uint8_t more = 0;
                                             qvtest::WaitUntil([&] { return bool(*request.Enough); }, [&] {
                                               request.Piece(&more, 1);
                                               std::this_thread::sleep_for(std::chrono::milliseconds(2));
                                             });
                                             return nullptr;
                                           }}}));
    TIEClipboardPicture picture;
    ASSERT_TRUE(picture.Choose());
    ASSERT_TRUE(picture.Read()) << (picture.Refusal() ? picture.Refusal() : "");
    ASSERT_EQ(picture.Picture().Width(), held.Width());
    ASSERT_EQ(picture.Picture().Height(), held.Height());
    int differing = 0;
    for (int y = 0; y < held.Height(); ++y)
      for (int x = 0; x < held.Width(); ++x) differing += !(picture.Picture().GetPixelRGB(x, y) == held.GetPixelRGB(x, y));
    EXPECT_EQ(differing, 0);
  }
}

// A TIFF whose directory lies after its strips, further than the stream
// keeps bytes for a header read (8 MB), sent whole by a sender that then goes
// on: its header is read once its end is found, and the picture pastes at its
// end as held, the sender told it need send no more.
TEST_F(ClipboardPaste, ATiffWhoseDirectoryLiesPastManyMegabytesIsReadAtItsEnd) {
  constexpr uint32_t w = 2048, h = 1400, strip = w * h * 3;
  std::vector<uint8_t> tiff = {'I', 'I', 42, 0, 0, 0, 0, 0};
  tiff.resize(8 + strip);
  for (size_t i = 8; i < tiff.size(); ++i) tiff[i] = uint8_t(i * 7 / 3);
  const uint32_t ifd = uint32_t(tiff.size()), bitsAt = ifd + 2 + 12 * 9 + 4;
  for (int i = 0; i < 4; ++i) tiff[4 + size_t(i)] = uint8_t(ifd >> (8 * i));
  const auto put = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) tiff.push_back(uint8_t(v >> (8 * i)));
  };
  put(9, 2);
  for (const auto& [tag, type, count, value] : std::vector<std::array<uint32_t, 4>>{
           {256, 4, 1, w}, {257, 4, 1, h}, {258, 3, 3, bitsAt}, {259, 3, 1, 1}, {262, 3, 1, 2}, {273, 4, 1, 8},
           {277, 3, 1, 3}, {278, 4, 1, h}, {279, 4, 1, strip}})
    put(tag, 2), put(type, 2), put(count, 4), put(value, 4);
  put(0, 4);
  put(8, 2), put(8, 2), put(8, 2);
  ASSERT_GT(tiff.size(), size_t(8) << 20);
  TIEBitmap held;
  TImageLibIO::CreateForBitmap(&held)->LoadBuffer(tiff.data(), int64_t(tiff.size()), ioTIFF);
  ASSERT_EQ(held.Width(), int(w));
  std::atomic<bool> toldEnough{false};
  ASSERT_TRUE(PromiseClipboardContents({{RegisterClipboardFormat("image/tiff"), [&](const TClipboardFetchRequest& request) -> HANDLE {
                                           request.Expect(tiff.size());
                                           for (size_t at = 0; at < tiff.size(); at += 65536)
                                             request.Piece(&tiff[at], std::min<size_t>(65536, tiff.size() - at));
                                           const uint8_t more = 0;
                                           toldEnough = qvtest::WaitUntil([&] { return bool(*request.Enough); }, [&] {
                                             request.Piece(&more, 1);
                                             std::this_thread::sleep_for(std::chrono::milliseconds(2));
                                           });
                                           return nullptr;
                                         }}}));
  TIEClipboardPicture picture;
  ASSERT_TRUE(picture.Choose());
  ASSERT_TRUE(picture.Read()) << (picture.Refusal() ? picture.Refusal() : "");
  EXPECT_TRUE(toldEnough);
  ASSERT_EQ(picture.Picture().Width(), int(w));
  ASSERT_EQ(picture.Picture().Height(), int(h));
  int differing = 0;
  for (int y = 0; y < int(h); y += 7)
    for (int x = 0; x < int(w); ++x) differing += !(picture.Picture().GetPixelRGB(x, y) == held.GetPixelRGB(x, y));
  EXPECT_EQ(differing, 0);
}

// The seeds of the fuzz target of pastes from pieces: each format's picture,
// sent at once or in pieces, its size announced or not, its sender pausing
// or not, ending whole, cut or after more bytes (five bytes in front say
// which).
TEST(FuzzSeeds, PastePiecesSeedsWrittenWhenAskedAndPresent) {
  RegisterFormatFilters();
  qvtest::EnsureImageIO();
  const auto seed = [](uint8_t format, uint16_t piece, uint8_t announce, uint8_t ending, std::vector<uint8_t> file) {
    std::vector<uint8_t> bytes = {format, uint8_t(piece), uint8_t(piece >> 8), announce, ending};
    bytes.insert(bytes.end(), file.begin(), file.end());
    return bytes;
  };
  qvtest::WriteOrCheckFuzzSeeds({{"paste_pieces", "png_pieces_on.bin", seed(0, 100, 1, 2, NoiseFile(9, 7, 1, ioPNG))},
                                 {"paste_pieces", "jpeg_first_piece.bin", seed(1, 200, 2, 0, NoiseFile(17, 9, 2, ioJPEG))},
                                 {"paste_pieces", "bmp_whole_on.bin", seed(2, 0, 0, 2, IndexedBmp(13, 9, true))},
                                 {"paste_pieces", "tiff_pieces.bin", seed(3, 64, 1, 0, TwoPageTiff())},
                                 {"paste_pieces", "gif_cut.bin", seed(4, 50, 3, 1, GifOfFrames(7, 3, {{7, 3, 2}, {2, 2, 1}}))},
                                 // A pause at the first piece announced; before the last piece.
                                 {"paste_pieces", "jpeg_paused_at_first_piece.bin", seed(1, 512, 2 + 4 * 1, 0, NoiseFile(40, 30, 3, ioJPEG))},
                                 {"paste_pieces", "bmp_cut_paused.bin", seed(2, 1000, 0 + 4 * 2, 0, [] {
                                    std::vector<uint8_t> bmp = NoiseFile(40, 30, 4, ioBMP);
                                    bmp.resize(bmp.size() / 2);
                                    return bmp;
                                  }())}});
}

// A sender that trickles, a byte at a time, costs the stream a few pieces,
// not one for each byte, and the reader still gets every byte in its order.
TEST(PieceStream, ASenderThatTricklesCostsAFewPieces) {
  std::vector<uint8_t> sent(200000);
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = uint8_t(i * 7 + i / 256);
  TIEPieceStream stream;
  for (const uint8_t& byte : sent) stream.Append(&byte, 1);
  stream.End(true);
  EXPECT_LE(stream.HeldPieces(), sent.size() / TIEPieceStream::kJoined + 1);
  std::vector<uint8_t> got(sent.size() + 1);
  EXPECT_EQ(stream.Read(got.data(), int64_t(got.size())), int64_t(sent.size()));
  got.pop_back();
  EXPECT_EQ(got, sent);
}

// A picture another program sends is decoded as its pieces come, from
// another thread, a few hundred bytes at a time: the same picture as from the
// whole bytes, alpha and all. A transfer cut short decodes to nothing, and a
// header claiming more pixels than the data can hold is refused as it is
// from memory, not taken at its word while the rest is still to come.
TEST_F(ClipboardPaste, APngDecodesFromItsPiecesAsTheyCome) {
  auto noise = std::make_unique<TIEBitmap>(64, 48, ie24RGB);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      const uint32_t n = (uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u) * 0x2C1B3C6Du;
      noise->SetPixelRGB(x, y, MakeRGB(uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)));
    }
  noise->AlphaChannel()->Fill(90);
  noise->SetFull(false);
  TMemoryStream written;
  TImageLibIO::CreateForBitmap(noise.get())->SaveStream(written, ioPNG);
  const std::vector<uint8_t> png = Bytes(written);
  std::vector<uint8_t> huge = png;
  for (int i : {16, 20}) std::memcpy(&huge[size_t(i)], "\x00\x00\xEA\x60", 4);  // 60000 x 60000
  const uint32_t crc = uint32_t(crc32(crc32(0, nullptr, 0), &huge[12], 17));
  for (int i = 0; i < 4; ++i) huge[size_t(29 + i)] = uint8_t(crc >> (24 - 8 * i));
  const struct {
    const char* name;
    const std::vector<uint8_t>& bytes;
    bool whole;
  } cases[] = {{"a PNG", png, true}, {"cut short", png, false}, {"claiming 60000 x 60000", huge, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TIEBitmap fromMemory;
    TIEMemStream memory(c.bytes.data(), int64_t(c.bytes.size()));
    const bool memoryOk = IEPasteLoadPNG(fromMemory, memory, nullptr, nullptr);
    TIEPieceStream pieces;
    pieces.SetEnd(TIEPieceStream::kUnknownSize);  // as the paste tells it where the picture does not
    std::thread sender([&] {
      const size_t end = c.whole ? c.bytes.size() : c.bytes.size() / 2;
      for (size_t at = 0; at < end; at += 300) {
        pieces.Append(&c.bytes[at], std::min<size_t>(300, end - at));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      pieces.End(c.whole);
    });
    TIEBitmap fromPieces;
    const bool piecesOk = IEPasteLoadPNG(fromPieces, pieces, nullptr, nullptr);
    sender.join();
    EXPECT_EQ(piecesOk, c.whole && memoryOk);
    if (!piecesOk) continue;
    ASSERT_EQ(fromPieces.Width(), 64);
    ASSERT_EQ(fromPieces.Height(), 48);
    ASSERT_TRUE(fromPieces.HasAlphaChannel());
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        ASSERT_EQ(fromPieces.GetPixelRGB(x, y), noise->GetPixelRGB(x, y)) << x << "," << y;
        ASSERT_EQ(fromPieces.GetAlpha(x, y), 90);
      }
  }
}


// The process's resident memory, for bounding a paste's by the held read's
// of the same bytes: its high-water mark since it was last reset (false
// where the system keeps none that can be reset).
bool ResetPeakMemory() {
  std::ofstream refs("/proc/self/clear_refs");
  refs << "5";
  refs.flush();
  return bool(refs);
}
int64_t StatusBytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return int64_t(std::stoll(line.substr(std::strlen(field)))) * 1024;
  return 0;
}

// What a read of the clipboard's picture gave: its verdict, the reason of a
// refusal, the claim of one too large, the sender's fault, the pixels; what
// it cost (seconds, and resident memory above what was resident before).
struct TPasteOutcome {
  bool Read = false;
  std::string Refusal;
  bool TooLarge = false;
  int64_t ClaimedWidth = 0, ClaimedHeight = 0;
  TClipboardSenderFault Fault = csfNone;
  int Width = 0, Height = 0;
  std::vector<uint32_t> Pixels;  // RGB and alpha
  double Seconds = 0;
  int64_t Memory = 0;
  bool Measured = false;
};

// The picture read by Read (held on the clipboard, or promised and sent by
// a sender), as the paste's target judges sizes: at most 4 megapixels.
TPasteOutcome ReadClipboardPicture() {
  TPasteOutcome o;
  const int64_t before = StatusBytes("VmRSS:");
  o.Measured = ResetPeakMemory() && before > 0;
  const auto began = std::chrono::steady_clock::now();
  {
    TIEClipboardPicture picture;
    picture.SetFits([](int64_t w, int64_t h) { return w > 0 && h > 0 && w <= 4000000 / h; });
    o.Read = picture.Choose() && picture.Read();
    o.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    o.Memory = StatusBytes("VmHWM:") - before;
    if (picture.Refusal()) o.Refusal = picture.Refusal();
    o.TooLarge = picture.TooLarge(o.ClaimedWidth, o.ClaimedHeight);
    int64_t bytes = 0;
    o.Fault = picture.SenderFault(bytes);
    TIEBitmap& b = picture.Picture();
    if (o.Read) {
      o.Width = b.Width();
      o.Height = b.Height();
      for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
          const TRGB p = b.GetPixelRGB(x, y);
          o.Pixels.push_back(uint32_t(p.r) | uint32_t(p.g) << 8 | uint32_t(p.b) << 16 |
                             uint32_t(b.HasAlphaChannel() ? b.GetAlpha(x, y) : 255) << 24);
        }
    }
  }
  if (OpenClipboard(nullptr)) {
    EmptyClipboard();
    CloseClipboard();
  }
  return o;
}

// The same bytes held on the clipboard, read.
TPasteOutcome HeldRead(UINT format, const std::vector<uint8_t>& bytes) {
  if (!OpenClipboard(nullptr)) return {};
  EmptyClipboard();
  PutBlock(format, bytes);
  CloseClipboard();
  return ReadClipboardPicture();
}

// Where two reads differ, said; empty where they gave the same.
std::string Difference(const TPasteOutcome& pasted, const TPasteOutcome& held) {
  const auto verdict = [](const TPasteOutcome& o) {
    if (o.Read) return "a picture of " + std::to_string(o.Width) + " x " + std::to_string(o.Height);
    if (o.TooLarge) return "too large: " + std::to_string(o.ClaimedWidth) + " x " + std::to_string(o.ClaimedHeight);
    return "refused: " + (o.Refusal.empty() ? std::string("(no reason)") : o.Refusal) +
           (o.Fault == csfNone ? "" : o.Fault == csfQuiet ? " (sender quiet)" : " (sender gone)");
  };
  if (verdict(pasted) != verdict(held)) return "pasted " + verdict(pasted) + ", held " + verdict(held);
  size_t differing = 0;
  for (size_t i = 0; i < pasted.Pixels.size(); ++i) differing += pasted.Pixels[i] != held.Pixels[i];
  if (differing) return std::to_string(differing) + " pixels differ";
  return {};
}

// How another program sends the bytes: in pieces of a size (0: at once), a
// moment apart or not, its size announced or not, pausing somewhere, and
// ending its transfer whole, early (what it sent is all), cut (its program
// ends half-way), after more bytes, or not at all (it goes on sending until
// told it need not, or gives up and goes quiet), going quiet having sent all
// it announced, or sending one piece more after it was told it may stop.
enum TAnnounce : uint8_t { kNone, kExact, kFirstPiece };
enum TPause : uint8_t { kNoPause, kAtAnnounced, kBeforeLastPiece };
enum TEnding : uint8_t { kWhole, kEarly, kCut, kBytesAfter, kGoesOn, kQuietAtAnnounced, kPieceAfterEnough };
struct TSchedule {
  std::string Name;
  size_t Piece;
  TAnnounce Announce;
  TPause Pause;
  TEnding Ending;
  std::chrono::microseconds Gap{0};  // between pieces
  size_t After = 40 << 10;           // the bytes after the picture (kBytesAfter)
  std::chrono::milliseconds PauseFor{60};
};

// A picture of the table: its format, bytes, and whether its end as its
// structure tells it lies in them (a picture whose bytes end before, or
// whose header claims more, is read only once the transfer ends).
struct TRuleFixture {
  std::string Name;
  const char* Format;
  std::vector<uint8_t> Bytes;
  bool EndInside;
};

// The JPEG's frame header made to claim width x height.
std::vector<uint8_t> JpegClaiming(std::vector<uint8_t> jpeg, int width, int height) {
  for (size_t at = 2; at + 9 < jpeg.size(); at += 2 + size_t(jpeg[at + 2] << 8 | jpeg[at + 3]))
    if (jpeg[at + 1] == 0xC0) {
      jpeg[at + 5] = uint8_t(height >> 8), jpeg[at + 6] = uint8_t(height & 0xFF);
      jpeg[at + 7] = uint8_t(width >> 8), jpeg[at + 8] = uint8_t(width & 0xFF);
      break;
    }
  return jpeg;
}

// A GIF whose frame of a million pixels its data (a byte) cannot fill.
std::vector<uint8_t> UnfilledGif() {
  std::vector<uint8_t> gif = GifOfFrames(1000, 1000, {{1, 1, 1}});
  gif[13 + 12 + 5] = gif[13 + 12 + 7] = uint8_t(1000 & 0xFF);
  gif[13 + 12 + 6] = gif[13 + 12 + 8] = uint8_t(1000 >> 8);
  return gif;
}

std::vector<uint8_t> Followed(std::vector<uint8_t> bytes, size_t more) {
  bytes.resize(bytes.size() + more, 0);
  return bytes;
}

std::vector<TRuleFixture> RuleFixtures() {
  std::vector<TRuleFixture> f;
  const auto add = [&](std::string name, const char* format, std::vector<uint8_t> bytes, bool endInside) {
    f.push_back({std::move(name), format, std::move(bytes), endInside});
  };
  const auto cut = [](std::vector<uint8_t> bytes, size_t keep) {
    bytes.resize(keep);
    return bytes;
  };
  // PNG: whole, cut, a damaged data chunk, a chunk claiming 2 GB.
  const std::vector<uint8_t> png = NoiseFile(40, 30, 1, ioPNG);
  add("PNG", "PNG", png, true);
  add("PNG of 100 x 80", "PNG", NoiseFile(100, 80, 4, ioPNG), true);
  add("PNG cut", "PNG", cut(png, png.size() / 2), false);
  std::vector<uint8_t> damagedPng = png;  // the middle of its data chunk
  const size_t idat = size_t(std::search(png.begin(), png.end(), std::begin("IDAT"), std::begin("IDAT") + 4) - png.begin());
  EXPECT_LT(idat + 200, png.size());
  for (size_t i = idat + 100; i < idat + 130; ++i) damagedPng[i] ^= 0x5A;
  add("PNG damaged", "PNG", damagedPng, true);
  std::vector<uint8_t> claimingPng(png.begin(), png.begin() + 33);
  claimingPng.insert(claimingPng.end(), {0x7F, 0xFF, 0xFF, 0xF0, 'q', 'v', 'X', 'x', 1, 2, 3, 4});
  claimingPng.insert(claimingPng.end(), png.begin() + 33, png.end());
  add("PNG with a chunk claiming 2 GB", "PNG", claimingPng, false);
  // JPEG: baseline, progressive, cut, damaged scan data, a stray byte before
  // a marker, a frame claiming 12 megapixels (alone and followed by other
  // bytes), arithmetic-coded.
  const std::vector<uint8_t> jpeg = NoiseFile(48, 40, 2, ioJPEG);
  add("JPEG", "image/jpeg", jpeg, true);
  add("JPEG of 200 x 150", "image/jpeg", NoiseFile(200, 150, 9, ioJPEG), true);
  {
    TIEBitmap shades(64, 48, ie24RGB);
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) shades.SetPixelRGB(x, y, MakeRGB(uint8_t(x * 4), uint8_t(y * 5), uint8_t(x ^ y)));
    TMemoryStream file;
    auto io = TImageLibIO::CreateForBitmap(&shades);
    io->Params().JpegProgressive = true;
    io->SaveStream(file, ioJPEG);
    add("progressive JPEG", "image/jpeg", Bytes(file), true);
  }
  add("JPEG cut", "image/jpeg", cut(jpeg, jpeg.size() * 3 / 5), false);
  std::vector<uint8_t> damagedJpeg = jpeg;
  for (size_t i = jpeg.size() / 2; i < jpeg.size() / 2 + 40; ++i) damagedJpeg[i] = uint8_t(i * 37 % 251);
  add("JPEG damaged", "image/jpeg", damagedJpeg, true);
  std::vector<uint8_t> strayJpeg = jpeg;
  strayJpeg.insert(strayJpeg.begin() + 2, {0x00, 0x41});
  add("JPEG with stray bytes before a marker", "image/jpeg", strayJpeg, true);
  std::vector<uint8_t> behindEoi = {0x00, 0xFF, 0xD9, 0x06};  // its reader looks for its start further
  behindEoi.insert(behindEoi.end(), jpeg.begin(), jpeg.end());
  add("JPEG behind an end of image", "image/jpeg", behindEoi, true);
  // (Too large for the table's target; not where the target holds it.)
  add("JPEG claiming 4000 x 3000", "image/jpeg", JpegClaiming(jpeg, 4000, 3000), true);
  for (const size_t more : {size_t(0), size_t(4) << 10, size_t(64) << 10})
    add("JPEG claiming 1900 x 1900 followed by " + std::to_string(more) + " bytes", "image/jpeg",
        Followed(JpegClaiming(jpeg, 1900, 1900), more), true);
  add("arithmetic-coded JPEG", "image/jpeg",
      qvtest::ReadFileBytes(std::string(QV_FIXTURES_DIR) + "/jpeg/flat_arithmetic.jpg"), true);
  // BMP: plain, run-length, 100 x 100 cut to its first half, a bit count no
  // reader knows, a run-length BMP whose file header claims 256 MB followed
  // by 2 MB of zeros.
  add("BMP", "image/bmp", NoiseFile(61, 47, 5, ioBMP), true);
  add("run-length BMP", "image/bmp", IndexedBmp(13, 9, true), true);
  const std::vector<uint8_t> bmp100 = NoiseFile(100, 100, 3, ioBMP);
  add("BMP cut to its first half", "image/bmp", cut(bmp100, bmp100.size() / 2), false);
  std::vector<uint8_t> damagedBmp = bmp100;
  damagedBmp[28] = 7;
  add("BMP of 7 bits a pixel", "image/bmp", damagedBmp, false);
  std::vector<uint8_t> claimingBmp = IndexedBmp(16, 16, true);
  claimingBmp[2] = 0, claimingBmp[3] = 0, claimingBmp[4] = 0, claimingBmp[5] = 0x10;
  claimingBmp.resize(claimingBmp.size() + (size_t(2) << 20), 0);
  add("run-length BMP claiming 256 MB", "image/bmp", claimingBmp, false);
  // A header of 512 bytes, its colour table behind it running past the rows
  // and the file size the file header gives (which point into the table):
  // the reader reads the table whole all the same.
  for (const bool rle : {true, false}) {
    std::vector<uint8_t> small = IndexedBmp(13, 9, rle), longHeader(small.begin(), small.begin() + 54);
    longHeader[14] = 0, longHeader[15] = 2;  // 512
    longHeader.resize(14 + 512, 0);
    longHeader.insert(longHeader.end(), small.begin() + 54, small.begin() + 54 + 1024);
    std::copy(small.begin() + 54 + 1024, small.end(), longHeader.begin() + 54 + 1024);
    add(rle ? "run-length BMP whose colour table runs past its file size" : "BMP whose colour table runs past its rows",
        "image/bmp", longHeader, true);
  }
  // TIFF: one page, two pages, cut, its directory past its end, a strip
  // claiming 256 MB.
  const std::vector<uint8_t> tiff = NoiseFile(61, 47, 6, ioTIFF);
  add("TIFF", "image/tiff", tiff, true);
  add("TIFF of two pages", "image/tiff", TwoPageTiff(), true);
  add("TIFF cut", "image/tiff", cut(tiff, tiff.size() / 2), false);
  std::vector<uint8_t> damagedTiff = tiff;
  damagedTiff[4] = 0xF0, damagedTiff[5] = 0xFF, damagedTiff[6] = 0x0F, damagedTiff[7] = 0;
  add("TIFF whose directory lies past its end", "image/tiff", damagedTiff, false);
  std::vector<uint8_t> claimingTiff;
  {
    TIEBitmap shades(16, 16, ie24RGB);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) shades.SetPixelRGB(x, y, MakeRGB(uint8_t(x * 16), uint8_t(y * 16), 90));
    TMemoryStream file;
    auto io = TImageLibIO::CreateForBitmap(&shades);
    io->Params().TiffCompression = itcPackBits;
    io->SaveStream(file, ioTIFF);
    claimingTiff = Bytes(file);
  }
  {
    const auto get = [&](size_t at, int n) {
      uint32_t v = 0;
      for (int i = n - 1; i >= 0; --i) v = v << 8 | claimingTiff[at + size_t(i)];
      return v;
    };
    const size_t ifd = get(4, 4);
    for (uint32_t i = 0, n = get(ifd, 2); i < n; ++i) {
      const size_t entry = ifd + 2 + 12 * i;
      if (get(entry, 2) != 279) continue;
      EXPECT_EQ(get(entry + 4, 4), 1u) << "one strip";
      claimingTiff[entry + 2] = 4, claimingTiff[entry + 3] = 0;  // LONG
      for (int k = 0; k < 4; ++k) claimingTiff[entry + 8 + size_t(k)] = uint8_t(0x10000000u >> (8 * k));
    }
  }
  add("PackBits TIFF whose strip claims 256 MB", "image/tiff", claimingTiff, false);
  // GIF: of frames, of noise, without its trailer, cut, on a screen of 60000
  // x 60000, a frame its data cannot fill (alone, and followed by bytes).
  const std::vector<uint8_t> gif = GifOfFrames(7, 3, {{7, 3, 2}, {2, 2, 1}, {5, 3, 3}});
  add("GIF", "image/gif", gif, true);
  add("GIF of noise", "image/gif", NoiseFile(61, 47, 7, ioGIF), true);
  add("GIF without its trailer", "image/gif", cut(gif, gif.size() - 1), true);
  std::vector<uint8_t> noFrame = GifOfFrames(7, 3, {});
  noFrame.back() = 'S';  // a byte that starts no block where its trailer was
  noFrame.insert(noFrame.end(), {'t', '1', '2'});
  add("GIF of no frame, other bytes after its header", "image/gif", noFrame, true);
  add("GIF cut", "image/gif", cut(gif, gif.size() / 2), false);
  add("GIF whose frame its data cannot fill", "image/gif", UnfilledGif(), true);
  add("GIF whose frame its data cannot fill followed by 40 KB", "image/gif", Followed(UnfilledGif(), 40 << 10), true);
  add("GIF on a screen of 60000 x 60000", "image/gif", GifOfFrames(60000, 60000, {{3, 3, 1}}), true);
  return f;
}

const std::vector<TSchedule> kRuleSchedules = {
    {"at once, its size announced", 0, kExact, kNoPause, kWhole},
    {"a byte at a time, nothing announced", 1, kNone, kNoPause, kWhole},
    {"in 4 KB pieces, its size announced", 4096, kExact, kNoPause, kWhole},
    {"in 4 KB pieces, the first announced, a pause there", 4096, kFirstPiece, kAtAnnounced, kWhole},
    {"in 1000-byte pieces, its size announced, a pause at its end", 1000, kExact, kAtAnnounced, kWhole},
    {"in 4 KB pieces, nothing announced, a pause before the last", 4096, kNone, kBeforeLastPiece, kWhole},
    {"in 4 KB pieces, the first announced, more bytes after", 4096, kFirstPiece, kNoPause, kBytesAfter},
    {"in 100-byte pieces, 40 KB after", 100, kNone, kNoPause, kBytesAfter},
    {"in 1000-byte pieces 2 ms apart, 40 KB after", 1000, kNone, kNoPause, kBytesAfter, std::chrono::milliseconds(2)},
    {"in 4 KB pieces, nothing announced, going on after", 4096, kNone, kNoPause, kGoesOn},
    {"in 1000-byte pieces, the first announced, going on after", 1000, kFirstPiece, kNoPause, kGoesOn},
    {"64 bytes every 20 us, going on after until told", 64, kNone, kNoPause, kGoesOn, std::chrono::microseconds(20)},
    {"in 4 KB pieces, the first announced, a pause there, then the rest and more", 4096, kFirstPiece, kAtAnnounced,
     kGoesOn},
    {"at once, then a 4 KB piece after being told it may stop", 0, kNone, kNoPause, kPieceAfterEnough},
    {"in 4 KB pieces, its size announced, its program ending half-way", 4096, kExact, kNoPause, kCut},
    {"in 4 KB pieces, nothing announced, ended early", 4096, kNone, kNoPause, kEarly},
    {"in 4 KB pieces, its size announced, quiet after it", 4096, kExact, kAtAnnounced, kQuietAtAnnounced},
};

// Promises the fixture's bytes as the schedule sends them; what the sender
// did is told back (the bytes its transfer gave where it ended whole, its
// sleeps, whether it was told it need send no more).
struct TSent {
  std::vector<uint8_t> Given;
  bool Whole = false;
  std::atomic<bool> ToldEnough{false};
  std::atomic<size_t> Trickled{0};
  std::atomic<int64_t> SleptMicroseconds{0};
};
bool PromiseAsScheduled(UINT format, const std::vector<uint8_t>& bytes, const TSchedule& s, TSent& sent,
                        std::chrono::milliseconds goesOnFor) {
  std::vector<uint8_t> all(bytes.begin(), bytes.begin() + long(s.Ending == kEarly ? bytes.size() * 3 / 5
                                                                  : s.Ending == kCut ? bytes.size() / 2
                                                                                     : bytes.size()));
  if (s.Ending == kBytesAfter) all.resize(all.size() + s.After, 0x20);
  const size_t step = s.Piece ? s.Piece : std::max<size_t>(all.size(), 1);
  const size_t announced = s.Announce == kExact ? (s.Ending == kCut ? bytes.size() : all.size())
                           : s.Announce == kFirstPiece ? std::min(step, all.size()) : 0;
  // A transfer that ends (or goes quiet) having sent exactly what it
  // announced gave that file.
  sent.Whole = s.Ending == kWhole || s.Ending == kEarly || s.Ending == kBytesAfter ||
               ((s.Ending == kCut || s.Ending == kQuietAtAnnounced) && announced == all.size());
  if (sent.Whole) sent.Given = all;
  return PromiseClipboardContents({{format, [&sent, s, all, goesOnFor, step, announced](const TClipboardFetchRequest& request) -> HANDLE {
    const auto sleep = [&](std::chrono::microseconds d) {
      std::this_thread::sleep_for(d);
      sent.SleptMicroseconds += d.count();
    };
    if (announced) request.Expect(announced);
    for (size_t at = 0; at < all.size(); at += step) {
      if (*request.Enough) {
        sent.ToldEnough = true;
        return nullptr;
      }
      if ((s.Pause == kAtAnnounced && at == announced) || (s.Pause == kBeforeLastPiece && at > 0 && at + step >= all.size()))
        sleep(s.PauseFor);
      if (at > 0 && s.Gap.count()) sleep(s.Gap);
      request.Piece(&all[at], std::min(step, all.size() - at));
    }
    if (s.Pause == kAtAnnounced && announced >= all.size()) sleep(s.PauseFor);
    if (s.Ending == kCut || s.Ending == kQuietAtAnnounced) {
      request.SenderFailed(s.Ending == kCut ? csfGone : csfQuiet, all.size());
      return nullptr;
    }
    if (s.Ending == kPieceAfterEnough) {
      // Told it may stop (or given up as quiet), it sends a piece more all the same.
      const auto began = std::chrono::steady_clock::now();
      while (!*request.Enough && std::chrono::steady_clock::now() - began < std::min(goesOnFor, std::chrono::milliseconds(2000)))
        sleep(std::chrono::milliseconds(1));
      sent.ToldEnough = request.Enough->load();
      const std::vector<uint8_t> more(4096, 0x20);
      request.Piece(more.data(), more.size());
      if (!sent.ToldEnough) request.SenderFailed(csfQuiet, all.size() + more.size());
      return nullptr;
    }
    if (s.Ending == kGoesOn) {
      // Bytes (one a millisecond, or the schedule's pieces at its pace) until
      // told it need send no more; given up after a while (as a sender that
      // goes quiet).
      const std::vector<uint8_t> more(s.Gap.count() ? s.Piece : 1, 0x20);
      const auto began = std::chrono::steady_clock::now();
      while (!*request.Enough && std::chrono::steady_clock::now() - began < goesOnFor) {
        request.Piece(more.data(), more.size());
        sent.Trickled += more.size();
        sleep(s.Gap.count() ? s.Gap : std::chrono::milliseconds(1));
      }
      sent.ToldEnough = request.Enough->load();
      if (!sent.ToldEnough) request.SenderFailed(csfQuiet, all.size() + sent.Trickled);
      return nullptr;
    }
    if (*request.Enough) {
      sent.ToldEnough = true;
      return nullptr;
    }
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, all.size());
    std::memcpy(GlobalLock(h), all.data(), all.size());
    GlobalUnlock(h);
    return h;
  }}});
}

// A paste that has not ended well within the limit is a hang: the program
// ends there, naming it, rather than holding the run until its own limit
// (a paste spinning on a thread cannot be ended from outside it).
class TPasteWatchdog {
public:
  explicit TPasteWatchdog(std::string what) : FWhat(std::move(what)), FDog([this] {
    std::unique_lock<std::mutex> lock(FLock);
    if (FEnded.wait_for(lock, std::chrono::seconds(30), [this] { return FDone; })) return;
    std::fprintf(stderr, "A paste hung (30 s): %s\n", FWhat.c_str());
    std::fflush(stderr);
    std::abort();
  }) {}
  ~TPasteWatchdog() {
    {
      std::lock_guard<std::mutex> lock(FLock);
      FDone = true;
    }
    FEnded.notify_all();
    FDog.join();
  }

private:
  std::string FWhat;
  std::mutex FLock;
  std::condition_variable FEnded;
  bool FDone = false;
  std::thread FDog;
};

class PasteRule : public ClipboardPaste {
protected:
  // The fixture pasted as the schedule sends it, against the bytes the
  // transfer gave held; false where the case failed.
  void ExpectAsHeld(const TRuleFixture& f, const TSchedule& s) {
    SCOPED_TRACE(f.Name + ", " + s.Name);
    const UINT format = RegisterClipboardFormat(f.Format);
    TSent sent;
    const bool goesOn = s.Ending == kGoesOn || s.Ending == kPieceAfterEnough;
    const bool cut = s.Ending == kCut || s.Ending == kQuietAtAnnounced;
    // (A sender going on after a picture whose end is not in its bytes
    // goes quiet soon: nothing tells that picture's end.)
    ASSERT_TRUE(PromiseAsScheduled(format, f.Bytes, s, sent, std::chrono::milliseconds(f.EndInside ? 10000 : 100)));
    TPasteOutcome pasted;
    {
      TPasteWatchdog watchdog(f.Name + ", " + s.Name);
      pasted = ReadClipboardPicture();
    }
    if (((cut && !sent.Whole) || goesOn) && !sent.ToldEnough) {
      // The reader had its answer from what came (the picture ended before
      // the cut, or its header was too large), which is the held file's; or
      // it needed bytes that never came, and the sender's end is the reason.
      if (pasted.Fault == csfNone) {
        EXPECT_EQ(Difference(pasted, HeldRead(format, f.Bytes)), "");
        return;
      }
      EXPECT_FALSE(s.Ending == kGoesOn && f.EndInside) << "a picture whose end came, not read at it";
      EXPECT_FALSE(pasted.Read);
      EXPECT_EQ(pasted.Refusal, "");
      EXPECT_FALSE(pasted.TooLarge);
      EXPECT_EQ(pasted.Fault, s.Ending == kCut ? csfGone : csfQuiet);
      return;
    }
    // The bytes the transfer gave: where the sender was told it need send
    // no more, those it sent until then, whatever it would have sent after.
    std::vector<uint8_t> given = sent.Whole ? sent.Given : f.Bytes;
    if (goesOn) given.resize(f.Bytes.size() + sent.Trickled, 0x20);
    const TPasteOutcome held = HeldRead(format, given);
    EXPECT_EQ(Difference(pasted, held), "");
    if (pasted.Measured && held.Measured) {
      const int64_t came = int64_t(given.size());
      EXPECT_LE(pasted.Memory, std::max<int64_t>(held.Memory, 0) + 3 * came + (int64_t(48) << 20))
          << "held " << held.Memory;
    }
  }
};

// A picture pasted from another program gives what the same bytes give held
// on the clipboard (the picture, pixel for pixel, or the refusal and its
// reason), whatever its sender does: pieces of any size, a moment apart or
// not, its size announced exactly, as a lower bound or not at all, pauses at
// the announced size and elsewhere, bytes after the picture, an early end.
// A sender that goes on sending after a picture whose end its structure
// tells is told it need send no more, and the picture is the held one, also
// where it sends on after being told; one whose program ends half-way or
// goes quiet before the picture's end gives no picture and says why. A
// structure's claims (a file size, a strip's byte count) size nothing before
// the bytes are there: the paste's memory stays within the held read's plus
// the bytes that came.
TEST_F(PasteRule, APasteGivesWhatTheSameBytesGiveHeld) {
  for (const TRuleFixture& f : RuleFixtures())
    for (const TSchedule& s : kRuleSchedules) {
      if (s.Piece < 100 && f.Bytes.size() > (size_t(64) << 10)) continue;  // a million pieces tell nothing more
      ExpectAsHeld(f, s);
    }
}

// The same with pieces of random sizes, a random pace and pauses, announced
// or not, ending every way, from a seed the test prints
// (QV_PASTE_SEED=<seed> repeats it).
TEST_F(PasteRule, APasteGivesWhatTheSameBytesGiveHeldWhateverThePiecesAndTheirPace) {
  const char* fixed = std::getenv("QV_PASTE_SEED");
  const uint32_t seed = fixed ? uint32_t(std::strtoul(fixed, nullptr, 10)) : std::random_device()();
  std::printf("PasteRule seed: QV_PASTE_SEED=%u\n", seed);
  std::fflush(stdout);
  SCOPED_TRACE("QV_PASTE_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  const std::vector<TRuleFixture> fixtures = RuleFixtures();
  const auto pick = [&](uint32_t n) { return uint32_t(std::uniform_int_distribution<uint32_t>(0, n - 1)(random)); };
  for (int round = 0; round < 150; ++round) {
    const TRuleFixture& f = fixtures[pick(uint32_t(fixtures.size()))];
    TSchedule s;
    s.Piece = std::max<size_t>(std::size_t(1) << pick(14), f.Bytes.size() > (size_t(64) << 10) ? 1024 : 1) + pick(100);
    s.Announce = TAnnounce(pick(3));
    s.Pause = TPause(pick(3));
    s.Ending = TEnding(pick(7));
    s.Gap = std::chrono::microseconds(pick(3) == 0 ? pick(300) : 0);
    s.After = pick(3) == 0 ? 0 : size_t(100) << pick(10);
    s.Name = "round " + std::to_string(round) + ": pieces of " + std::to_string(s.Piece) + ", announce " +
             std::to_string(s.Announce) + ", pause " + std::to_string(s.Pause) + ", ending " + std::to_string(s.Ending) +
             ", " + std::to_string(s.Gap.count()) + " us apart, " + std::to_string(s.After) + " after";
    ExpectAsHeld(f, s);
    if (HasFatalFailure()) return;
  }
}

// A pause at the size the sender announced, where that was only its first
// piece, decides nothing however long it lasts: the rest and more bytes come
// after it, the transfer left open, and the picture is read at its own end,
// its sender told it may stop, as the same bytes without the pause are.
TEST_F(PasteRule, APauseAtALowerBoundDecidesNothing) {
  TSchedule s{"in 4 KB pieces, the first announced, a pause of 1.5 s there, then the rest and more", 4096,
              kFirstPiece, kAtAnnounced, kGoesOn};
  s.PauseFor = std::chrono::milliseconds(1500);
  for (const TRuleFixture& f : RuleFixtures())
    if (f.Name == "PNG of 100 x 80" || f.Name == "JPEG of 200 x 150") ExpectAsHeld(f, s);
}

// A paste whose sender's program ends half-way gives the sender's end as its
// reason, every time, whichever comes first: the reader's need of a byte
// past the cut, or the sender's end. The race is made both ways: the sender
// ends once a reader of the paste asked for bytes past what it sent, or the
// readers wait for the sender's end before they read.
TEST_F(ClipboardPaste, ASenderThatEndsHalfWayIsTheReasonWhicheverComesFirst) {
  const struct {
    const char* format;
    std::vector<uint8_t> bytes;
  } pictures[] = {{"image/bmp", NoiseFile(61, 47, 5, ioBMP)},   {"image/tiff", NoiseFile(61, 47, 6, ioTIFF)},
                  {"PNG", NoiseFile(61, 47, 1, ioPNG)},         {"image/jpeg", NoiseFile(61, 47, 2, ioJPEG)},
                  {"image/gif", NoiseFile(61, 47, 7, ioGIF)}};
  // A stream a reader reads through, that tells when a read asks past the cut.
  struct TWatched : TStream {
    TWatched(TStream& s, int64_t cut, std::atomic<bool>& past) : S(s), Cut(cut), Past(past) {}
    int64_t Read(void* buffer, int64_t count) override {
      if (S.Position() + count > Cut) Past = true;
      return S.Read(buffer, count);
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
      if (origin == soEnd) Past = true;
      return S.Seek(offset, origin);
    }
    int64_t Size() override {
      Past = true;  // the size of a picture's bytes waits for them all
      return S.Size();
    }
    TStream& S;
    int64_t Cut;
    std::atomic<bool>& Past;
  };
  const TIEPasteLoad png = IEPasteLoadPNG;
  const TIEPasteEnd pngEnd = IEPasteEndPNG;
  const std::vector<TIEPasteFileReader> files = IEPasteFileReaders;
  struct TBack {
    TIEPasteLoad Png;
    TIEPasteEnd PngEnd;
    std::vector<TIEPasteFileReader> Files;
    ~TBack() {
      IEPasteLoadPNG = Png;
      IEPasteEndPNG = PngEnd;
      IEPasteFileReaders = Files;
    }
  } back{png, pngEnd, files};
  for (const auto& p : pictures)
    for (const bool senderFirst : {false, true})
      for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(std::string(p.format) + (senderFirst ? ", the sender's end first" : ", the reader first") +
                     ", round " + std::to_string(round));
        const int64_t half = int64_t(p.bytes.size() / 2);
        std::atomic<bool> past{false}, ended{false};
        // Each reader of the paste, watched: it waits for the sender's end
        // first where the sender is to end first.
        const auto watched = [&](TIEPasteLoad read) -> TIEPasteLoad {
          return [&, read](TIEBitmap& bitmap, TStream& file, const std::atomic<bool>* stop, const char** reason) {
            if (senderFirst) {
              EXPECT_TRUE(qvtest::WaitUntil([&] { return ended.load(); },
                                            [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }));
            }
            TWatched through(file, half, past);
            return read(bitmap, through, stop, reason);
          };
        };
        IEPasteLoadPNG = watched(png);
        const auto watchedEnd = [&](TIEPasteEnd walk) -> TIEPasteEnd {
          return [&, walk](TStream& file, int64_t& end) {
            if (senderFirst) {
              EXPECT_TRUE(qvtest::WaitUntil([&] { return ended.load(); },
                                            [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }));
            }
            TWatched through(file, half, past);
            return walk(through, end);
          };
        };
        IEPasteEndPNG = watchedEnd(pngEnd);
        IEPasteFileReaders = files;
        for (TIEPasteFileReader& r : IEPasteFileReaders) {
          r.Load = watched(r.Load);
          if (r.End) r.End = watchedEnd(r.End);
          if (r.Header)
            r.Header = [&, header = r.Header](TStream& file, int64_t& w, int64_t& h, const char** reason) {
              TWatched through(file, half, past);
              return header(through, w, h, reason);
            };
        }
        ASSERT_TRUE(PromiseClipboardContents({{RegisterClipboardFormat(p.format), [&](const TClipboardFetchRequest& request) -> HANDLE {
          request.Expect(p.bytes.size());
          request.Piece(p.bytes.data(), size_t(half));
          if (!senderFirst) {
            EXPECT_TRUE(qvtest::WaitUntil([&] { return past.load(); },
                                          [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }));
          }
          request.SenderFailed(csfGone, size_t(half));
          ended = true;
          return nullptr;
        }}}));
        TIEClipboardPicture picture;
        bool read = true;
        {
          TPasteWatchdog watchdog(p.format);
          read = picture.Choose() && picture.Read();
        }
        EXPECT_FALSE(read);
        EXPECT_EQ(picture.Refusal(), nullptr) << picture.Refusal();
        int64_t w = 0, h = 0, bytes = 0;
        EXPECT_FALSE(picture.TooLarge(w, h));
        EXPECT_EQ(picture.SenderFault(bytes), csfGone);
        if (HasFailure()) return;
      }
}

// A little-endian TIFF of 4 x 4 grey pixels whose directory gives one more
// tag, of count values of a type at offset 8; where the tag is the Exif
// directory's, it points to one behind the pixels that gives that tag
// instead.
std::vector<uint8_t> TiffWithTag(uint16_t tag, uint16_t type, uint32_t count, bool inExif) {
  std::vector<uint8_t> t = {'I', 'I', 42, 0, 8, 0, 0, 0};
  const auto u16 = [&](uint32_t v) { t.push_back(uint8_t(v)), t.push_back(uint8_t(v >> 8)); };
  const auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
  struct Entry {
    uint16_t Tag, Type;
    uint32_t Count, Value;
  };
  std::vector<Entry> entries = {{256, 3, 1, 4}, {257, 3, 1, 4}, {258, 3, 1, 8}, {259, 3, 1, 1}, {262, 3, 1, 1},
                                {273, 4, 1, 0}, {278, 3, 1, 4}, {279, 4, 1, 16}, {inExif ? uint16_t(34665) : tag, inExif ? uint16_t(4) : type, inExif ? 1u : count, 8}};
  std::sort(entries.begin(), entries.end(), [](const Entry& x, const Entry& y) { return x.Tag < y.Tag; });
  const uint32_t pixels = 8 + 2 + 12 * uint32_t(entries.size()) + 4;
  u16(uint32_t(entries.size()));
  for (Entry e : entries) {
    if (e.Tag == 273) e.Value = pixels;
    if (e.Tag == 34665) e.Value = pixels + 16;
    u16(e.Tag), u16(e.Type), u32(e.Count), u32(e.Value);
  }
  u32(0);
  for (int i = 0; i < 16; ++i) t.push_back(uint8_t(i * 16));
  if (inExif) u16(1), u16(tag), u16(type), u32(count), u32(8), u32(0);
  return t;
}

// A TIFF of a hundred bytes whose metadata claims a gigabyte is read, held
// or pasted, without allocating by the claim: its header is read where the
// file's size is not known (its bytes still coming), and a value is taken
// as its bytes are there.
TEST_F(PasteRule, ATiffWhoseMetadataClaimsAGigabyteCostsItsBytes) {
  const struct {
    const char* name;
    uint16_t tag, type;
    uint32_t count;
    bool inExif;
  } cases[] = {
      {"XMP", 700, 1, 0x40000000u, false},
      {"IPTC", 33723, 7, 0x40000000u, false},
      {"ICC profile", 34675, 7, 0x40000000u, false},
      {"annotations", 32932, 7, 0x40000000u, false},
      {"maker note", 37500, 7, 0x40000000u, true},
  };
  const UINT format = RegisterClipboardFormat("image/tiff");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> tiff = TiffWithTag(c.tag, c.type, c.count, c.inExif);
    const TPasteOutcome held = HeldRead(format, tiff);
    if (held.Measured) {
      EXPECT_LT(held.Memory, int64_t(64) << 20) << "held";
    }
    TSent sent;
    ASSERT_TRUE(PromiseAsScheduled(format, tiff, {"at once", 0, kExact, kNoPause, kWhole}, sent, std::chrono::milliseconds(100)));
    const TPasteOutcome pasted = ReadClipboardPicture();
    if (pasted.Measured) {
      EXPECT_LT(pasted.Memory, int64_t(64) << 20) << "pasted";
    }
    EXPECT_EQ(Difference(pasted, held), "");
  }
}

// The held read of a picture alone gives what the held read of it followed
// by other bytes gives: a picture's verdict is its own bytes'.
TEST_F(PasteRule, AHeldPictureReadsAsItDoesFollowedByOtherBytes) {
  for (const TRuleFixture& f : RuleFixtures()) {
    if (!f.EndInside) continue;
    const UINT format = RegisterClipboardFormat(f.Format);
    const TPasteOutcome alone = HeldRead(format, f.Bytes);
    for (const size_t more : {size_t(4) << 10, size_t(64) << 10}) {
      SCOPED_TRACE(f.Name + ", followed by " + std::to_string(more) + " bytes");
      std::vector<uint8_t> followed = Followed(f.Bytes, more);
      for (size_t i = f.Bytes.size(); i < followed.size(); ++i) followed[i] = uint8_t(i * 131 % 251);
      EXPECT_EQ(Difference(HeldRead(format, followed), alone), "");
    }
  }
}

}  // namespace
