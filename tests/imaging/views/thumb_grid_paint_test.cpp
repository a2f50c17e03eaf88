// What the thumbnail grid paints: every cell style in screenshots a person
// looks at (build/test-output/thumb_grid_*.png), a few pixels pinned, and a
// stored thumbnail against Pillow's area-average reduction.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <array>
#include <map>
#include <vector>

#include "imaging/core/ie_bitmap.h"
#include "imaging/extras/transitions/transition_engine.h"
#include "imaging/views/thumb_grid.h"
#include "platform/graphics/graphics_bitmap.h"
#include "platform/ui/picture_file.h"
#include "platform/ui/ui_test_support.h"
#include "platform/win/system_info.h"
#include "test_support.h"
#include "view_test_support.h"

namespace {

class GridPaint : public UiTest {
protected:
  TForm* form = nullptr;
  TImageLibMView* grid = nullptr;

  void MakeGrid(int width, int height) {
    form = MakeForm(width + 20, height + 20);
    grid = new TImageLibMView(form);
    grid->SetParent(form);
    grid->SetBorderStyle(bsNone);
    grid->SetBounds(0, 0, width, height);
    grid->SetThreadPoolSize(0);
    grid->SetGridWidth(-1);
    form->Show();
    headless::ProcessMessages();
  }
  void Paint() {
    grid->Invalidate();
    headless::ProcessMessages();
  }
  TColor Shown(int x, int y) { return form->Backing()->Canvas()->Pixels(grid->Left() + x, grid->Top() + y); }
  // A grid of width x height showing flat pictures of these colours one at a
  // time, the first selected, without text or frames.
  void MakeSingleGrid(int width, int height, std::initializer_list<uint32_t> colours) {
    MakeGrid(width, height);
    for (uint32_t colour : colours) {
      const int i = grid->AppendEntry();
      TIEBitmap b(width, height, ie24RGB);
      b.Fill(double(colour));
      grid->SetImage(i, &b);
    }
    grid->ShowText = false;
    grid->SetStyle(iemsFlat);
    grid->SetSelectionWidth(0);
    grid->SetDisplayMode(mdSingle);
    grid->SelectIndex(0);
  }
  void Save(const std::string& name) { SavePicturePng(form->Backing(), ViewTestOutput(name)); }

  // Six pictures: landscape gradient, portrait, tiny, with alpha, grey, palette.
  void FillEntries() {
    for (int k = 0; k < 6; ++k) {
      const int i = grid->AppendEntry();
      TIEBitmap b;
      switch (k) {
        case 0:
          b.Allocate(160, 90, ie24RGB);
          for (int y = 0; y < 90; ++y)
            for (int x = 0; x < 160; ++x) b.SetPixelRGB(x, y, MakeRGB(uint8_t(x * 255 / 159), uint8_t(y * 2), 60));
          break;
        case 1:
          b.Allocate(60, 120, ie24RGB);
          b.Fill(0x2080E0);
          break;
        case 2:
          b.Allocate(16, 16, ie24RGB);
          b.Fill(0x00A000);
          break;
        case 3: {
          b.Allocate(80, 80, ie24RGB);
          b.Fill(0x0000FF);
          TIEBitmap* a = b.AlphaChannel();
          for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 80; ++x) {
              const int d2 = (x - 40) * (x - 40) + (y - 40) * (y - 40);
              a->SetPixel8(x, y, d2 < 900 ? 255 : d2 < 1600 ? 120 : 0);
            }
          a->SetFull(false);
          break;
        }
        case 4:
          b.Allocate(100, 70, ie8g);
          for (int y = 0; y < 70; ++y)
            for (int x = 0; x < 100; ++x) b.SetPixel8(x, y, uint8_t((x + y) * 255 / 170));
          break;
        case 5:
          b.Allocate(50, 50, ie8p);
          for (int c = 0; c < 4; ++c) b.SetPaletteColor(c, MakeRGB(uint8_t(c * 80), 40, uint8_t(255 - c * 60)));
          for (int y = 0; y < 50; ++y)
            for (int x = 0; x < 50; ++x) b.SetPixel8(x, y, uint8_t((x / 13 + y / 13) % 4));
          break;
      }
      grid->SetImage(i, &b);
      grid->ImageBottomText(i)->Caption = k == 0 ? "a rather long file name.jpg" : "pic" + std::to_string(k);
      grid->ImageInfoText(i)->Caption = std::to_string(b.Width()) + "x" + std::to_string(b.Height());
      grid->ImageTopText(i)->Caption = k == 3 ? "alpha" : "";
    }
    grid->SetBottomGap(16);
    grid->SetUpperGap(4);
  }
};

TEST_F(GridPaint, EveryStyleInScreenshots) {
  MakeGrid(340, 240);
  FillEntries();
  grid->SelectIndex(1);
  grid->SetStyle(iemsACD);
  Paint();
  Save("thumb_grid_3d.png");
  // The selection frame in its colour just outside the selected cell.
  const int sx = grid->ImageX(1), sy = grid->ImageY(1);
  bool frame = false;
  for (int d = 1; d <= 4; ++d) frame = frame || Shown(sx + 50, sy - d) == grid->SelectionColor();
  EXPECT_TRUE(frame);
  EXPECT_NE(Shown(sx + 50, sy - 6), grid->SelectionColor());
  // A wide bottom text is shortened: the cell's own pixels end at the cell.
  grid->SetStyle(iemsFlat);
  grid->SetSelectionStyle(iessACD);
  grid->SetThumbnailsBorderWidth(2);
  grid->SetThumbnailsBorderColor(clRed);
  grid->SetThumbnailsInternalBorder(true);
  Paint();
  Save("thumb_grid_flat_acd.png");
  // The selected cell is filled with the highlight colour.
  EXPECT_EQ(Shown(sx + 2, sy + 2), ColorToRGB(clHighlight));
  EXPECT_EQ(Shown(grid->ImageX(0) - 1, grid->ImageY(0) + 50), clRed);  // the border
  grid->SetSelectionStyle(iessAround);
  grid->SetThumbnailsBorderWidth(0);
  grid->SetThumbnailsInternalBorder(false);
  grid->SoftShadow = true;
  grid->RoundedCornersDivisor = 6;
  grid->SetThumbnailsBackgroundStyle(iebsChessboard);
  grid->SetThumbnailsBackground(clWhite);
  Paint();
  Save("thumb_grid_shadow_round_chess.png");
  // The alpha picture's transparent corner shows the chessboard, its middle the picture.
  const int ax = grid->ImageX(3), ay = grid->ImageY(3);
  EXPECT_NE(Shown(ax + 2, ay + 10), clRed);
  EXPECT_EQ(Shown(ax + 50, ay + 4 + 40), clRed);
}

// A caption wider than the cell is drawn as its longest beginning that fits
// with "..." after it: the pixels of the text band are those of that text
// drawn in the same font on the band's background, centred in the cell.
TEST_F(GridPaint, ShortenedTextEndsWithDots) {
  MakeGrid(340, 240);
  FillEntries();
  grid->SetStyle(iemsFlat);
  Paint();
  TBitmap probe;
  probe.SetPixelFormat(pf24bit);
  probe.SetWidth(grid->ThumbWidth());
  probe.SetHeight(40);
  TCanvas& c = *probe.Canvas();
  c.Font()->Assign(grid->ImageBottomText(0)->Font());
  const std::string text = grid->ImageBottomText(0)->Caption;
  const int cw = grid->ThumbWidth();
  ASSERT_GT(c.TextWidth(text), cw);
  std::string expected;
  for (size_t n = text.size(); n >= 1 && expected.empty(); --n)
    if (c.TextWidth(text.substr(0, n) + "...") <= cw) expected = text.substr(0, n) + "...";
  ASSERT_FALSE(expected.empty());
  const int tw = c.TextWidth(expected), th = c.TextHeight(expected);
  const int x0 = grid->ImageX(0) + (cw - tw) / 2;
  const int top = grid->ImageY(0) + grid->ThumbHeight() - grid->BottomGap() - th;
  // The band's background: the colour most of its pixels have.
  std::map<TColor, int> seen;
  for (int y = top; y < top + th; ++y)
    for (int x = grid->ImageX(0); x < grid->ImageX(0) + cw; ++x) ++seen[Shown(x, y)];
  TColor back = clNone;
  int most = 0;
  for (const auto& [colour, n] : seen)
    if (n > most) back = colour, most = n;
  c.Brush()->SetStyle(bsSolid);
  c.Brush()->SetColor(back);
  c.FillRect(Rect(0, 0, probe.Width(), probe.Height()));
  c.Brush()->SetStyle(bsClear);
  c.TextOut(0, 0, expected);
  int ink = 0, differing = 0;
  for (int y = 0; y < th; ++y)
    for (int x = 0; x < tw; ++x) {
      const TColor want = c.Pixels(x, y);
      if (want != back) ++ink;
      if (Shown(x0 + x, top + y) != want) ++differing;
    }
  EXPECT_GT(ink, 20);
  EXPECT_EQ(differing, 0) << "the band does not show \"" << expected << "\"";
  // Nothing of the text reaches past the cell's right edge.
  for (int y = top; y < top + th; ++y) EXPECT_EQ(Shown(grid->ImageX(0) + cw + 1, y), ColorToRGB(grid->Background()));
}

// The rubber band over the grid is Pillow's composite of colour 8742479 at
// alpha 128 over what was drawn, framed by one opaque pixel of that colour.
TEST_F(GridPaint, OracleRubberBandIsTheHalfBlend) {
  if (!qvtest::HavePython("PIL")) GTEST_SKIP() << "no Pillow";
  MakeGrid(340, 240);
  FillEntries();
  grid->SetStyle(iemsFlat);
  grid->EnableMultiSelect = true;
  grid->MultiSelectionOptions = TIEMultiSelectionOptions{iemoRegion};
  // The drag selects the entries it meets: the picture under the band is the
  // grid with those selected, drawn first without the band.
  const int x1 = 20, y1 = 30, x2 = 180, y2 = 150;  // press and mouse points
  headless::MouseDown(grid, x1, y1);
  headless::MouseMove(grid, x2, y2);
  // Twice: the second paint draws the cached thumbnails, as the next one will.
  Paint();
  Paint();
  std::vector<uint8_t> in;
  in.push_back(uint8_t(x2 - x1 + 1));
  in.push_back(uint8_t(y2 - y1 + 1));
  for (int y = y1; y <= y2; ++y)
    for (int x = x1; x <= x2; ++x) {
      const TColor c = Shown(x, y);
      in.insert(in.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)});
    }
  grid->RubberBand = true;
  Paint();
  qvtest::TempDir dir;
  const std::string script = dir.File("band.py");
  std::ofstream(script) << "import sys\nfrom PIL import Image\n"
                           "d = open(sys.argv[1], 'rb').read()\nw, h = d[0], d[1]\n"
                           "base = Image.frombytes('RGB', (w, h), d[2:]).convert('RGBA')\n"
                           "c = 8742479\n"
                           "band = Image.new('RGBA', (w, h), (c & 255, (c >> 8) & 255, c >> 16, 128))\n"
                           "out = Image.alpha_composite(base, band).convert('RGB')\n"
                           "open(sys.argv[2], 'wb').write(out.tobytes())\n";
  std::vector<uint8_t> out;
  std::string log;
  ASSERT_EQ(qvtest::RunOracleScript(script, in, out, &log), 0) << log;
  ASSERT_EQ(out.size(), in.size() - 2);
  const TColor frame = TColor(8742479);
  int wrong = 0;
  for (int y = y1; y <= y2; ++y)
    for (int x = x1; x <= x2; ++x) {
      const bool edge = x == x1 || x == x2 || y == y1 || y == y2;
      const size_t i = 3 * (size_t(y - y1) * size_t(x2 - x1 + 1) + size_t(x - x1));
      const TColor want = edge ? frame : TColor(out[i] | out[i + 1] << 8 | out[i + 2] << 16);
      if (Shown(x, y) != want && ++wrong < 5)
        ADD_FAILURE() << x << "," << y << ": " << std::hex << Shown(x, y) << " not " << want << " over "
                      << int(in[2 + i]) << " " << int(in[3 + i]) << " " << int(in[4 + i]);
    }
  EXPECT_EQ(wrong, 0);
  // Outside the band the grid is as drawn.
  EXPECT_EQ(Shown(x2 + 1, y2 + 1) == frame, false);
  headless::MouseUp(grid, x2, y2);
  headless::ProcessMessages();
}

// Moving the single-image display to another entry runs the transition: half
// way through, the control shows neither picture; at the end, the new one.
TEST_F(GridPaint, SingleModeTransitionShowsAMixOfBothPictures) {
  const TIETransitionEngineFactory keep = TransitionEngineFactory();
  SetTransitionEngineFactory([](TIEView* v) -> std::unique_ptr<TIETransitionEngine> {
    return std::make_unique<TIETransitionEffects>(v);
  });
  MakeSingleGrid(120, 90, {0x0000FFu, 0xFF0000u});
  Paint();
  const TColor first = Shown(60, 45);
  auto* engine = dynamic_cast<TIETransitionEffects*>(grid->TransitionEngine());
  ASSERT_NE(engine, nullptr);
  DWORD now = 1000;
  engine->TickCount = [&now] { return now; };
  grid->TransitionEffect = iettCrossDissolve;
  grid->TransitionDuration = 1000;
  grid->SelectIndex(1);
  Paint();
  ASSERT_TRUE(engine->Running());
  for (DWORD t : {250u, 500u}) {
    now = 1000 + t;
    engine->TimerTick(nullptr);
  }
  const TColor middle = Shown(60, 45);
  // What the control shows is the engine's frame.
  EXPECT_EQ(engine->FrameImage()->Canvas()->Pixels(60, 45), middle);
  EXPECT_NE(middle, first);
  now = 3000;
  engine->TimerTick(nullptr);
  EXPECT_FALSE(engine->Running());
  Paint();
  const TColor last = Shown(60, 45);
  EXPECT_NE(middle, last);
  EXPECT_NE(first, last);
  // Both channels are partly there in the mix.
  EXPECT_GT(middle & 0xFF, 0);
  EXPECT_GT((middle >> 16) & 0xFF, 0);
  SetTransitionEngineFactory(keep);
}

// On a screen of fewer than 24 bits the grid reaches the screen through a
// halftone copy: a flat colour between two of the screen's levels shows as a
// pattern of both whose mean is that colour, where a plain copy snaps every
// pixel to the level below.
TEST_F(GridPaint, ALowColourScreenGetsAHalftoneCopy) {
  MakeSingleGrid(64, 48, {0x14'3C'64u});  // red 100, green 60, blue 20: each half way between two 5-bit levels
  const TVirtualScreen keep = VirtualScreen();
  // The screen's own surface holds 5 bits a channel.
  auto shown = [&](int screenBits) {
    TVirtualScreen screen = keep;
    screen.BitsPerPixel = screenBits;
    SetVirtualScreen(screen);
    TBitmap surface;
    surface.SetPixelFormat(pf15bit);
    surface.SetSize(64, 48);
    grid->PaintToCanvas(surface.Canvas());
    SetVirtualScreen(keep);
    // The 5-bit level of each channel over an 8 x 8 patch in the middle.
    std::vector<std::array<int, 3>> levels;
    for (int y = 20; y < 28; ++y)
      for (int x = 28; x < 36; ++x) {
        const TColor c = surface.Canvas()->Pixels(x, y);
        levels.push_back({int(c & 0xFF) >> 3, int((c >> 8) & 0xFF) >> 3, int((c >> 16) & 0xFF) >> 3});
      }
    return levels;
  };
  const int want[3] = {100, 60, 20};
  auto mean = [](const std::vector<std::array<int, 3>>& levels, int k) {
    double sum = 0;
    for (const auto& l : levels) sum += 8.0 * l[size_t(k)];
    return sum / double(levels.size());
  };
  const auto copied = shown(32);
  const auto halftoned = shown(16);
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    // The plain copy: one level everywhere, half a level short.
    for (const auto& l : copied) EXPECT_EQ(l[size_t(k)], want[k] / 8);
    // The halftone: both levels, in a mean within an eighth of a level.
    int low = 0, high = 0, other = 0;
    for (const auto& l : halftoned) {
      const int v = l[size_t(k)];
      if (v == want[k] / 8)
        ++low;
      else if (v == want[k] / 8 + 1)
        ++high;
      else
        ++other;
    }
    EXPECT_GT(low, 0);
    EXPECT_GT(high, 0);
    EXPECT_EQ(other, 0);
    EXPECT_NEAR(mean(halftoned, k), want[k], 1.0);
  }
}

TEST_F(GridPaint, SingleModeShowsTheCurrentEntryAlone) {
  MakeGrid(200, 150);
  FillEntries();
  grid->SelectIndex(1);
  grid->SetDisplayMode(mdSingle);
  Paint();
  Save("thumb_grid_single.png");
  EXPECT_EQ(Shown(100, 75), TColor(0x2080E0));  // portrait picture fitted in the middle
}

TEST_F(GridPaint, OracleThumbnailEqualsPillowBoxReduction) {
  if (!qvtest::HavePython("PIL"))
    GTEST_SKIP() << "Pillow is not available";
  MakeGrid(330, 200);
  grid->SetStoreType(ietThumb);
  grid->SetStyle(iemsFlat);
  grid->SetSelectionWidth(0);
  TIEBitmap src;
  src.Allocate(400, 200, ie24RGB);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 400; ++x)
      src.SetPixelRGB(x, y, MakeRGB(uint8_t(x * 255 / 399), uint8_t(y * 255 / 199), uint8_t((x + 2 * y) * 255 / 799)));
  qvtest::TempDir dir;
  TBitmap tb;
  src.CopyToTBitmap(tb);
  SavePicturePng(&tb, dir.File("src.png"));
  grid->AppendEntry();
  grid->SetImage(0, &src);
  ASSERT_EQ(grid->StoredImageWidth(0), 100);
  ASSERT_EQ(grid->StoredImageHeight(0), 50);
  Paint();
  Save("thumb_grid_oracle.png");
  const std::string script = std::string(QV_SOURCE_DIR) + "/tests/imaging/views/thumb_grid_oracle.py";
  std::string log;
  ASSERT_EQ(qvtest::RunCommand("/usr/bin/python3 " + script + " box " + dir.File("src.png") + " " +
                                   dir.File("out.rgb") + " 100 50 2>&1",
                               &log),
            0)
      << log;
  const std::vector<uint8_t> want = qvtest::ReadFileBytes(dir.File("out.rgb"));
  ASSERT_EQ(want.size(), 100u * 50 * 3);
  const int x0 = grid->ImageX(0), y0 = grid->ImageY(0) + 25;
  int worst = 0;
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 100; ++x) {
      const TColor c = Shown(x0 + x, y0 + y);
      const uint8_t* p = &want[size_t(y * 100 + x) * 3];
      worst = std::max({worst, std::abs(int(c & 0xFF) - p[0]), std::abs(int((c >> 8) & 0xFF) - p[1]),
                        std::abs(int((c >> 16) & 0xFF) - p[2])});
    }
  EXPECT_LE(worst, 3);
}

}  // namespace
