// The layout and painting of TIETextControl: lines with word wrap at spaces,
// margins, paragraph alignment (justified lines stretched), line spacing, a
// fixed line height, selection, caret, growth to fit, and drawing at a zoom.
#include <algorithm>
#include <cmath>

#include "imaging/extras/textedit/text_control.h"
#include "platform/graphics/font_engine.h"
#include "platform/graphics/gdi.h"
#include "platform/rtl/rounding.h"
#include "platform/ui/caret.h"

namespace {

constexpr uint8_t kLF = 10;

// Places and sizes of the layout stay within 2^29 of the origin, so a place
// plus a size (a corner and the box's width, a caret's top and its height)
// still fits an int: margins from a file may be any double (1e300, NaN) and a
// zoom of a million percent takes a box of 2^20 pixels far beyond an int.
constexpr double kReach = double(1 << 29);

int TruncD(double v) {
  if (!(v == v)) return 0;
  return static_cast<int>(std::clamp(std::trunc(v), -kReach, kReach));
}
int RoundD(double v) {
  if (!(v == v)) return 0;
  return static_cast<int>(std::clamp(std::nearbyint(v), -kReach, kReach));
}
TColor Inverted(TColor c) { return static_cast<TColor>((static_cast<uint32_t>(ColorToRGB(c)) ^ 0xFFFFFF) & 0xFFFFFF); }
TBrushStyle SafeBrushStyle(uint8_t s) { return s <= bsDiagCross ? static_cast<TBrushStyle>(s) : bsClear; }

// Line breaks and other control characters only take room.
void AppendShown(std::string& out, uint8_t ch) {
  fontengine::AppendUtf8(out, Windows1252CodePoint(ch < 32 ? ' ' : ch));
}

}  // namespace

void TIETextControl::ApplyCharFormat(int index, TIECanvas* canvas) {
  TCanvas* c = canvas->Canvas();
  TFont* font = c->Font();
  TBrush* brush = c->Brush();
  std::string name;
  int height;
  TFontStyles styles;
  TColor color, back;
  TBrushStyle backStyle;
  if (FFixedFont || FMemo.CharFormats.empty()) {
    name = Font()->Name();
    height = ResolvedFontHeight(Font()->Height());
    styles = Font()->Style();
    color = Font()->Color();
    back = FCharBackBrush.Color();
    backStyle = FCharBackBrush.Style();
  } else {
    const TIETextFormat& f = *GetCharFormat(index);
    name = f.Name();
    height = f.SafeFontHeight();
    styles = f.Styles();
    color = f.FontColor;
    back = f.BackColor;
    backStyle = SafeBrushStyle(f.BackStyle);
  }
  if (font->Name() != name) font->SetName(name);
  if (font->Height() != height) font->SetHeight(height);
  if (!(font->Style() == styles)) font->SetStyle(styles);
  if (!FDrawingAlpha) {
    if (font->Color() != color) font->SetColor(color);
    if (brush->Color() != back) brush->SetColor(back);
  }
  if (brush->Style() != backStyle) brush->SetStyle(backStyle);
}

void TIETextControl::MeasureChar(int index, TIECanvas* canvas) {
  const auto i = static_cast<size_t>(index);
  if (FCharHeight[i] != 0) return;
  ApplyCharFormat(index, canvas);
  auto ch = static_cast<uint8_t>(FMemo.Text[i]);
  if (ch < 31 || ch == 127) ch = ' ';
  FCharWidth[i] = canvas->Canvas()->TextWidth(std::string(1, static_cast<char>(ch)));
  if (FFixedLineHeight != 0) {
    FCharHeight[i] = FFixedLineHeight;
    FCharLeading[i] = FCharDescent[i] = 0;
  } else {
    // Characters of one format share their font's metrics: ask once a run.
    const int32_t format = FFixedFont || FMemo.CharFormats.empty() ? -1 : FMemo.CharFormatIndex[i];
    if (format != FMetricsFormat) {
      TEXTMETRICA tm{};
      GetTextMetrics(canvas->Canvas()->Handle(), &tm);
      FMetrics[0] = std::max(1, static_cast<int>(tm.tmHeight));
      FMetrics[1] = std::abs(static_cast<int>(tm.tmInternalLeading));
      FMetrics[2] = std::abs(static_cast<int>(tm.tmDescent));
      FMetricsFormat = format;
    }
    FCharHeight[i] = FMetrics[0];
    FCharLeading[i] = FMetrics[1];
    FCharDescent[i] = FMetrics[2];
  }
}

// ---- measuring ----

TIETextControl::TLayoutBox TIETextControl::MakeLayoutBox(int x, int y, int width, int height) const {
  TLayoutBox box;
  box.x = x;
  box.y = y;
  box.width = width;
  box.height = height;
  box.zoom = FZoom;
  // The inner box, from the margins (percent of the box).
  const double left = FMargins[0], top = FMargins[1], right = FMargins[2], bottom = FMargins[3];
  box.W = TruncD(width - width * right / 100 - width * left / 100) - 2;
  box.H = TruncD(height - height * bottom / 100 - height * top / 100) - 2;
  box.ox = TruncD(width * left / 100) + 1;
  box.oy = TruncD(height * top / 100) + 1;
  const double z = FZoom;
  box.clip = TRect{TruncD(box.ox * z + x), TruncD(box.oy * z + y), TruncD(box.ox * z + x + z * box.W),
                   TruncD(box.oy * z + y + z * box.H)};
  return box;
}

// Measures from the line's start up to a line break (measured too), the end,
// or the first character that would reach the inner width; there the line
// wraps after its last space, else before that character. False when not even
// one character fits.
bool TIETextControl::WrapLine(TIECanvas* canvas, const TLayoutBox& box, TLayoutLine& line) {
  const auto* t = reinterpret_cast<const uint8_t*>(FMemo.Text.c_str());
  const int n = TextLength(), start = line.start;
  int lineX = 0;
  line.brk = n;
  for (int p = start; p < n; ++p) {
    MeasureChar(p, canvas);
    const int w = FCharWidth[static_cast<size_t>(p)];
    if (t[p] == kLF) {
      line.brk = p + 1;
      break;
    }
    if (lineX + w + 2 >= box.W) {
      int q = p - 1;
      while (q > start && t[q] != ' ') --q;
      line.brk = q > start ? q + 1 : p;
      break;
    }
    lineX += w;
  }
  if (line.brk == start) return false;
  for (int i = start; i < line.brk; ++i) {
    const auto k = static_cast<size_t>(i);
    line.L = std::max(line.L, FCharHeight[k]);
    line.IL = std::max(line.IL, FCharLeading[k]);
    line.D = std::max(line.D, FCharDescent[k]);
  }
  return true;
}

// The alignment comes from the line's last character (before a line break and
// one trailing space); justified lines stretch, but not a paragraph's last.
void TIETextControl::LineAlignOffset(const TLayoutBox& box, TLayoutLine& line) {
  const auto* t = reinterpret_cast<const uint8_t*>(FMemo.Text.c_str());
  const int n = TextLength();
  int last = line.brk - 1;
  if (last >= line.start && (t[last] == 0 || t[last] == kLF)) --last;
  if (last >= line.start && t[last] == ' ') --last;
  if (last < line.start) return;
  int lastEnd = 0;
  for (int i = line.start; i <= last; ++i) lastEnd += FCharWidth[static_cast<size_t>(i)];
  const uint8_t align = FFixedFont ? FDefaultAlignment : GetCharFormat(last)->Alignment;
  const bool paragraphEnd = line.brk >= n || t[line.brk - 1] == kLF;
  switch (align) {
    case 1: line.offset = box.W - lastEnd - 1; break;
    case 2: line.offset = (box.W - lastEnd) / 2; break;
    case 3:
      if (!paragraphEnd) line.factor = static_cast<double>(box.W) / (lastEnd + 1);
      break;
    default: break;
  }
}

// Each character's left and line top, the caret, and where the text ends.
// False when AutoHeight must grow the control: the layout ends at the line's
// first character, and the height it needs is kept.
bool TIETextControl::PlaceLine(const TLayoutBox& box, TLayoutLine& line) {
  const auto* t = reinterpret_cast<const uint8_t*>(FMemo.Text.c_str());
  const bool autoGrow = FAutoHeight && Visible() && Parent();
  const int top = box.oy + line.lineY, baseline = line.Baseline(box);
  int sum = 0;
  for (int i = line.start; i < line.brk; ++i) {
    const auto k = static_cast<size_t>(i);
    const int w = FCharWidth[k];
    const int xi = TruncD(sum * line.factor) + line.offset;
    FCharX[k] = xi + box.ox;
    FCharLineTop[k] = top;
    line.xs.push_back(xi + box.ox);
    sum += w;
    if (FCaret == i) {
      FCaretX = xi + box.ox;
      FCaretY = top;
      FCaretHeight = line.L;
    } else if (i < FCaret) {
      FCaretX = t[i] == kLF ? box.ox : xi + box.ox + w;
      FCaretY = t[i] == kLF ? top + line.L : top;
      FCaretHeight = line.L;
    }
    FEndX = t[i] == kLF ? box.ox : xi + box.ox + w;
    FEndY = t[i] == kLF ? top + line.L : top;
    if (autoGrow && baseline + line.D > box.y + box.oy + box.H) {
      line.brk = i + 1;
      FGrowTo = TruncD((baseline + line.D + line.L) * box.zoom);
      return false;
    }
  }
  return true;
}

void TIETextControl::NextLine(const TLayoutLine& line, int& start, int& lineY) const {
  start = line.brk;
  lineY += line.L + FLineSpacing;
}

// The caret of an empty text, the caches and caret scaled to the zoom, the
// height AutoHeight asks for, and the caret and end as places of the caches.
void TIETextControl::FinishMeasure(const TLayoutBox& box, bool stopped, bool complete, int lastD) {
  const int n = TextLength();
  if (n == 0) {
    FCaretX = box.ox;
    FCaretY = box.oy;
    FCaretHeight = std::abs(FMeasureFontHeight);
  }
  if (box.zoom != 1.0) {
    const double z = box.zoom;
    for (int i = 0; i < n; ++i) {
      const auto k = static_cast<size_t>(i);
      if (FCharX[k] >= 0) FCharX[k] = TruncD(FCharX[k] * z);
      if (FCharLineTop[k] >= 0) FCharLineTop[k] = TruncD(FCharLineTop[k] * z);
    }
    FCaretX = TruncD(FCaretX * z);
    FCaretY = TruncD(FCaretY * z);
    FCaretHeight = TruncD(FCaretHeight * z);
    FEndX = TruncD(FEndX * z);
    FEndY = TruncD(FEndY * z);
  }
  const bool autoGrow = FAutoHeight && Visible() && Parent();
  if (autoGrow && !stopped && FCaretY + FCaretHeight > TruncD(box.H * box.zoom))
    FGrowTo = TruncD(FCaretY + FCaretHeight + lastD);
  // The end of the text is a caret place too (mouse and line moves use it).
  if (complete) {
    FCharX[static_cast<size_t>(n)] = FEndX;
    FCharLineTop[static_cast<size_t>(n)] = FEndY;
  }
  const auto ck = static_cast<size_t>(std::clamp(FCaret, 0, n));
  FCharX[ck] = FCaretX;
  FCharLineTop[ck] = FCaretY;
}

void TIETextControl::MeasureLines(TIECanvas* canvas, const TLayoutBox& box, std::vector<TLayoutLine>& lines) {
  FLayoutStopped = false;
  FGrowTo = -1;
  FMetricsFormat = -2;
  GrowCaches();
  FMeasureFontHeight = canvas->Canvas()->Font()->Height();
  FEndX = box.ox;
  FEndY = box.oy;
  FCaretX = box.ox;
  FCaretY = box.oy;
  FCaretHeight = 0;
  int start = 0, lineY = 0, lastD = 0;
  bool stopped = false;
  while (start < TextLength()) {
    TLayoutLine line;
    line.start = start;
    if (!WrapLine(canvas, box, line)) break;
    line.lineY = lineY;
    LineAlignOffset(box, line);
    stopped = !PlaceLine(box, line);
    lastD = line.D;
    lines.push_back(std::move(line));
    if (stopped) break;
    NextLine(lines.back(), start, lineY);
  }
  FLayoutStopped = stopped;
  FinishMeasure(box, stopped, !stopped && start >= TextLength(), lastD);
}

void TIETextControl::MeasureLayout(TIECanvas* canvas, int x, int y, int width, int height) {
  if (width <= 1 || height <= 1) return;
  std::vector<TLayoutLine> lines;
  MeasureLines(canvas, MakeLayoutBox(x, y, width, height), lines);
}

// ---- painting ----

// The box's rectangle: brush and border pen of the control, unless both are clear.
void TIETextControl::PaintBox(TIECanvas* canvas, const TLayoutBox& box) {
  TCanvas* c = canvas->Canvas();
  canvas->Pen()->SetWidth(1);
  c->Font()->SetColor(Font()->Color());
  canvas->Pen()->SetColor(Font()->Color());
  canvas->Pen()->SetStyle(FBorderPen.Style());
  if (!FDrawingAlpha) canvas->Pen()->SetColor(FBorderPen.Color());
  canvas->Pen()->SetMode(pmCopy);
  canvas->Brush()->SetColor(FBoxBrush.Color());
  canvas->Brush()->SetStyle(FBoxBrush.Style());
  if (FBoxBrush.Style() != bsClear || FBorderPen.Style() != psClear)
    canvas->Rectangle(box.x, box.y, box.x + RoundD(box.width * box.zoom), box.y + RoundD(box.height * box.zoom));
  canvas->Pen()->SetStyle(psSolid);
}

// Text in character index's format at a baseline point, the selection
// inverted; dx (one advance a character) places each glyph where the layout put it.
void TIETextControl::DrawRun(TIECanvas* canvas, int index, int x, int y, const std::string& utf8, const INT* dx,
                             const TRect& area) {
  TCanvas* c = canvas->Canvas();
  const bool inverted = Selected(index);
  // Only the colours change for a selection, and only they are put back:
  // the font may be zoomed beyond its format's height.
  const TBrushStyle backStyle = c->Brush()->Style();
  const TColor back = c->Brush()->Color(), ink = c->Font()->Color();
  if (inverted) {
    c->Brush()->SetStyle(bsSolid);
    c->Brush()->SetColor(Inverted(back));
    c->Font()->SetColor(Inverted(ink));
  }
  const UINT flags = static_cast<UINT>(c->TextFlags()) | ETO_CLIPPED;
  ExtTextOutA(canvas->GetHandle(), x, y, flags, &area, utf8.data(), static_cast<UINT>(utf8.size()), dx);
  if (inverted) {
    c->Brush()->SetStyle(backStyle);
    c->Brush()->SetColor(back);
    c->Font()->SetColor(ink);
  }
}

void TIETextControl::DrawChar(TIECanvas* canvas, int index, int x, int y, uint8_t character, const TRect& area) {
  std::string one;
  AppendShown(one, character);
  DrawRun(canvas, index, x, y, one, nullptr, area);
}

// Unzoomed: the characters of one format and selection state on a line go out
// in one call, their advances spanning a stretched line's gaps so backgrounds
// and underlines run through. A gap where the format or the selection changes
// starts the next run, in the format of the character after it.
void TIETextControl::PaintLines(TIECanvas* canvas, const TLayoutBox& box, const std::vector<TLayoutLine>& lines) {
  const auto* t = reinterpret_cast<const uint8_t*>(FMemo.Text.c_str());
  auto sameRun = [&](int a, int b) {
    const bool sameFormat =
        FFixedFont || FMemo.CharFormatIndex[static_cast<size_t>(a)] == FMemo.CharFormatIndex[static_cast<size_t>(b)];
    return sameFormat && Selected(a) == Selected(b);
  };
  for (const TLayoutLine& line : lines) {
    const int baseline = line.Baseline(box);
    int first = -1, runX = 0, lastX = 0, prevEnd = 0;
    std::string text;
    std::vector<INT> dx;
    auto flush = [&] {
      if (first < 0) return;
      ApplyCharFormat(first, canvas);
      DrawRun(canvas, first, runX, baseline, text, dx.data(), box.clip);
      first = -1;
      text.clear();
      dx.clear();
    };
    for (int i = line.start; i < line.brk; ++i) {
      const int gx = line.xs[static_cast<size_t>(i - line.start)] + box.x;
      if (first >= 0 && sameRun(first, i)) {
        dx.back() = gx - lastX;
      } else {
        flush();
        first = i;
        runX = gx;
        if (i > line.start && gx > prevEnd) {
          runX = prevEnd;
          AppendShown(text, ' ');
          dx.push_back(gx - prevEnd);
        }
      }
      AppendShown(text, t[i]);
      dx.push_back(FCharWidth[static_cast<size_t>(i)]);
      lastX = gx;
      prevEnd = gx + FCharWidth[static_cast<size_t>(i)];
    }
    flush();
  }
}

// Zoomed: each glyph in its format with its font height times the zoom, at its
// scaled place; spaces from each glyph up to the next on its line, so
// backgrounds run through where the scaled glyphs are narrower.
void TIETextControl::PaintZoomed(TIECanvas* canvas, const TLayoutBox& box, const std::vector<TLayoutLine>& lines) {
  struct TGlyph {
    int x, y, index;
  };
  std::vector<TGlyph> glyphs;
  for (const TLayoutLine& line : lines)
    for (int i = line.start; i < line.brk; ++i)
      glyphs.push_back({line.xs[static_cast<size_t>(i - line.start)] + box.x, line.Baseline(box), i});
  TCanvas* c = canvas->Canvas();
  const auto* t = reinterpret_cast<const uint8_t*>(FMemo.Text.c_str());
  auto sx = [&](int gx) { return box.x + TruncD((gx - box.x) * box.zoom); };
  auto sy = [&](int gy) { return box.y + TruncD((gy - box.y) * box.zoom); };
  // The spaces between glyphs go out only where the picture has pixels: at
  // a great zoom the glyphs lie far more spaces apart than it can show.
  RECT reach{};
  GetClipBox(c->Handle(), &reach);
  for (size_t g = 0; g < glyphs.size(); ++g) {
    const TGlyph& gl = glyphs[g];
    ApplyCharFormat(gl.index, canvas);
    c->Font()->SetHeight(TruncD(c->Font()->Height() * box.zoom));
    const int px = sx(gl.x), py = sy(gl.y);
    if (g + 1 < glyphs.size() && glyphs[g + 1].y == gl.y) {
      const int next = sx(glyphs[g + 1].x);
      const int sw = std::max(1, c->TextWidth(" "));
      TRect gapArea = box.clip;
      gapArea.left = std::max({box.clip.left, px, int(reach.left)});
      gapArea.right = std::min({box.clip.right, next, int(reach.right)});
      // From the last space that starts a whole space before the area, up
      // to the area's end.
      int gap = px;
      if (gapArea.left - px > 2 * sw) gap += (gapArea.left - px) / sw * sw - sw;
      for (; gap < gapArea.right; gap += sw) DrawChar(canvas, gl.index, gap, py, ' ', gapArea);
    }
    DrawChar(canvas, gl.index, px, py, t[gl.index], box.clip);
  }
}

void TIETextControl::LayoutText(TIECanvas* canvas, int x, int y, int width, int height) {
  if (width <= 1 || height <= 1) return;
  const TLayoutBox box = MakeLayoutBox(x, y, width, height);
  PaintBox(canvas, box);
  std::vector<TLayoutLine> lines;
  MeasureLines(canvas, box, lines);
  HDC dc = canvas->Canvas()->Handle();
  const UINT oldAlign = SetTextAlign(dc, TA_BASELINE);
  if (box.zoom != 1.0)
    PaintZoomed(canvas, box, lines);
  else
    PaintLines(canvas, box, lines);
  SetTextAlign(dc, oldAlign);
  // Growing lays the text out again (the resize updates the control).
  if (FGrowTo >= 0) SetHeight(FGrowTo);
}

void TIETextControl::PaintBackground() {
  if (FBackBitmap.Width() <= 0 || FBackBitmap.Height() <= 0) return;
  if (FBoxBrush.Style() != bsSolid && FBackgroundBitmap)
    FBackBitmap.Canvas()->CopyRect(Rect(0, 0, Width(), Height()), FBackgroundBitmap->Canvas(),
                                   Rect(Left(), Top(), Left() + Width(), Top() + Height()));
  if (FBoxBrush.Style() == bsClear) return;
  FBackBitmap.Canvas()->Brush()->Assign(&FBoxBrush);
  FBackBitmap.Canvas()->FillRect(Rect(0, 0, FBackBitmap.Width(), FBackBitmap.Height()));
}

void TIETextControl::Paint() {
  if (!Visible() || !Parent()) return;
  FPainting = true;
  if (HandleAllocated() && CaretOwner() == Handle()) DestroyCaret();
  const int cw = ClientWidth(), ch = ClientHeight();
  if (FBackBitmap.Width() != cw || FBackBitmap.Height() != ch) FBackBitmap.SetSize(cw, ch);
  PaintBackground();
  {
    TIECanvas canvas(FBackBitmap.Canvas(), true, false);
    LayoutText(&canvas, 0, 0, TruncD(cw / FZoom), TruncD(ch / FZoom));
  }
  Canvas()->Draw(0, 0, &FBackBitmap);
  if (Focused()) {
    CreateCaret(Handle(), nullptr, 0, FCaretHeight);
    SetCaretPos(FCaretX, FCaretY);
    ShowCaret(Handle());
  }
  FPainting = false;
}
