// The video graph over the frame reader: what BuildGraph chooses, frames after
// SeekTo against ffmpeg's own decode, one frame message per frame and the
// completion event on a clock of our own, a seek that never settles, and the
// renderer's picture.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "imaging/core/ie_bitmap.h"
#include "imaging/formats/png_filter.h"
#include "imaging/io/io_params.h"
#include "imaging/io/ie_video_graph.h"
#include "imaging/io/image_lib_io.h"
#include "imaging/special/video/direct_show.h"
#include "imaging/special/video/video_frames.h"
#include "platform/graphics/dib_types.h"
#include "platform/graphics/gdi.h"
#include "platform/rtl/streams.h"
#include "platform/ui/windows.h"
#include "platform/win/ole.h"
#include "test_support.h"
#include "tests/imaging/special/video/video_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int kW = 64, kH = 48, kFrames = 30;
constexpr UINT kFrameMsg = 8025, kEventMsg = 8026;

using videotest::VirtualClock;

class ClockScope {
public:
  ClockScope() { SetIEGraphClock(&clock); }
  ~ClockScope() { SetIEGraphClock(nullptr); }
  VirtualClock clock;
};

std::string Quote(const std::string& s) { return "'" + s + "'"; }

int SettledState(TIEDirectShow& ds, int want) { return videotest::SettledGraphState(ds, want); }

// Messages of the queue for the window, counted by number (and taken off).
std::pair<int, int> DrainMessages(HWND window) {
  int frames = 0, events = 0;
  MSG m;
  std::vector<MSG> others;
  while (PeekMessage(&m, true)) {
    if (m.hwnd == window && m.message == kFrameMsg) ++frames;
    else if (m.hwnd == window && m.message == kEventMsg) ++events;
  }
  return {frames, events};
}

struct Clip {
  const char* file;
  const char* args;
  bool exact;
};
const Clip kClips[] = {
    {"ffv1.avi", "-c:v ffv1 -pix_fmt bgr0 -g 8", true},
    {"clip.mpg", "-c:v mpeg2video -g 10 -q:v 3 -f mpeg", false},
    {"clip.mov", "-c:v mpeg4 -g 10 -q:v 3", false},
};

class DirectShowOracle : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    if (!qvtest::HaveProgram("ffmpeg") || !qvtest::HaveProgram("ffprobe")) return;
    folder = new qvtest::TempDir();
    for (const Clip& c : kClips) {
      const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=" + std::to_string(kW) + "x" +
                              std::to_string(kH) + ":rate=25 -frames:v " + std::to_string(kFrames) + " " + c.args +
                              " " + Quote(folder->File(c.file)) + " 2>&1";
      if (qvtest::RunCommand(cmd) != 0) made = false;
    }
    // Variable rate: frames 40 ms apart, then 80 ms.
    const std::string vfr = "ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 20 "
                            "-vf \"setpts='if(lt(N,10),N*0.04,0.4+(N-10)*0.08)/TB'\" -fps_mode vfr -c:v ffv1 " +
                            Quote(folder->File("vfr.mkv")) + " 2>&1";
    if (qvtest::RunCommand(vfr) != 0) made = false;
  }
  static void TearDownTestSuite() {
    delete folder;
    folder = nullptr;
  }
  void SetUp() override {
    if (folder == nullptr || !made) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
  }
  static std::string Path(const std::string& name) { return folder->File(name); }
  static Bytes FfmpegFrame(const std::string& file, int k) {
    std::string out;
    qvtest::RunCommand("ffmpeg -v error -threads 1 -i " + Quote(Path(file)) + " -vf 'select=eq(n\\," +
                           std::to_string(k) + ")' -frames:v 1 -f rawvideo -pix_fmt bgr24 - 2>/dev/null",
                       &out);
    return Bytes(out.begin(), out.end());
  }
  static std::string Probe(const std::string& file, const std::string& entries) {
    std::string out;
    qvtest::RunCommand("ffprobe -v error -select_streams v:0 -show_entries " + entries + " -of csv=p=0 " +
                           Quote(Path(file)),
                       &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == ',')) out.pop_back();
    return out;
  }
  static Bytes Rows(TIEBitmap& b) {
    Bytes r;
    for (int y = 0; y < b.Height(); ++y) r.insert(r.end(), b.ScanLine(y), b.ScanLine(y) + b.Width() * 3);
    return r;
  }
  static inline qvtest::TempDir* folder = nullptr;
  static inline bool made = true;
};

TEST_F(DirectShowOracle, DurationRateAndSizeAreFfprobes) {
  for (const char* file : {"ffv1.avi", "clip.mpg", "clip.mov", "vfr.mkv"}) {
    SCOPED_TRACE(file);
    TIEDirectShow ds;
    ds.SourceFile = Path(file);
    ds.SampleGrabber = true;
    ds.BuildGraph();
    ASSERT_TRUE(ds.IsGraphBuilt()) << ds.LastRefusal();
    int w = 0, h = 0;
    std::string subtype;
    ds.GetVideoSize(w, h, subtype);
    EXPECT_EQ(w, std::stoi(Probe(file, "stream=width")));
    EXPECT_EQ(h, std::stoi(Probe(file, "stream=height")));
    ds.SetTimeFormat(1);
    EXPECT_EQ(ds.GetTimeFormat(), 1);
    std::string count;
    qvtest::RunCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of "
                       "csv=p=0 " + Quote(Path(file)), &count);
    EXPECT_EQ(ds.GetDuration(), std::stoll(count));
    ds.SetTimeFormat(5);
    // The container's duration, in 100-ns units, to the millisecond.
    std::string d = Probe(file, "stream=duration");
    if (d.empty() || d == "N/A") d = Probe(file, "format=duration");
    EXPECT_NEAR(double(ds.GetDuration()) / 1e7, std::stod(d), 0.0015);
    // The rate ffprobe gives as the average.
    const std::string rate = Probe(file, "stream=avg_frame_rate");
    const double fps = std::stod(rate.substr(0, rate.find('/'))) / std::stod(rate.substr(rate.find('/') + 1));
    EXPECT_NEAR(1e7 / double(ds.GetFrameDuration()), fps, 0.01 * fps);
  }
}

TEST_F(DirectShowOracle, SeekToGivesTheExactFrameInEitherTimeFormat) {
  ClockScope scope;
  TIEDirectShow ds;
  ds.SourceFile = Path("ffv1.avi");
  ds.SampleGrabber = true;
  ds.BuildGraph();
  ASSERT_TRUE(ds.IsGraphBuilt()) << ds.LastRefusal();
  ds.PauseGraph();
  EXPECT_EQ(SettledState(ds, 1), 1);
  for (int format : {1, 5}) {
    ds.SetTimeFormat(format);
    ds.SetTimeFormat(1);
    const int64_t frameTime = ds.GetFrameDuration();
    ds.SetTimeFormat(format);
    for (int k : {17, 0, 1, kFrames - 1}) {
      SCOPED_TRACE(std::to_string(format) + " frame " + std::to_string(k));
      ds.SeekTo(format == 1 ? k : k * frameTime);
      TIEBitmap b;
      ds.GrabFrame(b, false);
      EXPECT_EQ(Rows(b), FfmpegFrame("ffv1.avi", k));
      EXPECT_EQ(ds.GetCurrentPosition(), format == 1 ? k : k * frameTime);
    }
  }
}

std::string Joined(const std::vector<std::string>& v);

// MPEG-2 sources take their own route from Windows 7 on (version codes 8 to
// 10); before, the AVI route. Both build on a real file.
TEST_F(DirectShowOracle, MpegSourcesTakeTheirRouteByWindowsVersion) {
  struct Case {
    int version;
    const char* routes;
  };
  const std::string src = Path("clip.mpg");
  for (const Case& c :
       {Case{7, "RenderStream(none, none, FileFilter, AVI Decompressor, SampleGrabber)|"
                "RenderStream(none, none, SampleGrabber, none, NullRenderer)|"
                "RenderStream(none, none, FileFilter, SampleGrabber, NullRenderer)|"
                "RenderStream(none, Video, FileFilter, SampleGrabber, NullRenderer)|"},
        Case{8, "RenderStream(none, none, FileFilter, none, MPEG-2 Demultiplexer)|"
                "RenderStream(none, Video, MPEG-2 Demultiplexer, none, MPEG-2 Decoder)|"
                "RenderStream(none, none, MPEG-2 Decoder, none, Color Converter DMO)|"
                "RenderStream(none, none, Color Converter DMO, none, SampleGrabber)|"
                "RenderStream(none, none, SampleGrabber, none, NullRenderer)|"}}) {
    SCOPED_TRACE(c.version);
    TIEDirectShow ds;
    ds.SourceFile = src;
    ds.WindowsVersionCode = c.version;
    ds.SampleGrabber = true;
    ds.BuildGraph();
    ASSERT_TRUE(ds.IsGraphBuilt()) << ds.LastRefusal();
    EXPECT_EQ(Joined(ds.GraphRoutes()), c.routes);
    EXPECT_EQ(ds.GraphFilters().back() == "Color Converter DMO", c.version == 8);
  }
}

// Without a renderer an ".avi" output is where the graph renders: the file
// ffmpeg reads back holds the source's frames, the same count and size and,
// frame by frame, the same pixels as ffmpeg's own decode of the source. The
// width, 62, leaves rows that are not whole 4-byte words, as AVI pads them.
// A graph paused before it runs gives its first frame to the file once.
std::vector<std::string> FrameHashes(const std::string& file, const char* convert) {
  std::string out;
  qvtest::RunCommand("ffmpeg -v error -threads 1 -i " + Quote(file) + " " + convert + " -f framemd5 - 2>/dev/null",
                     &out);
  std::vector<std::string> hashes;
  size_t at = 0;
  while (at < out.size()) {
    const size_t end = std::min(out.find('\n', at), out.size());
    const std::string line = out.substr(at, end - at);
    if (!line.empty() && line[0] != '#') hashes.push_back(line.substr(line.find_last_of(", ") + 1));
    at = end + 1;
  }
  return hashes;
}

// Runs the graph until it reports its completion (a bound of ten seconds
// for a busy machine; the graph waits on no clock).
void RunToCompletion(TIEDirectShow& ds) {
  ds.RunGraph();
  ASSERT_TRUE(videotest::WaitForEndOfStream(ds));
  int code = 0;
  ASSERT_TRUE(ds.GetGraphEvent(code));
  EXPECT_EQ(code, EC_COMPLETE);
}

TEST_F(DirectShowOracle, AFileSourceRendersIntoAnAviOutput) {
  ClockScope scope;
  const std::string src = Path("eight.avi");
  ASSERT_EQ(qvtest::RunCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=62x46:rate=25 -frames:v 8 -c:v ffv1 "
                               "-pix_fmt bgr0 " + Quote(src) + " 2>&1"),
            0);
  const std::vector<std::string> want = FrameHashes(src, "-pix_fmt bgr24");
  ASSERT_EQ(want.size(), 8u);
  for (bool pauseFirst : {true, false}) {
    SCOPED_TRACE(pauseFirst ? "paused, then run" : "run");
    const std::string out = pauseFirst ? "paused.avi" : "run.avi";
    TIEDirectShow ds;
    ds.SourceFile = src;
    ds.OutputFile = Path(out);
    ds.ReferenceClock = 1;
    ds.BuildGraph();
    ASSERT_TRUE(ds.IsGraphBuilt()) << ds.LastRefusal();
    EXPECT_EQ(Joined(ds.GraphFilters()), "FileFilter|AVI Mux|ColorConverter|AVI Decompressor|");
    EXPECT_EQ(Joined(ds.GraphRoutes()), "SetOutputFileName(Avi, " + Path(out) + ")|"
                                        "RenderStream(none, none, FileFilter, AVI Decompressor, ColorConverter)|"
                                        "RenderStream(none, none, ColorConverter, none, AVI Mux)|"
                                        "RenderStream(none, none, FileFilter, ColorConverter, AVI Mux)|"
                                        "RenderStream(none, Video, FileFilter, ColorConverter, AVI Mux)|");
    if (pauseFirst) {
      ds.PauseGraph();
      EXPECT_EQ(SettledState(ds, 1), 1);
    }
    ASSERT_NO_FATAL_FAILURE(RunToCompletion(ds));
    // Whole once the completion is heard, before the graph is released.
    EXPECT_EQ(Probe(out, "stream=codec_name"), "rawvideo");
    EXPECT_EQ(Probe(out, "stream=width,height"), "62,46");
    EXPECT_EQ(Probe(out, "stream=pix_fmt"), "bgr24");
    EXPECT_EQ(Probe(out, "stream=avg_frame_rate"), "25/1");
    std::string count;
    qvtest::RunCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of "
                       "csv=p=0 " + Quote(Path(out)), &count);
    EXPECT_EQ(std::stoi(count), 8);
    EXPECT_EQ(FrameHashes(Path(out), ""), want);
  }
}

// An ".avi" output that is the source itself, by any name (the same path, a
// spelling through "..", a symbolic link, a hard link), is refused with the
// reason: creating it would truncate the video being read. The graph stays
// built, writes nothing and plays the source, which keeps every byte.
TEST_F(DirectShowOracle, AnAviOutputThatIsTheSourceIsRefused) {
  ClockScope scope;
  namespace fs = std::filesystem;
  const std::string src = Path("mine.avi");
  ASSERT_EQ(qvtest::RunCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=32x24:rate=25 -frames:v 4 -c:v ffv1 " +
                               Quote(src) + " 2>&1"),
            0);
  fs::create_directories(Path("sub"));
  fs::create_symlink(src, Path("link.avi"));
  fs::create_hard_link(src, Path("hard.avi"));
  const Bytes whole = qvtest::ReadFileBytes(src);
  ASSERT_FALSE(whole.empty());
  for (const std::string& out : {src, Path("sub/../mine.avi"), Path("link.avi"), Path("hard.avi")}) {
    SCOPED_TRACE(out);
    TIEDirectShow ds;
    ds.SourceFile = src;
    ds.OutputFile = out;
    ds.ReferenceClock = 1;
    ds.BuildGraph();
    ASSERT_TRUE(ds.IsGraphBuilt());
    EXPECT_STREQ(ds.LastRefusal(), "the output file is the source file");
    ASSERT_NO_FATAL_FAILURE(RunToCompletion(ds));
    ds.ReleaseGraph();
    EXPECT_TRUE(qvtest::ReadFileBytes(src) == whole);
  }
  // Another file beside it is written as ever.
  TIEDirectShow ds;
  ds.SourceFile = Path("link.avi");
  ds.OutputFile = Path("sub/copy.avi");
  ds.ReferenceClock = 1;
  ds.BuildGraph();
  ASSERT_TRUE(ds.IsGraphBuilt());
  EXPECT_STREQ(ds.LastRefusal(), "");
  ASSERT_NO_FATAL_FAILURE(RunToCompletion(ds));
  ds.ReleaseGraph();
  EXPECT_EQ(FrameHashes(Path("sub/copy.avi"), "").size(), 4u);
  EXPECT_TRUE(qvtest::ReadFileBytes(src) == whole);
}

// With RenderAudio the source's sound goes to ALSA's default device. Here
// that device is ALSA's file plugin (over a null device), set up by a
// configuration of our own: the bytes it records are ffmpeg's 16-bit decode
// of the sound, every sample once, in order, both channels interleaved.
// ALSA reads its configuration from this file while the scope lasts.
class AlsaConfigScope {
public:
  explicit AlsaConfigScope(const std::string& file) {
    const char* before = std::getenv("ALSA_CONFIG_PATH");
    FHad = before != nullptr;
    if (FHad) FKeep = before;
    setenv("ALSA_CONFIG_PATH", file.c_str(), 1);
  }
  ~AlsaConfigScope() {
    if (FHad) setenv("ALSA_CONFIG_PATH", FKeep.c_str(), 1);
    else unsetenv("ALSA_CONFIG_PATH");
  }

private:
  bool FHad = false;
  std::string FKeep;
};

TEST_F(DirectShowOracle, TheSoundReachesAlsasDefaultDevice) {
  ClockScope scope;
  const std::string src = Path("sound.avi");
  ASSERT_EQ(qvtest::RunCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -f lavfi -i "
                               "sine=frequency=440:beep_factor=3:sample_rate=22050 -frames:v 8 -t 0.32 -c:v ffv1 "
                               "-pix_fmt bgr0 -c:a pcm_s16le -ac 2 " + Quote(src) + " 2>&1"),
            0);
  std::string decoded;
  qvtest::RunCommand("ffmpeg -v error -i " + Quote(src) + " -vn -f s16le - 2>/dev/null", &decoded);
  ASSERT_GT(decoded.size(), 20000u);
  // From the start; from frame 5, sought while paused: the sound from its
  // time on (0.2 s, 4,410 samples of 4 bytes).
  for (int from : {0, 5}) {
    SCOPED_TRACE(from);
    const std::string heard = Path("heard" + std::to_string(from) + ".raw");
    const std::string conf = Path("asound" + std::to_string(from) + ".conf");
    const std::string text = "pcm.!default { type file slave.pcm \"sink\" file \"" + heard +
                             "\" format \"raw\" }\npcm.sink { type null }\n";
    qvtest::WriteFileBytes(conf, Bytes(text.begin(), text.end()));
    AlsaConfigScope alsa(conf);
    {
      TIEDirectShow ds;
      ds.SourceFile = src;
      ds.SampleGrabber = true;
      ds.RenderAudio = true;
      ds.ReferenceClock = 1;
      ds.BuildGraph();
      ASSERT_TRUE(ds.IsGraphBuilt()) << ds.LastRefusal();
      EXPECT_EQ(ds.GraphRoutes().back(), "RenderStream(none, Audio, FileFilter, none, none)");
      if (from > 0) {
        ds.PauseGraph();
        EXPECT_EQ(SettledState(ds, 1), 1);
        ds.SetTimeFormat(1);
        ds.SeekTo(from);
      }
      ASSERT_NO_FATAL_FAILURE(RunToCompletion(ds));
    }
    const Bytes got = qvtest::ReadFileBytes(heard);
    const Bytes want(decoded.begin() + std::min<size_t>(size_t(from) * 882 * 4, decoded.size()), decoded.end());
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
  }
}

// Clock 6 is the audio renderer's: while the sound plays, frames go as the
// sound reaches their times, and then the graph's clock goes on from there.
// ALSA's null device takes the sound as fast as it comes, so the 0.2 s of
// sound go by at once and only the 24 frames after it wait for the graph's
// clock (0.96 s); the system clock waits for all 29 frames after the first.
TEST_F(DirectShowOracle, ClockSixPacesByTheSoundWhileItPlays) {
  const std::string src = Path("short-sound.avi");
  ASSERT_EQ(qvtest::RunCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -f lavfi -t 0.2 -i "
                               "sine=frequency=440:sample_rate=22050 -frames:v 30 -c:v ffv1 -c:a pcm_s16le " +
                               Quote(src) + " 2>&1"),
            0);
  const std::string conf = Path("null.conf");
  const std::string text = "pcm.!default { type null }\n";
  qvtest::WriteFileBytes(conf, Bytes(text.begin(), text.end()));
  AlsaConfigScope alsa(conf);
  for (uint8_t clock : {uint8_t(6), uint8_t(2)}) {
    SCOPED_TRACE(int(clock));
    ClockScope scope;
    TIEDirectShow ds;
    ds.SourceFile = src;
    ds.SampleGrabber = true;
    ds.RenderAudio = true;
    ds.ReferenceClock = clock;
    ds.BuildGraph();
    ASSERT_TRUE(ds.IsGraphBuilt()) << ds.LastRefusal();
    ds.PauseGraph();
    ASSERT_EQ(SettledState(ds, 1), 1);
    const uint32_t start = scope.clock.Now();
    ASSERT_NO_FATAL_FAILURE(RunToCompletion(ds));
    const uint32_t took = scope.clock.Now() - start;
    if (clock == 6) {
      EXPECT_GE(took, 900u);
      EXPECT_LT(took, 1080u);
    } else {
      EXPECT_GE(took, 1150u);
    }
  }
}

// Byte positions are where ffprobe says each frame's packet lies; a seek to
// one lands on its frame. Fields count two a frame, samples one.
TEST_F(DirectShowOracle, BytePositionsAreFfprobesPacketPositions) {
  for (const char* file : {"ffv1.avi", "clip.mov"}) {
    SCOPED_TRACE(file);
    std::string out;
    qvtest::RunCommand("ffprobe -v error -select_streams v:0 -show_entries frame=pkt_pos -of csv=p=0 " +
                           Quote(Path(file)),
                       &out);
    std::vector<int64_t> positions;
    for (size_t at = 0; at < out.size();) {
      const size_t end = out.find('\n', at);
      const std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
      if (!line.empty()) positions.push_back(std::stoll(line));
      if (end == std::string::npos) break;
      at = end + 1;
    }
    ASSERT_EQ(positions.size(), size_t(kFrames));
    TIEDirectShow ds;
    ds.SourceFile = Path(file);
    ds.SampleGrabber = true;
    ds.BuildGraph();
    ASSERT_TRUE(ds.IsGraphBuilt()) << ds.LastRefusal();
    ds.SetTimeFormat(2);
    ASSERT_EQ(ds.GetTimeFormat(), 2);
    EXPECT_EQ(ds.GetDuration(), int64_t(std::filesystem::file_size(Path(file))));
    for (int k : {0, 9, kFrames - 1, 4}) {
      SCOPED_TRACE(k);
      ds.SetTimeFormat(2);
      ds.SeekTo(positions[size_t(k)]);
      EXPECT_EQ(ds.GetCurrentPosition(), positions[size_t(k)]);
      ds.SetTimeFormat(3);
      EXPECT_EQ(ds.GetCurrentPosition(), k);
      ds.SetTimeFormat(4);
      EXPECT_EQ(ds.GetCurrentPosition(), 2 * k);
      EXPECT_EQ(ds.GetDuration(), 2 * kFrames);
    }
  }
}

// The stream's coding is named as the graph's subtype table names it.
TEST_F(DirectShowOracle, YuyvAndMjpegFilesNameTheirSubtypes) {
  struct Case {
    const char* file;
    const char* args;
    const char* subtype;
  };
  for (const Case& c : {Case{"yuyv.avi", "-c:v rawvideo -pix_fmt yuyv422", "YUY2"},
                        Case{"mjpeg.avi", "-c:v mjpeg -q:v 3", "MJPG"},
                        Case{"mjpeg.mov", "-c:v mjpeg -q:v 3", "MJPG"},
                        Case{"bgr.avi", "-c:v rawvideo -pix_fmt bgr24", "RGB24"}}) {
    SCOPED_TRACE(c.file);
    ASSERT_EQ(qvtest::RunCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 3 " +
                                 std::string(c.args) + " " + Quote(Path(c.file)) + " 2>&1"),
              0);
    TIEDirectShow ds;
    ds.SourceFile = Path(c.file);
    ds.SampleGrabber = true;
    ds.BuildGraph();
    ASSERT_TRUE(ds.IsGraphBuilt()) << ds.LastRefusal();
    int w = 0, h = 0;
    std::string subtype;
    ds.GetVideoSize(w, h, subtype);
    EXPECT_EQ(subtype, c.subtype);
    ASSERT_EQ(ds.VideoFormats().size(), 1u);
    EXPECT_EQ(ds.VideoFormats()[0].Subtype, c.subtype);
    EXPECT_EQ(ds.VideoFormats()[0].MaxWidth, 64);
  }
}

// The real reader with its count hidden: the component steps it by its frame
// time, and frame k is still what ffmpeg's select=eq(n,k) gives.
class CountHidden : public TIEVideoFrameReader {
public:
  explicit CountHidden(std::unique_ptr<TIEVideoFrameReader> inner) : FInner(std::move(inner)), FInfo(FInner->Info()) {
    FInfo.FrameCount = 0;
  }
  const TIEVideoInfo& Info() const override { return FInfo; }
  bool ReadFrame(int64_t index, TIEBitmap& bitmap, TProgressRecord& progress) override {
    return FInner->ReadFrame(index, bitmap, progress);
  }

private:
  std::unique_ptr<TIEVideoFrameReader> FInner;
  TIEVideoInfo FInfo;
};

TEST_F(DirectShowOracle, FramesBySeekStepEqualFfmpegsSelect) {
  TIEVideoGraphMaker keep = IEVideoGraphMaker();
  IEVideoGraphMaker() = [] {
    auto ds = std::make_unique<TIEDirectShow>();
    ds->ReaderOpener = [](const std::string& name, TProgressRecord& progress) -> std::unique_ptr<TIEVideoFrameReader> {
      std::unique_ptr<TIEVideoFrameReader> r = OpenVideoFrameReader(name, progress);
      if (!r) return nullptr;
      return std::make_unique<CountHidden>(std::move(r));
    };
    return std::unique_ptr<TIEVideoGraph>(std::move(ds));
  };
  TIEBitmap picture;
  auto io = TImageLibIO::CreateForBitmap(&picture);
  EXPECT_EQ(io->OpenVideoFile(Path("ffv1.avi")), kFrames);
  EXPECT_FALSE(io->Aborting());
  for (int k : {10, 3, 29, 11}) {
    SCOPED_TRACE(k);
    io->ReadVideoFrame(k);
    EXPECT_FALSE(io->Aborting());
    EXPECT_EQ(Rows(picture), FfmpegFrame("ffv1.avi", k));
  }
  EXPECT_NEAR(io->Params().VideoFrameDelay, 40.0, 0.01);
  io->CloseVideoFile();
  IEVideoGraphMaker() = keep;
}

TEST_F(DirectShowOracle, RunPostsAFrameMessagePerFrameThenCompletion) {
  ClockScope scope;
  HWND window = AllocateHWnd([](TMessage&) {});
  DrainMessages(window);
  for (const Clip& c : kClips) {
    SCOPED_TRACE(c.file);
    TIEDirectShow ds;
    ds.SourceFile = Path(c.file);
    ds.SampleGrabber = true;
    ds.SetNotifyWindow(window, kFrameMsg, kEventMsg);
    ds.BuildGraph();
    ASSERT_TRUE(ds.IsGraphBuilt()) << ds.LastRefusal();
    const uint32_t start = scope.clock.Now();
    ds.RunGraph();
    while (!ds.EndOfStream.load() && scope.clock.Now() - start < 60000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(ds.EndOfStream.load());
    // Paced by the clock: the last frame was due after 29 frame times.
    EXPECT_GE(scope.clock.Now() - start, uint32_t((kFrames - 1) * 40));
    int code = 0;
    ASSERT_TRUE(ds.GetGraphEvent(code));
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_FALSE(ds.GetGraphEvent(code));
    const auto counts = DrainMessages(window);
    EXPECT_EQ(counts.first, kFrames);
    EXPECT_EQ(counts.second, 1);
  }
  // Posting off: frames are not queued.
  TIEDirectShow ds;
  ds.SourceFile = Path("ffv1.avi");
  ds.SampleGrabber = true;
  ds.SetNotifyWindow(window, kFrameMsg, kEventMsg);
  ds.BuildGraph();
  ds.GrabberPosting = false;
  ds.RunGraph();
  // A seek in a running graph settles as soon as the frame is there, although
  // the graph then goes on.
  ds.SetTimeFormat(1);
  const uint32_t before = scope.clock.Now();
  ds.SeekTo(3);
  EXPECT_LT(scope.clock.Now() - before, 10000u);
  while (!ds.EndOfStream.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(DrainMessages(window).first, 0);
  DeallocateHWnd(window);
}

TEST_F(DirectShowOracle, RendererDrawsFrameSeventeenLetterboxed) {
  TIEDirectShow ds;
  ds.SourceFile = Path("ffv1.avi");
  ds.UseVideoRenderer = true;
  ds.SampleGrabber = true;
  ds.BuildGraph();
  ASSERT_TRUE(ds.IsGraphBuilt());
  ds.PauseGraph();
  ds.SetTimeFormat(1);
  ds.SeekTo(17);
  int nw = 0, nh = 0;
  ds.GetNativeVideoSize(nw, nh);
  EXPECT_EQ(nw, kW);
  EXPECT_EQ(nh, kH);
  // A 256 x 256 window: the 4:3 picture fills its width, black bands above and below.
  constexpr int side = 256;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = side;
  info.bmiHeader.biHeight = -side;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  void* bits = nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP dib = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(dib, nullptr);
  std::memset(bits, 0x80, size_t(side) * side * 3);
  HGDIOBJ old = SelectObject(dc, dib);
  const int h = side * kH / kW, top = (side - h) / 2;
  ds.SetVideoRect(RECT{0, 0, kW, kH}, RECT{0, top, side, top + h});
  ds.RepaintVideo(nullptr, dc);
  SelectObject(dc, old);

  TIEBitmap shot(side, side, ie24RGB);
  const auto* p = static_cast<const uint8_t*>(bits);
  for (int y = 0; y < side; ++y) std::memcpy(shot.ScanLine(y), p + size_t(y) * side * 3, size_t(side) * 3);
  DeleteObject(dib);
  DeleteDC(dc);
  // Bands black; the picture is frame 17 scaled four times.
  EXPECT_EQ(shot.GetPixelRGB(10, 5).r, 0);
  EXPECT_EQ(shot.GetPixelRGB(200, side - 3).g, 0);
  const Bytes want = FfmpegFrame("ffv1.avi", 17);
  int wrong = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < side; ++x)
      wrong += std::memcmp(shot.ScanLine(top + y) + 3 * x, &want[(size_t(y * kH / h) * kW + x * kW / side) * 3], 3) != 0;
  EXPECT_EQ(wrong, 0);
  const std::filesystem::path dir = std::filesystem::path(QV_BINARY_DIR) / "test-output";
  std::filesystem::create_directories(dir);
  TFileStream out((dir / "video_frame17_letterboxed.png").string(), fmCreate);
  TIOParamsVals params(nullptr);
  TProgressRecord progress;
  WritePNGStream(out, shot, params, nullptr, progress);
}

// ---- what BuildGraph chooses ----

std::string Joined(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += x + "|";
  return s;
}

TEST(DirectShow, GraphDescriptions) {
  qvtest::TempDir dir;
  const int ole = OleInitCount();
  {
    // A capture graph with an output file of another extension: no
    // multiplexer, so the capture renders to the null renderer.
    TIEDirectShow ds;
    ds.VideoCaptureFilter = std::make_unique<TIEBaseFilter>(TIEBaseFilter{"cam"});
    ds.OutputFile = "out.mkv";
    ds.BuildGraph();
    EXPECT_TRUE(ds.IsGraphBuilt());
    EXPECT_EQ(Joined(ds.GraphFilters()), "VideoCapture|ColorConverter|NullRenderer|AVI Decompressor|");
    EXPECT_EQ(Joined(ds.GraphRoutes()), "RenderStream(Capture, Video, VideoCapture, ColorConverter, NullRenderer)|");
    EXPECT_EQ(OleInitCount(), ole + 1);
  }
  EXPECT_EQ(OleInitCount(), ole);
  {
    // An AVI output with a renderer: capture to the multiplexer, preview to the renderer.
    TIEDirectShow ds;
    ds.VideoCaptureFilter = std::make_unique<TIEBaseFilter>(TIEBaseFilter{"cam"});
    ds.OutputFile = "OUT.AVI";
    ds.UseVideoRenderer = true;
    ds.BuildGraph();
    EXPECT_EQ(Joined(ds.GraphRoutes()), "SetOutputFileName(Avi, OUT.AVI)|"
                                        "RenderStream(Capture, Video, VideoCapture, ColorConverter, AVI Mux)|"
                                        "RenderStream(Preview, Video, VideoCapture, none, Video Mixing Renderer)|");
  }
}

TEST(DirectShow, ASourceThatCannotOpenLeavesNoGraph) {
  qvtest::TempDir dir;
  const Bytes junk = {'R', 'I', 'F', 'F', 1, 2, 3};
  struct Case {
    const char* name;
    Bytes bytes;
  };
  for (const Case& c : {Case{"missing.avi", {}}, Case{"empty.avi", Bytes{}}, Case{"junk.avi", junk},
                        Case{"picture.mov", Bytes(500, 0x55)}}) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) != "missing.avi") qvtest::WriteFileBytes(dir.File(c.name), c.bytes);
    TIEDirectShow ds;
    ds.SourceFile = dir.File(c.name);
    ds.SampleGrabber = true;
    ds.BuildGraph();
    EXPECT_FALSE(ds.IsGraphBuilt());
    EXPECT_EQ(ds.GetDuration(), 0);
    EXPECT_EQ(ds.GetGraphState(), 0);
    TIEBitmap b(3, 3, ie8g);
    ds.GrabFrame(b, true);
    EXPECT_EQ(b.Width(), 3);
  }
}

// A reader whose frames never come until released: the graph never settles.
class StuckReader : public TIEVideoFrameReader {
public:
  StuckReader(std::atomic<bool>& release, int64_t frameTime = 400000) : FRelease(release) {
    FInfo.FrameCount = 10, FInfo.Width = 4, FInfo.Height = 4, FInfo.FrameTime = frameTime, FInfo.Duration = 4000000;
  }
  const TIEVideoInfo& Info() const override { return FInfo; }
  bool ReadFrame(int64_t, TIEBitmap& bitmap, TProgressRecord&) override {
    while (!FRelease.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    bitmap.Allocate(4, 4, ie24RGB);
    return true;
  }

private:
  std::atomic<bool>& FRelease;
  TIEVideoInfo FInfo;
};

TEST(DirectShow, SeekToGivesUpOnAGraphThatNeverSettles) {
  ClockScope scope;
  std::atomic<bool> release{false};
  TIEDirectShow ds;
  ds.ReaderOpener = [&release](const std::string&, TProgressRecord&) { return std::make_unique<StuckReader>(release); };
  ds.SourceFile = "stuck.avi";
  ds.SampleGrabber = true;
  ds.BuildGraph();
  ASSERT_TRUE(ds.IsGraphBuilt());
  ds.SetTimeFormat(1);
  const uint32_t start = scope.clock.Now();
  ds.SeekTo(5);
  const uint32_t waited = scope.clock.Now() - start;
  EXPECT_GE(waited, 10000u);
  EXPECT_LT(waited, 10500u);
  release = true;
}

TEST(DirectShow, AFrameDurationThatNeverShowsIsGivenUpAfterTheLimit) {
  ClockScope scope;
  std::atomic<bool> release{false};
  TIEDirectShow ds;
  ds.ReaderOpener = [&release](const std::string&, TProgressRecord&) {
    auto r = std::make_unique<StuckReader>(release, 0);
    return r;
  };
  ds.SourceFile = "stuck.avi";
  ds.BuildGraph();
  ASSERT_TRUE(ds.IsGraphBuilt());
  const uint32_t start = scope.clock.Now();
  EXPECT_EQ(ds.GetFrameDuration(), 0);
  EXPECT_GE(scope.clock.Now() - start, 10000u);
  EXPECT_LT(scope.clock.Now() - start, 10500u);
  release = true;
}

// A reader that counts no frames but knows its duration and frame time; frame
// k is filled with the value k and carries packet k at 1000 + 100 k.
class CountlessReader : public TIEVideoFrameReader {
public:
  CountlessReader(std::vector<int64_t>& asked, bool counted) : FAsked(asked) {
    FInfo.FrameCount = counted ? 30 : 0, FInfo.Width = 4, FInfo.Height = 3;
    FInfo.FrameTime = 400000, FInfo.Duration = 30 * 400000;
    for (int k = 0; k < 30; ++k) FInfo.PacketPositions.push_back(1000 + 100 * k);
    FInfo.ByteLength = 5000;
  }
  const TIEVideoInfo& Info() const override { return FInfo; }
  bool ReadFrame(int64_t index, TIEBitmap& bitmap, TProgressRecord&) override {
    FAsked.push_back(index);
    bitmap.Allocate(4, 3, ie24RGB);
    bitmap.Fill(double(index));
    return true;
  }

private:
  std::vector<int64_t>& FAsked;
  TIEVideoInfo FInfo;
};

class VideoGraphSlot : public ::testing::Test {
protected:
  void SetUp() override { keep = IEVideoGraphMaker(); }
  void TearDown() override { IEVideoGraphMaker() = keep; }
  void Install(bool counted) {
    IEVideoGraphMaker() = [this, counted] {
      auto ds = std::make_unique<TIEDirectShow>();
      ds->ReaderOpener = [this, counted](const std::string&, TProgressRecord&) {
        return std::make_unique<CountlessReader>(asked, counted);
      };
      return std::unique_ptr<TIEVideoGraph>(std::move(ds));
    };
  }
  TIEVideoGraphMaker keep;
  std::vector<int64_t> asked;
};

// The graph cannot switch to frames, so the time line is media time stepped by
// the frame time: frame 10 is sought at 10 x T, and the reader is asked for it
// although it never counted any.
TEST_F(VideoGraphSlot, AReaderThatCountsNoFramesIsSteppedByItsFrameTime) {
  Install(false);
  TIEBitmap picture;
  auto io = TImageLibIO::CreateForBitmap(&picture);
  EXPECT_EQ(io->OpenVideoFile("countless.mpg"), 30);
  ASSERT_TRUE(io->IsVideoOpen());
  EXPECT_EQ(io->Params().Width, 4);
  asked.clear();
  io->ReadVideoFrame(10);
  EXPECT_FALSE(io->Aborting());
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.back(), 10);
  ASSERT_EQ(picture.Width(), 4);
  EXPECT_EQ(picture.GetPixelRGB(1, 1).r, 10);
  EXPECT_EQ(io->Params().ImageIndex, 10);
  EXPECT_NEAR(io->Params().VideoFrameDelay, 40.0, 1e-9);
  io->CloseVideoFile();
  EXPECT_FALSE(io->IsVideoOpen());
}

// Every time format of the six, on a source that counts its frames and gives
// its packets' places; an index outside them is not taken.
TEST_F(VideoGraphSlot, TheSixTimeFormats) {
  std::vector<int64_t> asked;
  TIEDirectShow ds;
  ds.ReaderOpener = [&asked](const std::string&, TProgressRecord&) { return std::make_unique<CountlessReader>(asked, true); };
  ds.SourceFile = "counted.avi";
  ds.SampleGrabber = true;
  ds.BuildGraph();
  ASSERT_TRUE(ds.IsGraphBuilt());
  struct Case {
    int format;
    int64_t duration;
    int64_t seek;      // where to
    int64_t position;  // where it lands
    int64_t frame;
  };
  const Case cases[] = {
      {1, 30, 7, 7, 7},
      {3, 30, 8, 8, 8},
      {4, 60, 19, 18, 9},               // field 19 is the second of frame 9
      {2, 5000, 1650, 1600, 6},         // inside packet 6
      {5, 12000000, 4400000, 4400000, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    ds.SetTimeFormat(c.format);
    EXPECT_EQ(ds.GetTimeFormat(), c.format);
    EXPECT_EQ(ds.GetDuration(), c.duration);
    ds.SeekTo(c.seek);
    EXPECT_EQ(ds.GetCurrentPosition(), c.position);
    TIEBitmap b;
    ASSERT_TRUE(ds.GrabFrame(b, false));
    EXPECT_EQ(b.GetPixelRGB(0, 0).r, c.frame);
  }
  ds.SetTimeFormat(0);
  EXPECT_EQ(ds.GetTimeFormat(), 0);
  EXPECT_EQ(ds.GetDuration(), 0);
  EXPECT_EQ(ds.GetCurrentPosition(), 0);
  ds.SetTimeFormat(6);
  EXPECT_EQ(ds.GetTimeFormat(), 0);
  ds.SetTimeFormat(-1);
  EXPECT_EQ(ds.GetTimeFormat(), 0);
}

TEST(DirectShow, SubtypeAndStandardNames) {
  EXPECT_STREQ(MediaSubtypeName(FourCCSubtype(0x32595559)), "YUY2");  // 'YUY2'
  EXPECT_STREQ(MediaSubtypeName(FourCCSubtype(0x6D756C50)), "Plum");
  EXPECT_STREQ(MediaSubtypeName(FourCCSubtype(0x34344149)), "IA44");  // the last row
  TIEMediaSubtype rgb24;
  rgb24.Data1 = 0xE436EB7D, rgb24.Data2 = 0x524F, rgb24.Data3 = 0x11CE;
  const uint8_t tail[8] = {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70};
  std::memcpy(rgb24.Data4, tail, 8);
  EXPECT_STREQ(MediaSubtypeName(rgb24), "RGB24");
  rgb24.Data1 = 0xE436EB78;
  EXPECT_STREQ(MediaSubtypeName(rgb24), "RGB1");
  EXPECT_STREQ(MediaSubtypeName(FourCCSubtype(0x34363248)), "");  // 'H264' is not in the table
  EXPECT_EQ(VideoSubtypeName(0, "RGB24"), "RGB24");
  EXPECT_EQ(VideoSubtypeName(0, "H264"), "");
  EXPECT_EQ(VideoStandardNames(0), "");
  EXPECT_EQ(VideoStandardNames(0x1 | 0x10 | 0x100000), "NTSC_M PAL_B PAL_N_COMBO");
  EXPECT_EQ(VideoStandardNames(0x8), "");  // no standard has that bit
}

// Clock 1 is none: a running graph shows its frames as fast as they decode,
// without the clock moving; the system clock paces them.
TEST_F(VideoGraphSlot, WithoutAClockFramesGoAsFastAsTheyDecode) {
  ClockScope scope;
  std::vector<int64_t> asked;
  for (uint8_t clock : {uint8_t(1), uint8_t(2)}) {
    SCOPED_TRACE(int(clock));
    TIEDirectShow ds;
    ds.ReaderOpener = [&asked](const std::string&, TProgressRecord&) { return std::make_unique<CountlessReader>(asked, true); };
    ds.SourceFile = "counted.avi";
    ds.ReferenceClock = clock;
    ds.SampleGrabber = true;
    ds.BuildGraph();
    ASSERT_TRUE(ds.IsGraphBuilt());
    const uint32_t start = scope.clock.Now();
    ds.RunGraph();
    EXPECT_TRUE(videotest::WaitForEndOfStream(ds));
    // 30 frames of 40 ms: the paced graph's clock went on by about 1.2 s.
    if (clock == 1) EXPECT_LT(scope.clock.Now() - start, 200u);
    else EXPECT_GE(scope.clock.Now() - start, 1100u);
  }
}

}  // namespace
