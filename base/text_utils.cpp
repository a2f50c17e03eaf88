/*
 * Small standalone helpers for text, string lists, arrays, numbers and rectangles; none of them
 * keeps state between calls.
 */
#include "base/text_utils.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/rounding.h"
#include "platform/rtl/sysutils.h"

// ---- text ----

std::string ReplaceSubstring(const std::string& text, const std::string& oldText, const std::string& newText) {
  // An empty pattern would match at every position, so the text comes back unchanged.
  if (oldText.empty()) return text;
  std::string result;
  size_t from = 0;
  // The search resumes after each match, so matches never overlap and inserted text is never
  // searched: "aaa" with "aa" to "b" gives "ba".
  for (size_t at = text.find(oldText); at != std::string::npos; at = text.find(oldText, from)) {
    result.append(text, from, at - from);
    result += newText;
    from = at + oldText.size();
  }
  result.append(text, from, std::string::npos);
  return result;
}

void ParseFourIntegers(const std::string& text, TFourIntegers& out) {
  // Digits and signs make up a field and every other character separates fields: "10, -3 x +7;2"
  // gives 10, -3, 7, 2, while a run such as "1-2" is handed to StrToInt whole.
  auto inSet = [](char c) { return (c >= '0' && c <= '9') || c == '+' || c == '-'; };
  size_t pos = 0;
  for (int field = 0; field < 4; ++field) {
    while (pos < text.size() && !inSet(text[pos])) ++pos;
    const size_t start = pos;
    while (pos < text.size() && inSet(text[pos])) ++pos;
    out.Values[field] = StrToInt(text.substr(start, pos - start));
  }
}

std::string IncrementNumberText(const std::string& text) {
  std::string result = text;
  // Carries from the right: '0'-'8' is incremented and done, '9' becomes '0' and the carry moves
  // left, and any other character stops the carry with a '1' inserted after it. "a19" gives "a20",
  // "x99" gives "x100", "99" gives "100".
  for (size_t i = result.size(); i-- > 0;) {
    char& c = result[i];
    if (c >= '0' && c <= '8') {
      ++c;
      return result;
    }
    if (c == '9') {
      c = '0';
      continue;
    }
    result.insert(i + 1, 1, '1');
    return result;
  }
  return "1" + result;
}

// highIndex is the last index, inclusive; -1 searches nothing.
bool TextInArray(const std::string& text, const std::string* texts, int highIndex) {
  for (int i = 0; i <= highIndex; ++i)
    if (texts[i] == text) return true;
  return false;
}

void SplitToStrings(const std::string& text, char separator, TStrings* strings) {
  strings->Clear();
  size_t from = 0;
  // Every separator closes a field, so empty fields in between are kept, but text after the last
  // separator is added only when non-empty: "a,,b," gives "a", "", "b".
  for (size_t at = text.find(separator); at != std::string::npos; at = text.find(separator, from)) {
    strings->Add(text.substr(from, at - from));
    from = at + 1;
  }
  if (from < text.size()) strings->Add(text.substr(from));
}

std::string ExtractField(const std::string& text, char separator, int n) {
  // Fields count from 0; ExtractField("a;b;c", ';', 1) is "b", and n past the last separator gives
  // empty.
  if (n < 0) return {};
  size_t from = 0;
  for (int field = 0; field < n; ++field) {
    const size_t at = text.find(separator, from);
    if (at == std::string::npos) return {};
    from = at + 1;
  }
  const size_t end = text.find(separator, from);
  return text.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

void ReadLengthPrefixedStrings(const uint8_t* block, int64_t length, TStrings* strings) {
  int64_t pos = 0;
  // Each record is a length byte followed by that many bytes; a single byte left at the end is
  // never read as a record.
  while (length - pos >= 2) {
    const int64_t n = block[pos];
    // A name table from a file may claim more than it holds: stop there rather
    // than read behind the block.
    if (pos + 1 + n > length) break;
    strings->Add(std::string(reinterpret_cast<const char*>(block + pos + 1), static_cast<size_t>(n)));
    pos += 1 + n;
  }
}

void TrimAndPackLines(TStrings* strings) {
  // Walks backward so that Delete shifts only lines already handled.
  for (int i = strings->Count() - 1; i >= 0; --i) {
    const std::string line = Trim(strings->Strings(i));
    if (line.empty()) strings->Delete(i);
    else strings->SetStrings(i, line);
  }
}

// ---- arrays ----

namespace {

// highIndex is the last index, so -1 is the empty array: the loops run while
// i < highIndex - i, which for -1 (where -1 div 2 is 0) swaps nothing rather than
// element 0 with the one before the array.
template <class T> void ReverseRange(T* first, int highIndex) {
  // With highIndex 4 this swaps (0,4) and (1,3) and stops at i=2, the middle.
  for (int i = 0; i < highIndex - i; ++i) std::swap(first[i], first[highIndex - i]);
}

}  // namespace

void ReverseBytes(uint8_t* first, int highIndex) { ReverseRange(first, highIndex); }
void ReverseWords(uint16_t* first, int highIndex) { ReverseRange(first, highIndex); }
void ReverseIntegers(int32_t* first, int highIndex) { ReverseRange(first, highIndex); }

void ReverseTriples(uint8_t* first, int highIndex) {
  // highIndex counts triples: for two pixels (highIndex 1), bytes 0-2 are swapped with bytes 3-5.
  for (int i = 0; i < highIndex - i; ++i)
    std::swap_ranges(first + 3 * i, first + 3 * i + 3, first + 3 * (highIndex - i));
}

// ---- numbers ----

int32_t MaxInteger(int32_t a, int32_t b) { return a > b ? a : b; }
int32_t LargerOf(int32_t a, int32_t b) { return MaxInteger(a, b); }
int32_t MinInteger(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t SmallerOf(int32_t a, int32_t b) { return MinInteger(a, b); }
double MaxFloat(double a, double b) { return a > b ? a : b; }
double MinFloat(double a, double b) { return a < b ? a : b; }

int32_t FloorToInt(double x) {
  // Truncation goes toward zero, so a negative fraction steps down one: -2.5 gives t=-2, x-t=-0.5,
  // result -3; 2.5 gives 2.
  const double t = std::trunc(x);
  return static_cast<int32_t>(x - t < 0 ? t - 1 : t);
}

int32_t CeilToInt(double x) {
  const double t = std::trunc(x);
  // 2.5 gives 3; -2.5 gives t=-2 and x-t=-0.5, not positive, so -2.
  return static_cast<int32_t>(x - t > 0 ? t + 1 : t);
}

void SwapIntegers(int32_t& a, int32_t& b) { std::swap(a, b); }

// ---- rectangles ----

bool PointInRectangle(const TPoint& point, const TRect& rect) {
  // Left and top are inclusive, right and bottom exclusive.
  return point.x >= rect.left && point.x < rect.right && point.y >= rect.top && point.y < rect.bottom;
}

TRect InflateRectangle(const TRect& rect, int32_t dx, int32_t dy) {
  return Rect(rect.left - dx, rect.top - dy, rect.right + dx, rect.bottom + dy);
}

void FitAspectRect(const TRect& rect, int32_t aspectWidth, int32_t aspectHeight, TRect& out) {
  // 64-bit widths keep right - left from overflowing for extreme coordinates.
  const int64_t w = static_cast<int64_t>(rect.right) - rect.left;
  const int64_t h = static_cast<int64_t>(rect.bottom) - rect.top;
  if (aspectWidth == 0 || aspectHeight == 0 || w == 0 || h == 0) {
    out = rect;
    return;
  }
  const double c = static_cast<double>(aspectWidth) / aspectHeight;
  double boxW, boxH;
  // A rect wider than the aspect keeps its full height: 0,0,200,100 at 4:3 gives boxW 133.33, left
  // Round(33.33)=33, right Round(166.67)=167.
  if (static_cast<double>(w) / h >= c) {
    boxH = static_cast<double>(h);
    boxW = h * c;
  } else {
    boxW = static_cast<double>(w);
    boxH = w / c;
  }
  const double sumX = static_cast<double>(rect.left) + rect.right;
  const double sumY = static_cast<double>(rect.top) + rect.bottom;
  // Clamped to the source rect so that rounding never spills past it.
  out.left = static_cast<LONG>(std::max<int64_t>(Round((sumX - boxW) / 2), rect.left));
  out.right = static_cast<LONG>(std::min<int64_t>(Round((sumX + boxW) / 2), rect.right));
  out.top = static_cast<LONG>(std::max<int64_t>(Round((sumY - boxH) / 2), rect.top));
  out.bottom = static_cast<LONG>(std::min<int64_t>(Round((sumY + boxH) / 2), rect.bottom));
}

void CenterRectInRect(const TRect& outer, const TRect& inner, TRect& out) {
  const int32_t w = inner.right - inner.left;
  const int32_t h = inner.bottom - inner.top;
  // Keeps the inner size; for outer 0..10 and inner width 3, left = 5 - 1 = 4 and right = 7.
  out.left = (outer.left + outer.right) / 2 - w / 2;
  out.top = (outer.top + outer.bottom) / 2 - h / 2;
  out.right = out.left + w;
  out.bottom = out.top + h;
}

void CenterSizeInRect(const TRect& rect, int32_t width, int32_t height, TRect& out) {
  // Width 3 in 0..10 gives left (10-3)/2 = 3 and right 6.
  out.left = (rect.left + rect.right - width) / 2;
  out.top = (rect.top + rect.bottom - height) / 2;
  out.right = out.left + width;
  out.bottom = out.top + height;
}
