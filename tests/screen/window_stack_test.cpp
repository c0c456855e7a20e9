/*
 * Checks the window stack by reading back cells, colours, cursor and text region from the headless
 * screen. A typical test paints the screen, keeps a copy from Cells, opens windows, probes single
 * cells, closes them and compares with the copy. The screen functions and Ch, Attr and Text count
 * rows and columns from 1, while direct kit::GetCell calls count from 0, so the hooks below look
 * one lower. Waits and key reading pass through hooks, and a test that wants to see an animation's
 * waits has to switch animation on. Windows still open at the end of a test are left to the
 * fixture's reset.
 */
#include "screen/window_stack.h"

#include "screen_fixture.h"

namespace velm::testing {
namespace {

class WindowStackTest : public ScreenTest {
 protected:
  static void Region(int& x1, int& y1, int& x2, int& y2) { kit::GetRegion(x1, y1, x2, y2); }
  // Joins the text region as left, top, right, bottom, so columns come first; the whole screen
  // reads "1,1,80,25".
  static std::string RegionText() {
    int x1, y1, x2, y2;
    Region(x1, y1, x2, y2);
    return std::to_string(x1) + "," + std::to_string(y1) + "," + std::to_string(x2) + "," +
           std::to_string(y2);
  }
  // Records are used from slot 1, so the count is itself the index of the top window. The
  // reference points into the live stack: take it after opening the window and read it before
  // closing.
  static const screen::WindowRecord& Top() {
    return screen::Windows().records[static_cast<std::size_t>(screen::Windows().count)];
  }
};

// Each style is drawn in the same 4 by 6 box at row 3, column 4, which spans rows 3 to 6 and
// columns 4 to 9.
TEST_F(WindowStackTest, FramesOfEveryStyle) {
  struct Case {
    int style;
    const char* chars;  // tl bl tr br top bottom left right
  };
  const Case cases[] = {
      {1, "        "},
      {2, "\xDA\xC0\xBF\xD9\xC4\xC4\xB3\xB3"},
      {3, "\xDA\xC0\xBF\xD9\xC4\xC4\xB3\xB3"},
      {11, "\xDA\xC0\xBF\xD9\xC4\xC4\xB3\xB3"},
      {12, "\xDA\xC0\xBF\xD9\xC4\xC4\xB3\xB3"},
      {4, "\xC9\xC8\xBB\xBC\xCD\xCD\xBA\xBA"},
      {5, "\xD5\xD4\xB8\xBE\xCD\xCD\xB3\xB3"},
      {6, "\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB"},
      {8, "\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0"},
      {9, "\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1"},
      {10, "\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2"},
  };
  for (const auto& c : cases) {
    // Repainting for each style keeps a frame left by the previous one from satisfying the checks.
    Paint();
    screen::DrawBox(3, 4, 4, 6, 0x17, 0x1F, c.style);
    // Built in the order of Case::chars: the four corners, then one sample each from the top,
    // bottom, left and right edges.
    const std::string got = {Ch(3, 4), Ch(6, 4), Ch(3, 9), Ch(6, 9),
                             Ch(3, 5), Ch(6, 8), Ch(4, 4), Ch(5, 9)};
    EXPECT_EQ(got, c.chars) << "style " << c.style;
    EXPECT_EQ(Text(3, 5, 4), std::string(4, c.chars[4])) << c.style;
    EXPECT_EQ(Attr(3, 4), 0x1F) << c.style;
    EXPECT_EQ(Attr(6, 9), 0x1F) << c.style;
    EXPECT_EQ(Text(4, 5, 4) + Text(5, 5, 4), std::string(8, ' ')) << c.style;
    EXPECT_EQ(Attr(5, 8), 0x17) << c.style;
    // Paint left 'X' here, since (2 * 7 + 9) % 26 is 23, so a blank would mean that the fill ran
    // over the right edge.
    EXPECT_NE(Ch(3, 10), ' ') << "drawn past the box, style " << c.style;
  }

  Paint();
  screen::DrawBox(3, 4, 4, 6, 0x17, 0x1F, 0);  // no frame: all filled
  EXPECT_EQ(Text(3, 4, 6) + Text(6, 4, 6), std::string(12, ' '));
  EXPECT_EQ(Attr(3, 4), 0x17);

  Paint();
  const auto before = Cells();
  // A box one row high or one column wide has no room for a frame with two opposite edges, and
  // drawing it must leave every cell alone.
  screen::DrawBox(3, 4, 1, 6, 0x17, 0x1F, 3);
  screen::DrawBox(3, 4, 6, 1, 0x17, 0x1F, 3);
  EXPECT_EQ(Cells(), before);
}

// The covered area is what has to be saved under a window, so it must include the shadow and, for
// style 11, the outer panel. An area that is too small would leave traces after closing.
TEST_F(WindowStackTest, CoveredAreaTakesShadowAndPanelIntoAccount) {
  struct Case {
    screen::WindowRecord record;
    screen::ScreenRect area;
  };
  auto rec = [](int top, int left, int height, int width, int style, int shadow, int outer) {
    screen::WindowRecord r;
    r.top = static_cast<std::uint8_t>(top);
    r.left = static_cast<std::uint8_t>(left);
    r.height = static_cast<std::uint8_t>(height);
    r.width = static_cast<std::uint8_t>(width);
    r.style = static_cast<std::uint8_t>(style);
    r.shadow = static_cast<std::uint8_t>(shadow);
    r.outerHeight = static_cast<std::uint8_t>(outer);
    return r;
  };
  // Fields are top, left, height, width, style, shadow and outer height. The first window ends on
  // row 5 + 4 - 1 = 8 and column 10 + 20 - 1 = 29. Shadow 12 adds one row and two columns on the
  // right, giving 9 and 31; shadow 13 takes its two columns on the left, giving 8. Style 11 adds
  // one row above and two columns on each side: top 5 becomes 4, the bottom is 4 + 14 - 1 = 17
  // plus the shadow row, and the right edge is 49 + 2 + 2 = 53. Results are held within 25 by 80.
  const Case cases[] = {
      {rec(5, 10, 4, 20, 3, 11, 4), {5, 10, 8, 29}},
      {rec(5, 10, 4, 20, 3, 12, 4), {5, 10, 9, 31}},
      {rec(5, 10, 4, 20, 3, 13, 4), {5, 8, 9, 29}},
      {rec(5, 2, 4, 20, 3, 13, 4), {5, 1, 9, 22}},
      {rec(2, 3, 23, 76, 11, 11, 25), {1, 1, 25, 80}},
      {rec(5, 10, 10, 40, 11, 12, 14), {4, 8, 18, 53}},
      {rec(5, 10, 10, 40, 11, 13, 14), {4, 6, 18, 51}},
      {rec(20, 70, 10, 20, 3, 12, 10), {20, 70, 25, 80}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(screen::CoveredArea(c.record), c.area)
        << int(c.record.top) << "," << int(c.record.left) << " style " << int(c.record.style)
        << " shadow " << int(c.record.shadow);
  }
}

// The window fills rows 5 to 8 and columns 10 to 29. Its shadow starts one row down and two
// columns in, so it covers columns 30 and 31 on rows 6 to 8, and columns 12 to 31 on row 9.
TEST_F(WindowStackTest, RightHandShadowShadesOnlyAttributes) {
  kit::ClearScreen(0x1F);
  // A letter placed where the shadow will fall shows that shading changes the colour and keeps the
  // character.
  screen::WriteAt(7, 30, 0x1F, "s");
  screen::OpenWindow(5, 10, 4, 20, 0x1F, 0x1F, 3, screen::kShadowRight, screen::kEffectNone);
  for (int row = 6; row <= 8; ++row) {
    EXPECT_EQ(Attr(row, 30), screen::kShadowAttr) << row;
    EXPECT_EQ(Attr(row, 31), screen::kShadowAttr) << row;
    EXPECT_NE(Attr(row, 32), screen::kShadowAttr) << row;
  }
  for (int col = 12; col <= 31; ++col) EXPECT_EQ(Attr(9, col), screen::kShadowAttr) << col;
  EXPECT_NE(Attr(9, 11), screen::kShadowAttr);
  EXPECT_NE(Attr(5, 30), screen::kShadowAttr);
  EXPECT_EQ(Ch(7, 30), 's');
}

// On the left the side shadow takes columns 8 and 9, and the bottom run goes from 8 to 28, one
// cell longer than the 20 of the right-hand shadow. Clearing the screen between the cases wipes
// cells but closes no window, so the stack grows to three.
TEST_F(WindowStackTest, LeftHandShadowAndNarrowShadowsAtTheEdges) {
  screen::OpenWindow(5, 10, 4, 20, 0x1F, 0x1F, 3, screen::kShadowLeft, screen::kEffectNone);
  for (int row = 6; row <= 8; ++row) {
    EXPECT_EQ(Attr(row, 8), screen::kShadowAttr) << row;
    EXPECT_EQ(Attr(row, 9), screen::kShadowAttr) << row;
    EXPECT_NE(Attr(row, 7), screen::kShadowAttr) << row;
  }
  for (int col = 8; col <= 28; ++col) EXPECT_EQ(Attr(9, col), screen::kShadowAttr) << col;
  EXPECT_NE(Attr(9, 29), screen::kShadowAttr);

  // Right edge at ScreenCols - 2: one shadow column.
  kit::ClearScreen(0x07);
  // The window ends on column 59 + 20 - 1 = 78. Column 79 is shaded and column 80 keeps its
  // colour, although there would be room for it.
  screen::OpenWindow(5, 59, 4, 20, 0x1F, 0x1F, 3, screen::kShadowRight, screen::kEffectNone);
  EXPECT_EQ(Attr(6, 79), screen::kShadowAttr);
  EXPECT_EQ(Attr(6, 80), 0x07);
  EXPECT_EQ(Attr(9, 79), screen::kShadowAttr);

  // Left edge at column 3: one shadow column.
  kit::ClearScreen(0x07);
  screen::OpenWindow(12, 3, 4, 20, 0x1F, 0x1F, 3, screen::kShadowLeft, screen::kEffectNone);
  EXPECT_EQ(Attr(13, 2), screen::kShadowAttr);
  EXPECT_EQ(Attr(13, 1), 0x07);
}

// The first window's side shadow lies on columns 30 and 31, rows 11 to 13. The second window ends
// on row 10 with its left edge at column 30, so the probed cell is row 12, column 30, inside that
// shadow.
TEST_F(WindowStackTest, ShadowOverAShadowUsesTheOtherGrey) {
  // The cell two rows below the new window's bottom, in its left column,
  // already has the shadow attribute.
  kit::ClearScreen(0x1F);
  screen::OpenWindow(10, 10, 4, 20, 0x1F, 0x1F, 3, screen::kShadowRight, screen::kEffectNone);
  ASSERT_EQ(Attr(13, 30), screen::kShadowAttr);
  screen::OpenWindow(6, 30, 5, 10, 0x2F, 0x2F, 3, screen::kShadowRight, screen::kEffectNone);
  // The whole new shadow changes to 07h, both the side strip and the bottom row, even where it
  // falls on plain background.
  EXPECT_EQ(Attr(7, 40), 0x07);
  EXPECT_EQ(Attr(11, 35), 0x07);
}

// Runs a full open and close with animation and checks all the state that a window borrows: cells,
// text region, cursor and the saved block.
TEST_F(WindowStackTest, ExplodeAndImplodeLeaveTheScreenAsItWas) {
  Paint();
  const auto before = Cells();
  kit::GotoXY(17, 9);
  const std::uint16_t cursor = kit::CursorWord();
  const std::string region = RegionText();

  // Static so that a lambda without captures can reach it. The separate assignment is needed
  // because a static is initialised once, while the test body can run again in the same process.
  static bool firstFrameSeen;
  firstFrameSeen = false;
  RecordedDelays().clear();
  screen::SetAnimationShownForTesting(true);
  // The hook runs during the wait, while the frame just drawn is still on the screen. The empty
  // list marks the first wait, so the look at the cells has to come before RecordDelay adds to it.
  screen::SetDelayHookForTesting([](int ms) {
    if (RecordedDelays().empty()) {
      // The first frame: the centre box of 2 rows and 8 columns.
      firstFrameSeen = kit::GetCell(7, 20).ch == 0xC9 && kit::GetCell(8, 27).ch == 0xBC;
    }
    RecordDelay(ms);
  });
  screen::OpenWindow(5, 10, 8, 30, 0x1F, 0x1E, 4, screen::kShadowRight, screen::kEffectExplode);
  EXPECT_TRUE(firstFrameSeen);
  // Opening waits four times for 10 ms, while closing the same window below waits three times.
  EXPECT_EQ(RecordedDelays(), std::vector<int>(4, 10));
  EXPECT_EQ(Ch(5, 10), '\xC9');
  EXPECT_EQ(Ch(12, 39), '\xBC');
  EXPECT_EQ(Attr(5, 10), 0x1E);
  EXPECT_EQ(Attr(6, 11), 0x1F);
  // The text region is the inside of the frame: columns 10 to 39 and rows 5 to 12, less one on
  // each side.
  EXPECT_EQ(RegionText(), "11,6,38,11");
  // The cursor word holds a row and column of the whole screen, counted from 0, so zero is the
  // screen's top left cell and not the window's.
  EXPECT_EQ(kit::CursorWord(), 0x0000);
  EXPECT_TRUE(screen::Windows().blocks[1]);

  RecordedDelays().clear();
  screen::CloseWindow();
  EXPECT_EQ(RecordedDelays(), std::vector<int>(3, 10));
  EXPECT_EQ(Cells(), before);
  EXPECT_EQ(RegionText(), region);
  EXPECT_EQ(kit::CursorWord(), cursor);
  EXPECT_EQ(screen::Windows().count, 0);
  // Closing must also give up the saved block; otherwise its memory would stay taken after the
  // slot is free.
  EXPECT_FALSE(screen::Windows().blocks[1]);
}

// The same window is opened with and without animation, and the finished screens must match cell
// by cell. Animation may change timing but not the result.
TEST_F(WindowStackTest, WithNoTerminalWindowsOpenAndCloseAtOnceToTheSameScreens) {
  Paint();
  const auto before = Cells();
  screen::SetAnimationShownForTesting(true);
  RecordDelays();
  screen::OpenWindow(5, 10, 8, 30, 0x1F, 0x1E, 4, screen::kShadowRight, screen::kEffectExplode);
  const auto animated = Cells();
  screen::CloseWindow();
  // Stops here if the first run did not animate, as comparing two unanimated runs would prove
  // nothing.
  ASSERT_FALSE(RecordedDelays().empty());

  screen::SetAnimationShownForTesting(false);
  // Also empties the list, so the final check covers just the steps made with animation off.
  RecordDelays();
  screen::OpenWindow(5, 10, 8, 30, 0x1F, 0x1E, 4, screen::kShadowRight, screen::kEffectExplode);
  EXPECT_EQ(Cells(), animated);
  screen::CloseWindow();
  EXPECT_EQ(Cells(), before);
  // Nor is a status box's text revealed step by step.
  screen::ShowStatus(0x78, 0x78, 0x7E, " .. Finding VELM path ");
  EXPECT_EQ(Text(11, 31, 22), " .. Finding VELM path ");
  EXPECT_TRUE(RecordedDelays().empty());
}

// Asks for a 25 by 80 panel at the corner. The outer panel takes the full size, and the inner box
// gives up one row and two columns on each side: 25 - 2 = 23 rows and 80 - 4 = 76 columns, from
// row 2 and column 3.
TEST_F(WindowStackTest, WholeScreenPanel) {
  Paint();
  const auto before = Cells();
  // No terminal here: the panel opens at once, without its 12 steps.
  screen::OpenPanelWindow(1, 1, 25, 80, 25, 0x78, screen::kNoShadow, screen::kEffectExplode);
  const screen::WindowRecord& r = Top();
  EXPECT_EQ(r.top, 2);
  EXPECT_EQ(r.left, 3);
  EXPECT_EQ(r.height, 23);
  EXPECT_EQ(r.width, 76);
  EXPECT_EQ(r.outerHeight, 25);
  EXPECT_EQ(r.style, screen::kStylePanel);
  // One cell inside the inner box, which spans columns 3 to 78 and rows 2 to 24.
  EXPECT_EQ(RegionText(), "4,3,77,23");
  // Outer raised panel over the whole screen.
  EXPECT_EQ(Ch(1, 1), '\xDA');
  EXPECT_EQ(Ch(25, 80), '\xD9');
  // A raised edge is bright (7Fh) at the top and left and dark (70h) at the bottom and right.
  // Corners follow the side edges, so the top right one is dark and the bottom left one bright.
  EXPECT_EQ(Attr(1, 1), 0x7F);
  EXPECT_EQ(Attr(1, 79), 0x7F);
  EXPECT_EQ(Attr(1, 80), 0x70);
  EXPECT_EQ(Attr(25, 1), 0x7F);
  EXPECT_EQ(Attr(25, 2), 0x70);
  // Inner sunken box, rows 2 to 24, columns 3 to 78.
  EXPECT_EQ(Ch(2, 3), '\xDA');
  EXPECT_EQ(Ch(24, 78), '\xD9');
  EXPECT_EQ(Ch(2, 78), '\xBF');
  EXPECT_EQ(Ch(24, 3), '\xC0');
  // Sunken swaps the two shades: dark on the left and top, bright on the right and bottom, with
  // corners again following the sides.
  EXPECT_EQ(Attr(2, 3), 0x70);
  EXPECT_EQ(Attr(24, 3), 0x70);
  EXPECT_EQ(Attr(24, 4), 0x7F);
  EXPECT_EQ(Attr(2, 78), 0x7F);
  EXPECT_EQ(Text(3, 4, 74), std::string(74, ' '));
  EXPECT_EQ(Attr(12, 40), 0x78);

  // The caption's line counts from 1 at the outer panel's top edge, here row 1. The text has 26
  // characters, so (80 - 26) / 2 = 27 columns stay free before it and it starts at column 28.
  screen::WindowCaption(screen::kEdgeTop, screen::kAlignCentre, 1, 0x7F, " VELM Disk Update Program ");
  EXPECT_EQ(Text(1, 28, 26), " VELM Disk Update Program ");
  EXPECT_EQ(Ch(1, 27), '\xC4');

  screen::CloseWindow();
  EXPECT_EQ(Cells(), before);
  EXPECT_EQ(RegionText(), "1,1,80,25");
}

// The outer height of 0 is replaced by 10 + 2 = 12. The outer panel starts on row 19, one above
// the inner box, and would end on row 30, so it shrinks to 7 rows and the inner box to 5. The left
// edge moves from 1 to 3 to make room for the panel's margin.
TEST_F(WindowStackTest, PanelSizesAreBroughtWithinTheScreen) {
  screen::OpenPanelWindow(20, 1, 10, 50, 0, 0x1F, screen::kNoShadow, screen::kEffectNone);
  const screen::WindowRecord& r = Top();
  EXPECT_EQ(r.top, 20);
  EXPECT_EQ(r.left, 3);
  EXPECT_EQ(r.outerHeight, 7);  // 12, then lowered until it ends on row 25
  EXPECT_EQ(r.height, 5);
  EXPECT_EQ(Ch(19, 1), '\xDA');
  EXPECT_EQ(Ch(25, 1), '\xC0');
  EXPECT_EQ(Ch(24, 3), '\xC0');
}

// DrawBox takes style 0 as no frame, but a framed window needs an edge to shade, so here both 0
// and 7 are stored as 3.
TEST_F(WindowStackTest, FramedWindowTakesUnknownStylesAsSingleLine) {
  for (int style : {7, 0}) {
    Paint();
    screen::OpenFramedWindow(5, 10, 5, 20, 0x3E, 0x4F, style, screen::kNoShadow, screen::kEffectNone,
                             screen::kBevelSunken);
    EXPECT_EQ(Top().style, 3) << style;
    // The record keeps the frame colour as passed, while the bevel is drawn with black and bright
    // white on the background of the fill colour.
    EXPECT_EQ(Top().frameAttr, 0x4F) << style;
    EXPECT_EQ(Ch(5, 10), '\xDA') << style;
    EXPECT_EQ(Ch(9, 29), '\xD9') << style;
    EXPECT_EQ(Attr(5, 10), 0x30) << style;  // black on the fill colour
    EXPECT_EQ(Attr(9, 11), 0x3F) << style;  // sunken edge lit
    EXPECT_EQ(Attr(6, 29), 0x3F) << style;
    EXPECT_EQ(Attr(6, 11), 0x3E) << style;
    EXPECT_EQ(RegionText(), "11,6,28,8") << style;
    screen::CloseWindowNow();
  }
}

// With one row DrawBox draws nothing, so the painted row 5 must survive, yet the area is saved
// because the shadow on row 6 still changes the screen.
TEST_F(WindowStackTest, OneRowWindowSavesButDrawsOnlyItsShadow) {
  Paint();
  const auto before = Cells();
  screen::OpenWindow(5, 5, 1, 10, 0x1F, 0x1F, 3, screen::kShadowRight, screen::kEffectExplode);
  EXPECT_EQ(screen::Windows().count, 1);
  EXPECT_TRUE(screen::Windows().blocks[1]);
  for (int col = 5; col <= 14; ++col) {
    // Cells holds two bytes for each cell, the character first: row 5, column 5 is cell 324 and so
    // byte 648.
    EXPECT_EQ(Ch(5, col), static_cast<char>(before[((5 - 1) * 80 + col - 1) * 2]));
  }
  EXPECT_EQ(Attr(6, 7), screen::kShadowAttr);
  screen::CloseWindow();
  EXPECT_EQ(Cells(), before);

  // A zero height is taken as one row rather than dividing by it.
  screen::OpenWindow(5, 5, 0, 10, 0x1F, 0x1F, 3, screen::kNoShadow, screen::kEffectExplode);
  EXPECT_EQ(screen::Windows().count, 1);
  EXPECT_EQ(screen::Windows().records[1].height, 1);
  screen::CloseWindow();
  EXPECT_EQ(Cells(), before);
}

// With an empty stack there is no record to take a region or cursor from, so all three closing
// calls must return without touching either.
TEST_F(WindowStackTest, ClosingWithNothingOpenChangesNothing) {
  Paint();
  const auto before = Cells();
  const std::uint16_t cursor = kit::CursorWord();
  screen::CloseWindow();
  screen::CloseWindowNow();
  screen::CloseAllWindows();
  EXPECT_EQ(Cells(), before);
  EXPECT_EQ(kit::CursorWord(), cursor);
  EXPECT_EQ(RegionText(), "1,1,80,25");
}

// The three windows overlap, so each saved area holds part of the window beneath. Restoring them
// in any order but the reverse would put pieces of a closed window back on the screen.
TEST_F(WindowStackTest, CloseAllNowUnwindsInReverseWithoutAnimation) {
  Paint();
  const auto before = Cells();
  RecordDelays();
  screen::OpenWindow(3, 3, 10, 30, 0x1F, 0x1F, 3, screen::kShadowRight, screen::kEffectExplode);
  screen::OpenWindow(6, 20, 10, 30, 0x2F, 0x2F, 4, screen::kShadowLeft, screen::kEffectExplode);
  screen::OpenFramedWindow(9, 35, 8, 30, 0x3F, 0x3F, 3, screen::kShadowRight, screen::kEffectExplode,
                           screen::kBevelRaised);
  ASSERT_EQ(screen::Windows().count, 3);
  RecordedDelays().clear();
  screen::CloseAllWindowsNow();
  EXPECT_TRUE(RecordedDelays().empty());
  EXPECT_EQ(screen::Windows().count, 0);
  EXPECT_EQ(Cells(), before);
}

// GotoXY counts within the text region. With the region starting at column 4 and row 3, position
// (5, 2) is column 8 and row 4, or 0x0307 counted from 0 with the row in the high byte.
TEST_F(WindowStackTest, CursorGoesBackToItsPlaceInTheWindowBelow) {
  screen::OpenPanelWindow(1, 1, 25, 80, 25, 0x78, screen::kNoShadow, screen::kEffectNone);
  kit::GotoXY(5, 2);
  ASSERT_EQ(kit::CursorWord(), 0x0307);
  screen::OpenWindow(10, 10, 5, 20, 0x1F, 0x1F, 3, screen::kShadowRight, screen::kEffectNone);
  // Moves the cursor inside the upper window, so the old position has to come from what was kept
  // when that window opened.
  kit::GotoXY(3, 3);
  screen::CloseWindowNow();
  EXPECT_EQ(RegionText(), "4,3,77,23");
  EXPECT_EQ(kit::WhereX(), 5);
  EXPECT_EQ(kit::WhereY(), 2);
  EXPECT_EQ(kit::CursorWord(), 0x0307);
}

TEST_F(WindowStackTest, TitlePlacement) {
  screen::OpenWindow(5, 10, 5, 30, 0x1F, 0x1F, 3, screen::kNoShadow, screen::kEffectNone);
  screen::WindowTitle(screen::kEdgeTop, screen::kAlignLeft, 0x4F, "ab");
  screen::WindowTitle(screen::kEdgeTop, screen::kAlignRight, 0x4F, "cd");
  screen::WindowTitle(screen::kEdgeBottom, screen::kAlignCentre, 0x4F, "ef");
  screen::WindowCaption(screen::kEdgeTop, screen::kAlignCentre, 2, 0x4F, "gh");
  EXPECT_EQ(Text(5, 12, 2), "ab");
  EXPECT_EQ(Text(5, 35, 2), "cd");
  EXPECT_EQ(Text(9, 24, 2), "ef");
  EXPECT_EQ(Text(6, 24, 2), "gh");
  EXPECT_EQ(Attr(5, 12), 0x4F);
  screen::OpenWindow(12, 10, 5, 30, 0x1F, 0x1F, 0, screen::kNoShadow, screen::kEffectNone);
  screen::WindowTitle(screen::kEdgeTop, screen::kAlignLeft, 0x4F, "ij");  // no frame, no margin
  EXPECT_EQ(Text(12, 10, 2), "ij");
}

// The box adds a frame and a blank on each side of the text: 22 + 4 = 26 columns. The text
// therefore starts two columns after the left edge, at 31.
TEST_F(WindowStackTest, StatusBoxIsCentredAndItsTextBlinks) {
  screen::SetAnimationShownForTesting(true);
  RecordDelays();
  const std::string text = " .. Finding VELM path ";
  screen::ShowStatus(0x78, 0x78, 0x7E, text);
  const screen::WindowRecord& r = Top();
  EXPECT_EQ(r.top, 10);
  EXPECT_EQ(r.left, 29);
  EXPECT_EQ(r.height, 3);
  EXPECT_EQ(r.width, 26);
  EXPECT_EQ(r.shadow, screen::kShadowRight);
  EXPECT_EQ(Text(11, 31, 22), text);
  // Blinking is bit 7 of the colour, so 7Eh becomes FEh when the screen has blinking switched on.
  EXPECT_EQ(Attr(11, 31), kit::BlinkOn() ? 0xFE : 0x7E);
  EXPECT_EQ(Ch(10, 29), '\xDA');
  // Explode steps, then one 10 ms step for every character revealed.
  const auto& d = RecordedDelays();
  // Without this stop a short list would make the iterator below point before its beginning.
  ASSERT_GE(d.size(), text.size());
  EXPECT_EQ(std::vector<int>(d.end() - static_cast<long>(text.size()), d.end()),
            std::vector<int>(text.size(), 10));
}

// The box needs 70 + 4 = 74 columns. From column 20 it would end at 93, so it moves left to column
// 6 and ends at 79.
TEST_F(WindowStackTest, MessageBoxMovesLeftWaitsForAKeyAndRestores) {
  Paint();
  const auto before = Cells();
  screen::SetCursorShape(0x0607);
  RecordDelays();
  static std::string seen;
  // The box is gone when MessageBox returns, so its cells are copied while it waits for the key.
  // The string is static because the lambda captures nothing.
  screen::SetReadKeyHook([]() -> std::uint8_t {
    seen = {static_cast<char>(kit::GetCell(9, 5).ch), static_cast<char>(kit::GetCell(9, 78).ch)};
    for (int c = 7; c < 77; ++c) seen += static_cast<char>(kit::GetCell(10, c).ch);
    return 'q';
  });
  const std::string text(70, 'm');
  std::uint8_t key = 0;
  screen::MessageBox(10, 20, 0x4F, text, key);
  screen::SetReadKeyHook(screen::ReadKeyCode);
  EXPECT_EQ(key, 'q');
  EXPECT_EQ(seen, "\xDA\xBF" + text);  // box from column 6 to 79
  EXPECT_EQ(RecordedDelays(), std::vector<int>{250});
  EXPECT_EQ(Cells(), before);
  EXPECT_EQ(kit::CursorShape(), 0x0607);
}

TEST_F(WindowStackTest, MessageBoxMarkupAndTooLongText) {
  RecordDelays();
  // One key for each of the two message boxes; without the second, the later call would find the
  // buffer empty.
  Keys({'k', 'k'});
  static std::string row;
  screen::SetReadKeyHook([]() -> std::uint8_t {
    row.clear();
    for (int c = 0; c < 80; ++c) row += static_cast<char>(kit::GetCell(4, c).ch);
    return screen::ReadKeyCode();
  });
  std::uint8_t key = 0;
  ::testing::internal::CaptureStderr();
  screen::MessageBox(4, 10, 0x1F, "Press ~Esc~", key);
  // With no terminal showing the screen, scripted runs still see the text.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Press Esc\n");
  EXPECT_EQ(key, 'k');
  // The eleven characters of the text show as nine, and the box is sized for those nine. The two
  // blanks at the end are the shadow's columns, where the characters stay.
  EXPECT_EQ(row.substr(9, 15), "\xB3 Press Esc \xB3  ");  // "~" takes no width

  // A text that fits nowhere stops at the first column instead of hanging.
  screen::MessageBox(4, 10, 0x1F, std::string(90, 'z'), key);
  EXPECT_EQ(row.substr(0, 4), "\xB3 zz");
  screen::SetReadKeyHook(screen::ReadKeyCode);
}

// Fills every slot and then asks for one more, which must draw a message instead of the window and
// take no slot.
TEST_F(WindowStackTest, ThirtyFirstWindowIsRefused) {
  for (int i = 0; i < screen::kMaxWindows; ++i) {
    screen::OpenWindow(1 + i % 15, 1 + i, 6, 40, 0x1F, 0x1F, 3, screen::kNoShadow, screen::kEffectNone);
  }
  screen::OpenWindow(20, 40, 3, 30, 0x2F, 0x2F, 4, screen::kNoShadow, screen::kEffectNone);
  EXPECT_EQ(screen::Windows().count, screen::kMaxWindows);
  // The refused window has a double frame, so its corner would have been C9h.
  EXPECT_NE(Ch(20, 40), '\xC9');  // nothing drawn
  bool found = false;
  for (int r = 1; r <= 25 && !found; ++r) {
    found = Text(r, 1, 80).find("Too Many Windows!") != std::string::npos;
  }
  EXPECT_TRUE(found);
  // Closing now removes the last accepted window, which brings the count one below the limit.
  screen::CloseWindowNow();
  EXPECT_EQ(screen::Windows().count, screen::kMaxWindows - 1);
}

TEST_F(WindowStackTest, WindowWithoutMemoryOpensAndLeavesItsImage) {
  RecordDelays();
  // The window with its shadow covers 9 rows of 32 cells at two bytes each, 576 bytes, far above
  // this budget.
  platform::SetHeapBudgetForTesting(64);
  screen::OpenWindow(5, 10, 8, 30, 0x1F, 0x1F, 3, screen::kShadowRight, screen::kEffectExplode);
  EXPECT_EQ(screen::Windows().count, 1);
  // The window still gets its record and its count, but the empty block tells closing that there
  // is nothing to put back.
  EXPECT_FALSE(screen::Windows().blocks[1]);
  EXPECT_EQ(Text(25, 1, 18), " Out Of Memory !! ");
  EXPECT_EQ(Ch(5, 10), '\xDA');
  RecordedDelays().clear();
  screen::CloseWindow();
  EXPECT_TRUE(RecordedDelays().empty());  // no implode without a saved area
  EXPECT_EQ(screen::Windows().count, 0);
  // The record is popped, but the image stays because the cells under it were not saved.
  EXPECT_EQ(Ch(5, 10), '\xDA');
}

// The bytes 01h switch the hot colour on and off and take no width, so six characters show as
// four, in columns 10 to 13. The shadow on row 11 is shifted one column right, to 11 to 14. Its
// colour 01h is the background of 1Fh used as foreground on black.
TEST_F(WindowStackTest, ButtonWithHotLetterAndHalfBlockShadow) {
  screen::DrawButton(10, 10, 0x70, 0x1F, 0x74, " \x01O\x01K ");
  EXPECT_EQ(Text(10, 10, 5), " OK \xDF");
  EXPECT_EQ(Attr(10, 10), 0x70);
  EXPECT_EQ(Attr(10, 11), 0x74);
  EXPECT_EQ(Attr(10, 12), 0x70);
  EXPECT_EQ(Attr(10, 14), 0x01);
  EXPECT_EQ(Text(11, 10, 6), " \xDC\xDC\xDC\xDC ");
  EXPECT_EQ(Attr(11, 11), 0x01);
}

}  // namespace
}  // namespace velm::testing
