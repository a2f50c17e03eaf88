// DrawText's measuring pass (DT_CALCRECT): the box it gives back is the text's
// own, narrower than the box it was given when the lines are shorter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "gdi_test_helpers.h"

using gditest::Dib;

namespace {

int Extent(HDC dc, const std::string& text) {
  SIZE size{};
  EXPECT_TRUE(GetTextExtentPoint32(dc, text.c_str(), static_cast<int>(text.size()), &size));
  return size.cx;
}

TEST(GdiTextCalcRect, TheBoxIsAsWideAsTheLinesLaidOut) {
  Dib d(40, 40, 32);
  LOGFONTA lf{};
  lf.lfHeight = -13;
  std::strncpy(lf.lfFaceName, "Tahoma", LF_FACESIZE - 1);
  HFONT font = CreateFontIndirect(&lf);
  HGDIOBJ old = SelectObject(d.dc(), font);
  const int lineHeight = [&] {
    TEXTMETRICA tm{};
    GetTextMetrics(d.dc(), &tm);
    return static_cast<int>(tm.tmHeight);
  }();
  const std::string longWord(60, 'W');
  struct Case {
    const char* name;
    std::string text;
    int boxWidth;
    UINT format;
    std::vector<std::string> lines;  // as they are expected to break
  };
  const std::vector<Case> cases = {
      {"short text, word breaks", "Open", 300, DT_WORDBREAK, {"Open"}},
      {"short text, centred", "Zoom In", 300, DT_WORDBREAK | DT_CENTER, {"Zoom In"}},
      {"two paragraphs", "Save\nCustomize File Types", 300, DT_WORDBREAK, {"Save", "Customize File Types"}},
      {"wrapped", "alpha beta gamma delta", 0, DT_WORDBREAK, {}},  // width set below
      {"a word wider than the box", longWord + " x", 100, DT_WORDBREAK, {longWord, "x"}},
      {"single line", "Select resample filter", 10, DT_SINGLELINE, {"Select resample filter"}},
      {"no text", "", 300, DT_WORDBREAK, {""}},
  };
  for (Case c : cases) {
    if (c.lines.empty()) {
      // Room for either half and a little more, not for "alpha beta gamma".
      c.boxWidth = std::max(Extent(d.dc(), "alpha beta"), Extent(d.dc(), "gamma delta")) + 4;
      c.lines = {"alpha beta", "gamma delta"};
    }
    RECT r{5, 7, 5 + c.boxWidth, 7};
    const int height = DrawText(d.dc(), c.text.c_str(), static_cast<int>(c.text.size()), &r, DT_CALCRECT | c.format);
    int widest = 0;
    for (const std::string& line : c.lines) widest = std::max(widest, Extent(d.dc(), line));
    EXPECT_EQ(r.left, 5) << c.name;
    EXPECT_EQ(r.top, 7) << c.name;
    EXPECT_EQ(r.right - r.left, widest) << c.name;
    EXPECT_EQ(height, static_cast<int>(c.lines.size()) * lineHeight) << c.name;
    EXPECT_EQ(r.bottom - r.top, height) << c.name;
  }
  SelectObject(d.dc(), old);
  DeleteObject(font);
}

}  // namespace
