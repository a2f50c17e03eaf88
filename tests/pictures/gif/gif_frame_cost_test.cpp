// What a GIF frame costs: the pixels its codes give, not the size its image
// descriptor claims. A frame cut short holds only what its codes gave and
// still reads, draws and writes as the file says: those pixels, and the fill
// (the transparent index of a transparent frame, else 0) for the rest.
#include <gtest/gtest.h>

#include "allocation_count.h"
#include "gif_test_util.h"
#include "pictures/gif/gif_painter.h"
#include "platform/graphics/graphics_canvas.h"
#include "tests/pictures/gif/no_wait_gif_clock.h"

using namespace giftest;

namespace {

// No time passes: an animation played inside Draw runs through at once.
class GifFrameCost : public ::testing::Test {
protected:
  void SetUp() override { SetGIFClock(&clock); }
  void TearDown() override { SetGIFClock(nullptr); }
  TNoWaitClock clock;
};

// A looping animation on a screen of the given size whose frames (each with a
// control block) claim width x height pixels and are each coded by a clear
// code and an end code: they give no pixel at all.
std::vector<uint8_t> ClaimingAnimation(int screenW, int screenH, int frameW, int frameH, int frames) {
  GifBytes g;
  g.Header(screenW, screenH, 1);
  g.Raw({0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0});
  for (int i = 0; i < frames; ++i) {
    g.Raw({0x21, 0xF9, 4, 0, 10, 0, 0, 0});
    g.Image(0, 0, frameW, frameH).Codes(2, {{4, 3}, {5, 3}});
  }
  return g.Trailer().b;
}

struct TDrawCost {
  TAllocationCount allocated;
  int64_t painted = 0;  // pixels of the bitmap the animation was painted on
};

// Loads the file and draws it at 16 x 16, or at the size given (the animation
// played inside the draw), counting what that allocates.
TDrawCost LoadAndDraw(const std::vector<uint8_t>& file, TBitmap& target, int width = 16, int height = 16) {
  TDrawCost cost;
  target.SetPixelFormat(pf24bit);
  target.SetSize(width, height);
  target.Canvas()->Brush()->SetColor(TColor(0x00FF00));
  target.Canvas()->FillRect(TRect{0, 0, width, height});
  TCountAllocations counting(cost.allocated);
  TGIFImage image;
  LoadFromBytes(image, file);
  image.SetDrawFlags(dfAnimated | dfMasked);
  image.OnPaintStart = [&](TObject* sender) {
    const TRect& r = static_cast<TGIFPainter*>(sender)->TargetRect();
    cost.painted = int64_t{r.right - r.left} * (r.bottom - r.top);
  };
  image.Draw(target.Canvas(), TRect{0, 0, width, height});
  return cost;
}

// Frames that claim millions of pixels and give none, against their twin whose
// frames claim one pixel each, on the same screen: loaded and drawn at 16 x 16
// both allocate about the same, and both are painted at 16 x 16. The claimed
// frames were each allocated whole when read, rendered whole when drawn, and
// counted whole in choosing the size to paint at (a file of 83 bytes took 25 MB
// of the heap and 4 million pixels to paint on).
// What they show is the fill: the screen's first colour, black, over all of it.
TEST_F(GifFrameCost, FramesClaimingMoreThanTheirCodesGiveCostWhatTheyHold) {
  const struct {
    int width, height, frames;
  } shapes[] = {{2048, 2048, 2}, {4096, 8192, 2}, {11585, 11585, 8}};
  for (const auto& s : shapes) {
    SCOPED_TRACE(std::to_string(s.width) + " x " + std::to_string(s.height) + ", " + std::to_string(s.frames) +
                 " frames");
    const auto claiming = ClaimingAnimation(s.width, s.height, s.width, s.height, s.frames);
    const auto twin = ClaimingAnimation(s.width, s.height, 1, 1, s.frames);
    ASSERT_EQ(claiming.size(), twin.size());
    TBitmap claimingTarget, twinTarget;
    const TDrawCost c = LoadAndDraw(claiming, claimingTarget);
    const TDrawCost t = LoadAndDraw(twin, twinTarget);
    // The claimed frames cover the target and are drawn there; the twin's are
    // too small to reach a pixel of it. (The sanitizers' operator new counts nothing.)
    if (!QV_TEST_ADDRESS_SANITIZED) {
      EXPECT_LE(c.allocated.bytes, 2 * t.allocated.bytes) << "the twin allocated " << t.allocated.bytes;
      EXPECT_LE(c.allocated.count, 3 * t.allocated.count) << "the twin allocated " << t.allocated.count << " times";
    }
    EXPECT_EQ(c.painted, 16 * 16);
    EXPECT_EQ(t.painted, 16 * 16);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) ASSERT_EQ(claimingTarget.Canvas()->Pixels(x, y), TColor(0)) << x << "," << y;
  }
}

// Literal codes at a code size of 8 (9-bit codes, a clear code before the
// table would widen them): each code gives the one pixel it names.
std::vector<std::pair<int, int>> LiteralCodes(const std::vector<uint8_t>& pixels) {
  std::vector<std::pair<int, int>> codes;
  for (size_t i = 0; i < pixels.size(); ++i) {
    if (i % 200 == 0) codes.push_back({256, 9});
    codes.push_back({pixels[i], 9});
  }
  if (codes.empty()) codes.push_back({256, 9});
  codes.push_back({257, 9});
  return codes;
}

// The rows of an interlaced frame in the order they are coded.
std::vector<int> CodedRows(int height, bool interlaced) {
  std::vector<int> rows;
  if (!interlaced) {
    for (int y = 0; y < height; ++y) rows.push_back(y);
    return rows;
  }
  const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass)
    for (int y = start[pass]; y < height; y += step[pass]) rows.push_back(y);
  return rows;
}

// Every pixel of a frame as the file says: the n coded pixels where the codes
// put them, the fill everywhere else.
std::vector<uint8_t> Expected(const std::vector<uint8_t>& coded, int w, int h, bool interlaced, uint8_t fill) {
  std::vector<uint8_t> out(size_t(w) * h, fill);
  const std::vector<int> rows = CodedRows(h, interlaced);
  for (size_t i = 0; i < coded.size(); ++i) out[size_t(rows[i / w]) * w + i % w] = coded[i];
  return out;
}

constexpr int kCutW = 400, kCutH = 300;

// A frame of 400 x 300 on a screen of that size, whose codes give the first
// pixels (as the codes order them) and stop; opaque, or transparent with
// index 9.
std::vector<uint8_t> CutShortFrame(const std::vector<uint8_t>& coded, bool interlaced, bool transparent) {
  GifBytes g;
  g.Header(kCutW, kCutH, 8);
  if (transparent) g.Raw({0x21, 0xF9, 4, 1, 0, 0, 9, 0});
  g.Image(0, 0, kCutW, kCutH, interlaced ? 0x40 : 0).Codes(8, LiteralCodes(coded));
  return g.Trailer().b;
}

// The colour of a pixel of a 24-bit bitmap.
TColor At(TBitmap& bitmap, int x, int y) {
  const auto* p = static_cast<const uint8_t*>(bitmap.ScanLine(y)) + 3 * x;
  return TColor(p[2] | p[1] << 8 | p[0] << 16);
}

// A frame whose codes stop short holds what they gave (it costs no more than
// twice that to load) and keeps it so: it reads pixel by pixel, draws (at its
// own size, enlarged, tiled, masked or not), sorts its colours and writes (as
// it was read: what its codes gave) as the file says, without being laid out
// whole.
// Each case stops before half the frame: in no row, in the first, in a later
// one, and at a row's end; interlaced and not; opaque and transparent (index
// 9, which the codes use too). It was laid out whole when read.
TEST_F(GifFrameCost, AFrameCutShortHoldsWhatItsCodesGaveAndShowsTheFill) {
  const int w = kCutW, h = kCutH;
  const struct {
    const char* name;
    int coded;
    bool interlaced, transparent;
  } cases[] = {{"no pixel", 0, false, false},
               {"part of a row", 7, false, true},
               {"rows and a part", 3 * w + 11, false, false},
               {"rows and a part, interlaced", 9 * w + 5, true, true},
               {"whole rows, interlaced", 12 * w, true, false},
               {"part of a row, interlaced", 23, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> coded(size_t(c.coded));
    for (size_t i = 0; i < coded.size(); ++i) coded[i] = uint8_t(1 + (i * 37 + i / w * 11) % 250);
    for (size_t i = 5; i < coded.size(); i += 13) coded[i] = 9;
    const uint8_t fill = c.transparent ? 9 : 0;
    const std::vector<uint8_t> expected = Expected(coded, w, h, c.interlaced, fill);
    const std::vector<uint8_t> file = CutShortFrame(coded, c.interlaced, c.transparent);

    TGIFImage image;
    TAllocationCount loading;
    {
      TCountAllocations counting(loading);
      LoadFromBytes(image, file);
    }
    if (!QV_TEST_ADDRESS_SANITIZED) { EXPECT_LE(loading.bytes, w * h / 2) << "read whole"; }
    ASSERT_EQ(image.Frames().Count(), 1);
    TGIFSubImage* f = image.Frames()[0];
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(f->PixelAt(x, y), expected[size_t(y) * w + x]) << x << "," << y;

    for (TGIFDrawFlags flags : {TGIFDrawFlags(0), dfMasked, TGIFDrawFlags(dfMasked | dfTiled)})
      for (int scale : {1, 2}) {
        SCOPED_TRACE(std::to_string(flags) + " at " + std::to_string(scale));
        TBitmap target;
        target.SetPixelFormat(pf24bit);
        target.SetSize(w * scale + 5, h * scale + 5);
        target.Canvas()->Brush()->SetColor(TColor(0x00FF00));
        target.Canvas()->FillRect(TRect{0, 0, target.Width(), target.Height()});
        image.SetDrawFlags(flags);
        image.Draw(target.Canvas(), TRect{0, 0, w * scale, h * scale});
        const bool tiled = flags & dfTiled;
        for (int y = 0; y < target.Height(); ++y)
          for (int x = 0; x < target.Width(); ++x) {
            TColor want = TColor(0x00FF00);
            if (x < w * scale && y < h * scale) {
              // Tiles repeat the frame at its own size; stretched, each pixel is scale x scale.
              const uint8_t p = tiled ? expected[size_t(y % h) * w + x % w] : expected[size_t(y / scale) * w + x / scale];
              if (!((flags & dfMasked) && c.transparent && p == 9)) want = TColor(p * 0x010101u);
            }
            ASSERT_EQ(At(target, x, y), want) << x << "," << y;
          }
      }

    // Written as it was read: the pixels its codes gave, then the end code.
    // Read back, it holds those, shows every pixel as the file says and writes
    // the same bytes again; after its colours are sorted by use as those of
    // the whole frame are, it reads back as that frame shows. (The oracle
    // tests give the written file to Pillow and gifsicle.)
    TGIFImage whole;
    whole.Assign(&image);
    ASSERT_EQ(std::vector<uint8_t>(whole.Frames()[0]->Pixels(), whole.Frames()[0]->Pixels() + w * h), expected);
    auto readsAsWhole = [&](const std::vector<uint8_t>& saved, bool again) {
      TGIFImage back;
      LoadFromBytes(back, saved);
      ASSERT_EQ(back.Frames().Count(), 1);
      TGIFSubImage* b = back.Frames()[0];
      EXPECT_EQ(b->HeldPixelBytes(), coded.size());
      const uint8_t* p = whole.Frames()[0]->Pixels();
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ASSERT_EQ(b->PixelAt(x, y), p[size_t(y) * w + x]) << x << "," << y;
      if (again) {
        EXPECT_EQ(SaveToBytes(back), saved);
      }
    };
    readsAsWhole(SaveToBytes(image), true);
    image.GlobalColorMap().SortByUse();
    whole.GlobalColorMap().SortByUse();
    // (A table read from a file is not taken as sorted: the sort flag is not written again.)
    readsAsWhole(SaveToBytes(image), false);
    EXPECT_EQ(f->HeldPixelBytes(), coded.size()) << "laid out whole";

    // Coded the other way (the order it holds its pixels in changes), it shows
    // and writes what the whole frame does.
    f->SetInterlaced(!c.interlaced);
    whole.Frames()[0]->SetInterlaced(!c.interlaced);
    EXPECT_EQ(SaveToBytes(image), SaveToBytes(whole));
    const uint8_t* p = whole.Frames()[0]->Pixels();
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(f->PixelAt(x, y), p[size_t(y) * w + x]) << x << "," << y;
  }
}


// A frame cut short shows its own colour table as it stands when it is drawn:
// after the table changes, its coded pixels and its fill take the new colours,
// as those of a frame read in full do. Its pieces kept the colours they were
// first drawn in.
TEST_F(GifFrameCost, AFrameCutShortShowsItsColourTableAsChanged) {
  const struct {
    const char* name;
    std::vector<std::pair<int, int>> codes;  // at code size 2
    bool coded;                              // whether pixel (0, 0) is index 1 rather than the fill
  } cases[] = {{"no pixel", {{4, 3}, {5, 3}}, false}, {"two pixels", {{4, 3}, {1, 3}, {2, 3}, {5, 3}}, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An 8 x 4 frame with a local table of four colours and no global one.
    GifBytes g;
    g.Header(8, 4, 0).Image(0, 0, 8, 4, 0x81).Raw({10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120});
    TGIFImage image;
    LoadFromBytes(image, g.Codes(2, c.codes).Trailer().b);
    ASSERT_EQ(image.Frames().Count(), 1);
    TGIFSubImage* f = image.Frames()[0];
    ASSERT_LT(f->HeldPixelBytes(), f->PixelBytes());
    auto draw = [&](TBitmap& target) {
      target.SetPixelFormat(pf24bit);
      target.SetSize(8, 4);
      image.Draw(target.Canvas(), TRect{0, 0, 8, 4});
    };
    TBitmap before, after;
    draw(before);
    EXPECT_EQ(At(before, 0, 0), c.coded ? TColor(40 | 50 << 8 | 60 << 16) : TColor(10 | 20 << 8 | 30 << 16));
    const RGBQUAD changed[4] = {{0, 0, 200, 0}, {0, 200, 0, 0}, {200, 0, 0, 0}, {255, 255, 255, 0}};
    f->LocalMap().CopyFromColorTable(changed, 4);
    draw(after);
    EXPECT_EQ(At(after, 0, 0), c.coded ? TColor(0x00C800) : TColor(0x0000C8));
    EXPECT_EQ(At(after, 7, 3), TColor(0x0000C8)) << "the fill";
  }
}

// Interlaced frames of 1 x 4,095 whose codes stop one pixel short of half
// (every eighth row, every eighth from 4, and most of every fourth from 2: no
// two rows they hold are neighbours) against their twins, whose codes give the
// same pixels and then the fill for the rest: drawn animated at 16 x 16, they
// allocate about what the twins do, and at their own size they show what the
// twins show. Each row they held was drawn by a blit of its own (a bitmap and
// two device contexts each where the frame is transparent).
TEST_F(GifFrameCost, AnInterlacedFrameHeldInPartIsDrawnInOnePiece) {
  const int h = 4095, held = 2047;
  for (bool transparent : {false, true}) {
    SCOPED_TRACE(transparent ? "transparent" : "opaque");
    const uint8_t fill = transparent ? 9 : 0;
    auto animation = [&](int coded) {
      GifBytes g;
      g.Header(1, h, 8);
      g.Raw({0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0});
      for (int frame = 0; frame < 2; ++frame) {
        std::vector<uint8_t> pixels(size_t(coded), fill);
        for (int i = 0; i < held; ++i) pixels[size_t(i)] = uint8_t(1 + (i * 7 + frame) % 200);
        g.Raw({0x21, 0xF9, 4, transparent ? 1 : 0, 10, 0, 9, 0});
        g.Image(0, 0, 1, h, 0x40).Codes(8, LiteralCodes(pixels));
      }
      return g.Trailer().b;
    };
    const std::vector<uint8_t> partial = animation(held), twin = animation(h);
    TBitmap small[2], own[2];
    const TDrawCost c = LoadAndDraw(partial, small[0]);
    const TDrawCost t = LoadAndDraw(twin, small[1]);
    if (!QV_TEST_ADDRESS_SANITIZED) {
      EXPECT_LE(c.allocated.count, 2 * t.allocated.count) << "the twin allocated " << t.allocated.count << " times";
      EXPECT_LE(c.allocated.bytes, 2 * t.allocated.bytes) << "the twin allocated " << t.allocated.bytes;
    }
    LoadAndDraw(partial, own[0], 1, h);
    LoadAndDraw(twin, own[1], 1, h);
    for (int y = 0; y < h; ++y) ASSERT_EQ(At(own[0], 0, y), At(own[1], 0, y)) << y;
  }
}

// Frames of 65,535 x 2 whose codes give two pixels of their first row and
// stop, interlaced or not: drawn animated at 16 x 16, the interlaced ones
// allocate about what the others do, and at their own size both show the
// same. The first row of an interlaced frame is its first row as coded; it
// was rendered whole, the fill after the two pixels too (64 KB a frame, from
// 22 bytes of the file).
TEST_F(GifFrameCost, AnInterlacedFrameHeldInItsFirstRowCostsWhatItHolds) {
  const int w = 65535, frames = 16;
  for (bool transparent : {false, true}) {
    SCOPED_TRACE(transparent ? "transparent" : "opaque");
    auto animation = [&](int screenW, bool interlaced) {
      GifBytes g;
      g.Header(screenW, 2, 8);
      g.Raw({0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0});
      for (int frame = 0; frame < frames; ++frame) {
        g.Raw({0x21, 0xF9, 4, transparent ? 1 : 0, 10, 0, 9, 0});
        g.Image(0, 0, w, 2, interlaced ? 0x40 : 0).Codes(8, LiteralCodes({uint8_t(1 + frame), uint8_t(100 + frame)}));
      }
      return g.Trailer().b;
    };
    TBitmap small[2];
    const TDrawCost c = LoadAndDraw(animation(16, true), small[0]);
    const TDrawCost t = LoadAndDraw(animation(16, false), small[1]);
    if (!QV_TEST_ADDRESS_SANITIZED) {
      EXPECT_LE(c.allocated.bytes, 2 * t.allocated.bytes) << "the plain frames allocated " << t.allocated.bytes;
      EXPECT_LE(c.allocated.count, 2 * t.allocated.count) << "the plain frames allocated " << t.allocated.count << " times";
    }
    TBitmap own[2];
    LoadAndDraw(animation(w, true), own[0], w, 2);
    LoadAndDraw(animation(w, false), own[1], w, 2);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(At(own[0], x, y), At(own[1], x, y)) << x << "," << y;
  }
}

// Frames held in part are written as they were read: the pixels their codes
// gave (none here), then the end code; the file saved and read back costs
// what they hold, as their twins of 1 x 1 frames do. Two frames claiming
// 11,585 x 11,585 pixels, coded by a clear and an end code (89 bytes), were
// written with every claimed pixel coded (183 KB, 268 MB held when read back).
// A frame whose fill a reader would not take is the exception.
TEST_F(GifFrameCost, FramesHeldInPartAreWrittenAsTheyWereRead) {
  struct TRoundTrip {
    std::vector<uint8_t> saved;
    int64_t held = 0;
    TAllocationCount allocated;
  };
  auto roundTrip = [](const std::vector<uint8_t>& file) {
    TRoundTrip r;
    TGIFImage image;
    LoadFromBytes(image, file);
    TCountAllocations counting(r.allocated);
    r.saved = SaveToBytes(image);
    TGIFImage back;
    LoadFromBytes(back, r.saved);
    EXPECT_EQ(back.Frames().Count(), image.Frames().Count());
    for (int i = 0; i < back.Frames().Count(); ++i) {
      TGIFSubImage* f = back.Frames()[i];
      EXPECT_EQ(f->PixelBytes(), image.Frames()[i]->PixelBytes()) << "the size it claims";
      EXPECT_EQ(f->PixelAt(f->Width() - 1, f->Height() - 1), 0) << "the fill";
      r.held += int64_t(f->HeldPixelBytes());
    }
    return r;
  };
  for (int side : {2048, 11585}) {
    SCOPED_TRACE(side);
    const std::vector<uint8_t> claiming = ClaimingAnimation(side, side, side, side, 2);
    const TRoundTrip c = roundTrip(claiming);
    const TRoundTrip t = roundTrip(ClaimingAnimation(side, side, 1, 1, 2));
    EXPECT_EQ(c.saved, claiming) << "written as it was read";
    EXPECT_LE(c.saved.size(), t.saved.size());
    EXPECT_LE(c.held, t.held);
    if (!QV_TEST_ADDRESS_SANITIZED) {
      EXPECT_LE(c.allocated.bytes, 2 * t.allocated.bytes) << "the twin allocated " << t.allocated.bytes;
      EXPECT_LE(c.allocated.count, 2 * t.allocated.count) << "the twin allocated " << t.allocated.count << " times";
    }
  }

  // A frame held in part whose fill is no longer the one a reader takes for
  // the pixels its codes do not give (the transparent index of a transparent
  // frame, else 0) is written with every pixel coded, and reads back as it
  // showed: after a sort of its colours moved its fill off index 0, and after
  // it was made transparent. (A whole 8 x 8 frame of index 2, then an opaque
  // 8 x 8 frame whose codes give 1, 2, 3 and stop: index 2 is used most, then
  // the fill, 0.)
  GifBytes g;
  g.Header(8, 8, 8);
  g.Image(0, 0, 8, 8).Codes(8, LiteralCodes(std::vector<uint8_t>(64, 2)));
  g.Image(0, 0, 8, 8).Codes(8, LiteralCodes({1, 2, 3}));
  const std::vector<uint8_t> file = g.Trailer().b;
  for (bool sorted : {true, false}) {
    SCOPED_TRACE(sorted ? "sorted" : "made transparent");
    TGIFImage image;
    LoadFromBytes(image, file);
    ASSERT_EQ(image.Frames().Count(), 2);
    ASSERT_EQ(image.Frames()[0]->PixelAt(7, 7), 2);
    TGIFSubImage* f = image.Frames()[1];
    ASSERT_EQ(f->HeldPixelBytes(), 3u);
    if (sorted) {
      image.GlobalColorMap().SortByUse();
      ASSERT_NE(f->PixelAt(7, 7), 0);
    } else {
      auto gce = std::make_unique<TGIFGraphicControlExtension>(f);
      gce->SetTransparentEntry(3);
      gce->SetTransparencyFlag(true);
      f->ExtensionBlocks().AppendItem(std::move(gce));
    }
    TGIFImage back;
    LoadFromBytes(back, SaveToBytes(image));
    ASSERT_EQ(back.Frames().Count(), 2);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) ASSERT_EQ(back.Frames()[1]->PixelAt(x, y), f->PixelAt(x, y)) << x << "," << y;
  }
}

}  // namespace
