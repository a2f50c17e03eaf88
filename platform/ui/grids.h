/*
 * Declares a grid control of columns and rows whose leading FixedCols columns and FixedRows rows
 * are fixed, with a width per column, a height per row, a current cell (Col, Row) and a scroll
 * position (TopRow, LeftCol). Most setters that change the look call Invalidate so the next Paint
 * redraws. DrawCell and SelectCell are virtual hooks beside the OnDrawCell and OnSelectCell
 * events, and moving the current cell from code goes through FocusCell.
 */
#pragma once
// Grids of cells that the program draws itself: TDrawGrid.
#include <functional>
#include <vector>

#include "platform/ui/controls.h"

// A cell address: X is the column and Y the row; MouseCoord puts -1 in either one for a point
// outside the cells.
struct TGridCoord {
  int X = 0;
  int Y = 0;
};
// An inclusive range of cells by column and row index; a single cell has Left equal to Right and
// Top equal to Bottom.
struct TGridRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
};

enum TGridDrawStateItem : uint8_t { gdSelected, gdFocused, gdFixed };
using TGridDrawState = TSet<TGridDrawStateItem>;
enum TGridOption : uint8_t {
  goFixedVertLine, goFixedHorzLine, goVertLine, goHorzLine, goRangeSelect, goDrawFocusSelected, goRowSizing,
  goColSizing, goRowMoving, goColMoving, goEditing, goTabs, goRowSelect, goAlwaysShowEditor, goThumbTracking
};
using TGridOptions = TSet<TGridOption>;

using TDrawCellEvent = std::function<void(TObject* sender, int col, int row, const TRect& rect, TGridDrawState state)>;
using TSelectCellEvent = std::function<void(TObject* sender, int col, int row, bool& canSelect)>;

class TDrawGrid : public TCustomControl {
public:
  explicit TDrawGrid(TComponent* owner);
  int ColCount() const { return FColCount; }
  void SetColCount(int value);
  int RowCount() const { return FRowCount; }
  void SetRowCount(int value);
  int FixedCols() const { return FFixedCols; }
  void SetFixedCols(int value);
  int FixedRows() const { return FFixedRows; }
  void SetFixedRows(int value);
  int DefaultColWidth() const { return FDefaultColWidth; }
  void SetDefaultColWidth(int value);
  int DefaultRowHeight() const { return FDefaultRowHeight; }
  void SetDefaultRowHeight(int value);
  // Reads through at(), so a column outside FColWidths throws std::out_of_range instead of reading
  // past the vector; RowHeights does the same with FRowHeights.
  int ColWidths(int col) const { return FColWidths.at(col); }
  void SetColWidths(int col, int value);
  int RowHeights(int row) const { return FRowHeights.at(row); }
  void SetRowHeights(int row, int value);
  int GridLineWidth() const { return FGridLineWidth; }
  // Negative widths clamp to zero, so -3 gives 0.
  void SetGridLineWidth(int value) { FGridLineWidth = std::max(0, value); Invalidate(); }
  TGridOptions Options() const { return FOptions; }
  void SetOptions(TGridOptions value) { FOptions = value; Invalidate(); }
  bool DefaultDrawing() const { return FDefaultDrawing; }
  // The only setter here with no Invalidate: the change shows at the next paint that happens for
  // another reason.
  void SetDefaultDrawing(bool value) { FDefaultDrawing = value; }
  TColor FixedColor() const { return FFixedColor; }
  void SetFixedColor(TColor value) { FFixedColor = value; Invalidate(); }

  int Col() const { return FCol; }
  int Row() const { return FRow; }
  // Moving the current cell in code asks OnSelectCell too; a veto leaves it.
  void SetCol(int value) { FocusCell(value, FRow); }
  void SetRow(int value) { FocusCell(FCol, value); }
  // The selection is always the current cell alone: with Col 2 and Row 3 it is Left=Right=2,
  // Top=Bottom=3.
  TGridRect Selection() const { return TGridRect{FCol, FRow, FCol, FRow}; }
  int TopRow() const { return FTopRow; }
  void SetTopRow(int value);
  int LeftCol() const { return FLeftCol; }
  void SetLeftCol(int value);
  int VisibleRowCount();
  int VisibleColCount();
  // The cell at a client point; -1 for a coordinate outside the cells.
  TGridCoord MouseCoord(int x, int y);
  // The cell's rectangle (empty when the cell is scrolled out of view).
  TRect CellRect(int col, int row);
  // A click gives the grid the focus, and DLGC_WANTARROWS keeps the arrow keys for the grid
  // instead of dialog navigation.
  bool FocusOnClick() const override { return true; }
  UINT DialogCode() override { return DLGC_WANTARROWS; }

  TDrawCellEvent OnDrawCell;
  TSelectCellEvent OnSelectCell;
  TNotifyEvent OnTopLeftChanged;

protected:
  void Paint() override;
  void KeyDown(WORD& key, TShiftState shift) override;
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void MouseMove(TShiftState shift, int x, int y) override;
  bool DoMouseWheel(TShiftState shift, int wheelDelta, TPoint mousePos) override;
  void Resize() override;
  void WndProc(TMessage& message) override;
  virtual bool SelectCell(int col, int row);
  virtual void DrawCell(int col, int row, const TRect& rect, TGridDrawState state);
  // Makes the cell current when OnSelectCell allows it; true when it moved.
  bool FocusCell(int col, int row);

private:
  void UpdateScrollBars();
  int MaxTopRow();
  void MakeCellVisible(int col, int row);
  // By default the grid is five columns by five rows, one of each fixed.
  int FColCount = 5;
  int FRowCount = 5;
  int FFixedCols = 1;
  int FFixedRows = 1;
  int FDefaultColWidth = 64;
  int FDefaultRowHeight = 24;
  std::vector<int> FColWidths;
  std::vector<int> FRowHeights;
  int FGridLineWidth = 1;
  TGridOptions FOptions{goFixedVertLine, goFixedHorzLine, goVertLine, goHorzLine, goRangeSelect};
  bool FDefaultDrawing = true;
  TColor FFixedColor = clBtnFace;
  // The current cell and the scroll position start at 1, the first column and row past the single
  // default fixed column and row.
  int FCol = 1;
  int FRow = 1;
  int FTopRow = 1;
  int FLeftCol = 1;
};
