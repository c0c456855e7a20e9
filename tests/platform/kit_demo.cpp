// Tries the screen kit by hand in a terminal: every code page 437 character
// in a colour table, the word of each key pressed, blink and line mode
// switches. Keys: b blink, l 43/50-line mode, h hide/show cursor, g bell,
// a abort (crash path), q quit (normal end), Ctrl-C (user break).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/screen_kit.h"

namespace kit = velm::platform::kit;

namespace {

void Draw(std::uint16_t lastKey) {
  kit::ClearScreen(0x17);
  kit::WriteString(1, 2, 0x1F, "Screen kit demo  b blink  l lines  h cursor  g bell  a abort  q quit");
  for (int ch = 0; ch < 256; ++ch) {
    int row = 3 + ch / 32, col = 3 + (ch % 32) * 2;
    kit::PutCell(row - 1, col - 1, kit::Cell{static_cast<std::uint8_t>(ch), 0x1E});
  }
  for (int attr = 0; attr < 256; ++attr) {
    int row = 12 + attr / 32, col = 3 + (attr % 32) * 2;
    kit::WriteString(row, col, static_cast<std::uint8_t>(attr), "Xx");
  }
  char line[80];
  std::snprintf(line, sizeof line, "last key %04Xh   rows %d   blink %s   ticks %ld", lastKey,
                kit::ScreenRows(), kit::BlinkOn() ? "on " : "off", static_cast<long>(kit::Ticks()));
  kit::WriteString(21, 3, 0x70, line);
  kit::SetCursorWord(static_cast<std::uint16_t>((22 << 8) | 2));
}

}  // namespace

int main() {
  std::string reason;
  if (!kit::StartTerminal(reason)) {
    std::fprintf(stderr, "kit_demo: %s\n", reason.c_str());
    return 1;
  }
  kit::FlushTypeAhead();
  std::uint16_t key = 0;
  for (;;) {
    Draw(key);
    key = kit::ReadKeyWord();
    switch (key & 0xFF) {
      case 'q': kit::RestoreTerminal(); return 0;
      case 'a': std::abort();
      case 'b': kit::SetBlink(!kit::BlinkOn()); break;
      case 'l': kit::SetLineMode(!kit::InLineMode()); break;
      case 'g': kit::Sound(440); break;
      case 'h':
        kit::SetCursorShape(kit::CursorShape() == kit::kHiddenCursorShape ? kit::NormalCursorShape()
                                                                           : kit::kHiddenCursorShape);
        break;
      default: break;
    }
    if (!kit::TerminalAttached()) std::printf("%04X\n", key);
    if (key == 0x011B && !kit::TerminalAttached()) return 0;
  }
}
