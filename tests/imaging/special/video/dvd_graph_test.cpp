// The video graph over a DVD-Video folder that dvdauthor made from two
// ffmpeg clips: the disc's titles and chapters, frames against ffmpeg's decode
// of the title set's VOB, chapter play, the end of a title, and discs that are
// missing, not discs, or damaged.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "imaging/core/ie_bitmap.h"
#include "imaging/special/video/direct_show.h"
#include "imaging/special/video/dvd_navigator.h"
#include "test_support.h"
#include "tests/imaging/special/video/video_test_support.h"
#include "tool_missing.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using videotest::MaxDifference;

// Title 1: 50 frames of testsrc in two chapters, the second from 0.96 s
// (frame 24, a group of pictures' start); title 2: 25 frames of smptebars.
// Both at 25 frames a second, groups of 12, so the VOB holds title 1's
// frames 0 to 49 and title 2's as 50 to 74.
constexpr int kTitle1Frames = 50, kTitle2Frames = 25, kChapter2Frame = 24;

using videotest::Quote;

using videotest::VirtualClock;

class DVDGraph : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    if (!qvtest::HaveProgram("ffmpeg") || !qvtest::HaveProgram("dvdauthor")) return;
    folder = new qvtest::TempDir();
    const std::string clip = "ffmpeg -v error -y -f lavfi -i %s=size=720x576:rate=25 -f lavfi -i "
                             "sine=frequency=440:sample_rate=48000 -t %s -target pal-dvd -b:v 800k -maxrate 1500k "
                             "-g 12 -threads 1 ";
    log.clear();
    // What the tools print goes to log, which a failure to make the disc names.
    auto run = [](const std::string& command) {
      std::string out;
      const bool ran = qvtest::RunCommand(command + " 2>&1", &out) == 0;
      log += out;
      return ran;
    };
    auto make = [&](const char* source, const char* seconds, const char* file) {
      char cmd[512];
      std::snprintf(cmd, sizeof cmd, clip.c_str(), source, seconds);
      return run(cmd + Quote(Path(file)));
    };
    made = make("testsrc", "2", "a.mpg") && make("smptebars", "1", "b.mpg");
    const std::string xml = "<dvdauthor dest=\"" + Path("disc") +
                            "\"><vmgm/><titleset><titles>"
                            "<pgc><vob file=\"" + Path("a.mpg") + "\" chapters=\"0,0:00:00.960\"/></pgc>"
                            "<pgc><vob file=\"" + Path("b.mpg") + "\"/></pgc>"
                            "</titles></titleset></dvdauthor>";
    qvtest::WriteFileBytes(Path("disc.xml"), Bytes(xml.begin(), xml.end()));
    made = made && run("VIDEO_FORMAT=PAL dvdauthor -x " + Quote(Path("disc.xml"))) && fs::exists(Vob());
    // The same disc as an image: every title is read through its one file.
    iso = made && qvtest::HaveProgram("genisoimage") &&
          run("genisoimage -quiet -dvd-video -o " + Quote(Path("disc.iso")) + " " + Quote(Disc()));
  }
  static void TearDownTestSuite() {
    delete folder;
    folder = nullptr;
  }
  // Without the tools the cases skip (which fails in CI, where scripts/setup
  // installs them); with them, a disc they failed to make fails the cases.
  void SetUp() override {
    if (folder == nullptr) GTEST_SKIP() << qvtest::kToolMissing << "ffmpeg and dvdauthor";
    if (!made) FAIL() << "ffmpeg and dvdauthor are there, but making the disc failed:\n" << log;
  }
  static std::string Path(const std::string& name) { return folder->File(name); }
  static std::string Disc() { return Path("disc"); }
  static std::string Vob() { return Path("disc/VIDEO_TS/VTS_01_1.VOB"); }
  // Frame n of ffmpeg's decode of the title set's VOB, as 24-bit rows (each
  // decoded once for the suite).
  static Bytes VobFrame(int n) {
    static std::map<int, Bytes> decoded;
    if (auto known = decoded.find(n); known != decoded.end()) return known->second;
    Bytes out = videotest::FfmpegFrame(Vob(), n);
    if (!out.empty()) decoded[n] = out;
    return out;
  }
  static int SettledState(TIEDirectShow& ds, int want) {
    return videotest::SettledGraphState(ds, want);
  }
  static void Build(TIEDirectShow& ds, const std::string& path) {
    ds.DVDPath = path;
    ds.BuildGraph();
  }
  // Encodes a clip by ffmpeg's inputs and options args and authors it as the
  // one title of a PAL disc called name; the disc's VOB, or empty.
  static std::string MakeOneTitleDisc(const std::string& name, const std::string& args) {
    const std::string clip = Path(name + ".mpg");
    if (qvtest::RunCommand("ffmpeg -v error -y " + args + " -threads 1 " + Quote(clip) + " 2>&1") != 0) return "";
    const std::string xml = "<dvdauthor dest=\"" + Path(name) + "\"><vmgm/><titleset><titles><pgc><vob file=\"" +
                            clip + "\"/></pgc></titles></titleset></dvdauthor>";
    qvtest::WriteFileBytes(Path(name + ".xml"), Bytes(xml.begin(), xml.end()));
    if (qvtest::RunCommand("VIDEO_FORMAT=PAL dvdauthor -x " + Quote(Path(name + ".xml")) + " >/dev/null 2>&1") != 0)
      return "";
    return Path(name + "/VIDEO_TS/VTS_01_1.VOB");
  }
  // Builds the graph over the disc, paused, and grabs its first frame into
  // b, the VOB's first; read is what that read of the disc, in sectors.
  static void StartAtTheFirstFrame(TIEDirectShow& ds, const std::string& disc, const std::string& vob, TIEBitmap& b,
                                   int64_t& read) {
    const int64_t before = videotest::DiscReads::sectors;
    Build(ds, disc);
    ASSERT_TRUE(ds.IsGraphBuilt()) << ds.LastRefusal();
    ds.PauseGraph();
    ASSERT_EQ(SettledState(ds, 1), 1);
    ASSERT_TRUE(ds.GrabFrame(b, false)) << ds.LastRefusal();
    read = videotest::DiscReads::sectors - before;
    const Bytes first = videotest::FfmpegFrame(vob, 0);
    EXPECT_LE(MaxDifference(b, first), 2);
    EXPECT_GE(MaxDifference(b, first), 0);
  }
  static inline qvtest::TempDir* folder = nullptr;
  static inline bool made = true;
  static inline bool iso = false;
  static inline std::string log;  // what the tools printed making the disc
};

using videotest::DiscReads;
using videotest::ReadWatchScope;

// What lsdvd reads in a disc's tables: per title, its length and its
// chapters' lengths, in milliseconds.
struct TitleTables {
  int64_t length = 0;
  std::vector<int64_t> chapters;
};
int64_t Millis(const std::string& text, size_t at) {
  // hh:mm:ss.mmm
  return ((std::stoll(text.substr(at, 2)) * 60 + std::stoll(text.substr(at + 3, 2))) * 60 +
          std::stoll(text.substr(at + 6, 2))) * 1000 + std::stoll(text.substr(at + 9, 3));
}
std::vector<TitleTables> Lsdvd(const std::string& disc) {
  std::string out;
  qvtest::RunCommand("lsdvd -x " + Quote(disc) + " 2>/dev/null", &out);
  std::vector<TitleTables> titles;
  for (size_t at = 0; at < out.size();) {
    const size_t end = std::min(out.find('\n', at), out.size());
    const std::string line = out.substr(at, end - at);
    at = end + 1;
    const size_t length = line.find("Length: ");
    if (length == std::string::npos) continue;
    if (line.rfind("Title: ", 0) == 0) titles.push_back({Millis(line, length + 8), {}});
    else if (line.find("Chapter: ") != std::string::npos && !titles.empty())
      titles.back().chapters.push_back(Millis(line, length + 8));
  }
  return titles;
}

TEST_F(DVDGraph, OpensTheDiscWithItsTitlesAndChapters) {
  // The folder above VIDEO_TS and VIDEO_TS itself name the same disc.
  for (const std::string& path : {Disc(), Disc() + "/VIDEO_TS"}) {
    SCOPED_TRACE(path);
    TIEDirectShow ds;
    Build(ds, path);
    ASSERT_TRUE(ds.IsGraphBuilt()) << ds.LastRefusal();
    const std::vector<std::string> want = {"DVD Navigator", "Video Mixing Renderer"};
    EXPECT_EQ(ds.GraphFilters(), want);
    EXPECT_TRUE(ds.UseVideoRenderer);
    EXPECT_EQ(ds.GetNumberOfTitles(), 2);
    EXPECT_EQ(ds.GetNumberOfChapters(1), 2);
    EXPECT_EQ(ds.GetNumberOfChapters(2), 1);
    EXPECT_EQ(ds.GetNumberOfChapters(3), 0);
    int w = 0, h = 0;
    std::string subtype;
    ds.GetVideoSize(w, h, subtype);
    EXPECT_EQ(w, 720);
    EXPECT_EQ(h, 576);
    ds.GetNativeVideoSize(w, h);
    EXPECT_EQ(w, 720);
    EXPECT_EQ(h, 576);
    // The first title plays: its frames, its 40 ms frames.
    ds.SetTimeFormat(1);
    EXPECT_EQ(ds.GetDuration(), kTitle1Frames);
    EXPECT_EQ(ds.GetFrameDuration(), 400000);
    ASSERT_TRUE(ds.PlayTitle(2)) << ds.LastRefusal();
    ds.SetTimeFormat(1);
    EXPECT_EQ(ds.GetDuration(), kTitle2Frames);
    ds.ReleaseGraph();
    EXPECT_FALSE(ds.IsGraphBuilt());
    EXPECT_EQ(ds.GetNumberOfTitles(), 0);
  }
}

TEST_F(DVDGraph, TitleFramesAreTheVobsFrames) {
  TIEDirectShow ds;
  Build(ds, Disc());
  ASSERT_TRUE(ds.IsGraphBuilt()) << ds.LastRefusal();
  ds.PauseGraph();
  EXPECT_EQ(SettledState(ds, 1), 1);
  struct Case {
    int title, frame;
  };
  // Forward, back over a group's start, the last frame; then the other title.
  const Case cases[] = {{1, 0}, {1, 1}, {1, 30}, {1, 23}, {1, kTitle1Frames - 1}, {2, 0}, {2, 13}, {2, kTitle2Frames - 1}};
  int title = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE("title " + std::to_string(c.title) + " frame " + std::to_string(c.frame));
    if (c.title != title) {
      ASSERT_TRUE(ds.PlayTitle(c.title)) << ds.LastRefusal();
      title = c.title;
    }
    ds.SetTimeFormat(1);
    ds.SeekTo(c.frame);
    TIEBitmap b;
    ASSERT_TRUE(ds.GrabFrame(b, false)) << ds.LastRefusal();
    const int d = MaxDifference(b, VobFrame((c.title == 2 ? kTitle1Frames : 0) + c.frame));
    EXPECT_GE(d, 0);
    EXPECT_LE(d, 2);
    EXPECT_EQ(ds.GetCurrentPosition(), c.frame);
  }
}

TEST_F(DVDGraph, ChaptersPlayFromTheirFirstFrame) {
  TIEDirectShow ds;
  Build(ds, Disc());
  ASSERT_TRUE(ds.IsGraphBuilt()) << ds.LastRefusal();
  ds.PauseGraph();
  EXPECT_EQ(SettledState(ds, 1), 1);
  struct Case {
    int title, chapter, vobFrame, titleFrame;
  };
  const Case cases[] = {{1, 2, kChapter2Frame, kChapter2Frame}, {2, 1, kTitle1Frames, 0}, {1, 1, 0, 0}, {1, 2, kChapter2Frame, kChapter2Frame}};
  for (const Case& c : cases) {
    SCOPED_TRACE("title " + std::to_string(c.title) + " chapter " + std::to_string(c.chapter));
    ASSERT_TRUE(ds.PlayChapterInTitle(c.title, c.chapter)) << ds.LastRefusal();
    // The graph stays paused on the chapter's first frame.
    EXPECT_EQ(SettledState(ds, 1), 1);
    int title = 0, chapter = 0;
    ASSERT_TRUE(ds.GetCurrentLocation(title, chapter));
    EXPECT_EQ(title, c.title);
    EXPECT_EQ(chapter, c.chapter);
    ds.SetTimeFormat(1);
    EXPECT_EQ(ds.GetCurrentPosition(), c.titleFrame);
    TIEBitmap b;
    ASSERT_TRUE(ds.GrabFrame(b, false)) << ds.LastRefusal();
    EXPECT_LE(MaxDifference(b, VobFrame(c.vobFrame)), 2);
    EXPECT_GE(MaxDifference(b, VobFrame(c.vobFrame)), 0);
  }
  // A frame just before chapter 2 still lies in chapter 1; the time format
  // stays from title to title.
  ds.SetTimeFormat(1);
  ASSERT_TRUE(ds.PlayTitle(2));
  ASSERT_TRUE(ds.PlayTitle(1));
  EXPECT_EQ(ds.GetTimeFormat(), 1);
  ds.SeekTo(kChapter2Frame - 1);
  int title = 0, chapter = 0;
  ASSERT_TRUE(ds.GetCurrentLocation(title, chapter));
  EXPECT_EQ(chapter, 1);

  // What is not on the disc is refused, and the graph stays where it was.
  struct Bad {
    int title, chapter;
    const char* why;
  };
  const Bad bad[] = {{1, 3, "no such chapter in the title"},
                     {1, 0, "no such chapter in the title"},
                     {3, 1, "no such title on the disc"},
                     {0, 1, "no such title on the disc"}};
  for (const Bad& b : bad) {
    EXPECT_FALSE(ds.PlayChapterInTitle(b.title, b.chapter));
    EXPECT_STREQ(ds.LastRefusal(), b.why);
  }
  EXPECT_FALSE(ds.PlayTitle(3));
  EXPECT_STREQ(ds.LastRefusal(), "no such title on the disc");
  ASSERT_TRUE(ds.GetCurrentLocation(title, chapter));
  EXPECT_EQ(title, 1);
  EXPECT_EQ(ds.GetCurrentPosition(), kChapter2Frame - 1);
}

TEST_F(DVDGraph, ATitleRunToItsEndCompletesTheStream) {
  VirtualClock clock;
  SetIEGraphClock(&clock);
  {
    TIEDirectShow ds;
    Build(ds, Disc());
    ASSERT_TRUE(ds.IsGraphBuilt()) << ds.LastRefusal();
    ASSERT_TRUE(ds.PlayChapterInTitle(2, 1)) << ds.LastRefusal();
    ds.RunGraph();
    ASSERT_TRUE(videotest::WaitForEndOfStream(ds));
    int code = 0;
    bool completed = false;
    while (ds.GetGraphEvent(code)) completed = completed || code == EC_COMPLETE;
    EXPECT_TRUE(completed);
    // It ends on the title's last frame: the navigator does not go on to title 1 or 3.
    int title = 0, chapter = 0;
    ASSERT_TRUE(ds.GetCurrentLocation(title, chapter));
    EXPECT_EQ(title, 2);
    ds.SetTimeFormat(1);
    EXPECT_EQ(ds.GetCurrentPosition(), kTitle2Frames - 1);
    TIEBitmap b;
    ASSERT_TRUE(ds.GrabFrame(b, false));
    EXPECT_LE(MaxDifference(b, VobFrame(kTitle1Frames + kTitle2Frames - 1)), 2);
    // Another title clears the end; a run plays it.
    ASSERT_TRUE(ds.PlayTitle(1));
    EXPECT_FALSE(ds.EndOfStreamReached());
  }
  SetIEGraphClock(nullptr);
}

TEST_F(DVDGraph, WhatIsNoDiscIsRefusedWithWhy) {
  fs::create_directories(Path("empty/VIDEO_TS"));
  struct Case {
    std::string path;
    const char* why;  // the refusal begins with it
  };
  std::vector<Case> cases = {
      {Path("nothing-here"), "the DVD path does not exist"},
      {Path("empty"), "not a DVD-Video disc"},
      {Path("a.mpg"), "not a DVD-Video disc"},
  };
  // "default" is the platform's drive, in any case of letters; this machine may have none.
  if (!fs::exists(kDefaultDVDDrive)) {
    cases.push_back({"default", "no DVD drive (/dev/dvd does not exist)"});
    cases.push_back({"Default", "no DVD drive (/dev/dvd does not exist)"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    TIEDirectShow ds;
    Build(ds, c.path);
    EXPECT_FALSE(ds.IsGraphBuilt());
    EXPECT_EQ(std::string(ds.LastRefusal()).rfind(c.why, 0), 0u) << ds.LastRefusal();
    EXPECT_EQ(ds.GetNumberOfTitles(), 0);
    EXPECT_FALSE(ds.PlayTitle(1));
    EXPECT_STREQ(ds.LastRefusal(), "no DVD graph");
    int title = 0, chapter = 0;
    EXPECT_FALSE(ds.GetCurrentLocation(title, chapter));
  }
}

// Damaged tables (an IFO cut short, with its backup cut alike so that the
// reader cannot fall back on it) and video cut short: each disc is refused
// with its reason or plays; none crashes. libdvdread frees the title table
// twice when VIDEO_TS.IFO ends at its second sector: that disc is refused
// after a trial in a child process.
TEST_F(DVDGraph, DamagedDiscsAreRefusedWithWhyNeverCrash) {
  struct Cut {
    const char* file;  // in VIDEO_TS; an IFO's .BUP is cut alike
    int64_t size;      // negative: that many bytes off the end
    const char* why;   // the refusal begins with it; empty: the first title plays
  };
  const Cut cuts[] = {
      {"VIDEO_TS.IFO", 0, "not a DVD-Video disc"},
      {"VIDEO_TS.IFO", 100, "not a DVD-Video disc"},
      {"VIDEO_TS.IFO", 1024, "not a DVD-Video disc"},
      {"VIDEO_TS.IFO", 2048, "the disc's tables are damaged"},
      {"VIDEO_TS.IFO", -1, "the disc's title table does not read"},
      {"VTS_01_0.IFO", 0, "the title set's tables do not read"},
      {"VTS_01_0.IFO", 300, "the title set's tables do not read"},
      {"VTS_01_0.IFO", 2048, "the title set's tables do not read"},
      {"VTS_01_0.IFO", 5000, "the title set's tables do not read"},
      {"VTS_01_0.IFO", -1, "the title set's tables do not read"},
      {"VTS_01_1.VOB", 0, "the title set has no video files"},
      {"VTS_01_1.VOB", 100000, "a cell lies outside the title set's video"},
      // Title 1 lies whole in what is left; title 2's last cell does not.
      {"VTS_01_1.VOB", -2048, ""},
  };
  for (const Cut& c : cuts) {
    SCOPED_TRACE(std::string(c.file) + " cut to " + std::to_string(c.size));
    const std::string copy = Path("cut");
    fs::remove_all(copy);
    fs::copy(Disc(), copy, fs::copy_options::recursive);
    const std::string name = c.file;
    std::vector<std::string> files = {copy + "/VIDEO_TS/" + name};
    if (name.size() > 4 && name.substr(name.size() - 4) == ".IFO")
      files.push_back(copy + "/VIDEO_TS/" + name.substr(0, name.size() - 4) + ".BUP");
    for (const std::string& f : files) {
      const auto whole = int64_t(fs::file_size(f));
      fs::resize_file(f, uintmax_t(c.size >= 0 ? std::min(c.size, whole) : whole + c.size));
    }
    TIEDirectShow ds;
    Build(ds, copy);
    if (*c.why != 0) {
      EXPECT_FALSE(ds.IsGraphBuilt());
      EXPECT_EQ(std::string(ds.LastRefusal()).rfind(c.why, 0), 0u) << ds.LastRefusal();
      continue;
    }
    ASSERT_TRUE(ds.IsGraphBuilt()) << ds.LastRefusal();
    ds.PauseGraph();
    EXPECT_EQ(SettledState(ds, 1), 1);
    TIEBitmap b;
    ASSERT_TRUE(ds.GrabFrame(b, false)) << ds.LastRefusal();
    EXPECT_LE(MaxDifference(b, VobFrame(0)), 2);
    EXPECT_FALSE(ds.PlayChapterInTitle(2, 1));
    EXPECT_STREQ(ds.LastRefusal(), "a cell lies outside the title set's video");
    // The refused title leaves title 1 playing.
    int title = 0, chapter = 0;
    ASSERT_TRUE(ds.GetCurrentLocation(title, chapter));
    EXPECT_EQ(title, 1);
    EXPECT_TRUE(ds.PlayChapterInTitle(1, 2)) << ds.LastRefusal();
  }
}

// The navigation packs give each video unit's time, by which a seek finds
// the unit its frame lies in. Packs whose times are wrong (all zero, all
// ones) or that are no packs at all leave the seek to count frames from the
// cell's start: the frames are still the VOB's.
TEST_F(DVDGraph, WrongNavigationPacksStillSeekToTheFrame) {
  struct Damage {
    const char* what;
    uint8_t fill;
    size_t at, size;  // bytes of each navigation pack overwritten
  };
  const Damage damages[] = {
      {"times all zero", 0x00, 57, 4}, {"times all ones", 0xFF, 57, 4}, {"no pack header", 0x00, 0, 4}};
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    const std::string copy = Path("nav");
    fs::remove_all(copy);
    fs::copy(Disc(), copy, fs::copy_options::recursive);
    const std::string vob = copy + "/VIDEO_TS/VTS_01_1.VOB";
    Bytes bytes = qvtest::ReadFileBytes(vob);
    int packs = 0;
    for (size_t sector = 0; sector + 2048 <= bytes.size(); sector += 2048) {
      uint8_t* p = &bytes[sector];
      if (p[38] == 0 && p[39] == 0 && p[40] == 1 && p[41] == 0xBF && p[44] == 0) {
        std::fill(p + d.at, p + d.at + d.size, d.fill);
        ++packs;
      }
    }
    ASSERT_GT(packs, 4);
    qvtest::WriteFileBytes(vob, bytes);
    TIEDirectShow ds;
    Build(ds, copy);
    ASSERT_TRUE(ds.IsGraphBuilt()) << ds.LastRefusal();
    ds.PauseGraph();
    EXPECT_EQ(SettledState(ds, 1), 1);
    ds.SetTimeFormat(1);
    // Back from the end into each chapter: seeks, not decoding on.
    for (int frame : {kTitle1Frames - 1, 30, 5}) {
      SCOPED_TRACE(frame);
      ds.SeekTo(frame);
      TIEBitmap b;
      ASSERT_TRUE(ds.GrabFrame(b, false)) << ds.LastRefusal();
      EXPECT_EQ(ds.GetCurrentPosition(), frame);
      EXPECT_LE(MaxDifference(b, VobFrame(frame)), 2);
      EXPECT_GE(MaxDifference(b, VobFrame(frame)), 0);
    }
  }
}

// A title's duration, frames and chapters are what the disc's tables say
// (lsdvd reads them): each chapter starts where the ones before it end.
TEST_F(DVDGraph, DurationAndChaptersAreTheDiscsTables) {
  if (!qvtest::HaveProgram("lsdvd")) GTEST_SKIP() << qvtest::kToolMissing << "lsdvd";
  const std::vector<TitleTables> tables = Lsdvd(Disc());
  ASSERT_EQ(tables.size(), 2u);
  TIEDirectShow ds;
  Build(ds, Disc());
  ASSERT_TRUE(ds.IsGraphBuilt()) << ds.LastRefusal();
  ds.PauseGraph();
  for (int t = 1; t <= 2; ++t) {
    SCOPED_TRACE(t);
    const TitleTables& want = tables[size_t(t - 1)];
    ASSERT_TRUE(ds.PlayTitle(t)) << ds.LastRefusal();
    ds.SetTimeFormat(5);
    EXPECT_EQ(ds.GetDuration(), want.length * 10000);
    ds.SetTimeFormat(1);
    EXPECT_EQ(ds.GetDuration(), want.length * 25 / 1000);
    ASSERT_EQ(ds.GetNumberOfChapters(t), int(want.chapters.size()));
    int64_t start = 0;
    for (int c = 1; c <= int(want.chapters.size()); ++c) {
      SCOPED_TRACE(c);
      ASSERT_TRUE(ds.PlayChapterInTitle(t, c)) << ds.LastRefusal();
      ds.SetTimeFormat(1);
      EXPECT_EQ(ds.GetCurrentPosition(), start * 25 / 1000);
      start += want.chapters[size_t(c - 1)];
    }
    EXPECT_EQ(start, want.length);
  }
}

// A title starts, and seeks, reading a small part of it: the disc's tables
// give its frames, rate and chapters, and a seek goes to the video unit the
// frame lies in. Here a title of 12 seconds (about 1.9 MB): starting it,
// showing its first frame and seeking to its last each read less than a
// sixth of it, and the frames are the VOB's.
TEST_F(DVDGraph, ATitleStartsWithoutBeingReadThrough) {
  const std::string vob = MakeOneTitleDisc("long", "-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i "
                                                   "sine=frequency=440:sample_rate=48000 -t 12 -target pal-dvd "
                                                   "-b:v 800k -maxrate 1500k -g 12");
  ASSERT_FALSE(vob.empty());
  const int64_t sectors = int64_t(fs::file_size(vob)) / 2048;
  ASSERT_GT(sectors, 800);
  constexpr int kFrames = 300;
  auto vobFrame = [&](int n) { return videotest::FfmpegFrame(vob, n); };
  ReadWatchScope watch;
  TIEDirectShow ds;
  TIEBitmap b;
  int64_t read = 0;
  ASSERT_NO_FATAL_FAILURE(StartAtTheFirstFrame(ds, Path("long"), vob, b, read));
  EXPECT_LT(read, sectors / 6);
  int64_t before = 0;
  ds.SetTimeFormat(1);
  EXPECT_EQ(ds.GetDuration(), kFrames);
  // To the last frame, then back into the middle, then to one a unit's
  // length on: each reads a few units.
  for (int frame : {kFrames - 1, 150, 163}) {
    SCOPED_TRACE(frame);
    before = DiscReads::sectors;
    ds.SeekTo(frame);
    ASSERT_TRUE(ds.GrabFrame(b, false)) << ds.LastRefusal();
    EXPECT_LT(DiscReads::sectors - before, sectors / 6);
    EXPECT_EQ(ds.GetCurrentPosition(), frame);
    EXPECT_LE(MaxDifference(b, vobFrame(frame)), 2);
    EXPECT_GE(MaxDifference(b, vobFrame(frame)), 0);
  }
  // Playing the title again starts it afresh, as little read.
  before = DiscReads::sectors;
  ASSERT_TRUE(ds.PlayTitle(1)) << ds.LastRefusal();
  ASSERT_EQ(SettledState(ds, 1), 1);
  ASSERT_TRUE(ds.GrabFrame(b, false)) << ds.LastRefusal();
  EXPECT_LT(DiscReads::sectors - before, sectors / 6);
}

// A title of a few pictures over a long sound (a still with its music, here
// ten pictures and two minutes, about 6.8 MB) starts as little read: the
// first pictures, looked at for their rate, are not looked for through the
// sound that follows them.
TEST_F(DVDGraph, ATitleOfFewPicturesStartsWithoutBeingReadThrough) {
  const std::string vob = MakeOneTitleDisc("still", "-t 0.4 -f lavfi -i testsrc=size=352x288:rate=25 -f lavfi -i "
                                                    "sine=frequency=440:sample_rate=48000:duration=120 -map 0:v "
                                                    "-map 1:a -target pal-dvd -s 352x288 -aspect 4:3 -g 12");
  ASSERT_FALSE(vob.empty());
  const int64_t sectors = int64_t(fs::file_size(vob)) / 2048;
  ASSERT_GT(sectors, 3000);
  ReadWatchScope watch;
  TIEDirectShow ds;
  TIEBitmap b;
  int64_t read = 0;
  ASSERT_NO_FATAL_FAILURE(StartAtTheFirstFrame(ds, Path("still"), vob, b, read));
  EXPECT_LT(read, sectors / 2);
}

// On a disc image every title is read through the image's one file. Titles
// switched while the graph runs (the old title's thread decoding as fast as
// it can) play the new title's frames, the VOB's own, and no two reads of
// the disc are ever under way at once (each read here lasts 20 ms, so that a
// title opened while the old one still reads would meet it).
TEST_F(DVDGraph, TitlesSwitchedWhileRunningOnAnImageAreTheVobs) {
  if (!qvtest::HaveProgram("genisoimage")) GTEST_SKIP() << qvtest::kToolMissing << "genisoimage";
  ASSERT_TRUE(iso) << "genisoimage is there, but making the disc's image failed:\n" << log;
  ReadWatchScope watch(20);
  TIEDirectShow ds;
  ds.ReferenceClock = 1;
  Build(ds, Path("disc.iso"));
  ASSERT_TRUE(ds.IsGraphBuilt()) << ds.LastRefusal();
  EXPECT_EQ(ds.GetNumberOfTitles(), 2);
  for (int round = 0; round < 4; ++round) {
    const int title = round % 2 == 0 ? 2 : 1;
    SCOPED_TRACE("round " + std::to_string(round) + ", title " + std::to_string(title));
    ds.RunGraph();
    // Let the running title decode a few frames, then switch under it.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 * round));
    ASSERT_TRUE(ds.PlayTitle(title)) << ds.LastRefusal();
    int now = 0, chapter = 0;
    ASSERT_TRUE(ds.GetCurrentLocation(now, chapter));
    EXPECT_EQ(now, title);
    ds.SetTimeFormat(1);
    EXPECT_EQ(ds.GetDuration(), title == 1 ? kTitle1Frames : kTitle2Frames);
    // The new title runs on; paused, its frame is the VOB's at its position.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ds.PauseGraph();
    ASSERT_EQ(SettledState(ds, 1), 1);
    const int offset = title == 2 ? kTitle1Frames : 0;
    TIEBitmap b;
    ASSERT_TRUE(ds.GrabFrame(b, false)) << ds.LastRefusal();
    const int64_t at = ds.GetCurrentPosition();
    EXPECT_LE(MaxDifference(b, VobFrame(offset + int(at))), 2) << "frame " << at;
    EXPECT_GE(MaxDifference(b, VobFrame(offset + int(at))), 0) << "frame " << at;
    const int seek = (title == 1 ? 37 : 11) - round;
    ds.SeekTo(seek);
    ASSERT_TRUE(ds.GrabFrame(b, false)) << ds.LastRefusal();
    EXPECT_LE(MaxDifference(b, VobFrame(offset + seek)), 2);
    EXPECT_GE(MaxDifference(b, VobFrame(offset + seek)), 0);
  }
  EXPECT_FALSE(DiscReads::overlapped);
}

}  // namespace
