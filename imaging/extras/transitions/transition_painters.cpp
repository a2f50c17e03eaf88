// The painters the engine runs itself: blends, wipes, slides, row moves,
// random points and boxes, centre wipes and zooms, page flips, cube rotations,
// soft wipes and the pan-zoom. Pixel painters walk the row tables and weigh
// colours 0..1024 with a shift by 10; the others blit on the bitmaps' canvases.
#include <algorithm>
#include <cmath>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_helpers.h"
#include "imaging/extras/transitions/transition_engine.h"
#include "imaging/views/image_view.h"
#include "platform/graphics/gdi.h"
#include "platform/rtl/random.h"
#include "platform/rtl/row_bands.h"
#include "platform/rtl/rounding.h"
#include "platform/win/system_info.h"

namespace {

// Divides by 1024 with a shift, bringing a product of a step (0..1024) and a length back to
// pixels: step 512 times width 300 gives 153600 >> 10 = 150.
inline int Shr10(int64_t v) { return static_cast<int>(v >> 10); }

// out = (a * (1024 - w) + b * w) >> 10 over n pixels.
void BlendRow(uint8_t* out, const uint8_t* a, const uint8_t* b, int n, int w) {
  // The weight of a; the two weights always sum to 1024, so w = 0 gives a unchanged and w = 1024
  // gives b.
  const int wa = 1024 - w;
  int i = 0;
#ifdef __SSE2__
  // Sixteen bytes at a time: a and b side by side as 16-bit pairs, each pair
  // times (1024 - w, w) summed exactly in 32 bits, shifted and packed back.
  const __m128i weights = _mm_set1_epi32(int(uint32_t(uint16_t(wa)) | (uint32_t(uint16_t(w)) << 16)));
  const __m128i zero = _mm_setzero_si128();
  // The vector loop covers whole 16-byte runs of the n * 3 bytes; the scalar loop below finishes
  // the tail, or the whole row when SSE2 is absent or n * 3 < 16.
  for (; i + 16 <= n * 3; i += 16) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    const __m128i a0 = _mm_unpacklo_epi8(va, zero), a1 = _mm_unpackhi_epi8(va, zero);
    const __m128i b0 = _mm_unpacklo_epi8(vb, zero), b1 = _mm_unpackhi_epi8(vb, zero);
    auto part = [&](__m128i x, __m128i y) {
      // Bytes are zero-extended and weights are at most 1024, so each 16-bit operand fits the
      // signed multiply. Each lane's sum is at most 255 * 1024, which fits 32 bits, and after the
      // shift it lies in 0..255, so neither pack below saturates.
      const __m128i lo = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(x, y), weights), 10);
      const __m128i hi = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(x, y), weights), 10);
      return _mm_packs_epi32(lo, hi);
    };
    // The unsigned pack joins the low and high eight results back in the bytes' original order.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(part(a0, b0), part(a1, b1)));
  }
#endif
  // Example: a = 200, b = 100, w = 256 gives (200 * 768 + 100 * 256) >> 10 = 179200 >> 10 = 175.
  for (; i < n * 3; ++i) out[i] = static_cast<uint8_t>((a[i] * wa + b[i] * w) >> 10);
}

// out = (colour * (1024 - w) + p * w) >> 10 over n pixels, colour as b, g, r.
void ShadeRow(uint8_t* out, const uint8_t* p, int n, const int c[3], int w) {
  // wc weighs the colour and w the pixel, so w = 1024 keeps the pixel and w = 0 gives the plain
  // colour.
  const int wc = 1024 - w;
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) out[3 * i + k] = static_cast<uint8_t>((c[k] * wc + p[3 * i + k] * w) >> 10);
}

// Puts the colour into the b, g, r order the 24-bit rows store their bytes in, so ShadeRow can
// weigh it byte by byte.
void BackgroundTriple(TColor color, int c[3]) {
  TRGB px;
  ColorToRGBPixel(color, px);
  c[0] = px.b, c[1] = px.g, c[2] = px.r;
}

}  // namespace

// The kinds are picked by ranges of the transition value, so each group's members must stay
// contiguous in the enumeration. The result is false for any kind not painted here.
bool TIETransitionEffects::PaintBuiltIn() {
  // The step is clamped to 0..1024, the weight range every painter below assumes.
  const int s = std::clamp(CurrentStep, 0, 1024);
  const int t = Transition;
  if (t >= iettCrossDissolve && t <= iettFadeOutIn) PaintBlend(t, s);
  else if (t >= iettLeftRight1 && t <= iettDownUp2) PaintWipe(s);
  else if (t >= iettFromUpLeft && t <= iettFromBottomRight) PaintSlide(s);
  else if (t >= iettMoveLeftRight1 && t <= iettMoveDownUp2) PaintRowMove(s);
  else if (t == iettRandomPoints) PaintRandomPoints(s);
  else if (t == iettRandomBoxes) PaintRandomBoxes(s);
  else if (t >= iettCenter1 && t <= iettCenterZoom2) PaintCenter(s);
  else if (t >= iettPageFlipEffect && t <= iettReversePageFlip2) PaintPageFlip(s);
  else if (t >= iettCubeRotateFromLeft && t <= iettCubeRotateFromBottom) PaintCubeRotation(s);
  else if (t >= iettSoftWipeFromLeft && t <= iettSoftWipeFromBottom) PaintSoftWipe(s);
  else if (t == iettPanZoom) PaintPanZoom(s);
  else return false;
  return true;
}

void TIETransitionEffects::PaintBlend(int kind, int s) {
  if (kind == iettFadeOutIn) {
    // The first half fades out at double speed and the second half fades in: s = 256 is a fade-out
    // at 512, and s = 768 is a fade-in at 512.
    if (s < 512) kind = iettFadeOut, s = 2 * s;
    else kind = iettFadeIn, s = 2 * s - 1024;
  }
  int c[3];
  BackgroundTriple(BackgroundColor, c);
  const int W = FrameWidth;
  for (int y = 0; y < FrameHeight; ++y) {
    switch (kind) {
      case iettCrossDissolve: BlendRow(FrameRows[y], StartRows[y], EndRows[y], W, s); break;
      // The start picture's weight falls as s grows, so at s = 1024 the frame is all background
      // colour.
      case iettFadeOut: ShadeRow(FrameRows[y], StartRows[y], W, c, 1024 - s); break;
      // Fade-in: the end picture grows from the background colour, at weight s.
      default: ShadeRow(FrameRows[y], EndRows[y], W, c, s); break;
    }
  }
}

void TIETransitionEffects::PaintWipe(int s) {
  const int W = FrameWidth, H = FrameHeight;
  Restart(s);
  TBitmap* end = FEndImage.get();
  TCanvas* canvas = FFrameImage->Canvas();
  auto redLine = [canvas](int x1, int y1, int x2, int y2) {
    canvas->Pen()->SetColor(255);
    canvas->MoveTo(x1, y1);
    canvas->LineTo(x2, y2);
  };
  switch (Transition) {
    case iettLeftRight1: case iettLeftRight2: {
      // The end picture's columns 0..x are copied over the frame: W = 400 and s = 256 give x =
      // 100.
      const int x = Shr10(int64_t(s) * W);
      CopyFrom(end, 0, 0, x, H);
      if (Transition == iettLeftRight2) redLine(x, 0, x, H);
      break;
    }
    case iettRightLeft1: case iettRightLeft2: {
      // The end picture fills from x to the right edge. Its left edge and its width are rounded
      // separately from the step.
      const int x = static_cast<int>(Round(W * (1024 - s) / 1024.0));
      CopyFrom(end, x, 0, static_cast<int>(Round(s * double(W) / 1024)), H);
      if (Transition == iettRightLeft2) redLine(x, 0, x, H);
      break;
    }
    case iettUpDown1: case iettUpDown2: {
      // The end picture grows down from the top, to a height of s / 1024 of the frame.
      const int y = static_cast<int>(Round(s * double(H) / 1024));
      CopyFrom(end, 0, 0, W, y);
      if (Transition == iettUpDown2) redLine(0, y, W, y);
      break;
    }
    default: {
      // The end picture grows up from the bottom, starting at row y.
      const int y = static_cast<int>(Round(H * (1024 - s) / 1024.0));
      CopyFrom(end, 0, y, W, static_cast<int>(Round(s * double(H) / 1024)));
      if (Transition == iettDownUp2) redLine(0, y, W, y);
      break;
    }
  }
}

void TIETransitionEffects::PaintSlide(int s) {
  const int W = FrameWidth, H = FrameHeight;
  TCanvas* canvas = FFrameImage->Canvas();
  // For the slide from the upper left, the start picture is drawn only at step 0. Each later
  // step's end picture covers a rectangle from the origin that holds the previous one.
  if (Transition == iettFromUpLeft) {
    if (s == 0) canvas->Draw(0, 0, FStartImage.get());
  } else {
    Restart(s);
  }
  // This is how far the end picture still lies off the frame: s = 768 and W = 400 give dx = (256 *
  // 400) >> 10 = 100.
  const int dx = Shr10(int64_t(1024 - s) * W), dy = Shr10(int64_t(1024 - s) * H);
  switch (Transition) {
    case iettFromUpLeft: canvas->Draw(-dx, -dy, FEndImage.get()); break;
    case iettFromUpRight: canvas->Draw(dx, -dy, FEndImage.get()); break;
    case iettFromBottomLeft: canvas->Draw(-dx, dy, FEndImage.get()); break;
    default: canvas->Draw(dx, dy, FEndImage.get()); break;
  }
}

void TIETransitionEffects::PaintRowMove(int s) {
  const int W = FrameWidth, H = FrameHeight;
  auto px = [](int n) { return size_t(n) * 3; };
  switch (Transition) {
    case iettMoveLeftRight1: case iettMoveLeftRight2: {
      const int k = Shr10(int64_t(s) * W);
      for (int y = 0; y < H; ++y) {
        // Example with W = 400 and s = 256 (k = 100): frame pixels 0..99 come from end pixels
        // 300..399 for variant 1 and 0..99 for variant 2. The start row shifts right by k, and its
        // last k pixels drop out.
        std::memcpy(FrameRows[y], EndRows[y] + (Transition == iettMoveLeftRight1 ? px(W - k) : 0), px(k));
        std::memcpy(FrameRows[y] + px(k), StartRows[y], px(W - k));
      }
      break;
    }
    case iettMoveRightLeft1: case iettMoveRightLeft2: {
      // k is the width the start picture still holds on the left; variant 1 shows its rightmost k
      // pixels there. The end picture's first W - k pixels fill the rest.
      const int k = Shr10(int64_t(1024 - s) * W);
      for (int y = 0; y < H; ++y) {
        std::memcpy(FrameRows[y], StartRows[y] + (Transition == iettMoveRightLeft1 ? px(W - k) : 0), px(k));
        std::memcpy(FrameRows[y] + px(k), EndRows[y], px(W - k));
      }
      break;
    }
    case iettMoveUpDown1: case iettMoveUpDown2: {
      const int k = Shr10(int64_t(s) * H);
      for (int y = 0; y < k; ++y)
        std::memcpy(FrameRows[y], EndRows[Transition == iettMoveUpDown1 ? H - k + y : y], px(W));
      for (int y = k; y < H; ++y) std::memcpy(FrameRows[y], StartRows[y - k], px(W));
      break;
    }
    default: {
      const int k = Shr10(int64_t(1024 - s) * H);
      // The start picture's bottom k rows stay at the top, and the end picture's rows fill the
      // rest.
      for (int y = 0; y < k; ++y) std::memcpy(FrameRows[y], StartRows[H - k + y], px(W));
      for (int y = k; y < H; ++y)
        std::memcpy(FrameRows[y], EndRows[Transition == iettMoveDownUp1 ? y - k : y], px(W));
      break;
    }
  }
}

void TIETransitionEffects::PaintRandomPoints(int s) {
  const int W = FrameWidth, H = FrameHeight;
  // At the first step the frame is reset to the start picture, and no points are drawn.
  if (s == 0 || FirstStep) {
    // The rows lie bottom-up in one block: one move from the last row pointer.
    std::memcpy(FrameRows[H - 1], StartRows[H - 1], size_t(AlignedRowLength(W, 24, 32)) * H);
    return;
  }
  // The target count of points per row grows with the square of the step: W = 400 and s = 512 give
  // Round(512 * 400 * 2.844 / 1024) = 569, and s = 1024 gives 2276.
  const int64_t target = Round(s * double(W) * (s / 180.0) / 1024);
  // PreviousCount holds the total drawn so far, so each call adds only the new points.
  const int64_t n = target - PreviousCount;
  PreviousCount = static_cast<int>(target);
  // A step that repeats or goes back adds no points.
  if (n <= 0) return;
  // n points a row, rows top to bottom, drawn from the program's sequence.
  // The rows go in bands over the workers (a point touches a cache line of
  // each picture), each band's points from where the sequence stands at its
  // first row, and the sequence moves on past them all.
  const uint32_t seed = RandSeed;
  RunCopyBands(size_t(n) * H * 64, H, [&](int first, int last) {
    // Each band's sequence is advanced past the n draws of every row above it. Rows therefore get
    // the same points however the bands are split.
    uint32_t local = SeedAfter(seed, uint64_t(n) * uint64_t(first));
    for (int y = first; y <= last; ++y) {
      uint8_t* frame = FrameRows[y];
      const uint8_t* end = EndRows[y];
      for (int64_t i = 0; i < n; ++i) {
        // Times 3 gives the byte offset of a 24-bit pixel.
        const int x = RandomFrom(local, W) * 3;
        frame[x] = end[x], frame[x + 1] = end[x + 1], frame[x + 2] = end[x + 2];
      }
    }
  });
  // The shared seed moves on by every draw of every row, as if the rows had been drawn one after
  // another.
  RandSeed = SeedAfter(seed, uint64_t(n) * uint64_t(H));
}

void TIETransitionEffects::PaintRandomBoxes(int s) {
  const int W = FrameWidth, H = FrameHeight;
  if (s == 0) {
    FFrameImage->Canvas()->Draw(0, 0, FStartImage.get());
    return;
  }
  // This is the number of 8 x 8 boxes the frame holds; the count of boxes grows with the step as
  // the point count does above.
  const int64_t cells = (int64_t(W) * H) / 64;
  const int64_t target = Round(s * double(cells) * (s / 180.0) / 1024);
  const int64_t n = target - PreviousCount;
  PreviousCount = static_cast<int>(target);
  for (int64_t i = 0; i < n; ++i) {
    // Clearing the low three bits puts each box on the 8-pixel grid.
    const int x = Random(W) & ~7;
    const int y = Random(H) & ~7;
    CopyFrom(FEndImage.get(), x, y, 8, 8);
  }
}

void TIETransitionEffects::PaintCenter(int s) {
  const int W = FrameWidth, H = FrameHeight;
  TCanvas* canvas = FFrameImage->Canvas();
  const bool inward = Transition == iettCenter2 || Transition == iettCenterZoom2;
  // Inward kinds shrink the start picture over the end picture, and outward kinds grow the end
  // picture over the start, so d is the rectangle's share of the frame.
  const int d = inward ? 1024 - s : s;
  // The rectangle is centred: W = 400, s = 256 and outward give x = 200 - 50 = 150 and w = 100,
  // covering columns 150..249.
  const int x = W / 2 - Shr10(int64_t(d) * (W / 2)), y = H / 2 - Shr10(int64_t(d) * (H / 2));
  const int w = Shr10(int64_t(d) * W), h = Shr10(int64_t(d) * H);
  if (inward) canvas->Draw(0, 0, FEndImage.get());
  else Restart(s);
  switch (Transition) {
    case iettCenter1: CopyFrom(FEndImage.get(), x, y, w, h); break;
    case iettCenter2: CopyFrom(FStartImage.get(), x, y, w, h); break;
    case iettCenterZoom1:
      // HALFTONE mode is set before each stretch so the scaled picture is smoothed.
      SetStretchBltMode(canvas->Handle(), HALFTONE);
      // The zoom kinds stretch the whole picture into the rectangle, where the plain kinds copy
      // only the part the rectangle covers.
      StretchFrom(FEndImage.get(), 0, 0, W, H, x, y, w, h);
      break;
    default:
      SetStretchBltMode(canvas->Handle(), HALFTONE);
      StretchFrom(FStartImage.get(), 0, 0, W, H, x, y, w, h);
      break;
  }
}

void TIETransitionEffects::Shade(int left, int top, int right, int bottom, int weight) {
  // The rectangle is clipped to the frame, and an empty result paints nothing. Weight 1024 leaves
  // pixels as they are, and 0 turns them into the background colour.
  left = std::max(left, 0), top = std::max(top, 0);
  right = std::min(right, FrameWidth), bottom = std::min(bottom, FrameHeight);
  if (left >= right || top >= bottom) return;
  int c[3];
  BackgroundTriple(BackgroundColor, c);
  for (int y = top; y < bottom; ++y) {
    uint8_t* row = FrameRows[y] + size_t(left) * 3;
    ShadeRow(row, row, right - left, c, weight);
  }
}

void TIETransitionEffects::PaintPageFlip(int s) {
  const int W = FFrameImage->GetWidth(), H = FFrameImage->GetHeight();
  TCanvas* canvas = FFrameImage->Canvas();
  // The first step shows the start picture alone.
  if (s == 0 || FirstStep) {
    CopyFrom(FStartImage.get(), 0, 0, W, H);
    return;
  }
  SetStretchBltMode(canvas->Handle(), HALFTONE);
  canvas->Pen()->SetColor(0);
  canvas->Pen()->SetWidth(1);
  canvas->Pen()->SetStyle(psSolid);
  const int half = W / 2;
  const bool forward = Transition == iettPageFlipEffect || Transition == iettPageFlipEffect2;
  int edge;
  if (forward) {
    // On the forward flip the end picture's right half lies under the turning page.
    CopyFrom(FEndImage.get(), half, 0, half, H);
    if (s > 512) {
      // In the second half the end's left half unfolds leftward from the middle: W = 400 and s =
      // 768 give a = 100 and an edge at 100.
      const int a = MulDiv(W, s - 512, 512) / 2;
      CopyFrom(FStartImage.get(), 0, 0, half, H);
      StretchFrom(FEndImage.get(), 0, 0, half, H, half - a, 0, a, H);
      edge = half - a;
    } else {
      // In the first half the start's right half folds toward the middle: W = 400 and s = 256 give
      // a = 100 and an edge at 300.
      const int a = MulDiv(W, 512 - s, 1024);
      StretchFrom(FStartImage.get(), half, 0, half, H, half, 0, a, H);
      edge = half + a;
    }
  } else {
    CopyFrom(FEndImage.get(), 0, 0, half, H);
    if (s > 512) {
      const int a = MulDiv(W, s - 512, 512) / 2;
      CopyFrom(FStartImage.get(), half, 0, half, H);
      StretchFrom(FEndImage.get(), half, 0, half, H, half, 0, a, H);
      edge = half + a;
    } else {
      // The reverse flip folds the start's left half toward the middle from the left, with the
      // edge at b.
      const int b = MulDiv(W, s, 1024);
      StretchFrom(FStartImage.get(), 0, 0, half, H, b, 0, half - b, H);
      edge = b;
    }
  }
  // Shade one side of the edge: beyond it for the forward flip, before it for
  // the reverse one.
  const int w = s >= 512 ? 1536 - s : s + 512;
  // Beyond the edge lies x < edge from the half way on, x > edge before.
  const bool late = s >= 512;
  if (forward) {
    if (late) Shade(0, 0, edge, H, w);
    else Shade(edge + 1, 0, W, H, w);
  } else {
    if (late) Shade(edge, 0, W, H, w);
    else Shade(0, 0, edge + 1, H, w);
  }
  // The edge is drawn with the black one-pixel pen set above.
  canvas->MoveTo(edge, 0);
  canvas->LineTo(edge, H);
}

void TIETransitionEffects::PaintCubeRotation(int s) {
  const int W = FFrameImage->GetWidth(), H = FFrameImage->GetHeight();
  TCanvas* canvas = FFrameImage->Canvas();
  SetStretchBltMode(canvas->Handle(), HALFTONE);
  // E and F are the step's share of the width and the height, taken from the longer side and
  // scaled by the aspect ratio: W = 300, H = 200 and s = 512 give E = 150 and F = 100.
  const int E = W < H ? MulDiv(MulDiv(H, s, 1024), W, H) : MulDiv(W, s, 1024);
  const int F = W < H ? MulDiv(H, s, 1024) : MulDiv(MulDiv(W, s, 1024), H, W);
  // The incoming face brightens from weight 257 at s = 0 to full at about s = 767, and the
  // outgoing face dims in mirror image.
  const int wIn = std::min<int>(1024, static_cast<int>(Round(s + 770.0 / 3)));
  const int wOut = std::min<int>(1024, static_cast<int>(Round(1024 - s + 770.0 / 3)));
  TBitmap* first;
  TBitmap* second;
  int e;
  const bool columns = Transition == iettCubeRotateFromLeft || Transition == iettCubeRotateFromRight;
  const bool endFirst = Transition == iettCubeRotateFromLeft || Transition == iettCubeRotateFromTop;
  first = endFirst ? FEndImage.get() : FStartImage.get();
  second = endFirst ? FStartImage.get() : FEndImage.get();
  switch (Transition) {
    case iettCubeRotateFromLeft: e = E; break;
    case iettCubeRotateFromRight: e = W - E; break;
    case iettCubeRotateFromTop: e = F; break;
    default: e = H - F; break;
  }
  // The end picture always gets the incoming weight, whichever strip it fills.
  const int wFirst = endFirst ? wIn : wOut, wSecond = endFirst ? wOut : wIn;
  if (columns) {
    // Each strip holds the whole picture squeezed to its width or height, then darkened toward the
    // background colour.
    StretchFrom(first, 0, 0, W, H, 0, 0, e, H);
    StretchFrom(second, 0, 0, W, H, e, 0, W - e, H);
    Shade(0, 0, e, H, wFirst);
    Shade(e, 0, W, H, wSecond);
  } else {
    StretchFrom(first, 0, 0, W, H, 0, 0, W, e);
    StretchFrom(second, 0, 0, W, H, 0, e, W, H - e);
    Shade(0, 0, W, e, wFirst);
    Shade(0, e, W, H, wSecond);
  }
}

void TIETransitionEffects::PaintSoftWipe(int s) {
  const int W = FrameWidth, H = FrameHeight;
  const bool columns = Transition == iettSoftWipeFromLeft || Transition == iettSoftWipeFromRight;
  const bool forward = Transition == iettSoftWipeFromLeft || Transition == iettSoftWipeFromTop;
  const int size = columns ? W : H;
  const int soft = size / 8;
  // The edge runs from 0 to size + soft, so the soft band passes fully off the far side. For the
  // backward wipes it shrinks, and the end picture comes in from the right or bottom.
  const int edge = MulDiv(size + soft, forward ? s : 1024 - s, 1024);
  // The weight of the end picture (start picture for the backward wipes) at
  // each column or row. Under 8 pixels the soft edge has no width: the edge
  // is hard, full weight up to it.
  std::vector<int> weights(static_cast<size_t>(size));
  // Example: size = 800 gives soft = 100, and s = 512 gives edge = 450. Weights are 1024 up to
  // 350, 512 at 400, and 0 from 450 on.
  for (int i = 0; i < size; ++i)
    weights[size_t(i)] = i > edge ? 0 : soft == 0 ? 1024 : std::min(1024, MulDiv(1024, edge - i, soft));
  // The weights fall from 1024 to 0 across the edge: whole runs are copies.
  const int full = int(std::find_if(weights.begin(), weights.end(), [](int w) { return w < 1024; }) - weights.begin());
  const int none = int(std::find(weights.begin(), weights.end(), 0) - weights.begin());
  for (int y = 0; y < H; ++y) {
    const uint8_t* a = forward ? StartRows[y] : EndRows[y];
    const uint8_t* b = forward ? EndRows[y] : StartRows[y];
    uint8_t* out = FrameRows[y];
    if (columns) {
      // Only columns full..none-1 are blended (351..449 in the example); to their left the
      // incoming picture is copied, and to their right the other one.
      const int blendEnd = std::max(none, full);
      std::memcpy(out, b, size_t(full) * 3);
      for (int x = full; x < blendEnd; ++x) BlendRow(out + 3 * x, a + 3 * x, b + 3 * x, 1, weights[size_t(x)]);
      std::memcpy(out + size_t(blendEnd) * 3, a + size_t(blendEnd) * 3, size_t(W - blendEnd) * 3);
    } else {
      // In the row wipes one weight serves a whole row, so full and empty rows are plain copies.
      const int w = weights[size_t(y)];
      if (w == 1024) std::memcpy(out, b, size_t(W) * 3);
      else if (w == 0) std::memcpy(out, a, size_t(W) * 3);
      else BlendRow(out, a, b, W, w);
    }
  }
}

namespace {

// The source rectangle fitted into the frame, its proportions kept, centred.
TRect FitRectCentered(int w, int h, int W, int H) {
  // Any zero size gives an empty rectangle, which PaintPanZoom then leaves undrawn.
  if (w == 0 || h == 0 || W == 0 || H == 0) return TRect{};
  // The scale is the smaller of W / w and H / h, so the limiting side fills the frame: 400 x 200
  // into 800 x 800 gives scale 2 and the rectangle (0, 200, 800, 600).
  const double scale = double(w) / W > double(h) / H ? double(W) / w : double(H) / h;
  const int dw = static_cast<int>(Round(w * scale)), dh = static_cast<int>(Round(h * scale));
  const int x = static_cast<int>(Trunc(W / 2.0 - dw / 2.0)), y = static_cast<int>(Trunc(H / 2.0 - dh / 2.0));
  return TRect{x, y, x + dw, y + dh};
}

}  // namespace

void TIETransitionEffects::PaintPanZoom(int s) {
  if (!PanZoomSource) return;
  const int W = FrameWidth, H = FrameHeight;
  const int srcW = PanZoomSource->Width(), srcH = PanZoomSource->Height();
  const TRect& a = PanZoomStartRect;
  const TRect& b = PanZoomEndRect;
  auto lerp = [s](int from, int to) {
    // At s = 0 the value is from, and at 1024 it is to: from 0, to 100 and s = 512 give 50. Trunc
    // cuts toward zero.
    const double f = (from - to) / 1024.0;
    return static_cast<int>(Trunc(from - s * f));
  };
  int left = lerp(a.left, b.left), top = lerp(a.top, b.top);
  const int right = lerp(a.right, b.right), bottom = lerp(a.bottom, b.bottom);
  int w = right - left, h = bottom - top;
  // An inverted or empty rectangle shows nothing new.
  if (w <= 0 || h <= 0 || srcW <= 0 || srcH <= 0) return;
  // The source rectangle is forced inside the source. The frame then shows it letterboxed over a
  // cleared background instead of filling the whole frame.
  bool clamped = false;
  if (left < 0) left = 0, clamped = true;
  if (srcW < w) w = srcW, clamped = true;
  if (srcW < left + w) left = srcW - w, clamped = true;
  // The height is clamped before the top, as the width before the left edge:
  // the other way round a rectangle higher than the source gets a top below 0.
  if (top < 0) top = 0, clamped = true;
  if (srcH < h) h = srcH, clamped = true;
  if (srcH < top + h) top = srcH - h, clamped = true;

  TRect dest{0, 0, W, H};
  TCanvas* canvas = FFrameImage->Canvas();
  if (clamped) {
    dest = FitRectCentered(w, h, W, H);
    // A view of the library paints its own background; otherwise the frame is filled with
    // BackgroundColor.
    if (auto* view = dynamic_cast<TImageLibView*>(FView)) {
      view->PaintBackgroundTo(canvas, W, H);
    } else {
      canvas->Brush()->SetColor(BackgroundColor);
      canvas->FillRect(TRect{0, 0, W, H});
    }
  }
  int* bounds = PanZoomBounds;  // least/greatest left, top, bottom, right
  // The bounds start again at the first step, after clamping, or while the least left or greatest
  // right is 0.
  if (s == 0 || FirstStep || bounds[0] == 0 || bounds[7] == 0 || clamped) {
    bounds[0] = bounds[1] = left;
    bounds[2] = bounds[3] = top;
    bounds[4] = bounds[5] = top + h;
    bounds[6] = bounds[7] = left + w;
  }
  // Each edge only moves the way the transition moves it.
  auto steady = [](int value, int from, int to, int least, int greatest) {
    // An edge that falls over the transition may not rise above the least value seen, and one that
    // rises may not fall below the greatest. Example: with a left edge going 100 to 0 and 60 seen,
    // a computed 61 stays 60.
    return from > to ? std::min(value, least) : std::max(value, greatest);
  };
  left = steady(left, a.left, b.left, bounds[0], bounds[1]);
  top = steady(top, a.top, b.top, bounds[2], bounds[3]);
  // The right and bottom edges come from the clamped size. They use bounds 6..7 and 4..5, by the
  // layout noted above.
  int r = steady(w + left, a.right, b.right, bounds[6], bounds[7]);
  int btm = steady(h + top, a.bottom, b.bottom, bounds[4], bounds[5]);
  // The smoothing must not carry the rectangle off the source.
  left = std::clamp(left, 0, srcW - 1), top = std::clamp(top, 0, srcH - 1);
  // At least one source pixel is kept in each direction, so the render never gets a zero-sized
  // source.
  r = std::clamp(r, left + 1, srcW), btm = std::clamp(btm, top + 1, srcH);
  if (dest.right > dest.left && dest.bottom > dest.top)
    PanZoomSource->RenderToTBitmap(*FFrameImage, dest.left, dest.top, dest.right - dest.left, dest.bottom - dest.top,
                                   left, top, r - left, btm - top, IEPanZoomFilter, 255);
  // The edges just drawn widen the bounds the next step is held to.
  bounds[0] = std::min(bounds[0], left), bounds[1] = std::max(bounds[1], left);
  bounds[2] = std::min(bounds[2], top), bounds[3] = std::max(bounds[3], top);
  bounds[4] = std::min(bounds[4], btm), bounds[5] = std::max(bounds[5], btm);
  bounds[6] = std::min(bounds[6], r), bounds[7] = std::max(bounds[7], r);
}
