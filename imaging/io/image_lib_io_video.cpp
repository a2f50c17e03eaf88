// Frames of video files in TImageLibIO: AVI files, and the other video files
// the dispatch names (.mpe, .mpg, .mpeg, .wmv), through the frame reader the
// video layer installs.
#include <limits>

#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_io_log.h"
#include "imaging/core/ie_view_link.h"
#include "imaging/io/ie_io_thread.h"
#include "imaging/io/ie_video_graph.h"
#include "imaging/io/ie_video_reader.h"
#include "imaging/io/filter_edge.h"
#include "imaging/io/image_lib_io.h"
#include "imaging/io/io_params.h"
#include "imaging/core/ie_streams.h"

TIEVideoReaderOpener& IEVideoReaderOpener() {
  static TIEVideoReaderOpener opener;
  return opener;
}

TIEVideoGraphMaker& IEVideoGraphMaker() {
  static TIEVideoGraphMaker maker;
  return maker;
}

TIEVideoGraph* TImageLibIO::GetDirectShow() {
  if (!FDirectShow && IEVideoGraphMaker()) {
    FDirectShow = IEVideoGraphMaker()();
    if (FDirectShow && FAttachedView != nullptr)
      FDirectShow->SetNotifyWindow(FAttachedView->ViewWindow(), kIEViewMsgVideoFrame, kIEViewMsgVideoEvent);
  }
  return FDirectShow.get();
}

void TImageLibIO::RebindCaptureWindow() {
  if (!FDirectShow || FAttachedView == nullptr) return;
  const HWND window = FAttachedView->ViewWindow();
  if (window != FDirectShow->NotifyWindow())
    FDirectShow->SetNotifyWindow(window, kIEViewMsgVideoFrame, kIEViewMsgVideoEvent);
}

// 8K video has some 33 million pixels; a header claiming far more is not a video
// we decode.
int64_t IEVideoPixelLimit = 40'000'000;

namespace {

int ClampCount(int64_t n) { return int(std::min<int64_t>(std::max<int64_t>(n, 0), std::numeric_limits<int>::max())); }

// Milliseconds per frame at rate / scale frames a second; 0 when either is 0.
double AviDelay(const TIEVideoInfo& info) {
  if (info.Rate == 0 || info.Scale == 0) return 0;
  return 1000.0 / (double(info.Rate) / double(info.Scale));
}

// The reader of the file, or null with progress refused.
std::unique_ptr<TIEVideoFrameReader> OpenReader(const std::string& name, TProgressRecord& progress) {
  std::unique_ptr<TIEVideoFrameReader> reader;
  if (!IEVideoReaderOpener())
    progress.Refuse("no video reader is installed");
  else
    reader = IEVideoReaderOpener()(name, progress);
  if (reader == nullptr) {
    progress.Refuse("the video cannot be opened");
    WriteIOLog("video " + name + ": " + progress.Refusal);
  }
  return reader;
}

}  // namespace

// ---- AVI ----

int TImageLibIO::OpenAVIFile(const std::string& name) {
  TIOOperation op(*this, iosClear, false);
  CloseAVIFile();
  FParams->SetImageCount(0);
  FParams->FileName = name;
  FParams->FileType = ioUnknown;
  TProgressRecord progress = MakeProgress();
  FAviReader = OpenReader(name, progress);
  if (FAviReader == nullptr) {
    KeepRefusal(progress, ioAVI);
    return 0;
  }
  const TIEVideoInfo& info = FAviReader->Info();
  const int count = ClampCount(info.FrameCount);
  FParams->SetImageCount(count);
  FParams->AviFrameDelay = AviDelay(info);
  return count;
}

void TImageLibIO::CloseAVIFile() { FAviReader.reset(); }

void TImageLibIO::ReadAVIFrame(int index) {
  if (DeferCall()) {
    TIEIOThread::CreateIndex(this, index, &TImageLibIO::ReadAVIFrame);
    return;
  }
  TIOOperation op(*this);
  if (!PrepareBitmap() || FAviReader == nullptr) return;
  const TIEVideoInfo& info = FAviReader->Info();
  if (index < 0 || int64_t(index) >= info.FrameCount) return;
  FParams->SetImageCount(ClampCount(info.FrameCount));
  FParams->AviFrameDelay = AviDelay(info);
  ReadAVIFrameInto(index);
}

// ---- other video files ----

int TImageLibIO::OpenVideoFile(const std::string& name) {
  TIOOperation op(*this, iosAbort, false);
  CloseVideoFile();
  if (!IEVideoGraphMaker()) {
    WriteIOLog("video " + name + ": no video graph is installed");
    Refuse("no video graph is installed");
    return 0;
  }
  std::unique_ptr<TIEVideoGraph> graph = IEVideoGraphMaker()();
  graph->SetSourceFile(name, true);
  graph->BuildGraph();
  if (!graph->IsGraphBuilt()) {
    const char* why = graph->LastRefusal();
    Refuse(*why != '\0' ? why : "the video graph does not build");
    WriteIOLog("video " + name + ": the graph does not build: " + FLastRefusal.Reason);
    return 0;
  }
  graph->PauseGraph();
  graph->SetTimeFormat(5);
  const int64_t d = graph->GetDuration();
  if (d <= 0) {
    WriteIOLog("video " + name + ": no duration");
    Refuse("the video has no duration");
    return 0;
  }
  graph->SetTimeFormat(1);
  int64_t f = graph->GetDuration();
  const int64_t t = graph->GetFrameDuration();
  // A graph that cannot seek in frames still measures media time (f = d): it
  // is then stepped by its average frame time.
  if (f == d) {
    if (t == 0) {
      FVideoSeekStep = 1;
    } else {
      f = d / t;
      FVideoSeekStep = t;
    }
  } else {
    FVideoSeekStep = 1;
  }
  FVideoFrameDuration = f > 0 ? double(d) / 10000000.0 / double(f) * 1000.0 : 0;
  int width = 0, height = 0;
  std::string subtype;
  graph->GetVideoSize(width, height, subtype);
  FVideoGraph = std::move(graph);
  op.Opened();
  FVideoFrameCount = ClampCount(f);
  FParams->SetImageCount(ClampCount(f));
  FParams->FileType = ioUnknown;
  FParams->FileName = name;
  FParams->Width = FParams->StoredWidth = width;
  FParams->Height = FParams->StoredHeight = height;
  return ClampCount(f);
}

void TImageLibIO::CloseVideoFile() {
  if (FVideoGraph) FVideoGraph->ReleaseGraph();
  FVideoGraph.reset();
  FVideoSeekStep = 1;
  FVideoFrameCount = 0;
  FVideoFrameDuration = 0;
}

void TImageLibIO::ReadVideoFrame(int index) {
  TIOOperation op(*this, iosKeep, false, nullptr);
  if (FVideoGraph == nullptr || !PrepareBitmap()) return;
  FParams->SetImageIndex(index);
  // Frames past those the open announced are not there: nothing is read.
  if (index < 0 || index >= FVideoFrameCount) return;
  // The graph seeks in the unit the time line was measured in: frames, or
  // media time stepped by the frame time. Where a frame lies is the graph's
  // business, whatever the source counted.
  FVideoGraph->SeekTo(int64_t(index) * FVideoSeekStep);
  if (!FVideoGraph->GrabFrame(*FIEBitmap, true)) {
    // No frame came: the bitmap is as it was, which is no frame of this video.
    const char* why = FVideoGraph->LastRefusal();
    Refuse(*why != '\0' ? why : "the frame was not grabbed");
    WriteIOLog("video frame " + std::to_string(index) + ": " + FLastRefusal.Reason);
    return;
  }
  // The frame came.
  op.Opened();
  FParams->Width = FParams->StoredWidth = FIEBitmap->Width();
  FParams->Height = FParams->StoredHeight = FIEBitmap->Height();
  FParams->VideoFrameDelay = FVideoFrameDuration;
  UpdateAttached();
}

// The frame into the working bitmap with the parameters it gives; a frame that
// cannot be had leaves the bitmap as it was and Aborting set.
void TImageLibIO::ReadAVIFrameInto(int64_t index) {
  TIEVideoFrameReader& reader = *FAviReader;
  TProgressRecord progress = MakeProgress();
  if (!reader.ReadFrame(index, *FIEBitmap, progress)) {
    progress.Refuse("the frame cannot be read");
    KeepRefusal(progress, ioAVI);
    WriteIOLog("video frame " + std::to_string(index) + ": " + FLastRefusal.Reason);
    return;
  }
  const TIEVideoInfo& info = reader.Info();
  switch (info.BitCount) {
    case 1: FParams->BitsPerSample = 1; FParams->SamplesPerPixel = 1; break;
    case 4: FParams->BitsPerSample = 4; FParams->SamplesPerPixel = 1; break;
    case 8: FParams->BitsPerSample = 8; FParams->SamplesPerPixel = 1; break;
    case 15: FParams->BitsPerSample = 5; FParams->SamplesPerPixel = 3; break;
    case 16:
    case 24:
    case 32: FParams->BitsPerSample = 8; FParams->SamplesPerPixel = 3; break;
    default: break;
  }
  FParams->SetDpiX(gDefaultDPIX);
  FParams->SetDpiY(gDefaultDPIY);
  FParams->Width = FParams->StoredWidth = FIEBitmap->Width();
  FParams->Height = FParams->StoredHeight = FIEBitmap->Height();
  FParams->FreePalette();
  UpdateAttached();
}
