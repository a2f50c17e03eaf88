// GIFs from gifbuild, Pillow, ImageMagick, gifsicle and gdk-pixbuf's test
// suite read, frame by frame, to the indices and palettes giflib's DGifSlurp
// finds, with its delays, disposals, positions and comments; what we write
// decodes in giflib and Pillow to what we hold, and giftext shows our flags.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/core/ie_mask.h"
#include "imaging/formats/gif_filter.h"
#include "imaging/io/image_lib_io.h"
#include "imaging/io/io_params.h"
#include "tests/imaging/formats/format_test_util.h"
#include "tests/imaging/io/io_test_support.h"
#include "tests/pictures/gif/gif_test_util.h"
#include "tests/support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// The gdk-pixbuf GIF suite: MakeFiles takes every .gif in it, and the later tests read
// max-codes.gif, the filled-table files and a reference RGBA file from it.
const char* kSuite = "/usr/libexec/installed-tests/gdk-pixbuf/test-images/gif-test-suite";
// Holds the few single GIFs of gdk-pixbuf's own tests; MakeFiles adds each only if it is
// installed.
const char* kPixbufTests = "/usr/libexec/installed-tests/gdk-pixbuf";

// The Python helper is called two ways: "make dir" writes the pil_ files into dir, and "frames
// file out" dumps Pillow's RGBA of each frame to out.0, out.1 and so on.
std::string Script() { return std::string(QV_SOURCE_DIR) + "/tests/imaging/formats/gif_oracle.py"; }

// Every tool and the suite must be present; if any one is missing, the tests that ask this skip as
// a whole rather than run on part of the corpus.
bool HaveTools() {
  return giftest::HavePillow() && qvtest::HaveProgram("gifbuild") && qvtest::HaveProgram("giftext") &&
         qvtest::HaveProgram("convert") && qvtest::HaveProgram("gifsicle") &&
         qvtest::HaveInstalled(kSuite, "gdk-pixbuf-tests");
}

// Bundles what one ReadGIFStream call fills, so a caller can check the bitmap, the parameters, the
// refusal and the mask after the read.
struct Read {
  TIEBitmap bitmap;
  TIOParamsVals params{nullptr};
  qvtest::Progress progress;
  TIEMaskOut mask;
  // Set by the reader to the number of frames it counts in the file.
  int frames = 0;
};

// Reads frame index of bytes. The tests pass native true where they compare palette indices and
// false where they compare RGB colours against another decoder.
std::unique_ptr<Read> ReadFrame(const Bytes& bytes, int index, bool native) {
  auto r = std::make_unique<Read>();
  r->params.GifLZWDecoder = GIFLZWDecompress;
  r->params.GifImageIndex = index;
  r->params.NativePixelFormat = native;
  // Reads straight from the caller's buffer, so bytes must outlive the call, which it does here.
  TCustomMemoryStream s(bytes.data(), int64_t(bytes.size()));
  ReadGIFStream(s, r->bitmap, r->frames, false, r->mask, false, r->progress.rec, r->params);
  return r;
}

// Flattens the picture row by row into one index per pixel. An ie1g row packs eight pixels a byte,
// high bit first, so x = 10 is bit 7 - 2 = 5 of byte 1; every other format is read as one byte per
// pixel.
Bytes Indices(TIEBitmap& b) {
  Bytes out;
  for (int y = 0; y < b.Height(); ++y) {
    const uint8_t* row = b.ScanLine(y);
    for (int x = 0; x < b.Width(); ++x)
      out.push_back(b.PixelFormat() == ie1g ? (row[x >> 3] >> (7 - (x & 7))) & 1 : row[x]);
  }
  return out;
}

// The files the tools make, with the gif-test-suite's and gdk-pixbuf's own.
const char* kGifbuildSpec = R"(screen width 12
screen height 9
screen colors 4
screen background 2
screen map
	rgb 000 000 000 is 0
	rgb 255 000 000 is 1
	rgb 000 255 000 is 2
	rgb 000 000 255 is 3
end
comment
first comment
end
graphics control
	disposal mode 1
	delay 12
	transparent index 3
end
image
image left 2
image top 1
image interlaced
image bits 5 by 7
01230
12301
23012
30123
01230
12301
23333
graphics control
	disposal mode 3
	delay 4
end
image
image left 0
image top 0
image map
	rgb 010 020 030 is 0
	rgb 040 050 060 is 1
	rgb 070 080 090 is 2
	rgb 100 110 120 is 3
	rgb 130 140 150 is 4
	rgb 160 170 180 is 5
	rgb 190 200 210 is 6
	rgb 220 230 240 is 7
end
image bits 12 by 3
012345670123
765432107654
000000007777
comment
last comment
end
)";

// Builds the corpus in dir and returns the paths: gifbuild's spec, the helper's pil_ files, five
// ImageMagick pictures, a gifsicle merge, then the installed suite files. Each command must exit
// 0, but its path is recorded either way.
std::vector<std::string> MakeFiles(const std::string& dir) {
  std::vector<std::string> files;
  // Checks the command's status and records out even when the command failed.
  auto run = [&](const std::string& cmd, const std::string& out) {
    EXPECT_EQ(qvtest::RunCommand(cmd), 0) << cmd;
    files.push_back(out);
  };
  const std::string spec = dir + "/spec.txt";
  qvtest::WriteFileBytes(spec, Bytes(kGifbuildSpec, kGifbuildSpec + std::strlen(kGifbuildSpec)));
  run("gifbuild " + spec + " > " + dir + "/gifbuild.gif", dir + "/gifbuild.gif");
  // The helper writes its files with the pil_ prefix; the loop below picks them up by that prefix.
  EXPECT_EQ(qvtest::RunCommand("/usr/bin/python3 " + Script() + " make " + dir), 0);
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind("pil_", 0) == 0) files.push_back(e.path().string());
  run("convert -size 37x19 gradient:red-blue -colors 13 -interlace GIF " + dir + "/im_interlaced.gif",
      dir + "/im_interlaced.gif");
  run("convert -size 21x21 xc:none -fill red -draw 'circle 10,10 10,3' " + dir + "/im_transparent.gif",
      dir + "/im_transparent.gif");
  run("convert -size 19x13 pattern:checkerboard -monochrome " + dir + "/im_bw.gif", dir + "/im_bw.gif");
  run("convert -size 16x16 plasma:fractal -seed 3 -colors 256 " + dir + "/im_256.gif", dir + "/im_256.gif");
  run("convert -delay 5 -size 10x10 xc:red -size 6x4 xc:blue -page +2+3 -size 5x5 xc:green -page +4+1 -loop 0 " +
          dir + "/im_anim.gif",
      dir + "/im_anim.gif");
  // Must run after both inputs exist: it merges ImageMagick's and Pillow's animations with
  // "previous" disposal and a delay of 3.
  run("gifsicle --disposal previous -d 3 " + dir + "/im_anim.gif " + dir + "/pil_anim.gif -o " + dir +
          "/sicle_merge.gif",
      dir + "/sicle_merge.gif");
  for (const auto& e : fs::directory_iterator(kSuite))
    if (e.path().extension() == ".gif") files.push_back(e.path().string());
  for (const char* name : {"aero.gif", "1_partyanimsm2.gif", "test-animation.gif"})
    if (qvtest::HaveInstalled(std::string(kPixbufTests) + "/" + name, "gdk-pixbuf-tests"))
      files.push_back(std::string(kPixbufTests) + "/" + name);
  return files;
}

// Comparing the joined text lets giflib and our reader split the comment blocks differently and
// still agree.
std::string Joined(const std::vector<std::string>& parts) {
  std::string s;
  for (const auto& p : parts) s += p;
  return s;
}

// Compares every frame of every file against giflib: size, position, interlacing, indices,
// palette, delay, disposal, transparency and comments.
TEST(GifFilterOracle, EveryFrameReadsToGiflibsIndicesPaletteAndControls) {
  if (!HaveTools()) GTEST_SKIP() << "Pillow, giflib-tools, ImageMagick, gifsicle or gdk-pixbuf-tests missing";
  qvtest::TempDir dir;
  const std::vector<std::string> files = MakeFiles(dir.Path());
  int compared = 0;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const Bytes bytes = qvtest::ReadFileBytes(file);
    const giftest::LibFile lib = giftest::SlurpWithGiflib(bytes);
    // Files giflib cannot read, or reads with no frames, are left out of this comparison.
    if (!lib.ok || lib.frames.empty()) continue;  // damaged on purpose: the hostile tests take those
    bool allDecoded = true;
    for (const auto& f : lib.frames) allDecoded = allDecoded && !f.pixels.empty();
    // A file is skipped whole if giflib left any frame without pixels.
    if (!allDecoded) continue;
    for (size_t i = 0; i < lib.frames.size(); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      const giftest::LibFrame& g = lib.frames[i];
      auto r = ReadFrame(bytes, int(i), true);
      ASSERT_FALSE(r->progress.Aborted()) << r->progress.rec.Refusal;
      EXPECT_EQ(r->frames, int(lib.frames.size()));
      EXPECT_EQ(r->params.GifWinWidth, lib.width);
      EXPECT_EQ(r->params.GifWinHeight, lib.height);
      EXPECT_EQ(r->params.GifXPos, g.left);
      EXPECT_EQ(r->params.GifYPos, g.top);
      EXPECT_EQ(r->params.GifInterlaced, g.interlace);
      ASSERT_EQ(r->bitmap.Width(), g.width);
      ASSERT_EQ(r->bitmap.Height(), g.height);
      // A black-and-white frame is 1-bit: indices past its two entries are black.
      Bytes want = g.pixels;
      // The 1-bit reader keeps index 1 and shows every other index as 0, so giflib's index 3 is
      // expected as 0 here.
      if (r->bitmap.PixelFormat() == ie1g)
        for (uint8_t& p : want) p = p == 1 ? 1 : 0;
      EXPECT_EQ(Indices(r->bitmap), want);
      // A frame's local colour table wins; without one, the frame uses the file's global table.
      const Bytes& colors = g.colors.empty() ? lib.colors : g.colors;
      // Only the entries both tables hold are compared, so a shorter palette on either side does
      // not fail the test.
      for (size_t k = 0; k < colors.size() / 3 && k < r->params.Palette.size(); ++k)
        ASSERT_EQ(r->params.Palette[k], MakeRGB(colors[3 * k], colors[3 * k + 1], colors[3 * k + 2])) << "entry " << k;
      // A negative delay or disposal from giflib is compared as 0.
      EXPECT_EQ(r->params.GifDelay, std::max(g.delay, 0));
      EXPECT_EQ(r->params.GifDisposal, std::max(g.disposal, 0));
      // Any transparent index of 0 or more from giflib means transparency is on.
      EXPECT_EQ(r->params.GifTransparent, g.transparent >= 0);
      std::vector<std::string> ours;
      for (int k = 0; k < r->params.GifComments.Count(); ++k) ours.push_back(r->params.GifComments[k]);
      EXPECT_EQ(Joined(ours), Joined(lib.comments));
      ++compared;
    }
  }
  // Needs more than 60 compared frames, so a corpus that shrank through failed commands or skipped
  // files fails rather than passing on little.
  EXPECT_GT(compared, 60);
}

// Fields giftext prints for the one frame of a file.
std::string GiftextFields(const std::string& file) {
  std::string out;
  qvtest::RunCommand("giftext " + file, &out);
  std::istringstream in(out);
  std::string line, kept;
  for (const char* key : {"Disposal Mode", "Transparency on", "DelayTime", "Transparent Index", "Interlaced",
                          "Image Size", "Screen Size"}) {
    // The previous scan left the stream at its end; the flags must be cleared before seekg can
    // rewind it.
    in.clear();
    in.seekg(0);
    while (std::getline(in, line))
      if (line.find(key) != std::string::npos) kept += line.substr(line.find_first_not_of('\t')) + "\n";
  }
  return kept;
}

TEST(GifFilterOracle, WhatWeWriteDecodesInGiflibAndPillowAsWeHoldIt) {
  if (!HaveTools()) GTEST_SKIP() << "Pillow, giflib-tools, ImageMagick, gifsicle or gdk-pixbuf-tests missing";
  qvtest::TempDir dir;
  // The expected giftext text covers the first five keys only. With alpha, the transparent index
  // asked for is the last entry of a 2^bits table: 255 at 8 bits, 7 at 3.
  struct Case {
    const char* name;
    int bits;
    bool alpha, interlaced, oneBit;
    int disposal, delay;
    const char* giftext;
  } cases[] = {
      {"photo_8", 8, false, false, false, 2, 0,
       "Disposal Mode: 2\nTransparency on: no\nDelayTime: 0\nTransparent Index: -1\nImage is Non Interlaced.\n"},
      {"alpha_8", 8, true, true, false, 1, 25,
       "Disposal Mode: 1\nTransparency on: yes\nDelayTime: 25\nTransparent Index: 255\nImage is Interlaced.\n"},
      {"alpha_3", 3, true, false, false, 3, 7,
       "Disposal Mode: 3\nTransparency on: yes\nDelayTime: 7\nTransparent Index: 7\nImage is Non Interlaced.\n"},
      {"bw_1", 1, false, true, true, 0, 1,
       "Disposal Mode: 0\nTransparency on: no\nDelayTime: 1\nTransparent Index: -1\nImage is Interlaced.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TIEBitmap> b = qvtest::Gradient(33, 21);
    // The one-bit case writes an ie1g copy of the gradient instead of the colour picture.
    if (c.oneBit) {
      auto bw = std::make_unique<TIEBitmap>(33, 21, ie1g);
      bw->ConvertFrom(*b);
      b = std::move(bw);
    }
    // Alpha is 0 where (x + y) % 5 == 0, as at (0,0), (1,4) and (2,3); everywhere else it is 255.
    if (c.alpha)
      for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 33; ++x) b->AlphaChannel()->SetPixel8(x, y, (x + y) % 5 == 0 ? 0 : 255);
    TIOParamsVals p(nullptr);
    p.GifLZWEncoder = GIFLZWCompress;
    p.BitsPerSample = c.bits;
    p.GifInterlaced = c.interlaced;
    p.GifDisposal = uint8_t(c.disposal);
    p.GifDelay = c.delay;
    p.GifComments.Add("written by the filter");
    qvtest::Progress progress;
    TMemoryStream s;
    WriteGIFStream(s, *b, p, progress.rec);
    ASSERT_FALSE(progress.Aborted());
    const Bytes bytes = qvtest::StreamBytes(s);
    const std::string file = dir.File(std::string(c.name) + ".gif");
    qvtest::WriteFileBytes(file, bytes);

    // Read back as indices so giflib's pixels can be compared with ours index for index.
    auto ours = ReadFrame(bytes, 0, true);
    ASSERT_FALSE(ours->progress.Aborted()) << ours->progress.rec.Refusal;
    const giftest::LibFile lib = giftest::SlurpWithGiflib(bytes);
    ASSERT_TRUE(lib.ok);
    ASSERT_EQ(lib.frames.size(), 1u);
    EXPECT_EQ(lib.frames[0].pixels, Indices(ours->bitmap));
    ASSERT_EQ(lib.comments.size(), 1u);
    EXPECT_EQ(lib.comments[0], "written by the filter");
    // A prefix test, so the Image Size and Screen Size lines, which follow the first five keys,
    // are not checked.
    EXPECT_EQ(GiftextFields(file).substr(0, std::strlen(c.giftext)), c.giftext);

    // Pillow's RGBA of the file against our colours and mask.
    EXPECT_EQ(qvtest::RunCommand("/usr/bin/python3 " + Script() + " frames " + file + " " + file + ".pil"), 0);
    const Bytes pil = qvtest::ReadFileBytes(file + ".pil.0");
    // An 8-byte header, then 33 × 21 RGBA pixels: 8 + 2772 = 2780 bytes.
    ASSERT_EQ(pil.size(), 8u + 33 * 21 * 4);
    // Read again as colours, so the mask and the RGB values can be set beside Pillow's.
    auto rgb = ReadFrame(bytes, 0, false);
    for (int y = 0; y < 21; ++y)
      for (int x = 0; x < 33; ++x) {
        const uint8_t* q = &pil[8 + (size_t(y) * 33 + x) * 4];
        // With no mask, every pixel counts as opaque, 255.
        const int alpha = rgb->mask ? rgb->mask->GetPixel(x, y) : 255;
        ASSERT_EQ(q[3], alpha) << x << "," << y;
        // The colour under a transparent pixel is not compared.
        if (alpha == 0) continue;
        const TRGB c2 = rgb->bitmap.GetPixelAsRGB(x, y);
        ASSERT_EQ(MakeRGB(q[0], q[1], q[2]), c2) << x << "," << y;
      }
  }
}

// A full table whose encoder defers its Clear code: the codes that follow
// decode through the table as it stands, and gif2rgb shows the same colours.
TEST(GifFilterOracle, DeferredClearsReadAsGif2rgbShowsThem) {
  if (!qvtest::HaveProgram("gif2rgb")) GTEST_SKIP() << "giflib-tools missing";
  // A table filled by single codes, then codes of the full table (4095 and
  // roots) and, after a late Clear, a string of the new table: 4,100 pixels.
  std::vector<std::pair<int, int>> codes = {{4, 3}, {1, 3}};
  int next = 6, width = 3;
  // Each code adds one entry. The width grows when next reaches 1 << width, so to 4 at 8 and on to
  // 12 at 2048; at 4096 the cap keeps it at 12, and the loop stops with the table full.
  while (next < 4096) {
    codes.push_back({(next & 3) == 0 ? 2 : 1, width});
    ++next;
    if (next == (1 << width) && width < 12) ++width;
  }
  // With the table full and no Clear sent, these codes are decoded through the table as it stands,
  // entry 4095 included.
  for (int code : {4095, 1, 2, 3}) codes.push_back({code, 12});
  // The late Clear, still sent at width 12; after it the codes drop back to 3 bits.
  codes.push_back({4, 12});
  // After the Clear, 3 and 0 are roots, and 6 is the entry they just made: a string from the new
  // table.
  for (int code : {3, 0, 6}) codes.push_back({code, 3});
  codes.push_back({5, 3});
  // 50 × 82 is the 4,100 pixels the codes spell out.
  constexpr int kW = 50, kH = 82;
  giftest::GifBytes g;
  // Flag byte 0x81 marks a global colour table whose size field of 1 gives 2^(1+1) = 4 entries,
  // the twelve bytes written next.
  g.Raw({'G', 'I', 'F', '8', '9', 'a'}).Word(kW).Word(kH).Raw({0x81, 0, 0});
  for (int v : {0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 255}) g.Raw({v});
  g.Image(0, 0, kW, kH).Codes(2, codes).Trailer();
  qvtest::TempDir dir;
  qvtest::WriteFileBytes(dir.File("deferred.gif"), g.b);
  ASSERT_EQ(qvtest::RunCommand("gif2rgb -1 -o '" + dir.File("deferred.rgb") + "' '" + dir.File("deferred.gif") +
                               "' 2>/dev/null"),
            0);
  const Bytes rgb = qvtest::ReadFileBytes(dir.File("deferred.rgb"));
  // gif2rgb writes three bytes per pixel.
  ASSERT_EQ(rgb.size(), size_t(kW * kH * 3));
  auto r = ReadFrame(g.b, 0, false);
  ASSERT_FALSE(r->progress.Aborted()) << r->progress.rec.Refusal;
  // Mismatches are counted, not asserted one by one, so a wrong stretch reports once.
  int wrong = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const uint8_t* q = &rgb[3 * (size_t(y) * kW + size_t(x))];
      wrong += r->bitmap.GetPixelAsRGB(x, y) != MakeRGB(q[0], q[1], q[2]);
    }
  EXPECT_EQ(wrong, 0);
}

// Damaged LZW data as Pillow and gif2rgb take it, beside our verdict: a
// code size of 1 finds no agreement between them (refused here), one of 10
// Pillow reads as we do (giflib refuses it, gdk-pixbuf reads it), an end
// code right after a clear with codes left and a first code past the end code
// after a clear are refused by both, as here.
TEST(GifFilterOracle, DamagedCodeStreamsAgainstPillowAndGiflib) {
  if (!giftest::HavePillow() || !qvtest::HaveProgram("gif2rgb")) GTEST_SKIP() << "Pillow or giflib-tools missing";
  // Each case gives a minimum code size, the (code, width) pairs and what each reader is expected
  // to do. In the sound case, Clear 4 comes first; 0, 1 and 1 fill entries 6 and 7, so the width
  // rises to 4 before 0 and End 5, giving 0, 1, 1, 0.
  const struct {
    const char* name;
    int minimum;
    std::vector<std::pair<int, int>> codes;
    bool pillowReads, giflibReads, weRead;
  } cases[] = {
      {"code size 1", 1, {{2, 2}, {0, 2}, {1, 3}, {1, 3}, {0, 3}, {3, 3}}, true, true, false},
      {"code size 10", 10, {{1024, 11}, {0, 11}, {1, 11}, {1, 11}, {0, 11}, {1025, 11}}, true, false, true},
      {"end right after a clear, codes left", 2, {{4, 3}, {5, 3}, {0, 3}, {1, 3}, {1, 3}, {0, 4}, {5, 4}}, false, false,
       false},
      {"first code after a clear above the end", 2, {{4, 3}, {7, 3}, {0, 3}, {1, 3}, {1, 3}, {0, 4}, {5, 4}}, false,
       false, false},
      {"sound codes", 2, {{4, 3}, {0, 3}, {1, 3}, {1, 3}, {0, 4}, {5, 4}}, true, true, true},
  };
  qvtest::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    giftest::GifBytes g;
    g.Header(2, 2, 1).Image(0, 0, 2, 2).Codes(c.minimum, c.codes).Trailer();
    const std::string file = dir.File("case.gif");
    qvtest::WriteFileBytes(file, g.b);
    // Pillow counts as reading the file when the snippet's load exits with status 0.
    const bool pillow =
        giftest::RunPython("from PIL import Image\nim = Image.open('" + file + "')\nim.load()\n") == 0;
    const bool giflib =
        qvtest::RunCommand("gif2rgb -1 -o '" + dir.File("case.rgb") + "' '" + file + "' >/dev/null 2>&1") == 0;
    EXPECT_EQ(pillow, c.pillowReads);
    EXPECT_EQ(giflib, c.giflibReads);
    // Our verdict is whether the read aborted, judged by its progress record.
    auto r = ReadFrame(g.b, 0, true);
    EXPECT_EQ(!r->progress.Aborted(), c.weRead);
    if (c.weRead) {
      // Every case we accept must give the 2 × 2 picture 0, 1, 1, 0; at size 10, Clear is 1024 and
      // End 1025 around the same four roots.
      EXPECT_EQ(Indices(r->bitmap), (Bytes{0, 1, 1, 0}));
    }
  }
}

// gdk-pixbuf's max-codes.gif is coded at minimum code size 11; loaded by name
// through the input and output component, as the icon maker loads a picture,
// it gives the picture gdk-pixbuf's suite holds for it (the filter refused it
// as undecodable).
TEST(GifFilterOracle, GdkPixbufsFileCodedAtSize11LoadsThroughTheComponent) {
  const std::string gif = std::string(kSuite) + "/max-codes.gif";
  const std::string rgba = std::string(kSuite) + "/random-image.rgba";
  if (!qvtest::HaveInstalled(gif, "gdk-pixbuf-tests") || !qvtest::HaveInstalled(rgba, "gdk-pixbuf-tests"))
    GTEST_SKIP() << qvtest::kFileMissing << gif << " or " << rgba;
  // The 13 bytes of header and screen descriptor, a 48-byte colour table and the 10-byte image
  // descriptor come before the minimum code size.
  ASSERT_EQ(qvtest::ReadFileBytes(gif).at(13 + 48 + 10), 11) << "the minimum code size after the descriptor";
  qvtest::FilterSlotsScope slots;
  RegisterFormatFilters();
  qvtest::EnsureImageIO();
  TImageLibIO io{nullptr};
  // Loaded by file name, so format detection and the registered GIF filter both take part.
  io.LoadFile(gif);
  ASSERT_FALSE(io.Aborting()) << io.LastRefusal().Text();
  TIEBitmap& b = *io.IEBitmap();
  ASSERT_EQ(b.Width(), 100);
  ASSERT_EQ(b.Height(), 100);
  // The reference holds four bytes per pixel; only the RGB bytes are compared, the fourth is
  // skipped.
  const Bytes want = qvtest::ReadFileBytes(rgba);
  ASSERT_EQ(want.size(), size_t(100 * 100 * 4));
  int wrong = 0;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) {
      const uint8_t* q = &want[4 * size_t(y * 100 + x)];
      wrong += b.GetPixelAsRGB(x, y) != MakeRGB(q[0], q[1], q[2]);
    }
  EXPECT_EQ(wrong, 0);
}

TEST(GifFilterOracle, TablesThatFillUpReadLikeGiflib) {
  if (!HaveTools()) GTEST_SKIP() << "gdk-pixbuf-tests missing";
  // Files whose string tables reach their limit, with and without a Clear after it; each must give
  // giflib's indices for its first frame.
  for (const char* name : {"4095-codes.gif", "4095-codes-clear.gif", "255-codes.gif"}) {
    SCOPED_TRACE(name);
    const Bytes bytes = qvtest::ReadFileBytes(std::string(kSuite) + "/" + name);
    const giftest::LibFile lib = giftest::SlurpWithGiflib(bytes);
    ASSERT_TRUE(lib.ok);
    auto r = ReadFrame(bytes, 0, true);
    ASSERT_FALSE(r->progress.Aborted()) << r->progress.rec.Refusal;
    EXPECT_EQ(Indices(r->bitmap), lib.frames[0].pixels);
  }
}

}  // namespace
