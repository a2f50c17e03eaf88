#pragma once
// FFmpeg's side of the video files: the demuxer the frame reader opens a file
// with, through our own I/O, and the reasons FFmpeg's failures are refused
// with. Included by the files of this folder alone.
extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

inline constexpr int kFFmpegIOBufferSize = 64 * 1024;

// The reason for a call of FFmpeg's that failed with code: the rule, then
// FFmpeg's own words (kept for the program's life, as the codecs' are).
const char* FFmpegRefusal(const char* rule, int code);

// An I/O seek over a std::FILE, the size query included.
int64_t FFmpegSeekFile(void* opaque, int64_t offset, int whence);

// Bytes a demuxer reads in place of a file (a DVD title's sectors).
class TIEByteStream {
public:
  virtual ~TIEByteStream() = default;
  // Up to size bytes; 0 at the end, negative when the medium fails.
  virtual int Read(uint8_t* buffer, int size) = 0;
  // To offset from the start; false past the end or when the medium fails.
  virtual bool SeekTo(int64_t offset) = 0;
  virtual int64_t Position() const = 0;
  virtual int64_t Size() const = 0;
};

// One opened demuxer with its file or byte stream; freed together.
struct TDemuxer {
  std::FILE* file = nullptr;
  std::unique_ptr<TIEByteStream> stream;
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
  // The same over a byte stream, read by the one demuxer named (an FFmpeg
  // input format, "mpeg" for a program stream); name only labels it.
  const char* Open(std::unique_ptr<TIEByteStream> bytes, const char* demuxerName, const std::string& name);

private:
  const char* OpenFormat(const char* whitelist, const std::string& name);
};
