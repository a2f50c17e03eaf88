// The layers of the image view beyond layer 0: the list operations, composing
// positioned, sized, rotated, masked and cropped layers, the conversions and
// grips used by the mouse, and baking sizes and rotations into the pixels.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/core/ie_canvas.h"
#include "imaging/core/ie_proc.h"
#include "imaging/core/ie_resample.h"
#include "imaging/core/ie_utils.h"
#include "imaging/views/image_view.h"
#include "platform/graphics/gdi.h"
#include "platform/rtl/rounding.h"

namespace {

// Rounds through the platform Round and narrows to int; used to turn a rotation-centre fraction
// into a pixel offset, e.g. a width of 80 times 0.5 gives 40.
int R(double v) { return static_cast<int>(Round(v)); }

// The largest side LayersDrawTo makes: beyond it positions far apart would ask
// for a bitmap no machine holds.
constexpr int64_t kMaxComposedSide = 65535;
// Checked together with kMaxComposedSide, so both limits must hold. A 65535 by 65535 picture
// passes the side test but has about 4.3e9 pixels, far above 2^30, and is refused.
constexpr int64_t kMaxComposedPixels = int64_t(1) << 30;

// Reads one mask pixel as a grey level from 0 to 255. 8-bit grey is read directly. 1-bit grey
// reads the bit, most significant first, so x = 10 tests byte 1 with mask 0x20. Any other format
// is weighted 21/71/8 over 100, so white stays 255.
uint8_t GreyOf(TIEBitmap& b, int x, int y) {
  switch (b.PixelFormat()) {
    case ie8g: return b.GetPixel8(x, y);
    case ie1g: return (b.ScanLine(y)[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
    default: {
      const TRGB p = b.GetPixelAsRGB(x, y);
      return uint8_t((21 * p.r + 71 * p.g + 8 * p.b) / 100);
    }
  }
}

}  // namespace

// ---- the list ----

void TImageLibView::MakeCurrentAfterRemoval(int index) {
  // The index is first clamped into the list. With the honour flag set, it then steps down past
  // unselectable layers but never below 0, so layer 0 is taken even when unselectable. The view's
  // bitmap then follows the chosen layer.
  index = std::clamp(index, 0, GetLayersCount() - 1);
  while (FHonourSelectable && index > 0 && !FLayers[size_t(index)]->Selectable) --index;
  FCurrentLayer = index;
  FIEBitmap = FLayers[size_t(index)]->Bitmap();
}

// When the current layer is removed, the same index now names the layer that followed, or the last
// one after clamping. When a lower layer is removed, the current one moves down one place, e.g.
// current 3 with layer 1 removed becomes 2. Removing a higher layer changes nothing.
void TImageLibView::DeleteLayer(int index) {
  const bool wasCurrent = index == FCurrentLayer;
  FLayers.erase(FLayers.begin() + index);
  if (wasCurrent) MakeCurrentAfterRemoval(index);
  else if (index < FCurrentLayer) MakeCurrentAfterRemoval(FCurrentLayer - 1);
}

// The new layer is appended at the top. Its bitmap is made from the current one's size, format and
// storage, not shared with it, and it becomes current before Clear and Update. The return value is
// its index.
int TImageLibView::AddLayer() {
  SyncLayers();
  FLayers.push_back(std::make_unique<TIELayer>(this, false, FIEBitmap));
  const int index = GetLayersCount() - 1;
  // The new layer is selectable, so the honour flag cannot step past it.
  SetCurrentLayer(index);
  Clear();
  Update();
  return index;
}

void TImageLibView::RemoveLayer(int index) {
  // The last remaining layer is never removed, and an index outside the list is ignored.
  if (GetLayersCount() < 2 || index < 0 || index >= GetLayersCount()) return;
  SyncLayers();
  // A mask directly above goes too and is deleted first, so index still names the layer itself.
  // With exactly two layers the mask above layer 0 is kept.
  if (index + 1 < GetLayersCount() && FLayers[size_t(index) + 1]->IsMask && GetLayersCount() > 2)
    DeleteLayer(index + 1);
  DeleteLayer(index);
  NotifyBitmapChange();
  Update();
}

void TImageLibView::ClearLayers() {
  SyncLayers();
  LayerFreed(Layer0());  // reset below: a new layer for a drag of the old one
  // Layer 0 is made current before resize drops the other layers, so FIEBitmap never names a freed
  // layer's bitmap.
  FCurrentLayer = 0;
  FIEBitmap = Layer0()->Bitmap();
  FLayers.resize(1);
  TIELayer* layer = Layer0();
  // After Reset, layer 0 as the only layer shows no box and is locked against moving.
  layer->Reset();
  layer->VisibleBox = false;
  layer->Locked = true;
  NotifyBitmapChange();
  Clear();
  Update();
}

// A source that is not a TIELayer, or an index with no layer, does nothing. CopyFrom leaves
// rotation and centre alone, so they are copied here, while the target keeps its own GUID.
void TImageLibView::CopyLayerIn(int index, TObject& source) {
  TIELayer* target = GetLayer(index);
  auto* layer = dynamic_cast<TIELayer*>(&source);
  if (!target || !layer) return;
  SyncLayers();
  target->CopyFrom(*layer);
  target->SetRotate(layer->Rotate());
  target->RotationCentreX = layer->RotationCentreX;
  target->RotationCentreY = layer->RotationCentreY;
  // The mask alpha and the turned bitmap were made from the old content and would be drawn
  // otherwise.
  target->DropCache();
  Update();
}

void TImageLibView::MakeTransparentLayer(int index, int width, int height) {
  TIELayer* layer = GetLayer(index);
  if (!layer) return;
  layer->Reset();
  TIEBitmap* b = layer->Bitmap();
  // The size is at least 1 by 1 in 24-bit RGB. If allocation fails, the layer is left reset and no
  // Update follows.
  if (!b->Allocate(std::max(width, 1), std::max(height, 1), ie24RGB)) return;
  b->Fill(0);
  // Black pixels under alpha 0 everywhere; SetFull(false) marks the alpha as no longer wholly
  // opaque.
  b->AlphaChannel()->Fill(0);
  b->AlphaChannel()->SetFull(false);
  Update();
}

// The pointers stay owned by the view and name its live layers, so they follow later changes to
// the list.
std::vector<TObject*> TImageLibView::LayerRecords() {
  SyncLayers();
  std::vector<TObject*> out;
  for (auto& l : FLayers) out.push_back(l.get());
  return out;
}

// With replace, everything is cleared and the first record goes into layer 0; otherwise it goes
// into a new layer. Each later record gets a new layer of its own.
void TImageLibView::TakeReadLayers(const std::vector<TObject*>& layers, bool replace, int width, int height) {
  if (layers.empty()) return;
  auto* first = dynamic_cast<TIELayer*>(layers.front());
  if (!first) return;
  if (replace) ClearLayers();
  int target = replace ? 0 : AddLayer();
  // A first layer away from the corner lies on a clear canvas of the document's size.
  if (first->PosX != 0 || first->PosY != 0) {
    // E.g. a first record at PosX 40 gets a clear width by height canvas below it, and the record
    // itself moves into the layer added above.
    MakeTransparentLayer(target, width, height);
    target = AddLayer();
  }
  CopyLayerIn(target, *first);
  for (size_t i = 1; i < layers.size(); ++i) CopyLayerIn(AddLayer(), *layers[i]);
}

void TImageLibView::SetLayersExtend(bool value) {
  FLayersExtend = value;
  Update();
}

void TImageLibView::SetLayerClipMode(int mode, int amount) {
  // Mode 1 is the one PrepareLayerAlpha uses to clip layers above 0 to layer 0. The amount is the
  // alpha given outside that clip.
  FLayerClipMode = std::clamp(mode, 0, 3);
  FLayerClipAmount = std::clamp(amount, 0, 255);
  Update();
}

void TImageLibView::SetShowEveryLayerBox(bool value) {
  FShowEveryBox = value;
  Update();
}

void TImageLibView::SetShowPixelGrid(bool value) {
  FShowPixelGrid = value;
  Update();
}

void TImageLibView::SetHighlightedPixel(int x, int y) {
  FHighlightedPixel = TPoint{x, y};
  Update();
}

// ---- masks ----

TIEBitmap* TImageLibView::PrepareLayerAlpha(int index) {
  TIELayer* layer = GetLayer(index);
  // Masks themselves and rotated layers get no mask alpha; a rotated layer is drawn from its
  // turned bitmap instead.
  if (!layer || layer->IsMask || layer->Rotate() != 0) return nullptr;
  TIELayer* mask = GetLayer(index + 1);
  const bool byMask = mask && mask->IsMask;
  // Clipping applies only to layers above 0, in clip mode 1, and only when no mask lies directly
  // above.
  const bool byClip = !byMask && index > 0 && FLayerClipMode == 1;
  if (!byMask && !byClip) return nullptr;
  // A built alpha is reused until DropCache clears the slot.
  if (layer->Cache()) return layer->Cache();
  TIEBitmap* b = layer->Bitmap();
  const int bw = b->Width(), bh = b->Height();
  if (bw < 1 || bh < 1) return nullptr;
  // One grey alpha value per pixel of the layer's own bitmap, not of its display size.
  auto alpha = std::make_unique<TIEBitmap>(bw, bh, ie8g);
  // The mask's rectangle in layer-0 pixels: another layer (its bitmap read as
  // grey) or, for clipping, layer 0 itself at 255 with the amount outside.
  TIELayer* m = byMask ? mask : Layer0();
  TIEBitmap* mb = m->Bitmap();
  const int mx = byMask ? m->PosX : Layer0()->PosX, my = byMask ? m->PosY : Layer0()->PosY;
  const int mdw = std::max(m->GetDisplayWidth(), 1), mdh = std::max(m->GetDisplayHeight(), 1);
  const int dw = std::max(layer->GetDisplayWidth(), 1), dh = std::max(layer->GetDisplayHeight(), 1);
  // Outside a mask the layer is hidden; outside layer 0 when clipping, it keeps the clip amount.
  const uint8_t outside = byClip ? uint8_t(FLayerClipAmount) : 0;
  TIEBitmap* own = b->HasAlphaChannel() ? b->AlphaChannel() : nullptr;
  // Each column is mapped once, from layer pixel to layer-0 pixel to mask pixel. E.g. bw 100, dw
  // 200, PosX 50, mask at 0 with display width 400 over a 100-wide bitmap: x = 10 gives vx 70 and
  // mask column 70 * 100 / 400 = 17. -1 marks outside.
  std::vector<int> maskColumn(static_cast<size_t>(bw));
  for (int x = 0; x < bw; ++x) {
    const int64_t vx = layer->PosX + int64_t(x) * dw / bw - mx;
    maskColumn[size_t(x)] = vx < 0 || vx >= mdw ? -1 : int(vx * mb->Width() / mdw);
  }
  for (int y = 0; y < bh; ++y) {
    const int64_t vy = layer->PosY + int64_t(y) * dh / bh - my;
    const int maskRow = vy < 0 || vy >= mdh ? -1 : int(vy * mb->Height() / mdh);
    uint8_t* a = alpha->ScanLine(y);
    const uint8_t* o = own ? own->ScanLine(y) : nullptr;
    for (int x = 0; x < bw; ++x) {
      const int mc = maskColumn[size_t(x)];
      const uint8_t v = (maskRow < 0 || mc < 0) ? outside : (byMask ? GreyOf(*mb, mc, maskRow) : uint8_t(255));
      // Taking the minimum means a mask can only remove opacity the layer already has, never add
      // it.
      a[x] = std::min<uint8_t>(o ? o[x] : 255, v);
    }
  }
  alpha->SetFull(false);
  // The slot owns the new alpha and the returned pointer names it. ComposeLayer later moves it in
  // and out of the bitmap.
  layer->CacheSlot() = std::move(alpha);
  return layer->Cache();
}

// ---- composing ----

// One layer into dest: toScreen maps layer-0 pixels through the view's zoom and
// scroll, else pixel (x, y) of layer 0 lands at (originX + x, originY + y).
// The layer's bitmap sized and turned with its alpha; the corners left empty
// are transparent. A view redraws its layers for every change of any of them:
// the turned pixels are kept for the next frame. Nil when memory fails.
TIEBitmap* TImageLibView::TurnedLayerBitmap(TIELayer& layer, TIEBitmap* b, int dw, int dh, TResampleFilter filter) {
  // Any change to the bitmap pointer, its size or format, the display size, filter, rotate
  // quality, anti-aliasing or angle makes a new key, so the kept bitmap is made again.
  const TIELayer::TTurnKey key{b, b->Width(), b->Height(), dw, dh, int(b->PixelFormat()), int(filter),
                               int(FRotateQuality), FRotateAntiAlias, layer.Rotate()};
  if (TIEBitmap* kept = layer.Turned(key)) return kept;
  auto made = std::make_unique<TIEBitmap>();
  made->SetLocation(ieMemory);
  // A nil return makes ComposeLayer skip the layer for this frame.
  if (!made->Allocate(std::max(dw, 1), std::max(dh, 1), b->PixelFormat())) return nullptr;
  b->CopyPaletteTo(made.get());
  // The layer is sized to its display size before turning, so the turn works on the pixels that
  // are shown, and converted to 24-bit for the rotation.
  ResampleIEBitmap(b, made.get(), filter);
  if (made->PixelFormat() != ie24RGB) made->ConvertToPixelFormat(ie24RGB);
  // Called only for its effect of giving the bitmap an alpha, so the corners the turn leaves empty
  // can be transparent.
  made->AlphaChannel();
  made->Rotate(FRotateAntiAlias, FRotateQuality, nullptr, nullptr, 0, layer.Rotate());
  made->AlphaChannel()->SetFull(false);
  TIEBitmap* turned = made.get();
  // The layer takes ownership. The returned pointer stays valid until the next KeepTurned or
  // DropCache.
  layer.KeepTurned(std::move(made), key);
  return turned;
}

// A cropped layer keeps only what lies over layer 0, and the source pixels
// that show there; false when nothing does.
bool TImageLibView::CropLayerSpan(TLayerSpan& span, int dw, int dh) {
  // Worked case: span x -50 to 150 (dw 200) over a 100-wide source and a 100-wide layer 0. Clipped
  // to 0..100, it gives sx = 50 * 100 / 200 = 25 and an end of 150 * 100 / 200 = 75. So source
  // columns 25 to 75 fill the kept part. The size is kept at least 1.
  int64_t cx1 = span.x1, cy1 = span.y1, cx2 = span.x2, cy2 = span.y2;
  if (!CropToLayer0(cx1, cy1, cx2, cy2)) return false;
  const int sw = span.sw, sh = span.sh;
  span.sx = int((cx1 - span.x1) * sw / dw);
  span.sy = int((cy1 - span.y1) * sh / dh);
  const int ex = int((cx2 - span.x1) * sw / dw), ey = int((cy2 - span.y1) * sh / dh);
  span.sw = std::max(ex - span.sx, 1);
  span.sh = std::max(ey - span.sy, 1);
  span.x1 = cx1, span.y1 = cy1, span.x2 = cx2, span.y2 = cy2;
  return true;
}

void TImageLibView::ComposeLayer(TIEBitmap& dest, int index, bool toScreen, int originX, int originY,
                                 TResampleFilter filter, const RECT& clip) {
  TIELayer* layer = FLayers[size_t(index)].get();
  TIEBitmap* b = layer->Bitmap();
  // Positions are clamped to a quarter of the int range before narrowing, so a layer placed very
  // far away still converts, and sums of two such values stay inside int.
  const auto mapX = [&](int64_t bx) -> int {
    return toScreen ? BitmapToScreenX(int(std::clamp<int64_t>(bx, INT32_MIN / 4, INT32_MAX / 4)))
                    : int(std::clamp<int64_t>(bx + originX, INT32_MIN / 4, INT32_MAX / 4));
  };
  const auto mapY = [&](int64_t by) -> int {
    return toScreen ? BitmapToScreenY(int(std::clamp<int64_t>(by, INT32_MIN / 4, INT32_MAX / 4)))
                    : int(std::clamp<int64_t>(by + originY, INT32_MIN / 4, INT32_MAX / 4));
  };
  int px = layer->PosX, py = layer->PosY;
  int dw = layer->GetDisplayWidth(), dh = layer->GetDisplayHeight();
  // Only layers above 0 magnify, and only with a rate of at least 1 and a positive display size.
  // FillMagnifier rewrites the layer's bitmap and clears its display size, so b is read again.
  if (index > 0 && layer->Magnify.Enabled && layer->Magnify.Rate >= 1 && dw > 0 && dh > 0) {
    FillMagnifier(dest, *layer, mapX(px), mapY(py), mapX(int64_t(px) + dw), mapY(int64_t(py) + dh), filter);
    b = layer->Bitmap();
  }
  TIEBitmap* turned = nullptr;
  TIEBitmap* source = b;
  if (layer->Rotate() != 0) {
    turned = TurnedLayerBitmap(*layer, b, dw, dh, filter);
    if (!turned) return;
    // The four corners are turned about the centre fraction of the display size. The smallest
    // corner gives where the turned bitmap's top left lies relative to PosX and PosY.
    POINT corners[4] = {{0, 0}, {dw, 0}, {dw, dh}, {0, dh}};
    RotatePolygonPoints(corners, 3, R(dw * layer->RotationCentreX), R(dh * layer->RotationCentreY), layer->Rotate());
    int minX = corners[0].x, minY = corners[0].y;
    for (const POINT& p : corners) {
      minX = std::min<int>(minX, p.x);
      minY = std::min<int>(minY, p.y);
    }
    // Outline keeps the turned corners in destination coordinates for hit tests and grips.
    for (int i = 0; i < 4; ++i) {
      layer->Outline[2 * i] = mapX(int64_t(px) + corners[i].x);
      layer->Outline[2 * i + 1] = mapY(int64_t(py) + corners[i].y);
    }
    px += minX;
    py += minY;
    // The turned bitmap is drawn one to one, so its size becomes the display size.
    dw = turned->Width();
    dh = turned->Height();
    source = turned;
  }
  if (dw < 1 || dh < 1) return;
  int sx = 0, sy = 0, sw = source->Width(), sh = source->Height();
  int64_t bx1 = px, by1 = py, bx2 = int64_t(px) + dw, by2 = int64_t(py) + dh;
  TLayerSpan span{bx1, by1, bx2, by2, sx, sy, sw, sh};
  // Only layers above 0 are cropped; one with nothing over layer 0 is not drawn.
  if (layer->Cropped && index > 0 && !CropLayerSpan(span, dw, dh)) return;
  bx1 = span.x1, by1 = span.y1, bx2 = span.x2, by2 = span.y2;
  sx = span.sx, sy = span.sy, sw = span.sw, sh = span.sh;
  // On screen the edges land on the columns and rows that show their pixels.
  const auto edgeX = [&](int64_t bx) {
    return toScreen ? CorrectScreenX(int(std::clamp<int64_t>(bx, INT32_MIN / 4, INT32_MAX / 4))) : mapX(bx);
  };
  const auto edgeY = [&](int64_t by) {
    return toScreen ? CorrectScreenY(int(std::clamp<int64_t>(by, INT32_MIN / 4, INT32_MAX / 4))) : mapY(by);
  };
  const int x1 = edgeX(bx1), y1 = edgeY(by1), x2 = edgeX(bx2), y2 = edgeY(by2);
  // E.g. zoomed so far out that both edges land on one column: there is nothing to draw.
  if (x2 <= x1 || y2 <= y1) return;
  // The mask's alpha stands in for the layer's own while it is drawn.
  std::unique_ptr<TIEBitmap> ownAlpha;
  bool swapped = false;
  // Unturned layers only. AttachAlphaChannel hands back the alpha it replaces, which is kept in
  // ownAlpha. After the render the two are swapped back, so the cache slot holds the mask alpha
  // again for the next frame.
  if (!turned && PrepareLayerAlpha(index)) {
    ownAlpha = AttachAlphaChannel(*source, std::move(layer->CacheSlot()));
    swapped = true;
  }
  // Alpha blending is forced on while a mask alpha is in place. Transparency is clamped to 0..255,
  // and Operation is read as the blend mode.
  source->RenderToTIEBitmapEx(dest, nullptr, nullptr, nullptr, &clip, x1, y1, x2 - x1, y2 - y1, sx, sy, sw, sh,
                              FEnableAlpha || swapped, false, uint8_t(std::clamp(layer->Transparency, 0, 255)),
                              filter, true, static_cast<TIEBlendMode>(layer->Operation));
  if (swapped) layer->CacheSlot() = AttachAlphaChannel(*source, std::move(ownAlpha));
  // These record where the layer was last drawn, for hit tests, grips and DimOutsideLayer.
  // DrawnRects holds the destination x, y, width and height, then the source rectangle.
  layer->ScreenRect[0] = x1;
  layer->ScreenRect[1] = y1;
  layer->ScreenRect[2] = x2;
  layer->ScreenRect[3] = y2;
  const int32_t drawn[8] = {x1, y1, x2 - x1, y2 - y1, sx, sy, sw, sh};
  std::copy(drawn, drawn + 8, layer->DrawnRects);
}

// Only what lies over layer 0 is drawn of a cropped layer; false when nothing does.
bool TImageLibView::CropToLayer0(int64_t& x1, int64_t& y1, int64_t& x2, int64_t& y2) {
  // Clips to layer 0's display area measured from the origin; false when the rectangle is left
  // empty.
  x1 = std::max<int64_t>(x1, 0);
  y1 = std::max<int64_t>(y1, 0);
  x2 = std::min<int64_t>(x2, Layer0()->GetDisplayWidth());
  y2 = std::min<int64_t>(y2, Layer0()->GetDisplayHeight());
  return x1 < x2 && y1 < y2;
}

bool TImageLibView::DrawnThroughViewTables(const TIELayer& l) const {
  // Layer 0 goes through the view's own tables when layers extend, or when it is unmoved, unsized
  // and unturned. It then covers the whole view area.
  return FLayersExtend || (l.PosX == 0 && l.PosY == 0 && l.Width == 0 && l.Height == 0 && l.Rotate() == 0);
}

// Where a layer lands on screen, worked out from its place and the view's zoom
// and scroll rather than read from the last paint: a drag can begin before the
// first paint, or after a zoom the paint has not caught up with.
RECT TImageLibView::LayerScreenRect(int index) {
  TIELayer* layer = GetLayer(index);
  // With no such layer, or layer 0 drawn through the tables, the answer is the whole view area.
  if (!layer) return Rect(FOffsetX, FOffsetY, FOffsetX + FScrW, FOffsetY + FScrH);
  if (index == 0 && DrawnThroughViewTables(*layer)) return Rect(FOffsetX, FOffsetY, FOffsetX + FScrW, FOffsetY + FScrH);
  const int dw = layer->GetDisplayWidth(), dh = layer->GetDisplayHeight();
  int64_t x1 = layer->PosX, y1 = layer->PosY, x2 = x1 + dw, y2 = y1 + dh;
  // A turned layer takes the bounding box of its four turned corners.
  if (layer->Rotate() != 0) {
    POINT corners[4] = {{0, 0}, {dw, 0}, {dw, dh}, {0, dh}};
    RotatePolygonPoints(corners, 3, R(dw * layer->RotationCentreX), R(dh * layer->RotationCentreY), layer->Rotate());
    int64_t minX = corners[0].x, minY = corners[0].y, maxX = minX, maxY = minY;
    for (const POINT& p : corners) {
      minX = std::min<int64_t>(minX, p.x), maxX = std::max<int64_t>(maxX, p.x);
      minY = std::min<int64_t>(minY, p.y), maxY = std::max<int64_t>(maxY, p.y);
    }
    x2 = x1 + maxX, y2 = y1 + maxY, x1 += minX, y1 += minY;
  }
  // A cropped layer with nothing over layer 0 gets an empty rectangle.
  if (layer->Cropped && index > 0 && !CropToLayer0(x1, y1, x2, y2)) return Rect(0, 0, 0, 0);
  const auto edge = [this](int64_t b, bool horizontal) {
    return CorrectScreen(int(std::clamp<int64_t>(b, INT32_MIN / 4, INT32_MAX / 4)), horizontal);
  };
  return Rect(edge(x1, true), edge(y1, false), edge(x2, true), edge(y2, false));
}

// The conversion rounds each way on its own, so a column can come back as the
// neighbouring pixel; the next column over is taken when it names the pixel.
int TImageLibView::CorrectScreen(int b, bool horizontal) {
  const auto toScreen = horizontal ? &TImageLibView::BitmapToScreenX : &TImageLibView::BitmapToScreenY;
  const auto toBitmap = horizontal ? &TImageLibView::ScreenToBitmapX : &TImageLibView::ScreenToBitmapY;
  // E.g. at a zoom where pixel 10 maps to column 14 but 14 maps back to 9, column 15 is tried. It
  // is used when it maps back to 10; otherwise 14 stays.
  const int s = (this->*toScreen)(b);
  const int back = (this->*toBitmap)(s);
  if (back == b) return s;
  const int other = back < b ? s + 1 : s - 1;
  return (this->*toBitmap)(other) == b ? other : s;
}

int TImageLibView::CorrectScreenX(int bx) { return CorrectScreen(bx, true); }
int TImageLibView::CorrectScreenY(int by) { return CorrectScreen(by, false); }

// A magnifier shows, at its display size, the part under its centre made rate
// times larger: from layer 0's pixels (source 0) or from what is already drawn
// below it (source 1). Shape 1 shows it in an ellipse.
void TImageLibView::FillMagnifier(TIEBitmap& dest, TIELayer& layer, int x1, int y1, int x2, int y2,
                                  TResampleFilter filter) {
  // The layer's pixels are replaced by the magnified view. With display size cleared, that size
  // becomes the bitmap's own. If allocation fails, nothing changes.
  const int dw = layer.GetDisplayWidth(), dh = layer.GetDisplayHeight();
  TIEBitmap* b = layer.Bitmap();
  if (!b->Allocate(dw, dh, ie24RGB)) return;
  layer.Width = layer.Height = 0;
  const double rate = layer.Magnify.Rate;
  if (layer.Magnify.Source == 1) {
    // The area of dest under the layer is shrunk by the rate about its centre. E.g. screen
    // 100..300 at rate 2 gives sw 100 from 150 to 250. Samples are taken at pixel centres and
    // clamped to dest, whose rows are read as 24-bit pixels.
    const double sw = double(x2 - x1) / rate, sh = double(y2 - y1) / rate;
    const double sx = (x1 + x2) / 2.0 - sw / 2, sy = (y1 + y2) / 2.0 - sh / 2;
    for (int y = 0; y < dh; ++y) {
      TRGB* row = reinterpret_cast<TRGB*>(b->ScanLine(y));
      const int dy = std::clamp(int(sy + (y + 0.5) * sh / dh), 0, dest.Height() - 1);
      const TRGB* src = reinterpret_cast<const TRGB*>(dest.ScanLine(dy));
      for (int x = 0; x < dw; ++x) row[x] = src[std::clamp(int(sx + (x + 0.5) * sw / dw), 0, dest.Width() - 1)];
    }
  } else {
    TIEBitmap* base = Layer0()->Bitmap();
    // The area is taken from layer 0, centred on the layer's centre. E.g. PosX 10, dw 200, rate 2
    // gives aw 100 and ax 60.
    const double aw = dw / rate, ah = dh / rate;
    const double ax = layer.PosX + dw / 2.0 - aw / 2, ay = layer.PosY + dh / 2.0 - ah / 2;
    b->Fill(0);
    // Unless the whole area lies inside layer 0, the magnifier stays black.
    if (ax >= 0 && ay >= 0 && ax + aw <= base->Width() && ay + ah <= base->Height()) {
      const int rx = int(ax), ry = int(ay);
      const int rw = std::max(1, int(std::ceil(aw))), rh = std::max(1, int(std::ceil(ah)));
      // The ceiling can reach past layer 0's edge, so the part is cut to what exists.
      TIEBitmap part(std::min(rw, base->Width() - rx), std::min(rh, base->Height() - ry), base->PixelFormat());
      base->CopyPaletteTo(&part);
      base->CopyRectTo(part, rx, ry, part.Width(), part.Height(), 0, 0);
      TIEBitmap sized(dw, dh, ie24RGB);
      ResampleIEBitmap(&part, &sized, filter);
      if (sized.PixelFormat() != ie24RGB) sized.ConvertToPixelFormat(ie24RGB);
      // Any alpha of the sized copy is removed before Assign; the shape below sets the layer's
      // alpha.
      sized.RemoveAlphaChannel(false);
      b->Assign(&sized);
    }
  }
  TIEBitmap* alpha = b->AlphaChannel();
  if (layer.Magnify.Shape == 1) {
    alpha->Fill(0);
    const double cx = dw / 2.0, cy = dh / 2.0;
    for (int y = 0; y < dh; ++y)
      for (int x = 0; x < dw; ++x) {
        // Pixel centres are scaled to -1..1 across the box; those inside the unit circle are
        // opaque. E.g. dw 4 gives cx 2, and x = 0 gives nx -0.75.
        const double nx = (x + 0.5 - cx) / cx, ny = (y + 0.5 - cy) / cy;
        if (nx * nx + ny * ny <= 1.0) alpha->SetPixel8(x, y, 255);
      }
    alpha->SetFull(false);
  } else {
    alpha->Fill(255);
    alpha->SetFull(true);
  }
  // Drops the mask alpha and turned bitmap made from the old pixels.
  layer.DropCache();
}

void TImageLibView::DimOutside(TIEBitmap* dest, const TRect& keep, int mode) {
  // Mode 0: the current layer's surroundings dimmed to a grey 97 checker;
  // 2: layer 0's surroundings checkered grey 128; 3: lightened by the amount.
  for (int y = 0; y < dest->Height(); ++y) {
    TRGB* row = reinterpret_cast<TRGB*>(dest->ScanLine(y));
    const bool rowInside = y >= keep.top && y < keep.bottom;
    for (int x = 0; x < dest->Width(); ++x) {
      if (rowInside && x >= keep.left && x < keep.right) continue;
      if (mode == 3) {
        row[x].r = uint8_t(std::min(255, row[x].r + FLayerClipAmount));
        row[x].g = uint8_t(std::min(255, row[x].g + FLayerClipAmount));
        row[x].b = uint8_t(std::min(255, row[x].b + FLayerClipAmount));
      } else if (((x + y) & 1) == 0) {
        const uint8_t g = mode == 2 ? 128 : 97;
        row[x] = MakeRGB(g, g, g);
      }
    }
  }
}

void TImageLibView::DimOutsideLayer(TIEBitmap* dest, int index) {
  const TIELayer* l = GetLayer(index);
  // Uses the rectangle of the layer's last compose.
  if (l) DimOutside(dest, Rect(l->ScreenRect[0], l->ScreenRect[1], l->ScreenRect[2], l->ScreenRect[3]), 0);
}

// ---- layers into one picture ----

bool TImageLibView::LayersDrawToChecked(TIEBitmap& dest) {
  SyncLayers();
  TIELayer* first = Layer0();
  // The size is the union of the layers, plus e and f, the furthest any layer reaches left of or
  // above 0, so every layer lands at positive coordinates. E.g. layer 0 200 wide and a layer at
  // PosX -30 that is 50 wide: right 200, e 30, w 230. Cropped layers are skipped because they stay
  // over layer 0.
  int64_t right = int64_t(first->PosX) + first->GetDisplayWidth();
  int64_t bottom = int64_t(first->PosY) + first->GetDisplayHeight();
  int64_t e = 0, f = 0;
  for (auto& l : FLayers) {
    if (l->Cropped) continue;
    right = std::max<int64_t>(right, int64_t(l->PosX) + l->GetDisplayWidth());
    bottom = std::max<int64_t>(bottom, int64_t(l->PosY) + l->GetDisplayHeight());
    e = std::max<int64_t>(e, -int64_t(l->PosX));
    f = std::max<int64_t>(f, -int64_t(l->PosY));
  }
  const int64_t w = right + e, h = bottom + f;
  // Empty or oversized results fail before any allocation.
  if (w < 1 || h < 1 || w > kMaxComposedSide || h > kMaxComposedSide || w * h > kMaxComposedPixels) return false;
  if (!dest.Allocate(int(w), int(h), ie24RGB)) return false;
  const TColor bg = ColorToRGB(FBackground);
  // The background fills the picture under a wholly opaque alpha.
  dest.Fill(bg);
  dest.AlphaChannel()->Fill(255);
  const RECT clip = {0, 0, int(w), int(h)};
  for (int i = 0; i < GetLayersCount(); ++i) {
    TIELayer* l = FLayers[size_t(i)].get();
    // Invisible layers are skipped, and so are bitmaps under 2 pixels in both width and height.
    if (!l->Visible || (l->Bitmap()->Width() < 2 && l->Bitmap()->Height() < 2)) continue;
    // A filter is used only for layers with a display size set; layers drawn at their own size get
    // rfNone.
    const TResampleFilter filter =
        (l->Width != 0 || l->Height != 0) ? (l->UseResampleFilter ? l->ResampleFilter : FZoomFilter) : rfNone;
    // Not to screen: each layer lands offset by e and f.
    ComposeLayer(dest, i, false, int(e), int(f), filter, clip);
  }
  // The screen rectangles belong to the view again.
  FDirty = true;
  // Composing overwrote each ScreenRect and Outline with picture coordinates.
  ComputeVisibleArea();
  BuildCoordinateTables();
  return true;
}

void TImageLibView::LayersDrawTo(TIEBitmap* dest) {
  // A nil dest is ignored, as is the success flag.
  if (dest) LayersDrawToChecked(*dest);
}

void TImageLibView::FlattenLayers() {
  TIEBitmap flat;
  flat.SetLocation(ieMemory);
  // A compose that fails leaves every layer untouched.
  if (!LayersDrawToChecked(flat)) return;
  ClearLayers();
  // A fully opaque alpha is dropped. FIEBitmap is layer 0's bitmap after ClearLayers, so the flat
  // picture replaces it.
  if (flat.HasAlphaChannel() && flat.AlphaChannel()->CheckFull()) flat.RemoveAlphaChannel(false);
  FIEBitmap->Assign(&flat);
  Update();
}

// ---- hit tests and grips ----

int TImageLibView::FindLayerAt(int x, int y, bool selectableOnly) {
  // Searched from the top down, so the highest layer under the point wins.
  for (int i = GetLayersCount() - 1; i >= 0; --i) {
    TIELayer* l = FLayers[size_t(i)].get();
    if (!l->Visible || !IsPointOnLayer(x, y, i)) continue;
    if (selectableOnly && FHonourSelectable && !l->Selectable) continue;
    TIEBitmap* b = l->Bitmap();
    // With no alpha, or with transparent layers selectable, any point inside counts. Otherwise a
    // transparent pixel passes to the layer below; rotated layers count anywhere inside their
    // outline.
    if (!b->HasAlphaChannel() || FSelectionOptions.Contains(iesoSelectTranspLayers)) return i;
    const int lx = std::clamp(l->ScreenToLayerX(x), 0, std::max(b->Width() - 1, 0));
    const int ly = std::clamp(l->ScreenToLayerY(y), 0, std::max(b->Height() - 1, 0));
    if (l->Rotate() != 0 || b->GetAlpha(lx, ly) != 0) return i;
  }
  return -1;
}

bool TImageLibView::IsPointOnLayer(int x, int y, int index) {
  TIELayer* l = GetLayer(index);
  if (!l || !l->Visible) return false;
  if (l->Rotate() != 0) {
    POINT pts[4];
    for (int i = 0; i < 4; ++i) pts[i] = POINT{l->Outline[2 * i], l->Outline[2 * i + 1]};
    return PointInPolygon(x, y, pts, 3);
  }
  // Bounds are inclusive on the right and bottom.
  return x >= l->ScreenRect[0] && x <= l->ScreenRect[2] && y >= l->ScreenRect[1] && y <= l->ScreenRect[3];
}

// Order: corners clockwise from top left, then left, right, top and bottom midpoints, then the
// rotation centre. Each square spans 2s around its point.
std::array<TRect, 9> TImageLibView::LayerGripRects(int index) {
  std::array<TRect, 9> out{};
  TIELayer* l = GetLayer(index);
  if (!l) return out;
  const int s = FLayerGripSize;
  POINT p[9];
  if (l->Rotate() != 0) {
    POINT c[4];
    for (int i = 0; i < 4; ++i) c[i] = POINT{l->Outline[2 * i], l->Outline[2 * i + 1]};
    const auto mid = [](POINT a, POINT b) { return POINT{(a.x + b.x) / 2, (a.y + b.y) / 2}; };
    p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = c[3];
    p[4] = mid(c[0], c[3]);
    p[5] = mid(c[1], c[2]);
    p[6] = mid(c[0], c[1]);
    p[7] = mid(c[3], c[2]);
  } else {
    const int x1 = l->ScreenRect[0], y1 = l->ScreenRect[1], x2 = l->ScreenRect[2], y2 = l->ScreenRect[3];
    p[0] = {x1, y1}, p[1] = {x2, y1}, p[2] = {x2, y2}, p[3] = {x1, y2};
    p[4] = {x1, (y1 + y2) / 2}, p[5] = {x2, (y1 + y2) / 2};
    p[6] = {(x1 + x2) / 2, y1}, p[7] = {(x1 + x2) / 2, y2};
  }
  TIEBitmap* b = l->Bitmap();
  // The centre is the bitmap size times the centre fractions, put through the layer's own
  // conversion to screen.
  p[8] = POINT{l->LayerToScreenX(R(b->Width() * l->RotationCentreX)), l->LayerToScreenY(R(b->Height() * l->RotationCentreY))};
  for (int i = 0; i < 9; ++i) out[size_t(i)] = Rect(p[i].x - s, p[i].y - s, p[i].x + s, p[i].y + s);
  return out;
}

TIEGrip TImageLibView::LayerGripHit(int x, int y) {
  const std::array<TRect, 9> grips = LayerGripRects(FCurrentLayer);
  for (int i = 0; i < 9; ++i) {
    const TRect& r = grips[size_t(i)];
    // Grip numbers start at 1, one above the rectangle's index.
    const TIEGrip grip = TIEGrip(i + 1);
    if (x >= r.left && x <= r.right && y >= r.top && y <= r.bottom) {
      // The centre grip counts only when rotating layers is allowed; otherwise the remaining grips
      // are still tried.
      if (grip == iegCentre && !FMouseInteract.Contains(miRotateLayers)) continue;
      return grip;
    }
  }
  return iegNone;
}

// ---- baking ----

void TImageLibView::ApplyLayerSizes(int index) {
  // A negative index means every layer. Each sized layer is resampled to its display size, and its
  // display size is then cleared so the two match. If allocation fails, that layer is left as it
  // was.
  SyncLayers();
  const int saved = FCurrentLayer;
  for (int i = 0; i < GetLayersCount(); ++i) {
    if (index >= 0 && i != index) continue;
    TIELayer* l = FLayers[size_t(i)].get();
    if (l->Width == 0 && l->Height == 0) continue;
    const int w = l->GetDisplayWidth(), h = l->GetDisplayHeight();
    const TResampleFilter filter = l->UseResampleFilter ? l->ResampleFilter : FZoomFilter;
    TIEBitmap sized;
    sized.SetLocation(ieMemory);
    if (!sized.Allocate(std::max(w, 1), std::max(h, 1), l->Bitmap()->PixelFormat())) continue;
    l->Bitmap()->CopyPaletteTo(&sized);
    ResampleIEBitmap(l->Bitmap(), &sized, filter);
    l->Bitmap()->Assign(&sized);
    l->Width = l->Height = 0;
    l->DropCache();
  }
  // Sets the view's bitmap back to the current layer's, with the selectable rule applied.
  MakeCurrentAfterRemoval(saved);
  NotifyBitmapChange();
  Update();
}

void TImageLibView::ApplyLayerRotations(int index) {
  SyncLayers();
  const int saved = FCurrentLayer;
  for (int i = 0; i < GetLayersCount(); ++i) {
    if (index >= 0 && i != index) continue;
    TIELayer* l = FLayers[size_t(i)].get();
    if (l->Rotate() == 0) continue;
    // Sizes are baked first, so the turn works on the displayed size.
    ApplyLayerSizes(i);
    TIEBitmap* b = l->Bitmap();
    const int w = b->Width(), h = b->Height();
    // The corners are turned before the bitmap, so the shift to the new top left is known.
    POINT corners[4] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    RotatePolygonPoints(corners, 3, R(w * l->RotationCentreX), R(h * l->RotationCentreY), l->Rotate());
    int minX = corners[0].x, minY = corners[0].y;
    for (const POINT& p : corners) {
      minX = std::min<int>(minX, p.x);
      minY = std::min<int>(minY, p.y);
    }
    // Formats other than 24-bit and 1-bit are converted to 24-bit before turning. The turn fills
    // with the background colour under a transparent alpha.
    if (b->PixelFormat() != ie24RGB && b->PixelFormat() != ie1g) b->ConvertToPixelFormat(ie24RGB);
    b->AlphaChannel();
    b->Rotate(FRotateAntiAlias, FRotateQuality, nullptr, nullptr, ColorToRGB(FBackground), l->Rotate());
    b->AlphaChannel()->SetFull(false);
    l->Width = l->Height = 0;
    l->SetRotate(0);
    if (i == 0) continue;  // layer 0 keeps its place
    // The shift keeps the turned picture where it was shown.
    l->PosX += minX;
    l->PosY += minY;
    RECT opaque;
    // The fully transparent border left by the turn is cut away, and the position moves by what
    // was cut. E.g. opaque bounds starting at 5, 3 add 5 to PosX and 3 to PosY. The bounds are
    // inclusive, hence the +1.
    if (GetOpaqueBounds(*b, opaque) &&
        (opaque.left > 0 || opaque.top > 0 || opaque.right < b->Width() - 1 || opaque.bottom < b->Height() - 1)) {
      const int cw = opaque.right - opaque.left + 1, ch = opaque.bottom - opaque.top + 1;
      TIEBitmap cut(cw, ch, b->PixelFormat());
      b->CopyRectTo(cut, opaque.left, opaque.top, cw, ch, 0, 0);
      b->AlphaChannel()->CopyRectTo(*cut.AlphaChannel(), opaque.left, opaque.top, cw, ch, 0, 0);
      cut.AlphaChannel()->SetFull(false);
      b->Assign(&cut);
      l->PosX += opaque.left;
      l->PosY += opaque.top;
    }
    l->DropCache();
  }
  MakeCurrentAfterRemoval(saved);
  NotifyBitmapChange();
  Update();
}

void TImageLibView::CropLayersTransparentBorder(int index) {
  SyncLayers();
  // A negative index means every layer; layers without alpha are skipped. Each crop runs without
  // undo.
  for (int i = 0; i < GetLayersCount(); ++i) {
    if (index >= 0 && i != index) continue;
    TIEBitmap* b = FLayers[size_t(i)]->Bitmap();
    if (!b->HasAlphaChannel()) continue;
    auto proc = TImageLibProc::CreateForBitmap(b);
    proc->SetAutoUndo(false);
    proc->CropTransparentBorder();
    FLayers[size_t(i)]->DropCache();
  }
  Update();
}
