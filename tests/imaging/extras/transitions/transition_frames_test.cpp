// Frames of every transition type: a contact sheet for a person to look at
// that also asserts every type moves,
// the exact families against a numpy transcription of their formulas, the
// random families' repeatability, and hostile sizes and steps.
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/core/ie_bitmap.h"
#include "imaging/extras/transitions/transition_engine.h"
#include "platform/rtl/random.h"
#include "support/test_support.h"
#include "transition_test_support.h"

using namespace transitiontest;

namespace {

// A picture a person can tell apart from the other: stripes or rings.
std::unique_ptr<TBitmap> Drawn(int w, int h, bool rings) {
  return PaintedPicture(w, h, [&](int x, int y, uint8_t* p) {
    const int dx = x - w / 2, dy = y - h / 2;
    const bool on = rings ? ((dx * dx + dy * dy) / 60) % 2 == 0 : ((x + y) / 8) % 2 == 0;
    if (rings) p[0] = on ? 40 : 10, p[1] = on ? 140 : 60, p[2] = on ? 250 : 180;  // orange rings
    else p[0] = on ? 230 : 150, p[1] = uint8_t(80 + x * 100 / w), p[2] = on ? 40 : 20;  // blue stripes
  });
}

void SaveSheet(const std::string& name, const std::vector<uint8_t>& rgb, int w, int h) {
  const auto dir = std::filesystem::path(QV_BINARY_DIR) / "test-output";
  std::filesystem::create_directories(dir);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = png_uint_32(w);
  image.height = png_uint_32(h);
  image.format = PNG_FORMAT_RGB;
  EXPECT_TRUE(png_image_write_to_file(&image, (dir / name).string().c_str(), 0, rgb.data(), 0, nullptr));
}

// Slowly varying colours, the two pictures apart in every pixel (red 40 or
// 200): box filters that weigh coverage differently agree on such pictures.
std::unique_ptr<TBitmap> Smooth(int w, int h, bool second) {
  return PaintedPicture(w, h, [&](int x, int y, uint8_t* p) {
    p[0] = uint8_t(second ? 255 * y / h : 255 * x / w);
    p[1] = uint8_t(128 + 60 * std::sin((x + y) / 40.0));
    p[2] = second ? 200 : 40;
  });
}

class TransitionFrames : public ::testing::Test {
public:
  enum TPictures { kRandom, kDrawn, kSmooth };
  std::unique_ptr<TIETransitionEffects> Engine(int w, int h, TPictures kind = kRandom) {
    auto e = std::make_unique<TIETransitionEffects>(nullptr);
    start = kind == kDrawn ? Drawn(w, h, false) : kind == kSmooth ? Smooth(w, h, false) : RandomPicture(w, h, 11);
    end = kind == kDrawn ? Drawn(w, h, true) : kind == kSmooth ? Smooth(w, h, true) : RandomPicture(w, h, 12);
    e->Prepare(start.get(), end.get(), w, h);
    e->BackgroundColor = 0x00202020;
    source = std::make_unique<TIEBitmap>(w * 2, h * 2, ie24RGB);
    for (int y = 0; y < h * 2; ++y)
      for (int x = 0; x < w * 2; ++x) source->SetPixelRGB(x, y, TRGB{uint8_t(x * 3), uint8_t(y * 3), 128});
    e->PanZoomSource = source.get();
    e->PanZoomStartRect = TRect{0, 0, w * 2, h * 2};
    e->PanZoomEndRect = TRect{w / 2, h / 2, w, h};
    return e;
  }
  std::unique_ptr<TBitmap> start, end;
  std::unique_ptr<TIEBitmap> source;
};

// The sheet (transition_frames_sheet.png, for a person to look at) and what
// it shows of every type: a transition that moves, its midway frame neither
// its first nor its last (a frozen or miswired entry of the effect table
// shows as one of the two).
TEST_F(TransitionFrames, ContactSheetOfEveryTypeAtFiveSteps) {
  const int cw = 64, ch = 40, steps[] = {0, 256, 512, 768, 1024};
  const int perRow = 3;  // types side by side, each five frames wide
  const int rows = (227 + perRow - 1) / perRow;
  const int sheetW = perRow * (5 * (cw + 2) + 6), sheetH = rows * (ch + 2);
  std::vector<uint8_t> sheet(size_t(sheetW) * sheetH * 3, 255);
  auto e = Engine(cw, ch, kDrawn);
  for (int type = 1; type <= 227; ++type) {
    const int r = (type - 1) / perRow, c = (type - 1) % perRow;
    std::vector<uint8_t> frames[5];
    for (int k = 0; k < 5; ++k) {
      RandSeed = 5;
      const std::vector<uint8_t>& f = frames[k] = FrameAt(*e, TIETransitionType(type), steps[k]);
      const int ox = c * (5 * (cw + 2) + 6) + k * (cw + 2), oy = r * (ch + 2);
      for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
          const uint8_t* p = &f[(size_t(y) * cw + x) * 3];
          uint8_t* q = &sheet[(size_t(oy + y) * sheetW + ox + x) * 3];
          q[0] = p[2], q[1] = p[1], q[2] = p[0];
        }
    }
    EXPECT_NE(frames[0], frames[4]) << "type " << type << " does not move";
    EXPECT_NE(frames[2], frames[0]) << "type " << type << " is still at its first frame midway";
    EXPECT_NE(frames[2], frames[4]) << "type " << type << " is at its last frame midway";
  }
  SaveSheet("transition_frames_sheet.png", sheet, sheetW, sheetH);
}

TEST_F(TransitionFrames, EveryTypeShowsTheStartPictureFirst) {
  auto e = Engine(97, 61);
  for (int type = 1; type <= 227; ++type) {
    // A fade in starts from the background, the two red-line wipes draw their
    // line at the first edge, and the pan-zoom shows its source.
    if (type == iettFadeIn || type == iettLeftRight2 || type == iettUpDown2 || type == iettPanZoom)
      continue;
    e->Transition = TIETransitionType(type);
    e->CurrentStep = 0;
    e->FirstStep = true;
    e->PaintStep(nullptr);
    EXPECT_EQ(Pixels(e->FrameImage()), Pixels(start.get())) << type;
  }
}

TEST_F(TransitionFrames, RandomFamiliesRepeatForAPercentAndGrowWithIt) {
  auto e = Engine(97, 61);
  for (int type : {185, 192, 193, 194, 195}) {
    const std::vector<uint8_t> a = FrameAt(*e, TIETransitionType(type), 512);
    RandSeed = 12345;  // the caller's seed plays no part and comes back
    const std::vector<uint8_t> b = FrameAt(*e, TIETransitionType(type), 512);
    EXPECT_EQ(RandSeed, 12345u);
    EXPECT_EQ(a, b) << type;
    const std::vector<uint8_t> ends = Pixels(end.get());
    auto shown = [&](const std::vector<uint8_t>& f) {
      int n = 0;
      for (size_t i = 0; i < f.size(); i += 3)
        n += f[i] == ends[i] && f[i + 1] == ends[i + 1] && f[i + 2] == ends[i + 2];
      return n;
    };
    const int low = shown(FrameAt(*e, TIETransitionType(type), 200));
    const int high = shown(FrameAt(*e, TIETransitionType(type), 800));
    EXPECT_LT(low, high) << type;
  }
}

TEST_F(TransitionFrames, BuiltInPaintersAtTheirEdgeCases) {
  {  // Fewer than 64 pixels hold no 8 x 8 cell: random boxes paint nothing.
    auto e = Engine(9, 7);
    for (int step : {300, 1024}) EXPECT_EQ(FrameAt(*e, iettRandomBoxes, step), Pixels(start.get())) << step;
  }
  auto e = Engine(97, 61);
  const std::vector<uint8_t> a = Pixels(start.get()), b = Pixels(end.get());
  auto pixel = [](const std::vector<uint8_t>& f, int x, int y) {
    const uint8_t* p = &f[(size_t(y) * 97 + x) * 3];
    return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
  };
  {  // Forward page flip half way: the turned half has no width, its shading
     // weight is 1024, and the pen draws down the centre column.
    const std::vector<uint8_t> f = FrameAt(*e, iettPageFlipEffect, 512);
    for (int y = 0; y < 61; y += 6)
      for (int x = 0; x < 97; ++x) {
        const uint32_t want = x == 48 ? 0u : (x < 48 || x == 96) ? pixel(a, x, y) : pixel(b, x, y);
        ASSERT_EQ(pixel(f, x, y), want) << x << "," << y;
      }
  }
  // A cube turning from the left starts as the start picture unshaded and
  // ends as the end picture unshaded.
  EXPECT_EQ(FrameAt(*e, iettCubeRotateFromLeft, 0), a);
  EXPECT_EQ(FrameAt(*e, iettCubeRotateFromLeft, 1024), b);
  {  // A pan-zoom inside its source fills the frame; one reaching out of the
     // source is clamped and letter-boxed over the background colour.
    e->PanZoomStartRect = TRect{0, 0, 194, 122};
    std::vector<uint8_t> f = FrameAt(*e, iettPanZoom, 0);
    for (TPoint p : {TPoint{0, 0}, TPoint{96, 0}, TPoint{48, 60}})
      EXPECT_NE(pixel(f, p.x, p.y), 0x202020u) << p.x << "," << p.y;
    EXPECT_EQ(pixel(f, 0, 0), 0x000080u);  // source (0, 0): red 128, no green or blue
    e->PanZoomStartRect = TRect{-97, 0, 97, 61};  // 194 x 61 after clamping: half the frame high
    f = FrameAt(*e, iettPanZoom, 0);
    for (TPoint p : {TPoint{0, 0}, TPoint{48, 10}, TPoint{96, 60}})
      EXPECT_EQ(pixel(f, p.x, p.y), 0x202020u) << p.x << "," << p.y;
    EXPECT_NE(pixel(f, 48, 30), 0x202020u);
  }
}

TEST_F(TransitionFrames, HostileSizesAndStepsStayInTheFrame) {
  for (int w = 1; w <= 9; w += 2)
    for (int h = 1; h <= 9; h += 4) {
      auto e = Engine(w, h);
      e->PanZoomEndRect = TRect{50, 40, -10, -20};  // inverted
      for (int type = 0; type <= 227; ++type)
        for (int step : {-5, 0, 1, 512, 1024, 5000}) {
          e->Transition = TIETransitionType(type);
          e->CurrentStep = step;
          e->FirstStep = false;
          e->PaintStep(nullptr);
        }
      EXPECT_EQ(e->FrameImage()->GetWidth(), w);
    }
  // A zero-sized request still gives a 1 x 1 frame that paints.
  auto e = Engine(0, 0);
  for (int type = 1; type <= 227; ++type) {
    e->Transition = TIETransitionType(type);
    e->CurrentStep = 700;
    e->PaintStep(nullptr);
  }
  EXPECT_EQ(e->FrameImage()->GetWidth(), 1);
}

void Put32(std::vector<uint8_t>& v, int32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(uint32_t(x) >> (8 * i)));
}

// Sends the frames of the types at the steps, on two sizes of the pictures,
// to an oracle script (see transition_formulas.py) and returns what it found.
std::string FramesOracle(TransitionFrames& t, const std::string& script, const std::vector<int>& types,
                         const std::vector<int>& steps, bool smooth) {
  std::vector<uint8_t> input;
  const int sizes[][2] = {{97, 61}, {320, 200}};
  Put32(input, int(std::size(sizes)));
  for (const auto& s : sizes) {
    auto e = t.Engine(s[0], s[1], smooth ? TransitionFrames::kSmooth : TransitionFrames::kRandom);
    Put32(input, s[0]), Put32(input, s[1]), Put32(input, int32_t(e->BackgroundColor));
    const std::vector<uint8_t> a = Pixels(t.start.get()), b = Pixels(t.end.get());
    input.insert(input.end(), a.begin(), a.end());
    input.insert(input.end(), b.begin(), b.end());
    Put32(input, int(types.size() * steps.size()));
    for (int type : types)
      for (int step : steps) {
        const std::vector<uint8_t> f = FrameAt(*e, TIETransitionType(type), step);
        Put32(input, type), Put32(input, step);
        input.insert(input.end(), f.begin(), f.end());
      }
  }
  std::vector<uint8_t> output;
  std::string log;
  const int status = qvtest::RunOracleScript(
      std::string(QV_SOURCE_DIR) + "/tests/imaging/extras/transitions/" + script, input, output, &log);
  return status == 0 ? std::string(output.begin(), output.end()) : "the oracle failed: " + log;
}

TEST_F(TransitionFrames, ExactFamiliesMatchTheirFormulasOracle) {
  if (!qvtest::HavePython("numpy"))
    GTEST_SKIP() << "numpy is not available";
  // Blends, shading, wipes, slides, row moves, copies and soft wipes.
  std::vector<int> types;
  for (int t = 1; t <= 24; ++t) types.push_back(t);
  for (int t : {27, 28, 49, 50, 51, 52, 53, 54, 55, 56, 65, 66, 67, 68, 74, 76, 151, 152, 153, 154, 219, 220, 221, 222})
    types.push_back(t);
  EXPECT_EQ(FramesOracle(*this, "frames_oracle.py", types, {1, 40, 512, 777, 1024}, false), "");
}

// clip_second_implementation.py restates the engine's geometry; only the
// drawing comes from scikit-image and Pillow.
TEST_F(TransitionFrames, ClipCopiesAndStretchesMatchASecondImplementationDrawnByScikitImageAndPillowOracle) {
  if (!qvtest::HavePython("skimage, scipy, PIL"))
    GTEST_SKIP() << "scikit-image, SciPy or Pillow is not available";
  // Stretches on smooth pictures (Pillow's BOX weighs part-covered pixels
  // otherwise than an area average), clip-copies of polygons, zigzags, grids,
  // blinds and rectangles, the triangle tiling, and the two single twists.
  const std::vector<int> types = {31,  32,  35,  48,  113, 114, 116, 133, 134, 135, 136, 137, 138, 141, 142,
                                  159, 160, 161, 162, 163, 164, 165, 166, 167, 168, 171, 172, 173, 174, 175,
                                  176, 177, 178, 179, 180, 181, 182, 183, 184, 190, 191, 223, 224};
  EXPECT_EQ(FramesOracle(*this, "clip_second_implementation.py", types, {40, 512, 777, 1024}, true), "");
}

TEST_F(TransitionFrames, StretchingFamiliesMatchASecondImplementationOverPillowsBoxResizeOracle) {
  if (!qvtest::HavePython("skimage, scipy, PIL"))
    GTEST_SKIP() << "scikit-image, SciPy or Pillow is not available";
  // Centre zooms, the rest of the edge and corner expands, expands in, build
  // ups, rolls, shrinks, quarter expands, push and squeeze, page flips and cube
  // rotations (stretched parts within 3 levels, copied and shaded parts as
  // their formulas say).
  const std::vector<int> types = {29, 30, 33, 34, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47,
                                  57, 58, 59, 60, 61, 62, 63, 64, 69, 70, 71, 72, 73, 75, 155, 156,
                                  157, 158, 186, 187, 188, 189, 215, 216, 217, 218};
  EXPECT_EQ(FramesOracle(*this, "clip_second_implementation.py", types, {40, 300, 512, 777, 1024}, true), "");
}

}  // namespace
