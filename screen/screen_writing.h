// The lowest drawing layer: text and attributes at absolute 1-based
// positions, the "~" highlight markup, rectangles, attribute arithmetic, the
// hardware cursor and copies of screen areas. Everything visible is drawn
// through these operations, and they draw only through the screen kit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velm::screen {

// --- Writing ---------------------------------------------------------------
// None of these clip to the screen or move the cursor unless it says so.

// Text longer than the rest of the row continues on the next row.
void WriteAt(int row, int col, std::uint8_t attr, std::string_view text);
// "~" toggles between normalAttr (the start) and highlightAttr; it takes no
// cell, and there is no way to show a literal "~".
void WriteMarked(int row, int col, std::uint8_t highlightAttr, std::uint8_t normalAttr,
                 std::string_view text);
// Starts in attr0; the control characters 1 and 2 switch to attr1 and attr2,
// the same one again switches back. Characters 1 to 3 take no cell.
void WriteThreeAttr(int row, int col, std::uint8_t attr0, std::uint8_t attr1, std::uint8_t attr2,
                    std::string_view text);
// Unfolds text from the middle of its final place, one character a step,
// waiting delayMs after each step.
void RevealText(int row, int col, std::uint8_t attr, int delayMs, std::string_view text);
// right is lowered to ScreenCols; nothing is written when top > bottom. The
// cursor ends at row 1, column 1 either way.
void FillRect(int top, int left, int bottom, int right, std::uint8_t attr, char ch);
void SetRectAttr(int top, int left, int bottom, int right, std::uint8_t attr);
std::uint8_t CellAttr(int row, int col);

// --- Attributes and small utilities ----------------------------------------
std::uint8_t MakeAttr(std::uint8_t fg, std::uint8_t bg);      // never blinks
std::uint8_t ReverseAttr(std::uint8_t attr);                  // nibbles swapped, no blink
// mode 0: new foreground; mode 1: new high nibble, blink kept; other modes
// leave attr alone. Black on black comes back as 07h.
std::uint8_t RecolourAttr(std::uint8_t colour, std::uint8_t attr, int mode);
// b, or a readable replacement when a and b share their high nibble.
std::uint8_t ContrastAttr(std::uint8_t a, std::uint8_t b);
std::string RepeatChar(int n, char ch);  // n taken as a byte
int HalfRows();
int HalfCols();
int ScreenBytes();  // ScreenRows x 160

// --- Cursor ----------------------------------------------------------------
void SetCursorPos(int row, int col);  // absolute
std::uint16_t GetCursorShape();
void SetCursorShape(std::uint16_t shape);
void ShowCursor();
void HideCursor();
std::uint16_t SaveCursorShapeAndHide();

// --- Saved screen areas ----------------------------------------------------
// A heap block of cells, two bytes a cell (character, attribute). It is
// counted against the program's heap budget for as long as it lives.
class CellBlock {
 public:
  // Null when the heap budget cannot hold size bytes.
  static std::unique_ptr<CellBlock> Take(std::size_t size);
  ~CellBlock();
  CellBlock(const CellBlock&) = delete;
  CellBlock& operator=(const CellBlock&) = delete;

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }

 private:
  explicit CellBlock(std::size_t size) : bytes_(size) {}
  std::vector<std::uint8_t> bytes_;
};
using SavedBlock = std::unique_ptr<CellBlock>;  // null: nothing saved

// With allocate set a new block is taken first; when none can be had the
// out-of-memory notice is shown and block stays null.
void SaveRect(int left, int top, int right, int bottom, bool allocate, SavedBlock& block);
// Nothing happens with a null block.
void RestoreRect(int left, int top, int right, int bottom, bool release, SavedBlock& block);

struct ScreenSnapshot {
  SavedBlock block;
  std::uint16_t cursorWord = 0;   // row in the high byte, column in the low, 0-based
  std::uint8_t textAttr = 0x07;
  std::uint16_t cursorShape = 0;
};
void SaveScreen(ScreenSnapshot& snapshot);
// Copies back, frees the block and restores cursor and text attribute when
// the snapshot holds one; the block is null afterwards in every case.
void RestoreScreen(ScreenSnapshot& snapshot);

using RowBuffer = std::array<std::uint8_t, 160>;  // one row of 80 cells
void SaveRow(int row, RowBuffer& buffer);
void RestoreRow(int row, const RowBuffer& buffer);

// Start-up, before any window opens.
void InitScreen();
std::uint16_t VideoSegment();  // B000h in mode 7, B800h otherwise

// --- Waiting ---------------------------------------------------------------
// Every timed wait of the screen layer (animation steps, tones, notices)
// goes through Pause, which is the kit's Delay. Tests that would otherwise
// sleep for seconds may install a hook that sees each requested wait;
// nullptr puts the kit's Delay back.
using DelayHook = void (*)(int ms);
void Pause(int ms);
void SetDelayHookForTesting(DelayHook hook);

// The error tone: 220 Hz for 200 ms.
void ErrorTone();

}  // namespace velm::screen
