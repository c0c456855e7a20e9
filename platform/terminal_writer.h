// Turns frames of the virtual screen into the bytes an ANSI terminal needs to
// show them: UTF-8 glyphs for code page 437, SGR colours, cursor placement
// and visibility. Rendering is a pure function of the frame last sent and
// the new one, so only the difference travels.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/screen_kit.h"

namespace velm::platform::kit {

// A snapshot of what the terminal should show.
struct Frame {
  int rows = 25;
  int cols = kScreenCols;
  std::vector<Cell> cells;  // rows * cols, row after row
  int cursorRow = 0;        // 0-based, absolute
  int cursorCol = 0;
  bool cursorVisible = true;
  bool blink = true;        // bit 7 blinks; off: it selects a bright background
  bool monochrome = false;  // no colours: intensity, underline and reverse only
  // Fills a larger terminal right of and below the screen; none: blank.
  std::optional<Cell> backdrop;
};

// The Unicode code point and the UTF-8 form of a code page 437 character.
// Character 0 shows as a space; 1-31 and 127 have their graphic glyphs.
char32_t Cp437ToUnicode(std::uint8_t ch);
std::string_view Cp437Utf8(std::uint8_t ch);
// The code page 437 character showing a code point, or -1 when there is none
// (control glyphs 1-31 are not offered, so typed text never makes a control).
int UnicodeToCp437(char32_t cp);

// The glyph a screen cell shows: its code page 437 glyph, "…" for kCutMark.
std::string_view ScreenGlyphUtf8(std::uint8_t ch);
char32_t ScreenGlyph(std::uint8_t ch);

// The SGR sequence that selects an attribute, starting from a reset.
std::string SgrFor(std::uint8_t attr, bool blink, bool monochrome);

// The bytes that bring a terminal showing previous (nullptr: unknown
// contents, as after attaching or a resize) to next. Only cells inside a
// terminal of termRows x termCols are drawn; the terminal is expected to
// have automatic margins off; a terminal larger than the frame shows the
// frame's backdrop around it. Empty when nothing differs.
std::string RenderFrame(const Frame* previous, const Frame& next, int termRows, int termCols);

// Entering: the alternate screen, no automatic margins, a cleared screen.
// Leaving undoes it and shows the cursor again; it is a fixed string so that
// a signal handler can send it.
std::string_view EnterTerminalSequence();
std::string_view LeaveTerminalSequence();

}  // namespace velm::platform::kit
