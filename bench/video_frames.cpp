// Video frames and text export against their peers, in one run: the 300
// frames of a 1280 x 720 mpeg4 AVI through ReadAVIFrame against libavformat
// and libavcodec on one thread, in this process, each frame scaled to BGR
// by libswscale (goal: at most 1.2 x; the ffmpeg command doing the same is
// timed too, start-up and output included: ratio_vs_ffmpeg_command),
// and form 2 (Base64) of a 50 MB picture against "base64 -w 76" (goal: at most
// 1.5 x), also with the peer's file flushed to the disk as our save flushes
// its (ratio_vs_base64_synced). The ratio_vs_ counters are our time over the
// peer's; the peers, and our frames, are timed by the clock, best of three.
#include <benchmark/benchmark.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_startup.h"
#include "imaging/formats/format_filters.h"
#include "imaging/special/special_formats.h"
#include "imaging/io/image_lib_io.h"
#include "imaging/io/io_params.h"
#include "imaging/special/video/video_frames.h"
#include "scratch_folder.h"

namespace {

std::filesystem::path Folder() {
  return benchscratch::ScratchFolder("video");
}

void Start() {
  static bool started = [] {
    RegisterFormatFilters();
    RegisterSpecialFormats();
    RegisterVideoFrameReader();
    LibraryStaticInit();
    return true;
  }();
  (void)started;
}

// Seconds of the best of three runs of a shell command, 0 when it fails.
double CommandSeconds(const std::string& cmd) {
  double best = 0;
  for (int i = 0; i < 3; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) return 0;
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (best == 0 || s < best) best = s;
  }
  return best;
}

std::string Clip() {
  static const std::string path = [] {
    const std::string p = (Folder() / "clip.avi").string();
    std::system(("ffmpeg -v error -y -f lavfi -i testsrc=size=1280x720:rate=30 -frames:v 300 -c:v mpeg4 -q:v 4 '" + p +
                 "'").c_str());
    return p;
  }();
  return path;
}

// Seconds for libavformat and libavcodec (one thread) to decode every frame
// of the clip and libswscale to make each 24-bit BGR, best of three; 0 on failure.
double LibavSeconds(const std::string& clip, int& frames) {
  double best = 0;
  for (int run = 0; run < 3; ++run) {
    const auto t0 = std::chrono::steady_clock::now();
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, clip.c_str(), nullptr, nullptr) < 0) return 0;
    avformat_find_stream_info(format, nullptr);
    const AVCodec* codec = nullptr;
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    AVCodecContext* context = stream >= 0 ? avcodec_alloc_context3(codec) : nullptr;
    if (!context) {
      avformat_close_input(&format);
      return 0;
    }
    avcodec_parameters_to_context(context, format->streams[stream]->codecpar);
    context->thread_count = 1;
    avcodec_open2(context, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* scale = nullptr;
    std::vector<uint8_t> bgr;
    frames = 0;
    const auto take = [&] {
      while (avcodec_receive_frame(context, frame) == 0) {
        scale = sws_getCachedContext(scale, frame->width, frame->height, AVPixelFormat(frame->format), frame->width,
                                     frame->height, AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr);
        bgr.resize(size_t(frame->width) * 3 * size_t(frame->height));
        uint8_t* planes[1] = {bgr.data()};
        const int strides[1] = {frame->width * 3};
        sws_scale(scale, frame->data, frame->linesize, 0, frame->height, planes, strides);
        ++frames;
      }
    };
    while (av_read_frame(format, packet) >= 0) {
      if (packet->stream_index == stream && avcodec_send_packet(context, packet) == 0) take();
      av_packet_unref(packet);
    }
    avcodec_send_packet(context, nullptr);
    take();
    sws_freeContext(scale);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    avformat_close_input(&format);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (best == 0 || s < best) best = s;
  }
  return best;
}

void BM_ReadAVIFrames300(benchmark::State& state) {
  Start();
  const std::string clip = Clip();
  TImageLibIO io(nullptr);
  // The best of the runs, as the peers are timed.
  double best = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const int count = io.OpenAVIFile(clip);
    for (int k = 0; k < count; ++k) io.ReadAVIFrame(k);
    io.CloseAVIFile();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (best == 0 || s < best) best = s;
    if (count != 300 || io.Aborting()) state.SkipWithError("the clip did not read");
  }
  int peerFrames = 0;
  const double peer = LibavSeconds(clip, peerFrames);
  if (peerFrames != 300) state.SkipWithError("libavcodec did not decode the clip");
  const double command =
      CommandSeconds("ffmpeg -v error -threads 1 -i '" + Clip() + "' -f rawvideo -pix_fmt bgr24 - >/dev/null");
  state.counters["ours_ms"] = 1000 * best;
  state.counters["ffmpeg_ms"] = 1000 * peer;
  if (peer > 0) state.counters["ratio_vs_ffmpeg"] = best / peer;
  state.counters["goal"] = 1.2;
  if (command > 0) state.counters["ratio_vs_ffmpeg_command"] = best / command;
}

void BM_Base64Of50MB(benchmark::State& state) {
  Start();
  TImageLibIO io(nullptr);
  // 50 MB of BMP: a 24-bit picture of 4096 x 4267 pixels, of noise.
  TIEBitmap& b = *io.IEBitmap();
  b.Allocate(4096, 4267, ie24RGB);
  uint32_t seed = 7;
  for (int y = 0; y < b.Height(); ++y) {
    uint8_t* row = b.ScanLine(y);
    for (int x = 0; x < b.Width() * 3; ++x) row[x] = uint8_t((seed = seed * 1664525 + 1013904223) >> 24);
  }
  const std::string text = (Folder() / "pic.b64").string();
  const std::string bmp = (Folder() / "pic.bmp").string();
  io.SaveBMPFile(bmp);
  double total = 0;
  int64_t n = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    io.SaveFileAsText(text, ioBMP, 2);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ++n;
  }
  const double peer = CommandSeconds("base64 -w 76 '" + bmp + "' > '" + text + ".peer'");
  // Our save flushes the text to the disk before it takes the file's name (a
  // crash never leaves half a text under it): the peer flushed the same way.
  const double flushed = CommandSeconds("base64 -w 76 '" + bmp + "' > '" + text + ".peer' && sync '" + text + ".peer'");
  state.counters["ours_ms"] = 1000 * total / double(n);
  state.counters["base64_ms"] = 1000 * peer;
  if (peer > 0) state.counters["ratio_vs_base64"] = total / double(n) / peer;
  if (flushed > 0) state.counters["ratio_vs_base64_synced"] = total / double(n) / flushed;
}

BENCHMARK(BM_ReadAVIFrames300)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Base64Of50MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
