#include <gtest/gtest.h>

#include "imaging/views/ie_ui_support.h"
#include "imaging/core/ie_startup.h"
#include "imaging/views/view_globals.h"
#include "imaging/io/acquire_params.h"
#include "platform/graphics/graphics_bitmap.h"
#include "platform/ui/forms.h"
#include "platform/ui/ui_test_support.h"
#include "platform/ui/windows.h"
#include "platform/win/system_info.h"

namespace {

void Button(UINT msg, WPARAM keys) {
  MSG m;
  m.message = msg;
  m.wParam = keys;
  NoteInputMessage(m);
}

TEST(IeUiSupport, PrimaryButtonFollowsSwappedButtons) {
  Button(WM_LBUTTONDOWN, MK_LBUTTON);
  EXPECT_TRUE(IsPrimaryMouseButtonDown());
  SetSystemMetric(SM_SWAPBUTTON, 1);
  EXPECT_FALSE(IsPrimaryMouseButtonDown());
  Button(WM_RBUTTONDOWN, MK_LBUTTON | MK_RBUTTON);
  EXPECT_TRUE(IsPrimaryMouseButtonDown());
  ResetSystemMetrics();
  Button(WM_LBUTTONUP, 0);
  EXPECT_FALSE(IsPrimaryMouseButtonDown());
}

TEST(IeUiSupport, DefaultFontIsSharedAndNamedByTheSystem) {
  TFont* font = GetDefaultUIFont();
  EXPECT_EQ(font, GetDefaultUIFont());
  EXPECT_TRUE(font->Name() == "Segoe UI" || font->Name() == "Tahoma");
  EXPECT_EQ(font->Height(), font->Name() == "Segoe UI" ? -12 : -11);
  EXPECT_EQ(font->Color(), clWindowText);
}

// The views' step of the library's start-up records the screen and the
// system metrics and makes the inverting pen; its shutdown frees the pen, and
// the utility globals' shutdown frees the dialog font the views made.
TEST(IeUiSupport, ViewGlobalsComeWithStartupAndGoWithShutdown) {
  if (LibraryStartupCount() != 0) GTEST_SKIP() << "library already started";
  RegisterViewGlobals();
  SetSystemMetric(SM_CXEDGE, 3);
  LibraryStaticInit();
  const TIEViewGlobals& g = ViewGlobals();
  ASSERT_NE(g.InvertPen, nullptr);
  EXPECT_EQ(g.InvertPen->Mode(), pmNot);
  EXPECT_EQ(g.InvertPen->Width(), 1);
  EXPECT_EQ(g.EdgeWidth, 3);
  EXPECT_EQ(g.ScreenBitsPerPixel, 32);
  EXPECT_EQ(g.DefaultDpiX, 300);
  EXPECT_EQ(g.PixelGridZoom, 400);
  GetDefaultUIFont();
  ASSERT_NE(IEDialogFont(), nullptr);
  LibraryStaticDone();
  ResetSystemMetrics();
  SetLibraryStartupStep(iessViewGlobals, nullptr, nullptr);
  EXPECT_EQ(g.InvertPen, nullptr);
  EXPECT_EQ(IEDialogFont(), nullptr);
  // Made again on the next use.
  EXPECT_NE(GetDefaultUIFont(), nullptr);
}

TEST(IeUiSupport, ScrollBarArrowsAndVisibilityPlainOrFlat) {
  const HWND w = AllocateHWnd([](TMessage&) {});
  for (bool flat : {false, true}) {
    SCOPED_TRACE(flat ? "flat" : "plain");
    EXPECT_TRUE(EnableScrollBarEx(w, SB_VERT, ESB_DISABLE_BOTH, flat));
    EXPECT_EQ(ScrollBarDisabledArrows(w, SB_VERT), ESB_DISABLE_BOTH);
    EXPECT_EQ(ScrollBarDisabledArrows(w, SB_HORZ), ESB_ENABLE_BOTH);
    // Already so: Windows answers FALSE.
    EXPECT_FALSE(EnableScrollBarEx(w, SB_VERT, ESB_DISABLE_BOTH, flat));
    EXPECT_TRUE(EnableScrollBarEx(w, SB_BOTH, ESB_DISABLE_LTUP, flat));
    EXPECT_EQ(ScrollBarDisabledArrows(w, SB_HORZ), ESB_DISABLE_LTUP);
    EXPECT_EQ(ScrollBarDisabledArrows(w, SB_VERT), ESB_DISABLE_LTUP);
    EXPECT_TRUE(EnableScrollBarEx(w, SB_BOTH, ESB_ENABLE_BOTH, flat));
    EXPECT_TRUE(ShowScrollBarEx(w, SB_HORZ, true, flat));
    EXPECT_TRUE(ScrollBarVisible(w, SB_HORZ));
    EXPECT_TRUE(ShowScrollBarEx(w, SB_HORZ, false, flat));
    EXPECT_FALSE(ScrollBarVisible(w, SB_HORZ));
  }
  DeallocateHWnd(w);
  EXPECT_FALSE(EnableScrollBarEx(w, SB_VERT, ESB_DISABLE_BOTH, false));
}

TEST(IeUiSupport, OutsideShadeDarkensOnlyTheBandsAroundTheCrop) {
  TBitmap b;
  b.SetPixelFormat(pf24bit);
  b.SetSize(10, 10);
  b.Canvas()->Brush()->SetColor(clWhite);
  b.Canvas()->FillRect(Rect(0, 0, 10, 10));
  DrawOutsideShade(b.Canvas(), Rect(0, 0, 10, 10), Rect(3, 3, 7, 7));
  // 255 * (255 - 150) / 255 = 105, give or take the rounding of the blend.
  int shaded = GetRValue(static_cast<COLORREF>(b.Canvas()->Pixels(1, 1)));
  EXPECT_NEAR(shaded, 105, 1);
  EXPECT_NEAR(GetRValue(static_cast<COLORREF>(b.Canvas()->Pixels(1, 5))), 105, 1);
  EXPECT_EQ(b.Canvas()->Pixels(5, 5), clWhite);
  // Each band once: the corners are no darker than the sides.
  EXPECT_EQ(b.Canvas()->Pixels(0, 0), b.Canvas()->Pixels(5, 0));
  DrawOutsideShade(b.Canvas(), Rect(0, 0, 10, 10), Rect(4, 4, 4, 9));
  EXPECT_EQ(b.Canvas()->Pixels(5, 5), clWhite);
}

}  // namespace

namespace {

class AcquireWindowsTest : public UiTest {};

// The TWAIN session's proxy window ends with the session once the user
// interface has given acquisition its windows; before that it is only let go.
TEST_F(AcquireWindowsTest, ProxyWindowEndsWithTheSessionAndOwnersAnswerWithTheirForm) {
  const TIEAcquireWindows saved = IEAcquireWindows();
  IEAcquireWindows() = TIEAcquireWindows{};
  TIETwainShared shared;
  const HWND kept = AllocateHWnd([](TMessage&) {});
  shared.ProxyWindow = kept;
  ReleaseTwainSession(shared, nullptr);
  EXPECT_EQ(shared.ProxyWindow, nullptr);
  EXPECT_TRUE(IsWindow(kept));
  DeallocateHWnd(kept);

  RegisterAcquireWindows();
  const HWND proxy = AllocateHWnd([](TMessage&) {});
  shared.ProxyWindow = proxy;
  ReleaseTwainSession(shared, nullptr);
  EXPECT_EQ(shared.ProxyWindow, nullptr);
  EXPECT_FALSE(IsWindow(proxy));
  // The owner's window comes from the control that owns the settings.
  TForm* form = MakeForm();
  form->Show();
  EXPECT_EQ(IEAcquireWindows().OwnerWindow(new TComponent(form)), form->Handle());
  IEAcquireWindows() = saved;
}

}  // namespace
