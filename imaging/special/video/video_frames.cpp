#include "imaging/special/video/video_frames.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <numeric>
#include <vector>

#include "imaging/core/ie_bitmap.h"
#include "imaging/io/filter_edge.h"
#include "imaging/special/video/direct_show.h"
#include "imaging/special/video/ffmpeg_input.h"
#include "platform/rtl/byte_order.h"

namespace {

// The graph's name of a raw stream's pixel layout; empty for layouts it has no name for.
const char* RawSubtype(const AVCodecParameters* par) {
  if (par->codec_id != AV_CODEC_ID_RAWVIDEO) return "";
  switch (AVPixelFormat(par->format)) {
    case AV_PIX_FMT_YUYV422: return "YUY2";
    case AV_PIX_FMT_UYVY422: return "UYVY";
    case AV_PIX_FMT_YVYU422: return "YVYU";
    case AV_PIX_FMT_YUV420P: return "IYUV";
    case AV_PIX_FMT_YUV410P: return "YVU9";
    case AV_PIX_FMT_YUV411P: return "Y411";
    case AV_PIX_FMT_PAL8: return "RGB8";
    case AV_PIX_FMT_RGB565LE: return "RGB565";
    case AV_PIX_FMT_RGB555LE: return "RGB555";
    case AV_PIX_FMT_BGR24: return "RGB24";
    case AV_PIX_FMT_BGR0: return "RGB32";
    case AV_PIX_FMT_BGRA: return "ARGB32";
    case AV_PIX_FMT_MONOWHITE:
    case AV_PIX_FMT_MONOBLACK: return "RGB1";
    default: return "";
  }
}

// True when the scaler can write a w x h frame straight into the bitmap's
// rows: one block of memory whose rows lie stride bytes apart (either way),
// 32-byte aligned, and a width of whole 32-pixel groups, so that the
// scaler's vector code writes no byte past a row's end (it may, over a
// width of odd pixels, into the row it wrote before). rowStep is then the
// distance from row y to row y + 1.
bool ScalesInPlace(TIEBitmap& bitmap, int w, int h, int stride, int& rowStep) {
  if (bitmap.Location() != ieMemory || bitmap.IsVirtual() || bitmap.SegmentCount() > 0 || w % 32 != 0 || h < 2 ||
      bitmap.RowLen() != stride)
    return false;
  const uint8_t* first = bitmap.ScanLine(0);
  const ptrdiff_t step = bitmap.ScanLine(1) - first;
  if (step != stride && step != -stride) return false;
  if (bitmap.ScanLine(h - 1) != first + step * (h - 1)) return false;
  if (reinterpret_cast<uintptr_t>(first) % 32 != 0) return false;
  rowStep = int(step);
  return true;
}

class TFFmpegFrameReader : public TIEVideoFrameReader {
public:
  ~TFFmpegFrameReader() override { CloseDecoder(); }

  // Opens a demuxer over the source, afresh each time; why not, or null.
  using TDemuxerOpener = std::function<const char*(TDemuxer&)>;

  // Stops (FilterStop) with why when the source is no video we read.
  void Open(TDemuxerOpener opener);
  // The same for a stream whose frames, rate and entry points the layout
  // gives: nothing is scanned, the first frames are read when asked for.
  // units opens the stream again for the navigation packs.
  void OpenLaidOut(TDemuxerOpener opener, TIEByteStreamOpener units, TIEProgramStreamLayout layout);
  const TIEVideoInfo& Info() const override { return FInfo; }
  bool ReadFrame(int64_t index, TIEBitmap& bitmap, TProgressRecord& progress) override;

private:
  void ReadFrameOrStop(int64_t index, TIEBitmap& bitmap);
  // Why the decoder does not start; null when it does.
  const char* OpenDecoder();
  // The decoder over the demuxer opened; why not, or null.
  const char* StartDecoder();
  void CloseDecoder();
  // The demuxer keeps the video stream's packets and treats the others as others says.
  void SetDiscards(int others);
  // The next frame in presentation order into FFrame; false at the end (FEnded
  // then says the stream ended there), FFrame still the frame before.
  bool DecodeNext();
  bool SeekTo(int64_t index);
  bool RestartAt(int64_t index);
  // A laid-out stream's seek: by its cells and video units.
  bool SeekLaidOut(int64_t index);
  bool SeekInUnits(int64_t index, const std::vector<int64_t>& units, int64_t cellFirst);
  // The rate of a laid-out stream's coded pictures; leaves the demuxer at
  // the stream's start.
  void MeasurePictureRate();
  // True when frame index is the last the layout counts and the decoder
  // ended where it begins, FFrame holding the picture before: the stream's
  // end fell within the last frame period, and that picture is shown to the end.
  bool EndsWithin(int64_t index) const;
  // The demuxer to byte offset at, the decoder emptied; false when it does not go.
  bool EnterAt(int64_t at);
  // The time (stream time base) of the first frame a video unit shows, from
  // its navigation pack; false when the unit does not begin with one.
  bool UnitTime(int64_t offset, int64_t& time);
  void Convert(TIEBitmap& bitmap);
  int64_t KeyFrameBefore(int64_t index) const;

  TDemuxerOpener FOpenDemuxer;
  TIEVideoInfo FInfo;
  std::unique_ptr<TDemuxer> FDemuxer;
  AVCodecContext* FDecoder = nullptr;
  AVFrame* FFrame = nullptr;
  AVFrame* FSpare = nullptr;  // what the decoder writes into; FFrame once it succeeds
  AVPacket* FPacket = nullptr;
  SwsContext* FScaler = nullptr;
  int FStream = -1;
  bool FDrained = false;   // the demuxer ended and the decoder was told so
  bool FEnded = false;     // ... and has given its last frame
  int64_t FNext = 0;       // index of the frame the next DecodeNext gives
  // Presentation times of the frames in order, and the frame indexes that a
  // decoder can start at; without reliable times every seek decodes from the start.
  std::vector<int64_t> FTimes;
  std::vector<int64_t> FKeyFrames;
  bool FTimed = false;
  // The wanted frame is in FFrame already (a seek decoded it).
  bool FHeld = false;
  std::vector<uint8_t> FRows;
  // A laid-out stream (FLaidOut): its layout, each cell's first frame at the
  // pictures' rate, the opener of its bytes for the navigation packs, and
  // the units' times read so far.
  bool FLaidOut = false;
  TIEProgramStreamLayout FLayout;
  std::vector<int64_t> FCellFrames;
  TIEByteStreamOpener FOpenUnits;
  std::unique_ptr<TIEByteStream> FUnits;
  std::map<int64_t, int64_t> FUnitTimes;
};

void TFFmpegFrameReader::Open(TDemuxerOpener opener) {
  FOpenDemuxer = std::move(opener);
  // One pass over the packets counts the frames and finds where decoding can start.
  {
    TDemuxer scan;
    FilterStopOn(FOpenDemuxer(scan));
    const AVCodec* codec = nullptr;
    FStream = av_find_best_stream(scan.format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (FStream < 0) FilterStop("no video stream");
    if (codec == nullptr) FilterStop("no decoder for the video stream");
    AVStream* st = scan.format->streams[FStream];
    const AVCodecParameters* par = st->codecpar;
    if (par->width <= 0 || par->height <= 0) FilterStop("no frame size");
    FInfo.Width = par->width;
    FInfo.Height = par->height;
    FInfo.BitCount = par->bits_per_coded_sample;
    if (std::strcmp(scan.format->iformat->name, "avi") == 0) {
      // An AVI stream's time base is its scale / rate.
      FInfo.Rate = uint32_t(std::max(st->time_base.den, 0));
      FInfo.Scale = uint32_t(std::max(st->time_base.num, 0));
    } else {
      AVRational r = st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0 ? st->avg_frame_rate : st->r_frame_rate;
      FInfo.Rate = uint32_t(std::max(r.num, 0));
      FInfo.Scale = uint32_t(std::max(r.den, 0));
    }
    FInfo.Subtype = VideoSubtypeName(par->codec_tag, par->codec_id == AV_CODEC_ID_MJPEG ? "MJPG" : RawSubtype(par));
    FInfo.ByteLength = std::max<int64_t>(avio_size(scan.io), 0);
    AVPacket* packet = av_packet_alloc();
    struct TScanned {
      int64_t time;
      bool key;
      int64_t position;
    };
    std::vector<TScanned> frames;
    bool timed = true;
    while (packet != nullptr && av_read_frame(scan.format, packet) >= 0) {
      if (packet->stream_index == FStream) {
        const int64_t t = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (t == AV_NOPTS_VALUE) timed = false;
        frames.push_back({t, (packet->flags & AV_PKT_FLAG_KEY) != 0, packet->pos});
      }
      av_packet_unref(packet);
    }
    av_packet_free(&packet);
    FInfo.FrameCount = int64_t(frames.size());
    if (timed) {
      for (const auto& f : frames) FTimes.push_back(f.time);
      std::sort(FTimes.begin(), FTimes.end());
      timed = std::adjacent_find(FTimes.begin(), FTimes.end()) == FTimes.end();
    }
    FTimed = timed;
    if (FTimed) {
      // Where each frame's packet lies, in the order the frames are shown.
      FInfo.PacketPositions.assign(frames.size(), 0);
      bool placed = true;
      for (const auto& f : frames) {
        const size_t at = size_t(std::lower_bound(FTimes.begin(), FTimes.end(), f.time) - FTimes.begin());
        if (f.key) FKeyFrames.push_back(int64_t(at));
        FInfo.PacketPositions[at] = f.position;
        if (f.position < 0) placed = false;
      }
      if (!placed) FInfo.PacketPositions.clear();
      std::sort(FKeyFrames.begin(), FKeyFrames.end());
    } else {
      FTimes.clear();
    }
    // Duration in 100-ns units: the stream's own, else the file's.
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
      FInfo.Duration = av_rescale_q(st->duration, st->time_base, AVRational{1, 10000000});
    else if (scan.format->duration != AV_NOPTS_VALUE && scan.format->duration > 0)
      FInfo.Duration = scan.format->duration * 10;
    if (FInfo.Rate > 0 && FInfo.Scale > 0) FInfo.FrameTime = int64_t(10000000.0 * FInfo.Scale / FInfo.Rate);
    if (FInfo.Duration == 0 && FInfo.FrameTime > 0) FInfo.Duration = FInfo.FrameTime * FInfo.FrameCount;
  }
  if (FInfo.FrameCount == 0) FilterStop("no frames");
  FilterStopOn(OpenDecoder());
}

void TFFmpegFrameReader::OpenLaidOut(TDemuxerOpener opener, TIEByteStreamOpener units, TIEProgramStreamLayout layout) {
  FOpenDemuxer = std::move(opener);
  FOpenUnits = std::move(units);
  FLayout = std::move(layout);
  FLaidOut = true;
  if (FLayout.Duration <= 0) FilterStop("no frames");
  if (FLayout.Rate == 0 || FLayout.Scale == 0 || FLayout.Rate > uint32_t(INT32_MAX) || FLayout.Scale > uint32_t(INT32_MAX))
    FilterStop("no frame rate");
  CloseDecoder();
  FDemuxer = std::make_unique<TDemuxer>();
  FilterStopOn(FOpenDemuxer(*FDemuxer));
  const AVCodec* codec = nullptr;
  FStream = av_find_best_stream(FDemuxer->format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (FStream < 0) FilterStop("no video stream");
  if (codec == nullptr) FilterStop("no decoder for the video stream");
  const AVCodecParameters* par = FDemuxer->format->streams[FStream]->codecpar;
  if (par->width <= 0 || par->height <= 0) FilterStop("no frame size");
  FInfo.Width = par->width;
  FInfo.Height = par->height;
  FInfo.BitCount = par->bits_per_coded_sample;
  FInfo.Subtype = VideoSubtypeName(par->codec_tag, RawSubtype(par));
  FInfo.ByteLength = std::max<int64_t>(avio_size(FDemuxer->io), 0);
  FilterStopOn(StartDecoder());
  MeasurePictureRate();
  // Frames are the pictures the tables' time holds at the pictures' rate.
  FInfo.Duration = FLayout.Duration;
  FInfo.FrameCount = FrameAtTime(FLayout.Duration, FInfo.Rate, FInfo.Scale);
  FInfo.FrameTime = int64_t(10000000.0 * FInfo.Scale / FInfo.Rate);
  if (FInfo.FrameCount <= 0) FilterStop("no frames");
  FCellFrames.clear();
  for (const TIEProgramStreamLayout::TCell& cell : FLayout.Cells)
    FCellFrames.push_back(FrameAtTime(cell.FirstTime, FInfo.Rate, FInfo.Scale));
}

// The tables count the display's frames; a film title's pictures each fill
// two or three of its fields (3:2 pulldown, by the pictures' repeat-field
// flags, or a film rate in the sequence header), so its pictures come at
// 4/5 of the display's rate. The first pictures' durations, as the demuxer's
// parser gives them (fields included), tell which: past the middle of one
// and one and a quarter display frames a picture, the title is film.
void TFFmpegFrameReader::MeasurePictureRate() {
  FInfo.Rate = FLayout.Rate;
  FInfo.Scale = FLayout.Scale;
  constexpr int kPictures = 24;  // groups of 12 or 15 pictures: the pattern repeats well within
  AVFormatContext* format = FDemuxer->format;
  // 24 pictures lie within 2 MB at the highest rate a disc carries; a title
  // with few pictures (a still over its sound) is not read through for them.
  const int64_t stop = avio_tell(format->pb) + (2 << 20);
  // The demuxer passes over the packets of streams it discards without
  // returning: here every stream's packets come back, so that the bytes
  // read can be counted.
  SetDiscards(AVDISCARD_DEFAULT);
  int pictures = 0;
  int64_t span = 0;
  while (pictures < kPictures && avio_tell(format->pb) < stop && av_read_frame(format, FPacket) >= 0) {
    if (FPacket->stream_index == FStream && FPacket->duration > 0) {
      ++pictures;
      span += FPacket->duration;
    }
    av_packet_unref(FPacket);
  }
  SetDiscards(AVDISCARD_ALL);
  const AVRational base = format->streams[FStream]->time_base;
  if (pictures > 0 && base.num > 0 && base.den > 0) {
    // Display frames a picture, in hundredths: span x base x rate / scale / pictures.
    const int64_t hundredths =
        av_rescale(span * base.num * 100, FLayout.Rate, int64_t(base.den) * FLayout.Scale * pictures);
    const uint64_t rate = uint64_t(FLayout.Rate) * 4, scale = uint64_t(FLayout.Scale) * 5;
    const uint64_t d = std::gcd(rate, scale);
    if (hundredths > 112 && rate / d <= uint64_t(INT32_MAX) && scale / d <= uint64_t(INT32_MAX)) {
      FInfo.Rate = uint32_t(rate / d);
      FInfo.Scale = uint32_t(scale / d);
    }
  }
  // The decoder starts at the stream's first byte, as a restart does.
  if (!EnterAt(0)) FilterStop("the stream does not go back to its start");
}

const char* TFFmpegFrameReader::OpenDecoder() {
  CloseDecoder();
  FDemuxer = std::make_unique<TDemuxer>();
  if (const char* refusal = FOpenDemuxer(*FDemuxer)) return refusal;
  return StartDecoder();
}

void TFFmpegFrameReader::SetDiscards(int others) {
  for (unsigned i = 0; i < FDemuxer->format->nb_streams; ++i)
    FDemuxer->format->streams[i]->discard = int(i) == FStream ? AVDISCARD_DEFAULT : AVDiscard(others);
}

const char* TFFmpegFrameReader::StartDecoder() {
  if (FStream < 0 || FStream >= int(FDemuxer->format->nb_streams)) return "the video stream went away";
  // Only the video stream's packets are wanted.
  SetDiscards(AVDISCARD_ALL);
  const AVCodecParameters* par = FDemuxer->format->streams[FStream]->codecpar;
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  if (codec == nullptr) return "no decoder for the video stream";
  FDecoder = avcodec_alloc_context3(codec);
  FFrame = av_frame_alloc();
  FSpare = av_frame_alloc();
  FPacket = av_packet_alloc();
  if (FDecoder == nullptr || FFrame == nullptr || FSpare == nullptr || FPacket == nullptr ||
      avcodec_parameters_to_context(FDecoder, par) < 0)
    return kRefusedNoMemory;
  FDecoder->thread_count = 1;
  FDecoder->max_pixels = IEVideoPixelLimit;
  FDecoder->pkt_timebase = FDemuxer->format->streams[FStream]->time_base;
  const int rc = avcodec_open2(FDecoder, codec, nullptr);
  if (rc < 0) return FFmpegRefusal("the decoder does not start", rc);
  FNext = 0;
  FDrained = FEnded = false;
  return nullptr;
}

void TFFmpegFrameReader::CloseDecoder() {
  if (FDecoder != nullptr) avcodec_free_context(&FDecoder);
  if (FFrame != nullptr) av_frame_free(&FFrame);
  if (FSpare != nullptr) av_frame_free(&FSpare);
  if (FPacket != nullptr) av_packet_free(&FPacket);
  if (FScaler != nullptr) sws_freeContext(FScaler);
  FScaler = nullptr;
  FDemuxer.reset();
}

bool TFFmpegFrameReader::DecodeNext() {
  if (FDecoder == nullptr) return false;
  for (;;) {
    // A failed receive empties the frame it was given: the one before stays.
    const int got = avcodec_receive_frame(FDecoder, FSpare);
    if (got >= 0) {
      std::swap(FFrame, FSpare);
      av_frame_unref(FSpare);
      return true;
    }
    FEnded = got == AVERROR_EOF;
    if (got != AVERROR(EAGAIN)) return false;  // the end, or a decoder that gave up
    if (FDrained) return false;
    // Feed the next packet of the stream; at the end, tell the decoder.
    for (;;) {
      const int read = av_read_frame(FDemuxer->format, FPacket);
      if (read < 0) {
        avcodec_send_packet(FDecoder, nullptr);
        FDrained = true;
        break;
      }
      if (FPacket->stream_index != FStream) {
        av_packet_unref(FPacket);
        continue;
      }
      const int sent = avcodec_send_packet(FDecoder, FPacket);
      av_packet_unref(FPacket);
      // A damaged packet is passed over; the decoder goes on with the next.
      if (sent >= 0 || sent == AVERROR_INVALIDDATA) break;
      if (sent != AVERROR(EAGAIN)) return false;
      break;
    }
  }
}

int64_t TFFmpegFrameReader::KeyFrameBefore(int64_t index) const {
  auto it = std::upper_bound(FKeyFrames.begin(), FKeyFrames.end(), index);
  if (it == FKeyFrames.begin()) return 0;
  --it;
  // Frames shown before a key frame but decoded after it (open groups) may
  // need the group before: start one key frame earlier when frames are reordered.
  if (FDecoder != nullptr && FDecoder->has_b_frames > 0 && it != FKeyFrames.begin()) --it;
  return *it;
}

bool TFFmpegFrameReader::RestartAt(int64_t index) {
  // A laid-out stream goes back to its first byte; any other is opened again.
  if (!(FLaidOut && FDecoder != nullptr && EnterAt(0)) && OpenDecoder() != nullptr) return false;
  FNext = 0;
  while (FNext < index) {
    if (!DecodeNext()) return false;
    ++FNext;
  }
  return true;
}

// Leaves the decoder where the next DecodeNext gives frame index.
bool TFFmpegFrameReader::SeekTo(int64_t index) {
  FHeld = false;
  if (FLaidOut) return SeekLaidOut(index);
  if (FDecoder == nullptr) return RestartAt(index);
  const int64_t key = FTimed ? KeyFrameBefore(index) : 0;
  // Decoding on is cheaper than a seek when no key frame lies between.
  if (FNext <= index && key <= FNext) {
    while (FNext < index) {
      if (!DecodeNext()) return false;
      ++FNext;
    }
    return true;
  }
  if (!FTimed || key == 0) return RestartAt(index);
  if (av_seek_frame(FDemuxer->format, FStream, FTimes[size_t(key)], AVSEEK_FLAG_BACKWARD) < 0) return RestartAt(index);
  avcodec_flush_buffers(FDecoder);
  FDrained = FEnded = false;
  // Decode up to the wanted time; a seek that landed after it starts over.
  const int64_t target = FTimes[size_t(index)];
  for (;;) {
    if (!DecodeNext()) return RestartAt(index);
    const int64_t t = FFrame->best_effort_timestamp != AV_NOPTS_VALUE ? FFrame->best_effort_timestamp : FFrame->pts;
    if (t == AV_NOPTS_VALUE || t > target) return RestartAt(index);
    if (t == target) {
      // The frame is in FFrame already: hand it out without decoding again.
      FNext = index;
      FHeld = true;
      return true;
    }
  }
}

bool TFFmpegFrameReader::EnterAt(int64_t at) {
  if (FDecoder == nullptr && OpenDecoder() != nullptr) return false;
  if (av_seek_frame(FDemuxer->format, -1, at, AVSEEK_FLAG_BYTE) < 0) return false;
  avcodec_flush_buffers(FDecoder);
  // The picture held is not the one before where decoding goes on.
  av_frame_unref(FFrame);
  FDrained = FEnded = false;
  return true;
}

bool TFFmpegFrameReader::UnitTime(int64_t offset, int64_t& time) {
  constexpr int64_t kUnknown = INT64_MIN;
  auto known = FUnitTimes.find(offset);
  if (known != FUnitTimes.end()) {
    time = known->second;
    return time != kUnknown;
  }
  int64_t& slot = FUnitTimes[offset];
  slot = kUnknown;
  if (!FUnits && FOpenUnits) {
    const char* why = nullptr;
    FUnits = FOpenUnits(why);
  }
  if (!FUnits || !FUnits->SeekTo(offset)) return false;
  uint8_t pack[2048];
  int got = 0;
  while (got < int(sizeof pack)) {
    const int n = FUnits->Read(pack + got, int(sizeof pack) - got);
    if (n <= 0) return false;
    got += n;
  }
  // A navigation pack: the MPEG-2 pack header (with its stuffing), the system
  // header, then the presentation control packet (private stream 2,
  // substream 0), whose general information gives the unit's start time
  // (90 kHz) at its byte 12.
  if (pack[0] != 0 || pack[1] != 0 || pack[2] != 1 || pack[3] != 0xBA || (pack[4] >> 6) != 1) return false;
  size_t at = 14 + (pack[13] & 7);
  if (pack[at] == 0 && pack[at + 1] == 0 && pack[at + 2] == 1 && pack[at + 3] == 0xBB) at += 6 + ReadBE16(pack + at + 4);
  if (at + 7 + 16 > sizeof pack) return false;
  if (pack[at] != 0 || pack[at + 1] != 0 || pack[at + 2] != 1 || pack[at + 3] != 0xBF || pack[at + 6] != 0) return false;
  const uint8_t* ptm = pack + at + 7 + 12;
  const int64_t ticks = ReadBE32(ptm);
  slot = av_rescale_q(ticks, AVRational{1, 90000}, FDemuxer->format->streams[FStream]->time_base);
  time = slot;
  return true;
}

// The cell holding the frame, then the frame by its time in the cell's
// units (SeekInUnits). A cell whose units give no times is decoded from its
// start, counting frames; a frame never found, from the title's start,
// unless the stream ended before it (it ends there from the start too).
bool TFFmpegFrameReader::SeekLaidOut(int64_t index) {
  if (FDecoder == nullptr && OpenDecoder() != nullptr) return false;
  // Two seconds of frames: decoding on is cheaper than a seek.
  const int64_t near = 2 * int64_t(FInfo.Rate / FInfo.Scale) + 1;
  if (FNext <= index && index - FNext <= near) {
    while (FNext < index) {
      if (!DecodeNext()) return false;
      ++FNext;
    }
    return true;
  }
  const auto cell = std::upper_bound(FCellFrames.begin(), FCellFrames.end(), index);
  if (cell == FCellFrames.begin()) return RestartAt(index);
  const size_t c = size_t(cell - FCellFrames.begin()) - 1;
  const std::vector<int64_t>& units = FLayout.Cells[c].Units;
  if (units.empty()) return RestartAt(index);
  if (SeekInUnits(index, units, FCellFrames[c])) return true;
  if (EnterAt(units[0])) {
    FNext = FCellFrames[c];
    while (FNext < index && DecodeNext()) ++FNext;
    if (FNext == index) return true;
    if (FEnded) return false;
  }
  return RestartAt(index);
}

// The time of the frame from the cell's first unit's time and the pictures'
// rate; then the last unit starting at or before that time, found by the
// units' navigation packs, and decoding from the unit before it (frames a
// unit shows first may be predicted from the one before) up to the frame of
// that time. False when the units give no times or the frame is not found.
bool TFFmpegFrameReader::SeekInUnits(int64_t index, const std::vector<int64_t>& units, int64_t cellFirst) {
  int64_t first = 0;
  if (!UnitTime(units[0], first)) return false;
  const AVRational base = FDemuxer->format->streams[FStream]->time_base;
  const AVRational frame{int(FInfo.Scale), int(FInfo.Rate)};
  const int64_t target = first + av_rescale_q(index - cellFirst, frame, base);
  const int64_t period = av_rescale_q(1, frame, base), half = period / 2;
  size_t lo = 0, hi = units.size();
  while (hi - lo > 1) {
    const size_t mid = lo + (hi - lo) / 2;
    int64_t t = 0;
    if (UnitTime(units[mid], t) && t <= target)
      lo = mid;
    else
      hi = mid;
  }
  if (!EnterAt(units[lo > 0 ? lo - 1 : 0])) return false;
  // A unit spans at most a second: past a few, the frame is not there.
  const int64_t tries = 4 * int64_t(FInfo.Rate / FInfo.Scale) + 2;
  int64_t last = AV_NOPTS_VALUE;
  for (int64_t n = 0; n < tries; ++n) {
    if (!DecodeNext()) {
        // The stream ended a frame before the last frame's time: its last
      // picture, in FFrame, is shown to the end.
      const bool within = FEnded && index == FInfo.FrameCount - 1 && last != AV_NOPTS_VALUE && last >= target - 3 * half;
      if (!within) return false;
      break;
    }
    // The last picture, drained from the decoder, may come without a time:
    // a frame period after the one before.
    int64_t t = FFrame->best_effort_timestamp;
    if (t == AV_NOPTS_VALUE && last != AV_NOPTS_VALUE) t = last + period;
    if (t == AV_NOPTS_VALUE || t > target + half) return false;
    if (t >= target - half) break;
    last = t;
  }
  FNext = index;
  FHeld = true;
  return true;
}

bool TFFmpegFrameReader::EndsWithin(int64_t index) const {
  return FLaidOut && FEnded && index == FInfo.FrameCount - 1 && FNext == index && FFrame != nullptr &&
         FFrame->data[0] != nullptr;
}

bool TFFmpegFrameReader::ReadFrame(int64_t index, TIEBitmap& bitmap, TProgressRecord& progress) {
  return FilterEdgePassed(progress, [&] { ReadFrameOrStop(index, bitmap); });
}

void TFFmpegFrameReader::ReadFrameOrStop(int64_t index, TIEBitmap& bitmap) {
  if (index < 0 || index >= FInfo.FrameCount) FilterStop(kRefusedFramePastTheEnd);
  if (int64_t(FInfo.Width) * FInfo.Height > IEVideoPixelLimit) FilterStop(kRefusedFrameTooLarge);
  bool ready = false;
  if (FDecoder != nullptr && FNext == index) {
    ready = DecodeNext() || EndsWithin(index);
  } else if (SeekTo(index)) {
    // SeekTo leaves the wanted frame decoded when it found it by its time.
    ready = FHeld && FFrame->data[0] != nullptr;
    if (!ready) ready = DecodeNext() || EndsWithin(index);
  }
  if (!ready) {
    CloseDecoder();  // the next read starts afresh
    FilterStop("the frame does not decode");
  }
  FNext = index + 1;
  Convert(bitmap);
}

void TFFmpegFrameReader::Convert(TIEBitmap& bitmap) {
  const int w = FFrame->width;
  const int h = FFrame->height;
  if (w <= 0 || h <= 0 || int64_t(w) * h > IEVideoPixelLimit) FilterStop(kRefusedFrameTooLarge);
  FScaler = sws_getCachedContext(FScaler, w, h, AVPixelFormat(FFrame->format), w, h, AV_PIX_FMT_BGR24, SWS_BICUBIC,
                                 nullptr, nullptr, nullptr);
  if (FScaler == nullptr) FilterStop("no conversion from the frame's pixel format");
  if (!bitmap.Allocate(w, h, ie24RGB)) FilterStop(kRefusedNoMemory);
  const int stride = FFALIGN(w * 3, 32);
  int rowStep = 0;
  if (ScalesInPlace(bitmap, w, h, stride, rowStep)) {
    // The bitmap's rows are laid out as the scaler wants its rows (whole
    // 32-byte blocks, aligned, no pixels past the row's end): the frame is
    // converted where it stays, bottom row last in memory order or first.
    uint8_t* dst[4] = {bitmap.ScanLine(0), nullptr, nullptr, nullptr};
    int dstStride[4] = {rowStep, 0, 0, 0};
    if (sws_scale(FScaler, FFrame->data, FFrame->linesize, 0, h, dst, dstStride) != h)
      FilterStop("the frame does not convert");
    return;
  }
  FRows.resize(size_t(stride) * size_t(h) + 64);
  uint8_t* dst[4] = {FRows.data(), nullptr, nullptr, nullptr};
  int dstStride[4] = {stride, 0, 0, 0};
  if (sws_scale(FScaler, FFrame->data, FFrame->linesize, 0, h, dst, dstStride) != h)
    FilterStop("the frame does not convert");
  for (int y = 0; y < h; ++y) std::memcpy(bitmap.ScanLine(y), FRows.data() + size_t(y) * stride, size_t(w) * 3);
}

}  // namespace

std::unique_ptr<TIEVideoFrameReader> OpenVideoFrameReader(const std::string& fileName, TProgressRecord& progress) {
  auto reader = std::make_unique<TFFmpegFrameReader>();
  if (!FilterEdgePassed(progress, [&] { reader->Open([fileName](TDemuxer& d) { return d.Open(fileName); }); }))
    return nullptr;
  return reader;
}

std::unique_ptr<TIEVideoFrameReader> OpenProgramStreamReader(const TIEByteStreamOpener& opener, const std::string& name,
                                                             const TIEProgramStreamLayout& layout,
                                                             TProgressRecord& progress) {
  auto reader = std::make_unique<TFFmpegFrameReader>();
  auto open = [opener, name](TDemuxer& d) -> const char* {
    const char* why = nullptr;
    std::unique_ptr<TIEByteStream> bytes = opener(why);
    if (!bytes) return why != nullptr ? why : "the stream cannot be opened";
    return d.Open(std::move(bytes), "mpeg", name);
  };
  if (!FilterEdgePassed(progress, [&] { reader->OpenLaidOut(open, opener, layout); })) return nullptr;
  return reader;
}

int64_t FrameAtTime(int64_t time, uint32_t rate, uint32_t scale) {
  if (time <= 0 || rate == 0 || scale == 0) return 0;
  return av_rescale_rnd(time, rate, int64_t(scale) * 10000000, AV_ROUND_NEAR_INF);
}

void RegisterVideoFrameReader() {
  // Damaged files are expected; their complaints are not the user's business.
  av_log_set_level(AV_LOG_QUIET);
  IEVideoReaderOpener() = OpenVideoFrameReader;
  IEVideoGraphMaker() = [] { return std::unique_ptr<TIEVideoGraph>(std::make_unique<TIEDirectShow>()); };
}
