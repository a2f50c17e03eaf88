#pragma once
// Frames of video files through FFmpeg's libraries: the one frame reader of
// the library (AVI and the other video files of the input/output component,
// the thumbnail grid, the video graph). FFmpeg is included here alone.
//
// Only the demuxers of the video formats we read take part (AVI, MPEG program
// and transport streams, ASF/WMV, QuickTime/MP4, IVF, RealMedia, Matroska), and the file
// is read through our own I/O: a playlist, a concat script or a reference
// movie cannot make the reader open any other file or address.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/io/ie_video_reader.h"

// Nil, progress refused with why, when the file is not a video we read.
std::unique_ptr<TIEVideoFrameReader> OpenVideoFrameReader(const std::string& fileName, TProgressRecord& progress);

class TIEByteStream;
// Opens a byte stream afresh (the reader reopens its source to seek back);
// nil with why set when it cannot.
using TIEByteStreamOpener = std::function<std::unique_ptr<TIEByteStream>(const char*& why)>;

// What a DVD's tables say of a title's program stream: enough to play it
// without reading it through first.
struct TIEProgramStreamLayout {
  uint32_t Rate = 0, Scale = 0;  // frames a second = Rate / Scale
  int64_t FrameCount = 0;
  int64_t Duration = 0;  // 100-ns units
  // Where the stream can be entered: each cell's first frame (counted from
  // the title's first) and the byte offsets of its video units, ascending,
  // the cell's start first. Each unit begins with a navigation pack that
  // gives the time of the first frame it shows.
  struct TCell {
    int64_t FirstFrame = 0;
    std::vector<int64_t> Units;
  };
  std::vector<TCell> Cells;
};

// The frame reader over an MPEG program stream that opener gives (a DVD
// title), laid out as layout says; name labels it. The stream is read only
// as far as its first frames need until a frame is asked for. Nil, progress
// refused with why, as above.
std::unique_ptr<TIEVideoFrameReader> OpenProgramStreamReader(const TIEByteStreamOpener& opener, const std::string& name,
                                                             const TIEProgramStreamLayout& layout,
                                                             TProgressRecord& progress);

// Installs OpenVideoFrameReader as the input/output component's video reader
// and TIEDirectShow as the video object it hands out.
void RegisterVideoFrameReader();
