#include "platform/graphics/gdi_plus.h"

#include <cairo.h>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "platform/graphics/gdi_internal.h"

namespace Gdiplus {

// A figure is a run of points joined by straight lines or cubic Bezier curves.
// Ellipses and arcs go to Cairo as curves, which it strokes far more cheaply
// than the same outline flattened into many short mitred lines.
struct Figure {
  std::vector<qvgdi::PointD> points;
  bool closed = false;
  // Per point, 1 where a curve starts: that point and the next are its
  // control points, the one after them its end. Empty: lines only.
  std::vector<uint8_t> curves = {};
};
using Shape = std::vector<Figure>;

struct GpGraphics {
  HDC hdc = nullptr;
  SmoothingMode smoothing = SmoothingModeDefault;
  bool hold = false;  // figures go onto the held surface where they can
};

struct GpPen {
  ARGB color = 0;
  REAL width = 1;
  DashStyle dash = DashStyleSolid;
  LineJoin join = LineJoinMiter;
};

struct GpBrush {
  bool hatched = false;
  HatchStyle hatch = HatchStyleHorizontal;
  ARGB fore = 0;
  ARGB back = 0;
};

struct GpPath {
  FillMode fillMode = FillModeAlternate;
  Shape figures;
  bool open = false;  // the last figure takes the next points
};

}  // namespace Gdiplus

namespace {

using namespace Gdiplus;
using qvgdi::PointD;

// Every object handed out, so that a stale or foreign pointer is refused
// instead of being followed; the last shutdown frees what callers left behind.
struct Module {
  std::set<ULONG_PTR> tokens;
  ULONG_PTR nextToken = 1;
  Status startupFailure = Ok;
  std::set<GpGraphics*> graphics;
  std::set<GpPen*> pens;
  std::set<GpBrush*> brushes;
  std::set<GpPath*> paths;
};

Module& State() {
  static Module module;
  return module;
}

bool Started() { return !State().tokens.empty(); }

template <class T>
bool Known(const std::set<T*>& set, T* object) {
  return object && set.count(object) != 0;
}

template <class T>
void FreeAll(std::set<T*>& set) {
  for (T* object : set) delete object;
  set.clear();
}

// ---------------------------------------------------------------------------
// Geometry
// ---------------------------------------------------------------------------
constexpr double kPi = 3.14159265358979323846;
constexpr double kFlatness = 0.1;  // largest gap between a curve and its chords, in pixels
constexpr double kCurveError = 0.1;  // largest gap between an ellipse and its Bezier curves

// The parameter of the point that the ray at angle theta (radians, clockwise on
// the screen) meets on an ellipse: GDI+ angles are true angles, not parameters.
double EllipseParameter(double rx, double ry, double theta) {
  if (rx <= 0 || ry <= 0) return theta;
  return std::atan2(rx * std::sin(theta), ry * std::cos(theta));
}

// Appends the arc of the ellipse in the box (x, y, w, h) from startDeg sweeping
// sweepDeg (clockwise when positive) to the figure, its first point included.
// A true ellipse goes in as cubic Bezier curves, each a quarter turn at most
// and short enough to stay within kCurveError of the ellipse (Cairo's own
// arcs are made so); a box without width or height is a line, flattened.
void AppendArc(Figure& out, double x, double y, double w, double h, double startDeg, double sweepDeg) {
  if (w < 0) x += w, w = -w;
  if (h < 0) y += h, h = -h;
  const double rx = w / 2, ry = h / 2, cx = x + rx, cy = y + ry;
  const double theta0 = startDeg * kPi / 180;
  const double t0 = EllipseParameter(rx, ry, theta0);
  double t1;
  if (std::abs(sweepDeg) >= 360) {
    t1 = t0 + (sweepDeg > 0 ? 2 * kPi : -2 * kPi);
  } else {
    t1 = EllipseParameter(rx, ry, (startDeg + sweepDeg) * kPi / 180);
    if (rx > 0 && ry > 0) {
      if (sweepDeg > 0)
        while (t1 < t0) t1 += 2 * kPi;
      else if (sweepDeg < 0)
        while (t1 > t0) t1 -= 2 * kPi;
      else
        t1 = t0;
    }
  }
  const double r = std::max(rx, ry);
  const double span = std::abs(t1 - t0);
  auto at = [&](double t) { return PointD{cx + rx * std::cos(t), cy + ry * std::sin(t)}; };
  if (rx > 0 && ry > 0 && span > 0) {
    // A cubic's distance from a circle of radius r over a turn a grows as
    // a^6: 0.000272 r for a quarter turn.
    const double most = std::min(kPi / 2, kPi / 2 * std::pow(kCurveError / (0.000272 * r), 1.0 / 6));
    const int n = static_cast<int>(std::clamp(std::ceil(span / most - 1e-9), 1.0, 4096.0));
    const double d = (t1 - t0) / n, k = 4.0 / 3.0 * std::tan(d / 4);
    out.points.reserve(out.points.size() + 1 + 3 * size_t(n));
    out.curves.reserve(out.points.capacity());
    if (out.curves.size() < out.points.size()) out.curves.resize(out.points.size(), 0);
    PointD p = at(t0);
    out.points.push_back(p);
    out.curves.push_back(0);
    for (int i = 1; i <= n; ++i) {
      const double ta = t0 + d * (i - 1), tb = i == n ? t1 : t0 + d * i;
      const PointD q = at(tb);
      out.points.push_back({p.x - k * rx * std::sin(ta), p.y + k * ry * std::cos(ta)});
      out.points.push_back({q.x + k * rx * std::sin(tb), q.y - k * ry * std::cos(tb)});
      out.points.push_back(q);
      out.curves.insert(out.curves.end(), {1, 0, 0});
      p = q;
    }
    return;
  }
  const double step = r > kFlatness ? 2 * std::acos(1 - kFlatness / r) : kPi / 2;
  const int n = static_cast<int>(std::clamp(std::ceil(span / step), 1.0, 4096.0));
  for (int i = 0; i <= n; ++i) {
    const double t = t0 + (t1 - t0) * i / n;
    out.points.push_back(at(t));
  }
  if (!out.curves.empty()) out.curves.resize(out.points.size(), 0);
}

Figure RectangleFigure(double x, double y, double w, double h) {
  return Figure{{{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}}, true};
}

Figure EllipseFigure(double x, double y, double w, double h) {
  Figure f;
  AppendArc(f, x, y, w, h, 0, 360);
  if (f.curves.empty())
    f.points.pop_back();  // the closing point repeats the first
  else
    f.points.back() = f.points.front();  // the last curve ends where the first began
  f.closed = true;
  return f;
}

Figure PointsFigure(const GpPoint* points, INT count, bool closed) {
  Figure f;
  f.closed = closed;
  f.points.reserve(static_cast<size_t>(count));
  for (INT i = 0; i < count; ++i) f.points.push_back({double(points[i].X), double(points[i].Y)});
  return f;
}

// ---------------------------------------------------------------------------
// Painting: figure -> 32-bit scratch of its clipped bounds -> the DC's bitmap
// ---------------------------------------------------------------------------
struct Paint {
  const GpPen* pen = nullptr;      // stroke with this pen, or
  const GpBrush* brush = nullptr;  // fill with this brush
  FillMode fillMode = FillModeAlternate;
};

bool Antialiased(SmoothingMode mode) {
  return mode == SmoothingModeHighQuality || mode == SmoothingModeAntiAlias || mode == SmoothingModeAntiAlias8x8;
}

// Cairo keeps coordinates in 24.8 fixed point; far-away points are pulled in.
constexpr double kCairoLimit = double(1 << 21);

void AddShape(cairo_t* cr, const Shape& shape, const qvgdi::Matrix& m, double ox, double oy) {
  // GDI+ puts pixel centres on whole numbers, Cairo on halves.
  auto device = [&](const PointD& p) {
    return PointD{std::clamp(m.m11 * p.x + m.m21 * p.y + m.dx + 0.5 - ox, -kCairoLimit, kCairoLimit),
                  std::clamp(m.m12 * p.x + m.m22 * p.y + m.dy + 0.5 - oy, -kCairoLimit, kCairoLimit)};
  };
  for (const Figure& f : shape) {
    if (f.points.empty()) continue;
    const PointD s = device(f.points[0]);
    cairo_move_to(cr, s.x, s.y);
    const size_t n = f.points.size();
    for (size_t i = 1; i < n; ++i) {
      if (i < f.curves.size() && f.curves[i] && i + 2 < n) {
        const PointD a = device(f.points[i]), b = device(f.points[i + 1]), e = device(f.points[i + 2]);
        cairo_curve_to(cr, a.x, a.y, b.x, b.y, e.x, e.y);
        i += 2;
      } else {
        const PointD p = device(f.points[i]);
        cairo_line_to(cr, p.x, p.y);
      }
    }
    if (f.closed) cairo_close_path(cr);
  }
}

void SetStroke(cairo_t* cr, const GpPen& pen, double scale) {
  // GDI+ draws no line thinner than a pixel.
  const double width = std::max(1.0, double(pen.width) * scale);
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  static const cairo_line_join_t joins[] = {CAIRO_LINE_JOIN_MITER, CAIRO_LINE_JOIN_BEVEL, CAIRO_LINE_JOIN_ROUND,
                                            CAIRO_LINE_JOIN_MITER};
  cairo_set_line_join(cr, joins[pen.join]);
  cairo_set_miter_limit(cr, 10);
  // Dash lengths are in pen widths.
  static const std::vector<double> dashes[] = {{}, {3, 1}, {1, 1}, {3, 1, 1, 1}, {3, 1, 1, 1, 1, 1}};
  const std::vector<double>& pattern = dashes[pen.dash <= DashStyleDashDotDot ? pen.dash : 0];
  std::vector<double> lengths;
  for (double d : pattern) lengths.push_back(d * width);
  cairo_set_dash(cr, lengths.data(), static_cast<int>(lengths.size()), 0);
}

void SetColor(cairo_t* cr, ARGB c) {
  cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0,
                        (c >> 24) / 255.0);
}

uint32_t Premultiplied(ARGB c) {
  const uint32_t a = c >> 24;
  auto ch = [a](uint32_t v) { return (v * a + 127) / 255; };
  return (a << 24) | (ch((c >> 16) & 0xFF) << 16) | (ch((c >> 8) & 0xFF) << 8) | ch(c & 0xFF);
}

// The hatch tiles repeat from the device origin, whatever the figure's bounds.
cairo_pattern_t* HatchPattern(const GpBrush& brush, double ox, double oy) {
  cairo_surface_t* tile = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
  cairo_surface_flush(tile);
  uint8_t* data = cairo_image_surface_get_data(tile);
  const int stride = cairo_image_surface_get_stride(tile);
  const uint32_t fore = Premultiplied(brush.fore), back = Premultiplied(brush.back);
  for (int y = 0; y < 8; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + y * stride);
    for (int x = 0; x < 8; ++x) row[x] = (qvgdi::kHatches[brush.hatch][y] >> (7 - x)) & 1 ? fore : back;
  }
  cairo_surface_mark_dirty(tile);
  cairo_pattern_t* pattern = cairo_pattern_create_for_surface(tile);
  cairo_surface_destroy(tile);
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
  cairo_pattern_set_filter(pattern, CAIRO_FILTER_NEAREST);
  cairo_matrix_t m;
  cairo_matrix_init_translate(&m, ox, oy);
  cairo_pattern_set_matrix(pattern, &m);
  return pattern;
}

void Rasterise(cairo_t* cr, const Shape& shape, const Paint& paint, const qvgdi::Matrix& m, double scale,
               double ox, double oy, bool antialias) {
  cairo_set_antialias(cr, antialias ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
  AddShape(cr, shape, m, ox, oy);
  if (paint.pen) {
    SetStroke(cr, *paint.pen, scale);
    SetColor(cr, paint.pen->color);
    cairo_stroke(cr);
    return;
  }
  cairo_set_fill_rule(cr, paint.fillMode == FillModeWinding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
  if (paint.brush->hatched) {
    cairo_pattern_t* pattern = HatchPattern(*paint.brush, ox, oy);
    cairo_set_source(cr, pattern);
    cairo_pattern_destroy(pattern);
  } else {
    SetColor(cr, paint.brush->fore);
  }
  cairo_fill(cr);
}

// What every figure reuses, kept under the drawing lock: the context that
// measures figures and the scratch they are rasterised into. Making them anew
// for each figure cost more than many a figure's own drawing.
struct Workspace {
  cairo_surface_t* probeSurface = nullptr;
  cairo_t* probe = nullptr;
  std::vector<uint32_t> scratch;
  Workspace() = default;
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;
  ~Workspace() { DropProbe(); }
  void DropProbe() {
    if (probe) cairo_destroy(probe);
    if (probeSurface) cairo_surface_destroy(probeSurface);
    probe = nullptr;
    probeSurface = nullptr;
  }
};

Workspace& Tools() {
  static Workspace workspace;
  return workspace;
}

// The measuring context with no path; every call sets the stroke it measures.
cairo_t* Probe() {
  Workspace& w = Tools();
  if (!w.probe) {
    w.probeSurface = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    w.probe = cairo_create(w.probeSurface);
  }
  cairo_new_path(w.probe);
  return w.probe;
}

// The device pixels the figure may touch, or an empty rectangle.
RECT FigureBounds(const Shape& shape, const Paint& paint, const qvgdi::Matrix& m, double scale) {
  cairo_t* cr = Probe();
  AddShape(cr, shape, m, 0, 0);
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  if (paint.pen) {
    SetStroke(cr, *paint.pen, scale);
    cairo_set_dash(cr, nullptr, 0, 0);
    cairo_stroke_extents(cr, &x1, &y1, &x2, &y2);
  } else {
    cairo_fill_extents(cr, &x1, &y1, &x2, &y2);
  }
  cairo_new_path(cr);
  // A context in error stays so: the next figure gets a fresh one.
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
    Tools().DropProbe();
    return RECT{0, 0, 0, 0};
  }
  if (!(x2 > x1) || !(y2 > y1)) return RECT{0, 0, 0, 0};
  // One pixel more on each side for the anti-aliased fringe.
  return RECT{int(std::floor(x1)) - 1, int(std::floor(y1)) - 1, int(std::ceil(x2)) + 1, int(std::ceil(y2)) + 1};
}

// A channel of the premultiplied top over the one under, which keeps
// keep / 255 of itself: rounded, at most 255.
inline uint32_t MixChannel(uint32_t top, uint32_t under, uint32_t keep) {
  return std::min<uint32_t>(255, top + (under * keep + 127) / 255);
}

// The premultiplied pixels over n blue-green-red(-unused) pixels: much of a
// figure's box is empty (runs skipped four at a time), much of what is not is
// opaque. The fourth byte of a 32-bit pixel is 0, as GDI drawing leaves it.
template <int kBytes>
void MixRow(const uint32_t* src, uint8_t* dst, int n) {
  int i = 0;
  while (i < n) {
    uint32_t p = src[i];
    if (p == 0) {
      for (++i; i + 4 <= n && (src[i] | src[i + 1] | src[i + 2] | src[i + 3]) == 0;) i += 4;
      continue;
    }
    uint8_t* px = dst + size_t(kBytes) * size_t(i);
    if ((p >> 24) == 255) {
      // An opaque run: the colour itself.
      do {
        px[0] = static_cast<uint8_t>(p);
        px[1] = static_cast<uint8_t>(p >> 8);
        px[2] = static_cast<uint8_t>(p >> 16);
        if constexpr (kBytes == 4) px[3] = 0;
        px += kBytes;
      } while (++i < n && ((p = src[i]) >> 24) == 255);
      continue;
    }
    const uint32_t keep = 255 - (p >> 24);
    px[0] = static_cast<uint8_t>(MixChannel(p & 0xFF, px[0], keep));
    px[1] = static_cast<uint8_t>(MixChannel((p >> 8) & 0xFF, px[1], keep));
    px[2] = static_cast<uint8_t>(MixChannel((p >> 16) & 0xFF, px[2], keep));
    if constexpr (kBytes == 4) px[3] = 0;
    ++i;
  }
}

// Lays the premultiplied scratch over the DC's bitmap inside the drawable area;
// pixels of formats other than plain 24 and 32 bits go through colours.
void Composite(qvgdi::DCObj* dc, const qvgdi::Region& area, const uint32_t* data, size_t stride, const RECT& b) {
  qvgdi::Surface* s = qvgdi::DCSurface(dc);
  const qvgdi::PixelCodec codec(*s);
  const bool plain = s->bitCount == 24 || (s->bitCount == 32 && (s->compression != BI_BITFIELDS ||
                                                                 (s->masks[0] | s->masks[1] | s->masks[2]) == 0));
  for (int y = b.top; y < b.bottom; ++y) {
    const std::vector<qvgdi::Span>* spans = area.SpansAt(y);
    if (!spans) continue;
    const uint32_t* src = data + size_t(y - b.top) * stride;
    uint8_t* row = s->Row(y);
    for (const qvgdi::Span& span : *spans) {
      const int x0 = std::max<int>(span.x0, b.left), x1 = std::min<int>(span.x1, b.right);
      if (x1 <= x0) continue;
      if (plain) {
        if (s->bitCount == 24)
          MixRow<3>(src + (x0 - b.left), row + size_t(3) * size_t(x0), x1 - x0);
        else
          MixRow<4>(src + (x0 - b.left), row + size_t(4) * size_t(x0), x1 - x0);
        continue;
      }
      for (int x = x0; x < x1; ++x) {
        const uint32_t p = src[x - b.left];
        const uint32_t a = p >> 24;
        if (a == 0) continue;
        const uint32_t keep = 255 - a;
        const COLORREF under = codec.ToColor(codec.Read(row, x));
        const uint32_t r = MixChannel((p >> 16) & 0xFF, GetRValue(under), keep);
        const uint32_t g = MixChannel((p >> 8) & 0xFF, GetGValue(under), keep);
        const uint32_t bl = MixChannel(p & 0xFF, GetBValue(under), keep);
        codec.Write(row, x, codec.FromColor(RGB(r, g, bl)));
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Held figures: a run drawn onto one surface over the DC's visible rectangle
// ---------------------------------------------------------------------------
// Mixing each figure's scratch into the bitmap cost as much as Cairo's own
// drawing. A run of figures held by their graphics is drawn straight onto one
// Cairo surface over the rectangle the DC may paint; its tiles are read from
// the 24-bit rows the first time a figure reaches them and written back once.
constexpr int kTileW = 64, kTileH = 32;
// Larger visible rectangles (beyond 16 M pixels) draw figure by figure.
constexpr int64_t kMaxHeldPixels = int64_t(1) << 24;

struct Held {
  GpGraphics* owner = nullptr;  // null: nothing held
  qvgdi::Surface* target = nullptr;
  RECT rect{};
  int tilesX = 0;
  std::vector<uint8_t> loaded;   // per tile: read from the rows
  // Kept from run to run, never cleared: a pixel is read only in a tile
  // loaded from the rows first (clearing 8 MB for a full-HD view cost the
  // first frame a pass of its own).
  std::unique_ptr<uint32_t[]> pixels;
  size_t pixelCount = 0;
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
};

Held& HeldRun() {
  static Held held;
  return held;
}

// 32-bit pixels back into n blue-green-red ones (the way there is
// qvgdi::WidenRow); every frame's tiles go through both. Sixteen pixels are
// four 16-byte blocks packed by byte shuffles where the processor has them
// (SSSE3), four pixels three 32-bit words moved with shifts elsewhere.
#if defined(__x86_64__) || defined(__i386__)
#define QV_HELD_SHUFFLES 1
[[gnu::target("ssse3")]] int NarrowSixteens(const uint32_t* src, uint8_t* dst, int n) {
  const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  int x = 0;
  for (; x + 16 <= n; x += 16, dst += 48) {
    const auto* in = reinterpret_cast<const __m128i*>(src + x);
    const __m128i p0 = _mm_shuffle_epi8(_mm_loadu_si128(in), pack);
    const __m128i p1 = _mm_shuffle_epi8(_mm_loadu_si128(in + 1), pack);
    const __m128i p2 = _mm_shuffle_epi8(_mm_loadu_si128(in + 2), pack);
    const __m128i p3 = _mm_shuffle_epi8(_mm_loadu_si128(in + 3), pack);
    auto* out = reinterpret_cast<__m128i*>(dst);
    _mm_storeu_si128(out, _mm_or_si128(p0, _mm_slli_si128(p1, 12)));
    _mm_storeu_si128(out + 1, _mm_or_si128(_mm_srli_si128(p1, 4), _mm_slli_si128(p2, 8)));
    _mm_storeu_si128(out + 2, _mm_or_si128(_mm_srli_si128(p2, 8), _mm_slli_si128(p3, 4)));
  }
  return x;
}

bool HasShuffles() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}
#endif

void Narrow(const uint32_t* src, uint8_t* dst, int n) {
  int x = 0;
#ifdef QV_HELD_SHUFFLES
  if (HasShuffles()) {
    x = NarrowSixteens(src, dst, n);
    dst += size_t(3) * size_t(x);
  }
#endif
  for (; x + 4 <= n; x += 4, dst += 12) {
    const uint32_t a = src[x], b = src[x + 1], c = src[x + 2], d = src[x + 3];
    const uint32_t w[3] = {(a & 0xFFFFFFu) | b << 24, ((b >> 8) & 0xFFFFu) | c << 16, ((c >> 16) & 0xFFu) | d << 8};
    std::memcpy(dst, w, 12);
  }
  for (; x < n; ++x, dst += 3) {
    dst[0] = static_cast<uint8_t>(src[x]);
    dst[1] = static_cast<uint8_t>(src[x] >> 8);
    dst[2] = static_cast<uint8_t>(src[x] >> 16);
  }
}

// Writes the tiles figures reached back into the rows and ends the run.
void WriteOutHeld() {
  Held& h = HeldRun();
  if (!h.owner) return;
  cairo_surface_flush(h.surface);
  const int w = h.rect.right - h.rect.left, hh = h.rect.bottom - h.rect.top;
  const int tilesY = (hh + kTileH - 1) / kTileH;
  for (int ty = 0; ty < tilesY; ++ty)
    for (int tx = 0; tx < h.tilesX; ++tx) {
      if (!h.loaded[size_t(ty) * size_t(h.tilesX) + size_t(tx)]) continue;
      // Neighbouring loaded tiles of the row go back in one span.
      int end = tx + 1;
      while (end < h.tilesX && h.loaded[size_t(ty) * size_t(h.tilesX) + size_t(end)]) ++end;
      const int x0 = tx * kTileW, x1 = std::min(w, end * kTileW);
      for (int y = ty * kTileH; y < std::min(hh, (ty + 1) * kTileH); ++y) {
        const uint32_t* src = h.pixels.get() + size_t(y) * size_t(w);
        uint8_t* row = h.target->Row(h.rect.top + y) + size_t(3) * size_t(h.rect.left);
        Narrow(src + x0, row + size_t(3) * size_t(x0), x1 - x0);
      }
      tx = end - 1;
    }
  cairo_destroy(h.cr);
  cairo_surface_destroy(h.surface);
  h.cr = nullptr;
  h.surface = nullptr;
  h.owner = nullptr;
  h.target = nullptr;
}

// Reads the tiles of the device rectangle b (inside the held one) not read yet.
void LoadHeldTiles(const RECT& b) {
  Held& h = HeldRun();
  const int w = h.rect.right - h.rect.left;
  const int tx0 = (b.left - h.rect.left) / kTileW, tx1 = (b.right - 1 - h.rect.left) / kTileW;
  const int ty0 = (b.top - h.rect.top) / kTileH, ty1 = (b.bottom - 1 - h.rect.top) / kTileH;
  const int hh = h.rect.bottom - h.rect.top;
  bool any = false;
  for (int ty = ty0; ty <= ty1; ++ty)
    for (int tx = tx0; tx <= tx1; ++tx) {
      uint8_t& loaded = h.loaded[size_t(ty) * size_t(h.tilesX) + size_t(tx)];
      if (loaded) continue;
      if (!any) cairo_surface_flush(h.surface);
      any = true;
      loaded = 1;
      const int x0 = tx * kTileW, x1 = std::min(w, x0 + kTileW);
      for (int y = ty * kTileH; y < std::min(hh, (ty + 1) * kTileH); ++y) {
        uint32_t* dst = h.pixels.get() + size_t(y) * size_t(w);
        const uint8_t* row = h.target->Row(h.rect.top + y) + size_t(3) * size_t(h.rect.left);
        qvgdi::WidenRow(reinterpret_cast<uint8_t*>(dst + x0), row + size_t(3) * size_t(x0), x1 - x0, 255);
      }
    }
  if (any) cairo_surface_mark_dirty(h.surface);
}

// The held run the graphics draws into on the DC, opened when there is none
// for it; null when the figure is to be drawn on its own. A DC without a clip
// may paint its whole bitmap: no region is built for it, figure after figure.
Held* HeldFor(GpGraphics* g, qvgdi::DCObj* dc) {
  Held& h = HeldRun();
  qvgdi::Surface* s = qvgdi::DCSurface(dc);
  RECT r{};
  bool holdable = g->hold && s->bitCount == 24;
  if (holdable && !dc->state.clip) {
    r = RECT{0, 0, s->width, s->height};
  } else if (holdable) {
    const std::vector<RECT> rects = qvgdi::DrawableArea(dc).Rects();
    holdable = rects.size() == 1;
    if (holdable) r = rects[0];
  }
  if (holdable && h.owner == g && h.target == s && std::memcmp(&h.rect, &r, sizeof(RECT)) == 0) return &h;
  WriteOutHeld();
  if (!holdable) return nullptr;
  const int w = r.right - r.left, hh = r.bottom - r.top;
  if (w <= 0 || hh <= 0 || int64_t(w) * hh > kMaxHeldPixels) return nullptr;
  if (h.pixelCount < size_t(w) * size_t(hh)) {
    h.pixels.reset();
    h.pixels.reset(new (std::nothrow) uint32_t[size_t(w) * size_t(hh)]);
    h.pixelCount = h.pixels ? size_t(w) * size_t(hh) : 0;
    if (!h.pixels) return nullptr;
  }
  cairo_surface_t* surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(h.pixels.get()),
                                                                 CAIRO_FORMAT_RGB24, w, hh, w * 4);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  h.surface = surface;
  h.cr = cairo_create(surface);
  h.owner = g;
  h.target = s;
  h.rect = r;
  h.tilesX = (w + kTileW - 1) / kTileW;
  h.loaded.assign(size_t(h.tilesX) * size_t((hh + kTileH - 1) / kTileH), 0);
  return &h;
}

// Device pixels a figure may touch, found without rasterising it: its points
// (a curve lies inside the hull of its control points),
// widened by the pen (its mitres at most the miter limit of half widths) and the
// anti-aliased fringe.
RECT HeldBounds(const Shape& shape, const Paint& paint, const qvgdi::Matrix& m, double scale) {
  double x1 = kCairoLimit, y1 = kCairoLimit, x2 = -kCairoLimit, y2 = -kCairoLimit;
  for (const Figure& f : shape)
    for (const PointD& p : f.points) {
      const double x = std::clamp(m.m11 * p.x + m.m21 * p.y + m.dx + 0.5, -kCairoLimit, kCairoLimit);
      const double y = std::clamp(m.m12 * p.x + m.m22 * p.y + m.dy + 0.5, -kCairoLimit, kCairoLimit);
      x1 = std::min(x1, x);
      y1 = std::min(y1, y);
      x2 = std::max(x2, x);
      y2 = std::max(y2, y);
    }
  if (x2 < x1 || y2 < y1) return RECT{0, 0, 0, 0};
  double e = 2;
  if (paint.pen) {
    const double half = std::max(1.0, double(paint.pen->width) * scale) / 2;
    e += half * (paint.pen->join == LineJoinMiter || paint.pen->join == LineJoinMiterClipped ? 10 : 1);
  }
  return RECT{int(std::floor(std::max(x1 - e, -kCairoLimit))), int(std::floor(std::max(y1 - e, -kCairoLimit))),
              int(std::ceil(std::min(x2 + e, kCairoLimit))), int(std::ceil(std::min(y2 + e, kCairoLimit)))};
}

// Writes out the held figures at their graphics' request.
void EndHeld() {
  qvgdi::SetHeldDrawing(nullptr);
  WriteOutHeld();
}

// GDI+ works on the DC without writing out its own held figures; they are
// handed back to the drawing layer's care when it returns.
struct HeldDetached {
  HeldDetached() { qvgdi::SetHeldDrawing(nullptr); }
  ~HeldDetached() {
    if (HeldRun().owner) qvgdi::SetHeldDrawing(&WriteOutHeld);
  }
  HeldDetached(const HeldDetached&) = delete;
  HeldDetached& operator=(const HeldDetached&) = delete;
};

// The shape comes from makeShape, called only when the figure shows: an
// ellipse is not flattened for a clear brush.
template <class MakeShape>
Status DrawMade(GpGraphics* g, const Paint& paint, MakeShape makeShape) {
  auto lock = qvgdi::Lock();
  const HeldDetached detached;
  qvgdi::DCObj* dc = qvgdi::FindDC(g->hdc);
  if (!dc || dc->recorder) return Win32Error;
  const ARGB color = paint.pen ? paint.pen->color : paint.brush->fore | (paint.brush->hatched ? paint.brush->back : 0);
  if ((color >> 24) == 0) return Ok;  // nothing shows
  const Shape& shape = makeShape();
  const qvgdi::Matrix m = qvgdi::DeviceMatrix(dc);
  const double scale = qvgdi::DeviceScale(dc);
  if (Held* held = HeldFor(g, dc)) {
    RECT b = HeldBounds(shape, paint, m, scale);
    b = RECT{std::max(b.left, held->rect.left), std::max(b.top, held->rect.top), std::min(b.right, held->rect.right),
             std::min(b.bottom, held->rect.bottom)};
    if (b.right <= b.left || b.bottom <= b.top) return Ok;
    LoadHeldTiles(b);
    Rasterise(held->cr, shape, paint, m, scale, held->rect.left, held->rect.top, Antialiased(g->smoothing));
    // A context in error draws nothing more: what it drew goes out, the next
    // figure starts a run of its own.
    if (cairo_status(held->cr) != CAIRO_STATUS_SUCCESS) WriteOutHeld();
    return Ok;
  }
  const qvgdi::Region area = qvgdi::DrawableArea(dc);
  RECT b = FigureBounds(shape, paint, m, scale);
  const RECT clip = area.Bounds();
  b = RECT{std::max(b.left, clip.left), std::max(b.top, clip.top), std::min(b.right, clip.right),
           std::min(b.bottom, clip.bottom)};
  if (b.right <= b.left || b.bottom <= b.top) return Ok;
  const int w = b.right - b.left, h = b.bottom - b.top;
  // Figures up to a large picture's size share one scratch (cleared below); a
  // larger one gets a surface of its own.
  constexpr int64_t kKeptScratch = int64_t(1) << 22;
  cairo_surface_t* scratch = nullptr;
  const bool fresh = int64_t(w) * h > kKeptScratch;
  if (!fresh) {
    std::vector<uint32_t>& pixels = Tools().scratch;
    const size_t count = size_t(w) * size_t(h);
    if (pixels.size() < count) pixels.resize(count);
    scratch = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pixels.data()), CAIRO_FORMAT_ARGB32,
                                                  w, h, w * 4);
  } else {
    scratch = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  }
  if (cairo_surface_status(scratch) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(scratch);
    return OutOfMemory;
  }
  cairo_t* cr = cairo_create(scratch);
  if (!fresh) {
    // Cleared by cairo, which then knows the surface is empty and draws the
    // figure as it does on a new one.
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  }
  Rasterise(cr, shape, paint, m, scale, b.left, b.top, Antialiased(g->smoothing));
  cairo_destroy(cr);
  cairo_surface_flush(scratch);
  Composite(dc, area, reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(scratch)),
            size_t(cairo_image_surface_get_stride(scratch)) / 4, b);
  cairo_surface_destroy(scratch);
  return Ok;
}

Status Draw(GpGraphics* g, const Shape& shape, const Paint& paint) {
  return DrawMade(g, paint, [&]() -> const Shape& { return shape; });
}

// ---------------------------------------------------------------------------
// The flat calls
// ---------------------------------------------------------------------------
Status Startup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output) {
  auto lock = qvgdi::Lock();
  if (!token || !input) return InvalidParameter;
  if (input->GdiplusVersion != 1) return UnsupportedGdiplusVersion;
  // Without our own background thread the caller must take the hooks.
  if (input->SuppressBackgroundThread && !output) return InvalidParameter;
  Module& m = State();
  if (m.startupFailure != Ok) return m.startupFailure;
  if (output) *output = GdiplusStartupOutput{nullptr, nullptr};
  *token = m.nextToken++;
  m.tokens.insert(*token);
  return Ok;
}

void Shutdown(ULONG_PTR token) {
  auto lock = qvgdi::Lock();
  Module& m = State();
  if (!m.tokens.erase(token) || !m.tokens.empty()) return;
  EndHeld();
  FreeAll(m.graphics);
  FreeAll(m.pens);
  FreeAll(m.brushes);
  FreeAll(m.paths);
}

Status CreateFromHDC(HDC hdc, GpGraphics** graphics) {
  auto lock = qvgdi::Lock();
  if (!Started()) return GdiplusNotInitialized;
  if (!graphics) return InvalidParameter;
  *graphics = nullptr;
  qvgdi::DCObj* dc = qvgdi::FindDC(hdc);
  if (!dc) return OutOfMemory;  // what GDI+ answers for a handle that is no DC
  if (dc->recorder) return NotImplemented;  // metafile DCs are not drawn through here
  auto* g = new GpGraphics{hdc, SmoothingModeDefault};
  State().graphics.insert(g);
  *graphics = g;
  return Ok;
}

Status DeleteGraphics(GpGraphics* graphics) {
  auto lock = qvgdi::Lock();
  if (!Started()) return GdiplusNotInitialized;
  if (!State().graphics.erase(graphics)) return InvalidParameter;
  if (HeldRun().owner == graphics) EndHeld();
  delete graphics;
  return Ok;
}

Status SetSmoothing(GpGraphics* graphics, SmoothingMode mode) {
  auto lock = qvgdi::Lock();
  if (!Started()) return GdiplusNotInitialized;
  if (!Known(State().graphics, graphics) || mode < SmoothingModeDefault || mode > SmoothingModeAntiAlias8x8)
    return InvalidParameter;
  graphics->smoothing = mode;
  return Ok;
}

Status Flush(GpGraphics* graphics, FlushIntention intention) {
  auto lock = qvgdi::Lock();
  if (!Started()) return GdiplusNotInitialized;
  if (!Known(State().graphics, graphics) || (intention != FlushIntentionFlush && intention != FlushIntentionSync))
    return InvalidParameter;
  if (HeldRun().owner == graphics) EndHeld();
  return Ok;
}

Status SetHoldFigures(GpGraphics* graphics, BOOL hold) {
  auto lock = qvgdi::Lock();
  if (!Started()) return GdiplusNotInitialized;
  if (!Known(State().graphics, graphics)) return InvalidParameter;
  graphics->hold = hold != FALSE;
  if (!graphics->hold && HeldRun().owner == graphics) EndHeld();
  return Ok;
}

Status CreatePen(ARGB color, REAL width, Unit unit, GpPen** pen) {
  auto lock = qvgdi::Lock();
  if (!Started()) return GdiplusNotInitialized;
  if (!pen) return InvalidParameter;
  *pen = nullptr;
  // Pens measured in pixels or world units (which are pixels here) only.
  if (unit != UnitPixel && unit != UnitWorld) return NotImplemented;
  if (!(width >= 0) || !std::isfinite(width)) return InvalidParameter;
  auto* p = new GpPen{color, width, DashStyleSolid, LineJoinMiter};
  State().pens.insert(p);
  *pen = p;
  return Ok;
}

Status DeletePen(GpPen* pen) {
  auto lock = qvgdi::Lock();
  if (!Started()) return GdiplusNotInitialized;
  if (!State().pens.erase(pen)) return InvalidParameter;
  delete pen;
  return Ok;
}

Status SetPenWidth(GpPen* pen, REAL width) {
  auto lock = qvgdi::Lock();
  if (!Started()) return GdiplusNotInitialized;
  if (!Known(State().pens, pen) || !(width >= 0) || !std::isfinite(width)) return InvalidParameter;
  pen->width = width;
  return Ok;
}

Status SetPenColor(GpPen* pen, ARGB color) {
  auto lock = qvgdi::Lock();
  if (!Started()) return GdiplusNotInitialized;
  if (!Known(State().pens, pen)) return InvalidParameter;
  pen->color = color;
  return Ok;
}

Status SetPenDashStyle(GpPen* pen, DashStyle style) {
  auto lock = qvgdi::Lock();
  if (!Started()) return GdiplusNotInitialized;
  if (!Known(State().pens, pen) || style < DashStyleSolid || style > DashStyleCustom) return InvalidParameter;
  if (style == DashStyleCustom) return NotImplemented;  // there is no call here that sets the array
  pen->dash = style;
  return Ok;
}

Status SetPenLineJoin(GpPen* pen, LineJoin join) {
  auto lock = qvgdi::Lock();
  if (!Started()) return GdiplusNotInitialized;
  if (!Known(State().pens, pen) || join < LineJoinMiter || join > LineJoinMiterClipped) return InvalidParameter;
  pen->join = join;
  return Ok;
}

Status CreateSolidFill(ARGB color, GpSolidFill** brush) {
  auto lock = qvgdi::Lock();
  if (!Started()) return GdiplusNotInitialized;
  if (!brush) return InvalidParameter;
  auto* b = new GpBrush{false, HatchStyleHorizontal, color, 0};
  State().brushes.insert(b);
  *brush = b;
  return Ok;
}

Status CreateHatchBrush(HatchStyle style, ARGB fore, ARGB back, GpHatch** brush) {
  auto lock = qvgdi::Lock();
  if (!Started()) return GdiplusNotInitialized;
  if (!brush) return InvalidParameter;
  *brush = nullptr;
  if (style < HatchStyleHorizontal || style > HatchStyleDiagonalCross) return InvalidParameter;
  auto* b = new GpBrush{true, style, fore, back};
  State().brushes.insert(b);
  *brush = b;
  return Ok;
}

Status DeleteBrush(GpBrush* brush) {
  auto lock = qvgdi::Lock();
  if (!Started()) return GdiplusNotInitialized;
  if (!State().brushes.erase(brush)) return InvalidParameter;
  delete brush;
  return Ok;
}

// The common checks of the drawing calls.
Status CanStroke(GpGraphics* graphics, GpPen* pen) {
  if (!Started()) return GdiplusNotInitialized;
  return Known(State().graphics, graphics) && Known(State().pens, pen) ? Ok : InvalidParameter;
}
Status CanFill(GpGraphics* graphics, GpBrush* brush) {
  if (!Started()) return GdiplusNotInitialized;
  return Known(State().graphics, graphics) && Known(State().brushes, brush) ? Ok : InvalidParameter;
}

Status DrawLine(GpGraphics* graphics, GpPen* pen, REAL x1, REAL y1, REAL x2, REAL y2) {
  auto lock = qvgdi::Lock();
  if (Status s = CanStroke(graphics, pen); s != Ok) return s;
  return Draw(graphics, {Figure{{{x1, y1}, {x2, y2}}, false}}, Paint{pen});
}

Status FillRectangle(GpGraphics* graphics, GpBrush* brush, REAL x, REAL y, REAL w, REAL h) {
  auto lock = qvgdi::Lock();
  if (Status s = CanFill(graphics, brush); s != Ok) return s;
  if (!(w > 0) || !(h > 0)) return Ok;  // an empty rectangle fills nothing
  return Draw(graphics, {RectangleFigure(x, y, w, h)}, Paint{nullptr, brush});
}

Status DrawRectangle(GpGraphics* graphics, GpPen* pen, REAL x, REAL y, REAL w, REAL h) {
  auto lock = qvgdi::Lock();
  if (Status s = CanStroke(graphics, pen); s != Ok) return s;
  return Draw(graphics, {RectangleFigure(x, y, w, h)}, Paint{pen});
}

Status FillEllipse(GpGraphics* graphics, GpBrush* brush, REAL x, REAL y, REAL w, REAL h) {
  auto lock = qvgdi::Lock();
  if (Status s = CanFill(graphics, brush); s != Ok) return s;
  if (w == 0 || h == 0) return Ok;
  Shape shape;
  return DrawMade(graphics, Paint{nullptr, brush}, [&]() -> const Shape& {
    shape.push_back(EllipseFigure(x, y, w, h));
    return shape;
  });
}

Status DrawEllipse(GpGraphics* graphics, GpPen* pen, REAL x, REAL y, REAL w, REAL h) {
  auto lock = qvgdi::Lock();
  if (Status s = CanStroke(graphics, pen); s != Ok) return s;
  Shape shape;
  return DrawMade(graphics, Paint{pen}, [&]() -> const Shape& {
    shape.push_back(EllipseFigure(x, y, w, h));
    return shape;
  });
}

Status DrawPolygonI(GpGraphics* graphics, GpPen* pen, const GpPoint* points, INT count) {
  auto lock = qvgdi::Lock();
  if (Status s = CanStroke(graphics, pen); s != Ok) return s;
  if (!points || count < 2) return InvalidParameter;
  return Draw(graphics, {PointsFigure(points, count, true)}, Paint{pen});
}

Status FillPolygonI(GpGraphics* graphics, GpBrush* brush, const GpPoint* points, INT count, FillMode mode) {
  auto lock = qvgdi::Lock();
  if (Status s = CanFill(graphics, brush); s != Ok) return s;
  if (!points || count < 3 || (mode != FillModeAlternate && mode != FillModeWinding)) return InvalidParameter;
  return Draw(graphics, {PointsFigure(points, count, true)}, Paint{nullptr, brush, mode});
}

Status DrawLinesI(GpGraphics* graphics, GpPen* pen, const GpPoint* points, INT count) {
  auto lock = qvgdi::Lock();
  if (Status s = CanStroke(graphics, pen); s != Ok) return s;
  if (!points || count < 2) return InvalidParameter;
  return Draw(graphics, {PointsFigure(points, count, false)}, Paint{pen});
}

Status DrawArc(GpGraphics* graphics, GpPen* pen, REAL x, REAL y, REAL w, REAL h, REAL start, REAL sweep) {
  auto lock = qvgdi::Lock();
  if (Status s = CanStroke(graphics, pen); s != Ok) return s;
  if (!std::isfinite(start) || !std::isfinite(sweep)) return InvalidParameter;
  Figure f;
  AppendArc(f, x, y, w, h, start, sweep);
  return Draw(graphics, {f}, Paint{pen});
}

Status CreatePath(FillMode mode, GpPath** path) {
  auto lock = qvgdi::Lock();
  if (!Started()) return GdiplusNotInitialized;
  if (!path || (mode != FillModeAlternate && mode != FillModeWinding)) return InvalidParameter;
  auto* p = new GpPath{mode, {}, false};
  State().paths.insert(p);
  *path = p;
  return Ok;
}

Status DeletePath(GpPath* path) {
  auto lock = qvgdi::Lock();
  if (!Started()) return GdiplusNotInitialized;
  if (!State().paths.erase(path)) return InvalidParameter;
  delete path;
  return Ok;
}

// An arc joins the open figure with a straight line from its last point.
Status AddPathArc(GpPath* path, REAL x, REAL y, REAL w, REAL h, REAL start, REAL sweep) {
  auto lock = qvgdi::Lock();
  if (!Started()) return GdiplusNotInitialized;
  if (!Known(State().paths, path) || !std::isfinite(start) || !std::isfinite(sweep)) return InvalidParameter;
  if (!path->open) {
    path->figures.push_back(Figure{});
    path->open = true;
  }
  AppendArc(path->figures.back(), x, y, w, h, start, sweep);
  return Ok;
}

Status ClosePathFigure(GpPath* path) {
  auto lock = qvgdi::Lock();
  if (!Started()) return GdiplusNotInitialized;
  if (!Known(State().paths, path)) return InvalidParameter;
  if (path->open) path->figures.back().closed = true;
  path->open = false;
  return Ok;
}

Status FillPath(GpGraphics* graphics, GpBrush* brush, GpPath* path) {
  auto lock = qvgdi::Lock();
  if (Status s = CanFill(graphics, brush); s != Ok) return s;
  if (!Known(State().paths, path)) return InvalidParameter;
  return Draw(graphics, path->figures, Paint{nullptr, brush, path->fillMode});
}

Status DrawPath(GpGraphics* graphics, GpPen* pen, GpPath* path) {
  auto lock = qvgdi::Lock();
  if (Status s = CanStroke(graphics, pen); s != Ok) return s;
  if (!Known(State().paths, path)) return InvalidParameter;
  return Draw(graphics, path->figures, Paint{pen});
}

// Each entry point with the type its callers cast it to.
template <class T>
FARPROC Entry(T function) {
  return reinterpret_cast<FARPROC>(function);
}

const std::map<std::string, FARPROC>& EntryPoints() {
  static const std::map<std::string, FARPROC> table = {
      {"GdiplusStartup", Entry<TGdiplusStartup>(&Startup)},
      {"GdiplusShutdown", Entry<TGdiplusShutdown>(&Shutdown)},
      {"GdipCreateFromHDC", Entry<TGdipCreateFromHDC>(&CreateFromHDC)},
      {"GdipDeleteGraphics", Entry<TGdipDeleteGraphics>(&DeleteGraphics)},
      {"GdipSetSmoothingMode", Entry<TGdipSetSmoothingMode>(&SetSmoothing)},
      {"GdipCreatePen1", Entry<TGdipCreatePen1>(&CreatePen)},
      {"GdipDeletePen", Entry<TGdipDeletePen>(&DeletePen)},
      {"GdipSetPenWidth", Entry<TGdipSetPenWidth>(&SetPenWidth)},
      {"GdipSetPenColor", Entry<TGdipSetPenColor>(&SetPenColor)},
      {"GdipSetPenDashStyle", Entry<TGdipSetPenDashStyle>(&SetPenDashStyle)},
      {"GdipSetPenLineJoin", Entry<TGdipSetPenLineJoin>(&SetPenLineJoin)},
      {"GdipCreateSolidFill", Entry<TGdipCreateSolidFill>(&CreateSolidFill)},
      {"GdipCreateHatchBrush", Entry<TGdipCreateHatchBrush>(&CreateHatchBrush)},
      {"GdipDeleteBrush", Entry<TGdipDeleteBrush>(&DeleteBrush)},
      {"GdipDrawLine", Entry<TGdipDrawLine>(&DrawLine)},
      {"GdipFillRectangle", Entry<TGdipFillRectangle>(&FillRectangle)},
      {"GdipDrawRectangle", Entry<TGdipDrawRectangle>(&DrawRectangle)},
      {"GdipFillEllipse", Entry<TGdipFillEllipse>(&FillEllipse)},
      {"GdipDrawEllipse", Entry<TGdipDrawEllipse>(&DrawEllipse)},
      {"GdipDrawPolygonI", Entry<TGdipDrawPolygonI>(&DrawPolygonI)},
      {"GdipFillPolygonI", Entry<TGdipFillPolygonI>(&FillPolygonI)},
      {"GdipDrawLinesI", Entry<TGdipDrawLinesI>(&DrawLinesI)},
      {"GdipDrawArc", Entry<TGdipDrawArc>(&DrawArc)},
      {"GdipCreatePath", Entry<TGdipCreatePath>(&CreatePath)},
      {"GdipDeletePath", Entry<TGdipDeletePath>(&DeletePath)},
      {"GdipAddPathArc", Entry<TGdipAddPathArc>(&AddPathArc)},
      {"GdipClosePathFigure", Entry<TGdipClosePathFigure>(&ClosePathFigure)},
      {"GdipFillPath", Entry<TGdipFillPath>(&FillPath)},
      {"GdipDrawPath", Entry<TGdipDrawPath>(&DrawPath)},
      {"GdipFlush", Entry<TGdipFlush>(&Flush)},
      {"QvGdipSetHoldFigures", Entry<TQvGdipSetHoldFigures>(&SetHoldFigures)},
  };
  return table;
}

FARPROC LookupEntryPoint(const char* name) {
  const auto& table = EntryPoints();
  auto it = table.find(name);
  return it == table.end() ? nullptr : it->second;
}

}  // namespace

namespace Gdiplus {

void RegisterGdiPlusLibrary() { RegisterBuiltinLibrary("gdiplus.dll", &LookupEntryPoint); }

void SetGdiPlusStartupFailure(Status status) {
  auto lock = qvgdi::Lock();
  State().startupFailure = status;
}

int GdiPlusObjectCount() {
  auto lock = qvgdi::Lock();
  const Module& m = State();
  return static_cast<int>(m.graphics.size() + m.pens.size() + m.brushes.size() + m.paths.size());
}

}  // namespace Gdiplus
