/*
 * Checks the bytes the terminal writer produces by replaying them into a small model of a terminal
 * and comparing the screen that results. The tests build a Frame, render it either from nothing or
 * against an earlier frame, and feed the bytes to a TermModel, which keeps its cells, cursor and
 * colours from one Apply to the next. A difference therefore has to go to the model that already
 * took the frame it is measured from. The tables of glyphs and attributes, and the sequences for
 * entering and leaving, are checked directly as strings.
 */
#include "platform/terminal_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kit = velm::platform::kit;
using kit::Cell;
using kit::Frame;

namespace {

// Just enough of an ANSI terminal (automatic margins off) to replay what the
// writer sends: cursor positioning, clearing, SGR, cursor visibility and
// UTF-8 text. Each cell remembers its glyph and the SGR it was written in.
struct TermModel {
  struct TCell {
    char32_t glyph = U' ';
    std::string sgr = "";
    // Lets whole screens be compared, colours included: a right glyph in a wrong SGR is a
    // difference.
    bool operator==(const TCell&) const = default;
  };
  int rows, cols;
  std::vector<TCell> cells;
  int row = 0, col = 0;
  bool cursorShown = true;
  std::string sgr = "";
  // Counted afresh by each Apply, while wroteOutside stays set once it is true.
  int glyphsWritten = 0;
  bool wroteOutside = false;

  TermModel(int r, int c) : rows(r), cols(c), cells(static_cast<std::size_t>(r * c)) {}

  // No part of a sequence is carried over to the next call, so bytes must end on a whole sequence
  // or character. A failed ASSERT only leaves this function; the test that called it goes on.
  void Apply(const std::string& bytes) {
    glyphsWritten = 0;
    std::size_t i = 0;
    while (i < bytes.size()) {
      auto b = static_cast<unsigned char>(bytes[i]);
      if (b == 0x1B) {
        ASSERT_LT(i + 1, bytes.size());
        ASSERT_EQ(bytes[i + 1], '[');
        std::size_t j = i + 2;
        while (j < bytes.size() && !(bytes[j] >= 0x40 && bytes[j] <= 0x7E)) ++j;
        // j is now at the final byte. For "\x1b[21;6H" the parameters are "21;6" and the final
        // byte is 'H'.
        ASSERT_LT(j, bytes.size());
        std::string params = bytes.substr(i + 2, j - i - 2);
        Control(params, bytes[j], bytes.substr(i, j - i + 1));
        i = j + 1;
        continue;
      }
      char32_t cp;
      int len;
      // The lead byte gives the length, up to three bytes, which is enough for the glyphs used
      // here. "╔" is E2 95 94: 2, then 95h, then 2554h as six bits are added at a time.
      if (b < 0x80) {
        cp = b, len = 1;
      } else if (b < 0xE0) {
        cp = b & 0x1F, len = 2;
      } else {
        cp = b & 0x0F, len = 3;
      }
      for (int k = 1; k < len; ++k) cp = (cp << 6) | (bytes[i + static_cast<std::size_t>(k)] & 0x3F);
      i += static_cast<std::size_t>(len);
      if (row >= rows || col >= cols) {
        wroteOutside = true;
        continue;
      }
      cells[static_cast<std::size_t>(row * cols + col)] = TCell{cp, sgr};
      ++glyphsWritten;
      if (col < cols - 1) ++col;  // no automatic margins: stays in the last column
      else col = cols;            // past the end, for the test's bookkeeping
    }
  }

  void Control(const std::string& params, char final, const std::string& whole) {
    if (final == 'H') {
      // Positions count from 1 and an empty one means the top left corner; the model counts from
      // 0, so "21;6" becomes row 20, column 5.
      int r = 1, c = 1;
      if (!params.empty()) std::sscanf(params.c_str(), "%d;%d", &r, &c);
      row = r - 1;
      col = c - 1;
    } else if (final == 'J') {
      ASSERT_EQ(params, "2");
      // Cleared cells take the SGR in force, so they equal a default TCell only when the colours
      // were reset before the clear. The cursor stays where it is.
      for (auto& c : cells) c = TCell{U' ', sgr};
    } else if (final == 'm') {
      // The newest sequence replaces the one before instead of adding to it. That holds because
      // the writer's sequences start with 0, which resets everything.
      sgr = whole == "\x1b[0m" ? "" : whole;
    } else if (params == "?25" && (final == 'h' || final == 'l')) {
      cursorShown = final == 'h';
    } else {
      // A sequence the model does not know fails the test, so one newly sent by the writer needs a
      // branch here first.
      ADD_FAILURE() << "unexpected sequence " << params << final;
    }
  }

  TCell At(int r, int c) const { return cells[static_cast<std::size_t>(r * cols + c)]; }
};

Frame BlankFrame() {
  Frame f;
  f.cells.assign(25 * 80, Cell{' ', 0x07});
  return f;
}

// The text is taken as raw code page 437 bytes, one to a cell. The row width is fixed at 80, so
// this does not suit a wider frame, and text past column 79 runs on into the next row.
void Write(Frame& f, int row0, int col0, std::uint8_t attr, std::string_view text) {
  for (char c : text) f.cells[static_cast<std::size_t>(row0 * 80 + col0++)] = Cell{static_cast<std::uint8_t>(c), attr};
}

}  // namespace

TEST(TerminalWriterTest, GlyphsCoverCodePage437) {
  struct Case {
    std::uint8_t ch;
    const char* utf8;
  };
  const Case cases[] = {
      {0x00, " "},  {0x01, "☺"}, {0x02, "☻"}, {0x03, "♥"}, {0x0A, "◙"}, {0x10, "►"},
      {0x19, "↓"}, {0x1F, "▼"}, {'A', "A"},  {'~', "~"},  {0x7F, "⌂"}, {0x80, "Ç"},
      {0x9E, "₧"}, {0xB0, "░"}, {0xB3, "│"}, {0xC4, "─"}, {0xC9, "╔"}, {0xD9, "┘"},
      {0xDB, "█"}, {0xDC, "▄"}, {0xDF, "▀"}, {0xE1, "ß"}, {0xE3, "π"}, {0xF9, "∙"},
      {0xFA, "·"}, {0xFE, "■"}, {0xFF, "\u00A0"},
  };
  for (const Case& c : cases) EXPECT_EQ(kit::Cp437Utf8(c.ch), c.utf8) << int(c.ch);
  // Every printable character has its own glyph and comes back from it.
  for (int i = 32; i < 256; ++i) {
    EXPECT_EQ(kit::UnicodeToCp437(kit::Cp437ToUnicode(static_cast<std::uint8_t>(i))), i) << i;
  }
  EXPECT_EQ(kit::UnicodeToCp437(U'☺'), -1);  // never typed into a control character
  EXPECT_EQ(kit::UnicodeToCp437(U'€'), -1);
  // On the screen, character 0 is the cut mark; text keeps its blank.
  EXPECT_EQ(kit::ScreenGlyphUtf8(static_cast<std::uint8_t>(kit::kCutMark)), "…");
  EXPECT_EQ(kit::ScreenGlyph(static_cast<std::uint8_t>(kit::kCutMark)), U'…');
  EXPECT_EQ(kit::ScreenGlyphUtf8(0xC9), "╔");
}

TEST(TerminalWriterTest, AttributesBecomeSgr) {
  struct Case {
    std::uint8_t attr;
    bool blink, mono;
    const char* sgr;
  };
  // The low four bits are the foreground and the high four the background, with red and blue
  // swapped between the two numberings: 1Eh is yellow (93) on blue (44). Bit 7 means blinking, or
  // with blink off a bright background, so 9Eh gives either 5 and 44 or 104.
  const Case cases[] = {
      {0x07, true, false, "\x1b[0;37;40m"},
      {0x1E, true, false, "\x1b[0;93;44m"},     // yellow on blue
      {0x4F, true, false, "\x1b[0;97;41m"},     // white on red
      {0x36, true, false, "\x1b[0;33;46m"},     // brown on cyan
      {0x08, true, false, "\x1b[0;90;40m"},     // dark grey
      {0x9E, true, false, "\x1b[0;5;93;44m"},   // blinking
      {0x9E, false, false, "\x1b[0;93;104m"},   // blink off: bright blue background
      {0xF0, false, false, "\x1b[0;30;107m"},
      {0x70, true, true, "\x1b[0;7m"},          // monochrome: reverse
      {0x0F, true, true, "\x1b[0;1m"},
      {0x01, true, true, "\x1b[0;4m"},
      {0x87, true, true, "\x1b[0;5m"},
      {0x87, false, true, "\x1b[0m"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kit::SgrFor(c.attr, c.blink, c.mono), c.sgr) << std::hex << int(c.attr);
  }
}

TEST(TerminalWriterTest, DifferenceBringsTheTerminalToTheSameStateAsAFullRedraw) {
  Frame a = BlankFrame();
  Write(a, 0, 0, 0x1F, "\xC9\xCD\xBB title");
  Write(a, 24, 70, 0x70, "bottom row");  // up to the last cell
  Frame b = a;
  // Column 4 is where "title" starts, after three line characters and a blank.
  Write(b, 0, 4, 0x1F, "TITLE");
  Write(b, 12, 30, 0x4E, "\x01 new \x02");
  b.cells[24 * 80 + 79] = Cell{0xDB, 0x0C};
  b.cursorRow = 12;
  b.cursorCol = 31;

  TermModel viaDiff(25, 80);
  viaDiff.Apply(kit::RenderFrame(nullptr, a, 25, 80));
  EXPECT_EQ(viaDiff.At(0, 0).glyph, U'╔');
  EXPECT_EQ(viaDiff.At(24, 79).glyph, U'w');
  viaDiff.Apply(kit::RenderFrame(&a, b, 25, 80));
  int changed = 0;
  for (std::size_t i = 0; i < a.cells.size(); ++i) {
    // A new attribute alone counts as a change, as for the blanks around "new". The sum is 5 for
    // TITLE, 7 in row 12 and 1 in the last cell: 13.
    changed += a.cells[i].ch != b.cells[i].ch || a.cells[i].attr != b.cells[i].attr;
  }
  EXPECT_EQ(viaDiff.glyphsWritten, changed);  // only the difference is sent

  TermModel viaFull(25, 80);
  viaFull.Apply(kit::RenderFrame(nullptr, b, 25, 80));
  EXPECT_EQ(viaFull.glyphsWritten, 25 * 80);
  EXPECT_TRUE(viaDiff.cells == viaFull.cells);
  EXPECT_EQ(viaDiff.row, 12);
  EXPECT_EQ(viaDiff.col, 31);
  EXPECT_TRUE(viaDiff.cursorShown);

  EXPECT_EQ(kit::RenderFrame(&b, b, 25, 80), "");  // nothing changed, nothing sent
}

TEST(TerminalWriterTest, CursorHidesShowsAndMovesWithoutRedrawingCells) {
  Frame a = BlankFrame();
  TermModel term(25, 80);
  term.Apply(kit::RenderFrame(nullptr, a, 25, 80));
  ASSERT_TRUE(term.cursorShown);

  Frame hidden = a;
  hidden.cursorVisible = false;
  term.Apply(kit::RenderFrame(&a, hidden, 25, 80));
  EXPECT_FALSE(term.cursorShown);
  EXPECT_EQ(term.glyphsWritten, 0);

  Frame edited = hidden;
  Write(edited, 3, 3, 0x07, "x");
  term.Apply(kit::RenderFrame(&hidden, edited, 25, 80));
  EXPECT_FALSE(term.cursorShown);  // drawing does not bring it back

  Frame shown = edited;
  shown.cursorVisible = true;
  shown.cursorRow = 20;
  shown.cursorCol = 5;
  std::string bytes = kit::RenderFrame(&edited, shown, 25, 80);
  term.Apply(bytes);
  // The exact bytes matter here: the cursor is moved before it is shown, and no cell or colour is
  // sent with it.
  EXPECT_EQ(bytes, "\x1b[21;6H\x1b[?25h");
  EXPECT_TRUE(term.cursorShown);

  TermModel fresh(25, 80);  // a full redraw states a hidden cursor too
  fresh.Apply(kit::RenderFrame(nullptr, hidden, 25, 80));
  EXPECT_FALSE(fresh.cursorShown);
}

TEST(TerminalWriterTest, BlinkSwitchRedrawsWithBrightBackgrounds) {
  Frame a = BlankFrame();
  Write(a, 5, 5, 0xCE, "Hot");
  TermModel term(25, 80);
  term.Apply(kit::RenderFrame(nullptr, a, 25, 80));
  EXPECT_EQ(term.At(5, 5).sgr, "\x1b[0;5;93;41m");
  Frame b = a;
  // The cells of both frames are equal, so comparing cells alone would send nothing. In CEh bit 7
  // turns from blinking into the bright half of the background, 41 into 101.
  b.blink = false;
  term.Apply(kit::RenderFrame(&a, b, 25, 80));
  EXPECT_EQ(term.At(5, 5).sgr, "\x1b[0;93;101m");
  EXPECT_EQ(term.At(0, 0).sgr, "\x1b[0;37;40m");
}

TEST(TerminalWriterTest, DrawsOnlyWhatFitsASmallerTerminal) {
  Frame a = BlankFrame();
  a.rows = 50;
  a.cells.assign(50 * 80, Cell{'#', 0x1F});
  a.cursorRow = 45;  // outside the terminal: not shown
  TermModel term(30, 60);
  term.Apply(kit::RenderFrame(nullptr, a, 30, 60));
  EXPECT_FALSE(term.wroteOutside);
  // 1800 of the frame's 4000 cells; the rest are left out and not wrapped.
  EXPECT_EQ(term.glyphsWritten, 30 * 60);
  EXPECT_FALSE(term.cursorShown);
}

TEST(TerminalWriterTest, ALargerTerminalShowsTheScreenInItsCornerOnTheBackdrop) {
  Frame a = BlankFrame();
  Write(a, 0, 0, 0x1F, "corner");
  Write(a, 24, 74, 0x1F, "bottom");
  a.backdrop = Cell{0xB1, 0x07};
  TermModel term(40, 120);
  term.Apply(kit::RenderFrame(nullptr, a, 40, 120));
  EXPECT_FALSE(term.wroteOutside);
  // B1h is this shade in code page 437, and the SGR is the one for a frame with blink on, as
  // BlankFrame leaves it.
  const TermModel::TCell shade{U'\u2592', kit::SgrFor(0x07, true, false)};
  for (int r = 0; r < 40; ++r) {
    for (int c = 0; c < 120; ++c) {
      if (r < 25 && c < 80) continue;
      ASSERT_EQ(term.At(r, c), shade) << r << "," << c;
    }
  }
  EXPECT_EQ(term.At(0, 0).glyph, U'c');
  EXPECT_EQ(term.At(24, 79).glyph, U'm');
  EXPECT_EQ(term.At(24, 79).sgr, kit::SgrFor(0x1F, true, false));

  // A change of the screen alone sends no backdrop again; without one the
  // rest stays as the clear left it.
  Frame b = a;
  Write(b, 3, 3, 0x1F, "x");
  term.Apply(kit::RenderFrame(&a, b, 40, 120));
  // One glyph, where the backdrop alone would be 4800 - 2000 = 2800.
  EXPECT_EQ(term.glyphsWritten, 1);
  Frame bare = BlankFrame();
  TermModel plain(40, 120);
  plain.Apply(kit::RenderFrame(nullptr, bare, 40, 120));
  EXPECT_EQ(plain.At(30, 100), TermModel::TCell{});
}

// A screen as wide as its terminal is drawn to its last column, where a
// cut text ends in "…".
TEST(TerminalWriterTest, DrawsAWideFrameToItsLastColumn) {
  Frame a;
  a.rows = 40;
  a.cols = 120;
  a.cells.assign(40 * 120, Cell{' ', 0x07});
  a.cells[119] = Cell{static_cast<std::uint8_t>(kit::kCutMark), 0x1F};
  // With 120 columns, index 119 ends row 0 and 120 starts row 1. The pair shows that the writer
  // moves to the new row after filling the last column.
  a.cells[120] = Cell{'x', 0x1F};
  a.cells[40 * 120 - 1] = Cell{0xBB, 0x1F};
  TermModel term(40, 120);
  term.Apply(kit::RenderFrame(nullptr, a, 40, 120));
  EXPECT_FALSE(term.wroteOutside);
  EXPECT_EQ(term.At(0, 119).glyph, U'…');
  EXPECT_EQ(term.At(1, 0).glyph, U'x');
  EXPECT_EQ(term.At(39, 119).glyph, U'╗');
}

TEST(TerminalWriterTest, LeavingUndoesEntering) {
  std::string enter(kit::EnterTerminalSequence());
  std::string leave(kit::LeaveTerminalSequence());
  EXPECT_NE(enter.find("\x1b[?1049h"), std::string::npos);
  // Turns automatic margins off, which is the state TermModel assumes; leaving has to turn them on
  // again.
  EXPECT_NE(enter.find("\x1b[?7l"), std::string::npos);
  EXPECT_NE(leave.find("\x1b[?1049l"), std::string::npos);
  EXPECT_NE(leave.find("\x1b[?7h"), std::string::npos);
  // Leaving shows the cursor and resets the colours whatever the last frame set, since that frame
  // may have hidden the cursor.
  EXPECT_NE(leave.find("\x1b[?25h"), std::string::npos);
  EXPECT_NE(leave.find("\x1b[0m"), std::string::npos);
}
