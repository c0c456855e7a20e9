/*
 * Draws text, fills and attributes through the screen kit, and copies cells out of the screen and
 * back. Text positions are turned into a linear cell offset, so the markup writers only have to
 * add the length of each run to find the next one. Saved areas are packed rows of two-byte cells
 * in a CellBlock, which charges the heap budget when taken and gives the same amount back when
 * destroyed. Pause carries the waits of this file, so one hook governs the reveal, the error tone
 * and the out-of-memory notice alike.
 */
#include "screen/screen_writing.h"

#include <algorithm>

#include "platform/memory.h"
#include "platform/screen_kit.h"

namespace velm::screen {

namespace kit = platform::kit;

namespace {

// While this is null, Pause uses the kit's Delay.
DelayHook gDelayHook = nullptr;
std::uint16_t gVideoSegment = 0xB800;

// Writes at a linear cell offset so that text running past the last column
// goes on at the start of the next row whatever the kit does with long rows.
void WriteLinear(int offset, std::uint8_t attr, std::string_view text) {
  if (text.empty()) return;
  const int cols = kit::ScreenCols();
  // A column past the edge carries into the next row: on 80 columns, row 1, column 85 is offset 84
  // and so row 2, column 5.
  kit::WriteString(offset / cols + 1, offset % cols + 1, attr, text);
}

int Offset(int row, int col) { return (row - 1) * kit::ScreenCols() + (col - 1); }

bool RowOnScreen(int row) { return row >= 1 && row <= kit::ScreenRows(); }

// Holds the program for five seconds through Pause. The message stays on the bottom row
// afterwards, as nothing here puts the old cells back.
void OutOfMemoryNotice() {
  ErrorTone();
  WriteAt(kit::ScreenRows(), 1, kit::TextAttr(), " Out Of Memory !! ");
  Pause(5000);
}

}  // namespace

void WriteAt(int row, int col, std::uint8_t attr, std::string_view text) {
  WriteLinear(Offset(row, col), attr, text);
}

// Each pass writes the run before the next mark and moves offset by that run only, so marks leave
// no gap. For "~F1~ Help" the first run is empty, "F1" is highlighted and " Help" follows two
// cells on.
void WriteMarked(int row, int col, std::uint8_t highlightAttr, std::uint8_t normalAttr,
                 std::string_view text) {
  bool highlighted = false;
  int offset = Offset(row, col);
  std::size_t p;
  while ((p = text.find('~')) != std::string_view::npos) {
    WriteLinear(offset, highlighted ? highlightAttr : normalAttr, text.substr(0, p));
    offset += static_cast<int>(p);
    text.remove_prefix(p + 1);
    highlighted = !highlighted;
  }
  WriteLinear(offset, highlighted ? highlightAttr : normalAttr, text);
}

// Each switch remembers the attribute it replaced, so pairs may be nested: the marks 1, 2, 2, 1
// give attr1, attr2, attr1 and attr0 in turn. The pairs have to close in reverse order for that to
// hold.
void WriteThreeAttr(int row, int col, std::uint8_t attr0, std::uint8_t attr1, std::uint8_t attr2,
                    std::string_view text) {
  std::uint8_t current = attr0;
  bool in1 = false, in2 = false;
  std::uint8_t before1 = attr0, before2 = attr0;
  int offset = Offset(row, col);
  std::size_t runStart = 0;
  auto flush = [&](std::size_t end) {
    WriteLinear(offset, current, text.substr(runStart, end - runStart));
    offset += static_cast<int>(end - runStart);
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto ch = static_cast<std::uint8_t>(text[i]);
    // Character 3 gets past this test and ends a run, but no branch below changes the colour for
    // it.
    if (ch < 1 || ch > 3) continue;
    flush(i);
    runStart = i + 1;
    if (ch == 1) {
      if (in1) {
        current = before1;
      } else {
        before1 = current;
        current = attr1;
      }
      in1 = !in1;
    } else if (ch == 2) {
      if (in2) {
        current = before2;
      } else {
        before2 = current;
        current = attr2;
      }
      in2 = !in2;
    }
  }
  flush(text.size());
}

// Each step joins the first h and the last m characters, with h + m one more than before. "ABCD"
// appears as "D", "AD", "ACD", "ABCD", at col + 2, col + 1, col + 1 and col. An empty text still
// waits delayMs once.
void RevealText(int row, int col, std::uint8_t attr, int delayMs, std::string_view text) {
  const int length = static_cast<int>(text.size());
  const int centre = col + length / 2;
  std::string shown;
  do {
    const int n = static_cast<int>(shown.size());
    if (n < length) {
      const int h = (n + 1) / 2;
      const int m = n - h + 1;
      shown = std::string(text.substr(0, h));
      shown += text.substr(text.size() - m);
    }
    WriteAt(row, centre - static_cast<int>(shown.size()) / 2, attr, shown);
    Pause(delayMs);
  } while (shown != text);
}

void FillRect(int top, int left, int bottom, int right, std::uint8_t attr, char ch) {
  // Without this limit each line would run on into the start of the next row.
  right = std::min(right, kit::ScreenCols());
  if (right >= left) {
    const std::string line(static_cast<std::size_t>(right - left + 1), ch);
    for (int row = top; row <= bottom; ++row) WriteAt(row, left, attr, line);
  }
  SetCursorPos(1, 1);
}

void SetRectAttr(int top, int left, int bottom, int right, std::uint8_t attr) {
  right = std::min(right, kit::ScreenCols());
  if (right < left) return;
  for (int row = top; row <= bottom; ++row) kit::SetAttrRun(row, left, right - left + 1, attr);
}

// The kit's cell calls count rows and columns from 0, whereas its SetAttrRun takes them from 1.
std::uint8_t CellAttr(int row, int col) { return kit::GetCell(row - 1, col - 1).attr; }

std::uint8_t MakeAttr(std::uint8_t fg, std::uint8_t bg) {
  return static_cast<std::uint8_t>((fg + bg * 16) & 0x7F);
}

// 1Fh becomes F1h by the swap and 71h once the top bit is cleared.
std::uint8_t ReverseAttr(std::uint8_t attr) {
  return static_cast<std::uint8_t>(((attr << 4) | (attr >> 4)) & 0x7F);
}

// In mode 1, colour 1 on 87h gives 97h: the new high nibble, the old foreground and the old top
// bit. A result of 0 is replaced in every mode, even when attr came in as 0.
std::uint8_t RecolourAttr(std::uint8_t colour, std::uint8_t attr, int mode) {
  std::uint8_t result = attr;
  if (mode == 0) {
    result = static_cast<std::uint8_t>((attr & 0xF0) | (colour & 0x0F));
  } else if (mode == 1) {
    result = static_cast<std::uint8_t>(((colour << 4) & 0xF0) | (attr & 0x0F) | (attr & 0x80));
  }
  return result == 0 ? 0x07 : result;
}

// With a = 1Fh and b = 1Eh the high nibbles agree, so entry 1 of the table, 70h, is returned; b's
// low nibble plays no part then.
std::uint8_t ContrastAttr(std::uint8_t a, std::uint8_t b) {
  if ((a & 0xF0) != (b & 0xF0)) return b;
  static constexpr std::uint8_t kByHighNibble[16] = {
      0x70, 0x70, 0x70, 0x2F, 0x70, 0x3F, 0x7E, 0x3F,
      0xF0, 0xF0, 0xF0, 0xAF, 0xF0, 0xC0, 0xF0, 0x8F,
  };
  return kByHighNibble[a >> 4];
}

// The cast makes 256 an empty string and -1 a string of 255 characters.
std::string RepeatChar(int n, char ch) { return std::string(static_cast<std::uint8_t>(n), ch); }

int HalfRows() { return kit::ScreenRows() / 2; }
int HalfCols() { return kit::ScreenCols() / 2; }
int ScreenBytes() { return kit::ScreenRows() * kit::ScreenCols() * 2; }

// Packs the 0-based row and column into one word: row 25, column 80 becomes 184Fh.
void SetCursorPos(int row, int col) {
  kit::SetCursorWord(static_cast<std::uint16_t>((((row - 1) & 0xFF) << 8) | ((col - 1) & 0xFF)));
}

std::uint16_t GetCursorShape() {
  const std::uint16_t shape = kit::CursorShape();
  if (shape == 0x0607 && kit::VideoMode() == 7) return 0x0C0D;
  return shape;
}

void SetCursorShape(std::uint16_t shape) { kit::SetCursorShape(shape); }
void ShowCursor() { kit::SetCursorShape(kit::NormalCursorShape()); }
void HideCursor() { kit::SetCursorShape(0x2000); }

// The shape has to be read before hiding, or the caller would get the hidden shape back.
std::uint16_t SaveCursorShapeAndHide() {
  const std::uint16_t shape = GetCursorShape();
  HideCursor();
  return shape;
}

std::unique_ptr<CellBlock> CellBlock::Take(std::size_t size) {
  // The budget is charged before the vector is made, and the destructor releases exactly the
  // vector's size, so the two amounts match.
  if (!platform::TakeBlock(size)) return nullptr;
  return std::unique_ptr<CellBlock>(new CellBlock(size));
}

CellBlock::~CellBlock() { platform::ReleaseBlock(bytes_.size()); }

void SaveRect(int left, int top, int right, int bottom, bool allocate, SavedBlock& block) {
  const int width = std::max(0, right - left + 1);
  const int height = std::max(0, bottom - top + 1);
  const auto size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 2;
  if (allocate) {
    // Dropping the old block first returns its bytes to the budget before the new ones are asked
    // for.
    block.reset();
    block = CellBlock::Take(size);
    if (!block) {
      OutOfMemoryNotice();
      return;
    }
  }
  // Without allocate the caller's block is reused, provided it is large enough; otherwise it keeps
  // its contents.
  if (!block || block->size() < size) return;
  for (int row = 0; row < height; ++row) {
    kit::ReadCells(top - 1 + row, left - 1, width, block->data() + row * width * 2);
  }
}

// Rows are packed by width, so the corners must be those given to SaveRect. With release false the
// block can be painted again; with release true it goes even when it was too small to copy.
void RestoreRect(int left, int top, int right, int bottom, bool release, SavedBlock& block) {
  if (!block) return;
  const int width = std::max(0, right - left + 1);
  const int height = std::max(0, bottom - top + 1);
  const auto size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 2;
  if (block->size() >= size) {
    for (int row = 0; row < height; ++row) {
      kit::WriteCells(top - 1 + row, left - 1, width, block->data() + row * width * 2);
    }
  }
  if (release) block.reset();
}

// When no block can be had, the other fields keep their values, and RestoreScreen goes by the null
// block and changes nothing.
void SaveScreen(ScreenSnapshot& snapshot) {
  snapshot.block = CellBlock::Take(static_cast<std::size_t>(ScreenBytes()));
  if (!snapshot.block) {
    OutOfMemoryNotice();
    return;
  }
  snapshot.cursorWord = kit::CursorWord();
  snapshot.cursorShape = GetCursorShape();
  kit::ReadCells(0, 0, ScreenBytes() / 2, snapshot.block->data());
  snapshot.textAttr = kit::TextAttr();
}

void RestoreScreen(ScreenSnapshot& snapshot) {
  if (snapshot.block) {
    kit::WriteCells(0, 0, static_cast<int>(snapshot.block->size() / 2), snapshot.block->data());
    snapshot.block.reset();
    kit::SetCursorWord(snapshot.cursorWord);
    SetCursorShape(snapshot.cursorShape);
    kit::SetTextAttr(snapshot.textAttr);
  }
  snapshot.block.reset();
}

void SaveRow(int row, RowBuffer& buffer) {
  // A row off the screen leaves the buffer as it was.
  if (RowOnScreen(row)) kit::ReadCells(row - 1, 0, kit::kScreenCols, buffer.data());
}

void RestoreRow(int row, const RowBuffer& buffer) {
  if (RowOnScreen(row)) kit::WriteCells(row - 1, 0, kit::kScreenCols, buffer.data());
}

void InitScreen() {
  gVideoSegment = kit::VideoMode() == 7 ? 0xB000 : 0xB800;
}

std::uint16_t VideoSegment() { return gVideoSegment; }

void Pause(int ms) {
  if (gDelayHook) {
    gDelayHook(ms);
  } else {
    kit::Delay(ms);
  }
}

void SetDelayHookForTesting(DelayHook hook) { gDelayHook = hook; }

void ErrorTone() {
  kit::Sound(220);
  Pause(200);
  kit::NoSound();
}

}  // namespace velm::screen
