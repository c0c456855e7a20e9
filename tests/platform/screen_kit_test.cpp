#include "platform/screen_kit.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/virtual_screen.h"

namespace kit = velm::platform::kit;
using kit::Cell;
using kit::VirtualScreen;

namespace {

// The kit's state is global, so it is reset on both sides of a test: no test inherits a screen,
// region or key, or leaves one behind.
class KitTest : public ::testing::Test {
 protected:
  void SetUp() override { kit::ResetForTesting(); }
  void TearDown() override { kit::ResetForTesting(); }
};

// Takes a row and column counted from 0 and collects characters only, so colours need a check of
// their own.
std::string RowText(int row0, int col0, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += static_cast<char>(kit::GetCell(row0, col0 + i).ch);
  return s;
}

}  // namespace

TEST(VirtualScreenTest, TracksOnlyRowsWhoseCellsReallyChange) {
  VirtualScreen s;
  EXPECT_TRUE(s.Changed());  // a new screen has never been shown
  s.ClearChanges();
  EXPECT_FALSE(s.Changed());

  // Positions are linear, row * 80 + column. Writing the values already there must not mark a row,
  // or unchanged rows would count as changed.
  s.Put(3 * 80 + 5, Cell{' ', 0x07});  // same as what is there
  s.SetAttrRun(0, 80, 0x07);
  EXPECT_FALSE(s.Changed());

  // Position 3 * 80 + 79 = 319 ends row 3, so "b" goes to 320, the start of row 4, and exactly two
  // rows are marked.
  s.WriteRun(3 * 80 + 79, 0x1E, "ab");  // last cell of row 3, first of row 4
  EXPECT_TRUE(s.Changed());
  for (int r = 0; r < s.Rows(); ++r) EXPECT_EQ(s.RowChanged(r), r == 3 || r == 4) << r;

  s.ClearChanges();
  // Cursor position, cursor shape and blink count as changes of the screen but not of a row.
  s.SetCursor(10, 10);
  EXPECT_TRUE(s.Changed());
  EXPECT_FALSE(s.RowChanged(10));
  s.ClearChanges();
  s.SetCursorShape(0x2000);
  EXPECT_TRUE(s.Changed());
  s.ClearChanges();
  s.SetBlink(false);
  EXPECT_TRUE(s.Changed());
}

TEST_F(KitTest, WritesContinueOnTheNextRowAndStopAtTheEnd) {
  // Column 79 is index 78, which leaves room for two characters before the text goes on in the
  // next row.
  kit::WriteString(1, 79, 0x1F, "abcd");
  EXPECT_EQ(RowText(0, 78, 2), "ab");
  EXPECT_EQ(RowText(1, 0, 2), "cd");
  EXPECT_EQ(kit::GetCell(1, 0).attr, 0x1F);

  kit::WriteString(25, 79, 0x2F, "xyz");  // "z" would be past the end
  EXPECT_EQ(RowText(24, 78, 2), "xy");
  EXPECT_EQ(kit::GetCell(25, 0).ch, ' ');  // outside: a blank, nothing stored
  kit::PutCell(-1, 0, Cell{'q', 0x4F});
  kit::PutCell(25, 0, Cell{'q', 0x4F});
  EXPECT_EQ(kit::GetCell(0, 0).ch, ' ');

  // The run covers the last two cells of the first row and the first of the second. Characters
  // stay, and the fourth cell keeps 1Fh.
  kit::SetAttrRun(1, 79, 3, 0x70);
  EXPECT_EQ(kit::GetCell(0, 78).ch, 'a');
  EXPECT_EQ(kit::GetCell(0, 78).attr, 0x70);
  EXPECT_EQ(kit::GetCell(1, 0).attr, 0x70);
  EXPECT_EQ(kit::GetCell(1, 1).attr, 0x1F);
}

// A cell takes two bytes in the buffer, so three cells need six. Clearing the screen in between
// proves that the text written back comes from the buffer.
TEST_F(KitTest, CellCopiesRoundTripCharacterThenAttribute) {
  kit::WriteString(5, 10, 0x4E, "Hi!");
  std::uint8_t buf[6] = {};
  kit::ReadCells(4, 9, 3, buf);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 6), "H\x4Ei\x4E!\x4E");
  kit::ClearScreen(0x17);
  EXPECT_EQ(kit::GetCell(4, 9).attr, 0x17);
  kit::WriteCells(20, 78, 3, buf);  // wraps onto row 21
  EXPECT_EQ(RowText(20, 78, 2) + RowText(21, 0, 1), "Hi!");
  EXPECT_EQ(kit::GetCell(21, 0).attr, 0x4E);
}

TEST_F(KitTest, RegionCursorIsRelativeAndCursorWordAbsolute) {
  kit::SetRegion(11, 6, 40, 12);
  int x1, y1, x2, y2;
  kit::GetRegion(x1, y1, x2, y2);
  EXPECT_EQ((std::array{x1, y1, x2, y2}), (std::array{11, 6, 40, 12}));
  EXPECT_EQ(kit::WhereX(), 1);  // a new region homes the cursor
  EXPECT_EQ(kit::WhereY(), 1);
  kit::GotoXY(3, 2);
  // Column 3 in a region starting at 11 is screen column 13, and row 2 from 6 is row 7. Counted
  // from 0 that is 12 and 6, with the row in the high byte: 060Ch.
  EXPECT_EQ(kit::CursorWord(), 0x060C);
  kit::GotoXY(31, 1);  // one past the region's right edge: ignored
  EXPECT_EQ(kit::WhereX(), 3);
  // The way back: 0A14h is row 10, column 20 from 0, or 11 and 21 from 1, which makes 6 and 11
  // within the region.
  kit::SetCursorWord(0x0A14);
  EXPECT_EQ(kit::WhereX(), 11);
  EXPECT_EQ(kit::WhereY(), 6);

  kit::SetRegion(50, 1, 40, 25);  // inverted: ignored
  kit::SetRegion(1, 1, 81, 25);   // wider than the screen: ignored
  kit::GetRegion(x1, y1, x2, y2);
  EXPECT_EQ((std::array{x1, y1, x2, y2}), (std::array{11, 6, 40, 12}));
}

TEST_F(KitTest, TextOutputActsOnControlsWrapsAndScrollsTheRegion) {
  kit::SetRegion(1, 1, 80, 25);
  kit::WriteString(25, 1, 0x07, "bottom");
  kit::SetRegion(11, 21, 20, 23);  // 10 x 3
  // WriteString takes screen coordinates even while a region is set, so this is the region's first
  // row.
  kit::WriteString(21, 11, 0x07, "top line");
  kit::SetTextAttr(0x1E);
  kit::GotoXY(1, 3);
  kit::WriteTextOutput("\aTooManyWindows!\r\n");
  // "TooManyWin" fills the last row and wraps: the region scrolls once; the
  // rest "dows!" lands on the new last row, then CR LF scrolls again.
  EXPECT_EQ(RowText(20, 10, 10), "TooManyWin");
  // Two scrolls have moved the text up from the last row and pushed "top line" out of the region.
  EXPECT_EQ(RowText(21, 10, 10), "dows!     ");
  EXPECT_EQ(RowText(22, 10, 10), "          ");
  EXPECT_EQ(kit::GetCell(22, 10).attr, 0x1E);  // blank rows come in the text attribute
  EXPECT_EQ(RowText(24, 0, 6), "bottom");      // outside the region: untouched
  EXPECT_EQ(kit::WhereX(), 1);
  EXPECT_EQ(kit::WhereY(), 3);
}

// The variable is changed between calls without a reset, so the answers have to follow its current
// value. It belongs to the process and outlives the fixture's reset, hence the removal at the end.
TEST_F(KitTest, ShapesAndDisplayFollowNoColor) {
  ::unsetenv("NO_COLOR");
  EXPECT_EQ(kit::DisplayType(), kit::Display::Color);
  EXPECT_EQ(kit::VideoMode(), 3);
  EXPECT_EQ(kit::NormalCursorShape(), 0x0607);
  EXPECT_EQ(kit::CursorShape(), 0x0607);
  ::setenv("NO_COLOR", "", 1);  // set but empty does not count
  EXPECT_EQ(kit::DisplayType(), kit::Display::Color);
  ::setenv("NO_COLOR", "1", 1);
  EXPECT_EQ(kit::DisplayType(), kit::Display::Monochrome);
  EXPECT_EQ(kit::VideoMode(), 7);
  EXPECT_EQ(kit::NormalCursorShape(), 0x0B0C);
  ::unsetenv("NO_COLOR");
}

// Switching discards the contents and stretches the region to the new height; row 50 can be
// written only in between.
TEST_F(KitTest, LineModeResizesAndClears) {
  kit::WriteString(1, 1, 0x1F, "x");
  ASSERT_TRUE(kit::SetLineMode(true));
  EXPECT_TRUE(kit::InLineMode());
  EXPECT_EQ(kit::ScreenRows(), 50);
  EXPECT_EQ(kit::GetCell(0, 0).ch, ' ');
  kit::WriteString(50, 80, 0x1F, "z");
  EXPECT_EQ(kit::GetCell(49, 79).ch, 'z');
  int x1, y1, x2, y2;
  kit::GetRegion(x1, y1, x2, y2);
  EXPECT_EQ(y2, 50);
  ASSERT_TRUE(kit::SetLineMode(false));
  EXPECT_EQ(kit::ScreenRows(), 25);
  EXPECT_FALSE(kit::InLineMode());
}

// A screen sized to its terminal: rows are as wide as asked, the region is
// the whole of it, and a size a cursor word cannot reach is refused.
TEST_F(KitTest, ScreenSizeSetsTheWidthOfEveryRow) {
  ASSERT_TRUE(kit::SetScreenSize(40, 120));
  EXPECT_EQ(kit::ScreenRows(), 40);
  EXPECT_EQ(kit::ScreenCols(), 120);
  kit::WriteString(1, 119, 0x1F, "abc");
  EXPECT_EQ(RowText(0, 118, 2), "ab");
  EXPECT_EQ(RowText(1, 0, 1), "c");
  kit::WriteString(40, 120, 0x1F, "zq");  // "q" would be past the end
  EXPECT_EQ(kit::GetCell(39, 119).ch, 'z');
  std::uint8_t cells[4] = {'x', 0x70, 'y', 0x70};
  kit::WriteCells(2, 119, 2, cells);
  EXPECT_EQ(kit::GetCell(2, 119).ch, 'x');
  EXPECT_EQ(kit::GetCell(3, 0).ch, 'y');
  int x1, y1, x2, y2;
  kit::GetRegion(x1, y1, x2, y2);
  EXPECT_EQ(x2, 120);
  EXPECT_EQ(y2, 40);
  // The line mode keeps the width.
  ASSERT_TRUE(kit::SetLineMode(false));
  EXPECT_EQ(kit::ScreenRows(), 25);
  EXPECT_EQ(kit::ScreenCols(), 120);

  for (auto [rows, cols] : {std::pair{0, 80}, {25, 0}, {256, 80}, {25, 256}}) {
    EXPECT_FALSE(kit::SetScreenSize(rows, cols)) << rows << " x " << cols;
    EXPECT_EQ(kit::ScreenCols(), 120);
  }
  ASSERT_TRUE(kit::SetScreenSize(20, 60));  // smaller than 80 x 25 too
  EXPECT_EQ(kit::ScreenCols(), 60);
  kit::ResetForTesting();
  EXPECT_EQ(kit::ScreenCols(), 80);
}

TEST_F(KitTest, KeyBufferPeeksTakesAndAnswersEscWhenEmpty) {
  EXPECT_FALSE(kit::KeyPressed());
  EXPECT_EQ(kit::PeekKey(), 0);
  kit::PushKey(0x1E61);
  kit::PushKey(0x4800);
  EXPECT_TRUE(kit::KeyPressed());
  EXPECT_EQ(kit::PeekKey(), 0x1E61);
  EXPECT_EQ(kit::PeekKey(), 0x1E61);
  kit::FlushTypeAhead();  // pushed keys are not type-ahead
  EXPECT_EQ(kit::ReadKeyWord(), 0x1E61);
  EXPECT_EQ(kit::ReadKeyWord(), 0x4800);
  EXPECT_EQ(kit::ReadKeyWord(), 0x011B);  // nothing more will come: never hang
  EXPECT_FALSE(kit::KeyPressed());
}

TEST(KitTicksTest, CountFromLocalMidnightAtTheBiosRate) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  long secs = local.tm_hour * 3600L + local.tm_min * 60L + local.tm_sec;
  // The rate is 1675 / 92, about 18.2 ticks a second. One hour gives 3600 * 1675 / 92 = 65543;
  // multiplying first keeps the fraction of the rate.
  long expected = secs * 1675 / 92;
  std::int32_t ticks = kit::Ticks();
  EXPECT_GE(ticks, 0);
  EXPECT_LT(ticks, 1573040);
  // The clock is read before Ticks, so near midnight the two could belong to different days. The
  // 40 ticks allow about two seconds between the readings.
  if (secs > 2 && secs < 86398) {  // not across midnight
    EXPECT_NEAR(ticks, expected, 40);
  }
}
