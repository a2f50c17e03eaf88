/*
 * Tests the palette dialog end to end: its fixed layout, the grid of colour cells it paints, and
 * how pointing and clicking pick an entry during Execute. They also cover what Cancel and a
 * missing palette do, and how OwnerWindowHandle finds a window through a component's owners. The
 * fixture builds a palette of n entries and hands it to a fresh dialog before each test runs.
 */
#include "imaging/views/ie_palette_dialog.h"

#include <gtest/gtest.h>

#include <vector>

#include "imaging/views/ie_ui_support.h"
#include "platform/graphics/graphics_bitmap.h"
#include "platform/graphics/graphics_canvas.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/ui_test_support.h"

using headless::Click;
using headless::MouseMove;

namespace {

class PaletteDialogTest : public UiTest {
protected:
  std::vector<TRGB> palette;
  TImageLibPaletteDialog* dialog = nullptr;
  void Make(int n) {
    // Entry i is (i * 6, 100, 255 - i); for 40 entries red peaks at 234, so the uint8_t casts
    // never wrap.
    for (int i = 0; i < n; ++i) palette.push_back(MakeRGB(uint8_t(i * 6), uint8_t(100), uint8_t(255 - i)));
    dialog = NewForm<TImageLibPaletteDialog>(Application);
    dialog->SetPalette(palette.data(), 0, n);
  }
  TColor Of(int i) const {
    // Packs red, green and blue into the low, middle and high bytes, the order the canvas's Pixels
    // reports, so the two compare directly.
    return TColor(palette[size_t(i)].r | palette[size_t(i)].g << 8 | palette[size_t(i)].b << 16);
  }
};

}  // namespace

TEST_F(PaletteDialogTest, LayoutAndFortyEntriesInTwoRows) {
  Make(40);
  EXPECT_EQ(dialog->Caption(), "Palette");
  EXPECT_EQ(dialog->Width(), 520);
  EXPECT_EQ(dialog->Height(), 199);
  EXPECT_EQ(dialog->CancelButton()->Top(), 136);
  EXPECT_EQ(dialog->CancelButton()->Left() + dialog->CancelButton()->Width() + 8, dialog->ClientWidth());
  TBitmap surface;
  surface.SetPixelFormat(pf24bit);
  surface.SetSize(520, 199);
  surface.Canvas()->Brush()->SetColor(0x123456);
  surface.Canvas()->FillRect(TRect{0, 0, 520, 199});
  dialog->PaintCells(*surface.Canvas());
  EXPECT_EQ(surface.Canvas()->Pixels(31 * 16 + 8, 8), Of(31));  // last cell of the first row
  // Cells are 16 pixels square, 32 to a row: entry 39 = 32 + 7 sits at column 7 of row 1, sampled
  // at its centre.
  EXPECT_EQ(surface.Canvas()->Pixels(7 * 16 + 8, 16 + 8), Of(39));
  EXPECT_EQ(surface.Canvas()->Pixels(8 * 16 + 8, 16 + 8), 0x123456);  // no entry 40
  EXPECT_EQ(surface.Canvas()->Pixels(1, 1), 0xFFFFFF);  // outline of an ordinary cell
}

TEST_F(PaletteDialogTest, PointingAndClickingChooseTheColour) {
  Make(40);
  EXPECT_FALSE(dialog->SelectCell());  // nothing under the pointer yet: nothing read
  EXPECT_EQ(dialog->ChosenColor(), -1);
  EXPECT_FALSE(dialog->TrackMouse(8 * 16 + 5, 16 + 5));  // cell 40: not an entry
  // The queued steps run inside Execute's modal loop; the click ends it with a choice.
  Headless().Then([&] {
    // 34 = 32 + 2: column 2, row 1.
    MouseMove(dialog, 2 * 16 + 5, 16 + 5);  // cell 34
    headless::ProcessMessages();
    log.push_back(dialog->Canvas()->Pixels(2 * 16 + 1, 16 + 1) == 0 ? "outlined black" : "not outlined");
    Click(dialog, 2 * 16 + 5, 16 + 5);
  });
  EXPECT_TRUE(dialog->Execute());
  EXPECT_EQ(dialog->HotCell(), 34);
  EXPECT_EQ(dialog->ChosenColor(), Of(34));
  EXPECT_EQ(log, (std::vector<std::string>{"outlined black"}));
  dialog->TrackMouse(5, 5);
  EXPECT_EQ(dialog->Canvas()->Pixels(2 * 16 + 1, 16 + 1), 0x555555);  // the chosen colour's cell
}

TEST_F(PaletteDialogTest, CancelAndMissingPalette) {
  Make(3);
  Headless().Then([&] { Click(dialog->CancelButton()); });
  EXPECT_FALSE(dialog->Execute());
  EXPECT_EQ(dialog->ChosenColor(), -1);
  auto* empty = NewForm<TImageLibPaletteDialog>(Application);
  try {
    empty->Execute();
    FAIL() << "no palette, yet Execute ran";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Invalid Palette!");
  }
}

TEST_F(PaletteDialogTest, OwnerWindowHandleWalksTheOwners) {
  Make(1);
  auto* inner = new TComponent(dialog);
  TComponent loose(nullptr);
  // Without an owner chain reaching a window, the answer is the null handle.
  EXPECT_EQ(OwnerWindowHandle(&loose), HWND{});
  // Showing creates the dialog's handle, which inner then reaches through its owner.
  dialog->Show();
  EXPECT_NE(OwnerWindowHandle(inner), HWND{});
  EXPECT_EQ(OwnerWindowHandle(inner), dialog->Handle());
}
