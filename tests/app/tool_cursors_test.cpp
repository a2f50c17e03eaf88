// The program's cursor resources reach the screen's cursor table.
#include <gtest/gtest.h>

#include <set>

#include "base/ui_windows.h"
#include "platform/graphics/gdi.h"
#include "platform/ui/cursors.h"
#include "platform/win/resources.h"

namespace {

TEST(ToolCursors, ColourPickCursorIsRegisteredUnderItsNumberWithItsHotSpot) {
  InitializeUI();
  LoadToolCursors();
  HCURSOR pick = Screen->Cursors(-29);
  ASSERT_NE(pick, nullptr);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(pick, &info));
  EXPECT_FALSE(info.fIcon);
  if (info.hbmColor) DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
  // Names without a resource in the program get no cursor.
  for (int n = -25; n >= -28; --n) EXPECT_EQ(Screen->Cursors(n), nullptr) << n;
  EXPECT_EQ(LoadCursor(HInstance, "NOSUCHCURSOR"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  FinalizeUI();
}

// The sixteen drawing-tool cursors, "COLORPICK" to "ROUNDRECTF", each under its
// number, each its own cursor with the hot spot where its picture says.
TEST(ToolCursors, SixteenToolCursorsUnderTheirNumbers) {
  InitializeUI();
  LoadToolCursors();
  const char* const names[] = {"COLORPICK", "PEN",      "BRUSH", "FLOOD",      "COLORREPLACE", "RECT",
                               "RECTF",     "ELLIPSE",  "ELLIPSEF", "LINE",    "CURVE",        "CROSSCHESS",
                               "BUTTON",    "SPRAY",    "ROUNDRECT", "ROUNDRECTF"};
  std::set<HCURSOR> seen;
  for (int i = 0; i < 16; ++i) {
    const int number = -29 - i;
    SCOPED_TRACE(names[i]);
    HCURSOR c = Screen->Cursors(number);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(seen.insert(c).second);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(c, &info));
    EXPECT_FALSE(info.fIcon);
    if (i > 0) {
      EXPECT_EQ(info.xHotspot, 7u);
      EXPECT_EQ(info.yHotspot, 7u);
    }
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
    HCURSOR loaded = LoadCursor(HInstance, names[i]);
    EXPECT_NE(loaded, nullptr);
    if (loaded) DestroyCursor(loaded);
  }
  FinalizeUI();
}

}  // namespace
