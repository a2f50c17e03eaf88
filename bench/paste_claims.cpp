// A picture another program sends whose structure claims far more than its
// bytes hold, or whose end lies behind much structure or is followed by much
// else, pasted from its pieces as they come, against the same bytes held on
// the clipboard and read, in the same run: a 16 x 16 run-length BMP whose
// file header says 2 GB, followed by 8 MB of zeros and sent in 4 KB pieces as
// fast as they can go; a 16 x 16 TIFF whose one strip's byte count says 2 GB,
// its sender staying in its transfer a second after its last piece; a GIF of
// a million frames of a pixel; a JPEG behind 10,000 comments; a JPEG
// followed by 4 MB of other bytes. Each in time and in resident memory at the peak (above what was
// resident before). The paste's peer is the held read plus the transfer
// alone: the same pieces fetched by a reader that only takes them, the
// sender's wait and all. The paste keeps what came once more (its stream):
// its memory's goal allows for that.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_piece_stream.h"
#include "imaging/core/ie_streams.h"
#include "imaging/core/ie_proc.h"
#include "imaging/formats/format_filters.h"
#include "imaging/io/file_formats.h"
#include "imaging/io/image_lib_io.h"
#include "least_time_reporter.h"
#include "platform/rtl/streams.h"
#include "platform/win/clipboard.h"
#include "platform/win/global_memory.h"
#include "proc_status.h"

namespace {

using TBytes = std::vector<uint8_t>;

void Put32(TBytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// A 16 x 16 8-bit run-length BMP (a run of two pixels at a time), its file
// header claiming 2 GB, then 8 MB of zeros.
TBytes ClaimingBmp() {
  TBytes rows;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; x += 2) rows.insert(rows.end(), {2, uint8_t(x * 7 + y)});
    rows.insert(rows.end(), {0, 0});
  }
  rows.insert(rows.end(), {0, 1});
  TBytes bmp(14 + 40 + 1024, 0);
  bmp[0] = 'B';
  bmp[1] = 'M';
  Put32(bmp, 2, 0x80000000u);
  Put32(bmp, 10, uint32_t(bmp.size()));
  Put32(bmp, 14, 40);
  Put32(bmp, 18, 16);
  Put32(bmp, 22, 16);
  bmp[26] = 1;
  bmp[28] = 8;
  Put32(bmp, 30, 1);
  Put32(bmp, 34, uint32_t(rows.size()));
  for (int i = 0; i < 256; ++i) Put32(bmp, 54 + size_t(i) * 4, uint32_t(i) * 0x010101u);
  bmp.insert(bmp.end(), rows.begin(), rows.end());
  bmp.resize(bmp.size() + (size_t(8) << 20), 0);
  return bmp;
}

// A 16 x 16 TIFF as the library writes it, its one strip's byte count set to
// 2 GB.
TBytes ClaimingTiff() {
  TIEBitmap picture(16, 16, ie24RGB);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) picture.SetPixelRGB(x, y, MakeRGB(uint8_t(x * 16), uint8_t(y * 16), 90));
  TMemoryStream file;
  TImageLibIO::CreateForBitmap(&picture)->SaveStream(file, ioTIFF);
  const auto* p = static_cast<const uint8_t*>(file.Memory());
  TBytes tiff(p, p + file.Size());
  const auto get = [&](size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | tiff[at + size_t(i)];
    return v;
  };
  const size_t ifd = get(4, 4);
  for (uint32_t i = 0, n = get(ifd, 2); i < n; ++i) {
    const size_t entry = ifd + 2 + 12 * i;
    if (get(entry, 2) != 279) continue;
    tiff[entry + 2] = 4, tiff[entry + 3] = 0;  // LONG
    Put32(tiff, entry + 8, 0x80000000u);
  }
  return tiff;
}

// A GIF of a million frames of one pixel each: its end lies behind all of
// them, which the paste walks as they come.
TBytes GifOfManyFrames() {
  TBytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
  // A frame of one pixel: its descriptor, then codes clear, 0, end of 2 bits'
  // code size in one sub-block.
  const uint8_t frame[] = {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0};
  gif.reserve(gif.size() + sizeof frame * 1000000 + 1);
  for (int i = 0; i < 1000000; ++i) gif.insert(gif.end(), std::begin(frame), std::end(frame));
  gif.push_back(0x3B);
  return gif;
}

// A 64 x 64 JPEG as the library writes it.
TBytes SmallJpeg() {
  TIEBitmap picture(64, 64, ie24RGB);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) picture.SetPixelRGB(x, y, MakeRGB(uint8_t(x * 4), uint8_t(y * 4), uint8_t(x ^ y)));
  TMemoryStream file;
  TImageLibIO::CreateForBitmap(&picture)->SaveStream(file, ioJPEG);
  const auto* p = static_cast<const uint8_t*>(file.Memory());
  return TBytes(p, p + file.Size());
}

// The same behind 10,000 empty comment segments: the paste walks them to its
// end, the reader reads them as ever.
TBytes JpegOfManySegments() {
  const TBytes jpeg = SmallJpeg();
  TBytes bytes(jpeg.begin(), jpeg.begin() + 2);
  for (int i = 0; i < 10000; ++i) bytes.insert(bytes.end(), {0xFF, 0xFE, 0x00, 0x02});
  bytes.insert(bytes.end(), jpeg.begin() + 2, jpeg.end());
  return bytes;
}

// The same followed by 4 MB of other bytes, which the paste does not wait for.
TBytes JpegFollowedByBytes() {
  TBytes bytes = SmallJpeg();
  bytes.resize(bytes.size() + (size_t(4) << 20), 0x20);
  return bytes;
}

struct TClaim {
  const char* Name;
  const char* What;
  const char* Format;
  TBytes Bytes;
  std::chrono::milliseconds Stays;  // after its last piece, before it ends
};

std::vector<TClaim>& Claims() {
  static std::vector<TClaim> claims = [] {
    std::vector<TClaim> c;
    c.push_back({"Bmp", "a BMP claiming 2 GB", "image/bmp", ClaimingBmp(), std::chrono::milliseconds(0)});
    c.push_back({"Tiff", "a TIFF claiming 2 GB", "image/tiff", ClaimingTiff(), std::chrono::milliseconds(1000)});
    c.push_back({"GifFrames", "a GIF of a million frames", "image/gif", GifOfManyFrames(), std::chrono::milliseconds(0)});
    c.push_back({"JpegSegments", "a JPEG behind 10,000 comments", "image/jpeg", JpegOfManySegments(),
                 std::chrono::milliseconds(0)});
    c.push_back({"JpegBytesAfter", "a JPEG followed by 4 MB", "image/jpeg", JpegFollowedByBytes(),
                 std::chrono::milliseconds(0)});
    return c;
  }();
  return claims;
}

// Resident memory above what was resident as the read began, at its peak.
void ResetPeak() {
  std::ofstream refs("/proc/self/clear_refs");
  refs << "5";
}

std::map<std::string, double> gPeakMb;
void KeepPeak(const std::string& name, double mb) {
  auto [it, inserted] = gPeakMb.emplace(name, mb);
  if (!inserted) it->second = std::min(it->second, mb);
}

bool ReadTheClipboard() {
  TIEClipboardPicture picture;
  picture.SetFits([](int64_t w, int64_t h) { return w > 0 && h > 0 && w <= 100000000 / h; });
  return picture.Choose() && picture.Read();
}

// The claim's bytes promised, sent in 4 KB pieces when fetched.
bool Promise(const TClaim& claim) {
  const TBytes& bytes = claim.Bytes;
  return PromiseClipboardContents({{RegisterClipboardFormat(claim.Format), [&](const TClipboardFetchRequest& request) -> HANDLE {
                                     if (request.Expect) request.Expect(bytes.size());
                                     for (size_t at = 0; at < bytes.size() && request.Piece; at += 4096) {
                                       if (request.Enough && *request.Enough) return nullptr;
                                       request.Piece(&bytes[at], std::min<size_t>(4096, bytes.size() - at));
                                     }
                                     std::this_thread::sleep_for(claim.Stays);
                                     HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
                                     std::memcpy(GlobalLock(h), bytes.data(), bytes.size());
                                     GlobalUnlock(h);
                                     return h;
                                   }}});
}

// The pieces fetched by a reader that only takes them: the transfer alone.
bool FetchOnly(const TClaim& claim) {
  std::atomic<bool> enough{false};
  TClipboardFetchRequest request;
  request.Enough = &enough;
  request.Piece = [](const uint8_t*, size_t) {};
  TClipboardBytes bytes;
  return ReadClipboardItem(RegisterClipboardFormat(claim.Format), GetClipboardSequenceNumber(), bytes, request);
}

// The claim's bytes held on the clipboard.
bool Hold(const TClaim& claim) {
  if (!OpenClipboard(nullptr)) return false;
  EmptyClipboard();
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, claim.Bytes.size());
  std::memcpy(GlobalLock(h), claim.Bytes.data(), claim.Bytes.size());
  GlobalUnlock(h);
  SetClipboardData(RegisterClipboardFormat(claim.Format), h);
  CloseClipboard();
  return true;
}

// A way of having the claim's picture: its setting up, untimed, and its read.
struct TWay {
  const char* Name;
  bool (*Ready)(const TClaim&);
  bool (*Read)(const TClaim&);
};
const TWay kWays[] = {{"Pasted", Promise, [](const TClaim&) { return ReadTheClipboard(); }},
                      {"Transfer", Promise, FetchOnly},
                      {"Held", Hold, [](const TClaim&) { return ReadTheClipboard(); }}};

void BM_Way(benchmark::State& state, const TClaim& claim, const TWay& way) {
  for (auto _ : state) {
    state.PauseTiming();
    if (!way.Ready(claim)) state.SkipWithError("not offered");
    state.ResumeTiming();
    benchmark::DoNotOptimize(way.Read(claim));
  }
}

// Each way's peak, once, before the timed runs, with blocks of 32 KB and
// more mapped and unmapped on their own and freed memory given back: the
// peak is of what the read held, not of what an earlier one left to be
// reused. (The timed runs then have blocks of 128 KB and more mapped, as a
// process starts.)
void MeasurePeaks() {
  mallopt(M_MMAP_THRESHOLD, 32 << 10);
  mallopt(M_TRIM_THRESHOLD, 64 << 10);
  for (const TClaim& claim : Claims())
    for (const TWay& way : kWays) {
      if (!way.Ready(claim)) continue;
      const long before = StatusKb("VmRSS");
      ResetPeak();
      way.Read(claim);
      KeepPeak(std::string(way.Name) + claim.Name, double(StatusKb("VmHWM") - before) / 1024);
    }
  mallopt(M_MMAP_THRESHOLD, 128 << 10);
  mallopt(M_TRIM_THRESHOLD, 128 << 10);
}

}  // namespace

int main(int argc, char** argv) {
  RegisterFormatFilters();
  InitImageIO();
  MeasurePeaks();
  for (const TClaim& claim : Claims())
    for (const TWay& way : kWays)
      benchmark::RegisterBenchmark((std::string(way.Name) + claim.Name).c_str(),
                                   [&claim, &way](benchmark::State& state) { BM_Way(state, claim, way); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(1)
          ->Repetitions(3);
  benchmark::Initialize(&argc, argv);
  TLeastTimeReporter reporter(true);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const TClaim& claim : Claims()) {
    const std::string pasted = std::string("Pasted") + claim.Name, held = std::string("Held") + claim.Name,
                      transfer = std::string("Transfer") + claim.Name;
    const double tp = reporter.Time(pasted), th = reporter.Time(held), tt = reporter.Time(transfer);
    const double mb = double(claim.Bytes.size()) / (1 << 20);
    const auto peak = [](const std::string& name) {
      const auto it = gPeakMb.find(name);
      return it == gPeakMb.end() ? -1.0 : it->second;
    };
    const double mp = peak(pasted), mh = std::max(peak(held), 0.0), mt = std::max(peak(transfer), 0.0);
    if (tp <= 0 || th <= 0 || tt <= 0 || mp < 0) continue;
    std::printf("%s, %.1f MB sent: pasted %.3f s / (held read %.3f s + transfer %.3f s) = %.2f "
                "(goal 3 or less)\n",
                claim.What, mb, tp, th, tt, tp / (th + tt));
    // (A megabyte at least: a read moves the resident memory by pages.)
    std::printf("%s: pasted %.1f MB at the peak / (held read %.1f MB + transfer %.1f MB + the bytes "
                "once more %.1f MB, 1 MB at least) = %.2f (goal 1.2 or less)\n",
                claim.What, mp, mh, mt, mb, mp / std::max(mh + mt + mb, 1.0));
  }
  // The GIF's end walked over its bytes held, straight and through the view
  // the paste walks through: the walk's own cost, beside the paste's.
  for (const TIEPasteFileReader& reader : IEPasteFileReaders) {
    if (reader.Format != "image/gif") continue;
    const TClaim& gif = Claims()[2];
    const auto walk = [&](bool view) {
      double least = 1e9;
      for (int i = 0; i < 3; ++i) {
        TIEMemStream held(gif.Bytes.data(), int64_t(gif.Bytes.size()));
        TIEUnsizedView through(held);
        int64_t end = 0;
        const auto began = std::chrono::steady_clock::now();
        reader.End(view ? static_cast<TStream&>(through) : held, end);
        least = std::min(least, std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
      }
      return least;
    };
    const double straight = walk(false), viewed = walk(true), pasted = reporter.Time("PastedGifFrames");
    std::printf("a GIF of a million frames: its end walked held %.3f s, through the paste's view %.3f s; pasted "
                "%.3f s / the walk held %.2f (goal 1.5 or less)\n",
                straight, viewed, pasted, pasted / straight);
  }
  benchmark::Shutdown();
  return 0;
}
