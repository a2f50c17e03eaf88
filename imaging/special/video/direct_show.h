#pragma once
// The video graph: a source file decoded by the one frame reader of the
// library (video_frames.h), colour-converted to 24-bit rows, handed to a
// sample grabber and shown by a GDI renderer, or, with an ".avi" output file
// and no renderer, written uncompressed into that file. Building the graph
// also records the filters and routes a capture, codec, output-file or DVD
// graph would use, as a description; only source -> decoder -> colour
// converter -> grabber -> renderer or AVI multiplexer runs. Devices, codecs,
// crossbars, tuners and reference clocks do not exist here and stay empty.
//
// With a DVD path the graph is the DVD navigator's (dvd_navigator.h): it
// opens the disc ("default": the platform's drive), plays its first title
// through the renderer, and plays other titles and chapters when asked; a
// title that ends completes the stream.
//
// The AVI multiplexer takes every frame the graph presents, in the order
// presented (a paused graph's first frame, the frames it runs through, a
// frame sought), and finishes the file when the stream ends, before
// EC_COMPLETE is queued, or when the graph is released; a graph run again
// after that writes nothing more.
//
// With RenderAudio a file source's sound plays through ALSA's "default"
// device, as 16-bit samples at the stream's rate and channels.
//
// A decode thread runs the graph. The grabber's callback posts the frame
// message to the notify window for every frame (while posting is enabled);
// the end of the stream queues EC_COMPLETE and posts the event message. Both
// carry the object as a TIEVideoGraph in lParam.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "imaging/core/ie_bitmap.h"
#include "imaging/io/ie_video_graph.h"
#include "imaging/io/ie_video_reader.h"
#include "imaging/special/video/audio_renderer.h"
#include "imaging/special/video/avi_output.h"
#include "platform/rtl/object.h"
#include "platform/graphics/gdi.h"
#include "platform/win/ole.h"

// Time for the graph: what it paces frames by and waits with. Tests put in
// one whose time moves only when someone waits.
class TIEGraphClock {
public:
  virtual ~TIEGraphClock() = default;
  virtual uint32_t Now() = 0;  // milliseconds
  // Waits on wake (lock held) for at most ms of this clock's time, or until
  // notified.
  virtual void Wait(std::condition_variable& wake, std::unique_lock<std::mutex>& lock, uint32_t ms) = 0;
};
// The tick count of the system, unless a test installed another (nil: back
// to the system's).
TIEGraphClock& IEGraphClock();
void SetIEGraphClock(TIEGraphClock* clock);

// A filter the caller gives (a device or a codec); here only its name.
struct TIEBaseFilter {
  std::string Name;
};

// One capture format of a device (none exist here).
struct TIEVideoFormat {
  std::string Subtype;
  int32_t BitRate = 0;
  std::string VideoStandards;
  int32_t MinWidth = 0, MinHeight = 0, MaxWidth = 0, MaxHeight = 0, GranularityX = 0, GranularityY = 0;
};

// A media subtype identifier, laid out as the graph's GUIDs are.
struct TIEMediaSubtype {
  uint32_t Data1 = 0;
  uint16_t Data2 = 0, Data3 = 0;
  uint8_t Data4[8] = {};
  bool operator==(const TIEMediaSubtype& o) const;
};
// The subtype of a four-character code: the code, then -0000-0010-8000-00AA00389B71.
TIEMediaSubtype FourCCSubtype(uint32_t fourcc);
// The subtype's name from the graph's table of 36 (the four-character codes,
// the RGB and ARGB layouts); empty for one not in it.
const char* MediaSubtypeName(const TIEMediaSubtype& subtype);
// The name of a stream's four-character code when the table has it, else
// fallback when that is a name of the table, else empty.
std::string VideoSubtypeName(uint32_t fourcc, const char* fallback);
// The analog video standards of a standards word, by name, in table order,
// separated by one blank ("None", the value 0, is never among them).
std::string VideoStandardNames(uint32_t standards);

// Graph events.
constexpr int EC_COMPLETE = 1;
constexpr int EC_USERABORT = 2;
constexpr int EC_ERRORABORT = 3;

class TIEDirectShow;
class TIEDVDNavigator;

// The sample grabber's callback: posts the owner's frame message.
class TIESampleGrabberCB {
public:
  explicit TIESampleGrabberCB(TIEDirectShow* owner) : FOwner(owner) {}
  HRESULT SampleCB(double, void*) { return 0; }
  HRESULT BufferCB(double sampleTime, uint8_t* buffer, int32_t length);

private:
  TIEDirectShow* FOwner;
};

class TIEDirectShow : public TObject, public TIEVideoGraph {
public:
  TIEDirectShow();
  ~TIEDirectShow() override;

  // ---- settings ----
  std::unique_ptr<TIEBaseFilter> VideoCaptureFilter, AudioCaptureFilter, VideoCodecFilter, AudioCodecFilter;
  std::string SourceFile;
  std::string OutputFile;
  bool SampleGrabber = false;
  bool UseVideoRenderer = false;
  bool RenderAudio = false;
  uint8_t CapturePinCategory = 0;  // 0 capture pins, 1 preview pins
  // 0 leave as is, 1 none (frames as fast as they decode), 2 the system
  // clock, 6 the audio renderer's while the sound plays (the system clock
  // goes on from there once it has ended, or without sound); 3 to 5 name
  // clocks of devices and renderers that keep none here: the system's, as
  // any other.
  uint8_t ReferenceClock = 0;
  // Milliseconds a frame may go out before its time; -1 not set.
  int32_t ClockErrorTolerance = -1;
  std::string DVDPath;
  // The Windows version code the MPEG-2 route depends on (8 to 10: Windows 7
  // and later).
  int WindowsVersionCode = 10;
  std::atomic<bool> GrabberPosting{true};
  std::atomic<bool> EndOfStream{false};
  // How the source is opened; the library's frame reader unless replaced.
  TIEVideoReaderOpener ReaderOpener;

  // ---- building ----
  void SetSourceFile(const std::string& name, bool grabFrames) override {
    SourceFile = name;
    SampleGrabber = grabFrames;
  }
  void BuildGraph() override;
  void ReleaseGraph() override;
  bool IsGraphBuilt() const override { return FBuilt; }
  // The source's stream as the one capture format there is; none for a
  // graph without a source.
  void FillVideoFormats();
  void ClearVideoFormats() { FVideoFormats.clear(); }
  // The crossbar's input pins: none exists here, so the list stays empty.
  void FillInputPinNames();
  // Routes a tuner's audio to the audio decoder through the crossbar; without
  // a crossbar (always, here) nothing happens.
  void RouteTunerAudio();
  // The windowless renderer drawing into the notify window; replaces one
  // that exists.
  void CreateVideoRenderer();

  // What the last build chose: filters as "name" in the order added, routes
  // as the builder calls made.
  const std::vector<std::string>& GraphFilters() const { return FFilters; }
  const std::vector<std::string>& GraphRoutes() const { return FRoutes; }
  const char* LastRefusal() const override { return FRefusal; }
  const std::vector<TIEVideoFormat>& VideoFormats() const { return FVideoFormats; }
  const std::vector<std::string>& InputPinNames() const { return FInputPins; }

  // ---- playback ----
  void RunGraph();
  void PauseGraph() override;
  void StopGraph();
  // 0 stopped, 1 paused, 2 running: the state the graph has reached (a
  // change still under way counts as the state before it).
  int GetGraphState() override;
  // 0 none (everything 0), 1 frame, 2 byte (the frame's packet offset), 3
  // sample (the frame's number), 4 field (two a frame), 5 media time; frames,
  // samples and fields only when the source counts its frames, bytes only
  // when it gives its packets' offsets. Any other index is not taken.
  void SetTimeFormat(int index) override;
  int GetTimeFormat() const override;
  int64_t GetDuration() const override;
  int64_t GetCurrentPosition();
  // Seeks to the frame at the position: from the key frame before it, decoded
  // forward to the exact frame; waits at most 10,000 ms for the graph.
  void SeekTo(int64_t position) override;
  void GetVideoSize(int& width, int& height, std::string& subtype) const override;
  int64_t GetFrameDuration() override;
  // False, the bitmap as it was, when the last seek reached no frame.
  bool GrabFrame(TIEBitmap& bitmap, bool keepSize) override;
  void CopyGrabberBuffer(TIEBitmap& bitmap);
  void SetNotifyWindow(HWND window, UINT frameMessage, UINT eventMessage) override;
  bool GetGraphEvent(int& code) override;
  void SetFramePending(bool value) override { GrabberPosting.store(value); }
  void SetEndOfStream(bool value) override { EndOfStream.store(value); }
  bool EndOfStreamReached() const override { return EndOfStream.load(); }

  // ---- the renderer ----
  void SetVideoRect(const RECT& source, const RECT& destination) override;
  void GetNativeVideoSize(int& width, int& height) const override;
  // Draws the current frame into the destination rectangle and paints the
  // rest of the window's client area black.
  void RepaintVideo(HWND window, HDC dc) override;
  // The current frame as a packed DIB (header and rows); empty without one.
  std::vector<uint8_t> GetCurrentImage();

  // ---- the DVD (a built DVD graph; nothing otherwise) ----
  // Titles on the disc; chapters of a title (from 1). 0 without a disc.
  int GetNumberOfTitles() const;
  int GetNumberOfChapters(int title) const;
  // Plays the title from its start, or from the chapter's first frame; the
  // graph keeps its state (stopped, paused, running). False, LastRefusal
  // saying why, when there is no such title or chapter or it does not play.
  bool PlayTitle(int title);
  bool PlayChapterInTitle(int title, int chapter);
  // The title and chapter of the current frame; false without a disc.
  bool GetCurrentLocation(int& title, int& chapter);

  HWND NotifyWindow() const override { return FNotifyWindow.load(); }
  UINT FrameMessage() const { return FFrameMessage.load(); }
  UINT EventMessage() const { return FEventMessage.load(); }

private:
  friend class TIESampleGrabberCB;
  void BuildCaptureGraph();
  void RouteFileSource(const std::string& source, const std::string& intermediate, const std::string& target,
                       const std::string& audioCodec);
  void OpenGraphOutputs();
  void BuildDVDGraph();
  void AddFilter(const std::string& name) { FFilters.push_back(name); }
  void Route(const std::string& category, const std::string& type, const std::string& source,
             const std::string& intermediate, const std::string& sink);
  bool OpenSource();
  // Makes the reader the graph's source and starts its decode thread; false,
  // with the reason, when it holds no frames.
  bool UseReader(std::unique_ptr<TIEVideoFrameReader> reader);
  // The DVD title as the source, the graph's state kept.
  bool StartTitle(int title);
  const char* TitleRefusal(int title) const;
  void SeekToFrame(int64_t index);
  void StartThread();
  void StopThread();
  void ThreadLoop();
  bool Present(int64_t index, std::unique_lock<std::mutex>& lock);
  void QueueEvent(int code);
  int64_t FrameToTime(int64_t index) const;
  int64_t TimeToFrame(int64_t time) const;
  // A frame index in the current time format and back.
  int64_t FrameToUnits(int64_t index) const;
  int64_t UnitsToFrame(int64_t position) const;

  bool FOleInitialized = false;
  bool FBuilt = false;
  bool FHasRenderer = false;
  bool FHasGrabber = false;
  std::unique_ptr<TIESampleGrabberCB> FCallback;
  // The multiplexer as the render target: the ".avi" output, open from the
  // build until the end of the stream.
  bool FMuxIsTarget = false;
  TIEAviOutput FOutput;
  // The default audio renderer: the source's sound through ALSA's default
  // device, run, paused and sought with the graph. The stream is complete
  // once its last frame is shown and the sound has ended.
  TIEAudioRenderer FAudio;
  std::vector<std::string> FFilters, FRoutes, FInputPins;
  std::vector<TIEVideoFormat> FVideoFormats;
  const char* FRefusal = "";  // a reader's reason or one of our own, never freed
  // Read by the decode thread when it posts.
  std::atomic<HWND> FNotifyWindow{nullptr};
  std::atomic<UINT> FFrameMessage{0}, FEventMessage{0};
  RECT FSourceRect{}, FDestRect{};
  int FTimeFormat = 5;

  std::unique_ptr<TIEVideoFrameReader> FReader;
  TIEVideoInfo FInfo;
  // The DVD graph's disc, the title playing and its chapters' first frames.
  std::unique_ptr<TIEDVDNavigator> FDvd;
  int FDvdTitle = 0;
  std::vector<int64_t> FChapterFrames;
  // Frames of the source: its count, or for a source that counts none its
  // duration over its frame time.
  int64_t FFrames = 0;
  bool FSeekMissed = false;  // the last seek reached no frame
  bool FPaced = true;        // the running graph waits for each frame's time
  bool FBySound = false;     // ... by the sound's clock while it plays
  uint32_t FSlack = 0;       // ... less this many milliseconds
  std::thread FThread;
  std::mutex FLock;
  std::condition_variable FWake;
  bool FQuit = false;
  int FTarget = 0;          // the state asked for
  int FState = 0;           // the state reached
  int64_t FSeekTarget = -1;  // a seek the thread still has to make
  uint64_t FSeekTicket = 0;  // seeks asked for
  uint64_t FSeekServed = 0;  // ... and made
  int64_t FCurrent = -1;    // the frame in the grabber
  int64_t FNext = 0;        // the frame the running graph shows next
  uint32_t FRunBase = 0;    // clock time of frame 0 while running
  bool FFailed = false;
  const char* FReadRefusal = nullptr;  // why the decode thread's last read failed
  // The grabber's frame (empty before the first) and the decode thread's next
  // one: they change places after each decode, so a frame is never copied on
  // its way to the grabber, and each keeps its storage from frame to frame.
  std::unique_ptr<TIEBitmap> FSample = std::make_unique<TIEBitmap>();
  std::unique_ptr<TIEBitmap> FFrame = std::make_unique<TIEBitmap>();
  bool HasSample() const { return !FSample->IsEmpty(); }
  // The sample as a bottom-up DIB's rows (4-byte aligned), with FLock held.
  std::vector<uint8_t> SampleRows() const;
  std::deque<int> FEvents;
};
