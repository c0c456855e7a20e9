// The video memory and the text-mode state that goes with it: ScreenRows x
// ScreenCols cells (80 columns unless a program sizes the screen itself), the text attribute, the text region, the cursor and its shape, the
// blink switch and the line mode. It knows nothing of terminals; it only
// remembers which rows changed since the last time someone looked, so that
// the terminal writer can be skipped when nothing moved.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/screen_kit.h"

namespace velm::platform::kit {

class VirtualScreen {
 public:
  static constexpr int kNormalRows = 25;
  // The largest screen: a cursor word and a window record hold a row and a
  // column in a byte.
  static constexpr int kMaxSide = 255;

  VirtualScreen();

  // Back to 25 blank rows in 07h with every setting at its start value.
  void Reset();

  int Rows() const { return rows_; }
  int Cols() const { return cols_; }
  int CellCount() const { return rows_ * cols_; }
  // Changes the row count (25, 43 or 50), clears the screen to 07h, makes
  // the region the whole screen and homes the cursor.
  void SetRows(int rows);
  // The same for rows x cols (1 to kMaxSide each; others are ignored).
  void SetSize(int rows, int cols);

  // Offsets are row * Cols() + col, 0-based. Out-of-range offsets read a blank
  // cell and drop writes.
  Cell Get(int offset) const;
  void Put(int offset, Cell cell);
  void WriteRun(int offset, std::uint8_t attr, std::string_view text);
  void SetAttrRun(int offset, int count, std::uint8_t attr);
  void ReadCells(int offset, int count, std::uint8_t* out) const;
  void WriteCells(int offset, int count, const std::uint8_t* in);
  void Clear(std::uint8_t attr);
  const std::vector<Cell>& Cells() const { return cells_; }

  // Text attribute, blink switch.
  std::uint8_t TextAttr() const { return textAttr_; }
  void SetTextAttr(std::uint8_t attr) { textAttr_ = attr; }
  bool BlinkOn() const { return blink_; }
  void SetBlink(bool on);
  // The fill of a larger terminal around the screen (none: blank).
  const std::optional<Cell>& Backdrop() const { return backdrop_; }
  void SetBackdrop(std::optional<Cell> cell);

  // Region in absolute 1-based columns and rows. An invalid rectangle is
  // ignored; a valid one homes the cursor to its top-left corner.
  void SetRegion(int x1, int y1, int x2, int y2);
  void GetRegion(int& x1, int& y1, int& x2, int& y2) const;

  // Cursor, absolute and 0-based.
  int CursorRow() const { return cursorRow_; }
  int CursorCol() const { return cursorCol_; }
  void SetCursor(int row0, int col0);
  // Cursor relative to the region, 1-based; positions outside the region are
  // ignored.
  int WhereX() const { return cursorCol_ - (x1_ - 1) + 1; }
  int WhereY() const { return cursorRow_ - (y1_ - 1) + 1; }
  void GotoXY(int x, int y);
  std::uint16_t CursorShape() const { return cursorShape_; }
  void SetCursorShape(std::uint16_t shape);
  bool CursorHidden() const { return (cursorShape_ >> 8) & 0x20; }

  // Writes text at the cursor in the text attribute as a teletype does within
  // the region: 13 returns to the region's left column, 10 goes one row down,
  // 7 counts a bell (returned), every other byte takes a cell; passing the
  // right edge wraps and passing the bottom scrolls the region up one row,
  // the new row blank in the text attribute.
  int WriteText(std::string_view text);
  void ScrollRegionUp();

  // Change tracking: rows whose cells changed, and whether the cursor, its
  // shape or the blink switch changed, since the last ClearChanges.
  bool Changed() const { return anyDirty_ || stateDirty_; }
  bool RowChanged(int row0) const;
  void MarkAllChanged();
  void ClearChanges();

 private:
  void MarkRow(int row0);

  int rows_ = kNormalRows;
  int cols_ = kScreenCols;
  std::vector<Cell> cells_;
  std::vector<bool> dirtyRows_;
  bool anyDirty_ = false;
  bool stateDirty_ = false;
  std::uint8_t textAttr_ = 0x07;
  bool blink_ = true;
  std::optional<Cell> backdrop_;
  int x1_ = 1, y1_ = 1, x2_ = kScreenCols, y2_ = kNormalRows;
  int cursorRow_ = 0, cursorCol_ = 0;
  std::uint16_t cursorShape_ = 0x0607;
};

}  // namespace velm::platform::kit
