/*
 * Writes rendered frames into an uncompressed AVI file through FFmpeg's AVI multiplexer, with its
 * own write callback over a stdio file instead of FFmpeg's file protocol. Open creates the file,
 * the format context, the I/O context and one raw BGR24 video stream, then writes the header.
 * Write copies each ie24RGB frame into a row buffer padded to four bytes and sends it as one key
 * packet, numbered by the frame count. Close writes the trailer, flushes and releases everything
 * through TState::Free, which also resets the open flag.
 */
#include "imaging/special/video/avi_output.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstdio>
#include <cstring>
#include <vector>

#include "imaging/core/ie_bitmap.h"
#include "imaging/io/filter_edge.h"
#include "imaging/special/video/ffmpeg_input.h"

namespace {

// A short write counts as a failure: FFmpeg gets AVERROR(EIO) unless every byte reached the file.
int WriteFile(void* opaque, uint8_t* buffer, int size) {
  const size_t n = std::fwrite(buffer, 1, size_t(size), static_cast<std::FILE*>(opaque));
  return n == size_t(size) ? size : AVERROR(EIO);
}

}  // namespace

struct TIEAviOutput::TState {
  std::FILE* file = nullptr;
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;
  AVPacket* packet = nullptr;
  bool headerWritten = false;
  int width = 0, height = 0;
  int64_t frames = 0;
  std::vector<uint8_t> rows;

  ~TState() { Free(); }
  // The I/O buffer is freed on its own before its context, and the file is closed last, once
  // nothing can still write to it.
  void Free() {
    av_packet_free(&packet);
    if (format != nullptr) avformat_free_context(format);
    format = nullptr;
    if (io != nullptr) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
    if (file != nullptr) std::fclose(file);
    file = nullptr;
    headerWritten = false;
  }
};

TIEAviOutput::TIEAviOutput() : F(std::make_unique<TState>()) {}
TIEAviOutput::~TIEAviOutput() { Close(); }

bool TIEAviOutput::IsOpen() const { return F->headerWritten; }
int64_t TIEAviOutput::FramesWritten() const { return F->frames; }

const char* TIEAviOutput::Open(const std::string& fileName, int width, int height, uint32_t rate, uint32_t scale,
                               int64_t frameTime) {
  Close();
  F->frames = 0;
  if (width <= 0 || height <= 0) return "no frame size for the output";
  // The rate/scale pair is used when both fit an int. Otherwise the rate comes from frameTime:
  // 400000 (40 ms) gives 10000000/400000, which is 25 frames a second.
  AVRational frameRate{int(rate), int(scale)};
  if (rate == 0 || scale == 0 || rate > uint32_t(INT32_MAX) || scale > uint32_t(INT32_MAX)) {
    if (frameTime <= 0 || frameTime > INT32_MAX) return "no frame rate for the output";
    frameRate = AVRational{10000000, int(frameTime)};
  }
  // The file is ours to write, by its name alone: no protocol of FFmpeg's
  // reads meaning into it.
  F->file = std::fopen(fileName.c_str(), "wb");
  if (F->file == nullptr) return "cannot create the output file";
  const AVOutputFormat* avi = av_guess_format("avi", nullptr, nullptr);
  int code = avformat_alloc_output_context2(&F->format, avi, nullptr, nullptr);
  if (code < 0 || F->format == nullptr) {
    F->Free();
    return FFmpegRefusal("the AVI multiplexer cannot start", code);
  }
  auto* buffer = static_cast<uint8_t*>(av_malloc(kFFmpegIOBufferSize));
  F->io = buffer ? avio_alloc_context(buffer, kFFmpegIOBufferSize, 1, F->file, nullptr, WriteFile, FFmpegSeekFile) : nullptr;
  F->packet = av_packet_alloc();
  if (F->io == nullptr || F->packet == nullptr) {
    // Once the I/O context exists it holds the buffer, and Free releases it; only a buffer that no
    // context took is freed here.
    if (F->io == nullptr) av_free(buffer);
    F->Free();
    return kRefusedNoMemory;
  }
  F->format->pb = F->io;
  F->format->flags |= AVFMT_FLAG_CUSTOM_IO;
  AVStream* stream = avformat_new_stream(F->format, nullptr);
  if (stream == nullptr) {
    F->Free();
    return kRefusedNoMemory;
  }
  // Bottom-to-top 24-bit DIB rows are what AVI players take uncompressed; as
  // FFmpeg writes them, the rows go top to bottom (a negative height in the
  // header) and each is padded to four bytes.
  AVCodecParameters* p = stream->codecpar;
  p->codec_type = AVMEDIA_TYPE_VIDEO;
  p->codec_id = AV_CODEC_ID_RAWVIDEO;
  p->codec_tag = 0;
  p->format = AV_PIX_FMT_BGR24;
  p->bits_per_coded_sample = 24;
  p->width = width;
  p->height = height;
  // The time base is one frame long, so a packet's pts is its frame number: at 25/1 the base is
  // 1/25.
  stream->time_base = av_inv_q(frameRate);
  stream->avg_frame_rate = frameRate;
  stream->r_frame_rate = frameRate;
  code = avformat_write_header(F->format, nullptr);
  if (code < 0) {
    F->Free();
    return FFmpegRefusal("the AVI header cannot be written", code);
  }
  F->headerWritten = true;
  F->width = width;
  F->height = height;
  // Each row is rounded up to four bytes: a width of 5 gives 15 bytes, stored as 16.
  const size_t stride = (size_t(width) * 3 + 3) & ~size_t(3);
  F->rows.assign(stride * size_t(height), 0);
  return nullptr;
}

const char* TIEAviOutput::Write(TIEBitmap& frame) {
  if (!F->headerWritten) return "the output file is not open";
  TIEBitmap& src = frame;
  if (src.Width() != F->width || src.Height() != F->height || src.PixelFormat() != ie24RGB)
    return "a frame of another size or layout than the output's";
  const size_t stride = (size_t(F->width) * 3 + 3) & ~size_t(3);
  // Only the pixel bytes are copied; the padding stays zero from the assign in Open.
  for (int y = 0; y < F->height; ++y) std::memcpy(&F->rows[size_t(y) * stride], src.ScanLine(y), size_t(F->width) * 3);
  av_packet_unref(F->packet);
  int code = av_new_packet(F->packet, int(F->rows.size()));
  if (code < 0) return kRefusedNoMemory;
  std::memcpy(F->packet->data, F->rows.data(), F->rows.size());
  F->packet->stream_index = 0;
  F->packet->pts = F->packet->dts = F->frames;
  F->packet->duration = 1;
  F->packet->flags |= AV_PKT_FLAG_KEY;
  code = av_write_frame(F->format, F->packet);
  if (code < 0) return FFmpegRefusal("a frame cannot be written to the output", code);
  // The count rises only after a successful write, so a refused frame leaves no gap in the pts.
  ++F->frames;
  return nullptr;
}

void TIEAviOutput::Close() {
  // The trailer, which holds the index, is written only over a written header, and is flushed
  // before the file is closed.
  if (F->headerWritten) av_write_trailer(F->format);
  if (F->io != nullptr) avio_flush(F->io);
  F->Free();
}
