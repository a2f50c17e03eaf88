/*
 * Pins exact results of the text, array, number and rectangle helpers on edge inputs. These
 * include empty text, text without digits, length prefixes that run past a block, bounds of -1 and
 * 0, negative halves and a zero aspect ratio. Each helper is called on literal input and its whole
 * result compared. The in-place reverse routines are also run between guard elements to prove they
 * touch only indices 0 to high.
 */
#include "base/text_utils.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/rtl/exceptions.h"

namespace {

// Copies the list into a vector so EXPECT_EQ compares whole lists and prints both on failure.
std::vector<std::string> Lines(const TStrings& s) {
  std::vector<std::string> v;
  for (int i = 0; i < s.Count(); ++i) v.push_back(s[i]);
  return v;
}

TEST(TextUtils, ReplaceSubstringDoesNotRescanInsertedText) {
  // Inserted text is never searched again: "aaa" becomes six a's instead of growing without end,
  // and "aaaa" with "aa" to "a" gives "aa" from two non-overlapping matches.
  EXPECT_EQ(ReplaceSubstring("aaa", "a", "aa"), "aaaaaa");
  EXPECT_EQ(ReplaceSubstring("abcabc", "bc", ""), "aa");
  EXPECT_EQ(ReplaceSubstring("Abc", "a", "x"), "Abc") << "case-sensitive";
  EXPECT_EQ(ReplaceSubstring("abc", "", "x"), "abc");
  EXPECT_EQ(ReplaceSubstring("aaaa", "aa", "a"), "aa");
}

TEST(TextUtils, IncrementNumberText) {
  // The trailing run of digits is incremented with carry, gaining a digit when all are 9, as in
  // "x99" to "x100". Text without trailing digits gets "1" appended. In "v1.9" only the last run
  // changes.
  const std::pair<const char*, const char*> cases[] = {
      {"", "1"}, {"9", "10"}, {"x99", "x100"}, {"a8", "a9"}, {"a9", "a10"},
      {"99", "100"}, {"abc", "abc1"}, {"Layer 1", "Layer 2"}, {"v1.9", "v1.10"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(IncrementNumberText(in), out) << in;
}

TEST(TextUtils, ParseFourIntegersReadsRunsOfSignedDigits) {
  TFourIntegers f;
  // Each run of digits, with a sign directly before it, is one value, and any other characters
  // separate runs. In the second text the fifth run, 8, is ignored.
  ParseFourIntegers("\"16 16 2 1\",", f);
  EXPECT_EQ(std::vector<int>(f.Values, f.Values + 4), (std::vector<int>{16, 16, 2, 1}));
  ParseFourIntegers("w=+3;h=-4 c:10 x 7 8", f);
  EXPECT_EQ(std::vector<int>(f.Values, f.Values + 4), (std::vector<int>{3, -4, 10, 7}));
  EXPECT_THROW(ParseFourIntegers("1 2 3", f), EConvertError);
  // Fewer than four runs raise EConvertError, and so does text where a minus sign directly follows
  // a digit, as in "1-2".
  EXPECT_THROW(ParseFourIntegers("1-2 3 4 5", f), EConvertError);
}

TEST(TextUtils, TextInArrayIsExactAndBounded) {
  const std::string texts[] = {"ico", "cur", "ani"};
  // Matching is case-sensitive, and only entries up to the given bound are searched, so "ani", the
  // third entry, is missed with a bound of 1.
  EXPECT_TRUE(TextInArray("cur", texts, 2));
  EXPECT_FALSE(TextInArray("CUR", texts, 2));
  EXPECT_FALSE(TextInArray("ani", texts, 1));
}

TEST(TextUtils, SplitToStringsAndExtractField) {
  TStringList s;
  s.Add("stale");
  // The list is cleared first, so "stale" goes. Empty fields between delimiters are kept, but the
  // empty field after a final delimiter is not.
  SplitToStrings("a,,b,", ',', &s);
  EXPECT_EQ(Lines(s), (std::vector<std::string>{"a", "", "b"}));
  SplitToStrings(",a", ',', &s);
  EXPECT_EQ(Lines(s), (std::vector<std::string>{"", "a"}));
  SplitToStrings("", ',', &s);
  EXPECT_EQ(s.Count(), 0);
  // Fields count from 0. An index past the last field gives "", and text without the delimiter is
  // field 0 whole.
  EXPECT_EQ(ExtractField("a;b;c", ';', 2), "c");
  EXPECT_EQ(ExtractField("a;b;c", ';', 3), "");
  EXPECT_EQ(ExtractField("a;;c", ';', 1), "");
  EXPECT_EQ(ExtractField("abc", ';', 0), "abc");
}

TEST(TextUtils, ReadLengthPrefixedStringsStaysInsideTheBlock) {
  struct {
    const char* what;
    std::vector<uint8_t> block;
    std::vector<std::string> lines;
  } cases[] = {
      {"two names and an empty one", {2, 'a', 'b', 0, 1, 'c'}, {"ab", "", "c"}},
      {"a last byte alone is not read", {1, 'x', 0}, {"x"}},
      {"length running past the block", {1, 'x', 200, 'y', 'z'}, {"x"}},
      {"length one past the block", {3, 'a', 'b'}, {}},
      {"empty block", {}, {}},
  };
  for (const auto& c : cases) {
    TStringList s;
    // Each string is a length byte followed by that many bytes. Reading stops at the first string
    // that would pass the block's end, and a length byte in the last position is not read.
    ReadLengthPrefixedStrings(c.block.data(), static_cast<int64_t>(c.block.size()), &s);
    EXPECT_EQ(Lines(s), c.lines) << c.what;
  }
}

TEST(TextUtils, TrimAndPackLines) {
  TStringList s;
  for (const char* l : {"  a ", "", "\t\r", " b", "c\x01"}) s.Add(l);
  // Each line loses its leading and trailing spaces and control characters, here "\x01", and lines
  // left empty are removed.
  TrimAndPackLines(&s);
  EXPECT_EQ(Lines(s), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(TextUtils, ReverseArraysInPlace) {
  uint8_t bytes[] = {1, 2, 3, 4, 5};
  // The second argument is the highest index, not a count: 4 reverses all five bytes, 1 swaps only
  // the first two integers, and 0 leaves one element alone.
  ReverseBytes(bytes, 4);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 5), (std::vector<uint8_t>{5, 4, 3, 2, 1}));
  uint16_t words[] = {1, 2, 3, 4};
  ReverseWords(words, 3);
  EXPECT_EQ(std::vector<uint16_t>(words, words + 4), (std::vector<uint16_t>{4, 3, 2, 1}));
  int32_t ints[] = {7, 8, 9};
  ReverseIntegers(ints, 1);  // only elements 0..1
  EXPECT_EQ(std::vector<int32_t>(ints, ints + 3), (std::vector<int32_t>{8, 7, 9}));
  uint8_t triples[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // Each three bytes move as one element, so a high of 2 swaps the first and third triples and
  // keeps each one's byte order.
  ReverseTriples(triples, 2);
  EXPECT_EQ(std::vector<uint8_t>(triples, triples + 9), (std::vector<uint8_t>{7, 8, 9, 4, 5, 6, 1, 2, 3}));
  uint8_t one[] = {42};
  ReverseBytes(one, 0);
  EXPECT_EQ(one[0], 42);
}

// The arrays sit inside a guarded buffer, so a swap with the element before
// index 0 or after the last index shows as a changed guard.
TEST(TextUtils, ReverseStaysInsideTheArray) {
  // A high of -1 stands for an empty array and 0 for a single element; both must leave every guard
  // at 0xEE.
  for (int high : {-1, 0, 1, 2}) {
    SCOPED_TRACE(high);
    const int n = high + 1;
    // Each element spans width units. After reversal, element k must hold n - k in every unit,
    // with one guard element on either side.
    auto check = [&](int width, const std::vector<int>& got) {
      for (int i = 0; i < width; ++i) EXPECT_EQ(got[i], 0xEE) << "guard before, byte " << i;
      for (int k = 0; k < n; ++k)
        for (int i = 0; i < width; ++i) EXPECT_EQ(got[width + k * width + i], n - k) << "element " << k;
      for (int i = 0; i < width; ++i) EXPECT_EQ(got[width + n * width + i], 0xEE) << "guard after";
    };
    // Elements hold 1..n, each element's every "unit" the same value; guards are 0xEE.
    {
      // The buffer holds n elements between two guards, and the routine gets a pointer just past
      // the first guard.
      std::vector<uint8_t> b(static_cast<size_t>(n) + 2, 0xEE);
      for (int k = 0; k < n; ++k) b[1 + k] = static_cast<uint8_t>(k + 1);
      ReverseBytes(b.data() + 1, high);
      check(1, std::vector<int>(b.begin(), b.end()));
    }
    {
      std::vector<uint16_t> w(static_cast<size_t>(n) + 2, 0xEE);
      for (int k = 0; k < n; ++k) w[1 + k] = static_cast<uint16_t>(k + 1);
      ReverseWords(w.data() + 1, high);
      check(1, std::vector<int>(w.begin(), w.end()));
    }
    {
      std::vector<int32_t> v(static_cast<size_t>(n) + 2, 0xEE);
      for (int k = 0; k < n; ++k) v[1 + k] = k + 1;
      ReverseIntegers(v.data() + 1, high);
      check(1, std::vector<int>(v.begin(), v.end()));
    }
    {
      // Each element is three bytes, so the guards are three bytes wide and the array starts at
      // offset 3.
      std::vector<uint8_t> t(3 * (static_cast<size_t>(n) + 2), 0xEE);
      for (int k = 0; k < n; ++k)
        for (int i = 0; i < 3; ++i) t[3 + 3 * k + i] = static_cast<uint8_t>(k + 1);
      ReverseTriples(t.data() + 3, high);
      check(3, std::vector<int>(t.begin(), t.end()));
    }
  }
}

TEST(TextUtils, NumberHelpers) {
  // FloorToInt rounds toward minus infinity and CeilToInt toward plus infinity, so -2.5 floors to
  // -3 and -2.9 ceils to -2, while whole values stay.
  EXPECT_EQ(FloorToInt(2.5), 2);
  EXPECT_EQ(FloorToInt(-2.5), -3);
  EXPECT_EQ(FloorToInt(-2.0), -2);
  EXPECT_EQ(CeilToInt(2.1), 3);
  EXPECT_EQ(CeilToInt(-2.9), -2);
  EXPECT_EQ(CeilToInt(3.0), 3);
  EXPECT_EQ(MaxInteger(-1, 2), 2);
  EXPECT_EQ(LargerOf(5, 4), 5);
  EXPECT_EQ(MinInteger(-1, 2), -1);
  EXPECT_EQ(SmallerOf(5, 4), 4);
  EXPECT_EQ(MaxFloat(0.5, 0.25), 0.5);
  EXPECT_EQ(MinFloat(0.5, 0.25), 0.25);
  int32_t a = 1, b = 2;
  SwapIntegers(a, b);
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, 1);
}

// Checks each edge separately so a failure names the edge that is wrong.
void ExpectRect(const TRect& r, int l, int t, int rt, int b) {
  EXPECT_EQ(r.left, l);
  EXPECT_EQ(r.top, t);
  EXPECT_EQ(r.right, rt);
  EXPECT_EQ(r.bottom, b);
}

TEST(TextUtils, RectangleGeometry) {
  TRect r;
  // The largest rectangle of the given ratio is centred in the frame: a square in 100 by 50 is 50
  // wide at x 25 to 75. A ratio with a zero part gives the whole frame back.
  FitAspectRect(Rect(0, 0, 100, 50), 1, 1, r);
  ExpectRect(r, 25, 0, 75, 50);
  FitAspectRect(Rect(0, 0, 100, 50), 0, 1, r);
  ExpectRect(r, 0, 0, 100, 50);
  FitAspectRect(Rect(0, 0, 40, 100), 2, 1, r);  // 40 wide, 20 high, centred
  ExpectRect(r, 0, 40, 40, 60);
  FitAspectRect(Rect(0, 0, 5, 5), 2, 1, r);  // 2.5 high: 1.25 rounds to 1, 3.75 to 4
  ExpectRect(r, 0, 1, 5, 4);
  FitAspectRect(Rect(10, 10, 11, 20), 1, 1, r);
  ExpectRect(r, 10, 14, 11, 16) ;  // 14.5 and 15.5 round to even
  // Centring 3 by 3 in 10 by 10 gives 3 to 6 with CenterSizeInRect but 4 to 7 with
  // CenterRectInRect, so the two helpers are not interchangeable.
  CenterSizeInRect(Rect(0, 0, 10, 10), 3, 3, r);
  ExpectRect(r, 3, 3, 6, 6);
  CenterRectInRect(Rect(0, 0, 10, 10), Rect(0, 0, 3, 3), r);
  ExpectRect(r, 4, 4, 7, 7);
  EXPECT_TRUE(PointInRectangle(Point(0, 0), Rect(0, 0, 1, 1)));
  // The right edge is outside the rectangle, so (1, 0) is not in a 1 by 1 rectangle at the origin.
  EXPECT_FALSE(PointInRectangle(Point(1, 0), Rect(0, 0, 1, 1)));
  // Each side moves out by dx and dy: 5 - 2 = 3, 6 + 2 = 8, 5 - 1 = 4, 6 + 1 = 7.
  ExpectRect(InflateRectangle(Rect(5, 5, 6, 6), 2, 1), 3, 4, 8, 7);
}

}  // namespace
