// DVD titles at each picture rate a disc carries, made by ffmpeg and
// dvdauthor: film (24000/1001 pictures a second, shown at 30000/1001 by the
// 3:2 pulldown flags of its pictures, as film discs carry it), NTSC video
// (30000/1001) and PAL video (25). The disc's tables count time in the
// display's frames; the title's frames are its coded pictures: counted,
// played to the end, sought and decoded on alike, each the picture ffmpeg
// decodes from the title's VOB.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "imaging/core/ie_bitmap.h"
#include "imaging/special/video/direct_show.h"
#include "test_support.h"
#include "tests/imaging/special/video/video_test_support.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using videotest::DiscReads;
using videotest::MaxDifference;
using videotest::Quote;
using videotest::ReadWatchScope;

struct Disc {
  const char* name;
  const char* rate;      // of the coded pictures
  const char* target;    // ffmpeg's DVD target
  const char* size;
  const char* standard;  // dvdauthor's VIDEO_FORMAT
  bool pulldown;         // film shown at the NTSC rate by repeated fields
  const char* chapter2;  // where chapter 2 starts: picture 48, a group's start
  int64_t frameTime;     // 100-ns units
};
void PrintTo(const Disc& d, std::ostream* os) { *os << d.name; }
// Four seconds each, in groups of 12 pictures.
const Disc kDiscs[] = {
    {"film", "24000/1001", "film-dvd", "352x240", "NTSC", true, "0:00:02.002", 417083},
    {"ntsc", "30000/1001", "ntsc-dvd", "352x240", "NTSC", false, "0:00:01.602", 333666},
    {"pal", "25", "pal-dvd", "352x288", "PAL", false, "0:00:01.920", 400000},
};
constexpr int kChapter2Picture = 48;

// Soft pulldown as film discs carry it, in an MPEG-2 video stream coded at
// 24000/1001: the sequence says 30000/1001 and not progressive, and the
// pictures, by their place in display order, show three fields, two, three,
// two (top field first on the first and last of each four). The decoder
// still gives one frame a picture.
void AddPulldownFlags(Bytes& es) {
  int order = 0;  // the picture's temporal reference
  for (size_t i = 0; i + 9 <= es.size(); ++i) {
    if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1) continue;
    const uint8_t code = es[i + 3];
    if (code == 0xB3) {
      es[i + 7] = uint8_t((es[i + 7] & 0xF0) | 4);  // frame rate code 4: 30000/1001
    } else if (code == 0x00) {
      order = (es[i + 4] << 2) | (es[i + 5] >> 6);
    } else if (code == 0xB5 && (es[i + 4] >> 4) == 1) {
      es[i + 5] &= uint8_t(~0x08);  // progressive_sequence off
    } else if (code == 0xB5 && (es[i + 4] >> 4) == 8) {
      static const uint8_t kFlags[4] = {0x82, 0x00, 0x02, 0x80};  // top field first, repeat first field
      es[i + 7] = uint8_t((es[i + 7] & ~0x82) | kFlags[order % 4]);
    }
  }
}

// The bitmap's 24-bit rows, top first, as MaxDifference compares them.
Bytes Rows(TIEBitmap& b) {
  Bytes rows;
  for (int y = 0; y < b.Height(); ++y) rows.insert(rows.end(), b.ScanLine(y), b.ScanLine(y) + b.Width() * 3);
  return rows;
}

class DVDRatesOracle : public ::testing::TestWithParam<Disc> {
protected:
  static void SetUpTestSuite() {
    if (!qvtest::HaveProgram("ffmpeg") || !qvtest::HaveProgram("ffprobe") || !qvtest::HaveProgram("dvdauthor"))
      return;
    folder = new qvtest::TempDir();
    for (const Disc& d : kDiscs) {
      if (!MakeDisc(d)) return;
      std::string out;
      qvtest::RunCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of "
                         "default=nw=1:nk=1 " + Quote(Vob(d)) + " 2>/dev/null",
                         &out);
      pictures[d.name] = std::atoi(out.c_str());
    }
    made = true;
  }
  static bool MakeDisc(const Disc& d) {
    const std::string name = d.name;
    const std::string encode = std::string("ffmpeg -v error -y -f lavfi -i testsrc=size=") + d.size + ":rate=" + d.rate +
                               " -t 4 -target " + d.target + " -s " + d.size +
                               " -aspect 4:3 -b:v 1500k -g 12 -threads 1 ";
    const std::string clip = Path(name + ".mpg");
    if (d.pulldown) {
      const std::string es = Path(name + ".m2v");
      if (qvtest::RunCommand(encode + "-f mpeg2video " + Quote(es) + " 2>&1") != 0) return false;
      Bytes bytes = qvtest::ReadFileBytes(es);
      AddPulldownFlags(bytes);
      qvtest::WriteFileBytes(es, bytes);
      // Muxed as it is: the timestamps follow the fields each picture shows.
      if (qvtest::RunCommand("ffmpeg -v error -y -fflags +genpts -i " + Quote(es) + " -c copy -f dvd " + Quote(clip) +
                             " 2>&1") != 0)
        return false;
    } else if (qvtest::RunCommand(encode + Quote(clip) + " 2>&1") != 0) {
      return false;
    }
    const std::string xml = "<dvdauthor dest=\"" + Path(name) + "\"><vmgm/><titleset><titles><pgc><vob file=\"" +
                            clip + "\" chapters=\"0," + d.chapter2 + "\"/></pgc></titles></titleset></dvdauthor>";
    qvtest::WriteFileBytes(Path(name + ".xml"), Bytes(xml.begin(), xml.end()));
    return qvtest::RunCommand(std::string("VIDEO_FORMAT=") + d.standard + " dvdauthor -x " + Quote(Path(name + ".xml")) +
                              " >/dev/null 2>&1") == 0 &&
           fs::exists(Vob(d));
  }
  static void TearDownTestSuite() {
    delete folder;
    folder = nullptr;
    pictures.clear();
    made = false;
  }
  void SetUp() override {
    if (!made) GTEST_SKIP() << "ffmpeg, ffprobe and dvdauthor are needed";
    // No clock: a running graph shows its frames as fast as they decode.
    ds.ReferenceClock = 1;
    ds.DVDPath = Path(GetParam().name);
    ds.BuildGraph();
    ASSERT_TRUE(ds.IsGraphBuilt()) << ds.LastRefusal();
    ds.PauseGraph();
    ASSERT_EQ(Settled(1), 1);
    ds.SetTimeFormat(1);
  }
  static std::string Path(const std::string& name) { return folder->File(name); }
  static std::string Vob(const Disc& d) { return Path(std::string(d.name) + "/VIDEO_TS/VTS_01_1.VOB"); }
  int Pictures() const { return pictures[GetParam().name]; }
  Bytes VobFrame(int n) const { return videotest::FfmpegFrame(Vob(GetParam()), n); }
  int Settled(int want) {
    return videotest::SettledGraphState(ds, want);
  }
  // Runs the graph until the stream ends (or the hang limit passes); the
  // graph's events.
  std::vector<int> RunToTheEnd() {
    ds.RunGraph();
    videotest::WaitForEndOfStream(ds);
    std::vector<int> events;
    for (int code = 0; ds.GetGraphEvent(code);) events.push_back(code);
    return events;
  }
  // The frame at the graph's position, grabbed, against the VOB's picture n.
  void ExpectFrame(int n, TIEBitmap& b) {
    ASSERT_TRUE(ds.GrabFrame(b, false)) << ds.LastRefusal();
    EXPECT_EQ(ds.GetCurrentPosition(), n);
    const int d = MaxDifference(b, VobFrame(n));
    EXPECT_GE(d, 0);
    EXPECT_LE(d, 2);
  }

  static inline qvtest::TempDir* folder = nullptr;
  static inline bool made = false;
  static inline std::map<std::string, int> pictures;
  TIEDirectShow ds;
};

TEST_P(DVDRatesOracle, FramesAreTheCodedPictures) {
  ASSERT_GT(Pictures(), kChapter2Picture);
  EXPECT_EQ(ds.GetDuration(), Pictures());
  EXPECT_EQ(ds.GetFrameDuration(), GetParam().frameTime);
  // The chapter the tables start at a time starts at that time's picture.
  ASSERT_TRUE(ds.PlayChapterInTitle(1, 2)) << ds.LastRefusal();
  TIEBitmap b;
  ExpectFrame(kChapter2Picture, b);
  int title = 0, chapter = 0;
  ASSERT_TRUE(ds.GetCurrentLocation(title, chapter));
  EXPECT_EQ(chapter, 2);
}

TEST_P(DVDRatesOracle, PlaysThroughToCompleteOnTheLastPicture) {
  EXPECT_EQ(RunToTheEnd(), std::vector<int>{EC_COMPLETE});
  TIEBitmap b;
  ExpectFrame(Pictures() - 1, b);
}

// A frame sought from the title's start (by the video units' times) and the
// same frame decoded on from 40 frames before it are one picture, the VOB's.
TEST_P(DVDRatesOracle, SoughtFramesAreTheDecodedOnFrames) {
  for (const int n : {Pictures() * 3 / 4, Pictures() / 2 + 1}) {
    SCOPED_TRACE(n);
    TIEBitmap sought, decodedOn;
    ds.SeekTo(0);
    ds.SeekTo(n);
    ExpectFrame(n, sought);
    ds.SeekTo(n - 40);
    ds.SeekTo(n);
    ExpectFrame(n, decodedOn);
    EXPECT_EQ(MaxDifference(decodedOn, Rows(sought)), 0);
  }
}

// A seek to the last frames reads a few of the title's video units, not the
// title (let alone twice), and gives the frame.
TEST_P(DVDRatesOracle, ASeekToTheEndReadsLittleAndGivesTheFrame) {
  const int64_t sectors = int64_t(fs::file_size(Vob(GetParam()))) / 2048;
  ReadWatchScope watch;
  for (const int n : {Pictures() - 1, Pictures() - 2}) {
    SCOPED_TRACE(n);
    ds.SeekTo(0);
    const int64_t before = DiscReads::sectors;
    ds.SeekTo(n);
    TIEBitmap b;
    ExpectFrame(n, b);
    EXPECT_LT(DiscReads::sectors - before, sectors / 2);
  }
}

// The tables may give a title a little more time than its pictures show:
// here one display frame more than the 4 s, so that the count at the
// pictures' rate is one over. The stream ends within that last frame's
// period: its last picture is that frame, by any route, and the title plays
// through to complete.
TEST_P(DVDRatesOracle, ALastFrameTheStreamEndsWithinShowsTheLastPicture) {
  const std::string copy = Path(std::string(GetParam().name) + "-long");
  fs::remove_all(copy);
  fs::copy(Path(GetParam().name), copy, fs::copy_options::recursive);
  for (const char* file : {"/VIDEO_TS/VTS_01_0.IFO", "/VIDEO_TS/VTS_01_0.BUP"}) {
    Bytes ifo = qvtest::ReadFileBytes(copy + file);
    // The title's one program chain: the first of the table the header
    // points at (its sector at 0xCC), its playing time at bytes 4 to 7.
    auto be32 = [&](size_t at) { return size_t(ifo[at]) << 24 | size_t(ifo[at + 1]) << 16 | size_t(ifo[at + 2]) << 8 | ifo[at + 3]; };
    const size_t table = be32(0xCC) * 2048;
    const size_t frameByte = table + be32(table + 12) + 7;
    ASSERT_LT(frameByte, ifo.size());
    ASSERT_EQ(ifo[frameByte] & 0x3F, 0);  // 4 s and no frames
    ifo[frameByte] |= 1;
    qvtest::WriteFileBytes(copy + file, ifo);
  }
  ds.ReleaseGraph();
  ds.DVDPath = copy;
  ds.BuildGraph();
  ASSERT_TRUE(ds.IsGraphBuilt()) << ds.LastRefusal();
  ds.PauseGraph();
  ASSERT_EQ(Settled(1), 1);
  ds.SetTimeFormat(1);
  const int last = Pictures();
  ASSERT_EQ(ds.GetDuration(), last + 1);
  const Bytes lastPicture = VobFrame(last - 1);
  TIEBitmap sought, decodedOn;
  ds.SeekTo(last);
  ASSERT_TRUE(ds.GrabFrame(sought, false)) << ds.LastRefusal();
  EXPECT_LE(MaxDifference(sought, lastPicture), 2);
  ds.SeekTo(last - 2);
  ds.SeekTo(last - 1);
  ds.SeekTo(last);
  ASSERT_TRUE(ds.GrabFrame(decodedOn, false)) << ds.LastRefusal();
  EXPECT_EQ(MaxDifference(decodedOn, Rows(sought)), 0);
  EXPECT_EQ(ds.GetCurrentPosition(), last);

  ds.SeekTo(0);
  EXPECT_EQ(RunToTheEnd(), std::vector<int>{EC_COMPLETE});
  EXPECT_EQ(ds.GetCurrentPosition(), last);
}

INSTANTIATE_TEST_SUITE_P(Discs, DVDRatesOracle, ::testing::ValuesIn(kDiscs),
                         [](const ::testing::TestParamInfo<Disc>& p) { return std::string(p.param.name); });

}  // namespace
