/*
 * Keeps a grid of character cells with its text region and cursor, and records what has changed.
 * Cell writes, from single cells to teletype text and scrolling, pass through Put, which drops
 * offsets outside the grid and marks a row only when a cell really differs. Settings and cursor
 * moves that touch no cell raise stateDirty_ instead. A reader checks Changed and RowChanged, then
 * calls ClearChanges to begin the next round.
 */
#include "platform/virtual_screen.h"

#include <algorithm>

namespace velm::platform::kit {

VirtualScreen::VirtualScreen() { Reset(); }

// The fields are assigned without marking anything, because SetSize at the end marks every row and
// the state as changed.
void VirtualScreen::Reset() {
  textAttr_ = 0x07;
  blink_ = true;
  cursorShape_ = 0x0607;
  backdrop_.reset();
  SetSize(kNormalRows, kScreenCols);
}

void VirtualScreen::SetBackdrop(std::optional<Cell> cell) {
  // The two cells are compared only when both are present, so neither empty optional is read.
  const bool same = backdrop_.has_value() == cell.has_value() &&
                    (!cell || (backdrop_->ch == cell->ch && backdrop_->attr == cell->attr));
  if (same) return;
  backdrop_ = cell;
  stateDirty_ = true;
}

void VirtualScreen::SetRows(int rows) { SetSize(rows, cols_); }

// Clears the cells even when the size stays the same. The text attribute, blink switch, cursor
// shape and backdrop survive; the region and cursor are reset because the old ones might not fit.
void VirtualScreen::SetSize(int rows, int cols) {
  if (rows < 1 || cols < 1 || rows > kMaxSide || cols > kMaxSide) return;
  rows_ = rows;
  cols_ = cols;
  cells_.assign(static_cast<std::size_t>(rows_) * static_cast<std::size_t>(cols_), Cell{});
  dirtyRows_.assign(static_cast<std::size_t>(rows_), true);
  anyDirty_ = true;
  stateDirty_ = true;
  x1_ = 1;
  y1_ = 1;
  x2_ = cols_;
  y2_ = rows_;
  cursorRow_ = 0;
  cursorCol_ = 0;
}

Cell VirtualScreen::Get(int offset) const {
  if (offset < 0 || offset >= CellCount()) return Cell{};
  return cells_[static_cast<std::size_t>(offset)];
}

// Does not check row0; Put calls it only after checking the offset.
void VirtualScreen::MarkRow(int row0) {
  dirtyRows_[static_cast<std::size_t>(row0)] = true;
  anyDirty_ = true;
}

void VirtualScreen::Put(int offset, Cell cell) {
  if (offset < 0 || offset >= CellCount()) return;
  Cell& slot = cells_[static_cast<std::size_t>(offset)];
  if (slot.ch == cell.ch && slot.attr == cell.attr) return;
  slot = cell;
  // With 80 columns, offset 165 belongs to row 2.
  MarkRow(offset / cols_);
}

// Bytes such as 10 and 13 are stored as characters here, and a long run carries on into the next
// row.
void VirtualScreen::WriteRun(int offset, std::uint8_t attr, std::string_view text) {
  for (char c : text) Put(offset++, Cell{static_cast<std::uint8_t>(c), attr});
}

void VirtualScreen::SetAttrRun(int offset, int count, std::uint8_t attr) {
  for (int i = 0; i < count; ++i, ++offset) {
    // A run starting before the screen still reaches its visible part, while one past the end can
    // stop at once.
    if (offset < 0) continue;
    if (offset >= CellCount()) break;
    Put(offset, Cell{cells_[static_cast<std::size_t>(offset)].ch, attr});
  }
}

// Fills 2 * count bytes, character first and attribute second; positions off the screen give a
// default cell, so no byte of out is left unset.
void VirtualScreen::ReadCells(int offset, int count, std::uint8_t* out) const {
  for (int i = 0; i < count; ++i) {
    Cell c = Get(offset + i);
    out[2 * i] = c.ch;
    out[2 * i + 1] = c.attr;
  }
}

void VirtualScreen::WriteCells(int offset, int count, const std::uint8_t* in) {
  for (int i = 0; i < count; ++i) Put(offset + i, Cell{in[2 * i], in[2 * i + 1]});
}

void VirtualScreen::Clear(std::uint8_t attr) {
  for (int i = 0; i < CellCount(); ++i) Put(i, Cell{' ', attr});
}

void VirtualScreen::SetBlink(bool on) {
  if (blink_ != on) stateDirty_ = true;
  blink_ = on;
}

// Stored 1-based and inclusive, while the cursor is 0-based: a region from column 11, row 5 puts
// the cursor at row 4, column 10.
void VirtualScreen::SetRegion(int x1, int y1, int x2, int y2) {
  if (x1 < 1 || y1 < 1 || x1 > x2 || y1 > y2 || x2 > cols_ || y2 > rows_) return;
  x1_ = x1;
  y1_ = y1;
  x2_ = x2;
  y2_ = y2;
  SetCursor(y1_ - 1, x1_ - 1);
}

void VirtualScreen::GetRegion(int& x1, int& y1, int& x2, int& y2) const {
  x1 = x1_;
  y1 = y1_;
  x2 = x2_;
  y2 = y2_;
}

// Takes any position unchecked; WriteText clamps it before use.
void VirtualScreen::SetCursor(int row0, int col0) {
  if (row0 != cursorRow_ || col0 != cursorCol_) stateDirty_ = true;
  cursorRow_ = row0;
  cursorCol_ = col0;
}

void VirtualScreen::GotoXY(int x, int y) {
  if (x < 1 || y < 1 || x > x2_ - x1_ + 1 || y > y2_ - y1_ + 1) return;
  // In a region starting at column 11, row 5, GotoXY(3, 2) gives row 5, column 12.
  SetCursor(y1_ - 1 + y - 1, x1_ - 1 + x - 1);
}

void VirtualScreen::SetCursorShape(std::uint16_t shape) {
  if (shape != cursorShape_) stateDirty_ = true;
  cursorShape_ = shape;
}

void VirtualScreen::ScrollRegionUp() {
  // Works from the top down so that each row is read before it is overwritten. Cells outside the
  // region and the cursor stay as they are.
  for (int r = y1_ - 1; r < y2_; ++r) {
    for (int c = x1_ - 1; c < x2_; ++c) {
      Cell below = r + 1 < y2_ ? Get((r + 1) * cols_ + c) : Cell{' ', textAttr_};
      Put(r * cols_ + c, below);
    }
  }
}

int VirtualScreen::WriteText(std::string_view text) {
  // Keep the cursor inside the region even if someone placed it outside
  // with an absolute cursor word.
  int row = std::clamp(cursorRow_, y1_ - 1, y2_ - 1);
  int col = std::clamp(cursorCol_, x1_ - 1, x2_ - 1);
  int bells = 0;
  // Keeps the column, so a 10 without a 13 continues straight below.
  auto lineFeed = [&] {
    if (row + 1 < y2_) {
      ++row;
    } else {
      ScrollRegionUp();
    }
  };
  for (char ch : text) {
    auto c = static_cast<std::uint8_t>(ch);
    if (c == 7) {
      ++bells;
    } else if (c == 13) {
      col = x1_ - 1;
    } else if (c == 10) {
      lineFeed();
    } else {
      Put(row * cols_ + col, Cell{c, textAttr_});
      // The 0-based col equals the 1-based x2_ once it has passed the edge. The wrap is immediate,
      // so filling the region's bottom-right cell scrolls it without waiting for another
      // character.
      if (++col >= x2_) {
        col = x1_ - 1;
        lineFeed();
      }
    }
  }
  // The cursor is stored once, after the whole text, so the state is marked only if it ends
  // somewhere else.
  SetCursor(row, col);
  return bells;
}

bool VirtualScreen::RowChanged(int row0) const {
  if (row0 < 0 || row0 >= rows_) return false;
  return dirtyRows_[static_cast<std::size_t>(row0)];
}

void VirtualScreen::MarkAllChanged() {
  std::fill(dirtyRows_.begin(), dirtyRows_.end(), true);
  anyDirty_ = true;
  stateDirty_ = true;
}

void VirtualScreen::ClearChanges() {
  std::fill(dirtyRows_.begin(), dirtyRows_.end(), false);
  anyDirty_ = false;
  stateDirty_ = false;
}

}  // namespace velm::platform::kit
