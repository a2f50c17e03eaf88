#pragma once
// What the input/output component asks of a reader of video files. The video
// layer above installs the one implementation at start-up (the component
// never includes a decoder); until then no video file opens.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/io/io_types.h"

class TIEBitmap;

struct TIEVideoInfo {
  int64_t FrameCount = 0;  // frames of the video stream
  uint32_t Rate = 0;       // frames per second = Rate / Scale
  uint32_t Scale = 0;
  int64_t Duration = 0;    // 100-ns units
  int64_t FrameTime = 0;   // average time per frame, 100-ns units
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t BitCount = 24;   // bits per pixel the frames are coded in
  // The file offset of each frame's packet, in presentation order; empty when
  // the container does not give them. ByteLength: the file's size.
  std::vector<int64_t> PacketPositions;
  int64_t ByteLength = 0;
  // The stream's coding as the graph names it ("YUY2", "MJPG", ...); empty
  // when it has no name there.
  std::string Subtype;
};

class TIEVideoFrameReader {
public:
  virtual ~TIEVideoFrameReader() = default;
  virtual const TIEVideoInfo& Info() const = 0;
  // Frame index (from 0) into bitmap as ie24RGB. The frame after the last one
  // read decodes on; any other seeks. False when the frame cannot be had (past
  // the end, over IEVideoPixelLimit, undecodable): progress is refused with
  // why, as a filter refuses, and the bitmap is left as it was.
  virtual bool ReadFrame(int64_t index, TIEBitmap& bitmap, TProgressRecord& progress) = 0;
};

// Opens a video file (UTF-8 name); nil, with progress refused with why, when
// it is not one the reader accepts.
using TIEVideoReaderOpener =
    std::function<std::unique_ptr<TIEVideoFrameReader>(const std::string& fileName, TProgressRecord& progress)>;
TIEVideoReaderOpener& IEVideoReaderOpener();

// The largest frame a video reader decodes, in pixels.
extern int64_t IEVideoPixelLimit;

// Reasons the readers and the component give alike.
inline constexpr const char* kRefusedFramePastTheEnd = "frame index past the end";
inline constexpr const char* kRefusedFrameTooLarge = "frame over the pixel limit";
