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

#include "imaging/io/ie_video_reader.h"

// Nil, progress refused with why, when the file is not a video we read.
std::unique_ptr<TIEVideoFrameReader> OpenVideoFrameReader(const std::string& fileName, TProgressRecord& progress);

class TIEByteStream;
// Opens a byte stream afresh (the reader reopens its source to seek back);
// nil with why set when it cannot.
using TIEByteStreamOpener = std::function<std::unique_ptr<TIEByteStream>(const char*& why)>;

// The frame reader over an MPEG program stream that opener gives (a DVD
// title); name labels it. Nil, progress refused with why, as above.
std::unique_ptr<TIEVideoFrameReader> OpenProgramStreamReader(const TIEByteStreamOpener& opener, const std::string& name,
                                                             TProgressRecord& progress);

// Installs OpenVideoFrameReader as the input/output component's video reader
// and TIEDirectShow as the video object it hands out.
void RegisterVideoFrameReader();
