#pragma once
// FFmpeg's side of the video files: the demuxer the frame reader opens a file
// with, through our own I/O, and the reasons FFmpeg's failures are refused
// with. Included by the files of this folder alone.
extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdio>
#include <string>

inline constexpr int kFFmpegIOBufferSize = 64 * 1024;

// The reason for a call of FFmpeg's that failed with code: the rule, then
// FFmpeg's own words (kept for the program's life, as the codecs' are).
const char* FFmpegRefusal(const char* rule, int code);

// An I/O seek over a std::FILE, the size query included.
int64_t FFmpegSeekFile(void* opaque, int64_t offset, int whence);

// One opened demuxer with its file; freed together.
struct TDemuxer {
  std::FILE* file = nullptr;
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;

  ~TDemuxer() {
    if (format != nullptr) avformat_close_input(&format);
    if (io != nullptr) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
    if (file != nullptr) std::fclose(file);
  }

  // Why the file does not open as a video; null when it does.
  const char* Open(const std::string& fileName);
};
