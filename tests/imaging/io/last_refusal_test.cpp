// The reason a reader or writer refused reaches whoever called the component:
// a damaged file of each format family loaded by name leaves its rule in
// TImageLibIO::LastRefusal, a failed save leaves one too, and a good load
// clears it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include <functional>
#include <string>
#include <vector>

#include "imaging/core/ie_bitmap.h"
#include "imaging/formats/format_filters.h"
#include "imaging/io/file_formats.h"
#include "imaging/io/filter_edge.h"
#include "imaging/io/image_lib_io.h"
#include "imaging/io/ie_video_graph.h"
#include "imaging/io/ie_video_reader.h"
#include "imaging/io/io_params.h"
#include "imaging/special/special_formats.h"
#include "imaging/special/video/direct_show.h"
#include "imaging/special/video/video_frames.h"
#include "io_test_support.h"
#include "platform/graphics/graphics_metafile.h"
#include "platform/rtl/byte_order.h"
#include "platform/rtl/streams.h"
#include "test_support.h"
#include "write_over_disk.h"
#include "tests/imaging/special/raw/raw_fixtures.h"
#include "tests/imaging/formats/format_test_util.h"
#include "tests/imaging/special/dicom/dicom_test_util.h"

namespace {

using TBytes = std::vector<uint8_t>;

class LastRefusal : public ::testing::Test {
public:
  void SetUp() override {
    qvtest::EnsureImageIO();
    RegisterFormatFilters();
    RegisterSpecialFormats();
    picture = qvtest::Gradient(24, 16);
  }

  // The picture as the library writes it to a file of that name.
  TBytes Saved(const std::string& name) {
    TIEBitmap source;
    source.Assign(picture.get());
    auto io = TImageLibIO::CreateForBitmap(&source);
    io->SaveFile(dir.File(name));
    EXPECT_FALSE(io->Aborting()) << name << ": " << io->LastRefusal().Text();
    return qvtest::ReadFileBytes(dir.File(name));
  }

  // Loads the bytes from a file of that name into a fresh component.
  TIERefusal Load(const std::string& name, const TBytes& bytes, bool* aborting = nullptr) {
    qvtest::WriteFileBytes(dir.File(name), bytes);
    TIEBitmap bitmap;
    auto io = TImageLibIO::CreateForBitmap(&bitmap);
    io->LoadFile(dir.File(name));
    if (aborting != nullptr) *aborting = io->Aborting();
    return io->LastRefusal();
  }

  qvtest::FilterSlotsScope slots;
  qvtest::TempDir dir;
  std::unique_ptr<TIEBitmap> picture;
};

// Where a GIF's first block after the screen descriptor starts.
size_t AfterGifScreen(const TBytes& b) {
  const uint8_t flags = b[10];
  return 13 + ((flags & 0x80) ? 3u << ((flags & 7) + 1) : 0u);
}

// The byte offset of a JPEG marker's segment (at its FF).
size_t JpegMarker(const TBytes& b, uint8_t marker) {
  for (size_t i = 2; i + 1 < b.size(); ++i)
    if (b[i] == 0xFF && b[i + 1] == marker) return i;
  ADD_FAILURE() << "no marker " << int(marker);
  return 0;
}

// A byte of a PNG's first IDAT chunk's data.
size_t PngIdatData(const TBytes& b) {
  for (size_t i = 8; i + 8 < b.size();) {
    const uint32_t length = ReadBE32(b.data() + i);
    if (std::memcmp(b.data() + i + 4, "IDAT", 4) == 0) return i + 8 + length / 2;
    i += 12 + length;
  }
  ADD_FAILURE() << "no IDAT";
  return 0;
}

TEST_F(LastRefusal, EachFamilyDamagedSaysWhyThroughTheComponent) {
  struct Case {
    const char* family;
    const char* file;
    std::function<TBytes(LastRefusal&)> make;
    const char* reason;
  };
  const Case cases[] = {
      {"BMP", "a.bmp", [](LastRefusal& t) { auto b = t.Saved("g.bmp"); b[0] = 'X'; return b; }, "no BM signature"},
      {"PNG", "a.png",
       [](LastRefusal& t) {
         auto b = t.Saved("g.png");
         b[PngIdatData(b)] ^= 0x55;
         return b;
       },
       "the compressed image data damaged"},
      {"JPEG", "a.jpg",
       [](LastRefusal& t) {
         auto b = t.Saved("g.jpg");
         b[JpegMarker(b, 0xC0) + 4] = 12;  // a 12-bit frame: this codec takes 8 bits only
         return b;
       },
       "a 12-bit JPEG, which is not read"},
      // Cut inside its data a JPEG still shows its rows, as djpeg does; cut
      // before its scan it holds no picture.
      {"JPEG cut before its scan", "b.jpg",
       [](LastRefusal& t) {
         auto b = t.Saved("g.jpg");
         b.resize(JpegMarker(b, 0xDA));
         return b;
       },
       "a marker missing, repeated or out of place"},
      {"GIF", "a.gif",
       [](LastRefusal& t) {
         auto b = t.Saved("g.gif");
         b.resize(AfterGifScreen(b));
         return b;
       },
       "the stream ends after the header"},
      {"TIFF", "a.tif",
       [](LastRefusal& t) {
         auto b = t.Saved("g.tif");
         std::fill(b.begin() + 4, b.begin() + 8, 0);
         return b;
       },
       "the first directory offset is 0"},
      {"PCX", "a.pcx", [](LastRefusal& t) { auto b = t.Saved("g.pcx"); b[0] = 9; return b; },
       "the manufacturer byte is not 10"},
      {"DCX", "a.dcx", [](LastRefusal& t) { auto b = t.Saved("g.dcx"); b[0] ^= 0xFF; return b; },
       "the DCX magic is missing"},
      {"Targa", "a.tga", [](LastRefusal& t) { auto b = t.Saved("g.tga"); b[2] = 99; return b; },
       "an image type that is not read"},
      {"PNM", "a.ppm", [](LastRefusal& t) { auto b = t.Saved("g.ppm"); b[1] = '9'; return b; },
       "a magic word that is not an anymap's"},
      {"WBMP", "a.wbmp", [](LastRefusal& t) { auto b = t.Saved("g.wbmp"); b[0] = 5; return b; },
       "a type other than 0"},
      {"PSD", "a.psd",
       [](LastRefusal& t) {
         auto b = t.Saved("g.psd");
         b.resize(b.size() / 2);
         return b;
       },
       kRefusedRowsCut},
      {"ICO", "a.ico",
       [](LastRefusal& t) {
         auto b = t.Saved("g.ico");
         WriteLE32(b.data() + 6 + 12, 0x7FFFFFF0);  // the first image's offset
         return b;
       },
       "the image lies past the end"},
      {"JPEG 2000", "a.jp2", [](LastRefusal& t) { auto b = t.Saved("g.jp2"); b[4] ^= 0xFF; return b; },
       "no JP2 or J2K signature"},
      {"unknown suffix", "a.zzq", [](LastRefusal&) { return TBytes{1, 2, 3}; }, kRefusedUnknownFormat},
      {"cursor", "a.cur",
       [](LastRefusal& t) {
         auto b = t.Saved("g.ico");
         b[2] = 2;
         WriteLE32(b.data() + 6 + 12, 0x7FFFFFF0);
         return b;
       },
       "the image lies past the end"},
      // The metafile class names the rule that refused the file.
      {"metafile", "a.wmf", [](LastRefusal&) { return TBytes{1, 0, 9, 0, 0, 3, 0xFF}; }, kMetafileHeaderCut},
      {"HD Photo", "a.wdp", [](LastRefusal&) { return TBytes{'I', 'I', 0xBC, 1, 8, 0, 0, 0, 0, 0}; },
       "the directory lies past the end"},
      {"DICOM", "a.dcm",
       [](LastRefusal&) {
         TBytes b(128, 0);
         const TBytes tail = {'D', 'I', 'C', 'M', 0xE0, 0x7F, 0x10, 0x00, 'O', 'W', 0, 0, 0xFF, 0xFF, 0xFF, 0x7F};
         b.insert(b.end(), tail.begin(), tail.end());
         return b;
       },
       "no pixel data"},
      // A rule deep in the pixel decoder stops through the same edge.
      {"DICOM pixels", "b.dcm",
       [](LastRefusal&) {
         qvtest::TDicomWriter w("1.2.840.10008.1.2.4.70");
         w.Picture(4, 4, 16, 12, "MONOCHROME2").Encapsulated({TBytes(40, 0)});
         return w.Data();
       },
       "no lossless JPEG frame header"},
      {"camera RAW", "a.cr2", [](LastRefusal&) { return TBytes(300, 0x11); }, "not a raw file of a known camera"},
      // A Kodak DC50 whose coded data is all zeros: multipliers of 0.
      {"camera RAW, damaged data", "a.dcr",
       [](LastRefusal&) {
         rawtest::TBytes f;
         rawtest::PutTiffHeader(f, 0, 8);
         rawtest::PutDirectory(f, 0, 8, {rawtest::Ascii(271, "KODAK"), rawtest::Ascii(272, "DC50")}, 0, 100);
         f.Fit(0x4d00 + 768 * 512 / 4);
         return f.B;
       },
       "raw data damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.family);
    const TBytes bytes = c.make(*this);
    bool aborting = false;
    const TIERefusal refusal = Load(c.file, bytes, &aborting);
    EXPECT_TRUE(aborting);
    ASSERT_TRUE(refusal.Refused());
    EXPECT_STREQ(refusal.Reason, c.reason) << refusal.Text();
  }
}

// libjpeg's and libpng's stops keep the codec's own message beside the reason.
TEST_F(LastRefusal, CodecStopsKeepTheCodecsMessage) {
  auto jpeg = Saved("g.jpg");
  jpeg[JpegMarker(jpeg, 0xC0) + 4] = 12;
  const TIERefusal j = Load("a.jpg", jpeg);
  ASSERT_NE(j.Codec.Library, nullptr);
  EXPECT_STREQ(j.Codec.Library, "libjpeg");
  EXPECT_EQ(j.Codec.Code, JERR_BAD_PRECISION);
  EXPECT_NE(j.Text().find("libjpeg"), std::string::npos) << j.Text();

  auto png = Saved("g.png");
  png[PngIdatData(png)] ^= 0x55;
  const TIERefusal p = Load("a.png", png);
  ASSERT_NE(p.Codec.Library, nullptr);
  EXPECT_STREQ(p.Codec.Library, "libpng");
  EXPECT_NE(p.Codec.Text.find("IDAT"), std::string::npos) << p.Codec.Text;

  // A reader's own rule names no codec.
  auto bmp = Saved("g.bmp");
  bmp[0] = 'X';
  EXPECT_EQ(Load("a.bmp", bmp).Codec.Library, nullptr);
}

// An HD Photo whose coded data breaks libjxr (it decodes in a child process
// of its own) is refused by name like any damaged file: the reason reaches
// the component and the picture it held fares as with any other refusal.
TEST_F(LastRefusal, AnHDPhotoThatBreaksTheCodecIsRefusedLikeAnyDamagedFile) {
  const TBytes damaged = qvtest::ReadFileBytes(std::string(QV_FIXTURES_DIR) + "/hdphoto/libjxr_run_crash.wdp");
  ASSERT_GT(damaged.size(), 100u);
  qvtest::WriteFileBytes(dir.File("bad.wdp"), damaged);
  qvtest::WriteFileBytes(dir.File("bad.bmp"), TBytes{'X', 'M', 0, 0});
  Saved("good.bmp");
  TIEBitmap bitmap;
  auto io = TImageLibIO::CreateForBitmap(&bitmap);
  io->LoadFile(dir.File("good.bmp"));
  ASSERT_FALSE(io->Aborting());
  io->LoadFile(dir.File("bad.bmp"));
  ASSERT_TRUE(io->Aborting());
  const int refusedWidth = bitmap.Width(), refusedHeight = bitmap.Height();

  io->LoadFile(dir.File("good.bmp"));
  ASSERT_FALSE(io->Aborting());
  io->LoadFile(dir.File("bad.wdp"));
  EXPECT_TRUE(io->Aborting());
  ASSERT_TRUE(io->LastRefusal().Refused());
  EXPECT_STREQ(io->LastRefusal().Reason, "the codec broke down in the image data") << io->LastRefusal().Text();
  EXPECT_EQ(bitmap.Width(), refusedWidth);
  EXPECT_EQ(bitmap.Height(), refusedHeight);

  // The program goes on: the next load reads.
  io->LoadFile(dir.File("good.bmp"));
  EXPECT_FALSE(io->Aborting()) << io->LastRefusal().Text();
  EXPECT_EQ(bitmap.Width(), 24);
}

TEST_F(LastRefusal, ALoadThatSucceedsClearsTheLastReason) {
  TIEBitmap bitmap;
  auto io = TImageLibIO::CreateForBitmap(&bitmap);
  qvtest::WriteFileBytes(dir.File("bad.bmp"), TBytes{'X', 'M', 0, 0});
  io->LoadFile(dir.File("bad.bmp"));
  ASSERT_TRUE(io->LastRefusal().Refused());
  const TBytes good = Saved("good.bmp");
  io->LoadFile(dir.File("good.bmp"));
  EXPECT_FALSE(io->Aborting());
  EXPECT_FALSE(io->LastRefusal().Refused()) << io->LastRefusal().Text();
}

TEST_F(LastRefusal, ParameterReadsAndStreamLoadsSayWhy) {
  TIEBitmap bitmap;
  auto io = TImageLibIO::CreateForBitmap(&bitmap);
  TBytes tga = Saved("g.tga");
  tga[2] = 99;
  qvtest::WriteFileBytes(dir.File("bad.tga"), tga);
  EXPECT_EQ(io->ReadParamsFromFileAsType(dir.File("bad.tga"), ioTGA), ioUnknown);
  EXPECT_STREQ(io->LastRefusal().Reason, "an image type that is not read");

  TMemoryStream noise;
  const TBytes junk(64, 0x5A);
  noise.WriteBuffer(junk.data(), int64_t(junk.size()));
  noise.SetPosition(0);
  io->LoadStream(noise);
  EXPECT_TRUE(io->Aborting());
  EXPECT_STREQ(io->LastRefusal().Reason, kRefusedNotDetected);
}

// A failed save leaves the reason: the writer's own, and the target untouched.
TEST_F(LastRefusal, AFailedSaveSaysWhy) {
  TIEBitmap empty;
  auto io = TImageLibIO::CreateForBitmap(&empty);
  TMemoryStream out;
  io->SaveStream(out, ioJPEG);
  EXPECT_TRUE(io->Aborting());
  EXPECT_STREQ(io->LastRefusal().Reason, kRefusedEmptyPicture);

  // libjpeg refuses a picture wider than it codes: its message code is kept.
  TIEBitmap wide(70000, 2, ie24RGB);
  auto w = TImageLibIO::CreateForBitmap(&wide);
  qvtest::WriteFileBytes(dir.File("keep.jpg"), TBytes{'o', 'l', 'd'});
  w->SaveFile(dir.File("keep.jpg"));
  EXPECT_TRUE(w->Aborting());
  ASSERT_TRUE(w->LastRefusal().Refused());
  EXPECT_STREQ(w->LastRefusal().Codec.Library, "libjpeg");
  EXPECT_EQ(w->LastRefusal().Codec.Code, JERR_IMAGE_TOO_BIG);
  EXPECT_EQ(qvtest::ReadFileBytes(dir.File("keep.jpg")), (TBytes{'o', 'l', 'd'}));

  // A format without a writer.
  TIEBitmap small(4, 4, ie24RGB);
  auto c = TImageLibIO::CreateForBitmap(&small);
  c->SaveFile(dir.File("a.cur"));
  EXPECT_TRUE(c->Aborting());
  EXPECT_TRUE(c->LastRefusal().Refused());
}

// Each way the component saves a file by name, over another user's file in a
// shared folder (the new file is written over the target), on a disk without
// fallocate that has too little room, one whose room runs out midway, and one
// whose write fails half way: the reason says what is left, the target as it
// was, or written in part with the whole new file kept beside it and named.
TEST_F(LastRefusal, ASaveOverAnotherUsersFileSaysWhatItLeft) {
  if (::geteuid() != 0) GTEST_SKIP() << "making another user's file needs root";
  constexpr TImageFileType kOutside = 41;
  auto entry = std::make_unique<TIEFileFormatInfo>();
  entry->FileType = kOutside;
  entry->FullName = "Outside";
  entry->Suffix = "OUT";
  entry->WriteFunction = [](TStream& s, TIEBitmap&, TIOParamsVals&, TProgressRecord&) {
    const TBytes bytes(150000, 'o');
    s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  };
  RegisterFileFormat(std::move(entry));
  struct TUnregister {
    ~TUnregister() { UnregisterFileFormat(kOutside); }
  } unregister;
  picture = qvtest::Gradient(200, 150);
  struct TCaller {
    const char* name;
    std::function<void(TImageLibIO&, const std::string&)> save;
  } callers[] = {
      {"a picture by its extension", [](TImageLibIO& io, const std::string& f) { io.SaveFile(f); }},
      {"a format from outside", [](TImageLibIO& io, const std::string& f) { io.SaveFile(f, kOutside); }},
      {"a picture as text", [](TImageLibIO& io, const std::string& f) { io.SaveFileAsText(f, ioBMP, 1); }},
      {"a picture as base64", [](TImageLibIO& io, const std::string& f) { io.SaveFileAsText(f, ioBMP, 2); }},
  };
  struct TSeam {
    const char* name;
    int reserveErrno;
    bool runsOut, fails;
  } seams[] = {
      {"no fallocate, too little room free", EOPNOTSUPP, false, false},
      {"no fallocate, the room running out midway", EINVAL, true, false},
      {"a write failing half way", 0, false, true},
  };
  for (const TCaller& caller : callers) {
    qvtest::TempDir fresh;
    const std::string name = fresh.File("a.bmp");
    TIEBitmap source;
    source.Assign(picture.get());
    auto io = TImageLibIO::CreateForBitmap(&source);
    caller.save(*io, name);
    ASSERT_FALSE(io->Aborting()) << caller.name << ": " << io->LastRefusal().Text();
    const TBytes whole = qvtest::ReadFileBytes(name);
    ASSERT_GT(whole.size(), 64000u) << caller.name;
    for (const TSeam& seam : seams) {
      SCOPED_TRACE(std::string(caller.name) + ", " + seam.name);
      qvtest::TempDir there;
      const std::string target =
          qvtest::AnotherUsersFileInAStickyFolder(there.Path().string(), {1, 2, 3}, "a.bmp");
      ASSERT_FALSE(target.empty());
      qvtest::TDiskModel disk;
      disk.reserveErrno = seam.reserveErrno;
      if (seam.fails) {
        disk.failAt = int64_t(whole.size()) / 2;
        disk.failErrno = EIO;
      } else {
        disk.room = int64_t(whole.size()) / 2;
        if (seam.runsOut) disk.toldRoom = int64_t(whole.size()) * 4;
      }
      std::string told;
      int status = 0;
      {
        qvtest::TDiskModelCalls model(disk);
        status = qvtest::SaveAsAnotherUser(
            [&] {
              io->SetAborting(false);
              caller.save(*io, target);
              return io->Aborting() ? io->LastRefusal().Text() : std::string();
            },
            told);
      }
      if (status == qvtest::kNotDropped) GTEST_SKIP() << "root's rights cannot be given up here";
      EXPECT_EQ(status, 1);
      const std::string shared = there.File("shared");
      if (!seam.runsOut && !seam.fails) {
        EXPECT_EQ(told, kRefusedNotReplaced);
        EXPECT_EQ(qvtest::ReadFileBytes(target), (TBytes{1, 2, 3}));
        EXPECT_EQ(qvtest::FilesIn(shared), 1);
        continue;
      }
      const std::string kept = qvtest::OtherFileIn(shared, target);
      ASSERT_FALSE(kept.empty()) << "no whole copy left";
      EXPECT_EQ(told, std::string(kRefusedPartlyWritten) + " as \"" + kept + "\"");
      EXPECT_TRUE(qvtest::ReadFileBytes(kept) == whole);
      EXPECT_EQ(qvtest::FilesIn(shared), 2);
    }
  }
}

// Video files go through the video reader, not the format list: its reason
// reaches the component too, for the AVI path and the other video files.
TEST_F(LastRefusal, TheVideoPathSaysWhy) {
  const TIEVideoReaderOpener savedOpener = IEVideoReaderOpener();
  const TIEVideoGraphMaker savedGraph = IEVideoGraphMaker();
  const TBytes noise(256, 0x42);
  IEVideoReaderOpener() = nullptr;
  IEVideoGraphMaker() = nullptr;
  bool aborting = false;
  EXPECT_STREQ(Load("a.avi", noise, &aborting).Reason, "no video reader is installed");
  EXPECT_TRUE(aborting);
  EXPECT_STREQ(Load("a.mpg", noise, &aborting).Reason, "no video graph is installed");
  EXPECT_TRUE(aborting);
  RegisterVideoFrameReader();
  for (const char* name : {"b.avi", "b.wmv"}) {
    aborting = false;
    const TIERefusal r = Load(name, noise, &aborting);
    EXPECT_TRUE(aborting) << name;
    EXPECT_TRUE(r.Refused()) << name;
  }
  IEVideoReaderOpener() = savedOpener;
  IEVideoGraphMaker() = savedGraph;
}

// An HD Photo file whose coded data only the codec finds damaged: the
// codec's reason, not the container's, reaches the component.
TEST_F(LastRefusal, HDPhotoDataTheCodecRefusesSaysWhy) {
  const TBytes damaged = qvtest::ReadFileBytes(std::string(QV_FIXTURES_DIR) + "/hdphoto/libjxr_entropy_crash.wdp");
  ASSERT_GT(damaged.size(), 100u);
  bool aborting = false;
  const TIERefusal r = Load("crash.wdp", damaged, &aborting);
  EXPECT_TRUE(aborting);
  ASSERT_TRUE(r.Refused());
  EXPECT_STREQ(r.Reason, "the codec broke down in the image data");
}

// Three frames of 4 x 3; frame 1 does not decode.
class DamagedFrameReader : public TIEVideoFrameReader {
public:
  DamagedFrameReader() {
    FInfo.FrameCount = 3, FInfo.Width = 4, FInfo.Height = 3, FInfo.Rate = 25, FInfo.Scale = 1;
    FInfo.FrameTime = 400000, FInfo.Duration = 3 * 400000;
  }
  const TIEVideoInfo& Info() const override { return FInfo; }
  bool ReadFrame(int64_t index, TIEBitmap& bitmap, TProgressRecord& progress) override {
    return FilterEdgePassed(progress, [&] {
      if (index == 1) FilterStop("the frame does not decode");
      if (index < 0 || index >= 3) FilterStop(kRefusedFramePastTheEnd);
      bitmap.Allocate(4, 3, ie24RGB);
      bitmap.Fill(double(index));
    });
  }

private:
  TIEVideoInfo FInfo;
};

// The video reader's and the video graph's reasons reach the component: a
// file that is no video, a frame that does not decode, and a load that asks
// for a frame past the end (a frame read alone there reads nothing, but a
// load by name got no picture).
TEST_F(LastRefusal, VideoReadersAndGraphsSayWhy) {
  const TIEVideoReaderOpener savedOpener = IEVideoReaderOpener();
  const TIEVideoGraphMaker savedGraph = IEVideoGraphMaker();
  RegisterVideoFrameReader();
  const TBytes noise(256, 0x42);
  for (const char* name : {"n.avi", "n.mpg"}) {
    const TIERefusal r = Load(name, noise);
    ASSERT_TRUE(r.Refused()) << name;
    EXPECT_EQ(std::string(r.Reason).rfind("not a video file we read (", 0), 0u) << name << ": " << r.Reason;
  }

  IEVideoReaderOpener() = [](const std::string&, TProgressRecord&) -> std::unique_ptr<TIEVideoFrameReader> {
    return std::make_unique<DamagedFrameReader>();
  };
  IEVideoGraphMaker() = [] {
    auto graph = std::make_unique<TIEDirectShow>();
    graph->ReaderOpener = IEVideoReaderOpener();
    return std::unique_ptr<TIEVideoGraph>(std::move(graph));
  };
  struct Case {
    const char* file;
    int index;
    const char* reason;  // null: read
  };
  const Case cases[] = {
      {"v.avi", 2, nullptr},
      {"v.avi", 1, "the frame does not decode"},
      {"v.avi", 7, kRefusedFramePastTheEnd},
      {"v.mpg", 2, nullptr},
      {"v.mpg", 1, "the frame does not decode"},
      {"v.mpg", 7, kRefusedFramePastTheEnd},
  };
  qvtest::WriteFileBytes(dir.File("v.avi"), noise);
  qvtest::WriteFileBytes(dir.File("v.mpg"), noise);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " frame " + std::to_string(c.index));
    TIEBitmap bitmap(5, 5, ie24RGB);
    auto io = TImageLibIO::CreateForBitmap(&bitmap);
    io->Params().SetImageIndex(c.index);
    io->LoadFile(dir.File(c.file));
    EXPECT_EQ(io->Aborting(), c.reason != nullptr);
    if (c.reason == nullptr) {
      EXPECT_FALSE(io->LastRefusal().Refused()) << io->LastRefusal().Text();
      EXPECT_EQ(bitmap.Width(), 4);
    } else {
      ASSERT_TRUE(io->LastRefusal().Refused());
      EXPECT_STREQ(io->LastRefusal().Reason, c.reason);
      EXPECT_EQ(bitmap.Width(), 5);
    }
  }
  IEVideoReaderOpener() = savedOpener;
  IEVideoGraphMaker() = savedGraph;
}

}  // namespace
