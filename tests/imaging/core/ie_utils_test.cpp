/*
 * Checks the imaging utility helpers against fixed expected values: screen geometry (angles,
 * turns, polygons, Bézier points, distances and box fitting), number and file-name text, a
 * quicksort driven only by callbacks, base64, clipboard format lookup, generated backgrounds and
 * small string wrappers. The gray-weight test changes process globals and restores them
 * afterwards. The clipboard tests open and close the system clipboard, so they need it to be free.
 */
#include "imaging/core/ie_utils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>

#include "platform/graphics/graphics_bitmap.h"
#include "platform/graphics/graphics_canvas.h"
#include "platform/rtl/lists.h"
#include "platform/win/clipboard.h"

// Screen y grows downward, so a point above gives π/2, and angles run from 0 up to 2π. A worked
// case: (-10,5) gives atan2(-5,-10) = -153.435°, and adding 360 gives 206.565°. Coincident points
// give 0.
TEST(IEUtilsGeometry, Angles) {
  EXPECT_DOUBLE_EQ(LineAngle(0, 0, 10, 0), 0);
  EXPECT_DOUBLE_EQ(LineAngle(0, 0, 0, -10), M_PI / 2);  // up on the screen
  EXPECT_DOUBLE_EQ(LineAngle(0, 0, -10, 0), M_PI);
  EXPECT_DOUBLE_EQ(LineAngle(0, 0, 0, 10), 3 * M_PI / 2);
  EXPECT_DOUBLE_EQ(LineAngle(3, 3, 3, 3), 0);
  EXPECT_NEAR(LineAngle(0, 0, 10, -10) * 180 / M_PI, 45, 1e-9);
  EXPECT_NEAR(LineAngle(0, 0, -10, 5) * 180 / M_PI, 206.565, 1e-3);
  EXPECT_DOUBLE_EQ(SafeArcCos(1), 0);
  EXPECT_DOUBLE_EQ(SafeArcCos(-1), M_PI);
  // A straight line through B is a straight angle at B, whichever way it turns.
  EXPECT_NEAR(AngleAtVertex(0, 0, 5, 0, 10, 0), M_PI, 1e-9);
  // A right angle one way round is three right angles the other way.
  const double one = AngleAtVertex(10, 0, 0, 0, 0, 10), other = AngleAtVertex(0, 10, 0, 0, 10, 0);
  EXPECT_NEAR(std::min(one, other), M_PI / 2, 1e-9);
  EXPECT_NEAR(one + other, 2 * M_PI, 1e-9);
  EXPECT_EQ(AngleBetweenSegments(0, 0, 0, 0, 5, 5), 0);
  EXPECT_NEAR(AngleBetweenSegments(0, 0, 5, 0, 5, 5), M_PI / 2, 1e-9);
  // A third point beyond the second along the line gives 1, one back on the segment gives 0, and
  // one behind the start gives -1. Mirrored points on either side give opposite signs.
  EXPECT_EQ(TurnDirection(0, 0, 10, 0, 20, 0), 1);
  EXPECT_EQ(TurnDirection(0, 0, 10, 0, 5, 0), 0);
  EXPECT_EQ(TurnDirection(0, 0, 10, 0, -5, 0), -1);
  EXPECT_EQ(TurnDirection(0, 0, 10, 0, 5, 5), -TurnDirection(0, 0, 10, 0, 5, -5));
  // Points at the ends of the int range (an angle object from a crafted file):
  // their differences and products pass the int and the 64-bit range.
  constexpr int lo = INT32_MIN, hi = INT32_MAX;
  EXPECT_NE(TurnDirection(lo, 0, hi, 0, hi, hi), 0);
  EXPECT_EQ(TurnDirection(lo, 0, hi, 0, hi, hi), -TurnDirection(lo, 0, hi, 0, hi, lo));
  EXPECT_EQ(TurnDirection(lo, 0, hi, 0, lo, 0), 0);
  EXPECT_EQ(TurnDirection(hi, 0, lo, 0, hi, 1), -TurnDirection(hi, 0, lo, 0, hi, -1));
  // The same turn and angle as the small figure of the same shape.
  EXPECT_EQ(TurnDirection(lo, 0, 0, 0, hi, hi), TurnDirection(-1, 0, 0, 0, 1, 1));
  EXPECT_NEAR(AngleAtVertex(lo, 0, 0, 0, hi, hi), AngleAtVertex(-1, 0, 0, 0, 1, 1), 1e-6);
  // Both calls share the vertex (hi, lo) with their arms swapped, so the two angles must add up to
  // a full turn even at these extreme coordinates.
  EXPECT_NEAR(AngleAtVertex(lo, hi, hi, lo, hi, hi) + AngleAtVertex(hi, hi, hi, lo, lo, hi), 2 * M_PI, 1e-9);
}

TEST(IEUtilsGeometry, Polygons) {
  const POINT square[4] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  EXPECT_TRUE(PointInPolygon(5, 5, square, 3));
  EXPECT_FALSE(PointInPolygon(15, 5, square, 3));
  EXPECT_TRUE(PointInScaledPolygon(25, 25, square, 4, 0, 0, 20, 20, 2, 2));
  EXPECT_FALSE(PointInScaledPolygon(5, 5, square, 4, 0, 0, 20, 20, 2, 2));
  POINT p[1] = {{10, 0}};
  RotatePolygonPoints(p, 0, 0, 0, 90);
  EXPECT_EQ(p[0].x, 0);
  EXPECT_EQ(std::abs(p[0].y), 10);
  RECT r{5, 5, 5, 5};
  IncludePointInRect(r, 1, 9);
  EXPECT_EQ(r.left, 1);
  EXPECT_EQ(r.bottom, 9);
  std::vector<POINT> bez;
  // With 2 points the curve is sampled at t = 0.5 and at its end. At t = 0.5, x = 0.375 x 10 +
  // 0.125 x 10 = 5 and y = 0.375 x 10 + 0.375 x 10 = 7.5.
  BezierCurvePoints({0, 0}, {0, 10}, {10, 10}, {10, 0}, bez, 2);
  ASSERT_EQ(bez.size(), 2u);
  EXPECT_EQ(bez[0].x, 5);
  EXPECT_EQ(bez[0].y, 8);  // 7.5 rounds to even
  EXPECT_EQ(bez[1].x, 10);
  EXPECT_EQ(DistanceToRectangle(5, 5, 0, 0, 10, 10, true, 1), 0);
  EXPECT_DOUBLE_EQ(DistanceToRectangle(5, 5, 0, 0, 10, 10, false, 1), 5);
  EXPECT_LE(DistanceToEllipse(20, 10, 0, 0, 20, 20, false, 1), 1);
  EXPECT_GE(DistanceToEllipse(10, 10, 0, 0, 20, 20, false, 1), 7);  // chords cut inside the curve
  EXPECT_EQ(DistanceToEllipse(10, 10, 0, 0, 20, 20, true, 1), 0);
}

// 400 x 200 into 100 x 100 scales by 0.25, giving 100 x 50. For 1000 x 1 into 10 x 10 the height
// works out to 0.01, which is held at 1.
TEST(IEUtilsGeometry, Fitting) {
  int w = 0, h = 0;
  ScaleToFit(400, 200, 100, 100, w, h);
  EXPECT_EQ(w, 100);
  EXPECT_EQ(h, 50);
  ScaleToFit(1000, 1, 10, 10, w, h);
  EXPECT_EQ(h, 1);  // never below 1
  SIZE s = FitSizeInBox(400, 200, 100, 100, false, false);
  EXPECT_EQ(s.cx, 100);
  EXPECT_EQ(s.cy, 50);
  s = FitSizeInBox(40, 20, 100, 100, false, false);  // no enlarging asked
  EXPECT_EQ(s.cx, 40);
  s = FitSizeInBox(40, 20, 100, 100, true, false);
  EXPECT_EQ(s.cx, 100);
  s = FitSizeInBox(40, 20, 100, 100, true, true);  // fill: covers the box
  EXPECT_EQ(s.cy, 100);
  const RECT c = FitRectInBox(50, 50, 100, 100, 10, 10, false, true, true, true, 0, false);
  // The centred 50-pixel picture sits 25 pixels into the 100-pixel box, which starts at offset 10:
  // 10 + 25 = 35, and 35 + 50 = 85.
  EXPECT_EQ(c.left, 35);
  EXPECT_EQ(c.right, 85);
  const RECT m = FitRectInBox(200, 100, 100, 100, 0, 0, false, true, false, false, 10, false);
  EXPECT_EQ(m.right, 90);
  EXPECT_EQ(FitRectInBox(0, 5, 10, 10, 3, 4, true, true, false, false, 0, false).right, 0);
}

TEST(IEUtilsText, NumbersAndFractions) {
  int64_t n = 0, d = 0;
  // The sign goes to the numerator. A value too small for the tolerance ends at denominator
  // 999999999.
  FloatToFraction(0.75, 1e-6, n, d);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(d, 4);
  FloatToFraction(2, 1e-6, n, d);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(d, 1);
  FloatToFraction(-0.5, 1e-6, n, d);
  EXPECT_EQ(n, -1);
  EXPECT_EQ(d, 2);
  FloatToFraction(M_PI, 1e-6, n, d);
  EXPECT_NEAR(double(n) / d, M_PI, 1e-6);
  FloatToFraction(1e-25, 1e-6, n, d);
  EXPECT_EQ(d, 999999999);
  // 1536 bytes is 1.5 KB and shows as "1 KB". 1000 is below the 1024 unit, so it stays in bytes,
  // with a thousands separator.
  EXPECT_EQ(FormatByteSize(1536, 1024), "1 KB");
  EXPECT_EQ(FormatByteSize(1000, 1024), "1,000 bytes");
  EXPECT_EQ(FloatToStrDot(1.5), "1.5");
}

TEST(IEUtilsText, ExtensionsAndUrls) {
  // Matching ignores case and a leading dot, and it compares the whole extension, so "p" and "pn"
  // do not match "png".
  EXPECT_TRUE(ExtensionInList("PNG", "*.jpg;*.png"));
  EXPECT_TRUE(ExtensionInList(".png", "*.JPG;*.PNG"));
  EXPECT_FALSE(ExtensionInList("p", "*.p;*.png"));
  EXPECT_FALSE(ExtensionInList("pn", "*.png"));
  // Only the last dot in the file name counts, not one in a folder name. true keeps the dot; both
  // results come back in lower case.
  EXPECT_EQ(GetFileExtension("C:\\a.dir\\Photo.JPEG", true), ".jpeg");
  EXPECT_EQ(GetFileExtension("a.dir/photo", false), "");
  EXPECT_EQ(GetFileExtensionW(L"x.TIF", false), L"tif");
  EXPECT_TRUE(FileHasExtension("shot.Png", "*.gif;*.png"));
  // The scheme is matched in any case: 1 is http, 2 is https, 3 is ftp, and anything else is 0.
  EXPECT_EQ(URLKind("HTTP://x"), 1);
  EXPECT_EQ(URLKind("https://x"), 2);
  EXPECT_EQ(URLKind("ftp://x"), 3);
  EXPECT_EQ(URLKind("file://x"), 0);
  EXPECT_EQ(IsURLW(L"https://x"), 2);
  EXPECT_EQ(SwapWordIf(0x1234, true), 0x3412);
  EXPECT_EQ(SwapDWordIf(0x12345678u, false), 0x12345678u);
}

// The sort sees the data only through the swap and compare callbacks on indices. Sizes 0 and 1
// check that nothing is touched, and the fixed seed 3 makes every run the same.
TEST(IEUtilsText, QuickSortThroughCallbacks) {
  std::mt19937 r(3);
  for (int n : {0, 1, 2, 17, 500}) {
    std::vector<int> v(static_cast<size_t>(n));
    for (auto& x : v) x = static_cast<int>(r() % 50);
    QuickSortIndices(
        n, [&](int i, int j) { std::swap(v[size_t(i)], v[size_t(j)]); },
        [&](int i, int j) { return v[size_t(i)] < v[size_t(j)] ? -1 : (v[size_t(i)] > v[size_t(j)] ? 1 : 0); });
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end())) << n;
  }
}

// Golden values from RFC 4648's test vectors.
TEST(IEUtilsText, Base64) {
  TMemoryStream m;
  m.WriteBuffer("foob", 4);
  m.SetPosition(0);
  std::string text;
  // A line length of 76 holds "foob" in one line, padded with "==". A length of 4 puts a newline
  // after every 4 characters.
  WriteStreamAsBase64(m, text, 76);
  EXPECT_EQ(text, "Zm9vYg==\n");
  TMemoryStream m2;
  m2.WriteBuffer("foobar", 6);
  m2.SetPosition(0);
  text.clear();
  WriteStreamAsBase64(m2, text, 4);
  EXPECT_EQ(text, "Zm9v\nYmFy\n");
  char out[4];
  const uint8_t f[3] = {'f', 'o', 0};
  // With count 2 only the first two bytes are encoded, and the group ends with one '='; the third
  // byte is ignored.
  EncodeBase64Group(f, out, 2);
  EXPECT_EQ(std::string(out, 4), "Zm8=");
}

TEST(IEUtilsClipboard, FormatsByName) {
  ASSERT_TRUE(OpenClipboardRetry());
  EmptyClipboard();
  // Empty data is stored under a registered format, and the name lookup must find it in a
  // different letter case.
  const UINT raw = RegisterClipboardFormat("IMAGELIB RAW FORMAT");
  SetClipboardData(raw, nullptr);
  const UINT found = FindClipboardFormat("imagelib raw format");
  // The clipboard is closed before the check, so a later test can open it again.
  CloseClipboard();
  EXPECT_EQ(found, raw);
}

TEST(IEUtilsBackgrounds, StripesAndBellCurve) {
  // Four values peak at 255 at index 2 and fall off equally on either side, 251 at indices 1 and
  // 3, with 240 at index 0.
  const auto v = GaussianCurve(4, 130, 255, 0.5);
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(int(v[0]), 240);
  EXPECT_EQ(int(v[1]), 251);
  EXPECT_EQ(int(v[2]), 255);
  EXPECT_EQ(int(v[3]), 251);
  TBitmap b;
  // The striped rows take their bytes from the same bell curve values, 251 and 240.
  FillStripedBackground(b, 3, 5);
  EXPECT_EQ(b.PixelFormat(), pf24bit);
  EXPECT_EQ(static_cast<uint8_t*>(b.ScanLine(1))[2], 251);
  EXPECT_EQ(static_cast<uint8_t*>(b.ScanLine(4))[0], 240);
  TBitmap brushed;
  FillBrushedBackground(brushed, 300, 2);
  const auto* row = static_cast<uint8_t*>(brushed.ScanLine(0));
  EXPECT_GE(row[0], 160);
  EXPECT_LE(row[0], 170);
  EXPECT_GE(row[150 * 3], 208);
}

TEST(IEUtilsText, RuntimeWrappers) {
  // Positions are 1-based: start 2 gives "bcd", and a start past the end gives "". SubstringPos
  // returns 0 when the text is absent.
  EXPECT_EQ(CopySubstring("abcdef", 2, 3), "bcd");
  EXPECT_EQ(CopySubstring("abc", 5, 3), "");
  EXPECT_EQ(SubstringPos("cd", "abcdef"), 3);
  EXPECT_EQ(SubstringPos("x", "abc"), 0);
  // Text that is only partly numeric gives the default.
  EXPECT_EQ(StringToIntDefault("12x", 7), 7);
  EXPECT_EQ(TrimString("  a "), "a");
}

#include "imaging/core/ie_proc.h"
#include "imaging/core/ie_startup.h"

// Flipping the first or the last byte must each break equality, so all 16 bytes are compared.
TEST(IEUtilsSmall, SameGuidAndGrayWeightsAndClipboardNames) {
  uint8_t a[16], b[16];
  for (int i = 0; i < 16; ++i) a[i] = b[i] = uint8_t(i * 7);
  EXPECT_TRUE(SameGUID(a, b));
  for (int i : {0, 15}) {
    b[i] ^= 1;
    EXPECT_FALSE(SameGUID(a, b)) << "byte " << i;
    b[i] ^= 1;
  }

  // The globals are saved before the call and put back after it, so later tests see their old
  // values.
  const int saved[3] = {IEGrayWeightRed, IEGrayWeightGreen, IEGrayWeightBlue};
  const uint8_t savedBackground = IEDialogBackground;
  // Zeroing the weights first shows that InitGrayWeights writes 21, 71 and 8, which add up to 100.
  IEGrayWeightRed = IEGrayWeightGreen = IEGrayWeightBlue = 0;
  InitGrayWeights();
  EXPECT_EQ(IEGrayWeightRed, 21);
  EXPECT_EQ(IEGrayWeightGreen, 71);
  EXPECT_EQ(IEGrayWeightBlue, 8);
  IEGrayWeightRed = saved[0], IEGrayWeightGreen = saved[1], IEGrayWeightBlue = saved[2];
  IEDialogBackground = savedBackground;

  // The first format on the open clipboard of that name, in any case; 0 for none.
  SetClipboardHeldByOtherWindow(false);
  const UINT first = RegisterClipboardFormat("Utils Test Name");
  const UINT other = RegisterClipboardFormat("utils test other");
  ASSERT_TRUE(ReplaceClipboardContents({{CF_TEXT, {'x', 0}}, {other, {1}}, {first, {2}}}));
  ASSERT_TRUE(OpenClipboard(nullptr));
  // Names match in any case but only in full: "utils test" finds nothing, and the empty name gives
  // 0.
  EXPECT_EQ(FindClipboardFormatByName("UTILS TEST NAME"), first);
  EXPECT_EQ(FindClipboardFormatByName("utils test other"), other);
  EXPECT_EQ(FindClipboardFormatByName("utils test"), 0u);
  EXPECT_EQ(FindClipboardFormatByName(""), 0u);
  CloseClipboard();
}

TEST(IEUtilsText, ListCopiesHeapTextsAndWideTextExtents) {
  int a = 1, b = 2, c = 3;
  TList from, to;
  from.Add(&a);
  from.Add(&b);
  to.Add(&c);
  to.Add(&c);
  to.Add(&c);
  // The copy replaces the destination's contents: its three items become the source's two
  // pointers, in the source's order.
  CopyListItems(from, to);
  ASSERT_EQ(to.Count(), 2);
  EXPECT_EQ(to.Get(0), &a);
  EXPECT_EQ(to.Get(1), &b);
  // Null gives null. Any other text comes back as a separate buffer held by the returned pointer.
  EXPECT_EQ(DuplicatePChar(nullptr), nullptr);
  const char* text = "Quorvane";
  auto copy = DuplicatePChar(text);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy.get(), text);
  EXPECT_STREQ(copy.get(), text);
  TBitmap bitmap;
  bitmap.SetSize(10, 10);
  TCanvas& canvas = *bitmap.Canvas();
  // Text outside ASCII must measure the same through the wide helpers as through the canvas's own
  // calls.
  const std::string word = "Grüße";
  EXPECT_GT(TextWidthW(canvas, word), 0);
  EXPECT_EQ(TextWidthW(canvas, word), canvas.TextWidth(word));
  EXPECT_EQ(TextHeightW(canvas, word), canvas.TextExtent(word).cy);
}
