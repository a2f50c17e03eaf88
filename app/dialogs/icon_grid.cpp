#include "app/dialogs/icon_grid.h"

#include <algorithm>

TIcoDrawGrid::TIcoDrawGrid(TComponent* owner) : TDrawGrid(owner) {}

TIcoDrawGrid::~TIcoDrawGrid() = default;

void TIcoDrawGrid::SizeFor(int n) {
  Handles.resize(static_cast<size_t>(std::max(0, n)), nullptr);
  // A new file starts at its first icon: neither the row nor the column of the
  // file before carries over.
  SetRowCount(1);
  SetRow(0);
  SetCol(0);
  const int cols = std::max(1, ColCount());
  SetRowCount(std::max(1, n / cols + (n % cols != 0 ? 1 : 0)));
}

int TIcoDrawGrid::CurrentIndex() const {
  const int index = Row() * ColCount() + Col();
  return index < CellCount() ? index : -1;
}

void TIcoDrawGrid::MouseDown(TMouseButton button, TShiftState, int x, int y) {
  // Also without the grid's own drawing: the File > Open dialog draws its cells
  // itself, and the icon it opens is the one the user clicked. The cell moves
  // in one step: a column set on the old row first would scroll that row into
  // view, and the clicked one after it, though the clicked cell was in view.
  if (button != mbLeft) return;
  const TGridCoord c = MouseCoord(x, y);
  if (c.X >= 0 && c.X < ColCount() && c.Y >= 0 && c.Y < RowCount()) FocusCell(c.X, c.Y);
}

void FreeIconHandles(std::vector<HICON>& list) {
  for (auto it = list.rbegin(); it != list.rend(); ++it)
    if (*it) DestroyIcon(*it);
  list.clear();
}
