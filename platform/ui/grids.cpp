/*
 * A grid control whose first FFixedCols columns and FFixedRows rows stay put while the rest
 * scroll, the shown movable part starting at LeftCol and TopRow. Per-column widths and per-row
 * heights live in two vectors kept as long as the counts, and each cell is followed by a grid line
 * of FGridLineWidth. CellRect and MouseCoord turn cells into pixels and back by summing those
 * sizes over the fixed part, then from LeftCol or TopRow on. Paint walks the shown cells with
 * them. Keys, clicks, the wheel and WM_VSCROLL go through FocusCell or SetTopRow, which keep the
 * current cell in the movable part and in view.
 */
#include "platform/ui/grids.h"

#include <algorithm>

#include "platform/ui/ui_paint.h"

TDrawGrid::TDrawGrid(TComponent* owner) : TCustomControl(owner) {
  SetInitialBounds(320, 120);
  SetTabStop(true);
  SetColor(clWindow);
  // The width and height vectors are sized to the counts here, so indexing them by column and row
  // in CellRect, MouseCoord and Paint stays in range.
  FColWidths.assign(static_cast<size_t>(FColCount), FDefaultColWidth);
  FRowHeights.assign(static_cast<size_t>(FRowCount), FDefaultRowHeight);
}

void TDrawGrid::SetColCount(int value) {
  // There is always at least one column. New columns take the default width. A fixed part that no
  // longer fits shrinks to leave one movable column: 3 fixed columns and a new count of 2 leave 1
  // fixed.
  value = std::max(value, 1);
  FColWidths.resize(static_cast<size_t>(value), FDefaultColWidth);
  FColCount = value;
  if (FFixedCols >= value) FFixedCols = value - 1;
  FCol = std::clamp(FCol, FFixedCols, value - 1);
  FLeftCol = std::clamp(FLeftCol, FFixedCols, value - 1);
  UpdateScrollBars();
  Invalidate();
}

void TDrawGrid::SetRowCount(int value) {
  // This mirrors SetColCount for rows: at least one row, new rows at the default height, and at
  // least one movable row.
  value = std::max(value, 1);
  FRowHeights.resize(static_cast<size_t>(value), FDefaultRowHeight);
  FRowCount = value;
  if (FFixedRows >= value) FFixedRows = value - 1;
  FRow = std::clamp(FRow, FFixedRows, value - 1);
  FTopRow = std::clamp(FTopRow, FFixedRows, value - 1);
  UpdateScrollBars();
  Invalidate();
}

// A change of the fixed part starts the grid again at its first movable cell.
void TDrawGrid::SetFixedCols(int value) {
  // The clamp to ColCount-1 keeps at least one movable column, where the current cell must lie.
  FFixedCols = std::clamp(value, 0, FColCount - 1);
  FCol = FLeftCol = FFixedCols;
  FRow = FTopRow = FFixedRows;
  UpdateScrollBars();
  Invalidate();
}

void TDrawGrid::SetFixedRows(int value) {
  FFixedRows = std::clamp(value, 0, FRowCount - 1);
  FCol = FLeftCol = FFixedCols;
  FRow = FTopRow = FFixedRows;
  UpdateScrollBars();
  Invalidate();
}

void TDrawGrid::SetDefaultColWidth(int value) {
  FDefaultColWidth = std::max(0, value);
  // Every column takes the new width, so widths set one by one are lost.
  std::fill(FColWidths.begin(), FColWidths.end(), FDefaultColWidth);
  UpdateScrollBars();
  Invalidate();
}

void TDrawGrid::SetDefaultRowHeight(int value) {
  FDefaultRowHeight = std::max(0, value);
  std::fill(FRowHeights.begin(), FRowHeights.end(), FDefaultRowHeight);
  UpdateScrollBars();
  Invalidate();
}

void TDrawGrid::SetColWidths(int col, int value) {
  // at() throws std::out_of_range for a column outside 0..ColCount-1, and a negative width becomes
  // 0.
  FColWidths.at(col) = std::max(0, value);
  Invalidate();
}

void TDrawGrid::SetRowHeights(int row, int value) {
  FRowHeights.at(row) = std::max(0, value);
  Invalidate();
}

TRect TDrawGrid::CellRect(int col, int row) {
  // Cells outside the grid, or scrolled off to the left or above, give an empty rect. Cells past
  // the right or bottom edge still get a rect, lying beyond the client area.
  if (col < 0 || row < 0 || col >= FColCount || row >= FRowCount) return TRect{};
  bool colShown = col < FFixedCols || col >= FLeftCol;
  bool rowShown = row < FFixedRows || row >= FTopRow;
  if (!colShown || !rowShown) return TRect{};
  int line = FGridLineWidth;
  int x = 0;
  for (int c = 0; c < FFixedCols && c < col; ++c) x += FColWidths[c] + line;
  if (col >= FFixedCols)
    for (int c = FLeftCol; c < col; ++c) x += FColWidths[c] + line;
  int y = 0;
  for (int r = 0; r < FFixedRows && r < row; ++r) y += FRowHeights[r] + line;
  if (row >= FFixedRows)
    for (int r = FTopRow; r < row; ++r) y += FRowHeights[r] + line;
  return Rect(x, y, x + FColWidths[col], y + FRowHeights[row]);
}

TGridCoord TDrawGrid::MouseCoord(int x, int y) {
  TGridCoord g{-1, -1};
  // Each cell owns the line after it, so a point on a line maps to the cell to its left or above
  // it. A point past the last cell gives -1.
  auto find = [&](int pos, int fixed, int first, int count, const std::vector<int>& sizes) {
    int at = 0;
    for (int i = 0; i < fixed; ++i) {
      if (pos >= at && pos < at + sizes[i] + FGridLineWidth) return i;
      at += sizes[i] + FGridLineWidth;
    }
    for (int i = first; i < count; ++i) {
      if (pos >= at && pos < at + sizes[i] + FGridLineWidth) return i;
      at += sizes[i] + FGridLineWidth;
    }
    return -1;
  };
  TRect cr = ClientRect();
  if (x < 0 || y < 0 || x >= cr.right || y >= cr.bottom) return g;
  g.X = find(x, FFixedCols, FLeftCol, FColCount, FColWidths);
  g.Y = find(y, FFixedRows, FTopRow, FRowCount, FRowHeights);
  // A point off the cells on either axis gives -1 for both, so callers need only test one.
  if (g.X < 0 || g.Y < 0) g = TGridCoord{-1, -1};
  return g;
}

int TDrawGrid::VisibleRowCount() {
  int h = ClientHeight();
  for (int r = 0; r < FFixedRows; ++r) h -= FRowHeights[r] + FGridLineWidth;
  int n = 0;
  for (int r = FTopRow; r < FRowCount && h >= FRowHeights[r] + FGridLineWidth; ++r, ++n) h -= FRowHeights[r] + FGridLineWidth;
  return n;
}

int TDrawGrid::VisibleColCount() {
  int w = ClientWidth();
  for (int c = 0; c < FFixedCols; ++c) w -= FColWidths[c] + FGridLineWidth;
  int n = 0;
  for (int c = FLeftCol; c < FColCount && w >= FColWidths[c] + FGridLineWidth; ++c, ++n) w -= FColWidths[c] + FGridLineWidth;
  return n;
}

int TDrawGrid::MaxTopRow() {
  // The last rows fill the view: scrolling stops where the last row is at the bottom.
  int h = ClientHeight();
  for (int r = 0; r < FFixedRows; ++r) h -= FRowHeights[r] + FGridLineWidth;
  int top = FRowCount;
  while (top > FFixedRows && h >= FRowHeights[top - 1] + FGridLineWidth) h -= FRowHeights[--top] + FGridLineWidth;
  return std::max(FFixedRows, std::min(top, FRowCount - 1));
}

void TDrawGrid::SetTopRow(int value) {
  // Clamping to MaxTopRow stops the wheel, the bar and the page keys past the last full page. Only
  // a real change updates the bar, redraws and fires OnTopLeftChanged.
  value = std::clamp(value, FFixedRows, MaxTopRow());
  if (value == FTopRow) return;
  FTopRow = value;
  UpdateScrollBars();
  Invalidate();
  if (OnTopLeftChanged) OnTopLeftChanged(this);
}

void TDrawGrid::SetLeftCol(int value) {
  // Unlike rows, any movable column may become LeftCol, so the last column can be scrolled to the
  // left edge.
  value = std::clamp(value, FFixedCols, std::max(FFixedCols, FColCount - 1));
  if (value == FLeftCol) return;
  FLeftCol = value;
  UpdateScrollBars();
  Invalidate();
  if (OnTopLeftChanged) OnTopLeftChanged(this);
}

void TDrawGrid::UpdateScrollBars() {
  // Only the vertical bar is managed. It shows when there are more movable rows than a page holds,
  // with range FFixedRows..last row and a page of the visible rows, the same positions SetTopRow
  // takes.
  int scrollRows = FRowCount - FFixedRows;
  int visible = std::max(1, VisibleRowCount());
  bool need = scrollRows > visible;
  ShowScrollBar(Handle(), SB_VERT, need);
  if (need) {
    SCROLLINFO si;
    si.fMask = SIF_ALL;
    si.nMin = FFixedRows;
    si.nMax = FRowCount - 1;
    si.nPage = static_cast<UINT>(visible);
    si.nPos = FTopRow;
    SetScrollInfo(Handle(), SB_VERT, &si, TRUE);
  }
}

bool TDrawGrid::SelectCell(int col, int row) {
  bool can = true;
  // The handler refuses the move by clearing can.
  if (OnSelectCell) OnSelectCell(this, col, row, can);
  return can;
}

bool TDrawGrid::FocusCell(int col, int row) {
  // The target is clamped into the movable part. Nothing changes when it is already current or
  // OnSelectCell refuses; otherwise it is scrolled into view and Click fires.
  col = std::clamp(col, FFixedCols, FColCount - 1);
  row = std::clamp(row, FFixedRows, FRowCount - 1);
  if (col == FCol && row == FRow) return false;
  if (!SelectCell(col, row)) return false;
  FCol = col;
  FRow = row;
  MakeCellVisible(col, row);
  Invalidate();
  Click();
  return true;
}

void TDrawGrid::MakeCellVisible(int col, int row) {
  // Scrolling down goes one row at a time, because how many rows show depends on the heights from
  // TopRow on. It stops once the row is the top one.
  if (row < FTopRow) SetTopRow(row);
  else
    while (row >= FTopRow + std::max(1, VisibleRowCount()) && FTopRow < row) SetTopRow(FTopRow + 1);
  if (col < FLeftCol) SetLeftCol(col);
  else
    while (col >= FLeftCol + std::max(1, VisibleColCount()) && FLeftCol < col) SetLeftCol(FLeftCol + 1);
}

void TDrawGrid::DrawCell(int col, int row, const TRect& rect, TGridDrawState state) {
  // Paint calls this after the default fill, so OnDrawCell draws over it.
  if (OnDrawCell) OnDrawCell(this, col, row, rect, state);
}

void TDrawGrid::Paint() {
  TCanvas* c = Canvas();
  TRect cr = ClientRect();
  c->Brush()->SetColor(Color());
  c->FillRect(cr);
  for (int row = 0; row < FRowCount; ++row) {
    if (row >= FFixedRows && row < FTopRow) continue;
    for (int col = 0; col < FColCount; ++col) {
      if (col >= FFixedCols && col < FLeftCol) continue;
      TRect r = CellRect(col, row);
      if (r.left >= cr.right || r.top >= cr.bottom) continue;
      // A fixed cell is gdFixed. The current cell, or with goRowSelect every cell of the current
      // row, is gdSelected, and also gdFocused while the grid has the focus.
      TGridDrawState state;
      bool fixed = col < FFixedCols || row < FFixedRows;
      if (fixed) state += gdFixed;
      bool current = FOptions.Contains(goRowSelect) ? row == FRow : (col == FCol && row == FRow);
      if (!fixed && current) {
        state += gdSelected;
        if (Focused()) state += gdFocused;
      }
      if (FDefaultDrawing) {
        c->Brush()->SetColor(fixed ? FFixedColor
                             : state.Contains(gdSelected) && (!state.Contains(gdFocused) || FOptions.Contains(goDrawFocusSelected))
                                 ? clHighlight
                                 : Color());
        c->FillRect(r);
        c->Font()->SetColor(state.Contains(gdSelected) && !fixed ? clHighlightText : Font()->Color());
      }
      DrawCell(col, row, r, state);
      // The control's font is put back after DrawCell, since the default colours and OnDrawCell
      // change the canvas font.
      c->Font()->Assign(Font());
      if (FDefaultDrawing && fixed) {
        // The rect is one pixel larger right and below, so the 3D frame's shadow falls where the
        // grid line starts.
        TRect f = Rect(r.left, r.top, r.right + 1, r.bottom + 1);
        Frame3D(c, f, clBtnHighlight, clBtnShadow, 1);
      }
      if (FDefaultDrawing && state.Contains(gdFocused) && !FOptions.Contains(goRowSelect)) c->DrawFocusRect(r);
      // Grid lines to the right and below each cell.
      if (FGridLineWidth > 0) {
        bool vert = fixed ? FOptions.Contains(goFixedVertLine) : FOptions.Contains(goVertLine);
        bool horz = fixed ? FOptions.Contains(goFixedHorzLine) : FOptions.Contains(goHorzLine);
        c->Brush()->SetColor(fixed ? clBlack : clSilver);
        if (vert) c->FillRect(Rect(r.right, r.top, r.right + FGridLineWidth, r.bottom + FGridLineWidth));
        if (horz) c->FillRect(Rect(r.left, r.bottom, r.right + FGridLineWidth, r.bottom + FGridLineWidth));
      }
    }
  }
}

void TDrawGrid::KeyDown(WORD& key, TShiftState shift) {
  TCustomControl::KeyDown(key, shift);
  // Keys move from the current cell. PageUp and PageDown move by the rows shown, and Home and End
  // go to the first movable or last column, and with Ctrl also row. FocusCell clamps the result.
  int col = FCol, row = FRow;
  int page = std::max(1, VisibleRowCount());
  switch (key) {
    case VK_LEFT: --col; break;
    case VK_RIGHT: ++col; break;
    case VK_UP: --row; break;
    case VK_DOWN: ++row; break;
    case VK_PRIOR: row -= page; break;
    case VK_NEXT: row += page; break;
    case VK_HOME: col = FFixedCols; if (shift.Contains(ssCtrl)) row = FFixedRows; break;
    case VK_END: col = FColCount - 1; if (shift.Contains(ssCtrl)) row = FRowCount - 1; break;
    default: return;
  }
  FocusCell(col, row);
  // A handled key is consumed even when FocusCell refused or nothing moved; other keys returned
  // above, untouched.
  key = 0;
}

void TDrawGrid::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  if (button == mbLeft) {
    if (CanFocus() && !Focused()) SetFocus();
    TGridCoord g = MouseCoord(x, y);
    // A click on a fixed cell, or off the cells, only focuses the grid. The base MouseDown runs
    // afterwards, so its handlers see the new current cell.
    if (g.X >= FFixedCols && g.Y >= FFixedRows) FocusCell(g.X, g.Y);
  }
  TCustomControl::MouseDown(button, shift, x, y);
}

void TDrawGrid::MouseMove(TShiftState shift, int x, int y) {
  TCustomControl::MouseMove(shift, x, y);
}

bool TDrawGrid::DoMouseWheel(TShiftState shift, int wheelDelta, TPoint mousePos) {
  if (TCustomControl::DoMouseWheel(shift, wheelDelta, mousePos)) return true;
  // One notch of WHEEL_DELTA scrolls one row, up for a positive delta. Integer division drops part
  // of a notch, and the wheel always counts as handled.
  SetTopRow(FTopRow - wheelDelta / WHEEL_DELTA);
  return true;
}

void TDrawGrid::Resize() {
  TCustomControl::Resize();
  UpdateScrollBars();
}

void TDrawGrid::WndProc(TMessage& message) {
  if (message.Msg == WM_VSCROLL) {
    // The bar's request is turned into a row with a line step of 1 and a page of the rows shown.
    // SetTopRow then clamps it to MaxTopRow.
    SetTopRow(ScrollRequestPosition(message.WParam, FTopRow, 1, std::max(1, VisibleRowCount()), FRowCount - 1));
    return;
  }
  TCustomControl::WndProc(message);
}
