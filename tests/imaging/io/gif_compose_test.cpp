// Composition of GIF frames by the input/output component on hand-made
// animations: the canvas of the logical screen, disposal to background and to
// previous, a frame index past the end, progress, the background colour, and
// screens too large to hold.
#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "imaging/core/ie_bitmap.h"
#include "imaging/formats/format_filters.h"
#include "imaging/formats/gif_filter.h"
#include "imaging/io/ie_filters.h"
#include "imaging/io/image_lib_io.h"
#include "imaging/io/io_params.h"
#include "platform/rtl/exceptions.h"
#include "tests/imaging/formats/gif_bytes.h"
#include "tests/imaging/io/io_test_support.h"
#include "tests/support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using giftest::Control;
using giftest::GifBytes;
using giftest::HeaderWith;
using giftest::Pixels;

// Black, red, green, blue; background entry 3 (blue).
const Bytes kTable = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};

struct Frame {
  int x, y, w, h, disposal, transparent;
  uint8_t index;
};

Bytes Animation(int screenW, int screenH, const std::vector<Frame>& frames) {
  GifBytes g = HeaderWith(screenW, screenH, kTable, 3);
  for (const Frame& f : frames) {
    Control(g, f.disposal, 5, f.transparent).Image(f.x, f.y, f.w, f.h);
    Bytes px(size_t(f.w) * f.h, f.index);
    if (f.transparent >= 0) px[0] = uint8_t(f.transparent);  // the top left pixel is see-through
    Pixels(g, 2, px, f.w, f.h);
  }
  return g.Trailer().b;
}

class GifCompose : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterFormatFilters();
    qvtest::EnsureImageIO();
    io.OnProgress = [this](TObject*, int per) { events.push_back("p" + std::to_string(per)); };
    io.OnFinishWork = [this](TObject*) { events.push_back("finish"); };
  }
  int Load(const Bytes& bytes, int index) {
    io.Params().GifImageIndex = index;
    events.clear();
    TCustomMemoryStream s(bytes.data(), int64_t(bytes.size()));
    return io.LoadGIFStream(s);
  }
  // "r", "g", "b", "k" for a seen pixel, "." for alpha 0.
  std::string Row(int y) {
    TIEBitmap& b = *io.IEBitmap();
    std::string s;
    for (int x = 0; x < b.Width(); ++x) {
      if (b.HasAlphaChannel() && b.GetAlpha(x, y) == 0) {
        s += '.';
        continue;
      }
      const TRGB c = b.GetPixelAsRGB(x, y);
      s += c.r ? 'r' : c.g ? 'g' : c.b ? 'b' : 'k';
    }
    return s;
  }
  qvtest::FilterSlotsScope slots;
  TImageLibIO io{nullptr};
  std::vector<std::string> events;
};

// A one-frame stream's frame lies on its logical screen as an animation's
// first frame does (gdk-pixbuf's suite, Pillow and ImageMagick agree); one
// that fills its screen from the top left is the picture in its own format.
TEST_F(GifCompose, AOneFrameStreamLiesOnItsScreen) {
  const Bytes inside = Animation(6, 4, {{2, 1, 3, 2, 0, -1, 1}});
  EXPECT_EQ(Load(inside, 0), 1);
  ASSERT_FALSE(io.Aborting());
  ASSERT_EQ(io.IEBitmap()->Width(), 6);
  ASSERT_EQ(io.IEBitmap()->Height(), 4);
  EXPECT_EQ(Row(0), "......");
  EXPECT_EQ(Row(1), "..rrr.");
  EXPECT_EQ(Row(2), "..rrr.");
  EXPECT_EQ(Row(3), "......");
  EXPECT_EQ(io.Params().GifXPos, 0);

  io.Params().NativePixelFormat = true;
  const Bytes filling = Animation(3, 2, {{0, 0, 3, 2, 0, -1, 2}});
  EXPECT_EQ(Load(filling, 0), 1);
  EXPECT_EQ(io.IEBitmap()->PixelFormat(), ie8p);
  EXPECT_FALSE(io.IEBitmap()->HasAlphaChannel());
  EXPECT_EQ(Row(1), "ggg");
  io.Params().NativePixelFormat = false;
}

TEST_F(GifCompose, DisposalsAndPositionsBuildEachFrame) {
  const Bytes anim = Animation(5, 2, {{0, 0, 2, 2, 1, -1, 1},   // red, kept
                                      {1, 0, 2, 1, 2, -1, 2},   // green, then cleared
                                      {3, 0, 2, 2, 3, 0, 2},    // green with a hole, then restored
                                      {2, 1, 3, 1, 0, -1, 0}}); // black
  struct Case {
    int index;
    std::vector<std::string> rows;
  } cases[] = {
      {0, {"rr...", "rr..."}},
      {1, {"rgg..", "rr..."}},
      {2, {"r...g", "rr.gg"}},
      {3, {"r....", "rrkkk"}},
      {9, {"r....", "rrkkk"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(Load(anim, c.index), 4);
    ASSERT_FALSE(io.Aborting());
    EXPECT_EQ(Row(0), c.rows[0]);
    EXPECT_EQ(Row(1), c.rows[1]);
    EXPECT_EQ(io.Params().GifImageIndex, c.index);
    EXPECT_EQ(io.Params().GifXPos, 0);
    EXPECT_EQ(io.Params().GifDisposal, 2);
  }
  // Where a cleared area shows, its colour is the background's.
  Load(anim, 1);
  EXPECT_EQ(io.IEBitmap()->GetPixelAsRGB(4, 0), MakeRGB(0, 0, 255));
}

TEST_F(GifCompose, RestoreToPreviousOnTheFirstFrameKeepsIt) {
  const Bytes anim = Animation(3, 1, {{0, 0, 3, 1, 3, -1, 1}, {1, 0, 1, 1, 3, -1, 2}, {2, 0, 1, 1, 0, -1, 0}});
  Load(anim, 1);
  EXPECT_EQ(Row(0), "rgr");
  Load(anim, 2);
  EXPECT_EQ(Row(0), "rrk") << "the second frame's pixel restored";
}

TEST_F(GifCompose, ProgressComesFromTheLoopThenTheFinish) {
  const Bytes anim = Animation(2, 2, {{0, 0, 2, 2, 0, -1, 1}, {0, 0, 1, 1, 0, -1, 2}, {0, 0, 1, 1, 0, -1, 3},
                                      {0, 0, 1, 1, 0, -1, 0}});
  Load(anim, 3);
  EXPECT_EQ(events, (std::vector<std::string>{"p0", "p25", "p50", "p75", "p100", "finish"}));
  Load(anim, 0);
  EXPECT_EQ(events, (std::vector<std::string>{"p0", "p30", "p70", "p100", "p0", "p100", "finish"}));
}

TEST_F(GifCompose, TransparentFileGivesItsTransparentColourAsBackground) {
  const Bytes anim = Animation(2, 1, {{0, 0, 2, 1, 0, 1, 2}, {0, 0, 1, 1, 0, -1, 2}});
  Load(anim, 0);
  EXPECT_EQ(io.GetBackground(), 0x0000FFu) << "red, the transparent entry";
  const Bytes plain = Animation(2, 1, {{0, 0, 2, 1, 0, -1, 2}, {0, 0, 1, 1, 0, -1, 2}});
  Load(plain, 0);
  EXPECT_EQ(io.GetBackground(), 0xFF0000u) << "blue, the background entry";
}

// The canvas is the larger of the screen and the frame, not the frame's far
// edge: a 2 x 2 frame at (1, 0) on a 2 x 1 screen grows the canvas to 2 x 2,
// and its column past that is cut off. The rows it adds are transparent.
TEST_F(GifCompose, AFrameLargerThanTheScreenGrowsTheCanvasTransparent) {
  const Bytes anim = Animation(2, 1, {{0, 0, 1, 1, 1, -1, 1}, {1, 0, 2, 2, 0, -1, 2}});
  Load(anim, 1);
  ASSERT_FALSE(io.Aborting());
  EXPECT_EQ(Row(0), "rg");
  EXPECT_EQ(Row(1), ".g");
}

TEST_F(GifCompose, AScreenTooLargeToHoldAbortsAndKeepsTheBitmap) {
  io.IEBitmap()->Allocate(3, 3, ie24RGB);
  const Bytes anim = Animation(65535, 65535, {{0, 0, 1, 1, 0, -1, 1}, {5, 5, 1, 1, 0, -1, 2}});
  EXPECT_EQ(Load(anim, 1), 2);
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(io.IEBitmap()->Width(), 3);
}

TEST_F(GifCompose, ABrokenLaterFrameKeepsTheFramesBeforeIt) {
  Bytes anim = Animation(2, 1, {{0, 0, 2, 1, 0, -1, 1}, {0, 0, 1, 1, 0, -1, 2}});
  // The second frame's code size becomes 12: nothing of it can be decoded.
  const size_t second = anim.size() - 1 - 5;
  anim[second] = 12;
  Load(anim, 1);
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(Row(0), "rr");
}

// A long animation: frames at moving places, each disposal in turn, some
// with a see-through pixel, some wholly see-through.
Bytes LongAnimation(int count) {
  std::vector<Frame> frames;
  for (int i = 0; i < count; ++i)
    frames.push_back({i % 7, (i / 7) % 5, 2 + i % 4, 1 + i % 3, i % 4, i % 5 == 0 ? 0 : -1, uint8_t(i % 4)});
  return Animation(9, 7, frames);
}

// The composed picture and what the parameters say of it, as one text.
std::string Shown(TImageLibIO& io) {
  TIEBitmap& b = *io.IEBitmap();
  std::string s = std::to_string(b.Width()) + "x" + std::to_string(b.Height()) + " format " +
                  std::to_string(int(b.PixelFormat())) + "\n";
  for (int y = 0; y < b.Height(); ++y) {
    for (int x = 0; x < b.Width(); ++x) {
      const TRGB c = b.GetPixelAsRGB(x, y);
      s += std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," +
           std::to_string(b.HasAlphaChannel() ? b.GetAlpha(x, y) : 255) + " ";
    }
    s += "\n";
  }
  const TIOParamsVals& p = io.Params();
  s += "count " + std::to_string(p.GifImageCount) + " index " + std::to_string(p.GifImageIndex) + " delay " +
       std::to_string(p.GifDelay) + " transparent " + std::to_string(p.GifTransparent) + " disposal " +
       std::to_string(p.GifDisposal) + " size " + std::to_string(p.Width) + "x" + std::to_string(p.Height) +
       " screen " + std::to_string(p.GifWinWidth) + "x" + std::to_string(p.GifWinHeight) + " aborted " +
       std::to_string(io.Aborting());
  return s;
}

std::string ShownAlone(const Bytes& bytes, int index) {
  TImageLibIO alone(nullptr);
  alone.Params().GifImageIndex = index;
  TCustomMemoryStream s(bytes.data(), int64_t(bytes.size()));
  alone.LoadGIFStream(s);
  return Shown(alone);
}

// A read goes on from the frame the last read composed when the stream is the
// same; whatever came before, the frame is the one a read from the start gives.
TEST_F(GifCompose, AFrameIsTheSameAloneAndAfterOtherFrames) {
  const Bytes anim = LongAnimation(260);
  std::vector<int> everyFrame;
  for (int i = 0; i < 250; ++i) everyFrame.push_back(i);
  struct Case {
    const char* name;
    std::vector<int> before;
    int index;
  } cases[] = {
      {"after the frame before", {249}, 250},
      {"after every frame before it, one by one", everyFrame, 250},
      {"after the first", {0}, 250},
      {"after a later frame", {255}, 250},
      {"again", {250}, 250},
      {"the last after the last", {259}, 259},
      {"past the last after the last", {259}, 400},
      {"the first after a later one", {250}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TImageLibIO reader(nullptr);
    for (int i : c.before) {
      reader.Params().GifImageIndex = i;
      TCustomMemoryStream s(anim.data(), int64_t(anim.size()));
      ASSERT_EQ(reader.LoadGIFStream(s), 260);
    }
    reader.Params().GifImageIndex = c.index;
    TCustomMemoryStream s(anim.data(), int64_t(anim.size()));
    EXPECT_EQ(reader.LoadGIFStream(s), 260);
    EXPECT_EQ(Shown(reader), ShownAlone(anim, c.index));
  }
}

// The loop reports each frame it reads: a read in turn reads one frame, a read
// from the start every frame up to the one asked for.
TEST_F(GifCompose, AReadInTurnReadsOneFrame) {
  const Bytes anim = LongAnimation(40);
  Load(anim, 30);
  EXPECT_EQ(events.size(), 31u + 2u);
  Load(anim, 31);
  EXPECT_EQ(events, (std::vector<std::string>{"p77", "p100", "finish"}));
  Load(anim, 31);
  EXPECT_EQ(events, (std::vector<std::string>{"p100", "finish"})) << "the same frame again reads none";
  Load(anim, 3);
  EXPECT_EQ(events.size(), 4u + 2u) << "an earlier frame starts again from the first";
}

// What was composed from one stream is not taken for another: a stream of
// other frames, the same frames at another length, or another pixel format.
TEST_F(GifCompose, AnotherStreamStartsAgainFromItsFirstFrame) {
  const Bytes anim = LongAnimation(40);
  Bytes recoloured = anim;
  // Black becomes grey in the global table: the same blocks, other colours.
  recoloured[13] = recoloured[14] = recoloured[15] = 0x80;
  Bytes longer = LongAnimation(41);
  struct Case {
    const char* name;
    const Bytes* next;
    bool native;
  } cases[] = {{"other colours", &recoloured, false}, {"more frames", &longer, false}, {"native", &anim, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TImageLibIO reader(nullptr);
    reader.Params().GifImageIndex = 20;
    TCustomMemoryStream first(anim.data(), int64_t(anim.size()));
    reader.LoadGIFStream(first);
    reader.Params().GifImageIndex = 30;
    reader.Params().NativePixelFormat = c.native;
    TCustomMemoryStream next(c.next->data(), int64_t(c.next->size()));
    reader.LoadGIFStream(next);
    TImageLibIO alone(nullptr);
    alone.Params().GifImageIndex = 30;
    alone.Params().NativePixelFormat = c.native;
    TCustomMemoryStream again(c.next->data(), int64_t(c.next->size()));
    alone.LoadGIFStream(again);
    EXPECT_EQ(Shown(reader), Shown(alone));
  }
}

// Two files of one length, header and later frames, whose first frames lie
// apart: frame 2 of the second, read after frame 1 of the first, is drawn on
// its own first frame (the samples spread over the streams miss the place).
TEST_F(GifCompose, AFileDifferingOnlyInAnEarlierFrameStartsAgain) {
  std::vector<Frame> frames = {{0, 0, 3, 3, 1, -1, 1}, {6, 0, 2, 2, 1, -1, 2}, {6, 4, 2, 2, 1, -1, 3}};
  for (int i = 0; i < 150; ++i) frames.push_back({8, 6, 1, 1, 1, -1, 0});
  const Bytes a = Animation(9, 7, frames);
  // Long enough to be known by 64 samples of 16 bytes, the second of which
  // starts past the first frame's descriptor.
  ASSERT_GT((a.size() - 16) / 63, 40u);
  // The first image descriptor follows the header, table and control block.
  ASSERT_EQ(a[33], 0x2C);
  Bytes b = a;
  b[34] = 2;  // frame 0 two pixels to the right
  TImageLibIO reader(nullptr);
  reader.Params().GifImageIndex = 1;
  TCustomMemoryStream first(a.data(), int64_t(a.size()));
  reader.LoadGIFStream(first);
  reader.Params().GifImageIndex = 2;
  TCustomMemoryStream next(b.data(), int64_t(b.size()));
  reader.LoadGIFStream(next);
  EXPECT_EQ(Shown(reader), ShownAlone(b, 2));
  EXPECT_NE(ShownAlone(a, 2), ShownAlone(b, 2));
}

// The library's LZW codec is reached through the defaults that new parameter
// sets copy: left empty, a read decodes nothing and fails, and a write stops
// after the headers; replaced, the replacement does the work.
TEST_F(GifCompose, TheLibraryCodecCanBeLeftOutOrReplaced) {
  TIEBitmap picture(3, 2, ie24RGB);
  picture.Fill(0x0000FF);
  picture.SetPixelRGB(1, 1, MakeRGB(0, 255, 0));
  auto save = [&](TImageLibIO& w) {
    w.AttachBitmap(&picture);
    TMemoryStream out;
    w.SaveGIFStream(out);
    return qvtest::StreamBytes(out);
  };
  auto load = [](TImageLibIO& r, const Bytes& bytes) {
    TCustomMemoryStream s(bytes.data(), int64_t(bytes.size()));
    return r.LoadGIFStream(s);
  };
  const Bytes whole = Animation(3, 1, {{0, 0, 3, 1, 0, -1, 1}});

  IEFilters().DefaultGIFLZWDecoder = nullptr;
  IEFilters().DefaultGIFLZWEncoder = nullptr;
  {
    TImageLibIO r(nullptr);
    load(r, whole);
    EXPECT_TRUE(r.Aborting()) << "no decoder: the frame is not read";
    TImageLibIO w(nullptr);
    const Bytes written = save(w);
    EXPECT_TRUE(w.Aborting()) << "no encoder: the write fails";
    ASSERT_FALSE(written.empty());
    EXPECT_NE(written.back(), 0x3B) << "no trailer after the headers";
  }

  int decoded = 0, encoded = 0;
  IEFilters().DefaultGIFLZWDecoder = [&](TStream& st, int h, int w, uint8_t* indices, bool interlaced) {
    ++decoded;
    GIFLZWDecompress(st, h, w, indices, interlaced);
  };
  IEFilters().DefaultGIFLZWEncoder = [&](TStream& st, int h, int w, int bits, const uint8_t* indices,
                                         bool interlaced) {
    ++encoded;
    GIFLZWCompress(st, h, w, bits, indices, interlaced);
  };
  TImageLibIO w(nullptr);
  const Bytes written = save(w);
  EXPECT_FALSE(w.Aborting());
  EXPECT_EQ(encoded, 1);
  TImageLibIO r(nullptr);
  EXPECT_EQ(load(r, written), 1);
  EXPECT_FALSE(r.Aborting());
  EXPECT_EQ(decoded, 1);
  EXPECT_EQ(r.IEBitmap()->GetPixelAsRGB(1, 1), MakeRGB(0, 255, 0));
  EXPECT_EQ(r.IEBitmap()->GetPixelAsRGB(2, 0), MakeRGB(255, 0, 0));
  // A parameter set left without a decoder falls back to the default.
  r.Params().GifLZWDecoder = nullptr;
  load(r, whole);
  EXPECT_FALSE(r.Aborting());
  EXPECT_EQ(decoded, 2);
  // A replacement that throws fails the read; nothing reaches the caller.
  IEFilters().DefaultGIFLZWDecoder = [](TStream&, int, int, uint8_t*, bool) { throw EStreamError("codec failed"); };
  TImageLibIO failing(nullptr);
  EXPECT_NO_THROW(load(failing, whole));
  EXPECT_TRUE(failing.Aborting());
}

// A comment extension of n bytes of text.
void Comment(GifBytes& g, int n) {
  g.Raw({0x21, 0xFE});
  for (; n > 0; n -= 255) {
    const int part = std::min(n, 255);
    g.Raw({part});
    for (int i = 0; i < part; ++i) g.Raw({'c'});
  }
  g.Raw({0});
}

// Two files of one length that are the same up to the end of frame 1 and lie
// apart only in a few bytes after it, between the samples spread over the
// streams: there frame 2 of the second starts five bytes later and lies
// elsewhere. Frame 2 of the second, read after frame 1 of the first, is its own
// (the places of the later frames are not the first file's).
TEST_F(GifCompose, AFileDifferingOnlyInALaterFrameStartsAgain) {
  const auto make = [](int padding, bool other) {
    GifBytes g = HeaderWith(9, 7, kTable, 3);
    Comment(g, padding);
    Control(g, 1, 5, -1).Image(0, 0, 3, 3);
    Pixels(g, 2, Bytes(9, 1), 3, 3);
    Control(g, 1, 5, -1).Image(6, 0, 2, 2);
    Pixels(g, 2, Bytes(4, 2), 2, 2);
    Comment(g, other ? 6 : 1);
    Control(g, 1, 5, -1).Image(other ? 0 : 6, 4, 2, 2);
    Pixels(g, 2, Bytes(4, 3), 2, 2);
    Comment(g, other ? 1 : 6);
    for (int i = 0; i < 300; ++i) {
      Control(g, 1, 5, -1).Image(8, 6, 1, 1);
      Pixels(g, 2, Bytes(1, 0), 1, 1);
    }
    return g.Trailer().b;
  };
  // A padding before the first frame that puts every difference between two
  // of the 64 samples of 16 bytes.
  Bytes a, b;
  bool apart = false;
  for (int padding = 1; padding < 200 && !apart; ++padding) {
    a = make(padding, false);
    b = make(padding, true);
    ASSERT_EQ(a.size(), b.size());
    size_t first = 0, last = a.size();
    while (first < a.size() && a[first] == b[first]) ++first;
    while (last > first && a[last - 1] == b[last - 1]) --last;
    apart = true;
    for (size_t i = 0; i < 64; ++i) {
      const size_t at = (a.size() - 16) * i / 63;
      if (at < last && at + 16 > first) apart = false;
    }
  }
  ASSERT_TRUE(apart);
  TImageLibIO reader(nullptr);
  reader.Params().GifImageIndex = 1;
  TCustomMemoryStream first(a.data(), int64_t(a.size()));
  reader.LoadGIFStream(first);
  reader.Params().GifImageIndex = 2;
  TCustomMemoryStream next(b.data(), int64_t(b.size()));
  EXPECT_EQ(reader.LoadGIFStream(next), 303);
  EXPECT_EQ(Shown(reader), ShownAlone(b, 2));
  EXPECT_NE(ShownAlone(a, 2), ShownAlone(b, 2));
}

// Files go the same way as memory: the first read takes the file into memory
// once, later ones read the frames they need from the file.
TEST_F(GifCompose, FramesOfAFileReadInTurnEqualEachReadAlone) {
  const Bytes anim = LongAnimation(30);
  qvtest::TempDir dir;
  const std::string name = dir.File("long.gif");
  qvtest::WriteFileBytes(name, anim);
  TImageLibIO reader(nullptr);
  for (int i : {3, 4, 5, 17, 29, 2}) {
    SCOPED_TRACE(i);
    reader.Params().GifImageIndex = i;
    EXPECT_EQ(reader.LoadGIFFile(name), 30);
    EXPECT_EQ(Shown(reader), ShownAlone(anim, i));
  }
}

// The thread's processor time of a step, the least of three runs: what a
// read costs, whatever else the machine runs meanwhile.
template <class Step> double LeastThreadSeconds(Step step) {
  double least = 1e30;
  for (int run = 0; run < 3; ++run) {
    timespec a{}, b{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
    step();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
    least = std::min(least, double(b.tv_sec - a.tv_sec) + double(b.tv_nsec - a.tv_nsec) * 1e-9);
  }
  return least;
}

// An animation of one-pixel frames, each behind its own comments.
Bytes CommentedFrames(int frames, int comments) {
  GifBytes g = HeaderWith(2, 2, kTable, 3);
  for (int i = 0; i < frames; ++i) {
    for (int k = 0; k < comments; ++k) {
      const std::string text = std::to_string(i) + "/" + std::to_string(k);
      g.Raw({0x21, 0xFE, int(text.size())});
      for (char c : text) g.Raw({c});
      g.Raw({0});
    }
    Control(g, 1, 5, -1).Image(i % 2, 0, 1, 1);
    Pixels(g, 2, Bytes(1, uint8_t(1 + i % 3)), 1, 1);
  }
  return g.Trailer().b;
}

std::vector<std::string> CommentsOf(const TIOParamsVals& params) {
  std::vector<std::string> out;
  for (int i = 0; i < params.GifComments.Count(); ++i) out.push_back(params.GifComments[i]);
  return out;
}

// Reading a late frame copies the stream's comments once, not once a frame
// before it: the last of 1,000 frames behind 10 comments each costs about what
// the last of 10 frames behind 1,000 comments each does, the same comments
// (each frame read copied all 10,000: 400 frames behind 100 comments each
// took 16 s). The read reports every comment of the stream, in order, from the
// start and read in turn alike.
TEST_F(GifCompose, ALateFrameCostsItsCommentsOnce) {
  constexpr int kFrames = 1000, kComments = 10;
  const Bytes commented = CommentedFrames(kFrames, kComments), twin = CommentedFrames(kComments, kFrames);
  std::vector<std::string> all;
  for (int i = 0; i < kFrames; ++i)
    for (int k = 0; k < kComments; ++k) all.push_back(std::to_string(i) + "/" + std::to_string(k));
  auto lastFrame = [](const Bytes& bytes, int frames) {
    TImageLibIO reader(nullptr);
    reader.Params().GifImageIndex = frames - 1;
    TCustomMemoryStream s(bytes.data(), int64_t(bytes.size()));
    EXPECT_EQ(reader.LoadGIFStream(s), frames);
    EXPECT_FALSE(reader.Aborting());
    return CommentsOf(reader.Params());
  };
  EXPECT_EQ(lastFrame(commented, kFrames), all);
  const double many = LeastThreadSeconds([&] { lastFrame(commented, kFrames); });
  const double few = LeastThreadSeconds([&] { lastFrame(twin, kComments); });
  EXPECT_LE(many, 6 * few) << "the last of the twin's 10 frames took " << few << " s";

  // Read in turn, each read goes on from the last and reports them all.
  for (int index : {0, 1, 2, 700, kFrames - 1}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(Load(commented, index), kFrames);
    EXPECT_EQ(CommentsOf(io.Params()), all);
  }
}

}  // namespace
