/*
 * The dialog's size and Cancel button are fixed in the constructor, which also routes the form's
 * paint, mouse-move and click events to PaintCells, TrackMouse and SelectCell. SetPalette must
 * come before Execute, and the palette stays borrowed. The hot cell and chosen colour are shared
 * by all three handlers and decide each cell's outline and the dialog's result.
 */
#include "imaging/views/ie_palette_dialog.h"

#include "platform/graphics/graphics_canvas.h"
#include "platform/rtl/exceptions.h"

namespace {

constexpr int kCell = 16;
constexpr int kColumns = 32;

// Packs red into the low byte and blue into the third, so r=0x10, g=0x20, b=0x30 gives 0x302010.
TColor ColorOf(const TRGB& entry) { return TColor(entry.r | (entry.g << 8) | (entry.b << 16)); }

}  // namespace

TImageLibPaletteDialog::TImageLibPaletteDialog(TComponent* owner) : TForm(owner) {
  SetBorderStyle(bsDialog);
  SetBorderIcons(TBorderIcons{biSystemMenu});
  SetCaption("Palette");
  SetWidth(520);
  SetHeight(199);
  SetPosition(poScreenCenter);
  FCancelButton = new TButton(this);
  FCancelButton->SetParent(this);
  FCancelButton->SetCaption("Cancel");
  FCancelButton->SetModalResult(mrCancel);
  FCancelButton->SetCancel(true);
  FCancelButton->SetTop(136);
  FCancelButton->SetLeft(ClientWidth() - FCancelButton->Width() - 8);
  OnPaint = [this](TObject*) { PaintCells(*Canvas()); };
  OnMouseMove = [this](TObject*, TShiftState, int x, int y) { TrackMouse(x, y); };
  OnClick = [this](TObject*) { SelectCell(); };
}

void TImageLibPaletteDialog::SetPalette(const TRGB* palette, int, int count) {
  FPalette = palette;
  // A null palette or a non-positive count leaves no cells to paint or pick.
  FCount = palette && count > 0 ? count : 0;
  // Reset so a hot index from an earlier palette cannot be selected in the new one.
  FHotCell = -1;
}

bool TImageLibPaletteDialog::Execute() {
  if (!FPalette) throw Exception("Invalid Palette!");
  return ShowModal() == mrOk;
}

// The one-pixel offset matches PaintCells' rectangles: x=17..32 is column 1, and (20, 40) gives
// row 2, column 1, so cell 65.
int TImageLibPaletteDialog::CellAt(int x, int y) { return ((y - 1) / kCell) * kColumns + (x - 1) / kCell; }

void TImageLibPaletteDialog::PaintCells(TCanvas& canvas) {
  for (int i = 0; i < FCount; ++i) {
    const int c = i % kColumns, r = i / kColumns;
    const TColor fill = ColorOf(FPalette[i]);
    TColor outline = 0xFFFFFF;
    // The pointer's black outline wins over the chosen colour's grey.
    if (i == FHotCell) outline = 0x000000;
    else if (int32_t(fill) == FChosenColor) outline = 0x555555;
    canvas.Pen()->SetColor(outline);
    canvas.Brush()->SetColor(fill);
    canvas.Rectangle(kCell * c + 1, kCell * r + 1, kCell * c + kCell, kCell * r + kCell);
  }
}

bool TImageLibPaletteDialog::TrackMouse(int x, int y) {
  // Points left of or above the grid divide towards zero into the first row or
  // column, as the picker always did; only indices outside the palette are ignored.
  const int cell = CellAt(x, y);
  // A move inside the same cell returns early, so the grid is not repainted on every pixel of
  // movement.
  if (cell < 0 || cell >= FCount || cell == FHotCell) return false;
  FHotCell = cell;
  PaintCells(*Canvas());
  return true;
}

bool TImageLibPaletteDialog::SelectCell() {
  // Before the pointer was over any cell there is no entry to choose.
  if (FHotCell < 0 || FHotCell >= FCount) return false;
  FChosenColor = int32_t(ColorOf(FPalette[FHotCell]));
  // Ends the modal loop, so Execute returns true.
  SetModalResult(mrOk);
  return true;
}
