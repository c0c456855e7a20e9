/*
 * Checks the routines that write text, fill and recolour rectangles, compute attributes, shape the
 * cursor, and save and restore parts of the screen. Most tests call one routine and read back both
 * the cells it should change and a neighbour it must leave alone. Rows and columns count from 1 in
 * the calls but from 0 in the raw cells and cursor words. Saved blocks hold two bytes a cell and
 * draw on a limited heap budget, so a save can come back empty.
 */
#include "screen/screen_writing.h"

#include "screen_fixture.h"

namespace velm::testing {
namespace {

constexpr std::uint8_t H = 0x1E, N = 0x70;

class ScreenWriting : public ScreenTest {};

// Each case: text, then the expected characters and the attribute of each
// (h or n) from column 10 on.
struct MarkupCase {
  const char* text;
  const char* chars;
  const char* attrs;
};

TEST_F(ScreenWriting, MarkupTogglesHighlightAndTakesNoCell) {
  // An unclosed '~' highlights to the end of the text, a closing one at the very end has no
  // effect, and "~~" encloses nothing.
  const MarkupCase cases[] = {
      {" ~F1-~Help ", " F1-Help ", "nhhhnnnnn"},
      {"~L~eft", "Left", "hnnn"},
      {"~Start", "Start", "hhhhh"},
      {"End~", "End", "nnn"},
      {"a~~b", "ab", "nn"},
      {"plain", "plain", "nnnnn"},
  };
  for (const auto& c : cases) {
    kit::ClearScreen(0x07);
    screen::WriteMarked(3, 10, H, N, c.text);
    const std::string chars = c.chars;
    // One cell more than the text is read: if a '~' took up a cell, the text would run into it.
    EXPECT_EQ(Text(3, 10, static_cast<int>(chars.size()) + 1), chars + " ") << c.text;
    for (std::size_t i = 0; i < chars.size(); ++i) {
      EXPECT_EQ(Attr(3, 10 + static_cast<int>(i)), c.attrs[i] == 'h' ? H : N)
          << c.text << " at " << i;
    }
    EXPECT_EQ(Attr(3, 10 + static_cast<int>(chars.size())), 0x07) << c.text;
  }
}

TEST_F(ScreenWriting, WriteAtContinuesOnTheNextRowAndKeepsTheCursor) {
  screen::SetCursorPos(5, 5);
  const std::uint16_t cursor = kit::CursorWord();
  // Columns 78 to 80 take "abc"; the rest goes on at column 1 of row 3.
  screen::WriteAt(2, 78, 0x4F, "abcde");
  EXPECT_EQ(Text(2, 78, 3), "abc");
  EXPECT_EQ(Text(3, 1, 2), "de");
  EXPECT_EQ(Attr(3, 2), 0x4F);
  EXPECT_EQ(kit::CursorWord(), cursor);
  screen::WriteAt(4, 1, 0x4F, "");
  EXPECT_EQ(Attr(4, 1), 0x07);
}

// The string is written in pieces because a hex escape takes in all hex digits that follow:
// "\x01b" would be the single character 1Bh.
TEST_F(ScreenWriting, ThreeAttrSwitchesAndSwitchesBack) {
  // 1 switches to attr1, 2 to attr2, a repeat goes back to what was before.
  screen::WriteThreeAttr(1, 1, 0x07, 0x1F, 0x4E, "a\x01" "b\x02" "c\x02" "d\x01" "e\x03" "f");
  EXPECT_EQ(Text(1, 1, 7), "abcdef ");
  // Code 1 puts b in 1Fh, code 2 puts c in 4Eh, the second 2 returns d to 1Fh and the second 1
  // returns e to 07h. Code 3 takes no cell and changes nothing, so f stays in 07h.
  const std::uint8_t want[] = {0x07, 0x1F, 0x4E, 0x1F, 0x07, 0x07};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Attr(1, 1 + i), want[i]) << i;
}

TEST_F(ScreenWriting, RevealUnfoldsFromTheMiddle) {
  // Each wait sees one stage; the row is captured then.
  static std::vector<std::string> stages;
  stages.clear();
  screen::SetDelayHookForTesting([](int ms) {
    EXPECT_EQ(ms, 7);
    if (kit::GetCell(0, 6).ch != '.') {
      EXPECT_EQ(kit::GetCell(0, 6).attr, 0x1F);  // the last character stands in every stage
    }
    std::string row;
    for (int c = 0; c < 20; ++c) row += static_cast<char>(kit::GetCell(0, c).ch);
    stages.push_back(row);
    // The row is wiped after each stage, so the next capture shows only what that stage wrote
    // itself.
    for (int c = 0; c < 20; ++c) kit::PutCell(0, c, kit::Cell{'.', 0x07});
  });
  for (int c = 0; c < 20; ++c) kit::PutCell(0, c, kit::Cell{'.', 0x07});
  screen::RevealText(1, 5, 0x1F, 7, "ABCDE");
  // A stage of n characters joins the first n / 2 of the text to the last n - n / 2, centred on
  // the final place. For n = 3 that is "A" and "DE", starting at cell 4 + (5 - 3) / 2 = 5.
  const std::vector<std::string> want = {
      "......E.............", ".....AE.............", ".....ADE............",
      "....ABDE............", "....ABCDE...........",
  };
  EXPECT_EQ(stages, want);

  stages.clear();
  screen::RevealText(1, 5, 0x1F, 7, "");
  // An empty text still waits once, hence one stage of dots.
  EXPECT_EQ(stages, std::vector<std::string>{"...................."});
}

TEST_F(ScreenWriting, FillRectClipsAtTheRightEdgeAndHomesTheCursor) {
  screen::SetCursorPos(10, 10);
  screen::FillRect(2, 78, 3, 200, 0x2F, '#');
  EXPECT_EQ(Text(2, 77, 4), " ###");
  EXPECT_EQ(Text(3, 78, 3), "###");
  EXPECT_EQ(Ch(4, 1), ' ');  // nothing ran on into the next row
  EXPECT_EQ(kit::CursorWord(), 0x0000);

  const auto before = Cells();
  screen::SetCursorPos(10, 10);
  // The bottom row lies above the top row, so no cell changes, but the cursor is still homed.
  screen::FillRect(5, 1, 4, 80, 0x2F, '#');
  EXPECT_EQ(Cells(), before);
  EXPECT_EQ(kit::CursorWord(), 0x0000);
}

TEST_F(ScreenWriting, SetRectAttrKeepsCharacters) {
  screen::WriteAt(4, 79, 0x07, "xy");
  screen::SetRectAttr(4, 79, 5, 90, 0x5A);
  EXPECT_EQ(Text(4, 79, 2), "xy");
  EXPECT_EQ(Attr(4, 80), 0x5A);
  EXPECT_EQ(Attr(5, 80), 0x5A);
  EXPECT_EQ(Attr(6, 1), 0x07);
  EXPECT_EQ(screen::CellAttr(4, 79), 0x5A);
}

TEST_F(ScreenWriting, AttributeArithmetic) {
  EXPECT_EQ(screen::MakeAttr(15, 1), 0x1F);
  EXPECT_EQ(screen::MakeAttr(14, 12), 0x4E);  // blink bit never set
  // The two halves change places and the blink bit is cleared: 9Eh becomes E9h, then 69h.
  EXPECT_EQ(screen::ReverseAttr(0x9E), 0x69);
  EXPECT_EQ(screen::ReverseAttr(0x17), 0x71);
  // The last argument picks the part to recolour: 0 the foreground, 1 the background; 2 changes
  // nothing.
  EXPECT_EQ(screen::RecolourAttr(0, 0x07, 0), 0x07);  // black on black becomes 07h
  EXPECT_EQ(screen::RecolourAttr(15, 0x78, 0), 0x7F);
  EXPECT_EQ(screen::RecolourAttr(0, 0xF8, 0), 0xF0);
  EXPECT_EQ(screen::RecolourAttr(2, 0x8E, 1), 0xAE);  // blink kept
  EXPECT_EQ(screen::RecolourAttr(2, 0x0E, 1), 0x2E);
  EXPECT_EQ(screen::RecolourAttr(0, 0x00, 1), 0x07);
  EXPECT_EQ(screen::RecolourAttr(9, 0x35, 2), 0x35);
  // The second attribute is kept if its background differs from the first one's. Here both have
  // background 3, so a replacement is returned.
  EXPECT_EQ(screen::ContrastAttr(0x3F, 0x30), 0x2F);
  EXPECT_EQ(screen::ContrastAttr(0x3F, 0x70), 0x70);
  const std::uint8_t table[16] = {0x70, 0x70, 0x70, 0x2F, 0x70, 0x3F, 0x7E, 0x3F,
                                  0xF0, 0xF0, 0xF0, 0xAF, 0xF0, 0xC0, 0xF0, 0x8F};
  for (int n = 0; n < 16; ++n) {
    // Both attributes share the background n, so each step takes a replacement from the table.
    const auto a = static_cast<std::uint8_t>(n << 4);
    EXPECT_EQ(screen::ContrastAttr(a, static_cast<std::uint8_t>(a | 0x0C)), table[n]) << n;
  }
  EXPECT_EQ(screen::RepeatChar(3, 'x'), "xxx");
  EXPECT_EQ(screen::RepeatChar(257, 'x'), "x");  // a byte count
  // Half of 25 rows is cut down to 12.
  EXPECT_EQ(screen::HalfRows(), 12);
  EXPECT_EQ(screen::HalfCols(), 40);
  EXPECT_EQ(screen::ScreenBytes(), 4000);
}

TEST_F(ScreenWriting, CursorShapes) {
  screen::HideCursor();
  EXPECT_EQ(kit::CursorShape(), 0x2000);
  screen::ShowCursor();
  EXPECT_EQ(kit::CursorShape(), kit::NormalCursorShape());
  screen::SetCursorShape(0x0405);
  EXPECT_EQ(screen::SaveCursorShapeAndHide(), 0x0405);
  EXPECT_EQ(screen::GetCursorShape(), 0x2000);
  screen::SetCursorPos(25, 80);
  EXPECT_EQ(kit::CursorWord(), 0x184F);
}

TEST_F(ScreenWriting, SaveAndRestoreRectangle) {
  Paint();
  const auto painted = Cells();
  screen::SavedBlock block;
  // The rectangle routines for saving take the column before the row, unlike FillRect below.
  // Columns 70 to 80 and rows 20 to 25 make 11 * 6 cells.
  screen::SaveRect(70, 20, 80, 25, true, block);
  ASSERT_TRUE(block);
  EXPECT_EQ(block->size(), 11u * 6 * 2);
  screen::FillRect(1, 1, 25, 80, 0x07, ' ');
  // The flag decides whether the block is released after drawing: false keeps it for the second
  // restore, true empties it.
  screen::RestoreRect(70, 20, 80, 25, false, block);
  EXPECT_TRUE(block);
  for (int r = 20; r <= 25; ++r) {
    for (int c = 70; c <= 80; ++c) {
      const std::size_t i = static_cast<std::size_t>((r - 1) * 80 + c - 1) * 2;
      EXPECT_EQ(Ch(r, c), static_cast<char>(painted[i]));
      EXPECT_EQ(Attr(r, c), painted[i + 1]);
    }
  }
  EXPECT_EQ(Ch(19, 70), ' ');
  screen::RestoreRect(70, 20, 80, 25, true, block);
  EXPECT_FALSE(block);
  const auto now = Cells();
  screen::RestoreRect(70, 20, 80, 25, true, block);  // null block: nothing
  EXPECT_EQ(Cells(), now);
}

TEST_F(ScreenWriting, SaveRectWithoutMemoryShowsTheNoticeAndGoesOn) {
  RecordDelays();
  // A full screen needs 4000 bytes, so a budget of 100 makes the save fail.
  platform::SetHeapBudgetForTesting(100);
  kit::SetTextAttr(0x4F);
  screen::SavedBlock block;
  screen::SaveRect(1, 1, 80, 25, true, block);
  EXPECT_FALSE(block);
  EXPECT_EQ(Text(25, 1, 19), " Out Of Memory !!  ");
  EXPECT_EQ(Attr(25, 1), 0x4F);
  EXPECT_EQ(RecordedDelays(), (std::vector<int>{200, 5000}));

  // A small block still fits, and the budget gets it back when freed.
  screen::SaveRect(1, 1, 5, 1, true, block);
  ASSERT_TRUE(block);
  const std::size_t free = platform::LargestFreeBlock();
  block.reset();
  // The first figure was taken while the block was held; its 5 cells of 2 bytes come back on
  // release.
  EXPECT_EQ(platform::LargestFreeBlock(), free + 10);
}

TEST_F(ScreenWriting, SaveAndRestoreScreen) {
  Paint();
  const auto painted = Cells();
  screen::SetCursorPos(7, 9);
  screen::SetCursorShape(0x0102);
  kit::SetTextAttr(0x3B);
  screen::ScreenSnapshot snap;
  screen::SaveScreen(snap);
  ASSERT_TRUE(snap.block);
  EXPECT_EQ(snap.block->size(), 4000u);
  // Cells, cursor place, cursor shape and text attribute are all changed here, so that any of them
  // left unrestored shows below.
  kit::ClearScreen(0x07);
  screen::SetCursorPos(1, 1);
  screen::HideCursor();
  kit::SetTextAttr(0x07);
  screen::RestoreScreen(snap);
  EXPECT_FALSE(snap.block);
  EXPECT_EQ(Cells(), painted);
  // Row 7 and column 9 counted from 0, a byte each.
  EXPECT_EQ(kit::CursorWord(), 0x0608);
  EXPECT_EQ(kit::CursorShape(), 0x0102);
  EXPECT_EQ(kit::TextAttr(), 0x3B);

  // With nothing saved, restoring changes nothing.
  kit::SetTextAttr(0x07);
  screen::RestoreScreen(snap);
  EXPECT_EQ(kit::TextAttr(), 0x07);
  EXPECT_FALSE(snap.block);
}

TEST_F(ScreenWriting, SaveAndRestoreRow) {
  Paint();
  const std::string row3 = Text(3, 1, 80);
  screen::RowBuffer buffer{};
  screen::SaveRow(3, buffer);
  // The row is blanked in between, so its text can only come back from the buffer.
  screen::WriteAt(3, 1, 0x07, std::string(80, ' '));
  screen::RestoreRow(3, buffer);
  EXPECT_EQ(Text(3, 1, 80), row3);
}

}  // namespace
}  // namespace velm::testing
