// The layout's measuring step against a second one written in Python from the
// same rules, over advances and metrics that Pillow and the font's own tables
// give for the same font file: the same line breaks, character lefts, line tops
// and caret, with nothing drawn.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "imaging/extras/textedit/text_control.h"
#include "test_support.h"

namespace {

// One layout to check: box size, margins, default alignment, zoom, fixed line height, line
// spacing, caret position and text, in the order they are written to the script.
struct LayoutCase {
  int width, height;
  double left, top, right, bottom;
  int align;
  double zoom;
  int fixedHeight, spacing, caret;
  std::string text;
};

// Reads whitespace-separated integers until the first token that is not one.
std::vector<int> Numbers(const std::string& s) {
  std::vector<int> v;
  std::istringstream in(s);
  int x;
  while (in >> x) v.push_back(x);
  return v;
}

// layout_second_implementation.py restates the layout rules; only the glyph
// advances and font metrics come from outside.
TEST(TextLayout, MatchesASecondImplementationOverPillowAdvancesOracle) {
  std::string path;
  // fc-match prints the file path of the DejaVu Sans face, and that file is what the Python side
  // measures.
  if (!qvtest::HavePython("PIL") ||
      qvtest::RunCommand("fc-match -f '%{file}' 'DejaVu Sans:style=Book'", &path) != 0 || path.empty())
    GTEST_SKIP() << "python3 with Pillow, or the DejaVu Sans font, is missing";
  const int size = 14;
  const std::string para = "The quick brown fox jumps over the lazy dog and keeps on running far away";
  const LayoutCase cases[] = {
      {200, 200, 0, 0, 0, 0, 0, 1, 0, 0, 5, para},
      {200, 200, 5, 10, 5, 0, 0, 1, 0, 0, 20, para},
      {160, 300, 0, 0, 0, 0, 1, 1, 0, 0, 0, para},
      {160, 300, 0, 0, 0, 0, 2, 1, 0, 3, 70, para},
      {180, 300, 2, 2, 2, 2, 3, 1, 0, 0, 30, para + "\nsecond paragraph\n"},
      {150, 300, 0, 0, 0, 0, 0, 1, 20, 4, 12, "short\nlines\n\nand an empty one"},
      {60, 300, 0, 0, 0, 0, 0, 1, 0, 0, 3, "Averyveryverylongwordthatwraps here"},
      {200, 200, 0, 0, 0, 0, 0, 2, 0, 0, 9, para},
      {140, 200, 10, 0, 0, 0, 3, 2, 18, 2, 40, para},
      {200, 100, 0, 0, 0, 0, 0, 1, 0, 0, 0, ""},
  };
  // The script's input is the font file, the pixel size, then one tab-separated line per case.
  std::string input = path + "\n" + std::to_string(size) + "\n";
  for (const LayoutCase& c : cases) {
    std::string t;
    // Newlines in the text are written as a backslash and n, so each case stays on one line.
    for (char ch : c.text) t += ch == '\n' ? std::string("\\n") : std::string(1, ch);
    std::ostringstream line;
    line << c.width << '\t' << c.height << '\t' << c.left << '\t' << c.top << '\t' << c.right << '\t' << c.bottom
         << '\t' << c.align << '\t' << c.zoom << '\t' << c.fixedHeight << '\t' << c.spacing << '\t' << c.caret << '\t'
         << t << '\n';
    input += line.str();
  }
  // Each answer line holds character lefts, line tops, and the caret's x, y and height, in three
  // groups split by '|'.
  std::vector<uint8_t> answer;
  std::string log;
  ASSERT_EQ(qvtest::RunOracleScript(std::string(QV_SOURCE_DIR) + "/tests/imaging/extras/textedit/layout_second_implementation.py",
                                    std::vector<uint8_t>(input.begin(), input.end()), answer, &log),
            0)
      << log;
  std::istringstream lines(std::string(answer.begin(), answer.end()));
  // A 500×700 24-bit bitmap in a single colour; after measuring, untouched() checks that no pixel
  // changed.
  TBitmap bitmap;
  bitmap.SetPixelFormat(pf24bit);
  bitmap.SetSize(500, 700);
  bitmap.Canvas()->Brush()->SetColor(0x123456);
  bitmap.Canvas()->FillRect(TRect{0, 0, 500, 700});
  auto untouched = [&] {
    for (int y = 0; y < 700; ++y) {
      const auto* row = static_cast<const uint8_t*>(bitmap.ScanLine(y));
      for (int x = 0; x < 500; ++x)
        if (row[3 * x] != 0x12 || row[3 * x + 1] != 0x34 || row[3 * x + 2] != 0x56) return false;
    }
    return true;
  };
  for (const LayoutCase& c : cases) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    // bar1 and bar2 are the first and last '|', which bound the middle group.
    const size_t bar1 = line.find('|'), bar2 = line.rfind('|');
    const std::vector<int> ex = Numbers(line.substr(0, bar1)), et = Numbers(line.substr(bar1 + 1, bar2 - bar1 - 1)),
                           ec = Numbers(line.substr(bar2 + 1));
    // A fresh control per case, set up from the case's fields and given the text through LendMemo
    // and LoadText.
    TIETextControl control(nullptr);
    control.Font()->SetName("DejaVu Sans");
    control.Font()->SetHeight(-size);
    control.SetDefaultAlignment(static_cast<uint8_t>(c.align));
    control.SetMargins(c.left, c.top, c.right, c.bottom);
    control.SetZoom(c.zoom);
    control.SetFixedLineHeight(c.fixedHeight);
    control.SetLineSpacing(c.spacing);
    TIEMemoText memo;
    memo.Text = c.text;
    control.LendMemo(std::move(memo));
    control.LoadText();
    control.SetCaret(c.caret);
    TIECanvas canvas(bitmap.Canvas(), false, false);
    // The canvas font gets the same size as the control's.
    canvas.Canvas()->Font()->SetHeight(-size);
    // The measuring step alone: what it finds needs no drawing.
    control.MeasureLayout(&canvas, 0, 0, c.width, c.height);
    SCOPED_TRACE(c.text.substr(0, 20) + " width " + std::to_string(c.width) + " align " + std::to_string(c.align) +
                 " zoom " + std::to_string(c.zoom));
    // Measuring must not draw anything.
    EXPECT_TRUE(untouched());
    // One left per character plus one for the position after the last, so even the empty text
    // gives one entry.
    ASSERT_EQ(ex.size(), c.text.size() + 1);
    // Every position must lie within one pixel of the script's answer.
    for (int i = 0; i <= control.TextLength(); ++i) {
      EXPECT_NEAR(control.CharX(i), ex[static_cast<size_t>(i)], 1) << "left of " << i;
      EXPECT_NEAR(control.CharLineTop(i), et[static_cast<size_t>(i)], 1) << "line top of " << i;
    }
    // The caret group holds three numbers: x, y and height.
    ASSERT_EQ(ec.size(), 3u);
    EXPECT_NEAR(control.CaretX(), ec[0], 1);
    EXPECT_NEAR(control.CaretY(), ec[1], 1);
    EXPECT_NEAR(control.CaretHeight(), ec[2], 1);
  }
}

}  // namespace
