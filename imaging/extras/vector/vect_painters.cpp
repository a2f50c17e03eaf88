// The painters of objects that carry text or measures: one-line texts
// (straight or along a curve), memos, line labels, rulers and angles.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "imaging/core/ie_canvas.h"
#include "imaging/core/ie_utils.h"
#include "imaging/extras/textedit/text_memo_painter.h"
#include "imaging/extras/vector/image_lib_vect.h"
#include "platform/graphics/gdi.h"
#include "platform/graphics/gdi_glyph.h"
#include "platform/rtl/rounding.h"
#include "platform/rtl/sysutils.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Truncates toward zero and clamps to ±2^30 before converting, so the int conversion never
// overflows; a NaN gives 0. For example, TruncD(-2.7) is -2 and TruncD(1e20) is 1073741824.
int TruncD(double v) {
  // A NaN is the only value that compares unequal to itself.
  if (!(v == v)) return 0;
  return static_cast<int>(std::clamp(std::trunc(v), -1073741824.0, 1073741824.0));
}

// A font made for one drawing, selected into the DC and given back on the way out.
class TSelectedFont {
public:
  // Keeps the font that was selected before, so the destructor can put it back.
  TSelectedFont(HDC dc, const LOGFONTA& lf) : FDC(dc) {
    FFont = CreateFontIndirect(&lf);
    FOld = SelectObject(dc, FFont);
  }
  // The old font goes back into the DC before this one is deleted, since GDI objects must not be
  // deleted while still selected.
  ~TSelectedFont() {
    SelectObject(FDC, FOld);
    DeleteObject(FFont);
  }
  TSelectedFont(const TSelectedFont&) = delete;
  TSelectedFont& operator=(const TSelectedFont&) = delete;
  // Replaces the font by lf (the previous one deleted).
  void Replace(const LOGFONTA& lf) {
    // The new font is selected before the old one is deleted, so the DC never holds a deleted
    // font. FOld keeps the font from before construction.
    HFONT next = CreateFontIndirect(&lf);
    SelectObject(FDC, next);
    DeleteObject(FFont);
    FFont = next;
  }

private:
  HDC FDC;
  HFONT FFont;
  HGDIOBJ FOld;
};

// Gives {0, 0} when the extent call fails, because s starts zeroed.
SIZE Extent(HDC dc, const std::string& text) {
  SIZE s{0, 0};
  GetTextExtentPoint32(dc, text.data(), static_cast<int>(text.size()), &s);
  return s;
}

// The object font as a text or a label draws it.
LOGFONTA ObjectFont(const TIEVObject& r, double zy, int boxHeight) {
  // With no font, the zeroed LOGFONTA supplies the terminator after the five copied bytes of
  // "Arial".
  LOGFONTA lf = r.Font ? *r.Font : LOGFONTA{};
  if (!r.Font) std::memcpy(lf.lfFaceName, "Arial", 5);
  lf.lfQuality = IEVFontQualityValue(r.FontQuality);
  // A height of 0 takes the box height; any other height is scaled by zy. For example, -12 at zy 2
  // becomes -24.
  lf.lfHeight = lf.lfHeight == 0 ? boxHeight : TruncD(lf.lfHeight * zy);
  return lf;
}

// The font of rulers and angles: the object's face at a size in points.
LOGFONTA MeasureFont(const LOGFONTA* font, double iy) {
  // Turns the object's height, divided by iy, into points (at least 3) and then into pixels at 96
  // per inch. For example, height 12 at iy 1 gives 12 points, so 16.5 truncates to 16 and the
  // result is -16. At iy 2 the result is -8. A missing font reads as height 12.
  LOGFONTA lf{};
  const int h = font ? font->lfHeight : 12;
  const int points = std::max(3, TruncD(std::abs(h) / iy));
  lf.lfHeight = -TruncD(points * 96.0 / 72.0 + 0.5);
  lf.lfWeight = font ? font->lfWeight : FW_NORMAL;
  lf.lfItalic = font ? font->lfItalic : 0;
  lf.lfCharSet = font ? font->lfCharSet : ANSI_CHARSET;
  if (font)
    std::memcpy(lf.lfFaceName, font->lfFaceName, sizeof(lf.lfFaceName));
  else
    std::memcpy(lf.lfFaceName, "Arial", 5);
  // A face name copied in full may lack its terminator, so the last byte is forced to zero.
  lf.lfFaceName[LF_FACESIZE - 1] = 0;
  return lf;
}

// With a clip rectangle the text is cut to it (ETO_CLIPPED). A null spacing array leaves the
// font's own advances.
void TextAt(HDC dc, int x, int y, const std::string& text, const RECT* clip) {
  ExtTextOut(dc, x, y, clip ? ETO_CLIPPED : 0, clip, text.data(), static_cast<UINT>(text.size()), nullptr);
}

}  // namespace

// ---- texts and memos ----

void TImageLibVect::DrawMemoObject(TIECanvas& canvas, TIEVObject& R, int id, int x1, int y1, int x2, int y2, double zy,
                                   bool drawingAlpha) {
  // Laid out by the rich text control, exactly as the in-place editor shows
  // it: the memo is lent for the drawing and comes back with its formats.
  TIEMemoLook look;
  // The memo falls back to Arial both when there is no font and when the face name is empty.
  look.FontName = R.Font ? std::string(R.Font->lfFaceName) : std::string("Arial");
  if (look.FontName.empty()) look.FontName = "Arial";
  look.FontHeight = ResolvedFontHeight(R.Font ? R.Font->lfHeight : 0);
  look.FontStyles = GetObjFontStyles(id);
  look.FontColor = R.PenColor;
  look.CharBackColor = R.BrushColor;
  look.CharBackStyle = static_cast<TBrushStyle>(R.MemoBackBrushStyle);
  look.Alignment = R.TextAlign;
  look.BoxColor = R.BrushColor;
  look.BoxStyle = static_cast<TBrushStyle>(R.BrushStyle);
  look.BorderColor = R.MemoBorderColor;
  look.BorderStyle = static_cast<TPenStyle>(R.MemoBorderStyle);
  for (int i = 0; i < 4; ++i) look.Margins[i] = R.MemoFrame[i];
  look.Zoom = zy;
  look.DrawingAlpha = drawingAlpha;
  look.FixedFont = R.MemoFixedFont;
  look.AutoHeight = R.TextAutoSize;
  look.LineSpacing = R.MemoLineSpacing;
  look.FixedLineHeight = R.MemoDefaultLineHeight;
  TIEMemoText memo = TakeMemoOfRecord(R);
  // Width and height are computed in 64 bits and count both edges, so X1 0 to X2 -5 is 6 wide.
  // They are capped at 2^20 so the casts to int stay in range.
  const int64_t w = std::abs(int64_t(R.X2) - R.X1) + 1, h = std::abs(int64_t(R.Y2) - R.Y1) + 1;
  DrawMemoText(&canvas, memo, look, std::min(x1, x2), std::min(y1, y2),
               static_cast<int>(std::min<int64_t>(w, 1 << 20)), static_cast<int>(std::min<int64_t>(h, 1 << 20)));
  GiveMemoToRecord(R, std::move(memo));
}

// The characters laid along the curve, one spacing apart, each turned to the
// curve's direction (or the fixed angle); those that do not fit are left out.
void TImageLibVect::DrawCurveText(HDC dc, TIEVObject& R, LOGFONTA lf, int x1, int y1, int x2, int y2) {
  // One font and a centre/baseline alignment serve the whole curve. Each character is placed by
  // its centre on the baseline, and the old alignment is restored at the end.
  TSelectedFont font(dc, lf);
  const UINT oldAlign = SetTextAlign(dc, TA_CENTER | TA_BASELINE);
  const double W = std::abs(double(x2) - x1), H = std::abs(double(y2) - y1);
  double total = 0;
  // The curve points are scaled by the box's width and height. The total length, divided by the
  // character count, gives the spacing s: a 100-pixel curve with 8 characters spaces them 12
  // apart.
  for (size_t k = 1; k < R.CurvePoints.size(); ++k)
    total += std::hypot(std::abs(R.CurvePoints[k].x - R.CurvePoints[k - 1].x) * W,
                        std::abs(R.CurvePoints[k].y - R.CurvePoints[k - 1].y) * H);
  // At least one pixel apart, so that a curve shorter than its text still walks.
  const double s = std::max(1, TruncD(total / double(R.Text.size())));
  // The only caller shown reaches here only when there are curve points and non-empty text. The
  // first character is drawn at the curve's first point.
  double px = R.CurvePoints[0].x * W, py = R.CurvePoints[0].y * H;
  double d = 0;
  size_t next = 0;
  int escapement = lf.lfEscapement;
  for (size_t k = 1; k < R.CurvePoints.size() && next < R.Text.size(); ++k) {
    const double qx = R.CurvePoints[k].x * W, qy = R.CurvePoints[k].y * H;
    const double seg = std::hypot(qx - px, qy - py);
    // d is the distance still unspent since the last character. It accumulates whole segment
    // lengths, while px, py stays at the last character's position.
    d += std::hypot(R.CurvePoints[k].x * W - R.CurvePoints[k - 1].x * W,
                    R.CurvePoints[k].y * H - R.CurvePoints[k - 1].y * H);
    if (seg == 0) continue;  // a zero-length segment gives no direction
    while (d >= s && next < R.Text.size()) {
      const double cur = std::hypot(qx - px, qy - py);
      if (cur == 0) break;
      // The next position moves from the last character toward the current curve point by the
      // fraction s/d. For example, from (0,0) toward (30,0) with d 30 and s 12 it lands at (12,0).
      // After d drops to 18, it lands at 12 + 18·12/18 = 24.
      const double nx = px + (qx - px) * s / d, ny = py + (qy - py) * s / d;
      int angle = R.CurveCharAngle;
      // -10 means follow the curve. Angles are in tenths of a degree. Screen y grows downward,
      // hence -dy, and π is added when moving left. A step with dx 10 and dy -10 gives 450; a
      // vertical step downward gives 2700.
      if (angle == -10) {
        const double dx = nx - px, dy = ny - py;
        if (std::abs(dx) >= 0.01) {
          double a = std::atan2(-dy / dx, 1);
          if (nx < px) a += kPi;
          angle = TruncD(a * 1800 / kPi + 0.5);
        } else {
          angle = dy > 0 ? 2700 : 900;
        }
      }
      // The font is rebuilt only when the angle changes, not for every character.
      if (angle != escapement) {
        lf.lfEscapement = angle;
        lf.lfOrientation = angle;
        font.Replace(lf);
        escapement = angle;
      }
      const int cx = TruncD(px) + x1, cy = TruncD(py) + y1;
      const std::string ch(1, R.Text[next]);
      TextAt(dc, cx, cy, ch, nullptr);
      GLYPHMETRICS gm{};
      const MAT2 identity{{0, 1}, {0, 0}, {0, 0}, {0, 1}};
      ExtendDrawn(R, cx, cy);
      // The drawn box grows by the glyph's black-box size around the character point. The matrix's
      // {0, 1} entries are the fixed-point value 1.0.
      if (GetGlyphOutline(dc, static_cast<uint8_t>(R.Text[next]), GGO_METRICS, &gm, 0, nullptr, &identity) !=
          GDI_ERROR) {
        ExtendDrawn(R, cx - int(gm.gmBlackBoxX), cy - int(gm.gmBlackBoxY));
        ExtendDrawn(R, cx + int(gm.gmBlackBoxX), cy + int(gm.gmBlackBoxY));
      }
      ++next;
      px = nx;
      py = ny;
      d -= s;
    }
  }
  SetTextAlign(dc, oldAlign);
}

void TImageLibVect::DrawTextObject(TIECanvas& canvas, TIEVObject& R, int id, int x1, int y1, int x2, int y2, double zx,
                                   double zy, bool drawingAlpha) {
  // Negative special ids never match the edited object. While its editor is open, a memo draws
  // nothing and a text draws only a frame one pixel outside its box.
  if (id == FTextEditId && id >= 0) {
    // The editor over the object shows the text; a memo's editor shows its box too.
    if (R.Kind == ievkMemo) return;
    canvas.Brush()->SetStyle(bsClear);
    canvas.Rectangle(x1 - 1, y1 - 1, x2 + 1, y2 + 1);
    return;
  }
  if (R.Kind == ievkMemo) {
    DrawMemoObject(canvas, R, id, x1, y1, x2, y2, zy, drawingAlpha);
    return;
  }
  HDC dc = canvas.GetHandle();
  // An empty text draws nothing, but a memo is handled above and still draws its box.
  if (R.Text.empty()) return;
  LOGFONTA lf = ObjectFont(R, zy, y2 - y1);
  // Keeps the 0x02000000 bit of the object colour on top of the RGB value.
  SetTextColor(dc, ColorToRGB(R.PenColor) | (R.PenColor & 0x02000000));
  SetBkMode(dc, TRANSPARENT);
  if (!R.CurvePoints.empty()) {
    DrawCurveText(dc, R, lf, x1, y1, x2, y2);
    return;
  }
  TSelectedFont font(dc, lf);
  // A straight text.
  const double alpha = lf.lfEscapement / 10.0 * kPi / 180;
  // The escapement in tenths of a degree is converted to radians (900 is π/2). tw and th are the
  // unrotated text extent.
  const SIZE ext = Extent(dc, R.Text);
  const double tw = ext.cx, th = ext.cy;
  const double ca = std::cos(alpha), sa = std::sin(alpha);
  // Auto size fits the box to the rotated text's bounding box. At angle 0 that is x1 + tw by y1 +
  // th.
  if (R.TextAutoSize) {
    x2 = TruncD(x1 + std::abs(ca * tw) + std::abs(sa * th));
    y2 = TruncD(y1 + std::abs(sa * tw) + std::abs(ca * th));
    ExtendDrawn(R, x2, y2);
  }
  // Centres the text vertically. For a 30-high box, a 16-high text and angle 0, v is 7.
  const int v = TruncD((y2 - y1) - ca * th + sa * tw) / 2;
  const bool penTerm = R.PenStyle != psClear && FZoomObjectsWidth;
  // In 64 bits: the pen's width comes from the file and may be the largest int;
  // the text then starts past the box and its clip leaves nothing.
  const int64_t pen = penTerm ? Round(zx * (double(R.PenWidth) + 1)) : 0;
  // Align 0 is left (past the pen), 1 is right (before the pen), and 2 and 3 are centred. For
  // example, a 100-wide box and a 60-wide text centre at h 20.
  int64_t h = 0;
  switch (R.TextAlign) {
    case 0: h = std::abs(TruncD(sa * th)) + pen; break;
    case 1: h = TruncD((x2 - x1) - ca * tw) - pen; break;
    case 2:
    case 3: h = TruncD((x2 - x1) - ca * tw - sa * th) / 2; break;
    default: h = 0; break;
  }
  // The +1 covers the right and bottom edges, which GDI's Rectangle leaves out.
  if (R.BrushStyle != bsClear || R.PenStyle != psClear) canvas.Rectangle(x1, y1, x2 + 1, y2 + 1);
  canvas.Brush()->SetStyle(bsClear);
  const RECT clip{x1, y1, x2 + 1, y2 + 1};
  // x1 + h may exceed int range with a huge pen term, so it is clamped before the call.
  TextAt(dc, static_cast<int>(std::clamp<int64_t>(x1 + h, INT32_MIN, INT32_MAX)), y1 + v, R.Text, &clip);
}

// ---- line labels ----

void TImageLibVect::DrawLineLabel(TIECanvas& canvas, TIEVObject& R, int x1, int y1, int x2, int y2, double zx,
                                  double zy) {
  (void)zx;
  if (R.Text.empty()) return;
  // Position 1 swaps the ends, so the label sits at the line's other end. A is where the label
  // hangs and E is the far end.
  if (R.LabelPosition == 1) {
    std::swap(x1, x2);
    std::swap(y1, y2);
  }
  const TPoint A{x1, y1}, E{x2, y2};
  HDC dc = canvas.GetHandle();
  LOGFONTA lf = ObjectFont(R, zy, 0);
  // With no font height, the label uses 13 pixels scaled by zy.
  if (lf.lfHeight == 0) lf.lfHeight = TruncD(-13 * zy);
  TSelectedFont font(dc, lf);
  const SIZE ext = Extent(dc, R.Text);
  const int tw = ext.cx, th = ext.cy;
  // The box lies on the side of A away from E. With A (100,100), E (200,50) and a 40×14 text, the
  // box spans left 60, top 100.
  int left = A.x - (A.x < E.x ? tw : 0);
  int top = A.y - (A.y < E.y ? th : 0);
  const int right = left + tw, bottom = top + th;
  canvas.Pen()->SetColor(R.PenColor);
  canvas.Pen()->SetStyle(R.LabelBorder != 0 ? psSolid : psClear);
  canvas.Brush()->SetColor(R.LabelBrushColor);
  canvas.Brush()->SetStyle(static_cast<TBrushStyle>(R.LabelBrushStyle));
  // Border 2 draws a rounded box. Border 3 draws an ellipse stretched by one text height above and
  // below, and the drawn box grows with it. Border 0 uses a clear pen.
  if (R.LabelBorder == 2) {
    canvas.RoundRect(left, top, right + 1, bottom + 1, 10, 10);
  } else if (R.LabelBorder == 3) {
    canvas.Ellipse(left, top - th, right + 1, bottom + th + 1);
    ExtendDrawn(R, left, top - th);
    ExtendDrawn(R, right, bottom + th);
  } else {
    canvas.Rectangle(left, top, right + 1, bottom + 1);
  }
  ExtendDrawn(R, left, top);
  ExtendDrawn(R, right + 1, bottom + 1);
  // The text's own offsets in its box: those of a straight text without the pen.
  const double alpha = lf.lfEscapement / 10.0 * kPi / 180;
  // Same offsets as a straight text, without the pen term.
  const double ca = std::cos(alpha), sa = std::sin(alpha);
  const int v = TruncD((bottom - top) - ca * th + sa * tw) / 2;
  int h = 0;
  switch (R.TextAlign) {
    case 0: h = std::abs(TruncD(sa * th)); break;
    case 1: h = TruncD((right - left) - ca * tw); break;
    case 2:
    case 3: h = TruncD((right - left) - ca * tw - sa * th) / 2; break;
    default: break;
  }
  SetTextColor(dc, ColorToRGB(R.PenColor) | (R.PenColor & 0x02000000));
  SetBkMode(dc, TRANSPARENT);
  canvas.Brush()->SetStyle(bsClear);
  const RECT clip{left, top, right + 1, bottom + 1};
  TextAt(dc, left + h, top + v, R.Text, &clip);
  // Back through the mapping this drawing used: a drawing into a bitmap (image
  // coordinates, or supersampled) must not leave a box in another space.
  const int f = std::max(FDrawFactor, 1);
  // Undoes the drawing's mapping. With factor 2, a left edge of 200 becomes 100, then goes through
  // the view-to-object mapping when the drawing was zoomed.
  auto backX = [&](int p) { return FDrawZoomed ? ViewToObjX(p / f, R.Layer) : p / f; };
  auto backY = [&](int p) { return FDrawZoomed ? ViewToObjY(p / f, R.Layer) : p / f; };
  R.LabelRect = TRect{backX(left), backY(top), backX(right), backY(bottom)};
}

// ---- rulers ----

void TImageLibVect::DrawRuler(TIECanvas& canvas, TIEVObject* record, int x1, int y1, int x2, int y2,
                              const LOGFONTA* font, double iy, double ix, int rulerType, int penWidth, TColor color,
                              int unit, double length) {
  // A zero-length ruler draws nothing; this also keeps B nonzero for the divisions below.
  if (x1 == x2 && y1 == y2) return;
  auto extend = [&](int x, int y) {
    if (record) ExtendDrawn(*record, x, y);
  };
  canvas.Pen()->SetMode(pmCopy);
  canvas.Pen()->SetWidth(float(penWidth));
  canvas.Pen()->SetStyle(psSolid);
  canvas.Pen()->SetColor(color);
  canvas.Brush()->SetStyle(bsClear);
  HDC dc = canvas.GetHandle();
  LOGFONTA lf = MeasureFont(font, iy);
  TSelectedFont selected(dc, lf);
  SetTextColor(dc, ColorToRGB(color) | (color & 0x02000000));
  SetBkMode(dc, TRANSPARENT);

  const double dxl = double(x2) - x1, dyl = double(y2) - y1;
  const double B = std::hypot(dxl, dyl);
  double cq, sq;
  // (cq, sq) is the unit normal to the line, turned so that sq is never positive. A horizontal
  // line gives (0,-1). A line from (0,0) to (0,10) gives (1,0). A line from (10,0) to (0,10) first
  // gives (0.707, 0.707), then flips to (-0.707, -0.707).
  if (dyl == 0) {
    cq = 0;
    sq = -1;
  } else {
    cq = dyl / B;
    sq = -dxl / B;
    if (sq > 0) {
      cq = -cq;
      sq = -sq;
    }
  }
  canvas.DrawLine(x1, y1, x2, y2);
  extend(x1, y1);
  extend(x2, y2);
  const double ux = UnitFactorXOf(unit), uy = UnitFactorYOf(unit);
  if (rulerType == 0) {
    DrawRulerTicks(canvas, record, x1, y1, x2, y2, iy, ix, ux, uy, cq, sq);
    return;
  }
  // Types outside 0..3 draw only the line.
  if (rulerType < 1 || rulerType > 3) return;
  DrawRulerMeasure(canvas, lf, record, x1, y1, x2, y2, iy, ix, rulerType, unit, length, cq, sq);
}

// Graduated: a tick every tenth of the unit along the line (thinned where
// they would crowd), long ones with the unit's number every tenth tick.
void TImageLibVect::DrawRulerTicks(TIECanvas& canvas, TIEVObject* record, int x1, int y1, int x2, int y2, double iy,
                                   double ix, double ux, double uy, double cq, double sq) {
  auto extend = [&](int x, int y) {
    if (record) ExtendDrawn(*record, x, y);
  };
  HDC dc = canvas.GetHandle();
  const double dxl = double(x2) - x1, dyl = double(y2) - y1;
  const double B = std::hypot(dxl, dyl);
  // Tick half-lengths of 6, 8 and 12 are divided by iy.
  const int k6 = TruncD(6 / iy), k8 = TruncD(8 / iy), k12 = TruncD(12 / iy);
  if (ix * ux == 0 || iy * uy == 0) return;
  // tx and ty are the drawn offsets of one tenth of the unit. For example, ix·ux of 0.01 gives a
  // tick every 10 pixels.
  const double tx = 1 / (ix * ux * 10), ty = 1 / (iy * uy * 10);
  const double ddx = dxl / B, ddy = dyl / B;
  // Ticks closer than two view pixels are thinned by powers of ten; the
  // multiples of ten keep their long ticks and numbers.
  const double spacing = std::hypot(tx * ddx, ty * ddy);
  // The step grows by tenfold until ticks are at least two pixels apart. For example, a spacing of
  // 0.3 gives step 10, or 3 pixels. The cap at 2^50 bounds the loop.
  int64_t step = 1;
  while (spacing * double(step) < 2 && step < (int64_t(1) << 50)) step *= 10;
  const int lx = std::min(x1, x2), hx = std::max(x1, x2), ly = std::min(y1, y2), hy = std::max(y1, y2);
  const bool downRight = (dxl >= 0) == (dyl >= 0);
  // Only the ticks that can reach the destination are walked: a long line
  // seen through a small picture costs what shows.
  const double ax = tx * std::abs(ddx) * (ddx < 0 ? -1 : 1), ay = ty * std::abs(ddy) * (ddy < 0 ? -1 : 1);
  // ax and ay are the per-tick offset, tx·ddx and ty·ddy. The margin lets ticks and numbers just
  // outside the clip box still be drawn.
  const double margin = double(k12) + 64;
  // The canvas drawn on bounds them (a rubber ruler draws on the control).
  RECT area{};
  GetClipBox(dc, &area);
  double tFrom = 0, tTo = 1e300;
  // Intersects the tick-index range whose positions fall within one axis of the widened clip box.
  // When the line does not move along that axis, the range is emptied if the origin lies outside.
  auto limit = [&](double a, int origin, int low, int high) {
    if (a == 0) {
      if (origin < low - margin || origin > high + margin) tTo = -1;
      return;
    }
    double t1 = (low - margin - origin) / a, t2 = (high + margin - origin) / a;
    if (t1 > t2) std::swap(t1, t2);
    tFrom = std::max(tFrom, t1);
    tTo = std::min(tTo, t2);
  };
  limit(ax, x1, area.left, area.right);
  limit(ay, y1, area.top, area.bottom);
  // An empty range, or a zero or non-finite spacing, draws no ticks.
  if (tTo < tFrom || !(spacing > 0) || !std::isfinite(spacing)) return;
  // The walk stops a step after the ruler's length, where a tick's distance
  // passes B; bounding it there too keeps a count that distance never grows
  // for (a huge length seen through a tiny unit) within 64 bits.
  const double lastT = std::min({tTo + double(step), (B + 1) / spacing + 2 * double(step), 4e18});
  double prevDist = 0;
  // The first index is rounded down to a multiple of step, so thinned walks still land on the
  // multiples of ten.
  const int64_t first = static_cast<int64_t>(std::min(std::floor(tFrom / double(step)), 4e18 / double(step))) * step;
  for (int64_t i = first; prevDist < B && double(i) <= lastT; i += step) {
    const double X = double(i) * tx * std::abs(ddx) * (ddx < 0 ? -1 : 1);
    const double Y = double(i) * ty * std::abs(ddy) * (ddy < 0 ? -1 : 1);
    prevDist = std::trunc(std::hypot(X, Y));
    const int px = x1 + TruncD(X), py = y1 + TruncD(Y);
    // Ticks past the line's ends (outside its bounding box) are skipped.
    if (px < lx || px > hx || py < ly || py > hy) continue;
    // Index 20 gets a long tick, 15 a middle one, and 13 a short one.
    const int k = i % 10 == 0 ? k12 : i % 5 == 0 ? k8 : k6;
    const int G = x1 + TruncD(k * cq + X), H = y1 + TruncD(k * sq + Y);
    const int G2 = x1 + TruncD(-k * cq + X), H2 = y1 + TruncD(-k * sq + Y);
    canvas.DrawLine(G, H, G2, H2);
    extend(G, H);
    extend(G2, H2);
    if (i % 10 == 0) {
      // Each long tick is labelled with its count of whole units (index / 10).
      const std::string number = IntToStr(i / 10);
      const SIZE ext = Extent(dc, number);
      const double L = 2.0 * ext.cy + 1;
      const int K = ext.cx / 2;
      int x, y;
      if (downRight) {
        x = TruncD(L * cq + G - 2 * K * cq + K * sq);
        y = TruncD(L * sq + H - K * cq) + 20;
      } else {
        x = TruncD(L * cq + G + K * sq);
        y = TruncD(L * sq + H + K * cq) + 20;
      }
      TextAt(dc, x, y, number, nullptr);
      extend(x - 15, y - 15);
      extend(x + 15, y + 15);
    }
  }
}

// Measured: end bars across both ends and the length text along the line,
// turned so that it never reads upside down.
void TImageLibVect::DrawRulerMeasure(TIECanvas& canvas, const LOGFONTA& lf, TIEVObject* record, int x1, int y1, int x2,
                                     int y2, double iy, double ix, int rulerType, int unit, double length, double cq,
                                     double sq) {
  // Each end gets a bar across the line of half-length 9/ix by 9/iy.
  auto extend = [&](int x, int y) {
    if (record) ExtendDrawn(*record, x, y);
  };
  HDC dc = canvas.GetHandle();
  const double B = std::hypot(double(x2) - x1, double(y2) - y1);
  const double ux = UnitFactorXOf(unit), uy = UnitFactorYOf(unit);
  const int bx = TruncD(9 / ix), by = TruncD(9 / iy);
  for (const TPoint& e : {TPoint{x1, y1}, TPoint{x2, y2}}) {
    const int ax = e.x + TruncD(cq * bx), ay = e.y + TruncD(sq * by);
    const int bx2 = e.x - TruncD(cq * bx), by2 = e.y - TruncD(sq * by);
    canvas.DrawLine(ax, ay, bx2, by2);
    extend(ax, ay);
    extend(bx2, by2);
  }
  const double lineAngle = LineAngle(x1, y1, x2, y2);
  // t is turned by π whenever it would point leftward, so the text never reads upside down. For
  // example, t of 5π/4 becomes π/4, an escapement of -450.
  double t = 2 * kPi - lineAngle;
  if (t > kPi / 2 && t <= 3 * kPi / 2) t -= kPi;
  LOGFONTA turned = lf;
  turned.lfEscapement = TruncD(-t * 1800 / kPi);
  turned.lfOrientation = turned.lfEscapement;
  TSelectedFont selected(dc, turned);
  // A length of -1 measures the line through the axis scales and unit factors; any other length is
  // shown as given.
  const double value = length == -1 ? std::hypot(ix * std::abs(double(x2) - x1) * ux, iy * std::abs(double(y2) - y1) * uy)
                                    : length;
  std::string text = FloatToStrF(value, ffFixed, FFloatPrecision, FFloatDigits) + " " + IEUnitName(unit);
  if (OnPresentMeasure) OnPresentMeasure(this, text, value, 1);
  const bool forward = !(lineAngle >= 1.5707953267948966 && lineAngle <= 4.71238898038469);
  // Type 1 pads the text at its start and type 3 at its end, keeping it off the end bars.
  if (rulerType == 1) text = " " + text;
  if (rulerType == 3) text += " ";
  const SIZE ext = Extent(dc, text);
  const double tw = ext.cx, th = ext.cy;
  const double ct = std::cos(t), st = std::sin(t);
  TPoint A;
  // Type 1 starts the text at the leading end, type 2 centres it, and type 3 ends it at the far
  // end. With B 100 and tw 40, type 2 starts 30 along the line.
  if (rulerType == 1) {
    A = forward ? TPoint{x1, y1} : TPoint{x2, y2};
  } else if (rulerType == 2) {
    A = forward ? TPoint{x1 + TruncD(ct * (B - tw) / 2), y1 + TruncD(st * (B - tw) / 2)}
                : TPoint{x1 - TruncD(ct * (tw + B) / 2), y1 - TruncD(st * (tw + B) / 2)};
  } else {
    const TPoint s = forward ? TPoint{x1, y1} : TPoint{x2, y2};
    A = TPoint{s.x + TruncD(ct * (B - tw)), s.y + TruncD(st * (B - tw))};
  }
  if (!text.empty()) TextAt(dc, A.x, A.y, text, nullptr);
  // A2 is the opposite corner of the turned text's box, and the drawn box is grown around both
  // corners.
  const TPoint A2{A.x + TruncD(ct * tw - st * th), A.y + TruncD(st * tw + ct * th)};
  for (const TPoint& p : {A, A2}) {
    extend(p.x, p.y);
    extend(p.x - 15, p.y - 15);
    extend(p.x + 15, p.y + 15);
  }
}

// ---- angles ----

void TImageLibVect::DrawAngle(TIECanvas& canvas, TIEVObject* record, const TPoint* points, int layer,
                              const LOGFONTA* font, double iy, double ix, int f, bool zoomed, int penWidth,
                              TColor color) {
  (void)ix;
  // An unplaced first point draws nothing.
  if (points[0].x == UnsetPoint) return;
  auto extend = [&](int x, int y) {
    if (record) ExtendDrawn(*record, x, y);
  };
  canvas.Pen()->SetMode(pmCopy);
  canvas.Pen()->SetWidth(float(penWidth));
  canvas.Pen()->SetStyle(psSolid);
  canvas.Pen()->SetColor(color);
  canvas.Brush()->SetStyle(bsClear);
  // Only the placed points are mapped and joined, so a half-made angle shows its arms.
  const int n = GetAnglePointCount(points);
  TPoint v[3];
  for (int i = 0; i < n; ++i) {
    v[i] = TPoint{ObjToDrawX(points[i].x, zoomed, layer, f), ObjToDrawY(points[i].y, zoomed, layer, f)};
    extend(v[i].x, v[i].y);
    if (i > 0) canvas.DrawLine(v[i - 1].x, v[i - 1].y, v[i].x, v[i].y);
  }
  // The value and the arc need all three points.
  if (n < 3) return;
  HDC dc = canvas.GetHandle();
  TSelectedFont selected(dc, MeasureFont(font, iy));
  SetTextColor(dc, ColorToRGB(color) | (color & 0x02000000));
  SetBkMode(dc, TRANSPARENT);
  // The angle is measured on the object points, so zoom and layer mapping do not change it.
  const double angle = AngleAtVertex(points[0].x, points[0].y, points[1].x, points[1].y, points[2].x, points[2].y) *
                       180 / kPi;
  const std::string text = FloatToStrF(angle, ffFixed, FFloatPrecision, FFloatDigits) + "\xB0";
  const SIZE ext = Extent(dc, text);
  TextAt(dc, v[1].x, v[1].y, text, nullptr);
  extend(v[1].x, v[1].y);
  extend(v[1].x + ext.cx, v[1].y + ext.cy);
  // The arc radius is a quarter of the shorter arm. Arms of 80 and 40 give 10.
  const int r = std::min(TruncD(std::hypot(double(v[1].x) - v[2].x, double(v[1].y) - v[2].y)) / 4,
                         TruncD(std::hypot(double(v[1].x) - v[0].x, double(v[1].y) - v[0].y)) / 4);
  canvas.Arc(v[1].x - r, v[1].y - r, v[1].x + r, v[1].y + r, v[0].x, v[0].y, v[2].x, v[2].y);
  extend(v[1].x - r, v[1].y - r);
  extend(v[1].x + r, v[1].y + r);
}
