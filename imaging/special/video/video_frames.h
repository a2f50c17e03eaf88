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
// without reading it through first. The tables count time in the display's
// frames (25 or 30000/1001 a second); the decoder gives one frame per coded
// picture, and a film title carries 24000/1001 pictures a second (the
// display's frames filled by repeating fields). The reader takes the
// pictures' rate from the stream and counts frames at that rate.
struct TIEProgramStreamLayout {
  uint32_t Rate = 0, Scale = 0;  // the display's frames a second = Rate / Scale
  int64_t Duration = 0;          // 100-ns units
  // Where the stream can be entered: each cell's start time (100-ns units
  // from the title's start) and the byte offsets of its video units,
  // ascending, the cell's start first. Each unit begins with a navigation
  // pack that gives the time of the first frame it shows.
  struct TCell {
    int64_t FirstTime = 0;
    std::vector<int64_t> Units;
  };
  std::vector<TCell> Cells;
};

// The frame shown at time (100-ns units) in a stream of rate / scale frames
// a second: the nearest frame start.
int64_t FrameAtTime(int64_t time, uint32_t rate, uint32_t scale);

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
