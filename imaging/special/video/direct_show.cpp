#include "imaging/special/video/direct_show.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_dib_exchange.h"
#include "imaging/core/ie_resample.h"
#include "imaging/io/io_types.h"
#include "imaging/special/video/dvd_navigator.h"
#include "imaging/special/video/video_frames.h"
#include "platform/graphics/dib_types.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"
#include "platform/ui/windows.h"
#include "platform/win/ole.h"
#include "platform/win/system_info.h"

// ---- the clock ----

namespace {

class TSystemGraphClock : public TIEGraphClock {
public:
  uint32_t Now() override { return GetTickCount(); }
  void Wait(std::condition_variable& wake, std::unique_lock<std::mutex>& lock, uint32_t ms) override {
    wake.wait_for(lock, std::chrono::milliseconds(ms));
  }
};

TSystemGraphClock gSystemClock;
std::atomic<TIEGraphClock*> gClock{nullptr};

// The longest a seek waits for the graph, and a frame-duration measurement
// for a position that moves.
constexpr uint32_t kSettleLimitMs = 10000;
constexpr uint32_t kMeasureLimitMs = 10000;
// GetState's own time-out.
constexpr uint32_t kStateTimeoutMs = 100;

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Whether two names lead to one file: the same device and node once both
// exist, else the same path made absolute and normal.
bool IsSameFile(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::exists(a, ec) && fs::exists(b, ec)) {
    const bool same = fs::equivalent(a, b, ec);
    if (!ec) return same;
  }
  const fs::path pa = fs::weakly_canonical(a, ec);
  if (ec) return a == b;
  const fs::path pb = fs::weakly_canonical(b, ec);
  if (ec) return a == b;
  return pa == pb;
}

std::string ExtensionOf(const std::string& name) {
  const size_t dot = name.find_last_of('.');
  const size_t slash = name.find_last_of("/\\");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return Lower(name.substr(dot));
}

}  // namespace

TIEGraphClock& IEGraphClock() {
  TIEGraphClock* c = gClock.load();
  return c ? *c : gSystemClock;
}

void SetIEGraphClock(TIEGraphClock* clock) { gClock.store(clock); }

// ---- subtypes and standards ----

namespace {

constexpr uint8_t kFourCCTail[8] = {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr uint8_t kRGBTail[8] = {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70};

constexpr uint32_t FourCC(const char* c) {
  return uint32_t(uint8_t(c[0])) | uint32_t(uint8_t(c[1])) << 8 | uint32_t(uint8_t(c[2])) << 16 |
         uint32_t(uint8_t(c[3])) << 24;
}

TIEMediaSubtype Subtype(uint32_t d1, uint16_t d2, uint16_t d3, const uint8_t (&d4)[8]) {
  TIEMediaSubtype t;
  t.Data1 = d1;
  t.Data2 = d2;
  t.Data3 = d3;
  std::memcpy(t.Data4, d4, 8);
  return t;
}

struct TSubtypeRow {
  TIEMediaSubtype Id;
  const char* Name;
};

// Searched in order: the four-character codes, the RGB layouts, the ARGB
// layouts and three more four-character codes.
const std::vector<TSubtypeRow>& SubtypeTable() {
  static const std::vector<TSubtypeRow> table = [] {
    std::vector<TSubtypeRow> t;
    for (const char* n : {"CLPL", "YUYV", "IYUV", "YVU9", "Y411", "Y41P", "YUY2", "YVYU", "UYVY", "Y211", "YV12",
                          "CLJR", "IF09", "CPLA", "MJPG", "TVMJ", "WAKE", "CFCC", "IJPG", "Plum", "DVCS", "DVSD",
                          "MDVF"})
      t.push_back({FourCCSubtype(FourCC(n)), n});
    uint32_t rgb = 0xE436EB78;
    for (const char* n : {"RGB1", "RGB4", "RGB8", "RGB565", "RGB555", "RGB24", "RGB32"})
      t.push_back({Subtype(rgb++, 0x524F, 0x11CE, kRGBTail), n});
    t.push_back({Subtype(0x297C55AF, 0xE209, 0x4CB3, {0xB7, 0x57, 0xC7, 0x6D, 0x6B, 0x9C, 0x88, 0xA8}), "ARGB1555"});
    t.push_back({Subtype(0x6E6415E6, 0x5C24, 0x425F, {0x93, 0xCD, 0x80, 0x10, 0x2B, 0x3D, 0x1C, 0xCA}), "ARGB4444"});
    t.push_back({Subtype(0x773C9AC0, 0x3274, 0x11D0, {0xB7, 0x24, 0x00, 0xAA, 0x00, 0x6C, 0x1A, 0x01}), "ARGB32"});
    for (const char* n : {"AYUV", "AI44", "IA44"}) t.push_back({FourCCSubtype(FourCC(n)), n});
    return t;
  }();
  return table;
}

struct TStandardRow {
  uint32_t Bit;
  const char* Name;
};
constexpr TStandardRow kStandards[20] = {
    {0x0, "None"},          {0x1, "NTSC_M"},      {0x2, "NTSC_M_J"},     {0x4, "NTSC_433"},   {0x10, "PAL_B"},
    {0x20, "PAL_D"},        {0x80, "PAL_H"},      {0x100, "PAL_I"},      {0x200, "PAL_M"},    {0x400, "PAL_N"},
    {0x800, "PAL_60"},      {0x1000, "SECAM_B"},  {0x2000, "SECAM_D"},   {0x4000, "SECAM_G"}, {0x8000, "SECAM_H"},
    {0x10000, "SECAM_K"},   {0x20000, "SECAM_K1"}, {0x40000, "SECAM_L"}, {0x80000, "SECAM_L1"},
    {0x100000, "PAL_N_COMBO"},
};

}  // namespace

bool TIEMediaSubtype::operator==(const TIEMediaSubtype& o) const {
  return Data1 == o.Data1 && Data2 == o.Data2 && Data3 == o.Data3 && std::memcmp(Data4, o.Data4, 8) == 0;
}

TIEMediaSubtype FourCCSubtype(uint32_t fourcc) { return Subtype(fourcc, 0x0000, 0x0010, kFourCCTail); }

const char* MediaSubtypeName(const TIEMediaSubtype& subtype) {
  for (const TSubtypeRow& row : SubtypeTable())
    if (row.Id == subtype) return row.Name;
  return "";
}

std::string VideoSubtypeName(uint32_t fourcc, const char* fallback) {
  const char* byCode = fourcc != 0 ? MediaSubtypeName(FourCCSubtype(fourcc)) : "";
  if (*byCode != 0) return byCode;
  if (fallback != nullptr)
    for (const TSubtypeRow& row : SubtypeTable())
      if (std::strcmp(row.Name, fallback) == 0) return row.Name;
  return "";
}

std::string VideoStandardNames(uint32_t standards) {
  std::string names;
  for (const TStandardRow& row : kStandards) {
    if (row.Bit == 0 || (standards & row.Bit) == 0) continue;
    if (!names.empty()) names += ' ';
    names += row.Name;
  }
  return names;
}

// ---- the grabber's callback ----

HRESULT TIESampleGrabberCB::BufferCB(double, uint8_t*, int32_t) {
  // Runs on the decode thread: it only posts, and a failed post is nobody's
  // concern there.
  HWND window = FOwner->FNotifyWindow.load();
  if (FOwner->GrabberPosting.load() && window != nullptr)
    PostMessage(window, FOwner->FFrameMessage.load(), 0, reinterpret_cast<LPARAM>(static_cast<TIEVideoGraph*>(FOwner)));
  return S_OK;
}

// ---- building ----

TIEDirectShow::TIEDirectShow() : ReaderOpener(OpenVideoFrameReader) {
  FOleInitialized = SUCCEEDED(OleInitialize(nullptr));
}

TIEDirectShow::~TIEDirectShow() {
  ReleaseGraph();
  VideoCaptureFilter.reset();
  AudioCaptureFilter.reset();
  VideoCodecFilter.reset();
  AudioCodecFilter.reset();
  FVideoFormats.clear();
  FInputPins.clear();
  if (FOleInitialized) OleUninitialize();
}

void TIEDirectShow::Route(const std::string& category, const std::string& type, const std::string& source,
                          const std::string& intermediate, const std::string& sink) {
  auto orNone = [](const std::string& s) { return s.empty() ? std::string("none") : s; };
  FRoutes.push_back("RenderStream(" + orNone(category) + ", " + orNone(type) + ", " + orNone(source) + ", " +
                    orNone(intermediate) + ", " + orNone(sink) + ")");
}

void TIEDirectShow::BuildGraph() {
  GrabberPosting = true;
  FRefusal = "";
  if (!DVDPath.empty())
    BuildDVDGraph();
  else
    BuildCaptureGraph();
}

void TIEDirectShow::BuildDVDGraph() {
  ReleaseGraph();
  FBuilt = true;
  AddFilter("DVD Navigator");
  UseVideoRenderer = true;
  CreateVideoRenderer();
  // The navigator's video pin renders into the renderer; its sound and
  // subpictures are not decoded here.
  FRoutes.push_back("Render(DVD Navigator Video)");
  FDvd = std::make_unique<TIEDVDNavigator>();
  const std::string path = Lower(DVDPath) == "default" ? std::string(kDefaultDVDDrive) : DVDPath;
  // A disc that does not open, or whose first title does not play, leaves
  // no graph.
  if (const char* why = FDvd->Open(path)) {
    FRefusal = why;
    ReleaseGraph();
    return;
  }
  if (!StartTitle(1)) ReleaseGraph();
}

bool TIEDirectShow::StartTitle(int title) {
  const char* why = nullptr;
  const TIEByteStreamOpener opener = FDvd->TitleStream(title, why);
  if (!opener) {
    FRefusal = why;
    return false;
  }
  // The old title's thread stops before the new title is opened: on a disc
  // image or a drive every title is read through the disc's one handle, and
  // two threads seeking and reading it would hand each other's sectors to
  // their decoders.
  StopThread();
  TProgressRecord opened;
  std::unique_ptr<TIEVideoFrameReader> reader =
      OpenProgramStreamReader(opener, "title " + std::to_string(title), FDvd->TitleLayout(title), opened);
  if (!reader) {
    FRefusal = opened.Refusal != nullptr ? opened.Refusal : "the title does not open";
    // The title playing goes on as it was.
    if (FReader) StartThread();
    return false;
  }
  // The new title enters the state the graph was asked for from its first frame.
  {
    std::lock_guard<std::mutex> g(FLock);
    FState = 0;
    FCurrent = -1;
    FNext = 0;
    FSeekTarget = -1;
    FFailed = false;
    FReadRefusal = nullptr;
    FSeekMissed = false;
  }
  EndOfStream = false;
  // The time format the caller chose stays from title to title.
  const int keepFormat = FReader ? FTimeFormat : 5;
  if (!UseReader(std::move(reader))) return false;
  SetTimeFormat(keepFormat);
  FDvdTitle = title;
  // The tables give the chapters' times; their frames are at the rate of the
  // title's pictures, which the reader found.
  FChapterFrames.clear();
  for (const int64_t time : FDvd->ChapterTimes(title))
    FChapterFrames.push_back(std::min(FrameAtTime(time, FInfo.Rate, FInfo.Scale), FFrames - 1));
  return true;
}

int TIEDirectShow::GetNumberOfTitles() const { return FDvd && FDvd->IsOpen() ? FDvd->TitleCount() : 0; }

int TIEDirectShow::GetNumberOfChapters(int title) const { return FDvd && FDvd->IsOpen() ? FDvd->ChapterCount(title) : 0; }

// Why a title of the open disc cannot play, or null.
const char* TIEDirectShow::TitleRefusal(int title) const {
  if (!FDvd || !FDvd->IsOpen()) return "no DVD graph";
  if (title < 1 || title > FDvd->TitleCount()) return "no such title on the disc";
  return nullptr;
}

bool TIEDirectShow::PlayTitle(int title) {
  if (const char* why = TitleRefusal(title)) {
    FRefusal = why;
    return false;
  }
  return StartTitle(title);
}

bool TIEDirectShow::PlayChapterInTitle(int title, int chapter) {
  if (const char* why = TitleRefusal(title)) {
    FRefusal = why;
    return false;
  }
  if (chapter < 1 || chapter > FDvd->ChapterCount(title)) {
    FRefusal = "no such chapter in the title";
    return false;
  }
  if (title != FDvdTitle && !StartTitle(title)) return false;
  const int64_t frame = size_t(chapter) <= FChapterFrames.size() ? FChapterFrames[size_t(chapter - 1)] : -1;
  if (frame < 0) {
    FRefusal = "the chapter holds no frame";
    return false;
  }
  SeekToFrame(frame);
  if (FSeekMissed) {
    FRefusal = "the chapter's first frame does not decode";
    return false;
  }
  return true;
}

bool TIEDirectShow::GetCurrentLocation(int& title, int& chapter) {
  if (!FDvd || !FDvd->IsOpen() || FDvdTitle == 0) return false;
  int64_t current = 0;
  {
    std::lock_guard<std::mutex> g(FLock);
    current = std::max<int64_t>(FCurrent, 0);
  }
  title = FDvdTitle;
  chapter = 1;
  for (size_t c = 0; c < FChapterFrames.size(); ++c)
    if (FChapterFrames[c] >= 0 && FChapterFrames[c] <= current) chapter = int(c + 1);
  return true;
}

void TIEDirectShow::BuildCaptureGraph() {
  ReleaseGraph();
  FBuilt = true;
  const std::string videoCapture = VideoCaptureFilter ? "VideoCapture" : "";
  const std::string audioCapture = AudioCaptureFilter ? "AudioCapture" : "";
  const std::string videoCodec = VideoCodecFilter ? "VideoCodec" : "";
  const std::string audioCodec = AudioCodecFilter ? "AudioCodec" : "";
  if (VideoCaptureFilter) AddFilter(videoCapture);
  if (AudioCaptureFilter) AddFilter(audioCapture);
  const std::string source = SourceFile.empty() ? "" : "FileFilter";
  if (!source.empty()) AddFilter(source);
  if (VideoCodecFilter) AddFilter(videoCodec);
  if (AudioCodecFilter) AddFilter(audioCodec);

  // An output file gets a multiplexer by its extension, any other none.
  std::string mux;
  const std::string outExt = ExtensionOf(OutputFile);
  if (!OutputFile.empty() && (outExt == ".avi" || outExt == ".asf")) {
    mux = outExt == ".avi" ? "AVI Mux" : "ASF Writer";
    FRoutes.push_back("SetOutputFileName(" + std::string(outExt == ".avi" ? "Avi" : "Asf") + ", " + OutputFile + ")");
    AddFilter(mux);
  }

  std::string intermediate = videoCodec;
  if (intermediate.empty()) {
    intermediate = "ColorConverter";
    AddFilter(intermediate);
  }
  if (SampleGrabber && !VideoCodecFilter) {
    AddFilter("SampleGrabber");
    FHasGrabber = true;
    if (FNotifyWindow.load() != nullptr) FCallback = std::make_unique<TIESampleGrabberCB>(this);
    intermediate = "SampleGrabber";
  }
  std::string target;
  if (UseVideoRenderer) {
    CreateVideoRenderer();
    target = "Video Mixing Renderer";
  }
  // Without a renderer the multiplexer is the render target; without
  // either, the null renderer.
  if (target.empty() && !mux.empty()) {
    target = mux;
    FMuxIsTarget = outExt == ".avi";
  }
  if (target.empty()) {
    AddFilter("NullRenderer");
    target = "NullRenderer";
  }
  AddFilter("AVI Decompressor");

  if (VideoCaptureFilter) {
    if (!mux.empty() && mux != target) {
      Route("Capture", "Video", videoCapture, intermediate, mux);
      Route("Preview", "Video", videoCapture, "", target);
    } else {
      Route(CapturePinCategory == 0 ? "Capture" : "Preview", "Video", videoCapture, intermediate, target);
    }
  }
  if (AudioCaptureFilter) Route("Capture", "Audio", audioCapture, audioCodec, target);
  if (!source.empty()) RouteFileSource(source, intermediate, target, audioCodec);
  if (RenderAudio) Route("", "Audio", source.empty() ? videoCapture : source, "", "");

  // A source that cannot be opened or holds no video we decode leaves no
  // graph: nothing was built.
  if (!source.empty() && !OpenSource()) {
    ReleaseGraph();
    return;
  }
  OpenGraphOutputs();
  FillVideoFormats();
  FillInputPinNames();
}

// The file the multiplexer writes and the sound device of a playing file.
void TIEDirectShow::OpenGraphOutputs() {
  // Only a file source gives the multiplexer frames here. One that cannot
  // create its file leaves the graph built, writing nothing, with the reason.
  if (FMuxIsTarget && FReader) {
    // Creating the output truncates it: named like the source (by another
    // spelling, a link, a hard link), it would destroy the video it reads.
    if (IsSameFile(OutputFile, SourceFile))
      FRefusal = "the output file is the source file";
    else if (const char* why = FOutput.Open(OutputFile, FInfo.Width, FInfo.Height, FInfo.Rate, FInfo.Scale, FInfo.FrameTime))
      FRefusal = why;
  }
  // A source without sound, or a machine without a sound device, renders no
  // audio: the graph plays its video alone.
  if (RenderAudio && FReader && FAudio.Open(SourceFile, "default") == nullptr) {
    auto wake = [this] {
      std::lock_guard<std::mutex> g(FLock);
      FWake.notify_all();
    };
    FAudio.OnEnded = wake;
    FAudio.OnAdvance = wake;
  }
}

// A file source's routes by its kind: MPEG on the systems that route it
// through the demultiplexer and decoder, anything else through the
// decompressor.
void TIEDirectShow::RouteFileSource(const std::string& source, const std::string& intermediate,
                                    const std::string& target, const std::string& audioCodec) {
  const std::string ext = ExtensionOf(SourceFile);
  if (ext == ".mov") {
    Route("", "", source, intermediate, target);
    Route("", "Video", source, intermediate, target);
  } else if ((ext == ".mpeg" || ext == ".mpg") && WindowsVersionCode >= 8 && WindowsVersionCode <= 10) {
    AddFilter("MPEG-2 Demultiplexer");
    AddFilter("MPEG-2 Decoder");
    AddFilter("Color Converter DMO");
    Route("", "", source, "", "MPEG-2 Demultiplexer");
    Route("", "Video", "MPEG-2 Demultiplexer", "", "MPEG-2 Decoder");
    Route("", "", "MPEG-2 Decoder", "", "Color Converter DMO");
    Route("", "", "Color Converter DMO", "", intermediate);
    Route("", "", intermediate, "", target);
  } else {
    Route("", "", source, "AVI Decompressor", intermediate);
    Route("", "", intermediate, "", target);
    Route("", "", source, intermediate, target);
    Route("", "Video", source, intermediate, target);
  }
  if (!target.empty() && AudioCodecFilter) Route("", "", source, audioCodec, target);
}

void TIEDirectShow::CreateVideoRenderer() {
  FFilters.erase(std::remove(FFilters.begin(), FFilters.end(), std::string("Video Mixing Renderer")), FFilters.end());
  AddFilter("Video Mixing Renderer");
  FHasRenderer = true;
  FSourceRect = FDestRect = RECT{};
  if (HWND window = FNotifyWindow.load()) InvalidateRect(window, nullptr, false);
}

void TIEDirectShow::FillVideoFormats() {
  ClearVideoFormats();
  if (!FReader) return;
  TIEVideoFormat f;
  f.Subtype = FInfo.Subtype;
  // Bits a second of the stream as it lies in the file.
  if (FInfo.Duration > 0) f.BitRate = int32_t(std::min<int64_t>(FInfo.ByteLength * 8 * 10000000 / FInfo.Duration, INT32_MAX));
  f.MinWidth = f.MaxWidth = FInfo.Width;
  f.MinHeight = f.MaxHeight = FInfo.Height;
  FVideoFormats.push_back(f);
}

void TIEDirectShow::FillInputPinNames() { FInputPins.clear(); }

void TIEDirectShow::RouteTunerAudio() {}

bool TIEDirectShow::OpenSource() {
  TProgressRecord opened;
  std::unique_ptr<TIEVideoFrameReader> reader = ReaderOpener ? ReaderOpener(SourceFile, opened) : nullptr;
  if (!reader) {
    FRefusal = opened.Refusal != nullptr ? opened.Refusal : "the source cannot be opened";
    return false;
  }
  return UseReader(std::move(reader));
}

bool TIEDirectShow::UseReader(std::unique_ptr<TIEVideoFrameReader> reader) {
  FReader = std::move(reader);
  FInfo = FReader->Info();
  // A source that counts no frames is stepped by its frame time over its duration.
  FFrames = FInfo.FrameCount;
  if (FFrames <= 0 && FInfo.Duration > 0 && FInfo.FrameTime > 0) FFrames = FInfo.Duration / FInfo.FrameTime;
  if (FFrames <= 0 || FInfo.Width <= 0 || FInfo.Height <= 0) {
    FRefusal = "no video frames";
    FReader.reset();
    return false;
  }
  FTimeFormat = 5;
  StartThread();
  return true;
}

void TIEDirectShow::ReleaseGraph() {
  StopThread();
  FAudio.Close();
  FOutput.Close();
  FMuxIsTarget = false;
  FReader.reset();
  FDvd.reset();
  FDvdTitle = 0;
  FChapterFrames.clear();
  FInfo = TIEVideoInfo{};
  FFrames = 0;
  FSeekMissed = false;
  FBuilt = false;
  FHasRenderer = false;
  FHasGrabber = false;
  FCallback.reset();
  FFilters.clear();
  FRoutes.clear();
  FSample = std::make_unique<TIEBitmap>();
  FEvents.clear();
  FCurrent = -1;
  FNext = 0;
  FTarget = FState = 0;
  FSeekTarget = -1;
  FSeekTicket = FSeekServed = 0;
  FFailed = false;
  FReadRefusal = nullptr;
}

// ---- the decode thread ----

void TIEDirectShow::StartThread() {
  FQuit = false;
  // Clock 1 is none: frames go out as fast as they decode. Clock 6 is the
  // audio renderer's: while the sound plays, a frame goes once the sound has
  // reached its time. Every other choice paces by the graph's clock (the
  // system's; a file source keeps no clock of its own). The tolerance lets a
  // frame go that many milliseconds early.
  FPaced = ReferenceClock != 1;
  FBySound = ReferenceClock == 6;
  FSlack = ClockErrorTolerance > 0 ? uint32_t(ClockErrorTolerance) : 0;
  FThread = std::thread([this] { ThreadLoop(); });
}

void TIEDirectShow::StopThread() {
  if (!FThread.joinable()) return;
  {
    std::lock_guard<std::mutex> g(FLock);
    FQuit = true;
  }
  FWake.notify_all();
  FThread.join();
}

int64_t TIEDirectShow::FrameToTime(int64_t index) const {
  if (FInfo.FrameTime > 0) return index * FInfo.FrameTime;
  if (FFrames > 0) return FInfo.Duration * index / FFrames;
  return 0;
}

int64_t TIEDirectShow::TimeToFrame(int64_t time) const {
  int64_t index = 0;
  if (FInfo.FrameTime > 0)
    // Half a frame's leeway: a time computed from a rounded frame time still
    // lands on its frame.
    index = (time + FInfo.FrameTime / 2) / FInfo.FrameTime;
  else if (FInfo.Duration > 0)
    index = time * FFrames / FInfo.Duration;
  return std::clamp<int64_t>(index, 0, std::max<int64_t>(FFrames - 1, 0));
}

int64_t TIEDirectShow::FrameToUnits(int64_t index) const {
  switch (FTimeFormat) {
    case 1:
    case 3: return index;
    case 4: return 2 * index;
    case 2: return index >= 0 && size_t(index) < FInfo.PacketPositions.size() ? FInfo.PacketPositions[size_t(index)] : 0;
    case 5: return FrameToTime(index);
    default: return 0;
  }
}

int64_t TIEDirectShow::UnitsToFrame(int64_t position) const {
  int64_t index = 0;
  switch (FTimeFormat) {
    case 1:
    case 3: index = position; break;
    case 4: index = position / 2; break;
    case 2: {
      // The frame whose packet starts there, else the one starting closest before it
      // (packets of reordered frames are not in presentation order).
      int64_t best = -1;
      for (size_t i = 0; i < FInfo.PacketPositions.size(); ++i) {
        const int64_t at = FInfo.PacketPositions[i];
        if (at <= position && (best < 0 || at > FInfo.PacketPositions[size_t(best)])) best = int64_t(i);
      }
      index = std::max<int64_t>(best, 0);
      break;
    }
    case 5: return TimeToFrame(position);
    default: return -1;
  }
  return std::clamp<int64_t>(index, 0, std::max<int64_t>(FFrames - 1, 0));
}

// Decodes frame index (without the lock), makes it the grabber's frame and
// hands it to the callback. False when the frame cannot be had.
bool TIEDirectShow::Present(int64_t index, std::unique_lock<std::mutex>& lock) {
  lock.unlock();
  // The decode thread alone touches its next frame.
  TProgressRecord read;
  const bool ok = FReader->ReadFrame(index, *FFrame, read);
  lock.lock();
  if (!ok) {
    FReadRefusal = read.Refusal;
    return false;
  }
  FSample.swap(FFrame);
  FCurrent = index;
  FNext = index + 1;
  if (FOutput.IsOpen()) {
    if (const char* why = FOutput.Write(*FSample)) {
      FReadRefusal = why;
      return false;
    }
  }
  TIESampleGrabberCB* cb = FCallback.get();
  if (cb) {
    const double t = double(FrameToTime(index)) / 1e7;
    lock.unlock();
    cb->BufferCB(t, nullptr, 0);
    lock.lock();
  }
  return true;
}

void TIEDirectShow::QueueEvent(int code) {
  FEvents.push_back(code);
  HWND window = FNotifyWindow.load();
  if (window != nullptr) PostMessage(window, FEventMessage.load(), 0, reinterpret_cast<LPARAM>(static_cast<TIEVideoGraph*>(this)));
}

void TIEDirectShow::ThreadLoop() {
  std::unique_lock<std::mutex> lock(FLock);
  TIEGraphClock& clock = IEGraphClock();
  while (!FQuit) {
    if (FSeekTarget >= 0) {
      const int64_t target = FSeekTarget;
      const uint64_t ticket = FSeekTicket;
      FSeekTarget = -1;
      if (!Present(target, lock)) FFailed = true;
      FSeekServed = ticket;
      if (FSeekTarget < 0) {
        FRunBase = clock.Now() - uint32_t(FrameToTime(target) / 10000);
        FState = FTarget;
      }
      FWake.notify_all();
      continue;
    }
    if (FState != FTarget) {
      // A paused or running graph shows its current frame first.
      if (FTarget != 0 && FCurrent < 0 && !Present(0, lock)) FFailed = true;
      // The frame shown now is the clock's present; the next follows a frame time later.
      if (FTarget == 2) FRunBase = clock.Now() - uint32_t(FrameToTime(std::max<int64_t>(FNext - 1, 0)) / 10000);
      FState = FTarget;
      FWake.notify_all();
      continue;
    }
    if (FState == 2 && !EndOfStream.load() && !FFailed) {
      if (FNext >= FFrames) {
        // The sound's end wakes us (OnEnded takes the lock, so it cannot
        // come between the question and the wait).
        if (FAudio.IsOpen() && !FAudio.Ended()) {
          FWake.wait(lock);
          continue;
        }
        EndOfStream = true;
        // The file is whole before anyone hears the stream ended.
        FOutput.Close();
        QueueEvent(EC_COMPLETE);
        continue;
      }
      // By the sound: a frame within what the sound has played goes at
      // once; one past it waits while the sound plays; past the sound's end
      // the graph's clock, kept in step, goes on.
      const int64_t soundDue = FrameToTime(FNext) - int64_t(FSlack) * 10000;
      const bool bySound = FPaced && FBySound && FAudio.IsOpen();
      // Asked first: once the sound has ended its clock no longer moves.
      const bool soundEnded = bySound && FAudio.Ended();
      const int64_t heard = bySound ? FAudio.Position() : 0;
      if (bySound && heard >= soundDue) {
        FRunBase = clock.Now() - uint32_t(FrameToTime(FNext) / 10000);
      } else if (bySound && !soundEnded) {
        // The sound's clock moves with the device, not the graph's: the wait
        // is on the steady clock, and each batch of samples wakes it.
        FWake.wait_for(lock, std::chrono::milliseconds(std::clamp<int64_t>((soundDue - heard) / 10000, 1, 10)));
        continue;
      } else {
        const uint32_t due = FRunBase + uint32_t(FrameToTime(FNext) / 10000);
        const int32_t early = int32_t(due - clock.Now());
        if (FPaced && early > int32_t(FSlack)) {
          clock.Wait(FWake, lock, uint32_t(early) - FSlack);
          continue;
        }
      }
      if (!Present(FNext, lock)) {
        FFailed = true;
        QueueEvent(EC_ERRORABORT);
      }
      continue;
    }
    FWake.wait(lock);
  }
}

// ---- playback ----

void TIEDirectShow::RunGraph() {
  EndOfStream = false;
  if (!FReader) return;
  bool again = false;
  {
    std::lock_guard<std::mutex> g(FLock);
    // A graph that ran to its end starts again from the first frame.
    again = FNext >= FFrames;
    if (again) FNext = 0;
    FTarget = 2;
  }
  if (FAudio.IsOpen()) {
    if (again) FAudio.Seek(0);
    FAudio.Run();
  }
  FWake.notify_all();
}

void TIEDirectShow::PauseGraph() {
  if (!FReader) return;
  FAudio.Pause();
  {
    std::lock_guard<std::mutex> g(FLock);
    FTarget = 1;
  }
  FWake.notify_all();
}

void TIEDirectShow::StopGraph() {
  if (!FReader) return;
  FAudio.Pause();
  {
    std::lock_guard<std::mutex> g(FLock);
    FTarget = 0;
  }
  FWake.notify_all();
}

int TIEDirectShow::GetGraphState() {
  if (!FReader) return 0;
  std::unique_lock<std::mutex> lock(FLock);
  if (FState != FTarget || FSeekTarget >= 0) IEGraphClock().Wait(FWake, lock, kStateTimeoutMs);
  return FState;
}

void TIEDirectShow::SetTimeFormat(int index) {
  if (!FReader) return;
  // Frames, samples and fields need a source that counts its frames; bytes one
  // that knows where its packets lie.
  const bool counted = FInfo.FrameCount > 0;
  const bool taken = index == 0 || index == 5 || ((index == 1 || index == 3 || index == 4) && counted) ||
                     (index == 2 && !FInfo.PacketPositions.empty());
  if (taken) FTimeFormat = index;
}

int TIEDirectShow::GetTimeFormat() const { return FReader && FTimeFormat >= 0 && FTimeFormat <= 5 ? FTimeFormat : 0; }

int64_t TIEDirectShow::GetDuration() const {
  if (!FReader) return 0;
  switch (FTimeFormat) {
    case 1:
    case 3: return FFrames;
    case 4: return 2 * FFrames;
    case 2: return FInfo.ByteLength;
    case 5: return FInfo.Duration;
    default: return 0;
  }
}

int64_t TIEDirectShow::GetCurrentPosition() {
  if (!FReader) return 0;
  std::lock_guard<std::mutex> g(FLock);
  return FrameToUnits(std::max<int64_t>(FCurrent, 0));
}

void TIEDirectShow::SeekTo(int64_t position) {
  if (!FReader) return;
  const int64_t index = UnitsToFrame(position);
  // Without a time format there is nowhere to go.
  if (index < 0) return;
  SeekToFrame(index);
}

void TIEDirectShow::SeekToFrame(int64_t index) {
  if (FAudio.IsOpen()) FAudio.Seek(FrameToTime(index));
  TIEGraphClock& clock = IEGraphClock();
  std::unique_lock<std::mutex> lock(FLock);
  // A frame that failed before does not stop the graph from trying this one.
  FFailed = false;
  FSeekTarget = index;
  const uint64_t ticket = ++FSeekTicket;
  EndOfStream = false;
  FWake.notify_all();
  // The graph settles once the thread has decoded the frame (a running graph
  // goes on from there); a graph that never does is given up after the limit.
  const uint32_t start = clock.Now();
  while (FSeekServed < ticket) {
    if (FFailed || clock.Now() - start >= kSettleLimitMs) break;
    clock.Wait(FWake, lock, kStateTimeoutMs);
  }
  FSeekMissed = FSeekServed < ticket || FFailed || FCurrent != index;
}

void TIEDirectShow::GetVideoSize(int& width, int& height, std::string& subtype) const {
  width = FInfo.Width;
  height = FInfo.Height;
  subtype = FReader ? FInfo.Subtype : "";
}

int64_t TIEDirectShow::GetFrameDuration() {
  if (!FReader) return 0;
  if (FInfo.FrameTime > 0) return FInfo.FrameTime;
  // Measured: run until the position moves, for at most the limit.
  const int keepFormat = FTimeFormat;
  FTimeFormat = 5;
  RunGraph();
  TIEGraphClock& clock = IEGraphClock();
  const uint32_t begin = clock.Now();
  int64_t first = 0, later = 0;
  {
    std::unique_lock<std::mutex> lock(FLock);
    while (clock.Now() - begin < kMeasureLimitMs) {
      const int64_t p = FrameToTime(std::max<int64_t>(FCurrent, 0));
      if (first == 0 && p != 0) first = p;
      if (first != 0 && p != first) {
        later = p;
        break;
      }
      clock.Wait(FWake, lock, 10);
    }
  }
  PauseGraph();
  FTimeFormat = keepFormat;
  return later != 0 ? later - first : 0;
}

void TIEDirectShow::SetNotifyWindow(HWND window, UINT frameMessage, UINT eventMessage) {
  FNotifyWindow = window;
  FFrameMessage = frameMessage;
  FEventMessage = eventMessage;
}

bool TIEDirectShow::GetGraphEvent(int& code) {
  if (!FBuilt) return false;
  std::lock_guard<std::mutex> g(FLock);
  if (FEvents.empty()) return false;
  code = FEvents.front();
  FEvents.pop_front();
  return true;
}

// ---- grabbing ----

std::vector<uint8_t> TIEDirectShow::SampleRows() const {
  if (!HasSample()) return {};
  TIEBitmap& sample = *FSample;
  const int w = sample.Width(), h = sample.Height();
  const size_t stride = (size_t(w) * 3 + 3) & ~size_t(3);
  std::vector<uint8_t> rows(stride * size_t(h));
  for (int y = 0; y < h; ++y) std::memcpy(&rows[size_t(h - 1 - y) * stride], sample.ScanLine(y), size_t(w) * 3);
  return rows;
}

std::vector<uint8_t> TIEDirectShow::GetCurrentImage() {
  std::lock_guard<std::mutex> g(FLock);
  const std::vector<uint8_t> rows = SampleRows();
  if (rows.empty()) return {};
  std::vector<uint8_t> dib(sizeof(BITMAPINFOHEADER) + rows.size());
  BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  h.biWidth = FInfo.Width;
  h.biHeight = FInfo.Height;
  h.biPlanes = 1;
  h.biBitCount = 24;
  h.biSizeImage = DWORD(rows.size());
  std::memcpy(dib.data(), &h, sizeof h);
  std::memcpy(dib.data() + sizeof h, rows.data(), rows.size());
  return dib;
}

bool TIEDirectShow::GrabFrame(TIEBitmap& bitmap, bool keepSize) {
  {
    std::lock_guard<std::mutex> g(FLock);
    if (!HasSample() || FSeekMissed) {
      // The reader's reason when a read failed; else the seek never settled.
      FRefusal = FFailed && FReadRefusal != nullptr ? FReadRefusal
                 : !HasSample()                      ? "no frame was decoded"
                                                     : "the seek reached no frame";
      return false;
    }
  }
  if (!FHasRenderer && !FHasGrabber) FRefusal = "the graph has neither a renderer nor a grabber";
  if (FHasRenderer) {
    const int keepW = bitmap.Width(), keepH = bitmap.Height();
    const std::vector<uint8_t> dib = GetCurrentImage();
    if (!dib.empty() && DIBToIEBitmap(dib.data(), dib.size(), bitmap) > 0 && keepSize && keepW > 0 && keepH > 0 &&
        (bitmap.Width() != keepW || bitmap.Height() != keepH)) {
      TIEBitmap sized(keepW, keepH, bitmap.PixelFormat());
      ResampleIEBitmap(&bitmap, &sized, rfNone);
      bitmap.Assign(&sized);
    }
  }
  if (FHasGrabber) CopyGrabberBuffer(bitmap);
  return FHasRenderer || FHasGrabber;
}

void TIEDirectShow::CopyGrabberBuffer(TIEBitmap& bitmap) {
  std::lock_guard<std::mutex> g(FLock);
  const int w = FInfo.Width, h = FInfo.Height;
  TIEBitmap& sample = *FSample;
  if (w <= 0 || sample.Width() != w || sample.Height() != h || sample.PixelFormat() != ie24RGB) return;
  if (bitmap.Location() == ieFile) bitmap.SetLocation(ieMemory);
  if (bitmap.Width() != w || bitmap.Height() != h || bitmap.PixelFormat() != ie24RGB) bitmap.Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y) std::memcpy(bitmap.ScanLine(y), sample.ScanLine(y), size_t(w) * 3);
}

// ---- the renderer ----

void TIEDirectShow::SetVideoRect(const RECT& source, const RECT& destination) {
  if (!FHasRenderer) return;
  FSourceRect = source;
  FDestRect = destination;
}

void TIEDirectShow::GetNativeVideoSize(int& width, int& height) const {
  width = FHasRenderer ? FInfo.Width : 0;
  height = FHasRenderer ? FInfo.Height : 0;
}

void TIEDirectShow::RepaintVideo(HWND window, HDC dc) {
  if (!FHasRenderer || dc == nullptr) return;
  std::vector<uint8_t> sample;
  {
    std::lock_guard<std::mutex> g(FLock);
    sample = SampleRows();
  }
  const RECT d = FDestRect;
  // The border around the video is black, as the renderer paints it.
  RECT client{};
  if ((window != nullptr && GetClientRect(window, &client)) || GetClipBox(dc, &client) != 0) {
    HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    const RECT bands[4] = {{client.left, client.top, client.right, d.top},
                           {client.left, d.bottom, client.right, client.bottom},
                           {client.left, d.top, d.left, d.bottom},
                           {d.right, d.top, client.right, d.bottom}};
    for (const RECT& r : bands)
      if (r.right > r.left && r.bottom > r.top) FillRect(dc, &r, black);
  }
  if (sample.empty() || d.right <= d.left || d.bottom <= d.top) return;
  RECT s = FSourceRect;
  if (s.right <= s.left || s.bottom <= s.top) s = RECT{0, 0, FInfo.Width, FInfo.Height};
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = FInfo.Width;
  info.bmiHeader.biHeight = FInfo.Height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  SetStretchBltMode(dc, COLORONCOLOR);
  // StretchDIBits counts source rows from the bottom of a bottom-up DIB.
  StretchDIBits(dc, d.left, d.top, d.right - d.left, d.bottom - d.top, s.left, FInfo.Height - s.bottom,
                s.right - s.left, s.bottom - s.top, sample.data(), &info, DIB_RGB_COLORS, SRCCOPY);
}
