// Writes the seeds of the fuzz targets over the imaging core and its streams
// (qvtest::WriteOrCheckFuzzSeeds): run with QV_WRITE_FUZZ_SEEDS set to
// fuzz/corpus; otherwise checks that they are committed.
#include <algorithm>
#include <gtest/gtest.h>

#include <lcms2.h>

#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_icc.h"
#include "imaging/extras/textedit/text_format.h"
#include "imaging/formats/jpeg_filter.h"
#include "imaging/io/io_params.h"
#include "imaging/io/io_types.h"
#include "imaging/io/jpeg_markers.h"
#include "imaging/io/zlib_streams.h"
#include "imaging/views/image_view.h"
#include "fuzz_seeds.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Little CMS's sRGB profile, written out.
Bytes SrgbProfile() {
  cmsHPROFILE h = cmsCreate_sRGBProfile();
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(h, nullptr, &size);
  Bytes bytes(size);
  cmsSaveProfileToMem(h, bytes.data(), &size);
  cmsCloseProfile(h);
  return bytes;
}

// The first byte steers the target's read sizes; a zlib stream follows.
Bytes Deflated(uint8_t steer, const Bytes& plain, TZCompressionLevel level) {
  TMemoryStream out;
  {
    TZCompressionStream z(&out, level);
    z.WriteBuffer(plain.data(), int64_t(plain.size()));
  }
  // Sized once and filled: GCC 12 misreads an insert behind one byte as out of bounds.
  Bytes b(1 + size_t(out.Size()));
  b[0] = steer;
  std::copy(out.Memory(), out.Memory() + out.Size(), b.begin() + 1);
  return b;
}

// The first percent of the bytes.
Bytes Cut(Bytes b, int percent) {
  b.resize(b.size() * size_t(percent) / 100);
  return b;
}

// A small JPEG of the given colour space with a comment, an "Exif" APP1 and
// the sRGB profile in APP2 chunks: the reader's marker and colour paths.
Bytes MarkedJpeg(int colorSpace, bool progressive) {
  TIEBitmap bitmap(16, 8, ie24RGB);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) bitmap.SetPixelRGB(x, y, MakeRGB(uint8_t(x * 16), uint8_t(y * 32), uint8_t(x * y)));
  TIOParamsVals params(nullptr);
  params.JpegColorSpace = TIOJpegColorSpace(colorSpace);
  params.JpegProgressive = progressive;
  params.JpegQuality = 50;
  params.JpegMarkers = std::make_unique<TIEMarkerList>();
  params.JpegMarkers->AddMarker(0xFE, "seed", 4);
  params.JpegMarkers->AddMarker(0xE1, "Exif\0\0MM\0*\0\0\0\x08", 14);
  const Bytes icc = SrgbProfile();
  params.GetInputICC()->LoadFromBuffer(icc.data(), int64_t(icc.size()));
  std::atomic<bool> abort{false};
  TProgressRecord progress;
  progress.AbortFlag = &abort;
  TMemoryStream out;
  WriteJpegStream(out, bitmap, params, progress);
  if (abort) return {};
  return Bytes(out.Memory(), out.Memory() + out.Size());
}

// A private memo block: the characters, a zero, one record per character.
Bytes TextMemoBlock(const std::string& chars, const std::vector<int32_t>& heights) {
  Bytes b(chars.begin(), chars.end());
  b.push_back(0);
  for (size_t i = 0; i < chars.size(); ++i) {
    TIETextFormat f;
    f.SetName(i % 2 ? "DejaVu Serif" : "DejaVu Sans");
    f.FontHeight = heights[i % heights.size()];
    f.FontStyle = static_cast<uint8_t>(i & 15);
    f.BackStyle = static_cast<uint8_t>(i % 3 == 2 ? 200 : i % 2);
    f.Alignment = static_cast<uint8_t>(i % 5);
    uint8_t rec[280];
    TextFormatToBytes(f, rec);
    b.insert(b.end(), rec, rec + 280);
  }
  return b;
}

using TSeed = qvtest::TFuzzSeed;

// A transition frame: width, height, picture seeds, type, colour, pan-zoom
// source size, two rectangles (16-bit little-endian), frame count and steps.
Bytes TransitionSeed(uint8_t w, uint8_t h, uint8_t type, std::initializer_list<int16_t> rects,
                     std::initializer_list<int16_t> steps) {
  Bytes b = {w, h, 17, 99, type, 0x40, 40, 30};
  for (int16_t v : rects) b.push_back(uint8_t(v)), b.push_back(uint8_t(uint16_t(v) >> 8));
  b.push_back(uint8_t(steps.size() - 1));
  for (int16_t v : steps) b.push_back(uint8_t(v)), b.push_back(uint8_t(uint16_t(v) >> 8));
  return b;
}

// A view's layers as a layers stream: a ground, a named layer off the corner
// and its mask, in the given compression.
Bytes LayersSeed(int compression) {
  TImageLibView view(nullptr);
  view.GetIEBitmap()->Allocate(12, 9, ie24RGB);
  view.GetIEBitmap()->Fill(0x336699);
  view.AddLayer();
  view.GetIEBitmap()->Allocate(5, 4, ie24RGB);
  view.GetIEBitmap()->Fill(0x0000FF);
  view.GetLayer(1)->PosX = -2;
  view.GetLayer(1)->PosY = 3;
  view.GetLayer(1)->Name = "top";
  view.AddLayer();
  view.GetIEBitmap()->Allocate(5, 4, ie8g);
  view.GetIEBitmap()->Fill(128);
  view.GetLayer(2)->IsMask = true;
  TMemoryStream out;
  view.SaveLayersToStream(out, compression);
  const auto* p = static_cast<const uint8_t*>(out.Memory());
  return Bytes(p, p + out.Size());
}

// A conversion seed: source format (index into the target's list), size,
// flags (bit 0 thresholds to 1 bit, bit 1 adds alpha), then the pixel bytes.
Bytes ConvertSeed(uint8_t format, uint8_t width, uint8_t height, uint8_t flags, const Bytes& pixels) {
  Bytes b = {format, uint8_t(width - 1), uint8_t(height - 1), flags};
  b.insert(b.end(), pixels.begin(), pixels.end());
  return b;
}

std::vector<TSeed> Seeds() {
  Bytes text;
  for (int i = 0; i < 600; ++i) text.push_back(uint8_t("quorvane "[i % 9]));
  return {{"layers_stream", "raw.lyr", LayersSeed(-2)},
          {"layers_stream", "zlib.lyr", LayersSeed(-1)},
          {"icc_profile", "srgb.icc", SrgbProfile()},
          {"zlib_streams", "text.z", Deflated(3, text, zcDefault)},
          {"zlib_streams", "stored.z", Deflated(200, Bytes(100, 7), zcNone)},
          {"imaging_jpeg_filter", "ycck_markers.jpg", MarkedJpeg(4, false)},
          {"imaging_jpeg_filter", "rgb_progressive_markers.jpg", MarkedJpeg(0, true)},
          // Cut files: the reader goes on after the EOI its source puts in.
          {"imaging_jpeg_filter", "progressive_cut60.jpg", Cut(MarkedJpeg(2, true), 60)},
          {"imaging_jpeg_filter", "baseline_cut80.jpg", Cut(MarkedJpeg(2, false), 80)},
          {"transition_step", "cross_fade.bin", TransitionSeed(32, 20, 1, {0, 0, 40, 30, 5, 5, 20, 15}, {0, 300, 1024})},
          {"transition_step", "shredded.bin", TransitionSeed(64, 64, 107, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 512, 900})},
          {"transition_step", "pan_zoom_inverted.bin",
           TransitionSeed(17, 9, 227, {50, 40, -10, -20, -5, 0, 90, 70}, {0, 100, 2000})},
          {"transition_step", "twist.bin", TransitionSeed(7, 3, 225, {0, 0, 1, 1, 0, 0, 1, 1}, {-4, 1, 1024})},
          {"textmemo_paste", "three.bin", TextMemoBlock("a\nb", {-13})},
          {"textmemo_paste", "huge_fonts.bin", TextMemoBlock("Wide  words", {2000000000, -2000000000, 0, -12})},
          {"textmemo_paste", "short.bin", [] { Bytes b = TextMemoBlock("xyz", {-13}); b.resize(b.size() - 1); return b; }()},
          {"textmemo_paste", "no_terminator.bin", Bytes(300, 'q')},
          // One colour in 24 bits (the mean is every pixel), 16-bit grey, floats
          // of 1.0, and a palette picture with alpha.
          {"pixel_convert", "black_24.bin", ConvertSeed(4, 2, 2, 1, Bytes(12, 0))},
          {"pixel_convert", "ramp_16g.bin", [] {
             Bytes p;
             for (int i = 0; i < 64; ++i) p.push_back(uint8_t(i * 4)), p.push_back(uint8_t(i * 3));
             return ConvertSeed(3, 8, 8, 1, p);
           }()},
          {"pixel_convert", "ones_32f.bin", ConvertSeed(5, 3, 1, 0, {0, 0, 0x80, 0x3F, 0, 0, 0x80, 0x3F, 0, 0, 0, 0})},
          {"pixel_convert", "palette_alpha.bin", ConvertSeed(1, 5, 3, 3, text)}};
}

TEST(FuzzSeeds, ImagingSeedsWrittenWhenAskedAndPresent) { qvtest::WriteOrCheckFuzzSeeds(Seeds()); }

}  // namespace
