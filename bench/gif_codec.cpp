// Decoding and encoding speed of TGIFImage against giflib (DGifSlurp, EGifSpew
// in memory) and Pillow on the same GIFs: a 256-colour photograph, a 16-colour
// icon and two 40-frame animations. The library's side is timed too: its GIF
// filter reading and writing each single-frame picture (ReadGIFStream,
// WriteGIFStream) against giflib, and the input/output component composing the
// last frame of each animation against Pillow seeking there, and frame 250 of
// a 783-frame animation read afresh against Pillow's seek there. Animations
// whose frames claim millions of pixels their codes never give are loaded and
// drawn against twins of one-pixel frames, and saved and read back; interlaced
// frames cut short of half are drawn against twins coded whole. Prints ours /
// giflib, ours / Pillow and claimed / twin beside the goals.
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_mask.h"
#include "imaging/formats/format_filters.h"
#include "imaging/formats/gif_filter.h"
#include "imaging/io/file_formats.h"
#include "imaging/io/format_descriptor.h"
#include "imaging/io/image_lib_io.h"
#include "imaging/io/io_params.h"
#include "least_time_reporter.h"
#include "pictures/gif/gif_encoders.h"
#include "pictures/gif/gif_image.h"
#include "pictures/gif/gif_painter.h"
#include "platform/graphics/graphics_canvas.h"
#include "tests/pictures/gif/no_wait_gif_clock.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct TGifPicture {
  std::string name;
  int width, height, bits;
  std::vector<Bytes> frames;  // indices, rows top first
  Bytes file;                 // written by giflib: what every decoder reads
};

Bytes Photo(int w, int h, uint32_t seed) {
  Bytes out(size_t(w) * h);
  uint32_t r = seed;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      r = r * 1664525u + 1013904223u;
      const double v = 128 + 80 * std::sin(x * 0.013 + y * 0.009) + 40 * std::cos((x - y) * 0.021) + (r >> 28);
      out[size_t(y) * w + x] = uint8_t(std::clamp(v, 0.0, 255.0));
    }
  return out;
}

Bytes Icon(int size) {
  Bytes out(size_t(size) * size);
  for (int y = 0; y < size; y++)
    for (int x = 0; x < size; x++) {
      const double d = std::hypot(x - size / 2.0, y - size / 2.0) / (size / 2.0);
      out[size_t(y) * size + x] = d > 1 ? 0 : uint8_t(1 + (int(d * 7) + (x / 16) + (y / 16)) % 15);
    }
  return out;
}

int WriteFn(GifFileType* gif, const GifByteType* buffer, int n) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), buffer, buffer + n);
  return n;
}

struct TReader {
  const Bytes* bytes;
  size_t at;
};

int ReadFn(GifFileType* gif, GifByteType* buffer, int n) {
  auto* r = static_cast<TReader*>(gif->UserData);
  const size_t k = std::min<size_t>(size_t(n), r->bytes->size() - r->at);
  std::memcpy(buffer, r->bytes->data() + r->at, k);
  r->at += k;
  return int(k);
}

Bytes SpewGiflib(const TGifPicture& p) {
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, WriteFn, &error);
  gif->SWidth = p.width;
  gif->SHeight = p.height;
  gif->SColorResolution = 8;
  std::vector<GifColorType> colors(size_t(1) << p.bits);
  for (size_t i = 0; i < colors.size(); ++i)
    colors[i] = GifColorType{GifByteType(i), GifByteType(255 - i), GifByteType(i * 7)};
  gif->SColorMap = GifMakeMapObject(int(colors.size()), colors.data());
  for (const Bytes& f : p.frames) {
    SavedImage* s = GifMakeSavedImage(gif, nullptr);
    s->ImageDesc.Width = p.width;
    s->ImageDesc.Height = p.height;
    s->RasterBits = static_cast<GifByteType*>(malloc(f.size()));
    std::memcpy(s->RasterBits, f.data(), f.size());
  }
  EGifSpew(gif);
  return out;
}

std::vector<TGifPicture>& Pictures() {
  static std::vector<TGifPicture> pictures = [] {
    std::vector<TGifPicture> v;
    v.push_back({"photo 640x480 256 colours", 640, 480, 8, {Photo(640, 480, 1)}, {}});
    v.push_back({"icon 256x256 16 colours", 256, 256, 4, {Icon(256)}, {}});
    TGifPicture anim{"animation 40 frames 120x90", 120, 90, 8, {}, {}};
    for (int i = 0; i < 40; ++i) anim.frames.push_back(Photo(120, 90, 100 + i));
    v.push_back(anim);
    TGifPicture big{"animation 40 frames 1024x768", 1024, 768, 8, {}, {}};
    for (int i = 0; i < 40; ++i) big.frames.push_back(Photo(1024, 768, 200 + i));
    v.push_back(big);
    for (auto& p : v) p.file = SpewGiflib(p);
    return v;
  }();
  return pictures;
}

void BM_DecodeOurs(benchmark::State& state, size_t i) {
  const Bytes& file = Pictures()[i].file;
  for (auto _ : state) {
    TCustomMemoryStream s(file.data(), int64_t(file.size()));
    TGIFImage image;
    image.LoadFromStream(s);
    benchmark::DoNotOptimize(image.Frames()[0]->Pixels());
  }
}

void BM_DecodeGiflib(benchmark::State& state, size_t i) {
  const Bytes& file = Pictures()[i].file;
  for (auto _ : state) {
    TReader r{&file, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&r, ReadFn, &error);
    DGifSlurp(gif);
    benchmark::DoNotOptimize(gif->SavedImages[0].RasterBits);
    DGifCloseFile(gif, &error);
  }
}

void BM_EncodeOurs(benchmark::State& state, size_t i) {
  const TGifPicture& p = Pictures()[i];
  TGIFImage image;
  for (size_t c = 0; c < (size_t(1) << p.bits); ++c) image.GlobalColorMap().AppendColor(uint32_t(c * 0x010203));
  for (const Bytes& f : p.frames) {
    auto frame = std::make_unique<TGIFSubImage>(&image);
    frame->PlaceFrame(0, 0, p.width, p.height);
    std::memcpy(frame->Pixels(), f.data(), f.size());
    image.AddFrame(std::move(frame));
  }
  for (auto _ : state) {
    TMemoryStream out;
    image.SaveToStream(out);
    benchmark::DoNotOptimize(out.Memory());
  }
}

void BM_EncodeGiflib(benchmark::State& state, size_t i) {
  for (auto _ : state) benchmark::DoNotOptimize(SpewGiflib(Pictures()[i]));
}

// The library filter's read of frame 0 as a file load makes it: 24-bit pixels.
bool FilterRead(const Bytes& file, TIEBitmap& bitmap) {
  TCustomMemoryStream s(file.data(), int64_t(file.size()));
  TIOParamsVals params(nullptr);
  std::atomic<bool> abort{false};
  TProgressRecord progress;
  progress.AbortFlag = &abort;
  TIEMaskOut mask;
  int frames = 0;
  ReadGIFStream(s, bitmap, frames, false, mask, false, progress, params);
  return !abort.load();
}

void BM_FilterDecodeOurs(benchmark::State& state, size_t i) {
  const Bytes& file = Pictures()[i].file;
  for (auto _ : state) {
    TIEBitmap bitmap;
    FilterRead(file, bitmap);
    benchmark::DoNotOptimize(bitmap.ScanLine(0));
  }
}

// Writes back what the filter read: the picture's own colours, 8 bits.
void BM_FilterEncodeOurs(benchmark::State& state, size_t i) {
  TIEBitmap bitmap;
  if (!FilterRead(Pictures()[i].file, bitmap)) state.SkipWithError("the filter did not read the picture");
  for (auto _ : state) {
    TMemoryStream out;
    TIOParamsVals params(nullptr);
    params.BitsPerSample = 8;
    std::atomic<bool> abort{false};
    TProgressRecord progress;
    progress.AbortFlag = &abort;
    WriteGIFStream(out, bitmap, params, progress);
    benchmark::DoNotOptimize(out.Memory());
  }
}

// The last frame as a viewer shows it, composed from the first on.
void BM_ComposeOurs(benchmark::State& state, size_t i) {
  const TGifPicture& p = Pictures()[i];
  TImageLibIO io(nullptr);
  for (auto _ : state) {
    io.Params().GifImageIndex = int(p.frames.size()) - 1;
    TCustomMemoryStream s(p.file.data(), int64_t(p.file.size()));
    benchmark::DoNotOptimize(io.LoadGIFStream(s));
  }
}

// A long animation, as screen recordings are: 783 full frames of 640 x 421
// whose content drifts from frame to frame, in bands LZW codes compactly.
constexpr int kLongFrames = 783, kLongWidth = 640, kLongHeight = 421, kSeekFrame = 250;

const Bytes& LongAnimation() {
  static const Bytes file = [] {
    TGifPicture p{"animation 783 frames 640x421", kLongWidth, kLongHeight, 8, {}, {}};
    std::vector<int> wave(kLongWidth + kLongFrames), rows(kLongHeight);
    for (size_t i = 0; i < wave.size(); ++i) wave[i] = int(60 * std::sin(double(i) * 0.021));
    for (int y = 0; y < kLongHeight; ++y) rows[size_t(y)] = int(50 * std::cos(y * 0.017));
    for (int t = 0; t < kLongFrames; ++t) {
      Bytes f(size_t(kLongWidth) * kLongHeight);
      for (int y = 0; y < kLongHeight; ++y)
        for (int x = 0; x < kLongWidth; ++x)
          f[size_t(y) * kLongWidth + x] = uint8_t((128 + wave[size_t(x + t)] + rows[size_t(y)]) & 0xF8);
      p.frames.push_back(std::move(f));
    }
    return SpewGiflib(p);
  }();
  return file;
}

// Frame 250 of the long animation by a component that has read nothing yet:
// at most one pass over the frames before it.
void BM_SeekOurs(benchmark::State& state) {
  const Bytes& file = LongAnimation();
  for (auto _ : state) {
    TImageLibIO io(nullptr);
    io.Params().GifImageIndex = kSeekFrame;
    TCustomMemoryStream s(file.data(), int64_t(file.size()));
    benchmark::DoNotOptimize(io.LoadGIFStream(s));
  }
}

// Frame 250 right after frame 249: one more frame, not 250.
void BM_NextFrameOurs(benchmark::State& state) {
  const Bytes& file = LongAnimation();
  TImageLibIO io(nullptr);
  for (auto _ : state) {
    state.PauseTiming();
    io.Params().GifImageIndex = kSeekFrame - 1;
    TCustomMemoryStream before(file.data(), int64_t(file.size()));
    io.LoadGIFStream(before);
    state.ResumeTiming();
    io.Params().GifImageIndex = kSeekFrame;
    TCustomMemoryStream s(file.data(), int64_t(file.size()));
    benchmark::DoNotOptimize(io.LoadGIFStream(s));
  }
}

// Animations whose frames claim millions of pixels and are each coded by a
// clear code and an end code (they give none), against their twins whose
// frames claim one pixel: loaded and drawn at 16 x 16, the animation played
// inside the draw on a clock that never waits. The claimed frames should cost
// what their codes gave, as the twins' do.
struct TClaimShape {
  const char* name;
  int width, height, frames;
};
const TClaimShape kClaimShapes[] = {{"2 frames of 2048x2048", 2048, 2048, 2},
                                    {"2 frames of 4096x8192", 4096, 8192, 2},
                                    {"8 frames of 11585x11585", 11585, 11585, 8}};

Bytes ClaimingAnimation(const TClaimShape& s, int frameW, int frameH) {
  Bytes g = {'G', 'I', 'F', '8', '9', 'a', uint8_t(s.width), uint8_t(s.width >> 8), uint8_t(s.height),
             uint8_t(s.height >> 8), 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
  const Bytes loop = {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0};
  g.insert(g.end(), loop.begin(), loop.end());
  for (int i = 0; i < s.frames; ++i) {
    // A control block, the descriptor, and code size 2 with codes 4 (clear) and 5 (end) of 3 bits.
    const Bytes frame = {0x21, 0xF9, 4, 0, 10, 0, 0, 0, 0x2C, 0, 0, 0, 0, uint8_t(frameW), uint8_t(frameW >> 8),
                         uint8_t(frameH), uint8_t(frameH >> 8), 0, 2, 1, 4 | 5 << 3, 0};
    g.insert(g.end(), frame.begin(), frame.end());
  }
  g.push_back(0x3B);
  return g;
}

void BM_ClaimedDraw(benchmark::State& state, const Bytes& file) {
  TNoWaitClock clock;
  SetGIFClock(&clock);
  TBitmap target;
  target.SetPixelFormat(pf24bit);
  target.SetSize(16, 16);
  for (auto _ : state) {
    TCustomMemoryStream s(file.data(), int64_t(file.size()));
    TGIFImage image;
    image.LoadFromStream(s);
    image.SetDrawFlags(dfAnimated | dfMasked);
    image.Draw(target.Canvas(), TRect{0, 0, 16, 16});
  }
  SetGIFClock(nullptr);
}

// Interlaced animations of 40 frames of 1 x 65,535 whose codes stop one pixel
// short of half (their rows lie apart: every eighth, then every eighth from 4,
// then every fourth from 2), against twins whose codes go on with the fill to
// the end: loaded and drawn at 16 x 16 as BM_ClaimedDraw does. The frames held
// in part should cost a small multiple of their twins.
constexpr int kHeldFrames = 40, kHeldHeight = 65535;

Bytes InterlacedHeldAnimation(bool whole) {
  Bytes g = {'G', 'I', 'F', '8', '9', 'a', 1, 0, uint8_t(kHeldHeight), uint8_t(kHeldHeight >> 8), 0x81, 0, 0};
  for (int i = 0; i < 4; ++i) g.insert(g.end(), {uint8_t(i * 80), uint8_t(255 - i * 80), uint8_t(i * 40)});
  const Bytes loop = {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0};
  g.insert(g.end(), loop.begin(), loop.end());
  const int held = kHeldHeight / 2;
  for (int f = 0; f < kHeldFrames; ++f) {
    // Transparent index 3 fills what the codes do not give.
    const Bytes head = {0x21, 0xF9, 4, 1, 10, 0, 3, 0, 0x2C, 0, 0, 0, 0, 1, 0, uint8_t(kHeldHeight),
                        uint8_t(kHeldHeight >> 8), 0x40};
    g.insert(g.end(), head.begin(), head.end());
    Bytes pixels(size_t(whole ? kHeldHeight : held), 3);
    for (int k = 0; k < held; ++k) pixels[size_t(k)] = uint8_t((k / 512 + f) % 4);
    TMemoryStream data;
    TLZWEncoder coder;
    coder.EncodeCoded(data, 2, 4, pixels.data(), int(pixels.size()));
    const auto* b = static_cast<const uint8_t*>(data.Memory());
    g.insert(g.end(), b, b + data.Size());
  }
  g.push_back(0x3B);
  return g;
}

// Animations whose frames claim what their codes do not give, saved and the
// result read back, against the twins of 1 x 1 frames: written as they were
// read, they should cost what they hold, as the twins do.
void BM_ClaimedSave(benchmark::State& state, const Bytes& file) {
  TCustomMemoryStream s(file.data(), int64_t(file.size()));
  TGIFImage image;
  image.LoadFromStream(s);
  for (auto _ : state) {
    TMemoryStream out;
    image.SaveToStream(out);
    out.SetPosition(0);
    TGIFImage back;
    back.LoadFromStream(out);
    benchmark::DoNotOptimize(back.Frames().Count());
  }
}

// Pillow's best time per decode and per encode of each picture, in seconds,
// measured once by the system's python3 on the same files.
std::map<std::string, double> PillowTimes() {
  std::map<std::string, double> times;
  const auto dir = std::filesystem::temp_directory_path() / "qv_gif_bench";
  std::filesystem::create_directories(dir);
  std::string script = "import io, timeit\nfrom PIL import Image\n";
  for (size_t i = 0; i < Pictures().size(); ++i) {
    const std::string path = (dir / ("p" + std::to_string(i) + ".gif")).string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(Pictures()[i].file.data()),
                                                std::streamsize(Pictures()[i].file.size()));
    script += "data = open('" + path + "', 'rb').read()\n"
              "def dec():\n    im = Image.open(io.BytesIO(data))\n    frames = []\n"
              "    for k in range(im.n_frames):\n        im.seek(k); im.load(); frames.append(im.copy())\n"
              "    return frames\n"
              "fr = dec()\n"
              "def enc():\n    b = io.BytesIO(); fr[0].save(b, 'GIF', save_all=True, append_images=fr[1:], optimize=False)\n"
              "def seek():\n    im = Image.open(io.BytesIO(data))\n    im.seek(" + std::to_string(Pictures()[i].frames.size() - 1) + ")\n"
              "    return im.convert('RGBA')\n"
              "print('Decode', " + std::to_string(i) + ", min(timeit.repeat(dec, number=3, repeat=5)) / 3)\n"
              "print('Compose', " + std::to_string(i) + ", min(timeit.repeat(seek, number=3, repeat=5)) / 3)\n"
              "print('Encode', " + std::to_string(i) + ", min(timeit.repeat(enc, number=3, repeat=5)) / 3)\n";
  }
  {
    const std::string path = (dir / "long.gif").string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(LongAnimation().data()),
                                                std::streamsize(LongAnimation().size()));
    script += "data = open('" + path + "', 'rb').read()\n"
              "def seek():\n    im = Image.open(io.BytesIO(data))\n    im.seek(" + std::to_string(kSeekFrame) + ")\n"
              "    return im.convert('RGBA')\n"
              "print('Seek', 0, min(timeit.repeat(seek, number=1, repeat=3)))\n";
  }
  const std::string scriptPath = (dir / "pillow.py").string();
  std::ofstream(scriptPath) << script;
  FILE* pipe = popen(("/usr/bin/python3 " + scriptPath + " 2>/dev/null").c_str(), "r");
  if (!pipe) return times;
  char line[256];
  while (fgets(line, sizeof line, pipe)) {
    std::istringstream in(line);
    std::string op;
    size_t index = 0;
    double seconds = 0;
    if (!(in >> op >> index >> seconds)) continue;
    if (op == "Seek") times["Seek"] = seconds;
    else if (index < Pictures().size()) times[op + "/" + Pictures()[index].name] = seconds;
  }
  pclose(pipe);
  std::filesystem::remove_all(dir);
  return times;
}

void PrintRatios(const TLeastTimeReporter& reporter, const std::map<std::string, double>& pillow) {
  std::printf("\nours / giflib and ours / Pillow time (below 1 is faster)\n");
  for (const auto& p : Pictures())
    for (const char* op : {"Decode", "Encode"}) {
      const double ours = reporter.Time(std::string(op) + "Ours/" + p.name);
      const double lib = reporter.Time(std::string(op) + "Giflib/" + p.name);
      auto pil = pillow.find(std::string(op) + "/" + p.name);
      if (ours <= 0) continue;
      std::printf("  %-7s %-30s giflib %.3f", op, p.name.c_str(), lib > 0 ? ours / lib : 0.0);
      if (pil != pillow.end() && pil->second > 0) std::printf("  Pillow %.3f", ours / pil->second);
      std::printf("\n");
    }
  std::printf("the library's filter and composition\n");
  for (const auto& p : Pictures()) {
    if (p.frames.size() == 1) {
      const double read = reporter.Time("FilterDecodeOurs/" + p.name), write = reporter.Time("FilterEncodeOurs/" + p.name);
      const double dlib = reporter.Time("DecodeGiflib/" + p.name), elib = reporter.Time("EncodeGiflib/" + p.name);
      if (read > 0 && dlib > 0) std::printf("  ReadGIFStream   %-30s DGifSlurp %.3f\n", p.name.c_str(), read / dlib);
      if (write > 0 && elib > 0) std::printf("  WriteGIFStream  %-30s EGifSpew  %.3f\n", p.name.c_str(), write / elib);
    } else {
      const double ours = reporter.Time("ComposeOurs/" + p.name);
      auto pil = pillow.find("Compose/" + p.name);
      if (ours > 0 && pil != pillow.end() && pil->second > 0)
        std::printf("  last frame      %-30s Pillow seek %.3f\n", p.name.c_str(), ours / pil->second);
    }
  }
  const double seek = reporter.Time("SeekOurs"), next = reporter.Time("NextFrameOurs");
  auto pil = pillow.find("Seek");
  if (seek > 0 && pil != pillow.end() && pil->second > 0)
    std::printf("  frame %d of %d  640x421                        Pillow seek %.3f (ours %.3f s, after frame %d %.4f s)\n",
                kSeekFrame, kLongFrames, seek / pil->second, seek, kSeekFrame - 1, next);
  std::printf("frames claiming what their codes do not give, loaded and drawn at 16 x 16 / their twins of 1 x 1 frames\n");
  for (const TClaimShape& c : kClaimShapes) {
    const double claimed = reporter.Time(std::string("ClaimedDraw/") + c.name);
    const double twin = reporter.Time(std::string("TwinDraw/") + c.name);
    if (claimed > 0 && twin > 0)
      std::printf("  %-33s %.2f (%.3f ms against %.3f ms)\n", c.name, claimed / twin, claimed * 1e3, twin * 1e3);
  }
  std::printf("the same saved and read back / their twins\n");
  for (const TClaimShape& c : kClaimShapes) {
    const double claimed = reporter.Time(std::string("ClaimedSave/") + c.name);
    const double twin = reporter.Time(std::string("TwinSave/") + c.name);
    if (claimed > 0 && twin > 0)
      std::printf("  %-33s %.2f (%.3f ms against %.3f ms)\n", c.name, claimed / twin, claimed * 1e3, twin * 1e3);
  }
  {
    const double held = reporter.Time("HeldInterlacedDraw"), twin = reporter.Time("WholeInterlacedDraw");
    if (held > 0 && twin > 0)
      std::printf("%d interlaced frames of 1 x %d coded a pixel short of half, loaded and drawn at 16 x 16 / coded whole\n"
                  "  %-33s %.2f (%.3f ms against %.3f ms)\n",
                  kHeldFrames, kHeldHeight, "", held / twin, held * 1e3, twin * 1e3);
  }
  std::printf("goals: decode 1.0 x giflib; encode 1.0 x giflib and 1.0 x Pillow; the filter 1.0 x giflib;\n"
              "       the last frame 1.0 x Pillow; frame %d of the long animation 1.0 x Pillow's seek;\n"
              "       claimed frames 2.0 x their twins or less, drawn and saved; interlaced frames held in part\n"
              "       2.0 x their twins coded whole or less\n", kSeekFrame);
}

}  // namespace

int main(int argc, char** argv) {
  if (FormatDescriptors().empty()) InstallFormatDescriptors(FormatFilterList());
  if (FileFormatCount() == 0) InitImageIO();
  RegisterFormatFilters();
  for (size_t i = 0; i < Pictures().size(); i++) {
    const std::string& n = Pictures()[i].name;
    using TBench = void (*)(benchmark::State&, size_t);
    const std::pair<std::string, TBench> ops[] = {{"DecodeOurs/", BM_DecodeOurs},
                                                  {"DecodeGiflib/", BM_DecodeGiflib},
                                                  {"EncodeOurs/", BM_EncodeOurs},
                                                  {"EncodeGiflib/", BM_EncodeGiflib}};
    for (const auto& [op, fn] : ops)
      benchmark::RegisterBenchmark((op + n).c_str(), fn, i)->Unit(benchmark::kMillisecond)->Repetitions(5);
    if (Pictures()[i].frames.size() == 1) {
      benchmark::RegisterBenchmark(("FilterDecodeOurs/" + n).c_str(), BM_FilterDecodeOurs, i)
          ->Unit(benchmark::kMillisecond)
          ->Repetitions(5);
      benchmark::RegisterBenchmark(("FilterEncodeOurs/" + n).c_str(), BM_FilterEncodeOurs, i)
          ->Unit(benchmark::kMillisecond)
          ->Repetitions(5);
    } else {
      benchmark::RegisterBenchmark(("ComposeOurs/" + n).c_str(), BM_ComposeOurs, i)
          ->Unit(benchmark::kMillisecond)
          ->Repetitions(5);
    }
  }
  for (const TClaimShape& c : kClaimShapes) {
    static std::vector<Bytes> files;
    files.push_back(ClaimingAnimation(c, c.width, c.height));
    files.push_back(ClaimingAnimation(c, 1, 1));
    const Bytes& claimed = files[files.size() - 2];
    const Bytes& twin = files.back();
    benchmark::RegisterBenchmark((std::string("ClaimedDraw/") + c.name).c_str(), BM_ClaimedDraw, claimed)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(5);
    benchmark::RegisterBenchmark((std::string("TwinDraw/") + c.name).c_str(), BM_ClaimedDraw, twin)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(5);
    benchmark::RegisterBenchmark((std::string("ClaimedSave/") + c.name).c_str(), BM_ClaimedSave, claimed)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(5);
    benchmark::RegisterBenchmark((std::string("TwinSave/") + c.name).c_str(), BM_ClaimedSave, twin)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(5);
  }
  {
    static const Bytes held = InterlacedHeldAnimation(false), whole = InterlacedHeldAnimation(true);
    benchmark::RegisterBenchmark("HeldInterlacedDraw", BM_ClaimedDraw, held)->Unit(benchmark::kMillisecond)->Repetitions(5);
    benchmark::RegisterBenchmark("WholeInterlacedDraw", BM_ClaimedDraw, whole)->Unit(benchmark::kMillisecond)->Repetitions(5);
  }
  benchmark::RegisterBenchmark("SeekOurs", BM_SeekOurs)->Unit(benchmark::kMillisecond)->Repetitions(3);
  // Each iteration first reads frame 249 untimed (a whole pass): a fixed count
  // keeps the run short.
  benchmark::RegisterBenchmark("NextFrameOurs", BM_NextFrameOurs)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(5)
      ->Repetitions(3);
  benchmark::Initialize(&argc, argv);
  const std::map<std::string, double> pillow = PillowTimes();
  TLeastTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatios(reporter, pillow);
  benchmark::Shutdown();
  return 0;
}
