// Layers against Pillow: a layer's rotation baked into its pixels equals
// Pillow's rotate(expand=True) of the same bitmap, cropped to what is opaque,
// placed where that picture lands when turned about the layer's centre; and
// layers drawn at 100 % (placed, half opaque, masked, cropped, turned) equal
// Pillow's alpha compositing of the same bitmaps.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/core/ie_bitmap.h"
#include "test_support.h"
#include "view_test_support.h"

namespace {

class LayersPillowOracle : public ViewTest {
protected:
  void SetUp() override {
    ViewTest::SetUp();
    if (!qvtest::HavePython("PIL"))
      GTEST_SKIP() << "Pillow is not available";
  }
};

int32_t Get32(const std::vector<uint8_t>& v, size_t at) {
  int32_t x = 0;
  std::memcpy(&x, &v[at], 4);
  return x;
}

void Put32(std::vector<uint8_t>& v, int32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(uint32_t(x) >> (8 * i)));
}

TEST_F(LayersPillowOracle, BakedRotationsEqualPillowsExpandedRotate) {
  MakeView(200, 150);
  ShowPattern(120, 100);
  // A smooth layer, so that a sample taken a pixel away differs by a few
  // levels only, and a turn the wrong way round or about another point by many.
  constexpr int kW = 41, kH = 23;
  const double angles[] = {30, -75, 135, 200.5};
  for (double angle : angles) {
    SCOPED_TRACE(angle);
    while (view->GetLayersCount() > 1) view->RemoveLayer(1);
    const int i = view->AddLayer();
    TIEBitmap* b = view->GetIEBitmap();
    b->Allocate(kW, kH, ie24RGB);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) b->SetPixelRGB(x, y, MakeRGB(uint8_t(40 + x * 4), uint8_t(30 + y * 7), 90));
    TIELayer* l = view->GetLayer(i);
    l->PosX = 37;
    l->PosY = 29;
    l->SetRotate(angle);
    view->Update();

    std::vector<uint8_t> input;
    for (int32_t v : {int32_t(kW), int32_t(kH), int32_t(std::lround(angle * 1000))}) Put32(input, v);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const TRGB p = b->GetPixelRGB(x, y);
        input.insert(input.end(), {p.r, p.g, p.b, 255});
      }
    std::vector<uint8_t> want;
    std::string log;
    ASSERT_EQ(qvtest::RunOracleScript(std::string(QV_SOURCE_DIR) + "/tests/imaging/views/layer_rotate_oracle.py",
                                      input, want, &log),
              0)
        << log;
    ASSERT_GE(want.size(), 24u);
    const int ew = Get32(want, 0), eh = Get32(want, 4), bx = Get32(want, 8), by = Get32(want, 12);
    const int cw = Get32(want, 16), ch = Get32(want, 20);
    ASSERT_EQ(want.size(), 24u + size_t(cw) * size_t(ch) * 4);
    // Pillow keeps the centre where it was: its crop's top-left on layer 0.
    const double px = 37 + kW / 2.0 - ew / 2.0 + bx, py = 29 + kH / 2.0 - eh / 2.0 + by;

    view->ApplyLayerRotations(i);
    l = view->GetLayer(i);
    b = l->Bitmap();
    EXPECT_EQ(l->Rotate(), 0);
    EXPECT_NEAR(b->Width(), cw, 2);
    EXPECT_NEAR(b->Height(), ch, 2);
    EXPECT_NEAR(l->PosX, px, 1.5);
    EXPECT_NEAR(l->PosY, py, 1.5);
    ASSERT_TRUE(b->HasAlphaChannel());
    // Where Pillow's pixel and those within two pixels of it are opaque, ours
    // is opaque and of nearly the same colour. The turn's centre is rounded to
    // whole pixels, so the two pictures are registered by the best of the
    // nine placements within a pixel of the one the positions give.
    auto pillowAlpha = [&](int x, int y) {
      if (x < 0 || y < 0 || x >= cw || y >= ch) return 0;
      return int(want[24 + (size_t(y) * size_t(cw) + size_t(x)) * 4 + 3]);
    };
    int compared = 0, worst = 256;
    for (int ry = -1; ry <= 1; ++ry)
      for (int rx = -1; rx <= 1; ++rx) {
        const int ox = int(std::lround(px)) - l->PosX + rx, oy = int(std::lround(py)) - l->PosY + ry;
        int n = 0, w = 0;
        for (int y = 0; y < ch; ++y)
          for (int x = 0; x < cw; ++x) {
            bool inside = true;
            for (int dy = -2; dy <= 2 && inside; ++dy)
              for (int dx = -2; dx <= 2 && inside; ++dx) inside = pillowAlpha(x + dx, y + dy) == 255;
            const int ux = x + ox, uy = y + oy;  // our pixel at the same place of layer 0
            if (!inside) continue;
            if (ux < 0 || uy < 0 || ux >= b->Width() || uy >= b->Height() ||
                b->AlphaChannel()->GetPixel8(ux, uy) != 255) {
              w = 256;
              continue;
            }
            const uint8_t* q = &want[24 + (size_t(y) * size_t(cw) + size_t(x)) * 4];
            const TRGB p = b->GetPixelRGB(ux, uy);
            w = std::max({w, std::abs(p.r - q[0]), std::abs(p.g - q[1]), std::abs(p.b - q[2])});
            ++n;
          }
        if (w < worst) worst = w, compared = n;
      }
    EXPECT_GT(compared, kW * kH / 3);
    // A sample one pixel away in both directions: 4 + 7 levels at most.
    EXPECT_LE(worst, 11);
  }
}

// A smooth picture of its own per seed: a sample a pixel away differs by a
// few levels only.
void Gradient(TIEBitmap& b, int w, int h, int seed) {
  b.Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b.SetPixelRGB(x, y, MakeRGB(uint8_t(seed * 40 + x * 3), uint8_t(200 - y * 4), uint8_t((seed * 70 + x + y) % 256)));
}

TEST_F(LayersPillowOracle, LayersDrawnAtFullSizeEqualPillowsCompositing) {
  MakeView(200, 150);
  view->SetBackground(clWhite);
  ShowPattern(80, 60);
  struct Spec {
    int x, y, w, h;
    double angle;
    int opacity;
    bool cropped;
  };
  const Spec specs[] = {
      {5, 4, 20, 15, 0, 128, false},   // half opaque
      {30, 8, 25, 20, 0, 255, false},  // masked by the next layer
      {62, 44, 30, 20, 0, 255, true},  // reaching past layer 0, cropped
      {20, 32, 24, 14, 30, 255, false},  // turned
  };
  std::vector<uint8_t> input;
  Put32(input, 80);
  Put32(input, 60);
  TIEBitmap* ground = view->GetLayer(0)->Bitmap();
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 80; ++x) {
      const TRGB p = ground->GetPixelRGB(x, y);
      input.insert(input.end(), {p.r, p.g, p.b});
    }
  Put32(input, int32_t(std::size(specs)));
  int seed = 1;
  for (const Spec& s : specs) {
    const int i = view->AddLayer();
    Gradient(*view->GetIEBitmap(), s.w, s.h, seed);
    TIELayer* l = view->GetLayer(i);
    l->PosX = s.x;
    l->PosY = s.y;
    l->Transparency = s.opacity;
    l->Cropped = s.cropped;
    l->SetRotate(s.angle);
    // The mask of the second layer: opaque on the left, fading to the right.
    auto maskValue = [&](int x) { return uint8_t(std::clamp(255 - x * 12, 0, 255)); };
    if (seed == 2) {
      const int m = view->AddLayer();
      TIEBitmap* mb = view->GetIEBitmap();
      mb->Allocate(s.w, s.h, ie8g);
      for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x) mb->SetPixel8(x, y, maskValue(x));
      view->GetLayer(m)->PosX = s.x;
      view->GetLayer(m)->PosY = s.y;
      view->GetLayer(m)->IsMask = true;
      view->GetLayer(m)->Visible = false;
    }
    for (int32_t v : {int32_t(s.x), int32_t(s.y), int32_t(s.w), int32_t(s.h), int32_t(std::lround(s.angle * 1000)),
                      int32_t(s.opacity), int32_t(s.cropped)})
      Put32(input, v);
    TIEBitmap* b = view->GetLayer(i)->Bitmap();
    for (int y = 0; y < s.h; ++y)
      for (int x = 0; x < s.w; ++x) {
        const TRGB p = b->GetPixelRGB(x, y);
        input.insert(input.end(), {p.r, p.g, p.b, seed == 2 ? maskValue(x) : uint8_t(255)});
      }
    ++seed;
  }
  view->Update();
  Paint();
  std::vector<uint8_t> want;
  std::string log;
  ASSERT_EQ(qvtest::RunOracleScript(std::string(QV_SOURCE_DIR) + "/tests/imaging/views/layer_compose_oracle.py",
                                    input, want, &log),
            0)
      << log;
  ASSERT_EQ(want.size(), size_t(80 * 60 * 4));
  const int ox = view->OffsetX(), oy = view->OffsetY();
  int worstPlain = 0, worstTurned = 0, turned = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 80; ++x) {
      const uint8_t* q = &want[size_t(y * 80 + x) * 4];
      if (q[3] == 2) continue;
      const TColor c = Shown(ox + x, oy + y);
      const int d = std::max({std::abs(int(c & 0xFF) - q[0]), std::abs(int((c >> 8) & 0xFF) - q[1]),
                              std::abs(int((c >> 16) & 0xFF) - q[2])});
      if (q[3] == 1) {
        worstTurned = std::max(worstTurned, d);
        ++turned;
      } else if (d > 2 && worstPlain <= 2) {
        ADD_FAILURE() << "at " << x << "," << y << ": " << d << " levels";
        worstPlain = d;
      }
    }
  EXPECT_GT(turned, 60);
  EXPECT_LE(worstTurned, 12);  // a sample a pixel away: 3 + 4 + 2 levels, and rounding
  // The cropped layer stops at layer 0's edge: the view's ground beyond it.
  EXPECT_EQ(Shown(ox + 80 + 3, oy + 50), clWhite);
  EXPECT_EQ(Shown(ox + 70, oy + 60 + 2), clWhite);
}

}  // namespace
