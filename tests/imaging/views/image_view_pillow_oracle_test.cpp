// The view's picture against Pillow's: enlargements equal its NEAREST resize of
// the visible crop, a fitted picture with the triangle filter is within a few
// levels of its BILINEAR resize, and an icon with alpha lies on the chessboard
// as Pillow lays it there.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/ui/picture_file.h"
#include "platform/win/system_info.h"
#include "test_support.h"
#include "view_test_support.h"

namespace {

class PillowOracle : public ViewTest {
protected:
  void SetUp() override {
    ViewTest::SetUp();
    if (!qvtest::HavePython("PIL"))
      GTEST_SKIP() << "Pillow is not available";
  }
  // The view's picture as a PNG, and Pillow's answer as RGB rows.
  std::vector<uint8_t> Ask(const std::string& args) {
    TBitmap b;
    view->GetIEBitmap()->CopyToTBitmap(b);
    SavePicturePng(&b, dir.File("in.png"));
    return Run(dir.File("in.png"), args);
  }
  // The view's picture with its alpha as raw RGBA rows, and Pillow's answer.
  std::vector<uint8_t> AskWithAlpha(const std::string& args) {
    TIEBitmap* b = view->GetIEBitmap();
    std::vector<uint8_t> rgba;
    for (int y = 0; y < b->Height(); ++y)
      for (int x = 0; x < b->Width(); ++x) {
        const TRGB p = b->GetPixelRGB(x, y);
        rgba.insert(rgba.end(), {p.r, p.g, p.b, b->AlphaChannel()->GetPixel8(x, y)});
      }
    qvtest::WriteFileBytes(dir.File("in.rgba"), rgba);
    return Run(dir.File("in.rgba"), args);
  }
  std::vector<uint8_t> Run(const std::string& in, const std::string& args) {
    const std::string script = std::string(QV_SOURCE_DIR) + "/tests/imaging/views/view_pillow_oracle.py";
    std::string log;
    EXPECT_EQ(qvtest::RunCommand("/usr/bin/python3 " + script + " " + in + " " + dir.File("out.rgb") + " " + args +
                                     " 2>&1",
                                 &log),
              0)
        << log;
    return qvtest::ReadFileBytes(dir.File("out.rgb"));
  }
  // The mean difference per channel between the view's rectangle at (x0, y0)
  // and Pillow's rows of that size, leaving out the pixels skip names.
  template <class Skip>
  double MeanDifference(const std::vector<uint8_t>& want, int x0, int y0, int w, int h, Skip skip) {
    double total = 0;
    int n = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        if (skip(x0 + x, y0 + y)) continue;
        const TColor c = Shown(x0 + x, y0 + y);
        const uint8_t* p = &want[(size_t(y) * size_t(w) + size_t(x)) * 3];
        total += std::abs(int(c & 0xFF) - p[0]) + std::abs(int((c >> 8) & 0xFF) - p[1]) +
                 std::abs(int((c >> 16) & 0xFF) - p[2]);
        ++n;
      }
    return n ? total / (n * 3.0) : 1e9;
  }
  qvtest::TempDir dir;
};

TEST_F(PillowOracle, EnlargementsEqualNearestOfTheVisibleCrop) {
  MakeView(180, 130);
  view->SetScrollBars(ssNone);
  ShowPattern(150, 120);
  for (int zoom : {200, 300, 800}) {
    view->SetZoom(zoom);
    const int z = zoom / 100;
    view->SetViewXY(z * 11, z * 7);
    Paint();
    ASSERT_EQ(view->OffsetX(), 0);
    const int w = view->DrawWidth(), h = view->DrawHeight();
    const int cw = (w + z - 1) / z, ch = (h + z - 1) / z;
    const std::vector<uint8_t> want = Ask("nearest 11 7 " + std::to_string(cw) + " " + std::to_string(ch) + " " +
                                          std::to_string(z));
    ASSERT_EQ(want.size(), size_t(cw * z) * size_t(ch * z) * 3);
    int bad = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t* p = &want[(size_t(y) * size_t(cw * z) + size_t(x)) * 3];
        const TColor expected = TColor(p[0] | (p[1] << 8) | (p[2] << 16));
        if (Shown(x, y) != expected && ++bad < 5) ADD_FAILURE() << zoom << "% at " << x << "," << y;
      }
  }
}

TEST_F(PillowOracle, FitWithTheTriangleFilterIsWithinAFewLevelsOfPillow) {
  MakeView(200, 150);
  view->SetZoomFilter(rfTriangle);
  TIEBitmap& b = *view->GetIEBitmap();
  b.Allocate(640, 480, ie24RGB);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x)
      b.SetPixelRGB(x, y, MakeRGB(uint8_t(128 + 100 * std::sin(x / 23.0)), uint8_t((x + y) / 5),
                                  uint8_t(128 + 90 * std::cos(y / 17.0 + x / 41.0))));
  view->SetAutoFit(true);
  view->Update();
  Paint();
  const int w = view->ScreenWidthOfSource(), h = view->ScreenHeightOfSource();
  const std::vector<uint8_t> want = Ask("fit " + std::to_string(w) + " " + std::to_string(h));
  ASSERT_EQ(want.size(), size_t(w) * size_t(h) * 3);
  EXPECT_LT(MeanDifference(want, view->OffsetX(), view->OffsetY(), w, h, [](int, int) { return false; }), 3.0);
}

// The two pictures left for a person to look at, each against Pillow's drawing:
// a photo fitted with the triangle filter on the chessboard, and an icon with
// alpha at 800 % over the chessboard with a selection (its outline and grips
// left out of the comparison).
TEST_F(PillowOracle, ScreenshotOfAFittedPhotoAndAZoomedIconWithSelection) {
  MakeView(320, 220);
  view->SetBackground(clWhite);
  view->SetBackgroundStyle(iebsChessboard);
  view->SetAutoFit(true);
  view->SetZoomFilter(rfTriangle);
  TIEBitmap& photo = *view->GetIEBitmap();
  photo.Allocate(900, 600, ie24RGB);
  for (int y = 0; y < 600; ++y)
    for (int x = 0; x < 900; ++x) {
      const int sky = y < 360;
      const double hill = 360 + 50 * std::sin(x / 90.0);
      TRGB p = sky ? MakeRGB(uint8_t(90 + y / 4), uint8_t(150 + y / 6), 240)
                   : MakeRGB(uint8_t(40 + x % 30), uint8_t(120 + (x * y) % 40), 50);
      if (!sky && y < hill) p = MakeRGB(110, 150, 90);
      if ((x - 700) * (x - 700) + (y - 120) * (y - 120) < 2500) p = MakeRGB(255, 220, 80);
      photo.SetPixelRGB(x, y, p);
    }
  view->Update();
  view->ImageChange();
  Paint();
  SavePicturePng(form->Backing(), ViewTestOutput("view_fitted_photo.png"));
  const int w = view->ScreenWidthOfSource(), h = view->ScreenHeightOfSource();
  const std::vector<uint8_t> fitted = Ask("fit " + std::to_string(w) + " " + std::to_string(h));
  ASSERT_EQ(fitted.size(), size_t(w) * size_t(h) * 3);
  EXPECT_LT(MeanDifference(fitted, view->OffsetX(), view->OffsetY(), w, h, [](int, int) { return false; }), 3.0);

  view->SetAutoFit(false);
  view->SetZoomFilter(rfNone);  // enlarged pixels stay crisp, as the icon maker shows them
  TIEBitmap& icon = *view->GetIEBitmap();
  icon.Allocate(16, 16, ie24RGB);
  icon.Fill(0x0000FF);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const int d2 = (x - 8) * (x - 8) + (y - 8) * (y - 8);
      icon.AlphaChannel()->SetPixel8(x, y, d2 < 25 ? 255 : d2 < 36 ? 128 : 0);
    }
  icon.AlphaChannel()->SetFull(false);
  view->Update();
  view->SetCenter(false);  // the chessboard and the picture share their corner
  view->SetZoom(800);
  view->SetViewXY(0, 0);
  view->SetSelectionBase(iesbBitmap);
  view->Select(4, 4, 13, 12);
  view->SetInteractionHint("X=4 Y=4", 150, 20, "X=000 Y=000");
  Paint();
  SavePicturePng(form->Backing(), ViewTestOutput("view_zoomed_icon.png"));
  ASSERT_EQ(view->OffsetX(), 0);
  ASSERT_EQ(view->OffsetY(), 0);
  const std::vector<uint8_t> zoomed = AskWithAlpha("chess 16 16 8 16");
  ASSERT_EQ(zoomed.size(), size_t(128 * 128 * 3));
  int l = 0, t = 0, r = 0, b = 0;
  view->SelectedRect(l, t, r, b);
  const int sl = view->BitmapToScreenX(l), st = view->BitmapToScreenY(t);
  const int sr = view->BitmapToScreenX(r + 1), sb = view->BitmapToScreenY(b + 1);
  const auto nearOutline = [&](int x, int y) {
    const auto near = [](int v, int a, int b2) { return std::abs(v - a) <= 7 || std::abs(v - b2) <= 7; };
    const bool inX = x >= sl - 7 && x <= sr + 7, inY = y >= st - 7 && y <= sb + 7;
    return (inY && near(x, sl, sr)) || (inX && near(y, st, sb));
  };
  EXPECT_LT(MeanDifference(zoomed, 0, 0, 128, 128, nearOutline), 0.5);
}

// Backgrounds around a 40 x 30 picture in a 100 x 80 view against Pillow's
// drawing of them: the vertical gradient (within a level), the photo-like
// frame, the tiled wallpaper, the two corner-to-corner diagonals, the sunken
// edge of the cropped style and the six hatches (exact). The picture's own
// pixels are left out. The hatches repeat every 8 pixels from the view's
// corner in the system's usual places: the horizontal line on the last row of
// each 8, the vertical one on the last column, the forward diagonal from each
// block's top left corner down to the right, the backward one up to the right.
TEST_F(PillowOracle, BackgroundsAroundThePictureMatchPillowsDrawing) {
  MakeView(100, 80);
  view->SetScrollBars(ssNone);
  ShowPattern(40, 30);
  TBitmap wallpaper;
  wallpaper.SetPixelFormat(pf24bit);
  wallpaper.SetSize(7, 5);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) wallpaper.Canvas()->SetPixels(x, y, TColor((x * 36) | (y * 60) << 8 | 0x400000));
  SavePicturePng(&wallpaper, dir.File("wall.png"));
  const std::string script = R"(
import sys
from PIL import Image, ImageDraw
style, w, h, l, t, r, b = sys.argv[2], *map(int, sys.argv[3:9])
if style == "gradient":
    c1, c2 = (10, 200, 40), (250, 20, 120)
    img = Image.new("RGB", (w, h))
    for y in range(h):
        img.paste(tuple(c1[i] + (c2[i] - c1[i]) * y // h for i in range(3)), (0, y, w, y + 1))
elif style == "photolike":
    img = Image.new("RGB", (w, h), (0xB0, 0xB0, 0xB0))
    ImageDraw.Draw(img).rectangle((l - 1, t - 1, r, b), outline=(0, 0, 0))
elif style == "diagonals":
    img = Image.new("RGB", (w, h), (10, 200, 40))
    draw = ImageDraw.Draw(img)
    draw.line((0, 0, w, h), fill=(245, 55, 215))
    draw.line((w, 0, 0, h), fill=(245, 55, 215))
elif style == "cropped":
    edge_x, edge_y = int(sys.argv[10]), int(sys.argv[11])
    face, shadow, light, dark, inner_light = (tuple(int(v[i:i + 2], 16) for i in (0, 2, 4)) for v in sys.argv[12:17])
    img = Image.new("RGB", (w, h), face)
    draw = ImageDraw.Draw(img)
    x1, y1, x2, y2 = l - edge_x, t - edge_y, r + edge_x - 1, b + edge_y - 1
    # Sunken: shadow then the darker shadow on the top and left, the lights on
    # the bottom and right, which take the two off corners.
    for inset, top_left, bottom_right in ((0, shadow, light), (1, dark, inner_light)):
        a, c, d, e = x1 + inset, y1 + inset, x2 - inset, y2 - inset
        draw.line((a, c, d - 1, c), fill=top_left)
        draw.line((a, c, a, e - 1), fill=top_left)
        draw.line((a, e, d, e), fill=bottom_right)
        draw.line((d, c, d, e), fill=bottom_right)
elif style in ("horizontal", "vertical", "fdiagonal", "bdiagonal", "cross", "diagcross"):
    img = Image.new("RGB", (w, h), (255, 255, 255))
    draw = ImageDraw.Draw(img)
    ink = (10, 200, 40)
    if style in ("horizontal", "cross"):
        for y in range(7, h, 8):
            draw.line((0, y, w - 1, y), fill=ink)
    if style in ("vertical", "cross"):
        for x in range(7, w, 8):
            draw.line((x, 0, x, h - 1), fill=ink)
    if style in ("fdiagonal", "diagcross"):
        for x in range(-h - 8, w + 8, 8):
            draw.line((x, 0, x + h + 8, h + 8), fill=ink)
    if style in ("bdiagonal", "diagcross"):
        for x in range(7, w + h + 16, 8):
            draw.line((x, 0, x - h - 8, h + 8), fill=ink)
else:
    wall = Image.open(sys.argv[9]).convert("RGB")
    img = Image.new("RGB", (w, h))
    for y in range(0, h, wall.size[1]):
        for x in range(0, w, wall.size[0]):
            img.paste(wall, (x, y))
open(sys.argv[1], "wb").write(img.tobytes())
)";
  qvtest::WriteFileBytes(dir.File("bg.py"), std::vector<uint8_t>(script.begin(), script.end()));
  struct Case {
    const char* name;
    TIEBackgroundStyle style;
    double tolerance;
  };
  // The system's edge size and colours are inputs of the drawing, not results.
  std::string system = std::to_string(GetSystemMetrics(SM_CXEDGE)) + " " + std::to_string(GetSystemMetrics(SM_CYEDGE));
  for (const TColor sys : {clBtnFace, clBtnShadow, clBtnHighlight, cl3DDkShadow, cl3DLight}) {
    const TColor rgb = ColorToRGB(sys);
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02x%02x%02x", unsigned(rgb & 0xFF), unsigned((rgb >> 8) & 0xFF),
                  unsigned((rgb >> 16) & 0xFF));
    system += std::string(" ") + hex;
  }
  for (const Case& c : {Case{"gradient", iebsGradient, 1.0}, Case{"photolike", iebsPhotoLike, 0},
                        Case{"wallpaper", iebsSolid, 0}, Case{"diagonals", iebsDiagonals, 0},
                        Case{"cropped", iebsCropped, 0}, Case{"horizontal", iebsHorizontal, 0},
                        Case{"vertical", iebsVertical, 0}, Case{"fdiagonal", iebsFDiagonal, 0},
                        Case{"bdiagonal", iebsBDiagonal, 0}, Case{"cross", iebsCross, 0},
                        Case{"diagcross", iebsDiagCross, 0}}) {
    SCOPED_TRACE(c.name);
    view->SetGradientEndColor(TColor(120 << 16 | 20 << 8 | 250));
    view->SetBackground(TColor(40 << 16 | 200 << 8 | 10));
    view->SetWallPaper(std::string(c.name) == "wallpaper" ? &wallpaper : nullptr);
    view->SetWallPaperStyle(iewoTile);
    view->SetBackgroundStyle(c.style);
    Paint();
    SavePicturePng(form->Backing(), ViewTestOutput(std::string("background_") + c.name + ".png"));
    const int l = view->OffsetX(), t = view->OffsetY(), r = l + view->DrawWidth(), b = t + view->DrawHeight();
    std::string log;
    ASSERT_EQ(qvtest::RunCommand("/usr/bin/python3 " + dir.File("bg.py") + " " + dir.File("bg.rgb") + " " + c.name +
                                     " 100 80 " + std::to_string(l) + " " + std::to_string(t) + " " +
                                     std::to_string(r) + " " + std::to_string(b) + " " + dir.File("wall.png") + " " + system +
                                     " 2>&1",
                                 &log),
              0)
        << log;
    const std::vector<uint8_t> want = qvtest::ReadFileBytes(dir.File("bg.rgb"));
    ASSERT_EQ(want.size(), size_t(100 * 80 * 3));
    int worst = 0;
    for (int y = 0; y < 80; ++y)
      for (int x = 0; x < 100; ++x) {
        if (x >= l && x < r && y >= t && y < b) continue;
        const TColor got = Shown(x, y);
        const uint8_t* p = &want[(size_t(y) * 100 + size_t(x)) * 3];
        worst = std::max({worst, std::abs(int(got & 0xFF) - p[0]), std::abs(int((got >> 8) & 0xFF) - p[1]),
                          std::abs(int((got >> 16) & 0xFF) - p[2])});
      }
    EXPECT_LE(worst, c.tolerance);
  }
}

}  // namespace
