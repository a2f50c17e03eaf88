/*
 * Small helpers for the rest of the imaging code. They cover integer geometry for vector objects
 * (angles, turn direction, point-in-polygon, distances to outlines, Bezier flattening, fitting a
 * size into a box), number and text formatting, a quicksort driven by callbacks, block-wise Base64
 * encoding of a stream, preview background fills and clipboard format lookup. The functions are
 * independent of one another. The only state they share is the Base64 pair table, built on first
 * use, and a per-thread random generator for the brushed background.
 */
#include "imaging/core/ie_utils.h"

#include <algorithm>
#include <vector>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <thread>

#include "imaging/core/ie_helpers.h"
#include "platform/rtl/rounding.h"
#include "platform/rtl/sysutils.h"
#include "platform/graphics/graphics_bitmap.h"
#include "platform/graphics/graphics_canvas.h"
#include "platform/rtl/lists.h"
#include "platform/win/clipboard.h"
#include "platform/win/system_info.h"

namespace {
constexpr double kTwoPi = 2 * M_PI;
double Length(double dx, double dy) { return std::sqrt(dx * dx + dy * dy); }
}  // namespace

// ---- geometry ----

void IncludePointInRect(RECT& rect, int x, int y) {
  // Edges only ever move outward, so a rectangle that starts as a single point ends as the
  // bounding box of every point passed in.
  rect.left = std::min<LONG>(rect.left, x);
  rect.right = std::max<LONG>(rect.right, x);
  rect.top = std::min<LONG>(rect.top, y);
  rect.bottom = std::max<LONG>(rect.bottom, y);
}

// For x inside (-1, 1), atan2(sqrt(1 - x*x), x) equals acos(x). Inputs pushed past ±1 by rounding
// are clamped, so 1.0000001 gives 0 instead of NaN.
double SafeArcCos(double x) {
  if (x >= 1) return 0;
  if (x <= -1) return M_PI;
  return std::atan2(std::sqrt(1 - x * x), x);
}

// The turn at b between direction a→b and direction b→c, in 0..π. For (0,0), (1,0), (1,1): u =
// (1,0), v = (0,1), cosine 0, result π/2. A zero-length segment gives 0.
double AngleBetweenSegments(int ax, int ay, int bx, int by, int cx, int cy) {
  const double ux = bx - ax, uy = by - ay, vx = cx - bx, vy = cy - by;
  const double lu = Length(ux, uy), lv = Length(vx, vy);
  if (lu == 0 || lv == 0) return 0;
  const double c = (ux * vx + uy * vy) / (lu * lv);
  if (std::fabs(c) > 1) return 0;
  return SafeArcCos(c);
}

double LineAngle(int x1, int y1, int x2, int y2) {
  // Screen y grows downward, so the y difference is flipped to make angles counterclockwise as
  // seen. Example: (0,0)→(0,-5) gives dy = 5 and the result π/2. Results lie in [0, 2π).
  const int dx = x2 - x1, dy = y1 - y2;  // upwards positive
  if (dx == 0 && dy == 0) return 0;
  if (dy == 0) return dx > 0 ? 0 : M_PI;
  if (dx == 0) return dy > 0 ? M_PI / 2 : 3 * M_PI / 2;
  double a = std::atan2(double(dy), double(dx));
  if (a < 0) a += kTwoPi;
  return a;
}

int TurnDirection(int ax, int ay, int bx, int by, int cx, int cy) {
  // Differences of two ints take 33 bits and their products 66: worked out in
  // 128 bits they stay exact for any points.
  __extension__ typedef __int128 Wide;
  const Wide dx1 = Wide(bx) - ax, dy1 = Wide(by) - ay, dx2 = Wide(cx) - ax, dy2 = Wide(cy) - ay;
  // The sign of the cross product of a→b and a→c: 1 when positive, -1 when negative. Example:
  // a(0,0), b(1,0), c(0,1) gives 1·1 > 0·0, so 1.
  if (dx1 * dy2 > dy1 * dx2) return 1;
  if (dx1 * dy2 < dy1 * dx2) return -1;
  // Collinear points: -1 when c lies on the far side of a from b, 1 when c is beyond b, and 0 when
  // c lies between a and b.
  if (dx1 * dx2 < 0 || dy1 * dy2 < 0) return -1;
  return dx1 * dx1 + dy1 * dy1 < dx2 * dx2 + dy2 * dy2 ? 1 : 0;
}

double AngleAtVertex(int ax, int ay, int bx, int by, int cx, int cy) {
  double ab = Length(double(ax) - bx, double(ay) - by), bc = Length(double(cx) - bx, double(cy) - by);
  const double ac = Length(double(cx) - ax, double(cy) - ay);
  if (ab == 0) ab = 1;
  if (bc == 0) bc = 1;
  // The law of cosines gives the inner angle at b. Zero-length sides are replaced by 1 so the
  // division never divides by zero.
  double angle = SafeArcCos((ab * ab + bc * bc - ac * ac) / (2 * ab * bc));
  // Reflected into (π, 2π) for a turn of the other sign. Example: a(1,0), b(0,0), c(0,1) has an
  // inner angle of π/2, TurnDirection gives -1, and the result is 3π/2.
  if (TurnDirection(ax, ay, bx, by, cx, cy) == -1) angle = kTwoPi - angle;
  return angle;
}

void RotatePolygonPoints(POINT* points, int lastIndex, int cx, int cy, double degrees) {
  // The angle is negated for y-down coordinates. With 90 degrees, a point 10 right of the centre
  // moves to 10 above it. Each offset is truncated toward zero, so repeated rotations drift.
  const double t = -degrees * M_PI / 180, c = std::cos(t), s = std::sin(t);
  for (int i = 0; i <= lastIndex; ++i) {
    const double dx = points[i].x - cx, dy = points[i].y - cy;
    points[i].x = static_cast<LONG>(cx + Trunc(c * dx - s * dy));
    points[i].y = static_cast<LONG>(cy + Trunc(s * dx + c * dy));
  }
}

namespace {
// Casts a ray to the right and counts edge crossings. The half-open y test counts a vertex lying
// on the ray once. Edges that pass the test have yi ≠ yj, so the division is safe. A count of 0
// gives false.
bool EvenOdd(double x, double y, int count, const std::function<void(int, double&, double&)>& at) {
  bool inside = false;
  for (int i = 0, j = count - 1; i < count; j = i++) {
    double xi, yi, xj, yj;
    at(i, xi, yi);
    at(j, xj, yj);
    if (((yi <= y && y < yj) || (yj <= y && y < yi)) && x < (xj - xi) * (y - yi) / (yj - yi) + xi)
      inside = !inside;
  }
  return inside;
}
}  // namespace

bool PointInPolygon(int x, int y, const POINT* points, int lastIndex) {
  return EvenOdd(x, y, lastIndex + 1, [&](int i, double& px, double& py) {
    px = points[i].x;
    py = points[i].y;
  });
}

// Each vertex is mapped into view coordinates (offset + (vertex − origin) × scale) before the
// unscaled point is tested.
bool PointInScaledPolygon(int x, int y, const POINT* points, int count, int originX, int originY, int offsetX,
                          int offsetY, double scaleX, double scaleY) {
  return EvenOdd(x, y, count, [&](int i, double& px, double& py) {
    px = offsetX + (points[i].x - originX) * scaleX;
    py = offsetY + (points[i].y - originY) * scaleY;
  });
}

// The ellipse is approximated by v sampled points, once for each pen offset k in -w/2..w/2, with
// both half axes widened by k. Filled: the distance to the spokes from the centre. Outline: the
// distance to the chords between samples, with an eighth as many samples. Example: half axes 20
// and 10 give v = trunc(2π·10) = 62, so 7 chords for an outline.
int DistanceToEllipse(int px, int py, int x1, int y1, int x2, int y2, bool filled, int penWidth) {
  double best = INT32_MAX;
  bool tried = false;
  const double cx = (x1 + x2) / 2.0, cy = (y1 + y2) / 2.0;
  for (int k = -(penWidth / 2); k <= penWidth / 2; ++k) {
    tried = true;
    const double a = (x2 - x1) / 2 + k, b = (y2 - y1) / 2 + k;
    int v = std::max(2, static_cast<int>(Trunc(kTwoPi * std::min(std::fabs(a), std::fabs(b)))));
    if (!filled) v = std::max(2, v / 8);
    double prevX = cx + a, prevY = cy;
    for (int i = 1; i <= v; ++i) {
      const double t = kTwoPi * i / v;
      const double ex = cx + a * std::cos(t), ey = cy + b * std::sin(t);
      const double d = filled ? DistanceToSegment(px, py, int(cx), int(cy), int(ex), int(ey))
                              : DistanceToSegment(px, py, int(prevX), int(prevY), int(ex), int(ey));
      best = std::min(best, d);
      prevX = ex;
      prevY = ey;
    }
  }
  // A negative penWidth makes the k loop empty, and the result is INT32_MAX.
  return tried ? static_cast<int>(Trunc(best)) : INT32_MAX;
}

double DistanceToRectangle(int px, int py, int x1, int y1, int x2, int y2, bool filled, int penWidth) {
  // A filled rectangle counts as distance 0 anywhere inside or on its edge, whichever order the
  // corners come in.
  if (filled && px >= std::min(x1, x2) && px <= std::max(x1, x2) && py >= std::min(y1, y2) &&
      py <= std::max(y1, y2))
    return 0;
  double best = INT32_MAX;
  for (int k = -(penWidth / 2); k <= penWidth / 2; ++k) {
    // For each k, both corners are moved by k along both axes, and the four edges of that
    // rectangle are measured.
    const int ax = x1 + k, ay = y1 + k, bx = x2 + k, by = y2 + k;
    best = std::min({best, DistanceToSegment(px, py, ax, ay, bx, ay), DistanceToSegment(px, py, bx, ay, bx, by),
                     DistanceToSegment(px, py, bx, by, ax, by), DistanceToSegment(px, py, ax, by, ax, ay)});
  }
  return best;
}

// Fills points with n points at t = 1/n..1. p0 itself is left out and the last point is p3. n ≤ 0
// gives no points. Example: n = 2 puts the first point at weights 1/8, 3/8, 3/8, 1/8.
void BezierCurvePoints(POINT p0, POINT p1, POINT p2, POINT p3, std::vector<POINT>& points, int n) {
  points.clear();
  for (int i = 1; i <= n; ++i) {
    const double t = double(i) / n, u = 1 - t;
    const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
    points.push_back(POINT{static_cast<LONG>(Round(a * p0.x + b * p1.x + c * p2.x + d * p3.x)),
                           static_cast<LONG>(Round(a * p0.y + b * p1.y + c * p2.y + d * p3.y))});
  }
}

void ScaleToFit(int width, int height, int boxWidth, int boxHeight, int& newWidth, int& newHeight) {
  if (width == 0 || height == 0) return;
  // One factor for both sides keeps the aspect ratio. Example: 400×200 into 100×100 gives min(0.5,
  // 0.25) = 0.25, so 100×50. Each side is at least 1. A zero width or height leaves the outputs
  // untouched.
  const double f = std::min(double(boxHeight) / height, double(boxWidth) / width);
  newWidth = std::max(1, static_cast<int>(Trunc(width * f)));
  newHeight = std::max(1, static_cast<int>(Trunc(height * f)));
}

RECT FitRectInBox(int width, int height, int boxWidth, int boxHeight, int left, int top, bool enlarge,
                  bool shrink, bool centerH, bool centerV, int marginPercent, bool fill) {
  // An empty picture or box gives left and top with right and bottom both 0.
  if (width == 0 || height == 0 || boxWidth == 0 || boxHeight == 0) return RECT{left, top, 0, 0};
  const double rw = double(width) / boxWidth, rh = double(height) / boxHeight;
  // Fit scales by the side that overflows the box more; fill scales by the other side, so the box
  // is covered and the picture may stick out.
  const bool byWidth = fill ? rw < rh : rw >= rh;
  double scale = byWidth ? double(boxWidth) / width : double(boxHeight) / height;
  if (marginPercent > 0) {
    scale = scale * (100 - marginPercent) / 100;
    // The other side may still not fit once the margin is taken.
    if (!fill) {
      if (byWidth && height * scale > boxHeight) scale = double(boxHeight) / height;
      if (!byWidth && width * scale > boxWidth) scale = double(boxWidth) / width;
    }
  }
  int w = width, h = height;
  // The size changes only in a direction the flags allow; a scale of exactly 1 keeps it. Example:
  // 400×200 in a 100×100 box has rw = 4 and rh = 2, so it is fitted by width at 0.25 to 100×50,
  // and centring vertically adds 25 to y.
  if ((scale < 1 && shrink) || (scale > 1 && enlarge)) {
    w = static_cast<int>(Trunc(width * scale));
    h = static_cast<int>(Trunc(height * scale));
  }
  int x = left, y = top;
  if (centerH) x += (boxWidth - w) / 2;
  if (centerV) y += (boxHeight - h) / 2;
  return RECT{x, y, x + w, y + h};
}

SIZE FitSizeInBox(int width, int height, int boxWidth, int boxHeight, bool enlarge, bool fill) {
  // Shrinking is always allowed; there is no margin or centring, and only the size is kept.
  const RECT r = FitRectInBox(width, height, boxWidth, boxHeight, 0, 0, enlarge, true, false, false, 0, fill);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

// Compares the 16 raw bytes of the two GUIDs.
bool SameGUID(const void* a, const void* b) { return std::memcmp(a, b, 16) == 0; }

int FontStyleBits(const LOGFONTA* font) {
  if (!font) return 0;
  // Bold at weight 700 or more is 1, italic 2, underline 4 and strikeout 8. A null font gives 0.
  return (font->lfWeight >= 700 ? 1 : 0) | (font->lfItalic ? 2 : 0) | (font->lfUnderline ? 4 : 0) |
         (font->lfStrikeOut ? 8 : 0);
}

// ---- numbers and text ----

std::string FloatToStrDot(double value) {
  std::string s = FloatToStr(value);
  // Both the comma and the locale's separator become '.', so the text parses the same under any
  // locale.
  for (char& c : s)
    if (c == ',' || c == DecimalSeparator) c = '.';
  return s;
}

std::string FormatFloatDot(double value) { return FloatToStrDot(value); }

void FloatToFraction(double value, double tolerance, int64_t& numerator, int64_t& denominator) {
  const int64_t sign = value < 0 ? -1 : 1;
  const double mag = std::fabs(value);
  // Whole values are exact: below 9e18 the cast stays inside int64 range, and 0 gives 0/1.
  if (mag == std::trunc(mag) && mag < 9e18) {
    numerator = static_cast<int64_t>(value);
    denominator = 1;
    return;
  }
  if (mag < 1e-19) {
    numerator = sign;
    denominator = 999999999;
    return;
  }
  if (mag > 1e19) {
    numerator = sign * 999999999;
    denominator = 1;
    return;
  }
  // Continued-fraction convergents. The denominator comes from the recurrence and the numerator
  // from rounding mag × den. Example: 0.75 gives den 1, num 1 (off by 0.25), then den 4, num 3,
  // which is exact, so the result is 3/4.
  double z = mag;
  int64_t prevDen = 0, den = 1, num = 0;
  // Continued fractions converge in a few dozen steps for any double.
  for (int step = 0; step < 64; ++step) {
    const double frac = z - std::trunc(z);
    if (frac == 0) break;
    z = 1 / frac;
    const double next = double(den) * std::trunc(z) + double(prevDen);
    // Denominators stay below 9e15, so the int64 numerator and the double products remain exact.
    if (next > 9e15) break;
    prevDen = den;
    den = static_cast<int64_t>(next);
    num = static_cast<int64_t>(std::trunc(mag * den + 0.5));
    if (std::fabs(mag - double(num) / den) < tolerance) break;
  }
  numerator = sign * num;
  denominator = den;
}

std::string FormatByteSize(int64_t n, int64_t threshold) {
  auto grouped = [](int64_t v) {
    std::string digits = std::to_string(v < 0 ? -v : v), out;
    for (size_t i = 0; i < digits.size(); ++i) {
      if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
      out += digits[i];
    }
    return v < 0 ? "-" + out : out;
  };
  // Values below threshold are shown in bytes; other values are shown in whole KB, truncated.
  // Example: 1,536,000 with threshold 1024 gives "1,500 KB". Digits are grouped by threes with
  // commas.
  if (n < threshold) return grouped(n) + " bytes";
  return grouped(n / 1024) + " KB";
}

int URLKind(const std::string& text) {
  const std::string s = LowerCase(text);
  // rfind(prefix, 0) == 0 is a starts-with test on the lowercased text. The codes are 1 for http,
  // 2 for https, 3 for ftp and 0 for anything else.
  if (s.rfind("http://", 0) == 0) return 1;
  if (s.rfind("https://", 0) == 0) return 2;
  if (s.rfind("ftp://", 0) == 0) return 3;
  return 0;
}

int IsURLW(const std::wstring& text) {
  std::string narrow;
  // Non-ASCII characters become '?', so only ASCII text can match a prefix.
  for (wchar_t c : text) narrow += c < 128 ? static_cast<char>(c) : '?';
  return URLKind(narrow);
}

std::string GetFileExtension(const std::string& name, bool withDot) {
  const size_t dot = name.find_last_of('.');
  const size_t sep = name.find_last_of("/\\:");
  // The dot must come after the last '/', '\' or ':'. Example: "C:\a.b\Photo" has no extension,
  // while "x\Photo.JPG" gives "jpg", or ".jpg" with withDot.
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return std::string();
  return LowerCase(name.substr(withDot ? dot : dot + 1));
}

std::wstring GetFileExtensionW(const std::wstring& name, bool withDot) {
  const size_t dot = name.find_last_of(L'.');
  const size_t sep = name.find_last_of(L"/\\:");
  if (dot == std::wstring::npos || (sep != std::wstring::npos && dot < sep)) return std::wstring();
  std::wstring e = name.substr(withDot ? dot : dot + 1);
  for (wchar_t& c : e)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  return e;
}

bool ExtensionInList(const std::string& extension, const std::string& list) {
  if (extension.size() < 2) return false;
  std::string e = LowerCase(extension);
  if (e[0] != '.') e = "." + e;
  // The list is separated by ';', and its entries carry dots. Appending ';' to both sides keeps
  // ".jp" from matching ".jpg". An extension shorter than 2 characters never matches.
  return (LowerCase(list) + ";").find(e + ";") != std::string::npos;
}

bool FileHasExtension(const std::string& name, const std::string& list) {
  return ExtensionInList(GetFileExtension(name, true), list);
}

namespace {
void QuickSortRange(int lo, int hi, const std::function<void(int, int)>& swap,
                    const std::function<int(int, int)>& compare) {
  // Hoare partitioning on indices. The caller's swap moves the elements and compare(i, j) < 0
  // means i sorts first. Recursion handles the left part and the loop the right part.
  while (lo < hi) {
    int i = lo, j = hi, pivot = lo + (hi - lo) / 2;
    do {
      while (compare(i, pivot) < 0) ++i;
      while (compare(j, pivot) > 0) --j;
      if (i <= j) {
        if (i != j) {
          swap(i, j);
          // The pivot is an index: it follows the element it named.
          if (pivot == i)
            pivot = j;
          else if (pivot == j)
            pivot = i;
        }
        ++i;
        --j;
      }
    } while (i <= j);
    if (lo < j) QuickSortRange(lo, j, swap, compare);
    lo = i;
  }
}
}  // namespace

void QuickSortIndices(int n, const std::function<void(int, int)>& swap, const std::function<int(int, int)>& compare) {
  // With fewer than two items there is nothing to sort.
  if (n > 1) QuickSortRange(0, n - 1, swap, compare);
}

void EncodeBase64Group(const uint8_t bytes[3], char out[4], int n) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // n is the number of valid bytes (1..3). Missing bytes are read as 0 and their characters become
  // '='. Example: the single byte 0x4D gives "TQ==".
  const uint32_t v = (uint32_t(bytes[0]) << 16) | (uint32_t(n > 1 ? bytes[1] : 0) << 8) | (n > 2 ? bytes[2] : 0);
  out[0] = kAlphabet[(v >> 18) & 63];
  out[1] = kAlphabet[(v >> 12) & 63];
  out[2] = n > 1 ? kAlphabet[(v >> 6) & 63] : '=';
  out[3] = n > 2 ? kAlphabet[v & 63] : '=';
}

void WriteStreamAsBase64(TStream& stream, std::string& text, int lineLength) {
  WriteStreamAsBase64(stream, [&text](const char* p, size_t n) { text.append(p, n); }, lineLength);
}

namespace {
// Two Base64 characters for every twelve-bit value: a group of three bytes is
// two lookups rather than four shifts and four lookups.
const char* Base64Pairs() {
  // Built once, on first use, by static initialisation. Entry v holds the characters for its upper
  // six bits and its lower six bits.
  static const std::unique_ptr<char[]> pairs = [] {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    auto p = std::make_unique<char[]>(2 * 4096);
    for (int v = 0; v < 4096; ++v) {
      p[2 * v] = kAlphabet[v >> 6];
      p[2 * v + 1] = kAlphabet[v & 63];
    }
    return p;
  }();
  return pairs.get();
}
}  // namespace

size_t EncodeBase64Lines(const uint8_t* data, size_t size, char* out, int groupsPerLine, bool last) {
  const char* pairs = Base64Pairs();
  const size_t lineBytes = size_t(groupsPerLine) * 3;
  char* o = out;
  size_t i = 0;
  // Each full line is groupsPerLine groups followed by '\n'. Example: 19 groups take 57 bytes and
  // write 77 characters.
  for (; i + lineBytes <= size; i += lineBytes) {
    const uint8_t* s = data + i;
    for (int g = 0; g < groupsPerLine; ++g, s += 3, o += 4) {
      const uint32_t v = (uint32_t(s[0]) << 16) | (uint32_t(s[1]) << 8) | s[2];
      std::memcpy(o, pairs + 2 * (v >> 12), 2);
      std::memcpy(o + 2, pairs + 2 * (v & 0xFFF), 2);
    }
    *o++ = '\n';
  }
  // If the data ends on a line boundary, no extra line is written. With last false, bytes after
  // the final full line are not encoded; WriteStreamAsBase64 only passes whole lines in that case.
  if (i == size || !last) return size_t(o - out);
  // The last line: whole groups, then a group padded with "=", then its end.
  for (; i < size; i += 3, o += 4) {
    const int n = int(std::min<size_t>(3, size - i));
    const uint8_t b[3] = {data[i], n > 1 ? data[i + 1] : uint8_t(0), n > 2 ? data[i + 2] : uint8_t(0)};
    EncodeBase64Group(b, o, n);
  }
  *o++ = '\n';
  return size_t(o - out);
}

void WriteStreamAsBase64(TStream& stream, const std::function<void(const char* text, size_t size)>& sink,
                         int lineLength) {
  // Example: lineLength 76 gives 19 groups of 57 bytes, and a block of 57 × 1149 = 65,493 bytes.
  const int groupsPerLine = std::max(1, lineLength / 4);
  // Whole lines at a time: the stream is read in blocks, not three bytes a call.
  const size_t lineBytes = size_t(groupsPerLine) * 3;
  std::vector<uint8_t> block(lineBytes * std::max<size_t>(1, 65536 / lineBytes));
  // Room for a whole block's groups and line ends; written, never cleared.
  std::unique_ptr<char[]> text(new char[Base64TextSize(block.size(), groupsPerLine)]);
  for (;;) {
    size_t filled = 0;
    // Read repeats until the block is full or Read returns 0 or less, so a stream that returns
    // short reads still yields whole lines.
    while (filled < block.size()) {
      const int64_t n = stream.Read(block.data() + filled, int64_t(block.size() - filled));
      if (n <= 0) break;
      filled += size_t(n);
    }
    if (filled == 0) break;
    sink(text.get(), EncodeBase64Lines(block.data(), filled, text.get(), groupsPerLine, filled < block.size()));
    // A partly filled block was encoded as the last one, with padding. A stream that ends exactly
    // on a block boundary stops on the next read of 0.
    if (filled < block.size()) break;
  }
}

std::string TrimString(const std::string& s) { return Trim(s); }
std::string UpperCaseString(const std::string& s) { return UpperCase(s); }
std::string IELowerCase(const std::string& s) { return LowerCase(s); }
std::string IntegerToString(int64_t v) { return IntToStr(v); }
std::string IntegerToHex(int64_t v, int digits) { return IntToHex(v, digits); }
int32_t StringToIntDefault(const std::string& s, int32_t defaultValue) { return StrToIntDef(s, defaultValue); }
std::string CopySubstring(const std::string& s, int index, int count) {
  // The index is 1-based and clamped to at least 1; a count that runs past the end is cut short.
  // Example: ("abcdef", 2, 3) gives "bcd".
  if (index < 1) index = 1;
  if (count <= 0 || size_t(index) > s.size()) return std::string();
  return s.substr(size_t(index - 1), size_t(count));
}
int SubstringPos(const std::string& sub, const std::string& s) {
  if (sub.empty()) return 0;
  const size_t p = s.find(sub);
  // The result is 1-based, with 0 for no match or an empty sub.
  return p == std::string::npos ? 0 : static_cast<int>(p) + 1;
}
std::string FormatFloatF(double value, int precision, int digits) {
  return FloatToStrF(value, ffGeneral, precision, digits);
}

std::unique_ptr<char[]> DuplicatePChar(const char* text) {
  if (!text) return nullptr;
  // The copy includes the terminator; a null text gives null.
  const size_t n = std::strlen(text) + 1;
  auto copy = std::make_unique<char[]>(n);
  std::memcpy(copy.get(), text, n);
  return copy;
}

void CopyListItems(const TList& source, TList& destination) {
  // The destination is resized first, so it ends with exactly the source's entries in the same
  // order.
  destination.SetCount(source.Count());
  for (int i = 0; i < source.Count(); ++i) destination.Put(i, source.Get(i));
}

namespace {
SIZE CanvasTextExtent(TCanvas& canvas, const std::string& text) {
  SIZE size{0, 0};
  GetTextExtentPoint32(canvas.Handle(), text.c_str(), int(text.size()), &size);
  return size;
}
}  // namespace

int TextWidthW(TCanvas& canvas, const std::string& text) { return CanvasTextExtent(canvas, text).cx; }
int TextHeightW(TCanvas& canvas, const std::string& text) { return CanvasTextExtent(canvas, text).cy; }

// ---- preview backgrounds ----

std::vector<double> GaussianCurve(int n, double low, double high, double spread) {
  // n ≤ 0 gives an empty curve.
  std::vector<double> v(static_cast<size_t>(std::max(n, 0)));
  double top = 0;
  for (int i = 0; i < n; ++i) {
    const double t = 2.0 * i / n - 1;
    // Normal-density samples over t in [-1, 1), later scaled so the peak maps to high. Example: n
    // = 4 with spread 0.5 gives about 240, 251, 255, 251 for the range 130..255.
    v[size_t(i)] = std::exp(-0.5 * spread * spread * t * t) / (spread * std::sqrt(kTwoPi));
    top = std::max(top, v[size_t(i)]);
  }
  for (double& x : v) x = top > 0 ? x / top * (high - low) + low : low;
  return v;
}

void FillStripedBackground(TBitmap& bitmap, int width, int height) {
  bitmap.SetPixelFormat(pf24bit);
  bitmap.SetSize(width, height);
  const auto levels = GaussianCurve(4, 130, 255, 0.5);
  for (int y = 0; y < height; ++y) {
    auto* row = static_cast<uint8_t*>(bitmap.ScanLine(y));
    // Row y takes grey level levels[y mod 4], so the rows repeat in four-row stripes.
    std::memset(row, static_cast<int>(Trunc(levels[size_t(y % 4)])), size_t(width) * 3);
  }
}

void FillBrushedBackground(TBitmap& bitmap, int width, int height) {
  bitmap.SetPixelFormat(pf24bit);
  bitmap.SetSize(width, height);
  // Returns before the modulo by width below could divide by zero.
  if (width <= 0) return;
  const auto levels = GaussianCurve(width, 160, 208, 3);
  static thread_local std::mt19937 random(std::random_device{}());
  int grain = 0, counter = 0;
  for (int y = 0; y < height; ++y) {
    auto* row = static_cast<uint8_t*>(bitmap.ScanLine(y));
    for (int x = 0; x < width; ++x) {
      const int v = std::min(255, grain + static_cast<int>(Trunc(levels[size_t(x)])));
      std::memset(row + 3 * x, v, 3);
      // A grain of 0..10 is added to the gradient. The grain changes after a random run of
      // 100..width+99 pixels, and the run carries over from one row to the next.
      if (++counter > static_cast<int>(random() % unsigned(width)) + 100) {
        counter = 0;
        grain = static_cast<int>(random() % 11);
      }
    }
  }
}

// ---- system ----

bool IsRemoteSession() { return GetSystemMetrics(SM_REMOTESESSION) != 0; }

// ---- clipboard ----

bool OpenClipboardRetry() {
  // Up to 10 tries with 20 ms between them, and no sleep after the last, so about 180 ms at most.
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (OpenClipboard(nullptr)) return true;
    if (attempt < 9) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::vector<TIEClipboardFormatName> ListClipboardFormats() {
  std::vector<TIEClipboardFormatName> list;
  // EnumClipboardFormats lists formats only while the clipboard is open. Predefined formats have
  // no registered name, so GetClipboardFormatNameA returns 0 for them and they are skipped.
  for (UINT f = EnumClipboardFormats(0); f != 0; f = EnumClipboardFormats(f)) {
    char name[512];
    const int n = GetClipboardFormatNameA(f, name, sizeof name);
    if (n > 0) list.push_back({std::string(name, static_cast<size_t>(n)), f});
  }
  return list;
}

UINT FindClipboardFormat(const std::string& name) {
  for (const auto& item : ListClipboardFormats())
    if (SameText(item.name, name)) return item.format;
  return 0;
}
