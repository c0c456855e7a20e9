/*
 * Turns code page 437 cells into UTF-8 and SGR sequences, and a pair of frames into the bytes that
 * lead from one to the other. RenderFrame first chooses between a full redraw and a difference,
 * gathers the cell output in one string, then puts the cursor sequences around it. The glyph bytes
 * come from a table built once, on first use. Nothing about the terminal is remembered between
 * calls, so the caller must pass the frame the terminal really shows, or nullptr.
 */
#include "platform/terminal_writer.h"

#include <algorithm>
#include <array>
#include <unordered_map>

namespace velm::platform::kit {

namespace {

// Code page 437 as the PC shows it in text mode.
constexpr std::array<char32_t, 256> kCp437 = {
    U' ',    U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC',
    U' ', U'!', U'"', U'#', U'$', U'%', U'&', U'\'', U'(', U')', U'*', U'+', U',', U'-', U'.', U'/',
    U'0', U'1', U'2', U'3', U'4', U'5', U'6', U'7', U'8', U'9', U':', U';', U'<', U'=', U'>', U'?',
    U'@', U'A', U'B', U'C', U'D', U'E', U'F', U'G', U'H', U'I', U'J', U'K', U'L', U'M', U'N', U'O',
    U'P', U'Q', U'R', U'S', U'T', U'U', U'V', U'W', U'X', U'Y', U'Z', U'[', U'\\', U']', U'^', U'_',
    U'`', U'a', U'b', U'c', U'd', U'e', U'f', U'g', U'h', U'i', U'j', U'k', U'l', U'm', U'n', U'o',
    U'p', U'q', U'r', U's', U't', U'u', U'v', U'w', U'x', U'y', U'z', U'{', U'|', U'}', U'~',
    U'\u2302',
    U'\u00C7', U'\u00FC', U'\u00E9', U'\u00E2', U'\u00E4', U'\u00E0', U'\u00E5', U'\u00E7',
    U'\u00EA', U'\u00EB', U'\u00E8', U'\u00EF', U'\u00EE', U'\u00EC', U'\u00C4', U'\u00C5',
    U'\u00C9', U'\u00E6', U'\u00C6', U'\u00F4', U'\u00F6', U'\u00F2', U'\u00FB', U'\u00F9',
    U'\u00FF', U'\u00D6', U'\u00DC', U'\u00A2', U'\u00A3', U'\u00A5', U'\u20A7', U'\u0192',
    U'\u00E1', U'\u00ED', U'\u00F3', U'\u00FA', U'\u00F1', U'\u00D1', U'\u00AA', U'\u00BA',
    U'\u00BF', U'\u2310', U'\u00AC', U'\u00BD', U'\u00BC', U'\u00A1', U'\u00AB', U'\u00BB',
    U'\u2591', U'\u2592', U'\u2593', U'\u2502', U'\u2524', U'\u2561', U'\u2562', U'\u2556',
    U'\u2555', U'\u2563', U'\u2551', U'\u2557', U'\u255D', U'\u255C', U'\u255B', U'\u2510',
    U'\u2514', U'\u2534', U'\u252C', U'\u251C', U'\u2500', U'\u253C', U'\u255E', U'\u255F',
    U'\u255A', U'\u2554', U'\u2569', U'\u2566', U'\u2560', U'\u2550', U'\u256C', U'\u2567',
    U'\u2568', U'\u2564', U'\u2565', U'\u2559', U'\u2558', U'\u2552', U'\u2553', U'\u256B',
    U'\u256A', U'\u2518', U'\u250C', U'\u2588', U'\u2584', U'\u258C', U'\u2590', U'\u2580',
    U'\u03B1', U'\u00DF', U'\u0393', U'\u03C0', U'\u03A3', U'\u03C3', U'\u00B5', U'\u03C4',
    U'\u03A6', U'\u0398', U'\u03A9', U'\u03B4', U'\u221E', U'\u03C6', U'\u03B5', U'\u2229',
    U'\u2261', U'\u00B1', U'\u2265', U'\u2264', U'\u2320', U'\u2321', U'\u00F7', U'\u2248',
    U'\u00B0', U'\u2219', U'\u00B7', U'\u221A', U'\u207F', U'\u00B2', U'\u25A0', U'\u00A0',
};

// The bytes carry no terminating zero; length alone says how many of them count.
struct Glyph {
  char bytes[4];
  std::uint8_t length;
};

// Three bytes are enough because every code point in kCp437 lies below 0x10000; a larger one would
// need a fourth branch.
std::array<Glyph, 256> BuildGlyphs() {
  std::array<Glyph, 256> table{};
  for (int i = 0; i < 256; ++i) {
    char32_t cp = kCp437[static_cast<std::size_t>(i)];
    Glyph& g = table[static_cast<std::size_t>(i)];
    if (cp < 0x80) {
      g.bytes[0] = static_cast<char>(cp);
      g.length = 1;
    } else if (cp < 0x800) {
      // U+00E9 gives 0xC0 | 0x03 and 0x80 | 0x29, the bytes C3 A9.
      g.bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
      g.bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
      g.length = 2;
    } else {
      // U+2588 gives E2 96 88: the top four bits, then two groups of six.
      g.bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
      g.bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      g.bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
      g.length = 3;
    }
  }
  return table;
}

// The local static is initialised once even when several threads arrive together, and it lives
// until the program ends, so views into it stay valid.
const std::array<Glyph, 256>& Glyphs() {
  static const std::array<Glyph, 256> table = BuildGlyphs();
  return table;
}

// PC colour numbers (blue in bit 0, red in bit 2) to ANSI ones (red in
// bit 0, blue in bit 2).
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void AppendNumber(std::string& out, int n) { out += std::to_string(n); }

// Takes 0-based positions while the sequence counts from 1: row 0, column 0 becomes "1;1".
void MoveTo(std::string& out, int row0, int col0) {
  out += "\x1b[";
  AppendNumber(out, row0 + 1);
  out += ';';
  AppendNumber(out, col0 + 1);
  out += 'H';
}

constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kShowCursor = "\x1b[?25h";

// Once the first test has passed, both backdrops are set or both are empty, so reading b's after
// checking a's is sound.
bool SameBackdrop(const Frame& a, const Frame& b) {
  if (a.backdrop.has_value() != b.backdrop.has_value()) return false;
  return !a.backdrop || (a.backdrop->ch == b.backdrop->ch && a.backdrop->attr == b.backdrop->attr);
}

// Decides whether two frames can be compared cell by cell. Blink and monochrome belong here
// because they change the SGR sequence of cells whose own bytes stay equal. Equal dimensions and
// cell counts let one index serve both frames.
bool SameLook(const Frame& a, const Frame& b) {
  return a.rows == b.rows && a.cols == b.cols && a.blink == b.blink &&
         a.monochrome == b.monochrome && a.cells.size() == b.cells.size() && SameBackdrop(a, b);
}

// The part of the terminal outside the frame, in the backdrop's cell.
void DrawBackdrop(std::string& out, const Frame& frame, int termRows, int termCols) {
  if (!frame.backdrop || (termRows <= frame.rows && termCols <= frame.cols)) return;
  const Cell fill = *frame.backdrop;
  out += SgrFor(fill.attr, frame.blink, frame.monochrome);
  const std::string_view glyph = Cp437Utf8(fill.ch);
  for (int r = 0; r < termRows; ++r) {
    // Rows shared with the frame are filled only to its right, rows below it in full. For an 80 x
    // 25 frame on a 100 x 30 terminal, rows 0-24 start at column 80 and rows 25-29 at column 0.
    const int from = r < frame.rows ? frame.cols : 0;
    if (from >= termCols) continue;
    MoveTo(out, r, from);
    for (int c = from; c < termCols; ++c) out += glyph;
  }
}

}  // namespace

char32_t Cp437ToUnicode(std::uint8_t ch) { return kCp437[ch]; }

// The view points into the static table, so callers may keep it.
std::string_view Cp437Utf8(std::uint8_t ch) {
  const Glyph& g = Glyphs()[ch];
  return std::string_view(g.bytes, g.length);
}

int UnicodeToCp437(char32_t cp) {
  static const std::unordered_map<char32_t, int> reverse = [] {
    std::unordered_map<char32_t, int> m;
    // Starts at 32 because character 0 is also a space and emplace keeps the first entry: from 0,
    // a typed space would come back as 0 instead of 32.
    for (int i = 32; i < 256; ++i) m.emplace(kCp437[static_cast<std::size_t>(i)], i);
    return m;
  }();
  auto it = reverse.find(cp);
  return it == reverse.end() ? -1 : it->second;
}

// The kCutMark test comes first, so that byte's own code page glyph does not show in a cell.
// ScreenGlyphUtf8 must make the same choice.
char32_t ScreenGlyph(std::uint8_t ch) {
  return ch == static_cast<std::uint8_t>(kCutMark) ? U'\u2026' : Cp437ToUnicode(ch);
}

std::string_view ScreenGlyphUtf8(std::uint8_t ch) {
  return ch == static_cast<std::uint8_t>(kCutMark) ? std::string_view("\xE2\x80\xA6") : Cp437Utf8(ch);
}

// Begins with 0, a reset, so each sequence stands alone and nothing of the previous attribute
// lingers. In colour, 1Eh gives "0;93;44": bright yellow on blue.
std::string SgrFor(std::uint8_t attr, bool blink, bool monochrome) {
  int fg = attr & 0x0F;
  int bg = (attr >> 4) & 0x0F;
  std::string out = "\x1b[0";
  bool blinking = blink && (attr & 0x80);
  // With blinking on, bit 7 has been used up by blinking and must not brighten the background as
  // well: 9Eh gives "0;5;93;44" with blink and "0;93;104" without.
  if (blink) bg &= 0x07;
  if (monochrome) {
    // As a monochrome adapter shows colour attributes: the intensity bit
    // brightens, foreground 1 underlines, a coloured background reverses.
    if (fg & 0x08) out += ";1";
    if ((fg & 0x07) == 1) out += ";4";
    if (blinking) out += ";5";
    if ((bg & 0x07) != 0) out += ";7";
  } else {
    if (blinking) out += ";5";
    out += ';';
    AppendNumber(out, (fg & 0x08 ? 90 : 30) + kAnsiColour[fg & 0x07]);
    out += ';';
    AppendNumber(out, (bg & 0x08 ? 100 : 40) + kAnsiColour[bg & 0x07]);
  }
  out += 'm';
  return out;
}

// The cells of next must hold rows * cols entries, since they are indexed without a check. When
// previous is nullptr, full is true, and every later use of previous is guarded by it.
std::string RenderFrame(const Frame* previous, const Frame& next, int termRows, int termCols) {
  bool full = previous == nullptr || !SameLook(*previous, next);
  std::string body;
  int atRow = -1, atCol = -1;  // where the terminal's cursor is, -1 unknown
  int sgrAttr = -1;            // the attribute the terminal has selected
  // Drawing is clipped to the terminal, but the index below still steps by next.cols, the real
  // width of a stored row.
  int rows = std::min(next.rows, termRows);
  int cols = std::min(next.cols, termCols);
  if (full) {
    // The reset goes before the clear because many terminals erase with the currently selected
    // background.
    body += "\x1b[0m\x1b[2J";
    DrawBackdrop(body, next, termRows, termCols);
  }
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      std::size_t i = static_cast<std::size_t>(r) * static_cast<std::size_t>(next.cols) +
                      static_cast<std::size_t>(c);
      const Cell& cell = next.cells[i];
      if (!full) {
        const Cell& old = previous->cells[i];
        if (old.ch == cell.ch && old.attr == cell.attr) continue;
      }
      // A glyph leaves the cursor one column on, so adjoining changes share one move: columns 10,
      // 11 and 12 need one, columns 10 and 12 alone need two.
      if (r != atRow || c != atCol) MoveTo(body, r, c);
      // sgrAttr starts at -1, which no attribute equals, so the first cell drawn selects its own
      // even after DrawBackdrop has left another one active.
      if (cell.attr != sgrAttr) {
        body += SgrFor(cell.attr, next.blink, next.monochrome);
        sgrAttr = cell.attr;
      }
      body += ScreenGlyphUtf8(cell.ch);
      atRow = r;
      atCol = c + 1;
    }
  }

  // Tests against the clipped size: a cursor inside the frame but beyond the terminal's edge
  // counts as hidden.
  auto shown = [&](const Frame& f) {
    return f.cursorVisible && f.cursorRow >= 0 && f.cursorRow < rows && f.cursorCol >= 0 &&
           f.cursorCol < cols;
  };
  bool wasVisible = !full && shown(*previous);
  bool visible = shown(next);
  bool moved = full || previous->cursorRow != next.cursorRow ||
               previous->cursorCol != next.cursorCol;
  std::string out;
  if (!body.empty()) {
    // Keep the cursor from being seen running across the screen.
    if (wasVisible) out += kHideCursor;
    out += body;
  }
  if (visible) {
    if (!body.empty() || moved) MoveTo(out, next.cursorRow, next.cursorCol);
    if (!body.empty() || !wasVisible) out += kShowCursor;
  } else if (full || wasVisible) {
    // A cursor that was already hidden needs no bytes, which lets two equal frames yield an empty
    // string.
    out += kHideCursor;
  }
  return out;
}

// Clearing does not move the cursor, hence the separate home at the end.
std::string_view EnterTerminalSequence() {
  return "\x1b[?1049h\x1b[?7l\x1b[0m\x1b[2J\x1b[H";
}

std::string_view LeaveTerminalSequence() {
  // Mouse reports off too, whether or not they were on.
  return "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1006l\x1b[?1000l\x1b[?1049l";
}

}  // namespace velm::platform::kit
