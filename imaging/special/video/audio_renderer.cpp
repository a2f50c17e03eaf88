#include "imaging/special/video/audio_renderer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <alsa/asoundlib.h>

#include <algorithm>
#include <vector>

#include "imaging/io/filter_edge.h"
#include "imaging/special/video/ffmpeg_input.h"

struct TIEAudioRenderer::TState {
  TDemuxer demuxer;
  int stream = -1;
  AVCodecContext* codec = nullptr;
  SwrContext* resampler = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  snd_pcm_t* pcm = nullptr;
  int channels = 0, rate = 0;
  bool drained = false;  // the decoder has given its last frame
  int64_t dropUntil = -1;  // samples before this one (stream rate) are skipped after a seek
  int64_t nextSample = 0;  // the sample the next decoded frame starts at
  std::vector<int16_t> samples;

  // Moves the decoder and the device to a time (100 ns units); samples before
  // it are decoded and dropped.
  void SeekTo(int64_t time) {
    AVStream* st = demuxer.format->streams[stream];
    const int64_t ts = av_rescale_q(time, AVRational{1, 10000000}, st->time_base);
    avformat_seek_file(demuxer.format, stream, INT64_MIN, ts, ts, 0);
    avcodec_flush_buffers(codec);
    snd_pcm_drop(pcm);
    snd_pcm_prepare(pcm);
    drained = false;
    dropUntil = av_rescale(time, rate, 10000000);
    nextSample = -1;
  }
  int64_t PlayFrame(snd_pcm_sframes_t& delay);

  ~TState() {
    if (pcm != nullptr) snd_pcm_close(pcm);
    av_frame_free(&frame);
    av_packet_free(&packet);
    swr_free(&resampler);
    avcodec_free_context(&codec);
  }
};

// Converts the decoded frame and hands it to the device, leaving out samples
// before a seek's time; gives the sample just past the frame, and in `delay`
// how much the device still holds.
int64_t TIEAudioRenderer::TState::PlayFrame(snd_pcm_sframes_t& delay) {
  const int64_t start = frame->pts != AV_NOPTS_VALUE
                            ? av_rescale_q(frame->pts, demuxer.format->streams[stream]->time_base, AVRational{1, rate})
                            : std::max<int64_t>(nextSample, 0);
  nextSample = start + frame->nb_samples;
  const int room = swr_get_out_samples(resampler, frame->nb_samples);
  samples.resize(size_t(std::max(room, 0)) * size_t(channels));
  auto* out = reinterpret_cast<uint8_t*>(samples.data());
  const int got = swr_convert(resampler, &out, room, const_cast<const uint8_t**>(frame->extended_data),
                              frame->nb_samples);
  av_frame_unref(frame);
  int skip = 0;
  if (dropUntil > start) skip = int(std::min<int64_t>(dropUntil - start, std::max(got, 0)));
  const int16_t* at = samples.data() + size_t(skip) * size_t(channels);
  for (int left = got - skip; left > 0;) {
    const snd_pcm_sframes_t n = snd_pcm_writei(pcm, at, snd_pcm_uframes_t(left));
    if (n < 0) {
      // An underrun (the graph held the sound) is recovered; anything else drops the frame.
      if (snd_pcm_recover(pcm, int(n), 1) < 0) break;
      continue;
    }
    left -= int(n);
    at += size_t(n) * size_t(channels);
  }
  // The device says how much of what it holds is still to be heard.
  if (snd_pcm_delay(pcm, &delay) < 0) delay = 0;
  return start + std::max(got, 0);
}

TIEAudioRenderer::TIEAudioRenderer() = default;
TIEAudioRenderer::~TIEAudioRenderer() { Close(); }

bool TIEAudioRenderer::IsOpen() const { return F != nullptr; }

const char* TIEAudioRenderer::Open(const std::string& fileName, const std::string& device) {
  Close();
  auto s = std::make_unique<TState>();
  if (const char* why = s->demuxer.Open(fileName)) return why;
  AVFormatContext* format = s->demuxer.format;
  const AVCodec* decoder = nullptr;
  s->stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (s->stream < 0 || decoder == nullptr) return "no sound in the file";
  const AVCodecParameters* par = format->streams[s->stream]->codecpar;
  s->codec = avcodec_alloc_context3(decoder);
  s->packet = av_packet_alloc();
  s->frame = av_frame_alloc();
  if (s->codec == nullptr || s->packet == nullptr || s->frame == nullptr) return kRefusedNoMemory;
  int rc = avcodec_parameters_to_context(s->codec, par);
  if (rc >= 0) rc = avcodec_open2(s->codec, decoder, nullptr);
  if (rc < 0) return FFmpegRefusal("the sound's decoder does not start", rc);
  s->channels = s->codec->ch_layout.nb_channels;
  s->rate = s->codec->sample_rate;
  if (s->channels <= 0 || s->rate <= 0) return "the sound has no channels or rate";
  // The stream's own rate and channels, as 16-bit samples: what every ALSA
  // device takes, converting further itself when it must.
  rc = swr_alloc_set_opts2(&s->resampler, &s->codec->ch_layout, AV_SAMPLE_FMT_S16, s->rate, &s->codec->ch_layout,
                           s->codec->sample_fmt, s->rate, 0, nullptr);
  if (rc >= 0) rc = swr_init(s->resampler);
  if (rc < 0) return FFmpegRefusal("the sound's conversion does not start", rc);
  if (snd_pcm_open(&s->pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, 0) < 0) {
    s->pcm = nullptr;
    return "the sound device does not open";
  }
  // Half a second of latency: enough for a busy machine, short enough that a
  // pause is heard soon.
  if (snd_pcm_set_params(s->pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, unsigned(s->channels),
                         unsigned(s->rate), 1, 500000) < 0)
    return "the sound device does not take the sound's format";
  F = std::move(s);
  FQuit = FRunning = FEnded = false;
  FSeek = -1;
  FHeard = FGiven = 0;
  FHeardAt = std::chrono::steady_clock::now();
  FThread = std::thread([this] { Loop(); });
  return nullptr;
}

void TIEAudioRenderer::Close() {
  if (FThread.joinable()) {
    {
      std::lock_guard<std::mutex> g(FLock);
      FQuit = true;
    }
    FWake.notify_all();
    FThread.join();
  }
  F.reset();
}

void TIEAudioRenderer::Run() {
  {
    std::lock_guard<std::mutex> g(FLock);
    // The clock moves on from where it stood.
    FHeardAt = std::chrono::steady_clock::now();
    FRunning = true;
  }
  FWake.notify_all();
}

void TIEAudioRenderer::Pause() {
  std::lock_guard<std::mutex> g(FLock);
  if (FRunning) {
    // The clock holds where it is.
    const int64_t elapsed =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - FHeardAt).count() / 100;
    FHeard = std::min(FHeard + elapsed, std::max(FHeard, FGiven));
  }
  FRunning = false;
}

void TIEAudioRenderer::Seek(int64_t time) {
  {
    std::lock_guard<std::mutex> g(FLock);
    FSeek = std::max<int64_t>(time, 0);
    FEnded = false;
    FHeard = FGiven = FSeek;
    FHeardAt = std::chrono::steady_clock::now();
  }
  FWake.notify_all();
}

int64_t TIEAudioRenderer::Position() const {
  std::lock_guard<std::mutex> g(FLock);
  if (!FRunning || FEnded) return FHeard;
  const int64_t elapsed =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - FHeardAt).count() / 100;
  return std::min(FHeard + elapsed, std::max(FHeard, FGiven));
}

bool TIEAudioRenderer::Ended() const {
  std::lock_guard<std::mutex> g(FLock);
  return FEnded;
}

void TIEAudioRenderer::Loop() {
  TState& s = *F;
  std::unique_lock<std::mutex> lock(FLock);
  while (!FQuit) {
    if (FSeek >= 0) {
      const int64_t time = FSeek;
      FSeek = -1;
      lock.unlock();
      s.SeekTo(time);
      lock.lock();
      continue;
    }
    if (!FRunning || FEnded) {
      FWake.wait(lock);
      continue;
    }
    lock.unlock();
    // One decoded frame (or the end) at a time, so a pause or a seek is taken
    // between frames.
    int rc = avcodec_receive_frame(s.codec, s.frame);
    if (rc == AVERROR(EAGAIN)) {
      rc = av_read_frame(s.demuxer.format, s.packet);
      if (rc < 0) {
        avcodec_send_packet(s.codec, nullptr);
      } else {
        if (s.packet->stream_index == s.stream) avcodec_send_packet(s.codec, s.packet);
        av_packet_unref(s.packet);
      }
      lock.lock();
      continue;
    }
    if (rc < 0) {
      // The last frame is out: the device plays what it holds, then the sound has ended.
      snd_pcm_drain(s.pcm);
      lock.lock();
      FEnded = true;
      FHeard = std::max(FHeard, FGiven);
      std::function<void()> ended = OnEnded;
      lock.unlock();
      if (ended) ended();
      lock.lock();
      continue;
    }
    snd_pcm_sframes_t delay = 0;
    const int64_t given = s.PlayFrame(delay);
    lock.lock();
    // Samples skipped after a seek lie before the time sought: the clock
    // stays there until the device is given later ones.
    if (FSeek < 0) {
      FGiven = std::max(FGiven, std::max<int64_t>(given, 0) * 10000000 / s.rate);
      FHeard = std::max(FHeard, std::max<int64_t>(given - std::max<snd_pcm_sframes_t>(delay, 0), 0) * 10000000 / s.rate);
      FHeardAt = std::chrono::steady_clock::now();
    }
    std::function<void()> advanced = OnAdvance;
    lock.unlock();
    if (advanced) advanced();
    lock.lock();
  }
}
