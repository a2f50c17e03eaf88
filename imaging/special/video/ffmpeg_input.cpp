#include "imaging/special/video/ffmpeg_input.h"

#include "imaging/io/filter_edge.h"

namespace {

constexpr const char* kDemuxers = "avi,mpeg,mpegts,asf,mov,ivf,rm,matroska";

// ---- the file, read through our own I/O ----

int ReadFile(void* opaque, uint8_t* buffer, int size) {
  const size_t n = std::fread(buffer, 1, size_t(size), static_cast<std::FILE*>(opaque));
  return n == 0 ? AVERROR_EOF : int(n);
}

int ReadStream(void* opaque, uint8_t* buffer, int size) {
  const int n = static_cast<TIEByteStream*>(opaque)->Read(buffer, size);
  if (n < 0) return AVERROR(EIO);
  return n == 0 ? AVERROR_EOF : n;
}

int64_t SeekStream(void* opaque, int64_t offset, int whence) {
  auto* s = static_cast<TIEByteStream*>(opaque);
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return s->Size();
    case SEEK_SET: break;
    case SEEK_CUR: offset += s->Position(); break;
    case SEEK_END: offset += s->Size(); break;
    default: return -1;
  }
  return s->SeekTo(offset) ? s->Position() : -1;
}

// Demuxers that would follow a reference (playlists, reference movies,
// external data) are refused every other file.
int RefuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

}  // namespace

int64_t FFmpegSeekFile(void* opaque, int64_t offset, int whence) {
  auto* f = static_cast<std::FILE*>(opaque);
  if (whence == AVSEEK_SIZE) {
    const int64_t here = ftello(f);
    if (fseeko(f, 0, SEEK_END) != 0) return -1;
    const int64_t size = ftello(f);
    fseeko(f, here, SEEK_SET);
    return size;
  }
  if (fseeko(f, offset, whence & ~AVSEEK_FORCE) != 0) return -1;
  return ftello(f);
}

const char* FFmpegRefusal(const char* rule, int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return KeptRefusalText(std::string(rule) + " (" + text + ")");
}

const char* TDemuxer::Open(const std::string& fileName) {
  file = std::fopen(fileName.c_str(), "rb");
  if (file == nullptr) return "cannot open the file";
  auto* buffer = static_cast<uint8_t*>(av_malloc(kFFmpegIOBufferSize));
  if (buffer == nullptr) return kRefusedNoMemory;
  io = avio_alloc_context(buffer, kFFmpegIOBufferSize, 0, file, ReadFile, nullptr, FFmpegSeekFile);
  if (io == nullptr) {
    av_free(buffer);
    return kRefusedNoMemory;
  }
  return OpenFormat(kDemuxers, fileName);
}

const char* TDemuxer::Open(std::unique_ptr<TIEByteStream> bytes, const char* demuxerName, const std::string& name) {
  stream = std::move(bytes);
  auto* buffer = static_cast<uint8_t*>(av_malloc(kFFmpegIOBufferSize));
  if (buffer == nullptr) return kRefusedNoMemory;
  io = avio_alloc_context(buffer, kFFmpegIOBufferSize, 0, stream.get(), ReadStream, nullptr, SeekStream);
  if (io == nullptr) {
    av_free(buffer);
    return kRefusedNoMemory;
  }
  return OpenFormat(demuxerName, name);
}

const char* TDemuxer::OpenFormat(const char* whitelist, const std::string& fileName) {
  format = avformat_alloc_context();
  if (format == nullptr) return kRefusedNoMemory;
  format->pb = io;
  format->io_open = RefuseOpen;
  format->format_whitelist = av_strdup(whitelist);
  format->protocol_whitelist = av_strdup("file");
  // A byte stream names its demuxer; a file is probed. The name only helps
  // the probe; the data comes through io alone.
  const AVInputFormat* forced = stream ? av_find_input_format(whitelist) : nullptr;
  const int rc = avformat_open_input(&format, fileName.c_str(), forced, nullptr);
  if (rc < 0) {
    format = nullptr;  // freed by the failed open
    return FFmpegRefusal("not a video file we read", rc);
  }
  // A byte stream (a DVD title) is laid out by its disc's tables: its first
  // second tells the streams apart, and its end is not read for a duration
  // (the demuxer does that over a seekable source; a feature title would be
  // read at both ends before its first frame).
  const int seekable = io->seekable;
  if (stream) {
    format->max_analyze_duration = AV_TIME_BASE;
    io->seekable = 0;
  }
  const int info = avformat_find_stream_info(format, nullptr);
  io->seekable = seekable;
  if (info < 0) return FFmpegRefusal("no stream information", info);
  return nullptr;
}
